// The $LIST functions over the element format: $LISTBUILD, $LIST in its
// single and range forms, $LISTDATA, $LISTFIND, $LISTSAME, $LISTVALID,
// $LISTTOSTRING and $LISTFROMSTRING, each error checked for its number and
// place; round trips between the two string conversions; random bytes fed
// to every list reader (a replayable seed); then the functions from M code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/value_test_support.h"
#include "func/list_test_support.h"
#include "func/rt_func_list.h"
#include "interp/run_code_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Bytes;
using test::Dbl;
using test::Describe;
using test::Hex;
using test::I32;
using test::I64;
using test::ListOf;
using test::RaisesAt;
using test::Str;
using test::TextOf;

class ListFunctionsTest : public test::ValueTest {};

const ORXValue* Build(const std::vector<const ORXValue*>& values) {
  return FuncListBuild(static_cast<int32_t>(values.size()), values.data());
}

// ---------------------------------------------------------------------------
// $LISTBUILD

TEST_F(ListFunctionsTest, ListBuildWritesOneElementPerArgument) {
  struct Case {
    std::vector<const ORXValue*> values;
    const char* bytes;
  };
  const Case cases[] = {
      {{}, "01"},
      {{nullptr}, "01"},
      {{I32(1), nullptr, Str("a")}, "03 04 01 01 03 01 61"},
      {{I32(0), I32(255), I32(256), I32(-1), I32(-129)}, "03 04 00 03 04 FF 04 04 00 01 03 05 FF 03 05 7F"},
      {{Str(""), Str("12"), Dbl(2.5)}, "02 01 04 01 31 32 04 06 FF 19"},
      {{I64(-2147483648LL), nullptr, nullptr}, "06 05 00 00 00 80 01 01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Build(c.values)), c.bytes);
  }
  EXPECT_EQ(Describe(FuncListLength(Build({I32(1), nullptr, Str("a")}))), "int32:3");
  EXPECT_EQ(Describe(FuncListLength(Build({}))), "int32:1");
}

TEST_F(ListFunctionsTest, ListBuildStopsAt32767Bytes) {
  // 32,763 bytes of string take a long header: 32,767 bytes in all.
  const ORXValue* full = Str(std::string(32763, 'x'));
  EXPECT_EQ(StringLength(Build({full})), 32767);
  const ORXValue* nearly = Str(std::string(32762, 'x'));
  EXPECT_EQ(StringLength(Build({nearly})), 32766);
  EXPECT_EQ(StringLength(Build({nearly, nullptr})), 32767);
  const ORXValue* zero = I32(0);
  const StringStackMark before = MarkStringStack();
  EXPECT_TRUE(RaisesAt([&] { (void)Build({full, nullptr}); }, ZErrorCode::MaxString, "rt_lists*58"));
  EXPECT_TRUE(RaisesAt([&] { (void)Build({nearly, zero}); }, ZErrorCode::MaxString, "rt_lists*58"));
  EXPECT_EQ(MarkStringStack(), before);
  EXPECT_TRUE(RaisesAt([&] { (void)Build({Str("a"), PushEmptyReference()}); }, ZErrorCode::Function,
                       "rt_lists*41"));
  EXPECT_TRUE(RaisesAt([&] { (void)Build({Dbl(1e200)}); }, ZErrorCode::MaxNumber, "rt_lists*49"));
}

// ---------------------------------------------------------------------------
// $LIST

TEST_F(ListFunctionsTest, ListSingleAndRangeForms) {
  const ORXValue* ab = ListOf({Str("a"), Str("b")});
  const ORXValue* gap = ListOf({I32(1), nullptr, I32(3), Str("z")});
  struct Case {
    const ORXValue* list;
    const ORXValue* from;
    const ORXValue* to;
    const char* result;  // "kind:text", or "hex:" and the bytes of a sub-list
  };
  const Case cases[] = {
      {ab, nullptr, nullptr, "string:a"},
      {ab, I32(0), nullptr, "string:a"},
      {ab, I32(1), nullptr, "string:a"},
      {ab, I32(2), nullptr, "string:b"},
      {ab, I32(-1), nullptr, "string:b"},
      {ab, Str("1.9"), nullptr, "string:a"},  // truncated
      {ab, I32(2), I32(1), "hex:"},
      {ab, I32(1), I32(5), "hex:03 01 61 03 01 62"},
      {ab, I32(2), I32(2), "hex:03 01 62"},
      {ab, I32(0), I32(1), "hex:03 01 61"},
      {ab, I32(3), I32(7), "hex:"},            // beyond the end: empty
      {ab, I32(-1), I32(5), "string:b"},      // from -1 is always one value
      {ab, I32(-1), I32(0), "string:b"},
      {ab, I32(5), I32(3), "hex:"},            // to below from - 1: at once
      {Str(""), I32(1), I32(2), "hex:"},
      {Str(""), I32(-1), I32(0), "hex:"},
      {gap, I32(2), I32(3), "hex:01 03 04 03"},  // undefined elements kept
      {gap, I32(3), nullptr, "int32:3"},
      {gap, I32(-1), nullptr, "string:z"},
      {gap, I32(1), I32(2147483647), "hex:03 04 01 01 03 04 03 03 01 7A"},
      {ListOf({Dbl(-0.5)}), nullptr, nullptr, "double:-.5"},
  };
  for (const Case& c : cases) {
    const ORXValue* r = FuncList(c.list, c.from, c.to);
    const std::string want = c.result;
    if (want.rfind("hex:", 0) == 0) {
      EXPECT_EQ("hex:" + Hex(r), want) << Hex(c.list);
    } else {
      EXPECT_EQ(Describe(r), want) << Hex(c.list);
    }
  }
}

TEST_F(ListFunctionsTest, ListErrorsInTheirOrder) {
  const ORXValue* ab = ListOf({Str("a"), Str("b")});
  const ORXValue* gap = ListOf({I32(1), nullptr});
  struct Case {
    const ORXValue* list;
    const ORXValue* from;
    const ORXValue* to;
    ZErrorCode code;
    const char* place;
  };
  const Case cases[] = {
      {ab, I32(-2), nullptr, ZErrorCode::Range, "rt_lists*290"},
      {ab, I32(-2), I32(-5), ZErrorCode::Range, "rt_lists*290"},  // from is checked first
      {ab, I32(1), I32(-1), ZErrorCode::Range, "rt_lists*294"},
      {Str("abc"), I32(1), I32(-1), ZErrorCode::Range, "rt_lists*294"},  // before the list is read
      {Str(""), nullptr, nullptr, ZErrorCode::NullValue, "rt_lists*298"},
      {Str(""), I32(-1), nullptr, ZErrorCode::NullValue, "rt_lists*298"},
      {ab, I32(3), nullptr, ZErrorCode::NullValue, "rt_lists*305"},
      {gap, I32(2), nullptr, ZErrorCode::NullValue, "rt_lists*241"},
      {gap, I32(-1), nullptr, ZErrorCode::NullValue, "rt_lists*241"},
      {gap, I32(-1), I32(9), ZErrorCode::NullValue, "rt_lists*241"},
      {Str("abc"), nullptr, nullptr, ZErrorCode::List, "rt_lists*242"},
      {Str("abc"), I32(-1), nullptr, ZErrorCode::List, "rt_lists*215"},
      {Bytes("03 01 61 07 01"), I32(1), I32(2), ZErrorCode::List, "rt_lists*215"},
      {Bytes("04 08 00 00"), nullptr, nullptr, ZErrorCode::List, "rt_lists*273"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncList(c.list, c.from, c.to); }, c.code, c.place)) << Hex(c.list);
  }
  // Elements past the ones asked for are not examined.
  const ORXValue* badTail = Bytes("03 01 61 07 01");
  EXPECT_EQ(Describe(FuncList(badTail, nullptr, nullptr)), "string:a");
  EXPECT_EQ(Hex(FuncList(badTail, I32(1), I32(1))), "03 01 61");
}

