// Tests of indirection at run time: whole arguments given by "@" (SET,
// KILL, WRITE, IF, LOCK, XECUTE, NEW, DO, GOTO, QUIT), names and references
// given by "@" (nested, with subscripts, in expressions, globals), the name,
// label, routine and entry reference forms, the SYNTAX errors of each member
// with their places, and what is appended behind the code (and that nothing
// is when the text does not compile).
//
// Most cases compile an M line and run it; calls go to a routine stored and
// compiled over a database. The opcodes that push the parts of a label,
// routine or entry reference are also run from raw byte code in a value run,
// and the words they pushed are read right above the entry depth, so that
// each part is seen by itself.
#include <cstring>
#include <string>
#include <vector>

#include "compiler/orx_opcodes.h"
#include "core/rt_job.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "dev/rt_dev_dll.h"
#include "global_run_test_support.h"
#include "interp/orx_indirect.h"
#include "interp/orx_local.h"
#include "interp/rt_lock_util.h"
#include "orvexlet.h"
#include "routine_test_support.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

// What the host device was asked to write, in order.
std::vector<std::string> gWritten;

DeviceStatus CaptureWrite(VMInterface*, const ORXValue* v) {
  gWritten.push_back(TextOf(v));
  return DeviceStatusDone;
}
DeviceStatus CaptureNewLine(VMInterface*) {
  gWritten.push_back("!");
  return DeviceStatusDone;
}

// Opcodes as the byte code writes them.
constexpr uint8_t kOpInlineValue = 0xDA;
constexpr uint8_t kOpKill = 0x93;
constexpr uint8_t kOpLocalNameIndirect = 0x91;
constexpr uint8_t kOpByReferenceIndirect = 0xC9;
constexpr uint8_t kOpRoutineNameIndirect = 0xB5;
constexpr uint8_t kOpRoutineIndirect = 0xB6;
constexpr uint8_t kOpTextEntryRefIndirect = 0xC0;
constexpr uint8_t kOpLabelIndirect = 0xC1;
constexpr uint8_t kOpLabelRefIndirect = 0xC2;
constexpr uint8_t kOpReturnFromIndirect = 0x6D;

class IndirectTest : public RunCodeTest {
 protected:
  void SetUp() override {
    RunCodeTest::SetUp();
    if (HasFatalFailure()) return;
    gWritten.clear();
    InitDeviceTable(16, 400);
    VMSettings settings{};
    settings.DevWriteStr = CaptureWrite;
    settings.DevWriteNL = CaptureNewLine;
    SetPrincipalDevice(CreateHostDevice(settings));
    FreeLockPool();
    thread_ = CreateThreadContext();
    thread_->interruptible = 1;
    SetBreakFlag(0);
  }
  void TearDown() override {
    SetBreakFlag(0);
    FreeLockPool();
    FreeThreadContext();
    CloseAllDevices();
    FreeDeviceTable();
    RunCodeTest::TearDown();
  }

  // Sets a local variable named by its text to a string.
  void SetLocal(const std::string& name, const std::string& value) {
    StringStackGuard guard;
    LocalSet(ParseNameText(Str(name)), Str(value));
  }

  // The byte code that pushes a string constant given inline.
  static std::vector<uint8_t> PushText(const std::string& text) {
    std::vector<uint8_t> code{kOpInlineValue, static_cast<uint8_t>(text.size() & 0xFF),
                              static_cast<uint8_t>(text.size() >> 8)};
    code.insert(code.end(), text.begin(), text.end());
    return code;
  }

  // Runs `text` pushed inline and the opcode behind it as a value run, and
  // returns the n words the opcode left above the entry depth, as text
  // ("<null>" for a null word).
  std::vector<std::string> PushedParts(const std::string& text, uint8_t op, int n) {
    std::vector<uint8_t> code = PushText(text);
    code.push_back(op);
    const uint64_t depth = OperandStackDepth();
    RunBytes(code, kRunValue);
    std::vector<std::string> parts;
    for (int i = 0; i < n; ++i) {
      const ORXValue* word = OperandWordAt(depth + 8u * static_cast<uint64_t>(i));
      parts.push_back(word == nullptr ? "<null>" : TextOf(word));
    }
    return parts;
  }

  // The texts of the lock table's entries, in key order.
  std::vector<std::string> LockedNames() {
    StringStackGuard guard;
    std::vector<std::string> names;
    ForEachLockEntry([&](const LockEntryView& e) { names.push_back(TextOf(FormatLinearName(e.node))); });
    return names;
  }

  ThreadContext* thread_ = nullptr;
};

// ---------------------------------------------------------------------------
// Whole arguments.

