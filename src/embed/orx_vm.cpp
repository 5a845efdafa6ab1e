// orx_vm.cpp - creation and release of the VM, the daemon thread bodies, and
// the two small exports that go with them (default settings, break request).
//
// Creation records how far it got in `gBuilt` as it goes; release undoes
// exactly what was built, in its own fixed order, so that a creation that
// fails half-way is released the same way as a VM that ran, and a later
// creation finds nothing left behind.
#include "embed/orx_vm.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_log.h"
#include "core/rt_namespace.h"
#include "interp/rt_znspace.h"
#include "core/rt_spinlock.h"
#include "core/rt_stack.h"
#include "core/rt_system_area.h"
#include "core/rt_zdll_result.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_gds.h"
#include "db/db_journal.h"
#include "db/db_journal_read.h"
#include "db/db_journal_recover.h"
#include "db/db_restore.h"
#include "platform/files.h"
#include "db/db_rou_mgr.h"
#include "db/db_wd.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "dev/rt_dev_dll.h"
#include "dev/rt_zdll.h"
#include "core/orx_perf.h"
#include "core/orx_perf_sampler.h"
#include "core/orx_zerror.h"
#include "embed/orx_vm_interface.h"
#include "func/rt_pcre.h"
#include "func/rt_zwrite.h"
#include "interp/orx_frame.h"
#include "db/orx_naked.h"
#include "interp/orx_routine_slots.h"
#include "interp/rt_lock_util.h"
#include "interp/rt_transact.h"
#include "platform/threads.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// The stages of creation, in the order they are reached. Release undoes a
// stage only when creation reached it.
enum Stage : int {
  kNothing = 0,
  kShareLock,       // the datafile is claimed
  kThreadContext,   // this thread's context, string stack, spin locks
  kSystemArea,
  kJobRecord,       // job record, naked indicator
  kPerf,            // performance counters
  kDevices,         // device table
  kRegex,           // regular-expression cache
  kDatabase,        // job storage, database table, events, cache, files
  kThreadDb,        // this thread's write-daemon, journal and database state
  kCaches,          // routine cache, global-root cache, routine slots
  kJobs,            // error state, job table, lock pool, namespace
  kPrincipal,       // the principal device
  kDaemons,         // daemon threads (some may have been started)
  kDone,
};

// A daemon's thread. The objects live in static storage, and a host may end
// its process with the VM still created (no FreeOrvexletVM): their
// destructors then run while the threads may still run, and a std::thread
// destroyed joinable ends the process through std::terminate, an abort in
// place of the host's own exit code. The exit hook (StopDaemonsAtExit) stops
// and joins the daemons before that; one it had to give up is detached, here
// at the latest, and the end of the process stops it as a crash would.
class DaemonThread {
 public:
  DaemonThread() = default;
  ~DaemonThread() { Abandon(); }
  DaemonThread(const DaemonThread&) = delete;
  DaemonThread& operator=(const DaemonThread&) = delete;

