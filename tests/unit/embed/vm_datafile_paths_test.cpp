// vm_datafile_paths_test.cpp - where a VM keeps the files of its datafile,
// and the datafiles it refuses to start on.
//
// Every file a VM makes (log, before-image file, journal files) lies in the
// folder of the datafile's resolved path, whatever the current directory and
// the spelling of the path, and a VM touches the journal files of its own
// datafile only. A creation on a path that names no datafile this VM may
// take answers 2, logs the file and the cause beside a datafile, and makes
// nothing beside a path that names none.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/test_tmp.h"
#include "../db/earlier_datafile_support.h"
#include "../platform/unwritable_file.h"
#include "core/rt_system_area.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "db/db_upgrade.h"
#include "embed/orx_vm.h"
#include "orvexlet.h"
#include "vm_test_support.h"

namespace orx {
namespace {

using platform::testing::ReadTextFile;
using platform::testing::TempDir;
using platform::testing::UnwritableFile;
using platform::testing::WriteTextFile;

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Journal files of a datafile named `file` in a folder.
std::vector<std::string> JournalFilesIn(const std::string& folder, const std::string& file) {
  std::vector<std::string> journals;
  for (const std::string& name : NamesIn(folder)) {
    if (name.rfind(file + ".", 0) == 0 && name != file + ".log" && name != file + ".bij") {
      journals.push_back(name);
    }
  }
  return journals;
}

// A journal file as the daemon signs one: version, signature, no record.
std::string SignedJournalHeader() {
  namespace jfl = journal_file_layout;
  std::string header(jfl::kHeaderSize, '\0');
  header[jfl::kVersionOffset] = static_cast<char>(jfl::kVersion);
  std::memcpy(header.data() + jfl::kSignatureOffset, jfl::kSignature, sizeof jfl::kSignature);
  return header;
}

// Runs the test body in a directory and goes back afterwards.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : saved_(platform::CurrentDirectory()) {
    EXPECT_EQ(::chdir(path.c_str()), 0) << path;
  }
  ~InDirectory() { EXPECT_EQ(::chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

class VMDatafilePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(IsVMCreated()) << "a VM was left behind";
    InitStringStack();
  }
  void TearDown() override {
    FreeOrvexletVM();
    EXPECT_FALSE(IsVMCreated());
  }

  std::string Folder(const std::string& name) {
    const std::string path = dir_.File(name);
    std::filesystem::create_directories(path);
    return path;
  }
  // The settings of a VM on `dataFile` (kept alive by the fixture).
  VMSettings Settings(const std::string& dataFile) {
    VMSettings s;
    GetDefaultSettingsVM(&s);
    paths_.push_back(dataFile);
    s.DataFile = paths_.back().c_str();
    s.DBCacheSize = 2;
    return s;
  }
  // Runs a line of M on the VM; its status.
  static VMStatus Run(VMSettings& s, const std::string& line) {
    const test::Val v = test::Val::Str(line);
    return s.Interface->Execute(v.v());
  }
  static void WaitForJournal() {
    for (int i = 0; i < 5000 && !JournalDaemonRunning(); ++i) ::usleep(1000);
    ASSERT_TRUE(JournalDaemonRunning());
  }
  // A new datafile of 1 MB in `folder`, with what `line` sets in it written
  // by a VM that has ended.
  std::string DatafileWith(const std::string& folder, const std::string& name, const std::string& line) {
    const std::string data = Folder(folder) + "/" + name;
    CreateDatabaseFile(data, 1);
    VMSettings s = Settings(data);
    EXPECT_EQ(CreateOrvexletVM(&s), 0u);
    EXPECT_EQ(Run(s, line), VMStatusSuccess);
    FreeOrvexletVM();
    return data;
  }
  // A refused creation leaves no VM and nothing held.
  static void ExpectRefused(VMSettings& s) {
    EXPECT_EQ(CreateOrvexletVM(&s), 2u);
    EXPECT_TRUE(s.Interface == nullptr);  // a packed field: no reference to it
    EXPECT_FALSE(IsVMCreated());
    EXPECT_EQ(GetSystemArea(nullptr), nullptr);
    EXPECT_EQ(HeldDatabasePath(), "");
  }

  TempDir dir_;
  std::vector<std::string> paths_;
};

// ---------------------------------------------------------------------------
// Where the files go.

TEST_F(VMDatafilePathsTest, ADatafileNamedRelativelyKeepsItsFilesInItsOwnFolder) {
  const std::string db = Folder("db");
  const std::string elsewhere = Folder("elsewhere");
  CreateDatabaseFile(db + "/rel.dat", 1);
  InDirectory here(elsewhere);
  for (const char* given : {"../db/rel.dat", "../elsewhere/../db/./rel.dat"}) {
    SCOPED_TRACE(given);
    VMSettings s = Settings(given);
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    const SystemArea* area = GetSystemArea(nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(HeldDatabasePath(), db + "/rel.dat");
    EXPECT_EQ(std::string(area->logPath), db + "/rel.dat.log");
    EXPECT_EQ(std::string(area->bijPath), db + "/rel.dat.bij");
    EXPECT_EQ(std::string(area->journalDirectory), db + "/");
    const std::string library = area->libraryFolder;
    ASSERT_EQ(Run(s, "S ^REL=1"), VMStatusSuccess);
    WaitForJournal();
    EXPECT_FALSE(JournalFilesIn(db, "rel.dat").empty()) << "no journal file beside the datafile";
    EXPECT_TRUE(JournalFilesIn(library, "rel.dat").empty()) << "a journal file beside the program";
    EXPECT_TRUE(NamesIn(elsewhere).empty()) << "a file in the current directory";
    FreeOrvexletVM();
  }
  EXPECT_TRUE(JournalFilesIn(db, "rel.dat").empty());
}

TEST_F(VMDatafilePathsTest, ALinkedDatafileKeepsItsFilesBesideTheRealFile) {
  const std::string db = Folder("db");
  const std::string links = Folder("links");
  CreateDatabaseFile(db + "/real.dat", 1);
  std::filesystem::create_symlink(db + "/real.dat", links + "/alias.dat");
  VMSettings s = Settings(links + "/alias.dat");
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  EXPECT_EQ(HeldDatabasePath(), db + "/real.dat");
  ASSERT_EQ(Run(s, "S ^LINK=1"), VMStatusSuccess);
  WaitForJournal();
  EXPECT_FALSE(JournalFilesIn(db, "real.dat").empty());
  EXPECT_EQ(NamesIn(links), std::vector<std::string>{"alias.dat"});
}

TEST_F(VMDatafilePathsTest, DatafilesOfOneNameInTwoFoldersLeaveEachOthersJournalsAlone) {
  const std::string first = Folder("first");
  const std::string second = Folder("second");
  CreateDatabaseFile(first + "/x.dat", 1);
  CreateDatabaseFile(second + "/x.dat", 1);
  // A journal file of the first datafile (its VM ended without removing it).
  const std::string kept = first + "/x.dat.2024-01-02.001";
  WriteTextFile(kept, SignedJournalHeader());

  // A VM on the second, named as a bare file name from its own folder, and
  // then by its full path: it starts, journals, and ends.
  for (bool relative : {true, false}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    InDirectory here(relative ? second : first);
    VMSettings s = Settings(relative ? "x.dat" : second + "/x.dat");
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    ASSERT_EQ(Run(s, "S ^X=2"), VMStatusSuccess);
    WaitForJournal();
    EXPECT_FALSE(JournalFilesIn(second, "x.dat").empty());
    FreeOrvexletVM();
    EXPECT_TRUE(JournalFilesIn(second, "x.dat").empty());
    EXPECT_EQ(JournalFilesIn(first, "x.dat"), std::vector<std::string>{"x.dat.2024-01-02.001"});
    EXPECT_EQ(ReadTextFile(kept), SignedJournalHeader());
  }
}

// ---------------------------------------------------------------------------
// Refusals.

TEST_F(VMDatafilePathsTest, PathsThatNameNoDatafileAreRefusedWithNothingMadeBesideThem) {
  const std::string folder = Folder("plain");
  Folder("plain/adir");
  WriteTextFile(folder + "/notes.txt", "S ^A=1\n");
  WriteTextFile(folder + "/zeros.dat", std::string(1048576, '\0'));
  const std::vector<std::string> before = NamesIn(folder);
  for (const std::string name : {"missing.dat", "adir", "notes.txt", "zeros.dat"}) {
    SCOPED_TRACE(name);
    for (uint32_t readOnly : {0u, 1u}) {
      VMSettings s = Settings(folder + "/" + name);
      s.ReadOnly = readOnly;
      ExpectRefused(s);
    }
  }
  // No log, before-image or journal file, beside any of them.
  EXPECT_EQ(NamesIn(folder), before);
  EXPECT_TRUE(NamesIn(folder + "/adir").empty());
}

TEST_F(VMDatafilePathsTest, RefusalsOfADatafileAreLoggedBesideItWithTheCause) {
  const std::string db = Folder("db");
  const std::string data = db + "/used.dat";
  CreateDatabaseFile(data, 1);

  // In use by another holder.
  const int holder = ::open(data.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  VMSettings held = Settings(data);
  ExpectRefused(held);
  ::close(holder);

  // A cache larger than the machine: found while the system area is built.
  VMSettings huge = Settings(data);
  huge.DBCacheSize = UINT32_MAX;
  ExpectRefused(huge);

  const std::string log = ReadTextFile(data + ".log");
  EXPECT_NE(log.find(": " + data + ": in use by another process\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": " + data + ": Setting DBCacheSize=4294967295 MB is out of range"), std::string::npos)
      << log;
  // Nothing else was made: the refusals come before the before-image file.
  EXPECT_EQ(NamesIn(db), (std::vector<std::string>{"used.dat", "used.dat.log"}));

  VMSettings fine = Settings(data);
  ASSERT_EQ(CreateOrvexletVM(&fine), 0u);
}

// A datafile of an earlier build is refused, writable or not, with the way
// to convert it in the log; once converted it starts with its globals.
TEST_F(VMDatafilePathsTest, AnEarlierDatafileIsRefusedUntilConverted) {
  const std::string data = DatafileWith("db", "earlier.dat", "F I=1:1:300 S ^E(I)=$J(I,40)");
  ASSERT_TRUE(test::MakeEarlierForm(data));
  for (uint32_t readOnly : {0u, 1u}) {
    VMSettings s = Settings(data);
    s.ReadOnly = readOnly;
    ExpectRefused(s);
  }
  EXPECT_NE(ReadTextFile(data + ".log")
                .find(": " + data +
                      ": was made by an earlier build, whose block checks do not cover the block number; "
                      "convert it once with: orvexmkdb --upgrade " + data + "\r\n"),
            std::string::npos);

  ASSERT_EQ(UpgradeDatafile(data).status, UpgradeStatus::kConverted);
  VMSettings s = Settings(data);
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  const test::Val expr = test::Val::Str("^E(300)_$V(\"DB\",21,\"%SYS\")");
  test::ValueBuffer out;
  ASSERT_EQ(s.Interface->Eval(expr.v(), out.v()), VMStatusSuccess);
  EXPECT_EQ(test::TextOf(out.v()), std::string(37, ' ') + "3001");
}

// A datafile cut short (a copy that stopped, a full disk) or with its first
// map spoilt is still a datafile: the refusal goes into its log, made when
// missing with no more permission than the datafile has.
TEST_F(VMDatafilePathsTest, ADamagedDatafileIsRefusedWithTheCauseInItsLog) {
  const platform::testing::UmaskScope umask(022);
  const std::string db = Folder("damaged");
  const std::string fresh = db + "/fresh.dat";
  CreateDatabaseFile(fresh, 1);
  const std::string bytes = ReadTextFile(fresh);
  platform::RemoveFile(fresh);
  std::string spoilt = bytes;
  spoilt[block_layout::BlockMapEntryOffset(2) + block_layout::kEntryTypeOffset] = 5;
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"short.dat", bytes.substr(0, bytes.size() - 4096),
       "not a datafile: its size (1044480 bytes) is not a whole number of megabytes"},
      {"spoilt.dat", spoilt, "not a datafile: the block map in block 0 gives block 2 the type 5, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = db + "/" + c.name;
    WriteTextFile(data, c.bytes);
    ASSERT_EQ(::chmod(data.c_str(), 0600), 0);
    for (uint32_t readOnly : {0u, 1u}) {
      VMSettings s = Settings(data);
      s.ReadOnly = readOnly;
      ExpectRefused(s);
    }
    const std::string log = ReadTextFile(data + ".log");
    const std::string line = ": " + data + ": " + c.cause + "\r\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "one line per refusal";
    EXPECT_EQ(platform::testing::ModeOf(data + ".log"), 0600u);
  }
  // Nothing but the logs.
  EXPECT_EQ(NamesIn(db), (std::vector<std::string>{"short.dat", "short.dat.log", "spoilt.dat", "spoilt.dat.log"}));
}

TEST_F(VMDatafilePathsTest, AnUnwritableDatafileStartsOnlyAReadOnlyVM) {
  const std::string data = DatafileWith("db", "ro.dat", "S ^RO=\"kept\"");
  UnwritableFile unwritable(data);
  if (!unwritable.made()) GTEST_SKIP() << unwritable.whyNot();

  VMSettings writing = Settings(data);
  ExpectRefused(writing);
  EXPECT_NE(ReadTextFile(data + ".log")
                .find(": " + data + ": cannot be written (" + std::strerror(unwritable.expectedError()) +
                      "); only a read-only VM may open it\r\n"),
            std::string::npos);

  VMSettings reading = Settings(data);
  reading.ReadOnly = 1;
  ASSERT_EQ(CreateOrvexletVM(&reading), 0u);
  const test::Val expr = test::Val::Str("^RO");
  test::ValueBuffer out;
  ASSERT_EQ(reading.Interface->Eval(expr.v(), out.v()), VMStatusSuccess);
  EXPECT_EQ(test::TextOf(out.v()), "kept");
}

}  // namespace
}  // namespace orx
