// journal_daemon_test.cpp - the journal daemon's side: the flush (records
// written in order, the stamp renewed, the size-limit switch, the periodic
// marker, failures and their messages, the truncate that keeps what came
// after its request), the check of command 1, and the daemon thread itself
// serving commands until it is stopped.
//
// Two fixtures: in JournalFlushTest the test thread plays the daemon and
// calls its actions directly; in JournalDaemonTest the daemon runs on its own
// thread (JournalDaemonLoop), which TearDown stops and joins. Nothing waits
// for an exact time: the tests poll with generous deadlines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_wd.h"
#include "rt_error.h"
#include "core/orx_perf.h"
#include "interp/rt_transact.h"
#include "journal_test_support.h"
#include "platform/files.h"
#include "platform/time.h"

namespace orx {
namespace {

using namespace journal_testing;
using journal_internal::JournalBuffer;

constexpr int kDeadlineSeconds = 30;

// Polls the condition every 5 ms until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& condition, int seconds = kDeadlineSeconds) {
  const int64_t deadline = platform::MonotonicMs() + int64_t{seconds} * 1000;
  while (!condition()) {
    if (platform::MonotonicMs() > deadline) return false;
    platform::SleepMs(5);
  }
  return true;
}

Bytes SizedRecord(uint32_t type, uint32_t size, uint32_t seed, uint64_t stamp = 9) {
  Bytes payload(size - 20, static_cast<uint8_t>(seed * 7));
  for (size_t i = 0; i < 4 && i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed >> (8 * i));
  return MakeRecord(type, stamp, payload);
}

void ClearEventSlots() {
  for (int32_t slot = 0; slot <= EventTable::JournalFailed; ++slot) {
    if (EventSlot* s = EventSlotAt(slot)) s->signalled.store(0);
  }
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string LogText() {
  const std::string path = LogFilePath();
  return platform::FileExists(path) ? platform::testing::ReadTextFile(path) : std::string();
}

// Watches a pulse slot from a thread of its own: registered before the
// constructor returns, so a pulse sent after that is never missed. An
// earlier pulse still up is waited out first, so it is not taken for a new
// one.
class PulseWatch {
 public:
  explicit PulseWatch(int32_t slot) : slot_(slot) {
    EventSlot* s = EventSlotAt(slot);
    EXPECT_TRUE(WaitFor([s] { return s->signalled.load() == 0; })) << "an old pulse stays up";
    const int32_t before = s->waiters.load();
    thread_ = std::thread([this] {
      seen_ = WaitAnyEvent(1, &slot_, int64_t{kDeadlineSeconds} * 1000) == slot_;
      done_.store(true);
    });
    while (s->waiters.load() <= before && !done_.load()) platform::SleepMs(1);
  }
  ~PulseWatch() {
    if (thread_.joinable()) thread_.join();
  }
  // Whether the pulse came (waits for it up to the deadline).
  bool Seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  int32_t slot_;
  bool seen_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A limit on the size of the files this process writes, for a write that
// fails without needing a full disk (root ignores permissions, not this).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() { Lift(); }
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool lifted_ = false;
};

// The journal file names of the directory (no folder), sorted.
std::vector<std::string> JournalFileNames(const std::string& directory) {
  std::vector<std::string> names;
  platform::ListDirectory(directory, "data.dat.????" "-??" "-??.*", &names);
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// The test thread plays the daemon.

class JournalFlushTest : public JournalFilesTest {
 protected:
  void SetUp() override {
    JournalFilesTest::SetUp();
    if (HasFatalFailure()) return;
    InitJournalBuffer(true);
    SetJournalDaemonRunning(true);
    OpenJournalFile();
    ASSERT_TRUE(journal_internal::ThreadJournalFile().IsOpen());
    ClearEventSlots();
  }
  void TearDown() override {
    SetJournalDaemonRunning(false);
    db_journal_testing::SetSizeLimitBytes(0);
    PublishJobTransactionLevel(0);
    gPerfCounters.store(nullptr);
    FreeJournalBuffer();  // closes the daemon's file too
    JournalFilesTest::TearDown();
  }

  void Append(const Bytes& record) { JournalAppend(record.data()); }
  void Append(const std::vector<Bytes>& records) {
    for (const Bytes& r : records) Append(r);
  }

  uint64_t Used() {
    uint64_t used = 0, capacity = 0;
    db_journal_testing::BufferState(&used, &capacity);
    return used;
  }

  ParsedJournal Current() { return ParseJournalFile(CurrentJournalPath()); }

  // Appends records of exactly `total` framed bytes (at least 28).
  void AppendFramed(uint64_t total, uint32_t seed) {
    while (total != 0) {
      uint64_t piece = std::min<uint64_t>(total, 60004);
      if (total - piece != 0 && total - piece < 28) piece = total - 28;
      Append(SizedRecord(kJournalSetNew, static_cast<uint32_t>(piece - kTrailer), seed++));
      total -= piece;
    }
  }
};

TEST_F(JournalFlushTest, FlushWritesTheBufferInOrderAndRenewsTheStamp) {
  PerfCounters counters{};
  gPerfCounters.store(&counters);
  const uint64_t createdStamp = Current().stamp;
  ASSERT_NE(createdStamp, 0u);

  // Nothing to write: nothing changes, but the flush time is noted.
  context_->lastJournalFlushMs = 0;
  FlushJournalBuffer();
  EXPECT_GT(context_->lastJournalFlushMs, 0u);
  EXPECT_EQ(Current().stamp, createdStamp);

  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 40; ++i) records.push_back(SizedRecord(i % 2 ? kJournalSetNew : kJournalKill, 20 + i * 13, i));
  Append(records);
  const uint64_t framed = Framed(records).size();
  ASSERT_EQ(Used(), framed);
  {
    PulseWatch written(EventTable::JournalWritten);
    FlushJournalBuffer();
    EXPECT_TRUE(written.Seen());
  }
  ParsedJournal file = Current();
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.records, records);
  EXPECT_GT(file.stamp, createdStamp) << "a new stamp after every flush";
  EXPECT_EQ(Used(), 0u);
  EXPECT_EQ(counters.running[kPerfJournalBytes].load(), framed);
  EXPECT_EQ(context_->journalBytesSinceMark, framed);

  // A second flush goes behind the first.
  const Bytes more = MakeRecord(kJournalTCommit, 9, {1, 0, 0, 0});
  Append(more);
  FlushJournalBuffer();
  records.push_back(more);
  file = Current();
  EXPECT_EQ(file.records, records);
  EXPECT_EQ(platform::testing::ReadTextFile(CurrentJournalPath()).size(), 4096 + Framed(records).size());
}

TEST_F(JournalFlushTest, RecordsAppendedDuringFlushesAreKept) {
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 3000; ++i) records.push_back(SizedRecord(kJournalSetReplace, 24 + i % 300, i));
  std::atomic<bool> done{false};
  std::thread appender([&] {
    CreateThreadContext();
    InitSpinLockTable();
    for (const Bytes& r : records) JournalAppend(r.data());
    FreeThreadContext();
    done.store(true);
  });
  int flushes = 0;
  while (!done.load()) {
    FlushJournalBuffer();
    ++flushes;
  }
  appender.join();
  FlushJournalBuffer();
  const ParsedJournal file = Current();
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.records.size(), records.size()) << "after " << flushes << " flushes";
  EXPECT_TRUE(file.records == records) << "records lost, doubled or reordered";
  EXPECT_EQ(Used(), 0u);
}

