// flow_test.cpp - control flow in the loop: FOR in its forms, IF, ELSE and
// $TEST inside loops, XECUTE nested and with QUIT, QUIT at every level,
// HALT, and (over a database with stored routines) DO, extrinsic calls,
// formal parameters, label+offset, GOTO across routines, dotted blocks and
// the errors of calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "global_run_test_support.h"
#include "interruptible_thread_test_support.h"
#include "interp/orx_routine_slots.h"
#include "routine_test_support.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

class FlowTest : public RunCodeTest {
 protected:
  // Runs a line that must not leave an error behind: neither a thrown one
  // nor one the run ended with (a nested level's error returns normally).
  void RunClean(const std::string& line) {
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << "\"" << line << "\" raised " << ZError();
      return;
    }
    EXPECT_EQ(GetErrorState().count, before) << "\"" << line << "\" ended with " << ZError();
  }

};

struct ForCase {
  const char* line;
  const char* s;  // S after the line
  const char* i;  // I after the line
};

TEST_F(FlowTest, ForRunsEveryParameterForm) {
  const ForCase cases[] = {
      {"F I=1:1:3 S S=S_I", "123", "3"},
      {"F I=3:-1:1 S S=S_I", "321", "1"},
      {"F I=5:1:3 S S=S_I", "", "5"},
      {"F I=5:1:3,7 S S=S_I", "7", "7"},
      {"F I=1,2,3 S S=S_I", "123", "3"},
      {R"(F I="a","b" S S=S_I)", "ab", "b"},
      {R"(F I=1:.5:2 S S=S_I_",")", "1,1.5,2,", "2"},
      {R"(F I=1:-.25:0 S S=S_I_";")", "1;.75;.5;.25;0;", "0"},
      {R"(F I=1:1:2,"x",10:-5:0 S S=S_I_" ")", "1 2 x 10 5 0 ", "0"},
      {"F I=1:1 Q:I>3  S S=S_I", "123", "4"},
      {"F I=1:2:6 S S=S_I", "135", "5"},
      {"F I=1:1:0 S S=S_I", "", "1"},
      {"F I=-1:-1:-3 S S=S_I", "-1-2-3", "-3"},
  };
  for (const ForCase& c : cases) {
    Run(R"(K  S S="")");
    RunClean(c.line);
    EXPECT_EQ(Var("S"), c.s) << c.line;
    EXPECT_EQ(Var("I"), c.i) << c.line;
  }
}

TEST_F(FlowTest, ArgumentlessForEndsOnlyByQuit) {
  RunClean("S I=0 F  S I=I+1 Q:I=5");
  EXPECT_EQ(Var("I"), "5");
  // QUIT ends the innermost FOR of the line; the outer one goes on.
  RunClean(R"(S S="",N=0 F I=1:1:3 F  S N=N+1,S=S_I Q:N#2=0)");
  EXPECT_EQ(Var("S"), "112233");
}

TEST_F(FlowTest, NestedForAndASubscriptedControlVariable) {
  RunClean(R"(S S="" F I=1:1:2 F J=1:1:2 S S=S_I_J_" ")");
  EXPECT_EQ(Var("S"), "11 12 21 22 ");
  RunClean(R"(S S="" F I=1:1:3 F J=1:1:3 Q:J>1  S S=S_I_J_" ")");
  EXPECT_EQ(Var("S"), "11 21 31 ");
  RunClean(R"(S S="" F A(1,"x")=1:1:3 S S=S_A(1,"x"))");
  EXPECT_EQ(Var("S"), "123");
  EXPECT_EQ(Var("A(1,\"x\")"), "3");
}

