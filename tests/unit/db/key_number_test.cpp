// key_number_test.cpp - the number encoders of encoded subscripts, the
// `encoded_int` table, DecodeNumberSubscript and CompareDoublesCollated.
//
// Checks exact bytes against a table, the collation order against a model of
// 12-digit canonic values over random numbers (replayable seed), the double
// encoder against the "%.12G" text rule, round trips through the decoder, and
// the fast paths of CompareDoublesCollated against a plain comparison of the
// encodings. Runs on the test's main thread, which owns the string stack;
// every test holds a StringStackGuard so its pushes are dropped when it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/rt_gbl_key.h"
#include "core/rt_gbl_key_encode.h"
#include "rt_error.h"
#include "rt_var.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using Bytes = std::vector<uint8_t>;
using tree_testing::Hex;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

// --- The numbers under test. ------------------------------------------------

enum class Kind { Int32, Int64, Double };

struct Number {
  Kind kind;
  int64_t integer;  // Int32 and Int64
  double real;      // Double
};

Number I32(int32_t v) { return {Kind::Int32, v, 0.0}; }
Number I64(int64_t v) { return {Kind::Int64, v, 0.0}; }
Number Dbl(double v) { return {Kind::Double, 0, v}; }

std::string Describe(const Number& x) {
  char buf[64];
  switch (x.kind) {
    case Kind::Int32:
      std::snprintf(buf, sizeof buf, "int32 %lld", static_cast<long long>(x.integer));
      break;
    case Kind::Int64:
      std::snprintf(buf, sizeof buf, "int64 %lld", static_cast<long long>(x.integer));
      break;
    case Kind::Double:
      std::snprintf(buf, sizeof buf, "double %.17G", x.real);
      break;
  }
  return buf;
}

// The body (header and digits) of x.
Bytes Body(const Number& x) {
  uint8_t out[kMaxNumberBody + 8];
  std::memset(out, 0xEE, sizeof out);
  int32_t n = 0;
  switch (x.kind) {
    case Kind::Int32:
      n = EncodeInt32Subscript(static_cast<int32_t>(x.integer), out);
      break;
    case Kind::Int64:
      n = EncodeInt64Subscript(x.integer, out);
      break;
    case Kind::Double:
      n = EncodeDoubleSubscript(x.real, out);
      break;
  }
  EXPECT_GE(n, 2) << Describe(x);
  EXPECT_LE(n, kMaxNumberBody) << Describe(x);
  // Nothing is written past the returned length.
  for (int32_t i = n; i < static_cast<int32_t>(sizeof out); ++i) {
    EXPECT_EQ(out[i], 0xEE) << Describe(x) << " wrote past its body at " << i;
  }
  return Bytes(out, out + n);
}

// The complete EncodedSubscript: length byte, then the body.
Bytes Whole(const Number& x) {
  const Bytes body = Body(x);
  Bytes whole(body.size() + 1);
  whole[0] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), whole.begin() + 1);
  return whole;
}

