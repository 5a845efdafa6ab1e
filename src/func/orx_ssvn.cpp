// orx_ssvn.cpp - the structured system variables (contract in orx_ssvn.h).
//
// Each operation first tells the variable by its name, then refuses what the
// variable does not do (before its subscript is looked at), then checks the
// subscript and does the work: ^$LOCK over the lock table, ^$ROUTINE through
// the global layer on ^ROUTINE, ^$GLOBAL over the global directory, ^$JOB
// over the job table, ^$DEVICE over the device table.
#include "func/orx_ssvn.h"

#include <cstdio>
#include <cstring>

#include "compiler/orx_parser_utils.h"
#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_name_tree.h"
#include "core/rt_spinlock.h"
#include "db/db_config_local.h"
#include "db/db_gbl_access.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_rou_mgr.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "func/rt_func_ref.h"
#include "interp/orx_global.h"
#include "core/rt_linear.h"
#include "interp/rt_lock_util.h"
#include "platform/threads.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr int32_t kMErrorNamespace = 26;
constexpr int32_t kMErrorCommand = 29;
constexpr int32_t kMErrorSsvnSubscript = 38;
constexpr int32_t kMErrorStringTooLong = 75;

enum class Ssvn { kLock, kDevice, kGlobal, kJob, kRoutine, kZSystem, kUnknown };

struct SsvnWord {
  const char* full;
  const char* abbreviation;
  Ssvn ssvn;
};
constexpr SsvnWord kSsvnWords[] = {
    {"LOCK", "L", Ssvn::kLock},          {"DEVICE", "D", Ssvn::kDevice},
    {"GLOBAL", "G", Ssvn::kGlobal},      {"JOB", "J", Ssvn::kJob},
    {"ROUTINE", "R", Ssvn::kRoutine},    {"ZSYSTEM", "ZS", Ssvn::kZSystem},
};

// The access kinds; $ORDER and $QUERY may start a walk from "".
enum class Access { kData, kOrder, kQuery, kGet, kValue, kKill };

inline bool IsWalk(Access access) { return access == Access::kOrder || access == Access::kQuery; }

const ORXValue* PointerField(const ORXValue* reference, int32_t offset) {
  const ORXValue* p;
  std::memcpy(&p, ValueBytes(reference) + offset, sizeof p);
  return p;
}

// ASCII case only: the names are plain letters.
bool SameWord(const uint8_t* text, uint16_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (uint16_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - ('a' - 'A'));
    if (c != static_cast<uint8_t>(word[i])) return false;
  }
  return true;
}

Ssvn Identify(const ORXValue* reference) {
  const ORXValue* name = PointerField(reference, reference::kName);
  if (name == nullptr || !IsString(name)) return Ssvn::kUnknown;
  for (const SsvnWord& word : kSsvnWords) {
    if (SameWord(StringData(name), StringLength(name), word.full) ||
        SameWord(StringData(name), StringLength(name), word.abbreviation)) {
      return word.ssvn;
    }
  }
  return Ssvn::kUnknown;
}

[[nodiscard]] mexception BadSubscript(ErrorPlace where, const ORXValue* reference) {
  return RaiseMError(kMErrorSsvnSubscript, ZErrorCode::SsvnSubscript, where, reference);
}

// The one subscript: M38 for another count, SUBSCRIPT for an empty one while
// null subscripts are off (a walk may start from it).
const ORXValue* TheSubscript(const ORXValue* reference, Access access) {
  const ORXValue* subscript =
      ReferenceSubscriptCount(reference) == 1 ? ReferenceSubscript(reference, 0) : nullptr;
  if (subscript == nullptr || !IsStringOrNumber(subscript)) {
    throw BadSubscript(place::SsvnSubscriptCount, reference);
  }
  if (!IsWalk(access) && IsString(subscript) && StringLength(subscript) == 0 &&
      CreateJobRecord()->nullSubscripts == 0) {
    throw RaiseZError(ZErrorCode::Subscript, place::NullSubscriptNotAllowed);
  }
  return subscript;
}

