// The journal phase of a restore, over a journaled database driven by M
// lines, with the journal daemon running on its own thread. The "backup"
// is its mark appended to the journal as the backup writer appends it; what
// the block phase would put back is set by M lines outside transactions,
// which are not journaled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../interp/global_run_test_support.h"
#include "../interp/interruptible_thread_test_support.h"
#include "core/rt_dev_con.h"
#include "core/rt_spinlock.h"
#include "db/db_backup_format.h"
#include "db/db_journal.h"
#include "db/db_restore_journal.h"
#include "platform/threads.h"

namespace orx {
namespace {

using journal_testing::Bytes;
using journal_testing::GetU32;
using journal_testing::ParseJournalFile;
using journal_testing::ParsedJournal;

constexpr uint64_t kStamp = 0x5152535455565758ull;

template <typename F>
bool WaitFor(F condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class RestoreJournalTest : public test::GlobalRunTest {
 protected:
  // As while a write daemon takes checkpoints: TCOMMIT does not empty the
  // journal, which the checkpoints cut back instead.
  void SetUp() override {
    test::GlobalRunTest::SetUp();
    SetJournalCheckpointed(true);
  }
  void TearDown() override {
    SetJournalCheckpointed(false);
    test::GlobalRunTest::TearDown();
  }

  // The journal files of the datafile, oldest name first.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    const std::string prefix = JournalPrefix();
    for (const auto& entry : std::filesystem::directory_iterator(JournalDirectory())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) != ".tr") {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::map<std::string, Bytes> Journal() {
    std::map<std::string, Bytes> files;
    for (const std::string& name : Names()) files[name] = journal_testing::ReadFileBytes(JournalDirectory() + name);
    return files;
  }
  static void AppendMark(uint64_t stamp) {
    uint8_t mark[backup_layout::kMarkSize];
    EncodeBackupMark(mark, 1, stamp, "18.12.2026", platform::CurrentThreadId());
    JournalAppend(mark);
  }
  static void Switch() {
    const std::string old = CurrentJournalPath();
    SignalJournalDaemon(kJournalSwitch);
    ASSERT_TRUE(WaitFor([&] { return CurrentJournalPath() != old; })) << "no switch";
  }
  // Whether a journal file holds a record of the type.
  static bool Holds(const std::string& path, uint32_t type) {
    const ParsedJournal file = ParseJournalFile(path);
    for (const Bytes& r : file.records) {
      if (journal_testing::RecordType(r) == type) return true;
    }
    return false;
  }
  // Writes bytes into a journal file at an offset.
  static void Patch(const std::string& path, int64_t offset, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fseek(f, static_cast<long>(offset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  RestoreJournalResult Phase(uint64_t stamp, bool replay, bool skip, std::vector<int32_t> restored = {0}) {
    lines_.clear();
    RestoreJournalRequest request;
    request.backupStamp = stamp;
    request.replay = replay;
    request.skip = skip;
    request.report = &report_;
    request.restored = std::move(restored);
    job_->journalSwitch = 1;
    const RestoreJournalResult result = RestoreJournalPhase(request);
    EXPECT_EQ(job_->journalSwitch, 1u) << "the journal switch was not put back";
    return result;
  }

  std::vector<std::string> lines_;
  RestoreReport report_ = [this](const std::string& line) { lines_.push_back(line); };
};

TEST_F(RestoreJournalTest, SkipWritesItsLineAndLeavesTheJournal) {
  Run("TSTART  S ^A=1 TCOMMIT");
  FlushJournal();
  const auto before = Journal();
  const RestoreJournalResult r = Phase(kStamp, false, true);
  EXPECT_EQ(r.status, kRestoreDone);
  EXPECT_FALSE(r.discarded);
  EXPECT_EQ(lines_, std::vector<std::string>{"Journal phase skipped."});
  EXPECT_EQ(Journal(), before);
}

TEST_F(RestoreJournalTest, WithoutAnyJournalFile) {
  SignalJournalDaemon(kJournalStop);
  journalDaemon_.join();
  for (const std::string& name : Names()) ASSERT_EQ(std::remove((JournalDirectory() + name).c_str()), 0);

  RestoreJournalResult r = Phase(kStamp, true, false);
  EXPECT_EQ(r.status, kRestoreNoJournal);
  EXPECT_EQ(lines_, std::vector<std::string>{"Failed to find last journal file."});
  r = Phase(kStamp, false, false);
  EXPECT_EQ(r.status, kRestoreDone);
  EXPECT_FALSE(r.discarded);
  EXPECT_TRUE(lines_.empty());
}

// What the journal after the mark says, set again over what the backup
// held: committed work, $INCREMENT even where its transaction rolled back,
// SET $BIT outside transactions; not a rolled-back or unfinished
// transaction, not a database that was not restored.
TEST_F(RestoreJournalTest, ReplaySetsWhatStoodAfterTheMark) {
  Run("TSTART  S ^A=\"before\",^P=1,^Y=1 TCOMMIT");
  Run("TSTART  S ^Y=2 TROLLBACK");  // ended before the mark: the backup holds it
  Run("TSTART  S ^Y=3 TCOMMIT");
  Switch();
  AppendMark(kStamp + 1);  // another backup's mark
  Run("TSTART  S ^E=\"in backup\"");
  AppendMark(kStamp);  // taken inside a transaction that then rolls back
  Run("S ^E=\"later\" TROLLBACK");
  Switch();
  Run("TSTART  S ^A=\"after\",^B=2 K ^P TCOMMIT");
  Run("S $BIT(^H,5)=1");                       // outside: the stamp TCOMMIT left behind
  Run("TSTART  S ^C=3,X=$I(^N) TROLLBACK");    // rolled back, the increment kept
  Run("TSTART  S ^D=4");                       // never ends
  FlushJournal();
  job_->tlevel = 0;
  job_->transactionStamp = 0;
  PublishJobTransactionLevel(0);
  ClearJobTransaction(job_->jobNumber);

  struct Case {
    std::vector<int32_t> restored;
    bool applied;
  };
  for (const Case& c : {Case{{0}, true}, Case{{3}, false}, Case{{}, false}}) {
    SCOPED_TRACE(c.applied ? "restored" : "not restored");
    // The databases as the backup holds them.
    Run("K ^A,^B,^C,^D,^E,^H,^N,^P S ^A=\"before\",^P=1,^E=\"in backup\",^Y=3");
    FlushJournal();
    const auto journal = Journal();
    const RestoreJournalResult r = Phase(kStamp, true, false, c.restored);
    EXPECT_EQ(r.status, kRestoreDone);
    EXPECT_EQ(lines_, std::vector<std::string>{"Finish restoring."});
    EXPECT_EQ(Var("^A"), c.applied ? "after" : "before");
    EXPECT_EQ(Var("^B"), c.applied ? "2" : "<undefined>");
    EXPECT_EQ(Var("^P"), c.applied ? "<undefined>" : "1");
    EXPECT_EQ(Eval("$BIT($G(^H),5)"), c.applied ? "1" : "0");
    EXPECT_EQ(Var("^N"), c.applied ? "1" : "<undefined>");
    EXPECT_EQ(Var("^C"), "<undefined>");
    EXPECT_EQ(Var("^D"), "<undefined>");
    EXPECT_EQ(Var("^Y"), "3");
    EXPECT_EQ(Var("^E"), c.applied ? "<undefined>" : "in backup") << "the rolled-back transaction stays half there";
    EXPECT_EQ(Journal(), journal) << "a replay changes no journal file";
  }
}

TEST_F(RestoreJournalTest, ARollbackOutsideATransactionUndidWhatFollowedTheCommit) {
  Run("TSTART  S ^A=1 TCOMMIT");
  AppendMark(kStamp);
  Run("S $BIT(^H,2)=1 TROLLBACK");
  Run("S $BIT(^H,3)=1");
  Run("K ^H");
  EXPECT_EQ(Phase(kStamp, true, false).status, kRestoreDone);
  EXPECT_EQ(Eval("$BIT($G(^H),2)"), "0");
  EXPECT_EQ(Eval("$BIT($G(^H),3)"), "1");
}

TEST_F(RestoreJournalTest, TheMarkInTheJournalWithoutOptionsChangesNothing) {
  Run("TSTART  S ^A=1 TCOMMIT");
  AppendMark(kStamp);
  Run("TSTART  S ^A=2 TCOMMIT");
  FlushJournal();
  const auto journal = Journal();
  Run("S ^A=0");
  const RestoreJournalResult r = Phase(kStamp, false, false);
  EXPECT_EQ(r.status, kRestoreDone);
  EXPECT_FALSE(r.discarded);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(Var("^A"), "0");
  EXPECT_EQ(Journal(), journal);
}

TEST_F(RestoreJournalTest, ReplayWithoutTheMarkIsRefused) {
  Run("TSTART  S ^A=1 TCOMMIT");
  AppendMark(kStamp + 1);
  FlushJournal();
  const auto journal = Journal();
  Run("K ^A");
  const RestoreJournalResult r = Phase(kStamp, true, false);
  EXPECT_EQ(r.status, kRestoreNoMark);
  EXPECT_EQ(lines_, std::vector<std::string>{"Failed to find backup mark in journal."});
  EXPECT_EQ(Var("^A"), "<undefined>") << "nothing replayed";
  EXPECT_EQ(Journal(), journal);
}

TEST_F(RestoreJournalTest, WithoutTheMarkTheJournalIsDiscardedAndJournalingGoesOn) {
  Run("TSTART  S ^A=1");
  Switch();
  Run("S ^B=2 TCOMMIT");
  Run("S $BIT(^H,1)=1");
  Switch();
  Run("S $BIT(^H,2)=1");
  FlushJournal();
  const std::vector<std::string> names = Names();
  ASSERT_GE(names.size(), 2u);
  const std::string oldest = JournalDirectory() + names.front();

  const RestoreJournalResult r = Phase(kStamp, false, false);
  EXPECT_EQ(r.status, kRestoreDone);
  EXPECT_TRUE(r.discarded);
  EXPECT_EQ(lines_, std::vector<std::string>{"Finish restoring."});
  EXPECT_EQ(Names(), std::vector<std::string>{names.front()});
  EXPECT_EQ(journal_testing::ReadFileBytes(oldest).size(), 4096u);
  ASSERT_TRUE(ParseJournalFile(oldest).ok);
  EXPECT_EQ(ParseJournalFile(oldest).successor, "");

  // The daemon writes the journal again, into what is left of it.
  ASSERT_TRUE(WaitFor([&] { return CurrentJournalPath() == oldest; }));
  Run("S $BIT(^H,9)=1");
  FlushJournal();
  EXPECT_TRUE(WaitFor([&] { return Holds(oldest, kJournalSetBit); })) << "the SET $BIT did not reach the journal";
}

TEST_F(RestoreJournalTest, NamesInHeadersLeadNowhereElse) {
  Run("TSTART  S ^A=1 TCOMMIT");
  AppendMark(kStamp);
  Switch();
  FlushJournal();
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string oldest = JournalDirectory() + names[0];
  const std::string newest = JournalDirectory() + names[1];
  const auto journal = Journal();
  struct Case {
    const char* what;
    const std::string* file;
    int64_t field;
    std::string name;
  };
  const std::string unterminated = JournalPrefix() + "2026-12-18." + std::string(256 - JournalPrefix().size() - 11, '1');
  const Case cases[] = {
      {"successor up a folder", &newest, 260, "../x"},
      {"successor with a folder", &newest, 260, "/etc/passwd"},
      {"successor without its NUL", &newest, 260, unterminated},
      {"successor naming the file itself", &newest, 260, names[1]},
      {"predecessor up a folder", &oldest, 4, "../x"},
      {"predecessor naming its successor", &oldest, 4, names[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Patch(*c.file, c.field, c.name + std::string(256 - c.name.size(), '\0'));
    for (const bool replay : {true, false}) {
      const RestoreJournalResult r = Phase(kStamp, replay, false);
      EXPECT_EQ(r.status, kRestoreJournalOpen);
      ASSERT_EQ(lines_.size(), 1u);
      EXPECT_EQ(lines_[0].rfind("Failed to open journal file ", 0), 0u) << lines_[0];
    }
    Patch(*c.file, c.field, std::string(256, '\0'));  // both names were empty
  }
  EXPECT_EQ(Journal(), journal) << "a refused phase changed the journal";
}

TEST_F(RestoreJournalTest, DamagedLengthsAreReadFailures) {
  Run("TSTART  S ^A=1 TCOMMIT");
  Switch();
  AppendMark(kStamp);
  Run("TSTART  S ^A=2 TCOMMIT");
  FlushJournal();
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string oldest = JournalDirectory() + names[0];
  const std::string newest = JournalDirectory() + names[1];
  const Bytes newestBytes = journal_testing::ReadFileBytes(newest);
  const Bytes oldestBytes = journal_testing::ReadFileBytes(oldest);
  ASSERT_GT(oldestBytes.size(), 4096u);

  struct Case {
    const char* what;
    const std::string* file;
    int64_t offset;
    uint32_t length;
    bool replay;
  };
  const Case cases[] = {
      // Met by the backward search for the mark.
      {"the last length copy beyond any record", &newest, static_cast<int64_t>(newestBytes.size()) - 4, 0x7FFFFFF0u,
       false},
      {"the last length copy below a record header", &newest, static_cast<int64_t>(newestBytes.size()) - 4, 7u, true},
      // Met by the replay's forward walk from the oldest record.
      {"the first record's length too large", &oldest, 4096, 0xFFFFFFFFu, true},
      {"the first record's length unequal to its copy", &oldest, 4096, GetU32(oldestBytes.data() + 4096) + 4, true},
      // Framed soundly, but its thread field changed: the record does not
      // give its check.
      {"the first record's bytes unequal to its check", &oldest, 4096 + 8, GetU32(oldestBytes.data() + 4104) ^ 1u,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes original = journal_testing::ReadFileBytes(*c.file);
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &c.length, 4);
    Patch(*c.file, c.offset, bytes);
    Run("S ^A=0");
    const RestoreJournalResult r = Phase(kStamp, c.replay, false);
    EXPECT_EQ(r.status, kRestoreJournalRead);
    EXPECT_EQ(lines_, std::vector<std::string>{"Failed to read from journal."});
    EXPECT_EQ(Var("^A"), "0");
    Patch(*c.file, 0, std::string(original.begin(), original.end()));
  }
  EXPECT_EQ(Phase(kStamp, true, false).status, kRestoreDone) << "the journal was whole again";
  EXPECT_EQ(Var("^A"), "2");
}

TEST_F(RestoreJournalTest, ARecordThatCannotBeAppliedEndsTheReplay) {
  AppendMark(kStamp);
  Run("TSTART  S ^Q=\"kept\" TCOMMIT");
  FlushJournal();
  Bytes set;
  for (const Bytes& r : ParseJournalFile(CurrentJournalPath()).records) {
    if (journal_testing::RecordType(r) == kJournalSetNew) set = r;
  }
  ASSERT_FALSE(set.empty());
  // The same SET outside a transaction, its value image cut short by a byte.
  Bytes cut(set.begin(), set.end() - 1);
  const uint32_t length = static_cast<uint32_t>(cut.size());
  std::memcpy(cut.data(), &length, 4);
  std::memset(cut.data() + 12, 0, 8);
  JournalAppend(cut.data());
  Run("TSTART  S ^R=1 TCOMMIT");
  Run("K ^Q,^R");
  const RestoreJournalResult r = Phase(kStamp, true, false);
  EXPECT_EQ(r.status, kRestoreJournalApply);
  EXPECT_EQ(lines_, std::vector<std::string>{"Failed to apply journal record."});
  EXPECT_EQ(Var("^Q"), "kept") << "what was applied before stays";
  EXPECT_EQ(Var("^R"), "<undefined>");
}

TEST_F(RestoreJournalTest, AnInterruptPutsTheSwitchBackAndEndsTheReplay) {
  Run("TSTART  S ^A=1 TCOMMIT");
  AppendMark(kStamp);
  Run("TSTART  S ^A=2 TCOMMIT");
  FlushJournal();
  Run("S ^A=0");
  test::InterruptibleThread interruptible;
  for (const bool replay : {true, false}) {
    job_->journalSwitch = 1;
    SetBreakFlag(1);
    RestoreJournalRequest request;
    request.backupStamp = kStamp;
    request.replay = replay;
    EXPECT_THROW(RestoreJournalPhase(request), mexception);
    EXPECT_EQ(job_->journalSwitch, 1u);
    EXPECT_EQ(Var("^A"), "0");
  }
  // Nothing was left open or half done: the phase runs again.
  EXPECT_EQ(Phase(kStamp, true, false).status, kRestoreDone);
  EXPECT_EQ(Var("^A"), "2");
}

// The checkpoint trim after a write-daemon pass cuts the journal back to the
// pass's quiescent point, but never past the newest backup mark.
TEST_F(RestoreJournalTest, CheckpointTrimsKeepTheNewestMark) {
  Run("TSTART  S ^A=1 TCOMMIT");
  Switch();
  const std::string markFile = CurrentJournalPath();
  AppendMark(kStamp);
  Run("TSTART  S ^A=2 TCOMMIT");
  Switch();
  Run("TSTART  S ^A=3 TCOMMIT");
  FlushJournal();
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 3u);
  const std::string first = JournalDirectory() + names[0];

  RequestJournalCheckpointTrim(CurrentJournalPosition().appended);
  ASSERT_TRUE(WaitFor([&] { return access(first.c_str(), F_OK) != 0; })) << "the trim did not run";
  { SpinLockGuard trimDone(kMutexJournalFile); }  // the trim holds lock 6 throughout
  EXPECT_EQ(access(markFile.c_str(), F_OK), 0) << "the file holding the mark was trimmed";
  EXPECT_TRUE(Holds(markFile, kJournalBackupMark));
  EXPECT_EQ(ParseJournalFile(markFile).predecessor, "");
  Run("S ^A=0");
  EXPECT_EQ(Phase(kStamp, true, false).status, kRestoreDone);
  EXPECT_EQ(Var("^A"), "3");
}

// The trim a backup asks for (command 5) cuts at a "no transaction open"
// marker, but not at one that follows the newest backup mark.
TEST_F(RestoreJournalTest, TheBackupsTrimKeepsItsMark) {
  Run("TSTART  S ^A=1 TCOMMIT");
  JournalAppendJobMark(1);
  Run("TSTART  S ^A=2 TCOMMIT");
  AppendMark(kStamp);
  JournalAppendJobMark(1);  // a marker after the mark, flushed with it
  Run("TSTART  S ^A=3 TCOMMIT");
  FlushJournal();
  const std::string current = CurrentJournalPath();
  ASSERT_TRUE(Holds(current, kJournalTStart));
  const size_t before = ParseJournalFile(current).records.size();
  SignalJournalDaemon(kJournalTrim);
  ASSERT_TRUE(WaitFor([&] {
    const ParsedJournal file = ParseJournalFile(CurrentJournalPath());
    return file.ok && file.records.size() < before;
  })) << "the trim did not run";
  EXPECT_TRUE(Holds(CurrentJournalPath(), kJournalBackupMark));
  Run("S ^A=0");
  EXPECT_EQ(Phase(kStamp, true, false).status, kRestoreDone);
  EXPECT_EQ(Var("^A"), "3");
}

}  // namespace
}  // namespace orx
