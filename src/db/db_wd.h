// db_wd.h - the write daemon and its before-image file.
//
// Changed blocks stay in the buffer cache until the write daemon writes
// them. Every pass goes through the before-image file (datafile path +
// ".bij"): full images of the changed blocks and of the BlockMaps of the
// megabytes they lie in go into the file first; only when all of them are
// there, synced, and the header says so are they copied into the datafile.
// A crash during the copy is repaired at the next start by replaying the
// images; a crash while they are written leaves the datafile as the previous
// pass left it.
//
// File states and the functions that move between them:
//
//   (0 bytes or 1 clean) --WriteDaemonPass: header rewritten--> 2 images
//   being written --records synced, header with the count, synced--> 3 copy
//   due --ReplayBij--> 4 replay under way --datafile synced--> 1 clean.
//   States 1 and 2 replay nothing; 3 and 4 replay at start-up; any other
//   state, a bad signature or version, or a record that names no mounted
//   database, a block outside its datafile or lies beyond the file's end is
//   refused: logged, the failed flag set, the file and the datafile untouched.
//
// Failed flag: 0 --first logged error--> 1 --next clean pass--> 0.
//
// Invariants: the datafile is written only from complete, synced images
// whose header says state 3 or 4; the file is rewritten (state 1) only after
// the datafile has been synced; the before-image file of a start-up replay
// that failed is never truncated.
//
// Threads: every function here runs on the write daemon's thread (tests call
// them from theirs, one thread at a time), except IsWriteDaemonFailed, which
// any thread may read. The pass holds spin lock 7 (mutex_cache) from its
// state-2 header to the end of the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rt_error_places.h"

