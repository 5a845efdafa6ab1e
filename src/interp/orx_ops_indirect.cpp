// orx_ops_indirect.cpp - the handlers of the indirection opcodes: whole
// arguments given by "@" (the FE codes of every command that takes them),
// names and references given by "@", and the labels, routines and entry
// references of DO, GOTO, $TEXT and the calls given by "@".
//
// Each handler pops one operand and works on its string form (a reference
// gives its variable's value; UNDEFINED when it has none).
//   - Whole arguments, references (20), and names whose text begins with "@"
//     again (91, C9) are compiled at run time and appended behind the code
//     (orx_indirect.h); the appended code pushes or does what the text says
//     and returns through 6D.
//   - The other forms check the text and push its parts as string values
//     (a null word for a part the text does not have):
//       91  a name             -> a local reference of that name
//       C9  a name             -> the name (an actual passed by reference)
//       B5  a name             -> the name (a routine after ^|env|)
//       C1  a label            -> the label
//       C2  label[^routine]    -> label, environment, routine
//       B6  routine            -> environment, routine (the text after ^)
//       C0  $TEXT argument     -> label, offset, environment, routine
//     Text of another form is SYNTAX with the text as its source.
//
// Job thread only, like the whole interpreter.
#include <cstdint>
#include <cstring>

#include "compiler/orx_parser_utils.h"
#include "core/rt_stack.h"
#include "interp/orx_indirect.h"
#include "interp/orx_interp.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

constexpr uint32_t kKindLocal = 1;

[[noreturn]] void ThrowSyntax(ErrorPlace where, const char* construct, const ORXValue* text) {
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, construct, text);
}

bool BeginsWithAt(const ORXValue* text) {
  return StringLength(text) > 0 && StringData(text)[0] == '@';
}

// A name the way a variable or routine is named (IsValidName lets the empty
// text pass; no name is empty).
bool IsName(const ORXValue* text) { return StringLength(text) > 0 && IsValidName(text); }

// An unsubscripted local reference to `name`, which stays where it is.
ORXValue* PushLocalReference(const ORXValue* name) {
  uint8_t* p = StringStackAlloc(kReferenceImageSize);
  WriteReferenceHeader(p, kHeadReference, kKindLocal, nullptr, name);
  return AsValue(p);
}

}  // namespace

// ---- Whole arguments given by indirection.

#define ORX_INDIRECT_ARGUMENT(Name, Command)                                  \
  void ExecFe##Name(Interp& in) {                                             \
    CompileIndirectArgument(IndirectCommand::Command, *in.frame, nullptr);    \
  }
ORX_INDIRECT_ARGUMENT(XecuteIndirect, Xecute)
ORX_INDIRECT_ARGUMENT(IfIndirect, If)
ORX_INDIRECT_ARGUMENT(WriteIndirect, Write)
ORX_INDIRECT_ARGUMENT(ReadIndirect, Read)
ORX_INDIRECT_ARGUMENT(SetIndirect, Set)
ORX_INDIRECT_ARGUMENT(GotoIndirect, Goto)
ORX_INDIRECT_ARGUMENT(DoIndirect, Do)
ORX_INDIRECT_ARGUMENT(MergeIndirect, Merge)
ORX_INDIRECT_ARGUMENT(KillIndirect, Kill)
ORX_INDIRECT_ARGUMENT(NewIndirect, New)
ORX_INDIRECT_ARGUMENT(JobIndirect, Job)
ORX_INDIRECT_ARGUMENT(OpenIndirect, Open)
ORX_INDIRECT_ARGUMENT(UseIndirect, Use)
ORX_INDIRECT_ARGUMENT(CloseIndirect, Close)
ORX_INDIRECT_ARGUMENT(ViewIndirect, View)
ORX_INDIRECT_ARGUMENT(BreakIndirect, Break)
ORX_INDIRECT_ARGUMENT(HangIndirect, Hang)
ORX_INDIRECT_ARGUMENT(QuitIndirect, Quit)
ORX_INDIRECT_ARGUMENT(KValueIndirect, KValue)
ORX_INDIRECT_ARGUMENT(KSubscriptsIndirect, KSubscripts)
ORX_INDIRECT_ARGUMENT(ZzDumpIndirect, ZzDump)
ORX_INDIRECT_ARGUMENT(ZNspaceIndirect, ZNspace)
ORX_INDIRECT_ARGUMENT(ZWriteIndirect, ZWrite)
ORX_INDIRECT_ARGUMENT(ZTrapIndirect, ZTrap)
ORX_INDIRECT_ARGUMENT(ZNewIndirect, ZNew)
ORX_INDIRECT_ARGUMENT(ZPrintIndirect, ZPrint)
ORX_INDIRECT_ARGUMENT(LockIndirect, Lock)
#undef ORX_INDIRECT_ARGUMENT

