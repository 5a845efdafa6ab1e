// platform/process_info.h - scheduling priority of the process.
//
// Owns getpriority/setpriority. On Linux the nice value (-20, most favoured,
// to 19, least) belongs to each thread, and a new thread starts with its
// creator's value; the process's priority is therefore read from the calling
// thread and set on every thread of the process, so that the daemons follow
// the job.
//
// Lowering the priority (a higher nice value) is always allowed; raising it
// needs a privilege (CAP_SYS_NICE, or RLIMIT_NICE room) and is otherwise
// refused by the kernel.
//
// Nothing here throws; failures return false (or nothing) and keep errno.
// Callable from any thread.
#pragma once

#include <optional>

namespace orx::platform {

inline constexpr int kLowestNice = -20;
inline constexpr int kHighestNice = 19;

// The nice value of the calling thread; nothing (errno set) on failure.
std::optional<int> CurrentNice();

// Gives every thread of the process the nice value (clamped to -20..19),
// the calling thread first. False, with nothing changed, when the kernel
// refuses the calling thread's change (EACCES or EPERM without the
// privilege). A thread that ends meanwhile is passed over.
bool SetProcessNice(int nice);

}  // namespace orx::platform
