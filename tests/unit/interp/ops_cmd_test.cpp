// Tests of SET and its targets, KILL, KVALUE, KSUBSCRIPTS, ZNSPACE, the NEW
// forms of $ESTACK, $ETRAP and $TEST, ZTRAP, the raise of a line that did
// not compile, the unknown structured system variable and the commands that
// raise UNIMPLEMENTED.
//
// Most cases compile an M line and run it. The cases about the byte code
// itself (records of target kinds the compiler cannot yet write, operands
// of the wrong form, operand counts) push the operand words by hand and run
// the one opcode under test.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_dev_con.h"
#include "func/orx_f_utils.h"
#include "func/rt_func_ref.h"
#include "interp/orx_local.h"
#include "db/orx_naked.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

class OpsCmdTest : public RunCodeTest {
 protected:
  void TearDown() override {
    gNakedValid = savedNakedValid_;
    test::RunCodeTest::TearDown();
  }

  // Sets a local variable named by its text to a string.
  void SetLocal(const std::string& name, const std::string& value) {
    StringStackGuard guard;
    LocalSet(ParseNameText(Str(name)), Str(value));
  }
  // A reference built from its text, left on the string stack.
  ORXValue* Ref(const std::string& name) { return ParseNameText(Str(name)); }
  // Pushes operand words as compiled code would have pushed them.
  void Push(std::initializer_list<const ORXValue*> words) {
    for (const ORXValue* w : words) PushOperand(w);
  }
  // Runs raw byte code, which must raise the error at the place.
  ::testing::AssertionResult BytesRaise(const std::vector<uint8_t>& bytes, ZErrorCode code,
                                        const char* placeText) {
    return RaisesAt([&] { RunBytes(bytes); }, code, placeText);
  }
  // The first-level subscripts of a local, in order, joined by commas.
  std::string Subscripts(const std::string& name) {
    StringStackGuard guard;
    std::string out;
    const ORXValue* last = Str("");
    for (;;) {
      ORXValue* ref = PushValueCopy(Ref(name + "(\"\")"));
      // The last subscript of the probe becomes the one found last.
      std::memcpy(ValueBytes(ref) + reference::kSubscripts, &last, sizeof last);
      const ORXValue* next = RefOrder(ref, nullptr);
      if (IsString(next) && StringLength(next) == 0) return out;
      if (!out.empty()) out += ",";
      out += TextOf(next);
      last = next;
    }
  }
  std::string ECode() {
    StringStackGuard guard;
    return TextOf(GetECode());
  }
  std::string ETrap() {
    StringStackGuard guard;
    return TextOf(GetETrap());
  }

 private:
  uint32_t savedNakedValid_ = gNakedValid;
};

// Opcodes as the byte code writes them.
constexpr uint8_t kOpSet = 0x43;
constexpr uint8_t kOpKill = 0x93;
constexpr uint8_t kOpJob = 0x94;
constexpr uint8_t kOpTargetQSubscript = 0xA6;
constexpr uint8_t kOpFe = 0xFE;

// ---------------------------------------------------------------------------
// SET of variables.

TEST_F(OpsCmdTest, SetOfOneLocalNodeByTheByteCode) {
  Push({Ref("X(1,\"a\")"), Str("v")});
  RunBytes({kOpSet, 1});
  EXPECT_EQ(Var("X(1,\"a\")"), "v");
}

TEST_F(OpsCmdTest, SetWithAReferenceAsValueStoresTheVariablesValue) {
  SetLocal("Y", "from Y");
  Push({Ref("X"), Ref("Y")});
  RunBytes({kOpSet, 1});
  EXPECT_EQ(Var("X"), "from Y");
}

TEST_F(OpsCmdTest, StringAndNumberSubscriptNameOneNode) {
  Run("S X(1)=2,X(\"1\")=3");
  EXPECT_EQ(Var("X(1)"), "3");
  EXPECT_EQ(DataOf("X(1)"), 1);
  EXPECT_EQ(Subscripts("X"), "1") << "one node only";
}

TEST_F(OpsCmdTest, ParenthesisedTargetsAllGetTheValue) {
  Run("S (A,B)=1");
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Var("B"), "1");
  Run("S (C(1),C(2,3),D)=\"x\"");
  EXPECT_EQ(Var("C(1)"), "x");
  EXPECT_EQ(Var("C(2,3)"), "x");
  EXPECT_EQ(Var("D"), "x");
}

