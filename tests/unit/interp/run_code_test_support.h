// run_code_test_support.h - the harness of the interpreter tests: compiles a
// direct-mode line (or an expression) with the compiler, runs it with
// RunCode, and reads variables back through the reference dispatchers.
// Header only; include it by its relative path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../core/value_test_support.h"
#include "compiler/rt_compile.h"
#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_national.h"
#include "core/rt_stack.h"
#include "core/orx_zerror.h"
#include "interp/orx_frame.h"
#include "interp/orx_interp.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {

// Base is the fixture that builds what the runs need underneath (ValueTest:
// the string stack alone; a database fixture for the global tests).
template <class Base>
class RunCodeFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    job_ = CreateJobRecord();
    ASSERT_NE(InitJobStorage(), nullptr);
    job_->nullSubscripts = 0;
    ResetOperandStack(0);
    context_ = std::make_unique<CompileContext>();
    code_ = std::make_unique<CodeFrame>();
    // $ECODE outlives the job record: each test starts without one.
    ClearECode();
    ResetErrorTexts();
  }
  void TearDown() override {
    while (job_ != nullptr && job_->frameLevel > 0) PopFrame();
    ClearECode();
    ReleaseJobRecord();
    ResetOperandStack(0);
    InstallBuiltinNationalTables();
    Base::TearDown();
  }

  // Compiles one line of commands in direct mode and runs it as a command
  // run on an empty tape. Errors propagate as they leave RunCode.
  void Run(const std::string& line) {
    StringStackGuard guard;
    InitCompileContext(*context_);
    CompileCommandLine(*context_, Str(line));
    Start(kRunCommands);
  }

  // Compiles one expression and runs it as a value run; the result as text
  // (strings as they are, numbers canonic).
  std::string Eval(const std::string& expression) {
    StringStackGuard guard;
    InitCompileContext(*context_);
    const ORXValue* text = Str(expression);
    const int64_t consumed = CompileExpression(*context_, text);
    EXPECT_EQ(consumed, static_cast<int64_t>(expression.size())) << "not one expression: " << expression;
    const uint64_t depth = OperandStackDepth();
    Start(kRunValue);
    const ORXValue* result = OperandWordAt(depth);
    if (result == nullptr) return "<null>";
    return TextOf(result);
  }

  // Runs raw byte code (the tape is emptied first) as a command run, or in
  // the mode given.
  void RunBytes(const std::vector<uint8_t>& bytes, int32_t mode = kRunCommands) {
    InitCompileContext(*context_);
    for (uint8_t b : bytes) EmitByte(context_->lineTape, b);
    Start(mode);
  }

  // The value of a variable named by its text, or "<undefined>".
  std::string Var(const std::string& name) {
    StringStackGuard guard;
    ORXValue* ref = ParseNameText(Str(name));
    const ORXValue* v = RefGet(ref, nullptr, 1);
    return v == nullptr ? "<undefined>" : TextOf(v);
  }
  // $DATA of a variable named by its text.
  int32_t DataOf(const std::string& name) {
    StringStackGuard guard;
    ORXValue* ref = ParseNameText(Str(name));
    return ValueToInt32(RefData(ref, nullptr, nullptr));
  }

  // Runs the line and tells how it ended: "ok", "returned <code>" (the run
  // returned with an error recorded: an error below the run's level that
  // no trap cleared) or "threw <code>".
  std::string Outcome(const std::string& line) {
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
      return "threw " + std::to_string(GetErrorState().code);
    }
    if (GetErrorState().count == before) return "ok";
    return "returned " + std::to_string(GetErrorState().code);
  }

  // $ZERROR as text.
  std::string ZError() {
    StringStackGuard guard;
    return TextOf(GetZError());
  }

  // Runs the line and checks that it raised the error at the place.
  ::testing::AssertionResult RunRaises(const std::string& line, ZErrorCode code, const char* placeText) {
    return RaisesAt([&] { Run(line); }, code, placeText);
  }

  JobRecord* job_ = nullptr;
  std::unique_ptr<CompileContext> context_;
  std::unique_ptr<CodeFrame> code_;

 private:
  void Start(int32_t mode) {
    code_->context = context_.get();
    code_->tape.position = 0;
    code_->tape.length = 0;
    RunCode(*code_, mode);
  }
};

using RunCodeTest = RunCodeFixture<ValueTest>;

}  // namespace orx::test
