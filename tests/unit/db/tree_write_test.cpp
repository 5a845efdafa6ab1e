// tree_write_test.cpp - SET into a global's B-tree: record formats, long-string
// chains, splits and root growth, the split of a block whose middle cannot
// take a large record, DBLIMIT, damaged blocks, and randomized runs checked
// against a model and the tree checker.
#include <functional>
#include <map>
#include <random>

#include "tree_test_support.h"

namespace orx::tree_testing {
namespace {

std::vector<uint8_t> Image(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}

class TreeWriteTest : public TreeTest {
 protected:
  // The blocks of the chain from first and their payload lengths.
  std::vector<std::pair<uint64_t, uint32_t>> Chain(uint64_t first) {
    std::vector<std::pair<uint64_t, uint32_t>> chain;
    uint64_t previous = 0;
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
  // The stored image of the value of node key in the data root of name.
  std::vector<uint8_t> StoredImage(const std::string& name, const Key& key) {
    for (const BlockRecord& r : ParseBlock(ReadBlock(Root(name, false))))
      if (r.key == key) return r.value;
    ADD_FAILURE() << "no record";
    return {};
  }
  // Checks the tree of name and the maps with its blocks as the only claims
  // besides the maps' own; answers the report.
  TreeReport ExpectSound(const std::vector<std::string>& names) {
    std::vector<BlockClaim> claims;
    TreeReport last;
    for (const std::string& name : names) {
      last = InspectTree(Root(name, false), TreeCheckOptions(), name);
      for (const std::string& f : last.findings) ADD_FAILURE() << name << ": " << f;
      claims.insert(claims.end(), last.claims.begin(), last.claims.end());
    }
    for (const std::string& f : MapFindings(claims, true)) ADD_FAILURE() << f;
    EXPECT_EQ(FixedBufferCount(), 0);
    return last;
  }
  // SetNode with raw key bytes (for keys the fixture's encoder would not
  // make), answering nothing.
  void SetRaw(const std::string& name, const std::vector<uint8_t>& key, int32_t count, const Sub& value) {
    StringStackGuard stack;
    const uint64_t root = Root(name, true);
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    SetNode(0, root, key.data(), count, n, PushSub(value),
            KeyHash(key.data(), static_cast<uint32_t>(key.size())), false);
  }
  // The tree checker's report on root after operation op of a randomized
  // run, each finding reported as a failure.
  TreeReport InspectAfter(uint64_t root, int op) {
    TreeReport report = InspectTree(root);
    for (const std::string& f : report.findings) ADD_FAILURE() << "op " << op << ": " << f;
    return report;
  }
  // Checks that the tree of name (its report) holds exactly the model's
  // nodes, in order, and that every one reads back its value.
  void ExpectMatchesModel(const TreeReport& report, const std::map<Key, std::string>& model,
                          const std::string& name) {
    ASSERT_EQ(report.keys.size(), model.size());
    size_t i = 0;
    for (const auto& [key, value] : model) {
      EXPECT_EQ(report.keys[i], key) << "node " << i;
      EXPECT_EQ(Get(name, key), value) << "node " << i;
      ++i;
    }
  }
};

// ---------------------------------------------------------------------------
// Record format.

TEST_F(TreeWriteTest, FirstSetOnAnEmptyRootWritesOneWholeRecord) {
  const std::vector<std::vector<Sub>> keys = {{}, {1}, {"a", 2.5, -3}, {"abc", "abd", "abe"}};
  std::vector<std::string> names;
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "First" + std::to_string(i);
    names.push_back(name);
    const Key key = EncodeKey(keys[i]);
    EXPECT_FALSE(Set(name, key, "v").has_value());
    const std::vector<uint8_t> root = ReadBlock(Root(name, false));
    EXPECT_EQ(BlockTypeWord(root.data()), 5u);
    const std::vector<BlockRecord> records = ParseBlock(root);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].p, 0);
    EXPECT_EQ(records[0].o, key.count);
    EXPECT_EQ(records[0].key, key);
    EXPECT_EQ(records[0].hash, key.hash());
    EXPECT_EQ(records[0].value, Image({1, 0, 'v'}));
    // used = header + whole key + value image.
    EXPECT_EQ(LoadU16(&root[6]), 6 + key.bytes.size() + 3);
    EXPECT_EQ(LoadU16(&root[6]), records[0].size);
    EXPECT_EQ(root[8], name.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&root[9]), name.size()), name);
    EXPECT_EQ(Get(name, key), "v");
  }
  const TreeReport report = ExpectSound(names);
  EXPECT_EQ(report.dataBlocks, 1u);
  EXPECT_EQ(report.indexBlocks, 0u);
}

