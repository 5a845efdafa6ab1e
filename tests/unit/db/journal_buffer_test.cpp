// journal_buffer_test.cpp - the journal buffer seen from the appending job:
// framing, duplicates, the flush signal past half the capacity, waiting for
// room while another thread plays the journal daemon, the lock with its
// time limit, the commands and the daemon's wait schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "core/rt_spinlock.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "core/rt_dev_con.h"
#include "journal_test_support.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {
namespace {

using namespace journal_testing;
using journal_internal::JournalBuffer;

// A record of `size` bytes (header included) whose payload carries `seed`.
Bytes SizedRecord(uint32_t type, uint32_t size, uint32_t seed) {
  // The 20 bytes taken off are the header, so size must be at least 20; a smaller one would wrap
  // around to a huge unsigned count.
  Bytes payload(size - 20, static_cast<uint8_t>(seed));
  // The seed goes in lowest byte first. One fill byte alone would make seeds 1 and 257 give the
  // same record, and the buffer drops some records that repeat the one before.
  for (size_t i = 0; i < 4 && i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed >> (8 * i));
  return MakeRecord(type, 7, payload);
}

void ClearCommandSlots() {
  for (int32_t slot = 0; slot <= EventTable::JournalFailed; ++slot) {
    // A slot number without a slot is skipped here, while Signalled() dereferences its slot
    // unchecked and needs one that exists.
    if (EventSlot* s = EventSlotAt(slot)) s->signalled.store(0);
  }
}

// Reads the signal without consuming it, so a test can check the same slot again.
bool Signalled(int32_t slot) { return EventSlotAt(slot)->signalled.load() != 0; }

// The framed bytes the buffer holds.
Bytes Contents() {
  // The lock covers both the length and the bytes, so an append on another thread cannot change
  // the one while the other is copied.
  LockJournalBufferWaiting();
  const JournalBuffer* b = journal_internal::ProcessJournalBuffer();
  Bytes out(b->records, b->records + b->used);
  UnlockJournalBuffer();
  return out;
}

// What the daemon does to the buffer after a write: takes the bytes out.
Bytes Drain() {
  LockJournalBufferWaiting();
  JournalBuffer* b = journal_internal::ProcessJournalBuffer();
  Bytes out(b->records, b->records + b->used);
  // Must come before used is zeroed. It keeps appendedTotal - flushedTotal equal to used: after 60
  // bytes appended and 28 drained, 32 are left.
  b->flushedTotal += b->used;
  b->used = 0;
  UnlockJournalBuffer();
  return out;
}

// The buffer is set up with the role of an ordinary job, and no daemon thread exists. Bytes leave
// the buffer when a test calls Drain() or starts a thread that does.
class JournalBufferTest : public JournalFilesTest {
 protected:
  void SetUp() override {
    JournalFilesTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the set-up would carry on with a broken fixture.
    if (HasFatalFailure()) return;
    InitJournalBuffer(false);
    // Just the flag is set, with no thread behind it. Without it JournalAppend would drop the
    // records, as WithoutDaemonNothingIsAppended shows.
    SetJournalDaemonRunning(true);
    ClearCommandSlots();
  }
  void TearDown() override {
    SetJournalDaemonRunning(false);
    // The hook's context can point to a local variable of the test body, which is gone by now, so
    // the hook must not outlive the test.
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    FreeJournalBuffer();
    JournalFilesTest::TearDown();
  }

  void Append(const Bytes& record) { JournalAppend(record.data()); }

  uint64_t Used() {
    uint64_t used = 0, capacity = 0;
    db_journal_testing::BufferState(&used, &capacity);
    return used;
  }
  // Reads 0 when there is no process buffer, which is how the tests see that it was freed.
  uint64_t Capacity() {
    uint64_t used = 0, capacity = 0;
    db_journal_testing::BufferState(&used, &capacity);
    return capacity;
  }
};

class SmallJournalBufferTest : public JournalBufferTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, where the buffer gets its size.
  SmallJournalBufferTest() { journalCacheMB_ = 1; }
};

