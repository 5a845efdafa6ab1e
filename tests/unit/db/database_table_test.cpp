// database_table_test.cpp - the database table built from the settings, the
// lookups by name, the per-thread datafile handles, the share lock and the
// extension worker's protocol (db_config_local, db_ed).
//
// Every test works on a real datafile made with CreateDatabaseFile in a
// scratch directory. The share lock is tried from a forked child. Extension
// tests start a worker thread of their own; the job side is bounded by a
// watchdog thread that raises the break flag after a generous delay, so a
// broken worker ends the wait with INTERRUPT instead of hanging. Every
// thread is joined. Runs on the test's main thread as the job thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_struct.h"
#include "core/rt_dev_con.h"
#include "orvexlet.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using platform::testing::TempDir;

// One megabyte in bytes, the unit in which CreateDatabaseFile and ExtendDatabaseFile take their
// sizes; it holds 128 blocks of 8192 bytes, so blocks 0 to 127 lie in the first one.
constexpr int64_t kMB = 1048576;

// Joins file and line with an asterisk, the form the error state keeps in its place field, so the
// tests compare against the named place constants and hold no line numbers of their own.
std::string PlaceOf(ErrorPlace where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

// A file that cannot be opened gives an empty string rather than an error, so a missing log shows
// up as a failed search in the test that reads it.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The error_code overload does not throw; a failure becomes -1, which equals no real file size and
// so fails the comparison it is used in.
int64_t FileSizeOf(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

// Raises the break flag when the deadline passes unless cancelled first, so
// that a wait of the job thread can never outlast it.
class Watchdog {
 public:
  explicit Watchdog(int64_t ms) : thread_([this, ms] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate is tested before the first sleep, so a Cancel that comes before this thread
      // reaches the wait is not lost, and a spurious wakeup does not count as the deadline.
      if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_; })) {
        // Stored ahead of the break flag, so that a job thread released by the flag finds fired()
        // already true.
        fired_ = true;
        SetBreakFlag(1);
      }
    }) {}
  ~Watchdog() { Cancel(); }
  // Joins the thread, so once this returns fired() is final and no late break flag can hit the
  // next step of the test. The joinable check lets the destructor call it again after an explicit
  // Cancel.
  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::atomic<bool> fired_{false};
  // Declared last because members are constructed in order: the thread uses the mutex, the
  // condition variable and both flags as soon as it starts.
  std::thread thread_;
};

// The extension worker, run on a thread of the test with its own context.
class Worker {
 public:
  // The context is created inside the new thread because it belongs to the thread that makes it;
  // the loop then runs until Stop signals the stop event.
  Worker() : thread_([this] {
      CreateThreadContext();
      ExtensionWorkerLoop();
      // Sampled after the loop has returned and before the context is freed, the one moment at
      // which a file table left behind by the worker can still be seen.
      leftTable_ = CurrentThreadContext()->fileTable != nullptr;
      FreeThreadContext();
    }) {}
  ~Worker() { Stop(); }
  // Sets the stop event and waits for the loop to end. A second call does nothing, so the
  // destructor after an explicit Stop does not leave a stray stop event signalled. It uses the
  // event table, so a Worker has to end before TearDown releases that table; a local in the test
  // body does.
  void Stop() {
    if (!thread_.joinable()) return;
    SetEventSlot(EventTable::ExtensionStop);
    thread_.join();
  }
  // Meaningful after Stop, when the thread has stored its answer; before that it still reads
  // false.
  bool leftTable() const { return leftTable_; }

 private:
  std::atomic<bool> leftTable_{false};
  std::thread thread_;
};

class DatabaseTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    context_ = CreateThreadContext();
    context_->interruptible = 1;
    // The flag is shared by all threads of the process, so a value left by an earlier test would
    // interrupt the first wait of this one.
    SetBreakFlag(0);
    datafile_ = dir_.File("orx.dat");
    CreateDatabaseFile(datafile_, 1);
    logPath_ = dir_.File("orx.log");
    SetLogFilePath(logPath_.c_str(), static_cast<int>(logPath_.size()));
    // Sized for one database, matching the single entry, number 0, that the settings produce.
    ASSERT_TRUE(InitEventTable(1));
  }
  // The thread's file table goes before the database table it was built from, and the context goes
  // last because FreeThreadFileTable still clears a field in it. The steps also run for tests that
  // built no table, took no lock or made no job record.
  void TearDown() override {
    SetBreakFlag(0);
    FreeThreadFileTable();
    ReleaseDatabaseTable();
    ReleaseEventTable();
    ReleaseDatabaseDirectory();
    ReleaseJobRecord();
    FreeThreadContext();
  }

  // Builds the table for the test's datafile. The arguments count just for the first call after a
  // release; while a table exists it is returned as it is, so a test that wants other flags has to
  // call ReleaseDatabaseTable first.
  DatabaseTable* Build(uint32_t readOnly = 0, uint32_t journaled = 0) {
    VMSettings settings{};
    settings.DataFile = datafile_.c_str();
    settings.ReadOnly = readOnly;
    settings.JournalingEnabled = journaled;
    return GetDatabaseTable(&settings);
  }
  std::string Log() const { return ReadWholeFile(logPath_); }

  TempDir dir_;
  ThreadContext* context_ = nullptr;
  std::string datafile_;
  std::string logPath_;
};