const ORXValue* TextOf(const ORXValue* v) {
  const ORXValue* text;
  ToStringValue(v, &text);
  return text;
}

bool IsEmptyText(const ORXValue* text) { return StringLength(text) == 0; }

// The reference a variable-name text names, or null when ParseNameText
// refuses the text; a refusal leaves no trace in the error state, only a
// full string stack passes as itself.
ORXValue* TryParseName(const ORXValue* text) {
  const ErrorSnapshot saved = SaveErrorSnapshot();
  try {
    ORXValue* reference;
    {
      ErrorRecordingOff recording;
      reference = ParseNameText(text);
    }
    RestoreErrorSnapshot(saved);
    return reference;
  } catch (const mexception&) {
    const bool stackFull = GetErrorState().code == static_cast<int32_t>(ZErrorCode::StringStack);
    RestoreErrorSnapshot(saved);
    if (stackFull) throw RaiseZError(ZErrorCode::StringStack, place::StringStackFull);
    return nullptr;
  } catch (...) {
    RestoreErrorSnapshot(saved);
    throw;
  }
}

uint32_t ReferenceKindOf(const ORXValue* reference) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(reference) + reference::kKind, sizeof kind);
  return kind;
}

const ORXValue* NameOfReference(const ORXValue* reference) {
  return PointerField(reference, reference::kName);
}

// A namespace the reference names (an empty one counts as none), or null.
const ORXValue* NamespaceOfReference(const ORXValue* reference) {
  const ORXValue* ns = PointerField(reference, reference::kNamespace);
  if (ns == nullptr || (IsString(ns) && StringLength(ns) == 0)) return nullptr;
  return ns;
}

// prefix, then the text (between quotes with inner quotes doubled when
// `quote`), then ")". M75 beyond the longest string.
const ORXValue* WrapText(const char* prefix, const ORXValue* text, bool quote) {
  const size_t prefixLength = std::strlen(prefix);
  const uint8_t* bytes = StringData(text);
  const uint16_t length = StringLength(text);
  size_t total = prefixLength + length + 1;
  if (quote) {
    total += 2;
    for (uint16_t i = 0; i < length; ++i) total += bytes[i] == '"' ? 1 : 0;
  }
  if (total > kMaxStringLength) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::SsvnQueryTooLong);
  }
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(total));
  uint8_t* out = StringData(result);
  std::memcpy(out, prefix, prefixLength);
  out += prefixLength;
  if (quote) *out++ = '"';
  for (uint16_t i = 0; i < length; ++i) {
    *out++ = bytes[i];
    if (quote && bytes[i] == '"') *out++ = '"';
  }
  if (quote) *out++ = '"';
  *out = ')';
  return result;
}

// "prefix" + the text as an M literal + ")".
const ORXValue* WrapLiteral(const char* prefix, const ORXValue* text) {
  return WrapText(prefix, TextOf(ValueToLiteral(text)), false);
}

// A direction below 0 walks backwards.
bool Backwards(const ORXValue* direction) { return direction != nullptr && ValueToDouble(direction) < 0; }

// ^$JOB and ^$DEVICE walk forwards only: a direction other than 1 is
// FUNCTION.
void RequireForwards(const ORXValue* direction, ErrorPlace where) {
  if (direction != nullptr && ValueToDouble(direction) != 1) throw RaiseZError(ZErrorCode::Function, where);
}

const ORXValue* TruthValue(bool b) { return b ? OneValue() : ZeroValue(); }

// ---------------------------------------------------------------------------
// ^$LOCK

