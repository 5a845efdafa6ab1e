// Interpreter benchmarks: local-array SET, GET and a full $ORDER walk over
// 1,000,000 nodes, run as compiled M through RunCode, the opcode handlers,
// the reference dispatchers and the local-variable layer.
//
// How the code is run. M code is compiled once, outside the timed region,
// and then run again and again with RunCode, the way a host runs code it
// has compiled. Each RunCode call copies its line onto the code tape, so
// lines are long (1,000 commands) to keep the per-call entry and the copy
// small next to the work; what is left of them is part of the figure.
//   SET:   1,000 precompiled lines "S X(k)=k S X(k+1)=k+1 ..." with literal
//          subscripts cover the 1,000,000 nodes; each node is one SET
//          command (push local ref, push subscript, add subscripts, push
//          value, SET). Timed on an empty X (new nodes) and on a full one
//          (the values replaced in place).
//   GET:   the same with "I X(k) ...": IF is the cheapest command that
//          consumes a value (the values are all true), so the figure is the
//          subscripted read plus one truth test.
//   $ORDER: one line "S K=$O(X(K)) S K=$O(X(K)) ..." of 1,000 steps, run
//          until the walk has met every node; each step is a read of K, an
//          $ORDER on X and a SET of K.
// Two more give the scale: "I 1" 1,000 times a line is the loop alone (no
// variable touched), and "S X(N)=N" run as one RunCode per node, with N
// raised in place between runs the way a FOR loop steps its variable, shows
// what a RunCode entry and exit adds to a one-command line.
//
// The job runs with a 1 GB storage heap and with the job's performance
// counters installed, as a VM has them (every local read and write raises
// one with a locked increment).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compiler/rt_compile.h"
#include "interp/rt_compile_routine.h"
#include "core/rt_job.h"
#include "core/rt_stack.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_gds.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "core/orx_perf.h"
#include "interp/orx_global.h"
#include "interp/orx_interp.h"
#include "interp/orx_local.h"
#include "db/orx_naked.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

constexpr int32_t kNodes = 1000000;
constexpr int32_t kCommandsPerLine = 1000;

const ORXValue* Text(const std::string& s) { return MakeStringValue(s.data(), static_cast<uint32_t>(s.size())); }

