// db_ed.cpp - growing a database by one megabyte at a time.
//
// The job thread asks (RequestExtension) and waits; the one extension worker
// thread takes the request (WaitExtensionRequest), appends a formatted
// megabyte through its own datafile handle (ExtendDatabase) and answers with
// a pulse of the database's done or failed slot. A requester counts itself
// as a waiter of both answer slots for exactly the time it waits: the count
// is given back on every way out, an interruption included, so a later pulse
// never waits for a requester that has gone. A requester also lets the
// answer to an earlier request go down before it counts itself, so an old
// answer is never taken for its own.
#include "db/db_ed.h"
#include "core/orx_perf.h"

#include <atomic>
#include <ctime>

#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_struct.h"
#include "core/rt_dev_con.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

// Between two break tests while waiting for the worker's answer.
constexpr int64_t kBreakTestIntervalMs = 200;

std::atomic<uint64_t> gExpandedMegabytes{0};

template <typename... Args>
void LogQuietly(const char* format, Args... args) {
  try {
    LogMessage(format, FormatLogTime(time(nullptr)), args...);
  } catch (...) {
  }
}

// Counts the calling thread as a waiter of the two answer slots for its
// lifetime.
class AnswerWaiter {
 public:
  AnswerWaiter(EventSlot* done, EventSlot* failed) : done_(done), failed_(failed) {
    done_->waiters.fetch_add(1, std::memory_order_acq_rel);
    failed_->waiters.fetch_add(1, std::memory_order_acq_rel);
  }
  ~AnswerWaiter() {
    done_->waiters.fetch_sub(1, std::memory_order_acq_rel);
    failed_->waiters.fetch_sub(1, std::memory_order_acq_rel);
  }
  AnswerWaiter(const AnswerWaiter&) = delete;
  AnswerWaiter& operator=(const AnswerWaiter&) = delete;

 private:
  EventSlot* done_;
  EventSlot* failed_;
};

void PulseFailed(const EventTable* events, int32_t d) {
  if (events != nullptr) PulseEventSlot(events->ExtensionFailed(d));
}

}  // namespace

void RequestExtension(int32_t databaseIndex) {
  DatabaseTable* table = GetDatabaseTable();
  if (databaseIndex < 0) {
    throw RaiseMError(26, ZErrorCode::Namespace, place::DatabaseIndexNegative);
  }
  if (table == nullptr || databaseIndex >= table->count) {
    throw RaiseMError(26, ZErrorCode::Namespace, place::DatabaseIndexBeyondTable);
  }
  EventTable* events = GetEventTable();
  EventSlot* done = events != nullptr ? EventSlotAt(events->ExtensionDone(databaseIndex)) : nullptr;
  EventSlot* failed =
      events != nullptr ? EventSlotAt(events->ExtensionFailed(databaseIndex)) : nullptr;
  if (done == nullptr || failed == nullptr) {
    // No event table for this database: nobody could ever answer.
    throw RaiseZError(ZErrorCode::DbExtend, place::DatabaseExtensionFailed);
  }

  // An answer to an earlier request may still be up, its pulser waiting to
  // see no waiter before it lowers it: counting ourselves now would take that
  // old answer for ours (and hold the pulser up). Let it go down first.
  int64_t nextBreakTest = platform::MonotonicMs() + kBreakTestIntervalMs;
  while (done->signalled.load(std::memory_order_acquire) != 0 ||
         failed->signalled.load(std::memory_order_acquire) != 0) {
    platform::SleepMs(1);
    if (platform::MonotonicMs() >= nextBreakTest) {
      CheckBreak();
      nextBreakTest = platform::MonotonicMs() + kBreakTestIntervalMs;
    }
  }

  bool extended = false;
  {
    AnswerWaiter waiter(done, failed);
    SetEventSlot(events->ExtensionRequested(databaseIndex));
    nextBreakTest = platform::MonotonicMs() + kBreakTestIntervalMs;
    for (;;) {
      if (done->signalled.load(std::memory_order_acquire) != 0) {
        extended = true;
        break;
      }
      if (failed->signalled.load(std::memory_order_acquire) != 0) break;
      platform::SleepMs(1);
      if (platform::MonotonicMs() >= nextBreakTest) {
        CheckBreak();  // INTERRUPT leaves through the waiter's destructor
        nextBreakTest = platform::MonotonicMs() + kBreakTestIntervalMs;
      }
    }
  }
  if (extended) return;
  MarkAllDatabasesReadOnly(table);
  throw RaiseZError(ZErrorCode::DbExtend, place::DatabaseExtensionFailed);
}

