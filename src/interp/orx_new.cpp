// orx_new.cpp - NEW, ZNEW, formal parameters and the loops over all local
// names (model in orx_new.h; the scope fields in orx_local.h).
//
// The scope trees hold bare names and are searched by the tree's own name
// order (NameTreeFindName). Variable trees keep the nodes of one name in one
// contiguous run that starts with the bare node, so "every node of a name"
// is the run from the bare key on. Node pointers stay valid across removals
// of other nodes (the tree relinks, it never moves keys), so a walk takes
// the successor before it frees a node.
//
// The loops over all names work through the public operations of the local
// store (LocalOrder, LocalQuery, LocalKill...), so aliases, NEW levels and
// visibility are seen exactly as M code sees them. Each step restores the
// string stack; the name a walk continues from is kept in C++ memory.
#include "interp/orx_new.h"

#include <cstring>
#include <string>

#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_namespace.h"
#include "core/rt_storage.h"
#include "core/rt_gbl_key.h"
#include "dev/rt_dev.h"
#include "core/rt_dev_con.h"
#include "core/orx_perf.h"
#include "func/rt_zwrite.h"
#include "interp/orx_frame.h"
#include "interp/orx_local.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx {

namespace {

using namespace linear_name;

// An alias record: the target's level (u32), then its name as a string
// image.
constexpr uint64_t kAliasLevelSize = 4;

struct Local {
  JobRecord* job;
  SharedDynMem* heap;
};

Local Job() {
  SharedDynMem* heap = InitJobStorage();
  return Local{CurrentJobRecord(), heap};
}

uint8_t* At(SharedDynMem* heap, uint64_t link) { return heap->area + link; }

const ORXValue* RefName(const ORXValue* ref) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + reference::kName, sizeof v);
  return v;
}

// The bare name of a name argument: the string itself, or a reference's
// name.
const ORXValue* NameOf(const ORXValue* v) {
  if (v != nullptr && Head(v) == kHeadReference) return RefName(v);
  return v;
}

// A pushed reference to an unsubscripted local.
ORXValue* BareRef(const ORXValue* name) {
  ORXValue* out = PushEmptyReference();
  const int32_t kind = 1;
  std::memcpy(ValueBytes(out) + reference::kKind, &kind, 4);
  std::memcpy(ValueBytes(out) + reference::kName, &name, sizeof name);
  return out;
}

// Builds the bare key of a name argument into key (kLinearizeBufferSize
// bytes) and returns the name; a missing, non-string or over-long name
// raises NAME there.
const ORXValue* CheckedName(const ORXValue* v, uint8_t* key) {
  const ORXValue* name = NameOf(v);
  StringStackGuard guard;
  Linearize(BareRef(name), key, 0);
  return name;
}
const ORXValue* CheckedName(const ORXValue* v) {
  uint8_t key[kLinearizeBufferSize];
  return CheckedName(v, key);
}

bool SameName(const ORXValue* a, const ORXValue* b) {
  return IsString(a) && IsString(b) && StringLength(a) == StringLength(b) &&
         std::memcmp(StringData(a), StringData(b), StringLength(a)) == 0;
}

bool InScopeTree(SharedDynMem* heap, const ORXValue* name, uint64_t root) {
  return root != kNullOffset && NameTreeFindName(heap, name, root) != nullptr;
}

// Registers a bare name in a scope tree when absent.
void RegisterName(SharedDynMem* heap, uint64_t* root, const ORXValue* name, ErrorPlace where) {
  if (InScopeTree(heap, name, *root)) return;
  uint8_t* node = BuildLinearNameNode(heap, true, StringData(name), StringLength(name), nullptr, 0, 0);
  if (node == nullptr) throw RaiseZError(ZErrorCode::Store, where);
  NameTreeInsert(heap, node, root);
}

void FreeNode(SharedDynMem* heap, uint8_t* node, uint64_t* root) {
  InvalidateLocalBindings();
  NameTreeRemove(heap, node, root);
  const uint64_t value = NodeValueLink(node);
  if (value != kNullOffset) StorageFree(heap, At(heap, value));
  StorageFree(heap, node);
}