// ---------------------------------------------------------------------------
// $LISTDATA, $LISTFIND, $LISTSAME, $LISTVALID

TEST_F(ListFunctionsTest, ListDataTellsDefinedElements) {
  const ORXValue* y = ListOf({I32(1), nullptr, I32(3)});
  struct Case {
    const ORXValue* list;
    const ORXValue* position;
    int result;
  };
  const Case cases[] = {
      {y, nullptr, 1}, {y, I32(1), 1}, {y, I32(2), 0},  {y, I32(3), 1},
      {y, I32(4), 0},  {y, I32(0), 0}, {y, I32(-1), 1}, {ListOf({I32(1), nullptr}), I32(-1), 0},
      {Str(""), nullptr, 0}, {Str(""), I32(-9), 0},  // empty list: no RANGE check
      {Bytes("01"), nullptr, 0}, {Bytes("02 01"), nullptr, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListData(c.list, c.position)), "int32:" + std::to_string(c.result)) << Hex(c.list);
  }
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListData(y, I32(-2)); }, ZErrorCode::Range, "rt_lists*352"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListData(Bytes("03 04 01 05"), I32(2)); }, ZErrorCode::List,
                       "rt_lists*215"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListData(Bytes("03 04 01 05"), I32(-1)); }, ZErrorCode::List,
                       "rt_lists*215"));
}

