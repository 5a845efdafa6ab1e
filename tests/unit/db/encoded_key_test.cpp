// encoded_key_test.cpp - whole EncodedSubscripts and EncodedKeys: the
// subscript encoder and decoder over every kind of value, the agreement of
// the collation compare with the byte order of the encodings, national
// weights, the limits and their errors, and the key functions (counting,
// comparing, joining, turning keys back into references).
//
// The number bodies alone (exact digits, the 12-digit rule, the decoder's
// kinds, CompareDoublesCollated) are tested in key_number_test.cpp; here the
// values are made the way the system makes them (the number reader over
// canonic texts, the arithmetic) and go through EncodeSubscript and
// DecodeSubscript. Runs on the test's main thread, which owns the string
// stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/rt_binary_oper.h"
#include "core/rt_collate.h"
#include "core/rt_national.h"
#include "core/rt_gbl_key.h"
#include "core/rt_gbl_key_encode.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using tree_testing::ExpectRaise;
using tree_testing::Hex;
using Bytes = std::vector<uint8_t>;

static_assert(static_cast<int32_t>(ZErrorCode::Subscript) == 13);
static_assert(static_cast<int32_t>(ZErrorCode::Database) == 19);

// --- Helpers. ---------------------------------------------------------------

int Sign(int64_t v) { return (v > 0) - (v < 0); }

// "kind:text" of a value (strings shown as hex when they hold unprintable bytes).
std::string Describe(const ORXValue* v) {
  if (IsString(v)) {
    const uint8_t* p = StringData(v);
    const uint16_t n = StringLength(v);
    bool printable = true;
    for (uint16_t i = 0; i < n; ++i) printable = printable && p[i] >= 0x20 && p[i] < 0x7F;
    if (printable) return "string:\"" + std::string(reinterpret_cast<const char*>(p), n) + "\"";
    return "string[" + std::to_string(n) + "]:" + Hex(Bytes(p, p + n));
  }
  char buf[64];
  FormatNumberValue(buf, v);
  const char* kind = IsInt32(v) ? "int32" : IsInt64(v) ? "int64" : IsDouble(v) ? "double" : "other";
  std::string s = std::string(kind) + ":" + buf;
  if (IsDouble(v)) {
    std::snprintf(buf, sizeof buf, " (%.17G)", DoubleOf(v));
    s += buf;
  }
  return s;
}

// The EncodedSubscript of v, checking what every call must keep: the sizing
// call (no buffer) gives the same length, the length byte matches, and
// nothing is written past the returned length.
Bytes Encode(const ORXValue* v) {
  uint8_t buf[kMaxEncodedSubscript + 16];
  std::memset(buf, 0xEE, sizeof buf);
  const int32_t n = EncodeSubscript(v, buf);
  EXPECT_EQ(EncodeSubscript(v, nullptr), n) << Describe(v);
  EXPECT_GE(n, 1) << Describe(v);
  EXPECT_LE(n, kMaxEncodedSubscript) << Describe(v);
  EXPECT_EQ(buf[0] + 1, n) << Describe(v);
  for (size_t i = static_cast<size_t>(n); i < sizeof buf; ++i) {
    EXPECT_EQ(buf[i], 0xEE) << Describe(v) << " wrote past its encoding at " << i;
  }
  return Bytes(buf, buf + n);
}

// Order of two EncodedSubscripts: memcmp of the bodies over the shorter
// length, then the shorter body first (so "" precedes everything).
int CompareEncoded(const Bytes& a, const Bytes& b) {
  const size_t la = a[0];
  const size_t lb = b[0];
  const size_t common = std::min(la, lb);
  const int c = common == 0 ? 0 : std::memcmp(a.data() + 1, b.data() + 1, common);
  if (c != 0) return Sign(c);
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// A number as the number reader makes it from a canonic text.
const ORXValue* Num(const std::string& text) {
  const ORXValue* s = MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
  const ORXValue* number = nullptr;
  const bool canonic = ToNumberValue(s, &number, kCanonicTest);
  EXPECT_TRUE(canonic) << "\"" << text << "\" is not a canonic number";
  return canonic ? number : ZeroValue();
}

const ORXValue* Str(const std::string& s) {
  return MakeStringValue(s.data(), static_cast<uint32_t>(s.size()));
}

// The text of a value (strings as they are, numbers canonic).
std::string TextOf(const ORXValue* v) { return tree_testing::ValueString(v); }

// An EncodedKey made of the given values.
struct Key {
  Bytes bytes;
  int32_t count = 0;
};

Key MakeKey(const std::vector<const ORXValue*>& subscripts) {
  Key k;
  for (const ORXValue* v : subscripts) {
    const Bytes e = Encode(v);
    k.bytes.insert(k.bytes.end(), e.begin(), e.end());
  }
  k.count = static_cast<int32_t>(subscripts.size());
  return k;
}

// The seed of the randomized tests: ORX_TEST_SEED picks another run, else
// a fixed one, so that every run of the suite checks the same values; it is
// printed so that a failure can be replayed.
uint32_t TestSeed() {
  static const uint32_t seed = [] {
    if (const char* env = std::getenv("ORX_TEST_SEED")) {
      return static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
    }
    return 20261217u;
  }();
  std::printf("[ seed     ] ORX_TEST_SEED=%" PRIu32 "\n", seed);
  return seed;
}

// Sets the string stack up (releasing it afterwards when this test was the
// one that set it up) and drops everything a test pushed; puts the built-in
// national tables back.
class EncodedKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ownsStack_ = gStringStack.base == nullptr;
    InitStringStack();
    mark_ = MarkStringStack();
  }
  void TearDown() override {
    InstallBuiltinNationalTables();
    RestoreStringStack(mark_);
    if (ownsStack_) ReleaseStringStack();
  }

 private:
  bool ownsStack_ = false;
  StringStackMark mark_ = nullptr;
};

// --- Exact bytes. -----------------------------------------------------------

struct ByteCase {
  const char* what;
  const ORXValue* value;
  Bytes expected;  // the whole EncodedSubscript, length byte first
};