  void Start(void (*body)(const VMSettings*), const VMSettings* settings) {
    thread_ = std::thread(body, settings);
  }
  bool Joinable() const { return thread_.joinable(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Abandon() noexcept {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
};

std::atomic<uint32_t> gVMCreated{0};
int gBuilt = kNothing;
std::atomic<uint32_t> gDaemonRunning[kDaemonCount] = {};
DaemonThread gDaemonThreads[kDaemonCount];
// Set by the exit hook: the process is ending and the daemons were stopped
// or given up; a release asked for after that (from a host's own exit
// handler) leaves everything as it is.
std::atomic<uint32_t> gEndedByExit{0};
// The settings record as creation copied it (the host may discard its own);
// the daemons are handed this copy. The paths are copied into the system
// area and the database table, which own them from then on.
VMSettings gSettings{};
std::string gDataFilePath;
std::string gLocaleFilePath;

constexpr char kPerfVersionText[] = "1.32 64";
static_assert(sizeof kPerfVersionText <= sizeof(PerfCounters::versionText));

// The common begin and end of a daemon body: its own context, its thread id
// as spin-lock owner; at the end every spin lock it still owns given up.
class DaemonThreadScope {
 public:
  DaemonThreadScope(VMDaemon daemon, bool makeContext) : daemon_(daemon) {
    if (makeContext) {
      CreateThreadContext();
      InitSpinLockTable();
    }
  }
  ~DaemonThreadScope() {
    ReleaseThreadSpinLocks(platform::CurrentThreadId());
    FreeThreadContext();
    gDaemonRunning[daemon_].store(0, std::memory_order_release);
  }
  DaemonThreadScope(const DaemonThreadScope&) = delete;
  DaemonThreadScope& operator=(const DaemonThreadScope&) = delete;

 private:
  VMDaemon daemon_;
};

void StartDaemon(VMDaemon daemon, void (*body)(const VMSettings*)) {
  // The flag is raised here rather than by the thread itself, so that a
  // release that comes before the thread ran still waits for it.
  gDaemonRunning[daemon].store(1, std::memory_order_release);
  try {
    gDaemonThreads[daemon].Start(body, &gSettings);
  } catch (...) {
    gDaemonRunning[daemon].store(0, std::memory_order_release);
    throw;
  }
}

// Waits in 1 ms steps until the daemon's body has ended, then joins it.
// With a limit (milliseconds on the steady clock, below 0 for none), false
// when the body was still running when the limit came; it is not joined.
bool WaitDaemonEnded(VMDaemon daemon, int64_t limitMs = -1) {
  const auto start = std::chrono::steady_clock::now();
  while (gDaemonRunning[daemon].load(std::memory_order_acquire) != 0) {
    if (limitMs >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gDaemonThreads[daemon].Join();
  return true;
}

// Waits until the journal daemon takes records, or has ended because it
// could not open its files. Until it takes records an append is dropped, so
// the first lines of M code must not run before that: a change they made
// would be missing from the journal and a TROLLBACK could not undo it.
void WaitJournalDaemonReady() {
  while (!JournalDaemonRunning() && IsDaemonRunning(kJournalDaemon)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Asks a started daemon to stop and waits until it has (within the limit,
// when one is given: false when it did not end in time).
bool StopDaemon(VMDaemon daemon, int32_t stopSlot, int64_t limitMs = -1) {
  if (!gDaemonThreads[daemon].Joinable()) return true;
  SetEventSlot(stopSlot);
  return WaitDaemonEnded(daemon, limitMs);
}

// How long the exit hook waits for each daemon to stop.
constexpr int64_t kExitStopLimitMs = 10000;

// True when the calling thread owns one of the spin locks.
bool HoldsAnySpinLock() {
  const uint32_t me = CurrentLockOwnerId();
  for (int32_t slot = 0; slot < kSpinLockCount; ++slot) {
    const SpinLock* lock = SpinLockAt(slot);
    if (lock != nullptr && lock->owner.load(std::memory_order_acquire) == me) return true;
  }
  return false;
}

// The process ends with the VM still created: the host returned from main or
// called exit without FreeOrvexletVM. Registered with atexit by the first
// creation that succeeded, so it runs before the static objects the library
// built before that are destroyed, and no daemon runs on into their
// destruction.
//
// The daemons stop as release stops them: the extension worker, then the
// write daemon, whose last pass brings the cache into the datafile behind the
// journal records it depends on, then the journal daemon, only once the write
// daemon ended. Nothing else of release runs: no rollback, no device close,
// nothing freed, and the journal files stay, so a transaction left open is
// undone by the recovery at the next start, as after a crash. When the
// exiting thread owns a spin lock (exit called from inside the library), a
// daemon could wait for it for ever: none is asked. A daemon that is not
// asked or does not end in time is given up; the end of the process stops it
// as a crash would, and the before-image file and the journal make the
// datafile whole at the next start.
void StopDaemonsAtExit() noexcept {
  if (gVMCreated.load(std::memory_order_acquire) == 0) return;
  if (gEndedByExit.exchange(1, std::memory_order_acq_rel) != 0) return;
  try {
    if (gBuilt >= kDaemons && !HoldsAnySpinLock() &&
        StopDaemon(kExtensionWorker, EventTable::ExtensionStop, kExitStopLimitMs) &&
        StopDaemon(kWriteDaemon, EventTable::WriteStop, kExitStopLimitMs)) {
      StopDaemon(kJournalDaemon, EventTable::JournalStop, kExitStopLimitMs);
    }
  } catch (...) {
  }
  for (DaemonThread& thread : gDaemonThreads) thread.Abandon();
}

// A line in the library's log, when there is one to write to (a failure
// before the system area was built has none: the build logs its own), in the
// form of the claim's refusals, "<time>: <datafile>: <cause>", so that a host
// can show the user which file failed and why.
void LogCreationFailure(const char* reason) noexcept {
  try {
    if (GetSystemArea(nullptr) != nullptr) {
      LogMessage("%s: %s: the VM could not be created: %s\r\n", FormatLogTime(std::time(nullptr)),
                 gDataFilePath.c_str(), reason);
    }
  } catch (...) {
  }
}

// Creation's claim of the datafile: its resolved path, from which every
// file of the VM is named; nothing, after the refusal was logged beside the
// file for the host to show, when the path names no datafile this VM may
// take (missing, not a datafile, in use, not writable without ReadOnly).
std::optional<std::string> ClaimDatafileForVM(const VMSettings& settings) {
  DatafileClaim claim = ClaimDatafile(settings.DataFile, settings.ReadOnly != 0);
  if (claim.refusal == ClaimRefusal::kNone) return std::move(claim.path);
  LogClaimRefusal(claim);
  return std::nullopt;
}

// Runs one release step; a failing step (a device's close, for one) does not
// keep the others from running.
template <typename F>
void ReleaseStep(F&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// Pops every frame of the job, then the base frame's own records.
void UnwindJob() {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return;
  while (job->frameLevel > 0) PopFrame();
  PopFrame();  // at level 0: the base frame's FOR records and code text
}

// Closes every device (the principal one last) and frees the table.
void ReleaseDevices() {
  StringStackGuard stack;
  ReleaseStep([] {
    const uint32_t principal = 1;
    RestorePrincipalDevice(&principal);
  });
  ReleaseStep([] { CloseAllDevices(); });
  ReleaseStep([] { UnloadAllZdllLibraries(); });
  ReleaseStep([] {
    if (DeviceRecord* device = PrincipalDevice()) CloseDeviceRecord(device, nullptr, 0);
  });
  FreeDeviceTable();
}

// A transaction still open when the VM goes is rolled back, as HALT does:
// leaving it would write half of it into the datafile for good. False when
// it is open and its rollback failed (a damaged or emptied journal): then
// nothing may pass for a clean end. The failure is logged, the write daemon
// keeps its checkpoint naming the open transaction, the journal files stay,
// and the release reports that the changes were not written cleanly, so the
// next start undoes the transaction from the journal or refuses the datafile
// with the reason.
bool RollBackOpenTransaction() noexcept {
  try {
    const JobRecord* job = CurrentJobRecord();
    if (job == nullptr || job->tlevel == 0 || !JournalDaemonRunning()) return true;
    const uint64_t stamp = job->transactionStamp;
    try {
      TRollback();
      return true;
    } catch (...) {
      std::string why = "the journal could not be read";
      if (const ORXValue* error = GetZError(); error != nullptr && IsStringOrNumber(error)) {
        char buf[64];
        const TextView text = ValueText(error, buf);
        if (text.length > 0) why.assign(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
      }
      KeepRecoveryStateAtStop();
      try {
        LogMessage("%s: %s: the VM ended with transaction %llu open and could not roll it back (%s); "
                   "the before-image and journal files are kept for the next start\r\n",
                   FormatLogTime(std::time(nullptr)), gDataFilePath.c_str(),
                   static_cast<unsigned long long>(stamp), why.c_str());
      } catch (...) {
      }
      return false;
    }
  } catch (...) {
    KeepRecoveryStateAtStop();
    return false;
  }
}

// Undoes every stage creation reached, in release order. False when changes
// could not all be written to the datafile; the journal files are then kept
// for the next start to recover from.
bool ReleaseBuilt() noexcept {
  SetShuttingDown(true);
  const int built = gBuilt;
  if (built >= kJobRecord) ReleaseStep(UnwindJob);
  const bool rolledBack = built < kDaemons || RollBackOpenTransaction();
  if (built >= kDevices) ReleaseStep(ReleaseDevices);
  bool written = rolledBack;
  if (built >= kDaemons) {
    StopDaemon(kExtensionWorker, EventTable::ExtensionStop);
    // The write daemon's last pass waits for the journal (write-ahead), so
    // it stops first; the journal goes only once the datafile holds all.
    const bool writing = gDaemonThreads[kWriteDaemon].Joinable();
    StopDaemon(kWriteDaemon, EventTable::WriteStop);
    written = rolledBack && (!writing || WriteDaemonEndedClean());
    StopDaemon(kJournalDaemon, EventTable::JournalStop);
  }
  // Journal files live as long as one VM.
  if (built >= kThreadDb && written && gSettings.ReadOnly == 0) ReleaseStep([] { DeleteJournalFiles(); });
  if (built >= kJobs) {
    ReleaseStep([] { ReleaseJobTable(); });
  }
  if (built >= kSystemArea) MarkErrorTextsNotReady();
  if (built >= kCaches) {
    ReleaseStep([] { ResetRoutineSlots(); });
    ReleaseStep([] { ReleaseGlobalRootCache(); });
    ReleaseStep([] { ReleaseRoutineCache(); });
  }
  if (built >= kThreadDb) FreeJournalBuffer();
  if (built >= kJobs) {
    ReleaseStep([] { ReleaseThreadLocks(); });
    ReleaseStep([] { FreeLockPool(); });
  }
  if (built >= kDatabase) {
    FreeThreadFileTable();
    ReleaseStep([] { ReleaseBufferCache(); });
    ReleaseStep([] { ReleaseEventTable(); });
    ReleaseStep([] { ReleaseDatabaseTable(); });
  }
  if (built >= kRegex) ReleaseRegexCache();
  if (built >= kPerf) {
    ReleaseStep([] { StopPerfSampler(); });  // it reads the block until it has ended
    delete gPerfCounters.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (built >= kThreadContext) ResetZTrapValue();
  if (built >= kJobRecord) {
    gNakedValid = 0;
    ReleaseStep([] { ReleaseJobRecord(); });
  }
  if (built >= kSystemArea) ReleaseStep([] { ReleaseSystemArea(); });
  if (built >= kThreadContext) {
    ReleaseThreadSpinLocks(CurrentLockOwnerId());
    ReleaseStep([] { ReleaseSpinLockTable(); });
    ReleaseStep([] { ReleaseStringStack(); });
    FreeThreadContext();
  }
  gBuilt = kNothing;
  gVMCreated.store(0, std::memory_order_release);
  SetShuttingDown(false);
  if (built >= kShareLock) ReleaseDatabaseDirectory();
  return written;
}

// A restore that a crash cut short left a mark: its blocks are written
// again before anything else reads the datafile. True when a mark was
// there: the journal left behind describes the data from before the restore
// and is not applied (a finished restore has deleted it; an unfinished one
// left every database read-only).
bool FinishRestoreCutShort() {
  const std::string mark = RestoreMarkPath();
  if (mark.empty() || !platform::FileExists(mark)) return false;
  // Whatever checkpoint the finish writes must not let a later start apply
  // the old journal either: every stamp in it counts as ended.
  PublishTransactionStamps(NewStamp(), 0);
  const InterruptedRestoreResult restore = FinishInterruptedRestore();
  if (restore.state == InterruptedRestore::kNone) return false;
  try {
    if (restore.state == InterruptedRestore::kFinished) {
      LogMessage("%s: A restore from %s that was cut short has been finished; the journal was not applied.\r\n",
                 FormatLogTime(std::time(nullptr)), restore.backupFile.c_str());
    } else {
      LogMessage("%s: A restore that was cut short could not be finished (%s): every database is read-only.\r\n",
                 FormatLogTime(std::time(nullptr)), restore.detail.c_str());
    }
  } catch (...) {
  }
  return true;
}

// After the before-image replay: the journal the last VM left is applied
// (transactions that did not commit are undone, committed ones the datafile
// may miss are set again), the result is written with a new checkpoint, and
// only then is that journal deleted. Raises when it cannot be done; the
// journal then stays for the next attempt.
void RecoverDatafile() {
  const BijCheckpoint checkpoint = StartCheckpoint();
  // Passes that run during recovery keep the old checkpoint: recovery
  // interrupted by a crash is simply done again.
  PublishTransactionStamps(checkpoint.clean ? UINT64_MAX : checkpoint.ended, checkpoint.open);
  if (!checkpoint.clean) {
    AdvanceStamp(checkpoint.ended);
    AdvanceStamp(checkpoint.open);
  }
  if (FinishRestoreCutShort()) return;
  JournalRecoveryCounts counts;
  try {
    counts = RecoverFromJournal(checkpoint);
  } catch (...) {
    // Nothing was recovered: the before-image file keeps the checkpoint
    // that says so, and the journal stays, for the next attempt.
    KeepRecoveryStateAtStop();
    throw;
  }
  AdvanceStamp(counts.highestStamp);
  // Every transaction of the old journal is now whole in the cache: the
  // next checkpoint says so, and new stamps come after all of them.
  PublishTransactionStamps(NewStamp(), 0);
  constexpr int64_t kCheckpointWaitMs = 60000;
  if (!WriteCheckpointAndWait(kCheckpointWaitMs)) {
    throw exception("the recovered datafile could not be written");
  }
  if (counts.rolledForward != 0 || counts.rolledBack != 0) {
    try {
      LogMessage("%s: Recovered from the journal: %u transactions rolled forward, %u rolled back.\r\n",
                 FormatLogTime(std::time(nullptr)), counts.rolledForward, counts.rolledBack);
    } catch (...) {
    }
  }
  DeleteJournalFiles();
}

// The stages of creation after the datafile is claimed; raises on failure.
void BuildVM(const VMSettings& settings) {
  // This thread is the job: the only one on which a break is taken.
  ThreadContext* context = CreateThreadContext();
  context->interruptible = 1;
  InitStringStack();
  // A VM freed after a HALT kept the operands the halted code had pushed;
  // the new job starts with none.
  ResetOperandStack(0);
  InitSpinLockTable();
  ResetZTrapValue();
  gBuilt = kThreadContext;

  if (GetSystemArea(&settings) == nullptr) throw exception("the system area could not be built");
  gBuilt = kSystemArea;

  // Floating-point traps stay off: the arithmetic classifies its results
  // itself, so no signal handler is installed.

  CreateJobRecord();
  InitNakedIndicator();
  gBuilt = kJobRecord;

  auto* perf = new PerfCounters{};
  std::memcpy(perf->versionText, kPerfVersionText, sizeof kPerfVersionText);
  gPerfCounters.store(perf, std::memory_order_release);
  gBuilt = kPerf;
  StartPerfSampler(perf);

  InitDeviceTable(settings.DeviceTableSize, settings.DeviceNameSize);
  gBuilt = kDevices;

  InitRegexCache();
  gBuilt = kRegex;

  gBuilt = kDatabase;  // each step below is safe to undo when it did not run
  InitJobStorage();
  DatabaseTable* table = GetDatabaseTable(&settings);
  if (table == nullptr) throw exception("the database table could not be built");
  if (!InitEventTable(table->count)) throw exception("the event table could not be built");
  GetBufferCache();
  GetThreadFileTable();

  gBuilt = kThreadDb;
  InitWriteDaemonState(0);
  InitJournalBuffer(false);
  // The journal left by the last VM is kept until the datafile has been
  // recovered from it (below, once the write daemon has replayed).
  SyncStampWithJournal();
  InitThreadDbState(0);

  gBuilt = kCaches;
  InitRoutineCache();
  InitGlobalRootCache();
  ResetRoutineSlots();

  gBuilt = kJobs;
  GetErrorState().ecode[0] = 0;
  GetErrorState().ecode[1] = 0;
  ResetErrorTexts();
  SetLastZdllResult(0);
  InitJobTable();
  GetLockPool();
  JobRecord* job = CreateJobRecord();
  RegisterJob(job->jobNumber);
  SetZParent(0);
  {
    StringStackGuard stack;
    ZNSpaceCommand(PushCString("%SYS"));
  }

  gBuilt = kPrincipal;
  {
    // The principal device hands the table's address to every callback.
    VMSettings withInterface = settings;
    withInterface.Interface = GetVMInterfaceTable();
    SetPrincipalDevice(CreateHostDevice(withInterface));
  }

  gBuilt = kDaemons;
  if (settings.ReadOnly == 0) {
    StartDaemon(kExtensionWorker, ExtensionWorkerMain);
    StartDaemon(kWriteDaemon, WriteDaemonMain);
    WaitEventSlot(EventTable::BijReplayed);
    // -1: the before-image file could not be opened; the databases are now
    // read-only and the VM runs on. A failed replay leaves a datafile that
    // may hold half-written changes: no VM runs on it.
    const int32_t start = WriteDaemonStartResult();
    if (start > 0) throw exception("the before-image file could not be replayed");
    if (start == 0) RecoverDatafile();
    if (settings.JournalingEnabled != 0) {
      StartDaemon(kJournalDaemon, JournalDaemonMain);
      WaitJournalDaemonReady();
    }
  }
  gBuilt = kDone;
}

}  // namespace

// ---------------------------------------------------------------------------
// Daemon bodies.

void ExtensionWorkerMain(const VMSettings*) {
  DaemonThreadScope scope(kExtensionWorker, true);
  try {
    ExtensionWorkerLoop();
  } catch (...) {
    FreeThreadFileTable();
  }
}

void JournalDaemonMain(const VMSettings*) {
  // The journal loop makes (and frees) its own context.
  DaemonThreadScope scope(kJournalDaemon, false);
  try {
    JournalDaemonLoop();
  } catch (...) {
    FreeJournalBuffer();
  }
  FreeThreadFileTable();
}

void WriteDaemonMain(const VMSettings*) {
  DaemonThreadScope scope(kWriteDaemon, true);
  try {
    WriteDaemonLoop();
  } catch (...) {
    FreeThreadFileTable();
  }
}

bool IsDaemonRunning(VMDaemon daemon) {
  return gDaemonRunning[daemon].load(std::memory_order_acquire) != 0;
}

bool IsVMCreated() { return gVMCreated.load(std::memory_order_acquire) != 0; }

}  // namespace orx

// ---------------------------------------------------------------------------
// Exports.

using namespace orx;

extern "C" ORX_EXPORT uint32_t CreateOrvexletVM(VMSettings* settings) {
  try {
    if (gVMCreated.load(std::memory_order_acquire) != 0) return 1;
    SetShuttingDown(false);
    if (settings == nullptr) return 2;
    std::optional<std::string> datafile = ClaimDatafileForVM(*settings);
    if (!datafile) return 2;
    gBuilt = kShareLock;
    // Creation works on its own copy of the record and of its two paths; the
    // datafile's is the resolved one the claim checked.
    gSettings = *settings;
    gDataFilePath = std::move(*datafile);
    gLocaleFilePath = settings->LocaleFileName != nullptr ? settings->LocaleFileName : "";
    gSettings.DataFile = gDataFilePath.c_str();
    gSettings.LocaleFileName = settings->LocaleFileName != nullptr ? gLocaleFilePath.c_str() : nullptr;
    gSettings.Interface = nullptr;
    try {
      BuildVM(gSettings);
    } catch (const exception& e) {
      LogCreationFailure(e.what());
      ReleaseBuilt();
      return 2;
    } catch (...) {
      const ErrorState& error = GetErrorState();
      char text[400];
      std::snprintf(text, sizeof text, "error %d at %s", static_cast<int>(error.code), error.place);
      LogCreationFailure(text);
      ReleaseBuilt();
      return 2;
    }
    settings->Interface = GetVMInterfaceTable();
    gSettings.Interface = settings->Interface;
    SetShuttingDown(false);
    gVMCreated.store(1, std::memory_order_release);
    static const bool exitHookRegistered = std::atexit(StopDaemonsAtExit) == 0;
    (void)exitHookRegistered;
    return 0;
  } catch (...) {
    return 2;
  }
}

extern "C" ORX_EXPORT uint32_t FreeOrvexletVM(void) {
  if (gVMCreated.load(std::memory_order_acquire) == 0) return 0;
  // The process is ending and its exit hook has stopped (or given up) the
  // daemons: a release now could free what a given-up daemon still uses, or
  // delete a journal the next start needs. Everything stays as it is.
  if (gEndedByExit.load(std::memory_order_acquire) != 0) return 1;
  return ReleaseBuilt() ? 0 : 1;
}

extern "C" ORX_EXPORT void GetDefaultSettingsVM(VMSettings* settings) {
  if (settings == nullptr) return;
  std::memset(static_cast<void*>(settings), 0, sizeof(VMSettings));
  settings->JournalingEnabled = 1;
  settings->LockAreaSize = 1;
  settings->RoutineCacheSize = 1;
  settings->DeviceTableSize = 16;
  settings->DeviceNameSize = 400;
  settings->DBCacheSize = 20;
  settings->TransactLevelLimit = 255;
  settings->TrapOnEof = 1;
  settings->FrameCount = 1024;
  settings->JournalCache = 4;
  settings->ProcessStorage = 8;
}

extern "C" ORX_EXPORT void CtrlBreakVM(uint32_t flag) { SetBreakFlag(flag); }
