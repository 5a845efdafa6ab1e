// $ZCONVERT: the argument forms, case conversion, every encoder and decoder
// against tables of known texts, the refusal of malformed input and of
// values outside a binary mode's range (number and place), the length
// limits, round trips of every mode with a fixed seed, and the function
// called from M code.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "func/list_test_support.h"
#include "func/m_error_job_support.h"
#include "func/rt_func_zconvert.h"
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
using test::TextOf;

using Args = std::vector<const ORXValue*>;

// The vector's size becomes the argument count and its buffer the argument array, so one helper
// can make calls of any shape, including an empty vector with a count of zero. The vector holds
// only pointers: the values behind them must stay alive until the call returns.
const ORXValue* ZConvert(const Args& args) {
  return FuncZConvert(static_cast<int32_t>(args.size()), args.data());
}
// The arguments of an encoding or decoding call, pushed before the call.
Args EncodeArgs(const ORXValue* v, const char* mode) { return {v, Str("O"), Str(mode)}; }
// The same shape as EncodeArgs with the direction letter I. The list is a value of its own so that
// it can be finished before Refuses takes its stack mark; strings pushed for the arguments are
// then not counted as something the refused call left behind.
Args DecodeArgs(const ORXValue* v, const char* mode) { return {v, Str("I"), Str(mode)}; }
// The arguments and the result stay on the string stack after the return, since the result is read
// there by the caller. Loops that make many calls therefore put a StringStackGuard around each
// round.
const ORXValue* Encode(const ORXValue* v, const char* mode) { return ZConvert(EncodeArgs(v, mode)); }
const ORXValue* Decode(const ORXValue* v, const char* mode) { return ZConvert(DecodeArgs(v, mode)); }

// Copies by the stored length rather than up to a terminator, so decoded results with zero bytes
// compare in full.
std::string Raw(const ORXValue* v) {
  return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
}

class ZConvertTest : public test::MErrorJobTest {
 protected:
  // $ZCONVERT of the arguments raises Z error code at placeText and leaves
  // the string stack as it found it (a refused input leaves no half-written
  // result behind).
  ::testing::AssertionResult Refuses(const Args& args, ZErrorCode code, const char* placeText) {
    // The arguments were evaluated before this function was entered, so the mark lies above them
    // and the difference taken below belongs to the refused call alone.
    const StringStackMark before = MarkStringStack();
    ::testing::AssertionResult raised = RaisesAt([&] { (void)ZConvert(args); }, code, placeText);
    // The second mark must be read before the restore, which would otherwise hide any bytes the
    // call left on the stack.
    const StringStackMark after = MarkStringStack();
    // The stack is restored and the error code cleared before the verdict is formed, so a failing
    // case returns the same state as a passing one and the next row of a table is not disturbed by
    // it.
    RestoreStringStack(before);
    ClearECode();
    // A missing or wrong error is reported first: when the call returned normally its result may
    // lie on the stack, and a message about the moved stack would hide the real cause.
    if (!raised) return raised;
    if (after != before) return ::testing::AssertionFailure() << "the string stack moved by " << (after - before);
    return ::testing::AssertionSuccess();
  }
};

// ---------------------------------------------------------------------------
// Argument forms and case conversion.

TEST_F(ZConvertTest, ArgumentFormsOutsideTheTwoShapesAreFunction) {
  const std::vector<Args> bad = {
      {Str("a")},
      {Str("a"), Str("U"), Str("URL"), Str("x")},
      {Str("a"), Str("X")},
      {Str("a"), Str("UU")},
      {Str("a"), Str("")},
      {Str("a"), I32(1)},
      {Str("a"), Str("O")},           // a direction is no case
      {Str("a"), Str("U"), Str("URL")},  // a case is no direction
      {Str("a"), Str("OI"), Str("URL")},
      {Str("a"), Str("O"), Str("URLX")},
      {Str("a"), Str("O"), Str("UR")},
      {Str("a"), Str("O"), Str("")},
      {Str("a"), Str("O"), Str("S16")},
      {Str("a"), Str("O"), Str(" S1")},
      {Str("a"), Str("O"), I32(4)},  // a number never names a mode
      {Str("a"), Str("I"), Str("BASE 64")},
  };
  for (const auto& args : bad) {
    // The row is put into words up front because several rows differ only in their arguments and
    // share one error and place; without the text a failure could not be traced to its row.
    std::string shown;
    for (const ORXValue* a : args) shown += Describe(a) + " ";
    EXPECT_TRUE(Refuses(args, ZErrorCode::Function, "orx_f_utils*637")) << shown;
  }
  EXPECT_TRUE(Refuses({}, ZErrorCode::Function, "orx_f_utils*637"));
}