int32_t WaitExtensionRequest() {
  DatabaseTable* table = GetDatabaseTable();
  EventTable* events = GetEventTable();
  const int32_t n = table != nullptr ? table->count : 0;
  if (events == nullptr) {
    platform::SleepMs(kExtensionWaitMs);
    return -1;
  }
  // At most a handful of databases: the slots live on the stack.
  constexpr int32_t kMaxListed = 64;
  int32_t slots[kMaxListed + 1];
  const int32_t listed = n < kMaxListed ? n : kMaxListed;
  for (int32_t d = 0; d < listed; ++d) slots[d] = events->ExtensionRequested(d);
  slots[listed] = EventTable::ExtensionStop;
  const int32_t seen = WaitAnyEvent(listed + 1, slots, kExtensionWaitMs);
  if (seen < 0) return -1;
  if (seen == EventTable::ExtensionStop) return n;
  return seen - events->ExtensionRequested(0);
}

void ExtendDatabase(int32_t databaseIndex) noexcept {
  DatabaseTable* table = GetDatabaseTable();
  EventTable* events = GetEventTable();
  if (table == nullptr || databaseIndex < 0 || databaseIndex >= table->count) return;
  DatabaseDescriptor& db = table->databases[databaseIndex];

  ThreadDatabaseFiles* part = nullptr;
  try {
    part = GetDatabaseDescriptor(GetThreadFileTable(), databaseIndex);
    OpenDatafiles(part);
  } catch (...) {
    LogQuietly("%s: Failed to extend database number %d.\r\n", databaseIndex);
    PulseFailed(events, databaseIndex);
    return;
  }

  int32_t chosen = -1;
  for (uint32_t e = 0; e < db.extentCount && e < static_cast<uint32_t>(part->extentCount); ++e) {
    const uint64_t max = db.extents[e].maxSize;
    if (max == 0 || db.extents[e].currentSize.load(std::memory_order_acquire) < max) {
      chosen = static_cast<int32_t>(e);
      break;
    }
  }
  if (chosen < 0) {
    LogQuietly("%s: Failed to extend database number %d.\r\n", databaseIndex);
    PulseFailed(events, databaseIndex);
    return;  // nothing to grow: the request ends here
  }

  Extent& extent = db.extents[chosen];
  platform::File& file = part->files[chosen];
  // The Extent's length before the append, to cut a failed one back to.
  const int64_t before = static_cast<int64_t>(extent.currentSize.load(std::memory_order_acquire));
  try {
    AppendMegabyte(file);
    // The new megabyte's blocks may be handed out as soon as the size is
    // published; a power loss must not leave them referenced but unwritten.
    if (!file.Sync()) throw RaiseZError(ZErrorCode::Write, place::AppendMegabyteWriteFailed);
  } catch (...) {
    file.Truncate(before);
    LogQuietly("%s: Failed to extend database file %s.\r\n", extent.path);
    PulseFailed(events, databaseIndex);
    return;
  }
  const int64_t size = file.Size();
  if (size < 0) {
    LogQuietly("%s: Failed to determine size of %s.\r\n", extent.path);
    PulseFailed(events, databaseIndex);
    return;
  }
  extent.currentSize.store(static_cast<uint64_t>(size), std::memory_order_release);
  gExpandedMegabytes.fetch_add(1, std::memory_order_acq_rel);
  RaisePerfCounter(kPerfDatafileExpandMB);
  if (events != nullptr) PulseEventSlot(events->ExtensionDone(databaseIndex));
}

void ExtensionWorkerLoop() {
  InitThreadDbState(1);
  for (;;) {
    const int32_t request = WaitExtensionRequest();
    if (request < 0) continue;
    DatabaseTable* table = GetDatabaseTable();
    if (table == nullptr || request >= table->count) break;
    ExtendDatabase(request);
  }
  FreeThreadFileTable();
}

uint64_t DatafileExpandMegabytes() { return gExpandedMegabytes.load(std::memory_order_acquire); }

}  // namespace orx
