// crc_test.cpp - the CRC tables, Crc32 against zlib, the MD5 digest and
// $ZCRC in every mode, with its FUNCTION errors and their places.
//
// Runs on the test's main thread, which owns the string stack; every test
// holds a StringStackGuard so its pushes are dropped when it ends.
#include <zlib.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/rt_crc.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

// --- Independent bit-at-a-time references (no tables). ---------------------

uint32_t BitwiseCrc32(const std::string& s) {
  // Starting from all ones and inverting at the end makes the empty string give ~0xFFFFFFFF = 0,
  // the same answer that Crc32 must give for no bytes.
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    reg ^= c;
    // The register is reflected, so the low bit leaves first, and the polynomial is folded in only
    // when that bit was 1.
    for (int b = 0; b < 8; ++b) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

// Reflected 16-bit CRC from a starting register, no final inversion.
uint32_t BitwiseCrc16(uint32_t poly, uint32_t reg, const std::string& s) {
  for (unsigned char c : s) {
    // Register bits above 23 would reach the low 16 bits after the byte's
    // eight steps; a wider seed loses them to the first byte.
    reg = (reg & 0xFFFFFFu) ^ c;
    for (int b = 0; b < 8; ++b) reg = (reg & 1) ? (reg >> 1) ^ poly : reg >> 1;
  }
  // With no data the loop never runs and the seed comes back whole, upper 16 bits included. The
  // 0x12345678 case in ZCrcKnownResults relies on the same behaviour in $ZCRC.
  return reg;
}

// zlib takes 0 as its starting value and does both inversions itself, so its result compares
// directly with Crc32 and not with the raw register of Crc32Update.
uint32_t ZlibCrc32(const std::string& s) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One generator step is used per byte. With a fixed seed the data is the same on each run, but an
// extra draw anywhere in a test shifts all the bytes that follow it.
std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Byte i is (i * 7 + 3) mod 256, so the text starts 3, 10, 17. The digests in BoundaryMd5Cases
// belong to exactly these bytes; a change of the formula invalidates them all.
std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// --- Values. ----------------------------------------------------------------

const ORXValue* Str(const std::string& s) {
  // The length is passed explicitly, so zero bytes inside the text count. The refused mode "32\0"
  // of three bytes depends on this.
  return MakeStringValue(s.data(), static_cast<uint32_t>(s.size()));
}

std::string TextOf(const ORXValue* v) {
  return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
}

// The numeric result of $ZCRC as an unsigned 32-bit value, after checking that
// its kind follows the rule: int32 below 2,147,483,647, int64 from there up.
::testing::AssertionResult IsChecksum(const ORXValue* v, uint32_t expected) {
  // INT32_MAX itself is expected as int64 although it would fit an int32: 2147483646 is the last
  // int32 result and 2147483647 the first int64 one. The kind is tested before the value so that
  // the value is read with the matching accessor.
  if (expected < 2147483647u) {
    if (!IsInt32(v)) return ::testing::AssertionFailure() << "expected an int32 image, head " << Head(v);
    if (static_cast<uint32_t>(Int32Of(v)) != expected)
      return ::testing::AssertionFailure() << "int32 " << Int32Of(v) << " != " << expected;
  } else {
    if (!IsInt64(v)) return ::testing::AssertionFailure() << "expected an int64 image, head " << Head(v);
    // The comparison is made in 64 bits, so a checksum of 0xFFFFFFFF that had been sign-extended
    // to -1 would fail here.
    if (Int64Of(v) != static_cast<int64_t>(expected))
      return ::testing::AssertionFailure() << "int64 " << Int64Of(v) << " != " << expected;
  }
  return ::testing::AssertionSuccess();
}

class CrcTest : public ::testing::Test {
 protected:
  // Runs before each test body, so values can be pushed at once. The guards in the tests then drop
  // what was pushed after them.
  void SetUp() override { InitStringStack(); }
};

// --- Tables. ----------------------------------------------------------------

TEST_F(CrcTest, TablesHoldTheCrcOfEachByte) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r32 = i, r16 = i, rcc = i;
    // Eight steps with no further input give the table entry for the byte. For 0x80 the single bit
    // reaches the low end after seven shifts and the eighth folds the polynomial in once, so entry
    // 0x80 is the polynomial itself.
    for (int b = 0; b < 8; ++b) {
      r32 = (r32 & 1) ? (r32 >> 1) ^ 0xEDB88320u : r32 >> 1;
      r16 = (r16 & 1) ? (r16 >> 1) ^ 0xA001u : r16 >> 1;
      rcc = (rcc & 1) ? (rcc >> 1) ^ 0x8408u : rcc >> 1;
    }
    EXPECT_EQ(kCrc32Table[i], r32) << "entry " << i;
    EXPECT_EQ(kCrc16Table[i], r16) << "entry " << i;
    EXPECT_EQ(kCcittTable[i], rcc) << "entry " << i;
  }
  // Published entries of the three tables.
  EXPECT_EQ(kCrc32Table[0x80], 0xEDB88320u);
  // The bit of 0x10 triggers the polynomial on the fifth step, and three plain shifts follow:
  // 0xEDB88320 >> 3 = 0x1DB71064.
  EXPECT_EQ(kCrc32Table[0x10], 0x1DB71064u);
  EXPECT_EQ(kCrc16Table[0x80], 0xA001u);
  // From 2 the register goes 1, 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301, 0xC181, so this
  // entry exercises the fold on seven of the eight steps.
  EXPECT_EQ(kCrc16Table[2], 0xC181u);
  EXPECT_EQ(kCcittTable[0x80], 0x8408u);
  // From 2 the register goes 1, 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624, 0x2312, which
  // mixes plain shifts with two folds.
  EXPECT_EQ(kCcittTable[2], 0x2312u);
}

