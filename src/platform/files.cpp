// platform/files.cpp - files, paths and the text of system error numbers.
//
// Owns the system calls behind files.h: open/pread/pwrite/read/write/lseek,
// fstat, fchmod, ftruncate, fdatasync, flock, stat, unlink, mkdir, getcwd, realpath. Every
// transfer goes through one loop (MoveInChunks) that caps each call at
// kMaxTransferChunk bytes, retries EINTR and continues after partial moves.
// No function here throws; failures keep errno. Callable from any thread.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace orx::platform {
namespace {

std::atomic<file_faults::Observer> gObserver{nullptr};
std::atomic<void*> gObserverContext{nullptr};

// Asks the observer, when one is installed, whether the operation may run;
// false with errno set when it is to fail.
bool MayRun(file_faults::Operation operation, int fd, int64_t offset, uint64_t size) {
  const file_faults::Observer observer = gObserver.load(std::memory_order_acquire);
  if (observer == nullptr) return true;
  const int error = observer({operation, fd, offset, size}, gObserverContext.load(std::memory_order_acquire));
  if (error == 0) return true;
  errno = error;
  return false;
}

// Moves n bytes through `step`, which is called as step(done, chunk) with the
// count already moved and the size of the next piece, and returns what one
// system call returned. Returns the count moved, or -1 with errno.
template <class Step>
int64_t MoveInChunks(size_t n, bool zero_is_error, Step step) {
  size_t done = 0;
  while (done < n) {
    size_t chunk = std::min(n - done, kMaxTransferChunk);
    ssize_t moved = step(done, chunk);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (moved == 0) {
      if (zero_is_error) {
        errno = EIO;
        return -1;
      }
      break;  // end of file
    }
    done += static_cast<size_t>(moved);
  }
  return static_cast<int64_t>(done);
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kReadWrite:
      return O_RDWR;
    case OpenMode::kCreateNew:
      return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::kCreateOrTruncate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

int OpenRetrying(const char* path, int flags, mode_t permissions) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, permissions);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t PreadTransfer(int fd, void* buffer, size_t n, off_t offset) {
  return ::pread(fd, buffer, n, offset);
}

ssize_t PwriteTransfer(int fd, void* buffer, size_t n, off_t offset) {
  return ::pwrite(fd, buffer, n, offset);
}

bool StatOf(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0;
}

// Appends the components of `path` to the stack of components `parts`,
// applying "." and "..".
void PushComponents(std::string_view path, std::vector<std::string_view>& parts) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
}

std::string CutPart(std::string_view part) {
  return std::string(part.substr(0, std::min(part.size(), kMaxSplitPart)));
}

}  // namespace

