// rt_var.h - the value image, the string stack and the value conversions.
//
// Every value the library computes with is an ORXValue: a little-endian byte
// image whose 16-bit head says what follows. The image is a stored format (it
// sits inside database records and crosses the library boundary), so it is
// only ever read and written through the memcpy accessors below.
//
//   head (u16)        kind                                   whole image
//   below 0x8000      string; the head is its length        head + 2
//   0xFFFF            int32                                  6
//   0xFFFE            int64                                  10
//   0xFFFD            double (IEEE 754)                      10
//   0xFFFC            ReferenceValue (the interpreter's)     530
//   0xFFFB            marker, head only                      2
//   0xFFF9            long string held out of line: u64      10
//   0xFFF8..0xFFF5    interpreter records, never copied      0 in the size table
//
// Temporary values live on the StringStack, a bump area: an operation pushes
// its results and the caller drops them by restoring a StringStackMark. A
// function that returns a pushed value takes no mark around that push. The
// stack serves the job's thread only and has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orvexlet.h"
#include "rt_error.h"

namespace orx {

// ---------------------------------------------------------------------------
// The image.

enum : uint16_t {
  kHeadInt32 = 0xFFFF,
  kHeadInt64 = 0xFFFE,
  kHeadDouble = 0xFFFD,
  kHeadReference = 0xFFFC,
  kHeadMarker = 0xFFFB,
  kHeadUnused = 0xFFFA,
  kHeadLongString = 0xFFF9,
  kHeadEntryRef = 0xFFF8,
  kHeadNakedRef = 0xFFF7,
  kHeadSpecialTarget = 0xFFF6,
  kHeadSetTarget = 0xFFF5,
  kHeadLowestTyped = 0xFFF4,
};

inline constexpr uint16_t kMaxStringLength = 32767;
inline constexpr int32_t kInt32ImageSize = 6;
inline constexpr int32_t kInt64ImageSize = 10;
inline constexpr int32_t kDoubleImageSize = 10;
inline constexpr int32_t kReferenceImageSize = 530;
inline constexpr int32_t kMaxSubscripts = 63;
// The largest image an out buffer must hold: a string of 32,767 bytes.
inline constexpr int32_t kMaxValueImage = 2 + kMaxStringLength;

// Whole-image sizes of the typed heads, indexed by 0xFFFF - head.
inline constexpr int32_t kValueSizes[12] = {6, 10, 10, 530, 2, 0, 10, 0, 0, 0, 0, 0};

inline const uint8_t* ValueBytes(const ORXValue* v) { return reinterpret_cast<const uint8_t*>(v); }
inline uint8_t* ValueBytes(ORXValue* v) { return reinterpret_cast<uint8_t*>(v); }
inline const ORXValue* AsValue(const uint8_t* p) { return reinterpret_cast<const ORXValue*>(p); }
inline ORXValue* AsValue(uint8_t* p) { return reinterpret_cast<ORXValue*>(p); }

inline uint16_t Head(const ORXValue* v) {
  uint16_t h;
  std::memcpy(&h, v, 2);
  return h;
}
inline bool IsString(const ORXValue* v) { return Head(v) < 0x8000; }
inline bool IsInt32(const ORXValue* v) { return Head(v) == kHeadInt32; }
inline bool IsInt64(const ORXValue* v) { return Head(v) == kHeadInt64; }
inline bool IsDouble(const ORXValue* v) { return Head(v) == kHeadDouble; }
inline bool IsInteger(const ORXValue* v) { return Head(v) >= kHeadInt64; }
inline bool IsNumber(const ORXValue* v) { return Head(v) >= kHeadDouble; }
inline bool IsStringOrNumber(const ORXValue* v) { return IsString(v) || IsNumber(v); }

inline uint16_t StringLength(const ORXValue* v) { return Head(v); }
inline const uint8_t* StringData(const ORXValue* v) { return ValueBytes(v) + 2; }
inline uint8_t* StringData(ORXValue* v) { return ValueBytes(v) + 2; }

inline int32_t Int32Of(const ORXValue* v) {
  int32_t x;
  std::memcpy(&x, ValueBytes(v) + 2, 4);
  return x;
}
inline int64_t Int64Of(const ORXValue* v) {
  int64_t x;
  std::memcpy(&x, ValueBytes(v) + 2, 8);
  return x;
}
inline double DoubleOf(const ORXValue* v) {
  double x;
  std::memcpy(&x, ValueBytes(v) + 2, 8);
  return x;
}
// An integer image (int32 or int64) widened to 64 bits.
inline int64_t IntegerOf(const ORXValue* v) { return IsInt32(v) ? Int32Of(v) : Int64Of(v); }
// A number image (int32, int64 or double) as a double.
inline double NumberAsDouble(const ORXValue* v) {
  return IsDouble(v) ? DoubleOf(v) : static_cast<double>(IntegerOf(v));
}

// Whole size of an image by the size rule (0 for the interpreter's records).
inline int32_t ValueSize(const ORXValue* v) {
  uint16_t h = Head(v);
  if (h < 0x8000) return h + 2;
  if (h < kHeadLowestTyped) return 0;  // never built
  return kValueSizes[0xFFFF - h];
}

// The three constant values (read-only data, never pushed).
inline constexpr uint8_t kEmptyStringImage[2] = {0, 0};
inline constexpr uint8_t kInt32ZeroImage[6] = {0xFF, 0xFF, 0, 0, 0, 0};
inline constexpr uint8_t kInt32OneImage[6] = {0xFF, 0xFF, 1, 0, 0, 0};
inline const ORXValue* EmptyValue() { return AsValue(kEmptyStringImage); }
inline const ORXValue* ZeroValue() { return AsValue(kInt32ZeroImage); }
inline const ORXValue* OneValue() { return AsValue(kInt32OneImage); }

// Writes images into caller-owned memory (at least the image's size).
inline void WriteInt32Image(uint8_t* p, int32_t x) {
  const uint16_t h = kHeadInt32;
  std::memcpy(p, &h, 2);
  std::memcpy(p + 2, &x, 4);
}
inline void WriteInt64Image(uint8_t* p, int64_t x) {
  const uint16_t h = kHeadInt64;
  std::memcpy(p, &h, 2);
  std::memcpy(p + 2, &x, 8);
}
inline void WriteDoubleImage(uint8_t* p, double x) {
  const uint16_t h = kHeadDouble;
  std::memcpy(p, &h, 2);
  std::memcpy(p + 2, &x, 8);
}

// ---------------------------------------------------------------------------
// The string stack.

inline constexpr size_t kStringStackArea = 2097152;
// The last 4,096 bytes of the area are never handed out.
inline constexpr size_t kStringStackUsable = 2093056;

struct StringStack {
  uint8_t* base = nullptr;  // null while no VM exists
  uint8_t* limit = nullptr;
  uint8_t* top = nullptr;
};
extern StringStack gStringStack;

// Sets the stack up when it is not; a second call keeps the first top.
void InitStringStack();
// VM release: base and top become null; the next InitStringStack starts over.
void ReleaseStringStack();
// Raises STRINGSTACK (for callers that measured the room themselves).
[[noreturn]] void RaiseStringStackFull();

// n raw bytes without a head; STRINGSTACK, with nothing written, when short.
inline uint8_t* StringStackAlloc(size_t n) {
  uint8_t* p = gStringStack.top;
  if (n > static_cast<size_t>(gStringStack.limit - p)) RaiseStringStackFull();
  gStringStack.top = p + n;
  return p;
}

using StringStackMark = uint8_t*;
inline StringStackMark MarkStringStack() { return gStringStack.top; }
inline void RestoreStringStack(StringStackMark mark) { gStringStack.top = mark; }

// Restores the top it found, when the scope ends normally or by an exception.
class StringStackGuard {
 public:
  StringStackGuard() : mark_(gStringStack.top) {}
  ~StringStackGuard() { gStringStack.top = mark_; }
  StringStackGuard(const StringStackGuard&) = delete;
  StringStackGuard& operator=(const StringStackGuard&) = delete;
  StringStackMark mark() const { return mark_; }