// The direction letter and the mode name are folded separately, so both are given in lower or
// mixed case here. The F4 line also checks the byte order: 1.0 is the single 3F800000, written low
// byte first as 00 00 80 3F.
TEST_F(ZConvertTest, ModeNamesAndLettersMatchInEitherCase) {
  for (const char* mode : {"url", "Url", "uRL"}) {
    EXPECT_EQ(TextOf(ZConvert({Str("a b"), Str("o"), Str(mode)})), "a+b") << mode;
    EXPECT_EQ(TextOf(ZConvert({Str("a+b"), Str("i"), Str(mode)})), "a b") << mode;
  }
  EXPECT_EQ(TextOf(Encode(Str("hi"), "base64")), "aGk=");
  EXPECT_EQ(Hex(Encode(I32(1), "u1")), "01");
  EXPECT_EQ(Hex(Encode(I32(1), "f4")), "00 00 80 3F");
}

TEST_F(ZConvertTest, CaseConversionMapsStringsAndHandsNumbersBack) {
  EXPECT_EQ(Describe(ZConvert({Str("aBc1"), Str("U")})), "string:ABC1");
  EXPECT_EQ(Describe(ZConvert({Str("aBc1"), Str("u")})), "string:ABC1");
  EXPECT_EQ(Describe(ZConvert({Str("aBc1"), Str("L")})), "string:abc1");
  EXPECT_EQ(Describe(ZConvert({Str("aBc1"), Str("l")})), "string:abc1");
  EXPECT_EQ(Describe(ZConvert({Str(""), Str("U")})), "string:");
  const ORXValue* five = I32(5);
  // This compares pointers, not values: a number must come back as the very same object, neither
  // copied nor turned into a string.
  EXPECT_EQ(ZConvert({five, Str("U")}), five);
  const ORXValue* half = Dbl(-0.5);
  EXPECT_EQ(ZConvert({half, Str("l")}), half);
  EXPECT_EQ(Describe(ZConvert({half, Str("l")})), "double:-.5");
}

// ---------------------------------------------------------------------------
// The text encodings.

struct TextCase {
  // Input and output are std::string because some rows contain zero bytes. Such rows give their
  // length explicitly, since a plain literal would end at the first zero.
  const char* mode;
  std::string input;
  std::string output;
};

