// orx_local.cpp - local variable storage and access (model in orx_local.h).
//
// Searches build the reference's linear key in a buffer on the C stack and
// descend the trees with LinearNameCompare, the order every tree was built
// in. Results are read from the heap only after the string stack has been
// cut back to the caller's top, so that each operation leaves exactly its
// result above that top. A new node is linked into its tree only once it
// holds its value; a node whose value could not be stored is unlinked.
#include "interp/orx_local.h"

#include <cstring>

#include "compiler/orx_parser_utils.h"
#include "core/rt_binary_oper.h"
#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_namespace.h"
#include "core/rt_storage.h"
#include "core/rt_gbl_key.h"
#include "core/rt_dev_con.h"
#include "core/orx_perf.h"
#include "func/rt_func_bit.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx {

namespace {

using namespace linear_name;

// Values in a block may sit up to this many bytes below the block's capacity
// and the block is still reused.
constexpr uint64_t kReuseSlack = 4;
// KILL polls for a break once per this many nodes removed.
constexpr uint32_t kKillBreakEvery = 256;

struct Local {
  JobRecord* job;
  SharedDynMem* heap;
};

Local Job() {
  SharedDynMem* heap = InitJobStorage();
  return Local{CurrentJobRecord(), heap};
}

const ORXValue* RefName(const ORXValue* ref) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + reference::kName, sizeof v);
  return v;
}

// Cuts the string stack back to the top it had when built, unless Keep
// handed the top over to a result.
class StackScope {
 public:
  StackScope() : mark_(MarkStringStack()) {}
  ~StackScope() { RestoreStringStack(mark_); }
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;
  // Drops everything pushed so far (the heap is read afterwards).
  void Drop() const { RestoreStringStack(mark_); }
  // Pushes the result (a heap image or a static value) as the only thing
  // left above the top; the destructor then keeps it.
  const ORXValue* Keep(const ORXValue* v) {
    RestoreStringStack(mark_);
    if (v == nullptr) return nullptr;
    const ORXValue* copy = PushValueCopy(v);
    mark_ = MarkStringStack();
    return copy;
  }
  // Moves a result that lies on the stack above the top down to the top.
  const ORXValue* KeepPushed(const ORXValue* v) {
    if (v == nullptr) {
      RestoreStringStack(mark_);
      return nullptr;
    }
    const uint8_t* bytes = ValueBytes(v);
    const uint8_t* top = MarkStringStack();
    if (bytes < mark_ || bytes >= top) return Keep(v);
    const size_t size = static_cast<size_t>(ValueSize(v));
    std::memmove(mark_, bytes, size);
    uint8_t* result = mark_;
    mark_ += size;
    RestoreStringStack(mark_);
    return AsValue(result);
  }

 private:
  StringStackMark mark_;
};

// The null rule: an empty subscript while null subscripts are off, the last
// one excepted when skipLast.
void CheckNullSubscripts(const JobRecord* job, const ORXValue* ref, bool skipLast) {
  if (job->nullSubscripts != 0) return;
  int32_t count = ReferenceSubscriptCount(ref);
  if (count > kMaxSubscripts) count = kMaxSubscripts;
  if (skipLast) --count;
  for (int32_t i = 0; i < count; ++i) {
    const ORXValue* s = ReferenceSubscript(ref, i);
    if (s != nullptr && IsString(s) && StringLength(s) == 0)
      throw RaiseZError(ZErrorCode::Subscript, place::NullSubscriptNotAllowed);
  }
}

void CheckSubscripts(const JobRecord* job, const ORXValue* ref, bool skipLast = false) {
  CheckNullSubscripts(job, ref, skipLast);
  CheckSubscriptLimits(ref);
}

// Plain byte equality of two name images (the trees keep names a weight map
// cannot tell apart as distinct names).
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  // Names and encoded subscripts are short: a loop beats a library call.
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
bool SameName(const ORXValue* a, const ORXValue* b) {
  if (!IsString(a) || !IsString(b) || StringLength(a) != StringLength(b)) return false;
  return SameBytes(StringData(a), StringData(b), StringLength(a));
}

uint8_t* At(SharedDynMem* heap, uint64_t link) { return heap->area + link; }

// The first node after key (with high, after key and everything that key's
// last subscript leads), or null.
uint8_t* NextNode(SharedDynMem* heap, const uint8_t* key, uint64_t root, bool high) {
  uint8_t* best = nullptr;
  for (uint64_t x = root; x != kNullOffset;) {
    uint8_t* node = At(heap, x);
    if (LinearNameCompare(node, key, high) > 0) {
      best = node;
      x = NodeLink(node, kLesser);
    } else {
      x = NodeLink(node, kGreater);
    }
  }
  return best;
}

// The last node of a tree.
uint8_t* LastNode(SharedDynMem* heap, uint64_t root) {
  if (root == kNullOffset) return nullptr;
  uint64_t x = root;
  while (NodeLink(At(heap, x), kGreater) != kNullOffset) x = NodeLink(At(heap, x), kGreater);
  return At(heap, x);
}

// A bare key (no subscripts) of a string name in out (kLinearizeBufferSize).
void BareKey(const ORXValue* name, uint8_t* out) {
  WriteLinearName(out, true, StringData(name), StringLength(name), nullptr, 0, 0);
}

