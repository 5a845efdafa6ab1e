// platform/sockets.cpp - see sockets.h.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orx::platform {

namespace {

// Thin calls on the kernel's socket interface that keep no state of their own: what a socket is
// doing lives in its descriptor, which the caller owns and must close. An outgoing connection
// starts in StartConnect and, when still in progress, is settled by FinishConnect after a wait for
// writability; an incoming one comes from ListenTcp and then AcceptConnection. Bytes then move
// through ReceiveSome and SendSome, which may handle fewer than asked. Error paths that close a
// half-made socket do so through CloseQuietly.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

// Both flags are given at creation, so there is no moment in which a fork and exec on another
// thread could inherit the descriptor.
int32_t NewStreamSocket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Small writes (a line, then its line end) go out at once instead of
// waiting for the peer's acknowledgement of the previous one.
void SendWithoutDelay(int32_t fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// close may overwrite errno, so the value of the call that failed is put back for the caller to
// read.
void CloseQuietly(int32_t fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

bool ResolveIPv4(const char* host, uint32_t* address) {
  in_addr a{};
  // Dotted text is converted here without asking the resolver; other text yields 0 and goes on to
  // the name lookup.
  if (::inet_pton(AF_INET, host, &a) == 1) {
    *address = a.s_addr;
    return true;
  }
  addrinfo hints{};
  // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

ConnectResult StartConnect(uint32_t address, uint16_t port, int32_t* fd) {
  *fd = NewStreamSocket();
  if (*fd < 0) return ConnectResult::Failed;
  SendWithoutDelay(*fd);
  const sockaddr_in a = MakeAddress(address, port);
  int r;
  do {
    r = ::connect(*fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ConnectResult::Connected;
  // The usual answer of a non-blocking connect: the descriptor stays open and passes to the
  // caller, just as on Connected.
  if (errno == EINPROGRESS) return ConnectResult::InProgress;
  CloseQuietly(*fd);
  *fd = -1;
  return ConnectResult::Failed;
}

bool FinishConnect(int32_t fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so the outcome of a failed attempt can be fetched only once.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

int32_t ListenTcp(uint32_t address, uint16_t port, int backlog) {
  const int32_t fd = NewStreamSocket();
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = MakeAddress(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, backlog) != 0) {
    CloseQuietly(fd);
    return -1;
  }
  return fd;
}

int32_t AcceptConnection(int32_t listenFd) {
  int32_t fd;
  do {
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for again.
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) SendWithoutDelay(fd);
  return fd;
}

ptrdiff_t ReceiveSome(int32_t fd, void* buffer, size_t n) {
  ssize_t r;
  do {
    r = ::recv(fd, buffer, n, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

ptrdiff_t SendSome(int32_t fd, const void* bytes, size_t n) {
  ssize_t r;
  do {
    r = ::send(fd, bytes, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool PeerHasClosed(int32_t fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  ssize_t r;
  do {
    r = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

bool IsSocket(int32_t fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

bool IsListeningSocket(int32_t fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

int32_t DuplicateSocket(int32_t fd) {
  const int32_t copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  // O_NONBLOCK belongs to the open file description that both descriptors share, so setting it
  // here makes the original non-blocking too.
  const int flags = ::fcntl(copy, F_GETFL);
  if (flags < 0 || ::fcntl(copy, F_SETFL, flags | O_NONBLOCK) != 0) {
    CloseQuietly(copy);
    return -1;
  }
  return copy;
}

int32_t LocalPort(int32_t fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) {
    return -1;
  }
  return ntohs(a.sin_port);
}

bool PeerAddress(int32_t fd, uint32_t* address) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) {
    return false;
  }
  *address = a.sin_addr.s_addr;
  return true;
}

bool ReverseLookup(uint32_t address, std::string* name) {
  const sockaddr_in a = MakeAddress(address, 0);
  char host[NI_MAXHOST];
  // Without NI_NAMEREQD an address that has no name would succeed and give back its numeric text.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return false;
  }
  name->assign(host);
  return true;
}

std::string DottedAddress(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = address;
  if (::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace orx::platform
