// db_buf_mgr.cpp - the buffer cache: descriptors, hash chains, free list,
// recency list, dirty list, fixing and releasing blocks, the pause wait.
//
// Invariants and callers: see db_buf_mgr.h. Everything here runs under spin
// lock 7 except EnsureCleanBuffers (which takes the lock itself, briefly) and
// WaitWhilePaused. A miss reads through the calling thread's own datafile
// handle, so two threads never share a file position.
#include "db/db_buf_mgr.h"

#include "db/db_wd.h"
#include "core/orx_perf.h"

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_config_local.h"
#include "core/rt_dev_con.h"
#include "platform/memory.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// The most bytes one read call asks for.
constexpr size_t kMaxReadChunk = 1048576;

BufferCache* gCache = nullptr;

// The sequence content versions are drawn from (under spin lock 7, like
// every change of a descriptor).
uint64_t gContentVersions = 0;
uint64_t NextContentVersion() { return ++gContentVersions; }

void SleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

#ifndef NDEBUG
void DebugCheck(const BufferCache* cache) {
  const char* broken = CheckBufferCache(cache);
  if (broken[0] != '\0') {
    std::fprintf(stderr, "buffer cache invariant broken: %s\n", broken);
    std::abort();
  }
}
#else
inline void DebugCheck(const BufferCache*) {}
#endif

void FreeCacheMemory(BufferCache* cache) noexcept {
  if (cache == nullptr) return;
  platform::FreeLarge(cache->memory, static_cast<size_t>(cache->bufferCount) * kBlockSize);
  delete[] cache->descriptors;
  delete[] cache->buckets;
  delete[] cache->lruNext;
  delete[] cache->lruPrevious;
  delete[] cache->lruMember;
  delete[] cache->dirtyList;
  delete cache;
}

BufferCache* BuildCache(int64_t bufferCount) {
  if (bufferCount < 1) bufferCount = 1;
  auto* cache = new (std::nothrow) BufferCache;
  if (cache == nullptr) throw RaiseZError(ZErrorCode::Memory, place::BufferCacheNoMemory);
  const auto n = static_cast<size_t>(bufferCount);
  cache->bufferCount = bufferCount;
  cache->memory = n > SIZE_MAX / kBlockSize
                      ? nullptr
                      : static_cast<uint8_t*>(platform::AllocateLargeZeroed(n * kBlockSize));
  cache->descriptors = new (std::nothrow) BufferDescriptor[n];
  cache->buckets = new (std::nothrow) int64_t[kHashBucketCount];
  cache->lruNext = new (std::nothrow) int64_t[n];
  cache->lruPrevious = new (std::nothrow) int64_t[n];
  cache->lruMember = new (std::nothrow) uint8_t[n];
  cache->dirtyList = new (std::nothrow) int64_t[n];
  if (cache->memory == nullptr || cache->descriptors == nullptr || cache->buckets == nullptr ||
      cache->lruNext == nullptr || cache->lruPrevious == nullptr || cache->lruMember == nullptr ||
      cache->dirtyList == nullptr) {
    FreeCacheMemory(cache);
    throw RaiseZError(ZErrorCode::Memory, place::BufferCacheNoMemory);
  }
  // Free list 0 -> 1 -> ... -> N - 1.
  for (int64_t i = 0; i < bufferCount; ++i) {
    BufferDescriptor& d = cache->descriptors[i];
    d = BufferDescriptor{};
    d.next = i + 1 < bufferCount ? i + 1 : kNoBuffer;
    d.previous = i > 0 ? i - 1 : kNoBuffer;
    cache->lruNext[i] = kNoBuffer;
    cache->lruPrevious[i] = kNoBuffer;
    cache->lruMember[i] = 0;
    cache->dirtyList[i] = 0;
  }
  cache->freeHead = 0;
  cache->freeCount = bufferCount;
  for (int32_t b = 0; b < kHashBucketCount; ++b) cache->buckets[b] = kNoBuffer;
  cache->built = 1;
  return cache;
}

