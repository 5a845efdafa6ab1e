// orx_parser_cmd.cpp - the line compiler and the command compilers.
//
// Owns: the dispatcher from a command's first letter to its compiler, the
// line body (commands, comment, CD), the routine line with its label, formal
// list, dot level and line record, and every command compiler except FOR,
// KVALUE, KSUBSCRIPTS and the user-defined Z commands, which have their own
// files.
//
// Most commands share one shape, driven by one row of kCommandRows: the
// word and its abbreviation, an optional postconditional (":" expression,
// then 42 and a 16-bit distance patched when the command's code is done),
// the argumentless form after the word, a lone blank, a blank before ";" or
// a second blank, and otherwise a comma-separated list of the command's
// argument parser. ELSE, IF, HALT/HANG/H, the transaction commands and
// ZSYNC have bodies of their own.
//
// Invariants:
//   - a command compiler that returns 0 has consumed and emitted nothing;
//   - a blank in front of ";" is never consumed by a command, so the line
//     compiler always finds a blank before a comment; a second blank is
//     left to the line compiler as well;
//   - every SYNTAX raised by a command compiler carries the whole source
//     line; the line compiler's own carry the rest of the line.
//
// Callers: CompileCommandLine (direct mode), routine compilation (routine
// lines), and the FOR and user-defined Z command compilers. Job thread only.
#include "compiler/orx_parser_cmd.h"

#include <cstring>

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_break.h"
#include "compiler/orx_parser_flow.h"
#include "compiler/orx_parser_for.h"
#include "compiler/orx_parser_io.h"
#include "compiler/orx_parser_kill.h"
#include "compiler/orx_parser_set.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/orx_parser_view.h"
#include "compiler/rt_op_lenta.h"
#include "compiler/rt_sym_tab.h"
#include "rt_error.h"

namespace orx {

namespace {

using ArgumentParser = int64_t (*)(CompileContext&);

// A dot level is one byte.
constexpr int32_t kMaxDotLevel = 255;
// Names, commas and defaults of one formal list; the 63rd raises PARAMLIMIT.
constexpr int32_t kFormalStepLimit = 63;
// Significant digits of a decimal default value that are read.
constexpr int kMaxDefaultDigits = 16;

// ---------------------------------------------------------------------------
// Small readers of the source.

bool AtEnd(const CompileContext& ctx) { return CharsLeft(ctx) < 1; }

bool IsBlank(uint8_t c) { return HasCharClass(c, kClassBlank); }

uint8_t AsciiUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Consumes `word` or its abbreviation (null: none) by the keyword rule;
// false (nothing consumed) when neither is there.
bool TakeWord(CompileContext& ctx, const char* word, const char* abbreviation) {
  const int64_t matched = MatchKeyword(
      ctx.sourcePosition, CharsLeft(ctx), word, static_cast<int64_t>(std::strlen(word)),
      abbreviation, abbreviation ? static_cast<int64_t>(std::strlen(abbreviation)) : 0);
  if (matched < 1) return false;
  ctx.sourcePosition += matched;
  return true;
}

// ---------------------------------------------------------------------------
// Raising.

// A command compiler's SYNTAX: the whole source line goes with it.
[[noreturn]] void RaiseCommandSyntax(const CompileContext& ctx, ErrorPlace where,
                                     const char* detail) {
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, detail, ctx.sourceLine);
}

// The line compiler's SYNTAX: the rest of the line from the position.
[[noreturn]] void RaiseLineSyntax(const CompileContext& ctx, ErrorPlace where, const char* detail) {
  const int64_t left = CharsLeft(ctx) > 0 ? CharsLeft(ctx) : 0;
  const ORXValue* rest = MakeStringValue(ctx.sourcePosition, static_cast<uint32_t>(left));
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, detail, rest);
}

// ---------------------------------------------------------------------------
// The postconditional: the condition's code, then 42 and a 16-bit distance
// from the operand's first byte to the end of the command's code.

class Postconditional {
 public:
  // Compiles ":" and its expression when they are there. An expression that
  // does not compile leaves the ":" in place, to be met as a character that
  // is not a blank.
  explicit Postconditional(CompileContext& ctx) : ctx_(ctx) {
    if (AtChar(ctx, ':') && ParsePostcondition(ctx) >= 1) {
      EmitOpU16(ctx.lineTape, Op::PostCondition, 0);
      operandAt_ = ctx.lineTape.length - 2;
      present_ = true;
    }
  }
  // Writes the distance once the command's code is complete.
  void Close() const {
    if (!present_) return;
    const uint16_t distance = static_cast<uint16_t>(ctx_.lineTape.length - operandAt_);
    std::memcpy(ctx_.lineTape.bytes + operandAt_, &distance, 2);
  }

 private:
  CompileContext& ctx_;
  uint64_t operandAt_ = 0;
  bool present_ = false;
};

// ---------------------------------------------------------------------------
// The table-driven commands.

// What the argumentless form does.
enum class Argumentless : uint8_t {
  EmitOp,       // the first-level opcode
  EmitOpFe,     // the second-level opcode
  Raise,        // SYNTAX: the command needs an argument
  RoutineOnly,  // the opcode in routine mode, SYNTAX in direct mode (DO)
};

