// rt_dev_com.cpp - the serial-port device (contract in rt_dev_com.h).
//
// The port. fd is the open terminal device, reached only through the
// SerialOps table the device was opened with (the system's, or a test's
// fake port). The line settings live in the port, not in the record: OPEN
// and every USE read them from the port, change the copy and write it back
// only when all of the command's values were accepted.
//
// The read buffer. buffer[bufferPos, bufferEnd) are bytes taken from the
// port and not yet returned. A READ scans them without consuming any and
// consumes only the bytes it returns (with the terminator that ended it), so
// a READ ended by Ctrl-Break or a time-out loses nothing. A READ returns at
// most 32,767 bytes and the buffer holds 32,768, so the bytes of one READ
// always fit once the consumed ones are moved out of the way. For WRITE #
// and the event wait the buffer counts as part of the port's input queue.
//
// Waits. Reads wait for input with poll in slices of at most 50 ms, writes
// for room in the same slices and event waits sleep 10 ms between looks;
// each slice ends with CheckBreak and a look at the deadline, on the clock
// of the port's operations.
#include "dev/rt_dev_com.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/rt_dev_con.h"
#include "dev/rt_dev_util.h"
#include "func/orx_f_utils.h"
#include "platform/env.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr char kPrefix[] = "|COM|";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kMaxPortDigits = 4;
constexpr size_t kReadBufferSize = 32768;
static_assert(kReadBufferSize > kMaxStringLength, "one READ must fit in the buffer");
constexpr int32_t kPollSliceMs = 50;
constexpr int32_t kEventSliceMs = 10;
constexpr size_t kWritePiece = 4096;
// A write must be taken by the port within this bound: the write time-outs
// the port is given at OPEN (a constant and a time per byte).
constexpr int64_t kWriteTimeoutConstantMs = 6000;
constexpr int64_t kWriteTimeoutPerByteMs = 30;
constexpr int32_t kLongestTab = 32768;

// Port events of the event mask and of $VIEW("DEV",5).
constexpr uint32_t kEventRxChar = 0x0001;
constexpr uint32_t kEventTxEmpty = 0x0004;
constexpr uint32_t kEventCts = 0x0008;
constexpr uint32_t kEventDsr = 0x0010;
constexpr uint32_t kEventCarrier = 0x0020;
constexpr uint32_t kEventBreak = 0x0040;
constexpr uint32_t kEventLineError = 0x0080;
constexpr uint32_t kEventRing = 0x0100;

// Line error flags of $ZB.
constexpr uint32_t kErrorQueueOverflow = 0x0001;
constexpr uint32_t kErrorOverrun = 0x0002;
constexpr uint32_t kErrorParity = 0x0004;
constexpr uint32_t kErrorFraming = 0x0008;
constexpr uint32_t kErrorBreak = 0x0010;

const platform::SerialOps* gSerialOps = nullptr;  // null: the system's

struct ComState {
  const platform::SerialOps* ops;
  // The binary-mode terminator: a malloc'd string image (u16 length, bytes),
  // or null for none.
  uint8_t* terminator;
  uint8_t* buffer;  // kReadBufferSize bytes
  uint32_t bufferPos;
  uint32_t bufferEnd;
  int32_t fd;
  uint32_t eventMask;
  platform::SerialCounters errorMark;  // the port's counters at the last $ZB
  uint8_t haveErrorMark;
  uint8_t readable;
  uint8_t writable;
  uint8_t textMode;
};

ComState& State(DeviceRecord* device) { return DeviceKindState<ComState>(device); }

const platform::SerialOps& Ops(const ComState& s) { return *s.ops; }

Deadline DeadlineOf(const ComState& s, const ORXValue* timeout) {
  return timeout == nullptr ? Deadline::Never(Ops(s).NowMs)
                            : Deadline::AfterMillis(TimeoutToMillis(timeout), Ops(s).NowMs);
}

// ---- Names.

