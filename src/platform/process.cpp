// platform/process.cpp - child processes with pipes (see process.h).
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time.h"

extern char** environ;

namespace orx::platform {

namespace {

// How long TerminateChild waits for a killed child before the background
// waiter takes over (SIGKILL ends a process at once unless the kernel holds
// it in an uninterruptible wait).
constexpr int64_t kTerminateWaitMs = 2000;

// Children released before they ended: swept (without blocking) at every
// spawn and release, and by SweepEndedChildren. No thread waits for them: a
// waiter running in this library could outlive its unloading by the host.
std::mutex gLeftoverLock;
std::vector<pid_t> gLeftoverChildren;

void SweepLeftoverChildren() {
  std::lock_guard<std::mutex> lock(gLeftoverLock);
  auto& list = gLeftoverChildren;
  for (size_t i = 0; i < list.size();) {
    const pid_t r = waitpid(list[i], nullptr, WNOHANG);
    if (r == list[i] || (r < 0 && errno == ECHILD)) {
      list[i] = list.back();
      list.pop_back();
    } else {
      ++i;
    }
  }
}

void WaitInBackground(pid_t pid) {
  std::lock_guard<std::mutex> lock(gLeftoverLock);
  try {
    gLeftoverChildren.push_back(pid);
  } catch (...) {  // NOLINT(bugprone-empty-catch): without room the child is reaped by nobody but init
  }
}

// A descriptor of at least 3, close-on-exec, as the child's end of a pipe:
// the child's dup2 onto 0 or 1 then never meets its own source descriptor.
bool MoveAboveStandard(int* fd) {
  if (*fd > 2) return true;
  const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  close(*fd);
  *fd = moved;
  return true;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A pipe whose two ends are close-on-exec; the end given to the child is
// moved above the standard descriptors and the end kept here is made
// non-blocking. ours/theirs are -1 on failure (errno set).
bool MakePipe(bool childReads, int* ours, int* theirs) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  *ours = childReads ? ends[1] : ends[0];
  *theirs = childReads ? ends[0] : ends[1];
  if (MoveAboveStandard(theirs) && SetNonBlocking(*ours)) return true;
  const int saved = errno;
  close(*ours);
  close(*theirs);
  *ours = *theirs = -1;
  errno = saved;
  return false;
}

WaitResult WaitFor(int fd, short events, int32_t ms) {
  if (fd < 0) return WaitResult::Failed;
  pollfd p{fd, events, 0};
  const int64_t until = MonotonicMs() + (ms < 0 ? 0 : ms);
  for (;;) {
    const int64_t left = until - MonotonicMs();
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r > 0) return (p.revents & POLLNVAL) != 0 ? WaitResult::Failed : WaitResult::Ready;
    if (r == 0) return WaitResult::TimedOut;
    if (errno != EINTR) return WaitResult::Failed;
  }
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attrReady = false;
  bool actionsReady = false;
  ~SpawnSetup() {
    if (attrReady) posix_spawnattr_destroy(&attr);
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

namespace {

// The spawn shared by both forms: argv[0] is a path (usePath false) or a
// name looked up on PATH (usePath true).
bool Spawn(char* const* argv, bool usePath, const char* workingDirectory, bool wantOutput,
           bool wantInput, ChildProcess* child) {
  *child = ChildProcess{};
  SweepLeftoverChildren();
  IgnoreBrokenPipeSignal();

  int outputOurs = -1, outputTheirs = -1, inputOurs = -1, inputTheirs = -1;
  auto closeAll = [&] {
    const int saved = errno;
    for (int* fd : {&outputOurs, &outputTheirs, &inputOurs, &inputTheirs}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    errno = saved;
  };
  if (wantOutput && !MakePipe(false, &outputOurs, &outputTheirs)) return false;
  if (wantInput && !MakePipe(true, &inputOurs, &inputTheirs)) {
    closeAll();
    return false;
  }

  SpawnSetup setup;
  int rc = posix_spawnattr_init(&setup.attr);
  setup.attrReady = rc == 0;
  if (rc == 0) {
    rc = posix_spawn_file_actions_init(&setup.actions);
    setup.actionsReady = rc == 0;
  }
  if (rc == 0) {
    // Its own process group, every signal at its default, nothing blocked.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    rc = posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  posix_spawn_file_actions_t* fa = &setup.actions;
  if (rc == 0) {
    rc = inputTheirs >= 0 ? posix_spawn_file_actions_adddup2(fa, inputTheirs, 0)
                          : posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) {
    rc = outputTheirs >= 0 ? posix_spawn_file_actions_adddup2(fa, outputTheirs, 1)
                           : posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0 && workingDirectory != nullptr) {
    rc = posix_spawn_file_actions_addchdir_np(fa, workingDirectory);
  }
  pid_t pid = -1;
  if (rc == 0) {
    rc = usePath ? posix_spawnp(&pid, argv[0], fa, &setup.attr, argv, environ)
                 : posix_spawn(&pid, argv[0], fa, &setup.attr, argv, environ);
  }
  if (rc != 0) {
    errno = rc;
    closeAll();
    return false;
  }
  // The child has its own copies of its ends; ours would keep its input
  // from ever ending and its output from ever reaching the end.
  if (outputTheirs >= 0) close(outputTheirs);
  if (inputTheirs >= 0) close(inputTheirs);
  child->pid = pid;
  child->outputFd = outputOurs;
  child->inputFd = inputOurs;
  child->reaped = false;
  return true;
}

int32_t ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool SpawnShellCommand(std::string_view command, const char* workingDirectory, bool wantOutput,
                       bool wantInput, ChildProcess* child) {
  if (command.find('\0') != std::string_view::npos) {
    *child = ChildProcess{};
    errno = EINVAL;
    return false;
  }
  const std::string text(command);
  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, const_cast<char*>(text.c_str()), nullptr};
  return Spawn(argv, false, workingDirectory, wantOutput, wantInput, child);
}

bool SpawnProgram(const std::vector<std::string>& argv, const char* workingDirectory,
                  bool wantOutput, bool wantInput, ChildProcess* child) {
  if (argv.empty() || argv[0].empty()) {
    *child = ChildProcess{};
    errno = EINVAL;
    return false;
  }
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) {
      *child = ChildProcess{};
      errno = EINVAL;
      return false;
    }
    pointers.push_back(const_cast<char*>(a.c_str()));
  }
  pointers.push_back(nullptr);
  return Spawn(pointers.data(), argv[0].find('/') == std::string::npos, workingDirectory,
               wantOutput, wantInput, child);
}

WaitResult WaitReadable(int fd, int32_t ms) { return WaitFor(fd, POLLIN, ms); }
WaitResult WaitWritable(int fd, int32_t ms) { return WaitFor(fd, POLLOUT, ms); }

ptrdiff_t ReadSome(int fd, void* buffer, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, buffer, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

ptrdiff_t WriteSome(int fd, const void* bytes, size_t n) {
  for (;;) {
    const ssize_t r = write(fd, bytes, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void CloseDescriptor(int32_t* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool ChildHasEnded(ChildProcess* child) {
  if (child->pid <= 0 || child->reaped) return true;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid || (r < 0 && errno == ECHILD)) {
      child->exitStatus = r == child->pid ? ExitStatusOf(status) : -1;
      child->reaped = true;
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

void TerminateChild(ChildProcess* child) {
  if (child->pid <= 0) return;
  // The group id is the child's pid. While any member lives the kernel does
  // not hand that number out again, so the group reached is ours.
  kill(-child->pid, SIGKILL);
  if (!child->reaped) kill(child->pid, SIGKILL);
  const int64_t until = MonotonicMs() + kTerminateWaitMs;
  while (!ChildHasEnded(child)) {
    if (MonotonicMs() >= until) {
      WaitInBackground(child->pid);
      child->reaped = true;
      break;
    }
    SleepMs(1);
  }
  child->pid = -1;
}

void ReleaseChild(ChildProcess* child) {
  SweepLeftoverChildren();
  if (child->pid <= 0) return;
  if (!ChildHasEnded(child)) WaitInBackground(child->pid);
  child->reaped = true;
  child->pid = -1;
}

void SweepEndedChildren() { SweepLeftoverChildren(); }

void IgnoreBrokenPipeSignal() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace orx::platform
