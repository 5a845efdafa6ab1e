// vm_file_permissions_test.cpp - the files a VM makes from its datafile's
// data are no easier to read than the datafile.
//
// With the umask at 022 a file made with 0666 would be readable by everyone.
// Each case gives the datafile its mode, runs what makes every kind of file
// beside it (the log and its .bak copy, the before-image file, journal files
// and trim copies, a backup and its .part, the restore mark, a block export),
// and watches every write, truncation and sync through the file-fault
// observer: the mode of each file at that moment, so that files that live
// only for a while (.part, .tr) are seen too. Afterwards every file in the
// folder is looked at as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../platform/test_tmp.h"
#include "db/db_wd.h"
#include "platform/files.h"
#include "vm_test_support.h"

namespace orx::test {
namespace {

// The widest mode each file of the folder had while it was written.
struct SeenModes {
  std::mutex mutex;
  std::string folder;
  std::map<std::string, mode_t> modes;
};

int RecordMode(const platform::file_faults::Event& event, void* context) {
  auto* seen = static_cast<SeenModes*>(context);
  const std::string path = platform::file_faults::DescriptorPath(event.descriptor);
  struct stat st;
  if (path.rfind(seen->folder + "/", 0) != 0 || ::fstat(event.descriptor, &st) != 0) return 0;
  std::lock_guard<std::mutex> hold(seen->mutex);
  seen->modes[path.substr(seen->folder.size() + 1)] |= st.st_mode & 07777;
  return 0;
}

using platform::testing::ModeOf;
using platform::testing::UmaskScope;

class VMFilePermissionsTest : public VMTest {
 protected:
  VMFilePermissionsTest() : VMTest("private.dat") {}
  void SetUp() override {}
  void TearDown() override {
    platform::file_faults::SetObserver(nullptr, nullptr);
    VMTest::TearDown();
  }
  void Run(const std::string& line) { ASSERT_EQ(Exec(line), VMStatusSuccess) << line << ": " << Error(); }
  std::string V(const std::string& expr) { return EvalText(expr); }
};

TEST_F(VMFilePermissionsTest, EveryFileBesideTheDatafileHasAtMostItsBits) {
  const UmaskScope umask(022);
  const std::string datafile = dir_.File("private.dat");
  const std::string log = datafile + ".log";
  CreateDatabaseFile(datafile, 2);
  const struct {
    mode_t datafile;
    mode_t oldLog;  // a log an older release left, wider than the datafile
  } cases[] = {{0600, 0644}, {0640, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "datafile 0" << c.datafile);
    ASSERT_EQ(::chmod(datafile.c_str(), c.datafile), 0);
    platform::RemoveFile(log);
    platform::RemoveFile(log + ".bak");
    platform::testing::WriteTextFile(log, "an older line\r\n");
    ASSERT_EQ(::chmod(log.c_str(), c.oldLog), 0);

    SeenModes seen;
    seen.folder = dir_.path();
    platform::file_faults::SetObserver(&RecordMode, &seen);
    Start(false);
    // The journal (a transaction), the before-image file (a pass), the log
    // and its switch to .bak (lines past a small limit), a backup with a
    // journal trim, a block export.
    Run("TSTART  F I=1:1:200 S ^P(I)=$J(I,100)");
    Run("TCOMMIT");
    ASSERT_TRUE(WriteCheckpointAndWait(60000));
    Run("S %=$V(\"LOG\",2,2000) F I=1:1:150 S %=$V(\"LOG\",3,\"line \"_I_\" of the private log\")");
    EXPECT_EQ(V("$V(\"DB\",16,\"FT\",\"" + dir_.File("private.bak") + "\")"), "");
    // A restore stands on its mark while it writes the blocks.
    EXPECT_EQ(V("$V(\"DB\",19,\"" + dir_.File("private.bak") + "\",\"F\")"), "");
    EXPECT_EQ(V("$V(\"DB\",25,\"" + dir_.File("private.gbo") + "\",\"test\")"), "0");
    EXPECT_EQ(V("$V(\"DB\",26,\"" + dir_.File("private.gbo") + "\",\"\",\"P\")"), "0");
    platform::file_faults::SetObserver(nullptr, nullptr);

    for (const char* made : {".log", ".log.bak", ".bij"}) {
      EXPECT_EQ(seen.modes.count(std::string("private.dat") + made), 1u) << made << " was not written";
    }
    // The backup and the restore mark are written as their .part and
    // renamed when whole.
    for (const char* made : {"private.bak.part", "private.dat.rst.part", "private.gbo"}) {
      EXPECT_EQ(seen.modes.count(made), 1u) << made << " was not written";
    }
    bool journal = false;
    for (const auto& [name, mode] : seen.modes) {
      if (name == "private.dat") continue;
      journal = journal || name.rfind("private.dat.2", 0) == 0;
      EXPECT_EQ(mode & ~c.datafile, 0u) << name << std::oct << " was written with mode 0" << mode;
    }
    EXPECT_TRUE(journal) << "no journal file was written";
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListDirectory(dir_.path(), "*", &names));
    EXPECT_EQ(std::count(names.begin(), names.end(), "private.bak"), 1);
    for (const std::string& name : names) {
      if (name == "private.dat") continue;
      const mode_t mode = ModeOf(dir_.File(name));
      EXPECT_EQ(mode & ~c.datafile, 0u) << name << std::oct << " has mode 0" << mode;
    }
    Restart(false);  // a second start reuses the log and the before-image file
    for (const char* kept : {".log", ".bij"}) {
      const mode_t mode = ModeOf(datafile + kept);
      EXPECT_EQ(mode & ~c.datafile, 0u) << kept << std::oct << " has mode 0" << mode;
    }
    FreeOrvexletVM();
  }
}

}  // namespace
}  // namespace orx::test