// The port number of a "|COM|n" name, or 0 when the name is not a port.
int32_t PortNumber(std::string_view name) {
  if (name.size() <= kPrefixLength || name.size() > kPrefixLength + kMaxPortDigits) return 0;
  const std::string_view digits = name.substr(kPrefixLength);
  if (digits[0] == '0') return 0;  // written as "%d" writes it: no leading zero
  int32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string PortPath(int32_t port) {
  const std::optional<std::string> mapped = platform::GetEnv("ORVEXLET_COM" + std::to_string(port));
  if (mapped.has_value() && !mapped->empty()) return *mapped;
  return "/dev/ttyS" + std::to_string(port - 1);
}

// ---- Line settings.

enum class SettingForm { Truth, Range, StopBits, FirstByte, ErrorChar, EofChar, QueueSize };

struct SettingRow {
  const char* keyword;
  SettingForm form;
  int32_t low;
  int32_t high;
  ErrorPlace refused;
  void (*store)(platform::SerialConfig& c, int32_t value);
};

// The settings in the order they are applied; a refused value raises
// DEVPARAM at the row's place.
constexpr ErrorPlace kNoRefusal{"rt_dev_com", 0};
constexpr SettingRow kSettings[] = {
    {"BAUD", SettingForm::Range, 110, 256000, place::ComBadBaud,
     [](platform::SerialConfig& c, int32_t v) { c.baudRate = static_cast<uint32_t>(v); }},
    {"PARITYCHECK", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.parityCheck = static_cast<uint8_t>(v); }},
    {"CTS", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.outxCtsFlow = static_cast<uint8_t>(v); }},
    {"DSR", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.outxDsrFlow = static_cast<uint8_t>(v); }},
    {"DSRS", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.dsrSensitivity = static_cast<uint8_t>(v); }},
    {"TXC", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.txContinueOnXoff = static_cast<uint8_t>(v); }},
    {"ABORTONERROR", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.abortOnError = static_cast<uint8_t>(v); }},
    {"OUTX", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.outX = static_cast<uint8_t>(v); }},
    {"INX", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.inX = static_cast<uint8_t>(v); }},
    {"NULL", SettingForm::Truth, 0, 1, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.nullDiscard = static_cast<uint8_t>(v); }},
    {"DTR", SettingForm::Range, 0, 3, place::ComBadDtr,
     [](platform::SerialConfig& c, int32_t v) { c.dtrControl = static_cast<uint8_t>(v); }},
    {"RTS", SettingForm::Range, 0, 3, place::ComBadRts,
     [](platform::SerialConfig& c, int32_t v) { c.rtsControl = static_cast<uint8_t>(v); }},
    {"BYTESIZE", SettingForm::Range, 5, 8, place::ComBadByteSize,
     [](platform::SerialConfig& c, int32_t v) { c.byteSize = static_cast<uint8_t>(v); }},
    {"PARITY", SettingForm::Range, 0, 4, place::ComBadParity,
     [](platform::SerialConfig& c, int32_t v) { c.parity = static_cast<uint8_t>(v); }},
    {"STOPBITS", SettingForm::StopBits, 0, 2, place::ComBadStopBits,
     [](platform::SerialConfig& c, int32_t v) { c.stopBits = static_cast<uint8_t>(v); }},
    {"XONLIM", SettingForm::Range, 0, 65535, place::ComBadXonLim,
     [](platform::SerialConfig& c, int32_t v) { c.xonLim = static_cast<uint16_t>(v); }},
    {"XOFFLIM", SettingForm::Range, 0, 65535, place::ComBadXoffLim,
     [](platform::SerialConfig& c, int32_t v) { c.xoffLim = static_cast<uint16_t>(v); }},
    {"EVTCHAR", SettingForm::FirstByte, 0, 255, place::ComBadEvtChar,
     [](platform::SerialConfig& c, int32_t v) { c.evtChar = static_cast<uint8_t>(v); }},
    {"XONCHAR", SettingForm::FirstByte, 0, 255, place::ComBadXonChar,
     [](platform::SerialConfig& c, int32_t v) { c.xonChar = static_cast<uint8_t>(v); }},
    {"XOFFCHAR", SettingForm::FirstByte, 0, 255, place::ComBadXoffChar,
     [](platform::SerialConfig& c, int32_t v) { c.xoffChar = static_cast<uint8_t>(v); }},
    {"ERRORCHAR", SettingForm::ErrorChar, 0, 255, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) {
       c.errorCharOn = v >= 0 ? 1 : 0;
       c.errorChar = static_cast<uint8_t>(v >= 0 ? v : 0);
     }},
    {"EOFCHAR", SettingForm::EofChar, 0, 255, kNoRefusal,
     [](platform::SerialConfig& c, int32_t v) { c.eofChar = static_cast<uint8_t>(v); }},
    // The queue sizes have no form on this system: checked, then left.
    {"BUFSIZE", SettingForm::QueueSize, 1, 32768, place::ComBadBufSize, nullptr},
};

