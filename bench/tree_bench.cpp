// B-tree benchmarks with the cache warm: SET of 1,000,000 nodes in
// sequential and in random key order, GET of every node in both orders, a full walk in
// collation order and the KILL of the whole global.
//
// Each node is ^G(i)=i for an integer i below 1,000,000; every operation
// goes the way the global access layer takes it: encode the key, hash it,
// make room in the cache, take the database lock, call the tree with the
// global's root. The benchmarks share one datafile and run in the order they
// are registered (the GET, walk and KILL use the global the random SET built).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_spinlock.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_struct.h"
#include "core/rt_gbl_key.h"
#include "core/rt_linear.h"
#include "orvexlet.h"
#include "rt_var.h"

namespace orx {
namespace {

constexpr int32_t kDatabaseLock = 7;
constexpr int32_t kNodes = 1000000;

// A 256 MB datafile (no growth while timing), a cache that holds every
// block the globals take, and the extension worker.
struct TreeBenchDatabase {
  std::string dir, path;
  std::thread worker;
  TreeBenchDatabase() {
    char pattern[] = "/tmp/orx-tree-bench-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/tree.dat";
    InitStringStack();
    CreateThreadContext();
    InitSpinLockTable();
    InitEventTable(1);
    CreateDatabaseFile(path, 256);
    VMSettings settings{};
    settings.DataFile = path.c_str();
    GetDatabaseTable(&settings);
    db_buf_mgr_testing::BuildBufferCache(24576);
    InitGlobalRootCache();
    CreateJobRecord();
    worker = std::thread([] { ExtensionWorkerLoop(); });
  }
  ~TreeBenchDatabase() {
    SetEventSlot(EventTable::ExtensionStop);
    worker.join();
    ReleaseJobRecord();
    ReleaseGlobalRootCache();
    FreeThreadFileTable();
    ReleaseBufferCache();
    ReleaseDatabaseTable();
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

TreeBenchDatabase& Database() {
  static TreeBenchDatabase db;
  return db;
}

const ORXValue* Name(const char* name) { return MakeStringValue(name, static_cast<uint32_t>(std::strlen(name))); }

uint64_t RootOf(const char* name) {
  StringStackGuard stack;
  SpinLockGuard lock(kDatabaseLock);
  BlockHandle h;
  h.databaseIndex = 0;
  FindGlobalRoot(Name(name), h, 1);
  return h.blockNumber;
}

void SetAll(benchmark::State& state, const char* name, const std::vector<int32_t>& order) {
  Database();
  for (auto _ : state) {
    const uint64_t root = RootOf(name);
    StringStackGuard stack;
    const ORXValue* global = Name(name);
    uint8_t key[16];
    for (const int32_t i : order) {
      const StringStackMark mark = MarkStringStack();
      const ORXValue* v = PushInt32(i);
      const int32_t length = EncodeSubscript(v, key);
      const uint16_t hash = KeyHash(key, static_cast<uint32_t>(length));
      EnsureCleanBuffers(kTreeChangeBlocks);
      SpinLockGuard lock(kDatabaseLock);
      SetNode(0, root, key, 1, global, v, hash, false);
      RestoreStringStack(mark);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}

std::vector<int32_t> Sequential() {
  std::vector<int32_t> order(kNodes);
  std::iota(order.begin(), order.end(), 0);
  return order;
}
std::vector<int32_t> Shuffled() {
  std::vector<int32_t> order = Sequential();
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

void BM_TreeSetSequential(benchmark::State& state) { SetAll(state, "S", Sequential()); }
BENCHMARK(BM_TreeSetSequential)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeSetRandom(benchmark::State& state) { SetAll(state, "R", Shuffled()); }
BENCHMARK(BM_TreeSetRandom)->Iterations(1)->Unit(benchmark::kMillisecond);

// GET of every node of ^R, in key order and in random order.
void GetAll(benchmark::State& state, const std::vector<int32_t>& order) {
  const uint64_t root = RootOf("R");
  int64_t found = 0;
  for (auto _ : state) {
    uint8_t key[16];
    for (const int32_t i : order) {
      const StringStackMark mark = MarkStringStack();
      const int32_t length = EncodeSubscript(PushInt32(i), key);
      const uint16_t hash = KeyHash(key, static_cast<uint32_t>(length));
      SpinLockGuard lock(kDatabaseLock);
      BlockHandle h{0, root, nullptr};
      FixBlockHandle(h);
      found += FindNode(0, h, key, 1, hash) != nullptr ? 1 : 0;
      UnfixBlocks(&h, 1);
      RestoreStringStack(mark);
    }
  }
  if (found != kNodes * state.iterations()) state.SkipWithError("a node was not found");
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_TreeGetSequential(benchmark::State& state) { GetAll(state, Sequential()); }
BENCHMARK(BM_TreeGetSequential)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeGetRandom(benchmark::State& state) { GetAll(state, Shuffled()); }
BENCHMARK(BM_TreeGetRandom)->Iterations(1)->Unit(benchmark::kMillisecond);

// $QUERY from the empty key to the end of ^R.
void BM_TreeWalk(benchmark::State& state) {
  const uint64_t root = RootOf("R");
  int64_t nodes = 0;
  for (auto _ : state) {
    static uint8_t key[kKeyBufferSize];
    static uint8_t next[kKeyBufferSize];
    int32_t count = 0;
    SpinLockGuard lock(kDatabaseLock);
    while (FindNextNode(0, root, key, count, next, &count) == 1) {
      std::memcpy(key, next, static_cast<size_t>(KeyLength(next, count)));
      ++nodes;
    }
  }
  if (nodes != kNodes * state.iterations()) state.SkipWithError("the walk missed nodes");
  state.SetItemsProcessed(nodes);
}
BENCHMARK(BM_TreeWalk)->Iterations(1)->Unit(benchmark::kMillisecond);

// KILL ^R: every node deleted one by one.
void BM_TreeKill(benchmark::State& state) {
  for (auto _ : state) {
    StringStackGuard stack;
    ORXValue* ref = PushEmptyReference();
    const ORXValue* name = Name("R");
    const int32_t kind = 2;
    std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
    std::memcpy(ValueBytes(ref) + reference::kName, &name, sizeof name);
    GlobalKill(ref);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TreeKill)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orx
