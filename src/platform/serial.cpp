// platform/serial.cpp - see serial.h.
//
// The kernel's termios2 (TCGETS2/TCSETS2) is used instead of the C
// library's termios so that a rate termios has no name for (14400, 256000)
// can be set as a custom rate (BOTHER); the two headers cannot meet in one
// file, so this file speaks to the kernel only.
#include "platform/serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/time.h"

namespace orx::platform {

namespace {

// Drives a serial port with direct kernel calls on a descriptor and offers them to callers as one
// constant table, which SystemSerialOps returns. Opening gives the descriptor that the other port
// functions take, and nothing else is remembered between calls: settings are read back from the
// kernel each time. Configuration travels both ways between SerialConfig and termios2, with
// SerialFlagsFor working out the flag bits without touching a port. Ports are opened non-blocking,
// so reads and writes return at once and blocking is left to the wait functions.
struct NamedSpeed {
  uint32_t rate;
  tcflag_t code;
};

constexpr NamedSpeed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600},
};

// BOTHER means the speed bits name no rate and c_ospeed holds the number; a code absent from the
// table falls back to the same field.
uint32_t RateOf(const termios2& t) {
  const tcflag_t code = t.c_cflag & CBAUD;
  if (code == BOTHER) return t.c_ospeed;
  for (const NamedSpeed& s : kSpeeds) {
    if (s.code == code) return s.rate;
  }
  return t.c_ospeed;
}

// Clears the input speed bits too and leaves them zero, which makes input follow the output rate.
// 9600 finds B9600; 14400 matches no entry, so BOTHER stays and the kernel takes the number from
// c_ospeed.
void SetRate(termios2* t, uint32_t rate) {
  t->c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tcflag_t code = BOTHER;
  for (const NamedSpeed& s : kSpeeds) {
    if (s.rate == rate) code = s.code;
  }
  t->c_cflag |= code;
  t->c_ispeed = rate;
  t->c_ospeed = rate;
}

bool ModemLines(int32_t fd, int* lines) { return ioctl(fd, TIOCMGET, lines) == 0; }

void ChangeLine(int32_t fd, int line, bool on) {
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);  // a port without lines refuses
}

int32_t OpenPort(const char* path) {
  // O_NONBLOCK also keeps open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the process's controlling terminal.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // Only a terminal is a port; one that another open holds is in use.
  termios2 t{};
  // The lock is advisory, so it only detects holders that also use flock; LOCK_NB makes a held
  // port fail at once instead of waiting.
  if (ioctl(fd, TCGETS2, &t) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  // Makes later opens by unprivileged processes fail with EBUSY, including those that never call
  // flock.
  ioctl(fd, TIOCEXCL);
  return fd;
}

void ClosePort(int32_t fd) {
  if (fd < 0) return;
  ioctl(fd, TIOCNXCL);  // the exclusive mark stays on a terminal that others hold
  close(fd);
}

bool GetPortConfig(int32_t fd, SerialConfig* c) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  *c = SerialConfig{};
  c->baudRate = RateOf(t);
  c->parityCheck = (t.c_iflag & INPCK) != 0;
  c->outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
  c->outX = (t.c_iflag & IXON) != 0;
  c->inX = (t.c_iflag & IXOFF) != 0;
  switch (t.c_cflag & CSIZE) {
    case CS5: c->byteSize = 5; break;
    case CS6: c->byteSize = 6; break;
    case CS7: c->byteSize = 7; break;
    default: c->byteSize = 8; break;
  }
  // CMSPAR turns odd and even into mark and space: PARENB with PARODD gives 1, and adding CMSPAR
  // gives 3.
  if ((t.c_cflag & PARENB) == 0) {
    c->parity = 0;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    c->parity = (t.c_cflag & PARODD) != 0 ? 3 : 4;
  } else {
    c->parity = (t.c_cflag & PARODD) != 0 ? 1 : 2;
  }
  c->stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
  c->xonChar = t.c_cc[VSTART];
  c->xoffChar = t.c_cc[VSTOP];
  int lines = 0;
  // A terminal without modem lines still counts as success; both controls then keep SerialConfig's
  // defaults.
  if (ModemLines(fd, &lines)) {
    c->dtrControl = (lines & TIOCM_DTR) != 0 ? 1 : 0;
    c->rtsControl = (lines & TIOCM_RTS) != 0 ? 1 : 0;
  }
  return true;
}

bool SetPortConfig(int32_t fd, const SerialConfig& c) {
  termios2 t{};
  // Starts from the current settings so that bits not named below survive the write.
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // Raw: bytes pass unchanged in both directions.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IMAXBEL | IUCLC |
                 INPCK | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The new flags are only ORed in later, so every bit SerialFlagsFor may set has to be cleared
  // first.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores the carrier line, so losing it does not hang up the port; CREAD enables the
  // receiver.
  t.c_cflag |= CREAD | CLOCAL;
  // With VMIN at 0 an empty queue could read as 0 bytes, which looks like the end of input; at 1 a
  // non-blocking read gives EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  SetRate(&t, c.baudRate);
  const SerialLineFlags flags = SerialFlagsFor(c);
  t.c_cflag |= flags.control;
  t.c_iflag |= flags.input;
  t.c_cc[VSTART] = c.xonChar;
  t.c_cc[VSTOP] = c.xoffChar;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;

  // DTR values 1 and 2 both raise the line. RTS value 2 is skipped because CRTSCTS then lets the
  // driver move that line.
  if (c.dtrControl <= 2) ChangeLine(fd, TIOCM_DTR, c.dtrControl != 0);
  if (c.rtsControl <= 1) ChangeLine(fd, TIOCM_RTS, c.rtsControl != 0);
  return true;
}

}  // namespace

