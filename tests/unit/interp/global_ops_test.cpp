// Globals through compiled M lines over a journaled datafile: SET, GET,
// KILL, $DATA, $ORDER, $QUERY, $INCREMENT and the naked indicator.
#include <gtest/gtest.h>

#include "global_run_test_support.h"

namespace orx {
namespace {

class GlobalOpsTest : public test::GlobalRunTest {};

TEST_F(GlobalOpsTest, KillOfAGlobalThatDoesNotExistRuns) {
  const uint64_t errors = GetErrorState().count;
  Run("K ^X");
  EXPECT_EQ(GetErrorState().count, errors);
}

}  // namespace
}  // namespace orx