// The key of ref extended by one empty subscript, so that with high set it
// sorts after ref and all its descendants. Returns false when ref already
// has the most subscripts (it then has no descendants).
bool ExtendKey(uint8_t* key, int64_t length) {
  const uint16_t count = NodeSubscriptCount(key);
  if (count >= kMaxSubscripts || length + 1 > kLinearizeBufferSize) return false;
  key[length] = 0;
  const uint16_t n = static_cast<uint16_t>(count + 1);
  std::memcpy(key + kSubscriptCount, &n, 2);
  return true;
}

bool InScopeTree(SharedDynMem* heap, const ORXValue* name, uint64_t root) {
  return root != kNullOffset && NameTreeFindName(heap, name, root) != nullptr;
}

// Registers a bare name in a level's declared names when absent.
void Declare(SharedDynMem* heap, JobFrame& frame, const ORXValue* name) {
  if (InScopeTree(heap, name, frame.declaredNames)) return;
  uint8_t* node = BuildLinearNameNode(heap, true, StringData(name), StringLength(name), nullptr, 0, 0);
  if (node == nullptr) throw RaiseZError(ZErrorCode::Store, place::DeclareNameNoStore);
  NameTreeInsert(heap, node, &frame.declaredNames);
}

// A reference like ref with another name, pushed.
const ORXValue* Rename(const ORXValue* ref, const ORXValue* name) {
  ORXValue* out = PushEmptyReference();
  std::memcpy(ValueBytes(out), ValueBytes(ref), kReferenceImageSize);
  const int32_t kind = 1;
  std::memcpy(ValueBytes(out) + reference::kKind, &kind, 4);
  std::memcpy(ValueBytes(out) + reference::kName, &name, sizeof name);
  return out;
}

// A pushed reference to an unsubscripted local.
const ORXValue* BareRef(const ORXValue* name) {
  ORXValue* out = PushEmptyReference();
  const int32_t kind = 1;
  std::memcpy(ValueBytes(out) + reference::kKind, &kind, 4);
  std::memcpy(ValueBytes(out) + reference::kName, &name, sizeof name);
  return out;
}

// ---- Search hints.
// Programs mostly touch nodes in order: $ORDER and $QUERY walks, loops over
// rising subscripts, a SET of the next key. The node met last for a name is
// then next to the one wanted now, and a step along the tree's links replaces
// a search from the root. A few hints remember such nodes, each for one tree
// (its root link) and one name. A hint is trusted only while its heap has
// freed nothing since it was noted: every free raises the heap's epoch, and
// epochs never repeat, so the node is still alive and still in its tree. A
// miss costs a compare or two and falls back to the search.
struct SearchHint {
  const SharedDynMem* heap = nullptr;
  const uint64_t* root = nullptr;
  uint64_t epoch = 0;
  uint8_t* node = nullptr;
};
constexpr int kHintCount = 4;
SearchHint gHints[kHintCount];
uint32_t gHintVictim = 0;

// The live hint for the name of key in the tree, or null. A hint is live
// when it was noted for this tree of this heap, at the heap's current epoch,
// and the tree is not empty. Every read of a local asks, so what is the same
// for all hints (the tree, the epoch, the name wanted) is read once.
SearchHint* HintFor(SharedDynMem* heap, const uint64_t* root, const uint8_t* key) {
  if (root == nullptr || *root == kNullOffset) return nullptr;
  const uint64_t epoch = heap->freeEpoch;
  const ORXValue* name = NodeName(key);
  if (!IsString(name)) return nullptr;
  const uint16_t head = Head(name);
  for (SearchHint& h : gHints) {
    if (h.root != root || h.node == nullptr || h.heap != heap || h.epoch != epoch) continue;
    const ORXValue* held = NodeName(h.node);
    if (Head(held) == head && SameBytes(StringData(held), StringData(name), head)) return &h;
  }
  return nullptr;
}

// Notes node in `slot`, the live hint for node's name when there is one
// (HintFor's answer for it), else in the next victim.
void NoteHintIn(SearchHint* slot, SharedDynMem* heap, const uint64_t* root, uint8_t* node) {
  if (slot == nullptr) {
    slot = &gHints[gHintVictim];
    gHintVictim = (gHintVictim + 1) % kHintCount;
  }
  *slot = SearchHint{heap, root, heap->freeEpoch, node};
}

void NoteHint(SharedDynMem* heap, const uint64_t* root, uint8_t* node) {
  if (root == nullptr || node == nullptr) return;
  NoteHintIn(HintFor(heap, root, node), heap, root, node);
}

// Where a key absent from the tree goes when it lies between two in-order
// neighbours lo and hi (either null at an end of the tree).
NameTreeSlot SlotBetween(SharedDynMem* heap, uint8_t* lo, uint8_t* hi) {
  NameTreeSlot slot;
  if (lo != nullptr && NodeLink(lo, kGreater) == kNullOffset) {
    slot.parent = StorageOffsetOf(heap, lo);
    slot.lesserSide = false;
  } else {
    // hi is the leftmost node of lo's greater subtree (or of the tree).
    slot.parent = StorageOffsetOf(heap, hi);
    slot.lesserSide = true;
  }
  return slot;
}

