// Journal records as the builders hand them to JournalAppend: the golden
// bytes of every record type the builders write (KILL 10 and 7, SET 11, 4
// and 12 with the delta rule, SET $BIT 13, $INCREMENT 5, the transaction
// records 1, 2, 6 and 8), the JournalReference inside them, the journaling
// switch, the append branch taken while no journal daemon runs, and the
// reference read back out of a record (JournalRecordReference), whole or
// damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "db/db_journal.h"
#include "core/rt_gbl_key.h"
#include "core/rt_linear.h"
#include "platform/threads.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"
#include "../interp/reference_test_support.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PushReference;

const ORXValue* Str(const std::string& s) { return MakeStringValue(s.data(), static_cast<uint32_t>(s.size())); }

// Written low byte first by shifts, so the expected bytes do not depend on the host's byte order:
// 20 becomes 0x14, 0, 0, 0.
void PutU32(Bytes& b, uint32_t x) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutU64(Bytes& b, uint64_t x) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The header the builders write on this thread for this job.
Bytes Header(uint32_t length, uint32_t type, uint64_t stamp) {
  // The header is 20 bytes: length at offset 0, type at 4, thread id at 8, stamp at 12. The length
  // counts the header itself, so a record without payload has length 20. The tests below rely on
  // these offsets when they load a type at data() + 4 or find the payload at + 20.
  Bytes b;
  PutU32(b, length);
  PutU32(b, type);
  PutU32(b, platform::CurrentThreadId());
  PutU64(b, stamp);
  return b;
}

// Each test calls a builder and then looks in appended_, where the append hook has put a copy of
// the finished record. No journal file or daemon takes part.
class JournalRecordTest : public ::testing::Test {
 protected:
  // The string stack must exist before the mark is taken and before a test pushes its first value.
  // The mark lets TearDown drop whatever a test leaves on the stack.
  void SetUp() override {
    InitStringStack();
    mark_ = MarkStringStack();
    job_ = CreateJobRecord();
    job_->journalSwitch = 1;
    // Eight different bytes, so a swapped or shortened stamp shows up in the golden bytes.
    // Record() expects this same value as kStamp.
    job_->transactionStamp = 0x1122334455667788ull;
    // The hook gets &appended_ as its context and copies the record's bytes, so a test can compare
    // them after the builder has returned and its memory has been used again.
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void* context) {
          static_cast<std::vector<Bytes>*>(context)->emplace_back(record, record + length);
        },
        &appended_);
  }
  void TearDown() override {
    // The hook holds the address of appended_, so it has to be removed before the fixture and that
    // vector are destroyed.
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

// A null key with length 0 makes the builder encode the subscripts from the reference itself. The
// tests that pass a key of their own show the other path.
TEST_F(JournalRecordTest, KillWithoutValueGoldenBytes) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  JournalKill(ref, nullptr, 0);
  ASSERT_EQ(appended_.size(), 1u);
  Bytes expected = Header(20 + static_cast<uint32_t>(kReferenceX1ab.size()), 10, 0x1122334455667788ull);
  expected.insert(expected.end(), kReferenceX1ab.begin(), kReferenceX1ab.end());
  EXPECT_EQ(appended_[0], expected);
  // The size written out as a number: 20 for the header and 18 for the reference (6 namespace, 3
  // name, 1 count, 4 + 4 subscripts). It holds the layout fixed even if the shared constant were
  // edited.
  EXPECT_EQ(appended_[0].size(), 38u);
}

// A string image starts with its u16 length, a number with a marker in the same two bytes: 0xFFFF
// int32, 0xFFFE int64, 0xFFFD double. Strings end at 32,767 bytes, so no length can be taken for a
// marker. In the int64 case 1 << 40 sets only the sixth of the eight value bytes.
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
    // For "hello" this gives 20 + 18 + 7 = 45; for the empty string, whose image is only its zero
    // length, 20 + 18 + 2 = 40.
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
  // The key is encoded once by the caller and handed over with its length. The record must equal
  // the one where the builder encodes the same subscripts itself.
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
  // Only the subscript bytes are replaced. The 10 bytes before them (namespace 6, name 3, count 1)
  // still come from the reference, so the record is 20 + 10 + 7 = 37 bytes long.
  ASSERT_EQ(r.size(), 20u + 10u + sizeof other);
  EXPECT_EQ(r[20 + 9], 2);  // the reference's own count
  EXPECT_EQ(Bytes(r.end() - sizeof other, r.end()), Bytes(other, other + sizeof other));
}

