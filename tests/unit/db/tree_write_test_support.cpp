// tree_write_test_support.cpp - the bodies of the SET tests' fixture.
#include "tree_write_test_support.h"

namespace orx::tree_testing {

// Reads trees back after a change and turns what does not fit into test failures. Chain and
// StoredImage look at raw blocks, ExpectSound and InspectAfter pass on what the tree checker
// finds, and ExpectMatchesModel compares a checker's report with an ordered map. SetRaw is the one
// method here that changes a tree, and it does so under the database lock.
std::vector<uint8_t> Image(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}

std::vector<std::pair<uint64_t, uint32_t>> TreeWriteTest::Chain(uint64_t first) {
  std::vector<std::pair<uint64_t, uint32_t>> chain;
  uint64_t previous = 0;
  // Block number 0 ends the chain, and the cap of six blocks ends the walk even when the links
  // form a loop. Each block must name its predecessor at offset 6, with 0 in the first.
  for (uint64_t b = first; b != 0 && chain.size() < 6;) {
    const std::vector<uint8_t> image = ReadBlock(b);
    EXPECT_EQ(BlockTypeWord(image.data()), 6u) << "block " << b;
    EXPECT_EQ(LoadU64(&image[6]), previous) << "block " << b;
    chain.emplace_back(b, LoadU16(&image[22]));
    previous = b;
    b = LoadU64(&image[14]);
  }
  return chain;
}

std::vector<uint8_t> TreeWriteTest::StoredImage(const std::string& name, const Key& key) {
  for (const BlockRecord& r : ParseBlock(ReadBlock(Root(name, false))))
    if (r.key == key) return r.value;
  ADD_FAILURE() << "no record";
  return {};
}

TreeReport TreeWriteTest::ExpectSound(const std::vector<std::string>& names) {
  std::vector<BlockClaim> claims;
  TreeReport last;
  for (const std::string& name : names) {
    last = InspectTree(Root(name, false), TreeCheckOptions(), name);
    for (const std::string& f : last.findings) ADD_FAILURE() << name << ": " << f;
    claims.insert(claims.end(), last.claims.begin(), last.claims.end());
  }
  // The claims of all names go in together, because the maps cover the blocks of every tree at
  // once.
  for (const std::string& f : MapFindings(claims, true)) ADD_FAILURE() << f;
  EXPECT_EQ(FixedBufferCount(), 0);
  return last;
}

void TreeWriteTest::SetRaw(const std::string& name, const std::vector<uint8_t>& key, int32_t count, const Sub& value) {
  StringStackGuard stack;
  const uint64_t root = Root(name, true);
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
  SetNode(0, root, key.data(), count, n, PushSub(value),
          KeyHash(key.data(), static_cast<uint32_t>(key.size())), false);
}

TreeReport TreeWriteTest::InspectAfter(uint64_t root, int op) {
  TreeReport report = InspectTree(root);
  for (const std::string& f : report.findings) ADD_FAILURE() << "op " << op << ": " << f;
  return report;
}

void TreeWriteTest::ExpectMatchesModel(const TreeReport& report, const std::map<Key, std::string>& model,
                                       const std::string& name) {
  // Sizes come first: the loop indexes report.keys by the model's position and would run past the
  // end of a shorter report.
  ASSERT_EQ(report.keys.size(), model.size());
  size_t i = 0;
  for (const auto& [key, value] : model) {
    EXPECT_EQ(report.keys[i], key) << "node " << i;
    EXPECT_EQ(Get(name, key), value) << "node " << i;
    ++i;
  }
}

}  // namespace orx::tree_testing