// Holds the lock pool for a scope. Each attempt waits at most 100 ms for the
// pool's lock; between attempts a break is honoured (INTERRUPT). The table is
// never read or changed without the lock: another thread may be rebalancing
// it. A pool this thread holds already is used as it is and left held.
class LockTableHold {
 public:
  LockTableHold() : pool_(GetLockPool()) {
    const SpinLock* lock = SpinLockAt(kMutexLock);
    if (pool_->held.load(std::memory_order_relaxed) != 0 &&
        lock->owner.load(std::memory_order_acquire) == CurrentLockOwnerId()) {
      return;
    }
    while (TryLockPool(pool_) == 0) CheckBreak();
    took_ = true;
  }
  ~LockTableHold() {
    if (took_) UnlockPool(pool_);
  }
  LockTableHold(const LockTableHold&) = delete;
  LockTableHold& operator=(const LockTableHold&) = delete;

  LockPool* pool() const { return pool_; }
  uint64_t root() const { return *pool_->RootLink(); }

 private:
  LockPool* pool_;
  bool took_ = false;
};

// The key of a lock name as the lock table holds it.
struct LockKey {
  alignas(8) uint8_t bytes[kLinearizeBufferSize];
};

// The lock name a subscript's text names: a local or a global with a name.
ORXValue* LockNameOf(const ORXValue* text, const ORXValue* reference) {
  ORXValue* name = TryParseName(text);
  if (name == nullptr) throw BadSubscript(place::SsvnLockBadName, reference);
  const uint32_t kind = ReferenceKindOf(name);
  const ORXValue* n = NameOfReference(name);
  if ((kind != reference::kLocal && kind != reference::kGlobal) || n == nullptr || StringLength(n) == 0) {
    throw BadSubscript(place::SsvnLockBadName, reference);
  }
  return name;
}

// The lock name's key; the name is returned.
const ORXValue* LinearizeLockName(const ORXValue* text, const ORXValue* reference, LockKey& key) {
  std::memset(key.bytes, 0, linear_name::kFixedSize);
  const ORXValue* name = LockNameOf(text, reference);
  Linearize(name, key.bytes, 0);
  return name;
}

uint8_t* OwnerOf(LockPool* pool, const uint8_t* node) {
  const uint64_t link = NodeValueLink(node);
  return link == kNullOffset ? nullptr : StorageAddressOf(pool, link);
}

