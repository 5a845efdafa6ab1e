// buffer_cache_test.cpp - the buffer cache (db_buf_mgr): fixing, hits and
// misses, least-recently-used replacement, the release modes, the dirty list,
// the block guards, the pause wait and the no-clean-buffer errors.
//
// Every case runs a small cache over a real datafile made in a scratch
// directory; its blocks are stamped with distinct bytes so that a miss can be
// seen to read the right block, and rewritten behind the cache's back so that
// a hit can be told from a re-read. Error paths assert the error number and
// place. Runs on the test's main thread; the one helper thread is joined and
// every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_struct.h"
#include "core/rt_dev_con.h"
#include "orvexlet.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using platform::testing::TempDir;

std::string PlaceText(const char* stem, int line) { return std::string(stem) + "*" + std::to_string(line); }

void ExpectError(ZErrorCode code, const char* stem, int line) {
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
  EXPECT_EQ(std::string(GetErrorState().place), PlaceText(stem, line));
}

// The byte a stamped block holds at body offset i.
uint8_t StampByte(uint64_t block, size_t i, uint8_t generation) {
  return static_cast<uint8_t>(block * 7 + i * 13 + generation);
}

class BufferCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    context_ = CreateThreadContext();
    InitSpinLockTable();
    ReleaseBufferCache();
    FreeThreadFileTable();
    ReleaseDatabaseTable();
    path_ = dir_.File("cache.dat");
    CreateDatabaseFile(path_, 1);
    for (uint64_t b = 3; b < kBlocksPerMegabyte; ++b) StampBlock(b, 0);
    VMSettings settings{};
    settings.DataFile = path_.c_str();
    ASSERT_NE(GetDatabaseTable(&settings), nullptr);
  }
  void TearDown() override {
    SetBreakFlag(0);
    ReleaseBufferCache();
    FreeThreadFileTable();
    ReleaseDatabaseTable();
    FreeThreadContext();
  }

  // Writes block b of the datafile: type 5, body bytes from StampByte.
  void StampBlock(uint64_t b, uint8_t generation) {
    std::vector<uint8_t> block(kBlockSize, 0);
    SetBlockTypeWord(block.data(), BlockType::DataBlock);
    for (size_t i = block_layout::kBodyOffset; i < kBlockSize; ++i) {
      block[i] = StampByte(b, i, generation);
    }
    SetBlockCrc(block.data(), b);
    platform::File file;
    ASSERT_TRUE(file.Open(path_, platform::OpenMode::kReadWrite));
    ASSERT_EQ(file.WriteAt(static_cast<int64_t>(b * kBlockSize), block.data(), kBlockSize),
              static_cast<int64_t>(kBlockSize));
  }
  std::vector<uint8_t> FileBlock(uint64_t b) {
    std::vector<uint8_t> block(kBlockSize, 0);
    platform::File file;
    EXPECT_TRUE(file.Open(path_, platform::OpenMode::kRead));
    EXPECT_EQ(file.ReadAt(static_cast<int64_t>(b * kBlockSize), block.data(), kBlockSize),
              static_cast<int64_t>(kBlockSize));
    return block;
  }
  static BlockHandle Handle(uint64_t block) { return BlockHandle{0, block, nullptr}; }
  static const BufferDescriptor& Descriptor(const BufferCache* cache, int64_t index) {
    return cache->descriptors[index];
  }
  static int64_t IndexOf(const BufferCache* cache, const uint8_t* buffer) {
    return (buffer - cache->memory) / static_cast<int64_t>(kBlockSize);
  }
  // Fixes and at once unfixes each block, in order.
  static void Touch(std::initializer_list<uint64_t> blocks) {
    for (uint64_t b : blocks) {
      BlockHandle h = Handle(b);
      FixBlockHandle(h);
      UnfixBlocks(&h, 1);
    }
  }
  static std::vector<int64_t> DirtyList(const BufferCache* cache) {
    return std::vector<int64_t>(cache->dirtyList, cache->dirtyList + cache->dirtyCount);
  }
  static void ExpectInvariants(const BufferCache* cache) { EXPECT_STREQ(CheckBufferCache(cache), ""); }

  TempDir dir_;
  std::string path_;
  ThreadContext* context_ = nullptr;
};

