// rt_dev_null.cpp - the null device (see rt_dev_null.h).
#include "dev/rt_dev_null.h"

#include "func/orx_f_utils.h"

namespace orx {

namespace {

constexpr uint8_t kInt32MinusOneImage[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

DeviceRecord* OpenNullDevice(const ORXValue* name) {
  DeviceRecord* device = AllocDevice(name);
  // The slots not set here keep what AllocDevice put in them.
  device->ops.ReadStr = NullReadStr;
  device->ops.ReadChar = NullReadChar;
  return device;
}

const ORXValue* NullReadStr(DeviceRecord*, CompileContext*, const ORXValue*,
                            const ORXValue* timeout) {
  // Only the presence of a time-out counts, its value is not looked at: READ x:0 also sets $TEST
  // to 1, and without a time-out $TEST keeps its old value.
  if (timeout != nullptr) WriteTest(1);
  return EmptyValue();
}

const ORXValue* NullReadChar(DeviceRecord*, CompileContext*, const ORXValue* timeout) {
  if (timeout != nullptr) WriteTest(1);
  return AsValue(kInt32MinusOneImage);
}

}  // namespace orx