// The node of key in the tree under root, or null and (when slot is given)
// where key would be linked. rootLink, when given, is the tree's root link
// (a frame's), which lets the search use and note a hint.
uint8_t* FindKey(SharedDynMem* heap, const uint8_t* key, uint64_t root, const uint64_t* rootLink,
                 NameTreeSlot* slot) {
  NameTreeSlot scratch;
  if (slot == nullptr) slot = &scratch;
  if (root == kNullOffset) {
    *slot = NameTreeSlot{};
    return nullptr;
  }
  SearchHint* h = HintFor(heap, rootLink, key);
  if (h != nullptr) {
    uint8_t* near = h->node;
    const int32_t c = LinearNameCompare(near, key, false);
    if (c == 0) return near;
    uint8_t* other = c < 0 ? NameTreeSuccessor(heap, near) : NameTreePredecessor(heap, near);
    const int32_t c2 = other == nullptr ? -c : LinearNameCompare(other, key, false);
    if (c2 == 0) {
      h->node = other;
      return other;
    }
    if ((c < 0) != (c2 < 0)) {
      // The key falls between two neighbours: it is not in the tree.
      *slot = c < 0 ? SlotBetween(heap, near, other) : SlotBetween(heap, other, near);
      return nullptr;
    }
  }
  uint8_t* node = NameTreeSearch(heap, key, root, slot);
  // A node found has key's name, and the search changed no hint: h is still
  // what HintFor answers for it.
  if (rootLink != nullptr && node != nullptr) NoteHintIn(h, heap, rootLink, node);
  return node;
}

uint8_t* FindNodeIn(SharedDynMem* heap, const ORXValue* ref, uint64_t root, const uint64_t* rootLink = nullptr,
                    NameTreeSlot* slot = nullptr, uint8_t* keyOut = nullptr) {
  if (root == kNullOffset && keyOut == nullptr) {
    if (slot != nullptr) *slot = NameTreeSlot{};
    return nullptr;
  }
  uint8_t buffer[kLinearizeBufferSize];
  uint8_t* key = keyOut != nullptr ? keyOut : buffer;
  Linearize(ref, key, 0);  // raises NAME for a bad name
  return FindKey(heap, key, root, rootLink, slot);
}

const ORXValue* NodeValue(SharedDynMem* heap, const uint8_t* node) {
  const uint64_t link = NodeValueLink(node);
  return link == kNullOffset ? nullptr : AsValue(At(heap, link));
}

void FreeNode(SharedDynMem* heap, uint8_t* node, uint64_t* root) {
  InvalidateLocalBindings();
  NameTreeRemove(heap, node, root);
  const uint64_t value = NodeValueLink(node);
  if (value != kNullOffset) StorageFree(heap, At(heap, value));
  StorageFree(heap, node);
}

enum class PutResult { kStored, kFailedKeptOld, kFailedGaveUp, kFailedNone };

// Stores the image into the node's value block by the reuse rule: the old
// block is written over when it has the same head, or when its capacity is
// at least the new size and at most kReuseSlack above it; otherwise a new
// block is taken (before the old one is given up, when the heap allows).
PutResult PutValue(SharedDynMem* heap, uint8_t* node, const ORXValue* value) {
  const uint64_t size = static_cast<uint64_t>(ValueSize(value));
  const uint64_t old = NodeValueLink(node);
  if (old != kNullOffset) {
    uint8_t* block = At(heap, old);
    const uint64_t capacity = StorageBlockCapacity(block);
    if (Head(AsValue(block)) == Head(value) ||
        (capacity >= size && capacity <= size + kReuseSlack)) {
      std::memmove(block, ValueBytes(value), size);
      return PutResult::kStored;
    }
  }
  uint8_t* fresh = StorageAlloc(heap, size);
  if (fresh == nullptr && old != kNullOffset) {
    // Only the old block's room is left: give it up and try again.
    StorageFree(heap, At(heap, old));
    SetNodeValueLink(node, kNullOffset);
    fresh = StorageAlloc(heap, size);
    if (fresh == nullptr) return PutResult::kFailedGaveUp;
    std::memcpy(fresh, ValueBytes(value), size);
    SetNodeValueLink(node, StorageOffsetOf(heap, fresh));
    return PutResult::kStored;
  }
  if (fresh == nullptr) return PutResult::kFailedNone;
  std::memcpy(fresh, ValueBytes(value), size);
  if (old != kNullOffset) StorageFree(heap, At(heap, old));
  SetNodeValueLink(node, StorageOffsetOf(heap, fresh));
  return PutResult::kStored;
}

// Puts the value into a node of the tree under root; a node the failure
// left without a value goes (a node without a value does not exist).
void PutIntoNode(SharedDynMem* heap, uint8_t* node, uint64_t* root, const ORXValue* value) {
  const PutResult r = PutValue(heap, node, value);
  if (r == PutResult::kStored) return;
  if (r == PutResult::kFailedGaveUp) FreeNode(heap, node, root);
  throw RaiseZError(ZErrorCode::Store, r == PutResult::kFailedGaveUp ? place::StoreLocalValueNoStoreAfterFree
                                                                     : place::StoreLocalValueNoStore);
}

// StoreLocalNode without the subscript checks.
void StoreNode(SharedDynMem* heap, const ORXValue* ref, uint64_t* root, const ORXValue* value) {
  RaisePerfCounter(kPerfLocalsWrite);
  uint8_t key[kLinearizeBufferSize];
  NameTreeSlot slot;
  uint8_t* node = FindNodeIn(heap, ref, *root, root, &slot, key);
  if (node != nullptr) {
    PutIntoNode(heap, node, root, value);
    return;
  }
  {
    const uint64_t length = LinearNameLength(key);
    node = StorageAlloc(heap, length);
    if (node != nullptr) {
      std::memcpy(node, key, length);
      SetNodeValueLink(node, kNullOffset);
    }
    if (node == nullptr) {
      throw RaiseZError(ZErrorCode::Store, ReferenceSubscriptCount(ref) != 0
                                               ? place::StoreLocalSubscriptedNodeNoStore
                                               : place::StoreLocalNameNodeNoStore);
    }
  }
  const PutResult r = PutValue(heap, node, value);
  if (r == PutResult::kStored) {
    // The slot stays right: putting the value allocated but freed nothing.
    NameTreeInsertAt(heap, node, root, slot);
    NoteHint(heap, root, node);
    return;
  }
  StorageFree(heap, node);  // never linked
  throw RaiseZError(ZErrorCode::Store, place::StoreLocalValueNoStore);
}

