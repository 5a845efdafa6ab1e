// $VIEW("FILE"): the argument-count table and its errors, paths holding a
// NUL byte, the tree operations (deleting, copying and moving with links,
// FIFOs and names full of shell characters), time stamps, sizes, attributes,
// the file system of a path, and starting programs with and without waiting,
// Ctrl-Break included.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_dev_con.h"
#include "core/temp_files_support.h"
#include "core/value_test_support.h"
#include "func/orx_view_groups.h"
#include "platform/process.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {
namespace {

namespace fs = std::filesystem;

// lstat looks at the link itself, so a link counts as existing even when its target is gone. The
// deletion tests need this to see whether a link was removed.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class ViewFileTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    SetBreakFlag(0);
    dir_ = MakeTempFolder("viewfile");
    ASSERT_FALSE(dir_.empty());
  }
  // The flag is cleared again here because the Ctrl-Break test leaves it at 1. The error_code form
  // of remove_all reports failure without throwing, so the base class is still torn down.
  void TearDown() override {
    SetBreakFlag(0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ValueTest::TearDown();
  }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // $VIEW("FILE",n,args...) as "kind:text".
  static std::string View(int32_t n, std::initializer_list<std::string> rest) {
    // The count passed on includes "FILE" and the number: View(12, {}) makes a call with 2
    // arguments, and View(9, {a, b}) one with 4.
    std::vector<const ORXValue*> args{Str("FILE"), I32(n)};
    for (const std::string& a : rest) args.push_back(Str(a));
    return Describe(ViewFileSystem(static_cast<uint32_t>(args.size()), args.data()));
  }

  std::string dir_;
};

// Every n and argc: which counts each sub-function takes, and the place of
// the FUNCTION error for the others. The arguments name nothing that exists
// (and the directory of 20 and 21 does not exist), so no call does anything.
TEST_F(ViewFileTest, ArgumentCountsAndSubFunctionNumbers) {
  // The parent "no" is missing as well, so the sub-functions that create, copy or move have
  // nowhere to put a result.
  const std::string none = P("no/such");
  // n, accepted argc values (from 2 to 6).
  struct Row {
    int32_t n;
    std::vector<uint32_t> accepted;
  };
  // Counts include "FILE" and the number. Sub-function 9 takes 4 or 5 because its last argument is
  // optional. An empty list marks a number that is no sub-function, for which each count must
  // fail.
  const std::vector<Row> rows = {
      {0, {}},       {1, {3}},  {2, {3}},  {3, {3}},  {4, {3}},  {5, {3}},  {6, {3}},
      {7, {3}},      {8, {4}},  {9, {4, 5}}, {10, {3}}, {11, {3}}, {12, {2}}, {13, {3}},
      {14, {3}},     {15, {3}}, {16, {3}}, {17, {4}}, {18, {4}}, {19, {4}}, {20, {5}},
      {21, {5}},     {22, {3}}, {23, {}},  {-1, {}},
  };
  for (const Row& row : rows) {
    for (uint32_t argc = 2; argc <= 6; ++argc) {
      std::vector<const ORXValue*> args{Str("FILE"), I32(row.n)};
      while (args.size() < argc) args.push_back(Str(none));
      const bool accepted =
          std::find(row.accepted.begin(), row.accepted.end(), argc) != row.accepted.end();
      if (accepted) {
        EXPECT_NO_THROW(ViewFileSystem(argc, args.data())) << "n " << row.n << " argc " << argc;
      } else {
        // The place tells the two errors apart: 12 with 3 arguments is a known number with a wrong
        // count and gives *182, while 23 gives *181 whatever the count.
        const char* place = row.n >= 1 && row.n <= 22 ? "rt_func_view*182" : "rt_func_view*181";
        EXPECT_TRUE(RaisesAt([&] { ViewFileSystem(argc, args.data()); }, ZErrorCode::Function, place))
            << "n " << row.n << " argc " << argc;
      }
    }
  }
  EXPECT_FALSE(Exists(P("no"))) << "a call with absent paths created something";
}

TEST_F(ViewFileTest, TheNumberIsReadByNumericInterpretation) {
  // Sub-function 12 suits this test because it takes no further argument. "12abc" reads as 12 and
  // "abc" as 0, which is no sub-function. 12.9 is cut to 12; rounded to 13 it would fail on the
  // argument count instead.
  std::vector<const ORXValue*> args{Str("FILE"), Str("12abc")};
  EXPECT_EQ(Describe(ViewFileSystem(2, args.data())), "string:/");
  args[1] = Str("abc");
  EXPECT_TRUE(RaisesAt([&] { ViewFileSystem(2, args.data()); }, ZErrorCode::Function,
                       "rt_func_view*181"));
  args[1] = Dbl(12.9);
  EXPECT_EQ(Describe(ViewFileSystem(2, args.data())), "string:/");
}

