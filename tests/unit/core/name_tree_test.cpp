// LinearName nodes and the name trees: the node layout, the key order, the
// searches, freeing, and a model test of random inserts and removes against a
// std::map with the red-black rules checked after every operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/rt_name_tree.h"
#include "core/rt_national.h"
#include "core/rt_storage.h"
#include "core/rt_gbl_key_encode.h"
#include "core/rt_linear.h"
#include "value_test_support.h"

namespace orx::test {
namespace {

// The link value for "no node", also the root of an empty tree. The tests spell it out as a number
// of their own and compare the tree's links and root_ with it.
constexpr uint64_t kNone = 0x7FFFFFFFFFFFFFFFULL;

// Subscript bodies (without the length byte).
std::string NumSub(int32_t v) {
  // The encoder returns the body's length and writes no length byte; Encoded adds that. NumSub(1)
  // is the three bytes 81 41 31.
  uint8_t body[kMaxNumberBody];
  const int32_t n = EncodeInt32Subscript(v, body);
  return std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(n));
}
std::string DblSub(double v) {
  uint8_t body[kMaxNumberBody];
  const int32_t n = EncodeDoubleSubscript(v, body);
  return std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(n));
}
// With the built-in tables a string's weights are its bytes.
std::string StrSub(const std::string& s) { return s.empty() ? std::string() : "\xFF" + s; }

// The model's form of a key. Its order must agree with LinearNameCompare, which holds only while
// the built-in tables are installed, because names are compared here by plain byte.
struct Key {
  std::string name;
  std::vector<std::string> subs;  // bodies
  bool operator<(const Key& o) const {
    // std::string compares chars as unsigned bytes, so a body starting with FF sorts last. The
    // vector comparison puts a shorter list before a longer one it begins, so A comes before A(1)
    // and A(1) before A(1,1).
    return name != o.name ? name < o.name : subs < o.subs;  // unsigned byte order
  }
  bool operator==(const Key& o) const { return name == o.name && subs == o.subs; }
};

// Puts a length byte before each body. Subscripts 1 and "x" become 03 81 41 31 02 FF 78, seven
// bytes. A body must be at most 255 bytes long, since a larger size would be cut to its low byte;
// the longest one encoded here has 201.
std::string Encoded(const std::vector<std::string>& subs) {
  std::string out;
  for (const std::string& s : subs) {
    out.push_back(static_cast<char>(s.size()));
    out += s;
  }
  return out;
}

std::string Show(const Key& k) {
  std::string out = k.name + "(";
  for (const std::string& s : k.subs) {
    // Going through unsigned char matters: a negative char would be widened to an int and print as
    // eight digits, of which buf would keep only FF.
    for (unsigned char c : s) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", c);
      out += buf;
    }
    out += ",";
  }
  return out + ")";
}

// A key in caller memory, as the searches take it.
std::vector<uint8_t> KeyBytes(const Key& k) {
  // The buffer gets exactly the computed length, so the comparison below checks that
  // LinearNameLengthFor and WriteLinearName agree. The result owns the bytes, and callers must
  // keep it alive while they use its data pointer.
  const std::string enc = Encoded(k.subs);
  std::vector<uint8_t> buf(LinearNameLengthFor(true, static_cast<uint32_t>(k.name.size()), enc.size()));
  EXPECT_EQ(WriteLinearName(buf.data(), true, reinterpret_cast<const uint8_t*>(k.name.data()),
                            static_cast<uint32_t>(k.name.size()),
                            reinterpret_cast<const uint8_t*>(enc.data()), enc.size(),
                            static_cast<uint32_t>(k.subs.size())),
            buf.size());
  return buf;
}

// The inverse of Build: copies name and subscripts out of the node, so the Key stays usable after
// the node is freed.
Key KeyOf(const uint8_t* node) {
  Key k;
  const ORXValue* name = NodeName(node);
  k.name.assign(reinterpret_cast<const char*>(StringData(name)), StringLength(name));
  const uint8_t* p = NodeSubscripts(node);
  for (uint16_t i = 0; i < NodeSubscriptCount(node); ++i) {
    k.subs.emplace_back(reinterpret_cast<const char*>(p + 1), p[0]);
    // Steps over the length byte and the body. An empty subscript is a lone 00 and moves p by one.
    p += 1 + p[0];
  }
  return k;
}

