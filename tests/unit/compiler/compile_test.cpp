// The compile context, the backtracking checkpoint, the expression loop
// (driven here by small stand-in atom and operator parsers) and the entry
// points whose parsers are still to come.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser.h"
#include "compiler/rt_compile.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

// Checks how a compile context is prepared, how a checkpoint rolls it back, and how the expression
// loop drives an atom parser and an operator parser. Both parsers answer with the number of
// characters taken or a negative value, move the source position and append code to the line tape.
// The loop's results are checked on three things together: the answer, the tape and the source
// position. The inherited fixture sets up the string stack that the source lines are built on, and
// each test makes its own context.
class CompileTest : public CompilerTest {};

TEST_F(CompileTest, InitCompileContextPreparesDirectMode) {
  auto ctx = std::make_unique<CompileContext>();
  // The garbage fill makes the zero checks below meaningful: a field that reads 0 afterwards must
  // have been written by InitCompileContext.
  std::memset(ctx.get(), 0xCD, sizeof *ctx);
  ctx->keepSource = 7;
  CompileContext& same = InitCompileContext(*ctx);
  EXPECT_EQ(&same, ctx.get());
  EXPECT_EQ(ctx->poolFill, 0);
  EXPECT_EQ(ctx->lineTape.position, 0u);
  EXPECT_EQ(ctx->lineTape.length, 0u);
  EXPECT_EQ(ctx->routineTape.position, 0u);
  EXPECT_EQ(ctx->routineTape.length, 0u);
  EXPECT_EQ(ctx->labelCount, 0u);
  EXPECT_EQ(ctx->mode, kDirectMode);
  EXPECT_EQ(ctx->keepSource, 7u) << "the keep-source flag is not touched";
}

TEST_F(CompileTest, SourceHelpers) {
  auto ctx = NewContext();
  const ORXValue* line = Str("W 1");
  SetSourceLine(*ctx, line);
  EXPECT_EQ(ctx->sourceLine, line);
  EXPECT_EQ(ctx->sourcePosition, StringData(line));
  EXPECT_EQ(CharsLeft(*ctx), 3);
  ctx->sourcePosition += 2;
  EXPECT_EQ(CharsLeft(*ctx), 1);
  EXPECT_EQ(SourceEnd(*ctx), StringData(line) + 3);
}

TEST_F(CompileTest, CheckpointRejectRestoresPositionAndTape) {
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("ABCDEF"));
  ctx->sourcePosition += 1;
  EmitByte(ctx->lineTape, 0x11);
  // Source and tape both stand at 1, not 0, when the mark is taken, so a Reject that went back to
  // the very start would be caught.
  ctx->lineTape.position = 1;

  const ParseCheckpoint mark(*ctx);
  ctx->sourcePosition += 3;
  EmitByte(ctx->lineTape, 0x22);
  ctx->lineTape.position = 2;
  // Consumed measures from the mark, not the line start: 4 - 1 = 3. It has to be read before
  // Reject moves the position back.
  EXPECT_EQ(mark.Consumed(), 3);
  EXPECT_EQ(mark.Reject(0), 0);
  EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + 1);
  EXPECT_EQ(ctx->lineTape.length, 1u);
  EXPECT_EQ(ctx->lineTape.position, 1u);
  EXPECT_EQ(mark.Reject(), -1);
}

// Stand-ins for the expression parser: an atom is one letter (the value of
// that local variable); an operator is "+", "_" or "||" with an atom behind
// it. Both follow the parse conventions.
int64_t LetterAtom(CompileContext& ctx) {
  // The length test comes first so that the end of the line is never read as a letter. Failing
  // here leaves context and tape untouched.
  if (CharsLeft(ctx) < 1 || !IsLetterChar(*ctx.sourcePosition)) return -1;
  EmitName(ctx, ctx.sourcePosition, 1, kLocalValueOps);
  ++ctx.sourcePosition;
  return 1;
}

