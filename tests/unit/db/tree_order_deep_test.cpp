// tree_order_deep_test.cpp - $ORDER and $QUERY over deep trees: random
// trees of chosen block sizes built from a key set and checked walk by walk
// against the model, keys beyond the subscript limit, blocks of another
// type, damaged records and index blocks, cycles, and trees that SetNode
// grew (with killed separators). The helpers are in
// tree_order_test_support.h.
//
// Seeds are printed; ORX_TREE_ORDER_SEED=n replays a run.
#include "tree_order_test_support.h"

namespace orx {
namespace {

using namespace tree_order_testing;

// ---------------------------------------------------------------------------
// Deep random trees built by hand.

// The shapes: data blocks of at most maxLeaf keys, index blocks of at most
// maxFan children.
struct Shape {
  uint32_t maxLeaf, maxFan;
};

class RandomShapeTest : public TreeOrderTest, public ::testing::WithParamInterface<Shape> {
 protected:

  struct Span {
    uint64_t block;  // 0: an empty subtree
    Key low;         // the first key of its range (live or killed)
  };

  // Builds a tree over `all` (ascending): data blocks of 1 to maxLeaf keys
  // each (killed keys take a place in the ranges but no record), index
  // blocks of 2 to maxFan children, separators = the first key of each
  // child's range. A range without a live key becomes a child of 0 or an
  // empty data block.
  void Build(const std::vector<Key>& all, const std::vector<bool>& live, std::mt19937_64& rng, uint32_t maxLeaf,
             uint32_t maxFan) {
    std::vector<Span> level;
    for (size_t i = 0; i < all.size();) {
      const size_t n = std::min<size_t>(1 + rng() % maxLeaf, all.size() - i);
      std::vector<Key> keys;
      for (size_t j = i; j < i + n; ++j) {
        if (live[j]) keys.push_back(all[j]);
      }
      uint64_t block = 0;
      if (!keys.empty() || rng() % 2 == 0) block = Place(DataImage(keys));
      level.push_back({block, all[i]});
      i += n;
    }
    depth_ = 1;
    while (level.size() > 1) {
      std::vector<Span> up;
      for (size_t i = 0; i < level.size();) {
        size_t n = std::min<size_t>(2 + rng() % (maxFan - 1), level.size() - i);
        if (level.size() - i - n == 1) ++n;  // no index block with a single child
        std::vector<Separator> seps;
        for (size_t j = i; j + 1 < i + n; ++j) seps.push_back({level[j + 1].low, level[j].block});
        up.push_back({Place(IndexImage(seps, level[i + n - 1].block)), level[i].low});
        i += n;
      }
      level = up;
      ++depth_;
    }
    const Image top = level[0].block == 0 ? EmptyImage(BlockType::DataBlock) : ReadBlock(level[0].block);
    PlaceRoot(top);
  }
  int depth_ = 0;
};

TEST_P(RandomShapeTest, DeepTreesMatchTheModel) {
  const Shape shape = GetParam();
  std::mt19937_64 rng(Seed(20240611 + shape.maxLeaf * 100 + shape.maxFan));
  RandomKeys gen(rng);
  std::set<Key> drawn;
  while (drawn.size() < 1500) drawn.insert(K(gen.Subscripts()));
  drawn.insert(Key{});  // the global's own node
  const std::vector<Key> all(drawn.begin(), drawn.end());
  std::vector<bool> live(all.size());
  Model model;
  std::vector<Key> liveKeys;
  for (size_t i = 0; i < all.size(); ++i) {
    live[i] = gen.Pick(5) != 0;  // one in five was killed
    if (live[i]) {
      model.keys.insert(all[i]);
      liveKeys.push_back(all[i]);
    }
  }
  Build(all, live, rng, shape.maxLeaf, shape.maxFan);
  EXPECT_GE(depth_, 3);
  std::vector<Key> search = SearchKeys(liveKeys, gen, 1200);
  for (size_t i = 0; i < all.size(); i += 7) search.push_back(all[i]);  // killed ones and separators too
  for (const Key& k : search) ASSERT_TRUE(WalksMatch(model, k));
  // A whole walk forward and backward meets every node once, in order.
  std::vector<Key> forward;
  for (std::optional<Key> at = Run(WalkKind::NextNode, Key{}); at; at = Run(WalkKind::NextNode, *at)) {
    forward.push_back(*at);
  }
  std::vector<Key> expected;
  for (const Key& k : model.keys) {
    if (k.count > 0) expected.push_back(k);
  }
  EXPECT_EQ(forward.size(), expected.size());
  EXPECT_TRUE(forward == expected);
  std::vector<Key> backward;
  for (std::optional<Key> at = Run(WalkKind::PreviousNode, K({""})); at; at = Run(WalkKind::PreviousNode, *at)) {
    backward.push_back(*at);
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_TRUE(backward == std::vector<Key>(model.keys.begin(), model.keys.end()));
  ExpectNothingFixed();
}

// Blocks of a few records and index blocks of two to five children; then
// data blocks and index blocks big enough for the skip search.
INSTANTIATE_TEST_SUITE_P(Shapes, RandomShapeTest,
                         ::testing::Values(Shape{6, 5}, Shape{6, 3}, Shape{90, 5}, Shape{3, 60}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return "Leaf" + std::to_string(info.param.maxLeaf) + "Fan" +
                                  std::to_string(info.param.maxFan);
                         });

// ---------------------------------------------------------------------------
// Keys the walks refuse, damage they report.

TEST_F(TreeOrderTest, KeysWhoseParentHasMoreThan63SubscriptsAreRefused) {
  PlaceRoot(DataImage({K({1}), K({2})}));
  const uint64_t root = Root("X", false);
  for (int count : {65, 66, 80}) {
    const Key key = K(std::vector<Sub>(static_cast<size_t>(count), Sub(1)));
    for (WalkKind kind : kAllWalks) {
      SCOPED_TRACE(std::string(WalkName(kind)) + " with " + std::to_string(count));
      ExpectRaise([&] { RunOn(kind, root, key); }, ZErrorCode::Database, place::KeyTooManySubscripts);
    }
  }
  // 63 subscripts and an empty 64th (a step from a node of the deepest
  // level) are fine; so are 64 subscripts of which the parent has 63.
  for (bool emptyLast : {true, false}) {
    std::vector<Sub> subs(63, Sub(1));
    subs.push_back(emptyLast ? Sub("") : Sub(1));
    const Key key = K(subs);
    EXPECT_EQ(Show(Run(WalkKind::NextNode, key)), Show(K({2})));
    EXPECT_EQ(Show(Run(WalkKind::PreviousNode, key)), Show(K({1})));
    EXPECT_FALSE(Run(WalkKind::NextSubscript, key).has_value());
    EXPECT_FALSE(Run(WalkKind::PreviousSubscript, key).has_value());
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, BlocksOfAnotherTypeRaiseAtEachWalksPlace) {
  struct Case {
    WalkKind kind;
    ErrorPlace where;
  } cases[] = {
      {WalkKind::NextNode, place::NextNodeBadBlock},
      {WalkKind::PreviousNode, place::PreviousNodeBadBlock},
      {WalkKind::NextSubscript, place::NextSubscriptBadBlock},
      {WalkKind::PreviousSubscript, place::PreviousSubscriptBadBlock},
  };
  // A long-string block as a child of the root, on the path of every walk.
  Image longString(kBlockSize, 0);
  SetBlockTypeWord(longString.data(), BlockType::LongStringBlock);
  const uint64_t stray = Place(longString);
  const uint64_t left = Place(DataImage({K({1})}));
  const uint64_t root = PlaceRoot(IndexImage({{K({5}), left}}, stray));
  for (const Case& c : cases) {
    SCOPED_TRACE(WalkName(c.kind));
    ExpectRaise([&] { Run(c.kind, K({7})); }, ZErrorCode::Database, c.where);
    ExpectNothingFixed();
    // The root itself of the wrong type.
    ExpectRaise([&] { RunOn(c.kind, stray, K({7})); }, ZErrorCode::Database, c.where);
  }
  // The directory's head block and a block never written, named as children.
  for (uint64_t bad : {uint64_t{2}, NewBlock()}) {
    PutBlock(root, IndexImage({{K({5}), left}}, bad));
    for (const Case& c : cases) ExpectRaise([&] { Run(c.kind, K({7})); }, ZErrorCode::Database, c.where);
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, DamagedRecordsAreReportedWithoutACrash) {
  const std::vector<Key> keys = {K({1}), K({1, 2}), K({1, 3}), K({2, "abc"}), K({2, "abd", 1})};
  const Image good = DataImage(keys);
  const uint32_t second = RecordOffset(good, 1);
  const uint32_t fourth = RecordOffset(good, 3);
  ASSERT_GT(good[second + tl::kDataPrefixOffset], 0);  // ^X(1,2) is compressed
  struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
  } damages[] = {
      {"used beyond the record area", [](Image& b) { SetTreeBlockUsed(b.data(), tl::kRecordAreaSize + 1); }},
      {"used cuts a record", [&](Image& b) { SetTreeBlockUsed(b.data(), second - tl::kRecordsOffset + 3); }},
      {"record length past the end", [&](Image& b) { StoreU16(b.data() + second, 0xFFF0); }},
      {"record length inside its key", [&](Image& b) { StoreU16(b.data() + second, 1); }},
      {"first record compressed", [](Image& b) { b[tl::kRecordsOffset + tl::kDataPrefixOffset] = 1; }},
      {"prefix beyond the full key", [&](Image& b) { b[second + tl::kDataPrefixOffset] = 9; }},
      {"own count of 200", [&](Image& b) { b[fourth + tl::kDataOwnCountOffset] = 200; }},
      {"subscript past the record", [&](Image& b) { b[fourth + tl::kDataHeaderSize] = 250; }},
      {"bad stored value", [&](Image& b) {
         const uint32_t keyBytes = static_cast<uint32_t>(keys[3].bytes.size());
         StoreU16(b.data() + fourth + tl::kDataHeaderSize + keyBytes, 0x9000);
       }},
  };
  const Key searches[] = {K({2, "abd"}), K({3}), K({2, ""}), K({""}), K({2, "abc", ""})};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Image bad = good;
    d.apply(bad);
    PlaceRoot(bad);
    for (WalkKind kind : kAllWalks) {
      // Every one of these walks reads the damaged record.
      for (const Key& k : searches) {
        SCOPED_TRACE(std::string(WalkName(kind)) + " from " + Show(k));
        const bool forward = kind == WalkKind::NextNode || kind == WalkKind::NextSubscript;
        if (forward && k == K({""})) {
          // Answered by the first record: only damage to it is met.
          continue;
        }
        ExpectRaise([&] { Run(kind, k); }, ZErrorCode::Database, place::TreeBlockDamaged);
      }
    }
    ExpectNothingFixed();
  }
}

TEST_F(TreeOrderTest, DamageInALargeBlockIsFoundByTheSkipSearch) {
  // A block large enough for the skip search, whose records in the middle
  // are stepped over by their headers: a bad length there is still met.
  std::vector<Key> keys;
  for (int i = 0; i < 120; ++i) {
    keys.push_back(K({i}));
    keys.push_back(K({i, "child"}));
  }
  const Image good = DataImage(keys);
  ASSERT_GT(TreeBlockUsed(good.data()), 640 * 4);
  for (int victim : {101, 150}) {  // a compressed record, a full one
    SCOPED_TRACE("record " + std::to_string(victim));
    Image bad = good;
    StoreU16(bad.data() + RecordOffset(good, victim), 0xFFF0);
    PlaceRoot(bad);
    ExpectEveryWalkDamaged(K({200}));
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, DamagedIndexBlocksAreReported) {
  const uint64_t a = Place(DataImage({K({1}), K({2})}));
  const uint64_t b = Place(DataImage({K({5}), K({6})}));
  const uint64_t c = Place(DataImage({K({8}), K({9})}));
  const Image good = IndexImage({{K({5}), a}, {K({8}), b}}, c);
  const uint32_t second = RecordOffset(good, 1);
  struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
  } damages[] = {
      {"used below the trailing child", [](Image& b) { SetTreeBlockUsed(b.data(), 5); }},
      {"used beyond the record area", [](Image& b) { SetTreeBlockUsed(b.data(), 9000); }},
      {"key length past the end", [&](Image& b) { StoreU16(b.data() + second + tl::kIndexKeyLengthOffset, 8000); }},
      {"key length disagrees with the key", [&](Image& b) {
         StoreU16(b.data() + second + tl::kIndexKeyLengthOffset, 2);
       }},
      {"own count of 64", [&](Image& b) { b[second + tl::kIndexOwnCountOffset] = 64; }},
      {"first separator compressed", [](Image& b) { b[tl::kRecordsOffset + tl::kIndexPrefixOffset] = 1; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Image bad = good;
    d.apply(bad);
    PlaceRoot(bad);
    ExpectEveryWalkDamaged(K({9}));
    ExpectNothingFixed();
  }
}

TEST_F(TreeOrderTest, ASubscriptTooLongToHandBackIsDamage) {
  // A level-n subscript whose length byte (255) exceeds any EncodedSubscript
  // though the record holds its bytes: $ORDER must not copy 256 bytes into a
  // buffer of kMaxEncodedSubscript.
  Key longSub;
  longSub.count = 1;
  longSub.bytes.assign(256, 'a');
  longSub.bytes[0] = 255;
  longSub.bytes[1] = 0xFF;
  PlaceRoot(DataImage({K({1}), longSub}));
  ExpectRaise([&] { Run(WalkKind::NextSubscript, K({1})); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectRaise([&] { Run(WalkKind::PreviousSubscript, K({""})); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, CyclesAndEndlessEmptySubtreesEndInDamage) {
  // A root whose children point back at the root: the depth bound ends it.
  const uint64_t root = Root("X", true);
  PutBlock(root, IndexImage({{K({5}), root}, {K({8}), root}}, root));
  ExpectEveryWalkDamaged(K({6}));
  ExpectNothingFixed();
  // Three levels of 60 children each, every one of them the same empty
  // subtree: each walk would visit 60^3 blocks; the visit bound ends it.
  auto fanOut = [](uint64_t child) {
    std::vector<Separator> seps;
    for (int i = 0; i < 60; ++i) seps.push_back({K({i * 10}), child});
    return IndexImage(seps, child);
  };
  const uint64_t empty = Place(EmptyImage(BlockType::DataBlock));
  PutBlock(root, fanOut(Place(fanOut(Place(fanOut(empty))))));
  for (const Key& k : {K({295}), K({""})}) {
    SCOPED_TRACE("from " + Show(k));
    ExpectEveryWalkDamaged(k);
  }
  // Below the first separator as well: the child there holds separators far
  // past the range its parent gives it.
  ExpectEveryWalkDamaged(K({-1}));
  ExpectNothingFixed();
}

// ---------------------------------------------------------------------------
// Trees grown by SetNode.

class GrownTreeTest : public TreeOrderTest {
 protected:
  // False (and the test skipped) while SetNode is not built yet.
  bool SetNodeWorks() {
    try {
      Set("PROBE", K({1}), 1);
      return true;
    } catch (const mexception&) {
      if (GetErrorState().code == static_cast<int32_t>(ZErrorCode::Unimplemented)) return false;
      throw;
    }
  }
};

TEST_F(GrownTreeTest, RandomKeysMatchTheModelAtEveryLevel) {
  if (!SetNodeWorks()) GTEST_SKIP() << "SetNode is not built yet";
  std::mt19937_64 rng(Seed(77));
  RandomKeys gen(rng);
  Model model;
  std::vector<Key> inserted;
  for (int i = 0; i < 2500; ++i) {
    const Key k = K(gen.Subscripts());
    // Values of every kind, some long enough for long-string chains.
    const uint32_t kind = gen.Pick(20);
    if (kind == 0) {
      Set("X", k, std::string(2049 + gen.Pick(9000), 'q'));
    } else if (kind < 5) {
      Set("X", k, static_cast<int>(i));
    } else {
      Set("X", k, std::string(gen.Pick(30), 'v'));
    }
    model.keys.insert(k);
    inserted.push_back(k);
  }
  const Image root = ReadBlock(Root("X", false));
  EXPECT_EQ(BlockTypeWord(root.data()), static_cast<uint16_t>(BlockType::IndexBlock)) << "the tree did not grow";
  // $ORDER at every level of every other node, both ways, from the node's
  // ancestor at that level and from that ancestor's last subscript made
  // empty (the first and the last subscript of the level).
  int nodeNumber = 0;
  for (const Key& node : model.keys) {
    if (nodeNumber++ % 2 != 0) continue;
    for (int32_t level = 1; level <= node.count; ++level) {
      Key empty = Prefix(node, level - 1);
      empty.bytes.push_back(0);
      empty.count++;
      for (const Key& k : {Prefix(node, level), empty}) ASSERT_TRUE(WalksMatch(model, k, kOrderWalks));
    }
  }
  for (const Key& k : SearchKeys(inserted, gen, 1500)) ASSERT_TRUE(WalksMatch(model, k));
  const std::vector<Key> walked = Walk("X");
  std::vector<Key> expected;
  for (const Key& k : model.keys) {
    if (k.count > 0) expected.push_back(k);
  }
  EXPECT_TRUE(walked == expected);
  ExpectNothingFixed();
}

TEST_F(GrownTreeTest, KilledSeparatorsAreNotAnswers) {
  if (!SetNodeWorks()) GTEST_SKIP() << "SetNode is not built yet";
  // Enough nodes under each first subscript for the root to become an index
  // block whose separators name nodes ^X(i,j).
  Model model;
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 40; ++j) {
      const Key k = K({i, j});
      Set("X", k, std::string(20, 'w'));
      model.keys.insert(k);
    }
  }
  const uint64_t rootBlock = Root("X", false);
  const Image root = ReadBlock(rootBlock);
  ASSERT_EQ(BlockTypeWord(root.data()), static_cast<uint16_t>(BlockType::IndexBlock));
  // The first subscript of a separator in the middle of the root.
  TreeRecordWalk w(root.data(), rootBlock, BlockType::IndexBlock);
  int records = 0;
  for (; !w.Done(); w.Advance()) ++records;
  ASSERT_GE(records, 2);
  TreeRecordWalk again(root.data(), rootBlock, BlockType::IndexBlock);
  for (int i = 0; i < records / 2; ++i) again.Advance();
  uint8_t separator[kKeyBufferSize];
  int32_t count = 0;
  again.WholeKey(separator, &count);
  const Key sep = KeyFrom(separator, count);
  const std::vector<uint8_t> first = SubscriptAt(sep, 0);
  int32_t i = 0;
  {
    StringStackGuard stack;
    i = Int32Of(DecodeSubscript(first.data()));
  }
  // Kill every node under that first subscript (hand-made trees cover the
  // same ground while the kill code is not built).
  bool killed = false;
  try {
    Kill("X", {i});
    killed = true;
  } catch (const mexception&) {
    ASSERT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Unimplemented))
        << "the kill raised at " << GetErrorState().place;
  }
  if (!killed) GTEST_SKIP() << "the kill code is not built yet";
  // The separator stays in the root, naming a node that no longer exists.
  bool separatorStays = false;
  const Image rootAfter = ReadBlock(rootBlock);
  for (TreeRecordWalk w(rootAfter.data(), rootBlock, BlockType::IndexBlock); !w.Done(); w.Advance()) {
    int32_t n = 0;
    uint8_t key[kKeyBufferSize];
    w.WholeKey(key, &n);
    if (KeyFrom(key, n) == sep) separatorStays = true;
  }
  ASSERT_TRUE(separatorStays) << "the kill took the separator " << Show(sep) << " away";
  for (auto it = model.keys.begin(); it != model.keys.end();) {
    it = HasPrefix(*it, Prefix(sep, 1)) ? model.keys.erase(it) : std::next(it);
  }
  // The separator's first subscript no longer exists at level 1, nor does
  // any of its second-level subscripts.
  const Key after = K({i + 1});
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, after)), Show(model.Answer(WalkKind::PreviousSubscript, after)));
  std::vector<Key> search = {Prefix(sep, 1), sep, after};
  Key empty = Prefix(sep, 1);
  empty.bytes.push_back(0);
  empty.count++;
  search.push_back(empty);
  for (const Key& k : search) EXPECT_TRUE(WalksMatch(model, k));
  EXPECT_FALSE(Run(WalkKind::PreviousSubscript, empty).has_value());
  ExpectNothingFixed();
}

}  // namespace
}  // namespace orx
