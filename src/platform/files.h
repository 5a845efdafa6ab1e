// platform/files.h - files, paths and the text of system error numbers.
//
// Owns the one way the library touches a file: `File`, a move-only owner of
// one open descriptor, and the free functions over paths (existence, copy,
// removal, directories, absolute paths, splitting a path into its parts).
//
// Invariants:
//   - No single read or write system call moves more than kMaxTransferChunk
//     (1 MB) bytes; the whole-buffer calls loop until the buffer is moved, the
//     end of the file is met, or the system reports an error. EINTR is retried.
//   - Nothing here throws an error of the library: a failure returns false or
//     -1 and leaves the system's error number in errno, for the caller to turn
//     into its own error (ErrorText gives the system's text of a number).
//   - Every descriptor is opened close-on-exec, so child processes never
//     inherit a datafile, journal or log.
//   - Locks are flock locks: advisory (they keep out only processes that also
//     take them) and owned by the open file description, so a second open of
//     the same file, even in the same process, is refused the lock; the kernel
//     frees them when the descriptor is closed or the process dies.
//     Byte-range locks (TryLockRange) are record locks of the same sort,
//     also owned by the open file description, and independent of the
//     whole-file ones.
//   - Paths use "/" as the separator; there are no drives (the drive part of a
//     split path is always empty).
//
// Callers: every subsystem, from any thread. A `File` object is not itself
// guarded: one thread uses it at a time, or the threads use only ReadAt and
// WriteAt (positional, no shared file offset). errno is per thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orx::platform {

// The most bytes one read or write system call is asked to move.
inline constexpr size_t kMaxTransferChunk = 1048576;

enum class OpenMode {
  kRead,              // existing file, reading only
  kReadWrite,         // existing file, reading and writing
  kCreateNew,         // new file, reading and writing; fails (EEXIST) when it exists
  kCreateOrTruncate,  // reading and writing; created when missing, emptied when present
  kAppend,            // writing at the end only; created when missing (every
                      // write lands at the end, WriteAt's offset included)
};

// What OpenWith does when the file exists or is missing.
enum class Disposition {
  kOpenExisting,      // the file must exist
  kOpenAlways,        // opened when present, created when missing
  kCreateAlways,      // created when missing, emptied when present
  kTruncateExisting,  // the file must exist and is emptied (needs write access)
};

// The parts of an open that OpenWith takes apart: the access (at least one of
// read and write) and the disposition. A path holding a NUL byte, or one
// naming a directory, is refused (EINVAL, EISDIR).
struct OpenOptions {
  bool read = true;
  bool write = false;
  Disposition disposition = Disposition::kOpenExisting;
};

// The kinds of a byte-range lock (see File::TryLockRange).
enum class RangeLock { kShared, kExclusive, kUnlock };

class File {
 public:
  File() = default;
  // Takes ownership of an open descriptor (-1 for none).
  explicit File(int fd) noexcept : fd_(fd) {}
  ~File();

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the path, closing whatever this object held before. New files get
  // the permission bits `permissions` less the process umask. False with errno
  // on failure (the object is then closed).
  bool Open(const std::string& path, OpenMode mode, mode_t permissions = 0666);
  // Opens the path with the access and disposition of the options (see
  // OpenOptions), closing whatever this object held before.
  bool OpenWith(std::string_view path, const OpenOptions& options, mode_t permissions = 0666);
  // Open for a file that holds another file's data and must be no easier to
  // read: a new file gets `permissions` less the umask, and an existing
  // regular file of this process's user that allows more than `permissions`
  // is narrowed to them (an older release, or another umask, may have made
  // it wider). A narrowing that fails fails the open (errno from fchmod);
  // a file of another user is left as it is.
  bool OpenNoWiderThan(const std::string& path, OpenMode mode, mode_t permissions);
  // The narrowing of OpenNoWiderThan, for a file opened otherwise: true when
  // the open file allows no more than `permissions` afterwards, or belongs
  // to another user (or is no regular file) and was left alone.
  bool NarrowPermissions(mode_t permissions);
  // Opens the path for writing from its start, creating it when missing,
  // where someone else may have planted a name first: a symbolic link as
  // the last component is never followed (ELOOP), a FIFO is not waited for,
  // and an existing file is emptied only when it is a regular file of this
  // process's user with no other name; anything else is refused (EPERM)
  // and left untouched.
  bool OpenOwnForRewrite(const std::string& path, mode_t permissions = 0666);
  // Closes the descriptor; false with errno when close reports an error (the
  // descriptor is released all the same). Closing a closed File succeeds.
  bool Close();
  // Gives up ownership and returns the descriptor.
  int Release() noexcept;

