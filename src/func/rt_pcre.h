// rt_pcre.h - the M pattern match: translating M patterns into anchored PCRE
// regular expressions.
//
// The pattern-match operator (value?pattern) is carried out by PCRE: the M
// pattern is translated into a regular expression "^" atoms "$" and matched
// with the character tables built from the national case maps
// (rt_pcre_tables.h), so that the letter classes follow the national alphabet.
//
// Grammar of an M pattern (the translator reads the longest run of valid atoms
// at the start of a text; what follows is not its business):
//
//   pattern     := atom { atom }
//   atom        := count ( codes | literal | "(" alternative { "," alternative } ")" )
//   alternative := atom { atom }
//   count       := n | n "." | n "." m | "." m | "."        (n, m: runs of digits)
//   codes       := code { code }
//   code        := letter | "'" letter                      (letter: A C E L N P U, either case)
//   literal     := '"' { byte | '""' } '"'
//
// An apostrophe before E, two apostrophes in a row, or an apostrophe that ends
// the code list make the atom invalid; so does an unterminated literal, an
// empty alternative or an alternation left open. An invalid atom ends the
// pattern before it: a text is a pattern when its first atom is valid.
//
// Translation of an atom: its element, then its count as a quantifier:
//
//   count    n      n.      n.m      .m       .
//   written  {n}    {n,}    {n,m}    {0,m}    {0,}
//
//   code list    one bracket expression "[" ... "]" holding the union of:
//                A [:alpha:]  C [:cntrl:]  E [:print:][:cntrl:] (every byte)
//                L [:lower:]  N \d  P [:punct:]  U [:upper:]; negated
//                'A [:^alpha:]  'C [:^cntrl:]  'L [:^lower:]  'N \D
//                'P [:^punct:]  'U [:^upper:]
//   literal      a group "(" ... ")" matching exactly its bytes: ASCII
//                punctuation escaped with "\", bytes below 32 and above 127
//                as "\xHH", others as they are ("" gives "()")
//   alternation  "(" alternatives separated by "|" ")"
//
// Repeat counts are read with at most 16 significant digits; a count above
// 32,767 leaves the pattern a pattern, but its expression is refused
// (PATTERNLIMIT), as is a range whose low bound is above its high bound (by
// PCRE itself). The expression of a pattern must fit the 32,768-byte
// translation buffer with its closing NUL; a longer one is refused (SYNTAX).
//
// Callers: the compiler (compile form, TranslatePattern) and the pattern match
// at run time (TranslateMatchPattern), both on the job's thread. The
// translator itself (TranslatePatternText) keeps no state and raises nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt_var.h"

