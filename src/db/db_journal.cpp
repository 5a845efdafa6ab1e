// db_journal.cpp - the journal buffer and the journal daemon that empties it
// into the current journal file (contract in db_journal.h).
//
// Invariants:
//   1. A record reaches the journal buffer only while a journal daemon runs
//      to empty it (JournalDaemonRunning). Without one JournalAppend drops the
//      record at once, and an append that waits for room gives up as soon as
//      the daemon has ended, so no append can wait for ever.
//   2. Spin lock 5 guards the buffer and is held only for bookkeeping. The
//      flush notes how many bytes to write under lock 5, writes them under
//      lock 6 without lock 5, and moves the records appended meanwhile to the
//      front under lock 5 again. Only the daemon removes records, so the
//      bytes it writes stay where they are while lock 5 is free. The flush
//      never holds 5 and 6 together (lock order: 5, then 6, then 4).
//   3. appendedTotal and flushedTotal count framed bytes for ever; used is
//      their difference. A truncate asked for at appendedTotal = mark lets
//      the flush write no byte past the mark until the journal files holding
//      the bytes before it have been deleted, so records of a transaction
//      that began after the request survive the truncate.
//
// The daemon's states (JournalDaemonLoop):
//
//   start --DeleteTrFiles, InitJournalBuffer, SyncStampWithJournal,
//           OpenJournalFile--> serving (JournalDaemonRunning)
//   serving --WaitJournalCommand--> one action --> serving
//   serving --stop: marker record, flush--> ending
//   serving or start --an error thrown by an action--> ending
//   ending: not running, spin locks given back, buffer freed, context freed.
//
// Threads: JournalAppend, SignalJournalDaemon, RequestJournalTruncate and the
// lock functions on any thread; the actions on the journal daemon only.
#include "db/db_journal.h"
#include "db/db_journal_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "db/db_config_local.h"
#include "db/db_journal_read.h"
#include "db/db_struct.h"
#include "core/rt_dev_con.h"
#include "core/orx_perf.h"
#include "core/rt_stamp.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

namespace jl = journal_layout;
namespace jfl = journal_file_layout;
using journal_internal::JournalBuffer;

constexpr uint64_t kMegabyte = 1048576;
// The buffer's capacity is JournalCache MB less this many bytes (4 MB hold
// 4,194,280 bytes of framed records; the half-full signal depends on it).
constexpr uint64_t kBufferReserve = 24;
constexpr int64_t kDefaultJournalCacheMB = 4;
constexpr int64_t kLockTryMs = 200;
constexpr int64_t kCommandWaitMs = 200;
// Records wait at most this long after the last flush; a wait that has
// lasted this long flushes a buffer at least 1/16 full.
constexpr uint64_t kFlushAgeMs = 2000;
// The periodic "no transaction open" marker follows more than this many
// bytes of journal.
constexpr uint64_t kMarkerEveryBytes = kMegabyte;
// The marker written straight into the file: length 20, type 14, thread 0,
// stamp 0, then its trailer.
constexpr uint32_t kMarkerFramedSize = jl::kHeaderSize + jl::kFrameTrailer;

std::atomic<uint32_t> gJournalDaemonRunning{0};
// Mirrors of the buffer's totals, readable without lock 5 (the write daemon
// reads them while it holds the database lock). Written under lock 5.
std::atomic<uint64_t> gAppendedTotal{0};
std::atomic<uint64_t> gQuiescentTotal{0};
// Framed bytes ever written to a journal file (a process kill can no longer
// lose them), and of those the ones synced (a power cut cannot either).
std::atomic<uint64_t> gWrittenTotal{0};
std::atomic<uint64_t> gDurableTotal{0};
// The journal daemon's current file as a committing job reaches it: its
// descriptor, changed only under lock 6 (-1 while no file is open), so a job
// that holds lock 6 writes to the file the daemon has open, never to a
// descriptor already closed.
std::atomic<int> gCurrentFileDescriptor{-1};
// Where the next bytes go in that file, as the last write left it; -1 when
// not known (a file opened, switched or closed since: its size is asked).
// Lock 6.
std::atomic<int64_t> gCurrentFileEnd{-1};
// Held by whoever writes the buffer's head into the current file: the
// daemon's flush, or a job writing its transaction through at TCOMMIT. The
// holder is the only thread that removes records from the buffer, so the
// bytes it writes stay where they are while lock 5 is free. Taken before
// locks 5 and 6, never while either is held.
std::recursive_mutex gHeadWriter;
// Set by a failed journal write, cleared by the next one that succeeds.
std::atomic<uint32_t> gWriteFailing{0};
std::atomic<uint32_t> gCheckpointed{0};
// The appendedTotal at which the newest backup mark (type 15) was appended,
// kNoBackupMark while none was. Written under lock 5.
constexpr uint64_t kNoBackupMark = ~uint64_t{0};
std::atomic<uint64_t> gBackupMarkTotal{kNoBackupMark};
// Closes of the current file done on request (command 7), for a thread that
// must know the daemon has let go of its file.
std::atomic<uint64_t> gClosesServed{0};
// A trim asked for by a completed pass: the quiescent point it may cut to.
std::atomic<uint64_t> gTrimMark{0};
std::atomic<uint32_t> gTrimPending{0};
// The job's transaction stamps, a pair under a sequence count (one writer,
// the job; readers retry while a write is under way).
std::atomic<uint64_t> gStampSequence{0};
std::atomic<uint64_t> gEndedStamp{0};
std::atomic<uint64_t> gOpenStamp{0};
// Journal files begin a new cut-back step once the current one is this
// large, so that a job that is never outside a transaction when a pass
// completes still lets the older files go.
constexpr int64_t kTrimSwitchBytes = 8 * 1048576;
std::atomic<uint32_t> gPublishedTLevel{0};
std::atomic<uint64_t> gSizeLimitBytesOverride{0};