namespace detail {

int64_t TransferAt(PositionalTransfer transfer, int fd, int64_t offset, void* buffer,
                   size_t n, bool zero_is_error) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  return MoveInChunks(n, zero_is_error, [&](size_t done, size_t chunk) {
    return transfer(fd, bytes + done, chunk, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

}  // namespace detail

// ---------------------------------------------------------------------------
// File

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, OpenMode mode, mode_t permissions) {
  Close();
  fd_ = OpenRetrying(path.c_str(), OpenFlags(mode), permissions);
  return fd_ >= 0;
}

bool File::OpenWith(std::string_view path, const OpenOptions& options, mode_t permissions) {
  Close();
  if (path.find('\0') != std::string_view::npos || (!options.read && !options.write)) {
    errno = EINVAL;
    return false;
  }
  int flags = options.read && options.write ? O_RDWR : (options.write ? O_WRONLY : O_RDONLY);
  switch (options.disposition) {
    case Disposition::kOpenExisting: break;
    case Disposition::kOpenAlways: flags |= O_CREAT; break;
    case Disposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::kTruncateExisting:
      // Emptying a file opened for reading only would be a write in disguise.
      if (!options.write) {
        errno = EACCES;
        return false;
      }
      flags |= O_TRUNC;
      break;
  }
  const std::string p(path);
  // A directory can be opened for reading, but is no file to read or write.
  if (IsDirectory(p)) {
    errno = EISDIR;
    return false;
  }
  fd_ = OpenRetrying(p.c_str(), flags, permissions);
  return fd_ >= 0;
}

bool File::OpenNoWiderThan(const std::string& path, OpenMode mode, mode_t permissions) {
  if (!Open(path, mode, permissions)) return false;
  if (NarrowPermissions(permissions)) return true;
  const int error = errno;
  Close();
  errno = error;
  return false;
}

bool File::NarrowPermissions(mode_t permissions) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return true;
  const mode_t now = st.st_mode & 07777;
  const mode_t allowed = now & (permissions & 0777);
  if (allowed == now) return true;
  return ::fchmod(fd_, allowed) == 0;
}

bool File::OpenOwnForRewrite(const std::string& path, mode_t permissions) {
  Close();
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  // No O_TRUNC: whether the file may be emptied is known only after fstat.
  // O_NONBLOCK keeps an open of a FIFO without a reader from waiting.
  File file(OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, permissions));
  if (!file.IsOpen()) return false;
  struct stat st;
  if (::fstat(file.fd_, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    errno = EPERM;
    return false;
  }
  const int flags = ::fcntl(file.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  if (st.st_size != 0 && !file.Truncate(0)) return false;
  *this = std::move(file);
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  // The descriptor is gone after close even when it reports EINTR: never
  // retry, or a descriptor opened meanwhile by another thread would be hit.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

int File::Release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int64_t File::ReadAt(int64_t offset, void* buffer, size_t n) {
  return detail::TransferAt(PreadTransfer, fd_, offset, buffer, n, /*zero_is_error=*/false);
}

int64_t File::WriteAt(int64_t offset, const void* buffer, size_t n) {
  if (!MayRun(file_faults::Operation::kWrite, fd_, offset, n)) return -1;
  // pwrite does not write through the pointer; the cast only fits the one
  // loop signature shared with pread.
  return detail::TransferAt(PwriteTransfer, fd_, offset, const_cast<void*>(buffer), n,
                            /*zero_is_error=*/true);
}

int64_t File::Read(void* buffer, size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return MoveInChunks(n, /*zero_is_error=*/false, [&](size_t done, size_t chunk) {
    return ::read(fd_, bytes + done, chunk);
  });
}

int64_t File::Write(const void* buffer, size_t n) {
  if (!MayRun(file_faults::Operation::kWrite, fd_, -1, n)) return -1;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return MoveInChunks(n, /*zero_is_error=*/true, [&](size_t done, size_t chunk) {
    return ::write(fd_, bytes + done, chunk);
  });
}

int64_t File::Seek(int64_t offset, int whence) {
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int64_t File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t size) {
  if (size < 0) {
    errno = EINVAL;
    return false;
  }
  if (!MayRun(file_faults::Operation::kTruncate, fd_, size, 0)) return false;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::Sync() {
  if (!MayRun(file_faults::Operation::kSync, fd_, 0, 0)) return false;
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::LockExclusiveNoWait() {
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::LockSharedNoWait() { return ::flock(fd_, LOCK_SH | LOCK_NB) == 0; }  // never blocks, so no EINTR

bool File::TryLockRange(int64_t start, int64_t length, RangeLock kind) {
  struct flock lock = {};
  lock.l_type = kind == RangeLock::kShared ? F_RDLCK : (kind == RangeLock::kExclusive ? F_WRLCK : F_UNLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  int rc;
  do {
    rc = ::fcntl(fd_, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::Unlock() {
  int rc;
  do {
    rc = ::flock(fd_, LOCK_UN);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// ---------------------------------------------------------------------------
// Renaming

bool RenameFile(std::string_view from, std::string_view to) {
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0;
}

// ---------------------------------------------------------------------------
// Observer

namespace file_faults {

void SetObserver(Observer observer, void* context) {
  gObserverContext.store(context, std::memory_order_release);
  gObserver.store(observer, std::memory_order_release);
}

std::string DescriptorPath(int descriptor) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  return std::string(target, static_cast<size_t>(n));
}

}  // namespace file_faults

// ---------------------------------------------------------------------------
// Paths

bool FileExists(const std::string& path) {
  struct stat st;
  return StatOf(path, &st) && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return StatOf(path, &st) && S_ISDIR(st.st_mode);
}

PathKind KindOfPath(const std::string& path) {
  struct stat st;
  if (!StatOf(path, &st)) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CopyFile(const std::string& from, const std::string& to, bool overwrite, mode_t limit) {
  File source;
  if (!source.Open(from, OpenMode::kRead)) return false;
  struct stat source_stat;
  if (::fstat(source.Descriptor(), &source_stat) != 0) return false;
  if (!S_ISREG(source_stat.st_mode)) {
    errno = S_ISDIR(source_stat.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  struct stat target_stat;
  if (StatOf(to, &target_stat)) {
    if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) {
      errno = EINVAL;  // the target is the source: truncating it would lose it
      return false;
    }
    if (!overwrite) {
      errno = EEXIST;
      return false;
    }
  }
  int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
  const mode_t permissions = source_stat.st_mode & limit & 07777;
  File target(OpenRetrying(to.c_str(), flags, permissions));
  if (!target.IsOpen()) return false;

  std::vector<unsigned char> buffer(kMaxTransferChunk);
  for (;;) {
    int64_t got = source.Read(buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (target.Write(buffer.data(), static_cast<size_t>(got)) != got) return false;
    if (static_cast<size_t>(got) < buffer.size()) break;
  }
  // An overwritten target keeps its old permission bits through O_TRUNC;
  // give it the source's, as a fresh copy would have.
  if (::fchmod(target.Descriptor(), permissions) != 0) return false;
  return target.Close();
}

mode_t PermissionsToFollow(const std::string& reference) {
  struct stat st;
  if (!StatOf(reference, &st)) return 0600;
  return st.st_mode & 0666;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  // Greedy matching with one back-tracking point: the last "*" seen and the
  // name position it was tried against. Linear in practice, never recursive.
  size_t n = 0, p = 0;
  size_t starPattern = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ListDirectory(const std::string& directory, std::string_view pattern,
                   std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (MatchesWildcard(name, pattern)) names->emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    names->clear();
    errno = error;
    return false;
  }
  return true;
}

bool CreateDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool SyncParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string FullPath(std::string_view path) {
  if (path.empty()) {
    errno = EINVAL;
    return std::string();
  }
  if (path.front() == '/') return FullPath("/", path);
  std::string cwd = CurrentDirectory();
  if (cwd.empty()) return std::string();
  return FullPath(cwd, path);
}

std::string FullPath(std::string_view base, std::string_view path) {
  if (path.empty()) {
    errno = EINVAL;
    return std::string();
  }
  std::vector<std::string_view> parts;
  std::string absolute_base;  // keeps the views into it alive
  if (path.front() != '/') {
    if (base.empty() || base.front() != '/') {
      absolute_base = base.empty() ? CurrentDirectory() : FullPath(base);
      if (absolute_base.empty()) return std::string();
      base = absolute_base;
    }
    PushComponents(base, parts);
  }
  PushComponents(path, parts);
  if (parts.empty()) return std::string(1, '/');
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  return result;
}

namespace {

// realpath's answer, or "" with errno.
std::string KernelPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::string ResolvedPath(std::string_view path) {
  if (path.empty()) {
    errno = EINVAL;
    return std::string();
  }
  const std::string given(path);
  if (std::string real = KernelPath(given); !real.empty()) return real;
  // No such file (yet): resolve the folder it would be made in.
  const size_t slash = given.rfind('/');
  const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  if (!name.empty() && name != "." && name != "..") {
    const std::string folder =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : given.substr(0, slash);
    if (std::string real = KernelPath(folder); !real.empty()) {
      return real == "/" ? real + name : real + "/" + name;
    }
  }
  return FullPath(path);
}

SplitPathResult SplitPath(std::string_view path) {
  SplitPathResult result;
  size_t slash = path.rfind('/');
  size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view directory = path.substr(0, name_start);
  std::string_view last = path.substr(name_start);
  if (last == "." || last == "..") {
    directory = path;
    last = std::string_view();
  }
  std::string_view name = last;
  std::string_view extension;
  size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    name = last.substr(0, dot);
    extension = last.substr(dot);
  }
  result.directory = CutPart(directory);
  result.name = CutPart(name);
  result.extension = CutPart(extension);
  if (!directory.empty()) result.flags |= kSplitDirectory;
  if (!name.empty()) result.flags |= kSplitName;
  if (!extension.empty()) result.flags |= kSplitExtension;
  if (last.find_first_of("*?") != std::string_view::npos) result.flags |= kSplitWildcard;
  return result;
}

// ---------------------------------------------------------------------------
// Error texts

std::string ErrorText(int error_number) {
  // strerrordesc_np reads the C library's own (English) table, so a host
  // that switched LC_MESSAGES still gets the English text; unknown numbers
  // give a null pointer rather than an "Unknown error" sentence.
  const char* text = ::strerrordesc_np(error_number);
  return text != nullptr ? std::string(text) : std::string();
}

std::string LastErrorText() {
  int saved = errno;
  std::string text = ErrorText(saved);
  errno = saved;
  return text;
}

}  // namespace orx::platform
