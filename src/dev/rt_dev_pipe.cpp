// rt_dev_pipe.cpp - see rt_dev_pipe.h.
#include "dev/rt_dev_pipe.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenPipeDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenPipeDevice); }

}  // namespace orx