// BuildJournalReference is called directly here, without a record around it. It writes into the
// caller's buffer and returns the number of bytes used, and only that many are compared.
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
  // The name goes in without a terminator; its extent is given by namespaceLength, which is why
  // the two fields are set together.
  std::memcpy(job_->namespaceName, "APP", 3);
  const uint32_t n = BuildJournalReference(out, PushReference(nullptr, Str("Q"), {}), nullptr, 0);
  EXPECT_EQ(Bytes(out, out + n), Bytes({3, 0, 'A', 'P', 'P', 1, 0, 'Q', 0}));
}

// Both KILL builders look at the job's switch. With it off they return without reaching the
// append, so the hook sees nothing.
TEST_F(JournalRecordTest, NothingIsWrittenWhileTheSwitchIsOff) {
  job_->journalSwitch = 0;
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1)});
  JournalKill(ref, nullptr, 0);
  JournalKillValue(ref, Str("v"), nullptr, 0);
  EXPECT_TRUE(appended_.empty());
}

// A subscript may have 250 bytes of text, as the round trip below shows with its longest one, so
// 251 is the first length refused. The builder adds no handling of its own: the code and place are
// those of the key encoder.
TEST_F(JournalRecordTest, EncodingErrorsOfTheSubscriptsPassThrough) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {Str(std::string(251, 's'))});
  // Taken after the reference is pushed, so the comparison after the catch covers only what
  // JournalKill itself used.
  const StringStackMark before = MarkStringStack();
  try {
    JournalKill(ref, nullptr, 0);
    // Without this line a builder that threw nothing would pass the test, since the checks in the
    // catch block would be skipped.
    ADD_FAILURE() << "a 251-byte subscript was journaled";
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Subscript));
    EXPECT_STREQ(GetErrorState().place, "rt_gbl_key_encode*653");
  }
  // A failed build leaves the stack top where it was and hands nothing to the append, so the
  // caller never has to clean up a half-built record.
  EXPECT_EQ(MarkStringStack(), before);
  EXPECT_TRUE(appended_.empty());
}

TEST_F(JournalRecordTest, WithoutAJournalDaemonAnAppendReturnsAtOnce) {
  ASSERT_FALSE(JournalDaemonRunning());
  // The marker of a job entering its outermost transaction goes the same way.
  JournalAppendJobMark(4242);
  // The marker is a bare header of type 14. The given job number stands where other records have
  // the thread id, and the stamp is 0, so the expected bytes are put together by hand instead of
  // with Header().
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
  // Each record has 34 bytes (header 20, namespace 6, name 3, count 1, key 4), so the loop appends
  // 3.4 million bytes. An append that waited for room would hang here.
  for (int i = 0; i < 100000; ++i) JournalKill(ref, nullptr, 0);
  // The marker appended first is still in the list, hence one more than the loop count.
  EXPECT_EQ(appended_.size(), 100001u);
}


// ---------------------------------------------------------------------------
// SET, $INCREMENT and SET $BIT records.

constexpr uint64_t kStamp = 0x1122334455667788ull;

// u16 length and the bytes of a text (a string image, or a delta part).
Bytes Text(const std::string& s) {
  // The length goes in low byte first, so "ab" gives 2, 0, 'a', 'b' and an empty text is just two
  // zero bytes.
  Bytes b(2 + s.size());
  b[0] = static_cast<uint8_t>(s.size());
  b[1] = static_cast<uint8_t>(s.size() >> 8);
  if (!s.empty()) std::memcpy(b.data() + 2, s.data(), s.size());
  return b;
}

