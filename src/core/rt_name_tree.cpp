// rt_name_tree.cpp - LinearName nodes, their key order, and the red-black
// name trees over a storage heap (layout and order in rt_name_tree.h).
//
// The trees are classic red-black trees without a sentinel: a missing child
// is kNullOffset and counts as black; the root's parent link is none. Every
// link is an offset from the heap's area start, so every step goes through
// the heap base. Insert and remove keep: the root is black, no red node has a
// red child, every path from a node down to a missing child passes the same
// number of black nodes, and each child's parent link names its parent.
//
// Searches compare one name per visited node (a collation compare) and then
// plain bytes; nothing is decoded. Job thread (or spin lock 0 for the lock
// table's tree).
#include "rt_name_tree.h"

#include "rt_collate.h"
#include "core/rt_linear.h"

namespace orx {

namespace {

using namespace linear_name;

uint32_t NameImageSize(const uint8_t* image) {
  uint16_t head;
  std::memcpy(&head, image, 2);
  if (head < 0x8000) return 2u + head;
  switch (head) {
    case kHeadInt32: return kInt32ImageSize;
    case kHeadInt64: return kInt64ImageSize;
    case kHeadDouble: return kDoubleImageSize;
    default: return 2;
  }
}

// The one order of names in every tree, used by inserts and by every search
// (the bare-name search included): collation weights, then the heads, then
// the plain bytes of the images, so that a national weight map that gives
// two codes the same weight still keeps distinct names apart.
int32_t CompareNameValues(const ORXValue* l, const ORXValue* r) {
  // Most steps of a search compare a name with itself: equal images are
  // equal names without weighing them.
  const uint16_t lh0 = Head(l);
  if (lh0 < 0x8000 && lh0 == Head(r)) {
    const uint8_t* a = StringData(l);
    const uint8_t* b = StringData(r);
    uint16_t i = 0;
    while (i < lh0 && a[i] == b[i]) ++i;
    if (i == lh0) return 0;
  }
  if (IsStringOrNumber(l) && IsStringOrNumber(r)) {
    const int32_t c = CollateCompareTyped(l, r);
    if (c != 0) return c;
  }
  const uint16_t lh = Head(l);
  const uint16_t rh = Head(r);
  if (lh != rh) return lh < rh ? -1 : 1;
  const uint8_t* lb = ValueBytes(l);
  const uint8_t* rb = ValueBytes(r);
  const uint32_t size = NameImageSize(lb);  // equal heads: equal image sizes
  return size <= 2 ? 0 : std::memcmp(lb + 2, rb + 2, size - 2);
}

int32_t CompareNames(const uint8_t* left, const uint8_t* right) {
  return CompareNameValues(AsValue(left), AsValue(right));
}

// Byte order of two encoded subscripts (length byte first).
int32_t CompareSubscripts(const uint8_t* left, const uint8_t* right) {
  const uint8_t ll = left[0];
  const uint8_t rl = right[0];
  const uint8_t common = ll < rl ? ll : rl;
  // Encoded subscripts are short: a plain loop beats a library call.
  for (uint8_t i = 1; i <= common; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return ll < rl ? -1 : (ll > rl ? 1 : 0);
}

// Offset links of one heap as node addresses.
class Tree {
 public:
  Tree(SharedDynMem* heap, uint64_t* root) : area_(heap->area), root_(root) {}

  uint8_t* At(uint64_t link) const { return area_ + link; }
  uint64_t Off(const uint8_t* node) const { return static_cast<uint64_t>(node - area_); }

  uint64_t Parent(uint64_t n) const { return NodeLink(At(n), kParent); }
  uint64_t Greater(uint64_t n) const { return NodeLink(At(n), kGreater); }
  uint64_t Lesser(uint64_t n) const { return NodeLink(At(n), kLesser); }
  void SetParent(uint64_t n, uint64_t link) const { SetNodeLink(At(n), kParent, link); }
  void SetGreater(uint64_t n, uint64_t link) const { SetNodeLink(At(n), kGreater, link); }
  void SetLesser(uint64_t n, uint64_t link) const { SetNodeLink(At(n), kLesser, link); }
  // A missing node is black.
  bool IsRed(uint64_t n) const { return n != kNullOffset && NodeColour(At(n)) == kRed; }
  bool IsBlack(uint64_t n) const { return !IsRed(n); }
  void SetColour(uint64_t n, uint16_t colour) const { SetNodeColour(At(n), colour); }
  uint16_t Colour(uint64_t n) const { return n == kNullOffset ? kBlack : NodeColour(At(n)); }

  uint64_t Root() const { return *root_; }
  void SetRoot(uint64_t n) const { *root_ = n; }

  // Puts v where u hangs from u's parent (or the root).
  void ReplaceChild(uint64_t u, uint64_t v) const {
    const uint64_t p = Parent(u);
    if (p == kNullOffset)
      SetRoot(v);
    else if (Lesser(p) == u)
      SetLesser(p, v);
    else
      SetGreater(p, v);
    if (v != kNullOffset) SetParent(v, p);
  }

  // The greater child rises.
  void RotateLeft(uint64_t x) const {
    const uint64_t y = Greater(x);
    const uint64_t inner = Lesser(y);
    SetGreater(x, inner);
    if (inner != kNullOffset) SetParent(inner, x);
    ReplaceChild(x, y);
    SetLesser(y, x);
    SetParent(x, y);
  }
  // The lesser child rises.
  void RotateRight(uint64_t x) const {
    const uint64_t y = Lesser(x);
    const uint64_t inner = Greater(y);
    SetLesser(x, inner);
    if (inner != kNullOffset) SetParent(inner, x);
    ReplaceChild(x, y);
    SetGreater(y, x);
    SetParent(x, y);
  }

  void InsertFixup(uint64_t z) const;
  void RemoveFixup(uint64_t x, uint64_t parent) const;

 private:
  uint8_t* area_;
  uint64_t* root_;
};

void Tree::InsertFixup(uint64_t z) const {
  while (IsRed(Parent(z))) {
    // A red parent is never the root, so the grandparent exists.
    uint64_t p = Parent(z);
    const uint64_t g = Parent(p);
    if (p == Lesser(g)) {
      const uint64_t uncle = Greater(g);
      if (IsRed(uncle)) {
        SetColour(p, kBlack);
        SetColour(uncle, kBlack);
        SetColour(g, kRed);
        z = g;
        continue;
      }
      if (z == Greater(p)) {
        z = p;
        RotateLeft(z);
        p = Parent(z);
      }
      SetColour(p, kBlack);
      SetColour(g, kRed);
      RotateRight(g);
    } else {
      const uint64_t uncle = Lesser(g);
      if (IsRed(uncle)) {
        SetColour(p, kBlack);
        SetColour(uncle, kBlack);
        SetColour(g, kRed);
        z = g;
        continue;
      }
      if (z == Lesser(p)) {
        z = p;
        RotateRight(z);
        p = Parent(z);
      }
      SetColour(p, kBlack);
      SetColour(g, kRed);
      RotateLeft(g);
    }
  }
  SetColour(Root(), kBlack);
}

// x (possibly missing) carries an extra black; parent is its parent.
void Tree::RemoveFixup(uint64_t x, uint64_t parent) const {
  while (x != Root() && IsBlack(x)) {
    if (x == Lesser(parent)) {
      uint64_t w = Greater(parent);
      if (IsRed(w)) {
        SetColour(w, kBlack);
        SetColour(parent, kRed);
        RotateLeft(parent);
        w = Greater(parent);
      }
      if (w == kNullOffset) break;  // only in a damaged tree: a black x has a sibling
      if (IsBlack(Lesser(w)) && IsBlack(Greater(w))) {
        SetColour(w, kRed);
        x = parent;
        parent = Parent(x);
      } else {
        if (IsBlack(Greater(w))) {
          SetColour(Lesser(w), kBlack);
          SetColour(w, kRed);
          RotateRight(w);
          w = Greater(parent);
        }
        SetColour(w, Colour(parent));
        SetColour(parent, kBlack);
        SetColour(Greater(w), kBlack);
        RotateLeft(parent);
        x = Root();
      }
    } else {
      uint64_t w = Lesser(parent);
      if (IsRed(w)) {
        SetColour(w, kBlack);
        SetColour(parent, kRed);
        RotateRight(parent);
        w = Lesser(parent);
      }
      if (w == kNullOffset) break;  // only in a damaged tree: a black x has a sibling
      if (IsBlack(Lesser(w)) && IsBlack(Greater(w))) {
        SetColour(w, kRed);
        x = parent;
        parent = Parent(x);
      } else {
        if (IsBlack(Lesser(w))) {
          SetColour(Greater(w), kBlack);
          SetColour(w, kRed);
          RotateLeft(w);
          w = Lesser(parent);
        }
        SetColour(w, Colour(parent));
        SetColour(parent, kBlack);
        SetColour(Lesser(w), kBlack);
        RotateRight(parent);
        x = Root();
      }
    }
  }
  if (x != kNullOffset) SetColour(x, kBlack);
}

bool KeyAddsUp(const uint8_t* key, uint64_t keyLength, uint32_t count) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (at >= keyLength) return false;
    at += 1u + key[at];
  }
  return at == keyLength;
}

}  // namespace

