// orx_ops_io.cpp - the handlers of input and output: WRITE and its format
// items, READ, OPEN, USE, CLOSE, ZZDUMP, the device special variables and
// their SET targets. Each hands its operands to the device layer
// (dev/rt_dev.h), which runs the operation of the current device.
//
// Device parameters. OPEN, USE and CLOSE carry n parameter pairs on the
// operand stack, keyword word first (null for a positional parameter), then
// value word (null for a keyword that stands alone), in source order. They
// are taken off the stack at once, each word turned into a value, and passed
// as DeviceParam pairs.
//
// Job thread only, like the whole interpreter.
#include <cstdint>
#include <cstring>

#include "compiler/orx_parser_break.h"
#include "core/rt_stack.h"
#include "dev/rt_dev.h"
#include "func/rt_func_ref.h"
#include "interp/orx_interp.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// The largest count the compiler writes; a larger one is byte code out of
// step.
constexpr uint32_t kMaxPairs = static_cast<uint32_t>(kMaxDeviceParameters);

// Pops n parameter pairs into pairs[0..n), in source order.
void PopDeviceParams(Interp& in, uint32_t n, DeviceParam* pairs) {
  if (n > kMaxPairs) ThrowByteCode();
  const ORXValue* words[2 * kMaxPairs];
  PopOperands(words, 2u * n);
  for (uint32_t i = 0; i < n; ++i) {
    const ORXValue* keyword = words[2 * i];
    const ORXValue* value = words[2 * i + 1];
    pairs[i].Keyword = keyword == nullptr ? nullptr : RefValue(keyword, nullptr);
    pairs[i].Value = value == nullptr ? nullptr : RefValue(value, nullptr);
  }
  (void)in;
}

const ORXValue* PopRequiredValue(Interp& in) {
  const ORXValue* v = PopValue(in);
  if (v == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::IoArgumentOmitted);
  return v;
}

CompileContext* Context(Interp& in) { return in.frame->context; }

}  // namespace

namespace ops {

void ExecWriteValue(Interp& in) {
  IoWriteStr(PopRequiredValue(in));
  EndCommand(in);
}

void ExecWriteChar(Interp& in) {
  IoWriteChar(PopRequiredValue(in));
  EndCommand(in);
}

void ExecWriteTab(Interp& in) {
  IoWriteTAB(PopRequiredValue(in));
  EndCommand(in);
}

void ExecWriteFormFeed(Interp& in) {
  IoWriteFF();
  EndCommand(in);
}

void ExecWriteNewLine(Interp& in) {
  IoWriteNL();
  EndCommand(in);
}

// READ var#length:timeout: the value read is stored into the variable.
void ExecReadVariable(Interp& in) {
  const ORXValue* timeout = PopValue(in);
  const ORXValue* length = PopValue(in);
  ORXValue* target = PopReference(in);
  RefSet(target, IoReadStr(Context(in), length, timeout));
  EndCommand(in);
}

// READ *var:timeout: the character code (-1 for none) is stored.
void ExecReadChar(Interp& in) {
  const ORXValue* timeout = PopValue(in);
  ORXValue* target = PopReference(in);
  RefSet(target, IoReadChar(Context(in), timeout));
  EndCommand(in);
}

void ExecOpen(Interp& in) {
  const uint32_t n = ReadU8(in);
  const ORXValue* mnemonic = PopValue(in);
  const ORXValue* timeout = PopValue(in);
  DeviceParam pairs[kMaxPairs];
  PopDeviceParams(in, n, pairs);
  const ORXValue* name = PopRequiredValue(in);
  OpenDevice(name, pairs, n, timeout, mnemonic);
  EndCommand(in);
}

void ExecUse(Interp& in) {
  const uint32_t n = ReadU8(in);
  const ORXValue* mnemonic = PopValue(in);
  DeviceParam pairs[kMaxPairs];
  PopDeviceParams(in, n, pairs);
  const ORXValue* name = PopRequiredValue(in);
  UseDevice(name, pairs, n, mnemonic);
  EndCommand(in);
}

void ExecClose(Interp& in) {
  const uint32_t n = ReadU8(in);
  DeviceParam pairs[kMaxPairs];
  PopDeviceParams(in, n, pairs);
  const ORXValue* name = PopRequiredValue(in);
  CloseDevice(name, pairs, n);
  EndCommand(in);
}

void ExecCloseAll(Interp& in) {
  CloseAllDevices();
  EndCommand(in);
}

// SET targets of the device variables.
void ExecTargetX(Interp&) { PushOperand(PushSpecialTarget(kTargetX)); }
void ExecTargetY(Interp&) { PushOperand(PushSpecialTarget(kTargetY)); }
void ExecTargetKey(Interp&) { PushOperand(PushSpecialTarget(kTargetKey)); }
void ExecTargetDevice(Interp&) { PushOperand(PushSpecialTarget(kTargetDevice)); }

// The device special variables.
void ExecFePushX(Interp& in) { PushResult(IoGetX(Context(in))); }
void ExecFePushY(Interp& in) { PushResult(IoGetY(Context(in))); }
void ExecFePushKey(Interp& in) { PushResult(IoGetKEY(Context(in))); }
void ExecFePushZA(Interp& in) { PushResult(IoGetZA(Context(in))); }
void ExecFePushZB(Interp& in) { PushResult(IoGetZB(Context(in))); }
void ExecFePushIo(Interp& in) { PushResult(GetIO(Context(in))); }
void ExecFePushPrincipal(Interp& in) { PushResult(GetPrincipal(Context(in))); }
void ExecFePushZEof(Interp&) { PushResult(GetZEOF()); }
void ExecFePushDevice(Interp&) { PushResult(GetDeviceVar()); }

// WRITE /mnemonic(args): a DO of the label named by the mnemonic in the
// routine named by the current device's mnemonic space, the arguments
// passed by value. The operand n is 0 for a mnemonic without an argument
// list, else one more than the number of arguments.
void ExecMnemonicControl(Interp& in) {
  const uint32_t n = ReadU8(in);
  const uint32_t arguments = n == 0 ? 0 : n - 1;
  if (arguments > static_cast<uint32_t>(kMaxSubscripts)) ThrowByteCode();
  const ORXValue* values[kMaxSubscripts];
  for (uint32_t i = arguments; i > 0; --i) values[i - 1] = PopRequiredValue(in);
  const ORXValue* mnemonic = UpperCaseValue(PopRequiredValue(in));
  const ORXValue* space = GetMnemonicSpace(CurrentDevice());
  if (StringLength(space) == 0) throw RaiseMError(26, ZErrorCode::MnemSpace, place::IoMnemonicSpaceMissing);
  ORXValue* entry = PushEntryRef();
  EntryRefSet(entry, EntryRefPart::Label, mnemonic);
  EntryRefSet(entry, EntryRefPart::Routine, space);
  const int32_t count = n == 0 ? -1 : static_cast<int32_t>(arguments);
  std::memcpy(ValueBytes(entry) + kEntryRefCount, &count, 4);
  for (uint32_t i = 0; i < arguments; ++i) {
    std::memcpy(ValueBytes(entry) + kEntryRefActuals + 8 * i, &values[i], 8);
    ValueBytes(entry)[kEntryRefKinds + i] = 0xC4;  // by value
  }
  PushOperand(entry);
  ExecDoEntryRef(in);
}

void ExecFeZzDump(Interp& in) {
  HexDump(PopRequiredValue(in));
  EndCommand(in);
}

}  // namespace ops

}  // namespace orx
