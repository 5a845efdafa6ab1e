// The special variables without database or device: $HOROLOG, $ZTIMESTAMP
// and $ZTIMEZONE (from fixed time readings, under fixed TZ rules, and live
// against the clock), $JOB, $STORAGE, $SYSTEM, $ZVERSION and $ZVERSION(n),
// $STACK, $QUIT, $ZNAME, the $TEST walk with IF and NEW $TEST, the frames'
// code text, $ZERROR read and SET, and STRINGSTACK on every push.
//
// Runs on the test's main thread, which owns the string stack. Every test
// that touches the job gets a fresh job record, released in TearDown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_storage.h"
#include "core/value_test_support.h"
#include "core/orx_zerror.h"
#include "func/orx_f_utils.h"
#include "interp/orx_frame.h"
#include "platform/threads.h"
#include "platform/time.h"

namespace orx::test {
namespace {

class ValueGettersTest : public ValueTest {
 protected:
  void TearDown() override {
    ReleaseJobRecord();
    ValueTest::TearDown();
  }
  JobRecord& Job() { return *CreateJobRecord(); }
};

platform::TimeOfDay Reading(int64_t utc, int ms, int16_t west, bool dst) {
  platform::TimeOfDay t;
  t.utcSeconds = utc;
  t.milliseconds = ms;
  t.minutesWest = west;
  t.daylightSaving = dst;
  return t;
}

// 2023-11-14 22:13:20 UTC: day 19,675 since 1970 (M day 66,792), second 80,000.
constexpr int64_t kSample = 1700000000;

// ---------------------------------------------------------------------------
// Time from fixed readings.

TEST_F(ValueGettersTest, HorologFromReadings) {
  struct Case {
    int64_t utc;
    int ms;
    int16_t west;
    bool dst;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, false, "47117,0"},                  // 1 January 1970
      {86399, 999, 0, false, "47117,86399"},        // milliseconds never count
      {86400, 0, 0, false, "47118,0"},
      {-47116 * 86400LL, 0, 0, false, "1,0"},       // 1 January 1841
      {-47117 * 86400LL, 0, 0, false, "0,0"},       // 31 December 1840
      {kSample, 0, 0, false, "66792,80000"},
      {kSample, 0, 300, false, "66792,62000"},      // UTC-5
      {kSample, 0, 300, true, "66792,65600"},       // UTC-5 with daylight saving
      {kSample, 0, -60, false, "66792,83600"},      // UTC+1
      {kSample, 0, -120, false, "66793,800"},       // UTC+2: already the next day
      {kSample, 0, -120, true, "66793,4400"},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(Describe(HorologOf(Reading(c.utc, c.ms, c.west, c.dst))),
              std::string("string:") + c.text)
        << c.utc << " west " << c.west << " dst " << c.dst;
  }
}

TEST_F(ValueGettersTest, ZTimestampFromReadings) {
  struct Case {
    int64_t utc;
    int ms;
    const char* text;
  };
  const Case cases[] = {
      {kSample, 0, "66792,80000."},  // a whole second keeps the point
      {kSample, 10, "66792,80000.01"},
      {kSample, 250, "66792,80000.25"},
      {kSample, 500, "66792,80000.5"},
      {kSample, 100, "66792,80000.1"},
      {kSample, 7, "66792,80000.007"},
      {kSample, 999, "66792,80000.999"},
      {kSample, 120, "66792,80000.12"},
      {0, 0, "47117,0."},            // zeros before the point stay
      {86400 + 10, 0, "47118,10."},
      {86400 + 100, 300, "47118,100.3"},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    // The zone and daylight saving never enter $ZTIMESTAMP.
    for (const int16_t west : {0, 300, -330}) {
      for (const bool dst : {false, true}) {
        EXPECT_EQ(Describe(ZTimestampOf(Reading(c.utc, c.ms, west, dst))),
                  std::string("string:") + c.text)
            << c.utc << "+" << c.ms << "ms west " << west << " dst " << dst;
      }
    }
  }
}

TEST_F(ValueGettersTest, ZTimezoneIsTheZoneFieldAsInt32) {
  for (const int16_t west : {0, 300, -60, -330, 720, -840}) {
    StringStackGuard guard;
    EXPECT_EQ(Describe(ZTimezoneOf(Reading(kSample, 0, west, true))),
              "int32:" + std::to_string(west));
  }
}

// ---------------------------------------------------------------------------
// Time under fixed zone rules: TZ is set for the test and put back after.

class ZoneRulesTest : public ValueGettersTest {
 protected:
  void SetUp() override {
    ValueGettersTest::SetUp();
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    ValueGettersTest::TearDown();
  }
  static void UseZone(const char* rules) {
    ::setenv("TZ", rules, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Noon UTC on 15 January and on 15 July 2023.
constexpr int64_t kWinterNoon = 1673784000;
constexpr int64_t kSummerNoon = 1689422400;

TEST_F(ZoneRulesTest, DaylightSavingMovesHorologButNotTheZone) {
  struct Case {
    const char* rules;
    int64_t utc;
    bool dst;
    int16_t west;
    const char* horolog;
  };
  const Case cases[] = {
      {"UTC0", kWinterNoon, false, 0, "66489,43200"},
      {"UTC0", kSummerNoon, false, 0, "66670,43200"},
      // UTC-5, daylight saving from the second Sunday of March to the first
      // of November: 07:00 in winter, 08:00 in summer.
      {"EST5EDT,M3.2.0,M11.1.0", kWinterNoon, false, 300, "66489,25200"},
      {"EST5EDT,M3.2.0,M11.1.0", kSummerNoon, true, 300, "66670,28800"},
      // UTC+1, daylight saving from the last Sunday of March to the last of
      // October: 13:00 in winter, 14:00 in summer.
      {"CET-1CEST,M3.5.0,M10.5.0/3", kWinterNoon, false, -60, "66489,46800"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kSummerNoon, true, -60, "66670,50400"},
      // UTC+5:30 without daylight saving.
      {"IST-5:30", kWinterNoon, false, -330, "66489,63000"},
  };
  for (const Case& c : cases) {
    UseZone(c.rules);
    StringStackGuard guard;
    const platform::TimeOfDay t = platform::TimeOfDayAt(c.utc, 0);
    EXPECT_EQ(t.daylightSaving, c.dst) << c.rules << " " << c.utc;
    EXPECT_EQ(Describe(ZTimezoneOf(t)), "int32:" + std::to_string(c.west)) << c.rules;
    EXPECT_EQ(TextOf(HorologOf(t)), c.horolog) << c.rules << " " << c.utc;
    // $ZTIMESTAMP is UTC whatever the zone.
    EXPECT_EQ(TextOf(ZTimestampOf(t)), c.utc == kWinterNoon ? "66489,43200." : "66670,43200.");
  }
}

// ---------------------------------------------------------------------------
// Live time, bracketed by clock readings taken before and after.

struct DaySeconds {
  int64_t day;
  int64_t seconds;
  int64_t millis;  // fraction of $ZTIMESTAMP in milliseconds
};

DaySeconds ParseTime(const std::string& text, bool fraction) {
  static const std::regex horolog(R"(^(\d+),(\d+)$)");
  static const std::regex stamp(R"(^(\d+),(\d+)\.(\d{0,3})$)");
  std::smatch m;
  const bool ok = std::regex_match(text, m, fraction ? stamp : horolog);
  EXPECT_TRUE(ok) << text;
  if (!ok) return {0, 0, 0};
  DaySeconds r{std::stoll(m[1]), std::stoll(m[2]), 0};
  if (fraction) {
    std::string digits = m[3].str();
    EXPECT_TRUE(digits.empty() || digits.back() != '0') << "trailing zero in " << text;
    digits.resize(3, '0');
    r.millis = std::stoll(digits);
  }
  EXPECT_LT(r.seconds, 86400) << text;
  return r;
}

// Local seconds since 1970 by the C library's own offset of that instant.
int64_t LocalSeconds(std::time_t t) {
  struct tm tm;
  ::localtime_r(&t, &tm);
  return static_cast<int64_t>(t) + tm.tm_gmtoff;
}

// The whole seconds of CLOCK_REALTIME, the clock $HOROLOG reads. time() will
// not do as a bracket: on Linux it reads the coarse clock, which lags the fine
// one by a few milliseconds, so a time() taken after $HOROLOG can still show
// the second before.
std::time_t RealtimeSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST_F(ValueGettersTest, LiveHorologLiesBetweenTwoClockReadings) {
  const std::time_t before = RealtimeSeconds();
  const std::string text = TextOf(GetHorolog());
  const std::time_t after = RealtimeSeconds();
  const DaySeconds h = ParseTime(text, false);
  const int64_t local = (h.day - kHorologDayOf1970) * 86400 + h.seconds;
  EXPECT_GE(local, LocalSeconds(before)) << text;
  EXPECT_LE(local, LocalSeconds(after)) << text;
}

TEST_F(ValueGettersTest, LiveZTimestampLiesBetweenTwoClockReadings) {
  const int64_t before = platform::WallClockMs();
  const ORXValue* v = GetZTimestamp();
  const int64_t after = platform::WallClockMs();
  ASSERT_TRUE(IsString(v));
  const std::string text = TextOf(v);
  const DaySeconds z = ParseTime(text, true);
  const int64_t ms = ((z.day - kHorologDayOf1970) * 86400 + z.seconds) * 1000 + z.millis;
  EXPECT_GE(ms, before) << text;
  EXPECT_LE(ms, after) << text;
}

TEST_F(ValueGettersTest, LiveZTimezoneIsTheStandardOffset) {
  const std::time_t now = std::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  const long standardEast = tm.tm_gmtoff - (tm.tm_isdst > 0 ? 3600 : 0);
  const ORXValue* v = GetZTimezone();
  EXPECT_EQ(Describe(v), "int32:" + std::to_string(-standardEast / 60));
}

// ---------------------------------------------------------------------------
// The job and the system.

TEST_F(ValueGettersTest, JobIsTheCallingThreadIdAsInt64) {
  const ORXValue* v = GetJob();
  EXPECT_EQ(Describe(v), "int64:" + std::to_string(platform::CurrentThreadId()));
  // The test runs on the process's first thread, whose id is the process id.
  EXPECT_EQ(Int64Of(v), static_cast<int64_t>(::getpid()));
}

TEST_F(ValueGettersTest, StorageIsTheJobStorageLessTheBytesInUse) {
  SharedDynMem* heap = InitJobStorage();
  const uint64_t size = Job().storageSize;
  const ORXValue* first = GetStorage();
  ASSERT_TRUE(IsInt64(first));
  EXPECT_EQ(Int64Of(first), static_cast<int64_t>(size - StorageBytesInUse(heap)));
  EXPECT_GT(Int64Of(first), 0);
  EXPECT_LE(Int64Of(first), static_cast<int64_t>(size));
  // The canonic text of an int64: digits only.
  EXPECT_TRUE(std::regex_match(TextOf(first), std::regex(R"(^\d+$)"))) << TextOf(first);

  uint8_t* block = StorageAlloc(heap, 1000);
  ASSERT_NE(block, nullptr);
  const int64_t taken = static_cast<int64_t>(StorageBlockCapacity(block) + storage::kBlockHeader);
  EXPECT_EQ(Int64Of(GetStorage()), Int64Of(first) - taken);
  StorageFree(heap, block);
  EXPECT_EQ(Int64Of(GetStorage()), Int64Of(first));
}

TEST_F(ValueGettersTest, SystemIsImplementorComputerNameAndProduct) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(Describe(GetSystem()), std::string("string:") + kImplementorNumber + "," + host +
                                       ",ORVEXLET");
}

TEST_F(ValueGettersTest, ZVersionSentence) {
  EXPECT_EQ(Describe(GetZVersion()), "string:Orvexlet for Linux x86-64 64 bit 1.32 release build");
}

TEST_F(ValueGettersTest, ZVersionWordByNumericInterpretation) {
  struct Case {
    std::function<const ORXValue*()> n;
    const char* label;
    const char* word;
  };
  const Case cases[] = {
      {[] { return I32(0); }, "0", "1.32"},
      {[] { return I32(1); }, "1", "Orvexlet"},
      {[] { return I32(2); }, "2", "Linux"},
      {[] { return I32(3); }, "3", "64"},
      {[] { return I32(4); }, "4", "release"},
      {[] { return I32(5); }, "5", "x86-64"},
      {[] { return Dbl(1.9); }, "1.9", "Orvexlet"},
      {[] { return Dbl(5.999); }, "5.999", "x86-64"},
      {[] { return Dbl(-0.9); }, "-0.9 (toward zero)", "1.32"},
      {[] { return I64(4); }, "int64 4", "release"},
      {[] { return Str("5x"); }, "\"5x\"", "x86-64"},
      {[] { return Str("2.7e0"); }, "\"2.7e0\"", "Linux"},
      {[] { return Str(" 3"); }, "\" 3\" (no number)", "1.32"},
      {[] { return Str(""); }, "\"\"", "1.32"},
      {[] { return Str("abc"); }, "\"abc\"", "1.32"},
      {[] { return Str("+3"); }, "\"+3\"", "64"},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(Describe(FuncZVersion(c.n())), std::string("string:") + c.word) << c.label;
  }
}

TEST_F(ValueGettersTest, ZVersionOutsideZeroToFiveRaisesFunction) {
  const std::vector<std::pair<const char*, std::function<const ORXValue*()>>> cases = {
      {"-1", [] { return I32(-1); }},
      {"6", [] { return I32(6); }},
      {"int32 max", [] { return I32(INT32_MAX); }},
      {"int32 min", [] { return I32(INT32_MIN); }},
      {"-1.5", [] { return Dbl(-1.5); }},
      {"6.2", [] { return Dbl(6.2); }},
      // Clamped, never wrapped: 2^32 + 1 is no 1, 2^32 + 5 no 5.
      {"int64 2^32+1", [] { return I64(4294967297LL); }},
      {"double 2^32+5", [] { return Dbl(4294967301.0); }},
      {"\"4294967297\"", [] { return Str("4294967297"); }},
      {"1E10", [] { return Dbl(1e10); }},
      {"\"-1\"", [] { return Str("-1"); }},
      {"\"6x\"", [] { return Str("6x"); }},
  };
  for (const auto& [label, n] : cases) {
    StringStackGuard guard;
    EXPECT_TRUE(RaisesAt([&] { FuncZVersion(n()); }, ZErrorCode::Function, "orx_f_utils*985"))
        << label;
  }
}

// ---------------------------------------------------------------------------
// Frames: $STACK, $QUIT, $ZNAME.

TEST_F(ValueGettersTest, StackQuitAndZNameReadTheCurrentFrame) {
  JobRecord& job = Job();
  EXPECT_EQ(Describe(GetStackLevel()), "int32:0");
  EXPECT_EQ(Describe(GetQuit()), "int32:0");
  EXPECT_EQ(Describe(GetZName()), "string:");

  job.frames[1].valueExpected = 1;
  job.frames[1].placeRoutine.Assign("ROUTA", 5);
  job.frames[2].placeRoutine.Assign("%Util2", 6);
  job.frameLevel = 2;
  EXPECT_EQ(Describe(GetStackLevel()), "int32:2");
  EXPECT_EQ(Describe(GetQuit()), "int32:0");  // the caller's flag is not this frame's
  EXPECT_EQ(Describe(GetZName()), "string:%Util2");
  job.frameLevel = 1;
  EXPECT_EQ(Describe(GetStackLevel()), "int32:1");
  EXPECT_EQ(Describe(GetQuit()), "int32:1");
  EXPECT_EQ(Describe(GetZName()), "string:ROUTA");
}

// ---------------------------------------------------------------------------
// $TEST.

TEST_F(ValueGettersTest, TestIsFalseWhenNoFrameHoldsOne) {
  JobRecord& job = Job();
  job.frameLevel = 3;
  EXPECT_EQ(Describe(GetTest()), "int32:0");
  EXPECT_EQ(ReadTest(), 0);
  for (uint32_t level = 0; level <= 3; ++level) EXPECT_EQ(job.frames[level].testState, 0u);
}

TEST_F(ValueGettersTest, IfWithNoHolderStoresInFrameZeroAndEveryLevelSeesIt) {
  JobRecord& job = Job();
  job.frameLevel = 3;
  WriteTest(1);
  EXPECT_EQ(job.frames[0].testState, 2u);
  EXPECT_EQ(job.frames[3].testState, 0u);
  for (uint32_t level = 0; level <= 3; ++level) {
    job.frameLevel = level;
    EXPECT_EQ(ReadTest(), 1) << level;
    EXPECT_EQ(Describe(GetTest()), "int32:1") << level;
  }
  job.frameLevel = 2;
  WriteTest(0);
  EXPECT_EQ(job.frames[0].testState, 1u);
  EXPECT_EQ(job.frames[2].testState, 0u);
  job.frameLevel = 0;
  EXPECT_EQ(ReadTest(), 0);
}

TEST_F(ValueGettersTest, WriteTestGoesToTheNearestHolder) {
  JobRecord& job = Job();
  job.frames[0].testState = 2;
  job.frames[1].testState = 1;
  job.frameLevel = 3;
  EXPECT_EQ(ReadTest(), 0);  // frame 1 decides, frame 0 is never reached
  WriteTest(7);              // any non-zero truth is true
  EXPECT_EQ(job.frames[1].testState, 2u);
  EXPECT_EQ(job.frames[0].testState, 2u);
  EXPECT_EQ(job.frames[2].testState, 0u);
  EXPECT_EQ(job.frames[3].testState, 0u);
  EXPECT_EQ(ReadTest(), 1);
}

TEST_F(ValueGettersTest, OtherTestStatesCountAsNone) {
  JobRecord& job = Job();
  job.frames[0].testState = 2;
  job.frames[1].testState = 7;
  job.frames[2].testState = 0xFFFFFFFFu;
  job.frameLevel = 2;
  EXPECT_EQ(ReadTest(), 1);
  WriteTest(0);
  EXPECT_EQ(job.frames[0].testState, 1u);
  EXPECT_EQ(job.frames[1].testState, 7u);
  EXPECT_EQ(job.frames[2].testState, 0xFFFFFFFFu);
  EXPECT_EQ(ReadTest(), 0);
}

TEST_F(ValueGettersTest, NewTestInsideADoIsGoneWhenTheDoReturns) {
  JobRecord& job = Job();
  WriteTest(1);  // direct mode: IF 1
  job.frameLevel = 1;  // DO
  NewTest();
  EXPECT_EQ(job.frames[1].testState, 2u);  // its own $TEST, holding the value it had
  EXPECT_EQ(ReadTest(), 1);
  WriteTest(0);  // IF 0 inside the DO
  EXPECT_EQ(job.frames[1].testState, 1u);
  EXPECT_EQ(job.frames[0].testState, 2u);
  EXPECT_EQ(ReadTest(), 0);
  job.frames[1] = JobFrame{};  // QUIT pops the frame
  job.frameLevel = 0;
  EXPECT_EQ(ReadTest(), 1);
}

TEST_F(ValueGettersTest, NewTestWithNoHolderGivesTheFrameFalse) {
  JobRecord& job = Job();
  job.frameLevel = 2;
  NewTest();
  EXPECT_EQ(job.frames[2].testState, 1u);
  EXPECT_EQ(job.frames[0].testState, 0u);
  WriteTest(1);  // the current frame holds one now
  EXPECT_EQ(job.frames[2].testState, 2u);
  EXPECT_EQ(job.frames[0].testState, 0u);
  job.frameLevel = 1;
  EXPECT_EQ(ReadTest(), 0);
}

// ---------------------------------------------------------------------------
// The frames' code text.

TEST_F(ValueGettersTest, SetFrameCodeTextKeepsAHeapCopyOfTheCurrentFrame) {
  JobRecord& job = Job();
  job.frameLevel = 2;
  {
    StringStackGuard guard;
    SetFrameCodeText(Str("SET X=1 WRITE X"));
  }
  // The copy outlives the pushed value.
  {
    StringStackGuard guard;
    (void)Str("overwrites the old stack bytes");
    ASSERT_NE(job.frames[2].codeText, nullptr);
    EXPECT_EQ(TextOf(HeapTextValue(job.frames[2].codeText)), "SET X=1 WRITE X");
  }
  EXPECT_EQ(job.frames[0].codeText, nullptr);
  EXPECT_EQ(job.frames[1].codeText, nullptr);

  // A number keeps its whole image.
  {
    StringStackGuard guard;
    SetFrameCodeText(Dbl(2.5));
  }
  ASSERT_NE(job.frames[2].codeText, nullptr);
  EXPECT_EQ(Describe(HeapTextValue(job.frames[2].codeText)), "double:2.5");

  SetFrameCodeText(nullptr);  // only clears
  EXPECT_EQ(job.frames[2].codeText, nullptr);
}

TEST_F(ValueGettersTest, SetFrameCodeTextOfEmptyIsTheSharedValueNeverFreed) {
  JobRecord& job = Job();
  SetFrameCodeText(Str(""));
  EXPECT_EQ(job.frames[0].codeText, kEmptyStringImage);
  // Replacing and clearing it must not hand the constant to free().
  SetFrameCodeText(Str("X"));
  EXPECT_EQ(TextOf(HeapTextValue(job.frames[0].codeText)), "X");
  SetFrameCodeText(Str(""));
  EXPECT_TRUE(IsSharedEmpty(job.frames[0].codeText));
  SetFrameCodeText(nullptr);
  EXPECT_EQ(job.frames[0].codeText, nullptr);
  SetFrameCodeText(Str(""));
  SetFrameCodeText(Str(""));
  EXPECT_TRUE(IsSharedEmpty(job.frames[0].codeText));
  EXPECT_EQ(kEmptyStringImage[0], 0);
  EXPECT_EQ(kEmptyStringImage[1], 0);
}

// ---------------------------------------------------------------------------
// $ZERROR read and SET (SET $ZERROR stores the value image as it is).

class ZErrorTest : public ValueGettersTest {
 protected:
  void SetUp() override {
    ValueGettersTest::SetUp();
    std::memcpy(saved_, GetErrorState().zerror, sizeof saved_);
  }
  void TearDown() override {
    std::memcpy(GetErrorState().zerror, saved_, sizeof saved_);
    ValueGettersTest::TearDown();
  }

 private:
  uint8_t saved_[kErrorValueBuffer];
};

TEST_F(ZErrorTest, SetThenReadGivesTheTextOfTheValue) {
  struct Case {
    std::function<const ORXValue*()> v;
    const char* read;
  };
  const Case cases[] = {
      {[] { return Str("<UNDEFINED> *X"); }, "<UNDEFINED> *X"},
      {[] { return Str(""); }, ""},
      {[] { return Dbl(1.5); }, "1.5"},
      {[] { return Dbl(-0.25); }, "-.25"},
      {[] { return I32(-7); }, "-7"},
      {[] { return I64(12345678901LL); }, "12345678901"},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    SetZErrorValue(c.v());
    const ORXValue* read = GetZError();
    EXPECT_EQ(Describe(read), std::string("string:") + c.read);
  }
  // The longest string survives whole.
  StringStackGuard guard;
  const std::string longest(kMaxStringLength, 'z');
  SetZErrorValue(Str(longest));
  EXPECT_EQ(TextOf(GetZError()), longest);
}

// ---------------------------------------------------------------------------
// A full string stack: every getter raises STRINGSTACK and writes nothing.

TEST_F(ValueGettersTest, EveryGetterRaisesStringStackWhenFull) {
  Job();
  const std::vector<std::pair<const char*, std::function<void()>>> getters = {
      {"$HOROLOG", [] { GetHorolog(); }},
      {"$ZTIMESTAMP", [] { GetZTimestamp(); }},
      {"$ZTIMEZONE", [] { GetZTimezone(); }},
      {"$JOB", [] { GetJob(); }},
      {"$STORAGE", [] { GetStorage(); }},
      {"$SYSTEM", [] { GetSystem(); }},
      {"$ZVERSION", [] { GetZVersion(); }},
      {"$ZVERSION(1)", [] { FuncZVersion(ZeroValue()); }},
      {"$STACK", [] { GetStackLevel(); }},
      {"$QUIT", [] { GetQuit(); }},
      {"$ZNAME", [] { GetZName(); }},
      {"$TEST", [] { GetTest(); }},
      {"MakeDoubleValue", [] { MakeDoubleValue(1.5); }},
      {"MakeStringValue \"\"", [] { MakeStringValue("", 0); }},
  };
  StringStackGuard guard;
  // One byte left: not even the head of an empty string fits.
  StringStackAlloc(static_cast<size_t>(gStringStack.limit - gStringStack.top) - 1);
  const StringStackMark full = MarkStringStack();
  const uint8_t sentinel = 0xA5;
  *full = sentinel;
  for (const auto& [name, getter] : getters) {
    EXPECT_TRUE(RaisesAt(getter, ZErrorCode::StringStack, "rt_var*263")) << name;
    EXPECT_EQ(MarkStringStack(), full) << name;
    EXPECT_EQ(*full, sentinel) << name;
  }
}

}  // namespace
}  // namespace orx::test