TEST_F(IndirectTest, SetRunsTheAssignmentsOfTheText) {
  struct Case {
    const char* line;
    const char* variable;
    const char* expected;
  };
  const Case cases[] = {
      {R"m(S A="X=5" S @A)m", "X", "5"},
      {R"m(S A="X=1,Y=2" S @A)m", "Y", "2"},
      {R"m(S A="X(1,""b"")=4" S @A)m", "X(1,\"b\")", "4"},
      {R"m(S A="(P,Q)=3" S @A)m", "Q", "3"},
      {R"m(S A="Z=N*2",N=21 S @A)m", "Z", "42"},
      // Name indirection inside the indirect text, and indirection twice.
      {R"m(S A="@B=9",B="W" S @A)m", "W", "9"},
      {R"m(S A="@B",B="V=8" S @A)m", "V", "8"},
      // Two indirect arguments and a plain one.
      {R"m(S A="R=1",B="S=2" S @B,@A,T=R+S)m", "T", "3"},
  };
  for (const Case& c : cases) {
    Run(c.line);
    EXPECT_EQ(Var(c.variable), c.expected) << c.line;
  }
  EXPECT_EQ(Var("X"), "1") << "the second case set X again";
  EXPECT_EQ(Var("P"), "3");
  EXPECT_EQ(Var("S"), "2");
}

TEST_F(IndirectTest, ANumberIsCompiledFromItsCanonicText) {
  Run(R"m(S A=1E3,B=.50,C=12 W @A,@B I @C S R=1)m");
  EXPECT_EQ(gWritten, (std::vector<std::string>{"1000", ".5"}));
  EXPECT_EQ(Var("R"), "1");
}

TEST_F(IndirectTest, KillKillsEveryNameOfTheText) {
  Run(R"m(S X=1,Y=2,Z=3,A="X,Y" K @A)m");
  EXPECT_EQ(Var("X"), "<undefined>");
  EXPECT_EQ(Var("Y"), "<undefined>");
  EXPECT_EQ(Var("Z"), "3");
  Run(R"m(S Z(1)=1,Z(2)=2,A="Z(1)" K @A)m");
  EXPECT_EQ(DataOf("Z"), 11);
  EXPECT_EQ(Var("Z(1)"), "<undefined>");
}

TEST_F(IndirectTest, WriteWritesEachArgumentOfTheText) {
  Run(R"m(S A="1+2,!,""x""",N="M",M=7 W @A,@N)m");
  EXPECT_EQ(gWritten, (std::vector<std::string>{"3", "!", "x", "7"}));
}

TEST_F(IndirectTest, IfSetsTestFromEachArgument) {
  struct Case {
    const char* condition;
    const char* ran;
  };
  const Case cases[] = {{"1", "1"}, {"0", "<undefined>"}, {"1,0", "<undefined>"},
                        {"1,N>2", "1"},  {"N<2", "<undefined>"}};
  for (const Case& c : cases) {
    Run("K R");
    SetLocal("A", c.condition);
    Run("S N=3 I @A S R=1");
    EXPECT_EQ(Var("R"), c.ran) << c.condition;
    Run("S T=$T");
    EXPECT_EQ(Var("T"), std::string(c.ran) == "1" ? "1" : "0") << c.condition;
  }
}

TEST_F(IndirectTest, LockTakesTheReferencesOfTheText) {
  Run(R"m(S A="(P,Q(1)):0" L @A S T=$T)m");
  EXPECT_EQ(LockedNames(), (std::vector<std::string>{"P", "Q(1)"}));
  EXPECT_EQ(Var("T"), "1");
  Run(R"m(S A="+R,-P" L @A)m");
  EXPECT_EQ(LockedNames(), (std::vector<std::string>{"Q(1)", "R"}));
}

TEST_F(IndirectTest, IndirectArgumentsNestAndResumeTheLine) {
  // The appended code of the inner indirection runs and returns into the
  // outer appended code, which returns into the line.
  Run(R"m(S B="X=1",A="@B,Y=2" S @A,Z=3)m");
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(Var("Y"), "2");
  EXPECT_EQ(Var("Z"), "3");
}

TEST_F(IndirectTest, XecuteRunsEachArgumentOfTheText) {
  Run(R"m(S A="""S X=1"",""S Y=2""" X @A)m");
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(Var("Y"), "2");
  // Blanks around the arguments and the comma are skipped.
  Run(R"m(S A=" ""S X=3"" , ""S Y=4"" " X @A)m");
  EXPECT_EQ(Var("X"), "3");
  EXPECT_EQ(Var("Y"), "4");
  // An argument's own condition.
  Run(R"m(S A="""S Z=1"":0,""S W=1"":1" X @A)m");
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(Var("W"), "1");
}

TEST_F(IndirectTest, IndirectionInAForBodyRunsOncePerIteration) {
  Run(R"m(S A="X(I)=I*2",N=0 F I=1:1:3 S @A,N=N+1)m");
  EXPECT_EQ(Var("X(1)"), "2");
  EXPECT_EQ(Var("X(3)"), "6");
  EXPECT_EQ(Var("N"), "3");
  Run(R"m(F I=1:1:3 S B="Y"_I S @B=I*I)m");
  EXPECT_EQ(Var("Y2"), "4");
  EXPECT_EQ(Var("Y3"), "9");
}