// Fixture with a private heap and one tree in it. Links are byte offsets from the start of the
// heap's area, so root_ and the node links mean something only together with heap_.
class NameTreeTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The installed tables are shared beyond one test, and both Key's order and StrSub depend on
    // the built-in ones. They are therefore set before a test and put back after it, because
    // NamesCompareThroughTheCollationWeights replaces them.
    InstallBuiltinNationalTables();
    area_.assign((kAreaSize + 7) / 8, 0);
    ASSERT_TRUE(StorageInit(&heap_, reinterpret_cast<uint8_t*>(area_.data()), kAreaSize));
  }
  void TearDown() override {
    InstallBuiltinNationalTables();
    ValueTest::TearDown();
  }

  uint8_t* Build(const Key& k) {
    // Only makes the node; linking it into the tree is left to Insert. The node holds its own
    // bytes of name and key, so enc may go away on return.
    const std::string enc = Encoded(k.subs);
    return BuildLinearNameNode(&heap_, true, reinterpret_cast<const uint8_t*>(k.name.data()),
                               static_cast<uint32_t>(k.name.size()),
                               reinterpret_cast<const uint8_t*>(enc.data()), enc.size(),
                               static_cast<uint32_t>(k.subs.size()));
  }
  uint8_t* Insert(const Key& k) {
    uint8_t* node = Build(k);
    // An ASSERT cannot be used in a function that returns a value, so a failed build is recorded
    // here and the null node is kept out of the tree. The callers insert distinct keys; the model
    // test looks a key up first to ensure that.
    EXPECT_NE(node, nullptr);
    if (node != nullptr) NameTreeInsert(&heap_, node, &root_);
    return node;
  }
  // The link must not be kNone, which is no offset into the area; callers test for it first.
  uint8_t* At(uint64_t link) { return heap_.area + link; }

  // Checks parent links, colours, the red rule, equal black heights and the
  // in-order sequence; returns the black height (-1 on a fault, reported).
  int Check(uint64_t n, uint64_t parent, std::vector<Key>* order, int* count) {
    // An absent child counts as one black level, so a single black node has height 1 + 1 = 2.
    if (n == kNone) return 1;
    const uint8_t* node = At(n);
    // The parent is handed down by the walk, so a link left stale by a rotation or removal shows
    // up here. For the root it must be kNone.
    EXPECT_EQ(NodeLink(node, linear_name::kParent), parent) << "parent link of " << Show(KeyOf(node));
    const uint16_t colour = NodeColour(node);
    EXPECT_TRUE(colour == 0 || colour == 1) << "colour " << colour;
    const uint64_t lesser = NodeLink(node, linear_name::kLesser);
    const uint64_t greater = NodeLink(node, linear_name::kGreater);
    if (colour == linear_name::kRed) {
      EXPECT_FALSE(lesser != kNone && NodeColour(At(lesser)) == linear_name::kRed) << "red-red";
      EXPECT_FALSE(greater != kNone && NodeColour(At(greater)) == linear_name::kRed) << "red-red";
    }
    // The lesser side is walked before the node is recorded and the greater side after it, which
    // makes order ascend exactly when the tree is in order.
    const int left = Check(lesser, n, order, count);
    order->push_back(KeyOf(node));
    ++*count;
    const int right = Check(greater, n, order, count);
    EXPECT_EQ(left, right) << "black heights differ below " << Show(KeyOf(node));
    // Two faulty sides both return -1 and would compare equal, so the sign is tested too; the
    // fault then travels up to the root.
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (colour == linear_name::kBlack ? 1 : 0);
  }
  // The whole tree against the model's keys, in order.
  ::testing::AssertionResult TreeMatches(const std::map<Key, uint8_t*>& model) {
    // Check does not test the rule that the root is black, so it is tested here.
    if (root_ != kNone && NodeColour(At(root_)) != linear_name::kBlack)
      return ::testing::AssertionFailure() << "red root";
    std::vector<Key> order;
    int count = 0;
    // Only uneven black heights come back as a result. Wrong parent links and red-red pairs are
    // recorded by the EXPECTs inside Check, so the test fails even if this function returns
    // success.
    if (Check(root_, kNone, &order, &count) < 0)
      return ::testing::AssertionFailure() << "black heights differ";
    // Equal sizes are needed before the loop below may index order by the model's position.
    if (order.size() != model.size())
      return ::testing::AssertionFailure() << order.size() << " nodes, model " << model.size();
    size_t i = 0;
    // The map iterates in ascending order, so the two sequences are compared position by position.
    // This covers keys only; that the right node is found for a key is left to the searches.
    for (const auto& [key, node] : model) {
      if (!(order[i] == key))
        return ::testing::AssertionFailure()
               << "in-order " << i << ": " << Show(order[i]) << ", model " << Show(key);
      ++i;
    }
    return ::testing::AssertionSuccess();
  }

  static constexpr uint64_t kAreaSize = 4 << 20;
  // Held as 64-bit words so that the area starts on an eight-byte boundary; the size is rounded up
  // to whole words.
  std::vector<uint64_t> area_;
  SharedDynMem heap_;
  uint64_t root_ = kNone;
};

