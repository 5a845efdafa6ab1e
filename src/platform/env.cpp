// platform/env.cpp - the process environment, the machine's name and random
// bytes.
//
// Owns the calls to getenv, setenv, unsetenv, environ, gethostname and
// getrandom behind env.h. Stateless. See env.h for the one thread rule (the
// environment table is not guarded).
#include "platform/env.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace orx::platform {
namespace {

bool ValidName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos;
}

// getrandom returns at most this many bytes per call for large requests.
constexpr size_t kMaxRandomChunk = 33554431;

}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  if (!ValidName(name)) return std::nullopt;
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool SetEnv(const std::string& name, const std::string& value) {
  if (!ValidName(name)) {
    errno = EINVAL;
    return false;
  }
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnv(const std::string& name) {
  if (!ValidName(name)) {
    errno = EINVAL;
    return false;
  }
  return ::unsetenv(name.c_str()) == 0;
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  if (environ == nullptr) return entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string HostName() {
  // A host name is at most 64 bytes on Linux; gethostname may leave the text
  // unterminated when it is cut, so the buffer keeps a final NUL of its own.
  std::vector<char> buffer(256, '\0');
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::string();
  return std::string(buffer.data());
}

bool RandomBytes(void* buffer, size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(bytes + done, std::min(n - done, kMaxRandomChunk), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace orx::platform
