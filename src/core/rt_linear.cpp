// rt_linear.cpp - name text into references, references into LinearName keys,
// and LinearName nodes back into text (layouts in rt_linear.h and
// core/rt_name_tree.h, whose tree code these keys feed).
//
// Bounds: ParseNameText reads only the bytes of its text (every read tests the
// position against the end first) and keeps at most kMaxSubscripts subscript
// pointers; Linearize writes only inside its kLinearizeBufferSize buffer;
// FormatLinearName assembles at most one string's worth of text. Every value
// these functions make lives on the string stack, so they hold nothing that
// an error would have to release beyond the stack top. Job thread only.
#include "rt_linear.h"

#include <cstdio>

#include "core/rt_names.h"
#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_gbl_key.h"
#include "rt_error.h"

namespace orx {

namespace {

using namespace linear_name;

// The namespace every namespace maps to (a constant image, never changed).
constexpr uint8_t kSysNamespaceImage[6] = {4, 0, '%', 'S', 'Y', 'S'};

// Puts the string stack back to where it was unless the work completes.
class StackCutBack {
 public:
  StackCutBack() : mark_(MarkStringStack()) {}
  ~StackCutBack() {
    if (mark_ != nullptr) RestoreStringStack(mark_);
  }
  StackCutBack(const StackCutBack&) = delete;
  StackCutBack& operator=(const StackCutBack&) = delete;
  void Keep() { mark_ = nullptr; }

 private:
  StringStackMark mark_;
};

// Reference fields (the image is copied byte for byte, so memcpy).
int32_t KindOf(const ORXValue* ref) {
  int32_t kind;
  std::memcpy(&kind, ValueBytes(ref) + reference::kKind, 4);
  return kind;
}
const ORXValue* PointerField(const ORXValue* ref, int32_t offset) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + offset, sizeof v);
  return v;
}
void SetPointerField(ORXValue* ref, int32_t offset, const ORXValue* v) {
  std::memcpy(ValueBytes(ref) + offset, &v, sizeof v);
}
void SetInt32Field(ORXValue* ref, int32_t offset, int32_t x) {
  std::memcpy(ValueBytes(ref) + offset, &x, 4);
}

// A namespace pointer that names one: not null and not the empty string.
bool NamesNamespace(const ORXValue* ns) {
  return ns != nullptr && !(IsString(ns) && StringLength(ns) == 0);
}

// The name field of a reference as Linearize writes it, built into out
// (kNameFieldSize bytes); returns its length. NAME on a bad name or namespace.
constexpr int32_t kNameFieldSize = 2 + 2 * static_cast<int32_t>(kMaxNameLength);

int32_t BuildNameField(const ORXValue* ref, int32_t kind, uint8_t* out) {
  const ORXValue* name = PointerField(ref, reference::kName);
  if (name == nullptr || !IsString(name) || StringLength(name) > kMaxNameLength)
    throw RaiseZError(ZErrorCode::Name, place::LinearizeBadName);
  const uint16_t nameLength = StringLength(name);
  if (kind == 1) {
    if (nameLength != 0) std::memcpy(out, StringData(name), nameLength);
    return nameLength;
  }
  const ORXValue* ns = PointerField(ref, reference::kNamespace);
  const uint8_t* nsBytes;
  int64_t nsLength;
  char numberText[64];
  if (NamesNamespace(ns)) {
    if (!IsString(ns) && !IsNumber(ns))
      throw RaiseZError(ZErrorCode::Name, place::LinearizeBadNamespace);
    const TextView t = ValueText(ns, numberText);
    nsBytes = t.bytes;
    nsLength = t.length;
  } else {
    const JobRecord* job = CreateJobRecord();
    nsBytes = reinterpret_cast<const uint8_t*>(job->namespaceName);
    nsLength = job->namespaceLength;
  }
  if (nsLength > kMaxNameLength) throw RaiseZError(ZErrorCode::Name, place::LinearizeBadNamespace);
  uint8_t* p = out;
  *p++ = '|';
  if (nsLength != 0) std::memcpy(p, nsBytes, static_cast<size_t>(nsLength));
  p += nsLength;
  *p++ = '|';
  if (nameLength != 0) std::memcpy(p, StringData(name), nameLength);
  p += nameLength;
  return static_cast<int32_t>(p - out);
}

// ---------------------------------------------------------------------------
// Text assembly for FormatLinearName: at most one string's worth.

