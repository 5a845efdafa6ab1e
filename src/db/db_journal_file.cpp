// db_journal_file.cpp - journal files: their names, their headers, and the
// journal daemon's file actions (open, switch, trim, close, delete).
// Contracts in db_journal.h.
//
// The chain. Journal files lie in the journal directory, named prefix +
// "YYYY-MM-DD.NNN" (local date, sequence of the day). Each header names its
// predecessor and successor (file names, no folder); the current file, the
// one the daemon appends to, has no successor:
//
//   first (pred "")  <->  ...  <->  current (succ "")
//
// States of the daemon's side, and what moves between them:
//
//   no current file --OpenJournalFile / SwitchJournalFile--> current file open
//   current file open --SwitchJournalFile--> new current file (old one names
//       it as successor, it names the old one as predecessor)
//   current file open --CloseJournalFile--> closed, current path kept
//   a failed open or switch --> no current file (the path as the action left
//       it), until the next open, switch or truncate succeeds
//
// Invariants:
//   - the current path (SystemArea.currentJournal) is read and written only
//     under spin lock 6, and it names the file the daemon has open whenever
//     one is open;
//   - the daemon's open file is the thread_local ThreadJournalFile(); its
//     descriptor is copied into the ThreadContext after every open and close;
//   - names taken from headers are followed only through JournalChain (journal
//     names of this prefix, never one met before), and lengths read back from
//     files only through JournalFileWalker, so damaged or planted files end a
//     walk instead of leading out of the directory, looping or reading beyond
//     a record.
//
// Lock order: spin lock 6, then the shared process mutex (SystemSharedMutex);
// SwitchJournalFile waits for the mutex while lock 6 may be held (the flush
// switches under it), so no thread may wait for lock 6 while it holds the
// mutex.
//
// The daemon's actions run on the journal daemon thread (tests: one thread
// playing the daemon). The name functions and the deletes run on any thread.
// "Write-through" opens of the design are plain read-write opens here: the
// writes that must reach the device before something else happens (the trim
// copies, before their originals are deleted) are followed by File::Sync.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "core/rt_dev_con.h"
#include "core/rt_stamp.h"
#include "platform/files.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

namespace jfl = journal_file_layout;
namespace jl = journal_layout;
using journal_internal::FileNamePart;
using journal_internal::JournalChain;
using journal_internal::JournalFileWalker;
using journal_internal::JournalHeaderFields;
using journal_internal::NoteThreadJournalFiles;
using journal_internal::ThreadJournalFile;

// Journal file names: prefix + "????-??-??.???*". Written in pieces so that
// no "??" run of the literal is taken for a trigraph.
constexpr const char* kJournalPattern = "????" "-??" "-??" ".???*";
// Trim copies: the journal file's path + ".tr"; found with prefix + "*.tr".
constexpr std::string_view kTrimSuffix = ".tr";
constexpr const char* kTrimPattern = "*.tr";
// Trim copies are written in pieces of this many bytes.
constexpr size_t kTrimCopyPiece = 8192;
// Where the parts of "YYYY-MM-DD.NNN" start after the prefix.
constexpr size_t kYearAt = 0, kMonthAt = 5, kDayAt = 8, kSequenceAt = 11;
// A sequence read back from a name saturates here, so that adding one to
// the largest cannot wrap.
constexpr uint64_t kSequenceCeiling = 1000000000000000000ull;

// The date SetJournalDate put in place of the clock, year * 10000 + month *
// 100 + day; 0 while the clock is used.
std::atomic<int64_t> gJournalDate{0};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The leading decimal digits of text, at most `width` characters, in
// wrapping 32-bit arithmetic (a name's parts are ranked as 32-bit numbers);
// 0 when it starts with no digit.
uint32_t LeadingNumber(std::string_view text, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < text.size() && i < width && IsDigit(text[i]); ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  return value;
}