SerialLineFlags SerialFlagsFor(const SerialConfig& c) {
  SerialLineFlags f;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Sizes outside 5 to 8 become 8, keeping the index within 0 to 3: 7 picks CS7, 9 picks CS8.
  f.control |= kSizes[(c.byteSize >= 5 && c.byteSize <= 8 ? c.byteSize : 8) - 5];
  switch (c.parity) {
    case 1: f.control |= PARENB | PARODD; break;
    case 2: f.control |= PARENB; break;
    case 3: f.control |= PARENB | CMSPAR | PARODD; break;
    case 4: f.control |= PARENB | CMSPAR; break;
    default: break;
  }
  // One and a half stop bits is what the line sends for CSTOPB with 5-bit
  // bytes; with larger bytes two is the nearest termios has.
  if (c.stopBits != 0) f.control |= CSTOPB;
  // CRTSCTS covers both directions, so either request turns on the whole RTS/CTS handshake.
  if (c.outxCtsFlow != 0 || c.rtsControl == 2) f.control |= CRTSCTS;
  if (c.parityCheck != 0) f.input |= INPCK;
  if (c.outX != 0) f.input |= IXON;
  if (c.inX != 0) f.input |= IXOFF;
  return f;
}

namespace {

ptrdiff_t ReadPort(int32_t fd, void* buffer, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, buffer, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

ptrdiff_t WritePort(int32_t fd, const void* bytes, size_t n) {
  for (;;) {
    const ssize_t r = write(fd, bytes, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

WaitResult WaitPortReadable(int32_t fd, int32_t ms) { return WaitReadable(fd, ms); }
WaitResult WaitPortWritable(int32_t fd, int32_t ms) { return WaitWritable(fd, ms); }

// Discards received bytes not yet read as well as written bytes not yet sent.
bool PurgePort(int32_t fd) { return ioctl(fd, TCFLSH, TCIOFLUSH) == 0; }

bool PortModemStatus(int32_t fd, uint32_t* bits) {
  int lines = 0;
  if (!ModemLines(fd, &lines)) return false;
  *bits = ((lines & TIOCM_CTS) != 0 ? kModemCtsOn : 0) | ((lines & TIOCM_DSR) != 0 ? kModemDsrOn : 0) |
          ((lines & TIOCM_RNG) != 0 ? kModemRingOn : 0) | ((lines & TIOCM_CAR) != 0 ? kModemRlsdOn : 0);
  return true;
}

bool PortEscape(int32_t fd, int32_t code) {
  int line = 0;
  switch (code) {
    // Suspends this side's output as if an XOFF had arrived; kEscapeSetXon resumes it.
    case kEscapeSetXoff: return ioctl(fd, TCXONC, TCOOFF) == 0;
    case kEscapeSetXon: return ioctl(fd, TCXONC, TCOON) == 0;
    case kEscapeSetRts:
    case kEscapeClrRts:
      line = TIOCM_RTS;
      return ioctl(fd, code == kEscapeSetRts ? TIOCMBIS : TIOCMBIC, &line) == 0;
    case kEscapeSetDtr:
    case kEscapeClrDtr:
      line = TIOCM_DTR;
      return ioctl(fd, code == kEscapeSetDtr ? TIOCMBIS : TIOCMBIC, &line) == 0;
    case kEscapeResetDev: return true;
    // The break condition lasts until kEscapeClrBreak is requested.
    case kEscapeSetBreak: return ioctl(fd, TIOCSBRK) == 0;
    case kEscapeClrBreak: return ioctl(fd, TIOCCBRK) == 0;
    default: return false;
  }
}

bool PortCounters(int32_t fd, SerialCounters* out) {
  serial_icounter_struct ic{};
  if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
  out->rx = static_cast<uint32_t>(ic.rx);
  out->cts = static_cast<uint32_t>(ic.cts);
  out->dsr = static_cast<uint32_t>(ic.dsr);
  out->ring = static_cast<uint32_t>(ic.rng);
  out->carrier = static_cast<uint32_t>(ic.dcd);
  out->frame = static_cast<uint32_t>(ic.frame);
  out->overrun = static_cast<uint32_t>(ic.overrun);
  out->parity = static_cast<uint32_t>(ic.parity);
  out->breaks = static_cast<uint32_t>(ic.brk);
  out->bufferOverrun = static_cast<uint32_t>(ic.buf_overrun);
  return true;
}

// Returns -1 on failure, so an empty queue (0) stays distinct from a refused request.
int32_t QueueCount(int32_t fd, unsigned long request) {
  int n = 0;
  return ioctl(fd, request, &n) == 0 ? n : -1;
}

int32_t PortInputWaiting(int32_t fd) { return QueueCount(fd, FIONREAD); }
int32_t PortOutputWaiting(int32_t fd) { return QueueCount(fd, TIOCOUTQ); }

void SleepFor(int32_t ms) { SleepMs(ms); }

// Entries are matched by position, so their order must follow SerialOps's fields; swapping two of
// the same signature, such as the two queue counts, would still compile.
constexpr SerialOps kSystemOps{
    OpenPort,         ClosePort,        GetPortConfig,   SetPortConfig,     ReadPort,
    WritePort,        WaitPortReadable, WaitPortWritable, PurgePort,        PortModemStatus,
    PortEscape,       PortCounters,     PortInputWaiting, PortOutputWaiting, MonotonicMs,
    SleepFor,
};

}  // namespace

const SerialOps& SystemSerialOps() { return kSystemOps; }

}  // namespace orx::platform
