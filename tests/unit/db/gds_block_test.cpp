// gds_block_test.cpp - the global directory's block-level logic on bare 8 KB
// images: name order, entry insertion and removal (golden bytes), splits of
// a full block, damage checks, the root data block, temporary names and the
// merged ^$GLOBAL walks over a model of two databases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db/db_gds.h"
#include "db/db_struct.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

namespace dl = directory_layout;
using gds::NameRef;

// Checks the directory block operations on plain byte vectors, with no file, cache or lock
// involved. Most block tests build a block through entry insertion, apply one operation, then
// compare accessor results or raw bytes at fixed offsets. The later tests leave blocks behind and
// drive the merged name walks through step callbacks over sorted sets. Names travel as NameRef
// values that borrow their bytes from a std::string, so the string must outlive the call that
// reads the reference; a temporary made inside the call expression does.
NameRef Ref(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size())};
}
// Copies by the stored length, so a zero byte does not cut the name short and the result no longer
// depends on the referenced bytes.
std::string Str(NameRef n) { return std::string(reinterpret_cast<const char*>(n.bytes), n.length); }
std::string Str(const gds::ShortName& n) { return Str(n.ref()); }

// Joins file and line with a star, the form in which the error state records its place, so tests
// can compare the whole string.
std::string PlaceOf(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

// Every byte except the type word starts at zero. That makes the count and both links 0, which is
// an empty directory block ready for an insertion at index 0.
struct Block {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlockSize, 0);
  Block() { SetBlockTypeWord(bytes.data(), BlockType::DirectoryBlock); }
  uint8_t* data() { return bytes.data(); }
};

// Copies bytes instead of assigning through a pointer, because a field such as the 8-byte link at
// offset 6 is not aligned for its type.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// Zero padding makes byte order agree with numeric order up to 999: N009 sorts before N010,
// whereas N9 would sort after N10.
std::string NumberedName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%03d", i);
  return buf;
}

// Pins the on-disk offsets, since a changed constant would make existing blocks unreadable. Index
// 139 is the last slot: it starts at 40 + 139 * 58 = 8102 and ends at 8160, and one more slot
// would end at 8218, past the 8192-byte block. The root offset counts from the start of an entry,
// not of the block.
TEST(GlobalDirectoryBlock, LayoutOffsets) {
  EXPECT_EQ(dl::kPreviousOffset, 6u);
  EXPECT_EQ(dl::kNextOffset, 14u);
  EXPECT_EQ(dl::kCountOffset, 22u);
  EXPECT_EQ(dl::kEntriesOffset, 40u);
  EXPECT_EQ(dl::kEntrySize, 58u);
  EXPECT_EQ(dl::EntryOffset(139) + dl::kEntrySize, 8160u);
  EXPECT_EQ(dl::kRootOffset, 34u);
}

