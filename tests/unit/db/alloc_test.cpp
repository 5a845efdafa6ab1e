// alloc_test.cpp - the block and group maps over real datafiles: the order
// of allocation, the GroupMap's full bits, growth through the extension
// worker, giving blocks back, damaged maps, the maximum size, and the map
// check (which runs after every step and must find nothing, and must find
// a block claimed twice).
//
// Each test makes a one-megabyte datafile in a scratch directory, builds the
// database table, the event table and a small buffer cache, and runs the
// extension worker on a thread of its own that the fixture stops (the
// worker answers a stop within its 2,048 ms wait) and joins. The test's
// thread takes the database lock around every operation, as the engine's
// callers do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_struct.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {
namespace {

using platform::testing::TempDir;
namespace bl = block_layout;

constexpr int32_t kDatabaseLock = 7;  // mutex_cache
constexpr uint64_t kMB = 1048576;

std::string PlaceText(ErrorPlace where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

// Checks both the error code and the exact place it was raised from, so two raises sharing a code,
// such as the two DbLimit places used below, stay distinguishable. An exception of another type is
// not caught here and fails the test through the framework.
void ExpectRaise(const std::function<void()>& f, ZErrorCode code, ErrorPlace where) {
  try {
    f();
    ADD_FAILURE() << "no error raised; expected " << PlaceText(where);
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
    EXPECT_EQ(std::string(GetErrorState().place), PlaceText(where));
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Matches on a substring, so a finding may carry more text around the expected part.
bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The map logic over plain 8 KB images.

std::vector<uint8_t> FreshBlockMap() {
  // The zero fill makes each entry read as Free, since that type is 0. Entry 0 then describes the
  // map block itself, which leaves 127 of the 128 entries to give out.
  std::vector<uint8_t> map(kBlockSize, 0);
  SetBlockTypeWord(map.data(), BlockType::BlockMap);
  SetBlockMapEntryType(map.data(), 0, BlockType::BlockMap);
  return map;
}

TEST(MapImage, FirstFreeEntryTakeAndGiveBack) {
  std::vector<uint8_t> map = FreshBlockMap();
  uint8_t* m = map.data();
  EXPECT_EQ(map_image::FirstFreeEntry(m), 1);
  EXPECT_EQ(map_image::FreeEntryCount(m), 127u);
  // Writing an entry's type with the plain setter leaves the modified flag alone. TakeEntry below
  // is what turns the map's own flag, kept in entry 0, to 255.
  EXPECT_EQ(BlockMapEntryModified(m, 0), 0);
  // The result tells whether a free entry remains afterwards. False therefore marks the moment the
  // map fills up, which is when the megabyte's GroupMap bit has to be set.
  EXPECT_TRUE(map_image::TakeEntry(m, 1, BlockType::DataBlock));
  EXPECT_EQ(BlockMapEntryType(m, 1), 5);
  EXPECT_EQ(BlockMapEntryModified(m, 0), 255);
  EXPECT_EQ(map_image::FirstFreeEntry(m), 2);
  for (uint32_t i = 2; i < 127; ++i) EXPECT_TRUE(map_image::TakeEntry(m, i, BlockType::IndexBlock));
  EXPECT_FALSE(map_image::TakeEntry(m, 127, BlockType::IndexBlock)) << "the last entry fills it";
  EXPECT_EQ(map_image::FirstFreeEntry(m), -1);
  EXPECT_EQ(map_image::FreeEntryCount(m), 0u);
  // The result here tells whether the map was full before the entry came back, the one case in
  // which the GroupMap bit has to be cleared. Giving back 41 next returns false because 40 is
  // already free.
  EXPECT_TRUE(map_image::GiveEntryBack(m, 40)) << "it was full before";
  EXPECT_EQ(map_image::FirstFreeEntry(m), 40);
  EXPECT_FALSE(map_image::GiveEntryBack(m, 41)) << "it had a free entry before";
  EXPECT_EQ(map_image::FreeEntryCount(m), 2u);
}

TEST(MapImage, GroupMapBits) {
  std::vector<uint8_t> group(kBlockSize, 0);
  uint8_t* g = group.data();
  SetBlockTypeWord(g, BlockType::GroupMap);
  EXPECT_EQ(map_image::FirstNotFullMegabyte(g, 1024), 0);
  map_image::SetMegabyteFull(g, 0, true);
  map_image::SetMegabyteFull(g, 1, true);
  EXPECT_EQ(GroupMapByte(g, 0), 1);
  EXPECT_EQ(map_image::FirstNotFullMegabyte(g, 1024), 2);
  // The second argument bounds the search: megabytes 0 and 1 are full and megabyte 2 is not, but a
  // limit of 2 looks at 0 and 1 alone and so finds nothing.
  EXPECT_EQ(map_image::FirstNotFullMegabyte(g, 2), -1);
  map_image::SetMegabyteFull(g, 0, false);
  EXPECT_EQ(GroupMapByte(g, 0), 0);
  EXPECT_EQ(map_image::FirstNotFullMegabyte(g, 1024), 0);
  for (uint32_t m = 0; m < 1024; ++m) map_image::SetMegabyteFull(g, m, true);
  EXPECT_EQ(map_image::FirstNotFullMegabyte(g, 1024), -1);
  EXPECT_EQ(g[bl::kGroupMapEnd], 0) << "nothing beyond the 1,024 bytes is touched";
}

TEST(MapImage, WhereABlockIsRecorded) {
  struct Case {
    uint64_t block, blockMap, groupMap;
    uint32_t megabyte, entry;
  };
  // A block's BlockMap is the block number rounded down to a multiple of 128, and its GroupMap is
  // the second block of its region of 131,072 blocks (1,024 megabytes). For 131333: the region
  // starts at 131072, the offset in it is 261, so megabyte 2, entry 5, BlockMap 131072 + 256 =
  // 131328 and GroupMap 131073. The last case has a block number above 32 bits, so the arithmetic
  // must stay 64 bits wide.
  const Case cases[] = {
      {0, 0, 1, 0, 0},
      {3, 0, 1, 0, 3},
      {127, 0, 1, 0, 127},
      {128, 128, 1, 1, 0},
      {129, 128, 1, 1, 1},
      {131071, 130944, 1, 1023, 127},
      {131072, 131072, 131073, 0, 0},  // region 1 starts: its own GroupMap
      {131200, 131200, 131073, 1, 0},
      {131333, 131328, 131073, 2, 5},
      {262145, 262144, 262145, 0, 1},  // the GroupMap of region 2 itself
      {5000000000ull, 5000000000ull, 4999872513ull, 996, 0},
  };
  for (const Case& c : cases) {
    const map_image::MapPlace where = map_image::MapPlaceOf(c.block);
    EXPECT_EQ(where.blockMap, c.blockMap) << c.block;
    EXPECT_EQ(where.groupMap, c.groupMap) << c.block;
    EXPECT_EQ(where.megabyteInRegion, c.megabyte) << c.block;
    EXPECT_EQ(where.entry, c.entry) << c.block;
  }
}

TEST(MapImage, DamageIsRecognised) {
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> spoil;
    const char* expected;  // "" = sound
  };
  // Type 7 is the first value above the 6 of a long string block and 255 is the largest a byte can
  // hold, so the two entry cases test both ends of the refused range. Entry 127 also shows that
  // the scan reaches the last entry.
  const Case cases[] = {
      {"sound", [](uint8_t*) {}, ""},
      {"type word", [](uint8_t* m) { SetBlockTypeWord(m, BlockType::DataBlock); }, "type word 5"},
      {"entry 0", [](uint8_t* m) { SetBlockMapEntryType(m, 0, BlockType::Free); }, "entry 0"},
      {"entry type 7", [](uint8_t* m) { m[bl::BlockMapEntryOffset(90)] = 7; },
       "entry 90 has type 7"},
      {"entry type 255", [](uint8_t* m) { m[bl::BlockMapEntryOffset(127)] = 255; },
       "entry 127 has type 255"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> map = FreshBlockMap();
    c.spoil(map.data());
    const std::string damage = map_image::BlockMapDamage(map.data());
    // The sound case needs an exact comparison: searching for an empty string succeeds in any
    // text, so the substring test would pass even if damage were reported.
    if (c.expected[0] == '\0')
      EXPECT_EQ(damage, "") << c.what;
    else
      EXPECT_NE(damage.find(c.expected), std::string::npos) << c.what << ": " << damage;
  }
  std::vector<uint8_t> group(kBlockSize, 0);
  // An all-zero block has type word 0 and is therefore not a valid GroupMap. Setting the type word
  // alone makes it sound, because clear bits simply mean that no megabyte is full.
  EXPECT_NE(map_image::GroupMapDamage(group.data()), "");
  SetBlockTypeWord(group.data(), BlockType::GroupMap);
  EXPECT_EQ(map_image::GroupMapDamage(group.data()), "");
}

// CheckMapImages over a two-megabyte image set built by hand.
class MapImageCheck : public ::testing::Test {
 public:
  // Lays out 256 blocks, two megabytes, with BlockMaps at 0 and 128, the GroupMap at 1 and the
  // directory head at 2. The assign replaces all the images, so calling this again between cases
  // removes the damage of the case before.
  void SetUp() override {
    blocks_.assign(256, std::vector<uint8_t>(kBlockSize, 0));
    for (uint32_t k = 0; k < 2; ++k) {
      uint8_t* map = blocks_[k * 128].data();
      SetBlockTypeWord(map, BlockType::BlockMap);
      SetBlockMapEntryType(map, 0, BlockType::BlockMap);
    }
    SetBlockMapEntryType(blocks_[0].data(), 1, BlockType::GroupMap);
    SetBlockMapEntryType(blocks_[0].data(), 2, BlockType::DirectoryBlock);
    SetBlockTypeWord(blocks_[1].data(), BlockType::GroupMap);
  }
  // Runs the map check over the images in memory. The reader returns null past the end, so a block
  // number outside the set never indexes the vector. With complete set, the claims count as the
  // whole list of owners, and an allocated block without a claim becomes a finding.
  std::vector<std::string> Check(const std::vector<BlockClaim>& claims, bool complete = true) {
    return CheckMapImages(
        blocks_.size(),
        [this](uint64_t b) -> const uint8_t* {
          return b < blocks_.size() ? blocks_[b].data() : nullptr;
        },
        claims, complete);
  }
  uint8_t* Map(uint32_t k) { return blocks_[k * 128].data(); }
  std::vector<std::vector<uint8_t>> blocks_;
};

TEST_F(MapImageCheck, FindsEachKindOfFault) {
  // The maps and the directory head need no claims from the caller: the check knows their owners
  // itself, so an empty list over the fresh layout yields no findings.
  EXPECT_EQ(Check({}), std::vector<std::string>{});
  struct Case {
    const char* what;
    std::function<void(MapImageCheck&)> spoil;
    std::vector<BlockClaim> claims;
    bool complete;
    const char* finding;
  };
  // Block numbers in the findings are the map's first block plus the entry: entry 9 of Map(1) is
  // block 128 + 9 = 137. Within an entry, byte 0 is the type, byte 1 the modified flag and the
  // reserved bytes start at 2, so offset 30 is reported as reserved byte 28.
  const std::vector<Case> cases = {
      {"block claimed twice",
       [](MapImageCheck& t) { SetBlockMapEntryType(t.Map(0), 3, BlockType::DataBlock); },
       {{3, BlockType::DataBlock, "^A"}, {3, BlockType::DataBlock, "^B"}},
       true,
       "block 3 is claimed by ^A and by ^B"},
      {"a map block claimed by a global",
       [](MapImageCheck&) {},
       {{128, BlockType::DataBlock, "^A"}},
       true,
       "block 128 is claimed by the BlockMap of megabyte 1 and by ^A"},
      {"the directory head claimed again",
       [](MapImageCheck&) {},
       {{2, BlockType::DirectoryBlock, "^D"}},
       true,
       "block 2 is claimed by the directory head and by ^D"},
      {"claim of a free block",
       [](MapImageCheck&) {},
       {{5, BlockType::DataBlock, "^A"}},
       true,
       "^A claims block 5, which its map shows free"},
      {"claim of the wrong type",
       [](MapImageCheck& t) { SetBlockMapEntryType(t.Map(1), 4, BlockType::IndexBlock); },
       {{132, BlockType::DataBlock, "^A"}},
       true,
       "^A claims block 132 as type 5, its map shows type 4"},
      {"claim beyond the datafile",
       [](MapImageCheck&) {},
       {{256, BlockType::DataBlock, "^A"}},
       true,
       "^A claims block 256, beyond the datafile"},
      {"allocated block nobody claims",
       [](MapImageCheck& t) { SetBlockMapEntryType(t.Map(1), 9, BlockType::LongStringBlock); },
       {},
       true,
       "block 137 has type 6 in its map but no owner claims it"},
      {"full bit while blocks are free",
       [](MapImageCheck& t) { map_image::SetMegabyteFull(t.blocks_[1].data(), 1, true); },
       {},
       true,
       "marks megabyte 1 full but its BlockMap has 127 free blocks"},
      {"clear bit while no block is free",
       [](MapImageCheck& t) {
         // Starts at 1 because entry 0 must stay the BlockMap's own. The GroupMap bit is left
         // clear on purpose, which is the contradiction this case is about.
         for (uint32_t i = 1; i < 128; ++i) SetBlockMapEntryType(t.Map(1), i, BlockType::DataBlock);
       },
       {},
       false,
       "marks megabyte 1 not full but its BlockMap has no free block"},
      {"full bit of a megabyte that does not exist",
       [](MapImageCheck& t) { map_image::SetMegabyteFull(t.blocks_[1].data(), 2, true); },
       {},
       true,
       "marks megabyte 2 full, which does not exist"},
      {"other GroupMap bits",
       [](MapImageCheck& t) { t.blocks_[1][bl::kGroupMapBytesOffset + 0] = 4; },
       {},
       true,
       "byte 0 is 4: only bit 0 may be set"},
      {"BlockMap type word",
       [](MapImageCheck& t) { SetBlockTypeWord(t.Map(1), BlockType::DataBlock); },
       {},
       true,
       "BlockMap 128 has type word 5"},
      {"GroupMap type word",
       [](MapImageCheck& t) { SetBlockTypeWord(t.blocks_[1].data(), BlockType::Free); },
       {},
       true,
       "GroupMap 1 has type word 0"},
      {"entry type out of range",
       [](MapImageCheck& t) { t.Map(1)[bl::BlockMapEntryOffset(3)] = 200; },
       {},
       true,
       "BlockMap 128 entry 3 has type 200"},
      {"a GroupMap entry where none belongs",
       [](MapImageCheck& t) { SetBlockMapEntryType(t.Map(1), 1, BlockType::GroupMap); },
       {},
       false,
       "BlockMap 128 entry 1 has type 2 where no map may be"},
      {"modified flag neither 0 nor 255",
       [](MapImageCheck& t) { t.Map(0)[bl::BlockMapEntryOffset(7) + 1] = 3; },
       {},
       true,
       "BlockMap 0 entry 7 has modified flag 3"},
      {"reserved byte set",
       [](MapImageCheck& t) { t.Map(0)[bl::BlockMapEntryOffset(7) + 30] = 1; },
       {},
       true,
       "BlockMap 0 entry 7 has reserved byte 28 set"},
  };
  // One spoiled byte can upset several rules at once, so a case asks that its finding be among
  // those reported, not that it be the sole one.
  for (const Case& c : cases) {
    SetUp();
    c.spoil(*this);
    const std::vector<std::string> found = Check(c.claims, c.complete);
    EXPECT_TRUE(AnyContains(found, c.finding)) << c.what << ":\n" << Joined(found);
  }
}

// ---------------------------------------------------------------------------
// Over a real datafile.

class AllocTest : public ::testing::Test {
 protected:
  // Builds a fresh engine state, and can be run again within one test after TearDown. The counter
  // gives each run a new datafile name in the same scratch directory, while the log keeps one
  // path. The worker starts last, when the event table, database table and buffer cache exist.
  void SetUp() override {
    path_ = dir_.File("data/orvexlet" + std::to_string(++datafiles_) + ".dat");
    claims_.clear();
    CreateDatabaseFile(path_, 1);
    oldLogPath_ = LogFilePath();
    logPath_ = dir_.File("orvexlet.log");
    SetLogFilePath(logPath_.c_str(), static_cast<int>(logPath_.size()));
    InitSpinLockTable();
    ASSERT_TRUE(InitEventTable(1));
    std::memset(&settings_, 0, sizeof settings_);
    // The settings borrow the characters of path_, so path_ must not be changed while the settings
    // are in use.
    settings_.DataFile = path_.c_str();
    table_ = GetDatabaseTable(&settings_);
    ASSERT_NE(table_, nullptr);
    ASSERT_EQ(DatabaseCurrentSize(Db()), kMB);
    ASSERT_NE(db_buf_mgr_testing::BuildBufferCache(64), nullptr);
    worker_ = std::thread([] { ExtensionWorkerLoop(); });
  }
  void TearDown() override {
    // A fatal failure in SetUp can end it before the worker is started, and TearDown still runs
    // then, hence the test for joinable. The join comes before the releases below, so the worker
    // is gone before the tables shared with it are.
    if (worker_.joinable()) {
      SetEventSlot(EventTable::ExtensionStop);
      worker_.join();
    }
    FreeThreadFileTable();
    ReleaseBufferCache();
    ReleaseEventTable();
    ReleaseDatabaseTable();
    ReleaseSpinLockTable();
    SetLogFilePath(oldLogPath_.c_str(), static_cast<int>(oldLogPath_.size()));
  }

  DatabaseDescriptor& Db() { return table_->databases[0]; }

  // Allocates one block under the database lock and records a claim for it, so that Check can
  // compare the maps with what the test owns. When AllocateBlock raises, the exception passes
  // through before the claim is added, and claims_ still agrees with the maps.
  uint64_t Allocate(BlockType type = BlockType::DataBlock) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    BlockHandle h;
    h.databaseIndex = 0;
    // A deliberately non-null value, so that the later comparison proves AllocateBlock cleared the
    // field and did not merely leave it untouched.
    h.buffer = reinterpret_cast<uint8_t*>(&h);  // must come back null
    EXPECT_EQ(AllocateBlock(&h, type), 1);
    EXPECT_EQ(h.buffer, nullptr);
    claims_.push_back({h.blockNumber, type, "owner of " + std::to_string(h.blockNumber)});
    return h.blockNumber;
  }
  // Gives a block back and drops the first claim on it, if there is one. Freeing a block that was
  // never claimed leaves claims_ as it was, which the damaged map test relies on with block 5.
  void Free(uint64_t block) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    BlockHandle h;
    h.databaseIndex = 0;
    h.blockNumber = block;
    EXPECT_EQ(FreeBlock(&h), 0);
    for (size_t i = 0; i < claims_.size(); ++i) {
      if (claims_[i].block == block) {
        claims_.erase(claims_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  // This is more than a query: when too few blocks are free it may grow the datafile, as the count
  // of 126 does in HasFreeBlocksCountsThenGrows.
  int32_t HasFree(uint32_t n) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    return HasFreeBlocks(0, n);
  }
  // Passes claims_ as the complete list of owners, so a test that allocates without Allocate has
  // to add its claims by hand or the blocks are reported as unowned.
  std::vector<std::string> Check() {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    return CheckDatafileMaps(0, claims_, true);
  }
  void ExpectMapsSound(const std::string& when) {
    const std::vector<std::string> found = Check();
    EXPECT_TRUE(found.empty()) << when << ":\n" << Joined(found);
  }
  // A copy of a block as the cache holds it.
  std::vector<uint8_t> Image(uint64_t block) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    FixBlockHandle(h);
    // The bytes are copied while the buffer is fixed, so the caller can keep and compare the image
    // after the fix is given up and the cached block has changed.
    std::vector<uint8_t> copy(h.buffer, h.buffer + kBlockSize);
    UnfixBlocks(&h, 1);
    return copy;
  }
  // Changes a block in the cache (as damage would show itself).
  void Spoil(uint64_t block, const std::function<void(uint8_t*)>& change) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    FixBlockHandle(h);
    change(h.buffer);
    // Releasing as Changed, where Image merely unfixes, tells the cache that the contents differ
    // from what was read.
    ReleaseBlocks(&h, 1, ReleaseMode::Changed);
  }
  // An operation that raises must still give up the blocks it fixed on the way. A count other than
  // 0 in a buffer descriptor here means that an error path kept one.
  void ExpectNothingFixed(const std::string& when) {
    const BufferCache* cache = GetBufferCache();
    for (int64_t i = 0; i < cache->bufferCount; ++i)
      EXPECT_EQ(cache->descriptors[i].fixCount, 0u) << when << ": buffer " << i;
  }
  // Fills the first megabyte: blocks 3 .. 127.
  void FillFirstMegabyte() {
    // Blocks 0, 1 and 2 hold the BlockMap, the GroupMap and the directory head, which leaves 125
    // blocks. A fatal assertion in this helper ends the helper alone; the test that called it runs
    // on.
    for (uint64_t expected = 3; expected < 128; ++expected) ASSERT_EQ(Allocate(), expected);
  }
  std::string LogText() {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int64_t FileSize() {
    struct stat st;
    // A failed stat gives -1, which cannot be mistaken for a real size.
    return ::stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
  }

  TempDir dir_;
  std::string path_, logPath_, oldLogPath_;
  VMSettings settings_;
  DatabaseTable* table_ = nullptr;
  std::thread worker_;
  std::vector<BlockClaim> claims_;
  int datafiles_ = 0;
};

TEST_F(AllocTest, FillingTheFirstMegabyteSetsItsGroupMapBitThenTheFileGrows) {
  ExpectMapsSound("new datafile");
  for (uint64_t expected = 3; expected < 128; ++expected) {
    // The bit is read before each allocation, up to the one that takes block 127, so setting it
    // too early would show at the exact block.
    const std::vector<uint8_t> group = Image(1);
    EXPECT_EQ(GroupMapByte(group.data(), 0), 0) << "before block " << expected;
    ASSERT_EQ(Allocate(expected % 2 ? BlockType::DataBlock : BlockType::IndexBlock), expected);
    ExpectMapsSound("after block " + std::to_string(expected));
  }
  const std::vector<uint8_t> group = Image(1);
  const std::vector<uint8_t> map = Image(0);
  EXPECT_EQ(GroupMapByte(group.data(), 0), 1);
  EXPECT_EQ(GroupMapByte(group.data(), 1), 0);
  EXPECT_EQ(BlockMapEntryModified(map.data(), 0), 255) << "the map changed";
  EXPECT_EQ(BlockMapEntryModified(map.data(), 1), 255) << "the GroupMap changed";
  // Odd blocks were taken as data and even ones as index blocks, so entry 4 has type 4 and entry
  // 127 has type 5.
  EXPECT_EQ(BlockMapEntryType(map.data(), 4), 4);
  EXPECT_EQ(BlockMapEntryType(map.data(), 127), 5);
  EXPECT_EQ(DatabaseCurrentSize(Db()), kMB) << "no growth while a block was free";

  EXPECT_EQ(Allocate(), 129u) << "block 128 is megabyte 1's BlockMap";
  EXPECT_EQ(DatabaseCurrentSize(Db()), 2 * kMB);
  EXPECT_EQ(FileSize(), static_cast<int64_t>(2 * kMB));
  // Entry 1 of megabyte 1 is an ordinary block, since the region's GroupMap is block 1. Allocation
  // therefore goes 129, 130 with nothing else to skip after the BlockMap at 128.
  EXPECT_EQ(Allocate(), 130u);
  const std::vector<uint8_t> map1 = Image(128);
  EXPECT_EQ(BlockMapEntryType(map1.data(), 1), 5);
  EXPECT_EQ(BlockMapEntryModified(map1.data(), 0), 255);
  EXPECT_EQ(GroupMapByte(Image(1).data(), 1), 0);
  ExpectMapsSound("after growth");
}

TEST_F(AllocTest, FreedBlocksAreFoundAgain) {
  FillFirstMegabyte();
  // Grows the file to a second megabyte with 126 blocks still free, so that in the steps below one
  // megabyte is full and the other is not.
  ASSERT_EQ(Allocate(), 129u);
  // {block to free, GroupMap byte 0 afterwards, GroupMap byte 1 afterwards, next allocation}
  struct Step {
    uint64_t free;
    uint8_t byte0, byte1;
    uint64_t next;
  };
  const Step steps[] = {
      {50, 0, 0, 50},    // megabyte 0 was full: its bit clears, the block comes back
      {129, 1, 0, 129},  // megabyte 1 had free blocks: the GroupMap stays as it is
      {3, 0, 0, 3},      // the lowest entry of the lowest megabyte not full wins
      {127, 0, 0, 127},
  };
  // Each step takes back the block it freed, so megabyte 0 is full again at the start of the next
  // step and the rows stay independent of one another.
  for (const Step& s : steps) {
    Free(s.free);
    ExpectMapsSound("after freeing " + std::to_string(s.free));
    const std::vector<uint8_t> group = Image(1);
    EXPECT_EQ(GroupMapByte(group.data(), 0), s.byte0) << "after freeing " << s.free;
    EXPECT_EQ(GroupMapByte(group.data(), 1), s.byte1) << "after freeing " << s.free;
    EXPECT_EQ(Allocate(), s.next);
    EXPECT_EQ(GroupMapByte(Image(1).data(), 0), 1) << "megabyte 0 full again";
    ExpectMapsSound("after taking " + std::to_string(s.next));
  }
  // Two blocks freed: the lower comes back first.
  Free(100);
  // Freed in descending order, so getting 20 before 100 shows that the lowest entry wins and not
  // the one freed first. Once both are taken, the search moves on to 130 in megabyte 1.
  Free(20);
  EXPECT_EQ(Allocate(), 20u);
  EXPECT_EQ(Allocate(), 100u);
  EXPECT_EQ(Allocate(), 130u);
  EXPECT_EQ(DatabaseCurrentSize(Db()), 2 * kMB);
  ExpectMapsSound("at the end");
}

TEST_F(AllocTest, HasFreeBlocksCountsThenGrows) {
  EXPECT_EQ(HasFree(0), 1);
  EXPECT_EQ(HasFree(1), 1);
  // A new one-megabyte file has 128 - 3 = 125 free blocks. Growth adds 127, as the new megabyte's
  // BlockMap takes one, so the later request for 252 is met exactly without growing again.
  EXPECT_EQ(HasFree(125), 1);
  EXPECT_EQ(DatabaseCurrentSize(Db()), kMB) << "125 free blocks need no growth";
  EXPECT_EQ(HasFree(126), 1);
  EXPECT_EQ(DatabaseCurrentSize(Db()), 2 * kMB) << "one more needs a megabyte";
  EXPECT_EQ(HasFree(252), 1);
  EXPECT_EQ(DatabaseCurrentSize(Db()), 2 * kMB);
  ExpectMapsSound("after growth");
}

TEST_F(AllocTest, AtTheMaximumSizeAllocationRaisesDbLimit) {
  // Set before anything is allocated, so the file can grow once, from one megabyte to two, and
  // then no further.
  Db().extents[0].maxSize = 2 * kMB;
  FillFirstMegabyte();
  for (uint64_t expected = 129; expected < 256; ++expected) ASSERT_EQ(Allocate(), expected);
  EXPECT_EQ(DatabaseCurrentSize(Db()), 2 * kMB);
  EXPECT_EQ(GroupMapByte(Image(1).data(), 1), 1);
  // At the limit HasFreeBlocks answers 0 without raising, whereas AllocateBlock raises DbLimit.
  EXPECT_EQ(HasFree(1), 0);
  ExpectRaise([&] { Allocate(); }, ZErrorCode::DbLimit, place::AllocateBlockBlockMapLimit);
  ExpectNothingFixed("after DBLIMIT");
  ExpectMapsSound("after DBLIMIT");
  EXPECT_EQ(DatabaseCurrentSize(Db()), 2 * kMB);
}

TEST_F(AllocTest, AllocateBlocksGivesBackWhatItTookWhenOneFails) {
  Db().extents[0].maxSize = kMB;
  // Leaves exactly 126 and 127 free, so a request for three blocks succeeds twice and fails on the
  // third, with growth ruled out by the maximum size.
  for (uint64_t expected = 3; expected < 126; ++expected) ASSERT_EQ(Allocate(), expected);
  const std::vector<uint8_t> mapBefore = Image(0);
  const std::vector<uint8_t> groupBefore = Image(1);
  BlockHandle handles[3];
  // A recognisable number, so that the 0 found in the third handle afterwards must have been
  // written by the call.
  for (BlockHandle& h : handles) h.blockNumber = 999;
  {
    // AllocateBlocks is called directly, so the lock is taken here, and the inner scope gives it
    // up before Image takes it again.
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    ExpectRaise([&] { AllocateBlocks(handles, 3, BlockType::LongStringBlock); },
                ZErrorCode::DbLimit, place::AllocateBlockBlockMapLimit);
  }
  const std::vector<uint8_t> mapAfter = Image(0);
  // Compares entry types and not whole images, so the modified flags may differ after blocks were
  // taken and given back.
  for (uint32_t i = 0; i < 128; ++i)
    EXPECT_EQ(BlockMapEntryType(mapAfter.data(), i), BlockMapEntryType(mapBefore.data(), i)) << i;
  EXPECT_EQ(GroupMapByte(Image(1).data(), 0), GroupMapByte(groupBefore.data(), 0));
  // Taking 127 filled the megabyte, so giving the blocks back must also leave its full bit clear,
  // or the two free blocks would no longer be found.
  EXPECT_EQ(GroupMapByte(Image(1).data(), 0), 0);
  EXPECT_EQ(handles[2].blockNumber, 0u) << "the failing handle was cleared";
  ExpectMapsSound("after the failed AllocateBlocks");

  // Without a limit the three come in order.
  Db().extents[0].maxSize = 0;
  {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    EXPECT_EQ(AllocateBlocks(handles, 3, BlockType::LongStringBlock), 1);
  }
  EXPECT_EQ(handles[0].blockNumber, 126u);
  EXPECT_EQ(handles[1].blockNumber, 127u);
  EXPECT_EQ(handles[2].blockNumber, 129u);
  for (const BlockHandle& h : handles)
    claims_.push_back({h.blockNumber, BlockType::LongStringBlock, "^S"});
  ExpectMapsSound("after AllocateBlocks");
}

TEST_F(AllocTest, ADamagedBlockMapIsTakenAsFullAndLogged) {
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> spoil;
    const char* logged;
  };
  const Case cases[] = {
      {"bad type word", [](uint8_t* m) { SetBlockTypeWord(m, BlockType::DataBlock); },
       "Damaged BlockMap 0 of database 0 (type word 5"},
      {"entry type out of range", [](uint8_t* m) { m[bl::BlockMapEntryOffset(60)] = 66; },
       "Damaged BlockMap 0 of database 0 (entry 60 has type 66"},
  };
  // The log path is the same for both runs of SetUp, so text from the first case may still be
  // there in the second. The expected messages differ, which keeps one case from passing on the
  // other's line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Spoil(0, c.spoil);
    EXPECT_EQ(Allocate(), 129u) << "megabyte 0 is passed over, the file grows";
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    EXPECT_EQ(GroupMapByte(Image(1).data(), 0), 1) << "megabyte 0 is marked full";
    EXPECT_EQ(Allocate(), 130u) << "and not visited again";
    ExpectNothingFixed(c.what);
    const std::vector<std::string> found = Check();
    EXPECT_TRUE(AnyContains(found, "BlockMap 0")) << Joined(found);
    // FreeBlock into the damaged map leaves it alone.
    const std::vector<uint8_t> before = Image(0);
    // Block 5 lies in the damaged megabyte and was never allocated here. FreeBlock is expected to
    // return 0 and change no byte, which the comparison of whole images checks.
    Free(5);
    EXPECT_EQ(Image(0), before);
  }
}

TEST_F(AllocTest, AFailedExtensionRaisesDbExtendAndReleasesTheMaps) {
  FillFirstMegabyte();
  // The worker opens the datafile on its first request: gone from its path,
  // the extension fails (this thread reads through the handle it holds).
  const std::string moved = path_ + ".moved";
  ASSERT_EQ(std::rename(path_.c_str(), moved.c_str()), 0);
  ExpectRaise([&] { Allocate(); }, ZErrorCode::DbExtend, place::DatabaseExtensionFailed);
  ExpectNothingFixed("after DBEXTEND");
  EXPECT_EQ(Db().readOnly.load(), 1u) << "a failed extension makes the database read-only";
  EXPECT_EQ(DatabaseCurrentSize(Db()), kMB);
  // The bit was set when block 127 was taken, before the extension was tried, so a failed
  // extension must leave it set.
  EXPECT_EQ(GroupMapByte(Image(1).data(), 0), 1);
  ExpectMapsSound("after DBEXTEND");
  ASSERT_EQ(std::rename(moved.c_str(), path_.c_str()), 0);
}

TEST_F(AllocTest, AGroupMapBitClearOverAFullMapIsMended) {
  FillFirstMegabyte();
  // Makes the GroupMap promise a free block that megabyte 0 does not have. The allocation must
  // notice this on visiting the BlockMap, set the bit and go on to grow the file.
  Spoil(1, [](uint8_t* g) { map_image::SetMegabyteFull(g, 0, false); });
  EXPECT_FALSE(Check().empty());
  EXPECT_EQ(Allocate(), 129u);
  EXPECT_EQ(GroupMapByte(Image(1).data(), 0), 1) << "megabyte 0 is marked full again";
  ExpectMapsSound("after the mend");
}

TEST_F(AllocTest, ADamagedGroupMapMakesItsRegionFull) {
  Db().extents[0].maxSize = kMB;  // region 1 would need a gigabyte: stop at once
  Spoil(1, [](uint8_t* g) { SetBlockTypeWord(g, BlockType::DataBlock); });
  ExpectRaise([&] { Allocate(); }, ZErrorCode::DbLimit, place::AllocateBlockGroupMapLimit);
  EXPECT_NE(LogText().find("Damaged GroupMap 1 of database 0 (type word 5"), std::string::npos)
      << LogText();
  // Although 125 blocks are free by the BlockMap, none is counted, because a region with a damaged
  // GroupMap is passed over whole.
  EXPECT_EQ(HasFree(1), 0);
  EXPECT_EQ(DatabaseCurrentSize(Db()), kMB);
  EXPECT_TRUE(AnyContains(Check(), "GroupMap 1 has type word 5"));
}

TEST_F(AllocTest, TheCheckCatchesABlockClaimedTwice) {
  const uint64_t a = Allocate();
  const uint64_t b = Allocate(BlockType::IndexBlock);
  ExpectMapsSound("two blocks");
  // Uses the same type as the first claim, so the double ownership is the one thing wrong.
  claims_.push_back({a, BlockType::DataBlock, "^Other"});
  std::vector<std::string> found = Check();
  EXPECT_TRUE(AnyContains(found, "block 3 is claimed by owner of 3 and by ^Other"))
      << Joined(found);
  claims_.pop_back();
  // A block given back while its owner still claims it.
  Free(b);
  // Free has already dropped the real claim on b, so a stale one is put back by hand to imitate an
  // owner that still points at the block.
  claims_.push_back({b, BlockType::IndexBlock, "^Stale"});
  found = Check();
  EXPECT_TRUE(AnyContains(found, "^Stale claims block 4, which its map shows free"))
      << Joined(found);
  claims_.pop_back();
  // A block allocated with no owner left.
  claims_.clear();
  found = Check();
  EXPECT_TRUE(AnyContains(found, "block 3 has type 5 in its map but no owner claims it"))
      << Joined(found);
}

TEST_F(AllocTest, ABadDatabaseIndexRaisesNamespace) {
  BlockHandle h;
  // The table is built from a single datafile, so 0 is the one valid index and 1 is the first
  // beyond it. A negative index is raised from a place of its own.
  h.databaseIndex = 1;
  h.blockNumber = 3;
  SpinLockGuard lock;
  SpinLockGuardAcquire(lock, kDatabaseLock);
  ExpectRaise([&] { AllocateBlock(&h, BlockType::DataBlock); }, ZErrorCode::Namespace,
              place::DatabaseIndexBeyondTable);
  ExpectRaise([&] { FreeBlock(&h); }, ZErrorCode::Namespace, place::DatabaseIndexBeyondTable);
  ExpectRaise([&] { HasFreeBlocks(-1, 1); }, ZErrorCode::Namespace, place::DatabaseIndexNegative);
  ExpectRaise([&] { HasFreeBlocks(1, 1); }, ZErrorCode::Namespace, place::DatabaseIndexBeyondTable);
}

}  // namespace
}  // namespace orx
