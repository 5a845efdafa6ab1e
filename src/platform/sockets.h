// platform/sockets.h - IPv4 TCP sockets for the TCP device: name lookup,
// connect with a deadline, listen and accept, receive and send.
//
// Every socket made here is non-blocking and close-on-exec, so no call of
// ours ever blocks and a child process never inherits one; the waits are
// done by the caller with WaitReadable and WaitWritable (platform/process.h)
// in slices of its own choosing. Connections send without delay (no
// Nagle wait for a line end written after its line). Sends use MSG_NOSIGNAL: a peer that has gone
// makes the send fail with EPIPE or ECONNRESET, never raises SIGPIPE.
//
// Addresses are IPv4 in network byte order; ports are host order. Nothing
// here throws or knows M; every function is callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orx::platform {

// The address of a dotted IPv4 text, or of a host name (the first IPv4
// address the resolver gives). False when the text is neither.
bool ResolveIPv4(const char* host, uint32_t* address);

enum class ConnectResult { Connected, InProgress, Failed };

// Starts a connection to address:port on a new socket (*fd, -1 on Failed).
// InProgress: wait until *fd is writable, then call FinishConnect.
ConnectResult StartConnect(uint32_t address, uint16_t port, int32_t* fd);
// After the socket became writable: true when the connection was made.
bool FinishConnect(int32_t fd);

// A socket listening on address:port (address 0: every local address), with
// SO_REUSEADDR so a port can be listened on again at once; -1 on failure.
int32_t ListenTcp(uint32_t address, uint16_t port, int backlog);
// One waiting connection of a listening socket, non-blocking and
// close-on-exec; -1 with errno (EAGAIN when none is waiting).
int32_t AcceptConnection(int32_t listenFd);

// One receive of at most n bytes: the count, 0 when the peer has closed the
// connection, -1 with errno (EAGAIN when nothing is waiting). EINTR retried.
ptrdiff_t ReceiveSome(int32_t fd, void* buffer, size_t n);
// One send of at most n bytes: the count, or -1 with errno (EAGAIN when the
// send buffer is full, EPIPE or ECONNRESET when the peer has gone).
ptrdiff_t SendSome(int32_t fd, const void* bytes, size_t n);
// Whether the peer has closed a connected socket with nothing left unread:
// looks without waiting and without taking a byte.
bool PeerHasClosed(int32_t fd);

// True when fd is an open descriptor of a socket (not a file, pipe or
// terminal).
bool IsSocket(int32_t fd);
// True when fd is a socket that listens for connections.
bool IsListeningSocket(int32_t fd);
// A non-blocking, close-on-exec duplicate of a socket descriptor, or -1.
int32_t DuplicateSocket(int32_t fd);

// The local port of a bound socket (host order), or -1.
int32_t LocalPort(int32_t fd);
// The peer's IPv4 address of a connected socket.
bool PeerAddress(int32_t fd, uint32_t* address);
// The host name of an IPv4 address by a reverse lookup; false when none.
bool ReverseLookup(uint32_t address, std::string* name);
// "a.b.c.d" of an address.
std::string DottedAddress(uint32_t address);

}  // namespace orx::platform
