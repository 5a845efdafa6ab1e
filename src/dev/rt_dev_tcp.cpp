// rt_dev_tcp.cpp - the TCP device (contract in rt_dev_tcp.h).
//
// Sockets. mainFd is the client's connection, the server's listening socket
// or the duplicate taken by SOCKET=; acceptedFd the connection a server took
// with USE /ACCEPT. Reads and writes use the accepted connection when there
// is one, else the main socket (the data socket). -1 means none.
//
// The read buffer. buffer[bufferPos, bufferEnd) are bytes received from the
// data socket and not yet returned. A READ scans them without consuming any
// and consumes only the bytes it returns (with the terminator that ended
// it), so an INTERRUPT in the middle of a READ loses nothing. A READ returns
// at most 32,767 bytes and the buffer holds 32,768, so the bytes of one READ
// always fit once the consumed ones are moved out of the way. The buffer
// belongs to the data socket: dropping an accepted connection empties it.
#include "dev/rt_dev_tcp.h"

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
#include "platform/sockets.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr size_t kReadBufferSize = 32768;
static_assert(kReadBufferSize > kMaxStringLength, "one READ must fit in the buffer");
// The longest wait between two looks at the break flag.
constexpr int32_t kPollSliceMs = 50;
constexpr size_t kWritePiece = size_t{1} << 20;
constexpr char kPrefix[] = "|TCP|";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

struct TcpState {
  // The binary-mode terminator: a malloc'd string image (u16 length, bytes),
  // or null for none (an empty TERM leaves none).
  uint8_t* terminator;
  uint8_t* buffer;  // kReadBufferSize bytes
  uint32_t bufferPos;
  uint32_t bufferEnd;
  int32_t mainFd;
  int32_t acceptedFd;
  uint8_t readable;
  uint8_t writable;
  uint8_t textMode;
  uint8_t server;      // the main socket listens
  uint8_t peerClosed;  // the peer of a client connection has closed it
};

TcpState& State(DeviceRecord* device) { return DeviceKindState<TcpState>(device); }

int32_t DataFd(const TcpState& s) { return s.acceptedFd >= 0 ? s.acceptedFd : s.mainFd; }

bool TrapOnEof() { return CreateJobRecord()->trapOnEof != 0; }

std::string_view TerminatorText(const TcpState& s) { return HeapTerminatorText(s.terminator); }
void FreeTerminator(TcpState& s) { FreeHeapTerminator(s.terminator); }
void ReplaceTerminator(TcpState& s, const ORXValue* value) { ReplaceHeapTerminator(s.terminator, value); }

// The MODE letters and then TERM of an OPEN or USE.
void ApplyModeAndTerm(TcpState& s, const DeviceParams* pairs, uint32_t count) {
  ApplyModeLetters(ReadModeLetters(PositionalOrKeywordParam("MODE", 1, pairs, count)), &s.textMode,
                   &s.readable, &s.writable);
  if (s.textMode == 0) {
    if (const ORXValue* term = PositionalOrKeywordParam("TERM", 2, pairs, count)) ReplaceTerminator(s, term);
  }
}

void DropBuffered(TcpState& s) { s.bufferPos = s.bufferEnd = 0; }

// The accepted connection goes; the server is back to listening.
void DropAccepted(TcpState& s) {
  if (s.acceptedFd < 0) return;
  platform::CloseDescriptor(&s.acceptedFd);
  DropBuffered(s);
}

// ---- Names.

// "digits" of 1 to 5 characters as a port 0 to 65535; -1 otherwise.
int32_t ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return -1;
  int32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : -1;
}