// Body order: memcmp over the shorter length, then the shorter first.
int CompareBodies(const Bytes& a, const Bytes& b) {
  const size_t common = std::min(a.size(), b.size());
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The format's invariants on any number body.
void ExpectValidBody(const Bytes& body, const std::string& what) {
  ASSERT_GE(body.size(), 2u) << what;
  if (body.size() == 2) {
    EXPECT_EQ(body, (Bytes{0x80, 0x00})) << what << ": a body without digits is zero";
    return;
  }
  EXPECT_NE(body[0], 0xFF) << what << ": a number never looks like a string";
  for (size_t i = 2; i < body.size(); ++i) {
    EXPECT_TRUE(body[i] >= '0' && body[i] <= '9') << what << ": digit " << i << " of " << Hex(body);
  }
  // A positive's last digit and a negative's (':' - d) are never '0'.
  EXPECT_NE(body.back(), '0') << what << ": last digit of " << Hex(body);
}

class KeyNumberTest : public ::testing::Test {
 protected:
  void SetUp() override { InitStringStack(); }
};

// --- Exact bytes. -----------------------------------------------------------

struct ByteCase {
  Number value;
  Bytes expected;  // length byte first
};

TEST_F(KeyNumberTest, EncodesExactBytes) {
  const ByteCase cases[] = {
      // Zero in every kind and sign.
      {I32(0), {0x02, 0x80, 0x00}},
      {I64(0), {0x02, 0x80, 0x00}},
      {Dbl(0.0), {0x02, 0x80, 0x00}},
      {Dbl(-0.0), {0x02, 0x80, 0x00}},
      // The integer rule: trailing zeros removed, E counts them.
      {I32(1), {0x03, 0x81, 0x41, 0x31}},
      {I32(10), {0x03, 0x81, 0x42, 0x31}},
      {I32(12), {0x04, 0x81, 0x42, 0x31, 0x32}},
      {I32(123), {0x05, 0x81, 0x43, 0x31, 0x32, 0x33}},
      {I32(1000000), {0x03, 0x81, 0x47, 0x31}},
      {I32(-1), {0x03, 0x01, 0x7B, 0x39}},
      {I32(-12), {0x04, 0x01, 0x7A, 0x38, 0x38}},
      {I32(-100), {0x03, 0x01, 0x79, 0x39}},
      {I64(-1), {0x03, 0x01, 0x7B, 0x39}},
      {I64(1000000000000), {0x03, 0x81, 0x4D, 0x31}},
      {I32(INT32_MIN),
       {0x0C, 0x01, 0x72, 0x37, 0x38, 0x35, 0x32, 0x35, 0x31, 0x36, 0x33, 0x35, 0x32}},
      {I32(INT32_MAX),
       {0x0C, 0x81, 0x4A, 0x32, 0x31, 0x34, 0x37, 0x34, 0x38, 0x33, 0x36, 0x34, 0x37}},
      {I64(INT64_MAX), {0x15, 0x81, 0x53, 0x39, 0x32, 0x32, 0x33, 0x33, 0x37, 0x32, 0x30, 0x33,
                        0x36, 0x38, 0x35, 0x34, 0x37, 0x37, 0x35, 0x38, 0x30, 0x37}},
      // |INT64_MIN| = 9223372036854775808, complemented.
      {I64(INT64_MIN), {0x15, 0x01, 0x69, 0x30, 0x37, 0x37, 0x36, 0x36, 0x32, 0x37, 0x39, 0x36,
                        0x33, 0x31, 0x34, 0x35, 0x32, 0x32, 0x34, 0x31, 0x39, 0x32}},
      // Doubles through their 12-digit text.
      {Dbl(0.5), {0x03, 0x81, 0x40, 0x35}},
      {Dbl(-0.5), {0x03, 0x01, 0x7C, 0x35}},
      {Dbl(1.5), {0x04, 0x81, 0x41, 0x31, 0x35}},
      {Dbl(1.5E-20), {0x04, 0x81, 0x2D, 0x31, 0x35}},
      {Dbl(0.00123), {0x07, 0x81, 0x40, 0x30, 0x30, 0x31, 0x32, 0x33}},
      {Dbl(-0.00123), {0x07, 0x01, 0x7C, 0x39, 0x39, 0x38, 0x37, 0x37}},
      {Dbl(1E+300), {0x03, 0x82, 0x6D, 0x31}},
      {Dbl(0.0001), {0x06, 0x81, 0x40, 0x30, 0x30, 0x30, 0x31}},
      {Dbl(0.00009), {0x03, 0x81, 0x3C, 0x39}},
      {Dbl(-0.12), {0x04, 0x01, 0x7C, 0x38, 0x38}},
      {Dbl(-0.1), {0x03, 0x01, 0x7C, 0x39}},
      {Dbl(-0.2), {0x03, 0x01, 0x7C, 0x38}},
      {Dbl(-0.19), {0x04, 0x01, 0x7C, 0x38, 0x31}},
      {Dbl(0.1 + 0.2), {0x03, 0x81, 0x40, 0x33}},
      // An integral double encodes as the equal integer.
      {I32(5), {0x03, 0x81, 0x41, 0x35}},
      {Dbl(5.0), {0x03, 0x81, 0x41, 0x35}},
      {Dbl(-100.0), {0x03, 0x01, 0x79, 0x39}},
      {Dbl(1E12), {0x03, 0x81, 0x4D, 0x31}},
      {Dbl(123456789012.0), {0x0E, 0x81, 0x4C, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                             0x39, 0x30, 0x31, 0x32}},
      {I64(123456789012), {0x0E, 0x81, 0x4C, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                           0x39, 0x30, 0x31, 0x32}},
      // Beyond 12 digits the double is rounded, the integer is not.
      {Dbl(1234567890123.0), {0x0E, 0x81, 0x4D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                              0x38, 0x39, 0x30, 0x31, 0x32}},
      {I64(1234567890123), {0x0F, 0x81, 0x4D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                            0x39, 0x30, 0x31, 0x32, 0x33}},
      // Exact ties at the 13th digit round to even, as "%.12G" does.
      {Dbl(123456789012.5), {0x0E, 0x81, 0x4C, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                             0x39, 0x30, 0x31, 0x32}},
      {Dbl(123456789013.5), {0x0E, 0x81, 0x4C, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                             0x39, 0x30, 0x31, 0x34}},
      // Rounding that moves the decimal exponent: 9.9999999999996E-5 is 1E-4.
      {Dbl(9.9999999999996E-5), {0x06, 0x81, 0x40, 0x30, 0x30, 0x30, 0x31}},
      {Dbl(999999999999.6), {0x03, 0x81, 0x4D, 0x31}},
      // The extremes of the double range.
      {Dbl(DBL_MAX), {0x0E, 0x82, 0x75, 0x31, 0x37, 0x39, 0x37, 0x36, 0x39, 0x33, 0x31, 0x33,
                      0x34, 0x38, 0x36}},
      {Dbl(DBL_MIN), {0x0E, 0x80, 0x0D, 0x32, 0x32, 0x32, 0x35, 0x30, 0x37, 0x33, 0x38, 0x35,
                      0x38, 0x35, 0x31}},
      // Below 1E-320 the exponent stays at -320 and zeros lead the digits.
      {Dbl(kDenormMin), {0x11, 0x80, 0x00, 0x30, 0x30, 0x30, 0x34, 0x39, 0x34, 0x30, 0x36, 0x35,
                         0x36, 0x34, 0x35, 0x38, 0x34, 0x31}},
      {Dbl(-kDenormMin), {0x11, 0x02, 0xBC, 0x39, 0x39, 0x39, 0x35, 0x30, 0x35, 0x39, 0x33,
                          0x34, 0x33, 0x35, 0x34, 0x31, 0x35, 0x39}},
      // 1E-320 is the subnormal 9.99988867183E-321: E is -320 itself.
      {Dbl(1E-320), {0x0E, 0x80, 0x00, 0x39, 0x39, 0x39, 0x39, 0x38, 0x38, 0x38, 0x36, 0x37,
                     0x31, 0x38, 0x33}},
      // Non-finite values get fixed places beyond every finite number.
      {Dbl(kInf), {0x03, 0x82, 0x76, 0x31}},
      {Dbl(-kInf), {0x03, 0x00, 0x46, 0x39}},
      {Dbl(kNaN), {0x03, 0x82, 0x77, 0x31}},
      {Dbl(-kNaN), {0x03, 0x00, 0x45, 0x39}},
  };
  for (const ByteCase& c : cases) {
    const Bytes got = Whole(c.value);
    EXPECT_EQ(Hex(got), Hex(c.expected)) << Describe(c.value);
    ExpectValidBody(Bytes(got.begin() + 1, got.end()), Describe(c.value));
  }
}

// --- encoded_int. -----------------------------------------------------------

static_assert(encoded_int.size() == 512);
static_assert(encoded_int[0][0] == 2 && encoded_int[0][1] == 0x80 && encoded_int[0][2] == 0x00);
static_assert(encoded_int[10][0] == 3 && encoded_int[10][1] == 0x81 && encoded_int[10][2] == 0x42 &&
              encoded_int[10][3] == '1');
static_assert(encoded_int[511][0] == 5 && encoded_int[511][2] == 0x43 && encoded_int[511][3] == '5' &&
              encoded_int[511][4] == '1' && encoded_int[511][5] == '1');

TEST_F(KeyNumberTest, EncodedIntTableMatchesTheInt32Encoder) {
  for (int32_t i = 0; i < 512; ++i) {
    const Bytes expected = Whole(I32(i));
    const uint8_t* entry = EncodedIntSubscript(i);
    ASSERT_EQ(entry, encoded_int[i]);
    const Bytes got(entry, entry + entry[0] + 1);
    EXPECT_EQ(Hex(got), Hex(expected)) << "encoded_int[" << i << "]";
  }
}

// --- Order. -----------------------------------------------------------------

TEST_F(KeyNumberTest, AscendingValuesHaveAscendingEncodings) {
  // Strictly ascending, mixed kinds.
  const Number ascending[] = {
      Dbl(-kNaN),         Dbl(-kInf),         Dbl(-DBL_MAX),       Dbl(-1E300),
      I64(INT64_MIN),     I64(INT64_MIN + 1), I64(-1000000000000), Dbl(-999999999999.0),
      I32(INT32_MIN),     I32(-1000),         Dbl(-999.5),         I32(-100),
      I32(-12),           Dbl(-11.5),         I32(-10),            I32(-1),
      Dbl(-0.2),          Dbl(-0.19),         Dbl(-0.12),          Dbl(-0.1),
      Dbl(-0.0001),       Dbl(-0.00009),      Dbl(-1E-300),        Dbl(-kDenormMin),
      I32(0),             Dbl(kDenormMin),    Dbl(2 * kDenormMin), Dbl(1E-320),
      Dbl(DBL_MIN),       Dbl(1E-300),        Dbl(1.5E-20),        Dbl(0.00009),
      Dbl(0.0001),        Dbl(0.00099),       Dbl(0.001),          Dbl(0.00123),
      Dbl(0.0123),        Dbl(0.05),          Dbl(0.1),            Dbl(0.5),
      I32(1),             Dbl(1.5),           I32(2),              I32(10),
      I32(12),            I32(100),           I32(511),            I32(512),
      I32(INT32_MAX),     I64(2147483648LL),  Dbl(999999999999.0), I64(1000000000000),
      I64(1000000000001), I64(INT64_MAX - 1), I64(INT64_MAX),      Dbl(9.5E18),
      Dbl(1E19),          Dbl(1E300),         Dbl(DBL_MAX),        Dbl(kInf),
      Dbl(kNaN),
  };
  const size_t count = sizeof ascending / sizeof ascending[0];
  std::vector<Bytes> bodies;
  for (const Number& x : ascending) bodies.push_back(Body(x));
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      EXPECT_LT(CompareBodies(bodies[i], bodies[j]), 0)
          << Describe(ascending[i]) << " [" << Hex(bodies[i]) << "] should sort before "
          << Describe(ascending[j]) << " [" << Hex(bodies[j]) << "]";
    }
  }
}

