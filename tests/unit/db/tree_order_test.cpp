// tree_order_test.cpp - $ORDER (FindNextSubscript, FindPreviousSubscript) and
// $QUERY (FindNextNode, FindPreviousNode) over B-trees.
//
// Most trees here are built by hand, block by block, with the record writers
// of db_gbl_record.h, so that each test controls the exact structure: which
// keys share a block, which separators route to which child, separators whose
// nodes no longer exist, child pointers of 0, empty blocks, damage. A random
// builder makes deep trees of blocks of chosen sizes from a key set and
// checks every walk against a model computed from the set alone; the same
// checks run over trees that SetNode grew.
//
// Seeds are printed; ORX_TREE_ORDER_SEED=n replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/db_gbl_tree_walk.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using namespace tree_testing;
namespace tl = tree_layout;

using Image = std::vector<uint8_t>;

Key K(const std::vector<Sub>& subs) { return EncodeKey(subs); }

// An encoded subscript with its length byte, as $ORDER hands it back.
std::vector<uint8_t> S(const Sub& sub) { return EncodeKey({sub}).bytes; }

// The key of a single encoded subscript.
Key SubscriptKey(const std::vector<uint8_t>& subscript) { return KeyFrom(subscript.data(), 1); }

// The first `count` subscripts of key.
Key Prefix(const Key& key, int32_t count) { return KeyFrom(key.bytes.data(), count); }

// Subscript number i of key, with its length byte.
std::vector<uint8_t> SubscriptAt(const Key& key, int32_t i) {
  const uint8_t* at = key.bytes.data() + KeyLength(key.bytes.data(), i);
  return std::vector<uint8_t>(at, at + at[0] + 1);
}

bool HasPrefix(const Key& key, const Key& prefix) {
  return key.count >= prefix.count && key.bytes.size() >= prefix.bytes.size() &&
         std::equal(prefix.bytes.begin(), prefix.bytes.end(), key.bytes.begin());
}

int32_t CompareSubs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return CompareKeys(a.data(), 1, b.data(), 1);
}

// A key's bytes for the record writers, never null (they copy from it).
const uint8_t* KeyBytes(const Key& k) {
  static const uint8_t kNone = 0;
  return k.bytes.empty() ? &kNone : k.bytes.data();
}

// Stored value images.
Image StringImage(const std::string& text) {
  Image v(2 + text.size());
  StoreU16(v.data(), static_cast<uint16_t>(text.size()));
  std::memcpy(v.data() + 2, text.data(), text.size());
  return v;
}
Image Int32Image(int32_t x) {
  Image v(kInt32ImageSize);
  StoreU16(v.data(), kHeadInt32);
  std::memcpy(v.data() + 2, &x, 4);
  return v;
}
// The long-string form pointing at `block`: the walks must never follow it.
Image LongStringImage(uint64_t block) {
  Image v(tl::kLongStringFormSize);
  StoreU16(v.data(), tl::kLongStringHead);
  StoreU64(v.data() + 2, block);
  return v;
}

// A block image of the given type for global "X", empty.
Image EmptyImage(BlockType type) {
  Image b(kBlockSize, 0);
  StringStackGuard stack;
  InitTreeBlock(b.data(), type, MakeStringValue("X", 1));
  return b;
}

// A data block holding keys (ascending), each compressed against the last
// full key as the writers do; values default to a short string.
Image DataImage(const std::vector<Key>& keys, const std::vector<Image>* values = nullptr) {
  Image b = EmptyImage(BlockType::DataBlock);
  uint32_t at = tl::kRecordsOffset;
  FullKey full;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Key& k = keys[i];
    const Image v = values != nullptr ? (*values)[i] : StringImage("v" + std::to_string(i));
    EXPECT_LT(at + tl::kDataHeaderSize + k.bytes.size() + v.size(), kBlockSize) << "data image overflows";
    const uint32_t size = WriteDataRecord(b.data() + at, &full, KeyBytes(k), k.count, k.hash(), v.data(),
                                          static_cast<uint32_t>(v.size()));
    if (b[at + tl::kDataPrefixOffset] == 0) {
      full.key = b.data() + at + tl::kDataHeaderSize;
      full.count = static_cast<uint32_t>(k.count);
      full.end = b.data() + at + size;
    }
    at += size;
  }
  SetTreeBlockUsed(b.data(), at - tl::kRecordsOffset);
  return b;
}

struct Separator {
  Key key;
  uint64_t child;
};

// An index block of separators (ascending) and a trailing child.
Image IndexImage(const std::vector<Separator>& separators, uint64_t trailing) {
  Image b = EmptyImage(BlockType::IndexBlock);
  uint32_t at = tl::kRecordsOffset;
  FullKey full;
  for (const Separator& s : separators) {
    EXPECT_LT(at + tl::kIndexHeaderSize + s.key.bytes.size() + 8, kBlockSize) << "index image overflows";
    const uint32_t size = WriteIndexRecord(b.data() + at, &full, KeyBytes(s.key), s.key.count, s.child);
    if (b[at + tl::kIndexPrefixOffset] == 0) {
      full.key = b.data() + at + tl::kIndexHeaderSize;
      full.count = static_cast<uint32_t>(s.key.count);
      full.end = b.data() + at + size;
    }
    at += size;
  }
  StoreU64(b.data() + at, trailing);
  at += tl::kTrailingChildSize;
  SetTreeBlockUsed(b.data(), at - tl::kRecordsOffset);
  return b;
}

// Offset of record number i (0 = first) of a data or index image.
uint32_t RecordOffset(const Image& b, int i) {
  TreeRecordWalk w(b.data(), 0, static_cast<BlockType>(BlockTypeWord(b.data())));
  for (int j = 0; j < i; ++j) w.Advance();
  return w.Position();
}

enum class WalkKind { NextNode, PreviousNode, NextSubscript, PreviousSubscript };
const WalkKind kAllWalks[] = {WalkKind::NextNode, WalkKind::PreviousNode, WalkKind::NextSubscript,
                              WalkKind::PreviousSubscript};
const WalkKind kOrderWalks[] = {WalkKind::NextSubscript, WalkKind::PreviousSubscript};

const char* WalkName(WalkKind w) {
  switch (w) {
    case WalkKind::NextNode: return "FindNextNode";
    case WalkKind::PreviousNode: return "FindPreviousNode";
    case WalkKind::NextSubscript: return "FindNextSubscript";
    case WalkKind::PreviousSubscript: return "FindPreviousSubscript";
  }
  return "?";
}

struct Model;

class TreeOrderTest : public TreeTest {
 protected:
  TreeOrderTest() {
    megabytes_ = 8;
    cacheBuffers_ = 2048;
  }

