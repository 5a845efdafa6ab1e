// vm_recovery_test.cpp - what a VM finds after the one before it died, and
// what a VM says when its changes cannot reach the datafile.
//
// A crash is a child process that runs M lines on the datafile, has the
// write daemon complete a pass where the case says so, and ends with _exit:
// no release, no last pass, the journal and before-image files left as they
// are. The test process then starts a VM on the same datafile and looks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/db_journal.h"
#include "db/db_wd.h"
#include "platform/files.h"
#include "vm_test_support.h"

namespace orx::test {
namespace {

// One step of the crashing child: a line of M, a completed pass, or a wait
// until the journal holds everything appended so far on disk.
struct Step {
  enum Kind { kLine, kPass, kJournalSynced, kJournalFails, kPassRefused, kJournalEmptied, kLineFails } kind;
  const char* line = nullptr;
};
Step Line(const char* line) { return {Step::kLine, line}; }
Step Pass() { return {Step::kPass, nullptr}; }
Step Synced() { return {Step::kJournalSynced, nullptr}; }
// From here on every write to a journal file fails (a full disk).
Step JournalFails() { return {Step::kJournalFails, nullptr}; }
// A pass is asked for and must not complete.
Step PassRefused() { return {Step::kPassRefused, nullptr}; }
// The current journal file is cut to nothing under the running VM (damage
// from outside), after everything appended so far was written to it.
Step JournalEmptied() { return {Step::kJournalEmptied, nullptr}; }
// A line of M that must fail.
Step LineFails(const char* line) { return {Step::kLineFails, line}; }

// The text of a file ("" when it cannot be read).
std::string FileText(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::kRead)) return "";
  std::string text(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)), '\0');
  if (file.ReadAt(0, text.data(), text.size()) != static_cast<int64_t>(text.size())) return "";
  return text;
}

// Cuts the journal file the running VM writes to nothing, once everything
// appended so far is on disk. False when that cannot be done.
bool EmptyCurrentJournal() {
  if (!WaitJournalDurable(CurrentJournalPosition().appended, 20000)) return false;
  const std::string path = CurrentJournalPath();
  platform::File file;
  return !path.empty() && file.Open(path, platform::OpenMode::kReadWrite) && file.Truncate(0);
}

// Fails every write and sync of a journal file of recover.dat.
int FailJournal(const platform::file_faults::Event& event, void*) {
  if (event.operation == platform::file_faults::Operation::kTruncate) return 0;
  const std::string path = platform::file_faults::DescriptorPath(event.descriptor);
  return path.find("/recover.dat.2") != std::string::npos ? ENOSPC : 0;
}

class VMRecoveryTest : public VMTest {
 protected:
  VMRecoveryTest() : VMTest("recover.dat") {}
  void SetUp() override {}

