// $VIEW("PROC"): the job's switches, the argument-count table, the job-number
// refusal, the environment and directories, the job table, and the priority
// levels (mapping, and setting in a child process so that this one keeps its
// own priority).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "func/m_error_job_support.h"
#include "func/orx_f_utils.h"
#include "func/orx_view_process.h"
#include "func/view_test_support.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/files.h"

// Calls the PROC group through View and compares the answers with the state behind them: fields of
// the JobRecord, the job table, the environment array and the nice values of threads. Much of that
// state belongs to the whole process, so the tests unset the variables they set, and the priority
// is changed only in a forked child, whose exit status carries the verdict back. The array
// declared here holds "name=value" strings and ends with a null pointer, which is how the index
// test counts it.
extern char** environ;

namespace orx::test {
namespace {

class ViewProcessTest : public MErrorJobTest {
 protected:
  static const ORXValue* Proc(int32_t n) { return View({Str("PROC"), I32(n)}); }
  // The group name is in lower case here and in upper case above, so the tests cover both
  // spellings.
  static const ORXValue* Proc(int32_t n, const ORXValue* a) { return View({Str("proc"), I32(n), a}); }
};

struct SwitchCase {
  int32_t n;
  // A pointer to member lets one loop set and check a different switch of the record in each case.
  uint32_t JobRecord::*field;
};

TEST_F(ViewProcessTest, SwitchesReturnTheOldValueAndSetFromTheTruthOfTheNumber) {
  const SwitchCase cases[] = {
      {1, &JobRecord::nullSubscripts}, {2, &JobRecord::journalSwitch}, {5, &JobRecord::trapOnEof}};
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.n);
    JobRecord* job = CreateJobRecord();
    job->*c.field = 0;
    EXPECT_EQ(Describe(Proc(c.n)), "int32:0");
    EXPECT_EQ(Describe(Proc(c.n, I32(5))), "int32:0");  // the value before
    // The switch stores the truth value, not the number: 5 is kept as 1.
    EXPECT_EQ(job->*c.field, 1u);
    EXPECT_EQ(Describe(Proc(c.n)), "int32:1");
    EXPECT_EQ(Describe(Proc(c.n, Str("0.9"))), "int32:1");  // int32 of 0.9 is 0
    EXPECT_EQ(job->*c.field, 0u);
    // The leading number is -3, which is not zero, so the switch goes on; the answer is the 0 left
    // by the step before.
    EXPECT_EQ(Describe(Proc(c.n, Str("-3abc"))), "int32:0");
    EXPECT_EQ(job->*c.field, 1u);
  }
}

struct BadCall {
  std::vector<int32_t> extra;  // arguments after the number
  int32_t n;
  const ErrorPlace* where;
};

TEST_F(ViewProcessTest, NumbersOutsideTheTableAndWrongCountsRaiseFunction) {
  // Function numbers run from 1 to 16, so 0, -1 and 17 are the nearest misses. The other rows pass
  // too few or too many arguments: {{}, 3} leaves out the job number, and {{1, 1}, 4} gives one
  // argument more than the single job number.
  const BadCall cases[] = {
      {{}, 0, &place::ViewProcNoSuchFunction},    {{}, 17, &place::ViewProcNoSuchFunction},
      {{}, -1, &place::ViewProcNoSuchFunction},   {{1, 1}, 1, &place::ViewProcArgumentCount},
      {{1, 1}, 2, &place::ViewProcArgumentCount}, {{}, 3, &place::ViewProcArgumentCount},
      {{1, 1}, 4, &place::ViewProcArgumentCount}, {{1}, 6, &place::ViewProcArgumentCount},
      {{1}, 7, &place::ViewProcArgumentCount},    {{1, 1}, 8, &place::ViewProcArgumentCount},
      {{}, 9, &place::ViewProcArgumentCount},     {{1}, 10, &place::ViewProcArgumentCount},
      {{1}, 13, &place::ViewProcArgumentCount},   {{1, 1}, 14, &place::ViewProcArgumentCount},
  };
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<const ORXValue*> args{Str("PROC"), I32(c.n)};
    for (int32_t x : c.extra) args.push_back(I32(x));
    EXPECT_TRUE(RaisesAt([&] { FuncView(static_cast<uint32_t>(args.size()), args.data()); },
                         ZErrorCode::Function, PlaceText(*c.where).c_str()));
  }
}