// The first node of the name's run in a tree (its bare node or its first
// subscripted node), or null. key holds the name's bare key.
uint8_t* FirstNodeOfName(SharedDynMem* heap, const uint8_t* key, uint64_t root) {
  if (root == kNullOffset) return nullptr;
  uint8_t* node = NameTreeFind(heap, key, root);
  if (node == nullptr) node = NameTreeNext(heap, key, root);
  if (node == nullptr || !SameName(NodeName(node), NodeName(key))) return nullptr;
  return node;
}

// Removes every node of the name (bare key in key) from a variable tree.
void RemoveNodesOfName(SharedDynMem* heap, const uint8_t* key, uint64_t* root) {
  uint8_t* node = FirstNodeOfName(heap, key, *root);
  while (node != nullptr && SameName(NodeName(node), NodeName(key))) {
    uint8_t* next = NameTreeSuccessor(heap, node);
    FreeNode(heap, node, root);
    RaisePerfCounter(kPerfLocalsKill);
    node = next;
  }
}

JobFrame& LevelFrame(const Local& l, int32_t level) {
  const int64_t at = level < 0 || static_cast<uint32_t>(level) > l.job->frameLevel
                         ? static_cast<int64_t>(l.job->frameLevel)
                         : static_cast<int64_t>(level);
  return l.job->frames[at];
}

// NEW of one name at a level; the registration raises STORE at `where`.
JobFrame& NewNameAt(const ORXValue* v, int32_t level, bool remove, ErrorPlace where) {
  const Local l = Job();
  uint8_t key[kLinearizeBufferSize];
  const ORXValue* name = CheckedName(v, key);
  JobFrame& frame = LevelFrame(l, level);
  // At the current level only the name's own walk changes; below it, an
  // alias's walk that goes on through that level may change too.
  if (&frame == &CurrentFrame(*l.job)) {
    ForgetLocalBinding(name);
  } else {
    InvalidateLocalBindings();
  }
  RegisterName(l.heap, &frame.declaredNames, name, where);
  if (remove) RemoveNodesOfName(l.heap, key, &frame.variables);
  return frame;
}

// The null-subscript rule and the subscript limits of a reference.
void CheckSubscripts(const JobRecord* job, const ORXValue* ref) {
  const int32_t count = ReferenceSubscriptCount(ref);
  if (count == 0) return;
  if (job->nullSubscripts == 0) {
    for (int32_t i = 0; i < count && i < kMaxSubscripts; ++i) {
      const ORXValue* s = ReferenceSubscript(ref, i);
      if (s != nullptr && IsString(s) && StringLength(s) == 0)
        throw RaiseZError(ZErrorCode::Subscript, place::NullSubscriptNotAllowed);
    }
  }
  CheckSubscriptLimits(ref);
}

// 1 when the name collates equal to one of the listed names.
bool IsListed(const ORXValue* name, const ORXValue* const* names, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const ORXValue* listed = NameOf(names[i]);
    if (listed != nullptr && CollateCompareTyped(name, listed) == 0) return true;
  }
  return false;
}

std::string TextOfString(const ORXValue* v) {
  return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
}

// The walk over all visible names: "%" first, then each next visible name
// by LocalOrder, handing each name that is not listed to `apply` (names and
// count: the exclusive list, or none). With poll, CheckBreak runs before
// each step of the walk.
template <class Apply>
void ForEachName(const ORXValue* const* names, int32_t count, bool poll, Apply apply) {
  std::string current = "%";
  {
    StringStackGuard guard;
    const ORXValue* name = MakeStringValue(current.data(), static_cast<uint32_t>(current.size()));
    if (!IsListed(name, names, count)) apply(name);
  }
  for (;;) {
    if (poll) CheckBreak();
    StringStackGuard guard;
    const ORXValue* from = MakeStringValue(current.data(), static_cast<uint32_t>(current.size()));
    const ORXValue* next = LocalOrder(BareRef(from), nullptr);
    if (!IsString(next) || StringLength(next) == 0) return;
    current = TextOfString(next);
    if (!IsListed(next, names, count)) apply(next);
  }
}