// A value in memory has the same bytes as its image in a record, so its own bytes can serve as the
// expected image. Comparing images also compares types: an int32 and a double of equal value
// differ.
Bytes Image(const ORXValue* v) { return Bytes(ValueBytes(v), ValueBytes(v) + ValueSize(v)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A whole record: the header for this job and thread, then the payload.
Bytes Record(uint32_t type, const Bytes& payload) {
  // The stamp is fixed to kStamp, so this fits only while the job has the stamp SetUp gave it.
  // Tests that change the stamp build their expectation with Header().
  return Cat({Header(static_cast<uint32_t>(20 + payload.size()), type, kStamp), payload});
}

// The builders are stored as plain function pointers, so their lambdas capture nothing and get the
// reference as an argument. SET $BIT is the odd one among these layouts: its six bytes, a u32
// position and the old and new bit, come before the reference and not after it. A bit argument
// other than 0 is recorded as 1, so 2 and -1 both give 1.
TEST_F(JournalRecordTest, DataRecordsGoldenBytes) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  struct Case {
    const char* what;
    void (*build)(const ORXValue* ref);
    Bytes expected;
  } cases[] = {
      {"SET creating a node", [](const ORXValue* r) { JournalSetNew(r, Str("new"), nullptr, 0); },
       Record(11, Cat({kReferenceX1ab, Text("new")}))},
      {"SET creating a node, number", [](const ORXValue* r) { JournalSetNew(r, PushInt32(7), nullptr, 0); },
       Record(11, Cat({kReferenceX1ab, {0xFF, 0xFF, 7, 0, 0, 0}}))},
      {"SET replacing, full", [](const ORXValue* r) { JournalSetReplace(r, Str("ab"), Str("cd"), nullptr, 0); },
       Record(4, Cat({kReferenceX1ab, Text("ab"), Text("cd")}))},
      {"SET replacing, delta",
       [](const ORXValue* r) { JournalSetReplace(r, Str("abcXefgh"), Str("abcdefgh"), nullptr, 0); },
       Record(12, Cat({kReferenceX1ab, Text("abc"), Text("X"), Text("d"), Text("efgh")}))},
      {"$INCREMENT, int64 result", [](const ORXValue* r) { JournalIncrement(r, PushInt64(1LL << 40), nullptr, 0); },
       Record(5, Cat({kReferenceX1ab, {0xFE, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0}}))},
      {"$INCREMENT, double result", [](const ORXValue* r) { JournalIncrement(r, MakeDoubleValue(0.5), nullptr, 0); },
       Record(5, Cat({kReferenceX1ab, {0xFD, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}}))},
      {"SET $BIT 5 from no bit string to 1", [](const ORXValue* r) { JournalSetBit(r, 5, 0, 1, nullptr, 0); },
       Record(13, Cat({{5, 0, 0, 0, 0, 1}, kReferenceX1ab}))},
      {"SET $BIT, a wide position from 1 to 0",
       [](const ORXValue* r) { JournalSetBit(r, 0x01020304, 1, 0, nullptr, 0); },
       Record(13, Cat({{4, 3, 2, 1, 1, 0}, kReferenceX1ab}))},
      {"SET $BIT, bits other than 0 are 1", [](const ORXValue* r) { JournalSetBit(r, 9, 2, -1, nullptr, 0); },
       Record(13, Cat({{9, 0, 0, 0, 1, 1}, kReferenceX1ab}))},
  };
  for (const Case& c : cases) {
    appended_.clear();
    c.build(ref);
    ASSERT_EQ(appended_.size(), 1u) << c.what;
    EXPECT_EQ(appended_[0], c.expected) << c.what;
  }
}

// The given key takes the place of both encoded subscripts in each data record with a value or
// bit. The count is not derived from the key: it stays 2, the reference's own, although this key
// holds one subscript.
TEST_F(JournalRecordTest, TheBuildersTakeTheGivenKey) {
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  uint8_t other[] = {0x03, 0x81, 0x41, 0x39};  // 9
  JournalSetNew(ref, Str("v"), other, sizeof other);
  // "v" and "w" share no bytes, so this is the full record, type 4, with both values after the
  // reference.
  JournalSetReplace(ref, Str("v"), Str("w"), other, sizeof other);
  JournalIncrement(ref, PushInt32(3), other, sizeof other);
  JournalSetBit(ref, 1, 0, 1, other, sizeof other);
  const Bytes reference = Cat({Bytes(kReferenceX1ab.begin(), kReferenceX1ab.begin() + 10),
                               Bytes(other, other + sizeof other)});
  ASSERT_EQ(appended_.size(), 4u);
  EXPECT_EQ(appended_[0], Record(11, Cat({reference, Text("v")})));
  EXPECT_EQ(appended_[1], Record(4, Cat({reference, Text("v"), Text("w")})));
  EXPECT_EQ(appended_[2], Record(5, Cat({reference, {0xFF, 0xFF, 3, 0, 0, 0}})));
  EXPECT_EQ(appended_[3], Record(13, Cat({{1, 0, 0, 0, 0, 1}, reference})));
}

// The delta is written when the common prefix p and suffix s come to 4
// bytes or more (a tie of the two costs included), and only between strings.
TEST_F(JournalRecordTest, DeltaRuleAndItsBoundary) {
  // The full form costs 4 bytes of lengths plus both values. The delta costs 8 bytes of lengths,
  // but writes the common prefix and suffix once instead of twice. So it is no longer than the
  // full form from p + s = 4 on. For "abXcd" to "abYYcd" the full form takes 4 + 5 + 6 = 15 bytes
  // and the delta 8 + 2 + 1 + 2 + 2 = 15, and the tie goes to the delta.
  const ORXValue* ref = PushReference(Str("N"), Str("G"), {});
  const Bytes reference = {1, 0, 'N', 1, 0, 'G', 0};
  struct Case {
    const char* what;
    const ORXValue* old;
    const ORXValue* now;
    Bytes payloadAfterReference;
    uint32_t type;
  } cases[] = {
      {"no common bytes", Str("ab"), Str("cd"), Cat({Text("ab"), Text("cd")}), 4},
      {"p = 3, s = 0", Str("abcX"), Str("abcY"), Cat({Text("abcX"), Text("abcY")}), 4},
      {"p = 1, s = 2", Str("aXbc"), Str("aYbc"), Cat({Text("aXbc"), Text("aYbc")}), 4},
      {"p = 0, s = 3", Str("Xabc"), Str("YYabc"), Cat({Text("Xabc"), Text("YYabc")}), 4},
      {"p = 2, s = 2 (a tie)", Str("abXcd"), Str("abYYcd"),
       Cat({Text("ab"), Text("X"), Text("YY"), Text("cd")}), 12},
      {"p = 0, s = 4", Str("Xdefg"), Str("defg"), Cat({Text(""), Text("X"), Text(""), Text("defg")}), 12},
      {"p = 4 by appending", Str("abcd"), Str("abcde"), Cat({Text("abcd"), Text(""), Text("e"), Text("")}), 12},
      {"p = 3, s = 4", Str("abcXefgh"), Str("abcdefgh"),
       Cat({Text("abc"), Text("X"), Text("d"), Text("efgh")}), 12},
      {"equal values", Str("abcd"), Str("abcd"), Cat({Text("abcd"), Text(""), Text(""), Text("")}), 12},
      // The suffix stops where the prefix ends in the shorter value.
      {"suffix bounded, grows", Str("aaaa"), Str("aaaaa"), Cat({Text("aaaa"), Text(""), Text("a"), Text("")}), 12},
      {"suffix bounded, p = 2", Str("aaaa"), Str("aa"), Cat({Text("aaaa"), Text("aa")}), 4},
      {"suffix bounded, p = 2, s = 1", Str("abab"), Str("abXb"), Cat({Text("abab"), Text("abXb")}), 4},
      {"two empty strings", Str(""), Str(""), Cat({Text(""), Text("")}), 4},
      {"string to number", Str("123456"), PushInt32(123456), Cat({Text("123456"), {0xFF, 0xFF, 0x40, 0xE2, 1, 0}}), 4},
      {"number to string", PushInt32(1234), Str("1234"), Cat({{0xFF, 0xFF, 0xD2, 4, 0, 0}, Text("1234")}), 4},
      {"number to number", PushInt32(1), MakeDoubleValue(0.5),
       Cat({{0xFF, 0xFF, 1, 0, 0, 0}, {0xFD, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}}), 4},
  };
  // When either value is a number the record is full, even if the digits agree, as with "123456"
  // and 123456: the delta parts are pieces of strings.
  for (const Case& c : cases) {
    appended_.clear();
    // The prefix is measured first, and the suffix may not reach back into it. "aaaa" to "aa"
    // therefore gives p = 2 and s = 0, which is below 4; counting the same two bytes again as a
    // suffix would wrongly choose the delta. "abab" to "abXb" gives p = 2, s = 1.
    JournalSetReplace(ref, c.old, c.now, nullptr, 0);
    ASSERT_EQ(appended_.size(), 1u) << c.what;
    EXPECT_EQ(appended_[0], Record(c.type, Cat({reference, c.payloadAfterReference}))) << c.what;
  }
}

TEST_F(JournalRecordTest, LongestValuesFitTheScratchArea) {
  // Two 32,767-byte strings sharing only 3 bytes: the full record; sharing
  // 4: the delta. Neither is cut.
  const std::string old = "abc" + std::string(kMaxStringLength - 3, 'x');
  const std::string full = "abc" + std::string(kMaxStringLength - 3, 'y');
  const std::string delta = "abcd" + std::string(kMaxStringLength - 4, 'y');
  // The namespace has the greatest string length too, so the reference and both values are near
  // their largest at the same time.
  const ORXValue* ref = PushReference(Str(std::string(kMaxStringLength, 'n')), Str("G"), {});
  JournalSetReplace(ref, Str(old), Str(full), nullptr, 0);
  // The old value becomes "abcd" followed by 'x' bytes, against "abcd" followed by 'y' bytes: p =
  // 4 and s = 0, just enough for the delta.
  JournalSetReplace(ref, Str("abcd" + old.substr(4)), Str(delta), nullptr, 0);
  ASSERT_EQ(appended_.size(), 2u);
  // Namespace length and text, 3 bytes for the name "G", 1 for a subscript count of 0: 32,773
  // bytes.
  const uint32_t reference = 2 + kMaxStringLength + 3 + 1;
  EXPECT_EQ(appended_[0].size(), 20u + reference + 2 * (2 + kMaxStringLength));
  EXPECT_EQ(LoadU32(appended_[0].data() + 4), 4u);
  // The last byte of the new value; it shows that the end of the record was written and not only
  // counted.
  EXPECT_EQ(appended_[0].back(), 'y');
  EXPECT_EQ(LoadU32(appended_[1].data() + 4), 12u);
  // Four lengths (8 bytes), the prefix of 4 and the two differing middles. This is the tie again:
  // both records come to 98,331 bytes.
  EXPECT_EQ(appended_[1].size(), 20u + reference + 8 + 4 + 2 * (kMaxStringLength - 4));
}

// ---------------------------------------------------------------------------
// The journaling switch and the transaction records.

TEST_F(JournalRecordTest, TheSwitchSilencesAllButIncrementAndTransactions) {
  const ORXValue* ref = PushReference(nullptr, Str("C"), {});
  // The switch is read at each call, so changing the field is enough; nothing has to be set up
  // again.
  job_->journalSwitch = 0;
  JournalSetNew(ref, Str("v"), nullptr, 0);
  JournalSetReplace(ref, Str("ab"), Str("cd"), nullptr, 0);
  // These values share four leading bytes, so this call takes the delta path and the one before it
  // the full path. Both have to obey the switch.
  JournalSetReplace(ref, Str("abcd"), Str("abcde"), nullptr, 0);
  JournalSetBit(ref, 5, 0, 1, nullptr, 0);
  JournalKillValue(ref, Str("v"), nullptr, 0);
  JournalKill(ref, nullptr, 0);
  EXPECT_TRUE(appended_.empty());

  // An $INCREMENT and the four transaction records are written although the switch is still off.
  JournalIncrement(ref, PushInt32(1), nullptr, 0);
  JournalTransactionStart(0);
  JournalTransactionStart(1);
  JournalTransactionCommit(2);
  JournalRolledBack();
  ASSERT_EQ(appended_.size(), 5u);
  const uint32_t types[] = {5, 1, 2, 6, 8};
  // The order of the calls is the order of the records. TSTART appears twice since level 0 gives
  // type 1 and a higher level type 2.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(LoadU32(appended_[i].data() + 4), types[i]) << i;

  // Switched on again, every builder writes.
  job_->journalSwitch = 1;
  appended_.clear();
  JournalSetNew(ref, Str("v"), nullptr, 0);
  JournalSetReplace(ref, Str("ab"), Str("cd"), nullptr, 0);
  JournalSetReplace(ref, Str("abcd"), Str("abcde"), nullptr, 0);
  JournalSetBit(ref, 5, 0, 1, nullptr, 0);
  EXPECT_EQ(appended_.size(), 4u);
}

// The argument of JournalTransactionStart picks the record: 0 gives type 1 with no payload, any
// other level tried here gives type 2 with the level as a u32. A commit is type 6 with its level,
// also when that level is 1 and the transaction ends. The rollback record is a bare header.
TEST_F(JournalRecordTest, TransactionRecordsGoldenBytes) {
  struct Case {
    const char* what;
    void (*build)();
    Bytes expected;
  } cases[] = {
      {"outermost TSTART", [] { JournalTransactionStart(0); }, Header(20, 1, kStamp)},
      {"nested TSTART", [] { JournalTransactionStart(3); }, Record(2, {3, 0, 0, 0})},
      {"nested TSTART at level 1", [] { JournalTransactionStart(1); }, Record(2, {1, 0, 0, 0})},
      {"TCOMMIT ending the transaction", [] { JournalTransactionCommit(1); }, Record(6, {1, 0, 0, 0})},
      {"TCOMMIT at a wide level", [] { JournalTransactionCommit(0x01020304); }, Record(6, {4, 3, 2, 1})},
      {"rolled back", [] { JournalRolledBack(); }, Header(20, 8, kStamp)},
  };
  for (const Case& c : cases) {
    appended_.clear();
    c.build();
    ASSERT_EQ(appended_.size(), 1u) << c.what;
    EXPECT_EQ(appended_[0], c.expected) << c.what;
  }

  // The stamp is the job's as it stands at the call.
  appended_.clear();
  // Two different stamps, set between the calls, show that the builder neither keeps an earlier
  // stamp nor refuses 0.
  job_->transactionStamp = 77;
  JournalTransactionStart(0);
  job_->transactionStamp = 0;
  JournalRolledBack();
  ASSERT_EQ(appended_.size(), 2u);
  EXPECT_EQ(appended_[0], Header(20, 1, 77));
  EXPECT_EQ(appended_[1], Header(20, 8, 0));
}

// ---------------------------------------------------------------------------
// Reading the reference back.

const ORXValue* RefPointer(const ORXValue* ref, int32_t offset) {
  const ORXValue* v;
  // Copied with memcpy because a field at a byte offset inside a value need not be aligned for a
  // pointer.
  std::memcpy(&v, ValueBytes(ref) + offset, sizeof v);
  return v;
}

int32_t RefInt(const ORXValue* ref, int32_t offset) {
  int32_t x;
  std::memcpy(&x, ValueBytes(ref) + offset, 4);
  return x;
}

TEST_F(JournalRecordTest, RoundTripOfEveryDataRecord) {
  // One subscript for each way a key can be encoded and decoded: small and negative integers, one
  // beyond 32 bits, fractions of both signs, zero, the empty string, the longest text of 250
  // bytes, and a text that only begins like a number.
  const std::vector<const ORXValue*> subscripts = {
      PushInt32(1),    PushInt32(-7),     PushInt64(1LL << 40), MakeDoubleValue(0.5),
      MakeDoubleValue(-2.25), Str(""),    Str("ab"),            Str(std::string(250, 'z')),
      PushInt32(0),    Str("12x")};
  const ORXValue* ref = PushReference(Str("USER"), Str("Glob"), subscripts);
  const ORXValue* oldValue = Str("abcXefgh");
  const ORXValue* newValue = Str("abcdefgh");
  const ORXValue* number = PushInt64(-(1LL << 50));

  // The arguments of build are the reference, the old string, the new string and the number. The
  // full SET goes from the number to a string, because the two strings alone would give the delta
  // (p = 3, s = 4).
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t before;  // payload bytes before the reference
    void (*build)(const ORXValue* ref, const ORXValue* o, const ORXValue* n, const ORXValue* x);
    Bytes after;  // what follows the reference
  } cases[] = {
      {"full SET", 4, 0, [](auto r, auto o, auto, auto x) { JournalSetReplace(r, x, o, nullptr, 0); },
       Cat({Image(number), Image(oldValue)})},
      {"$INCREMENT", 5, 0, [](auto r, auto, auto, auto x) { JournalIncrement(r, x, nullptr, 0); }, Image(number)},
      {"KILL with a value", 7, 0, [](auto r, auto o, auto, auto) { JournalKillValue(r, o, nullptr, 0); },
       Image(oldValue)},
      {"KILL without a value", 10, 0, [](auto r, auto, auto, auto) { JournalKill(r, nullptr, 0); }, {}},
      {"SET creating", 11, 0, [](auto r, auto, auto n, auto) { JournalSetNew(r, n, nullptr, 0); }, Image(newValue)},
      {"delta SET", 12, 0, [](auto r, auto o, auto n, auto) { JournalSetReplace(r, o, n, nullptr, 0); },
       Cat({Text("abc"), Text("X"), Text("d"), Text("efgh")})},
      {"SET $BIT", 13, 6, [](auto r, auto, auto, auto) { JournalSetBit(r, 5, 0, 1, nullptr, 0); }, {}},
  };
  for (const Case& c : cases) {
    appended_.clear();
    c.build(ref, oldValue, newValue, number);
    ASSERT_EQ(appended_.size(), 1u) << c.what;
    const Bytes& record = appended_[0];
    ASSERT_EQ(LoadU32(record.data() + 4), c.type) << c.what;
    // The reader expects the reference at the first byte it is given, so the caller has to step
    // over the 20-byte header and, for SET $BIT, over the position and the two bits.
    const uint8_t* payload = record.data() + 20 + c.before;
    const uint32_t payloadLength = static_cast<uint32_t>(record.size() - 20 - c.before);

    const StringStackMark mark = MarkStringStack();
    uint32_t consumed = 0;
    const ORXValue* back = JournalRecordReference(payload, payloadLength, mark, &consumed);
    EXPECT_EQ(Head(back), kHeadReference) << c.what;
    EXPECT_EQ(RefInt(back, reference::kKind), 2) << c.what;
    EXPECT_EQ(Image(RefPointer(back, reference::kNamespace)), Text("USER")) << c.what;
    EXPECT_EQ(Image(RefPointer(back, reference::kName)), Text("Glob")) << c.what;
    ASSERT_EQ(ReferenceSubscriptCount(back), static_cast<int32_t>(subscripts.size())) << c.what;
    for (size_t i = 0; i < subscripts.size(); ++i) {
      // The image has to match, so a subscript must come back with its type as well as its value:
      // 1 << 40 as an int64 and 0.5 as a double.
      EXPECT_EQ(Image(ReferenceSubscript(back, static_cast<int32_t>(i))), Image(subscripts[i])) << c.what << " " << i;
    }
    // The consumed length finds the value images.
    ASSERT_LE(consumed, payloadLength) << c.what;
    // The count of consumed bytes is how a caller finds the values behind the reference. For KILL
    // without a value and for SET $BIT nothing is left.
    EXPECT_EQ(Bytes(payload + consumed, payload + payloadLength), c.after) << c.what;
    // Everything read back lies above the mark.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(back), mark) << c.what;
    // Gives back the room of the rebuilt reference, so each case starts from the same stack top.
    RestoreStringStack(mark);
  }
}

