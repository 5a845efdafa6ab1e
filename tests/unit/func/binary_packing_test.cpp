// Binary packing: the little-endian bytes $ZWCHAR, $ZLCHAR and $ZQCHAR
// write, the arguments they skip, MAXSTRING, the readings of $ZWASCII,
// $ZLASCII and $ZQASCII (kinds, signs, positions, -1), round trips with a
// fixed seed, and the functions called from M code.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "func/list_test_support.h"
#include "func/rt_func_zlc.h"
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
using test::RaisesAt;
using test::Str;

using Args = std::vector<const ORXValue*>;
using PackFunction = const ORXValue* (*)(int32_t, const ORXValue* const*);
using ReadFunction = const ORXValue* (*)(const ORXValue*, const ORXValue*);

// The count and the pointer array come from the same vector, so a packer receives exactly the
// listed arguments. An empty list would pass a count of 0.
const ORXValue* Pack(PackFunction f, const Args& args) {
  return f(static_cast<int32_t>(args.size()), args.data());
}

class BinaryPackingTest : public test::ValueTest {};

TEST_F(BinaryPackingTest, PackersWriteLittleEndianAndSkipWhatDoesNotFit) {
  struct Case {
    PackFunction f;
    Args args;
    const char* bytes;
  };
  // The wide numbers show the byte order: 258 is 0x0102 and packs as 02 01, and 16909060 is
  // 0x01020304 and packs as 04 03 02 01. An empty expectation means that the only argument did not
  // fit, which gives an empty string and no error.
  const Case cases[] = {
      {FuncZWChar, {I32(258)}, "02 01"},
      {FuncZWChar, {I32(65536)}, ""},
      {FuncZWChar, {I32(-1)}, ""},
      {FuncZWChar, {I32(1), I32(70000), I32(2)}, "01 00 02 00"},
      {FuncZWChar, {I32(65535), I32(0)}, "FF FF 00 00"},
      {FuncZWChar, {Dbl(1.9)}, "01 00"},         // truncation
      {FuncZWChar, {Dbl(-0.5)}, "00 00"},        // truncates to 0
      {FuncZWChar, {Str("258abc")}, "02 01"},    // numeric interpretation
      {FuncZWChar, {Str("abc")}, "00 00"},
      {FuncZWChar, {I64(int64_t{1} << 32)}, ""},
      {FuncZLChar, {I64(4294967295)}, "FF FF FF FF"},
      {FuncZLChar, {I32(-1)}, ""},
      {FuncZLChar, {I64(4294967296)}, ""},
      {FuncZLChar, {I32(16909060), I32(-5), I32(7)}, "04 03 02 01 07 00 00 00"},
      {FuncZQChar, {I32(-2)}, "FE FF FF FF FF FF FF FF"},
      {FuncZQChar, {I32(1), I32(2)}, "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"},
      {FuncZQChar, {Str("1E19")}, "FF FF FF FF FF FF FF 7F"},  // saturates
      {FuncZQChar, {Dbl(-1e19)}, "00 00 00 00 00 00 00 80"},
      {FuncZQChar, {I64(0x0102030405060708)}, "08 07 06 05 04 03 02 01"},
  };
  for (const Case& c : cases) {
    // The arguments are described before the packer runs, so a failing row can be told from its
    // neighbours by its inputs.
    std::string args;
    for (const ORXValue* a : c.args) args += Describe(a) + " ";
    EXPECT_EQ(Hex(Pack(c.f, c.args)), c.bytes) << args;
  }
}

TEST_F(BinaryPackingTest, SkippedArgumentsLeaveNoSpaceBehind) {
  // Of the four arguments, -1 and 1048576 are outside 0 to 65535. The two that remain must lie
  // next to each other, 4 bytes in all.
  const ORXValue* r = Pack(FuncZWChar, {I32(-1), I32(3), I32(1 << 20), Str("4")});
  EXPECT_EQ(Hex(r), "03 00 04 00");
  // The result is the top of the string stack: nothing above it.
  EXPECT_EQ(MarkStringStack(), StringData(r) + StringLength(r));
}

