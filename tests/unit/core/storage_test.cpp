// The storage heap: the laid-out header, the allocation and merge cases, and
// a model test of random allocations and frees with a full consistency walk
// of the area after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/rt_storage.h"

namespace orx::test {
namespace {

constexpr uint64_t kNull = 0x7FFFFFFFFFFFFFFFULL;
constexpr uint64_t kFirst = 16456;

// An 8-aligned area with a heap laid over it.
class HeapArea {
 public:
  explicit HeapArea(uint64_t size) : words_((size + 7) / 8 + 1, 0), size_(size) {}
  uint8_t* area() { return reinterpret_cast<uint8_t*>(words_.data()); }
  uint64_t size() const { return size_; }
  uint64_t Word(uint64_t offset) {
    uint64_t w;
    std::memcpy(&w, area() + offset, 8);
    return w;
  }
  uint64_t Off(const uint8_t* p) { return static_cast<uint64_t>(p - area()); }

 private:
  std::vector<uint64_t> words_;
  uint64_t size_;
};

uint64_t BinNodeOf(uint64_t size) { return 72 + 4 * size - 24; }

// What a walk over the blocks found.
struct HeapWalk {
  std::map<uint64_t, std::pair<uint64_t, bool>> blocks;  // header offset -> (size, free)
  uint64_t inUse = 0;
  uint64_t largestFree = 0;
};

// Reads the whole area and checks every rule of the layout: the header, each
// block's flags and footer, no two free neighbours, the fence, every bin and
// the large list (links both ways, sizes, each free block listed exactly
// once), the rover, and the bytes in use.
::testing::AssertionResult CheckHeap(HeapArea& a, HeapWalk* out = nullptr) {
  auto fail = [](auto... parts) {
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    (r << ... << parts);
    return r;
  };
  const uint64_t total = a.Word(0);
  if (total % 8 != 0 || total > a.size()) return fail("total ", total);
  if (a.Word(16) != 72) return fail("bin table offset ", a.Word(16));
  if (a.Word(24) != 1) return fail("large head header ", a.Word(24));
  if (a.Word(56) != 0) return fail("word 56 ", a.Word(56));
  if (a.Word(64) != 16384) return fail("bin table header ", a.Word(64));

  HeapWalk walk;
  uint64_t at = kFirst;
  bool previousFree = false;
  for (;;) {
    if (at > total - 8) return fail("block at ", at, " runs past the fence");
    const uint64_t h = a.Word(at);
    const uint64_t size = h & ~uint64_t{3};
    if (((h & 2) != 0) != previousFree) return fail("previous-free flag of ", at);
    if (size == 0) {
      if (at != total - 8) return fail("zero-size block at ", at, " before the fence");
      if ((h & 1) != 0) return fail("fence marked free");
      break;
    }
    if (size < 24 || size % 4 != 0) return fail("block at ", at, " has size ", size);
    const bool free = (h & 1) != 0;
    if (free && previousFree) return fail("free neighbours at ", at);
    if (free) {
      if (a.Word(at + size) != size + 8) return fail("footer of ", at);
      walk.largestFree = std::max(walk.largestFree, size);
    } else {
      walk.inUse += size + 8;
    }
    walk.blocks[at] = {size, free};
    previousFree = free;
    at += 8 + size;
  }
  if (walk.inUse != a.Word(8)) return fail("bytes in use ", a.Word(8), ", blocks sum ", walk.inUse);

  std::set<uint64_t> listed;
  uint64_t freeCount = 0;
  for (const auto& [offset, info] : walk.blocks) freeCount += info.second ? 1 : 0;
  auto walkList = [&](uint64_t head, auto sizeOk) -> ::testing::AssertionResult {
    uint64_t previous = head;
    uint64_t cur = a.Word(head + 8);
    for (uint64_t steps = 0; cur != head; ++steps) {
      if (steps > freeCount) return fail("list at ", head, " does not close");
      auto it = walk.blocks.find(cur);
      if (it == walk.blocks.end() || !it->second.second)
        return fail("list at ", head, " holds ", cur, ", not a free block");
      if (!sizeOk(it->second.first)) return fail("list at ", head, " holds size ", it->second.first);
      if (a.Word(cur + 16) != previous) return fail("previous link of ", cur);
      if (!listed.insert(cur).second) return fail(cur, " listed twice");
      previous = cur;
      cur = a.Word(cur + 8);
    }
    if (a.Word(head + 16) != previous) return fail("previous link of list head ", head);
    return ::testing::AssertionSuccess();
  };
  for (uint64_t s = 24; s <= 4092; s += 4) {
    auto r = walkList(BinNodeOf(s), [s](uint64_t size) { return size == s; });
    if (!r) return r;
  }
  if (a.Word(BinNodeOf(4096) + 8) != kNull || a.Word(BinNodeOf(4096) + 16) != kNull)
    return fail("end node links");
  auto r = walkList(24, [](uint64_t size) { return size >= 4096; });
  if (!r) return r;
  if (listed.size() != freeCount) return fail(freeCount - listed.size(), " free blocks unlisted");
  const uint64_t rover = a.Word(48);
  if (rover != 24 && (listed.count(rover) == 0 || walk.blocks[rover].first < 4096))
    return fail("rover ", rover, " is not in the large list");
  if (out != nullptr) *out = walk;
  return ::testing::AssertionSuccess();
}

// Allocates the one free block left (its size is what the layout leaves).
uint8_t* TakeRest(SharedDynMem& heap, HeapArea& a) {
  const uint64_t rest = a.Word(0) - 16472 - a.Word(8);
  return StorageAlloc(&heap, rest);
}

TEST(StorageHeapTest, InitLaysOutTheHeader) {
  struct Case {
    uint64_t size;
    bool large;  // the first block goes to the large list, else to its bin
  };
  for (const Case c : {Case{16496, false}, Case{16472 + 4092, false}, Case{16472 + 4096, true},
                       Case{1 << 20, true}, Case{(1 << 20) + 5, true}}) {
    SCOPED_TRACE(c.size);
    HeapArea a(c.size);
    SharedDynMem heap;
    ASSERT_TRUE(StorageInit(&heap, a.area(), c.size));
    EXPECT_EQ(heap.area, a.area());
    EXPECT_EQ(heap.header, a.area());
    const uint64_t total = c.size & ~uint64_t{7};
    const uint64_t first = total - 16472;
    EXPECT_EQ(a.Word(0), total);
    EXPECT_EQ(StorageTotalSize(&heap), total);
    EXPECT_EQ(a.Word(8), 0u);
    EXPECT_EQ(a.Word(16), 72u);
    EXPECT_EQ(a.Word(64), 16384u);
    EXPECT_EQ(a.Word(BinNodeOf(24) + 8), (!c.large && first == 24) ? kFirst : BinNodeOf(24));
    EXPECT_EQ(a.Word(BinNodeOf(4092) + 16), BinNodeOf(4092));
    EXPECT_EQ(a.Word(BinNodeOf(4096) + 8), kNull);
    EXPECT_EQ(a.Word(kFirst), first | 1);
    EXPECT_EQ(a.Word(kFirst + first), first + 8);  // footer
    EXPECT_EQ(a.Word(total - 8), 2u);               // fence: in use, previous free
    if (c.large) {
      EXPECT_EQ(a.Word(32), kFirst);
      EXPECT_EQ(a.Word(40), kFirst);
      EXPECT_EQ(a.Word(48), 24u);  // the rover is still the head
    } else {
      EXPECT_EQ(a.Word(32), 24u);
      EXPECT_EQ(a.Word(48), 24u);
      EXPECT_EQ(a.Word(BinNodeOf(first) + 8), kFirst);
    }
    EXPECT_TRUE(CheckHeap(a));
  }
}

TEST(StorageHeapTest, RefusesAreasTooSmall) {
  for (const uint64_t size : {uint64_t{0}, uint64_t{56}, uint64_t{16456}, uint64_t{16488},
                              uint64_t{16495}}) {
    SCOPED_TRACE(size);
    HeapArea a(16500);
    std::memset(a.area(), 0xAB, 16500);
    SharedDynMem heap;
    EXPECT_FALSE(StorageInit(&heap, a.area(), size));
    EXPECT_EQ(heap.area, nullptr);
    EXPECT_EQ(heap.header, nullptr);
    EXPECT_EQ(a.Word(0), 0xABABABABABABABABULL) << "the area was written";
    EXPECT_EQ(StorageAlloc(&heap, 1), nullptr);
    StorageFree(&heap, a.area() + 16464);  // ignored
    EXPECT_EQ(StorageBytesInUse(&heap), 0u);
  }
  SharedDynMem heap;
  EXPECT_FALSE(StorageInit(&heap, nullptr, 1 << 20));
  EXPECT_FALSE(StorageInit(nullptr, nullptr, 1 << 20));
}

TEST(StorageHeapTest, SetUpCreatesOrAttaches) {
  HeapArea a(1 << 17);
  LocalVarsMemory job;
  ASSERT_TRUE(job.SetUp(a.area(), a.size(), true));
  uint8_t* p = StorageAlloc(&job, 100);
  ASSERT_NE(p, nullptr);
  LocksMemory other;
  ASSERT_TRUE(other.SetUp(a.area(), a.size(), false));
  EXPECT_EQ(StorageBytesInUse(&other), 108u);
  StorageFree(&other, p);
  EXPECT_EQ(StorageBytesInUse(&job), 0u);
  // Attaching needs a laid-out heap no larger than the area given.
  EXPECT_FALSE(other.SetUp(a.area(), a.size() - 8, false));
  EXPECT_EQ(other.area, nullptr);
  HeapArea blank(1 << 17);
  EXPECT_FALSE(other.SetUp(blank.area(), blank.size(), false));
  EXPECT_FALSE(other.SetUp(nullptr, 1 << 17, false));
}

TEST(StorageHeapTest, RequestSizesRound) {
  struct Case {
    uint64_t n;
    uint64_t capacity;
  };
  for (const Case c : {Case{1, 24}, Case{23, 24}, Case{24, 24}, Case{25, 28}, Case{28, 28},
                       Case{4092, 4092}, Case{4093, 4096}, Case{4096, 4096}, Case{5000, 5000},
                       Case{5001, 5004}}) {
    SCOPED_TRACE(c.n);
    HeapArea a(1 << 17);
    SharedDynMem heap;
    ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
    uint8_t* p = StorageAlloc(&heap, c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.Off(p), kFirst + 8);
    EXPECT_EQ(StorageBlockCapacity(p), c.capacity);
    EXPECT_EQ(StorageBytesInUse(&heap), c.capacity + 8);
    EXPECT_TRUE(CheckHeap(a));
  }
}

TEST(StorageHeapTest, ZeroAndHugeRequestsGetNull) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  for (const uint64_t n : {uint64_t{0}, a.size(), a.size() - 16471, UINT64_MAX, UINT64_MAX - 2,
                           uint64_t{1} << 63, uint64_t{0xFFFFFFFD}}) {
    EXPECT_EQ(StorageAlloc(&heap, n), nullptr) << n;
  }
  EXPECT_EQ(StorageBytesInUse(&heap), 0u);
  // The whole first block is the largest request that fits.
  uint8_t* p = StorageAlloc(&heap, a.size() - 16472);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StorageBlockCapacity(p), a.size() - 16472);
  EXPECT_TRUE(CheckHeap(a));
}

