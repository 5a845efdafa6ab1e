// HANG (its wait, its break and its long times) and $ZTRAP (its store, the
// reader and the SET that turns it into trap code).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_calendar.h"
#include "core/rt_dev_con.h"
#include "func/rt_zwrite.h"
#include "global_run_test_support.h"
#include "platform/time.h"
#include "routine_test_support.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

using test::RunCodeTest;
using test::Str;
using test::TextOf;

class HangZTrapTest : public RunCodeTest {
 protected:
  void SetUp() override {
    RunCodeTest::SetUp();
    // This thread is the job's: a pending break is taken here.
    context_ = CurrentThreadContext();
    if (context_ == nullptr) {
      context_ = CreateThreadContext();
      ownContext_ = true;
    }
    savedInterruptible_ = context_->interruptible;
    context_->interruptible = 1;
    SetBreakFlag(0);
    ResetZTrapValue();
  }
  void TearDown() override {
    SetBreakFlag(0);
    ResetZTrapValue();
    context_->interruptible = savedInterruptible_;
    if (ownContext_) FreeThreadContext();
    RunCodeTest::TearDown();
  }

  // An M string literal of the text.
  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
  }
  // SET $ZTRAP to a value by the byte code (SET with one target).
  void SetZTrapByBytes(const ORXValue* value) {
    PushOperand(PushSpecialTarget(kTargetZTrap));
    PushOperand(value);
    RunBytes({0x43, 1});
  }

  std::string ETrapAt(uint32_t level) {
    const uint8_t* text = job_->frames[level].eTrap;
    return text == nullptr ? "<none>" : TextOf(HeapTextValue(text));
  }

  ThreadContext* context_ = nullptr;
  bool ownContext_ = false;
  uint32_t savedInterruptible_ = 0;
};

// ---------------------------------------------------------------------------
// HANG.

TEST_F(HangZTrapTest, WaitInMillisecondsOfEachKindOfValue) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const ORXValue* value;
    int64_t ms;
    const char* what;
  };
  const std::vector<Case> cases = {
      {PushInt32(0), 0, "0"},
      {PushInt32(-1), -1000, "-1"},
      {PushInt32(2), 2000, "2"},
      {Str(""), 0, "the empty string"},
      {Str("abc"), 0, "a text without a number"},
      {Str("3 apples"), 3000, "the leading number of a text"},
      {Str("1.5"), 1500, "1.5 as text"},
      {MakeDoubleValue(0.0015), 1, "0.0015"},
      {MakeDoubleValue(0.0009), 0, "less than a millisecond"},
      {MakeDoubleValue(-0.5), -500, "-0.5"},
      // 2,147,484 seconds are more milliseconds than 32 bits hold.
      {PushInt32(2147484), 2147484000, "a 32-bit count whose milliseconds need 64 bits"},
      {PushInt32(std::numeric_limits<int32_t>::max()), int64_t{2147483647} * 1000, "the largest int32"},
      {PushInt64(5000000000), 5000000000000, "a 64-bit count"},
      {PushInt64(kMax), kMax, "the largest int64 saturates"},
      {PushInt64(kMin), kMin, "the smallest int64 saturates"},
      {MakeDoubleValue(1e300), kMax, "a huge double saturates"},
      {MakeDoubleValue(-1e300), kMin, "a huge negative double saturates"},
      {MakeDoubleValue(4294967.296), 4294967296, "a double past 32 bits"},
  };
  for (const Case& c : cases) EXPECT_EQ(HangMilliseconds(c.value), c.ms) << c.what;
}

