// rt_error.h - the error vocabulary of the library and its raisers.
//
// Every run-time failure ends in a raiser: it records the error in the one
// process-wide ErrorState (number, running count, source place, name) and
// returns an empty `mexception`, which the call site throws:
//
//     throw RaiseZError(ZErrorCode::StringStack, place::StringStackFull);
//
// Fatal system conditions throw `exception` with the text of a numbered
// system message; HALT throws `orx_errcode`. Only the embedding entry points
// catch everything. The ErrorState belongs to the job's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt_error_places.h"

struct ORXValue;

namespace orx {

// Z error numbers, 1 to 60 (0: no error). The names are in ZErrorNames.
#define ORX_Z_ERRORS(X)                                                                   \
  X(MaxString, 1, "MAXSTRING") X(Syntax, 2, "SYNTAX") X(IllegalValue, 3, "ILLEGAL VALUE") \
  X(MaxNumber, 4, "MAXNUMBER") X(MinNumber, 5, "MINNUMBER") X(Divide, 6, "DIVIDE")       \
  X(Illegal, 7, "ILLEGAL") X(Function, 8, "FUNCTION") X(Device, 9, "DEVICE")             \
  X(DeviceLimit, 10, "DEVICELIMIT") X(Unimplemented, 11, "UNIMPLEMENTED")                 \
  X(Undefined, 12, "UNDEFINED") X(Subscript, 13, "SUBSCRIPT")                             \
  X(SsvnSubscript, 14, "SSVNSUBSCRIPT") X(Command, 15, "COMMAND") X(Select, 16, "SELECT") \
  X(SelectArgs, 17, "SELECTARGS") X(MaxObjCode, 18, "MAXOBJCODE")                         \
  X(Database, 19, "DATABASE") X(Memory, 20, "MEMORY") X(TLevel, 21, "TLEVEL")             \
  X(PatternLimit, 22, "PATTERNLIMIT") X(Name, 23, "NAME") X(NoRoutine, 24, "NOROUTINE")   \
  X(LabelRedef, 25, "LABELREDEF") X(ParamLimit, 26, "PARAMLIMIT")                         \
  X(StackLimit, 27, "STACKLIMIT") X(Interrupt, 28, "INTERRUPT") X(NoLine, 29, "NOLINE")   \
  X(Namespace, 30, "NAMESPACE") X(Parameter, 31, "PARAMETER") X(Naked, 32, "NAKED")       \
  X(ECodeTrap, 33, "ECODETRAP") X(Job, 34, "JOB") X(NotOpen, 35, "NOTOPEN")               \
  X(MnemSpace, 36, "MNEMSPACE") X(EndOfFile, 37, "ENDOFFILE") X(DevParam, 38, "DEVPARAM") \
  X(Write, 39, "WRITE") X(Read, 40, "READ") X(SyntaxIndexLimit, 41, "SYNTAX INDEX LIMIT") \
  X(SsvnValue, 42, "SSVN VALUE") X(Accept, 43, "ACCEPT") X(DbReadOnly, 44, "DBREADONLY")  \
  X(ByteCode, 45, "BYTECODE") X(Edited, 46, "EDITED") X(List, 47, "LIST")                 \
  X(NullValue, 48, "NULL VALUE") X(Range, 49, "RANGE") X(LibraryLoad, 50, "LIBRARY LOAD") \
  X(Store, 51, "STORE") X(InvalidBitString, 52, "INVALID BIT STRING")                     \
  X(ZTrap, 53, "ZTRAP") X(NoZRoutine, 54, "NOZROUTINE") X(DbLimit, 55, "DBLIMIT")         \
  X(DbExtend, 56, "DBEXTEND") X(StringStack, 57, "STRINGSTACK") X(Pcre, 58, "PCRE")       \
  X(FnSyntax, 59, "FNSYNTAX") X(SsvnName, 60, "SSVN NAME")

enum class ZErrorCode : int32_t {
  None = 0,
#define ORX_Z_ERROR_ENUM(id, n, name) id = n,
  ORX_Z_ERRORS(ORX_Z_ERROR_ENUM)
#undef ORX_Z_ERROR_ENUM
};

inline constexpr int32_t kZErrorNameCount = 62;  // entries 0 and 61 are empty

// The thrown type of every run-time error; the raiser has recorded it all.
class mexception {};

// Thrown for a fatal system condition; holds the formatted system message.
class exception {
 public:
  explicit exception(const char* text);
  const char* what() const noexcept { return text_; }