TEST_F(FlowTest, IfElseAndTestInsideFor) {
  // IF 0 ends the iteration, not the loop.
  RunClean(R"(S S="" F I=1:1:5 I I#2 S S=S_I)");
  EXPECT_EQ(Var("S"), "135");
  // A false IF skips the rest of the line, an ELSE behind it included.
  RunClean(R"(S S="" F I=1:1:4 I I>2 S S=S_"b" E  S S=S_"s")");
  EXPECT_EQ(Var("S"), "bb");
  RunClean("I 0");
  RunClean(R"(S S="" F I=1:1:3 E  S S=S_I)");
  EXPECT_EQ(Var("S"), "123");
  RunClean("I 1");
  RunClean(R"(S S="" F I=1:1:3 E  S S=S_I)");
  EXPECT_EQ(Var("S"), "");
  // A postconditional sets no $TEST: the argumentless IF reads the last one.
  RunClean("I 0");
  RunClean(R"(S S="" F I=1:1:4 S:I#2 S=S_I I  S S=S_"t")");
  EXPECT_EQ(Var("S"), "13");
  RunClean("I 1");
  RunClean(R"(S S="" F I=1:1:4 S:I#2 S=S_I I  S S=S_"t")");
  EXPECT_EQ(Var("S"), "1tt3tt");
  RunClean("I 0");
  RunClean(R"(S S="" F I=1:1:3 I I=2 S S=S_$T)");
  EXPECT_EQ(Var("S"), "1");
  RunClean("S T=$T");
  EXPECT_EQ(Var("T"), "0") << "the last IF of the loop was false";
  // Postconditionals on commands inside the body.
  RunClean(R"(S S="" F I=1:1:6 S:I#3=0 S=S_I)");
  EXPECT_EQ(Var("S"), "36");
}

TEST_F(FlowTest, ForControlVariableKilledInTheBodyIsUndefined) {
  Run("S X=0");
  EXPECT_TRUE(RunRaises("F I=1:1:3 S X=X+1 K I", ZErrorCode::Undefined, "orx_runtime*5200"));
  EXPECT_EQ(Var("X"), "1");
  // With a value list there is no increment to apply: the loop goes on.
  RunClean("S X=0 F I=1,2 S X=X+1 K I");
  EXPECT_EQ(Var("X"), "2");
}

TEST_F(FlowTest, QuitWithAValueInsideForIsACommandError) {
  EXPECT_TRUE(RunRaises("F I=1:1:2 Q 5", ZErrorCode::Command, "orx_runtime*5110"));
}

TEST_F(FlowTest, XecuteRunsNestedAndReturns) {
  RunClean(R"(X "S A=1" S B=2)");
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Var("B"), "2");
  RunClean(R"(X "X ""S A=5"" S B=A+1" S C=B+1)");
  EXPECT_EQ(Var("A"), "5");
  EXPECT_EQ(Var("B"), "6");
  EXPECT_EQ(Var("C"), "7");
  RunClean(R"(S C="S D=7" X C,C_"+1")");
  EXPECT_EQ(Var("D"), "8");
  RunClean(R"(K E X "" S E=1)");
  EXPECT_EQ(Var("E"), "1");
}

TEST_F(FlowTest, QuitIfAndForInsideXecuteEndOnlyTheXecute) {
  RunClean(R"(K  X "S A=1 Q  S A=2" S B=3)");
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Var("B"), "3");
  RunClean(R"(K  X "I 0 S A=1" S B=2)");
  EXPECT_EQ(Var("A"), "<undefined>");
  EXPECT_EQ(Var("B"), "2");
  RunClean(R"(K  X "F I=1:1 Q:I>2  S A=I" S B=I)");
  EXPECT_EQ(Var("A"), "2");
  EXPECT_EQ(Var("B"), "3");
  RunClean(R"(K  F I=1:1:3 X "Q:I=2  S A(I)=I")");
  EXPECT_EQ(DataOf("A(1)"), 1);
  EXPECT_EQ(DataOf("A(2)"), 0);
  EXPECT_EQ(DataOf("A(3)"), 1);
  // QUIT of the direct-mode line ends the run.
  RunClean("K  S A=1 Q  S A=2");
  EXPECT_EQ(Var("A"), "1");
}

TEST_F(FlowTest, StackLevelsThroughNestedXecute) {
  RunClean(R"M(S E0=$ES,L0=$ST,C2="S L=$ST,E=$ES,T=$ST(1),U=$ST(2)",C1="X C2" X C1)M");
  EXPECT_EQ(Var("L0"), "0");
  EXPECT_EQ(Var("L"), "2");
  EXPECT_EQ(Var("E"), std::to_string(std::stoi(Var("E0")) + 2));
  EXPECT_EQ(Var("T"), "XECUTE");
  EXPECT_EQ(Var("U"), "XECUTE");
  EXPECT_EQ(job_->frameLevel, 0u) << "every XECUTE level was left";
}