// The model: a number's canonic value as sign, significant digits (no
// leading or trailing zeros) and the exponent of 0.digits x 10^exponent.
// Integers keep every digit; doubles keep the 12 digits printf rounds to.
struct Canonic {
  int sign = 0;
  std::string digits;
  int exponent = 0;
};

Canonic CanonicOf(const Number& x) {
  Canonic c;
  if (x.kind != Kind::Double) {
    if (x.integer == 0) return c;
    c.sign = x.integer < 0 ? -1 : 1;
    const uint64_t magnitude = x.integer < 0 ? uint64_t{0} - static_cast<uint64_t>(x.integer)
                                             : static_cast<uint64_t>(x.integer);
    c.digits = std::to_string(magnitude);
    c.exponent = static_cast<int>(c.digits.size());
  } else {
    if (x.real == 0.0) return c;
    c.sign = x.real < 0 ? -1 : 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.11E", std::fabs(x.real));  // d.dddddddddddE+XX
    c.digits = std::string(1, buf[0]) + std::string(buf + 2, 11);
    c.exponent = std::atoi(buf + 14) + 1;
  }
  while (!c.digits.empty() && c.digits.back() == '0') c.digits.pop_back();
  return c;
}

int CompareCanonic(const Canonic& a, const Canonic& b) {
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  if (a.sign == 0) return 0;
  int magnitude;
  if (a.exponent != b.exponent) {
    magnitude = a.exponent < b.exponent ? -1 : 1;
  } else {
    const int c = a.digits.compare(b.digits);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return a.sign * magnitude;
}

uint32_t TestSeed() {
  // ORX_TEST_SEED replays the run a failure names.
  if (const char* env = std::getenv("ORX_TEST_SEED")) {
    return static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  }
  return 20240611u;
}

// A few thousand numbers of every kind, magnitude and sign, with many
// near-equal and equal-at-12-digits neighbours.
std::vector<Number> RandomNumbers(uint32_t seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto withRandomSign = [&](double v) { return uniform(0, 1) ? -v : v; };
  std::vector<Number> out;
  const int64_t extremes[] = {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1, 0, -1, 1};
  for (int64_t e : extremes) out.push_back(I64(e));
  for (int32_t e : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, -1, 1, 511, 512}) out.push_back(I32(e));
  for (int i = 0; i < 600; ++i) {
    out.push_back(I32(static_cast<int32_t>(uniform(INT32_MIN, INT32_MAX))));
    out.push_back(I32(static_cast<int32_t>(uniform(-2000, 2000))));
  }
  for (int i = 0; i < 600; ++i) {
    // A random digit count, then sometimes trailing zeros.
    const int digits = static_cast<int>(uniform(1, 18));
    int64_t v = uniform(1, 9);
    for (int d = 1; d < digits; ++d) v = v * 10 + uniform(0, 9);
    if (uniform(0, 3) == 0) v -= v % 1000;
    if (v == 0) v = 7;
    out.push_back(I64(uniform(0, 1) ? -v : v));
    out.push_back(I64(uniform(INT64_MIN, INT64_MAX)));
  }
  for (int i = 0; i < 1200; ++i) {
    const int e = static_cast<int>(uniform(-307, 307));
    const double x = withRandomSign(real(1.0, 10.0) * std::pow(10.0, e));
    out.push_back(Dbl(x));
    switch (uniform(0, 5)) {
      case 0:  // neighbours at or below the 12th digit
        out.push_back(Dbl(x * (1 + 1e-13)));
        out.push_back(Dbl(std::nextafter(x, 0.0)));
        break;
      case 1:  // neighbours just above it
        out.push_back(Dbl(x * (1 + 3e-12)));
        out.push_back(Dbl(x * (1 - 2e-11)));
        break;
      case 2:  // few digits, so that other draws hit the same value
        out.push_back(Dbl(withRandomSign(static_cast<double>(uniform(1, 20)) * std::pow(10.0, uniform(-6, 14)))));
        break;
      case 3: {  // an integral double and the equal integer
        const int64_t v = uniform(-999999999999999LL, 999999999999999LL);
        out.push_back(Dbl(static_cast<double>(v)));
        out.push_back(I64(v));
        break;
      }
      case 4:  // the plain form below 0.1 and the exponent form beside it
        out.push_back(Dbl(withRandomSign(real(1.0, 10.0) * std::pow(10.0, uniform(-6, -1)))));
        break;
      default:  // subnormal and near the smallest normal
        out.push_back(Dbl(withRandomSign(kDenormMin * static_cast<double>(uniform(1, 1LL << 52)))));
        break;
    }
  }
  return out;
}

