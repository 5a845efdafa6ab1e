// Helpers of the serial-port tests: a pseudo-terminal pair whose slave the
// device opens and whose master the test holds, and a bounded read of what
// arrives on a descriptor.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace orx::test {

struct Pty {
  int master = -1;
  int slave = -1;  // held open only where the test asks for it
  std::string slavePath;
};

// A pair whose master passes bytes unchanged; with holdSlave the test keeps
// a descriptor of the slave too (the master then never sees a hang-up
// between the device's opens).
inline Pty OpenPty(bool holdSlave) {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(p.master, 0);
  EXPECT_EQ(grantpt(p.master), 0);
  EXPECT_EQ(unlockpt(p.master), 0);
  p.slavePath = ptsname(p.master);
  if (holdSlave) {
    p.slave = open(p.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(p.slave, 0);
  }
  termios t{};
  tcgetattr(p.master, &t);
  cfmakeraw(&t);
  tcsetattr(p.master, TCSANOW, &t);
  return p;
}

inline void ClosePty(Pty& p) {
  if (p.slave >= 0) close(p.slave);
  if (p.master >= 0) close(p.master);
  p = Pty{};
}

// Reads from fd until `want` bytes came or 5 seconds passed.
inline std::string ReadSome(int fd, size_t want) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace orx::test
