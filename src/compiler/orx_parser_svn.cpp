// orx_parser_svn.cpp - special variables: the standard ones ($HOROLOG,
// $TEST ...) and the $Z ones ($ZERROR, $ZTRAP ...), each compiled to the one
// opcode that pushes its current value at run time; any other $Z name is
// compiled to a call of a user-defined variable (a label of %ZFUNC).
//
// The names live in one table, kSpecialVariableKeywords below: name,
// abbreviation, opcode and which parser owns the row. The rows of each
// parser are tried in table order and the first match wins, so the order is
// part of the meaning: $ZNAME precedes $ZNSPACE (whence $ZN is $ZNAME), and
// $ZTIMESTAMP and $ZTIMEZONE precede $ZTRAP. Every row is tested with
// MatchKeyword, full name first: a name followed by a letter or a digit
// never matches a shorter one ($ZTS is $ZTIMESTAMP, never $ZT and an S;
// $HOROLOGX is nothing).
//
// The parsers emit nothing before they know they match, so a -1 leaves the
// source position and the tape untouched. Job thread only (compiling runs
// there).
#include "compiler/orx_parser_svn.h"

#include <cstddef>
#include <span>
#include <string_view>

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"

namespace orx {

namespace {

// Which parser tries a row.
enum class SpecialVariableSet : uint8_t {
  Standard,  // ParseSpecialVariable
  Z,         // ParseZVariable
};

// The opcode that pushes a special variable's value: FE and a second byte,
// or (only $ZGUID) a one-byte opcode.
struct SpecialVariableOpcode {
  bool secondLevel;
  Op op;      // when !secondLevel
  OpFe opFe;  // when secondLevel
};

constexpr SpecialVariableOpcode Fe(OpFe op) { return {true, Op::Nop, op}; }
constexpr SpecialVariableOpcode OneByte(Op op) { return {false, op, OpFe{}}; }

struct SpecialVariableKeyword {
  SpecialVariableSet set;
  std::string_view name;          // with its "$"
  std::string_view abbreviation;  // with its "$"; empty: none
  SpecialVariableOpcode opcode;
};

using enum SpecialVariableSet;

// Every special variable, in the order in which its parser tries the rows:
// the standard ones (SpecialVariableKeywords) first, then the $Z ones
// (ZVariableKeywords).
constexpr SpecialVariableKeyword kSpecialVariableKeywords[] = {
    {Standard, "$SYSTEM", "$SY", Fe(OpFe::PushSystem)},
    {Standard, "$ETRAP", "$ET", Fe(OpFe::PushETrap)},
    {Standard, "$ECODE", "$EC", Fe(OpFe::PushECode)},
    {Standard, "$DEVICE", "$D", Fe(OpFe::PushDevice)},
    {Standard, "$ESTACK", "$ES", Fe(OpFe::PushEStack)},
    {Standard, "$HOROLOG", "$H", Fe(OpFe::PushHorolog)},
    {Standard, "$X", "", Fe(OpFe::PushX)},
    {Standard, "$Y", "", Fe(OpFe::PushY)},
    {Standard, "$KEY", "$K", Fe(OpFe::PushKey)},
    {Standard, "$TLEVEL", "$TL", Fe(OpFe::PushTLevel)},
    {Standard, "$TRESTART", "$TR", Fe(OpFe::PushTRestart)},
    {Standard, "$TEST", "$T", Fe(OpFe::PushTest)},
    {Standard, "$STACK", "$ST", Fe(OpFe::PushStack)},
    {Standard, "$STORAGE", "$S", Fe(OpFe::PushStorage)},
    {Standard, "$JOB", "$J", Fe(OpFe::PushJob)},
    {Standard, "$IO", "$I", Fe(OpFe::PushIo)},
    {Standard, "$PRINCIPAL", "$P", Fe(OpFe::PushPrincipal)},
    {Standard, "$QUIT", "$Q", Fe(OpFe::PushQuit)},
    {Standard, "$REFERENCE", "$R", Fe(OpFe::PushReference)},

    {Z, "$ZA", "", Fe(OpFe::PushZA)},
    {Z, "$ZB", "", Fe(OpFe::PushZB)},
    {Z, "$ZNAME", "$ZN", Fe(OpFe::PushZName)},
    {Z, "$ZERROR", "$ZE", Fe(OpFe::PushZError)},
    {Z, "$ZVERSION", "$ZV", Fe(OpFe::PushZVersion)},
    {Z, "$ZPARENT", "$ZP", Fe(OpFe::PushZParent)},
    {Z, "$ZCHILD", "$ZC", Fe(OpFe::PushZChild)},
    {Z, "$ZHOROLOG", "$ZH", Fe(OpFe::PushZHorolog)},
    {Z, "$ZREFERENCE", "$ZR", Fe(OpFe::PushReference)},  // the same value as $REFERENCE
    {Z, "$ZTIMESTAMP", "$ZTS", Fe(OpFe::PushZTimestamp)},
    {Z, "$ZTIMEZONE", "$ZTZ", Fe(OpFe::PushZTimezone)},
    {Z, "$ZTRAP", "$ZT", Fe(OpFe::PushZTrap)},
    {Z, "$ZGUID", "", OneByte(Op::PushZGuid)},
    {Z, "$ZPI", "", Fe(OpFe::PushZPi)},
    {Z, "$ZNSPACE", "", Fe(OpFe::PushZNspace)},  // no $ZN: that is $ZNAME's
    {Z, "$ZEOF", "", Fe(OpFe::PushZEof)},
};

constexpr std::span<const SpecialVariableKeyword> kAllRows{kSpecialVariableKeywords};

constexpr bool IsUpperAsciiLetter(char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool StartsWithZ(std::string_view word) { return word.size() >= 2 && word[1] == 'Z'; }

// "$" and one or more upper-case letters.
constexpr bool IsDollarWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '$') return false;
  for (char c : word.substr(1)) {
    if (!IsUpperAsciiLetter(c)) return false;
  }
  return true;
}

// A row is well formed when its name is a "$" word that belongs to its
// parser (a Z row's name begins with $Z, a standard row's does not), and its
// abbreviation, when given, is a shorter "$" word with the same first letter
// (not always a beginning of the name: $ZTS is $ZTIMESTAMP's).
constexpr bool IsWellFormed(const SpecialVariableKeyword& row) {
  if (!IsDollarWord(row.name) || StartsWithZ(row.name) != (row.set == Z)) return false;
  if (row.abbreviation.empty()) return true;
  return IsDollarWord(row.abbreviation) && row.abbreviation.size() < row.name.size() &&
         row.abbreviation[1] == row.name[1];
}

// Index of the first $Z row; every standard row comes before it.
constexpr size_t FirstZRow() {
  size_t i = 0;
  while (i < kAllRows.size() && kAllRows[i].set == Standard) ++i;
  return i;
}

constexpr bool TableIsWellFormed() {
  for (size_t i = 0; i < kAllRows.size(); ++i) {
    if (!IsWellFormed(kAllRows[i])) return false;
    if ((i < FirstZRow()) != (kAllRows[i].set == Standard)) return false;
  }
  return true;
}

static_assert(TableIsWellFormed());
static_assert(FirstZRow() == 19 && kAllRows.size() - FirstZRow() == 16);

constexpr std::span<const SpecialVariableKeyword> kStandardRows = kAllRows.first(FirstZRow());
constexpr std::span<const SpecialVariableKeyword> kZRows = kAllRows.subspan(FirstZRow());

void EmitSpecialVariableOpcode(OpTape& tape, const SpecialVariableOpcode& opcode) {
  if (opcode.secondLevel) {
    EmitOpFe(tape, opcode.opFe);
  } else {
    EmitOp(tape, opcode.op);
  }
}

// "$" and a letter at the position: the shape every special variable starts with.
bool AtDollarLetter(const CompileContext& ctx) {
  return CharsLeft(ctx) >= 2 && ctx.sourcePosition[0] == '$' &&
         IsLetterChar(ctx.sourcePosition[1]);
}

// The first of `rows` that matches at the position: emits its opcode and
// consumes the name or abbreviation. -1 (nothing emitted, nothing consumed)
// when none matches.
int64_t ParseKeywordRow(CompileContext& ctx, std::span<const SpecialVariableKeyword> rows) {
  const int64_t available = CharsLeft(ctx);
  for (const SpecialVariableKeyword& row : rows) {
    const char* abbreviation = row.abbreviation.empty() ? nullptr : row.abbreviation.data();
    const int64_t matched =
        MatchKeyword(ctx.sourcePosition, available, row.name.data(),
                     static_cast<int64_t>(row.name.size()), abbreviation,
                     static_cast<int64_t>(row.abbreviation.size()));
    if (matched > 0) {
      EmitSpecialVariableOpcode(ctx.lineTape, row.opcode);
      ctx.sourcePosition += matched;
      return matched;
    }
  }
  return -1;
}

}  // namespace

