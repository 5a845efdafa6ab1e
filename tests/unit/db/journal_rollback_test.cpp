// The rollback over a real datafile: journals built byte by byte (records as
// the builders lay them out), undone into the tree. What a rollback undoes
// and in which order (newest first, the buffer before the files), where it
// stops (the transaction's start), which names it follows, which records it
// leaves alone (other stamps, other or unknown databases, $INCREMENT), its
// three ways with the buffer's lock, and the bookkeeping it finishes
// whatever the undo raised. A journal that is missing or damaged between
// the newest record and the start is refused before anything is undone,
// the transaction left open. Then the undo of the transactions a restore
// left unfinished, and the stamp generator raised to the newest journal
// header.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_journal_read.h"
#include "dev/rt_dev_con.h"
#include "interp/orx_naked.h"
#include "interp/rt_transact.h"
#include "journal_test_support.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using journal_testing::Bytes;
using journal_testing::GetU32;
using journal_testing::GetU64;
using journal_testing::JournalTreeTest;
using journal_testing::MakeHeader;
using journal_testing::MakeRecord;
using journal_testing::PutU16;
using journal_testing::PutU32;
using tree_testing::EncodeKey;
using tree_testing::ExpectRaise;
using tree_testing::PushSub;
using tree_testing::Sub;

constexpr uint64_t kStamp = 0x6543210000000005ull;  // the transaction rolled back
constexpr uint64_t kOther = 0x6543210000000009ull;  // another job's transaction

// ---------------------------------------------------------------------------
// Records as the builders lay them out.

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The JournalReference of ^name(subs) in a namespace.
Bytes Reference(const std::vector<Sub>& subs, const std::string& name = "A", const std::string& ns = "%SYS") {
  Bytes b;
  PutU16(b, static_cast<uint16_t>(ns.size()));
  b.insert(b.end(), ns.begin(), ns.end());
  PutU16(b, static_cast<uint16_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<uint8_t>(subs.size()));
  const tree_testing::Key key = EncodeKey(subs);
  return b + key.bytes;
}

Bytes Image(const Sub& value) {
  StringStackGuard stack;
  const ORXValue* v = PushSub(value);
  return Bytes(ValueBytes(v), ValueBytes(v) + ValueSize(v));
}

Bytes Counted(const std::string& text) {
  Bytes b;
  PutU16(b, static_cast<uint16_t>(text.size()));
  return b + Bytes(text.begin(), text.end());
}

Bytes Level(uint32_t tlevel) {
  Bytes b;
  PutU32(b, tlevel);
  return b;
}

Bytes TStart(uint64_t stamp) { return MakeRecord(kJournalTStart, stamp); }
Bytes TStartNested(uint64_t stamp, uint32_t before) { return MakeRecord(kJournalTStartNested, stamp, Level(before)); }
Bytes TCommit(uint64_t stamp, uint32_t before) { return MakeRecord(kJournalTCommit, stamp, Level(before)); }
Bytes RolledBack(uint64_t stamp) { return MakeRecord(kJournalRollback, stamp); }
Bytes Marker() { return MakeRecord(kJournalMarker, 0); }
Bytes SetNew(uint64_t stamp, const std::vector<Sub>& subs, const Sub& value = "new",
             const std::string& ns = "%SYS") {
  return MakeRecord(kJournalSetNew, stamp, Reference(subs, "A", ns) + Image(value));
}
Bytes KillNoValue(uint64_t stamp, const std::vector<Sub>& subs) {
  return MakeRecord(kJournalKill, stamp, Reference(subs));
}
Bytes SetReplace(uint64_t stamp, const std::vector<Sub>& subs, const Sub& old, const Sub& now,
                 const std::string& name = "A") {
  return MakeRecord(kJournalSetReplace, stamp, Reference(subs, name) + Image(old) + Image(now));
}
// A name of 32 bytes, longer than any global's: a SET cannot find or create
// its root.
const std::string kImpossibleName(32, 'N');
Bytes KillValueRecord(uint64_t stamp, const std::vector<Sub>& subs, const Sub& old) {
  return MakeRecord(kJournalKillValue, stamp, Reference(subs) + Image(old));
}
Bytes SetDelta(uint64_t stamp, const std::vector<Sub>& subs) {
  return MakeRecord(kJournalSetDelta, stamp,
                    Reference(subs) + Counted("abc") + Counted("X") + Counted("d") + Counted("efgh"));
}
Bytes SetBit(uint64_t stamp, const std::vector<Sub>& subs) {
  Bytes payload;
  PutU32(payload, 3);
  payload.push_back(0);  // old bit
  payload.push_back(1);  // new bit
  return MakeRecord(kJournalSetBit, stamp, payload + Reference(subs));
}
Bytes Increment(uint64_t stamp, const Sub& result) {
  return MakeRecord(kJournalIncrement, stamp, Reference({}, "C") + Image(result));
}
Bytes BackupMark() {
  Bytes payload(21, 0);
  payload[0] = 1;
  return MakeRecord(kJournalBackupMark, 0, payload);
}

