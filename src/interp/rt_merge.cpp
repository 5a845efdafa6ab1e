// rt_merge.cpp - MERGE (contract in rt_merge.h).
//
// The walk keeps one thing between two nodes: the $QUERY text of the last
// node copied, in a buffer that is reused. Each step parses that text,
// asks the source's layer for the next node ($QUERY forwards), stops when
// the answer lies outside the source's subtree, and SETs the value under
// the target: the target's own subscripts followed by the node's subscripts
// beyond the source's. Every step runs inside its own string-stack scope,
// so neither the string stack nor the heap grows with the size of the
// subtree.
//
// Overlap: a copy onto the node itself, a descendant or an ancestor would
// read what it writes (a global copied into its own subtree grows without
// end), so it is refused before anything is written. The test looks at the
// variables the references really reach: for globals the database their
// namespaces map to (one for all, so ^|"X"|A(1) overlaps ^A), for locals
// the variable after alias resolution (a formal bound by reference is its
// caller's variable).
#include "interp/rt_merge.h"

#include <cstring>
#include <string>

#include "core/rt_collate.h"
#include "db/db_gbl_access.h"
#include "db/db_rou_mgr.h"
#include "core/rt_dev_con.h"
#include "func/rt_func_ref.h"
#include "interp/orx_local.h"
#include "db/orx_naked.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx {

namespace {

namespace ga = global_access;

// The break flag is polled after this many copied nodes.
constexpr uint32_t kNodesPerBreakPoll = 256;

uint32_t KindOf(const ORXValue* ref) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(ref) + reference::kKind, sizeof kind);
  return kind;
}

bool IsVariableKind(uint32_t kind) { return kind == reference::kLocal || kind == reference::kGlobal; }

const ORXValue* NameOf(const ORXValue* ref) {
  const ORXValue* name;
  std::memcpy(&name, ValueBytes(ref) + reference::kName, sizeof name);
  return name;
}

// The subscripts present, never more than a reference can hold (the layers
// refuse a damaged count themselves).
int32_t UsableSubscriptCount(const ORXValue* ref) {
  const int32_t n = ReferenceSubscriptCount(ref);
  if (n < 0) return 0;
  return n > kMaxSubscripts ? kMaxSubscripts : n;
}

void SetSubscript(ORXValue* ref, int32_t i, const ORXValue* v) {
  std::memcpy(ValueBytes(ref) + reference::kSubscripts + 8 * i, &v, sizeof v);
}

// String subscripts that spell a canonic number become that number, as the
// dispatchers would make them, so that the naked indicator is set from the
// same subscripts a SET would set it from.
void CanonicaliseSubscripts(ORXValue* ref) {
  const int32_t n = UsableSubscriptCount(ref);
  for (int32_t i = 0; i < n; ++i) {
    const ORXValue* s = ReferenceSubscript(ref, i);
    if (s != nullptr) SetSubscript(ref, i, CanonicSubscriptValue(s));
  }
}

bool SameName(const ORXValue* a, const ORXValue* b) {
  if (a == nullptr || b == nullptr || !IsString(a) || !IsString(b)) return a == b;
  return StringLength(a) == StringLength(b) &&
         std::memcmp(StringData(a), StringData(b), StringLength(a)) == 0;
}

std::string TextOf(const ORXValue* text) {
  return std::string(reinterpret_cast<const char*>(StringData(text)), StringLength(text));
}

}  // namespace

void MapGlobalToDatabase(ORXValue* reference) {
  if (KindOf(reference) != reference::kGlobal) return;
  const ORXValue* nameSpace = ga::NamespaceOf(reference);
  if (nameSpace != nullptr && IsString(nameSpace) && StringLength(nameSpace) != 0) {
    ga::SetNamespaceOf(reference, ga::SystemNamespace());
  }
}

void ForEachDescendant(ORXValue* root, uint32_t pollEvery, const std::function<void(ORXValue* node)>& visit) {
  std::string last = TextOf(ReferenceToText(root));
  for (uint32_t steps = 0;; ++steps) {
    if (pollEvery != 0 && steps % pollEvery == 0) CheckBreak();
    StringStackGuard step;
    ORXValue* from = ParseNameText(MakeStringValue(last.data(), static_cast<uint32_t>(last.size())));
    const ORXValue* next = RefQuery(from, nullptr);
    if (next == nullptr || !IsString(next) || StringLength(next) == 0) return;
    ORXValue* node = ParseNameText(next);
    if (IsAncestorReference(root, node) == 0) return;
    visit(node);
    last.assign(reinterpret_cast<const char*>(StringData(next)), StringLength(next));
  }
}

