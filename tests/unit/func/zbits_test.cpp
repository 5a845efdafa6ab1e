// The $ZBIT functions: the bytes they write (header byte, bit order, unused
// bits cleared), their readings of given bytes, every range check with its
// error place, a model test against a vector of bits with a fixed seed, a
// fuzz test that feeds random bytes to every reader, and the functions
// called from M code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "func/list_test_support.h"
#include "func/rt_func_zbits.h"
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
using test::RaisesAt;
using test::Str;

using Bits = std::vector<bool>;

constexpr const char* kEmpty = "rt_func_zbits*1";
constexpr const char* kHeaderWithoutBits = "rt_func_zbits*2";

// A $ZBIT string of the bits. extraHeader is added to the header (a
// multiple of 8 reads the same); garbage goes into the unused bits.
const ORXValue* ZBitsOf(const Bits& bits, int extraHeader = 0, uint8_t garbage = 0) {
  const size_t n = bits.size();
  const size_t bytes = (n + 7) / 8;
  const int unused = static_cast<int>((8 - n % 8) % 8);
  std::string raw(1 + bytes, '\0');
  raw[0] = static_cast<char>(unused + extraHeader);
  for (size_t i = 0; i < n; ++i) {
    if (bits[i]) raw[1 + i / 8] = static_cast<char>(raw[1 + i / 8] | (1 << (i % 8)));
  }
  if (bytes > 0 && unused > 0) {
    raw[bytes] = static_cast<char>(raw[bytes] | (garbage & ~(0xFF >> unused)));
  }
  return Str(raw);
}

// The bits of a result, checking what every writer promises: a header
// naming 0 to 7 unused bits (0 without bit bytes) and those bits clear.
Bits BitsOf(const ORXValue* v) {
  EXPECT_TRUE(IsString(v)) << Describe(v);
  const int32_t length = StringLength(v);
  EXPECT_GE(length, 1);
  if (length < 1) return {};
  const uint8_t* p = StringData(v);
  const int unused = p[0] % 8;
  const int32_t bytes = length - 1;
  if (bytes == 0) {
    EXPECT_EQ(unused, 0) << Hex(v);
  } else {
    EXPECT_EQ(p[bytes] & ~(0xFF >> unused), 0) << "unused bits set: " << Hex(v);
  }
  Bits bits(static_cast<size_t>(8 * bytes - unused));
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = ((p[1 + i / 8] >> (i % 8)) & 1) != 0;
  return bits;
}

Bits BitsFromText(const std::string& ones) {
  Bits b;
  for (char c : ones) b.push_back(c == '1');
  return b;
}

class ZBitsTest : public test::ValueTest {};

// ---------------------------------------------------------------------------
// Writing: $ZBITSTR.

TEST_F(ZBitsTest, ZBitStrWritesHeaderBitsAndClearedUnusedBits) {
  struct Case {
    const ORXValue* length;
    const ORXValue* value;
    const char* bytes;
  };
  const Case cases[] = {
      {I32(10), I32(1), "06 FF 03"},
      {I32(16), I32(0), "00 00 00"},
      {I32(0), I32(1), "00"},
      {I32(0), I32(0), "00"},
      {I32(1), I32(1), "07 01"},
      {I32(8), I32(1), "00 FF"},
      {Str("9"), Str("1"), "07 FF 01"},
      {I32(10), Str("abc"), "06 00 00"},  // no number: false
      {I32(3), Dbl(0.5), "05 07"},        // not zero: true
      {Dbl(2.9), I32(-1), "06 03"},       // the length truncates
      {Str("12abc"), I32(1), "04 FF 0F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FuncZBitStr(c.length, c.value)), c.bytes) << Describe(c.length) << "," << Describe(c.value);
  }
}

TEST_F(ZBitsTest, ZBitStrTakesTheWholeRangeAndRefusesBeyond) {
  const ORXValue* longest = FuncZBitStr(I32(kZBitsMaxLength), I32(1));
  ASSERT_EQ(StringLength(longest), kMaxStringLength);
  EXPECT_EQ(StringData(longest)[0], 0);
  EXPECT_EQ(StringData(longest)[kMaxStringLength - 1], 0xFF);
  EXPECT_EQ(Int32Of(FuncZBitCount(longest)), kZBitsMaxLength);
  for (const ORXValue* bad : {I32(-1), I32(kZBitsMaxLength + 1), Str("1E10"), Dbl(-0.5e10)}) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitStr(bad, I32(1)); }, ZErrorCode::Function, "rt_func_zbits*3"))
        << Describe(bad);
  }
}

