// unwritable_file.h - a file that this process cannot open for writing, for
// the tests of what refuses such a file.
//
// Permission bits do not stop root, and the tests run as root in CI. So for
// root the file is made immutable (the inode flag behind chattr +i, which
// needs CAP_LINUX_IMMUTABLE and a file system that keeps the flag); for any
// other user its write bits are cleared. Either way an open for writing then
// fails, with EPERM or EACCES, as a file on a read-only mount would with
// EROFS. When neither can be done, made() is false and whyNot() says why, for
// the test to skip with. The file is made writable again when the object goes.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace orx::platform::testing {

class UnwritableFile {
 public:
  explicit UnwritableFile(std::string path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      struct stat st {};
      if (::stat(path_.c_str(), &st) != 0 || ::chmod(path_.c_str(), 0444) != 0) {
        whyNot_ = std::string("chmod failed: ") + std::strerror(errno);
        return;
      }
      mode_ = st.st_mode & 07777;
      how_ = kChmod;
      expectedError_ = EACCES;
      return;
    }
    if (SetImmutable(true)) {
      how_ = kImmutable;
      expectedError_ = EPERM;
      return;
    }
    whyNot_ = "running as root and the immutable flag cannot be set here (" + whyNot_ +
              "): permission bits do not stop root";
  }
  ~UnwritableFile() {
    if (how_ == kImmutable) SetImmutable(false);
    if (how_ == kChmod) ::chmod(path_.c_str(), mode_);
  }
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;

  bool made() const { return how_ != kNone; }
  const std::string& whyNot() const { return whyNot_; }
  // The errno an open for writing now fails with.
  int expectedError() const { return expectedError_; }

 private:
  enum How { kNone, kChmod, kImmutable };

  bool SetImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      whyNot_ = std::strerror(errno);
      return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) whyNot_ = std::strerror(errno);
    ::close(fd);
    return done;
  }

  std::string path_;
  How how_ = kNone;
  mode_t mode_ = 0;
  int expectedError_ = 0;
  std::string whyNot_;
};

}  // namespace orx::platform::testing