uint32_t LinearNameNameSize(const uint8_t* node) { return NameImageSize(node + kName); }

uint64_t LinearNameKeyLength(const uint8_t* node) {
  const uint8_t* first = NodeSubscripts(node);
  const uint8_t* p = first;
  for (uint16_t i = NodeSubscriptCount(node); i > 0; --i) p += 1u + p[0];
  return static_cast<uint64_t>(p - first);
}

uint64_t LinearNameLength(const uint8_t* node) {
  return kFixedSize + LinearNameNameSize(node) + LinearNameKeyLength(node);
}

uint64_t WriteLinearName(uint8_t* out, bool hasName, const uint8_t* name, uint32_t nameLength,
                         const uint8_t* key, uint64_t keyLength, uint32_t count) {
  if (nameLength > kMaxStringLength || count > static_cast<uint32_t>(kMaxSubscripts) ||
      !KeyAddsUp(key, keyLength, count))
    return 0;
  SetNodeLink(out, kParent, kNullOffset);
  SetNodeLink(out, kGreater, kNullOffset);
  SetNodeLink(out, kLesser, kNullOffset);
  SetNodeColour(out, kRed);
  const uint16_t n = static_cast<uint16_t>(count);
  std::memcpy(out + kSubscriptCount, &n, 2);
  SetNodeValueLink(out, kNullOffset);
  uint8_t* p = out + kName;
  if (hasName) {
    const uint16_t head = static_cast<uint16_t>(nameLength);
    std::memcpy(p, &head, 2);
    if (nameLength != 0) std::memcpy(p + 2, name, nameLength);
    p += 2 + nameLength;
  }
  if (keyLength != 0) std::memcpy(p, key, keyLength);
  return LinearNameLengthFor(hasName, nameLength, keyLength);
}