TEST_F(IndirectTest, NewOfTheNamesOfTheText) {
  // The XECUTE's frame ends the NEW.
  Run(R"m(S X=1,Y=1,A="X" X "N @A S X=2,Y=2" S R=X_Y)m");
  EXPECT_EQ(Var("R"), "12");
  Run(R"m(S X=1,Y=1,A="(Y,A)" X "N @A S X=2,Y=2" S R=X_Y)m");
  EXPECT_EQ(Var("R"), "12") << "all but Y and A were new";
  // A name of a name list given by indirection, again by indirection.
  Run(R"m(S X=1,Y=1,A="Y",B="@A" X "N (@B,A,B) S X=2,Y=2" S R=X_Y)m");
  EXPECT_EQ(Var("R"), "12");
}

TEST_F(IndirectTest, ExclusiveKillOfNamesGivenByIndirection) {
  Run(R"m(S X=1,Y=2,Z=3,A="Y" K (@A,A))m");
  EXPECT_EQ(Var("X"), "<undefined>");
  EXPECT_EQ(Var("Y"), "2");
  EXPECT_EQ(Var("Z"), "<undefined>");
  Run(R"m(S X=1,A="@B",B="X" K (@A,A,B))m");
  EXPECT_EQ(Var("X"), "1");
}

TEST_F(IndirectTest, TheOperandVariableMustBeDefined) {
  EXPECT_TRUE(RunRaises("S @A", ZErrorCode::Undefined, "orx_local*1254"));
  EXPECT_TRUE(RunRaises("K @A", ZErrorCode::Undefined, "orx_local*1254"));
  EXPECT_TRUE(RunRaises("S @A=1", ZErrorCode::Undefined, "orx_local*1254"));
}

// ---------------------------------------------------------------------------
// SYNTAX errors of the members: nothing compiled, and text left over after
// a parsed argument.

TEST_F(IndirectTest, EachMemberRaisesItsSyntaxErrorAtItsPlace) {
  struct Case {
    const char* command;
    const char* text;
    const char* place;
  };
  const Case cases[] = {
      {"S", "", "orx_runtime_util*2894"},
      {"S", "X=", "orx_runtime_util*2894"},
      {"S", "X=1 Y=2", "orx_runtime_util*2888"},
      {"S", "X=1,", "orx_runtime_util*2894"},
      {"S", "X=1;", "orx_runtime_util*2888"},
      {"K", "", "orx_runtime_util*2048"},
      {"K", "X Y", "orx_runtime_util*2042"},
      {"K", "X,,Y", "orx_runtime_util*2048"},
      {"I", "", "orx_runtime_util*3213"},
      {"I", "1 2", "orx_runtime_util*3207"},
      {"L", "", "orx_runtime_util*2599"},
      {"L", "X Y", "orx_runtime_util*2594"},
      {"M", "", "orx_runtime_util*2666"},
      {"M", "X=Y Z", "orx_runtime_util*2660"},
      {"N", "", "orx_runtime_util*1976"},
      {"N", "X Y", "orx_runtime_util*1970"},
      {"H", "", "orx_runtime_util*2264"},
      {"H", "1 2", "orx_runtime_util*2258"},
      {"KVALUE", "", "orx_runtime_util*2120"},
      {"KVALUE", "X)", "orx_runtime_util*2114"},
      {"KSUBSCRIPTS", "", "orx_runtime_util*2192"},
      {"KSUBSCRIPTS", "X)", "orx_runtime_util*2186"},
      {"B", "", "orx_runtime_util*1832"},
      {"B", "1 2", "orx_runtime_util*1826"},
      {"C", "", "orx_runtime_util*2552"},
      {"C", "1 2", "orx_runtime_util*2546"},
      {"O", "", "orx_runtime_util*2408"},
      {"O", "1 2", "orx_runtime_util*2402"},
      {"U", "", "orx_runtime_util*2480"},
      {"U", "1 2", "orx_runtime_util*2474"},
      {"J", "", "orx_runtime_util*2336"},
      {"J", "1 2", "orx_runtime_util*2330"},
      {"W", "@", "orx_runtime_util*3140"},
      {"W", "1 2", "orx_runtime_util*3134"},
      {"R", "@", "orx_runtime_util*3068"},
      {"R", "X Y", "orx_runtime_util*3062"},
      {"V", "", "orx_runtime_util*1904"},
      {"V", "1 2", "orx_runtime_util*1898"},
      {"ZWRITE", "", "orx_runtime_util*3480"},
      {"ZWRITE", "X Y", "orx_runtime_util*3474"},
      {"ZNEW", "", "orx_runtime_util*3427"},
      {"ZNEW", "X Y", "orx_runtime_util*3421"},
      {"ZP", "", "orx_runtime_util*3374"},
      {"ZP", "1 2", "orx_runtime_util*3368"},
      {"ZN", "", "orx_runtime_util*3321"},
      {"ZN", "1 2", "orx_runtime_util*3315"},
      {"ZZDUMP", "", "orx_runtime_util*3268"},
      {"ZZDUMP", "1 2", "orx_runtime_util*3262"},
      {"ZTRAP", "", "orx_runtime_util*3533"},
      {"ZTRAP", "1 2", "orx_runtime_util*3527"},
      {"X", ",", "orx_runtime_util*3617"},
      {"X", "1 2", "orx_runtime_util*3611"},
      {"X", " 1 , 2 x", "orx_runtime_util*3611"},
      {"D", "", "orx_runtime_util*2742"},
      {"D", ",A", "orx_runtime_util*2742"},
  };
  for (const Case& c : cases) {
    SetLocal("A", c.text);
    const std::string line = std::string(c.command) + " @A";
    EXPECT_TRUE(RunRaises(line, ZErrorCode::Syntax, c.place)) << line << " with A=\"" << c.text << '"';
  }
}