TEST_F(JournalRecordTest, ReadBackValuesFollowingTheReference) {
  // A full SET of two numbers and a delta: the images after the reference
  // read back equal to the values given.
  const ORXValue* ref = PushReference(nullptr, Str("X"), {PushInt32(1), Str("ab")});
  const ORXValue* old = MakeDoubleValue(-1.5);
  const ORXValue* now = PushInt32(-3);
  // A double replaced by an int32: full form, with the old image of 10 bytes followed by the new
  // one of 6.
  JournalSetReplace(ref, old, now, nullptr, 0);
  ASSERT_EQ(appended_.size(), 1u);
  const Bytes& r = appended_[0];
  uint32_t consumed = 0;
  const ORXValue* back = JournalRecordReference(r.data() + 20, static_cast<uint32_t>(r.size() - 20),
                                                MarkStringStack(), &consumed);
  EXPECT_EQ(Image(RefPointer(back, reference::kNamespace)), Text("%SYS"));
  // The images are read in place inside the record. The second is found from the size of the
  // first, so the old value must be measured before the new one can be reached.
  const ORXValue* first = AsValue(r.data() + 20 + consumed);
  const ORXValue* second = AsValue(r.data() + 20 + consumed + ValueSize(first));
  EXPECT_EQ(Image(first), Image(old));
  EXPECT_EQ(Image(second), Image(now));
  // Nothing may be left over: 20 + 18 + 10 + 6 = 54 bytes.
  EXPECT_EQ(20 + consumed + ValueSize(first) + ValueSize(second), r.size());
}

