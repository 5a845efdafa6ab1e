// $LIST values: the element bytes written for strings, integers and
// doubles, reading them back (kind and value), the malformed and undefined
// elements, $LISTGET, $LISTLENGTH and the three SET $LIST forms, each error
// checked for its number and place; then the same functions from M code.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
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

using test::Dbl;
using test::Describe;
using test::I32;
using test::I64;
using test::RaisesAt;
using test::Bytes;
using test::Decode;
using test::ElementOf;
using test::Hex;
using test::ListOf;
using test::Str;
using test::TextOf;

class ListFormatTest : public test::ValueTest {};

TEST_F(ListFormatTest, IntegerElementsHaveTheirBytes) {
  struct Case {
    int64_t n;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "03 04 00"},          {200, "03 04 C8"},          {255, "03 04 FF"},
      {256, "04 04 00 01"},     {40000, "04 04 40 9C"},     {-1, "03 05 FF"},
      {-128, "03 05 80"},       {-129, "03 05 7F"},         {-130, "04 05 7E FF"},
      {-200, "04 05 38 FF"},    {-32769, "04 05 FF 7F"},    {-32770, "06 05 FE 7F FF FF"},
      {2147483647, "06 04 FF FF FF 7F"},
      {-2147483648LL, "06 05 00 00 00 80"},
      {-2147483649LL, "06 05 FF FF FF 7F"},
      {-2147483650LL, "0A 05 FE FF FF 7F FF FF FF FF"},
      {4294967296LL, "07 04 00 00 00 00 01"},
      {INT64_MAX, "0A 04 FF FF FF FF FF FF FF 7F"},
      {INT64_MIN, "0A 05 00 00 00 00 00 00 00 80"},
  };
  for (const Case& c : cases) {
    const ORXValue* v = (c.n >= INT32_MIN && c.n <= INT32_MAX) ? I32(static_cast<int32_t>(c.n)) : I64(c.n);
    EXPECT_EQ(ElementOf(v), c.bytes) << c.n;
    // An int64 image of the same number writes the same element.
    EXPECT_EQ(ElementOf(I64(c.n)), c.bytes) << c.n;
    // And it reads back as the same number, an int32 only inside
    // -2,147,483,647 .. 2,147,483,647.
    const ORXValue* back = Decode(Bytes(c.bytes));
    const bool small = c.n >= -2147483647LL && c.n <= 2147483647LL;
    EXPECT_EQ(Head(back), small ? kHeadInt32 : kHeadInt64) << c.n;
    EXPECT_EQ(IntegerOf(back), c.n) << c.n;
  }
}