TEST_F(ListFunctionsTest, ListFindComparesByCollation) {
  const ORXValue* w = ListOf({Str("a"), I32(1), Str("1")});
  const ORXValue* mixed = ListOf({nullptr, Str(""), Dbl(2.5), Str("2.50"), Str("x")});
  struct Case {
    const ORXValue* list;
    const ORXValue* value;
    const ORXValue* after;
    int result;
  };
  const Case cases[] = {
      {w, I32(1), nullptr, 2},
      {w, Str("1"), nullptr, 2},
      {w, I32(1), I32(2), 3},
      {w, I32(1), I32(3), 0},
      {w, I32(1), I32(-5), 2},
      {w, I32(1), I32(0), 2},
      {w, I32(1), I32(99), 0},
      {w, Str("a"), nullptr, 1},
      {w, Str("A"), nullptr, 0},
      {w, Dbl(1.0), nullptr, 2},
      {mixed, Str(""), nullptr, 2},   // the undefined element is never found
      {mixed, Str("2.5"), nullptr, 3},
      {mixed, Str("2.50"), nullptr, 4},  // not canonic: compared as a string
      {mixed, I32(2), nullptr, 0},
      {Str(""), Str(""), nullptr, 0},
      {Bytes("01"), Str(""), nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListFind(c.list, c.value, c.after)), "int32:" + std::to_string(c.result))
        << Hex(c.list) << " " << TextOf(c.value);
  }
  // The walk stops at the match; a malformed element before it is LIST.
  EXPECT_EQ(Describe(FuncListFind(Bytes("03 01 61 09"), Str("a"), nullptr)), "int32:1");
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListFind(Bytes("03 01 61 09"), Str("b"), nullptr); }, ZErrorCode::List,
                       "rt_lists*215"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListFind(Bytes("03 08 61"), Str("b"), nullptr); }, ZErrorCode::List,
                       "rt_lists*273"));
  // Values decoded for the comparison do not stay on the string stack.
  const ORXValue* many = ListOf(std::vector<const ORXValue*>(5000, Str("abc")));
  const ORXValue* absent = Str("zz");
  const StringStackMark before = MarkStringStack();
  EXPECT_EQ(Describe(FuncListFind(many, absent, nullptr)), "int32:0");
  EXPECT_EQ(MarkStringStack(), before);
}

