// rt_func_zconvert.cpp - $ZCONVERT and its encoders (contract in
// rt_func_zconvert.h).
//
// Inputs are read without pushing: the string form through ValueText into a
// local buffer, the numeric interpretation under a string-stack guard. Each
// worker sizes its result before it writes: encoders count the output and
// check the 32,767-byte limit first; decoders, whose output is never longer
// than their input, push room for the input's length and give the unused
// tail back. Every read is bounded by the input's own length.
//
// Base64 decoding is strict where the encoding is broken, so that no input
// decodes silently to less than it holds: white space (space, tab, CR, LF,
// VT, FF) is skipped, padding may be left out, but any other byte outside
// the alphabet, a symbol after a "=", more "=" than the last group needs and
// a last group of a single symbol (six bits, no whole byte) are FUNCTION.
//
// The binary encoders take the number by its value, not by its image: an
// int64 image of 2,147,483,647 packs as S4 like the int32 it equals, and a
// double packs when it is a whole number inside the mode's range. Anything
// else (a fraction, a value beyond the range, a double beyond the single
// range for F4) is RANGE; no mode writes zero bytes or the low bits instead.
#include "func/rt_func_zconvert.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "func/rt_func_ref.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr int32_t kMErrorStringTooLong = 75;

// CharCodeClass: bit 0 marks the bytes URL encoding keeps (A-Z a-z 0-9, the
// space, "-", "." and "_"); bits 1 to 7 hold twice the bytes XML encoding
// adds for the byte.
constexpr uint8_t kUrlKeeps = 0x01;
constexpr std::array<uint8_t, 256> kCharCodeClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kUrlKeeps;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kUrlKeeps;
  for (int c = '0'; c <= '9'; ++c) table[c] = kUrlKeeps;
  table[' '] = table['-'] = table['.'] = table['_'] = kUrlKeeps;
  table['"'] = 2 * 5;   // &quot;
  table['&'] = 2 * 4;   // &amp;
  table['\''] = 2 * 4;  // &#39;
  table['<'] = 2 * 3;   // &lt;
  table['>'] = 2 * 3;   // &gt;
  return table;
}();

inline int32_t XmlExtra(uint8_t c) { return kCharCodeClass[c] >> 1; }

// Hex digit table: a digit's value plus one, 0 for a byte that is none.
constexpr std::array<uint8_t, 256> kHexDigit = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0' + 1);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 11);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 11);
  return table;
}();

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kBase64Pad = '=';
// Base64 symbol values; kNotBase64 for "=" and every byte outside the alphabet.
constexpr uint8_t kNotBase64 = 0xFF;
constexpr std::array<uint8_t, 256> kBase64Value = [] {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kNotBase64;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}();

bool IsBase64Space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The string form of a value, read without pushing.
class Text {
 public:
  explicit Text(const ORXValue* v) : view_(ValueText(v, buffer_)) {}
  const uint8_t* bytes() const { return view_.bytes; }
  int64_t length() const { return view_.length; }

 private:
  char buffer_[64];
  TextView view_;
};

// A result string pushed with room for `room` bytes; Finish gives the unused
// tail back (a result of no bytes becomes the constant "").
class Output {
 public:
  explicit Output(int64_t room)
      : value_(PushStringSpace(static_cast<uint32_t>(room))), bytes_(StringData(value_)) {}
  uint8_t* bytes() { return bytes_; }
  const ORXValue* Finish(int64_t used) {
    if (used == 0) {
      RestoreStringStack(ValueBytes(value_));
      return EmptyValue();
    }
    const uint16_t head = static_cast<uint16_t>(used);
    std::memcpy(ValueBytes(value_), &head, 2);
    RestoreStringStack(bytes_ + used);
    return value_;
  }

 private:
  ORXValue* value_;
  uint8_t* bytes_;
};

// An int32 result, the constants for 0 and 1.
const ORXValue* Int32Result(int32_t x) {
  if (x == 0) return ZeroValue();
  if (x == 1) return OneValue();
  return PushInt32(x);
}