  bool IsOpen() const noexcept { return fd_ >= 0; }
  int Descriptor() const noexcept { return fd_; }

  // Reads n bytes at the offset. Returns the count read: n, or fewer when the
  // end of the file came first (0 at or past the end); -1 with errno on error.
  int64_t ReadAt(int64_t offset, void* buffer, size_t n);
  // Writes n bytes at the offset. Returns n, or -1 with errno on error (a
  // system call that moves no byte for a non-empty request is reported as
  // EIO, so the loop cannot spin for ever).
  int64_t WriteAt(int64_t offset, const void* buffer, size_t n);

  // Sequential forms at the descriptor's own offset (which they advance).
  int64_t Read(void* buffer, size_t n);
  int64_t Write(const void* buffer, size_t n);
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; the new offset, or -1 with errno.
  int64_t Seek(int64_t offset, int whence);

  // The file's size in bytes, or -1 with errno.
  int64_t Size() const;
  // Sets the file's length (cuts or extends with zero bytes); the offset of
  // the descriptor is not moved.
  bool Truncate(int64_t size);
  // Forces the file's data (and the metadata needed to read it back, such as
  // the size) to the device.
  bool Sync();

  // Takes the exclusive advisory lock without waiting: false with errno
  // EWOULDBLOCK when another open of the file holds it.
  bool LockExclusiveNoWait();
  bool Unlock();
  // The whole-file share lock (flock), without waiting: false with errno
  // EWOULDBLOCK when another open of the file holds the exclusive one.
  bool LockSharedNoWait();

  // Locks or unlocks the byte range [start, start + length) with an advisory
  // record lock owned by this open file description (so two opens of the same
  // file, even in one process, keep each other out), without waiting: false
  // with errno EAGAIN (or EACCES) when another open holds a conflicting lock.
  // A length of 0 reaches to the end of the file, however far it grows.
  bool TryLockRange(int64_t start, int64_t length, RangeLock kind);

 private:
  int fd_ = -1;
};

// True when the path names an existing regular file (symbolic links are
// followed); false for directories, devices, sockets and missing paths.
bool FileExists(const std::string& path);
// True when the path names an existing directory (links followed).
bool IsDirectory(const std::string& path);
// What a path names, links followed. For kMissing errno holds the reason
// (ENOENT, ENOTDIR, EACCES, ELOOP, ...).
enum class PathKind { kMissing, kRegularFile, kDirectory, kOther };
PathKind KindOfPath(const std::string& path);
// Removes a file (not a directory).
bool RemoveFile(const std::string& path);
// Renames (moves) a file; an existing target is replaced, as rename(2) does.
// Paths holding a NUL byte are refused (EINVAL).
bool RenameFile(std::string_view from, std::string_view to);
// Copies a regular file with its permission bits, less any not in `limit`.
// Without `overwrite` an existing target is refused (EEXIST); copying a file
// onto itself is refused (EINVAL) rather than emptying it.
bool CopyFile(const std::string& from, const std::string& to, bool overwrite, mode_t limit = 07777);
// The read and write bits of an existing file (its mode & 0666), for the
// files made to hold its data: whoever cannot read the file cannot read
// them either. 0600 when the file cannot be examined: the owner alone,
// rather than a guess that may be wider.
mode_t PermissionsToFollow(const std::string& reference);
// The names of the entries of a directory that match a wildcard pattern
// ("*" any run of characters, "?" exactly one, every other character itself;
// "." and ".." are never listed), in the order the directory gives them.
// Names holding a "/" cannot occur. False with errno when the directory
// cannot be read (names is then empty).
bool ListDirectory(const std::string& directory, std::string_view pattern,
                   std::vector<std::string>* names);
// Whether a name matches such a pattern as a whole.
bool MatchesWildcard(std::string_view name, std::string_view pattern);
// Creates one directory (mode 0777 less the umask). An existing directory is
// a failure with EEXIST; a missing parent is a failure with ENOENT.
bool CreateDirectory(const std::string& path);
// Forces the directory holding `path` (its entries: names created, renamed
// or removed there) to the device. False with errno when it cannot be opened
// or synced.
bool SyncParentDirectory(const std::string& path);