// Guarded by spin lock 5.
JournalBuffer* gJournalBuffer = nullptr;

db_journal_testing::AppendHook gAppendHook = nullptr;
void* gAppendHookContext = nullptr;

// Holds spin lock 5 for a scope, taken as LockJournalBufferWaiting takes it.
class JournalBufferLock {
 public:
  JournalBufferLock() { LockJournalBufferWaiting(); }
  ~JournalBufferLock() { UnlockJournalBuffer(); }
  JournalBufferLock(const JournalBufferLock&) = delete;
  JournalBufferLock& operator=(const JournalBufferLock&) = delete;
};

// The files of the chain this daemon has written, oldest first, each with
// the buffer total at which it became the current file. Journal daemon only.
struct ChainFile {
  std::string path;
  uint64_t startTotal;
};
std::vector<ChainFile> gChain;

uint64_t FlushedTotalNow();

// Records the current file when it is new to the chain list (after an open,
// a switch or a truncate).
void NoteChainFile() {
  const std::string path = CurrentJournalPath();
  if (path.empty()) return;
  if (!gChain.empty() && gChain.back().path == path) return;
  gChain.push_back({path, FlushedTotalNow()});
}

// Clears the predecessor named in a journal file's header once that file is
// the oldest left, so that every walk of the chain ends at a file that is
// there. A file that cannot be rewritten keeps its header: readers treat a
// missing predecessor as the end of what is kept.
void ForgetPredecessor(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::kReadWrite)) return;
  uint8_t header[jfl::kHeaderSize];
  if (file.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) return;
  if (std::memcmp(header + jfl::kSignatureOffset, jfl::kSignature, sizeof jfl::kSignature) != 0) return;
  std::memset(header + jfl::kPredecessorOffset, 0, jfl::kNameField);
  if (file.WriteAt(0, header, sizeof header) == static_cast<int64_t>(sizeof header)) file.Sync();
}

// Takes lock 5 where no error may leave (FreeJournalBuffer): a break taken
// by the wait is dropped and the wait goes on.
void LockJournalBufferQuietly() noexcept {
  for (;;) {
    try {
      if (LockJournalBuffer() != 0) return;
    } catch (...) {
    }
    platform::SleepMs(1);
  }
}

// Takes lock 6 where no error may leave, as LockJournalBufferQuietly does.
void LockJournalFileQuietly() noexcept {
  for (;;) {
    try {
      if (SpinLockAcquireTimeout(*SpinLockAt(kMutexJournalFile), kLockTryMs) != 0) return;
    } catch (...) {
    }
    platform::SleepMs(1);
  }
}

uint64_t MonotonicNow() { return static_cast<uint64_t>(platform::MonotonicMs()); }

// Read without lock 5: its callers hold lock 6, and taking 5 under 6 would
// deadlock with a rollback, which holds 5 while it waits for 6.
uint64_t FlushedTotalNow() { return gWrittenTotal.load(std::memory_order_acquire); }

// Milliseconds since the thread's last flush; 0 for a thread without a
// context (the flush times are kept on the monotonic clock).
uint64_t SinceLastFlushMs(const ThreadContext* context) {
  if (context == nullptr) return 0;
  const uint64_t now = MonotonicNow();
  return now > context->lastJournalFlushMs ? now - context->lastJournalFlushMs : 0;
}

uint64_t JournalSizeLimitBytes() {
  const uint64_t override = gSizeLimitBytesOverride.load(std::memory_order_relaxed);
  if (override != 0) return override;
  const SystemArea* area = GetSystemArea(nullptr);
  const int64_t mb = area != nullptr ? area->journalSizeLimit : 1024;
  return mb > 0 ? static_cast<uint64_t>(mb) * kMegabyte : 0;
}

// Whether the buffer ends with this record and its trailer. Lock 5 held.
bool EndsWithRecord(const JournalBuffer& buffer, const uint8_t* record, uint32_t n) {
  if (buffer.used < uint64_t{n} + jl::kFrameTrailer) return false;
  const uint8_t* trailer = buffer.records + buffer.used - jl::kFrameTrailer;
  return LoadU32(trailer + jl::kFrameLengthCopyOffset) == n && std::memcmp(trailer - n, record, n) == 0;
}