// The numeric interpretation of a value as a scalar, pushing nothing that
// outlives the call.
struct Number {
  uint16_t head;    // kHeadInt32, kHeadInt64 or kHeadDouble
  int64_t integer;  // for the integer heads
  double real;      // for kHeadDouble
};
Number NumberOf(const ORXValue* v) {
  StringStackGuard guard;
  const ORXValue* n;
  ToNumberValue(v, &n, kInterpret);
  Number out{Head(n), 0, 0.0};
  if (IsDouble(n)) {
    out.real = DoubleOf(n);
  } else {
    out.integer = IntegerOf(n);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The binary modes.

enum class BinaryForm { Signed, Unsigned, Float };

struct BinaryMode {
  int32_t width;  // bytes
  BinaryForm form;
  int64_t min;  // integer range (integer forms)
  int64_t max;
  ErrorPlace int32Range;   // an int32 value outside [min, max]
  ErrorPlace int64Range;   // an int64 value outside [min, max]
  ErrorPlace doubleRange;  // a double that is no whole number in range
  ErrorPlace tooShort;     // decoding fewer than width bytes
};

// A check that cannot fail for a mode names the mode's nearest place: S4
// holds every int32 and S8 every integer, and F8 every number.
constexpr BinaryMode kBinaryModes[] = {
    {1, BinaryForm::Signed, -128, 127, place::PackS1Int32OutOfRange, place::PackS1Int64OutOfRange,
     place::PackS1NotWholeInRange, place::UnpackS1TooShort},
    {2, BinaryForm::Signed, -32768, 32767, place::PackS2Int32OutOfRange, place::PackS2Int64OutOfRange,
     place::PackS2NotWholeInRange, place::UnpackS2TooShort},
    {4, BinaryForm::Signed, INT32_MIN, INT32_MAX, place::PackS4Int64OutOfRange,
     place::PackS4Int64OutOfRange, place::PackS4NotWholeInRange, place::UnpackS4TooShort},
    {8, BinaryForm::Signed, INT64_MIN, INT64_MAX, place::PackS8NotWholeInRange,
     place::PackS8NotWholeInRange, place::PackS8NotWholeInRange, place::UnpackS8TooShort},
    {1, BinaryForm::Unsigned, 0, 255, place::PackU1Int32OutOfRange, place::PackU1Int64OutOfRange,
     place::PackU1NotWholeInRange, place::UnpackU1TooShort},
    {2, BinaryForm::Unsigned, 0, 65535, place::PackU2Int32OutOfRange, place::PackU2Int64OutOfRange,
     place::PackU2NotWholeInRange, place::UnpackU2TooShort},
    {4, BinaryForm::Unsigned, 0, 4294967295, place::PackU4Int32OutOfRange,
     place::PackU4Int64OutOfRange, place::PackU4NotWholeInRange, place::UnpackU4TooShort},
    {4, BinaryForm::Float, 0, 0, place::PackF4OutOfRange, place::PackF4OutOfRange,
     place::PackF4OutOfRange, place::UnpackF4TooShort},
    {8, BinaryForm::Float, 0, 0, place::UnpackF8TooShort, place::UnpackF8TooShort,
     place::UnpackF8TooShort, place::UnpackF8TooShort},
};
constexpr int32_t kBinaryModeCount = static_cast<int32_t>(sizeof kBinaryModes / sizeof kBinaryModes[0]);
static_assert(kBinaryModeCount == kBinaryF8 + 1);

// The smallest magnitude that rounds to infinity as an IEEE single: half an
// ulp above the largest single.
constexpr double kSingleOverflow = 0x1.ffffffp127;

// The integer a binary integer mode writes for the number, or RANGE.
int64_t IntegerInRange(const BinaryMode& mode, const Number& n) {
  if (n.head == kHeadDouble) {
    // Both bounds are exact doubles: max + 1 is a power of two (2^63 for S8,
    // where (double)INT64_MAX already is 2^63).
    const double low = static_cast<double>(mode.min);
    const double high = static_cast<double>(mode.max) + 1.0;
    const double d = n.real;
    if (!(d >= low && d < high) || std::trunc(d) != d) throw RaiseZError(ZErrorCode::Range, mode.doubleRange);
    return static_cast<int64_t>(d);
  }
  if (n.integer < mode.min || n.integer > mode.max) {
    throw RaiseZError(ZErrorCode::Range, n.head == kHeadInt32 ? mode.int32Range : mode.int64Range);
  }
  return n.integer;
}

const BinaryMode& BinaryModeOf(int32_t kind) {
  if (kind < 0 || kind >= kBinaryModeCount) throw RaiseZError(ZErrorCode::Function, place::PackBadKind);
  return kBinaryModes[kind];
}

// Writes the width bytes of x (two's complement), least significant first.
void WriteLittleEndian(uint8_t* out, uint64_t x, int32_t width) {
  for (int32_t k = 0; k < width; ++k) out[k] = static_cast<uint8_t>(x >> (8 * k));
}

uint64_t ReadLittleEndian(const uint8_t* in, int32_t width) {
  uint64_t x = 0;
  for (int32_t k = 0; k < width; ++k) x |= uint64_t{in[k]} << (8 * k);
  return x;
}

// Writes the Base64 text of count bytes (no NUL); returns its length.
int32_t WriteBase64(const uint8_t* source, int32_t count, uint8_t* out) {
  int32_t used = 0;
  int32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t group = uint32_t{source[i]} << 16 | uint32_t{source[i + 1]} << 8 | source[i + 2];
    out[used++] = static_cast<uint8_t>(kBase64Alphabet[group >> 18]);
    out[used++] = static_cast<uint8_t>(kBase64Alphabet[(group >> 12) & 63]);
    out[used++] = static_cast<uint8_t>(kBase64Alphabet[(group >> 6) & 63]);
    out[used++] = static_cast<uint8_t>(kBase64Alphabet[group & 63]);
  }
  const int32_t left = count - i;
  if (left > 0) {
    uint32_t group = uint32_t{source[i]} << 16;
    if (left == 2) group |= uint32_t{source[i + 1]} << 8;
    out[used++] = static_cast<uint8_t>(kBase64Alphabet[group >> 18]);
    out[used++] = static_cast<uint8_t>(kBase64Alphabet[(group >> 12) & 63]);
    out[used++] = left == 2 ? static_cast<uint8_t>(kBase64Alphabet[(group >> 6) & 63]) : kBase64Pad;
    out[used++] = kBase64Pad;
  }
  return used;
}

// The case or direction letter of an argument: a string of one byte, else 0.
uint8_t OneLetter(const ORXValue* v) {
  if (!IsString(v) || StringLength(v) != 1) return 0;
  return StringData(v)[0];
}

[[noreturn]] void RaiseBadArguments() {
  throw RaiseZError(ZErrorCode::Function, place::ZConvertBadArguments);
}

using Worker = const ORXValue* (*)(const ORXValue*);

// One mode: its name, and its workers or its binary kind.
struct ModeRow {
  const char* name;
  Worker encode;  // null for the binary modes
  Worker decode;
  int32_t binaryKind;
};

constexpr ModeRow kModes[] = {
    {"URL", EncodeUrl, DecodeUrl, -1},
    {"XML", EncodeXml, DecodeXml, -1},
    {"IHEX", EncodeIHex, DecodeIHex, -1},
    {"SHEX", EncodeSHex, DecodeSHex, -1},
    {"BASE64", EncodeBase64Value, DecodeBase64Value, -1},
    {"S1", nullptr, nullptr, kBinaryS1},
    {"S2", nullptr, nullptr, kBinaryS2},
    {"S4", nullptr, nullptr, kBinaryS4},
    {"S8", nullptr, nullptr, kBinaryS8},
    {"U1", nullptr, nullptr, kBinaryU1},
    {"U2", nullptr, nullptr, kBinaryU2},
    {"U4", nullptr, nullptr, kBinaryU4},
    {"F4", nullptr, nullptr, kBinaryF4},
    {"F8", nullptr, nullptr, kBinaryF8},
};

// The row whose name the value spells (ASCII letters in either case), else
// null; a number never names a mode.
const ModeRow* FindMode(const ORXValue* v) {
  if (!IsString(v)) return nullptr;
  const uint16_t length = StringLength(v);
  const uint8_t* text = StringData(v);
  for (const ModeRow& row : kModes) {
    if (std::strlen(row.name) != length) continue;
    bool same = true;
    for (uint16_t i = 0; i < length && same; ++i) {
      uint8_t c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
      same = c == static_cast<uint8_t>(row.name[i]);
    }
    if (same) return &row;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// $ZCONVERT.

const ORXValue* FuncZConvert(int32_t argc, const ORXValue* const* argv) {
  if (argc == 2) {
    const ORXValue* value = argv[0];
    switch (OneLetter(argv[1])) {
      case 'U':
      case 'u': return IsString(value) ? UpperCaseValue(value) : value;
      case 'L':
      case 'l': return IsString(value) ? LowerCaseValue(value) : value;
      default: RaiseBadArguments();
    }
  }
  if (argc != 3) RaiseBadArguments();
  const uint8_t direction = OneLetter(argv[1]);
  const bool encode = direction == 'O' || direction == 'o';
  if (!encode && direction != 'I' && direction != 'i') RaiseBadArguments();
  const ModeRow* mode = FindMode(argv[2]);
  if (mode == nullptr) RaiseBadArguments();
  if (mode->binaryKind >= 0) {
    return encode ? PackIntegerText(argv[0], mode->binaryKind) : UnpackIntegerText(argv[0], mode->binaryKind);
  }
  return encode ? mode->encode(argv[0]) : mode->decode(argv[0]);
}

// ---------------------------------------------------------------------------
// URL.

const ORXValue* EncodeUrl(const ORXValue* v) {
  const Text in(v);
  int64_t total = 0;
  for (int64_t i = 0; i < in.length(); ++i) total += (kCharCodeClass[in.bytes()[i]] & kUrlKeeps) != 0 ? 1 : 3;
  if (total > kMaxStringLength) throw RaiseZError(ZErrorCode::MaxString, place::UrlEncodeTooLong);
  Output out(total);
  uint8_t* p = out.bytes();
  for (int64_t i = 0; i < in.length(); ++i) {
    const uint8_t c = in.bytes()[i];
    if ((kCharCodeClass[c] & kUrlKeeps) == 0) {
      *p++ = '%';
      *p++ = static_cast<uint8_t>(kHexDigits[c >> 4]);
      *p++ = static_cast<uint8_t>(kHexDigits[c & 15]);
    } else {
      *p++ = c == ' ' ? '+' : c;
    }
  }
  return out.Finish(total);
}

const ORXValue* DecodeUrl(const ORXValue* v) {
  const Text in(v);
  const uint8_t* s = in.bytes();
  const int64_t n = in.length();
  Output out(n);
  int64_t used = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if (c == '%' && i + 2 < n && kHexDigit[s[i + 1]] != 0 && kHexDigit[s[i + 2]] != 0) {
      out.bytes()[used++] = static_cast<uint8_t>((kHexDigit[s[i + 1]] - 1) * 16 + kHexDigit[s[i + 2]] - 1);
      i += 2;
    } else {
      out.bytes()[used++] = c == '+' ? ' ' : c;
    }
  }
  return out.Finish(used);
}

// ---------------------------------------------------------------------------
// XML.

const ORXValue* EncodeXml(const ORXValue* v) {
  const Text in(v);
  int64_t total = in.length();
  for (int64_t i = 0; i < in.length(); ++i) total += XmlExtra(in.bytes()[i]);
  if (total > kMaxStringLength) throw RaiseZError(ZErrorCode::MaxString, place::XmlEncodeTooLong);
  Output out(total);
  uint8_t* p = out.bytes();
  for (int64_t i = 0; i < in.length(); ++i) {
    const uint8_t c = in.bytes()[i];
    const char* entity = nullptr;
    switch (c) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&#39;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: *p++ = c; continue;
    }
    const size_t length = std::strlen(entity);
    std::memcpy(p, entity, length);
    p += length;
  }
  return out.Finish(total);
}

const ORXValue* DecodeXml(const ORXValue* v) {
  // Each entity and the byte it stands for; "&#39;" is the one the encoder
  // writes for the apostrophe.
  struct Entity {
    const char* text;
    uint8_t byte;
  };
  static constexpr Entity kEntities[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'},
  };
  const Text in(v);
  const uint8_t* s = in.bytes();
  const int64_t n = in.length();
  Output out(n);
  int64_t used = 0;
  for (int64_t i = 0; i < n;) {
    uint8_t c = s[i];
    int64_t step = 1;
    if (c == '&') {
      for (const Entity& e : kEntities) {
        const int64_t length = static_cast<int64_t>(std::strlen(e.text));
        if (n - i >= length && std::memcmp(s + i, e.text, static_cast<size_t>(length)) == 0) {
          c = e.byte;
          step = length;
          break;
        }
      }
    }
    out.bytes()[used++] = c;
    i += step;
  }
  return out.Finish(used);
}

// ---------------------------------------------------------------------------
// Hexadecimal.

const ORXValue* EncodeIHex(const ORXValue* v) {
  int32_t x;
  {
    StringStackGuard guard;
    x = ValueToInt32(v);  // doubles truncate, wider numbers saturate
  }
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(x));
  return MakeStringValue(text, static_cast<uint32_t>(n));
}

