// rt_stamp.h - the process's stamp generator: the never-decreasing 64-bit
// time marks that name transactions, journal files and backups.
//
// A Stamp is (seconds since 1970-01-01 UTC, 32 bits) x 2^32 + a sequence.
// Within one second the sequence counts up; a clock that goes back does not
// make stamps go back (the generator keeps its own second); more than
// 2^31 - 3 stamps in one second borrow the next second. The generator's
// state lives in the system area (a process-wide one stands in before the
// area exists) and is guarded by spin lock 9 (mutex_tsn). Any thread.
#pragma once

#include <cstdint>

namespace orx {

// The next stamp, larger than every stamp handed out before in this process.
uint64_t NewStamp();

// Raises the generator to `stamp` (a journal reopened with newer stamps):
// a later second makes the generator take that second with sequence 1; the
// same second with a larger sequence takes that sequence; anything else
// changes nothing.
void AdvanceStamp(uint64_t stamp);

namespace stamp_testing {
// Replaces the clock (seconds since 1970) the generator reads; null puts
// the wall clock back.
using StampClock = int32_t (*)();
void SetStampClock(StampClock clock);
}  // namespace stamp_testing

}  // namespace orx
