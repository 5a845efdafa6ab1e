// resolved_path_test.cpp - ResolvedPath (the path the kernel opens, links
// resolved where the file or its folder exists) and KindOfPath.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/test_tmp.h"

namespace orx::platform {
namespace {

using testing::TempDir;
using testing::WriteTextFile;

// Runs the test body in a directory and goes back afterwards.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : saved_(CurrentDirectory()) {
    EXPECT_EQ(::chdir(path.c_str()), 0) << path;
  }
  ~InDirectory() { EXPECT_EQ(::chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

TEST(ResolvedPathTest, LinksAreResolvedWhereTheFileOrItsFolderExists) {
  TempDir dir;
  const std::string real = dir.File("real");
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  WriteTextFile(real + "/data.dat", "x");
  std::filesystem::create_directory_symlink(real, dir.File("folder-link"));
  std::filesystem::create_directories(dir.File("a/b"));
  std::filesystem::create_directory_symlink(real, dir.File("a/b/deep-link"));
  std::filesystem::create_symlink(real + "/data.dat", dir.File("file-link.dat"));
  std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling.dat"));

  InDirectory here(dir.path());
  const struct {
    std::string given;
    std::string resolved;
  } cases[] = {
      {"real/data.dat", real + "/data.dat"},
      {dir.File("real/data.dat"), real + "/data.dat"},
      {"file-link.dat", real + "/data.dat"},
      {"folder-link/data.dat", real + "/data.dat"},
      // ".." after a link climbs from the link's target, as the kernel does.
      // (spelled out, "a/b/real/data.dat", which does not exist).
      {"a/b/deep-link/../real/./data.dat", real + "/data.dat"},
      // A file still to be made: its folder is resolved.
      {"folder-link/new.dat", real + "/new.dat"},
      {"new.dat", dir.File("new.dat")},
      {"/new-at-root.dat", "/new-at-root.dat"},
      // No folder to resolve: the plain absolute form.
      {"no-folder/x/../new.dat", dir.File("no-folder/new.dat")},
      // A link to nothing: what it stands for, resolved as far as it exists.
      {"dangling.dat", dir.File("dangling.dat")},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvedPath(c.given), c.resolved) << c.given;

  errno = 0;
  EXPECT_EQ(ResolvedPath(""), "");
  EXPECT_EQ(errno, EINVAL);
}

TEST(ResolvedPathTest, KindOfPathTellsFilesFoldersAndTheRest) {
  TempDir dir;
  WriteTextFile(dir.File("file"), "x");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.File("file"), dir.File("link"));
  EXPECT_EQ(KindOfPath(dir.File("file")), PathKind::kRegularFile);
  EXPECT_EQ(KindOfPath(dir.File("link")), PathKind::kRegularFile);
  EXPECT_EQ(KindOfPath(dir.path()), PathKind::kDirectory);
  EXPECT_EQ(KindOfPath(dir.File("fifo")), PathKind::kOther);
  errno = 0;
  EXPECT_EQ(KindOfPath(dir.File("missing")), PathKind::kMissing);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(KindOfPath(dir.File("file/below")), PathKind::kMissing);
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace orx::platform
