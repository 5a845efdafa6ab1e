// Journal records as the builders hand them to JournalAppend: the golden
// bytes of the KILL records (type 10 without a value, type 7 with the old
// value), the JournalReference inside them, the journaling switch, and the
// append branch taken while no journal daemon runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "db/db_journal.h"
#include "db/rt_gbl_key.h"
#include "interp/rt_linear.h"
#include "platform/threads.h"
#include "rt_error.h"
#include "rt_var.h"
#include "../interp/reference_test_support.h"

namespace orx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PushReference;

const ORXValue* Str(const std::string& s) { return MakeStringValue(s.data(), static_cast<uint32_t>(s.size())); }

void PutU32(Bytes& b, uint32_t x) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutU64(Bytes& b, uint64_t x) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The header the builders write on this thread for this job.
Bytes Header(uint32_t length, uint32_t type, uint64_t stamp) {
  Bytes b;
  PutU32(b, length);
  PutU32(b, type);
  PutU32(b, platform::CurrentThreadId());
  PutU64(b, stamp);
  return b;
}

class JournalRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    mark_ = MarkStringStack();
    job_ = CreateJobRecord();
    job_->journalSwitch = 1;
    job_->transactionStamp = 0x1122334455667788ull;
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void* context) {
          static_cast<std::vector<Bytes>*>(context)->emplace_back(record, record + length);
        },
        &appended_);
  }
  void TearDown() override {
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    RestoreStringStack(mark_);
    ReleaseJobRecord();
  }

  StringStackMark mark_ = nullptr;
  JobRecord* job_ = nullptr;
  std::vector<Bytes> appended_;
};

// ^X(1,"ab") without a namespace: the job's current namespace is recorded.
const Bytes kReferenceX1ab = {4,    0,    '%',  'S',  'Y',  'S',  // namespace
                              1,    0,    'X',                    // global name
                              2,                                  // subscript count
                              0x03, 0x81, 0x41, 0x31,             // 1
                              0x03, 0xFF, 'a',  'b'};             // "ab"

TEST_F(JournalRecordTest, KillWithoutValueGoldenBytes) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  JournalKill(ref, nullptr, 0);
  ASSERT_EQ(appended_.size(), 1u);
  Bytes expected = Header(20 + static_cast<uint32_t>(kReferenceX1ab.size()), 10, 0x1122334455667788ull);
  expected.insert(expected.end(), kReferenceX1ab.begin(), kReferenceX1ab.end());
  EXPECT_EQ(appended_[0], expected);
  EXPECT_EQ(appended_[0].size(), 38u);
}

TEST_F(JournalRecordTest, KillWithValueGoldenBytes) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  struct Case {
    const char* what;
    const ORXValue* old;
    Bytes image;
  } cases[] = {
      {"string", Str("hello"), {5, 0, 'h', 'e', 'l', 'l', 'o'}},
      {"empty string", Str(""), {0, 0}},
      {"int32", PushInt32(-2), {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", PushInt64(1LL << 40), {0xFE, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"double", MakeDoubleValue(0.5), {0xFD, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
  };
  for (const Case& c : cases) {
    appended_.clear();
    JournalKillValue(ref, c.old, nullptr, 0);
    ASSERT_EQ(appended_.size(), 1u) << c.what;
    const uint32_t length = static_cast<uint32_t>(20 + kReferenceX1ab.size() + c.image.size());
    Bytes expected = Header(length, 7, 0x1122334455667788ull);
    expected.insert(expected.end(), kReferenceX1ab.begin(), kReferenceX1ab.end());
    expected.insert(expected.end(), c.image.begin(), c.image.end());
    EXPECT_EQ(appended_[0], expected) << c.what;
  }
}

TEST_F(JournalRecordTest, AGivenKeyIsCopiedAsItStands) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  uint8_t key[kKeyBufferSize];
  const int32_t length = EncodeReferenceKey(ref, key);
  JournalKill(ref, key, length);
  JournalKill(ref, nullptr, 0);
  ASSERT_EQ(appended_.size(), 2u);
  EXPECT_EQ(appended_[0], appended_[1]);

  // The key is the caller's: a different one given is what is recorded.
  uint8_t other[] = {0x03, 0x81, 0x41, 0x39, 0x02, 0x80, 0x00};  // 9, 0
  appended_.clear();
  JournalKill(ref, other, sizeof other);
  ASSERT_EQ(appended_.size(), 1u);
  const Bytes& r = appended_[0];
  ASSERT_EQ(r.size(), 20u + 10u + sizeof other);
  EXPECT_EQ(r[20 + 9], 2);  // the reference's own count
  EXPECT_EQ(Bytes(r.end() - sizeof other, r.end()), Bytes(other, other + sizeof other));
}