TEST_F(EncodedKeyTest, EncodesExactBytes) {
  const ByteCase cases[] = {
      {"0", Num("0"), {0x02, 0x80, 0x00}},
      {"1", Num("1"), {0x03, 0x81, 0x41, 0x31}},
      {"10", Num("10"), {0x03, 0x81, 0x42, 0x31}},
      {"12", Num("12"), {0x04, 0x81, 0x42, 0x31, 0x32}},
      {".5", Num(".5"), {0x03, 0x81, 0x40, 0x35}},
      {"-.5", Num("-.5"), {0x03, 0x01, 0x7C, 0x35}},
      {"-1", Num("-1"), {0x03, 0x01, 0x7B, 0x39}},
      {"-12", Num("-12"), {0x04, 0x01, 0x7A, 0x38, 0x38}},
      {"-100", Num("-100"), {0x03, 0x01, 0x79, 0x39}},
      {".00123", Num(".00123"), {0x07, 0x81, 0x40, 0x30, 0x30, 0x31, 0x32, 0x33}},
      {"-.00123", Num("-.00123"), {0x07, 0x01, 0x7C, 0x39, 0x39, 0x38, 0x37, 0x37}},
      {"1E+300", Num("1E+300"), {0x03, 0x82, 0x6D, 0x31}},
      {".0001", Num(".0001"), {0x06, 0x81, 0x40, 0x30, 0x30, 0x30, 0x31}},
      {".00009", Num(".00009"), {0x03, 0x81, 0x3C, 0x39}},
      {"-.12", Num("-.12"), {0x04, 0x01, 0x7C, 0x38, 0x38}},
      {"-.1", Num("-.1"), {0x03, 0x01, 0x7C, 0x39}},
      {"-.2", Num("-.2"), {0x03, 0x01, 0x7C, 0x38}},
      {"-.19", Num("-.19"), {0x04, 0x01, 0x7C, 0x38, 0x31}},
      // 5 and 5.0 (a double) are the same subscript.
      {"int32 5", PushInt32(5), {0x03, 0x81, 0x41, 0x35}},
      {"double 5.0", MakeDoubleValue(5.0), {0x03, 0x81, 0x41, 0x35}},
      {"int64 5", PushInt64(5), {0x03, 0x81, 0x41, 0x35}},
      // 1E12 read from "1E+12" is a double, from its digits an int64.
      {"1E+12", Num("1E+12"), {0x03, 0x81, 0x4D, 0x31}},
      {"1000000000000", Num("1000000000000"), {0x03, 0x81, 0x4D, 0x31}},
      // The small integers come from the table, their neighbours from the
      // encoder: both by the same rule.
      {"511", Num("511"), {0x05, 0x81, 0x43, 0x35, 0x31, 0x31}},
      {"512", Num("512"), {0x05, 0x81, 0x43, 0x35, 0x31, 0x32}},
      {"-511", Num("-511"), {0x05, 0x01, 0x79, 0x34, 0x38, 0x39}},
      // Strings: the empty string is the length byte alone; others 0xFF and
      // their bytes (the built-in weights are the byte codes).
      {"\"\"", Str(""), {0x00}},
      {"\"A\"", Str("A"), {0x02, 0xFF, 0x41}},
      {"\"abc\"", Str("abc"), {0x04, 0xFF, 0x61, 0x62, 0x63}},
      // A string of digits that the caller left a string stays one.
      {"\"12\"", Str("12"), {0x03, 0xFF, 0x31, 0x32}},
      {"\"\\0\\xFF\"", Str(std::string("\0\xFF", 2)), {0x03, 0xFF, 0x00, 0xFF}},
  };
  for (const ByteCase& c : cases) {
    EXPECT_EQ(Hex(Encode(c.value)), Hex(c.expected)) << c.what << " (" << Describe(c.value) << ")";
  }
  EXPECT_TRUE(IsDouble(Num("1E+12")));
  EXPECT_TRUE(IsInt64(Num("1000000000000")));
}

TEST_F(EncodedKeyTest, ExamplesSortInCollationOrder) {
  // Strictly ascending: "" first, negatives, zero, positives, strings.
  const std::vector<const ORXValue*> ascending = {
      Str(""),       Num("-1E+300"), Num("-100"),  Num("-12"),    Num("-1"),     Num("-.5"),
      Num("-.2"),    Num("-.19"),    Num("-.12"),  Num("-.1"),    Num("-.00123"), Num("0"),
      Num(".00009"), Num(".0001"),   Num(".00123"), Num(".5"),    Num("1"),      Num("5"),
      Num("10"),     Num("12"),      Num("1E+300"), Str(std::string(1, '\0')), Str("12"),
      Str("A"),      Str("AB"),      Str("B"),     Str("a"),      Str("\xFF"),
  };
  std::vector<Bytes> encoded;
  for (const ORXValue* v : ascending) encoded.push_back(Encode(v));
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(CompareEncoded(encoded[i], encoded[j]), expected)
          << Describe(ascending[i]) << " [" << Hex(encoded[i]) << "] vs " << Describe(ascending[j])
          << " [" << Hex(encoded[j]) << "]";
      EXPECT_EQ(Sign(CollateCompareTyped(ascending[i], ascending[j])), expected)
          << Describe(ascending[i]) << " vs " << Describe(ascending[j]);
    }
  }
}

// --- The randomized agreement of collation and encodings. ------------------

// Values of every kind the system makes, many of them equal or near-equal
// to one another across kinds.
class ValueMaker {
 public:
  explicit ValueMaker(uint32_t seed) : rng_(seed) {}

  int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  bool Coin() { return Uniform(0, 1) == 1; }

  // The canonic text of an integer with the given number of digits (1 to
  // 19), sometimes with trailing zeros, of either sign.
  std::string IntegerText(int digits) {
    uint64_t v = static_cast<uint64_t>(Uniform(1, 9));
    for (int d = 1; d < digits; ++d) v = v * 10 + static_cast<uint64_t>(Uniform(0, 9));
    if (digits >= 4 && Uniform(0, 3) == 0) v -= v % 1000;
    if (digits == 19 && v > 9223372036854775807ULL) v = 9223372036854775807ULL;
    return (Coin() ? "-" : "") + std::to_string(v);
  }

