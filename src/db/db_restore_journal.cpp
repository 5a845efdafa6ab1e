// db_restore_journal.cpp - the journal phase of a restore (contract in
// db_restore_journal.h).
//
// Steps: the journal buffer is made durable, so that a restore right after
// its backup finds the mark in the files; the chain is found (the newest
// file, its successors to the end, then the predecessors back to the
// oldest) and every file of it opened under spin lock 6, so that neither a
// switch nor a trim of the journal daemon is seen half done and each file is
// read up to the size it had then; the backup's mark is searched backwards
// from the newest record.
//
// The replay reads the chain forward twice from its oldest record, through
// the same classification of records into stretches (below): the first
// walk learns how each stretch ended, the second undoes what a stretch open
// at the mark left in the backup and applies what follows the mark. Both
// walks give every record the same stretch, so nothing per record is kept.
//
// A stretch is a run of records under one transaction stamp: from a TSTART
// (type 1) to its TCOMMIT at level 1 or its rollback (type 8), or, for the
// records a job writes outside a transaction (they carry the stamp its last
// transaction left behind), from the first such record to a rollback of
// that stamp (TROLLBACK outside a transaction undoes them) or to the end.
// Records with stamp 0 belong to no stretch and are always applied.
//
// Nothing read from a file is trusted: backward steps go through the
// JournalFileWalker, forward steps check the length (at least the record
// header, at most the largest record, inside the file) and its trailing
// copy before anything else is read; names from headers are followed only
// through a JournalChain and only when NUL-terminated inside their field.
#include "db/db_restore_journal.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "core/rt_spinlock.h"
#include "db/db_backup_format.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_journal_read.h"
#include "db/db_journal_recover.h"
#include "db/db_struct.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

namespace jl = journal_layout;
namespace jfl = journal_file_layout;
namespace bl = backup_layout;
using journal_internal::JournalChain;
using journal_internal::JournalFileWalker;
using journal_internal::JournalHeaderFields;

// How long the journal daemon may take to write out the buffer, and to let
// go of its file.
constexpr int64_t kDurableWaitMs = 60000;
constexpr int64_t kCloseWaitMs = 60000;
// TCOMMIT's payload: the u32 $TLEVEL before the command.
constexpr uint32_t kLevelOffset = jl::kHeaderSize;

constexpr const char* kLineSkipped = "Journal phase skipped.";
constexpr const char* kLineNoJournal = "Failed to find last journal file.";
constexpr const char* kLineOpenFailed = "Failed to open journal file ";
constexpr const char* kLineNoMark = "Failed to find backup mark in journal.";
constexpr const char* kLineReadFailed = "Failed to read from journal.";
constexpr const char* kLineApplyFailed = "Failed to apply journal record.";
constexpr const char* kLineWriteFailed = "Failed to write journal.";
constexpr const char* kLineFinished = "Finish restoring.";

// The restored databases of the running restore, for the database filter.
const std::vector<int32_t>* gRestored = nullptr;

uint32_t IsRestoredDatabase(int32_t index) {
  if (gRestored == nullptr) return 0;
  for (const int32_t restored : *gRestored) {
    if (restored == index) return 1;
  }
  return 0;
}

class RestoredDatabases {
 public:
  explicit RestoredDatabases(const std::vector<int32_t>& restored) : saved_(gRestored) { gRestored = &restored; }
  ~RestoredDatabases() { gRestored = saved_; }
  RestoredDatabases(const RestoredDatabases&) = delete;
  RestoredDatabases& operator=(const RestoredDatabases&) = delete;

 private:
  const std::vector<int32_t>* saved_;
};

uint32_t RecordType(const uint8_t* record) { return LoadU32(record + jl::kTypeOffset); }
uint64_t RecordStamp(const uint8_t* record) { return LoadU64(record + jl::kStampOffset); }
bool IsReplayed(uint32_t type) { return IsJournalDataRecord(type) || type == kJournalIncrement; }

// A place in the chain: the file's index (oldest first) and a record's start.
struct ChainPlace {
  size_t file = 0;
  int64_t position = 0;
  bool operator<(const ChainPlace& other) const {
    return file != other.file ? file < other.file : position < other.position;
  }
  bool operator==(const ChainPlace& other) const { return file == other.file && position == other.position; }
};

// The stretches of the journal, met in order.
class Stretches {
 public:
  static constexpr uint32_t kNone = ~uint32_t{0};
  enum class Ending : uint8_t { kNotEnded, kCommitted, kRolledBack };
  struct Stretch {
    bool transaction = false;  // began with a TSTART
    Ending ending = Ending::kNotEnded;
    bool openAtMark = false;   // began before the backup's mark and had not ended there
  };

