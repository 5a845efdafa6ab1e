// rt_dev_file.cpp - see rt_dev_file.h.
#include "dev/rt_dev_file.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenFileDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenFileDevice); }

}  // namespace orx