// A path holding a NUL byte is refused whole: the part before the NUL names
// an existing file and directory, and nothing happens to them.
TEST_F(ViewFileTest, PathsHoldingANulByteAreRefused) {
  WriteWholeFile(P("f"), "data");
  fs::create_directory(P("d"));
  WriteWholeFile(P("d/inner"), "x");
  // The NUL is added as a one-character string because a literal such as "\0x" would end at its
  // first byte and append nothing.
  const std::string nulFile = P("f") + std::string(1, '\0') + "x";
  const std::string nulDir = P("d") + std::string(1, '\0') + "x";
  struct Case {
    int32_t n;
    std::vector<std::string> args;
    std::string want;
  };
  // Each expected value is what that sub-function gives when it fails: 0 where the result is a
  // success flag, "" where it is text, -1 for attributes and "1" for the drive type. Calls with
  // two paths are tried with the NUL in the first and in the second. Cut at the NUL, the paths
  // would be usable, so a call that ignored the rest would succeed and show up here.
  const std::vector<Case> cases = {
      {1, {nulFile}, "int32:0"},
      {2, {nulFile}, "string:"},
      {3, {nulFile}, "string:"},
      {4, {nulFile}, "string:"},
      {5, {nulFile}, "string:"},
      {6, {nulFile}, "int32:0"},
      {7, {nulDir}, "int32:0"},
      {8, {nulFile, P("g")}, "int32:0"},
      {8, {P("f"), P("g") + std::string(1, '\0')}, "int32:0"},
      {9, {nulFile, P("g")}, "int32:0"},
      {9, {P("f"), P("g") + std::string(1, '\0') + "h"}, "int32:0"},
      {10, {nulFile}, "int32:-1"},
      {11, {nulFile}, "string:"},
      {13, {nulDir}, "string:1"},
      {14, {nulDir}, "string:"},
      {15, {nulDir}, "int32:0"},
      {15, {nulFile}, "int32:0"},
      {16, {P("new") + std::string(1, '\0')}, "int32:0"},
      {17, {nulDir, P("copy")}, "int32:0"},
      {18, {nulDir, P("moved")}, "int32:0"},
      {18, {P("d"), P("moved") + std::string(1, '\0')}, "int32:0"},
      {19, {nulFile, "R"}, "int32:0"},
      {20, {"touch " + P("ran"), "", P("d") + std::string(1, '\0')}, "int32:0"},
      {21, {"touch " + P("ran") + std::string(1, '\0'), "", ""}, "int32:0"},
      {22, {nulFile}, "string:"},
  };
  for (const Case& c : cases) {
    std::vector<const ORXValue*> args{Str("FILE"), I32(c.n)};
    for (const std::string& a : c.args) args.push_back(Str(a));
    EXPECT_EQ(Describe(ViewFileSystem(static_cast<uint32_t>(args.size()), args.data())), c.want)
        << "n " << c.n;
  }
  EXPECT_EQ(ReadWholeFile(P("f")), "data");
  // An empty attribute text proves that the "R" of the call to 19 did not reach the file named
  // before the NUL.
  EXPECT_EQ(View(10, {P("f")}), "string:") << "made read-only";
  EXPECT_EQ(ReadWholeFile(P("d/inner")), "x");
  // These are the names that the copy, move, create and start calls would have left behind.
  for (const char* name : {"g", "copy", "moved", "new", "ran"})
    EXPECT_FALSE(Exists(P(name))) << name;
}

