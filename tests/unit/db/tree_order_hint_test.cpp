// tree_order_hint_test.cpp - $ORDER walks step after step (FindNextSubscript,
// FindPreviousSubscript called again from the subscript they just gave),
// where a walk answers out of its last answer's data block while nothing in
// the cache has changed. Every step is checked against a model computed from
// the set of keys alone, with the tree changed between steps in the ways
// that make a remembered answer wrong: nodes added next to the walk (block
// splits), nodes killed around it (blocks emptied and freed, index blocks
// collapsing), a second global walked in turn with the very same keys, the
// global killed and grown again, its blocks reused by another global.
//
// Seeds are printed; ORX_TREE_ORDER_HINT_SEED=n replays a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace orx {
namespace {

using namespace tree_testing;

Key K(const std::vector<Sub>& subs) { return EncodeKey(subs); }

uint64_t Seed(uint64_t fallback) { return SeedFrom("ORX_TREE_ORDER_HINT_SEED", fallback); }

// Subscript number i of key, with its length byte.
std::vector<uint8_t> SubscriptAt(const Key& key, int32_t i) {
  const uint8_t* at = key.bytes.data() + KeyLength(key.bytes.data(), i);
  return std::vector<uint8_t>(at, at + at[0] + 1);
}

// A key's first n - 1 subscripts followed by `last` (an encoded subscript).
Key WithLast(const Key& key, int32_t n, const std::vector<uint8_t>& last) {
  Key k;
  k.bytes.assign(key.bytes.begin(), key.bytes.begin() + KeyLength(key.data(), n - 1));
  k.bytes.insert(k.bytes.end(), last.begin(), last.end());
  k.count = n;
  return k;
}

// The same key with an empty last subscript: where a walk of its level starts.
Key StartOf(const Key& key, int32_t n) { return WithLast(key, n, {0}); }

std::string Show(const std::optional<std::vector<uint8_t>>& s) {
  if (!s) return "none";
  std::string text;
  static const char* hex = "0123456789abcdef";
  for (uint8_t b : *s) {
    text += hex[b >> 4];
    text += hex[b & 15];
    text += ' ';
  }
  return text;
}

// The answers by definition: the subscripts at level n of the nodes under
// the key's parent.
struct Model {
  std::set<Key> keys;

  std::optional<std::vector<uint8_t>> Step(const Key& key, bool forward) const {
    const int32_t n = key.count;
    const std::vector<uint8_t> last = SubscriptAt(key, n - 1);
    const size_t parentLength = static_cast<size_t>(KeyLength(key.data(), n - 1));
    std::optional<std::vector<uint8_t>> best;
    for (const Key& k : keys) {
      if (k.count < n || k.bytes.size() < parentLength ||
          !std::equal(key.bytes.begin(), key.bytes.begin() + static_cast<long>(parentLength), k.bytes.begin())) {
        continue;
      }
      const std::vector<uint8_t> s = SubscriptAt(k, n - 1);
      const int32_t c = CompareKeys(s.data(), 1, last.data(), 1);
      if (last[0] == 0) {
        // The empty subscript starts the level from its first (last) subscript.
      } else if (forward ? c <= 0 : c >= 0) {
        continue;
      }
      if (!best || (forward ? CompareKeys(s.data(), 1, best->data(), 1) < 0
                            : CompareKeys(s.data(), 1, best->data(), 1) > 0)) {
        best = s;
      }
    }
    return best;
  }
};

class OrderHintTest : public TreeTest {
 protected:
  OrderHintTest() {
    megabytes_ = 16;
    cacheBuffers_ = 4096;
  }

  // SET with a value of `size` bytes (large ones fill blocks fast).
  void Put(Model& model, const std::string& name, const std::vector<Sub>& subs, size_t size = 8) {
    const Key k = K(subs);
    Set(name, k, Pattern(size, static_cast<uint32_t>(model.keys.size())));
    model.keys.insert(k);
  }
  // KILL of a node and its descendants, in the tree and the model.
  void Remove(Model& model, const std::string& name, const std::vector<Sub>& subs) {
    Kill(name, subs);
    const Key k = K(subs);
    for (auto it = model.keys.begin(); it != model.keys.end();) {
      const bool under = it->count >= k.count && it->bytes.size() >= k.bytes.size() &&
                         std::equal(k.bytes.begin(), k.bytes.end(), it->bytes.begin());
      it = under ? model.keys.erase(it) : std::next(it);
    }
  }