uint8_t* BufferOf(const BufferCache* cache, int64_t index) {
  return cache->memory + static_cast<size_t>(index) * kBlockSize;
}

int64_t BucketOf(uint64_t blockNumber) { return static_cast<int64_t>(blockNumber & kHashBucketMask); }

// Buffer index of the handle: from its buffer pointer when set, else (and
// for a pointer that is not a buffer of this cache, such as one left from an
// earlier cache) by its hash chain.
int64_t LookupHandle(const BufferCache* cache, const BlockHandle& h) {
  if (h.buffer != nullptr && h.buffer >= cache->memory) {
    const auto offset = static_cast<size_t>(h.buffer - cache->memory);
    const size_t index = offset / kBlockSize;
    if (index < static_cast<size_t>(cache->bufferCount) && offset % kBlockSize == 0) {
      return static_cast<int64_t>(index);
    }
  }
  return FindBuffer(cache, h);
}

// --- recency list -----------------------------------------------------------

void LruUnlink(BufferCache* cache, int64_t i) {
  const int64_t prev = cache->lruPrevious[i];
  const int64_t next = cache->lruNext[i];
  if (prev != kNoBuffer) cache->lruNext[prev] = next; else cache->lruHead = next;
  if (next != kNoBuffer) cache->lruPrevious[next] = prev; else cache->lruTail = prev;
  cache->lruNext[i] = kNoBuffer;
  cache->lruPrevious[i] = kNoBuffer;
}

void LruMoveToFront(BufferCache* cache, int64_t i) {
  if (cache->lruMember[i] != 0) {
    if (cache->lruHead == i) return;
    LruUnlink(cache, i);
  } else {
    cache->lruMember[i] = 1;
    ++cache->lruCount;
  }
  cache->lruNext[i] = cache->lruHead;
  cache->lruPrevious[i] = kNoBuffer;
  if (cache->lruHead != kNoBuffer) cache->lruPrevious[cache->lruHead] = i;
  cache->lruHead = i;
  if (cache->lruTail == kNoBuffer) cache->lruTail = i;
}

bool Replaceable(const BufferDescriptor& d) {
  return d.fixCount == 0 && d.changeMark == kBufferClean && d.state == kBufferValid;
}

// --- hash chains and the free list -----------------------------------------

void ChainUnlink(BufferCache* cache, int64_t i) {
  BufferDescriptor& d = cache->descriptors[i];
  if (d.previous != kNoBuffer) {
    cache->descriptors[d.previous].next = d.next;
  } else {
    cache->buckets[BucketOf(static_cast<uint64_t>(d.blockNumber))] = d.next;
  }
  if (d.next != kNoBuffer) cache->descriptors[d.next].previous = d.previous;
  d.next = kNoBuffer;
  d.previous = kNoBuffer;
}

void ChainLinkAtHead(BufferCache* cache, int64_t i) {
  BufferDescriptor& d = cache->descriptors[i];
  const int64_t bucket = BucketOf(static_cast<uint64_t>(d.blockNumber));
  d.previous = kNoBuffer;
  d.next = cache->buckets[bucket];
  if (d.next != kNoBuffer) cache->descriptors[d.next].previous = i;
  cache->buckets[bucket] = i;
}

void FreeListPush(BufferCache* cache, int64_t i) {
  BufferDescriptor& d = cache->descriptors[i];
  d.previous = kNoBuffer;
  d.next = cache->freeHead;
  if (d.next != kNoBuffer) cache->descriptors[d.next].previous = i;
  cache->freeHead = i;
  ++cache->freeCount;
}

int64_t FreeListPop(BufferCache* cache) {
  const int64_t i = cache->freeHead;
  if (i == kNoBuffer) return kNoBuffer;
  BufferDescriptor& d = cache->descriptors[i];
  cache->freeHead = d.next;
  --cache->freeCount;
  if (d.next != kNoBuffer) cache->descriptors[d.next].previous = kNoBuffer;
  d.next = kNoBuffer;
  d.previous = kNoBuffer;
  return i;
}