TEST_F(OpsCmdTest, TargetsAreAssignedInSourceOrder) {
  // X gets the text first; $QSUBSCRIPT then rewrites the text X holds. In
  // the other order X would end as the plain text.
  Run("S (X,$QS(X,1))=\"b(2)\"");
  EXPECT_EQ(Var("X"), "b(\"b(2)\")");
  // The same through hand-pushed words: A, then $ZERROR, then B.
  Push({Ref("A"), PushSpecialTarget(kTargetZError), Ref("B"), Str("w")});
  RunBytes({kOpSet, 3});
  EXPECT_EQ(Var("A"), "w");
  EXPECT_EQ(ZError(), "w");
  EXPECT_EQ(Var("B"), "w");
}

TEST_F(OpsCmdTest, AnErrorStopsTheTargetsThatFollow) {
  EXPECT_TRUE(RunRaises("S (A,$EC,B)=\",U1,\"", ZErrorCode::ECodeTrap, "rt_error*1"));
  EXPECT_EQ(Var("A"), ",U1,");
  EXPECT_EQ(Var("B"), "<undefined>");
}

TEST_F(OpsCmdTest, ManyTargetsByTheByteCode) {
  std::vector<const ORXValue*> words;
  for (int i = 1; i <= 40; ++i) words.push_back(Ref("T(" + std::to_string(i) + ")"));
  for (const ORXValue* w : words) PushOperand(w);
  PushOperand(PushInt32(7));
  RunBytes({kOpSet, 40});
  EXPECT_EQ(DataOf("T"), 10);
  EXPECT_EQ(Var("T(1)"), "7");
  EXPECT_EQ(Var("T(40)"), "7");
}

// ---------------------------------------------------------------------------
// Special targets.

TEST_F(OpsCmdTest, SetZErrorThenReadIt) {
  Run("S $ZE=\"my text\"");
  EXPECT_EQ(ZError(), "my text");
  Run("S $ZERROR=12.50");
  EXPECT_EQ(ZError(), "12.5");
}

TEST_F(OpsCmdTest, SetETrapSetsTheVisibleTrapAndMarksTheChange) {
  gTrapChangedFlag = 0;
  Run("S $ET=\"Q\"");
  EXPECT_EQ(ETrap(), "Q");
  EXPECT_EQ(gTrapChangedFlag, 1u);
}

TEST_F(OpsCmdTest, SetECodeNonEmptyRaisesAndEmptyClears) {
  EXPECT_TRUE(RunRaises("S $EC=\",U5,\"", ZErrorCode::ECodeTrap, "rt_error*1"));
  EXPECT_EQ(ECode(), ",U5,");
  Run("S $EC=\"\"");
  EXPECT_EQ(ECode(), "");
  // A number is never empty.
  EXPECT_TRUE(RunRaises("S $EC=0", ZErrorCode::ECodeTrap, "rt_error*1"));
  EXPECT_EQ(ECode(), "0");
}

TEST_F(OpsCmdTest, SetZReferenceMakesTheTextTheNakedIndicator) {
  gNakedValid = 1;
  Run("S $ZR=\"^A(1,\"\"x\"\")\"");
  {
    StringStackGuard guard;
    EXPECT_EQ(TextOf(ReferenceToText(AsValue(NakedIndicatorArea()))), "^A(1,\"x\")");
  }
  Run("S $REFERENCE=\"^|\"\"NS\"\"|B(2)\"");
  StringStackGuard guard;
  EXPECT_EQ(TextOf(ReferenceToText(AsValue(NakedIndicatorArea()))), "^|\"NS\"|B(2)");
}

TEST_F(OpsCmdTest, SetZReferenceReadsBackAndTheEmptyTextClearsIt) {
  gNakedValid = 1;
  Run("S $ZR=\"^Z(7)\",A=$ZR");
  EXPECT_EQ(Var("A"), "^Z(7)");
  Run("S $ZR=\"\",B=$ZR");
  EXPECT_EQ(Var("B"), "");
  EXPECT_TRUE(RunRaises("S C=^(1)", ZErrorCode::Naked, "rt_naked*310"));
}

