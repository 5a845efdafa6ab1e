// The naked indicator's area and the frame copies: the deep copy of a
// reference into the 4,096-byte area (surviving the string stack it came
// from, every pointer inside the area), refusing what does not fit, and the
// replacement of the copy held by the nearest frame level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "func/rt_func_ref.h"
#include "interp/orx_frame.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"
#include "../core/value_test_support.h"
#include "reference_test_support.h"

namespace orx {
namespace {

using test::PushReference;

const ORXValue* Str(const std::string& s) { return MakeStringValue(s.data(), static_cast<uint32_t>(s.size())); }

const ORXValue* PointerAt(const uint8_t* image, int32_t offset) {
  const ORXValue* v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

int32_t Int32At(const uint8_t* image, int32_t offset) {
  int32_t x;
  std::memcpy(&x, image + offset, 4);
  return x;
}

std::string TextOf(const ORXValue* v) {
  char buf[64];
  const TextView t = ValueText(v, buf);
  return std::string(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
}

class NakedIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    mark_ = MarkStringStack();
    job_ = CreateJobRecord();
    savedValid_ = gNakedValid;
  }
  void TearDown() override {
    gNakedValid = savedValid_;
    RestoreStringStack(mark_);
    ReleaseJobRecord();
  }

  // True when the value lies whole inside the first `length` bytes of the area.
  static bool InsideArea(const ORXValue* v, int64_t length) {
    const uint8_t* area = NakedIndicatorArea();
    const uint8_t* p = ValueBytes(v);
    return p >= area + kReferenceImageSize && p + ValueSize(v) <= area + length;
  }

  StringStackMark mark_ = nullptr;
  JobRecord* job_ = nullptr;
  uint32_t savedValid_ = 0;
};

TEST_F(NakedIndicatorTest, DeepCopySurvivesTheStringStack) {
  const StringStackMark before = MarkStringStack();
  const ORXValue* ref = PushReference(Str("USER"), Str("ABC"),
                                   {PushInt32(7), Str("xy"), MakeDoubleValue(2.5), PushInt64(1LL << 40)});
  const int64_t length = SetNakedIndicator(ref);
  // Record, then the namespace, the name and each subscript, packed.
  EXPECT_EQ(length, kReferenceImageSize + (2 + 4) + (2 + 3) + 6 + (2 + 2) + 10 + 10);

  // Pop everything the reference was built on and write over it.
  RestoreStringStack(before);
  std::memset(StringStackAlloc(4096), 0xA5, 4096);

  const uint8_t* area = NakedIndicatorArea();
  EXPECT_EQ(Head(AsValue(area)), kHeadReference);
  EXPECT_EQ(Int32At(area, reference::kKind), 2);
  const ORXValue* nameSpace = PointerAt(area, reference::kNamespace);
  const ORXValue* name = PointerAt(area, reference::kName);
  ASSERT_NE(nameSpace, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(InsideArea(nameSpace, length));
  EXPECT_TRUE(InsideArea(name, length));
  EXPECT_EQ(TextOf(nameSpace), "USER");
  EXPECT_EQ(TextOf(name), "ABC");
  const ORXValue* indicator = AsValue(area);
  ASSERT_EQ(ReferenceSubscriptCount(indicator), 4);
  const char* texts[] = {"7", "xy", "2.5", "1099511627776"};
  const uint16_t heads[] = {kHeadInt32, 2, kHeadDouble, kHeadInt64};
  for (int32_t i = 0; i < 4; ++i) {
    const ORXValue* s = ReferenceSubscript(indicator, i);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(InsideArea(s, length)) << i;
    EXPECT_EQ(Head(s), heads[i]) << i;
    EXPECT_EQ(TextOf(s), texts[i]) << i;
  }
  // The copies follow one another in order: namespace, name, subscripts.
  EXPECT_EQ(ValueBytes(nameSpace), area + kReferenceImageSize);
  EXPECT_EQ(ValueBytes(name), area + kReferenceImageSize + 6);
  EXPECT_EQ(ValueBytes(ReferenceSubscript(indicator, 0)), area + kReferenceImageSize + 11);
}

TEST_F(NakedIndicatorTest, NoNamespaceStaysNullAndUnusedPointersAreCleared) {
  // A source reference whose pointer slots beyond its count hold leftovers.
  ORXValue* ref = PushReference(nullptr, Str("G"), {Str("a"), Str("b"), Str("c")});
  int32_t one = 1;
  std::memcpy(ValueBytes(ref) + reference::kSubscriptCount, &one, 4);
  const int64_t length = SetNakedIndicator(ref);
  EXPECT_EQ(length, kReferenceImageSize + 3 + 3);
  const uint8_t* area = NakedIndicatorArea();
  EXPECT_EQ(PointerAt(area, reference::kNamespace), nullptr);
  for (int32_t i = 1; i < kMaxSubscripts; ++i) {
    EXPECT_EQ(PointerAt(area, reference::kSubscripts + 8 * i), nullptr) << i;
  }
  EXPECT_EQ(TextOf(ReferenceSubscript(AsValue(area), 0)), "a");
}

TEST_F(NakedIndicatorTest, ReferenceThatDoesNotFitIsRefusedAndTheIndicatorKept) {
  const int64_t kept = SetNakedIndicator(PushReference(nullptr, Str("KEEP"), {PushInt32(1)}));
  const std::vector<uint8_t> before(NakedIndicatorArea(), NakedIndicatorArea() + kNakedIndicatorSize);

  // Record 530 + name "A" 3 + one string subscript of n bytes (n + 2): the
  // area holds exactly n = 3,561.
  const int32_t fits = kNakedIndicatorSize - kReferenceImageSize - 3 - 2;
  struct Case {
    int32_t size;
    bool refused;
  } cases[] = {{fits, false}, {fits + 1, true}, {20000, true}};
  for (const Case& c : cases) {
    StringStackGuard stack;
    const std::string big(static_cast<size_t>(c.size), 'q');
    const ORXValue* ref = PushReference(nullptr, Str("A"), {Str(big)});
    if (!c.refused) {
      EXPECT_EQ(SetNakedIndicator(ref), kNakedIndicatorSize);
      EXPECT_EQ(TextOf(ReferenceSubscript(AsValue(NakedIndicatorArea()), 0)), big);
      // Put the first indicator back for the refused cases.
      StringStackGuard again;
      EXPECT_EQ(SetNakedIndicator(PushReference(nullptr, Str("KEEP"), {PushInt32(1)})), kept);
      continue;
    }
    try {
      SetNakedIndicator(ref);
      ADD_FAILURE() << "no error for a subscript of " << c.size << " bytes";
    } catch (const mexception&) {
      EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Subscript));
      EXPECT_STREQ(GetErrorState().place, "rt_naked*1");
    }
    EXPECT_EQ(std::memcmp(before.data(), NakedIndicatorArea(), static_cast<size_t>(kept)), 0) << c.size;
  }