// A buffer for a block not cached: the free list's head, else the least
// recently used replaceable buffer (returned to the free list and taken at
// once). Never waits: the caller holds the database lock that the write
// daemon needs to make a buffer clean.
int64_t TakeBuffer(BufferCache* cache) {
  if (cache->freeHead == kNoBuffer) {
    int64_t victim = cache->lruTail;
    while (victim != kNoBuffer && !Replaceable(cache->descriptors[victim])) {
      victim = cache->lruPrevious[victim];
    }
    if (victim == kNoBuffer) throw RaiseZError(ZErrorCode::Memory, place::NoCleanBuffer);
    ChainUnlink(cache, victim);
    BufferDescriptor& d = cache->descriptors[victim];
    d.state = kBufferNotValid;
    d.databaseIndex = kNoDatabase;
    d.blockNumber = kNoBlock;
    FreeListPush(cache, victim);
  }
  return FreeListPop(cache);
}

// --- the dirty list ---------------------------------------------------------

void DirtyListInsert(BufferCache* cache, int64_t index) {
  int64_t low = 0;
  int64_t high = cache->dirtyCount;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (cache->dirtyList[mid] < index) low = mid + 1; else high = mid;
  }
  if (low < cache->dirtyCount && cache->dirtyList[low] == index) return;
  std::memmove(cache->dirtyList + low + 1, cache->dirtyList + low,
               static_cast<size_t>(cache->dirtyCount - low) * sizeof(int64_t));
  cache->dirtyList[low] = index;
  ++cache->dirtyCount;
}

// Wakes the write daemon after every 8th changed release. With no daemon
// running nothing waits on the slot, so setting it is harmless.
void CountChangedRelease(BufferCache* cache) {
  if (++cache->changedReleaseCalls < kChangedReleasesPerWake) return;
  cache->changedReleaseCalls = 0;
  ThreadContext* context = CurrentThreadContext();
  if (context != nullptr && context->isWriteDaemon != 0) {
    // The daemon's own thread flushes directly.
    WriteDaemonFlush(kWriteHalf);
    return;
  }
  SetEventSlot(EventTable::WriteCheck);
}

// Reads the block into the buffer through the calling thread's own handle of
// the datafile that holds it. DATABASE at db_buf_mgr*384, with the block
// number, when the read fails.
void ReadBlock(const BlockHandle& h, uint8_t* buffer) {
  ThreadFileTable* table = GetThreadFileTable();
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(table, static_cast<int32_t>(h.databaseIndex));
  bool ok = h.blockNumber <= 0xFFFFFFFFu;
  if (ok) {
    int64_t offset = 0;
    platform::File* file = DatafileHandleForBlock(part, static_cast<uint32_t>(h.blockNumber), &offset);
    size_t done = 0;
    while (ok && done < kBlockSize) {
      const size_t want = kBlockSize - done < kMaxReadChunk ? kBlockSize - done : kMaxReadChunk;
      const int64_t got = file == nullptr ? -1 : file->ReadAt(offset + static_cast<int64_t>(done),
                                                              buffer + done, want);
      if (got <= 0) ok = false; else done += static_cast<size_t>(got);
    }
  }
  if (!ok) throw RaiseBlockDamage(h.blockNumber, place::BlockReadFailed);
  RaisePerfCounter(kPerfBlocksRead);
}

// Whether the bytes just read are the bytes last written for this block:
// the check word covers everything but itself and the block's number, so a
// changed byte, a zeroed word and another block's whole image written here
// all fail. A word of 0 never reaches the disk (the write daemon stamps what
// it writes): read from there it is damage.
bool ChecksumMatches(const uint8_t* block, uint64_t blockNumber) { return BlockCrcHolds(block, blockNumber); }