TEST_F(ViewProcessTest, JobTableSizesTakeAnyCount) {
  // Capacity 4 with one registered job keeps the two answers apart: 15 gives the size of the
  // table, 16 the jobs in it.
  InitJobTableWithCapacity(4);
  RegisterJob(77);
  EXPECT_EQ(Describe(Proc(15)), "int32:4");
  EXPECT_EQ(Describe(Proc(16)), "int32:1");
  EXPECT_EQ(Describe(View({Str("PROC"), I32(16), I32(1), Str("x"), Str("y")})), "int32:1");
  EXPECT_EQ(Describe(Proc(10)), "string:");
  EXPECT_EQ(Describe(Proc(11)), "string:");
  EXPECT_EQ(Describe(Proc(12)), "string:");
  EXPECT_EQ(Describe(Proc(13)), "string:");
  ReleaseJobTable();
  // Without a table both functions answer 0 rather than raising an error.
  EXPECT_EQ(Describe(Proc(15)), "int32:0");
  EXPECT_EQ(Describe(Proc(16)), "int32:0");
}

TEST_F(ViewProcessTest, OwnJobNumberIsRefusedAndOthersDoNothing) {
  const int64_t own = ValueToInt64(GetJob());
  for (int32_t n : {3, 4}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(RaisesAt([&] { Proc(n, I64(own)); }, ZErrorCode::Function,
                         PlaceText(place::ViewProcOwnJob).c_str()));
    // The job number is compared by value, so its text form is refused just like the integer.
    EXPECT_TRUE(RaisesAt([&] { Proc(n, Str(std::to_string(own))); }, ZErrorCode::Function,
                         PlaceText(place::ViewProcOwnJob).c_str()));
    EXPECT_EQ(Describe(Proc(n, I64(own + 1))), "string:");
  }
}

TEST_F(ViewProcessTest, EnvironmentByIndexAndByName) {
  ASSERT_TRUE(platform::SetEnv("ORX_VIEW_PROC_TEST", "a=b c"));
  EXPECT_EQ(Describe(Proc(9, Str("ORX_VIEW_PROC_TEST"))), "string:a=b c");
  EXPECT_EQ(Describe(Proc(9, Str("ORX_VIEW_PROC_TEST_NOT_SET"))), "string:");
  // The explicit length 20 keeps the NUL and the x behind the 18 characters of the name. A lookup
  // that stopped at the NUL would wrongly find the variable set above.
  EXPECT_EQ(Describe(Proc(9, Str(std::string("ORX_VIEW_PROC_TEST\0x", 20)))), "string:");
  EXPECT_EQ(Describe(Proc(9, Str(""))), "string:");

  // Counted after SetEnv, so the new variable is included, and nothing changes the environment
  // until the loop below is done.
  size_t count = 0;
  while (environ[count] != nullptr) ++count;
  EXPECT_EQ(Describe(Proc(8)), "int32:" + std::to_string(count));
  bool found = false;
  for (size_t i = 0; i < count; ++i) {
    const std::string entry = TextOf(Proc(8, I32(static_cast<int32_t>(i))));
    EXPECT_EQ(entry, environ[i]);
    found = found || entry == "ORX_VIEW_PROC_TEST=a=b c";
  }
  EXPECT_TRUE(found);
  // Indexes start at 0, so count itself is the first one past the end; it gives an empty string,
  // as negative ones do.
  EXPECT_EQ(Describe(Proc(8, I32(static_cast<int32_t>(count)))), "string:");
  EXPECT_EQ(Describe(Proc(8, I32(-1))), "string:");
  EXPECT_EQ(Describe(Proc(8, I32(INT32_MIN))), "string:");
  platform::UnsetEnv("ORX_VIEW_PROC_TEST");
}

TEST_F(ViewProcessTest, AnEnvironmentValueLongerThanAnMStringRaisesMaxstring) {
  ASSERT_TRUE(platform::SetEnv("ORX_VIEW_PROC_LONG", std::string(40000, 'v')));
  const ORXValue* name = Str("ORX_VIEW_PROC_LONG");
  const ORXValue* group = Str("PROC");
  const ORXValue* nine = I32(9);
  EXPECT_TRUE(RaisesM([&] { View({group, nine, name}); }, 75, ZErrorCode::MaxString,
                      PlaceText(place::ViewProcResultTooLong).c_str()));
  // The index test reads every entry of the environment, so this one, too long for a result, must
  // not stay behind if the tests run in another order or repeat.
  platform::UnsetEnv("ORX_VIEW_PROC_LONG");
}

TEST_F(ViewProcessTest, DirectoriesOfTheProcess) {
  EXPECT_EQ(TextOf(Proc(7)), platform::CurrentDirectory());
  // Linked into this program, the library's file is the program itself.
  const std::string folder = TextOf(Proc(6));
  // A fatal check, because back() on an empty string is undefined.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder, platform::ExecutableDirectory());
}

struct LevelCase {
  int nice;
  int32_t level;
};

