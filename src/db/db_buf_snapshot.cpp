// db_buf_snapshot.cpp - the picture of the buffer cache for the dump
// (contract in db_buf_snapshot.h).
#include "db/db_buf_snapshot.h"

#include <algorithm>

#include "core/rt_spinlock.h"
#include "db/db_buf_mgr.h"

namespace orx {

namespace {

// The dirty list ascends, so membership is a binary search over its first dirtyCount entries; the
// caller passes the count already clamped to the cache size. It is looked up apart from changeMark
// because MarkBlockDirty lists a buffer without touching its mark.
BufferSnapshotEntry EntryOf(const BufferCache& cache, int64_t dirtyCount, int64_t index) {
  const BufferDescriptor& d = cache.descriptors[index];
  BufferSnapshotEntry e;
  e.index = index;
  e.fixCount = d.fixCount;
  e.changeMark = d.changeMark;
  e.blockNumber = d.blockNumber;
  e.state = d.state;
  const int64_t* dirtyBegin = cache.dirtyList;
  const int64_t* dirtyEnd = dirtyBegin + dirtyCount;
  e.onDirtyList = std::binary_search(dirtyBegin, dirtyEnd, index);
  return e;
}

}  // namespace

BufferCacheSnapshot SnapshotBufferCache() {
  BufferCache* cache = GetBufferCache();
  BufferCacheSnapshot snapshot;
  const SpinLockGuard lock(kMutexCache);
  const int64_t n = cache->bufferCount;
  const int64_t dirtyCount = std::clamp<int64_t>(cache->dirtyCount, 0, n);
  snapshot.recent.reserve(static_cast<size_t>(std::clamp<int64_t>(cache->lruCount, 0, n)));
  int64_t steps = 0;
  // The step bound ends the walk even if the links form a ring: with n = 4, at most 4 entries are
  // copied.
  for (int64_t i = cache->lruHead; i >= 0 && i < n && steps < n; i = cache->lruNext[i], ++steps) {
    snapshot.recent.push_back(EntryOf(*cache, dirtyCount, i));
  }
  snapshot.dirty.reserve(static_cast<size_t>(dirtyCount));
  for (int64_t j = 0; j < dirtyCount; ++j) {
    const int64_t index = cache->dirtyList[j];
    // EntryOf indexes descriptors unchecked, so a bad index is skipped and the copy may be shorter
    // than dirtyCount.
    if (index < 0 || index >= n) continue;
    snapshot.dirty.push_back(EntryOf(*cache, dirtyCount, index));
  }
  return snapshot;
}

}  // namespace orx