int64_t ParseSpecialVariable(CompileContext& ctx) {
  if (!AtDollarLetter(ctx)) return -1;
  return ParseKeywordRow(ctx, kStandardRows);
}

// $Zname that is no row of the table: a user-defined variable. The name as
// typed (a name of at most 31 characters, the Z included) is pushed as a
// string constant; FE 7A turns it into an entry reference to the label of
// that name, upper-cased, in %ZFUNC, and CA calls it without arguments. The
// compiler does not check that the label exists. Characters of a longer
// name beyond the 31st are left for the caller.
int64_t ParseZVariable(CompileContext& ctx) {
  if (!AtDollarLetter(ctx) || (ctx.sourcePosition[1] != 'Z' && ctx.sourcePosition[1] != 'z')) {
    return -1;
  }
  const int64_t known = ParseKeywordRow(ctx, kZRows);
  if (known > 0) return known;

  const uint8_t* name = ctx.sourcePosition + 1;
  const int64_t nameLength = ScanName(name, CharsLeft(ctx) - 1);  // at least the Z
  EmitName(ctx, name, static_cast<size_t>(nameLength), kStringConstantOps);
  EmitOpFe(ctx.lineTape, OpFe::UserZVariable);
  EmitOp(ctx.lineTape, Op::ExtrinsicCall);
  ctx.sourcePosition += 1 + nameLength;
  return 1 + nameLength;
}

}  // namespace orx
