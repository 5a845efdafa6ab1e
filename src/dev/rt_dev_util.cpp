// rt_dev_util.cpp - the READ terminator matcher and the time-out deadline
// (see rt_dev_util.h for the contract and the rule of which terminator wins).
//
// Matcher invariant, per terminator t of length n after each Feed:
//   matched = the length of the longest prefix of t that is a suffix of the
//   bytes fed since the last Reset (at most n; n means the input ends with t).
// Feed keeps it with the classic failure-function step: from matched = k the
// next byte b either extends the prefix (t[k] == b) or the match falls back to
// the longest border of t[0, k) and b is compared again, down to 0. A full
// match first falls back to the border of the whole of t, so the next byte can
// start an overlapping occurrence.
#include "dev/rt_dev_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dev/rt_dev.h"
#include "rt_error.h"

namespace orx {

TerminatorMatcher::TerminatorMatcher(std::string_view terminator) {
  Build(std::span<const std::string_view>(&terminator, 1));
}

TerminatorMatcher::TerminatorMatcher(std::span<const std::string_view> terminators) {
  Build(terminators);
}

TerminatorMatcher::TerminatorMatcher(std::initializer_list<std::string_view> terminators) {
  Build(std::span<const std::string_view>(terminators.begin(), terminators.size()));
}

// Packs the bytes of the terminators end to end in bytes_, with failure_ parallel to it and one
// Entry per terminator giving its slice. The bytes are copied, so the caller's views need not
// outlive the constructor. An empty terminator still gets an Entry, which keeps the index that
// Feed reports equal to the position in the caller's list.
void TerminatorMatcher::Build(std::span<const std::string_view> terminators) {
  size_t total = 0;
  for (std::string_view t : terminators) total += t.size();
  bytes_.reserve(total);
  failure_.reserve(total);
  entries_.reserve(terminators.size());

  for (std::string_view t : terminators) {
    Entry e;
    e.offset = static_cast<uint32_t>(bytes_.size());
    e.length = static_cast<uint32_t>(t.size());
    for (char c : t) bytes_.push_back(static_cast<unsigned char>(c));
    failure_.resize(bytes_.size(), 0);

    const unsigned char* p = bytes_.data() + e.offset;
    uint32_t* fail = failure_.data() + e.offset;
    uint32_t k = 0;  // border length of the prefix t[0, i)
    // fail[i] is the border length of t[0, i]. For "aabaaa" the row is 0 1 0 1 2 2: at the last
    // byte k is 2, 'a' differs from p[2] = 'b', k falls back to fail[1] = 1, and p[1] matches,
    // giving 2.
    for (uint32_t i = 1; i < e.length; ++i) {
      while (k > 0 && p[i] != p[k]) k = fail[k - 1];
      if (p[i] == p[k]) ++k;
      fail[i] = k;
    }
    if (t.size() > longest_) longest_ = t.size();
    entries_.push_back(e);
  }
}

// Forgets only the progress of the matches; the tables stay usable for new input.
void TerminatorMatcher::Reset() {
  for (Entry& e : entries_) e.matched = 0;
}

TerminatorMatch TerminatorMatcher::Feed(unsigned char byte) {
  TerminatorMatch best;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    // An empty terminator has no bytes of its own: p[0] would belong to the next entry or lie past
    // the end.
    if (e.length == 0) continue;
    const unsigned char* p = bytes_.data() + e.offset;
    const uint32_t* fail = failure_.data() + e.offset;
    uint32_t k = e.matched;
    // Without this step p[k] would read past this terminator. With "aa" and input "aaa", the third
    // byte starts from k = 1 and completes a second, overlapping match.
    if (k == e.length) k = fail[k - 1];
    while (k > 0 && p[k] != byte) k = fail[k - 1];
    if (p[k] == byte) ++k;
    e.matched = k;
    // Longest wins; among equal lengths the first keeps its place.
    if (k == e.length && e.length > best.length) {
      best.index = static_cast<int>(i);
      best.length = e.length;
    }
  }
  return best;
}

// Stops at the byte that completes a match and counts it in *consumed. Progress survives between
// calls, so CR at the end of one block and LF at the start of the next still match "\r\n".
TerminatorMatch TerminatorMatcher::Scan(std::string_view bytes, size_t* consumed) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    TerminatorMatch m = Feed(static_cast<unsigned char>(bytes[i]));
    if (m.Found()) {
      *consumed = i + 1;
      return m;
    }
  }
  *consumed = bytes.size();
  return TerminatorMatch{};
}