TEST_F(OpsCmdTest, SetZReferenceHoldsTheTextToTheKeyLimits) {
  gNakedValid = 1;
  Run("S $ZR=\"^Z(7)\"");
  // A string subscript of 257 bytes, and a key estimate above 1,024 bytes.
  const std::string long257(257, 'a');
  const std::string s200(200, 'b');
  EXPECT_TRUE(RunRaises("S $ZR=\"^A(\"\"" + long257 + "\"\")\"", ZErrorCode::Subscript, "rt_name_utils*133"));
  const std::string q = "\"\"" + s200 + "\"\"";
  EXPECT_TRUE(RunRaises("S $ZR=\"^A(" + q + "," + q + "," + q + "," + q + "," + q + "," + q + ")\"", ZErrorCode::Subscript,
                        "rt_name_utils*149"));
  EXPECT_EQ(Eval("$ZR"), "^Z(7)") << "a refused text leaves the indicator as it was";
}

TEST_F(OpsCmdTest, SpecialTargetsTakeAPendingBreakFirst) {
  ThreadContext* context = CreateThreadContext();
  context->interruptible = 1;
  SetBreakFlag(1);
  Push({PushSpecialTarget(kTargetETrap), Str("not stored")});
  const bool raised = BytesRaise({kOpSet, 1}, ZErrorCode::Interrupt, "rt_dev_con*196");
  const uint32_t flagAfter = BreakFlagValue();
  // A variable target is no polling point.
  ResetOperandStack(0);
  SetBreakFlag(1);
  Push({Ref("V"), Str("stored")});
  RunBytes({kOpSet, 1});
  const uint32_t flagAfterVariable = BreakFlagValue();
  SetBreakFlag(0);
  FreeThreadContext();
  EXPECT_TRUE(raised);
  EXPECT_EQ(flagAfter, 0u) << "the break was taken";
  EXPECT_EQ(ETrap(), "") << "the trap was not set";
  EXPECT_EQ(Var("V"), "stored");
  EXPECT_EQ(flagAfterVariable, 1u);
}

// ---------------------------------------------------------------------------
// SET $QSUBSCRIPT.

TEST_F(OpsCmdTest, SetQSubscriptRewritesTheReferenceText) {
  struct Case {
    const char* before;
    const char* line;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"a(1)", "S $QS(X,1)=\"b\"", "a(\"b\")"},
      {"a(1)", "S $QSUBSCRIPT(X,2)=\"c\"", "a(1,\"c\")"},
      {"a(1)", "S $QS(X,3)=7", "a(1,\"\",7)"},
      {"a(1)", "S $QS(X,0)=\"^g\"", "^g(1)"},
      {"^g(1,2)", "S $QS(X,0)=\"loc\"", "loc(1,2)"},
      {"a(\"x\",2)", "S $QS(X,1)=5", "a(5,2)"},
  };
  for (const Case& c : cases) {
    SetLocal("X", c.before);
    Run(c.line);
    EXPECT_EQ(Var("X"), c.after) << c.line << " on " << c.before;
  }
}

TEST_F(OpsCmdTest, SetQSubscriptOnASubscriptedVariable) {
  SetLocal("V(\"k\")", "z(9)");
  Run("S $QS(V(\"k\"),1)=10");
  EXPECT_EQ(Var("V(\"k\")"), "z(10)");
}

TEST_F(OpsCmdTest, SetQSubscriptErrorsOfTheFunctionPassThrough) {
  SetLocal("X", "a(1)");
  EXPECT_TRUE(RunRaises("S $QS(X,-2)=1", ZErrorCode::Function, "rt_func_qsubscript*51"));
  EXPECT_EQ(Var("X"), "a(1)") << "nothing stored";
}

TEST_F(OpsCmdTest, QSubscriptTargetOpcodeBuildsTheRecord) {
  ORXValue* x = Ref("X");
  const ORXValue* position = Str("1");
  Push({x, position});
  RunBytes({kOpTargetQSubscript});
  // The run left its one result in the first word (read at once, before
  // anything else is pushed).
  const ORXValue* record = OperandWordAt(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Head(record), kHeadSetTarget);
  EXPECT_EQ(TargetKind(record), static_cast<uint32_t>(kTargetQSubscript));
  EXPECT_EQ(SetTargetArgument(record, 0), x);
  EXPECT_EQ(SetTargetArgument(record, 1), position);
  EXPECT_EQ(SetTargetArgument(record, 2), nullptr);
  EXPECT_EQ(SetTargetArgument(record, 3), nullptr);
}