TEST_F(FlowTest, XecuteErrorsEndTheRunWithTheErrorRecorded) {
  // An error at a deeper level without a trap leaves each level with the
  // error pending; the run returns at its own level with $ECODE set.
  const uint64_t before = GetErrorState().count;
  Run(R"(X "S Q=1/0" S Z=1)");
  EXPECT_NE(GetErrorState().count, before);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Divide));
  EXPECT_EQ(Eval("$EC"), ",M9,");
  EXPECT_EQ(Var("Z"), "<undefined>");
  ClearECode();
  Run(R"(X "Q 1")");
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Command));
  EXPECT_STREQ(GetErrorState().place, "orx_runtime*5130");
  ClearECode();
  Run(R"(X "S =")");
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Syntax));
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(FlowTest, HaltEndsTheWholeRun) {
  EXPECT_THROW(Run(R"(K  X "X ""H"" S A=1" S B=1)"), orx_errcode);
  EXPECT_EQ(Var("A"), "<undefined>");
  EXPECT_EQ(Var("B"), "<undefined>");
  EXPECT_THROW(Run("F I=1:1 H:I=3  S C=I"), orx_errcode);
  EXPECT_EQ(Var("C"), "2");
}

TEST_F(FlowTest, GotoAtTheEntryLevelIsACommandError) {
  EXPECT_TRUE(RunRaises("G LAB", ZErrorCode::Command, "orx_runtime*5140"));
  EXPECT_TRUE(RunRaises("S X=0 G:X=0 LAB", ZErrorCode::Command, "orx_runtime*5140"));
  RunClean("S X=1 G:X=0 LAB S Y=1");
  EXPECT_EQ(Var("Y"), "1");
}

TEST_F(FlowTest, ByteCodeOutOfStepIsRefused) {
  struct BadCode {
    std::vector<uint8_t> bytes;
    ZErrorCode code;
    const char* place;
  };
  const BadCode cases[] = {
      {{0xDA, 1, 0, 'A', 0xE8}, ZErrorCode::ByteCode, "orx_runtime*5060"},        // GOTO of a string
      {{0xDA, 1, 0, 'B', 0xDA, 1, 0, 'A', 0xC4}, ZErrorCode::ByteCode, "orx_runtime*5060"},  // actual without entry
      {{0xDA, 1, 0, '1', 0xDC}, ZErrorCode::ByteCode, "orx_runtime*101"},         // FOR argument without header
      {{0xDA, 1, 0, 'X', 0xDF, 1, 0, 0}, ZErrorCode::Syntax, "orx_runtime*5210"},  // FOR of a value
      {{0xDB, 0xD1}, ZErrorCode::ByteCode, "orx_runtime*103"},                    // operand past the end
      {{0xDA, 1, 0, 'A', 0xDA, 1, 0, 'A', 0x6B, 0x6B, 0xC7, 0xDA, 1, 0, '.', 0xC5},
       ZErrorCode::Syntax, "orx_runtime*5050"},  // by-reference actual that is no name
  };
  for (const BadCode& c : cases) {
    EXPECT_TRUE(RaisesAt([&] { RunBytes(c.bytes); }, c.code, c.place)) << c.place;
    EXPECT_EQ(job_->frameLevel, 0u);
  }
}

TEST_F(FlowTest, BreakIsPolledAtEvery1024thEndOfLine) {
  InterruptibleThread thread;
  SetBreakFlag(1);
  EXPECT_EQ(Outcome("F I=1:1:5000 S X=I"), "threw " + std::to_string(static_cast<int32_t>(ZErrorCode::Interrupt)));
  EXPECT_EQ(Var("X"), "1024");
  EXPECT_EQ(gBreakFlag.load(), 0u);
  // A new run counts from 0 again.
  RunClean("F I=1:1:1000 S X=I");
  SetBreakFlag(1);
  EXPECT_EQ(Outcome("F I=1:1:5000 S X=I"), "threw " + std::to_string(static_cast<int32_t>(ZErrorCode::Interrupt)));
  EXPECT_EQ(Var("X"), "1024");
}