// ---------------------------------------------------------------------------
// Reading: $ZBITLEN, $ZBITCOUNT, $ZBITGET.

TEST_F(ZBitsTest, LengthAndCountReadTheHeaderAndIgnoreUnusedBits) {
  struct Case {
    const char* bytes;
    int32_t length;
    int32_t count;
  };
  const Case cases[] = {
      {"06 FF 03", 10, 10},
      {"00", 0, 0},
      {"08", 0, 0},        // the header is read mod 8
      {"08 FF", 8, 8},
      {"07 FF", 1, 1},     // seven set unused bits are not counted
      {"01 FF FF", 15, 15},
      {"03 AA 55", 13, 7},
      {"00 00 00 80", 24, 1},
      {"0F 81 FF", 9, 3},  // header 15 means 7 unused bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int32Of(FuncZBitLen(Bytes(c.bytes))), c.length) << c.bytes;
    EXPECT_EQ(Int32Of(FuncZBitCount(Bytes(c.bytes))), c.count) << c.bytes;
  }
  // A number is read in its string form: 12 is the bytes 31 32, 7 bits.
  EXPECT_EQ(Int32Of(FuncZBitLen(I32(12))), 7);
  EXPECT_EQ(Int32Of(FuncZBitCount(I32(12))), 3);
}

TEST_F(ZBitsTest, ReadersRefuseTheEmptyStringAndAHeaderWithoutBits) {
  using Reader = std::function<void(const ORXValue*)>;
  const std::vector<std::pair<const char*, Reader>> readers = {
      {"len", [](const ORXValue* z) { (void)FuncZBitLen(z); }},
      {"count", [](const ORXValue* z) { (void)FuncZBitCount(z); }},
      {"get", [](const ORXValue* z) { (void)FuncZBitGet(z, I32(1)); }},
      {"set", [](const ORXValue* z) { (void)FuncZBitSet(z, I32(1), I32(1)); }},
      {"not", [](const ORXValue* z) { (void)FuncZBitNot(z); }},
      {"extract", [](const ORXValue* z) { (void)FuncZBitExtract(z, I32(1), I32(0)); }},
      {"rot", [](const ORXValue* z) { (void)FuncZBitRot(z, I32(1)); }},
      {"cat first", [](const ORXValue* z) { (void)FuncZBitCat(z, Bytes("00")); }},
      {"cat second", [](const ORXValue* z) { (void)FuncZBitCat(Bytes("00"), z); }},
      {"and", [](const ORXValue* z) { (void)FuncZBitLogic(z, Bytes("00"), kZBitAnd); }},
      {"or second", [](const ORXValue* z) { (void)FuncZBitLogic(Bytes("00"), z, kZBitOr); }},
      {"xor", [](const ORXValue* z) { (void)FuncZBitLogic(z, Bytes("00"), kZBitXor); }},
  };
  for (const auto& [name, read] : readers) {
    EXPECT_TRUE(RaisesAt([&] { read(Str("")); }, ZErrorCode::Function, kEmpty)) << name;
    // One byte claiming 5 unused bits would make the length -5.
    EXPECT_TRUE(RaisesAt([&] { read(Bytes("05")); }, ZErrorCode::Function, kHeaderWithoutBits)) << name;
    // The number 5 is the byte 35: the same fault.
    EXPECT_TRUE(RaisesAt([&] { read(I32(5)); }, ZErrorCode::Function, kHeaderWithoutBits)) << name;
  }
  // $ZBITFIND answers 0 for the empty string but refuses the bad header.
  EXPECT_EQ(Int32Of(FuncZBitFind(Str(""), I32(1), nullptr)), 0);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitFind(Bytes("05"), I32(1), nullptr); }, ZErrorCode::Function,
                       kHeaderWithoutBits));
}