// A failed flush: the message once per failure streak (the thread's
// journal-writable flag), every database read-only, the failure pulsed. A
// log that cannot be written does not keep the databases writable: its
// error goes on only after the rest is done.
void FailFlush(ThreadContext* context, const char* format) {
  std::exception_ptr logError;
  // A committing job (no context) logs once per failure streak too.
  const bool firstOfStreak = gWriteFailing.exchange(1, std::memory_order_acq_rel) == 0;
  if (context == nullptr ? firstOfStreak : context->journalWriteOk != 0) {
    if (context != nullptr) context->journalWriteOk = 0;
    try {
      const std::string path = CurrentJournalPath();
      LogMessage(format, FormatLogTime(time(nullptr)), path.c_str());
    } catch (...) {
      logError = std::current_exception();
    }
  }
  // A full disk is a passing state, not a read-only database: changes are
  // refused (RefuseChangesWhileNotWritten, through JournalWriteFailing)
  // until a write of the journal succeeds again.
  PulseEventSlot(EventTable::JournalFailed);
  if (logError) std::rethrow_exception(logError);
}

constexpr const char* kSizeFailed = "%s: Failed to determine size of %s.\r\n";
constexpr const char* kExtendFailed = "%s: Failed to extend journal file %s.\r\n";

// Under lock 5: how many bytes the flush may write now, and whether a
// pending truncate is due (everything up to its mark is written).
struct FlushPlan {
  uint8_t* records = nullptr;
  uint64_t n = 0;
  bool truncatePending = false;  // n stops at a pending truncate's mark
  bool truncateDue = false;
  uint64_t truncateMark = 0;
};

FlushPlan PlanFlush() {
  FlushPlan plan;
  JournalBufferLock lock;
  const JournalBuffer* buffer = gJournalBuffer;
  if (buffer == nullptr) return plan;
  plan.records = buffer->records;
  plan.n = buffer->used;
  if (buffer->truncatePending) {
    // The mark lies on a record boundary at or after flushedTotal: the flush
    // stops there until the truncate has run.
    const uint64_t before = buffer->truncateMark > buffer->flushedTotal
                                ? buffer->truncateMark - buffer->flushedTotal
                                : 0;
    plan.n = std::min(plan.n, before);
    plan.truncatePending = true;
    plan.truncateDue = plan.n == 0;
    plan.truncateMark = buffer->truncateMark;
  }
  return plan;
}

// Removes the buffer's first n bytes, which were written out or are given
// up; records appended behind them move to the front. Lock 5 held.
void RemoveBufferHead(JournalBuffer* buffer, uint64_t n) {
  std::memmove(buffer->records, buffer->records + n, buffer->used - n);
  buffer->used -= n;
  buffer->flushedTotal += n;
  gWrittenTotal.store(buffer->flushedTotal, std::memory_order_release);
}

// Gives up the buffer's first n bytes (records before a pending truncate's
// mark) without writing them; false when no truncate is pending any more.
bool DropBufferHead(uint64_t n) {
  JournalBufferLock lock;
  JournalBuffer* buffer = gJournalBuffer;
  if (buffer == nullptr || !buffer->truncatePending || n > buffer->used) return false;
  RemoveBufferHead(buffer, n);
  return true;
}

// Empties the journal: the files holding everything before the mark are
// deleted and a new chain begins (an empty first file and its successor, the
// new current file). Records after the mark are still in the buffer.
void RunTruncate(uint64_t mark) {
  {
    SpinLockGuard fileLock(kMutexJournalFile);
    CloseJournalFile();
    journal_internal::NoteThreadJournalFiles();
    DeleteJournalFiles();
    gChain.clear();
    OpenJournalFile();
    journal_internal::NoteThreadJournalFiles();
    NoteChainFile();
    SwitchJournalFile();
    journal_internal::NoteThreadJournalFiles();
    NoteChainFile();
  }
  JournalBufferLock lock;
  // A request that came in meanwhile moved the mark on: it stays pending.
  if (gJournalBuffer != nullptr && gJournalBuffer->truncateMark == mark) {
    gJournalBuffer->truncatePending = false;
  }
}

// Writes `bytes` at the end of the file; false after a failure, the file
// cut back to its old end and FailFlush done. Lock 6 held. The bytes are
// written, not synced: the daemon syncs them (SyncWrittenJournal) before
// they count as durable.
bool AppendToJournalFile(ThreadContext* context, platform::File& file, const uint8_t* bytes, uint64_t n) {
  int64_t s = gCurrentFileEnd.load(std::memory_order_relaxed);
  if (s < 0) s = file.IsOpen() ? file.Size() : -1;
  if (s < 0) {
    FailFlush(context, kSizeFailed);
    return false;
  }
  // WriteAt moves at most 1 MB per system call.
  if (file.WriteAt(s, bytes, n) != static_cast<int64_t>(n)) {
    gCurrentFileEnd.store(-1, std::memory_order_relaxed);
    file.Truncate(s);
    FailFlush(context, kExtendFailed);
    return false;
  }
  gCurrentFileEnd.store(s + static_cast<int64_t>(n), std::memory_order_relaxed);
  gWriteFailing.store(0, std::memory_order_release);
  return true;
}

