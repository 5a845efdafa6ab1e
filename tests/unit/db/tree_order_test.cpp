// tree_order_test.cpp - $ORDER (FindNextSubscript, FindPreviousSubscript) and
// $QUERY (FindNextNode, FindPreviousNode) over B-trees.
//
// Most trees here are built by hand, block by block, with the record writers
// of db_gbl_record.h, so that each test controls the exact structure: which
// keys share a block, which separators route to which child, separators whose
// nodes no longer exist, child pointers of 0, empty blocks, damage. A random
// builder makes deep trees of blocks of chosen sizes from a key set and
// checks every walk against a model computed from the set alone; the same
// checks run over trees that SetNode grew.
//
// This file: the comparators, trees of one block and of two levels. Deep
// random trees, damage and trees that SetNode grew are in
// tree_order_deep_test.cpp; the helpers in tree_order_test_support.h.
#include "tree_order_test_support.h"

namespace orx {
namespace {

using namespace tree_order_testing;

// ---------------------------------------------------------------------------
// Comparators.

// The string stack for the key encoder (released afterwards when this test
// set it up).
class TreeOrderComparators : public ::testing::Test {
 protected:
  void SetUp() override {
    ownsStack_ = gStringStack.base == nullptr;
    InitStringStack();
  }
  void TearDown() override {
    if (ownsStack_) ReleaseStringStack();
  }

