// db_restore.cpp - restoring databases from a backup file (contract in
// db_restore.h).
#include "db/db_restore.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "core/rt_crc.h"
#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_backup_format.h"
#include "db/db_block.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_gds.h"
#include "db/db_journal.h"
#include "db/db_restore_journal.h"
#include "db/db_rou_mgr.h"
#include "db/db_struct.h"
#include "db/db_upcalls.h"
#include "db/db_wd.h"
#include "platform/files.h"
#include "platform/fs_tree.h"
#include "rt_var.h"

namespace orx {

namespace bl = backup_layout;

namespace {

constexpr size_t kMaxFileName = 255;  // a longer argument names no usable file
constexpr size_t kStreamPiece = 16384;
constexpr size_t kCrcPiece = 65536;
// How long the write daemon may take to put every changed block in the
// datafile, before and after the blocks are written.
constexpr int64_t kCheckpointTimeoutMs = 600000;

struct Options {
  bool full = false, diff = false, replay = false, skip = false, report = false;
};

// Reads the letters one at a time; R takes effect from where it stands.
int32_t ScanOptions(std::string_view text, Options* o) {
  for (char c : text) {
    switch (c) {
      case 'F': case 'f':
        if (o->diff) return kRestoreBothKinds;
        o->full = true;
        break;
      case 'D': case 'd':
        if (o->full) return kRestoreBothKinds;
        o->diff = true;
        break;
      case 'J': case 'j':
        if (o->skip) return kRestoreBothKinds;
        o->replay = true;
        break;
      case 'S': case 's':
        if (o->replay) return kRestoreBothKinds;
        o->skip = true;
        break;
      case 'R': case 'r':
        o->report = true;
        break;
      default:
        return kRestoreBadOption;
    }
  }
  return kRestoreDone;
}

bool ValidFileName(std::string_view file) {
  return !file.empty() && file.size() <= kMaxFileName && BackupFileNameCharactersValid(file);
}

// An entry of the backup file and the database of this VM it goes into.
struct Target {
  uint32_t fileIndex = 0;  // the database index the file stores
  std::string name;
  int32_t local = -1;      // this VM's index
  uint64_t size = 0;       // bytes when the backup ended
};

// The backup file, read and checked piece by piece; nothing read from it is
// trusted before it has been held against the file's size and the entries.
class BackupSource {
 public:
  // False, with *why set, refuses the record and ends the walk.
  using RecordSink =
      std::function<bool(const Target& target, uint64_t block, const uint8_t* image, std::string* why)>;

  bool Open(const std::string& path) { return file_.Open(path, platform::OpenMode::kRead); }

