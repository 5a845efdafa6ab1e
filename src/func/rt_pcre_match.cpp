// rt_pcre_match.cpp - the pattern-match operator and the $ZPCRE functions:
// compiling through the regular-expression cache and matching with PCRE.
//
// Compilation. An M pattern is translated (rt_pcre.cpp) and compiled with no
// options; a $ZPCRE expression is compiled with the options its letters ask
// for. Both are given the character tables in force and kept in the cache
// under their text, their compile options and their kind, so a pattern is
// translated and compiled once while it stays there. PCRE reads a pattern up
// to its first NUL byte, so an expression holding a NUL byte is refused:
// compiling only the part before it would match something else than what
// was written.
//
// Matching. pcre_exec backtracks by recursion on the job's own stack, whose
// size belongs to the host, and the depth it needs grows with the subject (a
// repeated group costs a level per repetition). Every pcre_exec therefore
// gets a recursion limit computed from the stack room left, and a
// backtracking limit. When a limit stops it:
//   - the pattern match decides again with pcre_dfa_exec, the automaton
//     matcher, which keeps its states in a work area instead of the stack
//     and never backtracks; M patterns have no back references or
//     assertions, so it accepts exactly what pcre_exec would;
//   - a $ZPCRE function raises PCRE with the limit as detail, since a match
//     that was not completed is no answer.
// A match whose offset vector is too small is still a match: every vector
// is sized from the expression's capture count, and a non-negative result
// of PCRE counts as a match.
//
// Results are built in one work buffer of 32,767 bytes and pushed on the
// string stack once. Job thread only: the cache, the offset vector, the DFA
// work area and the work buffer are process-wide.
#include <pcre.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "func/rt_func_list.h"
#include "func/rt_pcre.h"
#include "core/rt_pcre_tables.h"
#include "platform/stack.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// Backtracking steps pcre_exec may take for an M pattern before the automaton
// matcher decides instead (it is polynomial where backtracking may not be).
constexpr unsigned long kPatternBacktrackLimit = 1000000;
// Stack kept back from PCRE's recursion for the code around it and for what
// a signal handler may need.
constexpr size_t kStackReserve = 128 * 1024;
// The DFA work area, in ints: where it starts and how far it may grow.
constexpr size_t kDfaWorkStart = 4096;
constexpr size_t kDfaWorkLimit = size_t{8} << 20;

// ---------------------------------------------------------------------------
// Limits of pcre_exec.

// Stack bytes one level of pcre_exec's recursion takes, as PCRE reports it
// (a negative result of this special call), with a quarter more for safety.
size_t RecursionFrameBytes() {
  static const size_t bytes = [] {
    const int reported = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    const size_t frame = reported < 0 ? static_cast<size_t>(-reported) : 1024;
    return frame + frame / 4;
  }();
  return bytes;
}

// The recursion depth that fits the stack room left here.
unsigned long RecursionLimit() {
  const size_t room = platform::StackRoom();
  if (room <= kStackReserve) return 0;
  return static_cast<unsigned long>((room - kStackReserve) / RecursionFrameBytes());
}

// The study data of an expression (or none) with the recursion limit of
// this call, and the backtracking limit when one is given (0: PCRE's own).
pcre_extra LimitedExtra(const pcre_extra* study, unsigned long backtrackLimit) {
  pcre_extra extra{};
  if (study != nullptr) extra = *study;
  extra.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  extra.match_limit_recursion = RecursionLimit();
  if (backtrackLimit != 0) {
    extra.flags |= PCRE_EXTRA_MATCH_LIMIT;
    extra.match_limit = backtrackLimit;
  }
  return extra;
}

// The offset vector of one match: 3 ints per group, the whole match counting
// as group 0, with `spare` groups more.
int* OffsetVector(const pcre* code, const pcre_extra* study, int spare, int* size) {
  static std::vector<int> offsets;
  int captures = 0;
  if (pcre_fullinfo(code, study, PCRE_INFO_CAPTURECOUNT, &captures) != 0 || captures < 0) captures = 0;
  *size = 3 * (captures + 1 + spare);
  if (offsets.size() < static_cast<size_t>(*size)) offsets.resize(static_cast<size_t>(*size));
  return offsets.data();
}

