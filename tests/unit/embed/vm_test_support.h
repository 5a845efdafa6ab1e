// vm_test_support.h - what the tests of the interface table share: value
// images made by the test (strings of any length, typed numbers, a
// reference), a buffer with room for the largest image, the host device
// callbacks that collect the VM's output, and a fixture that runs a VM on a
// fresh datafile in a scratch directory.
//
// Only one VM exists in a process, and the device callbacks get no user
// pointer, so the collected output is a process-wide string that the
// fixture empties after each creation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../core/value_test_support.h"
#include "../platform/test_tmp.h"
#include "core/rt_job.h"
#include "db/db_struct.h"
#include "embed/orx_vm.h"
#include "orvexlet.h"
#include "rt_var.h"

namespace orx::test {

// A value buffer with room for the largest image.
struct ValueBuffer {
  alignas(8) uint8_t bytes[kMaxValueImage + 8] = {};
  ORXValue* v() { return reinterpret_cast<ORXValue*>(bytes); }
};

// A value image owned by the test: a string, an int32, an int64, a double,
// or a bare reference head. The words keep the image 8-aligned, and a string
// gets as many as its length needs, so the longest line fits.
class Val {
 public:
  const ORXValue* v() const { return reinterpret_cast<const ORXValue*>(words_.data()); }

  static Val Str(const std::string& s) {
    EXPECT_LE(s.size(), size_t{kMaxStringLength}) << "no string image is this long";
    const uint16_t n = static_cast<uint16_t>(s.size());
    Val r(2 + s.size());
    std::memcpy(r.bytes(), &n, 2);
    if (!s.empty()) std::memcpy(r.bytes() + 2, s.data(), s.size());
    return r;
  }
  static Val I32(int32_t x) { return Typed(kHeadInt32, x); }
  static Val I64(int64_t x) { return Typed(kHeadInt64, x); }
  static Val Dbl(double x) { return Typed(kHeadDouble, x); }
  // A reference head with a zero body: an image no entry takes as a
  // subscript, an argument or a value.
  static Val Ref() { return Typed(kHeadReference, uint64_t{0}); }

 private:
  explicit Val(size_t size) : words_((size + 7) / 8, 0) {}
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }

  template <class T>
  static Val Typed(uint16_t head, T x) {
    Val r(2 + sizeof(T));
    std::memcpy(r.bytes(), &head, 2);
    std::memcpy(r.bytes() + 2, &x, sizeof(T));
    return r;
  }

  std::vector<uint64_t> words_;
};

// What the VM wrote through the host's device callbacks.
inline std::string gOutput;

inline DeviceStatus CaptureWrite(VMInterface*, const ORXValue* value) {
  gOutput += TextOf(value);
  return DeviceStatusDone;
}
inline DeviceStatus CaptureNL(VMInterface*) {
  gOutput += "\n";
  return DeviceStatusDone;
}
inline DeviceStatus CaptureChar(VMInterface*, int32_t code) {
  gOutput += static_cast<char>(code);
  return DeviceStatusDone;
}

// Settings for a VM on `path` (which must outlive them) with a small cache
// and the capture callbacks as its principal device.
inline VMSettings CaptureSettings(const std::string& path) {
  VMSettings s;
  GetDefaultSettingsVM(&s);
  s.DataFile = path.c_str();
  s.DBCacheSize = 2;
  s.DevWriteStr = &CaptureWrite;
  s.DevWriteNL = &CaptureNL;
  s.DevWriteChar = &CaptureChar;
  return s;
}

// A VM created on a datafile of its own, with the capture callbacks as its
// principal device. The datafile is made once per test, so Restart brings
// the VM back (read-only or not) on the same data. A fixture whose tests
// act inside a write passes its own write callback; it should still append
// the written text to gOutput.
class VMTest : public ::testing::Test {
 protected:
  explicit VMTest(const char* fileName, DevWriteStrCallback write = &CaptureWrite)
      : fileName_(fileName), write_(write) {}

  void SetUp() override { Start(false); }
  void TearDown() override {
    if (started_) FreeOrvexletVM();
    started_ = false;
  }

  void Start(bool readOnly) {
    ASSERT_FALSE(IsVMCreated());
    path_ = dir_.File(fileName_);
    if (!created_ && !platform::FileExists(path_)) CreateDatabaseFile(path_, 2);
    created_ = true;
    VMSettings s = CaptureSettings(path_);
    s.ReadOnly = readOnly ? 1 : 0;
    s.DevWriteStr = write_;
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    started_ = true;
    vm_ = s.Interface;
    ASSERT_NE(vm_, nullptr);
    gOutput.clear();
  }
  void Restart(bool readOnly) {
    FreeOrvexletVM();
    started_ = false;
    Start(readOnly);
  }

  // Runs one line through Execute.
  VMStatus Exec(const std::string& line) {
    const Val v = Val::Str(line);
    return vm_->Execute(v.v());
  }
  // Evaluates an expression; *out gets the result's text, or "" when Eval
  // left the buffer alone.
  VMStatus EvalText(const std::string& expr, std::string* out) {
    const Val v = Val::Str(expr);
    ValueBuffer result;
    const VMStatus st = vm_->Eval(v.v(), result.v());
    *out = TextOf(result.v());
    return st;
  }
  // The text of an expression that must evaluate.
  std::string EvalText(const std::string& expr) {
    std::string out;
    EXPECT_EQ(EvalText(expr, &out), VMStatusSuccess) << expr;
    return out;
  }
  // The text GetError gives.
  std::string Error() {
    ValueBuffer b;
    vm_->GetError(b.v());
    return TextOf(b.v());
  }
  uint32_t Level() { return CurrentJobRecord()->frameLevel; }
  // Stores routine `name` line by line through SetGlobal (^ROUTINE(name,i)
  // and the count in ^ROUTINE(name)) and compiles it with $VIEW; the local
  // variables are left as they were.
  void DefineRoutine(const std::string& name, const std::vector<std::string>& lines) {
    const Val routine = Val::Str(name);
    for (size_t i = 0; i < lines.size(); ++i) {
      const Val n = Val::I32(static_cast<int32_t>(i + 1));
      const Val text = Val::Str(lines[i]);
      const ORXValue* subs[] = {routine.v(), n.v()};
      ASSERT_EQ(vm_->SetGlobal("ROUTINE", nullptr, 2, subs, text.v()), VMStatusSuccess) << lines[i];
    }
    const Val count = Val::I32(static_cast<int32_t>(lines.size()));
    const ORXValue* top[] = {routine.v()};
    ASSERT_EQ(vm_->SetGlobal("ROUTINE", nullptr, 1, top, count.v()), VMStatusSuccess);
    ASSERT_EQ(Exec("N %C S %C=$VIEW(\"ROU\",\"c\",\"" + name + "\")"), VMStatusSuccess) << Error();
  }

  platform::testing::TempDir dir_;
  std::string path_;
  VMInterface* vm_ = nullptr;

 private:
  const char* fileName_;
  DevWriteStrCallback write_;
  bool created_ = false;
  bool started_ = false;
};

}  // namespace orx::test