// A buffer whose read brought in bytes that fail their checksum: it goes
// back to the free list, unfixed and holding no block, so that nothing can
// hit on it and the next fix of the block reads it again (the damage may be
// mended meanwhile, by a restore or by the write daemon's replay).
void DropUnreadBuffer(BufferCache* cache, int64_t index) {
  ChainUnlink(cache, index);
  BufferDescriptor& d = cache->descriptors[index];
  d.fixCount = 0;
  d.state = kBufferNotValid;
  d.changeMark = kBufferClean;
  d.databaseIndex = kNoDatabase;
  d.blockNumber = kNoBlock;
  FreeListPush(cache, index);
}

}  // namespace

// --- the cache ----------------------------------------------------------------

BufferCache* GetBufferCache() {
  if (gCache == nullptr) {
    int64_t count = 0;
    if (SystemArea* area = GetSystemArea(nullptr); area != nullptr) {
      count = area->bufferCount > 0 ? area->bufferCount
                                    : area->dbCacheSize / static_cast<int64_t>(kBlockSize);
    } else {
      count = SystemArea{}.dbCacheSize / static_cast<int64_t>(kBlockSize);
    }
    gCache = BuildCache(count);
  }
  if (ThreadContext* context = CurrentThreadContext(); context != nullptr) {
    context->cacheThreadId = context->threadId;
  }
  return gCache;
}

void ReleaseBufferCache() {
  FreeCacheMemory(gCache);
  gCache = nullptr;
}

namespace db_buf_mgr_testing {
BufferCache* BuildBufferCache(int64_t bufferCount) {
  ReleaseBufferCache();
  gCache = BuildCache(bufferCount);
  return gCache;
}
}  // namespace db_buf_mgr_testing

int64_t FindBuffer(const BufferCache* cache, const BlockHandle& h) {
  int64_t i = cache->buckets[BucketOf(h.blockNumber)];
  while (i != kNoBuffer) {
    const BufferDescriptor& d = cache->descriptors[i];
    if (d.databaseIndex == h.databaseIndex && d.blockNumber == static_cast<int64_t>(h.blockNumber)) {
      return i;
    }
    i = d.next;
  }
  return kNoBuffer;
}

int64_t DropBlocksFrom(BufferCache* cache, uint32_t databaseIndex, uint64_t firstBlock) {
  int64_t dropped = 0;
  for (int64_t i = 0; i < cache->bufferCount; ++i) {
    const BufferDescriptor& d = cache->descriptors[i];
    if (d.databaseIndex != databaseIndex || d.blockNumber == kNoBlock ||
        static_cast<uint64_t>(d.blockNumber) < firstBlock) {
      continue;
    }
    // Off the dirty list first: the write daemon must never write it.
    int64_t* end = cache->dirtyList + cache->dirtyCount;
    int64_t* at = std::lower_bound(cache->dirtyList, end, i);
    if (at != end && *at == i) {
      std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(int64_t));
      --cache->dirtyCount;
    }
    DropUnreadBuffer(cache, i);
    ++dropped;
  }
  cache->replaceableCredit = 0;
  return dropped;
}

int64_t BufferIndexOf(const BufferCache* cache, const uint8_t* bytes) {
  if (cache == nullptr || bytes < cache->memory ||
      bytes >= cache->memory + static_cast<size_t>(cache->bufferCount) * kBlockSize) {
    return kNoBuffer;
  }
  return static_cast<int64_t>((bytes - cache->memory) / kBlockSize);
}

namespace {

// Takes a buffer for the block of h, which the cache does not hold: fixed
// once, not yet valid, clean, in its hash chain and most recently used.
int64_t ClaimBuffer(BufferCache* cache, const BlockHandle& h) {
  const int64_t index = TakeBuffer(cache);
  BufferDescriptor& d = cache->descriptors[index];
  d.fixCount = 1;
  d.state = kBufferNotValid;
  d.changeMark = kBufferClean;
  d.databaseIndex = h.databaseIndex;
  d.blockNumber = static_cast<int64_t>(h.blockNumber);
  ChainLinkAtHead(cache, index);
  LruMoveToFront(cache, index);
  return index;
}

}  // namespace

