// Journal benchmarks: building a SET record and appending it to the journal
// buffer while the journal daemon drains the buffer into journal files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/rt_job.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "orvexlet.h"
#include "platform/time.h"
#include "rt_var.h"

namespace orx {
namespace {

// A system area for a datafile path in a scratch directory and a running
// journal daemon; the journal files lie in that directory.
struct BenchJournal {
  std::string dir;
  std::string datafile;
  std::thread daemon;
  explicit BenchJournal(uint32_t journalCacheMB) {
    char pattern[] = "/tmp/orx-bench-XXXXXX";
    dir = mkdtemp(pattern);
    datafile = dir + "/bench.dat";
    VMSettings settings{};
    settings.DataFile = datafile.c_str();
    settings.JournalingEnabled = 1;
    settings.LockAreaSize = 1;
    settings.RoutineCacheSize = 1;
    settings.DeviceTableSize = 16;
    settings.DeviceNameSize = 400;
    settings.DBCacheSize = 1;
    settings.TransactLevelLimit = 255;
    settings.TrapOnEof = 1;
    settings.FrameCount = 1024;
    settings.JournalCache = journalCacheMB;
    settings.ProcessStorage = 16;
    GetSystemArea(&settings);
    CreateThreadContext();
    InitSpinLockTable();
    InitEventTable(1);
    InitStringStack();
    CreateJobRecord();
    InitJournalBuffer(false);
    daemon = std::thread([] { JournalDaemonLoop(); });
    for (int i = 0; i < 5000 && !JournalDaemonRunning(); ++i) platform::SleepMs(1);
  }
  ~BenchJournal() {
    SignalJournalDaemon(kJournalStop);
    daemon.join();
    DeleteJournalFiles();
    FreeJournalBuffer();
    ReleaseJobRecord();
    ReleaseStringStack();
    ReleaseEventTable();
    ReleaseSpinLockTable();
    FreeThreadContext();
    ReleaseSystemArea();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// One framed-size SET record of `payload` bytes: a type-11 header and bytes.
void FillRecord(uint8_t* record, uint32_t payload, uint32_t salt) {
  StoreU32(record, 20 + payload);
  StoreU32(record + 4, kJournalSetNew);
  StoreU32(record + 8, 1);
  StoreU64(record + 12, 0);
  for (uint32_t i = 0; i < payload; ++i) record[20 + i] = static_cast<uint8_t>(salt + i);
}

// Appends records of state.range(0) payload bytes; each differs from the
// one before, so none is dropped as a duplicate. The daemon writes them
// out meanwhile, so the rate is what the journal sustains.
void BM_JournalAppend(benchmark::State& state) {
  BenchJournal journal(4);
  const uint32_t payload = static_cast<uint32_t>(state.range(0));
  uint8_t record[4096];
  uint32_t salt = 0;
  for (auto _ : state) {
    FillRecord(record, payload, ++salt);
    JournalAppend(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (payload + 24));
}
BENCHMARK(BM_JournalAppend)->Arg(40)->Arg(400)->Arg(4000);

}  // namespace
}  // namespace orx