// A wait that is not positive returns before its first poll: a pending
// break stays pending. A positive one polls and takes it.
TEST_F(HangZTrapTest, HangOfNothingReturnsBeforeItsFirstPoll) {
  for (const char* seconds : {"0", "-1", "", "abc", "0.0004", "-100000"}) {
    SetBreakFlag(1);
    HangCommand(Str(seconds));
    EXPECT_EQ(BreakFlagValue(), 1u) << "HANG " << seconds << " waited";
  }
  SetBreakFlag(1);
  EXPECT_TRUE(test::RaisesAt([&] { HangCommand(Str("0.0015")); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(BreakFlagValue(), 0u) << "the break was taken";
}

TEST_F(HangZTrapTest, HangCommandOfTheLanguageAtOnce) {
  for (const char* line : {"HANG 0", "H 0", "HANG -1", "HANG \"\"", "H -5,0"}) {
    SetBreakFlag(1);
    Run(line);
    EXPECT_EQ(BreakFlagValue(), 1u) << line << " waited";
  }
}

TEST_F(HangZTrapTest, HangWaitsAtLeastItsTime) {
  const int64_t start = platform::MonotonicMs();
  Run("HANG 0.03");
  EXPECT_GE(platform::MonotonicMs() - start, 30);
  const ORXValue* seconds = MakeDoubleValue(0.002);
  const StringStackMark top = MarkStringStack();
  HangCommand(seconds);
  EXPECT_EQ(MarkStringStack(), top) << "the temporaries are dropped";
}

// A second thread sets the break flag while a long HANG runs: the HANG ends
// with INTERRUPT. 2,147,484 seconds wrap to a negative count of 32-bit
// milliseconds, which would return at once instead.
TEST_F(HangZTrapTest, BreakFromAnotherThreadEndsALongHang) {
  for (const char* line : {"HANG 2147484", "HANG 1E9", "S T=600 HANG T"}) {
    std::atomic<bool> stop{false};
    std::thread breaker([&] {
      platform::SleepMs(20);
      // Repeat until the HANG took it (the flag back at 0) or the test ends.
      while (!stop.load()) {
        if (BreakFlagValue() == 0) SetBreakFlag(1);
        platform::SleepMs(20);
        if (stop.load()) break;
      }
    });
    const StringStackMark top = MarkStringStack();
    const bool raised = RunRaises(line, ZErrorCode::Interrupt, "rt_dev_con*196");
    stop.store(true);
    breaker.join();
    SetBreakFlag(0);
    EXPECT_TRUE(raised) << line;
    EXPECT_EQ(MarkStringStack(), top) << line;
  }
}

TEST_F(HangZTrapTest, BreakWhileReleasingReportsItsOwnPlace) {
  SetShuttingDown(true);
  SetBreakFlag(1);
  const bool raised = test::RaisesAt([&] { HangCommand(PushInt32(1)); }, ZErrorCode::Interrupt, "rt_dev_con*199");
  SetShuttingDown(false);
  EXPECT_TRUE(raised);
}

TEST_F(HangZTrapTest, OnAThreadThatIsNotTheJobsABreakIsNotTaken) {
  context_->interruptible = 0;
  SetBreakFlag(1);
  HangCommand(MakeDoubleValue(0.003));
  EXPECT_EQ(BreakFlagValue(), 1u);
}

// ---------------------------------------------------------------------------
// $ZTRAP.

TEST_F(HangZTrapTest, ZTrapIsEmptyAndShowsWhatWasLastSet) {
  EXPECT_EQ(Eval("$ZTRAP"), "");
  Run("S $ZTRAP=\"ERR^ROU\"");
  EXPECT_EQ(Eval("$ZTRAP"), "ERR^ROU");
  EXPECT_EQ(Eval("$ZT"), "ERR^ROU");
  Run("S $ZT=\"*OTHER\"");
  EXPECT_EQ(Eval("$zt"), "*OTHER");
  Run("S $ZT=\"\"");
  EXPECT_EQ(Eval("$ZT"), "");
  Run("S $ZT=12");
  EXPECT_EQ(Eval("$ZT_\"|\""), "12|") << "a number is kept as its text";
}

TEST_F(HangZTrapTest, StoreKeepsTheLongestStringAndCopiesOnRead) {
  const std::string longest(kMaxStringLength, 'L');
  SetZTrapValue(Str(longest));
  {
    StringStackGuard guard;
    ORXValue* copy = const_cast<ORXValue*>(GetZTrap());
    EXPECT_EQ(TextOf(copy), longest);
    StringData(copy)[0] = 'X';  // a copy: the store stays as it was
  }
  StringStackGuard guard;
  EXPECT_EQ(TextOf(GetZTrap()).substr(0, 2), "LL");
  SetZTrapValue(MakeDoubleValue(0.5));
  EXPECT_EQ(TextOf(GetZTrap()), ".5");
  ResetZTrapValue();
  EXPECT_EQ(TextOf(GetZTrap()), "");
}

// An entry reference traps only at the level that set it: the level's own
// $ETRAP is a GOTO taken while $ESTACK is 0, and $ESTACK becomes 0 there.
TEST_F(HangZTrapTest, EntryReferenceBecomesThisLevelsGotoWhileEStackIsZero) {
  PushFrame();
  PushFrame();
  ASSERT_EQ(job_->frameLevel, 2u);
  const uint64_t below = job_->frames[1].eStack;
  ASSERT_NE(CurrentFrame(*job_).eStack, 0u);
  gTrapChangedFlag = 0;
  Run("S $ZTRAP=\"ERR+2^ROU\"");
  EXPECT_EQ(CurrentFrame(*job_).eStack, 0u);
  EXPECT_EQ(Eval("$ESTACK"), "0");
  EXPECT_EQ(job_->frames[1].eStack, below) << "the level below keeps its $ESTACK";
  EXPECT_EQ(ETrapAt(2), "g:'$es ERR+2^ROU");
  EXPECT_EQ(ETrapAt(1), "<none>");
  EXPECT_EQ(ETrapAt(0), "<none>");
  EXPECT_EQ(Eval("$ETRAP"), "g:'$es ERR+2^ROU");
  EXPECT_EQ(gTrapChangedFlag, 1u) << "a $ETRAP store marks the change";
}

// The trap code is M code: XECUTEd one level up ($ESTACK 1) its GOTO is
// skipped and nothing fails.
TEST_F(HangZTrapTest, TrapCodeOfALabelIsSkippedAboveItsLevel) {
  Run("S $ZT=\"NOWHERE^NOROUTINE\"");
  Run("S R=1 X $ETRAP S R=2");
  EXPECT_EQ(Var("R"), "2");
}

// With an asterisk the visible $ETRAP becomes a plain GOTO, taken at any
// level; $ESTACK is not touched.
TEST_F(HangZTrapTest, AsteriskFormSetsTheVisibleETrap) {
  Run("S $ETRAP=\"Q\"");
  PushFrame();
  const uint64_t eStack = CurrentFrame(*job_).eStack;
  Run("S $ZT=\"*LAB^|\"\"NS\"\"|ROU\"");
  EXPECT_EQ(ETrapAt(0), "g LAB^|\"NS\"|ROU") << "the level that holds the visible trap";
  EXPECT_EQ(ETrapAt(1), "<none>");
  EXPECT_EQ(CurrentFrame(*job_).eStack, eStack);
  EXPECT_EQ(Eval("$ZT"), "*LAB^|\"NS\"|ROU");
  EXPECT_EQ(Eval("$ETRAP"), "g LAB^|\"NS\"|ROU");
}

TEST_F(HangZTrapTest, EmptyZTrapChangesNoETrap) {
  Run("S $ETRAP=\"S X=1\"");
  PushFrame();
  Run("S $ZT=\"A^B\"");
  Run("S $ZT=\"\"");
  EXPECT_EQ(Eval("$ZT"), "");
  EXPECT_EQ(ETrapAt(1), "g:'$es A^B");
  EXPECT_EQ(ETrapAt(0), "S X=1");
}

TEST_F(HangZTrapTest, EntryReferenceForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"LAB", true},
      {"LAB^ROU", true},
      {"%Z^%R", true},
      {"10^R1", true},
      {"+3", true},
      {"+3^ROU", true},
      {"A+003^R", true},
      {"^ROU", false},
      {"LAB^", false},
      {"LAB^1R", false},
      {"A+", false},
      {"A+^R", false},
      {"A+1^", false},
      {"LAB X", false},
      {"LAB^ROU S ^X=1", false},
      {"LAB^ROU ", false},
      {" LAB", false},
      {"A-1", false},
      {"A^|\"NS\"", false},
      {"A^[\"NS\"]R", true},
      {"*", false},
      {"**A", false},
      {"*A B", false},
      {"*+1", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", true},   // 31 characters
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", false}, // 32 characters
  };
  for (const Case& c : cases) {
    // No $ETRAP: a trap would take the error of a refused text.
    Run("S $ZT=\"\",$ETRAP=\"\"");
    const std::string line = "S $ZT=" + Quoted(c.text);
    if (c.valid) {
      Run(line);
      EXPECT_EQ(Eval("$ZT"), c.text);
      const bool everyLevel = c.text[0] == '*';
      EXPECT_EQ(Eval("$ETRAP"), (everyLevel ? "g " : "g:'$es ") + std::string(c.text + (everyLevel ? 1 : 0)))
          << c.text;
    } else {
      EXPECT_TRUE(RunRaises(line, ZErrorCode::Syntax, "orx_runtime*3050")) << c.text;
      EXPECT_EQ(Eval("$ZT"), "") << c.text << ": nothing stored";
      EXPECT_EQ(Eval("$ETRAP"), "") << c.text;
    }
  }
}

TEST_F(HangZTrapTest, RefusedTextNamesWhatWasExpected) {
  EXPECT_TRUE(RunRaises("S $ZT=\"NO GOOD\"", ZErrorCode::Syntax, "orx_runtime*3050"));
  EXPECT_NE(ZError().find("LABEL REFERENCE EXPECTED"), std::string::npos) << ZError();
  // The trap code must fit a string: "g:'$es " and the reference.
  const std::string fits = "A+" + std::string(kMaxStringLength - 7 - 2, '1');
  SetZTrapByBytes(Str(fits));
  {
    StringStackGuard guard;
    EXPECT_EQ(StringLength(GetETrap()), kMaxStringLength);
  }
  Run("S $ETRAP=\"\"");
  const std::string tooLong = fits + "1";
  EXPECT_TRUE(test::RaisesAt([&] { SetZTrapByBytes(Str(tooLong)); }, ZErrorCode::Syntax, "orx_runtime*3050"));
  StringStackGuard guard;
  EXPECT_EQ(TextOf(GetZTrap()), fits) << "nothing stored";
}

TEST_F(HangZTrapTest, SetZTrapTakesAPendingBreakFirst) {
  SetBreakFlag(1);
  EXPECT_TRUE(RunRaises("S $ZT=\"A^B\"", ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(Eval("$ZT"), "");
}

// ---------------------------------------------------------------------------
// $ZTRAP as trap code, in routines.

class ZTrapRoutineTest : public test::GlobalRunTest {
 protected:
  void SetUp() override {
    test::GlobalRunTest::SetUp();
    ResetZTrapValue();
  }
  void TearDown() override {
    ResetZTrapValue();
    test::GlobalRunTest::TearDown();
  }
};

// The routine: MAIN sets $ZTRAP to Z and calls SUB, which fails; ERR records
// that it ran and clears the error.
const std::vector<std::string> kTrapRoutine = {
    "MAIN S $ZT=Z D SUB S R=R_\"back,\" Q",
    "SUB S R=R_\"sub,\" S X=1/0 S R=R_\"after,\" Q",
    "ERR S R=R_\"trapped at \"_$ST_\",\",$EC=\"\" Q",
};

// A label alone traps only at the level that set it: the error in SUB
// leaves SUB and is taken by MAIN's trap, so MAIN does not go on.
TEST_F(ZTrapRoutineTest, LabelTrapsOnlyAtTheLevelThatSetIt) {
  ASSERT_EQ(test::StoreRoutine("ZTR", kTrapRoutine), 0);
  Run("S R=\"\",Z=\"ERR^ZTR\" D MAIN^ZTR");
  EXPECT_EQ(Var("R"), "sub,trapped at 1,");
  EXPECT_EQ(Eval("$ZT"), "ERR^ZTR");
  EXPECT_EQ(Eval("$EC"), "");
}

// With an asterisk the trap is taken at the failing level: SUB's error goes
// to ERR at SUB's level, whose QUIT returns to MAIN.
TEST_F(ZTrapRoutineTest, AsteriskTrapsAtTheFailingLevel) {
  ASSERT_EQ(test::StoreRoutine("ZTR", kTrapRoutine), 0);
  Run("S R=\"\",Z=\"*ERR^ZTR\" D MAIN^ZTR");
  EXPECT_EQ(Var("R"), "sub,trapped at 2,back,");
  EXPECT_EQ(Eval("$ZT"), "*ERR^ZTR");
  EXPECT_EQ(Eval("$EC"), "");
}

}  // namespace
}  // namespace orx