// What follows the blank behind the word and postconditional.
enum class AfterBlank : uint8_t {
  Argumentless,        // end of line, ";" or a second blank: the argumentless form
  ToParser,            // everything goes to the argument parser
  ToParserButComment,  // as ToParser, except that ";" is the argumentless form
  SingleValue,         // as Argumentless, else one value (QUIT), no list
};

// The places of the argumentless SYNTAX by where the argument was missing.
struct MissingPlaces {
  ErrorPlace atEnd;        // the word (and postconditional) end the line
  ErrorPlace blankEnd;     // a lone blank ends the line
  ErrorPlace secondBlank;  // a second blank follows the blank
  ErrorPlace comment;      // ";" follows the blank
};

constexpr MissingPlaces AllAt(ErrorPlace p) { return MissingPlaces{p, p, p, p}; }

struct CommandRow {
  const char* word;
  const char* abbreviation;  // null: none
  const char* detail;        // SYNTAX detail of the not-blank and argument lines
  ArgumentParser parser;
  Argumentless argumentless;
  Op op;      // EmitOp, RoutineOnly
  OpFe opFe;  // EmitOpFe
  AfterBlank afterBlank;
  bool otherEndsList;  // a character after an argument that is not "," or a blank ends the list
  ErrorPlace notBlank;
  ErrorPlace argument;
  const char* missingDetail;  // SYNTAX detail of the argumentless lines
  MissingPlaces missing;
};

enum class Command : uint8_t {
  Break,
  Close,
  Do,
  Goto,
  Job,
  Kill,
  Lock,
  Merge,
  New,
  Open,
  Quit,
  Read,
  Set,
  Use,
  View,
  Write,
  Xecute,
  Znspace,
  Zzdump,
  Zprint,
  Znew,
  Zwrite,
  Ztrap,
};

constexpr Op kNoOp = Op::Nop;
constexpr OpFe kNoOpFe = OpFe{};

