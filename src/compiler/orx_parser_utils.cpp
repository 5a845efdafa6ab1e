// orx_parser_utils.cpp - keyword and name tests; run-time readers of names,
// labels and entry references in text.
//
// Every reader here stays inside the bytes it is given and pushes only the
// parts it returns. Job thread only.
#include "compiler/orx_parser_utils.h"

#include <cstring>

#include "core/orx_char_class.h"

namespace orx {

namespace {

uint8_t AsciiUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// One word of MatchKeyword.
bool WordMatches(const uint8_t* text, int64_t available, const char* word, int64_t length) {
  if (word == nullptr || length > available) return false;
  for (int64_t i = 0; i < length; ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(static_cast<uint8_t>(word[i]))) return false;
  }
  return length == available || HasCharClass(text[length], kClassPunctuation | kClassBlank);
}

const ORXValue* PushPart(const uint8_t* bytes, int64_t length) {
  return MakeStringValue(bytes, static_cast<uint32_t>(length));
}

// The text of a value without pushing (a string's own bytes, a number's
// canonic text in buf).
TextView TextOf(const ORXValue* v, char (&buf)[64]) { return ValueText(v, buf); }

}  // namespace

int64_t MatchKeyword(const uint8_t* text, int64_t available, const char* word, int64_t wordLength,
                     const char* abbreviation, int64_t abbreviationLength) {
  if (WordMatches(text, available, word, wordLength)) return wordLength;
  if (abbreviation != nullptr && WordMatches(text, available, abbreviation, abbreviationLength)) {
    return abbreviationLength;
  }
  return -1;
}

int ParseRoutineRefText(const uint8_t* bytes, int64_t length, const ORXValue** environment,
                        const ORXValue** routine) {
  *environment = nullptr;
  *routine = nullptr;
  if (length == 0) return 1;
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  const ORXValue* env = nullptr;
  if (*p == '|' || *p == '[') {
    const uint8_t closing = *p == '|' ? '|' : ']';
    ++p;
    if (p >= end || *p != '"') return 0;
    ++p;
    const int64_t name = ScanName(p, end - p);
    const uint8_t* nameStart = p;
    p += name;
    if (end - p < 2 || p[0] != '"' || p[1] != closing) return 0;
    p += 2;
    env = PushPart(nameStart, name);
  }
  const int64_t name = ScanName(p, end - p);
  if (name == 0 || name != end - p) return 0;
  *environment = env;
  *routine = PushPart(p, name);
  return 1;
}

int ParseLabelRefText(const ORXValue* text, const ORXValue** label, const ORXValue** environment,
                      const ORXValue** routine) {
  *label = nullptr;
  *environment = nullptr;
  *routine = nullptr;
  char buf[64];
  const TextView t = TextOf(text, buf);
  const int64_t n = ScanLabel(t.bytes, t.length);
  if (n == 0) return 0;
  if (n == t.length) {
    *label = PushPart(t.bytes, n);
    return 1;
  }
  if (t.bytes[n] != '^') return 0;
  const ORXValue* labelValue = PushPart(t.bytes, n);
  if (ParseRoutineRefText(t.bytes + n + 1, t.length - n - 1, environment, routine) == 0) return 0;
  *label = labelValue;
  return 1;
}

int ParseEntryRefParts(const ORXValue* text, const ORXValue** label, const ORXValue** offset,
                       const ORXValue** environment, const ORXValue** routine) {
  *label = nullptr;
  *offset = nullptr;
  *environment = nullptr;
  *routine = nullptr;
  char buf[64];
  const TextView t = TextOf(text, buf);
  if (t.length == 0) return 0;
  const uint8_t* p = t.bytes;
  const uint8_t* end = t.bytes + t.length;

  const ORXValue* labelValue = nullptr;
  const ORXValue* offsetValue = nullptr;
  if (*p != '+') {
    const int64_t n = ScanLabel(p, end - p);
    if (n == 0) return 0;
    labelValue = PushPart(p, n);
    p += n;
    if (p == end || (*p != '+' && *p != '^')) {
      // Whatever follows the label is not read.
      *label = labelValue;
      return 1;
    }
  }
  if (*p == '+') {
    ++p;
    const uint8_t* digits = p;
    int significant = 0;
    while (p < end && IsDigitChar(*p)) {
      if (*p != '0' || significant > 0) {
        if (significant == 16) break;
        ++significant;
      }
      ++p;
    }
    // A "+" without a digit is no offset, and then no entry reference.
    if (p == digits) return 0;
    offsetValue = PushPart(digits, p - digits);
  }
  if (p < end && *p == '^') {
    if (ParseRoutineRefText(p + 1, end - p - 1, environment, routine) == 0) return 0;
  }
  *label = labelValue;
  *offset = offsetValue;
  return 1;
}

int ParseEntryRefText(const ORXValue* text, uint8_t* payload) {
  std::memset(payload, 0, kEntryRefPayloadSize);
  const ORXValue* parts[4];
  const int result = ParseEntryRefParts(text, &parts[0], &parts[1], &parts[2], &parts[3]);
  // The part pointers lie at the start of the payload, in the order of EntryRefPart.
  for (int i = 0; i < 4; ++i) std::memcpy(payload + 8 * i, &parts[i], sizeof parts[i]);
  return result;
}

}  // namespace orx