 private:
  bool ownsStack_ = false;
};

TEST_F(TreeOrderComparators, AfterEmptyPutsTheKeyAfterEveryDescendantOfItsParent) {
  StringStackGuard stack;
  struct Case {
    std::vector<Sub> key;     // last subscript empty
    std::vector<Sub> record;
    int sign;
  } cases[] = {
      {{1, ""}, {1}, 1},              // the parent itself
      {{1, ""}, {}, 1},               // an ancestor
      {{1, ""}, {1, 5}, 1},           // a child
      {{1, ""}, {1, "zz", 3}, 1},     // a deeper descendant
      {{1, ""}, {1, ""}, 1},          // a node with an empty subscript there
      {{1, ""}, {0, 9}, 1},           // an earlier parent
      {{1, ""}, {2}, -1},             // a later parent
      {{1, ""}, {"a"}, -1},
      {{""}, {1}, 1},                 // level 1: everything lies before
      {{""}, {"zzz", 1}, 1},
      {{"a", 2, ""}, {"a", 1, 9}, 1},
      {{"a", 2, ""}, {"a", 3}, -1},
      {{"a", 2, ""}, {"a"}, 1},
  };
  for (const Case& c : cases) {
    const Key key = K(c.key);
    const Key rec = K(c.record);
    const int32_t full = CompareKeysAfterEmpty(key.bytes.data(), key.count, rec.bytes.data(), rec.count);
    EXPECT_EQ(full > 0 ? 1 : -1, c.sign) << Show(key) << " vs " << Show(rec);
    EXPECT_NE(full, 0);
    // Every split of the record into a full key's prefix and own subscripts.
    for (int32_t p = 0; p <= rec.count; ++p) {
      const Key fullKey = K(c.record);  // the prefix comes from a full key with more after it
      const uint8_t* own = rec.bytes.data() + KeyLength(rec.bytes.data(), p);
      const int32_t parts =
          CompareKeyWithPartsAfterEmpty(key.bytes.data(), key.count, fullKey.bytes.data(), p, rec.count - p, own);
      EXPECT_EQ(parts > 0 ? 1 : -1, c.sign) << Show(key) << " vs " << Show(rec) << " p=" << p;
    }
  }
}

TEST_F(TreeOrderComparators, OrderComparatorsLookAtTheFirstNSubscripts) {
  StringStackGuard stack;
  struct Case {
    std::vector<Sub> key;
    std::vector<Sub> record;
    int sign;                 // of the result
    std::vector<Sub> level;   // the record's level-n subscript when sign is 0
    int lastOrder;            // key's last against it (sign), plain comparator
  } cases[] = {
      {{1, 5}, {0, 9}, 1, {}, 0},          // earlier parent
      {{1, 5}, {2}, -1, {}, 0},            // later parent, shorter
      {{1, 5}, {2, 0, 0}, -1, {}, 0},
      {{1, 5}, {1}, 1, {}, 0},             // the parent
      {{1, 5}, {}, 1, {}, 0},              // the root node
      {{1, 5}, {1, 3}, 0, {3}, 1},
      {{1, 5}, {1, 5}, 0, {5}, 0},
      {{1, 5}, {1, 5, "x"}, 0, {5}, 0},    // a descendant of the key
      {{1, 5}, {1, "a", 2}, 0, {"a"}, -1},
      {{7}, {3, 1}, 0, {3}, 1},            // level 1: every record with a subscript agrees
      {{7}, {}, 1, {}, 0},
      {{"b", 2.5, -1}, {"b", 2.5, -2, 0}, 0, {-2}, 1},
      {{"b", 2.5, -1}, {"b", 2.75}, -1, {}, 0},
      {{"b", 2.5, -1}, {"b", 2.25, 7}, 1, {}, 0},
  };
  for (const Case& c : cases) {
    const Key key = K(c.key);
    const Key rec = K(c.record);
    const std::vector<uint8_t> level = c.level.empty() ? std::vector<uint8_t>{} : S(c.level[0]);
    for (int afterEmpty = 0; afterEmpty < 2; ++afterEmpty) {
      for (int32_t p = 0; p <= rec.count; ++p) {
        tree_walk::OrderMatch m;
        const uint8_t* own = rec.bytes.data() + KeyLength(rec.bytes.data(), p);
        int32_t r;
        if (p == 0) {
          r = afterEmpty ? CompareForOrderAfterEmpty(key.bytes.data(), key.count, rec.bytes.data(), rec.count, &m)
                         : CompareForOrder(key.bytes.data(), key.count, rec.bytes.data(), rec.count, &m);
        } else {
          r = afterEmpty ? CompareForOrderWithPartsAfterEmpty(key.bytes.data(), key.count, rec.bytes.data(), p,
                                                              rec.count - p, own, &m)
                         : CompareForOrderWithParts(key.bytes.data(), key.count, rec.bytes.data(), p,
                                                    rec.count - p, own, &m);
        }
        const int sign = r > 0 ? 1 : r < 0 ? -1 : 0;
        SCOPED_TRACE(Show(key) + " vs " + Show(rec) + " p=" + std::to_string(p) +
                     (afterEmpty ? " after-empty" : ""));
        EXPECT_EQ(sign, c.sign);
        if (c.sign == 0 && sign == 0) {
          ASSERT_NE(m.subscript, nullptr);
          EXPECT_EQ(std::vector<uint8_t>(m.subscript, m.subscript + m.subscript[0] + 1), level);
          const int lastSign = m.lastOrder > 0 ? 1 : m.lastOrder < 0 ? -1 : 0;
          EXPECT_EQ(lastSign, afterEmpty ? 1 : c.lastOrder);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// One data block.

class OneBlockTest : public TreeOrderTest {
 protected:
  void SetUp() override {
    TreeOrderTest::SetUp();
    keys_ = {K({}),          K({-1}),         K({1}),           K({1, 2}),      K({1, 5}),
             K({1, 5, "x"}), K({1, "a"}),     K({3}),           K({3, 0.5}),    K({3, "b", 1}),
             K({"b"}),       K({"b", "c"}),   K({"b", "c", 2}), K({"bb"})};
    std::sort(keys_.begin(), keys_.end());
    PlaceRoot(DataImage(keys_));
    for (const Key& k : keys_) model_.keys.insert(k);
  }
  std::vector<Key> keys_;
  Model model_;
};

TEST_F(OneBlockTest, TheRecordsAreCompressedAsTheWritersDoIt) {
  // The set-up really holds prefix-compressed records (p > 0), so the walks
  // below meet both record kinds.
  const Image root = ReadBlock(Root("X", false));
  int compressed = 0;
  for (TreeRecordWalk w(root.data(), 0, BlockType::DataBlock); !w.Done(); w.Advance()) {
    if (w.Record().prefix > 0) ++compressed;
  }
  EXPECT_GE(compressed, 6);
}

TEST_F(OneBlockTest, OrderAndQueryCases) {
  struct Case {
    WalkKind kind;
    std::vector<Sub> key;
    std::optional<std::vector<Sub>> answer;  // a whole key, or the subscript alone
  } cases[] = {
      // $ORDER with an empty last subscript: first and last subscript.
      {WalkKind::NextSubscript, {""}, std::vector<Sub>{-1}},
      {WalkKind::PreviousSubscript, {""}, std::vector<Sub>{"bb"}},
      {WalkKind::NextSubscript, {1, ""}, std::vector<Sub>{2}},
      {WalkKind::PreviousSubscript, {1, ""}, std::vector<Sub>{"a"}},
      {WalkKind::PreviousSubscript, {1, 5, ""}, std::vector<Sub>{"x"}},
      // The next subscript skips the children of the key's own node.
      {WalkKind::NextSubscript, {1}, std::vector<Sub>{3}},
      {WalkKind::NextSubscript, {1, 2}, std::vector<Sub>{5}},
      {WalkKind::NextSubscript, {1, 5}, std::vector<Sub>{"a"}},
      {WalkKind::PreviousSubscript, {3}, std::vector<Sub>{1}},
      {WalkKind::PreviousSubscript, {1, "a"}, std::vector<Sub>{5}},
      {WalkKind::PreviousSubscript, {2}, std::vector<Sub>{1}},
      {WalkKind::NextSubscript, {2}, std::vector<Sub>{3}},
      // Past the ends, and parents with no children.
      {WalkKind::NextSubscript, {"bb"}, std::nullopt},
      {WalkKind::NextSubscript, {"zz"}, std::nullopt},
      {WalkKind::PreviousSubscript, {-1}, std::nullopt},
      {WalkKind::PreviousSubscript, {-5}, std::nullopt},
      {WalkKind::NextSubscript, {1, "a"}, std::nullopt},
      {WalkKind::PreviousSubscript, {1, 2}, std::nullopt},
      {WalkKind::NextSubscript, {-1, ""}, std::nullopt},
      {WalkKind::PreviousSubscript, {-1, ""}, std::nullopt},
      {WalkKind::PreviousSubscript, {2, ""}, std::nullopt},
      {WalkKind::NextSubscript, {3, 0.5, ""}, std::nullopt},
      {WalkKind::NextSubscript, {3, "b", ""}, std::vector<Sub>{1}},
      // $QUERY forward: into the children, else on to the next node.
      {WalkKind::NextNode, {1}, std::vector<Sub>{1, 2}},
      {WalkKind::NextNode, {1, "a"}, std::vector<Sub>{3}},
      {WalkKind::NextNode, {2}, std::vector<Sub>{3}},
      {WalkKind::NextNode, {}, std::vector<Sub>{-1}},
      {WalkKind::NextNode, {""}, std::vector<Sub>{-1}},
      {WalkKind::NextNode, {"bb"}, std::nullopt},
      {WalkKind::NextNode, {"b", "c", 2}, std::vector<Sub>{"bb"}},
      // $QUERY backward.
      {WalkKind::PreviousNode, {1, 2}, std::vector<Sub>{1}},
      {WalkKind::PreviousNode, {1, ""}, std::vector<Sub>{1, "a"}},     // the last descendant
      {WalkKind::PreviousNode, {3, "b", ""}, std::vector<Sub>{3, "b", 1}},
      {WalkKind::PreviousNode, {-1, ""}, std::vector<Sub>{-1}},        // itself: no descendants
      {WalkKind::PreviousNode, {2, ""}, std::vector<Sub>{1, "a"}},     // absent: what lies before
      {WalkKind::PreviousNode, {""}, std::vector<Sub>{"bb"}},
      {WalkKind::PreviousNode, {3}, std::vector<Sub>{1, "a"}},
      {WalkKind::PreviousNode, {-1}, std::vector<Sub>{}},              // the global's own node
      {WalkKind::PreviousNode, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Key key = K(c.key);
    std::optional<Key> want;
    if (c.answer) {
      const bool subscript = c.kind == WalkKind::NextSubscript || c.kind == WalkKind::PreviousSubscript;
      want = subscript ? SubscriptKey(S((*c.answer)[0])) : K(*c.answer);
    }
    const std::optional<Key> got = Run(c.kind, key);
    EXPECT_EQ(Show(got), Show(want)) << WalkName(c.kind) << " from " << Show(key);
    // The model agrees with the table, so the random tests check the same thing.
    EXPECT_EQ(Show(model_.Answer(c.kind, key)), Show(want)) << "model: " << WalkName(c.kind) << " from " << Show(key);
  }
  ExpectNothingFixed();
}

TEST_F(OneBlockTest, EveryWalkMatchesTheModel) {
  std::mt19937_64 rng(Seed(11));
  RandomKeys gen(rng);
  for (const Key& k : SearchKeys(keys_, gen, 400)) EXPECT_TRUE(WalksMatch(model_, k));
}

TEST_F(TreeOrderTest, AnEmptyTreeAnswersNothing) {
  for (const Image& image : {EmptyImage(BlockType::DataBlock), EmptyImage(BlockType::IndexBlock)}) {
    PlaceRoot(image);
    for (WalkKind kind : kAllWalks) {
      for (const Key& k : {Key{}, K({""}), K({1}), K({1, ""}), K({"a", 2})}) {
        EXPECT_FALSE(Run(kind, k).has_value()) << WalkName(kind) << " from " << Show(k);
      }
    }
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, LongStringNodesAreFoundWithoutReadingTheirChains) {
  // The long-string form points at a block beyond the datafile: reading it
  // would fail, so every answer here proves the value was left alone.
  const std::vector<Key> keys = {K({1}), K({2}), K({2, 1}), K({3})};
  const std::vector<Image> values = {LongStringImage(0xFFFFFF00u), LongStringImage(0xFFFFFF01u), Int32Image(7),
                                     LongStringImage(0xFFFFFF02u)};
  PlaceRoot(DataImage(keys, &values));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({1}))), Show(K({2})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({3}))), Show(K({2, 1})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({""}))), Show(K({3})));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({1}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({""}))), Show(SubscriptKey(S(3))));
  ExpectNothingFixed();
}

// ---------------------------------------------------------------------------
// Two levels: answers in the neighbour blocks, separators of killed nodes,
// child pointers of 0.

class TwoLevelTest : public TreeOrderTest {
 protected:
  // Data blocks of the given keys under one root index block whose
  // separators are given (one fewer than blocks); a block given as empty
  // becomes a child of 0 when zeroChild is set.
  void Build(const std::vector<std::vector<Key>>& blocks, const std::vector<Key>& separators,
             bool zeroChildForEmpty = false) {
    ASSERT_EQ(separators.size() + 1, blocks.size());
    std::vector<uint64_t> children;
    for (const auto& keys : blocks) {
      children.push_back(keys.empty() && zeroChildForEmpty ? 0 : Place(DataImage(keys)));
      for (const Key& k : keys) model_.keys.insert(k);
    }
    std::vector<Separator> seps;
    for (size_t i = 0; i < separators.size(); ++i) seps.push_back({separators[i], children[i]});
    root_ = PlaceRoot(IndexImage(seps, children.back()));
  }
  void ExpectAll(const std::vector<Key>& searchKeys) {
    for (const Key& k : searchKeys) EXPECT_TRUE(WalksMatch(model_, k));
    ExpectNothingFixed();
  }
  Model model_;
  uint64_t root_ = 0;
};

TEST_F(TwoLevelTest, AnswersInTheNeighbourBlocks) {
  Build({{K({1}), K({2}), K({3}), K({3, 1})}, {K({4}), K({5}), K({5, 2})}, {K({6}), K({7, 1})}},
        {K({4}), K({6})});
  // The first record of the right neighbour, the last of the left one.
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({3}))), Show(SubscriptKey(S(4))));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({3, 1}))), Show(K({4})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({4}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({4}))), Show(K({3, 1})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({6}))), Show(K({5, 2})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({5, ""}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({5}))), Show(SubscriptKey(S(6))));
  // Past the last subscript in the last data block of the tree.
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({7})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextNode, K({7, 1})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({7, 1})).has_value());
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({""}))), Show(SubscriptKey(S(7))));
  std::vector<Key> search;
  for (int i = 0; i <= 8; ++i) {
    search.push_back(K({i}));
    search.push_back(K({i, ""}));
    search.push_back(K({i, 1}));
    search.push_back(K({i, 2, ""}));
  }
  search.push_back(K({""}));
  search.push_back(Key{});
  ExpectAll(search);
}

