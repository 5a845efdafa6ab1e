// rt_dev_com.h - the serial-port device: a "|COM|" name opens a serial port.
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

DeviceRecord* OpenComDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

// $VIEW("DEV",5,mask[,timeout]): waits on the current device, a serial
// port, for the port events of the mask (timeout null: no time limit); the
// events that occurred, 0 on time-out or for mask 0.
const ORXValue* ComWaitEvent(const ORXValue* mask, const ORXValue* timeout);
// $VIEW("DEV",6,code): applies an escape function to the current serial port.
const ORXValue* ComEscapeFunction(const ORXValue* code);
// $VIEW("DEV",7): the modem status bits of the current serial port.
const ORXValue* ComModemStatus();
// Each of the three raises FUNCTION when the current device is not a serial
// port.

}  // namespace orx
