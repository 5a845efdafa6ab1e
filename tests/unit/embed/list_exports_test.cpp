// The list and text exports as a host calls them: counted strings in and
// out, 1 or 0 as the result, the caller's buffers untouched on failure, the
// string stack left as found, and no error recorded while no VM exists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

// A host buffer holding the bytes.
std::unique_ptr<ORXString> Counted(const std::string& bytes) {
  auto s = std::make_unique<ORXString>();
  std::memset(s.get(), 0xEE, sizeof(ORXString));
  s->Length = static_cast<uint16_t>(bytes.size());
  std::memcpy(s->Data, bytes.data(), bytes.size());
  return s;
}
std::string BytesOf(const ORXString& s) { return std::string(s.Data, s.Length); }

// L(a, b, c) and friends, written out byte by byte.
const std::string kAbc = std::string("\x03\x01" "a" "\x03\x01" "b" "\x03\x01" "c", 9);

class ListExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in a process that has no VM: no error texts ready.
    MarkErrorTextsNotReady();
  }
  void TearDown() override {
    MarkErrorTextsNotReady();
    // The exports set up the string stack on first use and keep it; a test
    // process goes on to create and free VMs, which expect to find none.
    ReleaseStringStack();
  }

  // ORXListGet into a fresh buffer: result and text ("<unchanged>" when the
  // buffer was not written).
  std::string Get(const std::string& list, int32_t index, uint32_t* result) {
    auto l = Counted(list);
    auto out = Counted("old");
    *result = ORXListGet(l.get(), static_cast<uint32_t>(index), out.get());
    EXPECT_EQ(BytesOf(*l), list) << "the list is read only";
    return BytesOf(*out);
  }
};

TEST_F(ListExportsTest, ListGetGivesElementsAsText) {
  const std::string numbers = std::string("\x04\x06\xFF\x0F", 4) + std::string("\x04\x06\xFF\x05", 4) +
                              std::string("\x03\x05\xFF", 3) +
                              std::string("\x0A\x04\x00\x00\x00\x00\x00\x00\x00\x01", 10) + "\x01";
  struct Case {
    const std::string* list;
    int32_t index;
    uint32_t result;
    const char* text;
  };
  const std::string empty;
  const Case cases[] = {
      {&kAbc, 2, 1, "b"},         {&kAbc, 1, 1, "a"},         {&kAbc, 0, 1, ""},
      {&kAbc, 4, 1, ""},          {&kAbc, -1, 1, "c"},        {&kAbc, -2, 0, "old"},
      {&empty, 1, 1, ""},         {&empty, -5, 1, ""},        {&numbers, 1, 1, "1.5"},
      {&numbers, 2, 1, ".5"},     {&numbers, 3, 1, "-1"},     {&numbers, 4, 1, "72057594037927936"},
      {&numbers, 5, 1, ""},       {&numbers, 6, 1, ""},
  };
  for (const Case& c : cases) {
    uint32_t result = 99;
    EXPECT_EQ(Get(*c.list, c.index, &result), c.text) << c.index;
    EXPECT_EQ(result, c.result) << c.index;
  }
}

TEST_F(ListExportsTest, MalformedListsAndBadBuffersGiveZero) {
  uint32_t result = 99;
  EXPECT_EQ(Get("abc", 1, &result), "old");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(Get(std::string("\x04\x08\x00\x00", 4), 1, &result), "old");
  EXPECT_EQ(result, 0u);
  // A length beyond 32,767 is not a counted string of this boundary.
  auto bad = Counted("");
  bad->Length = 32768;
  auto out = Counted("old");
  EXPECT_EQ(ORXListGet(bad.get(), 1, out.get()), 0u);
  EXPECT_EQ(BytesOf(*out), "old");
  EXPECT_EQ(ORXListLength(bad.get()), 0u);
  EXPECT_EQ(ORXText(bad.get(), out.get()), 0u);
  EXPECT_EQ(ORXListGet(nullptr, 1, out.get()), 0u);
  EXPECT_EQ(ORXListGet(out.get(), 1, nullptr), 0u);
  EXPECT_EQ(ORXListSet(nullptr, 1, out.get()), 0u);
  EXPECT_EQ(ORXListLength(nullptr), 0u);
  EXPECT_EQ(ORXText(nullptr, out.get()), 0u);
}