// A record followed by its length copy.
Bytes FramedOne(const Bytes& record) { return journal_testing::Framed({record}); }

// ---------------------------------------------------------------------------

class JournalRollbackTest : public JournalTreeTest {
 protected:
  void SetUp() override {
    JournalTreeTest::SetUp();
    if (HasFatalFailure()) return;
    current_ = this;
    savedNakedValid_ = gNakedValid;
    gNakedValid = 1;
    job_ = CreateJobRecord();
    job_->journalSwitch = 1;
    // A journaled database: an undo that journaled itself would show as a
    // record at the append hook.
    GetDatabaseTable()->databases[0].journaled = 1;
    InitJobTableWithCapacity(3);
    ASSERT_EQ(RegisterJob(job_->jobNumber), job_->jobNumber);
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void*) {
          current_->appended_.emplace_back(record, record + length);
          current_->bufferLockAtAppend_.push_back(SpinLockAt(kMutexJournal)->owner.load());
        },
        nullptr);
    rt_transact_testing::SetStampClock([] { return kClockSeconds; });
  }
  void TearDown() override {
    rt_transact_testing::SetStampClock(nullptr);
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    SetJournalDaemonRunning(false);
    FreeJournalBuffer();
    ReleaseJobTable();
    ReleaseThreadSpinLocks(CurrentLockOwnerId());
    gNakedValid = savedNakedValid_;
    current_ = nullptr;
    JournalTreeTest::TearDown();
  }

  static constexpr int32_t kClockSeconds = 1700000000;

  // prefix + "2024-01-<day>.<seq>"
  static std::string Name(int day, int seq = 1) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "2024-01-%02d.%03d", day, seq);
    return JournalPrefix() + tail;
  }
  // A journal file of the journal directory: header, then the body's bytes.
  void WriteRaw(const std::string& path, const std::string& predecessor, const Bytes& body,
                const std::string& successor = "", uint64_t stamp = 1) {
    const Bytes all = MakeHeader(predecessor, successor, stamp) + body;
    platform::testing::WriteTextFile(path, std::string(all.begin(), all.end()));
  }
  void WriteJournal(const std::string& name, const std::string& predecessor, const std::vector<Bytes>& records,
                    const std::string& successor = "", uint64_t stamp = 1) {
    WriteRaw(JournalPath(name), predecessor, journal_testing::Framed(records), successor, stamp);
  }
  void UseJournal(const std::string& name) { SetCurrentJournalPath(JournalPath(name)); }

  // ^A(i) as the tests read and write it.
  void Put(const std::vector<Sub>& subs, const std::string& value) { Set("A", EncodeKey(subs), value); }
  std::optional<std::string> Value(const std::vector<Sub>& subs) { return Get("A", EncodeKey(subs)); }
  // Which of ^A(1) .. ^A(6) hold a value, as digits ("136").
  std::string Present() {
    std::string s;
    for (int i = 1; i <= 6; ++i) {
      if (Value({i})) s += static_cast<char>('0' + i);
    }
    return s;
  }
  // ^A holds exactly ^A(d) = "was<d>" for each digit d.
  void PutAll(const std::string& digits) {
    // (A KILL of a global that does not exist would be journaled.)
    if (Root("A", false) != 0) Kill("A", {});
    for (char c : digits) Put({c - '0'}, std::string("was") + c);
  }

  // The job inside a transaction of `stamp`, entered in the job table.
  void EnterTransaction(uint64_t stamp, uint32_t tlevel = 1) {
    job_->transactionStamp = stamp;
    job_->tlevel = tlevel;
    PublishJobTransactionLevel(tlevel);
    SetJobTransactionStamp(job_->jobNumber, stamp);
    MarkJobInTransaction(job_->jobNumber);
    appended_.clear();
    bufferLockAtAppend_.clear();
  }

  // What every rollback leaves behind: no transaction, the switches as they
  // were, one type-8 record of `stamp` appended after lock 5 was given up,
  // no spin lock held.
  void ExpectBookkeeping(uint64_t stamp, uint32_t journalSwitch = 1) {
    EXPECT_EQ(job_->tlevel, 0u);
    EXPECT_EQ(job_->transactionStamp, 0u);
    EXPECT_EQ(job_->journalSwitch, journalSwitch);
    EXPECT_EQ(gNakedValid, 1u);
    EXPECT_EQ(PublishedJobTransactionLevel(), 0u);
    EXPECT_EQ(CountJobsInTransaction(), 0);
    JobSlot slot;
    ASSERT_TRUE(ReadJobSlot(0, &slot));
    EXPECT_EQ(uint64_t{slot.transactionStamp}, 0u);
    ASSERT_EQ(appended_.size(), 1u) << "the undo journaled itself, or no rollback record";
    const Bytes& r = appended_[0];
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(GetU32(r.data()), 20u);
    EXPECT_EQ(GetU32(r.data() + 4), uint32_t{kJournalRollback});
    EXPECT_EQ(GetU32(r.data() + 8), platform::CurrentThreadId());
    EXPECT_EQ(GetU64(r.data() + 12), stamp);
    EXPECT_EQ(bufferLockAtAppend_[0], 0u) << "lock 5 was still held at the append";
    for (int32_t slotIndex = 0; slotIndex < kSpinLockCount; ++slotIndex)
      EXPECT_EQ(SpinLockAt(slotIndex)->owner.load(), 0u) << "spin lock " << slotIndex << " kept";
  }

  // What a rollback refused for missing or damaged records leaves: the
  // transaction as it was, the switches as they were, no rollback record,
  // no spin lock held.
  void ExpectTransactionKept(uint64_t stamp, uint32_t tlevel) {
    EXPECT_EQ(job_->tlevel, tlevel);
    EXPECT_EQ(job_->transactionStamp, stamp);
    EXPECT_EQ(job_->journalSwitch, 1u);
    EXPECT_EQ(gNakedValid, 1u);
    EXPECT_EQ(PublishedJobTransactionLevel(), tlevel);
    EXPECT_EQ(CountJobsInTransaction(), 1);
    JobSlot slot;
    ASSERT_TRUE(ReadJobSlot(0, &slot));
    EXPECT_EQ(uint64_t{slot.transactionStamp}, stamp);
    EXPECT_TRUE(appended_.empty()) << "a rollback record, although nothing was rolled back";
    for (int32_t slotIndex = 0; slotIndex < kSpinLockCount; ++slotIndex)
      EXPECT_EQ(SpinLockAt(slotIndex)->owner.load(), 0u) << "spin lock " << slotIndex << " kept";
  }

  // Runs the rollback and checks that it was refused as damage of the
  // transaction's journal, with a detail that holds each of the texts.
  template <typename F>
  void ExpectDamage(F rollback, const std::vector<std::string>& detail) {
    const uint64_t count = GetErrorState().count;
    ExpectRaise(rollback, ZErrorCode::Database, place::RollbackJournalDamaged);
    EXPECT_EQ(GetErrorState().count, count + 1);
    const std::string text = ZErrorText();
    for (const std::string& part : detail) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
  static std::string ZErrorText() {
    uint16_t length = 0;
    std::memcpy(&length, GetErrorState().zerror, 2);
    return std::string(reinterpret_cast<const char*>(GetErrorState().zerror + 2), length);
  }

  // The filters. Each notes what it sees at every record offered to it.
  struct Seen {
    std::string present;
    int32_t database;
    uint32_t journalSwitch;
    uint32_t nakedValid;
    uint32_t bufferLockOwner;
    uint32_t fileLockOwner;
  };
  static uint32_t Noting(int32_t database) {
    current_->seen_.push_back({current_->Present(), database, current_->job_->journalSwitch, gNakedValid,
                               SpinLockAt(kMutexJournal)->owner.load(), SpinLockAt(kMutexJournalFile)->owner.load()});
    return current_->filterAnswer_;
  }
  std::vector<std::string> PresentSeen() const {
    std::vector<std::string> out;
    for (const Seen& s : seen_) out.push_back(s.present);
    return out;
  }

  static inline JournalRollbackTest* current_ = nullptr;
  JobRecord* job_ = nullptr;
  uint32_t savedNakedValid_ = 0;
  std::vector<Bytes> appended_;
  std::vector<uint32_t> bufferLockAtAppend_;
  std::vector<Seen> seen_;
  uint32_t filterAnswer_ = 1;
};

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
      {"a length copy below the record header", inner + Level(19), "the length copy 19 before position"},
      {"a length copy of 0", inner + Level(0), "the length copy 0 before position"},
      {"a length copy reaching before the first record", inner + Level(50000), "reaches into the header"},
      {"a length copy beyond the largest record", inner + Level(0x7FFFFFFF), "is no record length"},
      {"a leading length unequal to its copy", unequal + Level(static_cast<uint32_t>(inner.size())),
       "its trailing copy"},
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
      {"one stray byte after the header", header + Bytes{7}, "hold no length copy"},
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
      // empty subscript while null subscripts are off, a bit-string function
      // not there yet.
      {"SET over a value", SetReplace(kStamp, {2}, "old", "new", kImpossibleName), ZErrorCode::Database, place::GlobalSetRootFailed},
      {"KILL of a value", KillValueRecord(kStamp, {""}, 42), ZErrorCode::Subscript, place::NullSubscriptNotAllowed},
      {"SET as a delta", SetDelta(kStamp, {""}), ZErrorCode::Subscript, place::NullSubscriptNotAllowed},
      {"SET $BIT", SetBit(kStamp, {2}), ZErrorCode::Unimplemented, place::UnimplFuncBitSet},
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
    for (uint64_t at = 0; buffer != nullptr && at + 24 <= buffer->used;) {
      const uint32_t n = GetU32(buffer->records + at);
      out.emplace_back(buffer->records + at, buffer->records + at + n);
      at += n + 4;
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
       [](journal_internal::JournalBuffer& b, uint64_t at) { b.records[at + GetU32(b.records + at)] ^= 0x40; },
       "journal buffer: the lengths before offset"},
      {"a record of type 0",
       [](journal_internal::JournalBuffer& b, uint64_t at) { std::memset(b.records + at + 4, 0, 4); },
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
      for (uint64_t at = 0; at + 24 <= buffer->used; at += GetU32(buffer->records + at) + 4) starts.push_back(at);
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
  uint64_t left = capacity - 10 - used - (last.size() + 4);
  std::vector<Bytes> fill;
  for (uint32_t seed = 0; left != 0; ++seed) {
    uint64_t piece = std::min<uint64_t>(left, 60004);
    if (left - piece != 0 && left - piece < 24) piece = left - 24;
    fill.push_back(MakeRecord(kJournalSetNew, kOther, Bytes(piece - 24, static_cast<uint8_t>(seed))));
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
  const size_t copyAt = 4096 + 24 + second.size();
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
       older + ": the record at 4116 has the length 20, its trailing copy " + std::to_string(second.size() + 4)},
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
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a marker", FramedOne(Marker())},
      {"type 0", FramedOne(MakeRecord(0, kD))},
      {"type 16", FramedOne(MakeRecord(16, kD))},
      {"a length copy below the header", inner + Level(12)},
      {"a length copy beyond the largest record", inner + Level(0x40000000)},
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
