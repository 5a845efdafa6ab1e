// rt_pcre_tables.h - the character tables handed to every PCRE compilation.
//
// PCRE takes its idea of case, of the character classes and of the special
// characters for byte codes 0..255 from a table area of 1,088 bytes, laid out
// as the classic library documents for its table builder:
//
//   offset  size  content
//   0       256   lower-case map: the lower-case code of each byte
//   256     256   flip-case map: the other case of each byte (itself if none)
//   512     320   ten class bitmaps of 32 bytes (bit c&7 of byte c>>3 is set
//                 when byte c belongs to the class), in this order: space,
//                 hex digit, digit, upper, lower, word, graph, print,
//                 punctuation, control
//   832     256   character types: one byte of kPcreType* bits per code
//
// We build the area from the national case maps, so that caseless matching,
// \w and the letter classes follow the national alphabet of the collation
// file; what the national maps cannot say (space, digits, graphic, control)
// comes from the C library's character tests in its current locale (the
// library never calls setlocale).
//
// Built once while the system area is built, on the host's thread, and read
// by the job's thread only; PcreTablesInUse is what the pattern match and the
// $ZPCRE functions pass to pcre_compile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rt_national.h"

namespace orx {

// Offsets and sizes of the table area.
inline constexpr size_t kPcreLowerCaseOffset = 0;
inline constexpr size_t kPcreFlipCaseOffset = 256;
inline constexpr size_t kPcreClassBitsOffset = 512;
inline constexpr size_t kPcreClassBitsSize = 32;  // one bit per byte code
inline constexpr size_t kPcreClassCount = 10;
inline constexpr size_t kPcreCharTypesOffset = kPcreClassBitsOffset + kPcreClassCount * kPcreClassBitsSize;
inline constexpr size_t kPcreTablesLength = kPcreCharTypesOffset + 256;
static_assert(kPcreCharTypesOffset == 832, "character types follow the ten class bitmaps");
static_assert(kPcreTablesLength == 1088, "the table area is 1,088 bytes");

// Class bitmaps, by their index in the class area (offset = index * 32).
enum PcreClass : size_t {
  kPcreClassSpace = 0,
  kPcreClassHexDigit = 1,
  kPcreClassDigit = 2,
  kPcreClassUpper = 3,
  kPcreClassLower = 4,
  kPcreClassWord = 5,
  kPcreClassGraph = 6,
  kPcreClassPrint = 7,
  kPcreClassPunct = 8,
  kPcreClassControl = 9,
};

// Bits of a character-type byte.
inline constexpr uint8_t kPcreTypeSpace = 0x01;
inline constexpr uint8_t kPcreTypeLetter = 0x02;
inline constexpr uint8_t kPcreTypeDigit = 0x04;
inline constexpr uint8_t kPcreTypeHexDigit = 0x08;
inline constexpr uint8_t kPcreTypeWord = 0x10;
inline constexpr uint8_t kPcreTypeMeta = 0x80;

// Fills the kPcreTablesLength bytes at `tables` from the national upper- and
// lower-case maps of `national`.
void BuildPcreTables(uint8_t* tables, const NationalTables& national);

// True when byte c is in class `cls` of a built table area.
bool PcreClassHas(const uint8_t* tables, PcreClass cls, int c);

// The table area in force: the one installed by the VM (its system area's),
// or, while none is installed, one built once from the built-in national
// tables. Never null.
const uint8_t* PcreTablesInUse();
// Installs a table area (null: back to the built-in one). The area must stay
// valid until it is replaced.
void InstallPcreTables(const uint8_t* tables);

}  // namespace orx
