// db_wd.cpp - the write daemon's pass, the before-image file and its replay.
//
// Owns the before-image file (opened by the daemon's thread only), the
// daemon's per-thread state (thread_local: role, file, pass counter) and the
// failed and pause words. See db_wd.h for the file's states. Callers: the
// daemon's thread body (WriteDaemonLoop), the buffer cache when the daemon's
// own thread releases changed blocks, and tests.
//
// Durability: records are synced before the state-3 header is written, the
// header is synced before the datafile is touched, and the datafile is synced
// before the header goes back to state 1. A crash at any moment leaves either
// the old datafile (state 2, or a state-3 header that never reached the disk)
// or complete images that the next start replays.
#include "db/db_wd.h"
#include "core/orx_perf.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "platform/files.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

namespace bij = bij_layout;
namespace bl = block_layout;

constexpr int32_t kDatabaseLock = 7;        // mutex_cache
constexpr uint32_t kTruncateEveryPasses = 16;
constexpr int64_t kRoundMs = 300;
constexpr int64_t kWaitLimitMs = 1000;

// A failed daemon tries again this often even when nobody asks it to, so
// that changes held in memory reach the datafile once space returns.
constexpr int64_t kFailedRetryMs = 5000;
// How long a pass holding the database lock waits for the journal records
// its blocks depend on; past that it gives the blocks back and tries later
// (a rollback may hold the journal buffer while it waits for the lock).
constexpr int64_t kJournalWaitMs = 500;

struct WriteDaemonThreadState {
  bool initialised = false;
  int32_t role = 0;
  platform::File file;
  uint32_t passCounter = 0;
  // The checkpoint of the last pass whose images reached the datafile; every
  // header written carries it until a newer pass completes.
  BijCheckpoint completed{true, 0, 0};
  // A pass completed since the journal was last asked to cut back, and the
  // quiescent point of the journal it holds.
  bool trimDue = false;
  uint64_t trimMark = 0;
  // The last replay into the datafile failed: the file still holds a
  // complete pass that must be replayed before anything else is written.
  bool replayPending = false;
  int64_t lastAttemptMs = 0;
};
thread_local WriteDaemonThreadState tState;

std::atomic<uint32_t> gRunning{0};
std::atomic<uint32_t> gEndedClean{1};
std::atomic<uint32_t> gCheckpointRequested{0};
// KeepRecoveryStateAtStop was asked for this daemon's stop.
std::atomic<uint32_t> gKeepAtStop{0};
std::atomic<int32_t> gCheckpointResult{0};  // -1 pending, 0 failed, 1 done
BijCheckpoint gStartCheckpoint{true, 0, 0};

// Answer of a pass that gave its blocks back because the journal could not
// be brought to disk in time; nothing was written and nothing failed.
constexpr int32_t kPassDeferred = -1;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Used while no system area exists (tests).
std::atomic<uint32_t> gFallbackPause{0};
std::atomic<uint32_t> gFallbackFailed{0};
std::atomic<int32_t> gStartResult{-2};
std::atomic<db_wd_testing::PassHook> gPassHook{nullptr};

std::atomic<uint32_t>& PauseWord() {
  SystemArea* area = GetSystemArea(nullptr);
  return area != nullptr ? area->pauseFlag : gFallbackPause;
}
std::atomic<uint32_t>& FailedWord() {
  SystemArea* area = GetSystemArea(nullptr);
  return area != nullptr ? area->writeDaemonFailed : gFallbackFailed;
}

int64_t RecordOffset(uint64_t i) {
  return static_cast<int64_t>(bij::kRecordsOffset + i * bij::kRecordSize);
}

bool WriteHeader(platform::File& file, uint32_t state, uint32_t count, const BijCheckpoint& checkpoint) {
  uint8_t header[bij::kHeaderSize];
  EncodeBijHeader(header, state, count, &checkpoint);
  return file.WriteAt(0, header, sizeof header) == static_cast<int64_t>(sizeof header);
}

void LogLine(const char* format, const char* text) noexcept {
  try {
    LogMessage(format, FormatLogTime(std::time(nullptr)), text);
  } catch (...) {
    // A log that cannot be written must not stop the daemon.
  }
}

// Clears the pause flag however the header write ends.
struct PauseGuard {
  PauseGuard() { PauseWord().store(1, std::memory_order_release); }
  ~PauseGuard() { Clear(); }
  void Clear() { PauseWord().store(0, std::memory_order_release); }
};