TEST_F(ZBitsTest, ZBitGetReadsBitsLeastSignificantFirst) {
  const ORXValue* ten = FuncZBitStr(I32(10), I32(1));
  EXPECT_EQ(Int32Of(FuncZBitGet(ten, I32(10))), 1);
  EXPECT_EQ(Int32Of(FuncZBitGet(ten, I32(11))), 0);  // beyond N
  EXPECT_EQ(Int32Of(FuncZBitGet(ten, I32(kZBitsMaxLength))), 0);
  const ORXValue* pattern = Bytes("00 05 80");  // bits 1, 3 and 16
  const char* expected = "1010000000000001";
  for (int32_t i = 1; i <= 16; ++i) {
    EXPECT_EQ(Int32Of(FuncZBitGet(pattern, I32(i))), expected[i - 1] - '0') << "bit " << i;
  }
  EXPECT_EQ(Int32Of(FuncZBitGet(pattern, Str("3.9"))), 1);
  // The unused bits of "07 FF" read as nothing.
  EXPECT_EQ(Int32Of(FuncZBitGet(Bytes("07 FF"), I32(2))), 0);
  for (const ORXValue* bad : {I32(0), I32(-3), I32(kZBitsMaxLength + 1), Str("x")}) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitGet(ten, bad); }, ZErrorCode::Function, "rt_func_zbits*4"))
        << Describe(bad);
  }
}

// ---------------------------------------------------------------------------
// Changing: $ZBITSET, $ZBITNOT.

TEST_F(ZBitsTest, ZBitSetCopiesWithOneBitChanged) {
  struct Case {
    const char* bytes;
    const ORXValue* position;
    const ORXValue* value;
    const char* result;
  };
  const Case cases[] = {
      {"06 00 00", I32(10), I32(1), "06 00 02"},
      {"06 FF 03", I32(1), I32(0), "06 FE 03"},
      {"06 FF 03", I32(1), Str("0.0"), "06 FE 03"},
      {"06 00 00", Str("9"), Str("-2"), "06 00 01"},
      {"06 00 FC", I32(1), I32(1), "06 01 00"},  // garbage in the unused bits is cleared
      {"0E 00 00", I32(2), I32(1), "0E 02 00"},  // the header byte is kept
  };
  for (const Case& c : cases) {
    const ORXValue* z = Bytes(c.bytes);
    EXPECT_EQ(Hex(FuncZBitSet(z, c.position, c.value)), c.result) << c.bytes << " " << Describe(c.position);
    EXPECT_EQ(Hex(z), c.bytes) << "the argument changed";
  }
  const ORXValue* ten = FuncZBitStr(I32(10), I32(0));
  for (const ORXValue* bad : {I32(0), I32(11), I32(-1)}) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitSet(ten, bad, I32(1)); }, ZErrorCode::Function, "rt_func_zbits*5"))
        << Describe(bad);
  }
  // A string of no bits has no position to set.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitSet(Bytes("00"), I32(1), I32(1)); }, ZErrorCode::Function,
                       "rt_func_zbits*5"));
}

TEST_F(ZBitsTest, ZBitNotInvertsTheUsedBitsOnly) {
  EXPECT_EQ(Hex(FuncZBitNot(FuncZBitStr(I32(10), I32(0)))), "06 FF 03");
  EXPECT_EQ(Hex(FuncZBitNot(FuncZBitStr(I32(10), I32(1)))), "06 00 00");
  EXPECT_EQ(Hex(FuncZBitNot(Bytes("0E 01"))), "0E 02");
  EXPECT_EQ(Hex(FuncZBitNot(Bytes("00"))), "00");
  EXPECT_EQ(Hex(FuncZBitNot(Bytes("00 A5 3C"))), "00 5A C3");
}

// ---------------------------------------------------------------------------
// Searching: $ZBITFIND.