// --- Crc32. -----------------------------------------------------------------

TEST_F(CrcTest, Crc32OfTheCheckTextIsTheIeeeCheckValue) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
}

TEST_F(CrcTest, Crc32EqualsZlibAndTheBitwiseCrc) {
  std::mt19937 rng(20240611u);
  // The zero bytes are built with a count because a "\0" literal would convert to an empty string.
  // Runs of zeros matter since they change the CRC only through the all-ones start.
  std::vector<std::string> buffers = {
      "123456789", "a", std::string(1, '\0'), std::string(1, '\xFF'), std::string(4, '\0'),
      "The quick brown fox jumps over the lazy dog", std::string(255, '\xA5'), PatternBytes(8192),
  };
  // The lengths sit just below, on and above 8 and 64, where code that works in blocks would
  // change from whole blocks to a remainder.
  for (size_t n : {1u, 2u, 3u, 7u, 8u, 63u, 64u, 65u, 1000u, 8192u, 32767u}) buffers.push_back(RandomBytes(rng, n));

  for (const std::string& b : buffers) {
    const uint32_t got = Crc32(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(got, ZlibCrc32(b)) << "length " << b.size();
    EXPECT_EQ(got, BitwiseCrc32(b)) << "length " << b.size();
    // Crc32Update returns the register before the final inversion, so the caller has to apply ~ to
    // get the checksum.
    EXPECT_EQ(~Crc32Update(kCrc32Start, reinterpret_cast<const uint8_t*>(b.data()), b.size()), got);
  }
}

// The length is signed, and a negative one must count as no bytes. Converted to an unsigned size
// it would run far past the four-byte array.
TEST_F(CrcTest, Crc32OfNoBytesOrANegativeLengthIsZero) {
  const char bytes[] = "abc";
  for (int32_t length : {0, -1, -9, INT32_MIN}) {
    EXPECT_EQ(Crc32(bytes, length), 0u) << "length " << length;
  }
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST_F(CrcTest, Crc32UpdateInPiecesEqualsTheWhole) {
  std::mt19937 rng(7u);
  const std::string b = RandomBytes(rng, 300);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const uint32_t whole = Crc32(b.data(), static_cast<int32_t>(b.size()));
  // The splits at 0 and 300 make one of the two pieces empty, so an update with no bytes must
  // return the register unchanged. The register passes between calls uninverted and is inverted
  // once, at the end.
  for (size_t split : {0u, 1u, 63u, 64u, 150u, 299u, 300u}) {
    uint32_t reg = Crc32Update(kCrc32Start, p, split);
    reg = Crc32Update(reg, p + split, b.size() - split);
    EXPECT_EQ(~reg, whole) << "split at " << split;
  }
}

// --- MD5. -------------------------------------------------------------------

struct Md5Case {
  std::string data;
  // Upper-case hex, 32 digits. It is compared as text with both HexOf and the result of $ZCRC, so
  // lower-case digits here would fail.
  const char* digest;
};

// The test suite of RFC 1321.
const std::vector<Md5Case>& RfcMd5Cases() {
  static const std::vector<Md5Case> cases = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  return cases;
}

// Lengths around the padding boundaries (56 and 64 bytes modulo 64) and the
// longest string.
const std::vector<Md5Case>& BoundaryMd5Cases() {
  // MD5 padding adds one byte and an 8-byte length. 55 + 1 + 8 = 64 still fits one block, while 56
  // bytes need a second one; 119 and 120 are the same edge one block later.
  static const std::vector<Md5Case> cases = {
      {PatternBytes(55), "52C0E574E1198DE5FE3F8F11440DCB1B"},
      {PatternBytes(56), "46C9907FC908EE68B1E7B8E71286A518"},
      {PatternBytes(57), "1C805DD236C35CAB25FCB1BC73802C51"},
      {PatternBytes(63), "A62F6D59E837867693F042F5B8F5A236"},
      {PatternBytes(64), "7160B8FB5E9E4023D549C3971FBAEEAD"},
      {PatternBytes(65), "70BD662E7AEFBDA85A0F7244167B7897"},
      {PatternBytes(119), "E84905D4214F4D1CA56C2CDCC152B143"},
      {PatternBytes(120), "E3EB5A6C8669EA01A8C185B8ABC8A5DC"},
      {PatternBytes(128), "10B2DA1A82F16D99A81A7203FE9F02CB"},
      {PatternBytes(32767), "F602B50A88C66911A38AB4BBD86CE5BF"},
  };
  return cases;
}

// The high half of each byte is written first, so 0xD4 becomes "D4".
std::string HexOf(const uint8_t digest[16]) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += kHex[digest[i] >> 4];
    s += kHex[digest[i] & 15];
  }
  return s;
}