TEST(ProcessPriorityLevelTest, NiceValuesReadAsTheNearestLevel) {
  // The rows sit on both sides of each boundary: 15 and up is -2, 14 to 6 is -1, 5 to -2 is 0, -3
  // to -7 is 1, -8 to -15 is 2, and -16 down is 3.
  const LevelCase cases[] = {
      {19, -2}, {15, -2}, {14, -1}, {10, -1}, {6, -1}, {5, 0},  {4, 0},   {0, 0},   {-2, 0},
      {-3, 1},  {-5, 1},  {-7, 1},  {-8, 2},  {-10, 2}, {-15, 2}, {-16, 3}, {-20, 3},
  };
  for (const LevelCase& c : cases) EXPECT_EQ(ProcessPriorityLevel(c.nice), c.level) << "nice " << c.nice;
}

TEST(ProcessPriorityLevelTest, EachLevelSetsANiceValueThatReadsBackAsItself) {
  for (int32_t level = -2; level <= 3; ++level) {
    EXPECT_EQ(ProcessPriorityLevel(NiceOfPriorityLevel(level)), level);
  }
  // A number that is no level gives nice 0, the normal priority, and no error.
  for (int32_t other : {-3, 4, 99, INT32_MIN, INT32_MAX}) EXPECT_EQ(NiceOfPriorityLevel(other), 0) << other;
}

// Codes of the child process below: 0 when every check held.
enum ChildResult : int {
  kChildOk = 0,
  // The values count up from 10, so an exit status of 12, for example, means
  // kOtherThreadNotLowered.
  kLowerReturnedWrongLevel = 10,
  kLowerNotApplied,
  kOtherThreadNotLowered,
  kRaiseWrongResult,
  kRaiseRefusedWithoutTheError,
  kRaiseRefusedButChanged,
  kNormalWrongResult,
  kUnexpectedException,
};

// On Linux a nice value belongs to a thread, and PRIO_PROCESS accepts a thread id. getpriority
// also returns -1 on failure, which cannot pass for the 19 or 0 compared below.
int ThreadNice(pid_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

// In the child: lower to -2 (always allowed), then try to raise to 3 and to
// normal. A raise is either done, or refused with FUNCTION and nothing
// changed; it never answers as if it had been done.
int PriorityChild() {
  try {
    // Stays 0 until the second thread has published its id; the wait below keeps ThreadNice from
    // being asked about id 0, which would mean the calling thread.
    std::atomic<pid_t> otherTid{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
      otherTid = static_cast<pid_t>(syscall(SYS_gettid));
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (otherTid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The child inherits its priority from the parent, so the starting level is read, not assumed
    // to be 0.
    const int32_t before = ValueToInt32(View({Str("PROC"), I32(14)}));
    int result = kChildOk;
    // Setting answers with the old level, a second call reads the new one, and the other thread
    // must show nice 19, the value of level -2.
    if (ValueToInt32(View({Str("PROC"), I32(14), I32(-2)})) != before) result = kLowerReturnedWrongLevel;
    else if (ValueToInt32(View({Str("PROC"), I32(14)})) != -2) result = kLowerNotApplied;
    else if (ThreadNice(otherTid) != 19) result = kOtherThreadNotLowered;
    if (result == kChildOk) {
      bool refused = false;
      try {
        // Raising the priority usually needs a privilege, so both outcomes are accepted: the old
        // level -2 followed by a reading of 3, or the exception handled below.
        if (ValueToInt32(View({Str("PROC"), I32(14), I32(3)})) != -2) result = kRaiseWrongResult;
        else if (ValueToInt32(View({Str("PROC"), I32(14)})) != 3) result = kRaiseWrongResult;
      } catch (const mexception&) {
        refused = true;
        const ErrorState& e = GetErrorState();
        if (e.code != static_cast<int32_t>(ZErrorCode::Function) ||
            PlaceText(place::ViewProcPriorityRefused) != e.place) {
          result = kRaiseRefusedWithoutTheError;
        } else if (ValueToInt32(View({Str("PROC"), I32(14)})) != -2) {
          result = kRaiseRefusedButChanged;
        }
      }
      // Tried only after a successful raise, since going from -2 back to normal is itself a raise.
      // From level 3 it is a lowering and must answer 3.
      if (result == kChildOk && !refused) {
        // 99 is no level: the normal class.
        if (ValueToInt32(View({Str("PROC"), I32(14), I32(99)})) != 3 ||
            ValueToInt32(View({Str("PROC"), I32(14)})) != 0 || ThreadNice(otherTid) != 0) {
          result = kNormalWrongResult;
        }
      }
    }
    // The other thread loops until this is set, so join would wait forever without it. It has to
    // live this long for its nice value to be read.
    done = true;
    other.join();
    return result;
  } catch (...) {
    return kUnexpectedException;
  }
}

TEST_F(ViewProcessTest, PriorityIsSetOnEveryThreadOrRefusedWithFunction) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child at once, without the exit handlers and buffered output inherited from the
  // parent, and keeps it from going on with the remaining tests.
  if (child == 0) _exit(PriorityChild());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildOk);
}

}  // namespace
}  // namespace orx::test
