// view_err_test.cpp - $VIEW("ERR") through M expressions: the place of the
// last error, the texts of the M errors (FUNCTION for a number without
// one), the code of the last $ZDLL call, and the argument counts.
#include <gtest/gtest.h>

#include <string>

#include "core/rt_zdll_result.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

// Evaluates M expressions against the runtime's error state and compares the answers with what
// that state holds. Successful reads go through Eval, while refusals go through RunRaises, which
// also checks the place recorded for the error. Each raised error replaces the recorded place, so
// the order of statements within a test matters.
class ViewErrorTest : public test::RunCodeTest {
 protected:
  void TearDown() override {
    // The ZDLL test ends with 2147483647 stored but expects 0 at its start, so the code is reset
    // for whatever runs next in this process.
    SetLastZdllResult(0);
    test::RunCodeTest::TearDown();
  }
};

TEST_F(ViewErrorTest, TextsOfTheMErrorsByNumericInterpretation) {
  struct Case {
    const char* number;
    const char* text;
  } const cases[] = {
      {"6", "Undefined local variable."},
      {"1", "Naked indicator undefined."},
      {"9", "Divide by zero."},
      {"\"7abc\"", "Undefined global variable."},
      {"8.9", "Undefined special variable."},
      {"\"13\"", "Invalid line reference (line not found)."},
  };
  // The number is spliced in as M source, so the quoted entries arrive as strings: "7abc" counts
  // as 7, and 8.9 selects text 8.
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(std::string("$VIEW(\"ERR\",2,") + c.number + ")"), c.text) << c.number;
  }
  EXPECT_EQ(Eval("$VIEW(\"err\",2,6)"), MErrorText(6));
}

TEST_F(ViewErrorTest, ANumberWithoutATextRaisesFunction) {
  // Both "x" and "" count as 0. 2147483648 is one past the largest signed 32-bit value and must be
  // refused, not wrapped.
  for (const char* number : {"0", "-6", "1000", "\"x\"", "\"\"", "2147483648"}) {
    EXPECT_TRUE(RunRaises(std::string("S X=$VIEW(\"ERR\",2,") + number + ")", ZErrorCode::Function,
                          "rt_func_view*223"))
        << number;
  }
  // Every number from 1 to 200 either has its text or raises.
  for (int n = 1; n <= 200; ++n) {
    const std::string line = "S X=$VIEW(\"ERR\",2," + std::to_string(n) + ")";
    // A null from MErrorText marks a gap in the numbering, so this sweep follows the table when
    // texts are added.
    if (MErrorText(n) != nullptr) {
      EXPECT_EQ(Eval("$VIEW(\"ERR\",2," + std::to_string(n) + ")"), MErrorText(n)) << n;
    } else {
      EXPECT_TRUE(RunRaises(line, ZErrorCode::Function, "rt_func_view*223")) << n;
    }
  }
}

TEST_F(ViewErrorTest, ThePlaceOfTheLastError) {
  EXPECT_EQ(Eval("$VIEW(\"ERR\",1)"), "") << "no error yet";
  ASSERT_TRUE(RunRaises("S X=$VIEW(\"ERR\",2,1000)", ZErrorCode::Function, "rt_func_view*223"));
  EXPECT_EQ(Eval("$VIEW(\"ERR\",1)"), "rt_func_view*223");
  EXPECT_EQ(Eval("$VIEW(\"ERR\",1)"), "rt_func_view*223") << "reading it is no error";
  ASSERT_TRUE(RunRaises("S X=$VIEW(\"ERR\",1,2)", ZErrorCode::Function, "rt_func_view*222"));
  EXPECT_EQ(Eval("$VIEW(\"ERR\",1)"), "rt_func_view*222");
  // An error raised outside $VIEW must replace the place too; it is compared with the error state,
  // not a fixed name.
  EXPECT_EQ(Outcome("S X=UNDEF"), "threw 12");
  EXPECT_EQ(Eval("$VIEW(\"ERR\",1)"), GetErrorState().place);
  EXPECT_NE(std::string(GetErrorState().place), "rt_func_view*222");
}

TEST_F(ViewErrorTest, TheCodeOfTheLastZdllCall) {
  EXPECT_EQ(Eval("$VIEW(\"ERR\",3)"), "0");
  for (const int32_t code : {-1, 7, 2147483647}) {
    SetLastZdllResult(code);
    EXPECT_EQ(Eval("$VIEW(\"ERR\",3)"), std::to_string(code));
  }
}

TEST_F(ViewErrorTest, ArgumentCountsAndNumbers) {
  struct Case {
    const char* args;
    const char* place;
  } const cases[] = {
      {"0", "rt_func_view*221"},     {"4", "rt_func_view*221"},     {"-1", "rt_func_view*221"},
      {"\"x\"", "rt_func_view*221"}, {"1,2", "rt_func_view*222"},   {"2", "rt_func_view*222"},
      {"2,6,7", "rt_func_view*222"}, {"3,0", "rt_func_view*222"},
  };
  // A selector outside 1 to 3 fails at 221, a valid one with the wrong argument count at 222: "4"
  // gives the first, "3,0" the second.
  for (const Case& c : cases) {
    EXPECT_TRUE(RunRaises(std::string("S X=$VIEW(\"ERR\",") + c.args + ")", ZErrorCode::Function, c.place))
        << c.args;
  }
  EXPECT_TRUE(RunRaises("S X=$VIEW(\"ERR\")", ZErrorCode::Function, "rt_func_view*2"));
}

}  // namespace
}  // namespace orx