const ORXValue* DecodeIHex(const ORXValue* v) {
  const Text in(v);
  int64_t x = 0;
  for (int64_t i = 0; i < in.length(); ++i) {
    const uint8_t digit = kHexDigit[in.bytes()[i]];
    if (digit == 0) throw RaiseZError(ZErrorCode::Function, place::IHexDecodeBadDigit);
    x = x * 16 + (digit - 1);
    if (x > INT32_MAX) throw RaiseZError(ZErrorCode::MaxNumber, place::IHexDecodeTooLarge);
  }
  return Int32Result(static_cast<int32_t>(x));
}

const ORXValue* EncodeSHex(const ORXValue* v) {
  const Text in(v);
  const int64_t total = 2 * in.length();
  if (total > kMaxStringLength) throw RaiseZError(ZErrorCode::MaxString, place::SHexEncodeTooLong);
  Output out(total);
  uint8_t* p = out.bytes();
  for (int64_t i = 0; i < in.length(); ++i) {
    const uint8_t c = in.bytes()[i];
    *p++ = static_cast<uint8_t>(kHexDigits[c >> 4]);
    *p++ = static_cast<uint8_t>(kHexDigits[c & 15]);
  }
  return out.Finish(total);
}

const ORXValue* DecodeSHex(const ORXValue* v) {
  const Text in(v);
  const uint8_t* s = in.bytes();
  const int64_t n = in.length();
  // An odd length: the first digit stands alone. Every digit is checked
  // before the result is pushed, so a refusal leaves nothing behind.
  const int64_t lone = n % 2;
  if (lone != 0 && kHexDigit[s[0]] == 0) throw RaiseZError(ZErrorCode::Function, place::SHexDecodeBadLoneDigit);
  for (int64_t i = lone; i < n; i += 2) {
    if (kHexDigit[s[i]] == 0) throw RaiseZError(ZErrorCode::Function, place::SHexDecodeBadFirstDigit);
    if (kHexDigit[s[i + 1]] == 0) throw RaiseZError(ZErrorCode::Function, place::SHexDecodeBadSecondDigit);
  }
  Output out(lone + n / 2);
  uint8_t* p = out.bytes();
  if (lone != 0) *p++ = static_cast<uint8_t>(kHexDigit[s[0]] - 1);
  for (int64_t i = lone; i < n; i += 2) {
    *p++ = static_cast<uint8_t>((kHexDigit[s[i]] - 1) * 16 + kHexDigit[s[i + 1]] - 1);
  }
  return out.Finish(lone + n / 2);
}