TEST_F(CrcTest, Md5ContextGivesTheSameDigestWhateverThePieces) {
  std::vector<Md5Case> cases = RfcMd5Cases();
  for (const Md5Case& c : BoundaryMd5Cases()) {
    // The 32,767-byte text is left out of the piecewise runs;
    // ZCrcMd5GivesUpperCaseHexInAnyCaseOfTheMode hashes it instead.
    if (c.data.size() <= 128) cases.push_back(c);
  }
  for (const Md5Case& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.data.data());
    // The last size is one more than the text, which passes the text in a single call and keeps
    // the step above zero for the empty text.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, c.data.size() + 1}) {
      // Each run needs a fresh context. For the empty text Md5Update is never called, so Md5Final
      // must also work on a context that has just been constructed.
      Md5Context ctx;
      for (size_t at = 0; at < c.data.size(); at += piece) {
        Md5Update(ctx, p + at, std::min(piece, c.data.size() - at));
      }
      Md5Final(ctx);
      EXPECT_EQ(HexOf(ctx.digest), c.digest) << "length " << c.data.size() << " pieces of " << piece;
    }
  }
}

TEST_F(CrcTest, ZCrcMd5GivesUpperCaseHexInAnyCaseOfTheMode) {
  StringStackGuard guard;
  std::vector<Md5Case> cases = RfcMd5Cases();
  cases.insert(cases.end(), BoundaryMd5Cases().begin(), BoundaryMd5Cases().end());
  for (const char* mode : {"MD5", "md5", "Md5", "mD5"}) {
    for (const Md5Case& c : cases) {
      const ORXValue* r = FuncZCrc(Str(c.data), Str(mode), nullptr);
      // A fatal check, because TextOf reads the value as a string and has no meaning for another
      // kind.
      ASSERT_TRUE(IsString(r));
      EXPECT_EQ(TextOf(r), c.digest) << "mode " << mode << " length " << c.data.size();
    }
  }
}