TEST_F(BinaryPackingTest, ResultsBeyondTheStringLimitAreMaxString) {
  const Args fits(4095, I32(1));  // 32,760 bytes
  EXPECT_EQ(StringLength(Pack(FuncZQChar, fits)), 32760);
  const Args over(4096, I32(1));  // 32,768 bytes
  EXPECT_TRUE(RaisesAt([&] { (void)Pack(FuncZQChar, over); }, ZErrorCode::MaxString, "rt_func_zlc*1"));
  // The reservation counts every argument, also those that are skipped.
  const Args skipped(16384, I32(-1));
  // 16384 arguments of 2 bytes reserve 32,768 bytes, one more than a string can hold, although
  // none of them would be written.
  EXPECT_TRUE(RaisesAt([&] { (void)Pack(FuncZWChar, skipped); }, ZErrorCode::MaxString, "rt_func_zlc*1"));
  // 8191 arguments of 4 bytes reserve 32,764 bytes, which fits, so the skipped values give an
  // empty string instead of the error.
  const Args most(8191, I32(-1));
  EXPECT_EQ(Hex(Pack(FuncZLChar, most)), "");
}

TEST_F(BinaryPackingTest, ReadersTakeWidthBytesAtThePosition) {
  struct Case {
    ReadFunction f;
    const char* bytes;
    const ORXValue* position;  // null: absent
    const char* result;
  };
  // Positions count from 1. At position 2 of 01 02 03 the two bytes 02 03 read as 0x0302, which is
  // 770; at position 3 one byte is left, so the answer is -1. For the 4 and 8 byte readers -1 can
  // also be a real value, as FF FF FF FF shows, so the result alone does not tell the two apart.
  const Case cases[] = {
      {FuncZWAscii, "01 02 03", I32(2), "int32:770"},
      {FuncZWAscii, "01 02 03", nullptr, "int32:513"},
      {FuncZWAscii, "01 02 03", I32(3), "int32:-1"},
      {FuncZWAscii, "01 02 03", I32(0), "int32:-1"},
      {FuncZWAscii, "01 02 03", I32(-5), "int32:-1"},
      {FuncZWAscii, "01 02 03", Str("2.9"), "int32:770"},
      {FuncZWAscii, "01 02 03", Str("1E20"), "int32:-1"},
      {FuncZWAscii, "FF FF", nullptr, "int32:65535"},
      {FuncZWAscii, "", nullptr, "int32:-1"},
      {FuncZLAscii, "FF FF FF FF", nullptr, "int32:-1"},
      {FuncZLAscii, "FE FF FF 7F", nullptr, "int32:2147483646"},
      {FuncZLAscii, "00 00 00 80", I32(1), "int32:-2147483648"},
      {FuncZLAscii, "09 04 03 02 01", I32(2), "int32:16909060"},
      {FuncZLAscii, "04 03 02", nullptr, "int32:-1"},
      {FuncZQAscii, "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00", I32(9), "int64:2"},
      {FuncZQAscii, "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00", I32(10), "int64:-1"},
      {FuncZQAscii, "FE FF FF FF FF FF FF FF", nullptr, "int64:-2"},
      {FuncZQAscii, "00 00 00 00 00 00 00 80", nullptr, "int64:-9223372036854775808"},
      {FuncZQAscii, "05 00 00 00 00 00 00", nullptr, "int64:-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.f(Bytes(c.bytes), c.position)), c.result)
        << c.bytes << " at " << (c.position == nullptr ? "(absent)" : Describe(c.position));
  }
  // A number is read in its string form: 12345 is the bytes 31 32 33 34 35.
  EXPECT_EQ(Describe(FuncZLAscii(I32(12345), I32(2))), "int32:892613426");
}

TEST_F(BinaryPackingTest, RoundTripsThroughEveryWidth) {
  std::mt19937_64 rng(8675309);
  for (int round = 0; round < 500; ++round) {
    // The guard is renewed in each round, so the strings pushed by 500 rounds do not pile up on
    // the string stack.
    StringStackGuard guard;
    const uint64_t x = rng();
    // Shifting by 0 to 63 bits spreads the values over all magnitudes. Without it nearly every
    // 64-bit draw would be a very large number.
    const int shift = static_cast<int>(rng() % 64);
    const int64_t q = static_cast<int64_t>(x >> shift) * ((rng() & 1) != 0 ? -1 : 1);
    // The masks keep w and l inside the ranges the 2 and 4 byte packers accept. A value outside
    // them would be skipped and leave nothing to read back.
    const int64_t w = static_cast<int64_t>(x & 0xFFFF);
    const int64_t l = static_cast<int64_t>(x & 0xFFFFFFFF);
    // Each value behind a one-byte prefix, read at position 2.
    const ORXValue* packedQ = Pack(FuncZQChar, {I64(q)});
    const ORXValue* packedW = Pack(FuncZWChar, {I64(w)});
    const ORXValue* packedL = Pack(FuncZLChar, {I64(l)});
    // The explicit length matters, because packed bytes may contain zeros that would end a C
    // string early.
    auto behindPrefix = [](const ORXValue* v) {
      return Str("P" + std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v)));
    };
    EXPECT_EQ(Int64Of(FuncZQAscii(behindPrefix(packedQ), I32(2))), q);
    EXPECT_EQ(Int32Of(FuncZWAscii(behindPrefix(packedW), I32(2))), w);
    // The 4 byte reader returns a signed int32, so the upper half of the unsigned range comes back
    // negative: 4294967295 packs as FF FF FF FF and reads as -1. The expected value goes through
    // the same conversion.
    EXPECT_EQ(Int32Of(FuncZLAscii(behindPrefix(packedL), I32(2))), static_cast<int32_t>(static_cast<uint32_t>(l)));
  }
}