TEST_F(ListFunctionsTest, ListSameComparesElementByElement) {
  struct Case {
    const ORXValue* a;
    const ORXValue* b;
    int result;
  };
  const Case cases[] = {
      {ListOf({I32(1)}), ListOf({Str("1")}), 1},
      {ListOf({I32(1)}), ListOf({Dbl(1.0)}), 1},
      {ListOf({I32(1), nullptr}), ListOf({I32(1), Str("")}), 0},
      {ListOf({I32(1), nullptr}), ListOf({I32(1), nullptr}), 1},
      {Str(""), Str(""), 1},
      {Str(""), Bytes("01"), 0},
      {ListOf({Str("a")}), ListOf({Str("a"), Str("b")}), 0},
      {ListOf({Str("a"), Str("b")}), ListOf({Str("a")}), 0},
      {ListOf({Str("01")}), ListOf({I32(1)}), 0},
      {ListOf({Str("a"), I32(-7)}), ListOf({Str("a"), I64(-7)}), 1},
      {Bytes("00 02 00 01 61"), Bytes("03 01 61"), 1},  // long and short header
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListSame(c.a, c.b)), "int32:" + std::to_string(c.result)) << Hex(c.a) << " / "
                                                                                      << Hex(c.b);
  }
  // list1's element is read before list2's beside it.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSame(Bytes("04 08 00 00"), Bytes("09")); }, ZErrorCode::List,
                       "rt_lists*273"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSame(Bytes("03 01 61"), Bytes("04 08 00 00")); }, ZErrorCode::List,
                       "rt_lists*273"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSame(Bytes("03 01 61"), Bytes("09 01")); }, ZErrorCode::List,
                       "rt_lists*215"));
  // The first disagreement ends the walk: what follows is not read.
  EXPECT_EQ(Describe(FuncListSame(Bytes("03 01 61 09"), Bytes("03 01 62 09"))), "int32:0");
}

TEST_F(ListFunctionsTest, ListValidNeverRaises) {
  struct Case {
    const char* bytes;
    int ok;
  };
  const Case cases[] = {
      {"", 1},          {"01", 1},          {"02 01", 1},       {"03 04 01 01 03 01 61", 1},
      {"61 62 63", 0},  {"02", 0},          {"03 01", 0},       {"00 01", 0},
      {"02 04", 0},     {"02 06", 0},       {"03 07 00", 1},    {"04 08 00 00", 0},
      {"00 01 00 01", 1},                   // long header, empty string
      {"00 02 00 04 07", 1},                // long header, integer
      {"00 00 00 01", 0},                   // type byte outside the element
      {"00 01 00 04", 0},                   // long-header integer without data
      {"03 01 61 00", 0},                   // a long header cut short at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListValid(Bytes(c.bytes))), "int32:" + std::to_string(c.ok)) << c.bytes;
  }
  // A number is read as its canonic text.
  EXPECT_EQ(Describe(FuncListValid(I32(12))), "int32:0");
}

// ---------------------------------------------------------------------------
// $LISTTOSTRING and $LISTFROMSTRING

TEST_F(ListFunctionsTest, ListToStringJoinsTheTexts) {
  struct Case {
    const ORXValue* list;
    const ORXValue* delimiter;
    const char* text;
  };
  const Case cases[] = {
      {ListOf({I32(1), Str("a"), Dbl(2.5)}), Str("^"), "1^a^2.5"},
      {ListOf({I32(1), Str("a"), Dbl(2.5)}), nullptr, "1,a,2.5"},
      {ListOf({I64(-9000000000LL), Dbl(-0.25), Dbl(3.0)}), Str(" / "), "-9000000000 / -.25 / 3"},
      {ListOf({Str("x"), Str(""), Str("y")}), Str(""), "xy"},
      {ListOf({Str("a"), Str("b")}), I32(0), "a0b"},  // a number delimiter as its text
      {ListOf({Str("a,b")}), nullptr, "a,b"},
      {Str(""), nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListToString(c.list, c.delimiter)), std::string("string:") + c.text) << Hex(c.list);
  }
  const ORXValue* y = ListOf({I32(1), nullptr, I32(3)});
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListToString(y, nullptr); }, ZErrorCode::NullValue, "rt_lists*241"));
  // The count comes first: a malformed element after an undefined one is LIST.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListToString(Bytes("01 07"), nullptr); }, ZErrorCode::List,
                       "rt_lists*215"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListToString(Bytes("03 01 61 03 09 00"), nullptr); }, ZErrorCode::List,
                       "rt_lists*273"));
}

