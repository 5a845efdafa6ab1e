// orx_char_class.h - the character classes every parser tests.
//
// One 32-bit class mask per byte code, fixed at compile time (so it exists
// before any reader and is never written). The parsers, the name checks, the
// collation compare and the date reader test characters through it. Bytes
// above 0x7F (except 0xA0), the double quote and the semicolon are in no
// class.
#pragma once

#include <array>
#include <cstdint>

namespace orx {

enum CharClass : uint32_t {
  kClassDigit = 1,        // 0-9
  kClassLetter = 2,       // A-Z a-z (ASCII only)
  kClassPunctuation = 4,  // ! # $ % & ' ( ) * + , - . / : < = > ? @ [ \ | ] ^ _ { } ~ and TAB
  kClassBlank = 8,        // space, TAB, CR, LF, 0xA0, VT
  kClassTerminator = 16,  // , ) space TAB CR LF ( $ . : @ ^ { } ~
  kClassNumeric = 32,     // digits, "-" and "."
};

namespace detail {

constexpr std::array<uint32_t, 256> BuildCharClasses() {
  std::array<uint32_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = kClassDigit | kClassNumeric;
  table['-'] |= kClassNumeric;
  table['.'] |= kClassNumeric;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kClassLetter;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kClassLetter;
  for (unsigned char c : "!#$%&'()*+,-./:<=>?@[\\|]^_{}~\t") {
    if (c != 0) table[c] |= kClassPunctuation;
  }
  for (unsigned char c : {' ', '\t', '\r', '\n', '\xA0', '\x0B'}) table[c] |= kClassBlank;
  for (unsigned char c : ",) \t\r\n($.:@^{}~") {
    if (c != 0) table[c] |= kClassTerminator;
  }
  return table;
}

}  // namespace detail

inline constexpr std::array<uint32_t, 256> kCharClassTable = detail::BuildCharClasses();

inline bool HasCharClass(uint8_t c, uint32_t classes) { return (kCharClassTable[c] & classes) != 0; }
inline bool IsDigitChar(uint8_t c) { return HasCharClass(c, kClassDigit); }
inline bool IsLetterChar(uint8_t c) { return HasCharClass(c, kClassLetter); }
inline bool IsNumericStartChar(uint8_t c) { return HasCharClass(c, kClassNumeric); }

}  // namespace orx
