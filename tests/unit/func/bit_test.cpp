// $BIT bit strings: the bytes the packer writes and the unpacker reads, the
// bytes of SET $BIT, $BIT, $BITCOUNT, $BITFIND and the $BITLOGIC steps, each
// error with its number and place, a fuzz run of random bytes through every
// reader, and the functions from M code on locals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/value_test_support.h"
#include "func/list_test_support.h"
#include "func/rt_func_bit.h"
#include "interp/run_code_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Bytes;
using test::Describe;
using test::Hex;
using test::RaisesAt;
using test::RawBytes;
using test::Str;
using test::TextOf;

const ORXValue* I32(int32_t n) { return PushInt32(n); }

// An argument for a failure message: its bytes, or <null>.
std::string Shown(const ORXValue* v) { return v == nullptr ? "<null>" : Hex(v); }

// Gives a place as file*line, the form the literal places further down also use. Callers pass
// c_str() of the temporary, which lives until the end of the full expression and so through the
// whole RaisesAt call.
std::string At(const ErrorPlace& p) { return std::string(p.file) + "*" + std::to_string(p.line); }

// A bit string of `count` bits (plain form) with the given bits set.
std::string PlainBits(int32_t count, std::initializer_list<int32_t> ones) {
  // The plain form is a 4 byte little-endian count followed by the bits, rounded up to whole
  // bytes: 10 bits need (10 + 7) / 8 = 2 bytes, so 6 bytes in all. Starting from zeros leaves the
  // unused high bits of the last byte clear.
  std::string s(4 + static_cast<size_t>((count + 7) / 8), '\0');
  const auto u = static_cast<uint32_t>(count);
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(u >> (8 * i));
  // Bits are numbered from 1, lowest bit of the first byte first. Bit 10 has index 9, so it lands
  // in byte 1 with mask 1 << 1, which is the 02 at the end of kTenBits.
  for (int32_t b : ones) s[4 + static_cast<size_t>((b - 1) / 8)] |= static_cast<char>(1 << ((b - 1) % 8));
  return s;
}

std::string Packed(const std::vector<uint8_t>& bytes) {
  // The packer gets no size for its output, so the buffer must hold kMaxBitBytes, the most it may
  // write.
  std::vector<uint8_t> out(kMaxBitBytes);
  const int32_t n = PackBitString(bytes.data(), static_cast<int32_t>(bytes.size()), out.data());
  // A negative length means that the packed form would not fit. It becomes a word that no hex text
  // can equal, so a failure never passes for an empty result.
  if (n < 0) return "fails";
  return Hex(out.data(), static_cast<size_t>(n));
}

std::vector<uint8_t> Repeated(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// The spec's 10-bit example: bit 10 set.
const char* const kTenBits = "0A 00 00 00 00 02";
// 1000 zero bits, packed: one repeat run of 125 zero bytes.
const char* const kThousandZerosPacked = "18 FC FF FF 84 00";

class BitPackingTest : public test::ValueTest {};

TEST_F(BitPackingTest, PackWritesLiteralAndRepeatRuns) {
  std::vector<uint8_t> counting(128);
  // The values 1 to 128 contain no equal neighbours, so only the length limit can end the literal
  // run.
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i + 1);
  // 7E is 126, the control byte for 127 literal bytes. The 128th byte, 80, then needs a run of its
  // own with control 00.
  std::string countingRuns = "7E";
  for (int i = 1; i <= 127; ++i) countingRuns += " " + Hex(&counting[static_cast<size_t>(i - 1)], 1);
  countingRuns += " 00 80";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string packed;
  };
  // A control byte c below 128 is followed by c + 1 literal bytes; a larger one is followed by one
  // byte that stands for 257 - c copies. FE is 254 and means 3 copies, 84 is 132 and means 125. A
  // repeat run needs at least three equal bytes and stops at 127, so 128 equal bytes leave one
  // over as a literal, and 130 leave three, enough for FE.
  const Case cases[] = {
      {"nothing", {}, ""},
      {"one byte", {0xAA}, "00 AA"},
      {"two bytes", {0xAA, 0xBB}, "01 AA BB"},
      {"three equal", {0xAA, 0xAA, 0xAA}, "FE AA"},
      {"three unequal", {0xAA, 0xAA, 0xBB}, "02 AA AA BB"},
      {"four distinct", {1, 2, 3, 4}, "03 01 02 03 04"},
      // The stop test reads bytes beyond the end as 00: a literal run stops
      // before a tail of zeros that is only two long.
      {"zeros at the end", {1, 2, 0, 0}, "01 01 02 01 00 00"},
      {"literal then repeat", {1, 2, 7, 7, 7, 7}, "01 01 02 FD 07"},
      {"repeat then literal", {7, 7, 7, 7, 1, 2}, "FD 07 01 01 02"},
      {"125 zeros", Repeated(0, 125), "84 00"},
      {"127 equal", Repeated(5, 127), "82 05"},
      {"128 equal", Repeated(5, 128), "82 05 00 05"},
      {"130 equal", Repeated(5, 130), "82 05 FE 05"},
      {"131 equal", Repeated(5, 131), "82 05 FD 05"},
      {"a literal run stops at 127 bytes", counting, countingRuns},
  };
  for (const Case& c : cases) EXPECT_EQ(Packed(c.bytes), c.packed) << c.what;
}

TEST_F(BitPackingTest, PackFailsWhenTheOutputWouldPassTheLimit) {
  // No three equal bytes anywhere: literal runs of 127 bytes, each with its
  // control byte, so n bytes pack into n + ceil(n / 127).
  const auto alternating = [](size_t n) {
    // Two alternating values are enough to keep repeat runs away, which makes the packed length
    // exactly predictable.
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 2 == 0 ? 1 : 2);
    return bytes;
  };
  std::vector<uint8_t> out(kMaxBitBytes);
  std::vector<uint8_t> fits = alternating(32507);  // 32,507 + 256 = 32,763
  // The exact fit must succeed: the limit itself is allowed.
  EXPECT_EQ(PackBitString(fits.data(), static_cast<int32_t>(fits.size()), out.data()), kMaxBitBytes);
  // One more byte still needs 256 control bytes, so the total is 32,764, one past the limit.
  EXPECT_EQ(Packed(alternating(32508)), "fails");
  EXPECT_EQ(Packed(alternating(kMaxBitBytes)), "fails");
}