// Bytes decide first, and length counts only when one name is a prefix of the other. So "%X" sorts
// before "B" although it is longer, while "AB" sorts after "A". The \x80 and \xff rows would come
// out reversed if bytes were compared as signed.
TEST(GlobalDirectoryBlock, NamesCompareAsUnsignedBytesShorterFirst) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {"B", "a", -1},   {"AB", "A", 1},       {"%X", "B", -1},     {"%X", "a", -1},
      {"A", "A", 0},    {"abc", "abd", -1},   {"\x80", "z", 1},    {"", "A", -1},
      {"", "", 0},      {"mtemp", "mtempA", -1}, {"Z", "mtemp", -1}, {"\xff", "\x01\x02", 1},
  };
  for (const Case& c : cases) {
    const int got = gds::CompareGlobalNames(Ref(c.a), Ref(c.b));
    // Reduces the result to -1, 0 or 1, so the test relies on the sign alone and not on the size
    // of the difference.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign; a comparison that broke this could send a search
    // to the wrong side.
    const int back = gds::CompareGlobalNames(Ref(c.b), Ref(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(GlobalDirectoryBlock, InsertsGiveGoldenBytes) {
  Block b;
  gds::SetDirectoryPrevious(b.data(), 0x0102030405060708ull);
  gds::SetDirectoryNext(b.data(), 9);
  // The three insertions cover both situations: "A" at index 0 pushes "B" up to slot 1, and "CDE"
  // at index 2, equal to the count, is appended without moving anything.
  gds::InsertEntryInBlock(b.data(), 0, Ref("B"), 10);
  gds::InsertEntryInBlock(b.data(), 0, Ref("A"), 11);
  gds::InsertEntryInBlock(b.data(), 2, Ref("CDE"), 0x1122334455667788ull);

  // The expected image is written by offset rather than with the directory setters, so an error
  // shared by setter and getter still shows. Bytes not set here must be zero, including the unused
  // rest of each name field.
  std::vector<uint8_t> expect(kBlockSize, 0);
  expect[4] = 3;  // type
  PutU64(expect, 6, 0x0102030405060708ull);
  PutU64(expect, 14, 9);
  PutU16(expect, 22, 3);
  // entry 0 at 40: "A", root 11
  PutU16(expect, 40, 1);
  expect[42] = 'A';
  PutU64(expect, 40 + 34, 11);
  // entry 1 at 98: "B", root 10
  PutU16(expect, 98, 1);
  expect[100] = 'B';
  PutU64(expect, 98 + 34, 10);
  // entry 2 at 156: "CDE"
  PutU16(expect, 156, 3);
  expect[158] = 'C';
  expect[159] = 'D';
  expect[160] = 'E';
  PutU64(expect, 156 + 34, 0x1122334455667788ull);
  ASSERT_EQ(b.bytes.size(), expect.size());
  // Compares byte by byte and stops at the first difference, which reports its offset instead of
  // dumping two whole blocks.
  for (size_t i = 0; i < kBlockSize; ++i) ASSERT_EQ(b.bytes[i], expect[i]) << "byte " << i;

  EXPECT_EQ(gds::DirectoryCount(b.data()), 3);
  EXPECT_EQ(gds::DirectoryPrevious(b.data()), 0x0102030405060708ull);
  EXPECT_EQ(gds::DirectoryNext(b.data()), 9u);
  EXPECT_EQ(Str(gds::EntryName(b.data(), 2)), "CDE");
  EXPECT_EQ(gds::EntryRoot(b.data(), 1), 10u);
}

TEST(GlobalDirectoryBlock, InsertOverStaleSlotClearsIt) {
  Block b;
  // Covers the first two slots while the count stays 0, so the bytes are leftovers that insertion
  // may not let through.
  std::memset(b.data() + dl::EntryOffset(0), 0xEE, dl::kEntrySize * 2);  // stale bytes
  gds::InsertEntryInBlock(b.data(), 0, Ref("Q"), 5);
  const uint8_t* e = b.data() + dl::EntryOffset(0);
  // Starts at 3 because the entry begins with a 2-byte length and "Q" occupies offset 2. The
  // remaining name bytes up to the root must have been cleared.
  for (size_t i = 3; i < dl::kRootOffset; ++i) EXPECT_EQ(e[i], 0) << "name byte " << i;
  for (size_t i = dl::kEntryReservedOffset; i < dl::kEntrySize; ++i) EXPECT_EQ(e[i], 0);
}

// The returned index is the match, or the place where the name would have to be inserted to keep
// the order. "b" sorts after all four names and yields 4, the count, which is the append position.
TEST(GlobalDirectoryBlock, SearchFindsEqualOrInsertionPoint) {
  Block b;
  const char* names[] = {"%A", "B", "C", "a"};
  uint64_t root = 1;
  for (uint32_t i = 0; i < 4; ++i) gds::InsertEntryInBlock(b.data(), i, Ref(names[i]), root++);
  // A root of 0 hides the entry only when skipping is requested. "BB" belongs at index 2, in front
  // of "C", but with skipping the search moves on past "C" and stops at index 3, the "a" entry.
  gds::SetEntryRoot(b.data(), 2, 0);  // "C" passed over when roots of 0 are skipped
  struct Case {
    std::string name;
    bool skip;
    uint32_t index;
    bool found;
  };
  const Case cases[] = {
      {"%", false, 0, false}, {"%A", false, 0, true}, {"A", false, 1, false}, {"B", false, 1, true},
      {"C", false, 2, true},  {"C", true, 3, false},  {"BB", true, 3, false}, {"a", true, 3, true},
      {"b", false, 4, false}, {"Ca", false, 3, false},
  };
  for (const Case& c : cases) {
    const gds::EntrySearch s = gds::SearchDirectoryBlock(b.data(), Ref(c.name), c.skip);
    EXPECT_EQ(s.index, c.index) << c.name;
    EXPECT_EQ(s.found, c.found) << c.name;
  }
}

TEST(GlobalDirectoryBlock, RemoveShiftsDownAndZeroesTheFreedSlot) {
  Block b;
  for (uint32_t i = 0; i < 3; ++i) gds::InsertEntryInBlock(b.data(), i, Ref(NumberedName(i)), 100 + i);
  // Taking out the middle of three entries forces a move: N002 with root 102 drops from slot 2 to
  // slot 1.
  gds::RemoveEntryFromBlock(b.data(), 1);
  EXPECT_EQ(gds::DirectoryCount(b.data()), 2);
  EXPECT_EQ(Str(gds::EntryName(b.data(), 0)), "N000");
  EXPECT_EQ(Str(gds::EntryName(b.data(), 1)), "N002");
  EXPECT_EQ(gds::EntryRoot(b.data(), 1), 102u);
  // The vacated last slot is wiped, here bytes 156 to 213, so that no copy of the moved entry
  // stays behind the count.
  for (size_t i = dl::EntryOffset(2); i < dl::EntryOffset(3); ++i) EXPECT_EQ(b.bytes[i], 0) << i;
  gds::RemoveEntryFromBlock(b.data(), 1);
  gds::RemoveEntryFromBlock(b.data(), 0);
  EXPECT_EQ(gds::DirectoryCount(b.data()), 0);
  for (size_t i = dl::kEntriesOffset; i < kBlockSize; ++i) ASSERT_EQ(b.bytes[i], 0) << i;
}

// The lower block keeps n / 2 entries, rounded down, and the rest move. The sizes give 70 and 70
// for 140, 3 and 4 for 7, and 0 and 1 for a single entry, where the lower block ends up empty.
TEST(GlobalDirectoryBlock, SplitOfAFullBlockMovesTheUpperHalf) {
  for (uint16_t n : {uint16_t{140}, uint16_t{7}, uint16_t{1}}) {
    Block b;
    for (uint32_t i = 0; i < n; ++i) gds::InsertEntryInBlock(b.data(), i, Ref(NumberedName(i)), 1000 + i);
    // Snapshot from before the split; both halves are compared with it byte for byte.
    const std::vector<uint8_t> before = b.bytes;
    std::vector<uint8_t> upper(kBlockSize, 0xAB);  // stale bytes of a reused block
    gds::SplitEntries(b.data(), upper.data());
    const uint16_t keep = n / 2;
    EXPECT_EQ(gds::DirectoryCount(b.data()), keep) << n;
    EXPECT_EQ(gds::DirectoryCount(upper.data()), n - keep) << n;
    EXPECT_EQ(BlockTypeWord(upper.data()), 3) << n;
    EXPECT_EQ(BlockCrcWord(upper.data()), 0u);
    // Both links of the new block come back as 0 even though it held stale bytes. Linking it into
    // the chain is left to the caller, who knows the block numbers.
    EXPECT_EQ(gds::DirectoryPrevious(upper.data()), 0u);
    EXPECT_EQ(gds::DirectoryNext(upper.data()), 0u);
    // The moved entries, byte for byte, from the first slot of the new block.
    EXPECT_EQ(0, std::memcmp(upper.data() + dl::kEntriesOffset, before.data() + dl::EntryOffset(keep),
                             dl::kEntrySize * (n - keep)));
    for (size_t i = dl::EntryOffset(n - keep); i < kBlockSize; ++i) ASSERT_EQ(upper[i], 0) << n << " " << i;
    // The kept half untouched, the moved bytes zeroed.
    EXPECT_EQ(0, std::memcmp(b.data() + dl::kEntriesOffset, before.data() + dl::kEntriesOffset,
                             dl::kEntrySize * keep));
    for (size_t i = dl::EntryOffset(keep); i < kBlockSize; ++i) ASSERT_EQ(b.bytes[i], 0) << n << " " << i;
    if (n == 140) {
      EXPECT_EQ(Str(gds::EntryName(b.data(), 69)), "N069");
      EXPECT_EQ(Str(gds::EntryName(upper.data(), 0)), "N070");
      // The last of the 140 entries, index 139 with root 1139, lands in slot 69 of the upper
      // block.
      EXPECT_EQ(gds::EntryRoot(upper.data(), 69), 1139u);
    }
  }
}

TEST(GlobalDirectoryBlock, DamageRaisesDatabaseWithTheBlockNumber) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(uint8_t*);
    // Varies between the rows to show that the check reports the place its caller passes in, not
    // one of its own.
    ErrorPlace where;
  };
  const Case cases[] = {
      {"type", [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DataBlock); }, place::FindGlobalRootBadBlock},
      {"free type", [](uint8_t* b) { SetBlockTypeWord(b, BlockType::Free); }, place::NextGlobalNameBadBlock},
      {"count", [](uint8_t* b) { gds::SetDirectoryCount(b, 141); }, place::PreviousGlobalNameBadBlock},
      {"count max", [](uint8_t* b) { gds::SetDirectoryCount(b, 0xFFFF); }, place::FindGlobalRootBadBlock},
      {"length 0",
       [](uint8_t* b) {
         const uint16_t zero = 0;
         std::memcpy(b + dl::EntryOffset(1), &zero, 2);
       },
       place::RemoveDirectoryEntryEmptyBlock},
      {"length 32",
       [](uint8_t* b) {
         // A length of 32 is rejected although 32 bytes lie between the length field and the root
         // at offset 34.
         const uint16_t len = 32;
         std::memcpy(b + dl::EntryOffset(2), &len, 2);
       },
       place::NextGlobalNameBadBlock},
  };
  InitStringStack();
  for (const Case& c : cases) {
    Block b;
    for (uint32_t i = 0; i < 3; ++i) gds::InsertEntryInBlock(b.data(), i, Ref(NumberedName(i)), 7);
    // The undamaged block passes and the check returns its entry count, which proves that the
    // failure below comes from the spoiled field alone.
    EXPECT_EQ(gds::CheckDirectoryBlock(b.data(), 4242, c.where), 3);
    c.spoil(b.data());
    // Clears the code left by the previous row; otherwise an old Database error could satisfy the
    // comparison below.
    GetErrorState().code = 0;
    bool raised = false;
    try {
      gds::CheckDirectoryBlock(b.data(), 4242, c.where);
    } catch (const mexception&) {
      raised = true;
    }
    EXPECT_TRUE(raised) << c.what;
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Database)) << c.what;
    EXPECT_STREQ(GetErrorState().place, PlaceOf(c.where).c_str()) << c.what;
    const ErrorState& st = GetErrorState();
    // The recorded text starts with a 2-byte length followed by its characters, so it is read by
    // length and not as a C string.
    uint16_t zlen;
    std::memcpy(&zlen, st.zerror, 2);
    const std::string zerror(reinterpret_cast<const char*>(st.zerror + 2), zlen);
    EXPECT_NE(zerror.find("4242"), std::string::npos) << c.what << ": " << zerror;
  }
  ReleaseStringStack();
}