TEST(StorageHeapTest, SplitLeavesTheRestAsRover) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  uint8_t* p = StorageAlloc(&heap, 100);
  ASSERT_NE(p, nullptr);
  const uint64_t rest = kFirst + 8 + 100;
  EXPECT_EQ(a.Word(48), rest);
  EXPECT_EQ(a.Word(32), rest);
  EXPECT_EQ(a.Word(rest), (a.size() - 16472 - 108) | 1);
  EXPECT_EQ(a.Word(kFirst), 100u);  // in use, previous not free
  EXPECT_TRUE(CheckHeap(a));
}

TEST(StorageHeapTest, ExactBinIsPreferred) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  uint8_t* x = StorageAlloc(&heap, 4092);
  uint8_t* guard = StorageAlloc(&heap, 24);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(guard, nullptr);
  StorageFree(&heap, x);
  EXPECT_EQ(a.Word(BinNodeOf(4092) + 8), a.Off(x) - 8);
  ASSERT_TRUE(CheckHeap(a));
  // The 4,092 bin holds a block while the large list is not empty: the bin wins,
  // for every request that rounds to 4,092.
  ASSERT_NE(a.Word(32), 24u);
  const uint64_t before = StorageBytesInUse(&heap);
  EXPECT_EQ(StorageAlloc(&heap, 4089), x);
  EXPECT_EQ(StorageBytesInUse(&heap), before + 4100);
  EXPECT_EQ(a.Word(BinNodeOf(4092) + 8), BinNodeOf(4092));
  EXPECT_TRUE(CheckHeap(a));
}