uint8_t* FixBlock(const BlockHandle& h) {
  BufferCache* cache = GetBufferCache();
  --cache->replaceableCredit;
  int64_t index = LookupHandle(cache, h);
  if (index != kNoBuffer) {
    BufferDescriptor& d = cache->descriptors[index];
    if (d.state == kBufferValid) {
      ++d.fixCount;
      LruMoveToFront(cache, index);
      DebugCheck(cache);
      return BufferOf(cache, index);
    }
    // An earlier read of this block failed or was interrupted: read it
    // again in place, keeping its chain position.
    d.fixCount = 1;
  } else {
    index = ClaimBuffer(cache, h);
  }
  DebugCheck(cache);
  WaitWhilePaused();
  uint8_t* buffer = BufferOf(cache, index);
  cache->descriptors[index].contentVersion = NextContentVersion();
  ReadBlock(h, buffer);
  if (!ChecksumMatches(buffer, h.blockNumber)) {
    DropUnreadBuffer(cache, index);
    DebugCheck(cache);
    throw RaiseBlockDamage(h.blockNumber, place::BlockChecksumMismatch);
  }
  cache->descriptors[index].state = kBufferValid;
  cache->descriptors[index].contentVersion = NextContentVersion();
  return buffer;
}

uint8_t* FixNewBlock(const BlockHandle& h) {
  BufferCache* cache = GetBufferCache();
  if (LookupHandle(cache, h) != kNoBuffer) return FixBlock(h);
  --cache->replaceableCredit;
  const int64_t index = ClaimBuffer(cache, h);
  BufferDescriptor& d = cache->descriptors[index];
  DebugCheck(cache);
  WaitWhilePaused();
  uint8_t* buffer = BufferOf(cache, index);
  std::memset(buffer, 0, kBlockSize);
  d.state = kBufferValid;
  d.contentVersion = NextContentVersion();
  return buffer;
}

int32_t FixBlockHandle(BlockHandle& h) {
  h.buffer = FixBlock(h);
  return 1;
}

void FixBlockHandles(BlockHandle* handles, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) FixBlockHandle(handles[i]);
}

void UnfixBlocks(BlockHandle* handles, uint32_t n) {
  if (n == 0 || gCache == nullptr) return;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t index = LookupHandle(gCache, handles[i]);
    if (index == kNoBuffer) continue;
    BufferDescriptor& d = gCache->descriptors[index];
    if (d.fixCount > 0) --d.fixCount;
    d.versionNoted = false;
  }
}

uint64_t ContentVersionSequence() { return gContentVersions; }

uint64_t NoteBufferChanged(BufferCache* cache, int64_t index) {
  BufferDescriptor& d = cache->descriptors[index];
  d.contentVersion = NextContentVersion();
  d.versionNoted = true;
  return d.contentVersion;
}

void ReleaseBlocks(BlockHandle* handles, uint32_t n, ReleaseMode mode) {
  if (n == 0 || gCache == nullptr) return;
  BufferCache* cache = gCache;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t index = LookupHandle(cache, handles[i]);
    if (index == kNoBuffer) continue;
    BufferDescriptor& d = cache->descriptors[index];
    if (mode != ReleaseMode::Unchanged) {
      SetBlockCrcWord(BufferOf(cache, index), 0);
      if (!d.versionNoted) d.contentVersion = NextContentVersion();
    }
    d.versionNoted = false;
    if (d.fixCount > 0) --d.fixCount;
    if (mode == ReleaseMode::ChangedUnlisted) d.changeMark = kBufferChangedUnlisted;
    if (mode == ReleaseMode::Changed) d.changeMark = kBufferChangedListed;
  }
  if (mode == ReleaseMode::Changed) {
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t index = LookupHandle(cache, handles[i]);
      if (index != kNoBuffer) DirtyListInsert(cache, index);
    }
    DebugCheck(cache);
    CountChangedRelease(cache);
  }
}

