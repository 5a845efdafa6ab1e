// rt_storage.cpp - the storage heap: set-up, allocation and free over an
// area addressed by offsets (layout and invariants in rt_storage.h).
//
// Small blocks (below 4,096 bytes) come in constant time from exact-size
// bins; a small request whose bin is empty carves the first large block, and
// looks through the larger bins only while no large block is free. Large
// blocks are found first-fit starting at the rover, which moves with every
// large allocation and free. Splits never leave a rest below 32 bytes; a free
// merges with both neighbours through the header flags and the footer.
//
// Every word is read and written with memcpy: payloads are 4-aligned only.
// One thread at a time per heap (see the header); nothing here raises.
#include "rt_storage.h"

#include <atomic>

namespace orx {

namespace {

// Epochs come from one process-wide counter, so that no two heaps (and no
// heap set up again at the same address) ever share an epoch value.
std::atomic<uint64_t> gEpochSource{0};
uint64_t NextFreeEpoch() { return gEpochSource.fetch_add(1, std::memory_order_relaxed) + 1; }

using namespace storage;

// Word access to one heap's area by offsets.
class HeapView {
 public:
  explicit HeapView(uint8_t* area) : area_(area) {}

  uint64_t Load(uint64_t offset) const {
    uint64_t w;
    std::memcpy(&w, area_ + offset, 8);
    return w;
  }
  void Store(uint64_t offset, uint64_t w) const { std::memcpy(area_ + offset, &w, 8); }

  uint64_t SizeOf(uint64_t block) const { return Load(block) & kSizeMask; }
  bool IsFree(uint64_t block) const { return (Load(block) & kFreeFlag) != 0; }
  uint64_t Next(uint64_t node) const { return Load(node + kLinkNext); }
  uint64_t Previous(uint64_t node) const { return Load(node + kLinkPrevious); }
  void SetNext(uint64_t node, uint64_t link) const { Store(node + kLinkNext, link); }
  void SetPrevious(uint64_t node, uint64_t link) const { Store(node + kLinkPrevious, link); }
  // The block that follows a block of the given size.
  static uint64_t Following(uint64_t block, uint64_t size) { return block + kBlockHeader + size; }
  void WriteFooter(uint64_t block, uint64_t size) const { Store(block + size, size + kBlockHeader); }

  uint64_t Rover() const { return Load(kRover); }
  void SetRover(uint64_t block) const { Store(kRover, block); }

  // Takes a node out of the doubly linked list (bin or large list) it is in.
  void Unlink(uint64_t node) const {
    const uint64_t next = Next(node);
    const uint64_t previous = Previous(node);
    SetNext(previous, next);
    SetPrevious(next, previous);
  }
  void InsertAfter(uint64_t anchor, uint64_t node) const {
    const uint64_t next = Next(anchor);
    SetNext(node, next);
    SetPrevious(node, anchor);
    SetPrevious(next, node);
    SetNext(anchor, node);
  }
  // A free block below 4,096 bytes goes to the front of the bin of its size.
  void PushBin(uint64_t block, uint64_t size) const { InsertAfter(BinNode(size), block); }