TEST(StorageHeapTest, LargeRequestComesFromTheLargeList) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  uint8_t* x = StorageAlloc(&heap, 4096);
  uint8_t* guard = StorageAlloc(&heap, 24);
  ASSERT_NE(guard, nullptr);
  ASSERT_NE(TakeRest(heap, a), nullptr);
  StorageFree(&heap, x);
  const uint64_t full = StorageBytesInUse(&heap);
  EXPECT_EQ(a.Word(32), a.Off(x) - 8) << "the freed block is the only large one";
  ASSERT_TRUE(CheckHeap(a));
  uint8_t* y = StorageAlloc(&heap, 4093);
  EXPECT_EQ(y, x);
  EXPECT_EQ(StorageBlockCapacity(y), 4096u);
  EXPECT_EQ(StorageBytesInUse(&heap), full + 4104);
  EXPECT_EQ(a.Word(32), 24u);
  EXPECT_EQ(a.Word(48), 24u) << "the rover moved to the block after it: the head";
  EXPECT_TRUE(CheckHeap(a));
  // A 4,092 request with its bin empty takes the first large block whole (rest 4).
  StorageFree(&heap, y);
  uint8_t* z = StorageAlloc(&heap, 4092);
  EXPECT_EQ(z, x);
  EXPECT_EQ(StorageBlockCapacity(z), 4096u);
  EXPECT_TRUE(CheckHeap(a));
}

