// rt_system_area.cpp - building, reading and releasing the system area, and
// loading the national collation file.
//
// Owns the one SystemArea of the VM (on the heap, reached through an atomic
// pointer) from VM creation to VM release. The area is reachable while it is
// built, so that the log (whose path and time-stamp names it holds) works
// for the failures found on the way; a build that fails forgets it again, so
// nothing half-built survives. The host's thread builds and releases; any
// thread reads.
#include "core/rt_system_area.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "core/rt_log.h"
#include "core/rt_system_messages.h"
#include "core/rt_pcre_tables.h"
#include "orvexlet.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

static_assert(kPcreTableSize == static_cast<int>(kPcreTablesLength),
              "the area holds one PCRE table area");

namespace {

constexpr uint64_t kMegabyte = 1048576;
constexpr int64_t kBufferSize = 8192;
constexpr const char kDefaultNamespace[] = "%SYS";

std::atomic<SystemArea*> gArea{nullptr};

// Copies text into a fixed field with its NUL; false (field untouched) when
// it does not fit.
template <size_t N>
bool CopyField(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// Appends one line to the log with the time stamp in front; a log that
// cannot be written is left alone (the caller's own failure is what counts).
void TryLogLine(const char* text) {
  try {
    LogMessage("%s: %s\r\n", FormatLogTime(std::time(nullptr)), text);
  } catch (...) {
  }
}

// Ends a build that cannot go on: the text is thrown, and logged when the
// area already has a log path, after the datafile's path, so that a reader
// of the log (the shell, after a failed start) learns which file failed.
[[noreturn]] __attribute__((format(printf, 2, 3))) void FailBuild(const SystemArea& area,
                                                                   const char* format, ...) {
  char text[kSystemMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string_view logPath = area.logPath;
  if (!logPath.empty()) {
    const std::string_view dataFile = logPath.substr(0, logPath.size() - (sizeof kLogFileSuffix - 1));
    TryLogLine((std::string(dataFile) + ": " + text).c_str());
  }
  throw exception(text);
}

// The machine's memory in bytes (no bound when the system cannot tell).
uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// A size setting in MB, checked: at least 1 (0 too when allowed) and no more
// than the machine's memory. Returns it in bytes.
uint64_t CheckedMegabytes(const SystemArea& area, const char* name, uint32_t megabytes,
                          bool zeroAllowed) {
  const uint64_t memory = PhysicalMemoryBytes();
  const uint64_t bytes = static_cast<uint64_t>(megabytes) * kMegabyte;
  if ((megabytes == 0 && !zeroAllowed) || bytes > memory) {
    FailBuild(area, "Setting %s=%u MB is out of range: it must be %u to %llu MB (the memory of this machine)",
              name, megabytes, zeroAllowed ? 0u : 1u,
              static_cast<unsigned long long>(memory / kMegabyte));
  }
  return bytes;
}

bool IsPermutation(const uint8_t* map) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    if (seen[map[i]]) return false;
    seen[map[i]] = true;
  }
  return true;
}

// The locale's day and month names; a name that does not fit its field
// stays empty.
void ReadLocaleNames(SystemArea& area) {
  for (int i = 0; i < 7; ++i) {
    CopyField(area.dayNames[i], platform::LocaleDayName(i, false));
    CopyField(area.shortDayNames[i], platform::LocaleDayName(i, true));
  }
  for (int i = 0; i < 12; ++i) {
    CopyField(area.monthNames[i], platform::LocaleMonthName(i, false));
    CopyField(area.shortMonthNames[i], platform::LocaleMonthName(i, true));
  }
}

// The paths derived from the datafile and the library's own file.
//
// Every file of the VM is named from the datafile's resolved path, never
// from the path as given: a relative name would put them in whatever the
// current directory is (or, as some systems do for a name without a folder,
// beside the program), and two datafiles of one file name in two folders
// would then share, and delete, each other's journal files.
void DerivePaths(SystemArea& area, const char* dataFile) {
  const platform::SplitPathResult library = platform::SplitPath(platform::ThisLibraryPath());
  const std::string libraryFolder = library.drive + library.directory;
  if (!CopyField(area.libraryFolder, libraryFolder)) {
    FailBuild(area, "The folder of the library is too long (%zu characters, at most 255): %s",
              libraryFolder.size(), libraryFolder.c_str());
  }

  const std::string data = platform::ResolvedPath(dataFile);
  if (data.empty()) {
    FailBuild(area, "Datafile path cannot be made absolute (%s): %s", SystemErrorText(errno), dataFile);
  }
  // The log and before-image paths have the same length: either both fit or
  // neither (and then there is no log path to report the failure in).
  if (data.size() > kMaxDatafilePathLength || !CopyField(area.dataFilePath, data) ||
      !CopyField(area.logPath, data + kLogFileSuffix) ||
      !CopyField(area.bijPath, data + kBijFileSuffix)) {
    FailBuild(area, "Datafile path is too long (%zu characters, at most %zu): %s", data.size(),
              kMaxDatafilePathLength, data.c_str());
  }

  // A resolved path always has a folder, so the journal directory is never
  // the library's or the current one.
  const platform::SplitPathResult parts = platform::SplitPath(data);
  std::string journalDirectory = parts.drive + parts.directory;
  if (journalDirectory.empty() || journalDirectory.back() != '/') journalDirectory += '/';
  // Both always fit: the directory is at most 251 characters and a "/", the
  // prefix is cut from a datafile path of at most 251.
  CopyField(area.journalDirectory, journalDirectory);
  CopyField(area.journalPrefix, parts.name + parts.extension + ".");
}

// The national tables: the collation file's when one is named and exists,
// else the built-in ones.
void ChooseNationalTables(SystemArea& area, const char* localeFileName) {
  area.national = BuiltinNationalTables();
  if (localeFileName == nullptr || localeFileName[0] == '\0') return;
  if (!CopyField(area.collationPath, localeFileName)) {
    FailBuild(area, "Collation file path is too long (%zu characters, at most 255): %s",
              std::strlen(localeFileName), localeFileName);
  }
  if (!platform::FileExists(area.collationPath)) return;  // no such file: built-in, silently
  if (LoadCollationFile(area, area.collationPath) == 0) {
    char text[kSystemMessageSize];
    LogSystemError(text, kMsgFileLoadFailed, area.collationPath);
    throw exception(text);
  }
}

// Copies the settings, the sizes in MB checked and turned into bytes in 64
// bits where the area keeps bytes.
void CopySettings(SystemArea& area, const VMSettings& settings) {
  const bool journalRuns = settings.JournalingEnabled != 0 && settings.ReadOnly == 0;
  CheckedMegabytes(area, "LockAreaSize", settings.LockAreaSize, false);
  CheckedMegabytes(area, "RoutineCacheSize", settings.RoutineCacheSize, false);
  const uint64_t dbCache = CheckedMegabytes(area, "DBCacheSize", settings.DBCacheSize, false);
  CheckedMegabytes(area, "JournalCache", settings.JournalCache, !journalRuns);
  const uint64_t storage = CheckedMegabytes(area, "ProcessStorage", settings.ProcessStorage, false);

  area.lockAreaSize = settings.LockAreaSize;
  area.routineCacheSize = settings.RoutineCacheSize;
  area.deviceTableSize = settings.DeviceTableSize;
  area.deviceNameSize = settings.DeviceNameSize;
  area.dbCacheSize = static_cast<int64_t>(dbCache);
  area.nullSubscripts = settings.NullSubscripts;
  area.transactLevelLimit = settings.TransactLevelLimit;
  area.trapOnEof = settings.TrapOnEof;
  area.frameCount = settings.FrameCount;
  area.journalCache = settings.JournalCache;
  area.processStorage = storage;
}

// Every step of a first build; throws with the area still published (the
// caller forgets it).
void BuildSystemArea(SystemArea& area, const VMSettings& settings) {
  SetSystemDefaults(area);
  if (settings.DataFile == nullptr || settings.DataFile[0] == '\0') {
    FailBuild(area, "No datafile is given in the settings (DataFile is %s)",
              settings.DataFile == nullptr ? "null" : "empty");
  }
  DerivePaths(area, settings.DataFile);
  ReadLocaleNames(area);
  ChooseNationalTables(area, settings.LocaleFileName);
  CopySettings(area, settings);

  area.defaultNamespaceLength = static_cast<uint16_t>(sizeof kDefaultNamespace - 1);
  std::memcpy(area.defaultNamespace, kDefaultNamespace, sizeof kDefaultNamespace);
  area.bufferCount = area.dbCacheSize / kBufferSize;
  CompleteNationalTables(area.national);
  BuildPcreTables(area.pcreTables, area.national);

  const int64_t frequency = platform::PerformanceFrequency();
  if (frequency > 0) {
    area.perfFrequency = frequency;
    area.perfCounterAtStart = platform::PerformanceCounter();
  } else {
    area.perfFrequency = 1;
    area.perfCounterAtStart = 0;
  }
}

}  // namespace

