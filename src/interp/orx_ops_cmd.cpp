// orx_ops_cmd.cpp - the handlers of SET and its targets, of KILL, KVALUE and
// KSUBSCRIPTS of one reference, ZNSPACE, the NEW forms of $ESTACK, $ETRAP,
// $REFERENCE and $TEST, TSTART, TCOMMIT, TROLLBACK and ZSYNC, ZTRAP, the
// run-time raise of a routine line that did not
// compile, the unknown structured system variable, and the commands whose
// work the library does not do (JOB, TRESTART, transaction commands with
// arguments, VIEW and BREAK), which raise UNIMPLEMENTED from places of
// their own after taking their operands off the stack.
//
// SET. The byte code pushes the targets in source order, then the value,
// then runs SET with the target count. A target word is one of:
//   - a ReferenceValue (head 0xFFFC): stored with RefSet; a lone local
//     target goes straight to LocalSet (its subscripts were made canonic
//     when the reference was built);
//   - a NakedRefValue (head 0xFFF7): expanded from the naked indicator at
//     the moment of the assignment (after the value was evaluated), then
//     stored with RefSet;
//   - a SpecialTargetValue (head 0xFFF6, kind 1 to 9): a special variable;
//     a pending Ctrl-Break is taken before it is assigned;
//   - a SetTargetValue (head 0xFFF5, kind 1 to 11): a function over a
//     variable; the variable's present value ($GET) goes through the
//     function with the new value and the result is stored back whole.
// Anything else is byte code out of step (BYTECODE). Several targets are
// assigned one by one in source order, each with the same value.
//
// Every handler that completes a command ends with EndCommand, so the
// records and values pushed by the targets live until the command's end.
//
// Job thread only, like the whole interpreter.
#include <cstdint>
#include <cstring>

#include "core/rt_etrap.h"
#include "core/rt_namespace.h"
#include "interp/rt_znspace.h"
#include "core/rt_stack.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "compiler/orx_parser_utils.h"
#include "core/orx_zerror.h"
#include "func/orx_f_utils.h"
#include "func/rt_func_extract.h"
#include "func/rt_func_list.h"
#include "func/rt_func_delimited.h"
#include "func/rt_func_ref.h"
#include "func/rt_zwrite.h"
#include "interp/orx_frame.h"
#include "interp/orx_interp.h"
#include "interp/orx_local.h"
#include "db/orx_naked.h"
#include "interp/orx_ops_bit.h"
#include "interp/rt_transact.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

constexpr uint32_t kLocalKind = 1;

inline uint32_t ReferenceKind(const ORXValue* reference) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(reference) + reference::kKind, 4);
  return kind;
}

inline bool IsEmptyString(const ORXValue* v) { return IsString(v) && StringLength(v) == 0; }

// A value operand of a command that the byte code never omits.
const ORXValue* PopCommandValue(Interp& in) {
  const ORXValue* v = PopValue(in);
  if (v == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::CommandArgumentOmitted);
  return v;
}

// Takes n words off the operand stack without looking at them (the
// operands of a command the library does not carry out).
void DropWords(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) PopOperand();
}

// The variable of a function target as a ReferenceValue: a naked reference
// is expanded now, at the assignment.
ORXValue* TargetVariable(const ORXValue* word) {
  if (word != nullptr) {
    const uint16_t head = Head(word);
    if (head == kHeadReference) return const_cast<ORXValue*>(word);
    if (head == kHeadNakedRef) return ResolveNaked(word);
  }
  throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
}

// True when the whole text is an entry reference that GOTO takes: a label,
// a label with "+" and an offset, or "+" and an offset alone, then
// optionally "^" and a routine reference ([|"env"|]name).
bool IsWholeEntryReference(const uint8_t* text, int64_t length) {
  int64_t pos = ScanLabel(text, length);
  bool found = pos > 0;
  if (pos < length && text[pos] == '+') {
    const int64_t digitsStart = ++pos;
    while (pos < length && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digitsStart) return false;
    found = true;
  }
  if (!found) return false;
  if (pos == length) return true;
  if (text[pos] != '^' || pos + 1 == length) return false;
  StringStackGuard scratch;
  const ORXValue* environment;
  const ORXValue* routine;
  return ParseRoutineRefText(text + pos + 1, length - pos - 1, &environment, &routine) == 1 &&
         routine != nullptr;
}