// ZNEW of "%" only when it has data: a name without nodes has nothing to
// copy, and the walk after it lists only names that have nodes.
void ZNewIfDefined(const ORXValue* name) {
  StringStackGuard guard;
  const ORXValue* ref = BareRef(name);
  if (name != nullptr && StringLength(name) == 1 && StringData(name)[0] == '%' &&
      Int32Of(LocalData(ref, -1, nullptr)) == 0)
    return;
  ZNewName(ref);
}

// ---- Argumentless WRITE.

// The value of the node that a text names, or null.
const ORXValue* ValueOfText(const std::string& text) {
  const ORXValue* ref = ParseNameText(MakeStringValue(text.data(), static_cast<uint32_t>(text.size())));
  return LocalGetOrEmpty(ref, true);
}

}  // namespace

// ---- NEW.

void NewName(ORXValue* ref, StringStackMark* /*scratch*/, int32_t level, int32_t remove) {
  NewNameAt(ref, level, remove != 0, place::DeclareNameNoStore);
}

void NewNameWithValue(ORXValue* ref, const ORXValue* value, StringStackMark* /*scratch*/) {
  const Local l = Job();
  StringStackGuard guard;
  JobFrame& frame = NewNameAt(ref, -1, true, place::NewWithValueRegisterNoStore);
  // The node is always a local one, whatever the reference's kind says.
  ORXValue* target = Head(ref) == kHeadReference ? PushValueCopy(ref) : BareRef(ref);
  const int32_t local = 1;
  std::memcpy(ValueBytes(target) + reference::kKind, &local, 4);
  CheckSubscripts(l.job, target);
  uint8_t key[kLinearizeBufferSize];
  const int64_t length = Linearize(target, key, 0);
  // NewNameAt removed every node of the name: the node is new.
  uint8_t* node = StorageAlloc(l.heap, static_cast<uint64_t>(length));
  if (node == nullptr) throw RaiseZError(ZErrorCode::Store, place::NewWithValueNodeNoStore);
  std::memcpy(node, key, static_cast<size_t>(length));
  SetNodeValueLink(node, kNullOffset);
  const uint64_t size = static_cast<uint64_t>(ValueSize(value));
  uint8_t* block = StorageAlloc(l.heap, size);
  if (block == nullptr) {
    StorageFree(l.heap, node);
    throw RaiseZError(ZErrorCode::Store, place::NewWithValueStoreNoStore);
  }
  std::memcpy(block, ValueBytes(value), size);
  SetNodeValueLink(node, StorageOffsetOf(l.heap, block));
  NameTreeInsert(l.heap, node, &frame.variables);
  RaisePerfCounter(kPerfLocalsWrite);
}

void NewFormalByValue(const ORXValue* name, const ORXValue* value, StringStackMark* scratch) {
  StringStackGuard guard;
  NewNameWithValue(BareRef(NameOf(name)), value, scratch);
}

void NewAllLocals() {
  const Local l = Job();
  JobFrame& frame = CurrentFrame(*l.job);
  InvalidateLocalBindings();
  NameTreeFree(l.heap, &frame.variables);
  NameTreeFree(l.heap, &frame.declaredNames);
  NameTreeFree(l.heap, &frame.keptNames);
  NameTreeFree(l.heap, &frame.aliases);
  frame.newAll = 1;
}