// The rank of a journal file name's part after the prefix ("YYYY-MM-DD.NNN",
// as the pattern guarantees its length and separators): ((year * 16 +
// month) * 32 + day) * 1000 + sequence, as a signed 32-bit number.
int32_t JournalNameRank(std::string_view rest) {
  const uint32_t year = LeadingNumber(rest.substr(kYearAt), 4);
  const uint32_t month = LeadingNumber(rest.substr(kMonthAt), 2);
  const uint32_t day = LeadingNumber(rest.substr(kDayAt), 2);
  const uint32_t sequence = LeadingNumber(rest.substr(kSequenceAt), rest.size());
  return static_cast<int32_t>(((year * 16u + month) * 32u + day) * 1000u + sequence);
}

// The sequence a name ends in: the decimal number after its last dot, 0 when
// that text is not a number.
uint64_t TrailingSequence(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return 0;
  uint64_t value = 0;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (!IsDigit(name[i])) return 0;
    value = std::min(value * 10 + static_cast<uint64_t>(name[i] - '0'), kSequenceCeiling);
  }
  return value;
}

// The names of the journal directory matching prefix + pattern; none when
// there is no journal directory or it cannot be read.
std::vector<std::string> ListJournalDirectory(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  if (!directory.empty()) platform::ListDirectory(directory, pattern, &names);
  return names;
}

const char* LogTime() { return FormatLogTime(std::time(nullptr)); }

[[noreturn]] void FatalSystemMessage(int message) {
  char text[1024];
  LogSystemError(text, message);
  throw exception(text);
}

// Opens a file as the daemon's current file; false with errno when the open
// fails (there is then no current file).
bool OpenCurrentFile(const std::string& path, platform::OpenMode mode) {
  const bool opened = ThreadJournalFile().OpenNoWiderThan(path, mode, DataFilePermissions());
  const int error = errno;
  NoteThreadJournalFiles();
  errno = error;
  return opened;
}

void LogOpenFailure(const std::string& path, int error) {
  LogMessage("%s: Failed to open file %s, reason: %s\r\n", LogTime(), path.c_str(), SystemErrorText(error));
}

// Copies the bytes [from, end) of source to target at `at`, in pieces of
// kTrimCopyPiece bytes; false when a read comes short or a write fails.
bool CopyFileBytes(platform::File& source, int64_t from, int64_t end, platform::File& target, int64_t at) {
  uint8_t piece[kTrimCopyPiece];
  while (from < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - from, kTrimCopyPiece));
    if (source.ReadAt(from, piece, n) != static_cast<int64_t>(n)) return false;
    if (target.WriteAt(at, piece, n) != static_cast<int64_t>(n)) return false;
    from += static_cast<int64_t>(n);
    at += static_cast<int64_t>(n);
  }
  return true;
}

// Deletes the signed journal files of the directory (the journal pattern);
// with keepTrimCopies the ".tr" copies are left alone.
void DeleteSignedJournalFiles(bool keepTrimCopies) {
  const std::string directory = JournalDirectory();
  for (const std::string& name : ListJournalDirectory(directory, JournalPrefix() + kJournalPattern)) {
    const bool trimCopy = EndsWith(name, kTrimSuffix);
    if (keepTrimCopies && trimCopy) continue;
    // The pattern's trailing wildcard also matches the journals of a
    // datafile whose own name looks like one of ours ("data" and
    // "data.2024-01-01.001"): only this datafile's chain names go.
    if (!IsJournalChainName(trimCopy ? std::string_view(name).substr(0, name.size() - kTrimSuffix.size())
                                     : std::string_view(name)))
      continue;
    const std::string path = directory + name;
    if (journal_internal::IsSignedJournalFile(path)) platform::RemoveFile(path);
  }
}

// What the backward search of one file for its last marker found.
struct MarkerSearch {
  bool found = false;
  int64_t after = 0;  // the position just behind the marker's length copy
};