TEST_F(BufferCacheTest, FreshCacheIsAllFreeInIndexOrder) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(5);
  ASSERT_EQ(cache->bufferCount, 5);
  EXPECT_EQ(cache->freeHead, 0);
  for (int64_t i = 0; i < 5; ++i) {
    const BufferDescriptor& d = Descriptor(cache, i);
    EXPECT_EQ(d.next, i + 1 < 5 ? i + 1 : -1);
    EXPECT_EQ(d.fixCount, 0u);
    EXPECT_EQ(d.databaseIndex, kNoDatabase);
    EXPECT_EQ(d.blockNumber, kNoBlock);
    EXPECT_EQ(d.state, kBufferNotValid);
    EXPECT_EQ(d.changeMark, kBufferClean);
  }
  for (int32_t b = 0; b < kHashBucketCount; ++b) EXPECT_EQ(cache->buckets[b], -1);
  EXPECT_EQ(cache->lruCount, 0);
  EXPECT_EQ(cache->dirtyCount, 0);
  EXPECT_EQ(GetBufferCache(), cache);
  EXPECT_EQ(context_->cacheThreadId, context_->threadId);
  ExpectInvariants(cache);
}

TEST_F(BufferCacheTest, MissReadsTheBlockAndHitsShareTheBuffer) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(4);
  BlockHandle h = Handle(9);
  uint8_t* first = FixBlock(h);
  EXPECT_EQ(h.buffer, nullptr) << "FixBlock must not write the handle";
  EXPECT_EQ(IndexOf(cache, first), 0) << "the free list's head is taken first";
  EXPECT_EQ(std::memcmp(first, FileBlock(9).data(), kBlockSize), 0);
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
  EXPECT_EQ(Descriptor(cache, 0).state, kBufferValid);
  EXPECT_EQ(FindBuffer(cache, h), 0);

  // The file changes behind the cache: a hit still shows the cached bytes.
  StampBlock(9, 1);
  ASSERT_EQ(FixBlockHandle(h), 1);
  EXPECT_EQ(h.buffer, first);
  EXPECT_EQ(first[100], StampByte(9, 100, 0));
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 2u);

  // The same block number of another database is another block: the table
  // has one database, so index 1 is refused after a buffer was installed.
  BlockHandle other{1, 9, nullptr};
  EXPECT_THROW(FixBlock(other), mexception);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Namespace));
  EXPECT_EQ(std::string(GetErrorState().place), "db_config_local*77");
  EXPECT_EQ(FindBuffer(cache, h), 0);

  // Unfix twice, then once more: never below 0; the pointer stays in the handle.
  UnfixBlocks(&h, 1);
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
  UnfixBlocks(&h, 1);
  UnfixBlocks(&h, 1);
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 0u);
  EXPECT_EQ(h.buffer, first);
  ExpectInvariants(cache);
}

TEST_F(BufferCacheTest, FreeBuffersAreTakenInIndexOrderAndHandlesFixedTogether) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(8);
  BlockHandle handles[3] = {Handle(20), Handle(22), Handle(21)};
  FixBlockHandles(handles, 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(handles[i].buffer, nullptr);
    EXPECT_EQ(IndexOf(cache, handles[i].buffer), i);
    EXPECT_EQ(std::memcmp(handles[i].buffer, FileBlock(handles[i].blockNumber).data(), kBlockSize), 0);
  }
  EXPECT_EQ(cache->freeHead, 3);
  // Block 20 + 4096 shares block 20's bucket (it lies past the end of the
  // file, so its read fails, but it is installed): the newest install heads
  // the chain and the lookup walks past it to block 20.
  BlockHandle sameBucket = Handle(20 + kHashBucketCount);
  EXPECT_THROW(FixBlock(sameBucket), mexception);
  ExpectError(ZErrorCode::Database, "db_buf_mgr", 384);
  EXPECT_EQ(cache->buckets[20], 3);
  EXPECT_EQ(Descriptor(cache, 3).next, 0);
  EXPECT_EQ(Descriptor(cache, 0).previous, 3);
  EXPECT_EQ(FindBuffer(cache, Handle(20)), 0);
  EXPECT_EQ(FindBuffer(cache, sameBucket), 3);
  BlockHandle again = Handle(20);
  EXPECT_EQ(FixBlock(again), handles[0].buffer);
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 2u);
  ExpectInvariants(cache);
  UnfixBlocks(handles, 3);
}

