// journal_file_test.cpp - journal file names, the chain that open and switch
// build and follow, trimming back to the last marker, and the deletes. The
// test thread plays the journal daemon; every file is written and read back
// by the tests' own code (journal_test_support.h).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_log.h"
#include "core/rt_system_area.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "core/rt_dev_con.h"
#include "journal_test_support.h"
#include "platform/files.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using namespace journal_testing;
using platform::testing::ReadTextFile;
using platform::testing::WriteTextFile;

constexpr const char* kDay = "2024-03-15";

// The journal directory is a folder "j" of the scratch directory, so that
// names leading out of it ("../x") still land in scratch space.
class JournalFileFixture : public JournalFilesTest {
 protected:
  void SetUp() override {
    JournalFilesTest::SetUp();
    journalDirectory_ = dir_.File("j") + "/";
    std::filesystem::create_directories(journalDirectory_);
    std::snprintf(Area().journalDirectory, sizeof Area().journalDirectory, "%s", journalDirectory_.c_str());
    db_journal_testing::SetJournalDate(2024, 3, 15);
  }
  void TearDown() override {
    CloseJournalFile();
    db_journal_testing::SetJournalDate(0, 0, 0);
    JournalFilesTest::TearDown();
  }

  SystemArea& Area() { return *GetSystemArea(nullptr); }

  // The path of a name in the journal directory.
  std::string JournalPath(const std::string& name) const { return journalDirectory_ + name; }

  // "data.dat." + tail.
  static std::string Name(const std::string& tail) { return "data.dat." + tail; }
  // The full path of "data.dat." + tail.
  std::string PathOf(const std::string& tail) const { return JournalPath(Name(tail)); }

  // The entries of the journal directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(journalDirectory_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void RemoveEntries() {
    for (const std::string& name : Entries()) std::filesystem::remove_all(JournalPath(name));
  }

  std::string LogText() const { return ReadTextFile(GetSystemArea(nullptr)->logPath); }

  // Whether the daemon's open file is the file at path (same inode), and the
  // thread context shows its descriptor.
  ::testing::AssertionResult CurrentFileIs(const std::string& path) {
    platform::File& file = journal_internal::ThreadJournalFile();
    if (!file.IsOpen()) return ::testing::AssertionFailure() << "no current file";
    if (context_->journalFile != file.Descriptor())
      return ::testing::AssertionFailure() << "the thread context shows " << context_->journalFile;
    struct stat open {}, named {};
    if (::fstat(file.Descriptor(), &open) != 0 || ::stat(path.c_str(), &named) != 0)
      return ::testing::AssertionFailure() << "cannot stat " << path;
    if (open.st_ino != named.st_ino || open.st_dev != named.st_dev)
      return ::testing::AssertionFailure() << "the open file is not " << path;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult NoCurrentFile() {
    if (journal_internal::ThreadJournalFile().IsOpen()) return ::testing::AssertionFailure() << "a file is open";
    if (context_->journalFile != -1)
      return ::testing::AssertionFailure() << "the thread context shows " << context_->journalFile;
    return ::testing::AssertionSuccess();
  }

  std::string journalDirectory_;
};

// A record of `type` with a payload of `fill` bytes of value `tag`.
Bytes Rec(uint32_t type, uint8_t tag, size_t fill = 8) { return MakeRecord(type, 100 + tag, Bytes(fill, tag)); }
Bytes Marker() { return MakeRecord(kJournalMarker, 0, {}, 0); }

// Runs a fatal header action and checks the message it throws and logs.
template <typename Action>
void ExpectFatalMessage(Action action, int number, const char* text, const std::string& logPath) {
  try {
    action();
    ADD_FAILURE() << "no fatal message " << number;
  } catch (const exception& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
  const std::string expected = ": Error " + std::to_string(number) + ". " + text + "\r\n";
  EXPECT_NE(ReadTextFile(logPath).find(expected), std::string::npos) << "log lacks " << expected;
}

// ---------------------------------------------------------------------------
// Names.

class JournalFileNamesTest : public JournalFileFixture {};

TEST_F(JournalFileNamesTest, NextNameTakesTheLargestSequenceOfTheDayPlusOne) {
  struct Case {
    std::vector<std::string> present;  // files in the journal directory
    const char* next;                  // what follows "data.dat.2024-03-15."
  } const cases[] = {
      {{}, "001"},
      {{Name("2024-03-15.001")}, "002"},
      {{Name("2024-03-15.001"), Name("2024-03-15.007"), Name("2024-03-15.003")}, "008"},
      {{Name("2024-03-15.999")}, "1000"},
      {{Name("2024-03-15.1000"), Name("2024-03-15.999")}, "1001"},
      // Not a number after the last dot: counts 0.
      {{Name("2024-03-15.abc")}, "001"},
      {{Name("2024-03-15.12a"), Name("2024-03-15.004")}, "005"},
      {{Name("2024-03-15.009.tr")}, "001"},
      // Other days and other datafiles do not count.
      {{Name("2024-03-14.005"), Name("2024-03-16.005"), "other.dat.2024-03-15.009"}, "001"},
  };
  for (const Case& c : cases) {
    RemoveEntries();
    for (const std::string& name : c.present) WriteTextFile(JournalPath(name), "x");
    EXPECT_EQ(NextJournalFileName(), PathOf(std::string(kDay) + "." + c.next)) << c.next;
  }
}

TEST_F(JournalFileNamesTest, NextNameUsesTheLocalDateWithoutTheHook) {
  db_journal_testing::SetJournalDate(0, 0, 0);
  auto today = [] {
    const platform::CalendarTime now = platform::NowLocal();
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.year, now.month, now.day);
    return std::string(text);
  };
  const std::string before = today();
  const std::string next = NextJournalFileName();
  const std::string after = today();
  EXPECT_TRUE(next == PathOf(before + ".001") || next == PathOf(after + ".001")) << next;
}