TEST_F(IndirectTest, TheErrorNamesTheMemberAndTheText) {
  SetLocal("A", "X=1 Y=2");
  EXPECT_TRUE(RunRaises("S @A", ZErrorCode::Syntax, "orx_runtime_util*2888"));
  const std::string z = ZError();
  EXPECT_NE(z.find("SET ARGUMENT"), std::string::npos) << z;
  EXPECT_NE(z.find("*X=1 Y=2"), std::string::npos) << z;
  // The ECODE of a SYNTAX error.
  SetLocal("A", "X Y");
  EXPECT_TRUE(RunRaises("K @A", ZErrorCode::Syntax, "orx_runtime_util*2042"));
  EXPECT_NE(ZError().find("KILL ARGUMENT"), std::string::npos) << ZError();
}

TEST_F(IndirectTest, AFailedCompileRunsNothingOfTheText) {
  // The first argument compiles, the second does not: nothing of the text
  // is run, and the commands before the indirection have run.
  SetLocal("A", "X=1,Y=");
  EXPECT_TRUE(RunRaises("S W=0 S @A", ZErrorCode::Syntax, "orx_runtime_util*2894"));
  EXPECT_EQ(Var("X"), "<undefined>");
  EXPECT_EQ(Var("W"), "0");
}

TEST_F(IndirectTest, QuitIndirectionCompilesOneWholeExpression) {
  struct Case {
    const char* text;
    const char* place;
  };
  const Case cases[] = {
      {"", "orx_runtime_util*2951"},
      {"1+", "orx_runtime_util*2951"},
      {"1 2", "orx_runtime_util*2945"},
      {"1,2", "orx_runtime_util*2945"},
      {")", "orx_runtime_util*2951"},
  };
  for (const Case& c : cases) {
    SetLocal("A", c.text);
    EXPECT_TRUE(RunRaises("Q @A", ZErrorCode::Syntax, c.place)) << '"' << c.text << '"';
  }
}

TEST_F(IndirectTest, XecuteOfBlanksOnlyDoesNothing) {
  Run(R"m(S A=" " X @A S Y=1)m");
  EXPECT_EQ(Var("Y"), "1");
  Run(R"m(S A="" X @A S Z=1)m");
  EXPECT_EQ(Var("Z"), "1");
}

TEST_F(IndirectTest, WriteTextTooLongForTheLineTapeRaisesMaxObjCode) {
  // "X,X,...": every argument compiles to five bytes or more from two
  // characters of text, so 32,767 characters do not fit 32,768 bytes.
  std::string text = "X";
  while (text.size() + 2 <= kMaxStringLength) text += ",X";
  SetLocal("A", text);
  SetLocal("X", "1");
  // The inline name of an argument is what no longer fits.
  EXPECT_TRUE(RunRaises("W @A", ZErrorCode::MaxObjCode, "orx_parser*10133"));
  EXPECT_TRUE(gWritten.empty()) << "nothing of the text was written";
}


// ---------------------------------------------------------------------------
// Names and references.

TEST_F(IndirectTest, NameIndirectionNamesTheVariable) {
  struct Case {
    const char* setup;
    const char* line;
    const char* variable;
    const char* expected;
  };
  const Case cases[] = {
      {R"m(S A="X")m", "S @A=5", "X", "5"},
      {R"m(S A="X(1)")m", "S @A=5", "X(1)", "5"},
      {R"m(S A="X")m", "S @A@(1,2)=6", "X(1,2)", "6"},
      {R"m(S A="X(1)")m", "S @A@(2)=7", "X(1,2)", "7"},
      {R"m(S A="X(""a"",3)",I=4)m", "S @A@(I)=8", "X(\"a\",3,4)", "8"},
      // The text names a further indirection: compiled again at run time.
      {R"m(S A="@B",B="Y")m", "S @A=9", "Y", "9"},
      {R"m(S A="@B@(2)",B="Y")m", "S @A=10", "Y(2)", "10"},
      {R"m(S A="B",B="Y")m", "S @@A=11", "Y", "11"},
      // Subscripts in canonic form: "01" stays a string, 1.0 is 1.
      {R"m(S A="X(1.0)")m", "S @A=12", "X(1)", "12"},
  };
  for (const Case& c : cases) {
    Run(c.setup);
    Run(c.line);
    EXPECT_EQ(Var(c.variable), c.expected) << c.setup << ' ' << c.line;
  }
}