class TextBuilder {
 public:
  void Add(const void* bytes, int64_t n) {
    if (n > kMaxStringLength - length_)
      throw RaiseZError(ZErrorCode::MaxString, place::LinearNameTextTooLong);
    if (n != 0) std::memcpy(text_ + length_, bytes, static_cast<size_t>(n));
    length_ += n;
  }
  void Add(char c) { Add(&c, 1); }
  // A string between double quotes, each inner quote doubled.
  void AddQuoted(const uint8_t* bytes, int64_t n) {
    Add('"');
    int64_t run = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (bytes[i] != '"') continue;
      Add(bytes + run, i + 1 - run);  // up to and with the quote
      Add('"');
      run = i + 1;
    }
    Add(bytes + run, n - run);
    Add('"');
  }
  const ORXValue* Push() const { return MakeStringValue(text_, static_cast<uint32_t>(length_)); }

 private:
  uint8_t text_[kMaxStringLength];
  int64_t length_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Name text.

int64_t ReadQuotedLiteral(const uint8_t* text, int64_t length, const ORXValue** result) {
  // First pass: where the literal ends and how long it is undoubled.
  int64_t i = 1;
  int64_t undoubled = 0;
  bool quotePending = false;
  for (; i < length; ++i) {
    if (quotePending) {
      if (text[i] != '"') break;  // the pending quote closed the literal
      quotePending = false;
      ++undoubled;
    } else if (text[i] == '"') {
      quotePending = true;
    } else {
      ++undoubled;
    }
  }
  const int64_t consumed = length < 1 ? 0 : i;
  if (result != nullptr) {
    // Only a text longer than any string value can hold a longer literal.
    if (undoubled > kMaxStringLength)
      throw RaiseZError(ZErrorCode::MaxString, place::QuotedLiteralTooLong);
    ORXValue* v = PushStringSpace(static_cast<uint32_t>(undoubled));
    uint8_t* out = StringData(v);
    quotePending = false;
    for (int64_t j = 1; j < consumed; ++j) {
      if (text[j] == '"') {
        if (quotePending) *out++ = '"';
        quotePending = !quotePending;
      } else {
        *out++ = text[j];
      }
    }
    *result = v;
  }
  return consumed;
}

ORXValue* PushGlobalReference(const ORXValue* nameSpace, const ORXValue* name,
                              std::initializer_list<const ORXValue*> subscripts) {
  ORXValue* ref = PushEmptyReference();
  uint8_t* image = ValueBytes(ref);
  const int32_t kind = 2;
  std::memcpy(image + reference::kKind, &kind, sizeof kind);
  std::memcpy(image + reference::kNamespace, &nameSpace, sizeof nameSpace);
  std::memcpy(image + reference::kName, &name, sizeof name);
  int32_t count = 0;
  for (const ORXValue* subscript : subscripts) {
    if (subscript == nullptr || count == kMaxSubscripts) break;
    std::memcpy(image + reference::kSubscripts + 8 * count, &subscript, sizeof subscript);
    ++count;
  }
  std::memcpy(image + reference::kSubscriptCount, &count, sizeof count);
  return ref;
}