uint8_t* BuildLinearNameNode(SharedDynMem* heap, bool hasName, const uint8_t* name,
                             uint32_t nameLength, const uint8_t* key, uint64_t keyLength,
                             uint32_t count) {
  if (nameLength > kMaxStringLength || count > static_cast<uint32_t>(kMaxSubscripts) ||
      !KeyAddsUp(key, keyLength, count))
    return nullptr;
  uint8_t* node = StorageAlloc(heap, LinearNameLengthFor(hasName, nameLength, keyLength));
  if (node == nullptr) return nullptr;
  WriteLinearName(node, hasName, name, nameLength, key, keyLength, count);
  return node;
}

int32_t LinearNameCompare(const uint8_t* node, const uint8_t* key, bool lastEmptyIsHigh) {
  const int32_t byName = CompareNames(node + kName, key + kName);
  if (byName != 0) return byName;
  const uint16_t nodeCount = NodeSubscriptCount(node);
  const uint16_t keyCount = NodeSubscriptCount(key);
  const uint16_t common = nodeCount < keyCount ? nodeCount : keyCount;
  const uint8_t* n = NodeSubscripts(node);
  const uint8_t* k = NodeSubscripts(key);
  for (uint16_t i = 0; i < common; ++i) {
    // The key's last subscript counts as above every subscript.
    if (lastEmptyIsHigh && i + 1 == keyCount) return -1;
    const int32_t c = CompareSubscripts(n, k);
    if (c != 0) return c;
    n += 1u + n[0];
    k += 1u + k[0];
  }
  return nodeCount < keyCount ? -1 : (nodeCount > keyCount ? 1 : 0);
}

