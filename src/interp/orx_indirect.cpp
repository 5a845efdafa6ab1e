// orx_indirect.cpp - the CompileIndirectArgument family: compiles the text of
// an argument, a name or a reference given by indirection at run time and
// appends the code behind the running code (contract in orx_indirect.h).
//
// Shapes of the argument lists:
//   most commands  arg { "," arg }       each arg consumed by the command's
//                                        parser; the text must end after an
//                                        argument or continue with ","
//   DO, GOTO       arg { "," arg }       anything but "," after an argument
//                                        ends the list; the rest is ignored
//   XECUTE         blanks around each argument are skipped; a text of
//                  blanks only compiles to nothing
//   QUIT           one expression, then E1 (QUIT with that value)
// Each member has its two SYNTAX places: "not compiled" (the parser found no
// argument) and "text left over" (something other than "," follows one).
//
// Depth: indirection never recurses on the machine stack. The text of one
// level compiles under the compiler's limits of a line (SYNTAX "MAX
// NESTING" for operands nested too deep, "TOO COMPLEX"), and each further
// level at run time appends its block behind the last, so a chain that
// never ends (X="@X", then @X) stops with MAXOBJCODE when the code tape is
// full, whatever the thread's stack. XECUTE chains push frames and stop with
// STACKLIMIT.
//
// Job thread only.
#include "interp/orx_indirect.h"

#include <cstring>

#include "core/orx_char_class.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_break.h"
#include "compiler/orx_parser_flow.h"
#include "compiler/orx_parser_io.h"
#include "compiler/orx_parser_kill.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_set.h"
#include "compiler/orx_parser_view.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "core/rt_stack.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"

