// db_journal_read.cpp - undoing journaled changes: TROLLBACK, the rollback of
// one transaction, the undo of one record, the undo of the transactions a
// restore left unfinished, and the stamp generator kept ahead of the journal
// (contracts in db_journal_read.h).
//
// Every walk runs backwards, newest record first. A transaction's records
// lie after its start: its TSTART (type 1), or the record that closed an
// earlier stretch under the same stamp (a rollback, type 8, or a TCOMMIT at
// level 1, type 6). A rollback stops at the first such record of its stamp
// and never reads further back. The records of one transaction may be
// split between the journal files and the JournalBuffer (the part not
// flushed yet): the buffer holds the newest ones, so it is undone first,
// under spin lock 5 so that the journal daemon cannot move them meanwhile.
// A record the daemon writes out while the files are read may be met twice;
// undoing it again puts back the same old state, and the older records
// undone after it put back theirs, so the end state is the same.
//
// Lengths: the buffer is walked with PreviousBufferRecord and files with the
// JournalFileWalker, which check every length before use; a file walk that
// meets a length that does not frame a record stops there. Predecessor and
// successor names from headers are followed through a JournalChain only, so
// a planted name cannot lead out of the journal directory or round a loop.
//
// The undo must neither journal itself nor move the naked indicator: the
// job's journaling switch and the indicator's update switch are off while
// records are undone and put back on every way out.
//
// Job thread (SyncStampWithJournal also on the journal daemon).
#include "db/db_journal_read.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_gbl_tree.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_struct.h"
#include "interp/orx_global.h"
#include "interp/orx_naked.h"
#include "interp/rt_linear.h"
#include "interp/rt_lock_util.h"
#include "interp/rt_transact.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"

namespace orx {

namespace {

namespace jl = journal_layout;
using journal_internal::JournalBuffer;
using journal_internal::JournalChain;
using journal_internal::JournalFileWalker;
using journal_internal::JournalHeaderFields;

// The payload of a transaction record (types 2 and 6): the u32 $TLEVEL
// before the command.
constexpr uint32_t kLevelOffset = jl::kHeaderSize;
// A type-13 payload: u32 bit position, byte old bit, byte new bit, then the
// reference.
constexpr uint32_t kBitPositionOffset = 0;
constexpr uint32_t kOldBitOffset = 4;
constexpr uint32_t kBitReferenceOffset = 6;

uint32_t RecordType(const uint8_t* record) { return LoadU32(record + jl::kTypeOffset); }
uint64_t RecordStamp(const uint8_t* record) { return LoadU64(record + jl::kStampOffset); }

// A TCOMMIT (type 6) that ended the outermost level. A record too short to
// hold its level ends nothing.
bool IsOutermostCommit(const uint8_t* record, uint32_t length) {
  return RecordType(record) == kJournalTCommit && length >= kLevelOffset + 4 &&
         LoadU32(record + kLevelOffset) == 1;
}

// Where the transaction `stamp` begins, reading backwards: its TSTART
// (type 1), an earlier rollback of it (type 8), or the outermost commit
// that closed what went before under the same stamp.
bool IsTransactionStart(const uint8_t* record, uint32_t length, uint64_t stamp) {
  if (RecordStamp(record) != stamp) return false;
  const uint32_t type = RecordType(record);
  return type == kJournalTStart || type == kJournalRollback || IsOutermostCommit(record, length);
}

// Types that no reader knows: the record, or the file from here back, is
// damaged.
bool IsUnknownType(uint32_t type) { return type == 0 || type > kJournalBackupMark; }

[[noreturn]] void RaiseRecordDamage() {
  throw RaiseZError(ZErrorCode::Database, place::JournalRecordDamaged);
}

// The value image at the start of `room` bytes, checked to lie inside them.
const ORXValue* RecordedImage(const uint8_t* at, uint32_t room) {
  if (journal_internal::RecordedImageSize(at, room) == 0) RaiseRecordDamage();
  return AsValue(at);
}

// The old value of a delta record (type 12): prefix + old middle + suffix,
// built on the string stack from the four u16-counted parts after the
// reference (prefix, old middle, new middle, suffix).
ORXValue* DeltaOldValue(const uint8_t* parts, uint32_t room) {
  const uint8_t* part[4];
  uint32_t partLength[4];
  uint32_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (room - at < 2) RaiseRecordDamage();
    partLength[i] = LoadU16(parts + at);
    at += 2;
    if (room - at < partLength[i]) RaiseRecordDamage();
    part[i] = parts + at;
    at += partLength[i];
  }
  const uint32_t total = partLength[0] + partLength[1] + partLength[3];
  if (total > kMaxStringLength) RaiseRecordDamage();
  ORXValue* value = PushStringSpace(total);
  uint8_t* out = StringData(value);
  for (const int i : {0, 1, 3}) {
    if (partLength[i] != 0) std::memcpy(out, part[i], partLength[i]);
    out += partLength[i];
  }
  return value;
}

const ORXValue* ReferenceNamespace(const ORXValue* reference) {
  const ORXValue* value;
  std::memcpy(&value, ValueBytes(reference) + reference::kNamespace, sizeof value);
  return value;
}

// Turns the job's journaling switch and the naked indicator's update switch
// off for the undo and puts both back when it ends, also by an error.
class UndoSwitches {
 public:
  explicit UndoSwitches(JobRecord& job)
      : job_(job), journalSwitch_(job.journalSwitch), nakedValid_(gNakedValid) {
    job_.journalSwitch = 0;
    gNakedValid = 0;
  }
  ~UndoSwitches() {
    RestoreNaked();
    RestoreJournal();
  }
  UndoSwitches(const UndoSwitches&) = delete;
  UndoSwitches& operator=(const UndoSwitches&) = delete;

