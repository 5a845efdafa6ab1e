// Tests of the function and special-variable opcodes: each expression is
// compiled and run as a value run, with the variables it reads set by SET
// lines run before it.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../core/regex_match.h"
#include "core/rt_etrap.h"
#include "func/orx_f_utils.h"
#include "interp/orx_local.h"
#include "platform/env.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

// Variables set by one Run or helper stay in place for the later Eval calls of the same test, so
// many tests depend on the order of their lines. Eval hands the result back as text, which means
// the tables compare what a program would print and not the stored type.
class OpsFuncTest : public RunCodeTest {
 protected:
  // The base fixture is set up before ClearECode and torn down after it, so both clears run while
  // the fixture's own state is in place.
  void SetUp() override {
    test::RunCodeTest::SetUp();
    ClearECode();  // $ECODE outlives the job record: start and leave it empty
  }
  void TearDown() override {
    ClearECode();
    test::RunCodeTest::TearDown();
  }
  // SET of a local variable (named by its M text) to a printable string.
  void SetLocal(const std::string& name, const std::string& value) {
    // The literal starts with its opening quote, each quote inside the value is doubled as M
    // requires, and the Run line adds the closing quote. The value a"b thus becomes "a""b".
    // Without the doubling, the quote would end the literal early.
    std::string literal = "\"";
    for (char c : value) literal += c == '"' ? std::string("\"\"") : std::string(1, c);
    Run("S " + name + "=" + literal + "\"");
  }
  // The same with a number.
  void SetLocalNumber(const std::string& name, int32_t value) {
    // The digits are written without quotes, so the compiler sees a number literal and not a
    // string.
    Run("S " + name + "=" + std::to_string(value));
  }
  // A value with control bytes, stored by the local layer directly.
  void StoreLocalBytes(const std::string& name, const std::string& value) {
    // The bytes never pass through M source text, so nothing needs quoting and a code such as 0x01
    // reaches the variable unchanged. The name is parsed at run time, because no compiled line
    // names the variable here.
    StringStackGuard guard;
    LocalSet(ParseNameText(Str(name)), Str(value));
  }
  // Evaluates the expression, which must raise the error at the place.
  ::testing::AssertionResult EvalRaises(const std::string& expression, ZErrorCode code, const char* placeText) {
    // The value of the expression is dropped; only the error code and the place text are checked.
    return RaisesAt([&] { Eval(expression); }, code, placeText);
  }
  // X(1)="a", X(2)="b", X(2,5)="c", X("z")="d": a variable with numeric and
  // string subscripts and a second level under one of them.
  void SetUpTree() {
    // The nodes are set in their collating order: numbers come before strings, so the walk is 1,
    // 2, 2,5 and then "z". X itself gets no value, which is why a backward $QUERY from X(1) ends
    // in an empty string.
    SetLocal("X(1)", "a");
    SetLocal("X(2)", "b");
    SetLocal("X(2,5)", "c");
    SetLocal("X(\"z\")", "d");
  }
};

// A row pairs source text with the text expected from it. The $ZERROR test reuses the type for
// commands, with the error text they leave as the second field.
struct Case {
  const char* expression;
  const char* expected;
};

// ---------------------------------------------------------------------------
// $ORDER and $ZPREVIOUS.