TEST_F(ListFormatTest, DoubleElementsHaveTheirBytes) {
  struct Case {
    double x;
    const char* bytes;
    const char* readBack;  // canonic text of the value read back
  };
  const Case cases[] = {
      {1.5, "04 06 FF 0F", "1.5"},
      {0.25, "04 06 FE 19", ".25"},
      {0.1, "04 06 FF 01", ".1"},
      {3.0, "04 06 FF 1E", "3"},
      {-1.5, "04 07 FF F1", "-1.5"},
      {-0.5, "04 07 FF FB", "-.5"},
      {0.0, "04 06 FF 00", "0"},
      {1e20, "0B 06 02 00 00 64 A7 B3 B6 E0 0D", "1E+20"},
      {-200.5, "05 07 FF 2B F8", "-200.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElementOf(Dbl(c.x)), c.bytes) << c.x;
    uint8_t buf[16];
    const int32_t n = EncodeListDecimal(buf, c.x);
    EXPECT_EQ(Hex(buf, static_cast<size_t>(n)), c.bytes) << c.x;
    const ORXValue* back = Decode(Bytes(c.bytes));
    EXPECT_EQ(Describe(back), std::string("double:") + c.readBack) << c.x;
  }
  // 0.1 reads back as exactly the double 0.1 (one multiplication by 0.1).
  EXPECT_EQ(DoubleOf(Decode(Bytes("04 06 FF 01"))), 0.1);
}

TEST_F(ListFormatTest, DoubleRoundTripsKeepTheirValue) {
  const double values[] = {123.456, -0.001, 1e-5, 98765.4321, 2.5e10, 0.3, -7.25, 1.0 / 3.0, 6.02e23};
  for (double x : values) {
    uint8_t buf[16];
    const int32_t n = EncodeListDecimal(buf, x);
    ASSERT_GE(n, 4);
    ASSERT_LE(n, 11);
    const double back = DoubleOf(DecodeListElement(buf, n));
    EXPECT_NEAR(back, x, std::fabs(x) * 1e-15) << x;
  }
}

TEST_F(ListFormatTest, DecimalReadingMultipliesOncePerExponentUnit) {
  // 7 x 0.1 x 0.1 x 0.1 is not the double 0.007; the reader gives the
  // products, one after another.
  double expected = 7.0;
  for (int i = 0; i < 3; ++i) expected = expected * 0.1;
  EXPECT_EQ(DoubleOf(Decode(Bytes("04 06 FD 07"))), expected);
  EXPECT_EQ(DoubleOf(Decode(Bytes("04 06 02 05"))), 500.0);
  EXPECT_EQ(DoubleOf(Decode(Bytes("04 07 02 FB"))), -500.0);
  // Mantissas of two bytes: FE 7F is 32,766 for type 6, FE FF is -2 for
  // type 7.
  EXPECT_EQ(DoubleOf(Decode(Bytes("05 06 00 FE 7F"))), 32766.0);
  EXPECT_EQ(DoubleOf(Decode(Bytes("05 07 00 FE FF"))), -2.0);
}

// Encoded integers of every width class read back as themselves and take
// the width the sign rule gives (a replayable seed).
TEST_F(ListFormatTest, IntegerRoundTripsAgainstTheWidthRule) {
  std::mt19937_64 random(20261217);
  for (int i = 0; i < 20000; ++i) {
    const int shift = static_cast<int>(random() % 64);
    int64_t n = static_cast<int64_t>(random() >> shift);
    if (random() & 1) n = -n - static_cast<int64_t>(random() & 1);
    uint8_t buf[16];
    const int32_t length = EncodeListInteger(buf, n);
    int32_t width;
    if (n >= 0) {
      width = 1;
      for (uint64_t u = static_cast<uint64_t>(n) >> 8; u != 0; u >>= 8) ++width;
    } else {
      const int64_t m = n + 1;
      width = m >= -128 ? 1 : m >= -32768 ? 2 : m >= INT32_MIN ? 4 : 8;
    }
    ASSERT_EQ(length, width + 2) << "seed 20261217, n " << n;
    ASSERT_EQ(buf[0], width + 2) << n;
    ASSERT_EQ(buf[1], n >= 0 ? 4 : 5) << n;
    const ORXValue* back = DecodeListElement(buf, length);
    ASSERT_EQ(IntegerOf(back), n) << n;
    ASSERT_TRUE(IsWellFormedList(buf, length));
  }
}

// Doubles of up to 15 significant digits come back within a few units of
// their last place: the reader's one multiplication by 0.1 per exponent
// unit rounds each time (a replayable seed). The element is never longer
// than 11 bytes.
TEST_F(ListFormatTest, DecimalRoundTripsOfShortDecimals) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const int64_t digits = static_cast<int64_t>(random() % 1000000000000000ULL);
    const int scale = static_cast<int>(random() % 30) - 15;
    double x = static_cast<double>(digits) * std::pow(10.0, scale);
    if (random() & 1) x = -x;
    uint8_t buf[16];
    const int32_t length = EncodeListDecimal(buf, x);
    ASSERT_GE(length, 4);
    ASSERT_LE(length, 11);
    const double back = DoubleOf(DecodeListElement(buf, length));
    ASSERT_NEAR(back, x, std::fabs(x) * 1e-14) << "seed 7, x " << x;
  }
}

