// journal_rollback_test_support.cpp - the bodies of the rollback tests'
// records and fixture.
#include "journal_rollback_test_support.h"

namespace orx::journal_rollback_testing {

// Builds journal records byte by byte for rollback tests, puts them into journal files, and checks
// the state a rollback leaves. The record builders join a reference and value images or counted
// strings into a payload, which MakeRecord puts behind a 20-byte header; WriteJournal then frames
// the records and writes the file. The fixture reaches its instance through the static current_,
// because the append hook and the filter are plain functions. SetUp must run first, then
// EnterTransaction, which empties the captured appends so that the later checks count just what
// the rollback appended.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Layout: u16 length and namespace, u16 length and name, one byte for the number of subscripts,
// then the encoded key. With "%SYS" and "A" the key starts at offset 10 (2+4+2+1+1).
Bytes Reference(const std::vector<Sub>& subs, const std::string& name, const std::string& ns) {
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
  // The guard must outlive the copy in the return statement, since v is a pointer to the pushed
  // value.
  StringStackGuard stack;
  const ORXValue* v = PushSub(value);
  return Bytes(ValueBytes(v), ValueBytes(v) + ValueSize(v));
}

// A little-endian u16 length before the text: "abc" becomes 03 00 61 62 63.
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

Bytes SetNew(uint64_t stamp, const std::vector<Sub>& subs, const Sub& value,
             const std::string& ns) {
  return MakeRecord(kJournalSetNew, stamp, Reference(subs, "A", ns) + Image(value));
}

Bytes KillNoValue(uint64_t stamp, const std::vector<Sub>& subs) {
  return MakeRecord(kJournalKill, stamp, Reference(subs));
}

Bytes SetReplace(uint64_t stamp, const std::vector<Sub>& subs, const Sub& old, const Sub& now,
                 const std::string& name) {
  return MakeRecord(kJournalSetReplace, stamp, Reference(subs, name) + Image(old) + Image(now));
}

Bytes KillValueRecord(uint64_t stamp, const std::vector<Sub>& subs, const Sub& old) {
  return MakeRecord(kJournalKillValue, stamp, Reference(subs) + Image(old));
}

// Four counted strings follow the reference, 5+3+3+6 = 17 bytes with these texts.
Bytes SetDelta(uint64_t stamp, const std::vector<Sub>& subs) {
  return MakeRecord(kJournalSetDelta, stamp,
                    Reference(subs) + Counted("abc") + Counted("X") + Counted("d") + Counted("efgh"));
}

// Here the six fixed bytes come before the reference; in the other builders the reference leads
// the payload.
Bytes SetBit(uint64_t stamp, const std::vector<Sub>& subs) {
  Bytes payload;
  PutU32(payload, 3);
  payload.push_back(0);  // old bit
  payload.push_back(1);  // new bit
  return MakeRecord(kJournalSetBit, stamp, payload + Reference(subs));
}

// The target is ^C without subscripts, so Present(), which reads ^A, does not show its undo.
Bytes Increment(uint64_t stamp, const Sub& result) {
  return MakeRecord(kJournalIncrement, stamp, Reference({}, "C") + Image(result));
}

Bytes BackupMark() {
  Bytes payload(21, 0);
  payload[0] = 1;
  return MakeRecord(kJournalBackupMark, 0, payload);
}

void JournalRollbackTest::SetUp() {
  JournalTreeTest::SetUp();
  // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
  // tested again here.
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
        // Pushed together with the record, so index i in both vectors means the same append.
        current_->bufferLockAtAppend_.push_back(SpinLockAt(kMutexJournal)->owner.load());
      },
      nullptr);
  stamp_testing::SetStampClock([] { return kClockSeconds; });
}

void JournalRollbackTest::TearDown() {
  stamp_testing::SetStampClock(nullptr);
  // The hook dereferences current_, so it is removed before current_ becomes null.
  db_journal_testing::SetAppendHook(nullptr, nullptr);
  SetJournalDaemonRunning(false);
  FreeJournalBuffer();
  ReleaseJobTable();
  ReleaseThreadSpinLocks(CurrentLockOwnerId());
  gNakedValid = savedNakedValid_;
  current_ = nullptr;
  JournalTreeTest::TearDown();
}

std::string JournalRollbackTest::Name(int day, int seq) {
  char tail[32];
  // Zero padding makes names sort by day and sequence: Name(5, 2) ends in "2024-01-05.002".
  std::snprintf(tail, sizeof tail, "2024-01-%02d.%03d", day, seq);
  return JournalPrefix() + tail;
}

