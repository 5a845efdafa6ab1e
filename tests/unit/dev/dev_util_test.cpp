// dev_util_test.cpp - the READ terminator matcher (fixed cases, then every
// byte of random inputs against a brute-force suffix check) and the time-out
// deadline on a fake clock (no test waits on the real one).
#include "dev/rt_dev_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace orx {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

std::vector<std::string_view> Views(const std::vector<std::string>& strings) {
  return std::vector<std::string_view>(strings.begin(), strings.end());
}

// The reference: the longest terminator the input ends with (first on a tie
// of lengths), by comparing every terminator with the input's tail.
TerminatorMatch BruteForceSuffix(std::string_view input, const std::vector<std::string>& terminators) {
  TerminatorMatch best;
  for (size_t i = 0; i < terminators.size(); ++i) {
    const std::string& t = terminators[i];
    if (t.empty() || t.size() > input.size()) continue;
    if (input.substr(input.size() - t.size()) == t && t.size() > best.length) {
      best.index = static_cast<int>(i);
      best.length = t.size();
    }
  }
  return best;
}

// The reference for a whole buffer: the first prefix that ends with one.
TerminatorPosition BruteForceFind(std::string_view buffer, const std::vector<std::string>& terminators) {
  for (size_t end = 1; end <= buffer.size(); ++end) {
    TerminatorMatch m = BruteForceSuffix(buffer.substr(0, end), terminators);
    if (m.Found()) return TerminatorPosition{m, end - m.length, end};
  }
  return TerminatorPosition{TerminatorMatch{}, buffer.size(), buffer.size()};
}

struct FindCase {
  const char* what;
  std::vector<std::string> terminators;
  std::string input;
  int index;     // -1: not found
  size_t start;  // data length before the terminator (buffer size when not found)
};

