// The rollback over a real datafile: journals built byte by byte (records as
// the builders lay them out), undone into the tree. What a rollback undoes
// and in which order (newest first, the buffer before the files), where it
// stops (the transaction's start), which names it follows, which records it
// leaves alone (other stamps, other or unknown databases, $INCREMENT), its
// three ways with the buffer's lock, and the bookkeeping it finishes
// whatever the undo raised. A journal that is missing or damaged between
// the newest record and the start is refused before anything is undone,
// the transaction left open. The rollback of what the journal buffer
// holds, TROLLBACK, the undo after a restore and the stamp generator are in
// journal_rollback_buffer_test.cpp; the records and the fixture in
// journal_rollback_test_support.h.
#include "journal_rollback_test_support.h"

namespace orx {
namespace {

using namespace journal_rollback_testing;

// ---------------------------------------------------------------------------
// RollbackTransaction over journal files.

TEST_F(JournalRollbackTest, SetsOfNewNodesAreUndoneNewestFirst) {
  PutAll("1234");
  Put({2, 5}, "child");
  WriteJournal(Name(1), "",
               {SetNew(kOther, {4}), TStart(kStamp), SetNew(kStamp, {1}), SetNew(kOther, {4}), SetNew(kStamp, {2}),
                SetNew(kStamp, {3})});
  UseJournal(Name(1));
  const Bytes before = journal_testing::ReadFileBytes(JournalPath(Name(1)));
  EnterTransaction(kStamp);

  RollbackTransaction(kStamp, kRollbackTakesLock, Noting);

  EXPECT_EQ(PresentSeen(), (std::vector<std::string>{"1234", "124", "14"})) << "not newest first";
  EXPECT_EQ(Present(), "4") << "another transaction's record was undone";
  EXPECT_EQ(Data("A", {2}), 10) << "the node's value must go, its descendants stay";
  EXPECT_EQ(Value({2, 5}), "child");
  for (const Seen& s : seen_) {
    EXPECT_EQ(s.database, 0);
    EXPECT_EQ(s.journalSwitch, 0u) << "the undo would journal itself";
    EXPECT_EQ(s.nakedValid, 0u) << "the undo would move the naked indicator";
    EXPECT_EQ(s.bufferLockOwner, 0u) << "mode 0 gives lock 5 up before it reads files";
    EXPECT_EQ(s.fileLockOwner, 0u) << "lock 6 is held only while the first file is opened";
  }
  ExpectBookkeeping(kStamp);
  EXPECT_EQ(journal_testing::ReadFileBytes(JournalPath(Name(1))), before) << "the rollback changed the journal";
  EXPECT_TRUE(tree_testing::CheckTree(*this, Root("A", false)).empty());
}

TEST_F(JournalRollbackTest, RecordsOfTheRealBuildersAreUndone) {
  // The builders' own bytes, captured at the append, make the journal.
  PutAll("12");
  Put({1, 7}, "kept");
  EnterTransaction(kStamp);
  std::vector<Bytes> records{TStart(kStamp)};
  {
    StringStackGuard stack;
    JournalSetNew(tree_testing::PushGlobalReference("A", {1}), PushSub("was1"), nullptr, 0);
    JournalKill(tree_testing::PushGlobalReference("A", {2}), nullptr, 0);
  }
  ASSERT_EQ(appended_.size(), 2u);
  records.insert(records.end(), appended_.begin(), appended_.end());
  appended_.clear();
  bufferLockAtAppend_.clear();
  WriteJournal(Name(1), "", records);
  UseJournal(Name(1));

  RollbackTransaction(kStamp, kRollbackTakesLock, nullptr);

  EXPECT_EQ(Present(), "");
  EXPECT_EQ(Value({1, 7}), "kept");
  ExpectBookkeeping(kStamp);
}

TEST_F(JournalRollbackTest, TheWalkEndsAtTheTransactionsStart) {
  struct Case {
    const char* what;
    Bytes record;
    bool starts;  // the records before it (and the older file) stay
  };
  const Case cases[] = {
      {"TSTART", TStart(kStamp), true},
      {"an earlier rollback of the stamp", RolledBack(kStamp), true},
      {"a commit at level 1", TCommit(kStamp, 1), true},
      {"a commit at level 2", TCommit(kStamp, 2), false},
      {"a commit too short to hold its level", MakeRecord(kJournalTCommit, kStamp), false},
      {"a nested TSTART", TStartNested(kStamp, 1), false},
      {"another transaction's TSTART", TStart(kOther), false},
      {"another transaction's rollback", RolledBack(kOther), false},
      {"another transaction's commit at level 1", TCommit(kOther, 1), false},
      {"a marker", Marker(), false},
      {"a backup mark", BackupMark(), false},
      {"reserved type 3", MakeRecord(3, kStamp), false},
      {"reserved type 9", MakeRecord(9, kStamp), false},
      {"an $INCREMENT", Increment(kStamp, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("123");
    Set("C", EncodeKey({}), 5);
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {3})});
    WriteJournal(Name(2), Name(1), {SetNew(kStamp, {1}), c.record, SetNew(kStamp, {2})});
    UseJournal(Name(2));
    EnterTransaction(kStamp);

    RollbackTransaction(kStamp, kRollbackTakesLock, nullptr);

    EXPECT_EQ(Present(), c.starts ? "13" : "");
    EXPECT_EQ(Get("C", EncodeKey({})), "5") << "an $INCREMENT was undone";
    ExpectBookkeeping(kStamp);
  }
}

// Damage anywhere between the newest record and the transaction's start is
// found before anything is undone: the records after it (^A(2)) stay as
// they are, and so does the transaction.
TEST_F(JournalRollbackTest, DamageIsRefusedBeforeAnythingIsUndone) {
  const Bytes inner = SetNew(kStamp, {4});
  Bytes unequal = inner;
  unequal[0] += 1;  // leading length one more than the copy behind it
  // The undo side of a record of the transaction cut short.
  Bytes cutImage = Reference({4});
  PutU16(cutImage, 100);  // a string of 100 bytes, of which 3 follow
  cutImage = cutImage + Bytes{'a', 'b', 'c'};
  Bytes cutDelta = Reference({4}) + Counted("abc");
  PutU16(cutDelta, 9);  // an old middle running past the record
  Bytes manySubscripts = Reference({4});
  manySubscripts[2 + 4 + 2 + 1] = 64;  // the count byte: one subscript more than any key holds
  // Framed soundly, but a byte of its new value changed after the check.
  Bytes changedByte = FramedOne(inner);
  changedByte[inner.size() - 1] ^= 0x01;
  struct Case {
    const char* what;
    Bytes bytes;
    std::string detail;
  };
  const Case cases[] = {
      {"type 0", FramedOne(MakeRecord(0, kStamp)), "has the type 0"},
      {"type 16", FramedOne(MakeRecord(16, kStamp)), "has the type 16"},
      {"type 0xFFFFFFFF of another transaction", FramedOne(MakeRecord(0xFFFFFFFFu, kOther)),
       "has the type 4294967295"},
      {"a length copy below the record header", FramedWithCopy(inner, 19), "the length copy 19 before position"},
      {"a length copy of 0", FramedWithCopy(inner, 0), "the length copy 0 before position"},
      {"a length copy reaching before the first record", FramedWithCopy(inner, 50000), "reaches into the header"},
      {"a length copy beyond the largest record", FramedWithCopy(inner, 0x7FFFFFFF), "is no record length"},
      {"a leading length unequal to its copy", FramedWithCopy(unequal, static_cast<uint32_t>(inner.size())),
       "its trailing copy"},
      {"a byte that does not give the record's check", changedByte, "does not match its check"},
      {"an old image cut short", FramedOne(MakeRecord(kJournalSetReplace, kStamp, cutImage)),
       "its old value does not fit it"},
      {"a delta cut short", FramedOne(MakeRecord(kJournalSetDelta, kStamp, cutDelta)),
       "its changed parts do not fit it"},
      {"a reference cut short", FramedOne(MakeRecord(kJournalSetNew, kStamp, Bytes{4, 0, '%', 'S'})),
       "its global reference does not fit it"},
      {"a reference of 64 subscripts", FramedOne(MakeRecord(kJournalKill, kStamp, manySubscripts)),
       "its global reference does not fit it"},
      {"SET $BIT too short for its position", FramedOne(MakeRecord(kJournalSetBit, kStamp, Bytes{3, 0, 0})),
       "too short for its bit position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("1234");
    seen_.clear();
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {3})});
    WriteRaw(JournalPath(Name(2)), Name(1),
             FramedOne(SetNew(kStamp, {1})) + c.bytes + FramedOne(SetNew(kStamp, {2})));
    UseJournal(Name(2));
    EnterTransaction(kStamp, 2);
    const Bytes before = journal_testing::ReadFileBytes(JournalPath(Name(2)));

