// The operand stack: words come back in reverse order of their pushes,
// words and one-byte markers mix at any alignment, PopOperands hands words
// back in push order, a full or an empty stack refuses with COMMAND at the
// stack's place and changes nothing, and the depth resets to a mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rt_stack.h"
#include "core/value_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::RaisesAt;
using test::Str;
using test::TextOf;

const std::string& StackPlace() {
  static const std::string text = std::string(place::OperandStackUnderflow.file) + "*" +
                                  std::to_string(place::OperandStackUnderflow.line);
  return text;
}

// Every test starts with an empty stack and leaves it empty.
class OperandStackTest : public test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    ResetOperandStack(0);
  }
  void TearDown() override {
    ResetOperandStack(0);
    ValueTest::TearDown();
  }

  template <class F>
  static ::testing::AssertionResult RefusedUnchanged(F&& f) {
    const uint64_t depth = OperandStackDepth();
    ::testing::AssertionResult raised = RaisesAt(f, ZErrorCode::Command, StackPlace().c_str());
    if (!raised) return raised;
    if (OperandStackDepth() != depth)
      return ::testing::AssertionFailure()
             << "depth moved from " << depth << " to " << OperandStackDepth();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(OperandStackTest, TheErrorIsCommandAtTheStacksOwnPlace) {
  EXPECT_EQ(StackPlace(), "rt_stack*36");
  EXPECT_TRUE(RaisesAt([] { PopOperand(); }, ZErrorCode::Command, "rt_stack*36"));
  EXPECT_EQ(GetErrorState().code, 15);
}

TEST_F(OperandStackTest, WordsComeBackInReverseOrder) {
  const ORXValue* a = Str("a");
  const ORXValue* b = Str("b");
  PushOperand(a);
  PushOperand(nullptr);  // an omitted argument
  PushOperand(b);
  EXPECT_EQ(OperandStackDepth(), 24u);
  EXPECT_EQ(PeekOperand(), b);
  EXPECT_EQ(OperandStackDepth(), 24u);
  EXPECT_EQ(PopOperand(), b);
  EXPECT_EQ(PopOperand(), nullptr);
  EXPECT_EQ(PopOperand(), a);
  EXPECT_EQ(OperandStackDepth(), 0u);
}

// Markers shift the words that follow them off any alignment; every word
// must still come back whole, whatever its byte pattern.
TEST_F(OperandStackTest, WordsAndMarkersMixAtAnyAlignment) {
  struct Entry {
    bool isMarker;
    const ORXValue* word;
    uint8_t marker;
  };
  std::vector<Entry> pushed;
  const uint8_t kMarkers[] = {0x69, 0x6F, 0x8E, 0x92, 0x96, 0x9A, 0xD2, 0xD3, 0xD4, 0xD5};
  // Runs of 0 to 7 markers between words give every misalignment.
  for (int run = 0; run < 8; ++run) {
    for (int m = 0; m < run; ++m) {
      const uint8_t marker = kMarkers[(run + m) % 10];
      PushListMarker(marker);
      pushed.push_back({true, nullptr, marker});
    }
    const ORXValue* word = run % 3 == 2 ? nullptr : Str("w" + std::to_string(run));
    PushOperand(word);
    pushed.push_back({false, word, 0});
  }
  // A word whose bytes all differ, so a byte slip cannot go unseen.
  const ORXValue* odd = reinterpret_cast<const ORXValue*>(uintptr_t{0x0102030405060708});
  PushListMarker(0xD5);
  PushOperand(odd);
  pushed.push_back({true, nullptr, 0xD5});
  pushed.push_back({false, odd, 0});

  uint64_t bytes = 0;
  for (const Entry& e : pushed) bytes += e.isMarker ? 1 : 8;
  EXPECT_EQ(OperandStackDepth(), bytes);

  for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) {
    if (it->isMarker) {
      EXPECT_EQ(PopListMarker(), it->marker);
    } else {
      EXPECT_EQ(PeekOperand(), it->word);
      EXPECT_EQ(PopOperand(), it->word);
    }
  }
  EXPECT_EQ(OperandStackDepth(), 0u);
}

TEST_F(OperandStackTest, PopOperandsHandsWordsBackInPushOrder) {
  const ORXValue* values[4] = {Str("one"), nullptr, Str("three"), Str("four")};
  PushListMarker(0x69);
  for (const ORXValue* v : values) PushOperand(v);
  const ORXValue* out[4] = {};
  PopOperands(out, 3);
  EXPECT_EQ(out[0], values[1]);
  EXPECT_EQ(out[1], values[2]);
  EXPECT_EQ(out[2], values[3]);
  EXPECT_EQ(OperandStackDepth(), 9u);
  PopOperands(out, 0);
  EXPECT_EQ(OperandStackDepth(), 9u);
  // One word and a marker are 9 bytes: two words are more than that.
  EXPECT_TRUE(RefusedUnchanged([&] { PopOperands(out, 2); }));
  PopOperands(out, 1);
  EXPECT_EQ(TextOf(out[0]), "one");
  EXPECT_EQ(PopListMarker(), 0x69);
}

