// rt_dev_store.cpp - see rt_dev_store.h.
#include "dev/rt_dev_store.h"

#include "rt_error.h"

namespace orx {

DeviceRecord* OpenStoreDevice(const ORXValue*, const DeviceParams*, uint32_t) { ORX_UNIMPLEMENTED(UnimplOpenStoreDevice); }

}  // namespace orx
