// platform/serial.h - serial ports through termios: open, line settings,
// non-blocking reads and writes, modem lines, escape functions and the
// counters of line events.
//
// The serial device works on a port through a SerialOps table, never through
// the system calls directly, so that tests can put a fake port of their own
// in its place (modem lines, breaks and line errors that a pseudo-terminal
// cannot show). SystemSerialOps() is the real table.
//
// Settings. SerialConfig carries one member for each line setting the serial
// device knows, named after the device's parameters. GetConfig reads what the
// port holds: termios for speed, byte size, parity, stop bits, parity
// checking, CTS flow, XON/XOFF and their characters; the modem lines for DTR
// and RTS. Members that have no termios form (DSR flow, DSR sensitivity,
// transmit-on-XOFF, abort on error, null discarding, XON/XOFF limits, the
// event, error and end-of-file characters, queue sizes) read as their
// defaults and SetConfig leaves them without effect. SetConfig always keeps
// the line raw (no echo, no line editing, no signals, no output or input
// translation, receiver on, modem control lines ignored for the open file):
// the device does its own text handling. Speeds that termios names are set
// by their name; any other speed is set as a custom rate where the kernel
// takes one.
//
// Modem lines. DTR control 0 drops DTR, 1 and 2 raise it (2 is DTR
// handshaking, which termios lacks); RTS control 0 drops RTS, 1 raises it, 2
// is RTS/CTS handshaking (CRTSCTS, as a true CTS flow is); 3 leaves either
// line alone. A port without modem lines (a pseudo-terminal) ignores them.
//
// Ports are opened O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, in exclusive
// use (TIOCEXCL, and an advisory flock so that two programs following the
// same rule never share a port). Nothing here throws or knows M; every
// function is callable from any thread on a descriptor it owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/process.h"  // WaitResult

namespace orx::platform {

struct SerialConfig {
  uint32_t baudRate = 9600;
  uint8_t parityCheck = 0;      // check the parity of input
  uint8_t outxCtsFlow = 0;      // output waits for CTS
  uint8_t outxDsrFlow = 0;      // no termios form
  uint8_t dsrSensitivity = 0;   // no termios form
  uint8_t txContinueOnXoff = 0; // no termios form
  uint8_t abortOnError = 0;     // no termios form
  uint8_t outX = 0;             // output obeys XON/XOFF (IXON)
  uint8_t inX = 0;              // input sends XON/XOFF (IXOFF)
  uint8_t nullDiscard = 0;      // no termios form
  uint8_t dtrControl = 1;       // 0 off, 1 on, 2 handshake, 3 left alone
  uint8_t rtsControl = 1;       // 0 off, 1 on, 2 handshake, 3 left alone
  uint8_t byteSize = 8;         // 5 to 8
  uint8_t parity = 0;           // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;         // 0 one, 1 one and a half, 2 two
  uint16_t xonLim = 0;          // no termios form
  uint16_t xoffLim = 0;         // no termios form
  uint8_t evtChar = 0;          // no termios form
  uint8_t xonChar = 0x11;       // VSTART
  uint8_t xoffChar = 0x13;      // VSTOP
  uint8_t errorCharOn = 0;      // no termios form
  uint8_t errorChar = 0;        // no termios form
  uint8_t eofChar = 0;          // no termios form
  uint8_t binary = 1;           // no termios form: the line is always raw
};

// Modem status bits as the serial device reports them.
inline constexpr uint32_t kModemCtsOn = 0x0010;
inline constexpr uint32_t kModemDsrOn = 0x0020;
inline constexpr uint32_t kModemRingOn = 0x0040;
inline constexpr uint32_t kModemRlsdOn = 0x0080;  // carrier detect

// Escape function codes.
enum SerialEscape : int32_t {
  kEscapeSetXoff = 1,  // output acts as if XOFF was received
  kEscapeSetXon = 2,
  kEscapeSetRts = 3,
  kEscapeClrRts = 4,
  kEscapeSetDtr = 5,
  kEscapeClrDtr = 6,
  kEscapeResetDev = 7,  // nothing to reset on a termios port
  kEscapeSetBreak = 8,
  kEscapeClrBreak = 9,
};

// Running counts of line events since the port was opened (TIOCGICOUNT).
struct SerialCounters {
  uint32_t rx = 0;
  uint32_t cts = 0;
  uint32_t dsr = 0;
  uint32_t ring = 0;
  uint32_t carrier = 0;
  uint32_t frame = 0;
  uint32_t overrun = 0;
  uint32_t parity = 0;
  uint32_t breaks = 0;
  uint32_t bufferOverrun = 0;
};

struct SerialOps {
  // The port at path, or -1 with errno.
  int32_t (*Open)(const char* path);
  void (*Close)(int32_t fd);
  bool (*GetConfig)(int32_t fd, SerialConfig* config);
  bool (*SetConfig)(int32_t fd, const SerialConfig& config);
  // One read or write of at most n bytes: the count (a read's 0 is a hang-
  // up), or -1 with errno (EAGAIN when nothing can move now).
  ptrdiff_t (*Read)(int32_t fd, void* buffer, size_t n);
  ptrdiff_t (*Write)(int32_t fd, const void* bytes, size_t n);
  WaitResult (*WaitReadable)(int32_t fd, int32_t ms);
  WaitResult (*WaitWritable)(int32_t fd, int32_t ms);
  // Drops the bytes waiting in both directions.
  bool (*Purge)(int32_t fd);
  // The modem status bits (kModem...); false when the port has no lines.
  bool (*ModemStatus)(int32_t fd, uint32_t* bits);
  // False for an unknown code or a port that cannot do it.
  bool (*Escape)(int32_t fd, int32_t code);
  // False when the port keeps no counters.
  bool (*Counters)(int32_t fd, SerialCounters* counters);
  // Bytes waiting to be read, and bytes not yet sent; -1 when unknown.
  int32_t (*InputWaiting)(int32_t fd);
  int32_t (*OutputWaiting)(int32_t fd);
  // The clock and the sleep of the device's waits (a fake port keeps time
  // of its own).
  int64_t (*NowMs)();
  void (*Sleep)(int32_t ms);
};

const SerialOps& SystemSerialOps();

// The termios flags SetConfig asks for on behalf of c, as the kernel's
// constants: among the input flags INPCK, IXON and IXOFF, among the control
// flags CSIZE, PARENB, PARODD, CMSPAR, CSTOPB and CRTSCTS. (The kernel of a
// pseudo-terminal always forces 8-bit bytes without parity, so this is how
// those settings are seen where no real port is at hand.)
struct SerialLineFlags {
  uint32_t input = 0;
  uint32_t control = 0;
};
SerialLineFlags SerialFlagsFor(const SerialConfig& c);

}  // namespace orx::platform