TEST_F(BitPackingTest, UnpackReadsEveryControlValue) {
  struct Case {
    const char* packed;
    int32_t capacity;
    int32_t length;  // -1: refused
    std::string expanded;
  };
  // The rows with a small capacity separate two reasons for a refusal: FE 07 is well formed and
  // expands to 3 bytes, so it fails with room for 2 and succeeds with room for 3.
  const Case cases[] = {
      {"", kMaxUnpackedBytes, 0, ""},
      {"00 AA", kMaxUnpackedBytes, 1, "AA"},
      {"02 01 02 03", kMaxUnpackedBytes, 3, "01 02 03"},
      {"FF 07", kMaxUnpackedBytes, 2, "07 07"},  // 255: two copies
      {"FE 07 00 01", kMaxUnpackedBytes, 4, "07 07 07 01"},
      {"02 01 02", kMaxUnpackedBytes, -1, ""},  // a literal run short of bytes
      {"00", kMaxUnpackedBytes, -1, ""},
      {"80", kMaxUnpackedBytes, -1, ""},        // a repeat run without its byte
      {"FE 07", 2, -1, ""},                     // more than the room
      {"01 01 02", 1, -1, ""},
      {"FE 07", 3, 3, "07 07 07"},
  };
  for (const Case& c : cases) {
    const std::string raw = RawBytes(c.packed);
    // The 8 extra bytes and the fill value EE make a write past the given capacity visible without
    // leaving the allocated block.
    std::vector<uint8_t> out(static_cast<size_t>(c.capacity) + 8, 0xEE);
    const auto* in = reinterpret_cast<const uint8_t*>(raw.data());
    const auto n = static_cast<int32_t>(raw.size());
    // With a null output the function only measures. It must return the same length, or the same
    // refusal, as the call that writes, since a caller may size its buffer from it.
    EXPECT_EQ(UnpackBitString(in, n, nullptr, c.capacity), c.length) << c.packed << " measured";
    EXPECT_EQ(UnpackBitString(in, n, out.data(), c.capacity), c.length) << c.packed;
    if (c.length >= 0) {
      EXPECT_EQ(Hex(out.data(), static_cast<size_t>(c.length)), c.expanded) << c.packed;
    }
    // The first byte after the room must still hold the fill value, also for the rows that are
    // refused.
    EXPECT_EQ(out[static_cast<size_t>(c.capacity)], 0xEE) << c.packed << ": nothing written past the room";
  }
  // 128 means 129 copies.
  std::vector<uint8_t> out(200);
  // 257 - 128 is 129, the longest repeat run a control byte can express. The packer ended its runs
  // at 127 copies in the cases above, so this one is written by hand.
  const uint8_t run[] = {0x80, 0x09};
  EXPECT_EQ(UnpackBitString(run, 2, out.data()), 129);
  // Index 128 is the last of the 129 copies.
  EXPECT_EQ(out[128], 0x09);
}

TEST_F(BitPackingTest, RandomBytesRoundTrip) {
  std::mt19937 random(20260415);
  std::vector<uint8_t> packed(kMaxBitBytes);
  // The unpacking buffer has the full kMaxUnpackedBytes, because the call below leaves out the
  // capacity.
  std::vector<uint8_t> back(kMaxUnpackedBytes);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t n = random() % 600;
    std::vector<uint8_t> bytes(n);
    // Few distinct values and runs of them, so that both run kinds appear.
    for (size_t i = 0; i < n;) {
      // About a third of the draws take any byte value, the others 0 or 1. Neighbouring runs of
      // the same value may join into a longer one.
      const uint8_t b = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 2);
      // Runs are 1 to 200 bytes long, so some pass the 127 byte limit of a single control byte.
      // The second condition cuts the last run off at n.
      for (size_t k = random() % 200 + 1; k > 0 && i < n; --k) bytes[i++] = b;
    }
    const int32_t length = PackBitString(bytes.data(), static_cast<int32_t>(n), packed.data());
    // These two checks stop the test when they fail: a negative length must not be passed on to
    // the unpacker, and comparing bytes makes no sense if the lengths differ.
    ASSERT_GE(length, 0);
    ASSERT_EQ(UnpackBitString(packed.data(), length, back.data()), static_cast<int32_t>(n)) << "trial " << trial;
    // The comparison covers the n input bytes only; the rest of the reused buffer still holds
    // earlier trials.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin())) << "trial " << trial;
  }
}

// ---------------------------------------------------------------------------
// The functions.

class BitFunctionTest : public test::ValueTest {};

TEST_F(BitFunctionTest, SetBitBuildsTheBytes) {
  struct Case {
    const char* what;
    const ORXValue* current;
    int32_t position;
    const ORXValue* bit;
    const char* bytes;
    int32_t previous;
  };
  // Packing is used only when it saves at least 4 bytes. 40 zero bits take 4 + 5 = 9 bytes plain
  // and 4 + 2 = 6 packed, so they stay plain; 48 take 10 against 6, so they pack. A packed value
  // has a negative count: D0 FF FF FF is -48, and FB, 251, stands for 6 copies. In the dirty rows
  // the 3 used bits of FF are 07, and setting bit 5 adds 10, which gives 17.
  const Case cases[] = {
      {"bit 10 of nothing", nullptr, 10, I32(1), kTenBits, 0},
      {"bit 10 of the empty string", Str(""), 10, I32(1), kTenBits, 0},
      {"1000 zero bits pack", nullptr, 1000, I32(0), kThousandZerosPacked, 0},
      {"bit 1", nullptr, 1, I32(1), "01 00 00 00 01", 0},
      {"bit 8", nullptr, 8, I32(1), "08 00 00 00 80", 0},
      {"5 zero bytes stay plain (packing saves 3)", nullptr, 40, I32(0), "28 00 00 00 00 00 00 00 00", 0},
      {"6 zero bytes pack (saves 4)", nullptr, 48, I32(0), "D0 FF FF FF FB 00", 0},
      {"a set bit among zeros", nullptr, 64, I32(1), "C0 FF FF FF FA 00 00 80", 0},
      {"bit 1 of the 10 bits", Bytes(kTenBits), 1, I32(1), "0A 00 00 00 01 02", 0},
      {"bit 10 cleared", Bytes(kTenBits), 10, I32(0), "0A 00 00 00 00 00", 1},
      {"bit 10 set again", Bytes(kTenBits), 10, I32(7), kTenBits, 1},
      {"grows to 20 bits", Bytes(kTenBits), 20, I32(1), "14 00 00 00 00 02 08", 0},
      {"grows with a zero", Bytes(kTenBits), 17, I32(0), "11 00 00 00 00 02 00", 0},
      {"count 0", Bytes("00 00 00 00"), 2, I32(1), "02 00 00 00 02", 0},
      // Unused high bits of the old last byte read as 0 once the count grows.
      {"dirty high bits cleared", Bytes("03 00 00 00 FF"), 8, I32(0), "08 00 00 00 07", 0},
      {"dirty bit 5 is no previous bit", Bytes("03 00 00 00 FF"), 5, I32(1), "05 00 00 00 17", 0},
      {"a packed value comes back plain", Bytes("F0 FF FF FF FF 81"), 3, I32(1), "10 00 00 00 85 81", 0},
      {"previous bit of a packed value", Bytes("F0 FF FF FF FF 81"), 8, I32(0), "10 00 00 00 01 81", 1},
      {"int32 of .5 is 0", Bytes(kTenBits), 10, Str(".5"), "0A 00 00 00 00 00", 1},
      {"int32 of 2 is set", Bytes(kTenBits), 1, Str("2abc"), "0A 00 00 00 01 02", 0},
      {"negative is set", Bytes(kTenBits), 1, I32(-1), "0A 00 00 00 01 02", 0},
      {"text is 0", Bytes(kTenBits), 10, Str("abc"), "0A 00 00 00 00 00", 1},
      {"no bit value is 0", Bytes(kTenBits), 10, nullptr, "0A 00 00 00 00 00", 1},
  };
  for (const Case& c : cases) {
    // Starting from -1, which no row expects, shows that the function really stores the previous
    // bit, also when that bit is 0.
    int32_t previous = -1;
    EXPECT_EQ(Hex(FuncBitSet(c.current, c.position, c.bit, &previous)), c.bytes) << c.what;
    EXPECT_EQ(previous, c.previous) << c.what;
  }
}