ORXValue* ParseNameText(const ORXValue* textValue) {
  char numberText[64];
  if (!IsString(textValue) && !IsNumber(textValue))
    throw RaiseZError(ZErrorCode::Syntax, place::NameTextNotText);
  const TextView view = ValueText(textValue, numberText);
  const uint8_t* text = view.bytes;
  const int64_t n = view.length;

  StackCutBack cutBack;
  ORXValue* ref = PushEmptyReference();
  int32_t kind = 1;
  SetInt32Field(ref, reference::kKind, kind);

  int64_t pos = 0;
  if (n >= 2 && text[0] == '^') {
    kind = 2;
    pos = 1;
    const uint8_t c = text[1];
    if (c == '$') {
      kind = 3;
      pos = 2;
    } else if (c == '|' || c == '[') {
      // The byte at position 2 opens the literal, whatever it is.
      const ORXValue* literal;
      const int64_t count = ReadQuotedLiteral(text + 2, n - 2, &literal);
      if (!IsValidName(literal)) throw RaiseZError(ZErrorCode::Function, place::NameTextBadEnvironment);
      pos = 2 + count;
      const uint8_t closing = c == '|' ? '|' : ']';
      if (pos < n && text[pos] == closing) {
        SetPointerField(ref, reference::kNamespace, literal);
        ++pos;
      }
    }
    SetInt32Field(ref, reference::kKind, kind);
  }

  const int64_t nameLength = ScanName(text + pos, n - pos);
  SetPointerField(ref, reference::kName, MakeStringValue(text + pos, static_cast<uint32_t>(nameLength)));
  pos += nameLength;
  if (pos == n) {
    cutBack.Keep();
    return ref;
  }
  if (text[pos] != '(') throw RaiseZError(ZErrorCode::Syntax, place::NameTextNoParenthesis);
  ++pos;

  int32_t count = 0;
  bool open = !(pos < n && text[pos] == ')');  // "()" has no subscripts
  while (open) {
    if (count == kMaxSubscripts) throw RaiseZError(ZErrorCode::Subscript, place::NameTextTooManySubscripts);
    const ORXValue* subscript;
    if (pos < n && text[pos] == '"') {
      const ORXValue* literal;
      pos += ReadQuotedLiteral(text + pos, n - pos, &literal);
      const ORXValue* number;
      subscript = ToNumberValue(literal, &number, kCanonicTest) ? number : literal;
    } else {
      const int64_t used = pos < n ? ParseNumber(text + pos, n - pos, &subscript, kInterpret) : 0;
      if (used == 0) throw RaiseZError(ZErrorCode::Syntax, place::NameTextNoSubscript);
      pos += used;
    }
    SetPointerField(ref, reference::kSubscripts + 8 * count, subscript);
    ++count;
    SetInt32Field(ref, reference::kSubscriptCount, count);
    if (pos == n || (text[pos] != ',' && text[pos] != ')'))
      throw RaiseZError(ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter);
    if (text[pos] == ')') break;
    ++pos;
    open = !(pos < n && text[pos] == ')');  // "," directly before ")" ends the list
  }
  cutBack.Keep();
  return ref;
}

// ---------------------------------------------------------------------------
// Linear keys.

int64_t Linearize(const ORXValue* ref, uint8_t* buffer, int /*flags*/) {
  const int32_t kind = KindOf(ref);
  if (kind < 1 || kind > 3) throw RaiseZError(ZErrorCode::Name, place::LinearizeBadKind);
  const int32_t count = ReferenceSubscriptCount(ref);
  if (count < 0 || count > kMaxSubscripts)
    throw RaiseZError(ZErrorCode::Subscript, place::LinearizeBadSubscriptCount);

  uint8_t* p = buffer + kName;
  if (kind != 3) {
    const int32_t length = BuildNameField(ref, kind, p + 2);
    const uint16_t head = static_cast<uint16_t>(length);
    std::memcpy(p, &head, 2);
    p += 2 + length;
  }
  const uint16_t count16 = static_cast<uint16_t>(count);
  std::memcpy(buffer + kSubscriptCount, &count16, 2);

  uint8_t* const end = buffer + kLinearizeBufferSize;
  for (int32_t i = 0; i < count; ++i) {
    const ORXValue* subscript = ReferenceSubscript(ref, i);
    if (subscript == nullptr) throw RaiseZError(ZErrorCode::Subscript, place::LinearizeNoSubscript);
    // Near the end, measure before writing.
    if (end - p < kMaxEncodedSubscript && EncodeSubscript(subscript, nullptr) > end - p)
      throw RaiseZError(ZErrorCode::Subscript, place::LinearizeKeyTooLong);
    p += EncodeSubscript(subscript, p);
  }
  return p - buffer;
}

uint8_t* NewLinearNode(const ORXValue* ref, SharedDynMem* pool) {
  uint8_t key[kLinearizeBufferSize];
  const int64_t length = Linearize(ref, key, 0);
  const bool hasName = KindOf(ref) != 3;
  uint32_t nameLength = 0;
  const uint8_t* name = nullptr;
  if (hasName) {
    nameLength = StringLength(AsValue(key + kName));
    name = key + kName + 2;
  }
  const uint8_t* subscripts = key + kName + (hasName ? 2 + nameLength : 0);
  const uint64_t keyLength = static_cast<uint64_t>(key + length - subscripts);
  return BuildLinearNameNode(pool, hasName, name, nameLength, subscripts, keyLength,
                             static_cast<uint32_t>(ReferenceSubscriptCount(ref)));
}

// ---------------------------------------------------------------------------
// Nodes back into text, and the ancestor tests.