TEST_F(JournalFlushTest, CheckFlushesWhenDue) {
  // capacity 4,194,280: 1/16 is 262,142 bytes.
  struct Case {
    uint64_t used;  // framed bytes in the buffer
    uint64_t sinceFlushMs;
    bool flushed;
    const char* why;
  } const cases[] = {
      {0, 60000, false, "empty buffer"},
      {104, 1000, false, "records, recent flush"},
      {104, 2000, false, "records, flush exactly 2000 ms ago"},
      {104, 2600, true, "records, flush more than 2000 ms ago"},
      {262142, 0, true, "exactly 1/16 full"},
      {262141, 0, false, "one byte below 1/16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The check reads the clock itself. Only when the clock reads the same
    // millisecond before and after the check is its age exactly the one
    // set; otherwise the attempt proves nothing and is made again (a loaded
    // machine may need many attempts).
    uint64_t fileSize = 0, now = 0, noted = 0;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 20000) << "the clock never stood still for a check";
      ASSERT_EQ(Used(), 0u);
      fileSize = journal_internal::ThreadJournalFile().Size();
      // Retries pile up bytes in the file; without this a flush past the
      // megabyte mark would add a marker record to what is compared.
      context_->journalBytesSinceMark = 0;
      AppendFramed(c.used, 1);
      ASSERT_EQ(Used(), c.used);
      now = static_cast<uint64_t>(platform::MonotonicMs());
      noted = now - c.sinceFlushMs;
      context_->lastJournalFlushMs = noted;
      JournalDaemonCheck();
      if (static_cast<uint64_t>(platform::MonotonicMs()) == now) break;
      FlushJournalBuffer();
    }
    if (c.flushed) {
      EXPECT_GE(context_->lastJournalFlushMs, now) << "the flush notes its time";
    } else {
      EXPECT_EQ(context_->lastJournalFlushMs, noted);
    }
    EXPECT_EQ(Used(), c.flushed ? 0 : c.used);
    EXPECT_EQ(journal_internal::ThreadJournalFile().Size(), fileSize + (c.flushed ? c.used : 0));
    FlushJournalBuffer();  // the next case starts empty
  }
}

