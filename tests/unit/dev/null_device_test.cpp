// null_device_test.cpp - the NULL device: opened under any name with its
// prefix, reads return at once ("" and -1) and set $TEST only when timed,
// READ x#0 is decided before the device, and every other slot is absent.
#include <gtest/gtest.h>

#include <string>

#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_null.h"
#include "func/orx_f_utils.h"

namespace orx::test {
namespace {

// Drives the NULL device through the general device calls and checks results, $TEST and the device
// table. OpenAndUse makes a device current, and the I/O calls then act on it without naming it.
// Since the device fills only its two read slots, output and the special variables show what the
// device layer does for absent slots. $TEST is shared state, so tests set it to a known value
// before they check a change.
class NullDeviceTest : public DeviceTest {
 protected:
  // Opens without a time-out, so $TEST plays no part, and then selects the device. The record
  // returned is the one that later I/O calls use.
  DeviceRecord* OpenAndUse(const std::string& name) {
    OpenDevice(Str(name), nullptr, 0, nullptr, nullptr);
    UseDevice(Str(name), nullptr, 0, nullptr);
    return CurrentDevice();
  }
};

TEST_F(NullDeviceTest, TimedOpenSetsTestAndFillsOnlyTheReadSlots) {
  // Starts at 0 so that the 1 checked below can only come from the timed OPEN.
  WriteTest(0);
  const DeviceParams pairs[1] = {{Str("MODE"), Str("B")}};  // ignored
  OpenDevice(Str("|NULL|"), pairs, 1, I32(1), nullptr);
  EXPECT_EQ(ReadTest(), 1);
  DeviceRecord* d = FindDevice(Str("|NULL|"));
  ASSERT_NE(d, nullptr);
  // Slot 0 belongs to the principal device, so the first OPEN gets slot 1.
  EXPECT_EQ(d, DeviceRecordAt(1));
  EXPECT_EQ(d->ops.ReadStr, &NullReadStr);
  EXPECT_EQ(d->ops.ReadChar, &NullReadChar);
  const DeviceOps& ops = d->ops;
  // The casts give the differently typed slots one type for a single loop. A slot added to
  // DeviceOps is not covered until it is added here too.
  const void* others[] = {
      reinterpret_cast<const void*>(ops.WriteStr), reinterpret_cast<const void*>(ops.WriteChar),
      reinterpret_cast<const void*>(ops.WriteTAB), reinterpret_cast<const void*>(ops.WriteNL),
      reinterpret_cast<const void*>(ops.WriteFF),  reinterpret_cast<const void*>(ops.Close),
      reinterpret_cast<const void*>(ops.GetX),     reinterpret_cast<const void*>(ops.GetY),
      reinterpret_cast<const void*>(ops.SetX),     reinterpret_cast<const void*>(ops.SetY),
      reinterpret_cast<const void*>(ops.GetKEY),   reinterpret_cast<const void*>(ops.SetKEY),
      reinterpret_cast<const void*>(ops.GetZA),    reinterpret_cast<const void*>(ops.GetZB),
      reinterpret_cast<const void*>(ops.Reserved), reinterpret_cast<const void*>(ops.Use),
  };
  for (const void* slot : others) EXPECT_EQ(slot, nullptr);
}

TEST_F(NullDeviceTest, TwoNamesAreTwoIndependentDevices) {
  OpenDevice(Str("|NULL|one"), nullptr, 0, nullptr, Str("A"));
  OpenDevice(Str("|NULL|two"), nullptr, 0, nullptr, nullptr);
  DeviceRecord* one = FindDevice(Str("|NULL|one"));
  DeviceRecord* two = FindDevice(Str("|NULL|two"));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_EQ(TextOf(GetMnemonicSpace(one)), "A");
  EXPECT_EQ(TextOf(GetMnemonicSpace(two)), "");
  CloseDevice(Str("|NULL|one"), nullptr, 0);
  // The record must be the same one as before: closing a device neither moves nor releases its
  // neighbours.
  EXPECT_EQ(FindDevice(Str("|NULL|two")), two);
}

TEST_F(NullDeviceTest, ReadsFollowTheTestRules) {
  OpenAndUse("|NULL|");
  struct Case {
    const char* what;
    const ORXValue* length;
    const ORXValue* timeout;
    int testBefore;
    int testAfter;
  };
  // Where $TEST should change, a row starts from the opposite value, so a read that leaves it
  // alone fails. A timed read gives 1, but with a length of 0 or less it gives 0: "READ x#0:5"
  // goes from 1 to 0. Without a time-out the old value stays, hence the rows that start from 1 and
  // keep it.
  const Case cases[] = {
      {"READ x:5", nullptr, I32(5), 0, 1},
      {"READ x:0", nullptr, I32(0), 0, 1},
      {"READ x", nullptr, nullptr, 0, 0},
      {"READ x (was true)", nullptr, nullptr, 1, 1},
      {"READ x#3:5", I32(3), I32(5), 0, 1},
      {"READ x#0:5", I32(0), I32(5), 1, 0},
      {"READ x#0", I32(0), nullptr, 1, 1},
      {"READ x#-2:1", I32(-2), I32(1), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTest(c.testBefore);
    EXPECT_EQ(Describe(IoReadStr(nullptr, c.length, c.timeout)), "string:");
    EXPECT_EQ(ReadTest(), c.testAfter);
  }
  WriteTest(0);
  // A time-out of 0 still counts as timed, so $TEST becomes 1.
  EXPECT_EQ(Describe(IoReadChar(nullptr, I32(0))), "int32:-1");
  EXPECT_EQ(ReadTest(), 1);
  WriteTest(0);
  EXPECT_EQ(Describe(IoReadChar(nullptr, nullptr)), "int32:-1");
  EXPECT_EQ(ReadTest(), 0);
}

TEST_F(NullDeviceTest, OutputIsSwallowedAndTheVariablesReadZero) {
  DeviceRecord* d = OpenAndUse("|NULL|w");
  IoWriteStr(Str("hello"));
  IoWriteNL();
  IoWriteFF();
  IoWriteTAB(I32(10));
  IoWriteChar(I32(65));
  IoSetKEY(Str("k"));
  IoSetX(I32(4));
  HexDump(Str("abc"));
  // $KEY and $X were set just above but still read 0, because the device has no slot that would
  // keep them. Even $KEY gives the number 0, not an empty string.
  for (auto getter : {IoGetX, IoGetY, IoGetKEY, IoGetZA, IoGetZB}) {
    EXPECT_EQ(Describe(getter(nullptr)), "int32:0");
  }
  d->endOfFile = 1;  // not a flag the null kind reports
  EXPECT_EQ(Describe(GetZEOF()), "int32:0");
  // USE with parameters and CLOSE do nothing but select and release.
  const DeviceParams pairs[1] = {{Str("X"), I32(1)}};
  UseDevice(Str("|NULL|w"), pairs, 1, nullptr);
  CloseDevice(Str("|NULL|w"), pairs, 1);
  // Closing the current device makes the principal device current again.
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  // The record lives in the device table, so d can still be read after the CLOSE.
  EXPECT_EQ(d->inUse, 0u);
}

TEST_F(NullDeviceTest, OpenWhenTheTableIsFullRaisesDeviceLimit) {
  // Fills slots 1 to 15 beside the principal device in slot 0. Each name carries the number of its
  // slot.
  for (int i = 1; i < 16; ++i) OpenDevice(Str("|NULL|" + std::to_string(i)), nullptr, 0, nullptr, nullptr);
  WriteTest(1);
  EXPECT_TRUE(RaisesAt([] { OpenDevice(Str("|NULL|more"), nullptr, 0, I32(1), nullptr); },
                       ZErrorCode::DeviceLimit, "rt_dev*810"));
  // The refused OPEN raises an error and leaves $TEST as it was, although it was timed.
  EXPECT_EQ(ReadTest(), 1);
  CloseDevice(Str("|NULL|7"), nullptr, 0);
  OpenDevice(Str("|NULL|more"), nullptr, 0, nullptr, nullptr);
  // Closing "|NULL|7" freed slot 7, the only free one, so the new device must land there.
  EXPECT_EQ(FindDevice(Str("|NULL|more")), DeviceRecordAt(7));
}

}  // namespace
}  // namespace orx::test