TEST_F(TreeWriteTest, ValuesAreStoredAsTheirImages) {
  struct Case {
    Sub value;
    std::vector<uint8_t> image;
    const char* text;
  };
  const std::vector<Case> cases = {
      {5, Image({0xFF, 0xFF, 5, 0, 0, 0}), "5"},
      {-7, Image({0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF}), "-7"},
      {int64_t{5000000000}, Image({0xFE, 0xFF, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0}), "5000000000"},
      {2.5, Image({0xFD, 0xFF, 0, 0, 0, 0, 0, 0, 4, 0x40}), "2.5"},
      {"", Image({0, 0}), ""},
      {"abc", Image({3, 0, 'a', 'b', 'c'}), "abc"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Key key = EncodeKey({static_cast<int>(i)});
    Set("Images", key, cases[i].value);
    EXPECT_EQ(StoredImage("Images", key), cases[i].image);
    EXPECT_EQ(Get("Images", key), cases[i].text);
  }
  // A string of 2,048 bytes is inline; 2,049 bytes take the long form.
  const std::string inline2048 = Pattern(2048, 1);
  const std::string long2049 = Pattern(2049, 2);
  Set("Images", EncodeKey({"in"}), inline2048);
  Set("Images", EncodeKey({"out"}), long2049);
  const std::vector<uint8_t> in = StoredImage("Images", EncodeKey({"in"}));
  ASSERT_EQ(in.size(), 2050u);
  EXPECT_EQ(LoadU16(in.data()), 2048u);
  const std::vector<uint8_t> out = StoredImage("Images", EncodeKey({"out"}));
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(LoadU16(out.data()), 0xFFF9u);
  EXPECT_EQ(Get("Images", EncodeKey({"in"})), inline2048);
  EXPECT_EQ(Get("Images", EncodeKey({"out"})), long2049);
  ExpectSound({"Images"});
}

// Records with shared leading subscripts store only what differs from the
// last whole key before them.
TEST_F(TreeWriteTest, RecordsAreCompressedAgainstTheLastWholeKey) {
  Set("Comp", EncodeKey({"a", 1, 1}), "x");
  Set("Comp", EncodeKey({"a", 1, 2}), "x");
  Set("Comp", EncodeKey({"a", 2}), "x");
  Set("Comp", EncodeKey({"b"}), "x");
  Set("Comp", EncodeKey({"b", 5}), "x");
  Set("Comp", EncodeKey({"a"}), "x");  // before every record: whole
  const std::vector<BlockRecord> records = ParseBlock(ReadBlock(Root("Comp", false)));
  ASSERT_EQ(records.size(), 6u);
  const std::vector<std::pair<int, int>> po = {{0, 1}, {0, 3}, {2, 1}, {1, 1}, {0, 1}, {1, 1}};
  for (size_t i = 0; i < po.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].p, po[i].first);
    EXPECT_EQ(records[i].o, po[i].second);
  }
  EXPECT_EQ(records[0].key, EncodeKey({"a"}));
  EXPECT_EQ(records[2].key, EncodeKey({"a", 1, 2}));
  EXPECT_EQ(records[5].key, EncodeKey({"b", 5}));
  ExpectSound({"Comp"});
}

// ---------------------------------------------------------------------------
// Long strings.

TEST_F(TreeWriteTest, LongStringsTakeChainsOfFullBlocks) {
  struct Case {
    size_t length;
    std::vector<uint32_t> payloads;  // empty: inline
  };
  const std::vector<Case> cases = {
      {2048, {}},         {2049, {2049}},           {8168, {8168}},
      {8169, {8168, 1}},  {16336, {8168, 8168}},    {20000, {8168, 8168, 3664}},
      {32767, {8168, 8168, 8168, 8168, 95}},
  };
  uint32_t blocks = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].length);
    const Key key = EncodeKey({static_cast<int>(i)});
    const std::string value = Pattern(cases[i].length, static_cast<uint32_t>(i));
    Set("Long", key, value);
    EXPECT_EQ(Get("Long", key), value);
    const std::vector<uint8_t> image = StoredImage("Long", key);
    if (cases[i].payloads.empty()) {
      EXPECT_EQ(image.size(), cases[i].length + 2);
      continue;
    }
    ASSERT_EQ(image.size(), 10u);
    ASSERT_EQ(LoadU16(image.data()), 0xFFF9u);
    const auto chain = Chain(LoadU64(&image[2]));
    ASSERT_EQ(chain.size(), cases[i].payloads.size());
    for (size_t j = 0; j < chain.size(); ++j) {
      EXPECT_EQ(chain[j].second, cases[i].payloads[j]);
      EXPECT_EQ(MapEntryType(chain[j].first), 6u);
    }
    blocks += static_cast<uint32_t>(chain.size());
  }
  const TreeReport report = ExpectSound({"Long"});
  EXPECT_EQ(report.longStringBlocks, blocks);
}