bool IsHostText(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

// Waits, in slices with CheckBreak, until the connection on fd is made.
bool AwaitConnection(int32_t fd, const Deadline& deadline) {
  for (;;) {
    const int32_t slice = std::min(kPollSliceMs, deadline.RemainingMillis());
    const platform::WaitResult w = platform::WaitWritable(fd, slice);
    if (w == platform::WaitResult::Failed) return false;
    if (w == platform::WaitResult::Ready) return platform::FinishConnect(fd);
    CheckBreak();
    if (deadline.Expired()) return false;
  }
}

// The main socket for the address text: connected or listening, or -1.
int32_t OpenAddress(std::string_view address, int32_t timeoutMs, bool* server) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos) return -1;
  const int32_t port = ParsePort(address.substr(colon + 1));
  if (port < 0) return -1;
  const std::string host(address.substr(0, colon));
  *server = host.empty();
  if (*server) return platform::ListenTcp(0, static_cast<uint16_t>(port), 1);
  uint32_t ip = 0;
  if (!IsHostText(host) || !platform::ResolveIPv4(host.c_str(), &ip)) return -1;
  int32_t fd = -1;
  switch (platform::StartConnect(ip, static_cast<uint16_t>(port), &fd)) {
    case platform::ConnectResult::Connected: return fd;
    case platform::ConnectResult::Failed: return -1;
    case platform::ConnectResult::InProgress: break;
  }
  const Deadline deadline = timeoutMs < 0 ? Deadline::Never() : Deadline::AfterMillis(timeoutMs);
  try {
    if (AwaitConnection(fd, deadline)) return fd;
  } catch (...) {
    platform::CloseDescriptor(&fd);
    throw;
  }
  platform::CloseDescriptor(&fd);
  return -1;
}

// The duplicate of the socket SOCKET= names, or -1 when it names none.
int32_t AdoptSocket(const ORXValue* handle, bool* server) {
  const int64_t fd = ValueToInt64(handle);
  if (fd < 0 || fd > INT32_MAX || !platform::IsSocket(static_cast<int32_t>(fd))) return -1;
  *server = platform::IsListeningSocket(static_cast<int32_t>(fd));
  return platform::DuplicateSocket(static_cast<int32_t>(fd));
}

// ---- Reading.

uint32_t CompactBuffer(TcpState& s) { return CompactReadBuffer(s.buffer, s.bufferPos, s.bufferEnd); }

enum class FillResult { Data, TimedOut, PeerClosed, Failed };

// Waits for more bytes on the data socket and appends what came (one
// receive; the caller compacted the buffer). A server without a connection
// has nothing to read: it only waits for the time-out.
FillResult Fill(TcpState& s, const Deadline& deadline, ErrorPlace pollFailed) {
  const bool idle = s.server != 0 && s.acceptedFd < 0;
  for (;;) {
    const int32_t slice = std::min(kPollSliceMs, deadline.RemainingMillis());
    if (idle) {
      platform::SleepMs(slice);
    } else {
      const int32_t fd = DataFd(s);
      const platform::WaitResult w = platform::WaitReadable(fd, slice);
      if (w == platform::WaitResult::Failed) throw RaiseZError(ZErrorCode::Device, pollFailed);
      if (w == platform::WaitResult::Ready) {
        const ptrdiff_t r =
            platform::ReceiveSome(fd, s.buffer + s.bufferEnd, kReadBufferSize - s.bufferEnd);
        if (r > 0) {
          s.bufferEnd += static_cast<uint32_t>(r);
          return FillResult::Data;
        }
        if (r == 0) return FillResult::PeerClosed;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FillResult::Failed;
      }
    }
    CheckBreak();
    if (deadline.Expired()) return FillResult::TimedOut;
  }
}

// The first n unconsumed bytes as a string value; `consumed` bytes (n and
// the terminator after them) leave the buffer.
const ORXValue* Take(TcpState& s, size_t n, size_t consumed) {
  const ORXValue* v = MakeStringValue(s.buffer + s.bufferPos, static_cast<uint32_t>(n));
  s.bufferPos += static_cast<uint32_t>(consumed);
  if (s.bufferPos == s.bufferEnd) DropBuffered(s);
  return v;
}