TEST_F(OpsCmdTest, QSubscriptRecordBuiltByHandIsAssignedBySet) {
  SetLocal("X", "a(1)");
  ORXValue* record = PushSetTarget(kTargetQSubscript);
  SetSetTargetArgument(record, 0, Ref("X"));
  SetSetTargetArgument(record, 1, Str("1"));
  Push({record, Str("q")});
  RunBytes({kOpSet, 1});
  EXPECT_EQ(Var("X"), "a(\"q\")");
}

// ---------------------------------------------------------------------------
// What SET refuses.

TEST_F(OpsCmdTest, StringTargetRecordsBuiltByHandAreAssignedBySet) {
  // The record holds the variable, then the delimiter ($PIECE), then the
  // range, as the target opcodes push them.
  const struct {
    uint32_t kind;
    std::vector<const ORXValue*> arguments;
    const char* after;
  } cases[] = {
      {kTargetExtract1, {}, "Z,b"},
      {kTargetExtract2, {Str("3")}, "a,Z"},
      {kTargetExtract3, {Str("2"), Str("9")}, "aZ"},
      {kTargetPiece2, {Str(",")}, "Z,b"},
      {kTargetPiece3, {Str(","), Str("3")}, "a,b,Z"},
      {kTargetPiece4, {Str(","), Str("0"), Str("1")}, "Z,b"},
  };
  for (const auto& c : cases) {
    SetLocal("X", "a,b");
    ResetOperandStack(0);
    ORXValue* record = PushSetTarget(c.kind);
    SetSetTargetArgument(record, 0, Ref("X"));
    for (size_t i = 0; i < c.arguments.size(); ++i) {
      SetSetTargetArgument(record, static_cast<int>(i) + 1, c.arguments[i]);
    }
    Push({record, Str("Z")});
    RunBytes({kOpSet, 1});
    EXPECT_EQ(Var("X"), c.after) << "function " << c.kind;
  }
  // An empty range leaves an undefined variable undefined.
  Run("K X");
  ResetOperandStack(0);
  ORXValue* none = PushSetTarget(kTargetPiece3);
  SetSetTargetArgument(none, 0, Ref("X"));
  SetSetTargetArgument(none, 1, Str(","));
  SetSetTargetArgument(none, 2, Str("0"));
  Push({none, Str("Z")});
  RunBytes({kOpSet, 1});
  EXPECT_EQ(DataOf("X"), 0);
  // A record that lacks its range is byte code out of step.
  ResetOperandStack(0);
  ORXValue* partial = PushSetTarget(kTargetPiece4);
  SetSetTargetArgument(partial, 0, Ref("X"));
  SetSetTargetArgument(partial, 1, Str(","));
  Push({partial, Str("Z")});
  EXPECT_TRUE(BytesRaise({kOpSet, 1}, ZErrorCode::ByteCode, "orx_runtime*3045"));
  EXPECT_EQ(DataOf("X"), 0);
}