TEST_F(TreeWriteTest, ReplacingValuesReusesGrowsAndFreesChains) {
  struct Case {
    Sub from;
    Sub to;
    size_t blocksBefore;
    size_t blocksAfter;
  };
  const std::vector<Case> cases = {
      {Pattern(3000, 1), "0123456789", 1, 0},      {Pattern(3000, 2), 5, 1, 0},
      {Pattern(20000, 3), Pattern(3000, 4), 3, 1}, {Pattern(3000, 5), Pattern(20000, 6), 1, 3},
      {Pattern(32767, 7), Pattern(2049, 8), 5, 1}, {Pattern(20000, 9), Pattern(20001, 10), 3, 3},
      {"short", Pattern(20000, 11), 0, 3},         {Pattern(2500, 12), 2.5, 1, 0},
      {5, "", 0, 0},                               {"", Pattern(2048, 13), 0, 0},
      {Pattern(2048, 14), "x", 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "Rep" + std::to_string(i);
    const Key left = EncodeKey({"n", 1});
    const Key key = EncodeKey({"n", 2});
    const Key right = EncodeKey({"n", 3});
    Set(name, left, "left");
    Set(name, key, cases[i].from);
    Set(name, right, "right");
    const std::vector<uint8_t> before = StoredImage(name, key);
    std::vector<std::pair<uint64_t, uint32_t>> oldChain;
    if (LoadU16(before.data()) == 0xFFF9) oldChain = Chain(LoadU64(&before[2]));
    ASSERT_EQ(oldChain.size(), cases[i].blocksBefore);

    std::string fromText;
    {
      StringStackGuard stack;
      fromText = ValueString(PushSub(cases[i].from));
    }
    EXPECT_EQ(Set(name, key, cases[i].to, true), fromText);

    const std::vector<uint8_t> after = StoredImage(name, key);
    std::vector<std::pair<uint64_t, uint32_t>> newChain;
    if (LoadU16(after.data()) == 0xFFF9) newChain = Chain(LoadU64(&after[2]));
    EXPECT_EQ(newChain.size(), cases[i].blocksAfter);
    // A chain is written again from its first block; what it no longer needs
    // goes back to the maps.
    if (!oldChain.empty() && !newChain.empty()) {
      EXPECT_EQ(newChain[0].first, oldChain[0].first);
    }
    for (size_t j = 0; j < oldChain.size(); ++j) {
      const bool kept = j < newChain.size() && newChain[j].first == oldChain[j].first;
      EXPECT_EQ(MapEntryType(oldChain[j].first), kept ? 6u : 0u) << "old block " << j;
    }
    std::string toText;
    {
      StringStackGuard stack;
      toText = ValueString(PushSub(cases[i].to));
    }
    EXPECT_EQ(Get(name, key), toText);
    EXPECT_EQ(Get(name, left), "left");
    EXPECT_EQ(Get(name, right), "right");
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < cases.size(); ++i) names.push_back("Rep" + std::to_string(i));
  ExpectSound(names);
}

TEST_F(TreeWriteTest, WantOldAnswersThePreviousValueOrNothing) {
  const Key key = EncodeKey({"w"});
  EXPECT_FALSE(Set("Old", key, 1, true).has_value());
  EXPECT_EQ(Set("Old", key, "two", true), "1");
  EXPECT_FALSE(Set("Old", key, "three", false).has_value());
  const std::string big = Pattern(30000, 3);
  EXPECT_EQ(Set("Old", key, big, true), "three");
  EXPECT_EQ(Set("Old", key, 4.5, true), big);
  EXPECT_EQ(Get("Old", key), "4.5");
}

// ---------------------------------------------------------------------------
// Splits and root growth.

TEST_F(TreeWriteTest, RootSplitKeepsTheRootNumberAndRaisesTheHeight) {
  const uint64_t root = Root("Grow", true);
  const uint64_t map = root - root % kBlocksPerMegabyte;
  // The map's own modified flag (entry 0) is cleared to see the split set it.
  ChangeBlock(map, [](uint8_t* m) { m[block_layout::BlockMapEntryOffset(0) + 1] = 0; });
  std::vector<Key> keys;
  for (int i = 0; BlockTypeWord(ReadBlock(root).data()) == 5; ++i) {
    ASSERT_LT(i, 1000);
    keys.push_back(EncodeKey({"key", i}));
    Set("Grow", keys.back(), Pattern(100, static_cast<uint32_t>(i)));
  }
  EXPECT_EQ(Root("Grow", false), root);
  EXPECT_EQ(MapEntryType(root), 4u);
  EXPECT_EQ(BlockMapEntryModified(ReadBlock(map).data(), 0), 255u);

  const std::vector<uint8_t> image = ReadBlock(root);
  const std::vector<BlockRecord> separators = ParseBlock(image);
  ASSERT_EQ(separators.size(), 1u);
  EXPECT_EQ(separators[0].p, 0);
  EXPECT_EQ(LoadU16(&image[6]), 20 + separators[0].key.bytes.size());
  const uint64_t leftBlock = separators[0].child;
  const uint64_t rightBlock = LoadU64(&image[32 + LoadU16(&image[6])]);
  EXPECT_EQ(MapEntryType(leftBlock), 5u);
  EXPECT_EQ(MapEntryType(rightBlock), 5u);
  // The separator is the whole key of the right block's first record.
  const std::vector<BlockRecord> right = ParseBlock(ReadBlock(rightBlock));
  ASSERT_FALSE(right.empty());
  EXPECT_EQ(right[0].key, separators[0].key);
  EXPECT_EQ(right[0].p, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ReadBlock(rightBlock)[9]), 4), "Grow");

  const TreeReport report = ExpectSound({"Grow"});
  EXPECT_EQ(report.height, 2);
  EXPECT_EQ(report.dataBlocks, 2u);
  EXPECT_EQ(report.keys.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(Get("Grow", keys[i]), Pattern(100, static_cast<uint32_t>(i)));
}