// ---------------------------------------------------------------------------
// Layout.

TEST_F(NameTreeTest, NodeLayoutBytes) {
  // Three links of 8 bytes, colour 2, subscript count 2 and value link 8 make 36. The name adds a
  // 2-byte length and two letters, so the subscripts start at 40, and their 7 bytes bring the node
  // to 47. Numbers are stored low byte first.
  const Key k{"AB", {NumSub(1), StrSub("x")}};
  uint8_t* node = Build(k);
  ASSERT_NE(node, nullptr);
  // links none, colour red, 2 subscripts, value none, "AB", 03 81 41 31, 02 FF 78
  const uint8_t expected[] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x02, 0x00,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x02, 0x00, 'A',  'B',  0x03, 0x81,
      0x41, 0x31, 0x02, 0xFF, 'x'};
  // The length is asserted first, so the comparison below covers the whole node and no more.
  ASSERT_EQ(LinearNameLength(node), sizeof expected);
  EXPECT_EQ(0, std::memcmp(node, expected, sizeof expected));
  EXPECT_EQ(LinearNameKeyLength(node), 7u);
  EXPECT_EQ(StorageBlockCapacity(node), 48u) << "47 bytes rounded to the block grain";
  EXPECT_EQ(linear_name::kName, 36u);
  EXPECT_EQ(NodeSubscripts(node), node + 40);
}

TEST_F(NameTreeTest, StructuredSystemVariableNodeHasNoName) {
  // The subscripts take 5 + 4 = 9 bytes, so the buffer has 45. Without a name even the 2-byte name
  // length is left out, and the key starts directly at offset 36.
  const std::string enc = Encoded({StrSub("JOB"), NumSub(1)});
  std::vector<uint8_t> buf(LinearNameLengthFor(false, 0, enc.size()));
  ASSERT_EQ(buf.size(), 36u + enc.size());
  ASSERT_EQ(WriteLinearName(buf.data(), false, nullptr, 0,
                            reinterpret_cast<const uint8_t*>(enc.data()), enc.size(), 2),
            buf.size());
  EXPECT_EQ(0, std::memcmp(buf.data() + 36, enc.data(), enc.size()));
  EXPECT_EQ(NodeSubscriptCount(buf.data()), 2u);
}

TEST_F(NameTreeTest, BuilderRefusesInconsistentKeys) {
  struct Case {
    std::string key;
    uint32_t count;
  };
  // In turn: a length byte of 2 with one byte after it, one subscript counted as two, a byte left
  // over after the counted subscript, a count without any key, and 64 subscripts, one above the
  // limit of 63.
  for (const Case& c : {Case{std::string("\x02\x80", 2), 1}, Case{std::string("\x01\xFF", 2), 2},
                        Case{std::string("\x01\xFF\x00", 3), 1}, Case{"", 1},
                        Case{std::string(64, '\0'), 64}}) {
    SCOPED_TRACE(c.count);
    // A refused key must leave the heap as it was, so the bytes in use are taken before the call
    // and compared after it.
    const uint64_t used = StorageBytesInUse(&heap_);
    EXPECT_EQ(BuildLinearNameNode(&heap_, true, reinterpret_cast<const uint8_t*>("X"), 1,
                                  reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size(),
                                  c.count),
              nullptr);
    EXPECT_EQ(StorageBytesInUse(&heap_), used);
  }
  uint8_t buf[64];
  // The length has to be refused before a byte is copied, since buf holds only 64 bytes and serves
  // as both source and target. Zero is the failure result.
  EXPECT_EQ(WriteLinearName(buf, true, buf, 40000, nullptr, 0, 0), 0u);
  // 63 empty subscripts are fine.
  const std::string empties(63, '\0');
  EXPECT_NE(BuildLinearNameNode(&heap_, true, reinterpret_cast<const uint8_t*>("X"), 1,
                                reinterpret_cast<const uint8_t*>(empties.data()), 63, 63),
            nullptr);
}

