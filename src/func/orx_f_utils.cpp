// orx_f_utils.cpp - special variables without database or device, $TEST and
// the frames' code text.
//
// Time: one reading of the time of day gives UTC seconds, milliseconds, the
// zone's standard offset (minutes west) and the daylight-saving flag.
//   $HOROLOG     local = utc - 60 * zone + 3,600 when daylight saving;
//                "day,seconds" with day = local / 86,400 + 47,117
//   $ZTIMESTAMP  the same from utc alone, "day,seconds.mmm" with every
//                trailing "0" cut: 250 ms end in ".25", 0 ms in "."
//   $ZTIMEZONE   the zone field, int32
// Day numbers count from 31 December 1840 (day 0), so 1 January 1970 is
// day 47,117.
//
// $TEST walk: from the current frame down to frame 0, the first testState of
// 1 (false) or 2 (true) decides; none means false. A write goes to the frame
// the walk stops at, or to frame 0 when none holds a $TEST, so $TEST set in
// direct mode is seen at every level until some frame NEWs it.
//
// Job thread only.
#include "func/orx_f_utils.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/rt_job.h"
#include "core/rt_system_area.h"
#include "interp/orx_frame.h"
#include "platform/env.h"
#include "platform/threads.h"
#include "rt_error.h"

namespace orx {

namespace {

// testState words of a JobFrame (0, or any other value: no $TEST of its own).
constexpr uint32_t kTestFalse = 1;
constexpr uint32_t kTestTrue = 2;

// Room for "day,seconds.mmm" of any 64-bit count and its NUL.
constexpr size_t kTimeTextSize = 64;

// The computer name is read into a buffer of this size, NUL included.
constexpr size_t kComputerNameSize = 128;

ORXValue* PushText(const char* text, int length) {
  return MakeStringValue(text, static_cast<uint32_t>(length < 0 ? 0 : length));
}

// Splits a count of seconds since 1970 into the M day and the seconds of the
// day (C integer division, as the day number has always been computed).
struct DaySeconds {
  int64_t day;
  int64_t seconds;
};
DaySeconds SplitDay(int64_t secondsSince1970) {
  const int64_t day = secondsSince1970 / kSecondsPerDay;
  return {day + kHorologDayOf1970, secondsSince1970 - day * kSecondsPerDay};
}

// The frame level that holds the $TEST in force, or -1 when none does.
int64_t TestHolder(const JobRecord& job) {
  for (int64_t level = job.frameLevel; level >= 0; --level) {
    const uint32_t state = job.frames[level].testState;
    if (state == kTestFalse || state == kTestTrue) return level;
  }
  return -1;
}

bool TestValue(const JobRecord& job) {
  const int64_t holder = TestHolder(job);
  return holder >= 0 && job.frames[holder].testState == kTestTrue;
}

}  // namespace

// ---------------------------------------------------------------------------
// Time.

ORXValue* HorologOf(const platform::TimeOfDay& time) {
  int64_t local = time.utcSeconds - 60 * static_cast<int64_t>(time.minutesWest);
  if (time.daylightSaving) local += 3600;
  const DaySeconds split = SplitDay(local);
  char text[kTimeTextSize];
  const int n = std::snprintf(text, sizeof text, "%lld,%lld", static_cast<long long>(split.day),
                              static_cast<long long>(split.seconds));
  return PushText(text, n);
}

ORXValue* ZTimestampOf(const platform::TimeOfDay& time) {
  const DaySeconds split = SplitDay(time.utcSeconds);
  char text[kTimeTextSize];
  int n = std::snprintf(text, sizeof text, "%lld,%lld.%03d", static_cast<long long>(split.day),
                        static_cast<long long>(split.seconds), time.milliseconds);
  // The point is never a "0", so the cut stops at it at the latest.
  while (n > 0 && text[n - 1] == '0') --n;
  return PushText(text, n);
}

ORXValue* ZTimezoneOf(const platform::TimeOfDay& time) {
  return PushInt32(static_cast<int32_t>(time.minutesWest));
}

ORXValue* GetHorolog() { return HorologOf(platform::ReadTimeOfDay()); }

ORXValue* GetZTimestamp() { return ZTimestampOf(platform::ReadTimeOfDay()); }

ORXValue* GetZTimezone() { return ZTimezoneOf(platform::ReadTimeOfDay()); }

// ---------------------------------------------------------------------------
// The job and the system.

ORXValue* GetJob() { return PushInt64(static_cast<int64_t>(platform::CurrentThreadId())); }

ORXValue* GetStorage() {
  JobRecord* job = CreateJobRecord();
  const SystemArea* area = GetSystemArea(nullptr);
  const uint64_t size = area != nullptr ? area->processStorage : job->storageSize;
  const uint64_t used = StorageBytesInUse(&job->heap);
  return PushInt64(static_cast<int64_t>(size) - static_cast<int64_t>(used));
}

ORXValue* GetSystem() {
  char name[kComputerNameSize] = {};
  const std::string host = platform::HostName();  // "" when the system gives none
  std::strncpy(name, host.c_str(), sizeof name - 1);
  char text[sizeof kImplementorNumber + kComputerNameSize + sizeof kProductWordUpper + 2];
  const int n = std::snprintf(text, sizeof text, "%s,%s,%s", kImplementorNumber, name,
                              kProductWordUpper);
  return PushText(text, n);
}

ORXValue* GetZVersion() {
  char text[128];
  const int n = std::snprintf(text, sizeof text, "%s for %s %s %s %s %s build", kProductWord,
                              kOperatingSystemWord, kProcessorWord, "64 bit", kVersionNumber,
                              kBuildKind);
  return PushText(text, n);
}

ORXValue* FuncZVersion(const ORXValue* n) {
  // Numeric interpretation; doubles truncate toward zero, and doubles and
  // int64 values saturate to the int32 range, so 1.9 is 1 and a huge n
  // stays out of range.
  const int32_t which = ValueToInt32(n);
  const char* word = nullptr;
  switch (which) {
    case 0: word = kVersionNumber; break;
    case 1: word = kProductWord; break;
    case 2: word = kOperatingSystemWord; break;
    case 3: word = kBitWidth; break;
    case 4: word = kBuildKind; break;
    case 5: word = kProcessorWord; break;
    default: throw RaiseZError(ZErrorCode::Function, place::ZVersionBadArgument);
  }
  return PushCString(word);
}

// ---------------------------------------------------------------------------
// The frames.

ORXValue* GetStackLevel() { return PushInt32(static_cast<int32_t>(CreateJobRecord()->frameLevel)); }

ORXValue* GetQuit() {
  JobRecord* job = CreateJobRecord();
  return PushInt32(static_cast<int32_t>(CurrentFrame(*job).valueExpected));
}

ORXValue* GetZName() {
  JobRecord* job = CreateJobRecord();
  const FrameName& routine = CurrentFrame(*job).placeRoutine;
  return MakeStringValue(routine.bytes, routine.length);
}

ORXValue* GetTest() { return PushInt32(ReadTest()); }

int ReadTest() { return TestValue(*CreateJobRecord()) ? 1 : 0; }

void WriteTest(int truth) {
  JobRecord* job = CreateJobRecord();
  const int64_t holder = TestHolder(*job);
  job->frames[holder < 0 ? 0 : holder].testState = truth != 0 ? kTestTrue : kTestFalse;
}

void NewTest() {
  JobRecord* job = CreateJobRecord();
  CurrentFrame(*job).testState = TestValue(*job) ? kTestTrue : kTestFalse;
}

void SetFrameCodeText(const ORXValue* value) {
  JobFrame& frame = CurrentFrame(*CreateJobRecord());
  FreeHeapText(frame.codeText);
  if (value != nullptr) frame.codeText = HeapValueCopy(value);
}

}  // namespace orx
