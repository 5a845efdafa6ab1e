// vm_variables_test.cpp - the variable entries of the interface table
// (get, set, kill, $ORDER, $INCREMENT and $DATA of locals and globals) on a
// VM created on a fresh datafile: results, statuses, canonic subscripts and
// the errors of the variable layer; then CallFunction and CallProcedure of
// the labels of a routine stored through SetGlobal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "embed/orx_vm_interface.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"
#include "vm_test_support.h"

namespace orx {
namespace {

using test::TextOf;
using test::Val;
using test::ValueBuffer;

// Each test gets a fixture object of its own, and so a scratch directory, a fresh vars.dat and a
// writable VM that TearDown releases. Since Start asserts that the process has no VM yet, a test
// that wants different settings has to go through Restart and must not create a second one.
class VMVariablesTest : public test::VMTest {
 protected:
  VMVariablesTest() : VMTest("vars.dat") {}
};

TEST_F(VMVariablesTest, LocalsSetGetKillThroughTheEntries) {
  const Val one = Val::Str("1");
  const Val a = Val::Str("a");
  const Val value = Val::Str("hello");
  // The array holds pointers into the Val objects above, so those must stay alive for as long as
  // calls use it. How much of it counts is up to the count argument: 2 addresses X(1,"a"), while
  // the kill further down passes 1 and addresses X(1).
  const ORXValue* subs[] = {one.v(), a.v()};
  ASSERT_EQ(vm_->SetLocal("X", 2, subs, value.v()), VMStatusSuccess);
  EXPECT_EQ(EvalText("$G(X(1,\"a\"))"), "hello");
  ValueBuffer out;
  ASSERT_EQ(vm_->GetLocal("X", 2, subs, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "hello");

  // A number keeps its image through set and get.
  const Val n = Val::I64(int64_t{1} << 40);
  // 1 shifted left by 40 is 1099511627776, beyond the int32 range, so this value needs the int64
  // image. The addition afterwards shows that M code also sees the full number and not just its
  // low 32 bits.
  ASSERT_EQ(vm_->SetLocal("N", 0, nullptr, n.v()), VMStatusSuccess);
  ASSERT_EQ(vm_->GetLocal("N", 0, nullptr, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "1099511627776");
  EXPECT_EQ(EvalText("N+1"), "1099511627777");

  // Killing X(1) takes its descendant X(1,"a") with it. That was the one node of X, so $D(X) falls
  // to 0 and not to 10.
  ASSERT_EQ(vm_->KillLocal("X", 1, subs), VMStatusSuccess);
  EXPECT_EQ(EvalText("$D(X)"), "0");
  ASSERT_EQ(vm_->KillLocal("N", 0, nullptr), VMStatusSuccess);
  EXPECT_EQ(EvalText("$D(N)"), "0");
}

TEST_F(VMVariablesTest, UndefinedGetLeavesOutAndDataGivesZero) {
  ValueBuffer out;
  // ValueBuffer starts out zeroed, so a call that wrote zeros would go unnoticed. The pattern
  // makes a write at either end of the first 16 bytes visible.
  std::memset(out.bytes, 0x5A, 16);
  EXPECT_EQ(vm_->GetLocal("U", 0, nullptr, out.v()), VMStatusUndefined);
  EXPECT_EQ(out.bytes[0], 0x5A);
  EXPECT_EQ(out.bytes[15], 0x5A);
  // The buffer is not filled again: the local get above has just been shown to leave it alone, so
  // the pattern still stands for the global get.
  EXPECT_EQ(vm_->GetGlobal("U", nullptr, 0, nullptr, out.v()), VMStatusUndefined);
  EXPECT_EQ(out.bytes[0], 0x5A);

  ASSERT_EQ(vm_->DataLocal("U", 0, nullptr, out.v()), VMStatusSuccess);
  // The text alone would not tell the number 0 from the string "0", so the type of the image is
  // checked as well.
  EXPECT_TRUE(IsInt32(out.v()));
  EXPECT_EQ(TextOf(out.v()), "0");
  ASSERT_EQ(vm_->DataGlobal("U", nullptr, 0, nullptr, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "0");
}

TEST_F(VMVariablesTest, StringAndNumberSubscriptsAddressTheSameNode) {
  const Val s1 = Val::Str("1");
  const Val i1 = Val::I32(1);
  // "01" is not the canonic form of a number, so as a subscript it stays a string and names
  // another node than 1. "1" and the int32 1 are the same subscript.
  const Val s01 = Val::Str("01");
  const Val d = Val::Dbl(2.5);
  const Val s25 = Val::Str("2.5");
  const Val v1 = Val::Str("one");
  const Val v2 = Val::Str("zero-one");
  const ORXValue* bys1[] = {s1.v()};
  const ORXValue* byi1[] = {i1.v()};
  const ORXValue* bys01[] = {s01.v()};
  ASSERT_EQ(vm_->SetLocal("X", 1, bys1, v1.v()), VMStatusSuccess);
  ValueBuffer out;
  ASSERT_EQ(vm_->GetLocal("X", 1, byi1, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "one");
  // X(1) already exists here. If "01" were turned into the number 1, this get would succeed with
  // "one" instead of finding nothing.
  EXPECT_EQ(vm_->GetLocal("X", 1, bys01, out.v()), VMStatusUndefined);
  ASSERT_EQ(vm_->SetLocal("X", 1, bys01, v2.v()), VMStatusSuccess);
  EXPECT_EQ(EvalText("X(1)_\"/\"_X(\"01\")"), "one/zero-one");

  // A double subscript and the string of its canonic text meet as well,
  // for a global too.
  const ORXValue* byd[] = {d.v()};
  const ORXValue* bys25[] = {s25.v()};
  ASSERT_EQ(vm_->SetGlobal("G", nullptr, 1, byd, v1.v()), VMStatusSuccess);
  ASSERT_EQ(vm_->GetGlobal("G", nullptr, 1, bys25, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "one");
  EXPECT_EQ(EvalText("^G(2.5)"), "one");
}

TEST_F(VMVariablesTest, OrderWalksBothWaysAndEndsWithTheEmptyString) {
  ASSERT_EQ(Exec("S X(1)=1,X(2)=2,X(\"b\")=3,^G(\"a\",1)=1,^G(\"a\",5)=5"), VMStatusSuccess);
  struct Case {
    bool global;
    std::vector<std::string> subs;
    int32_t direction;
    std::string expected;
  };
  // The last subscript is where the search starts; those before it fix the level. A positive
  // direction goes forward and zero or a negative one goes backward, whatever the size: from 2
  // with direction 5 the answer is "b", one step on, and from 1 with -7 nothing comes before.
  // Numbers sort ahead of strings, which gives X the order 1, 2, "b".
  const std::vector<Case> cases = {
      {false, {""}, 1, "1"},     {false, {"1"}, 1, "2"},      {false, {"2"}, 5, "b"},
      {false, {"b"}, 1, ""},     {false, {""}, 0, "b"},       {false, {"b"}, 0, "2"},
      {false, {"1"}, -7, ""},    {true, {"a", ""}, 1, "1"},   {true, {"a", "1"}, 1, "5"},
      {true, {"a", "5"}, 1, ""}, {true, {"a", ""}, -1, "5"},  {true, {""}, 1, "a"},
  };
  for (const Case& c : cases) {
    // vals owns the images and subs merely points into them, so vals has to live until the call
    // has returned.
    std::vector<Val> vals;
    for (const std::string& s : c.subs) vals.push_back(Val::Str(s));
    std::vector<const ORXValue*> subs;
    for (const Val& v : vals) subs.push_back(v.v());
    ValueBuffer out;
    const int32_t n = static_cast<int32_t>(subs.size());
    const VMStatus st = c.global ? vm_->OrderGlobal("G", nullptr, n, subs.data(), c.direction, out.v())
                                 : vm_->OrderLocal("X", n, subs.data(), c.direction, out.v());
    ASSERT_EQ(st, VMStatusSuccess) << c.subs.back() << " " << c.direction;
    EXPECT_EQ(TextOf(out.v()), c.expected) << (c.global ? "^G " : "X ") << c.subs.back() << " " << c.direction;
  }
}

TEST_F(VMVariablesTest, IncrementCreatesAndCounts) {
  ValueBuffer out;
  // An undefined variable counts as 0, so the first increment creates C with 1 and the second
  // makes it 2. The entry hands back the new value, the same one that is stored.
  ASSERT_EQ(vm_->IncrementLocal("C", 0, nullptr, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "1");
  ASSERT_EQ(vm_->IncrementLocal("C", 0, nullptr, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "2");
  EXPECT_EQ(EvalText("C"), "2");

  const Val k = Val::Str("k");
  const ORXValue* subs[] = {k.v()};
  ASSERT_EQ(Exec("S ^CNT(\"k\")=41"), VMStatusSuccess);
  ASSERT_EQ(vm_->IncrementGlobal("CNT", nullptr, 1, subs, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "42");
  EXPECT_EQ(EvalText("^CNT(\"k\")"), "42");
}

TEST_F(VMVariablesTest, DataGivesTheFourAnswers) {
  ASSERT_EQ(Exec("S X=1,X(1)=1,Y(1)=1,Z=1,^G=1,^G(1,2)=1"), VMStatusSuccess);
  struct Case {
    bool global;
    const char* name;
    int32_t nsubs;
    const char* expected;
  };
  // $DATA adds 1 for a value and 10 for descendants. X has both, giving 11; Y has just Y(1),
  // giving 10. With one subscript, ^G(1) has no value of its own but has ^G(1,2) below it, giving
  // 10.
  const Case cases[] = {
      {false, "X", 0, "11"}, {false, "Y", 0, "10"}, {false, "Z", 0, "1"},  {false, "W", 0, "0"},
      {false, "X", 1, "1"},  {true, "G", 0, "11"},  {true, "G", 1, "10"},  {true, "H", 0, "0"},
  };
  const Val one = Val::I32(1);
  const ORXValue* subs[] = {one.v()};
  // Cases with a count of 0 pass the same subscript array; the count tells the entry to use none
  // of it, so "X" with 0 asks about X and with 1 about X(1).
  for (const Case& c : cases) {
    ValueBuffer out;
    const VMStatus st = c.global ? vm_->DataGlobal(c.name, nullptr, c.nsubs, subs, out.v())
                                 : vm_->DataLocal(c.name, c.nsubs, subs, out.v());
    ASSERT_EQ(st, VMStatusSuccess) << c.name;
    EXPECT_TRUE(IsInt32(out.v())) << c.name;
    EXPECT_EQ(TextOf(out.v()), c.expected) << c.name << " " << c.nsubs;
  }
}

TEST_F(VMVariablesTest, GlobalsSetGetKillAndTheNakedIndicator) {
  const Val a = Val::Str("a");
  const Val b = Val::I32(7);
  const Val v = Val::Str("value");
  const ORXValue* subs[] = {a.v(), b.v()};
  ASSERT_EQ(vm_->SetGlobal("G", nullptr, 2, subs, v.v()), VMStatusSuccess);
  EXPECT_EQ(EvalText("^G(\"a\",7)"), "value");
  // The set went through the global layer: the naked indicator points there.
  ASSERT_EQ(vm_->SetGlobal("G", "", 2, subs, v.v()), VMStatusSuccess);
  // A naked reference replaces the last subscript of the latest global reference. After ^G("a",7),
  // ^(7) means ^G("a",7) again, which has a value and no descendants, hence 1.
  EXPECT_EQ(EvalText("$D(^(7))"), "1");
  ValueBuffer out;
  ASSERT_EQ(vm_->GetGlobal("G", nullptr, 2, subs, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "value");

  // The top node gets a value besides its two descendants, so $D(^K) is 11 before the kill. The 0
  // afterwards needs both the value and the subtree to be gone.
  ASSERT_EQ(Exec("S ^K(1)=1,^K(2)=2,^K=0"), VMStatusSuccess);
  ASSERT_EQ(vm_->KillGlobal("K", nullptr, 0, nullptr), VMStatusSuccess);
  EXPECT_EQ(EvalText("$D(^K)"), "0");
}

TEST_F(VMVariablesTest, ArgumentChecksGiveTheirStatuses) {
  ValueBuffer out;
  const Val v = Val::Str("x");
  const Val one = Val::I32(1);
  const ORXValue* withNull[] = {one.v(), nullptr};
  const Val ref = Val::Ref();
  const ORXValue* withRef[] = {ref.v()};
  // All 64 entries are valid subscripts, so the count is the one thing wrong with the calls that
  // pass them.
  const ORXValue* subs64[64] = {};
  for (const ORXValue*& s : subs64) s = one.v();

  // The pair brackets the limit on a name's length: 31 characters are accepted here, and 32 give a
  // syntax status in the table below.
  const std::string name31(31, 'A');
  const std::string name32(32, 'A');
  EXPECT_EQ(vm_->SetLocal(name31.c_str(), 0, nullptr, v.v()), VMStatusSuccess);
  EXPECT_EQ(vm_->GetLocal(name31.c_str(), 0, nullptr, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "x");

  struct Case {
    const char* what;
    VMStatus got;
    VMStatus expected;
  };
  // The calls run in order while this array is being initialized; the loop after it merely
  // compares the saved statuses. The cases that pass the name and count checks use X or ^X, so a
  // set that slipped through would show up in the $D check at the end.
  const Case cases[] = {
      {"32 characters", vm_->GetLocal(name32.c_str(), 0, nullptr, out.v()), VMStatusSyntax},
      {"caret", vm_->GetGlobal("^X", nullptr, 0, nullptr, out.v()), VMStatusSyntax},
      {"digit first", vm_->SetLocal("1X", 0, nullptr, v.v()), VMStatusSyntax},
      {"bad namespace", vm_->SetGlobal("X", "a-b", 0, nullptr, v.v()), VMStatusSyntax},
      {"null name", vm_->KillLocal(nullptr, 0, nullptr), VMStatusInvalidArgument},
      {"null global name", vm_->DataGlobal(nullptr, nullptr, 0, nullptr, out.v()), VMStatusInvalidArgument},
      {"count 64", vm_->SetLocal("X", 64, subs64, v.v()), VMStatusCountRange},
      {"count -1", vm_->OrderLocal("X", -1, nullptr, 1, out.v()), VMStatusCountRange},
      {"global count 64", vm_->KillGlobal("X", nullptr, 64, subs64), VMStatusCountRange},
      {"null subscript", vm_->GetLocal("X", 2, withNull, out.v()), VMStatusInvalidArgument},
      {"reference subscript", vm_->DataLocal("X", 1, withRef, out.v()), VMStatusInvalidArgument},
      {"null out", vm_->GetLocal("X", 0, nullptr, nullptr), VMStatusInvalidArgument},
      {"null out increment", vm_->IncrementGlobal("X", nullptr, 0, nullptr, nullptr), VMStatusInvalidArgument},
      {"null value", vm_->SetLocal("X", 0, nullptr, nullptr), VMStatusInvalidArgument},
      {"reference value", vm_->SetGlobal("X", nullptr, 0, nullptr, withRef[0]), VMStatusInvalidArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // None of the refused calls changed anything.
  EXPECT_EQ(EvalText("$D(X)_$D(^X)"), "00");
}

TEST_F(VMVariablesTest, ErrorsOfTheLayerGiveFiveWithTheErrorKept) {
  ValueBuffer out;
  const Val empty = Val::Str("");
  const Val v = Val::Str("x");
  const ORXValue* subs[] = {empty.v()};
  // An empty global subscript on a VM without null subscripts.
  EXPECT_EQ(vm_->SetGlobal("G", nullptr, 1, subs, v.v()), VMStatusError);
  EXPECT_NE(Error().find("SUBSCRIPT"), std::string::npos) << Error();
  EXPECT_EQ(EvalText("$D(^G)"), "0");
}

TEST_F(VMVariablesTest, SetGlobalOnAReadOnlyVMGivesFive) {
  // The value has to be stored before the restart, as the read-only VM would refuse it. Restart
  // keeps the datafile, so the get at the end finds this 1 and also shows that the refused set did
  // not replace it.
  ASSERT_EQ(Exec("S ^R=1"), VMStatusSuccess);
  Restart(true);
  const Val v = Val::Str("x");
  EXPECT_EQ(vm_->SetGlobal("R", nullptr, 0, nullptr, v.v()), VMStatusError);
  EXPECT_NE(Error().find("DBREADONLY"), std::string::npos) << Error();
  ValueBuffer out;
  ASSERT_EQ(vm_->GetGlobal("R", nullptr, 0, nullptr, out.v()), VMStatusSuccess);
  EXPECT_EQ(TextOf(out.v()), "1");
}

// The routine the call tests use, stored line by line through SetGlobal and
// compiled with $VIEW.
class VMCallTest : public VMVariablesTest {
 protected:
  void SetUp() override {
    VMVariablesTest::SetUp();
    // A failed ASSERT inside Start returns from Start alone. Without this check, DefineRoutine
    // would go on to call through a vm_ that may still be null.
    if (HasFatalFailure()) return;
    const std::vector<std::string> lines = {
        "CALC ;",
        "ADD(A,B) Q A+B",
        "NOARG Q 42",
        "EMPTY() S ^OUT=\"empty\" Q",
        "P S ^OUT=\"p\" Q",
        "L S ^OUT=\"L\" Q",
        " S ^OUT=\"L1\" Q",
        " S ^OUT=\"L2\" Q",
        "U Q UNDEFVAR",
        "H() S ^OUT=\"h\" HALT",
        "CAT(X,Y) Q X_\"/\"_Y",
        "DEEP() D EMPTY Q",
    };
    // The lines go to ^ROUTINE("CALC",1) through ^ROUTINE("CALC",12), then the count 12 to
    // ^ROUTINE("CALC"), then the compile. Line order matters for calls with an offset: L+2 is the
    // second line after label L.
    DefineRoutine("CALC", lines);
  }
  // The labels leave their mark in ^OUT, which lets a test see which code ran. Any status but
  // success gives the marker text, so a missing ^OUT fails a comparison readably.
  std::string Out() {
    ValueBuffer out;
    if (vm_->GetGlobal("OUT", nullptr, 0, nullptr, out.v()) != VMStatusSuccess) return "<undefined>";
    return TextOf(out.v());
  }
};

TEST_F(VMCallTest, FunctionReturnsItsValue) {
  const Val one = Val::I32(1);
  const Val two = Val::I32(2);
  const ORXValue* args[] = {one.v(), two.v()};
  // The frame level is taken before the call so that the check after it can show that the frames
  // the call pushed are gone again.
  const uint32_t level = Level();
  ValueBuffer out;
  ASSERT_EQ(vm_->CallFunction("$$ADD^CALC", 2, args, out.v()), VMStatusSuccess) << Error();
  EXPECT_EQ(TextOf(out.v()), "3");
  EXPECT_EQ(Level(), level);

  // Strings and numbers are passed by value as they are.
  const Val a = Val::Str("a");
  const Val d = Val::Dbl(2.5);
  const ORXValue* mixed[] = {a.v(), d.v()};
  ASSERT_EQ(vm_->CallFunction("$$CAT^CALC", 2, mixed, out.v()), VMStatusSuccess) << Error();
  EXPECT_EQ(TextOf(out.v()), "a/2.5");

  // No arguments on a label without a formal list: the function runs.
  ASSERT_EQ(vm_->CallFunction("$$NOARG^CALC", 0, nullptr, out.v()), VMStatusSuccess) << Error();
  EXPECT_EQ(TextOf(out.v()), "42");
}

TEST_F(VMCallTest, CompilingWhileECodeIsSetReportsNoError) {
  // An error left standing in $ECODE must not be reported again by a later
  // run in which nothing failed, even one that compiles a routine.
  ASSERT_EQ(Exec("W 1/0"), VMStatusError);
  // This guards the premise: if the failed division had left $ECODE empty, the compile below would
  // prove nothing.
  ASSERT_NE(EvalText("$ECODE"), "");
  EXPECT_EQ(Exec("S X=$VIEW(\"ROU\",\"c\",\"CALC\")"), VMStatusSuccess) << Error();
  EXPECT_EQ(EvalText("X"), "0");
  // A routine line with a syntax error is reported by the compile; the run
  // that compiled it did not fail.
  ASSERT_EQ(Exec("S ^ROUTINE(\"BAD\",1)=\" W 1+\",^ROUTINE(\"BAD\")=1"), VMStatusSuccess) << Error();
  // Output captured earlier must not satisfy the check below, so the string is emptied right
  // before the compile that has to write the message.
  test::gOutput.clear();
  EXPECT_EQ(Exec("S Y=$VIEW(\"ROU\",\"c\",\"BAD\")"), VMStatusSuccess) << Error();
  EXPECT_NE(test::gOutput, "") << "the compile reports the bad line";
}

TEST_F(VMCallTest, ProcedureRunsAsDo) {
  const uint32_t level = Level();
  ASSERT_EQ(vm_->CallProcedure("EMPTY^CALC", 0, nullptr), VMStatusSuccess) << Error();
  EXPECT_EQ(Out(), "empty");
  // DEEP itself does EMPTY, so the call goes through a nested frame, and the level check covers
  // unwinding more than one.
  ASSERT_EQ(vm_->CallProcedure("DEEP^CALC", 0, nullptr), VMStatusSuccess) << Error();
  EXPECT_EQ(Level(), level);

  // No arguments on a label without a formal list: PARAMETER.
  EXPECT_EQ(vm_->CallProcedure("P^CALC", 0, nullptr), VMStatusError);
  EXPECT_NE(Error().find("PARAMETER"), std::string::npos) << Error();
  // P would have set ^OUT to "p"; the older "empty" shows that the call was refused before the
  // label's body ran.
  EXPECT_EQ(Out(), "empty");
  EXPECT_EQ(Level(), level);

  // An offset without arguments starts that many lines after the label.
  ASSERT_EQ(vm_->CallProcedure("L+2^CALC", 0, nullptr), VMStatusSuccess) << Error();
  EXPECT_EQ(Out(), "L2");
  const Val one = Val::I32(1);
  const ORXValue* args[] = {one.v()};
  EXPECT_EQ(vm_->CallProcedure("L+2^CALC", 1, args), VMStatusSyntax);
}

TEST_F(VMCallTest, BadEntriesAndArgumentsGiveTheirStatuses) {
  ValueBuffer out;
  const Val one = Val::I32(1);
  const ORXValue* withNull[] = {one.v(), nullptr};
  const Val ref = Val::Ref();
  const ORXValue* withRef[] = {ref.v()};
  const ORXValue* args64[64] = {};
  for (const ORXValue*& a : args64) a = one.v();

  struct Case {
    const char* what;
    VMStatus got;
    VMStatus expected;
  };
  // The calls run in the order of the table. The missing routine has to stay last, because the
  // NOROUTINE check after the loop reads the error that the latest failure left. A null entry
  // counts as bad syntax here, whereas a null variable name gives an invalid argument.
  const Case cases[] = {
      {"no dollars", vm_->CallFunction("ADD^CALC", 0, nullptr, out.v()), VMStatusSyntax},
      {"one dollar", vm_->CallFunction("$ADD^CALC", 0, nullptr, out.v()), VMStatusSyntax},
      {"two characters", vm_->CallFunction("$$", 0, nullptr, out.v()), VMStatusSyntax},
      {"offset", vm_->CallFunction("$$ADD+1^CALC", 0, nullptr, out.v()), VMStatusSyntax},
      {"null entry", vm_->CallFunction(nullptr, 0, nullptr, out.v()), VMStatusSyntax},
      {"null procedure", vm_->CallProcedure(nullptr, 0, nullptr), VMStatusSyntax},
      {"not an entry", vm_->CallProcedure("+^CALC", 0, nullptr), VMStatusSyntax},
      {"count 64", vm_->CallFunction("$$ADD^CALC", 64, args64, out.v()), VMStatusCountRange},
      {"count -1", vm_->CallProcedure("EMPTY^CALC", -1, nullptr), VMStatusCountRange},
      {"null argument", vm_->CallFunction("$$ADD^CALC", 2, withNull, out.v()), VMStatusInvalidArgument},
      {"reference argument", vm_->CallProcedure("EMPTY^CALC", 1, withRef), VMStatusInvalidArgument},
      {"no routine", vm_->CallProcedure("A^NOSUCH", 0, nullptr), VMStatusError},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_NE(Error().find("NOROUTINE"), std::string::npos) << Error();
}

TEST_F(VMCallTest, ErrorsAndHaltInsideTheCall) {
  const uint32_t level = Level();
  ValueBuffer out;
  // The label quits with a local that has no value. This gets the undefined status rather than the
  // general error, yet an error text is still there to read, and the frame has to be unwound as
  // after a normal return.
  EXPECT_EQ(vm_->CallFunction("$$U^CALC", 0, nullptr, out.v()), VMStatusUndefined);
  EXPECT_EQ(TextOf(out.v()), "");
  EXPECT_NE(Error().find("UNDEFINED"), std::string::npos) << Error();
  EXPECT_EQ(Level(), level);

  // HALT inside a called procedure ends the call with its own status.
  EXPECT_EQ(vm_->CallProcedure("H^CALC", 0, nullptr), VMStatusHalt);
  // H sets ^OUT before it halts, so "h" proves that the label ran up to the HALT. Reading it also
  // shows that the VM still answers calls afterwards.
  EXPECT_EQ(Out(), "h");
}

TEST_F(VMCallTest, HaltInsideAFunctionLeavesOutUntouched) {
  ValueBuffer out;
  // HALT ends the function before any QUIT could supply a value. The pattern, unlike the zeros of
  // a new buffer, would reveal even an empty result written there.
  std::memset(out.bytes, 0x5A, 8);
  EXPECT_EQ(vm_->CallFunction("$$H^CALC", 0, nullptr, out.v()), VMStatusHalt);
  EXPECT_EQ(out.bytes[0], 0x5A);
  EXPECT_EQ(out.bytes[7], 0x5A);
}

}  // namespace
}  // namespace orx
