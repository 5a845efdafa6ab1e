// db_ed.h - growing a database: the job asks, the extension worker appends.
//
// A job thread that needs room calls RequestExtension (it may hold the
// database lock: the worker writes only through its own datafile handle).
// The single extension worker thread loops on WaitExtensionRequest and runs
// ExtendDatabase, which appends one formatted megabyte and answers through
// the database's done or failed pulse slot of the event table.
#pragma once

#include <cstdint>

namespace orx {

// Asks the worker to grow database d by one megabyte and waits until it
// answers. Raises DBEXTEND (56) when it failed (every database is then
// read-only) and INTERRUPT when Ctrl-Break is pressed on the job thread
// while waiting; in every case the caller stops counting as a waiter.
void RequestExtension(int32_t databaseIndex);
// The worker's wait: the index of a database to extend, the database count
// when asked to stop, or -1 when nothing came within 2048 ms.
int32_t WaitExtensionRequest();
// The worker's growth of database d by one megabyte, answered by a pulse of
// its done or failed slot. Never raises.
void ExtendDatabase(int32_t databaseIndex) noexcept;
// The extension worker's loop: returns when asked to stop.
void ExtensionWorkerLoop();
// Megabytes appended by the worker since the process started.
uint64_t DatafileExpandMegabytes();

}  // namespace orx