// --- $ZCRC numeric modes. ---------------------------------------------------

struct ZCrcCase {
  std::string data;
  const char* mode;
  // No value means that no seed argument is passed, which differs from a seed of 0: for empty data
  // in mode "32" the first gives 0 and the second ~0 = 4294967295.
  std::optional<int64_t> seed;
  uint32_t expected;
};

TEST_F(CrcTest, ZCrcKnownResults) {
  const std::string check = "123456789";
  // For "123456789" the sum is 49 + ... + 57 = 477 and the XOR is 0x31 = 49. XOR keeps the whole
  // seed when there is no data, but the first byte cuts the register to 8 bits: 0x41 ^ 0x1234 =
  // 0x1275 becomes 0x75.
  const std::vector<ZCrcCase> cases = {
      {check, "32", std::nullopt, 3421780262u},
      {check, "16", std::nullopt, 47933u},
      {check, "CCITT", std::nullopt, 8585u},
      {check, "ccitt", std::nullopt, 8585u},
      {check, "SUM", std::nullopt, 477u},
      {check, "sum", std::nullopt, 477u},
      {check, "XOR", std::nullopt, 49u},
      {check, "xOr", std::nullopt, 49u},
      {"", "32", std::nullopt, 0u},
      {"", "32", 0, 4294967295u},
      {"", "SUM", 5, 5u},
      {"", "SUM", std::nullopt, 0u},
      {"", "XOR", 0x1234, 0x1234u},
      {"", "16", 0x12345678, 0x12345678u},
      {"", "CCITT", 77, 77u},
      {"A", "XOR", 0x1234, (0x41u ^ 0x1234u) & 0xFFu},
      // A seed of all ones is the register the unseeded CRC-32 starts from.
      {check, "32", 0xFFFFFFFF, 3421780262u},
      {check, "32", -1, 3421780262u},
      // Only the low 32 bits of the seed count.
      {"", "SUM", (int64_t{1} << 32) + 7, 7u},
      {"", "SUM", -2, 4294967294u},
      // Bytes are unsigned; the sum wraps modulo 2^32.
      {"\xFF\x80", "SUM", std::nullopt, 383u},
      {"\x01", "SUM", 0xFFFFFFFF, 0u},
      // The int32 / int64 boundary of the result.
      {"", "SUM", 2147483646, 2147483646u},
      {"", "SUM", 2147483647, 2147483647u},
      {"", "SUM", 2147483648, 2147483648u},
  };
  for (const ZCrcCase& c : cases) {
    StringStackGuard guard;
    // The test is for presence and not for value, so a seed of 0 is still pushed and passed.
    const ORXValue* seed = c.seed ? PushInt64(*c.seed) : nullptr;
    const ORXValue* r = FuncZCrc(Str(c.data), Str(c.mode), seed);
    EXPECT_TRUE(IsChecksum(r, c.expected))
        << "data length " << c.data.size() << " mode " << c.mode << " seed " << c.seed.value_or(-999);
  }
}

