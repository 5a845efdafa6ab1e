// orx_runtime_util.cpp - the reference dispatchers (contract in
// orx_runtime_util.h).
//
// The dispatchers sit on every interpreted SET, GET and $ORDER, so the
// common path is short: one head test, one pass over the subscripts in which
// a number costs a head test and a string that cannot be a canonic number
// (it does not start with a digit, "-" or ".") a second byte test, then one
// switch on the kind. Nothing is copied and nothing is allocated beyond the
// numbers canonicalisation makes on the string stack.
#include "interp/orx_runtime_util.h"
#include "db/db_upcalls.h"

#include <cstring>

#include "db/db_gbl_tree.h"
#include "func/orx_ssvn.h"
#include "interp/orx_global.h"
#include "interp/orx_local.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx {

namespace {

enum : uint32_t { kKindLocal = 1, kKindGlobal = 2, kKindSsvn = 3 };

// The M error a global read raises for an undefined node.
constexpr int32_t kMErrorUndefinedGlobal = 7;

// What a dispatcher other than RefValue does with its operand.
enum class Operand { kReference, kTypedNumber, kOther };

inline Operand Classify(const ORXValue* v) {
  if (v == nullptr) return Operand::kOther;
  const uint16_t head = Head(v);
  if (head == kHeadReference) return Operand::kReference;
  if (head >= kHeadDouble) return Operand::kTypedNumber;  // int32, int64, double
  return Operand::kOther;                                 // naked references included
}

inline uint32_t KindOf(const ORXValue* reference) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(reference) + reference::kKind, sizeof kind);
  return kind;
}

// The canonic text of a number is never empty and starts with a digit, "-"
// or "." (no "+", no leading zero before other digits); everything else is
// left alone without a parse.
inline bool MayBeCanonicNumber(const ORXValue* s) {
  const uint16_t head = Head(s);
  if (head == 0 || head >= 0x8000) return false;
  const uint8_t c = StringData(s)[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The common numeric text, a small integer: "0" or an optional "-", a digit
// 1 to 9 and at most 8 more digits (below 10^9, so an int32 as the number
// reader makes it). Sets *value and returns true only for such a text; any
// other text goes the general way.
inline bool SmallIntegerText(const uint8_t* text, uint16_t length, int32_t* value) {
  if (length == 1 && text[0] == '0') {
    *value = 0;
    return true;
  }
  const bool negative = text[0] == '-';
  const uint16_t start = negative ? 1 : 0;
  const uint16_t digits = static_cast<uint16_t>(length - start);
  if (digits == 0 || digits > 9 || text[start] < '1' || text[start] > '9') return false;
  int32_t x = 0;
  for (uint16_t i = start; i < length; ++i) {
    const uint8_t c = text[i];
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  *value = negative ? -x : x;
  return true;
}

// Rewrites each string subscript that is exactly the canonic text of a
// number to point at that number. A failed test leaves nothing pushed.
inline void CanonicaliseSubscripts(ORXValue* reference) {
  uint8_t* image = ValueBytes(reference);
  int32_t count = ReferenceSubscriptCount(reference);
  // A count outside 0 to 63 is refused by the layers; read no further than
  // the record holds meanwhile.
  if (count > kMaxSubscripts) count = kMaxSubscripts;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* slot = image + reference::kSubscripts + 8 * i;
    const ORXValue* subscript;
    std::memcpy(&subscript, slot, sizeof subscript);
    if (subscript == nullptr || !MayBeCanonicNumber(subscript)) continue;
    int32_t small;
    if (SmallIntegerText(StringData(subscript), StringLength(subscript), &small)) {
      const ORXValue* number = PushInt32(small);
      std::memcpy(slot, &number, sizeof number);
      continue;
    }
    const StringStackMark mark = MarkStringStack();
    const ORXValue* number;
    if (ToNumberValue(subscript, &number, kCanonicTest)) {
      std::memcpy(slot, &number, sizeof number);
    } else {
      RestoreStringStack(mark);
    }
  }
}

// The SET $BIT position as an int32: numeric interpretation, doubles
// truncated, wider values saturated. A position that is no value at all
// reads as 0.
inline int32_t SetBitPosition(const ORXValue* position) {
  if (position == nullptr || !IsStringOrNumber(position)) return 0;
  return ValueToInt32(position);
}

}  // namespace

const ORXValue* RefValue(const ORXValue* operand, StringStackMark* context) {
  if (operand == nullptr) return nullptr;
  ORXValue* reference;
  const uint16_t head = Head(operand);
  if (head == kHeadReference) {
    // The record lies on the string stack, which the caller owns; only its
    // subscript pointers are rewritten.
    reference = const_cast<ORXValue*>(operand);
  } else if (head == kHeadNakedRef) {
    reference = ResolveNaked(operand);
  } else {
    return operand;  // a plain value or a typed number
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal:
      return LocalValue(reference);
    case kKindGlobal: {
      const ORXValue* value = GlobalGet(reference, context);
      if (value == nullptr) {
        throw RaiseMError(kMErrorUndefinedGlobal, ZErrorCode::Undefined, place::RefValueGlobalUndefined,
                          reference);
      }
      return value;
    }
    case kKindSsvn:
      return SsvnValue(reference, context);
    default:
      return nullptr;
  }
}

const ORXValue* RefGet(ORXValue* reference, StringStackMark* context, int32_t mode) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Function, place::RefGetTypedNumber);
    case Operand::kOther: return nullptr;
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: return LocalGetOrEmpty(reference, mode != 0);
    case kKindGlobal: return GlobalGetOrEmpty(reference, context, mode != 0);
    case kKindSsvn: return SsvnGet(reference, context, mode);
    default: return nullptr;
  }
}

