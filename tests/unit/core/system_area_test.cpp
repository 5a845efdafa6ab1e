// The system area: defaults, the paths derived from the datafile, the size
// settings, the national collation file, release and rebuild, the locale
// names, and the PCRE character tables built from the national case maps.
//
// Every test that builds an area releases it again (fixture), so each starts
// with no area and the built-in tables in force.
#include <gtest/gtest.h>
#include <pcre.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/rt_collate.h"
#include "core/rt_national.h"
#include "core/rt_system_area.h"
#include "core/rt_pcre_tables.h"
#include "orvexlet.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "regex_match.h"
#include "value_test_support.h"

namespace orx::test {
namespace {

using platform::testing::ReadTextFile;
using platform::testing::TempDir;
using platform::testing::WriteTextFile;

// The 64-bit type matters in 4097 * kMB: the product is 4,296,015,872, which no longer fits 32
// bits.
constexpr uint64_t kMB = 1048576;
// End of the log line about a collation file that did not load. The tests put the quoted path in
// front of it and compare the text literally, so the logged wording and this string must change
// together.
const char kFailedLoadTail[] = "as collation definition, will be used default collation.";

// The settings a host gets from GetDefaultSettingsVM, written out here so
// that the test does not depend on the embedding layer.
VMSettings DefaultSettings(const char* dataFile) {
  VMSettings s;
  // Zeroing comes first so that the members not set below have a defined value: LocaleFileName is
  // null, NullSubscripts and ReadOnly are 0.
  std::memset(&s, 0, sizeof s);
  // Just the pointer is stored, so the caller's string must outlive the settings. That is why the
  // tests keep a computed path in a named std::string and do not pass the c_str() of a temporary.
  s.DataFile = dataFile;
  s.JournalingEnabled = 1;
  s.LockAreaSize = 1;
  s.RoutineCacheSize = 1;
  s.DeviceTableSize = 16;
  s.DeviceNameSize = 400;
  // Given in megabytes: 20 here becomes 20 * 1,048,576 = 20,971,520 bytes in the area.
  // ProcessStorage below is converted the same way, while the lock area, routine cache and journal
  // cache numbers are kept as given.
  s.DBCacheSize = 20;
  s.TransactLevelLimit = 255;
  s.TrapOnEof = 1;
  s.FrameCount = 1024;
  s.JournalCache = 4;
  s.ProcessStorage = 8;
  return s;
}

// A national file: weight, upper and lower map, 256 bytes each.
struct CollationBytes {
  // The three maps stand in the order in which Bytes() writes them, 3 * 256 = 768 bytes in all.
  // The tests with 767 and 769 bytes sit on either side of this size.
  uint8_t weight[256];
  uint8_t upper[256];
  uint8_t lower[256];
  std::string Bytes() const {
    std::string out;
    // The explicit length is needed: weight[0] is 0 in NationalFile, and an append that took a C
    // string would stop there.
    out.append(reinterpret_cast<const char*>(weight), 256);
    out.append(reinterpret_cast<const char*>(upper), 256);
    out.append(reinterpret_cast<const char*>(lower), 256);
    return out;
  }
};

// The built-in maps plus the pair 0xE9/0xC9 (e acute) as lower and upper
// case, and a weight map that puts 0xE9 right after "e" (and 0xC9 after
// "E"), shifting the codes in between up by one.
CollationBytes NationalFile() {
  CollationBytes f;
  const NationalTables& b = BuiltinNationalTables();
  std::memcpy(f.upper, b.upper, 256);
  std::memcpy(f.lower, b.lower, 256);
  // Two entries are enough to make the pair. 0xC9 in the upper map and 0xE9 in the lower map keep
  // their built-in entries, which lead to themselves.
  f.upper[0xE9] = 0xC9;
  f.lower[0xC9] = 0xE9;
  // Sort order as a list of codes, then weight = position in the list.
  std::vector<int> order;
  // The pair is skipped at its own codes and put in behind "E" and "e", so each of the 256 codes
  // enters the list once. "E" keeps position 69, 0xC9 gets 70 and "F" 71; "e" lands on 102, 0xE9
  // on 103 and "f" on 104.
  for (int c = 0; c < 256; ++c) {
    if (c == 0xE9 || c == 0xC9) continue;
    order.push_back(c);
    if (c == 'E') order.push_back(0xC9);
    if (c == 'e') order.push_back(0xE9);
  }
  // This inverts the list. It has 256 entries, so the last position is 255 and fits a byte, and as
  // no code is missing, every weight is written; f starts out uninitialised and depends on that.
  for (size_t pos = 0; pos < order.size(); ++pos) f.weight[order[pos]] = static_cast<uint8_t>(pos);
  return f;
}

// Splits at the line feed, which getline removes, but leaves a carriage return in place, so that
// tests can check for it with back(). A final line feed adds no empty entry, so the size is the
// number of logged lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// "<day> <d> <month> <yyyy> <hh>:<mm>:<ss>: " at the start of a log line.
const char kStampPrefix[] = "^[A-Za-z]+ [0-9]{1,2} [A-Za-z]+ [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}: ";

// The area and the tables in force belong to the process, not to a test. GetSystemArea with
// settings builds an area if there is none and otherwise returns the present one; with null it
// just reports. ReleaseSystemArea drops the area and puts the built-in tables back.
class SystemAreaTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // Drops an area that other code in the same test program may have left. Usually there is none,
    // so a release without an area has to be harmless.
    ReleaseSystemArea();
  }
  void TearDown() override {
    // The area goes first, while tmp_ still exists: the fixture's members are destroyed after
    // TearDown has run.
    ReleaseSystemArea();
    ValueTest::TearDown();
  }

