// store_device_test.cpp - the STORE device inside a running VM, where the
// C++ level shows what M output cannot: the device's position after a READ
// meets the end of a level with string subscripts, that a failed OPEN
// leaves no record behind, that a READ crossing many nodes leaves only its
// result on the string stack, and that an error leaves the device where it
// was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../embed/vm_test_support.h"
#include "core/rt_job.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_store.h"
#include "rt_var.h"

namespace orx::test {
namespace {

class StoreDeviceTest : public VMTest {
 protected:
  StoreDeviceTest() : VMTest("store.dat") {}

  // An M string literal of the text.
  static std::string Lit(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  // Runs a line that must succeed.
  void Run(const std::string& line) { ASSERT_EQ(Exec(line), VMStatusSuccess) << line << ": " << Error(); }

  DeviceRecord* Device(const std::string& name) {
    StringStackGuard guard;
    return FindDevice(MakeStringValue(name.data(), static_cast<uint32_t>(name.size())));
  }
  std::string Position(const std::string& name) {
    StringStackGuard guard;
    const ORXValue* p = StorePosition(Device(name));
    return p == nullptr ? "<none>" : Describe(p);
  }
  uint32_t RecordsInUse() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < DeviceTableSize(); ++i) n += DeviceRecordAt(i)->inUse;
    return n;
  }
};

// A READ loop over a level with string subscripts ends: after the last node
// the device stays there and reports the end, instead of moving to the
// position 1 (which collates before every string) and starting over.
struct EndCase {
  const char* variable;  // the array, written by the setup line
  const char* setup;
  bool trapOnEof;
};

class StoreEndOfLevelTest : public StoreDeviceTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StoreEndOfLevelTest, ReadLoopEndsAfterTheLastStringNode) {
  const EndCase& c = GetParam();
  const std::string dev = std::string("|STORE|") + c.variable + "(\"\")";
  Run(c.setup);
  Run(std::string("S %=$VIEW(\"PROC\",5,") + (c.trapOnEof ? "1" : "0") + ")");
  Run("O " + Lit(dev) + ":\"R\" S out=\"\",n=0");
  // At most 10 READs: a device that starts over never ends the loop.
  const std::string loop = "U " + Lit(dev) + " F n=1:1:10 R x Q:$ZEOF  S out=out_x_\"/\"";
  const VMStatus st = Exec(loop);
  if (c.trapOnEof) {
    EXPECT_EQ(st, VMStatusError);
    EXPECT_NE(Error().find("ENDOFFILE"), std::string::npos) << Error();
  } else {
    EXPECT_EQ(st, VMStatusSuccess) << Error();
  }
  Run("U 0");
  EXPECT_EQ(EvalText("out"), "one/two/three/");
  EXPECT_EQ(EvalText("n"), "4");
  EXPECT_EQ(Position(dev), "string:c");
  // The end is reported again, not the first node.
  Run("S %=$VIEW(\"PROC\",5,0) U " + Lit(dev) + " R y S z=$ZEOF U 0");
  EXPECT_EQ(EvalText("y_\"|\"_z"), "|1");
  // READ * ends there too.
  Run("U " + Lit(dev) + " R *y S z=$ZEOF U 0");
  EXPECT_EQ(EvalText("y_\"|\"_z"), "-1|1");
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StoreEndOfLevelTest,
    ::testing::Values(EndCase{"^S", "K ^S S ^S(\"a\")=\"one\",^S(\"b\")=\"two\",^S(\"c\")=\"three\"", true},
                      EndCase{"^S", "K ^S S ^S(\"a\")=\"one\",^S(\"b\")=\"two\",^S(\"c\")=\"three\"", false},
                      EndCase{"L", "K L S L(\"a\")=\"one\",L(\"b\")=\"two\",L(\"c\")=\"three\"", true},
                      EndCase{"L", "K L S L(\"a\")=\"one\",L(\"b\")=\"two\",L(\"c\")=\"three\"", false}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
      return std::string(info.param.variable[0] == '^' ? "Global" : "Local") +
             (info.param.trapOnEof ? "Trap" : "NoTrap");
    });

// With numeric subscripts the device still moves on to position+1 after the
// last node, so writing after reading appends a new line.
TEST_F(StoreDeviceTest, NumericLevelMovesPastTheLastNode) {
  Run("K ^N S ^N(1)=\"a\",^N(2)=\"b\" S %=$VIEW(\"PROC\",5,0)");
  Run("O \"|STORE|^N(0)\":\"R\" U \"|STORE|^N(0)\" R x,y,z S e=$ZEOF U 0");
  EXPECT_EQ(EvalText("x_y_z_e"), "ab1");
  EXPECT_EQ(Position("|STORE|^N(0)"), "int32:3");
  Run("U \"|STORE|^N(0)\":\"W\" W \"c\" U 0 C \"|STORE|^N(0)\"");
  EXPECT_EQ(EvalText("^N(3)"), "c");
}

