// NEW in its forms, ZNEW, the binding of formal parameters, and the commands
// over all local names (argumentless and exclusive KILL, KVALUE, KSUBSCRIPTS,
// ZNEW, and the argumentless WRITE), run through compiled M lines. Levels
// are entered and left with PushFrame/PopFrame, with M lines run at each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_storage.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "dev/rt_dev_dll.h"
#include "interp/orx_local.h"
#include "interp/orx_new.h"
#include "orvexlet.h"
#include "recording_host_test_support.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

using test::Str;

using Host = test::RecordingHost;
Host& gHost = test::gRecordingHost;

class NewLocalsTest : public test::RunCodeTest {
 protected:
  void SetUp() override {
    test::RunCodeTest::SetUp();
    if (HasFatalFailure()) return;
    test::OpenRecordingHost();
  }
  void TearDown() override {
    SetBreakFlag(0);
    if (interruptible_) FreeThreadContext();
    test::CloseRecordingHost();
    test::RunCodeTest::TearDown();
  }

  // Runs a line or evaluates an expression; an error is reported with its
  // number and place before it passes on.
  void Run(const std::string& line) {
    try {
      test::RunCodeTest::Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << line << ": error " << GetErrorState().code << " at " << GetErrorState().place;
      throw;
    }
  }
  std::string Eval(const std::string& expression) {
    try {
      return test::RunCodeTest::Eval(expression);
    } catch (const mexception&) {
      ADD_FAILURE() << expression << ": error " << GetErrorState().code << " at " << GetErrorState().place;
      throw;
    }
  }

  void Enter() { ASSERT_NE(PushFrame(), nullptr); }
  void Leave() { PopFrame(); }

  // The visible names that have data, in order, as $DATA and the walk of
  // $ORDER over names see them from the current level.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    if (Eval("$D(%)") != "0") out.push_back("%");
    for (std::string at = Eval("$O(%)"); !at.empty(); at = Eval("$O(" + at + ")")) out.push_back(at);
    return out;
  }

  // The lines that an argumentless WRITE gives, joined as the host saw them.
  std::vector<std::string> Listing() {
    gHost.calls.clear();
    Run("W  ");
    return gHost.calls;
  }

  void MakeInterruptible() {
    CreateThreadContext()->interruptible = 1;
    interruptible_ = true;
  }

  bool interruptible_ = false;
};

// Fills the job's heap so that nothing more can be allocated; the blocks
// are handed back when the object goes.
class HeapHog {
 public:
  // With reserve, one block of 64 bytes is set aside first: room for a
  // small node, not for a long value, once FreeReserve gives it back.
  explicit HeapHog(bool reserve = false) : heap_(InitJobStorage()) {
    if (reserve) reserve_ = StorageAlloc(heap_, 64);
    for (uint64_t size = 65536; size >= 4; size /= 2)
      while (uint8_t* p = StorageAlloc(heap_, size)) blocks_.push_back(p);
  }
  ~HeapHog() {
    for (uint8_t* p : blocks_) StorageFree(heap_, p);
    FreeReserve();
  }
  HeapHog(const HeapHog&) = delete;
  HeapHog& operator=(const HeapHog&) = delete;
  bool HasReserve() const { return reserve_ != nullptr; }
  void FreeReserve() {
    StorageFree(heap_, reserve_);
    reserve_ = nullptr;
  }

 private:
  SharedDynMem* heap_;
  uint8_t* reserve_ = nullptr;
  std::vector<uint8_t*> blocks_;
};

// ---------------------------------------------------------------------------
// NEW of names.

TEST_F(NewLocalsTest, NewHidesTheOuterVariableUntilTheLevelIsLeft) {
  Run("S X=1,X(1)=2,Y=1");
  Enter();
  Run("N X");
  EXPECT_EQ(DataOf("X"), 0) << "the outer X is hidden";
  Run("S X=2,Y=2");
  EXPECT_EQ(Var("X"), "2");
  Run("N X");
  EXPECT_EQ(DataOf("X"), 0) << "a second NEW at the same level empties X again";
  Run("S X(5)=5");
  Leave();
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(Var("X(1)"), "2");
  EXPECT_EQ(DataOf("X(5)"), 0);
  EXPECT_EQ(Var("Y"), "2") << "a name that was not NEWed lives below";
}