TEST_F(JournalBufferTest, OneBufferPerProcessOfJournalCacheLess24Bytes) {
  // 4 MB is 4,194,304 bytes; less 24 that leaves 4,194,280.
  EXPECT_EQ(Capacity(), 4194280u);
  EXPECT_EQ(Used(), 0u);
  EXPECT_EQ(context_->journalStateReady, 1u);
  EXPECT_EQ(context_->isJournalDaemon, 0u);

  // Once per thread: a second call changes nothing, not even the role.
  const JournalBuffer* first = journal_internal::ProcessJournalBuffer();
  InitJournalBuffer(true);
  EXPECT_EQ(context_->isJournalDaemon, 0u);
  EXPECT_EQ(journal_internal::ProcessJournalBuffer(), first);

  // Another thread finds the process buffer and builds none of its own.
  std::thread([first] {
    // The role and the ready flag live in the thread's context, so this thread needs one of its
    // own and can be the daemon while the test thread is not.
    CreateThreadContext();
    InitJournalBuffer(true);
    EXPECT_EQ(CurrentThreadContext()->isJournalDaemon, 1u);
    EXPECT_EQ(CurrentThreadContext()->journalStateReady, 1u);
    LockJournalBufferWaiting();
    EXPECT_EQ(journal_internal::ProcessJournalBuffer(), first);
    UnlockJournalBuffer();
    FreeThreadContext();
  }).join();

  FreeJournalBuffer();
  EXPECT_EQ(context_->journalStateReady, 0u);
  EXPECT_EQ(Capacity(), 0u) << "the process buffer is freed";
  FreeJournalBuffer();  // not ready: nothing
  InitJournalBuffer(false);
  EXPECT_EQ(Capacity(), 4194280u);
}

// 1,048,576 - 24 = 1,048,552.
TEST_F(SmallJournalBufferTest, CapacityFollowsJournalCache) { EXPECT_EQ(Capacity(), 1048552u); }

TEST_F(JournalBufferTest, RecordsAreFramedAsInTheFile) {
  const std::vector<Bytes> records = {
      MakeRecord(kJournalTStart, 11),
      MakeRecord(kJournalSetNew, 11, {1, 2, 3, 4, 5}),
      MakeRecord(kJournalTCommit, 11, {1, 0, 0, 0}),
  };
  for (const Bytes& r : records) Append(r);
  EXPECT_EQ(Contents(), Framed(records));
  // Each record counts its 20-byte header, its payload of 0, 5 or 4 bytes and an 8-byte trailer:
  // 28 + 33 + 32 = 93.
  EXPECT_EQ(Used(), 20u + 8 + 25 + 8 + 24 + 8);
  LockJournalBufferWaiting();
  // The total equals the fill level just because nothing has been drained yet.
  EXPECT_EQ(journal_internal::ProcessJournalBuffer()->appendedTotal, Used());
  UnlockJournalBuffer();
}

TEST_F(JournalBufferTest, WithoutDaemonNothingIsAppended) {
  struct Seen {
    int calls = 0;
    uint32_t length = 0;
  } seen;
  // The lambda captures nothing and gets its state through the context pointer.
  db_journal_testing::SetAppendHook(
      [](const uint8_t*, uint32_t length, void* context) {
        auto* s = static_cast<Seen*>(context);
        ++s->calls;
        s->length = length;
      },
      &seen);
  SetJournalDaemonRunning(false);
  Append(MakeRecord(kJournalSetNew, 1, {9}));
  EXPECT_EQ(Used(), 0u);
  EXPECT_EQ(seen.calls, 1) << "the hook sees every record, appended or not";
  // 20 bytes of header and 1 of payload: the hook is given the record's own length, without the
  // trailer.
  EXPECT_EQ(seen.length, 21u);
  EXPECT_FALSE(Signalled(EventTable::JournalFlush));
}

TEST_F(JournalBufferTest, RecordsWithImpossibleLengthsAreRefused) {
  for (const uint32_t length : {0u, 4u, 19u, kMaxJournalRecord + 1, 0xFFFFFFFFu}) {
    // The array holds 24 bytes whatever length the record claims, so the refusal has to come from
    // the length alone; copying by the claimed length would run past the array.
    uint8_t record[24] = {};
    std::memcpy(record, &length, 4);
    record[4] = kJournalSetNew;
    JournalAppend(record);
    EXPECT_EQ(Used(), 0u) << "length " << length;
  }
  // The largest record a builder writes is taken.
  Append(SizedRecord(kJournalSetReplace, kMaxJournalRecord, 1));
  EXPECT_EQ(Used(), kMaxJournalRecord + 8u);
}

