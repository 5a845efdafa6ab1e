// ssvn_test.cpp - the structured system variables from M lines: ^$LOCK over
// the lock table, ^$ROUTINE over ^ROUTINE, ^$GLOBAL over the global
// directory, ^$JOB over the job table and the running job, ^$DEVICE over the
// open devices, and ^$ZSYSTEM, which has no nodes. Each is walked with $DATA,
// $ORDER both ways, $QUERY and $GET; KILL where a variable allows it; SET and
// the other refusals with their error numbers and places.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job_table.h"
#include "core/rt_spinlock.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_dll.h"
#include "func/orx_ssvn.h"
#include "global_run_test_support.h"
#include "interp/rt_lock_util.h"
#include "platform/threads.h"

namespace orx::test {
namespace {

// Runs M lines against the structured system variables and compares the results as text, so
// compiler, interpreter and the reference layer are exercised together. The fixture gives each
// test an emptied lock pool, a device table with one host device as principal, and a thread
// context; tests then lock names, set globals or open devices and look at them through $DATA,
// $ORDER, $QUERY, $GET and KILL. Refusals are checked by error code and by the place that raised
// them. The base fixture is set up first and torn down last, because the job and the compile
// context live there.
class SsvnTest : public GlobalRunTest {
 protected:
  void SetUp() override {
    GlobalRunTest::SetUp();
    // A fatal assertion only leaves the function it stands in, so a failed base SetUp still
    // returns here; going on would work on a half-built fixture.
    if (HasFatalFailure()) return;
    FreeLockPool();
    // A context already present on this thread is used as it is. ownContext_ remembers whether
    // this fixture made one, so that TearDown frees just that one and leaves a borrowed context
    // alone.
    if (CurrentThreadContext() == nullptr) {
      CreateThreadContext();
      ownContext_ = true;
    }
    InitDeviceTable(16, 400);
    // The principal device goes into the table created on the line before, so the two calls cannot
    // be swapped. The ^$DEVICE walks below find "|DLL|" without opening it themselves.
    SetPrincipalDevice(CreateHostDevice(VMSettings{}));
  }
  void TearDown() override {
    // Devices are closed while their table still exists. Emptying the lock pool afterwards keeps
    // entries, also those of threads that have ended, out of the next test's walks.
    CloseAllDevices();
    FreeDeviceTable();
    FreeLockPool();
    if (ownContext_) FreeThreadContext();
    GlobalRunTest::TearDown();
  }

  // The thread id is the owner part of a ^$LOCK value: a name this thread has locked twice reads
  // as the id followed by ":2".
  std::string Job() { return std::to_string(platform::CurrentThreadId()); }

  // Evaluates an expression that must raise the error at the place.
  ::testing::AssertionResult EvalRaises(const std::string& expression, ZErrorCode code, const char* where) {
    // The lambda delays the evaluation until RaisesAt calls it, so the error is raised inside the
    // check and not while its arguments are built.
    return RaisesAt([&] { Eval(expression); }, code, where);
  }

  // The same operation on a reference built from name text, as the devices
  // and the embedding interface reach the layer (unknown names included).
  ORXValue* Ref(const std::string& text) { return ParseNameText(Str(text)); }

  // LOCK + of a name by a second thread, which then ends: the entry stays,
  // owned by that thread's id, which is returned.
  uint32_t LockByOtherOwner(const std::string& name) {
    // Zero stands for "no id obtained"; the caller asserts against it before it uses the id as an
    // owner.
    std::atomic<uint32_t> id{0};
    std::atomic<bool> failed{false};
    std::thread other([&] {
      // An exception that leaves a thread's function ends the whole process, so it is turned into
      // a flag here and reported by the test thread after the join.
      try {
        // Taken inside the new thread because the owner id belongs to the calling thread; asked
        // outside, it would give the test's own id.
        id = CurrentLockOwnerId();
        StringStackGuard guard;
        ORXValue* ref = ParseNameText(Str(name));
        LockCommand(&ref, 1, kLockIncrement, nullptr);
      } catch (...) {
        failed = true;
      }
    });
    // After the join the lock attempt is finished and both atomics have their final values, so the
    // caller can look at the table right away.
    other.join();
    EXPECT_FALSE(failed.load());
    return id.load();
  }

