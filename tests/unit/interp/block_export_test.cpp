// block_export_test.cpp - block export files: whole globals written from one
// datafile and imported into another, node for node; descriptions and
// listings; damaged files and files of another collation refused without
// a change to the target database.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../db/tree_test_support.h"
#include "core/rt_national.h"
#include "db/db_export.h"
#include "db/db_import.h"

namespace orx::tree_testing {
namespace {

namespace be = block_export;

// Every node of a global with its value, the node without subscripts first.
using Snapshot = std::map<std::vector<uint8_t>, std::pair<int32_t, std::string>>;

class BlockExportTest : public TreeTest {
 protected:
  // A datafile of its own: everything cached so far is gone.
  void OpenFreshDatafile() {
    Close();
    path_.clear();
    Open();
  }

  Snapshot Take(const std::string& name) {
    Snapshot s;
    if (Root(name, false) == 0) return s;
    if (auto top = Get(name, Key{})) s[{}] = {0, *top};
    for (const Key& k : Walk(name)) {
      const std::optional<std::string> v = Get(name, k);
      if (v) s[k.bytes] = {k.count, *v};
    }
    return s;
  }

  // Every global's every node, and the datafile check clean.
  std::map<std::string, Snapshot> TakeAll() {
    const DatafileReport r = CheckDatafile(kAfterKills);
    EXPECT_TRUE(r.findings.empty()) << r.findings.front();
    std::map<std::string, Snapshot> all;
    for (const auto& [name, root] : r.roots) all[name] = Take(name);
    return all;
  }

  std::string Export(const std::vector<std::string>& globals, const std::string& description = "test") {
    const std::string file = dir_.File("export" + std::to_string(++files_) + ".gbo");
    EXPECT_EQ(be::CreateExportFile(file, reinterpret_cast<const uint8_t*>(description.data()), description.size()),
              0);
    for (const std::string& g : globals) {
      StringStackGuard stack;
      EXPECT_EQ(be::ExportGlobal(file, 0, MakeStringValue(g.data(), static_cast<uint32_t>(g.size()))), 0) << g;
    }
    return file;
  }

