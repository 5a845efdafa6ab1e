// rt_national.cpp - built-in national tables and the tables in force.
//
// The tables in force are one process-wide copy, written only while no M code
// runs (VM creation, tests) and read without locks afterwards.
#include "rt_national.h"

#include <cstring>

namespace orx {

namespace {

// Built at compile time, so the tables are in force before any code runs.
constexpr NationalTables MakeBuiltin() {
  NationalTables t{};
  for (int i = 0; i < 256; ++i) {
    t.weight[i] = static_cast<uint8_t>(i);
    t.upper[i] = static_cast<uint8_t>(i);
    t.lower[i] = static_cast<uint8_t>(i);
    t.inverse[i] = static_cast<uint8_t>(i);
  }
  for (int c = 'a'; c <= 'z'; ++c) t.upper[c] = static_cast<uint8_t>(c - 'a' + 'A');
  for (int c = 'A'; c <= 'Z'; ++c) t.lower[c] = static_cast<uint8_t>(c - 'A' + 'a');
  t.identityWeights = true;
  return t;
}

constexpr NationalTables kBuiltin = MakeBuiltin();
constinit NationalTables gInUse = MakeBuiltin();

}  // namespace

const NationalTables& BuiltinNationalTables() { return kBuiltin; }

void CompleteNationalTables(NationalTables& tables) {
  std::memset(tables.inverse, 0, sizeof tables.inverse);
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    tables.inverse[tables.weight[i]] = static_cast<uint8_t>(i);
    if (tables.weight[i] != i) identity = false;
  }
  tables.identityWeights = identity;
}

NationalTables NationalTablesFromFile(const uint8_t (&bytes)[kCollationFileSize]) {
  NationalTables t{};
  std::memcpy(t.weight, bytes, 256);
  std::memcpy(t.upper, bytes + 256, 256);
  std::memcpy(t.lower, bytes + 512, 256);
  CompleteNationalTables(t);
  return t;
}

const NationalTables& NationalTablesInUse() { return gInUse; }

void InstallNationalTables(const NationalTables& tables) { gInUse = tables; }

void InstallBuiltinNationalTables() { gInUse = kBuiltin; }

}  // namespace orx
