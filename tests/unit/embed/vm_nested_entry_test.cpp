// vm_nested_entry_test.cpp - runs of M code that end in an unusual way: an
// Eval whose error the trap of its own level clears (the run leaves no
// value), and entries called from inside a host callback whose code fails
// (only the nested run's frames unwind; the outer line, its FOR loops and
// its running trap go on as they were).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/rt_stack.h"
#include "orvexlet.h"
#include "vm_test_support.h"

namespace orx {
namespace {

using test::gOutput;
using test::TextOf;
using test::Val;
using test::ValueBuffer;

// While set, every write of the VM (not those of the nested call itself)
// makes this call into the VM and keeps its status.
using NestedCall = std::function<VMStatus(VMInterface*)>;
NestedCall gNested;
std::vector<VMStatus> gNestedStatuses;
bool gInNested = false;
// After this many nested calls the hook stops calling (a guard against a
// run that would otherwise never end).
size_t gNestedLimit = 100;

DeviceStatus NestingWrite(VMInterface* vm, const ORXValue* value) {
  test::CaptureWrite(vm, value);
  if (gNested && !gInNested && gNestedStatuses.size() < gNestedLimit) {
    gInNested = true;
    gNestedStatuses.push_back(gNested(vm));
    gInNested = false;
  }
  return DeviceStatusDone;
}

NestedCall NestedExecute(const std::string& line) {
  return [line](VMInterface* vm) {
    const Val v = Val::Str(line);
    return vm->Execute(v.v());
  };
}

NestedCall NestedEval(const std::string& expr) {
  return [expr](VMInterface* vm) {
    const Val v = Val::Str(expr);
    ValueBuffer out;
    return vm->Eval(v.v(), out.v());
  };
}

NestedCall NestedProcedure(const std::string& entry) {
  return [entry](VMInterface* vm) { return vm->CallProcedure(entry.c_str(), 0, nullptr); };
}

class VMNestedEntryTest : public test::VMTest {
 protected:
  VMNestedEntryTest() : VMTest("nested.dat", &NestingWrite) {}
  void TearDown() override {
    gNested = nullptr;
    gNestedStatuses.clear();
    gInNested = false;
    gNestedLimit = 100;
    VMTest::TearDown();
  }

  // A buffer holding a string the entries never produce, so that a value
  // left over from anywhere shows.
  static void Prefill(ValueBuffer& b, const std::string& marker) {
    const Val m = Val::Str(marker);
    std::memcpy(b.bytes, m.v(), 2 + marker.size());
  }
};

// ---------------------------------------------------------------------------
// A trap at the run's own level that clears $ECODE leaves no value.

struct NoValueCase {
  const char* trap;    // $ETRAP, set at level 0 before the call
  const char* expr;    // the expression evaluated
  VMStatus status;     // what Eval returns
  const char* result;  // the text in out afterwards
  bool cleared;        // $ECODE is empty afterwards (the trap cleared it)
};

TEST_F(VMNestedEntryTest, EvalWhoseTrapClearsTheErrorGivesNoValue) {
  const NoValueCase cases[] = {
      // The trap clears the error: the run ends without a value.
      {"S $ECODE=\"\"", "1/0", VMStatusUndefined, "", true},
      {"S $ECODE=\"\"", "NOPE+1", VMStatusUndefined, "", true},
      {"S T=$G(T)+1,$ECODE=\"\" Q", "\"a\"_$$^NOSUCH", VMStatusUndefined, "", true},
      // A trap that pushes values of its own before clearing the error
      // leaves them in the words above the run's depth: still no value.
      {"S T=\"trap text\"_\"!\",U=T,$ECODE=\"\"", "2*NOPE", VMStatusUndefined, "", true},
      // The error still stands: its own status.
      {"S T=1", "1/0", VMStatusError, "", false},
      {"S T=1", "NOPE", VMStatusUndefined, "", false},
      // No trap: the error's own status, out emptied.
      {"", "1/0", VMStatusError, "", false},
      {"", "NOPE", VMStatusUndefined, "", false},
      // Nothing fails: the trap plays no part.
      {"S $ECODE=\"\"", "6*7", VMStatusSuccess, "42", true},
  };
  for (const NoValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.trap) + " / " + c.expr);
    const Val trap = Val::Str(c.trap);
    ASSERT_EQ(vm_->SetLocal("TRAP", 0, nullptr, trap.v()), VMStatusSuccess);
    ASSERT_EQ(Exec("S $ECODE=\"\",$ETRAP=TRAP"), VMStatusSuccess) << Error();
    const uint64_t depth = OperandStackDepth();
    ValueBuffer out;
    Prefill(out, "MARKER");
    const Val expr = Val::Str(c.expr);
    EXPECT_EQ(vm_->Eval(expr.v(), out.v()), c.status) << Error();
    EXPECT_EQ(TextOf(out.v()), c.result);
    EXPECT_EQ(EvalText("$ECODE").empty(), c.cleared) << EvalText("$ECODE");
    EXPECT_EQ(Level(), 0u);
    EXPECT_EQ(OperandStackDepth(), depth);
    // The job goes on as before.
    EXPECT_EQ(EvalText("3+4"), "7");
  }
}