TEST_F(FlowTest, BreakPendingAtAnErrorBecomesTheError) {
  InterruptibleThread thread;
  SetBreakFlag(1);
  EXPECT_EQ(Outcome("S Y=1/0"), "threw " + std::to_string(static_cast<int32_t>(ZErrorCode::Interrupt)));
  EXPECT_EQ(gBreakFlag.load(), 0u);
  // HALT clears a pending break.
  SetBreakFlag(1);
  EXPECT_THROW(Run("H"), orx_errcode);
  EXPECT_EQ(gBreakFlag.load(), 0u);
  // XECUTE polls once its code is compiled.
  SetBreakFlag(1);
  EXPECT_EQ(Outcome(R"(X "S A=1")"), "returned " + std::to_string(static_cast<int32_t>(ZErrorCode::Interrupt)));
  EXPECT_EQ(Var("A"), "<undefined>");
}

// ---------------------------------------------------------------------------
// Routines.

class RoutineFlowTest : public GlobalRunTest {
 protected:
  void Store(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(StoreRoutine(name, lines), 0) << "routine " << name << " did not compile";
  }
  void RunClean(const std::string& line) {
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << "\"" << line << "\" raised " << ZError();
      return;
    }
    EXPECT_EQ(GetErrorState().count, before) << "\"" << line << "\" ended with " << ZError();
  }
};

TEST_F(RoutineFlowTest, ExtrinsicWithAFormal) {
  Store("T", {"T(A) Q A*2"});
  EXPECT_EQ(Eval("$$T^T(4)"), "8");
  EXPECT_EQ(Eval("1+$$T^T(4)+$$T^T($$T^T(1))"), "13") << "the caller's operands survive the calls";
}

TEST_F(RoutineFlowTest, ParametersByValueAndByReference) {
  Store("P", {"P ;", "SET(A,B) S A=A+1,B=B+1 Q", "DEF(X,Y=5) S Y=Y+1,X=Y Q",
              "V(A,B...) S R=B_\":\"_$G(B(1))_$G(B(2))_\":\"_$D(B(3)) Q", "N(X) S R=$D(X) Q"});
  RunClean("S A=1,B=1 D SET^P(A,.B)");
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Var("B"), "2");
  // A formal with a default binds by reference when its actual is passed so.
  RunClean("S V=1,W=10 D DEF^P(.V,.W)");
  EXPECT_EQ(Var("W"), "11");
  EXPECT_EQ(Var("V"), "11");
  RunClean("K V D DEF^P(.V)");
  EXPECT_EQ(Var("V"), "6");
  RunClean("S W=1 D DEF^P(.V,W)");
  EXPECT_EQ(Var("V"), "2");
  EXPECT_EQ(Var("W"), "1");
  RunClean("D V^P(1,2,3)");
  EXPECT_EQ(Var("R"), "2:23:0");
  // DO of a label with formals without an actual list: the formals are new
  // and undefined, the caller's variable of the same name stays.
  RunClean("S X=5 D N^P");
  EXPECT_EQ(Var("R"), "0");
  EXPECT_EQ(Var("X"), "5");
}

TEST_F(RoutineFlowTest, LabelOffsetAndFallingIntoAFormalLabel) {
  Store("L", {"L ;", "A S R=R_\"a\"", " S R=R_\"b\"", " Q", "F S R=1", "G(X) S R=2"});
  RunClean("S R=\"\" D A^L");
  EXPECT_EQ(Var("R"), "ab");
  RunClean("S R=\"\" D A+1^L");
  EXPECT_EQ(Var("R"), "b");
  RunClean("S R=\"\" D A^L:0,A+1^L:1,A+1^L:R=\"\"");
  EXPECT_EQ(Var("R"), "b") << "argument postconditions";
  RunClean("D F^L");
  EXPECT_EQ(Var("R"), "1") << "falling into a label with a formal list ends the frame";
  EXPECT_TRUE(RunRaises("S O=-1 D A+O^L", ZErrorCode::NoLine, "orx_runtime*5010"));
}