// clang-format off
constexpr CommandRow kCommandRows[] = {
  // Break
  {"BREAK", "B", "BREAK", ParseBreakArgument, Argumentless::EmitOpFe, kNoOp, OpFe::BreakNoArgument,
   AfterBlank::Argumentless, false, place::SyntaxBreakNotBlank, place::SyntaxBreakArgument,
   "BREAK", AllAt(place::SyntaxBreakNotBlank)},
  // Close
  {"CLOSE", "C", "CLOSE", ParseCloseArgument, Argumentless::EmitOp, Op::CloseAll, kNoOpFe,
   AfterBlank::Argumentless, false, place::SyntaxCloseNotBlank, place::SyntaxCloseArgument,
   "CLOSE", AllAt(place::SyntaxCloseNotBlank)},
  // Do: argumentless only in a routine
  {"DO", "D", "DO", ParseDoArgument, Argumentless::RoutineOnly, Op::DoDottedBlock, kNoOpFe,
   AfterBlank::Argumentless, false, place::SyntaxDoNotBlank, place::SyntaxDoArgument,
   "DO ARGUMENTLESS",
   MissingPlaces{place::SyntaxDoNoArgumentAtEnd, place::SyntaxDoNoArgumentAfterBlank,
                 place::SyntaxDoNoArgumentAfterBlank, place::SyntaxDoNoArgumentComment}},
  // Goto: its parser raises its own SYNTAX for a failing argument
  {"GOTO", "G", "GOTO", ParseGotoArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParser, false, place::SyntaxGotoCommand, place::SyntaxGotoCommand,
   "GOTO", AllAt(place::SyntaxGotoCommand)},
  // Job
  {"JOB", "J", "JOB", ParseJobArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParser, false, place::SyntaxJobNotBlank, place::SyntaxJobArgument,
   "JOB", AllAt(place::SyntaxJobNoArgument)},
  // Kill (KVALUE and KSUBSCRIPTS have compilers of their own)
  {"KILL", "K", "KILL", ParseKillArgument, Argumentless::EmitOp, Op::KillAll, kNoOpFe,
   AfterBlank::Argumentless, true, place::SyntaxKillNotBlank, place::SyntaxKillArgument,
   "KILL", AllAt(place::SyntaxKillNotBlank)},
  // Lock
  {"LOCK", "L", "LOCK", ParseLockArgument, Argumentless::EmitOp, Op::UnlockAll, kNoOpFe,
   AfterBlank::Argumentless, false, place::SyntaxLockNotBlank, place::SyntaxLockArgument,
   "LOCK", AllAt(place::SyntaxLockNotBlank)},
  // Merge: every missing argument is the not-blank line
  {"MERGE", "M", "MERGE", ParseMergeArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::Argumentless, false, place::SyntaxMergeNoArgument, place::SyntaxMergeArgument,
   "MERGE", AllAt(place::SyntaxMergeNoArgument)},
  // New
  {"NEW", "N", "NEW", ParseNewArgument, Argumentless::EmitOp, Op::NewAll, kNoOpFe,
   AfterBlank::Argumentless, true, place::SyntaxNewNotBlank, place::SyntaxNewArgument,
   "NEW", AllAt(place::SyntaxNewNotBlank)},
  // Open
  {"OPEN", "O", "OPEN", ParseOpenArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParser, false, place::SyntaxOpenNotBlank, place::SyntaxOpenArgument,
   "OPEN", AllAt(place::SyntaxOpenNoArgument)},
  // Quit: one value, compiled and checked by its parser
  {"QUIT", "Q", "QUIT", ParseQuitValue, Argumentless::EmitOp, Op::Quit, kNoOpFe,
   AfterBlank::SingleValue, false, place::SyntaxQuitNotBlank, place::SyntaxQuitNotExpression,
   "QUIT", AllAt(place::SyntaxQuitNotBlank)},
  // Read
  {"READ", "R", "READ", ParseReadArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParser, true, place::SyntaxReadNotBlank, place::SyntaxReadArgument,
   "READ", AllAt(place::SyntaxReadNoArgument)},
  // Set
  {"SET", "S", "SET", ParseSetArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParser, true, place::SyntaxSetNotBlank, place::SyntaxSetArgument,
   "SET", AllAt(place::SyntaxSetNoArgument)},
  // Use: a ";" after the blank has a line of its own
  {"USE", "U", "USE", ParseUseArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParserButComment, false, place::SyntaxUseNotBlank, place::SyntaxUseArgument,
   "USE",
   MissingPlaces{place::SyntaxUseNoArgument, place::SyntaxUseNoArgument,
                 place::SyntaxUseNoArgument, place::SyntaxUseCommentAfterBlank}},
  // View: a line for each place the argument is missing
  {"VIEW", "V", "VIEW", ParseViewArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::Argumentless, false, place::SyntaxViewNotBlank, place::SyntaxViewArgument,
   "VIEW",
   MissingPlaces{place::SyntaxViewNoArgumentAtEnd, place::SyntaxViewNoArgumentAfterBlank,
                 place::SyntaxViewNoArgumentSecondBlank, place::SyntaxViewNoArgumentComment}},
  // Write
  {"WRITE", "W", "WRITE", ParseWriteArgument, Argumentless::EmitOp, Op::WriteAllLocals, kNoOpFe,
   AfterBlank::Argumentless, true, place::SyntaxWriteNotBlank, place::SyntaxWriteArgument,
   "WRITE", AllAt(place::SyntaxWriteNotBlank)},
  // Xecute: one line for every failure
  {"XECUTE", "X", "XECUTE", ParseXecuteArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::ToParser, false, place::SyntaxXecuteCommand, place::SyntaxXecuteCommand,
   "XECUTE", AllAt(place::SyntaxXecuteCommand)},
  // Znspace
  {"ZNSPACE", "ZN", "ZNSPACE", ParseZnspaceArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::Argumentless, true, place::SyntaxZnspaceNoArgument, place::SyntaxZnspaceArgument,
   "ZNSPACE", AllAt(place::SyntaxZnspaceNoArgument)},
  // Zzdump
  {"ZZDUMP", nullptr, "ZZDUMP", ParseZzdumpArgument, Argumentless::Raise, kNoOp, kNoOpFe,
   AfterBlank::Argumentless, true, place::SyntaxZzdumpNoArgument, place::SyntaxZzdumpArgument,
   "ZZDUMP", AllAt(place::SyntaxZzdumpNoArgument)},
  // Zprint
  {"ZPRINT", "ZP", "ZPRINT", ParseZprintArgument, Argumentless::EmitOpFe, kNoOp, OpFe::ZPrintAll,
   AfterBlank::Argumentless, true, place::SyntaxZprintNotBlank, place::SyntaxZprintArgument,
   "ZPRINT", AllAt(place::SyntaxZprintNotBlank)},
  // Znew
  {"ZNEW", nullptr, "ZNEW", ParseZnewArgument, Argumentless::EmitOpFe, kNoOp, OpFe::ZNewAll,
   AfterBlank::Argumentless, true, place::SyntaxZnewNotBlank, place::SyntaxZnewArgument,
   "ZNEW", AllAt(place::SyntaxZnewNotBlank)},
  // Zwrite: argumentless lists all locals, as WRITE does
  {"ZWRITE", "ZW", "ZWRITE", ParseZwriteArgument, Argumentless::EmitOp, Op::WriteAllLocals, kNoOpFe,
   AfterBlank::Argumentless, true, place::SyntaxZwriteNotBlank, place::SyntaxZwriteArgument,
   "ZWRITE", AllAt(place::SyntaxZwriteNotBlank)},
  // Ztrap
  {"ZTRAP", "ZT", "ZTRAP", ParseZtrapArgument, Argumentless::EmitOpFe, kNoOp, OpFe::ZTrapNoArgument,
   AfterBlank::Argumentless, true, place::SyntaxZtrapNotBlank, place::SyntaxZtrapArgument,
   "ZTRAP", AllAt(place::SyntaxZtrapNotBlank)},
};
// clang-format on
static_assert(sizeof kCommandRows / sizeof kCommandRows[0] ==
                  static_cast<size_t>(Command::Ztrap) + 1,
              "one row per table-driven command");

const CommandRow& RowOf(Command command) { return kCommandRows[static_cast<size_t>(command)]; }

enum class Missing : uint8_t { AtEnd, BlankEnd, SecondBlank, Comment };