TEST_F(BufferCacheTest, TheLeastRecentlyUsedCleanBufferIsReplaced) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(4);
  Touch({10, 11, 12, 13});
  StampBlock(10, 2);
  Touch({14});  // the (N + 1)th block takes the buffer of the first
  EXPECT_EQ(FindBuffer(cache, Handle(10)), -1);
  EXPECT_EQ(FindBuffer(cache, Handle(14)), 0);
  // Fixing the first block again reads it from the file, now in the buffer
  // of block 11, the least recently used.
  BlockHandle h = Handle(10);
  FixBlockHandle(h);
  EXPECT_EQ(IndexOf(cache, h.buffer), 1);
  EXPECT_EQ(FindBuffer(cache, Handle(11)), -1);
  EXPECT_EQ(h.buffer[200], StampByte(10, 200, 2));
  UnfixBlocks(&h, 1);
  ExpectInvariants(cache);

  // A hit moves its buffer to the front: block 12 was used longer ago than 13
  // but is touched now, so block 13 goes next.
  Touch({12, 15});
  EXPECT_NE(FindBuffer(cache, Handle(12)), -1);
  EXPECT_EQ(FindBuffer(cache, Handle(13)), -1);
  // Releasing does not count as use.
  BlockHandle r = Handle(14);
  FixBlockHandle(r);  // 14 to the front; order now 14, 15, 12, 10
  UnfixBlocks(&r, 1);
  Touch({16});
  EXPECT_EQ(FindBuffer(cache, Handle(10)), -1);
  ExpectInvariants(cache);
}