namespace orx {

namespace {

using ArgumentParser = int64_t (*)(CompileContext&);

// How a member reads its list of arguments.
enum class ListShape : uint8_t {
  Strict,      // arguments separated by ","; nothing may follow the last
  StopAtOther, // DO and GOTO: anything but "," ends the list
  Blanks,      // XECUTE: blanks around the arguments are skipped
  Expression,  // QUIT: one expression
};

// One member of the family.
struct IndirectMember {
  ArgumentParser parse;     // null for QUIT's expression
  const char* errorText;    // the construct named by its SYNTAX errors
  ErrorPlace notCompiled;   // the parser compiled nothing
  ErrorPlace textLeft;      // text other than "," behind an argument
  ListShape shape;
};

// In the order of IndirectCommand. DO and GOTO never raise "text left":
// their second place is never used and repeats the first.
const IndirectMember kMembers[kIndirectCommandCount] = {
    {ParseXecuteArgument, "XECUTE ARGUMENT", place::IndirectXecuteNotCompiled,
     place::IndirectXecuteTextLeft, ListShape::Blanks},
    {ParseIfArgument, "IF ARGUMENT", place::IndirectIfNotCompiled, place::IndirectIfTextLeft,
     ListShape::Strict},
    {ParseWriteArgument, "WRITE ARGUMENT", place::IndirectWriteNotCompiled,
     place::IndirectWriteTextLeft, ListShape::Strict},
    {ParseReadArgument, "READ ARGUMENT", place::IndirectReadNotCompiled,
     place::IndirectReadTextLeft, ListShape::Strict},
    {ParseSetArgument, "SET ARGUMENT", place::IndirectSetNotCompiled, place::IndirectSetTextLeft,
     ListShape::Strict},
    {ParseGotoArgument, "GOTO ARGUMENT", place::IndirectGotoNotCompiled,
     place::IndirectGotoNotCompiled, ListShape::StopAtOther},
    {ParseDoArgument, "DO ARGUMENT", place::IndirectDoNotCompiled, place::IndirectDoNotCompiled,
     ListShape::StopAtOther},
    {ParseMergeArgument, "MERGE ARGUMENT", place::IndirectMergeNotCompiled,
     place::IndirectMergeTextLeft, ListShape::Strict},
    {ParseKillArgument, "KILL ARGUMENT", place::IndirectKillNotCompiled,
     place::IndirectKillTextLeft, ListShape::Strict},
    {ParseNewArgument, "NEW ARGUMENT", place::IndirectNewNotCompiled, place::IndirectNewTextLeft,
     ListShape::Strict},
    {ParseJobArgument, "JOB ARGUMENT", place::IndirectJobNotCompiled, place::IndirectJobTextLeft,
     ListShape::Strict},
    {ParseOpenArgument, "OPEN ARGUMENT", place::IndirectOpenNotCompiled,
     place::IndirectOpenTextLeft, ListShape::Strict},
    {ParseUseArgument, "USE ARGUMENT", place::IndirectUseNotCompiled, place::IndirectUseTextLeft,
     ListShape::Strict},
    {ParseCloseArgument, "CLOSE ARGUMENT", place::IndirectCloseNotCompiled,
     place::IndirectCloseTextLeft, ListShape::Strict},
    {ParseViewArgument, "VIEW ARGUMENT", place::IndirectViewNotCompiled,
     place::IndirectViewTextLeft, ListShape::Strict},
    {ParseBreakArgument, "BREAK ARGUMENT", place::IndirectBreakNotCompiled,
     place::IndirectBreakTextLeft, ListShape::Strict},
    {ParseHangArgument, "HANG ARGUMENT", place::IndirectHangNotCompiled,
     place::IndirectHangTextLeft, ListShape::Strict},
    {nullptr, "QUIT ARGUMENT", place::IndirectQuitNotCompiled, place::IndirectQuitTextLeft,
     ListShape::Expression},
    {ParseKvalueArgument, "KVALUE ARGUMENT", place::IndirectKvalueNotCompiled,
     place::IndirectKvalueTextLeft, ListShape::Strict},
    {ParseKsubscriptsArgument, "KSUBSCRIPTS ARGUMENT", place::IndirectKsubscriptsNotCompiled,
     place::IndirectKsubscriptsTextLeft, ListShape::Strict},
    {ParseZzdumpArgument, "ZZDUMP", place::IndirectZzdumpNotCompiled,
     place::IndirectZzdumpTextLeft, ListShape::Strict},
    {ParseZnspaceArgument, "ZNSPACE", place::IndirectZnspaceNotCompiled,
     place::IndirectZnspaceTextLeft, ListShape::Strict},
    {ParseZwriteArgument, "ZWRITE", place::IndirectZwriteNotCompiled,
     place::IndirectZwriteTextLeft, ListShape::Strict},
    {ParseZtrapArgument, "ZTRAP", place::IndirectZtrapNotCompiled, place::IndirectZtrapTextLeft,
     ListShape::Strict},
    {ParseZnewArgument, "ZNEW", place::IndirectZnewNotCompiled, place::IndirectZnewTextLeft,
     ListShape::Strict},
    {ParseZprintArgument, "ZPRINT", place::IndirectZprintNotCompiled,
     place::IndirectZprintTextLeft, ListShape::Strict},
    {ParseLockArgument, "LOCK ARGUMENT", place::IndirectLockNotCompiled,
     place::IndirectLockTextLeft, ListShape::Strict},
};

// Puts the caller's source line, position and mode back on every way out;
// in between the context compiles `text` in direct mode on an empty line
// tape.
class IndirectCompile {
 public:
  IndirectCompile(CompileContext& ctx, const ORXValue* text)
      : ctx_(ctx), line_(ctx.sourceLine), position_(ctx.sourcePosition), mode_(ctx.mode) {
    SetSourceLine(ctx, text);
    ClearTape(ctx.lineTape);
    ctx.mode = kDirectMode;
  }
  ~IndirectCompile() {
    ctx_.sourceLine = line_;
    ctx_.sourcePosition = position_;
    ctx_.mode = mode_;
  }
  IndirectCompile(const IndirectCompile&) = delete;
  IndirectCompile& operator=(const IndirectCompile&) = delete;