// The first byte of the value's text, or -1 for an empty text.
int32_t FirstByte(const ORXValue* value) {
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  return text.length > 0 ? text.bytes[0] : -1;
}

// Applies the line settings of an OPEN or USE to the copy c. Every value is
// checked as it is met; a refused one raises DEVPARAM and leaves the port
// alone (the caller writes c back only after this returns). True when a
// setting of the line was given.
bool ApplyComSettings(platform::SerialConfig& c, const DeviceParams* pairs, uint32_t count) {
  bool changed = false;
  for (const SettingRow& row : kSettings) {
    const ORXValue* value = DeviceParamValue(row.keyword, pairs, count);
    if (value == nullptr) continue;
    int32_t v = 0;
    switch (row.form) {
      case SettingForm::Truth: v = ValueIsTrue(value) ? 1 : 0; break;
      case SettingForm::Range:
      case SettingForm::QueueSize:
        v = ValueToInt32(value);
        if (v < row.low || v > row.high) throw RaiseZError(ZErrorCode::DevParam, row.refused);
        break;
      case SettingForm::StopBits: {
        const double bits = ValueToDouble(value);
        if (bits == 1.0) {
          v = 0;
        } else if (bits == 1.5) {
          v = 1;
        } else if (bits == 2.0) {
          v = 2;
        } else {
          throw RaiseZError(ZErrorCode::DevParam, row.refused);
        }
        break;
      }
      case SettingForm::FirstByte:
        v = FirstByte(value);
        if (v < 0) throw RaiseZError(ZErrorCode::DevParam, row.refused);
        break;
      case SettingForm::ErrorChar: v = FirstByte(value); break;  // -1: no error character
      case SettingForm::EofChar: v = std::max(FirstByte(value), 0); break;
    }
    if (row.store == nullptr) continue;
    row.store(c, v);
    changed = true;
  }
  return changed;
}

// The MODE letters of an OPEN or USE: true when a B or T was among them.
bool ApplyMode(ComState& s, const DeviceParams* pairs, uint32_t count) {
  return ApplyModeLetters(ReadModeLetters(PositionalOrKeywordParam("MODE", 1, pairs, count)),
                          &s.textMode, &s.readable, &s.writable);
}

void ApplyTerm(ComState& s, const DeviceParams* pairs, uint32_t count) {
  if (s.textMode != 0) return;
  if (const ORXValue* term = PositionalOrKeywordParam("TERM", 2, pairs, count)) {
    ReplaceHeapTerminator(s.terminator, term);
  }
}

platform::SerialConfig ReadConfig(const ComState& s) {
  platform::SerialConfig c;
  if (!Ops(s).GetConfig(s.fd, &c)) c = platform::SerialConfig{};
  return c;
}

// ---- Reading.

enum class FillResult { Data, TimedOut, Failed };

