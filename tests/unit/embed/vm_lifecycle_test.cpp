// vm_lifecycle_test.cpp - creating and releasing the VM through the exports:
// what a creation builds and starts, what a failed creation leaves behind
// (nothing), a second VM in the same process on another datafile, and data
// written by one VM being found on disk by the next.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_job.h"
#include "core/rt_system_area.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "dev/rt_dev.h"
#include "core/orx_perf.h"
#include "embed/orx_vm.h"
#include "interp/orx_global.h"
#include "interp/reference_test_support.h"
#include "orvexlet.h"
#include "rt_var.h"

namespace orx {
namespace {

using platform::testing::TempDir;

// A copy of a field of the packed settings record (a reference to one may
// be misaligned).
template <typename T>
T Field(T value) {
  return value;
}

// Journal files of a datafile: names in its folder that begin with the
// datafile's name and a dot, other than its log and before-image files.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == prefix + "log" || name == prefix + "bij") continue;
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

class VMLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(IsVMCreated()) << "a VM was left behind";
    ASSERT_EQ(GetSystemArea(nullptr), nullptr) << "a system area was left behind";
  }
  void TearDown() override {
    FreeOrvexletVM();
    EXPECT_FALSE(IsVMCreated());
  }

  // A fresh datafile of the folder; its path.
  std::string NewDatafile(const std::string& name) {
    const std::string path = dir_.File(name);
    CreateDatabaseFile(path, 2);
    return path;
  }
  VMSettings Settings(const std::string& datafile) {
    VMSettings s;
    GetDefaultSettingsVM(&s);
    paths_.push_back(datafile);
    s.DataFile = paths_.back().c_str();
    s.DBCacheSize = 2;
    return s;
  }

  // SET ^name(sub)=value and its GET through the global layer.
  static void SetGlobal(const char* name, int sub, const char* value) {
    StringStackGuard stack;
    ORXValue* ref = test::PushReference(nullptr, PushCString(name), {PushInt32(sub)});
    GlobalSet(ref, PushCString(value));
  }
  static std::string GetGlobal(const char* name, int sub) {
    StringStackGuard stack;
    ORXValue* ref = test::PushReference(nullptr, PushCString(name), {PushInt32(sub)});
    StringStackMark context = MarkStringStack();
    const ORXValue* v = GlobalGet(ref, &context);
    if (v == nullptr) return "<undefined>";
    return std::string(reinterpret_cast<const char*>(ValueBytes(v)) + 2, LoadU16(ValueBytes(v)));
  }