  // Notes one record; answers the stretch a replayed record (types 4, 5, 7,
  // 10 to 13) belongs to, kNone for any other record and for stamp 0.
  uint32_t Note(const uint8_t* record, uint32_t length) {
    const uint32_t type = RecordType(record);
    const uint64_t stamp = RecordStamp(record);
    if (stamp == 0) return kNone;
    switch (type) {
      case kJournalTStart:
        open_[stamp] = Begin(true);
        return kNone;
      case kJournalTCommit:
        if (length >= kLevelOffset + 4 && LoadU32(record + kLevelOffset) == 1) End(stamp, Ending::kCommitted);
        return kNone;
      case kJournalRollback:
        End(stamp, Ending::kRolledBack);
        return kNone;
      default:
        break;
    }
    if (!IsReplayed(type)) return kNone;
    const auto found = open_.find(stamp);
    if (found != open_.end()) return found->second;
    const uint32_t id = Begin(false);
    open_[stamp] = id;
    return id;
  }

  const Stretch& at(uint32_t id) const { return all_[id]; }
  // Notes the stretches open at this point as open at the mark.
  void PassMark() {
    for (const auto& [stamp, id] : open_) all_[id].openAtMark = true;
  }

  // Whether the stretch's records of this type stand in the databases the
  // journal describes: committed work and work outside transactions do,
  // undone work does not, except $INCREMENT, whose result a rollback keeps.
  bool Stands(uint32_t id, uint32_t type) const {
    if (id == kNone || type == kJournalIncrement) return true;
    const Stretch& s = all_[id];
    switch (s.ending) {
      case Ending::kCommitted:
        return true;
      case Ending::kRolledBack:
        return false;
      case Ending::kNotEnded:
        return !s.transaction;
    }
    return false;
  }

 private:
  uint32_t Begin(bool transaction) {
    all_.push_back({transaction, Ending::kNotEnded, false});
    return static_cast<uint32_t>(all_.size() - 1);
  }
  void End(uint64_t stamp, Ending ending) {
    const auto found = open_.find(stamp);
    if (found == open_.end()) return;
    all_[found->second].ending = ending;
    open_.erase(found);
  }

  std::vector<Stretch> all_;
  std::unordered_map<uint64_t, uint32_t> open_;
};

struct ChainFile {
  std::string path;
  JournalFileWalker walker;
};

// The phase's state; every file it opened is closed with it.
class JournalPhase {
 public:
  explicit JournalPhase(const RestoreJournalRequest& request) : request_(request) {}

  RestoreJournalResult Run();

 private:
  void Report(const std::string& line) const {
    if (request_.report != nullptr && *request_.report) (*request_.report)(line);
  }
  int32_t Fail(int32_t status, const std::string& line) const {
    Report(line);
    return status;
  }

  int32_t OpenChain(const std::string& last);
  int32_t OpenChainFile(const std::string& path, JournalFileWalker& walker, JournalHeaderFields* header);
  int32_t FollowName(JournalChain& chain, const std::string& name, std::string* path);
  int32_t FindMark(bool* found);
  template <typename Visit>
  int32_t ForEachRecord(Visit visit);
  int32_t Replay();
  int32_t Discard();

  const RestoreJournalRequest& request_;
  std::vector<std::unique_ptr<ChainFile>> files_;  // oldest first
  ChainPlace mark_;
  std::vector<uint8_t> record_;
};

// Opens one file of the chain and reads its header.
int32_t JournalPhase::OpenChainFile(const std::string& path, JournalFileWalker& walker,
                                    JournalHeaderFields* header) {
  if (!walker.Open(path, false)) return Fail(kRestoreJournalOpen, kLineOpenFailed + path);
  if (!walker.HoldsHeader() || !walker.ReadHeader(header) || !header->signed_) {
    return Fail(kRestoreJournalRead, kLineReadFailed);
  }
  return kRestoreDone;
}

// The path a header's name leads to: only a journal file name of this
// datafile, whole inside its field, and not met before in the walk.
int32_t JournalPhase::FollowName(JournalChain& chain, const std::string& name, std::string* path) {
  *path = name.size() < jfl::kNameField ? chain.Follow(name) : std::string();
  if (path->empty()) return Fail(kRestoreJournalOpen, kLineOpenFailed + JournalDirectory() + name);
  return kRestoreDone;
}

