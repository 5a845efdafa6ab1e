// The rollback of the newest records, held by the JournalBuffer before they
// reach a file (undone first, from their copy, the files left unread when
// the start is in the buffer, damage refused), TROLLBACK of the job's
// transaction (asking for a truncate; over a damaged journal the
// transaction is kept open), the undo of the transactions a restore left
// unfinished, and the stamp generator raised to the newest journal header.
// The records and the fixture are in journal_rollback_test_support.h.
#include "journal_rollback_test_support.h"

namespace orx {
namespace {

using namespace journal_rollback_testing;

// ---------------------------------------------------------------------------
// The JournalBuffer holds the newest records.

class JournalRollbackBufferTest : public JournalRollbackTest {
 protected:
  void SetUp() override {
    JournalRollbackTest::SetUp();
    if (HasFatalFailure()) return;
    InitJournalBuffer(false);
    // Appends land in the buffer without a daemon to flush them; TearDown
    // clears the flag again.
    SetJournalDaemonRunning(true);
  }
  void Append(const std::vector<Bytes>& records) {
    for (const Bytes& r : records) JournalAppend(r.data());
    appended_.clear();
    bufferLockAtAppend_.clear();
  }
  // The buffer's records, oldest first.
  std::vector<Bytes> BufferRecords() {
    std::vector<Bytes> out;
    LockJournalBufferWaiting();
    const journal_internal::JournalBuffer* buffer = journal_internal::ProcessJournalBuffer();
    for (uint64_t at = 0; buffer != nullptr && at + 20 + kTrailer <= buffer->used;) {
      const uint32_t n = GetU32(buffer->records + at);
      out.emplace_back(buffer->records + at, buffer->records + at + n);
      at += n + kTrailer;
    }
    UnlockJournalBuffer();
    return out;
  }
};

TEST_F(JournalRollbackBufferTest, TheBufferIsUndoneBeforeTheFiles) {
  PutAll("12345");
  WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1}), SetNew(kStamp, {2})});
  UseJournal(Name(1));
  EnterTransaction(kStamp);
  Append({SetNew(kStamp, {3}), SetNew(kOther, {5}), SetNew(kStamp, {4})});
  const std::vector<Bytes> buffered = BufferRecords();

  RollbackTransaction(kStamp, kRollbackTakesLock, Noting);

  EXPECT_EQ(PresentSeen(), (std::vector<std::string>{"12345", "1235", "125", "15"}));
  EXPECT_EQ(Present(), "5");
  ASSERT_EQ(seen_.size(), 4u);
  // The buffer was read under lock 5, and its records copied, before the
  // files were: the undo runs once the lock is given up.
  for (const Seen& s : seen_) EXPECT_EQ(s.bufferLockOwner, 0u);
  ExpectBookkeeping(kStamp);
  // The rollback record went to the buffer behind the records it undid.
  std::vector<Bytes> expected = buffered;
  expected.push_back(appended_[0]);
  EXPECT_EQ(BufferRecords(), expected);
}

// Once lock 5 is given up the journal daemon may move the buffer's records
// to the file: the undo works from the copy taken under the lock.
TEST_F(JournalRollbackBufferTest, TheBuffersRecordsAreUndoneFromTheirCopy) {
  PutAll("1234");
  WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1})});
  UseJournal(Name(1));
  EnterTransaction(kStamp);
  Append({SetNew(kStamp, {2}), SetNew(kStamp, {3}), SetNew(kStamp, {4})});
  // At the first undo the buffer is emptied, as a flush would.
  auto emptying = [](int32_t) -> uint32_t {
    LockJournalBufferWaiting();
    journal_internal::JournalBuffer* buffer = journal_internal::ProcessJournalBuffer();
    std::memset(buffer->records, 0, buffer->used);
    buffer->used = 0;
    UnlockJournalBuffer();
    return 1;
  };
  RollbackTransaction(kStamp, kRollbackTakesLock, emptying);
  EXPECT_EQ(Present(), "");
  ExpectBookkeeping(kStamp);
}