TEST_F(NameTreeTest, BuilderReturnsNullWhenTheHeapIsFull) {
  // The smallest heap has one block of 24 bytes; a bare node needs 38.
  std::vector<uint64_t> small((16496 + 7) / 8, 0);
  SharedDynMem tiny;
  ASSERT_TRUE(StorageInit(&tiny, reinterpret_cast<uint8_t*>(small.data()), 16496));
  EXPECT_EQ(BuildLinearNameNode(&tiny, true, reinterpret_cast<const uint8_t*>(""), 0, nullptr, 0, 0),
            nullptr);
  // The failed build must neither count as used nor take the only block out of reach; the
  // allocation after it shows the latter.
  EXPECT_EQ(StorageBytesInUse(&tiny), 0u);
  EXPECT_NE(StorageAlloc(&tiny, 24), nullptr) << "the block itself is still free";
}

// ---------------------------------------------------------------------------
// Key order.

int Sign(int32_t x) { return (x > 0) - (x < 0); }

TEST_F(NameTreeTest, KeyOrderCases) {
  // Each row is strictly smaller than the next.
  const std::vector<Key> ordered = {
      {"%", {}},
      {"A", {}},
      {"A", {StrSub("")}},
      {"A", {StrSub(""), NumSub(1)}},
      {"A", {NumSub(-12)}},
      {"A", {NumSub(-1)}},
      {"A", {DblSub(-0.5)}},
      {"A", {NumSub(0)}},
      {"A", {DblSub(0.5)}},
      {"A", {NumSub(1)}},
      {"A", {NumSub(1), NumSub(1)}},
      {"A", {NumSub(1), StrSub("z")}},
      {"A", {NumSub(2)}},
      {"A", {NumSub(10)}},
      {"A", {NumSub(12)}},
      {"A", {StrSub("a")}},
      {"A", {StrSub("a"), NumSub(0)}},
      {"A", {StrSub("ab")}},
      {"A", {StrSub("b")}},
      {"AB", {}},
      {"B", {}},
      {"a", {NumSub(1)}},
  };
  // Every pair is compared in both directions, and each key with itself, so a comparison that is
  // right one way only is caught. The same pairs go through Key's operator<, which entitles the
  // model tests to use std::map as the reference.
  std::vector<std::vector<uint8_t>> keys;
  for (const Key& k : ordered) keys.push_back(KeyBytes(k));
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Sign(LinearNameCompare(keys[i].data(), keys[j].data(), false)), expected)
          << Show(ordered[i]) << " vs " << Show(ordered[j]);
      EXPECT_EQ(ordered[i] < ordered[j], expected < 0) << "model order";
    }
  }
}

TEST_F(NameTreeTest, NamesCompareThroughTheCollationWeights) {
  // Swap the sort positions of "B" and "a": then "a" sorts before "B".
  uint8_t file[kCollationFileSize];
  const NationalTables& builtin = BuiltinNationalTables();
  // The file image is three tables of 256 bytes: weights at 0, upper case at 256, lower case at
  // 512. Only the weights are changed.
  std::memcpy(file, builtin.weight, 256);
  std::memcpy(file + 256, builtin.upper, 256);
  std::memcpy(file + 512, builtin.lower, 256);
  // "a" now weighs 0x42 and "B" weighs 0x61, so "Aa" comes before "AB" at the second letter
  // although its byte is larger.
  std::swap(file['B'], file['a']);
  InstallNationalTables(NationalTablesFromFile(file));
  const auto aa = KeyBytes({"Aa", {}});
  const auto ab = KeyBytes({"AB", {}});
  const auto b = KeyBytes({"B", {}});
  const auto a = KeyBytes({"a", {}});
  EXPECT_LT(LinearNameCompare(aa.data(), ab.data(), false), 0);
  EXPECT_LT(LinearNameCompare(a.data(), b.data(), false), 0);
  EXPECT_GT(LinearNameCompare(ab.data(), aa.data(), false), 0);
  // Subscripts stay plain bytes: the encoding already holds the weights.
  const auto s1 = KeyBytes({"X", {"\xFF" "B"}});
  // The literal is split because a hex escape takes as many hex digits as follow, and "a" and "B"
  // are both hex digits.
  const auto s2 = KeyBytes({"X", {"\xFF" "a"}});
  // As bytes 0x42 is below 0x61, so "B" stays first here, the reverse of the name order just
  // tested.
  EXPECT_LT(LinearNameCompare(s1.data(), s2.data(), false), 0);
}

