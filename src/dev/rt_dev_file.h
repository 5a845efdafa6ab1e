// rt_dev_file.h - the file device: a "|FILE|" name followed by a path;
// sequential and positioned access to an operating-system file.
//
// OPEN "|FILE|path":(mode:share:term) with the keywords MODE, SHARE, TERM and
// TRUNCATE. MODE letters (any case, others ignored): R readable, W writable
// (creates a missing file unless E or N), A position at the end (creates a
// missing file unless E or N; no write access by itself), B binary, T text,
// E existing file only, N create or empty (of E and N the last counts).
// Without R and W the device is readable only. SHARE: R share reading
// (default), W share writing, E share nothing; Linux has no mandatory share
// modes, so they are whole-file advisory locks taken at OPEN without waiting:
// E an exclusive one, R and W a shared one, so an E opener and any other
// opener keep each other out. A failed open returns null (a timed OPEN sets
// $TEST to 0), as does a path holding a NUL byte or naming a directory.
//
// Reads go through a 32 KB read-ahead buffer; writes go straight to the file
// after giving back the unread part of the buffer. Text mode: WRITE ! writes
// CR LF, a READ ends at LF (a CR before it is dropped too) and $KEY becomes
// CR LF or LF. Binary mode: WRITE ! writes LF, a READ ends when the input
// ends with the TERM text (found by TerminatorMatcher, so "ab" is found in
// "aab"), which becomes $KEY; without TERM only the length or the end of the
// file ends it. Bytes pass unchanged: there is no code-page conversion.
//
// USE: TRUNCATE (alone: at the current position; with a value: at that
// offset), LOCK with SIZE, POS and OFFSET (E exclusive, S shared, U unlock;
// waits, polling the break flag, until the range is free), POS with OFFSET
// (0 start, 1 current, 2 end), MODE (B, T, R, W) and TERM. CLOSE: TRUNCATE,
// DELETE, RENAME. Positions are always the logical position, where the next
// READ or WRITE takes place (never the end of the read-ahead). Every failure
// of the file system (truncate, seek, lock, flush, close, delete, rename) is
// reported as 9 DEVICE with the system's text; CLOSE frees the device first.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

// The read-ahead buffer's size.
inline constexpr uint32_t kFileReadBufferSize = 32768;

DeviceRecord* OpenFileDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

// $VIEW("DEV",8[,name]): the file position of the current device (name
// null) or of the named open device, as an int64 value. 8 FUNCTION when the
// device is not a file device, 35 NOTOPEN when the named device is not open.
const ORXValue* FileDevicePosition(const ORXValue* name);

}  // namespace orx