  // Builds an area and expects `exception`; returns its text.
  static std::string BuildFailure(const VMSettings& settings) {
    try {
      GetSystemArea(&settings);
    } catch (const exception& e) {
      // Callers run several failing builds in a row. If one left an area behind, the next request
      // would return it without looking at the new settings.
      EXPECT_EQ(GetSystemArea(nullptr), nullptr) << "a failed build left an area";
      return e.what();
    }
    // Reached when the build succeeds. The failure is not fatal, and the empty string makes the
    // callers' text checks fail too; the area stays until the next release.
    ADD_FAILURE() << "the build did not fail";
    return std::string();
  }

  // Compares the contents of the maps, not their addresses, so it holds whether the tables in
  // force are a copy or the built-in ones themselves.
  static void ExpectBuiltinTablesInForce() {
    const NationalTables& inUse = NationalTablesInUse();
    const NationalTables& builtin = BuiltinNationalTables();
    EXPECT_EQ(std::memcmp(inUse.weight, builtin.weight, 256), 0);
    EXPECT_EQ(std::memcmp(inUse.upper, builtin.upper, 256), 0);
    EXPECT_EQ(std::memcmp(inUse.lower, builtin.lower, 256), 0);
  }

  // GoogleTest makes a new fixture object for each test, so each gets its own TempDir and a log
  // file from one test is not counted in another.
  TempDir tmp_;
};

// ---------------------------------------------------------------------------
// Defaults and settings.

