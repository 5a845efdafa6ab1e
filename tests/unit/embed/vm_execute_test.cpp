// vm_execute_test.cpp - Execute, Eval, GetError and SetTest through the
// interface table of a VM created on a fresh datafile: output through the
// host's write callback, statuses and error texts, HALT, the job put back
// after an error, traps at the entry level and Ctrl-Break from another
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_stack.h"
#include "interp/orx_frame.h"
#include "core/rt_dev_con.h"
#include "embed/orx_vm_interface.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"
#include "vm_test_support.h"

namespace orx {
namespace {

using test::gOutput;
using test::TextOf;
using test::Val;
using test::ValueBuffer;

// When set, every write also evaluates this expression re-entrantly and
// appends "[status:text]" to the output.
const char* gNestedEval = nullptr;
// When set, every write calls SetTest(0) and appends "{previous}".
bool gSetTestInWrite = false;

// The write callback of these tests: the shared capture, then the hooks.
DeviceStatus HookedWrite(VMInterface* vm, const ORXValue* value) {
  test::CaptureWrite(vm, value);
  if (gSetTestInWrite) gOutput += "{" + std::to_string(vm->SetTest(0)) + "}";
  if (gNestedEval != nullptr) {
    const Val image = Val::Str(gNestedEval);
    ValueBuffer out;
    const VMStatus st = vm->Eval(image.v(), out.v());
    gOutput += "[" + std::to_string(st) + ":" + TextOf(out.v()) + "]";
  }
  return DeviceStatusDone;
}

class VMExecuteTest : public test::VMTest {
 protected:
  VMExecuteTest() : VMTest("exec.dat", &HookedWrite) {}
  void TearDown() override {
    gNestedEval = nullptr;
    gSetTestInWrite = false;
    CtrlBreakVM(0);
    VMTest::TearDown();
  }
};

TEST_F(VMExecuteTest, TableHoldsTheEntriesAndTheDataSlots) {
  EXPECT_EQ(vm_, GetVMInterfaceTable());
  EXPECT_NE(vm_->Execute, nullptr);
  EXPECT_NE(vm_->Eval, nullptr);
  EXPECT_NE(vm_->GetError, nullptr);
  EXPECT_NE(vm_->SetTest, nullptr);
  EXPECT_STREQ(vm_->VersionText, "1.32 64");
  EXPECT_EQ(vm_->OperandStack, static_cast<void*>(&gOperandStack));
  EXPECT_NE(vm_->LabelTable, nullptr);
}

TEST_F(VMExecuteTest, WriteGoesToTheHostDevice) {
  EXPECT_EQ(Exec("W 1+1"), VMStatusSuccess);
  EXPECT_EQ(gOutput, "2");
}

TEST_F(VMExecuteTest, GlobalSetThenEval) {
  ASSERT_EQ(Exec("S ^X=1,Y=\"ab\""), VMStatusSuccess);
  std::string out;
  EXPECT_EQ(EvalText("^X", &out), VMStatusSuccess);
  EXPECT_EQ(out, "1");
  EXPECT_EQ(EvalText("Y_^X", &out), VMStatusSuccess);
  EXPECT_EQ(out, "ab1");
}

TEST_F(VMExecuteTest, EvalResults) {
  struct Case {
    const char* expr;
    VMStatus status;
    const char* text;
  } cases[] = {
      {"1+2", VMStatusSuccess, "3"},
      {"1 2", VMStatusSuccess, "1"},
      {"\"a\"_\"b\"", VMStatusSuccess, "ab"},
      {"UNDEF", VMStatusUndefined, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(EvalText(c.expr, &out), c.status) << c.expr;
    EXPECT_EQ(out, c.text) << c.expr;
    EXPECT_EQ(Level(), 0u) << c.expr;
  }
}

TEST_F(VMExecuteTest, EvalOfANumberIsKeptAsANumber) {
  std::vector<uint8_t> image = {3, 0, '1', '+', '2'};
  ValueBuffer out;
  ASSERT_EQ(vm_->Eval(reinterpret_cast<const ORXValue*>(image.data()), out.v()), VMStatusSuccess);
  EXPECT_TRUE(IsInt32(out.v()));
  EXPECT_EQ(Int32Of(out.v()), 3);
}

TEST_F(VMExecuteTest, EvalOfTheLongestStringWritesTheWholeImage) {
  ASSERT_EQ(Exec("S X=\"\" F I=1:1:32767 S X=X_\" \""), VMStatusSuccess) << Error();
  const Val image = Val::Str("X");
  ValueBuffer out;
  std::memset(out.bytes, 'Z', sizeof(out.bytes));
  ASSERT_EQ(vm_->Eval(image.v(), out.v()), VMStatusSuccess) << Error();
  EXPECT_EQ(StringLength(out.v()), 32767);
  EXPECT_EQ(out.bytes[32768], ' ');
  EXPECT_EQ(out.bytes[32769], 'Z') << "written past the image";
}

TEST_F(VMExecuteTest, EvalSyntaxLeavesOutAlone) {
  std::vector<uint8_t> image = {2, 0, '1', '+'};
  ValueBuffer out;
  std::memcpy(out.bytes, "\x01\x00Q", 3);
  EXPECT_EQ(vm_->Eval(reinterpret_cast<const ORXValue*>(image.data()), out.v()), VMStatusSyntax);
  EXPECT_EQ(TextOf(out.v()), "Q");
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Syntax));
  EXPECT_STREQ(GetErrorState().place, "rt_zdll*850");
}

TEST_F(VMExecuteTest, NullArguments) {
  ValueBuffer out;
  EXPECT_EQ(vm_->Execute(nullptr), VMStatusInvalidArgument);
  std::memcpy(out.bytes, "\x01\x00Q", 3);
  EXPECT_EQ(vm_->Eval(nullptr, out.v()), VMStatusInvalidArgument);
  EXPECT_EQ(TextOf(out.v()), "");
  std::vector<uint8_t> image = {1, 0, '1'};
  EXPECT_EQ(vm_->Eval(reinterpret_cast<const ORXValue*>(image.data()), nullptr),
            VMStatusInvalidArgument);
}

TEST_F(VMExecuteTest, NumberLineRunsItsText) {
  // A number is run as its text: "12" is not a command.
  uint8_t image[6];
  WriteInt32Image(image, 12);
  EXPECT_EQ(vm_->Execute(AsValue(image)), VMStatusSyntax);
}

TEST_F(VMExecuteTest, ErrorStatusesAndTexts) {
  struct Case {
    const char* line;
    VMStatus status;
    const char* errorName;
  } cases[] = {
      {"W UNDEFVAR", VMStatusUndefined, "<UNDEFINED>"},
      {"S X=", VMStatusSyntax, "<SYNTAX>"},
      {"S X=1/0", VMStatusError, "<DIVIDE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exec(c.line), c.status) << c.line;
    EXPECT_EQ(Error().rfind(c.errorName, 0), 0u) << c.line << ": " << Error();
    std::string z;
    EXPECT_EQ(EvalText("$ZERROR", &z), VMStatusSuccess);
    EXPECT_EQ(z, Error());
    EXPECT_EQ(Level(), 0u) << c.line;
    ASSERT_EQ(Exec("S $ECODE=\"\""), VMStatusSuccess);
  }
  EXPECT_EQ(Exec("W UNDEFVAR"), VMStatusUndefined);
  EXPECT_NE(Error().find("UNDEFVAR"), std::string::npos) << Error();
}

TEST_F(VMExecuteTest, NestedFramesArePoppedAfterAnError) {
  const StringStackMark top = MarkStringStack();
  EXPECT_EQ(Exec("X \"X \"\"W NOPE\"\"\""), VMStatusUndefined);
  EXPECT_EQ(MarkStringStack(), top);
  EXPECT_EQ(Level(), 0u);
  EXPECT_EQ(OperandStackDepth(), 0u);
  ASSERT_EQ(Exec("S $ECODE=\"\""), VMStatusSuccess);
  // The job goes on normally afterwards.
  EXPECT_EQ(Exec("W 3*3"), VMStatusSuccess);
  EXPECT_EQ(gOutput, "9");
}

TEST_F(VMExecuteTest, HaltReturnsItsStatus) {
  EXPECT_EQ(Exec("W 1 H  W 2"), VMStatusHalt);
  EXPECT_EQ(gOutput, "1");
}

TEST_F(VMExecuteTest, TheNextVmStartsWithNoOperandsLeftByAHalt) {
  // HALT skips the pops (the job is about to be freed), so the operands of
  // the halted run stay until the VM goes.
  EXPECT_EQ(Exec("W 1 H  W 2"), VMStatusHalt);
  Restart(false);
  EXPECT_EQ(OperandStackDepth(), 0u);
  EXPECT_EQ(Exec("W 3"), VMStatusSuccess);
  EXPECT_EQ(OperandStackDepth(), 0u);
}

TEST_F(VMExecuteTest, TrapAtEntryLevel) {
  // A trap that leaves $ECODE set still reports the error; one that clears
  // it reports success.
  EXPECT_EQ(Exec("S $ETRAP=\"S T=1\" X \"S Z=1/0\""), VMStatusError);
  std::string t;
  EXPECT_EQ(EvalText("T", &t), VMStatusSuccess);
  EXPECT_EQ(t, "1") << "the trap code did not run";
  EXPECT_EQ(Error().rfind("<DIVIDE", 0), 0u) << Error();
  ASSERT_EQ(Exec("S $ECODE=\"\""), VMStatusSuccess);
  EXPECT_EQ(Exec("S $ETRAP=\"S $ECODE=\"\"\"\"\" X \"W NOPE\""), VMStatusSuccess);
  EXPECT_EQ(Level(), 0u);
}

TEST_F(VMExecuteTest, EvalFromACallbackLeavesTheOuterRunAlone) {
  ASSERT_EQ(Exec("S A=7"), VMStatusSuccess);
  gNestedEval = "A*2";
  EXPECT_EQ(Exec("X \"W 1,2 S B=A+1\" W 3"), VMStatusSuccess);
  // A failing nested Eval does not stop the outer line, but the error it
  // left in $ECODE is reported by the outer call too.
  gNestedEval = "NOPE";
  EXPECT_EQ(Exec("W 4 S C=1"), VMStatusUndefined);
  gNestedEval = nullptr;
  ASSERT_EQ(Exec("S $ECODE=\"\""), VMStatusSuccess);
  EXPECT_EQ(gOutput, "1[0:14]2[0:14]3[0:14]4[4:]");
  std::string out;
  EXPECT_EQ(EvalText("B_C", &out), VMStatusSuccess);
  EXPECT_EQ(out, "81");
  EXPECT_EQ(Level(), 0u);
}

TEST_F(VMExecuteTest, SetTestReadsAndWritesTheLowestHolder) {
  EXPECT_EQ(vm_->SetTest(1), 0);
  EXPECT_EQ(vm_->SetTest(0), 1);
  EXPECT_EQ(vm_->SetTest(0), 0);
  std::string out;
  ASSERT_EQ(vm_->SetTest(1), 0);
  EXPECT_EQ(EvalText("$TEST", &out), VMStatusSuccess);
  EXPECT_EQ(out, "1");
}

TEST_F(VMExecuteTest, SetTestWritesTheNearestLevelThatHoldsATest) {
  JobRecord* job = CurrentJobRecord();
  ASSERT_NE(job, nullptr);
  job->frames[0].testState = 0;
  ASSERT_NE(PushFrame(), nullptr);
  JobFrame* holder = &CurrentFrame(*job);
  holder->testState = 2;
  ASSERT_NE(PushFrame(), nullptr);
  CurrentFrame(*job).testState = 0;
  EXPECT_EQ(vm_->SetTest(0), 1);
  const uint32_t holderState = holder->testState;
  const uint32_t topState = CurrentFrame(*job).testState;
  const uint32_t bottomState = job->frames[0].testState;
  EXPECT_EQ(holderState, 1u);
  EXPECT_EQ(topState, 0u);
  EXPECT_EQ(bottomState, 0u);
  PopFrame();
  PopFrame();
}

TEST_F(VMExecuteTest, SetTestFromACallbackIsSeenByTheRunningCode) {
  ASSERT_EQ(vm_->SetTest(1), 0);
  gSetTestInWrite = true;
  // The callback's SetTest reads the $TEST that IF set and clears it; the
  // line goes on with the cleared value.
  EXPECT_EQ(Exec("X \"I 1 W 1 W $T\""), VMStatusSuccess);
  gSetTestInWrite = false;
  EXPECT_EQ(gOutput, "1{1}0{0}");
}

TEST_F(VMExecuteTest, BreakPendingOnEntryRefusesTheCall) {
  CtrlBreakVM(1);
  EXPECT_EQ(Exec("S ^B=1"), VMStatusError);
  EXPECT_EQ(BreakFlagValue(), 0u);
  std::string out;
  EXPECT_EQ(EvalText("$D(^B)", &out), VMStatusSuccess);
  EXPECT_EQ(out, "0");
}

TEST_F(VMExecuteTest, CtrlBreakFromAnotherThreadInterruptsALoop) {
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CtrlBreakVM(1);
  });
  const VMStatus st = Exec("F  S I=$G(I)+1");
  breaker.join();
  EXPECT_EQ(st, VMStatusError);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Interrupt));
  EXPECT_EQ(Level(), 0u);
}

