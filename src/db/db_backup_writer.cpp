// db_backup_writer.cpp - the online backup (contract in db_backup_writer.h).
#include "db/db_backup_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "core/rt_stamp.h"
#include "db/db_backup_format.h"
#include "db/db_block.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace orx {

namespace bl = backup_layout;

namespace {

// Two limits give two statuses: a name of 261 bytes or more is too long, while one of 256 to 260
// bytes is invalid.
constexpr size_t kMaxFileValue = 260;
constexpr size_t kMaxFileName = 255;
constexpr size_t kOutputBufferSize = 2 * bl::kRecordSize;
constexpr size_t kMaxWritePiece = 1048576;
constexpr size_t kMaxDatabaseName = 31;
// How long the flush before the passes may take before the backup gives up.
constexpr int64_t kFlushTimeoutMs = 600000;

// The hook is atomic but its context is not, so SetBlockHook stores the context first; a thread
// that sees the new hook also sees its context.
std::atomic<backup_testing::BlockHook> gBlockHook{nullptr};
void* gBlockHookContext = nullptr;

// A write of the file or deflate failed: status 13.
struct WriteFailure {};

struct Options {
  bool full = false, diff = false, report = false, trim = false;
};

// Repeated letters do no harm, but D and F together are refused in either order. Empty text means
// full. Text with only R or T leaves both kinds unset, and BackupDatabases then makes a
// differential backup.
int32_t ParseOptions(std::string_view text, Options* o) {
  for (char c : text) {
    switch (c) {
      case 'D': case 'd':
        if (o->full) return kBackupBothKinds;
        o->diff = true;
        break;
      case 'F': case 'f':
        if (o->diff) return kBackupBothKinds;
        o->full = true;
        break;
      case 'R': case 'r': o->report = true; break;
      case 'T': case 't': o->trim = true; break;
      default: return kBackupBadOption;
    }
  }
  if (text.empty()) o->full = true;
  return kBackupDone;
}

int32_t CheckFileName(std::string_view file) {
  if (file.size() > kMaxFileValue) return kBackupFileTooLong;
  if (file.empty()) return kBackupFileEmpty;
  if (file.size() > kMaxFileName || !BackupFileNameCharactersValid(file)) return kBackupFileInvalid;
  return kBackupDone;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The index of the database whose whole name equals `name` ignoring the case
// of A to Z, or -1.
int32_t DatabaseNamed(const DatabaseTable& table, std::string_view name) {
  if (name.size() > kMaxDatabaseName) return -1;
  for (int32_t i = 0; i < table.count; ++i) {
    const char* own = table.databases[i].name;
    // Comparing the lengths first makes this a whole-name match and keeps the loop below inside
    // the stored name, which strnlen bounds even when no NUL ends it.
    if (strnlen(own, kDatabaseNameSize) != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = UpperAscii(own[k]) == UpperAscii(name[k]);
    if (same) return i;
  }
  return -1;
}

// The folders of the file's path, from the second separator on.
bool MakeFolders(const std::string& file) {
  const size_t last = file.rfind('/');
  if (last == std::string::npos) return true;
  const size_t first = file.find('/');
  // For "/a/b/c.bak" the first separator is at 0 and the last at 4, so the loop tries "/a" and
  // then "/a/b"; the file name itself is never made a folder.
  for (size_t at = file.find('/', first + 1); at != std::string::npos && at <= last; at = file.find('/', at + 1)) {
    const std::string folder = file.substr(0, at);
    if (folder.empty() || folder.back() == '/' || platform::IsDirectory(folder)) continue;
    // The second look accepts a folder that someone else created between the check above and this
    // call.
    if (!platform::CreateDirectory(folder) && !platform::IsDirectory(folder)) return false;
  }
  return true;
}

// A block whose modified flag this backup cleared.
struct ClearedFlag {
  uint32_t database;
  uint64_t block;
};

// Holds the database lock for the life of the object. The passes take it for short stretches and
// compress and write outside it, so other jobs can work between two blocks.
class DatabaseLock {
 public:
  // Room for `blocks` more fixes is made before the lock is taken.
  explicit DatabaseLock(int64_t blocks) {
    // Has to come before the lock: the room for the coming fixes is made while other jobs can
    // still get in.
    EnsureCleanBuffers(blocks);
    SpinLockGuardAcquire(guard_, kMutexCache);
  }

 private:
  SpinLockGuard guard_;
};

// The first block of each megabyte is its map, and entry i describes block i of that megabyte;
// entry 0 is the map itself.
uint8_t* ModifiedFlag(uint8_t* map, uint32_t entry) {
  return map + block_layout::BlockMapEntryOffset(entry) + block_layout::kEntryModifiedOffset;
}

// Full takes every block; Modified and Final take only blocks whose modified flag is set. Final
// also runs without the break check and the test hook.
enum class Pass { Full, Modified, Final };

// Owns the unfinished file, the compressor, the running CRC and the list of cleared flags. The
// calls go Create, InitCompressor, the raw header and entries, the deflated records, the raw
// trailer, ReleaseCompressor and Publish. On failure Discard and PutFlagsBack undo the work; the
// destructor only discards.
class Writer {
 public:
  Writer(const Options& options, const BackupReport& report) : options_(options), report_(report) {}
  ~Writer() { Discard(); }

  void Report(const std::string& line) {
    if (options_.report && report_) report_(line);
  }

  bool Create(const std::string& target) {
    target_ = target;
    // The backup grows under a temporary name, so an existing file at the target stays as it is
    // until Publish renames over it.
    temp_ = target + ".part";
    platform::RemoveFile(temp_);
    if (platform::IsDirectory(target)) return false;
    return file_.OpenNoWiderThan(temp_, platform::OpenMode::kCreateOrTruncate, DataFilePermissions());
  }
  bool InitCompressor() {
    std::memset(&zs_, 0, sizeof zs_);
    // Window bits of 15 select the zlib wrapper around the stream. The result is remembered
    // because deflateEnd may only run on a stream that was set up.
    zInit_ = deflateInit2(&zs_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return zInit_;
  }

  // The bytes go to the file at once and through the CRC.
  void WriteRaw(const uint8_t* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
      const size_t piece = std::min(n - done, kMaxWritePiece);
      // A short write counts as a failure and is not retried.
      if (file_.Write(bytes + done, piece) != static_cast<int64_t>(piece)) throw WriteFailure{};
      done += piece;
    }
    crc_ = BackupCrcUpdate(crc_, bytes, n);
  }

  void WriteDeflated(const uint8_t* record, int flush) {
    zs_.next_in = const_cast<Bytef*>(record);
    zs_.avail_in = static_cast<uInt>(bl::kRecordSize);
    // A full output buffer may mean that deflate has more to give, so the loop runs until some
    // room is left over. With Z_FINISH the same test drains the rest of the stream. Since the
    // output goes through WriteRaw, the file's CRC covers the compressed bytes, not the records.
    do {
      zs_.next_out = out_.data();
      zs_.avail_out = static_cast<uInt>(out_.size());
      if (deflate(&zs_, flush) == Z_STREAM_ERROR) throw WriteFailure{};
      WriteRaw(out_.data(), out_.size() - zs_.avail_out);
    } while (zs_.avail_out == 0);
  }

  // One megabyte of one database in the given pass.
  void CopyMegabyte(uint32_t database, uint64_t megabyte, Pass pass) {
    // The map stays fixed for the whole megabyte while the lock is taken and dropped around each
    // block, so its buffer stays valid between them.
    BlockHandle map;
    map.databaseIndex = database;
    map.blockNumber = megabyte * kBlocksPerMegabyte;
    {
      DatabaseLock lock(1);
      FixBlockHandle(map);
    }
    try {
      uint32_t written = 0;
      // Starts at 1 because block 0 is the map. It is written after its blocks, when their flags
      // have been cleared in it.
      for (uint32_t i = 1; i < kBlocksPerMegabyte; ++i) {
        if (pass != Pass::Final) {
          if (auto hook = gBlockHook.load(); hook != nullptr) hook(copied_, gBlockHookContext);
          CheckBreak();
        }
        if (!CopyBlock(map, i, pass == Pass::Full)) continue;
        WriteDeflated(record(), Z_NO_FLUSH);
        ++written;
        ++copied_;
      }
      // The full pass writes each map, even of a megabyte with no other news. The later passes
      // write one only if they copied a block, since otherwise this pass changed nothing in it.
      if (pass == Pass::Full || written != 0) {
        {
          DatabaseLock lock(0);
          // The map's own flag is cleared before the copy, so the image in the file shows it
          // cleared too.
          Clear(map, 0);
          std::memcpy(record() + bl::kRecordImageOffset, map.buffer, kBlockSize);
          ReleaseBlocks(&map, 1, keepFlags_ ? ReleaseMode::Unchanged : ReleaseMode::Changed);
          // Tells the handler below that the map is already released; otherwise a failing write
          // would unfix it twice.
          map.buffer = nullptr;
        }
        // The map's cached CRC word is void now that its flags changed; the
        // copy carries the word its bytes give.
        SetBlockCrc(record() + bl::kRecordImageOffset, map.blockNumber);
        EncodeBackupRecordHead(record(), database, map.blockNumber);
        WriteDeflated(record(), Z_NO_FLUSH);
      } else {
        DatabaseLock lock(0);
        UnfixBlocks(&map, 1);
        map.buffer = nullptr;
      }
    } catch (...) {
      // Still fixed here means that the failure came before the release above. Flags already
      // cleared are set again later by PutFlagsBack.
      if (map.buffer != nullptr) {
        DatabaseLock lock(0);
        UnfixBlocks(&map, 1);
      }
      throw;
    }
  }

  void CopyDatabases(const std::vector<int32_t>& selection, Pass pass, const char* line) {
    const DatabaseTable* table = GetDatabaseTable();
    for (int32_t index : selection) {
      const DatabaseDescriptor& db = table->databases[index];
      Report(line + std::string(db.name));
      // A read-only database is copied without clearing its flags: its maps
      // could never be written back.
      keepFlags_ = db.readOnly.load() != 0;
      // The size is read anew in each pass, so megabytes added since the last pass are visited
      // too.
      const uint64_t megabytes = DatabaseCurrentSize(db) / kMegabyteBytes;
      for (uint64_t m = 0; m < megabytes; ++m) CopyMegabyte(static_cast<uint32_t>(index), m, pass);
    }
  }

  // Sets again every flag this backup cleared.
  void PutFlagsBack() noexcept {
    // Each block has its own try, so one map that cannot be fixed does not keep the others from
    // being restored. A block listed twice is simply set twice.
    for (const ClearedFlag& f : cleared_) {
      try {
        BlockHandle map;
        map.databaseIndex = f.database;
        // With 128 blocks to a megabyte, block 300 has its map at block 256 and its flag in entry
        // 44.
        map.blockNumber = f.block - f.block % kBlocksPerMegabyte;
        DatabaseLock lock(1);
        FixBlockHandle(map);
        *ModifiedFlag(map.buffer, static_cast<uint32_t>(f.block % kBlocksPerMegabyte)) = block_layout::kModifiedSet;
        ReleaseBlocks(&map, 1, ReleaseMode::Changed);
      } catch (...) {
      }
    }
    cleared_.clear();
  }

  void ReleaseCompressor() noexcept {
    if (zInit_) deflateEnd(&zs_);
    zInit_ = false;
  }
  // Closes and deletes the unfinished file, frees the compressor.
  void Discard() noexcept {
    ReleaseCompressor();
    // After a successful Publish the file is closed, so the destructor's call removes nothing.
    if (file_.IsOpen()) {
      file_.Close();
      platform::RemoveFile(temp_);
    }
  }

  // Sync, close, and the complete file takes the target's name.
  void Publish() {
    // The order matters: the data is synced before the rename, so the target's name is given only
    // to contents already handed to the disk. The first step that fails stops the rest.
    if (!file_.Sync() || !file_.Close() || !platform::RenameFile(temp_, target_)) {
      platform::RemoveFile(temp_);
      throw WriteFailure{};
    }
  }

  uint8_t* record() { return record_.data(); }

 private:
  // Under the database lock: fixes block i of the map's megabyte when the
  // pass takes it, copies it into the record and clears its flag. Answers
  // whether it was taken.
  bool CopyBlock(BlockHandle& map, uint32_t i, bool every) {
    DatabaseLock lock(1);
    // The flag is tested under the same lock hold that copies the block and clears it, so a flag
    // set after that stays for a later pass.
    if (!every && *ModifiedFlag(map.buffer, i) == 0) return false;
    BlockHandle h;
    h.databaseIndex = map.databaseIndex;
    h.blockNumber = map.blockNumber + i;
    // Covers the stretch between fixing and unfixing: an exception there releases the block as
    // unchanged. Reset hands the release back to the plain call below.
    ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Unchanged);
    FixBlockHandle(h);
    guard.Hold(&h, 1);
    EncodeBackupRecordHead(record(), h.databaseIndex, h.blockNumber);
    std::memcpy(record() + bl::kRecordImageOffset, h.buffer, kBlockSize);
    guard.Reset();
    UnfixBlocks(&h, 1);
    // A block changed in the cache has no word yet; every image in the file
    // carries one, so that a restore can check each before it writes any.
    SetBlockCrc(record() + bl::kRecordImageOffset, h.blockNumber);
    Clear(map, i);
    return true;
  }

  void Clear(BlockHandle& map, uint32_t i) {
    uint8_t* flag = ModifiedFlag(map.buffer, i);
    // With keepFlags_ set the flags stay, so the later passes copy the same flagged blocks of a
    // read-only database again.
    if (*flag == 0 || keepFlags_) return;
    // Recorded before the flag is cleared: if the list cannot grow, the exception leaves the flag
    // still set and nothing is lost.
    cleared_.push_back({map.databaseIndex, map.blockNumber + i});
    *flag = 0;
  }

  Options options_;
  // Only a reference is held, so the caller's report function has to outlive the writer.
  const BackupReport& report_;
  std::string target_, temp_;
  platform::File file_;
  z_stream zs_{};
  bool zInit_ = false;
  uint32_t crc_ = 0;
  // Counts copied blocks over all databases and passes, without the maps; the test hook receives
  // it.
  uint64_t copied_ = 0;
  bool keepFlags_ = false;
  // One buffer serves blocks, maps and the end record in turn, so each record must be deflated
  // before the next is built.
  std::vector<uint8_t> record_ = std::vector<uint8_t>(bl::kRecordSize);
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kOutputBufferSize);
  std::vector<ClearedFlag> cleared_;

 public:
  uint32_t crc() const { return crc_; }
};

}  // namespace