int64_t SimpleOperator(CompileContext& ctx) {
  // The shortest operator with its atom takes two characters, which also keeps the look at
  // sourcePosition[1] inside the line.
  if (CharsLeft(ctx) < 2) return -1;
  const ParseCheckpoint mark(ctx);
  Op op;
  if (ctx.sourcePosition[0] == '|' && ctx.sourcePosition[1] == '|') {
    op = Op::Or;
    ctx.sourcePosition += 2;
  } else if (ctx.sourcePosition[0] == '+') {
    op = Op::Add;
    ++ctx.sourcePosition;
  } else if (ctx.sourcePosition[0] == '_') {
    op = Op::Concatenate;
    ++ctx.sourcePosition;
  } else {
    // Nothing has been consumed or emitted yet, so no Reject is needed.
    return -1;
  }
  // The atom emits its code before the operator does, giving postfix order. If it fails, as after
  // "A||", the operator's characters must be given back too.
  if (LetterAtom(ctx) < 1) return mark.Reject(-1);
  EmitOp(ctx.lineTape, op);
  return mark.Consumed();
}

TEST_F(CompileTest, ExpressionLoopStopsAndFailsWhereTheRulesSay) {
  struct Case {
    std::string text;
    int64_t result;
    std::string listing;  // of the line tape afterwards
  };
  // In "A||B" the atom takes 1 character and the operator 3, hence 4. In "A+B+" the last operator
  // undoes only itself, so the loop must also drop the finished "A+B".
  const Case cases[] = {
      // A single "|" followed by another character ends the expression.
      {"A|B", 1, "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"},
      {"A||B", 4,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0008  1C              Or\n"},
      // A lone "|" at the end is read as an operator, which fails.
      {"A|", -1, ""},
      {")", -1, ""},
      {"", -1, ""},
      {"A", 1, "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"},
      // Terminators end it: comma, blank, ")", ":", "$" ...
      {"A+B,C", 3,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0008  0F              Add\n"},
      {"A_B C", 3,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0008  0E              Concatenate\n"},
      {"A)", 1, "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"},
      {"A:B", 1, "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"},
      {"A$B", 1, "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"},
      // A failing operator anywhere puts everything back.
      {"A+", -1, ""},
      {"A+B+", -1, ""},
      {"A+B*C", -1, ""},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    const ORXValue* text = Str(c.text);
    SetSourceLine(*ctx, text);
    EXPECT_EQ(ParseExpressionLoop(*ctx, LetterAtom, SimpleOperator), c.result) << c.text;
    EXPECT_EQ(Disassemble(ctx->lineTape.bytes, ctx->lineTape.length, DisasmMode::Direct),
              c.listing)
        << c.text;
    // A failure answers -1 but must leave the position at the start, so it counts as 0 characters.
    const int64_t consumed = c.result < 0 ? 0 : c.result;
    EXPECT_EQ(ctx->sourcePosition, StringData(text) + consumed) << c.text;
  }
}

TEST_F(CompileTest, ExpressionLoopMidLineKeepsTheCodeBefore) {
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("S X=A||B+"));
  ctx->sourcePosition += 4;
  // This byte stands for code already compiled on the line; the failing expression must remove its
  // own code and leave this.
  EmitOp(ctx->lineTape, Op::Nop);
  EXPECT_EQ(ParseExpressionLoop(*ctx, LetterAtom, SimpleOperator), -1);
  EXPECT_EQ(ctx->lineTape.length, 1u);
  EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + 4);

  SetSourceLine(*ctx, Str("S X=A||B Q"));
  ctx->sourcePosition += 4;
  EXPECT_EQ(ParseExpressionLoop(*ctx, LetterAtom, SimpleOperator), 4);
  // The tape is not reset between the two lines: the earlier byte, two 4-byte pushes and one
  // operator byte make 10.
  EXPECT_EQ(ctx->lineTape.length, 1u + 4 + 4 + 1);
  EXPECT_EQ(*ctx->sourcePosition, ' ');
}

}  // namespace
}  // namespace orx::test