// Syncs the current file and makes everything written to it durable. A
// write-daemon pass waits for that (write-ahead). Journal daemon only: it
// alone closes or switches the file, so the sync needs no lock 6 and a
// committing job is not held up by it. False after a failed sync (logged,
// every database read-only).
bool SyncWrittenJournal(ThreadContext* context) {
  uint64_t written = 0;
  {
    SpinLockGuard fileLock(kMutexJournalFile);
    written = gWrittenTotal.load(std::memory_order_acquire);
  }
  if (written <= gDurableTotal.load(std::memory_order_acquire)) return true;
  platform::File& file = journal_internal::ThreadJournalFile();
  if (!file.IsOpen() || !file.Sync()) {
    FailFlush(context, kExtendFailed);
    return false;
  }
  gDurableTotal.store(written, std::memory_order_release);
  return true;
}

// How a flush of the buffer's head ended.
enum class HeadWrite {
  kWritten,        // written, removed from the buffer, stamp renewed
  kNotWritten,     // the write failed: the records stay in the buffer
  kMarkerFailed,   // written and removed, but the marker behind it failed
};

// Steps 2 to 8 of a flush of the buffer's first n bytes.
HeadWrite WriteBufferHead(ThreadContext* context, const uint8_t* records, uint64_t n) {
  {
    SpinLockGuard fileLock(kMutexJournalFile);
    platform::File& file = journal_internal::ThreadJournalFile();
    const int64_t end = file.IsOpen() ? file.Size() : -1;
    if (end >= 0 && static_cast<uint64_t>(end) > JournalSizeLimitBytes()) {
      SwitchJournalFile();
      journal_internal::NoteThreadJournalFiles();
      NoteChainFile();
    }
    // The bytes [0, n) stay put without lock 5: appends go behind them and
    // only the holder of gHeadWriter removes records.
    if (!AppendToJournalFile(context, file, records, n)) return HeadWrite::kNotWritten;
    RaisePerfCounter(kPerfJournalBytes, static_cast<uint32_t>(n));
    if (context != nullptr) context->journalBytesSinceMark += n;
  }
  {
    JournalBufferLock lock;
    if (JournalBuffer* buffer = gJournalBuffer) RemoveBufferHead(buffer, n);
  }
  SpinLockGuard fileLock(kMutexJournalFile);
  if (context != nullptr && context->journalBytesSinceMark > kMarkerEveryBytes &&
      PublishedJobTransactionLevel() == 0) {
    context->journalBytesSinceMark = 0;
    uint8_t marker[kMarkerFramedSize];
    StoreU32(marker + jl::kLengthOffset, jl::kHeaderSize);
    StoreU32(marker + jl::kTypeOffset, kJournalMarker);
    StoreU32(marker + jl::kThreadOffset, 0);
    StoreU64(marker + jl::kStampOffset, 0);
    FrameJournalRecord(marker, marker, jl::kHeaderSize);
    if (!AppendToJournalFile(context, journal_internal::ThreadJournalFile(), marker, sizeof marker))
      return HeadWrite::kMarkerFailed;
  }
  if (context != nullptr && context->journalWriteOk == 0) context->journalWriteOk = 1;
  uint8_t stamp[8];
  StoreU64(stamp, NewStamp());
  if (journal_internal::ThreadJournalFile().WriteAt(jfl::kStampOffset, stamp, sizeof stamp) !=
      static_cast<int64_t>(sizeof stamp)) {
    char text[1024];
    LogSystemError(text, kMsgJournalHeaderWrite);
    throw exception(text);
  }
  PulseEventSlot(EventTable::JournalWritten);
  return HeadWrite::kWritten;
}

}  // namespace

// ---------------------------------------------------------------------------
// Appending.

bool JournalDaemonRunning() { return gJournalDaemonRunning.load(std::memory_order_acquire) != 0; }

bool JournalWriteFailing() { return gWriteFailing.load(std::memory_order_acquire) != 0; }

void SetJournalDaemonRunning(bool running) {
  gJournalDaemonRunning.store(running ? 1u : 0u, std::memory_order_release);
}

uint32_t LockJournalBuffer() {
  return SpinLockAcquireTimeout(*SpinLockAt(kMutexJournal), kLockTryMs) != 0 ? 1 : 0;
}

void LockJournalBufferWaiting() {
  while (LockJournalBuffer() == 0) {
    CheckBreak();
    platform::SleepMs(1);
  }
}

void UnlockJournalBuffer() noexcept { SpinLockReleaseIndex(kMutexJournal); }

