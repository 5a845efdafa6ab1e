// The host-callback principal device: a capturing test host implements the
// callbacks and decodes the value images itself; the tests drive the device
// through the device layer's entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/value_test_support.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "dev/rt_dev_dll.h"
#include "core/orx_zerror.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Str;
using test::TextOf;

// What the host saw, and what it answers.
struct HostLog {
  // Answer appends one entry for each callback, in the order the device made the calls, with the
  // arguments written into the text. A test can then compare the whole sequence at once, which
  // also catches extra and missing calls.
  std::vector<std::string> calls;
  VMInterface* vm = nullptr;  // the pointer the last callback received
  // Sticky: each callback returns this value until a test assigns another.
  DeviceStatus status = DeviceStatusDone;
  // Answer doesn't reset it, so callbacks go on throwing until the test clears it.
  bool fault = false;                   // the next callback throws
  // Holds the complete image, head included. It is copied to the device's buffer at its full size,
  // so it must stay small enough for that buffer.
  std::vector<uint8_t> image;           // what the value callbacks write
  int32_t code = 65;                    // what DevReadChar gives
  // Differs from the fixed 9 that DevGetY gives, so mixing up the two callbacks would show.
  int32_t x = 4;
};
// The callbacks are plain functions that share their state through this one object. SetUp replaces
// it, so nothing carries over from one test to the next.
HostLog gHost;

// The host decodes value images itself: a string, or the three numbers.
std::string Decode(const ORXValue* v) {
  // The two-byte head decides what follows. Below 0x8000 it is the length of a string: for "typed"
  // it is 5, followed by the five characters. The three highest values mark numbers. Copying with
  // memcpy avoids assuming any alignment for the image.
  uint16_t head;
  std::memcpy(&head, v, 2);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v) + 2;
  if (head < 0x8000) return std::string(reinterpret_cast<const char*>(p), head);
  if (head == 0xFFFF) {
    int32_t i;
    std::memcpy(&i, p, 4);
    return "i32:" + std::to_string(i);
  }
  if (head == 0xFFFE) {
    int64_t i;
    std::memcpy(&i, p, 8);
    return "i64:" + std::to_string(i);
  }
  // The digits are left out on purpose of comparing: for 1.0 / 3 the test only needs to know that
  // a double arrived and not its text.
  if (head == 0xFFFD) return "double";
  // An unknown head gives a text that matches no expected entry, so the comparison in the test
  // fails and shows it.
  return "?";
}

// Shared end of all the callbacks. The call is logged before the throw, so a faulting call still
// appears in the log.
DeviceStatus Answer(VMInterface* vm, const std::string& call) {
  gHost.vm = vm;
  gHost.calls.push_back(call);
  if (gHost.fault) throw std::runtime_error("host fault");
  return gHost.status;
}

// Only the number of parameters is logged, not their contents. A null mnemonic becomes "none", as
// in "use:1:none".
DeviceStatus DevUse(VMInterface* vm, const DeviceParam*, uint32_t count, const ORXValue* mnemonic) {
  return Answer(vm, "use:" + std::to_string(count) + ":" + (mnemonic ? Decode(mnemonic) : "none"));
}
DeviceStatus DevReadStr(VMInterface* vm, int32_t maxLength, int32_t timeoutMs, ORXValue* out) {
  // The output is filled before Answer runs, so the device finds data in its buffer even when the
  // callback then reports an error or throws. Tests use this to show that such data is not
  // delivered.
  std::memcpy(out, gHost.image.data(), gHost.image.size());
  return Answer(vm, "read:" + std::to_string(maxLength) + ":" + std::to_string(timeoutMs));
}
DeviceStatus DevReadChar(VMInterface* vm, int32_t timeoutMs, int32_t* out) {
  *out = gHost.code;
  return Answer(vm, "readchar:" + std::to_string(timeoutMs));
}
DeviceStatus DevWriteStr(VMInterface* vm, const ORXValue* value) { return Answer(vm, "write:" + Decode(value)); }
DeviceStatus DevWriteChar(VMInterface* vm, int32_t code) { return Answer(vm, "char:" + std::to_string(code)); }
DeviceStatus DevWriteNL(VMInterface* vm) { return Answer(vm, "nl"); }
DeviceStatus DevWriteFF(VMInterface* vm) { return Answer(vm, "ff"); }
DeviceStatus DevWriteTAB(VMInterface* vm, int32_t column) { return Answer(vm, "tab:" + std::to_string(column)); }
DeviceStatus DevGetX(VMInterface* vm, int32_t* out) {
  *out = gHost.x;
  return Answer(vm, "getx");
}
DeviceStatus DevGetY(VMInterface* vm, int32_t* out) {
  *out = 9;
  return Answer(vm, "gety");
}
DeviceStatus DevSetX(VMInterface* vm, int32_t v) { return Answer(vm, "setx:" + std::to_string(v)); }
DeviceStatus DevSetY(VMInterface* vm, int32_t v) { return Answer(vm, "sety:" + std::to_string(v)); }
// Common body of the three callbacks that return a value. They all write the same image, and only
// the logged name tells them apart.
DeviceStatus ValueOut(VMInterface* vm, ORXValue* out, const char* what) {
  std::memcpy(out, gHost.image.data(), gHost.image.size());
  return Answer(vm, what);
}
DeviceStatus DevGetKEY(VMInterface* vm, ORXValue* out) { return ValueOut(vm, out, "getkey"); }
DeviceStatus DevSetKEY(VMInterface* vm, const ORXValue* v) { return Answer(vm, "setkey:" + Decode(v)); }
DeviceStatus DevZEOF(VMInterface* vm, int32_t* out) {
  *out = 1;
  return Answer(vm, "zeof");
}
DeviceStatus DevGetZA(VMInterface* vm, ORXValue* out) { return ValueOut(vm, out, "getza"); }
DeviceStatus DevGetZB(VMInterface* vm, ORXValue* out) { return ValueOut(vm, out, "getzb"); }