TEST(TerminatorMatcherTest, FindsTheFirstTerminatorOfABuffer) {
  const std::vector<FindCase> cases = {
      // A mismatching byte is compared again from the fallen-back position.
      {"ab after a", {"ab"}, "aab", 0, 1},
      {"ab inside x a a b y", {"ab"}, "xaaby", 0, 2},
      {"CR LF after CR", {"\r\n"}, "A\r\r\n", 0, 2},
      {"CR LF plain", {"\r\n"}, "AB\r\nC", 0, 2},
      {"lone CR kept in data", {"\r\n"}, "A\rB\r\n", 0, 3},
      {"fallback to a border of two", {"abac"}, "ababac", 0, 2},
      {"fallback through several borders", {"aabaab"}, "aabaaabaab", 0, 4},
      {"aaab needs the third a", {"aaab"}, "aaaaab", 0, 2},
      {"self-overlapping, first occurrence", {"aa"}, "aaa", 0, 0},
      {"abab in ababab", {"abab"}, "xababab", 0, 1},
      {"not present", {"abc"}, "ababab", -1, 6},
      {"terminator longer than input", {"abcd"}, "abc", -1, 3},
      {"empty input", {"\n"}, "", -1, 0},
      {"empty input, no terminators", {}, "", -1, 0},
      {"no terminators never match", {}, "abc\r\n", -1, 5},
      {"an empty terminator never matches", {""}, "abc", -1, 3},
      {"empty beside a real one", {"", "b"}, "ab", 1, 1},
      // Several terminators: the earliest end wins, then the longest.
      {"LF alone", {"\n", "\r\n"}, "ab\nc", 0, 2},
      {"CR LF beats LF at the same byte", {"\n", "\r\n"}, "ab\r\n", 1, 2},
      {"same, other order", {"\r\n", "\n"}, "ab\r\n", 0, 2},
      {"suffix terminators, longest wins", {"yz", "xyz"}, "axyz", 1, 1},
      {"earlier end wins over longer", {"bcd", "b"}, "abcd", 1, 1},
      {"different lengths, later one first in input", {"long", "x"}, "lonx", 1, 3},
      // A terminator that is a prefix of another completes first.
      {"prefix completes first", {"ab", "a"}, "ab", 1, 0},
      {"prefix completes first, other order", {"a", "ab"}, "ab", 0, 0},
      {"inner terminator hides the outer", {"abc", "ab"}, "abc", 1, 0},
      {"equal terminators: first wins", {"b", "b"}, "ab", 0, 1},
      // Bytes above 127 and NUL are ordinary bytes.
      {"high bytes and NUL", {std::string("\xff\0", 2)}, std::string("a\xff\xff\0z", 5), 0, 2},
      {"byte 0x80 is not a", {"\x80"}, "a\x80", 0, 1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string_view> views = Views(c.terminators);
    TerminatorPosition pos = FindTerminator(c.input, views);
    EXPECT_EQ(pos.match.index, c.index);
    EXPECT_EQ(pos.start, c.start);
    const size_t expectedEnd = c.index < 0 ? c.input.size() : c.start + c.terminators[c.index].size();
    EXPECT_EQ(pos.end, expectedEnd);
    EXPECT_EQ(pos.match.length, c.index < 0 ? 0u : c.terminators[c.index].size());
    // The table itself agrees with the brute-force reference.
    TerminatorPosition ref = BruteForceFind(c.input, c.terminators);
    EXPECT_EQ(ref.match.index, c.index);
    EXPECT_EQ(ref.start, c.start);
  }
}

TEST(TerminatorMatcherTest, SingleTerminatorOverloadsAgree) {
  TerminatorPosition pos = FindTerminator("A\r\r\nB", "\r\n");
  EXPECT_EQ(pos.match.index, 0);
  EXPECT_EQ(pos.start, 2u);
  EXPECT_EQ(pos.end, 4u);

  TerminatorMatcher m("ab");
  EXPECT_FALSE(m.Empty());
  EXPECT_EQ(m.LongestLength(), 2u);
  EXPECT_FALSE(m.Feed('a').Found());
  EXPECT_FALSE(m.Feed('a').Found());
  TerminatorMatch hit = m.Feed('b');
  EXPECT_EQ(hit.index, 0);
  EXPECT_EQ(hit.length, 2u);
}

TEST(TerminatorMatcherTest, EmptySetsAreEmpty) {
  EXPECT_TRUE(TerminatorMatcher().Empty());
  EXPECT_TRUE(TerminatorMatcher("").Empty());
  EXPECT_TRUE(TerminatorMatcher({"", ""}).Empty());
  EXPECT_FALSE(TerminatorMatcher({"", "xy", "z"}).Empty());
  EXPECT_EQ(TerminatorMatcher({"", "xy", "z"}).LongestLength(), 2u);
  TerminatorMatcher none;
  for (unsigned char b : std::string("abc\r\n\0", 6)) EXPECT_FALSE(none.Feed(b).Found());
}

TEST(TerminatorMatcherTest, GoesOnAfterAMatchAndFindsOverlaps) {
  // Without Reset the matcher keeps reading: "aa" ends the input after the
  // 2nd, 3rd and 4th a; "aba" after bytes 3 and 5 of "ababa".
  TerminatorMatcher aa("aa");
  const bool expectAa[] = {false, true, true, true};
  for (bool expected : expectAa) EXPECT_EQ(aa.Feed('a').Found(), expected);

  TerminatorMatcher aba("aba");
  const std::string input = "ababa";
  const bool expectAba[] = {false, false, true, false, true};
  for (size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(aba.Feed(static_cast<unsigned char>(input[i])).Found(), expectAba[i]) << i;
  }
}

TEST(TerminatorMatcherTest, ResetForgetsThePreviousRead) {
  TerminatorMatcher m({"ab", "\r\n"});
  EXPECT_FALSE(m.Feed('a').Found());
  m.Reset();
  EXPECT_FALSE(m.Feed('b').Found());  // the a belonged to the last READ
  EXPECT_FALSE(m.Feed('\r').Found());
  m.Reset();
  EXPECT_FALSE(m.Feed('\n').Found());
  // A fully matched state is forgotten too.
  EXPECT_FALSE(m.Feed('a').Found());
  EXPECT_TRUE(m.Feed('b').Found());
  m.Reset();
  EXPECT_FALSE(m.Feed('b').Found());
}

TEST(TerminatorMatcherTest, ScanCarriesAMatchAcrossChunks) {
  // A terminator split between two buffer loads (or two store nodes).
  TerminatorMatcher m("\r\n");
  size_t consumed = 99;
  EXPECT_FALSE(m.Scan("xy\r", &consumed).Found());
  EXPECT_EQ(consumed, 3u);
  TerminatorMatch hit = m.Scan("\nrest", &consumed);
  EXPECT_EQ(hit.index, 0);
  EXPECT_EQ(consumed, 1u);

  // Scan stops at the completing byte and leaves the rest for later.
  TerminatorMatcher bar("|");
  EXPECT_TRUE(bar.Scan("ab|c", &consumed).Found());
  EXPECT_EQ(consumed, 3u);
  EXPECT_FALSE(bar.Scan("cd", &consumed).Found());
  EXPECT_EQ(consumed, 2u);
  EXPECT_TRUE(bar.Scan("|", &consumed).Found());
  EXPECT_EQ(consumed, 1u);

  // An empty chunk takes nothing and finds nothing.
  EXPECT_FALSE(bar.Scan("", &consumed).Found());
  EXPECT_EQ(consumed, 0u);
}

// Random terminator sets over a small alphabet (so that partial matches,
// overlaps and shared suffixes are frequent), checked byte by byte against
// the brute-force suffix test, then as whole buffers and in random chunks.
TEST(TerminatorMatcherTest, AgreesWithBruteForceOnRandomInputs) {
  std::mt19937 rng(20261217u);
  const std::string alphabets[] = {"ab", "abc", std::string("\r\n\0\xff", 4)};
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const std::string& alphabet = alphabets[pick(3)];
    std::vector<std::string> terminators(pick(4));  // 0 to 3 terminators
    for (std::string& t : terminators) {
      t.resize(pick(6));  // 0 to 5 bytes
      for (char& c : t) c = alphabet[pick(alphabet.size())];
    }
    std::string input(pick(40), '\0');
    for (char& c : input) c = alphabet[pick(alphabet.size())];
    const std::vector<std::string_view> views = Views(terminators);

    // Every byte, including those after a match (no Reset).
    TerminatorMatcher m(views);
    for (size_t i = 0; i < input.size(); ++i) {
      TerminatorMatch got = m.Feed(static_cast<unsigned char>(input[i]));
      TerminatorMatch want = BruteForceSuffix(std::string_view(input).substr(0, i + 1), terminators);
      ASSERT_EQ(got.index, want.index) << "byte " << i;
      ASSERT_EQ(got.length, want.length) << "byte " << i;
    }

    // The whole buffer.
    TerminatorPosition want = BruteForceFind(input, terminators);
    TerminatorPosition got = FindTerminator(input, views);
    ASSERT_EQ(got.match.index, want.match.index);
    ASSERT_EQ(got.start, want.start);
    ASSERT_EQ(got.end, want.end);

    // The same input cut into random chunks gives the same first end.
    TerminatorMatcher chunked(views);
    size_t offset = 0;
    TerminatorMatch hit;
    while (offset < input.size() && !hit.Found()) {
      const size_t len = 1 + pick(std::min<size_t>(7, input.size() - offset));
      size_t consumed = 0;
      hit = chunked.Scan(std::string_view(input).substr(offset, len), &consumed);
      ASSERT_LE(consumed, len);
      offset += consumed;
    }
    ASSERT_EQ(hit.index, want.match.index);
    ASSERT_EQ(offset, want.end);
  }
}