  // A random double from 1E-300 to 1E+300 in magnitude, of either sign,
  // made by the number reader from a text of 1 to 15 significant digits,
  // then written canonically and read again: a value the system holds.
  const ORXValue* CanonicDouble(int lowExponent = -300, int highExponent = 299) {
    const int digits = static_cast<int>(Uniform(1, 15));
    std::string text = Coin() ? "-" : "";
    text += static_cast<char>('1' + Uniform(0, 8));
    text += '.';
    for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + Uniform(0, 9));
    text += "E" + std::to_string(Uniform(lowExponent, highExponent));
    const ORXValue* read = nullptr;
    ParseNumber(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), &read,
                kInterpret);
    char canonic[64];
    const int n = FormatNumberValue(canonic, read);
    return Num(std::string(canonic, static_cast<size_t>(n)));
  }

  // A string of 0 to 250 bytes over the whole byte range, often sharing a
  // prefix with an earlier one, sometimes of digits only.
  std::string RandomString() {
    std::string s;
    switch (Uniform(0, 5)) {
      case 0:  // short, any bytes
        for (int64_t n = Uniform(0, 4); n > 0; --n) s += static_cast<char>(Uniform(0, 255));
        break;
      case 1:  // up to the longest subscript
        for (int64_t n = Uniform(1, kMaxSubscriptString); n > 0; --n) s += static_cast<char>(Uniform(0, 255));
        break;
      case 2:  // an earlier string, cut or extended
        if (!strings_.empty()) {
          s = strings_[static_cast<size_t>(Uniform(0, static_cast<int64_t>(strings_.size()) - 1))];
          s.resize(static_cast<size_t>(Uniform(0, static_cast<int64_t>(s.size()))));
          for (int64_t n = Uniform(0, 3); n > 0 && s.size() < kMaxSubscriptString; --n) {
            s += static_cast<char>(Uniform(0, 255));
          }
        }
        break;
      case 3:  // digits and signs that stay strings here
        for (int64_t n = Uniform(1, 6); n > 0; --n) s += "0123456789-.E"[Uniform(0, 12)];
        break;
      case 4:  // the bytes at the ends of the range
        for (int64_t n = Uniform(1, 3); n > 0; --n) {
          s += static_cast<char>(Coin() ? Uniform(0, 2) : Uniform(253, 255));
        }
        break;
      default:  // letters
        for (int64_t n = Uniform(1, 8); n > 0; --n) {
          s += static_cast<char>(Coin() ? Uniform('a', 'z') : Uniform('A', 'Z'));
        }
        break;
    }
    strings_.push_back(s);
    return s;
  }

  std::vector<const ORXValue*> Make(int rounds) {
    std::vector<const ORXValue*> out;
    for (const char* text : {"0", "1", "-1", "511", "512", "-511", "2147483646", "2147483647", "-2147483647",
                             "-2147483648", "2147483648", "9223372036854775807", "-9223372036854775808",
                             "999999999999", "1000000000000", "1E+12", "-1E+12", "1E+300", "-1E+300",
                             "1E-300", "-1E-300", "9.5E+18", "9.22337203685E+18", "9.22337203686E+18",
                             "1E+19", ".1", ".0001", ".00009", "-.0001", "-.00009"}) {
      out.push_back(Num(text));
    }
    out.push_back(PushInt32(INT32_MAX));
    out.push_back(PushInt32(INT32_MIN));
    out.push_back(PushInt64(INT64_MIN));
    out.push_back(PushInt64(0));
    out.push_back(MakeDoubleValue(0.0));
    out.push_back(MakeDoubleValue(-0.0));
    out.push_back(Str(""));
    const ORXValue* half = Num(".5");
    for (int i = 0; i < rounds; ++i) {
      // int32 and int64 of every size, read from their digits or pushed as
      // the arithmetic pushes them.
      out.push_back(Num(std::to_string(Uniform(-600, 600))));
      out.push_back(PushInt32(static_cast<int32_t>(Uniform(INT32_MIN, INT32_MAX))));
      const std::string integer = IntegerText(static_cast<int>(Uniform(1, 19)));
      out.push_back(Num(integer));
      out.push_back(PushInt64(Uniform(INT64_MIN, INT64_MAX)));
      // Doubles over the whole range, and integral doubles of 1E12 and more
      // beside the integers they round to.
      const ORXValue* d = CanonicDouble();
      out.push_back(d);
      out.push_back(CanonicDouble(11, 18));
      switch (Uniform(0, 5)) {
        case 0: {  // a 13- to 18-digit integer and its double: equal only at 12 digits
          const std::string wide = IntegerText(static_cast<int>(Uniform(13, 18)));
          const ORXValue* exact = Num(wide);
          out.push_back(exact);
          out.push_back(OpAdd(exact, MakeDoubleValue(0.0)));
          out.push_back(MakeDoubleValue(NumberAsDouble(exact)));
          break;
        }
        case 1: {  // 12-digit values and their halves: ties at the 13th digit
          const ORXValue* twelve = Num(std::to_string(Uniform(100000000000LL, 999999999999LL)));
          out.push_back(twelve);
          out.push_back(OpAdd(twelve, half));
          out.push_back(OpSubtract(twelve, half));
          out.push_back(OpAdd(twelve, Num("1")));
          break;
        }
        case 2: {  // neighbours below, at and above the 12-digit resolution
          const double eps[] = {1e-14, 1e-13, 4e-12, 6e-12, 1e-11, 3e-11};
          const double e = eps[Uniform(0, 5)];
          out.push_back(OpMultiply(d, MakeDoubleValue(1 + e)));
          out.push_back(OpMultiply(d, MakeDoubleValue(1 - e)));
          break;
        }
        case 3:  // sums and quotients with no short decimal form
          out.push_back(OpDivide(Num(std::to_string(Uniform(1, 1000000))),
                                 Num(std::to_string(Uniform(1, 999)))));
          out.push_back(OpAdd(Num(".1"), Num(".2")));
          break;
        case 4:  // integral doubles of 1E12 and more, and the integer they make
          out.push_back(OpMultiply(Num(std::to_string(Uniform(1, 999999))),
                                   Num("1E+" + std::to_string(Uniform(12, 20)))));
          break;
        default:  // the plain form below .1 and the exponent form beside it
          out.push_back(CanonicDouble(-6, -1));
          break;
      }
      out.push_back(Str(RandomString()));
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> strings_;
};

TEST_F(EncodedKeyTest, CollationOrderIsTheOrderOfTheEncodings) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  ValueMaker maker(seed);
  const std::vector<const ORXValue*> values = maker.Make(300);
  std::vector<Bytes> encoded;
  for (const ORXValue* v : values) encoded.push_back(Encode(v));
  // Every pair, both ways: the collation compare must be exactly the byte
  // order of the encodings (0 exactly when the encodings are equal).
  int failures = 0;
  for (size_t i = 0; i < values.size() && failures < 20; ++i) {
    for (size_t j = i; j < values.size() && failures < 20; ++j) {
      const int expected = CompareEncoded(encoded[i], encoded[j]);
      const int forward = Sign(CollateCompareTyped(values[i], values[j]));
      const int backward = Sign(CollateCompareTyped(values[j], values[i]));
      if (forward != expected || backward != -expected) {
        ++failures;
        ADD_FAILURE() << Describe(values[i]) << " [" << Hex(encoded[i]) << "] vs " << Describe(values[j])
                      << " [" << Hex(encoded[j]) << "]: encodings " << expected << ", collation "
                      << forward << " / reversed " << backward;
      }
    }
  }
}