TEST_F(ZConvertTest, TextEncodersWriteTheKnownTexts) {
  // BASE64 cuts the bytes into groups of six bits. The single byte f is 66 hex, 01100110: the
  // first six bits are 25, Z, and the other two filled with zeros are 100000, 32, g, followed by
  // two padding signs. The bytes FB FF BF give 62, 63, 62, 63 and so reach the last two characters
  // of the alphabet, + and /.
  const TextCase cases[] = {
      {"URL", "a b&c", "a+b%26c"},
      {"URL", "", ""},
      {"URL", "AZaz09-._", "AZaz09-._"},
      {"URL", "~+/%", "%7E%2B%2F%25"},
      {"URL", std::string("\0\xFF\n", 3), "%00%FF%0A"},
      {"XML", "<a href=\"x\">'&'</a>", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"XML", "plain", "plain"},
      {"XML", "", ""},
      {"SHEX", "abc", "616263"},
      {"SHEX", std::string("\0\x0F\xF0\xFF", 4), "000FF0FF"},
      {"SHEX", "", ""},
      {"BASE64", "", ""},
      {"BASE64", "f", "Zg=="},
      {"BASE64", "fo", "Zm8="},
      {"BASE64", "foo", "Zm9v"},
      {"BASE64", "foobar", "Zm9vYmFy"},
      {"BASE64", std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(TextOf(Encode(Str(c.input), c.mode)), c.output) << c.mode << " of " << c.input;
  }
  // Numbers are encoded as their canonic text.
  EXPECT_EQ(TextOf(Encode(Dbl(-0.25), "SHEX")), "2D2E3235");
  // The bytes encoded are the digits 31 32, not the integer 12: the six-bit groups are 12, 19 and
  // 8, the letters M, T and I, and one padding sign fills the group of four.
  EXPECT_EQ(TextOf(Encode(I32(12), "BASE64")), "MTI=");
}

TEST_F(ZConvertTest, TextDecodersReadTheKnownTexts) {
  // The URL decoder copies a percent sign that lacks two hex digits and goes on with the next
  // character: in %%41 the first sign is followed by %4 and stays, then %41 becomes A. In BASE64
  // Zh== the values are 25 and 33; the first eight of the twelve bits are 66 hex, the letter f,
  // and the remaining 0001 is dropped.
  const TextCase cases[] = {
      {"URL", "a+b%26c", "a b&c"},
      {"URL", "%41%62", "Ab"},
      {"URL", "%4", "%4"},        // fewer than two digits follow
      {"URL", "ab%", "ab%"},
      {"URL", "x%4", "x%4"},
      {"URL", "%zz%4G", "%zz%4G"},  // not hex digits
      {"URL", "%%41", "%A"},
      {"URL", "%e9%E9", "\xE9\xE9"},
      {"XML", "&lt;a&gt; &quot;&amp;&quot;", "<a> \"&\""},
      {"XML", "&#39;", "'"},      // the apostrophe the encoder writes
      {"XML", "&amp;lt;", "&lt;"},  // an entity's bytes are consumed once
      {"XML", "&quo &am &l &unknown; &", "&quo &am &l &unknown; &"},
      {"XML", "&quot", "&quot"},
      {"SHEX", "616263", "abc"},
      {"SHEX", "ABC", std::string("\x0A\xBC", 2)},  // an odd first digit stands alone
      {"SHEX", "00fF", std::string("\x00\xFF", 2)},
      {"SHEX", "", ""},
      {"BASE64", "Zm9vYmFy", "foobar"},
      {"BASE64", "Zm9v\r\nYmFy\n", "foobar"},  // line breaks are skipped
      {"BASE64", " Zm 9v\tYm Fy ", "foobar"},
      {"BASE64", "Zg", "f"},                 // padding left out
      {"BASE64", "Zm8", "fo"},
      {"BASE64", "Zg=", "f"},
      {"BASE64", "Zg==\r\n", "f"},            // decoding stops at the padding
      {"BASE64", "Zh==", "f"},                // unused low bits are dropped
      {"BASE64", "+/+/", "\xFB\xFF\xBF"},
      {"BASE64", "", ""},
      {"BASE64", "\r\n", ""},
  };
  for (const TextCase& c : cases) {
    // Raw is used because decoded results may contain any byte, zero included.
    EXPECT_EQ(Raw(Decode(Str(c.input), c.mode)), c.output) << c.mode << " of " << c.input;
  }
}

TEST_F(ZConvertTest, DecodersRefuseMalformedInput) {
  struct Case {
    const char* mode;
    std::string input;
    ZErrorCode code;
    const char* place;
  };
  // The places tell the checks apart. SHEX has one for the lone first digit of an odd-length
  // input, one for the first digit of a pair and one for the second: GAB fails on the lone G, GA
  // on the first digit of its pair, ABG on the second digit of the pair BG. BASE64 separates a
  // foreign character, data after the padding, a last group of a single character, and padding
  // signs that the data does not call for.
  const Case cases[] = {
      {"SHEX", "G", ZErrorCode::Function, "orx_f_utils*343"},
      {"SHEX", "GAB", ZErrorCode::Function, "orx_f_utils*343"},
      {"SHEX", "GA", ZErrorCode::Function, "orx_f_utils*350"},
      {"SHEX", "61 2", ZErrorCode::Function, "orx_f_utils*350"},
      {"SHEX", "AG", ZErrorCode::Function, "orx_f_utils*354"},
      {"SHEX", "ABG", ZErrorCode::Function, "orx_f_utils*354"},
      {"SHEX", "61626-", ZErrorCode::Function, "orx_f_utils*354"},
      {"IHEX", "12G", ZErrorCode::Function, "orx_f_utils*285"},
      {"IHEX", "-1", ZErrorCode::Function, "orx_f_utils*285"},
      {"IHEX", " 1", ZErrorCode::Function, "orx_f_utils*285"},
      {"IHEX", "FFFFFFFF", ZErrorCode::MaxNumber, "orx_f_utils*281"},
      {"IHEX", "80000000", ZErrorCode::MaxNumber, "orx_f_utils*281"},
      {"IHEX", "123456789", ZErrorCode::MaxNumber, "orx_f_utils*281"},
      {"BASE64", "Zm9v!", ZErrorCode::Function, "rt_func_zconvert*530"},
      {"BASE64", "Zm-8", ZErrorCode::Function, "rt_func_zconvert*530"},
      {"BASE64", std::string("Zg\0=", 4), ZErrorCode::Function, "rt_func_zconvert*530"},
      {"BASE64", "Zg==Zg==", ZErrorCode::Function, "rt_func_zconvert*532"},  // data after padding
      {"BASE64", "Zg=a", ZErrorCode::Function, "rt_func_zconvert*532"},
      {"BASE64", "=Zm8", ZErrorCode::Function, "rt_func_zconvert*532"},
      {"BASE64", "Z", ZErrorCode::Function, "rt_func_zconvert*540"},          // six bits only
      {"BASE64", "Zm9vY", ZErrorCode::Function, "rt_func_zconvert*540"},
      {"BASE64", "Z===", ZErrorCode::Function, "rt_func_zconvert*540"},
      {"BASE64", "Zm9v=", ZErrorCode::Function, "rt_func_zconvert*541"},      // padding not due
      {"BASE64", "Zg===", ZErrorCode::Function, "rt_func_zconvert*541"},
      {"BASE64", "=", ZErrorCode::Function, "rt_func_zconvert*541"},
      {"BASE64", "Zm9v====", ZErrorCode::Function, "rt_func_zconvert*541"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Refuses(DecodeArgs(Str(c.input), c.mode), c.code, c.place))
        << c.mode << " of " << c.input;
  }
}

TEST_F(ZConvertTest, IHexWritesTheInt32AndReadsItBack) {
  struct Case {
    const ORXValue* value;
    const char* text;
  };
  // The value is first brought to an int32, by truncating toward zero and clamping at both ends,
  // and then written as its unsigned 32-bit pattern without leading zeros. So -1.9 becomes -1 and
  // FFFFFFFF, and the text 26abc reads as 26, which is 1A.
  const Case encode[] = {
      {I32(-1), "FFFFFFFF"},      {I32(255), "FF"},
      {I32(0), "0"},              {Dbl(1.9), "1"},            // truncation
      {Dbl(-1.9), "FFFFFFFF"},    {Str("1E20"), "7FFFFFFF"},  // clamped
      {I64(int64_t{1} << 40), "7FFFFFFF"}, {I64(-(int64_t{1} << 40)), "80000000"},
      {Str("26abc"), "1A"},       {Str("abc"), "0"},          // numeric interpretation
      {I32(INT32_MIN), "80000000"},
  };
  for (const Case& c : encode) EXPECT_EQ(TextOf(Encode(c.value, "IHEX")), c.text) << Describe(c.value);

  // Overflow is judged by the value and not by the number of digits: thirteen digits with leading
  // zeros still give 1. The empty string reads as 0, and aBc is 10*256 + 11*16 + 12 = 2748.
  const struct {
    const char* text;
    const char* value;
  } decode[] = {
      {"ff", "int32:255"}, {"7FFFFFFF", "int32:2147483647"}, {"", "int32:0"},
      {"0000000000001", "int32:1"}, {"aBc", "int32:2748"},
  };
  for (const auto& c : decode) EXPECT_EQ(Describe(Decode(Str(c.text), "IHEX")), c.value) << c.text;
  // The decoder reads a number's canonic text: 10 is hex 10.
  EXPECT_EQ(Describe(Decode(I32(10), "IHEX")), "int32:16");
}

// ---------------------------------------------------------------------------
// The binary modes.

TEST_F(ZConvertTest, BinaryEncodersWriteLittleEndianBytes) {
  struct Case {
    const char* mode;
    const ORXValue* value;
    const char* bytes;
  };
  // Integers are written low byte first in two's complement: 258 is 0102 hex and becomes 02 01,
  // -32768 is 8000 hex and becomes 00 80. An int64 or a whole double is accepted wherever its
  // value fits the mode, so the kind of the operand does not matter, only its value.
  const Case cases[] = {
      {"S1", I32(-128), "80"},
      {"S1", I32(127), "7F"},
      {"S1", I32(-1), "FF"},
      {"S1", Dbl(-3.0), "FD"},  // a whole double packs like its integer
      {"S1", Str("5 apples"), "05"},
      {"S2", I32(-32768), "00 80"},
      {"S2", I32(258), "02 01"},
      {"S4", I32(-2), "FE FF FF FF"},
      {"S4", I64(2147483647), "FF FF FF 7F"},  // an int64 image of an int32 value
      {"S4", I64(-2147483648LL), "00 00 00 80"},
      {"S4", Str("2147483647"), "FF FF FF 7F"},
      {"S8", I32(-1), "FF FF FF FF FF FF FF FF"},
      {"S8", I64(INT64_MIN), "00 00 00 00 00 00 00 80"},
      {"S8", I64(0x0102030405060708), "08 07 06 05 04 03 02 01"},
      {"S8", Dbl(-9223372036854775808.0), "00 00 00 00 00 00 00 80"},
      {"S8", Dbl(4.0), "04 00 00 00 00 00 00 00"},
      {"U1", I32(255), "FF"},
      {"U1", I32(0), "00"},
      {"U2", I32(65535), "FF FF"},
      {"U4", I32(0), "00 00 00 00"},
      {"U4", I64(4294967295), "FF FF FF FF"},
      {"U4", I64(2147483648LL), "00 00 00 80"},
      {"U4", Dbl(4294967295.0), "FF FF FF FF"},
      {"F4", I32(1), "00 00 80 3F"},
      {"F4", Dbl(-2.5), "00 00 20 C0"},
      {"F4", Dbl(FLT_MAX), "FF FF 7F 7F"},
      {"F4", Dbl(0.1), "CD CC CC 3D"},  // rounded to the nearest single
      {"F8", Dbl(1.5), "00 00 00 00 00 00 F8 3F"},
      {"F8", I32(-1), "00 00 00 00 00 00 F0 BF"},
      {"F8", I64(INT64_MIN), "00 00 00 00 00 00 E0 C3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Encode(c.value, c.mode)), c.bytes) << c.mode << " of " << Describe(c.value);
  }
  // A result of one byte is the top of the string stack: nothing above it.
  const ORXValue* r = Encode(I32(7), "U1");
  EXPECT_EQ(MarkStringStack(), StringData(r) + StringLength(r));
}

TEST_F(ZConvertTest, BinaryEncodersRefuseValuesOutsideTheirRange) {
  struct Case {
    const char* mode;
    const ORXValue* value;
    const char* place;
  };
  // The expected place depends on the kind of operand as well as the mode: for S1, 128 as an
  // int32, 2^40 as an int64 and 128.0 as a double are refused at three different places. For a
  // double in an integer mode, a fraction and a value out of range share one place. In the last F4
  // row, 2^128 - 2^103 lies exactly halfway between the largest single, 2^128 - 2^104, and 2^128;
  // the tie rounds up and leaves the range.
  const Case cases[] = {
      {"S1", I32(128), "orx_f_utils*1853"},
      {"S1", I32(-129), "orx_f_utils*1853"},
      {"S1", I64(int64_t{1} << 40), "orx_f_utils*1858"},
      {"S1", Dbl(1.5), "rt_func_zconvert*166"},
      {"S1", Dbl(128.0), "rt_func_zconvert*166"},
      {"S2", I32(32768), "orx_f_utils*1871"},
      {"S2", I32(-32769), "orx_f_utils*1871"},
      {"S2", I64(int64_t{1} << 40), "orx_f_utils*1876"},
      {"S2", Str("0.5"), "rt_func_zconvert*168"},
      {"S4", I64(2147483648LL), "orx_f_utils*1886"},
      {"S4", I64(-2147483649LL), "orx_f_utils*1886"},
      {"S4", Dbl(-0.25), "rt_func_zconvert*170"},
      {"S8", Dbl(9223372036854775808.0), "rt_func_zconvert*172"},  // 2^63
      {"S8", Str("1E19"), "rt_func_zconvert*172"},
      {"S8", Dbl(1e300), "rt_func_zconvert*172"},
      {"S8", Dbl(2.5), "rt_func_zconvert*172"},
      {"U1", I32(256), "orx_f_utils*1913"},
      {"U1", I32(-1), "orx_f_utils*1913"},
      {"U1", I64(-(int64_t{1} << 40)), "orx_f_utils*1918"},
      {"U1", Dbl(-1.0), "rt_func_zconvert*174"},
      {"U2", I32(65536), "orx_f_utils*1931"},
      {"U2", I32(-1), "orx_f_utils*1931"},
      {"U2", I64(int64_t{1} << 40), "orx_f_utils*1936"},
      {"U2", Dbl(0.5), "rt_func_zconvert*176"},
      {"U4", I32(-1), "orx_f_utils*1948"},
      {"U4", I64(-2147483649LL), "orx_f_utils*1959"},
      {"U4", I64(4294967296LL), "orx_f_utils*1959"},  // never the low 32 bits
      {"U4", Dbl(4294967296.0), "rt_func_zconvert*178"},
      {"U4", Dbl(-1.0), "rt_func_zconvert*178"},
      {"U4", Dbl(1.25), "rt_func_zconvert*178"},
      {"F4", Dbl(1e39), "rt_func_zconvert*588"},
      {"F4", Dbl(-DBL_MAX), "rt_func_zconvert*588"},
      {"F4", Dbl(std::ldexp(1.0, 128) - std::ldexp(1.0, 103)), "rt_func_zconvert*588"},  // rounds up
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Refuses(EncodeArgs(c.value, c.mode), ZErrorCode::Range, c.place))
        << c.mode << " of " << Describe(c.value);
  }
  // Just below the rounding edge a double still packs as the largest single.
  EXPECT_EQ(Hex(Encode(Dbl(std::ldexp(1.0, 128) - std::ldexp(1.0, 103) - std::ldexp(1.0, 80)), "F4")),
            "FF FF 7F 7F");
  // The two functions are called directly because a mode name cannot carry an arbitrary kind
  // number. The string to unpack has eight bytes, enough for the widest integer mode, so the
  // refusal must come from the kind and not from a short input.
  for (int32_t kind : {-1, 9, 1000}) {
    EXPECT_TRUE(RaisesAt([&] { (void)PackIntegerText(I32(1), kind); }, ZErrorCode::Function, "orx_f_utils*1977"));
    EXPECT_TRUE(RaisesAt([&] { (void)UnpackIntegerText(Str("12345678"), kind); }, ZErrorCode::Function,
                         "orx_f_utils*1977"));
  }
}

TEST_F(ZConvertTest, BinaryDecodersReadTheFirstWidthBytes) {
  struct Case {
    const char* mode;
    const char* bytes;
    const char* value;
  };
  // The kind of the result is part of the expectation. S8 gives an int64 even for -1, while U4
  // gives an int32 up to 2147483647 and an int64 from 2147483648 on. The float modes give a double
  // even for a whole number such as 1.
  const Case cases[] = {
      {"S1", "FF", "int32:-1"},
      {"S1", "7F 00", "int32:127"},  // bytes beyond the width are ignored
      {"S2", "FE FF", "int32:-2"},
      {"S2", "00 80", "int32:-32768"},
      {"S4", "00 00 00 80", "int32:-2147483648"},
      {"S4", "04 03 02 01 FF", "int32:16909060"},
      {"S8", "FF FF FF FF FF FF FF FF", "int64:-1"},
      {"S8", "00 00 00 00 00 00 00 80", "int64:-9223372036854775808"},
      {"U1", "FF", "int32:255"},
      {"U1", "01", "int32:1"},
      {"U2", "FF FF", "int32:65535"},
      {"U4", "FF FF FF 7F", "int32:2147483647"},
      {"U4", "00 00 00 80", "int64:2147483648"},
      {"U4", "FF FF FF FF 01", "int64:4294967295"},
      {"F4", "00 00 80 3F", "double:1"},
      {"F4", "00 00 20 C0", "double:-2.5"},
      {"F4", "01 00 00 00", "double:1.40129846432E-45"},  // the least subnormal
      {"F8", "00 00 00 00 00 00 F8 3F", "double:1.5"},
      {"F8", "00 00 00 00 00 00 F0 BF FF", "double:-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(Decode(Bytes(c.bytes), c.mode)), c.value) << c.mode << " of " << c.bytes;
  }
  // A number is read in its string form: 12 is the bytes 31 32.
  EXPECT_EQ(Describe(Decode(I32(12), "U2")), "int32:12849");
}

TEST_F(ZConvertTest, BinaryDecodersRefuseShortStringsAndNonFiniteFloats) {
  struct Case {
    const char* mode;
    // The number of bytes the mode needs; the loop below tries each shorter length, from the empty
    // string up to width - 1.
    int32_t width;
    const char* place;
  };
  const Case cases[] = {
      {"S1", 1, "orx_f_utils*1997"}, {"S2", 2, "orx_f_utils*2007"}, {"S4", 4, "orx_f_utils*2017"},
      {"S8", 8, "orx_f_utils*2027"}, {"U1", 1, "orx_f_utils*2037"}, {"U2", 2, "orx_f_utils*2047"},
      {"U4", 4, "orx_f_utils*2065"}, {"F4", 4, "orx_f_utils*2080"}, {"F8", 8, "orx_f_utils*2095"},
  };
  for (const Case& c : cases) {
    for (int32_t length = 0; length < c.width; ++length) {
      // Each input in a heap block of its exact size: a read past its end is
      // seen by a sanitizer build.
      std::vector<uint8_t> image(2 + static_cast<size_t>(length), 0x41);
      // A string value starts with two bytes of length, low byte first, followed by the data. The
      // lengths here are at most 7, so the high byte is zero.
      image[0] = static_cast<uint8_t>(length);
      image[1] = 0;
      // The value points straight into the vector, which is declared inside the loop body and so
      // outlives the call.
      EXPECT_TRUE(Refuses(DecodeArgs(AsValue(image.data()), c.mode), ZErrorCode::Range, c.place))
          << c.mode << " of " << length << " bytes";
    }
  }
  // A float is not finite when all its exponent bits are set. For F4 the rows are the patterns
  // 7F800000 and FF800000, the two infinities, and 7FC00000, a NaN; for F8 they are an infinity
  // and a NaN with only the lowest fraction bit set. All are refused with Range, the same code as
  // a string that is too short, but at another place.
  const struct {
    const char* mode;
    const char* bytes;
    const char* place;
  } notFinite[] = {
      {"F4", "00 00 80 7F", "orx_f_utils*2074"},
      {"F4", "00 00 80 FF", "orx_f_utils*2074"},
      {"F4", "00 00 C0 7F", "orx_f_utils*2074"},
      {"F8", "00 00 00 00 00 00 F0 7F", "orx_f_utils*2089"},
      {"F8", "01 00 00 00 00 00 F0 FF", "orx_f_utils*2089"},
  };
  for (const auto& c : notFinite) {
    EXPECT_TRUE(Refuses(DecodeArgs(Bytes(c.bytes), c.mode), ZErrorCode::Range, c.place))
        << c.mode << " of " << c.bytes;
  }
}

// ---------------------------------------------------------------------------
// Length limits.

TEST_F(ZConvertTest, EncodedResultsOverTheStringLimitAreMaxString) {
  // URL: three bytes for each "%".
  EXPECT_EQ(StringLength(Encode(Str(std::string(10922, '%')), "URL")), 32766);
  // The limit is 32767 bytes: 10922 signs give 32766 and fit, 10923 give 32769 and do not.
  EXPECT_TRUE(Refuses(EncodeArgs(Str(std::string(10923, '%')), "URL"), ZErrorCode::MaxString, "orx_f_utils*388"));
  // A letter stays one byte, so an input of the full 32767 bytes is still accepted: the actual
  // length of the output counts, not three times the input.
  EXPECT_EQ(StringLength(Encode(Str(std::string(32767, 'a')), "URL")), 32767);
  // XML: six bytes for each double quote.
  EXPECT_EQ(StringLength(Encode(Str(std::string(5461, '"')), "XML")), 32766);
  // Six bytes for each quote: 5461 give 32766, 5462 give 32772.
  EXPECT_TRUE(Refuses(EncodeArgs(Str(std::string(5462, '"')), "XML"), ZErrorCode::MaxString, "orx_f_utils*131"));
  // SHEX: two digits a byte.
  EXPECT_EQ(StringLength(Encode(Str(std::string(16383, 'x')), "SHEX")), 32766);
  // The doubled length passes the limit at 16384 bytes, which would need 32768 digits.
  EXPECT_TRUE(Refuses(EncodeArgs(Str(std::string(16384, 'x')), "SHEX"), ZErrorCode::MaxString, "orx_f_utils*302"));
  // BASE64: four characters for three bytes, raised as M75.
  EXPECT_EQ(StringLength(Encode(Str(std::string(24573, 'x')), "BASE64")), 32764);
  // 24573 bytes are 8191 full groups and give 32764 characters. One byte more opens another group
  // of four and gives 32768.
  const Args tooLong = EncodeArgs(Str(std::string(24574, 'x')), "BASE64");
  EXPECT_TRUE(RaisesM([&] { (void)ZConvert(tooLong); }, 75, ZErrorCode::MaxString, "orx_f_utils*1681"));
}

TEST_F(ZConvertTest, DecodersStayInsideTheirInput) {
  // Every input of up to six bytes from a small alphabet that holds the
  // decoders' special bytes, each in a heap block of its exact size; a
  // decoder either returns or refuses, and never reads past the end.
  const std::string alphabet = "%&;=A9+ l#";
  const char* modes[] = {"URL", "XML", "IHEX", "SHEX", "BASE64", "S1", "S2", "S4", "S8", "U4", "F4", "F8"};
  // The seed is fixed and the C++ standard defines the generator's output, so a failing round can
  // be repeated exactly.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    const size_t length = rng() % 7;
    std::vector<uint8_t> image(2 + length);
    image[0] = static_cast<uint8_t>(length);
    image[1] = 0;
    for (size_t i = 0; i < length; ++i) image[2 + i] = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
    for (const char* mode : modes) {
      // One guard for each mode: it takes back whatever the call pushed, also when the call leaves
      // by an exception, so the 4000 rounds do not fill the string stack.
      StringStackGuard guard;
      try {
        const ORXValue* r = Decode(AsValue(image.data()), mode);
        if (IsString(r)) {
          // No decoder lengthens its input: an escape, a pair of digits or a group of four becomes
          // fewer bytes, and other text is copied at most one for one. Results that are numbers
          // have no length to check.
          EXPECT_LE(StringLength(r), length) << mode;
        }
      } catch (const mexception&) {
        // A refusal is an accepted outcome here. Its error code is cleared so that it is not
        // carried into the next mode; an exception of another type is not caught and fails the
        // test.
        ClearECode();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(ZConvertTest, EveryTextModeRoundTrips) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::mt19937 rng(1357);
  // Besides the empty string and all 256 byte values, the list holds texts that already look
  // encoded. They come back unchanged only if the encoder escapes the escape characters themselves
  // and the decoder undoes exactly one level.
  std::vector<std::string> inputs = {"", all, "'\"&<>&#39;&amp;", "%41+%", "  "};
  for (int i = 0; i < 300; ++i) {
    std::string s(rng() % 200, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (const char* mode : {"URL", "XML", "SHEX", "BASE64"}) {
    for (const std::string& s : inputs) {
      StringStackGuard guard;
      EXPECT_EQ(Raw(Decode(Encode(Str(s), mode), mode)), s) << mode << " of " << Hex(Str(s));
    }
  }
  for (int i = 0; i < 500; ++i) {
    StringStackGuard guard;
    // The random shift spreads the values over all magnitudes instead of mostly large ones. The
    // mask keeps them non-negative, because the IHEX decoder refuses 80000000 and above and a
    // negative number would not come back.
    const int32_t x = static_cast<int32_t>(rng() >> (rng() % 32)) & INT32_MAX;
    EXPECT_EQ(Describe(Decode(Encode(I32(x), "IHEX"), "IHEX")), Describe(I32(x)));
  }
}

TEST_F(ZConvertTest, EveryBinaryModeRoundTrips) {
  std::mt19937_64 rng(97531);
  struct Range {
    const char* mode;
    int64_t min;
    int64_t max;
  };
  const Range ranges[] = {
      {"S1", -128, 127},       {"S2", -32768, 32767},    {"S4", INT32_MIN, INT32_MAX},
      {"S8", INT64_MIN, INT64_MAX}, {"U1", 0, 255},      {"U2", 0, 65535},
      {"U4", 0, 4294967295LL},
  };
  for (const Range& r : ranges) {
    std::vector<int64_t> values = {r.min, r.max, 0, 1};
    for (int i = 0; i < 300; ++i) {
      // The subtraction is unsigned because for S8 the distance from the minimum to the maximum,
      // 2^64 - 1, does not fit an int64. For S1 the span is 255.
      const uint64_t span = static_cast<uint64_t>(r.max) - static_cast<uint64_t>(r.min);
      // With the full 64-bit span, span + 1 would wrap to zero and the remainder would divide by
      // zero, so a raw draw is used instead; every 64-bit value is a valid offset there.
      const uint64_t offset = span == UINT64_MAX ? rng() : rng() % (span + 1);
      // The sum is formed modulo 2^64 and then read as signed: for S1 the offset 255 added to -128
      // gives 127.
      values.push_back(static_cast<int64_t>(static_cast<uint64_t>(r.min) + offset));
    }
    for (int64_t x : values) {
      StringStackGuard guard;
      const ORXValue* back = Decode(Encode(PushInteger(x), r.mode), r.mode);
      EXPECT_EQ(IntegerOf(back), x) << r.mode;
      // Equal values are not enough: an integer mode must hand back an integer, not a double that
      // happens to hold the same number.
      EXPECT_FALSE(IsDouble(back)) << r.mode;
    }
  }
  for (int i = 0; i < 500; ++i) {
    StringStackGuard guard;
    // Random bit patterns rather than random numbers, so that very large, very small and subnormal
    // doubles and both signs can turn up. Patterns that are infinite or NaN are skipped below,
    // because the F8 decoder refuses them.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) continue;
    EXPECT_EQ(DoubleOf(Decode(Encode(Dbl(d), "F8"), "F8")), d);
    // An integer below 2^24 fits the significand of a single exactly, and the scaling by 2^-100 to
    // 2^99 stays inside its normal range. The cast therefore loses nothing, and exact equality can
    // be asked for after the round trip.
    const float f = static_cast<float>(std::ldexp(static_cast<double>(rng() % 16777216), static_cast<int>(rng() % 200) - 100));
    EXPECT_EQ(DoubleOf(Decode(Encode(Dbl(f), "F4"), "F4")), static_cast<double>(f));
  }
}

// ---------------------------------------------------------------------------
// From M code.

class ZConvertRunTest : public test::RunCodeTest {};

TEST_F(ZConvertRunTest, RunsFromMCode) {
  Run("S A=$ZCONVERT(\"a b&c\",\"O\",\"URL\"),B=$ZCVT(A,\"i\",\"url\"),C=$ZCVT(\"abc\",\"U\")");
  EXPECT_EQ(Var("A"), "a+b%26c");
  EXPECT_EQ(Var("B"), "a b&c");
  EXPECT_EQ(Var("C"), "ABC");
  // The mode comes from a variable here. X holds the eight raw bytes of -1, so its length is 8 and
  // decoding it gives -1 again; the case form hands the number 5 back, so adding 1 gives 6.
  Run("S M=\"S8\",X=$ZCVT(-1,\"O\",M),L=$L(X),Y=$ZCVT(X,\"I\",M),Z=$ZCVT(5,\"L\")+1");
  EXPECT_EQ(Var("L"), "8");
  EXPECT_EQ(Var("Y"), "-1");
  EXPECT_EQ(Var("Z"), "6");
  EXPECT_EQ(Eval("$ZCVT($ZCVT(\"'\",\"O\",\"XML\"),\"I\",\"XML\")"), "'");
  EXPECT_EQ(Eval("$ZCVT(-1,\"O\",\"IHEX\")"), "FFFFFFFF");
  EXPECT_EQ(Eval("$ZCVT(\"Zm9v\",\"I\",\"BASE64\")"), "foo");
  // The code is the number M code gets: 49 for a value outside the range of a mode, and 8 below
  // for a direction without a mode and for a fourth argument, which the parser lets through to the
  // function's own check.
  EXPECT_EQ(Outcome("S E=$ZCVT(256,\"O\",\"U1\")"), "threw 49");
  EXPECT_EQ(Outcome("S E=$ZCVT(\"a\",\"O\")"), "threw 8");
  EXPECT_EQ(Outcome("S E=$ZCVT(\"a\",\"O\",\"URL\",1)"), "threw 8");
}

}  // namespace
}  // namespace orx
