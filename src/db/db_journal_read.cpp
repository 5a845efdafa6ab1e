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
// flushed yet): the buffer holds the newest ones, so it is undone first.
//
// A rollback is all or nothing as far as the journal can tell. It runs in
// two walks over the same bytes:
//   1. Locate, changing nothing: the buffer is read under spin lock 5 and
//      the part after the start copied (once lock 5 is given up the journal
//      daemon may move the records); the files are opened and kept open,
//      each walked from the end it had when it was opened, down to the
//      start record. Every record's framing and type is checked, and for
//      the transaction's own records the part the undo will read. Anything
//      missing (no file, a missing file, the chain's end before the start)
//      or damaged raises DATABASE there, and the transaction stays open:
//      a half-undone transaction, closed as if rolled back, would leave the
//      database in a state no program ever wrote.
//   2. Undo, over the copy and the open files.
// Only an error of the undo itself (a SET the database refuses) can end
// the second walk half way; it closes the transaction as a rollback does.
// A record the daemon writes out while the files are opened may be met
// twice (in the copy and in the file); undoing it again puts back the same
// old state, and the older records undone after it put back theirs, so the
// end state is the same.
//
// Lengths: the buffer is walked with PreviousBufferRecord and files with the
// JournalFileWalker, which check every length before use. Predecessor and
// successor names from headers are followed through a JournalChain only, so
// a planted name cannot lead out of the journal directory or round a loop;
// for a rollback such a name is damage.
//
// The undo must neither journal itself nor move the naked indicator: the
// job's journaling switch and the indicator's update switch are off while
// records are undone and put back on every way out.
//
// Job thread (SyncStampWithJournal also on the journal daemon).
#include "db/db_upcalls.h"
#include "db/db_journal_read.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_gbl_tree.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_struct.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "core/rt_stamp.h"
#include "platform/files.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"