TEST_F(JournalFlushTest, MarkerAfterMoreThanAMegabyteWhileNoTransactionIsOpen) {
  const Bytes r100 = SizedRecord(kJournalSetNew, 92, 1);  // 100 bytes framed
  const Bytes r104 = SizedRecord(kJournalSetNew, 96, 2);  // 104 bytes framed
  struct Case {
    uint64_t sinceMark;
    const Bytes* record;
    uint32_t tlevel;
    bool marker;
    uint64_t after;
    const char* why;
  } const cases[] = {
      {1048476, &r100, 0, false, 1048576, "exactly 1 MB: not more"},
      {1048476, &r104, 0, true, 0, "more than 1 MB, no transaction"},
      {1048476, &r104, 1, false, 1048580, "more than 1 MB, in a transaction"},
      {1048580, &r100, 2, false, 1048680, "still in a transaction"},
      {1048580, &r100, 0, true, 0, "the transaction ended"},
      {0, &r100, 0, false, 100, "count starts again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    context_->journalBytesSinceMark = c.sinceMark;
    PublishJobTransactionLevel(c.tlevel);
    const size_t before = Current().records.size();
    Append(*c.record);
    FlushJournalBuffer();
    const ParsedJournal file = Current();
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.records.size(), before + 1 + (c.marker ? 1 : 0));
    EXPECT_EQ(file.records[before], *c.record);
    if (c.marker) {
      EXPECT_EQ(file.records.back(), MakeRecord(kJournalMarker, 0, {}, 0)) << "length 20, type 14, thread 0, stamp 0";
    }
    EXPECT_EQ(context_->journalBytesSinceMark, c.after);
  }
}

TEST_F(JournalFlushTest, SwitchOnlyWhenTheFileEndsBeyondTheLimit) {
  const std::string first = CurrentJournalPath();
  Append(SizedRecord(kJournalSetNew, 200, 1));
  FlushJournalBuffer();
  const uint64_t size = platform::testing::ReadTextFile(first).size();
  ASSERT_EQ(size, 4096u + 208);

  // The end exactly at the limit: no switch.
  db_journal_testing::SetSizeLimitBytes(size);
  const Bytes second = SizedRecord(kJournalSetNew, 60, 2);
  Append(second);
  FlushJournalBuffer();
  EXPECT_EQ(CurrentJournalPath(), first);

  // One byte beyond: the flush switches first and writes into the new file.
  db_journal_testing::SetSizeLimitBytes(size + 68 - 1);
  const Bytes third = SizedRecord(kJournalSetNew, 70, 3);
  Append(third);
  FlushJournalBuffer();
  const std::string next = CurrentJournalPath();
  ASSERT_NE(next, first);
  const ParsedJournal oldFile = ParseJournalFile(first);
  const ParsedJournal newFile = ParseJournalFile(next);
  ASSERT_TRUE(oldFile.ok);
  ASSERT_TRUE(newFile.ok);
  EXPECT_EQ(oldFile.successor, std::string(journal_internal::FileNamePart(next)));
  EXPECT_EQ(newFile.predecessor, std::string(journal_internal::FileNamePart(first)));
  EXPECT_EQ(newFile.successor, "");
  EXPECT_EQ(oldFile.records.size(), 2u);
  EXPECT_EQ(oldFile.records.back(), second);
  EXPECT_EQ(newFile.records, std::vector<Bytes>{third});
}

TEST_F(JournalFlushTest, FailedWriteKeepsTheRecordsAndLogsOncePerStreak) {
  const std::string path = CurrentJournalPath();
  const std::string message = "Failed to extend journal file " + path + ".\r\n";
  const Bytes kept = SizedRecord(kJournalSetNew, 2000, 1);
  const int64_t size = journal_internal::ThreadJournalFile().Size();
  const size_t logged = CountOf(LogText(), message);
  {
    FileSizeLimit limit(static_cast<rlim_t>(size + 1000));  // room for half the record
    Append(kept);
    {
      PulseWatch failed(EventTable::JournalFailed);
      FlushJournalBuffer();
      EXPECT_TRUE(failed.Seen());
    }
    EXPECT_EQ(journal_internal::ThreadJournalFile().Size(), size) << "the file keeps its old length";
    EXPECT_EQ(Used(), kept.size() + kTrailer) << "the records stay in the buffer";
    EXPECT_EQ(context_->journalWriteOk, 0u);
    FlushJournalBuffer();  // the same streak: no second message
    limit.Lift();
  }
  EXPECT_EQ(CountOf(LogText(), message), logged + 1);

  FlushJournalBuffer();
  EXPECT_EQ(context_->journalWriteOk, 1u);
  EXPECT_EQ(Current().records, std::vector<Bytes>{kept});
  EXPECT_EQ(Used(), 0u);

  // A new streak logs again.
  {
    FileSizeLimit limit(static_cast<rlim_t>(journal_internal::ThreadJournalFile().Size() + 10));
    Append(SizedRecord(kJournalSetNew, 2000, 2));
    FlushJournalBuffer();
  }
  EXPECT_EQ(CountOf(LogText(), message), logged + 2);
}

TEST_F(JournalFlushTest, FailedMarkerIsCutBackLikeAFailedWrite) {
  const Bytes r = SizedRecord(kJournalSetNew, 92, 1);  // 100 bytes framed
  context_->journalBytesSinceMark = 1048576;
  const int64_t size = journal_internal::ThreadJournalFile().Size();
  {
    // Room for the record, not for the marker behind it.
    FileSizeLimit limit(static_cast<rlim_t>(size + 100 + 10));
    Append(r);
    PulseWatch failed(EventTable::JournalFailed);
    FlushJournalBuffer();
    EXPECT_TRUE(failed.Seen());
  }
  EXPECT_EQ(Current().records, std::vector<Bytes>{r}) << "the record stays, the half marker goes";
  EXPECT_EQ(journal_internal::ThreadJournalFile().Size(), size + 100);
  EXPECT_EQ(Used(), 0u) << "the record itself was written";
  EXPECT_EQ(context_->journalWriteOk, 0u);
}