// ---------------------------------------------------------------------------
// Base64.

void Base64Encode(const uint8_t* source, int32_t count, char* destination) {
  const int32_t n = WriteBase64(source, count < 0 ? 0 : count, reinterpret_cast<uint8_t*>(destination));
  destination[n] = '\0';
}

const ORXValue* EncodeBase64Value(const ORXValue* v) {
  const Text in(v);
  const int64_t total = 4 * ((in.length() + 2) / 3);
  if (total > kMaxStringLength - 1) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::Base64EncodeTooLong);
  }
  Output out(total);
  return out.Finish(WriteBase64(in.bytes(), static_cast<int32_t>(in.length()), out.bytes()));
}

const ORXValue* DecodeBase64Value(const ORXValue* v) {
  const Text in(v);
  const uint8_t* s = in.bytes();
  const int64_t n = in.length();

  // Check the whole text first: symbols, then only padding, white space
  // anywhere.
  int64_t symbols = 0;
  int64_t padding = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if (IsBase64Space(c)) continue;
    if (c == kBase64Pad) {
      ++padding;
    } else if (kBase64Value[c] == kNotBase64) {
      throw RaiseZError(ZErrorCode::Function, place::Base64DecodeBadCharacter);
    } else if (padding != 0) {
      throw RaiseZError(ZErrorCode::Function, place::Base64DecodeSymbolAfterPadding);
    } else {
      ++symbols;
    }
  }
  // A last group of one symbol holds no whole byte; padding may fill the
  // last group or be left out, never run past it.
  const int64_t last = symbols % 4;
  if (last == 1) throw RaiseZError(ZErrorCode::Function, place::Base64DecodeTruncated);
  if (padding > (4 - last) % 4) throw RaiseZError(ZErrorCode::Function, place::Base64DecodeExcessPadding);

  static constexpr int64_t kLastGroupBytes[4] = {0, 0, 1, 2};
  const int64_t total = symbols / 4 * 3 + kLastGroupBytes[last];
  if (total > kMaxStringLength) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::Base64DecodeTooLong);
  }
  Output out(total);
  int64_t used = 0;
  uint32_t bits = 0;  // the symbols of the group being read
  int32_t taken = 0;
  for (int64_t i = 0; i < n && s[i] != kBase64Pad; ++i) {
    const uint8_t value = kBase64Value[s[i]];
    if (value == kNotBase64) continue;  // white space
    bits = bits << 6 | value;
    if (++taken == 4) {
      out.bytes()[used++] = static_cast<uint8_t>(bits >> 16);
      out.bytes()[used++] = static_cast<uint8_t>(bits >> 8);
      out.bytes()[used++] = static_cast<uint8_t>(bits);
      bits = 0;
      taken = 0;
    }
  }
  // The short last group: 2 symbols give one byte, 3 give two; the bits
  // below the last whole byte are dropped.
  if (taken == 2) {
    out.bytes()[used++] = static_cast<uint8_t>(bits >> 4);
  } else if (taken == 3) {
    out.bytes()[used++] = static_cast<uint8_t>(bits >> 10);
    out.bytes()[used++] = static_cast<uint8_t>(bits >> 2);
  }
  return out.Finish(used);
}