TEST_F(NameTreeTest, NamesEqualByCollationFallBackToTheirHeads) {
  // Typed names (only ever hand-made): int64 5 and int32 5 collate equal, and
  // the head 0xFFFE sorts before 0xFFFF.
  uint8_t int32Name[36 + 6] = {};
  // The zeroed first 36 bytes give a subscript count of 0, so the name alone decides the
  // comparison. A typed name is a 2-byte head and the number: 6 bytes for int32, 10 for int64.
  uint8_t int64Name[36 + 10] = {};
  WriteInt32Image(int32Name + 36, 5);
  WriteInt64Image(int64Name + 36, 5);
  // Without the fallback two different names would compare as 0 and be taken for the same key.
  EXPECT_LT(LinearNameCompare(int64Name, int32Name, false), 0);
  EXPECT_GT(LinearNameCompare(int32Name, int64Name, false), 0);
  EXPECT_EQ(LinearNameCompare(int32Name, int32Name, false), 0);
  EXPECT_EQ(LinearNameNameSize(int64Name), 10u);
  // A number name sorts after the empty name and before a non-empty one.
  const auto empty = KeyBytes({"", {}});
  const auto x = KeyBytes({"X", {}});
  EXPECT_LT(LinearNameCompare(empty.data(), int32Name, false), 0);
  EXPECT_GT(LinearNameCompare(x.data(), int32Name, false), 0);
}

TEST_F(NameTreeTest, LastEmptyIsHighOrder) {
  // The flag belongs to the second argument, the key. It lifts the last empty subscript above
  // whatever stands at that level: X(2,5) and X(2,"zz",1) turn from greater to smaller, while X(3)
  // differs one level earlier and stays greater. The exact match turns from 0 to -1.
  const auto key = KeyBytes({"X", {NumSub(2), StrSub("")}});
  struct Case {
    Key node;
    int plain;  // sign of node vs key without the flag
    int high;   // with it
  };
  for (const Case& c : {
           Case{{"X", {}}, -1, -1},
           Case{{"X", {NumSub(2)}}, -1, -1},
           Case{{"X", {NumSub(2), StrSub("")}}, 0, -1},
           Case{{"X", {NumSub(2), NumSub(5)}}, 1, -1},
           Case{{"X", {NumSub(2), StrSub("zz"), NumSub(1)}}, 1, -1},
           Case{{"X", {NumSub(3)}}, 1, 1},
           Case{{"X", {NumSub(1), StrSub("zz")}}, -1, -1},
           Case{{"W", {NumSub(9)}}, -1, -1},
           Case{{"Y", {}}, 1, 1},
       }) {
    const auto node = KeyBytes(c.node);
    EXPECT_EQ(Sign(LinearNameCompare(node.data(), key.data(), false)), c.plain) << Show(c.node);
    EXPECT_EQ(Sign(LinearNameCompare(node.data(), key.data(), true)), c.high) << Show(c.node);
  }
  // A key without subscripts has no last subscript: the flag changes nothing.
  const auto bare = KeyBytes({"X", {}});
  const auto child = KeyBytes({"X", {NumSub(1)}});
  EXPECT_GT(LinearNameCompare(child.data(), bare.data(), true), 0);
}

// ---------------------------------------------------------------------------
// Searches.

TEST_F(NameTreeTest, PrevFindsTheLastSubscriptOrTheOneBelow) {
  // The tree reads W(100), X, X(1), X(3), X(7), X("q"), Y. A plain empty subscript sorts right
  // after the bare X, so the step back ends on X; with the flag it starts behind X("q") and finds
  // that.
  std::map<Key, uint8_t*> model;
  for (const Key& k : std::vector<Key>{{"W", {NumSub(100)}},
                                       {"X", {}},
                                       {"X", {NumSub(1)}},
                                       {"X", {NumSub(3)}},
                                       {"X", {NumSub(7)}},
                                       {"X", {StrSub("q")}},
                                       {"Y", {}}})
    model[k] = Insert(k);
  ASSERT_TRUE(TreeMatches(model));
  struct Case {
    Key key;
    bool high;
    Key expected;  // empty name: none
  };
  for (const Case& c : {
           Case{{"X", {StrSub("")}}, true, {"X", {StrSub("q")}}},  // $ORDER backwards from ""
           Case{{"X", {StrSub("")}}, false, {"X", {}}},
           Case{{"X", {NumSub(5)}}, false, {"X", {NumSub(3)}}},   // greatest below 5
           Case{{"X", {NumSub(3)}}, false, {"X", {NumSub(1)}}},
           Case{{"X", {NumSub(1)}}, false, {"X", {}}},
           Case{{"X", {StrSub("r")}}, false, {"X", {StrSub("q")}}},
           Case{{"X", {}}, false, {"W", {NumSub(100)}}},
           Case{{"W", {}}, false, {"", {}}},
           Case{{"Z", {StrSub("")}}, true, {"Y", {}}},
       }) {
    SCOPED_TRACE(Show(c.key) + (c.high ? " high" : ""));
    const auto key = KeyBytes(c.key);
    // The key need not be in the tree: 5 finds 3. The search also runs across names, as X finds
    // W(100), so a caller that wants to stay within one name must compare the name of the result.
    const uint8_t* found = NameTreePrev(&heap_, key.data(), root_, c.high);
    if (c.expected.name.empty()) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      // Compared as text so that a failure prints readable keys rather than addresses.
      EXPECT_EQ(Show(KeyOf(found)), Show(c.expected));
    }
  }
}