 private:
  uint8_t* area_;
};

bool HeapReady(const SharedDynMem* heap) { return heap != nullptr && heap->area != nullptr; }

void MakeNull(SharedDynMem* heap) {
  heap->area = nullptr;
  heap->header = nullptr;
}

}  // namespace

bool SharedDynMem::SetUp(uint8_t* areaStart, uint64_t size, bool create) {
  if (create) return StorageInit(this, areaStart, size);
  MakeNull(this);
  if (areaStart == nullptr) return false;
  // Attach: the area must hold a heap whose recorded size fits the area.
  const HeapView view(areaStart);
  const uint64_t total = view.Load(kTotalSize);
  if (total < kMinAreaSize || total > size || view.Load(kBinTable) != kBinTableOffset) return false;
  area = areaStart;
  header = areaStart;
  return true;
}

bool StorageInit(SharedDynMem* heap, uint8_t* area, uint64_t size) {
  if (heap == nullptr) return false;
  heap->freeEpoch = NextFreeEpoch();
  MakeNull(heap);
  size &= ~static_cast<uint64_t>(7);
  if (area == nullptr || size < kMinAreaSize) return false;
  heap->area = area;
  heap->header = area;
  const HeapView view(area);

  // The header: an empty large list whose head links to itself and is the rover.
  std::memset(area, 0, kHeaderSize);
  view.Store(kTotalSize, size);
  view.Store(kBytesInUse, 0);
  view.Store(kLargeHead, kFreeFlag);
  view.SetNext(kLargeHead, kLargeHead);
  view.SetPrevious(kLargeHead, kLargeHead);
  view.SetRover(kLargeHead);
  view.Store(kHeaderSize, 0);

  // The small-bin table, a block in use: every bin empty, the 4,096 node the end.
  view.Store(kBinTable, kBinTableOffset);
  view.Store(kBinTableHeader, kBinTableSize);
  std::memset(area + kBinTableOffset, 0, kBinTableSize);
  for (uint64_t s = kFirstBinSize; s <= kLastBinSize; s += 4) {
    const uint64_t node = BinNode(s);
    view.SetNext(node, node);
    view.SetPrevious(node, node);
  }
  view.SetNext(BinNode(kLargeBlock), kNullOffset);
  view.SetPrevious(BinNode(kLargeBlock), kNullOffset);

  // One free block over the rest, then the fence (in use, previous free).
  const uint64_t blockSize = size - kFirstBlock - 2 * kBlockHeader;
  view.Store(kFirstBlock, blockSize | kFreeFlag);
  view.Store(HeapView::Following(kFirstBlock, blockSize), kPreviousFreeFlag);
  view.WriteFooter(kFirstBlock, blockSize);
  if (blockSize < kLargeBlock)
    view.PushBin(kFirstBlock, blockSize);
  else
    view.InsertAfter(view.Rover(), kFirstBlock);
  return true;
}

uint8_t* StorageAlloc(SharedDynMem* heap, uint64_t n) {
  if (!HeapReady(heap) || n == 0) return nullptr;
  const HeapView view(heap->area);
  // No block is larger than the first block of an empty heap; refusing larger
  // requests here also keeps the rounding below from overflowing.
  const uint64_t total = view.Load(kTotalSize);
  if (n > total - kFirstBlock - 2 * kBlockHeader) return nullptr;
  const uint64_t s = n < kMinBlock ? kMinBlock : (n + 3) & kSizeMask;

  uint64_t chosen;
  if (s < kLargeBlock) {
    const uint64_t bin = BinNode(s);
    const uint64_t first = view.Next(bin);
    if (first != bin) {
      // Exact fit from the bin: taken whole.
      view.Store(first, view.Load(first) & ~kFreeFlag);
      const uint64_t after = HeapView::Following(first, s);
      view.Store(after, view.Load(after) & ~kPreviousFreeFlag);
      view.Unlink(first);
      view.Store(kBytesInUse, view.Load(kBytesInUse) + s + kBlockHeader);
      return heap->area + first + kBlockHeader;
    }
    const uint64_t firstLarge = view.Next(kLargeHead);
    if (firstLarge != kLargeHead) {
      chosen = firstLarge;
    } else {
      // No large block: the first block of a larger bin, up to the end node.
      chosen = view.Rover();  // the head here, so the request fails below
      for (uint64_t node = bin + 16;; node += 16) {
        const uint64_t link = view.Next(node);
        if (link == kNullOffset) break;
        if (link != node) {
          chosen = link;
          break;
        }
      }
    }
  } else {
    const uint64_t rover = view.Rover();
    if (view.SizeOf(rover) >= s) {
      chosen = rover;
    } else {
      // First fit forward from the rover. The stopper makes the rover itself
      // large enough so the walk ends there; the position test covers
      // requests above the stopper's size, possible only in areas over 4 GB.
      const uint64_t saved = view.Load(rover);
      view.Store(rover, kLargeWalkStopper);
      uint64_t node = view.Next(rover);
      while (view.SizeOf(node) < s && node != rover) node = view.Next(node);
      view.Store(rover, saved);
      if (node == rover) return nullptr;
      chosen = node;
    }
  }
  if (chosen == kLargeHead) return nullptr;

  const uint64_t chosenHeader = view.Load(chosen);
  const uint64_t b = chosenHeader & kSizeMask;
  uint64_t taken;
  if (b - s >= kMinSplitRest) {
    // Split: the front is handed out, the rest stays free.
    view.Store(chosen, s | (chosenHeader & kPreviousFreeFlag));
    const uint64_t rest = HeapView::Following(chosen, s);
    const uint64_t restSize = b - s - kBlockHeader;
    view.Store(rest, restSize | kFreeFlag);
    view.WriteFooter(rest, restSize);
    if (restSize >= kLargeBlock) {
      // The rest takes the chosen block's place in the large list.
      const uint64_t next = view.Next(chosen);
      const uint64_t previous = view.Previous(chosen);
      view.SetNext(rest, next);
      view.SetPrevious(rest, previous);
      view.SetNext(previous, rest);
      view.SetPrevious(next, rest);
      view.SetRover(rest);
    } else {
      if (view.Rover() == chosen) view.SetRover(view.Next(chosen));
      view.Unlink(chosen);
      view.PushBin(rest, restSize);
    }
    taken = s;
  } else {
    view.Store(chosen, chosenHeader & ~kFreeFlag);
    const uint64_t after = HeapView::Following(chosen, b);
    view.Store(after, view.Load(after) & ~kPreviousFreeFlag);
    if (b >= kLargeBlock) view.SetRover(view.Next(chosen));
    view.Unlink(chosen);
    taken = b;
  }
  view.Store(kBytesInUse, view.Load(kBytesInUse) + taken + kBlockHeader);
  return heap->area + chosen + kBlockHeader;
}

void StorageFree(SharedDynMem* heap, uint8_t* p) {
  if (p == nullptr || !HeapReady(heap)) return;
  heap->freeEpoch = NextFreeEpoch();
  const HeapView view(heap->area);
  const uint64_t total = view.Load(kTotalSize);
  // Only the payload of a block in use inside the block range is taken.
  const uintptr_t start = reinterpret_cast<uintptr_t>(heap->area);
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at < start + kFirstBlock + kBlockHeader || at > start + total - kBlockHeader - kMinBlock)
    return;
  uint64_t block = at - start - kBlockHeader;
  if ((block & 3) != 0) return;
  const uint64_t blockHeader = view.Load(block);
  uint64_t size = blockHeader & kSizeMask;
  if ((blockHeader & kFreeFlag) != 0 || size < kMinBlock ||
      size > total - kBlockHeader - HeapView::Following(block, 0))
    return;