TEST_F(CrcTest, ZCrcMatchesTheBitwiseReferencesOnRandomData) {
  std::mt19937 rng(424242u);
  for (int round = 0; round < 200; ++round) {
    // The guard is inside the loop, so each round's values are dropped before the next round adds
    // its own.
    StringStackGuard guard;
    const std::string data = RandomBytes(rng, rng() % 300);
    const uint32_t seed = rng();
    const ORXValue* dataValue = Str(data);
    const ORXValue* seedValue = PushInt64(seed);

    // Plain models of SUM and XOR. The sum wraps in 32 bits; the XOR register loses its upper 24
    // bits at the first byte, yet stays the full seed when the random length is 0.
    uint32_t sum = seed, xorReg = seed;
    for (unsigned char c : data) {
      sum += c;
      xorReg = (c ^ xorReg) & 0xFFu;
    }
    struct {
      const char* mode;
      const ORXValue* seed;
      uint32_t expected;
    } const modes[] = {
        {"32", nullptr, BitwiseCrc32(data)},
        {"16", nullptr, BitwiseCrc16(0xA001u, 0, data)},
        {"CCITT", nullptr, BitwiseCrc16(0x8408u, 0, data)},
        {"16", seedValue, BitwiseCrc16(0xA001u, seed, data)},
        {"CCITT", seedValue, BitwiseCrc16(0x8408u, seed, data)},
        {"SUM", seedValue, sum},
        {"XOR", seedValue, xorReg},
    };
    for (const auto& m : modes) {
      EXPECT_TRUE(IsChecksum(FuncZCrc(dataValue, Str(m.mode), m.seed), m.expected))
          << "round " << round << " mode " << m.mode << (m.seed ? " seeded" : "");
    }
  }
}

TEST_F(CrcTest, ZCrc32SeededWithTheInvertedCrcContinuesIt) {
  std::mt19937 rng(99u);
  StringStackGuard guard;
  const std::string a = RandomBytes(rng, 100), b = RandomBytes(rng, 77);
  const uint32_t first = Crc32(a.data(), static_cast<int32_t>(a.size()));
  // Crc32 returns the inverted register, so ~first is the raw register after a. As a seed it lets
  // mode "32" go on over b, and the single final inversion gives the CRC of a + b.
  const ORXValue* r = FuncZCrc(Str(b), Str("32"), PushInt64(~first));
  const std::string ab = a + b;
  EXPECT_TRUE(IsChecksum(r, ZlibCrc32(ab)));
}

TEST_F(CrcTest, ZCrcTakesNumbersByTheirCanonicText) {
  StringStackGuard guard;
  // Data.
  EXPECT_TRUE(IsChecksum(FuncZCrc(PushInt32(123456789), Str("32"), nullptr), 3421780262u));
  // The text is "-12", so the sum is 45 + 49 + 50 = 144.
  EXPECT_TRUE(IsChecksum(FuncZCrc(PushInt32(-12), Str("SUM"), nullptr), '-' + '1' + '2'));
  EXPECT_TRUE(IsChecksum(FuncZCrc(PushInt64(12345678901LL), Str("32"), nullptr), ZlibCrc32("12345678901")));
  // The canonic text of 0.5 has no leading zero; hashing "0.5" would give another checksum.
  EXPECT_TRUE(IsChecksum(FuncZCrc(MakeDoubleValue(0.5), Str("32"), nullptr), ZlibCrc32(".5")));
  EXPECT_TRUE(IsChecksum(FuncZCrc(MakeDoubleValue(-2.25), Str("SUM"), nullptr), '-' + '2' + '.' + '2' + '5'));
  // Modes "16" and "32" given as numbers.
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str("123456789"), PushInt32(16), nullptr), 47933u));
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str("123456789"), PushInt32(32), nullptr), 3421780262u));
  // Seeds given as text or as a double.
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str(""), Str("SUM"), Str("5")), 5u));
  // Text is read as a number from its leading digits, so "12abc" seeds with 12, and the 5.9 below
  // is truncated to 5.
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str(""), Str("SUM"), Str("12abc")), 12u));
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str(""), Str("SUM"), MakeDoubleValue(5.9)), 5u));
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str(""), Str("SUM"), PushInt32(-1)), 4294967295u));
  // An empty string is a present seed of value 0, not a missing one, hence ~0 and not the 0 of the
  // unseeded call.
  EXPECT_TRUE(IsChecksum(FuncZCrc(Str(""), Str("32"), Str("")), 4294967295u));
}