void JournalAppend(const uint8_t* record) {
  const uint32_t n = LoadU32(record + jl::kLengthOffset);
  if (gAppendHook != nullptr) gAppendHook(record, n, gAppendHookContext);
  // No journal daemon: there is no one to empty the buffer, and appending
  // nothing is what a VM without journaling does.
  if (!JournalDaemonRunning()) return;
  // Readers refuse such a length; in the buffer it would break every
  // backward walk (and a record larger than the buffer would wait for ever).
  if (n < jl::kHeaderSize || n > kMaxJournalRecord) return;
  const bool droppedWhenRepeated = IsJournalDataRecord(LoadU32(record + jl::kTypeOffset));
  bool flushedHere = false;
  for (;;) {
    if (LockJournalBuffer() != 0) {
      JournalBuffer* buffer = gJournalBuffer;
      if (buffer == nullptr || (droppedWhenRepeated && EndsWithRecord(*buffer, record, n))) {
        UnlockJournalBuffer();
        return;
      }
      if (buffer->used + n + jl::kFrameTrailer < buffer->capacity) {
        uint8_t* end = buffer->records + buffer->used;
        if (LoadU32(record + jl::kTypeOffset) == kJournalBackupMark) {
          gBackupMarkTotal.store(buffer->appendedTotal, std::memory_order_release);
        }
        FrameJournalRecord(end, record, n);
        buffer->used += n + jl::kFrameTrailer;
        buffer->appendedTotal += n + jl::kFrameTrailer;
        gAppendedTotal.store(buffer->appendedTotal, std::memory_order_release);
        if (buffer->used > buffer->capacity / 2) SignalJournalDaemon(kJournalFlush);
        UnlockJournalBuffer();
        return;
      }
      SignalJournalDaemon(kJournalFlush);
      UnlockJournalBuffer();
      // The daemon cannot wait for itself (its own stop marker): it makes
      // the room, once, and drops the record when the flush made none.
      const ThreadContext* context = CurrentThreadContext();
      if (context != nullptr && context->isJournalDaemon != 0) {
        if (flushedHere) return;
        flushedHere = true;
        FlushJournalBuffer();
        continue;
      }
    }
    // The daemon ended while this record waited: nobody will make room.
    if (!JournalDaemonRunning()) return;
    CheckBreak();
    platform::SleepMs(1);
  }
}

bool WriteJournalThrough(uint64_t target) {
  if (gWrittenTotal.load(std::memory_order_acquire) >= target) return true;
  {
    std::lock_guard<std::recursive_mutex> headWriter(gHeadWriter);
    while (gWrittenTotal.load(std::memory_order_acquire) < target) {
      const FlushPlan plan = PlanFlush();
      // A truncate waiting for its mark is the daemon's to run: wait for it.
      if (plan.truncatePending || plan.n == 0) break;
      {
        SpinLockGuard fileLock(kMutexJournalFile);
        if (!JournalDaemonRunning()) return true;
        const int descriptor = gCurrentFileDescriptor.load(std::memory_order_acquire);
        if (descriptor < 0) break;
        platform::File file(descriptor);  // the daemon's: borrowed, never closed here
        struct Borrowed {
          platform::File& file;
          ~Borrowed() { file.Release(); }
        } borrowed{file};
        if (!AppendToJournalFile(nullptr, file, plan.records, plan.n)) return false;
      }
      RaisePerfCounter(kPerfJournalBytes, static_cast<uint32_t>(plan.n));
      JournalBufferLock lock;
      if (JournalBuffer* buffer = gJournalBuffer) RemoveBufferHead(buffer, plan.n);
    }
  }
  // The daemon writes it: after a switch that left no file, or before a
  // truncate it has to run first.
  for (bool asked = false; gWrittenTotal.load(std::memory_order_acquire) < target; asked = true) {
    if (!JournalDaemonRunning()) return true;
    if (!asked) SignalJournalDaemon(kJournalFlush);
    if (gWriteFailing.load(std::memory_order_acquire) != 0) return false;
    CheckBreak();
    platform::SleepMs(1);
  }
  return true;
}

void JournalAppendJobMark(uint32_t threadId) {
  uint8_t record[jl::kHeaderSize];
  StoreU32(record + jl::kLengthOffset, jl::kHeaderSize);
  StoreU32(record + jl::kTypeOffset, kJournalMarker);
  StoreU32(record + jl::kThreadOffset, threadId);
  StoreU64(record + jl::kStampOffset, 0);
  JournalAppend(record);
}

void SignalJournalDaemon(int32_t command) {
  if (command < kJournalCheck || command > kJournalTruncate) return;
  SetEventSlot(EventTable::JournalCheck + command - 1);
}

void RequestJournalTruncate() {
  if (!JournalDaemonRunning()) return;
  {
    JournalBufferLock lock;
    JournalBuffer* buffer = gJournalBuffer;
    if (buffer == nullptr) return;
    gQuiescentTotal.store(buffer->appendedTotal, std::memory_order_release);
    // Emptying the journal now would lose the only copy of a transaction
    // that no pass has written yet: the checkpoints cut it back instead.
    if (gCheckpointed.load(std::memory_order_acquire) != 0) return;
    buffer->truncateMark = buffer->appendedTotal;
    buffer->truncatePending = true;
  }
  SignalJournalDaemon(kJournalTruncate);
}

void PublishJobTransactionLevel(uint32_t tlevel) {
  gPublishedTLevel.store(tlevel, std::memory_order_release);
}

uint32_t PublishedJobTransactionLevel() { return gPublishedTLevel.load(std::memory_order_acquire); }