SystemArea* GetSystemArea(const VMSettings* settings) {
  SystemSharedMutex();  // exists from the first use of the area on
  SystemArea* current = gArea.load(std::memory_order_acquire);
  if (settings == nullptr || current != nullptr) return current;

  std::unique_ptr<SystemArea> area = std::make_unique<SystemArea>();
  gArea.store(area.get(), std::memory_order_release);
  try {
    BuildSystemArea(*area, *settings);
  } catch (...) {
    gArea.store(nullptr, std::memory_order_release);
    throw;
  }
  InstallNationalTables(area->national);
  InstallPcreTables(area->pcreTables);
  return area.release();
}

void ReleaseSystemArea() {
  SystemArea* area = gArea.exchange(nullptr, std::memory_order_acq_rel);
  // The tables in force point into the area: put the built-in ones back
  // before it goes.
  InstallBuiltinNationalTables();
  InstallPcreTables(nullptr);
  delete area;
}

void SetSystemDefaults(SystemArea& area) {
  area.collationPath[0] = '\0';
  area.currentJournal[0] = '\0';
  area.journalSizeLimit = 1024;
  area.logSizeLimit = 100000;
  area.nullSubscripts = 0;
  area.stampSeconds = 0;
  area.stampSequence = 0;
  area.lockAreaSize = 1;
  area.routineCacheSize = 1;
  area.deviceTableSize = 16;
  area.deviceNameSize = 400;
  area.dbCacheSize = static_cast<int64_t>(20 * kMegabyte);
  area.transactLevelLimit = 255;
  area.trapOnEof = 1;
  area.frameCount = 1024;
  area.journalCache = 4;
  area.processStorage = 8 * kMegabyte;  // the default setting; replaced by the VM's own
}

int LoadCollationFile(SystemArea& area, const char* path) {
  uint8_t bytes[kCollationFileSize];
  bool loaded = false;
  if (path != nullptr) {
    platform::File file;
    loaded = file.Open(path, platform::OpenMode::kRead) && file.Size() == kCollationFileSize &&
             file.ReadAt(0, bytes, sizeof bytes) == kCollationFileSize &&
             IsPermutation(bytes);  // two codes with one sort position would share keys
  }
  if (loaded) {
    area.national = NationalTablesFromFile(bytes);
    return 1;
  }
  area.national = BuiltinNationalTables();
  LogMessage("%s: Failed to load file '%s' as collation definition, will be used default collation.\r\n",
             FormatLogTime(std::time(nullptr)), path != nullptr ? path : "");
  return 0;
}

void ClearPauseFlag() {
  if (SystemArea* area = gArea.load(std::memory_order_acquire)) {
    area->pauseFlag.store(0, std::memory_order_release);
  }
}

std::mutex& SystemSharedMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace orx