// Takes what the port has into the buffer (the caller compacted it, so
// there is room), waiting for input in slices until the deadline.
FillResult Fill(ComState& s, const Deadline& deadline) {
  const platform::SerialOps& ops = Ops(s);
  for (;;) {
    const ptrdiff_t r = ops.Read(s.fd, s.buffer + s.bufferEnd, kReadBufferSize - s.bufferEnd);
    if (r > 0) {
      s.bufferEnd += static_cast<uint32_t>(r);
      return FillResult::Data;
    }
    // 0 is a hang-up: nothing more will come.
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return FillResult::Failed;
    if (deadline.Expired()) return FillResult::TimedOut;
    const int32_t slice = std::min(kPollSliceMs, deadline.RemainingMillis());
    if (ops.WaitReadable(s.fd, slice) == platform::WaitResult::Failed) return FillResult::Failed;
    CheckBreak();
  }
}

void DropBuffered(ComState& s) { s.bufferPos = s.bufferEnd = 0; }

const ORXValue* Take(ComState& s, size_t n, size_t consumed) {
  const ORXValue* v = MakeStringValue(s.buffer + s.bufferPos, static_cast<uint32_t>(n));
  s.bufferPos += static_cast<uint32_t>(consumed);
  if (s.bufferPos == s.bufferEnd) DropBuffered(s);
  return v;
}

// The end of a READ whose port failed: the bytes stay for a later READ.
[[noreturn]] void ReadFailed(DeviceRecord* device, bool timed, ErrorPlace where) {
  SetKeyBytes(device, nullptr, 0);
  if (timed) WriteTest(0);
  CheckBreak();
  throw RaiseZError(ZErrorCode::Read, where);
}

const ORXValue* ComReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                           const ORXValue* timeout) {
  ComState& s = State(device);
  if (s.readable == 0) throw RaiseZError(ZErrorCode::Read, place::ComReadNotReadable);
  const Deadline deadline = DeadlineOf(s, timeout);
  if (timeout != nullptr) WriteTest(1);
  const size_t limit = ReadLengthLimit(maxLength);
  if (limit == 0) return EmptyValue();
  const bool text = s.textMode != 0;
  const std::string_view terminator = HeapTerminatorText(s.terminator);
  TerminatorMatcher matcher = text ? TerminatorMatcher() : TerminatorMatcher(terminator);

  size_t scanned = 0;  // bytes of this READ already looked at
  for (;;) {
    CheckBreak();
    const ReadEnd end = ScanForReadEnd(s.buffer + s.bufferPos, s.bufferEnd - s.bufferPos, &scanned,
                                       text, matcher, terminator, limit);
    if (end.found) {
      if (end.setKey) SetKeyBytes(device, end.key.data(), end.key.size());
      return Take(s, end.length, end.consumed);
    }
    CompactReadBuffer(s.buffer, s.bufferPos, s.bufferEnd);
    switch (Fill(s, deadline)) {
      case FillResult::Data: continue;
      case FillResult::TimedOut: {
        SetKeyBytes(device, nullptr, 0);
        WriteTest(0);
        const size_t left = s.bufferEnd - s.bufferPos;
        return Take(s, left, left);
      }
      case FillResult::Failed: ReadFailed(device, timeout != nullptr, place::ComReadWaitFailed);
    }
  }
}

const ORXValue* ComReadChar(DeviceRecord* device, CompileContext*, const ORXValue* timeout) {
  ComState& s = State(device);
  if (s.readable == 0) throw RaiseZError(ZErrorCode::Read, place::ComReadCharNotReadable);
  const Deadline deadline = DeadlineOf(s, timeout);
  if (timeout != nullptr) WriteTest(1);
  for (;;) {
    if (s.bufferPos < s.bufferEnd) {
      const uint8_t byte = s.buffer[s.bufferPos++];
      if (s.bufferPos == s.bufferEnd) DropBuffered(s);
      SetKeyBytes(device, &byte, 1);
      return PushInt32(byte);
    }
    DropBuffered(s);
    switch (Fill(s, deadline)) {
      case FillResult::Data: continue;
      case FillResult::TimedOut:
        SetKeyBytes(device, nullptr, 0);
        WriteTest(0);
        return PushInt32(-1);
      case FillResult::Failed: ReadFailed(device, timeout != nullptr, place::ComReadCharWaitFailed);
    }
  }
}