// The argumentless form: the row's opcode, or its SYNTAX for the place
// where the argument was missing.
void CompileArgumentless(CompileContext& ctx, const CommandRow& row, Missing where) {
  const bool emits = row.argumentless == Argumentless::EmitOp ||
                     row.argumentless == Argumentless::EmitOpFe ||
                     (row.argumentless == Argumentless::RoutineOnly && ctx.mode == kRoutineMode);
  if (emits) {
    if (row.argumentless == Argumentless::EmitOpFe) {
      EmitOpFe(ctx.lineTape, row.opFe);
    } else {
      EmitOp(ctx.lineTape, row.op);
    }
    return;
  }
  const MissingPlaces& places = row.missing;
  const ErrorPlace at = where == Missing::AtEnd         ? places.atEnd
                        : where == Missing::BlankEnd    ? places.blankEnd
                        : where == Missing::SecondBlank ? places.secondBlank
                                                        : places.comment;
  RaiseCommandSyntax(ctx, at, row.missingDetail);
}

// Arguments separated by commas. The list ends at the end of the line or in
// front of a blank; another character behind an argument ends it too when
// `otherEndsList`, else it is the argument SYNTAX.
void CompileArgumentList(CompileContext& ctx, ArgumentParser parser, bool otherEndsList,
                         ErrorPlace argumentPlace, const char* detail) {
  for (;;) {
    if (parser(ctx) < 1) RaiseCommandSyntax(ctx, argumentPlace, detail);
    if (AtEnd(ctx) || AtBlank(ctx)) return;
    if (*ctx.sourcePosition == ',') {
      ++ctx.sourcePosition;
      continue;
    }
    if (otherEndsList) return;
    RaiseCommandSyntax(ctx, argumentPlace, detail);
  }
}

// Where the argument would start after the blank behind the word: the kind
// of missing argument, or false when something else follows.
bool ArgumentMissing(const CompileContext& ctx, Missing* where) {
  if (AtEnd(ctx)) {
    *where = Missing::BlankEnd;
  } else if (AtBlank(ctx)) {
    *where = Missing::SecondBlank;
  } else if (IsAtComment(ctx)) {
    *where = Missing::Comment;
  } else {
    return false;
  }
  return true;
}

// The shared shape of every command of the table, the word already matched.
void CompileTableCommandBody(CompileContext& ctx, const CommandRow& row) {
  const Postconditional postconditional(ctx);
  if (AtEnd(ctx)) {
    CompileArgumentless(ctx, row, Missing::AtEnd);
    postconditional.Close();
    return;
  }
  if (!AtBlank(ctx)) RaiseCommandSyntax(ctx, row.notBlank, row.detail);
  ++ctx.sourcePosition;  // the one blank

  Missing missing = Missing::AtEnd;
  const bool isMissing = ArgumentMissing(ctx, &missing);
  const bool argumentless =
      isMissing &&
      (row.afterBlank == AfterBlank::Argumentless || row.afterBlank == AfterBlank::SingleValue ||
       (row.afterBlank == AfterBlank::ToParserButComment && missing == Missing::Comment));
  if (argumentless) {
    // The blank in front of a comment stays for the line compiler.
    if (missing == Missing::Comment) --ctx.sourcePosition;
    CompileArgumentless(ctx, row, missing);
  } else if (row.afterBlank == AfterBlank::SingleValue) {
    if (row.parser(ctx) < 1) RaiseCommandSyntax(ctx, row.argument, row.detail);
  } else {
    CompileArgumentList(ctx, row.parser, row.otherEndsList, row.argument, row.detail);
  }
  postconditional.Close();
}

int64_t CompileTableCommand(CompileContext& ctx, Command command) {
  const CommandRow& row = RowOf(command);
  const ParseCheckpoint entry(ctx);
  if (!TakeWord(ctx, row.word, row.abbreviation)) return entry.Reject(0);
  CompileTableCommandBody(ctx, row);
  return entry.Consumed();
}

// ---------------------------------------------------------------------------
// Commands with a body of their own.

// A command that takes no argument: after the blank behind it, whatever
// follows is the line compiler's. The blank stays when ";" follows it.
void TakeBlankOfArgumentless(CompileContext& ctx) {
  ++ctx.sourcePosition;
  if (IsAtComment(ctx)) --ctx.sourcePosition;
}

struct TransactionCommand {
  const char* word;
  const char* abbreviation;
  Op op;
  ErrorPlace notBlank;
};

// TSTART, TRESTART, TROLLBACK, TCOMMIT. With arguments the whole command,
// postconditional included, becomes the single opcode 5C and the rest of
// the line is not compiled.
int64_t CompileTransactionCommand(CompileContext& ctx, const TransactionCommand& command) {
  const ParseCheckpoint entry(ctx);
  if (!TakeWord(ctx, command.word, command.abbreviation)) return entry.Reject(0);
  const Postconditional postconditional(ctx);
  if (!AtEnd(ctx)) {
    if (!AtBlank(ctx)) RaiseCommandSyntax(ctx, command.notBlank, command.word);
    Missing missing = Missing::AtEnd;
    ++ctx.sourcePosition;
    if (!ArgumentMissing(ctx, &missing)) {
      ctx.lineTape.length = entry.tapeLength();
      EmitOp(ctx.lineTape, Op::TransactionArgsUnimplemented);
      ctx.sourcePosition = SourceEnd(ctx);
      return entry.Consumed();
    }
    if (missing == Missing::Comment) --ctx.sourcePosition;
  }
  EmitOp(ctx.lineTape, command.op);
  postconditional.Close();
  return entry.Consumed();
}

// HANG's argument list, after the blank.
void CompileHangArguments(CompileContext& ctx) {
  CompileArgumentList(ctx, ParseHangArgument, false, place::SyntaxHangArgument, "HANG");
}