// ---------------------------------------------------------------------------
// Compiled expressions.

// A compiled expression in use: the cache's, or the caller's own when the
// cache could not take it (then freed at the end of the call).
class CompiledRegex {
 public:
  CompiledRegex(const pcre* code, const pcre_extra* study, bool owned)
      : code_(code), study_(study), owned_(owned) {}
  ~CompiledRegex() {
    if (!owned_) return;
    if (study_ != nullptr) pcre_free_study(const_cast<pcre_extra*>(study_));
    pcre_free(const_cast<pcre*>(code_));
  }
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  const pcre* code() const { return code_; }
  const pcre_extra* study() const { return study_; }

 private:
  const pcre* code_;
  const pcre_extra* study_;
  bool owned_;
};

// Hands a new compilation to the cache; what it cannot keep stays ours.
bool KeepInCache(const ORXValue* key, uint32_t options, pcre* code, pcre_extra* study, RegexKind kind) {
  return CacheRegex(reinterpret_cast<const char*>(StringData(key)), static_cast<uint32_t>(StringLength(key)),
                    options, code, study, kind) != nullptr;
}

const ORXValue* TextOf(const ORXValue* v) {
  const ORXValue* text;
  ToStringValue(v, &text);
  return text;
}

// The compiled form of an M pattern text (a string value).
CompiledRegex CompileMPattern(const ORXValue* patternText) {
  const char* key = reinterpret_cast<const char*>(StringData(patternText));
  const uint32_t keyLength = static_cast<uint32_t>(StringLength(patternText));
  if (const RegexCacheEntry* hit = FindCachedRegex(key, keyLength, 0, RegexKind::kMPattern)) {
    return CompiledRegex(static_cast<const pcre*>(hit->code), nullptr, false);
  }
  static char regex[kPatternBufferSize];
  TranslateMatchPattern(StringData(patternText), keyLength, regex);
  const char* message = nullptr;
  int offset = 0;
  pcre* code = pcre_compile(regex, 0, &message, &offset, PcreTablesInUse());
  if (code == nullptr) throw RaiseZError(ZErrorCode::PatternLimit, place::PatternCompileFailed);
  const bool cached = KeepInCache(patternText, 0, code, nullptr, RegexKind::kMPattern);
  return CompiledRegex(code, nullptr, !cached);
}

// Raises PCRE with the detail "Err <what> symbol #<offset>".
[[noreturn]] void RaiseCompileError(const char* what, int offset, ErrorPlace where) {
  char detail[512];
  std::snprintf(detail, sizeof detail, "Err %s symbol #%d", what, offset);
  throw RaiseZError(ZErrorCode::Pcre, where, PushCString(detail));
}

// The compiled form of a $ZPCRE expression (a string value) under its compile
// options; studied when `study` is true and it is not in the cache already.
CompiledRegex CompileExpression(const ORXValue* expression, int options, bool study, ErrorPlace compilePlace,
                                ErrorPlace studyPlace) {
  const char* key = reinterpret_cast<const char*>(StringData(expression));
  const uint32_t keyLength = static_cast<uint32_t>(StringLength(expression));
  const uint32_t keyOptions = static_cast<uint32_t>(options);
  if (const RegexCacheEntry* hit = FindCachedRegex(key, keyLength, keyOptions, RegexKind::kExpression)) {
    return CompiledRegex(static_cast<const pcre*>(hit->code), static_cast<const pcre_extra*>(hit->study), false);
  }
  if (const void* zero = std::memchr(key, 0, keyLength)) {
    RaiseCompileError("binary zero in expression", static_cast<int>(static_cast<const char*>(zero) - key),
                      compilePlace);
  }
  const std::string text(key, keyLength);
  const char* message = nullptr;
  int offset = 0;
  pcre* code = pcre_compile(text.c_str(), options, &message, &offset, PcreTablesInUse());
  if (code == nullptr) RaiseCompileError(message != nullptr ? message : "?", offset, compilePlace);
  pcre_extra* extra = nullptr;
  if (study) {
    message = nullptr;
    extra = pcre_study(code, 0, &message);
    if (message != nullptr) {
      if (extra != nullptr) pcre_free_study(extra);
      pcre_free(code);
      throw RaiseZError(ZErrorCode::Pcre, studyPlace, PushCString(message));
    }
  }
  const bool cached = KeepInCache(expression, keyOptions, code, extra, RegexKind::kExpression);
  return CompiledRegex(code, extra, !cached);
}