  // Runs the steps in a child VM that then dies; true when every step did
  // what it should.
  void CrashAfter(const std::vector<Step>& steps) {
    path_ = dir_.File("recover.dat");
    if (!platform::FileExists(path_)) CreateDatabaseFile(path_, 2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      VMSettings s = CaptureSettings(path_);
      if (CreateOrvexletVM(&s) != 0) _exit(10);
      for (const Step& step : steps) {
        switch (step.kind) {
          case Step::kLine: {
            const Val v = Val::Str(step.line);
            if (s.Interface->Execute(v.v()) != VMStatusSuccess) _exit(11);
            break;
          }
          case Step::kPass:
            if (!WriteCheckpointAndWait(20000)) _exit(12);
            break;
          case Step::kJournalSynced:
            if (!WaitJournalDurable(CurrentJournalPosition().appended, 20000)) _exit(13);
            break;
          case Step::kJournalFails:
            platform::file_faults::SetObserver(&FailJournal, nullptr);
            break;
          case Step::kPassRefused:
            if (WriteCheckpointAndWait(3000)) _exit(14);
            break;
          case Step::kJournalEmptied:
            if (!EmptyCurrentJournal()) _exit(15);
            break;
          case Step::kLineFails: {
            const Val v = Val::Str(step.line);
            if (s.Interface->Execute(v.v()) == VMStatusSuccess) _exit(16);
            break;
          }
        }
      }
      _exit(0);  // the crash: nothing is released or written
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10 create, 11 a line failed, 12 no pass, 13 journal not synced, "
                                         "14 a pass ran, 15 journal not emptied, 16 a line ran";
  }

  // Removes the datafile and every file beside it, for the next case.
  void ClearFiles() {
    std::vector<std::string> names;
    platform::ListDirectory(dir_.path(), "recover.dat*", &names);
    for (const std::string& name : names) platform::RemoveFile(dir_.File(name));
  }

  std::vector<std::string> JournalFiles() {
    std::vector<std::string> names;
    platform::ListDirectory(dir_.path(), "recover.dat.????" "-??" "-??.*", &names);
    return names;
  }

  // A journal switch names the next file in the current one's header,
  // creates it and only then writes its header: this leaves what a crash in
  // between leaves, a newest file without a header (and so without a record).
  void CutSwitchShort() {
    // Ranks above any file the child wrote, whatever today's date.
    const std::string next = "recover.dat.2999-12-31.001";
    for (const std::string& name : JournalFiles()) {
      platform::File file;
      ASSERT_TRUE(file.Open(dir_.File(name), platform::OpenMode::kReadWrite));
      uint8_t successor[journal_file_layout::kNameField] = {};
      ASSERT_EQ(file.ReadAt(journal_file_layout::kSuccessorOffset, successor, sizeof successor),
                static_cast<int64_t>(sizeof successor));
      if (successor[0] != 0) continue;  // only the current file names none
      ASSERT_EQ(file.WriteAt(journal_file_layout::kSuccessorOffset, next.data(), next.size()),
                static_cast<int64_t>(next.size()));
    }
    platform::File created;
    ASSERT_TRUE(created.Open(dir_.File(next), platform::OpenMode::kCreateNew));
  }

  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* expected;  // W $G(^A),",",$G(^B),",",$D(^C)
  };

  // Crashes after the case's steps (with a switch cut short at the end when
  // asked), starts again and looks at the globals twice: after the recovery
  // and after a second start.
  void CheckRecovery(const Case& c, bool switchCutShort) {
    ClearFiles();
    CrashAfter(c.steps);
    if (HasFatalFailure()) return;
    const std::vector<std::string> left = JournalFiles();
    ASSERT_FALSE(left.empty()) << "the crashed VM left no journal";
    if (switchCutShort) {
      CutSwitchShort();
      if (HasFatalFailure()) return;
    }
    Start(false);
    EXPECT_EQ(EvalText("$G(^A)_\",\"_$G(^B)_\",\"_$D(^C)"), c.expected);
    // The recovered journal is gone: what is there is the new VM's own
    // current file, a header and nothing more.
    const std::vector<std::string> now = JournalFiles();
    ASSERT_EQ(now.size(), 1u);
    platform::File current;
    ASSERT_TRUE(current.Open(dir_.File(now[0]), platform::OpenMode::kRead));
    EXPECT_EQ(current.Size(), 4096);
    // A second crash right after the recovery changes nothing.
    EXPECT_EQ(FreeOrvexletVM(), 0u);
    Start(false);
    EXPECT_EQ(EvalText("$G(^A)_\",\"_$G(^B)_\",\"_$D(^C)"), c.expected);
    FreeOrvexletVM();
  }

  static const std::vector<Case>& RecoveryCases();
};

const std::vector<VMRecoveryTest::Case>& VMRecoveryTest::RecoveryCases() {
  static const std::vector<Case> cases = {
      {"an open transaction that a pass wrote is undone",
       {Line("S ^A=1"), Pass(), Line("TSTART  S ^A=2,^B=2,^C=2"), Pass()},
       "1,,0"},
      {"a committed transaction no pass wrote is set again",
       {Line("S ^A=1"), Pass(), Line("TSTART  S ^A=2,^B=2 K ^A S ^A=3 TCOMMIT"), Synced()},
       "3,2,0"},
      {"a committed transaction a pass wrote half of is completed",
       {Line("TSTART  S ^A=2,^C(1)=1"), Pass(), Line("S ^B=2 K ^C TCOMMIT"), Synced()},
       "2,2,0"},
      {"a later SET outside a transaction is not undone by the one before",
       {Line("TSTART  S ^A=2 TCOMMIT"), Line("S ^A=3,^B=3"), Pass()},
       "3,3,0"},
      {"a rolled-back transaction that a pass wrote stays rolled back",
       {Line("S ^A=1"), Line("TSTART  S ^A=2,^B=2"), Pass(), Line("TROLLBACK"), Synced()},
       "1,,0"},
      {"an open transaction no pass wrote leaves nothing",
       {Line("S ^A=1"), Pass(), Line("TSTART  S ^A=2,^B=2"), Synced()},
       "1,,0"},
      {"no block reaches the datafile before its journal records are on disk",
       {Line("S ^A=1"), Pass(), JournalFails(), Line("TSTART  S ^A=2,^B=2"), PassRefused()},
       "1,,0"},
      {"nested levels commit as one",
       {Line("TSTART  S ^A=1 TSTART  S ^B=1 TCOMMIT"), Pass(), Line("S ^C=1 TCOMMIT"), Synced()},
       "1,1,1"},
      // TCOMMIT returns only once its records are in the journal file: a
      // kill the moment after loses nothing it acknowledged.
      {"a commit acknowledged just before the kill is there",
       {Line("S ^A=1"), Pass(), Line("TSTART  S ^A=2,^B=2 TCOMMIT")},
       "2,2,0"},
  };
  return cases;
}

