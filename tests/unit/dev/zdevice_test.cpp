// External device libraries and $ZDLL where no library gets to run: the
// device-name rules, the status table, and the argument and name checks of
// the $ZDLL sub-commands, each asserted at its own error place. The paths
// that load fixture libraries run as M scripts (tests/m/zdll*.m,
// tests/m/zdevice*.m).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/orx_zerror.h"
#include "core/rt_zdll_result.h"
#include "dev/device_test_support.h"
#include "dev/rt_zdll.h"
#include "rt_error.h"

namespace orx::test {
namespace {

class ZDeviceTest : public DeviceTest {
 protected:
  void TearDown() override {
    UnloadAllZdllLibraries();
    DeviceTest::TearDown();
  }
};

TEST_F(ZDeviceTest, StatusesBecomeTheirErrors) {
  struct Case {
    DeviceStatus status;
    ZErrorCode code;
    const char* place;
  };
  const Case cases[] = {
      {DeviceStatusReadFailure, ZErrorCode::Read, "rt_zdll*2929"},
      {DeviceStatusWriteFailure, ZErrorCode::Write, "rt_zdll*2931"},
      {DeviceStatusEndOfInput, ZErrorCode::EndOfFile, "rt_zdll*2933"},
      {DeviceStatusDeviceFailure, ZErrorCode::Device, "rt_zdll*2935"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_TRUE(RaisesAt([&] { ZDeviceStatusToError(c.status); }, c.code, c.place));
  }
  const uint64_t before = GetErrorState().count;
  ZDeviceStatusToError(DeviceStatusDone);
  EXPECT_EQ(GetErrorState().count, before);
}

TEST_F(ZDeviceTest, AnyOtherStatusIsAUserErrorNamedAfterIt) {
  for (const DeviceStatus status : {5, -3, 100000}) {
    try {
      ZDeviceStatusToError(status);
      ADD_FAILURE() << "status " << status << " raised nothing";
    } catch (const mexception&) {
      EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::ZTrap));
      const std::string zerror = TextOf(GetZError());
      EXPECT_NE(zerror.find("<ZDEVICE" + std::to_string(status) + ">"), std::string::npos) << zerror;
    }
  }
}

// Names that never reach a library's Open; none of them takes a record.
TEST_F(ZDeviceTest, NamesThatServeNoDevice) {
  struct Case {
    std::string name;
    ZErrorCode code;
    const char* place;
  };
  // "Z" and 295 letters: the file name "<that>.so" and its NUL fill the
  // 300-byte buffer exactly; one letter more does not fit.
  const std::string fits = "Z" + std::string(295, 'q');
  const std::vector<Case> cases = {
      {"|ZTEST", ZErrorCode::Device, "rt_zdll*2763"},
      {"|Z", ZErrorCode::Device, "rt_zdll*2763"},
      {"|" + fits + "|x", ZErrorCode::LibraryLoad, "rt_zdll*2792"},
      {"|" + fits + "q|x", ZErrorCode::Device, "rt_zdll*2770"},
      {"|Zorvexlet_test_no_such_library|x", ZErrorCode::LibraryLoad, "rt_zdll*2792"},
      {"|Z/no/such/folder/lib|", ZErrorCode::LibraryLoad, "rt_zdll*2792"},
      {"||x", ZErrorCode::LibraryLoad, "rt_zdll*2792"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_TRUE(RaisesAt([&] { OpenZDevice(Str(c.name), nullptr, 0, -1); }, c.code, c.place));
    EXPECT_EQ(FindDevice(Str(c.name)), nullptr);
  }
}

// The argument counts and name lengths of the sub-commands are checked
// before any library is looked for; libraries that cannot be found fail at
// the place of their sub-command.
TEST_F(ZDeviceTest, ZdllSubcommandChecks) {
  struct Case {
    std::vector<std::string> args;
    ZErrorCode code;
    const char* place;
  };
  const std::string longest(kZdllNameLimit, 'n');
  const std::string tooLong(kZdllNameLimit + 1, 'n');
  const std::vector<Case> cases = {
      {{"LOAD"}, ZErrorCode::Function, "rt_zdll*395"},
      {{"LOAD", "a", "b"}, ZErrorCode::Function, "rt_zdll*395"},
      {{"LOAD", tooLong}, ZErrorCode::Function, "rt_zdll*343"},
      {{"LOAD", longest}, ZErrorCode::LibraryLoad, "rt_zdll*382"},
      {{"load", "orvexlet_test_missing.so"}, ZErrorCode::LibraryLoad, "rt_zdll*382"},
      {{"LOAD", ""}, ZErrorCode::LibraryLoad, "rt_zdll*382"},
      {{"LOAD", std::string("a\0b.so", 6)}, ZErrorCode::LibraryLoad, "rt_zdll*382"},
      {{"UNLOAD", "a", "b"}, ZErrorCode::Function, "rt_zdll*450"},
      {{"UNLOAD", tooLong}, ZErrorCode::Function, "rt_zdll*424"},
      {{"CALL"}, ZErrorCode::Function, "rt_zdll*460"},
      {{"CALL", "x.so"}, ZErrorCode::Function, "rt_zdll*460"},
      {{"CALL", tooLong, "F"}, ZErrorCode::Function, "rt_zdll*465"},
      {{"CALL", "orvexlet_test_other.so", "F"}, ZErrorCode::LibraryLoad, "rt_zdll*515"},
      // A name LOAD failed on stays listed: CALL retries it as a listed one.
      {{"CALL", "ORVEXLET_TEST_MISSING.SO", "F"}, ZErrorCode::LibraryLoad, "rt_zdll*482"},
      {{"FETCH", "x"}, ZErrorCode::Function, "rt_zdll*543"},
      {{"LOADS", "x"}, ZErrorCode::Function, "rt_zdll*543"},
      {{"CAL", "x", "F"}, ZErrorCode::Function, "rt_zdll*543"},
  };
  SetLastZdllResult(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with " + std::to_string(c.args.size()) + " arguments");
    StringStackGuard guard;
    std::vector<const ORXValue*> argv;
    for (const std::string& a : c.args) argv.push_back(Str(a));
    EXPECT_TRUE(RaisesAt([&] { ZdllCommand(static_cast<uint32_t>(argv.size()), argv.data()); },
                         c.code, c.place));
  }
  // No function was called: the last return code is untouched.
  EXPECT_EQ(LastExternalReturnCode(), 5);
  SetLastZdllResult(0);
}

TEST_F(ZDeviceTest, UnloadOfUnknownNamesIsNoError) {
  StringStackGuard guard;
  const ORXValue* all[] = {Str("unload")};
  EXPECT_EQ(TextOf(ZdllCommand(1, all)), "");
  const ORXValue* one[] = {Str("Unload"), Str("never_loaded.so")};
  EXPECT_EQ(TextOf(ZdllCommand(2, one)), "");
}

}  // namespace
}  // namespace orx::test