TEST_F(ZBitsTest, ZBitFindAnswersOnePastTheBitFound) {
  const ORXValue* zeros = FuncZBitStr(I32(10), I32(0));
  EXPECT_EQ(Int32Of(FuncZBitFind(zeros, I32(0), nullptr)), 2);
  EXPECT_EQ(Int32Of(FuncZBitFind(zeros, I32(1), nullptr)), 0);
  EXPECT_EQ(Int32Of(FuncZBitFind(zeros, I32(0), I32(10))), 11);
  EXPECT_EQ(Int32Of(FuncZBitFind(zeros, I32(0), I32(11))), 0);  // start beyond N
  EXPECT_EQ(Int32Of(FuncZBitFind(zeros, I32(0), I32(kZBitsMaxLength + 1))), 0);
  // Each result is the start of the next search.
  const ORXValue* pattern = Bytes("00 05 01");  // bits 1, 3 and 9
  std::vector<int32_t> found;
  for (int32_t start = 1; (start = Int32Of(FuncZBitFind(pattern, Str("yes1"), I32(start)))) != 0;) {
    found.push_back(start - 1);
  }
  // "yes1" has no leading number: it seeks the 0 bits.
  EXPECT_EQ(found, (std::vector<int32_t>{2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16}));
  found.clear();
  for (int32_t start = 1; (start = Int32Of(FuncZBitFind(pattern, Str("1yes"), I32(start)))) != 0;) {
    found.push_back(start - 1);
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3, 9}));
  // Unused bits are never found.
  EXPECT_EQ(Int32Of(FuncZBitFind(Bytes("07 FE"), I32(1), nullptr)), 0);
  for (const ORXValue* bad : {I32(0), I32(-1), I32(kZBitsMaxLength + 2)}) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitFind(zeros, I32(1), bad); }, ZErrorCode::Function, "rt_func_zbits*6"))
        << Describe(bad);
    // The start is checked before the string is looked at.
    EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitFind(Str(""), I32(1), bad); }, ZErrorCode::Function,
                         "rt_func_zbits*6"));
  }
}

TEST_F(ZBitsTest, ZBitFindCrossesWholeBytesOfTheOtherBit) {
  // A full-length string: the last bit differs from all others.
  Bits bits(kZBitsMaxLength, false);
  bits.back() = true;
  const ORXValue* z = ZBitsOf(bits);
  EXPECT_EQ(Int32Of(FuncZBitFind(z, I32(1), nullptr)), kZBitsMaxLength + 1);
  EXPECT_EQ(Int32Of(FuncZBitFind(z, I32(1), I32(kZBitsMaxLength))), kZBitsMaxLength + 1);
  const ORXValue* inverted = FuncZBitNot(z);
  EXPECT_EQ(Int32Of(FuncZBitFind(inverted, I32(0), I32(3))), kZBitsMaxLength + 1);
  // A hit just inside a byte the search starts in the middle of.
  EXPECT_EQ(Int32Of(FuncZBitFind(Bytes("00 00 80 00"), I32(1), I32(12))), 17);
}

// ---------------------------------------------------------------------------
// Cutting, rotating and joining.

TEST_F(ZBitsTest, ZBitExtractCopiesARange) {
  const ORXValue* x = Bytes("00 A5 3C");  // 16 bits: 0x3CA5 least significant first
  struct Case {
    int32_t start;
    int32_t count;
    const char* result;
  };
  const Case cases[] = {
      {1, 16, "00 A5 3C"}, {5, 8, "00 CA"}, {3, 3, "05 01"}, {16, 1, "07 00"},
      {1, 0, "00"},        {17, 0, "00"},   {9, 8, "00 3C"}, {2, 15, "01 52 1E"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FuncZBitExtract(x, I32(c.start), I32(c.count))), c.result) << c.start << "," << c.count;
  }
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitExtract(x, I32(0), I32(1)); }, ZErrorCode::Function, "rt_func_zbits*7"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitExtract(x, I32(1), I32(-1)); }, ZErrorCode::Function, "rt_func_zbits*8"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitExtract(x, I32(16), I32(2)); }, ZErrorCode::Function, "rt_func_zbits*9"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitExtract(x, I32(18), I32(0)); }, ZErrorCode::Function, "rt_func_zbits*9"));
  // No overflow of start + count: both saturate at 2^31 - 1.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitExtract(x, Str("1E20"), Str("1E20")); }, ZErrorCode::Function,
                       "rt_func_zbits*9"));
}

TEST_F(ZBitsTest, ZBitRotMovesEveryBitOnePlace) {
  const ORXValue* three = ZBitsOf(BitsFromText("100"));
  EXPECT_EQ(BitsOf(FuncZBitRot(three, I32(1))), BitsFromText("010"));
  EXPECT_EQ(BitsOf(FuncZBitRot(three, I32(-1))), BitsFromText("001"));
  EXPECT_EQ(Hex(FuncZBitRot(three, I32(-1))), "05 04");
  const ORXValue* nine = ZBitsOf(BitsFromText("110000001"));
  EXPECT_EQ(BitsOf(FuncZBitRot(nine, I32(1))), BitsFromText("111000000"));
  EXPECT_EQ(BitsOf(FuncZBitRot(nine, Str("-1"))), BitsFromText("100000011"));
  EXPECT_EQ(Hex(FuncZBitRot(Bytes("00"), I32(-1))), "00");
  for (const ORXValue* bad : {I32(2), I32(0), I32(-2), Str("")}) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitRot(three, bad); }, ZErrorCode::Function, "rt_func_zbits*10"))
        << Describe(bad);
  }
}