// ---- Writing.

// Sends every byte. The port must take them within the write bound; a port
// that refuses them, or stays full past the bound, raises WRITE: no byte is
// dropped silently and no write waits for ever. Ctrl-Break ends the wait.
void ComWriteAll(ComState& s, const uint8_t* p, size_t n) {
  const platform::SerialOps& ops = Ops(s);
  const Deadline deadline = Deadline::AfterMillis(
      kWriteTimeoutConstantMs + kWriteTimeoutPerByteMs * static_cast<int64_t>(n), ops.NowMs);
  while (n > 0) {
    const ptrdiff_t w = ops.Write(s.fd, p, std::min(n, kWritePiece));
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw RaiseZError(ZErrorCode::Write, place::ComWriteFailed);
    }
    if (deadline.Expired()) throw RaiseZError(ZErrorCode::Write, place::ComWriteFailed);
    const int32_t slice = std::min(kPollSliceMs, deadline.RemainingMillis());
    if (ops.WaitWritable(s.fd, slice) == platform::WaitResult::Failed) {
      throw RaiseZError(ZErrorCode::Write, place::ComWriteFailed);
    }
    CheckBreak();
  }
}

ComState& Writable(DeviceRecord* device, ErrorPlace refused) {
  ComState& s = State(device);
  if (s.writable == 0) throw RaiseZError(ZErrorCode::Write, refused);
  return s;
}

void ComWriteStr(DeviceRecord* device, const ORXValue* value) {
  ComState& s = Writable(device, place::ComWriteStrNotWritable);
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  ComWriteAll(s, text.bytes, static_cast<size_t>(text.length));
}

void ComWriteChar(DeviceRecord* device, const ORXValue* code) {
  ComState& s = Writable(device, place::ComWriteCharNotWritable);
  // Negative codes too: WRITE *-1 sends 255.
  const auto byte = static_cast<uint8_t>(static_cast<uint32_t>(ValueToInt32(code)) & 0xFF);
  ComWriteAll(s, &byte, 1);
}

void ComWriteTAB(DeviceRecord* device, const ORXValue* column) {
  ComState& s = Writable(device, place::ComWriteTabNotWritable);
  // The operand is a count of blanks: the device keeps no $X.
  const int32_t n = ValueToInt32(column);
  if (n < 1 || n > kLongestTab) return;
  const std::string blanks(static_cast<size_t>(n), ' ');
  ComWriteAll(s, reinterpret_cast<const uint8_t*>(blanks.data()), blanks.size());
}

void ComWriteNL(DeviceRecord* device) {
  ComState& s = Writable(device, place::ComWriteNLNotWritable);
  static constexpr uint8_t kCrLf[2] = {'\r', '\n'};
  if (s.textMode != 0) {
    ComWriteAll(s, kCrLf, 2);
  } else {
    ComWriteAll(s, kCrLf + 1, 1);
  }
}

// WRITE #: the event mask goes back to 0 and both queues are emptied (the
// bytes the device had taken from the port but not returned included).
void ComPurge(DeviceRecord* device) {
  ComState& s = State(device);
  s.eventMask = 0;
  Ops(s).Purge(s.fd);
  DropBuffered(s);
}

// ---- USE, CLOSE and the special variables.

void ComUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue*) {
  ComState& s = State(device);
  platform::SerialConfig c = ReadConfig(s);
  const bool changed = ApplyComSettings(c, pairs, count);
  const bool modeGiven = ApplyMode(s, pairs, count);
  c.binary = s.textMode != 0 ? 0 : 1;
  if (changed || modeGiven) Ops(s).SetConfig(s.fd, c);
  ApplyTerm(s, pairs, count);
}

void ReleasePort(ComState& s) {
  if (s.fd >= 0 && s.ops != nullptr) Ops(s).Close(s.fd);
  s.fd = -1;
  FreeHeapTerminator(s.terminator);
  std::free(s.buffer);
  s.buffer = nullptr;
  DropBuffered(s);
}