TEST_F(BitFunctionTest, SetBitOverTheWholeRange) {
  // The largest bit string: 32,763 bytes, packed into repeat runs.
  const ORXValue* last = FuncBitSet(nullptr, kMaxBitCount, I32(1), nullptr);
  // The checks below read the string data directly, so anything but a string has to end the test
  // here.
  ASSERT_TRUE(IsString(last));
  EXPECT_EQ(Hex(StringData(last), 4), "28 00 FC FF") << "N = -262104";
  // Only the last of the 32,763 data bytes is nonzero. The 32,762 zeros before it make 257 runs of
  // 127 and one run of 123, at 2 bytes each, and the final 80 is a literal run of 2 bytes. With
  // the 4 byte count that is 522.
  EXPECT_EQ(StringLength(last), 4 + 257 * 2 + 2 + 2);
  EXPECT_EQ(TextOf(FuncBit(last, I32(kMaxBitCount))), "1");
  EXPECT_EQ(TextOf(FuncBitCount(last, I32(1))), "1");
  EXPECT_EQ(TextOf(FuncBitCount(last, nullptr)), "262104");
  // Setting another bit of it gives the plain form of 32,767 bytes.
  const ORXValue* plain = FuncBitSet(last, 1, I32(1), nullptr);
  // The count takes 4 bytes and the bits 32,763, which together are exactly the longest string
  // allowed. This is what fixes kMaxBitCount.
  EXPECT_EQ(StringLength(plain), kMaxStringLength);
  EXPECT_EQ(TextOf(FuncBitCount(plain, I32(1))), "2");
  // Bit 1 is set as well by now, so the search starts at 2 to pass it and has to cross the whole
  // string to the last bit.
  EXPECT_EQ(TextOf(FuncBitFind(plain, I32(1), I32(2), nullptr)), "262104");
  // The last bit is a one, so the nearest zero going backward is the one just before it.
  EXPECT_EQ(TextOf(FuncBitFind(plain, I32(0), I32(kMaxBitCount), I32(-1))), "262103");

  // Both ends of the position range are checked from nothing. Position 0 and kMaxBitCount + 1
  // raise the same error at the same place, unlike $BIT, which has a separate place for each end.
  EXPECT_TRUE(RaisesAt([] { (void)FuncBitSet(nullptr, 0, I32(1), nullptr); }, ZErrorCode::Range,
                       At(place::BitSetPositionOutOfRange).c_str()));
  EXPECT_TRUE(RaisesAt([] { (void)FuncBitSet(nullptr, kMaxBitCount + 1, I32(1), nullptr); }, ZErrorCode::Range,
                       At(place::BitSetPositionOutOfRange).c_str()));
}

TEST_F(BitFunctionTest, BitReadsOnePosition) {
  struct Case {
    const ORXValue* bits;
    const ORXValue* position;
    const char* result;
  };
  // A position past the count but within kMaxBitCount reads as 0 and is no error. The FF rows show
  // that the count decides, not the stored byte: with 3 bits, bit 4 is 0 although its place in the
  // byte holds a one.
  const Case cases[] = {
      {Bytes(kTenBits), I32(10), "1"},
      {Bytes(kTenBits), I32(11), "0"},
      {Bytes(kTenBits), I32(9), "0"},
      {Bytes(kTenBits), Str("10.9"), "1"},
      {Bytes(kTenBits), I32(kMaxBitCount), "0"},
      {Str(""), I32(0), "0"},  // no bits: no range check
      {nullptr, I32(-3), "0"},
      {Bytes(kThousandZerosPacked), I32(1000), "0"},
      {Bytes("F0 FF FF FF FF 81"), I32(16), "1"},
      {Bytes("03 00 00 00 FF"), I32(3), "1"},
      {Bytes("03 00 00 00 FF"), I32(4), "0"},  // beyond the count
  };
  for (const Case& c : cases) {
    // Comparing the described value instead of its text also pins the kind: the result is an
    // int32, not a string that happens to look the same.
    EXPECT_EQ(Describe(FuncBit(c.bits, c.position)), std::string("int32:") + c.result)
        << Shown(c.bits) << " at " << TextOf(c.position);
  }
  const ORXValue* ten = Bytes(kTenBits);
  EXPECT_TRUE(RaisesAt([&] { (void)FuncBit(ten, I32(0)); }, ZErrorCode::Range, At(place::BitPositionTooSmall).c_str()));
  // A number far below the int32 range must still be reported as too small and not wrap round to a
  // valid position.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncBit(ten, Str("-1E20")); }, ZErrorCode::Range,
                       At(place::BitPositionTooSmall).c_str()));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncBit(ten, I32(kMaxBitCount + 1)); }, ZErrorCode::Range,
                       At(place::BitPositionTooLarge).c_str()));
  // The bit string is validated before the position is looked at.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncBit(Str("abc"), I32(0)); }, ZErrorCode::InvalidBitString,
                       At(place::BitStringTooShort).c_str()));
}

TEST_F(BitFunctionTest, BitCountCountsTheUsedBitsOnly) {
  struct Case {
    const ORXValue* bits;
    const ORXValue* bitValue;
    int32_t result;
  };
  // Without a bit value the answer is the count of bits from the header, so 10 for the example.
  // With one, ones or zeros are counted, and the two add up to that number: 1 and 9. In the FF
  // rows only the 3 used bits count, so the zeros are 0 and not a negative number.
  const Case cases[] = {
      {Bytes(kTenBits), nullptr, 10},
      {Bytes(kTenBits), I32(1), 1},
      {Bytes(kTenBits), I32(0), 9},
      {Bytes(kTenBits), Str(".5"), 9},  // int32 0: zeros
      {Bytes(kTenBits), Str("2"), 1},
      {Bytes("03 00 00 00 FF"), I32(1), 3},
      {Bytes("03 00 00 00 FF"), I32(0), 0},
      {Bytes("10 00 00 00 FF FF"), I32(1), 16},
      {Bytes(kThousandZerosPacked), I32(0), 1000},
      {Bytes(kThousandZerosPacked), I32(1), 0},
      {Bytes("00 00 00 00"), nullptr, 0},
      {Bytes("00 00 00 00"), I32(0), 0},
      {Str(""), I32(0), 0},
      {nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncBitCount(c.bits, c.bitValue)), "int32:" + std::to_string(c.result))
        << Shown(c.bits) << " counting " << (c.bitValue == nullptr ? "all" : TextOf(c.bitValue));
  }
}