const ORXValue* FormatLinearName(const uint8_t* node, const ORXValue* name) {
  const ORXValue* nodeName = NodeName(node);
  char numberText[64];
  const TextView own = ValueText(nodeName, numberText);

  StackCutBack cutBack;  // the decoded subscripts, on an error
  const StringStackMark top = MarkStringStack();
  TextBuilder out;
  const uint8_t* secondBar = nullptr;
  if (own.length > 0 && own.bytes[0] == '|') {
    for (int64_t i = 1; i < own.length && secondBar == nullptr; ++i)
      if (own.bytes[i] == '|') secondBar = own.bytes + i;
  }
  if (secondBar != nullptr) {
    // "|ns|X" becomes ^|"ns"|X.
    out.Add("^|\"", 3);
    out.Add(own.bytes + 1, secondBar - (own.bytes + 1));
    out.Add("\"|", 2);
    out.Add(secondBar + 1, own.bytes + own.length - (secondBar + 1));
  } else if (name != nullptr) {
    char replacementText[64];
    const TextView t = ValueText(name, replacementText);
    out.Add(t.bytes, t.length);
  } else {
    out.Add(own.bytes, own.length);
  }

  const uint16_t count = NodeSubscriptCount(node);
  if (count != 0) {
    out.Add('(');
    const uint8_t* at = NodeSubscripts(node);
    for (uint16_t i = 0; i < count; ++i) {
      if (i != 0) out.Add(',');
      const ORXValue* v = CanonicSubscriptValue(DecodeSubscript(at));
      if (IsString(v)) {
        out.AddQuoted(StringData(v), StringLength(v));
      } else {
        char text[64];
        const int length = FormatNumberValue(text, v);
        out.Add(text, length);
      }
      RestoreStringStack(top);  // the decoded values are done with
      at += 1u + at[0];
    }
    out.Add(')');
  }
  cutBack.Keep();  // the stack is back at its entry top: the text goes there
  return out.Push();
}

int32_t LinearNameHasName(const uint8_t* node, const ORXValue* ref) {
  const int32_t kind = KindOf(ref);
  if (kind != 1 && kind != 2) return 0;
  const ORXValue* nodeName = NodeName(node);
  if (!IsString(nodeName)) return 0;
  uint8_t field[kNameFieldSize];
  const int32_t length = BuildNameField(ref, kind, field);
  return CollateCompareBytes(StringData(nodeName), StringLength(nodeName), field, length) == 0 ? 1 : 0;
}

int32_t IsAncestor(const uint8_t* a, const uint8_t* b) {
  const ORXValue* nameA = NodeName(a);
  const ORXValue* nameB = NodeName(b);
  if (Head(nameA) != Head(nameB) || !IsStringOrNumber(nameA) || CollateCompareTyped(nameA, nameB) != 0)
    return 0;
  const uint16_t countA = NodeSubscriptCount(a);
  if (countA >= NodeSubscriptCount(b)) return 0;
  const uint8_t* p = NodeSubscripts(a);
  const uint8_t* q = NodeSubscripts(b);
  for (uint16_t i = 0; i < countA; ++i) {
    if (p[0] != q[0] || std::memcmp(p + 1, q + 1, p[0]) != 0) return 0;
    p += 1u + p[0];
    q += 1u + q[0];
  }
  return 1;
}

int32_t IsAncestorReference(ORXValue* a, ORXValue* b) {
  const int32_t kind = KindOf(a);
  if (kind != KindOf(b)) return 0;
  if (kind == 2) {
    const ORXValue* nsA = PointerField(a, reference::kNamespace);
    const ORXValue* nsB = PointerField(b, reference::kNamespace);
    const bool namedA = NamesNamespace(nsA);
    const bool namedB = NamesNamespace(nsB);
    if (namedA != namedB) {
      const ORXValue* sys = AsValue(kSysNamespaceImage);
      SetPointerField(a, reference::kNamespace, sys);
      SetPointerField(b, reference::kNamespace, sys);
    } else if (namedA && CollateCompareTyped(nsA, nsB) != 0) {
      return 0;
    }
  }
  const ORXValue* nameA = PointerField(a, reference::kName);
  const ORXValue* nameB = PointerField(b, reference::kName);
  if (nameA == nullptr || nameB == nullptr || CollateCompareTyped(nameA, nameB) != 0) return 0;
  const int32_t countA = ReferenceSubscriptCount(a);
  const int32_t countB = ReferenceSubscriptCount(b);
  if (countA < 0 || countB > kMaxSubscripts || countA >= countB) return 0;
  for (int32_t i = 0; i < countA; ++i) {
    const ORXValue* x = ReferenceSubscript(a, i);
    const ORXValue* y = ReferenceSubscript(b, i);
    if (x == nullptr || y == nullptr || CollateCompareTyped(x, y) != 0) return 0;
  }
  return 1;
}

}  // namespace orx
