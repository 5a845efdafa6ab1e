// view_dump_test.cpp - $VIEW("DUMP") through M expressions over a database:
// the spin-lock picture line by line with the formats of the lock-state
// dump, the buffer cache written to dbcache.txt (its recency section and its
// write list against the cache), the answers that are no error, and
// "DUMP" 2, which a built library does not have.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_buf_mgr.h"
#include "global_run_test_support.h"

namespace orx {
namespace {

std::string Format(const char* format, int a, int b) {
  char line[128];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// The picture as the lock-state dump lays it out, with every lock free but
// the one given.
std::string ExpectedLockPicture(int32_t heldSlot, int owner, int count) {
  static const char* const kFormats[] = {
      "mutex_lock              %7d          %4d", "mutex_routine_writer    %7d          %4d",
      "mutex_routine_common    %7d          %4d", "mutex_routine_lru       %7d          %4d",
      "mutex_job               %7d          %4d", "mutex_journal           %7d          %4d",
      "mutex_journal_file      %7d          %4d", "mutex_cache             %7d          %4d",
      "mutex_info              %7d          %4d", "mutex_tsn               %7d          %4d",
  };
  std::string text =
      "mutex state:\r\nmutex                   process         count\r\n"
      "----------------------  -------         -----\r\n";
  for (int32_t slot = 0; slot < 10; ++slot) {
    text += slot == heldSlot ? Format(kFormats[slot], owner, count) : Format(kFormats[slot], 0, 0);
    text += "\r\n";
  }
  return text;
}

class ViewDumpTest : public test::GlobalRunTest {
 protected:
  // Runs the dump with the scratch directory as the current one.
  void DumpCacheHere() {
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    const std::string answer = Eval("$VIEW(\"DUMP\",3)");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(answer, "");
  }
  std::vector<std::string> DumpLines() {
    std::istringstream in(platform::testing::ReadTextFile(dir_.File("dbcache.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  platform::testing::TempDir dir_;
};

TEST_F(ViewDumpTest, TheSpinLockPicture) {
  ASSERT_EQ(Eval("$VIEW(\"DUMP\",1)"), ExpectedLockPicture(-1, 0, 0));
  {
    // Held twice by this thread while the picture is taken.
    const SpinLockGuard first(kMutexInfo);
    const SpinLockGuard second(kMutexInfo);
    EXPECT_EQ(Eval("$VIEW(\"dump\",\"1x\")"),
              ExpectedLockPicture(kMutexInfo, static_cast<int>(CurrentLockOwnerId()), 2));
  }
  EXPECT_EQ(Eval("$VIEW(\"DUMP\",1,\"more\")"), ExpectedLockPicture(-1, 0, 0));
}

TEST_F(ViewDumpTest, OtherNumbersGiveTheEmptyString) {
  for (const char* call : {"$VIEW(\"DUMP\")", "$VIEW(\"DUMP\",0)", "$VIEW(\"DUMP\",4)", "$VIEW(\"DUMP\",7)",
                           "$VIEW(\"DUMP\",-1)", "$VIEW(\"DUMP\",\"x\")"}) {
    EXPECT_EQ(Eval(call), "") << call;
  }
  EXPECT_TRUE(RunRaises("S X=$VIEW(\"DUMP\",2)", ZErrorCode::Function, "rt_func_view*281"));
}

TEST_F(ViewDumpTest, TheCacheFileListsTheRecencyOrderAndTheWriteList) {
  Run("K ^G F I=1:1:300 S ^G(I)=$J(I,200)");
  DumpCacheHere();
  const std::vector<std::string> lines = DumpLines();
  const BufferCache* cache = GetBufferCache();
  const std::set<int64_t> dirty(cache->dirtyList, cache->dirtyList + cache->dirtyCount);
  ASSERT_GT(cache->lruCount, 3) << "the sets used several buffers";

  const std::regex recent(
      R"((\d{3,}) page_index = (\d+), use_count = (\d+), changed = (\d), page = (-?\d+), processio = 0, state = (\d))");
  const std::regex listed(R"((\d{3,}) page_index = (\d+))");
  size_t at = 0;
  std::set<int64_t> seen;
  for (; at < lines.size(); ++at) {
    std::smatch m;
    if (!std::regex_match(lines[at], m, recent)) break;
    EXPECT_EQ(std::stoll(m[1]), static_cast<int64_t>(seen.size())) << lines[at];
    const int64_t index = std::stoll(m[2]);
    EXPECT_TRUE(seen.insert(index).second) << "listed twice: " << lines[at];
    ASSERT_TRUE(index >= 0 && index < cache->bufferCount) << lines[at];
    const BufferDescriptor& d = cache->descriptors[index];
    EXPECT_EQ(std::stoll(m[3]), static_cast<int64_t>(d.fixCount)) << lines[at];
    EXPECT_EQ(std::stoll(m[4]), static_cast<int64_t>(d.changeMark)) << lines[at];
    EXPECT_EQ(std::stoll(m[5]), d.blockNumber) << lines[at];
    EXPECT_EQ(std::stoll(m[6]), static_cast<int64_t>(d.state)) << lines[at];
    const bool flagged = at + 1 < lines.size() && lines[at + 1] == "  ***  and page not in write order";
    EXPECT_EQ(flagged, dirty.count(index) == 0) << lines[at];
    if (flagged) ++at;
  }
  EXPECT_EQ(static_cast<int64_t>(seen.size()), cache->lruCount);
  // The first line is the buffer used last.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("page_index = " + std::to_string(cache->lruHead) + ","), std::string::npos);

  std::vector<int64_t> written;
  for (; at < lines.size(); ++at) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[at], m, listed)) << lines[at];
    EXPECT_EQ(std::stoll(m[1]), static_cast<int64_t>(written.size()));
    written.push_back(std::stoll(m[2]));
    const bool flagged = at + 1 < lines.size() && lines[at + 1] == "  *** and page not changed";
    EXPECT_EQ(flagged, cache->descriptors[written.back()].changeMark == 0) << lines[at];
    if (flagged) ++at;
  }
  EXPECT_EQ(written, std::vector<int64_t>(cache->dirtyList, cache->dirtyList + cache->dirtyCount));
  EXPECT_FALSE(written.empty()) << "no write daemon runs here: the changed blocks stay listed";
}

TEST_F(ViewDumpTest, AFileThatCannotBeMadeIsLeftAlone) {
  ASSERT_TRUE(platform::CreateDirectory(dir_.File("dbcache.txt")));
  DumpCacheHere();
  EXPECT_TRUE(platform::IsDirectory(dir_.File("dbcache.txt")));
}

// The current directory may be shared: a name planted there before the dump
// is never written through, and a file the dump cannot own is left as it is.
TEST_F(ViewDumpTest, APlantedNameIsNeitherFollowedNorEmptied) {
  Run("K ^G F I=1:1:50 S ^G(I)=I");
  const std::string name = dir_.File("dbcache.txt");
  const std::string victim = dir_.File("victim.txt");
  const std::string log = dir_.File("dump.log");
  SetLogFilePath(log.c_str(), static_cast<int>(log.size()));
  const struct {
    const char* what;
    std::function<void()> plant;
    const char* reason;  // in the log line
  } cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0); },
       "Too many levels of symbolic links"},
      {"a second name of another file", [&] { ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0); },
       "Operation not permitted"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }, "No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RemoveFile(log);
    ::unlink(name.c_str());
    platform::testing::WriteTextFile(victim, "not the dump's");
    c.plant();
    DumpCacheHere();
    EXPECT_EQ(platform::testing::ReadTextFile(victim), "not the dump's");
    const std::string logged = platform::testing::ReadTextFile(log);
    EXPECT_NE(logged.find(": The cache dump was not written to dbcache.txt, reason: " + std::string(c.reason) +
                          "\r\n"),
              std::string::npos)
        << logged;
  }
  // A dump of its own from before is replaced whole.
  ::unlink(name.c_str());
  platform::testing::WriteTextFile(name, std::string(100000, '#'));
  DumpCacheHere();
  const std::vector<std::string> lines = DumpLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("000 page_index = ", 0), 0u) << lines[0];
  EXPECT_EQ(platform::testing::ReadTextFile(name).find('#'), std::string::npos);
  SetLogFilePath("", 0);
}

}  // namespace
}  // namespace orx