TEST(StorageHeapTest, FreeMergesNeighbours) {
  // Which of three neighbours a, b, c (then a guard) are freed, in order, and
  // the one free block expected at a's or b's place.
  struct Case {
    std::vector<int> frees;  // 0 = a, 1 = b, 2 = c
    int start;               // block where the merged block starts
    uint64_t size;
  };
  const uint64_t sa = 40, sb = 200, sc = 60;
  for (const Case& c : {Case{{0, 1}, 0, sa + sb + 8}, Case{{1, 0}, 0, sa + sb + 8},
                        Case{{1, 2}, 1, sb + sc + 8}, Case{{0, 2, 1}, 0, sa + sb + sc + 16},
                        Case{{2, 0, 1}, 0, sa + sb + sc + 16}}) {
    SCOPED_TRACE(::testing::PrintToString(c.frees));
    HeapArea a(1 << 17);
    SharedDynMem heap;
    ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
    uint8_t* blocks[3] = {StorageAlloc(&heap, sa), StorageAlloc(&heap, sb), StorageAlloc(&heap, sc)};
    ASSERT_NE(StorageAlloc(&heap, 24), nullptr);
    const uint64_t before = StorageBytesInUse(&heap);
    uint64_t freed = 0;
    for (int i : c.frees) {
      freed += StorageBlockCapacity(blocks[i]) + 8;
      StorageFree(&heap, blocks[i]);
      ASSERT_TRUE(CheckHeap(a));
    }
    EXPECT_EQ(StorageBytesInUse(&heap), before - freed);
    const uint64_t at = a.Off(blocks[c.start]) - 8;
    EXPECT_EQ(a.Word(at), c.size | 1);
    EXPECT_EQ(a.Word(at + c.size), c.size + 8);
    EXPECT_EQ(a.Word(BinNodeOf(c.size) + 8), at) << "at the front of its bin";
    HeapWalk walk;
    ASSERT_TRUE(CheckHeap(a, &walk));
    EXPECT_EQ(walk.blocks.at(at), std::make_pair(c.size, true));
  }
}