  void PutBlock(uint64_t block, const Image& image) {
    ChangeBlock(block, [&](uint8_t* b) { std::memcpy(b, image.data(), kBlockSize); });
  }
  uint64_t Place(const Image& image) {
    const uint64_t block = NewBlock(static_cast<BlockType>(BlockTypeWord(image.data())));
    PutBlock(block, image);
    return block;
  }
  // The root of ^X (created) with the image written over it.
  uint64_t PlaceRoot(const Image& image) {
    const uint64_t root = Root("X", true);
    PutBlock(root, image);
    return root;
  }

  // One walk from the root of ^X: a node's whole key, or a subscript as a
  // one-subscript key.
  std::optional<Key> Run(WalkKind kind, const Key& key) {
    switch (kind) {
      case WalkKind::NextNode: return QueryStep("X", key, true);
      case WalkKind::PreviousNode: return QueryStep("X", key, false);
      case WalkKind::NextSubscript:
      case WalkKind::PreviousSubscript: {
        const auto s = OrderStep("X", key, kind == WalkKind::NextSubscript);
        if (!s) return std::nullopt;
        return SubscriptKey(*s);
      }
    }
    return std::nullopt;
  }
  // The same straight on a block (no directory involved).
  int32_t RunOn(WalkKind kind, uint64_t block, const Key& key) {
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    uint8_t out[kKeyBufferSize];
    int32_t count = 0;
    switch (kind) {
      case WalkKind::NextNode: return FindNextNode(0, block, key.bytes.data(), key.count, out, &count);
      case WalkKind::PreviousNode: return FindPreviousNode(0, block, key.bytes.data(), key.count, out, &count);
      case WalkKind::NextSubscript: return FindNextSubscript(0, block, key.bytes.data(), key.count, out);
      case WalkKind::PreviousSubscript: return FindPreviousSubscript(0, block, key.bytes.data(), key.count, out);
    }
    return -1;
  }

  // Whether every walk of `kinds` from key answers what the model does; the
  // failure names the first walk that does not.
  ::testing::AssertionResult WalksMatch(const Model& model, const Key& key,
                                        std::span<const WalkKind> kinds = kAllWalks);
  // Every walk from key meets damage: DATABASE at the tree's damage place.
  void ExpectEveryWalkDamaged(const Key& key) {
    for (WalkKind kind : kAllWalks) {
      SCOPED_TRACE(WalkName(kind));
      ExpectRaise([&] { Run(kind, key); }, ZErrorCode::Database, place::TreeBlockDamaged);
    }
  }

  // No block stays fixed after a walk, whether it answered or raised.
  void ExpectNothingFixed() {
    SpinLockGuard lock(kDatabaseLock);
    const BufferCache* cache = GetBufferCache();
    for (int64_t i = 0; i < cache->bufferCount; ++i) {
      ASSERT_EQ(cache->descriptors[i].fixCount, 0u) << "block " << cache->descriptors[i].blockNumber << " still fixed";
    }
  }
};

std::string Show(const std::optional<Key>& k) {
  if (!k) return "none";
  std::string s = std::to_string(k->count) + ":";
  static const char* hex = "0123456789abcdef";
  for (uint8_t b : k->bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
    s += ' ';
  }
  return s;
}

// ---------------------------------------------------------------------------
// The model: answers computed from a key set by definition, not by walking.

struct Model {
  std::set<Key> keys;

  std::optional<Key> NextNode(const Key& k) const {
    auto it = keys.upper_bound(k);
    if (it == keys.end()) return std::nullopt;
    return *it;
  }
  // Backward: below the key, or, when its last subscript is empty, below
  // everything that lies under its parent (the parent included).
  std::optional<Key> PreviousNode(const Key& k) const {
    const bool emptyLast = k.count > 0 && SubscriptAt(k, k.count - 1)[0] == 0;
    const Key parent = emptyLast ? Prefix(k, k.count - 1) : Key{};
    std::optional<Key> best;
    for (const Key& e : keys) {
      const bool below = emptyLast ? (e < parent || HasPrefix(e, parent)) : e < k;
      if (below) best = e;
    }
    return best;
  }
  // The subscripts at level n under the key's parent, after (forward) or
  // before its last one: the nearest of them. An empty last one comes
  // before them all forward and after them all backward.
  std::optional<Key> SubscriptStep(const Key& k, bool forward) const {
    if (k.count == 0) return std::nullopt;
    const Key parent = Prefix(k, k.count - 1);
    const std::vector<uint8_t> last = SubscriptAt(k, k.count - 1);
    const int direction = forward ? 1 : -1;
    std::optional<std::vector<uint8_t>> best;
    for (const Key& e : keys) {
      if (e.count < k.count || !HasPrefix(e, parent)) continue;
      const std::vector<uint8_t> s = SubscriptAt(e, k.count - 1);
      const bool beyond = (!forward && last[0] == 0) || CompareSubs(s, last) * direction > 0;
      if (beyond && (!best || CompareSubs(s, *best) * direction < 0)) best = s;
    }
    if (!best) return std::nullopt;
    return SubscriptKey(*best);
  }
  std::optional<Key> Answer(WalkKind kind, const Key& k) const {
    switch (kind) {
      case WalkKind::NextNode: return NextNode(k);
      case WalkKind::PreviousNode: return PreviousNode(k);
      case WalkKind::NextSubscript: return SubscriptStep(k, true);
      case WalkKind::PreviousSubscript: return SubscriptStep(k, false);
    }
    return std::nullopt;
  }
};

