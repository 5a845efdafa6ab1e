// tree_split_failure_test.cpp - a SET whose split climbs every level of the
// tree is all or nothing. A failure met on the way up (the extension worker
// failing, Ctrl-Break while waiting for it, no buffer for a new block,
// damage in a block about to split) leaves every block of the tree as it
// was, every node readable with its value and no block allocated (the
// datafile checker: every block owned once or free); the same SET then goes
// through and leaves the tree a SET without failures leaves.
//
// The failures are met where they really arise: the allocation hook only
// picks which allocation of the split asks the extension worker for room;
// the worker's failure, the break flag, the exhausted cache and the damaged
// record do the rest.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_dev_con.h"
#include "tree_test_support.h"

namespace orx::tree_testing {
namespace {

// Keys of one shape: a counter and three strings of 250 bytes. Every key has
// the same length and none shares its first subscript with another, so
// every record stores its whole key and the room a split needs at each level
// (a separator is a whole key) is known before the SET.
Key UniformKey(int i) {
  char counter[16];
  std::snprintf(counter, sizeof counter, "k%06d", i);
  return EncodeKey({std::string(counter), Pattern(250, static_cast<uint32_t>(i)),
                    Pattern(250, static_cast<uint32_t>(i) + 1), Pattern(250, static_cast<uint32_t>(i) + 2)});
}
std::string UniformValue(int i) { return Pattern(300, static_cast<uint32_t>(i) * 7); }

using Model = std::map<Key, std::string>;

class SplitFailureTest : public TreeTest {
 protected:
  SplitFailureTest() {
    megabytes_ = 8;
    cacheBuffers_ = 512;
  }

  void TearDown() override {
    db_alloc_testing::SetAllocationHook(nullptr);
    SetBreakFlag(0);
    if (ThreadContext* c = CurrentThreadContext()) c->interruptible = 0;
    if (!worker_.joinable()) StartWorker();
    TreeTest::TearDown();
  }

  void StopWorker() {
    SetEventSlot(EventTable::ExtensionStop);
    worker_.join();
  }
  // A new worker thread opens the datafile on its first request.
  void StartWorker() { worker_ = std::thread([] { ExtensionWorkerLoop(); }); }

  // SetNode as the global access layer calls it, but without making room in
  // the cache first (the MEMORY cases leave it none on purpose).
  void SetDirect(const std::string& name, uint64_t root, const Key& key, const Sub& value) {
    StringStackGuard stack;
    SpinLockGuard lock(kDatabaseLock);
    const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    SetNode(0, root, key.data(), key.count, n, PushSub(value), key.hash(), false);
  }

  // Counts the allocations from now on; allocation number `failAt` (from 1)
  // runs `atFailure`, whose answer sends it to the extension worker first.
  std::shared_ptr<int> HookAllocations(int failAt, std::function<bool()> atFailure) {
    auto seen = std::make_shared<int>(0);
    db_alloc_testing::SetAllocationHook([seen, failAt, atFailure] {
      return ++*seen == failAt && atFailure ? atFailure() : false;
    });
    return seen;
  }

  // The levels of the tree (1: a data root) and whether appending a record
  // of `recordSize` bytes with a separator of `separatorLength` key bytes
  // splits every block from the leaf to the root.
  bool AppendSplitsEveryLevel(uint64_t root, uint32_t recordSize, uint32_t separatorLength, int* height) {
    bool full = true;
    *height = 0;
    for (uint64_t b = root;;) {
      const std::vector<uint8_t> image = ReadBlock(b);
      ++*height;
      const uint32_t used = LoadU16(&image[6]);
      if (BlockTypeWord(image.data()) == static_cast<uint16_t>(BlockType::DataBlock))
        return full && used + recordSize > 8152;
      if (used + separatorLength + 12 <= 8152) full = false;
      b = LoadU64(&image[40 + used - 8]);  // the trailing child: where an append goes
    }
  }

