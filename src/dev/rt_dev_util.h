// rt_dev_util.h - two small helpers shared by the device kinds: the READ
// terminator matcher and the time-out deadline.
//
// TerminatorMatcher
//   A READ in binary mode ends as soon as the bytes read so far end with a
//   terminator string. The byte-stream devices (file, pipe, TCP, serial port,
//   variable store) take their input one byte at a time, so the matcher is
//   fed one byte at a time and answers, after each byte, whether the input of
//   this READ now ends with a terminator.
//
//   The match restarts properly after a mismatch: each terminator carries its
//   failure function (the length of the longest proper border of each of its
//   prefixes), so after a mismatch the bytes already matched are not thrown
//   away but fall back to the longest terminator prefix they still end with,
//   and the mismatching byte is compared again from there. "ab" is therefore
//   found in "aab", and CR LF in CR CR LF.
//
//   Which terminator wins. A device cannot look past the byte that completed
//   a match (the next byte may not have arrived yet, or belongs to the next
//   READ), so the READ ends at the EARLIEST byte where any terminator is
//   complete. When several complete on that same byte they are all suffixes
//   of the input, each one a suffix of the longer ones; the LONGEST wins, so
//   that all of its bytes are dropped from the data and it becomes the key
//   text, just as text mode drops a CR before the LF that ends a line and
//   reports CR LF rather than LF. Between two equal terminators the first in
//   the list wins (they are the same bytes anyway). A consequence to know
//   when choosing a set: a terminator that holds another one before its own
//   last byte (say "ab" beside "a") can never be reported, because the inner
//   one always completes first.
//
//   Empty terminators are ignored: an empty set, or a set of empty strings,
//   never matches (a device with an empty TERM has no terminator).
//
//   Memory is fixed when the matcher is built: the terminator bytes, one
//   failure entry per byte and one match counter per terminator. Feeding and
//   Reset never allocate; each byte costs amortised O(number of terminators).
//   Terminators are copied in, so the caller's strings may go away. After a
//   reported match the matcher goes on as if the input continued (overlapping
//   occurrences are found); a device calls Reset at the start of each READ.
//
// Deadline
//   A time-out in a waiting loop, on the monotonic clock (it never steps back
//   when the wall clock is set). The count of milliseconds never wraps: a
//   huge time-out saturates to a deadline far in the future instead of
//   turning negative (and so already passed) in 32 or 64 bits. A time-out of
//   0 or less has already passed when made; Never() waits for ever.
//   The clock is a plain function pointer so that tests can drive it.
//
// Neither helper raises, touches the device table or the VM state; both are
// plain values, callable from any thread that owns the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "orvexlet.h"  // DeviceParam
#include "platform/time.h"
#include "rt_var.h"

namespace orx {

// The terminator a matcher reported: its position in the set the matcher was
// built from and its length in bytes. Found() is false when no terminator
// ended the input.
struct TerminatorMatch {
  int index = -1;
  size_t length = 0;

  bool Found() const { return index >= 0; }
};

class TerminatorMatcher {
 public:
  // A matcher without terminators: never matches.
  TerminatorMatcher() = default;
  // The usual case of one TERM string.
  explicit TerminatorMatcher(std::string_view terminator);
  // A set of terminators; index in TerminatorMatch is the position here.
  explicit TerminatorMatcher(std::span<const std::string_view> terminators);
  TerminatorMatcher(std::initializer_list<std::string_view> terminators);

  // True when no terminator can ever match (none given, or all empty).
  bool Empty() const { return longest_ == 0; }
  // The length of the longest terminator (0 when Empty).
  size_t LongestLength() const { return longest_; }

  // Forgets the bytes fed so far: the start of a new READ.
  void Reset();

  // Feeds the next byte; reports the terminator the input now ends with.
  TerminatorMatch Feed(unsigned char byte);

  // Feeds bytes in order until a terminator completes or the bytes run out,
  // continuing from the bytes fed before (so a terminator may straddle two
  // calls, e.g. two buffer loads of a file or two nodes of a store). *consumed
  // receives the number of bytes taken, the completing byte included.
  TerminatorMatch Scan(std::string_view bytes, size_t* consumed);

 private:
  struct Entry {
    uint32_t offset = 0;   // first byte in bytes_ and failure_
    uint32_t length = 0;   // 0 for an empty terminator, which never matches
    uint32_t matched = 0;  // bytes of this terminator the input now ends with
  };

  void Build(std::span<const std::string_view> terminators);

  std::vector<unsigned char> bytes_;  // the terminators, one after another
  // failure_[offset + i]: for the prefix of i + 1 bytes, the length of its
  // longest border (a proper prefix that is also a suffix).
  std::vector<uint32_t> failure_;
  std::vector<Entry> entries_;
  size_t longest_ = 0;
};

// Where a terminator first ends in a whole buffer, as a fresh matcher fed the
// buffer from its start would report it: `start` is the offset of the
// terminator's first byte (the data before it is buffer[0, start)), `end`
// the offset just past its last byte. Found() is false (start = end = the
// buffer's size) when no terminator occurs.
struct TerminatorPosition {
  TerminatorMatch match;
  size_t start = 0;
  size_t end = 0;

