// Helpers for tests that work on real files: a fresh temporary folder of the
// test's own (under $ORX_TEST_TMP, else /tmp), and reading and writing a
// whole file.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orx::test {

// A new folder named prefix.XXXXXX; "" when it cannot be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  const char* base = std::getenv("ORX_TEST_TMP");
  const std::string root = base != nullptr && *base != 0 ? base : "/tmp";
  ::mkdir(root.c_str(), 0777);
  const std::string pattern = root + "/" + prefix + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  const char* made = ::mkdtemp(buf.data());
  return made != nullptr ? made : "";
}

// The whole content of a file ("" when it cannot be read).
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the file hold exactly these bytes.
inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace orx::test