TEST_F(OpsCmdTest, SetRefusesWordsThatAreNoTargets) {
  struct Case {
    const char* what;
    uint32_t count;
    const char* place;
  };
  std::vector<std::pair<std::vector<const ORXValue*>, Case>> cases;
  cases.push_back({{Str("X"), Str("1")}, {"a plain string", 1, "orx_runtime*3010"}});
  cases.push_back({{PushInt32(3), Str("1")}, {"a number", 1, "orx_runtime*3010"}});
  cases.push_back({{nullptr, Str("1")}, {"an omitted word", 1, "orx_runtime*3010"}});
  cases.push_back({{Ref("A"), Str("X"), Str("1")}, {"a string among targets", 2, "orx_runtime*3010"}});
  cases.push_back({{PushSpecialTarget(0), Str("1")}, {"special kind 0", 1, "orx_runtime*3020"}});
  cases.push_back({{PushSpecialTarget(10), Str("1")}, {"special kind 10", 1, "orx_runtime*3020"}});
  cases.push_back({{PushSetTarget(0), Str("1")}, {"function kind 0", 1, "orx_runtime*3030"}});
  cases.push_back({{PushSetTarget(12), Str("1")}, {"function kind 12", 1, "orx_runtime*3030"}});
  cases.push_back({{PushSetTarget(kTargetQSubscript), Str("1")}, {"$QS without variable", 1, "orx_runtime*3040"}});
  cases.push_back({{Ref("A"), nullptr}, {"an omitted value", 1, "orx_runtime*3005"}});
  for (const auto& [words, c] : cases) {
    ResetOperandStack(0);
    for (const ORXValue* w : words) PushOperand(w);
    EXPECT_TRUE(BytesRaise({kOpSet, static_cast<uint8_t>(c.count)}, ZErrorCode::ByteCode, c.place)) << c.what;
  }
  // The targets before the bad one were assigned, in order.
  EXPECT_EQ(Var("A"), "1");
}

TEST_F(OpsCmdTest, QSubscriptTargetOpcodeRefusesAValueAsVariable) {
  Push({Str("X"), Str("1")});
  EXPECT_TRUE(BytesRaise({kOpTargetQSubscript}, ZErrorCode::ByteCode, "orx_runtime*3040"));
  ResetOperandStack(0);
  Push({Ref("X"), nullptr});
  EXPECT_TRUE(BytesRaise({kOpTargetQSubscript}, ZErrorCode::ByteCode, "orx_runtime*3045"));
}

TEST_F(OpsCmdTest, SetWithTooFewWordsIsACommandError) {
  Push({Ref("A"), Str("1")});
  EXPECT_TRUE(BytesRaise({kOpSet, 2}, ZErrorCode::Command, "rt_stack*36"));
}

// ---------------------------------------------------------------------------
// KILL, KVALUE, KSUBSCRIPTS.

class OpsCmdKillTest : public OpsCmdTest {
 protected:
  // X(1)=1, X(1,2)=2, X(1,2,3)=3, X(2)=4, Y=5.
  void SetUpTree() {
    SetLocal("X(1)", "1");
    SetLocal("X(1,2)", "2");
    SetLocal("X(1,2,3)", "3");
    SetLocal("X(2)", "4");
    SetLocal("Y", "5");
  }
};

TEST_F(OpsCmdKillTest, KillRemovesTheNodeAndItsSubtree) {
  SetUpTree();
  Run("K X(1)");
  EXPECT_EQ(DataOf("X(1)"), 0);
  EXPECT_EQ(DataOf("X(1,2)"), 0);
  EXPECT_EQ(DataOf("X(1,2,3)"), 0);
  EXPECT_EQ(Var("X(2)"), "4");
  EXPECT_EQ(Var("Y"), "5");
  Run("KILL X");
  EXPECT_EQ(DataOf("X"), 0);
  EXPECT_EQ(Var("Y"), "5");
}

TEST_F(OpsCmdKillTest, KillByTheByteCodeAndOfAStringSubscript) {
  SetUpTree();
  Push({Ref("X(\"1\",2)")});
  RunBytes({kOpKill});
  EXPECT_EQ(DataOf("X(1)"), 1) << "the string subscript names the number's node";
  EXPECT_EQ(DataOf("X(1,2)"), 0);
}

TEST_F(OpsCmdKillTest, KillOfAnUndefinedNodeChangesNothing) {
  SetUpTree();
  Run("K X(3),Z");
  EXPECT_EQ(Subscripts("X"), "1,2");
  EXPECT_EQ(Var("Y"), "5");
}

TEST_F(OpsCmdKillTest, KValueRemovesOnlyTheNodesOwnValue) {
  SetUpTree();
  Run("KV X(1)");
  EXPECT_EQ(DataOf("X(1)"), 10);
  EXPECT_EQ(Var("X(1,2)"), "2");
  EXPECT_EQ(Var("X(1,2,3)"), "3");
  Run("KVALUE Y");
  EXPECT_EQ(DataOf("Y"), 0);
}