TEST_F(IndirectTest, NameIndirectionInExpressions) {
  Run(R"m(S X=3,X(1,2)="s",A="X",B="X(1)",C="@A")m");
  EXPECT_EQ(Eval("@A+1"), "4");
  EXPECT_EQ(Eval("@B@(2)"), "s");
  EXPECT_EQ(Eval("@C*@A"), "9");
  EXPECT_EQ(Eval("$D(@B)"), "10");
  EXPECT_EQ(Eval("$G(@A@(9),\"none\")"), "none");
}

TEST_F(IndirectTest, NameIndirectionRequiresOneWholeReference) {
  const char* texts[] = {"", "1X", "X Y", "X,Y", "X(", "X(1", "X)", "\"X\"", "X+1"};
  for (const char* text : texts) {
    SetLocal("A", text);
    EXPECT_TRUE(RunRaises("S @A=1", ZErrorCode::Syntax, "orx_runtime*1400")) << '"' << text << '"';
  }
  SetLocal("A", "X Y");
  EXPECT_TRUE(RunRaises("S Z=@A", ZErrorCode::Syntax, "orx_runtime*1400"));
  EXPECT_NE(ZError().find("NAME REQUIRED"), std::string::npos) << ZError();
}

TEST_F(IndirectTest, LocalNameIndirectionPushesALocalReference) {
  // 91 over the text "X", then KILL of the reference it pushed.
  Run("S X=1,Y=2,B=\"Y\"");
  std::vector<uint8_t> code = PushText("X");
  code.insert(code.end(), {kOpLocalNameIndirect, kOpKill});
  RunBytes(code);
  EXPECT_EQ(Var("X"), "<undefined>");
  // A text that begins with "@" is compiled as a name once more.
  code = PushText("@B");
  code.insert(code.end(), {kOpLocalNameIndirect, kOpKill});
  RunBytes(code);
  EXPECT_EQ(Var("Y"), "<undefined>");
}

