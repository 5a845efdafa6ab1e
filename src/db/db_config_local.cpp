// db_config_local.cpp - the database table, the per-thread datafile handles
// and the database share lock.
//
// Invariants: the table is built once per VM (GetDatabaseTable with the
// settings) and read by every thread without a lock; only a descriptor's
// read-only flag and an Extent's current size change afterwards (atomics).
// A thread's file table is used by its own thread only. The share lock's
// descriptor is process-wide and touched only at VM creation and release.
#include "db/db_config_local.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "core/rt_job.h"
#include "core/rt_log.h"
#include "core/rt_system_area.h"
#include "db/db_datafile_check.h"
#include "db/db_struct.h"
#include "orvexlet.h"
#include "rt_error.h"

namespace orx {

namespace {

std::atomic<DatabaseTable*> gTable{nullptr};
std::unique_ptr<DatabaseTable> gTableOwner;
std::mutex gTableMutex;  // serialises building and freeing the table

// The share lock: the open datafile holding the flock, and its full path.
platform::File gShareFile;
std::string gSharePath;
std::mutex gShareMutex;

// Logs one entry; a log that cannot be written must not hide the error the
// caller is about to report, so its failure is passed over.
template <typename... Args>
void LogQuietly(const char* format, Args... args) {
  try {
    LogMessage(format, FormatLogTime(time(nullptr)), args...);
  } catch (...) {
  }
}

char AsciiUpper(uint8_t c) {
  return static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
}

bool SameNameIgnoringCase(const char* name, const uint8_t* text, int64_t length) {
  if (length > kDatabaseNameMax) return false;
  if (static_cast<int64_t>(std::strlen(name)) != length) return false;
  for (int64_t i = 0; i < length; ++i) {
    if (AsciiUpper(static_cast<uint8_t>(name[i])) != AsciiUpper(text[i])) return false;
  }
  return true;
}

ThreadContext* ContextOrNull() { return CurrentThreadContext(); }

// The table of a thread that has no context (a bare helper thread).
thread_local std::unique_ptr<ThreadFileTable> tContextlessTable;

}  // namespace

// ---------------------------------------------------------------------------
// The table.

DatabaseTable* GetDatabaseTable(const VMSettings* settings) {
  if (DatabaseTable* t = gTable.load(std::memory_order_acquire); t != nullptr) return t;
  if (settings == nullptr || settings->DataFile == nullptr || settings->DataFile[0] == '\0') {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(gTableMutex);
  if (DatabaseTable* t = gTable.load(std::memory_order_acquire); t != nullptr) return t;

  // The same resolved path as the claim and the system area use, so that
  // the datafile and the files named after it are found in one folder.
  const std::string path = platform::ResolvedPath(settings->DataFile);
  // A path whose absolute form does not fit the Extent's field cannot name
  // the database.
  if (path.empty() || path[0] != '/' || path.size() >= static_cast<size_t>(kExtentPathSize)) {
    return nullptr;
  }
  auto table = std::unique_ptr<DatabaseTable>(new (std::nothrow) DatabaseTable);
  if (!table) return nullptr;
  table->count = 1;
  table->databases.reset(new (std::nothrow) DatabaseDescriptor[1]);
  if (!table->databases) return nullptr;
  DatabaseDescriptor& db = table->databases[0];
  std::memcpy(db.name, "%SYS", 5);
  db.exists = 1;
  db.mounted = 1;
  db.readOnly.store(settings->ReadOnly != 0 ? 1 : 0, std::memory_order_relaxed);
  db.reserved = 0;
  db.journaled = settings->JournalingEnabled != 0 ? 1 : 0;
  db.extents.reset(new (std::nothrow) Extent[1]);
  if (!db.extents) return nullptr;
  db.extentCount = 1;
  std::memcpy(db.extents[0].path, path.data(), path.size());
  db.extents[0].path[path.size()] = '\0';
  db.extents[0].maxSize = 0;

  gTableOwner = std::move(table);
  gTable.store(gTableOwner.get(), std::memory_order_release);
  RefreshDatafileSizes();
  return gTableOwner.get();
}

void ReleaseDatabaseTable() {
  // The calling thread (the job's, at VM release) lets its handles and its
  // database state go with the table; daemons have freed theirs as they ended.
  FreeThreadFileTable();
  if (ThreadContext* context = ContextOrNull(); context != nullptr) context->dbStateReady = 0;
  std::lock_guard<std::mutex> hold(gTableMutex);
  gTable.store(nullptr, std::memory_order_release);
  gTableOwner.reset();
}

void RefreshDatafileSizes() {
  DatabaseTable* table = gTable.load(std::memory_order_acquire);
  if (table == nullptr) return;
  for (int32_t d = 0; d < table->count; ++d) {
    DatabaseDescriptor& db = table->databases[d];
    for (uint32_t e = 0; e < db.extentCount; ++e) {
      Extent& x = db.extents[e];
      struct stat st {};
      if (::stat(x.path, &st) == 0) {
        x.currentSize.store(static_cast<uint64_t>(st.st_size), std::memory_order_release);
      } else {
        const int error = errno;
        x.currentSize.store(0, std::memory_order_release);
        LogQuietly("%s: Failed to access to %s datafile to determine the file size, reason: %s\n",
                   x.path, SystemErrorText(error));
      }
    }
  }
}

DatabaseDescriptor* FindDatabaseByName(const ORXValue* name) {
  const int32_t index = DatabaseIndexByName(name);
  if (index < 0) return nullptr;
  return &gTable.load(std::memory_order_acquire)->databases[index];
}

int32_t DatabaseIndexByName(const ORXValue* name) {
  DatabaseTable* table = gTable.load(std::memory_order_acquire);
  if (table == nullptr || name == nullptr) return -1;
  char buf[64];
  const TextView text = ValueText(name, buf);
  if (text.length > kDatabaseNameMax) return -1;
  for (int32_t d = 0; d < table->count; ++d) {
    if (SameNameIgnoringCase(table->databases[d].name, text.bytes, text.length)) return d;
  }
  return -1;
}

int32_t GetDefaultDatabaseIndex(const ORXValue* name) {
  if (name != nullptr) return DatabaseIndexByName(name);
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr) return -1;
  if (job->namespaceIndex >= 0) return job->namespaceIndex;
  const uint32_t length = job->namespaceLength <= sizeof(job->namespaceName)
                              ? job->namespaceLength
                              : static_cast<uint32_t>(sizeof(job->namespaceName));
  StringStackGuard mark;
  const int32_t index = DatabaseIndexByName(MakeStringValue(job->namespaceName, length));
  if (index >= 0) job->namespaceIndex = index;
  return index;
}

uint64_t DatabaseCurrentSize(const DatabaseDescriptor& db) {
  uint64_t sum = 0;
  for (uint32_t e = 0; e < db.extentCount; ++e) {
    sum += db.extents[e].currentSize.load(std::memory_order_acquire);
  }
  return sum;
}

uint64_t DatabaseMaxSize(const DatabaseDescriptor& db) {
  uint64_t sum = 0;
  for (uint32_t e = 0; e < db.extentCount; ++e) {
    const uint64_t m = db.extents[e].maxSize;
    if (m == 0 || static_cast<int64_t>(m) < 0) return 0;
    sum += m;
  }
  return sum;
}

ExtentOffset OffsetInExtent(const DatabaseDescriptor& db, uint32_t block) {
  const uint64_t address = static_cast<uint64_t>(block) * kBlockSize;
  uint64_t before = 0;  // the maximum sizes of the Extents before e
  if (db.extentCount == 0) return {0, static_cast<int64_t>(address)};
  for (uint32_t e = 0; e < db.extentCount; ++e) {
    const uint64_t m = db.extents[e].maxSize;
    if (m == 0 || static_cast<int64_t>(m) < 0 || address < before + m ||
        e + 1 == db.extentCount) {
      return {static_cast<int32_t>(e), static_cast<int64_t>(address - before)};
    }
    before += m;
  }
  return {0, static_cast<int64_t>(address)};  // not reached
}

void MarkAllDatabasesReadOnly(DatabaseTable* table) {
  if (table == nullptr) return;
  for (int32_t d = 0; d < table->count; ++d) {
    table->databases[d].readOnly.store(1, std::memory_order_release);
  }
}

// ---------------------------------------------------------------------------
// The calling thread's datafile handles.

ThreadDatabaseFiles* GetDatabaseDescriptor(ThreadFileTable* table, int32_t index) {
  if (index < 0) throw RaiseMError(26, ZErrorCode::Namespace, place::DatabaseIndexNegative);
  if (table == nullptr || index >= table->count) {
    throw RaiseMError(26, ZErrorCode::Namespace, place::DatabaseIndexBeyondTable);
  }
  return table->parts[index].get();
}

namespace {

// Lays the parts of a fresh table out: one per database, every file closed.
void BuildThreadFileTable(ThreadFileTable& files, const DatabaseTable& table) {
  files.count = 0;
  files.parts.reset(new (std::nothrow) std::unique_ptr<ThreadDatabaseFiles>[table.count]);
  if (!files.parts) throw RaiseZError(ZErrorCode::Memory, place::FileTableAllocFailed);
  for (int32_t d = 0; d < table.count; ++d) {
    auto part = std::unique_ptr<ThreadDatabaseFiles>(new (std::nothrow) ThreadDatabaseFiles);
    if (!part) throw RaiseZError(ZErrorCode::Memory, place::FileTableAllocFailed);
    const uint32_t extents = table.databases[d].extentCount;
    part->extentCount = static_cast<int32_t>(extents);
    part->databaseIndex = d;
    part->files.reset(new (std::nothrow) platform::File[extents == 0 ? 1 : extents]);
    if (!part->files) throw RaiseZError(ZErrorCode::Memory, place::FileTableAllocFailed);
    files.parts[d] = std::move(part);
  }
  files.count = table.count;
}

}  // namespace

ThreadFileTable* GetThreadFileTable() {
  ThreadContext* context = ContextOrNull();
  if (context != nullptr && context->fileTable != nullptr) {
    return static_cast<ThreadFileTable*>(context->fileTable);
  }
  if (context == nullptr && tContextlessTable) return tContextlessTable.get();
  // Without a database table there is nothing to lay the handles out from.
  DatabaseTable* table = gTable.load(std::memory_order_acquire);
  if (table == nullptr) throw RaiseZError(ZErrorCode::Memory, place::FileTableNoHeap);
  auto files = std::unique_ptr<ThreadFileTable>(new (std::nothrow) ThreadFileTable);
  if (!files) throw RaiseZError(ZErrorCode::Memory, place::FileTableAllocFailed);
  BuildThreadFileTable(*files, *table);
  if (context == nullptr) {
    // A thread without a context keeps its table in a thread-local owner.
    tContextlessTable = std::move(files);
    return tContextlessTable.get();
  }
  context->fileTable = files.release();
  return static_cast<ThreadFileTable*>(context->fileTable);
}

void OpenDatafiles(ThreadDatabaseFiles* part) {
  DatabaseTable* table = gTable.load(std::memory_order_acquire);
  if (part == nullptr || table == nullptr || part->databaseIndex < 0 ||
      part->databaseIndex >= table->count) {
    throw RaiseMError(26, ZErrorCode::Namespace, place::DatabaseIndexBeyondTable);
  }
  const DatabaseDescriptor& db = table->databases[part->databaseIndex];
  const bool readOnly = db.readOnly.load(std::memory_order_acquire) != 0;
  const int32_t extents = std::min<int32_t>(part->extentCount, static_cast<int32_t>(db.extentCount));
  for (int32_t e = 0; e < extents; ++e) {
    platform::File& file = part->files[e];
    if (file.IsOpen()) continue;
    if (!file.Open(db.extents[e].path,
                   readOnly ? platform::OpenMode::kRead : platform::OpenMode::kReadWrite)) {
      LogQuietly("%s: Failed to open database file %s\r\n", db.extents[e].path);
      throw RaiseZError(ZErrorCode::Database, place::DatafileOpenFailed);
    }
  }
}

platform::File* DatafileHandleForBlock(ThreadDatabaseFiles* part, uint32_t block,
                                       int64_t* offset) {
  DatabaseTable* table = gTable.load(std::memory_order_acquire);
  if (part == nullptr || table == nullptr || part->databaseIndex < 0 ||
      part->databaseIndex >= table->count) {
    throw RaiseMError(26, ZErrorCode::Namespace, place::DatabaseIndexBeyondTable);
  }
  const ExtentOffset where = OffsetInExtent(table->databases[part->databaseIndex], block);
  if (where.extent >= part->extentCount) {
    throw RaiseZError(ZErrorCode::Database, place::DatafileOpenFailed);
  }
  platform::File& file = part->files[where.extent];
  if (!file.IsOpen()) OpenDatafiles(part);
  if (offset != nullptr) *offset = where.offset;
  return &file;
}

void CloseThreadFiles(ThreadFileTable* table) noexcept {
  if (table == nullptr || !table->parts) return;
  for (int32_t d = 0; d < table->count; ++d) {
    ThreadDatabaseFiles* part = table->parts[d].get();
    if (part == nullptr) continue;
    for (int32_t e = 0; e < part->extentCount; ++e) part->files[e].Close();
    table->parts[d].reset();
  }
  table->parts.reset();
  table->count = 0;
}

void DeleteThreadFileTable(ThreadFileTable* table) noexcept {
  if (table == nullptr) return;
  CloseThreadFiles(table);
  delete table;
}

void FreeThreadFileTable() noexcept {
  ThreadContext* context = ContextOrNull();
  if (context == nullptr) {
    if (tContextlessTable) CloseThreadFiles(tContextlessTable.get());
    tContextlessTable.reset();
    return;
  }
  if (context->fileTable == nullptr) return;
  DeleteThreadFileTable(static_cast<ThreadFileTable*>(context->fileTable));
  context->fileTable = nullptr;
}

void InitThreadDbState(int32_t role) {
  ThreadContext* context = ContextOrNull();
  if (context == nullptr || context->dbStateReady != 0) return;
  DatabaseTable* table = gTable.load(std::memory_order_acquire);
  context->isExtensionWorker = role == 1 ? 1 : 0;
  context->databaseCount = table != nullptr ? static_cast<uint32_t>(table->count) : 0;
  context->dbStateReady = 1;
}

// ---------------------------------------------------------------------------
// The share lock.

namespace {

// The longest DataFile text taken at all, before it is resolved.
constexpr size_t kMaxGivenPathLength = 260;
// Characters no datafile name may hold, besides the control characters.
constexpr char kRefusedPathCharacters[] = "*?\"<>|";

// The claim's answer with a refusal and its cause.
DatafileClaim Refused(DatafileClaim claim, ClaimRefusal refusal, std::string cause) {
  claim.refusal = refusal;
  claim.cause = std::move(cause);
  return claim;
}

std::string WithSystemText(const char* text, int error) {
  return std::string(text) + " (" + SystemErrorText(error) + ")";
}

// Points the log at another file for one entry while no system area exists
// (the claim comes before the area is built), and back afterwards.
class LogPathScope {
 public:
  explicit LogPathScope(const std::string& path) : saved_(LogFilePath()) {
    SetLogFilePath(path.c_str(), static_cast<int>(path.size()));
  }
  ~LogPathScope() {
    try {
      SetLogFilePath(saved_.c_str(), static_cast<int>(saved_.size()));
    } catch (...) {
    }
  }
  LogPathScope(const LogPathScope&) = delete;
  LogPathScope& operator=(const LogPathScope&) = delete;

