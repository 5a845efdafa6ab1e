// rt_func_list.cpp - the $LIST element codec and $LISTGET, $LISTLENGTH and
// the SET $LIST forms. The byte format is described in rt_func_list.h.
//
// Every function walks its list from the first byte by the stepping rule
// (ListElementLength) and keeps no state between calls. Results are built in
// one work buffer of 32,767 bytes and pushed on the string stack once at the
// end, so an error leaves nothing behind but the caller's temporaries.
// Job thread only (or the list exports' thread while no M code runs).
#include "func/rt_func_list.h"

#include <cmath>
#include <cstring>

#include "rt_error.h"

namespace orx {

namespace {

constexpr int32_t kListLimit = kMaxStringLength;
constexpr uint8_t kTypeString = 1;
constexpr uint8_t kTypeInteger = 4;
constexpr uint8_t kTypeNegativeInteger = 5;
constexpr uint8_t kTypeDecimal = 6;
constexpr uint8_t kTypeNegativeDecimal = 7;
constexpr uint8_t kUndefinedElement = 0x01;
// Strings up to this many bytes take the short header.
constexpr int32_t kShortStringMax = 253;

// The one work buffer in which every result list is assembled.
uint8_t gListWork[kListLimit];

// A list argument as its bytes (a number is read as its canonic text).
struct ListBytes {
  const uint8_t* bytes;
  int64_t length;
};
ListBytes ListOf(const ORXValue* list) {
  const ORXValue* text;
  ToStringValue(list, &text);
  return {StringData(text), StringLength(text)};
}

// A position argument: numeric interpretation, truncated and saturated to
// 32 bits.
int32_t PositionOf(const ORXValue* v) { return ValueToInt32(v); }

// The number held in k little-endian data bytes (k may be 0), as a
// non-negative (type 4, 6) or negative (type 5, 7) number: absent high bytes
// of a negative one count as FF. Values are taken modulo 2^64, so bytes
// beyond the eighth carry no weight.
int64_t ReadLittleEndian(const uint8_t* p, int64_t k, bool negative) {
  uint64_t b = negative ? ~uint64_t{0} : 0;
  const int64_t n = k < 8 ? k : 8;
  for (int64_t i = 0; i < n; ++i) {
    b &= ~(uint64_t{0xFF} << (8 * i));
    b |= uint64_t{p[i]} << (8 * i);
  }
  return static_cast<int64_t>(b);
}

// The low k bytes of v, least significant first.
int32_t WriteLittleEndian(uint8_t* p, int64_t v, int32_t k) {
  const uint64_t u = static_cast<uint64_t>(v);
  for (int32_t i = 0; i < k; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
  return k;
}

// The data-byte count of a non-negative number: up to its highest non-zero
// byte, at least one.
int32_t UnsignedWidth(int64_t n) {
  uint64_t u = static_cast<uint64_t>(n);
  int32_t k = 1;
  while ((u >>= 8) != 0) ++k;
  return k;
}

// The two's-complement width (1, 2, 4 or 8) of the signed range holding n.
int32_t SignedClass(int64_t n) {
  if (n >= -128 && n <= 127) return 1;
  if (n >= -32768 && n <= 32767) return 2;
  if (n >= INT32_MIN && n <= INT32_MAX) return 4;
  return 8;
}

// Pushes an integer read from an element: int32 in -2,147,483,647 to
// 2,147,483,647, int64 otherwise (so -2,147,483,648 stays an int64).
const ORXValue* PushListInteger(int64_t v) {
  if (v >= -INT32_MAX && v <= INT32_MAX) return PushInt32(static_cast<int32_t>(v));
  return PushInt64(v);
}

// Appends n bytes to the work buffer at *used, or raises (M75 by default).
void Append(int32_t* used, const uint8_t* bytes, int64_t n, ErrorPlace where) {
  if (n > kListLimit - *used) throw RaiseMError(75, ZErrorCode::MaxString, where);
  if (n > 0) std::memmove(gListWork + *used, bytes, static_cast<size_t>(n));
  *used += static_cast<int32_t>(n);
}

// Appends count undefined elements (the gaps before a position written
// beyond the end).
void AppendUndefined(int32_t* used, int64_t count, ErrorPlace where) {
  if (count > kListLimit - *used) throw RaiseMError(75, ZErrorCode::MaxString, where);
  std::memset(gListWork + *used, kUndefinedElement, static_cast<size_t>(count));
  *used += static_cast<int32_t>(count);
}

// The byte offset of the last element of a non-empty list.
int64_t LastElementOffset(const ListBytes& l) {
  int64_t pos = 0;
  int64_t last = 0;
  while (pos < l.length) {
    last = pos;
    pos += ListElementLength(l.bytes + pos, l.length - pos);
  }
  return last;
}

// Offset of element n (from 1), stepping over n - 1 elements; the number of
// elements actually stepped over goes to *stepped (fewer when the list ends).
int64_t SkipElements(const ListBytes& l, int64_t n, int64_t* stepped) {
  int64_t pos = 0;
  int64_t i = 0;
  while (i < n && pos < l.length) {
    pos += ListElementLength(l.bytes + pos, l.length - pos);
    ++i;
  }
  *stepped = i;
  return pos;
}

const ORXValue* PushWork(int32_t used) { return MakeStringValue(gListWork, static_cast<uint32_t>(used)); }

}  // namespace

// ---------------------------------------------------------------------------
// Writing elements.

int32_t EncodeListString(uint8_t* dest, const uint8_t* bytes, int32_t length, int32_t room) {
  if (length <= kShortStringMax) {
    const int32_t total = length + 2;
    if (total > room) throw RaiseMError(75, ZErrorCode::MaxString, place::ListEncodeTooLong);
    dest[0] = static_cast<uint8_t>(total);
    dest[1] = kTypeString;
    if (length > 0) std::memmove(dest + 2, bytes, static_cast<size_t>(length));
    return total;
  }
  const int32_t total = length + 4;
  if (total > room) throw RaiseMError(75, ZErrorCode::MaxString, place::ListEncodeTooLong);
  const int32_t n = length + 1;
  dest[0] = 0x00;
  dest[1] = static_cast<uint8_t>(n & 0xFF);
  dest[2] = static_cast<uint8_t>(n >> 8);
  dest[3] = kTypeString;
  std::memmove(dest + 4, bytes, static_cast<size_t>(length));
  return total;
}

int32_t EncodeListInteger(uint8_t* dest, int64_t n) {
  int32_t k;
  if (n >= 0) {
    dest[1] = kTypeInteger;
    k = UnsignedWidth(n);
  } else {
    dest[1] = kTypeNegativeInteger;
    // The width class of n + 1: -129 still fits one byte (7F reads back as
    // 0x7F - 256).
    k = SignedClass(n + 1);
  }
  WriteLittleEndian(dest + 2, n, k);
  dest[0] = static_cast<uint8_t>(k + 2);
  return k + 2;
}

namespace {

// The decimal form of a finite double: mantissa and exponent, by scaling
// with ten until the product is an integer within a relative tolerance.
// ceil makes the test one-sided: a product just below an integer stops,
// one just above does not. The multiplication happens at least once.
int32_t DecimalOf(double x, int64_t* mantissa) {
  const double t = x < 0 ? -1.8e-16 : 1.8e-16;
  double m = x;
  int32_t e = 0;
  do {
    m = m * 10;
    e = e - 1;
  } while (!(std::fabs(m - std::ceil(m)) <= t * m));
  constexpr double kTwo63 = 9223372036854775808.0;
  while (std::fabs(m) > kTwo63) {
    m = m * 0.1;
    e = e + 1;
  }
  double rounded = m > 0 ? m + 0.5 : m - 0.5;
  if (rounded >= kTwo63) {
    // 2^63 itself has no int64: one more scaling step keeps the value.
    m = m * 0.1;
    e = e + 1;
    rounded = m + 0.5;
  }
  *mantissa = static_cast<int64_t>(rounded);
  return e;
}

int32_t WriteDecimal(uint8_t* dest, int64_t mantissa, int32_t e) {
  int32_t k;
  if (mantissa >= 0) {
    dest[1] = kTypeDecimal;
    k = UnsignedWidth(mantissa);
  } else {
    dest[1] = kTypeNegativeDecimal;
    k = SignedClass(mantissa);
  }
  // Only the low 8 bits of the exponent have a place.
  dest[2] = static_cast<uint8_t>(static_cast<uint32_t>(e) & 0xFF);
  WriteLittleEndian(dest + 3, mantissa, k);
  dest[0] = static_cast<uint8_t>(k + 3);
  return k + 3;
}

}  // namespace

int32_t EncodeListDecimal(uint8_t* dest, double x) {
  int64_t mantissa;
  const int32_t e = DecimalOf(x, &mantissa);
  return WriteDecimal(dest, mantissa, e);
}

int32_t EncodeListElement(uint8_t* dest, const ORXValue* value, int32_t room) {
  uint8_t element[16];
  int32_t n;
  switch (Head(value)) {
    case kHeadInt32:
      n = EncodeListInteger(element, Int32Of(value));
      break;
    case kHeadInt64:
      n = EncodeListInteger(element, Int64Of(value));
      break;
    case kHeadDouble: {
      const double x = DoubleOf(value);
      if (!std::isfinite(x)) throw RaiseZError(ZErrorCode::Function, place::ListEncodeNotValue);
      int64_t mantissa;
      const int32_t e = DecimalOf(x, &mantissa);
      if (e < -128 || e > 127) {
        // The exponent byte holds -128 to 127; such a double (above about
        // 9.2E145, or a small one needing more digits than the exponent
        // reaches) is kept as the string element of its canonic text, which
        // reads back as that number, rather than as an element of another.
        char text[64];
        const int length = FormatNumber(text, x);
        return EncodeListString(dest, reinterpret_cast<const uint8_t*>(text), length, room);
      }
      n = WriteDecimal(element, mantissa, e);
      break;
    }
    default:
      if (!IsString(value)) throw RaiseZError(ZErrorCode::Function, place::ListEncodeNotValue);
      return EncodeListString(dest, StringData(value), StringLength(value), room);
  }
  if (n > room) throw RaiseMError(75, ZErrorCode::MaxString, place::ListEncodeTooLong);
  std::memcpy(dest, element, static_cast<size_t>(n));
  return n;
}

// ---------------------------------------------------------------------------
// Reading elements.

int64_t ListElementLength(const uint8_t* bytes, int64_t available) {
  if (bytes[0] != 0) {
    const int64_t length = bytes[0];
    if (length > available) throw RaiseZError(ZErrorCode::List, place::ListStepTooLong);
    return length;
  }
  if (available < 3) throw RaiseZError(ZErrorCode::List, place::ListStepShortHeader);
  const int64_t length = int64_t{bytes[2]} * 256 + bytes[1] + 3;
  if (length > available) throw RaiseZError(ZErrorCode::List, place::ListStepTooLong);
  return length;
}

const ORXValue* DecodeListElement(const uint8_t* bytes, int64_t available) {
  if (available < 1) throw RaiseZError(ZErrorCode::List, place::ListReadNothing);
  const bool isLong = bytes[0] == 0;
  if (isLong && available < 3) throw RaiseZError(ZErrorCode::List, place::ListReadShortHeader);
  const int64_t length = isLong ? int64_t{bytes[2]} * 256 + bytes[1] + 3 : bytes[0];
  if (length == 1) throw RaiseZError(ZErrorCode::NullValue, place::ListReadUndefined);
  if (length > available) throw RaiseZError(ZErrorCode::List, place::ListReadTooLong);
  if (isLong && available < 4) throw RaiseZError(ZErrorCode::List, place::ListReadNoType);
  // Where the data begin. A number element is only ever written with the
  // short header; one with a long header is read from its data proper,
  // behind the type byte.
  const int64_t header = isLong ? 4 : 2;
  const uint8_t type = bytes[isLong ? 3 : 1];
  const int64_t dataLength = length - header;
  switch (type) {
    case kTypeString:
      if (dataLength < 0) throw RaiseZError(ZErrorCode::List, place::ListReadShortString);
      return MakeStringValue(bytes + header, static_cast<uint32_t>(dataLength));
    case kTypeInteger:
    case kTypeNegativeInteger:
      if (dataLength < 1) throw RaiseZError(ZErrorCode::List, place::ListReadNoIntegerData);
      return PushListInteger(ReadLittleEndian(bytes + header, dataLength, type == kTypeNegativeInteger));
    case kTypeDecimal:
    case kTypeNegativeDecimal: {
      if (dataLength < 1) throw RaiseZError(ZErrorCode::List, place::ListReadNoExponent);
      const int32_t e = static_cast<int8_t>(bytes[header]);
      const int64_t mantissa =
          ReadLittleEndian(bytes + header + 1, dataLength - 1, type == kTypeNegativeDecimal);
      // One multiplication per unit of the exponent, in double arithmetic,
      // so the last bits are those of that sequence of products.
      double x = static_cast<double>(mantissa);
      for (int32_t i = 0; i < e; ++i) x = x * 10.0;
      for (int32_t i = 0; i > e; --i) x = x * 0.1;
      return MakeDoubleValue(x);
    }
    default:
      throw RaiseZError(ZErrorCode::List, place::ListReadBadType);
  }
}

bool IsWellFormedList(const uint8_t* bytes, int64_t length) {
  int64_t pos = 0;
  while (pos < length) {
    const uint8_t* p = bytes + pos;
    const int64_t left = length - pos;
    int64_t n;
    bool isLong = false;
    if (p[0] != 0) {
      n = p[0];
    } else {
      if (left < 3) return false;
      n = int64_t{p[2]} * 256 + p[1] + 3;
      isLong = true;
    }
    if (n > left) return false;
    if (n != 1) {
      const int64_t typeAt = isLong ? 3 : 1;
      if (typeAt >= left) return false;
      const uint8_t type = p[typeAt];
      if (type == kTypeString) {
        if (n < 2) return false;
      } else if (type >= kTypeInteger && type <= kTypeNegativeDecimal) {
        if (n < 3) return false;
      } else {
        return false;
      }
    }
    pos += n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// $LISTGET and $LISTLENGTH.

const ORXValue* FuncListGet(const ORXValue* list, const ORXValue* position, const ORXValue* defaultValue) {
  const ORXValue* none = defaultValue != nullptr ? defaultValue : EmptyValue();
  const ListBytes l = ListOf(list);
  if (l.length == 0) return none;
  const int32_t n = position != nullptr ? PositionOf(position) : 1;
  if (n < -1) throw RaiseZError(ZErrorCode::Range, place::ListGetBadPosition);
  if (n == 0) return none;
  int64_t at;
  if (n == -1) {
    at = LastElementOffset(l);
  } else {
    int64_t stepped;
    at = SkipElements(l, n - 1, &stepped);
    if (at >= l.length) return none;
  }
  // The element must be readable as a whole before its first byte is looked
  // at for the undefined mark.
  ListElementLength(l.bytes + at, l.length - at);
  if (l.bytes[at] == kUndefinedElement) return none;
  return DecodeListElement(l.bytes + at, l.length - at);
}

int32_t CountListElements(const ORXValue* list) {
  const ListBytes l = ListOf(list);
  int64_t pos = 0;
  int32_t count = 0;
  while (pos < l.length) {
    pos += ListElementLength(l.bytes + pos, l.length - pos);
    ++count;
  }
  return count;
}

const ORXValue* FuncListLength(const ORXValue* list) { return PushInt32(CountListElements(list)); }

// ---------------------------------------------------------------------------
// The SET $LIST forms. The target is changed only when one of these returns:
// an error leaves the caller's variable as it was.

const ORXValue* FuncListSetFirst(const ORXValue* current, const ORXValue* value) {
  const ListBytes l = ListOf(current);
  int32_t used = 0;
  if (l.length == 0) {
    // The value's own element: an integer stays an integer.
    used = EncodeListElement(gListWork, value, kListLimit);
    return PushWork(used);
  }
  const int64_t first = ListElementLength(l.bytes, l.length);
  if (!IsStringOrNumber(value)) throw RaiseZError(ZErrorCode::Function, place::ListEncodeNotValue);
  const ORXValue* text;
  ToStringValue(value, &text);
  used = EncodeListString(gListWork, StringData(text), StringLength(text), kListLimit);
  Append(&used, l.bytes + first, l.length - first, place::ListSetFirstTooLong);
  return PushWork(used);
}

const ORXValue* FuncListSet(const ORXValue* current, const ORXValue* position, const ORXValue* value) {
  const int32_t n = PositionOf(position);
  if (n == 0 || n == 1) return FuncListSetFirst(current, value);
  if (n < -1) throw RaiseZError(ZErrorCode::Range, place::ListSetBadPosition);
  const ListBytes l = ListOf(current);
  int32_t used = 0;
  if (n == -1) {
    const int64_t last = l.length == 0 ? 0 : LastElementOffset(l);
    Append(&used, l.bytes, last, place::ListSetTooLong);
    used += EncodeListElement(gListWork + used, value, kListLimit - used);
    return PushWork(used);
  }
  int64_t stepped;
  const int64_t at = SkipElements(l, n - 1, &stepped);
  Append(&used, l.bytes, at, place::ListSetTooLong);
  AppendUndefined(&used, (n - 1) - stepped, place::ListSetTooLong);
  used += EncodeListElement(gListWork + used, value, kListLimit - used);
  int64_t rest = at;
  if (rest < l.length) rest += ListElementLength(l.bytes + rest, l.length - rest);
  // What follows the replaced element belongs to the old list: when it no
  // longer fits, the list is refused rather than the new value.
  if (l.length - rest > kListLimit - used) throw RaiseZError(ZErrorCode::List, place::ListSetRestTooLong);
  Append(&used, l.bytes + rest, l.length - rest, place::ListSetRestTooLong);
  return PushWork(used);
}

const ORXValue* FuncListSetRange(const ORXValue* current, const ORXValue* from, const ORXValue* to,
                                 const ORXValue* value) {
  int32_t first = PositionOf(from);
  const int32_t last = PositionOf(to);
  if (first < -1) throw RaiseZError(ZErrorCode::Range, place::ListSetRangeBadFrom);
  if (first == 0) first = 1;
  const ListBytes l = ListOf(current);
  // The value's bytes go in as they are: normally a list of their own.
  const ListBytes insert = ListOf(value);
  int32_t used = 0;
  if (first == -1) {
    const int64_t lastAt = l.length == 0 ? 0 : LastElementOffset(l);
    Append(&used, l.bytes, lastAt, place::ListSetRangeTooLong);
    Append(&used, insert.bytes, insert.length, place::ListSetRangeTooLong);
    return PushWork(used);
  }
  int64_t stepped;
  const int64_t at = SkipElements(l, first - 1, &stepped);
  Append(&used, l.bytes, at, place::ListSetRangeTooLong);
  AppendUndefined(&used, (first - 1) - stepped, place::ListSetRangeTooLong);
  Append(&used, insert.bytes, insert.length, place::ListSetRangeTooLong);
  int64_t rest = at;
  for (int64_t i = first; i <= last && rest < l.length; ++i) {
    rest += ListElementLength(l.bytes + rest, l.length - rest);
  }
  Append(&used, l.bytes + rest, l.length - rest, place::ListSetRangeTooLong);
  return PushWork(used);
}

}  // namespace orx