::testing::AssertionResult TreeOrderTest::WalksMatch(const Model& model, const Key& key,
                                                     std::span<const WalkKind> kinds) {
  for (WalkKind kind : kinds) {
    const std::string got = Show(Run(kind, key));
    const std::string want = Show(model.Answer(kind, key));
    if (got != want) {
      return ::testing::AssertionFailure() << WalkName(kind) << " from " << Show(key) << ": " << got
                                           << ", the model says " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

uint64_t Seed(uint64_t fallback) {
  const char* text = std::getenv("ORX_TREE_ORDER_SEED");
  const uint64_t seed = text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
  std::printf("tree_order seed %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Random keys of 1 to 4 subscripts mixing integers, doubles and strings,
// drawn from small ranges so that they share prefixes and subtrees.
class RandomKeys {
 public:
  explicit RandomKeys(std::mt19937_64& rng) : rng_(rng) {}

  Sub Subscript() {
    switch (Pick(8)) {
      case 0: case 1: case 2: return static_cast<int>(Pick(12)) - 3;
      case 3: return static_cast<double>(static_cast<int>(Pick(40)) - 20) / 8.0;
      case 4: return static_cast<int64_t>(1) << 40 | Pick(3);
      case 5: {
        std::string s(1 + Pick(3), 'a');
        for (char& c : s) c = static_cast<char>('a' + Pick(4));
        return s;
      }
      case 6: return std::string(1, static_cast<char>('A' + Pick(3)));
      default: return Pick(40) == 0 ? Sub("") : Sub(static_cast<int>(Pick(5)));
    }
  }
  // A node's subscripts. An empty subscript may stand anywhere but last: a
  // backward step from a key with an empty last subscript starts after its
  // siblings, so a chain of backward steps could not pass such a node.
  std::vector<Sub> Subscripts() {
    std::vector<Sub> subs;
    const uint32_t depth = 1 + Pick(4);
    for (uint32_t i = 0; i < depth; ++i) subs.push_back(Subscript());
    if (subs.back().kind == Sub::Str && subs.back().s.empty()) subs.back() = Sub(0);
    return subs;
  }
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937_64& rng_;
};

// Search keys for a key set: existing ones, absent ones, and both with the
// last subscript made empty or cut off.
std::vector<Key> SearchKeys(const std::vector<Key>& existing, RandomKeys& gen, size_t count) {
  std::vector<Key> out;
  out.push_back(Key{});
  out.push_back(K({""}));
  for (size_t i = 0; i < count; ++i) {
    Key k = gen.Pick(2) == 0 && !existing.empty() ? existing[gen.Pick(static_cast<uint32_t>(existing.size()))]
                                                  : K(gen.Subscripts());
    switch (gen.Pick(4)) {
      case 0: {  // last subscript empty
        Key parent = Prefix(k, k.count - 1);
        parent.bytes.push_back(0);
        parent.count++;
        k = parent;
        break;
      }
      case 1:
        if (k.count > 1) k = Prefix(k, k.count - 1);
        break;
      default:
        break;
    }
    out.push_back(k);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Comparators.

// The string stack for the key encoder (released afterwards when this test
// set it up).
class TreeOrderComparators : public ::testing::Test {
 protected:
  void SetUp() override {
    ownsStack_ = gStringStack.base == nullptr;
    InitStringStack();
  }
  void TearDown() override {
    if (ownsStack_) ReleaseStringStack();
  }

 private:
  bool ownsStack_ = false;
};

TEST_F(TreeOrderComparators, AfterEmptyPutsTheKeyAfterEveryDescendantOfItsParent) {
  StringStackGuard stack;
  struct Case {
    std::vector<Sub> key;     // last subscript empty
    std::vector<Sub> record;
    int sign;
  } cases[] = {
      {{1, ""}, {1}, 1},              // the parent itself
      {{1, ""}, {}, 1},               // an ancestor
      {{1, ""}, {1, 5}, 1},           // a child
      {{1, ""}, {1, "zz", 3}, 1},     // a deeper descendant
      {{1, ""}, {1, ""}, 1},          // a node with an empty subscript there
      {{1, ""}, {0, 9}, 1},           // an earlier parent
      {{1, ""}, {2}, -1},             // a later parent
      {{1, ""}, {"a"}, -1},
      {{""}, {1}, 1},                 // level 1: everything lies before
      {{""}, {"zzz", 1}, 1},
      {{"a", 2, ""}, {"a", 1, 9}, 1},
      {{"a", 2, ""}, {"a", 3}, -1},
      {{"a", 2, ""}, {"a"}, 1},
  };
  for (const Case& c : cases) {
    const Key key = K(c.key);
    const Key rec = K(c.record);
    const int32_t full = CompareKeysAfterEmpty(key.bytes.data(), key.count, rec.bytes.data(), rec.count);
    EXPECT_EQ(full > 0 ? 1 : -1, c.sign) << Show(key) << " vs " << Show(rec);
    EXPECT_NE(full, 0);
    // Every split of the record into a full key's prefix and own subscripts.
    for (int32_t p = 0; p <= rec.count; ++p) {
      const Key fullKey = K(c.record);  // the prefix comes from a full key with more after it
      const uint8_t* own = rec.bytes.data() + KeyLength(rec.bytes.data(), p);
      const int32_t parts =
          CompareKeyWithPartsAfterEmpty(key.bytes.data(), key.count, fullKey.bytes.data(), p, rec.count - p, own);
      EXPECT_EQ(parts > 0 ? 1 : -1, c.sign) << Show(key) << " vs " << Show(rec) << " p=" << p;
    }
  }
}

TEST_F(TreeOrderComparators, OrderComparatorsLookAtTheFirstNSubscripts) {
  StringStackGuard stack;
  struct Case {
    std::vector<Sub> key;
    std::vector<Sub> record;
    int sign;                 // of the result
    std::vector<Sub> level;   // the record's level-n subscript when sign is 0
    int lastOrder;            // key's last against it (sign), plain comparator
  } cases[] = {
      {{1, 5}, {0, 9}, 1, {}, 0},          // earlier parent
      {{1, 5}, {2}, -1, {}, 0},            // later parent, shorter
      {{1, 5}, {2, 0, 0}, -1, {}, 0},
      {{1, 5}, {1}, 1, {}, 0},             // the parent
      {{1, 5}, {}, 1, {}, 0},              // the root node
      {{1, 5}, {1, 3}, 0, {3}, 1},
      {{1, 5}, {1, 5}, 0, {5}, 0},
      {{1, 5}, {1, 5, "x"}, 0, {5}, 0},    // a descendant of the key
      {{1, 5}, {1, "a", 2}, 0, {"a"}, -1},
      {{7}, {3, 1}, 0, {3}, 1},            // level 1: every record with a subscript agrees
      {{7}, {}, 1, {}, 0},
      {{"b", 2.5, -1}, {"b", 2.5, -2, 0}, 0, {-2}, 1},
      {{"b", 2.5, -1}, {"b", 2.75}, -1, {}, 0},
      {{"b", 2.5, -1}, {"b", 2.25, 7}, 1, {}, 0},
  };
  for (const Case& c : cases) {
    const Key key = K(c.key);
    const Key rec = K(c.record);
    const std::vector<uint8_t> level = c.level.empty() ? std::vector<uint8_t>{} : S(c.level[0]);
    for (int afterEmpty = 0; afterEmpty < 2; ++afterEmpty) {
      for (int32_t p = 0; p <= rec.count; ++p) {
        tree_walk::OrderMatch m;
        const uint8_t* own = rec.bytes.data() + KeyLength(rec.bytes.data(), p);
        int32_t r;
        if (p == 0) {
          r = afterEmpty ? CompareForOrderAfterEmpty(key.bytes.data(), key.count, rec.bytes.data(), rec.count, &m)
                         : CompareForOrder(key.bytes.data(), key.count, rec.bytes.data(), rec.count, &m);
        } else {
          r = afterEmpty ? CompareForOrderWithPartsAfterEmpty(key.bytes.data(), key.count, rec.bytes.data(), p,
                                                              rec.count - p, own, &m)
                         : CompareForOrderWithParts(key.bytes.data(), key.count, rec.bytes.data(), p,
                                                    rec.count - p, own, &m);
        }
        const int sign = r > 0 ? 1 : r < 0 ? -1 : 0;
        SCOPED_TRACE(Show(key) + " vs " + Show(rec) + " p=" + std::to_string(p) +
                     (afterEmpty ? " after-empty" : ""));
        EXPECT_EQ(sign, c.sign);
        if (c.sign == 0 && sign == 0) {
          ASSERT_NE(m.subscript, nullptr);
          EXPECT_EQ(std::vector<uint8_t>(m.subscript, m.subscript + m.subscript[0] + 1), level);
          const int lastSign = m.lastOrder > 0 ? 1 : m.lastOrder < 0 ? -1 : 0;
          EXPECT_EQ(lastSign, afterEmpty ? 1 : c.lastOrder);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// One data block.

class OneBlockTest : public TreeOrderTest {
 protected:
  void SetUp() override {
    TreeOrderTest::SetUp();
    keys_ = {K({}),          K({-1}),         K({1}),           K({1, 2}),      K({1, 5}),
             K({1, 5, "x"}), K({1, "a"}),     K({3}),           K({3, 0.5}),    K({3, "b", 1}),
             K({"b"}),       K({"b", "c"}),   K({"b", "c", 2}), K({"bb"})};
    std::sort(keys_.begin(), keys_.end());
    PlaceRoot(DataImage(keys_));
    for (const Key& k : keys_) model_.keys.insert(k);
  }
  std::vector<Key> keys_;
  Model model_;
};

TEST_F(OneBlockTest, TheRecordsAreCompressedAsTheWritersDoIt) {
  // The set-up really holds prefix-compressed records (p > 0), so the walks
  // below meet both record kinds.
  const Image root = ReadBlock(Root("X", false));
  int compressed = 0;
  for (TreeRecordWalk w(root.data(), 0, BlockType::DataBlock); !w.Done(); w.Advance()) {
    if (w.Record().prefix > 0) ++compressed;
  }
  EXPECT_GE(compressed, 6);
}

TEST_F(OneBlockTest, OrderAndQueryCases) {
  struct Case {
    WalkKind kind;
    std::vector<Sub> key;
    std::optional<std::vector<Sub>> answer;  // a whole key, or the subscript alone
  } cases[] = {
      // $ORDER with an empty last subscript: first and last subscript.
      {WalkKind::NextSubscript, {""}, std::vector<Sub>{-1}},
      {WalkKind::PreviousSubscript, {""}, std::vector<Sub>{"bb"}},
      {WalkKind::NextSubscript, {1, ""}, std::vector<Sub>{2}},
      {WalkKind::PreviousSubscript, {1, ""}, std::vector<Sub>{"a"}},
      {WalkKind::PreviousSubscript, {1, 5, ""}, std::vector<Sub>{"x"}},
      // The next subscript skips the children of the key's own node.
      {WalkKind::NextSubscript, {1}, std::vector<Sub>{3}},
      {WalkKind::NextSubscript, {1, 2}, std::vector<Sub>{5}},
      {WalkKind::NextSubscript, {1, 5}, std::vector<Sub>{"a"}},
      {WalkKind::PreviousSubscript, {3}, std::vector<Sub>{1}},
      {WalkKind::PreviousSubscript, {1, "a"}, std::vector<Sub>{5}},
      {WalkKind::PreviousSubscript, {2}, std::vector<Sub>{1}},
      {WalkKind::NextSubscript, {2}, std::vector<Sub>{3}},
      // Past the ends, and parents with no children.
      {WalkKind::NextSubscript, {"bb"}, std::nullopt},
      {WalkKind::NextSubscript, {"zz"}, std::nullopt},
      {WalkKind::PreviousSubscript, {-1}, std::nullopt},
      {WalkKind::PreviousSubscript, {-5}, std::nullopt},
      {WalkKind::NextSubscript, {1, "a"}, std::nullopt},
      {WalkKind::PreviousSubscript, {1, 2}, std::nullopt},
      {WalkKind::NextSubscript, {-1, ""}, std::nullopt},
      {WalkKind::PreviousSubscript, {-1, ""}, std::nullopt},
      {WalkKind::PreviousSubscript, {2, ""}, std::nullopt},
      {WalkKind::NextSubscript, {3, 0.5, ""}, std::nullopt},
      {WalkKind::NextSubscript, {3, "b", ""}, std::vector<Sub>{1}},
      // $QUERY forward: into the children, else on to the next node.
      {WalkKind::NextNode, {1}, std::vector<Sub>{1, 2}},
      {WalkKind::NextNode, {1, "a"}, std::vector<Sub>{3}},
      {WalkKind::NextNode, {2}, std::vector<Sub>{3}},
      {WalkKind::NextNode, {}, std::vector<Sub>{-1}},
      {WalkKind::NextNode, {""}, std::vector<Sub>{-1}},
      {WalkKind::NextNode, {"bb"}, std::nullopt},
      {WalkKind::NextNode, {"b", "c", 2}, std::vector<Sub>{"bb"}},
      // $QUERY backward.
      {WalkKind::PreviousNode, {1, 2}, std::vector<Sub>{1}},
      {WalkKind::PreviousNode, {1, ""}, std::vector<Sub>{1, "a"}},     // the last descendant
      {WalkKind::PreviousNode, {3, "b", ""}, std::vector<Sub>{3, "b", 1}},
      {WalkKind::PreviousNode, {-1, ""}, std::vector<Sub>{-1}},        // itself: no descendants
      {WalkKind::PreviousNode, {2, ""}, std::vector<Sub>{1, "a"}},     // absent: what lies before
      {WalkKind::PreviousNode, {""}, std::vector<Sub>{"bb"}},
      {WalkKind::PreviousNode, {3}, std::vector<Sub>{1, "a"}},
      {WalkKind::PreviousNode, {-1}, std::vector<Sub>{}},              // the global's own node
      {WalkKind::PreviousNode, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Key key = K(c.key);
    std::optional<Key> want;
    if (c.answer) {
      const bool subscript = c.kind == WalkKind::NextSubscript || c.kind == WalkKind::PreviousSubscript;
      want = subscript ? SubscriptKey(S((*c.answer)[0])) : K(*c.answer);
    }
    const std::optional<Key> got = Run(c.kind, key);
    EXPECT_EQ(Show(got), Show(want)) << WalkName(c.kind) << " from " << Show(key);
    // The model agrees with the table, so the random tests check the same thing.
    EXPECT_EQ(Show(model_.Answer(c.kind, key)), Show(want)) << "model: " << WalkName(c.kind) << " from " << Show(key);
  }
  ExpectNothingFixed();
}

TEST_F(OneBlockTest, EveryWalkMatchesTheModel) {
  std::mt19937_64 rng(Seed(11));
  RandomKeys gen(rng);
  for (const Key& k : SearchKeys(keys_, gen, 400)) EXPECT_TRUE(WalksMatch(model_, k));
}

TEST_F(TreeOrderTest, AnEmptyTreeAnswersNothing) {
  for (const Image& image : {EmptyImage(BlockType::DataBlock), EmptyImage(BlockType::IndexBlock)}) {
    PlaceRoot(image);
    for (WalkKind kind : kAllWalks) {
      for (const Key& k : {Key{}, K({""}), K({1}), K({1, ""}), K({"a", 2})}) {
        EXPECT_FALSE(Run(kind, k).has_value()) << WalkName(kind) << " from " << Show(k);
      }
    }
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, LongStringNodesAreFoundWithoutReadingTheirChains) {
  // The long-string form points at a block beyond the datafile: reading it
  // would fail, so every answer here proves the value was left alone.
  const std::vector<Key> keys = {K({1}), K({2}), K({2, 1}), K({3})};
  const std::vector<Image> values = {LongStringImage(0xFFFFFF00u), LongStringImage(0xFFFFFF01u), Int32Image(7),
                                     LongStringImage(0xFFFFFF02u)};
  PlaceRoot(DataImage(keys, &values));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({1}))), Show(K({2})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({3}))), Show(K({2, 1})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({""}))), Show(K({3})));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({1}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({""}))), Show(SubscriptKey(S(3))));
  ExpectNothingFixed();
}

// ---------------------------------------------------------------------------
// Two levels: answers in the neighbour blocks, separators of killed nodes,
// child pointers of 0.

class TwoLevelTest : public TreeOrderTest {
 protected:
  // Data blocks of the given keys under one root index block whose
  // separators are given (one fewer than blocks); a block given as empty
  // becomes a child of 0 when zeroChild is set.
  void Build(const std::vector<std::vector<Key>>& blocks, const std::vector<Key>& separators,
             bool zeroChildForEmpty = false) {
    ASSERT_EQ(separators.size() + 1, blocks.size());
    std::vector<uint64_t> children;
    for (const auto& keys : blocks) {
      children.push_back(keys.empty() && zeroChildForEmpty ? 0 : Place(DataImage(keys)));
      for (const Key& k : keys) model_.keys.insert(k);
    }
    std::vector<Separator> seps;
    for (size_t i = 0; i < separators.size(); ++i) seps.push_back({separators[i], children[i]});
    root_ = PlaceRoot(IndexImage(seps, children.back()));
  }
  void ExpectAll(const std::vector<Key>& searchKeys) {
    for (const Key& k : searchKeys) EXPECT_TRUE(WalksMatch(model_, k));
    ExpectNothingFixed();
  }
  Model model_;
  uint64_t root_ = 0;
};

TEST_F(TwoLevelTest, AnswersInTheNeighbourBlocks) {
  Build({{K({1}), K({2}), K({3}), K({3, 1})}, {K({4}), K({5}), K({5, 2})}, {K({6}), K({7, 1})}},
        {K({4}), K({6})});
  // The first record of the right neighbour, the last of the left one.
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({3}))), Show(SubscriptKey(S(4))));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({3, 1}))), Show(K({4})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({4}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({4}))), Show(K({3, 1})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({6}))), Show(K({5, 2})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({5, ""}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({5}))), Show(SubscriptKey(S(6))));
  // Past the last subscript in the last data block of the tree.
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({7})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextNode, K({7, 1})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({7, 1})).has_value());
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({""}))), Show(SubscriptKey(S(7))));
  std::vector<Key> search;
  for (int i = 0; i <= 8; ++i) {
    search.push_back(K({i}));
    search.push_back(K({i, ""}));
    search.push_back(K({i, 1}));
    search.push_back(K({i, 2, ""}));
  }
  search.push_back(K({""}));
  search.push_back(Key{});
  ExpectAll(search);
}

