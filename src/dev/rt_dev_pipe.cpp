// rt_dev_pipe.cpp - the pipe device (contract in rt_dev_pipe.h).
//
// States of a device, and what moves it:
//
//   writing+reading --first READ / READ *--> reading --input ends--> ended
//        (OPEN with R and W)  (input pipe closed)      (output pipe closed)
//   ended --the end reported by a READ--> reported --READ--> error READ
//   any --CLOSE--> closed (pipes closed, child terminated or released)
//
// The read buffer. buffer[bufferPos, bufferEnd) are bytes taken from the
// child and not yet returned. A READ scans them without consuming any and
// consumes only the bytes it returns (with the terminator that ended it), so
// an error in the middle of a READ (INTERRUPT, STRINGSTACK) leaves them for
// the next one. Since a READ returns at most 32,767 bytes and the buffer
// holds 32,768, the bytes of one READ always fit once the consumed ones are
// moved out of the way.
//
// "Input ended" (inputEnded) means no byte will come any more: the output
// pipe reported its end, a read of it failed, or the child has ended with
// nothing left in the pipe. The buffered bytes are still delivered; the end
// itself is reported once (endReported) by the first READ that finds
// nothing left, and a READ after that fails.
#include "dev/rt_dev_pipe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "dev/rt_dev_util.h"
#include "func/orx_f_utils.h"
#include "platform/process.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr size_t kReadBufferSize = 32768;
static_assert(kReadBufferSize > kMaxStringLength, "one READ must fit in the buffer");
// The longest wait between two looks at the break flag and the child.
constexpr int32_t kPollSliceMs = 50;
// The largest piece given to one write call.
constexpr size_t kWritePiece = size_t{1} << 20;
constexpr char kPrefix[] = "|PIPE|";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

struct PipeState {
  // The binary-mode terminator: a malloc'd string image (u16 length, bytes),
  // or null for none (an empty TERM leaves none).
  uint8_t* terminator;
  uint8_t* buffer;  // kReadBufferSize bytes while the device reads; else null
  uint32_t bufferPos;
  uint32_t bufferEnd;
  platform::ChildProcess child;
  uint8_t readable;
  uint8_t writable;
  uint8_t textMode;
  uint8_t inputEnded;
  uint8_t endReported;
};

PipeState& State(DeviceRecord* device) { return DeviceKindState<PipeState>(device); }

bool TrapOnEof() { return CreateJobRecord()->trapOnEof != 0; }

std::string_view TerminatorText(const PipeState& s) { return HeapTerminatorText(s.terminator); }
void FreeTerminator(PipeState& s) { FreeHeapTerminator(s.terminator); }
void ReplaceTerminator(PipeState& s, const ORXValue* value) { ReplaceHeapTerminator(s.terminator, value); }

// ---- Reading.

// Closes the child's input: the first READ does, so that a child reading to
// the end of its input can answer.
void CloseInput(PipeState& s) { platform::CloseDescriptor(&s.child.inputFd); }

void EndInput(PipeState& s) {
  s.inputEnded = 1;
  platform::CloseDescriptor(&s.child.outputFd);
}

// Moves the unconsumed bytes to the front of the buffer; returns by how much
// they moved.
uint32_t CompactBuffer(PipeState& s) { return CompactReadBuffer(s.buffer, s.bufferPos, s.bufferEnd); }

enum class FillResult { Data, TimedOut, Ended };