  // Appends uniform keys to ^name until the next append splits every level
  // of a tree of at least `minHeight` levels; answers that next key's number.
  int BuildToFullCascade(const std::string& name, int minHeight, Model* model, int* height) {
    const uint64_t root = Root(name, true);
    const uint32_t keyLength = static_cast<uint32_t>(UniformKey(0).bytes.size());
    const uint32_t recordSize = 6 + keyLength + static_cast<uint32_t>(UniformValue(0).size()) + 2;
    for (int i = 0; i < 20000; ++i) {
      if (AppendSplitsEveryLevel(root, recordSize, keyLength, height) && *height >= minHeight) return i;
      SetDirect(name, root, UniformKey(i), UniformValue(i));
      if (model != nullptr) (*model)[UniformKey(i)] = UniformValue(i);
    }
    ADD_FAILURE() << "no full cascade";
    return -1;
  }

  // The blocks of the tree at root (their images) and the datafile's report.
  struct Snapshot {
    std::map<uint64_t, std::vector<uint8_t>> blocks;
    std::vector<uint64_t> owned;  // every block with an owner, sorted
  };
  Snapshot Take() {
    Snapshot s;
    const DatafileReport report = CheckDatafile();
    for (const std::string& f : report.findings) ADD_FAILURE() << f;
    for (const BlockClaim& c : report.claims) {
      s.blocks[c.block] = ReadBlock(c.block);
      s.owned.push_back(c.block);
    }
    std::sort(s.owned.begin(), s.owned.end());
    return s;
  }

  // ^Cascade built to where the next append (key number `next`) splits every
  // one of its `height` levels, and its state then.
  struct Cascade {
    Model model;
    int height = 0;
    int next = -1;
    uint64_t root = 0;
    Key key;
    Snapshot before;
  };
  void BuildCascade(Cascade* c) {
    c->next = BuildToFullCascade("Cascade", 3, &c->model, &c->height);
    ASSERT_GE(c->next, 0);
    c->root = Root("Cascade", false);
    c->key = UniformKey(c->next);
    c->before = Take();
  }
  // The append that splits every level.
  void SetNext(const Cascade& c) { SetDirect("Cascade", c.root, c.key, UniformValue(c.next)); }

  // After a failed SET: nothing fixed; every block of every tree byte for
  // byte as before (the CRC word aside); the same blocks owned and no other
  // allocated; every node there with its value and the new key absent.
  void ExpectUnchanged(const Cascade& c) {
    EXPECT_EQ(FixedBufferCount(), 0);
    ExpectBlocksAsBefore(c.before);
    const DatafileReport report = CheckDatafile();
    for (const std::string& f : report.findings) ADD_FAILURE() << f;
    std::vector<uint64_t> owned;
    for (const BlockClaim& claim : report.claims) owned.push_back(claim.block);
    std::sort(owned.begin(), owned.end());
    EXPECT_EQ(owned, c.before.owned);
    ExpectNodes("Cascade", c.model);
    EXPECT_FALSE(Get("Cascade", c.key).has_value());
  }

  void ExpectBlocksAsBefore(const Snapshot& before) {
    for (const auto& [block, image] : before.blocks) {
      const std::vector<uint8_t> now = ReadBlock(block);
      EXPECT_TRUE(std::equal(now.begin() + 4, now.end(), image.begin() + 4)) << "block " << block << " changed";
    }
  }

  void ExpectNodes(const std::string& name, const Model& model) {
    const std::vector<Key> walked = Walk(name);
    ASSERT_EQ(walked.size(), model.size());
    size_t i = 0;
    for (const auto& [key, value] : model) {
      ASSERT_TRUE(walked[i] == key) << "node " << i;
      ASSERT_EQ(Get(name, key), value) << "node " << i;
      ++i;
    }
  }

