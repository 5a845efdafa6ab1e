// rt_linear.h - references and their linear form.
//
// A ReferenceValue (head 0xFFFC, 530 bytes) names a local variable, a global
// or a structured system variable with its namespace, name and subscripts:
//
//   offset  size  field
//   0       2     head 0xFFFC
//   2       4     kind: 1 local, 2 global, 3 structured system variable
//   6       8     namespace: pointer to a string value, or null
//   14      8     name: pointer to a string value
//   22      4     subscript count, 0 to 63
//   26      504   63 pointers to the subscript values (strings or numbers)
//
// The pointed-to values live on the string stack and must outlive the
// reference. An empty-string namespace counts as none. `Linearize` turns a
// reference into the key of a name-tree node (the LinearName layout, key order
// and the tree code are in core/rt_name_tree.h); `ParseNameText` builds a
// reference from name text; `FormatLinearName` turns a node back into text.
// Job thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <cstring>

#include "core/rt_storage.h"
#include "rt_var.h"

namespace orx {

namespace reference {
inline constexpr int32_t kKind = 2;
inline constexpr int32_t kNamespace = 6;
inline constexpr int32_t kName = 14;
inline constexpr int32_t kSubscriptCount = 22;
inline constexpr int32_t kSubscripts = 26;
static_assert(kSubscripts + kMaxSubscripts * 8 == kReferenceImageSize);
// The kinds.
inline constexpr uint32_t kLocal = 1;
inline constexpr uint32_t kGlobal = 2;
inline constexpr uint32_t kSsvn = 3;
}  // namespace reference

// Writes the fixed fields of a reference record with no subscripts.
inline void WriteReferenceHeader(uint8_t* p, uint16_t head, uint32_t kind, const ORXValue* nameSpace,
                                 const ORXValue* name) {
  constexpr int32_t kNoSubscripts = 0;
  std::memcpy(p, &head, 2);
  std::memcpy(p + reference::kKind, &kind, 4);
  std::memcpy(p + reference::kNamespace, &nameSpace, sizeof nameSpace);
  std::memcpy(p + reference::kName, &name, sizeof name);
  std::memcpy(p + reference::kSubscriptCount, &kNoSubscripts, 4);
}

inline int32_t ReferenceSubscriptCount(const ORXValue* ref) {
  int32_t n;
  std::memcpy(&n, ValueBytes(ref) + reference::kSubscriptCount, 4);
  return n;
}
inline const ORXValue* ReferenceSubscript(const ORXValue* ref, int32_t i) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + reference::kSubscripts + 8 * i, sizeof v);
  return v;
}
// True when the reference has subscripts and its last one is the empty string
// (an $ORDER backwards from "").
inline bool LastSubscriptIsEmpty(const ORXValue* ref) {
  const int32_t n = ReferenceSubscriptCount(ref);
  if (n <= 0 || n > kMaxSubscripts) return false;
  const ORXValue* last = ReferenceSubscript(ref, n - 1);
  return last != nullptr && IsString(last) && StringLength(last) == 0;
}

// The buffer a linear key is built in: the fixed fields, a name field of at
// most 2 + 64 bytes ("|" namespace "|" name, each part at most 31 bytes) and
// room for any key that passes the subscript checks (an estimate below 1,025
// encodes in at most 1,024 + 13 x 63 = 1,843 bytes: a number's estimate is 9,
// its encoding at most 22) with room to spare.
inline constexpr int32_t kLinearizeBufferSize = 4152;

// Writes the subscript count, the name and the encoded subscripts of the
// reference into buffer (kLinearizeBufferSize bytes) at their LinearName
// offsets, leaving the links, colour and value link as the buffer holds them;
// returns the node's byte length. The name field is the name for a local,
// "|" namespace "|" name for a global (the job's current namespace when the
// reference names none or the empty one), and absent for a structured system
// variable. The subscripts are encoded as they are (the callers made numeric
// strings canonic). NAME for a kind outside 1 to 3, a missing or non-string
// name, or a name or namespace over 31 bytes; SUBSCRIPT for a count outside 0
// to 63, a missing subscript, a key that does not fit the buffer, and
// EncodeSubscript's own refusals. No flag is defined yet: callers pass 0.
int64_t Linearize(const ORXValue* reference, uint8_t* buffer, int flags);