TEST_F(BitFunctionTest, BitFindSearchesBothWays) {
  const ORXValue* ten = Bytes(kTenBits);
  const ORXValue* dirty = Bytes("03 00 00 00 FF");
  struct Case {
    const ORXValue* bits;
    const ORXValue* bitValue;
    const ORXValue* start;
    const ORXValue* direction;
    int32_t result;
  };
  // The bit sought is taken as a truth value, so .5 looks for a one, whereas $BITCOUNT and SET
  // $BIT convert .5 to the integer 0. The start is brought into range rather than refused: below 1
  // it becomes 1, and a backward search from beyond the end begins at the last bit. An answer of 0
  // means not found.
  const Case cases[] = {
      {ten, I32(1), nullptr, nullptr, 10},
      {ten, I32(1), I32(11), nullptr, 0},
      {ten, I32(1), I32(10), I32(-1), 10},
      {ten, I32(1), I32(9), I32(-1), 0},
      {ten, I32(0), nullptr, nullptr, 1},
      {ten, I32(0), I32(10), nullptr, 0},
      {ten, I32(0), I32(10), Str("-1"), 9},
      {ten, I32(1), I32(-5), nullptr, 10},           // a start below 1 is 1
      {ten, I32(0), I32(-5), I32(-1), 1},
      {ten, I32(1), I32(500), I32(-1), 10},          // backward from beyond the end: the last bit
      {ten, Str(".5"), nullptr, nullptr, 10},        // truth of .5: looks for 1
      {ten, Str("abc"), nullptr, nullptr, 1},
      {dirty, I32(1), I32(4), nullptr, 0},           // dirty high bits are never found
      {dirty, I32(0), nullptr, nullptr, 0},
      {dirty, I32(1), I32(8), I32(-1), 3},
      {Bytes(kThousandZerosPacked), I32(0), I32(999), nullptr, 999},
      {Bytes(kThousandZerosPacked), I32(1), nullptr, nullptr, 0},
      {Bytes("00 00 00 00"), I32(0), nullptr, I32(-1), 0},
      {Str(""), I32(1), nullptr, I32(2), 0},         // no bits: 0 before the direction is looked at
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncBitFind(c.bits, c.bitValue, c.start, c.direction)), "int32:" + std::to_string(c.result))
        << Shown(c.bits) << " for " << TextOf(c.bitValue) << " from " << (c.start ? TextOf(c.start) : "-")
        << " way " << (c.direction ? TextOf(c.direction) : "-");
  }
  // Only 1 and -1 are directions. The string has bits here, because without any the function
  // returns 0 before it checks the direction.
  for (int32_t direction : {0, 2, -2}) {
    EXPECT_TRUE(RaisesAt([&] { (void)FuncBitFind(ten, I32(1), I32(1), I32(direction)); }, ZErrorCode::Function,
                         At(place::BitFindBadDirection).c_str()))
        << direction;
  }
}

TEST_F(BitFunctionTest, BitFindPassesWholeBytes) {
  // Long stretches of the bit not sought on both sides of the one bit.
  for (int32_t at : {1, 7, 8, 9, 1000, 30001, kMaxBitCount}) {
    const std::string only(PlainBits(kMaxBitCount, {at}));
    EXPECT_EQ(TextOf(FuncBitFind(Str(only), I32(1), nullptr, nullptr)), std::to_string(at));
    EXPECT_EQ(TextOf(FuncBitFind(Str(only), I32(1), I32(kMaxBitCount), I32(-1))), std::to_string(at));
    // After the inversion the same position holds the only zero, so the search for 0 has to pass
    // long stretches of FF bytes instead of 00 bytes.
    const ORXValue* inverted = BitLogicNot(Str(only));
    EXPECT_EQ(TextOf(FuncBitFind(inverted, I32(0), nullptr, nullptr)), std::to_string(at));
    EXPECT_EQ(TextOf(FuncBitFind(inverted, I32(0), I32(kMaxBitCount), I32(-1))), std::to_string(at));
  }
}