  // One step of the walk checked against the model; the subscript found.
  std::optional<std::vector<uint8_t>> CheckedStep(const Model& model, const std::string& name, const Key& key,
                                                  bool forward) {
    const auto got = OrderStep(name, key, forward);
    const auto want = model.Step(key, forward);
    EXPECT_EQ(Show(got), Show(want)) << name << (forward ? " forward" : " backward") << " from "
                                     << Show(std::optional<std::vector<uint8_t>>(key.bytes));
    return got;
  }

  // A whole walk of the level of `key` (count subscripts) in one direction,
  // each step checked: the number of steps that found a subscript.
  int32_t CheckedWalk(const Model& model, const std::string& name, const Key& key, bool forward) {
    Key at = StartOf(key, key.count);
    int32_t found = 0;
    for (;;) {
      const auto s = CheckedStep(model, name, at, forward);
      if (!s || ::testing::Test::HasFailure()) return found;
      ++found;
      at = WithLast(at, at.count, *s);
    }
  }

  int32_t DataBlocks(const std::string& name) { return static_cast<int32_t>(InspectTree(Root(name, false)).dataBlocks); }
};

// Plain walks over a tree of several levels, both ways, at every level,
// with nodes that have descendants but no value, nodes with both, and
// leaves: the hint must step over a subscript's whole subtree, within the
// block and across to the next.
TEST_F(OrderHintTest, SequentialWalksMatchTheModelBothWaysAtEveryLevel) {
  Model model;
  for (int i = 1; i <= 30; ++i) {
    if (i % 3 == 0) Put(model, "X", {i});  // some first-level nodes with a value too
    for (int j = 1; j <= 40; ++j) {
      if (j % 7 == 0) {
        for (int k = 1; k <= 12; ++k) Put(model, "X", {i, j, k}, 40);  // j: descendants only
      } else {
        Put(model, "X", {i, j}, 30);
        if (j % 5 == 0) Put(model, "X", {i, j, "s"}, 30);
      }
    }
    Put(model, "X", {i, "name" + std::to_string(i)});
  }
  ASSERT_GT(DataBlocks("X"), 10) << "the tree did not grow past a few blocks";
  EXPECT_EQ(CheckedWalk(model, "X", K({1}), true), 30);
  EXPECT_EQ(CheckedWalk(model, "X", K({1}), false), 30);
  for (int i : {1, 2, 14, 30}) {
    EXPECT_EQ(CheckedWalk(model, "X", K({i, 1}), true), 41);
    EXPECT_EQ(CheckedWalk(model, "X", K({i, 1}), false), 41);
    EXPECT_EQ(CheckedWalk(model, "X", K({i, 7, 1}), true), 12);
    EXPECT_EQ(CheckedWalk(model, "X", K({i, 7, 1}), false), 12);
  }
  // Direction changes in mid-walk: a forward answer's hint serves a
  // backward step and back.
  Key at = K({5, 10});
  for (int step = 0; step < 60 && !HasFailure(); ++step) {
    const bool forward = step % 3 != 2;
    const auto s = CheckedStep(model, "X", at, forward);
    if (!s) break;
    at = WithLast(at, 2, *s);
  }
  // A step from a subscript that has no node, and from one beyond the last.
  CheckedStep(model, "X", K({5, 8, 0}), true);
  CheckedStep(model, "X", K({5, 1000}), true);
  CheckedStep(model, "X", K({5, 1000}), false);
  CheckedStep(model, "X", K({31}), false);
}

// Between steps of a walk, nodes are added next to the walk's position
// (splitting its block) and killed around it (emptying blocks, freeing
// them, collapsing index blocks), at random: every step must see the tree
// as it is now.
TEST_F(OrderHintTest, WalksInterleavedWithSetsAndKillsThatSplitAndEmptyBlocks) {
  std::mt19937_64 rng(Seed(6));
  Model model;
  for (int i = 1; i <= 6; ++i) {
    for (int j = 0; j < 400; j += 2) Put(model, "X", {i, j}, 60);
  }
  const int32_t blocksBefore = DataBlocks("X");
  int32_t splits = 0;
  int32_t freed = 0;
  for (int round = 0; round < 8 && !HasFailure(); ++round) {
    const bool forward = round % 2 == 0;
    const int i = 1 + static_cast<int>(rng() % 6);
    Key at = StartOf(K({i, 0}), 2);
    for (int step = 0; step < 600 && !HasFailure(); ++step) {
      const auto s = CheckedStep(model, "X", at, forward);
      if (!s) break;
      at = WithLast(at, 2, *s);
      int32_t j = 0;
      {
        StringStackGuard stack;
        j = Int32Of(DecodeSubscript(s->data()));
      }
      switch (rng() % 8) {
        case 0: {  // a run of bulky nodes just ahead and just behind: splits
          const int32_t before = DataBlocks("X");
          for (int d = 1; d <= 12; ++d) Put(model, "X", {i, j + (forward ? 1 : -1) * d}, 600);
          if (DataBlocks("X") > before) ++splits;
          break;
        }
        case 1: {  // everything from here on in the walk's direction, nearby
          const int32_t before = DataBlocks("X");
          for (int d = 0; d <= 40; ++d) Remove(model, "X", {i, j + (forward ? d : -d)});
          if (DataBlocks("X") < before) ++freed;
          break;
        }
        case 2:  // the node the walk stands on: the next step starts from a killed subscript
          Remove(model, "X", {i, j});
          break;
        case 3:  // a descendant below the walk's position
          Put(model, "X", {i, j, "d"}, 20);
          break;
        default:  // no change: the next step may answer from the hint
          break;
      }
    }
  }
  EXPECT_GT(splits, 0) << "no SET split a block (blocks before: " << blocksBefore << ")";
  EXPECT_GT(freed, 0) << "no KILL freed a block";
  // The whole level once more, after all that.
  for (int i = 1; i <= 6; ++i) {
    CheckedWalk(model, "X", K({i, 0}), true);
    CheckedWalk(model, "X", K({i, 0}), false);
  }
  // Kills may leave a follower's prefix count below what it shares and data
  // blocks at different depths; nothing else.
  TreeCheckOptions relaxed;
  relaxed.exactPrefixes = false;
  relaxed.uniformDepth = false;
  const TreeReport report = InspectTree(Root("X", false), relaxed);
  EXPECT_TRUE(report.findings.empty()) << report.findings.front();
}

// Two globals with the same keys under different nodes, walked in turn:
// each step's key is exactly what the other global's last answer expects.
TEST_F(OrderHintTest, WalksOfTwoGlobalsInTurn) {
  Model a;
  Model b;
  for (int j = 0; j < 900; ++j) {
    if (j % 2 == 0) Put(a, "A", {1, j}, 40);
    if (j % 3 == 0) Put(b, "B", {1, j}, 40);
  }
  for (const bool forward : {true, false}) {
    Key atA = StartOf(K({1, 0}), 2);
    Key atB = atA;
    bool doneA = false;
    bool doneB = false;
    while ((!doneA || !doneB) && !HasFailure()) {
      if (!doneA) {
        const auto s = CheckedStep(a, "A", atA, forward);
        if (s) atA = WithLast(atA, 2, *s); else doneA = true;
        // ^B from ^A's position: the hint names ^A's block for this key.
        if (s) CheckedStep(b, "B", atA, forward);
      }
      if (!doneB) {
        const auto s = CheckedStep(b, "B", atB, forward);
        if (s) atB = WithLast(atB, 2, *s); else doneB = true;
        if (s) CheckedStep(a, "A", atB, forward);
      }
    }
  }
}

// A hint whose global was killed: the global grown again (its root block
// may well be the same block) and another global grown in the freed blocks
// must both be answered as they are now, from exactly the key the old
// hint expects.
TEST_F(OrderHintTest, AHintLeftOverFromAKilledGlobalOrABlockReusedByAnother) {
  Model old;
  for (int j = 0; j < 600; ++j) Put(old, "X", {2, j}, 50);
  const uint64_t oldRoot = Root("X", false);
  // Walk to the middle of a block: the hint names ^X(2,300)'s block.
  Key at = K({2, 299});
  for (int step = 0; step < 2; ++step) at = WithLast(at, 2, *CheckedStep(old, "X", at, true));
  ASSERT_EQ(at, K({2, 301}));

  Kill("X", {});
  EXPECT_EQ(Root("X", false), 0u);
  // Another global in the freed blocks, holding the key the hint expects and
  // different neighbours.
  Model other;
  for (int j = 0; j < 600; j += 7) Put(other, "Y", {2, j}, 50);
  Put(other, "Y", {2, 301}, 50);
  const uint64_t otherRoot = Root("Y", false);
  for (const bool forward : {true, false}) CheckedStep(other, "Y", at, forward);

  // ^X again, on fewer nodes: its root may come back on the old root block.
  Model again;
  for (int j = 290; j < 320; j += 3) Put(again, "X", {2, j}, 50);
  Put(again, "X", {2, 301}, 50);
  for (const bool forward : {true, false}) CheckedStep(again, "X", at, forward);
  EXPECT_EQ(CheckedWalk(again, "X", K({2, 0}), true), 11);
  EXPECT_EQ(CheckedWalk(again, "X", K({2, 0}), false), 11);
  // Which blocks came back where is up to the allocator; it is printed, not
  // required.
  std::printf("old root %llu, ^Y's root %llu, new root %llu\n", static_cast<unsigned long long>(oldRoot),
              static_cast<unsigned long long>(otherRoot), static_cast<unsigned long long>(Root("X", false)));

  // A global killed for good: nothing to walk.
  Kill("Y", {});
  EXPECT_FALSE(OrderStep("Y", at, true).has_value());
  EXPECT_FALSE(OrderStep("Y", at, false).has_value());
}

// The same global re-grown on the very same root with the hint's key and
// other neighbours, and a block that empties under the walk and is then
// reused for another global's nodes while the walk's key stays the same.
TEST_F(OrderHintTest, TheWalksBlockEmptiedAndReusedBetweenSteps) {
  Model x;
  for (int j = 0; j < 500; ++j) Put(x, "X", {3, j}, 80);
  ASSERT_GT(DataBlocks("X"), 3);
  Key at = K({3, 100});
  at = WithLast(at, 2, *CheckedStep(x, "X", at, true));  // hint on ^X(3,101)'s block
  ASSERT_EQ(at, K({3, 101}));
  // Kill everything around, so the block empties and is freed, but leave
  // the node the walk stands on elsewhere in the tree's order.
  for (int j = 60; j < 160; ++j) {
    if (j != 101) Remove(x, "X", {3, j});
  }
  // Other globals take the freed blocks.
  Model y;
  for (int j = 0; j < 300; ++j) Put(y, "Y", {3, j}, 80);
  for (const bool forward : {true, false}) {
    CheckedStep(x, "X", at, forward);
    CheckedStep(y, "Y", at, forward);
  }
  EXPECT_EQ(CheckedWalk(x, "X", K({3, 0}), true), static_cast<int32_t>(x.keys.size()));
  EXPECT_EQ(CheckedWalk(y, "Y", K({3, 0}), false), 300);
}

// A root over two data blocks whose right one is killed empty takes the
// left one's records back and frees that block with its records still in
// it: a step from the walk's position must not answer out of the freed
// block, whose records no longer change with the tree's.
TEST_F(OrderHintTest, AStepAfterTheRootTookItsOnlyChildBack) {
  Model x;
  int last = 0;
  while (DataBlocks("X") < 2) Put(x, "X", {4, last++}, 400);
  const uint64_t root = Root("X", false);
  ASSERT_EQ(BlockTypeWord(ReadBlock(root).data()), static_cast<uint16_t>(BlockType::IndexBlock));
  // Three steps in the left block: the last answer (^X(4,1)) is a hint.
  Key at = StartOf(K({4, 0}), 2);
  for (int step = 0; step < 2; ++step) at = WithLast(at, 2, *CheckedStep(x, "X", at, true));
  ASSERT_EQ(at, K({4, 1}));
  // Kill from the last node down until the root holds records again.
  while (BlockTypeWord(ReadBlock(root).data()) != static_cast<uint16_t>(BlockType::DataBlock) && last > 2) {
    Remove(x, "X", {4, --last});
  }
  ASSERT_EQ(BlockTypeWord(ReadBlock(root).data()), static_cast<uint16_t>(BlockType::DataBlock));
  Put(x, "X", {4, 1.5}, 10);
  for (const bool forward : {true, false}) CheckedStep(x, "X", at, forward);
  EXPECT_EQ(CheckedWalk(x, "X", K({4, 0}), true), last + 1);
}

}  // namespace
}  // namespace orx