TEST_F(TwoLevelTest, BackwardOrderNeverNamesTheSubscriptOfAKilledSeparator) {
  // The separators ^X(2,5) and ^X(5) were copied from nodes that have been
  // killed since: no node lies under ^X(2), and ^X(5) is gone.
  Build({{K({1}), K({1, 9})}, {K({3}), K({3, 1})}, {K({7}), K({9})}}, {K({2, 5}), K({5})});
  EXPECT_FALSE(Run(WalkKind::PreviousSubscript, K({2, 9})).has_value());
  EXPECT_FALSE(Run(WalkKind::PreviousSubscript, K({2, ""})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({2, 1})).has_value());
  EXPECT_FALSE(Run(WalkKind::NextSubscript, K({2, ""})).has_value());
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({6}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({5}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({7}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({3}))), Show(SubscriptKey(S(1))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({3}))), Show(SubscriptKey(S(7))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({5, ""}))), Show(K({3, 1})));
  std::vector<Key> search;
  for (int i = 0; i <= 10; ++i) {
    for (const Key& k : {K({i}), K({i, ""}), K({i, 5}), K({i, 9}), K({i, 5, ""})}) search.push_back(k);
  }
  ExpectAll(search);
}

TEST_F(TwoLevelTest, SeparatorsEqualToTheKeyAndDeepSeparators) {
  // Separators that are nodes, and separators in the middle of a subtree
  // (^X(2,5) splits ^X(2)'s children over two blocks).
  Build({{K({1}), K({2}), K({2, 1}), K({2, 4, 4})}, {K({2, 5}), K({2, 5, 1}), K({2, 8})}, {K({3}), K({3, "a"})}},
        {K({2, 5}), K({3})});
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2, 4}))), Show(SubscriptKey(S(5))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({2, 5}))), Show(SubscriptKey(S(4))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({2, ""}))), Show(SubscriptKey(S(8))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2, ""}))), Show(SubscriptKey(S(1))));
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2}))), Show(SubscriptKey(S(3))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({3}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({2, 4, 4}))), Show(K({2, 5})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({2, 5}))), Show(K({2, 4, 4})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({2, ""}))), Show(K({2, 8})));
  std::vector<Key> search;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 9; ++j) {
      for (const Key& k : {K({i}), K({i, ""}), K({i, j}), K({i, j, ""}), K({i, j, 4}), K({i, "a"})}) {
        search.push_back(k);
      }
    }
  }
  ExpectAll(search);
}