// The head was written before the marker failed: with a truncate pending,
// what the buffer holds now lies after the truncate's point and must reach
// the new chain whole (nothing dropped in its place, no record cut).
TEST_F(JournalFlushTest, FailedMarkerWithATruncatePendingKeepsWhatCameAfter) {
  const Bytes a = SizedRecord(kJournalSetNew, 92, 1, 1);  // 100 bytes framed
  const Bytes c = MakeRecord(kJournalTCommit, 1, {1, 0, 0, 0});  // 32 bytes framed
  const Bytes d = MakeRecord(kJournalTStart, 2);
  const Bytes e = SizedRecord(kJournalSetNew, 150, 2, 2);
  context_->journalBytesSinceMark = 1048576;
  const int64_t size = journal_internal::ThreadJournalFile().Size();
  Append({a, c});
  RequestJournalTruncate();
  Append({d, e});
  {
    // Room for a and c, not for the marker behind them.
    FileSizeLimit limit(static_cast<rlim_t>(size + 132 + 10));
    FlushJournalBuffer();
  }
  FlushJournalBuffer();
  EXPECT_EQ(Used(), 0u);
  const ParsedJournal current = Current();
  ASSERT_TRUE(current.ok) << "a record was cut";
  EXPECT_EQ(current.records, (std::vector<Bytes>{d, e})) << "records after the truncate's point were lost";
  LockJournalBufferWaiting();
  EXPECT_FALSE(journal_internal::ProcessJournalBuffer()->truncatePending);
  UnlockJournalBuffer();
}

TEST_F(JournalFlushTest, WithoutACurrentFileTheFlushFails) {
  const std::string path = CurrentJournalPath();
  CloseJournalFile();
  const Bytes r = SizedRecord(kJournalSetNew, 50, 1);
  Append(r);
  {
    PulseWatch failed(EventTable::JournalFailed);
    FlushJournalBuffer();
    EXPECT_TRUE(failed.Seen());
  }
  EXPECT_EQ(CountOf(LogText(), "Failed to determine size of " + path + ".\r\n"), 1u);
  EXPECT_EQ(Used(), r.size() + kTrailer);
  OpenJournalFile();
  FlushJournalBuffer();
  EXPECT_EQ(Current().records, std::vector<Bytes>{r});
}

TEST_F(JournalFlushTest, FailedSwitchLeavesNoCurrentFileAndTheRecordsWait) {
  platform::testing::TempDir elsewhere;
  const std::string logPath = elsewhere.File("log.txt");
  SetLogFilePath(logPath.c_str(), static_cast<int>(logPath.size()));
  const std::string first = CurrentJournalPath();
  db_journal_testing::SetSizeLimitBytes(4096);
  Append(SizedRecord(kJournalSetNew, 40, 1));
  FlushJournalBuffer();  // the end is at the limit: written into the first file
  ASSERT_EQ(Current().records.size(), 1u);

  // The journal directory becomes a file: no new journal can be made there.
  const std::string moved = dir_.path() + ".moved";
  ASSERT_EQ(std::rename(dir_.path().c_str(), moved.c_str()), 0);
  platform::testing::WriteTextFile(dir_.path(), "not a directory");
  const Bytes waiting = SizedRecord(kJournalSetNew, 40, 2);
  Append(waiting);
  {
    PulseWatch failed(EventTable::JournalFailed);
    FlushJournalBuffer();
    EXPECT_TRUE(failed.Seen());
  }
  EXPECT_FALSE(journal_internal::ThreadJournalFile().IsOpen()) << "no current file after the failed switch";
  EXPECT_EQ(Used(), waiting.size() + kTrailer);
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, "Failed to create directories for "), 1u) << log;
  EXPECT_EQ(CountOf(log, "Failed to determine size of "), 1u) << log;
  std::remove(dir_.path().c_str());
  ASSERT_EQ(std::rename(moved.c_str(), dir_.path().c_str()), 0);
  EXPECT_EQ(ParseJournalFile(first).records.size(), 1u);
}

