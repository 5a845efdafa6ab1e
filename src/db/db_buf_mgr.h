// db_buf_mgr.h - the buffer cache: one process-wide set of 8 KB buffers
// through which every read and change of a datafile block passes.
//
// Code that works on blocks names them with BlockHandles, fixes them (a miss
// reads the block from its datafile and pins the buffer), works on the buffer
// in place and releases them unchanged (UnfixBlocks) or changed
// (ReleaseBlocks); a changed release zeroes the block's CRC word and, in
// mode Changed, lists the buffer on the dirty list that the write daemon
// takes over. Replacement is least-recently-used among buffers that are
// unfixed, clean and valid.
//
// Buffer states and the functions that move a buffer between them:
//
//      free list (not valid, unfixed, clean)
//         | FixBlock miss: install, fix count 1
//         v
//      installed, being read (not valid, fixed) --read fails--> stays so;
//         | read succeeds                          the next FixBlock of the
//         v                                        same block reads again
//      valid --FixBlock hit / UnfixBlocks / ReleaseBlocks: fix count +-1
//         | chosen as victim (unfixed, clean, valid, least recently used)
//         v
//      free list for an instant, then installed for another block
//
// Change marks: 0 clean --ReleaseBlocks mode Changed--> 2 listed --daemon
// takes the list--> 1 being written --written--> 0. Mode ChangedUnlisted
// gives 1 directly (the daemon adopts such buffers when it starts).
//
// Invariants (checked after every move by a debug check, CheckBufferCache):
//   - every buffer is on exactly one of: the free list, one hash chain;
//   - a buffer on the free list holds no block, is not valid, unfixed, clean;
//   - the dirty list is strictly ascending, without duplicates;
//   - no two chained buffers hold the same (database, block).
//
// The recency order is kept as a doubly linked list over buffer indices (most
// recently used first) rather than an array shifted on every fix: the same
// order, O(1) moves.
//
// Never waiting while holding the database lock: FixBlock does not sleep
// for a clean buffer (the write daemon that would make one needs the lock the
// caller holds); when none can be chosen it raises MEMORY at db_buf_mgr*1.
// An operation that will fix new blocks calls EnsureCleanBuffers(n) BEFORE it
// takes spin lock 7; that function wakes the write daemon and waits for it
// without the lock, or raises when no daemon can help.
//
// Threads: the cache has no lock of its own. Every call except
// EnsureCleanBuffers and WaitWhilePaused is made under spin lock 7
// (mutex_cache), by the job's thread or by the write daemon. The pause flag
// (system area) is written by the daemon without the lock and polled here.
#pragma once

#include <atomic>
#include <cstdint>

#include "db/db_block.h"