TEST_F(OpsFuncTest, OrderWalksOneLevelBothWays) {
  SetUpTree();
  // An empty subscript stands before the first node going forward and after the last going
  // backward, so X("") gives 1 one way and "z" the other. The given node need not exist: X(1.5)
  // lies between 1 and 2 and moves on to 2. X(2,"") looks only at the level below X(2), and a
  // missing variable or parent gives an empty string.
  const std::vector<Case> cases = {
      {"$ORDER(X(\"\"))", "1"},         {"$ORDER(X(1))", "2"},
      {"$ORDER(X(2))", "z"},            {"$ORDER(X(\"z\"))", ""},
      {"$ORDER(X(1),1)", "2"},          {"$ORDER(X(\"\"),-1)", "z"},
      {"$ORDER(X(\"z\"),-1)", "2"},     {"$ORDER(X(2),-1)", "1"},
      {"$ORDER(X(1),-1)", ""},          {"$ORDER(X(2,\"\"))", "5"},
      {"$ORDER(X(2,5))", ""},           {"$ORDER(X(2,\"\"),-1)", "5"},
      {"$ORDER(X(1.5))", "2"},          {"$ORDER(X(\"2\"),-1)", "1"},
      {"$ORDER(Y(\"\"))", ""},          {"$ORDER(X(3,\"\"))", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // A direction held in a variable is read by value.
  SetLocalNumber("D", -1);
  // The direction arrives as a reference to D here, not as a constant, so the handler has to take
  // its value before testing it.
  EXPECT_EQ(Eval("$ORDER(X(2),D)"), "1");
  EXPECT_EQ(Eval("$QUERY(X(2),D)"), "X(1)");
}

TEST_F(OpsFuncTest, OrderOfAnUnsubscriptedNameWalksTheNames) {
  // Only A and C exist, so $ORDER(A) goes straight to C. C counts as a name although it has no
  // value of its own, only a descendant. A further variable set here would change the expected
  // neighbours.
  SetLocal("A", "1");
  SetLocal("C(1)", "1");
  EXPECT_EQ(Eval("$ORDER(A)"), "C");
  EXPECT_EQ(Eval("$ORDER(C)"), "");
  EXPECT_EQ(Eval("$ORDER(C,-1)"), "A");
}

TEST_F(OpsFuncTest, OrderRefusesADirectionOtherThanOneOrMinusOne) {
  SetUpTree();
  // The sign alone is not enough: 2 and -2 are refused just like 0, and so is a text that is no
  // number.
  for (const char* e : {"$ORDER(X(1),0)", "$ORDER(X(1),2)", "$ORDER(X(1),-2)", "$ORDER(X(1),\"a\")"}) {
    EXPECT_TRUE(EvalRaises(e, ZErrorCode::Function, "orx_local*676")) << e;
  }
}

TEST_F(OpsFuncTest, ZPreviousIsOrderBackwards) {
  SetUpTree();
  // This node lies between X(2) and X("z"), so numbers beyond it have something to step back to:
  // both 100 and "z" lead to 7.
  SetLocal("X(7)", "e");
  // The list mixes existing nodes with gaps: 0 lies before the first node, 5 between 2 and 7, 100
  // after the last number and "a" between the numbers and "z".
  for (const char* s : {"5", "1", "2", "7", "\"\"", "\"z\"", "0", "100", "\"a\""}) {
    const std::string arg = std::string("X(") + s + ")";
    const std::string previous = Eval("$ZPREVIOUS(" + arg + ")");
    EXPECT_EQ(previous, Eval("$ORDER(" + arg + ",-1)")) << arg;
  }
  // Fixed answers are needed as well, since the loop above would still pass if both functions were
  // wrong in the same way.
  EXPECT_EQ(Eval("$ZPREVIOUS(X(5))"), "2");
  EXPECT_EQ(Eval("$ZPREVIOUS(X(2,\"\"))"), "5");
}

// ---------------------------------------------------------------------------
// $QUERY.

TEST_F(OpsFuncTest, QueryWalksAllNodesBothWays) {
  SetUpTree();
  // Unlike $ORDER, the walk goes depth first: X(2) leads down to X(2,5), and from there up again
  // to X("z"). Backward, a node comes after its descendants, so X(2,5) leads to X(2). The result
  // is a reference text, with string subscripts in quotes.
  const std::vector<Case> cases = {
      {"$QUERY(X)", "X(1)"},
      {"$QUERY(X(\"\"))", "X(1)"},
      {"$QUERY(X(1))", "X(2)"},
      {"$QUERY(X(2))", "X(2,5)"},
      {"$QUERY(X(2,5))", "X(\"z\")"},
      {"$QUERY(X(\"z\"))", ""},
      {"$QUERY(X(2),1)", "X(2,5)"},
      {"$QUERY(X(\"z\"),-1)", "X(2,5)"},
      {"$QUERY(X(2,5),-1)", "X(2)"},
      {"$QUERY(X(1),-1)", ""},
      {"$QUERY(Y)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // $QUERY checks its direction at its own place, not at the one $ORDER reports.
  EXPECT_TRUE(EvalRaises("$QUERY(X(1),3)", ZErrorCode::Function, "orx_local*1014"));
}

// ---------------------------------------------------------------------------
// $DATA.

TEST_F(OpsFuncTest, DataTellsValueAndDescendants) {
  SetLocal("A", "1");
  SetLocal("B(1)", "1");
  SetLocal("C", "1");
  SetLocal("C(1,2)", "1");
  // The answer adds 1 for a value and 10 for descendants, so C, which has both, gives 11. C(1) was
  // never set but lies above C(1,2), hence 10. The string "1" names the same node as the number 1,
  // while "01" is not canonic and names a different, missing one.
  const std::vector<Case> cases = {
      {"$DATA(A)", "1"},      {"$DATA(B)", "10"},        {"$DATA(C)", "11"},
      {"$DATA(D)", "0"},      {"$DATA(B(1))", "1"},      {"$DATA(B(1,2))", "0"},
      {"$DATA(C(1))", "10"},  {"$DATA(C(1,2))", "1"},    {"$DATA(B(\"1\"))", "1"},
      {"$DATA(B(\"01\"))", "0"}, {"$DATA(A(1))", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(OpsFuncTest, DataWithTargetCopiesOnlyAValue) {
  // Undefined source: 0, the target keeps its value (or stays undefined).
  SetLocal("Y", "keep");
  // Y is given a value first so that a wrong copy, or a clearing of the target, would show.
  EXPECT_EQ(Eval("$DATA(X,Y)"), "0");
  EXPECT_EQ(Var("Y"), "keep");
  EXPECT_EQ(Eval("$DATA(X,Z)"), "0");
  EXPECT_EQ(Var("Z"), "<undefined>");
  // Descendants only: 10, nothing copied.
  SetLocal("X(1)", "sub");
  EXPECT_EQ(Eval("$DATA(X,Y)"), "10");
  EXPECT_EQ(Var("Y"), "keep");
  // A value: 11 and 1, the value copied with its type.
  SetLocal("X", "five");
  // X now has both a value and the node X(1) set above, so the result is 11. Only the value of X
  // is copied; its descendants stay behind.
  EXPECT_EQ(Eval("$DATA(X,Y)"), "11");
  EXPECT_EQ(Var("Y"), "five");
  SetLocalNumber("V", 42);
  EXPECT_EQ(Eval("$DATA(V,T(3))"), "1");
  EXPECT_EQ(Var("T(3)"), "42");
  // The copy created T(3) and gave T itself no value, so T has descendants only.
  EXPECT_EQ(DataOf("T"), 10);
  // Source and target are nodes of the same variable, so X(2) is created in the very tree the
  // value is read from.
  EXPECT_EQ(Eval("$DATA(X(1),X(2))"), "1");
  EXPECT_EQ(Var("X(2)"), "sub");
}

// ---------------------------------------------------------------------------
// $GET and $INCREMENT.

TEST_F(OpsFuncTest, GetGivesTheValueOrTheDefault) {
  SetLocal("A", "x");
  SetLocal("B(1)", "y");
  // B has a descendant but no value, so it takes the default just like the undefined Q. A default
  // may itself be a variable: B(2) is missing, so the value of A is given.
  const std::vector<Case> cases = {
      {"$GET(A)", "x"},          {"$GET(A,\"d\")", "x"},   {"$GET(Q)", ""},
      {"$GET(Q,\"d\")", "d"},    {"$GET(Q,12)", "12"},     {"$GET(B)", ""},
      {"$GET(B,0)", "0"},        {"$GET(B(1),0)", "y"},    {"$GET(B(\"1\"))", "y"},
      {"$GET(B(2),A)", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  EXPECT_EQ(Var("Q"), "<undefined>");  // $GET creates nothing
}

TEST_F(OpsFuncTest, IncrementCreatesAndAdds) {
  // These calls build on each other and must keep their order: an undefined N counts as 0, then
  // 0+1=1, 1+1=2, 2+5=7 and 7-2.5=4.5.
  EXPECT_EQ(Eval("$INCREMENT(N)"), "1");
  EXPECT_EQ(Var("N"), "1");
  EXPECT_EQ(Eval("$INCREMENT(N)"), "2");
  EXPECT_EQ(Eval("$INCREMENT(N,5)"), "7");
  EXPECT_EQ(Eval("$INCREMENT(N,-2.5)"), "4.5");
  EXPECT_EQ(Var("N"), "4.5");
  // The step is read as a number, so "3abc" adds 3.
  EXPECT_EQ(Eval("$INCREMENT(M(1,2),\"3abc\")"), "3");
  EXPECT_EQ(Var("M(1,2)"), "3");
  SetLocal("S", "10 apples");
  // A step of 0 still writes the variable: "10 apples" is read as 10, and that number replaces the
  // text.
  EXPECT_EQ(Eval("$INCREMENT(S,0)"), "10");
  EXPECT_EQ(Var("S"), "10");
  // The structured system variables have no $INCREMENT.
  EXPECT_TRUE(EvalRaises("$INCREMENT(^$JOB(1))", ZErrorCode::Function, "orx_runtime_util*4143"));
}

// ---------------------------------------------------------------------------
// Reference texts.

TEST_F(OpsFuncTest, NameWritesTheReference) {
  // Neither X nor ^A is set in this test, so the text is built from the reference alone. The
  // second argument caps the subscripts: 2 keeps two, 0 leaves the bare name and 9, more than
  // there are, keeps them all. A canonic text such as "1.5" is written as a number, while "1.50"
  // keeps its quotes because it would otherwise name another node.
  const std::vector<Case> cases = {
      {"$NAME(X)", "X"},
      {"$NAME(X(1,\"x\",2))", "X(1,\"x\",2)"},
      {"$NAME(^A(1,\"x\",2))", "^A(1,\"x\",2)"},
      {"$NAME(^A(1,\"x\",2),2)", "^A(1,\"x\")"},
      {"$NAME(^A(1,\"x\",2),0)", "^A"},
      {"$NAME(^A(1,\"x\",2),9)", "^A(1,\"x\",2)"},
      {"$NAME(^|\"%SYS\"|A(1))", "^|\"%SYS\"|A(1)"},
      {"$NAME(X(\"1.50\",\"1.5\",\"-3\",\"a\"\"b\"))", "X(\"1.50\",1.5,-3,\"a\"\"b\")"},
      {"$NAME(X(\"\"))", "X(\"\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  EXPECT_TRUE(EvalRaises("$NAME(^A(1),-1)", ZErrorCode::Function, "orx_f_utils*1021"));
}

TEST_F(OpsFuncTest, QSubscriptAndQLengthTakeTheTextApart) {
  // The argument is the text of a reference, here ^|"NS"|A(1,2). Number -1 gives the namespace, 0
  // the name with its caret, and 1 upward the subscripts with their quotes removed. A namespace or
  // subscript that is not there gives an empty string.
  const std::vector<Case> cases = {
      {"$QSUBSCRIPT(\"^|\"\"NS\"\"|A(1,2)\",-1)", "NS"},
      {"$QSUBSCRIPT(\"^|\"\"NS\"\"|A(1,2)\",0)", "^A"},
      {"$QSUBSCRIPT(\"^|\"\"NS\"\"|A(1,2)\",2)", "2"},
      {"$QSUBSCRIPT(\"^|\"\"NS\"\"|A(1,2)\",3)", ""},
      {"$QSUBSCRIPT(\"X(\"\"a\"\",7)\",0)", "X"},
      {"$QSUBSCRIPT(\"X(\"\"a\"\",7)\",-1)", ""},
      {"$QSUBSCRIPT(\"X(\"\"a\"\",7)\",1)", "a"},
      {"$QSUBSCRIPT(\"^$JOB(3)\",0)", "^$JOB"},
      {"$QLENGTH(\"^A(1,2)\")", "2"},
      {"$QLENGTH(\"X\")", "0"},
      {"$QLENGTH(\"X(1,\"\"a\"\",3)\")", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // Asking for a subscript past the last is allowed, as the 3 above shows, but 64 is beyond what
  // any reference can hold and raises an error, as does anything below -1.
  EXPECT_TRUE(EvalRaises("$QSUBSCRIPT(\"^A(1)\",64)", ZErrorCode::Function, "rt_func_qsubscript*324"));
  EXPECT_TRUE(EvalRaises("$QSUBSCRIPT(\"^A(1)\",-2)", ZErrorCode::Function, "rt_func_qsubscript*324"));
}

TEST_F(OpsFuncTest, ZQuoteWritesALiteral) {
  // The quotes depend on the text and not on the type: the string "12" is canonic and comes out
  // bare, while "012" would lose its zero as a number and stays quoted.
  const std::vector<Case> cases = {
      {"$ZQUOTE(\"abc\")", "\"abc\""}, {"$ZQUOTE(12)", "12"},       {"$ZQUOTE(\"12\")", "12"},
      {"$ZQUOTE(\"012\")", "\"012\""}, {"$ZQUOTE(\"\")", "\"\""},  {"$ZQUOTE(-1.5)", "-1.5"},
      {"$ZQUOTE(\"a\"\"b\")", "\"a\"\"b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // The C++ literal is split because a hex escape takes every hex digit that follows: written as
  // one piece, \x01a would be a single character.
  StoreLocalBytes("C", std::string("\x01" "a"));
  EXPECT_EQ(Eval("$ZQUOTE(C)"), "$C(1)_\"a\"");
  StoreLocalBytes("C", std::string("a\x02\x03"));
  // Neighbouring control codes share one $C list.
  EXPECT_EQ(Eval("$ZQUOTE(C)"), "\"a\"_$C(2,3)");
  // 300 control bytes: a list closes after 255 codes and a new one opens.
  StoreLocalBytes("C", std::string(300, '\x07'));
  // With 255 codes in the first list, the remaining 45 go to a second one.
  const std::string literal = Eval("$ZQUOTE(C)");
  // A result of 0 from rfind with start 0 means that the text begins with this prefix.
  EXPECT_EQ(literal.rfind("$C(7,", 0), 0u);
  EXPECT_NE(literal.find(")_$C(7"), std::string::npos);
  EXPECT_EQ(literal.back(), ')');
}

TEST_F(OpsFuncTest, CaseMapsLeaveNumbersAlone) {
  const std::vector<Case> cases = {
      {"$ZUCASE(\"abC1z\")", "ABC1Z"}, {"$ZLCASE(\"ABc1Z\")", "abc1z"},
      {"$ZLCASE(5)", "5"},             {"$ZUCASE(1.5)", "1.5"},
      {"$ZUCASE(\"\")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

// ---------------------------------------------------------------------------
// $ZVERSION, $ZCRC and $STACK.

TEST_F(OpsFuncTest, ZVersionAndItsParts) {
  // The whole text is pinned, so a change of version number or build kind must be made here and in
  // the table of parts below.
  EXPECT_EQ(Eval("$ZVERSION"), "Orvexlet for Linux x86-64 64 bit 1.32 release build");
  // The part number is cut to an integer, so 1.9 selects part 1, and a string is read by its
  // leading number, so "5x" selects part 5.
  const std::vector<Case> cases = {
      {"$ZVERSION(0)", "1.32"},    {"$ZVERSION(1)", "Orvexlet"}, {"$ZVERSION(2)", "Linux"},
      {"$ZVERSION(3)", "64"},      {"$ZVERSION(4)", "release"},  {"$ZVERSION(5)", "x86-64"},
      {"$ZVERSION(1.9)", "Orvexlet"}, {"$ZVERSION(\"5x\")", "x86-64"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // The last argument is one above the largest int32, which shows that a number too big for that
  // type is refused like the others.
  for (const char* e : {"$ZVERSION(-1)", "$ZVERSION(6)", "$ZVERSION(2147483648)"}) {
    EXPECT_TRUE(EvalRaises(e, ZErrorCode::Function, "orx_f_utils*985")) << e;
  }
}

TEST_F(OpsFuncTest, ZCrcOfKnownTexts) {
  // The SUM and XOR rows can be checked by hand: the codes of "1" to "9" are 49 to 57, which add
  // up to 477 and combine by exclusive or to 49. The third argument is a start value, so SUM of
  // nothing from 5 is 5. Leaving it out is not the same as 0 for mode 32: the empty text gives 0
  // without it and 4294967295 with it.
  const std::vector<Case> cases = {
      {"$ZCRC(\"123456789\",\"32\")", "3421780262"},
      {"$ZCRC(\"123456789\",\"16\")", "47933"},
      {"$ZCRC(\"123456789\",\"CCITT\")", "8585"},
      {"$ZCRC(\"123456789\",\"SUM\")", "477"},
      {"$ZCRC(\"123456789\",\"XOR\")", "49"},
      {"$ZCRC(\"abc\",\"MD5\")", "900150983CD24FB0D6963F7D28E17F72"},
      {"$ZCRC(\"\",\"32\")", "0"},
      {"$ZCRC(\"\",\"32\",0)", "4294967295"},
      {"$ZCRC(\"\",\"SUM\",5)", "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(OpsFuncTest, StackFunctionAtTheBottomLevel) {
  // No frame has been pushed, so level 0 is the only one, and the highest level asked for with -1
  // is 0 too.
  EXPECT_EQ(Eval("$STACK"), "0");
  EXPECT_EQ(Eval("$STACK(0)"), "QUIT,OVLT");
  EXPECT_EQ(Eval("$STACK(-1)"), "0");
}

// ---------------------------------------------------------------------------
// Special variables.

TEST_F(OpsFuncTest, ClockVariablesHaveTheirForms) {
  const std::string h = Eval("$HOROLOG");
  // The groups count from 1 for the day and 2 for the seconds since midnight, which stay below
  // 86400.
  const auto hm = test::RegexGroups(h, "([0-9]+),([0-9]+)");
  ASSERT_TRUE(hm) << h;
  const long day = std::stol((*hm)[1]);
  EXPECT_GT(day, 67000);  // after the year 2024
  EXPECT_LT(std::stol((*hm)[2]), 86400);
  const std::string z = Eval("$ZTIMESTAMP");
  const auto zm = test::RegexGroups(z, "([0-9]+),([0-9]+)\\.[0-9]*");
  ASSERT_TRUE(zm) << z;
  EXPECT_LE(std::labs(std::stol((*zm)[1]) - day), 1);  // UTC day within a day of the local one
  EXPECT_LT(std::stol((*zm)[2]), 86400);
  EXPECT_NE(z.back(), '0');  // trailing zeros of the fraction are cut
  const int zone = std::stoi(Eval("$ZTIMEZONE"));
  // The value counts minutes west of UTC, so zones to the east are negative: UTC+14 gives -840 and
  // UTC-12 gives 720.
  EXPECT_GE(zone, -14 * 60);
  EXPECT_LE(zone, 12 * 60);
}

TEST_F(OpsFuncTest, JobAndSystemVariables) {
  // The number is the kernel's thread id, which equals the process id only on the main thread of
  // the process.
  EXPECT_EQ(Eval("$JOB"), std::to_string(static_cast<long>(syscall(SYS_gettid))));
  const std::string system = Eval("$SYSTEM");
  EXPECT_EQ(system, std::string(kImplementorNumber) + "," + platform::HostName() + ",ORVEXLET");
  const std::string storage = Eval("$STORAGE");
  // The pattern asks for a positive whole number without leading zeros; the two job numbers below
  // may also be 0.
  ASSERT_TRUE(test::RegexMatchesWhole(storage, "[1-9][0-9]*")) << storage;
  EXPECT_TRUE(test::RegexMatchesWhole(Eval("$ZPARENT"), "0|[1-9][0-9]*"));
  EXPECT_TRUE(test::RegexMatchesWhole(Eval("$ZCHILD"), "0|[1-9][0-9]*"));
  // The name is kept as bytes with a separate length, so the string is built from both and does
  // not rely on a closing zero byte.
  EXPECT_EQ(Eval("$ZNSPACE"), std::string(reinterpret_cast<const char*>(job_->namespaceName),
                                          job_->namespaceLength));
}

TEST_F(OpsFuncTest, FrameVariablesAtTheBottomLevel) {
  const std::vector<Case> cases = {
      {"$STACK", "0"}, {"$TLEVEL", "0"}, {"$QUIT", "0"}, {"$ESTACK", "0"},
      {"$ZNAME", ""},  {"$ETRAP", ""},   {"$ECODE", ""}, {"$TEST", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // The field is written directly to show that $ESTACK is read from the frame at the time of the
  // call.
  job_->frames[0].eStack = 3;
  EXPECT_EQ(Eval("$ESTACK"), "3");
}

TEST_F(OpsFuncTest, FrameVariablesReadTheCurrentFrame) {
  WriteTest(1);  // frame 0 holds a true $TEST
  // The new frame becomes the current one, and its fields are filled by hand in place of a real
  // call.
  JobFrame* frame = PushFrame();
  frame->valueExpected = 1;
  frame->eStack = 2;
  frame->placeRoutine.Assign("ROU", 3);
  // $TEST is 1 although the new frame was given no state of its own: the value comes from frame 0
  // below it.
  const std::vector<Case> inner = {
      {"$STACK", "1"}, {"$QUIT", "1"}, {"$ESTACK", "2"}, {"$ZNAME", "ROU"}, {"$TEST", "1"},
  };
  for (const Case& c : inner) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // The field is a code and not the truth value itself, since 1 stands for false here.
  frame->testState = 1;  // a false $TEST of its own
  EXPECT_EQ(Eval("$TEST"), "0");
  PopFrame();
  // $TEST is 1 again, so the false value belonged to the inner frame and did not overwrite the one
  // in frame 0.
  const std::vector<Case> outer = {
      {"$STACK", "0"}, {"$QUIT", "0"}, {"$ESTACK", "0"}, {"$ZNAME", ""}, {"$TEST", "1"},
  };
  for (const Case& c : outer) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(OpsFuncTest, TestFollowsTheNearestFrame) {
  EXPECT_EQ(Eval("$TEST"), "0");
  WriteTest(1);
  EXPECT_EQ(Eval("$TEST"), "1");
  // IF leaves its condition in $TEST, and the value lasts into the next, separately compiled
  // expression.
  Run("IF 0");
  EXPECT_EQ(Eval("$TEST"), "0");
  Run("IF 1");
  EXPECT_EQ(Eval("$TEST"), "1");
}

TEST_F(OpsFuncTest, TRestartIsNotSupported) {
  EXPECT_TRUE(EvalRaises("$TRESTART", ZErrorCode::Unimplemented, "orx_runtime*2650"));
}

TEST_F(OpsFuncTest, ZErrorShowsTheFailingReference) {
  EXPECT_TRUE(EvalRaises("X(1)", ZErrorCode::Undefined, "orx_local*1254"));
  EXPECT_EQ(ZError(), "<UNDEFINED> *X(1)");
  EXPECT_EQ(Eval("$ZERROR"), "<UNDEFINED> *X(1)");
  // The expected text here is $ZERROR after the command has failed. For S A=B it names the source
  // B and not the target A, and string subscripts are written as literals with inner quotes
  // doubled.
  const std::vector<Case> commands = {
      {"W X(1)", "<UNDEFINED> *X(1)"},
      {"S A=B", "<UNDEFINED> *B"},
      {"S A=Y(\"a\",2,\"b\"\"c\")", "<UNDEFINED> *Y(\"a\",2,\"b\"\"c\")"},
  };
  for (const Case& c : commands) {
    EXPECT_TRUE(RunRaises(c.expression, ZErrorCode::Undefined, "orx_local*1254")) << c.expression;
    EXPECT_EQ(Eval("$ZERROR"), c.expected) << c.expression;
  }
  // An error without a failing variable must replace the old text as well, or $ZERROR would go on
  // naming a reference from an earlier error.
  EXPECT_TRUE(EvalRaises("$ZVERSION(7)", ZErrorCode::Function, "orx_f_utils*985"));
  EXPECT_EQ(Eval("$ZERROR"), ZError());
  EXPECT_NE(ZError(), "<UNDEFINED> *X(1)");
}

// ---------------------------------------------------------------------------
// Byte code out of step.

TEST_F(OpsFuncTest, OmittedOrWrongOperandsAreByteCodeErrors) {
  // 6B pushes an omitted argument: $QLENGTH cannot take one.
  EXPECT_TRUE(RaisesAt([&] { RunBytes({0x6B, 0x4F}); }, ZErrorCode::ByteCode, "orx_runtime*2010"));
  // FE opens a two-byte opcode, so this is one omitted argument followed by a single function, FE
  // 94.
  EXPECT_TRUE(RaisesAt([&] { RunBytes({0x6B, 0xFE, 0x94}); }, ZErrorCode::ByteCode, "orx_runtime*2010"));
  // $DATA of a plain value: not a reference.
  EXPECT_TRUE(RaisesAt([&] { RunBytes({0xDA, 0x01, 0x00, 'X', 0x73}); }, ZErrorCode::ByteCode,
                       "orx_runtime*104"));
  // $DATA(ref, target) whose target is a plain value.
  EXPECT_TRUE(RaisesAt([&] { RunBytes({0xE5, 0x01, 0x00, 'X', 0xDA, 0x00, 0x00, 0xFE, 0x90}); },
                       ZErrorCode::ByteCode, "orx_runtime*104"));
  // An empty operand stack.
  EXPECT_TRUE(RaisesAt([&] { RunBytes({0x73}); }, ZErrorCode::Command, "rt_stack*36"));
}

}  // namespace
}  // namespace orx::test