// ---- Deadline -------------------------------------------------------------

int64_t gFakeNow = 0;
int64_t FakeClock() { return gFakeNow; }

TEST(DeadlineTest, SecondsToMillisTruncatesAndSaturates) {
  struct Case {
    double seconds;
    int64_t ms;
  };
  const Case cases[] = {
      {2.0, 2000},
      {0.5, 500},
      {0.0004, 0},
      {-0.0004, 0},
      {-1.0, -1000},
      {1.9999, 1999},
      {-1.9999, -1999},
      {1e12, 1000000000000000},
      {2147483.648, 2147483648},  // past int32: kept whole in 64 bits
      {1e16, kInt64Max},          // 1e19 ms does not fit int64
      {1e300, kInt64Max},
      {-1e300, kInt64Min},
      {std::numeric_limits<double>::infinity(), kInt64Max},
      {-std::numeric_limits<double>::infinity(), kInt64Min},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsToMillis(c.seconds), c.ms) << c.seconds;
  }

  struct WholeCase {
    int64_t seconds;
    int64_t ms;
  };
  const WholeCase wholeCases[] = {
      {0, 0},
      {2, 2000},
      {-1, -1000},
      {2147484, 2147484000},  // wraps in 32 bits, not here
      {9223372036854775, 9223372036854775000},
      {9223372036854776, kInt64Max},
      {-9223372036854776, kInt64Min},
      {kInt64Max, kInt64Max},
      {kInt64Min, kInt64Min},
  };
  for (const WholeCase& c : wholeCases) {
    EXPECT_EQ(WholeSecondsToMillis(c.seconds), c.ms) << c.seconds;
  }
}

