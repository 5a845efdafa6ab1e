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
  size_t order = 0;  // when its first record was met
  std::vector<size_t> records;  // indexes into the record list, in journal order
};

[[noreturn]] void RaiseDamage() { throw RaiseZError(ZErrorCode::Database, place::JournalRecordDamaged); }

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
    if (!header.signed_) break;
    chain.push_back(path);
    name = header.predecessor;
    if (!name.empty() && !IsJournalChainName(name)) break;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// The first walk over one file. False when the file ends in damage (a record
// whose framing does not hold, or a torn end): the journal ends there.
bool NoteFileRecords(platform::File& file, uint32_t fileIndex, std::vector<RecordAt>& records,
                     std::unordered_map<uint64_t, Transaction>& transactions, uint64_t* highestStamp) {
  const int64_t size = file.Size();
  if (size < static_cast<int64_t>(jfl::kHeaderSize)) return false;
  int64_t position = jfl::kHeaderSize;
  std::vector<uint8_t> head(jl::kHeaderSize + 4);
  while (position < size) {
    uint32_t length = 0;
    if (!journal_internal::RecordLengthAt(file, size, position, &length)) return false;
    if (file.ReadAt(position, head.data(), head.size()) != static_cast<int64_t>(head.size())) return false;
    const uint32_t type = LoadU32(head.data() + jl::kTypeOffset);
    if (type == 0 || type > kJournalBackupMark) return false;
    const uint64_t stamp = LoadU64(head.data() + jl::kStampOffset);
    if (stamp != 0) {
      *highestStamp = std::max(*highestStamp, stamp);
      auto [entry, added] = transactions.try_emplace(stamp);
      if (added) entry->second.order = transactions.size();
      Transaction& t = entry->second;
      if (type == kJournalTCommit && length >= jl::kHeaderSize + 4 &&
          LoadU32(head.data() + jl::kHeaderSize) == 1) {
        t.ending = Ending::kCommitted;
      } else if (type == kJournalRollback) {
        t.ending = Ending::kRolledBack;
      } else if (IsJournalDataRecord(type) || type == kJournalIncrement) {
        t.records.push_back(records.size());
        records.push_back({fileIndex, position, length, stamp});
      }
    }
    position += static_cast<int64_t>(length) + 4;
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
  if (chain.empty()) return counts;

  std::vector<platform::File> files(chain.size());
  std::vector<RecordAt> records;
  std::unordered_map<uint64_t, Transaction> transactions;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!files[i].Open(chain[i], platform::OpenMode::kRead)) {
      counts.damaged = true;
      break;
    }
    ++counts.files;
    if (!NoteFileRecords(files[i], static_cast<uint32_t>(i), records, transactions, &counts.highestStamp)) {
      counts.damaged = true;
      LogRecovery("%s: Journal %s ends in a damaged or torn record; later records are not used.\r\n",
                  chain[i].c_str());
      break;
    }
  }

  std::vector<std::pair<size_t, uint64_t>> order;
  order.reserve(transactions.size());
  for (const auto& [stamp, t] : transactions) order.emplace_back(t.order, stamp);
  std::sort(order.begin(), order.end());

  JobRecord& job = *CreateJobRecord();
  JournalReplaySwitches switches(job);
  std::vector<uint8_t> record;
  auto read = [&](const RecordAt& at) {
    record.resize(at.length);
    if (files[at.file].ReadAt(at.position, record.data(), at.length) != static_cast<int64_t>(at.length))
      RaiseDamage();
  };
  for (const auto& [unused, stamp] : order) {
    const Transaction& t = transactions[stamp];
    const Action action = ActionFor(stamp, t, checkpoint);
    if (action == Action::kNone || t.records.empty()) continue;
    if (action == Action::kForward) {
      for (const size_t i : t.records) {
        read(records[i]);
        RedoJournalRecord(record.data(), records[i].length, nullptr);
      }
      ++counts.rolledForward;
    } else {
      for (auto it = t.records.rbegin(); it != t.records.rend(); ++it) {
        read(records[*it]);
        UndoJournalRecord(record.data(), nullptr);
      }
      ++counts.rolledBack;
    }
  }
  return counts;
}

}  // namespace orx
