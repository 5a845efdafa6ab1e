// rt_zdll.h - external device libraries: a device whose name begins "|Z" or
// "|z" is served by a library of its own (see orvexlet.h, GetZDevice).
//
// OpenZDevice is called by OpenDevice (dev/rt_dev.h) with the OPEN's
// parameters and its time-out in milliseconds (-1 when none); it returns the
// new record or null when the device was not opened. ZDeviceGetZEOF gives
// $ZEOF of such a device. Job thread only.
//
// Not built yet: both raise 11 UNIMPLEMENTED from their own places.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

DeviceRecord* OpenZDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                          int32_t timeoutMs);
int32_t ZDeviceGetZEOF(DeviceRecord* device);

}  // namespace orx
