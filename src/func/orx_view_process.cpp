// orx_view_process.cpp - the $VIEW("PROC") group (contract in
// orx_view_groups.h): the job's switches and the process.
//
//   n       argc    does                                        result
//   1       2 or 3  NullSubscripts switch; a third argument     old switch
//                   sets it to (its int32 is not 0)
//   2       2 or 3  journaling switch, the same way             old switch
//   3, 4    3       argument 2 is a job number; the caller's    empty
//                   own ($JOB) raises FUNCTION, another does
//                   nothing
//   5       2 or 3  TrapOnEof switch, the same way              old switch
//   6       2       folder of the library file, ending "/"      string
//   7       2       current directory of the process            string
//   8       2       number of environment strings               int32
//   8       3       environment string argument 2 (from 0),     string; empty
//                   "NAME=value"                                out of range
//   9       3       value of the environment variable named     string; empty
//                   by argument 2                               when not set
//   10, 11  2       takes and releases the job table's lock     empty
//   12, 13  2       nothing                                     empty
//   14      2 or 3  priority level of the process; a third      level before,
//                   argument sets it (orx_view_process.h)       int32
//   15      any     the job table's capacity                    int32
//   16      any     jobs in the job table                       int32
//
// Any other n, or another argument count, raises FUNCTION. A priority the
// kernel refuses to set (raising it needs a privilege) raises FUNCTION with
// nothing changed: the old level alone would read as success.
//
// Job thread only.
#include "func/orx_view_process.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_system_area.h"
#include "func/orx_view_args.h"
#include "func/orx_view_groups.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/threads.h"
#include "rt_error.h"

namespace orx {

namespace {

struct PriorityLevel {
  int32_t level;
  int nice;
};

constexpr PriorityLevel kPriorityLevels[] = {
    {-2, 19}, {-1, 10}, {0, 0}, {1, -5}, {2, -10}, {3, -20},
};

constexpr int32_t kNormalPriorityLevel = 0;
constexpr int kNormalNice = 0;

// M error 75: a string longer than 32,767 bytes.
constexpr int32_t kMErrorStringTooLong = 75;

// A text of the process (an environment entry may be longer than any M
// string): MAXSTRING rather than a cut text.
const ORXValue* PushText(const std::string& text) {
  if (text.size() > kMaxStringLength) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::ViewProcResultTooLong);
  }
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

// A switch of the job record: the old value; with a third argument the
// switch becomes 1 when its int32 is not 0, else 0.
const ORXValue* JobSwitch(uint32_t JobRecord::*field, uint32_t argc, const ORXValue* const* args) {
  JobRecord* job = CreateJobRecord();
  const uint32_t old = job->*field;
  if (argc == 3) job->*field = ViewArgInt32(args, 2) != 0 ? 1 : 0;
  return PushInt32(static_cast<int32_t>(old));
}

// "PROC" 3 and 4: the caller's own job number is refused.
const ORXValue* OtherJob(const ORXValue* const* args) {
  const int64_t own = platform::CurrentThreadId();
  const ORXValue* job = args[2] != nullptr ? args[2] : EmptyValue();
  if (ValueToInt64(job) == own) throw RaiseZError(ZErrorCode::Function, place::ViewProcOwnJob);
  return EmptyValue();
}

std::string LibraryFolder() {
  if (const SystemArea* area = GetSystemArea(nullptr); area != nullptr && area->libraryFolder[0] != 0) {
    return area->libraryFolder;
  }
  const platform::SplitPathResult split = platform::SplitPath(platform::ThisLibraryPath());
  return split.drive + split.directory;
}

// "PROC" 8 with an index: the whole entry, or empty out of range.
const ORXValue* EnvironmentEntry(int32_t index) {
  if (index < 0) return EmptyValue();
  const std::vector<std::string> entries = platform::Environment();
  if (static_cast<size_t>(index) >= entries.size()) return EmptyValue();
  return PushText(entries[static_cast<size_t>(index)]);
}

// "PROC" 9: a name holding a NUL byte names no variable (the C library would
// see only the part before it).
const ORXValue* EnvironmentValue(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return EmptyValue();
  const std::optional<std::string> value = platform::GetEnv(name);
  return value ? PushText(*value) : EmptyValue();
}

int32_t CurrentPriorityLevel() {
  const std::optional<int> nice = platform::CurrentNice();
  return nice ? ProcessPriorityLevel(*nice) : kNormalPriorityLevel;
}

const ORXValue* Priority(uint32_t argc, const ORXValue* const* args) {
  const int32_t old = CurrentPriorityLevel();
  if (argc == 3 && !platform::SetProcessNice(NiceOfPriorityLevel(ViewArgInt32(args, 2)))) {
    throw RaiseZError(ZErrorCode::Function, place::ViewProcPriorityRefused);
  }
  return PushInt32(old);
}

// The argument counts each sub-function takes: 2 alone, 2 or 3, 3 alone, or
// any count.
enum class Counts { Two, TwoOrThree, Three, Any };

Counts CountsOf(int32_t n) {
  switch (n) {
    case 1: case 2: case 5: case 8: case 14:
      return Counts::TwoOrThree;
    case 3: case 4: case 9:
      return Counts::Three;
    case 15: case 16:
      return Counts::Any;
    default:
      return Counts::Two;
  }
}

bool CountFits(Counts counts, uint32_t argc) {
  switch (counts) {
    case Counts::Two:
      return argc == 2;
    case Counts::TwoOrThree:
      return argc == 2 || argc == 3;
    case Counts::Three:
      return argc == 3;
    case Counts::Any:
      return true;
  }
  return false;
}

}  // namespace

int32_t ProcessPriorityLevel(int nice) {
  const PriorityLevel* best = &kPriorityLevels[0];
  for (const PriorityLevel& candidate : kPriorityLevels) {
    const int distance = std::abs(nice - candidate.nice);
    const int bestDistance = std::abs(nice - best->nice);
    if (distance < bestDistance ||
        (distance == bestDistance && std::abs(candidate.level) < std::abs(best->level))) {
      best = &candidate;
    }
  }
  return best->level;
}

int NiceOfPriorityLevel(int32_t level) {
  for (const PriorityLevel& candidate : kPriorityLevels) {
    if (candidate.level == level) return candidate.nice;
  }
  return kNormalNice;
}

const ORXValue* ViewProcess(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = ViewArgInt32(args, 1);
  if (n < 1 || n > 16) throw RaiseZError(ZErrorCode::Function, place::ViewProcNoSuchFunction);
  if (!CountFits(CountsOf(n), argc)) throw RaiseZError(ZErrorCode::Function, place::ViewProcArgumentCount);
  switch (n) {
    case 1:
      return JobSwitch(&JobRecord::nullSubscripts, argc, args);
    case 2:
      return JobSwitch(&JobRecord::journalSwitch, argc, args);
    case 3:
    case 4:
      return OtherJob(args);
    case 5:
      return JobSwitch(&JobRecord::trapOnEof, argc, args);
    case 6:
      return PushText(LibraryFolder());
    case 7:
      return PushText(platform::CurrentDirectory());
    case 8:
      if (argc == 3) return EnvironmentEntry(ViewArgInt32(args, 2));
      return PushInt32(static_cast<int32_t>(platform::Environment().size()));
    case 9:
      return EnvironmentValue(ViewArgText(args, 2));
    case 10:
    case 11:
      SyncJobTable();
      return EmptyValue();
    case 14:
      return Priority(argc, args);
    case 15:
      return GetMaxJobs();
    case 16:
      return CountJobs();
    default:  // 12, 13
      return EmptyValue();
  }
}

}  // namespace orx