TEST_F(SystemAreaTest, SetSystemDefaultsWritesEveryDefault) {
  SystemArea area;
  // Scribble over every field the defaults own.
  std::strcpy(area.collationPath, "x");
  std::strcpy(area.currentJournal, "y");
  // Neither -7 nor 77 is the default of any field checked below, so a field that SetSystemDefaults
  // skips shows up as a mismatch.
  area.journalSizeLimit = area.lockAreaSize = area.dbCacheSize = area.transactLevelLimit = -7;
  area.journalCache = -7;
  area.logSizeLimit = area.nullSubscripts = area.stampSeconds = area.routineCacheSize = 77;
  area.deviceTableSize = area.deviceNameSize = area.trapOnEof = area.frameCount = 77;
  area.stampSequence = area.processStorage = 77;
  SetSystemDefaults(area);

  // Widening to int64_t lets one table hold fields of different integer types. Braces reject a
  // narrowing conversion, hence the casts on the unsigned 64-bit values.
  const struct {
    const char* field;
    int64_t actual;
    int64_t expected;
  } cases[] = {
      {"journalSizeLimit", area.journalSizeLimit, 1024},
      {"logSizeLimit", area.logSizeLimit, 100000},
      {"nullSubscripts", area.nullSubscripts, 0},
      {"stampSeconds", area.stampSeconds, 0},
      {"stampSequence", static_cast<int64_t>(area.stampSequence), 0},
      {"lockAreaSize", area.lockAreaSize, 1},
      {"routineCacheSize", area.routineCacheSize, 1},
      {"deviceTableSize", area.deviceTableSize, 16},
      {"deviceNameSize", area.deviceNameSize, 400},
      {"dbCacheSize", area.dbCacheSize, 20971520},
      {"transactLevelLimit", area.transactLevelLimit, 255},
      {"trapOnEof", area.trapOnEof, 1},
      {"frameCount", area.frameCount, 1024},
      {"journalCache", area.journalCache, 4},
      {"processStorage", static_cast<int64_t>(area.processStorage), 8 * 1048576},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
  EXPECT_STREQ(area.collationPath, "");
  EXPECT_STREQ(area.currentJournal, "");
}

// Asking with null must not build an area as a side effect; the other tests use this call to find
// out whether one exists.
TEST_F(SystemAreaTest, NoAreaBeforeTheFirstBuild) { EXPECT_EQ(GetSystemArea(nullptr), nullptr); }

TEST_F(SystemAreaTest, SettingsAreCopiedWithSizesInBytes) {
  const std::string data = tmp_.File("copy.dat");
  // The values set below differ from the defaults, so a setting that is not copied would show its
  // default and fail.
  VMSettings s = DefaultSettings(data.c_str());
  s.LockAreaSize = 3;
  s.RoutineCacheSize = 5;
  s.DeviceTableSize = 32;
  s.DeviceNameSize = 300;
  s.DBCacheSize = 40;
  s.NullSubscripts = 1;
  s.TransactLevelLimit = 100;
  s.TrapOnEof = 0;
  s.FrameCount = 2048;
  s.JournalCache = 6;
  s.ProcessStorage = 16;
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(GetSystemArea(nullptr), area);

  // With 40 for the database cache the area holds 41,943,040 bytes, and at 8,192 bytes a buffer
  // that makes 5,120 buffers.
  const struct {
    const char* field;
    int64_t actual;
    int64_t expected;
  } cases[] = {
      {"lockAreaSize", area->lockAreaSize, 3},
      {"routineCacheSize", area->routineCacheSize, 5},
      {"deviceTableSize", area->deviceTableSize, 32},
      {"deviceNameSize", area->deviceNameSize, 300},
      {"dbCacheSize", area->dbCacheSize, 40 * 1048576},
      {"bufferCount", area->bufferCount, 40 * 1048576 / 8192},
      {"nullSubscripts", area->nullSubscripts, 1},
      {"transactLevelLimit", area->transactLevelLimit, 100},
      {"trapOnEof", area->trapOnEof, 0},
      {"frameCount", area->frameCount, 2048},
      {"journalCache", area->journalCache, 6},
      {"processStorage", static_cast<int64_t>(area->processStorage), 16 * 1048576},
      {"journalSizeLimit", area->journalSizeLimit, 1024},
      {"logSizeLimit", area->logSizeLimit, 100000},
      {"pauseFlag", area->pauseFlag.load(), 0},
      {"writeDaemonFailed", area->writeDaemonFailed.load(), 0},
      {"perfFrequency", area->perfFrequency, 1000000000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
  // The start value differs from run to run, so the test can only ask for a positive one.
  EXPECT_GT(area->perfCounterAtStart, 0);
  EXPECT_EQ(area->defaultNamespaceLength, 4);
  // Read by its stored length, so the check does not rely on a terminating zero after the four
  // characters.
  EXPECT_EQ(std::string(area->defaultNamespace, area->defaultNamespaceLength), "%SYS");
  EXPECT_STREQ(area->currentJournal, "");
  EXPECT_STREQ(area->collationPath, "");

  // A second build request changes nothing.
  VMSettings other = DefaultSettings("/elsewhere/other.dat");
  // The later request differs in path and cache size, and both are ignored as a whole: the same
  // pointer comes back, with 40 MB and the first log path.
  other.DBCacheSize = 1;
  EXPECT_EQ(GetSystemArea(&other), area);
  EXPECT_EQ(area->dbCacheSize, 40 * 1048576);
  EXPECT_EQ(std::string(area->logPath), data + ".log");
}

TEST_F(SystemAreaTest, LargeSizesAreComputedIn64Bits) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const uint64_t memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  // The build refuses sizes that the machine cannot supply. On a small host this test would fail
  // for that reason and say nothing about the arithmetic, so it asks for one megabyte more than
  // its largest setting.
  if (memory < 4097 * kMB) GTEST_SKIP() << "the machine has less than 4 GB of memory";
  const std::string data = tmp_.File("big.dat");
  VMSettings s = DefaultSettings(data.c_str());
  s.DBCacheSize = 2048;      // 2^31 bytes: wraps a 32-bit product
  s.ProcessStorage = 4096;   // 2^32 bytes: does not fit 32 bits at all
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  // The int64_t operand keeps the expected product from overflowing int: 2,048 * 1,048,576 is
  // 2,147,483,648, one above the largest signed 32-bit value.
  EXPECT_EQ(area->dbCacheSize, int64_t{2048} * 1048576);
  // A megabyte holds 1,048,576 / 8,192 = 128 buffers, so 2,048 MB give 262,144.
  EXPECT_EQ(area->bufferCount, int64_t{2048} * 128);
  EXPECT_EQ(area->processStorage, uint64_t{4096} * 1048576);
}

TEST_F(SystemAreaTest, SizesTheMachineCannotSupplyFailTheBuild) {
  const std::string data = tmp_.File("sizes.dat");
  // Each size is tried at both ends of its range. For DBCacheSize the upper end means
  // 4,294,967,295 MB, about 4.5 * 10^15 bytes. The lambdas have different types, so std::function
  // is what lets them share an array.
  const struct {
    const char* name;
    std::function<void(VMSettings&)> set;
  } cases[] = {
      {"DBCacheSize", [](VMSettings& s) { s.DBCacheSize = 0; }},
      {"DBCacheSize", [](VMSettings& s) { s.DBCacheSize = UINT32_MAX; }},
      {"ProcessStorage", [](VMSettings& s) { s.ProcessStorage = 0; }},
      {"ProcessStorage", [](VMSettings& s) { s.ProcessStorage = UINT32_MAX; }},
      {"LockAreaSize", [](VMSettings& s) { s.LockAreaSize = 0; }},
      {"LockAreaSize", [](VMSettings& s) { s.LockAreaSize = UINT32_MAX; }},
      {"RoutineCacheSize", [](VMSettings& s) { s.RoutineCacheSize = 0; }},
      {"RoutineCacheSize", [](VMSettings& s) { s.RoutineCacheSize = UINT32_MAX; }},
      {"JournalCache", [](VMSettings& s) { s.JournalCache = 0; }},
      {"JournalCache", [](VMSettings& s) { s.JournalCache = UINT32_MAX; }},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case, so that just one setting is wrong and the message can be tied
    // to it.
    VMSettings s = DefaultSettings(data.c_str());
    c.set(s);
    const std::string text = BuildFailure(s);
    // The "=" after the name makes the match end at the full setting name. The value behind it is
    // left unchecked.
    EXPECT_NE(text.find(std::string("Setting ") + c.name + "="), std::string::npos) << text;
    EXPECT_NE(text.find("out of range"), std::string::npos) << text;
    ExpectBuiltinTablesInForce();
  }
  // The failures are logged beside the datafile, one line each.
  const std::vector<std::string> lines = Lines(ReadTextFile(data + ".log"));
  // The ten cases share one datafile, so their lines gather in one log in the order of the cases.
  // This must be an ASSERT because the loop below indexes cases by line number.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(test::RegexSearch(lines[i], kStampPrefix)) << lines[i];
    EXPECT_NE(lines[i].find(std::string("Setting ") + cases[i].name + "="), std::string::npos);
    // Log lines end in carriage return and line feed; Lines() has removed only the line feed.
    EXPECT_EQ(lines[i].back(), '\r');
  }
}

TEST_F(SystemAreaTest, NoJournalCacheIsNeededWhenNoJournalRuns) {
  const std::string data = tmp_.File("nojournal.dat");
  for (int readOnly = 0; readOnly <= 1; ++readOnly) {
    VMSettings s = DefaultSettings(data.c_str());
    // With the default settings a cache of 0 fails the build, as the test above shows. Here it
    // must pass, first with journaling off and ReadOnly 0, then with journaling on and ReadOnly 1.
    s.JournalCache = 0;
    s.ReadOnly = static_cast<uint32_t>(readOnly);
    s.JournalingEnabled = static_cast<uint32_t>(readOnly);  // one of the two stops the journal
    SystemArea* area = GetSystemArea(&s);
    ASSERT_NE(area, nullptr) << "readOnly " << readOnly;
    EXPECT_EQ(area->journalCache, 0);
    // Without this the second pass would get the first area back and its own settings would not be
    // tried.
    ReleaseSystemArea();
  }
}

// ---------------------------------------------------------------------------
// Paths.

TEST_F(SystemAreaTest, PathsOfADatafileWithADirectory) {
  // The test does not create this folder, so the build must succeed without finding it there.
  const std::string dir = tmp_.path() + "/db";
  // The journal prefix is the whole file name plus a dot. The extension stays: "two.dots.dat"
  // gives "two.dots.dat.", not "two.dots.".
  const struct {
    std::string dataFile;
    std::string prefix;
  } cases[] = {
      {dir + "/orvex.dat", "orvex.dat."},
      {dir + "/noext", "noext."},
      {dir + "/two.dots.dat", "two.dots.dat."},
  };
  for (const auto& c : cases) {
    VMSettings s = DefaultSettings(c.dataFile.c_str());
    SystemArea* area = GetSystemArea(&s);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::string(area->logPath), c.dataFile + ".log");
    EXPECT_EQ(std::string(area->bijPath), c.dataFile + ".bij");
    EXPECT_EQ(std::string(area->journalDirectory), dir + "/");
    EXPECT_EQ(std::string(area->journalPrefix), c.prefix);
    ReleaseSystemArea();
  }
}