  void RestoreNaked() noexcept { gNakedValid = nakedValid_; }
  void RestoreJournal() noexcept { job_.journalSwitch = journalSwitch_; }

 private:
  JobRecord& job_;
  uint32_t journalSwitch_;
  uint32_t nakedValid_;
};

// The first error met by the rollback, kept while its bookkeeping runs and
// thrown again afterwards: HALT as it was, a run-time error as mexception
// (counted once more, as every rethrow of an M error is), anything else
// dropped. A run-time error lives in the error state, which a later error
// of the bookkeeping would overwrite: its record is saved when it is kept
// and put back before it is thrown again.
class FirstError {
 public:
  // Runs one step; its error is kept when it is the first one.
  template <typename F>
  void Run(F step) noexcept {
    try {
      step();
    } catch (const orx_errcode& code) {
      Keep(kHalt, code);
    } catch (const mexception&) {
      if (Keep(kRunTime, orx_halt)) saved_ = SaveErrorSnapshot();
    } catch (...) {
      Keep(kDropped, orx_halt);
    }
  }
  void Rethrow() const {
    switch (kind_) {
      case kHalt:
        throw code_;
      case kRunTime:
        RestoreErrorSnapshot(saved_);  // also frees the saved copy
        GetErrorState().count += 1;
        throw mexception();
      default:
        return;
    }
  }

 private:
  enum Kind { kNone, kHalt, kRunTime, kDropped };
  // Whether this error is the first one (and so kept).
  bool Keep(Kind kind, orx_errcode code) noexcept {
    if (kind_ != kNone) return false;
    kind_ = kind;
    code_ = code;
    return true;
  }
  Kind kind_ = kNone;
  orx_errcode code_ = orx_halt;
  ErrorSnapshot saved_{};  // the error state of a kept run-time error
};

// How a walk over one transaction's records ends.
enum class Walk { kGoOn, kStop };

// What the rollback does with one record of the JournalBuffer.
Walk RollBackBufferRecord(const uint8_t* record, uint32_t length, uint64_t stamp,
                          JournalDatabaseFilter filter) {
  if (IsTransactionStart(record, length, stamp)) return Walk::kStop;
  if (RecordStamp(record) != stamp) return Walk::kGoOn;
  // Types 2, 3, 5 and 9 (and the markers) carry nothing to undo;
  // UndoJournalRecord passes them over.
  UndoJournalRecord(record, filter);
  return Walk::kGoOn;
}

// What the rollback does with one record of a journal file.
Walk RollBackFileRecord(const uint8_t* record, uint32_t length, uint64_t stamp,
                        JournalDatabaseFilter filter) {
  const uint32_t type = RecordType(record);
  if (IsUnknownType(type)) return Walk::kStop;
  if (IsTransactionStart(record, length, stamp)) return Walk::kStop;
  if (IsJournalDataRecord(type) && RecordStamp(record) == stamp) UndoJournalRecord(record, filter);
  return Walk::kGoOn;
}

}  // namespace