// The truncate asked for at the end of a transaction removes the journal
// files with everything up to the request, but never what the next
// transaction appended before the daemon got to it.
TEST_F(JournalFlushTest, TruncateKeepsWhatCameAfterTheRequest) {
  const Bytes a = MakeRecord(kJournalTStart, 1);
  const Bytes b = SizedRecord(kJournalSetNew, 60, 1, 1);
  const Bytes c = MakeRecord(kJournalTCommit, 1, {1, 0, 0, 0});
  const Bytes d = MakeRecord(kJournalTStart, 2);
  const Bytes e = SizedRecord(kJournalSetNew, 60, 2, 2);
  Append(a);
  FlushJournalBuffer();  // part of the first transaction is in the file already
  Append({b, c});
  RequestJournalTruncate();
  EXPECT_EQ(EventSlotAt(EventTable::JournalTruncate)->signalled.load(), 1u);
  Append({d, e});  // the next transaction, before the daemon runs the truncate

  // A flush with a truncate pending writes up to the request, truncates,
  // then writes the rest into the new current file.
  FlushJournalBuffer();
  EXPECT_EQ(Used(), 0u);
  const std::vector<std::string> names = JournalFileNames(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  const ParsedJournal firstFile = ParseJournalFile(JournalPath(names[0]));
  const ParsedJournal current = Current();
  EXPECT_EQ(CurrentJournalPath(), JournalPath(names[1]));
  EXPECT_TRUE(firstFile.records.empty());
  EXPECT_EQ(firstFile.successor, names[1]);
  EXPECT_EQ(current.predecessor, names[0]);
  EXPECT_EQ(current.records, (std::vector<Bytes>{d, e}));
  LockJournalBufferWaiting();
  EXPECT_FALSE(journal_internal::ProcessJournalBuffer()->truncatePending);
  UnlockJournalBuffer();

  // Command 8 with nothing pending does nothing.
  TruncateJournal();
  EXPECT_EQ(JournalFileNames(dir_.path()), names);
  EXPECT_EQ(Current().records, (std::vector<Bytes>{d, e}));
}

// Without a current file the records before a truncate's mark can never be
// written; the truncate would delete them anyway, so they must not hold up
// the truncate, which makes a new current file for what came after.
TEST_F(JournalFlushTest, TruncateWithoutACurrentFileStillRuns) {
  const Bytes b = SizedRecord(kJournalSetNew, 60, 1, 1);
  const Bytes c = MakeRecord(kJournalTCommit, 1, {1, 0, 0, 0});
  const Bytes e = SizedRecord(kJournalSetNew, 60, 2, 2);
  CloseJournalFile();
  Append({b, c});
  RequestJournalTruncate();
  Append(e);
  FlushJournalBuffer();
  EXPECT_EQ(Used(), 0u);
  ASSERT_TRUE(journal_internal::ThreadJournalFile().IsOpen());
  EXPECT_EQ(Current().records, std::vector<Bytes>{e});
  LockJournalBufferWaiting();
  EXPECT_FALSE(journal_internal::ProcessJournalBuffer()->truncatePending);
  UnlockJournalBuffer();
}

TEST_F(JournalFlushTest, TruncateCommandRunsWhenEverythingIsWritten) {
  const Bytes a = MakeRecord(kJournalTStart, 1);
  Append(a);
  FlushJournalBuffer();
  const std::vector<std::string> before = JournalFileNames(dir_.path());
  ASSERT_EQ(before.size(), 1u);
  RequestJournalTruncate();
  EXPECT_EQ(JournalFileNames(dir_.path()), before) << "only the daemon truncates";
  TruncateJournal();
  const std::vector<std::string> names = JournalFileNames(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) EXPECT_TRUE(ParseJournalFile(JournalPath(name)).records.empty()) << name;
}

// The daemon cannot wait for itself: its own record that does not fit makes
// it flush at once, and is dropped when even that makes no room.
TEST_F(JournalFlushTest, DaemonsOwnAppendFlushesInsteadOfWaiting) {
  uint64_t used = 0, capacity = 0;
  db_journal_testing::BufferState(&used, &capacity);
  const Bytes big = SizedRecord(kJournalSetReplace, 100000, 0);
  AppendFramed(capacity - 50000, 1);
  ASSERT_EQ(Used(), capacity - 50000);
  const size_t before = Current().records.size();
  Append(big);
  EXPECT_EQ(Used(), big.size() + kTrailer) << "the buffer was written out, then the record went in";
  EXPECT_GT(Current().records.size(), before);

  CloseJournalFile();  // now no flush can make room
  AppendFramed(capacity - Used() - 50000, 100);
  const uint64_t full = Used();
  Append(SizedRecord(kJournalSetReplace, 100000, 1));
  EXPECT_EQ(Used(), full) << "dropped, not waited for";
}

// A failed flush refuses later changes until a flush succeeds, without
// making any database read-only: a full disk is a passing state.
class JournalFlushDatabaseTest : public JournalTreeTest {
 protected:
  void SetUp() override {
    JournalTreeTest::SetUp();
    if (HasFatalFailure()) return;
    InitJournalBuffer(true);
    SetJournalDaemonRunning(true);
  }
  void TearDown() override {
    SetJournalDaemonRunning(false);
    FreeJournalBuffer();
    JournalTreeTest::TearDown();
  }
};

TEST_F(JournalFlushDatabaseTest, FailedFlushRefusesChangesWithoutMakingDatabasesReadOnly) {
  DatabaseTable* table = GetDatabaseTable();
  ASSERT_NE(table, nullptr);
  ASSERT_GT(table->count, 0);
  EXPECT_FALSE(JournalWriteFailing());
  const Bytes r = MakeRecord(kJournalSetNew, 1, {1});
  JournalAppend(r.data());
  FlushJournalBuffer();  // no current file was ever opened
  EXPECT_TRUE(JournalWriteFailing());
  for (int32_t i = 0; i < table->count; ++i) EXPECT_EQ(table->databases[i].readOnly.load(), 0u) << i;
  try {
    RefuseChangesWhileNotWritten(place::GlobalDatafileNotWritten);
    ADD_FAILURE() << "a change was taken while the journal could not be written";
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Database));
  }
}

