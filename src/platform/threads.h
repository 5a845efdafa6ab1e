// platform/threads.h - the identities of the process and its threads.
//
// Owns the kernel's numbers for the calling thread ($JOB, lock owners, log
// lines) and the process. Threads themselves are std::thread, mutual
// exclusion inside the process is std::mutex, and words shared between
// threads are std::atomic: no wrapper is needed for those.
//
// Nothing here throws. Callable from any thread.
#pragma once

#include <cstdint>

namespace orx::platform {

// The kernel's id of the calling thread (gettid). Unique among the live
// threads of the machine; the process's first thread has the process id.
uint32_t CurrentThreadId();

// The id of this process.
uint32_t ProcessId();

// Gives the processor to another ready thread, if there is one.
void YieldThread();

}  // namespace orx::platform