TEST_F(JournalRollbackBufferTest, AStartInTheBufferKeepsTheFilesUnread) {
  struct Case {
    const char* what;
    Bytes start;
  };
  const Case cases[] = {
      {"TSTART", TStart(kStamp)},
      {"an earlier rollback", RolledBack(kStamp)},
      {"a commit at level 1", TCommit(kStamp, 1)},
  };
  for (uint32_t mode : {uint32_t{kRollbackTakesLock}, uint32_t{kRollbackCallerLockEarly}, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      PutAll("123");
      WriteJournal(Name(1), "", {SetNew(kStamp, {1})});
      UseJournal(Name(1));
      EnterTransaction(kStamp);
      Append({SetNew(kStamp, {3}), c.start, SetNew(kStamp, {2}), SetNew(kOther, {3})});
      if (mode != kRollbackTakesLock) LockJournalBufferWaiting();

      RollbackTransaction(kStamp, mode, nullptr);

      EXPECT_EQ(Present(), "13");
      ExpectBookkeeping(kStamp);
    }
  }
}

TEST_F(JournalRollbackBufferTest, DamageInTheBufferIsRefused) {
  struct Case {
    const char* what;
    std::function<void(journal_internal::JournalBuffer&, uint64_t target)> damage;  // target: ^A(2)'s record
    std::string detail;
  };
  const Case cases[] = {
      {"a length copy that no longer matches",
       [](journal_internal::JournalBuffer& b, uint64_t at) { b.records[at + GetU32(b.records + at) + 4] ^= 0x40; },
       "journal buffer: the lengths before offset"},
      {"a record of type 0",
       [](journal_internal::JournalBuffer& b, uint64_t at) {
         std::memset(b.records + at + 4, 0, 4);
         RefreshCheck(b.records + at, GetU32(b.records + at));
       },
       "journal buffer: the record at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("123");
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1})});
    UseJournal(Name(1));
    EnterTransaction(kStamp);
    Append({SetNew(kStamp, {2}), SetNew(kStamp, {3})});
    {
      LockJournalBufferWaiting();
      journal_internal::JournalBuffer* buffer = journal_internal::ProcessJournalBuffer();
      std::vector<uint64_t> starts;
      for (uint64_t at = 0; at + 20 + kTrailer <= buffer->used; at += GetU32(buffer->records + at) + kTrailer)
        starts.push_back(at);
      ASSERT_GE(starts.size(), 2u);
      c.damage(*buffer, starts[starts.size() - 2]);
      UnlockJournalBuffer();
    }
    ExpectDamage([&] { RollbackTransaction(kStamp, kRollbackTakesLock, nullptr); }, {c.detail});
    EXPECT_EQ(Present(), "123") << "undone before the damage was met";
    ExpectTransactionKept(kStamp, 1);
    LockJournalBufferWaiting();
    journal_internal::ProcessJournalBuffer()->used = 0;
    UnlockJournalBuffer();
  }
}

// An error of the bookkeeping after the first error (here the rollback
// record waits for room in a full buffer and the break is taken there) is
// not the one thrown again: the rethrown error is the first one, as the
// error state reports it.
TEST_F(JournalRollbackBufferTest, TheFirstErrorIsReportedAfterALaterOne) {
  PutAll("12");
  WriteJournal(Name(1), "", {TStart(kStamp)});
  UseJournal(Name(1));
  EnterTransaction(kStamp);
  const Bytes last = SetNew(kStamp, {1});
  uint64_t used = 0, capacity = 0;
  db_journal_testing::BufferState(&used, &capacity);
  // Other transactions' records fill the buffer to 10 bytes below its
  // capacity, the record to undo coming last: no room for the rollback record.
  uint64_t left = capacity - 10 - used - (last.size() + kTrailer);
  std::vector<Bytes> fill;
  for (uint32_t seed = 0; left != 0; ++seed) {
    uint64_t piece = std::min<uint64_t>(left, 60004);
    if (left - piece != 0 && left - piece < 28) piece = left - 28;
    fill.push_back(MakeRecord(kJournalSetNew, kOther, Bytes(piece - 28, static_cast<uint8_t>(seed))));
    left -= piece;
  }
  fill.push_back(last);
  Append(fill);
  db_journal_testing::BufferState(&used, &capacity);
  ASSERT_EQ(used, capacity - 10);

  static uint64_t countAtFirst;
  auto raising = [](int32_t) -> uint32_t {
    countAtFirst = GetErrorState().count + 1;
    throw RaiseZError(ZErrorCode::Range, place::JournalRecordDamaged);
  };
  context_->interruptible = 1;
  SetBreakFlag(1);
  ExpectRaise([&] { RollbackTransaction(kStamp, kRollbackTakesLock, raising); }, ZErrorCode::Range,
              place::JournalRecordDamaged);
  context_->interruptible = 0;
  EXPECT_EQ(BreakFlagValue(), 0u) << "the break was not taken by the waiting append";
  SetBreakFlag(0);
  EXPECT_EQ(GetErrorState().count, countAtFirst + 1) << "the first error, counted once more as it is thrown again";
  EXPECT_EQ(Present(), "12");
  ExpectBookkeeping(kStamp);
}