// Whether an image read from a file is the block it is said to be: every
// image this daemon writes is stamped, so a word of 0 there is damage.
bool ImageCrcMatches(const uint8_t* image, uint64_t block) { return BlockCrcHolds(image, block); }

// A record read and checked before anything is written to a datafile.
struct CheckedRecord {
  uint32_t database;
  uint64_t block;
};

}  // namespace

// ---------------------------------------------------------------------------

void EncodeBijHeader(uint8_t* header, uint32_t state, uint32_t count, const BijCheckpoint* checkpoint) {
  std::memset(header, 0, bij::kHeaderSize);
  StoreU32(header + bij::kVersionOffset, bij::kVersion);
  std::memcpy(header + bij::kSignatureOffset, bij::kSignature, bij::kSignatureWidth);
  StoreU32(header + bij::kStateOffset, state);
  StoreU32(header + bij::kCountOffset, count);
  if (checkpoint != nullptr && !checkpoint->clean) {
    StoreU32(header + bij::kCheckpointMarkOffset, bij::kCheckpointMark);
    StoreU64(header + bij::kEndedStampOffset, checkpoint->ended);
    StoreU64(header + bij::kOpenStampOffset, checkpoint->open);
  }
}

BijCheckpoint DecodeBijCheckpoint(const uint8_t* header) {
  if (LoadU32(header + bij::kCheckpointMarkOffset) != bij::kCheckpointMark) return {true, 0, 0};
  return {false, LoadU64(header + bij::kEndedStampOffset), LoadU64(header + bij::kOpenStampOffset)};
}

void EncodeBijRecord(uint8_t* record, uint32_t database, uint64_t block, const uint8_t* image) {
  StoreU32(record + bij::kRecordDatabaseOffset, database);
  StoreU64(record + bij::kRecordBlockOffset, block);
  std::memcpy(record + bij::kRecordImageOffset, image, kBlockSize);
}

std::string BijFilePath() {
  if (SystemArea* area = GetSystemArea(nullptr); area != nullptr && area->bijPath[0] != 0)
    return area->bijPath;
  DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || table->count < 1 || table->databases[0].extentCount < 1) return "";
  return std::string(table->databases[0].extents[0].path) + ".bij";
}

bool IsWriteDaemonFailed() { return FailedWord().load(std::memory_order_acquire) != 0; }
void SetWriteDaemonFailed(bool value) {
  FailedWord().store(value ? 1 : 0, std::memory_order_release);
}

void LogWriteDaemonError(const char* reason) {
  if (IsWriteDaemonFailed()) return;
  SetWriteDaemonFailed(true);
  LogLine("%s: Error in write daemon, reason: %s\r\n", reason);
}

void LogWriteDaemonErrorCode(int32_t n) {
  if (IsWriteDaemonFailed()) return;
  SetWriteDaemonFailed(true);
  try {
    LogMessage("%s: Error in write daemon WDE-%03d\r\n", FormatLogTime(std::time(nullptr)), n);
  } catch (...) {
  }
}

void RestoreDirtyList(const int64_t* saved, int64_t n) {
  if (n <= 0) return;
  AddBuffersToDirtyList(GetBufferCache(), saved, n);
}

int32_t CompareDirtyBlocks(int64_t a, int64_t b) {
  const BufferCache* cache = GetBufferCache();
  const BufferDescriptor& x = cache->descriptors[a];
  const BufferDescriptor& y = cache->descriptors[b];
  if (x.databaseIndex != y.databaseIndex) return x.databaseIndex < y.databaseIndex ? -1 : 1;
  if (x.blockNumber != y.blockNumber) return x.blockNumber < y.blockNumber ? -1 : 1;
  return 0;
}