TEST_F(VMExecuteTest, EverySlotHoldsAnEntry) {
  const void* const* slots = reinterpret_cast<const void* const*>(vm_);
  for (int slot = 0; slot < 28; ++slot) EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
}

TEST_F(VMExecuteTest, ValueConversions) {
  struct Case {
    std::string text;
    double d;
    int32_t i32;
    int64_t i64;
  } const cases[] = {
      {"12abc", 12, 12, 12},          {"-3.75", -3.75, -3, -3},
      {"", 0, 0, 0},                  {"x", 0, 0, 0},
      {"1E10", 1e10, 2147483647, 10000000000LL},
      {"-1E20", -1e20, -2147483647 - 1, INT64_MIN},
  };
  for (const Case& c : cases) {
    const Val image = Val::Str(c.text);
    const ORXValue* v = image.v();
    EXPECT_EQ(vm_->ValueToDouble(v), c.d) << c.text;
    EXPECT_EQ(vm_->ValueToInt32(v), c.i32) << c.text;
    EXPECT_EQ(vm_->ValueToInt64(v), c.i64) << c.text;
  }
  EXPECT_EQ(vm_->ValueToDouble(nullptr), 0.0);
  EXPECT_EQ(vm_->ValueToInt32(nullptr), 0);
  EXPECT_EQ(vm_->ValueToInt64(nullptr), 0);

  // Typed images stay typed; their text is the canonic number.
  ValueBuffer b;
  static ORXString text;
  vm_->DoubleToValue(3.0, b.v());
  EXPECT_EQ(Head(b.v()), kHeadDouble) << "no canonicalisation";
  vm_->ValueToString(b.v(), &text);
  EXPECT_EQ(std::string(text.Data, text.Length), "3");
  vm_->Int32ToValue(-7, b.v());
  EXPECT_EQ(Head(b.v()), kHeadInt32);
  EXPECT_EQ(vm_->ValueToInt32(b.v()), -7);
  vm_->Int64ToValue(INT64_MAX, b.v());
  EXPECT_EQ(Head(b.v()), kHeadInt64);
  vm_->ValueToString(b.v(), &text);
  EXPECT_EQ(std::string(text.Data, text.Length), "9223372036854775807");
  vm_->DoubleToValue(0.5, b.v());
  vm_->ValueToString(b.v(), &text);
  EXPECT_EQ(std::string(text.Data, text.Length), ".5");
  // A null value gives the empty text; a null output is left alone.
  vm_->ValueToString(nullptr, &text);
  EXPECT_EQ(text.Length, 0);
  vm_->ValueToString(b.v(), nullptr);
  vm_->Int32ToValue(1, nullptr);
}

}  // namespace
}  // namespace orx
