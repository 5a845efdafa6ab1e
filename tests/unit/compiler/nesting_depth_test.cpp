// Nesting limits of one line: generated lines nest each form of operand
// (function calls, parentheses, unary operators, subscripts, indirection,
// dyadic operands, extrinsic calls, patterns, environments) just as deep as
// the compiler allows, one level deeper, and as deep as the longest line can
// hold. The deepest allowed line compiles in both modes and, where the form
// runs without a database, gives its value; the deeper ones raise SYNTAX
// "MAX NESTING" from the compiler's own place and leave the context usable.
// The same lines are then compiled and run on a thread with a small stack,
// where a compiler without its limit would crash instead.
//
// Run time: a deep text given to XECUTE or to indirection meets the same
// limit; a chain of indirection ends when the code tape is full
// (MAXOBJCODE); a chain of XECUTE ends when the frame stack is full
// (STACKLIMIT). Backtracking has its own bound: text whose alternatives the
// parsers would try an exponential number of times raises SYNTAX
// "TOO COMPLEX" instead of compiling for hours.
#include <pthread.h>

#include <cstring>
#include <exception>
#include <functional>
#include <ostream>
#include <string>

#include "compiler/orx_parser_cmd.h"
#include "compiler/rt_compile.h"
#include "interp/run_code_test_support.h"