  view.Store(kBytesInUse, view.Load(kBytesInUse) - size - kBlockHeader);

  if ((blockHeader & kPreviousFreeFlag) != 0) {
    // Merge into the free block before it, found through its footer.
    const uint64_t previous = block - view.Load(block - kBlockHeader);
    size += view.SizeOf(previous) + kBlockHeader;
    if (view.Rover() == previous) view.SetRover(view.Next(previous));
    view.Unlink(previous);
    block = previous;
    view.Store(block, size | kFreeFlag);
  } else {
    view.Store(block, blockHeader | kFreeFlag);
  }

  uint64_t following = HeapView::Following(block, size);
  if (view.IsFree(following)) {
    size += view.SizeOf(following) + kBlockHeader;
    if (view.Rover() == following) view.SetRover(view.Next(following));
    view.Unlink(following);
    view.Store(block, size | (view.Load(block) & (kFreeFlag | kPreviousFreeFlag)));
    following = HeapView::Following(block, size);
  }
  view.Store(following, view.Load(following) | kPreviousFreeFlag);

  if (size < kLargeBlock)
    view.PushBin(block, size);
  else
    view.InsertAfter(view.Next(view.Rover()), block);
  view.WriteFooter(block, size);
}

uint64_t StorageBytesInUse(const SharedDynMem* heap) {
  return HeapReady(heap) ? HeapView(heap->area).Load(kBytesInUse) : 0;
}

uint64_t StorageTotalSize(const SharedDynMem* heap) {
  return HeapReady(heap) ? HeapView(heap->area).Load(kTotalSize) : 0;
}

}  // namespace orx