// Which buffers a full cache may give up: only the unfixed, clean ones.
TEST_F(BufferCacheTest, FixedAndChangedBuffersAreNeverReplaced) {
  enum Hold { kFixed, kChangedUnlisted, kChangedListed, kClean };
  struct Case {
    const char* name;
    std::vector<Hold> holds;  // one per buffer, blocks 30, 31, ...
    int64_t expectedVictim;   // -1: no buffer can be had
  };
  const Case cases[] = {
      {"all fixed", {kFixed, kFixed, kFixed}, -1},
      {"all changed", {kChangedUnlisted, kChangedListed, kChangedUnlisted}, -1},
      {"mixed, none clean", {kChangedListed, kFixed, kChangedUnlisted}, -1},
      {"one clean behind fixed and changed", {kFixed, kChangedListed, kClean}, 2},
      {"oldest clean wins over newer clean", {kChangedUnlisted, kClean, kClean}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(static_cast<int64_t>(c.holds.size()));
    std::vector<BlockHandle> handles;
    for (size_t i = 0; i < c.holds.size(); ++i) handles.push_back(Handle(30 + i));
    for (size_t i = 0; i < c.holds.size(); ++i) {
      FixBlockHandle(handles[i]);
      if (c.holds[i] == kChangedUnlisted) ReleaseBlocks(&handles[i], 1, ReleaseMode::ChangedUnlisted);
      if (c.holds[i] == kChangedListed) ReleaseBlocks(&handles[i], 1, ReleaseMode::Changed);
      if (c.holds[i] == kClean) UnfixBlocks(&handles[i], 1);
    }
    BlockHandle extra = Handle(60);
    if (c.expectedVictim < 0) {
      EXPECT_EQ(CountReplaceableBuffers(cache), 0);
      EXPECT_THROW(FixBlock(extra), mexception);
      ExpectError(ZErrorCode::Memory, "db_buf_mgr", 1);
      for (size_t i = 0; i < c.holds.size(); ++i) {
        EXPECT_EQ(FindBuffer(cache, handles[i]), static_cast<int64_t>(i)) << "nothing was given up";
      }
    } else {
      FixBlockHandle(extra);
      EXPECT_EQ(IndexOf(cache, extra.buffer), c.expectedVictim);
      EXPECT_EQ(FindBuffer(cache, handles[c.expectedVictim]), -1);
      EXPECT_EQ(std::memcmp(extra.buffer, FileBlock(60).data(), kBlockSize), 0);
      UnfixBlocks(&extra, 1);
    }
    ExpectInvariants(cache);
  }
}

TEST_F(BufferCacheTest, ReleaseModesSetCrcWordChangeMarkAndDirtyList) {
  struct Case {
    ReleaseMode mode;
    uint64_t startMark;  // the buffer's mark before the release
    bool crcZeroed;
    uint64_t mark;
    bool listed;
  };
  const Case cases[] = {
      {ReleaseMode::ChangedUnlisted, kBufferClean, true, kBufferChangedUnlisted, false},
      {ReleaseMode::Changed, kBufferClean, true, kBufferChangedListed, true},
      {ReleaseMode::Unchanged, kBufferClean, false, kBufferClean, false},
      {ReleaseMode::Unchanged, kBufferChangedUnlisted, false, kBufferChangedUnlisted, false},
      {ReleaseMode::ChangedUnlisted, kBufferChangedListed, true, kBufferChangedUnlisted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(4);
    BlockHandle h = Handle(40);
    FixBlockHandle(h);
    FixBlockHandle(h);
    cache->descriptors[0].changeMark = c.startMark;
    const uint32_t crcBefore = BlockCrcWord(h.buffer);
    ASSERT_NE(crcBefore, 0u);
    ReleaseBlocks(&h, 1, c.mode);
    EXPECT_EQ(BlockCrcWord(h.buffer), c.crcZeroed ? 0u : crcBefore);
    EXPECT_EQ(Descriptor(cache, 0).changeMark, c.mark);
    EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
    EXPECT_EQ(DirtyList(cache), c.listed ? std::vector<int64_t>{0} : std::vector<int64_t>{});
    ReleaseBlocks(&h, 1, c.mode);
    ReleaseBlocks(&h, 1, c.mode);  // the fix count stays at 0
    EXPECT_EQ(Descriptor(cache, 0).fixCount, 0u);
    EXPECT_EQ(cache->dirtyCount, c.listed ? 1 : 0) << "listed once however often released";
    ReleaseBlocks(&h, 0, ReleaseMode::Changed);  // n = 0 does nothing
    EXPECT_EQ(cache->dirtyCount, c.listed ? 1 : 0);
  }
}

TEST_F(BufferCacheTest, DirtyListStaysAscendingWithoutDuplicates) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(8);
  std::vector<BlockHandle> h;
  for (uint64_t b = 50; b < 56; ++b) h.push_back(Handle(b));  // buffers 0 .. 5
  FixBlockHandles(h.data(), 6);
  BlockHandle firstCall[2] = {h[3], h[1]};
  ReleaseBlocks(firstCall, 2, ReleaseMode::Changed);
  EXPECT_EQ(DirtyList(cache), (std::vector<int64_t>{1, 3}));
  BlockHandle secondCall[3] = {h[4], h[1], h[0]};
  ReleaseBlocks(secondCall, 3, ReleaseMode::Changed);
  EXPECT_EQ(DirtyList(cache), (std::vector<int64_t>{0, 1, 3, 4}));

  // MarkBlockDirty lists a cached block without touching mark or CRC word.
  const uint32_t crc = BlockCrcWord(h[5].buffer);
  EXPECT_EQ(MarkBlockDirty(cache, Handle(55), 1), 0);
  EXPECT_EQ(MarkBlockDirty(cache, Handle(99), 1), 0);  // not cached: nothing
  EXPECT_EQ(DirtyList(cache), (std::vector<int64_t>{0, 1, 3, 4, 5}));
  EXPECT_EQ(Descriptor(cache, 5).changeMark, kBufferClean);
  EXPECT_EQ(BlockCrcWord(h[5].buffer), crc);

  const int64_t indices[] = {2, -1, 7, 2, 0, -1, 6};
  AddBuffersToDirtyList(cache, indices, 7);
  EXPECT_EQ(DirtyList(cache), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  ExpectInvariants(cache);
  UnfixBlocks(h.data(), 6);
}

TEST_F(BufferCacheTest, EveryEighthChangedReleaseWakesTheWriteDaemon) {
  ASSERT_TRUE(InitEventTable(1) || GetEventTable() != nullptr);
  EventSlot* slot = EventSlotAt(EventTable::WriteCheck);
  ASSERT_NE(slot, nullptr);
  slot->signalled.store(0);
  db_buf_mgr_testing::BuildBufferCache(4);
  BlockHandle h = Handle(70);
  for (int round = 0; round < 2; ++round) {
    for (int call = 1; call <= 8; ++call) {
      FixBlockHandle(h);
      // Calls count, not blocks: the 3rd call releases the block twice over.
      if (call == 3) {
        FixBlockHandle(h);
        BlockHandle twice[2] = {h, h};
        ReleaseBlocks(twice, 2, ReleaseMode::Changed);
      } else {
        ReleaseBlocks(&h, 1, ReleaseMode::Changed);
      }
      // Releases in the other modes do not count.
      FixBlockHandle(h);
      ReleaseBlocks(&h, 1, ReleaseMode::ChangedUnlisted);
      FixBlockHandle(h);
      ReleaseBlocks(&h, 1, ReleaseMode::Unchanged);
      EXPECT_EQ(slot->signalled.load(), call == 8 ? 1u : 0u) << "round " << round << " call " << call;
    }
    slot->signalled.store(0);
  }
}

TEST_F(BufferCacheTest, GuardsReleaseTheirBlocksWhenAnErrorUnwinds) {
  for (auto how : {ScopedBlockGuard::OnUnwind::Unchanged, ScopedBlockGuard::OnUnwind::Changed}) {
    const bool changed = how == ScopedBlockGuard::OnUnwind::Changed;
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(4);
    BlockHandle handles[2] = {Handle(80), Handle(81)};
    try {
      ScopedBlockGuard guard(how);
      FixBlockHandles(handles, 2);
      guard.Hold(handles, 2);
      throw RaiseZError(ZErrorCode::Database, place::BlockReadFailed);
    } catch (const mexception&) {
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Descriptor(cache, i).fixCount, 0u);
      EXPECT_EQ(Descriptor(cache, i).changeMark, changed ? kBufferChangedListed : kBufferClean);
      EXPECT_EQ(BlockCrcWord(handles[i].buffer) == 0, changed);
    }
    EXPECT_EQ(DirtyList(cache), changed ? (std::vector<int64_t>{0, 1}) : std::vector<int64_t>{});

    // An emptied guard releases nothing when its scope ends normally.
    {
      ScopedBlockGuard guard(how);
      FixBlockHandles(handles, 2);
      guard.Hold(handles, 2);
      guard.Reset();
      EXPECT_EQ(guard.guard().count, 0u);
    }
    EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
    EXPECT_EQ(Descriptor(cache, 1).fixCount, 1u);
    UnfixBlocks(handles, 2);
  }

  // The plain functions: a guard with count 0 does nothing.
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(4);
  BlockHandle h = Handle(82);
  FixBlockHandle(h);
  BlockGuard plain{&h, 0};
  ReleaseGuardChanged(plain);
  ReleaseGuardUnchanged(plain);
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
  EXPECT_EQ(Descriptor(cache, 0).changeMark, kBufferClean);
  plain.count = 1;
  ReleaseGuardChanged(plain);
  EXPECT_EQ(Descriptor(cache, 0).changeMark, kBufferChangedListed);
  ResetBlockGuard(plain);
  EXPECT_EQ(plain.handles, nullptr);
  EXPECT_EQ(plain.count, 0u);
}

TEST_F(BufferCacheTest, AFailedReadIsRetriedInTheSameBuffer) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(4);
  const uint64_t beyond = kBlocksPerMegabyte + 5;  // past the end of the 1 MB file
  BlockHandle h = Handle(beyond);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_THROW(FixBlock(h), mexception);
    ExpectError(ZErrorCode::Database, "db_buf_mgr", 384);
    const int64_t index = FindBuffer(cache, h);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Descriptor(cache, 0).state, kBufferNotValid);
    EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
    int chained = 0;
    for (int64_t i = cache->buckets[beyond & kHashBucketMask]; i != -1; i = cache->descriptors[i].next) {
      chained += i == 0 ? 1 : 0;
    }
    EXPECT_EQ(chained, 1);
    ExpectInvariants(cache);
  }
  // Once the file has grown, the same buffer reads the block.
  ExtendDatabaseFile(path_, 1);
  StampBlock(beyond, 3);
  uint8_t* buffer = FixBlock(h);
  EXPECT_EQ(IndexOf(cache, buffer), 0);
  EXPECT_EQ(Descriptor(cache, 0).state, kBufferValid);
  EXPECT_EQ(Descriptor(cache, 0).fixCount, 1u);
  EXPECT_EQ(buffer[500], StampByte(beyond, 500, 3));
  ExpectInvariants(cache);
}

