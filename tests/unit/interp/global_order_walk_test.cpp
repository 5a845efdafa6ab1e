// global_order_walk_test.cpp - $ORDER loops in M over real globals, the way
// programs walk a level: step after step from the subscript just found,
// forward and backward, with SETs and KILLs between the steps, loops over
// two levels and two globals in turn, a global killed and rebuilt under a
// walk, and the naked indicator and $REFERENCE after every step. The frame
// copies of the indicator are rewritten in place when the new indicator fits
// them: they must read back exactly as new copies would, through growth and
// shrinking, at the level that keeps one and at every level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "func/rt_func_ref.h"
#include "global_run_test_support.h"

namespace orx {
namespace {

class GlobalOrderWalkTest : public test::GlobalRunTest {
 protected:
  // Run, with the error named when the line fails.
  void Run(const std::string& line) {
    try {
      test::GlobalRunTest::Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << line << " raised " << ZError();
      throw;
    }
  }
  // SET of every node the lines name, many to a line: nodes(i) is the
  // reference of node i (from, to by step), each set to `value` (M text).
  void Fill(const std::function<std::string(int)>& node, int from, int to, int step, const std::string& value) {
    std::string line;
    int onLine = 0;
    for (int i = from; step > 0 ? i <= to : i >= to; i += step) {
      line += (onLine == 0 ? "S " : ",") + node(i) + "=" + value;
      if (++onLine == 100) {
        Run(line);
        line.clear();
        onLine = 0;
      }
    }
    if (!line.empty()) Run(line);
  }
  // A loop over a level, one M line per step: `step` sets K from K (an
  // $ORDER), `body` runs after it while K is not "". The subscripts visited,
  // each behind a comma.
  std::string Loop(const std::string& step, const std::string& body = "") {
    Run("S K=\"\"");
    std::string visited;
    for (int guard = 0; guard < 100000; ++guard) {
      Run(step + (body.empty() ? "" : " I K'=\"\" " + body));
      const std::string k = Var("K");
      if (k.empty() || HasFailure()) break;
      visited += "," + k;
    }
    return visited;
  }
  static std::string Range(int from, int to, int step) {
    std::string s;
    for (int i = from; step > 0 ? i <= to : i >= to; i += step) s += "," + std::to_string(i);
    return s;
  }
  static std::string Spaces(size_t n) { return "\"" + std::string(n, ' ') + "\""; }
};

TEST_F(GlobalOrderWalkTest, LoopsVisitEveryNodeOfTheLevelBothWays) {
  // Enough nodes with long values to spread the level over many blocks,
  // descendants under some, neighbours of the parent.
  Fill([](int i) { return "^W(7," + std::to_string(i) + ")"; }, 1, 600, 1, Spaces(200));
  Fill([](int i) { return "^W(7," + std::to_string(i) + ",1)"; }, 3, 600, 3, "1");
  Run("S ^W(6,1)=1,^W(8,1)=1,^W(7)=0");
  EXPECT_EQ(Loop("S K=$O(^W(7,K))"), Range(1, 600, 1));
  EXPECT_EQ(Loop("S K=$O(^W(7,K),-1)"), Range(600, 1, -1));
  EXPECT_EQ(Loop("S K=$O(^W(K))"), ",6,7,8");
  EXPECT_EQ(Loop("S K=$O(^W(K),-1)"), ",8,7,6");
  EXPECT_EQ(Loop("S K=$O(^W(7,9,K))"), ",1");
  EXPECT_EQ(Loop("S K=$O(^W(7,10,K))"), "");
}

TEST_F(GlobalOrderWalkTest, SetsAndKillsInTheLoopBodyAreSeenByTheNextStep) {
  Fill([](int i) { return "^W(1," + std::to_string(i) + ")"; }, 2, 400, 2, Spaces(300));
  std::set<int> nodes;
  for (int i = 2; i <= 400; i += 2) nodes.insert(i);
  // Each visited multiple of 4 below 200 adds a bulky neighbour just ahead
  // (splitting blocks as the walk goes) and kills the node four ahead.
  const std::string got = Loop("S K=$O(^W(1,K))", "I K#4=0,K<200 S ^W(1,K+1)=" + Spaces(300) + " K ^W(1,K+4)");
  std::string want;
  for (auto it = nodes.begin(); it != nodes.end();) {
    const int k = *it;
    want += "," + std::to_string(k);
    if (k % 4 == 0 && k < 200) {
      nodes.insert(k + 1);
      nodes.erase(k + 4);
    }
    it = nodes.upper_bound(k);
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(want.find(",5,"), std::string::npos);
  // Backward, killing the node the walk stands on and the one below it as
  // it goes (emptying and freeing blocks behind it).
  const std::string back = Loop("S K=$O(^W(1,K),-1)", "K ^W(1,K),^W(1,K-1)");
  std::string wantBack;
  while (!nodes.empty()) {
    const int k = *nodes.rbegin();
    wantBack += "," + std::to_string(k);
    nodes.erase(k);
    nodes.erase(k - 1);
  }
  EXPECT_EQ(back, wantBack);
  EXPECT_EQ(Eval("$D(^W)"), "0");
}

TEST_F(GlobalOrderWalkTest, NestedLoopsOverTwoLevelsAndTwoGlobals) {
  // ^A and ^B hold the same keys under different nodes: a step of one comes
  // with exactly the key the other's last step handed back.
  for (int i = 1; i <= 12; ++i) {
    Fill([i](int j) { return "^A(" + std::to_string(i) + "," + std::to_string(j) + ")"; }, 1, 59, 2,
         std::to_string(i));
    Fill([i](int j) { return "^B(" + std::to_string(i) + "," + std::to_string(j) + ")"; }, 3, 60, 3,
         std::to_string(100 * i));
  }
  for (const int direction : {1, -1}) {
    const std::string d = std::to_string(direction);
    long long want = 0;
    long long got = 0;
    Run("S I=\"\"");
    for (int outer = 0; outer < 20; ++outer) {
      Run("S I=$O(^A(I)," + d + "),J=\"\"");
      if (Var("I").empty()) break;
      for (int inner = 0; inner < 40; ++inner) {
        Run("S J=$O(^A(I,J)," + d + ") I J'=\"\" S M=$O(^B(I,J)," + d + ")");
        const std::string j = Var("J");
        if (j.empty()) break;
        const std::string m = Var("M");
        got += std::stoll(Eval("^A(I,J)")) + (m.empty() ? 0 : std::stoll(Eval("^B(I,M)")));
        const int i = std::stoi(Var("I"));
        const int jj = std::stoi(j);
        want += i;
        // The multiple of 3 after (before) j, within 3..60.
        const int next = direction > 0 ? (jj / 3 + 1) * 3 : (jj - 1) / 3 * 3;
        if (next >= 3 && next <= 60) want += 100 * i;
      }
    }
    EXPECT_EQ(got, want) << "direction " << direction;
    EXPECT_GT(want, 0);
  }
}

TEST_F(GlobalOrderWalkTest, AWalkAcrossAKilledAndRebuiltGlobal) {
  Fill([](int i) { return "^G(1," + std::to_string(i) + ")"; }, 1, 500, 1, Spaces(100));
  EXPECT_EQ(Eval("$O(^G(1,250))"), "251");
  // The global goes, another takes its blocks, the global comes back with
  // other nodes: the step from the same key sees each global as it is.
  Run("K ^G");
  Fill([](int i) { return "^H(1," + std::to_string(i) + ")"; }, 2, 1000, 2, Spaces(100));
  EXPECT_EQ(Eval("$O(^G(1,251))"), "");
  EXPECT_EQ(Eval("$O(^H(1,251))"), "252");
  EXPECT_EQ(Eval("$O(^H(1,251),-1)"), "250");
  Fill([](int i) { return "^G(1," + std::to_string(i) + ")"; }, 240, 270, 5, "1");
  EXPECT_EQ(Eval("$O(^G(1,251))"), "255");
  EXPECT_EQ(Eval("$O(^G(1,255))"), "260");
  EXPECT_EQ(Eval("$O(^G(1,255),-1)"), "250");
}

// After each $ORDER step the naked indicator names the node found (or the
// reference as written when there is none); the frame's copy is rewritten
// in place while the references fit it, and must read back whole when they
// grow, shrink and grow again.
TEST_F(GlobalOrderWalkTest, TheNakedIndicatorFollowsEveryStep) {
  Run("S ^N(1)=1,^N(22)=2,^N(\"a long string subscript\")=3,^N(\"b\")=4,^N(4444)=5");
  const struct {
    const char* line;
    const char* reference;
    const char* naked;  // ^(..) after the line, or "" to skip
  } steps[] = {
      {"S K=$O(^N(\"\"))", "^N(1)", "^(1)"},
      {"S K=$O(^N(K))", "^N(22)", "^(22)"},
      {"S K=$O(^N(K))", "^N(4444)", "^(4444)"},
      {"S K=$O(^N(K))", "^N(\"a long string subscript\")", "^(\"b\")"},
      {"S K=$O(^N(K))", "^N(\"b\")", "^(1)"},
      {"S K=$O(^N(K))", "^N(\"b\")", ""},  // nothing after "b": the reference as written
      {"S K=$O(^N(\"b\"),-1)", "^N(\"a long string subscript\")", ""},
      {"S K=$O(^N(K),-1)", "^N(4444)", ""},
      {"S K=$O(^LONGERNAME(1,2,3,\"xyz\"))", "^LONGERNAME(1,2,3,\"xyz\")", ""},
      {"S K=$O(^N(1))", "^N(22)", "^(4444)"},
  };
  for (const auto& step : steps) {
    Run(step.line);
    EXPECT_EQ(Eval("$R"), step.reference) << step.line;
    if (*step.naked != '\0') {
      // A naked read names the found node's level: ^N(x).
      const std::string value = Eval(std::string("$G(") + step.naked + ")");
      const std::string direct = Eval(std::string("$G(^N") + (step.naked + 1) + ")");
      EXPECT_EQ(value, direct) << step.line << " then " << step.naked;
    }
  }
}

// The frame copies of the indicator: rewritten in place while the new
// indicator fits the allocation, they must read back exactly as a new copy
// would, through growth and shrinking, at the level that keeps one, at
// every level (any mode but 1), and never write into the shared empty value.
TEST_F(GlobalOrderWalkTest, FrameCopiesReadBackAsTheIndicatorThroughGrowthAndShrinking) {
  JobRecord* job = CreateJobRecord();
  ASSERT_GE(job->frameCount, 3u);
  const auto copyOf = [](const uint8_t* text) {
    uint16_t length;
    std::memcpy(&length, text, 2);
    return std::vector<uint8_t>(text + 2, text + 2 + length);
  };
  // The area's bytes for a reference, as SetNakedIndicator lays them out.
  const auto areaFor = [](const ORXValue* ref) {
    const int64_t used = SetNakedIndicator(ref);
    return std::vector<uint8_t>(NakedIndicatorArea(), NakedIndicatorArea() + used);
  };
  const std::vector<std::vector<std::string>> sizes = {
      {"7"}, {"a subscript of some length", "x"}, {"1"}, {"2"}, {std::string(300, 'q'), "y", "z"}, {"3"},
      {std::string(40, 'r')}, {std::string(600, 's')}, {"4"}, {"1", "2", "3", "4", "5", "6"}, {"5"}, {}};
  for (const auto& subscripts : sizes) {
    StringStackGuard stack;
    std::vector<const ORXValue*> parts;
    for (const std::string& s : subscripts) parts.push_back(test::Str(s));
    const ORXValue* ref = test::PushReference(nullptr, test::Str("N"), parts);
    SetNakedAtLevel(ref, 1);
    ASSERT_NE(job->frames[0].nakedCopy, nullptr);
    EXPECT_EQ(copyOf(job->frames[0].nakedCopy), areaFor(ref)) << subscripts.size();
    // The pointers past the count are null, whatever the indicator held before.
    for (int32_t i = static_cast<int32_t>(subscripts.size()); i < kMaxSubscripts; ++i) {
      const ORXValue* slot;
      std::memcpy(&slot, NakedIndicatorArea() + reference::kSubscripts + 8 * i, sizeof slot);
      ASSERT_EQ(slot, nullptr) << "slot " << i << " after " << subscripts.size() << " subscripts";
    }
    if (!subscripts.empty()) {
      EXPECT_EQ(Eval("$R"), test::TextOf(ReferenceToText(ref)));
    }
  }
  // A level that keeps a copy (an empty text: the shared value) and one
  // that keeps a heap copy; levels above keep none.
  job->frameLevel = 2;
  FreeHeapText(job->frames[1].nakedCopy);
  FreeHeapText(job->frames[2].nakedCopy);
  job->frames[1].nakedCopy = HeapTextCopy("", 0);
  ASSERT_TRUE(IsSharedEmpty(job->frames[1].nakedCopy));
  const std::vector<uint8_t> zero = copyOf(job->frames[0].nakedCopy);
  {
    StringStackGuard stack;
    const ORXValue* ref = test::PushReference(nullptr, test::Str("M"), {test::Str("k")});
    SetNakedAtLevel(ref, 1);  // the nearest level that keeps one: level 1
    EXPECT_FALSE(IsSharedEmpty(job->frames[1].nakedCopy));
    EXPECT_EQ(copyOf(job->frames[1].nakedCopy), areaFor(ref));
    EXPECT_EQ(copyOf(job->frames[0].nakedCopy), zero);
    const uint8_t* empty = HeapTextCopy("", 0);
    EXPECT_EQ(StringLength(HeapTextValue(empty)), 0u) << "the shared empty value was written";
    // Every level: a shorter reference goes into both copies in place.
    const ORXValue* shorter = test::PushReference(nullptr, test::Str("M"), {});
    SetNakedAtLevel(shorter, 2);
    EXPECT_EQ(copyOf(job->frames[1].nakedCopy), areaFor(shorter));
    EXPECT_EQ(copyOf(job->frames[0].nakedCopy), areaFor(shorter));
    EXPECT_EQ(job->frames[2].nakedCopy, nullptr);
    // The indicator set from itself (its parts in the area).
    const std::vector<uint8_t> before = areaFor(ref);
    SetNakedAtLevel(AsValue(const_cast<uint8_t*>(NakedIndicatorArea())), 2);
    EXPECT_EQ(copyOf(job->frames[1].nakedCopy), before);
    EXPECT_EQ(copyOf(job->frames[0].nakedCopy), before);
    EXPECT_EQ(test::TextOf(ReferenceToText(AsValue(const_cast<uint8_t*>(NakedIndicatorArea())))), "^M(\"k\")");
  }
  FreeHeapText(job->frames[1].nakedCopy);
  job->frameLevel = 0;
}

}  // namespace
}  // namespace orx