// Every file of the VM lies in the folder of the datafile's resolved path:
// a relative name is taken against the current directory (never the
// library's folder), and a symbolic link leads to the real file's folder.
TEST_F(SystemAreaTest, PathsOfARelativeOrLinkedDatafileLieInItsRealFolder) {
  const std::string real = tmp_.path() + "/real";
  const std::string links = tmp_.path() + "/links";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(links.c_str(), 0700), 0);
  // The link's target has to exist for the link to resolve to a real file. The plain.dat names
  // below have no file behind them and must resolve all the same.
  WriteTextFile(real + "/linked.dat", "");
  ASSERT_EQ(::symlink((real + "/linked.dat").c_str(), (links + "/alias.dat").c_str()), 0);
  // The current directory belongs to the process. It is saved here and put back after the loop, so
  // that later tests do not run inside a temporary folder.
  const std::string saved = platform::CurrentDirectory();
  ASSERT_EQ(::chdir(links.c_str()), 0);
  // From the links folder, "../real/./x/../plain.dat" goes up and into real, drops the dot, and
  // cancels x against the ".." although no folder x exists, which leaves real/plain.dat. For
  // alias.dat the files take the target's name as well as its folder: the journal prefix is
  // "linked.dat.".
  const struct {
    const char* given;
    std::string dataFile;  // the resolved path the files are named after
  } cases[] = {
      {"plain.dat", links + "/plain.dat"},
      {"../real/./x/../plain.dat", real + "/plain.dat"},
      {"alias.dat", real + "/linked.dat"},
      {"../links/alias.dat", real + "/linked.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    VMSettings s = DefaultSettings(c.given);
    SystemArea* area = GetSystemArea(&s);
    ASSERT_NE(area, nullptr);
    // Splits the expected path after its last slash: the folder keeps the slash, and the rest plus
    // a dot is the journal prefix.
    const size_t slash = c.dataFile.rfind('/');
    EXPECT_EQ(std::string(area->logPath), c.dataFile + ".log");
    EXPECT_EQ(std::string(area->bijPath), c.dataFile + ".bij");
    EXPECT_EQ(std::string(area->journalDirectory), c.dataFile.substr(0, slash + 1));
    EXPECT_EQ(std::string(area->journalPrefix), c.dataFile.substr(slash + 1) + ".");
    ReleaseSystemArea();
  }
  ASSERT_EQ(::chdir(saved.c_str()), 0);

  // The library's folder is still recorded, for $VIEW, and is not where the
  // files of a datafile named without a folder go.
  VMSettings s = DefaultSettings("plain.dat");
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  const std::string library = platform::ThisLibraryPath();
  EXPECT_EQ(std::string(area->libraryFolder), library.substr(0, library.rfind('/') + 1));
  // The relative name was resolved when the build ran, after the directory had been put back, so
  // the folder is the saved one and not the links folder.
  EXPECT_EQ(std::string(area->journalDirectory), saved + "/");
}

TEST_F(SystemAreaTest, MissingOrOverlongPathsFailTheBuild) {
  VMSettings s = DefaultSettings(nullptr);
  EXPECT_NE(BuildFailure(s).find("DataFile is null"), std::string::npos);
  // The same settings can be used again because the failed build left no area behind.
  s.DataFile = "";
  EXPECT_NE(BuildFailure(s).find("DataFile is empty"), std::string::npos);

  // 251 characters take ".log" into a 255-character field; 252 do not.
  const std::string base = tmp_.path() + "/";
  // 251 plus the four characters of ".log" is 255. The subtraction is unsigned, so the temporary
  // path must be shorter than 251 characters for the fill count to make sense.
  const std::string fits = base + std::string(251 - base.size(), 'a');
  const std::string tooLong = fits + "b";
  s.DataFile = tooLong.c_str();
  const std::string text = BuildFailure(s);
  EXPECT_NE(text.find("Datafile path is too long (252 characters"), std::string::npos) << text;

  s.DataFile = fits.c_str();
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::string(area->logPath), fits + ".log");
  // The next check expects a failing build, and with an area still present GetSystemArea would
  // return that one and not fail.
  ReleaseSystemArea();

  const std::string longCollation = base + std::string(300, 'c');
  s.LocaleFileName = longCollation.c_str();
  // The datafile path is the fitting one here, so the collation path alone is at fault. A path
  // that is too long fails the build, whereas a file that is merely missing leaves the built-in
  // tables in use.
  EXPECT_NE(BuildFailure(s).find("Collation file path is too long (" +
                                 std::to_string(longCollation.size()) + " characters"),
            std::string::npos);
}