TEST_F(JournalFileNamesTest, FindLastRanksByDateThenSequence) {
  struct Case {
    std::vector<std::string> present;
    std::string last;
  } const cases[] = {
      {{}, ""},
      {{Name("2024-01-31.999"), Name("2024-02-01.001")}, Name("2024-02-01.001")},
      {{Name("2023-12-31.999"), Name("2024-01-01.001")}, Name("2024-01-01.001")},
      {{Name("2024-03-15.010"), Name("2024-03-15.1000"), Name("2024-03-15.002")}, Name("2024-03-15.1000")},
      // A trim copy is never a file of the chain.
      {{Name("2024-03-15.001"), Name("2024-03-15.002.tr")}, Name("2024-03-15.001")},
      {{Name("2024-03-15.005.tr")}, ""},
      // Other datafiles' journals and names off the pattern are not looked at.
      {{"other.dat.2025-01-01.001", Name("2024-01-01.001")}, Name("2024-01-01.001")},
      {{Name("2025-01-01.01"), Name("2025-01-01"), Name("2024-01-01.001")}, Name("2024-01-01.001")},
  };
  for (const Case& c : cases) {
    RemoveEntries();
    for (const std::string& name : c.present) WriteTextFile(JournalPath(name), "x");
    EXPECT_EQ(FindLastJournalFile(), c.last) << (c.present.empty() ? "none" : c.present.back());
  }
}