TEST_F(TwoLevelTest, BackwardOrderNeverNamesTheSubscriptOfAKilledSeparator) {
  // The separators ^X(2,5) and ^X(5) were copied from nodes that have been
  // killed since: no node lies under ^X(2), and ^X(5) is gone.
  Build({{K({1}), K({1, 9})}, {K({3}), K({3, 1})}, {K({7}), K({9})}}, {K({2, 5}), K({5})});
  EXPECT_FALSE(Run(WalkKind::PreviousSubscript, K({2, 9})).has_value());
  EXPECT_FALSE(Run(WalkKind::PreviousSubscript, K({2, ""})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({2, 1})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({2, ""})).has_value());
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({6}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({5}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({7}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({3}))), Show(SubscriptKey(S(1))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({3}))), Show(SubscriptKey(S(7))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({5, ""}))), Show(K({3, 1})));
  std::vector<Key> search;
  for (int i = 0; i <= 10; ++i) {
    for (const Key& k : {K({i}), K({i, ""}), K({i, 5}), K({i, 9}), K({i, 5, ""})}) search.push_back(k);
  }
  ExpectAll(search);
}

TEST_F(TwoLevelTest, SeparatorsEqualToTheKeyAndDeepSeparators) {
  // Separators that are nodes, and separators in the middle of a subtree
  // (^X(2,5) splits ^X(2)'s children over two blocks).
  Build({{K({1}), K({2}), K({2, 1}), K({2, 4, 4})}, {K({2, 5}), K({2, 5, 1}), K({2, 8})}, {K({3}), K({3, "a"})}},
        {K({2, 5}), K({3})});
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2, 4}))), Show(SubscriptKey(S(5))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({2, 5}))), Show(SubscriptKey(S(4))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({2, ""}))), Show(SubscriptKey(S(8))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2, ""}))), Show(SubscriptKey(S(1))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({3}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({2, 4, 4}))), Show(K({2, 5})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({2, 5}))), Show(K({2, 4, 4})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({2, ""}))), Show(K({2, 8})));
  std::vector<Key> search;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 9; ++j) {
      for (const Key& k : {K({i}), K({i, ""}), K({i, j}), K({i, j, ""}), K({i, j, 4}), K({i, "a"})}) {
        search.push_back(k);
      }
    }
  }
  ExpectAll(search);
}

