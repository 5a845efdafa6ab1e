// rt_dev_store.cpp - the variable-store device (contract in rt_dev_store.h).
//
// The device holds no data of its own: every write reads the current node,
// appends and SETs it again, every read fetches the node and copies from the
// read offset. What the record keeps (StoreState, plus the common key text
// and end-of-file fields of the DeviceRecord):
//
//   position     a heap copy of the current last subscript (never null while
//                the device is open);
//   readOffset   bytes of the current node already read; every move to
//                another node sets it to 0;
//   writeColumn  bytes written since the last line end (WRITE ?n in text
//                mode);
//   readAllowed / writeAllowed  exactly one is 1 (writing after OPEN);
//   textMode, eol  the two switches that decide how lines map onto nodes.
//
// States:
//
//   writing --USE R--> reading (position back to the name's last subscript)
//   reading --USE W--> writing (current node cut to the bytes read)
//   reading --READ finds nothing left and no later node--> at end ($ZEOF 1;
//           the next READ clears the flag and looks again)
//   reading --READ uses up the last node of a string level--> behind it
//           (pastEnd; left by a move to a later node, USE R or USE W)
//   any --CLOSE--> closed
//
// Moving on (Advance): the next node of the level by $ORDER, else
// position+1. Reading (and OPEN for reading) moves there only when
// position+1 collates after the position (a numeric position); after a
// string subscript the device stays on the last node and stands behind it
// (pastEnd), so the READ after it reports the end instead of meeting the
// first node of the level again. A READ behind the last node moves on when
// a node was added after it since; writing from there starts at
// position+1, where it would have started without the stop.
//
// Every access parses the device's name again, builds the node's reference
// on the string stack and puts the stack back before it returns; a READ or
// WRITE therefore leaves only its result on the stack, however many nodes
// it crosses. Positions and offsets change only after the variable layers
// have answered, so an error leaves the device where it was.
#include "dev/rt_dev_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/rt_binary_oper.h"
#include "core/rt_collate.h"
#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "core/rt_linear.h"
#include "dev/rt_dev_util.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr char kPrefix[] = "|STORE|";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

struct StoreState {
  // The binary-mode terminator: a malloc'd string image (u16 length,
  // bytes), or null for none.
  uint8_t* terminator;
  // A malloc'd value image of the current last subscript.
  uint8_t* position;
  uint32_t readOffset;
  uint32_t writeColumn;
  uint32_t eol;
  uint8_t readAllowed;
  uint8_t writeAllowed;
  uint8_t textMode;
  // 1 while the device stands behind the last node of a level whose next
  // position (position+1) would collate before it: the position is that
  // last node, and nothing of it is left to read.
  uint8_t pastEnd;
};

StoreState& State(DeviceRecord* device) { return DeviceKindState<StoreState>(device); }

const ORXValue* Position(const StoreState& s) { return AsValue(s.position); }

bool TrapOnEof() { return CreateJobRecord()->trapOnEof != 0; }

bool IsEmptyString(const ORXValue* v) { return IsString(v) && StringLength(v) == 0; }