TEST_F(RoutineFlowTest, GotoAcrossRoutinesAndDottedBlocks) {
  Store("GA", {"GA ;", "S S R=\"1\" G T^GB", " S R=\"never\""});
  Store("GB", {"GB ;", "T S R=R_\"2\" Q"});
  RunClean("D S^GA");
  EXPECT_EQ(Var("R"), "12");
  Store("DB", {"DB ;", "A S R=\"\"", " D", " . S R=R_1", " . D", " . . S R=R_2", " . S R=R_3",
               " S R=R_4", " D  S R=R_5", " . Q", " . S R=R_\"x\"", " S R=R_6", " Q"});
  RunClean("D A^DB");
  EXPECT_EQ(Var("R"), "123456");
}

TEST_F(RoutineFlowTest, ExtrinsicEndsAndCallChecks) {
  Store("XO", {"XO S A=1"});
  Store("X", {"X ;", "Q Q", "NP S A=2 Q 3"});
  EXPECT_EQ(Eval("$$^XO"), "") << "running off the routine's end gives the empty string";
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Eval("$$NP^X()"), "3");
  EXPECT_TRUE(RunRaises("D NP^X()", ZErrorCode::Parameter, "orx_runtime*5020"));
  EXPECT_TRUE(RunRaises("S Y=$$NP^X(1)", ZErrorCode::Parameter, "orx_runtime*5030"));
  EXPECT_TRUE(RunRaises("D NP^X", ZErrorCode::Command, "orx_runtime*5120")) << "QUIT with a value from DO";
  // The extrinsic's frame is gone when its argumentless QUIT raises.
  EXPECT_TRUE(RunRaises("S Y=$$Q^X", ZErrorCode::Command, "orx_runtime*5100"));
}

TEST_F(RoutineFlowTest, ErrorPlacesAndMissingRoutines) {
  Store("E", {"E ;", "X S A=1", " S B=1/0"});
  Run("D X^E");
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Divide));
  EXPECT_NE(ZError().find(":X+1^E:"), std::string::npos) << ZError();
  ClearECode();
  try {
    Run("D ^NOSUCH");
    ADD_FAILURE() << "D ^NOSUCH ran";
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::NoRoutine));
    EXPECT_NE(ZError().find("NOROUTINE"), std::string::npos) << ZError();
  }
}

TEST_F(RoutineFlowTest, RecompiledCallerRaisesEditedOnReturn) {
  Store("ED", {"ED ;", "A D B^ED2 S R=\"back\" Q"});
  Store("ED2", {"ED2 ;", "B S ^ROUTINE(\"ED\",2)=\"A D B^ED2 S R=\"\"new\"\" Q\",X=$VIEW(\"ROU\",\"c\",\"ED\") Q"});
  Run("D A^ED");
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Edited));
  EXPECT_EQ(Var("R"), "<undefined>");
}

TEST_F(RoutineFlowTest, TrapCutShortByIfEndsLikeFinishedTrapCode) {
  // The trap's IF 0 ends its line: the failed routine's next line must not
  // run, and the error is signalled again at each lower level.
  Store("TR", {"TR ;", "A S $ETRAP=\"S N=$G(N)+1 I 0\" D B S Z=1 Q", "B S Y=1/0", " S W=1 Q"});
  Run("K  D A^TR");
  EXPECT_EQ(Var("W"), "<undefined>");
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(Var("N"), "3");
}

TEST_F(RoutineFlowTest, TrapClearingTheErrorContinuesAfterTheDo) {
  Store("TC", {"TC ;", "A S $ETRAP=\"S $EC=\"\"\"\"\" D B S Z=1 Q", "B S Y=1/0", " S W=1 Q"});
  Run("K  D A^TC");
  EXPECT_EQ(Eval("$EC"), "");
  EXPECT_EQ(Var("Z"), "1");
  EXPECT_EQ(Var("W"), "<undefined>");
}

