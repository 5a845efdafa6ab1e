// rt_func_list.cpp - the $LIST element codec, the $LIST functions and the
// SET $LIST forms. The byte format is described in rt_func_list.h.
//
// Every function walks its list from the first byte by the stepping rule
// (ListElementLength) and keeps no state between calls. A list comes from an
// M value, so its bytes are never trusted: every length is checked against
// the bytes left before anything behind it is read, and a malformed list is
// LIST, never a read past the value. Results are built in one work buffer of
// 32,767 bytes and pushed on the string stack once at the end, so an error
// leaves nothing behind but the caller's temporaries; values decoded only to
// be compared or printed are released again element by element.
// Job thread only (or the list exports' thread while no M code runs).
#include "func/rt_func_list.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/rt_collate.h"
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

// The number of elements, stepping through the whole list.
int32_t CountElements(const ListBytes& l) {
  int64_t pos = 0;
  int32_t count = 0;
  while (pos < l.length) {
    pos += ListElementLength(l.bytes + pos, l.length - pos);
    ++count;
  }
  return count;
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

// The byte offset of element n (from 1; -1 the last) of a non-empty list,
// or l.length when the list has fewer than n elements.
int64_t ElementOffset(const ListBytes& l, int32_t n) {
  if (n == -1) return LastElementOffset(l);
  int64_t stepped;
  return SkipElements(l, n - 1, &stepped);
}

const ORXValue* PushWork(int32_t used) {
  if (used == 0) return EmptyValue();
  return MakeStringValue(gListWork, static_cast<uint32_t>(used));
}

// An int32 result: the library's constants for 0 and 1.
const ORXValue* IntegerResult(int64_t n) {
  if (n == 0) return ZeroValue();
  if (n == 1) return OneValue();
  return PushInt32(static_cast<int32_t>(n));
}

// The element at `at` is the undefined one; its length must be readable
// first (LIST otherwise).
bool IsUndefinedAt(const ListBytes& l, int64_t at) {
  return ListElementLength(l.bytes + at, l.length - at) == 1;
}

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

// The exponent byte of a decimal element.
constexpr int32_t kMinDecimalExponent = -128;
constexpr int32_t kMaxDecimalExponent = 127;

// The decimal form of a double: mantissa and exponent, by scaling with ten
// until the product is an integer within a relative tolerance. ceil makes
// the test one-sided: a product just below an integer stops, one just above
// does not. The multiplication happens at least once.
//
// The element keeps its exponent in one signed byte. A double whose exponent
// falls outside it would read back as another number, so it is refused:
// MAXNUMBER above, MINNUMBER below; an infinity or NaN (which a host can hand
// in) is MAXNUMBER, and would otherwise never leave the scaling loop.
int32_t DecimalOf(double x, int64_t* mantissa) {
  if (!std::isfinite(x)) throw RaiseZError(ZErrorCode::MaxNumber, place::ListEncodeNotFinite);
  const double t = x < 0 ? -1.8e-16 : 1.8e-16;
  double m = x;
  int32_t e = 0;
  do {
    // Beyond a tenth of the largest double the product would overflow; the
    // exponent of such a number is far above what the byte holds.
    if (std::fabs(m) > DBL_MAX / 10) {
      throw RaiseZError(ZErrorCode::MaxNumber, place::ListEncodeExponentTooLarge);
    }
    m = m * 10;
    e = e - 1;
    // The loop has not stopped at e = -1, so the product has stayed below
    // 2^53 and the next step cannot raise e again: it is out of reach for
    // good.
    if (e < kMinDecimalExponent) throw RaiseZError(ZErrorCode::MinNumber, place::ListEncodeExponentTooSmall);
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
  if (e > kMaxDecimalExponent) throw RaiseZError(ZErrorCode::MaxNumber, place::ListEncodeExponentTooLarge);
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
  // e lies in -128 .. 127 (DecimalOf): its two's-complement byte.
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
    case kHeadDouble:
      n = EncodeListDecimal(element, DoubleOf(value));
      break;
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
  if (available < 1) throw RaiseZError(ZErrorCode::List, place::ListStepTooLong);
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
      // The type byte and the data counted from behind it must lie inside
      // the element, as DecodeListElement reads them: a string needs no data
      // byte, a number at least one (an integer byte or the exponent). For a
      // short header that is a length of at least 2 and 3; a long header is
      // accepted too, with its type inside the element and the same data.
      const int64_t header = isLong ? 4 : 2;
      if (header - 1 >= n) return false;
      const uint8_t type = p[header - 1];
      if (type == kTypeString) {
        if (n < header) return false;
      } else if (type >= kTypeInteger && type <= kTypeNegativeDecimal) {
        if (n < header + 1) return false;
      } else {
        return false;
      }
    }
    pos += n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// $LISTBUILD and $LIST.

const ORXValue* FuncListBuild(int32_t count, const ORXValue* const* values) {
  static const uint8_t kOneUndefined = kUndefinedElement;
  if (count <= 0) return MakeStringValue(&kOneUndefined, 1);
  int32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] == nullptr) {
      AppendUndefined(&used, 1, place::ListEncodeTooLong);
    } else {
      used += EncodeListElement(gListWork + used, values[i], kListLimit - used);
    }
  }
  return PushWork(used);
}

