// rt_dev_tcp.cpp - see rt_dev_tcp.h.
#include "dev/rt_dev_tcp.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenTcpDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenTcpDevice); }

}  // namespace orx