// ---------------------------------------------------------------------------
// TROLLBACK.

TEST_F(JournalRollbackBufferTest, TRollbackUndoesTheJobsTransactionAndAsksForATruncate) {
  PutAll("123");
  WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1})});
  UseJournal(Name(1));
  EnterTransaction(kStamp, 2);
  Append({SetNew(kOther, {3}), SetNew(kStamp, {2})});
  EventSlotAt(EventTable::JournalTruncate)->signalled.store(0);

  TRollback();

  EXPECT_EQ(Present(), "3");
  ExpectBookkeeping(kStamp);
  LockJournalBufferWaiting();
  const journal_internal::JournalBuffer* buffer = journal_internal::ProcessJournalBuffer();
  EXPECT_TRUE(buffer->truncatePending);
  EXPECT_EQ(buffer->truncateMark, buffer->appendedTotal) << "the truncate must cover the rollback record";
  UnlockJournalBuffer();
  EXPECT_EQ(EventSlotAt(EventTable::JournalTruncate)->signalled.load(), 1u);
}

// TROLLBACK over a journal that lost or damaged part of the transaction:
// refused before anything is undone (not even the record still in the
// buffer), the transaction left open and no truncate asked for. The same
// journal made whole again then rolls back.
TEST_F(JournalRollbackBufferTest, TRollbackOverADamagedJournalKeepsTheTransactionOpen) {
  // Name(1) holds older work, Name(2) the TSTART and two changes, Name(3)
  // (the current file) one change, the buffer one more.
  const std::string older = JournalPath(Name(2));
  const std::string current = JournalPath(Name(3));
  const Bytes second = SetNew(kStamp, {1});
  const auto writeWhole = [&] {
    WriteJournal(Name(1), "", {Marker(), SetNew(kOther, {5})});
    WriteJournal(Name(2), Name(1), {TStart(kStamp), second, SetNew(kStamp, {2})});
    WriteJournal(Name(3), Name(2), {SetNew(kStamp, {3})});
    UseJournal(Name(3));
  };
  const auto cutTo = [](const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); };
  const auto sizeOf = [](const std::string& path) {
    return static_cast<off_t>(journal_testing::ReadFileBytes(path).size());
  };
  const auto patch = [](const std::string& path, size_t at, const Bytes& bytes) {
    Bytes file = journal_testing::ReadFileBytes(path);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
    platform::testing::WriteTextFile(path, std::string(file.begin(), file.end()));
  };
  // The length copy of the TSTART's successor in Name(2), four more than
  // its length: the record it frames would begin in the TSTART's own copy.
  const size_t copyAt = 4096 + 28 + second.size() + 4;
  Bytes longer;
  PutU32(longer, static_cast<uint32_t>(second.size() + 4));
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string detail;
  };
  const Case cases[] = {
      {"the current journal deleted", [&] { std::remove(current.c_str()); }, current + ": the file is missing"},
      {"the current journal emptied to 0 bytes", [&] { cutTo(current, 0); },
       current + ": 0 bytes, shorter than the 4096-byte header"},
      {"the current journal cut in the middle of a record", [&] { cutTo(current, sizeOf(current) - 7); },
       current + ": "},
      {"the file of the TSTART cut to its header", [&] { cutTo(older, 4096); },
       JournalPath(Name(1)) + ": the chain of journal files ends here, before the transaction's start"},
      {"a signature damaged", [&] { patch(older, 516, {'X'}); }, older + ": its header lacks the journal signature"},
      {"a record's trailing length copy changed", [&] { patch(older, copyAt, longer); },
       older + ": the record at 4120 has the length 20, its trailing copy " + std::to_string(second.size() + 4)},
      {"a predecessor file missing", [&] { std::remove(older.c_str()); }, older + ": the file is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12345");
    writeWhole();
    EnterTransaction(kStamp, 2);
    Append({SetNew(kStamp, {4})});
    EventSlotAt(EventTable::JournalTruncate)->signalled.store(0);
    c.damage();

    ExpectDamage([] { TRollback(); }, {c.detail});

    EXPECT_EQ(Present(), "12345") << "undone although the rollback was refused";
    ExpectTransactionKept(kStamp, 2);
    LockJournalBufferWaiting();
    EXPECT_FALSE(journal_internal::ProcessJournalBuffer()->truncatePending) << "a truncate was asked for";
    UnlockJournalBuffer();
    EXPECT_EQ(EventSlotAt(EventTable::JournalTruncate)->signalled.load(), 0u);

    // The transaction is still there to be rolled back.
    writeWhole();
    TRollback();
    EXPECT_EQ(Present(), "5");
    ExpectBookkeeping(kStamp);
    EXPECT_EQ(EventSlotAt(EventTable::JournalTruncate)->signalled.load(), 1u);
    LockJournalBufferWaiting();
    journal_internal::ProcessJournalBuffer()->used = 0;
    journal_internal::ProcessJournalBuffer()->truncatePending = false;
    UnlockJournalBuffer();
  }
}