TEST_F(NameTreeTest, FindAndNext) {
  std::map<Key, uint8_t*> model;
  for (const Key& k : std::vector<Key>{{"A", {}}, {"A", {NumSub(1)}}, {"A", {NumSub(1), NumSub(2)}},
                                       {"A", {NumSub(2)}}, {"B", {StrSub("x")}}})
    model[k] = Insert(k);
  ASSERT_TRUE(TreeMatches(model));
  for (const auto& [k, node] : model) {
    const auto key = KeyBytes(k);
    EXPECT_EQ(NameTreeFind(&heap_, key.data(), root_), node) << Show(k);
  }
  // A(1,3) is not there but lies between A(1,2) and A(2), so the next node is A(2).
  const auto absent = KeyBytes({"A", {NumSub(1), NumSub(3)}});
  EXPECT_EQ(NameTreeFind(&heap_, absent.data(), root_), nullptr);
  EXPECT_EQ(NameTreeNext(&heap_, absent.data(), root_), (model[{"A", {NumSub(2)}}]));
  const auto a = KeyBytes({"A", {}});
  EXPECT_EQ(NameTreeNext(&heap_, a.data(), root_), (model[{"A", {NumSub(1)}}]));
  const auto last = KeyBytes({"B", {StrSub("x")}});
  EXPECT_EQ(NameTreeNext(&heap_, last.data(), root_), nullptr);
  // With kNone as root each of the three searches must return null without touching a node.
  EXPECT_EQ(NameTreeFind(&heap_, a.data(), kNone), nullptr);
  EXPECT_EQ(NameTreeNext(&heap_, a.data(), kNone), nullptr);
  EXPECT_EQ(NameTreePrev(&heap_, a.data(), kNone, true), nullptr);
}

TEST_F(NameTreeTest, FindNameTakesTheBareNode) {
  // Q is present only as Q(1), so a look-up of the bare name must not accept it. X has both forms,
  // and XY checks that a name is matched whole and not by its beginning.
  std::map<Key, uint8_t*> model;
  for (const Key& k : std::vector<Key>{{"Q", {NumSub(1)}}, {"X", {NumSub(1)}}, {"X", {}},
                                       {"XY", {}}, {"W", {}}, {"X", {StrSub("a")}}})
    model[k] = Insert(k);
  struct Case {
    std::string name;
    bool found;
  };
  for (const Case& c : {Case{"X", true}, Case{"XY", true}, Case{"W", true}, Case{"Q", false},
                        Case{"", false}, Case{"XZ", false}, Case{"x", false}}) {
    SCOPED_TRACE(c.name);
    const uint8_t* node = NameTreeFindName(&heap_, Str(c.name), root_);
    if (c.found)
      EXPECT_EQ(node, (model[{c.name, {}}]));
    else
      EXPECT_EQ(node, nullptr);
  }
  // A value that is not a string finds nothing, even though numbers have a text form.
  EXPECT_EQ(NameTreeFindName(&heap_, I32(1), root_), nullptr) << "a name is a string";
}

TEST_F(NameTreeTest, FreeReturnsNodesAndValues) {
  // The level before the first insert is what the heap must return to at the end; any node or
  // value not freed would keep it higher.
  const uint64_t empty = StorageBytesInUse(&heap_);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    uint8_t* node = Insert({"V", {NumSub(i)}});
    // Two nodes in three get a value of 10 to 309 bytes, so freeing meets nodes with and without
    // one. The generator's seed is fixed, so the sizes repeat from run to run.
    if (i % 3 != 0) {
      uint8_t* value = StorageAlloc(&heap_, 10 + rng() % 300);
      ASSERT_NE(value, nullptr);
      SetNodeValueLink(node, StorageOffsetOf(&heap_, value));
    }
  }
  EXPECT_GT(StorageBytesInUse(&heap_), empty);
  // A subtree first: the root's lesser side.
  const uint64_t lesser = NodeLink(At(root_), linear_name::kLesser);
  ASSERT_NE(lesser, kNone);
  const uint64_t before = StorageBytesInUse(&heap_);
  NameTreeFreeSubtree(&heap_, At(lesser));
  // The root still points at the freed subtree, so the link is cleared before NameTreeFree walks
  // the rest; otherwise it would descend into freed blocks.
  SetNodeLink(At(root_), linear_name::kLesser, kNone);
  EXPECT_LT(StorageBytesInUse(&heap_), before);
  NameTreeFree(&heap_, &root_);
  EXPECT_EQ(root_, kNone);
  EXPECT_EQ(StorageBytesInUse(&heap_), empty);
  NameTreeFree(&heap_, &root_);  // an empty tree
  EXPECT_EQ(root_, kNone);
}