const ORXValue* TakeAll(TcpState& s) {
  const size_t left = s.bufferEnd - s.bufferPos;
  return Take(s, left, left);
}

Deadline DeadlineOf(const ORXValue* timeout) {
  return timeout == nullptr ? Deadline::Never() : Deadline::AfterMillis(TimeoutToMillis(timeout));
}

struct ReadPlaces {
  ErrorPlace pollFailed;
  ErrorPlace endOfFile;
};

// The data socket can give no more. An accepted connection is dropped with
// no error (the server listens again); a client that the peer closed raises
// DEVICE once nothing it sent is left; a client whose receive failed loses
// its socket and reports the end of file. True when the READ should return
// the bytes it has (maybe none); raises otherwise.
bool EndOfData(DeviceRecord* device, TcpState& s, FillResult why, bool haveBytes,
               const ReadPlaces& places) {
  if (s.acceptedFd >= 0) {
    platform::CloseDescriptor(&s.acceptedFd);
    return true;  // the caller returns the bytes, then the buffer is empty
  }
  device->endOfFile = 1;
  if (why == FillResult::PeerClosed) {
    s.peerClosed = 1;
    if (haveBytes) return true;
    throw RaiseZError(ZErrorCode::Device, place::TcpPeerClosedMain);
  }
  SetKeyBytes(device, nullptr, 0);
  platform::CloseDescriptor(&s.mainFd);
  if (!haveBytes && TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, places.endOfFile);
  return true;
}

void CheckReadable(const TcpState& s, ErrorPlace noSocket, ErrorPlace notReadable) {
  if (s.mainFd < 0) throw RaiseZError(ZErrorCode::Device, noSocket);
  if (s.readable == 0) throw RaiseZError(ZErrorCode::Read, notReadable);
}

const ORXValue* TcpReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                           const ORXValue* timeout) {
  TcpState& s = State(device);
  CheckReadable(s, place::TcpReadNoSocket, place::TcpReadNotReadable);
  const size_t limit = ReadLengthLimit(maxLength);
  if (limit == 0) return EmptyValue();
  const bool text = s.textMode != 0;
  const std::string_view terminator = TerminatorText(s);
  TerminatorMatcher matcher = text ? TerminatorMatcher() : TerminatorMatcher(terminator);
  const Deadline deadline = DeadlineOf(timeout);
  if (timeout != nullptr) WriteTest(1);
  const ReadPlaces places{place::TcpReadPollFailed, place::TcpReadEndOfFile};

  size_t scanned = 0;  // bytes of this READ already looked at
  for (;;) {
    const ReadEnd end = ScanForReadEnd(s.buffer + s.bufferPos, s.bufferEnd - s.bufferPos, &scanned,
                                       text, matcher, terminator, limit);
    if (end.found) {
      if (end.setKey) SetKeyBytes(device, end.key.data(), end.key.size());
      return Take(s, end.length, end.consumed);
    }
    const bool haveBytes = s.bufferEnd > s.bufferPos;
    if (s.peerClosed != 0 && s.acceptedFd < 0) {
      if (haveBytes) return TakeAll(s);
      throw RaiseZError(ZErrorCode::Device, place::TcpPeerClosedMain);
    }
    CompactBuffer(s);
    const FillResult r = Fill(s, deadline, places.pollFailed);
    if (r == FillResult::Data) continue;
    if (r == FillResult::TimedOut) {
      SetKeyBytes(device, nullptr, 0);
      WriteTest(0);
      return TakeAll(s);
    }
    EndOfData(device, s, r, haveBytes, places);
    return TakeAll(s);
  }
}