TEST_F(ListExportsTest, ListSetWritesTheChangedListBack) {
  struct Case {
    std::string list;
    int32_t index;
    std::string value;
    uint32_t result;
    std::string bytes;
  };
  const std::string ab("\x03\x01" "a" "\x03\x01" "b", 6);
  const Case cases[] = {
      {ab, 5, "e", 1, ab + "\x01\x01\x03\x01" "e"},
      {ab, 1, "z", 1, std::string("\x03\x01" "z" "\x03\x01" "b", 6)},
      {ab, 0, "", 1, std::string("\x02\x01" "\x03\x01" "b", 5)},
      {ab, -1, "c", 1, std::string("\x03\x01" "a" "\x03\x01" "c", 6)},
      {"", 1, "5", 1, std::string("\x03\x01" "5", 3)},  // a host value is a string element
      {ab, -2, "x", 0, ab},
      {"abc", 2, "x", 0, "abc"},
  };
  for (const Case& c : cases) {
    auto l = Counted(c.list);
    auto v = Counted(c.value);
    EXPECT_EQ(ORXListSet(l.get(), static_cast<uint32_t>(c.index), v.get()), c.result) << c.index;
    EXPECT_EQ(BytesOf(*l), c.bytes) << c.index;
  }
  // Five elements after setting the fifth of two.
  auto l = Counted(ab);
  auto v = Counted("e");
  ASSERT_EQ(ORXListSet(l.get(), 5, v.get()), 1u);
  EXPECT_EQ(ORXListLength(l.get()), 5u);
  uint32_t result = 0;
  EXPECT_EQ(Get(BytesOf(*l), 3, &result), "");
  EXPECT_EQ(result, 1u);
  // A result beyond 32,767 bytes fails and leaves the list as it was.
  auto big = Counted(std::string(32000, 'x'));
  auto list = Counted(ab);
  EXPECT_EQ(ORXListSet(list.get(), 2, big.get()), 1u);
  EXPECT_EQ(ORXListSet(list.get(), 3, big.get()), 0u);
  EXPECT_EQ(ORXListLength(list.get()), 2u);
}

TEST_F(ListExportsTest, ListLengthCounts) {
  EXPECT_EQ(ORXListLength(Counted("").get()), 0u);
  EXPECT_EQ(ORXListLength(Counted(kAbc).get()), 3u);
  EXPECT_EQ(ORXListLength(Counted(std::string("\x01\x01", 2)).get()), 2u);
  EXPECT_EQ(ORXListLength(Counted("abc").get()), 0u);
}

TEST_F(ListExportsTest, TextRendersAnMLiteral) {
  struct Case {
    std::string value;
    std::string literal;
  };
  const Case cases[] = {
      {"12", "12"},
      {"-1.5", "-1.5"},
      {"012", "\"012\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"", "\"\""},
      {"a\nb", "\"a\"_$C(10)_\"b\""},
  };
  for (const Case& c : cases) {
    auto v = Counted(c.value);
    auto out = Counted("old");
    EXPECT_EQ(ORXText(v.get(), out.get()), 1u) << c.value;
    EXPECT_EQ(BytesOf(*out), c.literal) << c.value;
  }
}

TEST_F(ListExportsTest, WithoutAVmNothingIsRecordedAndTheStackIsLeftAsFound) {
  // The string stack need not exist yet.
  ReleaseStringStack();
  uint32_t result = 0;
  EXPECT_EQ(Get(kAbc, 2, &result), "b");
  EXPECT_EQ(result, 1u);
  ASSERT_NE(gStringStack.base, nullptr);
  const StringStackMark top = MarkStringStack();
  const uint64_t count = GetErrorState().count;
  const int32_t code = GetErrorState().code;
  EXPECT_EQ(Get(kAbc, -3, &result), "old");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(ORXListLength(Counted("abc").get()), 0u);
  EXPECT_EQ(GetErrorState().count, count);
  EXPECT_EQ(GetErrorState().code, code);
  EXPECT_EQ(GetErrorState().textsReady, 0u);
  EXPECT_EQ(MarkStringStack(), top);
}

TEST_F(ListExportsTest, WithAVmTheErrorIsRecorded) {
  ResetErrorTexts();  // as after VM creation
  const uint64_t count = GetErrorState().count;
  uint32_t result = 99;
  EXPECT_EQ(Get(kAbc, -3, &result), "old");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(GetErrorState().count, count + 1);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Range));
  EXPECT_STREQ(GetErrorState().place, "rt_lists*331");
  EXPECT_EQ(ORXListLength(Counted("abc").get()), 0u);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::List));
}

}  // namespace
}  // namespace orx