 private:
  std::string saved_;
};

// Whether the refusal was found after the file proved to be a datafile:
// only then may a log file be made beside it.
bool RefusesADatafile(ClaimRefusal refusal) {
  return refusal == ClaimRefusal::kDamaged || refusal == ClaimRefusal::kInUse ||
         refusal == ClaimRefusal::kNotWritable || refusal == ClaimRefusal::kNeedsRecovery ||
         refusal == ClaimRefusal::kEarlierForm;
}

}  // namespace

namespace {

// Whether the before-image file beside the datafile `full` holds anything:
// the last VM that wrote the datafile did not end cleanly (a clean end
// empties it). One that cannot be examined counts as holding something.
bool BeforeImageHoldsAPass(const std::string& full) {
  struct stat st;
  if (::stat((full + ".bij").c_str(), &st) != 0) return errno != ENOENT;
  return st.st_size > 0;
}

}  // namespace

DatafileClaim ClaimDatafile(const char* path, bool readOnly) {
  DatafileClaim claim;
  try {
    if (path == nullptr || path[0] == '\0') {
      return Refused(claim, ClaimRefusal::kNoPath, "no datafile is named");
    }
    const size_t given = std::strlen(path);
    claim.path.assign(path, std::min(given, kMaxGivenPathLength));
    if (given > kMaxGivenPathLength) {
      return Refused(claim, ClaimRefusal::kBadPath, "the path is longer than " +
                                                        std::to_string(kMaxGivenPathLength) + " characters");
    }
    const std::string full = platform::ResolvedPath(path);
    if (full.empty()) {
      return Refused(claim, ClaimRefusal::kBadPath, WithSystemText("the path cannot be made absolute", errno));
    }
    claim.path = full;
    if (full.size() > kMaxDatafilePathLength) {
      return Refused(claim, ClaimRefusal::kBadPath,
                     "the path is too long (" + std::to_string(full.size()) + " characters made absolute, at most " +
                         std::to_string(kMaxDatafilePathLength) + ")");
    }
    for (const char c : full) {
      if (static_cast<unsigned char>(c) < 32 || std::strchr(kRefusedPathCharacters, c) != nullptr) {
        return Refused(claim, ClaimRefusal::kBadPath,
                       "the path holds a control character or one of * ? \" < > |");
      }
    }

    switch (platform::KindOfPath(full)) {
      case platform::PathKind::kMissing:
        return Refused(claim, ClaimRefusal::kMissing, SystemErrorText(errno));
      case platform::PathKind::kDirectory:
        return Refused(claim, ClaimRefusal::kDirectory, "a directory, not a datafile");
      case platform::PathKind::kOther:
        return Refused(claim, ClaimRefusal::kNotRegular, "not a regular file, so not a datafile");
      case platform::PathKind::kRegularFile:
        break;
    }

    std::lock_guard<std::mutex> hold(gShareMutex);
    platform::File file;
    if (!file.Open(full, platform::OpenMode::kRead)) {
      return Refused(claim, ClaimRefusal::kUnreadable, WithSystemText("cannot be read", errno));
    }
    if (const std::string problem = DatafileFormatProblem(file); !problem.empty()) {
      return Refused(claim, BeginsAsDatafile(file) ? ClaimRefusal::kDamaged : ClaimRefusal::kNotDatafile,
                     "not a datafile: " + problem);
    }
    if (!DatafileHasBlockCheckMark(file)) {
      // Its words cover neither the type word nor the block's number and may
      // be 0 on disk: read with this build's checks every block would fail.
      return Refused(claim, ClaimRefusal::kEarlierForm,
                     "was made by an earlier build, whose block checks do not cover the block number; "
                     "convert it once with: orvexmkdb --upgrade " + full);
    }
    if (!file.LockExclusiveNoWait()) {  // the file closes, nothing held
      return Refused(claim, ClaimRefusal::kInUse, "in use by another process");
    }
    // A VM that may write must be able to: otherwise every change would fail
    // at its first write pass, long after the start seemed to succeed. The
    // open answers for the file system too (a read-only mount, an immutable
    // file), which permission bits alone do not tell.
    if (!readOnly) {
      platform::File writable;
      if (!writable.Open(full, platform::OpenMode::kReadWrite)) {
        return Refused(claim, ClaimRefusal::kNotWritable,
                       WithSystemText("cannot be written", errno) + "; only a read-only VM may open it");
      }
    } else if (BeforeImageHoldsAPass(full)) {
      // The datafile may hold half of a write pass or of a transaction
      // until the before-image file and the journal are replayed, which a
      // read-only VM cannot do.
      return Refused(claim, ClaimRefusal::kNeedsRecovery,
                     "was not closed cleanly; open it once without read-only so that it is recovered");
    } else if (platform::FileExists(full + ".rst")) {
      // A restore mark: the blocks may be a mixture of old and restored ones
      // until a writable VM has written the backup's blocks again.
      return Refused(claim, ClaimRefusal::kNeedsRecovery,
                     "holds a restore that was cut short; open it once without read-only so that it is finished");
    }
    gShareFile.Close();
    gShareFile = std::move(file);
    gSharePath = full;
    return claim;
  } catch (...) {
    return Refused(claim, ClaimRefusal::kBadPath, "the path cannot be examined");
  }
}

void LogClaimRefusal(const DatafileClaim& claim) noexcept {
  try {
    if (claim.refusal == ClaimRefusal::kNone || claim.path.empty() || claim.path[0] != '/') return;
    // While a system area exists the log is its own; the claim comes first.
    if (GetSystemArea(nullptr) != nullptr) return;
    const std::string log = claim.path + kLogFileSuffix;
    if (log.size() > static_cast<size_t>(kMaxLogPathLength)) return;  // would be cut: another file
    if (!RefusesADatafile(claim.refusal) && !platform::FileExists(log)) return;
    LogPathScope scope(log);
    LogQuietly("%s: %s: %s\r\n", claim.path.c_str(), claim.cause.c_str());
  } catch (...) {
  }
}

int32_t LockDatabaseDirectory(const char* path) {
  return ClaimDatafile(path, /*readOnly=*/true).refusal == ClaimRefusal::kNone ? 1 : 0;
}

void ReleaseDatabaseDirectory() noexcept {
  std::lock_guard<std::mutex> hold(gShareMutex);
  if (gShareFile.IsOpen()) {
    gShareFile.Unlock();
    gShareFile.Close();
  }
  gSharePath.clear();
}

std::string HeldDatabasePath() {
  std::lock_guard<std::mutex> hold(gShareMutex);
  return gSharePath;
}

}  // namespace orx