TEST_F(NewLocalsTest, NewListAndNewWithValue) {
  Run("S A=1,B=1,C=1");
  Enter();
  Run(R"(N A,B=5,C="c" S A=9)");
  EXPECT_EQ(Var("A"), "9");
  EXPECT_EQ(Var("B"), "5");
  EXPECT_EQ(Var("C"), "c");
  Run("N B=B+1");  // the value is taken before B is NEWed
  EXPECT_EQ(Var("B"), "6");
  Leave();
  for (const char* name : {"A", "B", "C"}) EXPECT_EQ(Var(name), "1") << name;
}

TEST_F(NewLocalsTest, NewListOpcodeTakesNamesDownToItsMark) {
  Run("S X=1,Y=1,Z=1");
  Enter();
  // mark, "X" 9A, "Y" 9A, NEW list; Z stays shared.
  std::vector<uint8_t> code = {0x96, 0xDA, 1, 0, 'X', 0x9A, 0xDA, 1, 0, 'Y', 0x9A, 0x97};
  RunBytes(code);
  EXPECT_EQ(DataOf("X"), 0);
  EXPECT_EQ(DataOf("Y"), 0);
  EXPECT_EQ(Var("Z"), "1");
  // A marker other than 9A under the list is byte code out of step.
  std::vector<uint8_t> bad = {0x96, 0xDA, 1, 0, 'Z', 0x8E, 0x97};
  EXPECT_TRUE(test::RaisesAt([&] { RunBytes(bad); }, ZErrorCode::ByteCode, "orx_runtime*101"));
}

TEST_F(NewLocalsTest, KillListOpcodeTakesItsListAndKillsNothing) {
  Run("S X=1,Y=2");
  // mark, "X" 92, "Y" 92, KILL list: the list goes, the variables stay.
  RunBytes({0x8E, 0xDA, 1, 0, 'X', 0x92, 0xDA, 1, 0, 'Y', 0x92, 0x8F});
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(Var("Y"), "2");
  EXPECT_EQ(OperandStackDepth(), 0u);
  // Another marker under the list, or no list mark at all.
  EXPECT_TRUE(test::RaisesAt([&] { RunBytes({0x8E, 0xDA, 1, 0, 'X', 0x9A, 0x8F}); }, ZErrorCode::ByteCode,
                             "orx_runtime*101"));
  EXPECT_TRUE(test::RaisesAt([&] { RunBytes({0xDA, 1, 0, 'X', 0x92, 0x8F}); }, ZErrorCode::ByteCode,
                             "orx_runtime*101"));
}

TEST_F(NewLocalsTest, ExclusiveNewKeepsTheListedNamesShared) {
  Run("S A=0,B=0,%=0");
  Enter();
  Run("N (A,%) S A=5,B=1,C=$I(E),%=5");
  EXPECT_EQ(Names(), (std::vector<std::string>{"%", "A", "B", "C", "E"}));
  Leave();
  EXPECT_EQ(DataOf("E"), 0) << "$INCREMENT's new name lived at the level";
  EXPECT_EQ(Var("A"), "5");
  EXPECT_EQ(Var("%"), "5");
  EXPECT_EQ(Var("B"), "0") << "B was new at the level";
  EXPECT_EQ(DataOf("C"), 0);
}

TEST_F(NewLocalsTest, ExclusiveNewAtTheSameLevelKeepsTheListedNodes) {
  Run("S Z=0");
  Enter();
  Run("N X,Y S X(1)=1,X(2)=2,Y=3 N (X)");
  EXPECT_EQ(Var("X(1)"), "1");
  EXPECT_EQ(Var("X(2)"), "2");
  EXPECT_EQ(DataOf("Y"), 0) << "Y's nodes at the level are gone";
  EXPECT_EQ(DataOf("Z"), 0) << "Z is new at the level";
  Run("S Z=5");
  // A second exclusive NEW replaces the kept names; the level's own Z stays.
  Run("N (Z)");
  EXPECT_EQ(DataOf("X"), 0);
  EXPECT_EQ(Var("Z"), "5");
  Leave();
  EXPECT_EQ(Var("Z"), "0");
}

