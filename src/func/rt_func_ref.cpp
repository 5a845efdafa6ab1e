// rt_func_ref.cpp - reference text, $QLENGTH, $QSUBSCRIPT, M literals and
// the case maps (contract in rt_func_ref.h).
//
// Reference text is built in a fixed 3,072-byte area. Before each part is
// written its room is checked against what is left, keeping one byte back
// for the "," or ")" that follows every subscript, so the text can never
// outgrow the area; a string subscript asks for room for twice its length
// plus its two quotes (every byte might be a doubled quote).
//
// A literal is measured first and written second by the same walk, so the
// length checks raise before anything is pushed.
#include "func/rt_func_ref.h"
#include "core/rt_upcalls.h"

#include <cstdio>
#include <cstring>

#include "core/orx_char_class.h"
#include "compiler/orx_parser_utils.h"
#include "core/rt_collate.h"
#include "core/rt_national.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "db/orx_naked.h"
#include "rt_error.h"

namespace orx {

namespace {

// ANSI error numbers raised here besides the Z errors.
constexpr int32_t kMErrorBadName = 39;
constexpr int32_t kMErrorStringTooLong = 75;

// Room a number subscript asks for, whatever its kind.
constexpr int32_t kNumberSubscriptRoom = 20;

enum ReferenceKind : int32_t { kLocal = 1, kGlobal = 2, kSsvn = 3 };

int32_t KindOf(const ORXValue* ref) {
  int32_t kind;
  std::memcpy(&kind, ValueBytes(ref) + reference::kKind, 4);
  return kind;
}
const ORXValue* NamespaceOf(const ORXValue* ref) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + reference::kNamespace, sizeof v);
  return v;
}
const ORXValue* NameOf(const ORXValue* ref) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + reference::kName, sizeof v);
  return v == nullptr ? EmptyValue() : v;
}
void SetKind(ORXValue* ref, int32_t kind) {
  std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
}
void SetNamespace(ORXValue* ref, const ORXValue* v) {
  std::memcpy(ValueBytes(ref) + reference::kNamespace, &v, sizeof v);
}
void SetName(ORXValue* ref, const ORXValue* v) {
  std::memcpy(ValueBytes(ref) + reference::kName, &v, sizeof v);
}
void SetSubscriptCount(ORXValue* ref, int32_t n) {
  std::memcpy(ValueBytes(ref) + reference::kSubscriptCount, &n, 4);
}
void SetSubscript(ORXValue* ref, int32_t i, const ORXValue* v) {
  std::memcpy(ValueBytes(ref) + reference::kSubscripts + 8 * i, &v, sizeof v);
}

// The subscript count of a record, kept within the 63 pointers it holds.
int32_t BoundedSubscriptCount(const ORXValue* ref) {
  const int32_t n = ReferenceSubscriptCount(ref);
  if (n < 0) return 0;
  return n > kMaxSubscripts ? kMaxSubscripts : n;
}

// True when a non-empty string is exactly the canonic text of a number.
bool IsCanonicNumberText(const ORXValue* v) {
  if (StringLength(v) == 0 || !IsNumericStartChar(StringData(v)[0])) return false;
  StringStackGuard guard;  // drops the number read for the test
  const ORXValue* number;
  return ToNumberValue(v, &number, kCanonicTest);
}

// The reference text being built.
class ReferenceText {
 public:
  // Room left for a part that a "," or ")" may still follow.
  int32_t room() const { return kMaxReferenceText - length_ - 1; }

  // Writes bytes whose room the caller has checked.
  void Put(const void* bytes, int64_t n) {
    std::memcpy(text_ + length_, bytes, static_cast<size_t>(n));
    length_ += static_cast<int32_t>(n);
  }
  void Put(char c) { text_[length_++] = static_cast<uint8_t>(c); }

  // A name (or namespace) part: it must follow the name rule over its whole
  // length, then fit with its `extra` framing bytes.
  void PutName(const ORXValue* name, int32_t extra, ErrorPlace badName, ErrorPlace tooLong) {
    if (!IsValidName(name)) throw RaiseMError(kMErrorBadName, ZErrorCode::Name, badName);
    char buf[64];
    const TextView t = ValueText(name, buf);
    if (t.length + extra > room()) throw RaiseMError(kMErrorBadName, ZErrorCode::Name, tooLong);
    Put(t.bytes, t.length);
  }