    ExpectDamage([&] { RollbackTransaction(kStamp, kRollbackTakesLock, Noting); }, {Name(2), c.detail});

    EXPECT_TRUE(seen_.empty()) << "a record was offered to the undo";
    EXPECT_EQ(Present(), "1234") << "undone before the damage was met";
    ExpectTransactionKept(kStamp, 2);
    EXPECT_EQ(journal_testing::ReadFileBytes(JournalPath(Name(2))), before) << "the rollback changed the journal";
  }

  // Damage at the very end, and files that are no journal files.
  struct FileCase {
    const char* what;
    Bytes file;
    std::string detail;
  };
  const Bytes header = MakeHeader("", "", 1);
  const Bytes records = FramedOne(TStart(kStamp)) + FramedOne(SetNew(kStamp, {1}));
  Bytes unsigned_ = header + records;
  unsigned_[520] = 'X';
  const FileCase files[] = {
      {"three stray bytes at the end", header + records + Bytes{1, 2, 3}, "is no record length"},
      {"one stray byte after the header", header + Bytes{7}, "hold no record trailer"},
      {"a file shorter than its header", Bytes(100, 0), "100 bytes, shorter than the 4096-byte header"},
      {"an empty file", Bytes{}, "0 bytes, shorter than the 4096-byte header"},
      {"a header without the signature", unsigned_, "lacks the journal signature"},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.what);
    PutAll("1");
    platform::testing::WriteTextFile(JournalPath(Name(2)), std::string(c.file.begin(), c.file.end()));
    UseJournal(Name(2));
    EnterTransaction(kStamp);
    ExpectDamage([&] { RollbackTransaction(kStamp, kRollbackTakesLock, nullptr); }, {Name(2), c.detail});
    EXPECT_EQ(Present(), "1");
    ExpectTransactionKept(kStamp, 1);
  }
}