TEST_F(SystemAreaTest, ReleaseThenASecondBuildTakesTheSecondDatafile) {
  const std::string first = tmp_.File("first.dat");
  const std::string second = tmp_.path() + "/other/second.dat";
  const std::string collation = tmp_.File("national.col");
  WriteTextFile(collation, NationalFile().Bytes());

  VMSettings s1 = DefaultSettings(first.c_str());
  s1.LocaleFileName = collation.c_str();
  s1.DBCacheSize = 30;
  SystemArea* area1 = GetSystemArea(&s1);
  ASSERT_NE(area1, nullptr);
  // An address comparison: patterns are to be compiled with the tables stored in the area itself.
  // After the release area1 must no longer be read.
  EXPECT_EQ(PcreTablesInUse(), area1->pcreTables);
  EXPECT_EQ(NationalTablesInUse().upper[0xE9], 0xC9);

  ReleaseSystemArea();
  EXPECT_EQ(GetSystemArea(nullptr), nullptr);
  ExpectBuiltinTablesInForce();
  EXPECT_EQ(NationalTablesInUse().upper[0xE9], 0xE9);

  VMSettings s2 = DefaultSettings(second.c_str());
  SystemArea* area2 = GetSystemArea(&s2);
  ASSERT_NE(area2, nullptr);
  EXPECT_EQ(std::string(area2->bijPath), second + ".bij");
  EXPECT_EQ(std::string(area2->logPath), second + ".log");
  EXPECT_EQ(std::string(area2->journalDirectory), tmp_.path() + "/other/");
  EXPECT_EQ(std::string(area2->journalPrefix), "second.dat.");
  // The default 20 MB, not the 30 of the first build: nothing carries over from a released area.
  EXPECT_EQ(area2->dbCacheSize, 20 * 1048576);
  EXPECT_STREQ(area2->collationPath, "");
  ExpectBuiltinTablesInForce();
  EXPECT_EQ(PcreTablesInUse(), area2->pcreTables);
}

// ---------------------------------------------------------------------------
// Locale names.

TEST_F(SystemAreaTest, DayAndMonthNamesStartWithSundayAndJanuary) {
  // The test program never calls setlocale: the C locale's English names.
  const std::string data = tmp_.File("names.dat");
  VMSettings s = DefaultSettings(data.c_str());
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                        "Saturday"};
  const char* shortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Index 0 is Sunday, the numbering of tm_wday; the months below start at 0 for January, like
  // tm_mon.
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(area->dayNames[i], days[i]) << i;
    EXPECT_STREQ(area->shortDayNames[i], shortDays[i]) << i;
  }
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  const char* shortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(area->monthNames[i], months[i]) << i;
    EXPECT_STREQ(area->shortMonthNames[i], shortMonths[i]) << i;
  }
}

// ---------------------------------------------------------------------------
// The national collation file.

TEST_F(SystemAreaTest, WithoutACollationFileTheBuiltinTablesAreUsed) {
  const std::string data = tmp_.File("nocol.dat");
  const std::string missing = tmp_.File("missing.col");
  const std::string directory = tmp_.path() + "/a-directory";
  ASSERT_TRUE(platform::CreateDirectory(directory));
  // Four ways to have no usable file: no name, an empty name, a name without a file, and a name
  // that belongs to a directory. All four must let the build succeed.
  const char* names[] = {nullptr, "", missing.c_str(), directory.c_str()};
  for (const char* name : names) {
    VMSettings s = DefaultSettings(data.c_str());
    s.LocaleFileName = name;
    SystemArea* area = GetSystemArea(&s);
    ASSERT_NE(area, nullptr) << (name ? name : "(null)");
    // The path is recorded as given even though nothing was loaded from it, and a null name is
    // stored as an empty string.
    EXPECT_STREQ(area->collationPath, name ? name : "");
    const NationalTables& builtin = BuiltinNationalTables();
    EXPECT_EQ(std::memcmp(area->national.weight, builtin.weight, 256), 0);
    EXPECT_EQ(std::memcmp(area->national.upper, builtin.upper, 256), 0);
    EXPECT_EQ(std::memcmp(area->national.lower, builtin.lower, 256), 0);
    EXPECT_EQ(std::memcmp(area->national.inverse, builtin.inverse, 256), 0);
    ExpectBuiltinTablesInForce();
    ReleaseSystemArea();
  }
  // "a" sorts after "Z"; only the ASCII letters change case.
  EXPECT_GT(CollateCompareStrings(Str("a"), Str("Z")), 0);
  // The loop has released its last area, so these comparisons run on the built-in tables, which do
  // not pair 0xE9 with 0xC9.
  EXPECT_NE(CompareTextNoCase(Str("\xE9"), Str("\xC9")), 0);
  EXPECT_EQ(CompareTextNoCase(Str("abc"), Str("ABC")), 0);
  // Nothing was logged.
  EXPECT_FALSE(platform::FileExists(data + ".log"));
}