  void PutSubscript(const ORXValue* v);

  ORXValue* Push() const { return MakeStringValue(text_, static_cast<uint32_t>(length_)); }

 private:
  void NeedRoom(int64_t n, ErrorPlace where) const {
    if (n > room()) throw RaiseMError(kMErrorBadName, ZErrorCode::Name, where);
  }

  uint8_t text_[kMaxReferenceText];
  int32_t length_ = 0;
};

void ReferenceText::PutSubscript(const ORXValue* v) {
  char buf[64];
  if (v == nullptr) v = EmptyValue();
  if (Head(v) == kHeadReference || Head(v) == kHeadNakedRef) {
    StringStackMark context = MarkStringStack();
    v = RefValue(v, &context);
  }
  if (IsString(v)) {
    const uint16_t n = StringLength(v);
    const uint8_t* s = StringData(v);
    // The text of a canonic number is written as that number: bare.
    if (IsCanonicNumberText(v)) {
      const int64_t room = n > kNumberSubscriptRoom ? n : kNumberSubscriptRoom;
      NeedRoom(room, place::NameDoubleSubscriptTooLong);
      Put(s, n);
      return;
    }
    NeedRoom(2 * static_cast<int64_t>(n) + 2, place::NameStringSubscriptTooLong);
    Put('"');
    for (uint16_t i = 0; i < n; ++i) {
      if (s[i] == '"') Put('"');
      Put(static_cast<char>(s[i]));
    }
    Put('"');
    return;
  }
  int n;
  switch (Head(v)) {
    case kHeadInt32:
      NeedRoom(kNumberSubscriptRoom, place::NameInt32SubscriptTooLong);
      n = std::snprintf(buf, sizeof buf, "%d", Int32Of(v));
      break;
    case kHeadInt64:
      NeedRoom(kNumberSubscriptRoom, place::NameInt64SubscriptTooLong);
      n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(Int64Of(v)));
      break;
    case kHeadDouble:
      NeedRoom(kNumberSubscriptRoom, place::NameDoubleSubscriptTooLong);
      n = FormatNumber(buf, DoubleOf(v));
      break;
    default:
      // No other kind of value is ever a subscript; it shows as "".
      NeedRoom(2, place::NameStringSubscriptTooLong);
      Put("\"\"", 2);
      return;
  }
  Put(buf, n);
}

}  // namespace

const ORXValue* ReferenceToText(const ORXValue* ref, const ORXValue* level) {
  int32_t depth = kMaxSubscripts;
  if (level != nullptr) {
    depth = ValueToInt32(level);
    if (depth < 0) throw RaiseZError(ZErrorCode::Function, place::NameNegativeLevel);
  }
  ReferenceText text;
  switch (KindOf(ref)) {
    case kLocal:
      text.PutName(NameOf(ref), 0, place::NameBadLocalName, place::NameLocalTooLong);
      break;
    case kGlobal:
      text.Put('^');
      if (const ORXValue* ns = NamespaceOf(ref)) {
        text.Put("|\"", 2);
        text.PutName(ns, 2, place::NameBadEnvironment, place::NameEnvironmentTooLong);
        text.Put("\"|", 2);
      }
      text.PutName(NameOf(ref), 0, place::NameBadGlobalName, place::NameGlobalTooLong);
      break;
    case kSsvn:
      text.Put("^$", 2);
      text.PutName(NameOf(ref), 0, place::NameBadSsvnName, place::NameSsvnTooLong);
      break;
    default:
      // Only the interpreter builds references, always of the three kinds;
      // another kind has no name part.
      break;
  }
  const int32_t count = BoundedSubscriptCount(ref);
  const int32_t written = depth < count ? depth : count;
  if (written > 0) {
    text.Put('(');
    for (int32_t i = 0; i < written; ++i) {
      if (i > 0) text.Put(',');
      text.PutSubscript(ReferenceSubscript(ref, i));
    }
    text.Put(')');
  }
  return text.Push();
}

// ---------------------------------------------------------------------------
// $QLENGTH and $QSUBSCRIPT.