TEST(StorageHeapTest, FreeMergesIntoLargeListAfterRoversNext) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  uint8_t* x = StorageAlloc(&heap, 3000);
  uint8_t* y = StorageAlloc(&heap, 3000);
  ASSERT_NE(StorageAlloc(&heap, 24), nullptr);
  StorageFree(&heap, x);
  StorageFree(&heap, y);
  const uint64_t at = a.Off(x) - 8;
  EXPECT_EQ(a.Word(at), (6008u) | 1);
  // The rover is the big rest; its next is the head, so the block follows the head.
  EXPECT_EQ(a.Word(32), at);
  EXPECT_TRUE(CheckHeap(a));
}

// The large list in order from its head.
std::vector<uint64_t> LargeList(HeapArea& a) {
  std::vector<uint64_t> out;
  for (uint64_t at = a.Word(32); at != 24 && out.size() < 100; at = a.Word(at + 8)) out.push_back(at);
  return out;
}

TEST(StorageHeapTest, LargeFreesGoAfterTheRoversNextAndTheRoverMoves) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  uint8_t* blocks[4];
  for (uint8_t*& b : blocks) {
    b = StorageAlloc(&heap, 5000);
    ASSERT_NE(StorageAlloc(&heap, 24), nullptr);
  }
  ASSERT_NE(TakeRest(heap, a), nullptr);
  ASSERT_EQ(a.Word(48), 24u) << "the last large block went whole: the rover is the head";
  const uint64_t A = a.Off(blocks[0]) - 8, B = a.Off(blocks[1]) - 8, C = a.Off(blocks[2]) - 8,
                 D = a.Off(blocks[3]) - 8;
  StorageFree(&heap, blocks[0]);
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{A}));
  StorageFree(&heap, blocks[1]);  // after the rover's next, A
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{A, B}));
  StorageFree(&heap, blocks[2]);
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{A, C, B}));
  // First fit from the rover (the head): A, taken whole; the rover moves to C.
  EXPECT_EQ(StorageAlloc(&heap, 5000), blocks[0]);
  EXPECT_EQ(a.Word(48), C);
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{C, B}));
  StorageFree(&heap, blocks[3]);  // after C's next, B
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{C, B, D}));
  // A request the rover cannot hold walks on from it.
  StorageFree(&heap, blocks[0]);  // after C's next, B
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{C, B, A, D}));
  // The rover C fits 4,900: split, the 92-byte rest goes to its bin and the
  // rover moves on to B.
  EXPECT_EQ(StorageAlloc(&heap, 4900), blocks[2]);
  EXPECT_EQ(a.Word(48), B);
  EXPECT_EQ(LargeList(a), (std::vector<uint64_t>{B, A, D}));
  EXPECT_EQ(a.Word(BinNodeOf(92) + 8), C + 8 + 4900);
  // A request above every block's size walks the whole list back to the rover.
  EXPECT_EQ(StorageAlloc(&heap, 5004), nullptr);
  EXPECT_EQ(a.Word(B), 5000u | 1) << "the stopper was taken out of the rover again";
  EXPECT_TRUE(CheckHeap(a));
}

