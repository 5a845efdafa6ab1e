// rt_name_tree.h - LinearName nodes and the red-black name trees that hold
// them inside one storage heap.
//
// A LinearName is the flat, self-contained form of one variable node: its
// name and encoded subscripts, whose order is M collation order. It is both
// the node and the key of a name tree. Layout (little-endian, packed):
//
//   offset  size  field
//   0       8     parent link
//   8       8     greater link: the subtree of greater keys
//   16      8     lesser link: the subtree of smaller keys
//   24      2     colour: 1 black, 0 red
//   26      2     subscript count, 0 to 63
//   28      8     value link: the node's value block, or none
//   36      2+n   name as a value image: for locals the name, for globals
//                 "|" namespace "|" name; a structured-system-variable node
//                 has no name here and its subscripts start at 36
//   ...           the subscripts, each a length byte and that many bytes
//
// Links are byte offsets from the heap's area start (the payload offset of
// the node's block), kNullOffset meaning none; a tree is held by its root
// link. A node is allocated at exactly its length. Only nodes with a name ever
// enter a tree (the lock table refuses structured system variables, and
// locals are never such), so every tree operation reads the name.
//
// Key order: the names by CollateCompareTyped, then by their 16-bit heads,
// then by their plain bytes (names a weight map cannot tell apart); then the subscripts pair by pair over the smaller count, each by memcmp over
// the shorter length and then the shorter first; then fewer subscripts first.
// A node thus comes right before its descendants. Equal keys are never
// inserted twice: every writer searches first.
//
// Keys handed to the searches are LinearNames in caller memory (links unused)
// and are trusted; every length used comes from the node or key itself.
// Insert and remove neither allocate nor free. Job thread for the job's
// trees; the lock table's tree under spin lock 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "rt_storage.h"
#include "rt_var.h"