TEST_F(RoutineFlowTest, ExtrinsicLeftWithTheErrorPendingGivesEmpty) {
  // The trap at the extrinsic's level leaves the error pending; the caller's
  // trap clears it and the caller's expression finishes with "".
  Store("XE", {"XE ;", "A N $ET S $ET=\"S $EC=\"\"\"\"\" S R=\"<\"_$$F_\">\" Q", "F() N $ET S $ET=\"S T=1\" Q 1/0"});
  Run("K  D A^XE");
  EXPECT_EQ(Eval("$EC"), "");
  EXPECT_EQ(Var("T"), "1");
  EXPECT_EQ(Var("R"), "<undefined>") << "the trap replaced the rest of the caller's line";
}

TEST_F(RoutineFlowTest, UserZFunctionsVariablesAndCommands) {
  EXPECT_TRUE(RunRaises("ZHELLO", ZErrorCode::NoZRoutine, "orx_runtime*6173"));
  EXPECT_TRUE(RunRaises("S X=$ZTWICE(1)", ZErrorCode::NoZRoutine, "orx_runtime*6200"));
  Store("%ZFUNC", {"%ZFUNC ;", "ZTWICE(X) Q X*2", "ZANSWER() Q 42"});
  Store("%ZCMD1", {"%ZCMD1 ;", "ZHELLO S R=\"hi\" Q", "ZSETR(V) S R=V Q"});
  EXPECT_EQ(Eval("$ztwice(21)"), "42") << "the name is looked up in upper case";
  EXPECT_EQ(Eval("$ZANSWER+1"), "43");
  RunClean("ZHELLO");
  EXPECT_EQ(Var("R"), "hi");
  RunClean("ZSETR 7");
  EXPECT_EQ(Var("R"), "7");
  EXPECT_TRUE(RunRaises("ZNOPE", ZErrorCode::NoZRoutine, "orx_runtime*6173"));
}

TEST_F(RoutineFlowTest, EmptyBlocksGotoOutOfForAndQuitLevels) {
  Store("B", {"B ;", "A S R=\"\" D  S R=R_1", " S R=R_2", " Q",
              "F S R=\"\" F I=1:1:5 S R=R_I G:I=2 G", " S R=R_\"x\" Q", "G S R=R_\"g\"", " Q",
              "H S R=\"\" F I=1:1:5 S R=R_I G G:I=3,F:0", " Q",
              "N S R=\"\" D  S R=R_\"c\"", " . F I=1:1:3 D  Q:I=2", " . . S R=R_I Q", " . S R=R_\"e\"", " Q"});
  RunClean("D A^B");
  EXPECT_EQ(Var("R"), "12") << "a DO without a block below it is empty";
  RunClean("D F^B");
  EXPECT_EQ(Var("R"), "12g") << "GOTO out of a FOR body ends the FOR";
  EXPECT_EQ(Var("I"), "2");
  RunClean("D H^B");
  EXPECT_EQ(Var("R"), "123g") << "GOTO with argument postconditions";
  RunClean("D N^B");
  EXPECT_EQ(Var("R"), "12ec") << "QUIT ends one level at a time";
}

TEST_F(RoutineFlowTest, RunawayRecursionStopsAtTheStackLimit) {
  Store("RC", {"RC ;", "A S D=$G(D)+1 D A Q"});
  Run("K  D A^RC");
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::StackLimit));
  EXPECT_EQ(job_->frameLevel, 0u) << "every level was left with the error pending";
  EXPECT_EQ(Var("D"), std::to_string(job_->frameCount - 1));
}

TEST_F(RoutineFlowTest, WriteMnemonicIsADoIntoTheMnemonicSpace) {
  InitDeviceTable(16, 400);
  Store("ZSPACE", {"ZSPACE ;", "CUP(X,Y) S R=X_\",\"_Y Q", "BELL S R=\"bell\" Q"});
  RunClean(R"(O "|NULL|" U "|NULL|"::"ZSPACE" W /cup(3,4))");
  EXPECT_EQ(Var("R"), "3,4");
  RunClean(R"(U "|NULL|" W /BELL)");
  EXPECT_EQ(Var("R"), "bell");
  CloseAllDevices();
  FreeDeviceTable();
}

}  // namespace
}  // namespace orx::test