  bool Found() const { return match.Found(); }
};

TerminatorPosition FindTerminator(std::string_view buffer, std::span<const std::string_view> terminators);
TerminatorPosition FindTerminator(std::string_view buffer, std::string_view terminator);

// A reading of the monotonic clock in milliseconds. The default is
// platform::MonotonicMs; tests pass their own.
using MillisClock = int64_t (*)();

// Seconds to milliseconds: truncated toward zero, saturating at the int64
// range instead of wrapping (1e12 seconds stays a huge positive count). NaN
// gives 0.
int64_t SecondsToMillis(double seconds);
int64_t WholeSecondsToMillis(int64_t seconds);
// An int64 count clamped into the int32 range.
int32_t SaturateToInt32(int64_t value);

class Deadline {
 public:
  // A deadline ms milliseconds from now; 0 or less has already passed.
  static Deadline AfterMillis(int64_t ms, MillisClock clock = platform::MonotonicMs);
  // A deadline a time-out in seconds from now (fractions of a millisecond
  // are dropped, so 0.0004 has already passed); never wraps.
  static Deadline AfterSeconds(double seconds, MillisClock clock = platform::MonotonicMs);
  static Deadline AfterWholeSeconds(int64_t seconds, MillisClock clock = platform::MonotonicMs);
  // No time-out: never expires.
  static Deadline Never(MillisClock clock = platform::MonotonicMs);

  bool IsNever() const { return never_; }
  // True once the time-out has run out (at once for a time-out of 0 or less).
  bool Expired() const;
  // Milliseconds left: 0 once expired, at most INT32_MAX (also for Never, so
  // a caller waiting in slices of min(slice, RemainingMillis()) needs no
  // special case).
  int32_t RemainingMillis() const;

 private:
  Deadline(MillisClock clock, int64_t at, bool never) : clock_(clock), at_(at), never_(never) {}

  MillisClock clock_;
  // The clock reading from which on the time-out has run out; a time-out of
  // 0 or less sets it to the reading at creation, so it has passed at once.
  int64_t at_;
  bool never_;  // no time-out: at_ is not used
};


// ---- Pieces the stream devices (pipe, TCP) share.

// A terminator held by a device: a heap copy {u16 length; bytes}, or null.
std::string_view HeapTerminatorText(const uint8_t* terminator);
void FreeHeapTerminator(uint8_t*& terminator);
// The value's text becomes the terminator; an empty text leaves none. MEMORY
// when the heap has no room.
void ReplaceHeapTerminator(uint8_t*& terminator, const ORXValue* value);

// Parameter n (from 1) of OPEN or USE: the keyword form when given, else
// pair n when it is positional.
const ORXValue* PositionalOrKeywordParam(const char* keyword, uint32_t position, const DeviceParam* pairs,
                                         uint32_t count);

// The MODE letters of a stream device (pipe, TCP): R, W, and T or B, in
// either case; other letters are ignored.
struct ModeLetters {
  bool read = false;
  bool write = false;
  int textMode = -1;  // -1 unchanged, 0 binary, 1 text (the last of B and T)
};
// The letters of a MODE value; none of them for null.
ModeLetters ReadModeLetters(const ORXValue* mode);
// Applies the letters to a socket or port: T or B sets the mode; with an R or
// a W among them, reading is allowed exactly with R and writing exactly with
// W. True when a T or B was among them.
bool ApplyModeLetters(const ModeLetters& m, uint8_t* textMode, uint8_t* readable, uint8_t* writable);

// Moves a read buffer's unconsumed bytes [pos, end) to its front; returns by
// how much they moved (pos becomes 0).
uint32_t CompactReadBuffer(uint8_t* buffer, uint32_t& pos, uint32_t& end);

// The most bytes READ x#n may take: n, at most the longest string; 0 when n
// is 0 or less (the READ then gives "" at once). kMaxStringLength for a
// READ without #n (maxLength null).
size_t ReadLengthLimit(const ORXValue* maxLength);

// Where a READ of a buffered stream ends. bytes[0, available) are the READ's
// bytes so far (the unconsumed part of the device's buffer); *scanned of them
// were looked at by earlier calls of the same READ and is moved on. A READ
// ends in text mode at a LF that is not its first byte (the LF, and a CR
// just before it, are dropped; the key becomes CR LF or LF), in binary mode
// where the matcher (built from `terminator`, reset at the READ's start)
// completes (the terminator's bytes are dropped and become the key), and at
// `limit` bytes (the key stays as it was).
struct ReadEnd {
  bool found = false;
  size_t length = 0;    // data bytes of the result
  size_t consumed = 0;  // bytes that leave the buffer: the data and what ended it
  bool setKey = false;  // the key becomes `key`
  std::string_view key;
};
ReadEnd ScanForReadEnd(const uint8_t* bytes, size_t available, size_t* scanned, bool textMode,
                       TerminatorMatcher& matcher, std::string_view terminator, size_t limit);

}  // namespace orx
