// platform/process_info.cpp - scheduling priority of the process (contract in
// process_info.h).
#include "platform/process_info.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace orx::platform {
namespace {

// PRIO_PROCESS with a thread id addresses that one thread on Linux.
id_t CallingThread() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// Every other thread of the process, from /proc/self/task.
void SetOtherThreadsNice(id_t self, int nice) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* entry = ::readdir(tasks)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id <= 0 || static_cast<id_t>(id) == self) continue;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice);  // ESRCH: the thread has ended
  }
  ::closedir(tasks);
}

}  // namespace

std::optional<int> CurrentNice() {
  // -1 is a valid nice value: only errno tells a failure apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, CallingThread());
  if (nice == -1 && errno != 0) return std::nullopt;
  return nice;
}

bool SetProcessNice(int nice) {
  nice = std::clamp(nice, kLowestNice, kHighestNice);
  const id_t self = CallingThread();
  if (::setpriority(PRIO_PROCESS, self, nice) != 0) return false;
  const int saved = errno;
  SetOtherThreadsNice(self, nice);
  errno = saved;
  return true;
}

}  // namespace orx::platform