  // Size, header and signature.
  bool CheckHead() {
    size_ = file_.Size();
    if (size_ < static_cast<int64_t>(bl::kHeaderSize)) return false;
    uint8_t head[bl::kHeaderSize];
    if (file_.ReadAt(0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
    if (!BackupSignatureMatches(head)) return false;
    header_ = DecodeBackupHeader(head);
    return true;
  }

  // The CRC of everything before the last four bytes against those bytes:
  // 0, kRestoreReadFailed or kRestoreCrcMismatch.
  int32_t CheckCrc() {
    const int64_t covered = size_ - static_cast<int64_t>(bl::kCrcSize);
    if (covered < static_cast<int64_t>(bl::kHeaderSize)) return kRestoreReadFailed;
    std::vector<uint8_t> piece(kCrcPiece);
    uint32_t crc = 0;
    for (int64_t at = 0; at < covered;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(covered - at, kCrcPiece));
      if (file_.ReadAt(at, piece.data(), n) != static_cast<int64_t>(n)) return kRestoreReadFailed;
      crc = BackupCrcUpdate(crc, piece.data(), n);
      at += static_cast<int64_t>(n);
    }
    uint8_t stored[bl::kCrcSize];
    if (file_.ReadAt(covered, stored, sizeof stored) != static_cast<int64_t>(sizeof stored)) {
      return kRestoreReadFailed;
    }
    crc_ = LoadU32(stored);
    return crc_ == crc ? kRestoreDone : kRestoreCrcMismatch;
  }

  // The entries and the sizes. False when the count cannot fit the file
  // beside a stream, the entries name a database index twice, or a size is
  // not a whole number of megabytes.
  bool ReadEntries(std::vector<Target>* out) {
    const uint64_t count = header_.count;
    const uint64_t fixed = bl::kHeaderSize + bl::kCrcSize;
    const uint64_t perEntry = bl::kEntrySize + bl::kSizeWidth;
    if (count == 0 || count > (static_cast<uint64_t>(size_) - fixed) / perEntry) return false;
    std::vector<uint8_t> bytes(count * bl::kEntrySize);
    if (file_.ReadAt(bl::kHeaderSize, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) {
      return false;
    }
    std::vector<uint8_t> sizes(count * bl::kSizeWidth);
    sizesAt_ = size_ - static_cast<int64_t>(bl::kCrcSize + sizes.size());
    if (file_.ReadAt(sizesAt_, sizes.data(), sizes.size()) != static_cast<int64_t>(sizes.size())) return false;
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
      Target t;
      t.fileIndex = DecodeBackupEntryDatabase(bytes.data() + i * bl::kEntrySize);
      t.name = DecodeBackupEntryName(bytes.data() + i * bl::kEntrySize);
      t.size = LoadU64(sizes.data() + i * bl::kSizeWidth);
      if (t.name.empty() || t.fileIndex == bl::kEndDatabase || t.size == 0 ||
          t.size % static_cast<uint64_t>(kMegabyteBytes) != 0) {
        return false;
      }
      for (const Target& seen : *out) {
        if (seen.fileIndex == t.fileIndex) return false;
      }
      out->push_back(std::move(t));
    }
    return true;
  }

  // Inflates the block stream and hands every record to the sink, in file
  // order. 0, or kRestoreReadFailed with *why set: a read error, an inflate
  // failure, a record naming a database the entries do not hold or a block
  // beyond its database's size, a record the sink refuses, a stream that
  // ends before its end record or goes on after it, or one whose end does
  // not meet the sizes.
  int32_t ForEachRecord(const std::vector<Target>& targets, const RecordSink& sink, std::string* why) {
    const int64_t start = static_cast<int64_t>(bl::kHeaderSize + targets.size() * bl::kEntrySize);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Fail(why, "the stream cannot be inflated");
    struct End {
      z_stream* zs;
      ~End() { inflateEnd(zs); }
    } end{&zs};
    std::vector<uint8_t> in(kStreamPiece);
    std::vector<uint8_t> out(kStreamPiece);
    std::vector<uint8_t> pending;  // inflated bytes not yet a whole record
    pending.reserve(bl::kRecordSize + kStreamPiece);
    int64_t at = start;
    bool streamEnded = false;
    bool sawEnd = false;
    while (!streamEnded) {
      if (zs.avail_in == 0) {
        if (at >= sizesAt_) return Fail(why, "the stream ends before its end");
        const size_t n = static_cast<size_t>(std::min<int64_t>(sizesAt_ - at, kStreamPiece));
        if (file_.ReadAt(at, in.data(), n) != static_cast<int64_t>(n)) return Fail(why, "read error");
        at += static_cast<int64_t>(n);
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        streamEnded = true;
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) {
        return Fail(why, "the stream is damaged");
      }
      pending.insert(pending.end(), out.data(), out.data() + (out.size() - zs.avail_out));
      size_t used = 0;
      for (; pending.size() - used >= bl::kRecordSize; used += bl::kRecordSize) {
        const uint8_t* record = pending.data() + used;
        if (sawEnd) return Fail(why, "records follow the end record");
        const uint32_t database = LoadU32(record + bl::kRecordDatabaseOffset);
        if (database == bl::kEndDatabase) {
          sawEnd = true;
          continue;
        }
        const uint64_t block = LoadU64(record + bl::kRecordBlockOffset);
        const Target* target = nullptr;
        for (const Target& t : targets) {
          if (t.fileIndex == database) target = &t;
        }
        if (target == nullptr) return Fail(why, "a block of a database the file does not list");
        if (block >= target->size / kBlockSize) return Fail(why, "a block beyond its database's size");
        if (!sink(*target, block, record + bl::kRecordImageOffset, why)) return kRestoreReadFailed;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
    if (!sawEnd) return Fail(why, "the stream has no end record");
    if (!pending.empty() || zs.avail_in != 0 || at != sizesAt_) {
      return Fail(why, "the stream does not end where the sizes begin");
    }
    return kRestoreDone;
  }

  const BackupHeaderFields& header() const { return header_; }
  int64_t size() const { return size_; }
  uint32_t storedCrc() const { return crc_; }

 private:
  static int32_t Fail(std::string* why, const char* text) {
    *why = text;
    return kRestoreReadFailed;
  }

  platform::File file_;
  int64_t size_ = 0;
  int64_t sizesAt_ = 0;
  uint32_t crc_ = 0;
  BackupHeaderFields header_;
};

// ---------------------------------------------------------------------------
// The restore mark: "orxrest" and NUL, u32 version, u32 the backup's CRC,
// u64 its size, u64 its stamp, u16 the length of its absolute path, the
// path, then a CRC-32 of everything before.

constexpr char kMarkSignature[8] = "orxrest";
constexpr uint32_t kMarkVersion = 1;
constexpr size_t kMarkFixed = 8 + 4 + 4 + 8 + 8 + 2;
constexpr size_t kMarkMaxPath = 4096;

struct RestoreMark {
  std::string backupFile;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t stamp = 0;
};

std::vector<uint8_t> EncodeMark(const RestoreMark& mark) {
  std::vector<uint8_t> bytes(kMarkFixed + mark.backupFile.size() + 4);
  uint8_t* p = bytes.data();
  std::memcpy(p, kMarkSignature, 8);
  StoreU32(p + 8, kMarkVersion);
  StoreU32(p + 12, mark.crc);
  StoreU64(p + 16, mark.size);
  StoreU64(p + 24, mark.stamp);
  StoreU16(p + 32, static_cast<uint16_t>(mark.backupFile.size()));
  std::memcpy(p + kMarkFixed, mark.backupFile.data(), mark.backupFile.size());
  const size_t body = kMarkFixed + mark.backupFile.size();
  StoreU32(p + body, Crc32Update(0, p, body));
  return bytes;
}

// False when the bytes are no whole, undamaged mark.
bool DecodeMark(const std::vector<uint8_t>& bytes, RestoreMark* mark) {
  if (bytes.size() < kMarkFixed + 4) return false;
  const uint8_t* p = bytes.data();
  if (std::memcmp(p, kMarkSignature, 8) != 0 || LoadU32(p + 8) != kMarkVersion) return false;
  const size_t length = LoadU16(p + 32);
  if (length == 0 || length > kMarkMaxPath || bytes.size() != kMarkFixed + length + 4) return false;
  if (LoadU32(p + kMarkFixed + length) != Crc32Update(0, p, kMarkFixed + length)) return false;
  mark->crc = LoadU32(p + 12);
  mark->size = LoadU64(p + 16);
  mark->stamp = LoadU64(p + 24);
  mark->backupFile.assign(reinterpret_cast<const char*>(p + kMarkFixed), length);
  return mark->backupFile.find('\0') == std::string::npos;
}

bool ReadMark(const std::string& path, RestoreMark* mark) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::kRead)) return false;
  const int64_t size = file.Size();
  if (size < 0 || size > static_cast<int64_t>(kMarkFixed + kMarkMaxPath + 4)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (file.ReadAt(0, bytes.data(), bytes.size()) != size) return false;
  return DecodeMark(bytes, mark);
}

// Written beside, synced, renamed over the mark's name, and the folder
// synced: the mark is either whole or absent.
bool WriteMark(const RestoreMark& mark) {
  const std::string path = RestoreMarkPath();
  if (path.empty() || mark.backupFile.size() > kMarkMaxPath) return false;
  const std::string temp = path + ".part";
  const std::vector<uint8_t> bytes = EncodeMark(mark);
  platform::File file;
  if (!file.OpenNoWiderThan(temp, platform::OpenMode::kCreateOrTruncate, DataFilePermissions())) return false;
  const bool written = file.WriteAt(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
                       file.Sync() && file.Close();
  if (!written || !platform::RenameFile(temp, path)) {
    platform::RemoveFile(temp);
    return false;
  }
  return platform::SyncParentDirectory(path);
}

bool RemoveMark() {
  const std::string path = RestoreMarkPath();
  if (path.empty() || !platform::FileExists(path)) return true;
  return platform::RemoveFile(path) && platform::SyncParentDirectory(path);
}

std::string AbsolutePath(const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  const std::string here = platform::CurrentDirectory();
  return here.empty() ? std::string() : here + "/" + file;
}

// ---------------------------------------------------------------------------
// Changing the databases.

DatabaseDescriptor& DatabaseAt(int32_t index) { return GetDatabaseTable()->databases[index]; }

// The restored databases may now hold a mixture: no SET may reach them
// until a restore completes.
void MarkCutShort(const std::vector<Target>& targets) {
  for (const Target& t : targets) {
    DatabaseDescriptor& db = DatabaseAt(t.local);
    db.restoreCutShort.store(1, std::memory_order_release);
    db.readOnly.store(1, std::memory_order_release);
  }
}

void MarkWhole(const std::vector<Target>& targets) {
  for (const Target& t : targets) {
    DatabaseDescriptor& db = DatabaseAt(t.local);
    if (db.restoreCutShort.exchange(0, std::memory_order_acq_rel) != 0) {
      db.readOnly.store(0, std::memory_order_release);
    }
  }
}

ThreadDatabaseFiles* OpenFiles(int32_t index) {
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(GetThreadFileTable(), index);
  OpenDatafiles(part);
  return part;
}

// Whether the database can grow to its backed-up size: within its limit,
// and the growth fits the free space of the file system that holds its
// last extent (where extensions go). "" when it can, else why not. A size
// no larger than the present one always can (it is reached by a cut).
std::string GrowthProblem(const Target& t) {
  const DatabaseDescriptor& db = DatabaseAt(t.local);
  const uint64_t current = DatabaseCurrentSize(db);
  if (t.size <= current) return {};
  const uint64_t limit = DatabaseMaxSize(db);
  if (limit != 0 && t.size > limit) {
    return "the backed-up size of " + std::to_string(t.size / kMegabyteBytes) + " MB is beyond its limit of " +
           std::to_string(limit / kMegabyteBytes) + " MB";
  }
  if (db.extentCount == 0) return "it has no datafile";
  const std::string path = db.extents[db.extentCount - 1].path;
  uint64_t total = 0, available = 0;
  if (!platform::FileSystemSpace(path, &total, &available)) {
    return "the free space of the file system of " + path + " cannot be read";
  }
  const uint64_t growth = t.size - current;
  if (growth > available) {
    return "growing it by " + std::to_string(growth / kMegabyteBytes) + " MB needs more than the " +
           std::to_string(available / kMegabyteBytes) + " MB free beside " + path;
  }
  return {};
}

// Cuts the database back to `size` bytes, last extents first, after the
// cache has forgotten every block beyond it (so no write puts one back).
bool CutTo(const Target& t, uint64_t size) {
  DatabaseDescriptor& db = DatabaseAt(t.local);
  if (DatabaseCurrentSize(db) <= size) return true;
  ThreadDatabaseFiles* part = OpenFiles(t.local);
  SpinLockGuard lock(kMutexCache);
  DropBlocksFrom(GetBufferCache(), static_cast<uint32_t>(t.local), size / kBlockSize);
  uint64_t sum = DatabaseCurrentSize(db);
  for (int32_t e = static_cast<int32_t>(db.extentCount) - 1; e >= 0 && sum > size; --e) {
    Extent& extent = db.extents[e];
    const uint64_t current = extent.currentSize.load();
    const uint64_t cut = std::min(current, sum - size);
    platform::File& file = part->files[e];
    if (!file.Truncate(static_cast<int64_t>(current - cut)) || !file.Sync()) return false;
    extent.currentSize.store(current - cut);
    sum -= cut;
  }
  return true;
}

// Cuts the database back to its backed-up size.
bool Cut(const Target& t) { return CutTo(t, t.size); }

// Grows the database to its backed-up size, one extension at a time. False
// on any failure (an error raised on the way included): a size beyond the
// database's limit or the free space, an extension that fails or makes no
// progress. A failure leaves the datafile at the size it had and every
// database as writable as it was (a failed extension marks them all
// read-only, which a datafile back at its old size does not call for), and
// the errors raised on the way are not the caller's: the answer is the
// restore's status.
bool Grow(const Target& t) {
  DatabaseTable* table = GetDatabaseTable();
  const DatabaseDescriptor& db = DatabaseAt(t.local);
  const uint64_t before = DatabaseCurrentSize(db);
  std::vector<uint32_t> readOnly;
  for (int32_t i = 0; i < table->count; ++i) readOnly.push_back(table->databases[i].readOnly.load());
  ErrorsKeptOut keptOut;
  try {
    if (!GrowthProblem(t).empty()) return false;
    OpenFiles(t.local);
    while (DatabaseCurrentSize(db) < t.size) {
      const uint64_t was = DatabaseCurrentSize(db);
      {
        SpinLockGuard lock(kMutexCache);
        RequestExtension(t.local);
      }
      if (DatabaseCurrentSize(db) <= was) break;
    }
    if (DatabaseCurrentSize(db) >= t.size) return true;
  } catch (...) {
  }
  try {
    if (CutTo(t, before)) {
      for (int32_t i = 0; i < table->count; ++i) table->databases[i].readOnly.store(readOnly[i]);
    }
  } catch (...) {
  }
  return false;
}

std::atomic<restore_testing::BlockHook> gBlockHook{nullptr};
void* gBlockHookContext = nullptr;
uint64_t gBlocksWritten = 0;

// One block image into the cache, changed and listed for the write daemon.
bool WriteBlock(const Target& t, uint64_t block, const uint8_t* image, std::string* /*why*/) {
  if (auto hook = gBlockHook.load(); hook != nullptr) hook(gBlocksWritten, gBlockHookContext);
  ++gBlocksWritten;
  CheckBreak();
  EnsureCleanBuffers(1);
  SpinLockGuard lock(kMutexCache);
  BlockHandle h;
  h.databaseIndex = static_cast<uint32_t>(t.local);
  h.blockNumber = block;
  h.buffer = FixNewBlock(h);
  std::memcpy(h.buffer, image, kBlockSize);
  ReleaseBlocks(&h, 1, ReleaseMode::Changed);
  return true;
}

// The pre-pass's test of one record: the backup writer stamps every image
// for the block it copied, so an image that fails its check (a changed
// byte, a zeroed word, an image filed under another block's number) is
// damage that the file's own CRC, recomputed, would hide. Block 0 must also
// say that its database's blocks are checked this way.
bool ImageHolds(const Target& t, uint64_t block, const uint8_t* image, std::string* why) {
  if (!BlockCrcHolds(image, block)) {
    *why = "the image of block " + std::to_string(block) + " of database " + t.name + " fails its check";
    return false;
  }
  if (block == 0 && !HasBlockCheckMark(image)) {
    *why = "block 0 of database " + t.name + " lacks the block-check mark";
    return false;
  }
  return true;
}

// Nothing cached from before may serve again: roots, routine objects and
// the routine slots.
void ForgetCachedState() {
  ClearGlobalRootCache();
  InvalidateEveryCachedRoutine();
  UpcallRecheckEveryRoutineSlot();
}

bool Checkpoint() { return WriteDaemonRunning() && WriteCheckpointAndWait(kCheckpointTimeoutMs); }

class Reporter {
 public:
  Reporter(const Options& options, const RestoreReport& report) : options_(options), report_(report) {}
  void operator()(const std::string& line) const {
    if (options_.report && report_) report_(line);
  }

 private:
  const Options& options_;
  const RestoreReport& report_;
};

// The read failure's line, then what in the stream did not hold.
void ReportDamage(const Reporter& report, const std::string& name, const std::string& why) {
  report("Failed to read from file " + name);
  report("Block stream: " + why + ".");
}

// Looks the entries up in this VM's table: 0 or status 11, 12, 13, or 6
// when two entries name one database. A database that a restore cut short
// is read-only, but a restore may write it.
int32_t FindTargets(std::vector<Target>& targets, const Reporter& report) {
  const DatabaseTable* table = GetDatabaseTable();
  for (Target& t : targets) {
    {
      StringStackGuard stack;
      t.local = DatabaseIndexByName(MakeStringValue(t.name.data(), static_cast<uint32_t>(t.name.size())));
    }
    for (const Target& other : targets) {
      if (&other == &t) break;
      if (other.local == t.local && t.local >= 0) return kRestoreReadFailed;  // one database twice
    }
    if (t.local < 0 || table->databases[t.local].exists == 0) {
      report("Database " + t.name + " does not exist on server.");
      return kRestoreNoDatabase;
    }
    const DatabaseDescriptor& db = table->databases[t.local];
    if (db.mounted == 0) {
      report("Database " + t.name + " does not mounted.");
      return kRestoreNotMounted;
    }
    if (db.readOnly.load() != 0 && db.restoreCutShort.load() == 0) {
      report("Database " + t.name + " is in read only state.");
      return kRestoreReadOnly;
    }
  }
  return kRestoreDone;
}

// Grow, cut and write the blocks, then the checkpoint that puts them in the
// datafile. 0, kRestoreExtendFailed (nothing written yet; *failed names the
// database), or kRestoreReadFailed / kRestoreCutShort after blocks were
// written. Errors raised while blocks are written go on.
int32_t ApplyBlocks(BackupSource& source, const std::vector<Target>& targets, const Reporter& report,
                    const std::string& name) {
  std::vector<uint64_t> before;
  for (const Target& t : targets) before.push_back(DatabaseCurrentSize(DatabaseAt(t.local)));
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!Grow(targets[i])) {
      // Every datafile goes back to the size it had: none was written yet.
      for (size_t j = 0; j < i; ++j) {
        try {
          CutTo(targets[j], before[j]);
        } catch (...) {
        }
      }
      report("Failed to extend database " + std::string(DatabaseAt(targets[i].local).name));
      return kRestoreExtendFailed;
    }
  }
  for (const Target& t : targets) {
    if (!Cut(t)) {
      report("Failed to cut database " + std::string(DatabaseAt(t.local).name));
      return kRestoreCutShort;
    }
  }
  report("Start restoring from backup file " + name);
  gBlocksWritten = 0;
  std::string why;
  if (source.ForEachRecord(targets, &WriteBlock, &why) != kRestoreDone) {
    ReportDamage(report, name, why);
    return kRestoreReadFailed;
  }
  ForgetCachedState();
  return kRestoreDone;
}

void ReportCutShort(const std::vector<Target>& targets, const Reporter& report) {
  for (const Target& t : targets) {
    report("Database " + t.name + " is read-only until a restore completes.");
  }
}

}  // namespace

namespace restore_testing {
void SetBlockHook(BlockHook hook, void* context) {
  gBlockHookContext = context;
  gBlockHook.store(hook);
}
}  // namespace restore_testing

std::string RestoreMarkPath() {
  const DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || table->count == 0 || table->databases[0].extentCount == 0) return {};
  return std::string(table->databases[0].extents[0].path) + ".rst";
}

