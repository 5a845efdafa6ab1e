// Database engine benchmarks: a buffer-cache hit and the fix of a block
// that must be read from the datafile.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/rt_spinlock.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_struct.h"
#include "orvexlet.h"
#include "rt_var.h"

namespace orx {
namespace {

// A 16 MB datafile in a scratch directory, the database table over it and a
// cache of `buffers` buffers.
struct BenchDatabase {
  std::string dir;
  std::string path;
  explicit BenchDatabase(int64_t buffers) {
    char pattern[] = "/tmp/orx-bench-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/bench.dat";
    InitStringStack();
    CreateThreadContext();
    InitSpinLockTable();
    CreateDatabaseFile(path.c_str(), 16);
    VMSettings settings{};
    settings.DataFile = path.c_str();
    GetDatabaseTable(&settings);
    db_buf_mgr_testing::BuildBufferCache(buffers);
  }
  ~BenchDatabase() {
    ReleaseBufferCache();
    ReleaseDatabaseTable();
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

void BM_FixBlockHit(benchmark::State& state) {
  BenchDatabase db(64);
  BlockHandle h{0, 2, nullptr};
  FixBlockHandle(h);
  UnfixBlocks(&h, 1);
  for (auto _ : state) {
    FixBlockHandle(h);
    UnfixBlocks(&h, 1);
  }
}
BENCHMARK(BM_FixBlockHit);

// Cycling through more blocks than the cache holds: every fix reads.
void BM_FixBlockMiss(benchmark::State& state) {
  BenchDatabase db(16);
  uint64_t block = 0;
  for (auto _ : state) {
    BlockHandle h{0, block, nullptr};
    FixBlockHandle(h);
    UnfixBlocks(&h, 1);
    block = (block + 1) % 2048;
  }
}
BENCHMARK(BM_FixBlockMiss);

}  // namespace
}  // namespace orx
