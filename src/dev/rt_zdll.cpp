// rt_zdll.cpp - see rt_zdll.h.
#include "dev/rt_zdll.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenZDevice(const ORXValue*, const DeviceParams*, uint32_t, int32_t) {
  ORX_UNIMPLEMENTED(UnimplOpenZDevice);
}

int32_t ZDeviceGetZEOF(DeviceRecord*) { ORX_UNIMPLEMENTED(UnimplZDeviceGetZEOF); }

}  // namespace orx