int32_t MarkBlockDirty(BufferCache* cache, const BlockHandle& h, int32_t /*flag*/) {
  if (cache == nullptr) return 0;
  const int64_t index = LookupHandle(cache, h);
  if (index != kNoBuffer) DirtyListInsert(cache, index);
  return 0;
}

void AddBuffersToDirtyList(BufferCache* cache, const int64_t* indices, int64_t n) {
  if (cache == nullptr) return;
  for (int64_t i = 0; i < n; ++i) {
    if (indices[i] >= 0 && indices[i] < cache->bufferCount) DirtyListInsert(cache, indices[i]);
  }
}

void WaitWhilePaused() {
  ThreadContext* context = CurrentThreadContext();
  if (context != nullptr && context->pauseExempt != 0) return;
  SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr) return;
  while (area->pauseFlag.load(std::memory_order_acquire) != 0) {
    CheckBreak();  // raises only on the job's (interruptible) thread
    SleepOneMillisecond();
  }
}

namespace {

// CountReplaceableBuffers, also telling how many buffers the scan met that
// could not be replaced.
int64_t ScanReplaceable(const BufferCache* cache, int64_t enough, int64_t* passed) {
  int64_t count = cache->freeCount < enough ? cache->freeCount : enough;
  int64_t skipped = 0;
  // From the least recently used end, where replaceable buffers gather.
  for (int64_t i = cache->lruTail; i != kNoBuffer && count < enough; i = cache->lruPrevious[i]) {
    if (Replaceable(cache->descriptors[i])) {
      ++count;
    } else {
      ++skipped;
    }
  }
  *passed = skipped;
  return count;
}

// Changed buffers left at the least recently used end (a run of SETs that
// ended before half the cache was changed) stay there until the daemon's
// next pass, and every operation's EnsureCleanBuffers steps over all of them
// meanwhile. A scan that meets more than this many asks the daemon for a
// pass at once instead of at its next round.
constexpr int64_t kCloggedScan = 256;
// A count looks for this many buffers beyond those asked for, so that the
// credit it leaves lets the next operations answer without counting.
constexpr int64_t kCreditAhead = 64;
// How many such scans go by between two requests (the daemon needs time to
// answer the first).
constexpr uint32_t kCloggedScansPerRequest = 64;
std::atomic<uint32_t> gCloggedScans{0};

}  // namespace

int64_t CountReplaceableBuffers(const BufferCache* cache, int64_t enough) {
  int64_t passed = 0;
  return ScanReplaceable(cache, enough, &passed);
}

void EnsureCleanBuffers(int64_t n) {
  BufferCache* cache = GetBufferCache();
  if (n <= 0) return;
  if (n > cache->bufferCount) {
    throw RaiseZError(ZErrorCode::Memory, place::CleanBuffersUnavailable);
  }
  SpinLock* lock = SpinLockAt(kMutexCache);
  // A caller that already holds the lock cannot wait for the daemon: it may
  // only learn whether enough buffers are there.
  const bool heldHere = lock->owner.load() == CurrentLockOwnerId() && lock->count.load() > 0;
  bool woken = false;
  for (;;) {
    int64_t available = 0;
    int64_t passed = 0;
    // Counted under the lock; a credit left by an earlier count answers
    // without counting while enough of it is left.
    auto count = [&] {
      if (cache->replaceableCredit >= n) {
        available = cache->replaceableCredit;
        return;
      }
      available = ScanReplaceable(cache, n + kCreditAhead, &passed);
      cache->replaceableCredit = available;
    };
    if (heldHere) {
      count();
    } else {
      SpinLockGuard guard(kMutexCache);
      count();
    }
    SystemArea* area = GetSystemArea(nullptr);
    const bool daemonCanHelp = cache->writeDaemonRunning.load() != 0 &&
                               (area == nullptr || area->writeDaemonFailed.load() == 0);
    if (available >= n) {
      if (passed > kCloggedScan && daemonCanHelp && gCloggedScans.fetch_add(1, std::memory_order_relaxed) % kCloggedScansPerRequest == 0) {
        SetEventSlot(EventTable::WriteFlush);
      }
      return;
    }
    if (heldHere || !daemonCanHelp) {
      throw RaiseZError(ZErrorCode::Memory, place::CleanBuffersUnavailable);
    }
    if (!woken) {
      SetEventSlot(EventTable::WriteFlush);
      woken = true;
    }
    CheckBreak();
    SleepOneMillisecond();
  }
}