// The value of an entry: its owner's job number and count, "job:count".
const ORXValue* FormatLockEntry(const uint8_t* owner) {
  uint32_t job = 0;
  uint16_t count = 0;
  if (owner != nullptr) {
    std::memcpy(&job, owner + lock_owner::kJob, sizeof job);
    std::memcpy(&count, owner + lock_owner::kCount, sizeof count);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%d:%d", static_cast<int32_t>(job), static_cast<int32_t>(count));
  return PushCString(text);
}

// The first (or last) entry of the table, or null.
uint8_t* EndEntry(LockPool* pool, uint64_t root, bool last) {
  if (root == kNullOffset) return nullptr;
  const uint32_t side = last ? linear_name::kGreater : linear_name::kLesser;
  uint8_t* node = StorageAddressOf(pool, root);
  for (uint64_t link = NodeLink(node, side); link != kNullOffset; link = NodeLink(node, side)) {
    node = StorageAddressOf(pool, link);
  }
  return node;
}

const ORXValue* LockData(const ORXValue* reference, const ORXValue** value) {
  const ORXValue* text = TextOf(TheSubscript(reference, Access::kData));
  LockKey key;
  LinearizeLockName(text, reference, key);
  const LockTableHold hold;
  const uint8_t* exact = NameTreeFind(hold.pool(), key.bytes, hold.root());
  const uint8_t* next = NameTreeNext(hold.pool(), key.bytes, hold.root());
  const int32_t data = (exact != nullptr ? 1 : 0) + (next != nullptr && IsAncestor(key.bytes, next) ? 10 : 0);
  if (value != nullptr) *value = exact != nullptr ? FormatLockEntry(OwnerOf(hold.pool(), exact)) : nullptr;
  return data <= 1 ? TruthValue(data == 1) : PushInt32(data);
}

// The entry's "job:count", or null when there is none.
const ORXValue* LockEntryValue(const ORXValue* reference, Access access) {
  const ORXValue* text = TextOf(TheSubscript(reference, access));
  LockKey key;
  LinearizeLockName(text, reference, key);
  const LockTableHold hold;
  const uint8_t* exact = NameTreeFind(hold.pool(), key.bytes, hold.root());
  return exact != nullptr ? FormatLockEntry(OwnerOf(hold.pool(), exact)) : nullptr;
}

// The name of the entry after (before) the subscript's, as text; "" at the end.
const ORXValue* LockWalk(const ORXValue* reference, const ORXValue* direction, Access access) {
  const ORXValue* text = TextOf(TheSubscript(reference, access));
  const bool backwards = Backwards(direction);
  LockKey key;
  const bool fromStart = IsEmptyText(text);
  const ORXValue* name = fromStart ? nullptr : LinearizeLockName(text, reference, key);
  const LockTableHold hold;
  const uint8_t* node;
  if (fromStart) {
    node = EndEntry(hold.pool(), hold.root(), backwards);
  } else if (backwards) {
    // An empty last subscript stands after every subscript of its level.
    node = NameTreePrev(hold.pool(), key.bytes, hold.root(), LastSubscriptIsEmpty(name));
  } else {
    node = NameTreeNext(hold.pool(), key.bytes, hold.root());
  }
  return node != nullptr ? FormatLinearName(node) : EmptyValue();
}

void LockKill(const ORXValue* reference) {
  const ORXValue* text = TextOf(TheSubscript(reference, Access::kKill));
  LockKey key;
  LinearizeLockName(text, reference, key);
  const LockTableHold hold;
  LockPool* pool = hold.pool();
  uint8_t* exact = NameTreeFind(pool, key.bytes, hold.root());
  if (exact == nullptr) return;
  // Whichever job owns it; its descendants stay.
  StorageFree(pool, OwnerOf(pool, exact));
  NameTreeRemove(pool, exact, pool->RootLink());
  StorageFree(pool, exact);
}

// ---------------------------------------------------------------------------
// ^$ROUTINE: ^ROUTINE(name) of the current namespace.

const ORXValue* RoutineSubscript(const ORXValue* reference, Access access) {
  const ORXValue* subscript = TheSubscript(reference, access);
  const ORXValue* text = TextOf(subscript);
  if (IsEmptyText(text) ? !IsWalk(access) : !IsValidName(text)) {
    throw BadSubscript(place::SsvnRoutineBadName, reference);
  }
  return subscript;
}

ORXValue* RoutineSourceReference(const ORXValue* routine) {
  return PushGlobalReference(nullptr, MakeStringValue("ROUTINE", 7), {routine});
}

const ORXValue* RoutineData(const ORXValue* reference, StringStackMark* context, const ORXValue** value) {
  const ORXValue* routine = RoutineSubscript(reference, Access::kData);
  const NakedIndicatorHold naked;
  const ORXValue* data = GlobalData(RoutineSourceReference(routine), context, value);
  return TruthValue(ValueToInt32(data) != 0);
}

const ORXValue* RoutineWalk(const ORXValue* reference, const ORXValue* direction, StringStackMark* context,
                            Access access) {
  const ORXValue* routine = RoutineSubscript(reference, access);
  const NakedIndicatorHold naked;
  const ORXValue* found = GlobalOrder(RoutineSourceReference(routine), direction, context);
  if (access == Access::kOrder) return found;
  const ORXValue* text = TextOf(found);
  return IsEmptyText(text) ? EmptyValue() : WrapText("^$ROUTINE(", text, true);
}

void RoutineKill(const ORXValue* reference) {
  const ORXValue* routine = RoutineSubscript(reference, Access::kKill);
  const NakedIndicatorHold naked;
  GlobalKill(RoutineSourceReference(routine));
}

// ---------------------------------------------------------------------------
// ^$GLOBAL

// The global a subscript's text names: a global without subscripts (for
// $ORDER also a bare local name); for a walk the empty text and a name-less
// global start at the first (last) name.
ORXValue* GlobalNameOf(const ORXValue* reference, Access access) {
  const ORXValue* text = TextOf(TheSubscript(reference, access));
  ORXValue* name = TryParseName(text);
  if (name == nullptr || ReferenceSubscriptCount(name) != 0) {
    throw BadSubscript(place::SsvnGlobalBadName, reference);
  }
  const uint32_t kind = ReferenceKindOf(name);
  const ORXValue* n = NameOfReference(name);
  const bool named = n != nullptr && StringLength(n) != 0;
  const bool ok = kind == reference::kGlobal ? named || IsWalk(access)
                  : kind == reference::kLocal ? (access == Access::kOrder || (!named && IsWalk(access)))
                                               : false;
  if (!ok) throw BadSubscript(place::SsvnGlobalBadName, reference);
  return name;
}

// The database every global lives in.
int32_t SystemDatabaseIndex() {
  const int32_t index = DatabaseIndexByName(global_access::SystemNamespace());
  if (index < 0) throw RaiseMError(kMErrorNamespace, ZErrorCode::Namespace, place::SsvnGlobalNamespace);
  return index;
}

void RequireMounted(int32_t databaseIndex) {
  const DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || databaseIndex >= table->count || table->databases[databaseIndex].mounted == 0) {
    throw RaiseZError(ZErrorCode::Database, place::SsvnGlobalNotMounted);
  }
}

