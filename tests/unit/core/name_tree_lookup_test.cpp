// Bare-name look-ups in name trees under national weight maps: the search
// descends by the same order the inserts used, so a weight map that orders
// letters unlike their byte codes (or gives two codes one weight) cannot hide
// a name that is in the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/rt_name_tree.h"
#include "core/rt_national.h"
#include "core/rt_storage.h"
#include "value_test_support.h"

namespace orx::test {
namespace {

class NameTreeLookupTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    InstallBuiltinNationalTables();
    area_.assign(1 << 20, 0);
    ASSERT_TRUE(StorageInit(&heap_, area_.data(), area_.size()));
  }
  void TearDown() override {
    InstallBuiltinNationalTables();
    ValueTest::TearDown();
  }

  // Installs the built-in maps with the weight map changed by edit.
  template <class F>
  void InstallWeights(F&& edit) {
    uint8_t file[kCollationFileSize];
    const NationalTables& builtin = BuiltinNationalTables();
    std::memcpy(file, builtin.weight, 256);
    std::memcpy(file + 256, builtin.upper, 256);
    std::memcpy(file + 512, builtin.lower, 256);
    edit(file);
    InstallNationalTables(NationalTablesFromFile(file));
  }

  uint8_t* Insert(const std::string& name, const std::string& key = "", uint32_t count = 0) {
    uint8_t* node = BuildLinearNameNode(&heap_, true, reinterpret_cast<const uint8_t*>(name.data()),
                                        static_cast<uint32_t>(name.size()),
                                        reinterpret_cast<const uint8_t*>(key.data()), key.size(), count);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) NameTreeInsert(&heap_, node, &root_);
    return node;
  }
  uint8_t* Find(const std::string& name) { return NameTreeFindName(&heap_, Str(name), root_); }

  std::vector<uint8_t> area_;
  SharedDynMem heap_;
  uint64_t root_ = kNullOffset;
};

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) {
    names.emplace_back(1, c);
    names.emplace_back(1, static_cast<char>(c + 32));
    names.push_back(std::string(1, c) + "1");
    names.push_back(std::string("%") + c);
  }
  return names;
}

TEST_F(NameTreeLookupTest, ReversedLetterWeightsFindEveryName) {
  // Upper-case letters sort in reverse, and lower case before upper case:
  // byte order and tree order disagree almost everywhere. A byte-ordered
  // descent missed most of these names.
  InstallWeights([](uint8_t* w) {
    for (int i = 0; i < 26; ++i) {
      w['A' + i] = static_cast<uint8_t>('z' - i);
      w['a' + i] = static_cast<uint8_t>('A' + i);
    }
  });
  const std::vector<std::string> names = Names();
  std::vector<uint8_t*> nodes;
  for (const std::string& n : names) nodes.push_back(Insert(n));
  // A subscripted node next to each bare one must not be taken for it.
  const std::string key = std::string("\x01\x41", 2);
  for (const std::string& n : names) Insert(n, key, 1);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Find(names[i]), nodes[i]) << names[i];
  }
  EXPECT_EQ(Find("QQ"), nullptr);
  EXPECT_EQ(Find(""), nullptr);
}

TEST_F(NameTreeLookupTest, SwappedWeightsOfTwoLettersFindBoth) {
  // The case a byte-ordered descent got wrong: "a" sorts before "B".
  InstallWeights([](uint8_t* w) { std::swap(w['B'], w['a']); });
  uint8_t* b = Insert("B");
  uint8_t* a = Insert("a");
  uint8_t* c = Insert("C");
  EXPECT_EQ(Find("a"), a);
  EXPECT_EQ(Find("B"), b);
  EXPECT_EQ(Find("C"), c);
}

TEST_F(NameTreeLookupTest, CodesOfEqualWeightStayDistinctNames) {
  // A weight map that is no permutation: "B" weighs as much as "A". The two
  // names are still two nodes, each found, in a fixed order.
  InstallWeights([](uint8_t* w) { w['B'] = w['A']; });
  uint8_t* a = Insert("XA");
  uint8_t* b = Insert("XB");
  uint8_t* c = Insert("XC");
  EXPECT_EQ(Find("XA"), a);
  EXPECT_EQ(Find("XB"), b);
  EXPECT_EQ(Find("XC"), c);
  EXPECT_LT(LinearNameCompare(a, b, false), 0);
  EXPECT_GT(LinearNameCompare(b, a, false), 0);
  EXPECT_EQ(NameTreeFind(&heap_, b, root_), b);
}

}  // namespace
}  // namespace orx::test