int32_t JournalPhase::OpenChain(const std::string& last) {
  // Under lock 6 the journal daemon neither switches files, trims the chain
  // nor writes half a flush: every size noted lies on a record boundary.
  SpinLockGuard fileLock(kMutexJournalFile);
  const std::string directory = JournalDirectory();
  std::string path = directory + last;
  JournalHeaderFields header;
  {
    JournalChain forward;
    forward.Start(last);
    JournalFileWalker walker;
    for (;;) {
      if (const int32_t status = OpenChainFile(path, walker, &header)) return status;
      if (header.successor.empty()) break;
      if (const int32_t status = FollowName(forward, header.successor, &path)) return status;
    }
  }
  JournalChain backward;
  backward.Start(journal_internal::FileNamePart(path));
  std::vector<std::unique_ptr<ChainFile>> newestFirst;
  for (;;) {
    auto file = std::make_unique<ChainFile>();
    file->path = path;
    if (const int32_t status = OpenChainFile(path, file->walker, &header)) return status;
    newestFirst.push_back(std::move(file));
    if (header.predecessor.empty()) break;
    if (const int32_t status = FollowName(backward, header.predecessor, &path)) return status;
  }
  files_.assign(std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend()));
  return kRestoreDone;
}

// The newest mark of this backup, searched from the newest record back.
int32_t JournalPhase::FindMark(bool* found) {
  *found = false;
  for (size_t i = files_.size(); i-- > 0;) {
    JournalFileWalker& walker = files_[i]->walker;
    walker.Rewind();
    for (;;) {
      CheckBreak();
      const JournalFileWalker::Step step = walker.Previous();
      if (step == JournalFileWalker::kAtStart) break;
      if (step != JournalFileWalker::kRecord) return Fail(kRestoreJournalRead, kLineReadFailed);
      if (walker.recordType() == kJournalBackupMark && walker.recordLength() >= bl::kMarkStampOffset + 8 &&
          LoadU64(walker.record() + bl::kMarkStampOffset) == request_.backupStamp) {
        mark_ = {i, walker.position()};
        *found = true;
        return kRestoreDone;
      }
    }
  }
  return kRestoreDone;
}

// Calls visit(place, record, length) for every record of the chain, oldest
// first; a visit answering a status other than 0 ends the walk with it.
template <typename Visit>
int32_t JournalPhase::ForEachRecord(Visit visit) {
  for (size_t i = 0; i < files_.size(); ++i) {
    JournalFileWalker& walker = files_[i]->walker;
    platform::File& file = walker.file();
    const int64_t size = walker.size();
    int64_t position = jfl::kHeaderSize;
    while (position < size) {
      CheckBreak();
      uint32_t length = 0;
      if (!journal_internal::RecordLengthAt(file, size, position, &length)) {
        return Fail(kRestoreJournalRead, kLineReadFailed);
      }
      record_.resize(length);
      if (file.ReadAt(position, record_.data(), length) != static_cast<int64_t>(length)) {
        return Fail(kRestoreJournalRead, kLineReadFailed);
      }
      if (const int32_t status = visit(ChainPlace{i, position}, record_.data(), length)) return status;
      position += static_cast<int64_t>(length) + jl::kFrameTrailer;
    }
  }
  return kRestoreDone;
}

int32_t JournalPhase::Replay() {
  Stretches ends;
  int32_t status = ForEachRecord([&](const ChainPlace& place, const uint8_t* record, uint32_t length) {
    ends.Note(record, length);
    if (place == mark_) ends.PassMark();
    return kRestoreDone;
  });
  if (status != kRestoreDone) return status;

  // Records before the mark that the backup holds but the journal says were
  // undone after it: those of a stretch open at the mark that did not stand.
  // A stretch that ended before the mark is in the backup as it ended.
  struct Undo {
    ChainPlace place;
    uint32_t length;
  };
  std::vector<Undo> undo;
  Stretches replay;
  auto apply = [&](auto action) {
    try {
      action();
    } catch (const mexception&) {
      return Fail(kRestoreJournalApply, kLineApplyFailed);
    }
    return static_cast<int32_t>(kRestoreDone);
  };
  status = ForEachRecord([&](const ChainPlace& place, const uint8_t* record, uint32_t length) -> int32_t {
    const uint32_t id = replay.Note(record, length);
    const uint32_t type = RecordType(record);
    if (place < mark_) {
      if (id != Stretches::kNone && ends.at(id).openAtMark && !ends.Stands(id, type)) {
        undo.push_back({place, length});
      }
      return kRestoreDone;
    }
    if (place == mark_) {
      std::vector<uint8_t> old;
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        old.resize(it->length);
        if (files_[it->place.file]->walker.file().ReadAt(it->place.position, old.data(), it->length) !=
            static_cast<int64_t>(it->length)) {
          return Fail(kRestoreJournalRead, kLineReadFailed);
        }
        if (const int32_t failed = apply([&] { UndoJournalRecord(old.data(), IsRestoredDatabase); })) return failed;
      }
      undo.clear();
      return kRestoreDone;
    }
    if (!IsReplayed(type) || !ends.Stands(id, type)) return kRestoreDone;
    return apply([&] { RedoJournalRecord(record, length, IsRestoredDatabase); });
  });
  if (status != kRestoreDone) return status;
  Report(kLineFinished);
  return kRestoreDone;
}