TEST_F(BitFunctionTest, LogicOperationsGivePlainBitStrings) {
  const char* const threeBits = "03 00 00 00 05";
  struct Case {
    // A call is stored, not a result, so the operands of a row are built only when the loop
    // reaches it.
    const char* what;
    std::function<const ORXValue*()> call;
    std::string bytes;
  };
  // 1000 is a multiple of 8, so the last of the 125 bytes is fully used and the inverted value
  // ends in FF with nothing to clear.
  std::string thousandOnes = "E8 03 00 00";
  for (int i = 0; i < 125; ++i) thousandOnes += " FF";
  // The ten-bit example supplies the first two data bytes, 00 02, and 123 zero bytes bring the
  // total to 125.
  std::string thousandWithTen = "E8 03 00 00 00 02";
  for (int i = 0; i < 123; ++i) thousandWithTen += " 00";
  // A binary operation takes the larger of the two counts and reads the shorter operand as 0
  // beyond its end, so an and clears the upper part and an or keeps it. Dirty bits are removed
  // first: FD with 3 bits counts as 05. In the row with two packed operands 81 81 and 03 give 83
  // 81. Two operands without bits give a count of 0 in 4 bytes, while the inversion of no bits
  // stays the empty string.
  const Case cases[] = {
      {"~x", [] { return BitLogicNot(Bytes(kTenBits)); }, "0A 00 00 00 FF 01"},
      {"~ of no bits", [] { return BitLogicNot(Str("")); }, ""},
      {"~ of nothing", [] { return BitLogicNot(nullptr); }, ""},
      {"~ of count 0", [] { return BitLogicNot(Bytes("00 00 00 00")); }, "00 00 00 00"},
      {"~ of a packed value", [] { return BitLogicNot(Bytes(kThousandZerosPacked)); }, thousandOnes},
      {"~ clears dirty bits", [] { return BitLogicNot(Bytes("03 00 00 00 F8")); }, "03 00 00 00 07"},
      {"x|y", [&] { return BitLogicOr(Bytes(kTenBits), Bytes(threeBits)); }, "0A 00 00 00 05 02"},
      {"y|x", [&] { return BitLogicOr(Bytes(threeBits), Bytes(kTenBits)); }, "0A 00 00 00 05 02"},
      {"x&y", [&] { return BitLogicAnd(Bytes(kTenBits), Bytes(threeBits)); }, "0A 00 00 00 00 00"},
      {"x&~0", [] { return BitLogicAnd(Bytes(kTenBits), BitLogicNot(Bytes("10 00 00 00 00 00"))); },
       "10 00 00 00 00 02"},
      {"dirty y|x", [] { return BitLogicOr(Bytes("03 00 00 00 FD"), Bytes(kTenBits)); },
       "0A 00 00 00 05 02"},
      {"dirty y&~0", [] { return BitLogicAnd(Bytes("03 00 00 00 FD"), Bytes("08 00 00 00 FF")); },
       "08 00 00 00 05"},
      {"empty&empty", [] { return BitLogicAnd(Str(""), Str("")); }, "00 00 00 00"},
      {"nothing|nothing", [] { return BitLogicOr(nullptr, nullptr); }, "00 00 00 00"},
      {"empty|x", [] { return BitLogicOr(Str(""), Bytes(kTenBits)); }, kTenBits},
      {"nothing&x", [] { return BitLogicAnd(nullptr, Bytes(kTenBits)); }, "0A 00 00 00 00 00"},
      {"packed|x", [] { return BitLogicOr(Bytes(kThousandZerosPacked), Bytes(kTenBits)); }, thousandWithTen},
      {"x|packed", [] { return BitLogicOr(Bytes(kTenBits), Bytes(kThousandZerosPacked)); }, thousandWithTen},
      {"packed|packed", [] { return BitLogicOr(Bytes("F0 FF FF FF FF 81"), Bytes("F8 FF FF FF 00 03")); },
       "10 00 00 00 83 81"},
      {"packed&packed", [] { return BitLogicAnd(Bytes("F0 FF FF FF FF 81"), Bytes("F8 FF FF FF 00 03")); },
       "10 00 00 00 01 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.call()), c.bytes) << c.what;
}

TEST_F(BitFunctionTest, PackAtTheEndOfBitLogicPacksOnlyWhenItPays) {
  const ORXValue* ten = Bytes(kTenBits);
  // The pointers are compared, not the bytes: when packing brings nothing, no copy may be made.
  EXPECT_EQ(BitStringPack(ten), ten) << "a plain string that does not pack is returned as it is";
  const ORXValue* packed = Bytes(kThousandZerosPacked);
  // A value that is already packed is also handed back as the same pointer, not packed a second
  // time.
  EXPECT_EQ(BitStringPack(packed), packed);
  EXPECT_EQ(Hex(BitStringPack(Str(PlainBits(1000, {})))), kThousandZerosPacked);
  EXPECT_EQ(Hex(BitStringPack(Str(PlainBits(48, {})))), "D0 FF FF FF FB 00");
  // 40 bits are the border case: packing would save 3 bytes, one too few.
  EXPECT_EQ(Hex(BitStringPack(Str(PlainBits(40, {})))), "28 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(BitStringPack(Str(""))), "");
  EXPECT_EQ(Hex(BitStringPack(nullptr)), "");
  EXPECT_EQ(Hex(BitStringPack(Bytes("00 00 00 00"))), "00 00 00 00");
  // A string whose packing would pass the limit stays plain.
  std::string alternating = PlainBits(kMaxBitCount, {});
  // Every data byte differs from its neighbour, so packing only adds control bytes, 258 of them
  // for 32,763 bytes. The loop starts at 4 to leave the count as it is.
  for (size_t i = 4; i < alternating.size(); ++i) alternating[i] = static_cast<char>(i % 2 == 0 ? 1 : 2);
  const ORXValue* big = Str(alternating);
  // The packer's failure must not surface as an error here; the caller gets its own value back.
  EXPECT_EQ(BitStringPack(big), big);
}

// Every malformed bit string, through every reader.
TEST_F(BitFunctionTest, InvalidBitStringsAreRefusedByEveryFunction) {
  struct Case {
    const char* what;
    std::function<const ORXValue*()> value;
    ErrorPlace where;
  };
  // The rows follow the order of the checks: kind, at least 4 bytes, count, then length. The text
  // abcd reads as the count 0x64636261, far over the limit, and the least int32 has no positive
  // counterpart, so its size cannot be had by plain negation. For packed values the runs must
  // expand to exactly the bytes of the count: -16 bits need 2, but 81 00 gives 128; -1000 needs
  // 125, but FE 00 gives 3.
  const Case cases[] = {
      {"an integer", [] { return I32(5); }, place::BitStringNotString},
      {"a double", [] { return MakeDoubleValue(1.5); }, place::BitStringNotString},
      {"one byte", [] { return Str("a"); }, place::BitStringTooShort},
      {"three bytes", [] { return Str("abc"); }, place::BitStringTooShort},
      {"text", [] { return Str("abcd"); }, place::BitStringCountTooLarge},
      {"262105 bits", [] { return Bytes("D9 FF 03 00"); }, place::BitStringCountTooLarge},
      {"-262105 bits", [] { return Bytes("27 00 FC FF"); }, place::BitStringCountTooLarge},
      {"the least int32", [] { return Bytes("00 00 00 80"); }, place::BitStringCountTooLarge},
      {"1 bit without its byte", [] { return Bytes("01 00 00 00"); }, place::BitStringPlainLength},
      {"0 bits with a byte", [] { return Bytes("00 00 00 00 00"); }, place::BitStringPlainLength},
      {"9 bits in one byte", [] { return Bytes("09 00 00 00 FF"); }, place::BitStringPlainLength},
      {"8 bits in two bytes", [] { return Bytes("08 00 00 00 FF 00"); }, place::BitStringPlainLength},
      {"packed without runs", [] { return Bytes("FF FF FF FF"); }, place::BitStringPackedLength},
      {"packed literal short of its byte", [] { return Bytes("FF FF FF FF 00"); }, place::BitStringPackedLength},
      {"packed repeat without its byte", [] { return Bytes("FF FF FF FF FE"); }, place::BitStringPackedLength},
      {"packed too long", [] { return Bytes("F0 FF FF FF 81 00"); }, place::BitStringPackedLength},
      {"packed too short", [] { return Bytes("18 FC FF FF FE 00"); }, place::BitStringPackedLength},
      {"packed with a trailing control", [] { return Bytes("F0 FF FF FF FF 00 00"); },
       place::BitStringPackedLength},
  };
  struct Reader {
    const char* name;
    std::function<void(const ORXValue*)> read;
  };
  const ORXValue* ten = Bytes(kTenBits);
  // Several readers carry a second oddity to show that the malformed value is still found: a bad
  // direction must not be reported first, and an empty or null partner operand must not let the
  // other operand through unchecked. For the binary operations the value is tried on both sides.
  const Reader readers[] = {
      {"$BIT", [](const ORXValue* v) { (void)FuncBit(v, I32(1)); }},
      {"$BITCOUNT", [](const ORXValue* v) { (void)FuncBitCount(v, nullptr); }},
      {"$BITCOUNT ones", [](const ORXValue* v) { (void)FuncBitCount(v, I32(1)); }},
      {"$BITFIND", [](const ORXValue* v) { (void)FuncBitFind(v, I32(1), nullptr, nullptr); }},
      {"$BITFIND bad direction", [](const ORXValue* v) { (void)FuncBitFind(v, I32(1), nullptr, I32(3)); }},
      {"~", [](const ORXValue* v) { (void)BitLogicNot(v); }},
      {"a&", [&](const ORXValue* v) { (void)BitLogicAnd(v, ten); }},
      {"&b", [&](const ORXValue* v) { (void)BitLogicAnd(ten, v); }},
      {"a|", [&](const ORXValue* v) { (void)BitLogicOr(v, Str("")); }},
      {"|b", [&](const ORXValue* v) { (void)BitLogicOr(nullptr, v); }},
      {"pack", [](const ORXValue* v) { (void)BitStringPack(v); }},
      {"SET $BIT", [](const ORXValue* v) { (void)FuncBitSet(v, 3, I32(1), nullptr); }},
  };
  for (const Case& c : cases) {
    // The value is made once per case and given to all the readers, so they judge the same bytes.
    const ORXValue* value = c.value();
    for (const Reader& r : readers) {
      EXPECT_TRUE(RaisesAt([&] { r.read(value); }, ZErrorCode::InvalidBitString, At(c.where).c_str()))
          << c.what << " through " << r.name;
    }
  }
}

// Random bytes through every reader: no crash, no read past the value (the
// values are copied to exact-size heap blocks, so a sanitizer build sees
// any), and no error but INVALID BIT STRING. What a valid value gives is
// checked against what the other functions say of it.
TEST_F(BitFunctionTest, FuzzedBitStringsGiveOnlyTheirErrors) {
  // The seed is fixed, so a trial that fails comes back in the next run.
  std::mt19937 random(20260415);
  const auto byte = [&] { return static_cast<char>(random() % 256); };
  int valid = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    std::string raw;
    // At most 79 bits, which is 10 bytes. Small sizes make it likely enough that random runs
    // expand to exactly the right length.
    const int count = static_cast<int>(random() % 80);
    // A quarter of the trials each go to free bytes and to plain headers, the other half to packed
    // headers, which are the hardest to get right by chance.
    switch (trial % 4) {
      case 0:  // anything at all
        for (int i = static_cast<int>(random() % 12); i > 0; --i) raw += byte();
        break;
      case 1:  // a plain header over random bytes, sometimes of the right length
        raw = PlainBits(count, {});
        // Most plain values keep the length their count asks for; some gain 1 or 2 bytes, which
        // must be refused.
        if (random() % 3 == 0) raw.resize(raw.size() + random() % 3);
        // The random bytes also fill the unused bits of the last byte, so many of the valid plain
        // strings have dirty high bits.
        for (size_t i = 4; i < raw.size(); ++i) raw[i] = byte();
        break;
      default: {  // a packed header over random runs
        // The header is the negative count in two's complement. A count of 0 has no negative form,
        // so it gives a plain header of zeros, which is valid only if no runs follow.
        const auto n = static_cast<uint32_t>(-count);
        for (int i = 0; i < 4; ++i) raw += static_cast<char>(n >> (8 * i));
        for (int i = static_cast<int>(random() % 10); i > 0; --i) {
          // Half the controls are 0 to 11, for 1 to 12 literal bytes; the other half are 244 to
          // 255, for 13 down to 2 copies.
          const int control = random() % 2 == 0 ? static_cast<int>(random() % 12)
                                                : 257 - static_cast<int>(random() % 12 + 2);
          raw += static_cast<char>(control);
          // A literal run needs control + 1 bytes after it and a repeat run just one. When a byte
          // is left out, the reader takes the next control byte as data and everything after it
          // shifts.
          for (int k = control < 128 ? control + 1 : 1; k > 0; --k) {
            if (random() % 20 != 0) raw += byte();  // now and then one short
          }
        }
        break;
      }
    }
    // An exact-size copy: a read past its end leaves the block.
    std::vector<uint8_t> image(2 + raw.size());
    // A string value begins with its length in two bytes, directly followed by the data. The
    // generated strings are far shorter than 65,536 bytes, so the cast loses nothing.
    const auto length = static_cast<uint16_t>(raw.size());
    std::memcpy(image.data(), &length, 2);
    std::memcpy(image.data() + 2, raw.data(), raw.size());
    const ORXValue* v = AsValue(image.data());
    // The results of this trial are released at its end; the value itself lives in the vector and
    // not on the string stack.
    const StringStackGuard guard;
    bool isValid = true;
    // Runs one function and accepts either a normal return or a single INVALID BIT STRING error.
    // Any other exception type is not caught here and fails the test.
    const auto check = [&](const char* what, const std::function<void()>& call) {
      const uint64_t before = GetErrorState().count;
      try {
        call();
      } catch (const mexception&) {
        // One refusal is enough to mark the value as invalid, but the remaining functions are
        // still run on it, since they too must fail in an orderly way.
        isValid = false;
        // The error counter must rise by exactly one, so an error is neither raised twice nor
        // thrown without being recorded.
        EXPECT_EQ(GetErrorState().count, before + 1) << what;
        EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::InvalidBitString))
            << what << " of " << Hex(v) << " at " << GetErrorState().place;
      }
    };
    // Both counts stay at -1 if their calls raise. They are used only after the validity test
    // below, when both have been filled in.
    int32_t bits = -1;
    int32_t ones = -1;
    check("$BITCOUNT", [&] { bits = Int32Of(FuncBitCount(v, nullptr)); });
    check("$BITCOUNT ones", [&] { ones = Int32Of(FuncBitCount(v, I32(1))); });
    // Positions run from 1 to 90, so they are never out of range, yet can lie beyond the at most
    // 79 bits. A range error would break the rule that only one kind of error may occur.
    check("$BIT", [&] { (void)FuncBit(v, I32(static_cast<int32_t>(random() % 90 + 1))); });
    // Here the start may also be 0, which the search treats as 1 and does not refuse.
    check("$BITFIND", [&] { (void)FuncBitFind(v, I32(1), I32(static_cast<int32_t>(random() % 90)), nullptr); });
    check("$BITFIND back", [&] { (void)FuncBitFind(v, I32(0), I32(static_cast<int32_t>(random() % 90)), I32(-1)); });
    check("~", [&] { (void)BitLogicNot(v); });
    check("&", [&] { (void)BitLogicAnd(v, Bytes(kTenBits)); });
    check("|", [&] { (void)BitLogicOr(Bytes(kThousandZerosPacked), v); });
    check("pack", [&] { (void)BitStringPack(v); });
    check("SET $BIT", [&] { (void)FuncBitSet(v, static_cast<int32_t>(random() % 90 + 1), I32(1), nullptr); });
    // From here on the functions are compared with each other, which has a meaning only for values
    // that all of them accepted.
    if (!isValid) continue;
    ++valid;
    // Counts agree across the functions and survive the operations.
    EXPECT_EQ(TextOf(FuncBitCount(v, I32(0))), std::to_string(bits - ones)) << Hex(v);
    const ORXValue* inverted = BitLogicNot(v);
    // Inversion swaps the two kinds, so the zeros of the result are the ones of the original.
    // Dirty bits that leaked into the used part or the count would break the equality.
    EXPECT_EQ(TextOf(FuncBitCount(inverted, I32(0))), std::to_string(ones)) << Hex(v);
    // An or with nothing gives a plain copy with the same count and the unused bits cleared.
    // Packing it again must change neither the count nor the number of ones.
    const ORXValue* repacked = BitStringPack(BitLogicOr(v, nullptr));
    EXPECT_EQ(TextOf(FuncBitCount(repacked, I32(1))), std::to_string(ones)) << Hex(v);
    EXPECT_EQ(TextOf(FuncBitCount(repacked, nullptr)), std::to_string(bits)) << Hex(v);
    // The search and the single read must agree: a position found holds a one, and 0 as the answer
    // means there are no ones at all.
    const int32_t first = Int32Of(FuncBitFind(v, I32(1), nullptr, nullptr));
    if (first > 0) {
      EXPECT_EQ(TextOf(FuncBit(v, I32(first))), "1") << Hex(v);
    } else {
      EXPECT_EQ(ones, 0) << Hex(v);
    }
  }
  // One trial in ten is the least expected. If nearly all the values were refused, the comparisons
  // above would hardly run and the test would prove little.
  EXPECT_GT(valid, 600) << "the generator reaches valid strings too";
}

