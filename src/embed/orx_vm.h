// orx_vm.h - the one VM of the process: its creation and release (the
// exported CreateOrvexletVM and FreeOrvexletVM, declared in orvexlet.h) and
// the bodies of the three daemon threads it starts.
//
// Creation claims the datafile, builds every process-wide area in a fixed
// order (system area, thread context, string stack, spin locks, job record,
// performance counters, device table, database table, event table, buffer
// cache, journal buffer, routine and global-root caches, job table, lock
// pool, principal device), then starts the extension worker, the journal
// daemon (when journaling) and the write daemon, and waits until the write
// daemon has replayed the before-image file. Release undoes all of it, so
// that a later creation in the same process starts from nothing and builds
// its areas from its own settings.
//
// Everything here runs on the host's thread except the daemon bodies.
#pragma once

#include <cstdint>

#include "orvexlet.h"

namespace orx {

// The daemons, in the order of their running flags.
enum VMDaemon : int {
  kExtensionWorker = 0,
  kJournalDaemon = 1,
  kWriteDaemon = 2,
  kDaemonCount = 3,
};

// The daemon thread bodies. Each makes its own thread context, records its
// thread id as spin-lock owner, runs the database engine's loop, gives up
// every spin lock it still owns and frees its context. Its running flag is
// set when creation starts the thread and cleared as the body's last act.
void ExtensionWorkerMain(const VMSettings* settings);
void JournalDaemonMain(const VMSettings* settings);
void WriteDaemonMain(const VMSettings* settings);

// True while the daemon's thread body has not ended.
bool IsDaemonRunning(VMDaemon daemon);
// True between a successful creation and the end of its release.
bool IsVMCreated();

}  // namespace orx