// Sends the journal daemon the open command (6) once the close command (7)
// was sent, on every way out: without it every later record would stay in
// the buffer and never reach a file.
class DaemonReopen {
 public:
  DaemonReopen() = default;
  ~DaemonReopen() { Send(); }
  DaemonReopen(const DaemonReopen&) = delete;
  DaemonReopen& operator=(const DaemonReopen&) = delete;

  // Sends the close command; false when the daemon did not close its file
  // in time. INTERRUPT from the break poll while it waits.
  bool Close() {
    // Without a daemon nobody holds the file, and a command left pending
    // would be served by the next daemon as soon as it starts.
    if (!JournalDaemonRunning()) return true;
    closesBefore_ = JournalClosesServed();
    armed_ = true;
    SignalJournalDaemon(kJournalClose);
    const int64_t start = platform::MonotonicMs();
    while (!Closed()) {
      if (platform::MonotonicMs() - start >= kCloseWaitMs) return false;
      CheckBreak();
      platform::SleepMs(1);
    }
    return true;
  }

  void Send() noexcept {
    if (!armed_) return;
    armed_ = false;
    // Both commands pending at once could be served open first: the open
    // waits for the close to be done.
    const int64_t start = platform::MonotonicMs();
    while (!Closed() && platform::MonotonicMs() - start < kCloseWaitMs) platform::SleepMs(1);
    SignalJournalDaemon(kJournalOpen);
  }

 private:
  bool Closed() const { return !JournalDaemonRunning() || JournalClosesServed() != closesBefore_; }

  bool armed_ = false;
  uint64_t closesBefore_ = 0;
};

int32_t JournalPhase::Discard() {
  std::vector<std::string> paths;
  for (const auto& file : files_) paths.push_back(file->path);
  files_.clear();

  DaemonReopen reopen;
  if (!reopen.Close()) return Fail(kRestoreJournalWrite, kLineWriteFailed);
  {
    platform::File oldest;
    if (!oldest.Open(paths.front(), platform::OpenMode::kReadWrite)) {
      return Fail(kRestoreJournalOpen, kLineOpenFailed + paths.front());
    }
    if (!oldest.Truncate(jfl::kHeaderSize)) return Fail(kRestoreJournalWrite, kLineWriteFailed);
    uint8_t header[jfl::kHeaderSize];
    if (oldest.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
      return Fail(kRestoreJournalRead, kLineReadFailed);
    }
    std::memset(header + jfl::kSuccessorOffset, 0, jfl::kNameField);
    if (oldest.WriteAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header) || !oldest.Sync()) {
      return Fail(kRestoreJournalWrite, kLineWriteFailed);
    }
  }
  for (size_t i = 1; i < paths.size(); ++i) {
    if (!platform::RemoveFile(paths[i]) && platform::FileExists(paths[i])) {
      return Fail(kRestoreJournalWrite, kLineWriteFailed);
    }
  }
  reopen.Send();
  RollbackIncompleteTransactions();
  Report(kLineFinished);
  return kRestoreDone;
}

RestoreJournalResult JournalPhase::Run() {
  RestoreJournalResult result;
  if (request_.skip) {
    Report(kLineSkipped);
    return result;
  }
  // What was appended up to now, the backup's mark among it, must be in the
  // files before they are read.
  if (!WaitJournalDurable(CurrentJournalPosition().appended, kDurableWaitMs)) {
    result.status = Fail(kRestoreJournalRead, kLineReadFailed);
    return result;
  }
  const std::string last = FindLastJournalFile(true);
  if (last.empty()) {
    if (request_.replay) result.status = Fail(kRestoreNoJournal, kLineNoJournal);
    return result;
  }
  if ((result.status = OpenChain(last)) != kRestoreDone) return result;
  bool found = false;
  if ((result.status = FindMark(&found)) != kRestoreDone) return result;
  if (request_.replay) {
    result.status = found ? Replay() : Fail(kRestoreNoMark, kLineNoMark);
  } else if (!found) {
    result.status = Discard();
    result.discarded = result.status == kRestoreDone;
  }
  return result;
}

}  // namespace

RestoreJournalResult RestoreJournalPhase(const RestoreJournalRequest& request) {
  // Nothing set again is journaled again, nor moves the naked indicator.
  JournalReplaySwitches switches(*CreateJobRecord());
  RestoredDatabases restored(request.restored);
  JournalPhase phase(request);
  return phase.Run();
}

}  // namespace orx
