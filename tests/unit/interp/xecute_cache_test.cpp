// xecute_cache_test.cpp - the cache of compiled XECUTE code: its bounds and
// order of eviction, and XECUTE through it giving the same effects as a
// fresh compile every time (texts differing in one byte, texts that fail to
// compile, nested and recursive XECUTE of one text, entries evicted while
// their code runs, errors and traps inside cached code, postconditionals
// and argument indirection).
#include "interp/orx_xecute_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "run_code_test_support.h"

namespace orx::test {
namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void Store(const std::string& text, const std::string& code) {
  StoreXecuteCode(Bytes(text), text.size(), Bytes(code), code.size());
}

// The cached code of the text, or "<none>".
std::string Find(const std::string& text) {
  const XecuteCode code = FindXecuteCode(Bytes(text), text.size());
  if (code.bytes == nullptr) return "<none>";
  return std::string(reinterpret_cast<const char*>(code.bytes), code.length);
}

class XecuteCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearXecuteCache(); }
  void TearDown() override { ClearXecuteCache(); }
};

TEST_F(XecuteCacheTest, FindsStoredCodeByWholeTextOnly) {
  Store("S A=1", std::string("\x01\x00\x02", 3));
  Store(std::string("S A=\0", 5), "nul");
  EXPECT_EQ(Find("S A=1"), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(Find(std::string("S A=\0", 5)), "nul");
  for (const char* other : {"S A=2", "S A=", "S A=1 ", "s A=1", ""}) {
    EXPECT_EQ(Find(other), "<none>") << other;
  }
  Store("S A=1", "new");
  EXPECT_EQ(Find("S A=1"), "new") << "a second store replaces the entry";
  EXPECT_EQ(XecuteCacheEntries(), 2u);
  EXPECT_EQ(XecuteCacheBytes(), 5u + 3u + 5u + 3u);
}

TEST_F(XecuteCacheTest, EvictsTheLeastRecentlyUsedPastTheEntryBound) {
  for (size_t i = 0; i < kXecuteCacheEntries; ++i) Store("T" + std::to_string(i), "c");
  ASSERT_EQ(XecuteCacheEntries(), kXecuteCacheEntries);
  EXPECT_EQ(Find("T0"), "c");  // T0 is now the most recently used, T1 the least
  Store("NEW", "c");
  EXPECT_EQ(XecuteCacheEntries(), kXecuteCacheEntries);
  EXPECT_EQ(Find("T1"), "<none>");
  EXPECT_EQ(Find("T0"), "c");
  EXPECT_EQ(Find("T2"), "c");
  EXPECT_EQ(Find("NEW"), "c");
}

TEST_F(XecuteCacheTest, KeepsTheByteBoundAndRefusesOversizedEntries) {
  const std::string code(kXecuteCacheEntryBytes - 8, 'x');
  const size_t fit = kXecuteCacheBytes / kXecuteCacheEntryBytes;
  for (size_t i = 0; i <= fit; ++i) Store("B" + std::to_string(i), code);
  EXPECT_LE(XecuteCacheBytes(), kXecuteCacheBytes);
  EXPECT_EQ(Find("B0"), "<none>") << "the oldest entry made room";
  EXPECT_EQ(Find("B" + std::to_string(fit)), code);

  Store("BIG", std::string(kXecuteCacheEntryBytes, 'y'));
  EXPECT_EQ(Find("BIG"), "<none>");
  EXPECT_EQ(Find("B" + std::to_string(fit)), code) << "a refused entry evicts nothing";
  Store("B1", std::string(kXecuteCacheEntryBytes, 'y'));
  EXPECT_EQ(Find("B1"), "<none>") << "an oversized replacement drops the old code";

  ClearXecuteCache();
  EXPECT_EQ(XecuteCacheEntries(), 0u);
  EXPECT_EQ(XecuteCacheBytes(), 0u);
}

class XecuteRunTest : public RunCodeTest {
 protected:
  void SetUp() override {
    RunCodeTest::SetUp();
    ClearXecuteCache();
  }
  void TearDown() override {
    ClearXecuteCache();
    RunCodeTest::TearDown();
  }

  // Runs a line that must end without an error and at level 0.
  void RunClean(const std::string& line) {
    EXPECT_EQ(Outcome(line), "ok") << line << ": " << ZError();
    EXPECT_EQ(job_->frameLevel, 0u) << line;
  }
};

TEST_F(XecuteRunTest, SameTextRunManyTimesHasTheSameEffectEachTime) {
  RunClean(R"M(S Y=0,L="" F I=1:1:500 X "S Y=Y+1,L=L_$E(I,$L(I))")M");
  EXPECT_EQ(Var("Y"), "500");
  std::string expected;
  for (int i = 1; i <= 500; ++i) expected += std::to_string(i % 10);
  EXPECT_EQ(Var("L"), expected);
  EXPECT_NE(Find("S Y=Y+1,L=L_$E(I,$L(I))"), "<none>") << "the text was kept";
  // Runs of their own reuse the entry as well.
  RunClean(R"M(X "S Y=Y+1,L=L_$E(I,$L(I))")M");
  RunClean(R"M(X "S Y=Y+1,L=L_$E(I,$L(I))")M");
  EXPECT_EQ(Var("Y"), "502");
}

TEST_F(XecuteRunTest, TextsDifferingInOneByteKeepTheirOwnCode) {
  RunClean(R"M(S R="" F I=1:1:3 X "S R=R_1" X "S R=R_2" X "S R=R_1 " X "S R=R_3")M");
  EXPECT_EQ(Var("R"), "121312131213");
  // Bytes a C string would stop at.
  RunClean(R"M(S P="S V=""a"_$C(0)_"""",Q="S V=""a"_$C(1)_"""" X P S A=$A(V,2) X Q S B=$A(V,2) X P S C=$A(V,2))M");
  EXPECT_EQ(Var("A"), "0");
  EXPECT_EQ(Var("B"), "1");
  EXPECT_EQ(Var("C"), "0");
}

TEST_F(XecuteRunTest, TextThatFailsToCompileRaisesEveryTime) {
  // A trap at the XECUTE's level that clears $ECODE goes on behind the
  // XECUTE command, here with the next turn of the loop.
  Run(R"M(S $ETRAP="S N=$G(N)+1,E(N)=$EC,$EC=""""" F I=1:1:3 X "S =" S D(I)=1)M");
  EXPECT_EQ(Var("N"), "3");
  for (const char* node : {"E(1)", "E(2)", "E(3)"}) EXPECT_EQ(Var(node), ",ZSYNTAX,") << node;
  EXPECT_EQ(DataOf("D"), 10);
  EXPECT_EQ(job_->frameLevel, 0u);
  // Separate runs of the same failing texts raise SYNTAX each time.
  Run(R"M(S $ETRAP="")M");
  for (const char* text : {R"(X "S =")", R"(X "S A=1 S")"}) {
    for (int i = 0; i < 3; ++i) {
      ClearECode();
      Run(text);
      EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Syntax)) << text << " run " << i;
      EXPECT_EQ(job_->frameLevel, 0u);
    }
  }
  EXPECT_EQ(Find("S ="), "<none>");
  EXPECT_EQ(Find("S A=1 S"), "<none>");
  EXPECT_EQ(XecuteCacheEntries(), 0u);
}

TEST_F(XecuteRunTest, NestedAndRecursiveXecuteOfOneText) {
  RunClean(R"M(S D=0,M=0,C="S D=D+1,M(D)=$ST X:D<20 C S M=M+1" X C S Z=1)M");
  EXPECT_EQ(Var("D"), "20");
  EXPECT_EQ(Var("M"), "20") << "every level went on after its inner XECUTE";
  EXPECT_EQ(Var("M(1)"), "1");
  EXPECT_EQ(Var("M(20)"), "20");
  EXPECT_EQ(Var("Z"), "1");
  // The same again, now entirely from the cache.
  RunClean(R"M(S D=0,M=0 X C)M");
  EXPECT_EQ(Var("D"), "20");
  EXPECT_EQ(Var("M"), "20");
  EXPECT_EQ(XecuteCacheEntries(), 1u);
}

TEST_F(XecuteRunTest, CodeEvictedWhileItRunsGoesOn) {
  // The outer text runs more distinct texts than the cache holds, so its
  // own entry is evicted before its last command runs.
  const std::string outer = R"M(X "F J=1:1:300 X ""S Z""_J_""=J""" S AFTER=$G(AFTER)+1)M";
  RunClean("S C=\"" + [&] {
    std::string quoted;
    for (char c : outer) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted;
  }() + "\" X C S END=1");
  EXPECT_EQ(Var("AFTER"), "1");
  EXPECT_EQ(Var("Z1"), "1");
  EXPECT_EQ(Var("Z300"), "300");
  EXPECT_EQ(Var("END"), "1");
  EXPECT_EQ(Find(outer), "<none>") << "the outer text was evicted while it ran";
  EXPECT_EQ(XecuteCacheEntries(), kXecuteCacheEntries);
  RunClean("X C X C");
  EXPECT_EQ(Var("AFTER"), "3");
  EXPECT_EQ(Var("Z300"), "300");
}

TEST_F(XecuteRunTest, ErrorsAndTrapsInCachedCode) {
  for (int i = 0; i < 3; ++i) {
    const uint64_t before = GetErrorState().count;
    Run(R"M(K  S $ETRAP="S R=$EC,L=$ST,$EC=""""" X "S Y=1,Q=1/0,Y=2" S Z=1)M");
    EXPECT_NE(GetErrorState().count, before) << "run " << i;
    EXPECT_EQ(Var("R"), ",M9,") << "run " << i;
    EXPECT_EQ(Var("L"), "1") << "run " << i;
    EXPECT_EQ(Var("Y"), "1") << "run " << i;
    EXPECT_EQ(Var("Z"), "1") << "run " << i;
    EXPECT_EQ(job_->frameLevel, 0u);
  }
  // An untrapped error leaves each run with the error recorded.
  Run(R"M(S $ETRAP="")M");
  for (int i = 0; i < 3; ++i) {
    ClearECode();
    Run(R"M(K  X "S A=1,B=C" S D=1)M");
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Undefined)) << "run " << i;
    EXPECT_EQ(Var("A"), "1");
    EXPECT_EQ(Var("D"), "<undefined>");
    EXPECT_EQ(job_->frameLevel, 0u);
  }
}

TEST_F(XecuteRunTest, QuitAndLoopsInCachedCode) {
  RunClean(R"M(S S="" F I=1:1:4 X "Q:I=2  S S=S_I F K=1:1 Q:K>I  S S=S_""."" I I=3 Q  S S=S_""|""")M");
  // QUIT ends the XECUTE at I=2; inside the inner FOR it ends the FOR.
  EXPECT_EQ(Var("S"), "1.3.4....");
}

TEST_F(XecuteRunTest, PostconditionalsAndArgumentIndirection) {
  RunClean(R"M(S P=0,C="S P=P+1",V="C" F I=1:1:6 X:I#2 C X C:I>4,@V)M");
  EXPECT_EQ(Var("P"), std::to_string(3 + 2 + 6));
  RunClean(R"M(S W="C:0,C" F I=1:1:3 X @W)M");
  EXPECT_EQ(Var("P"), std::to_string(11 + 3));
}

}  // namespace
}  // namespace orx::test
