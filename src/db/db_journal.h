// db_journal.h - the journal: its records, the journal buffer they are
// appended to, and the builders that turn a change of a global into a
// record (db_journal_rec.cpp).
//
// JournalRecord (little-endian; the length counts the whole record, header
// included, but not the u32 copy of the length that the buffer and the file
// add behind it):
//
//   offset  size    field
//   0       4       length n
//   4       4       type (JournalRecordType)
//   8       4       operating-system id of the writing thread
//   12      8       the writing job's transaction stamp (0 in markers)
//   20      n - 20  payload, by type
//
// JournalReference, the first part of every data payload:
//
//   u16 length + bytes   namespace (the job's current namespace when the
//                        reference names none)
//   u16 length + bytes   global name, without the caret
//   u8                   subscript count
//   ...                  the EncodedKey of the subscripts
//
// Value images in payloads are whole ORXValue images (u16 head, then the
// bytes of a string or of a number).
//
// Who writes: the builders run on the job's thread and assemble data records
// in one process-wide scratch area, which needs no lock because no other
// thread builds data records; JournalAppend hands the record to the journal
// buffer. The journal daemon owns the journal files and empties the buffer;
// a record reaches the buffer only while a journal daemon runs. Without one
// (journaling off, a read-only VM) JournalAppend drops the record and
// returns at once, so no job ever waits for room that nobody would make.
#pragma once

#include <cstdint>

#include "db/rt_gbl_key.h"
#include "rt_var.h"

