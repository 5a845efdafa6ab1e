// rt_dev_com.cpp - see rt_dev_com.h.
#include "dev/rt_dev_com.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenComDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenComDevice); }

// No serial port can be open yet, so the current device is never one.
const ORXValue* ComWaitEvent(const ORXValue*, const ORXValue*) {
  throw RaiseZError(ZErrorCode::Function, place::ComWaitEventNotCom);
}
const ORXValue* ComEscapeFunction(const ORXValue*) {
  throw RaiseZError(ZErrorCode::Function, place::ComEscapeFunctionNotCom);
}
const ORXValue* ComModemStatus() { throw RaiseZError(ZErrorCode::Function, place::ComModemStatusNotCom); }

}  // namespace orx