// The reverse of Decode for strings: "ok" becomes a head of 2 and then the two characters. The
// text must be shorter than 0x8000 bytes, since a larger head would no longer read as a length.
std::vector<uint8_t> StringImage(const std::string& s) {
  std::vector<uint8_t> image(2 + s.size());
  const uint16_t head = static_cast<uint16_t>(s.size());
  std::memcpy(image.data(), &head, 2);
  std::memcpy(image.data() + 2, s.data(), s.size());
  return image;
}

// Each test starts with a fresh log and an empty device table. No device exists until the test
// calls Open, which must come before any I/O call.
class HostDeviceTest : public test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    job_ = CreateJobRecord();
    // Reads that meet the end of input raise ENDOFFILE unless a test sets this to 0.
    job_->trapOnEof = 1;
    ClearECode();
    gHost = HostLog{};
    // Must follow the reset above, which leaves the image empty. With an empty image the value
    // callbacks would write nothing at all.
    gHost.image = StringImage("typed");
    InitDeviceTable(16, 400);
  }
  void TearDown() override {
    FreeDeviceTable();
    ClearECode();
    ValueTest::TearDown();
  }

  // Opens the host device over every callback (or only those asked for).
  DeviceRecord* Open(bool all = true) {
    // Callbacks not assigned below stay unset, which is how the device learns that the host lacks
    // them.
    VMSettings settings{};
    settings.Interface = fakeVm_;
    settings.DevWriteStr = DevWriteStr;
    if (all) {
      settings.DevUse = DevUse;
      settings.DevReadStr = DevReadStr;
      settings.DevReadChar = DevReadChar;
      settings.DevWriteChar = DevWriteChar;
      settings.DevWriteNL = DevWriteNL;
      settings.DevWriteFF = DevWriteFF;
      settings.DevWriteTAB = DevWriteTAB;
      settings.DevGetX = DevGetX;
      settings.DevGetY = DevGetY;
      settings.DevSetX = DevSetX;
      settings.DevSetY = DevSetY;
      settings.DevGetKEY = DevGetKEY;
      settings.DevSetKEY = DevSetKEY;
      settings.DevZEOF = DevZEOF;
      settings.DevGetZA = DevGetZA;
      settings.DevGetZB = DevGetZB;
    }
    DeviceRecord* d = CreateHostDevice(settings);
    // Makes the record the principal device, so the I/O calls in the tests reach it without a USE
    // first.
    SetPrincipalDevice(d);
    return d;
  }

  template <class F>
  ::testing::AssertionResult Raises(F&& f, ZErrorCode code, const char* placeText) {
    // The place separates errors that share a code: ENDOFFILE comes from "rt_dev_dll*58" for a
    // write and from "rt_dev_dll*227" for a string read.
    return test::RaisesAt(f, code, placeText);
  }

  JobRecord* job_ = nullptr;
  // Serves only as a recognizable address. No callback here looks inside it; the tests just check
  // that it arrives unchanged.
  VMInterface* fakeVm_ = reinterpret_cast<VMInterface*>(&gHost);
};

