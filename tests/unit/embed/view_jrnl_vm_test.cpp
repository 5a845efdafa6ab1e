// view_jrnl_vm_test.cpp - what a VM's life does to the state of the
// administration interface: the journal file the job views is closed when
// the VM is released, and the code of the last $ZDLL call starts at 0 in
// every VM.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "core/rt_zdll_result.h"
#include "vm_test_support.h"

namespace orx {
namespace {

// The files this process has open, by their resolved paths.
std::vector<std::string> OpenFiles() {
  std::vector<std::string> paths;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return paths;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) paths.emplace_back(target, static_cast<size_t>(n));
  }
  ::closedir(dir);
  return paths;
}
bool IsOpen(const std::string& path) {
  for (const std::string& p : OpenFiles()) {
    if (p == path) return true;
  }
  return false;
}

class ViewJournalVMTest : public test::VMTest {
 protected:
  ViewJournalVMTest() : VMTest("viewed.dat") {}
};

TEST_F(ViewJournalVMTest, TheViewedJournalIsClosedWhenTheVMIsReleased) {
  // A copy of the current journal file, so that the daemon's own handle on
  // the journal does not count.
  const std::string current = EvalText("$VIEW(\"JRNL\",2)");
  ASSERT_FALSE(current.empty());
  const std::string copy = dir_.File("viewed.copy");
  ASSERT_EQ(Exec("S X=$VIEW(\"JRNL\",4,\"" + current + "\")"), VMStatusSuccess) << Error();
  platform::testing::WriteTextFile(copy, platform::testing::ReadTextFile(current));
  EXPECT_EQ(EvalText("$VIEW(\"JRNL\",6,\"" + copy + "\")"), ",") << "a header without records";
  EXPECT_EQ(EvalText("$VIEW(\"JRNL\",8,\"H\")"), "4096") << "but the file is viewed";
  EXPECT_TRUE(IsOpen(copy));
  FreeOrvexletVM();
  EXPECT_FALSE(IsOpen(copy)) << "the view outlived the VM";
  Start(false);
  EXPECT_EQ(EvalText("$VIEW(\"JRNL\",8,\"H\")"), "") << "a new VM views nothing";
}

TEST_F(ViewJournalVMTest, TheLastZdllCodeStartsAtZeroInEveryVM) {
  SetLastZdllResult(-1);
  EXPECT_EQ(EvalText("$VIEW(\"ERR\",3)"), "-1");
  Restart(false);
  EXPECT_EQ(EvalText("$VIEW(\"ERR\",3)"), "0");
}

}  // namespace
}  // namespace orx