namespace orx {

// The translation buffer of the pattern match, the closing NUL included.
inline constexpr size_t kPatternBufferSize = 32768;
// The largest repeat count a pattern's expression may hold.
inline constexpr int64_t kMaxPatternRepeat = 32767;

struct PatternTranslation {
  int64_t consumed;     // bytes of the text that form the pattern; -1: none do
  int64_t regexLength;  // length of the whole expression (written or not), NUL not counted; 0 when consumed is -1
  bool repeatTooLarge;  // a repeat count of the consumed atoms is above 32,767
};

// Reads the pattern at the start of text (length bytes) and measures its
// anchored expression. With out, writes the expression there as far as room
// bytes allow, and its closing NUL when regexLength < room; with out null,
// room is not used. Raises nothing.
PatternTranslation TranslatePatternText(const uint8_t* text, size_t length, char* out, size_t room);

// The run-time translation of the pattern match: writes the expression of the
// pattern at the start of text into out (kPatternBufferSize bytes,
// NUL-terminated) and returns its length; bytes after the pattern are
// ignored. Raises SYNTAX (rt_pcre 929) for an empty text, a text that does not
// begin with a pattern or an expression that does not fit, and PATTERNLIMIT
// (rt_pcre 917) for a repeat count above 32,767.
int64_t TranslateMatchPattern(const uint8_t* text, size_t length, char* out);

struct CompileContext;

// The translator on the source position of a compilation. Returns the
// characters consumed, or -1 with the source position and the line tape as on
// entry when no pattern can be read there.
//
// Compile form (out null): "@" followed by an atom compiles to the atom's
// code and TakePatternValue (5B), whose value is the pattern text at run
// time; otherwise the run of atoms is checked and emitted as a string
// constant of its source text, which the pattern match translates when it
// runs. A pattern whose expression would not fit the translation buffer
// raises SYNTAX ("PATTERN", rt_pcre 929, the rest of the line); what the
// atom parser and the emitters raise passes through.
//
// With out (kPatternBufferSize bytes): writes the expression of the pattern,
// NUL-terminated, and its length into *outLength (when not null); raises as
// TranslateMatchPattern does, except that a text that is no pattern gives -1.
int64_t TranslatePattern(CompileContext& context, char* out, int64_t* outLength);

// ---------------------------------------------------------------------------
// The regular-expression cache: 32 compiled expressions shared by the
// pattern-match operator (key: the M pattern text, options 0) and the $ZPCRE
// functions (key: the expression text with its compile options). The kind of
// text is part of the key too, so that an M pattern and a regular expression
// with the same text ("3N") never find each other's entry. An entry is free
// while it has no key. Each use ages the others: the entry used gets age 256,
// every other used entry loses 1 (not below 0). Job thread only.

inline constexpr int kRegexCacheEntries = 32;
inline constexpr uint32_t kRegexFreshAge = 256;

// What the key text of an entry is.
enum class RegexKind : uint32_t {
  kExpression = 0,  // a regular expression of the $ZPCRE functions
  kMPattern = 1,    // an M pattern, compiled from its translation
};

struct RegexCacheEntry {
  uint32_t age = 0;
  uint32_t keyLength = 0;
  uint32_t options = 0;   // PCRE compile options
  RegexKind kind = RegexKind::kExpression;
  char* key = nullptr;    // heap copy of the key text; null: the entry is free
  void* code = nullptr;   // the compiled expression (pcre*)
  void* study = nullptr;  // its study data (pcre_extra*), or null
};

// VM creation: every entry free (what an earlier VM left is freed first).
void InitRegexCache();
// VM release: frees each entry's key copy, compiled expression and study data.
void ReleaseRegexCache();
// The entry holding key/options/kind, aged as a hit, or null (nothing aged).
const RegexCacheEntry* FindCachedRegex(const char* key, uint32_t keyLength, uint32_t options,
                                       RegexKind kind = RegexKind::kExpression);
// Takes over code and study (from pcre_compile / pcre_study) under a fresh copy
// of the key: the first free entry, else the one of lowest age (the first of
// equals), whose parts are freed. Returns the entry, or null (nothing
// changed, code and study still the caller's) when the key cannot be copied.
const RegexCacheEntry* CacheRegex(const char* key, uint32_t keyLength, uint32_t options, void* code,
                                  void* study, RegexKind kind = RegexKind::kExpression);
// Entry i (0 to 31), for $VIEW and the tests.
const RegexCacheEntry& RegexCacheEntryAt(int i);

// ---------------------------------------------------------------------------
// Matching (rt_pcre_match.cpp). Every compilation is given the character
// tables in force (rt_pcre_tables.h). Job thread only: the cache and the
// work buffers are process-wide.

// value?pattern: 1 when the value (in string form) matches the M pattern
// text, else 0. The pattern is translated and compiled on a cache miss:
// SYNTAX (rt_pcre 929) for a text that does not begin with a pattern,
// PATTERNLIMIT (rt_pcre 917) when PCRE refuses the translation. A match
// whose backtracking would outgrow its limits (or the thread's stack) is
// decided again by PCRE's automaton matcher, which needs neither, so the
// answer never depends on them.
int32_t PatternMatch(const ORXValue* value, const ORXValue* pattern);

// $ZPCREMATCH(subject,expression[,options]): 1 when a match is found and
// covers the whole subject, else 0. `options` null when omitted.
int32_t FuncZPcreMatch(const ORXValue* subject, const ORXValue* expression, const ORXValue* options);
// $ZPCRESEARCH(subject,expression[,options]): a $LIST of the matched
// substrings (all of them with the option G, else the first), or "" when
// nothing matches.
const ORXValue* FuncZPcreSearch(const ORXValue* subject, const ORXValue* expression,
                                const ORXValue* options);
// $ZPCREREPLACE(subject,expression,replacement[,options]): the subject with
// the first match (every match with G) replaced; with P the replacement is a
// template in which $n and ${n} stand for capture group n of the match.
const ORXValue* FuncZPcreReplace(const ORXValue* subject, const ORXValue* expression,
                                 const ORXValue* replacement, const ORXValue* options);

}  // namespace orx