void NewExclusive(const ORXValue* const* names, int32_t count) {
  if (count <= 0) {
    // Keeping no name makes every name new, as NEW of all names does.
    NewAllLocals();
    return;
  }
  const Local l = Job();
  for (int32_t i = 0; i < count; ++i) CheckedName(names[i]);
  JobFrame& frame = CurrentFrame(*l.job);
  InvalidateLocalBindings();
  NameTreeFree(l.heap, &frame.keptNames);
  // One pass over the level's nodes; listed names are compared as the scope
  // trees compare them, byte by byte.
  uint8_t* node = frame.variables == kNullOffset ? nullptr : At(l.heap, frame.variables);
  while (node != nullptr && NodeLink(node, kLesser) != kNullOffset) node = At(l.heap, NodeLink(node, kLesser));
  while (node != nullptr) {
    uint8_t* next = NameTreeSuccessor(l.heap, node);
    bool listed = false;
    for (int32_t i = 0; i < count && !listed; ++i) listed = SameName(NodeName(node), NameOf(names[i]));
    if (!listed) {
      FreeNode(l.heap, node, &frame.variables);
      RaisePerfCounter(kPerfLocalsKill);
    }
    node = next;
  }
  for (int32_t i = 0; i < count; ++i)
    RegisterName(l.heap, &frame.keptNames, NameOf(names[i]), place::NewExclusiveNoStore);
}

// ---- Formal parameters.

int32_t FindNameLevel(const ORXValue* name, int32_t start) {
  const Local l = Job();
  name = CheckedName(name);
  int64_t at = start;
  if (at > static_cast<int64_t>(l.job->frameLevel)) at = l.job->frameLevel;
  for (; at >= 0; --at) {
    const JobFrame& frame = l.job->frames[at];
    if (InScopeTree(l.heap, name, frame.declaredNames)) break;
    if (frame.newAll != 0) break;
    if (frame.keptNames != kNullOffset && !InScopeTree(l.heap, name, frame.keptNames)) break;
    if (InScopeTree(l.heap, name, frame.aliases)) break;
  }
  return at < 0 ? 0 : static_cast<int32_t>(at);
}

void BindFormals(const ORXValue* actualName, const ORXValue* formalName) {
  const Local l = Job();
  const ORXValue* actual = CheckedName(actualName);
  const ORXValue* formal = CheckedName(formalName);
  JobFrame& frame = CurrentFrame(*l.job);
  if (InScopeTree(l.heap, formal, frame.aliases)) return;
  const uint32_t level =
      static_cast<uint32_t>(FindNameLevel(actual, static_cast<int32_t>(l.job->frameLevel) - 1));
  const uint64_t nameSize = 2u + StringLength(actual);
  uint8_t* record = StorageAlloc(l.heap, kAliasLevelSize + nameSize);
  if (record == nullptr) throw RaiseZError(ZErrorCode::Store, place::BindFormalNoStore);
  std::memcpy(record, &level, kAliasLevelSize);
  std::memcpy(record + kAliasLevelSize, ValueBytes(actual), nameSize);
  uint8_t* node = BuildLinearNameNode(l.heap, true, StringData(formal), StringLength(formal), nullptr, 0, 0);
  if (node == nullptr) {
    StorageFree(l.heap, record);
    throw RaiseZError(ZErrorCode::Store, place::BindFormalNoStore);
  }
  SetNodeValueLink(node, StorageOffsetOf(l.heap, record));
  ForgetLocalBinding(formal);
  NameTreeInsert(l.heap, node, &frame.aliases);
}

// ---- ZNEW.

