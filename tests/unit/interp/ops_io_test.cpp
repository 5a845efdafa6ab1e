// Input and output through compiled M lines: a capturing host device is the
// principal device, and WRITE, READ, OPEN, USE, CLOSE and the device
// variables reach it (or the null device) through the interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/rt_dev.h"
#include "dev/rt_dev_dll.h"
#include "func/orx_f_utils.h"
#include "orvexlet.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

struct Host {
  std::vector<std::string> calls;
  int32_t column = 0;  // what DevGetX reports: the host keeps its own column
  std::string input = "typed";
};
Host gIo;

std::string Text(const ORXValue* v) {
  uint16_t head;
  std::memcpy(&head, v, 2);
  if (head < 0x8000) return std::string(reinterpret_cast<const char*>(v) + 2, head);
  if (head == 0xFFFF) {
    int32_t i;
    std::memcpy(&i, reinterpret_cast<const uint8_t*>(v) + 2, 4);
    return std::to_string(i);
  }
  return "<number>";
}

DeviceStatus WriteStr(VMInterface*, const ORXValue* v) {
  const std::string t = Text(v);
  gIo.calls.push_back("W:" + t);
  gIo.column += static_cast<int32_t>(t.size());
  return DeviceStatusDone;
}
DeviceStatus WriteNL(VMInterface*) {
  gIo.calls.push_back("NL");
  gIo.column = 0;
  return DeviceStatusDone;
}
DeviceStatus WriteTAB(VMInterface*, int32_t c) {
  gIo.calls.push_back("TAB:" + std::to_string(c));
  return DeviceStatusDone;
}
DeviceStatus WriteChar(VMInterface*, int32_t c) {
  gIo.calls.push_back("CHAR:" + std::to_string(c));
  return DeviceStatusDone;
}
DeviceStatus WriteFF(VMInterface*) {
  gIo.calls.push_back("FF");
  return DeviceStatusDone;
}
DeviceStatus GetX(VMInterface*, int32_t* out) {
  *out = gIo.column;
  return DeviceStatusDone;
}
DeviceStatus ReadStr(VMInterface*, int32_t maxLength, int32_t timeoutMs, ORXValue* out) {
  gIo.calls.push_back("R:" + std::to_string(maxLength) + ":" + std::to_string(timeoutMs));
  const uint16_t n = static_cast<uint16_t>(gIo.input.size());
  std::memcpy(out, &n, 2);
  std::memcpy(reinterpret_cast<uint8_t*>(out) + 2, gIo.input.data(), n);
  return DeviceStatusDone;
}
DeviceStatus ReadChar(VMInterface*, int32_t, int32_t* out) {
  *out = 'Q';
  return DeviceStatusDone;
}

class OpsIoTest : public test::RunCodeTest {
 protected:
  void SetUp() override {
    test::RunCodeTest::SetUp();
    gIo = Host{};
    InitDeviceTable(16, 400);
    VMSettings settings{};
    settings.DevWriteStr = WriteStr;
    settings.DevWriteNL = WriteNL;
    settings.DevWriteTAB = WriteTAB;
    settings.DevWriteChar = WriteChar;
    settings.DevWriteFF = WriteFF;
    settings.DevGetX = GetX;
    settings.DevReadStr = ReadStr;
    settings.DevReadChar = ReadChar;
    SetPrincipalDevice(CreateHostDevice(settings));
  }
  void TearDown() override {
    CloseAllDevices();
    FreeDeviceTable();
    test::RunCodeTest::TearDown();
  }
};

TEST_F(OpsIoTest, WriteReachesTheHostInOrder) {
  Run(R"(W "a",!,$X)");
  EXPECT_EQ(gIo.calls, (std::vector<std::string>{"W:a", "NL", "W:0"}));
  gIo.calls.clear();
  gIo.column = 0;
  Run(R"(W ?10,*65,#,1+2,"bc",$X)");
  EXPECT_EQ(gIo.calls, (std::vector<std::string>{"TAB:10", "CHAR:65", "FF", "W:3", "W:bc", "W:3"}));
}

TEST_F(OpsIoTest, ReadStoresIntoTheVariable) {
  Run("R X");
  EXPECT_EQ(Var("X"), "typed");
  Run("R Y#3:2");
  EXPECT_EQ(Var("Y"), "typed");
  Run("R *Z");
  EXPECT_EQ(Var("Z"), "81");
  EXPECT_EQ(gIo.calls, (std::vector<std::string>{"R:-1:-1", "R:3:2000"}));
}

TEST_F(OpsIoTest, TheNullDeviceOpensUsesAndCloses) {
  // A timed OPEN that gets its device sets $TEST; "::" marks the time-out
  // (a single ":" is followed by the device parameters).
  Run(R"(S T0=$T O "|NULL|":1 S T1=$T O "|NULL|a"::1 S T=$T)");
  EXPECT_EQ(Var("T0"), "0");
  EXPECT_EQ(Var("T1"), "0");
  EXPECT_EQ(Var("T"), "1");
  Run(R"(U "|NULL|" W "lost",! S IO=$IO,X=$X)");
  EXPECT_EQ(Var("IO"), "|NULL|");
  EXPECT_EQ(Var("X"), "0");
  EXPECT_TRUE(gIo.calls.empty()) << "the null device swallows output";
  Run(R"(U 0 S IO=$IO,P=$P)");
  EXPECT_EQ(Var("IO"), "|DLL|");
  EXPECT_EQ(Var("P"), "|DLL|");
  Run(R"(C "|NULL|" C "|NULL|")");  // closing what is not open does nothing
  EXPECT_EQ(Var("IO"), "|DLL|");
}

TEST_F(OpsIoTest, UseOfADeviceNotOpenRaisesNotOpen) {
  EXPECT_TRUE(RunRaises(R"(U "|NULL|x")", ZErrorCode::NotOpen, "rt_dev*572"));
}

TEST_F(OpsIoTest, WriteMnemonicNeedsAMnemonicSpace) {
  EXPECT_TRUE(RunRaises("W /CUP(1,2)", ZErrorCode::MnemSpace, "orx_runtime*4020"));
  EXPECT_TRUE(gIo.calls.empty());
  // With a mnemonic space the control is a DO of CUP^ZSPACE: here no
  // database stands behind the job's namespace, so selecting the routine
  // fails with NAMESPACE.
  Run(R"(O "|NULL|" U "|NULL|"::"ZSPACE")");
  EXPECT_TRUE(RunRaises("W /cup(1,2)", ZErrorCode::Namespace, "orx_runtime_util*1600"));
}

TEST_F(OpsIoTest, DeviceVariablesReadZeroWithoutTheirOperations) {
  Run("S Y=$Y,K=$KEY,A=$ZA,B=$ZB,E=$ZEOF");
  EXPECT_EQ(Var("Y"), "0");
  EXPECT_EQ(Var("K"), "0");
  EXPECT_EQ(Var("A"), "0");
  EXPECT_EQ(Var("B"), "0");
  EXPECT_EQ(Var("E"), "0");
}

}  // namespace
}  // namespace orx