TEST_F(TreeWriteTest, SeparatorBelowEveryRecordGoesFirstWithItsWholeKey) {
  // A two-level tree over ("a", 1000) ... ("a", 1999): its separators share
  // "a", so all but the first are compressed.
  for (int i = 1000; i < 2000; ++i) Set("Low", EncodeKey({"a", i}), Pattern(100, static_cast<uint32_t>(i)));
  const uint64_t root = Root("Low", false);
  std::vector<BlockRecord> before = ParseBlock(ReadBlock(root));
  ASSERT_GT(before.size(), 3u);
  ASSERT_EQ(before[0].p, 0);
  ASSERT_EQ(before[1].p, 1);
  // Keys below every key fill the first child until it splits below the
  // first separator.
  int i = 999;
  for (; ParseBlock(ReadBlock(root)).size() == before.size(); --i) {
    ASSERT_GT(i, 0);
    Set("Low", EncodeKey({"a", i}), Pattern(100, static_cast<uint32_t>(i)));
  }
  const std::vector<BlockRecord> after = ParseBlock(ReadBlock(root));
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_LT(after[0].key, before[0].key);
  EXPECT_EQ(after[0].p, 0);
  EXPECT_EQ(after[0].o, 2);
  // The old first separator keeps its whole key and its place in the order.
  EXPECT_EQ(after[1].key, before[0].key);
  EXPECT_EQ(after[1].p, 0);
  for (size_t j = 2; j < after.size(); ++j) EXPECT_EQ(after[j].key, before[j - 1].key);
  const TreeReport report = ExpectSound({"Low"});
  EXPECT_EQ(report.keys.size(), static_cast<size_t>(2000 - i - 1));
  for (int j = i + 1; j < 2000; ++j) EXPECT_EQ(Get("Low", EncodeKey({"a", j})), Pattern(100, static_cast<uint32_t>(j)));
}

// A key of 6 subscripts of 250 letters after a one-letter first one: 1,515
// bytes, never compressed against a neighbour with another first letter.
Key BigKey(const std::string& first, uint32_t seed) {
  std::vector<Sub> subs = {first};
  for (uint32_t i = 0; i < 6; ++i) subs.push_back(Pattern(250, seed * 10 + i));
  return EncodeKey(subs);
}

// The record being stored lands just after a large record that holds the
// middle of the block: the middle split would keep that record and the new
// one in the same half, which cannot hold both. The block splits at the new
// record's place instead, and the tree stays sound.
TEST_F(TreeWriteTest, LargeRecordNextToTheMiddleSplitsAtItsOwnPlace) {
  const uint64_t root = Root("Big", true);
  // About 2,000 bytes of small records ("a", i), then R ("b" ...) with a
  // 2,048-byte value holding the middle, then a small ("d").
  std::vector<std::pair<Key, std::string>> nodes;
  for (int i = 0; LoadU16(&ReadBlock(root)[6]) < 2000; ++i) {
    nodes.emplace_back(EncodeKey({"a", i}), Pattern(80, static_cast<uint32_t>(i)));
    Set("Big", nodes.back().first, nodes.back().second);
  }
  const uint32_t small = LoadU16(&ReadBlock(root)[6]);
  nodes.emplace_back(BigKey("b", 1), Pattern(2048, 100));
  Set("Big", nodes.back().first, nodes.back().second);
  nodes.emplace_back(EncodeKey({"d"}), Pattern(100, 101));
  Set("Big", nodes.back().first, nodes.back().second);
  ASSERT_EQ(BlockTypeWord(ReadBlock(root).data()), 5u);

  const std::vector<uint8_t> image = ReadBlock(root);
  const uint32_t used = LoadU16(&image[6]);
  const std::vector<BlockRecord> records = ParseBlock(image);
  const BlockRecord& r = records[records.size() - 2];
  const uint32_t x = 6 + static_cast<uint32_t>(BigKey("c", 2).bytes.size()) + 2050;
  // The preconditions that force the case: R holds the middle, the new record
  // goes between R and ("d"), and the half that keeps R cannot take it.
  ASSERT_LE(r.offset, 40 + used / 2);
  ASSERT_GT(r.offset + r.size, 40 + used / 2);
  ASSERT_GT(small + r.size + x + 2, 8152u);

  nodes.emplace_back(BigKey("c", 2), Pattern(2048, 102));
  Set("Big", nodes.back().first, nodes.back().second);

  const std::vector<BlockRecord> separators = ParseBlock(ReadBlock(root));
  ASSERT_EQ(separators.size(), 1u);
  EXPECT_EQ(separators[0].key, BigKey("c", 2));
  const std::vector<BlockRecord> left = ParseBlock(ReadBlock(separators[0].child));
  EXPECT_EQ(left.back().key, BigKey("b", 1));
  const TreeReport report = ExpectSound({"Big"});
  EXPECT_EQ(report.dataBlocks, 2u);
  for (const auto& [key, value] : nodes) EXPECT_EQ(Get("Big", key), value);
}

// ---------------------------------------------------------------------------
// Limits and errors.

