// trap_test.cpp - error handling in the loop: $ETRAP run as trap code in the
// failing level, the error signalled again at each lower level while $ECODE
// stays non-empty, errors inside trap code, trap code cut short by IF,
// $ECODE and $STACK seen from trap code, the trap-changed rule at a run's
// own level, and HALT inside trap code.
#include <gtest/gtest.h>

#include <string>

#include "core/rt_etrap.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

class TrapTest : public RunCodeTest {
 protected:
  void SetUp() override {
    RunCodeTest::SetUp();
    gTrapChangedFlag = 0;
  }


  static std::string Code(ZErrorCode code) { return std::to_string(static_cast<int32_t>(code)); }
};

TEST_F(TrapTest, TrapClearingECodeContinuesAfterTheXecute) {
  EXPECT_EQ(Outcome(R"(S $ETRAP="S R=$ECODE,$ECODE=""""" X "S Y=1/0" S Z=1)"), "returned " + Code(ZErrorCode::Divide))
      << "the error was counted when it was raised";
  EXPECT_EQ(Var("R"), ",M9,");
  EXPECT_EQ(Var("Z"), "1");
  EXPECT_EQ(Var("Y"), "<undefined>");
  EXPECT_EQ(Eval("$EC"), "");
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(TrapTest, TrapNotClearingECodeRunsAgainAtEachLowerLevel) {
  const std::string outcome = Outcome(R"(S $ETRAP="S N=$G(N)+1,L(N)=$ST" X "X ""S Y=1/0"" S A=1" S B=1)");
  EXPECT_EQ(outcome, "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "3") << "levels 2, 1 and the run's own level";
  EXPECT_EQ(Var("L(1)"), "2");
  EXPECT_EQ(Var("L(2)"), "1");
  EXPECT_EQ(Var("L(3)"), "0");
  EXPECT_EQ(Var("A"), "<undefined>");
  EXPECT_EQ(Var("B"), "<undefined>");
  EXPECT_EQ(Eval("$EC"), ",M9,");
}

TEST_F(TrapTest, ECodeAndStackFromTrapCode) {
  Run(R"(S $ETRAP="S L=$ST,E=$ST(1,""ECODE""),P=$ST(1),M=$ST(1,""MCODE""),$EC=""""" X "S Y=1/0")");
  EXPECT_EQ(Var("L"), "1") << "the trap runs in the failing level";
  EXPECT_EQ(Var("E"), ",M9,");
  EXPECT_EQ(Var("P"), "XECUTE");
  EXPECT_EQ(Var("M"), "S Y=1/0");
}

TEST_F(TrapTest, ErrorInsideTrapCodeUnwindsBelowTheTrap) {
  // Level 1 fails, its trap fails: the error is signalled at level 0, whose
  // trap (the same text) fails again at the run's own level and leaves.
  EXPECT_EQ(Outcome(R"(S $ETRAP="S N=$G(N)+1,Q=1/0" X "S Y=1/0" S Z=1)"),
            "threw " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(TrapTest, ErrorInTrapCodeGoesOnAtTheLevelBelow) {
  // The trap of level 2 fails: level 2 is left and the error is signalled
  // at level 1, whose trap runs and clears it.
  const std::string outcome =
      Outcome(R"(S $ETRAP="S N=$G(N)+1,T(N)=$ST S:N=1 Q=1/0 S $EC=""""" X "X ""S Y=1/0"" S A=1" S B=1)");
  EXPECT_EQ(outcome, "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("T(1)"), "2");
  EXPECT_EQ(Var("T(2)"), "1");
  EXPECT_EQ(Var("A"), "<undefined>");
  EXPECT_EQ(Var("B"), "1");
}

TEST_F(TrapTest, ErrorBelowATrapInProgressSkipsThatTrap) {
  // Level 1's trap XECUTEs code that fails at level 2. Level 2 has no
  // $ETRAP of its own: its error is inside level 1's trap code, so no trap
  // runs at level 2 and the stack unwinds below level 1.
  const std::string outcome = Outcome(R"(S $ETRAP="S N=$G(N)+1,T(N)=$ST X:N=1 ""S Q=1/0""" X "S Y=1/0" S Z=1)");
  EXPECT_EQ(outcome, "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("T(1)"), "1");
  EXPECT_EQ(Var("T(2)"), "0");
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(TrapTest, OwnTrapAboveATrapInProgressRunsThenUnwindsBelowIt) {
  // Level 2 NEWs and sets a $ETRAP of its own: that trap runs, ends with the
  // error pending while level 1 still runs its trap, and the stack unwinds
  // below level 1 without running level 1's trap again.
  const std::string outcome = Outcome(
      R"M(S $ETRAP="S N=$G(N)+1,T(N)=$ST X:N=1 ""N $ET S $ET=""""S M=$ST"""" S Q=1/0""" X "S Y=1/0" S Z=1)M");
  EXPECT_EQ(outcome, "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("M"), "2");
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("T(1)"), "1");
  EXPECT_EQ(Var("T(2)"), "0");
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(TrapTest, TrapCodeThatDoesNotCompile) {
  EXPECT_EQ(Outcome(R"(S $ETRAP="S =" X "S Y=1/0" S Z=1)"), "threw " + Code(ZErrorCode::Syntax));
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(TrapTest, TrapCutShortByIfEndsAsFinishedTrapCode) {
  // IF 0 ends the trap line early: the trap has ended all the same, so the
  // pending error goes on to the lower level instead of being forgotten.
  EXPECT_EQ(Outcome(R"(S $ETRAP="S N=$G(N)+1 I 0" X "S Y=1/0" S Z=1)"), "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("Z"), "<undefined>");
  // ELSE after a true IF, and a trap that clears the error first.
  ClearECode();
  Run("K  I 1");
  EXPECT_EQ(Outcome(R"(S $ETRAP="S $EC="""" E  S N=1" X "S Y=1/0" S Z=1)"), "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "<undefined>");
  EXPECT_EQ(Var("Z"), "1");
}

TEST_F(TrapTest, ForInTrapCodeRunsToItsEnd) {
  Run(R"(S $ETRAP="F I=1:1:3 S S=$G(S)_I" X "S Y=1/0" S Z=1)");
  EXPECT_EQ(Var("S"), "123123") << "the trap ran at level 1 and again at level 0";
  EXPECT_EQ(Var("Z"), "<undefined>");
  ClearECode();
  Run(R"(K  S $ETRAP="S $EC="""" F I=1:1:3 Q:I=2  S S=$G(S)_I" X "S Y=1/0" S Z=1)");
  EXPECT_EQ(Var("S"), "1");
  EXPECT_EQ(Var("Z"), "1");
}

TEST_F(TrapTest, TrapAtTheRunLevelOnlyAfterETrapChanged) {
  Run(R"(S $ETRAP="S T=$G(T)+1,$EC=""""")");
  EXPECT_EQ(Outcome("S Y=1/0 S Z=1"), "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("T"), "1");
  EXPECT_EQ(Var("Z"), "<undefined>") << "trap code replaces the line that failed";
  // An error inside the trap at the run's level leaves the run and clears
  // the trap-changed flag ...
  Run(R"(S $ETRAP="S T=$G(T)+1,Q=1/0")");
  EXPECT_EQ(Outcome("S Y=1/0"), "threw " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("T"), "2");
  EXPECT_EQ(gTrapChangedFlag, 0u);
  // ... so the next error at a run's level runs no trap until $ETRAP is set.
  ClearECode();
  EXPECT_EQ(Outcome("S Y=1/0"), "threw " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("T"), "2");
  ClearECode();
  Run(R"(S $ETRAP="S T=$G(T)+1,$EC=""""")");
  EXPECT_EQ(Outcome("S Y=1/0"), "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("T"), "3");
}

TEST_F(TrapTest, NoTrapMeansTheErrorLeavesTheRun) {
  EXPECT_EQ(Outcome("S Y=1/0 S Z=1"), "threw " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(Eval("$EC"), ",M9,");
}

TEST_F(TrapTest, HaltInsideTrapCodeEndsTheRun) {
  EXPECT_THROW(Run(R"(S $ETRAP="S H=1 H" X "S Y=1/0" S Z=1)"), orx_errcode);
  EXPECT_EQ(Var("H"), "1");
  EXPECT_EQ(Var("Z"), "<undefined>");
}

TEST_F(TrapTest, ZTrapAndECodeRaiseTrappableErrors) {
  Run(R"(S $ETRAP="S R=$EC,$EC=""""" X "ZTRAP ""ABC""" S Z=1)");
  EXPECT_NE(Var("R"), "");
  EXPECT_EQ(Var("Z"), "1");
  Run(R"(K R X "S $EC="",U1,""" S Z=2)");
  EXPECT_NE(Var("R").find("U1"), std::string::npos) << Var("R");
  EXPECT_EQ(Var("Z"), "2");
}

}  // namespace
}  // namespace orx::test