const ORXValue* FuncList(const ORXValue* list, const ORXValue* from, const ORXValue* to) {
  int32_t first = 1;
  if (from != nullptr) {
    first = PositionOf(from);
    if (first < -1) throw RaiseZError(ZErrorCode::Range, place::ListBadFrom);
    if (first == 0) first = 1;
  }
  int32_t last = 0;
  if (to != nullptr) {
    last = PositionOf(to);
    if (last < 0) throw RaiseZError(ZErrorCode::Range, place::ListBadTo);
    // A range that ends before it begins is empty whatever the list holds.
    if (int64_t{last} < int64_t{first} - 1) return EmptyValue();
  }
  const ListBytes l = ListOf(list);
  if (l.length == 0) {
    if (to != nullptr) return EmptyValue();
    throw RaiseZError(ZErrorCode::NullValue, place::ListEmptyNoValue);
  }
  if (to == nullptr || first == -1) {
    // One element's value (also $LIST(x,-1,to): the last element's value).
    const int64_t at = ElementOffset(l, first);
    if (at >= l.length) throw RaiseZError(ZErrorCode::NullValue, place::ListBeyondEnd);
    return DecodeListElement(l.bytes + at, l.length - at);
  }
  // The bytes of elements first to last as they stand, undefined ones
  // included; elements past last are not looked at.
  int64_t stepped;
  const int64_t start = SkipElements(l, first - 1, &stepped);
  int64_t end = start;
  for (int64_t i = first; i <= last && end < l.length; ++i) {
    end += ListElementLength(l.bytes + end, l.length - end);
  }
  if (end == start) return EmptyValue();
  return MakeStringValue(l.bytes + start, static_cast<uint32_t>(end - start));
}

// ---------------------------------------------------------------------------
// $LISTGET, $LISTDATA and $LISTLENGTH.

const ORXValue* FuncListGet(const ORXValue* list, const ORXValue* position, const ORXValue* defaultValue) {
  const ORXValue* none = defaultValue != nullptr ? defaultValue : EmptyValue();
  const ListBytes l = ListOf(list);
  if (l.length == 0) return none;
  const int32_t n = position != nullptr ? PositionOf(position) : 1;
  if (n < -1) throw RaiseZError(ZErrorCode::Range, place::ListGetBadPosition);
  if (n == 0) return none;
  const int64_t at = ElementOffset(l, n);
  if (at >= l.length || IsUndefinedAt(l, at)) return none;
  return DecodeListElement(l.bytes + at, l.length - at);
}

int32_t CountListElements(const ORXValue* list) { return CountElements(ListOf(list)); }

const ORXValue* FuncListLength(const ORXValue* list) { return IntegerResult(CountListElements(list)); }

const ORXValue* FuncListData(const ORXValue* list, const ORXValue* position) {
  const ListBytes l = ListOf(list);
  if (l.length == 0) return ZeroValue();
  const int32_t n = position != nullptr ? PositionOf(position) : 1;
  if (n < -1) throw RaiseZError(ZErrorCode::Range, place::ListDataBadPosition);
  if (n == 0) return ZeroValue();
  const int64_t at = ElementOffset(l, n);
  return at >= l.length || IsUndefinedAt(l, at) ? ZeroValue() : OneValue();
}

// ---------------------------------------------------------------------------
// $LISTFIND, $LISTSAME and $LISTVALID. A value decoded only to be compared
// lives on the string stack until the comparison is made, then is released.

const ORXValue* FuncListFind(const ORXValue* list, const ORXValue* value, const ORXValue* after) {
  int32_t skip = after != nullptr ? PositionOf(after) : 0;
  if (skip < 0) skip = 0;
  const ListBytes l = ListOf(list);
  int64_t stepped;
  int64_t pos = SkipElements(l, skip, &stepped);
  int64_t index = stepped;
  while (pos < l.length) {
    const int64_t n = ListElementLength(l.bytes + pos, l.length - pos);
    ++index;
    if (n != 1) {
      bool match;
      {
        const StringStackGuard released;
        match = CollateCompare(DecodeListElement(l.bytes + pos, l.length - pos), value) == 0;
      }
      if (match) return IntegerResult(index);
    }
    pos += n;
  }
  return ZeroValue();
}