TEST_F(HostDeviceTest, OpensAsThePrincipalDeviceNamedDll) {
  DeviceRecord* d = Open();
  EXPECT_EQ(DeviceRecordAt(0), d);
  EXPECT_EQ(TextOf(GetIO(nullptr)), "|DLL|");
  EXPECT_EQ(TextOf(GetPrincipal(nullptr)), "|DLL|");
  EXPECT_EQ(TextOf(ConsoleDeviceInfo()), "");
}

TEST_F(HostDeviceTest, ForwardersPassTheInterfaceAndConvertedArguments) {
  Open();
  IoWriteStr(Str("a"));
  IoWriteStr(MakeDoubleValue(1.0 / 3));  // numbers reach the host as numbers
  IoWriteStr(PushInt32(12));
  IoWriteNL();
  IoWriteFF();
  // The string is converted before the call, because the callback takes an int32_t: the host gets
  // 66. IoSetY below does the same with "2".
  IoWriteChar(Str("66"));
  IoWriteTAB(PushInt32(10));
  IoSetX(PushInt32(3));
  IoSetY(Str("2"));
  IoSetKEY(Str("k"));
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"write:a", "write:double", "write:i32:12", "nl", "ff", "char:66",
                                                   "tab:10", "setx:3", "sety:2", "setkey:k"}));
  EXPECT_EQ(gHost.vm, fakeVm_);

  // Without this the writes above would still stand at the front of the next expected list.
  gHost.calls.clear();
  // Time-outs are given in seconds and reach the host in milliseconds: ".5" becomes 500, and the 2
  // for IoReadChar becomes 2000. An absent length or time-out becomes -1.
  EXPECT_EQ(TextOf(IoReadStr(nullptr, PushInt32(3), Str(".5"))), "typed");
  EXPECT_EQ(TextOf(IoReadStr(nullptr, nullptr, nullptr)), "typed");
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, PushInt32(2))), 65);
  IoReadStr(nullptr, nullptr, Str("-.001"));  // already passed: 0, never -1 ("none")
  EXPECT_EQ(ValueToInt32(IoGetX(nullptr)), 4);
  EXPECT_EQ(ValueToInt32(IoGetY(nullptr)), 9);
  EXPECT_EQ(TextOf(IoGetKEY(nullptr)), "typed");
  EXPECT_EQ(TextOf(IoGetZA(nullptr)), "typed");
  EXPECT_EQ(TextOf(IoGetZB(nullptr)), "typed");
  EXPECT_EQ(ValueToInt32(GetZEOF()), 1);
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"read:3:500", "read:-1:-1", "readchar:2000", "read:-1:0", "getx", "gety",
                                                   "getkey", "getza", "getzb", "zeof"}));
  // A number image written by the host comes back as that number.
  gHost.image = {0xFF, 0xFF, 7, 0, 0, 0};
  EXPECT_EQ(test::Describe(IoGetKEY(nullptr)), test::Describe(PushInt32(7)));
}

TEST_F(HostDeviceTest, AbsentCallbacksLeaveTheDefaults) {
  Open(false);  // DevWriteStr only
  IoWriteStr(Str("x"));
  IoWriteNL();
  IoWriteFF();
  IoWriteTAB(PushInt32(5));
  // The new line, form feed and tab are dropped, not sent through DevWriteStr as characters.
  EXPECT_EQ(gHost.calls, std::vector<std::string>{"write:x"});
  EXPECT_EQ(ValueToInt32(IoGetX(nullptr)), 0);
  // A missing read callback isn't an end of input: the result is empty and nothing is raised,
  // although trapOnEof is 1.
  EXPECT_EQ(TextOf(IoReadStr(nullptr, nullptr, nullptr)), "");
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, nullptr)), -1);
  EXPECT_EQ(ValueToInt32(GetZEOF()), 0);
}