// Waits for more of the child's output and appends what came to the buffer
// (the caller compacted it, so there is room). CheckBreak runs between the
// poll slices.
FillResult Fill(PipeState& s, const Deadline& deadline, ErrorPlace pollFailed) {
  if (s.inputEnded) return FillResult::Ended;
  const int fd = s.child.outputFd;
  // A device made readable by USE never had an output pipe.
  if (fd < 0 || s.buffer == nullptr) throw RaiseZError(ZErrorCode::Read, pollFailed);
  for (;;) {
    const int32_t slice = std::min(kPollSliceMs, deadline.RemainingMillis());
    const platform::WaitResult w = platform::WaitReadable(fd, slice);
    if (w == platform::WaitResult::Failed) throw RaiseZError(ZErrorCode::Read, pollFailed);
    if (w == platform::WaitResult::Ready) {
      const ptrdiff_t r =
          platform::ReadSome(fd, s.buffer + s.bufferEnd, kReadBufferSize - s.bufferEnd);
      if (r > 0) {
        s.bufferEnd += static_cast<uint32_t>(r);
        return FillResult::Data;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // The end of the pipe, or a read that failed: nothing more will come.
      EndInput(s);
      return FillResult::Ended;
    }
    // Nothing waiting. A child that has ended may still have left output in
    // the pipe: that is read before the input counts as ended.
    if (platform::ChildHasEnded(&s.child)) {
      if (platform::WaitReadable(fd, 0) == platform::WaitResult::Ready) continue;
      EndInput(s);
      return FillResult::Ended;
    }
    CheckBreak();
    if (deadline.Expired()) return FillResult::TimedOut;
  }
}

// The first n unconsumed bytes as a string value; `consumed` bytes (n and
// the terminator after them) leave the buffer.
const ORXValue* Take(PipeState& s, size_t n, size_t consumed) {
  const ORXValue* v = MakeStringValue(s.buffer + s.bufferPos, static_cast<uint32_t>(n));
  s.bufferPos += static_cast<uint32_t>(consumed);
  if (s.bufferPos == s.bufferEnd) s.bufferPos = s.bufferEnd = 0;
  return v;
}

Deadline DeadlineOf(const ORXValue* timeout) {
  return timeout == nullptr ? Deadline::Never() : Deadline::AfterMillis(TimeoutToMillis(timeout));
}

const ORXValue* PipeReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                            const ORXValue* timeout) {
  PipeState& s = State(device);
  if (s.readable == 0) throw RaiseZError(ZErrorCode::Read, place::PipeReadNotReadable);
  CloseInput(s);
  const size_t limit = ReadLengthLimit(maxLength);
  if (limit == 0) return EmptyValue();
  const bool text = s.textMode != 0;
  const ErrorPlace pollFailed = text ? place::PipeReadPollFailedText : place::PipeReadPollFailedBinary;
  const std::string_view terminator = TerminatorText(s);
  TerminatorMatcher matcher = text ? TerminatorMatcher() : TerminatorMatcher(terminator);
  const Deadline deadline = DeadlineOf(timeout);
  if (timeout != nullptr) WriteTest(1);

  size_t scan = s.bufferPos;  // bytes before it were looked at by this READ
  for (;;) {
    while (scan < s.bufferEnd) {
      const uint8_t byte = s.buffer[scan++];
      const size_t taken = scan - s.bufferPos;
      if (text && byte == '\n') {
        size_t n = taken - 1;
        const bool cr = n > 0 && s.buffer[s.bufferPos + n - 1] == '\r';
        if (cr) --n;
        SetKeyBytes(device, cr ? "\r\n" : "\n", cr ? 2 : 1);
        return Take(s, n, taken);
      }
      if (!text) {
        const TerminatorMatch m = matcher.Feed(byte);
        if (m.Found()) {
          SetKeyBytes(device, terminator.data(), m.length);
          return Take(s, taken - m.length, taken);
        }
      }
      if (taken >= limit) return Take(s, taken, taken);  // $KEY unchanged
    }
    scan -= CompactBuffer(s);
    switch (Fill(s, deadline, pollFailed)) {
      case FillResult::Data: continue;
      case FillResult::TimedOut:
        SetKeyBytes(device, nullptr, 0);
        WriteTest(0);
        return Take(s, s.bufferEnd - s.bufferPos, s.bufferEnd - s.bufferPos);
      case FillResult::Ended: break;
    }
    SetKeyBytes(device, nullptr, 0);
    device->endOfFile = 1;
    const size_t left = s.bufferEnd - s.bufferPos;
    // A last line without its line end: returned now, the end reported by
    // the next READ.
    if (left > 0) return Take(s, left, left);
    if (s.endReported != 0) throw RaiseZError(ZErrorCode::Read, pollFailed);
    s.endReported = 1;
    if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::PipeReadEndOfFile);
    return EmptyValue();
  }
}

const ORXValue* PipeReadChar(DeviceRecord* device, CompileContext*, const ORXValue* timeout) {
  PipeState& s = State(device);
  if (s.readable == 0) throw RaiseZError(ZErrorCode::Read, place::PipeReadCharNotReadable);
  CloseInput(s);
  device->endOfFile = 0;
  const Deadline deadline = DeadlineOf(timeout);
  if (timeout != nullptr) WriteTest(1);
  for (;;) {
    if (s.bufferPos < s.bufferEnd) {
      const uint8_t byte = s.buffer[s.bufferPos++];
      if (s.bufferPos == s.bufferEnd) s.bufferPos = s.bufferEnd = 0;
      SetKeyBytes(device, &byte, 1);
      return PushInt32(byte);
    }
    CompactBuffer(s);
    switch (Fill(s, deadline, place::PipeReadCharPollFailed)) {
      case FillResult::Data: continue;
      case FillResult::TimedOut:
        SetKeyBytes(device, nullptr, 0);
        WriteTest(0);
        return PushInt32(-1);
      case FillResult::Ended: break;
    }
    SetKeyBytes(device, nullptr, 0);
    device->endOfFile = 1;
    if (s.endReported != 0) throw RaiseZError(ZErrorCode::Read, place::PipeReadCharPollFailed);
    s.endReported = 1;
    if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::PipeReadCharEndOfFile);
    return PushInt32(-1);
  }
}

