// dynlib_test.cpp - loading libraries, symbols, the search rule and the paths
// of the program and of this code.
//
// The search rule is checked with copies of a system library (libz) under
// names the loader cannot know: one placed beside this test program must be
// found by its bare name, one placed in the current directory must not.
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "test_tmp.h"

namespace orx::platform {
namespace {

using testing::TempDir;

// The file the loader took for a library opened by a bare name.
std::string LoadedPathOf(const char* bare_name) {
  void* handle = ::dlopen(bare_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::string();
  struct link_map* map = nullptr;
  std::string path;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  ::dlclose(handle);
  return path;
}

// Removes a file when the test ends, however it ends.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Restores the current directory when the test ends.
struct RestoreDirectory {
  std::filesystem::path saved = std::filesystem::current_path();
  ~RestoreDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved, ignored);
  }
};

TEST(DynamicLibrary, LibraryFileName) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"x", "x.so"},
      {"x.so", "x.so"},
      {"libz.so.1", "libz.so.1"},
      {"x.dat", "x.dat"},
      {"dir.d/x", "dir.d/x.so"},
      {"/opt/lib/x", "/opt/lib/x.so"},
      {"/opt/lib/x.so", "/opt/lib/x.so"},
      {"", ""},
      {"dir/", "dir/"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryFileName(c.name), c.expected) << c.name;
}

TEST(DynamicLibrary, SearchCandidatesNeverTheCurrentDirectory) {
  const std::string beside = ExecutableDirectory();
  ASSERT_FALSE(beside.empty());
  EXPECT_EQ(LibrarySearchCandidates("ext"), (std::vector<std::string>{beside + "ext.so", "ext.so"}));
  EXPECT_EQ(LibrarySearchCandidates("libz.so.1"),
            (std::vector<std::string>{beside + "libz.so.1", "libz.so.1"}));
  EXPECT_EQ(LibrarySearchCandidates("sub/ext"), (std::vector<std::string>{"sub/ext.so"}));
  EXPECT_EQ(LibrarySearchCandidates("/abs/ext.so"), (std::vector<std::string>{"/abs/ext.so"}));
  EXPECT_TRUE(LibrarySearchCandidates("").empty());
  for (const std::string& candidate : LibrarySearchCandidates("ext")) {
    EXPECT_NE(candidate.rfind("./", 0), 0u) << candidate;
    if (candidate.find('/') != std::string::npos) {
      EXPECT_EQ(candidate.front(), '/') << candidate;
    }
  }
}

TEST(DynamicLibrary, OpenSymbolAndClose) {
  DynamicLibrary math;
  ASSERT_TRUE(math.Open("libm.so.6")) << math.LastError();
  EXPECT_TRUE(math.IsOpen());
  using UnaryMath = double (*)(double);
  auto cosine = reinterpret_cast<UnaryMath>(math.Symbol("cos"));
  ASSERT_NE(cosine, nullptr) << math.LastError();
  EXPECT_EQ(cosine(0.0), 1.0);

  EXPECT_EQ(math.Symbol("orx_no_such_symbol"), nullptr);
  EXPECT_NE(math.LastError().find("orx_no_such_symbol"), std::string::npos) << math.LastError();

  DynamicLibrary moved(std::move(math));
  EXPECT_FALSE(math.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_NE(moved.Symbol("sin"), nullptr);
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(moved.Symbol("sin"), nullptr);
  EXPECT_FALSE(moved.LastError().empty());
  moved.Close();  // twice is harmless
}

TEST(DynamicLibrary, MissingLibraryFailsWithTheLoadersText) {
  DynamicLibrary missing;
  EXPECT_FALSE(missing.Open("liborx_no_such_library.so"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_NE(missing.LastError().find("liborx_no_such_library.so"), std::string::npos)
      << missing.LastError();

  DynamicLibrary searched = OpenLibrarySearched("liborx_no_such_library");
  EXPECT_FALSE(searched.IsOpen());
  // Both candidates were tried and both texts kept.
  EXPECT_NE(searched.LastError().find(ExecutableDirectory() + "liborx_no_such_library.so"),
            std::string::npos)
      << searched.LastError();
  EXPECT_NE(searched.LastError().find("; "), std::string::npos) << searched.LastError();

  DynamicLibrary empty;
  EXPECT_FALSE(empty.Open(""));
  EXPECT_FALSE(empty.LastError().empty());
  EXPECT_FALSE(OpenLibrarySearched("").IsOpen());
}

TEST(DynamicLibrary, SearchFindsTheLoaderPathAndAnExactPath) {
  DynamicLibrary by_name = OpenLibrarySearched("libm.so.6");
  ASSERT_TRUE(by_name.IsOpen()) << by_name.LastError();
  EXPECT_NE(by_name.Symbol("floor"), nullptr);

  const std::string zlib = LoadedPathOf("libz.so.1");
  ASSERT_FALSE(zlib.empty()) << "libz.so.1 not found by the loader";
  ASSERT_EQ(zlib.front(), '/');
  DynamicLibrary by_path = OpenLibrarySearched(zlib);
  ASSERT_TRUE(by_path.IsOpen()) << by_path.LastError();
  EXPECT_NE(by_path.Symbol("zlibVersion"), nullptr);
}

TEST(DynamicLibrary, SearchLooksBesideTheExecutableButNotInTheCurrentDirectory) {
  const std::string zlib = LoadedPathOf("libz.so.1");
  ASSERT_FALSE(zlib.empty()) << "libz.so.1 not found by the loader";
  const std::string pid = std::to_string(::getpid());

  // Beside the executable: found by its bare name, ".so" added.
  const std::string beside_name = "liborx_beside_" + pid;
  RemoveOnExit beside{ExecutableDirectory() + beside_name + ".so"};
  ASSERT_TRUE(std::filesystem::copy_file(zlib, beside.path));
  {
    DynamicLibrary library = OpenLibrarySearched(beside_name);
    ASSERT_TRUE(library.IsOpen()) << library.LastError();
    EXPECT_NE(library.Symbol("zlibVersion"), nullptr);
  }

  // In the current directory: never found by a bare name, found by "./".
  TempDir dir;
  RestoreDirectory restore;
  const std::string cwd_name = "liborx_cwd_" + pid + ".so";
  ASSERT_TRUE(std::filesystem::copy_file(zlib, dir.File(cwd_name)));
  std::filesystem::current_path(dir.path());
  {
    DynamicLibrary library = OpenLibrarySearched(cwd_name);
    EXPECT_FALSE(library.IsOpen()) << "a bare name was taken from the current directory";
  }
  {
    DynamicLibrary library = OpenLibrarySearched("./" + cwd_name);
    EXPECT_TRUE(library.IsOpen()) << library.LastError();
  }
}

TEST(DynamicLibrary, ExecutableAndThisLibraryPaths) {
  const std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(std::filesystem::path(exe).filename(), "unit_platform");
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));

  const std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(exe.rfind(dir, 0), 0u) << "the directory is not the path's start";
  EXPECT_EQ(exe.find('/', dir.size()), std::string::npos);

  // The platform code is linked into this test program, so its file is the
  // executable.
  EXPECT_EQ(ThisLibraryPath(), exe);
}

}  // namespace
}  // namespace orx::platform