// Whether the 12-digit canonic value of x is an integer that an int64
// holds: the decoder gives such values back as integers.
bool TwelveDigitValueIsInt64(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.11E", x);
  const double r = std::strtod(text, nullptr);
  return r == std::floor(r) && std::fabs(r) < 9223372036854775808.0;
}

// Decodes one encoding and checks the value against the one encoded.
::testing::AssertionResult DecodesBack(const ORXValue* v, const Bytes& encoded) {
  StringStackGuard guard;
  const ORXValue* d = DecodeSubscript(encoded.data());
  const Bytes again = Encode(d);
  if (again != encoded) {
    return ::testing::AssertionFailure() << Describe(v) << " [" << Hex(encoded) << "] decoded to "
                                         << Describe(d) << " which encodes as [" << Hex(again) << "]";
  }
  if (CollateCompareTyped(d, v) != 0 || CollateCompareTyped(v, d) != 0) {
    return ::testing::AssertionFailure() << Describe(v) << " decoded to " << Describe(d)
                                         << ", which does not collate equal";
  }
  bool kindOk = true;
  if (IsString(v)) {
    kindOk = IsString(d) && StringLength(d) == StringLength(v) &&
             std::memcmp(StringData(d), StringData(v), StringLength(v)) == 0;
  } else if (IsInteger(v)) {
    // Integers come back exactly, as an int32 exactly when one holds them.
    const int64_t x = IntegerOf(v);
    kindOk = IsInteger(d) && IntegerOf(d) == x && IsInt32(d) == (x >= INT32_MIN && x <= INT32_MAX);
  } else {
    // A double comes back as an integer exactly when its 12-digit value is
    // an integer within int64 (so 1E12 and larger integral doubles do).
    const double x = DoubleOf(v);
    kindOk = IsInteger(d) == TwelveDigitValueIsInt64(x);
    if (kindOk && IsInteger(d)) {
      const int64_t i = IntegerOf(d);
      kindOk = IsInt32(d) == (i >= INT32_MIN && i <= INT32_MAX);
    }
  }
  if (!kindOk) {
    return ::testing::AssertionFailure() << Describe(v) << " [" << Hex(encoded) << "] decoded to "
                                         << Describe(d);
  }
  return ::testing::AssertionSuccess();
}

TEST_F(EncodedKeyTest, EveryValueDecodesBackToItsEncoding) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  ValueMaker maker(seed ^ 0x5bd1e995u);
  int failures = 0;
  for (const ORXValue* v : maker.Make(1000)) {
    const ::testing::AssertionResult r = DecodesBack(v, Encode(v));
    if (!r && ++failures <= 20) ADD_FAILURE() << r.message();
  }
}

TEST_F(EncodedKeyTest, DoublesOfAnyBitPatternEncodeStably) {
  // Not only the values the system makes: any finite double of a normal
  // magnitude encodes, decodes to a value that collates equal to it, and that
  // value encodes to the same bytes again.
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::vector<double> doubles = {0.1 + 0.2, 1.0 / 3.0, -2.0 / 3.0, 123456789012.5, 123456789013.5,
                                 0.099999999999996, 9.9999999999996E-5, 999999999999.6, 1E12 + 0.5,
                                 9223372036854775807.0, -9223372036854775808.0, 1.7976931348623157E308};
  while (doubles.size() < 2000) {
    double x;
    const uint64_t bits = rng();
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x) && std::fabs(x) >= 1E-300) doubles.push_back(x);
  }
  int failures = 0;
  for (double x : doubles) {
    const ORXValue* v = MakeDoubleValue(x);
    const Bytes encoded = Encode(v);
    StringStackGuard guard;
    const ORXValue* d = DecodeSubscript(encoded.data());
    const Bytes again = Encode(d);
    if ((again != encoded || CollateCompareTyped(d, v) != 0) && ++failures <= 20) {
      ADD_FAILURE() << Describe(v) << " [" << Hex(encoded) << "] decoded to " << Describe(d) << " ["
                    << Hex(again) << "]";
    }
  }
}

// --- Decoding. --------------------------------------------------------------

struct DecodeCase {
  const char* text;      // canonic text of the value encoded
  uint16_t head;         // the decoded kind
  const char* expected;  // canonic text of the decoded value
};