void PublishTransactionStamps(uint64_t ended, uint64_t open) {
  const uint64_t sequence = gStampSequence.load(std::memory_order_relaxed);
  gStampSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  gEndedStamp.store(ended, std::memory_order_relaxed);
  gOpenStamp.store(open, std::memory_order_relaxed);
  gStampSequence.store(sequence + 2, std::memory_order_release);
}

void PublishedTransactionStamps(uint64_t* ended, uint64_t* open) {
  for (;;) {
    const uint64_t before = gStampSequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    *ended = gEndedStamp.load(std::memory_order_relaxed);
    *open = gOpenStamp.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (gStampSequence.load(std::memory_order_relaxed) == before) return;
  }
}

void PublishTransactionOpen(uint64_t stamp) {
  PublishTransactionStamps(gEndedStamp.load(std::memory_order_relaxed), stamp);
}

void PublishTransactionEnded(uint64_t stamp) { PublishTransactionStamps(stamp, 0); }

JournalPosition CurrentJournalPosition() {
  JournalPosition position;
  position.durable = gDurableTotal.load(std::memory_order_acquire);
  position.quiescent = gQuiescentTotal.load(std::memory_order_acquire);
  position.appended = gAppendedTotal.load(std::memory_order_acquire);
  return position;
}

bool WaitJournalDurable(uint64_t target, int64_t timeoutMs) {
  const uint64_t start = MonotonicNow();
  for (bool asked = false;; asked = true) {
    if (!JournalDaemonRunning()) return true;
    if (gDurableTotal.load(std::memory_order_acquire) >= target) return true;
    if (MonotonicNow() - start >= static_cast<uint64_t>(timeoutMs)) return false;
    if (!asked) SignalJournalDaemon(kJournalFlush);
    platform::SleepMs(1);
  }
}

void RequestJournalCheckpointTrim(uint64_t mark) {
  if (!JournalDaemonRunning()) return;
  uint64_t previous = gTrimMark.load(std::memory_order_acquire);
  while (mark > previous && !gTrimMark.compare_exchange_weak(previous, mark)) {
  }
  gTrimPending.store(1, std::memory_order_release);
  SignalJournalDaemon(kJournalTruncate);
}

uint64_t JournalClosesServed() { return gClosesServed.load(std::memory_order_acquire); }

void SetJournalCheckpointed(bool on) { gCheckpointed.store(on ? 1 : 0, std::memory_order_release); }

uint64_t NowMilliseconds() { return static_cast<uint64_t>(platform::WallClockMs()); }

// ---------------------------------------------------------------------------
// Per-thread set-up.

void InitJournalBuffer(bool isJournalDaemon) {
  ThreadContext* context = CurrentThreadContext();
  if (context != nullptr && context->journalStateReady != 0) return;
  const SystemArea* area = GetSystemArea(nullptr);
  const int64_t mb = area != nullptr ? area->journalCache : kDefaultJournalCacheMB;
  bool exists = false;
  {
    JournalBufferLock lock;
    exists = gJournalBuffer != nullptr;
  }
  // A JournalCache of 0 is allowed only where no journal daemon runs: then
  // nothing is ever appended and no buffer is needed.
  if (!exists && mb > 0) {
    const uint64_t capacity = static_cast<uint64_t>(mb) * kMegabyte - kBufferReserve;
    auto* buffer = new (std::nothrow) JournalBuffer;
    uint8_t* records = buffer != nullptr ? new (std::nothrow) uint8_t[capacity] : nullptr;
    if (records == nullptr) {
      delete buffer;
      throw RaiseZError(ZErrorCode::Memory, place::JournalBufferNoMemory);
    }
    buffer->capacity = capacity;
    buffer->records = records;
    JournalBufferLock lock;
    if (gJournalBuffer == nullptr) {
      gJournalBuffer = buffer;
      buffer = nullptr;
      gAppendedTotal.store(0, std::memory_order_release);
      gQuiescentTotal.store(0, std::memory_order_release);
      gWrittenTotal.store(0, std::memory_order_release);
      gDurableTotal.store(0, std::memory_order_release);
      gWriteFailing.store(0, std::memory_order_release);
      gTrimMark.store(0, std::memory_order_release);
      gTrimPending.store(0, std::memory_order_release);
      gBackupMarkTotal.store(kNoBackupMark, std::memory_order_release);
    }
    if (buffer != nullptr) {  // another thread built it meanwhile
      delete[] buffer->records;
      delete buffer;
    }
  }
  if (context != nullptr) {
    context->isJournalDaemon = isJournalDaemon ? 1 : 0;
    context->lastJournalFlushMs = MonotonicNow();
    context->journalStateReady = 1;
  }
}

void FreeJournalBuffer() noexcept {
  ThreadContext* context = CurrentThreadContext();
  if (context == nullptr || context->journalStateReady == 0) return;
  JournalBuffer* buffer = nullptr;
  LockJournalBufferQuietly();
  std::swap(buffer, gJournalBuffer);
  UnlockJournalBuffer();
  if (buffer != nullptr) {
    delete[] buffer->records;
    delete buffer;
  }
  if (context->isJournalDaemon != 0) {
    // Under lock 6: a committing job must never write through a descriptor
    // that is being closed (it may be handed to another file at once).
    const bool locked = SpinLockAt(kMutexJournalFile) != nullptr;
    if (locked) LockJournalFileQuietly();
    CloseJournalFile();
    if (locked) SpinLockReleaseIndex(kMutexJournalFile);
  }
  CloseJournalView();
  journal_internal::NoteThreadJournalFiles();
  context->journalStateReady = 0;
}