// A malloc'd copy of a value image; MEMORY when the heap has no room.
uint8_t* HeapCopy(const ORXValue* v) {
  const auto size = static_cast<size_t>(ValueSize(v));
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (copy == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
  std::memcpy(copy, v, size);
  return copy;
}

void ReplacePosition(StoreState& s, const ORXValue* v) {
  uint8_t* copy = HeapCopy(v);
  std::free(s.position);
  s.position = copy;
}

// ---- Node access. Each function puts the string stack back before it
// returns, so that a long READ does not pile up fetched values.

// The variable part of a device name as a string value, pushed.
const ORXValue* VariableText(const char* deviceName) {
  const size_t length = std::strlen(deviceName);
  const size_t skip = std::min(length, kPrefixLength);
  return MakeStringValue(deviceName + skip, static_cast<uint32_t>(length - skip));
}

void SetLastSubscript(ORXValue* ref, const ORXValue* subscript) {
  const int32_t n = ReferenceSubscriptCount(ref);
  std::memcpy(ValueBytes(ref) + reference::kSubscripts + 8 * (n - 1), &subscript, sizeof subscript);
}

// The reference of the current node, pushed: the device's name parsed again
// with its last subscript replaced by the position (with an empty position
// the name's own last subscript stays, which is then the empty string too).
ORXValue* NodeReference(DeviceRecord* device) {
  ORXValue* ref = ParseNameText(VariableText(DeviceNameText(device)));
  const ORXValue* position = Position(State(device));
  if (!IsEmptyString(position)) SetLastSubscript(ref, PushValueCopy(position));
  return ref;
}

// The current node's value as $GET gives it, as text ("" for an empty
// position, which names no node to fetch).
std::string NodeText(DeviceRecord* device) {
  StringStackGuard guard;
  if (IsEmptyString(Position(State(device)))) return {};
  const ORXValue* value = RefGet(NodeReference(device));
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}

// SET of the current node (an empty position names the empty subscript,
// which the variable layers refuse unless null subscripts are allowed).
void SetNode(DeviceRecord* device, std::string_view text) {
  StringStackGuard guard;
  ORXValue* ref = ParseNameText(VariableText(DeviceNameText(device)));
  SetLastSubscript(ref, PushValueCopy(Position(State(device))));
  RefSet(ref, MakeStringValue(text.data(), static_cast<uint32_t>(text.size())));
}

// True when a node after the current one exists at the level.
bool LaterNodeExists(DeviceRecord* device) {
  StringStackGuard guard;
  return !IsEmptyString(RefOrder(NodeReference(device), nullptr));
}

enum class AdvanceRule {
  Always,      // writing: position+1 when no later node exists
  NeverBack,   // reading: stay when position+1 would not collate after it
};

// Moves to the next node. When the rule keeps the device where it was, it
// stands behind that node (pastEnd).
void Advance(DeviceRecord* device, AdvanceRule rule) {
  StringStackGuard guard;
  StoreState& s = State(device);
  const ORXValue* next = RefOrder(NodeReference(device), nullptr);
  if (IsEmptyString(next)) {
    next = OpAdd(Position(s), OneValue());
    if (rule == AdvanceRule::NeverBack && CollateCompare(next, Position(s)) <= 0) {
      s.pastEnd = 1;
      return;
    }
  }
  ReplacePosition(s, next);
  s.readOffset = 0;
  s.pastEnd = 0;
}

// A READ behind the last node: true when a node was added after it since,
// and the device has moved there; false at the end of the data.
bool ResumeAfterEnd(DeviceRecord* device) {
  if (!LaterNodeExists(device)) return false;
  Advance(device, AdvanceRule::Always);
  return true;
}

// Back to the name's last subscript, nothing read of it yet.
void Rewind(DeviceRecord* device) {
  StringStackGuard guard;
  const ORXValue* ref = ParseNameText(VariableText(DeviceNameText(device)));
  StoreState& s = State(device);
  ReplacePosition(s, ReferenceSubscript(ref, ReferenceSubscriptCount(ref) - 1));
  s.readOffset = 0;
  s.pastEnd = 0;
}

// Writing goes on where reading stopped: the bytes of the current node
// after the read offset go. Behind the last node it is the next position.
void StartWriting(DeviceRecord* device) {
  if (State(device).pastEnd != 0) Advance(device, AdvanceRule::Always);
  const std::string value = NodeText(device);
  const uint32_t offset = State(device).readOffset;
  if (value.size() > offset) SetNode(device, std::string_view(value).substr(0, offset));
}

// Appends to the current node; what passes the longest string spills into
// the next node, which it replaces.
void Append(DeviceRecord* device, std::string_view text) {
  const std::string value = NodeText(device);
  if (value.size() + text.size() <= kMaxStringLength) {
    SetNode(device, value + std::string(text));
    return;
  }
  const size_t fits = kMaxStringLength - value.size();
  SetNode(device, value + std::string(text.substr(0, fits)));
  Advance(device, AdvanceRule::Always);
  SetNode(device, text.substr(fits));
}

// ---- Reading.

// READ x#n: at most n bytes (0 for n of 0 or less, which IoReadStr answers
// without calling the device).
size_t ReadLimit(const ORXValue* maxLength) {
  if (maxLength == nullptr) return kMaxStringLength;
  return static_cast<size_t>(std::clamp<int32_t>(ValueToInt32(maxLength), 0, kMaxStringLength));
}

const ORXValue* EndOfData(DeviceRecord* device, ErrorPlace where) {
  device->endOfFile = 1;
  if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, where);
  return EmptyValue();
}