// ---------------------------------------------------------------------------
// From M code, on locals.

class BitRunTest : public test::RunCodeTest {
 protected:
  // Returns the stored bytes of a local as hex. The text is copied into a std::string, so it
  // outlives the guard that releases what the lookup pushed. A variable without a value gives a
  // marker that cannot be mistaken for bytes, while an empty string gives empty text.
  std::string StoredHex(const std::string& name) {
    StringStackGuard guard;
    const ORXValue* v = RefGet(ParseNameText(Str(name)), nullptr, 1);
    return v == nullptr ? "<undefined>" : Hex(v);
  }
};

TEST_F(BitRunTest, SetBitOnALocalThenReadIt) {
  Run("K B S $BIT(B,10)=1");
  EXPECT_EQ(StoredHex("B"), kTenBits);
  EXPECT_EQ(Eval("$BITCOUNT(B)_\",\"_$BIT(B,10)"), "10,1");
  // Three results are joined without separators: bit 11 is 0, there is 1 one, and there are 9
  // zeros.
  EXPECT_EQ(Eval("$BIT(B,11)_$BITCOUNT(B,1)_$BITCOUNT(B,0)"), "019");
  // Four searches for the single one at 10: from the start, from just after it, backward from it,
  // and backward from just before it.
  EXPECT_EQ(Eval("$BITFIND(B,1)_\",\"_$BITFIND(B,1,11)_\",\"_$BITFIND(B,1,10,-1)_\",\"_$BITFIND(B,1,9,-1)"),
            "10,0,10,0");
  // One SET covers a subscripted local, a plain one and a parenthesised list. Both targets in the
  // list change the same variable, so the second must see the bit written by the first; the count
  // of 2 for D checks that.
  Run("S $BIT(B(1,\"x\"),1000)=0,$BIT(C,3)=1,($BIT(D,1),$BIT(D,2))=1");
  EXPECT_EQ(StoredHex("B(1,\"x\")"), kThousandZerosPacked);
  EXPECT_EQ(Eval("$BITCOUNT(B(1,\"x\"),0)_\",\"_$BITCOUNT(D,1)"), "1000,2");
  // A value form: any expression.
  EXPECT_EQ(Eval("$BIT(B_\"\",10)_$BITCOUNT(\"\"_C)_$BITFIND(\"\"_B,1)"), "1310");
  // SET $BIT on a packed value gives the plain form.
  Run("S $BIT(B(1,\"x\"),1)=1");
  // Fourteen characters are the 4 count bytes and the first data byte. The positive count, E8 03,
  // is enough to tell that the value is no longer packed.
  EXPECT_EQ(StoredHex("B(1,\"x\")").substr(0, 14), "E8 03 00 00 01");
}