TEST_F(SystemAreaTest, AValidCollationFileGivesTheNationalTables) {
  const std::string data = tmp_.File("national.dat");
  const std::string collation = tmp_.File("national.col");
  const CollationBytes file = NationalFile();
  WriteTextFile(collation, file.Bytes());
  VMSettings s = DefaultSettings(data.c_str());
  s.LocaleFileName = collation.c_str();
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::string(area->collationPath), collation);

  EXPECT_EQ(std::memcmp(area->national.weight, file.weight, 256), 0);
  EXPECT_EQ(std::memcmp(area->national.upper, file.upper, 256), 0);
  EXPECT_EQ(std::memcmp(area->national.lower, file.lower, 256), 0);
  // Any code that has moved rules out identity weights; "F", code 70, now has weight 71.
  EXPECT_FALSE(area->national.identityWeights);
  for (int c = 0; c < 256; ++c) {
    // The inverse table leads from a sort position back to its code: 0xE9 has weight 103, so entry
    // 103 must be 0xE9. This works only because no two codes share a weight.
    EXPECT_EQ(area->national.inverse[area->national.weight[c]], c) << c;
  }
  // The tables in force are the area's.
  EXPECT_EQ(std::memcmp(NationalTablesInUse().weight, file.weight, 256), 0);
  EXPECT_EQ(std::memcmp(NationalTablesInUse().upper, file.upper, 256), 0);

  // e acute now sorts between "e" and "f"; it used to sort after every ASCII byte.
  EXPECT_LT(CollateCompareStrings(Str("e"), Str("\xE9")), 0);
  // The weights decide here, 102 for "e", 103 for 0xE9 and 104 for "f". By code, 0xE9 (233) would
  // come after "f" (102).
  EXPECT_LT(CollateCompareStrings(Str("\xE9"), Str("f")), 0);
  EXPECT_LT(CollateCompareStrings(Str("E"), Str("\xC9")), 0);
  EXPECT_LT(CollateCompareStrings(Str("\xC9"), Str("F")), 0);
  // The national upper-case map pairs the two.
  EXPECT_EQ(CompareTextNoCase(Str("caf\xE9"), Str("CAF\xC9")), 0);
  EXPECT_FALSE(platform::FileExists(data + ".log"));
}

TEST_F(SystemAreaTest, BadCollationFilesFailTheBuildWithMessage8) {
  CollationBytes notPermutation = NationalFile();
  // Weight 2 now occurs twice and weight 1 not at all, so no inverse table exists. The file still
  // has 768 bytes, so a check of the size alone would accept it.
  notPermutation.weight[1] = notPermutation.weight[2];  // two codes share a sort position
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"767 bytes", NationalFile().Bytes().substr(0, 767)},
      {"769 bytes", NationalFile().Bytes() + "x"},
      {"empty", std::string()},
      {"not a permutation", notPermutation.Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case, so that each log starts empty and the count of two lines
    // below holds.
    TempDir dir;
    const std::string data = dir.File("bad.dat");
    const std::string collation = dir.File("bad.col");
    WriteTextFile(collation, c.bytes);
    VMSettings s = DefaultSettings(data.c_str());
    s.LocaleFileName = collation.c_str();
    EXPECT_EQ(BuildFailure(s), "Failed to load file " + collation + ".N or file corrupted");
    ExpectBuiltinTablesInForce();

    const std::vector<std::string> lines = Lines(ReadTextFile(data + ".log"));
    // A bad file leaves two lines, in this order: one from the loading, which names the file, and
    // one for the error that ends the build.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
      EXPECT_TRUE(test::RegexSearch(line, kStampPrefix)) << line;
      EXPECT_EQ(line.back(), '\r') << line;
    }
    // The ": " in front ties the text to the end of the time stamp and the "\r" behind it to the
    // end of the line, so extra words on either side would fail the check.
    EXPECT_NE(lines[0].find(": Failed to load file '" + collation + "' " + kFailedLoadTail + "\r"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(": Error 8. Failed to load file " + collation +
                            ".N or file corrupted\r"),
              std::string::npos)
        << lines[1];
  }
}

TEST_F(SystemAreaTest, LoadCollationFileDirectly) {
  // An area of our own, with the log of a built one.
  const std::string data = tmp_.File("direct.dat");
  VMSettings s = DefaultSettings(data.c_str());
  // This build is here for its log path. LoadCollationFile gets a separate area, yet its message
  // is expected in the log beside this datafile.
  ASSERT_NE(GetSystemArea(&s), nullptr);
  SystemArea area;

  const std::string good = tmp_.File("good.col");
  const CollationBytes file = NationalFile();
  WriteTextFile(good, file.Bytes());
  EXPECT_EQ(LoadCollationFile(area, good.c_str()), 1);
  EXPECT_EQ(std::memcmp(area.national.lower, file.lower, 256), 0);
  EXPECT_EQ(area.national.inverse[file.weight[0xE9]], 0xE9);
  // Loading into an area does not change the tables in force.
  ExpectBuiltinTablesInForce();

  // A file that cannot be opened resets the area to the built-in tables.
  const std::string missing = tmp_.File("nothing-here.col");
  // The same area is used again on purpose: it still holds the national maps from the good file,
  // so the checks below fail unless they are really overwritten.
  EXPECT_EQ(LoadCollationFile(area, missing.c_str()), 0);
  EXPECT_EQ(std::memcmp(area.national.upper, BuiltinNationalTables().upper, 256), 0);
  EXPECT_EQ(std::memcmp(area.national.weight, BuiltinNationalTables().weight, 256), 0);
  const std::vector<std::string> lines = Lines(ReadTextFile(data + ".log"));
  // One line in total, so the good load logged nothing. A direct call with a missing file does
  // log, while a whole build with a missing file, tested above, leaves no log at all.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(test::RegexSearch(lines[0], kStampPrefix)) << lines[0];
  EXPECT_NE(lines[0].find("Failed to load file '" + missing + "' " + kFailedLoadTail),
            std::string::npos);
}

TEST_F(SystemAreaTest, ClearPauseFlag) {
  ClearPauseFlag();  // no area: nothing to do, nothing breaks
  const std::string data = tmp_.File("pause.dat");
  VMSettings s = DefaultSettings(data.c_str());
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  area->pauseFlag = 1;
  ClearPauseFlag();
  EXPECT_EQ(area->pauseFlag.load(), 0u);
}

// ---------------------------------------------------------------------------
// PCRE character tables.