TEST(DeadlineTest, SaturateToInt32ClampsBothEnds) {
  const int64_t in[] = {0, -1, kInt32Max, int64_t{kInt32Max} + 1, kInt32Min, int64_t{kInt32Min} - 1,
                        kInt64Max, kInt64Min, 4294967296};
  const int32_t out[] = {0, -1, kInt32Max, kInt32Max, kInt32Min, kInt32Min, kInt32Max, kInt32Min, kInt32Max};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(SaturateToInt32(in[i]), out[i]) << in[i];
}

TEST(DeadlineTest, ZeroOrNegativeHasAlreadyPassed) {
  const int64_t starts[] = {0, 1000, -5000, kInt64Max, kInt64Min};
  const int64_t counts[] = {0, -1, -1000, kInt64Min};
  for (int64_t start : starts) {
    for (int64_t ms : counts) {
      gFakeNow = start;
      Deadline d = Deadline::AfterMillis(ms, FakeClock);
      EXPECT_FALSE(d.IsNever());
      EXPECT_TRUE(d.Expired()) << start << " " << ms;
      EXPECT_EQ(d.RemainingMillis(), 0) << start << " " << ms;
    }
  }
  gFakeNow = 1000;
  EXPECT_TRUE(Deadline::AfterSeconds(0.0004, FakeClock).Expired());
  EXPECT_TRUE(Deadline::AfterSeconds(-1.0, FakeClock).Expired());
  EXPECT_TRUE(Deadline::AfterSeconds(std::nan(""), FakeClock).Expired());
  EXPECT_TRUE(Deadline::AfterWholeSeconds(0, FakeClock).Expired());
}

TEST(DeadlineTest, RunsOutWhenTheClockReachesIt) {
  gFakeNow = 100;
  Deadline d = Deadline::AfterMillis(50, FakeClock);  // reads the clock now
  gFakeNow = 100;
  EXPECT_FALSE(d.Expired());
  EXPECT_EQ(d.RemainingMillis(), 50);
  gFakeNow = 149;
  EXPECT_FALSE(d.Expired());
  EXPECT_EQ(d.RemainingMillis(), 1);
  gFakeNow = 150;
  EXPECT_TRUE(d.Expired());
  EXPECT_EQ(d.RemainingMillis(), 0);
  gFakeNow = 10000;
  EXPECT_TRUE(d.Expired());
  EXPECT_EQ(d.RemainingMillis(), 0);

  gFakeNow = -20;  // the clock's origin is arbitrary
  Deadline s = Deadline::AfterSeconds(1.5, FakeClock);
  gFakeNow = 1479;
  EXPECT_FALSE(s.Expired());
  EXPECT_EQ(s.RemainingMillis(), 1);
  gFakeNow = 1480;
  EXPECT_TRUE(s.Expired());

  gFakeNow = 0;
  Deadline w = Deadline::AfterWholeSeconds(2, FakeClock);
  gFakeNow = 1999;
  EXPECT_FALSE(w.Expired());
  gFakeNow = 2000;
  EXPECT_TRUE(w.Expired());
}