// SET $ZTRAP: the text is kept as the $ZTRAP value and becomes trap code
// kept as $ETRAP, a GOTO to the entry reference it names:
//   - "*" and an entry reference: the visible $ETRAP becomes "g " and the
//     reference, a trap taken at whatever level the error happens;
//   - an entry reference: this level's $ESTACK becomes 0 and its own $ETRAP
//     "g:'$es " and the reference; every frame pushed from here starts
//     with $ESTACK one higher, so the GOTO is taken only at this level;
//   - the empty string changes no $ETRAP.
// Any other text raises SYNTAX "LABEL REFERENCE EXPECTED" and changes
// nothing.
void AssignZTrap(const ORXValue* value) {
  StringStackGuard scratch;
  const ORXValue* text;
  ToStringValue(value, &text);
  const uint8_t* bytes = StringData(text);
  const int64_t length = StringLength(text);
  if (length > 0) {
    const bool everyLevel = bytes[0] == '*';
    const uint8_t* reference = everyLevel ? bytes + 1 : bytes;
    const int64_t referenceLength = everyLevel ? length - 1 : length;
    static constexpr char kEveryLevelPrefix[] = "g ";
    static constexpr char kThisLevelPrefix[] = "g:'$es ";
    const char* prefix = everyLevel ? kEveryLevelPrefix : kThisLevelPrefix;
    const int64_t prefixLength = static_cast<int64_t>(std::strlen(prefix));
    // An offset of thousands of digits is no reference either: the trap
    // code must fit a string.
    if (!IsWholeEntryReference(reference, referenceLength) ||
        prefixLength + referenceLength > kMaxStringLength) {
      throw RaiseSyntaxError(ZErrorCode::Syntax, place::SetZTrapNotEntryReference,
                             "LABEL REFERENCE EXPECTED", text);
    }
    ORXValue* code = PushStringSpace(static_cast<uint32_t>(prefixLength + referenceLength));
    std::memcpy(StringData(code), prefix, static_cast<size_t>(prefixLength));
    std::memcpy(StringData(code) + prefixLength, reference, static_cast<size_t>(referenceLength));
    if (everyLevel) {
      SetETrap(code);
    } else {
      JobRecord* job = CurrentJobRecord();
      if (job != nullptr && job->frames != nullptr) CurrentFrame(*job).eStack = 0;
      SetFrameETrap(code);
    }
  }
  SetZTrapValue(text);
}

// SET of a special variable (SpecialTargetKind).
void AssignSpecialTarget(uint32_t kind, const ORXValue* value) {
  switch (kind) {
    case kTargetETrap:
      SetETrap(value);
      return;
    case kTargetECode:
      // Any non-empty value is an error raised by M code; the empty string
      // marks the pending error as handled.
      if (!IsEmptyString(value)) throw RaiseECodeTrap(value);
      ClearECode();
      return;
    case kTargetZError:
      SetZErrorValue(value);
      return;
    case kTargetZReference:
      SetReference(value);
      return;
    case kTargetX:
      IoSetX(value);
      return;
    case kTargetY:
      IoSetY(value);
      return;
    case kTargetKey:
      IoSetKEY(value);
      return;
    case kTargetDevice:
      SetDeviceVar(value);
      return;
    case kTargetZTrap:
      AssignZTrap(value);
      return;
    default:
      throw RaiseZError(ZErrorCode::ByteCode, place::SetSpecialTargetUnknown);
  }
}

// SET $EXTRACT and SET $PIECE. The range comes first: when it is empty the
// variable is neither read nor written (an undefined one stays undefined).
// An undefined variable reads as "".
void AssignStringTarget(const ORXValue* record, const ORXValue* value) {
  const uint32_t kind = TargetKind(record);
  const bool piece = kind >= kTargetPiece2;
  const ORXValue* delimiter = piece ? SetTargetArgument(record, 1) : nullptr;
  // The range arguments follow the variable (and the delimiter).
  const ORXValue* from = SetTargetArgument(record, piece ? 2 : 1);
  const ORXValue* to = SetTargetArgument(record, piece ? 3 : 2);
  const bool whole = kind == kTargetExtract1 || kind == kTargetPiece2;
  const bool twoEnds = kind == kTargetExtract3 || kind == kTargetPiece4;
  if ((piece && delimiter == nullptr) || (!whole && from == nullptr) || (twoEnds && to == nullptr)) {
    throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetArgumentOmitted);
  }
  int32_t start = 0;
  int32_t length = 1;
  if (!whole && ExtractSetRange(from, twoEnds ? to : nullptr, &start, &length) == 0) return;
  ORXValue* variable = TargetVariable(SetTargetArgument(record, 0));
  const ORXValue* current = RefGet(variable, nullptr, 0);
  if (current == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
  RefSet(variable, piece ? FuncPieceSet(current, delimiter, start, length, value)
                         : FuncExtractSet(current, start, length, value));
}