// Drops the line feed's CR from the result and sets $KEY to the line end.
void EndLine(DeviceRecord* device, std::string& result) {
  const bool cr = !result.empty() && result.back() == '\r';
  if (cr) result.pop_back();
  SetKeyBytes(device, cr ? "\r\n" : "\n", cr ? 2 : 1);
}

const ORXValue* Result(const std::string& bytes) {
  return MakeStringValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Text mode with EOL: one node per READ.
const ORXValue* ReadLine(DeviceRecord* device, size_t limit) {
  StoreState& s = State(device);
  if (s.pastEnd != 0 && !ResumeAfterEnd(device)) return EndOfData(device, place::StoreDeviceReadEndOfFileEol);
  const std::string value = NodeText(device);
  if (s.readOffset >= value.size()) {
    if (!LaterNodeExists(device)) return EndOfData(device, place::StoreDeviceReadEndOfFileEol);
    Advance(device, AdvanceRule::Always);
    return EmptyValue();
  }
  std::string result;
  uint32_t offset = s.readOffset;
  bool lineEnd = false;
  while (offset < value.size() && result.size() < limit) {
    const char byte = value[offset++];
    if (byte == '\n') {
      lineEnd = true;
      break;
    }
    result.push_back(byte);
  }
  s.readOffset = offset;
  if (lineEnd) EndLine(device, result);
  if (s.readOffset >= value.size()) Advance(device, AdvanceRule::NeverBack);
  return Result(result);
}

// EOL 0 or binary mode: the nodes are one stream. In text mode a line feed
// ends the READ; in binary mode the terminator does.
const ORXValue* ReadStream(DeviceRecord* device, size_t limit) {
  StoreState& s = State(device);
  const bool text = s.textMode != 0;
  const std::string_view terminator = HeapTerminatorText(s.terminator);
  TerminatorMatcher matcher = text ? TerminatorMatcher() : TerminatorMatcher(terminator);
  std::string result;
  for (bool more = s.pastEnd == 0 || ResumeAfterEnd(device); more;) {
    const std::string value = NodeText(device);
    while (s.readOffset < value.size() && result.size() < limit) {
      const char byte = value[s.readOffset++];
      if (text && byte == '\n') {
        EndLine(device, result);
        if (s.readOffset >= value.size()) Advance(device, AdvanceRule::NeverBack);
        return Result(result);
      }
      result.push_back(byte);
      if (!text) {
        const TerminatorMatch m = matcher.Feed(static_cast<unsigned char>(byte));
        if (m.Found()) {
          result.resize(result.size() - m.length);
          SetKeyBytes(device, terminator.data(), m.length);
          return Result(result);
        }
      }
    }
    if (result.size() >= limit) return Result(result);
    // The node is used up: on to the next one that exists.
    more = LaterNodeExists(device);
    if (more) Advance(device, AdvanceRule::Always);
    CheckBreak();
  }
  if (!result.empty()) return Result(result);
  return EndOfData(device, text ? place::StoreDeviceReadEndOfFileText : place::StoreDeviceReadEndOfFileBinary);
}

const ORXValue* StoreReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                             const ORXValue*) {
  StoreState& s = State(device);
  if (s.readAllowed == 0) throw RaiseZError(ZErrorCode::Read, place::StoreDeviceReadWhileWriting);
  device->endOfFile = 0;
  const size_t limit = ReadLimit(maxLength);
  if (limit == 0) return EmptyValue();
  if (s.textMode != 0 && s.eol != 0) return ReadLine(device, limit);
  return ReadStream(device, limit);
}

