// rt_national.h - the national collation tables.
//
// Three maps of the 256 byte codes (sort position, upper case, lower case)
// and the inverse of the sort positions. The built-in tables order bytes by
// their codes and change the case of the 26 ASCII letters only; a 768-byte
// national file (weight map, upper-case map, lower-case map) replaces them
// when the VM is created. The tables in force are reached through
// NationalTablesInUse(), which gives the built-in ones until a VM installs
// others; they are read-only while M code runs.
#pragma once

#include <cstdint>

namespace orx {

struct NationalTables {
  uint8_t weight[256];   // sort position of each byte code
  uint8_t upper[256];    // upper-case code of each byte code
  uint8_t lower[256];    // lower-case code of each byte code
  uint8_t inverse[256];  // for each sort position, the byte code that has it
  bool identityWeights;  // weight[i] == i for every i: byte order is sort order
};

inline constexpr int kCollationFileSize = 768;

// The built-in tables.
const NationalTables& BuiltinNationalTables();

// Fills the inverse map and the identity flag from the weight map: for every
// code i in ascending order, inverse[weight[i]] = i (so with a weight map that
// is no permutation the highest such code wins and unused positions hold 0).
void CompleteNationalTables(NationalTables& tables);

// Builds tables from the 768 bytes of a national collation file.
NationalTables NationalTablesFromFile(const uint8_t (&bytes)[kCollationFileSize]);

// The tables in force, and their replacement (VM creation; tests).
const NationalTables& NationalTablesInUse();
void InstallNationalTables(const NationalTables& tables);
void InstallBuiltinNationalTables();

}  // namespace orx