// ---- Names and references.

// @X in a reference position: the text is a whole variable reference.
void ExecNameIndirect(Interp& in) {
  const ORXValue* text = PopIndirectText(nullptr);
  CompileIndirectReference(*in.frame, text);
}

// @X in a name list (NEW, exclusive KILL): a local reference of the name.
void ExecLocalNameIndirect(Interp& in) {
  const ORXValue* text = PopIndirectText(nullptr);
  if (BeginsWithAt(text)) {
    CompileIndirectLocalName(*in.frame, text);
    return;
  }
  if (!IsName(text)) ThrowSyntax(place::IndirectLocalNameRequired, "NAME REQUIRED", text);
  PushResult(PushLocalReference(text));
}

// .@X among actual parameters: the name of the variable passed by reference.
void ExecByReferenceIndirect(Interp& in) {
  const ORXValue* text = PopIndirectText(nullptr);
  if (BeginsWithAt(text)) {
    CompileIndirectNameIndirection(*in.frame, text);
    return;
  }
  if (!IsName(text)) ThrowSyntax(place::IndirectByReferenceNameRequired, "NAME REQUIRED", text);
  PushResult(text);
}

// ^|env|@R: the routine's name.
void ExecRoutineNameIndirect(Interp&) {
  const ORXValue* text = PopIndirectText(nullptr);
  if (!IsName(text)) ThrowSyntax(place::IndirectRoutineNameRequired, "NAME REQUIRED", text);
  PushResult(text);
}

// ---- Labels, routines and entry references.

// @L before "^": a label (a number's canonic text is a label too).
void ExecLabelIndirect(Interp&) {
  const ORXValue* text = PopIndirectText(nullptr);
  if (!IsValidLabel(text)) ThrowSyntax(place::IndirectLabelExpected, "LABEL REFERENCE EXPECTED", text);
  PushResult(text);
}

// @X as a call target: label, environment and routine.
void ExecLabelRefIndirect(Interp&) {
  const ORXValue* text = PopIndirectText(nullptr);
  const ORXValue* label = nullptr;
  const ORXValue* environment = nullptr;
  const ORXValue* routine = nullptr;
  if (ParseLabelRefText(text, &label, &environment, &routine) == 0) {
    ThrowSyntax(place::IndirectLabelRefExpected, "LABEL REFERENCE EXPECTED", text);
  }
  PushResult(label);
  PushResult(environment);
  PushResult(routine);
}

// ^@R: environment and routine of the text behind the "^".
void ExecRoutineIndirect(Interp&) {
  const ORXValue* text = PopIndirectText(nullptr);
  const ORXValue* environment = nullptr;
  const ORXValue* routine = nullptr;
  if (ParseRoutineRefText(StringData(text), StringLength(text), &environment, &routine) == 0) {
    ThrowSyntax(place::IndirectRoutineRefExpected, "ROUTINE REFERENCE EXPECTED", text);
  }
  PushResult(environment);
  PushResult(routine);
}

// $TEXT(@X): label, offset, environment and routine.
void ExecTextEntryRefIndirect(Interp&) {
  const ORXValue* text = PopIndirectText(nullptr);
  const ORXValue* label = nullptr;
  const ORXValue* offset = nullptr;
  const ORXValue* environment = nullptr;
  const ORXValue* routine = nullptr;
  if (ParseEntryRefParts(text, &label, &offset, &environment, &routine) == 0) {
    ThrowSyntax(place::IndirectTextArgumentExpected, "$TEXT ARGUMENT EXPECTED", text);
  }
  PushResult(label);
  PushResult(offset);
  PushResult(environment);
  PushResult(routine);
}

}  // namespace orx::ops