// Walks a file's records back from its end for the last type-14 record. A
// damaged length or a failed read ends the search without a marker: the
// records before that point cannot be reached, so the file is kept whole,
// which never loses a record written after the real last marker. While
// *markPending is set, markers are passed over until a backup mark (type
// 15) has been met, which clears it: the cut then lies before that mark.
MarkerSearch FindLastMarker(JournalFileWalker& walker, bool* markPending) {
  MarkerSearch search;
  for (;;) {
    if (walker.Previous() != JournalFileWalker::kRecord) return search;
    if (walker.recordType() == kJournalBackupMark) *markPending = false;
    if (walker.recordType() == kJournalMarker && !*markPending) {
      search.found = true;
      search.after = walker.position() + walker.recordLength() + jl::kFrameTrailer;
      return search;
    }
  }
}

// The trim copy of a file holding the marker: its header with the
// predecessor cleared (it becomes the first file of the chain), then every
// byte after the marker. False when the copy cannot be made whole.
bool WriteTrimmedCopy(JournalFileWalker& walker, int64_t after, const std::string& copyPath) {
  uint8_t header[jfl::kHeaderSize];
  if (walker.file().ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) return false;
  std::memset(header + jfl::kPredecessorOffset, 0, jfl::kNameField);
  platform::File copy;
  if (!copy.OpenNoWiderThan(copyPath, platform::OpenMode::kCreateNew, DataFilePermissions())) return false;
  return copy.WriteAt(0, header, sizeof header) == static_cast<int64_t>(sizeof header) &&
         CopyFileBytes(walker.file(), after, walker.size(), copy, jfl::kHeaderSize) && copy.Sync() &&
         copy.Close();
}

// The trim copy of a file without a marker: all of it, replacing an old copy.
bool WriteWholeCopy(JournalFileWalker& walker, const std::string& copyPath) {
  platform::File copy;
  if (!copy.OpenNoWiderThan(copyPath, platform::OpenMode::kCreateOrTruncate, DataFilePermissions())) return false;
  return CopyFileBytes(walker.file(), 0, walker.size(), copy, 0) && copy.Sync() && copy.Close();
}

}  // namespace

std::string JournalDirectory() {
  const SystemArea* area = GetSystemArea(nullptr);
  return area == nullptr ? std::string() : std::string(area->journalDirectory);
}

std::string JournalPrefix() {
  const SystemArea* area = GetSystemArea(nullptr);
  return area == nullptr ? std::string() : std::string(area->journalPrefix);
}

std::string CurrentJournalPath() {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr) return std::string();
  SpinLockGuard guard(kMutexJournalFile);
  return std::string(area->currentJournal, strnlen(area->currentJournal, sizeof area->currentJournal));
}

void SetCurrentJournalPath(const std::string& path) {
  SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr) return;
  SpinLockGuard guard(kMutexJournalFile);
  // Every path set here is journal directory + prefix + date and sequence,
  // which kJournalPathSize holds; the cut only keeps the field terminated.
  const size_t n = std::min(path.size(), sizeof area->currentJournal - 1);
  std::memcpy(area->currentJournal, path.data(), n);
  area->currentJournal[n] = '\0';
}

std::string FindLastJournalFile(bool withHeader) {
  const std::string directory = JournalDirectory();
  const std::string prefix = JournalPrefix();
  std::string last;
  int32_t lastRank = 0;
  for (const std::string& name : ListJournalDirectory(directory, prefix + kJournalPattern)) {
    // A trim copy matches the pattern too, but is never a file of the chain.
    if (EndsWith(name, kTrimSuffix)) continue;
    const int32_t rank = JournalNameRank(std::string_view(name).substr(prefix.size()));
    if (!last.empty() && rank <= lastRank) continue;
    if (withHeader && !journal_internal::IsSignedJournalFile(directory + name, false)) continue;
    last = name;
    lastRank = rank;
  }
  return last;
}

