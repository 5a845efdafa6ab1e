// A value test with a job record, so that a raise also sets $ECODE and a
// test can check the M code of an error besides its Z number and place.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_storage.h"
#include "core/value_test_support.h"
#include "interp/orx_frame.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {

class MErrorJobTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    CreateJobRecord();
    InitJobStorage();
    ClearECode();
  }
  void TearDown() override {
    ClearECode();
    PopFrame();  // the bottom frame's records and code text
    ReleaseJobRecord();
    ValueTest::TearDown();
  }

  // f must raise M error mCode with Z error code at placeText and leave the
  // string stack as it found it.
  ::testing::AssertionResult RaisesM(const std::function<void()>& f, int mCode, ZErrorCode code,
                                     const char* placeText) {
    return RaisesWithECode(f, code, placeText, ",M" + std::to_string(mCode) + ",");
  }

  // The same for any error: f must raise code at placeText, set $ECODE to
  // ecode and leave the string stack as it found it.
  ::testing::AssertionResult RaisesWithECode(const std::function<void()>& f, ZErrorCode code,
                                             const char* placeText, const std::string& ecode) {
    ClearECode();
    const StringStackMark before = MarkStringStack();
    ::testing::AssertionResult raised = RaisesAt(f, code, placeText);
    const StringStackMark after = MarkStringStack();
    RestoreStringStack(before);
    if (!raised) return raised;
    if (after != before) return ::testing::AssertionFailure() << "the string stack moved by " << (after - before);
    const std::string got = TextOf(GetECode());
    ClearECode();
    if (got != ecode) return ::testing::AssertionFailure() << "$ECODE is " << got << ", wanted " << ecode;
    return ::testing::AssertionSuccess();
  }
};

}  // namespace orx::test
