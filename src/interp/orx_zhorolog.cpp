// orx_zhorolog.cpp - $ZHOROLOG and ZPRINT.
//
// $ZHOROLOG is the performance counter now less the counter the system area
// took when it was built, divided by the counter's frequency: seconds since
// VM creation, printed with "%f" and trimmed of trailing zeros.
//
// ZPRINT reads the routine source the routine store keeps in
// ^|namespace|ROUTINE(routine,n), one node per line numbered from 1 without
// gaps. A line range is resolved from the two entry references of the
// argument (label+offset on either side, or plain line numbers), then the
// lines are written one by one until the range ends or a line is missing.
// The reads go through the global layer with the naked indicator held still,
// so that a ZPRINT between two naked references does not disturb them.
#include "interp/orx_zhorolog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/rt_system_area.h"
#include "db/db_rou_mgr.h"
#include "dev/rt_dev.h"
#include "interp/orx_global.h"
#include "interp/orx_routine_slots.h"
#include "core/rt_linear.h"
#include "platform/time.h"

namespace orx {

namespace {

// The widest line range: every line a routine can have.
constexpr int64_t kLastLine = 2147483647;
// A label scan reads at most this many lines.
constexpr int64_t kLastScannedLine = 2147483646;
// Only this many leading characters of a line can form its label.
constexpr int32_t kLabelLimit = 31;

// The text of a value: strings as they are, numbers formatted.
const ORXValue* AsText(const ORXValue* v) {
  const ORXValue* text = v;
  ToStringValue(v, &text);
  return text;
}

bool IsAsciiAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the label a source line begins with: an optional "%", then
// letters and digits, within the line's first 31 characters. 0: no label.
int32_t LeadingLabelLength(const ORXValue* line) {
  const uint8_t* bytes = StringData(line);
  const int32_t limit = std::min<int32_t>(StringLength(line), kLabelLimit);
  int32_t n = 0;
  if (n < limit && bytes[0] == '%') ++n;
  while (n < limit && IsAsciiAlnum(bytes[n])) ++n;
  return n;
}

// Whether the source line's label is `wanted`, byte for byte (case counts).
// A line without a label and the empty wanted label never match.
bool LineHasLabel(const ORXValue* line, const ORXValue* wanted) {
  const int32_t length = LeadingLabelLength(line);
  return length > 0 && length == StringLength(wanted) &&
         std::memcmp(StringData(line), StringData(wanted), static_cast<size_t>(length)) == 0;
}

// Where the lines come from: a namespace (null: the job's current one) and
// a routine name, both strings.
struct SourceName {
  const ORXValue* nameSpace = nullptr;
  const ORXValue* routine = nullptr;
};

// Line n of the routine as text, pushed; null when the line does not exist.
const ORXValue* ReadSourceLine(const SourceName& source, int64_t n) {
  ORXValue* reference = PushGlobalReference(source.nameSpace, MakeStringValue("ROUTINE", 7),
                                            {source.routine, PushInteger(n)});
  const ORXValue* line = GlobalGet(reference, nullptr);
  return line == nullptr ? nullptr : AsText(line);
}

// Writes lines first..last, stopping at the first missing one.
void PrintLines(const SourceName& source, int64_t first, int64_t last) {
  for (int64_t n = first; n <= last; ++n) {
    StringStackGuard lineScope;
    const ORXValue* line = ReadSourceLine(source, n);
    if (line == nullptr) return;
    IoWriteStr(line);
    IoWriteNL();
  }
}

// The line numbers of the from and to labels, found in one pass from line 1
// (0: not found). Without a to label only the from label is looked for.
struct LabelLines {
  int64_t from = 0;
  int64_t to = 0;
};

LabelLines FindLabelLines(const SourceName& source, const ORXValue* fromLabel,
                          const ORXValue* toLabel) {
  LabelLines found;
  for (int64_t n = 1; n <= kLastScannedLine; ++n) {
    StringStackGuard lineScope;
    const ORXValue* line = ReadSourceLine(source, n);
    if (line == nullptr) break;
    if (found.from == 0 && LineHasLabel(line, fromLabel)) found.from = n;
    if (toLabel != nullptr && found.to == 0 && LineHasLabel(line, toLabel)) found.to = n;
    if (found.from != 0 && (toLabel == nullptr || found.to != 0)) break;
  }
  return found;
}

// An offset as a 32-bit line count (wider numbers saturate).
int64_t OffsetOf(const ORXValue* offset) { return offset == nullptr ? 0 : ValueToInt32(offset); }

// The lines an argument names, before clipping; false when it names none.
bool ResolveRange(const SourceName& source, const ZPrintLineRef& from, const ZPrintLineRef& to,
                  int64_t* first, int64_t* last) {
  if (from.label == nullptr) {
    if (to.label != nullptr) {
      // An end label without a start label: the scan runs with the empty
      // start label, which no line has, so nothing is printed; the reads
      // still report a routine store that cannot be read.
      FindLabelLines(source, EmptyValue(), AsText(to.label));
      return false;
    }
    if (from.offset != nullptr) {
      *first = OffsetOf(from.offset);
      *last = to.offset != nullptr ? OffsetOf(to.offset) : *first;
      return *first >= 1 && *last >= 1;
    }
    if (to.offset != nullptr) {
      *first = 1;
      *last = OffsetOf(to.offset);
      return *last >= 1;
    }
    *first = 1;
    *last = kLastLine;
    return true;
  }
  const ORXValue* toLabel = to.label != nullptr ? AsText(to.label) : nullptr;
  const LabelLines lines = FindLabelLines(source, AsText(from.label), toLabel);
  if (lines.from == 0) return false;
  *first = lines.from + OffsetOf(from.offset);
  if (toLabel != nullptr) {
    if (lines.to == 0) return false;
    *last = lines.to + OffsetOf(to.offset);
  } else {
    *last = to.offset != nullptr ? OffsetOf(to.offset) : *first;
  }
  return true;
}

}  // namespace

const ORXValue* PushZHorologText(int64_t ticks, int64_t frequency) {
  const double seconds = static_cast<double>(ticks) / static_cast<double>(std::max<int64_t>(frequency, 1));
  char text[400];
  // "%f" as printf writes it in the "C" locale, whatever locale the host set.
  int n = static_cast<int>(
      std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6).ptr - text);
  if (std::memchr(text, '.', static_cast<size_t>(n)) != nullptr) {
    while (n > 0 && text[n - 1] == '0') --n;
  }
  return MakeStringValue(text, static_cast<uint32_t>(n));
}