TEST_F(BufferCacheTest, EnsureCleanBuffersAnswersOrRaisesWithoutADaemon) {
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(3);
  EnsureCleanBuffers(3);  // all free
  BlockHandle a = Handle(90);
  BlockHandle b = Handle(91);
  FixBlockHandle(a);
  FixBlockHandle(b);
  ReleaseBlocks(&b, 1, ReleaseMode::Changed);
  EXPECT_EQ(CountReplaceableBuffers(cache), 1);
  EnsureCleanBuffers(1);
  EnsureCleanBuffers(0);

  struct Case {
    int64_t n;
  };
  for (Case c : {Case{2}, Case{3}, Case{4}}) {
    SCOPED_TRACE(c.n);
    EXPECT_THROW(EnsureCleanBuffers(c.n), mexception);
    ExpectError(ZErrorCode::Memory, "db_buf_mgr", 2);
  }
  // The lock is free again after every raise.
  EXPECT_EQ(SpinLockAt(kMutexCache)->owner.load(), 0u);

  // Called while holding the lock, it cannot wait: it answers or raises.
  {
    SpinLockGuard lock(kMutexCache);
    EnsureCleanBuffers(1);
    cache->writeDaemonRunning.store(1);
    EXPECT_THROW(EnsureCleanBuffers(2), mexception);
    ExpectError(ZErrorCode::Memory, "db_buf_mgr", 2);
    cache->writeDaemonRunning.store(0);
  }
  UnfixBlocks(&a, 1);
}