// The body is written unframed and unchecked, so a test can pass damaged records or trailers.
void JournalRollbackTest::WriteRaw(const std::string& path, const std::string& predecessor, const Bytes& body,
                                   const std::string& successor, uint64_t stamp) {
  const Bytes all = MakeHeader(predecessor, successor, stamp) + body;
  platform::testing::WriteTextFile(path, std::string(all.begin(), all.end()));
}

void JournalRollbackTest::WriteJournal(const std::string& name, const std::string& predecessor,
                                       const std::vector<Bytes>& records, const std::string& successor,
                                       uint64_t stamp) {
  WriteRaw(JournalPath(name), predecessor, journal_testing::Framed(records), successor, stamp);
}

std::string JournalRollbackTest::Present() {
  std::string s;
  for (int i = 1; i <= 6; ++i) {
    // Tests whether a value exists, not its content: a node holding an empty string still counts.
    if (Value({i})) s += static_cast<char>('0' + i);
  }
  return s;
}

void JournalRollbackTest::PutAll(const std::string& digits) {
  // (A KILL of a global that does not exist would be journaled.)
  if (Root("A", false) != 0) Kill("A", {});
  for (char c : digits) Put({c - '0'}, std::string("was") + c);
}

void JournalRollbackTest::EnterTransaction(uint64_t stamp, uint32_t tlevel) {
  job_->transactionStamp = stamp;
  job_->tlevel = tlevel;
  PublishJobTransactionLevel(tlevel);
  SetJobTransactionStamp(job_->jobNumber, stamp);
  // The mark is appended when MarkJobInTransaction returns 0; whatever reached the hook by then is
  // dropped below.
  if (MarkJobInTransaction(job_->jobNumber) == 0) JournalAppendJobMark(platform::CurrentThreadId());
  appended_.clear();
  bufferLockAtAppend_.clear();
}

void JournalRollbackTest::ExpectBookkeeping(uint64_t stamp, uint32_t journalSwitch) {
  EXPECT_EQ(job_->tlevel, 0u);
  EXPECT_EQ(job_->transactionStamp, 0u);
  EXPECT_EQ(job_->journalSwitch, journalSwitch);
  EXPECT_EQ(gNakedValid, 1u);
  EXPECT_EQ(PublishedJobTransactionLevel(), 0u);
  EXPECT_EQ(CountJobsInTransaction(), 0);
  JobSlot slot;
  ASSERT_TRUE(ReadJobSlot(0, &slot));
  EXPECT_EQ(uint64_t{slot.transactionStamp}, 0u);
  // Must be an ASSERT, because element 0 of both vectors is read below.
  ASSERT_EQ(appended_.size(), 1u) << "the undo journaled itself, or no rollback record";
  const Bytes& r = appended_[0];
  // A bare header without payload: length, type and thread of 4 bytes each, then the 8-byte stamp
  // at offset 12.
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(GetU32(r.data()), 20u);
  EXPECT_EQ(GetU32(r.data() + 4), uint32_t{kJournalRollback});
  EXPECT_EQ(GetU32(r.data() + 8), platform::CurrentThreadId());
  EXPECT_EQ(GetU64(r.data() + 12), stamp);
  EXPECT_EQ(bufferLockAtAppend_[0], 0u) << "lock 5 was still held at the append";
  for (int32_t slotIndex = 0; slotIndex < kSpinLockCount; ++slotIndex)
    EXPECT_EQ(SpinLockAt(slotIndex)->owner.load(), 0u) << "spin lock " << slotIndex << " kept";
}

// Expects journalSwitch and gNakedValid at the 1 that SetUp gave them, and relies on
// EnterTransaction having emptied appended_.
void JournalRollbackTest::ExpectTransactionKept(uint64_t stamp, uint32_t tlevel) {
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

// The text is stored behind a u16 length, so it is read by count and not up to a terminator;
// length 0 gives an empty string.
std::string JournalRollbackTest::ZErrorText() {
  uint16_t length = 0;
  std::memcpy(&length, GetErrorState().zerror, 2);
  return std::string(reinterpret_cast<const char*>(GetErrorState().zerror + 2), length);
}

// Reads the tree and both lock owners at the moment of the call, then returns filterAnswer_, which
// a test can change from its default of 1.
uint32_t JournalRollbackTest::Noting(int32_t database) {
  current_->seen_.push_back({current_->Present(), database, current_->job_->journalSwitch, gNakedValid,
                             SpinLockAt(kMutexJournal)->owner.load(), SpinLockAt(kMutexJournalFile)->owner.load()});
  return current_->filterAnswer_;
}

// One entry per Noting call, in call order, with repeats kept.
std::vector<std::string> JournalRollbackTest::PresentSeen() const {
  std::vector<std::string> out;
  for (const Seen& s : seen_) out.push_back(s.present);
  return out;
}

}  // namespace orx::journal_rollback_testing