TEST_F(TwoLevelTest, EmptySubtreesArePassedBothWays) {
  // Children of 0 on both sides of the middle, and at the ends.
  Build({{}, {K({1}), K({2})}, {}, {}, {K({6}), K({6, 1})}, {}}, {K({1}), K({3}), K({4}), K({5}), K({7})}, true);
  EXPECT_EQ(Show(Run(WalkKind::NextSubscript, K({2}))), Show(SubscriptKey(S(6))));
  EXPECT_EQ(Show(Run(WalkKind::NextNode, K({2}))), Show(K({6})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({6}))), Show(SubscriptKey(S(2))));
  EXPECT_EQ(Show(Run(WalkKind::PreviousNode, K({5, ""}))), Show(K({2})));
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, K({""}))), Show(SubscriptKey(S(6))));
  std::vector<Key> search;
  for (int i = 0; i <= 8; ++i) {
    for (const Key& k : {K({i}), K({i, ""}), K({i, 1}), K({i, 0})}) search.push_back(k);
  }
  ExpectAll(search);
}

TEST_F(TwoLevelTest, EmptyDataBlocksArePassedBothWays) {
  // The same with empty data blocks where the children of 0 were.
  Build({{}, {K({1}), K({2})}, {}, {}, {K({6}), K({6, 1})}, {}}, {K({1}), K({3}), K({4}), K({5}), K({7})}, false);
  std::vector<Key> search;
  for (int i = 0; i <= 8; ++i) {
    for (const Key& k : {K({i}), K({i, ""}), K({i, 1}), K({i, 0})}) search.push_back(k);
  }
  ExpectAll(search);
}

