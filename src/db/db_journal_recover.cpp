// db_journal_recover.cpp - crash recovery from the journal (contract in
// db_journal_recover.h).
//
// Two walks. The first reads the chain oldest file first and notes, for
// every record that belongs to a transaction, where it lies, and for every
// transaction how it ended; it trusts no length it reads. The second applies
// what the checkpoint leaves to do, transaction by transaction in the order
// they began, reading each record again.
#include "db/db_upcalls.h"
#include "db/db_journal_recover.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_log.h"
#include "db/db_config_local.h"
#include "db/db_gbl_tree.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_journal_read.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "platform/files.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

namespace jl = journal_layout;
namespace jfl = journal_file_layout;

// A chain longer than this is taken for a loop of names.
constexpr size_t kMaxChainFiles = 100000;

// $SET $BIT record: u32 position, old bit, new bit, then the reference.
constexpr uint32_t kBitPositionOffset = 0;
constexpr uint32_t kNewBitOffset = 5;
constexpr uint32_t kBitReferenceOffset = 6;

struct RecordAt {
  uint32_t file;
  int64_t position;
  uint32_t length;
  uint64_t stamp;
};

enum class Ending { kOpen, kCommitted, kRolledBack };

struct Transaction {
  Ending ending = Ending::kOpen;
  bool started = false;  // its outermost TSTART record was met
  size_t order = 0;  // when its first record was met
  std::vector<size_t> records;  // indexes into the record list, in journal order
};

[[noreturn]] void RaiseDamage() { throw RaiseZError(ZErrorCode::Database, place::JournalRecordDamaged); }

// The journal cannot make the datafile whole: nothing is applied, and the
// start fails with a reason that names the file and what to do.
[[noreturn]] void RefuseDamagedJournal(const std::string& file, const std::string& what) {
  const std::string text = "the journal " + file + " is damaged: " + what +
                           "; the datafile may hold part of a transaction that cannot be undone or "
                           "miss committed ones. To use the datafile as it stands, remove " +
                           BijFilePath() + " and the journal files beside it";
  throw exception(text.c_str());
}

void LogRecovery(const char* format, const char* text) {
  try {
    LogMessage(format, FormatLogTime(std::time(nullptr)), text);
  } catch (...) {
  }
}

