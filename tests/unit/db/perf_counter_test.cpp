// Performance counters raised by the database engine.
#include <gtest/gtest.h>

#include <cstring>

#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_struct.h"
#include "core/orx_perf.h"
#include "orvexlet.h"
#include "platform/test_tmp.h"
#include "rt_var.h"

namespace orx {
namespace {

// The counters are raised through one global pointer. The count of 3 also shows that the raise
// made while it was null was not carried over, as that would give 4.
TEST(PerfCounterTest, NothingIsCountedWithoutABlock) {
  gPerfCounters.store(nullptr);
  RaisePerfCounter(kPerfBlocksRead);  // must not crash or count anywhere
  PerfCounters block{};
  // Eight bytes are the seven characters plus the terminating null.
  std::memcpy(block.versionText, "1.32 64", 8);
  gPerfCounters.store(&block);
  RaisePerfCounter(kPerfBlocksRead, 3);
  RaisePerfCounter(kPerfDatafileExpandMB);
  gPerfCounters.store(nullptr);
  EXPECT_EQ(block.running[kPerfBlocksRead].load(), 3u);
  EXPECT_EQ(block.running[kPerfDatafileExpandMB].load(), 1u);
  EXPECT_EQ(block.running[kPerfBlocksWrite].load(), 0u);
}

TEST(PerfCounterTest, AllocationFreeingAndReadsAreCounted) {
  platform::testing::TempDir dir;
  const std::string path = dir.File("perf.dat");
  InitStringStack();
  CreateThreadContext();
  InitSpinLockTable();
  CreateDatabaseFile(path.c_str(), 2);
  VMSettings settings{};
  settings.DataFile = path.c_str();
  ASSERT_NE(GetDatabaseTable(&settings), nullptr);
  db_buf_mgr_testing::BuildBufferCache(32);
  PerfCounters block{};
  // Attached only after the setup, so blocks touched while creating and opening the file are not
  // counted and the allocation count can be exactly 1.
  gPerfCounters.store(&block);

  BlockHandle h{};
  h.databaseIndex = 0;
  EXPECT_EQ(AllocateBlock(&h, BlockType::DataBlock), 1);
  EXPECT_EQ(h.blockNumber, 3u);
  EXPECT_EQ(block.running[kPerfBlocksAllocated].load(), 1u);
  EXPECT_GE(block.running[kPerfBlocksRead].load(), 2u);  // the GroupMap and the BlockMap
  FreeBlock(&h);
  EXPECT_EQ(block.running[kPerfBlocksFreed].load(), 1u);

  // The block is a local, so the global pointer must let go of it before the test returns; the
  // teardown below then runs uncounted.
  gPerfCounters.store(nullptr);
  // Released in the reverse order of the setup above.
  ReleaseBufferCache();
  ReleaseDatabaseTable();
  ReleaseSpinLockTable();
  FreeThreadContext();
}

}  // namespace
}  // namespace orx