// ---------------------------------------------------------------------------
// The pattern match.

// pcre_dfa_exec's answer for an anchored M pattern expression: 1 or 0.
int32_t AutomatonMatches(const pcre* code, const char* subject, int length) {
  static std::vector<int> work(kDfaWorkStart);
  int offsets[2];
  for (;;) {
    const int rc = pcre_dfa_exec(code, nullptr, subject, length, 0, PCRE_DFA_SHORTEST, offsets, 2, work.data(),
                                 static_cast<int>(work.size()));
    if (rc >= 0) return 1;
    if (rc != PCRE_ERROR_DFA_WSSIZE) return 0;
    if (work.size() >= kDfaWorkLimit) {
      throw RaiseZError(ZErrorCode::PatternLimit, place::PatternMatchTooComplex);
    }
    work.resize(work.size() * 4);
  }
}

// ---------------------------------------------------------------------------
// The $ZPCRE functions.

// The letters of an options argument.
struct PcreOptions {
  int compile = 0;  // PCRE compile options
  int exec = 0;     // PCRE match options (PCRE_NOTEMPTY not included)
  bool global = false;
  bool templated = false;
};

PcreOptions ReadOptions(const ORXValue* options) {
  PcreOptions o;
  if (options == nullptr) return o;
  const ORXValue* text = TextOf(options);
  const uint8_t* p = StringData(text);
  for (int64_t i = 0, n = StringLength(text); i < n; ++i) {
    switch (p[i] & ~0x20) {  // either case
      case 'I': o.compile |= PCRE_CASELESS; break;
      case 'M': o.compile |= PCRE_MULTILINE; break;
      case 'S': o.compile |= PCRE_DOTALL; break;
      case 'X': o.compile |= PCRE_EXTENDED; break;
      case 'A':
        o.compile |= PCRE_ANCHORED;
        o.exec |= PCRE_ANCHORED;
        break;
      case 'D': o.compile |= PCRE_DOLLAR_ENDONLY; break;
      case 'T': o.compile |= PCRE_EXTRA; break;
      case 'U': o.compile |= PCRE_UNGREEDY; break;
      case 'B': o.exec |= PCRE_NOTBOL; break;
      case 'E': o.exec |= PCRE_NOTEOL; break;
      case 'G': o.global = true; break;
      case 'P': o.templated = true; break;
      default: break;  // other bytes are ignored
    }
  }
  return o;
}

// One match of a $ZPCRE function (never an empty one): the count pcre_exec
// returned (at least 1), or -1 when nothing matches. A match that could not
// be completed within PCRE's limits raises PCRE.
int ExecExpression(const CompiledRegex& regex, const char* subject, int length, int start, int options, int* offsets,
                   int size, ErrorPlace where) {
  const pcre_extra extra = LimitedExtra(regex.study(), 0);
  const int rc = pcre_exec(regex.code(), &extra, subject, length, start, options | PCRE_NOTEMPTY, offsets, size);
  if (rc >= 0) return rc > 0 ? rc : 1;
  if (rc == PCRE_ERROR_NOMATCH) return -1;
  char detail[64];
  if (rc == PCRE_ERROR_MATCHLIMIT) {
    std::snprintf(detail, sizeof detail, "Err backtracking limit reached");
  } else if (rc == PCRE_ERROR_RECURSIONLIMIT) {
    std::snprintf(detail, sizeof detail, "Err recursion limit reached");
  } else {
    std::snprintf(detail, sizeof detail, "Err match failed %d", rc);
  }
  throw RaiseZError(ZErrorCode::Pcre, where, PushCString(detail));
}