TEST_F(BufferCacheTest, EnsureCleanBuffersWaitsForTheDaemonWithoutTheLock) {
  ASSERT_TRUE(InitEventTable(1) || GetEventTable() != nullptr);
  EventSlot* flush = EventSlotAt(EventTable::WriteFlush);
  ASSERT_NE(flush, nullptr);
  flush->signalled.store(0);
  BufferCache* cache = db_buf_mgr_testing::BuildBufferCache(2);
  BlockHandle h[2] = {Handle(100), Handle(101)};
  FixBlockHandles(h, 2);
  ReleaseBlocks(h, 2, ReleaseMode::Changed);
  cache->writeDaemonRunning.store(1);

  // A stand-in for the daemon: once woken it takes the lock (which the
  // waiter must not hold) and writes one buffer clean.
  std::atomic<bool> sawLockFree{false};
  std::thread daemon([&] {
    for (int i = 0; i < 5000 && flush->signalled.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SpinLockGuard lock;
    if (SpinLockGuardAcquireTimeout(lock, kMutexCache, 5000)) {
      sawLockFree = true;
      cache->descriptors[0].changeMark = kBufferClean;
    } else {
      cache->writeDaemonRunning.store(0);  // ends the wait with an error instead
    }
  });
  EXPECT_NO_THROW(EnsureCleanBuffers(1));
  daemon.join();
  EXPECT_TRUE(sawLockFree.load());
  EXPECT_EQ(CountReplaceableBuffers(cache), 1);

  cache->writeDaemonRunning.store(1);
  // With the daemon running and Ctrl-Break pressed on the job's thread, the
  // wait ends with INTERRUPT.
  context_->interruptible = 1;
  SetBreakFlag(1);
  EXPECT_THROW(EnsureCleanBuffers(2), mexception);
  ExpectError(ZErrorCode::Interrupt, "rt_dev_con", 196);
  context_->interruptible = 0;
  cache->writeDaemonRunning.store(0);
}

TEST_F(BufferCacheTest, WaitWhilePausedHoldsReadersBack) {
  VMSettings settings{};
  settings.DataFile = path_.c_str();
  settings.LockAreaSize = 1;
  settings.RoutineCacheSize = 1;
  settings.DeviceTableSize = 16;
  settings.DeviceNameSize = 400;
  settings.DBCacheSize = 1;
  settings.TransactLevelLimit = 255;
  settings.TrapOnEof = 1;
  settings.FrameCount = 1024;
  settings.JournalCache = 4;
  settings.ProcessStorage = 16;
  SystemArea* area = GetSystemArea(nullptr);
  const bool ownArea = area == nullptr;
  if (ownArea) {
    try {
      area = GetSystemArea(&settings);
    } catch (...) {
      area = nullptr;
    }
  }
  ASSERT_NE(area, nullptr);
  db_buf_mgr_testing::BuildBufferCache(2);

  area->pauseFlag.store(0);
  WaitWhilePaused();  // not paused: returns

  area->pauseFlag.store(1);
  context_->pauseExempt = 1;
  WaitWhilePaused();  // the daemon's thread is never held back
  context_->pauseExempt = 0;

  // A reader waits until the daemon lowers the flag.
  std::thread daemon([area] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    area->pauseFlag.store(0);
  });
  WaitWhilePaused();
  daemon.join();
  EXPECT_EQ(area->pauseFlag.load(), 0u);

  // Ctrl-Break ends the wait on the job's thread; a miss meeting the pause
  // leaves its buffer fixed and not valid, and the next fix reads it.
  area->pauseFlag.store(1);
  context_->interruptible = 1;
  SetBreakFlag(1);
  BlockHandle h = Handle(110);
  EXPECT_THROW(FixBlock(h), mexception);
  ExpectError(ZErrorCode::Interrupt, "rt_dev_con", 196);
  EXPECT_EQ(BreakFlagValue(), 0u);
  area->pauseFlag.store(0);
  context_->interruptible = 0;
  BufferCache* cache = GetBufferCache();
  EXPECT_EQ(Descriptor(cache, 0).state, kBufferNotValid);
  uint8_t* buffer = FixBlock(h);
  EXPECT_EQ(buffer[300], StampByte(110, 300, 0));
  EXPECT_EQ(Descriptor(cache, 0).state, kBufferValid);

  // A daemon that has failed cannot make buffers clean: no wait, an error.
  cache->writeDaemonRunning.store(1);
  area->writeDaemonFailed.store(1);
  EXPECT_THROW(EnsureCleanBuffers(2), mexception);
  ExpectError(ZErrorCode::Memory, "db_buf_mgr", 2);
  area->writeDaemonFailed.store(0);
  cache->writeDaemonRunning.store(0);
  UnfixBlocks(&h, 1);
  if (ownArea) ReleaseSystemArea();
}

}  // namespace
}  // namespace orx