TEST_F(JournalBufferTest, DataRecordsRepeatingTheLastRecordAreDropped) {
  // Every type is appended twice in a row. The record has 23 bytes, 31 framed, so the buffer ends
  // with 31 bytes where the repeat is dropped and 62 where it is kept.
  struct Case {
    uint32_t type;
    bool dropped;
  } const cases[] = {
      {kJournalTStart, false},    {kJournalTStartNested, false}, {kJournalSetReplace, true},
      {kJournalIncrement, false}, {kJournalTCommit, false},      {kJournalKillValue, true},
      {kJournalRollback, false},  {kJournalKill, true},          {kJournalSetNew, true},
      {kJournalSetDelta, true},   {kJournalSetBit, true},        {kJournalMarker, false},
      {kJournalBackupMark, false},
  };
  for (const Case& c : cases) {
    // Empties the buffer first, so that the comparison below sees this type's records and none of
    // the previous case's.
    Drain();
    const Bytes r = MakeRecord(c.type, 5, {1, 2, 3});
    Append(r);
    Append(r);
    const std::vector<Bytes> expected =
        c.dropped ? std::vector<Bytes>{r} : std::vector<Bytes>{r, r};
    EXPECT_EQ(Contents(), Framed(expected)) << "type " << c.type;
  }
}

TEST_F(JournalBufferTest, OnlyAnExactRepeatOfTheLastRecordIsDropped) {
  // The variants differ from this record in one respect each: the last payload byte, one extra
  // byte at the end, or the stamp.
  const Bytes kill = MakeRecord(kJournalKill, 5, {1, 2, 3});
  const Bytes otherByte = MakeRecord(kJournalKill, 5, {1, 2, 4});
  const Bytes longer = MakeRecord(kJournalKill, 5, {1, 2, 3, 0});
  const Bytes otherStamp = MakeRecord(kJournalKill, 6, {1, 2, 3});
  Append(kill);
  Append(otherByte);
  Append(kill);  // repeats a record, but not the last one
  Append(longer);
  Append(kill);
  Append(otherStamp);
  EXPECT_EQ(Contents(), Framed({kill, otherByte, kill, longer, kill, otherStamp}));

  // After a flush emptied the buffer the same record is appended again.
  Drain();
  // This was also the last record before the drain. It is taken because the comparison needs a
  // record still in the buffer.
  Append(otherStamp);
  EXPECT_EQ(Contents(), Framed({otherStamp}));
  Append(otherStamp);
  EXPECT_EQ(Contents(), Framed({otherStamp}));
}

TEST_F(JournalBufferTest, DaemonIsToldToFlushOncePastHalfTheCapacity) {
  // 2,097,140 bytes is exactly half of 4,194,280: not yet past it.
  for (uint32_t i = 0; i < 31; ++i) Append(SizedRecord(kJournalSetNew, 65528, i));
  // 31 records of 65,528 + 8 bytes make 2,031,616; this one adds 65,516 + 8 and brings the sum to
  // 2,097,140. The differing seeds keep any of them from being dropped as a repeat.
  Append(SizedRecord(kJournalSetNew, 65516, 99));
  ASSERT_EQ(Used(), 2097140u);
  EXPECT_FALSE(Signalled(EventTable::JournalFlush));
  // 28 framed bytes carry the level over the half, so this append must raise the signal.
  Append(MakeRecord(kJournalTCommit, 1));
  EXPECT_EQ(Used(), 2097168u);
  EXPECT_TRUE(Signalled(EventTable::JournalFlush));
  for (int32_t slot = 0; slot <= EventTable::JournalFailed; ++slot) {
    if (slot != EventTable::JournalFlush) {
      EXPECT_FALSE(Signalled(slot)) << slot;
    }
  }
}

// A thread that plays the daemon: whenever it is told to flush, it takes the
// buffer's bytes out, as a flush does after its write.
class DrainingDaemon {
 public:
  DrainingDaemon()
      : thread_([this] {
          const int32_t slot = EventTable::JournalFlush;
          while (!stop_.load()) {
            // The 20 ms limit lets the loop look at stop_ again even when no signal comes.
            if (WaitAnyEvent(1, &slot, 20) == slot) {
              const Bytes b = Drain();
              // drained_ and flushes_ are changed here without a lock, so other threads may read
              // them only after Stop() has joined this one.
              drained_.insert(drained_.end(), b.begin(), b.end());
              ++flushes_;
            }
          }
        }) {}
  ~DrainingDaemon() { Stop(); }
  void Stop() {
    stop_.store(true);
    // The check allows a second call: the destructor calls Stop() again after a test has done so.
    if (thread_.joinable()) thread_.join();
  }
  const Bytes& drained() const { return drained_; }
  int flushes() const { return flushes_; }