void ZNewName(const ORXValue* ref) {
  const Local l = Job();
  StringStackGuard guard;
  const ORXValue* name = PushValueCopy(CheckedName(ref));
  JobFrame& frame = CurrentFrame(*l.job);
  if (frame.newAll != 0 || InScopeTree(l.heap, name, frame.declaredNames) ||
      (frame.keptNames != kNullOffset && !InScopeTree(l.heap, name, frame.keptNames)))
    return;
  const ORXValue* use;
  const uint64_t* source = ResolveLocalScope(BareRef(name), &use, -1, false);
  if (source == &frame.variables) {
    // The name already lives in this level's own tree (level 0): it is its
    // own private copy.
    NewNameAt(name, -1, false, place::DeclareNameNoStore);
    return;
  }
  // The target's name may lie in an alias record: keep a copy.
  const ORXValue* target = PushValueCopy(RefName(use));
  NewNameAt(name, -1, true, place::DeclareNameNoStore);
  uint8_t key[kLinearizeBufferSize];
  CheckedName(target, key);
  // The copies go into another tree: the source run is not changed by them.
  for (uint8_t* node = FirstNodeOfName(l.heap, key, *source);
       node != nullptr && SameName(NodeName(node), target); node = NameTreeSuccessor(l.heap, node)) {
    if (NodeValueLink(node) == kNullOffset) continue;
    StringStackGuard step;
    ORXValue* copy = BareRef(name);
    const int32_t count = NodeSubscriptCount(node);
    std::memcpy(ValueBytes(copy) + reference::kSubscriptCount, &count, 4);
    const uint8_t* p = NodeSubscripts(node);
    for (int32_t i = 0; i < count; ++i) {
      const ORXValue* subscript = DecodeSubscript(p);
      std::memcpy(ValueBytes(copy) + reference::kSubscripts + 8 * i, &subscript, sizeof subscript);
      p += 1u + p[0];
    }
    StoreLocalNode(copy, &frame.variables, AsValue(At(l.heap, NodeValueLink(node))));
  }
}

void ZNewAllLocals() { ForEachName(nullptr, 0, true, ZNewIfDefined); }

void ZNewExclusive(const ORXValue* const* names, int32_t count) {
  ForEachName(names, count, false, ZNewIfDefined);
}

// ---- KILL, KVALUE, KSUBSCRIPTS of all names.

namespace {
template <void (*Kill)(const ORXValue*)>
void KillName(const ORXValue* name) {
  StringStackGuard guard;
  Kill(BareRef(name));
}
}  // namespace

void KillAllLocals() { ForEachName(nullptr, 0, true, KillName<LocalKill>); }
void KvalueAllLocals() { ForEachName(nullptr, 0, true, KillName<LocalKillValue>); }
void KsubscriptsAllLocals() { ForEachName(nullptr, 0, true, KillName<LocalKillSubscripts>); }

void KillExclusive(const ORXValue* const* names, int32_t count) {
  ForEachName(names, count, false, KillName<LocalKill>);
}
void KvalueExclusive(const ORXValue* const* names, int32_t count) {
  ForEachName(names, count, false, KillName<LocalKillValue>);
}
void KsubscriptsExclusive(const ORXValue* const* names, int32_t count) {
  ForEachName(names, count, false, KillName<LocalKillSubscripts>);
}

// ---- Argumentless WRITE.

void WriteAllLocals() {
  // A fresh line comes before the first line of the listing, so that it
  // never starts behind earlier output.
  bool started = false;
  auto line = [&](const std::string& text, const ORXValue* value) {
    if (!started) FreshLine();
    started = true;
    StringStackGuard guard;
    WriteVariableLine(ParseNameText(MakeStringValue(text.data(), static_cast<uint32_t>(text.size()))), value);
  };
  std::string name = "%";  // the variable being listed
  std::string last = "%";  // the last node text listed or passed
  {
    StringStackGuard guard;
    if (const ORXValue* value = ValueOfText(name)) line(name, value);
  }
  for (;;) {
    CheckBreak();
    StringStackGuard guard;
    const ORXValue* from = ParseNameText(MakeStringValue(last.data(), static_cast<uint32_t>(last.size())));
    const ORXValue* next = LocalQuery(from, nullptr);
    if (IsString(next) && StringLength(next) != 0) {
      last = TextOfString(next);
      if (const ORXValue* value = ValueOfText(last)) line(last, value);
      continue;
    }
    const ORXValue* bare = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    const ORXValue* following = LocalOrder(BareRef(bare), nullptr);
    if (!IsString(following) || StringLength(following) == 0) return;
    name = TextOfString(following);
    last = name;
    if (const ORXValue* value = ValueOfText(name)) line(name, value);
  }
}

}  // namespace orx