TEST_F(NewLocalsTest, NewOfAllNamesHidesEverythingBelow) {
  Run("S A=1,B(1)=1");
  Enter();
  Run("N  S Y=$I(X),Y=$I(X)");
  EXPECT_EQ(DataOf("A"), 0);
  EXPECT_EQ(DataOf("B"), 0);
  EXPECT_EQ(Var("X"), "2");
  EXPECT_EQ(Names(), (std::vector<std::string>{"X", "Y"})) << "$INCREMENT's new name is listed";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"W:X=2", "NL", "W:Y=2", "NL"}));
  Enter();
  Run("S Z=$I(Q)");  // no NEW here: they live at the NEW-all level below
  Leave();
  EXPECT_EQ(Var("Q"), "1");
  EXPECT_EQ(Var("Z"), "1");
  Leave();
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(NewLocalsTest, NewOfSpecialVariablesLastsForTheLevel) {
  Run(R"(I 1 S $ET="S E=1")");
  Enter();
  Run(R"(N $T,$ET,$ES S $ET="S E=2" I 0)");
  EXPECT_EQ(Eval("$T"), "0");
  EXPECT_EQ(Eval("$ES"), "0");
  EXPECT_EQ(Eval("$ET"), "S E=2");
  Run(R"(N $T=1)");
  EXPECT_EQ(Eval("$T"), "1");
  Leave();
  EXPECT_EQ(Eval("$T"), "1");
  EXPECT_EQ(Eval("$ET"), "S E=1");
}

// ---------------------------------------------------------------------------
// Formal parameters.

TEST_F(NewLocalsTest, AFormalByReferenceIsTheActualBothWays) {
  Run("S X=1");
  Enter();
  BindFormals(Str("X"), Str("A"));
  Run("S A=2,A(1)=3");
  EXPECT_EQ(Var("X"), "2");
  EXPECT_EQ(Var("X(1)"), "3");
  Run("S X(2)=4,X=5");
  EXPECT_EQ(Eval("A"), "5");
  EXPECT_EQ(Eval("A(2)"), "4");
  EXPECT_EQ(Eval("$Q(A)"), "A(1)") << "$QUERY names the formal";
  EXPECT_EQ(Eval(R"($D(A))"), "11");
  // Binding the formal again changes nothing.
  BindFormals(Str("Y"), Str("A"));
  EXPECT_EQ(Eval("A"), "5");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "X"}));
  Run("K A");
  Leave();
  EXPECT_EQ(DataOf("X"), 0) << "KILL of the formal kills the actual";
}

TEST_F(NewLocalsTest, ChainsOfFormalsReachTheVariableTheCallerSaw) {
  Run("S X=0");
  Enter();  // level 1: its own X
  Run("N X S X=1");
  Enter();  // level 2: A is level 1's X
  BindFormals(Str("X"), Str("A"));
  EXPECT_EQ(FindNameLevel(Str("X"), 1), 1);
  EXPECT_EQ(FindNameLevel(Str("Q"), 1), 0);
  Enter();  // level 3: B is A, which is level 1's X
  BindFormals(Str("A"), Str("B"));
  EXPECT_EQ(FindNameLevel(Str("A"), 2), 2) << "an alias is not followed";
  Run("S B=9");
  EXPECT_EQ(Eval("A"), "9");
  Leave();
  Leave();
  EXPECT_EQ(Var("X"), "9");
  Leave();
  EXPECT_EQ(Var("X"), "0");
}