  // The tree's content level by level, block by block from the left, without
  // block numbers: what two trees built by the same SETs share.
  std::vector<std::string> Shape(uint64_t root) {
    std::vector<std::string> shape;
    std::vector<uint64_t> level = {root};
    while (!level.empty()) {
      std::vector<uint64_t> next;
      for (uint64_t b : level) {
        const std::vector<uint8_t> image = ReadBlock(b);
        std::string text = "type " + std::to_string(BlockTypeWord(image.data())) + " used " +
                           std::to_string(LoadU16(&image[6])) + ":";
        for (const BlockRecord& r : ParseBlock(image)) {
          text += " " + Hex(r.key.bytes) + "/" + std::to_string(r.p) + "/" + Hex(r.value);
          if (BlockTypeWord(image.data()) == static_cast<uint16_t>(BlockType::IndexBlock)) next.push_back(r.child);
        }
        if (BlockTypeWord(image.data()) == static_cast<uint16_t>(BlockType::IndexBlock))
          next.push_back(LoadU64(&image[40 + LoadU16(&image[6]) - 8]));
        shape.push_back(text);
      }
      level = next;
    }
    return shape;
  }

  // The failing SET goes through at last: one more level, every level split
  // (a new block each and the root's copy), the tree sound, and the same
  // content a second global gets from the same SETs without failures.
  void ExpectCascadeSucceeds(Cascade& c) {
    std::shared_ptr<int> allocations = HookAllocations(0, nullptr);
    SetNext(c);
    db_alloc_testing::SetAllocationHook(nullptr);
    c.model[c.key] = UniformValue(c.next);
    EXPECT_EQ(*allocations, c.height + 1);
    const TreeReport report = InspectTree(c.root);
    for (const std::string& f : report.findings) ADD_FAILURE() << f;
    EXPECT_EQ(report.height, c.height + 1);
    ExpectNodes("Cascade", c.model);
    const DatafileReport datafile = CheckDatafile();
    for (const std::string& f : datafile.findings) ADD_FAILURE() << f;

    int referenceHeight = 0;
    ASSERT_EQ(BuildToFullCascade("Reference", c.height, nullptr, &referenceHeight), c.next);
    const uint64_t reference = Root("Reference", false);
    SetDirect("Reference", reference, c.key, UniformValue(c.next));
    EXPECT_EQ(Shape(c.root), Shape(reference));
    EXPECT_TRUE(CheckDatafile().findings.empty());
  }

  ThreadContext* Context() {
    ThreadContext* c = CurrentThreadContext();
    return c != nullptr ? c : CreateThreadContext();
  }
};

// The worker's failure and Ctrl-Break while the split waits for it, at each
// allocation of the split: the new blocks of the leaf, of every index level
// and the root's copy.
TEST_F(SplitFailureTest, ExtensionFailuresAtEveryLevelLeaveTheTreeAsItWas) {
  Cascade c;
  ASSERT_NO_FATAL_FAILURE(BuildCascade(&c));
  const int allocations = c.height + 1;

  struct Case {
    const char* what;
    ZErrorCode code;
    ErrorPlace where;
  };
  const std::vector<Case> cases = {
      {"the extension worker fails", ZErrorCode::DbExtend, place::DatabaseExtensionFailed},
      {"Ctrl-Break while waiting for the worker", ZErrorCode::Interrupt, place::InterruptByBreak},
  };
  for (const Case& kind : cases) {
    SCOPED_TRACE(kind.what);
    // A worker started with the datafile gone from its path fails to open
    // it; without a worker the request waits for the break.
    StopWorker();
    const std::string moved = path_ + ".moved";
    const bool failWorker = kind.code == ZErrorCode::DbExtend;
    if (failWorker) {
      ASSERT_EQ(std::rename(path_.c_str(), moved.c_str()), 0);
      StartWorker();
    }
    Context()->interruptible = 1;
    for (int k = 1; k <= allocations; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations));
      HookAllocations(k, [failWorker] {
        if (!failWorker) SetBreakFlag(1);
        return true;
      });
      ExpectRaise([&] { SetNext(c); }, kind.code, kind.where);
      db_alloc_testing::SetAllocationHook(nullptr);
      GetDatabaseTable()->databases[0].readOnly = 0;  // a failed extension made it read-only
      EventSlotAt(GetEventTable()->ExtensionRequested(0))->signalled.store(0);
      ExpectUnchanged(c);
    }
    Context()->interruptible = 0;
    if (failWorker) {
      StopWorker();
      ASSERT_EQ(std::rename(moved.c_str(), path_.c_str()), 0);
    }
    StartWorker();
  }
  ExpectCascadeSucceeds(c);
}

