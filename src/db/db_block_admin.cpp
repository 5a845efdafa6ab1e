// db_block_admin.cpp - the block operations of the database administration
// (contract in db_block_admin.h).
#include "db/db_block_admin.h"

#include <algorithm>
#include <cstring>

#include "core/orx_perf.h"
#include "core/rt_dev_con.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_block.h"
#include "db/db_buf_mgr.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

// The database lock for one operation that fixes at most `blocks` blocks not
// cached yet: room is made first, without the lock (no wait may happen under
// it), unless this thread holds the lock already.
class AdminLock {
 public:
  explicit AdminLock(int64_t blocks) {
    const SpinLock* lock = SpinLockAt(kMutexCache);
    if (blocks > 0 && lock->owner.load(std::memory_order_acquire) != CurrentLockOwnerId()) {
      EnsureCleanBuffers(blocks);
    }
    SpinLockGuardAcquire(guard_, kMutexCache);
  }

 private:
  SpinLockGuard guard_;
};

BlockHandle HandleOf(uint32_t databaseIndex, uint64_t block) {
  BlockHandle h;
  h.databaseIndex = databaseIndex;
  h.blockNumber = block;
  return h;
}

// The block as the datafile holds it, read through the thread's own handle
// without going through the cache. Under the database lock: no write pass
// copies into the datafile meanwhile.
void ReadBlockFromDatafile(uint32_t databaseIndex, uint64_t block, uint8_t* out) {
  bool ok = block <= 0xFFFFFFFFu;
  if (ok) {
    WaitWhilePaused();
    ThreadDatabaseFiles* part = GetDatabaseDescriptor(GetThreadFileTable(), static_cast<int32_t>(databaseIndex));
    int64_t offset = 0;
    platform::File* file = DatafileHandleForBlock(part, static_cast<uint32_t>(block), &offset);
    ok = file != nullptr && file->ReadAt(offset, out, kBlockSize) == static_cast<int64_t>(kBlockSize);
  }
  if (!ok) throw RaiseBlockDamage(block, place::AdminBlockReadFailed);
  RaisePerfCounter(kPerfBlocksRead);
}

// BlockCrcValid with the database lock held.
int32_t BlockCrcValidLocked(uint32_t databaseIndex, uint64_t block, uint8_t* scratch) {
  BufferCache* cache = GetBufferCache();
  const int64_t index = FindBuffer(cache, HandleOf(databaseIndex, block));
  if (index != kNoBuffer && cache->descriptors[index].state == kBufferValid) {
    // A cached block changed since it was stamped has no word yet.
    return CachedBlockCrcHolds(cache->memory + static_cast<size_t>(index) * kBlockSize, block) ? 1 : 0;
  }
  ReadBlockFromDatafile(databaseIndex, block, scratch);
  return BlockCrcHolds(scratch, block) ? 1 : 0;
}

const DatabaseDescriptor* DescriptorOf(uint32_t databaseIndex) {
  const DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || databaseIndex >= static_cast<uint32_t>(table->count)) return nullptr;
  return &table->databases[databaseIndex];
}

}  // namespace

uint64_t DatabaseBlockCount(const DatabaseDescriptor& db) { return DatabaseCurrentSize(db) / kBlockSize; }

bool BlockInDatabase(const DatabaseDescriptor& db, uint64_t block) { return block < DatabaseBlockCount(db); }

bool IsPermanentBlock(uint64_t block) {
  return block % kBlocksPerMegabyte == kBlockMapIndex || block % kBlocksPerRegion == kGroupMapIndex ||
         block == kDirectoryHeadBlock;
}

void CopyBlockOut(uint32_t databaseIndex, uint64_t block, uint8_t* out) {
  AdminLock lock(1);
  BlockHandle h = HandleOf(databaseIndex, block);
  ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Unchanged);
  FixBlockHandle(h);
  guard.Hold(&h, 1);
  std::memcpy(out, h.buffer, kBlockSize);
  guard.Reset();
  UnfixBlocks(&h, 1);
}

void OverwriteBlock(uint32_t databaseIndex, uint64_t block, const uint8_t* data, size_t length) {
  AdminLock lock(1);
  BlockHandle h = HandleOf(databaseIndex, block);
  // The old bytes are not wanted: a block not cached is not read (so a
  // damaged one can be overwritten), its buffer starts zeroed.
  h.buffer = FixNewBlock(h);
  std::memset(h.buffer, 0, kBlockSize);
  if (length > 0) std::memcpy(h.buffer, data, std::min(length, kBlockSize));
  uint8_t* bytes = h.buffer;
  // Nothing between the fix and the release can fail: no guard is needed.
  ReleaseBlocks(&h, 1, ReleaseMode::Changed);
  // A changed release clears the CRC word ("changed since stamped"); the
  // block's bytes are final, so it carries its CRC at once. Still under the
  // lock: no pass takes the buffer before this.
  SetBlockCrc(bytes, block);
}

uint64_t AllocateAdminBlock(uint32_t databaseIndex, BlockType type) {
  AdminLock lock(kMaxMapBlocksFixed);
  BlockHandle h = HandleOf(databaseIndex, 0);
  AllocateBlock(&h, type);
  return h.blockNumber;
}

void FreeAdminBlock(uint32_t databaseIndex, uint64_t block) {
  AdminLock lock(kMaxMapBlocksFixed);
  BlockHandle h = HandleOf(databaseIndex, block);
  FreeBlock(&h);
}

int32_t BlockCrcValid(uint32_t databaseIndex, uint64_t block) {
  uint8_t scratch[kBlockSize];
  AdminLock lock(0);
  return BlockCrcValidLocked(databaseIndex, block, scratch);
}

int32_t DatabaseCrcsValid(uint32_t databaseIndex) {
  const DatabaseDescriptor* db = DescriptorOf(databaseIndex);
  if (db == nullptr) return 1;
  uint8_t scratch[kBlockSize];
  uint64_t block = 0;
  // The size is read again for every stretch: the database may grow meanwhile.
  while (block < DatabaseBlockCount(*db)) {
    CheckBreak();
    AdminLock lock(0);
    const uint64_t end = std::min<uint64_t>(DatabaseBlockCount(*db), block + kBlocksPerMegabyte);
    for (; block < end; ++block) {
      if (BlockCrcValidLocked(databaseIndex, block, scratch) == 0) return 0;
    }
  }
  return 1;
}

}  // namespace orx
