// rt_pcre_tables.cpp - building the PCRE character tables from the national
// case maps, and the table area in force.
//
// The area in force is a process-wide pointer, replaced only while no M code
// runs (VM creation and release, tests) and read by the job's thread.
#include "core/rt_pcre_tables.h"

#include <atomic>
#include <cctype>
#include <cstring>

namespace orx {

namespace {

// The bytes PCRE treats as special in a pattern; byte 0 (the end of a
// pattern text) is special too.
constexpr const char kMetaBytes[] = "\\*+?{^.$|()[";

constexpr int kVerticalTab = 11;

bool IsMeta(int c) {
  if (c == 0) return true;
  return std::memchr(kMetaBytes, c, sizeof kMetaBytes - 1) != nullptr;
}

void SetClassBit(uint8_t* tables, PcreClass cls, int c) {
  tables[kPcreClassBitsOffset + cls * kPcreClassBitsSize + (c >> 3)] |=
      static_cast<uint8_t>(1u << (c & 7));
}

std::atomic<const uint8_t*> gInstalled{nullptr};

const uint8_t* BuiltinPcreTables() {
  // Built on first use: the character tests depend on the locale in force
  // then, which the library itself never changes.
  static const struct Builtin {
    uint8_t bytes[kPcreTablesLength];
    Builtin() { BuildPcreTables(bytes, BuiltinNationalTables()); }
  } builtin;
  return builtin.bytes;
}

}  // namespace

void BuildPcreTables(uint8_t* tables, const NationalTables& national) {
  std::memset(tables, 0, kPcreTablesLength);
  const uint8_t* upper = national.upper;
  const uint8_t* lower = national.lower;
  for (int c = 0; c < 256; ++c) {
    const int u = upper[c];
    const int l = lower[c];
    // A byte is an upper-case letter when it is its own upper case and has a
    // different lower case; likewise for lower case.
    const bool isUpper = u == c && l != c;
    const bool isLower = l == c && u != c;

    tables[kPcreLowerCaseOffset + c] = static_cast<uint8_t>(l);
    tables[kPcreFlipCaseOffset + c] = static_cast<uint8_t>(isLower ? u : l);

    if (std::isspace(c)) SetClassBit(tables, kPcreClassSpace, c);
    if (std::isxdigit(c)) SetClassBit(tables, kPcreClassHexDigit, c);
    if (std::isdigit(c)) SetClassBit(tables, kPcreClassDigit, c);
    if (isUpper) SetClassBit(tables, kPcreClassUpper, c);
    if (isLower) SetClassBit(tables, kPcreClassLower, c);
    if (std::isdigit(c) || isUpper || isLower || c == '_') SetClassBit(tables, kPcreClassWord, c);
    if (std::isgraph(c)) SetClassBit(tables, kPcreClassGraph, c);
    if (c >= ' ') SetClassBit(tables, kPcreClassPrint, c);
    if (std::ispunct(c) || c == ' ') SetClassBit(tables, kPcreClassPunct, c);
    if (std::iscntrl(c)) SetClassBit(tables, kPcreClassControl, c);

    // A letter, for the type table, is a byte whose lower case by the C
    // library differs from its national upper case, or that has two cases
    // in the national maps: so the national upper-case letters are letters
    // too, and a lone \w and \b agree with [\w] about them.
    const bool isLetter = std::tolower(c) != u || l != u;
    uint8_t type = 0;
    if (std::isspace(c) && c != kVerticalTab) type |= kPcreTypeSpace;
    if (isLetter) type |= kPcreTypeLetter;
    if (std::isdigit(c)) type |= kPcreTypeDigit;
    if (std::isxdigit(c)) type |= kPcreTypeHexDigit;
    // "_" is a word byte here as in the word class: PCRE matches a lone \w
    // and word boundaries by this bit, [\w] by the class.
    if (std::isalnum(c) || isLetter || c == '_') type |= kPcreTypeWord;
    if (IsMeta(c)) type |= kPcreTypeMeta;
    tables[kPcreCharTypesOffset + c] = type;
  }
}

bool PcreClassHas(const uint8_t* tables, PcreClass cls, int c) {
  if (c < 0 || c > 255) return false;
  return (tables[kPcreClassBitsOffset + cls * kPcreClassBitsSize + (c >> 3)] >> (c & 7)) & 1;
}

const uint8_t* PcreTablesInUse() {
  const uint8_t* installed = gInstalled.load(std::memory_order_acquire);
  return installed != nullptr ? installed : BuiltinPcreTables();
}

void InstallPcreTables(const uint8_t* tables) {
  gInstalled.store(tables, std::memory_order_release);
}

}  // namespace orx