TEST_F(KeyNumberTest, EncodingOrderIsTheOrderOfCanonicValues) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  const std::vector<Number> numbers = RandomNumbers(seed);
  std::vector<Bytes> bodies;
  std::vector<Canonic> canonic;
  for (const Number& x : numbers) {
    bodies.push_back(Body(x));
    canonic.push_back(CanonicOf(x));
    ExpectValidBody(bodies.back(), Describe(x));
  }
  std::vector<size_t> order(numbers.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return CompareBodies(bodies[a], bodies[b]) < 0; });
  int failures = 0;
  for (size_t k = 0; k + 1 < order.size() && failures < 20; ++k) {
    const size_t a = order[k];
    const size_t b = order[k + 1];
    const int byEncoding = CompareBodies(bodies[a], bodies[b]);
    const int byValue = CompareCanonic(canonic[a], canonic[b]);
    if (byEncoding != byValue) {
      ++failures;
      ADD_FAILURE() << Describe(numbers[a]) << " [" << Hex(bodies[a]) << "] against "
                    << Describe(numbers[b]) << " [" << Hex(bodies[b]) << "]: encodings "
                    << byEncoding << ", canonic values " << byValue;
    }
  }
}

// The double encoder against the "%.12G" text rule read literally.
Bytes BodyFromTwelveDigitText(double x) {
  if (x == 0.0) return {0x80, 0x00};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12G", std::fabs(x));
  std::string t = buf;
  int exponentPart = 0;
  const size_t e = t.find('E');
  if (e != std::string::npos) {
    exponentPart = std::atoi(t.c_str() + e + 1);
    t.resize(e);
  }
  size_t lead = 0;
  while (lead < t.size() && t[lead] == '0') ++lead;
  t.erase(0, lead);
  std::string d;
  int exponent;
  const size_t point = t.find('.');
  if (point != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    const int after = static_cast<int>(t.size() - point - 1);
    d = t.substr(0, point) + t.substr(point + 1);
    exponent = exponentPart + static_cast<int>(d.size()) - after;
  } else {
    int trailing = 0;
    while (t.back() == '0') {
      t.pop_back();
      ++trailing;
    }
    d = t;
    exponent = exponentPart + static_cast<int>(d.size()) + trailing;
  }
  if (exponent < -320) {  // the subnormal form: zeros lead, the exponent stays at -320
    d = std::string(static_cast<size_t>(-320 - exponent), '0') + d;
    exponent = -320;
  }
  const bool negative = x < 0;
  const int header = negative ? 380 - exponent : 0x8000 | (320 + exponent);
  Bytes body{static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header & 0xFF)};
  for (size_t i = 0; i < d.size(); ++i) {
    const int digit = d[i] - '0';
    if (!negative) body.push_back(static_cast<uint8_t>(d[i]));
    else body.push_back(static_cast<uint8_t>(i + 1 < d.size() ? '9' - digit : ':' - digit));
  }
  return body;
}

