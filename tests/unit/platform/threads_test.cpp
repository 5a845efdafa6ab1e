// threads_test.cpp - thread and process ids, including after a fork.
#include "platform/threads.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace orx::platform {
namespace {

// Compares the id functions with what the kernel reports, in the main thread, in a second thread
// and in a forked child. The parent asks for its own id again after each, since an id remembered
// per thread must neither leak into another thread nor outlive a fork.
TEST(Threads, IdsComeFromTheKernel) {
  EXPECT_EQ(ProcessId(), static_cast<uint32_t>(::getpid()));
  uint32_t main_id = CurrentThreadId();
  EXPECT_EQ(main_id, static_cast<uint32_t>(::syscall(SYS_gettid)));
  EXPECT_EQ(CurrentThreadId(), main_id) << "id changed between calls";

  uint32_t other_id = 0;
  uint32_t other_kernel_id = 0;
  uint32_t other_pid = 0;
  std::thread other([&] {
    other_id = CurrentThreadId();
    other_kernel_id = static_cast<uint32_t>(::syscall(SYS_gettid));
    other_pid = ProcessId();
    YieldThread();
  });
  // The thread writes its results through references to these locals, so they may be read only
  // after the join.
  other.join();
  EXPECT_EQ(other_id, other_kernel_id);
  EXPECT_NE(other_id, main_id);
  EXPECT_EQ(other_pid, ProcessId());
  EXPECT_EQ(CurrentThreadId(), main_id) << "another thread's id leaked into this one";
}

TEST(Threads, ForkedChildSeesItsOwnThreadId) {
  uint32_t parent_id = CurrentThreadId();  // kept by now
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent, so the result travels as the
  // exit status.
  if (child == 0) {
    // The child's only thread has the child's process id as its thread id.
    bool ok = CurrentThreadId() == static_cast<uint32_t>(::getpid()) &&
              CurrentThreadId() != parent_id && ProcessId() == static_cast<uint32_t>(::getpid());
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw its parent's thread id";
  EXPECT_EQ(CurrentThreadId(), parent_id);
}

}  // namespace
}  // namespace orx::platform