TEST_F(ListFunctionsTest, ListToStringLimit) {
  // 8,191 elements "ab" (4 bytes each): 8,191 texts of 2 bytes and 8,190
  // delimiters.
  const ORXValue* list = ListOf(std::vector<const ORXValue*>(8191, Str("ab")));
  ASSERT_EQ(StringLength(list), 32764);
  EXPECT_EQ(StringLength(FuncListToString(list, Str("x"))), 8191 * 2 + 8190);
  EXPECT_EQ(StringLength(FuncListToString(list, Str("xy"))), 8191 * 2 + 8190 * 2);
  const ORXValue* three = Str("xyz");
  const StringStackMark before = MarkStringStack();
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListToString(list, three); }, ZErrorCode::MaxString, "rt_lists*470"));
  EXPECT_EQ(MarkStringStack(), before);
  // Exactly 32,767 bytes is allowed.
  const ORXValue* two = ListOf({Str(std::string(32757, 'x')), Str("y")});
  EXPECT_EQ(StringLength(FuncListToString(two, Str("abcdefghi"))), 32767);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListToString(two, Str("abcdefghij")); }, ZErrorCode::MaxString,
                       "rt_lists*470"));
  // The value errors of all elements come before the length.
  std::vector<const ORXValue*> tail(8190, Str("ab"));
  tail.push_back(nullptr);
  const ORXValue* undefinedLast = ListOf(tail);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListToString(undefinedLast, Str("abcdefgh")); }, ZErrorCode::NullValue,
                       "rt_lists*241"));
}

TEST_F(ListFunctionsTest, ListFromStringCutsAtEveryDelimiter) {
  struct Case {
    const ORXValue* string;
    const ORXValue* delimiter;
    const char* bytes;
  };
  const Case cases[] = {
      {Str("a,,b"), nullptr, "03 01 61 02 01 03 01 62"},
      {Str("a"), Str(""), "03 01 61"},
      {Str("a,b"), Str(""), "05 01 61 2C 62"},
      {Str(""), nullptr, "02 01"},
      {Str(""), Str("xy"), "02 01"},
      {Str("a,"), nullptr, "03 01 61 02 01"},
      {Str(","), nullptr, "02 01 02 01"},
      {Str("12,3"), nullptr, "04 01 31 32 03 01 33"},   // numbers stay strings
      {Str("aXYXYb"), Str("XY"), "03 01 61 02 01 03 01 62"},
      {Str("aXXXb"), Str("XX"), "03 01 61 04 01 58 62"},  // left to right, no overlap
      {Str("abc"), Str("abcd"), "05 01 61 62 63"},
      {I32(10203), I32(0), "03 01 31 03 01 32 03 01 33"},  // both as their text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FuncListFromString(c.string, c.delimiter)), c.bytes) << TextOf(c.string);
  }
  // Pieces of 254 bytes and more take the long header.
  const std::string big(300, 'q');
  EXPECT_EQ(Hex(StringData(FuncListFromString(Str(big), nullptr)), 4), "00 2D 01 01");
  // 32,767 bytes of commas make 32,768 empty elements of 2 bytes each.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListFromString(Str(std::string(32767, ',')), nullptr); },
                       ZErrorCode::MaxString, "rt_lists*58"));
  EXPECT_EQ(StringLength(FuncListFromString(Str(std::string(16382, ',')), nullptr)), 32766);
}