namespace backup_testing {
void SetBlockHook(BlockHook hook, void* context) {
  gBlockHookContext = context;
  gBlockHook.store(hook);
}
}  // namespace backup_testing

// Checks everything that needs no file first, then writes header, entries, passes and trailer into
// a temporary file and publishes it last. Expected failures come back as a status; a break or
// other exception is passed on after the cleanup.
BackupOutcome BackupDatabases(std::string_view optionText, std::string_view fileText, std::string_view databases,
                              const BackupReport& report) {
  Options options;
  // A bad option returns before the writer exists, so it is not reported as a line.
  if (const int32_t s = ParseOptions(optionText, &options); s != kBackupDone) return {s, {}};
  Writer w(options, report);
  const std::string file(fileText);
  if (const int32_t s = CheckFileName(fileText); s != kBackupDone) {
    w.Report("Invalid file name " + file);
    return {s, {}};
  }

  // The selection: every piece checked before anything is touched.
  const DatabaseTable* table = GetDatabaseTable();
  std::vector<int32_t> selection;
  // An empty list selects the mounted databases and skips the others, whereas a named database
  // that is not mounted is an error.
  if (databases.empty()) {
    for (int32_t i = 0; table != nullptr && i < table->count; ++i) {
      if (table->databases[i].mounted != 0) selection.push_back(i);
    }
  } else {
    size_t start = 0;
    for (;;) {
      const size_t comma = databases.find(',', start);
      const std::string_view piece = databases.substr(start, comma == std::string_view::npos ? comma : comma - start);
      // Empty pieces are skipped: "A,,B" selects A and B, and "," selects nothing and ends in the
      // reply below.
      if (!piece.empty()) {
        const int32_t index = table != nullptr ? DatabaseNamed(*table, piece) : -1;
        if (index < 0) {
          w.Report("Database " + std::string(piece) + " does not exist.");
          return {kBackupNoDatabase, {}};
        }
        if (table->databases[index].mounted == 0) {
          w.Report("Database " + std::string(piece) + " does not mounted.");
          return {kBackupNotMounted, {}};
        }
        selection.push_back(index);
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (selection.empty()) {
    w.Report("Nothing to backup.");
    return {kBackupNothing, {}};
  }

  const auto writeFailed = [&w] {
    w.Report("Failed to write backup file.");
    return BackupOutcome{kBackupWriteFailed, {}};
  };
  // Every block the cache changed reaches the datafile first, so its
  // modified flag is set and the passes below take it.
  if (WriteDaemonRunning() && !WriteCheckpointAndWait(kFlushTimeoutMs)) return writeFailed();

  if (!MakeFolders(file)) {
    w.Report("Failed to create directory for " + file);
    return {kBackupNoDirectory, {}};
  }
  if (!w.Create(file)) {
    w.Report("Failed to create file " + file);
    return {kBackupNoFile, {}};
  }
  if (!w.InitCompressor()) {
    w.Discard();
    w.Report("Failed to create internal compressor.");
    return {kBackupNoCompressor, {}};
  }

  BackupHeaderFields header;
  header.kind = options.full ? kBackupFull : kBackupDiff;
  header.date = BackupDateText();
  // The same stamp goes into the file's header and the journal's mark, which ties the two
  // together.
  header.stamp = NewStamp();
  header.count = static_cast<uint32_t>(selection.size());
  bool finalPhase = false;
  try {
    uint8_t image[bl::kHeaderSize];
    EncodeBackupHeader(image, header);
    w.WriteRaw(image, bl::kHeaderSize);
    for (int32_t index : selection) {
      uint8_t entry[bl::kEntrySize];
      EncodeBackupEntry(entry, static_cast<uint32_t>(index), table->databases[index].name);
      w.WriteRaw(entry, bl::kEntrySize);
    }
    if (options.full) {
      w.Report("Start full backup.");
      w.CopyDatabases(selection, Pass::Full, "Full backup database ");
    }
    w.Report("Start backup modified databases.");
    // Takes what was flagged while the full pass ran, or for a differential backup what was
    // flagged before it, which leaves less for the final pass.
    w.CopyDatabases(selection, Pass::Modified, "Start backup modified database ");
    SyncJobTable();
    finalPhase = true;
    w.Report("Start finish backup phase.");
    w.CopyDatabases(selection, Pass::Final, "Finish backup ");

    std::vector<uint64_t> sizes;
    // Read after the final pass, so growth during the earlier passes is included. They are written
    // further down because they stand behind the zlib stream.
    for (int32_t index : selection) sizes.push_back(DatabaseCurrentSize(table->databases[index]));
    uint8_t mark[bl::kMarkSize];
    EncodeBackupMark(mark, header.kind, header.stamp, header.date, platform::CurrentThreadId());
    JournalAppend(mark);
    SyncJobTable();

    EncodeBackupEndRecord(w.record());
    // Z_FINISH closes the stream, so no record can follow this one.
    w.WriteDeflated(w.record(), Z_FINISH);
    for (uint64_t size : sizes) {
      uint8_t bytes[bl::kSizeWidth];
      std::memcpy(bytes, &size, sizeof size);
      w.WriteRaw(bytes, sizeof bytes);
    }
    uint8_t crc[bl::kCrcSize];
    // Taken before the write, because WriteRaw runs the CRC's own four bytes through the running
    // value as well.
    const uint32_t value = w.crc();
    std::memcpy(crc, &value, sizeof value);
    w.WriteRaw(crc, sizeof crc);
    w.ReleaseCompressor();
    w.Publish();
  } catch (const WriteFailure&) {
    if (finalPhase) SyncJobTable();
    w.Discard();
    // Without this the next differential backup would miss the blocks whose flags were cleared for
    // a file that no longer exists.
    w.PutFlagsBack();
    return writeFailed();
  } catch (...) {
    if (finalPhase) SyncJobTable();
    w.Discard();
    w.PutFlagsBack();
    // A report function that throws must not replace the exception being passed on.
    try {
      w.Report("Backup interrupted.");
    } catch (...) {
    }
    throw;
  }

  if (options.trim) {
    int32_t inTransaction = CountJobsInTransaction();
    // The job table holds no slot for the library's one job: its own
    // transaction counts through its $TLEVEL.
    const JobRecord* job = CurrentJobRecord();
    if (inTransaction == 0 && job != nullptr && job->tlevel > 0) inTransaction = 1;
    if (inTransaction != 0) {
      // The backup itself is complete, so the status is still done; only the text tells that the
      // journal was left alone.
      return {kBackupDone, ",Journal truncate ignored, " + std::to_string(inTransaction) + " processes in transaction."};
    }
    SignalJournalDaemon(kJournalTrim);
  }
  w.Report("Backup done successfully.");
  return {};
}

}  // namespace orx