// Deleting a tree removes links inside it, never what they point to; a
// directory swapped for a link is not followed either.
TEST_F(ViewFileTest, DeletingATreeNeverFollowsItsLinks) {
  // "keep" lies outside the tree that is deleted, and two links lead into it: one to the directory
  // and one straight to the file. The nested a/b/c makes the deletion go down several levels.
  fs::create_directories(P("keep/sub"));
  WriteWholeFile(P("keep/sub/precious"), "p");
  fs::create_directories(P("tree/a/b/c"));
  WriteWholeFile(P("tree/a/b/c/leaf"), "l");
  WriteWholeFile(P("tree/top"), "t");
  fs::create_directory_symlink(P("keep"), P("tree/a/link-to-keep"));
  fs::create_symlink(P("keep/sub/precious"), P("tree/file-link"));
  EXPECT_EQ(View(15, {P("tree")}), "int32:1");
  EXPECT_FALSE(Exists(P("tree")));
  EXPECT_EQ(ReadWholeFile(P("keep/sub/precious")), "p");

  // A link given as the path: the link goes, the directory stays.
  fs::create_directory_symlink(P("keep"), P("dirlink"));
  EXPECT_EQ(View(15, {P("dirlink")}), "int32:1");
  EXPECT_FALSE(Exists(P("dirlink")));
  EXPECT_EQ(ReadWholeFile(P("keep/sub/precious")), "p");

  // A single file, a missing path, ".", ".." and the root.
  WriteWholeFile(P("one"), "1");
  EXPECT_EQ(View(15, {P("one")}), "int32:1");
  EXPECT_FALSE(Exists(P("one")));
  // The same path again: deleting what is already gone is a failure, not a silent success.
  EXPECT_EQ(View(15, {P("one")}), "int32:0");
  // The final path component is what counts here: "." and ".." are refused although both name
  // existing directories. Following them would delete "sub" or the whole of "keep", and the check
  // of the file below would fail.
  EXPECT_EQ(View(15, {P("keep/sub/.")}), "int32:0");
  EXPECT_EQ(View(15, {P("keep/sub/..")}), "int32:0");
  EXPECT_EQ(View(15, {""}), "int32:0");
  EXPECT_EQ(View(15, {"/"}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("keep/sub/precious")), "p");
}