const ORXValue* GetZHorolog() {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr || platform::PerformanceFrequency() <= 0) return PushInt32(0);
  const int64_t now = platform::PerformanceCounter();
  return PushZHorologText(now - area->perfCounterAtStart, area->perfFrequency);
}

void ZPrintCommand(const ZPrintLineRef* from, const ZPrintLineRef* to) {
  NakedIndicatorHold naked;
  StringStackGuard scope;

  const RoutineName current = CurrentRoutineSlotName();
  const RoutineName currentSpace = CurrentRoutineSlotNamespace();
  SourceName source;
  source.routine = MakeStringValue(current.bytes, current.length);
  if (currentSpace.length > 0) source.nameSpace = MakeStringValue(currentSpace.bytes, currentSpace.length);

  if (from == nullptr) {
    if (current.length == 0) return;
    PrintLines(source, 1, kLastLine);
    return;
  }
  const ZPrintLineRef noEnd;
  const ZPrintLineRef& end = to != nullptr ? *to : noEnd;
  if (from->routine != nullptr) source.routine = AsText(from->routine);
  if (from->nameSpace != nullptr) source.nameSpace = AsText(from->nameSpace);
  // No routine at all (direct mode, no routine named): nothing to print.
  if (StringLength(source.routine) == 0) return;

  int64_t first = 1;
  int64_t last = kLastLine;
  if (from->label != nullptr || from->offset != nullptr || end.label != nullptr ||
      end.offset != nullptr) {
    if (!ResolveRange(source, *from, end, &first, &last)) return;
  }
  if (first < 1) first = 1;
  if (last < 1) last = kLastLine;
  if (last < first) return;
  PrintLines(source, first, last);
}

}  // namespace orx
