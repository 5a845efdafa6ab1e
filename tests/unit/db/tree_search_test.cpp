// tree_search_test.cpp - finding nodes in a global's B-tree: empty roots,
// index separators, the skip search of large index blocks, the KeyHash
// filter, long strings read back, damaged blocks, $DATA and $INCREMENT.
#include <map>

#include "tree_test_support.h"

namespace orx::tree_testing {
namespace {

class TreeSearchTest : public TreeTest {
 protected:
  // Builds name with nodes (prefix, i) for i = 0, step, 2 step ... below
  // limit; answers the keys.
  std::vector<Key> Fill(const std::string& name, const std::string& prefix, int limit, int step, size_t size) {
    std::vector<Key> keys;
    for (int i = 0; i < limit; i += step) {
      keys.push_back(EncodeKey({prefix, i}));
      Set(name, keys.back(), Pattern(size, static_cast<uint32_t>(i)));
    }
    return keys;
  }
  // $INCREMENT through IncrementNode: the result's text.
  std::string Increment(const std::string& name, const std::vector<Sub>& subs, std::optional<Sub> by) {
    StringStackGuard stack;
    const uint64_t root = Root(name, true);
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    const ORXValue* increment = by ? PushSub(*by) : nullptr;
    return ValueString(IncrementNode(0, root, PushGlobalReference(name, subs), increment, n));
  }
  // $DATA with the value handed back.
  std::pair<int32_t, std::optional<std::string>> DataAndValue(const std::string& name,
                                                              const std::vector<Sub>& subs) {
    StringStackGuard stack;
    const uint64_t root = Root(name, false);
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    const ORXValue* value = reinterpret_cast<const ORXValue*>(&root);  // must be overwritten
    const int32_t d = Int32Of(NodeData(0, root, PushGlobalReference(name, subs), &value));
    if (value == nullptr) return {d, std::nullopt};
    return {d, ValueString(value)};
  }
};

TEST_F(TreeSearchTest, AnEmptyRootHoldsNothing) {
  const uint64_t root = Root("Empty", true);
  ASSERT_NE(root, 0u);
  EXPECT_EQ(LoadU16(&ReadBlock(root)[6]), 0u);
  for (const std::vector<Sub>& subs : std::vector<std::vector<Sub>>{{}, {1}, {"a", 2}, {""}}) {
    EXPECT_FALSE(Get("Empty", EncodeKey(subs)).has_value());
  }
  EXPECT_EQ(FixedBufferCount(), 0);
}

// Every node is found, and no key between, before, after, above or below
// them; with index blocks small enough for the plain search and large
// enough for the skip search (over 640 used bytes).
TEST_F(TreeSearchTest, FindsEveryNodeAndNothingElse) {
  struct Case {
    const char* name;
    int limit;
    bool largeIndex;
  };
  for (const Case& c : {Case{"Small", 400, false}, Case{"Large", 12000, true}}) {
    SCOPED_TRACE(c.name);
    const std::vector<Key> keys = Fill(c.name, "k", c.limit, 2, 60);
    const uint64_t root = Root(c.name, false);
    const std::vector<uint8_t> rootImage = ReadBlock(root);
    ASSERT_EQ(BlockTypeWord(rootImage.data()), 4u);
    if (c.largeIndex) {
      // The root and the index blocks below it are searched with the skip
      // search; their record counts are not multiples of seven.
      ASSERT_GT(LoadU16(&rootImage[6]), 640u);
    } else {
      ASSERT_LE(LoadU16(&rootImage[6]), 640u);
    }
    for (int i = 0; i < c.limit; ++i) {
      const std::optional<std::string> found = Get(c.name, EncodeKey({"k", i}));
      if (i % 2 == 0) {
        ASSERT_EQ(found, Pattern(60, static_cast<uint32_t>(i))) << i;
      } else {
        ASSERT_FALSE(found.has_value()) << i;
      }
    }
    for (const std::vector<Sub>& absent : std::vector<std::vector<Sub>>{
             {}, {"k"}, {"j"}, {"l"}, {"k", -1}, {"k", c.limit}, {"k", 2, 1}, {"k", 2.5}, {-5}, {"k", ""}}) {
      EXPECT_FALSE(Get(c.name, EncodeKey(absent)).has_value());
    }
    EXPECT_TRUE(InspectTree(root).findings.empty());
  }
  EXPECT_EQ(FixedBufferCount(), 0);
}

// A key equal to a separator lives in the separator's right-hand subtree
// (the first key of that subtree); the search goes there, not left.
TEST_F(TreeSearchTest, AKeyEqualToASeparatorIsFoundToItsRight) {
  Fill("Sep", "s", 3000, 1, 40);
  const uint64_t root = Root("Sep", false);
  const std::vector<uint8_t> image = ReadBlock(root);
  ASSERT_EQ(BlockTypeWord(image.data()), 4u);
  const std::vector<BlockRecord> separators = ParseBlock(image);
  ASSERT_GE(separators.size(), 3u);
  const uint64_t trailing = LoadU64(&image[32 + LoadU16(&image[6])]);
  for (size_t i = 0; i < separators.size(); ++i) {
    SCOPED_TRACE(i);
    const Key& key = separators[i].key;
    const uint64_t right = i + 1 < separators.size() ? separators[i + 1].child : trailing;
    // The right child starts with the separator's node as a whole key; the
    // left one does not hold it, so finding it proves the search went right.
    const std::vector<uint8_t> rightImage = ReadBlock(right);
    ASSERT_EQ(BlockTypeWord(rightImage.data()), 5u);
    ASSERT_EQ(rightImage[44], 0);
    EXPECT_EQ(std::vector<uint8_t>(rightImage.begin() + 46, rightImage.begin() + 46 + key.bytes.size()),
              key.bytes);
    int64_t i64 = 0;
    {
      StringStackGuard stack;
      i64 = IntegerOf(DecodeNumberSubscript(&key.bytes[3]));
    }
    EXPECT_EQ(Get("Sep", key), Pattern(40, static_cast<uint32_t>(i64)));
  }
  // Every key of a left child lies below its separator.
  EXPECT_TRUE(InspectTree(root).findings.empty());
  EXPECT_EQ(FixedBufferCount(), 0);
}

// Two keys with the same KeyHash in one data block are told apart by their
// bytes; a third key of that hash that was never set is not found.
TEST_F(TreeSearchTest, KeysWithTheSameKeyHashAreToldApart) {
  std::map<uint16_t, std::vector<Key>> byHash;
  std::vector<Key> same;
  for (int i = 0; same.empty(); ++i) {
    ASSERT_LT(i, 100000);
    const Key key = EncodeKey({"h", i});
    std::vector<Key>& bucket = byHash[key.hash()];
    bucket.push_back(key);
    if (bucket.size() == 3) same = bucket;
  }
  ASSERT_EQ(same[0].hash(), same[1].hash());
  ASSERT_EQ(same[0].hash(), same[2].hash());
  // Neighbours with other hashes, then the two of the same hash.
  for (int i = 0; i < 20; ++i) Set("Hash", EncodeKey({"g", i}), i);
  Set("Hash", same[0], "first");
  Set("Hash", same[1], "second");
  for (int i = 0; i < 20; ++i) Set("Hash", EncodeKey({"i", i}), i);
  ASSERT_EQ(BlockTypeWord(ReadBlock(Root("Hash", false)).data()), 5u);
  EXPECT_EQ(Get("Hash", same[0]), "first");
  EXPECT_EQ(Get("Hash", same[1]), "second");
  EXPECT_FALSE(Get("Hash", same[2]).has_value());
  EXPECT_EQ(Set("Hash", same[1], "2nd", true), "second");
  EXPECT_EQ(Get("Hash", same[0]), "first");
  EXPECT_TRUE(InspectTree(Root("Hash", false)).findings.empty());
}

// Values read back whole, inline or from their chains; reading a long string
// reserves the greatest string size on the stack, whatever its length.
TEST_F(TreeSearchTest, StoredValuesReadBackWhole) {
  const std::vector<size_t> lengths = {0, 1, 2047, 2048, 2049, 8168, 8169, 20000, 32767};
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(lengths[i]);
    const Key key = EncodeKey({static_cast<int>(i)});
    const std::string value = Pattern(lengths[i], static_cast<uint32_t>(i));
    Set("Values", key, value);
    StringStackGuard stack;
    EnsureCleanBuffers(kTreeChangeBlocks);
    const uint64_t root = Root("Values", false);
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.blockNumber = root;
    FixBlockHandle(h);
    const uint8_t* before = MarkStringStack();
    const ORXValue* v = FindNode(0, h, key.bytes.data(), key.count, key.hash());
    UnfixBlocks(&h, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v)), value);
    EXPECT_EQ(ValueBytes(v), before);
    const size_t reserved = static_cast<size_t>(MarkStringStack() - before);
    EXPECT_EQ(reserved, lengths[i] > 2048 ? 2u + 32767u : lengths[i] + 2);
  }
  for (const Sub& number : {Sub(7), Sub(int64_t{-9000000000}), Sub(-0.25)}) {
    Set("Values", EncodeKey({"n"}), number);
    StringStackGuard stack;
    EXPECT_EQ(Get("Values", EncodeKey({"n"})), ValueString(PushSub(number)));
  }
  EXPECT_EQ(FixedBufferCount(), 0);
}

