// platform/fs_tree.h - whole-path operations of the file system: the status
// of a path with all its time stamps, the write permission, renaming without
// replacing, copying, moving and deleting files and directory trees, and the
// kind and space of the file system that holds a path.
//
// Owns statx, chmod, renameat2, the openat/unlinkat/mkdirat family used to
// walk trees, statfs and statvfs. Rules every tree operation follows:
//   - no path text is ever handed to a shell or a program: every step is a
//     system call on a descriptor or a path;
//   - a tree is walked through directory descriptors opened with O_NOFOLLOW,
//     so a symbolic link inside a tree is never followed: deleting removes
//     the link itself, copying makes a link with the same text; a directory
//     swapped for a link while the walk runs is refused, never entered;
//   - the names of a directory are read in full before any of them is
//     changed, so removing entries never makes the reading skip one;
//   - a walk stops at the first failure and reports it (false with errno);
//     what was done before it stays done;
//   - trees deeper than kMaxTreeDepth levels are refused (ELOOP) rather than
//     running out of descriptors or stack;
//   - a source is never copied or moved into itself or onto itself (EINVAL);
//   - special files (FIFOs, devices, sockets) are never opened for reading:
//     copying one fails (ENOTSUP) instead of blocking on it.
// A path holding a NUL byte is refused (EINVAL) by every function.
//
// Nothing here throws or knows M. Callable from any thread; errno is per
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace orx::platform {

// Trees deeper than this are refused.
inline constexpr int kMaxTreeDepth = 200;

// What the status of a path tells (links followed). Times are seconds since
// 1970 UTC.
struct PathStatus {
  PathKind kind = PathKind::kMissing;
  int64_t size = 0;
  uint32_t mode = 0;             // the permission bits (07777)
  int64_t modifiedSeconds = 0;
  int64_t accessedSeconds = 0;
  int64_t changedSeconds = 0;    // the last change of the status (inode)
  int64_t bornSeconds = 0;       // creation, when the file system records it
  bool hasBirthTime = false;
};

// The status of the path; false with errno (and kind kMissing) when there is
// none.
bool StatusOfPath(const std::string& path, PathStatus* status);

// Gives the path's owner write permission (writable) or takes every write
// permission bit away (not writable); the other bits stay. Links followed.
bool SetWritePermission(const std::string& path, bool writable);

// Renames or moves a file or directory to a name that must not exist yet
// (EEXIST when it does). A regular file whose target lies on another file
// system is copied there and then removed (a directory is refused with
// EXDEV); when the source cannot be removed the copy is taken back.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// Copies one regular file (links to it followed). Without overwrite an
// existing target is refused (EEXIST); a target that is the source itself is
// refused (EINVAL), a target that is a directory too (EISDIR). The copy gets
// the source's permission bits.
bool CopyRegularFile(const std::string& from, const std::string& to, bool overwrite);

// Copies a file or a directory tree (a link given as `from` is followed; the
// links inside a tree are copied as links) to exactly the path `to`.
// Existing files in the way are replaced, existing directories are merged
// into; a file in the place of a directory, or the reverse, fails. New
// directories get the source's permission bits once they are filled.
bool CopyTree(const std::string& from, const std::string& to);

// Moves a file, link or directory tree to exactly the path `to`: a rename
// when it can be one; a directory onto an existing directory is merged into
// it entry by entry and then removed; a file onto an existing file replaces
// it; across file systems the tree is copied and the source deleted only
// once the whole copy succeeded.
bool MoveTree(const std::string& from, const std::string& to);

// Removes one empty directory (not a link to one).
bool RemoveEmptyDirectory(const std::string& path);

// Deletes a file, a link (not what it points to) or a whole directory tree.
// The root directory "/" is refused (EPERM).
bool RemoveTree(const std::string& path);

// What kind of storage holds the file system of a path.
enum class FileSystemClass { kMissing, kFixed, kRemovable, kRemote, kOptical, kMemory };
FileSystemClass ClassOfFileSystem(const std::string& path);

// The size of the file system that holds the path and the bytes of it that
// an unprivileged user may still fill, both in bytes.
bool FileSystemSpace(const std::string& path, uint64_t* totalBytes, uint64_t* availableBytes);

}  // namespace orx::platform