// The work buffer of a result and how much of it is used.
uint8_t gResultWork[kMaxStringLength];

class ResultBuilder {
 public:
  void Append(const void* bytes, int64_t n, ErrorPlace where) {
    if (n <= 0) return;
    if (n > kMaxStringLength - used_) throw RaiseMError(75, ZErrorCode::MaxString, where);
    std::memcpy(gResultWork + used_, bytes, static_cast<size_t>(n));
    used_ += static_cast<int32_t>(n);
  }
  // One $LIST element holding the bytes as a string.
  void AppendElement(const uint8_t* bytes, int32_t n, ErrorPlace where) {
    const int32_t room = kMaxStringLength - used_;
    const int64_t needed = n + (n <= 253 ? 2 : 4);  // the short or the long element header
    if (needed > room) throw RaiseMError(75, ZErrorCode::MaxString, where);
    used_ += EncodeListString(gResultWork + used_, bytes, n, room);
  }
  const ORXValue* Push() const {
    if (used_ == 0) return EmptyValue();
    return MakeStringValue(gResultWork, static_cast<uint32_t>(used_));
  }

 private:
  int32_t used_ = 0;
};

// The replacement for one match. Without a template the text as it is; with
// one, $n and ${n} insert capture group n when 1 <= n < count (the count
// pcre_exec returned; an unset group inserts nothing). A "$" that ends the
// text is copied; a "$" followed by anything else is dropped and the byte
// after it copied as it is, so "${" without digits and a closing brace keeps
// the brace and all that follows.
void AppendReplacement(ResultBuilder& out, const ORXValue* replacement, bool templated, const char* subject,
                       const int* offsets, int count, ErrorPlace plainPlace) {
  const uint8_t* r = StringData(replacement);
  const int64_t n = StringLength(replacement);
  if (!templated) {
    out.Append(r, n, plainPlace);
    return;
  }
  auto isDigit = [&](int64_t at) { return at < n && r[at] >= '0' && r[at] <= '9'; };
  int64_t i = 0;
  while (i < n) {
    if (r[i] != '$' || i + 1 == n) {
      out.Append(r + i, 1, place::ZPcreReplaceTooLong1);
      ++i;
      continue;
    }
    const bool braced = r[i + 1] == '{';
    int64_t at = i + 1 + (braced ? 1 : 0);
    int64_t group = 0;
    const bool digits = isDigit(at);
    while (isDigit(at)) {
      if (group <= kMaxStringLength) group = group * 10 + (r[at] - '0');
      ++at;
    }
    bool valid = digits && group >= 1 && group < count;
    if (valid && braced) {
      valid = at < n && r[at] == '}';
      ++at;
    }
    if (!valid) {
      out.Append(r + i + 1, 1, place::ZPcreReplaceTooLong1);  // the "$" dropped
      i += 2;
      continue;
    }
    const int from = offsets[2 * group];
    const int to = offsets[2 * group + 1];
    if (from >= 0 && to > from) out.Append(subject + from, to - from, place::ZPcreReplaceTooLong1);
    i = at;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t PatternMatch(const ORXValue* value, const ORXValue* pattern) {
  const ORXValue* subjectText = TextOf(value);
  const ORXValue* patternText = TextOf(pattern);
  const CompiledRegex regex = CompileMPattern(patternText);
  const char* subject = reinterpret_cast<const char*>(StringData(subjectText));
  const int length = static_cast<int>(StringLength(subjectText));
  int size = 0;
  int* offsets = OffsetVector(regex.code(), nullptr, 0, &size);
  const pcre_extra extra = LimitedExtra(nullptr, kPatternBacktrackLimit);
  const int rc = pcre_exec(regex.code(), &extra, subject, length, 0, 0, offsets, size);
  if (rc >= 0) return 1;
  if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT) {
    return AutomatonMatches(regex.code(), subject, length);
  }
  return 0;
}

int32_t FuncZPcreMatch(const ORXValue* subject, const ORXValue* expression, const ORXValue* options) {
  const PcreOptions o = ReadOptions(options);
  const ORXValue* text = TextOf(subject);
  const CompiledRegex regex =
      CompileExpression(TextOf(expression), o.compile, false, place::ZPcreMatchCompileFailed, place::ZPcreMatchCompileFailed);
  const char* bytes = reinterpret_cast<const char*>(StringData(text));
  const int length = static_cast<int>(StringLength(text));
  int size = 0;
  int* offsets = OffsetVector(regex.code(), regex.study(), 0, &size);
  const int rc = ExecExpression(regex, bytes, length, 0, o.exec, offsets, size, place::ZPcreMatchExecFailed);
  return rc >= 1 && offsets[0] == 0 && offsets[1] == length ? 1 : 0;
}

const ORXValue* FuncZPcreSearch(const ORXValue* subject, const ORXValue* expression, const ORXValue* options) {
  const PcreOptions o = ReadOptions(options);
  const ORXValue* text = TextOf(subject);
  const CompiledRegex regex = CompileExpression(TextOf(expression), o.compile, true, place::ZPcreSearchCompileFailed,
                                                place::ZPcreSearchStudyFailed);
  const char* bytes = reinterpret_cast<const char*>(StringData(text));
  const int length = static_cast<int>(StringLength(text));
  int size = 0;
  int* offsets = OffsetVector(regex.code(), regex.study(), o.global ? 1 : 0, &size);
  ResultBuilder out;
  int start = 0;
  while (start <= length) {
    if (ExecExpression(regex, bytes, length, start, o.exec, offsets, size, place::ZPcreSearchExecFailed) < 0) break;
    const int from = offsets[0];
    const int to = offsets[1];
    out.AppendElement(StringData(text) + from, to > from ? to - from : 0, place::ZPcreSearchTooLong);
    // The next search starts where this match ended; a match that ends
    // before that (a \K in an assertion) could only repeat itself.
    if (!o.global || to <= start) break;
    start = to;
  }
  return out.Push();
}

const ORXValue* FuncZPcreReplace(const ORXValue* subject, const ORXValue* expression, const ORXValue* replacement,
                                 const ORXValue* options) {
  const PcreOptions o = ReadOptions(options);
  const ORXValue* text = TextOf(subject);
  const ORXValue* with = TextOf(replacement);
  const CompiledRegex regex = CompileExpression(TextOf(expression), o.compile, true,
                                                place::ZPcreReplaceCompileFailed, place::ZPcreReplaceStudyFailed);
  const char* bytes = reinterpret_cast<const char*>(StringData(text));
  const int length = static_cast<int>(StringLength(text));
  int size = 0;
  int* offsets = OffsetVector(regex.code(), regex.study(), 1, &size);
  ResultBuilder out;

  if (!o.global) {
    const int rc = ExecExpression(regex, bytes, length, 0, o.exec, offsets, size, place::ZPcreReplaceExecFailed);
    if (rc < 0) return text;
    out.Append(bytes, offsets[0], place::ZPcreReplaceTooLong2);
    AppendReplacement(out, with, o.templated, bytes, offsets, rc, place::ZPcreReplaceTooLong2);
    out.Append(bytes + offsets[1], length - offsets[1], place::ZPcreReplaceTooLong3);
    return out.Push();
  }

  // Each match's rest of the subject is a subject of its own, matched from
  // its start, so "^" matches again after every replacement.
  int pos = 0;
  bool matched = false;
  while (pos < length) {
    const char* rest = bytes + pos;
    const int rc =
        ExecExpression(regex, rest, length - pos, 0, o.exec, offsets, size, place::ZPcreReplaceExecFailed);
    if (rc < 0) break;
    matched = true;
    out.Append(rest, offsets[0], place::ZPcreReplaceTooLong4);
    AppendReplacement(out, with, o.templated, rest, offsets, rc, place::ZPcreReplaceTooLong5);
    // A match that does not end after the rest's start (a \K in an
    // assertion) could only repeat itself: the rest is copied as it is.
    if (offsets[1] <= 0) break;
    pos += offsets[1];
  }
  if (!matched) return text;
  out.Append(bytes + pos, length - pos, place::ZPcreReplaceTooLong6);
  return out.Push();
}

}  // namespace orx