const ORXValue* FuncListSame(const ORXValue* list1, const ORXValue* list2) {
  const ListBytes a = ListOf(list1);
  const ListBytes b = ListOf(list2);
  int64_t atA = 0;
  int64_t atB = 0;
  for (;;) {
    const bool endA = atA >= a.length;
    const bool endB = atB >= b.length;
    if (endA || endB) return endA && endB ? OneValue() : ZeroValue();
    bool same;
    {
      const StringStackGuard released;
      // The element of list1 is read (and refused when malformed) before
      // the one of list2 beside it.
      const int64_t lengthA = ListElementLength(a.bytes + atA, a.length - atA);
      const ORXValue* valueA = lengthA == 1 ? nullptr : DecodeListElement(a.bytes + atA, a.length - atA);
      const int64_t lengthB = ListElementLength(b.bytes + atB, b.length - atB);
      const ORXValue* valueB = lengthB == 1 ? nullptr : DecodeListElement(b.bytes + atB, b.length - atB);
      if (valueA == nullptr || valueB == nullptr) {
        same = valueA == valueB;
      } else {
        same = CollateCompare(valueA, valueB) == 0;
      }
      atA += lengthA;
      atB += lengthB;
    }
    if (!same) return ZeroValue();
  }
}

const ORXValue* FuncListValid(const ORXValue* list) {
  const ListBytes l = ListOf(list);
  return IsWellFormedList(l.bytes, l.length) ? OneValue() : ZeroValue();
}

// ---------------------------------------------------------------------------
// $LISTTOSTRING and $LISTFROMSTRING.

const ORXValue* FuncListToString(const ORXValue* list, const ORXValue* delimiter) {
  const ListBytes l = ListOf(list);
  char delimiterText[kNumberTextRoom];
  const TextView between = delimiter != nullptr ? ValueText(delimiter, delimiterText)
                                                : TextView{reinterpret_cast<const uint8_t*>(","), 1};
  // The element count first: a malformed element anywhere is LIST before
  // any value is looked at.
  if (CountElements(l) == 0) return EmptyValue();
  // Then each value in turn, as $LIST(list,i) gives it (NULL VALUE for an
  // undefined element, LIST for an unknown type). A text that has outgrown
  // the limit is MAXSTRING only once every value has been read, so the
  // value errors of later elements come first. One walk gives what a walk
  // from the start for every element would.
  int64_t total = 0;
  int64_t pos = 0;
  bool first = true;
  while (pos < l.length) {
    const int64_t n = ListElementLength(l.bytes + pos, l.length - pos);
    const StringStackGuard released;
    char numberText[kNumberTextRoom];
    const TextView text = ValueText(DecodeListElement(l.bytes + pos, l.length - pos), numberText);
    const int64_t separator = first ? 0 : between.length;
    if (total + separator + text.length <= kListLimit) {
      std::memcpy(gListWork + total, between.bytes, static_cast<size_t>(separator));
      std::memcpy(gListWork + total + separator, text.bytes, static_cast<size_t>(text.length));
    }
    total += separator + text.length;
    first = false;
    pos += n;
  }
  if (total > kListLimit) throw RaiseMError(75, ZErrorCode::MaxString, place::ListToStringTooLong);
  return PushWork(static_cast<int32_t>(total));
}

const ORXValue* FuncListFromString(const ORXValue* string, const ORXValue* delimiter) {
  char stringText[kNumberTextRoom];
  char delimiterText[kNumberTextRoom];
  const TextView s = ValueText(string, stringText);
  const TextView d = delimiter != nullptr ? ValueText(delimiter, delimiterText)
                                          : TextView{reinterpret_cast<const uint8_t*>(","), 1};
  int32_t used = 0;
  int64_t start = 0;
  // Left to right, each search going on behind the previous match; an
  // empty delimiter never matches.
  if (d.length > 0) {
    int64_t i = 0;
    while (i + d.length <= s.length) {
      if (std::memcmp(s.bytes + i, d.bytes, static_cast<size_t>(d.length)) == 0) {
        used += EncodeListString(gListWork + used, s.bytes + start, static_cast<int32_t>(i - start),
                                 kListLimit - used);
        i += d.length;
        start = i;
      } else {
        ++i;
      }
    }
  }
  used += EncodeListString(gListWork + used, s.bytes + start, static_cast<int32_t>(s.length - start),
                           kListLimit - used);
  return PushWork(used);
}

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