void NameTreeInsert(SharedDynMem* heap, uint8_t* node, uint64_t* root) {
  const Tree t(heap, root);
  NameTreeSlot slot;
  for (uint64_t x = *root; x != kNullOffset;) {
    slot.parent = x;
    // The new key goes lesser when it is smaller, greater otherwise.
    slot.lesserSide = LinearNameCompare(t.At(x), node, false) > 0;
    x = slot.lesserSide ? t.Lesser(x) : t.Greater(x);
  }
  NameTreeInsertAt(heap, node, root, slot);
}

void NameTreeInsertAt(SharedDynMem* heap, uint8_t* node, uint64_t* root, const NameTreeSlot& slot) {
  const Tree t(heap, root);
  const uint64_t z = t.Off(node);
  const uint64_t parent = slot.parent;
  const bool lesserSide = slot.lesserSide;
  t.SetParent(z, parent);
  t.SetLesser(z, kNullOffset);
  t.SetGreater(z, kNullOffset);
  if (parent == kNullOffset) {
    t.SetColour(z, kBlack);
    t.SetRoot(z);
    return;
  }
  t.SetColour(z, kRed);
  if (lesserSide)
    t.SetLesser(parent, z);
  else
    t.SetGreater(parent, z);
  t.InsertFixup(z);
}

void NameTreeRemove(SharedDynMem* heap, uint8_t* node, uint64_t* root) {
  const Tree t(heap, root);
  const uint64_t z = t.Off(node);
  uint64_t x;
  uint64_t xParent;
  uint16_t removedColour = t.Colour(z);
  if (t.Lesser(z) == kNullOffset) {
    x = t.Greater(z);
    xParent = t.Parent(z);
    t.ReplaceChild(z, x);
  } else if (t.Greater(z) == kNullOffset) {
    x = t.Lesser(z);
    xParent = t.Parent(z);
    t.ReplaceChild(z, x);
  } else {
    // Two children: the in-order successor takes z's place and colour.
    uint64_t y = t.Greater(z);
    while (t.Lesser(y) != kNullOffset) y = t.Lesser(y);
    removedColour = t.Colour(y);
    x = t.Greater(y);
    if (t.Parent(y) == z) {
      xParent = y;
    } else {
      xParent = t.Parent(y);
      t.ReplaceChild(y, x);
      t.SetGreater(y, t.Greater(z));
      t.SetParent(t.Greater(y), y);
    }
    t.ReplaceChild(z, y);
    t.SetLesser(y, t.Lesser(z));
    t.SetParent(t.Lesser(y), y);
    t.SetColour(y, t.Colour(z));
  }
  if (removedColour == kBlack) t.RemoveFixup(x, xParent);
  t.SetParent(z, kNullOffset);
  t.SetLesser(z, kNullOffset);
  t.SetGreater(z, kNullOffset);
}

void NameTreeRotateLeft(SharedDynMem* heap, uint8_t* node, uint64_t* root) {
  const Tree t(heap, root);
  t.RotateLeft(t.Off(node));
}

void NameTreeRotateRight(SharedDynMem* heap, uint8_t* node, uint64_t* root) {
  const Tree t(heap, root);
  t.RotateRight(t.Off(node));
}

uint8_t* NameTreeSuccessor(SharedDynMem* heap, const uint8_t* node) {
  uint8_t* const area = heap->area;
  uint64_t x = NodeLink(node, kGreater);
  if (x != kNullOffset) {
    for (uint64_t l = NodeLink(area + x, kLesser); l != kNullOffset; l = NodeLink(area + x, kLesser)) x = l;
    return area + x;
  }
  // Up until we arrive from a lesser side.
  uint64_t child = static_cast<uint64_t>(node - area);
  for (uint64_t p = NodeLink(node, kParent); p != kNullOffset; p = NodeLink(area + p, kParent)) {
    if (NodeLink(area + p, kLesser) == child) return area + p;
    child = p;
  }
  return nullptr;
}

uint8_t* NameTreePredecessor(SharedDynMem* heap, const uint8_t* node) {
  uint8_t* const area = heap->area;
  uint64_t x = NodeLink(node, kLesser);
  if (x != kNullOffset) {
    for (uint64_t g = NodeLink(area + x, kGreater); g != kNullOffset; g = NodeLink(area + x, kGreater)) x = g;
    return area + x;
  }
  uint64_t child = static_cast<uint64_t>(node - area);
  for (uint64_t p = NodeLink(node, kParent); p != kNullOffset; p = NodeLink(area + p, kParent)) {
    if (NodeLink(area + p, kGreater) == child) return area + p;
    child = p;
  }
  return nullptr;
}