TEST(DeadlineTest, HugeTimeOutsNeitherWrapNorPass) {
  // Three billion ms wraps to a negative int32; 1e12 s overflows int64 ms
  // when added to a late clock reading. None of them may read as passed.
  gFakeNow = 5;
  Deadline big = Deadline::AfterMillis(3000000000, FakeClock);
  EXPECT_FALSE(big.Expired());
  EXPECT_EQ(big.RemainingMillis(), kInt32Max);
  gFakeNow = 5 + 3000000000 - 10;
  EXPECT_FALSE(big.Expired());
  EXPECT_EQ(big.RemainingMillis(), 10);
  gFakeNow = 5 + 3000000000;
  EXPECT_TRUE(big.Expired());

  const int64_t starts[] = {0, 1000000, kInt64Max - 10, kInt64Min + 10};
  for (int64_t start : starts) {
    gFakeNow = start;
    const Deadline ds[] = {Deadline::AfterSeconds(1e12, FakeClock), Deadline::AfterSeconds(1e300, FakeClock),
                           Deadline::AfterSeconds(std::numeric_limits<double>::infinity(), FakeClock),
                           Deadline::AfterWholeSeconds(kInt64Max, FakeClock),
                           Deadline::AfterMillis(kInt64Max, FakeClock)};
    // Near the end of the clock's range the deadline saturates at the last
    // reading, so less remains there; it is still in the future.
    const int32_t expectedLeft = start > 0 && kInt64Max - start < kInt32Max
                                     ? static_cast<int32_t>(kInt64Max - start)
                                     : kInt32Max;
    for (const Deadline& d : ds) {
      gFakeNow = start;
      EXPECT_FALSE(d.Expired()) << start;
      EXPECT_EQ(d.RemainingMillis(), expectedLeft) << start;
      gFakeNow = start + 9;
      EXPECT_FALSE(d.Expired()) << start;
    }
  }

  // The remaining time from a reading far below a saturated deadline does
  // not overflow the subtraction.
  gFakeNow = 0;
  Deadline far = Deadline::AfterMillis(kInt64Max, FakeClock);
  gFakeNow = -10;
  EXPECT_FALSE(far.Expired());
  EXPECT_EQ(far.RemainingMillis(), kInt32Max);
}

TEST(DeadlineTest, NeverDoesNotExpire) {
  const int64_t readings[] = {kInt64Min, -1, 0, 1, kInt64Max};
  Deadline d = Deadline::Never(FakeClock);
  EXPECT_TRUE(d.IsNever());
  for (int64_t now : readings) {
    gFakeNow = now;
    EXPECT_FALSE(d.Expired());
    EXPECT_EQ(d.RemainingMillis(), kInt32Max);
  }
}

TEST(DeadlineTest, DefaultClockIsTheMonotonicOne) {
  // No waiting: only the outcomes that hold whatever the clock reads.
  EXPECT_TRUE(Deadline::AfterMillis(0).Expired());
  EXPECT_TRUE(Deadline::AfterMillis(-1).Expired());
  EXPECT_FALSE(Deadline::AfterSeconds(1e12).Expired());
  EXPECT_FALSE(Deadline::Never().Expired());
  const int32_t left = Deadline::AfterMillis(3600000).RemainingMillis();
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 3600000);
}

}  // namespace
}  // namespace orx