// SET of a function over a variable (SetTargetKind): the record holds the
// variable's reference and the function's further arguments in source
// order.
void AssignFunctionTarget(const ORXValue* record, const ORXValue* value) {
  switch (TargetKind(record)) {
    case kTargetQSubscript: {
      ORXValue* variable = TargetVariable(SetTargetArgument(record, 0));
      const ORXValue* position = SetTargetArgument(record, 1);
      if (position == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetArgumentOmitted);
      const ORXValue* text = RefGet(variable, nullptr, 0);
      // Only a reference of no known kind has no value at all.
      if (text == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
      RefSet(variable, FuncQSubscriptSet(text, position, value));
      return;
    }
    case kTargetList1:
    case kTargetList2:
    case kTargetList3: {
      // SET $LIST: an undefined variable reads as the empty list; the new
      // list is stored only once the function has returned it.
      const uint32_t kind = TargetKind(record);
      ORXValue* variable = TargetVariable(SetTargetArgument(record, 0));
      const ORXValue* current = RefGet(variable, nullptr, 0);
      if (current == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
      const ORXValue* first = SetTargetArgument(record, 1);
      const ORXValue* second = SetTargetArgument(record, 2);
      if ((kind != kTargetList1 && first == nullptr) || (kind == kTargetList3 && second == nullptr)) {
        throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetArgumentOmitted);
      }
      const ORXValue* list = kind == kTargetList1   ? FuncListSetFirst(current, value)
                             : kind == kTargetList2 ? FuncListSet(current, first, value)
                                                    : FuncListSetRange(current, first, second, value);
      RefSet(variable, list);
      return;
    }
    case kTargetExtract1:
    case kTargetExtract2:
    case kTargetExtract3:
    case kTargetPiece2:
    case kTargetPiece3:
    case kTargetPiece4:
      AssignStringTarget(record, value);
      return;
    case kTargetBit:
      AssignBitTarget(record, value);
      return;
    default:
      throw RaiseZError(ZErrorCode::ByteCode, place::SetFunctionTargetUnknown);
  }
}

// One target of SET, of any form.
void AssignTarget(const ORXValue* target, const ORXValue* value) {
  if (target != nullptr) {
    switch (Head(target)) {
      case kHeadReference:
        RefSet(const_cast<ORXValue*>(target), value);
        return;
      case kHeadNakedRef:
        RefSet(ResolveNaked(target), value);
        return;
      case kHeadSpecialTarget:
        CheckBreak();
        AssignSpecialTarget(TargetKind(target), value);
        return;
      case kHeadSetTarget:
        AssignFunctionTarget(target, value);
        return;
      default:
        break;
    }
  }
  throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetNotAssignable);
}

// SET target opcodes of the special variables push their record only.
inline void PushSpecialTargetWord(uint32_t kind) { PushResult(PushSpecialTarget(kind)); }

}  // namespace