int32_t DirectionOf(const ORXValue* direction, ErrorPlace where) {
  if (direction == nullptr) return 1;
  const int32_t d = ValueToInt32(direction);
  if (d != 1 && d != -1) throw RaiseZError(ZErrorCode::Function, where);
  return d;
}

// $DATA of the reference in the tree under root.
int32_t DataIn(SharedDynMem* heap, const ORXValue* ref, uint64_t root, const uint8_t** exact) {
  uint8_t key[kLinearizeBufferSize];
  Linearize(ref, key, 0);
  // One descent: the node itself, or where it would hang; the node that
  // follows in key order is the first descendant when there is one.
  NameTreeSlot slot;
  uint8_t* node = root == kNullOffset ? nullptr : NameTreeSearch(heap, key, root, &slot);
  *exact = node;
  const uint8_t* next;
  if (node != nullptr) {
    next = NameTreeSuccessor(heap, node);
  } else if (root == kNullOffset || slot.parent == kNullOffset) {
    next = nullptr;
  } else {
    uint8_t* parent = At(heap, slot.parent);
    next = slot.lesserSide ? parent : NameTreeSuccessor(heap, parent);
  }
  int32_t data = node != nullptr ? 1 : 0;
  if (next != nullptr && IsAncestor(key, next)) data += 10;
  return data;
}

// Removes every descendant of key under root, polling for a break as it goes.
void KillDescendants(SharedDynMem* heap, const uint8_t* key, uint64_t* root) {
  uint32_t walked = 0;
  for (;;) {
    uint8_t* next = NextNode(heap, key, *root, false);
    if (next == nullptr || !IsAncestor(key, next)) return;
    FreeNode(heap, next, root);
    RaisePerfCounter(kPerfLocalsKill);
    if (++walked % kKillBreakEvery == 0) CheckBreak();
  }
}

// The nearest name beyond `name` in one tree: forward the first node of a
// greater name, backward the last node of a smaller one.
const ORXValue* NearestNameIn(SharedDynMem* heap, const ORXValue* name, int32_t direction, uint64_t root) {
  if (root == kNullOffset) return nullptr;
  uint8_t key[kLinearizeBufferSize];
  BareKey(name, key);
  const uint8_t* node;
  if (direction > 0) {
    ExtendKey(key, static_cast<int64_t>(LinearNameLengthFor(true, StringLength(name), 0)));
    node = NextNode(heap, key, root, true);
  } else if (StringLength(name) == 0) {
    node = LastNode(heap, root);
  } else {
    node = NameTreePrev(heap, key, root, false);
  }
  return node == nullptr ? nullptr : NodeName(node);
}

// Nearer of two candidates in the direction.
const ORXValue* Nearer(const ORXValue* a, const ORXValue* b, int32_t direction) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  int32_t c = CollateCompareTyped(a, b);
  if (c == 0 && !SameName(a, b)) {
    // Names a weight map cannot tell apart: their bytes decide, as in the trees.
    const uint16_t n = StringLength(a) < StringLength(b) ? StringLength(a) : StringLength(b);
    c = std::memcmp(StringData(a), StringData(b), n);
    if (c == 0) c = StringLength(a) < StringLength(b) ? -1 : 1;
  }
  return (direction > 0 ? c <= 0 : c >= 0) ? a : b;
}

template <class Pick>
const ORXValue* NearestOverLevels(const ORXValue* name, int32_t direction, Pick pick) {
  const Local l = Job();
  const ORXValue* best = nullptr;
  for (int64_t level = l.job->frameLevel; level >= 0; --level) {
    const JobFrame& frame = l.job->frames[level];
    best = Nearer(best, NearestNameIn(l.heap, name, direction, pick(frame)), direction);
    // Names of lower levels are hidden above a NEW of all names.
    if (frame.newAll != 0 && best != nullptr) break;
  }
  return best;
}

}  // namespace

