// file_size_limit.h - a limit on the size of the files this process writes,
// for the tests of what a write that fails part way leaves behind.
//
// RLIMIT_FSIZE is set for the object's life, with SIGXFSZ ignored so that a
// write past the limit fails with EFBIG instead of ending the process. The
// limit applies to every file and thread of the process. active() is false
// when the limit could not be set, for the test to skip with.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace orx::platform::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
  bool active_ = false;
};

}  // namespace orx::platform::testing
