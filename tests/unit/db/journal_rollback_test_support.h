// journal_rollback_test_support.h - what the rollback tests share: journal
// records laid out as the builders lay them out, and a fixture with a
// datafile, its tree and its journal directory, a transaction entered by
// hand, and checks of the bookkeeping a rollback finishes. The bodies are
// in journal_rollback_test_support.cpp.
#pragma once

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
#include "core/rt_dev_con.h"
#include "db/orx_naked.h"
#include "interp/rt_transact.h"
#include "journal_test_support.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"
#include "tree_test_support.h"

namespace orx::journal_rollback_testing {

using journal_testing::Bytes;
using journal_testing::FramedWithCopy;
using journal_testing::GetU32;
using journal_testing::GetU64;
using journal_testing::JournalTreeTest;
using journal_testing::kTrailer;
using journal_testing::MakeHeader;
using journal_testing::MakeRecord;
using journal_testing::PutU16;
using journal_testing::PutU32;
using journal_testing::RefreshCheck;
using tree_testing::EncodeKey;
using tree_testing::ExpectRaise;
using tree_testing::PushSub;
using tree_testing::Sub;

inline constexpr uint64_t kStamp = 0x6543210000000005ull;  // the transaction rolled back
inline constexpr uint64_t kOther = 0x6543210000000009ull;  // another job's transaction

// ---------------------------------------------------------------------------
// Records as the builders lay them out.

Bytes operator+(Bytes a, const Bytes& b);

// The JournalReference of ^name(subs) in a namespace.
Bytes Reference(const std::vector<Sub>& subs, const std::string& name = "A", const std::string& ns = "%SYS");

Bytes Image(const Sub& value);

Bytes Counted(const std::string& text);

Bytes Level(uint32_t tlevel);

inline Bytes TStart(uint64_t stamp) { return MakeRecord(kJournalTStart, stamp); }
inline Bytes TStartNested(uint64_t stamp, uint32_t before) {
  return MakeRecord(kJournalTStartNested, stamp, Level(before));
}
inline Bytes TCommit(uint64_t stamp, uint32_t before) { return MakeRecord(kJournalTCommit, stamp, Level(before)); }
inline Bytes RolledBack(uint64_t stamp) { return MakeRecord(kJournalRollback, stamp); }
inline Bytes Marker() { return MakeRecord(kJournalMarker, 0); }
Bytes SetNew(uint64_t stamp, const std::vector<Sub>& subs, const Sub& value = "new",
             const std::string& ns = "%SYS");
Bytes KillNoValue(uint64_t stamp, const std::vector<Sub>& subs);
Bytes SetReplace(uint64_t stamp, const std::vector<Sub>& subs, const Sub& old, const Sub& now,
                 const std::string& name = "A");
// A name of 32 bytes, longer than any global's: a SET cannot find or create
// its root.
inline const std::string kImpossibleName(32, 'N');
Bytes KillValueRecord(uint64_t stamp, const std::vector<Sub>& subs, const Sub& old);
Bytes SetDelta(uint64_t stamp, const std::vector<Sub>& subs);
Bytes SetBit(uint64_t stamp, const std::vector<Sub>& subs);
Bytes Increment(uint64_t stamp, const Sub& result);
Bytes BackupMark();

// A record followed by its trailer (check, length copy).
inline Bytes FramedOne(const Bytes& record) { return journal_testing::Framed({record}); }

// ---------------------------------------------------------------------------

class JournalRollbackTest : public JournalTreeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static constexpr int32_t kClockSeconds = 1700000000;

  // prefix + "2024-01-<day>.<seq>"
  static std::string Name(int day, int seq = 1);
  // A journal file of the journal directory: header, then the body's bytes.
  void WriteRaw(const std::string& path, const std::string& predecessor, const Bytes& body,
                const std::string& successor = "", uint64_t stamp = 1);
  void WriteJournal(const std::string& name, const std::string& predecessor, const std::vector<Bytes>& records,
                    const std::string& successor = "", uint64_t stamp = 1);
  void UseJournal(const std::string& name) { SetCurrentJournalPath(JournalPath(name)); }

  // ^A(i) as the tests read and write it.
  void Put(const std::vector<Sub>& subs, const std::string& value) { Set("A", EncodeKey(subs), value); }
  std::optional<std::string> Value(const std::vector<Sub>& subs) { return Get("A", EncodeKey(subs)); }
  // Which of ^A(1) .. ^A(6) hold a value, as digits ("136").
  std::string Present();
  // ^A holds exactly ^A(d) = "was<d>" for each digit d.
  void PutAll(const std::string& digits);

  // The job inside a transaction of `stamp`, entered in the job table.
  void EnterTransaction(uint64_t stamp, uint32_t tlevel = 1);

  // What every rollback leaves behind: no transaction, the switches as they
  // were, one type-8 record of `stamp` appended after lock 5 was given up,
  // no spin lock held.
  void ExpectBookkeeping(uint64_t stamp, uint32_t journalSwitch = 1);

  // What a rollback refused for missing or damaged records leaves: the
  // transaction as it was, the switches as they were, no rollback record,
  // no spin lock held.
  void ExpectTransactionKept(uint64_t stamp, uint32_t tlevel);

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
  static std::string ZErrorText();

  // The filters. Each notes what it sees at every record offered to it.
  struct Seen {
    std::string present;
    int32_t database;
    uint32_t journalSwitch;
    uint32_t nakedValid;
    uint32_t bufferLockOwner;
    uint32_t fileLockOwner;
  };
  static uint32_t Noting(int32_t database);
  std::vector<std::string> PresentSeen() const;

  static inline JournalRollbackTest* current_ = nullptr;
  JobRecord* job_ = nullptr;
  uint32_t savedNakedValid_ = 0;
  std::vector<Bytes> appended_;
  std::vector<uint32_t> bufferLockAtAppend_;
  std::vector<Seen> seen_;
  uint32_t filterAnswer_ = 1;
};

}  // namespace orx::journal_rollback_testing