TEST_F(HostDeviceTest, StatusesBecomeTheirErrors) {
  Open();
  struct Case {
    DeviceStatus status;
    ZErrorCode code;
    const char* place;
  };
  // The status alone picks the error, whatever the call was. With status 1 even a write raises
  // READ, which is why each case runs both a write and a getter.
  for (const Case& c : {Case{1, ZErrorCode::Read, "rt_dev_dll*54"}, Case{2, ZErrorCode::Write, "rt_dev_dll*56"},
                        Case{3, ZErrorCode::EndOfFile, "rt_dev_dll*58"}, Case{4, ZErrorCode::Device, "rt_dev_dll*60"}}) {
    gHost.status = c.status;
    EXPECT_TRUE(Raises([] { IoWriteStr(Str("x")); }, c.code, c.place)) << c.status;
    EXPECT_TRUE(Raises([] { IoGetX(nullptr); }, c.code, c.place)) << c.status;
  }
  // Any other status is the user-named error DLLDEVICE<n>.
  gHost.status = 7;
  EXPECT_THROW(IoWriteNL(), mexception);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::ZTrap));
  EXPECT_NE(TextOf(GetZError()).find("DLLDEVICE7"), std::string::npos) << TextOf(GetZError());
}

TEST_F(HostDeviceTest, EndOfInputOnReadsFollowsTrapOnEof) {
  Open();
  gHost.status = DeviceStatusEndOfInput;
  // Reads handle the end of input themselves, so the place differs from the one the other calls
  // report for an end of file.
  EXPECT_TRUE(Raises([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::EndOfFile, "rt_dev_dll*227"));
  EXPECT_TRUE(Raises([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::EndOfFile, "rt_dev_dll*273"));
  job_->trapOnEof = 0;
  // The host did write "typed" and 65 before it answered, yet the reads give "" and -1: the status
  // decides, not the buffer.
  EXPECT_EQ(TextOf(IoReadStr(nullptr, nullptr, nullptr)), "");
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, nullptr)), -1);
}

TEST_F(HostDeviceTest, AFaultingHostOrABadImageIsADeviceError) {
  Open();
  gHost.fault = true;
  // The exception doesn't pass through the device. It ends as the same error, at the same place,
  // as status 4.
  EXPECT_TRUE(Raises([] { IoWriteStr(Str("x")); }, ZErrorCode::Device, "rt_dev_dll*60"));
  EXPECT_TRUE(Raises([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Device, "rt_dev_dll*60"));
  gHost.fault = false;
  // A head that is neither a string nor a number cannot be read back.
  gHost.image = {0xFC, 0xFF, 0, 0};
  // The callback itself reports success here, so the error comes from checking the image.
  EXPECT_TRUE(Raises([] { IoGetZB(nullptr); }, ZErrorCode::Device, "rt_dev_dll*60"));
  // The VM goes on: the next call works.
  gHost.image = StringImage("ok");
  EXPECT_EQ(TextOf(IoGetZB(nullptr)), "ok");
}

// A host read that waits for its user returns when a break comes (the host
// saw Ctrl+C); the break pending then ends the READ with INTERRUPT instead of
// delivering what the read gave, on the job's thread only.
TEST_F(HostDeviceTest, ABreakPendingWhenAHostReadReturnsEndsTheRead) {
  Open();
  ThreadContext* thread = CurrentThreadContext() != nullptr ? CurrentThreadContext() : CreateThreadContext();
  // The context may have existed before this test, so its setting is put back at the end.
  const uint32_t wasInterruptible = thread->interruptible;
  thread->interruptible = 1;
  SetBreakFlag(1);
  EXPECT_TRUE(Raises([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  // Raising INTERRUPT uses up the break, so it must be set again for the next case.
  EXPECT_EQ(BreakFlagValue(), 0u);
  SetBreakFlag(1);
  gHost.status = DeviceStatusEndOfInput;  // the break wins over the end of input
  EXPECT_TRUE(Raises([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  // The break was pending before either read began, yet both reached the host: it is looked at
  // after the callback returns.
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"read:-1:-1", "readchar:-1"}));
  // Without a break the read delivers; a daemon thread leaves a break alone.
  gHost.status = DeviceStatusDone;
  EXPECT_EQ(TextOf(IoReadStr(nullptr, nullptr, nullptr)), "typed");
  thread->interruptible = 0;
  SetBreakFlag(1);
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, nullptr)), 65);
  EXPECT_EQ(BreakFlagValue(), 1u);
  // The flag is still set, as just checked, and would otherwise reach later tests.
  SetBreakFlag(0);
  thread->interruptible = wasInterruptible;
}

TEST_F(HostDeviceTest, UseOfThePrincipalDeviceReachesTheHost) {
  Open();
  DeviceParam pairs[1] = {{Str("WIDTH"), PushInt32(80)}};
  UseDevice(PushInt32(0), pairs, 1, nullptr);
  // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
  ASSERT_FALSE(gHost.calls.empty());
  EXPECT_EQ(gHost.calls.back(), "use:1:none");
}

}  // namespace
}  // namespace orx