 private:
  char text_[1024];
};

// Thrown to end a run: HALT with 0; caught only by the embedding entry points.
enum orx_errcode : int32_t { orx_halt = 0 };

inline constexpr int32_t kErrorValueBuffer = 2 + 32767;  // a whole string image
inline constexpr int32_t kECodeLimit = 512;               // the raisers keep $ECODE below it

// The process-wide record of the last error.
struct ErrorState {
  int32_t code = 0;          // ZErrorCode of the last raise (an M error's Z number)
  uint64_t count = 0;        // raised by one on every raise
  char place[272] = {};      // "<file>*<line>", at most 271 characters
  char name[48] = {};        // "<NAME>", at most 47 characters
  uint32_t recordPlace = 1;  // 0: no M place goes into $ZERROR
  uint32_t recordECode = 1;  // 0: a raise leaves $ECODE and the frames alone
  uint8_t ecode[kErrorValueBuffer] = {};   // $ECODE, a value image ("" at start)
  uint8_t zerror[kErrorValueBuffer] = {};  // $ZERROR, a value image ("" at start)
  uint32_t textsReady = 0;   // 0: the next write of $ZERROR first empties both texts
};

ErrorState& GetErrorState();

// The error fields a raise writes (number, count, place, name, $ZERROR),
// saved around work that may raise errors of its own which must not replace
// the error being reported.
struct ErrorSnapshot {
  int32_t code;
  uint64_t count;
  char place[272];
  char name[48];
  uint8_t* zerror;  // heap copy of the $ZERROR image
};
ErrorSnapshot SaveErrorSnapshot();
void RestoreErrorSnapshot(const ErrorSnapshot& snapshot);  // also frees the copy

// Switches the recording of places and $ECODE off for a scope (routine
// compilation, syntax checks) and restores both on every way out.
class ErrorRecordingOff {
 public:
  ErrorRecordingOff();
  ~ErrorRecordingOff();
  ErrorRecordingOff(const ErrorRecordingOff&) = delete;
  ErrorRecordingOff& operator=(const ErrorRecordingOff&) = delete;

 private:
  uint32_t place_;
  uint32_t ecode_;
};

// For work whose raised errors are not the caller's (a syntax check, an
// attempt whose failure is answered with a status): recording of places and
// $ECODE is off for the scope, and the error fields come back as they were
// on every way out.
class ErrorsKeptOut {
 public:
  ErrorsKeptOut() : snapshot_(SaveErrorSnapshot()) {}
  ~ErrorsKeptOut() { RestoreErrorSnapshot(snapshot_); }
  ErrorsKeptOut(const ErrorsKeptOut&) = delete;
  ErrorsKeptOut& operator=(const ErrorsKeptOut&) = delete;

 private:
  ErrorSnapshot snapshot_;
  ErrorRecordingOff recording_;
};

// Name text of Z error n without brackets ("" outside 1..60).
const char* ZErrorName(int32_t n);
// Text of ANSI M error n, or nullptr when it has none.
const char* MErrorText(int32_t n);
// Rebuilds the name field as "<" + name of n + ">" and returns it.
const char* ErrorNameText(int32_t n);

// The raisers. Each records the error and returns the exception to throw.
// `detail` is an optional value shown after the M place (a reference is shown
// as its name with subscripts, a number in canonic form, a string as it is).
[[nodiscard]] mexception RaiseZError(ZErrorCode code, ErrorPlace where,
                                     const ORXValue* detail = nullptr);
[[nodiscard]] mexception RaiseMError(int32_t mCode, ZErrorCode zCode, ErrorPlace where,
                                     const ORXValue* detail = nullptr);
// A compile error: `construct` names what failed to parse ("BREAK", "NAME
// REQUIRED"); `sourceText` is the source line (or its rest), or null.
[[nodiscard]] mexception RaiseSyntaxError(ZErrorCode code, ErrorPlace where, const char* construct,
                                          const ORXValue* sourceText);
// Error 53 ZTRAP under a caller's name (the ZTRAP command, a host or device
// status named after its number); `name` is a string value.
[[nodiscard]] mexception RaiseUserError(const ORXValue* name);
// SET $ECODE to a non-empty value (error 33 ECODETRAP).
[[nodiscard]] mexception RaiseECodeTrap(const ORXValue* value);
// UNIMPLEMENTED (Z error 11) with the M name of what is not done as detail
// ("$PIECE", "MERGE"); no detail when `what` is null or empty.
[[nodiscard]] mexception RaiseUnimplemented(ErrorPlace where, const char* what);

// Empties $ZERROR and the place and marks the texts ready (VM creation), or
// marks them not ready (VM release).
void ResetErrorTexts();
void MarkErrorTextsNotReady();

}  // namespace orx

// The body of a function whose work is not done yet: raises UNIMPLEMENTED
// from the function's own place (a row of ORX_UNIMPLEMENTED_PLACES), with the
// row's M name as detail.
#define ORX_UNIMPLEMENTED(placeId) \
  throw ::orx::RaiseUnimplemented(::orx::place::placeId, ::orx::unimplemented_name::placeId)