TEST_F(VMRecoveryTest, EveryTransactionIsWholeOrAbsentAfterACrash) {
  for (const Case& c : RecoveryCases()) {
    SCOPED_TRACE(c.what);
    CheckRecovery(c, false);
    if (HasFatalFailure()) return;
  }
}

// The chain the crashed VM wrote ends before the file a cut-short switch
// left, and recovery must still read it.
TEST_F(VMRecoveryTest, ASwitchCutShortBeforeTheNewHeaderHidesNoTransaction) {
  for (const Case& c : RecoveryCases()) {
    SCOPED_TRACE(c.what);
    CheckRecovery(c, true);
    if (HasFatalFailure()) return;
  }
}

// Fails every write and sync of the before-image file with "no space".
int FailBeforeImage(const platform::file_faults::Event& event, void*) {
  if (event.operation == platform::file_faults::Operation::kTruncate) return 0;
  const std::string path = platform::file_faults::DescriptorPath(event.descriptor);
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".bij") == 0 ? ENOSPC : 0;
}

TEST_F(VMRecoveryTest, ChangesThatCannotBeWrittenAreReportedAndRecoveredLater) {
  ClearFiles();
  Start(false);
  ASSERT_EQ(Exec("S ^A=0"), VMStatusSuccess);
  ASSERT_TRUE(WriteCheckpointAndWait(20000));
  platform::file_faults::SetObserver(&FailBeforeImage, nullptr);
  ASSERT_EQ(Exec("TSTART  S ^A=1,^B=1 TCOMMIT"), VMStatusSuccess);
  EXPECT_FALSE(WriteCheckpointAndWait(20000));
  EXPECT_TRUE(WriteDaemonCannotWrite());
  // The job hears of it at its next change, with the reason.
  EXPECT_NE(Exec("S ^C=1"), VMStatusSuccess);
  EXPECT_EQ(Error(), "<DATABASE> *DATAFILE NOT WRITTEN, SEE THE LOG");
  // Reads still answer from memory.
  EXPECT_EQ(EvalText("$G(^A)_$G(^B)"), "11");
  // Release says the datafile misses changes and keeps what can mend it.
  EXPECT_EQ(FreeOrvexletVM(), 1u);
  platform::file_faults::SetObserver(nullptr, nullptr);
  EXPECT_FALSE(JournalFiles().empty());
  // With space back, the next start rolls the committed transaction forward.
  Start(false);
  EXPECT_EQ(EvalText("$G(^A)_\",\"_$G(^B)_\",\"_$D(^C)"), "1,1,0");
  EXPECT_FALSE(WriteDaemonCannotWrite());
  EXPECT_EQ(FreeOrvexletVM(), 0u);
}

