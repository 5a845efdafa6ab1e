// Helpers shared by the device-table, null-device and device-parameter
// tests: a fixture with a fresh device table whose record 0 is a stand-in
// principal device, and a recording device kind whose slots log every call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/value_test_support.h"
#include "dev/rt_dev.h"
#include "func/orx_f_utils.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {

// What the recording device's slots were called with, in order.
struct DeviceLog {
  std::vector<std::string> calls;
  int32_t x = 0;               // what GetX reports
  bool failClose = false;      // Close raises DEVICE (at OpenUnknownKind's place)
  bool failUse = false;        // Use raises DEVICE
};

inline DeviceLog gDeviceLog;

inline void RecordWriteStr(DeviceRecord*, const ORXValue* v) {
  gDeviceLog.calls.push_back("W:" + TextOf(v));
}
inline void RecordWriteNL(DeviceRecord*) { gDeviceLog.calls.push_back("NL"); }
inline void RecordWriteFF(DeviceRecord*) { gDeviceLog.calls.push_back("FF"); }
inline void RecordWriteChar(DeviceRecord*, const ORXValue* v) {
  gDeviceLog.calls.push_back("C:" + Describe(v));
}
inline void RecordWriteTAB(DeviceRecord*, const ORXValue* v) {
  gDeviceLog.calls.push_back("T:" + Describe(v));
}
inline const ORXValue* RecordGetX(DeviceRecord*, CompileContext*) { return PushInt32(gDeviceLog.x); }
inline const ORXValue* RecordGetY(DeviceRecord*, CompileContext*) { return PushInt32(7); }
inline void RecordSetX(DeviceRecord*, const ORXValue* v) {
  gDeviceLog.calls.push_back("SX:" + Describe(v));
}
inline void RecordSetY(DeviceRecord*, const ORXValue* v) {
  gDeviceLog.calls.push_back("SY:" + Describe(v));
}
inline const ORXValue* RecordReadStr(DeviceRecord*, CompileContext*, const ORXValue* length,
                                     const ORXValue* timeout) {
  gDeviceLog.calls.push_back("R:" + (length ? Describe(length) : std::string("none")) + ":" +
                             (timeout ? Describe(timeout) : std::string("none")));
  return Str("read");
}
inline void RecordClose(DeviceRecord*, const DeviceParams*, uint32_t count) {
  gDeviceLog.calls.push_back("CLOSE:" + std::to_string(count));
  if (gDeviceLog.failClose) throw RaiseZError(ZErrorCode::Device, place::OpenUnknownKind);
}
inline void RecordUse(DeviceRecord*, const DeviceParams*, uint32_t count, const ORXValue* mnemonic) {
  gDeviceLog.calls.push_back("USE:" + std::to_string(count) + ":" +
                             (mnemonic ? TextOf(mnemonic) : std::string("none")));
  if (gDeviceLog.failUse) throw RaiseZError(ZErrorCode::Device, place::OpenUnknownKind);
}

// A device of the recording kind, opened straight through AllocDevice.
inline DeviceRecord* OpenRecordingDevice(const std::string& name) {
  DeviceRecord* d = AllocDevice(Str(name));
  d->ops.WriteStr = RecordWriteStr;
  d->ops.WriteNL = RecordWriteNL;
  d->ops.WriteFF = RecordWriteFF;
  d->ops.WriteChar = RecordWriteChar;
  d->ops.WriteTAB = RecordWriteTAB;
  d->ops.GetX = RecordGetX;
  d->ops.GetY = RecordGetY;
  d->ops.SetX = RecordSetX;
  d->ops.SetY = RecordSetY;
  d->ops.ReadStr = RecordReadStr;
  d->ops.Close = RecordClose;
  d->ops.Use = RecordUse;
  return d;
}

// A fresh table of `tableSize` records whose record 0 is "|DLL|", principal
// and current, with no slots (the host-callback kind is not needed here).
class DeviceTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    CreateJobRecord();
    ClearECode();
    gDeviceLog = DeviceLog{};
    InitDeviceTable(tableSize_, nameSize_);
    SetPrincipalDevice(AllocDevice(Str("|DLL|")));
  }
  void TearDown() override {
    FreeDeviceTable();
    ValueTest::TearDown();
  }

  static std::string Name(DeviceRecord* d) { return d == nullptr ? "<none>" : DeviceNameText(d); }
  static std::string ECode() { return TextOf(GetECode()); }

  uint32_t tableSize_ = 16;
  uint32_t nameSize_ = 400;
};

}  // namespace orx::test
