// rt_relation_oper.cpp - equality, the orderings, contains, follows and the
// logical operators.
//
// Equality and the orderings use the subscript order (canonic numeric strings
// are numbers, doubles compare at 12 digits); contains and follows work on the
// string forms byte by byte, without the national table. Contains pushes
// nothing: it answers with the library's constant 1 or 0. Job thread only.
#include "rt_relation_oper.h"

#include <cstring>

#include "core/rt_find.h"
#include "rt_collate.h"

namespace orx {

namespace {

const ORXValue* Truth(bool b) { return PushInt32(b ? 1 : 0); }

bool Follows(const ORXValue* left, const ORXValue* right) {
  char lb[64];
  char rb[64];
  const TextView l = ValueText(left, lb);
  const TextView r = ValueText(right, rb);
  const int64_t common = l.length < r.length ? l.length : r.length;
  if (common > 0) {
    const int c = std::memcmp(l.bytes, r.bytes, static_cast<size_t>(common));
    if (c != 0) return c > 0;
  }
  return l.length > r.length;
}

// Numeric interpretation, then the subscript order of the two numbers.
int32_t NumericOrder(const ORXValue* left, const ORXValue* right) {
  const ORXValue* l = IsNumber(left) ? left : NumericValueOf(left);
  const ORXValue* r = IsNumber(right) ? right : NumericValueOf(right);
  return CollateCompareTyped(l, r);
}

}  // namespace

const ORXValue* OpEquals(const ORXValue* left, const ORXValue* right) {
  return Truth(CollateCompare(left, right) == 0);
}

const ORXValue* OpGreater(const ORXValue* left, const ORXValue* right) {
  return Truth(NumericOrder(left, right) > 0);
}

const ORXValue* OpLess(const ORXValue* left, const ORXValue* right) {
  return Truth(NumericOrder(left, right) < 0);
}

const ORXValue* OpContains(const ORXValue* left, const ORXValue* right) {
  char lb[64];
  char rb[64];
  const TextView r = ValueText(right, rb);
  if (r.length == 0) return OneValue();
  const TextView l = ValueText(left, lb);
  bool found;
  if (r.length == 1) {
    found = l.length > 0 && std::memchr(l.bytes, r.bytes[0], static_cast<size_t>(l.length));
  } else {
    found = FindSubstring(l.bytes, l.length, r.bytes, r.length) >= 0;
  }
  return found ? OneValue() : ZeroValue();
}

const ORXValue* OpFollows(const ORXValue* left, const ORXValue* right) {
  return Truth(Follows(left, right));
}

const ORXValue* OpSortsAfter(const ORXValue* left, const ORXValue* right) {
  return Truth(CollateCompare(left, right) > 0);
}

const ORXValue* OpSortsAfterOrEqual(const ORXValue* left, const ORXValue* right) {
  return Truth(CollateCompare(left, right) >= 0);
}

const ORXValue* OpFollowsOrEqual(const ORXValue* left, const ORXValue* right) {
  return Truth(Follows(left, right) || CollateCompare(left, right) == 0);
}

const ORXValue* OpAnd(const ORXValue* left, const ORXValue* right) {
  const bool l = ValueIsTrue(left);
  const bool r = ValueIsTrue(right);  // both operands are always converted
  return Truth(l && r);
}

const ORXValue* OpOr(const ORXValue* left, const ORXValue* right) {
  const bool l = ValueIsTrue(left);
  const bool r = ValueIsTrue(right);
  return Truth(l || r);
}

const ORXValue* OpXor(const ORXValue* left, const ORXValue* right) {
  return Truth(ValueIsTrue(left) != ValueIsTrue(right));
}

}  // namespace orx