TEST_F(TreeWriteTest, KeyLimits) {
  // 63 subscripts are stored; a 64th is refused.
  std::vector<Sub> subs;
  for (int i = 0; i < 63; ++i) subs.push_back(i);
  const Key longest = EncodeKey(subs);
  Set("Lim", longest, "63");
  EXPECT_EQ(Get("Lim", longest), "63");
  std::vector<uint8_t> bytes = longest.bytes;
  bytes.insert(bytes.end(), {3, 0x81, 0x41, 0x31});
  ExpectRaise([&] { SetRaw("Lim", bytes, 64, "x"); }, ZErrorCode::Database, place::KeyTooManySubscripts);

  // A key of more bytes than the tree takes (the global access layer never
  // makes one) is refused before anything changes.
  std::vector<Sub> wide;
  for (uint32_t i = 0; i < 8; ++i) wide.push_back(Pattern(250, i));
  const Key tooLong = EncodeKey(wide);
  ASSERT_GT(tooLong.bytes.size(), 2000u);
  const std::vector<uint8_t> rootBefore = ReadBlock(Root("Lim", false));
  ExpectRaise([&] { Set("Lim", tooLong, "x"); }, ZErrorCode::Subscript, place::SubscriptKeyTooLong);
  EXPECT_EQ(ReadBlock(Root("Lim", false)), rootBefore);
  wide.pop_back();
  wide.push_back("tail");
  const Key fits = EncodeKey(wide);
  ASSERT_LE(fits.bytes.size(), 2000u);
  Set("Lim", fits, Pattern(2048, 9));
  EXPECT_EQ(Get("Lim", fits), Pattern(2048, 9));
  ExpectSound({"Lim"});
}

class TreeLimitTest : public TreeWriteTest {
 protected:
  TreeLimitTest() { megabytes_ = 1; }

  // The datafile may not grow; every free block but `leave` is taken.
  std::vector<BlockHandle> TakeFreeBlocks(uint32_t leave) {
    Extent& extent = GetDatabaseTable()->databases[0].extents[0];
    extent.maxSize = extent.currentSize.load();
    std::vector<BlockHandle> taken;
    SpinLockGuard lock(kDatabaseLock);
    while (HasFreeBlocks(0, leave + 1) == 1) {
      BlockHandle h;
      AllocateBlock(&h, BlockType::DataBlock);
      taken.push_back(h);
    }
    EXPECT_EQ(HasFreeBlocks(0, leave), 1);
    return taken;
  }
  void GiveBack(BlockHandle h) {
    SpinLockGuard lock(kDatabaseLock);
    FreeBlock(&h);
  }
};

// A split needs a block at its level, one at every level above it and one
// for a root that splits: a data root needs two, and two more for the chain
// of a long string stored with it.
TEST_F(TreeLimitTest, SplitWithoutFreeBlocksRaisesDbLimitAndKeepsTheOldValue) {
  const uint64_t root = Root("Full", true);
  std::vector<Key> keys;
  for (int i = 0; LoadU16(&ReadBlock(root)[6]) < 7900; ++i) {
    keys.push_back(EncodeKey({"k", i}));
    Set("Full", keys.back(), Pattern(200, static_cast<uint32_t>(i)));
  }
  // Topped up with small records until not even a 19-byte append fits.
  for (int i = 0; LoadU16(&ReadBlock(root)[6]) + 14 <= 8152; ++i) Set("Full", EncodeKey({"m", i}), "");
  ASSERT_EQ(BlockTypeWord(ReadBlock(root).data()), 5u);
  ASSERT_GT(LoadU16(&ReadBlock(root)[6]) + 19, 8152);
  std::vector<BlockHandle> taken = TakeFreeBlocks(1);
  const std::vector<uint8_t> before = ReadBlock(root);

  struct Case {
    Key key;
    Sub value;
  };
  const std::vector<Case> cases = {
      {EncodeKey({"k", 3}), Pattern(2048, 1)},  // a replace that grows
      {EncodeKey({"j"}), Pattern(900, 2)},      // an insert
      {EncodeKey({"z"}), Pattern(5000, 3)},     // an append with a long string
  };
  auto expectRefused = [&](const Case& c) {
    ExpectRaise([&] { Set("Full", c.key, c.value); }, ZErrorCode::DbLimit, place::SplitNoFreeBlocks);
    EXPECT_EQ(FixedBufferCount(), 0);
    EXPECT_EQ(ReadBlock(root), before);
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    expectRefused(cases[i]);
  }
  EXPECT_EQ(Get("Full", EncodeKey({"k", 3})), Pattern(200, 3));
  EXPECT_FALSE(Get("Full", EncodeKey({"j"})).has_value());
  EXPECT_FALSE(Get("Full", EncodeKey({"z"})).has_value());

  // With two free blocks a split of the root goes through, but not one that
  // also needs a long-string block.
  GiveBack(taken.back());
  taken.pop_back();
  expectRefused(cases[2]);
  Set("Full", cases[0].key, cases[0].value);
  EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 4u);
  EXPECT_EQ(Get("Full", cases[0].key), Pattern(2048, 1));
  for (size_t i = 4; i < keys.size(); ++i) EXPECT_EQ(Get("Full", keys[i]), Pattern(200, static_cast<uint32_t>(i)));

  const TreeReport report = InspectTree(root);
  for (const std::string& f : report.findings) ADD_FAILURE() << f;
  EXPECT_EQ(report.height, 2);
  std::vector<BlockClaim> claims = report.claims;
  for (const BlockHandle& h : taken) claims.push_back({h.blockNumber, BlockType::DataBlock, "taken"});
  for (const std::string& f : MapFindings(claims, true)) ADD_FAILURE() << f;
}

