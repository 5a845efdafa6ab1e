// rt_func_text.cpp - $TEXT: one source line of a routine, addressed by an
// entry reference [label][+offset][^routine] with an optional environment.
//
// A routine's source exists in one of two forms, and the text form wins:
//   - text: ^ROUTINE(routine,n) holds line n (from 1); the routine exists
//     in this form when $DATA(^ROUTINE(routine)) is not 0. Labels are found
//     by scanning the lines: the first 31 bytes of a line, a leading "%" and
//     the run of letters and digits after it, form the line's label, which
//     must equal the given label byte for byte and in length.
//   - compiled: the routine object in the routine cache. Labels come from
//     its label table (sorted by the collation, searched by bisection); the
//     line is the source the compiler kept in the literal pool, named by the
//     trailer at the end of the line record:
//
//       u16 length | line code | u16 pool offset of the source | D0
//
//     A line compiled without kept source has no trailer and reads as "".
//
// Offsets count lines the same way in both forms: +n without a label is the
// n-th line of the routine, LAB+n the n-th line after LAB's line; +0 (or no
// label and no offset) is the routine's name. Routines whose names begin
// with "%" are read from "%SYS" whatever environment is named.
//
// $TEXT reads globals of its own: the naked indicator is held still for its
// whole run, so $TEXT never changes it, neither when it returns nor when it
// raises an error.
//
// Job thread only.
#include "func/rt_func_text.h"

#include <cstring>
#include <string>

#include "compiler/orx_opcodes.h"
#include "interp/rt_compile_routine.h"
#include "compiler/rt_sym_tab.h"
#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "db/db_config_local.h"
#include "db/db_rou_mgr.h"
#include "interp/orx_global.h"
#include "interp/orx_routine_slots.h"
#include "compiler/rt_entry_ref.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx {

namespace {

// The bytes of a source line in which its label is looked for.
constexpr size_t kLabelScanBytes = 31;
// The source trailer: u16 pool offset, then the trailer opcode.
constexpr size_t kTrailerSize = 3;
constexpr uint8_t kSourceTrailer = static_cast<uint8_t>(Op::SourceTrailer);

uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The text of a value (a number as its canonic text).
std::string TextOf(const ORXValue* v) {
  char buf[64];
  const TextView text = ValueText(v, buf);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}

const ORXValue* Pushed(const std::string& text) {
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

bool IsAsciiAlnum(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The job's current namespace ("%SYS" when there is no job or it has none).
std::string JobNamespace() {
  const JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->namespaceLength == 0) return "%SYS";
  return std::string(job->namespaceName, job->namespaceLength);
}

// What the entry reference asks for, each part made text.
struct TextRequest {
  std::string label;  // empty: no label
  int32_t offset = 0;
  std::string nameSpace;
  std::string routine;
};

// The line a request names in the text form. A line's label is a leading
// "%" and the letters and digits after it, within its first 31 bytes.
bool LineHasLabel(const ORXValue* line, const std::string& label) {
  const ORXValue* text = line;
  ToStringValue(line, &text);
  const uint8_t* bytes = StringData(text);
  const size_t scan = StringLength(text) < kLabelScanBytes ? StringLength(text) : kLabelScanBytes;
  size_t n = 0;
  if (n < scan && bytes[n] == '%') ++n;
  while (n < scan && IsAsciiAlnum(bytes[n])) ++n;
  return n == label.size() && std::memcmp(bytes, label.data(), n) == 0;
}

// ^ROUTINE(routine,line) of the namespace, or null when the node is undefined.
const ORXValue* SourceLine(const TextRequest& request, int64_t line) {
  ORXValue* ref = PushGlobalReference(Pushed(request.nameSpace), MakeStringValue("ROUTINE", 7),
                                      {Pushed(request.routine), PushInteger(line)});
  return GlobalGet(ref, nullptr);
}

std::string LineText(const ORXValue* line) {
  return line == nullptr ? std::string() : TextOf(line);
}

std::string ReadTextForm(const TextRequest& request) {
  if (request.label.empty()) {
    StringStackGuard scope;
    return LineText(SourceLine(request, request.offset));
  }
  for (int64_t n = 1;; ++n) {
    StringStackGuard scope;
    const ORXValue* line = SourceLine(request, n);
    if (line == nullptr) return std::string();
    if (LineHasLabel(line, request.label)) return LineText(SourceLine(request, n + request.offset));
  }
}

// The line offset of a label in the sorted label table (the label compare
// of the interpreter, collation order); false when the routine has no such
// label.
bool FindLabelLine(const RoutineObjectView& view, const std::string& label, size_t* line) {
  StringStackGuard scope;
  const int64_t index = SearchRoutineLabel(view, Pushed(label));
  if (index < 0) return false;
  *line = ReadLabelEntry(view.labels + index * kLabelEntrySize).line;
  return true;
}

// The kept source of the line `steps` records after the record at `at`;
// "" past the end of the code or when the line kept no source.
std::string KeptSource(const RoutineObjectView& parts, size_t at, int64_t steps) {
  for (;;) {
    if (at >= parts.codeSize || parts.codeSize - at < 2) return std::string();
    const size_t length = ReadU16(parts.code + at);
    if (length < 3 || length > parts.codeSize - at) return std::string();
    if (steps == 0) {
      // The compiler writes the trailer at the end of the record; a line's
      // own code never ends in the trailer opcode (it ends in the
      // end-of-line opcode, or in the one that raises a syntax error).
      const uint8_t* record = parts.code + at;
      if (length < 2 + 1 + kTrailerSize || record[length - 1] != kSourceTrailer) return std::string();
      const ORXValue* source = RoutineObjectPoolString(parts, ReadU16(record + length - kTrailerSize));
      if (source == nullptr) return std::string();
      return std::string(reinterpret_cast<const char*>(StringData(source)), StringLength(source));
    }
    at += length;
    --steps;
  }
}

std::string ReadCompiledForm(const TextRequest& request) {
  StringStackGuard scope;
  const bool systemRoutine = request.routine[0] == '%';
  int32_t database = 0;
  if (!systemRoutine) {
    const ORXValue* nameSpace = Pushed(request.nameSpace);
    database = DatabaseIndexByName(nameSpace);
    if (database < 0) {
      throw RaiseMError(26, ZErrorCode::Namespace, place::TextNamespaceNotFound, nameSpace);
    }
  }
  ORXValue* object = AsValue(StringStackAlloc(kMaxValueImage));
  LoadRoutine(static_cast<uint32_t>(database), Pushed(request.routine), object, 0, 0, 0, 0);

  if (request.label.empty() && request.offset == 0) return request.routine;
  const RoutineObjectView parts = ViewRoutineObject(StringData(object), StringLength(object));
  if (parts.code == nullptr) return std::string();
  if (request.label.empty()) return KeptSource(parts, 0, request.offset - 1);
  size_t line = 0;
  if (!FindLabelLine(parts, request.label, &line)) return std::string();
  return KeptSource(parts, line, request.offset);
}

std::string ReadLine(const TextRequest& request) {
  StringStackGuard scope;
  ORXValue* header = PushGlobalReference(Pushed(request.nameSpace), MakeStringValue("ROUTINE", 7),
                                         {Pushed(request.routine)});
  if (ValueToInt32(GlobalData(header, nullptr, nullptr)) != 0) {
    if (request.label.empty() && request.offset == 0) return request.routine;
    return ReadTextForm(request);
  }
  return ReadCompiledForm(request);
}

}  // namespace

const ORXValue* FuncText(const ORXValue* entryRef) {
  std::string line;
  {
    StringStackGuard scope;
    TextRequest request;
    if (const ORXValue* offset = EntryRefGet(entryRef, EntryRefPart::Offset)) {
      request.offset = ValueToInt32(offset);
      if (request.offset < 0) throw RaiseMError(5, ZErrorCode::Function, place::TextNegativeOffset, offset);
    }
    if (const ORXValue* label = EntryRefGet(entryRef, EntryRefPart::Label)) request.label = TextOf(label);
    if (const ORXValue* nameSpace = EntryRefGet(entryRef, EntryRefPart::Environment)) {
      request.nameSpace = TextOf(nameSpace);
    }
    if (request.nameSpace.empty()) request.nameSpace = JobNamespace();
    if (const ORXValue* routine = EntryRefGet(entryRef, EntryRefPart::Routine)) {
      request.routine = TextOf(routine);
    } else {
      const RoutineName current = CurrentRoutineSlotName();
      request.routine.assign(current.bytes, current.length);
    }
    if (request.routine.empty()) return EmptyValue();
    if (request.routine[0] == '%') request.nameSpace = "%SYS";

    NakedIndicatorHold naked;
    line = ReadLine(request);
  }
  if (line.empty()) return EmptyValue();
  return Pushed(line);
}

}  // namespace orx