namespace ops {

// ---------------------------------------------------------------------------
// SET and its targets.

void ExecSet(Interp& in) {
  const uint8_t count = ReadU8(in);
  const ORXValue* value = PopValue(in);
  if (value == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetValueOmitted);
  if (count == 1) {
    // The common case, kept straight: one variable.
    const ORXValue* target = PopOperand();
    if (target != nullptr && Head(target) == kHeadReference) {
      if (ReferenceKind(target) == kLocalKind) {
        LocalSet(target, value);
      } else {
        RefSet(const_cast<ORXValue*>(target), value);
      }
    } else {
      AssignTarget(target, value);
    }
    EndCommand(in);
    return;
  }
  const ORXValue* targets[256];
  PopOperands(targets, count);
  for (uint32_t i = 0; i < count; ++i) AssignTarget(targets[i], value);
  EndCommand(in);
}

void ExecTargetETrap(Interp&) { PushSpecialTargetWord(kTargetETrap); }
void ExecTargetECode(Interp&) { PushSpecialTargetWord(kTargetECode); }
void ExecTargetZError(Interp&) { PushSpecialTargetWord(kTargetZError); }
void ExecTargetReference(Interp&) { PushSpecialTargetWord(kTargetZReference); }
void ExecTargetZTrap(Interp&) { PushSpecialTargetWord(kTargetZTrap); }

// $QSUBSCRIPT(var, n) as a target: pops n, then the variable, which stays a
// reference (a naked one is expanded only when SET assigns it).
void ExecTargetQSubscript(Interp& in) {
  const ORXValue* position = PopValue(in);
  if (position == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetArgumentOmitted);
  PushFunctionTarget(kTargetQSubscript, position);
}

// ---------------------------------------------------------------------------
// KILL, KVALUE and KSUBSCRIPTS of one reference.

void ExecKill(Interp& in) {
  RefKill(PopReference(in));
  EndCommand(in);
}

void ExecFeKValue(Interp& in) {
  RefKillValue(PopReference(in));
  EndCommand(in);
}

void ExecFeKSubscripts(Interp& in) {
  RefKillSubscripts(PopReference(in));
  EndCommand(in);
}

// ---------------------------------------------------------------------------
// ZNSPACE and the NEW forms of the special variables.

void ExecFeZNspace(Interp& in) {
  ZNSpaceCommand(PopCommandValue(in));
  EndCommand(in);
}

void ExecFeNewEStack(Interp& in) {
  Frame(in).eStack = 0;
  EndCommand(in);
}

void ExecFeNewETrap(Interp& in) {
  NewETrap();
  EndCommand(in);
}

void ExecFeNewETrapValue(Interp& in) {
  SetFrameETrap(PopCommandValue(in));
  EndCommand(in);
}

void ExecFeNewReference(Interp& in) {
  NewReference();
  EndCommand(in);
}

void ExecFeNewReferenceValue(Interp& in) {
  NewReferenceWithValue(PopCommandValue(in));
  EndCommand(in);
}

void ExecFeNewTest(Interp& in) {
  NewTest();
  EndCommand(in);
}

// NEW $TEST=value: the level's own $TEST, true when the value's int32 form
// is not 0.
void ExecFeNewTestValue(Interp& in) {
  const int32_t truth = ValueToInt32(PopCommandValue(in));
  NewTest();
  WriteTest(truth != 0 ? 1 : 0);
  EndCommand(in);
}

// ---------------------------------------------------------------------------
// Transactions.

void ExecTStart(Interp& in) {
  TStart();
  EndCommand(in);
}

void ExecTCommit(Interp& in) {
  TCommit();
  EndCommand(in);
}

void ExecTRollback(Interp& in) {
  TRollbackCommand();
  EndCommand(in);
}

void ExecZSync(Interp& in) {
  ZSyncCommand();
  EndCommand(in);
}

// ---------------------------------------------------------------------------
// Errors raised by the code itself.

// ZTRAP name: error 53 ZTRAP under the string form of the value.
void ExecFeZTrap(Interp& in) {
  const ORXValue* name;
  ToStringValue(PopCommandValue(in), &name);
  throw RaiseUserError(name);
}

void ExecFeZTrapNoArgument(Interp&) { throw RaiseZError(ZErrorCode::ZTrap, place::ZTrapNoArgument); }

// A routine line that did not compile keeps the code before the error and
// then raises SYNTAX with the source text from the point of failure, when
// (and only when) the line is reached.
void ExecFeRaiseLineSyntax(Interp& in) {
  const ORXValue* text = PopCommandValue(in);
  throw RaiseSyntaxError(ZErrorCode::Syntax, place::RoutineLineSyntax, nullptr, text);
}

void ExecFeRaiseSsvnName(Interp&) { throw RaiseMError(60, ZErrorCode::SsvnName, place::SsvnNameUnknown); }

// ---------------------------------------------------------------------------
// Commands the library does not carry out. Each takes its operands off the
// stack as the byte code pushed them, then raises UNIMPLEMENTED.

// JOB: the entry reference, n job parameters and the timeout word.
void ExecJob(Interp& in) {
  const uint8_t count = ReadU8(in);
  DropWords(count + 2u);
  throw RaiseZError(ZErrorCode::Unimplemented, place::JobCommandUnimplemented);
}

void ExecTRestart(Interp&) {
  throw RaiseZError(ZErrorCode::Unimplemented, place::TRestartCommandUnimplemented);
}

void ExecTransactionArgsUnimplemented(Interp&) {
  throw RaiseZError(ZErrorCode::Unimplemented, place::TransactionArgsUnimplemented);
}

void ExecFeViewCommand(Interp& in) {
  DropWords(ReadU8(in));
  throw RaiseZError(ZErrorCode::Unimplemented, place::ViewCommandUnimplemented);
}

void ExecFeBreakArgs(Interp& in) {
  DropWords(ReadU8(in));
  throw RaiseZError(ZErrorCode::Unimplemented, place::BreakArgsUnimplemented);
}

void ExecFeBreakNoArgument(Interp&) {
  throw RaiseZError(ZErrorCode::Unimplemented, place::BreakNoArgumentUnimplemented);
}

}  // namespace ops

}  // namespace orx