std::string NextJournalFileName() {
  const std::string directory = JournalDirectory();
  if (directory.empty()) return std::string();
  const std::string prefix = JournalPrefix();
  int year, month, day;
  if (const int64_t date = gJournalDate.load(std::memory_order_relaxed); date != 0) {
    year = static_cast<int>(date / 10000);
    month = static_cast<int>(date / 100 % 100);
    day = static_cast<int>(date % 100);
  } else {
    const platform::CalendarTime now = platform::NowLocal();
    year = now.year;
    month = now.month;
    day = now.day;
  }
  char today[32];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", year, month, day);
  uint64_t largest = 0;
  for (const std::string& name : ListJournalDirectory(directory, prefix + today + ".*"))
    largest = std::max(largest, TrailingSequence(name));
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "%03llu", static_cast<unsigned long long>(largest + 1));
  return directory + prefix + today + "." + sequence;
}

void WriteJournalHeader(const uint8_t* header) {
  platform::File& file = ThreadJournalFile();
  if (file.WriteAt(0, header, jfl::kHeaderSize) != static_cast<int64_t>(jfl::kHeaderSize))
    FatalSystemMessage(kMsgJournalHeaderWrite);
  file.Seek(0, SEEK_END);
}

void SetJournalSuccessor(const std::string& newPath) {
  uint8_t header[jfl::kHeaderSize];
  if (ThreadJournalFile().ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header))
    FatalSystemMessage(kMsgJournalHeaderRead);
  const std::string_view name = FileNamePart(newPath);
  uint8_t* field = header + jfl::kSuccessorOffset;
  std::memset(field, 0, jfl::kNameField);
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), jfl::kNameField - 1));
  WriteJournalHeader(header);
}

void SwitchJournalFile() {
  if (JournalDirectory().empty()) return;
  // Lock 6 for the whole switch: readers of the current path never see the
  // new path before its file has a header, nor the old one after its
  // successor was named.
  SpinLockGuard fileLock(kMutexJournalFile);
  const std::string oldPath = CurrentJournalPath();
  std::string newPath;
  {
    const journal_internal::SharedMutexHold hold;
    newPath = NextJournalFileName();
  }
  platform::File& file = ThreadJournalFile();
  if (!oldPath.empty() && file.IsOpen()) SetJournalSuccessor(newPath);
  CloseJournalFile();

  int error = 0;
  if (!CreateDirectories(newPath, &error)) {
    LogMessage("%s: Failed to create directories for %s, reason: %s\r\n", LogTime(), newPath.c_str(),
               SystemErrorText(error));
    return;
  }
  if (!OpenCurrentFile(newPath, platform::OpenMode::kCreateNew)) {
    error = errno;
    LogMessage("%s: Failed to switch journal to %s, reason: %s\r\n", LogTime(), newPath.c_str(),
               SystemErrorText(error));
    return;
  }
  uint8_t header[jfl::kHeaderSize];
  journal_internal::EncodeJournalHeader(header, FileNamePart(oldPath), "", NewStamp());
  WriteJournalHeader(header);
  SetCurrentJournalPath(newPath);
}

void OpenJournalFile() {
  const std::string directory = JournalDirectory();
  if (directory.empty()) return;
  SpinLockGuard fileLock(kMutexJournalFile);
  std::string name = FindLastJournalFile();
  if (name.empty()) name = std::string(FileNamePart(NextJournalFileName()));
  CloseJournalFile();
  const std::string path = directory + name;
  SetCurrentJournalPath(path);

  const bool existed = platform::FileExists(path);
  if (!OpenCurrentFile(path, existed ? platform::OpenMode::kReadWrite : platform::OpenMode::kCreateNew)) {
    LogOpenFailure(path, errno);
    return;
  }
  // A file without even the header is one whose creation was cut short: it
  // gets the header a new file gets.
  if (!existed || ThreadJournalFile().Size() == 0) {
    uint8_t header[jfl::kHeaderSize];
    journal_internal::EncodeJournalHeader(header, "", "", NewStamp());
    WriteJournalHeader(header);
  }

  // Follow the successors to the end of the chain (the newest name need not
  // be the newest file when dates went backwards). The current path follows
  // the open file, so that it always names the file being written.
  JournalChain chain;
  chain.Start(name);
  for (;;) {
    uint8_t fields[jfl::kFieldsSize];
    if (ThreadJournalFile().ReadAt(0, fields, sizeof fields) != static_cast<int64_t>(sizeof fields))
      FatalSystemMessage(kMsgJournalHeaderRead);
    const JournalHeaderFields header = journal_internal::DecodeJournalHeader(fields);
    if (header.successor.empty()) return;
    const std::string next = chain.Follow(header.successor);
    if (next.empty()) {
      // A name that is no journal file of this chain, or one met before: the
      // chain ends here, and this file, now the current one, names no
      // successor.
      SetJournalSuccessor(std::string());
      return;
    }
    platform::File successor;
    if (!successor.Open(next, platform::OpenMode::kReadWrite)) {
      const int error = errno;
      CloseJournalFile();
      LogOpenFailure(next, error);
      return;
    }
    ThreadJournalFile() = std::move(successor);
    NoteThreadJournalFiles();
    SetCurrentJournalPath(next);
  }
}