class PcreTablesTest : public SystemAreaTest {
 protected:
  // Compiles with the given tables and tells whether the subject matches.
  static bool Matches(const uint8_t* tables, const std::string& pattern,
                      const std::string& subject, int options = 0) {
    const char* error = nullptr;
    int offset = 0;
    // PCRE keeps the table pointer in the compiled pattern and reads it again in pcre_exec, so the
    // tables must stay alive until the match is done. The pattern is freed before this helper
    // returns.
    pcre* re = pcre_compile(pattern.c_str(), options, &error, &offset, tables);
    EXPECT_NE(re, nullptr) << pattern << ": " << (error ? error : "");
    if (re == nullptr) return false;
    // PCRE wants a multiple of three here: 30 entries hold ten offset pairs, and the last third is
    // its work space.
    int vector[30];
    const int rc = pcre_exec(re, nullptr, subject.data(), static_cast<int>(subject.size()), 0, 0,
                             vector, 30);
    pcre_free(re);
    // A match returns one more than the highest group that was set, so at least 1. Negative
    // results cover both "no match" and errors, and both count as false.
    return rc >= 1;
  }
};

TEST_F(PcreTablesTest, LayoutAgreesWithTheLibrarysOwnTablesForASCII) {
  // In the C locale with the built-in case maps, the areas where our rules
  // and PCRE's own table builder agree must be byte for byte the same: this
  // pins the offsets, the class order and the type bits.
  uint8_t ours[kPcreTablesLength];
  BuildPcreTables(ours, BuiltinNationalTables());
  // Builds its tables from the current C locale, so the comparison relies on the program still
  // running in the "C" locale. The block is allocated by PCRE and is released with pcre_free at
  // the end.
  const unsigned char* theirs = pcre_maketables();
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(std::memcmp(ours + kPcreLowerCaseOffset, theirs + kPcreLowerCaseOffset, 256), 0);
  EXPECT_EQ(std::memcmp(ours + kPcreFlipCaseOffset, theirs + kPcreFlipCaseOffset, 256), 0);
  // Print and punctuation are missing from this list because the rules for them differ from
  // PCRE's; the next test covers those two.
  const PcreClass same[] = {kPcreClassSpace, kPcreClassHexDigit, kPcreClassDigit,
                            kPcreClassUpper, kPcreClassLower,    kPcreClassWord,
                            kPcreClassGraph, kPcreClassControl};
  for (PcreClass cls : same) {
    const size_t at = kPcreClassBitsOffset + cls * kPcreClassBitsSize;
    EXPECT_EQ(std::memcmp(ours + at, theirs + at, kPcreClassBitsSize), 0) << "class " << cls;
  }
  for (int c = 0; c < 256; ++c) {
    const uint8_t mine = ours[kPcreCharTypesOffset + c];
    const uint8_t pcres = theirs[kPcreCharTypesOffset + c];
    // The space bit is left out of the mask for byte 11, the vertical tab, where the two tables
    // may differ. All other bits are still compared for that byte.
    const uint8_t bits = kPcreTypeLetter | kPcreTypeDigit | kPcreTypeHexDigit | kPcreTypeWord |
                         kPcreTypeMeta | (c == 11 ? 0 : kPcreTypeSpace);
    EXPECT_EQ(mine & bits, pcres & bits) << "type of byte " << c;
  }
  pcre_free(const_cast<unsigned char*>(theirs));
}

TEST_F(PcreTablesTest, OwnRulesForPrintPunctuationAndVerticalTab) {
  uint8_t t[kPcreTablesLength];
  BuildPcreTables(t, BuiltinNationalTables());
  // Every byte from 32 up counts as printable, including 127 and the upper half, which isprint in
  // the C locale would refuse.
  for (int c = 0; c < 256; ++c) EXPECT_EQ(PcreClassHas(t, kPcreClassPrint, c), c >= 32) << c;
  EXPECT_TRUE(PcreClassHas(t, kPcreClassPunct, ' '));
  EXPECT_TRUE(PcreClassHas(t, kPcreClassPunct, '!'));
  EXPECT_FALSE(PcreClassHas(t, kPcreClassPunct, 'a'));
  EXPECT_TRUE(PcreClassHas(t, kPcreClassSpace, 11));
  // The vertical tab is in the class map but lacks the type bit, so [[:space:]] accepts byte 11
  // and a plain \s does not.
  EXPECT_EQ(t[kPcreCharTypesOffset + 11] & kPcreTypeSpace, 0);
  EXPECT_NE(t[kPcreCharTypesOffset + ' '] & kPcreTypeSpace, 0);
  EXPECT_NE(t[kPcreCharTypesOffset + 0] & kPcreTypeMeta, 0);
  EXPECT_NE(t[kPcreCharTypesOffset + '_'] & kPcreTypeWord, 0);
}