void UndoJournalRecord(const uint8_t* record, JournalDatabaseFilter filter) {
  const uint32_t type = RecordType(record);
  if (!IsJournalDataRecord(type)) return;  // $INCREMENT (type 5) keeps its result
  const uint32_t length = LoadU32(record + jl::kLengthOffset);
  if (length < jl::kHeaderSize) RaiseRecordDamage();

  StringStackGuard stack;
  const uint8_t* payload = record + jl::kHeaderSize;
  const uint32_t payloadLength = length - jl::kHeaderSize;
  const uint32_t referenceAt = type == kJournalSetBit ? kBitReferenceOffset : 0;
  if (payloadLength < referenceAt) RaiseRecordDamage();
  uint32_t consumed = 0;
  ORXValue* reference =
      JournalRecordReference(payload + referenceAt, payloadLength - referenceAt, stack.mark(), &consumed);

  const int32_t database = DatabaseIndexByName(ReferenceNamespace(reference));
  if (database < 0) return;
  if (filter != nullptr && filter(database) == 0) return;

  const uint8_t* after = payload + referenceAt + consumed;
  const uint32_t room = payloadLength - referenceAt - consumed;
  switch (type) {
    case kJournalSetReplace:  // reference, old image, new image
    case kJournalKillValue:   // reference, old image
      GlobalSet(reference, RecordedImage(after, room));
      break;
    case kJournalSetDelta:
      GlobalSet(reference, DeltaOldValue(after, room));
      break;
    case kJournalKill:    // the node had no value: its descendants stay
    case kJournalSetNew:  // the node had no value before the SET
      GlobalKillValue(reference);
      break;
    case kJournalSetBit:
      GlobalSetBit(reference, PushInteger(LoadU32(payload + kBitPositionOffset)),
                   PushInt32(payload[kOldBitOffset] != 0 ? 1 : 0));
      break;
    default:
      break;
  }
}

void RollbackTransaction(uint64_t stamp, uint32_t mode, JournalDatabaseFilter filter) {
  JobRecord& job = *CreateJobRecord();
  if (mode == kRollbackTakesLock) LockJournalBufferWaiting();
  bool holdsBufferLock = true;
  auto releaseBufferLock = [&]() noexcept {
    if (!holdsBufferLock) return;
    holdsBufferLock = false;
    UnlockJournalBuffer();
  };

  FirstError error;
  JournalFileWalker walker;
  {
    UndoSwitches switches(job);
    error.Run([&] {
      // The buffer, newest record first.
      bool reachedStart = false;
      if (JournalBuffer* buffer = journal_internal::ProcessJournalBuffer()) {
        uint64_t end = buffer->used;
        const uint8_t* record = nullptr;
        uint32_t length = 0;
        while (journal_internal::PreviousBufferRecord(*buffer, &end, &record, &length)) {
          if (RollBackBufferRecord(record, length, stamp, filter) == Walk::kStop) {
            reachedStart = true;
            break;
          }
        }
        // Framing that does not hold before the buffer's start: what lies
        // further back cannot be told apart, so nothing older is undone.
        if (!reachedStart && end != 0) reachedStart = true;
      }
      if (reachedStart) return;

      // The files, from the current one back through its predecessors. The
      // current path is read and the first file opened under lock 6, so
      // that the journal daemon cannot switch files in between.
      JournalChain chain;
      {
        SpinLockGuard fileLock(kMutexJournalFile);
        const std::string current = CurrentJournalPath();
        if (current.empty()) return;
        chain.Start(journal_internal::FileNamePart(current));
        if (!walker.Open(current, true)) return;
      }
      if (mode == kRollbackTakesLock || mode == kRollbackCallerLockEarly) releaseBufferLock();
      for (;;) {
        switch (walker.Previous()) {
          case JournalFileWalker::kRecord:
            if (RollBackFileRecord(walker.record(), walker.recordLength(), stamp, filter) == Walk::kStop) return;
            break;
          case JournalFileWalker::kAtStart: {
            JournalHeaderFields header;
            const bool read = walker.ReadHeader(&header);
            walker.Close();
            if (!read) return;
            const std::string previous = chain.Follow(header.predecessor);
            if (previous.empty() || !walker.Open(previous, true)) return;
            break;
          }
          default:  // damaged or unreadable: nothing further back can be trusted
            return;
        }
      }
    });
    walker.Close();
    switches.RestoreNaked();
    error.Run([&] { ReleaseJobLocks(stamp); });
    // Lock 5 goes before the append: JournalAppend may have to wait for the
    // journal daemon to make room, which it cannot do while lock 5 is held.
    releaseBufferLock();
    error.Run([&] { JournalRolledBack(); });
  }
  job.tlevel = 0;
  error.Run([] { PublishJobTransactionLevel(0); });
  error.Run([&] { ClearJobTransaction(job.jobNumber); });
  job.transactionStamp = 0;
  error.Rethrow();
}

