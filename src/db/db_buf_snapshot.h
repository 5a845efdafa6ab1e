// db_buf_snapshot.h - a consistent picture of the buffer cache for the
// diagnostic dump ($VIEW("DUMP",3)): each buffer on the recency list, most
// recently used first, with its fix count, change mark, block and state and
// whether it is on the dirty list; then the dirty list in its order.
//
// The picture is copied under spin lock 7 (mutex_cache), the lock every
// change of the cache is made under, so the recency list is walked whole
// and never while another thread relinks it; the walk is also bounded by
// the buffer count and stops at an index outside the cache. The caller
// formats and writes it after the lock is given back.
//
// Any thread that may take spin lock 7 and holds no block of the cache; on
// the interruptible job thread a Ctrl-Break while the lock is awaited raises
// INTERRUPT, as every wait for it does.
#pragma once

#include <cstdint>
#include <vector>

namespace orx {

struct BufferSnapshotEntry {
  int64_t index = 0;        // buffer index
  uint64_t fixCount = 0;
  uint64_t changeMark = 0;  // 0 clean, 1 changed unlisted or being written, 2 listed
  int64_t blockNumber = 0;  // -1 while the buffer holds no block
  uint32_t state = 0;       // BufferState
  bool onDirtyList = false;
};

struct BufferCacheSnapshot {
  std::vector<BufferSnapshotEntry> recent;  // recency order, most recent first
  std::vector<BufferSnapshotEntry> dirty;   // the dirty list, ascending indices
};

// The picture of the process's buffer cache (built on first use, as
// GetBufferCache does: a running VM always has it).
BufferCacheSnapshot SnapshotBufferCache();

}  // namespace orx