namespace orx::test {
namespace {

constexpr int kLimit = static_cast<int>(kMaxNesting);

// The compiler's places of the two limits, as $ZERROR and the error state show them.
constexpr const char* kNestingPlace = "rt_compile*32";
constexpr const char* kComplexPlace = "rt_compile*36";

// A host thread may be small; the deepest line must fit in this much stack
// with room to spare. The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSmallStack = 1024 * 1024;
#else
constexpr size_t kSmallStack = 256 * 1024;
#endif

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The text with its double quotes doubled, for a string literal.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// One way operands nest. `line(n)` nests n steps of the form; the deepest
// line allowed nests `deepest` steps (each step opens one operand, the
// indirection of a parenthesised atom opens two). `variable` names what the
// line sets and `value(n)` its value; forms that need a database, a routine
// or a function not yet done at run time are compiled only (no variable).
struct NestingForm {
  const char* name;
  std::string (*line)(int n);
  int deepest;
  const char* variable;
  std::string (*value)(int n);
};

// Test names and failure messages show the form by its name.
void PrintTo(const NestingForm& form, std::ostream* out) { *out << form.name; }

std::string Seven(int) { return "7"; }
std::string Empty(int) { return ""; }
std::string One(int) { return "1"; }

const NestingForm kForms[] = {
    {"Select", [](int n) { return "S R=" + Repeat("$S(1:", n) + "7" + Repeat(")", n); },
     kLimit - 1, "R", Seven},
    {"Parentheses", [](int n) { return "S R=" + Repeat("(", n) + "7" + Repeat(")", n); },
     kLimit - 1, "R", Seven},
    {"GetCalls", [](int n) { return "S R=" + Repeat("$G(U,", n) + "7" + Repeat(")", n); },
     kLimit - 1, "R", Seven},
    {"LengthCalls", [](int n) { return "S R=" + Repeat("$L(", n) + "7" + Repeat(")", n); },
     kLimit - 1, nullptr, nullptr},
    {"UnaryMinus", [](int n) { return "S R=" + Repeat("-", n) + "7"; }, kLimit - 1, "R",
     [](int n) { return std::string(n % 2 == 1 ? "-7" : "7"); }},
    {"Not", [](int n) { return "S R=" + Repeat("'", n) + "0"; }, kLimit - 1, "R",
     [](int n) { return std::string(n % 2 == 1 ? "1" : "0"); }},
    {"Subscripts", [](int n) { return "S A(1)=1,R=" + Repeat("A(", n) + "1" + Repeat(")", n); },
     kLimit - 1, "R", One},
    {"OrderOfSubscripts",
     [](int n) { return "S R=" + Repeat("$O(A(", n) + "\"\"" + Repeat("))", n); }, kLimit - 1, "R",
     Empty},
    {"NameIndirection", [](int n) { return "S A=\"B\",B=\"A\",R=" + Repeat("@", n) + "A"; },
     kLimit - 1, "R", [](int n) { return std::string(n % 2 == 1 ? "A" : "B"); }},
    {"IndirectionOfParentheses",
     [](int n) { return "S A=\"B\",B=\"A\",R=" + Repeat("@(", n) + "\"A\"" + Repeat(")", n); },
     (kLimit - 1) / 2, "R", [](int n) { return std::string(n % 2 == 1 ? "B" : "A"); }},
    {"SubscriptIndirection",
     [](int n) { return "S N=\"A\",A(1)=1,R=" + Repeat("@N@(", n) + "1" + Repeat(")", n); },
     kLimit - 1, "R", One},
    {"DyadicOperands", [](int n) { return "S R=1" + Repeat("+(1", n) + Repeat(")", n); },
     kLimit - 1, "R", [](int n) { return std::to_string(n + 1); }},
    {"ShortCircuit", [](int n) { return "S R=1" + Repeat("&&(1", n) + Repeat(")", n); },
     kLimit - 1, "R", One},
    {"ExtrinsicCalls", [](int n) { return "S R=" + Repeat("$$F(", n) + "1" + Repeat(")", n); },
     kLimit - 1, nullptr, nullptr},
    {"ActualsByReference",
     [](int n) { return "D F(.@" + Repeat("(", n) + "\"A\"" + Repeat(")", n) + ")"; },
     kLimit - 1, nullptr, nullptr},
    {"GlobalSubscripts",
     [](int n) { return "S R=" + Repeat("$D(^A(", n) + "1" + Repeat("))", n); }, kLimit - 1,
     nullptr, nullptr},
    {"Environments", [](int n) { return "W " + Repeat("^|", n) + "\"E\"" + Repeat("|A", n); },
     kLimit - 1, nullptr, nullptr},
    {"PatternIndirection",
     [](int n) { return "S R=\"a\"?@" + Repeat("(", n) + "\"1A\"" + Repeat(")", n); },
     kLimit - 1, nullptr, nullptr},
    {"WriteArgumentIndirection",
     [](int n) { return "W @" + Repeat("(@", n) + "\"A\"" + Repeat(")", n); },
     (kLimit - 1) / 2, nullptr, nullptr},
};

// The most steps of the form a line of the longest string can hold: far
// beyond the limit for every form (16,000 parentheses, 32,000 signs).
int DeepestThatFits(const NestingForm& form) {
  int low = 0;
  int high = kMaxStringLength;
  while (low < high) {
    const int mid = (low + high + 1) / 2;
    if (form.line(mid).size() <= kMaxStringLength) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// Runs `body` on a new thread whose stack is kSmallStack bytes and waits
// for it; an exception it lets out is thrown again here.
void OnSmallStack(const std::function<void()>& body) {
  struct Call {
    const std::function<void()>* body;
    std::exception_ptr error;
  } call{&body, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* p) -> void* {
        Call* c = static_cast<Call*>(p);
        try {
          (*c->body)();
        } catch (...) {
          c->error = std::current_exception();
        }
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  if (call.error) std::rethrow_exception(call.error);
}

class NestingDepthTest : public RunCodeTest {
 protected:
  // Compiles the line whole on a fresh context in `mode`; the context is
  // kept for the checks that follow.
  int64_t Compile(const std::string& line, int64_t mode) {
    StringStackGuard guard;
    InitCompileContext(*context_);
    context_->mode = mode;
    return CompileCommandLine(*context_, Str(line));
  }

  // The line raises SYNTAX at `placeText` with `detail` in $ZERROR.
  ::testing::AssertionResult CompileRaises(const std::string& line, int64_t mode,
                                           const char* placeText, const char* detail) {
    const ::testing::AssertionResult raised =
        RaisesAt([&] { Compile(line, mode); }, ZErrorCode::Syntax, placeText);
    if (!raised) return raised;
    const std::string zerror = ZError();
    if (zerror.find(std::string(":") + detail + ":") == std::string::npos) {
      return ::testing::AssertionFailure() << "$ZERROR is " << zerror;
    }
    return ::testing::AssertionSuccess();
  }

  // Runs the line; its outcome ("ok", "threw <code>" or, for an error in
  // a level the line's XECUTE pushed, "returned <code>") and $ZERROR on
  // failure.
  std::string RunOutcome(const std::string& line) {
    const std::string outcome = Outcome(line);
    return outcome == "ok" ? outcome : outcome + " " + ZError();
  }

  // The line ended with error `code` (thrown out of the run or returned).
  ::testing::AssertionResult EndsWithError(const std::string& line, ZErrorCode code) {
    const std::string outcome = RunOutcome(line);
    const std::string number = std::to_string(static_cast<int>(code)) + " ";
    if (outcome.rfind("threw " + number, 0) == 0 || outcome.rfind("returned " + number, 0) == 0) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << outcome;
  }

  // The form at its deepest allowed line, one step deeper, and as deep as a
  // line can hold: the first compiles whole in both modes (and runs to its
  // value), the others raise the nesting error; after each raise the same
  // context compiles the deepest line again, so no level stayed open.
  void CheckForm(const NestingForm& form) {
    const std::string deepest = form.line(form.deepest);
    for (int64_t mode : {kDirectMode, kRoutineMode}) {
      SCOPED_TRACE(mode == kDirectMode ? "direct mode" : "routine mode");
      EXPECT_EQ(Compile(deepest, mode), static_cast<int64_t>(deepest.size()));
      // Linear work: backtracking reads no level an exponential number of times.
      EXPECT_LT(context_->operandAttempts, 8u * kMaxNesting);
      for (int steps : {form.deepest + 1, DeepestThatFits(form)}) {
        SCOPED_TRACE("steps " + std::to_string(steps));
        EXPECT_TRUE(CompileRaises(form.line(steps), mode, kNestingPlace, "MAX NESTING"));
        EXPECT_EQ(context_->nesting, 0u);
        EXPECT_EQ(Compile(deepest, mode), static_cast<int64_t>(deepest.size()));
      }
    }
    if (form.variable == nullptr) return;
    EXPECT_EQ(RunOutcome(deepest), "ok");
    EXPECT_EQ(Var(form.variable), form.value(form.deepest));
    const std::string deeper = form.line(form.deepest + 1);
    EXPECT_EQ(RunOutcome(deeper), "threw 2 <SYNTAX> :MAX NESTING: *" + deeper);
  }
};

class NestingFormTest : public NestingDepthTest,
                        public ::testing::WithParamInterface<NestingForm> {};

TEST_P(NestingFormTest, DeepestLineWorksAndDeeperLinesRaiseSyntax) { CheckForm(GetParam()); }

TEST_P(NestingFormTest, LimitHoldsOnASmallThreadStack) {
  OnSmallStack([&] { CheckForm(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Forms, NestingFormTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<NestingForm>& info) {
                           return std::string(info.param.name);
                         });

// The limit counts operands open at once, not operands on the line: a line
// with many operands side by side, each nested almost to the limit, compiles.
TEST_F(NestingDepthTest, SiblingsDoNotAddUp) {
  const std::string nested = Repeat("(", kLimit - 1) + "1" + Repeat(")", kLimit - 1);
  std::string line = "S R=" + nested;
  for (int i = 0; i < 20; ++i) line += "+" + nested;
  ASSERT_LE(line.size(), kMaxStringLength);
  EXPECT_EQ(RunOutcome(line), "ok");
  EXPECT_EQ(Var("R"), "21");
}

// The entries of the VM interface keep their context on the host's stack
// and prepare it with InitCompileContext alone: whatever the memory held,
// the deepest line compiles afterwards.
TEST_F(NestingDepthTest, InitCompileContextStartsWithNoLevelOpen) {
  const std::string deepest = "S R=" + Repeat("(", kLimit - 1) + "7" + Repeat(")", kLimit - 1);
  std::memset(static_cast<void*>(context_.get()), 0xCD, sizeof(CompileContext));
  StringStackGuard guard;
  InitCompileContext(*context_);
  EXPECT_EQ(CompileCommandLine(*context_, Str(deepest)), static_cast<int64_t>(deepest.size()));
}

// In a routine a line nested too deep is a syntax error like any other: its
// record is written (to raise the error when the line runs) and the lines
// after it compile on the same context.
TEST_F(NestingDepthTest, RoutineLineNestedTooDeepKeepsItsErrorForTheRun) {
  const std::string tooDeep = " S R=" + Repeat("$S(1:", 5000) + "7" + Repeat(")", 5000);
  const std::string next = " S R=" + Repeat("(", kLimit - 1) + "7" + Repeat(")", kLimit - 1);
  StringStackGuard guard;
  InitCompileContext(*context_);
  context_->mode = kRoutineMode;
  EXPECT_TRUE(RaisesAt([&] { CompileRoutineLine(*context_, Str(tooDeep)); }, ZErrorCode::Syntax,
                       kNestingPlace));
  const uint64_t written = context_->routineTape.length;
  EXPECT_GT(written, 0u);
  EXPECT_EQ(CompileRoutineLine(*context_, Str(next)), static_cast<int64_t>(next.size()));
  EXPECT_GT(context_->routineTape.length, written);
}

// XECUTE and indirection compile their text at run time under the same
// limit: the deepest text runs, one level more raises SYNTAX from the
// compiler with the text as its source, on the test thread and on a small
// stack.
TEST_F(NestingDepthTest, TextCompiledAtRunTimeMeetsTheSameLimit) {
  const auto select = [](int n) { return Repeat("$S(1:", n) + "7" + Repeat(")", n); };
  const auto subscripts = [](int n) { return Repeat("A(", n) + "1" + Repeat(")", n); };
  struct RunTimeCase {
    const char* name;
    std::string (*line)(const std::string& deep);
    std::string (*source)(const std::string& deep);  // the source $ZERROR shows
  };
  const RunTimeCase cases[] = {
      {"XECUTE", [](const std::string& d) { return "S T=" + Quoted("S R=" + d) + " X T"; },
       [](const std::string& d) { return "S R=" + d; }},
      {"SET argument", [](const std::string& d) { return "S T=" + Quoted("R=" + d) + " S @T"; },
       [](const std::string& d) { return "R=" + d; }},
      {"IF argument",
       [](const std::string& d) { return "K R S T=" + Quoted(d) + " I @T S R=7"; },
       [](const std::string& d) { return d; }},
  };
  const auto check = [&] {
    for (const RunTimeCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(RunOutcome(c.line(select(kLimit - 1))), "ok");
      EXPECT_EQ(Var("R"), "7");
      const std::string deeper = select(kLimit);
      EXPECT_TRUE(EndsWithError(c.line(deeper), ZErrorCode::Syntax));
      EXPECT_STREQ(GetErrorState().place, kNestingPlace);
      EXPECT_EQ(ZError(), "<SYNTAX> :MAX NESTING: *" + c.source(deeper));
    }
    // A reference given by indirection stands where a reference stands, not
    // as an operand: its subscripts open the first level.
    EXPECT_EQ(RunOutcome("S A(1)=1,T=" + Quoted(subscripts(kLimit)) + ",R=@T"), "ok");
    EXPECT_EQ(Var("R"), "1");
    EXPECT_TRUE(EndsWithError("S T=" + Quoted(subscripts(kLimit + 1)) + ",R=@T",
                              ZErrorCode::Syntax));
    EXPECT_STREQ(GetErrorState().place, kNestingPlace);
  };
  check();
  OnSmallStack(check);
}

// Chains that are not nested in the text: every level of run-time
// indirection appends its code behind the running code instead of
// recursing, so a chain of indirection ends when the code tape is full
// (MAXOBJCODE); every XECUTE pushes a frame, so a chain of XECUTE ends when
// the frame stack is full (STACKLIMIT). Chains a hundred deep run.
TEST_F(NestingDepthTest, ChainsOfIndirectionAndXecuteEndWithTheirLimits) {
  const auto check = [&] {
    EXPECT_EQ(RunOutcome("S X(0)=\"R0\",R0=7 F I=1:1:100 S X(I)=\"@X(\"_(I-1)_\")\""), "ok");
    EXPECT_EQ(RunOutcome("S R=@X(100)"), "ok");
    EXPECT_EQ(Var("R"), "7");
    EXPECT_EQ(RunOutcome("S X(0)=\"S R=8\" F I=1:1:100 S X(I)=\"X X(\"_(I-1)_\")\""), "ok");
    EXPECT_EQ(RunOutcome("X X(100)"), "ok");
    EXPECT_EQ(Var("R"), "8");
    // XECUTE nested in the text itself: the quotes double at each level, so
    // a line holds a dozen.
    std::string xecute = "S R=9";
    for (int i = 0; i < 12; ++i) xecute = "X " + Quoted(xecute);
    ASSERT_LE(xecute.size(), kMaxStringLength);
    EXPECT_EQ(RunOutcome(xecute), "ok");
    EXPECT_EQ(Var("R"), "9");

    for (const char* line : {"S X=\"@X\" S R=@X", "S X=\"@X\" S @X=1", "S X=\"@X\" K @X",
                             "S X=\"@X\" S R=$O(@X)", "S X=\"@Y\",Y=\"@X\" S R=@X",
                             "S X=\"@X@(1)\" S R=@X@(1)", "S X=\"@(X)\" S R=@X"}) {
      EXPECT_TRUE(EndsWithError(line, ZErrorCode::MaxObjCode)) << line;
    }
    for (const char* line :
         {"S X=\"X X\" X X", "S X=\"X X S R=1\" X X", "S X=\"X @Y\",Y=\"X\" X X"}) {
      EXPECT_TRUE(EndsWithError(line, ZErrorCode::StackLimit)) << line;
    }
  };
  check();
  OnSmallStack(check);
}

// Alternatives that read the same text twice at each level would take 2^n
// reads for n levels; past the line's bound on operand attempts the line is
// refused at once. The same form a few levels deep compiles.
TEST_F(NestingDepthTest, ExponentialBacktrackingIsRefused) {
  const auto listBuild = [](int n) {
    return "S R=" + Repeat("$LB(A(", n) + "1" + Repeat(")_1)", n);
  };
  const auto bitCount = [](int n) {
    return "S R=" + Repeat("$BITCOUNT(A(", n) + "1" + Repeat(")_1)", n);
  };
  for (auto line : {+listBuild, +bitCount}) {
    const std::string shallow = line(8);
    EXPECT_EQ(Compile(shallow, kDirectMode), static_cast<int64_t>(shallow.size())) << shallow;
    EXPECT_TRUE(CompileRaises(line(60), kDirectMode, kComplexPlace, "TOO COMPLEX"));
    EXPECT_EQ(context_->nesting, 0u);
    EXPECT_EQ(Compile(shallow, kDirectMode), static_cast<int64_t>(shallow.size())) << shallow;
  }
}

}  // namespace
}  // namespace orx::test