  // Many subscripts, each small, add up past the area too.
  StringStackGuard stack;
  std::vector<const ORXValue*> subs;
  for (int i = 0; i < kMaxSubscripts; ++i) subs.push_back(Str(std::string(60, 'z')));
  try {
    SetNakedIndicator(PushReference(nullptr, Str("A"), subs));
    ADD_FAILURE() << "no error for 63 subscripts of 60 bytes";
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Subscript));
    EXPECT_STREQ(GetErrorState().place, "rt_naked*1");
  }
  EXPECT_EQ(std::memcmp(before.data(), NakedIndicatorArea(), static_cast<size_t>(kept)), 0);
}

TEST_F(NakedIndicatorTest, SettingFromTheIndicatorItselfKeepsIt) {
  const int64_t length = SetNakedIndicator(PushReference(Str("NS"), Str("X"), {Str("k"), PushInt32(3)}));
  const std::vector<uint8_t> before(NakedIndicatorArea(), NakedIndicatorArea() + length);
  EXPECT_EQ(SetNakedIndicator(AsValue(NakedIndicatorArea())), length);
  EXPECT_EQ(std::memcmp(before.data(), NakedIndicatorArea(), static_cast<size_t>(length)), 0);
}

// The heap copy a frame holds: {u16 length; the indicator's bytes}.
std::vector<uint8_t> FrameCopy(const uint8_t* copy) {
  uint16_t n;
  std::memcpy(&n, copy, 2);
  return std::vector<uint8_t>(copy + 2, copy + 2 + n);
}

TEST_F(NakedIndicatorTest, SetAtLevelDoesNothingWhileNotValid) {
  gNakedValid = 0;
  const int64_t kept = SetNakedIndicator(PushReference(nullptr, Str("OLD"), {PushInt32(1)}));
  const std::vector<uint8_t> before(NakedIndicatorArea(), NakedIndicatorArea() + kept);
  SetNakedAtLevel(PushReference(nullptr, Str("NEW"), {PushInt32(2)}), 1);
  EXPECT_EQ(std::memcmp(before.data(), NakedIndicatorArea(), static_cast<size_t>(kept)), 0);
  EXPECT_EQ(job_->frames[0].nakedCopy, nullptr);
}

