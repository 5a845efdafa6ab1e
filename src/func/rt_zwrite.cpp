// rt_zwrite.cpp - ZWRITE, the listing lines and the store of $ZTRAP (see
// rt_zwrite.h).
//
// A line is built whole in a std::string, which the device gets in pieces
// a string value can hold: a value of 32,767 bytes with doubled quotes or
// $C lists is longer than any string, and is still written whole.
//
// The $ZTRAP value is kept as a string image (u16 length, then the bytes)
// in a fixed area big enough for the longest string, so a SET never
// allocates and a read is one copy.
#include "func/rt_zwrite.h"

#include <cstring>

#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "func/rt_func_ref.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "interp/rt_merge.h"
#include "rt_error.h"

namespace orx {

namespace {

// The $ZTRAP image: head = length, then the text. Zero-filled at load, so
// it starts as the empty string.
uint8_t gZTrapImage[kMaxValueImage];

// The codes one $C(...) list holds before the next list begins (the most
// arguments a function call takes).
constexpr int32_t kCodesPerCharList = 255;

// Bytes that a literal cannot show as they are: the C0 controls and DEL.
bool IsControlCode(uint8_t c) { return c < 32 || c == 127; }

// Appends the literal of a string: quoted runs with inner quotes doubled,
// control codes in $C lists, the runs joined by "_".
void AppendLiteral(std::string& out, const uint8_t* bytes, uint16_t n) {
  if (n == 0) {
    out += "\"\"";
    return;
  }
  enum { kStart, kQuoted, kCharList } run = kStart;
  int32_t codes = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (!IsControlCode(c)) {
      if (run == kCharList) out += ")_\"";
      if (run == kStart) out += '"';
      run = kQuoted;
      if (c == '"') out += '"';
      out += static_cast<char>(c);
      continue;
    }
    if (run == kQuoted) {
      out += "\"_$C(";
      codes = 0;
    } else if (run == kStart) {
      out += "$C(";
      codes = 0;
    } else if (codes == kCodesPerCharList) {
      out += ")_$C(";
      codes = 0;
    } else {
      out += ',';
    }
    out += std::to_string(c);
    ++codes;
    run = kCharList;
  }
  out += run == kQuoted ? '"' : ')';
}

// A subscript or value: a number as its canonic text, a string as its
// literal.
void AppendValue(std::string& out, const ORXValue* v) {
  if (IsString(v)) {
    AppendLiteral(out, StringData(v), StringLength(v));
    return;
  }
  char buf[64];
  const TextView t = ValueText(v, buf);
  out.append(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
}

std::string TextOf(const ORXValue* text) {
  return std::string(reinterpret_cast<const char*>(StringData(text)), StringLength(text));
}

// The name part of a reference's text: the name with its "^" and namespace.
std::string NameText(const ORXValue* reference) {
  StringStackGuard scratch;
  return TextOf(ReferenceToText(reference, PushInt32(0)));
}

// Writes a line and its new line on the current device, in pieces a string
// value can hold.
void WriteLine(const std::string& line) {
  for (size_t at = 0; at < line.size(); at += kMaxStringLength) {
    StringStackGuard piece;
    const size_t n = line.size() - at < kMaxStringLength ? line.size() - at : kMaxStringLength;
    IoWriteStr(MakeStringValue(line.data() + at, static_cast<uint32_t>(n)));
  }
  IoWriteNL();
}

uint32_t KindOf(const ORXValue* ref) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(ref) + reference::kKind, sizeof kind);
  return kind;
}

}  // namespace

std::string NodeLineText(const std::string& name, const ORXValue* reference, const ORXValue* value) {
  std::string line = name;
  const int32_t count = ReferenceSubscriptCount(reference);
  for (int32_t i = 0; i < count && i < kMaxSubscripts; ++i) {
    line += i == 0 ? '(' : ',';
    AppendValue(line, ReferenceSubscript(reference, i));
  }
  if (count > 0) line += ')';
  line += '=';
  AppendValue(line, value);
  return line;
}

void WriteVariableLine(const ORXValue* reference, const ORXValue* value) {
  WriteLine(NodeLineText(NameText(reference), reference, value));
}

void ZWriteCommand(ORXValue* reference) {
  StringStackGuard stack;
  const uint32_t kind = KindOf(reference);
  if (kind != reference::kLocal && kind != reference::kGlobal) {
    throw RaiseZError(ZErrorCode::Command, place::ZWriteSsvn);
  }
  // Every line names the variable as the argument did.
  const std::string name = NameText(reference);
  // The global layer leaves its own namespace in a reference it looked up;
  // the walk starts from the reference as written.
  ORXValue* root = PushValueCopy(reference);
  const ORXValue* value = nullptr;
  const int32_t data = ValueToInt32(RefData(reference, nullptr, &value));
  if (data == 1 || data == 11) {
    FreshLine();
    WriteLine(NodeLineText(name, reference, value));
  }
  if (data < 10) return;
  MapGlobalToDatabase(root);
  bool first = true;
  ForEachDescendant(root, 1, [&](ORXValue* node) {
    if (first) FreshLine();
    first = false;
    WriteLine(NodeLineText(name, node, RefGet(node, nullptr, 0)));
  });
}

const ORXValue* GetZTrap() {
  const ORXValue* stored = AsValue(gZTrapImage);
  return MakeStringValue(StringData(stored), StringLength(stored));
}

void SetZTrapValue(const ORXValue* v) {
  StringStackGuard scratch;
  // Only strings and numbers have a text; anything else stores "".
  const ORXValue* text = EmptyValue();
  if (v != nullptr && IsStringOrNumber(v)) ToStringValue(v, &text);
  const uint16_t length = StringLength(text);
  std::memcpy(gZTrapImage, &length, 2);
  std::memcpy(gZTrapImage + 2, StringData(text), length);
}

void ResetZTrapValue() { std::memset(gZTrapImage, 0, 2); }

}  // namespace orx