TEST_F(KeyNumberTest, DoubleEncodingFollowsTheTwelveDigitText) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  std::vector<double> values = {0.5,   -0.5,  1.5E-20, 0.00123, 0.0001,   0.00009,         1E12,
                                1E11,  1E-5,  1E-4,    0.1,     0.1 + 0.2, 2.0 / 3.0,       DBL_MAX,
                                DBL_MIN, kDenormMin, 1E-320, 123456789012.5, 123456789013.5,
                                1234567890.125, 9.9999999999996E-5, 0.099999999999996};
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 3000; ++i) {
    // Random bit patterns cover every exponent, subnormals included.
    const uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) values.push_back(x);
    // Exact ties at the 13th significant digit (x.5 and x.xxx5 are exact
    // in binary when the integer part is small enough).
    const int64_t twelve = std::uniform_int_distribution<int64_t>(100000000000LL, 999999999999LL)(rng);
    values.push_back(static_cast<double>(twelve) + 0.5);
    values.push_back(-(static_cast<double>(twelve / 100) + 0.125));
    values.push_back(std::uniform_real_distribution<double>(-1.0, 1.0)(rng) *
                     std::pow(10.0, std::uniform_int_distribution<int>(-8, 14)(rng)));
  }
  int failures = 0;
  for (double x : values) {
    const Bytes expected = BodyFromTwelveDigitText(x);
    const Bytes got = Body(Dbl(x));
    if (got != expected && ++failures <= 20) {
      ADD_FAILURE() << Describe(Dbl(x)) << ": got [" << Hex(got) << "], the text rule gives ["
                    << Hex(expected) << "]";
    }
  }
}