TEST_F(BinaryPackingTest, ReadersStayInsideTheString) {
  // Every length and position around the edges, each string in a heap block
  // of its exact size (a sanitizer build sees a read past its end).
  std::mt19937 rng(4242);
  // The width stands beside its reader because the expected value below is worked out from it,
  // independently of the reader.
  const struct {
    ReadFunction f;
    int32_t width;
  } readers[] = {{FuncZWAscii, 2}, {FuncZLAscii, 4}, {FuncZQAscii, 8}};
  for (const auto& r : readers) {
    for (int32_t length = 0; length <= 12; ++length) {
      std::vector<uint8_t> image(2 + static_cast<size_t>(length));
      // The image is a two-byte little-endian length followed by the data. Lengths stop at 12, so
      // the low byte is enough and image[1] keeps its initial 0.
      image[0] = static_cast<uint8_t>(length);
      for (int32_t i = 0; i < length; ++i) image[2 + i] = static_cast<uint8_t>(rng());
      for (int32_t p = -1; p <= length + 1; ++p) {
        StringStackGuard guard;
        int64_t expected = -1;
        // A read counts only if its last byte, p + width - 1, is within the string. With width 4
        // and length 12 the last good position is 9; position 10 expects -1.
        if (p >= 1 && p + r.width - 1 <= length) {
          uint64_t n = 0;
          // Byte p of the string is at index 2 + p - 1, after the length. Byte k of the value is
          // shifted by 8 * k, so the first byte is the lowest.
          for (int32_t k = 0; k < r.width; ++k) n |= uint64_t{image[2 + p - 1 + k]} << (8 * k);
          // Two bytes are zero-extended, so FF FF is 65535, while four bytes go through int32_t
          // and are sign-extended to match the reader.
          expected = r.width == 2 ? static_cast<int64_t>(n)
                     : r.width == 4 ? static_cast<int32_t>(static_cast<uint32_t>(n))
                                    : static_cast<int64_t>(n);
        }
        EXPECT_EQ(IntegerOf(r.f(AsValue(image.data()), I32(p))), expected)
            << "width " << r.width << " length " << length << " position " << p;
      }
    }
  }
}

class BinaryPackingRunTest : public test::RunCodeTest {};

TEST_F(BinaryPackingRunTest, RunsFromMCode) {
  // 70000 is skipped, so X holds 01 00 02 00. Position 3 therefore reads the 2, and position 4 has
  // one byte left and gives -1.
  Run("S X=$ZWCHAR(1,70000,2),A=$ZWASCII(X),B=$ZWASCII(X,3),C=$ZWA(X,4)");
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Var("B"), "2");
  EXPECT_EQ(Var("C"), "-1");
  // Q is 16 bytes long, so its second number starts at position 9. The short names $ZLA and $ZQA
  // must reach the same functions as the long ones.
  Run("S Y=$ZLCHAR(4294967295),D=$ZLASCII(Y),E=$ZLA(Y,1),V=1,W=2,Q=$ZQCHAR(V,W),F=$ZQASCII(Q,9),G=$ZQA(Q)");
  EXPECT_EQ(Var("D"), "-1");
  EXPECT_EQ(Var("E"), "-1");
  EXPECT_EQ(Var("F"), "2");
  EXPECT_EQ(Var("G"), "1");
  // $ZLC(258) gives 02 01 00 00, whose bytes 3 and 4 read as 0. That is the part after the slash.
  Run("S H=$ZQASCII($ZQC(-2)),L=$ZWASCII($ZWC(258),1)_\"/\"_$ZWASCII($ZLC(258),3)");
  EXPECT_EQ(Var("H"), "-2");
  EXPECT_EQ(Var("L"), "258/0");
}

}  // namespace
}  // namespace orx