RestoreOutcome RestoreDatabase(std::string_view fileText, std::string_view optionText,
                               const RestoreReport& reportSink) {
  Options options;
  const Reporter report(options, reportSink);
  RestoreOutcome outcome;
  const auto finish = [&](int32_t status) {
    outcome.status = status;
    if (status == kRestoreDone) {
      report("Database restore completed successfully.");
    } else {
      report("Database restore failed, error code: " + std::to_string(status));
    }
    return outcome;
  };
  if (const int32_t s = ScanOptions(optionText, &options); s != kRestoreDone) return finish(s);

  const std::string name(fileText);
  if (!ValidFileName(fileText)) {
    report("Invalid file name " + name);
    return finish(kRestoreBadFileName);
  }
  report("Checking backup file " + name);
  BackupSource source;
  if (!source.Open(name)) {
    report("Failed to open file " + name);
    return finish(kRestoreCannotOpen);
  }
  if (!source.CheckHead()) {
    report("Failed to check file " + name);
    return finish(kRestoreNotBackup);
  }
  if (const int32_t s = source.CheckCrc(); s != kRestoreDone) {
    report(s == kRestoreCrcMismatch ? "Failed to check CRC for file " + name : "Failed to read from file " + name);
    return finish(s);
  }
  if (options.full && source.header().kind != kBackupFull) {
    report("Backup file " + name + " is not full backup.");
    return finish(kRestoreNotFull);
  }
  if (options.diff && source.header().kind != kBackupDiff) {
    report("Backup file " + name + " is not differential backup.");
    return finish(kRestoreNotDiff);
  }

  report("Disabling job starting and freezing active jobs...");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SyncJobTable();
  ClearGlobalRootCache();
  const auto unfreeze = [&](int32_t status) {
    report("Enabling job starting and unfreezing active jobs.");
    SyncJobTable();
    return finish(status);
  };

  report("Checking job transaction states.");
  int32_t inTransaction = CountJobsInTransaction();
  // The job table holds no slot for the library's one job: its own
  // transaction counts through its $TLEVEL.
  const JobRecord* job = CurrentJobRecord();
  if (inTransaction == 0 && job != nullptr && job->tlevel > 0) inTransaction = 1;
  if (inTransaction != 0) {
    report("Cannot restore backup while server instance has process in transaction.");
    return unfreeze(kRestoreInTransaction);
  }

  std::vector<Target> targets;
  if (!source.ReadEntries(&targets)) {
    report("Failed to read database list from backup file " + name);
    return unfreeze(kRestoreReadFailed);
  }
  if (const int32_t s = FindTargets(targets, report); s != kRestoreDone) {
    if (s == kRestoreReadFailed) report("Failed to read database list from backup file " + name);
    return unfreeze(s);
  }
  for (const Target& t : targets) report("Database to restore from backup: " + t.name);

  // An error raised from here on goes on to the caller after this clean-up;
  // once the mark is down the databases may hold a mixture.
  bool touched = false;
  const auto interrupted = [&] {
    if (touched) MarkCutShort(targets);
    try {
      report("Database restore interrupted.");
      if (touched) ReportCutShort(targets, report);
      report("Enabling job starting and unfreezing active jobs.");
    } catch (...) {
    }
    SyncJobTable();
  };
  const auto cutShort = [&](int32_t status) {
    MarkCutShort(targets);
    ReportCutShort(targets, report);
    return unfreeze(status);
  };
  RestoreJournalResult journal;
  try {
    // The whole stream is read once before anything is touched: a file
    // that passed its CRC but does not hold together, or holds an image
    // that is not the block it names, is refused here.
    std::string why;
    const auto check = [](const Target& t, uint64_t block, const uint8_t* image, std::string* why) {
      CheckBreak();
      return ImageHolds(t, block, image, why);
    };
    if (source.ForEachRecord(targets, check, &why) != kRestoreDone) {
      ReportDamage(report, name, why);
      return unfreeze(kRestoreReadFailed);
    }
    // A size the file system cannot hold is refused before the first
    // extension, not found out by filling the file system.
    for (const Target& t : targets) {
      if (const std::string problem = GrowthProblem(t); !problem.empty()) {
        report("Failed to extend database " + std::string(DatabaseAt(t.local).name));
        report("Database " + t.name + ": " + problem + ".");
        return unfreeze(kRestoreExtendFailed);
      }
    }

    // Every changed block reaches the datafile first (none may be written
    // after the restored one, or beyond a cut), then the mark goes down.
    if (!Checkpoint()) {
      report("Failed to write the changed blocks to the datafile.");
      return unfreeze(kRestoreMarkFailed);
    }
    RestoreMark mark;
    mark.backupFile = AbsolutePath(name);
    mark.crc = source.storedCrc();
    mark.size = static_cast<uint64_t>(source.size());
    mark.stamp = source.header().stamp;
    if (mark.backupFile.empty() || !WriteMark(mark)) {
      report("Failed to write restore mark " + RestoreMarkPath());
      return unfreeze(kRestoreMarkFailed);
    }
    touched = true;
    // Databases a restore cut short take blocks again.
    bool anyCutShort = false;
    for (const Target& t : targets) {
      if (DatabaseAt(t.local).restoreCutShort.load() == 0) continue;
      anyCutShort = true;
      DatabaseAt(t.local).readOnly.store(0);
    }

    const int32_t s = ApplyBlocks(source, targets, report, name);
    if (s == kRestoreExtendFailed) {
      // Only grown: the old blocks are as they were, and so is a mixture
      // an earlier restore left.
      if (anyCutShort) {
        MarkCutShort(targets);
      } else if (!RemoveMark()) {
        report("Failed to remove restore mark " + RestoreMarkPath());
      }
      return unfreeze(s);
    }
    if (s != kRestoreDone) return cutShort(s == kRestoreReadFailed ? kRestoreCutShort : s);

    report("Start journal phase.");
    RestoreJournalRequest request;
    request.backupStamp = source.header().stamp;
    request.replay = options.replay;
    request.skip = options.skip;
    request.report = options.report ? &reportSink : nullptr;
    for (const Target& t : targets) request.restored.push_back(t.local);
    journal = RestoreJournalPhase(request);
  } catch (...) {
    interrupted();
    throw;
  }

  // The restored blocks (and what the journal phase set) reach the
  // datafile; only then may the mark go.
  if (!Checkpoint()) {
    report("Failed to write the restored blocks to the datafile.");
    return cutShort(kRestoreCutShort);
  }
  MarkWhole(targets);
  if (!RemoveMark()) report("Failed to remove restore mark " + RestoreMarkPath());
  if (journal.status == kRestoreDone && journal.discarded) {
    outcome.text = ",Journal discarded: it does not hold the backup's mark.";
  }
  return unfreeze(journal.status);
}