// READ *: the nodes are one stream whatever the mode; $KEY is not changed.
const ORXValue* StoreReadChar(DeviceRecord* device, CompileContext*, const ORXValue*) {
  StoreState& s = State(device);
  if (s.readAllowed == 0) throw RaiseZError(ZErrorCode::Read, place::StoreDeviceReadCharWhileWriting);
  device->endOfFile = 0;
  for (bool more = s.pastEnd == 0 || ResumeAfterEnd(device); more;) {
    const std::string value = NodeText(device);
    if (s.readOffset < value.size()) {
      const auto byte = static_cast<unsigned char>(value[s.readOffset++]);
      return PushInt32(byte);
    }
    more = LaterNodeExists(device);
    if (more) Advance(device, AdvanceRule::Always);
    CheckBreak();
  }
  device->endOfFile = 1;
  if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::StoreDeviceReadCharEndOfFile);
  return PushInt32(-1);
}

// ---- Writing.

void CheckWritable(DeviceRecord* device, ErrorPlace where) {
  if (State(device).writeAllowed == 0) throw RaiseZError(ZErrorCode::Write, where);
}

void StoreWriteStr(DeviceRecord* device, const ORXValue* value) {
  CheckWritable(device, place::StoreDeviceWriteStrWhileReading);
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  Append(device, std::string_view(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length)));
  State(device).writeColumn += static_cast<uint32_t>(text.length);
}

void StoreWriteChar(DeviceRecord* device, const ORXValue* code) {
  CheckWritable(device, place::StoreDeviceWriteCharWhileReading);
  StoreState& s = State(device);
  // The low 8 bits of the code: WRITE *-1 stores the byte 255.
  const char byte = static_cast<char>(ValueToInt32(code) & 0xFF);
  if (NodeText(device).size() >= kMaxStringLength) {
    Advance(device, AdvanceRule::Always);
    if (s.textMode != 0 && s.eol != 0) s.writeColumn = 0;
  }
  Append(device, std::string_view(&byte, 1));
  s.writeColumn += 1;
}

void StoreWriteTAB(DeviceRecord* device, const ORXValue* column) {
  CheckWritable(device, place::StoreDeviceWriteTabWhileReading);
  StoreState& s = State(device);
  int64_t n = std::min<int64_t>(ValueToInt32(column), kMaxStringLength);
  if (s.textMode != 0) n -= s.writeColumn;
  if (n < 1) return;
  Append(device, std::string(static_cast<size_t>(n), ' '));
  s.writeColumn += static_cast<uint32_t>(n);
}

void StoreWriteNL(DeviceRecord* device) {
  CheckWritable(device, place::StoreDeviceWriteNLWhileReading);
  StoreState& s = State(device);
  if (s.textMode != 0 && s.eol != 0) {
    // The line just ended and the new one both exist, the new one empty.
    Append(device, {});
    Advance(device, AdvanceRule::Always);
    Append(device, {});
  } else {
    Append(device, s.textMode != 0 ? std::string_view("\r\n") : std::string_view("\n"));
  }
  s.writeColumn = 0;
}

// The next write starts a new node; nothing is written.
void StoreWriteFF(DeviceRecord* device) {
  CheckWritable(device, place::StoreDeviceWriteFFWhileReading);
  Advance(device, AdvanceRule::Always);
  State(device).writeColumn = 0;
}

// ---- USE, CLOSE.

// MODE, TERM and EOL. A W that finds the device writing already changes
// nothing: cutting the current node to the read offset then would throw
// away the line being written.
void ApplyParams(DeviceRecord* device, const DeviceParams* pairs, uint32_t count) {
  StoreState& s = State(device);
  const bool wasWriting = s.writeAllowed != 0;
  bool readWriteChosen = false;
  if (const ORXValue* mode = PositionalOrKeywordParam("MODE", 1, pairs, count)) {
    char buffer[64];
    const TextView letters = ValueText(mode, buffer);
    for (int64_t i = 0; i < letters.length; ++i) {
      switch (letters.bytes[i]) {
        case 'B': case 'b':
          s.textMode = 0;
          s.writeColumn = 0;
          break;
        case 'T': case 't':
          if (s.textMode == 0) s.writeColumn = 0;
          s.textMode = 1;
          break;
        case 'R': case 'r':
          s.readAllowed = 1;
          s.writeAllowed = 0;
          readWriteChosen = true;
          break;
        case 'W': case 'w':
          s.writeAllowed = 1;
          s.readAllowed = 0;
          readWriteChosen = true;
          break;
        default: break;
      }
    }
  }
  if (readWriteChosen) {
    if (s.readAllowed != 0) {
      Rewind(device);
    } else if (!wasWriting) {
      StartWriting(device);
    }
  }
  if (s.textMode == 0) {
    if (const ORXValue* term = PositionalOrKeywordParam("TERM", 2, pairs, count)) {
      ReplaceHeapTerminator(s.terminator, term);
    }
  }
  if (const ORXValue* eol = PositionalOrKeywordParam("EOL", 3, pairs, count)) {
    s.eol = ValueIsTrue(eol) ? 1 : 0;
  }
}

void StoreUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue*) {
  ApplyParams(device, pairs, count);
}

void FreeState(DeviceRecord* device) {
  StoreState& s = State(device);
  FreeHeapTerminator(s.terminator);
  std::free(s.position);
  s.position = nullptr;
}

// Nothing to write back: every write has SET its node already.
void StoreClose(DeviceRecord* device, const DeviceParams*, uint32_t) {
  FreeState(device);
  SetKeyBytes(device, nullptr, 0);
}

const ORXValue* StoreKeyText(DeviceRecord* device, CompileContext*) { return GetKeyText(device); }

// True when the parsed name is one the device can use: a local or global
// with a name and at least one subscript.
bool UsableVariable(const ORXValue* ref) {
  int32_t kind;
  std::memcpy(&kind, ValueBytes(ref) + reference::kKind, 4);
  if (kind != static_cast<int32_t>(reference::kLocal) && kind != static_cast<int32_t>(reference::kGlobal)) {
    return false;
  }
  const ORXValue* name;
  std::memcpy(&name, ValueBytes(ref) + reference::kName, sizeof name);
  return name != nullptr && !IsEmptyString(name) && ReferenceSubscriptCount(ref) > 0;
}

}  // namespace

DeviceRecord* OpenStoreDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count) {
  StringStackGuard guard;
  const ORXValue* nameText = nullptr;
  ToStringValue(name, &nameText);
  // The name is parsed before a record is taken: a name that does not parse
  // raises, and one the device cannot use opens nothing.
  const uint16_t length = StringLength(nameText);
  const size_t skip = std::min<size_t>(length, kPrefixLength);
  const ORXValue* ref =
      ParseNameText(MakeStringValue(StringData(nameText) + skip, static_cast<uint32_t>(length - skip)));
  if (!UsableVariable(ref)) return nullptr;

  DeviceRecord* device = AllocDevice(nameText);
  StoreState& s = State(device);
  try {
    s.position = HeapCopy(ReferenceSubscript(ref, ReferenceSubscriptCount(ref) - 1));
    s.writeAllowed = 1;
    s.textMode = 1;
    s.eol = 1;
    ApplyParams(device, pairs, count);
    if (s.writeAllowed != 0) StartWriting(device);
    // The device begins at the node after the name's last subscript (when
    // reading, never at one before it).
    Advance(device, s.readAllowed != 0 ? AdvanceRule::NeverBack : AdvanceRule::Always);
  } catch (...) {
    FreeState(device);
    ReleaseDeviceSlot(device);
    throw;
  }

  DeviceOps& ops = device->ops;
  ops.ReadStr = StoreReadStr;
  ops.ReadChar = StoreReadChar;
  ops.WriteStr = StoreWriteStr;
  ops.WriteChar = StoreWriteChar;
  ops.WriteTAB = StoreWriteTAB;
  ops.WriteNL = StoreWriteNL;
  ops.WriteFF = StoreWriteFF;
  ops.Close = StoreClose;
  ops.GetKEY = StoreKeyText;
  ops.SetKEY = SetKeyText;
  ops.Use = StoreUse;
  return device;
}

const ORXValue* StorePosition(DeviceRecord* device) {
  if (device == nullptr || device->ops.Close != StoreClose) return nullptr;
  return PushValueCopy(Position(State(device)));
}

uint32_t StoreReadOffset(DeviceRecord* device) {
  if (device == nullptr || device->ops.Close != StoreClose) return 0;
  return State(device).readOffset;
}

}  // namespace orx
