// rt_pcre.cpp - the M pattern match: the translator from M patterns to
// anchored PCRE regular expressions, its run-time form and its form on the
// source position of a compilation.
//
// The translator is one pass over the pattern text with no recursion: the
// alternations an atom opens are kept on a small stack of their repeat
// counts, so that a deeply nested pattern costs heap, never the job's stack.
// An invalid atom anywhere inside a top-level atom invalidates that whole
// atom, so the translator only ever backs up to the start of a top-level
// atom (source position and output length).
//
// Runs on the job's thread; keeps no state between calls.
#include "func/rt_pcre.h"
#include "compiler/orx_compile_upcalls.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pcre.h>

#include "compiler/orx_parser.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// Significant digits a repeat count is read with; more can only make a
// count that is far too large anyway.
constexpr int kCountDigits = 16;

// Writes the expression into a caller's buffer as far as it reaches, and
// counts its whole length either way.
class RegexWriter {
 public:
  RegexWriter(char* out, size_t room) : out_(out), room_(out != nullptr ? room : 0) {}

  void Put(const char* bytes, size_t n) {
    if (length_ < room_) std::memcpy(out_ + length_, bytes, std::min(n, room_ - length_));
    length_ += n;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(char c) { Put(&c, 1); }

  size_t length() const { return length_; }
  // Drops what was written after `mark` (an earlier length).
  void Rewind(size_t mark) { length_ = mark; }
  void Terminate() {
    if (length_ < room_) out_[length_] = '\0';
  }

 private:
  char* out_;
  size_t room_;
  size_t length_ = 0;
};

// A repeat count: low to high, high -1 for no bound; exact for the form n.
struct RepeatCount {
  int64_t low = 0;
  int64_t high = -1;
  bool exact = false;
};

void WriteRepeat(RegexWriter& w, const RepeatCount& count) {
  char text[48];
  int n;
  if (count.exact) {
    n = std::snprintf(text, sizeof text, "{%" PRId64 "}", count.low);
  } else if (count.high < 0) {
    n = std::snprintf(text, sizeof text, "{%" PRId64 ",}", count.low);
  } else {
    n = std::snprintf(text, sizeof text, "{%" PRId64 ",%" PRId64 "}", count.low, count.high);
  }
  w.Put(text, static_cast<size_t>(n));
}

// The text being read and the reading position.
struct PatternCursor {
  const uint8_t* text;
  size_t length;
  size_t pos;