 private:
  StringStackMark mark_;
};

// Pushes. Each returns the new image, valid until a mark below it is restored.
inline ORXValue* PushInt32(int32_t x) {
  uint8_t* p = StringStackAlloc(kInt32ImageSize);
  WriteInt32Image(p, x);
  return AsValue(p);
}
inline ORXValue* PushInt64(int64_t x) {
  uint8_t* p = StringStackAlloc(kInt64ImageSize);
  WriteInt64Image(p, x);
  return AsValue(p);
}
inline ORXValue* MakeDoubleValue(double x) {
  uint8_t* p = StringStackAlloc(kDoubleImageSize);
  WriteDoubleImage(p, x);
  return AsValue(p);
}
// A string head n (0 to 32,767) and n bytes for the caller to fill.
ORXValue* PushStringSpace(uint32_t n);
// A string image of the bytes (length 0 to 32,767).
ORXValue* MakeStringValue(const void* bytes, uint32_t length);
// A string image of a NUL-terminated text of at most 32,767 bytes.
ORXValue* PushCString(const char* text);
// An integer pushed as int32 when it fits, else as int64.
ORXValue* PushInteger(int64_t x);
// A ReferenceValue image with kind, namespace, name and count zero.
ORXValue* PushEmptyReference();
// A byte copy of the image with two more bytes reserved (unwritten) after it.
ORXValue* PushValueCopy(const ORXValue* v);

// ---------------------------------------------------------------------------
// Per-thread context, kept in the library's thread-local slot.

struct ThreadContext {
  void* fileTable = nullptr;          // the thread's datafile handles
  uint32_t cacheThreadId = 0;         // set when this thread builds the buffer cache
  uint32_t pauseExempt = 0;           // 1 in the write daemon
  uint32_t dbStateReady = 0;
  uint32_t isExtensionWorker = 0;
  uint32_t databaseCount = 0;
  uint32_t lockOwnerThread = 0;       // thread id the lock table searches for
  uint64_t lockOwnerStamp = 0;        // transaction stamp the lock table searches for
  uint32_t journalStateReady = 0;
  uint32_t isJournalDaemon = 0;
  int journalFile = -1;               // open current journal file, or -1
  int journalViewFile = -1;           // journal file opened for browsing
  uint64_t lastJournalFlushMs = 0;
  uint64_t journalBytesSinceMark = 0;
  uint32_t journalWriteOk = 1;        // 0 after a failed journal write
  uint32_t bijStateReady = 0;
  uint32_t isWriteDaemon = 0;
  uint32_t writePassCount = 0;
  int bijFile = -1;                   // the before-image file
  uint64_t lastWriteFlushMs = 0;
  uint32_t threadId = 0;              // owner word of the spin locks this thread takes
  uint32_t interruptible = 0;         // 1 only in the job's thread
  char logTimeText[128] = {};
};

// Allocates the calling thread's context (fresh, journalWriteOk 1) and
// stores it in the slot; replaces any context the thread had.
ThreadContext* CreateThreadContext();
// Frees the calling thread's context and clears the slot.
void FreeThreadContext();
// The calling thread's context, or null.
ThreadContext* CurrentThreadContext();

// $TLEVEL as a pushed int32 (builds the job record on first use).
ORXValue* GetTLevel();

// ---------------------------------------------------------------------------
// Conversions and canonic numbers.

// Numeric interpretation (longest leading number) or canonic test (exact).
enum NumberReading : int { kCanonicTest = 0, kInterpret = 1 };

// out = v when v is a string, else a pushed string of its canonic text.
bool ToStringValue(const ORXValue* v, const ORXValue** out);
// out = v when it is a number, else the number read from the text. With
// kInterpret: true when the text begins with a number (out is 0 when not).
// With kCanonicTest: true only when the whole text is a canonic number.
bool ToNumberValue(const ORXValue* v, const ORXValue** out, int interpret);
// The number of v by numeric interpretation.
const ORXValue* NumericValueOf(const ORXValue* v);
// int32: v itself when it is one; wider numbers saturate, doubles truncate.
const ORXValue* ToInt32(const ORXValue* v);
// int64: v itself when it is one; doubles truncate toward zero and saturate.
bool ToInt64(const ORXValue* v, const ORXValue** out);
// double: v itself when it is one.
const ORXValue* ToDouble(const ORXValue* v);
// Pushed int32 1 when the number of v is not zero, else 0.
const ORXValue* ToTruth(const ORXValue* v);
// Pushed int32 1 when the number of v is zero, else 0 (unary ').
const ORXValue* NotValue(const ORXValue* v);
// Pushed copy of the number of v with its sign changed (unary minus).
const ORXValue* NegateValue(const ORXValue* v);

// Scalar forms of the above, pushing nothing that outlives the call.
int32_t ValueToInt32(const ORXValue* v);
int64_t ValueToInt64(const ORXValue* v);
double ValueToDouble(const ORXValue* v);
bool ValueIsTrue(const ORXValue* v);

// Number texts never take the process locale: the radix is always ".".

// The room every caller gives the number printers below.
inline constexpr int kNumberTextRoom = 64;
// The most significant digits DecimalDigitsToDouble takes.
inline constexpr int kMaxDecimalDigits = 40;

// The "%.12G" text of a double as printf writes it in the "C" locale, into
// buf (kNumberTextRoom bytes), NUL-terminated; returns the length.
int FormatTwelveDigits(char* buf, double x);
// digits[0..count) (decimal digits, at most kMaxDecimalDigits) times
// 10^power, correctly rounded to a double. Like strtod: a value beyond the
// largest double is infinity and raises the overflow flag, one below the
// smallest subnormal is 0 and raises the underflow flag.
double DecimalDigitsToDouble(const char* digits, int count, int64_t power);

// Canonic text of a double into buf (64 bytes do), NUL-terminated; returns
// the length.
int FormatNumber(char* buf, double x);
// Canonic text of any number image into buf (64 bytes); returns the length.
int FormatNumberValue(char* buf, const ORXValue* number);

// The text of a value without pushing: a string's own bytes, or a number's
// canonic text printed into buf.
struct TextView {
  const uint8_t* bytes;
  int64_t length;
};
inline TextView ValueText(const ORXValue* v, char (&buf)[64]) {
  if (IsString(v)) return {StringData(v), StringLength(v)};
  const int n = FormatNumberValue(buf, v);
  return {reinterpret_cast<const uint8_t*>(buf), n};
}

// Reads a number at the start of text (n bytes). Returns the count of
// characters that make up the number; pushes it and sets *out when out is
// not null. With kCanonicTest a result of 0 means "not canonic".
int64_t ParseNumber(const uint8_t* text, int64_t n, const ORXValue** out, int interpret);

}  // namespace orx