TEST_F(JournalRollbackTest, PredecessorsAreFollowedAcrossFiles) {
  PutAll("1234");
  WriteJournal(Name(1), "", {SetNew(kStamp, {4}), TStart(kStamp), SetNew(kStamp, {1})});
  WriteJournal(Name(2), Name(1), {SetNew(kStamp, {2})});
  WriteJournal(Name(2, 2), Name(2), {});  // a file of no record
  WriteJournal(Name(3), Name(2, 2), {SetNew(kStamp, {3})});
  UseJournal(Name(3));
  EnterTransaction(kStamp);

  RollbackTransaction(kStamp, kRollbackTakesLock, Noting);

  EXPECT_EQ(PresentSeen(), (std::vector<std::string>{"1234", "124", "14"}));
  EXPECT_EQ(Present(), "4") << "the record before the TSTART was undone";
  ExpectBookkeeping(kStamp);
}

TEST_F(JournalRollbackTest, PlantedPredecessorNamesAreNotFollowed) {
  // Each planted name leads to a file that exists and holds a record of the
  // transaction; none of them may be read.
  const std::string outside = dir_.File(Name(1));  // beside the journal directory
  struct Case {
    const char* what;
    std::string predecessor;
    std::string plantedPath;
  };
  const Case cases[] = {
      {"a parent directory", "../" + Name(1), outside},
      {"an absolute path", JournalPath(Name(1)), JournalPath(Name(1))},
      {"a name with a tail", Name(1) + "x", JournalPath(Name(1) + "x")},
      {"another datafile's journal", "other.dat.2024-01-01.001", JournalPath("other.dat.2024-01-01.001")},
      {"a trim copy", Name(1) + ".tr", JournalPath(Name(1) + ".tr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12");
    WriteRaw(c.plantedPath, "", FramedOne(TStart(kStamp)) + FramedOne(SetNew(kStamp, {1})));
    WriteJournal(Name(2), c.predecessor, {SetNew(kStamp, {2})});
    UseJournal(Name(2));
    EnterTransaction(kStamp);

    ExpectDamage([&] { RollbackTransaction(kStamp, kRollbackTakesLock, nullptr); },
                 {Name(2), "its predecessor \"" + c.predecessor + "\" is no journal file of this datafile"});

    EXPECT_EQ(Present(), "12");
    ExpectTransactionKept(kStamp, 1);
    std::remove(c.plantedPath.c_str());
  }
}

TEST_F(JournalRollbackTest, ALoopOfNamesIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name and predecessor; the last is current
  };
  const Case cases[] = {
      {"two files naming each other", {{Name(1), Name(2)}, {Name(2), Name(1)}}},
      {"a file naming itself", {{Name(1), Name(1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12");
    seen_.clear();
    int sub = 1;
    for (const auto& [name, predecessor] : c.files) WriteJournal(name, predecessor, {SetNew(kStamp, {sub++})});
    UseJournal(c.files.back().first);
    EnterTransaction(kStamp);
    ExpectDamage([&] { RollbackTransaction(kStamp, kRollbackTakesLock, Noting); },
                 {JournalPath(c.files.front().first) + ": its predecessor \"" + c.files.front().second +
                  "\" comes round again"});
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(Present(), "12");
    ExpectTransactionKept(kStamp, 1);
  }
}

// No journal, or a chain that ends before the transaction's start: an open
// transaction is refused; one that has ended (a stamp TCOMMIT left behind)
// may have had its journal emptied, and its rollback undoes what is there.
TEST_F(JournalRollbackTest, AMissingStartIsRefusedOnlyForAnOpenTransaction) {
  struct Case {
    const char* what;
    std::string current;
    std::string detail;
    std::string leftAtLevelZero;  // what TROLLBACK at $TLEVEL 0 leaves of ^A(1..3)
  };
  const Case cases[] = {
      {"no current journal", "", "journal buffer: it does not hold the transaction's start and no journal file is open",
       "123"},
      {"a current journal that is missing", JournalPath(Name(9)), JournalPath(Name(9)) + ": the file is missing",
       "123"},
      {"a chain that ends before the start", JournalPath(Name(2)),
       JournalPath(Name(1)) + ": the chain of journal files ends here, before the transaction's start", "3"},
      {"a predecessor that is missing", JournalPath(Name(3)), JournalPath(Name(2, 2)) + ": the file is missing",
       "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("123");
    WriteJournal(Name(1), "", {SetNew(kStamp, {1})});
    WriteJournal(Name(2), Name(1), {SetNew(kStamp, {2})});
    WriteJournal(Name(3), Name(2, 2), {SetNew(kStamp, {3})});
    SetCurrentJournalPath(c.current);

    EnterTransaction(kStamp, 4);
    ExpectDamage([&] { RollbackTransaction(kStamp, kRollbackTakesLock, nullptr); }, {c.detail});
    EXPECT_EQ(Present(), "123");
    ExpectTransactionKept(kStamp, 4);

    // The same through TROLLBACK: inside the transaction refused, with
    // $TLEVEL 0 what is there is undone.
    ExpectDamage([&] { TRollback(); }, {c.detail});
    EXPECT_EQ(Present(), "123");
    ExpectTransactionKept(kStamp, 4);
    EnterTransaction(kStamp, 0);
    TRollback();
    EXPECT_EQ(Present(), c.leftAtLevelZero);
    ExpectBookkeeping(kStamp);
  }
}

// Whether the transaction has ended or not, damage is refused.
TEST_F(JournalRollbackTest, DamageIsRefusedAlsoForAStampWithoutLevel) {
  PutAll("12");
  Bytes file = MakeHeader("", "", 1) + FramedOne(SetNew(kStamp, {1}));
  file[516] = 'X';
  platform::testing::WriteTextFile(JournalPath(Name(1)), std::string(file.begin(), file.end()));
  UseJournal(Name(1));
  EnterTransaction(kStamp, 0);
  ExpectDamage([] { TRollback(); }, {Name(1), "lacks the journal signature"});
  EXPECT_EQ(Present(), "12");
  EXPECT_EQ(job_->transactionStamp, kStamp);
  EXPECT_EQ(job_->tlevel, 0u);
  EXPECT_TRUE(appended_.empty());
}

TEST_F(JournalRollbackTest, TheFilterAndTheNamespaceChooseWhatIsUndone) {
  struct Case {
    const char* what;
    uint32_t answer;
    std::string left;
  };
  const Case cases[] = {
      {"the filter refuses the database", 0, "123"},
      {"the filter accepts it", 1, "2"},
      {"any answer but 0 accepts", 7, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("123");
    seen_.clear();
    filterAnswer_ = c.answer;
    // ^A(2) names a database that does not exist; "%sys" matches "%SYS".
    WriteJournal(Name(1), "",
                 {TStart(kStamp), SetNew(kStamp, {1}), SetNew(kStamp, {2}, "v", "NOSUCH"),
                  SetNew(kStamp, {3}, "v", "%sys")});
    UseJournal(Name(1));
    EnterTransaction(kStamp);

    RollbackTransaction(kStamp, kRollbackTakesLock, Noting);

    EXPECT_EQ(Present(), c.left);
    ASSERT_EQ(seen_.size(), 2u) << "a record of an unknown database reached the filter";
    EXPECT_EQ(seen_[0].database, 0);
    EXPECT_EQ(seen_[1].database, 0);
    ExpectBookkeeping(kStamp);
  }
}

TEST_F(JournalRollbackTest, AFailedUndoEndsTheWalkButNotTheBookkeeping) {
  struct Case {
    const char* what;
    Bytes record;
    ZErrorCode code;
    ErrorPlace where;
  };
  const Case cases[] = {
      // The undo's SET refuses these records: a name no global can have, an
      // empty subscript while null subscripts are off, SET $BIT over a value
      // that is no bit string ("was2").
      {"SET over a value", SetReplace(kStamp, {2}, "old", "new", kImpossibleName), ZErrorCode::Database, place::GlobalSetRootFailed},
      {"KILL of a value", KillValueRecord(kStamp, {""}, 42), ZErrorCode::Subscript, place::NullSubscriptNotAllowed},
      {"SET as a delta", SetDelta(kStamp, {""}), ZErrorCode::Subscript, place::NullSubscriptNotAllowed},
      {"SET $BIT", SetBit(kStamp, {2}), ZErrorCode::InvalidBitString, place::BitStringCountTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("123");
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1}), c.record, SetNew(kStamp, {3})});
    UseJournal(Name(1));
    EnterTransaction(kStamp, 3);
    const uint64_t count = GetErrorState().count;
    const StringStackMark mark = MarkStringStack();

    ExpectRaise([&] { RollbackTransaction(kStamp, kRollbackTakesLock, nullptr); }, c.code, c.where);

    EXPECT_EQ(GetErrorState().count, count + 2) << "raised once, and once more as it was thrown again";
    EXPECT_EQ(Present(), "12") << "the walk went on after the error";
    EXPECT_EQ(MarkStringStack(), mark);
    ExpectBookkeeping(kStamp);
  }
}

TEST_F(JournalRollbackTest, WhatIsThrownAgainAfterTheBookkeeping) {
  // The filter raises in place of an undo: at the newest record, so that
  // nothing is undone.
  enum Throw { kHaltCode, kRunTime, kForeign, kFatal };
  static Throw what;
  auto throwing = [](int32_t) -> uint32_t {
    switch (what) {
      case kHaltCode:
        throw orx_halt;
      case kRunTime:
        throw RaiseZError(ZErrorCode::Range, place::JournalRecordDamaged);
      case kForeign:
        throw std::runtime_error("not ours");
      case kFatal:
        throw exception("fatal");
    }
    return 1;
  };
  struct Case {
    const char* what;
    Throw thrown;
    int rethrown;  // 0 nothing, 1 orx_errcode, 2 mexception
    uint64_t counted;
  };
  const Case cases[] = {
      {"HALT", kHaltCode, 1, 0},
      {"a run-time error", kRunTime, 2, 2},
      {"a foreign exception", kForeign, 0, 0},
      {"a fatal system error", kFatal, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12");
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1}), SetNew(kStamp, {2})});
    UseJournal(Name(1));
    EnterTransaction(kStamp);
    what = c.thrown;
    const uint64_t count = GetErrorState().count;
    int rethrown = 0;
    try {
      RollbackTransaction(kStamp, kRollbackTakesLock, throwing);
    } catch (const orx_errcode& code) {
      rethrown = 1;
      EXPECT_EQ(code, orx_halt);
    } catch (const mexception&) {
      rethrown = 2;
      EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Range));
    }
    EXPECT_EQ(rethrown, c.rethrown);
    EXPECT_EQ(GetErrorState().count, count + c.counted);
    EXPECT_EQ(Present(), "12") << "the walk went on after the error";
    ExpectBookkeeping(kStamp);
  }
}