// No buffer left for the k-th new block: the cache holds the tree's changed
// blocks, every other cached block is fixed, and exactly k - 1 buffers are
// free. A failed attempt leaves the freed new blocks cached, so each k has a
// datafile of its own.
class NoBufferTest : public SplitFailureTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(NoBufferTest, ForTheKthNewBlockLeavesTheTreeAsItWas) {
  const int64_t freeBuffers = GetParam();
  Cascade c;
  ASSERT_NO_FATAL_FAILURE(BuildCascade(&c));
  ASSERT_EQ(c.height, 3) << "four new blocks: the leaf's, two index blocks, the root's copy";
  const uint64_t blocks = DatabaseCurrentSize(GetDatabaseTable()->databases[0]) / kBlockSize;

  std::vector<BlockHandle> pins;
  {
    SpinLockGuard lock(kDatabaseLock);
    BufferCache* cache = GetBufferCache();
    for (int64_t i = 0; i < cache->bufferCount; ++i) {
      const BufferDescriptor& d = cache->descriptors[i];
      if (d.fixCount != 0 || d.state != kBufferValid || d.changeMark != kBufferClean) continue;
      BlockHandle h;
      h.blockNumber = static_cast<uint64_t>(d.blockNumber);
      FixBlockHandle(h);
      pins.push_back(h);
    }
    // Blocks from the top of the datafile, far from where allocation looks,
    // take the free buffers.
    for (uint64_t b = blocks - 1; cache->freeCount > freeBuffers && b > 0; --b) {
      BlockHandle h;
      h.blockNumber = b;
      if (b % kBlocksPerMegabyte == 0 || FindBuffer(cache, h) != kNoBuffer) continue;
      FixBlockHandle(h);
      pins.push_back(h);
    }
    ASSERT_EQ(CountReplaceableBuffers(cache), freeBuffers);
  }
  std::shared_ptr<int> allocations = HookAllocations(0, nullptr);
  ExpectRaise([&] { SetNext(c); }, ZErrorCode::Memory,
              place::NoCleanBuffer);
  db_alloc_testing::SetAllocationHook(nullptr);
  EXPECT_EQ(*allocations, c.height + 1) << "every block is allocated before the first is fixed";
  {
    SpinLockGuard lock(kDatabaseLock);
    UnfixBlocks(pins.data(), static_cast<uint32_t>(pins.size()));
  }
  ExpectUnchanged(c);
  ExpectCascadeSucceeds(c);
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, NoBufferTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return "FreeBuffers" + std::to_string(info.param);
                         });

// A damaged record in a block of the path that is about to split, one the
// descent does not read whole (its second subscript): found when that
// level's split is built, before any level has changed.
TEST_F(SplitFailureTest, DamageInABlockAboutToSplitLeavesTheTreeAsItWas) {
  Cascade c;
  ASSERT_NO_FATAL_FAILURE(BuildCascade(&c));

  // The path of the append, root first.
  std::vector<uint64_t> path = {c.root};
  for (;;) {
    const std::vector<uint8_t> image = ReadBlock(path.back());
    if (BlockTypeWord(image.data()) == static_cast<uint16_t>(BlockType::DataBlock)) break;
    path.push_back(LoadU64(&image[40 + LoadU16(&image[6]) - 8]));
  }
  ASSERT_EQ(static_cast<int>(path.size()), c.height);
  for (size_t level = 0; level < path.size(); ++level) {
    SCOPED_TRACE("level " + std::to_string(level) + (level + 1 == path.size() ? " (the leaf)" : ""));
    const uint64_t block = path[level];
    const std::vector<BlockRecord> records = ParseBlock(ReadBlock(block));
    ASSERT_GE(records.size(), 3u);
    // The length byte of the middle record's second subscript, one short:
    // its subscripts no longer fill the record.
    const BlockRecord& r = records[records.size() / 2];
    const uint32_t ownAt = r.offset + (level + 1 == path.size() ? 6 : 12);
    const uint32_t secondAt = ownAt + 1 + ReadBlock(block)[ownAt];
    ChangeBlock(block, [secondAt](uint8_t* b) { --b[secondAt]; });
    ExpectRaise([&] { SetNext(c); }, ZErrorCode::Database,
                place::TreeBlockDamaged);
    ChangeBlock(block, [secondAt](uint8_t* b) { ++b[secondAt]; });
    ExpectUnchanged(c);
  }
  ExpectCascadeSucceeds(c);
}