  bool AtEnd() const { return pos >= length; }
  uint8_t Peek() const { return text[pos]; }
  bool PeekIsDigit() const { return pos < length && text[pos] >= '0' && text[pos] <= '9'; }
};

// A run of digits as a number of at most 16 significant digits (leading
// zeros do not count); the whole run is consumed.
int64_t ReadDigits(PatternCursor& in) {
  int64_t value = 0;
  int significant = 0;
  while (in.PeekIsDigit()) {
    const int digit = in.Peek() - '0';
    if ((significant > 0 || digit != 0) && significant < kCountDigits) {
      value = value * 10 + digit;
      ++significant;
    }
    ++in.pos;
  }
  return value;
}

// count := n | n. | n.m | .m | .
bool ReadRepeatCount(PatternCursor& in, RepeatCount* count, bool* tooLarge) {
  RepeatCount c;
  if (in.PeekIsDigit()) {
    c.low = ReadDigits(in);
    if (!in.AtEnd() && in.Peek() == '.') {
      ++in.pos;
      if (in.PeekIsDigit()) c.high = ReadDigits(in);
    } else {
      c.exact = true;
    }
  } else if (!in.AtEnd() && in.Peek() == '.') {
    ++in.pos;
    if (in.PeekIsDigit()) c.high = ReadDigits(in);
  } else {
    return false;
  }
  if (c.low > kMaxPatternRepeat || c.high > kMaxPatternRepeat) *tooLarge = true;
  *count = c;
  return true;
}

// The classes of the code letters; a null negated form cannot be negated.
struct PatternCode {
  char letter;
  const char* plain;
  const char* negated;
};

constexpr PatternCode kPatternCodes[] = {
    {'A', "[:alpha:]", "[:^alpha:]"},
    {'C', "[:cntrl:]", "[:^cntrl:]"},
    {'E', "[:print:][:cntrl:]", nullptr},  // every byte
    {'L', "[:lower:]", "[:^lower:]"},
    {'N', "\\d", "\\D"},
    {'P', "[:punct:]", "[:^punct:]"},
    {'U', "[:upper:]", "[:^upper:]"},
};

const PatternCode* FindPatternCode(uint8_t c) {
  // Code letters are ASCII: fold the lower-case ones without the national map.
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  for (const PatternCode& code : kPatternCodes) {
    if (code.letter == c) return &code;
  }
  return nullptr;
}

// codes := ( ["'"] letter )+, as one bracket expression.
bool TranslateCodeList(PatternCursor& in, RegexWriter& w) {
  w.Put('[');
  int codes = 0;
  while (!in.AtEnd()) {
    const uint8_t c = in.Peek();
    if (c == '\'') {
      // After an apostrophe a code letter must follow: a second apostrophe,
      // any other byte or the end of the text make the atom invalid.
      if (in.pos + 1 >= in.length) return false;
      const PatternCode* code = FindPatternCode(in.text[in.pos + 1]);
      if (code == nullptr || code->negated == nullptr) return false;
      w.Put(code->negated);
      in.pos += 2;
    } else {
      const PatternCode* code = FindPatternCode(c);
      if (code == nullptr) break;
      w.Put(code->plain);
      ++in.pos;
    }
    ++codes;
  }
  if (codes == 0) return false;
  w.Put(']');
  return true;
}

bool IsAsciiPunctuation(uint8_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

void WriteLiteralByte(RegexWriter& w, uint8_t c) {
  if (IsAsciiPunctuation(c)) {
    const char escaped[2] = {'\\', static_cast<char>(c)};
    w.Put(escaped, 2);
  } else if (c < 32 || c > 127) {
    char hex[8];
    const int n = std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
    w.Put(hex, static_cast<size_t>(n));
  } else {
    w.Put(static_cast<char>(c));
  }
}

// literal := '"' { byte | '""' } '"', as a group matching exactly its bytes.
bool TranslateLiteral(PatternCursor& in, RegexWriter& w) {
  ++in.pos;  // the opening quote
  w.Put('(');
  for (;;) {
    if (in.AtEnd()) return false;  // unterminated
    const uint8_t c = in.Peek();
    ++in.pos;
    if (c == '"') {
      if (in.AtEnd() || in.Peek() != '"') break;
      ++in.pos;  // a doubled quote stands for one
    }
    WriteLiteralByte(w, c);
  }
  w.Put(')');
  return true;
}

// One top-level atom, with every alternation it opens. On false the caller
// backs up to where the atom began; `open` is scratch space.
bool TranslateAtom(PatternCursor& in, RegexWriter& w, std::vector<RepeatCount>& open, bool* tooLarge) {
  open.clear();
  for (;;) {
    // An atom begins here: at top level, as an alternative's first atom, or
    // as a further atom of an alternative.
    RepeatCount count;
    if (!ReadRepeatCount(in, &count, tooLarge) || in.AtEnd()) return false;
    const uint8_t c = in.Peek();
    if (c == '(') {
      ++in.pos;
      w.Put('(');
      open.push_back(count);
      continue;
    }
    if (c == '"') {
      if (!TranslateLiteral(in, w)) return false;
    } else if (!TranslateCodeList(in, w)) {
      return false;
    }
    WriteRepeat(w, count);
    // The atom is complete; it may complete the alternations around it.
    for (;;) {
      if (open.empty()) return true;
      if (in.AtEnd()) return false;  // an alternation left open
      const uint8_t next = in.Peek();
      if (next == ',') {
        ++in.pos;
        w.Put('|');
        break;
      }
      if (next != ')') break;  // a further atom of the same alternative
      ++in.pos;
      w.Put(')');
      WriteRepeat(w, open.back());
      open.pop_back();
    }
  }
}

// The refusals of the pattern match: no pattern, or an expression too long
// for the buffer (SYNTAX); a repeat count PCRE is not to be given (PATTERNLIMIT).
void RaiseIfRefused(const PatternTranslation& t) {
  if (t.consumed < 0 || t.regexLength >= static_cast<int64_t>(kPatternBufferSize)) {
    throw RaiseZError(ZErrorCode::Syntax, place::PatternNotValid);
  }
  if (t.repeatTooLarge) throw RaiseZError(ZErrorCode::PatternLimit, place::PatternCompileFailed);
}

}  // namespace

PatternTranslation TranslatePatternText(const uint8_t* text, size_t length, char* out, size_t room) {
  RegexWriter w(out, room);
  PatternCursor in{text, length, 0};
  std::vector<RepeatCount> open;
  w.Put('^');
  int64_t consumed = -1;
  bool tooLarge = false;
  while (!in.AtEnd()) {
    const size_t start = in.pos;
    const size_t mark = w.length();
    bool atomTooLarge = false;
    if (!TranslateAtom(in, w, open, &atomTooLarge)) {
      in.pos = start;
      w.Rewind(mark);
      break;
    }
    consumed = static_cast<int64_t>(in.pos);
    tooLarge = tooLarge || atomTooLarge;
  }
  if (consumed < 0) return PatternTranslation{-1, 0, false};
  // \z, not $: a value with a final line feed must not match as if the
  // line feed were not there.
  w.Put('\\');
  w.Put('z');
  w.Terminate();
  return PatternTranslation{consumed, static_cast<int64_t>(w.length()), tooLarge};
}

int64_t TranslateMatchPattern(const uint8_t* text, size_t length, char* out) {
  const PatternTranslation t = TranslatePatternText(text, length, out, kPatternBufferSize);
  RaiseIfRefused(t);
  return t.regexLength;
}

int64_t TranslatePattern(CompileContext& context, char* out, int64_t* outLength) {
  const int64_t left = CharsLeft(context);
  if (left < 1) return -1;
  const uint8_t* start = context.sourcePosition;
  const size_t length = static_cast<size_t>(left);

  if (out != nullptr) {
    const PatternTranslation t = TranslatePatternText(start, length, out, kPatternBufferSize);
    if (t.consumed < 0) return -1;
    RaiseIfRefused(t);
    if (outLength != nullptr) *outLength = t.regexLength;
    context.sourcePosition += t.consumed;
    return t.consumed;
  }

  if (*start == '@') {
    ParseCheckpoint checkpoint(context);
    ++context.sourcePosition;
    if (ParseAtom(context) < 1) return checkpoint.Reject();
    EmitOp(context.lineTape, Op::TakePatternValue);
    return checkpoint.Consumed();
  }

  const PatternTranslation t = TranslatePatternText(start, length, nullptr, 0);
  if (t.consumed < 0) return -1;
  if (t.regexLength >= static_cast<int64_t>(kPatternBufferSize)) {
    // The match could never translate it: refuse it now, not when it runs.
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::PatternNotValid, "PATTERN",
                           MakeStringValue(start, static_cast<uint32_t>(length)));
  }
  EmitName(context, start, static_cast<size_t>(t.consumed), kStringConstantOps);
  context.sourcePosition += t.consumed;
  return t.consumed;
}