TEST(StorageHeapTest, RemainderBelow32IsHandedOutWhole) {
  struct Case {
    uint64_t n;
    uint64_t capacity;
    bool split;
  };
  // One free block of 200 bytes sits in its bin and the large list is empty.
  for (const Case c : {Case{200 - 31, 200, false}, Case{200 - 28, 200, false},
                       Case{200 - 32, 168, true}, Case{200 - 33, 168, true}, Case{24, 24, true}}) {
    SCOPED_TRACE(c.n);
    HeapArea a(1 << 17);
    SharedDynMem heap;
    ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
    uint8_t* x = StorageAlloc(&heap, 200);
    ASSERT_NE(StorageAlloc(&heap, 24), nullptr);
    ASSERT_NE(TakeRest(heap, a), nullptr);
    StorageFree(&heap, x);
    const uint64_t before = StorageBytesInUse(&heap);
    uint8_t* p = StorageAlloc(&heap, c.n);
    ASSERT_EQ(p, x);
    EXPECT_EQ(StorageBlockCapacity(p), c.capacity);
    EXPECT_EQ(StorageBytesInUse(&heap), before + c.capacity + 8);
    HeapWalk walk;
    ASSERT_TRUE(CheckHeap(a, &walk));
    if (c.split) {
      const uint64_t rest = a.Off(x) + c.capacity;
      const uint64_t restSize = 200 - c.capacity - 8;
      EXPECT_EQ(walk.blocks.at(rest), std::make_pair(restSize, true));
      EXPECT_EQ(a.Word(BinNodeOf(restSize) + 8), rest);
    } else {
      EXPECT_EQ(walk.largestFree, 0u) << "nothing is left free";
    }
  }
}

TEST(StorageHeapTest, FullHeapRefusesEverySize) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  std::vector<uint8_t*> small;
  for (int i = 0; i < 10; ++i) small.push_back(StorageAlloc(&heap, 24 + 4 * i));
  ASSERT_NE(TakeRest(heap, a), nullptr);
  const uint64_t full = StorageBytesInUse(&heap);
  EXPECT_EQ(full, a.size() - 16472 + 8);
  for (const uint64_t n : {1, 24, 100, 4092, 4093, 4096, 50000}) {
    EXPECT_EQ(StorageAlloc(&heap, n), nullptr) << n;
    EXPECT_EQ(StorageBytesInUse(&heap), full);
  }
  // Free blocks too small for a request leave it refused as well.
  StorageFree(&heap, small[0]);  // 24
  StorageFree(&heap, small[2]);  // 32
  const uint64_t partly = StorageBytesInUse(&heap);
  for (const uint64_t n : {33, 100, 4096}) {
    EXPECT_EQ(StorageAlloc(&heap, n), nullptr) << n;
    EXPECT_EQ(StorageBytesInUse(&heap), partly);
  }
  EXPECT_TRUE(CheckHeap(a));
  // A request that fits the larger of them takes it from its bin (upward search).
  EXPECT_EQ(StorageAlloc(&heap, 25), small[2]);
  EXPECT_TRUE(CheckHeap(a));
}

TEST(StorageHeapTest, FreeIgnoresNullAndForeignPointers) {
  HeapArea a(1 << 17);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), a.size()));
  uint8_t* p = StorageAlloc(&heap, 64);
  const uint64_t used = StorageBytesInUse(&heap);
  uint8_t outside[64] = {};
  StorageFree(&heap, nullptr);
  StorageFree(&heap, a.area() + 100);           // inside the bin table
  StorageFree(&heap, a.area() + a.size() - 8);  // the fence
  StorageFree(&heap, outside + 8);
  StorageFree(&heap, p + 2);  // not 4-aligned to a header
  EXPECT_EQ(StorageBytesInUse(&heap), used);
  StorageFree(&heap, p);
  StorageFree(&heap, p);  // already free: its header says so
  EXPECT_EQ(StorageBytesInUse(&heap), 0u);
  EXPECT_TRUE(CheckHeap(a));
}

// ---------------------------------------------------------------------------
// Model test.

uint64_t TestSeed(uint64_t fallback) {
  if (const char* s = std::getenv("ORX_TEST_SEED")) return std::strtoull(s, nullptr, 0);
  return fallback;
}

struct LiveBlock {
  uint8_t* p;
  uint64_t n;
  uint32_t id;
};

uint8_t PatternByte(uint32_t id, uint64_t i) { return static_cast<uint8_t>(id * 131u + i * 7u + 1u); }

void Fill(const LiveBlock& b) {
  for (uint64_t i = 0; i < b.n; ++i) b.p[i] = PatternByte(b.id, i);
}

::testing::AssertionResult Intact(const LiveBlock& b) {
  for (uint64_t i = 0; i < b.n; ++i)
    if (b.p[i] != PatternByte(b.id, i))
      return ::testing::AssertionFailure() << "block " << b.id << " byte " << i << " changed";
  return ::testing::AssertionSuccess();
}

