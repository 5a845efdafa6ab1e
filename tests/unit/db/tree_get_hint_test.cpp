// tree_get_hint_test.cpp - reads from a global's root (FindNodeFromRoot) one
// after another, where a read answers out of the data block the last one
// ended in while nothing in the cache has changed. Every read is checked
// against a std::map model, with the tree changed between reads in the ways
// that make a remembered block wrong: nodes added next to it (splits), nodes
// killed around it (blocks emptied and freed), a second global read in turn
// with the very same keys, the global killed and grown again with its blocks
// reused. Keys just below the
// block's first record, just above its last, between two records and equal
// to either end are all asked.
//
// Seeds are printed; ORX_TREE_GET_HINT_SEED=n replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace orx {
namespace {

using namespace tree_testing;

Key K(const std::vector<Sub>& subs) { return EncodeKey(subs); }

uint64_t Seed(uint64_t fallback) { return SeedFrom("ORX_TREE_GET_HINT_SEED", fallback); }

using Model = std::map<Key, std::string>;

class GetHintTest : public TreeTest {
 protected:
  GetHintTest() {
    megabytes_ = 16;
    cacheBuffers_ = 4096;
  }

  void Put(Model& model, const std::string& name, const std::vector<Sub>& subs, size_t size = 8) {
    const Key k = K(subs);
    const std::string value = Pattern(size, static_cast<uint32_t>(model.size() * 7 + size));
    Set(name, k, value);
    model[k] = value;
  }
  void Remove(Model& model, const std::string& name, const std::vector<Sub>& subs) {
    Kill(name, subs);
    const Key k = K(subs);
    for (auto it = model.begin(); it != model.end();) {
      const bool under = it->first.count >= k.count && it->first.bytes.size() >= k.bytes.size() &&
                         std::equal(k.bytes.begin(), k.bytes.end(), it->first.bytes.begin());
      it = under ? model.erase(it) : std::next(it);
    }
  }

  // The read the global access layer makes: from the root, hint allowed.
  std::optional<std::string> Read(const std::string& name, const Key& key) {
    StringStackGuard stack;
    const uint64_t root = Root(name, false);
    if (root == 0) return std::nullopt;
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    const ORXValue* v = FindNodeFromRoot(0, root, key.data(), key.count, key.hash());
    if (v == nullptr) return std::nullopt;
    return ValueString(v);
  }

  void CheckedRead(const Model& model, const std::string& name, const std::vector<Sub>& subs) {
    const Key k = K(subs);
    const auto it = model.find(k);
    const std::optional<std::string> want =
        it == model.end() ? std::nullopt : std::optional<std::string>(it->second);
    const std::optional<std::string> got = Read(name, k);
    EXPECT_EQ(got.value_or("<none>"), want.value_or("<none>")) << name << " key " << Hex(k.bytes);
  }

