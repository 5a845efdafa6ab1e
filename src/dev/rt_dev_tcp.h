// rt_dev_tcp.h - the TCP device: a "|TCP|" name opens an IPv4 client
// connection or a listening server socket.
//
// Names. "|TCP|a.b.c.d:port" and "|TCP|hostname:port" connect to the host;
// "|TCP|:port" listens on every local address. The port is 0 to 65535 (a
// larger number is refused, never wrapped). A name that fits none of these,
// a host that cannot be found and a connection or bind that fails leave the
// device unopened (a timed OPEN sets $TEST 0).
//
// OPEN name:(MODE:TERM):timeout, keywords MODE=, TERM=, SOCKET=. MODE
// letters: T text mode, B binary mode (the default), R and W (with either
// one present, reading is allowed exactly with R and writing exactly with
// W). TERM is the terminator of binary-mode READs, taken only when the mode
// is binary after the MODE letters. The connection is made without
// blocking: the OPEN time-out limits it and Ctrl-Break ends it. SOCKET=fd
// opens a device on a socket the job already has (a handle read from
// $VIEW("DEV",1) of another device): fd must be a socket, and the device
// works on a duplicate of it, so neither the device's CLOSE nor its writes
// can reach any other descriptor of the process.
//
// USE name:(MODE:TERM:/ACCEPT:/ATO=seconds). ACCEPT closes the connection a
// server holds and waits for the next one; with ATO the wait is limited
// ($TEST 1 when a client came, 0 when none did). A server serves one
// connection at a time; its listening socket stays open between them.
//
// READ takes what has arrived in blocks into a buffer of the device and
// ends at the terminator (binary mode; dropped from the data, becomes $KEY
// and $ZB), at LF (text mode; a CR before it is dropped too and $KEY is CR
// LF, a LF arriving first is data), at #n bytes ($KEY unchanged), at the
// time-out ($KEY "", $TEST 0) or when the peer closes. The peer closing an
// accepted connection ends the READ with what came and drops the
// connection, with no error: the server can ACCEPT again. The peer closing a
// client connection raises DEVICE at the READ that finds nothing more
// ($ZEOF becomes 1); a failing receive on a client closes its socket, sets
// $ZEOF and raises ENDOFFILE when the job traps the end of file.
//
// WRITE sends every byte or raises WRITE (a peer that has gone never kills
// the process with SIGPIPE); WRITE ! is CR LF in text mode and LF in binary
// mode, WRITE ?n n blanks, WRITE *n one byte, WRITE # nothing. No $X or $Y;
// $ZA is 0. Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

// The kind open: timeoutMs is the OPEN time-out in milliseconds, or -1 for
// none. Null when the device could not be opened.
DeviceRecord* OpenTcpDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                            int32_t timeoutMs = -1);

// $VIEW("DEV",1[,name]): the main socket (the connection of a client, the
// listening socket of a server) of the current device (name null) or of the
// named open device, as an int64 value; 0 when it has none. 8 FUNCTION when
// the device is not a TCP device or not open.
const ORXValue* TcpSocketHandle(const ORXValue* name);
// $VIEW("DEV",2[,name]): the socket of the accepted connection, 0 when none.
// 8 FUNCTION for a current device of another kind, 9 DEVICE for a named
// device not open or of another kind.
const ORXValue* TcpAcceptedSocket(const ORXValue* name);
// $VIEW("DEV",3,name): the host name of the peer by a reverse lookup, ""
// when there is none (no such device, no connection, no name).
const ORXValue* TcpPeerName(const ORXValue* name);
// $VIEW("DEV",4,name): the peer's dotted address, "" when not connected. It
// needs no reverse lookup.
const ORXValue* TcpPeerAddress(const ORXValue* name);
// The local port of the main socket (a server's listening port), or -1
// (tests and diagnostics).
int32_t TcpLocalPort(DeviceRecord* device);

}  // namespace orx
