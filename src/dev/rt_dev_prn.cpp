// rt_dev_prn.cpp - see rt_dev_prn.h.
#include "dev/rt_dev_prn.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenPrnDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenPrnDevice); }

}  // namespace orx