// ---------------------------------------------------------------------------
// The table.

TEST_F(DatabaseTableTest, TableIsBuiltFromTheSettingsOnce) {
  struct Case {
    uint32_t readOnly, journaled;
  };
  // The last pair shows that any nonzero setting is stored as 1: ReadOnly 5 and JournalingEnabled
  // 7 both have to read back as 1.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{5, 7}}) {
    SCOPED_TRACE(testing::Message() << "ReadOnly " << c.readOnly << " Journaling " << c.journaled);
    // Without this the second round would get the table of the first one back and check the wrong
    // flags.
    ReleaseDatabaseTable();
    DatabaseTable* table = Build(c.readOnly, c.journaled);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 1);
    const DatabaseDescriptor& db = table->databases[0];
    EXPECT_STREQ(db.name, "%SYS");
    EXPECT_EQ(db.exists, 1u);
    EXPECT_EQ(db.mounted, 1u);
    EXPECT_EQ(db.readOnly.load(), c.readOnly != 0 ? 1u : 0u);
    EXPECT_EQ(db.reserved, 0u);
    EXPECT_EQ(db.journaled, c.journaled != 0 ? 1u : 0u);
    ASSERT_EQ(db.extentCount, 1u);
    EXPECT_STREQ(db.extents[0].path, datafile_.c_str());
    EXPECT_EQ(db.extents[0].currentSize.load(), static_cast<uint64_t>(kMB));
    // A maximum of 0 means the extent may grow without limit, and the database's maximum below is
    // then 0 too.
    EXPECT_EQ(db.extents[0].maxSize, 0u);
    EXPECT_EQ(DatabaseCurrentSize(db), static_cast<uint64_t>(kMB));
    EXPECT_EQ(DatabaseMaxSize(db), 0u);
    // Later calls return the same table whatever they pass.
    EXPECT_EQ(GetDatabaseTable(), table);
    VMSettings other{};
    // A path that differs from the table's own, so that a rebuild from these settings could not go
    // unnoticed.
    other.DataFile = "/elsewhere/x.dat";
    EXPECT_EQ(GetDatabaseTable(&other), table);
  }
}

TEST_F(DatabaseTableTest, RelativeDataFileIsMadeAbsoluteAgainstTheCurrentDirectory) {
  // The current directory belongs to the whole process. It is put back before the first assertion,
  // since a failing ASSERT leaves the test at once and would strand later tests in the folder.
  const auto saved = std::filesystem::current_path();
  std::filesystem::create_directory(dir_.File("sub"));
  std::filesystem::current_path(dir_.File("sub"));
  VMSettings settings{};
  // Seen from the sub folder this goes up to the scratch directory, into sub and up again, so it
  // has to come out as the plain path of orx.dat with no dot parts left.
  settings.DataFile = "./../sub/../orx.dat";
  DatabaseTable* table = GetDatabaseTable(&settings);
  std::filesystem::current_path(saved);
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table->databases[0].extents[0].path, datafile_.c_str());
  EXPECT_EQ(table->databases[0].extents[0].currentSize.load(), static_cast<uint64_t>(kMB));
}

TEST_F(DatabaseTableTest, NoTableWithoutADataFileOrWhenItsPathDoesNotFit) {
  // With no table built yet and no settings passed there is nothing to build from, so the answer
  // is null and not an error.
  EXPECT_EQ(GetDatabaseTable(), nullptr);
  VMSettings settings{};
  EXPECT_EQ(GetDatabaseTable(&settings), nullptr);
  settings.DataFile = "";
  EXPECT_EQ(GetDatabaseTable(&settings), nullptr);
  // 301 characters with the slash, more than the extent's path can take; the table is refused
  // rather than built with a shortened path.
  const std::string longPath = "/" + std::string(300, 'a');
  settings.DataFile = longPath.c_str();
  EXPECT_EQ(GetDatabaseTable(&settings), nullptr);
  // The lookups cope with a table that does not exist and answer as for an unknown name.
  EXPECT_EQ(FindDatabaseByName(PushCString("%SYS")), nullptr);
  EXPECT_EQ(DatabaseIndexByName(PushCString("%SYS")), -1);
}

TEST_F(DatabaseTableTest, MissingDatafileHasSizeZeroAndIsLogged) {
  const std::string missing = dir_.File("absent.dat");
  VMSettings settings{};
  settings.DataFile = missing.c_str();
  // A missing file does not prevent the table from being built; the extent is there with size 0,
  // and the reason goes to the log.
  DatabaseTable* table = GetDatabaseTable(&settings);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->databases[0].extents[0].currentSize.load(), 0u);
  const std::string log = Log();
  // The search begins at the colon, so whatever the log writes in front of the message does not
  // matter here.
  EXPECT_NE(log.find(": Failed to access to " + missing +
                     " datafile to determine the file size, reason: No such file or directory\n"),
            std::string::npos)
      << log;
}