// The exponent byte holds -128 to 127. A double that needs more is refused
// rather than written as an element of another number: MAXNUMBER above,
// MINNUMBER below; an infinity or NaN is MAXNUMBER (and must not hang the
// scaling loop). Nothing is written, by either writer.
TEST_F(ListFormatTest, DoublesTheExponentByteCannotHoldAreRefused) {
  struct Case {
    double x;
    ZErrorCode code;
    const char* place;
  };
  const Case cases[] = {
      {1e146, ZErrorCode::MaxNumber, "rt_lists*49"},
      {-9.3e145, ZErrorCode::MaxNumber, "rt_lists*49"},
      {1e300, ZErrorCode::MaxNumber, "rt_lists*49"},
      {DBL_MAX, ZErrorCode::MaxNumber, "rt_lists*49"},
      {-DBL_MAX, ZErrorCode::MaxNumber, "rt_lists*49"},
      {1e-120, ZErrorCode::MinNumber, "rt_lists*51"},  // 17 digits: exponent -136
      {-1e-200, ZErrorCode::MinNumber, "rt_lists*51"},
      {5e-324, ZErrorCode::MinNumber, "rt_lists*51"},
      {HUGE_VAL, ZErrorCode::MaxNumber, "rt_lists*44"},
      {-HUGE_VAL, ZErrorCode::MaxNumber, "rt_lists*44"},
      {std::nan(""), ZErrorCode::MaxNumber, "rt_lists*44"},
  };
  for (const Case& c : cases) {
    uint8_t buf[16] = {0xEE, 0xEE, 0xEE, 0xEE};
    const ORXValue* v = Dbl(c.x);
    EXPECT_TRUE(RaisesAt([&] { (void)EncodeListElement(buf, v, kMaxStringLength); }, c.code, c.place)) << c.x;
    EXPECT_TRUE(RaisesAt([&] { (void)EncodeListDecimal(buf, c.x); }, c.code, c.place)) << c.x;
    EXPECT_EQ(Hex(buf, 4), "EE EE EE EE") << c.x;
  }
  // The largest exponents still held read back as the number.
  const double held[] = {1e145, 9.2e145, -9.2e145, 1.2345678901234568e-111, 1e-100};
  for (double x : held) {
    uint8_t buf[16];
    const int32_t n = EncodeListElement(buf, Dbl(x), kMaxStringLength);
    ASSERT_EQ(buf[1], x < 0 ? 7 : 6) << x;
    EXPECT_NEAR(DoubleOf(DecodeListElement(buf, n)), x, std::fabs(x) * 1e-13) << x;
  }
  uint8_t buf[16];
  (void)EncodeListDecimal(buf, 1e145);
  EXPECT_EQ(buf[2], 127);
  (void)EncodeListDecimal(buf, 1.2345678901234568e-111);
  EXPECT_EQ(static_cast<int8_t>(buf[2]), -127);
}

TEST_F(ListFormatTest, StringElementsTakeTheShortHeaderUpTo253Bytes) {
  EXPECT_EQ(ElementOf(Str("")), "02 01");
  EXPECT_EQ(ElementOf(Str("ab")), "04 01 61 62");
  // A string that reads as a number stays a string.
  EXPECT_EQ(ElementOf(Str("12")), "04 01 31 32");
  struct Case {
    size_t n;
    const char* head;
  };
  const Case cases[] = {{253, "FF 01"}, {254, "00 FF 00 01"}, {255, "00 00 01 01"}, {32763, "00 FC 7F 01"}};
  for (const Case& c : cases) {
    const std::string s(c.n, 'x');
    std::vector<uint8_t> buf(kMaxStringLength);
    const int32_t n = EncodeListElement(buf.data(), Str(s), kMaxStringLength);
    const size_t headLength = c.n <= 253 ? 2 : 4;
    EXPECT_EQ(n, static_cast<int32_t>(c.n + headLength));
    EXPECT_EQ(Hex(buf.data(), headLength), c.head) << c.n;
    const ORXValue* back = DecodeListElement(buf.data(), n);
    EXPECT_EQ(TextOf(back), s);
  }
}

