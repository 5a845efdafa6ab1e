// platform/env.h - the process environment, the machine's name and random
// bytes.
//
// Owns getenv/setenv/unsetenv and the walk of the environment table, the
// host name ($SYSTEM) and the kernel's random source ($ZGUID).
//
// The environment table is process-wide and the C library does not guard it:
// a SetEnv or UnsetEnv while another thread reads the environment is a race.
// The library reads the environment on the job's thread and changes it only
// there. The other functions are callable from any thread. Nothing here
// throws; failures return false (or an empty text) and keep errno.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orx::platform {

// The value of an environment variable; nothing when it is not set (a
// variable set to "" gives "").
std::optional<std::string> GetEnv(const std::string& name);
// Sets (replacing) or removes a variable. A name that is empty or holds "="
// is refused with EINVAL.
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);
// Every entry of the environment table, in the table's order, each as the
// table holds it: "NAME=value".
std::vector<std::string> Environment();

// The machine's host name, or "" with errno.
std::string HostName();

// Fills the buffer with n bytes from the kernel's random source, waiting at
// start-up until that source is seeded. False with errno on failure.
bool RandomBytes(void* buffer, size_t n);

}  // namespace orx::platform