TEST_F(ZBitsTest, ZBitCatJoinsTheUsedBits) {
  const ORXValue* joined = FuncZBitCat(FuncZBitStr(I32(3), I32(1)), FuncZBitStr(I32(10), I32(1)));
  EXPECT_EQ(Hex(joined), "03 FF 1F");
  // The unused bits of the first vanish, even when they are set.
  EXPECT_EQ(Hex(FuncZBitCat(Bytes("05 FD"), Bytes("07 01"))), "04 0D");
  EXPECT_EQ(Hex(FuncZBitCat(Bytes("00"), Bytes("00"))), "00");
  EXPECT_EQ(Hex(FuncZBitCat(Bytes("00"), Bytes("06 FF 03"))), "06 FF 03");
  const ORXValue* longest = FuncZBitStr(I32(kZBitsMaxLength - 1), I32(0));
  EXPECT_EQ(StringLength(FuncZBitCat(longest, Bytes("07 01"))), kMaxStringLength);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBitCat(longest, Bytes("06 00 00")); }, ZErrorCode::Function,
                       "rt_func_zbits*11"));
}

// ---------------------------------------------------------------------------
// $ZBITAND, $ZBITOR, $ZBITXOR.

TEST_F(ZBitsTest, LogicTakesTheShorterOrTheLongerBitLength) {
  const ORXValue* sixteen = Bytes("00 F0 0F");
  const ORXValue* ten = Bytes("06 3C 03");
  // Both are three bytes long: the bit lengths decide.
  EXPECT_EQ(Hex(FuncZBitLogic(sixteen, ten, kZBitAnd)), "06 30 03");
  EXPECT_EQ(Hex(FuncZBitLogic(ten, sixteen, kZBitAnd)), "06 30 03");
  EXPECT_EQ(Hex(FuncZBitLogic(sixteen, ten, kZBitXor)), "06 CC 00");
  EXPECT_EQ(Hex(FuncZBitLogic(sixteen, ten, kZBitOr)), "00 FC 0F");
  EXPECT_EQ(Hex(FuncZBitLogic(ten, sixteen, kZBitOr)), "00 FC 0F");
  // Set unused bits of the shorter are masked before they are or-ed in.
  EXPECT_EQ(Hex(FuncZBitLogic(sixteen, Bytes("06 3C FF"), kZBitOr)), "00 FC 0F");
  // Equal lengths: the first argument is copied, header byte and all.
  EXPECT_EQ(Hex(FuncZBitLogic(Bytes("0E 03 00"), Bytes("06 01 03"), kZBitAnd)), "0E 01 00");
  EXPECT_EQ(Hex(FuncZBitLogic(Bytes("06 01 03"), Bytes("0E 03 00"), kZBitOr)), "06 03 03");
  EXPECT_EQ(Int32Of(FuncZBitLen(FuncZBitLogic(FuncZBitStr(I32(16), I32(1)), FuncZBitStr(I32(10), I32(1)),
                                              kZBitAnd))),
            10);
  EXPECT_EQ(Hex(FuncZBitLogic(Bytes("00"), sixteen, kZBitAnd)), "00");
  EXPECT_EQ(Hex(FuncZBitLogic(Bytes("00"), sixteen, kZBitOr)), "00 F0 0F");
}

// ---------------------------------------------------------------------------
// Every function against a vector of bits.

