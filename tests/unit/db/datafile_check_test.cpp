// datafile_check_test.cpp - telling a datafile from other files before a VM
// takes it (db_datafile_check), and the claim that uses the test
// (ClaimDatafile): each refusal with its cause, in the order the claim
// checks, and nothing made beside a file that is not a datafile.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_log.h"
#include "db/db_config_local.h"
#include "db/db_datafile_check.h"
#include "db/db_struct.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "platform/unwritable_file.h"
#include "rt_var.h"

namespace orx {
namespace {

using platform::testing::ReadTextFile;
using platform::testing::TempDir;
using platform::testing::UnwritableFile;
using platform::testing::WriteTextFile;

constexpr int64_t kMB = 1048576;

// The first megabyte of a fresh datafile, to be spoilt by the cases.
std::string FreshMegabyte(const TempDir& dir) {
  const std::string path = dir.File("fresh.dat");
  CreateDatabaseFile(path, 1);
  std::string bytes = ReadTextFile(path);
  // The bytes are held in memory from here on, so the file is removed and does not stay among
  // those the test writes itself.
  platform::RemoveFile(path);
  return bytes;
}

std::string ProblemOf(const std::string& path) {
  platform::File file;
  // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns nothing.
  EXPECT_TRUE(file.Open(path, platform::OpenMode::kRead)) << path;
  return DatafileFormatProblem(file);
}

TEST(DatafileCheckTest, ADatafileHasNoProblemWhateverItsSizeOrCrcWord) {
  InitStringStack();
  TempDir dir;
  // One megabyte and several, since the size has to be a whole multiple and not a fixed value.
  for (int32_t megabytes : {1, 3}) {
    const std::string path = dir.File("ok" + std::to_string(megabytes) + ".dat");
    CreateDatabaseFile(path, megabytes);
    EXPECT_EQ(ProblemOf(path), "") << megabytes << " MB";
  }
  // A torn or not yet stamped block 0 is the before-image replay's to mend:
  // its CRC word is not part of the test.
  std::string bytes = FreshMegabyte(dir);
  // An exclusive or with a nonzero mask changes the byte whatever it held, so the CRC word is
  // certain to differ from the stamped one.
  bytes[block_layout::kCrcOffset] ^= 0x5A;
  const std::string torn = dir.File("torn.dat");
  WriteTextFile(torn, bytes);
  EXPECT_EQ(ProblemOf(torn), "");
}

TEST(DatafileCheckTest, FilesWithoutTheShapeOfADatafileAreNamedWithTheirCause) {
  InitStringStack();
  TempDir dir;
  const std::string fresh = FreshMegabyte(dir);
  // Where the type of a block is kept inside the map in block 0: entry n describes block n. Blocks
  // 1 and 2 have fixed types, 2 and 3, while block 99 may have any known type.
  const size_t entry1 = block_layout::BlockMapEntryOffset(1) + block_layout::kEntryTypeOffset;
  const size_t entry2 = block_layout::BlockMapEntryOffset(2) + block_layout::kEntryTypeOffset;
  const size_t entry99 = block_layout::BlockMapEntryOffset(99) + block_layout::kEntryTypeOffset;
  // Each case spoils one thing in an otherwise fresh image, so the cause reported can come from
  // that alone. The bytes are produced by a function, which keeps just one image of a megabyte or
  // more alive at a time, beside the fresh one.
  const struct {
    const char* name;
    std::function<std::string()> bytes;
    const char* problem;
  } cases[] = {
      {"empty", [] { return std::string(); }, "it is empty"},
      {"text", [] { return std::string("S ^A=1\n"); },
       "its size (7 bytes) is not a whole number of megabytes"},
      {"one byte short", [&] { return fresh.substr(0, kMB - 1); },
       "its size (1048575 bytes) is not a whole number of megabytes"},
      {"zeros", [] { return std::string(2 * kMB, '\0'); },
       "block 0 is not a block map (its type word is 0)"},
      {"block 0 typed as data",
       [&] {
         std::string b = fresh;
         // Sets the low byte of the type word; the high byte is already 0, so the word reads as 5.
         b[block_layout::kTypeOffset] = 5;
         return b;
       },
       "block 0 is not a block map (its type word is 5)"},
      {"no group map",
       [&] {
         std::string b = fresh;
         b[entry1] = 0;
         return b;
       },
       "the block map in block 0 gives block 1 the type 0, not 2"},
      {"no directory head",
       [&] {
         std::string b = fresh;
         // 5 is a type the check knows, but not the one block 2 must have, so this is refused for
         // its position. The next case uses 7, which is refused in any entry.
         b[entry2] = 5;
         return b;
       },
       "the block map in block 0 gives block 2 the type 5, not 3"},
      {"unknown block type",
       [&] {
         std::string b = fresh;
         b[entry99] = 7;
         return b;
       },
       "the block map in block 0 gives block 99 the unknown type 7"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".bin");
    WriteTextFile(path, c.bytes());
    EXPECT_EQ(ProblemOf(path), c.problem) << c.name;
  }
}

// A datafile cut short or spoilt after its first block is told from a file
// that never was one: only its refusal may leave a log beside it.
TEST(DatafileCheckTest, ADamagedDatafileStillBeginsAsOne) {
  InitStringStack();
  TempDir dir;
  const std::string fresh = FreshMegabyte(dir);
  std::string spoilt = fresh;
  spoilt[block_layout::BlockMapEntryOffset(1) + block_layout::kEntryTypeOffset] = 0;
  std::string retyped = fresh;
  retyped[block_layout::kTypeOffset] = 5;
  // What counts is a complete block 0 with the type of a block map. Cutting the file to exactly
  // one block still passes, one byte less does not; a wrong map entry makes the file damaged but
  // leaves it recognisable as a datafile.
  const struct {
    const char* name;
    std::string bytes;
    bool begins;
  } cases[] = {
      {"whole", fresh, true},
      {"cut short", fresh.substr(0, kMB - 1), true},
      {"cut to block 0", fresh.substr(0, kBlockSize), true},
      {"spoilt map entry", spoilt, true},
      {"cut inside block 0", fresh.substr(0, kBlockSize - 1), false},
      {"block 0 typed as data", retyped, false},
      {"zeros", std::string(kMB, '\0'), false},
      {"text", "S ^A=1\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // The same name is written anew in each round, and the file is opened after that, so each case
    // sees its own bytes.
    const std::string path = dir.File("case.bin");
    WriteTextFile(path, c.bytes);
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::kRead));
    EXPECT_EQ(BeginsAsDatafile(file), c.begins) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The claim.

class ClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    datafile_ = dir_.File("data.dat");
    CreateDatabaseFile(datafile_, 1);
  }
  // Lets go of a datafile that a test still holds at its end; the claim is kept for the process
  // and would otherwise reach into the next test.
  void TearDown() override { ReleaseDatabaseDirectory(); }

