// orx_routine_slots.cpp - the routine slots, routine selection, labels and
// line walks (contract in orx_routine_slots.h).
#include "interp/orx_routine_slots.h"
#include "db/db_upcalls.h"
#include "core/rt_upcalls.h"

#include <cstring>
#include <string>

#include "interp/rt_compile_routine.h"
#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "core/rt_national.h"
#include "db/db_config_local.h"
#include "db/db_rou_mgr.h"
#include "interp/orx_frame.h"
#include "interp/orx_global.h"
#include "compiler/rt_entry_ref.h"
#include "rt_error.h"

namespace orx {

// Byte offset, within the current slot's code, of the line record execution stands on.
// GotoEntryLine sets it and CheckDotLevel moves it forward. It means nothing without gCurrent: the
// same offset in another slot's object points at unrelated bytes, so a switch of routine has to be
// followed by a new position.
uint64_t gCurrentLineOffset = 0;

namespace {

constexpr uint8_t kOpLineLevel = 0xCC;

// A name held by value inside the slot, so it outlives the string stack text it was copied from.
// Length 0 means no name, and the bytes are not zero-terminated.
struct SlotName {
  uint16_t length = 0;
  char bytes[kRoutineNameMax] = {};

  void Assign(const uint8_t* text, uint16_t n) {
    length = n > kRoutineNameMax ? static_cast<uint16_t>(kRoutineNameMax) : n;
    std::memcpy(bytes, text, length);
  }
  void Clear() { length = 0; }
  RoutineName View() const { return RoutineName{bytes, length}; }
};

// One cached routine. The names decide whether a look-up can find the slot, while SlotView reads
// the object without looking at them. Clearing the names therefore takes the slot out of the
// look-up but leaves its lines and constants readable for code still positioned in it.
struct RoutineSlot {
  // The object as a string image: u16 length, then up to 32,767 bytes.
  alignas(8) uint8_t object[kMaxValueImage + 1] = {};
  SlotName routine;  // empty: the slot is free
  SlotName nameSpace;
  // The store may hold another object now (the datafile was restored): the
  // next selection asks the routine cache again even for the current slot.
  bool recheck = false;
};

RoutineSlot gSlots[kRoutineSlotCount];
// Slot numbers from most to least recently used. Each slot number must appear exactly once: a lost
// one could never be found or reused, and a doubled one would be visited twice. MoveToFront keeps
// this by shifting entries instead of overwriting them.
uint8_t gRecency[kRoutineSlotCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
int gCurrent = 0;

// A copy of the entry FindLabel found (the table in the object is unaligned).
LabelEntry gFoundLabel{};

// A borrowed view of a name; the bytes belong to the string stack, a slot or the job record. The
// flag given tells an omitted argument from an empty string, which SelectRoutine treats
// differently: an omitted routine keeps the current name, an empty one clears the current slot.
struct Text {
  const uint8_t* bytes = nullptr;
  uint16_t length = 0;
  bool given = false;
};

// The text of a name value (a number in canonic form), pushed when needed.
Text TextOf(const ORXValue* v) {
  if (v == nullptr) return Text{};
  const ORXValue* text = v;
  // A number's text is newly made on the string stack, so the returned view must not be used once
  // the caller's stack guard has released it.
  if (!IsString(v)) ToStringValue(v, &text);
  return Text{StringData(text), StringLength(text), true};
}

bool BytesEqual(const uint8_t* a, uint16_t aLength, const char* b, uint16_t bLength) {
  return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

// The slot look-up's equality: same length, and every byte at the same sort
// position of the collation in force.
bool CollatedEqual(const uint8_t* a, uint16_t aLength, const SlotName& b) {
  if (aLength != b.length) return false;
  const uint8_t* weight = NationalTablesInUse().weight;
  for (uint16_t i = 0; i < aLength; ++i) {
    // Two different bytes count as equal when the table gives them the same weight. If it weighs
    // "a" and "A" alike, "abc" finds a slot named "ABC". The cast keeps bytes above 127 from
    // becoming negative indexes.
    if (weight[a[i]] != weight[static_cast<uint8_t>(b.bytes[i])]) return false;
  }
  return true;
}

RoutineObjectView SlotView(int slot) {
  const uint8_t* object = gSlots[slot].object;
  uint16_t length;
  std::memcpy(&length, object, 2);
  // A head of 0x8000 or more is not a string length, so the image holds no object. The empty view
  // returned has a null code pointer, which callers use as the sign that there is nothing to run.
  if (length >= 0x8000) return RoutineObjectView{};
  return ViewRoutineObject(object + 2, length);
}

// The label as a string value (labels such as 10 may come as numbers).
const ORXValue* LabelText(const ORXValue* label) {
  const ORXValue* text = label;
  if (!IsString(label)) ToStringValue(label, &text);
  return text;
}

// With the order 3, 7, 1, 9 and position 2, entries 3 and 7 shift back by one and slot 1 goes
// first: 1, 3, 7, 9. Entries behind the position stay where they are.
void MoveToFront(int position) {
  const uint8_t slot = gRecency[position];
  for (int i = position; i > 0; --i) gRecency[i] = gRecency[i - 1];
  gRecency[0] = slot;
}

// The slot holding routine of nameSpace, moved to the front of the order
// and made current; -1 when none does. The scan goes on after a match: of
// two matching slots the later one wins.
int FindRoutineSlot(Text routine, Text nameSpace) {
  int found = -1;
  for (int position = 0; position < kRoutineSlotCount; ++position) {
    const int slot = gRecency[position];
    if (CollatedEqual(routine.bytes, routine.length, gSlots[slot].routine) &&
        CollatedEqual(nameSpace.bytes, nameSpace.length, gSlots[slot].nameSpace)) {
      // Moving the match while the scan runs is harmless, because only positions up to this one
      // change; the next position still holds the entry it held before.
      MoveToFront(position);
      gCurrent = slot;
      found = slot;
    }
  }
  return found;
}

// The first free slot in recency order, else the least recently used one;
// moved to the front.
int PickRoutineSlot() {
  // The last position is the least recently used slot and serves as the fallback when the loop
  // meets no free slot.
  int position = kRoutineSlotCount - 1;
  for (int i = 0; i < kRoutineSlotCount; ++i) {
    if (gSlots[gRecency[i]].routine.length == 0) {
      position = i;
      break;
    }
  }
  const int slot = gRecency[position];
  MoveToFront(position);
  return slot;
}

// The job's current namespace as text ("%SYS" without a job record).
Text JobNamespace() {
  static const uint8_t kSystem[] = {'%', 'S', 'Y', 'S'};
  const JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->namespaceLength == 0) return Text{kSystem, 4, true};
  return Text{reinterpret_cast<const uint8_t*>(job->namespaceName), job->namespaceLength, true};
}

Text SystemNamespace() {
  static const uint8_t kSystem[] = {'%', 'S', 'Y', 'S'};
  return Text{kSystem, 4, true};
}

bool IsPercentName(Text t) { return t.length > 0 && t.bytes[0] == '%'; }

// Restores the current slot and the recency order when a load fails.
class SelectionUndo {
 public:
  SelectionUndo() : current_(gCurrent) { std::memcpy(order_, gRecency, sizeof order_); }
  void Restore() {
    gCurrent = current_;
    std::memcpy(gRecency, order_, sizeof order_);
  }

 private:
  int current_;
  uint8_t order_[kRoutineSlotCount];
};

}  // namespace

// Splits an object into the constant pool, the label table and the code, which follow the header
// in that order. The pointers refer into the given bytes and are valid only as long as those are.
// A buffer too short for the header or for the sizes it states gives an empty view.
RoutineObjectView ViewRoutineObject(const uint8_t* bytes, uint32_t length) {
  RoutineObjectView view;
  if (length < routine_object::kHeaderSize) return view;
  uint16_t p;
  uint16_t l;
  uint16_t c;
  std::memcpy(&p, bytes + routine_object::kPoolSizeAt, 2);
  std::memcpy(&l, bytes + routine_object::kLabelSizeAt, 2);
  std::memcpy(&c, bytes + routine_object::kCodeSizeAt, 2);
  if (routine_object::kHeaderSize + p + l + c > length) return view;
  std::memcpy(&view.crc, bytes + routine_object::kCrcAt, 4);
  view.pool = bytes + routine_object::kHeaderSize;
  view.poolSize = p;
  view.labels = view.pool + p;
  view.labelCount = l / kLabelEntrySize;
  view.code = view.labels + l;
  view.codeSize = c;
  return view;
}

const ORXValue* RoutineObjectPoolString(const RoutineObjectView& view, uint32_t offset) {
  // The sum is formed in 64 bits so that an offset near the top of the 32-bit range cannot wrap
  // round and pass the test.
  if (static_cast<uint64_t>(offset) + 2 > view.poolSize) return nullptr;
  uint16_t head;
  std::memcpy(&head, view.pool + offset, 2);
  if (head >= 0x8000 || static_cast<uint64_t>(offset) + 2 + head > view.poolSize) return nullptr;
  return AsValue(view.pool + offset);
}

// Binary search, so the table must be sorted by the same collation that CollateCompareStrings
// applies. With five labels the first probe is index 2; a label sorting after it leaves 3 to 4,
// and index 3 is probed next. An empty table starts with high at -1 and skips the loop. The label
// must already be a string, which callers ensure through LabelText.
int64_t SearchRoutineLabel(const RoutineObjectView& view, const ORXValue* label) {
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(view.labelCount) - 1;
  while (low <= high) {
    const int64_t middle = low + (high - low) / 2;
    const LabelEntry entry = ReadLabelEntry(view.labels + middle * kLabelEntrySize);
    const ORXValue* name = RoutineObjectPoolString(view, entry.name);
    // An entry whose name lies outside the pool ends the search as not found, since there is
    // nothing to compare to choose a direction.
    if (name == nullptr) return -1;
    const int32_t order = CollateCompareStrings(label, name);
    if (order == 0) return middle;
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------

RoutineName CurrentRoutineSlotName() { return gSlots[gCurrent].routine.View(); }

RoutineName CurrentRoutineSlotNamespace() { return gSlots[gCurrent].nameSpace.View(); }

uint32_t CurrentRoutineSlotCrc() {
  // A cleared slot still contains its old object, so the name is tested first; otherwise the CRC
  // of a routine no longer selected would be reported.
  if (gSlots[gCurrent].routine.length == 0) return 0;
  return SlotView(gCurrent).crc;
}

void ClearCurrentRoutineSlot() {
  gSlots[gCurrent].routine.Clear();
  gSlots[gCurrent].nameSpace.Clear();
}

uint32_t FilledRoutineSlotCount() {
  uint32_t n = 0;
  for (const RoutineSlot& slot : gSlots) n += slot.routine.length != 0 ? 1 : 0;
  return n;
}

void ResetRoutineSlots() {
  for (int i = 0; i < kRoutineSlotCount; ++i) {
    gSlots[i].routine.Clear();
    gSlots[i].nameSpace.Clear();
    gSlots[i].recheck = false;
    // A zero length in front of the object is enough to make SlotView return an empty view; the
    // remaining bytes need no clearing.
    std::memset(gSlots[i].object, 0, 2);
    gRecency[i] = static_cast<uint8_t>(i);
  }
  gCurrent = 0;
  gCurrentLineOffset = 0;
}

int RoutineSlotAtRecency(int position) {
  return position >= 0 && position < kRoutineSlotCount ? gRecency[position] : -1;
}
int CurrentRoutineSlotIndex() { return gCurrent; }
RoutineName RoutineSlotName(int slot) {
  if (slot < 0 || slot >= kRoutineSlotCount) return RoutineName{};
  return gSlots[slot].routine.View();
}

// Makes a routine current and returns its object's CRC. It first tests whether the current slot
// serves the request, then looks through the other slots, and loads into a free or least recently
// used one last. Omitted arguments are filled from the current slot or the job's namespace.
// Failures to resolve the namespace, to load, or to match expectedCrc are thrown.
uint32_t SelectRoutine(const ORXValue* nameSpace, const ORXValue* routine, int32_t check,
                       uint32_t expectedCrc) {
  StringStackGuard scope;
  Text ns = TextOf(nameSpace);
  const Text name = TextOf(routine);
  // Done before the current slot is tested, so that a "%" routine is compared with "%SYS" whatever
  // namespace the caller passed.
  if (name.given && IsPercentName(name)) ns = SystemNamespace();
  RoutineSlot& cur = gSlots[gCurrent];

  if (name.given && name.length == 0) {
    cur.routine.Clear();
    cur.nameSpace.Clear();
    return 0;
  }

  // The shortcut that avoids a look-up. The name is compared byte by byte here, stricter than the
  // collated search below. Without a namespace, or with an empty one, the current routine of the
  // same name is kept even if it came from a namespace other than the job's.
  bool serves;
  if (name.given && !BytesEqual(name.bytes, name.length, cur.routine.bytes, cur.routine.length)) {
    serves = false;
  } else if (ns.given) {
    serves = ns.length == 0 ||
             BytesEqual(ns.bytes, ns.length, cur.nameSpace.bytes, cur.nameSpace.length);
  } else {
    serves = cur.nameSpace.length != 0;
  }

  // Overrides the shortcut, so that the request goes through LoadRoutine, the only path that
  // resets the flag.
  if (cur.recheck) serves = false;

  if (!serves) {
    Text load = name.given ? name
                           : Text{reinterpret_cast<const uint8_t*>(cur.routine.bytes),
                                  cur.routine.length, true};
    // The slot's own name moves when the slot is reused: work on a copy.
    const ORXValue* loadValue = MakeStringValue(load.bytes, load.length);
    load.bytes = StringData(loadValue);
    Text space = ns.given && ns.length > 0 ? ns : JobNamespace();
    // Stays 0 for "%" routines, which skip the look-up by namespace name.
    uint32_t database = 0;
    if (IsPercentName(load)) {
      space = SystemNamespace();
    } else {
      const ORXValue* spaceValue = MakeStringValue(space.bytes, space.length);
      const int32_t index = DatabaseIndexByName(spaceValue);
      if (index < 0) {
        throw RaiseMError(26, ZErrorCode::Namespace, place::RoutineNamespaceNotFound, spaceValue);
      }
      database = static_cast<uint32_t>(index);
    }
    // The namespace text may still point into the job record; a copy of its own keeps it steady
    // across the load, as was done for the name.
    const ORXValue* spaceValue = MakeStringValue(space.bytes, space.length);
    space.bytes = StringData(spaceValue);

    // Taken before the search, because a hit already changes both gCurrent and the recency order.
    SelectionUndo undo;
    const int hit = FindRoutineSlot(load, space);
    if (hit >= 0) {
      RoutineSlot& slot = gSlots[hit];
      const RoutineObjectView view = SlotView(hit);
      uint32_t day = 0;
      uint32_t seconds = 0;
      // The CRC and the time stamp describe the copy already held and go to LoadRoutine with flag
      // 1. If the image does not parse, they stay zero and the flag is 0, the same request as for
      // a newly picked slot.
      if (view.code != nullptr) {
        std::memcpy(&day, slot.object + 2 + routine_object::kDayAt, 4);
        std::memcpy(&seconds, slot.object + 2 + routine_object::kSecondsAt, 4);
      }
      try {
        LoadRoutine(database, loadValue, AsValue(slot.object), view.code != nullptr ? 1 : 0,
                    view.crc, day, seconds);
        slot.recheck = false;
      } catch (...) {
        // The routine is gone from the store: the slot must not serve it.
        slot.routine.Clear();
        slot.nameSpace.Clear();
        undo.Restore();
        throw;
      }
    } else {
      const int picked = PickRoutineSlot();
      gCurrent = picked;
      RoutineSlot& slot = gSlots[picked];
      try {
        LoadRoutine(database, loadValue, AsValue(slot.object), 0, 0, 0, 0);
      } catch (...) {
        undo.Restore();
        throw;
      }
      slot.recheck = false;
      // The names are written only after the load has succeeded, so that the slot is not found
      // under a name whose object never arrived.
      slot.routine.Assign(load.bytes, load.length);
      slot.nameSpace.Assign(space.bytes, space.length);
    }
  }

  const uint32_t crc = SlotView(gCurrent).crc;
  // A CRC of 0 on either side means there is nothing to compare, so the check passes. The routine
  // has already become current when the error is raised.
  if (check != 0 && crc != 0 && expectedCrc != 0 && crc != expectedCrc) {
    const RoutineSlot& slot = gSlots[gCurrent];
    throw RaiseZError(ZErrorCode::Edited, place::RoutineEdited,
                      MakeStringValue(slot.routine.bytes, slot.routine.length));
  }
  return crc;
}

// Selects the routine an entry reference names. A null reference leaves the current slot alone and
// returns 0; the check argument of 0 means a changed routine is accepted.
uint32_t SelectEntryRoutine(const ORXValue* entryRef) {
  if (entryRef == nullptr) return 0;
  return SelectRoutine(EntryRefGet(entryRef, EntryRefPart::Environment),
                       EntryRefGet(entryRef, EntryRefPart::Routine), 0, 0);
}

// Frees the slots holding this routine, so the next selection has to load it. The namespace must
// be resolved as SelectRoutine does it, or the comparison would miss the slot. The objects
// themselves stay in place.
void InvalidateRoutineSlots(const ORXValue* nameSpace, const ORXValue* routine) {
  if (routine == nullptr) return;
  StringStackGuard scope;
  const Text name = TextOf(routine);
  Text ns = TextOf(nameSpace);
  // The namespace a load would resolve: "%SYS" for "%" routines, the job's
  // namespace when none is named.
  if (IsPercentName(name)) {
    ns = SystemNamespace();
  } else if (!ns.given || ns.length == 0) {
    ns = JobNamespace();
  }
  for (RoutineSlot& slot : gSlots) {
    if (slot.routine.length == 0) continue;
    if (CollatedEqual(name.bytes, name.length, slot.routine) &&
        CollatedEqual(ns.bytes, ns.length, slot.nameSpace)) {
      slot.routine.Clear();
      slot.nameSpace.Clear();
    }
  }
}

void RecheckEveryRoutineSlot() {
  // The assignment also resets the flag of free slots, which have no object to ask about.
  for (RoutineSlot& slot : gSlots) slot.recheck = slot.routine.length != 0;
}

int32_t CompareLabelEntry(const ORXValue* label, const LabelEntry& entry) {
  StringStackGuard scope;
  const ORXValue* name = RoutineObjectPoolString(SlotView(gCurrent), entry.name);
  if (name == nullptr) return 1;
  return CollateCompareStrings(LabelText(label), name);
}

// Returns the formals value of a label in the current routine. A named label also yields its
// entry, held in a single static copy that the next successful search overwrites, so use it before
// calling again. A missing named label raises an error; an absent or empty label leaves the entry
// null.
int16_t FindLabel(const ORXValue* label, const LabelEntry** entry) {
  *entry = nullptr;
  const RoutineObjectView view = SlotView(gCurrent);
  StringStackGuard scope;
  const ORXValue* text = label == nullptr ? nullptr : LabelText(label);
  if (text == nullptr || StringLength(text) == 0) {
    // The table is ordered by name, not by line, so the entry near the start of the code can be
    // anywhere in it and has to be sought one by one.
    for (uint32_t i = 0; i < view.labelCount; ++i) {
      const LabelEntry e = ReadLabelEntry(view.labels + i * kLabelEntrySize);
      if (e.line <= 2) return e.formals;
    }
    return -1;
  }
  const int64_t index = SearchRoutineLabel(view, text);
  if (index < 0) throw RaiseMError(13, ZErrorCode::NoLine, place::LabelNotFound, label);
  gFoundLabel = ReadLabelEntry(view.labels + index * kLabelEntrySize);
  *entry = &gFoundLabel;
  return gFoundLabel.formals;
}

// Positions gCurrentLineOffset at label+offset in the current slot; the routine must have been
// selected before. An entry already found by FindLabel saves the second search, but it must belong
// to this same routine. Without a label, counting starts at the first line.
void GotoEntryLine(JobFrame& /*frame*/, const ORXValue* entryRef, StringStackMark* /*context*/,
                   const LabelEntry* label) {
  const RoutineObjectView view = SlotView(gCurrent);
  const ORXValue* labelValue =
      entryRef != nullptr ? EntryRefGet(entryRef, EntryRefPart::Label) : nullptr;
  const ORXValue* offsetValue =
      entryRef != nullptr ? EntryRefGet(entryRef, EntryRefPart::Offset) : nullptr;
  StringStackGuard scope;
  const ORXValue* text = labelValue == nullptr ? nullptr : LabelText(labelValue);
  if (text != nullptr && StringLength(text) > 0) {
    uint16_t line = 0;
    if (label != nullptr) {
      line = label->line;
    } else {
      const int64_t index = SearchRoutineLabel(view, text);
      if (index < 0)
        throw RaiseMError(13, ZErrorCode::NoLine, place::GotoLabelNotFound, labelValue);
      line = ReadLabelEntry(view.labels + index * kLabelEntrySize).line;
    }
    gCurrentLineOffset = line;
  } else {
    gCurrentLineOffset = 0;
  }
  if (offsetValue == nullptr) return;
  const int32_t steps = Int32Of(ToInt32(NumericValueOf(offsetValue)));
  // Each line record begins with its own length, so lines can only be counted by walking. From a
  // label at 40 with an offset of 2 and records of 12 and 7 bytes, the position goes 40, 52, 59. A
  // zero or negative offset stays on the label's line.
  for (int32_t i = 0; i < steps; ++i) {
    const uint8_t* record = RoutineLineAt(gCurrentLineOffset);
    uint16_t length = 0;
    if (record != nullptr) std::memcpy(&length, record, 2);
    const uint64_t next = gCurrentLineOffset + length;
    // A length below 3 has no content behind the length field, and a length of 0 would keep the
    // walk in place. The line reached must also start inside the code, so stepping past the last
    // line is an error.
    if (record == nullptr || length < 3 || next >= view.codeSize) {
      throw RaiseMError(13, ZErrorCode::NoLine, place::GotoOffsetBeyondRoutine);
    }
    gCurrentLineOffset = next;
  }
}

// Skips lines nested deeper than the frame's level and returns 1 on reaching one of the same
// level. A shallower line, one without a level, or the end of the code returns 0. At level 1,
// lines of levels 2, 2, 1 skip two records, raise lineCounter by 2 and return 1.
int32_t CheckDotLevel(JobFrame& frame) {
  for (;;) {
    const uint8_t* record = RoutineLineAt(gCurrentLineOffset);
    if (record == nullptr) return 0;
    uint16_t length;
    std::memcpy(&length, record, 2);
    if (length < 4 || record[2] != kOpLineLevel) return 0;
    const uint32_t level = record[3];
    if (level == frame.dotLevel) return 1;
    if (level < frame.dotLevel) return 0;
    ++frame.lineCounter;
    gCurrentLineOffset += length;
  }
}

uint64_t RoutineCodeSize() { return SlotView(gCurrent).codeSize; }

const uint8_t* RoutineLineAt(uint64_t offset) {
  const RoutineObjectView view = SlotView(gCurrent);
  // Checks that the two length bytes are present, not the whole record. Testing offset against the
  // size first keeps the subtraction from wrapping.
  if (view.code == nullptr || offset >= view.codeSize || view.codeSize - offset < 2) return nullptr;
  return view.code + offset;
}

const ORXValue* PushConstant(uint32_t offset) {
  const RoutineObjectView view = SlotView(gCurrent);
  if (view.pool == nullptr || static_cast<uint64_t>(offset) + 2 > view.poolSize) {
    throw RaiseZError(ZErrorCode::ByteCode, place::PoolOffsetOutside);
  }
  const ORXValue* value = AsValue(view.pool + offset);
  // Only strings and numbers live in a pool: an interpreter record copied
  // from there would carry pointers nobody made.
  const int32_t size = IsString(value) || IsNumber(value) ? ValueSize(value) : 0;
  if (size <= 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > view.poolSize) {
    throw RaiseZError(ZErrorCode::ByteCode, place::PoolValueOutside);
  }
  // The constant is copied because a later selection may load another routine over this slot's
  // object, while the value can still be in use on the string stack.
  uint8_t* copy = StringStackAlloc(static_cast<size_t>(size));
  std::memcpy(copy, view.pool + offset, static_cast<size_t>(size));
  return AsValue(copy);
}

// Finds the first routine, starting with the prefix itself and following the global's order, whose
// name begins with the prefix and which contains the label. With prefix "AB" it may try "AB",
// "ABC" and "ABX", and gives up at "AC". Returns the name on the string stack, or null.
const ORXValue* LoadRoutineByName(const ORXValue* label, const ORXValue* prefix) {
  // Global references move the naked indicator, which the caller's own code may still rely on,
  // hence the hold over the whole walk.
  NakedIndicatorHold naked;
  const StringStackMark mark = MarkStringStack();
  const ORXValue* prefixText = LabelText(prefix);
  const ORXValue* labelText = LabelText(label);
  const std::string wanted(reinterpret_cast<const char*>(StringData(prefixText)),
                           StringLength(prefixText));
  const ORXValue* name = prefixText;
  for (;;) {
    // Taken after the label text and the current name were made, so restoring to it drops only
    // this step's references and object, not the texts the loop still needs.
    const StringStackMark step = MarkStringStack();
    ORXValue* ref = PushRoutineObjectReference(nullptr, name);
    const ORXValue* object = GlobalGet(ref, nullptr);
    if (object != nullptr && IsString(object) && StringLength(object) > 0 &&
        IsValidRoutineObject(StringData(object), StringLength(object))) {
      const RoutineObjectView view = ViewRoutineObject(StringData(object), StringLength(object));
      if (SearchRoutineLabel(view, labelText) >= 0) {
        // The name lies above the mark, so it has to leave the string stack before the restore and
        // is pushed again afterwards.
        const std::string found(reinterpret_cast<const char*>(StringData(name)),
                                StringLength(name));
        RestoreStringStack(mark);
        return MakeStringValue(found.data(), static_cast<uint32_t>(found.size()));
      }
    }
    const ORXValue* next = GlobalOrder(PushRoutineObjectReference(nullptr, name), nullptr, nullptr);
    const ORXValue* nextText = next;
    if (next != nullptr && !IsString(next)) ToStringValue(next, &nextText);
    // The length is compared before the bytes so that memcmp cannot read past a name shorter than
    // the prefix.
    if (nextText == nullptr || StringLength(nextText) == 0 ||
        StringLength(nextText) < wanted.size() ||
        std::memcmp(StringData(nextText), wanted.data(), wanted.size()) != 0) {
      RestoreStringStack(mark);
      return nullptr;
    }
    // Keep the next name, drop the rest of this step.
    const std::string keep(reinterpret_cast<const char*>(StringData(nextText)),
                           StringLength(nextText));
    RestoreStringStack(step);
    name = MakeStringValue(keep.data(), static_cast<uint32_t>(keep.size()));
  }
}

namespace {
// The error path names routines, and the routine store drops slots, through
// these.
[[maybe_unused]] const bool kLent = [] {
  gCoreUpcalls.currentRoutineName = &CurrentRoutineSlotName;
  gDbUpcalls.invalidateRoutineSlots = &InvalidateRoutineSlots;
  gDbUpcalls.recheckEveryRoutineSlot = &RecheckEveryRoutineSlot;
  return true;
}();
}  // namespace

}  // namespace orx