  // Kills and the merge of an import may leave prefixes and depths that a
  // fresh insertion would not.
  static inline const TreeCheckOptions kAfterKills{false, false};
  int files_ = 0;
};

// A global of many blocks: short strings, numbers, long strings of every
// size class, subscripts of every kind, the node without subscripts.
void FillMixed(const std::string& name,
               const std::function<void(const std::string&, const std::vector<Sub>&, const Sub&)>& set) {
  set(name, {}, Sub("top"));
  for (int i = 1; i <= 1500; ++i) set(name, {Sub(i)}, Sub(Pattern(static_cast<size_t>(i % 90), i)));
  for (int i = 0; i < 300; ++i) set(name, {Sub("s"), Sub(Pattern(1 + i % 40, i)), Sub(i)}, Sub(i * 7));
  set(name, {Sub(-2.5)}, Sub(1.25));
  set(name, {Sub(int64_t{1} << 40)}, Sub(int64_t{-1} << 41));
  const size_t longSizes[] = {2049, 3000, 8168, 8169, 16337, 32767};
  for (size_t n : longSizes) set(name, {Sub("long"), Sub(static_cast<int64_t>(n))}, Sub(Pattern(n, n)));
}

TEST_F(BlockExportTest, GlobalsMoveToAFreshDatafileNodeForNode) {
  auto set = [this](const std::string& g, const std::vector<Sub>& s, const Sub& v) { Set(g, EncodeKey(s), v); };
  FillMixed("A", set);
  for (int i = 0; i < 50; ++i) Set("B", EncodeKey({Sub(i)}), Sub(Pattern(3000 + i, i)));
  const auto before = TakeAll();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_GT(InspectTree(Root("A", false)).height, 1);
  const std::string file = Export({"A", "B", "NOSUCH"});

  OpenFreshDatafile();
  uint64_t imported = 0;
  ASSERT_EQ(be::ImportExportFile(file, 0, &imported), 0);
  size_t nodes = 0;
  for (const auto& [g, s] : before) nodes += s.size();
  EXPECT_EQ(imported, nodes);
  EXPECT_EQ(TakeAll(), before);
}

TEST_F(BlockExportTest, ImportMergesIntoAnExistingGlobal) {
  auto set = [this](const std::string& g, const std::vector<Sub>& s, const Sub& v) { Set(g, EncodeKey(s), v); };
  FillMixed("A", set);
  const Snapshot exported = Take("A");
  const std::string file = Export({"A"});

  OpenFreshDatafile();
  // Nodes of the file with other values, and nodes the file lacks, between
  // and around them.
  for (int i = 0; i <= 3000; i += 3) Set("A", EncodeKey({Sub(i)}), Sub(Pattern(5000 - i, i)));
  Set("A", EncodeKey({Sub("long"), Sub(3000)}), Sub("short now"));
  Set("A", EncodeKey({Sub("zz")}), Sub(Pattern(4000, 1)));
  const Snapshot target = Take("A");
  ASSERT_EQ(be::ImportExportFile(file, 0), 0);

  Snapshot expected = target;
  for (const auto& [k, v] : exported) expected[k] = v;
  EXPECT_EQ(TakeAll().at("A"), expected);
  // A second import changes nothing.
  ASSERT_EQ(be::ImportExportFile(file, 0), 0);
  EXPECT_EQ(TakeAll().at("A"), expected);
}

TEST_F(BlockExportTest, DescriptionAndListing) {
  Set("A", EncodeKey({Sub(1)}), Sub("x"));
  for (int i = 0; i < 400; ++i) Set("Long", EncodeKey({Sub(i)}), Sub(Pattern(60, i)));
  const std::string file = Export({"A", "Long", "A"}, std::string("say \0 more", 10));
  std::string description;
  ASSERT_EQ(be::ReadExportDescription(file, &description), 0);
  EXPECT_EQ(description, std::string("say \0 more", 10));
  std::vector<std::string> names;
  ASSERT_EQ(be::ListExportGlobals(file, &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Long", "A"}));

  // The stored description carries the collation tag after the text.
  platform::File f;
  ASSERT_TRUE(be::OpenExportFile(file, f));
  be::ExportHeader header;
  ASSERT_EQ(be::ReadExportHeader(f, &header), 0);
  EXPECT_TRUE(header.hasCollation);
  EXPECT_EQ(header.collation, be::CollationFingerprint());
  EXPECT_EQ(header.description.size(), 10 + be::kCollationTagSize);

  // An empty file: no entries, nothing listed or imported.
  const std::string empty = Export({});
  names.clear();
  EXPECT_EQ(be::ListExportGlobals(empty, &names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(be::ImportExportFile(empty, 0), 0);
}

TEST_F(BlockExportTest, BadHeadersAndPaths) {
  struct Case {
    std::string bytes;
    int32_t status;
  };
  const Case cases[] = {
      {"%GBO\0", 2},
      {"%GBX\0\0", 2},
      {std::string("%GBO\x00\x80", 6), 2},  // description length 32,768
      {std::string("%GBO\x05\x00" "ab", 8), 1},  // description cut short
  };
  for (const Case& c : cases) {
    const std::string file = dir_.File("bad.gbo");
    platform::testing::WriteTextFile(file, c.bytes);
    std::string d;
    std::vector<std::string> n;
    EXPECT_EQ(be::ReadExportDescription(file, &d), c.status);
    EXPECT_EQ(be::ListExportGlobals(file, &n), c.status);
    EXPECT_EQ(be::ImportExportFile(file, 0), c.status);
    StringStackGuard stack;
    EXPECT_EQ(be::ExportGlobal(file, 0, MakeStringValue("A", 1)), c.status);
  }
  const std::string longPath = dir_.File(std::string(260, 'x'));
  const std::string nulPath = dir_.File(std::string("a\0b", 3));
  for (const std::string& p : {longPath, nulPath, dir_.File("missing.gbo"), std::string()}) {
    std::string d;
    EXPECT_EQ(be::ReadExportDescription(p, &d), 1);
    EXPECT_EQ(be::CreateExportFile(p, nullptr, 0), p == dir_.File("missing.gbo") ? 0 : 1);
  }
  const std::string tooLong(be::kMaxUserDescription + 1, 'd');
  EXPECT_EQ(be::CreateExportFile(dir_.File("d.gbo"), reinterpret_cast<const uint8_t*>(tooLong.data()),
                                 tooLong.size()),
            4);
  EXPECT_FALSE(platform::FileExists(dir_.File("d.gbo")));
}

// Every truncation and every single flipped byte of an export file: the
// import either refuses the file and the target stays as it was, or takes
// it and the target's trees stay sound. Flips of the fields that carry the
// structure are always refused.
TEST_F(BlockExportTest, DamagedFilesAreRefusedWithoutAChange) {
  Set("A", EncodeKey({Sub(1)}), Sub("one"));
  Set("A", EncodeKey({Sub(1), Sub("x")}), Sub(Pattern(2500, 9)));
  Set("A", EncodeKey({Sub(2)}), Sub(-3));
  Set("A", EncodeKey({Sub("abc")}), Sub(2.5));
  const std::string good = platform::testing::ReadTextFile(Export({"A"}));
  OpenFreshDatafile();
  Set("A", EncodeKey({Sub(7)}), Sub("kept"));
  const std::string file = dir_.File("damaged.gbo");

  auto attempt = [&](const std::string& bytes) {
    platform::testing::WriteTextFile(file, bytes);
    const auto before = TakeAll();
    const int32_t status = be::ImportExportFile(file, 0);
    EXPECT_EQ(FixedBufferCount(), 0);
    if (status != 0) {
      EXPECT_TRUE(status == 1 || status == 2 || status == 3) << status;
      EXPECT_EQ(TakeAll(), before);
    } else {
      TakeAll();  // the datafile check
    }
    return status;
  };

  const size_t entries = 6 + LoadU16(reinterpret_cast<const uint8_t*>(good.data()) + 4);
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    const int32_t status = attempt(good.substr(0, n));
    if (n > entries) EXPECT_EQ(status, 1);
  }
  for (size_t at = 0; at < good.size(); ++at) {
    SCOPED_TRACE("flip at " + std::to_string(at));
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    attempt(bad);
  }
  // The structure: used count, name length, first record's length, leading
  // count, own count, hash, the long value's marker and length.
  const size_t fields[] = {0, 1, 2, 34, 35, 36, 37, 38, 39};
  for (size_t f : fields) {
    SCOPED_TRACE("field at " + std::to_string(f));
    std::string bad = good;
    bad[entries + f] = static_cast<char>(bad[entries + f] ^ 0x5A);
    EXPECT_EQ(attempt(bad), 1);
  }
  const size_t marker = good.size() - 2500 - 4;
  for (size_t f : {marker, marker + 1, marker + 3}) {
    std::string bad = good;
    bad[f] = static_cast<char>(bad[f] ^ 0x5A);
    EXPECT_EQ(attempt(bad), 1);
  }
  // An extra long value, and a block after the last long value cut short.
  EXPECT_EQ(attempt(good + std::string("\xFF\xFF\x01\x00z", 5)), 1);
  EXPECT_EQ(attempt(good + good.substr(entries, 40)), 1);
  // The good file still imports.
  EXPECT_EQ(attempt(good), 0);
  EXPECT_EQ(Get("A", EncodeKey({Sub(7)})), "kept");
  EXPECT_EQ(Get("A", EncodeKey({Sub(1), Sub("x")})), Pattern(2500, 9));
}

TEST_F(BlockExportTest, AnotherCollationIsRefused) {
  for (int i = 0; i < 100; ++i) Set("A", EncodeKey({Sub(Pattern(1 + i % 20, i))}), Sub(i));
  const std::string file = Export({"A"});
  // The same file as a writer that records no collation makes it.
  const std::string tagless = dir_.File("tagless.gbo");
  {
    std::string bytes = platform::testing::ReadTextFile(file);
    const size_t length = LoadU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    bytes.erase(6 + length - be::kCollationTagSize, be::kCollationTagSize);
    bytes[4] = static_cast<char>(length - be::kCollationTagSize);
    bytes[5] = 0;
    platform::testing::WriteTextFile(tagless, bytes);
  }

  const uint32_t made = be::CollationFingerprint();
  // The same letters in another order.
  NationalTables other = NationalTablesInUse();
  std::swap(other.weight[static_cast<uint8_t>('a')], other.weight[static_cast<uint8_t>('z')]);
  CompleteNationalTables(other);
  OpenFreshDatafile();
  InstallNationalTables(other);
  Set("A", EncodeKey({Sub("#kept")}), Sub("kept"));
  const auto before = TakeAll();
  EXPECT_NE(be::CollationFingerprint(), made);
  EXPECT_EQ(be::ImportExportFile(file, 0), 3);
  // A file without the tag counts as made under the built-in tables.
  EXPECT_EQ(be::ImportExportFile(tagless, 0), 3);
  EXPECT_EQ(TakeAll(), before);
  InstallBuiltinNationalTables();
  // Under the collation they were made with, both files import.
  EXPECT_EQ(be::ImportExportFile(file, 0), 0);
  EXPECT_EQ(Take("A").size(), 101u);
  EXPECT_EQ(be::ImportExportFile(tagless, 0), 0);
  EXPECT_EQ(TakeAll().at("A").size(), 101u);
}

}  // namespace
}  // namespace orx::tree_testing