// ---------------------------------------------------------------------------
// Deep random trees built by hand.

// The shapes: data blocks of at most maxLeaf keys, index blocks of at most
// maxFan children.
struct Shape {
  uint32_t maxLeaf, maxFan;
};

class RandomShapeTest : public TreeOrderTest, public ::testing::WithParamInterface<Shape> {
 protected:

  struct Span {
    uint64_t block;  // 0: an empty subtree
    Key low;         // the first key of its range (live or killed)
  };

  // Builds a tree over `all` (ascending): data blocks of 1 to maxLeaf keys
  // each (killed keys take a place in the ranges but no record), index
  // blocks of 2 to maxFan children, separators = the first key of each
  // child's range. A range without a live key becomes a child of 0 or an
  // empty data block.
  void Build(const std::vector<Key>& all, const std::vector<bool>& live, std::mt19937_64& rng, uint32_t maxLeaf,
             uint32_t maxFan) {
    std::vector<Span> level;
    for (size_t i = 0; i < all.size();) {
      const size_t n = std::min<size_t>(1 + rng() % maxLeaf, all.size() - i);
      std::vector<Key> keys;
      for (size_t j = i; j < i + n; ++j) {
        if (live[j]) keys.push_back(all[j]);
      }
      uint64_t block = 0;
      if (!keys.empty() || rng() % 2 == 0) block = Place(DataImage(keys));
      level.push_back({block, all[i]});
      i += n;
    }
    depth_ = 1;
    while (level.size() > 1) {
      std::vector<Span> up;
      for (size_t i = 0; i < level.size();) {
        size_t n = std::min<size_t>(2 + rng() % (maxFan - 1), level.size() - i);
        if (level.size() - i - n == 1) ++n;  // no index block with a single child
        std::vector<Separator> seps;
        for (size_t j = i; j + 1 < i + n; ++j) seps.push_back({level[j + 1].low, level[j].block});
        up.push_back({Place(IndexImage(seps, level[i + n - 1].block)), level[i].low});
        i += n;
      }
      level = up;
      ++depth_;
    }
    const Image top = level[0].block == 0 ? EmptyImage(BlockType::DataBlock) : ReadBlock(level[0].block);
    PlaceRoot(top);
  }
  int depth_ = 0;
};

