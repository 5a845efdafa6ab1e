// rt_dev_null.h - the null device: swallows output, gives empty input.
//
// Any name beginning "|NULL|" opens one (several at once, each its own
// record). It has no parameters and no kind state: only the two read slots
// are filled, so every WRITE form, USE and CLOSE do nothing and $X, $Y, $KEY,
// $ZA, $ZB and $ZEOF read 0. Reads return at once; a timed read sets $TEST to
// 1. Job thread only.
#pragma once

#include "dev/rt_dev.h"

namespace orx {

// The kind open: a record for the name (OPEN's parameters are ignored), or
// 10 DEVICELIMIT from AllocDevice when the table is full.
DeviceRecord* OpenNullDevice(const ORXValue* name);
// READ x: the empty string; $TEST 1 when a time-out was given.
const ORXValue* NullReadStr(DeviceRecord* device, CompileContext* context,
                            const ORXValue* maxLength, const ORXValue* timeout);
// READ *x: int32 -1; $TEST 1 when a time-out was given.
const ORXValue* NullReadChar(DeviceRecord* device, CompileContext* context,
                             const ORXValue* timeout);

}  // namespace orx