namespace orx {

enum BufferState : uint32_t {
  kBufferValid = 1,     // the buffer holds the block's bytes
  kBufferNotValid = 2,  // never used, being read, or its read failed
};

// Change marks of a buffer.
enum : uint64_t {
  kBufferClean = 0,
  kBufferChangedUnlisted = 1,  // changed, not on the dirty list (or being written)
  kBufferChangedListed = 2,    // changed and on the dirty list
};

inline constexpr int64_t kNoBuffer = -1;
inline constexpr uint32_t kNoDatabase = 0xFFFFFFFFu;
inline constexpr int64_t kNoBlock = -1;
inline constexpr int32_t kHashBucketCount = 4096;
inline constexpr uint64_t kHashBucketMask = 0xFFF;  // the database index does not enter the hash

struct BufferDescriptor {
  uint64_t fixCount = 0;              // a fixed buffer is never replaced
  uint32_t databaseIndex = kNoDatabase;
  int64_t blockNumber = kNoBlock;
  uint32_t state = kBufferNotValid;   // BufferState
  uint64_t changeMark = kBufferClean;
  int64_t next = kNoBuffer;           // hash chain or free list
  int64_t previous = kNoBuffer;
  // Changes whenever the buffer's bytes may have changed: a block read into
  // it, a changed release. Values are never reused (one process-wide
  // sequence), so a structure derived from the bytes and tagged with the
  // version is current exactly while the version is unchanged.
  uint64_t contentVersion = 0;
  // Set by NoteBufferChanged: the holder has already given the change its
  // version, so the changed release that follows draws none.
  bool versionNoted = false;
};

// The third argument of ReleaseBlocks.
enum class ReleaseMode : int32_t {
  ChangedUnlisted = 0,  // CRC word 0, change mark 1, dirty list unchanged
  Changed = 1,          // CRC word 0, change mark 2, buffer inserted into the dirty list
  Unchanged = 2,        // CRC word and change mark kept
};

struct BufferCache {
  int64_t bufferCount = 0;              // N
  uint8_t* memory = nullptr;            // N * 8192 bytes
  BufferDescriptor* descriptors = nullptr;
  int64_t freeHead = kNoBuffer;         // head of the free list
  int64_t freeCount = 0;                // buffers on it
  int64_t* buckets = nullptr;           // kHashBucketCount chain heads
  // Recency list over buffer indices: lruNext runs towards less recent use.
  // A buffer is on it from its first install on.
  int64_t* lruNext = nullptr;
  int64_t* lruPrevious = nullptr;
  uint8_t* lruMember = nullptr;
  int64_t lruHead = kNoBuffer;          // most recently used
  int64_t lruTail = kNoBuffer;          // least recently used
  int64_t lruCount = 0;
  int64_t* dirtyList = nullptr;         // ascending buffer indices
  int64_t dirtyCount = 0;
  uint32_t changedReleaseCalls = 0;     // mode-Changed calls since the daemon was last woken
  uint32_t built = 0;
  // Set by the write daemon while it runs (its thread body), read by
  // EnsureCleanBuffers to know whether waiting can help.
  std::atomic<uint32_t> writeDaemonRunning{0};
  // A lower bound of the buffers a FixBlock miss could take (see
  // CountReplaceableBuffers): set by EnsureCleanBuffers's count, lowered by
  // one for every fix since (a fix makes at most one buffer unavailable: it
  // takes it or holds it), set to 0 by anything else that makes buffers
  // unavailable (the write daemon's pass). Only ever below the truth, so
  // EnsureCleanBuffers may answer from it without counting. Under spin lock 7.
  int64_t replaceableCredit = 0;
};

// Calls of ReleaseBlocks in mode Changed between two wake-ups of the write daemon.
inline constexpr uint32_t kChangedReleasesPerWake = 8;

// The cache, built on first use with the system area's buffer count (the
// default cache size when no area exists); stores the calling thread's id in
// its ThreadContext. Raises MEMORY when its memory cannot be had.
BufferCache* GetBufferCache();
// Frees the cache (VM release). No block may be fixed by anyone.
void ReleaseBufferCache();

// Pointer to the block's buffer, fixed once more; a miss reads the block from
// its datafile. Does not write h.buffer. Raises DATABASE (db_buf_mgr*384) when
// the read fails, MEMORY (db_buf_mgr*1) when no buffer can be chosen,
// INTERRUPT while readers are paused, and the datafile-table errors.
uint8_t* FixBlock(const BlockHandle& h);
// FixBlock for a block just allocated, whose whole content the caller is
// about to write: a miss takes a buffer and zeroes it instead of reading
// the block's old bytes, which no one will look at. A block that is cached
// is fixed as it stands. The caller must write every byte it keeps and
// release the block changed (an allocation that fails after this call gives
// the block back, and its zeroed buffer is then a free block's content).
uint8_t* FixNewBlock(const BlockHandle& h);
// FixBlock and store the buffer in the handle; answers 1.
int32_t FixBlockHandle(BlockHandle& h);
void FixBlockHandles(BlockHandle* handles, uint32_t n);

// For each handle whose block is cached: fix count - 1 (not below 0).
void UnfixBlocks(BlockHandle* handles, uint32_t n);
// For each handle (each must be fixed): the mode's CRC and change-mark effects
// and fix count - 1; in mode Changed the buffers go onto the dirty list and
// every 8th such call wakes the write daemon.
void ReleaseBlocks(BlockHandle* handles, uint32_t n, ReleaseMode mode);

// Lists the handle's buffer on the dirty list when the block is cached; the
// change mark and CRC word are not touched; `flag` is not used. Answers 0.
int32_t MarkBlockDirty(BufferCache* cache, const BlockHandle& h, int32_t flag);
// Lists each index that is not -1 (indices outside the cache are ignored).
void AddBuffersToDirtyList(BufferCache* cache, const int64_t* indices, int64_t n);

// Returns at once on a thread exempt from the pause (the write daemon);
// elsewhere waits in 1 ms steps while the pause flag is set (INTERRUPT on
// Ctrl-Break on the job's thread).
void WaitWhilePaused();

// Called by an operation BEFORE it takes spin lock 7, with the number of
// blocks it may fix that are not cached yet: returns once at least n buffers
// are free or unfixed, clean and valid. Otherwise, when the write daemon runs
// (and has not failed), wakes it and waits in 1 ms steps without the lock,
// polling Ctrl-Break; with no daemon to help, or n beyond the cache, raises
// MEMORY (db_buf_mgr*2). Must not be called while holding spin lock 7.
// Every global operation calls it, so a count that found more than n
// leaves a credit (BufferCache::replaceableCredit) that answers the next
// calls without counting; a count that had to step over many changed
// buffers asks the daemon for a pass at once.
void EnsureCleanBuffers(int64_t n);
// The buffers a FixBlock miss could take now: free ones plus unfixed, clean,
// valid ones, counted until `enough` are found (the least recently used
// first, so a warm cache answers at once). Under spin lock 7.
int64_t CountReplaceableBuffers(const BufferCache* cache, int64_t enough = INT64_MAX);

// Forgets every cached block of the database at or beyond `firstBlock` (a
// datafile about to be cut there): each goes back to the free list, changed
// or not, fixed or not, and off the dirty list, so nothing writes it again.
// Answers how many were dropped. Under spin lock 7.
int64_t DropBlocksFrom(BufferCache* cache, uint32_t databaseIndex, uint64_t firstBlock);
// Buffer index of a cached block, or -1.
int64_t FindBuffer(const BufferCache* cache, const BlockHandle& h);

// For a holder that changes a fixed buffer and keeps what it derived from
// the bytes in step: gives the buffer a new content version now (answered)
// instead of at its changed release. The next release or unfix of the
// buffer clears the note.
uint64_t NoteBufferChanged(BufferCache* cache, int64_t index);

// The last content version given out: it moves whenever any cached block's
// bytes may have changed, so a result derived while it stays the same is
// still what the blocks say.
uint64_t ContentVersionSequence();

// The index of the buffer that holds `bytes` (a pointer FixBlock returned),
// or -1 when it lies outside the cache's memory.
int64_t BufferIndexOf(const BufferCache* cache, const uint8_t* bytes);

// Releases the blocks of an operation when an error unwinds it. The owner
// fills it (handles, count) once its blocks are fixed and empties it before
// its own normal release; an empty guard does nothing.
struct BlockGuard {
  BlockHandle* handles = nullptr;
  uint32_t count = 0;
};
void ResetBlockGuard(BlockGuard& guard);
void ReleaseGuardUnchanged(BlockGuard& guard);  // UnfixBlocks of its handles
void ReleaseGuardChanged(BlockGuard& guard);    // ReleaseBlocks mode Changed when count != 0

// The scope of a BlockGuard: on destruction releases the guarded handles the
// way chosen at construction (unchanged for read paths, changed for write
// paths, so partial changes still reach the datafile). Never throws.
class ScopedBlockGuard {
 public:
  enum class OnUnwind { Unchanged, Changed };
  explicit ScopedBlockGuard(OnUnwind how) : how_(how) {}
  ~ScopedBlockGuard();
  ScopedBlockGuard(const ScopedBlockGuard&) = delete;
  ScopedBlockGuard& operator=(const ScopedBlockGuard&) = delete;

  void Hold(BlockHandle* handles, uint32_t count) {
    guard_.handles = handles;
    guard_.count = count;
  }
  void Reset() { ResetBlockGuard(guard_); }
  BlockGuard& guard() { return guard_; }

 private:
  BlockGuard guard_;
  OnUnwind how_;
};

// Checks the invariants listed at the top (debug builds and tests); answers
// an empty text when they hold, else the first broken one.
const char* CheckBufferCache(const BufferCache* cache);

namespace db_buf_mgr_testing {
// Replaces the cache with a fresh one of `bufferCount` buffers (tests use
// small caches).
BufferCache* BuildBufferCache(int64_t bufferCount);
}  // namespace db_buf_mgr_testing

}  // namespace orx
