// Helpers shared by the compiler tests: the fixture (string stack set up,
// every test's pushes dropped), fresh compile contexts, value builders, the
// listing of a line tape, the checks of a parser's golden listing, of a text
// that is no argument (everything restored) and of a raised error's number,
// place and $ZERROR text, and the same checks for whole command lines.
// Header-only: each test file of the compiler test program includes it; the
// tests run on the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "core/value_test_support.h"
#include "core/orx_zerror.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {

constexpr int64_t kD = kDirectMode;
constexpr int64_t kR = kRoutineMode;

// A context prepared for direct mode (or routine mode on request).
inline std::unique_ptr<CompileContext> NewContext(int64_t mode = kDirectMode) {
  auto ctx = std::make_unique<CompileContext>();
  ctx->keepSource = 0;
  InitCompileContext(*ctx);
  ctx->mode = mode;
  return ctx;
}

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    guard_.emplace();
  }
  void TearDown() override { guard_.reset(); }

 private:
  std::optional<StringStackGuard> guard_;
};

inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::vector<uint8_t> TapeBytes(const OpTape& tape) {
  return std::vector<uint8_t>(tape.bytes, tape.bytes + tape.length);
}

// Runs fn, which must raise; checks the error number and the place text.
inline void ExpectRaise(const std::function<void()>& fn, ZErrorCode code, const char* place) {
  bool raised = false;
  try {
    fn();
  } catch (const mexception&) {
    raised = true;
  }
  ASSERT_TRUE(raised) << "expected error " << static_cast<int>(code) << " at " << place;
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
  EXPECT_STREQ(GetErrorState().place, place);
}

// The fixture for tests that read the error texts: the texts are reset
// before each test.
class ErrorTextTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    ResetErrorTexts();
  }
};

// The listing of the line tape from byte `from` on, in the context's mode,
// with its pool resolving the pool operands.
inline std::string Listing(const CompileContext& ctx, uint64_t from = 0) {
  return Disassemble(ctx.lineTape.bytes + from, ctx.lineTape.length - from,
                     ctx.mode == kRoutineMode ? DisasmMode::Routine : DisasmMode::Direct,
                     ctx.pool.bytes, static_cast<size_t>(ctx.poolFill));
}

inline const char* ModeName(int64_t mode) { return mode == kRoutineMode ? "routine" : "direct"; }

// "NAME [text] (direct)": what a failing check was compiling.
inline std::string Trace(const std::string& name, const std::string& text, int64_t mode) {
  return (name.empty() ? std::string() : name + " ") + "[" + text + "] (" + ModeName(mode) + ")";
}

// The $ZERROR text of a SYNTAX error with a detail: "<SYNTAX> :DETAIL: *text".
inline std::string SyntaxText(const std::string& detail, const std::string& text) {
  return "<SYNTAX> :" + detail + ": *" + text;
}

// ---------------------------------------------------------------------------
// One parser on one text.

using ParseFn = std::function<int64_t(CompileContext&)>;
using ArgumentParser = int64_t (*)(CompileContext&);

// A parser given by its function runs itself; test files that name their
// parsers by an enum give their own RunParser and ParserName for it.
inline int64_t RunParser(ArgumentParser parse, CompileContext& ctx) { return parse(ctx); }
template <typename P>
const char* ParserName(P) {
  return "";
}

// Compiles `text` from its start on a fresh context in `mode`: the answer is
// `consumed`, the position moved by as many characters, and the line tape
// lists as `listing`.
inline void ExpectParsed(const ParseFn& parse, int64_t mode, const std::string& text,
                         int64_t consumed, const std::string& listing) {
  auto ctx = NewContext(mode);
  SetSourceLine(*ctx, Str(text));
  EXPECT_EQ(parse(*ctx), consumed);
  EXPECT_EQ(ctx->sourcePosition - StringData(ctx->sourceLine), consumed);
  EXPECT_EQ(Listing(*ctx), listing);
}

// A golden row: the parser, the mode, the text, the characters consumed and
// the listing of the line tape.
template <typename P>
struct ParserGolden {
  P parser;
  int64_t mode;
  const char* text;
  int64_t consumed;
  const char* listing;
};

template <typename P>
void ExpectGolden(const ParserGolden<P>& c) {
  SCOPED_TRACE(Trace(ParserName(c.parser), c.text, c.mode));
  ExpectParsed([&](CompileContext& ctx) { return RunParser(c.parser, ctx); }, c.mode, c.text,
               c.consumed, c.listing);
}

// Any answer below 1 is accepted (see ExpectNoArgument).
inline constexpr std::nullopt_t kNotPositive = std::nullopt;

