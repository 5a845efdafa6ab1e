// Run-time core benchmarks beyond the values: spin locks, the storage heap,
// the name tree and the cost of raising an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/rt_name_tree.h"
#include "core/rt_spinlock.h"
#include "core/rt_storage.h"
#include "core/rt_gbl_key_encode.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

// Each benchmark prepares its structures before the loop, so only the operation inside is timed.
// The storage heap and the name tree live in a raw area from the C allocator, which must outlast
// the loop and is then freed whole, without releasing nodes one by one.
void BM_SpinLockUncontended(benchmark::State& state) {
  CreateThreadContext();
  InitSpinLockTable();
  SpinLock* lock = SpinLockAt(7);
  for (auto _ : state) {
    SpinLockAcquire(*lock);
    SpinLockRelease(*lock);
  }
}
BENCHMARK(BM_SpinLockUncontended);

void BM_StorageAllocFree(benchmark::State& state) {
  const uint64_t size = 8ull << 20;
  auto* area = static_cast<uint8_t*>(std::aligned_alloc(8, size));
  LocalVarsMemory heap;
  StorageInit(&heap, area, size);
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    uint8_t* p = StorageAlloc(&heap, n);
    benchmark::DoNotOptimize(p);
    // Freeing within the pass keeps at most one block out, so the heap does not fill up however
    // many passes run.
    StorageFree(&heap, p);
  }
  std::free(area);
}
BENCHMARK(BM_StorageAllocFree)->Arg(40)->Arg(8192);

// A tree of 100,000 nodes X(i): one find of an existing key.
void BM_NameTreeFind(benchmark::State& state) {
  InitStringStack();
  const uint64_t size = 64ull << 20;
  auto* area = static_cast<uint8_t*>(std::aligned_alloc(8, size));
  LocalVarsMemory heap;
  StorageInit(&heap, area, size);
  uint64_t root = kNullOffset;
  std::vector<std::vector<uint8_t>> keys;
  for (int32_t i = 0; i < 100000; ++i) {
    uint8_t key[32];
    // The subscript is encoded from key[1] on so that key[0] can hold its length; hence body + 1
    // bytes are passed on below.
    const int64_t body = EncodeInt32Subscript(i, key + 1);
    key[0] = static_cast<uint8_t>(body);
    uint8_t* node = BuildLinearNameNode(&heap, true, reinterpret_cast<const uint8_t*>("X"), 1, key,
                                        static_cast<uint64_t>(body + 1), 1);
    NameTreeInsert(&heap, node, &root);
    std::vector<uint8_t> probe(128);
    WriteLinearName(probe.data(), true, reinterpret_cast<const uint8_t*>("X"), 1, key,
                    static_cast<uint64_t>(body + 1), 1);
    keys.push_back(std::move(probe));
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(NameTreeFind(&heap, keys[i].data(), root));
    // 7919 shares no factor with 100,000, so the probes jump about yet meet every key before one
    // repeats; after 95028 comes 2947.
    i = (i + 7919) % keys.size();
  }
  std::free(area);
}
BENCHMARK(BM_NameTreeFind);

void BM_RaiseAndCatchZError(benchmark::State& state) {
  InitStringStack();
  for (auto _ : state) {
    try {
      // RaiseZError returns the object to throw, so a pass covers making the error as well as the
      // throw and catch.
      throw RaiseZError(ZErrorCode::Divide, place::MathFault);
    } catch (const mexception&) {
    }
  }
}
BENCHMARK(BM_RaiseAndCatchZError);

}  // namespace
}  // namespace orx