// An open transaction whose journal was emptied under the VM cannot be
// rolled back. Neither a HALT nor a kill may let it become data: the VM that
// ends with it says so (release answers 1, a log line), and the next start
// refuses the datafile with a reason that names the journal, instead of
// showing the uncommitted values.
TEST_F(VMRecoveryTest, AnOpenTransactionThatCannotBeRolledBackNeverBecomesData) {
  const std::string log = dir_.File("recover.dat.log");
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "halted");
    ClearFiles();
    if (killed) {
      CrashAfter({Line("S ^A(1)=\"old\""), Pass(), Line("TSTART  S ^A(1)=\"new1\",^B(1)=1"), Pass(),
                  JournalEmptied(), LineFails("TROLLBACK")});
      if (HasFatalFailure()) return;
    } else {
      CreateDatabaseFile(dir_.File("recover.dat"), 2);
      Start(false);
      ASSERT_EQ(Exec("S ^A(1)=\"old\""), VMStatusSuccess);
      ASSERT_EQ(Exec("TSTART  S ^A(1)=\"new1\",^B(1)=1"), VMStatusSuccess);
      ASSERT_TRUE(WriteCheckpointAndWait(20000));  // part of it is in the datafile
      ASSERT_TRUE(EmptyCurrentJournal());
      EXPECT_NE(Exec("TROLLBACK"), VMStatusSuccess);
      EXPECT_EQ(EvalText("$TL"), "1");
      EXPECT_EQ(FreeOrvexletVM(), 1u);
      EXPECT_NE(FileText(log).find("could not roll it back"), std::string::npos) << FileText(log);
    }
    VMSettings settings = CaptureSettings(path_);
    EXPECT_EQ(CreateOrvexletVM(&settings), 2u) << FileText(log);
    const std::string text = FileText(log);
    EXPECT_NE(text.find("is damaged"), std::string::npos) << text;
    EXPECT_NE(text.find("recover.dat.2"), std::string::npos) << text;
    // A refused start changes nothing: the next one is refused too.
    settings = CaptureSettings(path_);
    EXPECT_EQ(CreateOrvexletVM(&settings), 2u);
    settings = CaptureSettings(path_);
    settings.ReadOnly = 1;
    EXPECT_EQ(CreateOrvexletVM(&settings), 2u);
    // Taking the datafile as it stands is the owner's decision, made by
    // removing the files the reason names.
    std::vector<std::string> names;
    platform::ListDirectory(dir_.path(), "recover.dat.*", &names);
    for (const std::string& name : names) {
      if (name != "recover.dat.log") platform::RemoveFile(dir_.File(name));
    }
    Start(false);
    FreeOrvexletVM();
  }
}

// A changed byte inside a journal record of the transaction (here its
// stamp, which would make the record look like another transaction's)
// refuses the whole rollback: nothing is undone and the transaction stays
// open, rather than some of its changes going back and others staying.
TEST_F(VMRecoveryTest, AChangedByteInAJournalRecordRefusesTheWholeRollback) {
  ClearFiles();
  CreateDatabaseFile(dir_.File("recover.dat"), 2);
  Start(false);
  ASSERT_EQ(Exec("S ^A=\"a\""), VMStatusSuccess);
  ASSERT_EQ(Exec("TSTART  S ^A=\"b\",^B(1)=1"), VMStatusSuccess);
  ASSERT_TRUE(WaitJournalDurable(CurrentJournalPosition().appended, 20000));
  {
    // The newest record, the SET of ^B(1): its stamp's first byte changed.
    platform::File file;
    ASSERT_TRUE(file.Open(CurrentJournalPath(), platform::OpenMode::kReadWrite));
    const int64_t size = file.Size();
    uint8_t trailer[journal_layout::kFrameTrailer];
    ASSERT_EQ(file.ReadAt(size - sizeof trailer, trailer, sizeof trailer), static_cast<int64_t>(sizeof trailer));
    uint32_t n = 0;
    std::memcpy(&n, trailer + journal_layout::kFrameLengthCopyOffset, 4);
    const int64_t stampAt = size - static_cast<int64_t>(sizeof trailer) - n + journal_layout::kStampOffset;
    uint8_t byte = 0;
    ASSERT_EQ(file.ReadAt(stampAt, &byte, 1), 1);
    byte ^= 0x01;
    ASSERT_EQ(file.WriteAt(stampAt, &byte, 1), 1);
  }
  EXPECT_NE(Exec("TROLLBACK"), VMStatusSuccess);
  EXPECT_NE(Error().find("<DATABASE>"), std::string::npos) << Error();
  EXPECT_NE(Error().find("does not match its check"), std::string::npos) << Error();
  EXPECT_EQ(EvalText("$TL_\",\"_$G(^A)_\",\"_$D(^B(1))"), "1,b,1");
  EXPECT_EQ(FreeOrvexletVM(), 1u);
}

