// db_config_local.h - the database table, the per-thread datafile handles and
// the database share lock.
//
// The database table is process-wide, built once at VM creation from the
// settings (GetDatabaseTable) and freed at VM release (ReleaseDatabaseTable).
// In this library it holds one database, "%SYS", whose one unlimited Extent
// is the datafile. Every thread reads it without a lock; its only changing
// words (a descriptor's read-only flag, an Extent's current size) are atomics.
//
// Each thread that touches blocks keeps its own ThreadFileTable (held in its
// ThreadContext): one part per database with one open file per Extent, opened
// lazily, so file positions of two threads never meet. Only the owning thread
// uses its table.
//
// The share lock is an exclusive flock taken on an open descriptor of the
// datafile and held for the VM's life (advisory; freed by the kernel when the
// process ends). A second open of the datafile, in this process or another,
// is refused the lock. Taking it is the VM's claim of its datafile: the one
// place where a path is resolved, found to name a datafile (and, unless the
// VM is read-only, a writable one) and refused with a cause otherwise, before
// anything is made beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"
#include "rt_var.h"

struct VMSettings;

namespace orx {

inline constexpr int32_t kDatabaseNameSize = 32;   // 31 characters and the NUL
inline constexpr int32_t kDatabaseNameMax = 31;
inline constexpr int32_t kExtentPathSize = 264;    // NUL-terminated
// How long the extension worker waits for a request before it answers -1.
inline constexpr int64_t kExtensionWaitMs = 2048;

// One datafile of a database.
struct Extent {
  char path[kExtentPathSize] = {};            // absolute path
  std::atomic<uint64_t> currentSize{0};       // bytes, from the file system
  uint64_t maxSize = 0;                       // bytes; 0 = unlimited
};

struct DatabaseDescriptor {
  char name[kDatabaseNameSize] = {};
  uint32_t exists = 0;
  uint32_t mounted = 0;
  std::atomic<uint32_t> readOnly{0};
  // Set with readOnly when a restore of this database was cut short: its
  // blocks may be a mixture of old and restored ones until a restore
  // completes, which alone may still write them.
  std::atomic<uint32_t> restoreCutShort{0};
  uint32_t reserved = 0;
  uint32_t journaled = 0;
  uint32_t extentCount = 0;
  std::unique_ptr<Extent[]> extents;
};

struct DatabaseTable {
  int32_t count = 0;
  std::unique_ptr<DatabaseDescriptor[]> databases;
};

// The thread's part for one database: one file per Extent (closed = not open).
struct ThreadDatabaseFiles {
  int32_t extentCount = 0;
  int32_t databaseIndex = 0;
  std::unique_ptr<platform::File[]> files;
};

struct ThreadFileTable {
  int32_t count = 0;
  std::unique_ptr<std::unique_ptr<ThreadDatabaseFiles>[]> parts;
};

// ---------------------------------------------------------------------------
// The table.

// The table; the first call builds it from the settings (VM creation passes
// them), later calls return it whatever they pass. Null while none is built
// and settings is null, or when the settings' DataFile is missing or its
// absolute form does not fit an Extent's path.
DatabaseTable* GetDatabaseTable(const VMSettings* settings = nullptr);
// VM release: frees the calling thread's datafile table and clears its
// database state, then frees the table; the next GetDatabaseTable builds it
// again. Other threads must have freed their datafile tables before.
void ReleaseDatabaseTable();
// Sets every Extent's current size from the file system (0 and a log entry
// for a file that cannot be examined).
void RefreshDatafileSizes();

// The database whose name equals the value's text ignoring letter case, or
// null (also when no table is built). Strings are taken as they are, numbers
// as their canonic text; a text longer than 31 characters matches none.
DatabaseDescriptor* FindDatabaseByName(const ORXValue* name);
// Its index in the table, or -1.
int32_t DatabaseIndexByName(const ORXValue* name);
// DatabaseIndexByName of the value; for null, the index of the job's current
// namespace (cached in the job record after the first lookup).
int32_t GetDefaultDatabaseIndex(const ORXValue* name);

// Sizes in bytes: the sum of the Extents' current sizes; the sum of their
// maximum sizes, 0 as soon as one Extent is unlimited.
uint64_t DatabaseCurrentSize(const DatabaseDescriptor& db);
uint64_t DatabaseMaxSize(const DatabaseDescriptor& db);
// Where block `block` lives: the index of its Extent and its byte offset there.
struct ExtentOffset {
  int32_t extent;
  int64_t offset;
};
ExtentOffset OffsetInExtent(const DatabaseDescriptor& db, uint32_t block);
// Sets the read-only flag of every database of the table (null: nothing).
void MarkAllDatabasesReadOnly(DatabaseTable* table);

// ---------------------------------------------------------------------------
// The calling thread's datafile handles.

// The thread's part for database `index`: M26 with NAMESPACE at line 72 for a
// negative index, at line 77 for one at or beyond the table's count.
ThreadDatabaseFiles* GetDatabaseDescriptor(ThreadFileTable* table, int32_t index);
// The calling thread's table, built (every file closed) on the first call.
// MEMORY when it cannot be allocated or when no database table is built.
ThreadFileTable* GetThreadFileTable();
// Opens every still-closed Extent of the part's database, for reading and
// writing (reading only when the database is read-only). A failure is logged
// and raises DATABASE (19).
void OpenDatafiles(ThreadDatabaseFiles* part);
// The open file of the Extent holding `block` (opening the database's files
// first when it is closed) and the block's offset in it.
platform::File* DatafileHandleForBlock(ThreadDatabaseFiles* part, uint32_t block,
                                       int64_t* offset = nullptr);
// Closes every open file of the table and frees its parts.
void CloseThreadFiles(ThreadFileTable* table) noexcept;
// CloseThreadFiles, then frees the table itself.
void DeleteThreadFileTable(ThreadFileTable* table) noexcept;
// Deletes the calling thread's table and clears its context's slot.
void FreeThreadFileTable() noexcept;
// Once per thread: records whether it is the extension worker (role 1) and
// the number of databases in its context. No-op without a context.
void InitThreadDbState(int32_t role);

// ---------------------------------------------------------------------------
// The share lock.

// Why a datafile was not claimed.
enum class ClaimRefusal {
  kNone,         // claimed: this process holds the datafile
  kNoPath,       // no path given
  kBadPath,      // too long, a refused character, cannot be made absolute
  kMissing,      // nothing there, or a folder of the path cannot be searched
  kDirectory,
  kNotRegular,   // a device, a FIFO, a socket
  kUnreadable,
  kNotDatafile,  // a file without the shape of a datafile (db_datafile_check.h)
  kDamaged,      // one that begins as a datafile but fails the rest of the
                 // shape test: cut short, or its first block map spoilt
  kInUse,        // another holder has the lock
  kNotWritable,  // and the VM is not read-only
  kNeedsRecovery,  // a read-only VM, but the last VM did not end cleanly or
                   // left a restore cut short
  kEarlierForm,    // a datafile whose block checks do not cover block
                   // numbers: converted with orvexmkdb --upgrade
};

struct DatafileClaim {
  ClaimRefusal refusal = ClaimRefusal::kNone;
  // The resolved path (absolute, links resolved where the file exists); the
  // path as given while it could not be resolved.
  std::string path;
  // Why it was refused, a text to follow "<path>: " ("" when claimed), such
  // as "in use by another process" or "not a datafile: it is empty".
  std::string cause;
};

// Claims the datafile for this process, checking in this order: the path
// (given, non-empty, at most 260 characters; resolved, at most
// kMaxDatafilePathLength characters, none of them a control character or
// one of * ? " < > |), that it names a regular file that can be read, that
// the file has the shape of a datafile and carries the block-check mark of
// this build's datafiles, that no other holder has its lock,
// and, unless readOnly, that it can be opened for writing; with readOnly,
// that its before-image file is empty or absent (a VM that did not end
// cleanly leaves it full, and only a writable VM can recover the datafile). Nothing is made
// or changed on disk. On success the lock is held until
// ReleaseDatabaseDirectory. Never raises.
DatafileClaim ClaimDatafile(const char* path, bool readOnly);
// Logs a refusal as "<time>: <path>: <cause>" into the log beside the file
// (its resolved path and ".log"), for the host to show. A log file is made
// only beside a datafile (refused as damaged, in use, not writable or needing
// recovery); for a path that names none the line goes only into a log that
// exists already, so that a mistyped path leaves nothing behind. Nothing is logged while a system area
// exists (the log is then the VM's own) or when the log path would be cut.
void LogClaimRefusal(const DatafileClaim& claim) noexcept;
// ClaimDatafile(path, read-only): 1 when this process now holds the datafile,
// 0 when it was refused.
int32_t LockDatabaseDirectory(const char* path);
// Lets go of the datafile (when held).
void ReleaseDatabaseDirectory() noexcept;
// The full path of the held datafile, "" when none is held.
std::string HeldDatabasePath();

}  // namespace orx