  // Nothing of a VM is left: no area, no stack, no counters, no device
  // table, no job record, the datafile free for anyone.
  void ExpectNothingLeft(const std::string& datafile) {
    EXPECT_FALSE(IsVMCreated());
    EXPECT_EQ(GetSystemArea(nullptr), nullptr);
    EXPECT_EQ(gStringStack.base, nullptr);
    EXPECT_EQ(gPerfCounters.load(), nullptr);
    EXPECT_FALSE(DeviceTableExists());
    EXPECT_EQ(CurrentJobRecord(), nullptr);
    EXPECT_EQ(CurrentThreadContext(), nullptr);
    EXPECT_EQ(HeldDatabasePath(), "");
    EXPECT_FALSE(JournalDaemonRunning());
    for (int d = 0; d < kDaemonCount; ++d) EXPECT_FALSE(IsDaemonRunning(static_cast<VMDaemon>(d))) << d;
    const int fd = ::open(datafile.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the datafile is still held";
    ::close(fd);
  }

  TempDir dir_;
  std::vector<std::string> paths_;  // stable storage for DataFile texts
};

TEST_F(VMLifecycleTest, DefaultSettingsAreTheDocumentedOnesAndClearCallbacks) {
  VMSettings s;
  std::memset(static_cast<void*>(&s), 0xAB, sizeof s);
  GetDefaultSettingsVM(&s);
  EXPECT_EQ(Field(s.DataFile), nullptr);
  EXPECT_EQ(Field(s.LocaleFileName), nullptr);
  EXPECT_EQ(Field(s.Interface), nullptr);
  EXPECT_EQ(Field(s.DevUse), nullptr);
  EXPECT_EQ(Field(s.DevGetZB), nullptr);
  const uint32_t values[] = {s.ReadOnly,     s.JournalingEnabled, s.LockAreaSize,       s.RoutineCacheSize,
                             s.DeviceTableSize, s.DeviceNameSize, s.DBCacheSize,        s.NullSubscripts,
                             s.TransactLevelLimit, s.TrapOnEof,   s.FrameCount,         s.JournalCache,
                             s.ProcessStorage};
  const uint32_t expected[] = {0, 1, 1, 1, 16, 400, 20, 0, 255, 1, 1024, 4, 8};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

TEST_F(VMLifecycleTest, CreateBuildsTheVMAndStartsTheDaemons) {
  const std::string data = NewDatafile("a.dat");
  VMSettings s = Settings(data);
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  EXPECT_TRUE(IsVMCreated());
  EXPECT_NE(Field(s.Interface), nullptr);
  for (int d = 0; d < kDaemonCount; ++d) EXPECT_TRUE(IsDaemonRunning(static_cast<VMDaemon>(d))) << d;
  // Creation does not wait for the journal daemon to reach its loop.
  for (int i = 0; i < 5000 && !JournalDaemonRunning(); ++i) ::usleep(1000);
  EXPECT_TRUE(JournalDaemonRunning());
  EXPECT_EQ(HeldDatabasePath(), data);
  ASSERT_NE(GetSystemArea(nullptr), nullptr);
  EXPECT_EQ(std::string(GetSystemArea(nullptr)->bijPath), data + ".bij");
  ASSERT_NE(gPerfCounters.load(), nullptr);
  EXPECT_STREQ(gPerfCounters.load()->versionText, "1.32 64");
  EXPECT_NE(PrincipalDevice(), nullptr);
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  EXPECT_EQ(DeviceTableSize(), 16u);
  ASSERT_NE(CurrentJobRecord(), nullptr);
  EXPECT_EQ(std::string(CurrentJobRecord()->namespaceName, CurrentJobRecord()->namespaceLength), "%SYS");
  ASSERT_NE(CurrentThreadContext(), nullptr);
  EXPECT_EQ(CurrentThreadContext()->interruptible, 1u);

  // A second creation changes nothing, whatever its settings.
  VMSettings other = Settings(dir_.File("missing.dat"));
  EXPECT_EQ(CreateOrvexletVM(&other), 1u);
  EXPECT_EQ(Field(other.Interface), nullptr);
  EXPECT_EQ(HeldDatabasePath(), data);
  EXPECT_TRUE(IsDaemonRunning(kWriteDaemon));

  FreeOrvexletVM();
  ExpectNothingLeft(data);
  FreeOrvexletVM();  // without a VM: nothing
  EXPECT_FALSE(IsVMCreated());
}

TEST_F(VMLifecycleTest, ReleaseRemovesTheJournalFilesAndEmptiesTheBeforeImageFile) {
  const std::string data = NewDatafile("j.dat");
  VMSettings s = Settings(data);
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  SetGlobal("J", 1, "journaled");
  for (int i = 0; i < 5000 && !JournalDaemonRunning(); ++i) ::usleep(1000);
  EXPECT_FALSE(FilesStartingWith(dir_.path(), "j.dat.").empty()) << "no journal file while the VM runs";
  FreeOrvexletVM();
  EXPECT_EQ(FilesStartingWith(dir_.path(), "j.dat.").size(), 0u);
  EXPECT_EQ(FileSize(data + ".bij"), 0);
  ExpectNothingLeft(data);
}

TEST_F(VMLifecycleTest, ReadOnlyAndUnjournaledVMsStartOnlyTheirDaemons) {
  struct Case {
    const char* name;
    uint32_t readOnly, journaling;
    bool worker, journal, writer;
  };
  const Case cases[] = {
      {"ro.dat", 1, 1, false, false, false},
      {"nojournal.dat", 0, 0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = NewDatafile(c.name);
    VMSettings s = Settings(data);
    s.ReadOnly = c.readOnly;
    s.JournalingEnabled = c.journaling;
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    EXPECT_EQ(IsDaemonRunning(kExtensionWorker), c.worker);
    EXPECT_EQ(IsDaemonRunning(kJournalDaemon), c.journal);
    EXPECT_EQ(IsDaemonRunning(kWriteDaemon), c.writer);
    FreeOrvexletVM();
    ExpectNothingLeft(data);
    EXPECT_TRUE(FilesStartingWith(dir_.path(), std::string(c.name) + ".").empty());
  }
}

TEST_F(VMLifecycleTest, FailedCreationsAnswerTwoAndLeaveNothingBehind) {
  const std::string good = NewDatafile("good.dat");
  const std::string badLocale = dir_.File("bad.col");
  platform::testing::WriteTextFile(badLocale, "too short for a collation file");

  VMSettings defaults;
  GetDefaultSettingsVM(&defaults);
  EXPECT_EQ(CreateOrvexletVM(&defaults), 2u) << "no DataFile";
  ExpectNothingLeft(good);

  VMSettings missing = Settings(dir_.File("nowhere.dat"));
  EXPECT_EQ(CreateOrvexletVM(&missing), 2u);
  EXPECT_EQ(Field(missing.Interface), nullptr);
  ExpectNothingLeft(good);

  VMSettings empty = Settings("");
  EXPECT_EQ(CreateOrvexletVM(&empty), 2u);
  ExpectNothingLeft(good);

  // Held by another holder of the datafile.
  {
    const int fd = ::open(good.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    VMSettings held = Settings(good);
    EXPECT_EQ(CreateOrvexletVM(&held), 2u);
    EXPECT_EQ(Field(held.Interface), nullptr);
    EXPECT_FALSE(IsVMCreated());
    EXPECT_EQ(GetSystemArea(nullptr), nullptr);
    ::close(fd);
  }
  ExpectNothingLeft(good);

  // A failure after the datafile was claimed (the collation file is
  // refused while the system area is built) releases the claim too.
  VMSettings locale = Settings(good);
  locale.LocaleFileName = badLocale.c_str();
  EXPECT_EQ(CreateOrvexletVM(&locale), 2u);
  ExpectNothingLeft(good);

  // After all that, a creation on the same datafile succeeds.
  VMSettings fine = Settings(good);
  ASSERT_EQ(CreateOrvexletVM(&fine), 0u);
  EXPECT_TRUE(IsDaemonRunning(kWriteDaemon));
  FreeOrvexletVM();
  ExpectNothingLeft(good);
}

TEST_F(VMLifecycleTest, AnUnopenableBeforeImageFileLeavesARunningReadOnlyVM) {
  const std::string data = NewDatafile("nobij.dat");
  ASSERT_EQ(::mkdir((data + ".bij").c_str(), 0700), 0);  // a folder cannot be opened as the file
  VMSettings s = Settings(data);
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  EXPECT_NE(Field(s.Interface), nullptr);
  ASSERT_NE(GetDatabaseTable(), nullptr);
  EXPECT_EQ(GetDatabaseTable()->databases[0].readOnly.load(), 1u);
  // The daemon reports that it cannot start, then ends on its own thread:
  // its running flag drops as its last act, a moment after creation returned.
  for (int i = 0; i < 10000 && IsDaemonRunning(kWriteDaemon); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(IsDaemonRunning(kWriteDaemon)) << "the write daemon ends when it cannot start";
  FreeOrvexletVM();
  ExpectNothingLeft(data);
}

TEST_F(VMLifecycleTest, ASecondVMStartsCleanOnItsOwnDatafile) {
  const std::string first = NewDatafile("first.dat");
  const std::string second = NewDatafile("second.dat");
  VMSettings a = Settings(first);
  ASSERT_EQ(CreateOrvexletVM(&a), 0u);
  SetGlobal("ONLYFIRST", 1, "one");
  EXPECT_EQ(GetGlobal("ONLYFIRST", 1), "one");
  FreeOrvexletVM();
  ExpectNothingLeft(first);

  VMSettings b = Settings(second);
  b.DeviceTableSize = 5;
  ASSERT_EQ(CreateOrvexletVM(&b), 0u);
  EXPECT_EQ(HeldDatabasePath(), second);
  ASSERT_NE(GetSystemArea(nullptr), nullptr);
  EXPECT_EQ(std::string(GetSystemArea(nullptr)->bijPath), second + ".bij");
  EXPECT_EQ(std::string(GetSystemArea(nullptr)->logPath), second + ".log");
  EXPECT_EQ(DeviceTableSize(), 5u);
  EXPECT_EQ(GetGlobal("ONLYFIRST", 1), "<undefined>") << "the first datafile's data leaked in";
  for (int d = 0; d < kDaemonCount; ++d) EXPECT_TRUE(IsDaemonRunning(static_cast<VMDaemon>(d))) << d;
  // The first datafile is free again while the second VM runs.
  const int fd = ::open(first.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  FreeOrvexletVM();
  ExpectNothingLeft(second);
}

TEST_F(VMLifecycleTest, AGlobalSetIsOnDiskForTheNextVM) {
  const std::string data = NewDatafile("keep.dat");
  const std::string bulk(200, 'x');
  {
    VMSettings s = Settings(data);
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    SetGlobal("KEEP", 1, "first value");
    for (int i = 2; i <= 300; ++i) SetGlobal("KEEP", i, (bulk + std::to_string(i)).c_str());
    FreeOrvexletVM();
  }
  EXPECT_EQ(FileSize(data + ".bij"), 0) << "release left an unfinished before-image file";
  {
    VMSettings s = Settings(data);
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    EXPECT_EQ(GetGlobal("KEEP", 1), "first value");
    EXPECT_EQ(GetGlobal("KEEP", 300), bulk + "300");
    EXPECT_EQ(GetGlobal("KEEP", 301), "<undefined>");
    SetGlobal("KEEP", 1, "second value");
    FreeOrvexletVM();
  }
  VMSettings s = Settings(data);
  s.ReadOnly = 1;
  ASSERT_EQ(CreateOrvexletVM(&s), 0u);
  EXPECT_EQ(GetGlobal("KEEP", 1), "second value");
  EXPECT_EQ(GetGlobal("KEEP", 150), bulk + "150");
}

}  // namespace
}  // namespace orx
