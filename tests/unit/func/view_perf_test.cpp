// $VIEW("PERF"): the count, the names and help texts, the per-second values
// read from the counter block in force, and the calls that raise FUNCTION.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/orx_perf.h"
#include "func/rt_func_view_perf.h"
#include "func/view_test_support.h"

namespace orx::test {
namespace {

// Drives the PERF group through View, or straight through FuncView, and compares answers as the
// "type:value" text that Describe gives. The counter block is reached through the global pointer
// gPerfCounters, which a test may swap for its own block or for null; the fixture keeps the
// pointer it found and puts it back afterwards. $VIEW numbers the counters from 1, while
// PerfCounterName and PerfCounterHelp take an index from 0.
class ViewPerfTest : public ValueTest {
 protected:
  void TearDown() override {
    // Runs even when a test ends early, so a swapped pointer does not reach the next test.
    gPerfCounters.store(saved_);
    ValueTest::TearDown();
  }
  PerfCounters* saved_ = gPerfCounters.load();
};

TEST_F(ViewPerfTest, CountNamesAndHelpTexts) {
  EXPECT_EQ(Describe(View({Str("perf"), I32(1)})), "int32:14");
  struct TextCase {
    int32_t counter;
    const char* name;
    const char* help;
  };
  const TextCase cases[] = {
      {1, "Blocks read/sec",
       "Blocks read/sec - this shows the frequency of reading blocks from the database file."},
      {4, "Blocks freed/sec",
       "Blocks freed/sec - this shows the frequency of freeing blocks in the database files"},
      {13, "Journal write Bytes/sec", "Journal write Bytes/sec - this shows the journal write speed."},
      {14, "Routine read/sec",
       "Routine read/sec - this shows the frequency of bytecode loading into the routine cache."},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Describe(View({Str("PERF"), I32(3), I32(c.counter)})), std::string("string:") + c.name);
    EXPECT_EQ(Describe(View({Str("PERF"), I32(4), I32(c.counter)})), std::string("string:") + c.help);
  }
  // Every help text starts with its counter's name and " - ".
  for (int32_t i = 0; i < kPerfCounterCount; ++i) {
    const std::string name = PerfCounterName(i);
    EXPECT_FALSE(name.empty());
    // rfind from position 0 can match only at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(std::string(PerfCounterHelp(i)).rfind(name + " - ", 0), 0u) << name;
  }
  // Valid indexes are 0 to 13. Just outside them the answer is an empty string, not null, which
  // EXPECT_STREQ would tell apart.
  EXPECT_STREQ(PerfCounterName(-1), "");
  EXPECT_STREQ(PerfCounterName(14), "");
  EXPECT_STREQ(PerfCounterHelp(14), "");
}

TEST_F(ViewPerfTest, PerSecondValuesComeFromTheBlockInForce) {
  gPerfCounters.store(nullptr);
  // With no block in force a rate reads as 0 instead of raising an error.
  EXPECT_EQ(Describe(View({Str("PERF"), I32(2), I32(7)})), "int32:0");
  auto block = std::make_unique<PerfCounters>();
  block->perSecond[kPerfGlobalsWrite] = 1234;  // counter 7
  block->perSecond[kPerfRoutineRead] = 5;      // counter 14
  block->running[kPerfGlobalsWrite] = 999999;  // not what PERF reads
  gPerfCounters.store(block.get());
  EXPECT_EQ(Describe(View({Str("PERF"), I32(2), I32(7)})), "int32:1234");
  EXPECT_EQ(Describe(View({Str("PERF"), I32(2), Str("14 and more")})), "int32:5");
  EXPECT_EQ(Describe(View({Str("PERF"), I32(2), I32(1)})), "int32:0");
  // The block is freed when this body ends, before TearDown runs, so the global must stop pointing
  // at it here.
  gPerfCounters.store(saved_);
}

TEST_F(ViewPerfTest, BadCallsRaiseFunction) {
  struct BadCall {
    std::vector<const ORXValue*> args;
    const ErrorPlace* where;
  };
  // Text without a leading number acts like 0: "x" names no function and "" no counter. INT32_MIN
  // is the value for which counter - 1 would overflow.
  const BadCall cases[] = {
      {{Str("PERF")}, &place::ViewPerfArgumentCount},
      {{Str("PERF"), I32(0)}, &place::ViewPerfNoSuchFunction},
      {{Str("PERF"), I32(5), I32(1)}, &place::ViewPerfNoSuchFunction},
      {{Str("PERF"), Str("x"), I32(1)}, &place::ViewPerfNoSuchFunction},
      {{Str("PERF"), I32(1), I32(1)}, &place::ViewPerfArgumentCount},
      {{Str("PERF"), I32(2)}, &place::ViewPerfArgumentCount},
      {{Str("PERF"), I32(3), I32(1), I32(1)}, &place::ViewPerfArgumentCount},
      {{Str("PERF"), I32(2), I32(0)}, &place::ViewPerfBadCounter},
      {{Str("PERF"), I32(3), I32(15)}, &place::ViewPerfBadCounter},
      {{Str("PERF"), I32(4), I32(INT32_MIN)}, &place::ViewPerfBadCounter},
      {{Str("PERF"), I32(4), Str("")}, &place::ViewPerfBadCounter},
  };
  for (const BadCall& c : cases) {
    EXPECT_TRUE(RaisesAt([&] { FuncView(static_cast<uint32_t>(c.args.size()), c.args.data()); },
                         ZErrorCode::Function, PlaceText(*c.where).c_str()))
        << PlaceText(*c.where) << " with " << c.args.size() << " arguments";
  }
}

}  // namespace
}  // namespace orx::test