TEST_F(EncodedKeyTest, DecodesEdgeValuesToTheirKinds) {
  const DecodeCase cases[] = {
      // 9.5E18 is an integer, but no int64 holds it.
      {"9.5E+18", kHeadDouble, "9.5E+18"},
      {"-9.5E+18", kHeadDouble, "-9.5E+18"},
      {"9223372036854775807", kHeadInt64, "9223372036854775807"},
      {"-9223372036854775808", kHeadInt64, "-9223372036854775808"},
      {"2147483648", kHeadInt64, "2147483648"},
      {"-2147483649", kHeadInt64, "-2147483649"},
      // The number reader makes an int64 of 2147483647; the decoder an int32.
      {"2147483647", kHeadInt32, "2147483647"},
      {"-2147483648", kHeadInt32, "-2147483648"},
      // Integral doubles of 1E12 and more come back as the integer.
      {"1E+12", kHeadInt64, "1000000000000"},
      {"1.23456789012E+18", kHeadInt64, "1234567890120000000"},
      {"9.22337203685E+18", kHeadInt64, "9223372036850000000"},
      {"9.22337203686E+18", kHeadDouble, "9.22337203686E+18"},
      {"1E+19", kHeadDouble, "1E+19"},
      {".5", kHeadDouble, ".5"},
      {"0", kHeadInt32, "0"},
  };
  for (const DecodeCase& c : cases) {
    StringStackGuard guard;
    const Bytes encoded = Encode(Num(c.text));
    const ORXValue* d = DecodeSubscript(encoded.data());
    EXPECT_EQ(Head(d), c.head) << c.text << " decoded to " << Describe(d);
    EXPECT_EQ(TextOf(d), c.expected) << c.text;
  }
  // INT64_MIN from the arithmetic's int64, through the whole round trip.
  const Bytes encoded = Encode(PushInt64(INT64_MIN));
  const ORXValue* d = DecodeSubscript(encoded.data());
  ASSERT_TRUE(IsInt64(d)) << Describe(d);
  EXPECT_EQ(Int64Of(d), INT64_MIN);
  EXPECT_EQ(Encode(d), encoded);
}

TEST_F(EncodedKeyTest, DecodesStringsAndTheEmptyString) {
  // The empty string is the library's constant value: nothing is pushed.
  const uint8_t empty[] = {0x00};
  const StringStackMark before = MarkStringStack();
  const ORXValue* d = DecodeSubscript(empty);
  EXPECT_EQ(d, EmptyValue());
  EXPECT_EQ(MarkStringStack(), before);
  // Every byte value survives the round trip.
  std::string all;
  for (int c = 0; c < 250; ++c) all += static_cast<char>(c + 6);
  all[0] = '\0';
  all[1] = '\xFF';
  const Bytes encoded = Encode(Str(all));
  const ORXValue* s = DecodeSubscript(encoded.data());
  ASSERT_TRUE(IsString(s));
  EXPECT_EQ(TextOf(s), all);
}

// --- Limits. ----------------------------------------------------------------

TEST_F(EncodedKeyTest, StringOf250BytesIsTheLongestSubscript) {
  std::string longest(kMaxSubscriptString, 'x');
  longest[0] = 'a';
  longest[249] = '\x01';
  const Bytes encoded = Encode(Str(longest));
  ASSERT_EQ(encoded.size(), 252u);
  EXPECT_EQ(encoded[0], 251);
  EXPECT_EQ(encoded[1], 0xFF);
  EXPECT_EQ(std::string(encoded.begin() + 2, encoded.end()), longest);
  EXPECT_EQ(TextOf(DecodeSubscript(encoded.data())), longest);
}

TEST_F(EncodedKeyTest, RefusesWhatIsNoSubscript) {
  // 251 bytes: refused although the access layer lets 256 through; also
  // when only sizing.
  const ORXValue* tooLong = Str(std::string(kMaxSubscriptString + 1, 'x'));
  // Images of the other kinds: a reference, a marker, a long-string form.
  const ORXValue* ref = PushEmptyReference();
  uint8_t marker[2] = {0xFB, 0xFF};
  uint8_t longString[10] = {0xF9, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<const ORXValue*> refused = {tooLong, ref, AsValue(marker), AsValue(longString)};
  for (const ORXValue* v : refused) {
    uint8_t buf[kMaxEncodedSubscript + 8];
    std::memset(buf, 0xEE, sizeof buf);
    ExpectRaise([&] { EncodeSubscript(v, buf); }, ZErrorCode::Subscript, place::SubscriptNotEncodable);
    ExpectRaise([&] { EncodeSubscript(v, nullptr); }, ZErrorCode::Subscript, place::SubscriptNotEncodable);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xEE) << "head " << Head(v) << ": the buffer was written";
  }
  EXPECT_EQ(tree_testing::PlaceText(place::SubscriptNotEncodable), "rt_gbl_key_encode*653");
}