TEST_F(BitRunTest, UndefinedVariablesHoldNoBits) {
  Run("K U");
  // Position 0 gives 0 here and no range error, because a variable without a value has no bits and
  // the position is not checked.
  EXPECT_EQ(Eval("$BIT(U,0)_$BIT(U(1),5)_$BITCOUNT(U)_$BITCOUNT(U,0)_$BITFIND(U,1)"), "00000");
  // With a single operand that holds no bits, inverted or not, the result is the empty string. The
  // two-operand forms below give a 4 byte count of 0 instead.
  EXPECT_EQ(Eval("$L($BITLOGIC(U))_$L($BITLOGIC(~U))"), "00");
  // Reading the variable through all these functions must not have created it.
  EXPECT_EQ(StoredHex("U"), "<undefined>");
  Run("S $BIT(B,3)=1");
  // The undefined operand counts as zeros of B's length: the or gives B back, and the and gives 3
  // zero bits.
  Run("S R1=$BITLOGIC(U|B),R2=$BITLOGIC(U&B),R3=$BITLOGIC(U|U)");
  EXPECT_EQ(StoredHex("R1"), "03 00 00 00 04");
  EXPECT_EQ(StoredHex("R2"), "03 00 00 00 00");
  EXPECT_EQ(StoredHex("R3"), "00 00 00 00") << "two operands without bits";
}