TEST_F(CrcTest, ZCrcLeavesOnlyItsResultOnTheStack) {
  StringStackGuard guard;
  const ORXValue* data = PushInt32(123456789);  // converted to text inside
  const ORXValue* mode = PushInt32(32);
  const ORXValue* seed = Str("-1");
  // The arguments are pushed before the mark, so the result must start exactly at it. Text that
  // the call makes from the two numbers may not remain below or above the result.
  const StringStackMark before = MarkStringStack();
  const ORXValue* r = FuncZCrc(data, mode, seed);
  EXPECT_EQ(ValueBytes(r), before);
  EXPECT_EQ(MarkStringStack(), before + ValueSize(r));
  EXPECT_TRUE(IsChecksum(r, 3421780262u));

  const StringStackMark before2 = MarkStringStack();
  // The arguments are pushed inside this call, after the mark, so the digest may start above
  // before2 and only a lower bound is checked for it. Its size is exact: 34 bytes, of which 32 are
  // hex digits.
  const ORXValue* digest = FuncZCrc(PushInt32(7), Str("MD5"), nullptr);
  EXPECT_EQ(MarkStringStack(), ValueBytes(digest) + 34);
  EXPECT_GE(ValueBytes(digest), before2);
  EXPECT_EQ(TextOf(digest), "8F14E45FCEEA167A5A36DEDD4BEA2543");  // MD5 of "7"
}

// --- $ZCRC errors. ----------------------------------------------------------

void ExpectFunctionError(const ORXValue* data, const ORXValue* mode, const ORXValue* seed, const char* place,
                         const std::string& label) {
  // The counter is read first so that the check at the end can prove exactly one raise. An error
  // raised and swallowed on the way would show as a larger step.
  const uint64_t countBefore = GetErrorState().count;
  bool thrown = false;
  try {
    FuncZCrc(data, mode, seed);
  } catch (const mexception&) {
    thrown = true;
  }
  // A fatal check leaves this helper only, so the stale error state is not examined when nothing
  // was thrown, and the calling test goes on with its next case.
  ASSERT_TRUE(thrown) << label;
  EXPECT_EQ(GetErrorState().code, 8) << label;
  EXPECT_STREQ(GetErrorState().place, place) << label;
  EXPECT_EQ(GetErrorState().count, countBefore + 1) << label;
}

TEST_F(CrcTest, ZCrcRefusesUnknownModesWithFunction) {
  StringStackGuard guard;
  // Names must match in full: spaces, missing or extra characters and a trailing zero byte are
  // refused. The last entry is 'M' with its top bit set, written as two literals because the hex
  // escape would otherwise swallow "D5".
  const std::vector<std::string> badModes = {
      "CRC", "32 ", " 32", "", "MD", "MD55", "MD5 ", "CCIT", "CCITTX", "SU", "XOR0", "1", "016",
      "3", "32.0", "crc32", std::string("32\0", 3), "\xCD" "D5",
  };
  for (const std::string& mode : badModes) {
    ExpectFunctionError(Str("abc"), Str(mode), nullptr, "rt_crc*352", "mode '" + mode + "'");
    ExpectFunctionError(Str("abc"), Str(mode), PushInt32(1), "rt_crc*352", "seeded mode '" + mode + "'");
  }
  // A number as mode that is not one of the numeric names.
  ExpectFunctionError(Str("abc"), PushInt32(8), nullptr, "rt_crc*352", "mode 8");
  ExpectFunctionError(Str("abc"), MakeDoubleValue(32.5), nullptr, "rt_crc*352", "mode 32.5");
}

TEST_F(CrcTest, ZCrcRefusesASeedWithMd5) {
  StringStackGuard guard;
  // The presence of a seed is what counts, so 0 and the empty string are refused like 1. The place
  // differs from that of an unknown mode, which shows that the mode was recognised first.
  struct {
    const char* mode;
    const ORXValue* seed;
    const char* label;
  } const cases[] = {
      {"MD5", PushInt32(0), "seed 0"},
      {"md5", PushInt32(0), "lower-case mode, seed 0"},
      {"MD5", PushInt32(1), "seed 1"},
      {"MD5", Str(""), "empty seed"},
      {"MD5", PushInt64(-1), "seed -1"},
  };
  for (const auto& c : cases) {
    ExpectFunctionError(Str("abc"), Str(c.mode), c.seed, "rt_crc*281", c.label);
  }
}

}  // namespace
}  // namespace orx