TEST_F(NameTreeTest, RotationsKeepTheOrder) {
  std::map<Key, uint8_t*> model;
  for (int i = 0; i < 7; ++i) model[{"R", {NumSub(i)}}] = Insert({"R", {NumSub(i)}});
  // Rotating left lifts the greater child above the root, so the root must have one; seven
  // ascending inserts see to that. The old root becomes the new root's lesser child, and rotating
  // right undoes it.
  const uint64_t oldRoot = root_;
  NameTreeRotateLeft(&heap_, At(root_), &root_);
  EXPECT_EQ(NodeLink(At(root_), linear_name::kLesser), oldRoot);
  EXPECT_EQ(NodeLink(At(oldRoot), linear_name::kParent), root_);
  EXPECT_EQ(NodeLink(At(root_), linear_name::kParent), kNone);
  NameTreeRotateRight(&heap_, At(root_), &root_);
  EXPECT_EQ(root_, oldRoot);
  // The full check waits for the second rotation, because a single one need not keep the colour
  // rules.
  EXPECT_TRUE(TreeMatches(model));
}

TEST_F(NameTreeTest, LastSubscriptIsEmptyOfReferences) {
  ORXValue* ref = PushEmptyReference();
  auto setSubs = [&](std::vector<const ORXValue*> subs) {
    // The count is stored as four bytes and the subscripts as 8-byte addresses, not copies, so the
    // values must outlive their use through ref. A later call overwrites the count and the first
    // entries.
    const int32_t n = static_cast<int32_t>(subs.size());
    std::memcpy(ValueBytes(ref) + reference::kSubscriptCount, &n, 4);
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(ValueBytes(ref) + reference::kSubscripts + 8 * i, &subs[i], 8);
  };
  EXPECT_FALSE(LastSubscriptIsEmpty(ref));
  setSubs({Str("")});
  // Only the last subscript counts, and only an empty string there: ("",5) and (0) give false,
  // (5,"") gives true, and a reference without subscripts gives false.
  EXPECT_TRUE(LastSubscriptIsEmpty(ref));
  setSubs({Str(""), I32(5)});
  EXPECT_FALSE(LastSubscriptIsEmpty(ref));
  setSubs({I32(5), Str("")});
  EXPECT_TRUE(LastSubscriptIsEmpty(ref));
  setSubs({I32(0)});
  EXPECT_FALSE(LastSubscriptIsEmpty(ref));
  setSubs({Str("a")});
  EXPECT_FALSE(LastSubscriptIsEmpty(ref));
}

// ---------------------------------------------------------------------------
// Model test.

uint64_t TestSeed(uint64_t fallback) {
  // Base 0 lets the seed be given as 1928200193 or 0x72EE0001. Text that is not a number reads as
  // 0.
  if (const char* s = std::getenv("ORX_TEST_SEED")) return std::strtoull(s, nullptr, 0);
  return fallback;
}