TEST_F(EncodedKeyTest, ReferenceKeyStopsAtTheSubscriptItRefuses) {
  ORXValue* ref = tree_testing::PushGlobalReference("G", {1, "ok", std::string(251, 'y'), 2});
  uint8_t out[kKeyBufferSize];
  std::memset(out, 0xEE, sizeof out);
  ExpectRaise([&] { EncodeReferenceKey(ref, out); }, ZErrorCode::Subscript, place::SubscriptNotEncodable);
  // 1 and "ok" are written (4 + 4 bytes), nothing after them.
  EXPECT_EQ(Hex(Bytes(out, out + 8)), "03 81 41 31 03 FF 6F 6B");
  for (size_t i = 8; i < 300; ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

// --- National weights. ------------------------------------------------------

// Tables that give each lower-case letter the sort position just after its
// upper-case letter: A a B b ... Z z, then "[" and the rest as before.
NationalTables InterleavedLetters() {
  NationalTables t = BuiltinNationalTables();
  std::vector<uint8_t> order;
  for (int c = 0; c < 256; ++c) {
    if (c >= 'a' && c <= 'z') continue;
    order.push_back(static_cast<uint8_t>(c));
    if (c >= 'A' && c <= 'Z') order.push_back(static_cast<uint8_t>(c - 'A' + 'a'));
  }
  for (int pos = 0; pos < 256; ++pos) t.weight[order[static_cast<size_t>(pos)]] = static_cast<uint8_t>(pos);
  CompleteNationalTables(t);
  return t;
}

TEST_F(EncodedKeyTest, NationalWeightsEncodeSortAndDecode) {
  InstallNationalTables(InterleavedLetters());
  ASSERT_FALSE(NationalTablesInUse().identityWeights);
  // The body holds the weights, not the bytes.
  EXPECT_EQ(Hex(Encode(Str("A"))), "02 FF 41");
  EXPECT_EQ(Hex(Encode(Str("a"))), "02 FF 42");
  EXPECT_EQ(Hex(Encode(Str("aB"))), "03 FF 42 43");
  EXPECT_EQ(Hex(Encode(Str("z"))), "02 FF 74");
  EXPECT_EQ(Hex(Encode(Str("["))), "02 FF 75");
  EXPECT_EQ(Hex(Encode(Str("{"))), "02 FF 7B");
  // Numbers do not depend on the tables.
  EXPECT_EQ(Hex(Encode(Num("1"))), "03 81 41 31");

  const std::vector<std::string> national = {"", "A", "AB", "Ab", "a", "aB", "ab", "B", "b",
                                             "Z", "Zz", "z", "[", "`", "{"};
  std::vector<std::string> shuffled = national;
  std::reverse(shuffled.begin(), shuffled.end());
  std::vector<std::pair<Bytes, std::string>> byEncoding;
  for (const std::string& s : shuffled) byEncoding.emplace_back(Encode(Str(s)), s);
  std::sort(byEncoding.begin(), byEncoding.end(),
            [](const auto& a, const auto& b) { return CompareEncoded(a.first, b.first) < 0; });
  std::vector<std::string> sorted;
  for (const auto& [encoded, text] : byEncoding) {
    sorted.push_back(text);
    EXPECT_EQ(TextOf(DecodeSubscript(encoded.data())), text) << "decoded through the inverse map";
  }
  EXPECT_EQ(sorted, national);

  // Random strings: the collation compare and the encodings agree, and each
  // decodes to the text that was encoded.
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  ValueMaker maker(seed + 17);
  std::vector<const ORXValue*> strings;
  for (int i = 0; i < 400; ++i) strings.push_back(Str(maker.RandomString()));
  std::vector<Bytes> encoded;
  for (const ORXValue* s : strings) encoded.push_back(Encode(s));
  int failures = 0;
  for (size_t i = 0; i < strings.size(); ++i) {
    const ::testing::AssertionResult back = DecodesBack(strings[i], encoded[i]);
    if (!back && ++failures <= 20) ADD_FAILURE() << back.message();
    for (size_t j = 0; j < strings.size(); ++j) {
      const int expected = CompareEncoded(encoded[i], encoded[j]);
      if (Sign(CollateCompareTyped(strings[i], strings[j])) != expected && ++failures <= 20) {
        ADD_FAILURE() << Describe(strings[i]) << " vs " << Describe(strings[j]) << ": encodings " << expected;
      }
    }
  }
}

// --- Keys. ------------------------------------------------------------------

TEST_F(EncodedKeyTest, KeyLengthCountsSubscripts) {
  const Key k = MakeKey({Num("1"), Str(""), Str("abc"), Num("-.5"), Num("123456789")});
  EXPECT_EQ(KeyLength(k.bytes.data(), 0), 0);
  EXPECT_EQ(KeyLength(k.bytes.data(), 1), 4);
  EXPECT_EQ(KeyLength(k.bytes.data(), 2), 5);
  EXPECT_EQ(KeyLength(k.bytes.data(), 3), 10);
  EXPECT_EQ(KeyLength(k.bytes.data(), 5), static_cast<int32_t>(k.bytes.size()));

  // 63 subscripts are the most a key has; asking for 64 is a damaged count.
  std::vector<const ORXValue*> many;
  for (int i = 0; i < 64; ++i) many.push_back(Str(std::string(250, static_cast<char>('A' + i % 26))));
  const Key big = MakeKey(many);
  EXPECT_EQ(KeyLength(big.bytes.data(), kMaxSubscripts), kMaxSubscripts * kMaxEncodedSubscript);
  ExpectRaise([&] { KeyLength(big.bytes.data(), 64); }, ZErrorCode::Database, place::KeyTooManySubscripts);
  ExpectRaise([&] { KeyLength(big.bytes.data(), 255); }, ZErrorCode::Database, place::KeyTooManySubscripts);
  EXPECT_EQ(tree_testing::PlaceText(place::KeyTooManySubscripts), "rt_gbl_key*1716");
}

struct KeyOrderCase {
  std::vector<std::string> left;  // canonic texts of numbers, strings as 's:...'
  std::vector<std::string> right;
  int order;
};

const ORXValue* SubValue(const std::string& spec) {
  return spec.rfind("s:", 0) == 0 ? Str(spec.substr(2)) : Num(spec);
}

Key KeyOf(const std::vector<std::string>& specs) {
  std::vector<const ORXValue*> values;
  for (const std::string& s : specs) values.push_back(SubValue(s));
  return MakeKey(values);
}

TEST_F(EncodedKeyTest, CompareKeysOrdersSubscriptBySubscriptThenByCount) {
  const KeyOrderCase cases[] = {
      {{}, {}, 0},
      {{}, {"1"}, -1},
      {{"1"}, {"1"}, 0},
      {{"1"}, {"1", "s:a"}, -1},     // an ancestor precedes its descendants
      {{"1", "s:a"}, {"2"}, -1},     // the first subscript decides
      {{"1", "2"}, {"1", "10"}, -1},
      {{"1", "10"}, {"1", "s:"}, 1},  // "" sorts before every subscript
      {{"s:"}, {"-1E+300"}, -1},
      {{"-.2"}, {"-.19"}, -1},  // equal prefix, shorter body first
      {{"-.12"}, {"-.1"}, -1},
      {{".00009"}, {".0001"}, -1},
      {{"5", "s:x"}, {"5", "s:x"}, 0},
      {{"s:ab"}, {"s:abc"}, -1},      // body prefix: shorter first
      {{"s:ab", "1"}, {"s:abc"}, -1},  // ... before the count is looked at
      {{"s:abc"}, {"s:ab", "1"}, 1},
      {{"1E+300"}, {"s:"}, 1},
      {{"1E+300"}, {"s:0"}, -1},
  };
  for (const KeyOrderCase& c : cases) {
    const Key l = KeyOf(c.left);
    const Key r = KeyOf(c.right);
    EXPECT_EQ(Sign(CompareKeys(l.bytes.data(), l.count, r.bytes.data(), r.count)), c.order)
        << ::testing::PrintToString(c.left) << " vs " << ::testing::PrintToString(c.right);
    EXPECT_EQ(Sign(CompareKeys(r.bytes.data(), r.count, l.bytes.data(), l.count)), -c.order)
        << ::testing::PrintToString(c.right) << " vs " << ::testing::PrintToString(c.left);
  }
  // A key equal to another but for its 5.0 in place of 5 is the same key.
  const Key a = MakeKey({Num("5"), Str("x")});
  const Key b = MakeKey({MakeDoubleValue(5.0), Str("x")});
  EXPECT_EQ(CompareKeys(a.bytes.data(), 2, b.bytes.data(), 2), 0);
}

// Keys drawn from a small set of subscripts, so that they share prefixes.
std::vector<Key> RandomKeys(std::mt19937_64& rng, int count) {
  const std::vector<const ORXValue*> pool = {Str(""),  Num("-1"),  Num("0"),    Num(".5"),  Num("1"),
                                             Num("2"), Num("10"),  Num("1E+300"), Str("a"),  Str("ab"),
                                             Str("b"), Str("\xFF")};
  std::vector<Key> keys;
  for (int i = 0; i < count; ++i) {
    std::vector<const ORXValue*> subs;
    const int n = static_cast<int>(rng() % 6);
    for (int j = 0; j < n; ++j) subs.push_back(pool[rng() % pool.size()]);
    keys.push_back(MakeKey(subs));
  }
  return keys;
}

// The reference order of two keys: subscript by subscript, then by count.
int ModelCompare(const Key& a, const Key& b) {
  const uint8_t* pa = a.bytes.data();
  const uint8_t* pb = b.bytes.data();
  for (int32_t i = 0; i < std::min(a.count, b.count); ++i) {
    const int c = CompareEncoded(Bytes(pa, pa + pa[0] + 1), Bytes(pb, pb + pb[0] + 1));
    if (c != 0) return c;
    pa += pa[0] + 1;
    pb += pb[0] + 1;
  }
  return Sign(a.count - b.count);
}

TEST_F(EncodedKeyTest, CompareKeyWithPartsIsTheCompareOfTheRebuiltKey) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const std::vector<Key> keys = RandomKeys(rng, 300);
  int failures = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Key& key = keys[rng() % keys.size()];
    const Key& full = keys[rng() % keys.size()];
    const Key& ownFrom = keys[rng() % keys.size()];
    const int32_t p = static_cast<int32_t>(rng() % (full.count + 1));
    const int32_t o = static_cast<int32_t>(rng() % (ownFrom.count + 1));
    // The record's key: p subscripts of the full key, then o own ones.
    Key rebuilt;
    rebuilt.bytes.assign(full.bytes.begin(), full.bytes.begin() + KeyLength(full.bytes.data(), p));
    rebuilt.bytes.insert(rebuilt.bytes.end(), ownFrom.bytes.begin(),
                         ownFrom.bytes.begin() + KeyLength(ownFrom.bytes.data(), o));
    rebuilt.count = p + o;
    const int expected = ModelCompare(key, rebuilt);
    const int got = Sign(CompareKeyWithParts(key.bytes.data(), key.count, full.bytes.data(), p, o,
                                             ownFrom.bytes.data()));
    const int plain = Sign(CompareKeys(key.bytes.data(), key.count, rebuilt.bytes.data(), rebuilt.count));
    if ((got != expected || plain != expected) && ++failures <= 20) {
      ADD_FAILURE() << "key of " << key.count << " [" << Hex(key.bytes) << "] vs p " << p << " o " << o
                    << " [" << Hex(rebuilt.bytes) << "]: parts " << got << ", keys " << plain
                    << ", expected " << expected;
    }
  }
}

