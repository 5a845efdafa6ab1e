// tree_write_test.cpp - SET into a global's B-tree: record formats,
// long-string chains, splits and root growth, and the split of a block
// whose middle cannot take a large record. Key limits, DBLIMIT, damaged
// blocks, the datafile checker and randomized runs are in
// tree_write_limit_test.cpp; the fixture in tree_write_test_support.h.
#include "tree_write_test_support.h"

namespace orx::tree_testing {
namespace {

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

}  // namespace
}  // namespace orx::tree_testing