namespace {

// The scope walk from level `at` down (model in orx_local.h): the variable
// tree the name lives in; *name becomes the name it has there (an alias's
// target, in the heap), *aliased tells whether an alias was followed,
// *decided is the first level whose scope decided (0 when none did) and
// *claimed whether a level claimed the name by its new-all flag or kept
// names (only then does a write's walk differ from a read's).
uint64_t* WalkScopes(const Local& l, const ORXValue** name, bool* aliased, int64_t* decided, bool* claimed,
                     int64_t at, bool create) {
  *aliased = false;
  *claimed = false;
  *decided = -1;
  if (at >= static_cast<int64_t>(l.job->frameCount)) at = static_cast<int64_t>(l.job->frameCount) - 1;
  // Alias records point only to lower levels; the bound guards a damaged chain.
  uint32_t hops = 0;
  while (at >= 0) {
    JobFrame& frame = l.job->frames[at];
    if (frame.newAll != 0) {
      if (*decided < 0) *decided = at;
      *claimed = true;
      if (create) Declare(l.heap, frame, *name);
      return &frame.variables;
    }
    if (InScopeTree(l.heap, *name, frame.declaredNames)) {
      if (*decided < 0) *decided = at;
      return &frame.variables;
    }
    if (frame.keptNames != kNullOffset && !InScopeTree(l.heap, *name, frame.keptNames)) {
      if (*decided < 0) *decided = at;
      *claimed = true;
      if (create) Declare(l.heap, frame, *name);
      return &frame.variables;
    }
    const uint8_t* alias = frame.aliases == kNullOffset ? nullptr
                                                         : NameTreeFindName(l.heap, *name, frame.aliases);
    if (alias != nullptr && NodeValueLink(alias) != kNullOffset && hops++ <= l.job->frameCount) {
      const uint8_t* record = At(l.heap, NodeValueLink(alias));
      uint32_t target;
      std::memcpy(&target, record, 4);
      *name = AsValue(record + 4);
      *aliased = true;
      if (*decided < 0) *decided = at;
      at = target < at ? static_cast<int64_t>(target) : at - 1;
      continue;
    }
    --at;
  }
  if (*decided < 0) *decided = 0;
  return &l.job->frames[0].variables;
}

// ---- Bindings.
// The same few names are read and set over and over, while where a name
// lives changes only at a NEW, a parameter, a level left or a KILL. A table
// keyed by the name's bytes remembers, for the current level, the variable
// tree the name lives in, the name it has there (an alias's target) and,
// once met, its bare node. An entry holds while
// - the epoch is the one it was made in (raised by NEW of all or all but
//   some names, a KILL, anything that frees a node);
// - the level whose scope decided the walk still lives: the entry keeps its
//   number and serial, and a level left takes its bindings with it;
// - no NEW of the name or parameter of that name came since: those forget
//   the name's own entry (ForgetLocalBinding). A NEW at the current level
//   changes no other name's walk: an alias sends its walk on below the
//   level that bound it.
// Entering a level changes nothing: the new level has no scope of its own
// until a NEW or a parameter gives it one.
struct Binding {
  uint64_t epoch = 0;
  uint64_t serial = 0;               // of the deciding level's frame
  uint32_t level = 0;                // the level whose scope decided
  uint64_t* root = nullptr;          // the variable tree the name lives in
  const ORXValue* target = nullptr;  // the aliased name (in an alias record), or null
  uint8_t* node = nullptr;           // the bare node once met; null: not looked for
  bool written = false;              // good for a write: no level claims it, or it declared it
  uint8_t length = 0;
  uint8_t name[kMaxNameLength] = {};
};
constexpr uint32_t kBindingSlots = 256;
Binding gBindings[kBindingSlots];

bool CanBind(const ORXValue* name) {
  return name != nullptr && IsString(name) && StringLength(name) <= kMaxNameLength;
}

Binding& SlotOf(const uint8_t* bytes, uint32_t length) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return gBindings[(hash ^ (hash >> 15)) % kBindingSlots];
}

bool Holds(const JobRecord* job, const Binding& b, const uint8_t* bytes, uint32_t length) {
  return b.epoch == gLocalBindingEpoch && b.level <= job->frameLevel &&
         job->frames[b.level].serial == b.serial && b.length == length && SameBytes(b.name, bytes, length);
}

// The binding of a name (CanBind) as seen from the current level; with
// create, resolved as a write resolves it. Raises what the walk raises.
Binding* Bind(const Local& l, const ORXValue* name, bool create) {
  const uint8_t* bytes = StringData(name);
  const uint32_t length = StringLength(name);
  Binding& b = SlotOf(bytes, length);
  const bool held = Holds(l.job, b, bytes, length);
  if (held && (b.written || !create)) return &b;
  const ORXValue* target = name;
  bool aliased;
  int64_t decided;
  bool claimed;
  uint64_t* root = WalkScopes(l, &target, &aliased, &decided, &claimed, l.job->frameLevel, create);
  b.node = held && b.root == root ? b.node : nullptr;
  b.epoch = gLocalBindingEpoch;
  b.level = static_cast<uint32_t>(decided);
  b.serial = l.job->frames[decided].serial;
  b.root = root;
  b.target = aliased ? target : nullptr;
  b.written = create || !claimed;
  b.length = static_cast<uint8_t>(length);
  std::memcpy(b.name, bytes, length);
  return &b;
}

// The bare node of a bound name, or null when it has none.
uint8_t* BoundNode(const Local& l, Binding* b, const ORXValue* name) {
  if (b->node != nullptr) return b->node;
  if (*b->root == kNullOffset) return nullptr;
  uint8_t key[kName + 2 + kMaxNameLength];
  BareKey(b->target != nullptr ? b->target : name, key);
  b->node = FindKey(l.heap, key, *b->root, b->root, nullptr);
  return b->node;
}

}  // namespace

void ForgetLocalBinding(const ORXValue* name) {
  if (!CanBind(name)) return;
  Binding& b = SlotOf(StringData(name), StringLength(name));
  if (b.length == StringLength(name) && SameBytes(b.name, StringData(name), b.length)) b.epoch = 0;
}

uint64_t* ResolveLocalScope(const ORXValue* ref, const ORXValue** rewritten, int32_t level, bool create) {
  const Local l = Job();
  const ORXValue* name = RefName(ref);
  if (rewritten != nullptr) *rewritten = ref;
  if (name == nullptr || !IsString(name)) {
    uint8_t key[kLinearizeBufferSize];
    Linearize(ref, key, 0);  // raises NAME
  }
  if ((level < 0 || static_cast<uint32_t>(level) == l.job->frameLevel) && CanBind(name)) {
    const Binding* b = Bind(l, name, create);
    if (b->target != nullptr && rewritten != nullptr) *rewritten = Rename(ref, b->target);
    return b->root;
  }
  bool aliased;
  int64_t decided;
  bool claimed;
  uint64_t* root =
      WalkScopes(l, &name, &aliased, &decided, &claimed, level < 0 ? l.job->frameLevel : level, create);
  if (aliased && rewritten != nullptr) *rewritten = Rename(ref, name);
  return root;
}

