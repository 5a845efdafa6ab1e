// test_tmp.h - a scratch directory for the platform tests, and the small
// file helpers the tests share.
//
// Each TempDir is a fresh directory made by mkdtemp under $ORX_TEST_TMP (the
// build tree's test area, created when missing) or, when that is not set,
// under /tmp; it is removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace orx::platform::testing {

class TempDir {
 public:
  TempDir() {
    std::string base = "/tmp";
    if (const char* env = std::getenv("ORX_TEST_TMP"); env != nullptr && env[0] != '\0') {
      base = env;
      std::error_code ignored;
      std::filesystem::create_directories(base, ignored);
    }
    std::string pattern = base + "/orx-platform-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Kept in its resolved form (no symbolic link in it), the form in which
    // the library names a datafile and the files beside it.
    if (::mkdtemp(buffer.data()) != nullptr) {
      std::error_code failed;
      path_ = std::filesystem::canonical(buffer.data(), failed).string();
      if (failed) path_ = buffer.data();
    }
    EXPECT_FALSE(path_.empty()) << "cannot make a scratch directory under " << base;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to a file with the standard library (not the code under test).
inline void WriteTextFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Reads a whole file with the standard library.
inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits of a path (the link itself for a symbolic link), or
// 07777 when there is nothing there.
inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Sets the process's umask for a scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

}  // namespace orx::platform::testing