// ZSYNC: no argument; what follows the blank is the line compiler's.
int64_t CompileZsyncCommand(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (!TakeWord(ctx, "ZSYNC", nullptr)) return entry.Reject(0);
  const Postconditional postconditional(ctx);
  if (!AtEnd(ctx)) {
    if (!AtBlank(ctx)) RaiseCommandSyntax(ctx, place::SyntaxZsyncNotBlank, "ZSYNC");
    TakeBlankOfArgumentless(ctx);
  }
  EmitOp(ctx.lineTape, Op::ZSync);
  postconditional.Close();
  return entry.Consumed();
}

// ---------------------------------------------------------------------------
// The routine line.

// A decimal default value: digits only, at most 16 significant digits read.
// Its value is kept exact: an int32 constant when it fits, else an int64
// constant (16 digits always fit 64 bits), so that a default never wraps
// into another number.
int64_t ParseDecimalDefault(CompileContext& ctx) {
  const int64_t left = CharsLeft(ctx);
  const uint8_t* text = ctx.sourcePosition;
  if (left < 1 || !IsDigitChar(text[0])) return -1;
  uint64_t value = 0;
  int significant = 0;
  int64_t at = 0;
  for (; at < left && IsDigitChar(text[at]); ++at) {
    const uint32_t digit = static_cast<uint32_t>(text[at] - '0');
    if (significant == 0 && digit == 0) continue;  // leading zeros
    if (significant == kMaxDefaultDigits) break;   // the rest is not read
    ++significant;
    value = value * 10 + digit;
  }
  EmitIntegerConstant(ctx, value);
  ctx.sourcePosition += at;
  return at;
}

// A default value behind "=": a string literal, a decimal integer or a "#"
// hexadecimal literal.
int64_t ParseFormalDefault(CompileContext& ctx) {
  if (AtChar(ctx, '"')) return ParseStringLiteral(ctx);
  if (AtChar(ctx, '#')) return ParseHexLiteral(ctx);
  return ParseDecimalDefault(ctx);
}

// What a routine line form found.
struct LineHead {
  int64_t labelLength = 0;
  int32_t formals = -1;
};

// A label, a blank, blanks, dots and the line body.
int64_t CompilePlainForm(CompileContext& ctx, LineHead* head) {
  const ParseCheckpoint entry(ctx);
  head->labelLength = ScanLabel(ctx.sourcePosition, CharsLeft(ctx));
  ctx.sourcePosition += head->labelLength;
  if (AtEnd(ctx)) {
    EmitOp(ctx.lineTape, Op::EndOfLine);
    return entry.Consumed();
  }
  if (!AtBlank(ctx)) {
    head->labelLength = 0;
    return entry.Reject(0);
  }
  ++ctx.sourcePosition;
  if (CompileEndOfLine(ctx) == 1) return entry.Consumed();
  SkipBlanks(ctx);
  if (CompileEndOfLine(ctx) == 1) return entry.Consumed();
  ParseDotLevel(ctx);
  if (CompileEndOfLine(ctx) == 1) return entry.Consumed();
  if (CompileLineBody(ctx) < 1) {
    head->labelLength = 0;
    return entry.Reject(0);
  }
  return entry.Consumed();
}

// A label, a formal list and, behind blanks, the line body. No dots.
int64_t CompileFormalForm(CompileContext& ctx, LineHead* head) {
  const ParseCheckpoint entry(ctx);
  const int64_t label = ScanLabel(ctx.sourcePosition, CharsLeft(ctx));
  if (label < 1) return entry.Reject(0);
  ctx.sourcePosition += label;
  int32_t formals = 0;
  if (ParseFormalList(ctx, &formals) < 1) return entry.Reject(0);
  head->labelLength = label;
  head->formals = formals;
  const int64_t blanks = SkipBlanks(ctx);
  if (CompileEndOfLine(ctx) == 1) return entry.Consumed();
  if (blanks > 0 && CompileLineBody(ctx) >= 1) return entry.Consumed();
  *head = LineHead{};
  return entry.Reject(0);
}