// One job with a storage heap large enough for a million nodes.
class BenchJob {
 public:
  BenchJob() {
    char pattern[] = "/tmp/orx-interp-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    datafile_ = dir_ + "/bench.dat";
    VMSettings settings{};
    settings.DataFile = datafile_.c_str();
    settings.LockAreaSize = 1;
    settings.RoutineCacheSize = 1;
    settings.DeviceTableSize = 16;
    settings.DeviceNameSize = 400;
    settings.DBCacheSize = 1;
    settings.TransactLevelLimit = 255;
    settings.FrameCount = 1024;
    settings.JournalCache = 1;
    settings.ProcessStorage = 1024;
    GetSystemArea(&settings);
    CreateThreadContext()->interruptible = 1;
    InitStringStack();
    CreateJobRecord();
    InitJobStorage();
    ResetOperandStack(0);
    gPerfCounters.store(&perf_, std::memory_order_release);
    context_ = std::make_unique<CompileContext>();
    code_ = std::make_unique<CodeFrame>();
    code_->context = context_.get();
  }
  ~BenchJob() {
    gPerfCounters.store(nullptr, std::memory_order_release);
    ReleaseJobRecord();
    ReleaseStringStack();
    FreeThreadContext();
    ReleaseSystemArea();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Compiles a line of commands and returns its byte code.
  std::vector<uint8_t> Compile(const std::string& line) {
    StringStackGuard guard;
    InitCompileContext(*context_);
    const int64_t consumed = CompileCommandLine(*context_, Text(line));
    if (consumed != static_cast<int64_t>(line.size())) {
      std::fprintf(stderr, "line does not compile (%lld of %zu): %.60s...\n", static_cast<long long>(consumed),
                   line.size(), line.c_str());
      std::abort();
    }
    const OpTape& tape = context_->lineTape;
    return std::vector<uint8_t>(tape.bytes, tape.bytes + tape.length);
  }

  // Runs compiled code as a command run on an emptied tape.
  void Run(const std::vector<uint8_t>& code) {
    OpTape& line = context_->lineTape;
    std::memcpy(line.bytes, code.data(), code.size());
    line.position = 0;
    line.length = code.size();
    RunAgain();
  }
  // Runs the code left in the line tape once more.
  void RunAgain() {
    code_->tape.position = 0;
    code_->tape.length = 0;
    try {
      RunCode(*code_, kRunCommands);
    } catch (const mexception&) {
      std::fprintf(stderr, "the benchmark code raised error %d at %s\n", GetErrorState().code, GetErrorState().place);
      std::abort();
    }
  }

  // The lines that set or read X(1) .. X(kNodes), 1,000 commands each.
  const std::vector<std::vector<uint8_t>>& Lines(const char* command, const char* form) {
    auto& lines = command[0] == 'S' ? setLines_ : getLines_;
    if (!lines.empty()) return lines;
    for (int32_t first = 1; first <= kNodes; first += kCommandsPerLine) {
      std::string line;
      for (int32_t k = first; k < first + kCommandsPerLine && k <= kNodes; ++k) {
        char buf[64];
        std::snprintf(buf, sizeof buf, form, k, k);
        line += line.empty() ? "" : " ";
        line += command;
        line += buf;
      }
      lines.push_back(Compile(line));
    }
    return lines;
  }
  const std::vector<std::vector<uint8_t>>& SetLines() { return Lines("S ", "X(%d)=%d"); }
  const std::vector<std::vector<uint8_t>>& GetLines() { return Lines("I ", "X(%d)"); }

  void KillX() { Run(Compile("K X")); }
  const std::string& datafile() const { return datafile_; }
  // X(1) .. X(kNodes) exist (a million nodes).
  void FillX() {
    for (const auto& line : SetLines()) Run(line);
  }

 private:
  std::string dir_;
  std::string datafile_;
  PerfCounters perf_{};
  std::unique_ptr<CompileContext> context_;
  std::unique_ptr<CodeFrame> code_;
  std::vector<std::vector<uint8_t>> setLines_;
  std::vector<std::vector<uint8_t>> getLines_;
};

BenchJob& Job() {
  static BenchJob job;
  return job;
}

// SET X(k)=k for a million new nodes.
void BM_SetSubscriptedLocal(benchmark::State& state) {
  BenchJob& job = Job();
  const auto& lines = job.SetLines();
  for (auto _ : state) {
    state.PauseTiming();
    job.KillX();
    state.ResumeTiming();
    for (const auto& line : lines) job.Run(line);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SetSubscriptedLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

// SET X(k)=k over a million existing nodes (the value block is reused).
void BM_ResetSubscriptedLocal(benchmark::State& state) {
  BenchJob& job = Job();
  const auto& lines = job.SetLines();
  job.FillX();
  for (auto _ : state) {
    for (const auto& line : lines) job.Run(line);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ResetSubscriptedLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

// IF X(k) over a million nodes: the subscripted read.
void BM_GetSubscriptedLocal(benchmark::State& state) {
  BenchJob& job = Job();
  const auto& lines = job.GetLines();
  job.FillX();
  for (auto _ : state) {
    for (const auto& line : lines) job.Run(line);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_GetSubscriptedLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

// S K=$O(X(K)) from K="" through every node to the final "".
void BM_OrderWalk(benchmark::State& state) {
  BenchJob& job = Job();
  job.FillX();
  std::string text;
  for (int32_t i = 0; i < kCommandsPerLine; ++i) text += i == 0 ? "S K=$O(X(K))" : " S K=$O(X(K))";
  const std::vector<uint8_t> walk = job.Compile(text);
  const std::vector<uint8_t> step = job.Compile("S K=$O(X(K))");
  const std::vector<uint8_t> start = job.Compile("S K=\"\"");
  auto k = [] {
    StringStackGuard guard;
    const ORXValue* v = LocalValue(ParseNameText(Text("K")));
    return IsString(v) ? std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v))
                       : std::to_string(ValueToInt32(v));
  };
  static_assert(kNodes % kCommandsPerLine == 0);
  for (auto _ : state) {
    job.Run(start);
    for (int32_t r = 0; r < kNodes / kCommandsPerLine; ++r) job.Run(walk);
    state.PauseTiming();
    const bool atLast = k() == std::to_string(kNodes);
    state.ResumeTiming();
    job.Run(step);
    state.PauseTiming();
    if (!atLast || !k().empty()) state.SkipWithError("the walk did not end at the last node");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kNodes + 1));
}
BENCHMARK(BM_OrderWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop alone: "I 1" 1,000 times a line (push an inline value, IF pops
// it, sets $TEST and resets the stacks). No variable is touched, so this is
// the fetch, dispatch and command-end cost that every command pays.
void BM_LoopOverhead(benchmark::State& state) {
  BenchJob& job = Job();
  std::string text;
  for (int32_t i = 0; i < kCommandsPerLine; ++i) text += i == 0 ? "I 1" : " I 1";
  job.Run(job.Compile(text));
  for (auto _ : state) job.RunAgain();
  state.SetItemsProcessed(state.iterations() * kCommandsPerLine);
}
BENCHMARK(BM_LoopOverhead)->UseRealTime();

// One RunCode per node: "S X(N)=N" with N stepped in place between runs.
void BM_RunCodePerNode(benchmark::State& state) {
  BenchJob& job = Job();
  job.KillX();
  job.Run(job.Compile("S N=0"));
  const std::vector<uint8_t> line = job.Compile("S X(N)=N");
  ORXValue* n = nullptr;
  {
    StringStackGuard guard;
    uint8_t* node = nullptr;
    n = LocalFindInScope(ParseNameText(Text("N")), &node);
  }
  if (n == nullptr || Head(n) != kHeadInt32) {
    state.SkipWithError("N is not an int32 in place");
    return;
  }
  job.Run(line);
  int32_t i = 0;
  for (auto _ : state) {
    ++i;
    std::memcpy(ValueBytes(n) + 2, &i, 4);
    job.RunAgain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunCodePerNode)->Iterations(kNodes)->UseRealTime();

// The same three through the reference dispatchers alone, as a host or the
// global layer's callers reach them: one reference X(k) built once, its
// subscript rewritten in place for each node.
struct DispatchRef {
  ORXValue* ref = nullptr;
  uint8_t subscript[kInt32ImageSize] = {};
  DispatchRef() {
    ref = ParseNameText(Text("X(0)"));
    WriteInt32Image(subscript, 0);
    const ORXValue* s = AsValue(subscript);
    std::memcpy(ValueBytes(ref) + reference::kSubscripts, &s, sizeof s);
  }
  void Set(int32_t k) { std::memcpy(subscript + 2, &k, 4); }
  void SetSubscript(const ORXValue* s) { std::memcpy(ValueBytes(ref) + reference::kSubscripts, &s, sizeof s); }
};

void BM_DispatchSet(benchmark::State& state) {
  BenchJob& job = Job();
  for (auto _ : state) {
    state.PauseTiming();
    job.KillX();
    StringStackGuard guard;
    DispatchRef x;
    state.ResumeTiming();
    for (int32_t k = 1; k <= kNodes; ++k) {
      x.Set(k);
      RefSet(x.ref, AsValue(x.subscript));
    }
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_DispatchSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DispatchGet(benchmark::State& state) {
  BenchJob& job = Job();
  job.FillX();
  StringStackGuard guard;
  DispatchRef x;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int32_t k = 1; k <= kNodes; ++k) {
      x.Set(k);
      StringStackGuard each;
      sum += Int32Of(RefValue(x.ref, nullptr));
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_DispatchGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DispatchOrderWalk(benchmark::State& state) {
  BenchJob& job = Job();
  job.FillX();
  StringStackGuard guard;
  DispatchRef x;
  uint8_t current[16];
  for (auto _ : state) {
    int64_t steps = 0;
    current[0] = 0;
    current[1] = 0;  // ""
    for (;;) {
      StringStackGuard each;
      x.SetSubscript(AsValue(current));
      const ORXValue* next = RefOrder(x.ref, nullptr);
      ++steps;
      if (IsString(next) && StringLength(next) == 0) break;
      std::memcpy(current, ValueBytes(next), static_cast<size_t>(ValueSize(next)));
    }
    if (steps != kNodes + 1) state.SkipWithError("the walk did not meet every node");
  }
  state.SetItemsProcessed(state.iterations() * (kNodes + 1));
}
BENCHMARK(BM_DispatchOrderWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Globals: the same shapes over the database, ^G(i,j) with i and j from 1 to
// 1,000 (two subscripts, a million nodes), through RunCode and the global
// access layer down to the B-tree. The job's datafile gets a buffer cache of
// 32 MB (4,096 blocks), as the shell's -c 32 gives it, which the million
// nodes (about 35 MB of blocks) overflow: the write daemon runs, as in a VM,
// and writes changed blocks out while the SETs go on, and the walks read
// blocks back in. The extension worker runs too; the naked indicator is
// valid. Journaling is off (no transaction is open, so no SET would be
// journaled anyway).
// Lines hold 250 commands (two-subscript references fill the code tape
// sooner than the locals' lines).
//   SET:    4,000 lines "S ^G(i,1)=1 S ^G(i,2)=2 ...", on an empty ^G.
//   $ORDER with GET: per i, "S I=I+1,K=\"\"" and 250 steps, then three
//           lines of 250 more steps "S K=$O(^G(I,K)) I ^G(I,K)"; a step is an
//           $ORDER, a SET of K and a GET.
//   GET:    4,000 lines "I ^G(i,1) I ^G(i,2) ...".
//   KILL:   K ^G of the full global.

class GlobalBench {
 public:
  GlobalBench() : job_(Job()) {
    InitSpinLockTable();
    InitEventTable(1);
    CreateDatabaseFile(job_.datafile(), 64);
    VMSettings settings{};
    settings.DataFile = job_.datafile().c_str();
    GetDatabaseTable(&settings);
    db_buf_mgr_testing::BuildBufferCache(kCacheBlocks);
    InitGlobalRootCache();
    worker_ = std::thread([] { ExtensionWorkerLoop(); });
    SetWriteDaemonFailed(false);
    daemon_ = std::thread([] { WriteDaemonLoop(); });
    const int32_t replayed[] = {EventTable::BijReplayed};
    if (WaitAnyEvent(1, replayed, 10000) != EventTable::BijReplayed || WriteDaemonStartResult() != 0) {
      std::fprintf(stderr, "the write daemon did not start\n");
      std::abort();
    }
    for (int i = 0; i < 10000 && GetBufferCache()->writeDaemonRunning.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    InitNakedIndicator();
    for (int32_t i = 1; i <= kSide; ++i) {
      for (int32_t first = 1; first <= kSide; first += kPerLine) {
        std::string set;
        std::string get;
        for (int32_t j = first; j < first + kPerLine; ++j) {
          const std::string node = "^G(" + std::to_string(i) + "," + std::to_string(j) + ")";
          set += (j == first ? "S " : " S ") + node + "=" + std::to_string(j);
          get += (j == first ? "I " : " I ") + node;
        }
        setLines_.push_back(job_.Compile(set));
        getLines_.push_back(job_.Compile(get));
      }
    }
    std::string steps;
    for (int32_t j = 0; j < kPerLine; ++j) steps += j == 0 ? "S K=$O(^G(I,K)) I ^G(I,K)" : " S K=$O(^G(I,K)) I ^G(I,K)";
    walkFirst_ = job_.Compile("S I=I+1,K=\"\" " + steps);
    walk_ = job_.Compile(steps);
    walkStart_ = job_.Compile("S I=0");
    kill_ = job_.Compile("K ^G");
  }
  ~GlobalBench() {
    gNakedValid = 0;
    SetEventSlot(EventTable::WriteStop);
    daemon_.join();
    SetEventSlot(EventTable::ExtensionStop);
    worker_.join();
    ReleaseGlobalRootCache();
    FreeThreadFileTable();
    ReleaseBufferCache();
    ReleaseDatabaseTable();
    ReleaseEventTable();
    ReleaseSpinLockTable();
  }

  void Set() {
    for (const auto& line : setLines_) job_.Run(line);
  }
  void Get() {
    for (const auto& line : getLines_) job_.Run(line);
  }
  void Walk() {
    job_.Run(walkStart_);
    for (int32_t i = 0; i < kSide; ++i) {
      job_.Run(walkFirst_);
      for (int32_t more = kPerLine; more < kSide; more += kPerLine) job_.Run(walk_);
    }
  }
  void Kill() { job_.Run(kill_); }
  // ^G holds its million nodes.
  void Fill() {
    if (filled_) return;
    Kill();
    Set();
    filled_ = true;
  }
  void Emptied() { filled_ = false; }

 private:
  static constexpr int64_t kCacheBlocks = 32 * 1048576 / kBlockSize;
  static constexpr int32_t kSide = 1000;
  static constexpr int32_t kPerLine = 250;
  static_assert(kSide % kPerLine == 0);
  BenchJob& job_;
  std::thread worker_;
  std::thread daemon_;
  std::vector<std::vector<uint8_t>> setLines_;
  std::vector<std::vector<uint8_t>> getLines_;
  std::vector<uint8_t> walkFirst_;
  std::vector<uint8_t> walk_;
  std::vector<uint8_t> walkStart_;
  std::vector<uint8_t> kill_;
  bool filled_ = false;
};

GlobalBench& Globals() {
  static GlobalBench globals;
  return globals;
}

// SET ^G(i,j)=j for a million new nodes.
void BM_GlobalSetNew(benchmark::State& state) {
  GlobalBench& g = Globals();
  for (auto _ : state) {
    state.PauseTiming();
    g.Kill();
    g.Emptied();
    state.ResumeTiming();
    g.Set();
  }
  g.Emptied();
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_GlobalSetNew)->Unit(benchmark::kMillisecond)->UseRealTime();

// $ORDER through the second level of every ^G(i), with a GET of each node.
void BM_GlobalOrderWalkWithGet(benchmark::State& state) {
  GlobalBench& g = Globals();
  g.Fill();
  for (auto _ : state) g.Walk();
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_GlobalOrderWalkWithGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// IF ^G(i,j) over the million nodes.
void BM_GlobalGet(benchmark::State& state) {
  GlobalBench& g = Globals();
  g.Fill();
  for (auto _ : state) g.Get();
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_GlobalGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// K ^G of a million nodes.
void BM_GlobalKill(benchmark::State& state) {
  GlobalBench& g = Globals();
  for (auto _ : state) {
    state.PauseTiming();
    g.Fill();
    state.ResumeTiming();
    g.Kill();
    g.Emptied();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_GlobalKill)->Unit(benchmark::kMillisecond)->UseRealTime();


// ---------------------------------------------------------------------------
// Control flow compiled from M: a FOR loop, recursive extrinsic calls and DO
// with a parameter passed by reference. The routine lives in the datafile of
// the global benchmarks and is compiled as the routine store compiles it.

// FOR I=1:1:10000000 S X=X+1, one command line.
void BM_ForLoopAdd(benchmark::State& state) {
  BenchJob& job = Job();
  const std::vector<uint8_t> loop = job.Compile("S X=0 F I=1:1:10000000 S X=X+1");
  for (auto _ : state) job.Run(loop);
  state.SetItemsProcessed(state.iterations() * 10000000);
}
BENCHMARK(BM_ForLoopAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The routine FIB: F(N) is Fibonacci by double recursion, B(V) adds 1 to a
// variable passed by reference.
void StoreFib() {
  static bool stored = false;
  if (stored) return;
  Globals();  // the datafile
  const char* lines[] = {"F(N) Q:N<2 N Q $$F(N-1)+$$F(N-2)", "B(V) S V=V+1 Q"};
  const ORXValue* name = MakeStringValue("FIB", 3);
  {
    StringStackGuard guard;
    GlobalSet(PushRoutineSourceReference(name, nullptr), PushInt32(2));
  }
  for (int32_t i = 0; i < 2; ++i) {
    StringStackGuard guard;
    GlobalSet(PushRoutineSourceReference(name, PushInt32(i + 1)),
              MakeStringValue(lines[i], static_cast<uint32_t>(std::strlen(lines[i]))));
  }
  StringStackGuard guard;
  if (CompileRoutine(name) != 0) {
    std::fprintf(stderr, "FIB does not compile\n");
    std::abort();
  }
  stored = true;
}

// $$F^FIB(24) twenty times (75,025 calls each).
void BM_ExtrinsicFib(benchmark::State& state) {
  BenchJob& job = Job();
  StoreFib();
  const std::vector<uint8_t> calls = job.Compile("F J=1:1:20 S R=$$F^FIB(24)");
  for (auto _ : state) job.Run(calls);
  state.SetItemsProcessed(state.iterations() * 20 * 75025);
}
BENCHMARK(BM_ExtrinsicFib)->Unit(benchmark::kMillisecond)->UseRealTime();

// D B^FIB(.X) two million times.
void BM_DoByReference(benchmark::State& state) {
  BenchJob& job = Job();
  StoreFib();
  const std::vector<uint8_t> calls = job.Compile("S X=0 F I=1:1:2000000 D B^FIB(.X)");
  for (auto _ : state) job.Run(calls);
  state.SetItemsProcessed(state.iterations() * 2000000);
}
BENCHMARK(BM_DoByReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orx
