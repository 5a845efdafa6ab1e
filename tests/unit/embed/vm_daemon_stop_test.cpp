// vm_daemon_stop_test.cpp - the daemons sleep on events between their
// rounds: a VM released while they wait still stops every one of them and
// leaves its data on disk, round after round of start and release, with and
// without a journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/test_tmp.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "embed/orx_vm.h"
#include "orvexlet.h"
#include "platform/time.h"
#include "vm_test_support.h"

namespace orx {
namespace {

using platform::testing::TempDir;
using test::TextOf;
using test::Val;
using test::ValueBuffer;

// Runs one line on the VM; true when it ran.
bool RunLine(VMInterface* vm, const std::string& line) {
  const Val v = Val::Str(line);
  return vm->Execute(v.v()) == VMStatusSuccess;
}

// The text of an expression evaluated by the VM.
std::string Eval(VMInterface* vm, const std::string& expr) {
  const Val v = Val::Str(expr);
  ValueBuffer result;
  EXPECT_EQ(vm->Eval(v.v(), result.v()), VMStatusSuccess) << expr;
  return TextOf(result.v());
}

class VMDaemonStopTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_FALSE(IsVMCreated()) << "a VM was left behind"; }
  void TearDown() override { FreeOrvexletVM(); }

  VMSettings Settings() {
    VMSettings s;
    GetDefaultSettingsVM(&s);
    s.DataFile = path_.c_str();
    s.DBCacheSize = 2;
    s.JournalingEnabled = GetParam() ? 1 : 0;
    return s;
  }

  TempDir dir_;
  std::string path_ = dir_.File("stop.dat");
};

TEST_P(VMDaemonStopTest, EachReleaseStopsTheWaitingDaemonsAndKeepsTheData) {
  CreateDatabaseFile(path_, 2);
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    VMSettings s = Settings();
    ASSERT_EQ(CreateOrvexletVM(&s), 0u) << round;
    // What the previous VM wrote is there, then this one adds its own.
    const std::string r = std::to_string(round);
    EXPECT_EQ(Eval(s.Interface, "$G(^STOP(" + r + "),\"<undefined>\")"),
              round == 0 ? "<undefined>" : "round " + std::to_string(round - 1));
    ASSERT_TRUE(RunLine(s.Interface, "S ^STOP(" + r + "+1)=\"round " + r + "\""));
    // Odd rounds release at once, even ones once the daemons sit idle.
    if (round % 2 == 0) {
      for (int i = 0; i < 5000 && GetParam() && !JournalDaemonRunning(); ++i) platform::SleepMs(1);
      EXPECT_EQ(JournalDaemonRunning(), GetParam()) << round;
      platform::SleepMs(30);
    }
    FreeOrvexletVM();
    ASSERT_FALSE(IsVMCreated()) << round;
    EXPECT_FALSE(JournalDaemonRunning()) << round;
    for (int d = 0; d < kDaemonCount; ++d) EXPECT_FALSE(IsDaemonRunning(static_cast<VMDaemon>(d))) << round << " " << d;
  }
  VMSettings s = Settings();
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = std::to_string(round);
    EXPECT_EQ(Eval(s.Interface, "$G(^STOP(" + r + "+1))"), "round " + r);
  }
}

INSTANTIATE_TEST_SUITE_P(Journal, VMDaemonStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace orx
