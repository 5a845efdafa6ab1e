// rt_error.cpp - the error vocabulary and the raisers.
//
// Owns the one ErrorState of the process, the Z error names and the texts of
// the ANSI M errors. Every raiser:
//   1. bumps the running count (the embedding entry points compare it to
//      learn whether an error happened), sets the number and the source
//      place "<file>*<line>", and the name "<NAME>";
//   2. unless $ECODE recording is off: stores the code text in the current
//      frame, freezes every live frame not yet recorded (for $STACK) and
//      appends the code to $ECODE, keeping it below 512 characters;
//   3. writes $ZERROR from the name, the M place of the nearest frame that is
//      not an XECUTE frame (unless place recording is off or in direct mode)
//      and the detail;
// then returns the mexception for the call site to throw. Temporaries are
// dropped before returning. Runs on the job's thread; no lock.
#include "rt_error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/orx_zerror.h"
#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_job_frame.h"
#include "core/rt_upcalls.h"
#include "rt_var.h"

namespace orx {

namespace {

ErrorState gErrorState;

constexpr const char* kZErrorNames[kZErrorNameCount] = {
    "",
#define ORX_Z_ERROR_NAME(id, n, name) name,
    ORX_Z_ERRORS(ORX_Z_ERROR_NAME)
#undef ORX_Z_ERROR_NAME
    "",
};
static_assert(sizeof(kZErrorNames) / sizeof(kZErrorNames[0]) == 62);

struct MErrorEntry {
  int32_t number;
  const char* text;
};

constexpr MErrorEntry kMErrorTexts[] = {
    {1, "Naked indicator undefined."},
    {2, "Invalid $FNumber code string combination."},
    {3, "$Random argument less than 1."},
    {4, "No true condition in $Select."},
    {5, "Line reference less than 0 (zero)."},
    {6, "Undefined local variable."},
    {7, "Undefined global variable."},
    {8, "Undefined special variable."},
    {9, "Divide by zero."},
    {10, "Invalid pattern match range."},
    {11, "No parameters passed."},
    {12, "Invalid line reference (negative offset)."},
    {13, "Invalid line reference (line not found)."},
    {14, "Line level not one (1)."},
    {15, "Undefined index variable."},
    {16, "Quit with an argument not allowed."},
    {17, "Quit with an argument required."},
    {18, "Fixed-length Read not greater than 0 (zero)."},
    {19, "Cannot merge a tree or subtree into itself."},
    {20, "Line must have a formal list."},
    {21, "Formal list name duplication."},
    {22, "Set or Kill to ^$Global structured system variable name (SSVN) when data in global."},
    {23, "Set or Kill to ^$Job structured system variable name (SSVN) for non-existent job number."},
    {24, "Change to collation algorithm while subscripted local variables defined."},
    {26, "Non-existent environment (non-existent namespace)."},
    {27, "Attempt to roll back a transaction that is not re-startable."},
    {28, "Mathematical function, parameter out of range."},
    {29, "Set or Kill on structured system variable name (SSVN) not allowed by implementation."},
    {30, "Reference to global variable with different collating sequence within a collating algorithm."},
    {31, "Device control mnemonic expression used for a device without a mnemonic space being selected."},
    {32, "Device control mnemonic used in user-defined mnemonic space which has no associated line."},
    {33, "Set or Kill to ^$Routine when the routine specified exists."},
    {35, "Device does not support mnemonic spaces."},
    {36, "Incompatible mnemonic spaces."},
    {37, "Read from device identified by null string."},
    {38, "Invalid structured system variable name (SSVN) subscript."},
    {39, "Invalid $Name argument."},
    {40, "Call by reference in the actual parameter list in Job command."},
    {41, "Invalid Lock argument within a transaction."},
    {42, "Invalid Quit within a transaction."},
    {43, "Invalid range value ($X,$Y)."},
    {44, "Invalid command outside a transaction."},
    {45, "Invalid GoTo reference."},
    {57, "A label is defined more than once in a routine."},
    {58, "Too few formal parameters."},
    {60, "Unsupported SSVN name."},
};
static_assert(sizeof(kMErrorTexts) / sizeof(kMErrorTexts[0]) == 46);

// The frame level of the job, and its frames (none without a job record).
struct FrameView {
  JobFrame* frames = nullptr;
  uint32_t level = 0;
};
FrameView Frames() {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return {};
  return {job->frames, job->frameLevel};
}

// Steps shared by every raiser: count, number and source place.
void RecordErrorNumber(int32_t code, const char* file, int32_t line) {
  ErrorState& state = gErrorState;
  if (state.textsReady == 0) ResetErrorTexts();
  ++state.count;
  state.code = code;
  std::snprintf(state.place, sizeof state.place, "%s*%d", file, line);
}

// Text of a value image as bytes (its own for a string, printed for a number).
TextView ImageText(const uint8_t* image, char (&buf)[64]) {
  return ValueText(AsValue(image), buf);
}

void SetGlobalECode(const void* bytes, size_t n) {
  if (n > kMaxStringLength) n = kMaxStringLength;
  const uint16_t head = static_cast<uint16_t>(n);
  std::memcpy(gErrorState.ecode, &head, 2);
  std::memmove(gErrorState.ecode + 2, bytes, n);
}

// Appends "<code>," to $ECODE (after a "," unless it ends with one) while
// its length plus `ruleLength` stays below 512; otherwise $ECODE becomes the
// code text ",<code>," alone.
void AppendGlobalECode(const char* code, size_t codeLength, size_t ruleLength) {
  char buf[64];
  const TextView old = ImageText(gErrorState.ecode, buf);
  char text[kECodeLimit + 80];
  size_t n = 0;
  if (old.length != 0 && static_cast<size_t>(old.length) + ruleLength < kECodeLimit) {
    std::memcpy(text, old.bytes, static_cast<size_t>(old.length));
    n = static_cast<size_t>(old.length);
    if (text[n - 1] != ',') text[n++] = ',';
  } else {
    text[n++] = ',';
  }
  std::memcpy(text + n, code, codeLength);
  n += codeLength;
  text[n++] = ',';
  SetGlobalECode(text, n);
}

// ":label+offset^routine:" of the frame that an error is reported at, or "".
// With `walk`, XECUTE frames are passed over down to the nearest other one.
void BuildMPlace(char* out, size_t size, bool walk) {
  out[0] = '\0';
  const FrameView view = Frames();
  if (view.frames == nullptr || gErrorState.recordPlace == 0) return;
  uint32_t level = view.level;
  if (walk) {
    while (level > 0 && view.frames[level].frameType == kFrameXecute) --level;
  }
  const JobFrame& frame = view.frames[level];
  if (level == 0 || frame.frameType == kFrameXecute) return;
  int n = std::snprintf(out, size, ":%.*s", frame.placeLabel.length, frame.placeLabel.bytes);
  if (frame.lineCounter != 0 && n < static_cast<int>(size)) {
    n += std::snprintf(out + n, size - static_cast<size_t>(n), "+%d",
                       static_cast<int32_t>(frame.lineCounter & 0xFFFFFFFFu));
  }
  const char* routine = frame.placeRoutine.bytes;
  int routineLength = frame.placeRoutine.length;
  if (routineLength == 0) {
    const RoutineName current =
        gCoreUpcalls.currentRoutineName != nullptr ? gCoreUpcalls.currentRoutineName() : RoutineName{};
    routine = current.bytes;
    routineLength = current.length;
  }
  if (routineLength != 0 && n < static_cast<int>(size)) {
    n += std::snprintf(out + n, size - static_cast<size_t>(n), "^%.*s", routineLength, routine);
  }
  if (n < static_cast<int>(size)) std::snprintf(out + n, size - static_cast<size_t>(n), ":");
}

// The text of a detail value, on the string stack or in buf. A reference
// that cannot be rendered gives no detail, and leaves the error as it was.
bool DetailText(const ORXValue* detail, char (&buf)[64], TextView* out) {
  if (detail == nullptr) return false;
  if (IsStringOrNumber(detail)) {
    *out = ValueText(detail, buf);
    return true;
  }
  if (Head(detail) != kHeadReference || gCoreUpcalls.referenceText == nullptr) return false;
  const ErrorSnapshot saved = SaveErrorSnapshot();
  try {
    const ORXValue* text = gCoreUpcalls.referenceText(detail);
    RestoreErrorSnapshot(saved);
    *out = TextView{StringData(text), StringLength(text)};
    return true;
  } catch (...) {
    RestoreErrorSnapshot(saved);
    return false;
  }
}

// $ZERROR of a Z or M error from its parts.
void WriteZErrorText(const char* mplace, const ORXValue* detail) {
  char buf[64];
  TextView text{};
  const bool hasDetail = DetailText(detail, buf, &text);
  const bool hasPlace = mplace[0] != '\0';
  const char* name = gErrorState.name;
  const int length = static_cast<int>(text.length);
  const char* bytes = reinterpret_cast<const char*>(text.bytes);
  if (hasDetail && hasPlace) {
    FormatZError("%s %s *%.*s", name, mplace, length, bytes);
  } else if (hasDetail) {
    FormatZError("%s *%.*s", name, length, bytes);
  } else if (hasPlace) {
    FormatZError("%s %s", name, mplace);
  } else {
    FormatZError("%s", name);
  }
}

// The $ECODE steps of a Z or M error: the current frame's code text, the
// frames' records, then the global $ECODE by the append rule.
void RecordECode(const char* code, size_t codeLength, size_t ruleLength) {
  if (gErrorState.recordECode == 0) return;
  char codeText[80];
  const int n = std::snprintf(codeText, sizeof codeText, ",%.*s,", static_cast<int>(codeLength), code);
  SetECodeText(codeText, static_cast<size_t>(n));
  AppendGlobalECode(code, codeLength, ruleLength);
}

mexception RaiseNumbered(ZErrorCode code, ErrorPlace where, const ORXValue* detail,
                         const char* ecode, size_t ecodeLength, size_t ruleLength) {
  StringStackGuard guard;
  RecordErrorNumber(static_cast<int32_t>(code), where.file, where.line);
  ErrorNameText(static_cast<int32_t>(code));
  RecordECode(ecode, ecodeLength, ruleLength);
  char mplace[160];
  BuildMPlace(mplace, sizeof mplace, true);
  WriteZErrorText(mplace, detail);
  return mexception{};
}

}  // namespace

exception::exception(const char* text) {
  std::snprintf(text_, sizeof text_, "%s", text ? text : "");
}

ErrorState& GetErrorState() { return gErrorState; }

const char* ZErrorName(int32_t n) {
  if (n < 0 || n >= kZErrorNameCount) return "";
  return kZErrorNames[n];
}

const char* MErrorText(int32_t n) {
  for (const MErrorEntry& entry : kMErrorTexts) {
    if (entry.number == n) return entry.text;
  }
  return nullptr;
}

const char* ErrorNameText(int32_t n) {
  std::snprintf(gErrorState.name, sizeof gErrorState.name, "<%s>", ZErrorName(n));
  return gErrorState.name;
}

mexception RaiseZError(ZErrorCode code, ErrorPlace where, const ORXValue* detail) {
  char ecode[64];
  const int n = std::snprintf(ecode, sizeof ecode, "Z%s", ZErrorName(static_cast<int32_t>(code)));
  // The append rule counts the name with its angle brackets.
  return RaiseNumbered(code, where, detail, ecode, static_cast<size_t>(n),
                       std::strlen(ZErrorName(static_cast<int32_t>(code))) + 2);
}

mexception RaiseUnimplemented(ErrorPlace where, const char* what) {
  const ORXValue* detail = what != nullptr && what[0] != '\0' ? PushCString(what) : nullptr;
  return RaiseZError(ZErrorCode::Unimplemented, where, detail);
}

mexception RaiseMError(int32_t mCode, ZErrorCode zCode, ErrorPlace where, const ORXValue* detail) {
  char ecode[32];
  const int n = std::snprintf(ecode, sizeof ecode, "M%d", mCode);
  return RaiseNumbered(zCode, where, detail, ecode, static_cast<size_t>(n), 5);
}

mexception RaiseSyntaxError(ZErrorCode code, ErrorPlace where, const char* construct,
                            const ORXValue* sourceText) {
  StringStackGuard guard;
  RecordErrorNumber(static_cast<int32_t>(code), where.file, where.line);
  ErrorNameText(static_cast<int32_t>(code));
  char ecode[64];
  const int n = std::snprintf(ecode, sizeof ecode, "Z%s", ZErrorName(static_cast<int32_t>(code)));
  RecordECode(ecode, static_cast<size_t>(n), std::strlen(ZErrorName(static_cast<int32_t>(code))) + 2);
  char mplace[160];
  BuildMPlace(mplace, sizeof mplace, true);
  const char* name = gErrorState.name;
  const char* what = construct ? construct : "";
  char buf[64];
  TextView source{};
  const bool hasSource = DetailText(sourceText, buf, &source);
  const int length = static_cast<int>(source.length);
  const char* bytes = reinterpret_cast<const char*>(source.bytes);
  if (hasSource && mplace[0] != '\0') {
    FormatZError("%s %s%s: *%.*s", name, mplace, what, length, bytes);
  } else if (hasSource) {
    FormatZError("%s :%s: *%.*s", name, what, length, bytes);
  } else if (mplace[0] != '\0') {
    FormatZError("%s %s %s", name, mplace, what);
  } else {
    FormatZError("%s :: %s", name, what);
  }
  return mexception{};
}

mexception RaiseUserError(const ORXValue* name) {
  StringStackGuard guard;
  // The name field of the error state is left as it was.
  RecordErrorNumber(static_cast<int32_t>(ZErrorCode::ZTrap), "", 0);
  char mplace[160];
  BuildMPlace(mplace, sizeof mplace, false);
  char buf[64];
  const TextView text = name ? ValueText(name, buf) : TextView{nullptr, 0};
  const int shown = static_cast<int>(std::min<int64_t>(text.length, 32));
  const char* bytes = reinterpret_cast<const char*>(text.bytes);
  if (mplace[0] != '\0') {
    FormatZError("<Z%.*s> %s", shown, bytes, mplace);
  } else {
    FormatZError("<Z%.*s>", shown, bytes);
  }
  static constexpr char kCode[] = "ZZTRAP";
  RecordECode(kCode, sizeof kCode - 1, sizeof kCode - 1);
  return mexception{};
}

mexception RaiseECodeTrap(const ORXValue* value) {
  StringStackGuard guard;
  RecordErrorNumber(static_cast<int32_t>(ZErrorCode::ECodeTrap), place::ECodeTrap.file,
                    place::ECodeTrap.line);
  ErrorNameText(static_cast<int32_t>(ZErrorCode::ECodeTrap));
  char mplace[160];
  BuildMPlace(mplace, sizeof mplace, true);
  if (mplace[0] != '\0') {
    FormatZError("%s %s", gErrorState.name, mplace);
  } else {
    FormatZError("%s", gErrorState.name);
  }
  if (gErrorState.recordECode != 0) {
    const ORXValue* text;
    ToStringValue(value, &text);
    SetECodeValue(text);
    SetGlobalECode(StringData(text), StringLength(text));
  }
  return mexception{};
}

ErrorSnapshot SaveErrorSnapshot() {
  ErrorSnapshot s{};
  s.code = gErrorState.code;
  s.count = gErrorState.count;
  std::memcpy(s.place, gErrorState.place, sizeof s.place);
  std::memcpy(s.name, gErrorState.name, sizeof s.name);
  uint16_t head;
  std::memcpy(&head, gErrorState.zerror, 2);
  const size_t size = head < 0x8000 ? head + 2u : 10u;
  s.zerror = static_cast<uint8_t*>(std::malloc(size));
  if (s.zerror) std::memcpy(s.zerror, gErrorState.zerror, size);
  return s;
}

void RestoreErrorSnapshot(const ErrorSnapshot& s) {
  gErrorState.code = s.code;
  gErrorState.count = s.count;
  std::memcpy(gErrorState.place, s.place, sizeof s.place);
  std::memcpy(gErrorState.name, s.name, sizeof s.name);
  if (s.zerror) {
    uint16_t head;
    std::memcpy(&head, s.zerror, 2);
    const size_t size = head < 0x8000 ? head + 2u : 10u;
    std::memcpy(gErrorState.zerror, s.zerror, size);
    std::free(s.zerror);
  }
}

ErrorRecordingOff::ErrorRecordingOff()
    : place_(gErrorState.recordPlace), ecode_(gErrorState.recordECode) {
  gErrorState.recordPlace = 0;
  gErrorState.recordECode = 0;
}

ErrorRecordingOff::~ErrorRecordingOff() {
  gErrorState.recordPlace = place_;
  gErrorState.recordECode = ecode_;
}

void ResetErrorTexts() {
  std::memset(gErrorState.zerror, 0, 2);
  gErrorState.place[0] = '\0';
  gErrorState.textsReady = 1;
}

void MarkErrorTextsNotReady() { gErrorState.textsReady = 0; }

}  // namespace orx