TEST_F(NakedIndicatorTest, SetAtLevelReplacesTheNearestFrameCopy) {
  gNakedValid = 1;
  ASSERT_GE(job_->frameCount, 4u);
  job_->frameLevel = 3;
  // Level 1 keeps a copy, levels 2 and 3 keep none, frame 0 keeps one.
  job_->frames[0].nakedCopy = HeapTextCopy("zero", 4);
  job_->frames[1].nakedCopy = HeapTextCopy("one", 3);

  SetNakedAtLevel(PushReference(nullptr, Str("A"), {PushInt32(5)}), 1);
  const std::vector<uint8_t> first(NakedIndicatorArea(), NakedIndicatorArea() + kReferenceImageSize + 3 + 6);
  EXPECT_EQ(TextOf(PointerAt(NakedIndicatorArea(), reference::kName)), "A");
  EXPECT_EQ(FrameCopy(job_->frames[1].nakedCopy), first);
  EXPECT_EQ(FrameCopy(job_->frames[0].nakedCopy), std::vector<uint8_t>({'z', 'e', 'r', 'o'}));
  EXPECT_EQ(job_->frames[2].nakedCopy, nullptr);
  EXPECT_EQ(job_->frames[3].nakedCopy, nullptr);

  // Any other mode replaces every level that keeps a copy, and frame 0.
  SetNakedAtLevel(PushReference(nullptr, Str("BB"), {PushInt32(6)}), 2);
  const std::vector<uint8_t> second(NakedIndicatorArea(), NakedIndicatorArea() + kReferenceImageSize + 4 + 6);
  EXPECT_EQ(FrameCopy(job_->frames[1].nakedCopy), second);
  EXPECT_EQ(FrameCopy(job_->frames[0].nakedCopy), second);
  EXPECT_EQ(job_->frames[2].nakedCopy, nullptr);

  // With no level above 0 keeping one, frame 0's copy is the one replaced.
  FreeHeapText(job_->frames[1].nakedCopy);
  SetNakedAtLevel(PushReference(nullptr, Str("CCC"), {}), 1);
  const std::vector<uint8_t> third(NakedIndicatorArea(), NakedIndicatorArea() + kReferenceImageSize + 5);
  EXPECT_EQ(FrameCopy(job_->frames[0].nakedCopy), third);
  EXPECT_EQ(job_->frames[1].nakedCopy, nullptr);
  job_->frameLevel = 0;
}

TEST_F(NakedIndicatorTest, FrameZeroWithoutCopyGetsOne) {
  gNakedValid = 1;
  ASSERT_EQ(job_->frames[0].nakedCopy, nullptr);
  SetNakedAtLevel(PushReference(nullptr, Str("Z"), {Str("s")}), 1);
  ASSERT_NE(job_->frames[0].nakedCopy, nullptr);
  const std::vector<uint8_t> image(NakedIndicatorArea(), NakedIndicatorArea() + kReferenceImageSize + 3 + 3);
  EXPECT_EQ(FrameCopy(job_->frames[0].nakedCopy), image);
}

// ---------------------------------------------------------------------------
// What M code sees of the indicator: expansion of naked references,
// $REFERENCE, and the copies that NEW $REFERENCE gives a level.

class NakedLevelsTest : public NakedIndicatorTest {
 protected:
  void SetUp() override {
    NakedIndicatorTest::SetUp();
    // A level left while $ECODE is set keeps its copy; these tests leave
    // levels without an error.
    ClearECode();
    InitNakedIndicator();
  }
  void TearDown() override {
    while (job_->frameLevel > 0) PopFrame();
    NakedIndicatorTest::TearDown();
  }
  static void Indicate(const std::vector<const ORXValue*>& subs, const char* name = "X") {
    SetNakedAtLevel(PushReference(nullptr, Str(name), subs), 1);
  }
  // A naked reference ^(subs...).
  static ORXValue* Naked(const std::vector<const ORXValue*>& subs) {
    ORXValue* naked = PushReference(nullptr, nullptr, subs);
    const uint16_t head = kHeadNakedRef;
    std::memcpy(naked, &head, 2);
    return naked;
  }
  static std::string Reference() { return TextOf(GetReference()); }
  static std::string Expanded(const std::vector<const ORXValue*>& subs) {
    return TextOf(ReferenceToText(ResolveNaked(Naked(subs))));
  }
  static ::testing::AssertionResult RaisesAt(const std::function<void()>& f, ZErrorCode code, ErrorPlace where) {
    return test::RaisesAt(f, code, (std::string(where.file) + "*" + std::to_string(where.line)).c_str());
  }
};