// --- Decoding. --------------------------------------------------------------

// Whether 0.digits x 10^exponent is an integer within int64.
bool IsInt64Canonic(const Canonic& c) {
  if (c.sign == 0) return true;
  if (c.exponent < static_cast<int>(c.digits.size()) || c.exponent > 19) return false;
  const std::string text = c.digits + std::string(c.exponent - c.digits.size(), '0');
  if (text.size() < 19) return true;
  return text <= (c.sign < 0 ? "9223372036854775808" : "9223372036854775807");
}

std::string TwelveDigits(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.11E", x);
  return buf;
}

const ORXValue* Decode(const Bytes& whole) { return DecodeNumberSubscript(whole.data()); }

struct RoundTripCase {
  Number value;
  Kind kind;         // kind of the decoded value
  int64_t integer;   // expected integer (integer kinds)
  double real;       // expected double (Double)
  bool exact;        // the double comes back bit for bit, else at 12 digits
};

TEST_F(KeyNumberTest, DecodesToTheRightKindAndValue) {
  StringStackGuard guard;
  const RoundTripCase cases[] = {
      {I32(0), Kind::Int32, 0, 0, true},
      {I32(1), Kind::Int32, 1, 0, true},
      {I32(-1), Kind::Int32, -1, 0, true},
      {I32(511), Kind::Int32, 511, 0, true},
      {I32(-1000000), Kind::Int32, -1000000, 0, true},
      {I32(INT32_MAX), Kind::Int32, INT32_MAX, 0, true},
      {I32(INT32_MIN), Kind::Int32, INT32_MIN, 0, true},
      {I64(2147483647), Kind::Int32, 2147483647, 0, true},
      {I64(2147483648LL), Kind::Int64, 2147483648LL, 0, true},
      {I64(-2147483649LL), Kind::Int64, -2147483649LL, 0, true},
      {I64(1000000000000000000LL), Kind::Int64, 1000000000000000000LL, 0, true},
      {I64(-9000000000000000000LL), Kind::Int64, -9000000000000000000LL, 0, true},
      {I64(INT64_MAX), Kind::Int64, INT64_MAX, 0, true},
      {I64(INT64_MIN), Kind::Int64, INT64_MIN, 0, true},
      // Integral doubles decode as the equal integer while it fits.
      {Dbl(0.0), Kind::Int32, 0, 0, true},
      {Dbl(-0.0), Kind::Int32, 0, 0, true},
      {Dbl(5.0), Kind::Int32, 5, 0, true},
      {Dbl(-100.0), Kind::Int32, -100, 0, true},
      {Dbl(9.2E18), Kind::Int64, 9200000000000000000LL, 0, true},
      {Dbl(1234567890123.0), Kind::Int64, 1234567890120LL, 0, true},
      // ... and as doubles beyond 64 bits or below 1.
      {Dbl(9.5E18), Kind::Double, 0, 9.5E18, true},
      {Dbl(-9.5E18), Kind::Double, 0, -9.5E18, true},
      {Dbl(1E19), Kind::Double, 0, 1E19, true},
      {Dbl(0.5), Kind::Double, 0, 0.5, true},
      {Dbl(-0.5), Kind::Double, 0, -0.5, true},
      {Dbl(1.5), Kind::Double, 0, 1.5, true},
      {Dbl(0.0001), Kind::Double, 0, 0.0001, true},
      {Dbl(0.00009), Kind::Double, 0, 0.00009, true},
      {Dbl(1E300), Kind::Double, 0, 1E300, false},
      {Dbl(1E-300), Kind::Double, 0, 1E-300, false},
      {Dbl(kDenormMin), Kind::Double, 0, kDenormMin, true},
      {Dbl(-kDenormMin), Kind::Double, 0, -kDenormMin, true},
      {Dbl(kInf), Kind::Double, 0, kInf, true},
      {Dbl(-kInf), Kind::Double, 0, -kInf, true},
  };
  for (const RoundTripCase& c : cases) {
    const ORXValue* v = Decode(Whole(c.value));
    switch (c.kind) {
      case Kind::Int32:
        ASSERT_TRUE(IsInt32(v)) << Describe(c.value) << " head " << Head(v);
        EXPECT_EQ(Int32Of(v), c.integer) << Describe(c.value);
        break;
      case Kind::Int64:
        ASSERT_TRUE(IsInt64(v)) << Describe(c.value) << " head " << Head(v);
        EXPECT_EQ(Int64Of(v), c.integer) << Describe(c.value);
        break;
      case Kind::Double:
        ASSERT_TRUE(IsDouble(v)) << Describe(c.value) << " head " << Head(v);
        if (c.exact) {
          EXPECT_EQ(DoubleOf(v), c.real) << Describe(c.value);
        } else {
          EXPECT_EQ(TwelveDigits(DoubleOf(v)), TwelveDigits(c.real)) << Describe(c.value);
        }
        break;
    }
  }
}