 private:
  std::atomic<bool> stop_{false};
  Bytes drained_;
  int flushes_ = 0;
  // Declared last, so that the members the thread uses are initialized before it starts.
  std::thread thread_;
};

TEST_F(SmallJournalBufferTest, FullBufferWaitsForTheDaemonAndKeepsTheOrder) {
  std::vector<Bytes> records;
  // The sizes run from 8,000 to 8,006 bytes, and the seed in the payload tells the records apart,
  // so a lost or swapped one shows in the comparison.
  for (uint32_t i = 0; i < 400; ++i) records.push_back(SizedRecord(kJournalSetReplace, 8000 + i % 7, i));
  Bytes stream;
  {
    DrainingDaemon daemon;
    for (const Bytes& r : records) {
      Append(r);
      ASSERT_LT(Used(), Capacity());
    }
    daemon.Stop();
    stream = daemon.drained();
    // The records take 3,204,397 framed bytes. Fewer than 1,048,552 can be left at the end, so at
    // least 2,155,846 were drained, which is more than two full buffers.
    EXPECT_GE(daemon.flushes(), 3) << "3.2 MB cannot pass a 1 MB buffer without flushes";
  }
  // Stop() does not drain, so what was appended after the last flush is still in the buffer and
  // belongs at the end of the stream.
  const Bytes rest = Drain();
  stream.insert(stream.end(), rest.begin(), rest.end());
  EXPECT_TRUE(stream == Framed(records)) << "records lost, doubled or reordered";
}

TEST_F(SmallJournalBufferTest, WaitingAppendGivesUpWhenTheDaemonEnds) {
  // Fill until the next record cannot fit.
  const Bytes big = SizedRecord(kJournalSetReplace, 100000, 0);
  // Counted up before use, so the fillers have seeds from 1 on and none equals the waiting record
  // with seed 0. Ten of 100,008 framed bytes fit, which leaves 48,472 free.
  uint32_t i = 0;
  while (Used() + big.size() + kTrailer < Capacity()) Append(SizedRecord(kJournalSetReplace, 100000, ++i));
  const Bytes before = Contents();
  // Filling past half the capacity has already raised the flush signal. Clearing it proves that
  // the signal seen below comes from the waiting append.
  ClearCommandSlots();

  std::atomic<bool> done{false};
  auto appender = std::async(std::launch::async, [&] {
    CreateThreadContext();
    JournalAppend(big.data());
    FreeThreadContext();
    done.store(true);
  });
  platform::SleepMs(300);
  EXPECT_FALSE(done.load()) << "a record that does not fit must wait";
  EXPECT_TRUE(Signalled(EventTable::JournalFlush));
  SetJournalDaemonRunning(false);
  if (appender.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // The future's destructor waits for its task, so leaving with the append still blocked would
    // hang the test instead of failing it.
    Drain();  // let it finish before the test fails
    appender.wait();
    FAIL() << "the append kept waiting after the daemon ended";
  }
  EXPECT_EQ(Contents(), before) << "the waiting record is dropped, nothing else changes";
}