TEST_F(ListFormatTest, AnElementLongerThanTheRoomIsMaxstringAndWritesNothing) {
  uint8_t buf[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(RaisesAt([&] { (void)EncodeListElement(buf, Str("abc"), 4); }, ZErrorCode::MaxString,
                       "rt_lists*58"));
  EXPECT_TRUE(RaisesAt([&] { (void)EncodeListElement(buf, I32(256), 3); }, ZErrorCode::MaxString,
                       "rt_lists*58"));
  EXPECT_TRUE(RaisesAt([&] { (void)EncodeListElement(buf, Dbl(1.5), 3); }, ZErrorCode::MaxString,
                       "rt_lists*58"));
  EXPECT_EQ(Hex(buf, 5), "EE EE EE EE EE");
  EXPECT_EQ(EncodeListElement(buf, Str("abc"), 5), 5);
  // A value that is neither a string nor a number is FUNCTION.
  EXPECT_TRUE(RaisesAt([&] { (void)EncodeListElement(buf, PushEmptyReference(), 100); }, ZErrorCode::Function,
                       "rt_lists*41"));
}

TEST_F(ListFormatTest, ReadingChecksEachHeaderInOrder) {
  struct Case {
    const char* bytes;
    const char* result;  // "kind:text", or the error place
    ZErrorCode code;
  };
  const Case cases[] = {
      {"03 05 00", "int32:-256", {}},
      {"03 07 00", "double:-1", {}},                 // exponent 0, no mantissa: -1
      {"03 06 00", "double:0", {}},
      {"05 04 01 00 00", "int32:1", {}},             // more bytes than needed are accepted
      {"04 06 01 05", "double:50", {}},
      {"00 03 00 01 61 62", "string:ab", {}},        // long header for a short string
      {"00 02 00 04 07", "int32:7", {}},             // long-header number: data after the type
      {"02 01", "string:", {}},
      {"", "rt_lists*236", ZErrorCode::List},
      {"00 05", "rt_lists*238", ZErrorCode::List},
      {"01", "rt_lists*241", ZErrorCode::NullValue},
      {"05 01 41", "rt_lists*242", ZErrorCode::List},
      {"00 00 00", "rt_lists*243", ZErrorCode::List},
      {"00 00 00 01", "rt_lists*252", ZErrorCode::List},
      {"02 05", "rt_lists*256", ZErrorCode::List},
      {"02 04", "rt_lists*256", ZErrorCode::List},
      {"02 06", "rt_lists*260", ZErrorCode::List},
      {"04 08 00 00", "rt_lists*273", ZErrorCode::List},
      {"03 00 00", "rt_lists*273", ZErrorCode::List},
      {"03 02 00", "rt_lists*273", ZErrorCode::List},
      {"03 03 00", "rt_lists*273", ZErrorCode::List},
  };
  for (const Case& c : cases) {
    const ORXValue* bytes = Bytes(c.bytes);
    if (std::string(c.result).rfind("rt_lists", 0) == 0) {
      EXPECT_TRUE(RaisesAt([&] { (void)Decode(bytes); }, c.code, c.result)) << c.bytes;
    } else {
      EXPECT_EQ(Describe(Decode(bytes)), c.result) << c.bytes;
    }
  }
}

TEST_F(ListFormatTest, WellFormedLists) {
  struct Case {
    const char* bytes;
    bool ok;
  };
  const Case cases[] = {
      {"", true},           {"01", true},          {"02 01", true},        {"03 04 00 01 02 01", true},
      {"02", false},        {"03 01", false},      {"61 62 63", false},    {"02 04", false},
      {"04 08 00 00", false}, {"00 02", false},    {"03 04 00 02", false}, {"00 01 00 01", true},
      {"05 04 00 00 00", true}, {"00 02 00 04 07", true},
  };
  for (const Case& c : cases) {
    const ORXValue* v = Bytes(c.bytes);
    EXPECT_EQ(IsWellFormedList(StringData(v), StringLength(v)), c.ok) << c.bytes;
  }
}

// ---------------------------------------------------------------------------
// The functions.

class ListFunctionTest : public test::ValueTest {};

TEST_F(ListFunctionTest, ListGetPositionsAndDefaults) {
  const ORXValue* ab = ListOf({Str("a"), Str("b")});
  const ORXValue* y = ListOf({I32(1), nullptr, I32(3)});
  const ORXValue* d = Str("d");
  struct Case {
    const ORXValue* list;
    const ORXValue* position;
    const ORXValue* deflt;
    const char* result;
  };
  const Case cases[] = {
      {ab, nullptr, nullptr, "string:a"},
      {ab, I32(1), nullptr, "string:a"},
      {ab, I32(0), nullptr, "string:"},
      {ab, I32(0), d, "string:d"},
      {ab, I32(2), nullptr, "string:b"},
      {ab, I32(-1), nullptr, "string:b"},
      {ab, I32(3), d, "string:d"},
      {ab, Str("2.9abc"), nullptr, "string:b"},  // numeric interpretation, truncated
      {y, I32(2), d, "string:d"},
      {y, I32(2), nullptr, "string:"},
      {y, I32(3), nullptr, "int32:3"},
      {y, I32(1), d, "int32:1"},
      {y, I32(2), I32(7), "int32:7"},            // the default as it is
      {Str(""), I32(-7), nullptr, "string:"},    // empty list: no RANGE check
      {Str(""), nullptr, d, "string:d"},
      {ab, Dbl(1e12), nullptr, "string:"},       // saturates to a position past the end
      {ListOf({Str("a"), nullptr}), I32(-1), d, "string:d"},  // the last is undefined
      {ListOf({Dbl(2.5)}), Str("1"), nullptr, "double:2.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListGet(c.list, c.position, c.deflt)), c.result) << Hex(c.list);
  }
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListGet(ab, I32(-2), nullptr); }, ZErrorCode::Range, "rt_lists*331"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListGet(ab, Str("-5"), d); }, ZErrorCode::Range, "rt_lists*331"));
}