TEST_F(JournalRollbackTest, TRollbackOutsideATransactionDoesNothing) {
  PutAll("1");
  WriteJournal(Name(1), "", {SetNew(0, {1})});
  UseJournal(Name(1));
  job_->transactionStamp = 0;
  job_->tlevel = 0;
  appended_.clear();
  TRollback();
  EXPECT_EQ(Present(), "1");
  EXPECT_TRUE(appended_.empty()) << "a rollback record without a transaction";
}

TEST_F(JournalRollbackTest, TRollbackOfAStampWithoutLevel) {
  // $TLEVEL 0 with a stamp left behind still rolls the stamp back.
  PutAll("12");
  WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1}), SetNew(kOther, {2})});
  UseJournal(Name(1));
  EnterTransaction(kStamp, 0);
  TRollback();
  EXPECT_EQ(Present(), "2");
  ExpectBookkeeping(kStamp);
}

// ---------------------------------------------------------------------------
// RollbackIncompleteTransactions.

using JournalRestoreTest = JournalRollbackTest;

constexpr uint64_t kA = 0x6543210000000011ull;
constexpr uint64_t kB = 0x6543210000000012ull;
constexpr uint64_t kC = 0x6543210000000013ull;
constexpr uint64_t kD = 0x6543210000000014ull;

TEST_F(JournalRestoreTest, OnlyUnfinishedTransactionsAreUndone) {
  PutAll("123456");
  Set("C", EncodeKey({}), 9);
  // A commits at level 1 in the newer file; B is rolled back; C commits only
  // a nested level; D never ends. Stamp-0 records belong to no transaction.
  WriteJournal(Name(1), "",
               {TStart(kA), SetNew(kA, {1}), TStart(kB), SetNew(kB, {2}), RolledBack(kB), TStart(kC),
                SetNew(kC, {3}), TStartNested(kC, 1), TCommit(kC, 2)});
  WriteJournal(Name(2), Name(1),
               {TCommit(kA, 1), SetNew(kC, {4}), SetNew(0, {5}), TStart(kD), Increment(kD, 9), SetNew(kD, {6})});
  EnterTransaction(kA);  // an open transaction makes a self-journaling undo show

  RollbackIncompleteTransactions();

  EXPECT_EQ(Present(), "125");
  EXPECT_EQ(Get("C", EncodeKey({})), "9") << "an $INCREMENT was undone";
  EXPECT_EQ(job_->journalSwitch, 1u);
  EXPECT_EQ(gNakedValid, 1u);
  EXPECT_TRUE(appended_.empty()) << "the undo journaled itself";
  EXPECT_EQ(job_->tlevel, 1u) << "the restore's undo is no rollback of the job";
}