int32_t RefsDiffer(ORXValue* a, ORXValue* b) {
  StringStackGuard stack;
  const uint32_t kind = KindOf(a);
  if (kind != KindOf(b)) return 1;
  const ORXValue* nameA = NameOf(a);
  const ORXValue* nameB = NameOf(b);
  if (kind == reference::kLocal) {
    // The variable each name reaches from the current level: an alias leads
    // to its target's name, and a name declared at another level is another
    // variable even under the same spelling.
    const ORXValue* useA = a;
    const ORXValue* useB = b;
    const uint64_t* rootA = ResolveLocalScope(a, &useA, -1, false);
    const uint64_t* rootB = ResolveLocalScope(b, &useB, -1, false);
    if (rootA != rootB) return 1;
    nameA = NameOf(useA);
    nameB = NameOf(useB);
  }
  // Globals: every namespace maps to the one database, so only names and
  // subscripts can tell two globals apart.
  if (!SameName(nameA, nameB)) return 1;
  const int32_t common = UsableSubscriptCount(a) < UsableSubscriptCount(b) ? UsableSubscriptCount(a)
                                                                           : UsableSubscriptCount(b);
  for (int32_t i = 0; i < common; ++i) {
    const ORXValue* x = ReferenceSubscript(a, i);
    const ORXValue* y = ReferenceSubscript(b, i);
    if (x == nullptr || y == nullptr) return 1;  // the layers refuse a missing subscript
    if (CollateCompare(x, y) != 0) return 1;
  }
  return 0;
}

void MergeCommand(ORXValue* target, ORXValue* source) {
  StringStackGuard stack;
  if (!IsVariableKind(KindOf(target))) throw RaiseZError(ZErrorCode::Command, place::MergeTargetNotVariable);
  if (!IsVariableKind(KindOf(source))) throw RaiseZError(ZErrorCode::Command, place::MergeSourceNotVariable);
  CanonicaliseSubscripts(target);
  CanonicaliseSubscripts(source);
  if (KindOf(target) == reference::kGlobal) {
    SetNakedAtLevel(target, 1);
  } else if (KindOf(source) == reference::kGlobal) {
    SetNakedAtLevel(source, 1);
  }
  // The copy's own global accesses leave the indicator where it now stands.
  NakedIndicatorHold naked;
  MapGlobalToDatabase(target);
  MapGlobalToDatabase(source);
  if (RefsDiffer(target, source) == 0) throw RaiseMError(19, ZErrorCode::Command, place::MergeOverlapping);

  const int32_t base = ReferenceSubscriptCount(target);
  const int32_t depth = ReferenceSubscriptCount(source);
  if (base < 0 || base > kMaxSubscripts || depth < 0 || depth > kMaxSubscripts) {
    throw RaiseZError(ZErrorCode::Subscript, place::MergeTargetTooManySubscripts);
  }
  // The global layer leaves its own namespace in a reference it looked up;
  // the walk starts from the source as written, so that the node texts (and
  // error details) name the namespace only when the source did.
  ORXValue* root = PushValueCopy(source);
  if (const ORXValue* value = RefGet(source, nullptr, 1)) RefSet(PushValueCopy(target), value);

  uint32_t copied = 0;
  ForEachDescendant(root, 0, [&](ORXValue* node) {
    const int32_t count = ReferenceSubscriptCount(node);
    const int32_t total = base + (count - depth);
    // A reference holds 63 subscripts; a deeper target cannot be named.
    if (total > kMaxSubscripts) {
      throw RaiseZError(ZErrorCode::Subscript, place::MergeTargetTooManySubscripts, node);
    }
    const ORXValue* value = RefGet(node, nullptr, 1);
    if (value == nullptr) return;
    ORXValue* into = PushValueCopy(target);
    for (int32_t i = depth; i < count; ++i) SetSubscript(into, base + (i - depth), ReferenceSubscript(node, i));
    std::memcpy(ValueBytes(into) + reference::kSubscriptCount, &total, sizeof total);
    RefSet(into, value);
    if (++copied % kNodesPerBreakPoll == 0) CheckBreak();
  });
}

}  // namespace orx
