// rt_func_zbits.cpp - the $ZBIT functions (format and contract in
// rt_func_zbits.h).
//
// Every function reads its bit strings through ReadZBits, which derives the
// bit length from the header and the string length and refuses a header
// that claims unused bits of no bit byte, so no loop below can reach past
// the bytes of its argument. Scalar arguments are converted under a
// string-stack guard, so the one push that outlives a call is its result.
// Counting, inversion and the logical operations work on whole bytes;
// extraction, rotation and joining move bit by bit.
#include "func/rt_func_zbits.h"

#include <bit>
#include <cstring>

#include "rt_error.h"

namespace orx {

namespace {

// A $ZBIT argument: its bit bytes and the fields derived from its header.
struct ZBits {
  uint8_t header;       // byte 0 as it stands (copies keep it)
  const uint8_t* bits;  // the bit bytes
  int32_t byteCount;    // string length - 1
  int32_t unused;       // header mod 8
  int32_t length;       // N
};

[[noreturn]] void ThrowFunction(const ErrorPlace& where) { throw RaiseZError(ZErrorCode::Function, where); }

// Reads a bit-string argument in its string form (buf holds a number's
// text). False for the empty string; FUNCTION for a single header byte that
// claims unused bits, which would make N negative.
bool TryReadZBits(const ORXValue* v, char (&buf)[64], ZBits* out) {
  const TextView text = ValueText(v, buf);
  if (text.length == 0) return false;
  out->header = text.bytes[0];
  out->bits = text.bytes + 1;
  out->byteCount = static_cast<int32_t>(text.length - 1);
  out->unused = out->header % 8;
  if (out->byteCount == 0 && out->unused != 0) ThrowFunction(place::ZBitsHeaderWithoutBits);
  out->length = 8 * out->byteCount - out->unused;
  return true;
}

// As TryReadZBits, for the functions that need a $ZBIT string: the empty
// string is FUNCTION.
ZBits ReadZBits(const ORXValue* v, char (&buf)[64]) {
  ZBits z;
  if (!TryReadZBits(v, buf, &z)) ThrowFunction(place::ZBitsEmpty);
  return z;
}

// A length, position, count or direction: numeric interpretation, truncated
// and saturated to 32 bits. The number read is dropped again.
int32_t Int32Argument(const ORXValue* v) {
  StringStackGuard guard;
  return ValueToInt32(v);
}

// A bit value to set or find: 1 when its numeric interpretation is not zero.
int BitArgument(const ORXValue* v) {
  StringStackGuard guard;
  return ValueIsTrue(v) ? 1 : 0;
}

inline int BitAt(const uint8_t* bits, int32_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
// Sets bit i of bytes that start out 0.
inline void PutBit(uint8_t* bits, int32_t i, int bit) {
  bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (bit << (i & 7)));
}

inline int32_t BytesFor(int32_t n) { return (n + 7) / 8; }

void ClearUnusedBits(uint8_t* bits, int32_t byteCount, int32_t unused) {
  if (byteCount > 0) bits[byteCount - 1] &= static_cast<uint8_t>(0xFF >> unused);
}

// Pushes a new $ZBIT string of n bits (0 to kZBitsMaxLength), all 0; returns
// its bit bytes.
uint8_t* PushZBits(int32_t n, const ORXValue** result) {
  const int32_t bytes = BytesFor(n);
  ORXValue* v = PushStringSpace(static_cast<uint32_t>(1 + bytes));
  uint8_t* p = StringData(v);
  p[0] = static_cast<uint8_t>((8 - n % 8) % 8);
  if (bytes > 0) std::memset(p + 1, 0, static_cast<size_t>(bytes));
  *result = v;
  return p + 1;
}

// Pushes a byte copy of z, header included; returns its bit bytes.
uint8_t* PushZBitsCopy(const ZBits& z, const ORXValue** result) {
  ORXValue* v = PushStringSpace(static_cast<uint32_t>(1 + z.byteCount));
  uint8_t* p = StringData(v);
  p[0] = z.header;
  if (z.byteCount > 0) std::memcpy(p + 1, z.bits, static_cast<size_t>(z.byteCount));
  *result = v;
  return p + 1;
}

// Copies count bits of from, starting at bit start (from 0), to the bits
// of to starting at bit at; to's bytes start out 0.
void CopyBits(const uint8_t* from, int32_t start, int32_t count, uint8_t* to, int32_t at) {
  for (int32_t i = 0; i < count; ++i) PutBit(to, at + i, BitAt(from, start + i));
}

}  // namespace

const ORXValue* FuncZBitStr(const ORXValue* length, const ORXValue* value) {
  const int32_t n = Int32Argument(length);
  if (n < 0 || n > kZBitsMaxLength) ThrowFunction(place::ZBitStrLength);
  const int fill = BitArgument(value);
  const ORXValue* result;
  uint8_t* bits = PushZBits(n, &result);
  if (fill != 0) {
    const int32_t bytes = BytesFor(n);
    std::memset(bits, 0xFF, static_cast<size_t>(bytes));
    ClearUnusedBits(bits, bytes, StringData(result)[0]);
  }
  return result;
}

const ORXValue* FuncZBitLen(const ORXValue* zbits) {
  char buf[64];
  return PushInt32(ReadZBits(zbits, buf).length);
}

const ORXValue* FuncZBitCount(const ORXValue* zbits) {
  char buf[64];
  const ZBits z = ReadZBits(zbits, buf);
  int32_t count = 0;
  for (int32_t i = 0; i + 1 < z.byteCount; ++i) count += std::popcount(z.bits[i]);
  if (z.byteCount > 0) {
    count += std::popcount(static_cast<uint8_t>(z.bits[z.byteCount - 1] & (0xFF >> z.unused)));
  }
  return PushInt32(count);
}

const ORXValue* FuncZBitGet(const ORXValue* zbits, const ORXValue* position) {
  char buf[64];
  const ZBits z = ReadZBits(zbits, buf);
  const int32_t p = Int32Argument(position);
  if (p < 1 || p > kZBitsMaxLength) ThrowFunction(place::ZBitGetPosition);
  if (p > z.length) return ZeroValue();
  return BitAt(z.bits, p - 1) != 0 ? OneValue() : ZeroValue();
}

const ORXValue* FuncZBitSet(const ORXValue* zbits, const ORXValue* position, const ORXValue* value) {
  char buf[64];
  const ZBits z = ReadZBits(zbits, buf);
  const int32_t p = Int32Argument(position);
  if (p < 1 || p > z.length) ThrowFunction(place::ZBitSetPosition);
  const int bit = BitArgument(value);
  const ORXValue* result;
  uint8_t* bits = PushZBitsCopy(z, &result);
  const uint8_t mask = static_cast<uint8_t>(1u << ((p - 1) & 7));
  if (bit != 0) {
    bits[(p - 1) >> 3] |= mask;
  } else {
    bits[(p - 1) >> 3] &= static_cast<uint8_t>(~mask);
  }
  ClearUnusedBits(bits, z.byteCount, z.unused);
  return result;
}

const ORXValue* FuncZBitFind(const ORXValue* zbits, const ORXValue* value, const ORXValue* start) {
  const int want = BitArgument(value);
  const int32_t s = start == nullptr ? 1 : Int32Argument(start);
  // One past the last position, so that a result can always be a start.
  if (s < 1 || s > kZBitsMaxLength + 1) ThrowFunction(place::ZBitFindStart);
  char buf[64];
  ZBits z;
  if (!TryReadZBits(zbits, buf, &z) || s > z.length) return ZeroValue();
  // Whole bytes holding only the other bit are stepped over at once.
  const uint8_t other = want != 0 ? 0x00 : 0xFF;
  for (int32_t i = s - 1; i < z.length;) {
    if ((i & 7) == 0 && z.length - i >= 8 && z.bits[i >> 3] == other) {
      i += 8;
    } else if (BitAt(z.bits, i) == want) {
      return PushInt32(i + 2);
    } else {
      ++i;
    }
  }
  return ZeroValue();
}

const ORXValue* FuncZBitNot(const ORXValue* zbits) {
  char buf[64];
  const ZBits z = ReadZBits(zbits, buf);
  const ORXValue* result;
  uint8_t* bits = PushZBitsCopy(z, &result);
  for (int32_t i = 0; i < z.byteCount; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
  ClearUnusedBits(bits, z.byteCount, z.unused);
  return result;
}

const ORXValue* FuncZBitExtract(const ORXValue* zbits, const ORXValue* start, const ORXValue* count) {
  char buf[64];
  const ZBits z = ReadZBits(zbits, buf);
  const int32_t s = Int32Argument(start);
  if (s < 1) ThrowFunction(place::ZBitExtractStart);
  const int32_t c = Int32Argument(count);
  if (c < 0) ThrowFunction(place::ZBitExtractCount);
  if (int64_t{s} + c - 1 > z.length) ThrowFunction(place::ZBitExtractRange);
  const ORXValue* result;
  uint8_t* bits = PushZBits(c, &result);
  CopyBits(z.bits, s - 1, c, bits, 0);
  return result;
}

const ORXValue* FuncZBitRot(const ORXValue* zbits, const ORXValue* direction) {
  char buf[64];
  const ZBits z = ReadZBits(zbits, buf);
  const int32_t d = Int32Argument(direction);
  if (d != 1 && d != -1) ThrowFunction(place::ZBitRotDirection);
  const ORXValue* result;
  if (z.length == 0) {
    PushZBitsCopy(z, &result);
    return result;
  }
  uint8_t* bits = PushZBits(z.length, &result);
  const int32_t n = z.length;
  if (d == 1) {
    // Bit i becomes bit i + 1; the last becomes the first.
    PutBit(bits, 0, BitAt(z.bits, n - 1));
    CopyBits(z.bits, 0, n - 1, bits, 1);
  } else {
    // Bit i becomes bit i - 1; the first becomes the last.
    CopyBits(z.bits, 1, n - 1, bits, 0);
    PutBit(bits, n - 1, BitAt(z.bits, 0));
  }
  return result;
}

const ORXValue* FuncZBitCat(const ORXValue* first, const ORXValue* second) {
  char buf1[64];
  char buf2[64];
  const ZBits a = ReadZBits(first, buf1);
  const ZBits b = ReadZBits(second, buf2);
  if (a.length + b.length > kZBitsMaxLength) ThrowFunction(place::ZBitCatTooLong);
  const ORXValue* result;
  uint8_t* bits = PushZBits(a.length + b.length, &result);
  CopyBits(a.bits, 0, a.length, bits, 0);
  CopyBits(b.bits, 0, b.length, bits, a.length);
  return result;
}

const ORXValue* FuncZBitLogic(const ORXValue* first, const ORXValue* second, int32_t operation) {
  char buf1[64];
  char buf2[64];
  const ZBits a = ReadZBits(first, buf1);
  const ZBits b = ReadZBits(second, buf2);
  const ORXValue* result;
  if (operation == kZBitOr) {
    // The longer argument (the first of two equal ones) with the used bits
    // of the shorter or-ed in.
    const bool firstLonger = a.length >= b.length;
    const ZBits& longer = firstLonger ? a : b;
    const ZBits& shorter = firstLonger ? b : a;
    uint8_t* bits = PushZBitsCopy(longer, &result);
    for (int32_t i = 0; i < shorter.byteCount; ++i) {
      uint8_t byte = shorter.bits[i];
      if (i == shorter.byteCount - 1) byte &= static_cast<uint8_t>(0xFF >> shorter.unused);
      bits[i] |= byte;
    }
    ClearUnusedBits(bits, longer.byteCount, longer.unused);
    return result;
  }
  // And and exclusive or: the shorter argument (the first of two equal ones)
  // combined with the bytes at the same places of the other, which has at
  // least as many bit bytes. Bits only the longer one has are dropped.
  const bool firstShorter = a.length <= b.length;
  const ZBits& shorter = firstShorter ? a : b;
  const ZBits& longer = firstShorter ? b : a;
  uint8_t* bits = PushZBitsCopy(shorter, &result);
  for (int32_t i = 0; i < shorter.byteCount; ++i) {
    if (operation == kZBitXor) {
      bits[i] ^= longer.bits[i];
    } else {
      bits[i] &= longer.bits[i];
    }
  }
  ClearUnusedBits(bits, shorter.byteCount, shorter.unused);
  return result;
}

}  // namespace orx