TEST_F(OpsCmdKillTest, KSubscriptsRemovesOnlyTheDescendants) {
  SetUpTree();
  Run("KS X(1)");
  EXPECT_EQ(DataOf("X(1)"), 1);
  EXPECT_EQ(Var("X(1)"), "1");
  EXPECT_EQ(DataOf("X(1,2)"), 0);
  EXPECT_EQ(Var("X(2)"), "4");
  Run("KSUBSCRIPTS X");
  EXPECT_EQ(DataOf("X"), 0);
}

TEST_F(OpsCmdKillTest, KillFormsRefuseAWordThatIsNoReference) {
  for (const std::vector<uint8_t>& code :
       {std::vector<uint8_t>{kOpKill}, std::vector<uint8_t>{kOpFe, 0x6A}, std::vector<uint8_t>{kOpFe, 0x6E}}) {
    ResetOperandStack(0);
    Push({Str("X")});
    EXPECT_TRUE(BytesRaise(code, ZErrorCode::ByteCode, "orx_runtime*104")) << int(code.back());
  }
}

// ---------------------------------------------------------------------------
// ZNSPACE and the NEW forms.

TEST_F(OpsCmdTest, ZNspaceToAnUnknownNamespaceRaisesNamespace) {
  ClearECode();
  EXPECT_TRUE(RunRaises("ZN \"NOSUCHPLACE\"", ZErrorCode::Namespace, "rt_namespace*76"));
  EXPECT_EQ(ECode(), ",M26,");
}

TEST_F(OpsCmdTest, NewTestKeepsThePresentValueAndTheLevelBelowGetsItsOwnBack) {
  WriteTest(1);
  PushFrame();
  Run("N $T");
  EXPECT_EQ(ReadTest(), 1) << "NEW $TEST keeps the present value";
  WriteTest(0);  // changes the new level's own $TEST
  EXPECT_EQ(ReadTest(), 0);
  PopFrame();
  EXPECT_EQ(ReadTest(), 1) << "the level below has its own value back";

  // Without NEW $TEST a change at the upper level is the lower level's.
  PushFrame();
  WriteTest(0);
  PopFrame();
  EXPECT_EQ(ReadTest(), 0);
}

TEST_F(OpsCmdTest, NewTestWithAValueTakesItsInt32Form) {
  struct Case {
    const char* line;
    int expected;
  };
  const std::vector<Case> cases = {
      {"N $T=5", 1}, {"N $T=0", 0}, {"N $T=\"abc\"", 0}, {"N $T=\"2x\"", 1},
      {"N $T=0.5", 0}, {"N $TEST=-1", 1}, {"N $T=\"\"", 0},
  };
  for (const Case& c : cases) {
    WriteTest(c.expected == 0 ? 1 : 0);
    PushFrame();
    Run(c.line);
    EXPECT_EQ(ReadTest(), c.expected) << c.line;
    PopFrame();
    EXPECT_EQ(ReadTest(), c.expected == 0 ? 1 : 0) << c.line << ": the level below is untouched";
  }
}

TEST_F(OpsCmdTest, NewETrapCopiesTheVisibleTrapIntoTheLevel) {
  Run("S $ET=\"W 1\"");
  PushFrame();
  Run("N $ET");
  EXPECT_EQ(ETrap(), "W 1");
  Run("S $ET=\"W 2\"");
  EXPECT_EQ(ETrap(), "W 2");
  PopFrame();
  EXPECT_EQ(ETrap(), "W 1") << "SET after NEW changed the upper level's own trap";
}

TEST_F(OpsCmdTest, NewETrapWithAValueSetsTheLevelsOwnTrap) {
  Run("S $ET=\"W 1\"");
  gTrapChangedFlag = 0;
  PushFrame();
  Run("N $ETRAP=\"Q\"");
  EXPECT_EQ(ETrap(), "Q");
  EXPECT_EQ(gTrapChangedFlag, 1u);
  PopFrame();
  EXPECT_EQ(ETrap(), "W 1");
}

TEST_F(OpsCmdTest, NewEStackStartsTheLevelAtZero) {
  job_->frames[job_->frameLevel].eStack = 5;
  Run("N $ES");
  EXPECT_EQ(job_->frames[job_->frameLevel].eStack, 0u);
  job_->frames[job_->frameLevel].eStack = 3;
  Run("NEW $ESTACK");
  EXPECT_EQ(job_->frames[job_->frameLevel].eStack, 0u);
}