TEST_F(KeyNumberTest, RandomNumbersRoundTrip) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  int failures = 0;
  for (const Number& x : RandomNumbers(seed)) {
    StringStackGuard guard;
    const Bytes whole = Whole(x);
    const ORXValue* v = Decode(whole);
    bool ok;
    if (x.kind != Kind::Double) {
      // Integers come back exactly, as an int32 exactly when they fit one.
      const bool fitsInt32 = x.integer >= INT32_MIN && x.integer <= INT32_MAX;
      ok = (fitsInt32 ? IsInt32(v) : IsInt64(v)) && IntegerOf(v) == x.integer;
    } else {
      // Doubles come back equal at 12 digits, in a kind that encodes alike.
      // An integer exactly when the 12-digit value is an integer within int64.
      ok = IsNumber(v) && TwelveDigits(NumberAsDouble(v)) == TwelveDigits(x.real == 0 ? 0.0 : x.real);
      ok = ok && IsInteger(v) == IsInt64Canonic(CanonicOf(x));
    }
    // Either way the decoded number encodes as the original.
    Bytes again;
    if (IsInt32(v)) again = Whole(I32(Int32Of(v)));
    else if (IsInt64(v)) again = Whole(I64(Int64Of(v)));
    else if (IsDouble(v)) again = Whole(Dbl(DoubleOf(v)));
    ok = ok && again == whole;
    if (!ok && ++failures <= 20) {
      ADD_FAILURE() << Describe(x) << " [" << Hex(whole) << "] decoded to head " << Head(v)
                    << " re-encoded [" << Hex(again) << "]";
    }
  }
}