namespace {

// Positions $QSUBSCRIPT accepts: -1 (namespace), 0 (name), 1 to 63.
bool IsQSubscriptPosition(int32_t n) { return n >= -1 && n <= kMaxSubscripts; }

// A pushed string of prefix followed by the text of v.
const ORXValue* PushPrefixed(const char* prefix, uint32_t prefixLength, const ORXValue* v) {
  char buf[64];
  const TextView t = ValueText(v, buf);
  ORXValue* out = PushStringSpace(prefixLength + static_cast<uint32_t>(t.length));
  std::memcpy(StringData(out), prefix, prefixLength);
  std::memcpy(StringData(out) + prefixLength, t.bytes, static_cast<size_t>(t.length));
  return out;
}

}  // namespace

const ORXValue* GetReference() {
  const ORXValue* ref = VisibleNakedReference();
  return ref == nullptr ? EmptyValue() : ReferenceToText(ref);
}

int32_t FuncQLength(const ORXValue* text) {
  StringStackGuard guard;
  return ReferenceSubscriptCount(ParseNameText(text));
}

const ORXValue* FuncQSubscript(const ORXValue* text, const ORXValue* n) {
  const ORXValue* ref = ParseNameText(text);
  const int32_t position = ValueToInt32(n);
  if (!IsQSubscriptPosition(position)) {
    throw RaiseZError(ZErrorCode::Function, place::QSubscriptBadPosition);
  }
  const int32_t kind = KindOf(ref);
  if (position == -1) {
    const ORXValue* ns = NamespaceOf(ref);
    return kind == kGlobal && ns != nullptr ? ns : EmptyValue();
  }
  if (position == 0) {
    if (kind == kGlobal) return PushPrefixed("^", 1, NameOf(ref));
    if (kind == kSsvn) return PushPrefixed("^$", 2, NameOf(ref));
    return NameOf(ref);
  }
  if (position > BoundedSubscriptCount(ref)) return EmptyValue();
  const ORXValue* v = ReferenceSubscript(ref, position - 1);
  return v == nullptr ? EmptyValue() : v;
}

const ORXValue* FuncQSubscriptSet(const ORXValue* text, const ORXValue* n, const ORXValue* value) {
  const StringStackMark entry = MarkStringStack();
  const int32_t position = ValueToInt32(n);
  if (!IsQSubscriptPosition(position)) {
    throw RaiseZError(ZErrorCode::Function, place::QSubscriptSetBadPosition);
  }
  ORXValue* ref = ParseNameText(text);
  if (position == -1) {
    const ORXValue* ns;
    ToStringValue(value, &ns);
    SetNamespace(ref, StringLength(ns) == 0 ? nullptr : ns);
    SetKind(ref, kGlobal);
  } else if (position == 0) {
    const ORXValue* name;
    ToStringValue(value, &name);
    const uint16_t length = StringLength(name);
    const uint8_t* s = StringData(name);
    if (length == 0) throw RaiseZError(ZErrorCode::Function, place::QSubscriptSetEmptyName);
    if (s[0] != '^') {
      SetKind(ref, kLocal);
      SetNamespace(ref, nullptr);
      SetName(ref, name);
    } else if (length >= 2 && s[1] == '$') {
      if (length == 2) throw RaiseZError(ZErrorCode::Function, place::QSubscriptSetEmptySsvnName);
      SetKind(ref, kSsvn);
      SetNamespace(ref, nullptr);
      SetName(ref, MakeStringValue(s + 2, length - 2u));
    } else {
      if (length == 1) throw RaiseZError(ZErrorCode::Function, place::QSubscriptSetEmptyGlobalName);
      SetKind(ref, kGlobal);
      SetName(ref, MakeStringValue(s + 1, length - 1u));
    }
  } else {
    const int32_t count = BoundedSubscriptCount(ref);
    for (int32_t i = count; i < position - 1; ++i) SetSubscript(ref, i, EmptyValue());
    SetSubscript(ref, position - 1, value);
    if (position > count) SetSubscriptCount(ref, position);
  }
  const ORXValue* result = ReferenceToText(ref);
  // Everything pushed since entry goes; the text moves down to take its place.
  const int32_t size = ValueSize(result);
  std::memmove(entry, result, static_cast<size_t>(size));
  RestoreStringStack(entry + size);
  return AsValue(entry);
}

