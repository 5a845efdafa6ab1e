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
#include <string>
#include <string_view>

#include "core/rt_gbl_key.h"
#include "rt_var.h"

namespace orx {

namespace journal_layout {
inline constexpr uint32_t kLengthOffset = 0;
inline constexpr uint32_t kTypeOffset = 4;
inline constexpr uint32_t kThreadOffset = 8;
inline constexpr uint32_t kStampOffset = 12;
inline constexpr uint32_t kHeaderSize = 20;
static_assert(kStampOffset + 8 == kHeaderSize);

// In the journal buffer and in a file every record is followed by a
// trailer: the CRC-32 of the record's n bytes, then a copy of n. A backward
// walk reads n at p - 4 and finds the record at p - kFrameTrailer - n; the
// check makes a changed byte anywhere in the record visible to every reader
// (framing alone only catches a changed length).
inline constexpr uint32_t kFrameCheckOffset = 0;       // in the trailer
inline constexpr uint32_t kFrameLengthCopyOffset = 4;  // in the trailer
inline constexpr uint32_t kFrameTrailer = 8;
static_assert(kFrameLengthCopyOffset + 4 == kFrameTrailer);
}  // namespace journal_layout

// The check a record carries in its trailer: the CRC-32 of its n bytes.
uint32_t JournalRecordCheck(const uint8_t* record, uint32_t n);
// Writes the record and its trailer at `out` (n + kFrameTrailer bytes).
void FrameJournalRecord(uint8_t* out, const uint8_t* record, uint32_t n);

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

// The data records: a SET, SET $BIT or KILL of a global, each carrying the
// node's old state (the records a rollback undoes, and the ones dropped when
// they repeat the buffer's last record).
inline bool IsJournalDataRecord(uint32_t type) {
  switch (type) {
    case kJournalSetReplace:
    case kJournalKillValue:
    case kJournalKill:
    case kJournalSetNew:
    case kJournalSetDelta:
    case kJournalSetBit:
      return true;
    default:
      return false;
  }
}

// The largest JournalReference: a namespace and a name of up to 32,767
// bytes each with their lengths, the count byte and the longest key.
inline constexpr uint32_t kMaxJournalReference = 2 * (2 + kMaxStringLength) + 1 + kKeyBufferSize;

// The largest record a builder writes: the header, the largest reference and
// a full SET record's two value images (a delta record of the same strings
// is never larger). Readers refuse any length above it.
inline constexpr uint32_t kMaxJournalRecord =
    journal_layout::kHeaderSize + kMaxJournalReference + 2 * kMaxValueImage + 8;

// ---------------------------------------------------------------------------
// Journal files.
//
// A journal file is the 4096-byte JournalFileHeader, then records, each
// followed by its trailer (the record's CRC-32, then a u32 copy of its
// length). Files form a chain through the
// predecessor and successor names in their headers; the current file (the
// one the journal daemon writes) has no successor. All files live in the
// journal directory and are named journal prefix + "YYYY-MM-DD.NNN" (local
// date, sequence of the day from 001; more digits past 999).
//
//   offset  size  field
//   0       4     version: 2 (records carry a check in their trailer);
//                 files of version 1 (no check) are not read
//   4       256   predecessor's file name (no folder), NUL-terminated; "" first
//   260     256   successor's file name, NUL-terminated; "" while current
//   516     8     "orxjrnl" and NUL: the only mark of a journal file
//   524     8     stamp: new at creation, renewed after every flush
//   532     3564  zero
namespace journal_file_layout {
inline constexpr uint32_t kVersionOffset = 0;
inline constexpr uint32_t kPredecessorOffset = 4;
inline constexpr uint32_t kSuccessorOffset = 260;
inline constexpr uint32_t kNameField = 256;
inline constexpr uint32_t kSignatureOffset = 516;
inline constexpr uint32_t kStampOffset = 524;
inline constexpr uint32_t kFieldsSize = 532;  // what readers of the fields read
inline constexpr uint32_t kHeaderSize = 4096;  // the first record's position
inline constexpr uint32_t kVersion = 2;
inline constexpr char kSignature[8] = "orxjrnl";
static_assert(kPredecessorOffset + kNameField == kSuccessorOffset);
static_assert(kSuccessorOffset + kNameField == kSignatureOffset);
static_assert(kSignatureOffset + sizeof kSignature == kStampOffset);
static_assert(kStampOffset + 8 == kFieldsSize);
}  // namespace journal_file_layout

// The commands the job and other threads send the journal daemon, through
// event slots 0 to 7 (slot = command - 1).
enum JournalCommand : int32_t {
  kJournalNothing = 0,   // WaitJournalCommand: nothing to do, wait again
  kJournalCheck = 1,     // re-examine the buffer (JournalDaemonCheck)
  kJournalFlush = 2,     // FlushJournalBuffer
  kJournalStop = 3,      // marker record, flush, end the daemon
  kJournalSwitch = 4,    // SwitchJournalFile
  kJournalTrim = 5,      // TrimJournal
  kJournalOpen = 6,      // OpenJournalFile
  kJournalClose = 7,     // CloseJournalFile
  kJournalTruncate = 8,  // empty the journal up to the requested point
};

// ---------------------------------------------------------------------------
// The journal buffer and the journal daemon (db_journal.cpp).
//
// The JournalBuffer is one per process: capacity (JournalCache MB times
// 1,048,576, less 24), used, then the framed records (each followed by its
// trailer) exactly as they will stand in the file, so a flush is one
// write of the buffer's head. Spin lock 5 guards it; it is held only for
// bookkeeping, never during file I/O. Lock order: 5, then 6, then 4.

// Whether a journal daemon runs to empty the journal buffer. The journal
// daemon sets it when it starts and clears it when it ends; any thread reads it.
bool JournalDaemonRunning();
void SetJournalDaemonRunning(bool running);
// Whether the last write of the journal failed (a full disk, an I/O error):
// set by the failure, cleared by the next write that succeeds. While it is
// set no change of a global is taken (RefuseChangesWhileNotWritten). Any
// thread.
bool JournalWriteFailing();

// Takes spin lock 5 for the calling thread: at once when the thread holds it
// already (count raised) or it is free, else within a timed wait of at most
// 200 ms. 1 when held, 0 when the time ran out.
uint32_t LockJournalBuffer();
// Takes spin lock 5, trying LockJournalBuffer again after CheckBreak and a
// 1 ms sleep until it is held (INTERRUPT on the interruptible job thread).
void LockJournalBufferWaiting();
void UnlockJournalBuffer() noexcept;

// Appends one record (its first u32 is its length) to the journal buffer.
// When no journal daemon runs, nothing is appended and it returns at once.
// A KILL or SET record (types 4, 7, 10, 11, 12, 13) equal in length and bytes
// to the buffer's last record is dropped as a duplicate. Past half the
// capacity the daemon is told to flush; a record that does not fit waits
// (CheckBreak, 1 ms sleeps) until the daemon has made room, so record order
// is kept. Any thread.
void JournalAppend(const uint8_t* record);

// Appends the marker record "no transaction was open here" (type 14, fields
// after the type: the thread id and stamp 0) for a job that enters its
// outermost transaction while no other job is in one. Any thread.
void JournalAppendJobMark(uint32_t threadId);

// Writes everything appended up to `target` (an appended total) into the
// current journal file before it returns, on the calling thread: a process
// killed afterwards loses none of it. The bytes are not synced here (the
// daemon syncs them within its next flush, which a power cut may beat).
// While the daemon has no file open or a truncate waits, the daemon is asked
// to write and waited for. True when written (or when no journal daemon
// runs); false when the journal could not be written (logged; every
// database read-only). Job thread; INTERRUPT while it waits.
bool WriteJournalThrough(uint64_t target);

// Sets the signalled word of event slot command - 1; commands outside 1 to 8
// do nothing. Any thread.
void SignalJournalDaemon(int32_t command);

// No transaction is open at this point of the journal (the outermost
// TCOMMIT, TROLLBACK): it becomes the quiescent point of later checkpoints.
// While a write daemon takes checkpoints nothing more happens: the journal
// keeps every record until a completed pass holds the transaction. Without
// one, the journal is emptied of everything appended up to now. Records
// appended later are kept: until the truncate has run, the daemon flushes no
// record beyond this point, and the truncate then removes the journal files
// holding the earlier ones. Sends command 8. Nothing happens while no
// journal daemon runs. Any thread.
void RequestJournalTruncate();

// ---------------------------------------------------------------------------
// Write-ahead order and checkpoints.
//
// A write-daemon pass may put a change into the datafile only when the
// journal records of that change are on disk, so that recovery can still
// undo a transaction that never committed. Records of a change are appended
// while the database lock is held, so a pass that has taken the lock and read
// CurrentJournalPosition().appended knows every record its blocks depend on.
// A completed pass then lets the journal drop what lies before its quiescent
// point (the last point at which no transaction was open): every
// transaction that ended before it is wholly in the datafile.

struct JournalPosition {
  uint64_t appended = 0;   // framed bytes ever appended to the buffer
  uint64_t quiescent = 0;  // appended at the last point no transaction was open
  uint64_t durable = 0;    // framed bytes ever written to a journal file and synced
};
// Lock-free: readable while the database lock is held. Any thread.
JournalPosition CurrentJournalPosition();
// Waits until everything appended up to `target` is synced in a journal file
// (asking the daemon to flush), at most `timeoutMs`. True at once when no
// journal daemon runs (nothing is appended then). False on time-out, for
// instance while a failed journal write keeps the records in the buffer.
bool WaitJournalDurable(uint64_t target, int64_t timeoutMs);
// After a completed write-daemon pass whose quiescent point was `mark`:
// journal files whose records all lie before it are deleted, and the oldest
// remaining file no longer names a predecessor. The journal daemon does it
// (command 8); any thread.
void RequestJournalCheckpointTrim(uint64_t mark);
// How many times the journal daemon has closed its file on request
// (command 7). A thread that must work on the journal files without the
// daemon notes the count, sends command 7 and waits for it to move on.
uint64_t JournalClosesServed();
// Whether a write daemon takes checkpoints: while one runs, TCOMMIT and
// TROLLBACK leave the journal to the checkpoints instead of emptying it.
void SetJournalCheckpointed(bool on);

// The job's transaction stamps as a pass sees them: the newest transaction
// that has ended (committed or rolled back, its end record appended) and
// the one open now (0 when none). Published by the transaction code;
// consistent as a pair for any reader.
void PublishTransactionOpen(uint64_t stamp);
void PublishTransactionEnded(uint64_t stamp);
// Sets both at once (VM start-up: nothing open, every older stamp ended).
void PublishTransactionStamps(uint64_t ended, uint64_t open);
void PublishedTransactionStamps(uint64_t* ended, uint64_t* open);

// The job's $TLEVEL as the journal daemon sees it: the transaction code
// publishes it here (raised before the TSTART record is appended, lowered
// after the record that ends the transaction). The daemon writes its
// periodic "no transaction open" marker only while it is 0.
void PublishJobTransactionLevel(uint32_t tlevel);
uint32_t PublishedJobTransactionLevel();

// Seconds since 1970 times 1000 plus the milliseconds of the current second.
uint64_t NowMilliseconds();

// Once per thread: records whether the thread is the journal daemon, builds
// the process JournalBuffer when none exists (JournalCache MB of the system
// area, 4 when there is none), notes now as the last flush and marks the
// thread's journal state ready. MEMORY when the buffer cannot be had.
void InitJournalBuffer(bool isJournalDaemon);
// When the thread's journal state is ready: frees the process JournalBuffer
// (if any), on the journal daemon closes its journal file, closes the
// thread's journal-view file, and clears the ready flag.
void FreeJournalBuffer() noexcept;

// The journal daemon's wait: 0 nothing to do, 2 flush, 3 to 8 as signalled.
int32_t WaitJournalCommand();
// The schedule behind WaitJournalCommand at the end of one 200 ms wait:
// `waitedMs` since the wait began, `sinceFlushMs` since the last flush, the
// buffer's used bytes and capacity. Answers 2 (flush), 0 (nothing: return
// from the wait) or -1 (wait another 200 ms).
int32_t JournalWaitDecision(uint64_t waitedMs, uint64_t sinceFlushMs, uint64_t used, uint64_t capacity);

// The daemon's actions; journal daemon thread (tests: one thread at a time).
void JournalDaemonCheck();
void FlushJournalBuffer();
// Command 8: when a truncate is pending, flushes up to its point, then
// CloseJournalFile, DeleteJournalFiles, OpenJournalFile, SwitchJournalFile
// under spin lock 6; when none is pending, nothing.
void TruncateJournal();
// Command 8 after a completed write-daemon pass: deletes the files of the
// chain whose records all lie before `mark` (a quiescent point held by the
// datafile), beginning a new current file first when that lets the current
// one go; the oldest file left forgets its predecessor. The cut never passes
// the newest backup mark appended since the journal buffer was built, so the
// file holding it and every later one stay for a restore to replay. Nothing
// happens while the daemon's file is closed on request. Lock 6 taken here.
void TrimJournalToCheckpoint(uint64_t mark);

// The journal daemon's thread body: DeleteTrFiles, InitJournalBuffer(true),
// SyncStampWithJournal, OpenJournalFile, then commands until stop (marker
// record, flush) or an error thrown by an action; afterwards it releases the
// spin locks it holds and runs FreeJournalBuffer. JournalDaemonRunning is
// set while it serves. The thread needs a ThreadContext of its own, which
// the loop creates and frees.
void JournalDaemonLoop();

// ---------------------------------------------------------------------------
// Journal files (db_journal_file.cpp). Directory, prefix and current path
// come from the system area; without one there is no journal directory and
// the file functions find nothing and do nothing.

// The journal directory (ends with "/") and prefix ("data.dat."), "" when no
// system area exists.
std::string JournalDirectory();
std::string JournalPrefix();
// The current journal path under spin lock 6; "" when none.
std::string CurrentJournalPath();
void SetCurrentJournalPath(const std::string& path);

// File name (no folder) of the newest journal file, "" when none: names
// matching prefix + "????-??-??.???*" ranked by ((year * 16 + month) * 32 +
// day) * 1000 + sequence, the first found on a tie. With `withHeader` only
// files holding a whole signed header count: a switch creates the next file
// before it writes the header, so a crash in between leaves a newest file
// that holds no record and that no file of the chain leads back from.
std::string FindLastJournalFile(bool withHeader = false);
// Full path of the next journal file for today: the largest sequence of
// today's files plus 1 (1 when none), at least three digits.
std::string NextJournalFileName();

// Whether a name taken from a journal header may name a file of the chain:
// the journal prefix, then "YYYY-MM-DD.NNN" with digits (three or more in
// the sequence), and nothing else (no "/", no "..").
bool IsJournalChainName(std::string_view name);

// Header updates of the daemon's open current file. A failed write raises
// fatal system message 39, a short read of the header message 38.
void WriteJournalHeader(const uint8_t* header);
void SetJournalSuccessor(const std::string& newPath);

void SwitchJournalFile();
// Command 5: cuts the chain back to the last "no transaction open" marker
// (type 14); when a backup mark was appended since the journal buffer was
// built, to the last marker before the newest backup mark in the files, so
// that the mark stays. Without such a marker every file stays whole.
void TrimJournal();
void OpenJournalFile();
void CloseJournalFile() noexcept;

// Deletes every file matching the journal pattern that is readable and
// writable, at least 4096 bytes long and signed "orxjrnl" at offset 516.
void DeleteJournalFiles();
// Deletes every match of prefix + "*.tr" (trim copies).
void DeleteTrFiles();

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
// Tests only: the journal size limit in bytes in place of the system area's
// MB (0 puts the system area's back).
void SetSizeLimitBytes(uint64_t bytes);
// Tests only: the local date NextJournalFileName uses (year 0 puts the
// clock back).
void SetJournalDate(int year, int month, int day);
// Tests only: the process JournalBuffer's used bytes and capacity (0 and 0
// when none exists), read under spin lock 5.
void BufferState(uint64_t* used, uint64_t* capacity);

// Tests only: when set, receives every record handed to JournalAppend (its
// bytes and length) before the append itself. Set and cleared while no other
// thread appends.
using AppendHook = void (*)(const uint8_t* record, uint32_t length, void* context);
void SetAppendHook(AppendHook hook, void* context);
}  // namespace db_journal_testing

}  // namespace orx