TEST_F(JournalRestoreTest, AMarkerOrDamageEndsTheFileButNotTheChain) {
  const Bytes inner = SetNew(kD, {7});
  Bytes changedByte = FramedOne(inner);
  changedByte[inner.size() - 1] ^= 0x01;  // the new value's last byte; framing intact
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a marker", FramedOne(Marker())},
      {"type 0", FramedOne(MakeRecord(0, kD))},
      {"type 16", FramedOne(MakeRecord(16, kD))},
      {"a length copy below the header", FramedWithCopy(inner, 12)},
      {"a length copy beyond the largest record", FramedWithCopy(inner, 0x40000000)},
      {"a byte that does not give the record's check", changedByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("123");
    WriteJournal(Name(1), "", {TStart(kC), SetNew(kC, {3})});
    WriteRaw(JournalPath(Name(2)), Name(1),
             FramedOne(TStart(kD)) + FramedOne(SetNew(kD, {1})) + c.bytes + FramedOne(SetNew(kD, {2})));
    RollbackIncompleteTransactions();
    EXPECT_EQ(Present(), "1") << "^A(1) lies before the stop, ^A(3) in the older file";
  }
}

TEST_F(JournalRestoreTest, TheWalkStartsAtTheNewestFileAndFollowsOnlyJournalNames) {
  PutAll("1234");
  // The newest by date; the file of the 2nd is not its predecessor.
  WriteJournal(Name(1), "", {SetNew(kD, {1})});
  WriteJournal(Name(2), "", {SetNew(kD, {2})});
  WriteJournal(Name(3, 7), Name(1), {SetNew(kD, {3})});
  // A planted predecessor beside the journal directory.
  WriteJournal(Name(1) + "x", "", {SetNew(kD, {4})});
  RollbackIncompleteTransactions();
  EXPECT_EQ(Present(), "24");

  PutAll("123");
  WriteJournal(Name(3, 7), "../" + Name(1), {SetNew(kD, {3})});
  WriteRaw(dir_.File(Name(1)), "", FramedOne(SetNew(kD, {1})));
  RollbackIncompleteTransactions();
  EXPECT_EQ(Present(), "12");

  // A loop of names ends.
  PutAll("123");
  WriteJournal(Name(3, 7), Name(1), {SetNew(kD, {3})});
  WriteJournal(Name(1), Name(3, 7), {SetNew(kD, {1})});
  RollbackIncompleteTransactions();
  EXPECT_EQ(Present(), "2");
}

TEST_F(JournalRestoreTest, NoJournalNoWork) {
  PutAll("1");
  RollbackIncompleteTransactions();
  EXPECT_EQ(Present(), "1");
  EXPECT_EQ(job_->journalSwitch, 1u);
}

TEST_F(JournalRestoreTest, AnErrorRestoresTheSwitchesAndIsThrownAgain) {
  PutAll("12");
  WriteJournal(Name(1), "", {SetNew(kD, {1}), SetReplace(kD, {2}, "a", "b", kImpossibleName)});
  ExpectRaise([] { RollbackIncompleteTransactions(); }, ZErrorCode::Database, place::GlobalSetRootFailed);
  EXPECT_EQ(Present(), "12");
  EXPECT_EQ(job_->journalSwitch, 1u);
  EXPECT_EQ(gNakedValid, 1u);
}

// ---------------------------------------------------------------------------
// SyncStampWithJournal.

using JournalStampTest = JournalRollbackTest;

// A stamp of a given second, sequence 1.
constexpr uint64_t StampAt(uint32_t seconds) { return (uint64_t{seconds} << 32) | 1; }

TEST_F(JournalStampTest, TheGeneratorPassesTheNewestHeader) {
  const uint64_t far = StampAt(kClockSeconds + 100000);
  WriteJournal(Name(1), "", {}, "", StampAt(kClockSeconds + 500000));  // older by name
  WriteJournal(Name(2), Name(1), {}, "", far);
  SyncStampWithJournal();
  EXPECT_GT(NewStamp(), far);
  EXPECT_LT(NewStamp(), StampAt(kClockSeconds + 500000)) << "the older file's stamp was taken";
  EXPECT_EQ(CurrentJournalPath(), JournalPath(Name(2)));
}