TEST_F(TwoLevelTest, EmptySubtreesArePassedBothWays) {
  // Children of 0 on both sides of the middle, and at the ends.
  Build({{}, {K({1}), K({2})}, {}, {}, {K({6}), K({6, 1})}, {}}, {K({1}), K({3}), K({4}), K({5}), K({7})}, true);
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2}))), Show(SubscriptKey(S(6))));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({2}))), Show(K({6})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({6}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({5, ""}))), Show(K({2})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({""}))), Show(SubscriptKey(S(6))));
  std::vector<Key> search;
  for (int i = 0; i <= 8; ++i) {
    for (const Key& k : {K({i}), K({i, ""}), K({i, 1}), K({i, 0})}) search.push_back(k);
  }
  ExpectAll(search);
}

TEST_F(TwoLevelTest, EmptyDataBlocksArePassedBothWays) {
  // The same with empty data blocks where the children of 0 were.
  Build({{}, {K({1}), K({2})}, {}, {}, {K({6}), K({6, 1})}, {}}, {K({1}), K({3}), K({4}), K({5}), K({7})}, false);
  std::vector<Key> search;
  for (int i = 0; i <= 8; ++i) {
    for (const Key& k : {K({i}), K({i, ""}), K({i, 1}), K({i, 0})}) search.push_back(k);
  }
  ExpectAll(search);
}

}  // namespace
}  // namespace orx