TEST_F(JournalRollbackTest, TheSwitchesAreRestoredAsTheyWere) {
  for (uint32_t journalSwitch : {0u, 1u}) {
    SCOPED_TRACE(journalSwitch);
    PutAll("1");
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1})});
    UseJournal(Name(1));
    EnterTransaction(kStamp);
    job_->journalSwitch = journalSwitch;
    RollbackTransaction(kStamp, kRollbackTakesLock, Noting);
    EXPECT_EQ(Present(), "");
    ExpectBookkeeping(kStamp, journalSwitch);
  }
}

TEST_F(JournalRollbackTest, TheThreeWaysWithTheBufferLock) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool heldDuringFiles;
  };
  const Case cases[] = {
      {"the rollback takes lock 5", kRollbackTakesLock, false},
      {"the caller's lock, given up before the files", kRollbackCallerLockEarly, false},
      {"the caller's lock, kept to the end of the walk", 2, true},
      {"any other mode keeps it too", 0xFFFFFFFFu, true},
  };
  const uint32_t me = CurrentLockOwnerId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12");
    seen_.clear();
    WriteJournal(Name(1), "", {TStart(kStamp), SetNew(kStamp, {1}), SetNew(kStamp, {2})});
    UseJournal(Name(1));
    EnterTransaction(kStamp);
    if (c.mode != kRollbackTakesLock) LockJournalBufferWaiting();

    RollbackTransaction(kStamp, c.mode, Noting);

    EXPECT_EQ(Present(), "");
    ASSERT_EQ(seen_.size(), 2u);
    for (const Seen& s : seen_) EXPECT_EQ(s.bufferLockOwner, c.heldDuringFiles ? me : 0u);
    EXPECT_EQ(SpinLockAt(kMutexJournal)->count.load(), 0) << "the caller's lock was not given up once";
    ExpectBookkeeping(kStamp);
  }
}