TEST_F(JournalRecordTest, ReadBackStartsAtTheGivenMark) {
  const Bytes payload = Cat({kReferenceX1ab, Text("value")});
  const StringStackMark mark = MarkStringStack();
  uint32_t consumed = 0;
  const ORXValue* first = JournalRecordReference(payload.data(), static_cast<uint32_t>(payload.size()), mark, &consumed);
  // The reader stops after the subscripts named by the count, 18 of the 25 bytes here, and leaves
  // the value behind them alone.
  EXPECT_EQ(consumed, kReferenceX1ab.size());
  const StringStackMark afterFirst = MarkStringStack();
  // A second read at the same mark reuses the same room.
  const ORXValue* second = JournalRecordReference(payload.data(), static_cast<uint32_t>(payload.size()), mark, &consumed);
  // The reader builds from the mark it is given, not from the current top. A second read at the
  // same mark therefore writes over the first result, and the earlier pointer then shows the newer
  // reference.
  EXPECT_EQ(second, first);
  EXPECT_EQ(MarkStringStack(), afterFirst);
  EXPECT_EQ(Image(ReferenceSubscript(second, 0)), Image(PushInt32(1)));
  EXPECT_EQ(Image(ReferenceSubscript(second, 1)), Text("ab"));
}

// Every length read from a payload is checked against its end.
TEST_F(JournalRecordTest, DamagedPayloadsRaiseDatabase) {
  // Every cut of a whole reference runs past the end somewhere: in a length,
  // in a text, at the count or inside a subscript.
  const Bytes whole = kReferenceX1ab;
  const StringStackMark mark = MarkStringStack();
  // The cuts pass through each part in turn: 0 and 1 stop in the namespace length, 2 to 5 in its
  // text, 6 and 7 in the name length, 8 before the name, 9 before the count, 10 to 17 before or
  // inside a subscript.
  for (uint32_t cut = 0; cut < whole.size(); ++cut) {
    // An arbitrary value that must survive: consumed is written only when the whole reference was
    // read.
    uint32_t consumed = 12345;
    tree_testing::ExpectRaise([&] { JournalRecordReference(whole.data(), cut, mark, &consumed); },
                              ZErrorCode::Database, place::JournalRecordDamaged);
    EXPECT_EQ(MarkStringStack(), mark) << cut;
    EXPECT_EQ(consumed, 12345u) << cut;
  }

  // Lengths that promise more than a reference can hold, with the bytes there.
  Bytes longNamespace = Cat({{0x00, 0x80}, Bytes(0x8000, 'n'), {1, 0, 'X', 0}});
  // The two bytes of each of the 64 subscripts are really there, so only the limit of 63 can
  // refuse this payload and not the end of the data.
  Bytes tooManySubscripts = {1, 0, 'A', 1, 0, 'X', 64};
  for (int i = 0; i < 64; ++i) tooManySubscripts.insert(tooManySubscripts.end(), {0x01, 0xFF});
  // A length byte of 252 makes 253 bytes with the length itself, one more than the longest
  // subscript allowed.
  Bytes longSubscript = Cat({{1, 0, 'A', 1, 0, 'X', 1, 252, 0xFF}, Bytes(251, 0x41)});
  // The second subscript announces 5 bytes and only 2 follow.
  Bytes subscriptPastTheEnd = {1, 0, 'A', 1, 0, 'X', 2, 0x01, 0xFF, 0x05, 0xFF, 'a'};
  // The name length 0x7FFF is allowed for a string, so this one fails at the end of the payload.
  // The namespace length 0x8000 above is one too many even though its bytes are present.
  Bytes namePastTheEnd = {1, 0, 'A', 0xFF, 0x7F, 'X', 0};
  struct Case {
    const char* what;
    // Held by reference, so the payloads are named variables that outlive the table.
    const Bytes& payload;
  } cases[] = {
      {"namespace longer than a string", longNamespace},
      {"64 subscripts", tooManySubscripts},
      {"subscript of 253 bytes", longSubscript},
      {"subscript past the end", subscriptPastTheEnd},
      {"name past the end", namePastTheEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t consumed = 0;
    tree_testing::ExpectRaise(
        [&] { JournalRecordReference(c.payload.data(), static_cast<uint32_t>(c.payload.size()), mark, &consumed); },
        ZErrorCode::Database, place::JournalRecordDamaged);
    EXPECT_EQ(MarkStringStack(), mark);
  }

  // The same payloads within their bounds read back: 63 subscripts, a
  // subscript of 252 bytes.
  Bytes sixtyThree = {1, 0, 'A', 1, 0, 'X', 63};
  for (int i = 0; i < 63; ++i) sixtyThree.insert(sixtyThree.end(), {0x01, 0xFF});
  Bytes longest = Cat({{1, 0, 'A', 1, 0, 'X', 1, 251, 0xFF}, Bytes(250, 0x41)});
  for (const Bytes* payload : {&sixtyThree, &longest}) {
    uint32_t consumed = 0;
    const ORXValue* ref = JournalRecordReference(payload->data(), static_cast<uint32_t>(payload->size()), mark, &consumed);
    // Both are read to their last byte: 7 + 63 * 2 = 133 and 9 + 250 = 259.
    EXPECT_EQ(consumed, payload->size());
    EXPECT_EQ(ReferenceSubscriptCount(ref), payload == &sixtyThree ? 63 : 1);
  }
  // Successful reads leave their reference on the stack; the failed ones before them had already
  // returned to the mark.
  RestoreStringStack(mark);
}

TEST_F(JournalRecordTest, ReadBackWithoutRoomRaisesStringStack) {
  const StringStackMark mark = MarkStringStack();
  // Leave less than a reference's 530 bytes.
  StringStackAlloc(static_cast<size_t>(gStringStack.limit - gStringStack.top) - 500);
  // The reference is to be built at this mark, above the filler, where about 500 bytes remain.
  const StringStackMark full = MarkStringStack();
  uint32_t consumed = 0;
  // The payload itself is whole, so the error can only come from the missing room, and it has to
  // be told apart from a damaged record.
  tree_testing::ExpectRaise(
      [&] { JournalRecordReference(kReferenceX1ab.data(), static_cast<uint32_t>(kReferenceX1ab.size()), full, &consumed); },
      ZErrorCode::StringStack, place::StringStackFull);
  EXPECT_EQ(MarkStringStack(), full);
  // Drops the filler, so the stack has its room again.
  RestoreStringStack(mark);
}

}  // namespace
}  // namespace orx