const ORXValue* TcpReadChar(DeviceRecord* device, CompileContext*, const ORXValue* timeout) {
  TcpState& s = State(device);
  CheckReadable(s, place::TcpReadCharPollFailedFirst, place::TcpReadCharNotReadable);
  const Deadline deadline = DeadlineOf(timeout);
  if (timeout != nullptr) WriteTest(1);
  const ReadPlaces places =
      timeout != nullptr
          ? ReadPlaces{place::TcpReadCharTimedPollFailed, place::TcpReadCharTimedEndOfFile}
          : ReadPlaces{place::TcpReadCharPollFailed, place::TcpReadCharEndOfFile};
  for (;;) {
    if (s.bufferPos < s.bufferEnd) {
      const uint8_t byte = s.buffer[s.bufferPos++];
      if (s.bufferPos == s.bufferEnd) DropBuffered(s);
      SetKeyBytes(device, &byte, 1);
      return PushInt32(byte);
    }
    if (s.peerClosed != 0 && s.acceptedFd < 0) {
      throw RaiseZError(ZErrorCode::Device, place::TcpPeerClosedMain);
    }
    CompactBuffer(s);
    const FillResult r = Fill(s, deadline, places.pollFailed);
    if (r == FillResult::Data) continue;
    SetKeyBytes(device, nullptr, 0);
    if (r == FillResult::TimedOut) {
      WriteTest(0);
    } else {
      EndOfData(device, s, r, false, places);
    }
    return PushInt32(-1);
  }
}

// ---- Writing.

struct WritePlaces {
  ErrorPlace notWritable;
  ErrorPlace noSocket;
};

int32_t CheckWritable(const TcpState& s, const WritePlaces& places) {
  if (s.writable == 0) throw RaiseZError(ZErrorCode::Write, places.notWritable);
  if (s.mainFd < 0) throw RaiseZError(ZErrorCode::Device, places.noSocket);
  return DataFd(s);
}

// Sends every byte, waiting in slices while the send buffer is full. A
// peer that has gone (EPIPE, ECONNRESET), a socket that is not connected
// (a server without a connection) or any other failure raises WRITE: no
// byte is ever dropped silently.
void SendAll(int32_t fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ptrdiff_t w = platform::SendSome(fd, p, std::min(n, kWritePiece));
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (platform::WaitWritable(fd, kPollSliceMs) == platform::WaitResult::Failed) {
        throw RaiseZError(ZErrorCode::Write, place::TcpSendFailed);
      }
      CheckBreak();
      continue;
    }
    throw RaiseZError(ZErrorCode::Write, place::TcpSendFailed);
  }
}

void TcpWriteStr(DeviceRecord* device, const ORXValue* value) {
  const int32_t fd =
      CheckWritable(State(device), {place::TcpWriteStrNotWritable, place::TcpWriteStrNoSocket});
  char text[64];
  const TextView t = ValueText(value, text);
  SendAll(fd, t.bytes, static_cast<size_t>(t.length));
}

void TcpWriteChar(DeviceRecord* device, const ORXValue* code) {
  const int32_t fd =
      CheckWritable(State(device), {place::TcpWriteCharNotWritable, place::TcpWriteCharNoSocket});
  const int32_t n = ValueToInt32(code);
  if (n < 0) return;
  const auto byte = static_cast<uint8_t>(n & 0xFF);
  SendAll(fd, &byte, 1);
}

void TcpWriteTAB(DeviceRecord* device, const ORXValue* column) {
  const int32_t fd =
      CheckWritable(State(device), {place::TcpWriteTabNotWritable, place::TcpWriteTabNoSocket});
  // The operand is a count of blanks: the device keeps no $X.
  int32_t n = ValueToInt32(column);
  uint8_t blanks[256];
  std::memset(blanks, ' ', sizeof blanks);
  while (n > 0) {
    const int32_t piece = std::min<int32_t>(n, static_cast<int32_t>(sizeof blanks));
    SendAll(fd, blanks, static_cast<size_t>(piece));
    n -= piece;
  }
}

void TcpWriteNL(DeviceRecord* device) {
  TcpState& s = State(device);
  const int32_t fd = CheckWritable(s, {place::TcpWriteNLNotWritable, place::TcpWriteNLNoSocket});
  static constexpr uint8_t kCrLf[2] = {'\r', '\n'};
  if (s.textMode != 0) {
    SendAll(fd, kCrLf, 2);
  } else {
    SendAll(fd, kCrLf + 1, 1);
  }
}