InterruptedRestoreResult FinishInterruptedRestore() {
  InterruptedRestoreResult result;
  const std::string path = RestoreMarkPath();
  if (path.empty() || !platform::FileExists(path)) return result;
  result.state = InterruptedRestore::kUnfinished;
  std::vector<Target> targets;
  const auto give_up = [&](const std::string& detail) {
    result.detail = detail;
    DatabaseTable* table = GetDatabaseTable();
    MarkAllDatabasesReadOnly(table);
    for (int32_t i = 0; table != nullptr && i < table->count; ++i) table->databases[i].restoreCutShort.store(1);
    return result;
  };

  RestoreMark mark;
  if (!ReadMark(path, &mark)) return give_up("the restore mark " + path + " is damaged");
  result.backupFile = mark.backupFile;
  BackupSource source;
  if (!source.Open(mark.backupFile)) return give_up("the backup file cannot be opened");
  if (!source.CheckHead() || source.CheckCrc() != kRestoreDone ||
      static_cast<uint64_t>(source.size()) != mark.size || source.storedCrc() != mark.crc ||
      source.header().stamp != mark.stamp) {
    return give_up("the backup file is not the one the restore began with");
  }
  const Options quiet;
  const RestoreReport none;
  const Reporter report(quiet, none);
  if (!source.ReadEntries(&targets) || FindTargets(targets, report) != kRestoreDone) {
    return give_up("the backup file's databases cannot be restored here");
  }
  std::string why;
  if (source.ForEachRecord(targets, &ImageHolds, &why) != kRestoreDone) return give_up("the backup file: " + why);
  try {
    if (ApplyBlocks(source, targets, report, mark.backupFile) != kRestoreDone) {
      return give_up("the blocks could not be written again");
    }
    // The journal describes the datafile from before the restore: it goes
    // before the mark does, so that no later start applies it.
    if (!Checkpoint()) return give_up("the restored blocks could not be written to the datafile");
    DeleteJournalFiles();
    if (!RemoveMark()) return give_up("the restore mark cannot be removed");
  } catch (...) {
    return give_up("an error was raised while the blocks were written");
  }
  result.state = InterruptedRestore::kFinished;
  return result;
}

}  // namespace orx