namespace orx {

namespace journal_layout {
inline constexpr uint32_t kLengthOffset = 0;
inline constexpr uint32_t kTypeOffset = 4;
inline constexpr uint32_t kThreadOffset = 8;
inline constexpr uint32_t kStampOffset = 12;
inline constexpr uint32_t kHeaderSize = 20;
static_assert(kStampOffset + 8 == kHeaderSize);
}  // namespace journal_layout

enum JournalRecordType : uint32_t {
  kJournalTStart = 1,
  kJournalTStartNested = 2,
  kJournalSetReplace = 4,
  kJournalIncrement = 5,
  kJournalTCommit = 6,
  kJournalKillValue = 7,
  kJournalRollback = 8,
  kJournalKill = 10,
  kJournalSetNew = 11,
  kJournalSetDelta = 12,
  kJournalSetBit = 13,
  kJournalMarker = 14,
  kJournalBackupMark = 15,
};

// The largest JournalReference: a namespace and a name of up to 32,767
// bytes each with their lengths, the count byte and the longest key.
inline constexpr uint32_t kMaxJournalReference = 2 * (2 + kMaxStringLength) + 1 + kKeyBufferSize;

// ---------------------------------------------------------------------------
// The journal buffer (db_journal.cpp).

// Whether a journal daemon runs to empty the journal buffer. The journal
// daemon sets it when it starts and clears it when it ends; any thread reads it.
bool JournalDaemonRunning();
void SetJournalDaemonRunning(bool running);

// Appends one record (its first u32 is its length) to the journal buffer.
// When no journal daemon runs, nothing is appended and it returns at once.
// Any thread; never fails for want of room (it waits for the daemon).
void JournalAppend(const uint8_t* record);

// Appends the marker record "no transaction was open here" (type 14, fields
// after the type: the thread id and stamp 0) for a job that enters its
// outermost transaction while no other job is in one. Any thread.
void JournalAppendJobMark(uint32_t threadId);

// ---------------------------------------------------------------------------
// Record builders (db_journal_rec.cpp). Job thread only.

// Writes the JournalReference of a ReferenceValue to destination (room for
// kMaxJournalReference bytes) and answers the bytes written. With keyLength
// not 0 the caller's encoded key of that length is copied; otherwise every
// subscript is encoded here (EncodeSubscript's errors).
uint32_t BuildJournalReference(uint8_t* destination, const ORXValue* reference, const uint8_t* key,
                               int32_t keyLength);

// SET that created a node (type 11): the reference, then the new value's
// image. Written only while the job's journaling switch is on.
void JournalSetNew(const ORXValue* reference, const ORXValue* newValue, const uint8_t* key,
                   int32_t keyLength);

// SET over an existing value. When both values are strings and they share
// at least 4 bytes as a common prefix p plus a common suffix s, the delta
// (type 12): the reference, then u16 p and the prefix, u16 a and the old
// middle, u16 b and the new middle, u16 s and the suffix (prefix and suffix
// are the old value's bytes). Otherwise the full record (type 4): the
// reference, the old image, the new image. p + s >= 4 is exactly "the delta
// costs no more than the two images" (old + new - p - s + 8 against
// old + new + 4), and a tie takes the delta. Written only while the job's
// journaling switch is on.
void JournalSetReplace(const ORXValue* reference, const ORXValue* oldValue, const ORXValue* newValue,
                       const uint8_t* key, int32_t keyLength);

// SET $BIT on a global (type 13): u32 bit position, byte old bit (0 when the
// node had no bit string), byte new bit, then the reference. Bits other than
// 0 are recorded as 1. Written only while the job's journaling switch is on.
void JournalSetBit(const ORXValue* reference, uint32_t bitPosition, int32_t oldBit, int32_t newBit,
                   const uint8_t* key, int32_t keyLength);

// $INCREMENT (type 5): the reference, then the image of the resulting value.
// Written whatever the job's journaling switch says: a restore sets the
// result again.
void JournalIncrement(const ORXValue* reference, const ORXValue* resultValue, const uint8_t* key,
                      int32_t keyLength);

// The transaction records, appended whatever the journaling switch and the
// database say; each carries the calling thread's id and the job's
// transaction stamp as it stands at the call.
// TSTART, by the $TLEVEL before the command: at 0 the outermost TSTART
// (type 1, no payload; the caller sets the job's new transaction stamp
// first), at 1 or more the nested one (type 2: u32 $TLEVEL before).
void JournalTransactionStart(uint32_t tlevelBefore);
// TCOMMIT (type 6): u32 $TLEVEL before the command; 1 ends the transaction.
void JournalTransactionCommit(uint32_t tlevelBefore);
// The job's transaction was rolled back (type 8, no payload).
void JournalRolledBack();

// KILL of a node that had a value (type 7): the reference, then the old
// value's image. Written only while the job's journaling switch is on.
void JournalKillValue(const ORXValue* reference, const ORXValue* oldValue, const uint8_t* key,
                      int32_t keyLength);
// KILL of a node without a value (type 10): the reference. Written only
// while the job's journaling switch is on.
void JournalKill(const ORXValue* reference, const uint8_t* key, int32_t keyLength);

// ---------------------------------------------------------------------------
// Reading records back. Job thread only.

// The JournalReference at the start of a data payload of payloadLength
// bytes, as a global ReferenceValue (kind 2) pushed on the string stack: the
// string stack is first cut back to mark (the caller's mark, at or below
// the top: a reader walking many records passes the same mark each time and
// so drops the previous record's reference), then copies of the namespace
// and the name, the decoded subscripts and the reference are pushed.
// *consumed receives the bytes the reference occupies, so that the value
// images after it are found at payload + *consumed. Every length is checked
// against the payload's end: a reference that runs past it, a namespace or
// name longer than a string, more than 63 subscripts or an encoded
// subscript longer than 252 bytes raise DATABASE (db_journal_rec*1).
// STRINGSTACK when the stack cannot hold the reference. After a raise the
// string stack stands at mark.
ORXValue* JournalRecordReference(const uint8_t* payload, uint32_t payloadLength, StringStackMark mark,
                                 uint32_t* consumed);

namespace db_journal_testing {
// Tests only: when set, receives every record handed to JournalAppend (its
// bytes and length) before the append itself. Set and cleared while no other
// thread appends.
using AppendHook = void (*)(const uint8_t* record, uint32_t length, void* context);
void SetAppendHook(AppendHook hook, void* context);
}  // namespace db_journal_testing

}  // namespace orx