void TcpWriteFF(DeviceRecord*) {}  // WRITE # sends nothing

// ---- USE, CLOSE and the key slots.

// Waits for the next connection of a server; false when the deadline came
// first.
bool AcceptNext(TcpState& s, const Deadline& deadline) {
  for (;;) {
    const int32_t fd = platform::AcceptConnection(s.mainFd);
    if (fd >= 0) {
      s.acceptedFd = fd;
      DropBuffered(s);
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
      throw RaiseZError(ZErrorCode::Device, place::TcpAcceptFailed);
    }
    const int32_t slice = std::min(kPollSliceMs, deadline.RemainingMillis());
    if (platform::WaitReadable(s.mainFd, slice) == platform::WaitResult::Failed) {
      throw RaiseZError(ZErrorCode::Device, place::TcpAcceptFailed);
    }
    CheckBreak();
    if (deadline.Expired() && platform::WaitReadable(s.mainFd, 0) != platform::WaitResult::Ready) {
      return false;
    }
  }
}

void TcpUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue*) {
  TcpState& s = State(device);
  // A peer that has closed with nothing left unread: a server's connection
  // goes quietly, a client's closed connection is reported.
  if (s.bufferPos == s.bufferEnd) {
    if (s.acceptedFd >= 0) {
      if (platform::PeerHasClosed(s.acceptedFd)) DropAccepted(s);
    } else if (s.server == 0 && s.mainFd >= 0 &&
               (s.peerClosed != 0 || platform::PeerHasClosed(s.mainFd))) {
      s.peerClosed = 1;
      throw RaiseZError(ZErrorCode::Device, place::TcpPeerClosedMain);
    }
  }
  ApplyModeAndTerm(s, pairs, count);
  if (DeviceParamFlag("ACCEPT", pairs, count) == 0) return;
  DropAccepted(s);
  if (s.mainFd < 0 || s.server == 0) throw RaiseZError(ZErrorCode::Device, place::TcpAcceptFailed);
  const ORXValue* ato = DeviceParamValue("ATO", pairs, count);
  const Deadline deadline = DeadlineOf(ato);
  if (ato != nullptr) WriteTest(1);
  if (!AcceptNext(s, deadline)) WriteTest(0);
}

void TcpClose(DeviceRecord* device, const DeviceParams*, uint32_t) {
  TcpState& s = State(device);
  platform::CloseDescriptor(&s.acceptedFd);
  platform::CloseDescriptor(&s.mainFd);
  FreeTerminator(s);
  std::free(s.buffer);
  s.buffer = nullptr;
  DropBuffered(s);
}

const ORXValue* TcpKeyText(DeviceRecord* device, CompileContext*) { return GetKeyText(device); }

// The named open TCP device (null when not open or of another kind).
DeviceRecord* FindTcp(const ORXValue* name) {
  DeviceRecord* d = FindDevice(name);
  return d != nullptr && d->ops.Close == TcpClose ? d : nullptr;
}

const ORXValue* SocketValue(int32_t fd) { return PushInt64(fd >= 0 ? fd : 0); }

}  // namespace