// A record fits while used + n + 8 (its trailer) stays below the capacity.
TEST_F(SmallJournalBufferTest, RoomIsStrictlyBelowTheCapacity) {
  const uint64_t capacity = Capacity();
  const Bytes r = MakeRecord(kJournalTCommit, 1, {1, 0, 0, 0});  // 32 bytes framed
  // Fill to capacity - 33 with records of at most 60,004 framed bytes.
  uint64_t left = capacity - 33;
  for (uint32_t seed = 0; left != 0; ++seed) {
    uint64_t piece = std::min<uint64_t>(left, 60004);
    // A record takes at least 28 framed bytes, so a rest of 1 to 27 could not be filled. With
    // 60,010 left, a piece of 60,004 would leave 6; it is cut to 59,982 and the last piece is 28.
    if (left - piece != 0 && left - piece < 28) piece = left - 28;
    Append(SizedRecord(kJournalSetNew, static_cast<uint32_t>(piece - 8), seed));
    left -= piece;
  }
  ASSERT_EQ(Used(), capacity - 33);
  Append(r);
  // In numbers: 1,048,519 + 24 + 8 = 1,048,551, one below the capacity of 1,048,552.
  EXPECT_EQ(Used(), capacity - 1) << "used + n + 8 = capacity - 1: taken";

  Drain();
  // One byte more than in the first round, which turns the sum for the same record into exactly
  // the capacity.
  left = capacity - 32;
  for (uint32_t seed = 0; left != 0; ++seed) {
    uint64_t piece = std::min<uint64_t>(left, 60004);
    if (left - piece != 0 && left - piece < 28) piece = left - 28;
    Append(SizedRecord(kJournalSetNew, static_cast<uint32_t>(piece - 8), seed));
    left -= piece;
  }
  ASSERT_EQ(Used(), capacity - 32);
  std::atomic<bool> done{false};
  auto appender = std::async(std::launch::async, [&] {
    CreateThreadContext();
    JournalAppend(r.data());
    FreeThreadContext();
    done.store(true);
  });
  platform::SleepMs(300);
  EXPECT_FALSE(done.load()) << "used + n + 8 = capacity: the record waits";
  Drain();
  ASSERT_EQ(appender.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(Contents(), Framed({r})) << "once there is room it goes in";
}

TEST_F(SmallJournalBufferTest, WaitingAppendOfTheJobHonoursTheBreak) {
  const Bytes big = SizedRecord(kJournalSetReplace, 100000, 0);
  uint32_t i = 0;
  while (Used() + big.size() + kTrailer < Capacity()) Append(SizedRecord(kJournalSetReplace, 100000, ++i));
  const uint64_t used = Used();
  // Append runs on the test thread here, because the break is raised as an error in the thread
  // that waits and is checked against this context.
  context_->interruptible = 1;
  std::thread breaker([] {
    platform::SleepMs(50);
    SetBreakFlag(1);
  });
  tree_testing::ExpectRaise([&] { Append(big); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  // Joined before the flag is cleared; otherwise a late breaker could set it again and disturb a
  // later test.
  breaker.join();
  SetBreakFlag(0);
  context_->interruptible = 0;
  // The interrupted record leaves no part of itself behind.
  EXPECT_EQ(Used(), used);
}

TEST_F(JournalBufferTest, LockIsRecursiveAndTimed) {
  SpinLock& lock = *SpinLockAt(kMutexJournal);
  ASSERT_EQ(LockJournalBuffer(), 1u);
  ASSERT_EQ(LockJournalBuffer(), 1u) << "held already: taken again at once";
  // Every successful lock needs its own unlock: after the first one below the thread still owns
  // the lock, after the second the owner is 0.
  EXPECT_EQ(lock.count.load(), 2);
  UnlockJournalBuffer();
  EXPECT_EQ(lock.owner.load(), CurrentLockOwnerId());
  UnlockJournalBuffer();
  EXPECT_EQ(lock.owner.load(), 0u);

  // Held by another thread: one timed try fails, the waiting form gets it
  // once the other thread lets go.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    CreateThreadContext();
    InitSpinLockTable();
    EXPECT_EQ(LockJournalBuffer(), 1u);
    held.store(true);
    while (!release.load()) platform::SleepMs(1);
    // Longer than the 200 ms of a single timed try, so the waiting form has to go on past one such
    // try to get the lock.
    platform::SleepMs(300);
    UnlockJournalBuffer();
    FreeThreadContext();
  });
  while (!held.load()) platform::SleepMs(1);
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(LockJournalBuffer(), 0u);
  const int64_t waited = platform::MonotonicMs() - start;
  EXPECT_GE(waited, 150) << "the try waits up to 200 ms";
  // A wide upper bound, so that a loaded machine does not fail the test.
  EXPECT_LT(waited, 10000);
  // Let go only after the timed try was measured; an earlier release could let that try succeed.
  release.store(true);
  LockJournalBufferWaiting();
  EXPECT_EQ(lock.owner.load(), CurrentLockOwnerId());
  UnlockJournalBuffer();
  other.join();
}

TEST_F(JournalBufferTest, CommandsSetTheirOwnSlot) {
  // Commands 1 to 8 map to slots 0 to 7. The values -1, 0, 9 and 10 lie outside and must leave all
  // the slots alone.
  for (int32_t command = -1; command <= 10; ++command) {
    ClearCommandSlots();
    SignalJournalDaemon(command);
    for (int32_t slot = 0; slot <= EventTable::JournalFailed; ++slot) {
      EXPECT_EQ(Signalled(slot), command >= 1 && command <= 8 && slot == command - 1)
          << "command " << command << " slot " << slot;
    }
  }
}

TEST_F(JournalBufferTest, TruncateRequestNotesTheAppendedTotal) {
  Append(MakeRecord(kJournalTStart, 3));
  Drain();
  Append(MakeRecord(kJournalTCommit, 3, {1, 0, 0, 0}));

  SetJournalDaemonRunning(false);
  RequestJournalTruncate();
  EXPECT_FALSE(Signalled(EventTable::JournalTruncate)) << "nothing without a daemon";
  LockJournalBufferWaiting();
  // The request must leave no pending mark either, or a daemon started later would find a truncate
  // nobody had been promised.
  EXPECT_FALSE(journal_internal::ProcessJournalBuffer()->truncatePending);
  UnlockJournalBuffer();

  SetJournalDaemonRunning(true);
  RequestJournalTruncate();
  EXPECT_TRUE(Signalled(EventTable::JournalTruncate));
  LockJournalBufferWaiting();
  const JournalBuffer* b = journal_internal::ProcessJournalBuffer();
  EXPECT_TRUE(b->truncatePending);
  // The mark is a position in the stream of appended bytes, not an offset in the buffer. With 28
  // bytes already flushed, the first 60 - 28 = 32 bytes of the buffer lie before it.
  EXPECT_EQ(b->truncateMark, 28u + 32u) << "every framed byte appended so far";
  EXPECT_EQ(b->flushedTotal, 28u);
  UnlockJournalBuffer();

  // What comes later lies beyond the mark.
  Append(MakeRecord(kJournalTStart, 4));
  LockJournalBufferWaiting();
  // The pointer from the earlier lock is still good because the buffer stays allocated until
  // TearDown; its fields are read under the lock again.
  EXPECT_EQ(b->truncateMark, 60u);
  EXPECT_EQ(b->appendedTotal, 88u);
  UnlockJournalBuffer();
}

TEST_F(JournalBufferTest, PublishedTransactionLevel) {
  PublishJobTransactionLevel(3);
  EXPECT_EQ(PublishedJobTransactionLevel(), 3u);
  uint32_t seen = 0;
  std::thread([&] { seen = PublishedJobTransactionLevel(); }).join();
  EXPECT_EQ(seen, 3u) << "the daemon's thread sees the job's level";
  // Set back to 0 because the level is shared by the process and would still be seen after this
  // test.
  PublishJobTransactionLevel(0);
  EXPECT_EQ(PublishedJobTransactionLevel(), 0u);
}

TEST(JournalClock, NowMillisecondsIsTheWallClockInMilliseconds) {
  // Compared with the precise wall clock: time() may read a coarse clock
  // that lags a few milliseconds behind, and so still name the second before.
  const auto wallMs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  // The value is read between two readings of the same clock, so the check needs no tolerance for
  // a slow machine.
  const uint64_t before = wallMs();
  const uint64_t now = NowMilliseconds();
  const uint64_t after = wallMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// The schedule of the daemon's wait at the end of each 200 ms wait: -1 waits
// on, 2 flushes, 0 returns with nothing to do.
TEST(JournalWaitDecision, EveryBranchOfTheSchedule) {
  // The division gives 262,142.5 and is rounded down, so 262,142 bytes already count as 1/16 full.
  constexpr uint64_t kCap = 4194280;  // capacity / 16 = 262142
  // The times are in milliseconds. Both 2-second limits are tested on either side, as 2000 still
  // counts as within them and 2001 as past them.
  struct Case {
    uint64_t waited, sinceFlush, used;
    int32_t expected;
    const char* why;
  } const cases[] = {
      // Within the first 2 seconds only old records make a flush.
      {200, 50, 0, -1, "empty, recent flush"},
      {200, 99999, 0, -1, "empty, however old the last flush"},
      {200, 2000, 100, -1, "records, last flush exactly 2000 ms ago"},
      {200, 2001, 100, 2, "records, last flush more than 2000 ms ago"},
      {2000, 2001, 1, 2, "last moment of the first 2 seconds"},
      {2000, 10, kCap, -1, "a full buffer waits for the 2 seconds (the appender signals it)"},
      // After 2 seconds.
      {2001, 0, kCap / 16, 2, "at least 1/16 full"},
      {2001, 0, kCap, 2, "full"},
      {2001, 2000, kCap / 16 - 1, 0, "below 1/16, recent flush"},
      {2001, 2001, kCap / 16 - 1, 2, "below 1/16, old flush, records"},
      {2001, 2001, 1, 2, "one byte, old flush"},
      {2001, 2001, 0, 0, "empty, old flush"},
      {2001, 0, 0, 0, "empty, recent flush"},
      {50000, 50000, 0, 0, "long wait, nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JournalWaitDecision(c.waited, c.sinceFlush, c.used, kCap), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace orx