// ---------------------------------------------------------------------------
// Binary numbers.

const ORXValue* PackIntegerText(const ORXValue* v, int32_t kind) {
  const BinaryMode& mode = BinaryModeOf(kind);
  const Number n = NumberOf(v);
  uint8_t bytes[8];
  if (mode.form != BinaryForm::Float) {
    WriteLittleEndian(bytes, static_cast<uint64_t>(IntegerInRange(mode, n)), mode.width);
  } else {
    const double d = n.head == kHeadDouble ? n.real : static_cast<double>(n.integer);
    uint64_t image;
    if (mode.width == 4) {
      if (std::fabs(d) >= kSingleOverflow) throw RaiseZError(ZErrorCode::Range, mode.doubleRange);
      const float f = static_cast<float>(d);
      uint32_t single;
      std::memcpy(&single, &f, 4);
      image = single;
    } else {
      std::memcpy(&image, &d, 8);
    }
    WriteLittleEndian(bytes, image, mode.width);
  }
  return MakeStringValue(bytes, static_cast<uint32_t>(mode.width));
}

const ORXValue* UnpackIntegerText(const ORXValue* v, int32_t kind) {
  const BinaryMode& mode = BinaryModeOf(kind);
  const Text in(v);
  if (in.length() < mode.width) throw RaiseZError(ZErrorCode::Range, mode.tooShort);
  const uint64_t raw = ReadLittleEndian(in.bytes(), mode.width);
  switch (kind) {
    case kBinaryS1: return Int32Result(static_cast<int8_t>(raw));
    case kBinaryS2: return Int32Result(static_cast<int16_t>(raw));
    case kBinaryS4: return Int32Result(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    case kBinaryS8: return PushInt64(static_cast<int64_t>(raw));
    case kBinaryU1:
    case kBinaryU2: return Int32Result(static_cast<int32_t>(raw));
    case kBinaryU4:
      return raw <= INT32_MAX ? Int32Result(static_cast<int32_t>(raw)) : PushInt64(static_cast<int64_t>(raw));
    case kBinaryF4: {
      const uint32_t single = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &single, 4);
      if (!std::isfinite(f)) throw RaiseZError(ZErrorCode::Range, place::UnpackF4NotFinite);
      return MakeDoubleValue(static_cast<double>(f));
    }
    default: {  // kBinaryF8
      double d;
      std::memcpy(&d, &raw, 8);
      if (!std::isfinite(d)) throw RaiseZError(ZErrorCode::Range, place::UnpackF8NotFinite);
      return MakeDoubleValue(d);
    }
  }
}

}  // namespace orx