TEST_F(EncodedKeyTest, CompareKeyWithPartsOfAKeyShorterThanThePrefix) {
  const Key full = MakeKey({Num("1"), Str("a"), Num("7")});
  const Key own = MakeKey({Num("3")});
  // (1) against (1,"a",3): the key agrees with the prefix and ends inside it.
  const Key shortKey = MakeKey({Num("1")});
  EXPECT_LT(CompareKeyWithParts(shortKey.bytes.data(), 1, full.bytes.data(), 2, 1, own.bytes.data()), 0);
  EXPECT_LT(CompareKeyWithParts(full.bytes.data(), 0, full.bytes.data(), 1, 0, own.bytes.data()), 0);
  // (2) against (1,"a",3) sorts after it: the first subscript decides first.
  const Key later = MakeKey({Num("2")});
  EXPECT_GT(CompareKeyWithParts(later.bytes.data(), 1, full.bytes.data(), 2, 1, own.bytes.data()), 0);
  // (1,"a",3) against (1,"a") + (3), and against (1,"a") + nothing.
  const Key same = MakeKey({Num("1"), Str("a"), Num("3")});
  EXPECT_EQ(CompareKeyWithParts(same.bytes.data(), 3, full.bytes.data(), 2, 1, own.bytes.data()), 0);
  EXPECT_GT(CompareKeyWithParts(same.bytes.data(), 3, full.bytes.data(), 2, 0, own.bytes.data()), 0);
  // p = 0: the own subscripts alone.
  EXPECT_EQ(CompareKeyWithParts(own.bytes.data(), 1, full.bytes.data(), 0, 1, own.bytes.data()), 0);
}