// Damage met by a search is reported with its place; nothing stays fixed and
// nothing is followed for ever.
TEST_F(TreeSearchTest, DamageIsReportedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(uint64_t root)> plant;
    ZErrorCode code;
    ErrorPlace where;
  };
  // The key searched lies in the first data block; its value is a
  // 20,000-byte long string (three blocks).
  auto firstLeaf = [this](uint64_t root) { return ParseBlock(ReadBlock(root))[0].child; };
  auto chainOf = [&](uint64_t root) {
    const std::vector<uint8_t> leaf = ReadBlock(firstLeaf(root));
    std::vector<uint64_t> chain;
    for (uint64_t b = LoadU64(&ParseBlock(leaf)[0].value[2]); b != 0; b = LoadU64(&ReadBlock(b)[14]))
      chain.push_back(b);
    return chain;
  };
  const std::vector<Case> cases = {
      {"root of type 0", [&](uint64_t root) {
         ChangeBlock(root, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::Free); });
       }, ZErrorCode::Database, place::FindNodeBadBlock},
      {"root of type 3", [&](uint64_t root) {
         ChangeBlock(root, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DirectoryBlock); });
       }, ZErrorCode::Database, place::FindNodeBadBlock},
      {"child of type 6", [&](uint64_t root) {
         ChangeBlock(firstLeaf(root), [](uint8_t* b) { SetBlockTypeWord(b, BlockType::LongStringBlock); });
       }, ZErrorCode::Database, place::FindNodeBadBlock},
      {"child pointing at the group map", [&](uint64_t root) {
         ChangeBlock(root, [](uint8_t* b) { StoreU64(b + 40, kGroupMapIndex); });
       }, ZErrorCode::Database, place::FindNodeBadBlock},
      {"index record past the used area", [&](uint64_t root) {
         ChangeBlock(root, [](uint8_t* b) { StoreU16(b + 48, 9000); });
       }, ZErrorCode::Database, place::TreeBlockDamaged},
      {"data record of 200 subscripts", [&](uint64_t root) {
         ChangeBlock(firstLeaf(root), [](uint8_t* b) { b[45] = 200; });
       }, ZErrorCode::Database, place::TreeBlockDamaged},
      {"child pointing back at the root", [&](uint64_t root) {
         ChangeBlock(root, [root](uint8_t* b) { StoreU64(b + 40, root); });
       }, ZErrorCode::Database, place::TreeBlockDamaged},
      {"chain through a data block", [&](uint64_t root) {
         ChangeBlock(chainOf(root)[1], [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DataBlock); });
       }, ZErrorCode::Database, place::LongStringBadBlock},
      {"payload beyond the block", [&](uint64_t root) {
         ChangeBlock(chainOf(root)[2], [](uint8_t* b) { StoreU16(b + 22, 9000); });
       }, ZErrorCode::Database, place::TreeBlockDamaged},
      {"chain that comes back", [&](uint64_t root) {
         const std::vector<uint64_t> chain = chainOf(root);
         ChangeBlock(chain[2], [&](uint8_t* b) { StoreU64(b + 14, chain[0]); });
       }, ZErrorCode::Database, place::LongStringTooLong},
      {"empty blocks that come back", [&](uint64_t root) {
         const std::vector<uint64_t> chain = chainOf(root);
         for (uint64_t b : chain) ChangeBlock(b, [](uint8_t* p) { StoreU16(p + 22, 0); });
         ChangeBlock(chain[2], [&](uint8_t* b) { StoreU64(b + 14, chain[0]); });
       }, ZErrorCode::Database, place::LongStringTooLong},
      {"chain longer than 32,767 bytes", [&](uint64_t root) {
         const std::vector<uint64_t> chain = chainOf(root);
         // Three full blocks and a fourth and fifth: 5 x 8,168 bytes.
         for (uint64_t b : chain) ChangeBlock(b, [](uint8_t* p) { StoreU16(p + 22, 8168); });
         ChangeBlock(chain[2], [&](uint8_t* b) { StoreU64(b + 14, chain[1]); });
         ChangeBlock(chain[1], [&](uint8_t* b) { StoreU64(b + 14, chain[2]); });
       }, ZErrorCode::Database, place::LongStringTooLong},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = "Dmg" + std::to_string(i);
    const Key key = EncodeKey({"a", 0});
    Set(name, key, Pattern(20000, 1));
    for (int j = 1; BlockTypeWord(ReadBlock(Root(name, true)).data()) == 5; ++j)
      Set(name, EncodeKey({"a", j}), Pattern(300, static_cast<uint32_t>(j)));
    const uint64_t root = Root(name, false);
    ASSERT_EQ(Get(name, key), Pattern(20000, 1));
    cases[i].plant(root);
    ExpectRaise([&] { Get(name, key); }, cases[i].code, cases[i].where);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
}