void InitWriteDaemonState(int32_t role) {
  if (tState.initialised) return;
  tState.role = role;
  if (ThreadContext* context = CurrentThreadContext(); context != nullptr)
    context->isWriteDaemon = role == 1 ? 1 : 0;
  if (role == 1) {
    const std::string path = BijFilePath();
    // Open-always: created when missing, never emptied (it may hold images).
    const mode_t permissions = DataFilePermissions();
    bool opened = !path.empty() && tState.file.OpenNoWiderThan(path, platform::OpenMode::kReadWrite, permissions);
    if (!opened && !path.empty() && !platform::FileExists(path))
      opened = tState.file.OpenNoWiderThan(path, platform::OpenMode::kCreateNew, permissions);
    if (!opened) {
      const std::string reason = platform::LastErrorText();
      try {
        LogMessage("%s: Failed to use BIJ file %s, reason: %s\r\n",
                   FormatLogTime(std::time(nullptr)), path.c_str(), reason.c_str());
      } catch (...) {
      }
      MarkAllDatabasesReadOnly(GetDatabaseTable());
      throw exception(SystemMessageText(kMsgBijOpenFailed));
    }
    if (ThreadContext* context = CurrentThreadContext(); context != nullptr)
      context->bijFile = tState.file.Descriptor();
    BufferCache* cache = GetBufferCache();
    SpinLockGuard lock(kDatabaseLock);
    for (int64_t i = 0; i < cache->bufferCount; ++i) {
      if (cache->descriptors[i].changeMark != kBufferClean &&
          cache->descriptors[i].state == kBufferValid) {
        cache->descriptors[i].changeMark = kBufferChangedListed;
        AddBuffersToDirtyList(cache, &i, 1);
      }
    }
  }
  tState.initialised = true;
  if (ThreadContext* context = CurrentThreadContext(); context != nullptr)
    context->bijStateReady = 1;
}

// ---------------------------------------------------------------------------
// Replay.

int32_t ReplayBij(int32_t /*flag*/) {
  if (!tState.file.IsOpen()) return kWdeSize;
  platform::File& file = tState.file;
  const int64_t size = file.Size();
  if (size < 0) { LogWriteDaemonErrorCode(kWdeSize); return kWdeSize; }
  if (size == 0) {
    tState.completed = BijCheckpoint{true, 0, 0};
    return 0;
  }
  uint8_t header[bij::kHeaderSize];
  if (file.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
    LogWriteDaemonErrorCode(kWdeReadHeader);
    return kWdeReadHeader;
  }
  if (LoadU32(header + bij::kVersionOffset) != bij::kVersion) {
    LogWriteDaemonError("Unsupported BIJ version.");
    return kWdeVersion;
  }
  if (std::memcmp(header + bij::kSignatureOffset, bij::kSignature, bij::kSignatureWidth) != 0) {
    LogWriteDaemonError("Unsupported BIJ signature.");
    return kWdeSignature;
  }
  const uint32_t state = LoadU32(header + bij::kStateOffset);
  if (state < kBijClean || state > kBijReplaying) {
    LogWriteDaemonError("Unsupported BIJ state.");
    return kWdeState;
  }
  // States 1 and 2 carry the last completed pass's checkpoint, 3 and 4 the
  // one of the pass being replayed, which is complete once replayed.
  const BijCheckpoint checkpoint = DecodeBijCheckpoint(header);
  if (state == kBijComplete || state == kBijReplaying) {
    const uint32_t count = LoadU32(header + bij::kCountOffset);
    if (RecordOffset(count) > size) {
      LogWriteDaemonError("BIJ record count beyond the end of the file.");
      return kWdeReadRecord;
    }
    DatabaseTable* table = GetDatabaseTable();
    ThreadFileTable* files = GetThreadFileTable();
    // Every record is checked before the first datafile write, so a damaged
    // file changes nothing.
    std::vector<uint8_t> record(bij::kRecordSize);
    std::vector<CheckedRecord> records;
    records.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (file.ReadAt(RecordOffset(i), record.data(), bij::kRecordSize) !=
          static_cast<int64_t>(bij::kRecordSize)) {
        LogWriteDaemonErrorCode(kWdeReadRecord);
        return kWdeReadRecord;
      }
      const uint32_t db = LoadU32(record.data() + bij::kRecordDatabaseOffset);
      const uint64_t block = LoadU64(record.data() + bij::kRecordBlockOffset);
      // Images are stamped for the block the record names when they are
      // written here: a mismatch is damage to the file (a changed byte, a
      // record naming another block), and copying it would damage the
      // datafile.
      if (!ImageCrcMatches(record.data() + bij::kRecordImageOffset, block)) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "BIJ record %u fails its checksum.", i);
        LogWriteDaemonError(reason);
        return kWdeReadRecord;
      }
      if (table == nullptr || db >= static_cast<uint32_t>(table->count)) {
        LogWriteDaemonError("BIJ record names no database.");
        return kWdeNoDatabase;
      }
      if (table->databases[db].mounted == 0) {
        records.push_back({db, UINT64_MAX});  // skipped
        continue;
      }
      int64_t offset = 0;
      platform::File* datafile = nullptr;
      try {
        ThreadDatabaseFiles* part = GetDatabaseDescriptor(files, static_cast<int32_t>(db));
        if (block <= 0xFFFFFFFFu)
          datafile = DatafileHandleForBlock(part, static_cast<uint32_t>(block), &offset);
      } catch (...) {
        datafile = nullptr;
      }
      if (datafile == nullptr || !datafile->IsOpen() ||
          offset + static_cast<int64_t>(kBlockSize) > datafile->Size()) {
        LogWriteDaemonError("BIJ record names a block outside the datafile.");
        return kWdeNoDatafile;
      }
      records.push_back({db, block});
    }
    if (!WriteHeader(file, kBijReplaying, count, checkpoint)) {
      LogWriteDaemonErrorCode(kWdeWriteState4);
      return kWdeWriteState4;
    }
    std::vector<platform::File*> touched;
    for (uint32_t i = 0; i < count; ++i) {
      if (records[i].block == UINT64_MAX) continue;
      if (file.ReadAt(RecordOffset(i), record.data(), bij::kRecordSize) !=
          static_cast<int64_t>(bij::kRecordSize)) {
        LogWriteDaemonErrorCode(kWdeReadRecord);
        return kWdeReadRecord;
      }
      // Read again: what is copied must be what was checked.
      uint8_t* image = record.data() + bij::kRecordImageOffset;
      if (!ImageCrcMatches(image, records[i].block)) {
        LogWriteDaemonErrorCode(kWdeReadRecord);
        return kWdeReadRecord;
      }
      int64_t offset = 0;
      platform::File* datafile = nullptr;
      try {
        ThreadDatabaseFiles* part =
            GetDatabaseDescriptor(files, static_cast<int32_t>(records[i].database));
        datafile = DatafileHandleForBlock(part, static_cast<uint32_t>(records[i].block), &offset);
      } catch (...) {
        datafile = nullptr;
      }
      if (datafile == nullptr) {
        LogWriteDaemonErrorCode(kWdeNoDatafile);
        return kWdeNoDatafile;
      }
      if (datafile->WriteAt(offset, image, kBlockSize) != static_cast<int64_t>(kBlockSize)) {
        LogWriteDaemonErrorCode(kWdeWriteDatafile);
        return kWdeWriteDatafile;
      }
      RaisePerfCounter(kPerfBlocksWrite);
      if (std::find(touched.begin(), touched.end(), datafile) == touched.end())
        touched.push_back(datafile);
    }
    for (platform::File* datafile : touched) {
      if (!datafile->Sync()) {
        LogWriteDaemonErrorCode(kWdeWriteDatafile);
        return kWdeWriteDatafile;
      }
    }
  }
  if (!WriteHeader(file, kBijClean, 0, checkpoint)) {
    LogWriteDaemonErrorCode(kWdeWriteState1);
    return kWdeWriteState1;
  }
  tState.completed = checkpoint;
  return 0;
}

