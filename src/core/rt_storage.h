// rt_storage.h - the storage heap: an allocator over one memory area whose
// blocks refer to each other by offsets from the area's start.
//
// Every word below is an unsigned 64-bit little-endian offset or size counted
// from the area start, so the area can be shared or moved without fixing
// pointers. Layout (byte offsets from the area start):
//
//   offset   field
//   0        total size of the area (a multiple of 8)
//   8        bytes in use: allocated block sizes plus their 8-byte headers
//   16       offset of the small-bin table (72)
//   24       head of the large-block list, a block header of value 1 (size 0)
//   32         its next link (the first large free block; 24 when empty)
//   40         its previous link
//   48       rover: the large free block where the next large search starts
//   56       0
//   64       block header of the small-bin table: 16,384, in use
//   72       small-bin table: one node per block size 24, 28, ..., 4,092 at
//            72 + 4s - 24, using its words +8 (next) and +16 (previous); an
//            empty bin links to itself. The node for 4,096 has null links and
//            ends every upward bin search.
//   16,456   first block; the blocks run up to an 8-byte end fence at total - 8
//
// A block is a 64-bit header, then its payload. Header = payload size (a
// multiple of 4, at least 24) + 1 when the block is free + 2 when the block
// before it is free. A free block holds its next and previous links (header
// offsets) in its first two payload words and its size + 8 in its last payload
// word (the footer), so the block after it finds its start. The fence is a
// header of size 0, in use. Callers get the payload address (header + 8);
// payloads are only 4-aligned, so blocks are read through memcpy accessors.
//
// Invariants: no two free blocks are neighbours (a free merges with both);
// blocks below 4,096 bytes are free only in the bin of their exact size,
// larger ones only in the large list; the rover is a member of the large list
// or its head; bytes in use is the sum of size + 8 over the blocks in use.
//
// One heap is used by one thread at a time: the job's local-variable heap by
// the job's thread, the lock table's heap under spin lock 0. Nothing here
// locks or raises; StorageAlloc returns null when nothing fits and its callers
// raise STORE.
#pragma once

#include <cstdint>
#include <cstring>

namespace orx {

// The null offset of every link, root and value link inside a heap's area.
inline constexpr uint64_t kNullOffset = 0x7FFFFFFFFFFFFFFFULL;

namespace storage {

inline constexpr uint64_t kTotalSize = 0;
inline constexpr uint64_t kBytesInUse = 8;
inline constexpr uint64_t kBinTable = 16;
inline constexpr uint64_t kLargeHead = 24;  // a block header: links at +8, +16
inline constexpr uint64_t kRover = 48;
inline constexpr uint64_t kHeaderSize = 56;  // words 0..48 of the heap header
inline constexpr uint64_t kBinTableHeader = 64;
inline constexpr uint64_t kBinTableOffset = 72;
inline constexpr uint64_t kBinTableSize = 16384;
inline constexpr uint64_t kFirstBlock = kBinTableOffset + kBinTableSize;  // 16,456

inline constexpr uint64_t kBlockHeader = 8;
inline constexpr uint64_t kLinkNext = 8;       // from a block header or bin node
inline constexpr uint64_t kLinkPrevious = 16;
inline constexpr uint64_t kFreeFlag = 1;
inline constexpr uint64_t kPreviousFreeFlag = 2;
inline constexpr uint64_t kSizeMask = ~static_cast<uint64_t>(3);

inline constexpr uint64_t kMinBlock = 24;
inline constexpr uint64_t kLargeBlock = 4096;  // this size and above live in the large list
inline constexpr uint64_t kMinSplitRest = 32;  // a split leaves at least this much
inline constexpr uint64_t kFirstBinSize = 24;
inline constexpr uint64_t kLastBinSize = 4092;
inline constexpr uint64_t kBinCount = (kLastBinSize - kFirstBinSize) / 4 + 1;  // 1,018
// The large search writes this into the rover's header so the walk stops there.
inline constexpr uint64_t kLargeWalkStopper = 0xFFFFFFFDULL;

// Bin node of block size s (24..4,096), as an offset from the area start.
constexpr uint64_t BinNode(uint64_t size) { return kBinTableOffset + 4 * size - 24; }

// The smallest area that holds the layout: header, bin table, one block of
// the minimum size and the fence.
inline constexpr uint64_t kMinAreaSize = kFirstBlock + kBlockHeader + kMinBlock + kBlockHeader;

static_assert(kBinCount == 1018);
static_assert(kFirstBlock == 16456);
static_assert(BinNode(kLargeBlock) + kLinkPrevious + 8 == kFirstBlock,
              "the end node's last word closes the bin table");
static_assert(kMinAreaSize == 16496);

}  // namespace storage

// The heap object: where the area starts. Every offset of the area counts from
// `area`; `header` is the heap header, the same address. A heap whose set-up
// was refused has both null, and every operation on it does nothing.
class SharedDynMem {
 public:
  SharedDynMem() = default;
  virtual ~SharedDynMem() = default;
  SharedDynMem(const SharedDynMem&) = delete;
  SharedDynMem& operator=(const SharedDynMem&) = delete;

  // Sets the heap up over an area: with create, lays out an empty heap of
  // `size` bytes (StorageInit); without, attaches to the heap already laid out
  // there (its size is read from the area). False, with the heap null, when
  // the area cannot hold a heap.
  virtual bool SetUp(uint8_t* areaStart, uint64_t size, bool create);

  uint8_t* area = nullptr;
  uint8_t* header = nullptr;
  // Raised by every StorageFree and StorageInit: a block address noted while
  // the epoch stays the same still names the same live block. Kept by this
  // process only, not in the area.
  uint64_t freeEpoch = 0;
};

// The job's local-variable heap and the lock table's heap. They add no state:
// the job record and the lock table set them up through SetUp.
class LocalVarsMemory : public SharedDynMem {};
class LocksMemory : public SharedDynMem {};

// Lays out an empty heap over area[0, size). The size is taken down to a
// multiple of 8. False (and the heap left null, the area untouched) when the
// area is null or smaller than storage::kMinAreaSize.
bool StorageInit(SharedDynMem* heap, uint8_t* area, uint64_t size);

// A block of at least n bytes, or null when n is 0 or no block fits (the heap
// is then unchanged).
uint8_t* StorageAlloc(SharedDynMem* heap, uint64_t n);

// Returns a block. Null is ignored, and so is a pointer that is not the
// payload of a block in use inside the heap's block range.
void StorageFree(SharedDynMem* heap, uint8_t* p);

// Bytes in use (block sizes plus headers) and the area's total size.
uint64_t StorageBytesInUse(const SharedDynMem* heap);
uint64_t StorageTotalSize(const SharedDynMem* heap);

// The capacity of a block handed out by StorageAlloc: its header's size bits.
inline uint64_t StorageBlockCapacity(const uint8_t* p) {
  uint64_t h;
  std::memcpy(&h, p - storage::kBlockHeader, 8);
  return h & storage::kSizeMask;
}

// Offset of an address inside the heap's area, and back.
inline uint64_t StorageOffsetOf(const SharedDynMem* heap, const uint8_t* p) {
  return static_cast<uint64_t>(p - heap->area);
}
inline uint8_t* StorageAddressOf(const SharedDynMem* heap, uint64_t offset) {
  return heap->area + offset;
}

}  // namespace orx