// ---------------------------------------------------------------------------
// The regular-expression cache.

namespace {
RegexCacheEntry gRegexCache[kRegexCacheEntries];

void FreeRegexEntry(RegexCacheEntry& e) {
  std::free(e.key);
  if (e.study != nullptr) pcre_free_study(static_cast<pcre_extra*>(e.study));
  if (e.code != nullptr) pcre_free(e.code);
  e = RegexCacheEntry{};
}

// `used` gets the fresh age, every other used entry one less.
void AgeRegexEntries(const RegexCacheEntry* used) {
  for (RegexCacheEntry& e : gRegexCache) {
    if (&e == used) {
      e.age = kRegexFreshAge;
    } else if (e.key != nullptr && e.age > 0) {
      --e.age;
    }
  }
}
}  // namespace

void InitRegexCache() { ReleaseRegexCache(); }

void ReleaseRegexCache() {
  for (RegexCacheEntry& e : gRegexCache) FreeRegexEntry(e);
}

const RegexCacheEntry* FindCachedRegex(const char* key, uint32_t keyLength, uint32_t options,
                                       RegexKind kind) {
  for (RegexCacheEntry& e : gRegexCache) {
    if (e.key != nullptr && e.keyLength == keyLength && e.options == options && e.kind == kind &&
        std::memcmp(e.key, key, keyLength) == 0) {
      AgeRegexEntries(&e);
      return &e;
    }
  }
  return nullptr;
}

const RegexCacheEntry* CacheRegex(const char* key, uint32_t keyLength, uint32_t options, void* code,
                                  void* study, RegexKind kind) {
  char* copy = static_cast<char*>(std::malloc(keyLength + 1u));
  if (copy == nullptr) return nullptr;  // code and study stay the caller's
  if (keyLength != 0) std::memcpy(copy, key, keyLength);
  copy[keyLength] = '\0';
  RegexCacheEntry* slot = nullptr;
  for (RegexCacheEntry& e : gRegexCache) {
    if (e.key == nullptr) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    slot = &gRegexCache[0];
    for (RegexCacheEntry& e : gRegexCache) {
      if (e.age < slot->age) slot = &e;
    }
  }
  FreeRegexEntry(*slot);
  slot->keyLength = keyLength;
  slot->options = options;
  slot->kind = kind;
  slot->key = copy;
  slot->code = code;
  slot->study = study;
  AgeRegexEntries(slot);
  return slot;
}

const RegexCacheEntry& RegexCacheEntryAt(int i) { return gRegexCache[i]; }

namespace {
// The compiler compiles patterns through this.
[[maybe_unused]] const bool kLent = [] {
  gCompileUpcalls.translatePattern = &TranslatePattern;
  return true;
}();
}  // namespace

}  // namespace orx
