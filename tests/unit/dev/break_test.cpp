// break_test.cpp - the Ctrl-Break poll: who takes the break flag, the place
// INTERRUPT reports, and the entry-point frame that sets a pending value
// aside and puts it back.
#include "core/rt_dev_con.h"

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "core/value_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::RaisesAt;

// Checks which thread a pending break interrupts, and what becomes of the flag afterwards. Each
// test gives its thread a context through MakeThread, sets the flag with SetBreakFlag and polls
// with CheckBreak, then reads the outcome from the raised place, the error count and
// BreakFlagValue. The break flag and the shutting-down state outlive a test, so both are cleared
// before and after each one, and the test thread's context is freed at the end.
class BreakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBreakFlag(0);
    SetShuttingDown(false);
  }
  void TearDown() override {
    SetBreakFlag(0);
    SetShuttingDown(false);
    FreeThreadContext();
  }
};

enum class ThreadKind { NoContext, NotInterruptible, Interruptible };

// Sets the calling thread up as the kind says.
void MakeThread(ThreadKind kind) {
  if (kind == ThreadKind::NoContext) {
    FreeThreadContext();
    return;
  }
  // Written for both kinds, so a table row does not depend on the value an earlier row left in the
  // context.
  CreateThreadContext()->interruptible = kind == ThreadKind::Interruptible ? 1 : 0;
}

TEST_F(BreakTest, OnlyTheInterruptibleThreadTakesAPendingBreak) {
  struct Case {
    const char* what;
    ThreadKind thread;
    uint32_t flag;
    bool shuttingDown;
    const char* place;  // null: nothing raised
    uint32_t flagAfter;
  };
  // Where nothing is raised, flagAfter equals flag: a thread that may not take the break must
  // leave it pending. 0x80000000 has bit 0 clear and would be negative as a signed number, so it
  // catches a poll that tests for 1 or for a value above zero.
  const Case cases[] = {
      {"no break pending", ThreadKind::Interruptible, 0, false, nullptr, 0},
      {"thread without a context", ThreadKind::NoContext, 1, false, nullptr, 1},
      {"daemon thread", ThreadKind::NotInterruptible, 1, false, nullptr, 1},
      {"daemon thread while released", ThreadKind::NotInterruptible, 1, true, nullptr, 1},
      {"job thread", ThreadKind::Interruptible, 1, false, "rt_dev_con*196", 0},
      {"job thread, any non-zero value", ThreadKind::Interruptible, 0x80000000u, false,
       "rt_dev_con*196", 0},
      {"job thread while the VM is released", ThreadKind::Interruptible, 1, true,
       "rt_dev_con*199", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeThread(c.thread);
    SetShuttingDown(c.shuttingDown);
    EXPECT_EQ(IsShuttingDown(), c.shuttingDown);
    SetBreakFlag(c.flag);
    if (c.place == nullptr) {
      // The count is compared with its value just before the poll, so errors raised earlier do not
      // matter.
      const uint64_t before = GetErrorState().count;
      EXPECT_NO_THROW(CheckBreak());
      EXPECT_EQ(GetErrorState().count, before);
    } else {
      EXPECT_TRUE(RaisesAt([] { CheckBreak(); }, ZErrorCode::Interrupt, c.place));
      EXPECT_EQ(GetErrorState().code, 28);
      EXPECT_STREQ(GetErrorState().name, "<INTERRUPT>");
    }
    EXPECT_EQ(BreakFlagValue(), c.flagAfter);
  }
}

TEST_F(BreakTest, OneBreakEndsOneCommand) {
  MakeThread(ThreadKind::Interruptible);
  SetBreakFlag(1);
  EXPECT_TRUE(RaisesAt([] { CheckBreak(); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  const uint64_t before = GetErrorState().count;
  EXPECT_NO_THROW(CheckBreak());
  EXPECT_EQ(GetErrorState().count, before) << "the same break was taken twice";
}

TEST_F(BreakTest, ADaemonPollLeavesTheBreakToTheJobThread) {
  MakeThread(ThreadKind::Interruptible);
  SetBreakFlag(1);
  bool daemonRaised = false;
  // The break flag is shared between threads, but the context is per thread, so the daemon creates
  // and frees its own.
  std::jthread daemon([&] {
    CreateThreadContext();  // interruptible 0, as the daemons have it
    try {
      CheckBreak();
    } catch (const mexception&) {
      daemonRaised = true;
    }
    FreeThreadContext();
  });
  // Joining first ensures that the daemon has polled and that daemonRaised can be read without a
  // race.
  daemon.join();
  EXPECT_FALSE(daemonRaised);
  EXPECT_EQ(BreakFlagValue(), 1u);
  EXPECT_TRUE(RaisesAt([] { CheckBreak(); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
}

TEST_F(BreakTest, AWithdrawnRequestLeavesNothingToInterrupt) {
  MakeThread(ThreadKind::Interruptible);
  SetBreakFlag(5);
  SetBreakFlag(0);
  const uint64_t before = GetErrorState().count;
  EXPECT_NO_THROW(CheckBreak());
  EXPECT_EQ(GetErrorState().count, before);
}

TEST_F(BreakTest, AnEntryFrameSetsThePendingValueAsideAndPutsItBack) {
  MakeThread(ThreadKind::Interruptible);
  SetBreakFlag(3);
  const uint32_t saved = TakeBreakFlag();
  EXPECT_EQ(saved, 3u);
  EXPECT_EQ(BreakFlagValue(), 0u);
  EXPECT_NO_THROW(CheckBreak()) << "a value set aside was still taken";

  // A request made inside the entry and not taken gives way to the saved one.
  SetBreakFlag(9);
  // Restoring overwrites: 9 becomes 3, neither staying 9 nor merging into 11.
  RestoreBreakFlag(saved);
  EXPECT_EQ(BreakFlagValue(), 3u);
  EXPECT_TRUE(RaisesAt([] { CheckBreak(); }, ZErrorCode::Interrupt, "rt_dev_con*196"));

  // Nothing pending: the frame saves 0 and restores 0.
  EXPECT_EQ(TakeBreakFlag(), 0u);
  RestoreBreakFlag(0);
  EXPECT_EQ(BreakFlagValue(), 0u);
}

}  // namespace
}  // namespace orx