  bool ownContext_ = false;
};

// Every node of a walk from "", forwards with $ORDER, as "a b c".
constexpr const char* kOrderWalk =
    R"M(S W="",S="" F  S S=$O(@(N_"(S)")) Q:S=""  S W=W_$S(W="":"",1:" ")_S)M";

// ---------------------------------------------------------------------------
// ^$LOCK

TEST_F(SsvnTest, LockDataCountsTheEntryAndItsDescendants) {
  Run("L ^X(1)");
  // The tens digit tells of locked descendants, the ones digit of an entry for the name itself:
  // with ^X(1) alone locked, ^X gives 10 and ^X(1) gives 1. Locking ^X as well makes it 11.
  EXPECT_EQ(Eval(R"M($D(^$LOCK("^X")))M"), "10");
  EXPECT_EQ(Eval(R"M($D(^$LOCK("^X(1)")))M"), "1");
  EXPECT_EQ(Eval(R"M($D(^$LOCK("^X(2)")))M"), "0");
  EXPECT_EQ(Eval(R"M($G(^$LOCK("^X")))M"), "") << "only ^X(1) is locked";
  Run("L +^X");
  EXPECT_EQ(Eval(R"M($D(^$L("^X")))M"), "11");
  // The value is owner and count. The second LOCK + below raises the count of the same entry from
  // 1 to 2 instead of adding another entry.
  EXPECT_EQ(Eval(R"M(^$LOCK("^X"))M"), Job() + ":1");
  Run("L +^X");
  EXPECT_EQ(Eval(R"M($G(^$lock("^|""%SYS""|X")))M"), Job() + ":2") << "the namespace written out is the same entry";
  // $DATA with a target stores the entry's value, and nothing for no entry.
  Run(R"M(K V S D=$D(^$LOCK("^X(1)"),V))M");
  EXPECT_EQ(Var("D"), "1");
  EXPECT_EQ(Var("V"), Job() + ":1");
  // K V drops the value left by the run before, so "<undefined>" below proves that $DATA did not
  // write the target.
  Run(R"M(K V S D=$D(^$LOCK("^X(9)"),V))M");
  EXPECT_EQ(Var("D"), "0");
  EXPECT_EQ(Var("V"), "<undefined>");
  // Locals are lock names too; a local X and the global ^X are different.
  Run("L +x(2)");
  // Case counts in lock names: x(2) gives x a descendant but X none, although ^X and ^X(1) are
  // both locked at this point.
  EXPECT_EQ(Eval(R"M($D(^$LOCK("x")))M"), "10");
  EXPECT_EQ(Eval(R"M($D(^$LOCK("X")))M"), "0");
}

TEST_F(SsvnTest, LockWalksTheWholeTableInKeyOrder) {
  // The names are locked out of order on purpose, so the order found below can only come from the
  // table.
  Run(R"M(L (^X(1),^X,^X("a""b",2),^A,b))M");
  // The walk builds its reference by indirection from N, here @"^$LOCK(S)", so one loop serves
  // each variable; N must be set in front of it.
  Run(std::string("S N=\"^$LOCK\" ") + kOrderWalk);
  // Locals come before globals, a node before its descendants, and numeric subscripts before
  // strings. Globals come back with their namespace written out even though they were locked
  // without one.
  EXPECT_EQ(Var("W"), R"M(b ^|"%SYS"|A ^|"%SYS"|X ^|"%SYS"|X(1) ^|"%SYS"|X("a""b",2))M");
  // Backwards from "" starts at the last entry; from a name, the entry before
  // it in table order, not only among siblings.
  EXPECT_EQ(Eval(R"M($O(^$LOCK(""),-1))M"), R"M(^|"%SYS"|X("a""b",2))M");
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^X(1)"),-1))M"), R"M(^|"%SYS"|X)M");
  // Quotes double at each level: the subscript value a"b is written "a""b" in the name, and
  // ""a""""b"" in the M string that holds the name.
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^|""%SYS""|X(""a""""b"",2)"),-1))M"), R"M(^|"%SYS"|X(1))M");
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^A"),-1))M"), "b");
  EXPECT_EQ(Eval(R"M($O(^$LOCK("b"),-1))M"), "");
  // An empty last subscript stands after every subscript of its level.
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^X("""")"),-1))M"), R"M(^|"%SYS"|X("a""b",2))M");
  // Forwards, the same empty subscript stands before its level, so the step gives the first entry,
  // X(1). From either direction "" is thus a starting point that skips nothing.
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^X("""")")))M"), R"M(^|"%SYS"|X(1))M");
  // ^X(0) would sort between ^X and ^X(1), so the step lands on ^X(1); the starting name need not
  // be locked.
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^X(0)")))M"), R"M(^|"%SYS"|X(1))M") << "a name not in the table";
  EXPECT_EQ(Eval(R"M($O(^$LOCK("^X(1)"),1))M"), R"M(^|"%SYS"|X("a""b",2))M");
  // $QUERY gives the name as a literal inside ^$LOCK( ).
  EXPECT_EQ(Eval(R"M($Q(^$LOCK("")))M"), R"M(^$LOCK("b"))M");
  // The entry ^|"%SYS"|A becomes a string literal in the result, which is why its quotes appear
  // doubled here but single in the $ORDER results.
  EXPECT_EQ(Eval(R"M($Q(^$LOCK("b")))M"), R"M(^$LOCK("^|""%SYS""|A"))M");
  EXPECT_EQ(Eval(R"M($Q(^$LOCK("^X(1)")))M"), R"M(^$LOCK("^|""%SYS""|X(""a""""b"",2)"))M");
  EXPECT_EQ(Eval(R"M($Q(^$LOCK("^X(1)"),-1))M"), R"M(^$LOCK("^|""%SYS""|X"))M");
  EXPECT_EQ(Eval(R"M($Q(^$LOCK("^X(""a""""b"",2)")))M"), "");
  // The text $QUERY gives names the entry again.
  Run(R"M(S Q=$Q(^$LOCK("^X(1)")),D=$D(@Q),G=@Q)M");
  EXPECT_EQ(Var("D"), "1");
  EXPECT_EQ(Var("G"), Job() + ":1");
}

TEST_F(SsvnTest, AnEmptyTableEndsEveryWalkAtOnce) {
  EXPECT_EQ(Eval(R"M($O(^$LOCK("")))M"), "");
  EXPECT_EQ(Eval(R"M($O(^$LOCK(""),-1))M"), "");
  EXPECT_EQ(Eval(R"M($Q(^$LOCK("")))M"), "");
  EXPECT_EQ(Eval(R"M($D(^$LOCK("^X")))M"), "0");
}

TEST_F(SsvnTest, KillRemovesOneEntryWhoeverOwnsIt) {
  Run("L (^X,^X(1))");
  Run(R"M(K ^$LOCK("^X"))M");
  // The ones digit is gone and the tens digit stays, so KILL took a single entry and not the
  // subtree, unlike a KILL of a global.
  EXPECT_EQ(Eval(R"M($D(^$LOCK("^X")))M"), "10") << "^X(1) stays locked";
  Run(R"M(K ^$LOCK("^X"))M");  // no entry: nothing happens
  const uint32_t other = LockByOtherOwner("^Y(5)");
  ASSERT_NE(other, 0u);
  EXPECT_EQ(Eval(R"M(^$LOCK("^Y(5)"))M"), std::to_string(other) + ":1");
  Run(R"M(K ^$LOCK("^Y(5)"))M");
  EXPECT_EQ(Eval(R"M($D(^$LOCK("^Y(5)")))M"), "0");
  // The removed entry no longer stands in the way of this job.
  Run("L +^Y:0 S T=$T");
  // A timeout of 0 tries once and puts the outcome in $TEST. A lock on ^Y conflicts with another
  // owner's lock on ^Y(5), so 1 shows that the killed entry really no longer blocks.
  EXPECT_EQ(Var("T"), "1");
  Run(std::string("S N=\"^$LOCK\" ") + kOrderWalk);
  EXPECT_EQ(Var("W"), R"M(^|"%SYS"|X(1) ^|"%SYS"|Y)M");
}

TEST_F(SsvnTest, LockSubscriptsThatNameNoVariableAreRefused) {
  // Place 11 is a well-formed name without an entry, where a plain read fails although $GET gives
  // "". Place 10 is text that is no lockable name, place 5 a second subscript. The last row fails
  // earlier, in the general null subscript check.
  const struct {
    const char* expression;
    ZErrorCode code;
    const char* where;
  } cases[] = {
      {R"M(^$LOCK("^X"))M", ZErrorCode::SsvnSubscript, "orx_ssvn*11"},  // no such entry
      {R"M($D(^$LOCK("1X")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"},
      {R"M($D(^$LOCK("^X(1")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"},
      {R"M($D(^$LOCK("^$JOB(1)")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"},
      {R"M($G(^$LOCK("^|""a-b""|X")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"},
      {R"M($O(^$LOCK("X Y")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"},
      {R"M($D(^$LOCK("^X",1)))M", ZErrorCode::SsvnSubscript, "orx_ssvn*5"},
      {R"M($D(^$LOCK("")))M", ZErrorCode::Subscript, "rt_name_utils*109"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(EvalRaises(c.expression, c.code, c.where)) << c.expression;
  }
  // The refused parse leaves its own error nowhere: $ZERROR and $ECODE tell
  // of the SSVNSUBSCRIPT alone.
  ClearECode();
  EXPECT_TRUE(RunRaises(R"M(S X=$D(^$LOCK("1X")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"));
  // rfind with start position 0 can only match at the beginning, so this is a prefix test; the
  // place text after the name is left open.
  EXPECT_EQ(ZError().rfind("<SSVNSUBSCRIPT>", 0), 0u) << ZError();
  EXPECT_EQ(TextOf(GetECode()), ",M38,");
  // With null subscripts allowed, "" is still no lock name.
  job_->nullSubscripts = 1;
  // With the general check switched off, "" gets as far as the lock name check and fails there, at
  // place 10 instead of 109.
  EXPECT_TRUE(EvalRaises(R"M($D(^$LOCK("")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*10"));
}

// ---------------------------------------------------------------------------
// ^$ROUTINE

TEST_F(SsvnTest, RoutineWalksTheRoutineSources) {
  Run(R"M(S ^ROUTINE("AB",1)=" Q",^ROUTINE("AB")=1,^ROUTINE("%Z",1)=" Q",^ROUTINE("ZZ",1)=" Q")M");
  // The answer is existence alone: AB has a top node and a line, so ^ROUTINE("AB") itself would
  // give 11, and ZZ with just a line would give 10, yet both are 1 here.
  EXPECT_EQ(Eval(R"M($D(^$ROUTINE("AB")))M"), "1");
  EXPECT_EQ(Eval(R"M($D(^$R("ZZ")))M"), "1") << "lines without a top node";
  EXPECT_EQ(Eval(R"M($D(^$ROUTINE("NO")))M"), "0");
  Run(R"M(K V S D=$D(^$ROUTINE("AB"),V))M");
  // The target receives the top node ^ROUTINE("AB"), which is 1. ZZ has no top node, so its target
  // stays undefined although $DATA is 1.
  EXPECT_EQ(Var("V"), "1");
  Run(R"M(K V S D=$D(^$ROUTINE("ZZ"),V))M");
  EXPECT_EQ(Var("V"), "<undefined>");
  Run(std::string("S N=\"^$ROUTINE\" ") + kOrderWalk);
  EXPECT_EQ(Var("W"), "%Z AB ZZ");
  EXPECT_EQ(Eval(R"M($O(^$ROUTINE(""),-1))M"), "ZZ");
  EXPECT_EQ(Eval(R"M($O(^$ROUTINE("AB"),-1))M"), "%Z");
  EXPECT_EQ(Eval(R"M($Q(^$ROUTINE("AB")))M"), R"M(^$ROUTINE("ZZ"))M");
  EXPECT_EQ(Eval(R"M($Q(^$ROUTINE("AB"),-1))M"), R"M(^$ROUTINE("%Z"))M");
  EXPECT_EQ(Eval(R"M($Q(^$ROUTINE("ZZ")))M"), "");
  // Directions other than 1 and -1 are refused. The place lies in orx_global, so the refusal comes
  // from the global $ORDER that the walk rests on.
  EXPECT_TRUE(EvalRaises(R"M($O(^$ROUTINE(""),2))M", ZErrorCode::Function, "orx_global*520"));
}

TEST_F(SsvnTest, RoutineKillTakesTheSourceAndLeavesTheObject) {
  Run(R"M(S ^ROUTINE("ZZ",1)=" Q",^ROUTINE("ZZ")=1,^rOBJ("ZZ")="object")M");
  Run(R"M(K ^$ROUTINE("ZZ"))M");
  EXPECT_EQ(DataOf("^ROUTINE(\"ZZ\")"), 0);
  EXPECT_EQ(Var("^rOBJ(\"ZZ\")"), "object");
  EXPECT_EQ(Eval(R"M($D(^$ROUTINE("ZZ")))M"), "0");
}

TEST_F(SsvnTest, RoutineOperationsLeaveTheNakedIndicatorAlone) {
  Run(R"M(S ^ROUTINE("AB",1)=" Q",^N(1,2)=5)M");
  Run(R"M(S A=$D(^$ROUTINE("AB")),B=$O(^$ROUTINE("")),C=$Q(^$ROUTINE("")) K ^$ROUTINE("ZZ"))M");
  // $REFERENCE is read before the naked reference below, because that one is itself a global
  // reference and would set the indicator anew.
  EXPECT_EQ(Eval("$R"), "^N(1,2)");
  // ^(2) replaces the last subscript of ^N(1,2) and so finds 5. Had the walk left ^ROUTINE("AB")
  // as the last reference, it would look for ^ROUTINE(2).
  EXPECT_EQ(Eval("^(2)"), "5");
  // Also when the operation fails.
  EXPECT_TRUE(RunRaises(R"M(S A=$O(^$ROUTINE("AB"),3))M", ZErrorCode::Function, "orx_global*520"));
  EXPECT_EQ(Eval("$R"), "^N(1,2)");
}

TEST_F(SsvnTest, RoutineNamesMustBeNames) {
  // The long name has 26 + 6 = 32 characters, one above the limit. The number 12 is refused like
  // "1A" because it starts with a digit. $GET fails as the plain read does, since a routine node
  // has no value to give.
  const struct {
    const char* expression;
    ZErrorCode code;
    const char* where;
  } cases[] = {
      {R"M($D(^$ROUTINE("1A")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*20"},
      {R"M($O(^$ROUTINE("A-B")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*20"},
      {R"M($Q(^$ROUTINE(12)))M", ZErrorCode::SsvnSubscript, "orx_ssvn*20"},
      {R"M($D(^$ROUTINE("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*20"},
      {R"M($D(^$ROUTINE("")))M", ZErrorCode::Subscript, "rt_name_utils*109"},
      {R"M($G(^$ROUTINE("AB")))M", ZErrorCode::SsvnValue, "orx_ssvn*21"},
      {R"M(^$ROUTINE("AB"))M", ZErrorCode::SsvnValue, "orx_ssvn*21"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(EvalRaises(c.expression, c.code, c.where)) << c.expression;
  }
  // 26 + 5 = 31 characters are accepted, and the answer 0 just says that no such routine exists.
  EXPECT_EQ(Eval(R"M($D(^$ROUTINE("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE")))M"), "0") << "31 characters pass";
  job_->nullSubscripts = 1;
  EXPECT_TRUE(EvalRaises(R"M($D(^$ROUTINE("")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*20"));
}

// ---------------------------------------------------------------------------
// ^$GLOBAL

TEST_F(SsvnTest, GlobalWalksTheDirectoryPercentGlobalsFirst) {
  Run("S ^B(1)=2,^A=1,^%P=3,^C(1,2)=4");
  Run(std::string("S N=\"^$GLOBAL\" ") + kOrderWalk);
  // The match is on the whole list, so this test relies on the fixture's database starting without
  // other globals in the directory. ^B and ^C count although they have no top node.
  EXPECT_EQ(Var("W"), "^%P ^A ^B ^C");
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^A")))M"), "^B");
  EXPECT_EQ(Eval(R"M($O(^$G("A")))M"), "^B") << "$ORDER takes a bare name as the global";
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^AA")))M"), "^B") << "a name that does not exist";
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^B"),-1))M"), "^A");
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL(""),-1))M"), "^C");
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^%P"),-1))M"), "");
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^C")))M"), "");
  // A namespace written in the subscript comes back in upper case.
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^|""%sys""|A")))M"), R"M(^|"%SYS"|B)M");
  // The bracket form of a namespace is accepted as input, but the result is written in the bar
  // form.
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^[""%SYS""]B")))M"), R"M(^|"%SYS"|C)M");
  // $QUERY: the global's text as a literal inside ^$GLOBAL( ).
  EXPECT_EQ(Eval(R"M($Q(^$GLOBAL("^A")))M"), R"M(^$GLOBAL("^B"))M");
  EXPECT_EQ(Eval(R"M($Q(^$GLOBAL("")))M"), R"M(^$GLOBAL("^%P"))M");
  EXPECT_EQ(Eval(R"M($Q(^$GLOBAL("^C"),-1))M"), R"M(^$GLOBAL("^B"))M");
  EXPECT_EQ(Eval(R"M($Q(^$GLOBAL("^C")))M"), "");
}

TEST_F(SsvnTest, GlobalDataAndKill) {
  Run("S ^A=1,^B(1)=2,^B(2)=3,^N(7)=1");
  EXPECT_EQ(Eval(R"M($D(^$GLOBAL("^A")))M"), "1");
  // ^B has subscripts but no top value; the directory still answers 1, where $DATA of the global
  // itself would give 10.
  EXPECT_EQ(Eval(R"M($D(^$GLOBAL("^B")))M"), "1");
  EXPECT_EQ(Eval(R"M($D(^$GLOBAL("^|""XY""|B")))M"), "1") << "every namespace maps to %SYS";
  EXPECT_EQ(Eval(R"M($D(^$GLOBAL("^NOPE")))M"), "0");
  Run(R"M(K ^$GLOBAL("^B"))M");
  // ^N(7) was the last global set above. This has to be checked before DataOf below, which refers
  // to ^B itself.
  EXPECT_EQ(Eval("$R"), "^N(7)") << "the kill leaves the naked indicator alone";
  EXPECT_EQ(DataOf("^B"), 0);
  EXPECT_EQ(Eval(R"M($D(^$GLOBAL("^B")))M"), "0");
  EXPECT_EQ(Eval(R"M($O(^$GLOBAL("^A")))M"), "^N");
}

TEST_F(SsvnTest, GlobalRefusals) {
  Run("S ^A=1");
  // $DATA and $QUERY want the caret that $ORDER can do without, and subscripts are refused by all
  // three. Place 32 is a namespace that does not exist, place 31 a $DATA target, as there is no
  // value to store.
  const struct {
    const char* expression;
    ZErrorCode code;
    const char* where;
  } cases[] = {
      {R"M($D(^$GLOBAL("A")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*30"},
      {R"M($D(^$GLOBAL("^A(1)")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*30"},
      {R"M($Q(^$GLOBAL("A")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*30"},
      {R"M($O(^$GLOBAL("^A(1)")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*30"},
      {R"M($O(^$GLOBAL("x^A")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*30"},
      {R"M($O(^$GLOBAL("^|""NONE""|A")))M", ZErrorCode::Namespace, "orx_ssvn*32"},
      {R"M($G(^$GLOBAL("^A")))M", ZErrorCode::SsvnValue, "orx_ssvn*34"},
      {R"M(^$GLOBAL("^A"))M", ZErrorCode::SsvnValue, "orx_ssvn*34"},
      {R"M($D(^$GLOBAL("^A"),V))M", ZErrorCode::Function, "orx_ssvn*31"},
      {R"M($D(^$GLOBAL("")))M", ZErrorCode::Subscript, "rt_name_utils*109"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(EvalRaises(c.expression, c.code, c.where)) << c.expression;
  }
  EXPECT_TRUE(RunRaises(R"M(K ^$GLOBAL("^A(1)"))M", ZErrorCode::SsvnSubscript, "orx_ssvn*30"));
  // $ECODE collects codes from one error to the next, so it is emptied to let the check below see
  // the code of the refused SET alone.
  ClearECode();
  EXPECT_TRUE(RunRaises(R"M(S ^$GLOBAL("^A")=1)M", ZErrorCode::Command, "orx_ssvn*4"));
  EXPECT_EQ(TextOf(GetECode()), ",M29,");
  // The refused SET must not have reached the global of the same name.
  EXPECT_EQ(Var("^A"), "1");
}

// ---------------------------------------------------------------------------
// ^$JOB

TEST_F(SsvnTest, JobWalksTheJobsOfTheProcess) {
  // The table holds this job; job 1 is entered beside it.
  ASSERT_EQ(RegisterJob(1), 1u);
  Run(std::string("S N=\"^$JOB\" ") + kOrderWalk);
  const std::string job = Eval("$JOB");
  EXPECT_EQ(Var("W"), "1 " + job);
  EXPECT_EQ(Eval(R"M($O(^$JOB("")))M"), "1");
  // The start need not be a job: the walk gives the next higher number, here 1 after -5.
  EXPECT_EQ(Eval(R"M($O(^$JOB(-5)))M"), "1");
  EXPECT_EQ(Eval(R"M($O(^$JOB(1),1))M"), job);
  EXPECT_EQ(Eval(R"M($O(^$JOB($JOB)))M"), "");
  // The number is beyond the 32-bit range; it must count as past the last job and not wrap round
  // to a small one.
  EXPECT_EQ(Eval(R"M($O(^$JOB(99999999999)))M"), "");
  EXPECT_EQ(Eval(R"M($Q(^$JOB(1)))M"), "^$JOB(\"" + job + "\")");
  EXPECT_EQ(Eval(R"M($Q(^$JOB($JOB)))M"), "");
  // Jobs are walked forwards only, so -1 is refused here just like the meaningless direction 2.
  EXPECT_TRUE(EvalRaises(R"M($O(^$JOB(""),-1))M", ZErrorCode::Function, "orx_ssvn*40"));
  EXPECT_TRUE(EvalRaises(R"M($Q(^$JOB(""),2))M", ZErrorCode::Function, "orx_ssvn*40"));
}

TEST_F(SsvnTest, JobOfATableWithoutSlotsIsTheRunningJob) {
  InitJobTableWithCapacity(0);  // the library's own table has no slot
  // With no slot the running job cannot be in the table, so the walk has to supply it; otherwise
  // it would end at once.
  EXPECT_EQ(Eval(R"M($O(^$JOB("")))M"), Eval("$JOB"));
  EXPECT_EQ(Eval(R"M($O(^$JOB($JOB)))M"), "");
}

TEST_F(SsvnTest, JobNodesHaveTheEmptyValue) {
  // $DATA gives the empty string and not 0 or 1, even for the running job, so M code cannot use it
  // to test whether a job exists.
  EXPECT_EQ(Eval(R"M($D(^$JOB($JOB)))M"), "");
  EXPECT_EQ(Eval(R"M($G(^$JOB(1)))M"), "");
  EXPECT_EQ(Eval(R"M(^$JOB(1))M"), "");
  Run(R"M(K V S D=$D(^$JOB(1),V))M");
  EXPECT_EQ(Var("V"), "<undefined>");
  EXPECT_TRUE(RunRaises("K ^$JOB(1)", ZErrorCode::Unimplemented, "orx_ssvn*41"));
  EXPECT_TRUE(RunRaises("S ^$JOB(1)=2", ZErrorCode::Command, "orx_ssvn*4"));
  EXPECT_TRUE(EvalRaises(R"M($D(^$JOB(1,2)))M", ZErrorCode::SsvnSubscript, "orx_ssvn*5"));
  EXPECT_TRUE(EvalRaises(R"M($D(^$JOB("")))M", ZErrorCode::Subscript, "rt_name_utils*109"));
}

// ---------------------------------------------------------------------------
// ^$DEVICE

TEST_F(SsvnTest, DeviceWalksTheOpenDevicesByName) {
  // Opened with b first, so the order a, b found below is that of the names and not of opening.
  Run(R"M(O "|NULL|b","|NULL|a")M");
  Run(std::string("S N=\"^$DEVICE\" ") + kOrderWalk);
  EXPECT_EQ(Var("W"), "|DLL| |NULL|a |NULL|b");
  EXPECT_EQ(Eval(R"M($D(^$DEVICE("|NULL|a")))M"), "1");
  // "|NULL|" is a prefix of both open names but not open itself, so names are compared whole.
  EXPECT_EQ(Eval(R"M($D(^$D("|NULL|")))M"), "0");
  EXPECT_EQ(Eval(R"M($O(^$DEVICE("|NULL|")))M"), "|NULL|a") << "a name not open";
  EXPECT_EQ(Eval(R"M($Q(^$DEVICE("|NULL|a")))M"), R"M(^$DEVICE("|NULL|b"))M");
  EXPECT_EQ(Eval(R"M($Q(^$DEVICE("|NULL|b")))M"), "");
  Run(R"M(C "|NULL|a")M");
  EXPECT_EQ(Eval(R"M($D(^$DEVICE("|NULL|a")))M"), "0");
  EXPECT_EQ(Eval(R"M($O(^$DEVICE("|DLL|")))M"), "|NULL|b");
}

TEST_F(SsvnTest, DeviceQueryTextNamesTheDeviceAgain) {
  Run(R"M(O "|NULL|q""x")M");
  // The device is called |NULL|q"x. $QUERY must double the quote again, or the indirection below
  // would not parse.
  EXPECT_EQ(Eval(R"M($Q(^$DEVICE("|DLL|")))M"), R"M(^$DEVICE("|NULL|q""x"))M");
  Run(R"M(S Q=$Q(^$DEVICE("|DLL|")),D=$D(@Q))M");
  EXPECT_EQ(Var("D"), "1");
}

TEST_F(SsvnTest, DeviceRefusals) {
  // Unlike locks and routines, devices have no backward $ORDER and no value to put into a $DATA
  // target; both are refused as function errors.
  const struct {
    const char* expression;
    ZErrorCode code;
    const char* where;
  } cases[] = {
      {R"M($D(^$DEVICE("|DLL|"),V))M", ZErrorCode::Function, "orx_ssvn*50"},
      {R"M($O(^$DEVICE(""),-1))M", ZErrorCode::Function, "orx_ssvn*51"},
      {R"M($G(^$DEVICE("|DLL|")))M", ZErrorCode::SsvnValue, "orx_ssvn*52"},
      {R"M(^$DEVICE("|DLL|"))M", ZErrorCode::SsvnValue, "orx_ssvn*52"},
      {R"M($O(^$DEVICE("a","b")))M", ZErrorCode::SsvnSubscript, "orx_ssvn*5"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(EvalRaises(c.expression, c.code, c.where)) << c.expression;
  }
  EXPECT_TRUE(RunRaises(R"M(K ^$DEVICE("|DLL|"))M", ZErrorCode::Command, "orx_ssvn*53"));
  EXPECT_TRUE(RunRaises(R"M(S ^$DEVICE("|DLL|")=1)M", ZErrorCode::Command, "orx_ssvn*4"));
}

// ---------------------------------------------------------------------------
// ^$ZSYSTEM and names the table does not know

TEST_F(SsvnTest, ZSystemHasNoNodes) {
  // Functions, value reads and KILL each have their own place, 60, 61 and 62. SET fails at place
  // 4, the same as for jobs, globals and devices.
  EXPECT_TRUE(EvalRaises("$D(^$ZSYSTEM(1))", ZErrorCode::Function, "orx_ssvn*60"));
  EXPECT_TRUE(EvalRaises(R"M($O(^$ZS(""),1))M", ZErrorCode::Function, "orx_ssvn*60"));
  EXPECT_TRUE(EvalRaises(R"M($Q(^$zs("")))M", ZErrorCode::Function, "orx_ssvn*60"));
  EXPECT_TRUE(EvalRaises("$G(^$ZSYSTEM(1))", ZErrorCode::SsvnValue, "orx_ssvn*61"));
  EXPECT_TRUE(EvalRaises("^$ZSYSTEM(1)", ZErrorCode::SsvnValue, "orx_ssvn*61"));
  EXPECT_TRUE(RunRaises("K ^$ZSYSTEM(1)", ZErrorCode::Command, "orx_ssvn*62"));
  EXPECT_TRUE(RunRaises("S ^$ZSYSTEM(1)=1", ZErrorCode::Command, "orx_ssvn*4"));
}

TEST_F(SsvnTest, NamesAreMatchedWholeWithoutRegardToCase) {
  Run("L ^X");
  StringStackGuard guard;
  for (const char* text : {R"M(^$LOCK("^X"))M", R"M(^$lock("^X"))M", R"M(^$l("^X"))M", R"M(^$Lock("^X"))M"}) {
    EXPECT_EQ(TextOf(RefData(Ref(text))), "1") << text;
  }
  // Neither a part of a name nor more than one is a name.
  for (const char* text : {R"M(^$LO("^X"))M", R"M(^$LOCKS("^X"))M", R"M(^$Z("^X"))M", R"M(^$ZSYS(1))M"}) {
    // Adds the name to the message of a failure within this round of the loop; the checks below
    // are otherwise identical for each name.
    SCOPED_TRACE(text);
    EXPECT_TRUE(RaisesAt([&] { RefData(Ref(text)); }, ZErrorCode::Function, "orx_ssvn*1"));
    EXPECT_TRUE(RaisesAt([&] { RefOrder(Ref(text), nullptr); }, ZErrorCode::Function, "orx_ssvn*1"));
    EXPECT_TRUE(RaisesAt([&] { RefQuery(Ref(text), nullptr); }, ZErrorCode::Function, "orx_ssvn*1"));
    EXPECT_TRUE(RaisesAt([&] { RefGet(Ref(text), nullptr, 0); }, ZErrorCode::Function, "orx_ssvn*1"));
    // Reading a value, KILL and SET report an unknown name at places of their own, while the four
    // functions above share place 1.
    EXPECT_TRUE(RaisesAt([&] { RefValue(Ref(text), nullptr); }, ZErrorCode::SsvnValue, "orx_ssvn*2"));
    EXPECT_TRUE(RaisesAt([&] { RefKill(Ref(text)); }, ZErrorCode::Command, "orx_ssvn*3"));
    EXPECT_TRUE(RaisesAt([&] { RefSet(Ref(text), Str("v")); }, ZErrorCode::Command, "orx_ssvn*4"));
  }
}

TEST_F(SsvnTest, EveryVariableWithNodesTakesExactlyOneSubscript) {
  StringStackGuard guard;
  // Both sides of the limit are covered: five names with no subscript and one with two. ^$ZSYSTEM
  // is left out because it has no nodes and answers with its own errors.
  for (const char* text : {"^$LOCK", "^$ROUTINE", "^$GLOBAL", "^$JOB", "^$DEVICE", R"M(^$R("A","B"))M"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(RaisesAt([&] { RefData(Ref(text)); }, ZErrorCode::SsvnSubscript, "orx_ssvn*5"));
    EXPECT_TRUE(RaisesAt([&] { RefOrder(Ref(text), nullptr); }, ZErrorCode::SsvnSubscript, "orx_ssvn*5"));
  }
}

}  // namespace
}  // namespace orx::test