// Appends the line record of the line tape to the routine tape.
void WriteLineRecord(CompileContext& ctx, const LineHead& head) {
  OpTape& routine = ctx.routineTape;
  const uint64_t recordAt = routine.length;
  EmitWord(routine, 0);  // the length, written last
  if (head.labelLength > 0) {
    AddLabel(ctx, StringData(ctx.sourceLine), static_cast<size_t>(head.labelLength),
             static_cast<uint16_t>(recordAt), static_cast<int16_t>(head.formals));
  }
  AppendTape(routine, ctx.lineTape);
  if (ctx.mode == kRoutineMode && ctx.keepSource != 0) {
    EmitWord(routine, InternValue(ctx, ctx.sourceLine));
    EmitOp(routine, Op::SourceTrailer);
  }
  const uint16_t length = static_cast<uint16_t>(routine.length - recordAt);
  std::memcpy(routine.bytes + recordAt, &length, 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// The line compiler.

bool IsAtComment(const CompileContext& ctx) { return AtChar(ctx, ';'); }

int64_t SkipBlanks(CompileContext& ctx) {
  int64_t n = 0;
  while (AtBlank(ctx)) {
    ++ctx.sourcePosition;
    ++n;
  }
  return n;
}

int64_t CompileEndOfLine(CompileContext& ctx) {
  if (!AtEnd(ctx)) return -1;
  EmitOp(ctx.lineTape, Op::EndOfLine);
  return 1;
}

int64_t ParseComment(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  SkipBlanks(ctx);
  if (!IsAtComment(ctx)) return entry.Reject(0);
  if (Peek(ctx, 1) == ';') ctx.keepSource = 1;
  ctx.sourcePosition = SourceEnd(ctx);
  return entry.Consumed();
}

int64_t CompileCommands(CompileContext& ctx) {
  const uint8_t* start = ctx.sourcePosition;
  if (AtEnd(ctx)) return 0;
  for (;;) {
    const uint8_t c = *ctx.sourcePosition;
    if (c < ';' || c > 'z') RaiseLineSyntax(ctx, place::SyntaxCommandBadFirstLetter, "COMMAND");
    int64_t compiled = 0;
    switch (AsciiUpper(c)) {
      case ';':
        compiled = ParseComment(ctx);
        break;
      case 'B':
        compiled = CompileBreakCommand(ctx);
        break;
      case 'C':
        compiled = CompileCloseCommand(ctx);
        break;
      case 'D':
        compiled = CompileDoCommand(ctx);
        break;
      case 'E':
        compiled = CompileElseCommand(ctx);
        break;
      case 'F':
        compiled = CompileForCommand(ctx);
        break;
      case 'G':
        compiled = CompileGotoCommand(ctx);
        break;
      case 'H':
        compiled = CompileHaltHangCommand(ctx);
        break;
      case 'I':
        compiled = CompileIfCommand(ctx);
        break;
      case 'J':
        compiled = CompileJobCommand(ctx);
        break;
      case 'K': {
        const uint8_t second = AsciiUpper(Peek(ctx, 1));
        compiled = second == 'V'   ? CompileKvalueCommand(ctx)
                   : second == 'S' ? CompileKsubscriptsCommand(ctx)
                                   : CompileKillCommand(ctx);
        break;
      }
      case 'L':
        compiled = CompileLockCommand(ctx);
        break;
      case 'M':
        compiled = CompileMergeCommand(ctx);
        break;
      case 'N':
        compiled = CompileNewCommand(ctx);
        break;
      case 'O':
        compiled = CompileOpenCommand(ctx);
        break;
      case 'Q':
        compiled = CompileQuitCommand(ctx);
        break;
      case 'R':
        compiled = CompileReadCommand(ctx);
        break;
      case 'S':
        compiled = CompileSetCommand(ctx);
        break;
      case 'T': {
        const uint8_t second = AsciiUpper(Peek(ctx, 1));
        const uint8_t third = AsciiUpper(Peek(ctx, 2));
        if (second == 'C') {
          compiled = CompileTCommitCommand(ctx);
        } else if (second == 'R' && third == 'O') {
          compiled = CompileTRollbackCommand(ctx);
        } else if (second == 'R' && third == 'E') {
          compiled = CompileTRestartCommand(ctx);
        } else if (second == 'S') {
          compiled = CompileTStartCommand(ctx);
        }
        break;
      }
      case 'U':
        compiled = CompileUseCommand(ctx);
        break;
      case 'V':
        compiled = CompileViewCommand(ctx);
        break;
      case 'W':
        compiled = CompileWriteCommand(ctx);
        break;
      case 'X':
        compiled = CompileXecuteCommand(ctx);
        break;
      case 'Z':
        compiled = CompileZCommand(ctx);
        if (compiled == 0) compiled = CompileUserZCommand(ctx);
        break;
      default:
        RaiseLineSyntax(ctx, place::SyntaxCommandBadFirstLetter, "COMMAND");
    }
    if (compiled < 1) RaiseLineSyntax(ctx, place::SyntaxCommandNotRecognised, "COMMAND");
    const int64_t blanks = SkipBlanks(ctx);
    if (AtEnd(ctx)) return ctx.sourcePosition - start;
    if (blanks == 0) RaiseLineSyntax(ctx, place::SyntaxNotSpace, "NOT SPACE");
  }
}

int64_t CompileLineBody(CompileContext& ctx) {
  const uint8_t* start = ctx.sourcePosition;
  if (CompileCommands(ctx) == 0) ParseComment(ctx);
  SkipBlanks(ctx);
  if (!AtEnd(ctx)) RaiseCommandSyntax(ctx, place::SyntaxEndOfLine, "END OF LINE");
  EmitOp(ctx.lineTape, Op::EndOfLine);
  return ctx.sourcePosition - start;
}

int64_t ParseDotLevel(CompileContext& ctx, int32_t* level) {
  const uint8_t* start = ctx.sourcePosition;
  int64_t dots = 0;
  while (AtChar(ctx, '.')) {
    ++ctx.sourcePosition;
    ++dots;
    SkipBlanks(ctx);
  }
  if (dots >= 1 && dots <= kMaxDotLevel) {
    EmitOpU8(ctx.lineTape, Op::LineLevel, static_cast<uint8_t>(dots));
    if (level != nullptr) *level = static_cast<int32_t>(dots);
  }
  return ctx.sourcePosition - start;
}

int64_t ParseFormalList(CompileContext& ctx, int32_t* count) {
  const ParseCheckpoint entry(ctx);
  if (!AtChar(ctx, '(')) return entry.Reject(0);
  EmitOp(ctx.lineTape, Op::FormalListStart);
  ++ctx.sourcePosition;

  int32_t formals = 0;
  int32_t steps = 0;
  bool anything = false;       // something stood between the parentheses
  bool nameOrDefault = false;  // a name or a default was read since "("
  bool behindName = false;     // the last thing read was a name
  bool nameMayFollow = true;   // at the "(" or behind a ","
  for (;;) {
    if (AtEnd(ctx)) return entry.Reject(0);
    const uint8_t c = *ctx.sourcePosition;
    if (c == ')') {
      ++ctx.sourcePosition;
      if (anything) ++formals;
      EmitOpU8(ctx.lineTape, Op::FormalListEnd, static_cast<uint8_t>(formals));
      *count = formals;
      return entry.Consumed();
    }
    if (c == '.') {
      // Only "...)" right behind a name: the last formal takes the rest.
      if (!behindName || CharsLeft(ctx) < 4 || std::memcmp(ctx.sourcePosition, "...)", 4) != 0) {
        return entry.Reject(0);
      }
      ctx.sourcePosition += 4;
      ++formals;
      --ctx.lineTape.length;  // the name's D2
      EmitOp(ctx.lineTape, Op::FormalVariadic);
      EmitOpU8(ctx.lineTape, Op::FormalListEnd, static_cast<uint8_t>(formals));
      *count = formals;
      return entry.Consumed();
    }
    if (c == '=') {
      if (!behindName) return entry.Reject(0);
      ++ctx.sourcePosition;
      if (ParseFormalDefault(ctx) < 1) return entry.Reject(0);
      nameMayFollow = false;
      EmitOp(ctx.lineTape, Op::FormalDefault);
      behindName = false;
      nameOrDefault = true;
    } else if (c == ',') {
      ++ctx.sourcePosition;
      ++formals;
      if (!nameOrDefault) EmitOp(ctx.lineTape, Op::FormalEmpty);
      behindName = false;
      nameMayFollow = true;
    } else {
      // Names are separated by commas: a name longer than 31 characters, or
      // one glued to a default value, is no formal list.
      const int64_t name = nameMayFollow ? ScanName(ctx.sourcePosition, CharsLeft(ctx)) : 0;
      if (name < 1) return entry.Reject(0);
      nameMayFollow = false;
      EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(name), kStringConstantOps);
      EmitOp(ctx.lineTape, Op::Formal);
      ctx.sourcePosition += name;
      behindName = true;
      nameOrDefault = true;
    }
    anything = true;
    if (++steps >= kFormalStepLimit) {
      throw RaiseZError(ZErrorCode::ParamLimit, place::FormalListTooLong);
    }
  }
}

// The error counter moves only when the line raises: the entries of the VM
// interface report an error when $ECODE is set and the counter moved during
// their run, so a clean compile must leave it alone.
int64_t CompileRoutineLine(CompileContext& ctx, const ORXValue* line) {
  SetSourceLine(ctx, line);
  const ParseCheckpoint entry(ctx);
  ctx.keepSource = 0;
  LineHead head;
  int64_t consumed = 0;
  bool syntaxError = false;
  try {
    consumed = CompilePlainForm(ctx, &head);
    if (consumed < 1) {
      entry.Restore();
      head = LineHead{};
      consumed = CompileFormalForm(ctx, &head);
    }
    if (consumed < 1) {
      entry.Restore();
      return 0;
    }
  } catch (const mexception&) {
    if (GetErrorState().code != static_cast<int32_t>(ZErrorCode::Syntax)) throw;
    // The code before the error stays; the line raises the error when run.
    syntaxError = true;
    const uint8_t* at = ctx.sourcePosition;
    if (at < StringData(line)) at = StringData(line);
    if (at > SourceEnd(ctx)) at = SourceEnd(ctx);
    EmitName(ctx, at, static_cast<size_t>(SourceEnd(ctx) - at), kStringConstantOps);
    EmitOpFe(ctx.lineTape, OpFe::RaiseLineSyntax);
  }
  WriteLineRecord(ctx, head);
  ClearTape(ctx.lineTape);
  if (syntaxError) throw mexception{};  // the error recorded above, raised again
  return consumed;
}

// ---------------------------------------------------------------------------
// The command compilers.

int64_t CompileBreakCommand(CompileContext& ctx) {
  return CompileTableCommand(ctx, Command::Break);
}
int64_t CompileCloseCommand(CompileContext& ctx) {
  return CompileTableCommand(ctx, Command::Close);
}
int64_t CompileDoCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Do); }
int64_t CompileGotoCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Goto); }
int64_t CompileJobCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Job); }
int64_t CompileKillCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Kill); }
int64_t CompileLockCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Lock); }
int64_t CompileMergeCommand(CompileContext& ctx) {
  return CompileTableCommand(ctx, Command::Merge);
}
int64_t CompileNewCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::New); }
int64_t CompileOpenCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Open); }
int64_t CompileQuitCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Quit); }
int64_t CompileReadCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Read); }
int64_t CompileSetCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Set); }
int64_t CompileUseCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::Use); }
int64_t CompileViewCommand(CompileContext& ctx) { return CompileTableCommand(ctx, Command::View); }
int64_t CompileWriteCommand(CompileContext& ctx) {
  return CompileTableCommand(ctx, Command::Write);
}
int64_t CompileXecuteCommand(CompileContext& ctx) {
  return CompileTableCommand(ctx, Command::Xecute);
}