void TRollback() {
  JobRecord& job = *CreateJobRecord();
  if (job.transactionStamp == 0 && job.tlevel == 0) return;
  RollbackTransaction(job.transactionStamp, kRollbackTakesLock, nullptr);
  job.transactionStamp = 0;
  job.tlevel = 0;
  ClearJobTransaction(job.jobNumber);
  RequestJournalTruncate();
}

void RollbackIncompleteTransactions() {
  const std::string last = FindLastJournalFile();
  if (last.empty()) return;
  JobRecord& job = *CreateJobRecord();
  UndoSwitches switches(job);

  // Reading backwards meets a transaction's end before its data, so a stamp
  // is known as finished before any of its records is met. The set is not
  // capped: forgetting a finished transaction would undo committed work.
  std::unordered_set<uint64_t> finished;
  JournalChain chain;
  chain.Start(last);
  JournalFileWalker walker;
  std::string path = JournalDirectory() + last;
  while (walker.Open(path, true)) {
    bool fileEnds = false;
    while (!fileEnds) {
      if (walker.Previous() != JournalFileWalker::kRecord) break;
      const uint8_t* record = walker.record();
      const uint32_t type = RecordType(record);
      const uint64_t stamp = RecordStamp(record);
      if (IsUnknownType(type) || type == kJournalMarker) {
        fileEnds = true;  // nothing before a marker is left open
      } else if (type == kJournalRollback || IsOutermostCommit(record, walker.recordLength())) {
        finished.insert(stamp);
      } else if (IsJournalDataRecord(type) && stamp != 0 && finished.count(stamp) == 0) {
        UndoJournalRecord(record, nullptr);
      }
    }
    // The predecessor also after a damaged stretch: older files may still
    // hold unfinished transactions.
    JournalHeaderFields header;
    const bool read = walker.ReadHeader(&header);
    walker.Close();
    if (!read) return;
    path = chain.Follow(header.predecessor);
    if (path.empty()) return;
  }
}

void SyncStampWithJournal() {
  const std::string last = FindLastJournalFile();
  if (last.empty()) return;
  std::string path = JournalDirectory() + last;
  SetCurrentJournalPath(path);
  JournalFileWalker walker;
  if (!walker.Open(path, false)) return;
  JournalChain chain;
  chain.Start(last);
  // Only a signed header is a journal's: anything else names no stamp and
  // no successor.
  uint64_t stamp = 0;
  for (;;) {
    JournalHeaderFields header;
    if (!walker.ReadHeader(&header) || !header.signed_) break;
    stamp = header.stamp;
    path = chain.Follow(header.successor);
    walker.Close();
    if (path.empty() || !walker.Open(path, false)) break;
  }
  walker.Close();
  if (stamp != 0) AdvanceStamp(stamp);
}

}  // namespace orx