// Names full of shell characters are copied, moved and deleted as names:
// nothing of them runs.
TEST_F(ViewFileTest, ShellCharactersInNamesAreOnlyNames) {
  // Any command in the name would run in the current directory: make that
  // the test's own for the check.
  const std::string before = fs::current_path();
  // The current directory belongs to the whole process, so it is put back before the last checks.
  // The EXPECT checks in between do not leave the function when they fail, so the line that
  // restores it is still reached.
  fs::current_path(dir_);
  // The name holds both kinds of quotes, so wrapping it in either kind would not be enough to
  // protect it. It has no slash and therefore stays a single file name.
  const std::string odd = "a b;touch pwned;$(touch pwned2)`touch pwned3`'\"*?";
  fs::create_directory(P("src"));
  WriteWholeFile(P("src/") + odd, "odd");
  EXPECT_EQ(View(17, {P("src"), P("dst")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("dst/") + odd), "odd");
  EXPECT_EQ(View(18, {P("dst/") + odd, P("moved")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("moved")), "odd");
  EXPECT_EQ(View(15, {P("src")}), "int32:1");
  fs::current_path(before);
  for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(Exists(P(name))) << name;
}

TEST_F(ViewFileTest, CopyingTreesWithLinksAndIntoExistingDirectories) {
  fs::create_directories(P("src/a/b"));
  WriteWholeFile(P("src/a/b/deep"), "deep");
  WriteWholeFile(P("src/top"), "top");
  ::chmod(P("src/top").c_str(), 0640);
  // The link's target is relative, so it resolves inside whichever tree holds the link. The copy
  // must keep this text as it is; a rewritten target would point back into the source.
  fs::create_symlink("a/b/deep", P("src/rel-link"));
  ::chmod(P("src/a").c_str(), 0750);

  // To a new name: the tree itself, links as links, bits kept.
  EXPECT_EQ(View(17, {P("src"), P("copy")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("copy/a/b/deep")), "deep");
  EXPECT_EQ(ReadWholeFile(P("copy/top")), "top");
  EXPECT_TRUE(fs::is_symlink(P("copy/rel-link")));
  EXPECT_EQ(fs::read_symlink(P("copy/rel-link")), "a/b/deep");
  // With the usual umask of 022 a new file would get 0644 and a new directory 0755. The values
  // 0640 and 0750 can therefore only come from the source.
  EXPECT_EQ(fs::status(P("copy/top")).permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(P("copy/a")).permissions(), fs::perms(0750));

  // Into an existing directory: under the source's own name; a second copy
  // replaces the files.
  fs::create_directory(P("into"));
  EXPECT_EQ(View(17, {P("src"), P("into")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("into/src/top")), "top");
  // The source is changed between the two copies, so that the second result can be told from the
  // first. The target is again the existing "into", so the files land in the same into/src.
  WriteWholeFile(P("src/top"), "changed");
  EXPECT_EQ(View(17, {P("src"), P("into")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("into/src/top")), "changed");
  // A file into a directory.
  EXPECT_EQ(View(17, {P("src/top"), P("into")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("into/top")), "changed");

  // Into itself, onto itself, from nothing: refused, nothing made.
  EXPECT_EQ(View(17, {P("src"), P("src/a")}), "int32:0");
  EXPECT_FALSE(Exists(P("src/a/a")));
  // The target is a new name below the source, so a copy would meet its own output while walking
  // the tree.
  EXPECT_EQ(View(17, {P("src"), P("src/inner")}), "int32:0");
  EXPECT_FALSE(Exists(P("src/inner")));
  // Opening the target for writing could empty the source, since they are the same file. The
  // content is checked for that reason, not just the result.
  EXPECT_EQ(View(17, {P("src/top"), P("src/top")}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("src/top")), "changed");
  EXPECT_EQ(View(17, {P("missing"), P("x")}), "int32:0");
  // The root contains the target too, so this is another copy of a directory into itself.
  EXPECT_EQ(View(17, {"/", P("x")}), "int32:0");
  EXPECT_FALSE(Exists(P("x")));
}

// A FIFO is never opened for reading: copying it, alone or inside a tree,
// fails at once instead of waiting for a writer.
TEST_F(ViewFileTest, CopyingAFifoFailsWithoutBlocking) {
  // The file copy (9) and the tree copy (17) are both tried. One FIFO inside a directory makes the
  // result of the whole tree copy 0. Nothing is asserted about what may be left under "tree" after
  // that failure.
  fs::create_directory(P("src"));
  ASSERT_EQ(::mkfifo(P("src/fifo").c_str(), 0600), 0);
  EXPECT_EQ(View(9, {P("src/fifo"), P("copy")}), "int32:0");
  EXPECT_EQ(View(17, {P("src/fifo"), P("copy")}), "int32:0");
  EXPECT_EQ(View(17, {P("src"), P("tree")}), "int32:0");
  EXPECT_FALSE(Exists(P("copy")));
}

TEST_F(ViewFileTest, CopyingOneFileHonoursTheFailIfExistsArgument) {
  // The third argument decides what happens to an existing target. Left out, it acts like "1" and
  // the target is kept; "0" allows it to be replaced.
  WriteWholeFile(P("a"), "new");
  WriteWholeFile(P("b"), "old");
  EXPECT_EQ(View(9, {P("a"), P("b")}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("b")), "old");
  EXPECT_EQ(View(9, {P("a"), P("b"), "1"}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("b")), "old");
  EXPECT_EQ(View(9, {P("a"), P("b"), "0"}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("b")), "new");
  // Even with "0" a file is not copied onto itself, and its content must survive the attempt.
  EXPECT_EQ(View(9, {P("a"), P("a"), "0"}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("a")), "new");
  EXPECT_EQ(View(9, {P("a"), P("c")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("c")), "new");
  fs::create_directory(P("d"));
  // Sub-function 9 handles single files only. A directory is refused as the source, and also as
  // the target: the file is not placed inside it, as 17 would do.
  EXPECT_EQ(View(9, {P("d"), P("e")}), "int32:0");
  EXPECT_EQ(View(9, {P("a"), P("d"), "0"}), "int32:0");
}

TEST_F(ViewFileTest, RenamingNeverReplacesAnExistingTarget) {
  WriteWholeFile(P("a"), "a");
  WriteWholeFile(P("b"), "b");
  // The plain rename system call replaces an existing file without a word, so both contents are
  // checked to show that neither file was touched.
  EXPECT_EQ(View(8, {P("a"), P("b")}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("a")), "a");
  EXPECT_EQ(ReadWholeFile(P("b")), "b");
  EXPECT_EQ(View(8, {P("a"), P("c")}), "int32:1");
  EXPECT_FALSE(Exists(P("a")));
  EXPECT_EQ(ReadWholeFile(P("c")), "a");
  fs::create_directories(P("d/e"));
  EXPECT_EQ(View(8, {P("d"), P("f")}), "int32:1");
  EXPECT_TRUE(fs::is_directory(P("f/e")));
  // A directory cannot become a child of itself. The check that follows makes sure the refused
  // call left the tree in place.
  EXPECT_EQ(View(8, {P("f"), P("f/e/g")}), "int32:0");
  EXPECT_TRUE(fs::is_directory(P("f/e")));
}

TEST_F(ViewFileTest, MovingMergesDirectoriesAndReplacesFiles) {
  // The two trees overlap on sub/x, and each has one file the other lacks. After the move the
  // result must hold all three: the colliding file from the source and the two single ones
  // unchanged.
  fs::create_directories(P("src/sub"));
  WriteWholeFile(P("src/sub/x"), "new x");
  WriteWholeFile(P("src/only-src"), "s");
  fs::create_directories(P("dst/src/sub"));
  WriteWholeFile(P("dst/src/sub/x"), "old x");
  WriteWholeFile(P("dst/src/only-dst"), "d");
  // "dst" exists: the source goes inside it, merging with dst/src.
  EXPECT_EQ(View(18, {P("src"), P("dst")}), "int32:1");
  // The source directory must be gone too, although its files were merged into an existing tree
  // and it could not simply be renamed.
  EXPECT_FALSE(Exists(P("src")));
  EXPECT_EQ(ReadWholeFile(P("dst/src/sub/x")), "new x");
  EXPECT_EQ(ReadWholeFile(P("dst/src/only-src")), "s");
  EXPECT_EQ(ReadWholeFile(P("dst/src/only-dst")), "d");
  // Into itself and onto itself: refused, nothing lost.
  EXPECT_EQ(View(18, {P("dst"), P("dst/src/sub")}), "int32:0");
  // Source and target are the same file. Removing the target to make room would lose the only
  // copy, so the content is checked next.
  EXPECT_EQ(View(18, {P("dst/src/only-dst"), P("dst/src/only-dst")}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("dst/src/only-dst")), "d");
  // A directory onto a file: refused.
  fs::create_directory(P("dir"));
  WriteWholeFile(P("file"), "f");
  EXPECT_EQ(View(18, {P("dir"), P("file")}), "int32:0");
  EXPECT_EQ(ReadWholeFile(P("file")), "f");
  EXPECT_EQ(View(18, {P("file"), P("renamed")}), "int32:1");
  EXPECT_EQ(ReadWholeFile(P("renamed")), "f");
}

// Across file systems a rename cannot be one: a file is copied and its
// source removed, a directory is refused by 8; 18 moves the whole tree.
TEST_F(ViewFileTest, MovingAcrossFileSystems) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char pattern[] = "/dev/shm/viewfile.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string other = pattern;
  struct stat here, there;
  ASSERT_EQ(::stat(dir_.c_str(), &here), 0);
  ASSERT_EQ(::stat(other.c_str(), &there), 0);
  // Equal device numbers mean an ordinary rename would work and the fallback would not be tested.
  // The second folder is removed first because GTEST_SKIP leaves the function at once.
  if (here.st_dev == there.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "the temporary folder is on /dev/shm's file system";
  }
  WriteWholeFile(P("f"), "file");
  EXPECT_EQ(View(8, {P("f"), other + "/f"}), "int32:1");
  EXPECT_FALSE(Exists(P("f")));
  EXPECT_EQ(ReadWholeFile(other + "/f"), "file");
  WriteWholeFile(P("f"), "again");
  // The rule that 8 never replaces a target must hold for the copying path as well, so the target
  // still has the first content and the source is kept.
  EXPECT_EQ(View(8, {P("f"), other + "/f"}), "int32:0");
  EXPECT_EQ(ReadWholeFile(other + "/f"), "file");
  EXPECT_EQ(ReadWholeFile(P("f")), "again");

  fs::create_directories(P("tree/sub"));
  WriteWholeFile(P("tree/sub/leaf"), "leaf");
  fs::create_symlink("sub/leaf", P("tree/link"));
  // Refusal must come without a partial move, so the leaf is looked for in the source afterwards.
  EXPECT_EQ(View(8, {P("tree"), other + "/tree"}), "int32:0");
  EXPECT_TRUE(Exists(P("tree/sub/leaf")));
  // The target folder exists, so the tree arrives below it under its own name. Its link must be
  // made again as a link with the same relative target.
  EXPECT_EQ(View(18, {P("tree"), other}), "int32:1");
  EXPECT_FALSE(Exists(P("tree")));
  EXPECT_EQ(ReadWholeFile(other + "/tree/sub/leaf"), "leaf");
  EXPECT_EQ(fs::read_symlink(other + "/tree/link"), "sub/leaf");
  // This folder lies outside dir_, so TearDown would not remove it.
  fs::remove_all(other);
}

TEST_F(ViewFileTest, KindsSizesAndFullPaths) {
  WriteWholeFile(P("f"), "12345");
  fs::create_directory(P("d"));
  // The result is 1 for a regular file and 2 for a directory. A missing path and a device such as
  // /dev/null both give 0.
  EXPECT_EQ(View(1, {P("f")}), "int32:1");
  EXPECT_EQ(View(1, {P("d")}), "int32:2");
  EXPECT_EQ(View(1, {P("d/")}), "int32:2");
  // A trailing slash is disregarded even after a file name, where stat itself would fail with
  // ENOTDIR.
  EXPECT_EQ(View(1, {P("f/")}), "int32:1");
  EXPECT_EQ(View(1, {"/"}), "int32:2");
  EXPECT_EQ(View(1, {P("none")}), "int32:0");
  EXPECT_EQ(View(1, {"/dev/null"}), "int32:0");
  // A size is an int64, but a directory and a missing path give an empty string, so the kind of
  // the result tells a file of size 0 from no size at all.
  EXPECT_EQ(View(5, {P("f")}), "int64:5");
  EXPECT_EQ(View(5, {P("d")}), "string:");
  EXPECT_EQ(View(5, {P("none")}), "string:");
  // Above 4 GB (a sparse file).
  {
    const int fd = ::open(P("big").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data. The size is 5 * 1073741824 + 1; cut to 32
    // bits it would read 1073741825, so a narrow type anywhere on the way would show.
    ASSERT_EQ(::ftruncate(fd, 5368709121LL), 0);
    ::close(fd);
  }
  EXPECT_EQ(View(5, {P("big")}), "int64:5368709121");

  // The expected text has no "d/..", so the path must be resolved and not just repeated.
  // Directories give an empty string here.
  EXPECT_EQ(View(22, {P("d/../f")}), "string:" + P("f"));
  EXPECT_EQ(View(22, {P("d")}), "string:");
  EXPECT_EQ(View(22, {P("none")}), "string:");
  EXPECT_EQ(View(22, {""}), "string:");
  // A full path longer than 260 characters is not given.
  std::string deep = dir_;
  // Each round adds 41 characters and creates one level, since create_directory does not make
  // missing parents. The loop ends at the first length above 260, while each single name stays
  // well below the usual limit of 255.
  while (deep.size() <= 260) {
    deep += "/" + std::string(40, 'd');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  WriteWholeFile(deep + "/f", "x");
  // The file can be reached by this path, so the empty result of 22 comes from the length and not
  // from a failed lookup.
  EXPECT_EQ(View(1, {deep + "/f"}), "int32:1");
  EXPECT_EQ(View(22, {deep + "/f"}), "string:");

  EXPECT_EQ(View(11, {P("f")}), "string:" + P("f"));
  EXPECT_EQ(View(11, {P("none")}), "string:");
}

TEST_F(ViewFileTest, TimeStampsInHorologFormWithTheStandardZoneOffset) {
  WriteWholeFile(P("f"), "x");
  // A known modification and access time: 2001-09-09 01:46:40 UTC, and
  // one before 1970.
  const int64_t t = 1000000000;
  // utimensat takes the access time first and the modification time second. Giving them different
  // values shows that 2 reads the modification time and 4 the access time.
  const struct timespec times[2] = {{-1000, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("f").c_str(), times, 0), 0);
  // The zone is given in minutes west, so local time is UTC minus this value: 300 minutes west
  // take off 18000 seconds.
  const int64_t bias = 60 * static_cast<int64_t>(platform::ReadTimeOfDay().minutesWest);
  // Day 47117 is 1970-01-01. With a bias of 0, 1000000000 seconds are 11574 days and 6400 seconds,
  // which gives "58691,6400".
  auto horolog = [](int64_t local) {
    int64_t day = local / 86400, second = local % 86400;
    // C++ division rounds toward zero, so times before 1970 leave a negative rest. For -1000 the
    // day is 0 and the rest -1000; the correction makes it day -1 and second 85400, printed as
    // "47116,85400".
    if (second < 0) {
      second += 86400;
      --day;
    }
    return "string:" + std::to_string(day + 47117) + "," + std::to_string(second);
  };
  EXPECT_EQ(View(2, {P("f")}), horolog(t - bias));
  EXPECT_EQ(View(4, {P("f")}), horolog(-1000 - bias));
  // Creation (or status change) time: made just now.
  const std::string created = View(3, {P("f")});
  // The clock is read after the call, so the stamp may lie a little earlier than now. The exact
  // second and the two before it are accepted, which keeps a slow run or a change of second from
  // failing the test.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_TRUE(created == horolog(now - bias) || created == horolog(now - 1 - bias) ||
              created == horolog(now - 2 - bias))
      << created;
  for (int32_t n : {2, 3, 4}) {
    EXPECT_EQ(View(n, {P("none")}), "string:");
    EXPECT_EQ(View(n, {"/dev/null"}), "string:");
  }
  fs::create_directory(P("d"));
  EXPECT_NE(View(2, {P("d")}), "string:");
}

TEST_F(ViewFileTest, AttributeLetters) {
  WriteWholeFile(P("plain"), "x");
  WriteWholeFile(P(".hidden"), "x");
  fs::create_directory(P(".dir"));
  EXPECT_EQ(View(10, {P("plain")}), "string:");
  EXPECT_EQ(View(10, {P(".hidden")}), "string:H");
  EXPECT_EQ(View(10, {P(".dir")}), "string:DH");
  EXPECT_EQ(View(10, {P(".dir/")}), "string:DH");
  // This path ends in ".." and names the test's own folder. The dots of ".." do not make it
  // hidden, so there is no H.
  EXPECT_EQ(View(10, {P(".dir/..")}), "string:D");
  // Failure is the number -1, because an empty string is already the answer for a file without
  // attributes.
  EXPECT_EQ(View(10, {P("none")}), "int32:-1");

  struct Case {
    std::string letters;
    std::string after;
  };
  // The rows run in order on one file, so each starts from the state left by the one before. "R"
  // followed by "" shows that 19 sets the whole state and clears what is not listed. Case does not
  // matter, and letters other than R are accepted with result 1 but leave nothing to be read back.
  const std::vector<Case> cases = {
      {"R", "R"}, {"", ""}, {"rahs", "R"}, {"AHS", ""}, {"xyz", ""}, {"Sr", "R"}, {"D", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(View(19, {P("plain"), c.letters}), "int32:1") << c.letters;
    EXPECT_EQ(View(10, {P("plain")}), "string:" + c.after) << c.letters;
  }
  ::chmod(P(".dir").c_str(), 0555);
  // Mode 0555 has no write bit, which is reported as R after the other letters. Setting no letters
  // must bring the write bit back for a directory as well.
  EXPECT_EQ(View(10, {P(".dir")}), "string:DHR");
  EXPECT_EQ(View(19, {P(".dir"), ""}), "int32:1");
  EXPECT_EQ(View(10, {P(".dir")}), "string:DH");
  EXPECT_EQ(View(19, {P("none"), ""}), "int32:0");
}

TEST_F(ViewFileTest, DirectoriesAndTheFileSystemOfAPath) {
  // The second call finds the directory already there and fails. Only one level is created, so
  // "x/y" fails while "x" is missing.
  EXPECT_EQ(View(16, {P("d")}), "int32:1");
  EXPECT_EQ(View(16, {P("d")}), "int32:0");
  EXPECT_EQ(View(16, {P("x/y")}), "int32:0");
  WriteWholeFile(P("d/f"), "x");
  // The order matters: 7 refuses a directory that still holds a file, and 6 removes files but not
  // directories. Once 6 has taken the file away, 7 succeeds.
  EXPECT_EQ(View(7, {P("d")}), "int32:0");
  EXPECT_EQ(View(6, {P("d")}), "int32:0");
  EXPECT_EQ(View(6, {P("d/f")}), "int32:1");
  EXPECT_EQ(View(6, {P("d/f")}), "int32:0");
  EXPECT_EQ(View(7, {P("d")}), "int32:1");
  EXPECT_FALSE(Exists(P("d")));

  EXPECT_EQ(View(12, {}), "string:/");
  EXPECT_EQ(View(13, {P("none")}), "string:1");
  const std::string type = View(13, {dir_});
  // The type of the temporary folder depends on the machine, so four answers are allowed. For
  // /dev/shm, which is held in memory, a single answer is expected.
  EXPECT_TRUE(type == "string:FIXED" || type == "string:RAMDISK" || type == "string:REMOTE" ||
              type == "string:REMOVABLE")
      << type;
  EXPECT_EQ(View(13, {"/dev/shm"}), "string:RAMDISK");
  EXPECT_EQ(View(14, {P("none")}), "string:");
  const std::string space = View(14, {dir_});
  // rfind with position 0 tests only the start of the text. The prefix "string:" is 7 characters
  // long, and the rest is the total and the available bytes with a comma between them.
  ASSERT_EQ(space.rfind("string:", 0), 0u);
  const std::string numbers = space.substr(7);
  const size_t comma = numbers.find(',');
  ASSERT_NE(comma, std::string::npos) << space;
  const unsigned long long total = std::stoull(numbers.substr(0, comma));
  const unsigned long long available = std::stoull(numbers.substr(comma + 1));
  const fs::space_info info = fs::space(dir_);
  // The capacity is stable and compared exactly. Free space can change between the two calls while
  // other programs write, so it is only checked against the total.
  EXPECT_EQ(total, info.capacity);
  EXPECT_LE(available, total);
}

TEST_F(ViewFileTest, StartingProgramsWithAndWithoutWaiting) {
  // With waiting, the result is the exit status of the command. The "S" in the second call makes
  // no difference to it.
  EXPECT_EQ(View(21, {"exit 3", "", ""}), "int32:3");
  EXPECT_EQ(View(21, {"sh -c 'exit 3'", "S", ""}), "int32:3");
  EXPECT_EQ(View(21, {"true", "", ""}), "int32:0");
  // A command ended by a signal gives 128 plus the signal number, so signal 9 becomes 137. The $$
  // is expanded by the shell that runs the command.
  EXPECT_EQ(View(21, {"kill -9 $$", "", ""}), "int32:137");
  // The working directory.
  fs::create_directory(P("wd"));
  EXPECT_EQ(View(21, {"pwd > out", "", P("wd")}), "int32:0");
  // The canonical path is used because the shell may print the resolved directory when the
  // temporary folder is reached through a link. The newline is the one pwd writes.
  EXPECT_EQ(ReadWholeFile(P("wd/out")), fs::canonical(P("wd")).string() + "\n");
  // A start that fails: no command, a directory that does not exist.
  EXPECT_EQ(View(21, {"", "", ""}), "int32:0");
  // A failed start gives 0, the same as a program that ends with status 0. The missing file "ran"
  // is what shows that nothing was started.
  EXPECT_EQ(View(21, {"touch " + P("ran"), "", P("none")}), "int32:0");
  EXPECT_EQ(View(20, {"touch " + P("ran"), "", P("none")}), "int32:0");
  EXPECT_EQ(View(20, {"", "", ""}), "int32:0");
  EXPECT_FALSE(Exists(P("ran")));

  // Without waiting: the process id, and the program runs on its own.
  const std::string started = View(20, {"echo $$ > pid.tmp && mv pid.tmp pid", "", dir_});
  ASSERT_EQ(started.rfind("int32:", 0), 0u);
  const std::string pid = started.substr(6);
  EXPECT_GT(std::stol(pid), 0);
  // The id is written to pid.tmp and then renamed, so once "pid" exists its content is complete.
  // The loop waits up to 3000 times 10 ms, about 30 seconds, and ends as soon as the file appears.
  for (int i = 0; i < 3000 && !Exists(P("pid")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // $$ is the shell's own process id, so the match shows that the returned number belongs to the
  // process that was really started.
  EXPECT_EQ(ReadWholeFile(P("pid")), pid + "\n");
  platform::SweepEndedChildren();
}

// Ctrl-Break during the wait raises INTERRUPT; the program keeps running.
TEST_F(ViewFileTest, CtrlBreakEndsTheWaitAndLeavesTheProgramRunning) {
  CreateThreadContext()->interruptible = 1;
  // The break is raised from a second thread because this one is held in the wait. It comes only
  // after the pid file appears, so the program is known to be running. The flag is set even if the
  // file never shows up, so the wait is still interrupted.
  std::thread breaker([this] {
    for (int i = 0; i < 3000 && !Exists(P("pid")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetBreakFlag(1);
  });
  // exec replaces the shell by sleep under the same process id. The id in the file is therefore
  // that of the sleeping program, and the signals sent below reach it directly.
  EXPECT_TRUE(RaisesAt([&] { View(21, {"echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60", "", dir_}); },
                       ZErrorCode::Interrupt, "rt_dev_con*196"));
  // The thread uses the fixture and must be joined before its object is destroyed, since
  // destroying a joinable std::thread ends the process.
  breaker.join();
  const pid_t pid = static_cast<pid_t>(std::stol(ReadWholeFile(P("pid"))));
  // Signal 0 is not delivered; the call only reports whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the program was ended";
  ::kill(pid, SIGKILL);
  // A killed child still counts as existing until its parent has collected it, so kill would go on
  // returning 0. Sweeping in each round collects it, and the loop then ends early.
  for (int i = 0; i < 3000 && ::kill(pid, 0) == 0; ++i) {
    platform::SweepEndedChildren();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(pid, 0), 0);
  FreeThreadContext();
}

}  // namespace
}  // namespace orx::test
