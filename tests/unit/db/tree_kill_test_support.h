// tree_kill_test_support.h - the fixture of the KILL tests: a datafile
// (TreeTest) with the journal records of kills caught as they are appended,
// blocks laid out by hand, byte-exact comparisons, and a structural check of
// whole trees with the block maps. The bodies are in
// tree_kill_test_support.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/db_journal.h"
#include "db/tree_test_support.h"
#include "core/rt_dev_con.h"
#include "core/orx_perf.h"
#include "db/orx_naked.h"

namespace orx::tree_testing {

namespace tl = tree_layout;
using Bytes = std::vector<uint8_t>;

// One journal record as JournalAppend received it.
struct Appended {
  uint32_t type = 0;
  Bytes bytes;
};

// A data record as a test writes or reads it: whole key and value text
// (a long-string value reads as "LONG:" and its first block).
struct DataRec {
  Key key;
  std::string value;
  bool operator==(const DataRec& o) const { return key == o.key && value == o.value; }
};
// An index record: whole key and child.
struct IndexRec {
  Key key;
  uint64_t child = 0;
  bool operator==(const IndexRec& o) const { return key == o.key && child == o.child; }
};

// A key as text: "(1,\"a\")".
std::string KeyText(const Key& k);

class KillTest : public TreeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  DatabaseDescriptor& Database() { return GetDatabaseTable()->databases[0]; }
  JobRecord& Job() { return *CurrentJobRecord(); }

  // ----- hand-built blocks

  void SetMapEntryType(uint64_t block, BlockType type);

  static Bytes StoredString(const std::string& s);
  // Lays a data block out as the insertion code would: records in the order
  // given, each compressed against the last record with a whole key.
  static void LayOutData(uint8_t* b, const std::string& name, const std::vector<DataRec>& recs);
  static void LayOutIndex(uint8_t* b, const std::string& name, const std::vector<IndexRec>& recs,
                          uint64_t trailing);
  void WriteData(uint64_t block, const std::string& name, const std::vector<DataRec>& recs);
  void WriteIndex(uint64_t block, const std::string& name, const std::vector<IndexRec>& recs, uint64_t trailing);
  static Bytes ExpectedData(const std::string& name, const std::vector<DataRec>& recs);
  static Bytes ExpectedIndex(const std::string& name, const std::vector<IndexRec>& recs, uint64_t trailing);
  // A cached block compared with an expected image, the CRC word aside (it
  // is 0 in a changed block).
  void ExpectBlockBytes(uint64_t block, const Bytes& expected, const char* what);

  // The data records of a block, whole keys rebuilt, with their prefix counts.
  struct SeenData {
    std::vector<DataRec> recs;
    std::vector<int> prefixes;
    std::vector<uint16_t> hashes;
  };
  SeenData ReadData(uint64_t block);
  std::vector<IndexRec> ReadIndex(uint64_t block, uint64_t* trailing);

  // No block is left fixed and the database lock is free.
  void ExpectNothingHeld();

  // ----- a structural check of a whole tree

  struct TreeScan {
    std::vector<BlockClaim> claims;
    std::vector<Key> keys;
    std::vector<std::string> problems;
    int depth = 0;  // levels of the deepest path
  };
  void ScanBlock(uint64_t block, bool isRoot, const std::optional<Key>& low, const std::optional<Key>& high,
                 int depth, const std::string& name, TreeScan& scan);
  void ScanChain(uint64_t first, const std::string& name, TreeScan& scan);
  // The tree's structure, its keys in order, and the block maps with every
  // block of the listed globals claimed (a block freed twice, or one left
  // allocated that nobody uses, is found).
  TreeScan CheckGlobals(const std::vector<std::string>& names);

  std::vector<Appended> journal_;
  bool ownContext_ = false;
  uint32_t savedNakedValid_ = 0;
};

}  // namespace orx::tree_testing