// A node for the reference, allocated in the pool at exactly its length and
// filled by Linearize, with every link and the value link none (colour red);
// null when the pool has no room (the caller raises STORE). Linearize's
// errors pass through, with nothing allocated.
uint8_t* NewLinearNode(const ORXValue* reference, SharedDynMem* pool);

// Parses the text of a variable name into a ReferenceValue pushed on the
// string stack (the reference first, then its namespace, name and subscript
// values above it):
//
//   name      := [ "^" [ "$" | "|" literal "|" | "[" literal "]" ] ] local
//   local     := [ ("%" | letter) { letter | digit } ]      (at most 31)
//                [ "(" [ sub { "," sub } [ "," ] ] ")" ]
//   sub       := literal | number
//
// "^$" makes a structured system variable, "^" a global, anything else a
// local. A literal after ^| or ^[ must pass the name rule (FUNCTION); it is
// the namespace only when the matching delimiter follows it, else the name
// is read from the character after it. A quoted subscript that is a canonic
// number becomes that number; any other subscript is read as a number.
// Characters after the closing ")" are ignored. SYNTAX for a name that is not
// followed by "(" or the end, for a missing subscript and for anything but
// "," or ")" after one (the end of the text included); SUBSCRIPT for more
// than 63 subscripts. A number in place of the text is read as its canonic
// text. On an error the string stack is as it was on entry.
ORXValue* ParseNameText(const ORXValue* text);

// A global ReferenceValue (kind 2) pushed on the string stack: the
// namespace (null for none), the name, and the subscripts given, in order;
// a null subscript ends the list early.
ORXValue* PushGlobalReference(const ORXValue* nameSpace, const ORXValue* name,
                              std::initializer_list<const ORXValue*> subscripts);

// Reads the M string literal whose opening quote is text[0] (length bytes
// available, the opening quote included): a doubled quote stands for one, a
// single quote closes it. Returns the bytes consumed, both quotes included; a
// literal without its closing quote runs to the end. With result given, the
// undoubled text is pushed as a string and stored there (MAXSTRING when it
// would pass 32,767 bytes, which only a text longer than a string can hold).
int64_t ReadQuotedLiteral(const uint8_t* text, int64_t length, const ORXValue** result);

// The reference text of a named node, pushed: ^|"ns"|name for a global node,
// the name (or `name`, when given, in its place) for a local node; then the
// subscripts in parentheses: numbers (and stored strings that are canonic
// numbers) bare, other strings quoted with inner quotes doubled. MAXSTRING
// when the text would pass 32,767 bytes.
const ORXValue* FormatLinearName(const uint8_t* node, const ORXValue* name = nullptr);

// 1 when the named node's name is the reference's name ("|" namespace "|"
// name for a global, compared as Linearize would write it) under the
// collation weights; 0 otherwise, always for a structured system variable.
int32_t LinearNameHasName(const uint8_t* node, const ORXValue* reference);

// 1 when named node a is a proper ancestor of named node b: equal names, a
// with fewer subscripts, and each of a's encoded subscripts equal to b's.
int32_t IsAncestor(const uint8_t* a, const uint8_t* b);

// The same test on two references: equal kinds; for globals equal namespaces
// (none on both sides counts as equal; when only one names a namespace, both
// are rewritten to name "%SYS", the one database every namespace maps to, and
// count as equal); equal names; a with fewer subscripts, each equal to b's by
// CollateCompareTyped. MERGE and ZWRITE use it to walk a subtree.
int32_t IsAncestorReference(ORXValue* a, ORXValue* b);

}  // namespace orx
