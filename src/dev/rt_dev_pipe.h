// rt_dev_pipe.h - the pipe device: a "|PIPE|" name runs the rest of the name as a command whose
// standard input and output M writes and reads.
//
// The kind's open is called by OpenDevice (rt_dev.h) for names with this
// kind's prefix; it returns the new record, or null when the device could
// not be opened (a timed OPEN then sets $TEST to 0). Job thread only.
//
// Not built yet: the open raises 11 UNIMPLEMENTED from its own place.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

DeviceRecord* OpenPipeDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

}  // namespace orx