class NameTreeModelTest : public NameTreeTest {
 protected:
  Key RandomKey(std::mt19937_64& rng) {
    // A small pool makes repeated keys and near neighbours likely. "A" begins "AB", and the
    // subscripts mix the empty one, one- and two-digit numbers, fractions, and strings up to 200
    // letters.
    static const char* const kNames[] = {"A", "AB", "B", "%x", "a", "Z", "ZZZZZZZZZZZZZZZZ"};
    static const std::vector<std::string> kSubs = [] {
      std::vector<std::string> v = {StrSub(""), StrSub("a"), StrSub("ab"), StrSub("b"),
                                    StrSub("A"), StrSub(std::string(200, 'q')), DblSub(0.5),
                                    DblSub(-2.25), DblSub(1e20)};
      for (int i = -3; i <= 12; ++i) v.push_back(NumSub(i));
      return v;
    }();
    Key k;
    k.name = kNames[rng() % std::size(kNames)];
    // Zero to three subscripts, so about one key in four is a bare name.
    const int count = static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) k.subs.push_back(kSubs[rng() % kSubs.size()]);
    return k;
  }

  void CheckSearches(const std::map<Key, uint8_t*>& model, const Key& probe) {
    const auto key = KeyBytes(probe);
    auto found = model.find(probe);
    EXPECT_EQ(NameTreeFind(&heap_, key.data(), root_), found == model.end() ? nullptr : found->second)
        << "find " << Show(probe);
    // upper_bound is the first key above the probe, which is what NameTreeNext must return. The
    // entry before lower_bound is the last key strictly below it, the result expected of
    // NameTreePrev. Both work for absent probes too.
    auto next = model.upper_bound(probe);
    EXPECT_EQ(NameTreeNext(&heap_, key.data(), root_), next == model.end() ? nullptr : next->second)
        << "next " << Show(probe);
    auto lower = model.lower_bound(probe);
    EXPECT_EQ(NameTreePrev(&heap_, key.data(), root_, false),
              lower == model.begin() ? nullptr : std::prev(lower)->second)
        << "prev " << Show(probe);
    if (!probe.subs.empty()) {
      // With the flag the last subscript acts as one above every subscript.
      Key high = probe;
      // 300 bytes of FF sort above any body in the pool, the longest of which has 201. The key
      // lives only in the model: such a body would not fit a length byte.
      high.subs.back() = std::string(300, '\xFF');
      auto below = model.lower_bound(high);
      EXPECT_EQ(NameTreePrev(&heap_, key.data(), root_, true),
                below == model.begin() ? nullptr : std::prev(below)->second)
          << "prev high " << Show(probe);
    }
  }

  void Run(uint64_t seed, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with ORX_TEST_SEED=" +
                 std::to_string(seed) + ")");
    std::mt19937_64 rng(seed);
    std::map<Key, uint8_t*> model;
    const uint64_t emptyHeap = StorageBytesInUse(&heap_);
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // An empty model forces an insert, as there is nothing to remove. Otherwise 60 in 100 steps
      // insert, so the tree tends to grow.
      const bool insert = model.empty() || rng() % 100 < 60;
      if (insert) {
        const Key k = RandomKey(rng);
        const auto key = KeyBytes(k);
        // The look-up comes first so that a key already present is not inserted again; such a step
        // only checks the search.
        uint8_t* existing = NameTreeFind(&heap_, key.data(), root_);
        auto it = model.find(k);
        ASSERT_EQ(existing, it == model.end() ? nullptr : it->second) << Show(k);
        if (existing == nullptr) model[k] = Insert(k);
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        const auto key = KeyBytes(it->first);
        uint8_t* node = NameTreeFind(&heap_, key.data(), root_);
        ASSERT_EQ(node, it->second) << Show(it->first);
        NameTreeRemove(&heap_, node, &root_);
        // Removal unlinks the node but leaves its memory to the caller, so the link is read before
        // StorageFree. The other nodes must keep their addresses, since the model goes on
        // comparing them.
        EXPECT_EQ(NodeLink(node, linear_name::kParent), kNone);
        StorageFree(&heap_, node);
        // Erased last, because the messages above still read the key through the iterator.
        model.erase(it);
      }
      ASSERT_TRUE(TreeMatches(model));
      // Random probes are often absent keys; the one taken from the model below is sure to be
      // present.
      for (int probe = 0; probe < 4; ++probe) CheckSearches(model, RandomKey(rng));
      if (!model.empty()) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        CheckSearches(model, it->first);
      }
      // EXPECT failures do not leave the loop, so it stops here at the first bad step instead of
      // reporting the same damage over and over.
      if (HasFailure()) return;
    }
    // Empty the tree by removing from the root, then check nothing is left.
    while (root_ != kNone) {
      uint8_t* node = At(root_);
      // The key is read out of the node, so this must happen before the node is freed.
      model.erase(KeyOf(node));
      NameTreeRemove(&heap_, node, &root_);
      StorageFree(&heap_, node);
      ASSERT_TRUE(TreeMatches(model));
    }
    EXPECT_TRUE(model.empty());
    // Equal to the level at the start: no block was lost over all inserts and removes.
    EXPECT_EQ(StorageBytesInUse(&heap_), emptyHeap);
  }
};

TEST_F(NameTreeModelTest, RandomInsertAndRemove) {
  const uint64_t seed = TestSeed(0x72EE0001);
  // The runs share one fixture and each begins with an empty model, so they rely on the run before
  // having emptied the tree.
  for (uint64_t k = 0; k < 3; ++k) Run(seed + k, 1500);
}

}  // namespace
}  // namespace orx::test