// --- guards -------------------------------------------------------------------

void ResetBlockGuard(BlockGuard& guard) {
  guard.handles = nullptr;
  guard.count = 0;
}

void ReleaseGuardUnchanged(BlockGuard& guard) {
  if (guard.handles != nullptr && guard.count != 0) UnfixBlocks(guard.handles, guard.count);
}

void ReleaseGuardChanged(BlockGuard& guard) {
  if (guard.handles != nullptr && guard.count != 0) {
    ReleaseBlocks(guard.handles, guard.count, ReleaseMode::Changed);
  }
}

ScopedBlockGuard::~ScopedBlockGuard() {
  if (guard_.handles == nullptr || guard_.count == 0) return;
  try {
    if (how_ == OnUnwind::Changed) ReleaseGuardChanged(guard_); else ReleaseGuardUnchanged(guard_);
  } catch (...) {
    // A release during unwinding must not end the process; the error that
    // unwinds is the one to report.
  }
}

// --- the invariant check --------------------------------------------------------

const char* CheckBufferCache(const BufferCache* cache) {
  if (cache == nullptr || cache->built == 0) return "";
  const int64_t n = cache->bufferCount;
  // Count each buffer's memberships: free list, or one chain.
  std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
  int64_t steps = 0;
  for (int64_t i = cache->freeHead; i != kNoBuffer; i = cache->descriptors[i].next) {
    if (i < 0 || i >= n || ++steps > n) return "free list link out of range or cyclic";
    if (seen[i]++ != 0) return "buffer twice on the free list";
    const BufferDescriptor& d = cache->descriptors[i];
    if (d.blockNumber != kNoBlock || d.state != kBufferNotValid || d.fixCount != 0 ||
        d.changeMark != kBufferClean) {
      return "free buffer holds a block, is valid, fixed or changed";
    }
  }
  if (steps != cache->freeCount) return "free count differs from the free list";
  for (int32_t b = 0; b < kHashBucketCount; ++b) {
    int64_t previous = kNoBuffer;
    for (int64_t i = cache->buckets[b]; i != kNoBuffer; i = cache->descriptors[i].next) {
      if (i < 0 || i >= n || ++steps > n) return "chain link out of range or cyclic";
      if (seen[i]++ != 0) return "buffer on two lists";
      const BufferDescriptor& d = cache->descriptors[i];
      if (d.previous != previous) return "chain back link broken";
      if (BucketOf(static_cast<uint64_t>(d.blockNumber)) != b) return "buffer in the wrong bucket";
      for (int64_t j = d.next; j != kNoBuffer; j = cache->descriptors[j].next) {
        if (j < 0 || j >= n) return "chain link out of range";
        const BufferDescriptor& e = cache->descriptors[j];
        if (e.databaseIndex == d.databaseIndex && e.blockNumber == d.blockNumber) {
          return "block cached twice";
        }
      }
      previous = i;
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    if (seen[i] == 0) return "buffer on no list";
  }
  for (int64_t k = 0; k < cache->dirtyCount; ++k) {
    const int64_t i = cache->dirtyList[k];
    if (i < 0 || i >= n) return "dirty list entry out of range";
    if (k > 0 && cache->dirtyList[k - 1] >= i) return "dirty list not strictly ascending";
  }
  return "";
}

}  // namespace orx