// Where a name lives is remembered between accesses: every change of scope
// must be seen by the very next read or SET of a name met before it.
TEST_F(NewLocalsTest, NamesMetBeforeAScopeChangeAreFoundAnewAfterIt) {
  Run("S X=1,Y=1,P=1,Q=1,Z=1");
  Enter();
  EXPECT_EQ(Eval("X"), "1");
  Run("N X S X=2");
  EXPECT_EQ(Eval("X"), "2");
  Leave();
  EXPECT_EQ(Eval("X"), "1");
  // The same level number entered again is another level: the NEW made in
  // the one left is gone with it.
  Enter();
  Run("S X=3");
  Leave();
  EXPECT_EQ(Var("X"), "3");

  // NEW of all names and exclusive NEW after the names were met.
  Enter();
  EXPECT_EQ(Eval("Z_P_Q"), "111");
  Run("N  S Z=2");
  EXPECT_EQ(Eval("$D(P)"), "0");
  Leave();
  EXPECT_EQ(Eval("Z"), "1");
  Enter();
  EXPECT_EQ(Eval("P_Q"), "11");
  Run("N (P) S P=2,Q=2");
  Leave();
  EXPECT_EQ(Eval("P_Q"), "21");

  // A formal met through its alias; a NEW of the actual's name at the
  // formal's level leaves the formal bound to the caller's variable.
  Enter();
  BindFormals(Str("Y"), Str("A"));
  EXPECT_EQ(Eval("A"), "1");
  Run("N Y S Y=9,A=7,A(1)=8");
  EXPECT_EQ(Eval("Y"), "9");
  Leave();
  EXPECT_EQ(Var("Y"), "7");
  EXPECT_EQ(Var("Y(1)"), "8");
  Enter();
  EXPECT_EQ(Eval("$D(A)"), "0") << "the alias went with its level";
  Leave();

  // KILL between reads and SETs of the same name, on one line.
  Run("S K=0 F I=1:1:4 S K=K+I K:I#2 K S K=$G(K)+100");
  EXPECT_EQ(Var("K"), "204");
  // A FOR's control variable NEWed inside the body's own level.
  Run("S S=0,T=\"N I S I=99\" F I=1:1:3 X T S S=S+I");
  EXPECT_EQ(Var("S"), "6");
  // The recursion of the calls benchmark: NEW at every level of XECUTE.
  Run("S F=\"S:N<2 R=N Q:N<2  N M,A S M=N,N=M-1 X F S A=R,N=M-2 X F S R=A+R\",N=15 X F");
  EXPECT_EQ(Var("R"), "610");
  EXPECT_EQ(DataOf("M"), 0) << "every level's NEW was undone";
}

TEST_F(NewLocalsTest, NewOfAFormalByReferenceMakesItNew) {
  Run("S X=1,X(1)=1");
  Enter();
  BindFormals(Str("X"), Str("A"));
  Run("N A");
  EXPECT_EQ(DataOf("A"), 0);
  Run("S A=3");
  EXPECT_EQ(Var("X"), "1") << "the caller's variable keeps its value";
  EXPECT_EQ(Var("A"), "3");
  Leave();
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(DataOf("A"), 0);
}

TEST_F(NewLocalsTest, FormalsByValueAndOmittedFormals) {
  Run("S A=1,B=1");
  Enter();
  {
    StringStackGuard guard;
    NewFormalByValue(Str("A"), PushInt32(4), nullptr);
    NewName(const_cast<ORXValue*>(Str("B")), nullptr, -1, 1);  // an omitted actual: undefined
  }
  EXPECT_EQ(Var("A"), "4");
  EXPECT_EQ(DataOf("B"), 0);
  Run("S A=A*2");
  EXPECT_EQ(Var("A"), "8");
  Leave();
  EXPECT_EQ(Var("A"), "1");
  EXPECT_EQ(Var("B"), "1");
}

