// view_log_test.cpp - $VIEW("LOG") through M expressions: the log path and
// size limit read and replaced (with the old value as the answer), the lines
// M code writes to the log, and the argument counts.
#include <gtest/gtest.h>

#include <string>

#include "../platform/test_tmp.h"
#include "core/rt_log.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

// Each test runs M source through the fixture and compares the answer with the logger's state or
// with the bytes of the log file. The log path and size limit live outside the fixture, so SetUp
// saves both before pointing the log into a temporary directory. TearDown puts them back, so that
// no later test logs to this directory or inherits a changed limit.
class ViewLogTest : public test::RunCodeTest {
 protected:
  void SetUp() override {
    test::RunCodeTest::SetUp();
    savedPath_ = LogFilePath();
    savedLimit_ = LogSizeLimit();
    log_ = dir_.File("test.log");
    SetLogFilePath(log_.data(), static_cast<int>(log_.size()));
  }
  void TearDown() override {
    SetLogFilePath(savedPath_.data(), static_cast<int>(savedPath_.size()));
    SetLogSizeLimit(savedLimit_);
    test::RunCodeTest::TearDown();
  }

  // The arguments are pasted into the M source as they stand, so a string argument must bring its
  // own M quotes.
  std::string View(const std::string& args) { return Eval("$VIEW(\"LOG\"," + args + ")"); }

  platform::testing::TempDir dir_;
  std::string log_;
  std::string savedPath_;
  uint32_t savedLimit_ = 0;
};

TEST_F(ViewLogTest, ThePathIsReplacedAndTheOldOneGiven) {
  EXPECT_EQ(View("1"), log_);
  const std::string other = dir_.File("other.log");
  EXPECT_EQ(View("1,\"" + other + "\""), log_);
  EXPECT_EQ(View("1"), other);
  EXPECT_EQ(LogFilePath(), other);
  // The first 250 characters of a longer text.
  const std::string long300(300, 'p');
  EXPECT_EQ(View("1,\"" + long300 + "\""), other);
  EXPECT_EQ(LogFilePath(), long300.substr(0, 250));
  // A number is its canonic text.
  EXPECT_EQ(View("1,12.50"), long300.substr(0, 250));
  EXPECT_EQ(LogFilePath(), "12.5");
}

TEST_F(ViewLogTest, TheLimitIgnoresValuesOf1024AndBelow) {
  SetLogSizeLimit(100000);
  // Arguments count by their numeric value: "x" is 0 and leaves the limit alone, "2000abc" is
  // 2000, and 99999999999 is held at 2147483647.
  struct Case {
    const char* argument;
    const char* limitAfter;
  } const cases[] = {
      {"500", "100000"},   {"1024", "100000"}, {"-5", "100000"},  {"-2000000", "100000"},
      {"\"x\"", "100000"}, {"1025", "1025"},   {"\"2000abc\"", "2000"}, {"99999999999", "2147483647"},
      {"1E3", "2147483647"}, {"100000", "100000"},
  };
  // Carries the limit from row to row, so the order of the rows matters: after the 1025 row the
  // next call must answer 1025.
  std::string limit = "100000";
  for (const Case& c : cases) {
    EXPECT_EQ(View(std::string("2,") + c.argument), limit) << c.argument << ": the old limit";
    EXPECT_EQ(View("2"), c.limitAfter) << c.argument;
    limit = c.limitAfter;
  }
}

TEST_F(ViewLogTest, EachFurtherArgumentIsOneLine) {
  // CR LF is added only where the text does not already end in LF, so "own end" gets no second
  // one, "lf" keeps its bare LF and the empty argument becomes an empty line.
  EXPECT_EQ(View("3,\"first line\",\"second\",12.50,\"own end\"_$C(13,10),\"\",\"lf\"_$C(10)"), "");
  EXPECT_EQ(platform::testing::ReadTextFile(log_), "first line\r\nsecond\r\n12.5\r\nown end\r\n\r\nlf\n");
  EXPECT_EQ(View("3"), "") << "no line to write";
  EXPECT_EQ(View("3,\"third\""), "");
  EXPECT_EQ(platform::testing::ReadTextFile(log_), "first line\r\nsecond\r\n12.5\r\nown end\r\n\r\nlf\nthird\r\n");
  // A text of 32,767 bytes is written whole.
  Run("S X=$VIEW(\"LOG\",3,$TR($J(\"\",32767),\" \",\"z\"))");
  const std::string all = platform::testing::ReadTextFile(log_);
  // 32769 is the text plus its CR LF; earlier lines stand before it.
  EXPECT_EQ(all.substr(all.size() - 32769), std::string(32767, 'z') + "\r\n");
}

TEST_F(ViewLogTest, ArgumentCountsAndNumbers) {
  struct Case {
    const char* args;
    // A selector outside 1 to 3 is expected at *241, a surplus argument at *242.
    const char* place;
  } const cases[] = {
      {"0", "rt_func_view*241"},           {"4", "rt_func_view*241"},
      {"-3,\"a\"", "rt_func_view*241"},    {"1,\"a\",\"b\"", "rt_func_view*242"},
      {"2,2000,3000", "rt_func_view*242"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(RunRaises(std::string("S X=$VIEW(\"LOG\",") + c.args + ")", ZErrorCode::Function, c.place))
        << c.args;
  }
  // The row with "a" and "b" would have changed the path if its first value had been stored before
  // the count was checked.
  EXPECT_EQ(LogFilePath(), log_) << "a refused call changes nothing";
  EXPECT_TRUE(RunRaises("S X=$VIEW(\"LOG\")", ZErrorCode::Function, "rt_func_view*2"));
}

}  // namespace
}  // namespace orx