// A data root splits (it becomes an index block and its map entry follows)
// while the SET also writes or drops a long-string chain: a failure at any
// allocation leaves the old value and its chain, and takes back a new chain.
TEST_F(SplitFailureTest, RootSplitWithLongStringsIsAllOrNothing) {
  const std::string name = "Root";
  const uint64_t root = Root(name, true);
  Model model;
  const Key longKey = EncodeKey({"m", "long"});
  model[longKey] = Pattern(3000, 1);
  SetDirect(name, root, longKey, model[longKey]);
  // Full: not even a record of 14 bytes fits.
  for (int i = 0; LoadU16(&ReadBlock(root)[6]) < 7700; ++i) {
    const Key k = EncodeKey({"m", i});
    model[k] = Pattern(400, static_cast<uint32_t>(i));
    SetDirect(name, root, k, model[k]);
  }
  for (int i = 0; LoadU16(&ReadBlock(root)[6]) + 14 <= 8152; ++i) {
    const Key k = EncodeKey({"s", i});
    model[k] = "";
    SetDirect(name, root, k, "");
  }
  ASSERT_EQ(BlockTypeWord(ReadBlock(root).data()), 5u);

  struct Case {
    const char* what;
    Key key;
    std::string value;
    int allocations;  // the new chain's blocks, the new block, the root's copy
  };
  const std::vector<Case> cases = {
      {"a long value replaced by a short one that does not fit", longKey, Pattern(2000, 2), 2},
      {"a new node with a long value", EncodeKey({"m", "new"}), Pattern(9000, 3), 4},
  };
  StopWorker();
  const std::string moved = path_ + ".moved";
  ASSERT_EQ(std::rename(path_.c_str(), moved.c_str()), 0);
  StartWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot before = Take();
    for (int k = 1; k <= c.allocations; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      HookAllocations(k, [] { return true; });
      ExpectRaise([&] { SetDirect(name, root, c.key, c.value); }, ZErrorCode::DbExtend,
                  place::DatabaseExtensionFailed);
      db_alloc_testing::SetAllocationHook(nullptr);
      GetDatabaseTable()->databases[0].readOnly = 0;
      EXPECT_EQ(FixedBufferCount(), 0);
      ExpectBlocksAsBefore(before);
      const DatafileReport report = CheckDatafile();
      for (const std::string& f : report.findings) ADD_FAILURE() << f;
      EXPECT_EQ(report.claims.size(), before.owned.size());
      ExpectNodes(name, model);
    }
  }
  StopWorker();
  ASSERT_EQ(std::rename(moved.c_str(), path_.c_str()), 0);
  StartWorker();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<int> allocations = HookAllocations(0, nullptr);
    SetDirect(name, root, c.key, c.value);
    db_alloc_testing::SetAllocationHook(nullptr);
    model[c.key] = c.value;
    if (&c == &cases.front()) {
      EXPECT_EQ(*allocations, c.allocations);
      EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 4u);
      EXPECT_EQ(MapEntryType(root), 4u) << "the root's map entry follows its type";
    }
    const DatafileReport report = CheckDatafile();
    for (const std::string& f : report.findings) ADD_FAILURE() << f;
    ExpectNodes(name, model);
  }
}

}  // namespace
}  // namespace orx::tree_testing