TEST_F(NewLocalsTest, BadNamesAreRefused) {
  const std::string longName(40, 'N');
  Enter();
  EXPECT_TRUE(test::RaisesAt([&] { NewName(const_cast<ORXValue*>(Str(longName)), nullptr, -1, 1); }, ZErrorCode::Name,
                             "rt_linear*240"));
  EXPECT_TRUE(test::RaisesAt([&] { BindFormals(Str("X"), Str(longName)); }, ZErrorCode::Name,
                             "rt_linear*240"));
  EXPECT_TRUE(test::RaisesAt([&] { BindFormals(nullptr, Str("A")); }, ZErrorCode::Name, "rt_linear*240"));
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// ZNEW.

TEST_F(NewLocalsTest, ZnewGivesTheLevelAPrivateCopy) {
  Run(R"(S X=1,X(1)=2,X(1,"a")="s",Y=1)");
  Enter();
  Run("ZNEW X S X=5,X(2)=3");
  EXPECT_EQ(Var("X(1)"), "2");
  EXPECT_EQ(Var(R"(X(1,"a"))"), "s");
  EXPECT_EQ(Var("X"), "5");
  Leave();
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(DataOf("X(2)"), 0);

  Enter();
  Run("N X ZNEW X");
  EXPECT_EQ(DataOf("X"), 0) << "ZNEW of a name NEWed at the level does nothing";
  Leave();
  Enter();
  Run("N (Y) ZNEW X S X=7");
  Leave();
  EXPECT_EQ(Var("X"), "1") << "a level that keeps other names has X new already";
}

TEST_F(NewLocalsTest, ZnewOfAFormalCopiesTheActual) {
  Run("S X=1,X(1)=2");
  Enter();
  BindFormals(Str("X"), Str("A"));
  Run("ZNEW A S A=9,A(1)=A(1)+1");
  EXPECT_EQ(Var("A(1)"), "3");
  Leave();
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(Var("X(1)"), "2");
}

TEST_F(NewLocalsTest, ZnewOfAllAndExclusiveZnew) {
  Run("S %=1,%(1)=1,A=1,B=1");
  Enter();
  Run("ZNEW  S %=2,%(1)=2,A=2,B=2,C=2");
  EXPECT_EQ(Var("%(1)"), "2");
  Leave();
  for (const char* name : {"%", "%(1)", "A", "B"}) EXPECT_EQ(Var(name), "1") << name;
  EXPECT_EQ(Var("C"), "2") << "a name that did not exist was not copied: it lives below";

  Enter();
  Run("ZNEW (%,A) S %=3,A=3,B=3");
  Leave();
  EXPECT_EQ(Var("%"), "3");
  EXPECT_EQ(Var("A"), "3");
  EXPECT_EQ(Var("B"), "1");

  Run("K %");
  Run("S %(1)=1");
  Enter();
  Run("ZNEW  S %(1)=4");
  Leave();
  EXPECT_EQ(Var("%(1)"), "1") << "% with subscripts only is copied too";
}

TEST_F(NewLocalsTest, ZnewAtTheBottomLevelKeepsTheVariable) {
  Run("S X=1,X(1)=1 ZNEW X");
  EXPECT_EQ(Var("X"), "1");
  EXPECT_EQ(Var("X(1)"), "1");
}

// ---------------------------------------------------------------------------
// KILL, KVALUE and KSUBSCRIPTS over all names.

TEST_F(NewLocalsTest, ArgumentlessAndExclusiveKillFamily) {
  struct Case {
    const char* line;
    int32_t dataA, dataA1, dataPercent, dataB;  // $D of A, A(1), %, B after the line
  };
  const Case cases[] = {
      {"K ", 0, 0, 0, 0},
      {"K (A,%)", 11, 1, 1, 0},
      {"K (B)", 0, 0, 0, 1},
      {"KV ", 10, 1, 0, 0},
      {"KV (A)", 11, 1, 0, 0},
      {"KS ", 1, 0, 1, 1},
      {"KS (%,B)", 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Run("S A=1,A(1)=1,%=1,B=1");
    Run(c.line);
    EXPECT_EQ(DataOf("A"), c.dataA) << c.line;
    EXPECT_EQ(DataOf("A(1)"), c.dataA1) << c.line;
    EXPECT_EQ(DataOf("%"), c.dataPercent) << c.line;
    EXPECT_EQ(DataOf("B"), c.dataB) << c.line;
    Run("K A,%,B");
  }
}

TEST_F(NewLocalsTest, KillOfAllNamesWorksOnWhatTheLevelSees) {
  Run("S X=1,Y=1,Z=1");
  Enter();
  BindFormals(Str("Z"), Str("F"));
  Run("N X S X=2 K (Y)");
  EXPECT_EQ(DataOf("X"), 0);
  Leave();
  EXPECT_EQ(Var("X"), "1") << "the hidden X was not seen";
  EXPECT_EQ(Var("Y"), "1");
  EXPECT_EQ(DataOf("Z"), 0) << "the formal F was killed, and with it Z";
}

TEST_F(NewLocalsTest, ArgumentlessKillCanBeInterruptedBetweenNames) {
  Run("S A=1,B=1");
  MakeInterruptible();
  SetBreakFlag(1);
  EXPECT_TRUE(RunRaises("K ", ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(DataOf("B"), 1) << "the break came before the walk reached B";
  SetBreakFlag(1);
  // The exclusive form does not poll between names...
  Run("K (B)");
  EXPECT_EQ(DataOf("A"), 0);
  EXPECT_EQ(BreakFlagValue(), 1u);
  SetBreakFlag(0);
  // ...only while one variable with many nodes is killed.
  for (int32_t i = 1; i <= 300; ++i) Run("S A(" + std::to_string(i) + ")=1");
  SetBreakFlag(1);
  EXPECT_TRUE(RunRaises("K (B)", ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(Eval(R"($O(A("")))"), "257") << "the nodes removed stay removed";
  EXPECT_EQ(DataOf("B"), 1);
}

// ---------------------------------------------------------------------------
// Argumentless WRITE.

TEST_F(NewLocalsTest, ArgumentlessWriteListsEveryNode) {
  Run(R"(S %=1,A="x",A(1)=2,B(1,"k")="q""t",C=1.5,D="12")");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"W:%=1", "NL", R"(W:A="x")", "NL", "W:A(1)=2", "NL",
                                                 R"(W:B(1,"k")="q""t")", "NL", "W:C=1.5", "NL",
                                                 R"(W:D="12")", "NL"}));
}

TEST_F(NewLocalsTest, ArgumentlessWriteStartsOnAFreshLine) {
  Run("S A=1");
  gHost.calls.clear();
  Run(R"(W "ab" W  W "c")");
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"W:ab", "NL", "W:A=1", "NL", "W:c"}));
  Run("K ");
  EXPECT_EQ(Listing(), std::vector<std::string>{}) << "nothing defined: nothing written";
  Run("S %(2)=1");
  gHost.calls.clear();
  Run(R"(W "x" W  )");
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"W:x", "NL", "W:%(2)=1", "NL"}));
}