void RunModel(uint64_t seed, uint64_t areaSize, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with ORX_TEST_SEED=" +
               std::to_string(seed) + ")");
  std::mt19937_64 rng(seed);
  HeapArea a(areaSize);
  SharedDynMem heap;
  ASSERT_TRUE(StorageInit(&heap, a.area(), areaSize));
  std::vector<LiveBlock> live;
  uint32_t nextId = 1;
  auto pickSize = [&]() -> uint64_t {
    const uint64_t r = rng() % 100;
    if (r < 55) return 1 + rng() % 120;
    if (r < 80) return 121 + rng() % 4200;
    if (r < 92) return 4000 + rng() % 16000;
    static const uint64_t kEdges[] = {24, 25, 28, 4088, 4092, 4093, 4096, 4100, 4128};
    return kEdges[rng() % std::size(kEdges)];
  };
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const bool doAlloc = live.empty() || rng() % 100 < 55;
    const uint64_t before = StorageBytesInUse(&heap);
    HeapWalk walkBefore;
    ASSERT_TRUE(CheckHeap(a, &walkBefore));
    if (doAlloc) {
      const uint64_t n = pickSize();
      const uint64_t s = n < 24 ? 24 : (n + 3) / 4 * 4;
      uint8_t* p = StorageAlloc(&heap, n);
      if (p == nullptr) {
        EXPECT_LT(walkBefore.largestFree, s) << "refused " << n << " with a block free that fits";
        EXPECT_EQ(StorageBytesInUse(&heap), before);
      } else {
        const uint64_t capacity = StorageBlockCapacity(p);
        EXPECT_GE(capacity, s);
        EXPECT_LT(capacity - s, 32u) << "a rest of 32 or more was not split off";
        EXPECT_EQ(StorageBytesInUse(&heap), before + capacity + 8);
        live.push_back({p, n, nextId++});
        Fill(live.back());
      }
    } else {
      const size_t i = rng() % live.size();
      const LiveBlock b = live[i];
      ASSERT_TRUE(Intact(b));
      const uint64_t capacity = StorageBlockCapacity(b.p);
      StorageFree(&heap, b.p);
      EXPECT_EQ(StorageBytesInUse(&heap), before - capacity - 8);
      live[i] = live.back();
      live.pop_back();
    }
    // Every live block is a distinct in-use block of the walk: no overlap.
    HeapWalk walk;
    ASSERT_TRUE(CheckHeap(a, &walk));
    for (const LiveBlock& b : live) {
      auto it = walk.blocks.find(a.Off(b.p) - 8);
      ASSERT_TRUE(it != walk.blocks.end()) << "block " << b.id << " is not a block of the walk";
      ASSERT_FALSE(it->second.second) << "block " << b.id << " is free";
      ASSERT_EQ(it->second.first, StorageBlockCapacity(b.p));
    }
    if (step % 64 == 0) {
      for (const LiveBlock& b : live) ASSERT_TRUE(Intact(b));
    }
  }
  for (const LiveBlock& b : live) {
    ASSERT_TRUE(Intact(b));
    StorageFree(&heap, b.p);
  }
  EXPECT_EQ(StorageBytesInUse(&heap), 0u);
  HeapWalk walk;
  ASSERT_TRUE(CheckHeap(a, &walk));
  EXPECT_EQ(walk.blocks.size(), 1u) << "an empty heap is one free block again";
}

TEST(StorageHeapModelTest, RandomAllocAndFree) {
  const uint64_t seed = TestSeed(0x5EED0001);
  for (uint64_t k = 0; k < 3; ++k) RunModel(seed + k, 16472 + 256 * 1024, 4000);
}

TEST(StorageHeapModelTest, RandomAllocAndFreeInASmallArea) {
  // Small enough that many requests are refused and large blocks are rare.
  const uint64_t seed = TestSeed(0x5EED1001);
  for (uint64_t k = 0; k < 3; ++k) RunModel(seed + k, 16472 + 24 * 1024, 4000);
}

}  // namespace
}  // namespace orx::test