// Setting bit 8 of C to 0 sets no one but stretches C to 8 bits. The three operands therefore have
// different lengths, and the length of each partial result matters.
TEST_F(BitRunTest, BitLogicOverSeveralOperands) {
  // A: bits 1, 2 and 12 of 12; B: bits 2 and 3 of 3; C: bit 4 of 8.
  Run("K  S $BIT(A,1)=1,$BIT(A,2)=1,$BIT(A,12)=1,$BIT(B,2)=1,$BIT(B,3)=1,$BIT(C,4)=1,$BIT(C,8)=0");
  struct Case {
    const char* expression;
    const char* bytes;
  };
  // The data bytes are A = 03 08, B = 06 and C = 08, and ~B within its 3 bits is 01. So A&~B is 01
  // 00, and the or with C makes 09 00. With the group, ~B|C is 09 and the and with A leaves 01 00.
  // In ~(A|B)&C the inversion of 07 08 is F8 07, because only 12 bits are used, and the and with C
  // leaves 08 00.
  const Case cases[] = {
      // Left to right, no precedence: (A&~B)|C; bit 12 is lost to the and
      // with the shorter ~B.
      {"A&~B|C", "0C 00 00 00 09 00"},
      // A group changes the order: A&(~B|C).
      {"A&(~B|C)", "0C 00 00 00 01 00"},
      {"~(A|B)&C", "0C 00 00 00 08 00"},
      {"~~A", "0C 00 00 00 03 08"},
      {"A|B|C|~C", "0C 00 00 00 FF 08"},
      {"B", "03 00 00 00 06"},
      {"~B", "03 00 00 00 01"},
      {"(((B)))|(A)", "0C 00 00 00 07 08"},
  };
  for (const Case& c : cases) {
    Run(std::string("S R=$BITLOGIC(") + c.expression + ")");
    EXPECT_EQ(StoredHex("R"), c.bytes) << c.expression;
  }
  // A|B|C is 0F 08: bits 1 to 4 and bit 12.
  EXPECT_EQ(Eval("$BITCOUNT($BITLOGIC(A|B|C),1)"), "5");
  // Indirection and a subscripted operand.
  Run("S N=\"B\",$BIT(D(7),1)=1,R=$BITLOGIC(@N|D(7))");
  EXPECT_EQ(StoredHex("R"), "03 00 00 00 07");
  // The result is packed when that saves 4 bytes or more.
  Run("S $BIT(Z,1000)=0,R=$BITLOGIC(Z|B)");
  // The plain form would be 4 + 125 bytes. The literal run 00 06 and the repeat run 85 00, 133 for
  // 124 copies, shorten it to 8.
  EXPECT_EQ(StoredHex("R"), "18 FC FF FF 00 06 85 00");
}

TEST_F(BitRunTest, AFailingSetBitLeavesTheVariableAlone) {
  // Three existing values that behave differently are prepared: text too short for a bit string, a
  // number, and an empty string, which is valid and holds no bits. U is left undefined.
  Run("S X=\"abc\",Y=5,Z=\"\" K U");
  EXPECT_TRUE(RunRaises("S $BIT(X,1)=1", ZErrorCode::InvalidBitString, At(place::BitStringTooShort).c_str()));
  EXPECT_EQ(Var("X"), "abc");
  EXPECT_TRUE(RunRaises("S $BIT(Y,1)=1", ZErrorCode::InvalidBitString, At(place::BitStringNotString).c_str()));
  EXPECT_EQ(Var("Y"), "5");
  // These places are written out as literal text, so the reported file and number are fixed here
  // independently of the constants.
  EXPECT_TRUE(RunRaises("S $BIT(U,0)=1", ZErrorCode::Range, "orx_runtime_util*4026"));
  EXPECT_TRUE(RunRaises("S $BIT(U,262105)=1", ZErrorCode::Range, "orx_runtime_util*4030"));
  // Both failed commands on U must leave nothing behind, not even an empty variable.
  EXPECT_EQ(DataOf("U"), 0) << "no variable made";
  EXPECT_TRUE(RunRaises("S $BIT(Z,0)=1", ZErrorCode::Range, "orx_runtime_util*4026"));
  // The empty string passes the check as a bit string, so it is the bad position that stops this
  // command, before anything is stored.
  EXPECT_EQ(Var("Z"), "");
  EXPECT_TRUE(RunRaises("W $BIT(X,1)", ZErrorCode::InvalidBitString, At(place::BitStringTooShort).c_str()));
  EXPECT_TRUE(RunRaises("W $BIT(5,1)", ZErrorCode::InvalidBitString, At(place::BitStringNotString).c_str()));
  // The first command gives B ten bits and only the second one fails. The next line relies on that
  // B: if it held no bits, $BITFIND would return 0 without looking at the direction.
  EXPECT_TRUE(RunRaises("S $BIT(B,10)=1 W $BIT(B,0)", ZErrorCode::Range, At(place::BitPositionTooSmall).c_str()));
  EXPECT_TRUE(RunRaises("W $BITFIND(B,1,1,2)", ZErrorCode::Function, At(place::BitFindBadDirection).c_str()));
  EXPECT_TRUE(RunRaises("W $BITLOGIC(X|B)", ZErrorCode::InvalidBitString, At(place::BitStringTooShort).c_str()));
}

TEST_F(BitRunTest, SetBitOnANewedVariableStaysAtItsLevel) {
  // The executed string makes B new, so its bit 9 goes into an inner B of 9 bits. When the string
  // ends, the outer B of 2 bits is visible again, and R is counted from that one.
  Run("K B S $BIT(B,2)=1 X \"N B S $BIT(B,9)=1 S R2=$BITCOUNT(B)\" S R=$BITCOUNT(B)");
  EXPECT_EQ(Var("R2"), "9");
  EXPECT_EQ(Var("R"), "2");
  // The bytes show that the outer value was neither lengthened nor given bit 9.
  EXPECT_EQ(StoredHex("B"), "02 00 00 00 02");
}

// A SET $BIT record that does not hold a variable and a position is byte
// code out of step.
TEST_F(BitRunTest, ASetBitRecordWithoutItsVariableOrPositionIsRefused) {
  struct Case {
    const char* what;
    const ORXValue* variable;
    const ORXValue* position;
    ErrorPlace where;
  };
  // Each row spoils one slot of the record and keeps the other correct, so the reported place
  // tells which of them was checked. The last row has a proper reference to X, so only the missing
  // position can stop it.
  const Case cases[] = {
      {"a string for the variable", Str("X"), I32(1), place::SetTargetVariableNotReference},
      {"no variable", nullptr, I32(1), place::SetTargetVariableNotReference},
      {"no position", ParseNameText(Str("X")), nullptr, place::SetTargetArgumentOmitted},
  };
  constexpr uint8_t kOpSet = 0x43;
  for (const Case& c : cases) {
    // The failing run of the row before may have left operands on the stack, so every row starts
    // from an empty one.
    ResetOperandStack(0);
    ORXValue* record = PushSetTarget(kTargetBit);
    // Slot 0 of the record holds the variable and slot 1 the position.
    SetSetTargetArgument(record, 0, c.variable);
    SetSetTargetArgument(record, 1, c.position);
    // The target record is pushed before the value to be set, so that the value is on top when the
    // instruction runs.
    PushOperand(record);
    PushOperand(Str("1"));
    EXPECT_TRUE(RaisesAt([&] { RunBytes({kOpSet, 1}); }, ZErrorCode::ByteCode, At(c.where).c_str())) << c.what;
  }
  // None of the refused records may have created X, although two of the rows name it.
  EXPECT_EQ(Var("X"), "<undefined>");
}

}  // namespace
}  // namespace orx