// A commit is acknowledged only once its records are in the journal file:
// when they cannot be written, TCOMMIT says so instead of returning as if
// the transaction were safe. The transaction has ended for the job all the
// same, and its records wait in the buffer for the journal to take them.
TEST_F(VMRecoveryTest, ACommitWhoseRecordsCannotBeWrittenIsNotAcknowledged) {
  ClearFiles();
  CreateDatabaseFile(dir_.File("recover.dat"), 2);
  Start(false);
  ASSERT_EQ(Exec("TSTART  S ^A=1"), VMStatusSuccess);
  platform::file_faults::SetObserver(&FailJournal, nullptr);
  EXPECT_NE(Exec("TCOMMIT"), VMStatusSuccess);
  EXPECT_EQ(Error(), "<DATABASE> *JOURNAL NOT WRITTEN, SEE THE LOG");
  EXPECT_EQ(EvalText("$TL_\",\"_$G(^A)"), "0,1");
  platform::file_faults::SetObserver(nullptr, nullptr);
  // With space back the journal takes the records, and a commit succeeds.
  EXPECT_TRUE(WaitJournalDurable(CurrentJournalPosition().appended, 20000));
  FreeOrvexletVM();
}

// Every kind of change meets the same error while the datafile cannot be
// written, with the place of its own path, and changes nothing.
TEST_F(VMRecoveryTest, EveryChangeIsRefusedAlikeWhileTheDatafileCannotBeWritten) {
  ClearFiles();
  Start(false);
  ASSERT_EQ(Exec("S ^A=1,^A(1)=1,^A(2)=2,^B=0"), VMStatusSuccess);
  ASSERT_TRUE(WriteCheckpointAndWait(20000));
  platform::file_faults::SetObserver(&FailBeforeImage, nullptr);
  ASSERT_EQ(Exec("S ^C=1"), VMStatusSuccess);
  EXPECT_FALSE(WriteCheckpointAndWait(20000));
  ASSERT_TRUE(WriteDaemonCannotWrite());
  const struct {
    const char* line;
    const char* place;
  } changes[] = {
      {"S ^B=1", "orx_global*211"},
      {"K ^A", "db_gbl_tree_del*865"},
      {"K ^A(1)", "db_gbl_tree_del*865"},
      {"KVALUE ^A", "db_gbl_tree_del*1151"},
      {"KSUBSCRIPTS ^A", "db_gbl_tree_del*1315"},
      {"S %=$I(^B)", "orx_global*211"},
      {"S $BIT(^E,3)=1", "orx_global*211"},
      {"M ^D=^A", "orx_global*211"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Exec(c.line), VMStatusError);
    EXPECT_EQ(Error(), "<DATABASE> *DATAFILE NOT WRITTEN, SEE THE LOG");
    EXPECT_EQ(EvalText("$VIEW(\"ERR\",1)"), c.place);
  }
  // Nothing changed, and reads still answer from memory.
  EXPECT_EQ(EvalText("$G(^A)_\",\"_$G(^A(1))_\",\"_$G(^B)_\",\"_$D(^D)_$D(^E)_\",\"_$G(^C)"), "1,1,0,00,1");
  platform::file_faults::SetObserver(nullptr, nullptr);
  ASSERT_TRUE(WriteCheckpointAndWait(20000));
  EXPECT_FALSE(WriteDaemonCannotWrite());
  for (const auto& c : changes) EXPECT_EQ(Exec(c.line), VMStatusSuccess) << c.line << ": " << Error();
  EXPECT_EQ(FreeOrvexletVM(), 0u);
}

TEST_F(VMRecoveryTest, ADaemonThatFailedWritesAgainOnceSpaceReturns) {
  ClearFiles();
  Start(false);
  platform::file_faults::SetObserver(&FailBeforeImage, nullptr);
  ASSERT_EQ(Exec("S ^A=1"), VMStatusSuccess);
  EXPECT_FALSE(WriteCheckpointAndWait(20000));
  EXPECT_TRUE(WriteDaemonCannotWrite());
  platform::file_faults::SetObserver(nullptr, nullptr);
  // ZSYNC asks for a pass; the failed daemon also tries again by itself.
  ASSERT_EQ(Exec("ZSYNC"), VMStatusSuccess);
  EXPECT_TRUE(WriteCheckpointAndWait(20000));
  EXPECT_FALSE(WriteDaemonCannotWrite());
  EXPECT_EQ(Exec("S ^B=1"), VMStatusSuccess);
  EXPECT_EQ(FreeOrvexletVM(), 0u);
  Start(false);
  EXPECT_EQ(EvalText("$G(^A)_$G(^B)"), "11");
  FreeOrvexletVM();
}

}  // namespace
}  // namespace orx::test