// ---------------------------------------------------------------------------
// The daemon on its own thread.

class JournalDaemonTest : public JournalFilesTest {
 protected:
  void SetUp() override {
    JournalFilesTest::SetUp();
    if (HasFatalFailure()) return;
    ClearEventSlots();
  }
  void TearDown() override {
    StopDaemon();
    EXPECT_FALSE(JournalDaemonRunning());
    db_journal_testing::SetSizeLimitBytes(0);
    PublishJobTransactionLevel(0);
    JournalFilesTest::TearDown();
  }

  void StartDaemon() {
    daemon_ = std::thread(JournalDaemonLoop);
    ASSERT_TRUE(WaitFor([] { return JournalDaemonRunning(); })) << "the daemon did not start";
  }
  void StopDaemon() {
    if (!daemon_.joinable()) return;
    SignalJournalDaemon(kJournalStop);
    daemon_.join();
  }

  void Append(const Bytes& record) { JournalAppend(record.data()); }
  // Appends records under lock 5, so that the daemon sees all or none of
  // them (together less than half the buffer: none waits for room).
  void AppendAtOnce(const std::vector<Bytes>& records) {
    LockJournalBufferWaiting();
    for (const Bytes& r : records) Append(r);
    UnlockJournalBuffer();
  }

  // Waits until the current file holds `count` records, all soundly framed.
  ParsedJournal WaitForRecords(size_t count) {
    ParsedJournal file;
    WaitFor([&] {
      file = ParseJournalFile(CurrentJournalPath());
      return file.ok && file.records.size() >= count;
    });
    return file;
  }

  std::thread daemon_;
};

TEST_F(JournalDaemonTest, StartResumesTheNewestFileAndRemovesTrimCopies) {
  const uint64_t future = (static_cast<uint64_t>(time(nullptr)) + 100000) << 32;
  const Bytes old = MakeRecord(kJournalTCommit, 5, {1, 0, 0, 0});
  WriteJournalFileBytes(JournalPath("data.dat.2024-01-01.001"), "", "", future, {old});
  platform::testing::WriteTextFile(JournalPath("data.dat.2024-01-01.001.tr"), "left behind");
  StartDaemon();
  EXPECT_EQ(CurrentJournalPath(), JournalPath("data.dat.2024-01-01.001"));
  EXPECT_FALSE(platform::FileExists(JournalPath("data.dat.2024-01-01.001.tr")));
  EXPECT_GT(NewStamp(), future) << "the stamp generator was moved past the journal";

  const Bytes next = MakeRecord(kJournalTStart, 6);
  Append(next);
  SignalJournalDaemon(kJournalFlush);
  EXPECT_EQ(WaitForRecords(2).records, (std::vector<Bytes>{old, next}));
}

TEST_F(JournalDaemonTest, AppendedRecordsReachTheCurrentFileInOrder) {
  StartDaemon();
  const std::string path = CurrentJournalPath();
  ASSERT_FALSE(path.empty());
  const uint64_t created = ParseJournalFile(path).stamp;
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 500; ++i) records.push_back(SizedRecord(kJournalSetReplace, 40 + i * 7 % 900, i));
  for (const Bytes& r : records) Append(r);
  SignalJournalDaemon(kJournalFlush);
  const ParsedJournal file = WaitForRecords(records.size());
  EXPECT_TRUE(file.records == records);
  EXPECT_TRUE(WaitFor([&] { return ParseJournalFile(path).stamp != created; }))
      << "the header's stamp is renewed after the flush";
}

TEST_F(JournalDaemonTest, RecordsAreWrittenWithinSecondsWithoutACommand) {
  StartDaemon();
  const Bytes r = MakeRecord(kJournalIncrement, 3, {4, 5, 6});
  Append(r);
  EXPECT_EQ(WaitForRecords(1).records, std::vector<Bytes>{r});
}

TEST_F(JournalDaemonTest, FullBufferIsEmptiedByTheDaemon) {
  StartDaemon();
  PublishJobTransactionLevel(1);  // no markers between the records
  // 8 MB through the 4 MB buffer: appends wait for room and keep their order.
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 80; ++i) records.push_back(SizedRecord(kJournalSetReplace, 100000 + i, i));
  for (const Bytes& r : records) Append(r);
  const ParsedJournal file = WaitForRecords(records.size());
  EXPECT_TRUE(file.records == records);
}