TEST_F(OperandStackTest, AnEmptyOrShortStackRefusesEveryPop) {
  const ORXValue* out[2] = {};
  EXPECT_TRUE(RefusedUnchanged([] { PopOperand(); }));
  EXPECT_TRUE(RefusedUnchanged([] { PeekOperand(); }));
  EXPECT_TRUE(RefusedUnchanged([] { PopListMarker(); }));
  EXPECT_TRUE(RefusedUnchanged([&] { PopOperands(out, 1); }));
  // Seven bytes of markers are not a word.
  for (int i = 0; i < 7; ++i) PushListMarker(0x6F);
  EXPECT_TRUE(RefusedUnchanged([] { PopOperand(); }));
  EXPECT_TRUE(RefusedUnchanged([] { PeekOperand(); }));
  EXPECT_TRUE(RefusedUnchanged([&] { PopOperands(out, 1); }));
  EXPECT_EQ(PopListMarker(), 0x6F);
  // A count so large that its byte size wraps is still refused.
  EXPECT_TRUE(RefusedUnchanged([&] { PopOperands(out, UINT64_MAX / 4); }));
}

// The area holds exactly 32,768 bytes: filled to the last byte with words and
// markers, every further push is refused, and the contents stay intact.
TEST_F(OperandStackTest, AFullStackRefusesEveryPush) {
  const ORXValue* v = Str("v");
  const uint64_t words = kOperandStackSize / 8 - 1;  // 4,095 words, 8 bytes left
  for (uint64_t i = 0; i < words; ++i) PushOperand(v);
  EXPECT_EQ(OperandStackDepth(), kOperandStackSize - 8);
  for (int i = 0; i < 7; ++i) PushListMarker(0x92);
  // One byte left: no room for a word, room for one marker.
  EXPECT_TRUE(RefusedUnchanged([&] { PushOperand(v); }));
  PushListMarker(0x96);
  EXPECT_EQ(OperandStackDepth(), kOperandStackSize);
  EXPECT_TRUE(RefusedUnchanged([] { PushListMarker(0x96); }));
  EXPECT_TRUE(RefusedUnchanged([&] { PushOperand(nullptr); }));

  EXPECT_EQ(PopListMarker(), 0x96);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(PopListMarker(), 0x92);
  // Eight markers below the last word: a word ends at the area's very end.
  EXPECT_EQ(PopOperand(), v);
  for (int i = 0; i < 8; ++i) PushListMarker(0x9A);
  EXPECT_EQ(OperandStackDepth(), kOperandStackSize - 8);
  PushOperand(nullptr);
  EXPECT_EQ(OperandStackDepth(), kOperandStackSize);
  EXPECT_TRUE(RefusedUnchanged([&] { PushOperand(v); }));
  EXPECT_EQ(PopOperand(), nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(PopListMarker(), 0x9A);
  for (uint64_t i = 1; i < words; ++i) ASSERT_EQ(PopOperand(), v) << i;
  EXPECT_EQ(OperandStackDepth(), 0u);
}

TEST_F(OperandStackTest, TheDepthResetsToAMark) {
  const ORXValue* a = Str("a");
  PushOperand(a);
  PushListMarker(0xD2);
  const uint64_t mark = OperandStackDepth();
  EXPECT_EQ(mark, 9u);
  for (int i = 0; i < 10; ++i) PushOperand(Str("temp"));
  PushListMarker(0xD3);
  ResetOperandStack(mark);
  EXPECT_EQ(OperandStackDepth(), mark);
  EXPECT_EQ(PopListMarker(), 0xD2);
  EXPECT_EQ(PopOperand(), a);

  // A value run leaves its result just above the depth it started at and
  // returns with the depth back there; the word stays readable.
  const uint64_t entry = OperandStackDepth();
  const ORXValue* result = Str("result");
  PushOperand(result);
  ResetOperandStack(entry);
  EXPECT_EQ(OperandStackDepth(), entry);
  EXPECT_EQ(OperandWordAt(entry), result);

  // The whole area is a valid mark; beyond it is not.
  ResetOperandStack(kOperandStackSize);
  EXPECT_EQ(OperandStackDepth(), kOperandStackSize);
  ResetOperandStack(0);
  EXPECT_TRUE(RefusedUnchanged([] { ResetOperandStack(kOperandStackSize + 1); }));
  EXPECT_TRUE(RefusedUnchanged([] { OperandWordAt(kOperandStackSize - 7); }));
  EXPECT_EQ(OperandStackDepth(), 0u);
}

}  // namespace
}  // namespace orx
