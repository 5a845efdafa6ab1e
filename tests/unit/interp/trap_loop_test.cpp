// trap_loop_test.cpp - traps that clear $ECODE and fail again, traps that
// hand over by GOTO, breaks taken while a trap loops, and lines cut short
// inside an indirection: in a FOR body (the loop runs on a tape of the same
// length) and in trap code (the trap's line ends there). Every run that
// could loop is watched by a deadline, so a regression fails instead of
// hanging the test program.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_dev_con.h"
#include "global_run_test_support.h"
#include "interruptible_thread_test_support.h"
#include "routine_test_support.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Ends the test program with a message when the scope it guards has not
// ended within the limit.
class Deadline {
 public:
  explicit Deadline(std::string what, seconds limit = seconds(30))
      : what_(std::move(what)), watcher_([this, limit] { Watch(limit); }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  void Watch(seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "FAILED: \"%s\" did not end within %lld s\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;  // last: it starts once the members above exist
};

class TrapLoopTest : public GlobalRunTest {
 protected:
  void SetUp() override {
    GlobalRunTest::SetUp();
    if (HasFatalFailure()) return;
    // This thread is the job's: a pending break is taken here. The thread
    // context is the one the database fixture made.
    thread_.emplace();
    SetBreakFlag(0);
    ResetTraps();
  }
  void TearDown() override {
    thread_.reset();
    GlobalRunTest::TearDown();
  }

  // No variables, no error, no $ETRAP at the run's level and the
  // trap-changed flag clear: every case starts alike.
  void ResetTraps() {
    ClearECode();
    FreeHeapText(job_->frames[0].eTrap);
    Run("K ");
    gTrapChangedFlag = 0;
  }

  void Store(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(StoreRoutine(name, lines), 0) << "routine " << name << " did not compile";
  }

  // Outcome of the line, which must end within the deadline.
  std::string Ended(const std::string& line) {
    Deadline deadline(line);
    return Outcome(line);
  }

  // Outcome of the line with a break requested while it runs.
  std::string EndedWithBreak(const std::string& line) {
    std::thread breaker([] {
      std::this_thread::sleep_for(milliseconds(30));
      SetBreakFlag(1);
    });
    std::string outcome = Ended(line);
    breaker.join();
    return outcome;
  }

  static std::string Code(ZErrorCode code) { return std::to_string(static_cast<int32_t>(code)); }

  std::optional<InterruptibleThread> thread_;
};

// The subroutines the trap cases call: F fails; each of D1 to D4 sets a
// trap that clears $ECODE and then fails again: in its own code, in code it
// XECUTEs, in a routine it calls and in a GOTO that finds no routine.
const std::vector<std::string> kTrapRoutine = {
    "TL ;",
    "D1 N $ET S $ET=\"S N=$G(N)+1,$EC=\"\"\"\" W 1/0\" D F S Z=1 Q",
    "D2 N $ET S $ET=\"S N=$G(N)+1,$EC=\"\"\"\" X \"\"W 1/0\"\"\" D F S Z=1 Q",
    "D3 N $ET S $ET=\"S N=$G(N)+1,$EC=\"\"\"\" D F\" D F S Z=1 Q",
    "D4 N $ET S $ET=\"S N=$G(N)+1,$EC=\"\"\"\" G ^NOSUCHRTN\" D F S Z=1 Q",
    "F S Y=1/0 Q",
};

TEST_F(TrapLoopTest, TrapThatClearsECodeAndFailsAgainEndsTheLine) {
  Store("TL", kTrapRoutine);
  struct Case {
    const char* line;
    const char* outcome;  // "threw" or "returned"
    ZErrorCode code;
  };
  // Each trap runs once at the failing level and once at the level below,
  // whose trap is the same text; the error there leaves the run. At the
  // run's own level (the direct-mode cases) that throws; from a routine the
  // run's level has no trap and the run returns with the error.
  const Case cases[] = {
      {R"(N $ET S $ET="S N=$G(N)+1,$EC="""" W 1/0" X "W 1/0" S Z=1)", "threw", ZErrorCode::Divide},
      {R"(N $ET S $ET="S N=$G(N)+1,$EC="""" X ""W 1/0""" X "W 1/0" S Z=1)", "threw", ZErrorCode::Divide},
      {R"(N $ET S $ET="S N=$G(N)+1,$EC="""" D F^TL" D F^TL S Z=1)", "threw", ZErrorCode::Divide},
      {"D D1^TL S Z=1", "returned", ZErrorCode::Divide},
      {"D D2^TL S Z=1", "returned", ZErrorCode::Divide},
      {"D D3^TL S Z=1", "returned", ZErrorCode::Divide},
      {"D D4^TL S Z=1", "returned", ZErrorCode::NoRoutine},
  };
  for (const Case& c : cases) {
    ResetTraps();
    EXPECT_EQ(Ended(c.line), std::string(c.outcome) + " " + Code(c.code)) << c.line;
    EXPECT_EQ(Var("N"), "2") << c.line;
    EXPECT_EQ(Var("Z"), "<undefined>") << c.line;
    EXPECT_NE(Eval("$EC"), "") << c.line;
    EXPECT_EQ(job_->frameLevel, 0u) << c.line;
  }
}

TEST_F(TrapLoopTest, TrapGoingOnByGotoRunsAfreshOnceTheErrorIsHandled) {
  Store("TG", {"TG ;",
               "A N $ET S N=0,$ET=\"S T=$G(T)+1,$EC=\"\"\"\" G L\" D B S Z=1 Q",
               "B S Y=1/0 Q",
               "L S N=N+1 I N<3 S Y=1/0",
               " S R=\"done\" Q",
               "P N $ET S N=0,$ET=\"S T=$G(T)+1 G M\" D B S Z=1 Q",
               "M S N=N+1 S Y=1/0 Q"});
  // The trap cleared the error before its GOTO: L is ordinary code, and each
  // of its errors runs the trap again, until L ends normally.
  Ended("D A^TG");
  EXPECT_EQ(Var("T"), "3");
  EXPECT_EQ(Var("N"), "3");
  EXPECT_EQ(Var("R"), "done");
  EXPECT_EQ(Var("Z"), "1");
  EXPECT_EQ(Eval("$EC"), "");
  // Without clearing it, M is still the trap's work: its error unwinds below
  // the level, whose caller's trap (the same text) does the same once more.
  ResetTraps();
  EXPECT_EQ(Ended("D P^TG S Z=1"), "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("T"), "2");
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("Z"), "<undefined>");
  EXPECT_EQ(job_->frameLevel, 0u);
}

TEST_F(TrapLoopTest, BreakEndsATrapLoop) {
  Store("TB", {"TB ;", "A N $ET S $ET=\"S T=$G(T)+1,$EC=\"\"\"\" G L\" D L S Z=1 Q", "L S Y=1/0 Q"});
  struct Case {
    const char* line;
    bool trapRan;  // the trap ran before the break (it loops by itself)
  };
  const Case cases[] = {
      // A trap that clears the error and goes back to the failing code.
      {"D A^TB S Z=1", true},
      // Trap code that never ends.
      {R"(N $ET S $ET="F  S T=$G(T)+1" X "W 1/0" S Z=1)", true},
      // A trap that would clear the break's error and let the run go on.
      {R"(N $ET S $ET="S T=$G(T)+1,$EC=""""" X "F  S M=$G(M)+1" S Z=1)", false},
  };
  for (const Case& c : cases) {
    ResetTraps();
    EXPECT_EQ(EndedWithBreak(c.line), "returned " + Code(ZErrorCode::Interrupt)) << c.line;
    EXPECT_EQ(Var("Z"), "<undefined>") << c.line;
    if (c.trapRan) {
      EXPECT_GT(std::stoll(Var("T")), 1) << c.line;
    } else {
      EXPECT_EQ(Var("T"), "<undefined>") << c.line << ": no trap takes a break";
    }
    EXPECT_EQ(gBreakFlag.load(), 0u) << c.line;
    EXPECT_EQ(job_->frameLevel, 0u) << c.line;
  }
}

TEST_F(TrapLoopTest, ForBodyCutShortInsideIndirectionRunsEveryIteration) {
  // IF inside the indirection ends the body before the indirection returns:
  // each iteration must drop that code again, or the tape fills up
  // (MAXOBJCODE) after a few thousand iterations.
  const char* lines[] = {
      "S C=0,N=0 F I=1:1:100000 S N=N+1 I @C",
      "S C=\"1,0\",N=0 F  S N=N+1 Q:N'<100000  I @C",
      "S C=0,N=0 F I=1:1:50000,1:1:50000 S N=N+1 I @C",
      "S C=0,N=0 F I=1:1:1000 F J=1:1:100 S N=N+1 I @C",
      "S C=0,N=0 X \"F I=1:1:100000 S N=N+1 I @C\"",
  };
  for (const char* line : lines) {
    ResetTraps();
    EXPECT_EQ(Ended(line), "ok") << line << ": " << ZError();
    EXPECT_EQ(Var("N"), "100000") << line;
  }
}

TEST_F(TrapLoopTest, TrapCutShortInsideIndirectionEndsTheTrapLine) {
  Store("TI", {"TI ;", "A N $ET S $ET=\"S N=$G(N)+1 I @C\" D B S Z=1 Q", "B S Y=1/0", " S W=1 Q"});
  // However the trap's IF ends its line, the failed routine's next line does
  // not run, and the error goes on to the level below.
  for (const char* condition : {"0", "1,0", "1"}) {
    ResetTraps();
    Run(std::string("S C=\"") + condition + "\"");
    EXPECT_EQ(Ended("D A^TI S Z=1"), "returned " + Code(ZErrorCode::Divide)) << condition;
    EXPECT_EQ(Var("W"), "<undefined>") << condition;
    EXPECT_EQ(Var("Z"), "<undefined>") << condition;
    EXPECT_EQ(Var("N"), "2") << condition;
  }
  // In an XECUTE level the cut-short trap does not return to the caller as
  // if the error were handled.
  ResetTraps();
  EXPECT_EQ(Ended(R"(S C=0 N $ET S $ET="S N=$G(N)+1 I @C" X "S Y=1/0" S Z=1)"),
            "returned " + Code(ZErrorCode::Divide));
  EXPECT_EQ(Var("N"), "2");
  EXPECT_EQ(Var("Z"), "<undefined>");
}

TEST_F(TrapLoopTest, NestedForInTrapCodeRunsEveryIteration) {
  // The inner FOR ends at the end of the trap code; the outer one goes on.
  Ended(R"(N $ET S $ET="F I=1:1:2 F J=1:1:2 S S=$G(S)_I_J" X "S Y=1/0" S Z=1)");
  EXPECT_EQ(Var("S"), "1112212211122122") << "at level 1, then at level 0";
  EXPECT_EQ(Var("Z"), "<undefined>");
}

}  // namespace
}  // namespace orx::test
