// ini_test.cpp - the INI reader on a fixture written for the test.
#include "platform/ini.h"


#include <string>

#include <gtest/gtest.h>

#include "test_tmp.h"

namespace orx::platform {
namespace {

using testing::TempDir;
using testing::WriteTextFile;

// Mixed line ends on purpose: CR LF for the first lines, LF after.
const char kFixture[] =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "; a comment = not a key\r\n"
    "[Errors]\r\n"
    "1=Plain text\r\n"
    "  2  =   blanks around   \r\n"
    "3=\"  quoted with blanks  \"\r\n"
    "4='single quoted'\n"
    "5=\"mismatched'\n"
    "6=\n"
    "7=a=b=c\n"
    "Mixed=Case key\n"
    "1=second 1 is ignored\n"
    "# 8=commented out\n"
    "\t;9=commented after a tab\n"
    "no equals sign here\n"
    "=empty key\n"
    "10=\"\"\n"
    "11=\"\n"
    "12=value ; not a comment\n"
    "\n"
    "[ Other ]\n"
    "1=other section\n"
    "[errors]\n"
    "13=later section of the same name\n"
    "1=not the first either\n"
    "[Unclosed\n"
    "x=in unclosed\n"
    "[Last]\n"
    "tail=no final line end";

// Runs ReadIniString on small files that each test writes into its own TempDir, so no test depends
// on another's files. A lookup that finds nothing is visible only through the default handed in,
// which comes back in place of a value. The tests follow this from the lookup rules, through files
// that cannot be read or hold nothing, to the cut at the caller's length. The last test rewrites a
// file between two calls to show that nothing is kept from the first.
TEST(Ini, ReadIniStringTable) {
  TempDir dir;
  const std::string path = dir.File("orvexerr.ini");
  WriteTextFile(path, kFixture);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // Blanks around a key or value go first, then one matching pair of quotes, so the blanks inside
  // the quotes of key 3 survive. Key 5 has two different quotes and key 11 only one, so both keep
  // theirs. Only the first equals sign splits a line: 7 gives a=b=c.
  const Case cases[] = {
      {"Errors", "1", "Plain text"},
      {"Errors", "2", "blanks around"},
      {"Errors", "3", "  quoted with blanks  "},
      {"Errors", "4", "single quoted"},
      {"Errors", "5", "\"mismatched'"},
      {"Errors", "6", ""},  // present and empty: not the default
      {"Errors", "7", "a=b=c"},
      {"Errors", "mixed", "Case key"},
      {"ERRORS", "MIXED", "Case key"},
      {"errors", "1", "Plain text"},
      {"Errors", "8", "<default>"},
      {"Errors", "9", "<default>"},
      {"Errors", "no equals sign here", "<default>"},
      {"Errors", "", "<default>"},
      {"Errors", "10", ""},
      {"Errors", "11", "\""},
      {"Errors", "12", "value ; not a comment"},
      {"Errors", "13", "later section of the same name"},
      {"Errors", "orphan", "<default>"},
      {"Other", "1", "other section"},
      {"other", "2", "<default>"},
      {"Unclosed", "x", "in unclosed"},
      {"Last", "tail", "no final line end"},
      {"Missing", "1", "<default>"},
      {"Errors", "99", "<default>"},
  };
  for (const Case& c : cases) {
    // Three lines match Errors and 1, and the first one wins. Key 13 stands only in the later
    // [errors] section, so the search must go on past the first section of that name.
    EXPECT_EQ(ReadIniString(path, c.section, c.key, "<default>", 1024), c.expected)
        << "[" << c.section << "] " << c.key;
  }
}

TEST(Ini, MissingOrUnreadableFileGivesTheDefault) {
  TempDir dir;
  EXPECT_EQ(ReadIniString(dir.File("absent.ini"), "Errors", "1", "fallback", 1024), "fallback");
  // On Linux a directory can be opened for reading and fails only when read, so this is another
  // path than the absent file.
  EXPECT_EQ(ReadIniString(dir.path(), "Errors", "1", "fallback", 1024), "fallback")
      << "a directory is no INI file";
  WriteTextFile(dir.File("empty.ini"), "");
  EXPECT_EQ(ReadIniString(dir.File("empty.ini"), "Errors", "1", "fallback", 1024), "fallback");
}

TEST(Ini, ResultIsCutToTheBufferLessItsTerminator) {
  TempDir dir;
  const std::string path = dir.File("cut.ini");
  WriteTextFile(path, "[S]\nk=abcdefghij\n");
  struct Case {
    const char* key;
    size_t max_length;
    const char* expected;
  };
  // The length counts the terminator: 11 holds all ten letters, 10 leaves nine, and 1 leaves none.
  // A length of 0 must also give an empty string and not wrap round when one is taken off.
  const Case cases[] = {
      {"k", 1024, "abcdefghij"}, {"k", 11, "abcdefghij"}, {"k", 10, "abcdefghi"},
      {"k", 2, "a"},             {"k", 1, ""},            {"k", 0, ""},
      // The default is cut the same way.
      {"none", 4, "def"},        {"none", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadIniString(path, "S", c.key, "default", c.max_length), c.expected)
        << c.key << " in " << c.max_length;
  }
}

TEST(Ini, FileIsReadAnewOnEveryCall) {
  TempDir dir;
  const std::string path = dir.File("changing.ini");
  WriteTextFile(path, "[S]\nk=one\n");
  EXPECT_EQ(ReadIniString(path, "S", "k", "", 100), "one");
  // Both texts have the same length, so a reader that went by file size would still answer "one".
  WriteTextFile(path, "[S]\nk=two\n");
  EXPECT_EQ(ReadIniString(path, "S", "k", "", 100), "two");
}

}  // namespace
}  // namespace orx::platform