TEST_F(TreeWriteTest, DamagedBlocksRaiseTheirErrors) {
  // A block of another type where the tree expects index or data.
  const std::vector<BlockType> types = {BlockType::Free, BlockType::BlockMap, BlockType::DirectoryBlock,
                                        BlockType::LongStringBlock};
  for (BlockType type : types) {
    SCOPED_TRACE(static_cast<int>(type));
    const std::string name = "T" + std::to_string(static_cast<int>(type));
    Set(name, EncodeKey({1}), "one");
    const uint64_t root = Root(name, false);
    ChangeBlock(root, [type](uint8_t* b) { SetBlockTypeWord(b, type); });
    ExpectRaise([&] { Set(name, EncodeKey({2}), "two"); }, ZErrorCode::Database, place::InsertRecordBadBlock);
    EXPECT_EQ(FixedBufferCount(), 0);
  }

  // A two-level tree to damage.
  auto build = [&](const std::string& name) {
    for (int i = 0; BlockTypeWord(ReadBlock(Root(name, true)).data()) == 5; ++i)
      Set(name, EncodeKey({i}), Pattern(300, static_cast<uint32_t>(i)));
    return Root(name, false);
  };
  // An index record whose key would reach past the used area.
  {
    const uint64_t root = build("PastUsed");
    ChangeBlock(root, [](uint8_t* b) { StoreU16(b + 40 + 8, 8000); });
    ExpectRaise([&] { Set("PastUsed", EncodeKey({1}), "x"); }, ZErrorCode::Database,
                place::InsertIndexRecordPastUsedArea);
    // The same after reads met the damage (and tried to build the block's
    // record directory): the insertion reports it at its own place.
    for (int i = 0; i < 2; ++i) {
      ExpectRaise([&] { Get("PastUsed", EncodeKey({1})); }, ZErrorCode::Database, place::TreeBlockDamaged);
    }
    ExpectRaise([&] { Set("PastUsed", EncodeKey({1}), "x"); }, ZErrorCode::Database,
                place::InsertIndexRecordPastUsedArea);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
  // A data record whose length reaches past the used area.
  {
    const uint64_t root = build("BadRecord");
    const uint64_t leaf = ParseBlock(ReadBlock(root))[0].child;
    ChangeBlock(leaf, [](uint8_t* b) { StoreU16(b + 40, 9000); });
    const std::vector<uint8_t> before = ReadBlock(leaf);
    ExpectRaise([&] { Set("BadRecord", EncodeKey({0}), "x"); }, ZErrorCode::Database, place::TreeBlockDamaged);
    EXPECT_EQ(ReadBlock(leaf), before);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
  // A child pointer back to the root: a cycle, refused rather than followed.
  {
    const uint64_t root = build("Cycle");
    ChangeBlock(root, [root](uint8_t* b) { StoreU64(b + 40, root); });
    ExpectRaise([&] { Set("Cycle", EncodeKey({0}), "x"); }, ZErrorCode::Database, place::TreeBlockDamaged);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
  // A child 0.
  {
    const uint64_t root = build("Zero");
    ChangeBlock(root, [](uint8_t* b) { StoreU64(b + 40, 0); });
    ExpectRaise([&] { Set("Zero", EncodeKey({0}), "x"); }, ZErrorCode::Database, place::TreeBlockDamaged);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
  // A long string whose chain runs into a block of another type: the value
  // is not replaced and nothing is freed.
  {
    const Key key = EncodeKey({"s"});
    Set("Chain", key, Pattern(20000, 5));
    const std::vector<uint8_t> image = StoredImage("Chain", key);
    const auto chain = Chain(LoadU64(&image[2]));
    ASSERT_EQ(chain.size(), 3u);
    ChangeBlock(chain[1].first, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DataBlock); });
    ExpectRaise([&] { Set("Chain", key, "short"); }, ZErrorCode::Database, place::LongStringBadBlock);
    ExpectRaise([&] { Set("Chain", key, Pattern(3000, 6)); }, ZErrorCode::Database, place::LongStringBadBlock);
    EXPECT_EQ(StoredImage("Chain", key), image);
    for (const auto& [block, payload] : chain) EXPECT_EQ(MapEntryType(block), 6u);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
  // A chain that comes back on itself is refused before anything changes.
  {
    const Key key = EncodeKey({"c"});
    Set("Loop", key, Pattern(20000, 7));
    const std::vector<uint8_t> image = StoredImage("Loop", key);
    const auto chain = Chain(LoadU64(&image[2]));
    ASSERT_EQ(chain.size(), 3u);
    ChangeBlock(chain[2].first, [&](uint8_t* b) { StoreU64(b + 14, chain[0].first); });
    ExpectRaise([&] { Set("Loop", key, 5); }, ZErrorCode::Database, place::LongStringTooLong);
    ExpectRaise([&] { Set("Loop", key, Pattern(9000, 8)); }, ZErrorCode::Database, place::LongStringTooLong);
    EXPECT_EQ(StoredImage("Loop", key), image);
    for (const auto& [block, payload] : chain) EXPECT_EQ(MapEntryType(block), 6u);
    EXPECT_EQ(FixedBufferCount(), 0);
  }
}

// ---------------------------------------------------------------------------
// The datafile checker finds each way a block can lose or gain an owner.

TEST_F(TreeWriteTest, DatafileCheckerFindsEveryOwnershipFault) {
  // ^A: an index root over data blocks, and a long string; ^B: one block.
  for (int i = 0; BlockTypeWord(ReadBlock(Root("A", true)).data()) == 5; ++i)
    Set("A", EncodeKey({i}), Pattern(300, static_cast<uint32_t>(i)));
  Set("A", EncodeKey({"long"}), Pattern(5000, 1));
  Set("B", EncodeKey({1}), "b");
  const uint64_t a = Root("A", false);
  const uint64_t b = Root("B", false);
  const uint64_t leaf = ParseBlock(ReadBlock(a))[0].child;
  const DatafileReport sound = CheckDatafile();
  ASSERT_TRUE(sound.findings.empty()) << sound.findings.front();
  EXPECT_EQ(sound.roots, (std::map<std::string, uint64_t>{{"A", a}, {"B", b}}));
  EXPECT_EQ(sound.directoryBlocks, 1u);

  struct Case {
    const char* what;
    uint64_t block;  // the block changed (and put back afterwards)
    std::function<void(uint8_t*)> change;
    std::string expected;  // in one of the findings
  };
  const map_image::MapPlace leafMap = map_image::MapPlaceOf(leaf);
  const std::vector<Case> cases = {
      {"a tree block marked free", leafMap.blockMap,
       [&](uint8_t* m) { SetBlockMapEntryType(m, leafMap.entry, BlockType::Free); },
       "claims block " + std::to_string(leaf) + ", which its map shows free"},
      {"a block owned by two trees (and the one it replaced leaked)", a,
       [&](uint8_t* r) { StoreU64(r + 40, b); }, "block " + std::to_string(b) + " is claimed by"},
      {"a leaked block", leafMap.blockMap,
       [&](uint8_t* m) { SetBlockMapEntryType(m, 120, BlockType::DataBlock); },
       "block 120 has type 5 in its map but no owner claims it"},
      {"a directory chain that runs into a data block", kDirectoryHeadBlock,
       [&](uint8_t* d) { StoreU64(d + directory_layout::kNextOffset, leaf); },
       "directory block " + std::to_string(leaf) + ": type 5"},
      {"a directory name out of order", kDirectoryHeadBlock,
       [&](uint8_t* d) { d[directory_layout::EntryOffset(1) + directory_layout::kNameOffset] = '0'; },
       "name 0 not above the one before it, A"},
  };
  ASSERT_EQ(MapEntryType(120), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> before = ReadBlock(c.block);
    ChangeBlock(c.block, c.change);
    const std::vector<std::string> found = CheckDatafile().findings;
    ChangeBlock(c.block, [&](uint8_t* image) { std::memcpy(image, before.data(), kBlockSize); });
    bool seen = false;
    std::string all;
    for (const std::string& f : found) {
      seen = seen || f.find(c.expected) != std::string::npos;
      all += f + "\n";
    }
    EXPECT_TRUE(seen) << "expected: " << c.expected << "\nfound:\n" << all;
    const DatafileReport again = CheckDatafile();
    EXPECT_TRUE(again.findings.empty()) << again.findings.front();
  }
}

// ---------------------------------------------------------------------------
// Randomized runs against a model.

TEST_F(TreeWriteTest, RandomSetsKeepTheTreeSound) {
  const uint32_t seed = 20241217;
  RecordProperty("seed", static_cast<int>(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  std::map<Key, std::string> model;
  const uint64_t root = Root("Rnd", true);
  for (int op = 0; op < 20000; ++op) {
    std::vector<Sub> subs;
    const uint32_t depth = pick(4);
    static const char* firsts[] = {"acct", "bal", "c", "zz"};
    if (pick(3) == 0) {
      subs.push_back(static_cast<int>(pick(50)) - 10);
    } else {
      subs.push_back(firsts[pick(4)]);
    }
    for (uint32_t d = 0; d < depth; ++d) {
      switch (pick(3)) {
        case 0: subs.push_back(static_cast<int>(pick(3000))); break;
        case 1: subs.push_back(Pattern(1 + pick(12), pick(400))); break;
        default: subs.push_back(static_cast<double>(pick(1000)) / 8.0); break;
      }
    }
    const Key key = EncodeKey(subs);
    Sub value = 0;
    std::string text;
    const uint32_t kind = pick(100);
    if (kind < 60) {
      text = Pattern(pick(60), static_cast<uint32_t>(op));
      value = text;
    } else if (kind < 75) {
      const int number = static_cast<int>(pick(2000000)) - 1000000;
      value = number;
      text = std::to_string(number);
    } else if (kind < 97) {
      text = Pattern(200 + pick(1849), static_cast<uint32_t>(op));
      value = text;
    } else {
      text = Pattern(2049 + pick(30719), static_cast<uint32_t>(op));
      value = text;
    }
    const auto old = model.find(key);
    const std::optional<std::string> expected =
        old == model.end() ? std::nullopt : std::optional<std::string>(old->second);
    ASSERT_EQ(Set("Rnd", key, value, true), expected) << "op " << op;
    model[key] = text;
    if (op % 5000 == 4999) {
      ASSERT_TRUE(InspectAfter(root, op).findings.empty());
    }
  }
  const TreeReport report = ExpectSound({"Rnd"});
  EXPECT_GE(report.height, 3);
  ExpectMatchesModel(report, model, "Rnd");
}

// Keys of about 1,000 bytes make index records large: an index block holds
// a few of them, so the tree grows several levels and index blocks split
// often, at every level.
TEST_F(TreeWriteTest, RandomLongKeysGrowSeveralLevels) {
  const uint32_t seed = 77;
  RecordProperty("seed", static_cast<int>(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<Key, std::string> model;
  for (int op = 0; op < 2500; ++op) {
    const uint32_t n = static_cast<uint32_t>(random() % 100000);
    const Key key = EncodeKey({static_cast<int>(n % 40), Pattern(250, n), Pattern(250, n + 1),
                               Pattern(240, n + 2) + std::to_string(n), static_cast<int>(n % 13)});
    const std::string value = Pattern(10 + n % 150, n);
    Set("Wide", key, value);
    model[key] = value;
  }
  const TreeReport report = ExpectSound({"Wide"});
  EXPECT_GE(report.height, 4);
  ExpectMatchesModel(report, model, "Wide");
}

// Records near half a block, inserted and replaced in random order, with the
// checker after every SET: no record overflows whatever the neighbours.
TEST_F(TreeWriteTest, RandomLargeRecordsNeverOverflow) {
  const uint32_t seed = 4242;
  RecordProperty("seed", static_cast<int>(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<Key, std::string> model;
  std::vector<Key> known;
  const uint64_t root = Root("Large", true);
  for (int op = 0; op < 700; ++op) {
    Key key;
    if (!known.empty() && random() % 4 == 0) {
      key = known[random() % known.size()];
    } else {
      std::vector<Sub> subs = {std::string(1, static_cast<char>('a' + random() % 6))};
      const uint32_t parts = 1 + random() % 7;
      for (uint32_t i = 0; i < parts; ++i) subs.push_back(Pattern(1 + random() % 250, static_cast<uint32_t>(random())));
      key = EncodeKey(subs);
      if (key.bytes.size() > 1800) continue;
      known.push_back(key);
    }
    const size_t length = random() % 3 == 0 ? random() % 100 : 1500 + random() % 549;
    const std::string value = Pattern(length, static_cast<uint32_t>(op));
    Set("Large", key, value);
    model[key] = value;
    ASSERT_TRUE(InspectAfter(root, op).findings.empty());
  }
  const TreeReport report = ExpectSound({"Large"});
  ExpectMatchesModel(report, model, "Large");
}

// Everything a SET changes reaches the datafile: with the write daemon
// running, the datafile opened again holds the same tree (a block changed
// but released unchanged would come back stale).
class TreeDurableTest : public TreeWriteTest {
 protected:
  TreeDurableTest() { runWriteDaemon_ = true; }
};

TEST_F(TreeDurableTest, TreesSurviveReopening) {
  const uint32_t seed = 99;
  RecordProperty("seed", static_cast<int>(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<Key, std::string> model;
  for (int op = 0; op < 4000; ++op) {
    const Key key = EncodeKey({"d", static_cast<int>(random() % 1500), Pattern(random() % 20, op % 50)});
    const uint32_t kind = random() % 10;
    const size_t length = kind == 0 ? 2049 + random() % 20000 : kind < 3 ? 500 + random() % 1500 : random() % 40;
    const std::string value = Pattern(length, static_cast<uint32_t>(op));
    Set("Dur", key, value);
    model[key] = value;
    // Reopening writes everything and starts from clean blocks, so every
    // later change must list its block again to reach the datafile.
    if (op % 1000 == 999) {
      Reopen();
      const TreeReport report = InspectAfter(Root("Dur", false), op);
      ASSERT_TRUE(report.findings.empty());
      ASSERT_EQ(report.keys.size(), model.size());
    }
  }
  const uint64_t root = Root("Dur", false);
  const TreeReport before = InspectTree(root);
  ASSERT_TRUE(before.findings.empty());
  ASSERT_GE(before.height, 2);
  Reopen();
  EXPECT_EQ(Root("Dur", false), root);
  EXPECT_EQ(MapEntryType(root), 4u);
  const TreeReport after = ExpectSound({"Dur"});
  EXPECT_EQ(after.keys, before.keys);
  ExpectMatchesModel(after, model, "Dur");
}

}  // namespace
}  // namespace orx::tree_testing