// Names the device cannot use: a parse error raises it, the others open
// nothing; neither leaves a record in the table.
struct BadName {
  const char* name;
  const char* error;  // "" when the OPEN fails quietly ($TEST 0)
};

class StoreBadNameTest : public StoreDeviceTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(StoreBadNameTest, FailedOpenLeavesNoRecord) {
  const BadName& c = GetParam();
  const uint32_t before = RecordsInUse();
  const VMStatus st = Exec("S t=2 O " + Lit(c.name) + "::0 S t=$T");
  if (c.error[0] == '\0') {
    EXPECT_EQ(st, VMStatusSuccess) << Error();
    EXPECT_EQ(EvalText("t"), "0");
  } else {
    EXPECT_NE(st, VMStatusSuccess);
    EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
  }
  EXPECT_EQ(RecordsInUse(), before);
  EXPECT_EQ(Device(c.name), nullptr);
  EXPECT_EQ(Exec("U " + Lit(c.name)), VMStatusError);
  EXPECT_NE(Error().find("NOTOPEN"), std::string::npos) << Error();
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoreBadNameTest,
    ::testing::Values(BadName{"|STORE|", ""}, BadName{"|STORE|^X", ""}, BadName{"|STORE|X()", ""},
                      BadName{"|STORE|^$JOB(1)", ""}, BadName{"|STORE|(1)", ""},
                      BadName{"|STORE|^(1)", ""}, BadName{"|STORE|X(abc)", "SYNTAX"},
                      BadName{"|STORE|X(1", "SYNTAX"}, BadName{"|STORE|X 1", "SYNTAX"},
                      BadName{"|STORE|1X(1)", "SYNTAX"}, BadName{"|STORE|^|\"a-b\"|X(1)", "FUNCTION"}),
    [](const ::testing::TestParamInfo<BadName>& info) { return "Case" + std::to_string(info.index); });

// A READ that crosses many empty nodes fetches each of them, yet leaves only
// its result on the string stack.
TEST_F(StoreDeviceTest, StreamReadAcrossManyNodesKeepsTheStackFlat) {
  Run("K ^E F i=1:1:3000 S ^E(i)=\"\"");
  Run("S ^E(3001)=\"xy\"");
  Run("O \"|STORE|^E(0)\":(\"R\"::0)");
  DeviceRecord* d = Device("|STORE|^E(0)");
  ASSERT_NE(d, nullptr);
  UseDevice(PushCString("|STORE|^E(0)"), nullptr, 0, nullptr);
  const StringStackMark before = MarkStringStack();
  const ORXValue* result = IoReadStr(nullptr, nullptr, nullptr);
  EXPECT_EQ(TextOf(result), "xy");
  // The result itself, and nothing of the 3,001 fetches.
  EXPECT_LE(MarkStringStack() - before, 64);
  RestoreStringStack(before);
  UseDevice(PushCString("0"), nullptr, 0, nullptr);
}

// An error of a write leaves the device at its position and the variable
// as it was: a local store rewound to its empty last subscript cannot SET
// that node without null subscripts.
TEST_F(StoreDeviceTest, WriteErrorLeavesTheDeviceWhereItWas) {
  // OPEN moves to L(1); USE R goes back to the name's own subscript.
  Run("K L S L(1)=\"one\" O \"|STORE|L(\"\"\"\")\":\"R\" U \"|STORE|L(\"\"\"\")\":\"R\"");
  Run("U \"|STORE|L(\"\"\"\")\":\"W\"");
  EXPECT_EQ(Exec("W \"x\""), VMStatusError);
  EXPECT_NE(Error().find("SUBSCRIPT"), std::string::npos) << Error();
  Run("U 0");
  EXPECT_EQ(Position("|STORE|L(\"\")"), "string:");
  EXPECT_EQ(EvalText("$D(L)_L(1)"), "10one");
  // WRITE # moves on to a node that can be set.
  Run("U \"|STORE|L(\"\"\"\")\" W #,\"x\" U 0");
  EXPECT_EQ(EvalText("L(1)"), "onex");
}

// USE with W while the device writes already keeps the line being written:
// cutting the node to the read offset there would lose it.
TEST_F(StoreDeviceTest, UseWriteWhileWritingKeepsTheCurrentLine) {
  Run("K ^W S ^W(1)=\"abcdef\" O \"|STORE|^W(0)\":\"R\" U \"|STORE|^W(0)\" R x#3");
  EXPECT_EQ(StoreReadOffset(Device("|STORE|^W(0)")), 3u);
  Run("U \"|STORE|^W(0)\":\"W\" W \"Z\",!,\"hello\" U \"|STORE|^W(0)\":\"W\" W \" world\" U 0");
  EXPECT_EQ(EvalText("^W(1)_\"/\"_^W(2)"), "abcZ/hello world");
}

}  // namespace
}  // namespace orx::test