TEST_F(KeyNumberTest, DecodesTwelveDigitValuesNearTheLowEnd) {
  // 10^(E - n) below 10^-308 does not collapse to zero.
  StringStackGuard guard;
  for (double x : {1.23456789012E-300, -9.87654321098E-306, 1E-306, 2.2250738585072E-308,
                   4.94065645841E-320, 1.5E-323}) {
    const ORXValue* v = Decode(Whole(Dbl(x)));
    ASSERT_TRUE(IsDouble(v)) << x;
    EXPECT_EQ(TwelveDigits(DoubleOf(v)), TwelveDigits(x));
  }
}

TEST_F(KeyNumberTest, DecodeWithAFullStringStackRaisesStringStack) {
  StringStackGuard guard;
  const Bytes whole = Whole(I32(12));
  // Leave 5 bytes: an int32 image needs 6.
  StringStackAlloc(static_cast<size_t>(gStringStack.limit - gStringStack.top) - 5);
  const StringStackMark before = MarkStringStack();
  EXPECT_THROW(DecodeNumberSubscript(whole.data()), mexception);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::StringStack));
  EXPECT_STREQ(GetErrorState().place, "rt_var*263");
  EXPECT_EQ(MarkStringStack(), before);
}

// --- CompareDoublesCollated. ------------------------------------------------

struct CompareCase {
  double a;
  double b;
  int expected;  // sign
};

TEST_F(KeyNumberTest, ComparesDoublesAtTwelveDigits) {
  const CompareCase cases[] = {
      {0.1 + 0.2, 0.3, 0},
      {1E12, 1E12 + 0.1, 0},
      {1.5, 2.0, -1},
      {2.0, 1.5, 1},
      {0.0, -0.0, 0},
      {-0.12, -0.1, -1},
      {-0.2, -0.19, -1},
      {0.00009, 0.0001, -1},
      {1.000000000001, 1.0, 0},  // 13 significant digits: rounds to 1
      {1.00000000001, 1.0, 1},
      {-1.00000000001, -1.0, -1},
      {123456789012.5, 123456789012.0, 0},
      {123456789013.5, 123456789014.0, 0},
      {-5.0, 3.0, -1},
      {0.0, -1E-300, 1},
      {kDenormMin, 0.0, 1},
      {-kDenormMin, -0.0, -1},
      {kDenormMin, 2 * kDenormMin, -1},
      {1E-320, DBL_MIN, -1},
      {-kInf, -DBL_MAX, -1},
      {kInf, DBL_MAX, 1},
      {kInf, kInf, 0},
      {kNaN, kInf, 1},
      {kNaN, kNaN, 0},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(Sign(CompareDoublesCollated(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareDoublesCollated(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST_F(KeyNumberTest, CompareDoublesCollatedIsTheOrderOfTheEncodings) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("replay with ORX_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Relative distances around the 12-digit resolution, both sides of the
  // shortcut's 2E-11 bound.
  const double distances[] = {0, 1e-15, 1e-13, 1e-12, 5e-12, 9e-12, 1e-11, 1.5e-11,
                              2e-11, 2.1e-11, 3e-11, 1e-10, 1e-6, 0.5, 3};
  int failures = 0;
  for (int i = 0; i < 4000; ++i) {
    const int e = std::uniform_int_distribution<int>(-300, 300)(rng);
    double a = std::uniform_real_distribution<double>(1.0, 10.0)(rng) * std::pow(10.0, e);
    if (rng() & 1) a = -a;
    const double d = distances[rng() % (sizeof distances / sizeof distances[0])];
    double b = (rng() & 1) ? a * (1 + d) : a * (1 - d);
    if (i % 50 == 0) b = -b;
    const int expected = CompareBodies(Body(Dbl(a)), Body(Dbl(b)));
    const int got = Sign(CompareDoublesCollated(a, b));
    if (got != expected && ++failures <= 20) {
      ADD_FAILURE() << Describe(Dbl(a)) << " vs " << Describe(Dbl(b)) << ": compare gives " << got
                    << ", the encodings " << expected;
    }
  }
}

}  // namespace
}  // namespace orx