void CloseJournalFile() noexcept {
  platform::File& file = ThreadJournalFile();
  // Committing jobs write their records without a sync; a file leaves the
  // daemon's hands only with them on disk.
  if (file.IsOpen()) {
    file.Sync();
    file.Close();
  }
  NoteThreadJournalFiles();
}

void TrimJournal() {
  const std::string directory = JournalDirectory();
  if (directory.empty()) return;
  SpinLockGuard fileLock(kMutexJournalFile);
  CloseJournalFile();

  // Newest first: files without a marker are copied whole, the file with the
  // last marker keeps only what follows it; older files are not copied. The
  // walk ends, as the readers' walks do, at a file that cannot be opened or
  // whose header cannot be read, and at a predecessor name that is empty, no
  // journal name, or met before: files past that point are out of every
  // reader's reach.
  std::string path = CurrentJournalPath();
  JournalChain chain;
  chain.Start(FileNamePart(path));
  // Without a current file to start from (a failed switch or open left
  // none, or it cannot be opened) nothing is copied, and deleting would lose
  // the whole journal: every file stays.
  bool copiesComplete = false;
  // A restore replays from the newest backup's mark: the cut must not pass
  // it (the daemon flushed the buffer first, so the mark is in the files).
  bool markPending = journal_internal::BackupMarkAppended();
  JournalFileWalker walker;
  while (!path.empty() && walker.Open(path, true)) {
    copiesComplete = true;
    const std::string copyPath = path + std::string(kTrimSuffix);
    const MarkerSearch marker = FindLastMarker(walker, &markPending);
    if (marker.found) {
      copiesComplete = WriteTrimmedCopy(walker, marker.after, copyPath);
      break;
    }
    if (!WriteWholeCopy(walker, copyPath)) {
      copiesComplete = false;
      break;
    }
    JournalHeaderFields header;
    if (!walker.ReadHeader(&header)) break;
    walker.Close();
    path = chain.Follow(header.predecessor);
  }
  walker.Close();

  if (copiesComplete) {
    DeleteSignedJournalFiles(true);
    for (const std::string& name : ListJournalDirectory(directory, JournalPrefix() + kTrimPattern)) {
      const std::string copy = directory + name;
      const std::string original = copy.substr(0, copy.size() - kTrimSuffix.size());
      std::rename(copy.c_str(), original.c_str());
    }
  } else {
    // A copy could not be written whole (a full disk, an old copy in the
    // way): every journal file stays as it is rather than be replaced by an
    // incomplete copy.
    DeleteTrFiles();
  }
  OpenJournalFile();
}

void DeleteJournalFiles() { DeleteSignedJournalFiles(false); }

void DeleteTrFiles() {
  const std::string directory = JournalDirectory();
  for (const std::string& name : ListJournalDirectory(directory, JournalPrefix() + kTrimPattern))
    platform::RemoveFile(directory + name);
}

namespace db_journal_testing {

void SetJournalDate(int year, int month, int day) {
  gJournalDate.store(year <= 0 ? 0 : int64_t{year} * 10000 + month * 100 + day, std::memory_order_relaxed);
}

}  // namespace db_journal_testing

}  // namespace orx