// Random texts cut and joined again: FromString then ToString gives the
// text back for any non-empty delimiter, and ToString then FromString gives
// back a list of strings that hold no delimiter (a replayable seed).
TEST_F(ListFunctionsTest, StringConversionsRoundTrip) {
  std::mt19937 random(424242);
  const char alphabet[] = "ab,;\x01\x00" "12";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % 8]);
    std::string delimiter;
    const size_t dlength = 1 + random() % 2;
    for (size_t i = 0; i < dlength; ++i) delimiter.push_back(alphabet[random() % 8]);
    const StringStackGuard released;
    const ORXValue* d = Str(delimiter);
    const ORXValue* list = FuncListFromString(Str(text), d);
    ASSERT_EQ(Describe(FuncListValid(list)), "int32:1") << "seed 424242, round " << round;
    ASSERT_EQ(TextOf(FuncListToString(list, d)), text) << "seed 424242, round " << round;
    // Every element is a string element, also where it reads as a number.
    for (int32_t i = 1, at = 0; at < static_cast<int32_t>(StringLength(list)); ++i) {
      const uint8_t* e = StringData(list) + at;
      ASSERT_EQ(e[0] == 0 ? e[3] : e[1], 1) << "seed 424242, round " << round << ", element " << i;
      at += e[0] == 0 ? e[1] + 256 * e[2] + 3 : e[0];
    }
    // The element count is the number of delimiters found plus one.
    size_t found = 0;
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, at + dlength)) {
      ++found;
    }
    ASSERT_EQ(CountListElements(list), static_cast<int32_t>(found + 1)) << "seed 424242, round " << round;
  }
}

// ---------------------------------------------------------------------------
// Random bytes read as lists: every reader ends with a value or one of the
// list errors, never reads outside the bytes, and agrees with $LISTVALID:
// a list it calls well-formed can be counted and each element read (only the
// undefined element has no value). The codec reads from a heap buffer of
// exactly the list's size, so a sanitizer build catches any read past it.

bool IsListError(int32_t code) {
  return code == static_cast<int32_t>(ZErrorCode::List) || code == static_cast<int32_t>(ZErrorCode::NullValue) ||
         code == static_cast<int32_t>(ZErrorCode::MaxString);
}

template <class F>
::testing::AssertionResult EndsCleanly(F&& f) {
  const StringStackGuard released;
  try {
    f();
  } catch (const mexception&) {
    const int32_t code = GetErrorState().code;
    if (!IsListError(code)) return ::testing::AssertionFailure() << "error " << code << " at " << GetErrorState().place;
  }
  return ::testing::AssertionSuccess();
}

// Random lists made of pieces that are often elements or nearly so: the
// undefined element, short and long headers of small lengths with types
// good and bad (a long header may claim fewer bytes than its own header),
// and stray bytes.
std::string RandomList(std::mt19937& random) {
  static const uint8_t kTypes[] = {1, 1, 4, 5, 6, 7, 0, 2, 8, 0xFF};
  std::string raw;
  const size_t pieces = random() % 7;
  for (size_t i = 0; i < pieces; ++i) {
    switch (random() % 4) {
      case 0:
        raw.push_back('\x01');
        break;
      case 1: {  // short header: [L][type][L - 2 bytes]
        const uint8_t total = static_cast<uint8_t>(2 + random() % 5);
        raw.push_back(static_cast<char>(total));
        raw.push_back(static_cast<char>(kTypes[random() % sizeof kTypes]));
        for (int k = 2; k < total; ++k) raw.push_back(static_cast<char>(random() % 256));
        break;
      }
      case 2: {  // long header: [00][N][00][type][N - 1 bytes], N from 0
        const uint8_t n = static_cast<uint8_t>(random() % 5);
        raw.push_back('\x00');
        raw.push_back(static_cast<char>(n));
        raw.push_back('\x00');
        for (int k = 0; k < n; ++k) {
          raw.push_back(static_cast<char>(k == 0 ? kTypes[random() % sizeof kTypes] : random() % 256));
        }
        break;
      }
      default:
        raw.push_back(static_cast<char>(random() % 256));
        break;
    }
  }
  // Sometimes cut the end off.
  if (!raw.empty() && random() % 4 == 0) raw.resize(random() % raw.size());
  return raw;
}

