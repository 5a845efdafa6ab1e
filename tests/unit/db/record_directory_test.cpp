// record_directory_test.cpp - the record directories the read-only searches
// bisect blocks with: when one is built and when it ends, that searches
// through a directory answer exactly as the record walks do, and that damage
// is found either way; and the forward $QUERY walk that goes on from its last
// answer only while nothing has changed.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "tree_test_support.h"

namespace orx {
namespace {

using namespace tree_testing;

class RecordDirectoryTest : public TreeTest {
 protected:
  // The first data block under the root of ^name (the root itself when it is one).
  uint64_t FirstLeaf(const std::string& name) {
    uint64_t block = Root(name, false);
    for (;;) {
      const std::vector<uint8_t> b = ReadBlock(block);
      if (BlockTypeWord(b.data()) == static_cast<uint16_t>(BlockType::DataBlock)) return block;
      block = LoadU64(b.data() + tree_layout::kRecordsOffset + tree_layout::kIndexChildOffset);
    }
  }
  // When the block has a current directory, expects it to list what a walk
  // of the block finds; answers whether it had one.
  bool ExpectDirectoryMatchesWalk(uint64_t block) {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    FixBlockHandle(h);
    const RecordDirectory* d = BlockRecordDirectory(h.buffer, block, BlockType::DataBlock);
    if (d != nullptr) {
      uint32_t i = 0;
      uint16_t full = kNoFullKey;
      for (TreeRecordWalk w(h.buffer, block, BlockType::DataBlock); !w.Done(); w.Advance(), ++i) {
        if (i < d->count) {
          EXPECT_EQ(d->offset[i], w.Record().offset) << "block " << block << " record " << i;
          EXPECT_EQ(d->fullOffset[i], full) << "block " << block << " record " << i;
        }
        if (w.Record().prefix == 0) full = static_cast<uint16_t>(w.Record().offset);
      }
      EXPECT_EQ(d->count, i) << "block " << block;
    }
    UnfixBlocks(&h, 1);
    return d != nullptr;
  }
  // Whether a search of the block now would find a directory.
  bool HasDirectory(uint64_t block) {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    FixBlockHandle(h);
    const BlockType type = BlockTypeWord(h.buffer) == static_cast<uint16_t>(BlockType::IndexBlock)
                               ? BlockType::IndexBlock
                               : BlockType::DataBlock;
    const bool found = BlockRecordDirectory(h.buffer, block, type) != nullptr;
    UnfixBlocks(&h, 1);
    return found;
  }
};

TEST_F(RecordDirectoryTest, KeptByTheWritersBuiltOnTheSecondSearchEndedByOtherChanges) {
  for (int i = 0; i < 50; ++i) Set("D", EncodeKey({i, "x"}), i);
  const uint64_t leaf = FirstLeaf("D");
  EXPECT_TRUE(HasDirectory(leaf)) << "the SETs kept the leaf's directory in step";
  ChangeBlock(leaf, [](uint8_t*) {});
  EXPECT_FALSE(HasDirectory(leaf)) << "another changed release ends it; the first search walks";
  EXPECT_TRUE(HasDirectory(leaf)) << "the second builds the directory";
  EXPECT_TRUE(HasDirectory(leaf)) << "and keeps it while nothing changes";
  Set("D", EncodeKey({7, "x"}), "changed");
  EXPECT_TRUE(HasDirectory(leaf)) << "a SET edits it in step";

  // Bytes outside the buffer cache never get one.
  std::vector<uint8_t> image = ReadBlock(leaf);
  SpinLockGuard lock(kDatabaseLock);
  EXPECT_EQ(BlockRecordDirectory(image.data(), leaf, BlockType::DataBlock), nullptr);
}

// The directories the SETs edit in step (inserts before, between and after
// records, whole and compressed keys, values growing and shrinking, long
// strings) list exactly what a walk of each block finds.
TEST_F(RecordDirectoryTest, EditedDirectoriesMatchAWalkOfTheBlock) {
  std::mt19937 rng(20261218);
  for (int n = 0; n < 4000; ++n) {
    std::vector<Sub> subs = {static_cast<int>(rng() % 30)};
    for (uint32_t d = rng() % 3; d > 0; --d) subs.emplace_back(static_cast<int>(rng() % 10));
    const uint32_t size = rng() % 100 < 97 ? rng() % 40 : 2049 + rng() % 3000;
    Set("Edit", EncodeKey(subs), std::string(size, static_cast<char>('a' + rng() % 26)));
  }
  // Every data block of the tree, from the root down.
  std::vector<uint64_t> leaves;
  std::vector<uint64_t> pending = {Root("Edit", false)};
  while (!pending.empty()) {
    const uint64_t block = pending.back();
    pending.pop_back();
    const std::vector<uint8_t> image = ReadBlock(block);
    if (BlockTypeWord(image.data()) == static_cast<uint16_t>(BlockType::DataBlock)) {
      leaves.push_back(block);
      continue;
    }
    for (TreeRecordWalk w(image.data(), block, BlockType::IndexBlock); !w.Done(); w.Advance())
      pending.push_back(w.Record().child);
    pending.push_back(TrailingChild(image.data()));
  }
  int kept = 0;
  for (const uint64_t block : leaves) kept += ExpectDirectoryMatchesWalk(block) ? 1 : 0;
  EXPECT_GT(kept, 0) << "some leaves keep directories edited in step";
}

// The edits at the edges of one block: before the first record (the new
// first record becomes the full key of the old one), between, after the
// last, and a value that grows and shrinks.
TEST_F(RecordDirectoryTest, EditsAtTheEdgesOfABlock) {
  for (int i = 10; i < 40; ++i) Set("Edge", EncodeKey({i, 1}), i);
  const uint64_t leaf = Root("Edge", false);
  ASSERT_TRUE(ExpectDirectoryMatchesWalk(leaf));
  const std::vector<std::pair<std::vector<Sub>, std::string>> steps = {
      {{5}, "before the first"},        {{4, 1}, "before the first again"}, {{20, 0}, "between"},
      {{20}, "between, a parent"},      {{99, 3}, "after the last"},         {{12, 1}, "a value that grows"},
      {{13, 1}, "a value that shrinks"}};
  for (size_t n = 0; n < steps.size(); ++n) {
    const std::string value = n == 5 ? std::string(500, 'g') : "v";
    Set("Edge", EncodeKey(steps[n].first), value);
    EXPECT_TRUE(ExpectDirectoryMatchesWalk(leaf)) << steps[n].second;
  }
}

// Every key, present or absent, searched many times over so that most
// searches go through directories, answers as the model says; keys of
// several subscripts make most records prefix-compressed.
TEST_F(RecordDirectoryTest, SearchesThroughDirectoriesAnswerAsTheWalks) {
  std::mt19937 rng(20261217);
  std::set<std::vector<int>> present;
  for (int n = 0; n < 6000; ++n) {
    const std::vector<int> k = {static_cast<int>(rng() % 40), static_cast<int>(rng() % 40),
                                static_cast<int>(rng() % 8)};
    present.insert(k);
    Set("Dir", EncodeKey({k[0], k[1], k[2]}), k[0] * 10000 + k[1] * 10 + k[2]);
  }
  for (int round = 0; round < 3; ++round) {
    for (int a = 0; a < 40; ++a) {
      for (int b = 0; b < 40; ++b) {
        for (int c = 0; c < 9; ++c) {
          const auto got = Get("Dir", EncodeKey({a, b, c}));
          ASSERT_EQ(got.has_value(), present.count({a, b, c}) == 1) << a << "," << b << "," << c;
          if (got) {
            ASSERT_EQ(*got, std::to_string(a * 10000 + b * 10 + c));
          }
        }
      }
    }
  }
  // The walks bisect too: a full walk both ways meets every node in order.
  const std::vector<Key> forward = Walk("Dir");
  ASSERT_EQ(forward.size(), present.size());
  std::vector<Key> backward;
  Key at;
  at.bytes.push_back(0);
  at.count = 1;  // ^Dir("") : backward from after the last node
  for (std::optional<Key> k = QueryStep("Dir", at, false); k; k = QueryStep("Dir", *k, false)) {
    backward.push_back(*k);
  }
  ASSERT_EQ(backward.size(), forward.size());
  for (size_t i = 0; i < forward.size(); ++i) ASSERT_TRUE(forward[i] == backward[backward.size() - 1 - i]);
}

// Damage planted in a block with a directory is found: the change ends the
// directory, the next search walks the new content (and the one after
// builds a directory from it, which finds the damage too).
TEST_F(RecordDirectoryTest, DamageAfterADirectoryIsFound) {
  for (int i = 0; i < 50; ++i) Set("Dmg", EncodeKey({i}), i);
  const uint64_t leaf = FirstLeaf("Dmg");
  ASSERT_TRUE(Get("Dmg", EncodeKey({10})).has_value());
  ASSERT_TRUE(Get("Dmg", EncodeKey({10})).has_value());
  ASSERT_TRUE(HasDirectory(leaf));
  // The first record's length reaches past the used area.
  ChangeBlock(leaf, [](uint8_t* b) { StoreU16(b + tree_layout::kRecordsOffset, 8000); });
  for (int attempt = 0; attempt < 2; ++attempt) {
    ExpectRaise([&] { Get("Dmg", EncodeKey({10})); }, ZErrorCode::Database, place::TreeBlockDamaged);
  }
}

// A forward walk goes on from its last answer inside its data block; any
// change in between (a node inserted right after the answer, the global
// killed and made again on the same root, a step asked for another global)
// makes the next step descend again and see the change.
TEST_F(RecordDirectoryTest, WalkGoesOnFromItsLastAnswerOnlyWhileNothingChanged) {
  for (int i = 0; i < 200; i += 2) Set("W", EncodeKey({i}), i);
  for (int i = 0; i < 200; i += 2) Set("V", EncodeKey({i}), i);
  std::vector<Key> walked = Walk("W");
  ASSERT_EQ(walked.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(walked[static_cast<size_t>(i)] == EncodeKey({2 * i}));

  // Step to ^W(10), then insert ^W(11) right after it.
  std::optional<Key> at = QueryStep("W", EncodeKey({8}), true);
  ASSERT_TRUE(at && *at == EncodeKey({10}));
  at = QueryStep("W", *at, true);
  ASSERT_TRUE(at && *at == EncodeKey({12}));  // the answer after a kept one
  Set("W", EncodeKey({13}), "new");
  at = QueryStep("W", *at, true);
  ASSERT_TRUE(at && *at == EncodeKey({13})) << "the inserted node is seen";
  // A node inserted before the answer moves it within its block.
  at = QueryStep("W", *at, true);
  ASSERT_TRUE(at && *at == EncodeKey({14}));
  Set("W", EncodeKey({3}), "before");
  at = QueryStep("W", *at, true);
  ASSERT_TRUE(at && *at == EncodeKey({16})) << "the step goes on after ^W(14), wherever it now lies";

  // The same key asked of another global is answered from that global.
  Kill("V", {14});
  at = QueryStep("W", EncodeKey({12}), true);
  ASSERT_TRUE(at && *at == EncodeKey({13}));
  at = QueryStep("V", EncodeKey({12}), true);
  ASSERT_TRUE(at && *at == EncodeKey({16})) << "^V(14) was killed";

  // Killed and made again on the same root block: only the new nodes.
  const uint64_t root = Root("W", false);
  at = QueryStep("W", EncodeKey({50}), true);
  ASSERT_TRUE(at && *at == EncodeKey({52}));
  Kill("W", {});
  Set("W", EncodeKey({52}), 1);
  Set("W", EncodeKey({1000}), 1);
  if (Root("W", false) == root) {
    at = QueryStep("W", EncodeKey({52}), true);
    ASSERT_TRUE(at && *at == EncodeKey({1000}));
  }
  walked = Walk("W");
  ASSERT_EQ(walked.size(), 2u);
}

}  // namespace
}  // namespace orx