uint8_t* NameTreeSearch(SharedDynMem* heap, const uint8_t* key, uint64_t root, NameTreeSlot* slot) {
  slot->parent = kNullOffset;
  slot->lesserSide = false;
  for (uint64_t x = root; x != kNullOffset;) {
    uint8_t* node = heap->area + x;
    const int32_t c = LinearNameCompare(node, key, false);
    if (c == 0) return node;
    slot->parent = x;
    slot->lesserSide = c > 0;
    x = NodeLink(node, c < 0 ? kGreater : kLesser);
  }
  return nullptr;
}

uint8_t* NameTreeFind(SharedDynMem* heap, const uint8_t* key, uint64_t root) {
  for (uint64_t x = root; x != kNullOffset;) {
    uint8_t* node = heap->area + x;
    const int32_t c = LinearNameCompare(node, key, false);
    if (c == 0) return node;
    x = NodeLink(node, c < 0 ? kGreater : kLesser);
  }
  return nullptr;
}

uint8_t* NameTreeNext(SharedDynMem* heap, const uint8_t* key, uint64_t root) {
  uint8_t* best = nullptr;
  for (uint64_t x = root; x != kNullOffset;) {
    uint8_t* node = heap->area + x;
    if (LinearNameCompare(node, key, false) > 0) {
      best = node;
      x = NodeLink(node, kLesser);
    } else {
      x = NodeLink(node, kGreater);
    }
  }
  return best;
}

uint8_t* NameTreePrev(SharedDynMem* heap, const uint8_t* key, uint64_t root, bool lastEmptyIsHigh) {
  uint8_t* best = nullptr;
  for (uint64_t x = root; x != kNullOffset;) {
    uint8_t* node = heap->area + x;
    if (LinearNameCompare(node, key, lastEmptyIsHigh) < 0) {
      best = node;
      x = NodeLink(node, kGreater);
    } else {
      x = NodeLink(node, kLesser);
    }
  }
  return best;
}

uint8_t* NameTreeFindName(SharedDynMem* heap, const ORXValue* name, uint64_t root) {
  if (!IsString(name)) return nullptr;
  for (uint64_t x = root; x != kNullOffset;) {
    uint8_t* node = heap->area + x;
    // The order the tree was built in: a byte compare here would miss names
    // under a national weight map that reorders letters.
    int32_t c = CompareNameValues(NodeName(node), name);
    // Same name: the bare node sorts before every subscripted one.
    if (c == 0) {
      if (NodeSubscriptCount(node) == 0) return node;
      c = 1;
    }
    x = NodeLink(node, c < 0 ? kGreater : kLesser);
  }
  return nullptr;
}

uint8_t* NameTreeFindRef(SharedDynMem* heap, const ORXValue* reference, uint64_t root, int flags) {
  uint8_t key[kLinearizeBufferSize];
  Linearize(reference, key, flags);
  return NameTreeFind(heap, key, root);
}

uint8_t* NameTreePrevRef(SharedDynMem* heap, const ORXValue* reference, uint64_t root, int flags) {
  uint8_t key[kLinearizeBufferSize];
  Linearize(reference, key, flags);
  return NameTreePrev(heap, key, root, LastSubscriptIsEmpty(reference));
}

void NameTreeFreeSubtree(SharedDynMem* heap, uint8_t* node) {
  // Recursion depth is the tree's height: at most twice the log of its size.
  const uint64_t lesser = NodeLink(node, kLesser);
  if (lesser != kNullOffset) NameTreeFreeSubtree(heap, heap->area + lesser);
  const uint64_t greater = NodeLink(node, kGreater);
  if (greater != kNullOffset) NameTreeFreeSubtree(heap, heap->area + greater);
  const uint64_t value = NodeValueLink(node);
  if (value != kNullOffset) StorageFree(heap, heap->area + value);
  StorageFree(heap, node);
}

void NameTreeFree(SharedDynMem* heap, uint64_t* root) {
  if (*root != kNullOffset) NameTreeFreeSubtree(heap, heap->area + *root);
  *root = kNullOffset;
}

}  // namespace orx