namespace orx {

namespace {

namespace jl = journal_layout;
namespace jfl = journal_file_layout;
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
ORXValue* DeltaOldValue(const uint8_t* at, uint32_t room) {
  journal_internal::DeltaParts parts;
  if (!journal_internal::ReadDeltaParts(at, room, &parts)) RaiseRecordDamage();
  ORXValue* value = journal_internal::PushDeltaValue(parts, 1);
  if (value == nullptr) RaiseRecordDamage();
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

// DATABASE from the rollback's own place: the journal of the transaction is
// missing or damaged, so the transaction cannot be undone whole. The detail
// names the file (or the journal buffer) and what is wrong with it.
[[noreturn]] void RaiseRollbackJournalDamage(const std::string& where, const std::string& what) {
  std::string detail = where + ": " + what;
  if (detail.size() > kMaxStringLength) detail.resize(kMaxStringLength);
  StringStackGuard stack;
  throw RaiseZError(ZErrorCode::Database, place::RollbackJournalDamaged,
                    MakeStringValue(detail.data(), static_cast<uint32_t>(detail.size())));
}

constexpr const char* kBufferWhere = "journal buffer";

// Spin lock 5 as a rollback holds it: taken by the rollback (mode 0) or
// handed over by its caller (the other modes). It is given up once: when
// the mode says, before the rollback record is appended, or when the
// rollback ends by an error.
class BufferLockHold {
 public:
  BufferLockHold() = default;
  ~BufferLockHold() { Release(); }
  BufferLockHold(const BufferLockHold&) = delete;
  BufferLockHold& operator=(const BufferLockHold&) = delete;
  void Release() noexcept {
    if (!held_) return;
    held_ = false;
    UnlockJournalBuffer();
  }

 private:
  bool held_ = true;
};

// The journal of one transaction, newest record first: the records of the
// JournalBuffer after the transaction's start, copied under lock 5, and the
// journal files that hold the older ones, kept open and each walked from
// the end it had when it was opened (the journal daemon only appends behind
// it). Locate reads all of it down to the start record and raises when
// anything is missing or damaged; only then does Undo walk the same bytes
// again, so a rollback never stops half way for want of its records.
class TransactionJournal {
 public:
  TransactionJournal(uint64_t stamp, RollbackJournal rule) : stamp_(stamp), rule_(rule) {}

  void Locate(uint32_t mode, BufferLockHold& bufferLock);
  void Undo(JournalDatabaseFilter filter);
  void Close() noexcept {
    for (ChainFile& file : files_) file.walker.Close();
  }

 private:
  struct ChainFile {
    std::string path;
    std::string predecessor;  // from its header
    JournalFileWalker walker;
    // Where its undo ends: the end of the start record in the file that
    // holds it, else the first record position.
    int64_t stopAt = jfl::kHeaderSize;
  };

  bool LocateInBuffer();
  bool OpenChainFile(const std::string& path);
  void LocateInFiles();
  bool CheckedIsStart(const uint8_t* record, uint32_t length, const std::string& where,
                         uint64_t position) const;
  void UndoIfOurs(const uint8_t* record, JournalDatabaseFilter filter) const {
    if (RecordStamp(record) == stamp_) UndoJournalRecord(record, filter);  // leaves $INCREMENT alone
  }

  uint64_t stamp_;
  RollbackJournal rule_;
  std::vector<uint8_t> buffered_;  // framed records newer than the start
  std::vector<ChainFile> files_;   // newest first
  JournalChain chain_;
};

// Whether the record is the transaction's start. A record of no known type,
// or one of the transaction whose undo side does not fit it, raises.
bool TransactionJournal::CheckedIsStart(const uint8_t* record, uint32_t length, const std::string& where,
                                           uint64_t position) const {
  const uint32_t type = RecordType(record);
  const std::string recordAt = "the record at " + std::to_string(position);
  if (IsUnknownType(type)) {
    RaiseRollbackJournalDamage(where, recordAt + " has the type " + std::to_string(type) + ", which no record has");
  }
  if (IsTransactionStart(record, length, stamp_)) return true;
  if (RecordStamp(record) == stamp_) {
    if (const char* why = journal_internal::UndoSideDamage(record, length)) {
      RaiseRollbackJournalDamage(where, recordAt + " (type " + std::to_string(type) + "): " + why);
    }
  }
  return false;
}

// The buffer, newest record first, under lock 5 (held by the caller).
// Whatever lies after the start (all of it when the start is not there) is
// copied: once lock 5 is given up the journal daemon may move the records.
bool TransactionJournal::LocateInBuffer() {
  JournalBuffer* buffer = journal_internal::ProcessJournalBuffer();
  if (buffer == nullptr) return false;
  uint64_t end = buffer->used;
  uint64_t newerFrom = 0;
  bool found = false;
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  while (journal_internal::PreviousBufferRecord(*buffer, &end, &record, &length)) {
    if (CheckedIsStart(record, length, kBufferWhere, end)) {
      newerFrom = end + length + jl::kFrameTrailer;
      found = true;
      break;
    }
  }
  if (!found && end != 0) {
    RaiseRollbackJournalDamage(kBufferWhere, "the lengths before offset " + std::to_string(end) + " frame no record");
  }
  buffered_.assign(buffer->records + newerFrom, buffer->records + buffer->used);
  return found;
}

// Opens the next (older) file of the chain and checks its header. False
// when the file does not exist and the rule allows that; any other failure
// raises.
bool TransactionJournal::OpenChainFile(const std::string& path) {
  errno = 0;
  if (!platform::FileExists(path)) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    if (missing && rule_ == RollbackJournal::kMayBeEmptied) return false;
    RaiseRollbackJournalDamage(path, missing ? "the file is missing" : "it is not a regular file");
  }
  ChainFile file;
  file.path = path;
  if (!file.walker.Open(path, true)) {
    RaiseRollbackJournalDamage(path, "it cannot be opened: " + platform::LastErrorText());
  }
  if (!file.walker.HoldsHeader()) RaiseRollbackJournalDamage(path, file.walker.problem());
  JournalHeaderFields header;
  if (!file.walker.ReadHeader(&header)) RaiseRollbackJournalDamage(path, "its header cannot be read");
  if (!header.signed_) RaiseRollbackJournalDamage(path, "its header lacks the journal signature");
  file.predecessor = std::move(header.predecessor);
  files_.push_back(std::move(file));
  return true;
}

// The files from the newest one opened back through the predecessors, to
// the start record. Each predecessor is opened under lock 6, so that a trim
// or a switch of the journal daemon is seen either before or after, never
// half done.
void TransactionJournal::LocateInFiles() {
  for (;;) {
    ChainFile& file = files_.back();
    switch (file.walker.Previous()) {
      case JournalFileWalker::kRecord: {
        const uint32_t length = file.walker.recordLength();
        const int64_t at = file.walker.position();
        if (CheckedIsStart(file.walker.record(), length, file.path, static_cast<uint64_t>(at))) {
          file.stopAt = at + length + jl::kFrameTrailer;
          return;
        }
        break;
      }
      case JournalFileWalker::kAtStart: {
        const std::string predecessor = file.predecessor;
        if (predecessor.empty()) {
          if (rule_ == RollbackJournal::kMayBeEmptied) return;
          RaiseRollbackJournalDamage(file.path, "the chain of journal files ends here, before the transaction's start");
        }
        if (!IsJournalChainName(predecessor)) {
          RaiseRollbackJournalDamage(file.path,
                                     "its predecessor \"" + predecessor + "\" is no journal file of this datafile");
        }
        if (chain_.Met(predecessor)) {
          RaiseRollbackJournalDamage(file.path, "its predecessor \"" + predecessor + "\" comes round again");
        }
        const std::string path = chain_.Follow(predecessor);
        SpinLockGuard fileLock(kMutexJournalFile);
        if (!OpenChainFile(path)) return;
        break;
      }
      default:
        RaiseRollbackJournalDamage(file.path, file.walker.problem());
    }
  }
}

void TransactionJournal::Locate(uint32_t mode, BufferLockHold& bufferLock) {
  if (LocateInBuffer()) return;
  // The current path is read and the newest file opened under lock 6, and
  // still under lock 5, so that the journal daemon can neither switch files
  // nor move records from the buffer to the file in between: every record
  // is met at least once (a record being flushed meanwhile may be met
  // twice; its second undo puts back the same old state).
  {
    SpinLockGuard fileLock(kMutexJournalFile);
    const std::string current = CurrentJournalPath();
    if (current.empty()) {
      if (rule_ == RollbackJournal::kMayBeEmptied) return;
      RaiseRollbackJournalDamage(kBufferWhere, "it does not hold the transaction's start and no journal file is open");
    }
    chain_.Start(journal_internal::FileNamePart(current));
    if (!OpenChainFile(current)) return;
  }
  if (mode == kRollbackTakesLock || mode == kRollbackCallerLockEarly) bufferLock.Release();
  LocateInFiles();
}

void TransactionJournal::Undo(JournalDatabaseFilter filter) {
  JournalBuffer copy;
  copy.records = buffered_.data();
  copy.used = buffered_.size();
  uint64_t end = copy.used;
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  while (journal_internal::PreviousBufferRecord(copy, &end, &record, &length)) UndoIfOurs(record, filter);
  for (ChainFile& file : files_) {
    file.walker.Rewind();
    while (file.walker.position() > file.stopAt) {
      // The bytes were read soundly a moment ago; only a failing device
      // can make them unreadable now.
      if (file.walker.Previous() != JournalFileWalker::kRecord) {
        RaiseRollbackJournalDamage(file.path, file.walker.problem());
      }
      UndoIfOurs(file.walker.record(), filter);
    }
  }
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
      UpcallGlobalSet(reference, RecordedImage(after, room));
      break;
    case kJournalSetDelta:
      UpcallGlobalSet(reference, DeltaOldValue(after, room));
      break;
    case kJournalKill:    // the node had no value: its descendants stay
    case kJournalSetNew:  // the node had no value before the SET
      GlobalKillValue(reference);
      break;
    case kJournalSetBit:
      UpcallGlobalSetBit(reference, PushInteger(LoadU32(payload + kBitPositionOffset)),
                   PushInt32(payload[kOldBitOffset] != 0 ? 1 : 0));
      break;
    default:
      break;
  }
}

void RollbackTransaction(uint64_t stamp, uint32_t mode, JournalDatabaseFilter filter, RollbackJournal journal) {
  JobRecord& job = *CreateJobRecord();
  if (mode == kRollbackTakesLock) LockJournalBufferWaiting();
  BufferLockHold bufferLock;

  // Nothing is changed before the whole journal of the transaction has been
  // read: missing or damaged records raise here, and the transaction stays
  // as it was (its level, its stamp, its locks) for the program to decide.
  TransactionJournal records(stamp, journal);
  records.Locate(mode, bufferLock);

  FirstError error;
  {
    UndoSwitches switches(job);
    error.Run([&] { records.Undo(filter); });
    records.Close();
    switches.RestoreNaked();
    error.Run([&] { UpcallReleaseJobLocks(stamp); });
    // Lock 5 goes before the append: JournalAppend may have to wait for the
    // journal daemon to make room, which it cannot do while lock 5 is held.
    bufferLock.Release();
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
  // A stamp without a level is one that TCOMMIT left behind: its
  // transaction has ended and the journal may have been emptied since.
  const RollbackJournal journal = job.tlevel > 0 ? RollbackJournal::kWhole : RollbackJournal::kMayBeEmptied;
  RollbackTransaction(job.transactionStamp, kRollbackTakesLock, nullptr, journal);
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