const ORXValue* LocalValueInTree(const ORXValue* ref, uint64_t root) {
  const Local l = Job();
  RaisePerfCounter(kPerfLocalsRead);
  const uint8_t* node = FindNodeIn(l.heap, ref, root);
  if (node == nullptr) return nullptr;
  const ORXValue* value = NodeValue(l.heap, node);
  if (value == nullptr) throw RaiseMError(6, ZErrorCode::Undefined, place::LocalNodeWithoutValue, ref);
  return PushValueCopy(value);
}

// The node a read of ref reaches at the current level, or null; *use is the
// reference as the scopes name it (an alias pushes a renamed copy).
static const uint8_t* FindReadNode(SharedDynMem* heap, const ORXValue* ref, const ORXValue** use) {
  const uint64_t* root = ResolveLocalScope(ref, use, -1, false);
  RaisePerfCounter(kPerfLocalsRead);
  return FindNodeIn(heap, *use, *root, root);
}

const ORXValue* LocalValue(const ORXValue* ref) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  const uint8_t* node = FindReadNode(l.heap, ref, &use);
  if (node == nullptr) throw RaiseMError(6, ZErrorCode::Undefined, place::LocalUndefined, ref);
  const ORXValue* value = NodeValue(l.heap, node);
  if (value == nullptr) throw RaiseMError(6, ZErrorCode::Undefined, place::LocalNodeWithoutValue, use);
  return scope.Keep(value);
}

const ORXValue* LocalValueByName(const ORXValue* name) {
  // The bare reference lives in this frame, not on the string stack, so that
  // the value LocalValue pushes is already the only thing left above the
  // caller's top (an error formats it before this frame ends).
  alignas(8) uint8_t ref[kReferenceImageSize];
  WriteReferenceHeader(ref, kHeadReference, reference::kLocal, nullptr, name);
  const ORXValue* bare = AsValue(ref);
  // A name Linearize would refuse takes the general path, which raises
  // where it would.
  if (name == nullptr || !IsString(name) || StringLength(name) > kMaxNameLength) return LocalValue(bare);
  // LocalValue without what a bare name never needs: the subscript checks
  // and the general key builder (a bare key is the name alone).
  const Local l = Job();
  {
    Binding* b = Bind(l, name, false);
    const uint8_t* node = BoundNode(l, b, name);
    const ORXValue* value = node == nullptr ? nullptr : NodeValue(l.heap, node);
    if (value != nullptr) {
      RaisePerfCounter(kPerfLocalsRead);
      return PushValueCopy(value);
    }
    // No value: the path below raises with the detail it gives.
  }
  StackScope scope;
  const ORXValue* use;
  const uint64_t* root = ResolveLocalScope(bare, &use, -1, false);
  RaisePerfCounter(kPerfLocalsRead);
  const uint8_t* node = nullptr;
  if (use != bare) {
    node = FindNodeIn(l.heap, use, *root, root);  // an alias's target
  } else if (*root != kNullOffset) {
    uint8_t key[kName + 2 + kMaxNameLength];
    BareKey(name, key);
    node = FindKey(l.heap, key, *root, root, nullptr);
  }
  if (node == nullptr) throw RaiseMError(6, ZErrorCode::Undefined, place::LocalUndefined, bare);
  const ORXValue* value = NodeValue(l.heap, node);
  if (value == nullptr) throw RaiseMError(6, ZErrorCode::Undefined, place::LocalNodeWithoutValue, use);
  return scope.Keep(value);
}

const ORXValue* LocalGetOrEmpty(const ORXValue* ref, bool nullWanted) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  const uint8_t* node = FindReadNode(l.heap, ref, &use);
  const ORXValue* value = node == nullptr ? nullptr : NodeValue(l.heap, node);
  if (value == nullptr) return nullWanted ? scope.Keep(nullptr) : scope.Keep(EmptyValue());
  return scope.Keep(value);
}

const ORXValue* LocalData(const ORXValue* ref, int32_t level, const ORXValue** value) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  const uint64_t root = *ResolveLocalScope(ref, &use, level, false);
  const uint8_t* exact;
  const int32_t data = DataIn(l.heap, use, root, &exact);
  scope.Drop();
  if (value != nullptr) *value = exact == nullptr ? nullptr : scope.Keep(NodeValue(l.heap, exact));
  return scope.KeepPushed(PushInt32(data));
}

int32_t LocalNameData(const ORXValue* name, int32_t level) {
  StackScope scope;
  RaisePerfCounter(kPerfLocalsRead);
  return Int32Of(LocalData(BareRef(name), level, nullptr));
}

void StoreLocalNode(const ORXValue* ref, uint64_t* root, const ORXValue* value) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StoreNode(l.heap, ref, root, value);
}

void LocalSet(const ORXValue* ref, const ORXValue* value) {
  const Local l = Job();
  const ORXValue* name = RefName(ref);
  if (ReferenceSubscriptCount(ref) == 0 && CanBind(name)) {
    // A bare name: its binding and, once met, its node are known.
    Binding* b = Bind(l, name, true);
    if (uint8_t* node = BoundNode(l, b, name)) {
      RaisePerfCounter(kPerfLocalsWrite);
      PutIntoNode(l.heap, node, b->root, value);
      return;
    }
  }
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  uint64_t* root = ResolveLocalScope(ref, &use, -1, true);
  StoreNode(l.heap, use, root, value);
}