TEST_F(ListFunctionTest, ListGetWalksOnlyAsFarAsItNeeds) {
  // A malformed second element: the first is still read, -1 and 2 are LIST.
  const ORXValue* bad = Bytes("03 01 61 09 01");
  EXPECT_EQ(Describe(FuncListGet(bad, I32(1), nullptr)), "string:a");
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListGet(bad, I32(2), nullptr); }, ZErrorCode::List, "rt_lists*215"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListGet(bad, I32(-1), nullptr); }, ZErrorCode::List, "rt_lists*215"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListGet(Bytes("04 08 00 00"), I32(1), nullptr); }, ZErrorCode::List,
                       "rt_lists*273"));
  // A number is read as its text: 12 is the bytes 31 32, whose first
  // element claims 49 bytes.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListGet(I32(12), nullptr, nullptr); }, ZErrorCode::List, "rt_lists*215"));
}

TEST_F(ListFunctionTest, ListLengthCountsUndefinedElements) {
  struct Case {
    const char* bytes;
    int32_t n;
  };
  const Case cases[] = {{"", 0}, {"01", 1}, {"03 04 01 01 03 01 61", 3}, {"01 01 01 01", 4}, {"00 01 00 01 02 01", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncListLength(Bytes(c.bytes))), "int32:" + std::to_string(c.n)) << c.bytes;
  }
  EXPECT_TRUE(RaisesAt([&] { (void)CountListElements(Bytes("03 04 00 00 01")); }, ZErrorCode::List,
                       "rt_lists*212"));
  EXPECT_TRUE(RaisesAt([&] { (void)CountListElements(Str("abc")); }, ZErrorCode::List, "rt_lists*215"));
}

TEST_F(ListFunctionTest, SetFirstWritesTheValueAsAString) {
  EXPECT_EQ(Hex(FuncListSetFirst(Str(""), I32(5))), "03 04 05");
  EXPECT_EQ(Hex(FuncListSetFirst(ListOf({I32(1)}), I32(5))), "03 01 35");
  EXPECT_EQ(Hex(FuncListSetFirst(ListOf({I32(1), Str("b")}), Dbl(2.5))), "05 01 32 2E 35 03 01 62");
  // Position 0 and 1 are the same form.
  EXPECT_EQ(Hex(FuncListSet(ListOf({Str("a"), Str("b")}), I32(0), Str("z"))), "03 01 7A 03 01 62");
  EXPECT_EQ(Hex(FuncListSet(ListOf({Str("a"), Str("b")}), I32(1), I32(9))), "03 01 39 03 01 62");
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSetFirst(Bytes("00 01"), Str("x")); }, ZErrorCode::List,
                       "rt_lists*212"));
  // The rest of the old list must still fit.
  const ORXValue* big = ListOf({Str("a"), Str(std::string(32759, 'x'))});
  ASSERT_EQ(StringLength(big), 32766);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSetFirst(big, Str("abc")); }, ZErrorCode::MaxString, "rt_lists*384"));
  EXPECT_EQ(StringLength(FuncListSetFirst(big, Str("ab"))), 32767);
}

