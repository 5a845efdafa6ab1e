// process_test.cpp - children started with and without a shell: exit
// statuses, arguments that reach the program untouched, and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/time.h"

namespace orx::platform {
namespace {

// Waits (up to 10 s) for the child to end; its exit status.
int32_t WaitForExit(ChildProcess* child) {
  for (int i = 0; i < 10000 && !ChildHasEnded(child); ++i) SleepMs(1);
  EXPECT_TRUE(child->reaped);
  return child->exitStatus;
}

// All the child writes to its standard output.
std::string OutputOf(ChildProcess* child) {
  std::string got;
  char buffer[256];
  for (;;) {
    if (WaitReadable(child->outputFd, 10000) != WaitResult::Ready) break;
    const ptrdiff_t n = ReadSome(child->outputFd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  CloseDescriptor(&child->outputFd);
  return got;
}

TEST(ProcessTest, ExitStatusOfShellCommands) {
  struct Case {
    const char* command;
    int32_t status;
  };
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", 128 + 9}}) {
    ChildProcess child;
    ASSERT_TRUE(SpawnShellCommand(c.command, nullptr, false, false, &child)) << c.command;
    EXPECT_EQ(WaitForExit(&child), c.status) << c.command;
  }
}

TEST(ProcessTest, ProgramArgumentsAreNeverReadByAShell) {
  ChildProcess child;
  const std::vector<std::string> argv{"printf", "%s|", "a b", "$(echo no)", ";exit 7"};
  ASSERT_TRUE(SpawnProgram(argv, nullptr, true, false, &child));
  EXPECT_EQ(OutputOf(&child), "a b|$(echo no)|;exit 7|");
  EXPECT_EQ(WaitForExit(&child), 0);
}

TEST(ProcessTest, SpawnProgramRefusals) {
  ChildProcess child;
  EXPECT_FALSE(SpawnProgram({}, nullptr, false, false, &child));
  EXPECT_FALSE(SpawnProgram({"printf", std::string("a\0b", 3)}, nullptr, false, false, &child));
  EXPECT_FALSE(SpawnProgram({"no-such-program-here"}, nullptr, false, false, &child));
  EXPECT_FALSE(SpawnProgram({"/bin/true"}, "/no/such/folder", false, false, &child));
  EXPECT_EQ(child.pid, -1);
}

}  // namespace
}  // namespace orx::platform
