// orx_f_utils.h - the getters of the special variables that need neither the
// database nor a device ($HOROLOG, $ZTIMESTAMP, $ZTIMEZONE, $JOB, $STORAGE,
// $SYSTEM, $ZVERSION and $ZVERSION(n), $STACK, $QUIT, $ZNAME), the job's
// $TEST (read, set and NEW) and the code text a frame runs.
//
// Every getter pushes its result on the string stack and returns it; the
// caller drops it by restoring the stack. A push that does not fit raises
// STRINGSTACK with nothing written; $ZVERSION(n) with n outside 0..5 raises
// FUNCTION; nothing else here fails.
//
// $TEST lives in the frames: each JobFrame's testState is 0 when the frame
// holds no $TEST of its own, 1 for false and 2 for true (any other value
// counts as 0). $TEST is the state of the nearest frame, from the current one
// down to frame 0, that holds one; false when none does.
//
// Job thread only: the frames and the string stack are unguarded.
#pragma once

#include <cstdint>

#include "platform/time.h"
#include "rt_var.h"

namespace orx {

// The version words. The operating-system word is the one of the platform
// the library is built for.
inline constexpr char kVersionNumber[] = "1.32";
inline constexpr char kProductWord[] = "Orvexlet";
inline constexpr char kProductWordUpper[] = "ORVEXLET";
inline constexpr char kOperatingSystemWord[] = "Linux";
inline constexpr char kBitWidth[] = "64";
inline constexpr char kBuildKind[] = "release";
inline constexpr char kProcessorWord[] = "x86-64";

// The implementor number at the head of $SYSTEM, fixed when the library is
// built (-DORX_IMPLEMENTOR_NUMBER=\"n\").
#ifndef ORX_IMPLEMENTOR_NUMBER
#define ORX_IMPLEMENTOR_NUMBER "0"
#endif
inline constexpr char kImplementorNumber[] = ORX_IMPLEMENTOR_NUMBER;

// M day numbers count from 31 December 1840: day 47,117 is 1 January 1970.
inline constexpr int64_t kHorologDayOf1970 = 47117;
inline constexpr int64_t kSecondsPerDay = 86400;

// $HOROLOG: "day,seconds" of the local time.
ORXValue* GetHorolog();
// $ZTIMESTAMP: "day,seconds.fraction" of UTC, trailing zeros of the fraction
// cut (a whole second ends in the point).
ORXValue* GetZTimestamp();
// $ZTIMEZONE: int32 minutes west of UTC, daylight saving not applied.
ORXValue* GetZTimezone();
// The three above for a given time reading.
ORXValue* HorologOf(const platform::TimeOfDay& time);
ORXValue* ZTimestampOf(const platform::TimeOfDay& time);
ORXValue* ZTimezoneOf(const platform::TimeOfDay& time);

// $JOB: int64, the kernel's id of the calling thread (the job's thread).
ORXValue* GetJob();
// $STORAGE: int64, the job's storage size less the bytes in use in its heap.
ORXValue* GetStorage();
// $SYSTEM: "implementor,computer name,ORVEXLET".
ORXValue* GetSystem();
// $ZVERSION: the version sentence.
ORXValue* GetZVersion();
// $ZVERSION(n): one word of the version by the numeric interpretation of n:
// 0 number, 1 product, 2 operating system, 3 bit width, 4 build kind,
// 5 processor; FUNCTION for any other n.
ORXValue* FuncZVersion(const ORXValue* n);

// $STACK: int32, the current frame level.
ORXValue* GetStackLevel();
// $QUIT: int32, the current frame's ValueExpected.
ORXValue* GetQuit();
// $ZNAME: the routine of the current frame's place.
ORXValue* GetZName();

// $TEST as int32 0 or 1.
ORXValue* GetTest();
// $TEST as a C integer 0 or 1 (argumentless IF and ELSE); pushes nothing.
int ReadTest();
// Sets $TEST (non-zero: true) in the nearest frame that holds one, else in
// frame 0.
void WriteTest(int truth);
// NEW $TEST: the current frame gets its own $TEST, holding the present value.
void NewTest();

// Replaces the code text of the current frame by a heap copy of the value
// (the library's constant empty value for an empty string); null only clears.
void SetFrameCodeText(const ORXValue* value);

}  // namespace orx