void LocalSetBit(const ORXValue* ref, const ORXValue* position, const ORXValue* bit) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  const uint8_t* node = FindReadNode(l.heap, ref, &use);
  const ORXValue* current = node == nullptr ? nullptr : NodeValue(l.heap, node);
  // Built before anything is stored: a failure leaves the variable as it was.
  const ORXValue* bits = FuncBitSet(current, ValueToInt32(position), bit, nullptr);
  uint64_t* root = ResolveLocalScope(ref, &use, -1, true);
  StoreNode(l.heap, use, root, bits);
}

ORXValue* LocalFindNode(const ORXValue* ref, uint64_t root, uint8_t** node) {
  const Local l = Job();
  RaisePerfCounter(kPerfLocalsRead);
  uint8_t* found = FindNodeIn(l.heap, ref, root);
  if (node != nullptr) *node = found;
  if (found == nullptr || NodeValueLink(found) == kNullOffset) return nullptr;
  return AsValue(At(l.heap, NodeValueLink(found)));
}

ORXValue* LocalFindInScope(const ORXValue* ref, uint8_t** node) {
  const Local l = Job();
  const ORXValue* name = RefName(ref);
  if (ReferenceSubscriptCount(ref) == 0 && CanBind(name)) {
    Binding* b = Bind(l, name, false);
    RaisePerfCounter(kPerfLocalsRead);
    uint8_t* found = BoundNode(l, b, name);
    if (node != nullptr) *node = found;
    if (found == nullptr || NodeValueLink(found) == kNullOffset) return nullptr;
    return AsValue(At(l.heap, NodeValueLink(found)));
  }
  StackScope scope;
  const ORXValue* use;
  const uint64_t* root = ResolveLocalScope(ref, &use, -1, false);
  RaisePerfCounter(kPerfLocalsRead);
  // The root link lets the search start at the node met last for the name.
  uint8_t* found = FindNodeIn(l.heap, use, *root, root);
  if (node != nullptr) *node = found;
  if (found == nullptr || NodeValueLink(found) == kNullOffset) return nullptr;
  return AsValue(At(l.heap, NodeValueLink(found)));
}

void StoreIntoNode(uint8_t* node, const ORXValue* value) {
  const Local l = Job();
  RaisePerfCounter(kPerfLocalsWrite);
  const PutResult r = PutValue(l.heap, node, value);
  if (r == PutResult::kStored) return;
  throw RaiseZError(ZErrorCode::Store, r == PutResult::kFailedGaveUp ? place::StoreIntoNodeNoStoreAfterFree
                                                                     : place::StoreIntoNodeNoStore);
}

const ORXValue* LocalIncrement(const ORXValue* ref, const ORXValue* increment) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  uint64_t* root = ResolveLocalScope(ref, &use, -1, false);
  uint8_t* node = FindNodeIn(l.heap, use, *root, root);
  const ORXValue* current = node == nullptr ? nullptr : NodeValue(l.heap, node);
  const ORXValue* by = OneValue();
  if (increment != nullptr) ToNumberValue(increment, &by, kInterpret);
  const ORXValue* base = ZeroValue();
  if (current != nullptr) ToNumberValue(current, &base, kInterpret);
  const ORXValue* sum = OpAdd(base, by);
  if (node != nullptr) {
    StoreIntoNode(node, sum);
  } else {
    // A variable made here belongs to the level that NEWed all names (or
    // all but some), as one made by SET does.
    root = ResolveLocalScope(ref, &use, -1, true);
    StoreNode(l.heap, use, root, sum);
    node = FindNodeIn(l.heap, use, *root, root);
  }
  return scope.Keep(NodeValue(l.heap, node));
}

// The tree a kill of ref works in, with ref's key built into key (the
// caller holds a StackScope for the renamed reference an alias pushes).
static uint64_t* KillScope(const Local& l, const ORXValue* ref, uint8_t* key) {
  CheckSubscripts(l.job, ref);
  const ORXValue* use;
  uint64_t* root = ResolveLocalScope(ref, &use, -1, false);
  Linearize(use, key, 0);
  return root;
}

void LocalKill(const ORXValue* ref) {
  const Local l = Job();
  RaisePerfCounter(kPerfLocalsKill);
  StackScope scope;
  uint8_t key[kLinearizeBufferSize];
  uint64_t* root = KillScope(l, ref, key);
  if (uint8_t* exact = NameTreeFind(l.heap, key, *root)) FreeNode(l.heap, exact, root);
  KillDescendants(l.heap, key, root);
}

void LocalKillValue(const ORXValue* ref) {
  const Local l = Job();
  CheckSubscripts(l.job, ref);
  StackScope scope;
  const ORXValue* use;
  uint64_t* root = ResolveLocalScope(ref, &use, -1, false);
  uint8_t* exact = FindNodeIn(l.heap, use, *root);
  if (exact == nullptr) return;
  FreeNode(l.heap, exact, root);
  RaisePerfCounter(kPerfLocalsKill);
}

void LocalKillSubscripts(const ORXValue* ref) {
  const Local l = Job();
  StackScope scope;
  uint8_t key[kLinearizeBufferSize];
  uint64_t* root = KillScope(l, ref, key);
  KillDescendants(l.heap, key, root);
}

