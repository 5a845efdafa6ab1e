// rt_dev_com.cpp - see rt_dev_com.h.
#include "dev/rt_dev_com.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenComDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenComDevice); }

}  // namespace orx