int32_t ReplayBijAndSignal(int32_t flag) {
  struct Signal {
    ~Signal() { SetEventSlot(EventTable::BijReplayed); }
  } signal;
  return ReplayBij(flag);
}

// ---------------------------------------------------------------------------
// The daemon's schedule.

WriteDaemonCommand WaitWriteDaemonCommand() {
  BufferCache* cache = GetBufferCache();
  const auto start = std::chrono::steady_clock::now();
  const int32_t slots[3] = {EventTable::WriteFlush, EventTable::WriteStop, EventTable::WriteCheck};
  auto dirtyCount = [cache] {
    SpinLockGuard lock(kDatabaseLock);
    return cache->dirtyCount;
  };
  for (;;) {
    const int32_t got = WaitAnyEvent(3, slots, kRoundMs);
    if (got == EventTable::WriteFlush) return kWriteAll;
    if (got == EventTable::WriteStop) return kWriteStop;
    if (gCheckpointRequested.load(std::memory_order_acquire) != 0) return kWriteAll;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start).count();
    if (elapsed > kWaitLimitMs) break;
    if (!IsWriteDaemonFailed() && dirtyCount() >= cache->bufferCount / 2) return kWriteAll;
  }
  // A failed daemon still tries now and then: the changes it holds are in
  // memory only, and the cause (a full disk) may have gone.
  if (IsWriteDaemonFailed())
    return dirtyCount() > 0 && NowMs() - tState.lastAttemptMs >= kFailedRetryMs ? kWriteAll : kWriteNothing;
  return dirtyCount() > 0 ? kWriteAll : kWriteNothing;
}

