// com_device_m_test.cpp - the serial-port device through compiled M lines:
// |COM|1 mapped by ORVEXLET_COM1 to the slave of a pseudo-terminal pair, the
// test at the master. OPEN with line settings, WRITE, READ with $KEY and
// $TEST, and a refused setting as the M error it raises.
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <string>

#include "dev/com_device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_dll.h"
#include "orvexlet.h"
#include "platform/env.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

// The M lines work on the slave end of the pair while the test reads and writes raw bytes at the
// master, so each test gets a new pair and an empty device table.
class ComDeviceMTest : public test::RunCodeTest {
 protected:
  void SetUp() override {
    test::RunCodeTest::SetUp();
    InitDeviceTable(16, 400);
    SetPrincipalDevice(CreateHostDevice(VMSettings{}));
    pty_ = test::OpenPty(false);
    platform::SetEnv("ORVEXLET_COM1", pty_.slavePath);
  }
  void TearDown() override {
    // Devices close first, while the table that lists them and the terminal behind them still
    // exist.
    CloseAllDevices();
    FreeDeviceTable();
    platform::UnsetEnv("ORVEXLET_COM1");
    test::ClosePty(pty_);
    test::RunCodeTest::TearDown();
  }

  std::string Receive(size_t want) { return test::ReadSome(pty_.master, want); }

  test::Pty pty_;
};

TEST_F(ComDeviceMTest, WriteArrivesWithTheSettingsOfTheOpen) {
  Run(R"(O "|COM|1":(/BAUD=19200:/PARITY=1):2 S T=$T U "|COM|1" W "x" U 0)");
  EXPECT_EQ(Var("T"), "1");
  EXPECT_EQ(Receive(1), "x");
  termios t{};
  ASSERT_EQ(tcgetattr(pty_.master, &t), 0);
  // The pair shares one set of line settings, so the master shows what the OPEN applied to the
  // slave.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_NE(t.c_cflag & PARODD, 0u);
}

TEST_F(ComDeviceMTest, ReadsWithTerminatorLineEndsAndTimeOut) {
  Run(R"(O "|COM|1":("B":";") U "|COM|1")");
  ASSERT_EQ(write(pty_.master, "ab;line\r\n", 9), 9);
  // The nine bytes split as "ab" ended by ";", then, once USE has switched the mode, "line" ended
  // by CR LF. Nothing is left for the third READ, which times out after 0.2 seconds with $TEST 0.
  Run(R"(R a:5 S k1=$KEY,t1=$T U "|COM|1":("T") R b:5 S k2=$KEY R c:0.2 S t3=$T,k3=$KEY U 0)");
  EXPECT_EQ(Var("a"), "ab");
  EXPECT_EQ(Var("k1"), ";");
  EXPECT_EQ(Var("t1"), "1");
  EXPECT_EQ(Var("b"), "line");
  EXPECT_EQ(Var("k2"), "\r\n");
  EXPECT_EQ(Var("c"), "");
  EXPECT_EQ(Var("t3"), "0");
  EXPECT_EQ(Var("k3"), "");
}

TEST_F(ComDeviceMTest, ARefusedSettingRaisesDevparamAndTheOpenCanBeRepeated) {
  EXPECT_TRUE(RunRaises(R"(O "|COM|1":(/BAUD=109))", ZErrorCode::DevParam, "rt_dev_com*784"));
  // The failed OPEN must leave no table entry behind.
  EXPECT_EQ(FindDevice(test::Str("|COM|1")), nullptr);
  Run(R"(O "|COM|1":(/BAUD=110):1 S T=$T)");
  EXPECT_EQ(Var("T"), "1");
  // The fixture maps only port 1; this timed OPEN reports failure through $TEST instead of raising
  // an error.
  Run(R"(O "|COM|03"::1 S T=$T)");
  EXPECT_EQ(Var("T"), "0");
}

TEST_F(ComDeviceMTest, ViewDeviceQueriesOnThePort) {
  Run(R"(O "|COM|1" U "|COM|1" S m=$VIEW("DEV",7),e=$VIEW("DEV",5,1,0.1),za=$ZA)"
      R"( S f=$VIEW("DEV",6,8)_$VIEW("DEV",6,9) U 0)");
  EXPECT_EQ(Var("m"), "0");  // a pseudo-terminal has no modem lines
  EXPECT_EQ(Var("e"), "0");
  EXPECT_EQ(Var("za"), "1");
  EXPECT_EQ(Var("f"), "");
  ASSERT_EQ(write(pty_.master, "q", 1), 1);
  // The query sees the waiting byte without consuming it: READ * still gets "q", code 113.
  Run(R"(U "|COM|1" S e=$VIEW("DEV",5,1,5) R *c:5 U 0)");
  EXPECT_EQ(Var("e"), "1");
  EXPECT_EQ(Var("c"), "113");
  // U 0 made the principal device current again, and there the same query raises an error.
  EXPECT_TRUE(RunRaises(R"(S m=$VIEW("DEV",7))", ZErrorCode::Function, "rt_dev_com*1151"));
}

}  // namespace
}  // namespace orx