TerminatorPosition FindTerminator(std::string_view buffer, std::span<const std::string_view> terminators) {
  TerminatorMatcher matcher(terminators);
  TerminatorPosition pos;
  size_t consumed = 0;
  // For "ab\r\ncd" and "\r\n" the scan consumes 4 bytes, so end is 4 and start is 2.
  pos.match = matcher.Scan(buffer, &consumed);
  pos.end = consumed;
  pos.start = consumed - pos.match.length;
  return pos;
}

TerminatorPosition FindTerminator(std::string_view buffer, std::string_view terminator) {
  return FindTerminator(buffer, std::span<const std::string_view>(&terminator, 1));
}

namespace {

constexpr int64_t kMillisPerSecond = 1000;

// a + b clamped to the int64 range.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

int64_t SecondsToMillis(double seconds) {
  if (std::isnan(seconds)) return 0;
  // Fractions of a millisecond are cut toward zero: 1.2345 seconds become 1234 ms.
  const double ms = std::trunc(seconds * static_cast<double>(kMillisPerSecond));
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // The range is tested before the cast because converting an out-of-range double is undefined.
  // -2^63 itself fits in int64, hence the strict comparison on the negative side.
  if (ms >= kLimit) return std::numeric_limits<int64_t>::max();
  if (ms < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

int64_t WholeSecondsToMillis(int64_t seconds) {
  int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, kMillisPerSecond, &ms)) {
    return seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return ms;
}

int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

Deadline Deadline::AfterMillis(int64_t ms, MillisClock clock) {
  const int64_t now = clock();
  // Zero or negative time gives a deadline at the current reading, which Expired already counts as
  // reached. The saturating sum keeps a huge time-out from wrapping into the past.
  return Deadline(clock, ms <= 0 ? now : SaturatingAdd(now, ms), false);
}

Deadline Deadline::AfterSeconds(double seconds, MillisClock clock) {
  return AfterMillis(SecondsToMillis(seconds), clock);
}

Deadline Deadline::AfterWholeSeconds(int64_t seconds, MillisClock clock) {
  return AfterMillis(WholeSecondsToMillis(seconds), clock);
}

// The 0 is never compared with the clock: Expired and RemainingMillis test never_ first.
Deadline Deadline::Never(MillisClock clock) { return Deadline(clock, 0, true); }

bool Deadline::Expired() const { return !never_ && clock_() >= at_; }

int32_t Deadline::RemainingMillis() const {
  if (never_) return std::numeric_limits<int32_t>::max();
  const int64_t now = clock_();
  if (now >= at_) return 0;
  int64_t left = 0;
  // The difference can overflow when the clock reads negative and at_ is near the top of the
  // range; the wait is then simply the longest one.
  if (__builtin_sub_overflow(at_, now, &left)) return std::numeric_limits<int32_t>::max();
  return SaturateToInt32(left);
}


// The view points into the heap block, so it is valid only until the terminator is freed or
// replaced.
std::string_view HeapTerminatorText(const uint8_t* terminator) {
  if (terminator == nullptr) return {};
  uint16_t n;
  std::memcpy(&n, terminator, 2);
  return {reinterpret_cast<const char*>(terminator + 2), n};
}

void FreeHeapTerminator(uint8_t*& terminator) {
  std::free(terminator);
  terminator = nullptr;
}

void ReplaceHeapTerminator(uint8_t*& terminator, const ORXValue* value) {
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  // The new text is obtained before the old block goes. The pointer is null from here on, so a
  // failed allocation leaves no terminator instead of a dangling one.
  FreeHeapTerminator(terminator);
  if (text.length == 0) return;
  // The cap keeps the length within the u16 header; longer text is cut.
  const auto n = static_cast<uint16_t>(std::min<int64_t>(text.length, kMaxStringLength));
  auto* copy = static_cast<uint8_t*>(std::malloc(size_t{2} + n));
  if (copy == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
  std::memcpy(copy, &n, 2);
  std::memcpy(copy + 2, text.bytes, n);
  terminator = copy;
}

const ORXValue* PositionalOrKeywordParam(const char* keyword, uint32_t position, const DeviceParam* pairs,
                                         uint32_t count) {
  if (const ORXValue* v = DeviceParamValue(keyword, pairs, count)) return v;
  if (pairs == nullptr || position > count) return nullptr;
  const DeviceParam& p = pairs[position - 1];
  // position counts from 1. A pair that carries another keyword is not taken as positional, so
  // TERM= in the first place does not become the MODE.
  return p.Keyword == nullptr ? p.Value : nullptr;
}

ModeLetters ReadModeLetters(const ORXValue* mode) {
  ModeLetters m;
  if (mode == nullptr) return m;
  char buffer[64];
  const TextView text = ValueText(mode, buffer);
  // Among T and B the last letter wins, so "TB" selects binary, while R and W accumulate.
  for (int64_t i = 0; i < text.length; ++i) {
    switch (text.bytes[i]) {
      case 'R': case 'r': m.read = true; break;
      case 'W': case 'w': m.write = true; break;
      case 'T': case 't': m.textMode = 1; break;
      case 'B': case 'b': m.textMode = 0; break;
      default: break;  // other letters are ignored
    }
  }
  return m;
}

uint32_t CompactReadBuffer(uint8_t* buffer, uint32_t& pos, uint32_t& end) {
  const uint32_t shift = pos;
  if (shift == 0) return 0;
  // The ranges may overlap, hence memmove. With pos 100 and end 150, the 50 bytes move to the
  // front and 100 is returned. Offsets counted from pos, such as the scanned count of a READ, stay
  // correct.
  std::memmove(buffer, buffer + shift, end - shift);
  end -= shift;
  pos = 0;
  return shift;
}

bool ApplyModeLetters(const ModeLetters& m, uint8_t* textMode, uint8_t* readable, uint8_t* writable) {
  if (m.textMode >= 0) *textMode = static_cast<uint8_t>(m.textMode);
  // One letter alone switches the other direction off: "R" makes the device read-only. With
  // neither letter both flags keep their values.
  if (m.read || m.write) {
    *readable = m.read ? 1 : 0;
    *writable = m.write ? 1 : 0;
  }
  return m.textMode >= 0;
}

size_t ReadLengthLimit(const ORXValue* maxLength) {
  if (maxLength == nullptr) return kMaxStringLength;
  const int32_t n = ValueToInt32(maxLength);
  // A zero or negative length gives 0, tested before the cast to size_t would turn it into a huge
  // limit.
  return n <= 0 ? 0 : std::min<size_t>(kMaxStringLength, static_cast<size_t>(n));
}

// Resumable: after a result without found, call again with the same unconsumed bytes plus the new
// ones, and the same scanned and matcher. Each byte is then fed once, and a terminator split
// between two receives is still recognised.
ReadEnd ScanForReadEnd(const uint8_t* bytes, size_t available, size_t* scanned, bool textMode,
                       TerminatorMatcher& matcher, std::string_view terminator, size_t limit) {
  ReadEnd e;
  while (*scanned < available) {
    const uint8_t byte = bytes[(*scanned)++];
    const size_t taken = *scanned;
    // taken > 1 also guarantees that the byte before the LF exists. "ab\r\n" gives length 2 and
    // consumed 4.
    if (textMode && byte == '\n' && taken > 1) {
      const bool cr = bytes[taken - 2] == '\r';
      e.length = taken - (cr ? 2 : 1);
      e.key = cr ? std::string_view("\r\n", 2) : std::string_view("\n", 1);
      e.setKey = true;
    } else if (!textMode) {
      const TerminatorMatch m = matcher.Feed(byte);
      if (m.Found()) {
        e.length = taken - m.length;
        // The key is a view into the caller's terminator, so it must be used before that
        // terminator is replaced.
        e.key = terminator.substr(0, m.length);
        e.setKey = true;
      }
    }
    // The terminator is tested before the limit, so one that ends exactly at the limit is still
    // removed. With "abc\r\n" and "\r\n", limit 5 returns "abc", but limit 4 returns "abc\r" and
    // leaves the LF for the next READ.
    if (e.setKey || taken >= limit) {
      if (!e.setKey) e.length = taken;
      e.found = true;
      e.consumed = taken;
      return e;
    }
  }
  return e;
}

}  // namespace orx
