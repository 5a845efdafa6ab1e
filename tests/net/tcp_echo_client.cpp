// tcp_echo_client.cpp - the client side of the echo server test and bench.
//
//     tcp_echo_client PORT REQUESTS [TIMEOUT_SECONDS]
//
// Connects to 127.0.0.1:PORT, then sends REQUESTS lines "request <i>" (each
// ended by LF) one at a time, waiting for each answer before the next; an
// answer is right when it is the request back, ended by CR LF (the server's
// text-mode WRITE !). Last it sends "QUIT" and waits until the server closes
// the connection. Prints
//     answered <right> of <requests> in <seconds> s (<n> requests/s)
// and ends with 0 when every answer was right, 1 when one was missing or
// wrong, 2 for bad arguments or a failed connection. A server that stays
// silent for TIMEOUT_SECONDS (10 by default) counts as a failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until `pending` holds a LF; false when the peer closed, failed or
// stayed silent for timeoutMs.
bool ReadLine(int fd, std::string* pending, int timeoutMs) {
  char buffer[4096];
  while (pending->find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s PORT REQUESTS [TIMEOUT_SECONDS]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long requests = std::atol(argv[2]);
  const int timeoutMs = argc == 4 ? std::atoi(argv[3]) * 1000 : 10000;
  if (port <= 0 || port > 65535 || requests < 0 || timeoutMs <= 0) {
    std::fprintf(stderr, "tcp_echo_client: bad port, request count or time-out\n");
    return 2;
  }
  const int fd = ConnectTo(port);
  if (fd < 0) {
    std::fprintf(stderr, "tcp_echo_client: cannot connect to 127.0.0.1:%d\n", port);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  long right = 0;
  std::string pending;
  for (long i = 0; i < requests; ++i) {
    const std::string request = "request " + std::to_string(i);
    if (!SendAll(fd, request + "\n") || !ReadLine(fd, &pending, timeoutMs)) {
      std::fprintf(stderr, "tcp_echo_client: no answer to request %ld\n", i);
      break;
    }
    const size_t end = pending.find('\n');
    if (pending.compare(0, end + 1, request + "\r\n") == 0) {
      ++right;
    } else {
      std::fprintf(stderr, "tcp_echo_client: request %ld answered with \"%s\"\n", i,
                   pending.substr(0, end).c_str());
    }
    pending.erase(0, end + 1);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // QUIT, then wait for the server to close its end.
  SendAll(fd, "QUIT\n");
  std::string rest;
  ReadLine(fd, &rest, timeoutMs);
  close(fd);
  std::printf("answered %ld of %ld in %.3f s (%.0f requests/s)\n", right, requests, seconds,
              seconds > 0 ? static_cast<double>(right) / seconds : 0.0);
  return right == requests ? 0 : 1;
}