const ORXValue* RefData(ORXValue* reference, StringStackMark* context, const ORXValue** value) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Function, place::RefDataTypedNumber);
    case Operand::kOther: return nullptr;
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: return LocalData(reference, -1, value);
    case kKindGlobal: return GlobalData(reference, context, value);
    case kKindSsvn: return SsvnData(reference, context, value);
    default: return nullptr;
  }
}

const ORXValue* RefOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* context) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Function, place::RefOrderTypedNumber);
    case Operand::kOther: return nullptr;
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: return LocalOrder(reference, direction);
    case kKindGlobal: return GlobalOrder(reference, direction, context);
    case kKindSsvn: return SsvnOrder(reference, direction, context);
    default: return nullptr;
  }
}

const ORXValue* RefQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* context) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Function, place::RefQueryTypedNumber);
    case Operand::kOther: return nullptr;
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: return LocalQuery(reference, direction);
    case kKindGlobal: return GlobalQuery(reference, direction, context);
    case kKindSsvn: return SsvnQuery(reference, direction, context);
    default: return nullptr;
  }
}

const ORXValue* RefIncrement(ORXValue* reference, const ORXValue* increment, StringStackMark* context) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Function, place::RefIncrementTypedNumber);
    case Operand::kOther: return EmptyValue();
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: return LocalIncrement(reference, increment);
    case kKindGlobal: return GlobalIncrement(reference, increment, context);
    case kKindSsvn: throw RaiseZError(ZErrorCode::Function, place::RefIncrementSsvn);
    default: return nullptr;
  }
}

void RefSet(ORXValue* reference, const ORXValue* value) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Command, place::RefSetTypedNumber);
    case Operand::kOther: return;
  }
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: LocalSet(reference, value); return;
    case kKindGlobal: GlobalSet(reference, value); return;
    case kKindSsvn: SsvnSet(reference, value); return;
    default: return;
  }
}

void RefSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Command, place::RefSetBitTypedNumber);
    case Operand::kOther: return;
  }
  const StringStackGuard stack;
  const int32_t at = SetBitPosition(position);
  if (at <= 0) throw RaiseZError(ZErrorCode::Range, place::RefSetBitPositionTooSmall, PushInt32(at));
  if (at > kMaxSetBitPosition) throw RaiseZError(ZErrorCode::Range, place::RefSetBitPositionTooLarge);
  CanonicaliseSubscripts(reference);
  const ORXValue* atValue = PushInt32(at);
  switch (KindOf(reference)) {
    case kKindLocal: LocalSetBit(reference, atValue, bit); return;
    case kKindGlobal: GlobalSetBit(reference, atValue, bit); return;
    case kKindSsvn: throw RaiseZError(ZErrorCode::Command, place::RefSetBitSsvn);
    default: return;
  }
}

void RefKill(ORXValue* reference) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Command, place::RefKillTypedNumber);
    case Operand::kOther: return;
  }
  const StringStackGuard stack;
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: LocalKill(reference); return;
    case kKindGlobal: GlobalKill(reference); return;
    case kKindSsvn: SsvnKill(reference); return;
    default: return;
  }
}

void RefKillValue(ORXValue* reference) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Command, place::RefKillValueTypedNumber);
    case Operand::kOther: return;
  }
  const StringStackGuard stack;
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: LocalKillValue(reference); return;
    case kKindGlobal: GlobalKillValue(reference); return;
    case kKindSsvn: throw RaiseZError(ZErrorCode::Command, place::RefKillValueSsvn);
    default: return;
  }
}

void RefKillSubscripts(ORXValue* reference) {
  switch (Classify(reference)) {
    case Operand::kReference: break;
    case Operand::kTypedNumber: throw RaiseZError(ZErrorCode::Command, place::RefKillSubscriptsTypedNumber);
    case Operand::kOther: return;
  }
  const StringStackGuard stack;
  CanonicaliseSubscripts(reference);
  switch (KindOf(reference)) {
    case kKindLocal: LocalKillSubscripts(reference); return;
    case kKindGlobal: GlobalKillSubscripts(reference); return;
    case kKindSsvn: throw RaiseZError(ZErrorCode::Command, place::RefKillSubscriptsSsvn);
    default: return;
  }
}

namespace {
// The journal view writes its records into variables through this.
[[maybe_unused]] const bool kLent = [] {
  gDbUpcalls.variableSet = &RefSet;
  return true;
}();
}  // namespace

}  // namespace orx