TEST_F(ListFunctionTest, SetPositionKeepsTheValuesType) {
  struct Case {
    const ORXValue* list;
    const ORXValue* position;
    const ORXValue* value;
    const char* bytes;
  };
  const ORXValue* a = ListOf({Str("a")});
  const ORXValue* abb = ListOf({Str("a"), Str("bb")});
  const Case cases[] = {
      {a, I32(4), Str("z"), "03 01 61 01 01 03 01 7A"},
      {Str(""), I32(2), I32(5), "01 03 04 05"},
      {a, I32(2), I32(5), "03 01 61 03 04 05"},
      {abb, I32(-1), Str("c"), "03 01 61 03 01 63"},
      {Str(""), I32(-1), Str("c"), "03 01 63"},
      {abb, I32(2), Dbl(0.5), "03 01 61 04 06 FF 05"},
      {ListOf({Str("a"), Str("b"), Str("c")}), I32(2), Str("xy"), "03 01 61 04 01 78 79 03 01 63"},
      {ListOf({Str("a"), nullptr, Str("c")}), I32(2), Str(""), "03 01 61 02 01 03 01 63"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FuncListSet(c.list, c.position, c.value)), c.bytes) << Hex(c.list);
  }
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(a, I32(-2), Str("x")); }, ZErrorCode::Range, "rt_lists*391"));
  // A malformed old list is LIST when the walk reaches it.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(Bytes("03 01 61 07"), I32(3), Str("x")); }, ZErrorCode::List,
                       "rt_lists*215"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(Bytes("03 01 61 07"), I32(-1), Str("x")); }, ZErrorCode::List,
                       "rt_lists*215"));
}

TEST_F(ListFunctionTest, SetPositionLimits) {
  // Padding beyond 32,767 bytes: M75 before anything is pushed.
  const ORXValue* a = ListOf({Str("a")});
  const ORXValue* far = I32(40000);
  const ORXValue* x = Str("x");
  const StringStackMark afterArguments = MarkStringStack();
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(a, far, x); }, ZErrorCode::MaxString, "rt_lists*398"));
  EXPECT_EQ(MarkStringStack(), afterArguments);
  // The new element itself does not fit.
  const ORXValue* nearlyFull = ListOf({Str(std::string(32760, 'x'))});
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(nearlyFull, I32(2), Str("abcdef")); }, ZErrorCode::MaxString,
                       "rt_lists*58"));
  // The old elements after the replaced one no longer fit: LIST.
  const ORXValue* full = ListOf({Str("a"), Str(std::string(32758, 'x'))});
  ASSERT_EQ(StringLength(full), 32765);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(full, I32(1), Str("abcd")); }, ZErrorCode::MaxString,
                       "rt_lists*384"));
  const ORXValue* three = ListOf({Str("a"), Str("b"), Str(std::string(32755, 'x'))});
  ASSERT_EQ(StringLength(three), 32765);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSet(three, I32(2), Str("bcde")); }, ZErrorCode::List,
                       "rt_lists*414"));
  EXPECT_EQ(StringLength(FuncListSet(three, I32(2), Str("bcd"))), 32767);
}