namespace orx {

// ---------------------------------------------------------------------------
// The before-image file's layout (little-endian).

namespace bij_layout {
inline constexpr size_t kVersionOffset = 0;      // u32
inline constexpr size_t kSignatureOffset = 4;    // 15 bytes, NUL included
inline constexpr size_t kSignatureWidth = 15;
inline constexpr size_t kStateOffset = 260;      // u32
inline constexpr size_t kCountOffset = 264;      // u32
// The journal checkpoint of the pass the header belongs to, in bytes the
// format leaves zero: a mark (1 when the two stamps are set), the newest
// transaction that had ended when the pass took its blocks, and the one
// open then (0 when none). A reader of the format's own fields never looks
// here; a header whose mark is 0 carries no checkpoint.
inline constexpr size_t kCheckpointMarkOffset = 268;  // u32
inline constexpr size_t kEndedStampOffset = 272;      // u64
inline constexpr size_t kOpenStampOffset = 280;       // u64
inline constexpr uint32_t kCheckpointMark = 1;
inline constexpr size_t kHeaderSize = 4096;
inline constexpr size_t kRecordsOffset = kHeaderSize;

// One record: the database, the block and its 8 KB image.
inline constexpr size_t kRecordDatabaseOffset = 0;  // u32
inline constexpr size_t kRecordBlockOffset = 4;     // u64
inline constexpr size_t kRecordImageOffset = 12;    // 8,192 bytes
inline constexpr size_t kRecordSize = 8204;

inline constexpr uint32_t kVersion = 1;
inline constexpr char kSignature[kSignatureWidth] = "Orvex BIJ File";

static_assert(sizeof kSignature == kSignatureWidth);
static_assert(kSignatureOffset + kSignatureWidth == 19);
static_assert(kStateOffset + 4 == kCountOffset && kCountOffset + 4 == 268);
static_assert(kRecordImageOffset + 8192 == kRecordSize);
static_assert(kCheckpointMarkOffset == 268 && kOpenStampOffset + 8 <= kHeaderSize);
}  // namespace bij_layout

// Where the datafile stands against the journal: every transaction whose
// stamp is at most `ended` had ended (and is wholly in the datafile) when
// the pass that wrote it took its blocks; `open` was under way then (part of
// it may be there); any other, newer transaction is not there at all.
// `clean` (an empty before-image file: the last VM ended normally, writing
// everything) stands for "everything in the journal is there".
struct BijCheckpoint {
  bool clean = false;
  uint64_t ended = 0;
  uint64_t open = 0;
};

enum BijState : uint32_t {
  kBijClean = 1,
  kBijWriting = 2,
  kBijComplete = 3,
  kBijReplaying = 4,
};

// The answers of WaitWriteDaemonCommand and the modes of WriteDaemonFlush.
enum WriteDaemonCommand : int32_t {
  kWriteNothing = 0,
  kWriteHalf = 1,    // flush when at least half of the buffers are dirty
  kWriteAll = 2,     // flush every dirty block
  kWriteStop = 3,    // flush everything and end
};

// WDE numbers.
enum WriteDaemonErrorCode : int32_t {
  kWdeSize = 1, kWdeSeekHeader = 2, kWdeReadHeader = 3, kWdeSeekState4 = 4,
  kWdeWriteState4 = 5, kWdeSeekRecords = 6, kWdeReadRecord = 7, kWdeNoDatabase = 8,
  kWdeNoDatafile = 9, kWdeSeekDatafile = 10, kWdeWriteDatafile = 11, kWdeSeekState1 = 12,
  kWdeWriteState1 = 13, kWdePassSeek = 14, kWdePassHeader = 15, kWdeBlockRecord = 16,
  kWdeMapRecord = 18, kWdeTruncate = 19, kWdeSeekState3 = 20, kWdeWriteState3 = 21,
  kWdeMapRead = 25, kWdeVersion = 26, kWdeSignature = 27, kWdeState = 28,
};

// Header image fields (the buffer holds at least kHeaderSize bytes).
void EncodeBijHeader(uint8_t* header, uint32_t state, uint32_t count,
                     const BijCheckpoint* checkpoint = nullptr);
// The checkpoint a header carries; `clean` when it carries none.
BijCheckpoint DecodeBijCheckpoint(const uint8_t* header);
// One record image (kRecordSize bytes).
void EncodeBijRecord(uint8_t* record, uint32_t database, uint64_t block, const uint8_t* image);

// The before-image path: the system area's, or (without an area) the first
// database's datafile path followed by ".bij".
std::string BijFilePath();

// Once per thread: role 1 on the write daemon's thread opens (creating) the
// before-image file and adopts every changed, unlisted buffer into the dirty
// list; failing to open it logs, marks every database read-only and throws
// `exception` (system message 41). Role 0 only records the role.
void InitWriteDaemonState(int32_t role);
// 0 or a WDE number; flag 1 at start-up, 0 at the end of each pass.
int32_t ReplayBij(int32_t flag);
// ReplayBij, then sets EventTable.BijReplayed (also when it raises).
int32_t ReplayBijAndSignal(int32_t flag);
WriteDaemonCommand WaitWriteDaemonCommand();
// Runs a pass when the mode asks for one, then pulses WriteDone or
// WriteFailed. Never raises.
void WriteDaemonFlush(int32_t mode) noexcept;
// 0 or a WDE number (14, 15, 19, 20, 21).
int32_t WriteDaemonPass();
// Orders buffers by database index, then block number.
int32_t CompareDirtyBlocks(int64_t a, int64_t b);
// Truncates the before-image file to 0 bytes and closes it.
void CloseBijFile() noexcept;

bool IsWriteDaemonFailed();
void SetWriteDaemonFailed(bool value);
// Log lines, written only while the failed flag is 0; both set it.
void LogWriteDaemonError(const char* reason);
void LogWriteDaemonErrorCode(int32_t n);

// Lists a taken-over dirty list again (AddBuffersToDirtyList).
void RestoreDirtyList(const int64_t* saved, int64_t n);

// The write daemon's thread body: sets up its thread, replays, then serves
// commands until WriteStop (after a last full flush). Sets the cache's
// writeDaemonRunning while it serves. Always sets BijReplayed once (also when
// it cannot start); WriteDaemonStartResult then tells creation how it went.
void WriteDaemonLoop();
// 0 after a good start-up replay; otherwise the WDE number of the replay, or
// -1 when the before-image file could not be opened (creation must fail; the
// file is left as it was). -2 while no daemon has started.
int32_t WriteDaemonStartResult();

// The checkpoint found by the start-up replay (`clean` for an empty file):
// what the datafile holds of the journal left by the last VM.
BijCheckpoint StartCheckpoint();
// The write daemon runs and passes wait for the journal (write-ahead).
bool WriteDaemonRunning();
// From the job's thread: asks the daemon for a pass that writes every changed
// block and then the current checkpoint into the before-image header, even
// when no block is changed, and waits for it. True when it was done; false
// when the pass failed, no daemon runs, or `timeoutMs` passed.
bool WriteCheckpointAndWait(int64_t timeoutMs);
// Asked before the daemon is stopped when the job ends with a transaction
// it could not roll back: the last pass still writes every changed block,
// with the checkpoint that names the open transaction in the before-image
// header, and the file is kept instead of emptied, so the next start knows
// that part of a transaction may be in the datafile and recovers it (or
// refuses). The daemon then does not end clean. Any thread.
void KeepRecoveryStateAtStop();
// How the daemon ended: true when it wrote every changed block and left no
// failure behind (also when no daemon ran). Read after it has stopped.
bool WriteDaemonEndedClean();
// An error for the job while the daemon cannot write the datafile: every
// change accepted meanwhile would stay in memory only.
bool WriteDaemonCannotWrite();
// What every path that changes a database checks first: while the daemon
// cannot write, DATABASE at `place` with the detail "DATAFILE NOT WRITTEN,
// SEE THE LOG"; while the journal cannot be written, the same error with
// "JOURNAL NOT WRITTEN, SEE THE LOG". A full disk or an I/O error is a passing state, not a
// read-only database: reads go on, the daemon tries again, and changes are
// taken again once a pass has succeeded.
void RefuseChangesWhileNotWritten(ErrorPlace place);

namespace db_wd_testing {
// When set, a pass calls it right after its state-3 header is synced and
// before the datafile is touched, and (hookWhenWriting) right after its
// state-2 header is written.
using PassHook = void (*)(uint32_t state);
void SetPassHook(PassHook hook);
}  // namespace db_wd_testing

}  // namespace orx
