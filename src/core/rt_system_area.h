// rt_system_area.h - the system area: what the VM derives from its settings.
//
// One record per VM, built from the host's VMSettings when the VM is created
// and torn down when it is released, so that a second VM in the same process
// starts from its own settings and paths. Nearly every part of the library
// reads it: file paths derived from the datafile, cache and table sizes, the
// locale's day and month names, the national collation tables (installed as
// the tables in force, rt_national.h), the PCRE character tables (installed
// as the tables in force, func/rt_pcre_tables.h), the default namespace, the
// stamp generator and the engine's flags.
//
// Invariants once built:
//   - the datafile path they derive from is its resolved form (absolute,
//     symbolic links resolved where the file exists), so every file of the
//     VM lies in the datafile's real folder, whatever the current directory
//     or the spelling of the path: logPath and bijPath are that path with
//     ".log" and ".bij", journalDirectory is its folder (ending with "/"),
//     journalPrefix its file name and extension followed by ".";
//   - the weight map is a permutation of 0..255 (a national file whose sort
//     table is not one is refused) and inverse is its inverse;
//   - every size in MB was checked against the machine's memory and the byte
//     counts were computed in 64 bits.
// A failed build leaves no area behind and the built-in tables in force.
//
// Built on the host's thread before any daemon starts; afterwards its fields
// are read without locks. The flags written later are atomics; the stamp
// generator is guarded by spin lock 9. Release happens on the host's thread
// after every daemon has stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/rt_national.h"

struct VMSettings;

namespace orx {

inline constexpr int kPcreTableSize = 1088;
inline constexpr int kNameFieldSize = 40;       // full day and month names, NUL included
inline constexpr int kShortNameFieldSize = 10;  // abbreviated names, NUL included
// The current journal path is a full path: the journal directory (up to 259
// characters), the prefix (up to 255), then "YYYY-MM-DD." and the sequence of
// the day, with room to spare, NUL included.
inline constexpr int kJournalPathSize = 560;
// The longest resolved datafile path: ".log" and ".bij" must still fit the
// 255 characters of their fields.
inline constexpr size_t kMaxDatafilePathLength = 251;
// What the log and before-image paths add to the datafile's path.
inline constexpr char kLogFileSuffix[] = ".log";
inline constexpr char kBijFileSuffix[] = ".bij";

struct SystemArea {
  char libraryFolder[256] = {};     // directory of the library's own file
  char dataFilePath[256] = {};      // the resolved datafile path
  char logPath[256] = {};           // resolved datafile path + ".log"
  char bijPath[256] = {};           // resolved datafile path + ".bij"
  uint32_t logSizeLimit = 100000;   // bytes
  uint32_t deviceTableSize = 16;    // device slots
  uint32_t deviceNameSize = 400;    // bytes of a device name and its parameters
  uint64_t processStorage = 8388608;  // bytes of the job's storage heap (8 MB)
  uint32_t routineCacheSize = 1;    // MB
  int64_t lockAreaSize = 1;         // MB
  char collationPath[256] = {};     // copy of LocaleFileName; empty when none
  NationalTables national{};        // weight, upper, lower and inverse maps
  uint32_t frameCount = 1024;       // frames of the job's frame stack
  uint8_t pcreTables[kPcreTableSize] = {};
  uint16_t defaultNamespaceLength = 0;
  char defaultNamespace[31] = {};   // "%SYS"
  int64_t dbCacheSize = 20971520;   // bytes of the buffer cache
  int64_t bufferCount = 0;          // dbCacheSize / 8192
  char dayNames[7][kNameFieldSize] = {};  // index 0 is Sunday
  char shortDayNames[7][kShortNameFieldSize] = {};
  char monthNames[12][kNameFieldSize] = {};  // index 0 is January
  char shortMonthNames[12][kShortNameFieldSize] = {};
  uint32_t nullSubscripts = 0;
  char journalDirectory[260] = {};  // the datafile's folder; always ends with "/"
  int64_t journalCache = 4;         // MB of the journal buffer
  // Full path of the current journal file, under spin lock 6; empty at start.
  char currentJournal[kJournalPathSize] = {};
  char journalPrefix[256] = {};     // datafile name and extension, then "."
  int64_t journalSizeLimit = 1024;  // MB
  uint32_t stampSeconds = 0;        // stamp generator (spin lock 9)
  uint64_t stampSequence = 0;
  int64_t transactLevelLimit = 255;
  uint32_t trapOnEof = 1;
  std::atomic<uint32_t> jobStartFreeze{0};
  int64_t perfFrequency = 1;        // counts per second
  int64_t perfCounterAtStart = 0;   // read by $ZHOROLOG
  std::atomic<uint32_t> pauseFlag{0};         // write daemon rewriting the before-image header
  std::atomic<uint32_t> writeDaemonFailed{0};
};

// Builds the system area from the settings on the first call and returns it;
// later calls return the same area and ignore the settings. With null
// settings, returns the current area (null before the first build and after
// a release). Once built, the area's national and PCRE tables are the tables
// in force. Throws `exception`, leaving no area behind, when:
//   - DataFile is null or empty, cannot be made absolute, or its resolved
//     form is longer than kMaxDatafilePathLength (or the library's folder,
//     or LocaleFileName, does not fit its 255-character field);
//   - a size in MB is 0 or more than the machine's memory (JournalCache may
//     be 0 when no journal runs);
//   - an existing collation file cannot be loaded or is refused (system
//     message 8, logged after the failed-load line).
SystemArea* GetSystemArea(const VMSettings* settings);

// VM release: forgets the area and puts the built-in national and PCRE
// tables back in force, so that the next VM builds its own.
void ReleaseSystemArea();

// Writes the default values into an area.
void SetSystemDefaults(SystemArea& area);

// Reads the three maps of a national collation file (exactly 768 bytes:
// weight, upper-case and lower-case map) into the area's national tables,
// inverse map included: 1 when they were taken; 0 when the file cannot be
// opened, has another size, cannot be read whole, or its weight map is not a
// permutation of 0..255 - then the failed-load line is logged and the area
// gets the built-in tables. The tables in force are not touched. A log that
// cannot be written throws its own `exception` (after the tables are reset).
int LoadCollationFile(SystemArea& area, const char* path);

// Clears the pause flag (the clean-up of the engine's pause guard); does
// nothing without an area.
void ClearPauseFlag();

// The process-wide mutex that the journal code takes around a journal
// switch; it exists from the first call and for the life of the process.
std::mutex& SystemSharedMutex();

}  // namespace orx