const ORXValue* GlobalExists(const ORXValue* reference, const ORXValue** value) {
  if (value != nullptr) throw RaiseZError(ZErrorCode::Function, place::SsvnGlobalDataValue);
  const ORXValue* global = GlobalNameOf(reference, Access::kData);
  const NakedIndicatorHold naked;
  const int32_t database = SystemDatabaseIndex();
  global_access::DatabaseLock lock;
  lock.Take();
  RequireMounted(database);
  BlockHandle root;
  root.databaseIndex = static_cast<uint32_t>(database);
  return TruthValue(FindGlobalRoot(NameOfReference(global), root, 0) != 0);
}

// ^X, or ^|"NS"|X with the namespace in upper case.
const ORXValue* GlobalText(const ORXValue* nameSpace, const ORXValue* name) {
  if (nameSpace == nullptr) {
    ORXValue* text = PushStringSpace(1u + StringLength(name));
    StringData(text)[0] = '^';
    std::memcpy(StringData(text) + 1, StringData(name), StringLength(name));
    return text;
  }
  const ORXValue* ns = UpperCaseValue(TextOf(nameSpace));
  const uint32_t length = 4u + StringLength(ns) + 1u + StringLength(name);
  ORXValue* text = PushStringSpace(length);
  uint8_t* out = StringData(text);
  std::memcpy(out, "^|\"", 3);
  std::memcpy(out + 3, StringData(ns), StringLength(ns));
  out += 3 + StringLength(ns);
  std::memcpy(out, "\"|", 2);
  std::memcpy(out + 2, StringData(name), StringLength(name));
  return text;
}

// The next (previous) global's reference text, "" at the end. $ORDER walks
// the database of the name's namespace (or the current one), $QUERY that of
// "%SYS".
const ORXValue* GlobalWalk(const ORXValue* reference, const ORXValue* direction, Access access) {
  const ORXValue* global = GlobalNameOf(reference, access);
  const bool backwards = Backwards(direction);
  const ORXValue* nameSpace = NamespaceOfReference(global);
  const NakedIndicatorHold naked;
  int32_t database;
  if (access == Access::kOrder) {
    database = GetDefaultDatabaseIndex(nameSpace);
    if (database < 0) throw RaiseMError(kMErrorNamespace, ZErrorCode::Namespace, place::SsvnGlobalNamespace);
  } else {
    database = SystemDatabaseIndex();
  }
  const ORXValue* start = NameOfReference(global);
  if (start == nullptr) start = EmptyValue();
  const ORXValue* found;
  {
    global_access::DatabaseLock lock;
    lock.Take();
    RequireMounted(database);
    const uint32_t index = static_cast<uint32_t>(database);
    found = backwards ? PreviousGlobalName(start, index) : NextGlobalName(start, index);
  }
  if (StringLength(found) == 0) return EmptyValue();
  const ORXValue* text = GlobalText(nameSpace, found);
  return access == Access::kOrder ? text : WrapLiteral("^$GLOBAL(", text);
}