void ComClose(DeviceRecord* device, const DeviceParams*, uint32_t) {
  ReleasePort(State(device));
  SetKeyBytes(device, nullptr, 0);
}

const ORXValue* ComKeyText(DeviceRecord* device, CompileContext*) { return GetKeyText(device); }

const ORXValue* ComGetZA(DeviceRecord* device, CompileContext*) {
  return PushInt32(static_cast<int32_t>(State(device).eventMask));
}

// The line errors counted since the mark, as $ZB flags.
uint32_t ErrorsSince(const platform::SerialCounters& mark, const platform::SerialCounters& now) {
  return (now.bufferOverrun != mark.bufferOverrun ? kErrorQueueOverflow : 0) |
         (now.overrun != mark.overrun ? kErrorOverrun : 0) | (now.parity != mark.parity ? kErrorParity : 0) |
         (now.frame != mark.frame ? kErrorFraming : 0) | (now.breaks != mark.breaks ? kErrorBreak : 0);
}

// $ZB: the line errors since the last $ZB (or the OPEN), which it clears.
const ORXValue* ComGetZB(DeviceRecord* device, CompileContext*) {
  ComState& s = State(device);
  platform::SerialCounters now;
  if (!Ops(s).Counters(s.fd, &now)) return PushInt32(0);
  const uint32_t errors = s.haveErrorMark != 0 ? ErrorsSince(s.errorMark, now) : 0;
  s.errorMark = now;
  s.haveErrorMark = 1;
  return PushInt32(static_cast<int32_t>(errors));
}

// The current device when it is a serial port, else FUNCTION at `where`.
ComState& CurrentCom(ErrorPlace where) {
  DeviceRecord* d = CurrentDevice();
  if (d == nullptr || d->ops.Close != ComClose) throw RaiseZError(ZErrorCode::Function, where);
  return State(d);
}

// What the event wait compares against: the port's state when it began.
struct EventMark {
  platform::SerialCounters counters;
  bool haveCounters = false;
  uint32_t modem = 0;
  bool haveModem = false;
};

EventMark TakeEventMark(const ComState& s) {
  EventMark m;
  m.haveCounters = Ops(s).Counters(s.fd, &m.counters);
  m.haveModem = Ops(s).ModemStatus(s.fd, &m.modem);
  return m;
}

// The events of the mask that happened since the mark. Input counts as it
// waits (in the port or in the device's buffer), sent output as the output
// queue is empty; line changes by the port's counters or, for a port
// without counters, by its modem lines.
uint32_t EventsSince(const ComState& s, const EventMark& mark, uint32_t mask) {
  const platform::SerialOps& ops = Ops(s);
  uint32_t events = 0;
  if ((mask & kEventRxChar) != 0 && (s.bufferEnd > s.bufferPos || ops.InputWaiting(s.fd) > 0)) {
    events |= kEventRxChar;
  }
  if ((mask & kEventTxEmpty) != 0 && ops.OutputWaiting(s.fd) == 0) events |= kEventTxEmpty;
  platform::SerialCounters now;
  if (mark.haveCounters && ops.Counters(s.fd, &now)) {
    const platform::SerialCounters& was = mark.counters;
    if (now.rx != was.rx) events |= kEventRxChar;
    if (now.cts != was.cts) events |= kEventCts;
    if (now.dsr != was.dsr) events |= kEventDsr;
    if (now.carrier != was.carrier) events |= kEventCarrier;
    if (now.ring != was.ring) events |= kEventRing;
    if (now.breaks != was.breaks) events |= kEventBreak;
    if (now.frame != was.frame || now.overrun != was.overrun || now.parity != was.parity) {
      events |= kEventLineError;
    }
  }
  uint32_t modem = 0;
  if (mark.haveModem && ops.ModemStatus(s.fd, &modem)) {
    const uint32_t moved = modem ^ mark.modem;
    if ((moved & platform::kModemCtsOn) != 0) events |= kEventCts;
    if ((moved & platform::kModemDsrOn) != 0) events |= kEventDsr;
    if ((moved & platform::kModemRlsdOn) != 0) events |= kEventCarrier;
    if ((moved & platform::kModemRingOn) != 0) events |= kEventRing;
  }
  return events & mask;
}

}  // namespace

