// tree_write_test_support.h - the fixture of the SET tests: long-string
// chains read back, stored value images, the tree and maps checked after a
// change, SetNode with raw key bytes, and a tree compared with a model. The
// bodies are in tree_write_test_support.cpp.
#pragma once

#include <functional>
#include <map>
#include <random>

#include "tree_test_support.h"

namespace orx::tree_testing {

// Bytes from a list of small numbers.
std::vector<uint8_t> Image(std::initializer_list<int> bytes);

class TreeWriteTest : public TreeTest {
 protected:
  // The blocks of the chain from first and their payload lengths.
  std::vector<std::pair<uint64_t, uint32_t>> Chain(uint64_t first);
  // The stored image of the value of node key in the data root of name.
  std::vector<uint8_t> StoredImage(const std::string& name, const Key& key);
  // Checks the tree of name and the maps with its blocks as the only claims
  // besides the maps' own; answers the report.
  TreeReport ExpectSound(const std::vector<std::string>& names);
  // SetNode with raw key bytes (for keys the fixture's encoder would not
  // make), answering nothing.
  void SetRaw(const std::string& name, const std::vector<uint8_t>& key, int32_t count, const Sub& value);
  // The tree checker's report on root after operation op of a randomized
  // run, each finding reported as a failure.
  TreeReport InspectAfter(uint64_t root, int op);
  // Checks that the tree of name (its report) holds exactly the model's
  // nodes, in order, and that every one reads back its value.
  void ExpectMatchesModel(const TreeReport& report, const std::map<Key, std::string>& model,
                          const std::string& name);
};

}  // namespace orx::tree_testing