TEST_P(RandomShapeTest, DeepTreesMatchTheModel) {
  const Shape shape = GetParam();
  std::mt19937_64 rng(Seed(20240611 + shape.maxLeaf * 100 + shape.maxFan));
  RandomKeys gen(rng);
  std::set<Key> drawn;
  while (drawn.size() < 1500) drawn.insert(K(gen.Subscripts()));
  drawn.insert(Key{});  // the global's own node
  const std::vector<Key> all(drawn.begin(), drawn.end());
  std::vector<bool> live(all.size());
  Model model;
  std::vector<Key> liveKeys;
  for (size_t i = 0; i < all.size(); ++i) {
    live[i] = gen.Pick(5) != 0;  // one in five was killed
    if (live[i]) {
      model.keys.insert(all[i]);
      liveKeys.push_back(all[i]);
    }
  }
  Build(all, live, rng, shape.maxLeaf, shape.maxFan);
  EXPECT_GE(depth_, 3);
  std::vector<Key> search = SearchKeys(liveKeys, gen, 1200);
  for (size_t i = 0; i < all.size(); i += 7) search.push_back(all[i]);  // killed ones and separators too
  for (const Key& k : search) ASSERT_TRUE(WalksMatch(model, k));
  // A whole walk forward and backward meets every node once, in order.
  std::vector<Key> forward;
  for (std::optional<Key> at = Run(WalkKind::NextNode, Key{}); at; at = Run(WalkKind::NextNode, *at)) {
    forward.push_back(*at);
  }
  std::vector<Key> expected;
  for (const Key& k : model.keys) {
    if (k.count > 0) expected.push_back(k);
  }
  EXPECT_EQ(forward.size(), expected.size());
  EXPECT_TRUE(forward == expected);
  std::vector<Key> backward;
  for (std::optional<Key> at = Run(WalkKind::PreviousNode, K({""})); at; at = Run(WalkKind::PreviousNode, *at)) {
    backward.push_back(*at);
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_TRUE(backward == std::vector<Key>(model.keys.begin(), model.keys.end()));
  ExpectNothingFixed();
}

// Blocks of a few records and index blocks of two to five children; then
// data blocks and index blocks big enough for the skip search.
INSTANTIATE_TEST_SUITE_P(Shapes, RandomShapeTest,
                         ::testing::Values(Shape{6, 5}, Shape{6, 3}, Shape{90, 5}, Shape{3, 60}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return "Leaf" + std::to_string(info.param.maxLeaf) + "Fan" +
                                  std::to_string(info.param.maxFan);
                         });

// ---------------------------------------------------------------------------
// Keys the walks refuse, damage they report.

TEST_F(TreeOrderTest, KeysWhoseParentHasMoreThan63SubscriptsAreRefused) {
  PlaceRoot(DataImage({K({1}), K({2})}));
  const uint64_t root = Root("X", false);
  for (int count : {65, 66, 80}) {
    const Key key = K(std::vector<Sub>(static_cast<size_t>(count), Sub(1)));
    for (WalkKind kind : kAllWalks) {
      SCOPED_TRACE(std::string(WalkName(kind)) + " with " + std::to_string(count));
      ExpectRaise([&] { RunOn(kind, root, key); }, ZErrorCode::Database, place::KeyTooManySubscripts);
    }
  }
  // 63 subscripts and an empty 64th (a step from a node of the deepest
  // level) are fine; so are 64 subscripts of which the parent has 63.
  for (bool emptyLast : {true, false}) {
    std::vector<Sub> subs(63, Sub(1));
    subs.push_back(emptyLast ? Sub("") : Sub(1));
    const Key key = K(subs);
    EXPECT_EQ(Show(Run(WalkKind::NextNode, key)), Show(K({2})));
    EXPECT_EQ(Show(Run(WalkKind::PreviousNode, key)), Show(K({1})));
    EXPECT_FALSE(Run(WalkKind::NextSubscript, key).has_value());
    EXPECT_FALSE(Run(WalkKind::PreviousSubscript, key).has_value());
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, BlocksOfAnotherTypeRaiseAtEachWalksPlace) {
  struct Case {
    WalkKind kind;
    ErrorPlace where;
  } cases[] = {
      {WalkKind::NextNode, place::NextNodeBadBlock},
      {WalkKind::PreviousNode, place::PreviousNodeBadBlock},
      {WalkKind::NextSubscript, place::NextSubscriptBadBlock},
      {WalkKind::PreviousSubscript, place::PreviousSubscriptBadBlock},
  };
  // A long-string block as a child of the root, on the path of every walk.
  Image longString(kBlockSize, 0);
  SetBlockTypeWord(longString.data(), BlockType::LongStringBlock);
  const uint64_t stray = Place(longString);
  const uint64_t left = Place(DataImage({K({1})}));
  const uint64_t root = PlaceRoot(IndexImage({{K({5}), left}}, stray));
  for (const Case& c : cases) {
    SCOPED_TRACE(WalkName(c.kind));
    ExpectRaise([&] { Run(c.kind, K({7})); }, ZErrorCode::Database, c.where);
    ExpectNothingFixed();
    // The root itself of the wrong type.
    ExpectRaise([&] { RunOn(c.kind, stray, K({7})); }, ZErrorCode::Database, c.where);
  }
  // The directory's head block and a block never written, named as children.
  for (uint64_t bad : {uint64_t{2}, NewBlock()}) {
    PutBlock(root, IndexImage({{K({5}), left}}, bad));
    for (const Case& c : cases) ExpectRaise([&] { Run(c.kind, K({7})); }, ZErrorCode::Database, c.where);
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, DamagedRecordsAreReportedWithoutACrash) {
  const std::vector<Key> keys = {K({1}), K({1, 2}), K({1, 3}), K({2, "abc"}), K({2, "abd", 1})};
  const Image good = DataImage(keys);
  const uint32_t second = RecordOffset(good, 1);
  const uint32_t fourth = RecordOffset(good, 3);
  ASSERT_GT(good[second + tl::kDataPrefixOffset], 0);  // ^X(1,2) is compressed
  struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
  } damages[] = {
      {"used beyond the record area", [](Image& b) { SetTreeBlockUsed(b.data(), tl::kRecordAreaSize + 1); }},
      {"used cuts a record", [&](Image& b) { SetTreeBlockUsed(b.data(), second - tl::kRecordsOffset + 3); }},
      {"record length past the end", [&](Image& b) { StoreU16(b.data() + second, 0xFFF0); }},
      {"record length inside its key", [&](Image& b) { StoreU16(b.data() + second, 1); }},
      {"first record compressed", [](Image& b) { b[tl::kRecordsOffset + tl::kDataPrefixOffset] = 1; }},
      {"prefix beyond the full key", [&](Image& b) { b[second + tl::kDataPrefixOffset] = 9; }},
      {"own count of 200", [&](Image& b) { b[fourth + tl::kDataOwnCountOffset] = 200; }},
      {"subscript past the record", [&](Image& b) { b[fourth + tl::kDataHeaderSize] = 250; }},
      {"bad stored value", [&](Image& b) {
         const uint32_t keyBytes = static_cast<uint32_t>(keys[3].bytes.size());
         StoreU16(b.data() + fourth + tl::kDataHeaderSize + keyBytes, 0x9000);
       }},
  };
  const Key searches[] = {K({2, "abd"}), K({3}), K({2, ""}), K({""}), K({2, "abc", ""})};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Image bad = good;
    d.apply(bad);
    PlaceRoot(bad);
    for (WalkKind kind : kAllWalks) {
      // Every one of these walks reads the damaged record.
      for (const Key& k : searches) {
        SCOPED_TRACE(std::string(WalkName(kind)) + " from " + Show(k));
        const bool forward = kind == WalkKind::NextNode || kind == WalkKind::NextSubscript;
        if (forward && k == K({""})) {
          // Answered by the first record: only damage to it is met.
          continue;
        }
        ExpectRaise([&] { Run(kind, k); }, ZErrorCode::Database, place::TreeBlockDamaged);
      }
    }
    ExpectNothingFixed();
  }
}

TEST_F(TreeOrderTest, DamageInALargeBlockIsFoundByTheSkipSearch) {
  // A block large enough for the skip search, whose records in the middle
  // are stepped over by their headers: a bad length there is still met.
  std::vector<Key> keys;
  for (int i = 0; i < 120; ++i) {
    keys.push_back(K({i}));
    keys.push_back(K({i, "child"}));
  }
  const Image good = DataImage(keys);
  ASSERT_GT(TreeBlockUsed(good.data()), 640 * 4);
  for (int victim : {101, 150}) {  // a compressed record, a full one
    SCOPED_TRACE("record " + std::to_string(victim));
    Image bad = good;
    StoreU16(bad.data() + RecordOffset(good, victim), 0xFFF0);
    PlaceRoot(bad);
    ExpectEveryWalkDamaged(K({200}));
  }
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, DamagedIndexBlocksAreReported) {
  const uint64_t a = Place(DataImage({K({1}), K({2})}));
  const uint64_t b = Place(DataImage({K({5}), K({6})}));
  const uint64_t c = Place(DataImage({K({8}), K({9})}));
  const Image good = IndexImage({{K({5}), a}, {K({8}), b}}, c);
  const uint32_t second = RecordOffset(good, 1);
  struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
  } damages[] = {
      {"used below the trailing child", [](Image& b) { SetTreeBlockUsed(b.data(), 5); }},
      {"used beyond the record area", [](Image& b) { SetTreeBlockUsed(b.data(), 9000); }},
      {"key length past the end", [&](Image& b) { StoreU16(b.data() + second + tl::kIndexKeyLengthOffset, 8000); }},
      {"key length disagrees with the key", [&](Image& b) {
         StoreU16(b.data() + second + tl::kIndexKeyLengthOffset, 2);
       }},
      {"own count of 64", [&](Image& b) { b[second + tl::kIndexOwnCountOffset] = 64; }},
      {"first separator compressed", [](Image& b) { b[tl::kRecordsOffset + tl::kIndexPrefixOffset] = 1; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Image bad = good;
    d.apply(bad);
    PlaceRoot(bad);
    ExpectEveryWalkDamaged(K({9}));
    ExpectNothingFixed();
  }
}

TEST_F(TreeOrderTest, ASubscriptTooLongToHandBackIsDamage) {
  // A level-n subscript whose length byte (255) exceeds any EncodedSubscript
  // though the record holds its bytes: $ORDER must not copy 256 bytes into a
  // buffer of kMaxEncodedSubscript.
  Key longSub;
  longSub.count = 1;
  longSub.bytes.assign(256, 'a');
  longSub.bytes[0] = 255;
  longSub.bytes[1] = 0xFF;
  PlaceRoot(DataImage({K({1}), longSub}));
  ExpectRaise([&] { Run(WalkKind::NextSubscript, K({1})); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectRaise([&] { Run(WalkKind::PreviousSubscript, K({""})); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingFixed();
}

TEST_F(TreeOrderTest, CyclesAndEndlessEmptySubtreesEndInDamage) {
  // A root whose children point back at the root: the depth bound ends it.
  const uint64_t root = Root("X", true);
  PutBlock(root, IndexImage({{K({5}), root}, {K({8}), root}}, root));
  ExpectEveryWalkDamaged(K({6}));
  ExpectNothingFixed();
  // Three levels of 60 children each, every one of them the same empty
  // subtree: each walk would visit 60^3 blocks; the visit bound ends it.
  auto fanOut = [](uint64_t child) {
    std::vector<Separator> seps;
    for (int i = 0; i < 60; ++i) seps.push_back({K({i * 10}), child});
    return IndexImage(seps, child);
  };
  const uint64_t empty = Place(EmptyImage(BlockType::DataBlock));
  PutBlock(root, fanOut(Place(fanOut(Place(fanOut(empty))))));
  for (const Key& k : {K({295}), K({""})}) {
    SCOPED_TRACE("from " + Show(k));
    ExpectEveryWalkDamaged(k);
  }
  // Below the first separator as well: the child there holds separators far
  // past the range its parent gives it.
  ExpectEveryWalkDamaged(K({-1}));
  ExpectNothingFixed();
}

// ---------------------------------------------------------------------------
// Trees grown by SetNode.

class GrownTreeTest : public TreeOrderTest {
 protected:
  // False (and the test skipped) while SetNode is not built yet.
  bool SetNodeWorks() {
    try {
      Set("PROBE", K({1}), 1);
      return true;
    } catch (const mexception&) {
      if (GetErrorState().code == static_cast<int32_t>(ZErrorCode::Unimplemented)) return false;
      throw;
    }
  }
};

TEST_F(GrownTreeTest, RandomKeysMatchTheModelAtEveryLevel) {
  if (!SetNodeWorks()) GTEST_SKIP() << "SetNode is not built yet";
  std::mt19937_64 rng(Seed(77));
  RandomKeys gen(rng);
  Model model;
  std::vector<Key> inserted;
  for (int i = 0; i < 2500; ++i) {
    const Key k = K(gen.Subscripts());
    // Values of every kind, some long enough for long-string chains.
    const uint32_t kind = gen.Pick(20);
    if (kind == 0) {
      Set("X", k, std::string(2049 + gen.Pick(9000), 'q'));
    } else if (kind < 5) {
      Set("X", k, static_cast<int>(i));
    } else {
      Set("X", k, std::string(gen.Pick(30), 'v'));
    }
    model.keys.insert(k);
    inserted.push_back(k);
  }
  const Image root = ReadBlock(Root("X", false));
  EXPECT_EQ(BlockTypeWord(root.data()), static_cast<uint16_t>(BlockType::IndexBlock)) << "the tree did not grow";
  // $ORDER at every level of every other node, both ways, from the node's
  // ancestor at that level and from that ancestor's last subscript made
  // empty (the first and the last subscript of the level).
  int nodeNumber = 0;
  for (const Key& node : model.keys) {
    if (nodeNumber++ % 2 != 0) continue;
    for (int32_t level = 1; level <= node.count; ++level) {
      Key empty = Prefix(node, level - 1);
      empty.bytes.push_back(0);
      empty.count++;
      for (const Key& k : {Prefix(node, level), empty}) ASSERT_TRUE(WalksMatch(model, k, kOrderWalks));
    }
  }
  for (const Key& k : SearchKeys(inserted, gen, 1500)) ASSERT_TRUE(WalksMatch(model, k));
  const std::vector<Key> walked = Walk("X");
  std::vector<Key> expected;
  for (const Key& k : model.keys) {
    if (k.count > 0) expected.push_back(k);
  }
  EXPECT_TRUE(walked == expected);
  ExpectNothingFixed();
}

TEST_F(GrownTreeTest, KilledSeparatorsAreNotAnswers) {
  if (!SetNodeWorks()) GTEST_SKIP() << "SetNode is not built yet";
  // Enough nodes under each first subscript for the root to become an index
  // block whose separators name nodes ^X(i,j).
  Model model;
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 40; ++j) {
      const Key k = K({i, j});
      Set("X", k, std::string(20, 'w'));
      model.keys.insert(k);
    }
  }
  const uint64_t rootBlock = Root("X", false);
  const Image root = ReadBlock(rootBlock);
  ASSERT_EQ(BlockTypeWord(root.data()), static_cast<uint16_t>(BlockType::IndexBlock));
  // The first subscript of a separator in the middle of the root.
  TreeRecordWalk w(root.data(), rootBlock, BlockType::IndexBlock);
  int records = 0;
  for (; !w.Done(); w.Advance()) ++records;
  ASSERT_GE(records, 2);
  TreeRecordWalk again(root.data(), rootBlock, BlockType::IndexBlock);
  for (int i = 0; i < records / 2; ++i) again.Advance();
  uint8_t separator[kKeyBufferSize];
  int32_t count = 0;
  again.WholeKey(separator, &count);
  const Key sep = KeyFrom(separator, count);
  const std::vector<uint8_t> first = SubscriptAt(sep, 0);
  int32_t i = 0;
  {
    StringStackGuard stack;
    i = Int32Of(DecodeSubscript(first.data()));
  }
  // Kill every node under that first subscript (hand-made trees cover the
  // same ground while the kill code is not built).
  bool killed = false;
  try {
    Kill("X", {i});
    killed = true;
  } catch (const mexception&) {
    ASSERT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Unimplemented))
        << "the kill raised at " << GetErrorState().place;
  }
  if (!killed) GTEST_SKIP() << "the kill code is not built yet";
  // The separator stays in the root, naming a node that no longer exists.
  bool separatorStays = false;
  const Image rootAfter = ReadBlock(rootBlock);
  for (TreeRecordWalk w(rootAfter.data(), rootBlock, BlockType::IndexBlock); !w.Done(); w.Advance()) {
    int32_t n = 0;
    uint8_t key[kKeyBufferSize];
    w.WholeKey(key, &n);
    if (KeyFrom(key, n) == sep) separatorStays = true;
  }
  ASSERT_TRUE(separatorStays) << "the kill took the separator " << Show(sep) << " away";
  for (auto it = model.keys.begin(); it != model.keys.end();) {
    it = HasPrefix(*it, Prefix(sep, 1)) ? model.keys.erase(it) : std::next(it);
  }
  // The separator's first subscript no longer exists at level 1, nor does
  // any of its second-level subscripts.
  const Key after = K({i + 1});
  EXPECT_EQ(Show(Run(WalkKind::PreviousSubscript, after)), Show(model.Answer(WalkKind::PreviousSubscript, after)));
  std::vector<Key> search = {Prefix(sep, 1), sep, after};
  Key empty = Prefix(sep, 1);
  empty.bytes.push_back(0);
  empty.count++;
  search.push_back(empty);
  for (const Key& k : search) EXPECT_TRUE(WalksMatch(model, k));
  EXPECT_FALSE(Run(WalkKind::PreviousSubscript, empty).has_value());
  ExpectNothingFixed();
}

}  // namespace
}  // namespace orx