TEST_F(JournalDaemonTest, StopWritesTheDaemonsMarkerAndEnds) {
  StartDaemon();
  const std::string path = CurrentJournalPath();
  const Bytes r = MakeRecord(kJournalTCommit, 3, {1, 0, 0, 0});
  Append(r);
  StopDaemon();
  EXPECT_FALSE(JournalDaemonRunning());
  const ParsedJournal file = ParseJournalFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.records.size(), 2u);
  EXPECT_EQ(file.records[0], r);
  const Bytes& marker = file.records[1];
  ASSERT_EQ(marker.size(), 20u);
  EXPECT_EQ(RecordType(marker), kJournalMarker);
  EXPECT_EQ(RecordStamp(marker), 0u);
  const uint32_t thread = GetU32(marker.data() + 8);
  EXPECT_NE(thread, 0u) << "the daemon's own thread id";
  EXPECT_NE(thread, platform::CurrentThreadId());

  // The buffer went with the daemon: later records are dropped at once.
  uint64_t used = 1, capacity = 1;
  db_journal_testing::BufferState(&used, &capacity);
  EXPECT_EQ(capacity, 0u);
  Append(r);
  EXPECT_EQ(ParseJournalFile(path).records.size(), 2u);
}

TEST_F(JournalDaemonTest, FlushPastTheSizeLimitSwitchesFiles) {
  StartDaemon();
  const std::string first = CurrentJournalPath();
  db_journal_testing::SetSizeLimitBytes(4096 + 1000);
  std::vector<Bytes> batch1, batch2;
  for (uint32_t i = 0; i < 10; ++i) batch1.push_back(SizedRecord(kJournalSetNew, 200, i));
  for (uint32_t i = 0; i < 3; ++i) batch2.push_back(SizedRecord(kJournalSetNew, 300, 100 + i));
  // Each batch goes in at once, so that no flush of the daemon's own
  // schedule splits it.
  AppendAtOnce(batch1);
  SignalJournalDaemon(kJournalFlush);
  ASSERT_EQ(WaitForRecords(batch1.size()).records, batch1);
  AppendAtOnce(batch2);
  SignalJournalDaemon(kJournalFlush);
  ASSERT_TRUE(WaitFor([&] { return CurrentJournalPath() != first; }));
  const std::string second = CurrentJournalPath();
  EXPECT_EQ(WaitForRecords(batch2.size()).records, batch2);
  const ParsedJournal oldFile = ParseJournalFile(first);
  const ParsedJournal newFile = ParseJournalFile(second);
  EXPECT_EQ(oldFile.records, batch1);
  EXPECT_EQ(oldFile.successor, std::string(journal_internal::FileNamePart(second)));
  EXPECT_EQ(newFile.predecessor, std::string(journal_internal::FileNamePart(first)));
}

TEST_F(JournalDaemonTest, MarkerOnlyWhileNoTransactionIsOpen) {
  StartDaemon();
  PublishJobTransactionLevel(1);
  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 11; ++i) records.push_back(SizedRecord(kJournalSetNew, 100000, i));
  {
    // One flush takes all of them (they go in under lock 5 at once), and the
    // transaction ends only after that flush has made its marker decision
    // (its pulse comes after it).
    PulseWatch written(EventTable::JournalWritten);
    AppendAtOnce(records);
    SignalJournalDaemon(kJournalFlush);
    ASSERT_TRUE(written.Seen());
  }
  ParsedJournal file = WaitForRecords(records.size());
  ASSERT_EQ(file.records, records) << "no marker inside a transaction, after 1.1 MB";

  PublishJobTransactionLevel(0);
  const Bytes end = MakeRecord(kJournalTCommit, 4, {1, 0, 0, 0});
  Append(end);
  SignalJournalDaemon(kJournalFlush);
  file = WaitForRecords(records.size() + 2);
  ASSERT_EQ(file.records.size(), records.size() + 2);
  EXPECT_EQ(file.records[records.size()], end);
  EXPECT_EQ(file.records.back(), MakeRecord(kJournalMarker, 0, {}, 0));

  // The count started again: the next flush writes no marker.
  const Bytes another = MakeRecord(kJournalTStart, 5);
  Append(another);
  SignalJournalDaemon(kJournalFlush);
  file = WaitForRecords(records.size() + 3);
  EXPECT_EQ(file.records.size(), records.size() + 3);
  EXPECT_EQ(file.records.back(), another);
}