int64_t CompileZCommand(CompileContext& ctx) {
  // The order in which the words are tried.
  static constexpr Command kBefore[] = {Command::Znspace, Command::Zzdump};
  static constexpr Command kAfter[] = {Command::Zprint, Command::Znew, Command::Zwrite,
                                       Command::Ztrap};
  for (Command command : kBefore) {
    const int64_t compiled = CompileTableCommand(ctx, command);
    if (compiled != 0) return compiled;
  }
  const int64_t zsync = CompileZsyncCommand(ctx);
  if (zsync != 0) return zsync;
  for (Command command : kAfter) {
    const int64_t compiled = CompileTableCommand(ctx, command);
    if (compiled != 0) return compiled;
  }
  return 0;
}

int64_t CompileElseCommand(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (!TakeWord(ctx, "ELSE", "E")) return entry.Reject(0);
  if (!AtEnd(ctx)) {
    if (!AtBlank(ctx)) RaiseCommandSyntax(ctx, place::SyntaxElseNotBlank, "ELSE");
    const uint8_t next = Peek(ctx, 1);
    if (next == ';') {
      // The blank stays in front of the comment.
    } else if (CharsLeft(ctx) < 2 || IsBlank(next)) {
      ++ctx.sourcePosition;
    } else {
      RaiseCommandSyntax(ctx, place::SyntaxElseNotAlone, "ELSE");
    }
  }
  EmitOp(ctx.lineTape, Op::Else);
  return entry.Consumed();
}

