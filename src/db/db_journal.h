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

// KILL of a node that had a value (type 7): the reference, then the old
// value's image. Written only while the job's journaling switch is on.
void JournalKillValue(const ORXValue* reference, const ORXValue* oldValue, const uint8_t* key,
                      int32_t keyLength);
// KILL of a node without a value (type 10): the reference. Written only
// while the job's journaling switch is on.
void JournalKill(const ORXValue* reference, const uint8_t* key, int32_t keyLength);

namespace db_journal_testing {
// Tests only: when set, receives every record handed to JournalAppend (its
// bytes and length) before the append itself. Set and cleared while no other
// thread appends.
using AppendHook = void (*)(const uint8_t* record, uint32_t length, void* context);
void SetAppendHook(AppendHook hook, void* context);
}  // namespace db_journal_testing

}  // namespace orx