TEST_F(VMNestedEntryTest, CallFunctionWhoseTrapClearsTheErrorGivesNoValue) {
  // The label does not exist: the error is raised at the run's own level,
  // where the trap clears it, so the call hands back no value.
  ASSERT_NO_FATAL_FAILURE(DefineRoutine("NV", {"NV ;", "F() Q 5"}));
  ASSERT_EQ(Exec("S $ETRAP=\"S $ECODE=\"\"\"\"\""), VMStatusSuccess) << Error();
  ValueBuffer out;
  Prefill(out, "MARKER");
  EXPECT_EQ(vm_->CallFunction("$$NOSUCH^NV", 0, nullptr, out.v()), VMStatusUndefined) << Error();
  EXPECT_EQ(TextOf(out.v()), "");
  EXPECT_EQ(Level(), 0u);
  Prefill(out, "MARKER");
  EXPECT_EQ(vm_->CallFunction("$$F^NV", 0, nullptr, out.v()), VMStatusSuccess) << Error();
  EXPECT_EQ(TextOf(out.v()), "5");
}

// ---------------------------------------------------------------------------
// A failing call from a host callback unwinds only its own run.

struct NestedFailureCase {
  const char* name;
  NestedCall call;
  VMStatus status;  // what the callback gets, every time
};

TEST_F(VMNestedEntryTest, FailingNestedCallLeavesTheOuterForLoopRunning) {
  const NestedFailureCase cases[] = {
      {"Execute divide", NestedExecute("S Y=1/0"), VMStatusError},
      {"Execute undefined", NestedExecute("S Y=NOPE"), VMStatusUndefined},
      {"Execute syntax", NestedExecute("S Y="), VMStatusSyntax},
      {"Execute deeper", NestedExecute("X \"F J=1:1:3 S Y=1/J/0\""), VMStatusError},
      {"Execute missing routine", NestedExecute("D ^NOSUCH"), VMStatusError},
      {"Eval", NestedEval("1/0"), VMStatusError},
      {"CallProcedure", NestedProcedure("NOSUCH^NOSUCH"), VMStatusError},
  };
  for (const NestedFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec("S $ECODE=\"\""), VMStatusSuccess);
    gOutput.clear();
    gNestedStatuses.clear();
    gNested = c.call;
    // The nested error stays in $ECODE, so the outer call reports it too.
    EXPECT_EQ(Exec("F I=1:1:5 W I S N=I"), c.status) << Error();
    gNested = nullptr;
    EXPECT_EQ(gOutput, "12345");
    EXPECT_EQ(gNestedStatuses, std::vector<VMStatus>(5, c.status));
    EXPECT_EQ(EvalText("N"), "5");
    EXPECT_EQ(Level(), 0u);
  }
}

TEST_F(VMNestedEntryTest, FailingNestedCallLeavesNestedLoopsOfARoutineRunning) {
  ASSERT_NO_FATAL_FAILURE(DefineRoutine("LP", {
                                                  "LP ;",
                                                  "RUN S ^DONE=0",
                                                  " F I=1:1:3 F J=1:2:3 W I*10+J",
                                                  " S ^DONE=1",
                                                  " Q",
                                              }));
  gNested = NestedExecute("S Y=NOPE");
  EXPECT_EQ(Exec("D RUN^LP"), VMStatusUndefined) << Error();
  gNested = nullptr;
  EXPECT_EQ(gOutput, "111321233133");
  EXPECT_EQ(gNestedStatuses, std::vector<VMStatus>(6, VMStatusUndefined));
  EXPECT_EQ(EvalText("^DONE"), "1") << "the line after the loops did not run";
  EXPECT_EQ(Level(), 0u);
}

TEST_F(VMNestedEntryTest, FailingNestedCallUnderAnOuterTrapLeavesTheLoopRunning) {
  // With a trap visible the nested failure runs it, yet only inside the
  // nested run; the outer loop runs all its iterations.
  ASSERT_EQ(Exec("S ^T=0"), VMStatusSuccess);
  gNested = NestedExecute("S Y=1/0");
  EXPECT_EQ(Exec("N $ET S $ET=\"S ^T=^T+1\" F I=1:1:5 W I"), VMStatusError) << Error();
  gNested = nullptr;
  EXPECT_EQ(gOutput, "12345");
  EXPECT_EQ(gNestedStatuses, std::vector<VMStatus>(5, VMStatusError));
  EXPECT_GE(std::stoi(EvalText("^T")), 5) << "the trap did not run for every failure";
  EXPECT_EQ(Level(), 0u);
}

TEST_F(VMNestedEntryTest, FailingNestedCallLeavesTheOuterTrapRunning) {
  // The outer trap code writes (the callback's nested call fails) and then
  // fails itself: an error inside running trap code leaves the level, so
  // the trap does not start again, nested call or not. (The nested line
  // hides the trap, so that only the outer one runs.)
  ASSERT_EQ(Exec("S ^N=0"), VMStatusSuccess);
  gNestedLimit = 20;
  gNested = NestedExecute("N $ET S $ET=\"\",Y=1/0");
  EXPECT_EQ(Exec("N $ET S $ET=\"S ^N=^N+1 W \"\"T\"\" S Z=1/0\" W 1/0"), VMStatusError) << Error();
  gNested = nullptr;
  EXPECT_EQ(gNestedStatuses, std::vector<VMStatus>(1, VMStatusError));
  EXPECT_EQ(gOutput, "T");
  EXPECT_EQ(EvalText("^N"), "1");
  EXPECT_EQ(Level(), 0u);
}

}  // namespace
}  // namespace orx