 private:
  CompileContext& ctx_;
  const ORXValue* line_;
  const uint8_t* position_;
  int64_t mode_;
};

[[noreturn]] void ThrowSyntax(ErrorPlace where, const char* construct, const ORXValue* source) {
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, construct, source);
}

// The context the code frame compiles run-time code in. Every run has one;
// a frame without it cannot run indirection.
CompileContext& ContextOf(CodeFrame& frame) {
  if (frame.context == nullptr) ThrowByteCode();
  return *frame.context;
}

void SkipBlanks(CompileContext& ctx) {
  while (AtBlank(ctx)) ++ctx.sourcePosition;
}

// Emits the return opcode and appends the line tape behind the end of the
// code frame's tape; ip moves to the first appended byte. The return opcode
// resumes at the current ip, which already lies behind the indirection
// opcode. Each emit raises MAXOBJCODE on a full line tape; the append raises
// it when the code does not fit behind the end (the tape is then unchanged).
void AppendWithReturn(CodeFrame& frame, CompileContext& ctx) {
  EmitByte(ctx.lineTape, static_cast<uint8_t>(Op::ReturnFromIndirect));
  EmitDword(ctx.lineTape, static_cast<uint32_t>(frame.tape.position));
  EmitDword(ctx.lineTape, static_cast<uint32_t>(frame.tape.length));
  const uint64_t oldEnd = frame.tape.length;
  AppendTape(frame.tape, ctx.lineTape);
  frame.tape.position = oldEnd;
}

// The argument list of a member, compiled into the line tape.
void CompileArguments(const IndirectMember& member, CompileContext& ctx, const ORXValue* text) {
  if (member.shape == ListShape::Blanks) {
    SkipBlanks(ctx);
    if (CharsLeft(ctx) == 0) return;  // nothing to execute
  }
  for (;;) {
    if (member.shape == ListShape::Blanks) SkipBlanks(ctx);
    if (member.parse(ctx) <= 0) ThrowSyntax(member.notCompiled, member.errorText, text);
    if (member.shape == ListShape::Blanks) SkipBlanks(ctx);
    if (CharsLeft(ctx) == 0) return;
    if (TakeChar(ctx, ',')) continue;
    if (member.shape == ListShape::StopAtOther) return;
    ThrowSyntax(member.textLeft, member.errorText, text);
  }
}

// QUIT's value: one whole expression, then QUIT with it. The return opcode
// behind it is reached only when the QUIT does not leave the frame.
void CompileQuitValue(const IndirectMember& member, CompileContext& ctx, const ORXValue* text) {
  if (ParseExpressionLoop(ctx, ParseAtom, ParseBinaryOperators) <= 0) {
    ThrowSyntax(member.notCompiled, member.errorText, text);
  }
  if (CharsLeft(ctx) > 0) ThrowSyntax(member.textLeft, member.errorText, text);
  EmitOp(ctx.lineTape, Op::QuitValue);
}

// The text behind the first character, as a value of its own (the source a
// name member shows in its error).
const ORXValue* TextAfterFirst(const ORXValue* text) {
  const uint16_t length = StringLength(text);
  if (length == 0) return text;
  return MakeStringValue(StringData(text) + 1, static_cast<uint32_t>(length) - 1u);
}

}  // namespace

const ORXValue* PopIndirectText(StringStackMark* context) {
  const ORXValue* word = PopOperand();
  if (word == nullptr) ThrowByteCode();
  const uint16_t head = Head(word);
  const bool plain = head < 0x8000 || head >= kHeadDouble;  // a string or a typed number
  if (!plain && head != kHeadReference && head != kHeadNakedRef) ThrowByteCode();
  const ORXValue* value = plain ? word : RefValue(word, context);
  if (value == nullptr) ThrowByteCode();
  const ORXValue* text = nullptr;
  ToStringValue(value, &text);
  return text;
}

void CompileIndirectArgument(IndirectCommand command, CodeFrame& frame, StringStackMark* context) {
  const auto index = static_cast<size_t>(command);
  if (index >= static_cast<size_t>(kIndirectCommandCount)) ThrowByteCode();
  const IndirectMember& member = kMembers[index];
  CompileContext& ctx = ContextOf(frame);
  // The text and whatever the compile pushes are needed only until the code
  // is appended.
  StringStackGuard scratch;
  const ORXValue* text = PopIndirectText(context);
  IndirectCompile compile(ctx, text);
  if (member.shape == ListShape::Expression) {
    CompileQuitValue(member, ctx, text);
  } else {
    CompileArguments(member, ctx, text);
  }
  AppendWithReturn(frame, ctx);
}

void CompileIndirectLocalName(CodeFrame& frame, const ORXValue* text) {
  CompileContext& ctx = ContextOf(frame);
  StringStackGuard scratch;
  IndirectCompile compile(ctx, text);
  if (ParseLocalName(ctx) <= 0 || CharsLeft(ctx) > 0) {
    ThrowSyntax(place::IndirectNameRequired, "NAME REQUIRED", TextAfterFirst(text));
  }
  AppendWithReturn(frame, ctx);
}

void CompileIndirectNameIndirection(CodeFrame& frame, const ORXValue* text) {
  CompileContext& ctx = ContextOf(frame);
  StringStackGuard scratch;
  const ORXValue* rest = TextAfterFirst(text);
  IndirectCompile compile(ctx, rest);
  if (ParseAtom(ctx) <= 0) {
    ThrowSyntax(place::IndirectNameIndirectionNotCompiled, "NAME INDIRECTION REQUIRED", rest);
  }
  if (CharsLeft(ctx) > 0) {
    ThrowSyntax(place::IndirectNameIndirectionTextLeft, "NAME INDIRECTION REQUIRED", rest);
  }
  EmitOp(ctx.lineTape, Op::ByReferenceIndirect);
  AppendWithReturn(frame, ctx);
}

void CompileIndirectReference(CodeFrame& frame, const ORXValue* text) {
  CompileContext& ctx = ContextOf(frame);
  StringStackGuard scratch;
  IndirectCompile compile(ctx, text);
  if (ParseVariableRef(ctx, false) <= 0 || CharsLeft(ctx) > 0) {
    ThrowSyntax(place::IndirectReferenceNameRequired, "NAME REQUIRED", text);
  }
  AppendWithReturn(frame, ctx);
}

}  // namespace orx