  // Claims the datafile and expects the refusal with its cause, nothing
  // held, and the refusal's line in the log beside the datafile.
  void ExpectRefusedAndLogged(bool readOnly, ClaimRefusal refusal, const std::string& cause) {
    const DatafileClaim refused = ClaimDatafile(datafile_.c_str(), readOnly);
    EXPECT_EQ(refused.refusal, refusal);
    EXPECT_EQ(refused.cause, cause);
    EXPECT_EQ(HeldDatabasePath(), "");
    // Logging is a separate step that the caller takes with the refused claim; ClaimDatafile hands
    // back the cause, and this call writes it to the file named like the datafile with .log added.
    LogClaimRefusal(refused);
    const std::string log = ReadTextFile(datafile_ + ".log");
    EXPECT_NE(log.find(": " + datafile_ + ": " + cause + "\r\n"), std::string::npos) << log;
  }

  // The names in the test's folder.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted to be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::string datafile_;
};

TEST_F(ClaimTest, EachRefusalHasItsCauseAndLeavesNothingHeld) {
  std::filesystem::create_directory(dir_.File("adir"));
  WriteTextFile(dir_.File("notes.txt"), "hello\n");
  // Opening a fifo for reading blocks while it has no writer, so a claim that did this before
  // looking at the kind of file would hang here.
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  const std::string longName = dir_.path() + "/" + std::string(300, 'n');
  // The expected values include the path as the claim reports it. One that is too long comes back
  // cut to its first 260 characters, and an empty one stays empty.
  const struct {
    std::string given;
    ClaimRefusal refusal;
    std::string path;  // the resolved path reported
    std::string cause;
  } cases[] = {
      {"", ClaimRefusal::kNoPath, "", "no datafile is named"},
      {longName, ClaimRefusal::kBadPath, longName.substr(0, 260), "the path is longer than 260 characters"},
      {dir_.File("a|b"), ClaimRefusal::kBadPath, dir_.File("a|b"),
       "the path holds a control character or one of * ? \" < > |"},
      {dir_.File("absent.dat"), ClaimRefusal::kMissing, dir_.File("absent.dat"), "No such file or directory"},
      {dir_.File("nofolder/x.dat"), ClaimRefusal::kMissing, dir_.File("nofolder/x.dat"),
       "No such file or directory"},
      {dir_.File("notes.txt/x.dat"), ClaimRefusal::kMissing, dir_.File("notes.txt/x.dat"), "Not a directory"},
      {dir_.File("adir"), ClaimRefusal::kDirectory, dir_.File("adir"), "a directory, not a datafile"},
      {dir_.File("fifo"), ClaimRefusal::kNotRegular, dir_.File("fifo"), "not a regular file, so not a datafile"},
      {dir_.File("notes.txt"), ClaimRefusal::kNotDatafile, dir_.File("notes.txt"),
       "not a datafile: its size (6 bytes) is not a whole number of megabytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Claimed for a writable VM in all the cases; none of them gets as far as a question of access
    // mode or recovery.
    const DatafileClaim claim = ClaimDatafile(c.given.c_str(), false);
    EXPECT_EQ(claim.refusal, c.refusal);
    EXPECT_EQ(claim.path, c.path);
    EXPECT_EQ(claim.cause, c.cause);
    EXPECT_EQ(HeldDatabasePath(), "");
    // Logged for each case on purpose: the check of the folder after the loop shows that this
    // creates no log for a path that is not a datafile.
    LogClaimRefusal(claim);
  }
  // A null path is treated like an empty one.
  EXPECT_EQ(ClaimDatafile(nullptr, true).refusal, ClaimRefusal::kNoPath);
  // Not one of them made a log (or any file) beside the path it named.
  EXPECT_EQ(Names(), (std::vector<std::string>{"adir", "data.dat", "fifo", "notes.txt"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.File("adir")));
}

TEST_F(ClaimTest, ARelativeOrLinkedPathIsClaimedAsTheFileItNames) {
  std::filesystem::create_directory(dir_.File("links"));
  std::filesystem::create_symlink(datafile_, dir_.File("links/to-data.dat"));
  const std::string saved = platform::CurrentDirectory();
  // The spellings below are relative to this folder. The old directory is restored at the end,
  // because the setting holds for the whole process.
  ASSERT_EQ(::chdir(dir_.File("links").c_str()), 0);
  // A plain relative path, a symbolic link, and a link reached through dot parts. All three have
  // to end at the real file, since the lock and the files beside the datafile depend on one common
  // path.
  const std::string spellings[] = {"../data.dat", "to-data.dat", "./../links/to-data.dat"};
  for (const std::string& given : spellings) {
    SCOPED_TRACE(given);
    const DatafileClaim claim = ClaimDatafile(given.c_str(), false);
    EXPECT_EQ(claim.refusal, ClaimRefusal::kNone) << claim.cause;
    EXPECT_EQ(claim.path, datafile_);
    EXPECT_EQ(HeldDatabasePath(), datafile_);
    // The claim has to be let go in each round, or the next spelling would find the datafile
    // already held.
    ReleaseDatabaseDirectory();
  }
  ASSERT_EQ(::chdir(saved.c_str()), 0);
}

TEST_F(ClaimTest, ADatafileInUseIsRefusedAndTheRefusalLoggedBesideIt) {
  const int holder = ::open(datafile_.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file and not to the process, so this separate descriptor stands in
  // for another process and no fork is needed.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string fallbackLog = dir_.File("elsewhere.log");
  // Puts another log in force, so that the test can tell whether LogClaimRefusal returns to it
  // after writing beside the datafile.
  SetLogFilePath(fallbackLog.c_str(), static_cast<int>(fallbackLog.size()));

  // A read-only claim is refused as well: it does not share the datafile with a holder.
  for (bool readOnly : {false, true}) {
    const DatafileClaim claim = ClaimDatafile(datafile_.c_str(), readOnly);
    EXPECT_EQ(claim.refusal, ClaimRefusal::kInUse) << readOnly;
    EXPECT_EQ(claim.cause, "in use by another process");
    EXPECT_EQ(HeldDatabasePath(), "");
    LogClaimRefusal(claim);
  }
  ::close(holder);

  const std::string log = ReadTextFile(datafile_ + ".log");
  const std::string line = ": " + datafile_ + ": in use by another process\r\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The second search starts one character after the first hit, so it succeeds only if the line is
  // there twice, once for each claim.
  EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "one line per refusal";
  // The log in force before the claim is put back, untouched.
  EXPECT_EQ(LogFilePath(), fallbackLog);
  EXPECT_FALSE(platform::FileExists(fallbackLog));
  // Clears the path, so that later tests do not log into this test's scratch folder.
  SetLogFilePath("", 0);

  // Once let go, the datafile is claimed.
  EXPECT_EQ(ClaimDatafile(datafile_.c_str(), false).refusal, ClaimRefusal::kNone);
  EXPECT_EQ(HeldDatabasePath(), datafile_);
}

TEST_F(ClaimTest, ANonDatafileRefusalGoesOnlyIntoALogThatExists) {
  const std::string text = dir_.File("notes.txt");
  WriteTextFile(text, "hello\n");
  // A log that is already there may be written to, even though the refused file is no datafile;
  // without it nothing would be created.
  WriteTextFile(text + ".log", "earlier\r\n");
  LogClaimRefusal(ClaimDatafile(text.c_str(), false));
  const std::string log = ReadTextFile(text + ".log");
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // earlier line is kept and the new one added after it.
  EXPECT_EQ(log.rfind("earlier\r\n", 0), 0u) << log;
  EXPECT_NE(log.find(": " + text + ": not a datafile: its size (6 bytes) is not a whole number of megabytes\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ClaimTest, ADamagedDatafileIsRefusedAsSuchAndTheRefusalLoggedBesideIt) {
  // With this mask a file created in the ordinary way would get mode 0644. Finding 0640 on the log
  // therefore shows that it was given the mode of the datafile.
  const platform::testing::UmaskScope umask(022);
  std::string bytes = ReadTextFile(datafile_);
  // One byte short of a megabyte. Block 0 is still whole, so the file is refused as damaged and
  // not as something foreign, and that is why a log may be made beside it.
  WriteTextFile(datafile_, bytes.substr(0, bytes.size() - 1));
  ASSERT_EQ(::chmod(datafile_.c_str(), 0640), 0);
  ExpectRefusedAndLogged(false, ClaimRefusal::kDamaged,
                         "not a datafile: its size (1048575 bytes) is not a whole number of megabytes");
  EXPECT_EQ(platform::testing::ModeOf(datafile_ + ".log"), 0640u);
}

TEST_F(ClaimTest, AnUnwritableDatafileIsClaimedOnlyForAReadOnlyVM) {
  UnwritableFile unwritable(datafile_);
  // Where no such file can be made, the test is skipped with the reason instead of passing without
  // having tested anything.
  if (!unwritable.made()) GTEST_SKIP() << unwritable.whyNot();
  ExpectRefusedAndLogged(false, ClaimRefusal::kNotWritable,
                         std::string("cannot be written (") + std::strerror(unwritable.expectedError()) +
                             "); only a read-only VM may open it");

  const DatafileClaim readOnly = ClaimDatafile(datafile_.c_str(), true);
  EXPECT_EQ(readOnly.refusal, ClaimRefusal::kNone) << readOnly.cause;
  EXPECT_EQ(HeldDatabasePath(), datafile_);
}

TEST_F(ClaimTest, AReadOnlyVMRefusesADatafileThatNeedsRecovery) {
  // A before-image file that holds a pass: the last VM did not end cleanly.
  WriteTextFile(datafile_ + ".bij", std::string(4096, 'b'));
  // Any content in the file beside the datafile is enough for the refusal; these 4096 letters are
  // no real before-images. A read-only VM cannot write the blocks back, so it has to leave the
  // datafile alone.
  ExpectRefusedAndLogged(true, ClaimRefusal::kNeedsRecovery,
                         "was not closed cleanly; open it once without read-only so that it is recovered");

  // A writable VM recovers it; an empty before-image file (a clean end) is
  // no obstacle to a read-only one.
  const DatafileClaim writable = ClaimDatafile(datafile_.c_str(), false);
  EXPECT_EQ(writable.refusal, ClaimRefusal::kNone) << writable.cause;
  // Released before the next claim, which would otherwise be refused because the datafile is in
  // use.
  ReleaseDatabaseDirectory();
  WriteTextFile(datafile_ + ".bij", "");
  const DatafileClaim clean = ClaimDatafile(datafile_.c_str(), true);
  EXPECT_EQ(clean.refusal, ClaimRefusal::kNone) << clean.cause;
  ReleaseDatabaseDirectory();

  // A restore mark: the blocks may be a mixture until a writable VM has
  // finished the restore.
  WriteTextFile(datafile_ + ".rst", "mark");
  // The before-image file is empty by now, so this refusal comes from the restore mark alone and
  // carries a cause of its own under the same refusal code.
  const DatafileClaim cutShort = ClaimDatafile(datafile_.c_str(), true);
  EXPECT_EQ(cutShort.refusal, ClaimRefusal::kNeedsRecovery);
  EXPECT_EQ(cutShort.cause,
            "holds a restore that was cut short; open it once without read-only so that it is finished");
  EXPECT_EQ(HeldDatabasePath(), "");
}

}  // namespace
}  // namespace orx
