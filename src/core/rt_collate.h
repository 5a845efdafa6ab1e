// rt_collate.h - the subscript order of M for two values.
//
// The empty string first, then every number in numeric order (doubles equal
// when their 12-digit canonic forms are equal), then every other string in the
// order of the national weight map. A string that is the canonic text of a
// number counts as that number ("10" is 10, "010" and "1.0" stay strings).
// Results are read by sign only. Job thread; the maps are read-only here.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// Order of two values; canonic numeric strings count as numbers.
int32_t CollateCompare(const ORXValue* left, const ORXValue* right);
// Order of two values taken by the kind they already have.
int32_t CollateCompareTyped(const ORXValue* left, const ORXValue* right);
// Order of two strings by the weight map.
int32_t CollateCompareStrings(const ORXValue* left, const ORXValue* right);
int32_t CollateCompareBytes(const uint8_t* left, int64_t leftLength, const uint8_t* right,
                            int64_t rightLength);
// Order of the texts of two values through the upper-case map.
int32_t CompareTextNoCase(const ORXValue* left, const ORXValue* right);

// The canonic-number form of a value for comparing: a non-empty string whose
// first byte may begin a number and that is canonic becomes the number it
// spells (pushed); anything else is handed back unchanged.
const ORXValue* CanonicSubscriptValue(const ORXValue* v);

}  // namespace orx
