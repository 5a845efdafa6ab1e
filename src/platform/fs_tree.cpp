// platform/fs_tree.cpp - whole-path and tree operations (contract in
// fs_tree.h).
//
// Walks hold one directory descriptor per level (the source's and, when
// copying, the target's), which kMaxTreeDepth keeps far below the usual
// descriptor limit. Every descriptor is close-on-exec and owned by a File,
// so it is closed also on the failure paths.
#include "platform/fs_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace orx::platform {
namespace {

// Magic numbers of statfs's f_type for the file systems told apart here.
constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kCephMagic = 0x00C36400;
constexpr long kAfsMagic = 0x5346414F;
constexpr long kCodaMagic = 0x73757245;
constexpr long kV9fsMagic = 0x01021997;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458F6;
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool Refuse(int error) {
  errno = error;
  return false;
}

int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenDirectoryAt(int dir, const char* name, bool followLink) {
  return OpenAt(dir, name, O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
}

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `inner` is `outer` or lies inside it, both as the kernel resolves
// them (links and "..").
bool IsSameOrInside(const std::string& outer, const std::string& inner) {
  const std::string o = ResolvedPath(outer);
  const std::string i = ResolvedPath(inner);
  if (o.empty() || i.empty()) return false;
  if (o == "/") return true;
  return i == o || (i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/');
}

// The names in the directory open as dirFd ("." and ".." left out), read in
// full before the caller changes anything.
bool ReadNames(int dirFd, std::vector<std::string>* names) {
  names->clear();
  const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(copy);
    errno = saved;
    return false;
  }
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names->emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, bytes, n < kMaxTransferChunk ? n : kMaxTransferChunk);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) return Refuse(EIO);
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Copies the regular file sourceName (in sourceDir) to targetName (in
// targetDir). The source is checked to be a regular file before it is
// opened, so a FIFO or a device is never opened at all.
bool CopyRegularAt(int sourceDir, const char* sourceName, bool followSource, int targetDir,
                   const char* targetName, bool overwrite) {
  struct stat before;
  if (::fstatat(sourceDir, sourceName, &before, followSource ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISREG(before.st_mode)) return Refuse(S_ISDIR(before.st_mode) ? EISDIR : ENOTSUP);
  File in(OpenAt(sourceDir, sourceName, O_RDONLY | O_NONBLOCK | (followSource ? 0 : O_NOFOLLOW)));
  if (in.Descriptor() < 0) return false;
  struct stat source;
  if (::fstat(in.Descriptor(), &source) != 0) return false;
  if (!S_ISREG(source.st_mode)) return Refuse(ENOTSUP);  // swapped since the check

  struct stat target;
  if (::fstatat(targetDir, targetName, &target, 0) == 0) {
    if (SameObject(source, target)) return Refuse(EINVAL);  // truncating it would lose it
    if (S_ISDIR(target.st_mode)) return Refuse(EISDIR);
    if (!overwrite) return Refuse(EEXIST);
  }
  const mode_t mode = source.st_mode & 07777;
  File out(OpenAt(targetDir, targetName, O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL), mode));
  if (out.Descriptor() < 0) return false;

  bool ok = true;
  std::vector<unsigned char> buffer(kMaxTransferChunk);
  for (;;) {
    const ssize_t got = ::read(in.Descriptor(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out.Descriptor(), buffer.data(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  // An overwritten target keeps its old bits through O_TRUNC; give it the
  // source's, as a fresh copy has.
  if (ok && ::fchmod(out.Descriptor(), mode) != 0) ok = false;
  if (!out.Close()) ok = false;
  if (!ok && !overwrite) {
    // The target was made here (O_EXCL): take the partial copy back.
    const int saved = errno;
    ::unlinkat(targetDir, targetName, 0);
    errno = saved;
  }
  return ok;
}

// Makes targetName (in targetDir) a link with the same text as the link
// sourceName (in sourceDir), replacing a file or link in the way.
bool CopyLinkAt(int sourceDir, const char* sourceName, int targetDir, const char* targetName) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(sourceDir, sourceName, text, sizeof text - 1);
  if (n < 0) return false;
  text[n] = '\0';
  struct stat target;
  if (::fstatat(targetDir, targetName, &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target.st_mode)) return Refuse(EISDIR);
    if (::unlinkat(targetDir, targetName, 0) != 0) return false;
  }
  return ::symlinkat(text, targetDir, targetName) == 0;
}

// Copies the directory open as sourceFd (whose status is source) to
// targetName in targetDir, merging into a directory already there.
bool CopyDirectoryAt(int sourceFd, const struct stat& source, int targetDir, const char* targetName,
                     int depth) {
  if (depth > kMaxTreeDepth) return Refuse(ELOOP);
  bool created = false;
  if (::mkdirat(targetDir, targetName, 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return false;
  }
  // Below the top, a link in the target's place is refused, never entered.
  File target(OpenDirectoryAt(targetDir, targetName, depth == 0));
  if (target.Descriptor() < 0) return false;
  struct stat targetStatus;
  if (::fstat(target.Descriptor(), &targetStatus) != 0) return false;
  if (SameObject(source, targetStatus)) return Refuse(EINVAL);

  std::vector<std::string> names;
  if (!ReadNames(sourceFd, &names)) return false;
  for (const std::string& name : names) {
    struct stat entry;
    if (::fstatat(sourceFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
    bool ok;
    if (S_ISDIR(entry.st_mode)) {
      File child(OpenDirectoryAt(sourceFd, name.c_str(), false));
      if (child.Descriptor() < 0) return false;
      ok = CopyDirectoryAt(child.Descriptor(), entry, target.Descriptor(), name.c_str(), depth + 1);
    } else if (S_ISREG(entry.st_mode)) {
      ok = CopyRegularAt(sourceFd, name.c_str(), false, target.Descriptor(), name.c_str(), true);
    } else if (S_ISLNK(entry.st_mode)) {
      ok = CopyLinkAt(sourceFd, name.c_str(), target.Descriptor(), name.c_str());
    } else {
      ok = Refuse(ENOTSUP);
    }
    if (!ok) return false;
  }
  // Filled with the owner's full rights; now the source's bits.
  if (created && ::fchmod(target.Descriptor(), source.st_mode & 07777) != 0) return false;
  return target.Close();
}

// Removes everything inside the directory open as dirFd.
bool RemoveEntries(int dirFd, int depth) {
  if (depth > kMaxTreeDepth) return Refuse(ELOOP);
  std::vector<std::string> names;
  if (!ReadNames(dirFd, &names)) return false;
  for (const std::string& name : names) {
    struct stat entry;
    if (::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return false;
    }
    if (S_ISDIR(entry.st_mode)) {
      File child(OpenDirectoryAt(dirFd, name.c_str(), false));
      if (child.Descriptor() < 0) return false;
      if (!RemoveEntries(child.Descriptor(), depth + 1)) return false;
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
      return false;
    }
  }
  return true;
}

// The path without its closing slashes ("/" stays).
std::string WithoutClosingSlashes(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

// The last component of a path (closing slashes ignored).
std::string_view LastComponent(const std::string& path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Copies a file, link or tree across file systems and removes the source
// once the whole copy is there.
bool CopyThenRemove(const std::string& from, const struct stat& source, const std::string& to) {
  bool copied;
  if (S_ISLNK(source.st_mode)) {
    copied = CopyLinkAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  } else {
    copied = CopyTree(from, to);
  }
  return copied && RemoveTree(from);
}

bool MoveTreeAt(const std::string& from, const std::string& to, int depth) {
  if (depth > kMaxTreeDepth) return Refuse(ELOOP);
  struct stat source;
  if (::lstat(from.c_str(), &source) != 0) return false;
  struct stat target;
  const bool targetExists = ::lstat(to.c_str(), &target) == 0;
  if (targetExists && SameObject(source, target)) return Refuse(EINVAL);
  if (S_ISDIR(source.st_mode) && IsSameOrInside(from, to)) return Refuse(EINVAL);

  if (targetExists && S_ISDIR(source.st_mode) != S_ISDIR(target.st_mode))
    return Refuse(S_ISDIR(source.st_mode) ? ENOTDIR : EISDIR);
  if (!targetExists || !S_ISDIR(source.st_mode)) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return CopyThenRemove(from, source, to);
  }
  // A directory onto a directory: merge entry by entry.
  std::vector<std::string> names;
  {
    File dir(OpenDirectoryAt(AT_FDCWD, from.c_str(), false));
    if (dir.Descriptor() < 0 || !ReadNames(dir.Descriptor(), &names)) return false;
  }
  for (const std::string& name : names) {
    if (!MoveTreeAt(from + "/" + name, to + "/" + name, depth + 1)) return false;
  }
  return ::rmdir(from.c_str()) == 0;
}

}  // namespace

bool StatusOfPath(const std::string& path, PathStatus* status) {
  *status = PathStatus{};
  if (HasNul(path)) return Refuse(EINVAL);
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  const mode_t mode = sx.stx_mode;
  status->kind = S_ISREG(mode) ? PathKind::kRegularFile
                 : S_ISDIR(mode) ? PathKind::kDirectory
                                 : PathKind::kOther;
  status->size = static_cast<int64_t>(sx.stx_size);
  status->mode = mode & 07777;
  status->modifiedSeconds = sx.stx_mtime.tv_sec;
  status->accessedSeconds = sx.stx_atime.tv_sec;
  status->changedSeconds = sx.stx_ctime.tv_sec;
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    status->bornSeconds = sx.stx_btime.tv_sec;
    status->hasBirthTime = true;
  }
  return true;
}

bool SetWritePermission(const std::string& path, bool writable) {
  if (HasNul(path)) return Refuse(EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t old = st.st_mode & 07777;
  const mode_t mode = writable ? (old | S_IWUSR) : (old & ~static_cast<mode_t>(0222));
  return ::chmod(path.c_str(), mode) == 0;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return Refuse(EINVAL);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == ENOSYS || errno == EINVAL) {
    // A file system without the no-replace rename: test, then rename. (A
    // directory moved into itself fails here again, with EINVAL.)
    struct stat target;
    if (::lstat(to.c_str(), &target) == 0) return Refuse(EEXIST);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
  }
  if (errno != EXDEV) return false;
  struct stat source;
  if (::lstat(from.c_str(), &source) != 0) return false;
  if (!S_ISREG(source.st_mode)) return Refuse(EXDEV);
  if (!CopyRegularFile(from, to, false)) return false;
  if (::unlink(from.c_str()) != 0) {
    const int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return false;
  }
  return true;
}

bool CopyRegularFile(const std::string& from, const std::string& to, bool overwrite) {
  if (HasNul(from) || HasNul(to)) return Refuse(EINVAL);
  return CopyRegularAt(AT_FDCWD, from.c_str(), true, AT_FDCWD, to.c_str(), overwrite);
}

bool CopyTree(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return Refuse(EINVAL);
  struct stat source;
  if (::stat(from.c_str(), &source) != 0) return false;
  if (S_ISREG(source.st_mode)) return CopyRegularFile(from, to, true);
  if (!S_ISDIR(source.st_mode)) return Refuse(ENOTSUP);
  if (IsSameOrInside(from, to)) return Refuse(EINVAL);
  File dir(OpenDirectoryAt(AT_FDCWD, from.c_str(), true));
  if (dir.Descriptor() < 0) return false;
  const std::string target = WithoutClosingSlashes(to);
  return CopyDirectoryAt(dir.Descriptor(), source, AT_FDCWD, target.c_str(), 0);
}

bool MoveTree(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return Refuse(EINVAL);
  return MoveTreeAt(WithoutClosingSlashes(from), WithoutClosingSlashes(to), 0);
}

bool RemoveEmptyDirectory(const std::string& path) {
  if (HasNul(path)) return Refuse(EINVAL);
  return ::rmdir(path.c_str()) == 0;
}

bool RemoveTree(const std::string& given) {
  if (HasNul(given)) return Refuse(EINVAL);
  const std::string path = WithoutClosingSlashes(given);
  const std::string_view last = LastComponent(path);
  // "." and ".." cannot be removed at the end, so their contents are not
  // removed either.
  if (last == "." || last == "..") return Refuse(EINVAL);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  if (ResolvedPath(path) == "/") return Refuse(EPERM);
  {
    File dir(OpenDirectoryAt(AT_FDCWD, path.c_str(), false));
    if (dir.Descriptor() < 0) return false;
    if (!RemoveEntries(dir.Descriptor(), 1)) return false;
  }
  return ::rmdir(path.c_str()) == 0;
}

FileSystemClass ClassOfFileSystem(const std::string& path) {
  if (HasNul(path)) return FileSystemClass::kMissing;
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return FileSystemClass::kMissing;
  switch (static_cast<long>(fs.f_type)) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kCephMagic:
    case kAfsMagic:
    case kCodaMagic:
    case kV9fsMagic:
      return FileSystemClass::kRemote;
    case kTmpfsMagic:
    case kRamfsMagic:
      return FileSystemClass::kMemory;
    case kIso9660Magic:
    case kUdfMagic:
      return FileSystemClass::kOptical;
    default:
      break;
  }
  // A block device the kernel marks removable (the disk's flag; a partition
  // has it on its parent).
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    char name[96];
    for (const char* suffix : {"removable", "../removable"}) {
      std::snprintf(name, sizeof name, "/sys/dev/block/%u:%u/%s", major(st.st_dev), minor(st.st_dev),
                    suffix);
      File fd(OpenAt(AT_FDCWD, name, O_RDONLY));
      char flag = 0;
      if (fd.Descriptor() >= 0 && ::read(fd.Descriptor(), &flag, 1) == 1) return flag == '1' ? FileSystemClass::kRemovable : FileSystemClass::kFixed;
    }
  }
  return FileSystemClass::kFixed;
}

bool FileSystemSpace(const std::string& path, uint64_t* totalBytes, uint64_t* availableBytes) {
  if (HasNul(path)) return Refuse(EINVAL);
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) return false;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *totalBytes = static_cast<uint64_t>(fs.f_blocks) * unit;
  *availableBytes = static_cast<uint64_t>(fs.f_bavail) * unit;
  return true;
}

}  // namespace orx::platform