// ---- Writing.

struct WritePlaces {
  ErrorPlace notWritable;
  ErrorPlace closed;
  ErrorPlace failed;
};

void CheckWritable(const PipeState& s, const WritePlaces& places) {
  if (s.writable == 0) throw RaiseZError(ZErrorCode::Write, places.notWritable);
  if (s.child.inputFd < 0) throw RaiseZError(ZErrorCode::Write, places.closed);
}

// Writes every byte, waiting in slices while the pipe is full. A child that
// closed its input (EPIPE) or a broken descriptor raises WRITE.
void WriteBytes(PipeState& s, const uint8_t* p, size_t n, ErrorPlace failed) {
  const int fd = s.child.inputFd;
  while (n > 0) {
    const ptrdiff_t w = platform::WriteSome(fd, p, std::min(n, kWritePiece));
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (platform::WaitWritable(fd, kPollSliceMs) == platform::WaitResult::Failed) {
        throw RaiseZError(ZErrorCode::Write, failed);
      }
    } else {
      throw RaiseZError(ZErrorCode::Write, failed);
    }
    CheckBreak();
  }
}

constexpr WritePlaces kWriteStrPlaces{place::PipeWriteStrNotWritable, place::PipeWriteStrClosed,
                                      place::PipeWriteStrFailed};
constexpr WritePlaces kWriteCharPlaces{place::PipeWriteCharNotWritable, place::PipeWriteCharClosed,
                                       place::PipeWriteCharFailed};
constexpr WritePlaces kWriteTabPlaces{place::PipeWriteTabNotWritable, place::PipeWriteTabClosed,
                                      place::PipeWriteTabFailed};
constexpr WritePlaces kWriteNLPlaces{place::PipeWriteNLNotWritable, place::PipeWriteNLClosed,
                                     place::PipeWriteNLFailed1};

void PipeWriteStr(DeviceRecord* device, const ORXValue* value) {
  PipeState& s = State(device);
  CheckWritable(s, kWriteStrPlaces);
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  WriteBytes(s, text.bytes, static_cast<size_t>(text.length), kWriteStrPlaces.failed);
}

void PipeWriteChar(DeviceRecord* device, const ORXValue* code) {
  PipeState& s = State(device);
  CheckWritable(s, kWriteCharPlaces);
  const int32_t n = ValueToInt32(code);
  if (n < 0) return;  // -1 flushes, which a pipe does not need; others do nothing
  const auto byte = static_cast<uint8_t>(n & 0xFF);
  WriteBytes(s, &byte, 1, kWriteCharPlaces.failed);
}

void PipeWriteTAB(DeviceRecord* device, const ORXValue* column) {
  PipeState& s = State(device);
  CheckWritable(s, kWriteTabPlaces);
  // The operand is a count of blanks: the device keeps no $X.
  int32_t n = ValueToInt32(column);
  static constexpr uint8_t kBlanks[256] = {
#define ORX_B8 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
#define ORX_B64 ORX_B8, ORX_B8, ORX_B8, ORX_B8, ORX_B8, ORX_B8, ORX_B8, ORX_B8
      ORX_B64, ORX_B64, ORX_B64, ORX_B64
#undef ORX_B64
#undef ORX_B8
  };
  while (n > 0) {
    const int32_t piece = std::min<int32_t>(n, static_cast<int32_t>(sizeof kBlanks));
    WriteBytes(s, kBlanks, static_cast<size_t>(piece), kWriteTabPlaces.failed);
    n -= piece;
  }
}

void PipeWriteNL(DeviceRecord* device) {
  PipeState& s = State(device);
  CheckWritable(s, kWriteNLPlaces);
  static constexpr uint8_t kCrLf[2] = {'\r', '\n'};
  if (s.textMode != 0) {
    WriteBytes(s, kCrLf, 2, place::PipeWriteNLFailed1);
  } else {
    WriteBytes(s, kCrLf + 1, 1, place::PipeWriteNLFailed2);
  }
}

void PipeWriteFF(DeviceRecord* device) {
  // Nothing is written; a pipe has no buffer of ours to flush.
  CheckWritable(State(device), {place::PipeWriteFFNotWritable, place::PipeWriteFFClosed,
                                place::PipeWriteFFClosed});
}

// ---- USE, CLOSE and the key slots.

void PipeUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue*) {
  PipeState& s = State(device);
  const ModeLetters m = ReadModeLetters(PositionalOrKeywordParam("MODE", 1, pairs, count));
  // R and W only set their flag: they never make a pipe OPEN did not make.
  if (m.read) s.readable = 1;
  if (m.write) s.writable = 1;
  if (m.textMode >= 0) s.textMode = static_cast<uint8_t>(m.textMode);
  if (s.textMode == 0) {
    if (const ORXValue* term = PositionalOrKeywordParam("TERM", 2, pairs, count)) ReplaceTerminator(s, term);
  }
}

void PipeClose(DeviceRecord* device, const DeviceParams* pairs, uint32_t count) {
  PipeState& s = State(device);
  const bool terminate = DeviceParamFlag("TERMINATE", pairs, count) != 0;
  // The pipes first: a child that reads to the end of its input can then end.
  platform::CloseDescriptor(&s.child.inputFd);
  platform::CloseDescriptor(&s.child.outputFd);
  if (terminate) {
    platform::TerminateChild(&s.child);
  } else {
    platform::ReleaseChild(&s.child);
  }
  FreeTerminator(s);
  std::free(s.buffer);
  s.buffer = nullptr;
  s.bufferPos = s.bufferEnd = 0;
}

const ORXValue* PipeKeyText(DeviceRecord* device, CompileContext*) { return GetKeyText(device); }

const ORXValue* PipeZA(DeviceRecord* device, CompileContext* context) {
  return ZeroValue(device, context);
}

}  // namespace

DeviceRecord* OpenPipeDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count) {
  StringStackGuard guard;
  const ORXValue* nameText = nullptr;
  ToStringValue(name, &nameText);
  const auto* bytes = reinterpret_cast<const char*>(StringData(nameText));
  const size_t length = StringLength(nameText);
  // OpenDevice refuses such names before any kind sees them; a command with
  // a NUL would run cut short, so the kind refuses it too.
  if (std::memchr(bytes, 0, length) != nullptr) {
    throw RaiseZError(ZErrorCode::Device, place::OpenNameHasNul);
  }
  const std::string_view command =
      length >= kPrefixLength ? std::string_view(bytes + kPrefixLength, length - kPrefixLength)
                              : std::string_view();

  const ModeLetters m = ReadModeLetters(PositionalOrKeywordParam("MODE", 1, pairs, count));
  const bool textMode = m.textMode != 0;
  const ORXValue* term = textMode ? nullptr : PositionalOrKeywordParam("TERM", 2, pairs, count);
  std::string directory;
  bool hasDirectory = false;
  if (const ORXValue* dir = PositionalOrKeywordParam("DIR", 3, pairs, count)) {
    char buffer[64];
    const TextView text = ValueText(dir, buffer);
    directory.assign(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
    // A directory name with a NUL names no directory: the child cannot start.
    if (directory.find('\0') != std::string::npos) return nullptr;
    hasDirectory = !directory.empty();
  }

  DeviceRecord* device = AllocDevice(nameText);
  PipeState& s = State(device);
  s.readable = m.read ? 1 : 0;
  s.writable = m.write ? 1 : 0;
  s.textMode = textMode ? 1 : 0;
  s.child = platform::ChildProcess{};
  auto fail = [&] {
    FreeTerminator(s);
    std::free(s.buffer);
    s.buffer = nullptr;
    ReleaseDeviceSlot(device);
  };
  try {
    if (term != nullptr) ReplaceTerminator(s, term);
    if (s.readable != 0) {
      s.buffer = static_cast<uint8_t*>(std::malloc(kReadBufferSize));
      if (s.buffer == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
    }
  } catch (...) {
    fail();
    throw;
  }
  if (!platform::SpawnShellCommand(command, hasDirectory ? directory.c_str() : nullptr,
                                   s.readable != 0, s.writable != 0, &s.child)) {
    fail();
    return nullptr;
  }

  DeviceOps& ops = device->ops;
  ops.ReadStr = PipeReadStr;
  ops.ReadChar = PipeReadChar;
  ops.WriteStr = PipeWriteStr;
  ops.WriteChar = PipeWriteChar;
  ops.WriteTAB = PipeWriteTAB;
  ops.WriteNL = PipeWriteNL;
  ops.WriteFF = PipeWriteFF;
  ops.Close = PipeClose;
  ops.GetKEY = PipeKeyText;
  ops.GetZB = PipeKeyText;
  ops.SetKEY = SetKeyText;
  ops.GetZA = PipeZA;
  ops.Use = PipeUse;
  return device;
}

int32_t PipeChildProcessId(DeviceRecord* device) {
  if (device == nullptr || device->ops.Close != PipeClose) return -1;
  return State(device).child.pid;
}

}  // namespace orx
