// tree_order_test_support.h - what the $ORDER and $QUERY tests share: keys
// and subscripts as the tests build them, block images laid out by hand
// with the record writers, the walks by kind, a fixture that places images
// as blocks of ^X and runs the walks, the model that answers every walk from
// a key set alone, and random keys. The bodies are in
// tree_order_test_support.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/db_gbl_tree_walk.h"
#include "tree_test_support.h"

namespace orx::tree_order_testing {

using namespace tree_testing;
namespace tl = tree_layout;

using Image = std::vector<uint8_t>;

inline Key K(const std::vector<Sub>& subs) { return EncodeKey(subs); }

// An encoded subscript with its length byte, as $ORDER hands it back.
inline std::vector<uint8_t> S(const Sub& sub) { return EncodeKey({sub}).bytes; }

// The key of a single encoded subscript.
inline Key SubscriptKey(const std::vector<uint8_t>& subscript) { return KeyFrom(subscript.data(), 1); }

// The first `count` subscripts of key.
inline Key Prefix(const Key& key, int32_t count) { return KeyFrom(key.bytes.data(), count); }

// Subscript number i of key, with its length byte.
std::vector<uint8_t> SubscriptAt(const Key& key, int32_t i);

bool HasPrefix(const Key& key, const Key& prefix);

int32_t CompareSubs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A key's bytes for the record writers, never null (they copy from it).
const uint8_t* KeyBytes(const Key& k);

// Stored value images.
Image StringImage(const std::string& text);
Image Int32Image(int32_t x);
// The long-string form pointing at `block`: the walks must never follow it.
Image LongStringImage(uint64_t block);

// A block image of the given type for global "X", empty.
Image EmptyImage(BlockType type);

// A data block holding keys (ascending), each compressed against the last
// full key as the writers do; values default to a short string.
Image DataImage(const std::vector<Key>& keys, const std::vector<Image>* values = nullptr);

struct Separator {
  Key key;
  uint64_t child;
};

// An index block of separators (ascending) and a trailing child.
Image IndexImage(const std::vector<Separator>& separators, uint64_t trailing);

// Offset of record number i (0 = first) of a data or index image.
uint32_t RecordOffset(const Image& b, int i);

enum class WalkKind { NextNode, PreviousNode, NextSubscript, PreviousSubscript };
inline constexpr WalkKind kAllWalks[] = {WalkKind::NextNode, WalkKind::PreviousNode, WalkKind::NextSubscript,
                                         WalkKind::PreviousSubscript};
inline constexpr WalkKind kOrderWalks[] = {WalkKind::NextSubscript, WalkKind::PreviousSubscript};

const char* WalkName(WalkKind w);

struct Model;

class TreeOrderTest : public TreeTest {
 protected:
  TreeOrderTest();

  void PutBlock(uint64_t block, const Image& image);
  uint64_t Place(const Image& image);
  // The root of ^X (created) with the image written over it.
  uint64_t PlaceRoot(const Image& image);

  // One walk from the root of ^X: a node's whole key, or a subscript as a
  // one-subscript key.
  std::optional<Key> Run(WalkKind kind, const Key& key);
  // The same straight on a block (no directory involved).
  int32_t RunOn(WalkKind kind, uint64_t block, const Key& key);

  // Whether every walk of `kinds` from key answers what the model does; the
  // failure names the first walk that does not.
  ::testing::AssertionResult WalksMatch(const Model& model, const Key& key,
                                        std::span<const WalkKind> kinds = kAllWalks);
  // Every walk from key meets damage: DATABASE at the tree's damage place.
  void ExpectEveryWalkDamaged(const Key& key);

  // No block stays fixed after a walk, whether it answered or raised.
  void ExpectNothingFixed();
};

std::string Show(const std::optional<Key>& k);

// ---------------------------------------------------------------------------
// The model: answers computed from a key set by definition, not by walking.

struct Model {
  std::set<Key> keys;

  std::optional<Key> NextNode(const Key& k) const;
  // Backward: below the key, or, when its last subscript is empty, below
  // everything that lies under its parent (the parent included).
  std::optional<Key> PreviousNode(const Key& k) const;
  // The subscripts at level n under the key's parent, after (forward) or
  // before its last one: the nearest of them. An empty last one comes
  // before them all forward and after them all backward.
  std::optional<Key> SubscriptStep(const Key& k, bool forward) const;
  std::optional<Key> Answer(WalkKind kind, const Key& k) const;
};

uint64_t Seed(uint64_t fallback);

// Random keys of 1 to 4 subscripts mixing integers, doubles and strings,
// drawn from small ranges so that they share prefixes and subtrees.
class RandomKeys {
 public:
  explicit RandomKeys(std::mt19937_64& rng) : rng_(rng) {}

  Sub Subscript();
  // A node's subscripts. An empty subscript may stand anywhere but last: a
  // backward step from a key with an empty last subscript starts after its
  // siblings, so a chain of backward steps could not pass such a node.
  std::vector<Sub> Subscripts();
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937_64& rng_;
};

// Search keys for a key set: existing ones, absent ones, and both with the
// last subscript made empty or cut off.
std::vector<Key> SearchKeys(const std::vector<Key>& existing, RandomKeys& gen, size_t count);

}  // namespace orx::tree_order_testing