TEST_F(NakedLevelsTest, ANakedReferenceReplacesTheLastSubscript) {
  Indicate({PushInt32(1), PushInt32(2)});
  EXPECT_EQ(Expanded({PushInt32(3)}), "^X(1,3)");
  EXPECT_EQ(Expanded({PushInt32(3), Str("a")}), "^X(1,3,\"a\")");
  EXPECT_EQ(Expanded({}), "^X(1)") << "no subscripts drops the last one";
  EXPECT_EQ(Reference(), "^X(1,2)") << "expanding leaves the indicator alone";
  // With the namespace as written.
  SetNakedAtLevel(PushReference(Str("NS"), Str("Y"), {PushInt32(9)}), 1);
  EXPECT_EQ(Expanded({PushInt32(8)}), "^|\"NS\"|Y(8)");
}

TEST_F(NakedLevelsTest, ExpansionNeedsAGlobalWithANameAndSubscripts) {
  const ORXValue* three = PushInt32(3);
  // Nothing used yet: the empty global reference.
  EXPECT_TRUE(RaisesAt([&] { ResolveNaked(Naked({three})); }, ZErrorCode::Naked, place::NakedIndicatorNoName));
  EXPECT_EQ(Reference(), "");
  Indicate({});
  EXPECT_TRUE(RaisesAt([&] { ResolveNaked(Naked({three})); }, ZErrorCode::Naked, place::NakedIndicatorNoSubscripts));
  // A local reference (SET $REFERENCE may name one) is no global.
  ORXValue* local = PushReference(nullptr, Str("L"), {PushInt32(1)});
  const int32_t kindLocal = 1;
  std::memcpy(ValueBytes(local) + reference::kKind, &kindLocal, 4);
  SetNakedAtLevel(local, 1);
  EXPECT_TRUE(RaisesAt([&] { ResolveNaked(Naked({three})); }, ZErrorCode::Naked, place::NakedIndicatorNotGlobal));
  // Anything but a reference or a naked reference.
  EXPECT_TRUE(RaisesAt([&] { ResolveNaked(Str("x")); }, ZErrorCode::ByteCode, place::ResolveNakedBadValue));
}

TEST_F(NakedLevelsTest, ExpansionStopsAt63Subscripts) {
  std::vector<const ORXValue*> sixty;
  for (int32_t i = 0; i < 60; ++i) sixty.push_back(PushInt32(i));
  Indicate(sixty);
  std::vector<const ORXValue*> four(4, PushInt32(7));
  EXPECT_EQ(ReferenceSubscriptCount(ResolveNaked(Naked(four))), 63);
  four.push_back(PushInt32(8));
  EXPECT_TRUE(RaisesAt([&] { ResolveNaked(Naked(four)); }, ZErrorCode::Subscript,
                       place::NakedExpandTooManySubscripts));
}

TEST_F(NakedLevelsTest, NewReferenceKeepsTheCallersIndicatorAcrossALevel) {
  Indicate({PushInt32(1)});
  PushFrame();
  NewReference();
  EXPECT_EQ(Reference(), "^X(1)") << "the new level starts with what it saw";
  Indicate({PushInt32(2)}, "A");
  EXPECT_EQ(Reference(), "^A(2)");
  PopFrame();
  EXPECT_EQ(Reference(), "^X(1)") << "leaving the level brings the caller's back";

  // Without NEW $REFERENCE the change made inside stays visible.
  PushFrame();
  Indicate({PushInt32(3)}, "B");
  PopFrame();
  EXPECT_EQ(Reference(), "^B(3)");
}

TEST_F(NakedLevelsTest, NewReferenceWithAValueSetsTheLevelsOwnCopy) {
  Indicate({PushInt32(1)});
  PushFrame();
  NewReferenceWithValue(Str("^Z(7)"));
  EXPECT_EQ(Expanded({PushInt32(8)}), "^Z(8)");
  PopFrame();
  EXPECT_EQ(Reference(), "^X(1)");
  PushFrame();
  NewReferenceWithValue(Str(""));
  EXPECT_EQ(Reference(), "");
  PopFrame();
  EXPECT_EQ(Reference(), "^X(1)");
}

TEST_F(NakedLevelsTest, ClearAndInitResetEveryLevelThatKeepsACopy) {
  Indicate({PushInt32(1)});
  PushFrame();
  NewReference();
  ClearNakedIndicator(1);
  EXPECT_EQ(Reference(), "");
  PopFrame();
  EXPECT_EQ(Reference(), "^X(1)") << "mode 1 clears only the nearest copy";
  PushFrame();
  NewReference();
  InitNakedIndicator();
  PopFrame();
  EXPECT_EQ(Reference(), "") << "start-up clears frame 0 too";
  // While not valid nothing moves it.
  gNakedValid = 0;
  ClearNakedIndicator(1);
  Indicate({PushInt32(5)});
  gNakedValid = 1;
  EXPECT_EQ(Reference(), "");
}

}  // namespace
}  // namespace orx