const ORXValue* LocalOrder(const ORXValue* ref, const ORXValue* direction) {
  const Local l = Job();
  RaisePerfCounter(kPerfLocalsRead);
  CheckSubscripts(l.job, ref, true);
  const int32_t d = DirectionOf(direction, place::LocalOrderBadDirection);
  StackScope scope;
  const int32_t count = ReferenceSubscriptCount(ref);
  if (count == 0) {
    // The walk over names.
    const ORXValue* from = RefName(ref);
    if (from == nullptr || !IsString(from)) {
      uint8_t key[kLinearizeBufferSize];
      Linearize(ref, key, 0);  // raises NAME
    }
    for (;;) {
      const ORXValue* candidate =
          Nearer(NextAliasName(from, d), NextVariableName(from, d), d);
      if (candidate == nullptr) return scope.Keep(EmptyValue());
      if (IsNameVisible(candidate) != 0) return scope.KeepPushed(PushValueCopy(candidate));
      from = candidate;
    }
  }
  const ORXValue* use;
  const uint64_t* rootLink = ResolveLocalScope(ref, &use, -1, false);
  const uint64_t root = *rootLink;
  uint8_t key[kLinearizeBufferSize];
  const int64_t length = Linearize(use, key, 0);
  uint8_t* node = nullptr;
  // A walk asks next for the node it was given last: step from there.
  SearchHint* hint = HintFor(l.heap, rootLink, key);
  bool stepped = false;
  if (hint != nullptr && !LastSubscriptIsEmpty(use) && LinearNameCompare(hint->node, key, false) == 0) {
    if (d > 0) {
      // The next node ends the step unless it lies under the key.
      node = NameTreeSuccessor(l.heap, hint->node);
      stepped = node == nullptr || IsAncestor(key, node) == 0;
    } else {
      node = NameTreePredecessor(l.heap, hint->node);
      stepped = true;
    }
  }
  if (!stepped && d > 0) {
    const bool extended = ExtendKey(key, length);
    node = NextNode(l.heap, key, root, extended);
    if (extended) {
      const uint16_t n = static_cast<uint16_t>(count);
      std::memcpy(key + kSubscriptCount, &n, 2);
    }
  } else if (!stepped) {
    node = NameTreePrev(l.heap, key, root, LastSubscriptIsEmpty(use));
  }
  // The node must be of the same name, with the ref's leading subscripts and
  // at least its count; the parent node or the ref's own subtree end it.
  if (node == nullptr || !SameName(NodeName(node), NodeName(key)) || NodeSubscriptCount(node) < count)
    return scope.Keep(EmptyValue());
  const uint8_t* p = NodeSubscripts(node);
  const uint8_t* k = NodeSubscripts(key);
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (p[0] != k[0] || !SameBytes(p + 1, k + 1, p[0])) return scope.Keep(EmptyValue());
    p += 1u + p[0];
    k += 1u + k[0];
  }
  if (p[0] == k[0] && SameBytes(p + 1, k + 1, p[0])) return scope.Keep(EmptyValue());
  if (hint != nullptr) {
    hint->node = node;
  } else {
    NoteHint(l.heap, rootLink, node);
  }
  scope.Drop();
  return scope.KeepPushed(DecodeSubscript(p));
}

const ORXValue* LocalQuery(const ORXValue* ref, const ORXValue* direction) {
  const Local l = Job();
  RaisePerfCounter(kPerfLocalsRead);
  CheckSubscripts(l.job, ref, true);
  const int32_t d = DirectionOf(direction, place::LocalQueryBadDirection);
  StackScope scope;
  const ORXValue* use;
  const uint64_t* rootLink = ResolveLocalScope(ref, &use, -1, false);
  const uint64_t root = *rootLink;
  uint8_t key[kLinearizeBufferSize];
  Linearize(use, key, 0);
  uint8_t* node;
  const SearchHint* hint = HintFor(l.heap, rootLink, key);
  if (hint != nullptr && !LastSubscriptIsEmpty(use) && LinearNameCompare(hint->node, key, false) == 0) {
    // A walk asks next for the node it was given last.
    node = d > 0 ? NameTreeSuccessor(l.heap, hint->node) : NameTreePredecessor(l.heap, hint->node);
  } else {
    node = d > 0 ? NextNode(l.heap, key, root, false)
                 : NameTreePrev(l.heap, key, root, LastSubscriptIsEmpty(use));
  }
  if (node == nullptr || !SameName(NodeName(node), NodeName(key))) return scope.Keep(EmptyValue());
  NoteHint(l.heap, rootLink, node);
  const ORXValue* ownName = use != ref ? RefName(ref) : nullptr;
  scope.Drop();
  return scope.KeepPushed(FormatLinearName(node, ownName));
}

int32_t IsNameVisible(const ORXValue* name) {
  const Local l = Job();
  for (int64_t level = l.job->frameLevel; level >= 0; --level) {
    const JobFrame& frame = l.job->frames[level];
    if (InScopeTree(l.heap, name, frame.declaredNames)) return 1;
    if (frame.keptNames != kNullOffset) return InScopeTree(l.heap, name, frame.keptNames) ? 1 : 0;
    if (InScopeTree(l.heap, name, frame.aliases)) return 1;
    if (frame.newAll != 0) return 0;
  }
  return 1;
}

const ORXValue* NextAliasName(const ORXValue* name, int32_t direction) {
  return NearestOverLevels(name, direction, [](const JobFrame& f) { return f.aliases; });
}

const ORXValue* NextVariableName(const ORXValue* name, int32_t direction) {
  return NearestOverLevels(name, direction, [](const JobFrame& f) { return f.variables; });
}

}  // namespace orx