DeviceRecord* OpenTcpDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                            int32_t timeoutMs) {
  StringStackGuard guard;
  const ORXValue* nameText = nullptr;
  ToStringValue(name, &nameText);
  const auto* bytes = reinterpret_cast<const char*>(StringData(nameText));
  const size_t length = StringLength(nameText);
  if (std::memchr(bytes, 0, length) != nullptr) {
    throw RaiseZError(ZErrorCode::Device, place::OpenNameHasNul);
  }
  const std::string_view address =
      length >= kPrefixLength ? std::string_view(bytes + kPrefixLength, length - kPrefixLength)
                              : std::string_view();
  platform::IgnoreBrokenPipeSignal();

  bool server = false;
  int32_t fd = -1;
  if (const ORXValue* handle = DeviceParamValue("SOCKET", pairs, count)) {
    fd = AdoptSocket(handle, &server);
  } else {
    fd = OpenAddress(address, timeoutMs, &server);
  }
  if (fd < 0) return nullptr;

  auto* buffer = static_cast<uint8_t*>(std::malloc(kReadBufferSize));
  DeviceRecord* device = nullptr;
  try {
    if (buffer == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
    device = AllocDevice(nameText);
    TcpState& s = State(device);
    s.buffer = buffer;
    s.mainFd = fd;
    s.acceptedFd = -1;
    s.server = server ? 1 : 0;
    s.readable = 1;
    s.writable = 1;
    s.textMode = 0;
    ApplyModeAndTerm(s, pairs, count);
  } catch (...) {
    if (device != nullptr) {
      FreeTerminator(State(device));
      ReleaseDeviceSlot(device);
    }
    std::free(buffer);
    platform::CloseDescriptor(&fd);
    throw;
  }

  DeviceOps& ops = device->ops;
  ops.ReadStr = TcpReadStr;
  ops.ReadChar = TcpReadChar;
  ops.WriteStr = TcpWriteStr;
  ops.WriteChar = TcpWriteChar;
  ops.WriteTAB = TcpWriteTAB;
  ops.WriteNL = TcpWriteNL;
  ops.WriteFF = TcpWriteFF;
  ops.Close = TcpClose;
  ops.GetKEY = TcpKeyText;
  ops.GetZB = TcpKeyText;
  ops.SetKEY = SetKeyText;
  ops.GetZA = ZeroValue;
  ops.Use = TcpUse;
  return device;
}

const ORXValue* TcpSocketHandle(const ORXValue* name) {
  DeviceRecord* d = name != nullptr ? FindTcp(name) : CurrentDevice();
  if (d == nullptr || d->ops.Close != TcpClose) {
    throw RaiseZError(ZErrorCode::Function,
                      name != nullptr ? place::TcpSocketHandleOfNotTcp : place::TcpSocketHandleNotTcp);
  }
  return SocketValue(State(d).mainFd);
}

const ORXValue* TcpAcceptedSocket(const ORXValue* name) {
  DeviceRecord* d = name != nullptr ? FindTcp(name) : CurrentDevice();
  if (d == nullptr || d->ops.Close != TcpClose) {
    if (name != nullptr) throw RaiseZError(ZErrorCode::Device, place::TcpAcceptedSocketOfNotTcp);
    throw RaiseZError(ZErrorCode::Function, place::TcpAcceptedSocketNotTcp);
  }
  return SocketValue(State(d).acceptedFd);
}

namespace {

// The peer's address of the named device's data socket.
bool PeerOf(const ORXValue* name, uint32_t* address) {
  DeviceRecord* d = FindTcp(name);
  if (d == nullptr) return false;
  const int32_t fd = DataFd(State(d));
  return fd >= 0 && platform::PeerAddress(fd, address);
}

const ORXValue* TextValue(const std::string& text) {
  return MakeStringValue(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()));
}

}  // namespace

const ORXValue* TcpPeerName(const ORXValue* name) {
  uint32_t address = 0;
  std::string host;
  if (!PeerOf(name, &address) || !platform::ReverseLookup(address, &host)) host.clear();
  return TextValue(host);
}

const ORXValue* TcpPeerAddress(const ORXValue* name) {
  uint32_t address = 0;
  return TextValue(PeerOf(name, &address) ? platform::DottedAddress(address) : std::string());
}

int32_t TcpLocalPort(DeviceRecord* device) {
  if (device == nullptr || device->ops.Close != TcpClose) return -1;
  const int32_t fd = State(device).mainFd;
  return fd >= 0 ? platform::LocalPort(fd) : -1;
}

}  // namespace orx