// A switch creates the next file before it writes its header: with
// `withHeader` a newer file without a whole signed header is passed over.
TEST_F(JournalFileNamesTest, FindLastWithHeaderPassesOverFilesWithoutOne) {
  const std::string signedOld = Name("2024-03-15.001");
  const std::string signedNew = Name("2024-03-15.002");
  Bytes shortHeader = MakeHeader("", "", 5);
  shortHeader.resize(4095);
  Bytes unsignedHeader = MakeHeader("", "", 5);
  unsignedHeader[516] = 'O';
  const Bytes versionOne = MakeHeader("", "", 5, 1);
  struct Case {
    const char* what;
    std::string newest;  // written as a file ranking above signedNew
    std::string content;
  } const cases[] = {
      {"created, nothing written", Name("2024-03-15.003"), ""},
      {"a header cut short", Name("2024-03-15.003"), std::string(shortHeader.begin(), shortHeader.end())},
      {"no signature", Name("2024-03-16.001"), std::string(unsignedHeader.begin(), unsignedHeader.end())},
      {"signed, of version 1", Name("2024-03-16.001"), std::string(versionOne.begin(), versionOne.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveEntries();
    WriteJournalFileBytes(JournalPath(signedOld), "", signedNew, 5, {});
    WriteJournalFileBytes(JournalPath(signedNew), signedOld, c.newest, 6, {});
    WriteTextFile(JournalPath(c.newest), c.content);
    EXPECT_EQ(FindLastJournalFile(), c.newest);
    EXPECT_EQ(FindLastJournalFile(true), signedNew);
  }
  // A signed file that can only be read still ends the chain.
  RemoveEntries();
  WriteJournalFileBytes(JournalPath(signedOld), "", signedNew, 5, {});
  WriteJournalFileBytes(JournalPath(signedNew), signedOld, "", 6, {});
  ASSERT_EQ(::chmod(JournalPath(signedNew).c_str(), 0444), 0);
  EXPECT_EQ(FindLastJournalFile(true), signedNew);
  ASSERT_EQ(::chmod(JournalPath(signedNew).c_str(), 0644), 0);
  RemoveEntries();
  EXPECT_EQ(FindLastJournalFile(true), "");
}

// Records of a version-1 file carry no check and a shorter trailer: read as
// ours they would be taken apart at the wrong places. Its header, signed as
// ever, does not make it a journal file of this build.
TEST_F(JournalFileNamesTest, AHeaderOfVersionOneIsNoJournal) {
  struct Case {
    uint32_t version;
    bool journal;
  } const cases[] = {{2, true}, {1, false}, {0, false}, {3, false}};
  for (const Case& c : cases) {
    const std::string path = JournalPath(Name("2024-03-15.00" + std::to_string(c.version)));
    const Bytes header = MakeHeader("", "", 5, c.version);
    Bytes file = header;
    const Bytes body = Framed({Rec(kJournalSetNew, 1)});
    file.insert(file.end(), body.begin(), body.end());
    WriteTextFile(path, std::string(file.begin(), file.end()));
    EXPECT_EQ(journal_internal::IsSignedJournalFile(path), c.journal) << c.version;
    EXPECT_EQ(journal_internal::IsSignedJournalFile(path, false), c.journal) << c.version;
    const journal_internal::JournalHeaderFields fields = journal_internal::DecodeJournalHeader(header.data());
    EXPECT_EQ(fields.version, c.version);
    EXPECT_EQ(fields.signed_, c.journal) << c.version;
    EXPECT_EQ(fields.otherVersion, !c.journal) << c.version;
  }
}

TEST_F(JournalFileNamesTest, FindLastTakesTheFirstFoundOnATie) {
  // ".001" and ".0001" rank alike; the directory's own order decides.
  const std::vector<std::string> tied = {Name("2024-03-15.001"), Name("2024-03-15.0001")};
  for (const std::string& name : tied) WriteTextFile(JournalPath(name), "x");
  WriteTextFile(JournalPath(Name("2024-03-14.999")), "x");
  std::vector<std::string> listed;
  ASSERT_TRUE(platform::ListDirectory(journalDirectory_, "data.dat.*", &listed));
  std::string first;
  for (const std::string& name : listed)
    if (std::find(tied.begin(), tied.end(), name) != tied.end() && first.empty()) first = name;
  EXPECT_EQ(FindLastJournalFile(), first);
}

TEST_F(JournalFileNamesTest, CurrentPathHoldsAFullPath) {
  EXPECT_EQ(CurrentJournalPath(), "");
  // The longest path the fields allow: a 259-character directory and a
  // 255-character prefix, then the date and a long sequence.
  const std::string longest =
      std::string(258, 'd') + "/" + std::string(254, 'p') + "." + "2024-03-15.12345678901";
  ASSERT_LT(longest.size(), static_cast<size_t>(kJournalPathSize));
  SetCurrentJournalPath(longest);
  EXPECT_EQ(CurrentJournalPath(), longest);
  SetCurrentJournalPath("");
  EXPECT_EQ(CurrentJournalPath(), "");
}

// ---------------------------------------------------------------------------
// Open and switch.

class JournalFileSwitchTest : public JournalFileFixture {};

TEST_F(JournalFileSwitchTest, OpenWithoutFilesStartsTheChain) {
  OpenJournalFile();
  const std::string first = PathOf("2024-03-15.001");
  EXPECT_EQ(CurrentJournalPath(), first);
  EXPECT_TRUE(CurrentFileIs(first));
  EXPECT_EQ(ReadFileBytes(first).size(), 4096u);
  const ParsedJournal p = ParseJournalFile(first);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.version, 2u);
  EXPECT_EQ(p.predecessor, "");
  EXPECT_EQ(p.successor, "");
  EXPECT_NE(p.stamp, 0u);
  EXPECT_TRUE(p.records.empty());
}

TEST_F(JournalFileSwitchTest, SwitchesChainTheFilesBothWays) {
  OpenJournalFile();
  SwitchJournalFile();
  SwitchJournalFile();
  const std::string names[] = {Name("2024-03-15.001"), Name("2024-03-15.002"), Name("2024-03-15.003")};
  EXPECT_EQ(Entries(), std::vector<std::string>(std::begin(names), std::end(names)));
  EXPECT_EQ(CurrentJournalPath(), JournalPath(names[2]));
  EXPECT_TRUE(CurrentFileIs(JournalPath(names[2])));

  uint64_t previousStamp = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string path = JournalPath(names[i]);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(ReadFileBytes(path).size(), 4096u);
    const ParsedJournal p = ParseJournalFile(path);
    ASSERT_TRUE(p.ok) << "signed, version 2";
    EXPECT_EQ(p.version, 2u);
    EXPECT_EQ(p.predecessor, i == 0 ? "" : names[i - 1]);
    EXPECT_EQ(p.successor, i == 2 ? "" : names[i + 1]);
    EXPECT_GT(p.stamp, previousStamp) << "each file is created with a newer stamp";
    previousStamp = p.stamp;
  }

  // Records the daemon appended survive the successor update of the header.
  const Bytes body = Framed({Rec(kJournalSetNew, 1)});
  ASSERT_EQ(journal_internal::ThreadJournalFile().WriteAt(4096, body.data(), body.size()),
            static_cast<int64_t>(body.size()));
  SwitchJournalFile();
  const ParsedJournal third = ParseJournalFile(JournalPath(names[2]));
  EXPECT_EQ(third.successor, Name("2024-03-15.004"));
  ASSERT_EQ(third.records.size(), 1u);
  EXPECT_EQ(third.records[0], Rec(kJournalSetNew, 1));
}

TEST_F(JournalFileSwitchTest, SwitchWithoutAnOpenFileStillNamesThePredecessor) {
  OpenJournalFile();
  CloseJournalFile();
  EXPECT_TRUE(NoCurrentFile());
  EXPECT_EQ(CurrentJournalPath(), PathOf("2024-03-15.001")) << "closing keeps the path";
  SwitchJournalFile();
  EXPECT_TRUE(CurrentFileIs(PathOf("2024-03-15.002")));
  EXPECT_EQ(ParseJournalFile(PathOf("2024-03-15.002")).predecessor, Name("2024-03-15.001"));
  EXPECT_EQ(ParseJournalFile(PathOf("2024-03-15.001")).successor, "") << "a closed file is not updated";
}