// A refused rollback gives lock 5 up as a finished one does, the caller's
// lock included.
TEST_F(JournalRollbackTest, ARefusedRollbackGivesTheBufferLockUpInEveryMode) {
  for (uint32_t mode : {uint32_t{kRollbackTakesLock}, uint32_t{kRollbackCallerLockEarly}, 2u}) {
    SCOPED_TRACE(mode);
    PutAll("1");
    Bytes file = MakeHeader("", "", 1) + FramedOne(TStart(kStamp)) + FramedOne(SetNew(kStamp, {1}));
    file[517] = 'X';
    platform::testing::WriteTextFile(JournalPath(Name(1)), std::string(file.begin(), file.end()));
    UseJournal(Name(1));
    EnterTransaction(kStamp);
    if (mode != kRollbackTakesLock) LockJournalBufferWaiting();
    ExpectDamage([&] { RollbackTransaction(kStamp, mode, nullptr); }, {Name(1), "lacks the journal signature"});
    EXPECT_EQ(SpinLockAt(kMutexJournal)->count.load(), 0);
    EXPECT_EQ(Present(), "1");
    ExpectTransactionKept(kStamp, 1);
  }
}

// ---------------------------------------------------------------------------
// UndoJournalRecord alone.

TEST_F(JournalRollbackTest, UndoLeavesEveryOtherRecordTypeAlone) {
  PutAll("1");
  Set("C", EncodeKey({}), 7);
  const Bytes records[] = {
      TStart(kStamp),     TStartNested(kStamp, 1), MakeRecord(3, kStamp, Reference({1})),
      Increment(kStamp, 7), TCommit(kStamp, 1),    RolledBack(kStamp),
      MakeRecord(9, kStamp, Reference({1})),       Marker(), BackupMark(),
      MakeRecord(0, kStamp, Reference({1})),       MakeRecord(16, kStamp, Reference({1})),
  };
  const StringStackMark mark = MarkStringStack();
  for (const Bytes& r : records) {
    SCOPED_TRACE(GetU32(r.data() + 4));
    UndoJournalRecord(r.data(), nullptr);
    EXPECT_EQ(Present(), "1");
    EXPECT_EQ(Get("C", EncodeKey({})), "7");
    EXPECT_EQ(MarkStringStack(), mark);
  }
  EXPECT_TRUE(appended_.empty());
}