TEST_F(ListFunctionsTest, RandomBytesGiveOnlyListErrors) {
  std::mt19937 random(90210);
  for (int round = 0; round < 20000; ++round) {
    SCOPED_TRACE("seed 90210, round " + std::to_string(round));
    const std::string raw = RandomList(random);
    const std::vector<uint8_t> exact(raw.begin(), raw.end());
    const uint8_t* bytes = exact.empty() ? nullptr : exact.data();
    const int64_t n = static_cast<int64_t>(exact.size());
    const StringStackGuard released;
    const ORXValue* list = Str(raw);
    const ORXValue* other = Str(RandomList(random));
    const int32_t position = static_cast<int32_t>(random() % 8) - 1;
    const ORXValue* p = I32(position);
    const ORXValue* q = I32(static_cast<int32_t>(random() % 8));

    bool valid = false;
    ASSERT_NO_THROW(valid = IsWellFormedList(bytes, n));
    if (n > 0) {
      ASSERT_TRUE(EndsCleanly([&] { (void)DecodeListElement(bytes, n); }));
      ASSERT_TRUE(EndsCleanly([&] { (void)ListElementLength(bytes, n); }));
    }
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncList(list, p, nullptr); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncList(list, p, q); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListGet(list, p, nullptr); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListData(list, p); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListLength(list); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListFind(list, Str("a"), q); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListSame(list, other); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListSame(other, list); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListToString(list, nullptr); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListSet(list, p, Str("v")); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListSet(list, q, I32(5)); }));
    ASSERT_TRUE(EndsCleanly([&] { (void)FuncListSetRange(list, p, q, other); }));
    EXPECT_EQ(Describe(FuncListValid(list)), valid ? "int32:1" : "int32:0");

    if (valid) {
      // Well-formed: every element can be stepped over and read.
      int32_t count = -1;
      ASSERT_NO_THROW(count = CountListElements(list)) << Hex(list);
      for (int32_t i = 1; i <= count; ++i) {
        const StringStackGuard each;
        ASSERT_NO_THROW((void)FuncListData(list, I32(i))) << Hex(list);
        if (Describe(FuncListData(list, I32(i))) == "int32:1") {
          ASSERT_NO_THROW((void)FuncList(list, I32(i), nullptr)) << Hex(list) << " element " << i;
        } else {
          EXPECT_TRUE(RaisesAt([&] { (void)FuncList(list, I32(i), nullptr); }, ZErrorCode::NullValue,
                               "rt_lists*241"));
        }
      }
      // The range form of the whole list is the list itself.
      if (count > 0) {
        EXPECT_EQ(Hex(FuncList(list, I32(1), I32(count))), Hex(list));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// From M code.

class ListFunctionsRunTest : public test::RunCodeTest {};

TEST_F(ListFunctionsRunTest, EveryFunctionFromALine) {
  Run("S X=$LB(1,,\"a\") S A=$L(X),B=$LL(X),C=$LG(X,2,\"d\")");
  EXPECT_EQ(Var("A"), "7");
  EXPECT_EQ(Var("B"), "3");
  EXPECT_EQ(Var("C"), "d");
  EXPECT_EQ(Var("X"), std::string("\x03\x04\x01\x01\x03\x01" "a", 7));
  EXPECT_EQ(Eval("$LENGTH($LISTBUILD())"), "1");
  EXPECT_EQ(Eval("$LI($LB(\"a\",\"b\"))_$LIST($LB(\"a\",\"b\"),-1)_$LI($LB(\"a\",\"b\"),2,1)"), "ab");
  EXPECT_EQ(Eval("$LI($LB(\"a\",\"b\"),1,5)=$LB(\"a\",\"b\")"), "1");
  EXPECT_EQ(Eval("$LD($LB(1,,3),2)_$LISTDATA($LB(1,,3),3)_$LD($LB(1,,3))"), "011");
  EXPECT_EQ(Eval("$LF($LB(\"a\",1,\"1\"),1)_$LISTFIND($LB(\"a\",1,\"1\"),1,2)"), "23");
  EXPECT_EQ(Eval("$LS($LB(1),$LB(\"1\"))_$LISTSAME($LB(1,),$LB(1,\"\"))"), "10");
  EXPECT_EQ(Eval("$LV(\"\")_$LISTVALID(\"abc\")"), "10");
  EXPECT_EQ(Eval("$LTS($LB(1,\"a\",2.5),\"^\")_\"|\"_$LISTTOSTRING($LB(1,2))"), "1^a^2.5|1,2");
  EXPECT_EQ(Eval("$LL($LFS(\"a,,b\"))_$LISTLENGTH($LISTFROMSTRING(\"a-b\",\"-\"))"), "32");
}

TEST_F(ListFunctionsRunTest, UndefinedVariablesGiveUndefinedElements) {
  Run("K U,G S V=5,G(1)=\"g\" S X=$LB(U,V,U(3),G(1),)");
  EXPECT_EQ(Var("X"), std::string("\x01\x03\x04\x05\x01\x03\x01g\x01", 9));
  // An expression over an undefined variable is still an error.
  EXPECT_TRUE(RunRaises("S X=$LB(U_1)", ZErrorCode::Undefined, "orx_local*1254"));
}

TEST_F(ListFunctionsRunTest, ErrorsFromALine) {
  EXPECT_TRUE(RunRaises("S Q=$LI($LB(\"a\"),3)", ZErrorCode::NullValue, "rt_lists*305"));
  EXPECT_TRUE(RunRaises("S Q=$LI($LB(\"a\"),-2)", ZErrorCode::Range, "rt_lists*290"));
  EXPECT_TRUE(RunRaises("S Q=$LI($LB(\"a\"),1,-1)", ZErrorCode::Range, "rt_lists*294"));
  EXPECT_TRUE(RunRaises("S Q=$LI(\"\")", ZErrorCode::NullValue, "rt_lists*298"));
  EXPECT_TRUE(RunRaises("S Q=$LI($LB(,1))", ZErrorCode::NullValue, "rt_lists*241"));
  EXPECT_TRUE(RunRaises("S Q=$LD($LB(1),-2)", ZErrorCode::Range, "rt_lists*352"));
  EXPECT_TRUE(RunRaises("S Q=$LF(\"abc\",1)", ZErrorCode::List, "rt_lists*215"));
  EXPECT_TRUE(RunRaises("S Q=$LS(\"abc\",$LB(1))", ZErrorCode::List, "rt_lists*215"));
  EXPECT_TRUE(RunRaises("S Q=$LTS($LB(1,,3))", ZErrorCode::NullValue, "rt_lists*241"));
  EXPECT_TRUE(RunRaises("S Q=$LB(1E200)", ZErrorCode::MaxNumber, "rt_lists*49"));
  EXPECT_TRUE(RunRaises("S L=$J(\"\",32766) S Q=$LB(L)", ZErrorCode::MaxString, "rt_lists*58"));
  EXPECT_TRUE(RunRaises("S L=$J(\"\",20000) S Q=$LTS($LB(L,1),L)", ZErrorCode::MaxString, "rt_lists*470"));
}

}  // namespace
}  // namespace orx