TEST_F(ListFunctionTest, SetRangeInsertsTheBytesAsTheyAre) {
  const ORXValue* l1234 = ListOf({I32(1), I32(2), I32(3), I32(4)});
  const ORXValue* p = ListOf({Str("p")});
  struct Case {
    const ORXValue* list;
    int32_t from;
    int32_t to;
    const ORXValue* value;
    const char* bytes;
  };
  const Case cases[] = {
      {l1234, 2, 3, p, "03 04 01 03 01 70 03 04 04"},
      {l1234, 2, 1, p, "03 04 01 03 01 70 03 04 02 03 04 03 03 04 04"},
      {l1234, 0, 1, p, "03 01 70 03 04 02 03 04 03 03 04 04"},
      {l1234, 3, 99, p, "03 04 01 03 04 02 03 01 70"},
      {l1234, -1, -50, p, "03 04 01 03 04 02 03 04 03 03 01 70"},
      {Str(""), -1, 0, p, "03 01 70"},
      {Str(""), 3, 3, p, "01 01 03 01 70"},
      {l1234, 2, 4, Str(""), "03 04 01"},
      {l1234, 1, 1, Str("zz"), "7A 7A 03 04 02 03 04 03 03 04 04"},  // not checked
      {l1234, 2, 2, I32(7), "03 04 01 37 03 04 03 03 04 04"},        // a number as its text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FuncListSetRange(c.list, I32(c.from), I32(c.to), c.value)), c.bytes)
        << c.from << "," << c.to;
  }
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSetRange(l1234, I32(-2), I32(3), p); }, ZErrorCode::Range,
                       "rt_lists*424"));
  const ORXValue* big = Str(std::string(32766, 'x'));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSetRange(l1234, I32(2), I32(2), big); }, ZErrorCode::MaxString,
                       "rt_lists*436"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncListSetRange(Str(""), I32(5), I32(5), big); }, ZErrorCode::MaxString,
                       "rt_lists*436"));
}

// ---------------------------------------------------------------------------
// From M code: the opcodes of $LISTGET, $LISTLENGTH and the SET targets.

class ListRunTest : public test::RunCodeTest {};

TEST_F(ListRunTest, SetListBuildsAndListGetReads) {
  Run("S X=\"\" S $LI(X,3)=\"c\",$LIST(X)=5 S L=$LL(X),A=$LG(X),B=$LG(X,2,\"none\"),C=$LISTGET(X,-1)");
  EXPECT_EQ(Var("L"), "3");
  EXPECT_EQ(Var("A"), "5");
  EXPECT_EQ(Var("B"), "none");
  EXPECT_EQ(Var("C"), "c");
  Run("S Y=X S $LIST(Y,2,3)=X S N=$LISTLENGTH(Y),D=$LG(Y,4)");
  EXPECT_EQ(Var("N"), "4");
  EXPECT_EQ(Var("D"), "c");
  // An undefined variable is the empty list; a subscripted one works too.
  Run("K Z S $LI(Z(1,2),2)=7 S E=$LL(Z(1,2)),F=$LG(Z(1,2),2)");
  EXPECT_EQ(Var("E"), "2");
  EXPECT_EQ(Var("F"), "7");
  EXPECT_EQ(Eval("$LL(\"\")"), "0");
  EXPECT_EQ(Eval("$LG(\"\",-7,\"d\")"), "d");
}

TEST_F(ListRunTest, ErrorsLeaveTheTargetUnchanged) {
  Run("S X=\"\" S $LI(X,2)=\"b\"");
  const std::string before = Var("X");
  EXPECT_TRUE(RunRaises("S $LI(X,-2)=1", ZErrorCode::Range, "rt_lists*391"));
  EXPECT_EQ(Var("X"), before);
  EXPECT_TRUE(RunRaises("S $LI(X,-3,1)=1", ZErrorCode::Range, "rt_lists*424"));
  EXPECT_EQ(Var("X"), before);
  EXPECT_TRUE(RunRaises("S Q=$LG(X,-2)", ZErrorCode::Range, "rt_lists*331"));
  EXPECT_TRUE(RunRaises("S Q=$LL(\"abc\")", ZErrorCode::List, "rt_lists*215"));
  EXPECT_TRUE(RunRaises("S W=\"abc\" S $LI(W,2)=1", ZErrorCode::List, "rt_lists*215"));
  EXPECT_EQ(Var("W"), "abc");
}

}  // namespace
}  // namespace orx