namespace orx {

namespace linear_name {
inline constexpr uint32_t kParent = 0;
inline constexpr uint32_t kGreater = 8;
inline constexpr uint32_t kLesser = 16;
inline constexpr uint32_t kColour = 24;
inline constexpr uint32_t kSubscriptCount = 26;
inline constexpr uint32_t kValue = 28;
inline constexpr uint32_t kName = 36;
inline constexpr uint32_t kFixedSize = 36;  // links, colour, count and value link
inline constexpr uint16_t kBlack = 1;
inline constexpr uint16_t kRed = 0;
}  // namespace linear_name

// Field access (memcpy: nodes are 4-aligned at best).
inline uint64_t NodeLink(const uint8_t* node, uint32_t field) {
  uint64_t v;
  std::memcpy(&v, node + field, 8);
  return v;
}
inline void SetNodeLink(uint8_t* node, uint32_t field, uint64_t link) {
  std::memcpy(node + field, &link, 8);
}
inline uint16_t NodeColour(const uint8_t* node) {
  uint16_t c;
  std::memcpy(&c, node + linear_name::kColour, 2);
  return c;
}
inline void SetNodeColour(uint8_t* node, uint16_t colour) {
  std::memcpy(node + linear_name::kColour, &colour, 2);
}
inline uint16_t NodeSubscriptCount(const uint8_t* node) {
  uint16_t n;
  std::memcpy(&n, node + linear_name::kSubscriptCount, 2);
  return n;
}
inline uint64_t NodeValueLink(const uint8_t* node) { return NodeLink(node, linear_name::kValue); }
inline void SetNodeValueLink(uint8_t* node, uint64_t link) {
  SetNodeLink(node, linear_name::kValue, link);
}
inline const ORXValue* NodeName(const uint8_t* node) { return AsValue(node + linear_name::kName); }

// Byte size of a node's name image: a string's head and bytes, a number's
// image; any other head is taken as the head alone.
uint32_t LinearNameNameSize(const uint8_t* node);
// The first encoded subscript of a named node.
inline const uint8_t* NodeSubscripts(const uint8_t* node) {
  return node + linear_name::kName + LinearNameNameSize(node);
}
// Byte length of the encoded subscripts of a named node, and of the whole node.
uint64_t LinearNameKeyLength(const uint8_t* node);
uint64_t LinearNameLength(const uint8_t* node);

// Length of a node with a name of nameLength bytes (hasName false: a
// structured-system-variable node, no name) and keyLength bytes of subscripts.
inline uint64_t LinearNameLengthFor(bool hasName, uint32_t nameLength, uint64_t keyLength) {
  return linear_name::kFixedSize + (hasName ? 2u + nameLength : 0u) + keyLength;
}

// Writes a node into out (LinearNameLengthFor bytes): links and value link
// none, colour red, the name (unless hasName is false) and the encoded key of
// `count` subscripts. Returns the length, or 0 when the name is longer than
// 32,767 bytes, the count above 63, or the key's length bytes do not add up to
// keyLength.
uint64_t WriteLinearName(uint8_t* out, bool hasName, const uint8_t* name, uint32_t nameLength,
                         const uint8_t* key, uint64_t keyLength, uint32_t count);
// The same node in a block of the heap allocated at exactly its length; null
// when the arguments are refused as above or the heap is full (the caller
// raises STORE).
uint8_t* BuildLinearNameNode(SharedDynMem* heap, bool hasName, const uint8_t* name,
                             uint32_t nameLength, const uint8_t* key, uint64_t keyLength,
                             uint32_t count);

// Order of a node against a key: negative, 0 or positive as the node sorts
// before, equal to or after it. With lastEmptyIsHigh, the key's last
// subscript counts as greater than every subscript.
int32_t LinearNameCompare(const uint8_t* node, const uint8_t* key, bool lastEmptyIsHigh);

// Tree maintenance; root points to the tree's root link.
void NameTreeInsert(SharedDynMem* heap, uint8_t* node, uint64_t* root);
void NameTreeRemove(SharedDynMem* heap, uint8_t* node, uint64_t* root);
void NameTreeRotateLeft(SharedDynMem* heap, uint8_t* node, uint64_t* root);
void NameTreeRotateRight(SharedDynMem* heap, uint8_t* node, uint64_t* root);

// Where a key that is not in a tree would hang: under parent, on its lesser
// or greater side (parent none: the tree is empty).
struct NameTreeSlot {
  uint64_t parent = kNullOffset;
  bool lesserSide = false;
};
// Links a new node at a slot found for its key (by NameTreeSearch or as the
// neighbour of a known node) and rebalances.
void NameTreeInsertAt(SharedDynMem* heap, uint8_t* node, uint64_t* root, const NameTreeSlot& slot);

// In-order neighbours of a node of a tree (null at either end); a walk of n
// steps costs O(n) link steps in all.
uint8_t* NameTreeSuccessor(SharedDynMem* heap, const uint8_t* node);
uint8_t* NameTreePredecessor(SharedDynMem* heap, const uint8_t* node);

// Searches; each returns a node or null.
// NameTreeFind that also gives the slot for the key when it is absent.
uint8_t* NameTreeSearch(SharedDynMem* heap, const uint8_t* key, uint64_t root, NameTreeSlot* slot);
uint8_t* NameTreeFind(SharedDynMem* heap, const uint8_t* key, uint64_t root);
uint8_t* NameTreeNext(SharedDynMem* heap, const uint8_t* key, uint64_t root);
uint8_t* NameTreePrev(SharedDynMem* heap, const uint8_t* key, uint64_t root, bool lastEmptyIsHigh);
// The node with exactly this name and no subscripts, descending by the tree's
// own name order (the collation weights, as NameTreeInsert orders).
uint8_t* NameTreeFindName(SharedDynMem* heap, const ORXValue* name, uint64_t root);
// The same searches with the key built from a reference by Linearize (which
// may raise NAME or SUBSCRIPT). PrevRef treats an empty last subscript as
// greater than every subscript.
uint8_t* NameTreeFindRef(SharedDynMem* heap, const ORXValue* reference, uint64_t root, int flags);
uint8_t* NameTreePrevRef(SharedDynMem* heap, const ORXValue* reference, uint64_t root, int flags);

// Frees a node's subtree: the lesser side, the greater side, the node's value
// block, then the node. The parent's link is left as it is.
void NameTreeFreeSubtree(SharedDynMem* heap, uint8_t* node);
// Frees a whole tree and sets its root link to none.
void NameTreeFree(SharedDynMem* heap, uint64_t* root);

}  // namespace orx