class ZBitsModelTest : public test::ValueTest {
 protected:
  std::mt19937 rng{20240611};
  int32_t Below(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
  Bits RandomBits(int32_t maxLength) {
    Bits b(static_cast<size_t>(Below(maxLength + 1)));
    const int density = Below(4);  // runs of 0, mixed, and runs of 1
    for (size_t i = 0; i < b.size(); ++i) b[i] = density == 0 ? false : density == 3 ? true : (rng() & 1) != 0;
    return b;
  }
  // The string of b, sometimes with the header plus 8 and set unused bits.
  const ORXValue* Written(const Bits& b) {
    return ZBitsOf(b, Below(3) == 0 ? 8 : 0, Below(2) == 0 ? static_cast<uint8_t>(rng()) : 0);
  }
};

TEST_F(ZBitsModelTest, EveryFunctionAgreesWithTheModel) {
  for (int round = 0; round < 3000; ++round) {
    StringStackGuard guard;
    const Bits a = RandomBits(round % 10 == 0 ? 300 : 40);
    const Bits b = RandomBits(40);
    const ORXValue* za = Written(a);
    const ORXValue* zb = Written(b);
    const int32_t n = static_cast<int32_t>(a.size());
    SCOPED_TRACE("round " + std::to_string(round) + ": " + Hex(za) + " / " + Hex(zb));

    EXPECT_EQ(Int32Of(FuncZBitLen(za)), n);
    EXPECT_EQ(Int32Of(FuncZBitCount(za)), static_cast<int32_t>(std::count(a.begin(), a.end(), true)));
    const int32_t p = 1 + Below(n + 3);
    EXPECT_EQ(Int32Of(FuncZBitGet(za, I32(p))), p <= n && a[p - 1] ? 1 : 0);

    if (n > 0) {
      const int32_t q = 1 + Below(n);
      const bool v = (rng() & 1) != 0;
      Bits set = a;
      set[q - 1] = v;
      EXPECT_EQ(BitsOf(FuncZBitSet(za, I32(q), I32(v ? 1 : 0))), set);
    }

    const bool want = (rng() & 1) != 0;
    const int32_t start = 1 + Below(n + 2);
    int32_t expected = 0;
    for (int32_t i = start; i <= n && expected == 0; ++i) {
      if (a[i - 1] == want) expected = i + 1;
    }
    EXPECT_EQ(Int32Of(FuncZBitFind(za, I32(want ? 1 : 0), I32(start))), expected);

    Bits inverted = a;
    inverted.flip();
    EXPECT_EQ(BitsOf(FuncZBitNot(za)), inverted);

    const int32_t from = 1 + Below(n + 1);
    const int32_t count = Below(n - from + 2);
    EXPECT_EQ(BitsOf(FuncZBitExtract(za, I32(from), I32(count))),
              Bits(a.begin() + (from - 1), a.begin() + (from - 1 + count)));

    Bits up = a;
    Bits down = a;
    if (n > 0) {
      std::rotate(up.rbegin(), up.rbegin() + 1, up.rend());
      std::rotate(down.begin(), down.begin() + 1, down.end());
    }
    EXPECT_EQ(BitsOf(FuncZBitRot(za, I32(1))), up);
    EXPECT_EQ(BitsOf(FuncZBitRot(za, I32(-1))), down);

    Bits joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(BitsOf(FuncZBitCat(za, zb)), joined);

    const size_t shorter = std::min(a.size(), b.size());
    Bits conj(shorter);
    Bits excl(shorter);
    for (size_t i = 0; i < shorter; ++i) {
      conj[i] = a[i] && b[i];
      excl[i] = a[i] != b[i];
    }
    Bits disj = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < shorter; ++i) disj[i] = a[i] || b[i];
    EXPECT_EQ(BitsOf(FuncZBitLogic(za, zb, kZBitAnd)), conj);
    EXPECT_EQ(BitsOf(FuncZBitLogic(za, zb, kZBitXor)), excl);
    EXPECT_EQ(BitsOf(FuncZBitLogic(za, zb, kZBitOr)), disj);
  }
}

// ---------------------------------------------------------------------------
// Random bytes: every reader either answers or raises its own FUNCTION.

std::vector<uint8_t> ExactImage(const std::string& raw) {
  std::vector<uint8_t> image(2 + raw.size());
  const uint16_t head = static_cast<uint16_t>(raw.size());
  std::memcpy(image.data(), &head, 2);
  if (!raw.empty()) std::memcpy(image.data() + 2, raw.data(), raw.size());
  return image;
}