TEST_F(NewLocalsTest, ArgumentlessWriteShowsFormalsByTheirOwnName) {
  Run("S X=1,X(1)=2,Y=3");
  Enter();
  BindFormals(Str("X"), Str("F"));
  Run("N Y");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"W:F=1", "NL", "W:F(1)=2", "NL", "W:X=1", "NL",
                                                 "W:X(1)=2", "NL"}));
}

TEST_F(NewLocalsTest, ArgumentlessWriteCanBeInterrupted) {
  Run("S A=1,B=2");
  MakeInterruptible();
  SetBreakFlag(1);
  gHost.calls.clear();
  EXPECT_TRUE(RunRaises("W  ", ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(gHost.calls, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// A full heap.

TEST_F(NewLocalsTest, AFullHeapRaisesStoreAtEachPlace) {
  Run("S X=1");
  Enter();
  Run("N K");  // K is declared here before the heap fills
  {
    HeapHog hog(true);
    ASSERT_TRUE(hog.HasReserve());
    EXPECT_TRUE(RunRaises("N Q", ZErrorCode::Store, "orx_local*2806"));
    EXPECT_TRUE(RunRaises("N Q=1", ZErrorCode::Store, "orx_local*2695"));
    EXPECT_TRUE(RunRaises("N K=1", ZErrorCode::Store, "orx_local*2743"));
    EXPECT_TRUE(RunRaises("N (X)", ZErrorCode::Store, "orx_local*2251"));
    EXPECT_TRUE(test::RaisesAt([&] { BindFormals(Str("X"), Str("A")); }, ZErrorCode::Store, "orx_local*219"));
    hog.FreeReserve();
    const std::string big(2000, 'v');
    EXPECT_TRUE(test::RaisesAt(
        [&] {
          StringStackGuard guard;
          NewNameWithValue(const_cast<ORXValue*>(Str("K")), Str(big), nullptr);
        },
        ZErrorCode::Store, "orx_local*2751"));
  }
  EXPECT_EQ(DataOf("K"), 0) << "the node whose value failed is not left behind";
  EXPECT_EQ(DataOf("A"), 0);
  Run("N K=2");
  EXPECT_EQ(Var("K"), "2");
  Leave();
  EXPECT_EQ(Var("X"), "1");
}

}  // namespace
}  // namespace orx