TEST(GlobalDirectoryBlock, NewRootDataBlock) {
  // Filling the block with 0x5A first proves that initialisation clears the whole block: past the
  // type word, the name length at 8 and the name from 9, all bytes must be zero.
  std::vector<uint8_t> b(kBlockSize, 0x5A);
  gds::InitRootDataBlock(b.data(), Ref("Abc"));
  std::vector<uint8_t> expect(kBlockSize, 0);
  expect[4] = 5;
  expect[8] = 3;
  expect[9] = 'A';
  expect[10] = 'b';
  expect[11] = 'c';
  EXPECT_EQ(b, expect);
}

// A name is temporary when it begins with exactly "mtemp". The test is case-sensitive and anchored
// at the start, so "Mtemp" and "xmtemp" fail, and "mtemp" itself already counts.
TEST(GlobalDirectoryNames, TemporaryGlobalNames) {
  struct Case {
    std::string name;
    bool temp;
  };
  const Case cases[] = {{"mtemp", true},  {"mtempX", true},  {"mtem", false}, {"Mtemp", false},
                        {"", false},      {"xmtemp", false}, {"mtemq", false}, {"mtemp%%", true}};
  InitStringStack();
  for (const Case& c : cases) {
    EXPECT_EQ(gds::IsTempName(Ref(c.name)), c.temp) << c.name;
    // The same answer is expected from the form that takes a string value, which returns 1 or 0.
    EXPECT_EQ(IsTempGlobalName(MakeStringValue(c.name.data(), static_cast<uint32_t>(c.name.size()))),
              c.temp ? 1 : 0)
        << c.name;
  }
  ReleaseStringStack();
}