int64_t CompileIfCommand(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (!TakeWord(ctx, "IF", "I")) return entry.Reject(0);
  if (AtEnd(ctx)) {
    EmitOp(ctx.lineTape, Op::IfNoArgument);
    return entry.Consumed();
  }
  // IF has no postconditional: "IF:1" is no IF command.
  if (!AtBlank(ctx)) return entry.Reject(0);
  ++ctx.sourcePosition;
  Missing missing = Missing::AtEnd;
  if (ArgumentMissing(ctx, &missing)) {
    if (missing == Missing::Comment) --ctx.sourcePosition;
    EmitOp(ctx.lineTape, Op::IfNoArgument);
    return entry.Consumed();
  }
  for (;;) {
    if (ParseIfArgument(ctx) < 1) RaiseCommandSyntax(ctx, place::SyntaxIfArgument, "IF");
    if (AtEnd(ctx) || AtBlank(ctx)) break;
    if (*ctx.sourcePosition != ',') RaiseCommandSyntax(ctx, place::SyntaxIfNotSeparated, "IF");
    ++ctx.sourcePosition;
  }
  return entry.Consumed();
}

int64_t CompileHaltHangCommand(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (TakeWord(ctx, "HALT", nullptr)) {
    const Postconditional postconditional(ctx);
    if (!AtEnd(ctx)) {
      if (!AtBlank(ctx)) RaiseCommandSyntax(ctx, place::SyntaxHaltNotBlank, "H");
      TakeBlankOfArgumentless(ctx);
    }
    EmitOp(ctx.lineTape, Op::Halt);
    postconditional.Close();
    return entry.Consumed();
  }
  if (TakeWord(ctx, "HANG", nullptr)) {
    const Postconditional postconditional(ctx);
    if (!AtBlank(ctx) || CharsLeft(ctx) < 2 || IsBlank(Peek(ctx, 1))) {
      RaiseCommandSyntax(ctx, place::SyntaxHangNoArgument, "HANG");
    }
    ++ctx.sourcePosition;
    CompileHangArguments(ctx);
    postconditional.Close();
    return entry.Consumed();
  }
  if (TakeWord(ctx, "H", nullptr)) {
    // HALT when nothing but a comment or another command follows; HANG
    // when an argument follows the blank.
    const Postconditional postconditional(ctx);
    if (AtEnd(ctx)) {
      EmitOp(ctx.lineTape, Op::Halt);
    } else {
      if (!AtBlank(ctx)) RaiseCommandSyntax(ctx, place::SyntaxHNotBlank, "H");
      ++ctx.sourcePosition;
      Missing missing = Missing::AtEnd;
      if (ArgumentMissing(ctx, &missing)) {
        if (missing == Missing::Comment) --ctx.sourcePosition;
        EmitOp(ctx.lineTape, Op::Halt);
      } else {
        CompileHangArguments(ctx);
      }
    }
    postconditional.Close();
    return entry.Consumed();
  }
  return entry.Reject(0);
}

int64_t CompileTStartCommand(CompileContext& ctx) {
  return CompileTransactionCommand(ctx, {"TSTART", "TS", Op::TStart, place::SyntaxTStartNotBlank});
}
int64_t CompileTRestartCommand(CompileContext& ctx) {
  return CompileTransactionCommand(
      ctx, {"TRESTART", "TRE", Op::TRestart, place::SyntaxTRestartNotBlank});
}
int64_t CompileTRollbackCommand(CompileContext& ctx) {
  return CompileTransactionCommand(
      ctx, {"TROLLBACK", "TRO", Op::TRollback, place::SyntaxTRollbackNotBlank});
}
int64_t CompileTCommitCommand(CompileContext& ctx) {
  return CompileTransactionCommand(ctx,
                                   {"TCOMMIT", "TC", Op::TCommit, place::SyntaxTCommitNotBlank});
}

}  // namespace orx