// ---------------------------------------------------------------------------
// The daemon.

int32_t JournalWaitDecision(uint64_t waitedMs, uint64_t sinceFlushMs, uint64_t used, uint64_t capacity) {
  if (waitedMs <= kFlushAgeMs) {
    return used != 0 && sinceFlushMs > kFlushAgeMs ? kJournalFlush : -1;
  }
  if (used >= capacity / 16) return kJournalFlush;
  if (sinceFlushMs <= kFlushAgeMs) return kJournalNothing;
  return used != 0 ? kJournalFlush : kJournalNothing;
}

int32_t WaitJournalCommand() {
  static constexpr int32_t kSlots[] = {
      EventTable::JournalCheck, EventTable::JournalFlush,  EventTable::JournalStop,
      EventTable::JournalSwitch, EventTable::JournalTrim,  EventTable::JournalOpen,
      EventTable::JournalClose,  EventTable::JournalTruncate,
  };
  const ThreadContext* context = CurrentThreadContext();
  const uint64_t start = MonotonicNow();
  for (;;) {
    const int32_t slot = WaitAnyEvent(static_cast<int32_t>(std::size(kSlots)), kSlots, kCommandWaitMs);
    if (slot > EventTable::JournalCheck) return slot - EventTable::JournalCheck + 1;
    // A time-out or a check: look at the buffer.
    if (LockJournalBuffer() == 0) continue;
    const JournalBuffer* buffer = gJournalBuffer;
    const uint64_t used = buffer != nullptr ? buffer->used : 0;
    const uint64_t capacity = buffer != nullptr ? buffer->capacity : 0;
    UnlockJournalBuffer();
    const uint64_t waited = MonotonicNow() - start;
    if (buffer == nullptr) {
      if (waited > kFlushAgeMs) return kJournalNothing;
      continue;
    }
    const int32_t decision = JournalWaitDecision(waited, SinceLastFlushMs(context), used, capacity);
    if (decision >= 0) return decision;
  }
}

void JournalDaemonCheck() {
  uint64_t used = 0;
  uint64_t capacity = 0;
  {
    JournalBufferLock lock;
    if (gJournalBuffer == nullptr) return;
    used = gJournalBuffer->used;
    capacity = gJournalBuffer->capacity;
  }
  const bool due = used >= capacity / 16 ||
                   (used != 0 && SinceLastFlushMs(CurrentThreadContext()) > kFlushAgeMs);
  if (due) FlushJournalBuffer();
}

void FlushJournalBuffer() {
  ThreadContext* context = CurrentThreadContext();
  if (context != nullptr) context->lastJournalFlushMs = MonotonicNow();
  // Whatever this flush or a committing job wrote is synced on the way out,
  // once gHeadWriter is free again: a committing job never waits for a sync.
  struct SyncOnExit {
    ThreadContext* context;
    ~SyncOnExit() {
      try {
        SyncWrittenJournal(context);
      } catch (...) {
      }
    }
  } syncOnExit{context};
  std::lock_guard<std::recursive_mutex> headWriter(gHeadWriter);
  for (;;) {
    const FlushPlan plan = PlanFlush();
    if (plan.truncateDue) {
      // Everything before the mark is in the files: empty them, then write
      // what was appended after the mark into the new current file.
      RunTruncate(plan.truncateMark);
      continue;
    }
    if (plan.n == 0) return;
    const HeadWrite written = WriteBufferHead(context, plan.records, plan.n);
    if (written == HeadWrite::kNotWritten) {
      // Records before a pending truncate's mark that cannot be written (no
      // current file, a failed write) would be deleted by the truncate
      // anyway. Waiting for them to be written would block the truncate
      // that makes a new current file, and with it every later record: drop
      // them and run the truncate.
      if (!plan.truncatePending || !DropBufferHead(plan.n)) return;
      RunTruncate(plan.truncateMark);
      continue;
    }
    // The head has left the buffer, also when the marker behind it failed
    // (the failure is reported; the flush ends there unless a truncate waits
    // for that head). Stopped at a truncate's mark: run it and write the rest.
    bool pending = false;
    {
      JournalBufferLock lock;
      pending = gJournalBuffer != nullptr && gJournalBuffer->truncatePending;
    }
    if (!pending) return;
  }
}

void TruncateJournal() {
  bool pending = false;
  {
    JournalBufferLock lock;
    pending = gJournalBuffer != nullptr && gJournalBuffer->truncatePending;
  }
  // The flush writes up to the mark and then runs the truncate.
  if (pending) FlushJournalBuffer();
  if (gTrimPending.exchange(0, std::memory_order_acq_rel) != 0) {
    TrimJournalToCheckpoint(gTrimMark.load(std::memory_order_acquire));
  }
}