TEST_F(DatabaseTableTest, RefreshReadsTheSizesAgainAndReadOnlyMarksEveryDatabase) {
  DatabaseTable* table = Build();
  ASSERT_NE(table, nullptr);
  // Adds two megabytes to the one on disk. The table keeps its cached 1 MB until
  // RefreshDatafileSizes reads the file again and finds 3 MB.
  ExtendDatabaseFile(datafile_, 2);
  EXPECT_EQ(table->databases[0].extents[0].currentSize.load(), static_cast<uint64_t>(kMB));
  RefreshDatafileSizes();
  EXPECT_EQ(table->databases[0].extents[0].currentSize.load(), static_cast<uint64_t>(3 * kMB));
  // A null table is accepted and changes nothing, as the unchanged flag on the next line shows.
  MarkAllDatabasesReadOnly(nullptr);
  EXPECT_EQ(table->databases[0].readOnly.load(), 0u);
  MarkAllDatabasesReadOnly(table);
  EXPECT_EQ(table->databases[0].readOnly.load(), 1u);
}

// ---------------------------------------------------------------------------
// Lookups.

TEST_F(DatabaseTableTest, NamesMatchIgnoringCaseOverAtMost31Characters) {
  DatabaseTable* table = Build();
  ASSERT_NE(table, nullptr);
  struct Case {
    const char* text;
    int32_t index;
  };
  // The whole text has to match: a shorter prefix, a longer name and a trailing blank are all
  // refused, so the lookup neither trims nor stops at the end of the shorter string.
  const Case cases[] = {{"%SYS", 0},  {"%sys", 0}, {"%Sys", 0}, {"%sYs", 0}, {"%SY", -1},
                        {"%SYSX", -1}, {"", -1},   {"SYS", -1},  {"%SYS ", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StringStackGuard mark;
    EXPECT_EQ(DatabaseIndexByName(PushCString(c.text)), c.index);
    // The conditional keeps the expected value from indexing the table with -1.
    EXPECT_EQ(FindDatabaseByName(PushCString(c.text)),
              c.index < 0 ? nullptr : &table->databases[c.index]);
    // With a name passed, the default lookup answers for that name and needs no job record; none
    // exists in this test.
    EXPECT_EQ(GetDefaultDatabaseIndex(PushCString(c.text)), c.index);
  }
  EXPECT_EQ(DatabaseIndexByName(nullptr), -1);
}

TEST_F(DatabaseTableTest, NumbersAreLookedUpAsTheirCanonicText) {
  DatabaseTable* table = Build();
  ASSERT_NE(table, nullptr);
  char* name = table->databases[0].name;
  struct Case {
    const char* dbName;
    // A function rather than a ready value, so that each value is made inside its own round, after
    // the StringStackGuard has been set up.
    ORXValue* (*make)();
    int32_t index;
  };
  // The number is turned into its canonic text and then compared as a name. 0.5 becomes ".5"
  // without the leading zero, so it finds a database called ".5" and misses one called "0.5"; 5
  // gives the same text from a 32-bit, a 64-bit and a double value.
  const Case cases[] = {
      {"5", [] { return PushInt32(5); }, 0},
      {"5", [] { return PushInt64(5); }, 0},
      {"5", [] { return MakeDoubleValue(5.0); }, 0},
      {"6", [] { return PushInt32(5); }, -1},
      {"-12", [] { return PushInt32(-12); }, 0},
      {"12345678901", [] { return PushInt64(12345678901LL); }, 0},
      {"2.5", [] { return MakeDoubleValue(2.5); }, 0},
      {".5", [] { return MakeDoubleValue(0.5); }, 0},
      {"0.5", [] { return MakeDoubleValue(0.5); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbName);
    // The name is changed in the live table, so that one build serves all the cases; it is put
    // back after the loop.
    std::strcpy(name, c.dbName);
    StringStackGuard mark;
    EXPECT_EQ(DatabaseIndexByName(c.make()), c.index);
  }
  std::strcpy(name, "%SYS");
}

TEST_F(DatabaseTableTest, TextsOfMoreThan31CharactersMatchNone) {
  DatabaseTable* table = Build();
  ASSERT_NE(table, nullptr);
  // The longest name that can match. With its terminating zero it takes 32 bytes of the name
  // field.
  const std::string name31(31, 'Q');
  std::strcpy(table->databases[0].name, name31.c_str());
  EXPECT_EQ(DatabaseIndexByName(PushCString(name31.c_str())), 0);
  EXPECT_EQ(DatabaseIndexByName(PushCString(std::string(31, 'q').c_str())), 0);
  // The first 31 of these 32 characters equal the name, so a comparison that merely cut the text
  // at 31 would find a match here.
  EXPECT_EQ(DatabaseIndexByName(PushCString((name31 + "Q").c_str())), -1);
  std::strcpy(table->databases[0].name, "%SYS");
}

TEST_F(DatabaseTableTest, DefaultDatabaseIsTheJobsNamespaceCachedAfterTheFirstLookup) {
  ASSERT_NE(Build(), nullptr);
  EXPECT_EQ(GetDefaultDatabaseIndex(nullptr), -1);  // no job record yet
  JobRecord* job = CreateJobRecord();
  ASSERT_NE(job, nullptr);
  std::memset(job->namespaceName, 0, sizeof job->namespaceName);
  // Copied without a terminator; namespaceLength gives the extent of the name. It is in lower case
  // to show that the job's namespace is matched without regard to case too.
  std::memcpy(job->namespaceName, "%sys", 4);
  job->namespaceLength = 4;
  // -1 marks the index as not looked up yet; any other value would be taken as the cached answer.
  job->namespaceIndex = -1;
  EXPECT_EQ(GetDefaultDatabaseIndex(nullptr), 0);
  EXPECT_EQ(job->namespaceIndex, 0);
  // The cached index answers from now on.
  std::memcpy(job->namespaceName, "USER", 4);
  EXPECT_EQ(GetDefaultDatabaseIndex(nullptr), 0);
  // An unknown namespace is not cached.
  job->namespaceIndex = -1;
  // The name is still USER, which is not in the table. Leaving the field at -1 means that the next
  // call looks it up again instead of remembering the failure.
  EXPECT_EQ(GetDefaultDatabaseIndex(nullptr), -1);
  EXPECT_EQ(job->namespaceIndex, -1);
}

TEST_F(DatabaseTableTest, DatabaseIndexOutsideTheTableRaisesNamespaceAtItsPlace) {
  ASSERT_NE(Build(), nullptr);
  ThreadFileTable* files = GetThreadFileTable();
  struct Case {
    ThreadFileTable* table;
    int32_t index;
    ErrorPlace where;
  };
  // The table holds one database, so 0 is the one valid index and 1 is already beyond it. A null
  // file table counts as holding none, which makes even index 0 fall beyond the table.
  const Case cases[] = {
      {files, -1, place::DatabaseIndexNegative},
      {files, INT32_MIN, place::DatabaseIndexNegative},
      {files, 1, place::DatabaseIndexBeyondTable},
      {files, INT32_MAX, place::DatabaseIndexBeyondTable},
      {nullptr, 0, place::DatabaseIndexBeyondTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Cleared in each round so that the code checked below was set by this call and not left over
    // from the round before.
    GetErrorState().code = 0;
    EXPECT_THROW(GetDatabaseDescriptor(c.table, c.index), mexception);
    EXPECT_EQ(GetErrorState().code, 30);
    EXPECT_STREQ(GetErrorState().place, PlaceOf(c.where).c_str());
  }
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(files, 0);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->databaseIndex, 0);
}

// ---------------------------------------------------------------------------
// Block addresses.

TEST(DatabaseAddressTest, BlocksLieInTheExtentsLaidEndToEndByTheirMaximumSizes) {
  // Built by hand without a datafile or the fixture, since mapping a block to an extent needs just
  // the sizes in the descriptor.
  DatabaseDescriptor db;
  db.extentCount = 3;
  db.extents.reset(new Extent[3]);
  db.extents[0].maxSize = 1 * kMB;
  db.extents[1].maxSize = 2 * kMB;
  db.extents[2].maxSize = 0;
  db.extents[0].currentSize = 1 * kMB;
  db.extents[1].currentSize = 2 * kMB;
  db.extents[2].currentSize = 5 * kMB;
  struct Case {
    uint32_t block;
    int32_t extent;
    int64_t offset;
  };
  // The first two extents hold 128 and 256 blocks. Block 128 therefore opens extent 1, block 383
  // is its last (383 - 128 = 255), and 384 opens extent 2, which has no maximum and takes
  // everything above.
  const Case unlimitedLast[] = {
      {0, 0, 0},          {127, 0, 127 * 8192}, {128, 1, 0},
      {383, 1, 255 * 8192}, {384, 2, 0},        {1000, 2, (1000 - 384) * 8192LL},
  };
  for (const Case& c : unlimitedLast) {
    SCOPED_TRACE(c.block);
    const ExtentOffset at = OffsetInExtent(db, c.block);
    EXPECT_EQ(at.extent, c.extent);
    EXPECT_EQ(at.offset, c.offset);
  }
  // The current size is the sum 1 + 2 + 5 MB. The maximum is 0 and not 3 MB, because one unlimited
  // extent makes the whole database unlimited.
  EXPECT_EQ(DatabaseCurrentSize(db), static_cast<uint64_t>(8 * kMB));
  EXPECT_EQ(DatabaseMaxSize(db), 0u);

  // All bounded: a block beyond them falls to the last one.
  db.extents[2].maxSize = 1 * kMB;
  // Now 1 + 2 + 1 MB, or 512 blocks. Block 600 lies past them, yet it is still placed in the last
  // extent, 216 blocks from its start, and is not reported as an error.
  EXPECT_EQ(DatabaseMaxSize(db), static_cast<uint64_t>(4 * kMB));
  const ExtentOffset beyond = OffsetInExtent(db, 600);
  EXPECT_EQ(beyond.extent, 2);
  EXPECT_EQ(beyond.offset, (600 - 384) * 8192LL);

  // An unlimited first Extent holds every block.
  db.extents[0].maxSize = 0;
  // The block number is above the largest signed 32-bit value and the offset needs 64 bits, so a
  // narrowing step anywhere in the calculation would show here.
  const ExtentOffset first = OffsetInExtent(db, 4000000000u);
  EXPECT_EQ(first.extent, 0);
  EXPECT_EQ(first.offset, 4000000000LL * 8192);
}

// ---------------------------------------------------------------------------
// The thread's datafile handles.

TEST_F(DatabaseTableTest, ThreadFileTableOpensTheDatafileAndMapsBlocksToOffsets) {
  ASSERT_NE(Build(), nullptr);
  ThreadFileTable* files = GetThreadFileTable();
  ASSERT_NE(files, nullptr);
  // The second call returns the table stored in the thread context instead of building another
  // one.
  EXPECT_EQ(GetThreadFileTable(), files);
  EXPECT_EQ(context_->fileTable, files);
  ASSERT_EQ(files->count, 1);
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(files, 0);
  EXPECT_EQ(part->extentCount, 1);
  EXPECT_EQ(part->databaseIndex, 0);
  // Building the table opens nothing; the datafile is opened when a block is first asked for or
  // OpenDatafiles is called.
  EXPECT_FALSE(part->files[0].IsOpen());

  const std::string image = ReadWholeFile(datafile_);
  ASSERT_EQ(static_cast<int64_t>(image.size()), kMB);
  // The first few blocks and 127, the last one of a 1 MB file.
  for (uint32_t block : {0u, 1u, 2u, 3u, 127u}) {
    SCOPED_TRACE(block);
    // Starts at a value that no block can have, so an offset that was not filled in is noticed.
    int64_t offset = -1;
    platform::File* file = DatafileHandleForBlock(part, block, &offset);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(offset, static_cast<int64_t>(block) * 8192);
    std::vector<char> bytes(8192);
    ASSERT_EQ(file->ReadAt(offset, bytes.data(), bytes.size()), 8192);
    EXPECT_EQ(0, std::memcmp(bytes.data(), image.data() + offset, 8192));
  }
  // Opened for reading and writing.
  const int fd = part->files[0].Descriptor();
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  // Opening again leaves the open file alone.
  OpenDatafiles(part);
  EXPECT_EQ(part->files[0].Descriptor(), fd);

  FreeThreadFileTable();
  EXPECT_EQ(context_->fileTable, nullptr);
  // fcntl fails on a closed descriptor, which shows that the file was really closed and not just
  // forgotten.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // A new table is built on the next call, with closed files again.
  ThreadFileTable* again = GetThreadFileTable();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(GetDatabaseDescriptor(again, 0)->files[0].IsOpen());
}

TEST_F(DatabaseTableTest, ReleasingTheTableLetsTheCallersHandlesAndStateGo) {
  ASSERT_NE(Build(), nullptr);
  // Marks the thread's database state as ready, so that the release below has something to clear.
  InitThreadDbState(0);
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(GetThreadFileTable(), 0);
  OpenDatafiles(part);
  const int fd = part->files[0].Descriptor();
  ReleaseDatabaseTable();
  EXPECT_EQ(context_->fileTable, nullptr);
  EXPECT_EQ(context_->dbStateReady, 0u);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // The release drops the settings as well: a call without any cannot bring the old table back.
  EXPECT_EQ(GetDatabaseTable(), nullptr);
  // A table built again serves fresh handles.
  ASSERT_NE(Build(), nullptr);
  EXPECT_FALSE(GetDatabaseDescriptor(GetThreadFileTable(), 0)->files[0].IsOpen());
}

TEST_F(DatabaseTableTest, ReadOnlyDatabaseOpensForReadingOnly) {
  ASSERT_NE(Build(1), nullptr);
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(GetThreadFileTable(), 0);
  OpenDatafiles(part);
  ASSERT_TRUE(part->files[0].IsOpen());
  // The access mode follows the read-only flag of the database, which Build(1) has set.
  EXPECT_EQ(fcntl(part->files[0].Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(DatabaseTableTest, DatafileThatCannotBeOpenedIsLoggedAndRaisesDatabase) {
  ASSERT_NE(Build(), nullptr);
  ThreadDatabaseFiles* part = GetDatabaseDescriptor(GetThreadFileTable(), 0);
  // Removed after the table was built, so the failure comes from opening the file and not from
  // reading its size.
  ASSERT_TRUE(platform::RemoveFile(datafile_));
  // The first round opens the files directly, the second through the request for a block. The
  // second also shows that the earlier failure did not leave the file counted as open.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    GetErrorState().code = 0;
    if (round == 0) {
      EXPECT_THROW(OpenDatafiles(part), mexception);
    } else {
      EXPECT_THROW(DatafileHandleForBlock(part, 3), mexception);
    }
    EXPECT_EQ(GetErrorState().code, 19);
    EXPECT_STREQ(GetErrorState().place, PlaceOf(place::DatafileOpenFailed).c_str());
    EXPECT_FALSE(part->files[0].IsOpen());
  }
  EXPECT_NE(Log().find(": Failed to open database file " + datafile_ + "\r\n"),
            std::string::npos);
}

TEST_F(DatabaseTableTest, ThreadFileTableNeedsTheDatabaseTable) {
  GetErrorState().code = 0;
  // Build has not been called here, so there is no database table to size the thread's file table
  // by.
  EXPECT_THROW(GetThreadFileTable(), mexception);
  EXPECT_EQ(GetErrorState().code, 20);
  EXPECT_STREQ(GetErrorState().place, PlaceOf(place::FileTableNoHeap).c_str());
  EXPECT_EQ(context_->fileTable, nullptr);
}

TEST_F(DatabaseTableTest, EachThreadHasItsOwnHandles) {
  ASSERT_NE(Build(), nullptr);
  ThreadFileTable* mine = GetThreadFileTable();
  OpenDatafiles(GetDatabaseDescriptor(mine, 0));
  ThreadFileTable* theirs = nullptr;
  bool theirsOpen = false;
  bool freed = false;
  // The thread makes a context of its own, and its file table hangs on that. It uses and frees its
  // handles while the main thread's stay open.
  std::thread other([&] {
    CreateThreadContext();
    theirs = GetThreadFileTable();
    ThreadDatabaseFiles* part = GetDatabaseDescriptor(theirs, 0);
    theirsOpen = part->files[0].IsOpen();
    DatafileHandleForBlock(part, 1);
    FreeThreadFileTable();
    freed = CurrentThreadContext()->fileTable == nullptr;
    FreeThreadContext();
  });
  // The join comes before the plain variables are read, since it is what makes the thread's writes
  // visible here.
  other.join();
  // The address is compared but not followed, as the other thread has freed its table by now. The
  // main thread's table was alive all along, so equal addresses would mean a shared one.
  EXPECT_NE(theirs, mine);
  EXPECT_FALSE(theirsOpen);
  EXPECT_TRUE(freed);
  EXPECT_TRUE(GetDatabaseDescriptor(mine, 0)->files[0].IsOpen());
}

TEST_F(DatabaseTableTest, ThreadDatabaseStateIsRecordedOnce) {
  ASSERT_NE(Build(), nullptr);
  InitThreadDbState(1);
  EXPECT_EQ(context_->dbStateReady, 1u);
  EXPECT_EQ(context_->isExtensionWorker, 1u);
  EXPECT_EQ(context_->databaseCount, 1u);
  // A second call does nothing while dbStateReady is 1, so the worker mark of the first call
  // stays. Once the flag is cleared below, the next call records the state anew.
  InitThreadDbState(0);
  EXPECT_EQ(context_->isExtensionWorker, 1u);
  context_->dbStateReady = 0;
  InitThreadDbState(0);
  EXPECT_EQ(context_->isExtensionWorker, 0u);
  EXPECT_EQ(context_->dbStateReady, 1u);
}

// ---------------------------------------------------------------------------
// The share lock.

// The answer of LockDatabaseDirectory(path) in a forked child.
int LockInChild(const std::string& path) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and the flushing of buffers copied from the parent. The end of
  // the child also closes its descriptors, so a lock it took is free again for the parent.
  if (pid == 0) _exit(LockDatabaseDirectory(path.c_str()) == 1 ? 1 : 0);
  // Trouble with fork or waitpid gives -1, which matches neither the expected 0 nor 1 and so is
  // not mistaken for a refused lock.
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(DatabaseTableTest, ShareLockKeepsTheDatafileToOneHolder) {
  EXPECT_EQ(LockInChild(datafile_), 1);  // free: a child can take it
  ASSERT_EQ(LockDatabaseDirectory(datafile_.c_str()), 1);
  EXPECT_EQ(HeldDatabasePath(), datafile_);
  // Another process is refused, by any spelling of the path.
  EXPECT_EQ(LockInChild(datafile_), 0);
  // There is no folder named x, so this spelling can lead to the datafile only if the dot parts
  // are resolved as text before the path is opened.
  EXPECT_EQ(LockInChild(dir_.path() + "/./x/../orx.dat"), 0);
  // So is a second open in this process; the first hold stays.
  EXPECT_EQ(LockDatabaseDirectory(datafile_.c_str()), 0);
  EXPECT_EQ(HeldDatabasePath(), datafile_);
  EXPECT_EQ(LockInChild(datafile_), 0);
  // The datafile itself is still usable by the VM's own threads.
  ASSERT_NE(Build(), nullptr);
  // The hold does not get in the way of opening and using the same file through the thread's
  // handles.
  EXPECT_NO_THROW(DatafileHandleForBlock(GetDatabaseDescriptor(GetThreadFileTable(), 0), 0));

  ReleaseDatabaseDirectory();
  EXPECT_EQ(HeldDatabasePath(), "");
  EXPECT_EQ(LockInChild(datafile_), 1);
  EXPECT_EQ(LockDatabaseDirectory(datafile_.c_str()), 1);
}

TEST_F(DatabaseTableTest, ShareLockRefusesBadPaths) {
  std::filesystem::create_directory(dir_.File("adir"));
  // A name of 256 characters, one more than the usual limit for a file name on Linux.
  const std::string longName = dir_.path() + "/" + std::string(256, 'n');
  // The control character case is written as two adjoining literals, because the b would otherwise
  // be read as a further hex digit of the escape.
  const std::string cases[] = {
      "",
      dir_.File("absent.dat"),
      dir_.File("adir"),
      dir_.File("a|b"),
      dir_.File("a*b"),
      dir_.File("a?b"),
      dir_.File("a<b"),
      dir_.File("a>b"),
      dir_.File("a\"b"),
      dir_.File("a\x01" "b"),
      longName,
  };
  // Paths refused for their characters are refused even when such a file exists.
  for (const char* name : {"a|b", "a*b", "a\x01" "b"}) {
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // lock is tried and a refusal cannot be for a missing file.
    std::ofstream(dir_.File(name)) << "x";
  }
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(LockDatabaseDirectory(path.c_str()), 0);
    EXPECT_EQ(HeldDatabasePath(), "");
  }
  EXPECT_EQ(LockDatabaseDirectory(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Extension.

class ExtensionTest : public DatabaseTableTest {
 protected:
  // The base class comes first, since it creates the datafile and the event table that the next
  // lines rely on.
  void SetUp() override {
    DatabaseTableTest::SetUp();
    table_ = Build();
    ASSERT_NE(table_, nullptr);
    events_ = GetEventTable();
    ASSERT_NE(events_, nullptr);
  }
  // How many threads are counted as waiting on a slot. A request has to take itself off both its
  // slots on every way out, whether it succeeded, failed or was interrupted, so the tests expect 0
  // afterwards.
  int32_t Waiters(int32_t slot) { return EventSlotAt(slot)->waiters.load(); }

  DatabaseTable* table_ = nullptr;
  EventTable* events_ = nullptr;
};

TEST_F(ExtensionTest, RequestGrowsTheDatafileByOneFormattedMegabyte) {
  // The counter runs on across the tests of the process, so it is compared by its growth and not
  // by its value.
  const uint64_t expandedBefore = DatafileExpandMegabytes();
  Worker worker;
  // The second round shows that the request and answer events can be used again after one complete
  // exchange.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Watchdog watchdog(20000);
    EXPECT_NO_THROW(RequestExtension(0));
    // Cancelled before the checks, so that fired() is settled and the break flag cannot rise
    // during them.
    watchdog.Cancel();
    ASSERT_FALSE(watchdog.fired());
    // Round 1 takes the file from 1 to 2 MB, round 2 to 3 MB.
    EXPECT_EQ(FileSizeOf(datafile_), (1 + round) * kMB);
    EXPECT_EQ(table_->databases[0].extents[0].currentSize.load(),
              static_cast<uint64_t>((1 + round) * kMB));
    EXPECT_EQ(DatafileExpandMegabytes(), expandedBefore + round);
    EXPECT_EQ(Waiters(events_->ExtensionDone(0)), 0);
    EXPECT_EQ(Waiters(events_->ExtensionFailed(0)), 0);
  }
  // Joined here, ahead of the end of scope, because leftTable() has its answer after the loop has
  // ended.
  worker.Stop();
  EXPECT_FALSE(worker.leftTable());
  // The new megabytes begin with their block maps, the old one is unchanged.
  const std::string image = ReadWholeFile(datafile_);
  ASSERT_EQ(static_cast<int64_t>(image.size()), 3 * kMB);
  for (int mb = 1; mb < 3; ++mb) {
    const auto* map = reinterpret_cast<const uint8_t*>(image.data() + mb * kMB);
    EXPECT_EQ(BlockTypeWord(map), static_cast<uint16_t>(BlockType::BlockMap));
    // The block number goes into the CRC, so the map at the start of each megabyte is checked with
    // its own number: 128 for the second megabyte and 256 for the third.
    EXPECT_EQ(BlockCrcWord(map), ComputeBlockCrc(map, static_cast<uint64_t>(mb) * kBlocksPerMegabyte));
  }
  EXPECT_EQ(table_->databases[0].readOnly.load(), 0u);
}

TEST_F(ExtensionTest, DatabaseAtItsMaximumFailsAndBecomesReadOnly) {
  // The maximum equals the current size, so there is no room for another megabyte and the worker
  // has to answer with a failure.
  table_->databases[0].extents[0].maxSize = static_cast<uint64_t>(kMB);
  Worker worker;
  Watchdog watchdog(20000);
  GetErrorState().code = 0;
  EXPECT_THROW(RequestExtension(0), mexception);
  watchdog.Cancel();
  ASSERT_FALSE(watchdog.fired());
  EXPECT_EQ(GetErrorState().code, 56);
  EXPECT_STREQ(GetErrorState().place, PlaceOf(place::DatabaseExtensionFailed).c_str());
  // A database that cannot grow is switched to read-only, and the file itself keeps its size.
  EXPECT_EQ(table_->databases[0].readOnly.load(), 1u);
  EXPECT_EQ(FileSizeOf(datafile_), kMB);
  EXPECT_NE(Log().find(": Failed to extend database number 0.\r\n"), std::string::npos);
  EXPECT_EQ(Waiters(events_->ExtensionDone(0)), 0);
  EXPECT_EQ(Waiters(events_->ExtensionFailed(0)), 0);
}

TEST_F(ExtensionTest, FailedAppendIsCutBackAndLogged) {
  // A datafile that does not hold a whole number of megabytes cannot take one.
  {
    // Adds 100 bytes, which makes the size 1048676 and leaves the end of the file off a megabyte
    // boundary.
    std::ofstream tail(datafile_, std::ios::binary | std::ios::app);
    tail << std::string(100, 'z');
  }
  // Brings the cached size in line with the file, so that the worker starts from the real, uneven
  // size.
  RefreshDatafileSizes();
  Worker worker;
  Watchdog watchdog(20000);
  GetErrorState().code = 0;
  EXPECT_THROW(RequestExtension(0), mexception);
  watchdog.Cancel();
  ASSERT_FALSE(watchdog.fired());
  EXPECT_EQ(GetErrorState().code, 56);
  EXPECT_STREQ(GetErrorState().place, PlaceOf(place::DatabaseExtensionFailed).c_str());
  // The file is back at the length it had before the attempt: the 100 extra bytes are kept and
  // nothing of the failed megabyte is left.
  EXPECT_EQ(FileSizeOf(datafile_), kMB + 100);
  EXPECT_EQ(table_->databases[0].readOnly.load(), 1u);
  EXPECT_NE(Log().find(": Failed to extend database file " + datafile_ + ".\r\n"),
            std::string::npos);
}

TEST_F(ExtensionTest, InterruptedRequestIsNoLongerCountedAsAWaiter) {
  // No worker yet: the request waits until the break test ends it.
  SetBreakFlag(1);
  GetErrorState().code = 0;
  EXPECT_THROW(RequestExtension(0), mexception);
  EXPECT_EQ(GetErrorState().code, 28);
  // The slots are checked right after the exception, since a requester still counted here would be
  // waited for by nobody's fault but its own absence.
  EXPECT_EQ(Waiters(events_->ExtensionDone(0)), 0);
  EXPECT_EQ(Waiters(events_->ExtensionFailed(0)), 0);
  EXPECT_EQ(FileSizeOf(datafile_), kMB);

  // The request left behind is served, and its answer does not wait for the
  // requester that went away; the next request is answered as well.
  Worker worker;
  Watchdog watchdog(20000);
  EXPECT_NO_THROW(RequestExtension(0));
  watchdog.Cancel();
  ASSERT_FALSE(watchdog.fired());
  worker.Stop();
  const int64_t size = FileSizeOf(datafile_);
  // The first request is still signalled when the worker starts. If the second one arrives before
  // it is taken, the two fall together and the file grows once, to 2 MB; otherwise each is served
  // and it reaches 3 MB. Both are correct outcomes of the timing.
  EXPECT_TRUE(size == 2 * kMB || size == 3 * kMB) << size;
  EXPECT_EQ(table_->databases[0].extents[0].currentSize.load(), static_cast<uint64_t>(size));
  EXPECT_EQ(Waiters(events_->ExtensionDone(0)), 0);
}

TEST_F(ExtensionTest, RequestForAnUnknownDatabaseRaisesNamespace) {
  struct Case {
    int32_t index;
    ErrorPlace where;
  };
  for (const Case& c : {Case{-1, place::DatabaseIndexNegative}, Case{1, place::DatabaseIndexBeyondTable}}) {
    SCOPED_TRACE(c.index);
    GetErrorState().code = 0;
    EXPECT_THROW(RequestExtension(c.index), mexception);
    EXPECT_EQ(GetErrorState().code, 30);
    EXPECT_STREQ(GetErrorState().place, PlaceOf(c.where).c_str());
  }
  // The index is checked before anything is signalled, so a refused request does not wake the
  // worker for database 0.
  EXPECT_EQ(EventSlotAt(events_->ExtensionRequested(0))->signalled.load(), 0u);
}

TEST_F(ExtensionTest, WorkerWaitAnswersRequestStopOrNothing) {
  // No worker runs in this test. The events are set in advance and the worker's wait is called
  // directly, so each of its three answers can be seen: 0 for a request, 1 for stop and -1 for
  // neither.
  SetEventSlot(events_->ExtensionRequested(0));
  EXPECT_EQ(WaitExtensionRequest(), 0);
  EXPECT_EQ(EventSlotAt(events_->ExtensionRequested(0))->signalled.load(), 0u);  // taken
  SetEventSlot(EventTable::ExtensionStop);
  EXPECT_EQ(WaitExtensionRequest(), 1);
  EXPECT_EQ(EventSlotAt(EventTable::ExtensionStop)->signalled.load(), 0u);
  const int64_t start = platform::MonotonicMs();
  // Nothing is signalled any more, so the call runs into its own timeout. The test takes at least
  // two seconds because of this.
  EXPECT_EQ(WaitExtensionRequest(), -1);
  EXPECT_GE(platform::MonotonicMs() - start, 2000);
}

}  // namespace
}  // namespace orx
