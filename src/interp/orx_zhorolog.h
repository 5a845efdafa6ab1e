// orx_zhorolog.h - two small run-time services of the interpreter:
// $ZHOROLOG, the seconds since the VM was created, and ZPRINT, which prints
// lines of a routine's stored source on the current device.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// $ZHOROLOG: the seconds elapsed since the system area took its time base,
// as text with at most six decimals and no trailing zeros after the point
// (the point itself stays: "12.", "12.5", "0.25"). Pushed on the string
// stack. Without a time base (no system area) the int32 0.
const ORXValue* GetZHorolog();

// The text of `ticks` counter ticks at `frequency` ticks per second (a
// frequency below 1 counts as 1), formatted as $ZHOROLOG shows it; pushed.
const ORXValue* PushZHorologText(int64_t ticks, int64_t frequency);

// One side of a ZPRINT argument: the parts of an entry reference, each a
// value or null. `to` never has a namespace or a routine.
struct ZPrintLineRef {
  const ORXValue* label = nullptr;
  const ORXValue* offset = nullptr;
  const ORXValue* nameSpace = nullptr;
  const ORXValue* routine = nullptr;
};

// ZPRINT: without records (both null) the whole current routine; with them
// the lines from `from` to `to` of the routine `from` names (else the
// current one). Lines come from ^|namespace|ROUTINE(routine,n) and are
// written with the current device's write-string and new-line operations,
// up to the first missing line. A routine, label or line that does not
// exist prints nothing and is no error. The naked indicator and the string
// stack are as before on every way out; errors of the global reads and of
// the device propagate.
void ZPrintCommand(const ZPrintLineRef* from, const ZPrintLineRef* to);

}  // namespace orx