DeviceRecord* OpenComDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count) {
  StringStackGuard guard;
  const ORXValue* nameText = nullptr;
  ToStringValue(name, &nameText);
  DeviceRecord* device = AllocDevice(nameText);
  const int32_t port = PortNumber(std::string_view(reinterpret_cast<const char*>(StringData(nameText)),
                                                   StringLength(nameText)));
  const platform::SerialOps* ops = gSerialOps != nullptr ? gSerialOps : &platform::SystemSerialOps();
  const int32_t fd = port > 0 ? ops->Open(PortPath(port).c_str()) : -1;
  if (fd < 0) {
    ReleaseDeviceSlot(device);
    return nullptr;
  }
  ComState& s = State(device);
  s.ops = ops;
  s.fd = fd;
  try {
    s.buffer = static_cast<uint8_t*>(std::malloc(kReadBufferSize));
    if (s.buffer == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
    s.readable = 1;
    s.writable = 1;
    s.textMode = 0;
    ApplyMode(s, pairs, count);
    ApplyTerm(s, pairs, count);
    platform::SerialConfig c = ReadConfig(s);
    c.binary = s.textMode != 0 ? 0 : 1;
    // A refused setting ends the OPEN here: the port is closed again and
    // the record freed, so nothing half-open stays in the table.
    ApplyComSettings(c, pairs, count);
    ops->SetConfig(fd, c);
  } catch (...) {
    ReleasePort(s);
    ReleaseDeviceSlot(device);
    throw;
  }
  s.eventMask = 0;
  s.haveErrorMark = ops->Counters(fd, &s.errorMark) ? 1 : 0;

  DeviceOps& o = device->ops;
  o.ReadStr = ComReadStr;
  o.ReadChar = ComReadChar;
  o.WriteStr = ComWriteStr;
  o.WriteChar = ComWriteChar;
  o.WriteTAB = ComWriteTAB;
  o.WriteNL = ComWriteNL;
  o.WriteFF = ComPurge;
  o.Close = ComClose;
  o.GetKEY = ComKeyText;
  o.SetKEY = SetKeyText;
  o.GetZA = ComGetZA;
  o.GetZB = ComGetZB;
  o.Use = ComUse;
  return device;
}

const ORXValue* ComWaitEvent(const ORXValue* mask, const ORXValue* timeout) {
  ComState& s = CurrentCom(place::ComWaitEventNotCom);
  const auto wanted = static_cast<uint32_t>(ValueToInt32(mask));
  // The mask is the port's event mask from now on ($ZA shows it).
  s.eventMask = wanted;
  if (wanted == 0) return PushInt32(0);
  const Deadline deadline = DeadlineOf(s, timeout);
  const EventMark mark = TakeEventMark(s);
  for (;;) {
    const uint32_t events = EventsSince(s, mark, wanted);
    if (events != 0) return PushInt32(static_cast<int32_t>(events));
    if (deadline.Expired()) return PushInt32(0);
    CheckBreak();
    Ops(s).Sleep(std::min(kEventSliceMs, deadline.RemainingMillis()));
  }
}

const ORXValue* ComEscapeFunction(const ORXValue* code) {
  ComState& s = CurrentCom(place::ComEscapeFunctionNotCom);
  Ops(s).Escape(s.fd, ValueToInt32(code));
  return EmptyValue();
}

const ORXValue* ComModemStatus() {
  ComState& s = CurrentCom(place::ComModemStatusNotCom);
  uint32_t bits = 0;
  if (!Ops(s).ModemStatus(s.fd, &bits)) bits = 0;
  return PushInt32(static_cast<int32_t>(bits));
}

void SetComSerialOps(const platform::SerialOps* ops) { gSerialOps = ops; }

}  // namespace orx