void GlobalKillWhole(const ORXValue* reference) {
  ORXValue* global = GlobalNameOf(reference, Access::kKill);
  const NakedIndicatorHold naked;
  GlobalKill(global);
}

// ---------------------------------------------------------------------------
// ^$JOB: the job numbers of the job table, and the running job's own (the
// number $JOB gives), which the table need not hold.

uint32_t NextJobNumber(const ORXValue* subscript) {
  const int64_t after = IsString(subscript) && StringLength(subscript) == 0 ? 0 : ValueToInt64(subscript);
  if (after >= static_cast<int64_t>(kFreeJobNumber)) return 0;
  const uint32_t from = after < 0 ? 0 : static_cast<uint32_t>(after);
  uint32_t next = NextJob(from);
  const uint32_t own = platform::CurrentThreadId();
  if (own != 0 && (after < 0 || own > from) && (next == 0 || own < next)) next = own;
  return next;
}

const ORXValue* JobWalk(const ORXValue* reference, const ORXValue* direction, Access access) {
  RequireForwards(direction, place::SsvnJobDirection);
  const uint32_t next = NextJobNumber(TheSubscript(reference, access));
  if (next == 0) return EmptyValue();
  const ORXValue* number = PushInt64(next);
  return access == Access::kOrder ? number : WrapText("^$JOB(", TextOf(number), true);
}

// ---------------------------------------------------------------------------
// ^$DEVICE

const ORXValue* DeviceWalk(const ORXValue* reference, const ORXValue* direction, Access access) {
  RequireForwards(direction, place::SsvnDeviceDirection);
  const ORXValue* found = NextDeviceName(TheSubscript(reference, access));
  if (access == Access::kOrder || StringLength(found) == 0) return found;
  // A device name may hold quotes: doubled, so the text reads back.
  return WrapText("^$DEVICE(", found, true);
}

// ^$ROUTINE, ^$GLOBAL, ^$DEVICE and ^$ZSYSTEM have no value: SSVN VALUE.
[[nodiscard]] mexception NoValue(Ssvn ssvn) {
  switch (ssvn) {
    case Ssvn::kRoutine: return RaiseZError(ZErrorCode::SsvnValue, place::SsvnRoutineValue);
    case Ssvn::kGlobal: return RaiseZError(ZErrorCode::SsvnValue, place::SsvnGlobalValue);
    case Ssvn::kDevice: return RaiseZError(ZErrorCode::SsvnValue, place::SsvnDeviceValue);
    default: return RaiseZError(ZErrorCode::SsvnValue, place::SsvnZSystemValue);
  }
}

}  // namespace

const ORXValue* SsvnValue(ORXValue* reference, StringStackMark* /*context*/) {
  const Ssvn ssvn = Identify(reference);
  switch (ssvn) {
    case Ssvn::kLock: {
      const ORXValue* value = LockEntryValue(reference, Access::kValue);
      if (value == nullptr) throw BadSubscript(place::SsvnLockNoEntry, reference);
      return value;
    }
    case Ssvn::kJob:
      TheSubscript(reference, Access::kValue);
      return EmptyValue();
    case Ssvn::kUnknown: throw RaiseZError(ZErrorCode::SsvnValue, place::SsvnUnknownValue);
    default: throw NoValue(ssvn);
  }
}

const ORXValue* SsvnGet(ORXValue* reference, StringStackMark* /*context*/, int32_t mode) {
  const Ssvn ssvn = Identify(reference);
  switch (ssvn) {
    case Ssvn::kLock: {
      const ORXValue* value = LockEntryValue(reference, Access::kGet);
      if (value != nullptr || mode != 0) return value;
      return EmptyValue();
    }
    case Ssvn::kJob:
      TheSubscript(reference, Access::kGet);
      return EmptyValue();
    case Ssvn::kUnknown: throw RaiseZError(ZErrorCode::Function, place::SsvnUnknownFunction);
    default: throw NoValue(ssvn);
  }
}