// The chain's files, oldest first: the newest file with a header and its
// predecessors. A newer file without one is a switch that a crash cut short:
// it holds no record, and starting from it would hide the whole journal. A
// predecessor that is gone (the journal was cut back to a checkpoint) or
// that is no file of this chain ends the walk back.
std::vector<std::string> ChainOldestFirst() {
  std::vector<std::string> chain;
  const std::string directory = JournalDirectory();
  std::string name = FindLastJournalFile(true);
  while (!name.empty() && chain.size() < kMaxChainFiles) {
    const std::string path = directory + name;
    if (std::find(chain.begin(), chain.end(), path) != chain.end()) break;
    platform::File file;
    if (!file.Open(path, platform::OpenMode::kRead)) break;
    uint8_t fields[jfl::kFieldsSize];
    if (file.ReadAt(0, fields, sizeof fields) != static_cast<int64_t>(sizeof fields)) break;
    const journal_internal::JournalHeaderFields header = journal_internal::DecodeJournalHeader(fields);
    if (header.otherVersion) {
      RefuseDamagedJournal(path, "it was written in journal format " + std::to_string(header.version) +
                                     ", which this version does not read; open the datafile once with "
                                     "the version that wrote it");
    }
    if (!header.signed_) break;
    chain.push_back(path);
    name = header.predecessor;
    if (!name.empty() && !IsJournalChainName(name)) break;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Whether the bytes from `position` to the end of the file can be what a
// crash leaves of the last write: the end of a record that was never wholly
// written, and nothing after it. A record that does not give its check but
// is followed by more records, or a break in an older file, is damage.
bool TornTail(platform::File& file, int64_t size, int64_t position) {
  uint8_t bytes[4];
  if (size - position < 4 || file.ReadAt(position, bytes, 4) != 4) return true;
  const uint32_t n = LoadU32(bytes);
  if (n >= jl::kHeaderSize && n <= kMaxJournalRecord) {
    // A length that frames a record reaching to the end (or past it).
    return static_cast<int64_t>(n) + jl::kFrameTrailer >= size - position;
  }
  // No length at all: a write cut short leaves zeros, never other bytes.
  std::vector<uint8_t> rest(static_cast<size_t>(std::min<int64_t>(size - position, 1 << 20)));
  if (file.ReadAt(position, rest.data(), rest.size()) != static_cast<int64_t>(rest.size())) return true;
  return size - position <= static_cast<int64_t>(rest.size()) &&
         std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
}

// The first walk over one file. False when the file ends in damage or a
// torn end (*damageAt then holds where): the journal ends there.
bool NoteFileRecords(platform::File& file, uint32_t fileIndex, std::vector<RecordAt>& records,
                     std::unordered_map<uint64_t, Transaction>& transactions, uint64_t* highestStamp,
                     int64_t* damageAt) {
  const int64_t size = file.Size();
  *damageAt = 0;
  if (size < static_cast<int64_t>(jfl::kHeaderSize)) return false;
  int64_t position = jfl::kHeaderSize;
  *damageAt = position;
  journal_internal::JournalForwardReader reader(file, size);
  while (position < size) {
    *damageAt = position;
    uint32_t length = 0;
    const uint8_t* head = nullptr;
    if (!reader.At(position, &head, &length)) return false;
    const uint32_t type = LoadU32(head + jl::kTypeOffset);
    if (type == 0 || type > kJournalBackupMark) return false;
    const uint64_t stamp = LoadU64(head + jl::kStampOffset);
    if (stamp != 0) {
      *highestStamp = std::max(*highestStamp, stamp);
      auto [entry, added] = transactions.try_emplace(stamp);
      if (added) entry->second.order = transactions.size();
      Transaction& t = entry->second;
      if (type == kJournalTStart) {
        t.started = true;
      } else if (type == kJournalTCommit && length >= jl::kHeaderSize + 4 &&
          LoadU32(head + jl::kHeaderSize) == 1) {
        t.ending = Ending::kCommitted;
      } else if (type == kJournalRollback) {
        t.ending = Ending::kRolledBack;
      } else if (IsJournalDataRecord(type) || type == kJournalIncrement) {
        t.records.push_back(records.size());
        records.push_back({fileIndex, position, length, stamp});
      }
    }
    position += static_cast<int64_t>(length) + jl::kFrameTrailer;
  }
  return true;
}

const ORXValue* ReferenceNamespace(const ORXValue* node) {
  const ORXValue* value;
  std::memcpy(&value, ValueBytes(node) + reference::kNamespace, sizeof value);
  return value;
}

const ORXValue* ImageAt(const uint8_t* at, uint32_t room) {
  if (journal_internal::RecordedImageSize(at, room) == 0) RaiseDamage();
  return AsValue(at);
}

// The new value of a delta record: prefix + new middle + suffix.
ORXValue* DeltaNewValue(const uint8_t* parts, uint32_t room) {
  journal_internal::DeltaParts delta;
  if (!journal_internal::ReadDeltaParts(parts, room, &delta)) RaiseDamage();
  ORXValue* value = journal_internal::PushDeltaValue(delta, 2);
  if (value == nullptr) RaiseDamage();
  return value;
}

}  // namespace

void RedoJournalRecord(const uint8_t* record, uint32_t length, JournalDatabaseFilter filter) {
  const uint32_t type = LoadU32(record + jl::kTypeOffset);
  if (!IsJournalDataRecord(type) && type != kJournalIncrement) return;
  if (length < jl::kHeaderSize) RaiseDamage();
  StringStackGuard stack;
  const uint8_t* payload = record + jl::kHeaderSize;
  const uint32_t payloadLength = length - jl::kHeaderSize;
  const uint32_t referenceAt = type == kJournalSetBit ? kBitReferenceOffset : 0;
  if (payloadLength < referenceAt) RaiseDamage();
  uint32_t consumed = 0;
  ORXValue* reference =
      JournalRecordReference(payload + referenceAt, payloadLength - referenceAt, stack.mark(), &consumed);
  const int32_t database = DatabaseIndexByName(ReferenceNamespace(reference));
  if (database < 0) return;
  if (filter != nullptr && filter(database) == 0) return;
  const uint8_t* after = payload + referenceAt + consumed;
  const uint32_t room = payloadLength - referenceAt - consumed;
  switch (type) {
    case kJournalSetReplace: {  // reference, old image, new image
      const uint32_t oldSize = journal_internal::RecordedImageSize(after, room);
      if (oldSize == 0) RaiseDamage();
      UpcallGlobalSet(reference, ImageAt(after + oldSize, room - oldSize));
      break;
    }
    case kJournalSetNew:     // reference, new image
    case kJournalIncrement:  // reference, the resulting value
      UpcallGlobalSet(reference, ImageAt(after, room));
      break;
    case kJournalSetDelta:
      UpcallGlobalSet(reference, DeltaNewValue(after, room));
      break;
    case kJournalKillValue:  // each killed node has its own record: its
    case kJournalKill:       // descendants are killed by theirs
      GlobalKillValue(reference);
      break;
    case kJournalSetBit:
      UpcallGlobalSetBit(reference, PushInteger(LoadU32(payload + kBitPositionOffset)),
                   PushInt32(payload[kNewBitOffset] != 0 ? 1 : 0));
      break;
    default:
      break;
  }
}

JournalReplaySwitches::JournalReplaySwitches(JobRecord& job)
    : job_(job), journal_(job.journalSwitch), nakedValid_(gNakedValid) {
  job_.journalSwitch = 0;
  gNakedValid = 0;
}

JournalReplaySwitches::~JournalReplaySwitches() {
  job_.journalSwitch = journal_;
  gNakedValid = nakedValid_;
}

namespace {

// What the checkpoint leaves to do for one transaction.
enum class Action { kNone, kForward, kBack };

Action ActionFor(uint64_t stamp, const Transaction& t, const BijCheckpoint& checkpoint) {
  const bool clean = checkpoint.clean;
  const bool isOpenOne = !clean && checkpoint.open != 0 && stamp == checkpoint.open;
  const bool held = clean || stamp <= checkpoint.ended;
  switch (t.ending) {
    case Ending::kCommitted:
      return isOpenOne || !held ? Action::kForward : Action::kNone;
    case Ending::kRolledBack:
      // Its own rollback put the old values back; only a datafile that may
      // hold part of it without that rollback needs it again.
      return isOpenOne ? Action::kBack : Action::kNone;
    case Ending::kOpen:
      return isOpenOne || held ? Action::kBack : Action::kNone;
  }
  return Action::kNone;
}

}  // namespace

JournalRecoveryCounts RecoverFromJournal(const BijCheckpoint& checkpoint) {
  JournalRecoveryCounts counts;
  const std::vector<std::string> chain = ChainOldestFirst();
  if (chain.empty() && (checkpoint.clean || checkpoint.open == 0)) return counts;

  std::vector<platform::File> files(chain.size());
  std::vector<RecordAt> records;
  std::unordered_map<uint64_t, Transaction> transactions;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!files[i].Open(chain[i], platform::OpenMode::kRead)) {
      RefuseDamagedJournal(chain[i], "it cannot be opened: " + platform::LastErrorText());
    }
    ++counts.files;
    int64_t damageAt = 0;
    if (!NoteFileRecords(files[i], static_cast<uint32_t>(i), records, transactions, &counts.highestStamp,
                         &damageAt)) {
      // Only the newest file may end in what a crash leaves of its last
      // write; anything else lost records that committed work or an undo
      // may need.
      const bool newest = i + 1 == chain.size();
      if (!newest || !TornTail(files[i], files[i].Size(), damageAt)) {
        RefuseDamagedJournal(chain[i], "the record at " + std::to_string(damageAt) +
                                           " is damaged (its length, type or check does not hold)");
      }
      counts.damaged = true;
      LogRecovery("%s: Journal %s ends in a torn record; it was not written whole before the crash.\r\n",
                  chain[i].c_str());
      break;
    }
  }
  // Part of the transaction open at the checkpoint may be in the datafile;
  // only its records can take it out again.
  if (!checkpoint.clean && checkpoint.open != 0) {
    const auto open = transactions.find(checkpoint.open);
    if (open == transactions.end() || !open->second.started) {
      const std::string newest = FindLastJournalFile();
      RefuseDamagedJournal(newest.empty() ? "(no journal file)" : JournalDirectory() + newest,
                           "it does not hold transaction " + std::to_string(checkpoint.open) +
                               ", which was open when the datafile was last written");
    }
  }

  std::vector<std::pair<size_t, uint64_t>> order;
  order.reserve(transactions.size());
  for (const auto& [stamp, t] : transactions) order.emplace_back(t.order, stamp);
  std::sort(order.begin(), order.end());

  JobRecord& job = *CreateJobRecord();
  JournalReplaySwitches switches(job);
  std::vector<journal_internal::JournalForwardReader> readers;
  readers.reserve(files.size());
  for (platform::File& file : files) readers.emplace_back(file, file.IsOpen() ? file.Size() : 0);
  const uint8_t* record = nullptr;
  auto read = [&](const RecordAt& at) {
    uint32_t length = 0;
    if (!readers[at.file].At(at.position, &record, &length) || length != at.length) RaiseDamage();
  };
  for (const auto& [unused, stamp] : order) {
    const Transaction& t = transactions[stamp];
    const Action action = ActionFor(stamp, t, checkpoint);
    if (action == Action::kNone || t.records.empty()) continue;
    if (action == Action::kForward) {
      for (const size_t i : t.records) {
        read(records[i]);
        RedoJournalRecord(record, records[i].length, nullptr);
      }
      ++counts.rolledForward;
    } else {
      for (auto it = t.records.rbegin(); it != t.records.rend(); ++it) {
        read(records[*it]);
        UndoJournalRecord(record, nullptr);
      }
      ++counts.rolledBack;
    }
  }
  return counts;
}

}  // namespace orx
