// orx_ops_new.cpp - handlers of NEW, ZNEW, the argumentless and exclusive
// forms of KILL, KVALUE and KSUBSCRIPTS, and the argumentless WRITE (the
// operations are in orx_new.h).
//
// Names arrive on the operand stack as local references (or, from a NEW
// list, as name strings); an exclusive list is n such words with n in the
// tape behind the opcode. Anything else means the byte code is out of step
// with this interpreter: BYTECODE. Every handler ends its command.
#include <cstring>

#include "interp/orx_interp.h"
#include "interp/orx_new.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx::ops {

namespace {

// List markers of the NEW list (opcodes 0x96 and 0x9A).
constexpr uint8_t kNewListMark = 0x96;
constexpr uint8_t kNewListName = 0x9A;
// Markers of the KILL list (opcodes 0x8E and 0x92).
constexpr uint8_t kKillListMark = 0x8E;
constexpr uint8_t kKillListReference = 0x92;
// An exclusive list holds at most this many names (its count is one byte).
constexpr int32_t kMaxListedNames = 255;

// Pops one name: a local reference or a string holding the name.
ORXValue* PopName() {
  const ORXValue* word = PopOperand();
  if (word == nullptr) ThrowByteCode();
  if (Head(word) == kHeadReference) {
    int32_t kind;
    std::memcpy(&kind, ValueBytes(word) + reference::kKind, 4);
    if (kind != 1) ThrowByteCode();
  } else if (!IsString(word)) {
    ThrowByteCode();
  }
  return const_cast<ORXValue*>(word);
}

// Reads the count operand and pops that many names into names (in source
// order); returns the count.
int32_t PopNameList(Interp& in, const ORXValue* (&names)[kMaxListedNames]) {
  const int32_t count = ReadU8(in);
  if (count == 0) ThrowByteCode();
  for (int32_t i = count - 1; i >= 0; --i) names[i] = PopName();
  return count;
}

template <void (*Operation)(const ORXValue* const*, int32_t)>
void RunExclusive(Interp& in) {
  const ORXValue* names[kMaxListedNames];
  const int32_t count = PopNameList(in, names);
  Operation(names, count);
  EndCommand(in);
}

}  // namespace

// 0x8F, which the compiler never emits: takes a KILL list off the stack
// (a 0x92 marker over each reference, down to the 0x8E mark) and kills
// nothing.
void ExecKillList(Interp& in) {
  const uint64_t floor = Frame(in).operandMark;
  for (;;) {
    const uint64_t depth = OperandStackDepth();
    if (depth <= floor) ThrowByteCode();
    const uint8_t marker = gOperandStack.area[depth - 1];
    if (marker == kKillListMark) {
      PopListMarker();
      break;
    }
    if (marker != kKillListReference) ThrowByteCode();
    PopListMarker();
    if (OperandStackDepth() < floor + kOperandWordSize) ThrowByteCode();
    PopOperand();
  }
  EndCommand(in);
}

void ExecNewAll(Interp& in) {
  NewAllLocals();
  EndCommand(in);
}

void ExecNew(Interp& in) {
  NewName(PopName(), nullptr, -1, 1);
  EndCommand(in);
}

void ExecNewList(Interp& in) {
  for (;;) {
    const uint8_t marker = PopListMarker();
    if (marker == kNewListMark) break;
    if (marker != kNewListName) ThrowByteCode();
    NewName(PopName(), nullptr, -1, 1);
  }
  EndCommand(in);
}

void ExecNewWithValue(Interp& in) {
  const ORXValue* value = PopValue(in);
  ORXValue* name = PopName();
  if (value == nullptr) ThrowByteCode();
  NewNameWithValue(name, value, nullptr);
  EndCommand(in);
}

void ExecNewExclusive(Interp& in) { RunExclusive<NewExclusive>(in); }

void ExecKillAll(Interp& in) {
  KillAllLocals();
  EndCommand(in);
}

void ExecKillExclusive(Interp& in) { RunExclusive<KillExclusive>(in); }

void ExecFeKValueAll(Interp& in) {
  KvalueAllLocals();
  EndCommand(in);
}

void ExecFeKValueExclusive(Interp& in) { RunExclusive<KvalueExclusive>(in); }

void ExecFeKSubscriptsAll(Interp& in) {
  KsubscriptsAllLocals();
  EndCommand(in);
}

void ExecFeKSubscriptsExclusive(Interp& in) { RunExclusive<KsubscriptsExclusive>(in); }

void ExecFeZNewAll(Interp& in) {
  ZNewAllLocals();
  EndCommand(in);
}

void ExecFeZNew(Interp& in) {
  ZNewName(PopName());
  EndCommand(in);
}

void ExecFeZNewList(Interp& in) { RunExclusive<ZNewExclusive>(in); }

void ExecWriteAllLocals(Interp& in) {
  WriteAllLocals();
  EndCommand(in);
}

}  // namespace orx::ops