// ---------------------------------------------------------------------------
// Errors raised by the code.

TEST_F(OpsCmdTest, ZTrapWithoutAName) {
  EXPECT_TRUE(RunRaises("ZTRAP", ZErrorCode::ZTrap, "orx_runtime*3300"));
  EXPECT_TRUE(RunRaises("ZT", ZErrorCode::ZTrap, "orx_runtime*3300"));
}

TEST_F(OpsCmdTest, ZTrapWithANameRaisesUnderThatName) {
  EXPECT_TRUE(RunRaises("ZTRAP \"MINE\"", ZErrorCode::ZTrap, "*0"));
  EXPECT_EQ(ZError().rfind("<ZMINE>", 0), 0u) << ZError();
  EXPECT_NE(ECode().find("ZZTRAP"), std::string::npos) << ECode();
  // A number is named by its canonic text.
  EXPECT_TRUE(RunRaises("ZT 1.50", ZErrorCode::ZTrap, "*0"));
  EXPECT_EQ(ZError().rfind("<Z1.5>", 0), 0u) << ZError();
}

TEST_F(OpsCmdTest, ALineThatDidNotCompileRaisesSyntaxWithItsText) {
  Push({Str("S X=(")});
  EXPECT_TRUE(BytesRaise({kOpFe, 0x85}, ZErrorCode::Syntax, "orx_runtime*3310"));
  EXPECT_NE(ZError().find("S X=("), std::string::npos) << ZError();
}

TEST_F(OpsCmdTest, UnknownStructuredSystemVariableRaisesSsvnName) {
  ClearECode();
  EXPECT_TRUE(BytesRaise({kOpFe, 0xA9}, ZErrorCode::SsvnName, "orx_runtime*3320"));
  EXPECT_EQ(ECode(), ",M60,");
  // The compiler writes it in place of a name it does not know.
  EXPECT_TRUE(RunRaises("S X=^$NOSUCH(1)", ZErrorCode::SsvnName, "orx_runtime*3320"));
  EXPECT_EQ(Var("X"), "<undefined>");
}

// ---------------------------------------------------------------------------
// Commands the library does not carry out.

TEST_F(OpsCmdTest, UnimplementedCommandsRaiseAtTheirOwnPlaces) {
  struct Case {
    const char* line;
    const char* place;
  };
  const std::vector<Case> cases = {
      {"TRESTART", "orx_runtime*3120"},
      {"TS (A)", "orx_runtime*3100"},
      {"TSTART ():SERIAL", "orx_runtime*3100"},
      {"V 1:2", "orx_runtime*3200"},
      {"B 1:2", "orx_runtime*3210"},
      {"BREAK", "orx_runtime*3220"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(RunRaises(c.line, ZErrorCode::Unimplemented, c.place)) << c.line;
  }
}

TEST_F(OpsCmdTest, UnimplementedCommandsPopWhatTheirRowSays) {
  // JOB with n parameters takes n + 2 words; VIEW and BREAK take n words.
  // One word short is an operand stack underflow (COMMAND) instead.
  struct Case {
    std::vector<uint8_t> code;
    size_t words;
    const char* place;
  };
  const std::vector<Case> cases = {
      {{kOpJob, 0}, 2, "orx_runtime*3110"},
      {{kOpJob, 3}, 5, "orx_runtime*3110"},
      {{kOpFe, 0x62, 2}, 2, "orx_runtime*3200"},
      {{kOpFe, 0x63, 3}, 3, "orx_runtime*3210"},
  };
  for (const Case& c : cases) {
    ResetOperandStack(0);
    for (size_t i = 0; i < c.words; ++i) PushOperand(EmptyValue());
    EXPECT_TRUE(BytesRaise(c.code, ZErrorCode::Unimplemented, c.place)) << c.place;
    ResetOperandStack(0);
    for (size_t i = 1; i < c.words; ++i) PushOperand(EmptyValue());
    EXPECT_TRUE(BytesRaise(c.code, ZErrorCode::Command, "rt_stack*36")) << c.place << " one short";
  }
}

}  // namespace
}  // namespace orx::test