// ---------------------------------------------------------------------------
// M literals.

namespace {

// Measures (no output area) or writes a literal, raising MAXSTRING the
// moment it would pass 32,767 bytes.
class LiteralWriter {
 public:
  explicit LiteralWriter(uint8_t* out) : out_(out) {}

  void Put(const char* bytes, int32_t n, ErrorPlace where) {
    if (length_ + n > kMaxStringLength) {
      throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, where);
    }
    if (out_ != nullptr) std::memcpy(out_ + length_, bytes, static_cast<size_t>(n));
    length_ += n;
  }
  int32_t length() const { return length_; }

 private:
  uint8_t* out_;
  int32_t length_ = 0;
};

// The codes one $C(...) list holds before the next list begins.
constexpr int32_t kCodesPerCharList = 255;

// Walks the bytes of a non-empty string: printable bytes (32 and up) go into
// quoted runs with the quote doubled, control bytes into $C lists; runs are
// joined by "_".
void WriteLiteral(const uint8_t* bytes, uint16_t n, LiteralWriter& out) {
  enum { kStart, kQuoted, kCharList } run = kStart;
  int32_t codes = 0;
  char buf[16];
  const ErrorPlace step = place::LiteralTooLongFirstCheck;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c >= 32) {
      if (run == kCharList) out.Put(")_\"", 3, step);
      if (run == kStart) out.Put("\"", 1, step);
      run = kQuoted;
      if (c == '"') out.Put("\"\"", 2, step);
      else out.Put(reinterpret_cast<const char*>(&c), 1, step);
      continue;
    }
    int k;
    if (run == kQuoted) {
      k = std::snprintf(buf, sizeof buf, "\"_$C(%d", c);
      codes = 0;
    } else if (run == kStart) {
      k = std::snprintf(buf, sizeof buf, "$C(%d", c);
      codes = 0;
    } else if (codes == kCodesPerCharList) {
      k = std::snprintf(buf, sizeof buf, ")_$C(%d", c);
      codes = 0;
    } else {
      k = std::snprintf(buf, sizeof buf, ",%d", c);
    }
    out.Put(buf, k, step);
    ++codes;
    run = kCharList;
  }
  if (run == kQuoted) out.Put("\"", 1, place::LiteralTooLongLastCheck);
  if (run == kCharList) out.Put(")", 1, place::LiteralTooLongLastCheck);
}

}  // namespace

const ORXValue* ValueToLiteral(const ORXValue* v) {
  if (!IsString(v)) return v;  // numbers are their own literal
  {
    StringStackGuard guard;  // drops the number read for the test
    if (CollateCompare(v, NumericValueOf(v)) == 0) return v;
  }
  const uint16_t n = StringLength(v);
  if (n == 0) return MakeStringValue("\"\"", 2);
  LiteralWriter measure(nullptr);
  WriteLiteral(StringData(v), n, measure);
  ORXValue* out = PushStringSpace(static_cast<uint32_t>(measure.length()));
  LiteralWriter write(StringData(out));
  WriteLiteral(StringData(v), n, write);
  return out;
}

// ---------------------------------------------------------------------------
// Case maps.

namespace {

const ORXValue* MapCase(const ORXValue* v, const uint8_t* map) {
  if (!IsString(v)) return v;
  const uint16_t n = StringLength(v);
  ORXValue* out = PushStringSpace(n);
  const uint8_t* from = StringData(v);
  uint8_t* to = StringData(out);
  for (uint16_t i = 0; i < n; ++i) to[i] = map[from[i]];
  return out;
}

}  // namespace

const ORXValue* UpperCaseValue(const ORXValue* v) {
  return MapCase(v, NationalTablesInUse().upper);
}

const ORXValue* LowerCaseValue(const ORXValue* v) {
  return MapCase(v, NationalTablesInUse().lower);
}

namespace {
// Error details and the journal view write references through this.
[[maybe_unused]] const bool kLent = [] {
  gCoreUpcalls.referenceText = [](const ORXValue* reference) { return ReferenceToText(reference); };
  return true;
}();
}  // namespace

}  // namespace orx