TEST_F(JournalRollbackTest, UndoOfSetNewAndKillRemovesOnlyTheValue) {
  struct Case {
    const char* what;
    Bytes record;
  };
  const Case cases[] = {
      {"SET of a new node", SetNew(kStamp, {1})},
      {"KILL of a node without value", KillNoValue(kStamp, {1})},
      {"a record of stamp 0", SetNew(0, {1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12");
    Put({1, "x"}, "below");
    const StringStackMark mark = MarkStringStack();
    UndoJournalRecord(c.record.data(), nullptr);
    EXPECT_EQ(MarkStringStack(), mark) << "string-stack space kept";
    EXPECT_EQ(Data("A", {1}), 10);
    EXPECT_EQ(Value({1, "x"}), "below");
    EXPECT_EQ(Present(), "2");
  }
  // A node that does not exist, and a global that does not exist.
  UndoJournalRecord(SetNew(kStamp, {5}).data(), nullptr);
  UndoJournalRecord(MakeRecord(kJournalSetNew, kStamp, Reference({1}, "NOGLOBAL") + Image(1)).data(), nullptr);
  EXPECT_EQ(Present(), "2");
}

// Called on its own, the undo checks a record's payload itself.
TEST_F(JournalRollbackTest, UndoOfARecordCutShortRaises) {
  Bytes cutImage = Reference({2});
  PutU16(cutImage, 100);  // a string of 100 bytes, of which 3 follow
  cutImage = cutImage + Bytes{'a', 'b', 'c'};
  Bytes cutDelta = Reference({2}) + Counted("abc");
  PutU16(cutDelta, 9);  // an old middle running past the record
  struct Case {
    const char* what;
    Bytes record;
  };
  const Case cases[] = {
      {"an old image cut short", MakeRecord(kJournalSetReplace, kStamp, cutImage)},
      {"a delta cut short", MakeRecord(kJournalSetDelta, kStamp, cutDelta)},
      {"a reference cut short", MakeRecord(kJournalSetNew, kStamp, Bytes{4, 0, '%', 'S'})},
      {"SET $BIT too short for its position", MakeRecord(kJournalSetBit, kStamp, Bytes{3, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAll("12");
    const StringStackMark mark = MarkStringStack();
    ExpectRaise([&] { UndoJournalRecord(c.record.data(), nullptr); }, ZErrorCode::Database,
                place::JournalRecordDamaged);
    EXPECT_EQ(MarkStringStack(), mark);
    EXPECT_EQ(Present(), "12");
  }
}

}  // namespace
}  // namespace orx