// A text that is no argument of the parser: the answer is `answer` (any
// answer below 1 with kNotPositive), and the source position, the tape
// position, the tape length and, in direct mode, the pool are as on entry (a
// byte already on the tape, `before`, stays the only one).
template <typename P>
void ExpectNoArgument(P parser, int64_t mode, const std::string& text,
                      std::optional<int64_t> answer = 0, Op before = Op::Nop) {
  SCOPED_TRACE(Trace(ParserName(parser), text, mode));
  auto ctx = NewContext(mode);
  SetSourceLine(*ctx, Str(text));
  EmitOp(ctx->lineTape, before);
  ctx->lineTape.position = 1;
  const int64_t result = RunParser(parser, *ctx);
  if (answer.has_value()) {
    EXPECT_EQ(result, *answer);
  } else {
    EXPECT_LT(result, 1);
  }
  EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));
  EXPECT_EQ(ctx->lineTape.length, 1u);
  EXPECT_EQ(ctx->lineTape.position, 1u);
  if (mode == kDirectMode) {
    EXPECT_EQ(ctx->poolFill, 0);
  }
}

// Compiles `text` on a fresh context in `mode`: the parser raises `code` at
// `place` and leaves `zerror` as the $ZERROR text.
template <typename P>
void ExpectParseError(P parser, int64_t mode, const std::string& text, ZErrorCode code,
                      const char* place, const std::string& zerror) {
  SCOPED_TRACE(Trace(ParserName(parser), text, mode));
  auto ctx = NewContext(mode);
  SetSourceLine(*ctx, Str(text));
  ExpectRaise([&] { RunParser(parser, *ctx); }, code, place);
  EXPECT_EQ(TextOf(GetZError()), zerror);
}

// Compiles `text` on a fresh context in `mode` whose line tape has `room`
// bytes left: the parser raises MAXOBJCODE at `place`. Returns the context
// for the checks of what the raise left.
template <typename P>
std::unique_ptr<CompileContext> ExpectTapeFull(P parser, int64_t mode, const std::string& text,
                                               uint64_t room, const char* place) {
  SCOPED_TRACE(Trace(ParserName(parser), text, mode));
  auto ctx = NewContext(mode);
  SetSourceLine(*ctx, Str(text));
  ctx->lineTape.length = kTapeSize - room;
  ExpectRaise([&] { RunParser(parser, *ctx); }, ZErrorCode::MaxObjCode, place);
  return ctx;
}

// The argument `text` compiles to `codeBytes` bytes in `mode`: with room for
// all but the last byte its final opcode raises MAXOBJCODE, with room for all
// of it the whole text compiles and the tape ends full.
template <typename P>
void ExpectCodeFitsExactly(P parser, int64_t mode, const std::string& text, uint64_t codeBytes) {
  auto ctx = ExpectTapeFull(parser, mode, text, codeBytes - 1, "rt_op_lenta*32");
  EXPECT_LE(ctx->lineTape.length, kTapeSize) << text;
  auto fits = NewContext(mode);
  SetSourceLine(*fits, Str(text));
  fits->lineTape.length = kTapeSize - codeBytes;
  EXPECT_EQ(RunParser(parser, *fits), static_cast<int64_t>(text.size())) << text;
  EXPECT_EQ(fits->lineTape.length, kTapeSize) << text;
}

// ---------------------------------------------------------------------------
// Whole lines through CompileCommandLine.

struct LineGolden {
  int64_t mode;
  const char* text;
  int64_t consumed;
  const char* listing;
};

struct LineError {
  const char* text;
  const char* place;
  const char* zerror;
};

inline void ExpectLine(int64_t mode, const std::string& text, int64_t consumed,
                       const std::string& listing) {
  SCOPED_TRACE(Trace("line", text, mode));
  auto ctx = NewContext(mode);
  EXPECT_EQ(CompileCommandLine(*ctx, Str(text)), consumed);
  EXPECT_EQ(Listing(*ctx), listing);
}

inline void ExpectLineError(int64_t mode, const std::string& text, const char* place,
                            const std::string& zerror, ZErrorCode code = ZErrorCode::Syntax) {
  SCOPED_TRACE(Trace("line", text, mode));
  auto ctx = NewContext(mode);
  ExpectRaise([&] { CompileCommandLine(*ctx, Str(text)); }, code, place);
  EXPECT_EQ(TextOf(GetZError()), zerror);
}

// The listing of `line` compiled whole in `mode`.
inline std::string LineListing(const std::string& line, int64_t mode = kDirectMode) {
  auto ctx = NewContext(mode);
  EXPECT_EQ(CompileCommandLine(*ctx, Str(line)), static_cast<int64_t>(line.size())) << line;
  return Listing(*ctx);
}

template <size_t N>
void ExpectLines(const LineGolden (&cases)[N]) {
  for (const LineGolden& c : cases) ExpectLine(c.mode, c.text, c.consumed, c.listing);
}

// Each line raises SYNTAX in both modes.
template <size_t N>
void ExpectLineErrors(const LineError (&cases)[N]) {
  for (int64_t mode : {kD, kR}) {
    for (const LineError& c : cases) ExpectLineError(mode, c.text, c.place, c.zerror);
  }
}

}  // namespace orx::test