TEST_F(JournalStampTest, SuccessorsAreFollowedToTheLastHeader) {
  // The newest name names a successor (dates out of order): its header counts.
  const uint64_t successorStamp = StampAt(kClockSeconds + 300000);
  WriteJournal(Name(5), "", {}, Name(1), StampAt(kClockSeconds + 1000));
  WriteJournal(Name(1), Name(5), {}, Name(2), StampAt(kClockSeconds + 2000));
  WriteJournal(Name(2), Name(1), {}, "", successorStamp);
  SyncStampWithJournal();
  EXPECT_GT(NewStamp(), successorStamp);
  EXPECT_EQ(CurrentJournalPath(), JournalPath(Name(5))) << "the current path is the newest name";
}

TEST_F(JournalStampTest, PlantedOrUnusableSuccessorsAreNotTaken) {
  const uint64_t own = StampAt(kClockSeconds + 1000);
  const uint64_t planted = StampAt(kClockSeconds + 900000);
  Bytes unsigned_ = MakeHeader("", "", planted);
  unsigned_[516] = 'X';
  struct Case {
    const char* what;
    std::string successor;
    std::string path;  // where the successor's file is written ("" none)
    Bytes file;
  };
  const Case cases[] = {
      {"a parent directory", "../" + Name(1), dir_.File(Name(1)), MakeHeader("", "", planted)},
      {"a name with a tail", Name(1) + "x", JournalPath(Name(1) + "x"), MakeHeader("", "", planted)},
      {"a missing file", Name(1), "", {}},
      {"an unsigned header", Name(1), JournalPath(Name(1)), unsigned_},
      {"a short header", Name(1), JournalPath(Name(1)), Bytes(300, 0x77)},
      {"itself", Name(5), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(JournalPath(Name(1)).c_str());
    WriteJournal(Name(5), "", {}, c.successor, own);
    if (!c.path.empty()) platform::testing::WriteTextFile(c.path, std::string(c.file.begin(), c.file.end()));
    SyncStampWithJournal();
    const uint64_t next = NewStamp();
    EXPECT_GT(next, own);
    EXPECT_LT(next, planted);
    if (!c.path.empty()) std::remove(c.path.c_str());
  }
}

// A FIFO named like a journal file is no journal: opening it for reading
// would wait for a writer for ever. As the newest file or as a successor it
// is passed over at once.
TEST_F(JournalStampTest, AFifoNamedLikeAJournalIsNotWaitedFor) {
  const uint64_t own = StampAt(kClockSeconds + 1000);
  struct Case {
    const char* what;
    std::string fifo;  // the name the FIFO takes
    bool successor;    // Name(5) names it as its successor
  };
  const Case cases[] = {
      {"the newest file", Name(9), false},
      {"a successor", Name(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteJournal(Name(5), "", {}, c.successor ? c.fifo : "", own);
    const std::string fifo = JournalPath(c.fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread syncer([&] {
      SyncStampWithJournal();
      done.store(true);
    });
    const int64_t deadline = platform::MonotonicMs() + 30000;
    while (!done.load() && platform::MonotonicMs() < deadline) platform::SleepMs(5);
    const bool waited = !done.load();
    if (waited) {
      // Give the blocked open its writer, so that the thread can end.
      const int writer = open(fifo.c_str(), O_WRONLY);
      syncer.join();
      if (writer >= 0) close(writer);
    } else {
      syncer.join();
    }
    EXPECT_FALSE(waited) << "the sync waited for a writer of the FIFO";
    if (c.successor) {
      EXPECT_GT(NewStamp(), own);
    }
    std::remove(fifo.c_str());
  }
}

TEST_F(JournalStampTest, NothingToSyncWith) {
  // No journal file; a header of stamp 0; a newest file that is no journal.
  SyncStampWithJournal();
  EXPECT_EQ(CurrentJournalPath(), "");
  EXPECT_EQ(NewStamp() >> 32, uint64_t{kClockSeconds});

  WriteJournal(Name(1), "", {}, "", 0);
  SyncStampWithJournal();
  EXPECT_EQ(NewStamp() >> 32, uint64_t{kClockSeconds});

  Bytes header = MakeHeader("", "", StampAt(kClockSeconds + 5000));
  header[518] = 0;
  platform::testing::WriteTextFile(JournalPath(Name(2)), std::string(header.begin(), header.end()));
  SyncStampWithJournal();
  EXPECT_EQ(NewStamp() >> 32, uint64_t{kClockSeconds}) << "an unsigned header gave its stamp";
  EXPECT_EQ(CurrentJournalPath(), JournalPath(Name(2)));
}

}  // namespace
}  // namespace orx