  int32_t DataBlocks(const std::string& name) {
    return static_cast<int32_t>(InspectTree(Root(name, false)).dataBlocks);
  }
};

// Reads in order and out of order over a tree of many data blocks: present
// nodes, absent ones between them, before the first and after the last,
// nodes with descendants but no value, and the other levels' keys.
TEST_F(GetHintTest, ReadsInAndOutOfOrderMatchTheModel) {
  Model model;
  for (int i = 1; i <= 40; ++i) {
    if (i % 4 == 0) Put(model, "X", {i});
    for (int j = 2; j <= 120; j += 2) Put(model, "X", {i, j}, 24);
    Put(model, "X", {i, 50, "sub"}, 10);
  }
  ASSERT_GT(DataBlocks("X"), 10) << "the tree did not grow past a few blocks";
  for (int i = 0; i <= 41 && !HasFailure(); ++i) {
    CheckedRead(model, "X", {i});
    for (int j = 0; j <= 122; ++j) CheckedRead(model, "X", {i, j});
    CheckedRead(model, "X", {i, 50, "sub"});
    CheckedRead(model, "X", {i, 51, "sub"});
    CheckedRead(model, "X", {i, "text"});
  }
  std::mt19937_64 rng(Seed(3));
  for (int n = 0; n < 5000 && !HasFailure(); ++n) {
    const int i = static_cast<int>(rng() % 43) - 1;
    const int j = static_cast<int>(rng() % 125) - 1;
    if (rng() % 2 == 0) CheckedRead(model, "X", {i, j});
    CheckedRead(model, "X", {i, j + 1});  // a neighbour of the read before
  }
}

// Between reads, nodes are added next to the last one read (splitting its
// block) and killed around it (emptying and freeing blocks): every read
// must see the tree as it is now.
TEST_F(GetHintTest, ReadsInterleavedWithSetsAndKills) {
  std::mt19937_64 rng(Seed(11));
  Model model;
  for (int i = 1; i <= 6; ++i) {
    for (int j = 0; j < 400; j += 2) Put(model, "X", {i, j}, 60);
  }
  int32_t splits = 0;
  int32_t freed = 0;
  for (int n = 0; n < 3000 && !HasFailure(); ++n) {
    const int i = 1 + static_cast<int>(rng() % 6);
    const int j = static_cast<int>(rng() % 420);
    CheckedRead(model, "X", {i, j});
    switch (rng() % 10) {
      case 0: {  // bulky nodes right next to it: splits
        const int32_t before = DataBlocks("X");
        for (int d = 1; d <= 10; ++d) Put(model, "X", {i, j + d}, 600);
        if (DataBlocks("X") > before) ++splits;
        break;
      }
      case 1: {  // a stretch around it killed
        const int32_t before = DataBlocks("X");
        for (int d = -20; d <= 20; ++d) Remove(model, "X", {i, j + d});
        if (DataBlocks("X") < before) ++freed;
        break;
      }
      case 2:  // the node itself
        Remove(model, "X", {i, j});
        break;
      case 3:  // its value replaced by one of another size
        Put(model, "X", {i, j}, 1 + rng() % 200);
        break;
      default:
        break;
    }
    CheckedRead(model, "X", {i, j});
    CheckedRead(model, "X", {i, j + 1});
  }
  EXPECT_GT(splits, 0) << "no SET split a block";
  EXPECT_GT(freed, 0) << "no KILL freed a block";
  for (int i = 1; i <= 6 && !HasFailure(); ++i) {
    for (int j = -1; j <= 440; ++j) CheckedRead(model, "X", {i, j});
  }
}

// Two globals with the same keys and different values, read in turn: each
// read's key lies within the block the other global's last read ended in.
TEST_F(GetHintTest, ReadsOfTwoGlobalsInTurn) {
  Model a;
  Model b;
  for (int j = 1; j <= 600; ++j) {
    Put(a, "A", {j}, 20);
    Put(b, "B", {j}, 21);
  }
  for (int j = 0; j <= 601 && !HasFailure(); ++j) {
    CheckedRead(a, "A", {j});
    CheckedRead(b, "B", {j});
  }
}

// A global killed after a read and grown again, its blocks reused by
// another global with the same keys: the remembered block now belongs to
// another tree or holds other records.
TEST_F(GetHintTest, ARememberedBlockFreedAndReusedByAnotherGlobal) {
  Model x;
  for (int j = 1; j <= 300; ++j) Put(x, "X", {j}, 40);
  CheckedRead(x, "X", {150});
  Remove(x, "X", {});
  CheckedRead(x, "X", {150});  // the global is gone
  Model y;
  for (int j = 1; j <= 300; ++j) Put(y, "Y", {j}, 41);
  CheckedRead(x, "X", {150});
  CheckedRead(y, "Y", {150});
  for (int j = 1; j <= 300; ++j) Put(x, "X", {j}, 42);
  for (int j = 0; j <= 301 && !HasFailure(); ++j) {
    CheckedRead(y, "Y", {j});
    CheckedRead(x, "X", {j});
  }
}

// The block a read of X ended in is emptied by a kill of X's nodes around
// it and freed, and another global with the same keys takes the freed
// blocks: X still has the same root, yet the remembered block is now in
// the other tree, so a read of X that believed it would find the other
// global's nodes.
TEST_F(GetHintTest, TheRememberedBlockFreedAndTakenByAnotherGlobalWhileTheRootStays) {
  Model x;
  Model z;
  for (int j = 1; j <= 2000; ++j) Put(x, "X", {j}, 40);
  const int32_t blocks = DataBlocks("X");
  ASSERT_GT(blocks, 8);
  int32_t checked = 0;
  for (int at = 300; at <= 1700 && !HasFailure(); at += 350) {
    CheckedRead(x, "X", {at});  // the hint now names the block of X(at)
    for (int d = -120; d <= 120; ++d) Remove(x, "X", {at + d});
    for (int d = -120; d <= 120; ++d) {
      if (z.count(K({at + d})) == 0) Put(z, "Z", {at + d}, 41);
    }
    // Z's blocks searched twice by a plain search from Z's root (which
    // leaves the hint alone), so that each has a current record directory.
    for (int pass = 0; pass < 2; ++pass) {
      for (int d = -120; d <= 120; d += 4) EXPECT_TRUE(Get("Z", K({at + d})).has_value());
    }
    for (int d = -5; d <= 5; ++d) CheckedRead(x, "X", {at + d});
    CheckedRead(z, "Z", {at});
    ++checked;
  }
  EXPECT_GT(checked, 3);
  EXPECT_LT(DataBlocks("X"), blocks) << "no kill freed a block";
}

// A root that is itself the data block (a small global), then grows into an
// index block over two data blocks, then shrinks back.
TEST_F(GetHintTest, ARootThatIsItsOwnDataBlockSplitsAndCollapses) {
  Model x;
  for (int j = 1; j <= 5; ++j) Put(x, "X", {j});
  for (int j = 0; j <= 6; ++j) CheckedRead(x, "X", {j});
  for (int j = 6; j <= 400; ++j) {
    Put(x, "X", {j}, 50);
    CheckedRead(x, "X", {j - 3});
    CheckedRead(x, "X", {j + 1});
  }
  for (int j = 400; j >= 3 && !HasFailure(); --j) {
    Remove(x, "X", {j});
    CheckedRead(x, "X", {j});
    CheckedRead(x, "X", {j - 1});
  }
}

}  // namespace
}  // namespace orx