// The process's current directory, or "" with errno.
std::string CurrentDirectory();
// The absolute, normalised form of a path: relative paths are taken against
// the current directory; empty components and "." are dropped; ".." removes
// the component before it (and stays at "/" at the root); no trailing "/"
// except for "/" itself. Symbolic links are not resolved and the path need
// not exist. "" with errno (EINVAL) for an empty path.
std::string FullPath(std::string_view path);
// The same against a given base directory instead of the current one (a
// relative base is itself taken against the current directory).
std::string FullPath(std::string_view base, std::string_view path);
// The absolute path the system opens for `path`: every symbolic link and
// "." or ".." resolved as the kernel resolves them when the file exists;
// for a file that does not exist, its folder resolved so (when the folder
// exists) and the name appended; otherwise FullPath's form. "" with errno
// for an empty path or a relative one when the current directory is gone.
std::string ResolvedPath(std::string_view path);

// Flags of a split path: what SplitPath found.
enum SplitPathFlag : unsigned {
  kSplitWildcard = 1,    // the name or the extension holds "*" or "?"
  kSplitExtension = 2,   // an extension was found
  kSplitName = 4,        // a name was found
  kSplitDirectory = 8,   // a directory was found
  kSplitDrive = 16,      // a drive was found (never here: there are no drives)
};

// Each part of a split path is cut to this many characters.
inline constexpr size_t kMaxSplitPart = 255;

struct SplitPathResult {
  std::string drive;      // always "": paths here have no drive
  std::string directory;  // up to and including the last "/", or ""
  std::string name;       // the last component up to its last ".", or all of it
  std::string extension;  // from the last "." of the last component, dot included
  unsigned flags = 0;     // SplitPathFlag bits
};

// Splits a path into drive, directory, name and extension, so that
// drive + directory + name + extension gives the path back (unless a part was
// cut to kMaxSplitPart). Only "/" separates: "\" is an ordinary character in
// a Linux file name. A last component that is "." or ".." belongs to the
// directory and gives neither name nor extension.
SplitPathResult SplitPath(std::string_view path);

// The English text of a system error number (as the C library's message
// table gives it, whatever the current locale), or "" when the system has
// no text for the number.
std::string ErrorText(int error_number);
// ErrorText of the current errno; errno is left as it was.
std::string LastErrorText();

// Observing and failing the file operations that make data durable.
//
// Crash and full-disk behaviour can only be tested when the order of writes,
// truncations and syncs can be seen, and when any one of them can be made to
// fail. A process-wide observer, when one is installed, is called before
// every File::WriteAt, File::Write, File::Truncate and File::Sync; it answers
// 0 to let the operation run, or an errno value to make it fail at once with
// that error and no effect. With no observer installed the cost is one
// atomic load. The observer runs on the calling thread and must be
// thread-safe; it is for tests and diagnostics, never for the engine itself.
namespace file_faults {
enum class Operation { kWrite, kTruncate, kSync };
struct Event {
  Operation operation;
  int descriptor;
  int64_t offset;  // kWrite: the file offset (-1 for a sequential write); kTruncate: the new size
  uint64_t size;   // kWrite: the byte count; otherwise 0
};
using Observer = int (*)(const Event& event, void* context);
// Installs the observer (null removes it). Not synchronised with calls
// already under way: install it before the threads it should see start.
void SetObserver(Observer observer, void* context);
// The path a descriptor was opened with (as the kernel reports it), or "".
std::string DescriptorPath(int descriptor);
}  // namespace file_faults

namespace detail {
// One positional transfer shaped like pread: moves up to n bytes between the
// buffer and the file at the offset. Exposed so that the chunking loop can be
// driven by a stand-in in tests.
using PositionalTransfer = ssize_t (*)(int fd, void* buffer, size_t n, off_t offset);
// The loop behind ReadAt and WriteAt: asks for at most kMaxTransferChunk bytes
// per call, retries EINTR, goes on after partial transfers. A call that
// returns 0 ends the loop with the count moved so far, or (zero_is_error)
// fails with EIO.
int64_t TransferAt(PositionalTransfer transfer, int fd, int64_t offset, void* buffer,
                   size_t n, bool zero_is_error);
}  // namespace detail

}  // namespace orx::platform