// Two databases as sorted name sets.
struct ModelDatabases {
  std::vector<std::set<std::string>> db;
  // upper_bound gives the first name strictly after the argument, whether or not the argument is
  // in the set. The empty string sorts before any other, so it yields the first name. An empty
  // ShortName means the end.
  gds::ShortName Next(NameRef name, uint32_t d) const {
    auto it = db.at(d).upper_bound(Str(name));
    return it == db.at(d).end() ? gds::ShortName{} : gds::MakeShortName(Ref(*it));
  }
  gds::ShortName Previous(NameRef name, uint32_t d) const {
    const auto& s = db.at(d);
    // For the backward direction an empty name stands for the position after the last name.
    // Without this case lower_bound would return the beginning and the walk would end at once.
    if (name.length == 0) return s.empty() ? gds::ShortName{} : gds::MakeShortName(Ref(*s.rbegin()));
    auto it = s.lower_bound(Str(name));
    if (it == s.begin()) return {};
    return gds::MakeShortName(Ref(*std::prev(it)));
  }
};

// Feeds each result back in as the next starting point until an empty name comes back. The guard
// ends the loop after 100 steps, so a walk that stops advancing fails the comparison instead of
// hanging.
std::vector<std::string> WalkForward(const ModelDatabases& m, uint32_t d) {
  std::vector<std::string> out;
  std::string at;
  const gds::NameStep step = [&](NameRef n, uint32_t e) { return m.Next(n, e); };
  for (int guard = 0; guard < 100; ++guard) {
    at = Str(gds::MergedNextName(Ref(at), d, step));
    if (at.empty()) break;
    out.push_back(at);
  }
  return out;
}