void WriteDaemonFlush(int32_t mode) noexcept {
  int32_t answer = 0;
  bool ran = false;
  const bool checkpoint = gCheckpointRequested.load(std::memory_order_acquire) != 0;
  try {
    BufferCache* cache = GetBufferCache();
    int64_t count = 0;
    {
      SpinLockGuard lock(kDatabaseLock);
      count = cache->dirtyCount;
    }
    bool pass = checkpoint;
    if (mode == kWriteHalf) pass = pass || (count >= cache->bufferCount / 2 && count > 0);
    else if (mode == kWriteAll) pass = pass || count >= 1;
    if (pass) {
      ran = true;
      tState.lastAttemptMs = NowMs();
      answer = WriteDaemonPass();
    }
    PulseEventSlot(answer != 0 ? EventTable::WriteFailed : EventTable::WriteDone);
  } catch (const exception& e) {
    answer = kWdeWriteState3;
    LogLine("%s: Write daemon failed: %s\r\n", e.what());
    try { PulseEventSlot(EventTable::WriteFailed); } catch (...) {}
  } catch (...) {
    answer = kWdeWriteState3;
    try {
      LogMessage("%s: Write daemon failed.\r\n", FormatLogTime(std::time(nullptr)));
    } catch (...) {
    }
    try { PulseEventSlot(EventTable::WriteFailed); } catch (...) {}
  }
  if (checkpoint && ran) {
    bool done = answer == 0;
    if (done) {
      try {
        SpinLockGuard lock(kDatabaseLock);
        done = GetBufferCache()->dirtyCount == 0;
      } catch (...) {
        done = false;
      }
    }
    gCheckpointRequested.store(0, std::memory_order_release);
    gCheckpointResult.store(done ? 1 : 0, std::memory_order_release);
  }
  // The database lock is free again: the journal may now drop what the
  // datafile holds.
  if (tState.trimDue) {
    tState.trimDue = false;
    try {
      RequestJournalCheckpointTrim(tState.trimMark);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// The pass.

int32_t WriteDaemonPass() {
  platform::File& file = tState.file;
  if (!file.IsOpen()) { LogWriteDaemonErrorCode(kWdePassSeek); return kWdePassSeek; }
  // A complete pass whose copy into the datafile failed is finished first:
  // the datafile may hold part of it, and only its images make it whole.
  if (tState.replayPending) {
    SpinLockGuard lock(kDatabaseLock);
    const int32_t replay = ReplayBijAndSignal(0);
    if (replay != 0) return replay;
    tState.replayPending = false;
  }
  {
    PauseGuard pause;
    // The header goes first and is synced before any record slot is
    // overwritten: until then the file says "nothing to replay" or holds the
    // previous pass whole, never a mixture.
    if (!WriteHeader(file, kBijWriting, 0, tState.completed)) {
      LogWriteDaemonErrorCode(kWdePassHeader);
      return kWdePassHeader;
    }
    if (++tState.passCounter >= kTruncateEveryPasses) {
      tState.passCounter = 0;
      if (!file.Truncate(bij::kRecordsOffset)) { LogWriteDaemonErrorCode(kWdePassSeek); return kWdePassSeek; }
    }
    if (!file.Sync()) {
      LogWriteDaemonErrorCode(kWdePassHeader);
      return kWdePassHeader;
    }
  }
  if (auto hook = gPassHook.load(); hook != nullptr) hook(kBijWriting);

  BufferCache* cache = GetBufferCache();
  SpinLockGuard lock(kDatabaseLock);
  // The pass may mark clean buffers changed (a BlockMap): the job's count
  // of replaceable buffers starts again.
  cache->replaceableCredit = 0;
  std::vector<int64_t> copy(cache->dirtyList, cache->dirtyList + cache->dirtyCount);
  cache->dirtyCount = 0;

  // Every change in the copy was made, and its journal record appended,
  // under the lock this pass now holds: what the journal holds now covers
  // them all, and the transaction state read now is the checkpoint.
  BijCheckpoint checkpoint{false, 0, 0};
  PublishedTransactionStamps(&checkpoint.ended, &checkpoint.open);
  const JournalPosition journal = CurrentJournalPosition();
  const uint64_t quiescent = checkpoint.open == 0 ? journal.appended : journal.quiescent;
  auto complete = [&] {
    tState.completed = checkpoint;
    tState.trimDue = true;
    tState.trimMark = quiescent;
  };

  if (copy.empty()) {
    if (gCheckpointRequested.load(std::memory_order_acquire) == 0) return 0;
    if (!WriteHeader(file, kBijClean, 0, checkpoint) || !file.Sync()) {
      LogWriteDaemonErrorCode(kWdeWriteState3);
      return kWdeWriteState3;
    }
    complete();
    return 0;
  }
  std::sort(copy.begin(), copy.end(),
            [](int64_t a, int64_t b) { return CompareDirtyBlocks(a, b) < 0; });

  // Buffers whose images are in this pass's records; until the copy into the
  // datafile succeeds they are listed again by any way out (the guard).
  std::vector<int64_t> written;
  std::vector<uint8_t> handled(copy.size(), 0);
  bool committed = false;
  struct ListAgain {
    BufferCache* cache;
    std::vector<int64_t>& written;
    std::vector<int64_t>& copy;
    std::vector<uint8_t>& handled;
    bool& committed;
    ~ListAgain() {
      std::vector<int64_t> again;
      if (!committed) {
        for (int64_t i : written) {
          cache->descriptors[i].changeMark = kBufferChangedListed;
          again.push_back(i);
        }
      }
      for (size_t k = 0; k < copy.size(); ++k)
        if (!handled[k]) again.push_back(copy[k]);
      if (!again.empty()) AddBuffersToDirtyList(cache, again.data(), static_cast<int64_t>(again.size()));
    }
  } listAgain{cache, written, copy, handled, committed};

  // Write-ahead: no block reaches the datafile before the journal records
  // that could undo or redo it are on disk.
  if (!WaitJournalDurable(journal.appended, kJournalWaitMs)) return kPassDeferred;

  std::vector<uint8_t> record(bij::kRecordSize);
  std::vector<uint8_t> privateMap(kBlockSize);
  uint32_t count = 0;
  auto writeRecord = [&](uint32_t db, uint64_t block, const uint8_t* image) {
    EncodeBijRecord(record.data(), db, block, image);
    SetBlockCrc(record.data() + bij::kRecordImageOffset, block);
    if (file.WriteAt(RecordOffset(count), record.data(), record.size()) !=
        static_cast<int64_t>(record.size()))
      return false;
    ++count;
    return true;
  };

  // Any failure below ends the pass before the datafile is touched: a pass
  // is copied whole or not at all, so the datafile never holds half of a
  // change that spans blocks (a split, a transaction).
  size_t k = 0;
  while (k < copy.size()) {
    const BufferDescriptor& first = cache->descriptors[copy[k]];
    const uint32_t db = first.databaseIndex;
    const uint64_t megabyte = static_cast<uint64_t>(first.blockNumber) / kBlocksPerMegabyte;
    const uint64_t mapBlock = megabyte * kBlocksPerMegabyte;
    size_t end = k;
    while (end < copy.size() && cache->descriptors[copy[end]].databaseIndex == db &&
           static_cast<uint64_t>(cache->descriptors[copy[end]].blockNumber) / kBlocksPerMegabyte ==
               megabyte)
      ++end;
    std::vector<uint32_t> positions;
    for (size_t j = k; j < end; ++j) {
      const int64_t index = copy[j];
      BufferDescriptor& d = cache->descriptors[index];
      if (static_cast<uint64_t>(d.blockNumber) == mapBlock) continue;  // written with the map
      if (d.state != kBufferValid) { handled[j] = 1; d.changeMark = kBufferClean; continue; }
      if (!writeRecord(db, static_cast<uint64_t>(d.blockNumber), cache->memory + index * kBlockSize)) {
        LogWriteDaemonErrorCode(kWdeBlockRecord);
        return kWdeBlockRecord;
      }
      d.changeMark = kBufferChangedUnlisted;
      written.push_back(index);
      handled[j] = 1;
      positions.push_back(static_cast<uint32_t>(d.blockNumber % kBlocksPerMegabyte));
    }
    // The megabyte's BlockMap: cached, or read through the daemon's handle.
    BlockHandle h;
    h.databaseIndex = db;
    h.blockNumber = mapBlock;
    const int64_t mapIndex = FindBuffer(cache, h);
    uint8_t* map = nullptr;
    if (mapIndex != kNoBuffer && cache->descriptors[mapIndex].state == kBufferValid) {
      map = cache->memory + mapIndex * kBlockSize;
    } else {
      int64_t offset = 0;
      platform::File* datafile = nullptr;
      try {
        ThreadDatabaseFiles* part = GetDatabaseDescriptor(GetThreadFileTable(), static_cast<int32_t>(db));
        datafile = DatafileHandleForBlock(part, static_cast<uint32_t>(mapBlock), &offset);
      } catch (...) {
        datafile = nullptr;
      }
      if (datafile == nullptr ||
          datafile->ReadAt(offset, privateMap.data(), kBlockSize) != static_cast<int64_t>(kBlockSize) ||
          !ImageCrcMatches(privateMap.data(), mapBlock)) {
        LogWriteDaemonErrorCode(kWdeMapRead);
        return kWdeMapRead;
      }
      map = privateMap.data();
    }
    if (BlockTypeWord(map) != static_cast<uint16_t>(BlockType::BlockMap)) {
      LogWriteDaemonErrorCode(kWdeMapRead);
      return kWdeMapRead;
    }
    map[bl::BlockMapEntryOffset(0) + bl::kEntryModifiedOffset] = bl::kModifiedSet;
    for (uint32_t p : positions)
      map[bl::BlockMapEntryOffset(p) + bl::kEntryModifiedOffset] = bl::kModifiedSet;
    if (mapIndex != kNoBuffer && map != privateMap.data()) SetBlockCrc(map, mapBlock);
    if (!writeRecord(db, mapBlock, map)) {
      LogWriteDaemonErrorCode(kWdeMapRecord);
      return kWdeMapRecord;
    }
    if (mapIndex != kNoBuffer && map != privateMap.data()) {
      cache->descriptors[mapIndex].changeMark = kBufferChangedUnlisted;
      if (std::find(written.begin(), written.end(), mapIndex) == written.end())
        written.push_back(mapIndex);
      for (size_t j = k; j < end; ++j)
        if (copy[j] == mapIndex) handled[j] = 1;
    }
    k = end;
  }

  if (!file.Sync()) { LogWriteDaemonErrorCode(kWdeWriteState3); return kWdeWriteState3; }
  if (++tState.passCounter >= kTruncateEveryPasses) {
    tState.passCounter = 0;
    if (!file.Truncate(RecordOffset(count))) {
      LogWriteDaemonErrorCode(kWdeTruncate);
      return kWdeTruncate;
    }
  }
  if (!WriteHeader(file, kBijComplete, count, checkpoint) || !file.Sync()) {
    LogWriteDaemonErrorCode(kWdeWriteState3);
    return kWdeWriteState3;
  }
  if (auto hook = gPassHook.load(); hook != nullptr) hook(kBijComplete);

  const int32_t replay = ReplayBijAndSignal(0);
  if (replay != 0) {
    // The images stay in the file, complete: the next pass replays them
    // before it writes anything, and the blocks are listed again meanwhile.
    tState.replayPending = true;
    return replay;
  }
  committed = true;
  complete();
  for (int64_t i : written) {
    BufferDescriptor& d = cache->descriptors[i];
    d.changeMark &= ~uint64_t{1};
    // The datafile holds the image with its CRC stamped; so does the cache.
    if (d.changeMark == kBufferClean) {
      SetBlockCrc(cache->memory + i * kBlockSize, static_cast<uint64_t>(d.blockNumber));
    }
  }
  if (IsWriteDaemonFailed()) {
    try {
      LogMessage("%s: Write daemon continue work.\r\n", FormatLogTime(std::time(nullptr)));
    } catch (...) {
    }
    SetWriteDaemonFailed(false);
  }
  return 0;
}

void CloseBijFile() noexcept {
  if (tState.initialised && tState.file.IsOpen()) {
    tState.file.Truncate(0);
    tState.file.Close();
  }
  tState.initialised = false;
  if (ThreadContext* context = CurrentThreadContext(); context != nullptr) {
    context->bijStateReady = 0;
    context->bijFile = -1;
  }
}

// ---------------------------------------------------------------------------
// The thread body.

int32_t WriteDaemonStartResult() { return gStartResult.load(std::memory_order_acquire); }
BijCheckpoint StartCheckpoint() { return gStartCheckpoint; }
bool WriteDaemonRunning() { return gRunning.load(std::memory_order_acquire) != 0; }
bool WriteDaemonEndedClean() { return gEndedClean.load(std::memory_order_acquire) != 0; }
void KeepRecoveryStateAtStop() { gKeepAtStop.store(1, std::memory_order_release); }
bool WriteDaemonCannotWrite() { return IsWriteDaemonFailed(); }

void RefuseChangesWhileNotWritten(ErrorPlace place) {
  if (IsWriteDaemonFailed()) {
    static constexpr char kDetail[] = "DATAFILE NOT WRITTEN, SEE THE LOG";
    throw RaiseZError(ZErrorCode::Database, place, MakeStringValue(kDetail, sizeof kDetail - 1));
  }
  // A change now could reach the datafile only after its journal records,
  // which cannot be written: the journal's failure is refused the same way.
  if (JournalWriteFailing()) {
    static constexpr char kDetail[] = "JOURNAL NOT WRITTEN, SEE THE LOG";
    throw RaiseZError(ZErrorCode::Database, place, MakeStringValue(kDetail, sizeof kDetail - 1));
  }
}

bool WriteCheckpointAndWait(int64_t timeoutMs) {
  if (!WriteDaemonRunning()) return false;
  gCheckpointResult.store(-1, std::memory_order_release);
  gCheckpointRequested.store(1, std::memory_order_release);
  SetEventSlot(EventTable::WriteFlush);
  const int64_t start = NowMs();
  for (;;) {
    const int32_t result = gCheckpointResult.load(std::memory_order_acquire);
    if (result >= 0) return result == 1;
    if (!WriteDaemonRunning() || NowMs() - start > timeoutMs) {
      gCheckpointRequested.store(0, std::memory_order_release);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void WriteDaemonLoop() {
  gStartResult.store(-2, std::memory_order_release);
  gEndedClean.store(0, std::memory_order_release);
  gKeepAtStop.store(0, std::memory_order_release);
  gStartCheckpoint = BijCheckpoint{true, 0, 0};
  tState.completed = BijCheckpoint{true, 0, 0};
  tState.replayPending = false;
  tState.trimDue = false;
  // No ThreadContext is made here: the pass never waits in FixBlock (it
  // works on buffers it finds under the lock), so it needs no pause
  // exemption, and the datafile handles live in a thread-local table.
  BufferCache* cache = nullptr;
  auto endThread = [] { FreeThreadFileTable(); };
  try {
    cache = GetBufferCache();
    InitWriteDaemonState(1);
  } catch (...) {
    gStartResult.store(-1, std::memory_order_release);
    SetEventSlot(EventTable::BijReplayed);
    tState.file.Close();
    tState.initialised = false;
    endThread();
    return;
  }
  int32_t replay = 0;
  try {
    replay = ReplayBij(1);
  } catch (...) {
    replay = kWdeNoDatafile;
  }
  if (replay != 0) {
    // Keep the before-image file as it is: it may hold the only good images.
    gStartResult.store(replay, std::memory_order_release);
    SetEventSlot(EventTable::BijReplayed);
    tState.file.Close();
    tState.initialised = false;
    endThread();
    return;
  }
  gStartCheckpoint = tState.completed;
  cache->writeDaemonRunning.store(1, std::memory_order_release);
  gRunning.store(1, std::memory_order_release);
  SetJournalCheckpointed(true);
  gStartResult.store(0, std::memory_order_release);
  SetEventSlot(EventTable::BijReplayed);
  for (;;) {
    WriteDaemonCommand command = kWriteNothing;
    try {
      command = WaitWriteDaemonCommand();
    } catch (...) {
      command = kWriteNothing;
    }
    if (command == kWriteStop) {
      // The kept header must carry the checkpoint of the state it leaves,
      // even when no block is left to write.
      if (gKeepAtStop.load(std::memory_order_acquire) != 0) {
        gCheckpointRequested.store(1, std::memory_order_release);
      }
      // Everything must reach the datafile before the VM goes; a pass that
      // only had to wait for the journal is tried again.
      for (int attempt = 0; attempt < 3; ++attempt) {
        WriteDaemonFlush(kWriteAll);
        SpinLockGuard lock(kDatabaseLock);
        if (cache->dirtyCount == 0) break;
      }
      break;
    }
    if (command == kWriteHalf || command == kWriteAll) WriteDaemonFlush(command);
  }
  SetJournalCheckpointed(false);
  gRunning.store(0, std::memory_order_release);
  cache->writeDaemonRunning.store(0, std::memory_order_release);
  bool clean = false;
  {
    SpinLockGuard lock(kDatabaseLock);
    clean = cache->dirtyCount == 0;
  }
  // An empty file reads as clean; a file still holding unwritten images is kept.
  const bool keep = gKeepAtStop.exchange(0, std::memory_order_acq_rel) != 0;
  if (clean && !keep && !IsWriteDaemonFailed() && !tState.replayPending) {
    CloseBijFile();
    gEndedClean.store(1, std::memory_order_release);
  } else {
    tState.file.Close();
    tState.initialised = false;
  }
  // A failed checkpoint request must not wait for a daemon that is gone.
  gCheckpointRequested.store(0, std::memory_order_release);
  endThread();
}

namespace db_wd_testing {
void SetPassHook(PassHook hook) { gPassHook.store(hook); }
}  // namespace db_wd_testing

}  // namespace orx