TEST_F(ZBitsModelTest, RandomBytesGetAnAnswerOrFunction) {
  int raised = 0;
  for (int round = 0; round < 20000; ++round) {
    StringStackGuard guard;
    std::string raw(static_cast<size_t>(round % 500 == 0 ? Below(kMaxStringLength + 1) : Below(12)), '\0');
    for (char& c : raw) c = static_cast<char>(rng());
    std::string raw2(static_cast<size_t>(Below(6)), '\0');
    for (char& c : raw2) c = static_cast<char>(rng());
    // Each image in a heap block of its exact size, so that a sanitizer
    // build sees any read past the end of the string.
    const std::vector<uint8_t> image = ExactImage(raw);
    const std::vector<uint8_t> image2 = ExactImage(raw2);
    const ORXValue* z = AsValue(image.data());
    const ORXValue* z2 = AsValue(image2.data());
    const ORXValue* k = I32(Below(120) - 10);
    const ORXValue* k2 = I32(Below(120) - 10);
    const std::vector<std::function<const ORXValue*()>> calls = {
        [&] { return FuncZBitLen(z); },
        [&] { return FuncZBitCount(z); },
        [&] { return FuncZBitGet(z, k); },
        [&] { return FuncZBitSet(z, k, k2); },
        [&] { return FuncZBitFind(z, k2, k); },
        [&] { return FuncZBitNot(z); },
        [&] { return FuncZBitExtract(z, k, k2); },
        [&] { return FuncZBitRot(z, k2); },
        [&] { return FuncZBitCat(z, z2); },
        [&] { return FuncZBitCat(z2, z); },
        [&] { return FuncZBitLogic(z, z2, kZBitAnd); },
        [&] { return FuncZBitLogic(z2, z, kZBitOr); },
        [&] { return FuncZBitLogic(z, z2, kZBitXor); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
      const uint64_t before = GetErrorState().count;
      try {
        const ORXValue* r = calls[i]();
        ASSERT_NE(r, nullptr);
        if (IsString(r)) (void)BitsOf(r);  // a written string keeps the promises
        EXPECT_EQ(GetErrorState().count, before);
      } catch (const mexception&) {
        ++raised;
        ASSERT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Function)) << "call " << i;
        ASSERT_EQ(std::string(GetErrorState().place).rfind("rt_func_zbits*", 0), 0u) << GetErrorState().place;
      }
      if (HasFailure()) FAIL() << "call " << i << " on " << Hex(z).substr(0, 60) << " / " << Hex(z2);
    }
  }
  EXPECT_GT(raised, 1000);  // the bad inputs were really reached
}

// ---------------------------------------------------------------------------
// From M code.

class ZBitsRunTest : public test::RunCodeTest {};

TEST_F(ZBitsRunTest, FunctionsRunFromMCode) {
  Run("S X=$ZBITSTR(10,1),L=$ZBITLEN(X),C=$ZBITCOUNT(X),G=$ZBITGET(X,11),F=$ZBITFIND($ZBITNOT(X),0)");
  EXPECT_EQ(Var("L"), "10");
  EXPECT_EQ(Var("C"), "10");
  EXPECT_EQ(Var("G"), "0");
  EXPECT_EQ(Var("F"), "2");
  Run("S Y=$ZBITSET(X,2,0),F2=$ZBITFIND(Y,0),F3=$ZBITFIND(Y,1,2),E=$ZBITLEN($ZBITEXTRACT(Y,2,5))");
  EXPECT_EQ(Var("F2"), "3");
  EXPECT_EQ(Var("F3"), "4");
  EXPECT_EQ(Var("E"), "5");
  Run("S R=$ZBITGET($ZBITROT(Y,-1),1),K=$ZBITLEN($ZBITCAT(Y,X)),A=$ZBITLEN($ZBITAND(X,$ZBITSTR(16,1)))");
  EXPECT_EQ(Var("R"), "0");
  EXPECT_EQ(Var("K"), "20");
  EXPECT_EQ(Var("A"), "10");
  Run("S O=$ZBITLEN($ZBITOR(X,$ZBITSTR(16,0))),Z=$ZBITCOUNT($ZBITXOR(X,Y))");
  EXPECT_EQ(Var("O"), "16");
  EXPECT_EQ(Var("Z"), "1");
  EXPECT_TRUE(RunRaises("S Q=$ZBITGET(X,0)", ZErrorCode::Function, "rt_func_zbits*4"));
  EXPECT_TRUE(RunRaises("S Q=$ZBITROT(X,2)", ZErrorCode::Function, "rt_func_zbits*10"));
  EXPECT_TRUE(RunRaises("S Q=$ZBITLEN(\"\")", ZErrorCode::Function, kEmpty));
}

}  // namespace
}  // namespace orx
