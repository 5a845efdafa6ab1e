// tree_write_limit_test.cpp - SET into a global's B-tree at its limits and
// at scale: key limits, DBLIMIT when a split finds no free block, damaged
// blocks, the datafile checker's findings, and randomized runs checked
// against a model and the tree checker (also across reopening). The
// fixture is in tree_write_test_support.h.
#include "tree_write_test_support.h"

namespace orx::tree_testing {
namespace {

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