TEST_F(EncodedKeyTest, ConcatenateKeysJoinsPrefixAndOwnSubscripts) {
  const Key a = MakeKey({Num("1"), Str("abc"), Num("-.5"), Str("")});
  const Key b = MakeKey({Num("1E+300"), Str("z")});
  uint8_t out[kKeyBufferSize];
  std::memset(out, 0xEE, sizeof out);
  // Two of a, then both of b.
  int32_t n = ConcatenateKeys(a.bytes.data(), 2, b.bytes.data(), 2, out);
  EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(MakeKey({Num("1"), Str("abc"), Num("1E+300"), Str("z")}).bytes));
  EXPECT_EQ(out[n], 0xEE);
  // No keyB: the subscripts that follow the first nA in keyA.
  n = ConcatenateKeys(a.bytes.data(), 1, nullptr, 2, out);
  EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(MakeKey({Num("1"), Str("abc"), Num("-.5")}).bytes));
  n = ConcatenateKeys(a.bytes.data(), 0, b.bytes.data(), 1, out);
  EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(MakeKey({Num("1E+300")}).bytes));
  n = ConcatenateKeys(a.bytes.data(), 4, b.bytes.data(), 0, out);
  EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(a.bytes));
  EXPECT_EQ(ConcatenateKeys(a.bytes.data(), 0, nullptr, 0, out), 0);
  ExpectRaise([&] { ConcatenateKeys(a.bytes.data(), 64, nullptr, 0, out); }, ZErrorCode::Database,
              place::KeyTooManySubscripts);
}

// The kind, namespace, name and subscripts of a ReferenceValue.
struct ReferenceParts {
  int32_t kind;
  const ORXValue* nameSpace;
  const ORXValue* name;
  std::vector<std::string> subscripts;  // Describe of each
};

ReferenceParts ReadReference(const ORXValue* ref) {
  ReferenceParts r{};
  EXPECT_EQ(Head(ref), kHeadReference);
  std::memcpy(&r.kind, ValueBytes(ref) + reference::kKind, 4);
  std::memcpy(&r.nameSpace, ValueBytes(ref) + reference::kNamespace, sizeof r.nameSpace);
  std::memcpy(&r.name, ValueBytes(ref) + reference::kName, sizeof r.name);
  for (int32_t i = 0; i < ReferenceSubscriptCount(ref); ++i) {
    r.subscripts.push_back(Describe(ReferenceSubscript(ref, i)));
  }
  return r;
}

TEST_F(EncodedKeyTest, KeysTurnBackIntoGlobalReferences) {
  const Key full = MakeKey({Num("1"), Str(""), Num("1E+12"), Num("-.5")});
  const Key own = MakeKey({Str("x\xFF"), Num("9223372036854775807")});

  ORXValue* ref = KeyToReference(full.bytes.data(), 4);
  ReferenceParts r = ReadReference(ref);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.nameSpace, nullptr);
  EXPECT_EQ(r.name, nullptr);
  EXPECT_EQ(r.subscripts, (std::vector<std::string>{"int32:1", "string:\"\"", "int64:1000000000000",
                                                    "double:-.5 (-0.5)"}));

  ref = KeyPartsToReference(full.bytes.data(), 2, 2, own.bytes.data());
  r = ReadReference(ref);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.nameSpace, nullptr);
  EXPECT_EQ(r.name, nullptr);
  EXPECT_EQ(r.subscripts, (std::vector<std::string>{"int32:1", "string:\"\"", "string[2]:78 FF",
                                                    "int64:9223372036854775807"}));
  // The reference's own key is the key it was made from.
  uint8_t out[kKeyBufferSize];
  const int32_t n = EncodeReferenceKey(ref, out);
  Bytes joined(full.bytes.begin(), full.bytes.begin() + KeyLength(full.bytes.data(), 2));
  joined.insert(joined.end(), own.bytes.begin(), own.bytes.end());
  EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(joined));

  // No subscripts.
  r = ReadReference(KeyToReference(full.bytes.data(), 0));
  EXPECT_EQ(r.kind, 2);
  EXPECT_TRUE(r.subscripts.empty());
  // A count out of 0 to 63 is a damaged count.
  ExpectRaise([&] { KeyPartsToReference(full.bytes.data(), 4, 60, own.bytes.data()); }, ZErrorCode::Database,
              place::KeyTooManySubscripts);
  ExpectRaise([&] { KeyToReference(full.bytes.data(), 64); }, ZErrorCode::Database,
              place::KeyTooManySubscripts);
  ExpectRaise([&] { KeyPartsToReference(full.bytes.data(), -1, 2, own.bytes.data()); }, ZErrorCode::Database,
              place::KeyTooManySubscripts);
}

TEST_F(EncodedKeyTest, EncodeReferenceKeyEncodesEverySubscript) {
  const std::vector<tree_testing::Sub> subs = {1, "ab", 2.5, int64_t{-7000000000}, "", 600};
  ORXValue* ref = tree_testing::PushGlobalReference("G", subs);
  uint8_t out[kKeyBufferSize];
  const int32_t n = EncodeReferenceKey(ref, out);
  const Key expected = MakeKey({Num("1"), Str("ab"), Num("2.5"), Num("-7000000000"), Str(""), Num("600")});
  EXPECT_EQ(Hex(Bytes(out, out + n)), Hex(expected.bytes));
  EXPECT_EQ(KeyLength(out, 6), n);
  // And back: the reference made from the key has the same key.
  const ORXValue* again = KeyToReference(out, 6);
  uint8_t out2[kKeyBufferSize];
  EXPECT_EQ(Hex(Bytes(out2, out2 + EncodeReferenceKey(again, out2))), Hex(expected.bytes));
  // A reference without subscripts has the empty key.
  EXPECT_EQ(EncodeReferenceKey(tree_testing::PushGlobalReference("G", {}), out), 0);
  // 63 subscripts of the longest strings fill kMaxSubscripts * 252 bytes.
  std::vector<tree_testing::Sub> longest;
  for (int i = 0; i < kMaxSubscripts; ++i) {
    longest.emplace_back(std::string(250, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(EncodeReferenceKey(tree_testing::PushGlobalReference("G", longest), out),
            kMaxSubscripts * kMaxEncodedSubscript);
}

}  // namespace
}  // namespace orx