std::vector<std::string> WalkBackward(const ModelDatabases& m, uint32_t d) {
  std::vector<std::string> out;
  std::string at;
  const gds::NameStep step = [&](NameRef n, uint32_t e) { return m.Previous(n, e); };
  for (int guard = 0; guard < 100; ++guard) {
    at = Str(gds::MergedPreviousName(Ref(at), d, step));
    if (at.empty()) break;
    out.push_back(at);
  }
  return out;
}

TEST(GlobalDirectoryNames, WithOneDatabaseTheWalksAreThatDatabasesOrder) {
  ModelDatabases m;
  // Includes names just outside the temporary range, "mtem" and "mtemq", which must not be dropped
  // or repeated where the merge switches between ranges.
  m.db.push_back({"%A", "%zz", "A", "B", "Z", "a", "mtem", "mtemp", "mtempAAAA", "mtempQ",
                  "mtempzzzzzzzzzzzzzzzzzzzzzzzzzz", "mtemq", "n", "zzz"});
  const std::vector<std::string> all(m.db[0].begin(), m.db[0].end());
  EXPECT_EQ(WalkForward(m, 0), all);
  std::vector<std::string> reversed(all.rbegin(), all.rend());
  EXPECT_EQ(WalkBackward(m, 0), reversed);
  // From names that are not in the database, too.
  const gds::NameStep next = [&](NameRef n, uint32_t e) { return m.Next(n, e); };
  const gds::NameStep previous = [&](NameRef n, uint32_t e) { return m.Previous(n, e); };
  // The probes fall before the first name, between names, inside the temporary range and after the
  // last name. The model itself supplies the expected answers.
  for (const char* probe : {"%", "%B", "AA", "C", "mtempB", "mtempzzzz", "o", "\xff"}) {
    EXPECT_EQ(Str(gds::MergedNextName(Ref(probe), 0, next)), Str(m.Next(Ref(probe), 0))) << probe;
    EXPECT_EQ(Str(gds::MergedPreviousName(Ref(probe), 0, previous)), Str(m.Previous(Ref(probe), 0)))
        << probe;
  }
}

TEST(GlobalDirectoryNames, ForwardWalkMergesSystemPercentAndTemporaryGlobals) {
  ModelDatabases m;
  // Database 0 contributes only its percent and temporary names to the walk of database 1. "SYS"
  // is neither, so it does not appear in the expected list.
  m.db.push_back({"%A", "%B", "SYS", "mtempX", "mtempY"});  // the system database
  m.db.push_back({"A", "Z", "zz"});                          // the namespace's database
  const std::vector<std::string> expect = {"%A", "%B", "A", "Z", "mtempX", "mtempY", "zz"};
  EXPECT_EQ(WalkForward(m, 1), expect);
}

// Takes single backward steps from given names. From "zz" the step enters the temporary names of
// database 0, because "mtempY" is the closest name below it, and from "%A", the lowest name, the
// result is empty.
TEST(GlobalDirectoryNames, BackwardStepsOfTheMergedWalk) {
  ModelDatabases m;
  m.db.push_back({"%A", "%B", "mtempX", "mtempY"});
  m.db.push_back({"A", "Z", "zz"});
  const gds::NameStep previous = [&](NameRef n, uint32_t e) { return m.Previous(n, e); };
  struct Case {
    std::string from, expect;
  };
  const Case cases[] = {
      {"", "zz"},  {"zz", "mtempY"}, {"mtempY", "mtempX"}, {"%B", "%A"}, {"%A", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(gds::MergedPreviousName(Ref(c.from), 1, previous)), c.expect) << c.from;
  }
}

}  // namespace
}  // namespace orx