TEST_F(JournalRecordTest, ReferenceNamespaceNameAndNoSubscripts) {
  uint8_t out[kMaxJournalReference];
  struct Case {
    const char* what;
    const ORXValue* nameSpace;
    const ORXValue* name;
    std::vector<const ORXValue*> subscripts;
    Bytes expected;
  } cases[] = {
      {"own namespace, no subscripts", Str("USER"), Str("Glob"), {}, {4, 0, 'U', 'S', 'E', 'R', 4, 0, 'G', 'l', 'o', 'b', 0}},
      {"empty string subscript", Str("A"), Str("Z"), {Str("")}, {1, 0, 'A', 1, 0, 'Z', 1, 0x00}},
      {"zero and a negative number", Str("A"), Str("Z"), {PushInt32(0), PushInt32(-1)},
       {1, 0, 'A', 1, 0, 'Z', 2, 0x02, 0x80, 0x00, 0x03, 0x01, 0x7B, 0x39}},
  };
  for (const Case& c : cases) {
    const ORXValue* ref = PushReference(c.nameSpace, c.name, c.subscripts);
    const uint32_t n = BuildJournalReference(out, ref, nullptr, 0);
    EXPECT_EQ(Bytes(out, out + n), c.expected) << c.what;
  }

  // A reference without a namespace takes the job's current one, whatever it is.
  job_->namespaceLength = 3;
  std::memcpy(job_->namespaceName, "APP", 3);
  const uint32_t n = BuildJournalReference(out, PushReference(nullptr, Str("Q"), {}), nullptr, 0);
  EXPECT_EQ(Bytes(out, out + n), Bytes({3, 0, 'A', 'P', 'P', 1, 0, 'Q', 0}));
}

TEST_F(JournalRecordTest, NothingIsWrittenWhileTheSwitchIsOff) {
  job_->journalSwitch = 0;
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1)});
  JournalKill(ref, nullptr, 0);
  JournalKillValue(ref, Str("v"), nullptr, 0);
  EXPECT_TRUE(appended_.empty());
}

TEST_F(JournalRecordTest, EncodingErrorsOfTheSubscriptsPassThrough) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {Str(std::string(251, 's'))});
  const StringStackMark before = MarkStringStack();
  try {
    JournalKill(ref, nullptr, 0);
    ADD_FAILURE() << "a 251-byte subscript was journaled";
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Subscript));
    EXPECT_STREQ(GetErrorState().place, "rt_gbl_key_encode*653");
  }
  EXPECT_EQ(MarkStringStack(), before);
  EXPECT_TRUE(appended_.empty());
}

TEST_F(JournalRecordTest, WithoutAJournalDaemonAnAppendReturnsAtOnce) {
  ASSERT_FALSE(JournalDaemonRunning());
  // The marker of a job entering its outermost transaction goes the same way.
  JournalAppendJobMark(4242);
  ASSERT_EQ(appended_.size(), 1u);
  Bytes expected;
  PutU32(expected, 20);
  PutU32(expected, 14);
  PutU32(expected, 4242);
  PutU64(expected, 0);
  EXPECT_EQ(appended_[0], expected);

  // A record appended many times over never fills anything: there is no
  // buffer to wait for while no daemon runs.
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1)});
  for (int i = 0; i < 100000; ++i) JournalKill(ref, nullptr, 0);
  EXPECT_EQ(appended_.size(), 100001u);
}

}  // namespace
}  // namespace orx