TEST_F(JournalDaemonTest, TruncateKeepsTheNextTransactionsRecords) {
  StartDaemon();
  const std::string oldCurrent = CurrentJournalPath();
  const Bytes a = MakeRecord(kJournalTStart, 1);
  const Bytes b = SizedRecord(kJournalSetNew, 80, 1, 1);
  const Bytes c = MakeRecord(kJournalTCommit, 1, {1, 0, 0, 0});
  Append(a);
  Append(b);
  SignalJournalDaemon(kJournalFlush);
  ASSERT_EQ(WaitForRecords(2).records.size(), 2u);
  Append(c);

  // The request and the next transaction's records, all before the daemon
  // can look at the buffer (it needs lock 5 to see the request).
  const Bytes d = MakeRecord(kJournalTStart, 2);
  const Bytes e = SizedRecord(kJournalSetNew, 80, 2, 2);
  LockJournalBufferWaiting();
  RequestJournalTruncate();
  Append(d);
  Append(e);
  UnlockJournalBuffer();

  ASSERT_TRUE(WaitFor([&] {
    const ParsedJournal current = ParseJournalFile(CurrentJournalPath());
    return current.ok && current.records.size() == 2 && !current.predecessor.empty();
  })) << "the truncate did not make a new chain holding the next transaction";
  const ParsedJournal current = ParseJournalFile(CurrentJournalPath());
  EXPECT_EQ(current.records, (std::vector<Bytes>{d, e}));
  const std::vector<std::string> names = JournalFileNames(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  size_t total = 0;
  for (const std::string& name : names) total += ParseJournalFile(JournalPath(name)).records.size();
  EXPECT_EQ(total, 2u) << "the first transaction's records are gone";
  (void)oldCurrent;
}

TEST_F(JournalDaemonTest, CloseAndOpenCommandsAndTheFailureBetween) {
  StartDaemon();
  const std::string path = CurrentJournalPath();
  SignalJournalDaemon(kJournalClose);
  ASSERT_TRUE(WaitFor([] { return EventSlotAt(EventTable::JournalClose)->signalled.load() == 0; }));
  const std::string message = "Failed to determine size of " + path + ".\r\n";
  const size_t logged = CountOf(LogText(), message);

  const Bytes r = MakeRecord(kJournalSetNew, 3, {1, 2});
  {
    PulseWatch failed(EventTable::JournalFailed);
    Append(r);
    SignalJournalDaemon(kJournalFlush);
    EXPECT_TRUE(failed.Seen());
  }
  {
    PulseWatch failed(EventTable::JournalFailed);
    SignalJournalDaemon(kJournalFlush);
    EXPECT_TRUE(failed.Seen());
  }
  EXPECT_EQ(CountOf(LogText(), message), logged + 1) << "once per failure streak";
  EXPECT_TRUE(ParseJournalFile(path).records.empty());

  SignalJournalDaemon(kJournalOpen);
  ASSERT_TRUE(WaitFor([] { return EventSlotAt(EventTable::JournalOpen)->signalled.load() == 0; }));
  SignalJournalDaemon(kJournalFlush);
  EXPECT_EQ(WaitForRecords(1).records, std::vector<Bytes>{r}) << "the record waited in the buffer";
}

TEST_F(JournalDaemonTest, TrimCommandCutsTheJournalBackToTheLastMarker) {
  StartDaemon();
  PublishJobTransactionLevel(1);
  const Bytes before = MakeRecord(kJournalTCommit, 1, {1, 0, 0, 0});
  const Bytes after = MakeRecord(kJournalTStart, 2);
  Append(before);
  JournalAppendJobMark(77);
  Append(after);
  SignalJournalDaemon(kJournalFlush);
  ASSERT_EQ(WaitForRecords(3).records.size(), 3u);
  SignalJournalDaemon(kJournalTrim);
  ASSERT_TRUE(WaitFor([&] {
    const ParsedJournal file = ParseJournalFile(CurrentJournalPath());
    return file.ok && file.records.size() == 1;
  }));
  EXPECT_EQ(ParseJournalFile(CurrentJournalPath()).records, std::vector<Bytes>{after});

  // The reopened file is the current file again.
  const Bytes next = MakeRecord(kJournalTCommit, 2, {1, 0, 0, 0});
  Append(next);
  SignalJournalDaemon(kJournalFlush);
  EXPECT_EQ(WaitForRecords(2).records, (std::vector<Bytes>{after, next}));
}

TEST_F(JournalDaemonTest, FatalHeaderErrorEndsTheDaemonCleanly) {
  // The newest journal file is too short to hold a header: opening it is a
  // fatal header read.
  platform::testing::WriteTextFile(JournalPath("data.dat.2030-01-01.001"), std::string(100, 'x'));
  std::thread daemon(JournalDaemonLoop);
  daemon.join();  // it ends by itself
  EXPECT_FALSE(JournalDaemonRunning());
  uint64_t used = 1, capacity = 1;
  db_journal_testing::BufferState(&used, &capacity);
  EXPECT_EQ(capacity, 0u) << "the buffer is freed";
  EXPECT_EQ(SpinLockAt(kMutexJournal)->owner.load(), 0u);
  EXPECT_EQ(SpinLockAt(kMutexJournalFile)->owner.load(), 0u);
  EXPECT_NE(LogText().find("Error 38."), std::string::npos) << LogText();
  const Bytes r = MakeRecord(kJournalTStart, 1);
  Append(r);  // no daemon: dropped at once
}

TEST_F(JournalDaemonTest, SwitchCommandStartsANewFile) {
  StartDaemon();
  const std::string first = CurrentJournalPath();
  SignalJournalDaemon(kJournalSwitch);
  ASSERT_TRUE(WaitFor([&] { return CurrentJournalPath() != first; }));
  const Bytes r = MakeRecord(kJournalTStart, 8);
  Append(r);
  SignalJournalDaemon(kJournalFlush);
  EXPECT_EQ(WaitForRecords(1).records, std::vector<Bytes>{r});
  EXPECT_EQ(ParseJournalFile(CurrentJournalPath()).predecessor, std::string(journal_internal::FileNamePart(first)));
}

}  // namespace
}  // namespace orx