// ---------------------------------------------------------------------------
// $DATA and $INCREMENT.

TEST_F(TreeSearchTest, DataTellsValueAndDescendants) {
  Set("D", EncodeKey({1}), 5);
  Set("D", EncodeKey({1, 2}), 6);
  Set("D", EncodeKey({3, 4}), "x");
  Set("D", EncodeKey({10}), 1);
  Set("D", EncodeKey({"s", ""}), "empty");
  struct Case {
    std::vector<Sub> subs;
    int32_t data;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {{}, 10, std::nullopt},    {{1}, 11, "5"},       {{1, 2}, 1, "6"},        {{1, 2, 3}, 0, std::nullopt},
      {{2}, 0, std::nullopt},    {{3}, 10, std::nullopt}, {{3, 4}, 1, "x"},     {{10}, 1, "1"},
      {{11}, 0, std::nullopt},   {{"s"}, 10, std::nullopt}, {{"s", ""}, 1, "empty"}, {{"t"}, 0, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(Data("D", c.subs), c.data);
    EXPECT_EQ(DataAndValue("D", c.subs), std::make_pair(c.data, c.value));
  }
  // ^Y(1) when only ^Y(10) exists: the next node is longer but not below it.
  Set("Y", EncodeKey({10}), 1);
  EXPECT_EQ(Data("Y", {1}), 0);
  // Across blocks: the descendant is the first node of the next data block.
  for (int i = 0; i < 400; ++i) Set("Z", EncodeKey({i, 1}), Pattern(100, static_cast<uint32_t>(i)));
  for (int i = 0; i < 400; ++i) ASSERT_EQ(Data("Z", {i}), 10) << i;
  EXPECT_EQ(FixedBufferCount(), 0);
}

TEST_F(TreeSearchTest, IncrementAddsTheNumericValues) {
  struct Case {
    std::optional<Sub> old;
    std::optional<Sub> by;
    const char* result;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "1"},  {std::nullopt, Sub(5), "5"},     {Sub(41), std::nullopt, "42"},
      {Sub("12abc"), Sub(1), "13"},       {Sub("abc"), std::nullopt, "1"}, {Sub(0.1), Sub(0.2), ".3"},
      {Sub(2147483647), Sub(1), "2147483648"}, {Sub("7"), Sub("-2.5"), "4.5"}, {Sub(-3), Sub("1E2"), "97"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<Sub> subs = {"i", static_cast<int>(i)};
    if (cases[i].old) Set("Inc", EncodeKey(subs), *cases[i].old);
    EXPECT_EQ(Increment("Inc", subs, cases[i].by), cases[i].result);
    EXPECT_EQ(Get("Inc", EncodeKey(subs)), cases[i].result);
  }
  // Increments that create nodes enough to split blocks.
  for (int i = 0; i < 3000; ++i) Increment("Many", {"n", i % 1500}, Sub(i));
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(Get("Many", EncodeKey({"n", i})), std::to_string(i + i + 1500)) << i;
  const uint64_t root = Root("Many", false);
  EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 4u);
  EXPECT_TRUE(InspectTree(root).findings.empty());
  EXPECT_EQ(FixedBufferCount(), 0);
}

}  // namespace
}  // namespace orx::tree_testing