TEST_F(PcreTablesTest, NationalCaseMapsDriveCaseAndLetterClasses) {
  const std::string bytes = NationalFile().Bytes();
  uint8_t raw[kCollationFileSize];
  // Copies sizeof raw bytes out of a 768-byte string, so kCollationFileSize must not be larger
  // than that.
  std::memcpy(raw, bytes.data(), sizeof raw);
  const NationalTables national = NationalTablesFromFile(raw);
  uint8_t t[kPcreTablesLength];
  BuildPcreTables(t, national);
  EXPECT_EQ(t[kPcreLowerCaseOffset + 0xC9], 0xE9);
  EXPECT_EQ(t[kPcreLowerCaseOffset + 0xE9], 0xE9);
  // Flipping works in both directions: 0xE9 changes through the upper map and 0xC9 through the
  // lower one.
  EXPECT_EQ(t[kPcreFlipCaseOffset + 0xE9], 0xC9);
  EXPECT_EQ(t[kPcreFlipCaseOffset + 0xC9], 0xE9);
  EXPECT_TRUE(PcreClassHas(t, kPcreClassUpper, 0xC9));
  EXPECT_TRUE(PcreClassHas(t, kPcreClassLower, 0xE9));
  EXPECT_TRUE(PcreClassHas(t, kPcreClassWord, 0xE9));
  EXPECT_FALSE(PcreClassHas(t, kPcreClassUpper, 0xE9));
  // 0xE8 has no partner in the file's case maps, so it stays outside the word class although it is
  // the direct neighbour of 0xE9.
  EXPECT_FALSE(PcreClassHas(t, kPcreClassWord, 0xE8));
  // Both cases of the national pair are letters and word bytes by type too.
  for (int c : {0xC9, 0xE9}) {
    EXPECT_NE(t[kPcreCharTypesOffset + c] & kPcreTypeLetter, 0) << c;
    EXPECT_NE(t[kPcreCharTypesOffset + c] & kPcreTypeWord, 0) << c;
  }
  EXPECT_EQ(t[kPcreCharTypesOffset + 0xE8] & (kPcreTypeLetter | kPcreTypeWord), 0);

  // Built-in maps: 0xE9 is no letter and has no other case.
  uint8_t b[kPcreTablesLength];
  BuildPcreTables(b, BuiltinNationalTables());
  EXPECT_EQ(b[kPcreFlipCaseOffset + 0xE9], 0xE9);
  EXPECT_FALSE(PcreClassHas(b, kPcreClassLower, 0xE9));
}

TEST_F(PcreTablesTest, CaselessMatchingFollowsTheNationalFile) {
  const std::string data = tmp_.File("pcre.dat");
  const std::string collation = tmp_.File("pcre.col");
  WriteTextFile(collation, NationalFile().Bytes());
  VMSettings s = DefaultSettings(data.c_str());
  s.LocaleFileName = collation.c_str();
  SystemArea* area = GetSystemArea(&s);
  ASSERT_NE(area, nullptr);
  const uint8_t* tables = PcreTablesInUse();
  ASSERT_EQ(tables, area->pcreTables);

  // The expectations differ where a row needs the national pair. The row with options 0 and no
  // (?i) stays false in both columns, since the pair must not match without caseless mode, and the
  // "abc" row stays true in both, since ASCII letters fold either way.
  const struct {
    const char* pattern;
    const char* subject;
    int options;
    bool national;  // expected with the national file
    bool builtin;   // expected with the built-in tables
  } cases[] = {
      {"(?i)\xE9", "\xC9", 0, true, false},
      {"\xC9", "\xE9", PCRE_CASELESS, true, false},
      {"^caf\xE9$", "CAF\xC9", PCRE_CASELESS, true, false},
      {"\xE9", "\xC9", 0, false, false},
      {"^\\w$", "\xE9", 0, true, false},
      {"^\\w$", "\xC9", 0, true, false},
      {"\\bCAF\xC9\\b", "le CAF\xC9 noir", 0, true, false},
      {"^[[:upper:]]$", "\xC9", 0, true, false},
      {"^[[:lower:]]$", "\xC9", 0, false, false},
      {"(?i)abc", "ABC", 0, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(tables, c.pattern, c.subject, c.options), c.national) << c.pattern;
  }
  ReleaseSystemArea();
  // The pointer taken earlier belonged to the released area, so the tables are fetched again. Null
  // would not do: PCRE would then silently use its own default tables.
  ASSERT_NE(PcreTablesInUse(), nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(PcreTablesInUse(), c.pattern, c.subject, c.options), c.builtin)
        << "built-in: " << c.pattern;
  }
}

TEST_F(PcreTablesTest, AsciiClassesMatchAsExpected) {
  const std::string data = tmp_.File("classes.dat");
  VMSettings s = DefaultSettings(data.c_str());
  ASSERT_NE(GetSystemArea(&s), nullptr);
  const uint8_t* tables = PcreTablesInUse();
  // Each character of yes and no is matched as a subject of its own, so a failure names the exact
  // byte. The space in the punctuation row and the \v in the [[:space:]] row follow from the rules
  // tested above.
  const struct {
    const char* pattern;
    std::string yes;
    std::string no;
  } cases[] = {
      {"^\\d$", "0123456789", "aZ_ -/:\xB2"},
      {"^\\D$", "aZ_ -/:", "0123456789"},
      {"^\\w$", "azAZ09_", " -.!\t\xE9"},
      {"^[\\w]$", "azAZ09_", " -.!\t\xE9"},
      {"^\\W$", " -.!\t", "azAZ09_"},
      {"^\\s$", " \t\n\r\f", "a0_-"},
      {"^[[:space:]]$", std::string(" \t\n\r\f\v"), "a0_-"},
      {"^[[:xdigit:]]$", "09afAF", "gG_ "},
      {"^[[:punct:]]$", "!-/:@[`{~ ", "a0\t"},
      {"^[[:cntrl:]]$", std::string("\x01\t\x1F\x7F"), "a "},
  };
  for (const auto& c : cases) {
    for (char ch : c.yes) {
      // The message casts through uint8_t first because char may be signed: 0xE9 should print as
      // 233, not as -23.
      EXPECT_TRUE(Matches(tables, c.pattern, std::string(1, ch)))
          << c.pattern << " should match byte " << static_cast<int>(static_cast<uint8_t>(ch));
    }
    for (char ch : c.no) {
      EXPECT_FALSE(Matches(tables, c.pattern, std::string(1, ch)))
          << c.pattern << " should not match byte " << static_cast<int>(static_cast<uint8_t>(ch));
    }
  }
  EXPECT_TRUE(Matches(tables, "\\bword\\b", "a word here"));
  // The underscore is a word byte, so there is no boundary on either side of "word" here.
  EXPECT_FALSE(Matches(tables, "\\bword\\b", "a_word_here"));
}

}  // namespace
}  // namespace orx::test