TEST_F(JournalFileSwitchTest, SwitchWaitsForTheSharedMutex) {
  OpenJournalFile();
  std::atomic<bool> held{false}, release{false};
  // The holder lets go when told, or after a generous deadline, so that a
  // switch that failed to stop cannot hang the test.
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(SystemSharedMutex());
    held = true;
    const int64_t deadline = platform::MonotonicMs() + 10000;
    while (!release && platform::MonotonicMs() < deadline) platform::SleepMs(1);
  });
  while (!held) platform::SleepMs(1);

  // On the interruptible thread a break ends the wait: nothing has changed.
  context_->interruptible = 1;
  SetBreakFlag(1);
  tree_testing::ExpectRaise([] { SwitchJournalFile(); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  context_->interruptible = 0;
  SetBreakFlag(0);
  EXPECT_EQ(CurrentJournalPath(), PathOf("2024-03-15.001"));
  EXPECT_TRUE(CurrentFileIs(PathOf("2024-03-15.001")));
  EXPECT_EQ(Entries(), std::vector<std::string>{Name("2024-03-15.001")});

  // Otherwise the switch goes on once the mutex is free.
  std::thread releaser([&] {
    platform::SleepMs(20);
    release = true;
  });
  SwitchJournalFile();
  holder.join();
  releaser.join();
  EXPECT_TRUE(CurrentFileIs(PathOf("2024-03-15.002")));
  EXPECT_EQ(ParseJournalFile(PathOf("2024-03-15.001")).successor, Name("2024-03-15.002"));
}

TEST_F(JournalFileSwitchTest, SwitchCreatesMissingFolders) {
  const std::string folder = dir_.File("a/b/c/");
  std::snprintf(Area().journalDirectory, sizeof Area().journalDirectory, "%s", folder.c_str());
  SwitchJournalFile();
  const std::string path = folder + Name("2024-03-15.001");
  EXPECT_EQ(CurrentJournalPath(), path);
  EXPECT_TRUE(CurrentFileIs(path));
  EXPECT_TRUE(ParseJournalFile(path).ok);
}

TEST_F(JournalFileSwitchTest, FailedSwitchesLogAndLeaveNoCurrentFile) {
  WriteTextFile(dir_.File("blocker"), "a file where a folder should be");
  const std::string goodDirectory = Area().journalDirectory;
  const std::string goodPrefix = Area().journalPrefix;
  struct Case {
    const char* what;
    std::string directory, prefix;
    const char* message;  // the log line's text before the new path
    const char* reason;
  } const cases[] = {
      // mkdir of "blocker" finds the file there.
      {"folder blocked", dir_.File("blocker/j/"), goodPrefix, "Failed to create directories for ",
       "File exists"},
      // A file name past the system's limit of 255 bytes cannot be created.
      {"name too long", goodDirectory, std::string(250, 'n') + ".", "Failed to switch journal to ",
       "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::snprintf(Area().journalDirectory, sizeof Area().journalDirectory, "%s", goodDirectory.c_str());
    std::snprintf(Area().journalPrefix, sizeof Area().journalPrefix, "%s", goodPrefix.c_str());
    RemoveEntries();
    WriteTextFile(dir_.File("blocker"), "a file where a folder should be");
    OpenJournalFile();
    const std::string before = CurrentJournalPath();
    ASSERT_EQ(before, PathOf("2024-03-15.001"));

    std::snprintf(Area().journalDirectory, sizeof Area().journalDirectory, "%s", c.directory.c_str());
    std::snprintf(Area().journalPrefix, sizeof Area().journalPrefix, "%s", c.prefix.c_str());
    const std::string intended = c.directory + c.prefix + "2024-03-15.001";
    SwitchJournalFile();
    EXPECT_TRUE(NoCurrentFile());
    EXPECT_EQ(CurrentJournalPath(), before) << "the path stays";
    const std::string line = std::string(c.message) + intended + ", reason: " + c.reason + "\r\n";
    EXPECT_NE(LogText().find(line), std::string::npos) << "log lacks " << line;
    // The old file was told of the successor before the failure (the name
    // cut to the header's 255 characters).
    EXPECT_EQ(ParseJournalFile(before).successor, (c.prefix + "2024-03-15.001").substr(0, 255));

    // With the journal directory back, the next switch starts a file that
    // names the last current path as its predecessor.
    std::snprintf(Area().journalDirectory, sizeof Area().journalDirectory, "%s", goodDirectory.c_str());
    std::snprintf(Area().journalPrefix, sizeof Area().journalPrefix, "%s", goodPrefix.c_str());
    SwitchJournalFile();
    EXPECT_TRUE(CurrentFileIs(PathOf("2024-03-15.002")));
    EXPECT_EQ(ParseJournalFile(PathOf("2024-03-15.002")).predecessor, Name("2024-03-15.001"));
    CloseJournalFile();
  }
}

TEST_F(JournalFileSwitchTest, HeaderFailuresAreFatalSystemMessages) {
  const std::string logPath = Area().logPath;
  const std::string path = PathOf("2024-03-15.001");
  WriteJournalFileBytes(path, "", "", 1, {});
  uint8_t header[4096] = {};

  // 39: the header cannot be written (the file is open for reading only).
  ASSERT_TRUE(journal_internal::ThreadJournalFile().Open(path, platform::OpenMode::kRead));
  ExpectFatalMessage([&] { WriteJournalHeader(header); }, 39, "Failed to write journal header", logPath);

  // 38: the header of the current file is shorter than 4096 bytes, on a
  // successor update and on a switch.
  WriteTextFile(path, std::string(100, 'h'));
  ASSERT_TRUE(journal_internal::ThreadJournalFile().Open(path, platform::OpenMode::kReadWrite));
  ExpectFatalMessage([&] { SetJournalSuccessor(PathOf("2024-03-15.002")); }, 38, "Failed to read journal header",
                     logPath);
  SetCurrentJournalPath(path);
  ExpectFatalMessage([&] { SwitchJournalFile(); }, 38, "Failed to read journal header", logPath);
  EXPECT_EQ(ReadTextFile(path), std::string(100, 'h')) << "nothing written over the damaged header";
  EXPECT_EQ(CurrentJournalPath(), path);

  // 38 on open: the newest file has too short a header to be read.
  CloseJournalFile();
  RemoveEntries();
  WriteTextFile(path, std::string(100, 'h'));
  ExpectFatalMessage([&] { OpenJournalFile(); }, 38, "Failed to read journal header", logPath);
}

TEST_F(JournalFileSwitchTest, OpenOfAnEmptyFileWritesItsHeader) {
  const std::string path = PathOf("2024-03-15.004");
  WriteTextFile(path, "");
  OpenJournalFile();
  EXPECT_TRUE(CurrentFileIs(path));
  const ParsedJournal p = ParseJournalFile(path);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.predecessor, "");
  EXPECT_EQ(p.successor, "");
}

TEST_F(JournalFileSwitchTest, TruncateSequenceLeavesTwoFiles) {
  OpenJournalFile();
  SwitchJournalFile();
  SwitchJournalFile();
  // What the truncate does under lock 6.
  CloseJournalFile();
  DeleteJournalFiles();
  EXPECT_TRUE(Entries().empty());
  OpenJournalFile();
  SwitchJournalFile();
  const std::string first = Name("2024-03-15.001"), second = Name("2024-03-15.002");
  EXPECT_EQ(Entries(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(ReadFileBytes(JournalPath(first)).size(), 4096u) << "only its header";
  const ParsedJournal a = ParseJournalFile(JournalPath(first));
  const ParsedJournal b = ParseJournalFile(JournalPath(second));
  EXPECT_EQ(a.predecessor, "");
  EXPECT_EQ(a.successor, second);
  EXPECT_EQ(b.predecessor, first);
  EXPECT_EQ(b.successor, "");
  EXPECT_TRUE(CurrentFileIs(JournalPath(second)));
}

// ---------------------------------------------------------------------------
// Opening an existing chain.

class JournalFileOpenTest : public JournalFileFixture {};

TEST_F(JournalFileOpenTest, OpenFollowsSuccessorsToTheEndOfTheChain) {
  // The newest name is not the newest file: the date went backwards.
  const std::string a = Name("2024-03-16.001"), b = Name("2024-03-15.002"), c = Name("2024-03-15.003");
  WriteJournalFileBytes(JournalPath(a), "", b, 1, {Rec(kJournalSetNew, 1)});
  WriteJournalFileBytes(JournalPath(b), a, c, 2, {Rec(kJournalSetNew, 2)});
  WriteJournalFileBytes(JournalPath(c), b, "", 3, {Rec(kJournalSetNew, 3)});
  const Bytes before = ReadFileBytes(JournalPath(c));
  OpenJournalFile();
  EXPECT_EQ(CurrentJournalPath(), JournalPath(c)) << "the path follows the open file";
  EXPECT_TRUE(CurrentFileIs(JournalPath(c)));
  EXPECT_EQ(ReadFileBytes(JournalPath(c)), before);
  // A switch from there continues the same chain.
  SwitchJournalFile();
  EXPECT_EQ(ParseJournalFile(JournalPath(c)).successor, Name("2024-03-15.004"));
  EXPECT_EQ(ParseJournalFile(PathOf("2024-03-15.004")).predecessor, c);
}

TEST_F(JournalFileOpenTest, PlantedSuccessorNamesEndTheChainInTheDirectory) {
  // Files the planted names would reach, with headers naming no successor.
  const std::string outside = dir_.File(Name("2024-03-15.002"));
  const std::string a = Name("2024-03-16.001"), b = Name("2024-03-15.001");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, successor
    std::string ends;                                       // the file opened
  } const cases[] = {
      {"parent folder", {{a, "../" + Name("2024-03-15.002")}}, a},
      {"sub folder", {{a, "sub/" + Name("2024-03-15.002")}}, a},
      {"slash in the name", {{a, Name("2024-03-15.002") + "/../../x"}}, a},
      {"absolute path", {{a, outside}}, a},
      {"trim copy", {{a, Name("2024-03-15.002.tr")}}, a},
      {"itself", {{a, a}}, a},
      {"loop of two", {{a, b}, {b, a}}, b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveEntries();
    std::filesystem::create_directories(JournalPath("sub"));
    WriteJournalFileBytes(JournalPath("sub/" + Name("2024-03-15.002")), "", "", 9, {});
    WriteJournalFileBytes(outside, "", "", 9, {});
    WriteJournalFileBytes(JournalPath(Name("2024-03-15.002.tr")), "", "", 9, {});
    for (const auto& [name, successor] : c.files) WriteJournalFileBytes(JournalPath(name), "", successor, 5, {});
    const Bytes outsideBefore = ReadFileBytes(outside);

    OpenJournalFile();
    EXPECT_EQ(CurrentJournalPath(), JournalPath(c.ends));
    EXPECT_TRUE(CurrentFileIs(JournalPath(c.ends)));
    EXPECT_EQ(ParseJournalFile(JournalPath(c.ends)).successor, "") << "the current file names no successor";
    EXPECT_EQ(ReadFileBytes(outside), outsideBefore);
    CloseJournalFile();
  }
}

TEST_F(JournalFileOpenTest, MissingSuccessorLogsAndLeavesNoCurrentFile) {
  const std::string a = Name("2024-03-16.001"), missing = Name("2024-03-15.009");
  WriteJournalFileBytes(JournalPath(a), "", missing, 5, {});
  OpenJournalFile();
  EXPECT_TRUE(NoCurrentFile());
  EXPECT_EQ(CurrentJournalPath(), JournalPath(a)) << "the last file opened";
  const std::string line =
      "Failed to open file " + JournalPath(missing) + ", reason: No such file or directory\r\n";
  EXPECT_NE(LogText().find(line), std::string::npos) << "log lacks " << line;
  EXPECT_EQ(ParseJournalFile(JournalPath(a)).successor, missing) << "nothing is rewritten";
}

TEST_F(JournalFileOpenTest, FailedOpenLogsAndLeavesNoCurrentFile) {
  // A folder under the newest journal name cannot be opened as the file.
  std::filesystem::create_directories(PathOf("2024-03-15.003"));
  WriteJournalFileBytes(PathOf("2024-03-15.001"), "", "", 5, {});
  OpenJournalFile();
  EXPECT_TRUE(NoCurrentFile());
  EXPECT_EQ(CurrentJournalPath(), PathOf("2024-03-15.003"));
  const std::string line = "Failed to open file " + PathOf("2024-03-15.003") + ", reason: File exists\r\n";
  EXPECT_NE(LogText().find(line), std::string::npos) << "log lacks " << line;
}

// ---------------------------------------------------------------------------
// Deleting.

class JournalFileDeleteTest : public JournalFileFixture {};

TEST_F(JournalFileDeleteTest, DeleteJournalFilesTakesOnlySignedJournals) {
  const Bytes unsigned4096(4096, 'u');
  struct Case {
    std::string name;
    std::string bytes;
    bool deleted;
  } const cases[] = {
      {Name("2024-03-15.001"), "", true},  // "" = a signed header
      {Name("2024-03-15.002.tr"), "", true},
      {Name("2024-03-15.003"), std::string(100, 's'), false},
      {Name("2024-03-15.004"), std::string(unsigned4096.begin(), unsigned4096.end()), false},
      {"other.dat.2024-03-15.001", "", false},
      {Name("journal"), "", false},
      // The journal of a datafile whose own name extends ours like a
      // journal name does ("x.dat" and "x.dat.2024-01-01.001").
      {Name("2024-01-01.001") + "." + "2024-03-15.001", "", false},
      {Name("2024-03-15.007x"), "", false},
  };
  for (const Case& c : cases) {
    if (c.bytes.empty()) {
      WriteJournalFileBytes(JournalPath(c.name), "", "", 1, {Rec(kJournalSetNew, 1)});
    } else {
      WriteTextFile(JournalPath(c.name), c.bytes);
    }
  }
  // A signed file shorter than the header is kept too.
  Bytes shortSigned = MakeHeader("", "", 1);
  shortSigned.resize(4095);
  WriteTextFile(PathOf("2024-03-15.005"), std::string(shortSigned.begin(), shortSigned.end()));
  std::filesystem::create_directories(PathOf("2024-03-15.006"));

  DeleteJournalFiles();
  for (const Case& c : cases) EXPECT_EQ(!platform::FileExists(JournalPath(c.name)), c.deleted) << c.name;
  EXPECT_TRUE(platform::FileExists(PathOf("2024-03-15.005")));
  EXPECT_TRUE(platform::IsDirectory(PathOf("2024-03-15.006")));
}

TEST_F(JournalFileDeleteTest, DeleteJournalFilesKeepsReadOnlyFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
  const std::string path = PathOf("2024-03-15.001");
  WriteJournalFileBytes(path, "", "", 1, {});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  DeleteJournalFiles();
  EXPECT_TRUE(platform::FileExists(path));
}

TEST_F(JournalFileDeleteTest, DeleteTrFilesTakesEveryTrimCopyOfThisDatafile) {
  const std::string names[] = {Name("2024-03-15.001.tr"), Name("junk.tr"), Name("2024-03-15.001"),
                               "other.dat.2024-03-15.001.tr", Name("2024-03-15.001.trx")};
  for (const std::string& name : names) WriteTextFile(JournalPath(name), "x");
  DeleteTrFiles();
  EXPECT_EQ(Entries(), (std::vector<std::string>{Name("2024-03-15.001"), Name("2024-03-15.001.trx"),
                                                  "other.dat.2024-03-15.001.tr"}));
}

// ---------------------------------------------------------------------------
// Trimming.

class JournalFileTrimTest : public JournalFileFixture {
 protected:
  const std::string first_ = Name("2024-03-15.001"), second_ = Name("2024-03-15.002"),
                    third_ = Name("2024-03-15.003");

  // Writes a chain of three files (oldest first) with the given records and
  // opens it, the newest being the current file.
  void WriteChain(const std::vector<Bytes>& a, const std::vector<Bytes>& b, const std::vector<Bytes>& c) {
    WriteJournalFileBytes(JournalPath(first_), "", second_, 11, a);
    WriteJournalFileBytes(JournalPath(second_), first_, third_, 12, b);
    WriteJournalFileBytes(JournalPath(third_), second_, "", 13, c);
    OpenJournalFile();
    ASSERT_TRUE(CurrentFileIs(JournalPath(third_)));
  }
  void AppendBytes(const std::string& name, const Bytes& tail) {
    Bytes all = ReadFileBytes(JournalPath(name));
    all.insert(all.end(), tail.begin(), tail.end());
    WriteTextFile(JournalPath(name), std::string(all.begin(), all.end()));
  }
};

TEST_F(JournalFileTrimTest, MarkerInTheSecondNewestFile) {
  WriteChain({Rec(kJournalSetNew, 1), Marker(), Rec(kJournalSetNew, 2)},
             {Rec(kJournalSetNew, 3), Marker(), Rec(kJournalSetNew, 4), Rec(kJournalKill, 5, 300)},
             {Rec(kJournalSetNew, 6), Rec(kJournalSetNew, 7, 9000)});
  const Bytes newest = ReadFileBytes(JournalPath(third_));
  TrimJournal();

  EXPECT_EQ(Entries(), (std::vector<std::string>{second_, third_}));
  EXPECT_EQ(ReadFileBytes(JournalPath(third_)), newest) << "the newest file stays whole";
  const ParsedJournal older = ParseJournalFile(JournalPath(second_));
  ASSERT_TRUE(older.ok);
  EXPECT_EQ(older.predecessor, "") << "the first file of the chain now";
  EXPECT_EQ(older.successor, third_);
  EXPECT_EQ(older.stamp, 12u);
  EXPECT_EQ(older.records, (std::vector<Bytes>{Rec(kJournalSetNew, 4), Rec(kJournalKill, 5, 300)}));
  EXPECT_EQ(CurrentJournalPath(), JournalPath(third_));
  EXPECT_TRUE(CurrentFileIs(JournalPath(third_)));
}

TEST_F(JournalFileTrimTest, MarkerAtTheEndOfTheNewestFile) {
  // Records after the marker span several copy pieces.
  WriteChain({Rec(kJournalSetNew, 1)}, {Marker()},
             {Rec(kJournalSetNew, 2), Marker(), Rec(kJournalSetNew, 3, 20000), Rec(kJournalSetNew, 4, 5)});
  TrimJournal();
  EXPECT_EQ(Entries(), (std::vector<std::string>{third_}));
  const ParsedJournal newest = ParseJournalFile(JournalPath(third_));
  ASSERT_TRUE(newest.ok);
  EXPECT_EQ(newest.predecessor, "");
  EXPECT_EQ(newest.records, (std::vector<Bytes>{Rec(kJournalSetNew, 3, 20000), Rec(kJournalSetNew, 4, 5)}));
  EXPECT_TRUE(CurrentFileIs(JournalPath(third_)));

  // A marker as the very last record leaves the header alone.
  AppendBytes(third_, Framed({Marker()}));
  OpenJournalFile();
  TrimJournal();
  EXPECT_EQ(ReadFileBytes(JournalPath(third_)).size(), 4096u);
  EXPECT_EQ(ParseJournalFile(JournalPath(third_)).successor, "");
}

TEST_F(JournalFileTrimTest, WithoutAMarkerEveryFileStays) {
  WriteChain({Rec(kJournalSetNew, 1)}, {Rec(kJournalSetNew, 2)}, {Rec(kJournalSetNew, 3)});
  std::vector<Bytes> before;
  for (const std::string& name : {first_, second_, third_}) before.push_back(ReadFileBytes(JournalPath(name)));
  TrimJournal();
  EXPECT_EQ(Entries(), (std::vector<std::string>{first_, second_, third_}));
  int i = 0;
  for (const std::string& name : {first_, second_, third_})
    EXPECT_EQ(ReadFileBytes(JournalPath(name)), before[i++]) << name;
  EXPECT_TRUE(CurrentFileIs(JournalPath(third_)));
}

TEST_F(JournalFileTrimTest, DamagedLengthsKeepTheFileWhole) {
  // The newest file ends in damage; the search stops there, so that file is
  // kept whole and the marker of the file before it is the cut.
  Bytes mismatched = Rec(kJournalSetNew, 9);
  mismatched[0] = 99;  // leading length unequal to the trailing copy
  const struct {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"length 0", Bytes{0, 0, 0, 0}},
      {"length below a header", Bytes{19, 0, 0, 0}},
      {"length above any record", Bytes{0xff, 0xff, 0xff, 0xff}},
      {"record reaching into the header", Bytes{0x50, 0xc3, 0, 0}},  // 50,000
      {"leading length differs", Framed({mismatched})},
      {"two stray bytes", Bytes{1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CloseJournalFile();
    RemoveEntries();
    WriteChain({Rec(kJournalSetNew, 1)}, {Rec(kJournalSetNew, 2), Marker(), Rec(kJournalSetNew, 3)},
               {Marker(), Rec(kJournalSetNew, 4)});
    AppendBytes(third_, c.tail);
    const Bytes newest = ReadFileBytes(JournalPath(third_));
    TrimJournal();
    EXPECT_EQ(Entries(), (std::vector<std::string>{second_, third_}));
    EXPECT_EQ(ReadFileBytes(JournalPath(third_)), newest);
    EXPECT_EQ(ParseJournalFile(JournalPath(second_)).records, (std::vector<Bytes>{Rec(kJournalSetNew, 3)}));
  }
}

TEST_F(JournalFileTrimTest, DamageBeforeTheMarkerKeepsTheChainBehindIt) {
  // The second file's marker lies beyond damage that the backward walk
  // cannot pass: that file is kept whole and the oldest one is cut instead.
  WriteChain({Rec(kJournalSetNew, 1), Marker(), Rec(kJournalSetNew, 2)},
             {Rec(kJournalSetNew, 3), Marker(), Rec(kJournalSetNew, 4)}, {Rec(kJournalSetNew, 5)});
  Bytes second = ReadFileBytes(JournalPath(second_));
  second[second.size() - 4] = 0;  // the last record's length copy
  WriteTextFile(JournalPath(second_), std::string(second.begin(), second.end()));
  TrimJournal();
  EXPECT_EQ(Entries(), (std::vector<std::string>{first_, second_, third_}));
  EXPECT_EQ(ReadFileBytes(JournalPath(second_)), second);
  const ParsedJournal oldest = ParseJournalFile(JournalPath(first_));
  EXPECT_EQ(oldest.predecessor, "");
  EXPECT_EQ(oldest.records, (std::vector<Bytes>{Rec(kJournalSetNew, 2)}));
}

TEST_F(JournalFileTrimTest, PredecessorLoopsAndPlantedNamesEndTheWalk) {
  const std::string outside = dir_.File(Name("2024-03-14.001"));
  WriteJournalFileBytes(outside, "", "", 9, {Marker(), Rec(kJournalSetNew, 8)});
  const Bytes outsideBefore = ReadFileBytes(outside);
  const struct {
    const char* what;
    std::string predecessorOfFirst;
  } cases[] = {{"loop", third_}, {"outside", "../" + Name("2024-03-14.001")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CloseJournalFile();
    RemoveEntries();
    WriteChain({Rec(kJournalSetNew, 1)}, {Rec(kJournalSetNew, 2)}, {Rec(kJournalSetNew, 3)});
    WriteJournalFileBytes(JournalPath(first_), c.predecessorOfFirst, second_, 11, {Rec(kJournalSetNew, 1)});
    TrimJournal();
    EXPECT_EQ(Entries(), (std::vector<std::string>{first_, second_, third_}));
    EXPECT_EQ(ReadFileBytes(outside), outsideBefore);
    EXPECT_TRUE(CurrentFileIs(JournalPath(third_)));
  }
}

// With no current file to start from (a failed switch left none, or it has
// gone), nothing can be copied: the journal stays as it is instead of being
// deleted whole.
TEST_F(JournalFileTrimTest, WithoutACurrentFileEveryFileStays) {
  WriteChain({Rec(kJournalSetNew, 1)}, {Marker(), Rec(kJournalSetNew, 2)}, {Rec(kJournalSetNew, 3)});
  std::vector<Bytes> before;
  for (const std::string& name : {first_, second_, third_}) before.push_back(ReadFileBytes(JournalPath(name)));
  for (const std::string& current : {std::string(), JournalPath(Name("2024-03-15.004"))}) {
    SCOPED_TRACE(current.empty() ? "no current path" : "current file missing");
    CloseJournalFile();
    SetCurrentJournalPath(current);
    TrimJournal();
    EXPECT_EQ(Entries(), (std::vector<std::string>{first_, second_, third_}));
    int i = 0;
    for (const std::string& name : {first_, second_, third_})
      EXPECT_EQ(ReadFileBytes(JournalPath(name)), before[i++]) << name;
  }
}

TEST_F(JournalFileTrimTest, AnIncompleteCopyKeepsEveryFile) {
  const struct {
    const char* what;
    bool folder;       // a folder, not a file, stands where the copy goes
    std::string copy;  // the trim copy that cannot be made
  } cases[] = {
      // An old trim copy of the marker's file: its copy must be new.
      {"old copy of the cut file", false, second_ + ".tr"},
      // The newest file's whole copy cannot be written over a folder.
      {"folder in place of a whole copy", true, third_ + ".tr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CloseJournalFile();
    RemoveEntries();
    WriteChain({Rec(kJournalSetNew, 1)}, {Marker(), Rec(kJournalSetNew, 2)}, {Rec(kJournalSetNew, 3)});
    if (c.folder) {
      std::filesystem::create_directories(JournalPath(c.copy));
    } else {
      WriteTextFile(JournalPath(c.copy), "old copy");
    }
    std::vector<Bytes> before;
    for (const std::string& name : {first_, second_, third_}) before.push_back(ReadFileBytes(JournalPath(name)));
    TrimJournal();
    std::vector<std::string> expected = {first_, second_, third_};
    if (c.folder) expected.push_back(c.copy);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected) << "no trim copy is left behind";
    int i = 0;
    for (const std::string& name : {first_, second_, third_})
      EXPECT_EQ(ReadFileBytes(JournalPath(name)), before[i++]) << name;
    EXPECT_TRUE(CurrentFileIs(JournalPath(third_)));
  }
}

}  // namespace
}  // namespace orx