const ORXValue* SsvnData(ORXValue* reference, StringStackMark* context, const ORXValue** value) {
  switch (Identify(reference)) {
    case Ssvn::kLock: return LockData(reference, value);
    case Ssvn::kRoutine: return RoutineData(reference, context, value);
    case Ssvn::kGlobal: return GlobalExists(reference, value);
    case Ssvn::kJob:
      TheSubscript(reference, Access::kData);
      if (value != nullptr) *value = nullptr;
      return EmptyValue();
    case Ssvn::kDevice:
      if (value != nullptr) throw RaiseZError(ZErrorCode::Function, place::SsvnDeviceDataValue);
      return TruthValue(FindDevice(TheSubscript(reference, Access::kData)) != nullptr);
    case Ssvn::kZSystem: throw RaiseZError(ZErrorCode::Function, place::SsvnZSystemFunction);
    case Ssvn::kUnknown: break;
  }
  throw RaiseZError(ZErrorCode::Function, place::SsvnUnknownFunction);
}

const ORXValue* SsvnOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* context) {
  switch (Identify(reference)) {
    case Ssvn::kLock: return LockWalk(reference, direction, Access::kOrder);
    case Ssvn::kRoutine: return RoutineWalk(reference, direction, context, Access::kOrder);
    case Ssvn::kGlobal: return GlobalWalk(reference, direction, Access::kOrder);
    case Ssvn::kJob: return JobWalk(reference, direction, Access::kOrder);
    case Ssvn::kDevice: return DeviceWalk(reference, direction, Access::kOrder);
    case Ssvn::kZSystem: throw RaiseZError(ZErrorCode::Function, place::SsvnZSystemFunction);
    case Ssvn::kUnknown: break;
  }
  throw RaiseZError(ZErrorCode::Function, place::SsvnUnknownFunction);
}

const ORXValue* SsvnQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* context) {
  switch (Identify(reference)) {
    case Ssvn::kLock: {
      const ORXValue* name = LockWalk(reference, direction, Access::kQuery);
      return StringLength(name) == 0 ? name : WrapLiteral("^$LOCK(", name);
    }
    case Ssvn::kRoutine: return RoutineWalk(reference, direction, context, Access::kQuery);
    case Ssvn::kGlobal: return GlobalWalk(reference, direction, Access::kQuery);
    case Ssvn::kJob: return JobWalk(reference, direction, Access::kQuery);
    case Ssvn::kDevice: return DeviceWalk(reference, direction, Access::kQuery);
    case Ssvn::kZSystem: throw RaiseZError(ZErrorCode::Function, place::SsvnZSystemFunction);
    case Ssvn::kUnknown: break;
  }
  throw RaiseZError(ZErrorCode::Function, place::SsvnUnknownFunction);
}

void SsvnKill(ORXValue* reference) {
  switch (Identify(reference)) {
    case Ssvn::kLock: LockKill(reference); return;
    case Ssvn::kRoutine: RoutineKill(reference); return;
    case Ssvn::kGlobal: GlobalKillWhole(reference); return;
    case Ssvn::kJob: throw RaiseZError(ZErrorCode::Unimplemented, place::SsvnJobKill);
    case Ssvn::kDevice: throw RaiseMError(kMErrorCommand, ZErrorCode::Command, place::SsvnDeviceKill);
    case Ssvn::kZSystem: throw RaiseMError(kMErrorCommand, ZErrorCode::Command, place::SsvnZSystemKill);
    case Ssvn::kUnknown: break;
  }
  throw RaiseMError(kMErrorCommand, ZErrorCode::Command, place::SsvnUnknownKill);
}

void SsvnSet(ORXValue* /*reference*/, const ORXValue* /*value*/) {
  throw RaiseMError(kMErrorCommand, ZErrorCode::Command, place::SsvnSetRefused);
}

}  // namespace orx
