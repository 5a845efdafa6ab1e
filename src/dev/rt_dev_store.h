// rt_dev_store.h - the variable-store device: a "|STORE|" name reads and
// writes one level of an M array as a sequential file.
//
// The name. The text after "|STORE|" is a variable reference with at least
// one subscript, local or global, with or without an extended namespace, its
// subscripts written as string literals or numbers (the text is not an
// expression): |STORE|^TMP(12,0), |STORE|LINES(""). The subscripts before the last
// fix the array level; the last one is where the device starts. Every node
// the device touches is that reference with its last subscript replaced by
// the device's position, read and SET through the reference dispatchers, so
// each access behaves as the same access from M code would (checks,
// transactions, read-only databases, the naked indicator).
//
// OPEN name:(MODE:TERM:EOL), USE name:(MODE:TERM:EOL), CLOSE name.
//   MODE  letters, case ignored, each applied in order: B binary mode (write
//         column 0), T text mode (the default), R reading, W writing (the
//         default; R and W exclude each other, the last one wins). R moves
//         the position back to the name's last subscript; W while reading
//         cuts the current node to the bytes already read, so writing goes
//         on where reading stopped.
//   TERM  the terminator of binary-mode READs (taken only in binary mode;
//         "" removes it).
//   EOL   1 (the default): in text mode every node is one line, WRITE ! and
//         READ move from node to node; 0: the nodes are consecutive pieces
//         of one byte stream (line ends written as CR LF in text mode, LF in
//         binary mode).
// OPEN empties the node at the name's last subscript when writing and starts
// at the node after it. Moving on from a position takes the next node of the
// level in collation order, or position+1 when there is none.
//
// READ reports the end of the data ($ZEOF 1, and ENDOFFILE when the job's
// TrapOnEof switch is on) when nothing is left in the current node and no
// later node exists. A READ never moves backwards in collation order: after
// the last node of a level with string subscripts (where position+1, a
// number, would collate before them) it stays at the end instead of starting
// over at the first node. READ timeouts are accepted and not used; $TEST is
// not changed. $KEY is the line end (CR LF or LF) or terminator that ended
// the last READ; $X, $Y, $ZA and $ZB are 0.
//
// A failed OPEN (a structured system variable, no subscript, no name) opens
// nothing: a timed OPEN sets $TEST to 0 and a later USE reports NOTOPEN. A
// name that does not parse, a bad subscript and the errors of the variable
// layers raise their own errors from OPEN, which then leaves nothing open.
// An error of a READ or WRITE leaves the device open at the position it had.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

// The kind open called by OpenDevice for names with the "|STORE|" prefix:
// the new record, or null when the name names no variable the device can use.
DeviceRecord* OpenStoreDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

// The device's current position (its last subscript) as a pushed value, and
// the bytes of the current node already read; null and 0 for a record that
// is not a store (tests and diagnostics).
const ORXValue* StorePosition(DeviceRecord* device);
uint32_t StoreReadOffset(DeviceRecord* device);

}  // namespace orx
