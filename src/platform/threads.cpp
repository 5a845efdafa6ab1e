// platform/threads.cpp - the identities of the process and its threads.
//
// The thread id is asked of the kernel once per thread and kept in a
// thread_local (a thread's id never changes while it lives). A fork gives the
// child's one thread a new id, so a fork handler forgets the kept id in the
// child. Callable from any thread.
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orx::platform {
namespace {

thread_local uint32_t tls_thread_id = 0;  // 0: not asked yet (no thread has id 0)

void ForgetThreadIdInChild() { tls_thread_id = 0; }

// Registers the fork handler once, before the first id is kept.
void RegisterForkHandlerOnce() {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
  (void)registered;
}

}  // namespace

uint32_t CurrentThreadId() {
  if (tls_thread_id == 0) {
    RegisterForkHandlerOnce();
    tls_thread_id = static_cast<uint32_t>(::syscall(SYS_gettid));
  }
  return tls_thread_id;
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

void YieldThread() { ::sched_yield(); }

}  // namespace orx::platform