TEST_F(IndirectTest, LocalNameIndirectionRefusesWhatIsNoName) {
  struct Case {
    const char* text;
    const char* place;
  };
  const Case cases[] = {
      {"", "orx_runtime*1410"},
      {"1X", "orx_runtime*1410"},
      {"X(1)", "orx_runtime*1410"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", "orx_runtime*1410"},  // 33 characters
      {"@", "orx_runtime_util*1761"},
      {"@B C", "orx_runtime_util*1761"},
      {"@B)", "orx_runtime_util*1761"},
  };
  SetLocal("B", "X");
  for (const Case& c : cases) {
    std::vector<uint8_t> code = PushText(c.text);
    code.insert(code.end(), {kOpLocalNameIndirect, kOpKill});
    EXPECT_TRUE(RaisesAt([&] { RunBytes(code); }, ZErrorCode::Syntax, c.place)) << '"' << c.text << '"';
  }
  // The source shown for the "@" form is the text behind the "@".
  std::vector<uint8_t> code = PushText("@B C");
  code.insert(code.end(), {kOpLocalNameIndirect, kOpKill});
  EXPECT_TRUE(RaisesAt([&] { RunBytes(code); }, ZErrorCode::Syntax, "orx_runtime_util*1761"));
  EXPECT_NE(ZError().find("NAME REQUIRED: *B C"), std::string::npos) << ZError();
}

TEST_F(IndirectTest, ByReferenceIndirectionPushesTheName) {
  Run(R"m(S B="Y",C="@D",D="Z")m");
  EXPECT_EQ(PushedParts("X", kOpByReferenceIndirect, 1), std::vector<std::string>{"X"});
  // Each pass removes one "@": "@B" is the value of B.
  EXPECT_EQ(PushedParts("@B", kOpByReferenceIndirect, 1), std::vector<std::string>{"Y"});
  // "@C" gives "@D", which is compiled again and gives the value of D.
  EXPECT_EQ(PushedParts("@C", kOpByReferenceIndirect, 1), std::vector<std::string>{"Z"});
}

TEST_F(IndirectTest, ByReferenceIndirectionRefusesWhatIsNoName) {
  struct Case {
    const char* text;
    const char* place;
  };
  const Case cases[] = {
      {"", "orx_runtime*1420"},
      {"1", "orx_runtime*1420"},
      {"X(1)", "orx_runtime*1420"},
      {"@", "orx_runtime_util*2993"},
      {"@)", "orx_runtime_util*2993"},
      {"@B C", "orx_runtime_util*2986"},
      {"@B,", "orx_runtime_util*2986"},
  };
  SetLocal("B", "X");
  for (const Case& c : cases) {
    std::vector<uint8_t> code = PushText(c.text);
    code.push_back(kOpByReferenceIndirect);
    EXPECT_TRUE(RaisesAt([&] { RunBytes(code, kRunValue); }, ZErrorCode::Syntax, c.place))
        << '"' << c.text << '"';
  }
  EXPECT_NE(ZError().find("NAME INDIRECTION REQUIRED"), std::string::npos) << ZError();
}

TEST_F(IndirectTest, RoutineLabelAndEntryPartsArePushedInSourceOrder) {
  EXPECT_EQ(PushedParts("ROU", kOpRoutineNameIndirect, 1), std::vector<std::string>{"ROU"});
  EXPECT_EQ(PushedParts("%R1", kOpRoutineNameIndirect, 1), std::vector<std::string>{"%R1"});
  EXPECT_EQ(PushedParts("LAB", kOpLabelIndirect, 1), std::vector<std::string>{"LAB"});
  EXPECT_EQ(PushedParts("10", kOpLabelIndirect, 1), std::vector<std::string>{"10"});
  EXPECT_EQ(PushedParts("LAB^ROU", kOpLabelRefIndirect, 3),
            (std::vector<std::string>{"LAB", "<null>", "ROU"}));
  EXPECT_EQ(PushedParts("LAB", kOpLabelRefIndirect, 3),
            (std::vector<std::string>{"LAB", "<null>", "<null>"}));
  EXPECT_EQ(PushedParts("LAB^|\"NS\"|ROU", kOpLabelRefIndirect, 3),
            (std::vector<std::string>{"LAB", "NS", "ROU"}));
  EXPECT_EQ(PushedParts("ROU", kOpRoutineIndirect, 2), (std::vector<std::string>{"<null>", "ROU"}));
  EXPECT_EQ(PushedParts("|\"NS\"|ROU", kOpRoutineIndirect, 2), (std::vector<std::string>{"NS", "ROU"}));
  EXPECT_EQ(PushedParts("LAB+2^ROU", kOpTextEntryRefIndirect, 4),
            (std::vector<std::string>{"LAB", "2", "<null>", "ROU"}));
  EXPECT_EQ(PushedParts("+3", kOpTextEntryRefIndirect, 4),
            (std::vector<std::string>{"<null>", "3", "<null>", "<null>"}));
}

TEST_F(IndirectTest, RoutineLabelAndEntryTextsOfAnotherFormRaiseSyntax) {
  struct Case {
    const char* text;
    uint8_t op;
    const char* place;
    const char* construct;
  };
  const Case cases[] = {
      {"", kOpRoutineNameIndirect, "orx_runtime*1430", "NAME REQUIRED"},
      {"R-1", kOpRoutineNameIndirect, "orx_runtime*1430", "NAME REQUIRED"},
      {"^ROU", kOpRoutineIndirect, "orx_runtime*1440", "ROUTINE REFERENCE EXPECTED"},
      {"R U", kOpRoutineIndirect, "orx_runtime*1440", "ROUTINE REFERENCE EXPECTED"},
      {"+", kOpTextEntryRefIndirect, "orx_runtime*1450", "$TEXT ARGUMENT EXPECTED"},
      {"LA-B", kOpLabelIndirect, "orx_runtime*1460", "LABEL REFERENCE EXPECTED"},
      {"LAB^", kOpLabelIndirect, "orx_runtime*1460", "LABEL REFERENCE EXPECTED"},
      {"LAB^1R", kOpLabelRefIndirect, "orx_runtime*1470", "LABEL REFERENCE EXPECTED"},
      {"LAB ROU", kOpLabelRefIndirect, "orx_runtime*1470", "LABEL REFERENCE EXPECTED"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code = PushText(c.text);
    code.push_back(c.op);
    EXPECT_TRUE(RaisesAt([&] { RunBytes(code, kRunValue); }, ZErrorCode::Syntax, c.place))
        << '"' << c.text << '"';
    EXPECT_NE(ZError().find(c.construct), std::string::npos) << ZError();
  }
}

// ---------------------------------------------------------------------------
// The appended code, seen from the code frame.

class IndirectAppendTest : public IndirectTest {
 protected:
  // A code frame with `length` bytes of code and ip at `position`, over the
  // fixture's compile context.
  void Prepare(uint64_t position, uint64_t length) {
    code_->context = context_.get();
    InitCompileContext(*context_);
    std::memset(code_->tape.bytes, 0, kTapeSize);
    code_->tape.position = position;
    code_->tape.length = length;
  }
};

TEST_F(IndirectAppendTest, TheCodeEndsWithTheReturnToIpAndEnd) {
  StringStackGuard guard;
  Prepare(10, 20);
  const ORXValue* line = Str("S @A");
  SetSourceLine(*context_, line);
  context_->mode = kRoutineMode;
  PushOperand(Str("X=1"));
  CompileIndirectArgument(IndirectCommand::Set, *code_, nullptr);
  const OpTape& tape = code_->tape;
  EXPECT_EQ(tape.position, 20u) << "ip moves to the first appended byte";
  ASSERT_GT(tape.length, 29u);
  const uint8_t* ret = tape.bytes + tape.length - 9;
  EXPECT_EQ(ret[0], kOpReturnFromIndirect);
  int32_t ip;
  int32_t end;
  std::memcpy(&ip, ret + 1, 4);
  std::memcpy(&end, ret + 5, 4);
  EXPECT_EQ(ip, 10);
  EXPECT_EQ(end, 20);
  EXPECT_EQ(OperandStackDepth(), 0u) << "the operand was taken";
  // The caller's compile state is as it was.
  EXPECT_EQ(context_->mode, kRoutineMode);
  EXPECT_EQ(context_->sourceLine, line);
}

TEST_F(IndirectAppendTest, AfterTheAppendedCodeTheTapeIsBackAtItsEnd) {
  // SET @"X=1" twice from raw byte code: each appended block returns to the
  // code behind its indirection opcode and is dropped, so the run ends with
  // the tape as long as the code it was given.
  std::vector<uint8_t> code = PushText("X=X+1");
  code.insert(code.end(), {0xFE, static_cast<uint8_t>(OpFe::SetIndirect)});
  const std::vector<uint8_t> once = code;
  code.insert(code.end(), once.begin(), once.end());
  SetLocal("X", "0");
  RunBytes(code);
  EXPECT_EQ(Var("X"), "2");
  EXPECT_EQ(code_->tape.length, code.size());
  EXPECT_EQ(code_->tape.position, code.size());
}

TEST_F(IndirectAppendTest, CodeThatDoesNotFitBehindTheEndLeavesTheFrameUnchanged) {
  StringStackGuard guard;
  Prepare(kTapeSize - 12, kTapeSize - 10);
  PushOperand(Str("X=1"));
  EXPECT_TRUE(RaisesAt([&] { CompileIndirectArgument(IndirectCommand::Set, *code_, nullptr); },
                       ZErrorCode::MaxObjCode, "rt_op_lenta*161"));
  EXPECT_EQ(code_->tape.position, kTapeSize - 12);
  EXPECT_EQ(code_->tape.length, kTapeSize - 10);
}

TEST_F(IndirectAppendTest, ASyntaxErrorAppendsNothing) {
  StringStackGuard guard;
  Prepare(3, 7);
  PushOperand(Str("X=1,"));
  EXPECT_TRUE(RaisesAt([&] { CompileIndirectArgument(IndirectCommand::Set, *code_, nullptr); },
                       ZErrorCode::Syntax, "orx_runtime_util*2894"));
  EXPECT_EQ(code_->tape.position, 3u);
  EXPECT_EQ(code_->tape.length, 7u);
}

TEST_F(IndirectAppendTest, AnEmptyOperandStackRaisesCommand) {
  Prepare(0, 0);
  ResetOperandStack(0);
  EXPECT_TRUE(RaisesAt([&] { CompileIndirectArgument(IndirectCommand::Kill, *code_, nullptr); },
                       ZErrorCode::Command, "rt_stack*36"));
}

TEST_F(IndirectAppendTest, AnOperandThatIsNoValueIsByteCode) {
  StringStackGuard guard;
  Prepare(0, 0);
  PushOperand(nullptr);
  EXPECT_TRUE(RaisesAt([&] { CompileIndirectArgument(IndirectCommand::Kill, *code_, nullptr); },
                       ZErrorCode::ByteCode, "orx_runtime*101"));
  PushOperand(PushSpecialTarget(kTargetX));
  EXPECT_TRUE(RaisesAt([&] { CompileIndirectArgument(IndirectCommand::Kill, *code_, nullptr); },
                       ZErrorCode::ByteCode, "orx_runtime*101"));
}

// ---------------------------------------------------------------------------
// Calls, labels and routines given by indirection (stored routines).

class IndirectRoutineTest : public GlobalRunTest {
 protected:
  void SetUp() override {
    GlobalRunTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(StoreRoutine("IND", {"IND ;", "A S R=R_\"A\" Q", "B S R=R_\"B\" Q",
                                   "C S R=R_\"C\" Q", "T(X) Q X*2", "P(V) S V=9 Q",
                                   "F(X) Q @X", "G S R=R_\"G\" G @L", "V Q 7",
                                   "K(T) S Y=1 K @T Q $D(Y)"}),
              0);
  }
  // Runs a line that must end without an error, also one recorded inside a
  // routine frame.
  void RunClean(const std::string& line) {
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << '"' << line << "\" raised " << ZError();
      return;
    }
    EXPECT_EQ(GetErrorState().count, before) << '"' << line << "\" ended with " << ZError();
  }
  std::string EvalClean(const std::string& expression) {
    try {
      return Eval(expression);
    } catch (const mexception&) {
      return "raised " + ZError();
    }
  }
  // Runs a line whose error is raised inside a routine frame: it ends the
  // run with the error recorded (thrown or not); checks number and place.
  ::testing::AssertionResult RunRecords(const std::string& line, ZErrorCode code, const char* placeText) {
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
    }
    const ErrorState& e = GetErrorState();
    if (e.count == before) return ::testing::AssertionFailure() << "no error";
    if (e.code != static_cast<int32_t>(code) || std::strcmp(e.place, placeText) != 0) {
      return ::testing::AssertionFailure() << "error " << e.code << " at " << e.place;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(IndirectRoutineTest, DoCallsTheEntryReferencesOfTheText) {
  // Anything but a comma after an argument ends the list.
  RunClean(R"m(S R="",T="A^IND,B^IND C^IND" D @T)m");
  EXPECT_EQ(Var("R"), "AB");
  RunClean(R"m(S R="",T="C^IND:0,B^IND:1" D @T)m");
  EXPECT_EQ(Var("R"), "B");
  RunClean(R"m(S R="",T="P^IND(.Z)" D @T)m");
  EXPECT_EQ(Var("Z"), "9");
  RunClean(R"m(S R="",L="C^IND" D G^IND)m");
  EXPECT_EQ(Var("R"), "GC");
  // GOTO too ignores what follows an argument other than a comma.
  RunClean(R"m(S R="",L="B^IND A^IND" D G^IND)m");
  EXPECT_EQ(Var("R"), "GB");
}

TEST_F(IndirectRoutineTest, LabelsRoutinesAndCallTargetsByIndirection) {
  RunClean(R"m(S R="",L="B",N="IND" D @L^IND,C^@N)m");
  EXPECT_EQ(Var("R"), "BC");
  // The routine after an environment.
  RunClean(R"m(S R="",N="IND",E=$ZNSPACE D A^|E|@N)m");
  EXPECT_EQ(Var("R"), "A");
  RunClean(R"m(S E="V^IND",L="T",N="IND",F="T^IND")m");
  EXPECT_EQ(EvalClean("$$@E"), "7");
  EXPECT_EQ(EvalClean("$$@L^IND(4)"), "8");
  // "@N(5)" would name N(5): the atom is parenthesised.
  EXPECT_EQ(EvalClean("$$T^@(N)(5)"), "10");
  EXPECT_EQ(EvalClean("$$@(F)(6)"), "12");
  // A by-reference actual named by indirection, once and twice.
  RunClean(R"m(S N="Z1" D P^IND(.@N))m");
  EXPECT_EQ(Var("Z1"), "9");
  RunClean(R"m(S M="@N",N="Z2" D P^IND(.@M))m");
  EXPECT_EQ(Var("Z2"), "9");
}

TEST_F(IndirectRoutineTest, WrongCallTargetTextsRaiseSyntax) {
  struct Case {
    const char* line;
    const char* place;
  };
  const Case cases[] = {
      {R"m(S L="1-2" D @L^IND)m", "orx_runtime*1460"},
      {R"m(S N="^IND" D A^@N)m", "orx_runtime*1440"},
      {R"m(S E="A B" S X=$$@E)m", "orx_runtime*1470"},
      {R"m(S N="X(1)" D P^IND(.@N))m", "orx_runtime*1420"},
      {R"m(S T="" D @T)m", "orx_runtime_util*2742"},
  };
  for (const Case& c : cases) EXPECT_TRUE(RunRaises(c.line, ZErrorCode::Syntax, c.place)) << c.line;
}

TEST_F(IndirectRoutineTest, QuitWithAValueGivenByIndirection) {
  EXPECT_EQ(EvalClean(R"m($$F^IND("1+2"))m"), "3");
  EXPECT_EQ(EvalClean(R"m($$F^IND("$$T^IND(3)_""x"""))m"), "6x");
  EXPECT_TRUE(RunRecords(R"m(S Y=$$F^IND(""))m", ZErrorCode::Syntax, "orx_runtime_util*2951"));
  EXPECT_TRUE(RunRecords(R"m(S Y=$$F^IND("1 2"))m", ZErrorCode::Syntax, "orx_runtime_util*2945"));
}

TEST_F(IndirectRoutineTest, GlobalsByNameIndirectionAndKill) {
  RunClean(R"m(S A="^G(1)" S @A=5,@A@(2)=6)m");
  EXPECT_EQ(EvalClean("^G(1)"), "5");
  EXPECT_EQ(EvalClean("^G(1,2)"), "6");
  RunClean(R"m(S A="^G(1,2)" K @A)m");
  EXPECT_EQ(EvalClean("$D(^G(1))"), "1");
  // KILL @ inside a routine frame.
  EXPECT_EQ(EvalClean(R"m($$K^IND("Y"))m"), "0");
}

}  // namespace
}  // namespace orx::test