void TrimJournalToCheckpoint(uint64_t mark) {
  // A restore replays the journal from the newest backup's mark: the file
  // holding it and every later one stay, however far the checkpoints move.
  mark = std::min(mark, gBackupMarkTotal.load(std::memory_order_acquire));
  SpinLockGuard fileLock(kMutexJournalFile);
  const std::string current = CurrentJournalPath();
  if (current.empty() || gChain.empty() || gChain.back().path != current) return;
  // A file closed on request (command 7) is being worked on by whoever
  // asked: the chain stays as it is until the daemon opens it again.
  platform::File& file = journal_internal::ThreadJournalFile();
  if (!file.IsOpen()) return;
  // The current file can only go once a newer one holds what follows the
  // mark: begin one when the current file holds nothing past the mark, or
  // has grown large enough that cutting back is worth a new file.
  const int64_t size = file.Size();
  const uint64_t flushed = FlushedTotalNow();
  const bool holdsRecords = size > static_cast<int64_t>(jfl::kHeaderSize);
  if (gChain.back().startTotal <= mark && holdsRecords &&
      (flushed <= mark || size > kTrimSwitchBytes)) {
    SwitchJournalFile();
    journal_internal::NoteThreadJournalFiles();
    NoteChainFile();
  }
  bool removed = false;
  while (gChain.size() > 1 && gChain[1].startTotal <= mark) {
    platform::RemoveFile(gChain.front().path);
    gChain.erase(gChain.begin());
    removed = true;
  }
  if (removed) ForgetPredecessor(gChain.front().path);
}

void JournalDaemonLoop() {
  ThreadContext* context = CreateThreadContext();
  context->isJournalDaemon = 1;
  context->journalWriteOk = 1;
  context->threadId = platform::CurrentThreadId();
  try {
    DeleteTrFiles();
    InitJournalBuffer(true);
    SyncStampWithJournal();
    {
      SpinLockGuard fileLock(kMutexJournalFile);
      OpenJournalFile();
      journal_internal::NoteThreadJournalFiles();
      gChain.clear();
      NoteChainFile();
    }
    SetJournalDaemonRunning(true);
    for (bool serving = true; serving;) {
      switch (WaitJournalCommand()) {
        case kJournalCheck:
          JournalDaemonCheck();
          break;
        case kJournalFlush:
          FlushJournalBuffer();
          break;
        case kJournalStop:
          JournalAppendJobMark(context->threadId);
          FlushJournalBuffer();
          serving = false;
          break;
        case kJournalSwitch: {
          SpinLockGuard fileLock(kMutexJournalFile);
          SwitchJournalFile();
          journal_internal::NoteThreadJournalFiles();
          NoteChainFile();
          break;
        }
        case kJournalTrim:
          // The trim keeps the newest backup mark it finds in the files;
          // the mark a backup has just appended must be among them.
          FlushJournalBuffer();
          TrimJournal();
          journal_internal::NoteThreadJournalFiles();
          // The trim rewrites the chain: files before its cut are gone.
          gChain.clear();
          NoteChainFile();
          break;
        case kJournalOpen: {
          SpinLockGuard fileLock(kMutexJournalFile);
          OpenJournalFile();
          journal_internal::NoteThreadJournalFiles();
          // Whoever closed the file may have cut or deleted files of the
          // chain meanwhile: the chain is known again from the file opened.
          gChain.clear();
          NoteChainFile();
          break;
        }
        case kJournalClose: {
          SpinLockGuard fileLock(kMutexJournalFile);
          CloseJournalFile();
          journal_internal::NoteThreadJournalFiles();
          gClosesServed.fetch_add(1, std::memory_order_acq_rel);
          break;
        }
        case kJournalTruncate:
          TruncateJournal();
          break;
        default:
          break;
      }
    }
  } catch (...) {
    // A fatal header error or any other failure ends the daemon; what was
    // worth saying has been logged where it happened.
  }
  SetJournalDaemonRunning(false);
  ReleaseThreadSpinLocks(context->threadId);
  FreeJournalBuffer();
  FreeThreadContext();
}

namespace journal_internal {
JournalBuffer* ProcessJournalBuffer() { return gJournalBuffer; }
void PublishDaemonJournalFile(int descriptor) noexcept {
  gCurrentFileDescriptor.store(descriptor, std::memory_order_release);
  gCurrentFileEnd.store(-1, std::memory_order_relaxed);
}
bool BackupMarkAppended() { return gBackupMarkTotal.load(std::memory_order_acquire) != kNoBackupMark; }
}  // namespace journal_internal

namespace db_journal_testing {
void SetSizeLimitBytes(uint64_t bytes) { gSizeLimitBytesOverride.store(bytes, std::memory_order_relaxed); }
void BufferState(uint64_t* used, uint64_t* capacity) {
  JournalBufferLock lock;
  *used = gJournalBuffer != nullptr ? gJournalBuffer->used : 0;
  *capacity = gJournalBuffer != nullptr ? gJournalBuffer->capacity : 0;
}
void SetAppendHook(AppendHook hook, void* context) {
  gAppendHook = hook;
  gAppendHookContext = context;
}
}  // namespace db_journal_testing

}  // namespace orx
