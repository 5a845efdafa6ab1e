// gds_test.cpp - the global directory over a real datafile through the
// buffer cache and the block maps: creating, finding and removing globals,
// splits and merges of directory blocks, the name walks, the root cache and
// damaged directory blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_gds.h"
#include "db/db_struct.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"

namespace orx {
namespace {

namespace dl = directory_layout;
using platform::testing::TempDir;

// Runs the global directory against a datafile created for the test, with the buffer cache, block
// maps and root cache in place. The fixture builds that environment, and its helpers take this
// lock around directory calls and hand back plain strings and block numbers. Tests create or
// remove globals, then check the block chain, the name walks in both directions, repeated look-ups
// and the block maps. Since look-ups can be answered from the root cache, tests empty it when the
// directory blocks themselves must be read.
constexpr int32_t kDatabaseLock = 7;  // mutex_cache

std::string PlaceOf(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

// Three padded digits keep byte order equal to numeric order for the numbers used here, none of
// which exceeds 999.
std::string NumberedName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%03d", i);
  return buf;
}

// Besides the setup, holds helpers that reach the directory at two levels: through its operations,
// and through raw cached blocks that can be copied, spoiled and restored.
class GlobalDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new number on each run gives a fresh datafile even when a test calls SetUp again within
    // the same temporary directory.
    path_ = dir_.File("data/gds" + std::to_string(++datafiles_) + ".dat");
    CreateDatabaseFile(path_, 4);  // room for a few hundred globals without growing
    // Remembers the process-wide log path so that TearDown can put it back for later tests.
    oldLogPath_ = LogFilePath();
    logPath_ = dir_.File("orvexlet.log");
    SetLogFilePath(logPath_.c_str(), static_cast<int>(logPath_.size()));
    InitSpinLockTable();
    ASSERT_TRUE(InitEventTable(1));
    std::memset(&settings_, 0, sizeof settings_);
    // Stores a pointer into path_, which therefore has to stay unchanged until TearDown has
    // released the database table.
    settings_.DataFile = path_.c_str();
    ASSERT_NE(GetDatabaseTable(&settings_), nullptr);
    // No write daemon runs here: every changed block stays in the cache.
    ASSERT_NE(db_buf_mgr_testing::BuildBufferCache(2048), nullptr);
    InitStringStack();
    InitGlobalRootCache();
  }
  // Releases in the reverse order of SetUp, with the thread's file table given up before the
  // buffer cache. One test calls this itself to start over, so it must leave nothing that a
  // following SetUp would trip over.
  void TearDown() override {
    ReleaseGlobalRootCache();
    ReleaseStringStack();
    FreeThreadFileTable();
    ReleaseBufferCache();
    ReleaseEventTable();
    ReleaseDatabaseTable();
    ReleaseSpinLockTable();
    SetLogFilePath(oldLogPath_.c_str(), static_cast<int>(oldLogPath_.size()));
  }

  // Where this is used, a StringStackGuard is already open in the calling scope and lasts until
  // the value has been consumed.
  static const ORXValue* Name(const std::string& s) {
    return MakeStringValue(s.data(), static_cast<uint32_t>(s.size()));
  }
  // Returns an owned copy, so the text remains valid after the caller's StringStackGuard has gone
  // out of scope.
  static std::string Text(const ORXValue* v) {
    return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
  }

  // FindGlobalRoot under the database lock: the root, or 0 when absent.
  uint64_t Find(const std::string& name, bool create) {
    // Lock and string stack are both held by scoped guards. Tests provoke errors that leave this
    // function by exception, and the next helper call must be able to take the same lock again.
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    StringStackGuard stack;
    BlockHandle h;
    h.databaseIndex = 0;
    const int32_t found = FindGlobalRoot(Name(name), h, create ? 1 : 0);
    // The block number comes back in the handle and counts only when the result is 1. Using 0 for
    // absence works because the tests expect real roots to lie above the directory head.
    return found == 1 ? h.blockNumber : 0;
  }
  // Takes out the directory entry alone. The global's root block stays allocated, and a test that
  // checks the maps afterwards has to free it first.
  void Remove(const std::string& name) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    StringStackGuard stack;
    RemoveDirectoryEntry(Name(name), 0);
  }
  std::string Next(const std::string& name) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    StringStackGuard stack;
    return Text(NextGlobalNameInDatabase(Name(name), 0));
  }
  std::string Previous(const std::string& name) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    StringStackGuard stack;
    return Text(PreviousGlobalNameInDatabase(Name(name), 0));
  }
  // Each step takes and drops the lock by itself and carries only the name forward, so the walk
  // also shows that a step needs no state from the one before.
  std::vector<std::string> WalkForward() {
    std::vector<std::string> out;
    for (std::string at = Next(""); !at.empty(); at = Next(at)) out.push_back(at);
    return out;
  }
  std::vector<std::string> WalkBackward() {
    std::vector<std::string> out;
    for (std::string at = Previous(""); !at.empty(); at = Previous(at)) out.push_back(at);
    return out;
  }

  // A copy of a block as the cache holds it.
  std::vector<uint8_t> ReadBlock(uint64_t block) {
    BlockHandle h;
    h.blockNumber = block;
    // The pointer refers to the cached block and is used only between fixing and unfixing, hence
    // the copy before the release.
    const uint8_t* p = FixBlock(h);
    std::vector<uint8_t> copy(p, p + kBlockSize);
    UnfixBlocks(&h, 1);
    return copy;
  }
  // Changes a cached block in place (it stays cached: nothing is evicted).
  void ChangeBlock(uint64_t block, const std::function<void(uint8_t*)>& change) {
    BlockHandle h;
    h.blockNumber = block;
    change(FixBlock(h));
    UnfixBlocks(&h, 1);
  }

  // The directory's blocks in chain order.
  std::vector<uint64_t> Chain() {
    std::vector<uint64_t> blocks;
    uint64_t at = kDirectoryHeadBlock;
    // The limit of 100 blocks ends the loop when the links form a circle; the size checks in the
    // tests then fail instead of the run hanging.
    while (at != 0 && blocks.size() < 100) {
      blocks.push_back(at);
      at = gds::DirectoryNext(ReadBlock(at).data());
    }
    return blocks;
  }
  // The map check with every directory block and every root claimed.
  std::vector<std::string> MapFindings(const std::vector<uint64_t>& roots) {
    std::vector<BlockClaim> claims;
    for (uint64_t b : Chain()) {
      // The head is left out of the claims, and a directory consisting of the head alone therefore
      // adds none.
      if (b != kDirectoryHeadBlock) claims.push_back({b, BlockType::DirectoryBlock, "directory"});
    }
    for (uint64_t r : roots) claims.push_back({r, BlockType::DataBlock, "root " + std::to_string(r)});
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    return CheckDatafileMaps(0, claims, true);
  }

  // Raises and records `code` at `where`.
  template <typename F>
  void ExpectRaise(F&& f, ZErrorCode code, ErrorPlace where, const std::string& detail, const char* what) {
    // Reset first, so that a code left by an earlier expected error cannot pass for a new one.
    GetErrorState().code = 0;
    bool raised = false;
    try {
      f();
    } catch (const mexception&) {
      raised = true;
    }
    EXPECT_TRUE(raised) << what;
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code)) << what;
    EXPECT_STREQ(GetErrorState().place, PlaceOf(where).c_str()) << what;
    uint16_t zlen;
    // The text is preceded by a 2-byte length, which gives the number of characters to take.
    std::memcpy(&zlen, GetErrorState().zerror, 2);
    const std::string zerror(reinterpret_cast<const char*>(GetErrorState().zerror + 2), zlen);
    EXPECT_NE(zerror.find(detail), std::string::npos) << what << ": " << zerror;
  }

  TempDir dir_;
  int datafiles_ = 0;
  std::string path_, logPath_, oldLogPath_;
  // A member rather than a local, because the database table is handed its address in SetUp.
  VMSettings settings_;
};

TEST_F(GlobalDirectoryTest, CreatingAGlobalMakesItsEntryAndRootAndCachesIt) {
  // A look-up without the create flag must not add the global; the count of 1 further down
  // confirms that only the later creation did.
  EXPECT_EQ(Find("A", false), 0u);
  // Names no directory entry can hold are never globals.
  EXPECT_EQ(Find("", true), 0u);
  EXPECT_EQ(Find(std::string(32, 'L'), true), 0u);
  // Neither the failed look-up nor the two impossible names may leave anything in the cache.
  EXPECT_EQ(RootCacheCount(), 0);
  const uint64_t root = Find("A", true);
  ASSERT_GT(root, kDirectoryHeadBlock);

  const std::vector<uint8_t> dir = ReadBlock(kDirectoryHeadBlock);
  EXPECT_EQ(gds::DirectoryCount(dir.data()), 1);
  EXPECT_EQ(gds::DirectoryNext(dir.data()), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gds::EntryName(dir.data(), 0).bytes), 1), "A");
  EXPECT_EQ(gds::EntryRoot(dir.data(), 0), root);

  const std::vector<uint8_t> rootBlock = ReadBlock(root);
  // The new root is an empty data block that carries the global's name: type 5, two zero bytes at
  // 6, the name length at 8 and the name from 9.
  EXPECT_EQ(BlockTypeWord(rootBlock.data()), 5);
  EXPECT_EQ(BlockCrcWord(rootBlock.data()), 0u);
  EXPECT_EQ(rootBlock[6], 0);
  EXPECT_EQ(rootBlock[7], 0);
  EXPECT_EQ(rootBlock[8], 1);
  EXPECT_EQ(rootBlock[9], 'A');
  EXPECT_EQ(MapFindings({root}), std::vector<std::string>{});

  // A second look-up is answered by the root cache: with the directory head
  // spoiled, ^A is still found while another name meets the damage.
  EXPECT_EQ(RootCacheCount(), 1);
  ChangeBlock(kDirectoryHeadBlock, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DataBlock); });
  EXPECT_EQ(Find("A", false), root);
  EXPECT_EQ(Find("A", true), root);
  ExpectRaise([&] { Find("B", false); }, ZErrorCode::Database, place::FindGlobalRootBadBlock, "2", "find");
  // Repairs the head before the cache is emptied, since the next look-up has to read it again.
  ChangeBlock(kDirectoryHeadBlock, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DirectoryBlock); });
  // Found again through the directory once the cache has forgotten it.
  InitGlobalRootCache();
  EXPECT_EQ(Find("A", false), root);
  EXPECT_EQ(RootCacheCount(), 1);
}

TEST_F(GlobalDirectoryTest, NamesWalkInByteOrder) {
  // Created out of order on purpose, so that the sorted walk has to come from placement on
  // insertion. The mix covers percent, upper case, lower case, a digit and a name that is a prefix
  // of another.
  const std::vector<std::string> created = {"a", "B", "%X", "AB", "A", "D", "zz", "mtempQ", "Z1"};
  std::vector<uint64_t> roots;
  for (const std::string& n : created) roots.push_back(Find(n, true));
  std::vector<uint64_t> distinct = roots;
  std::sort(distinct.begin(), distinct.end());
  // After sorting, unique finds no equal neighbours, which means that no two globals were given
  // the same root.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

  const std::vector<std::string> sorted = {"%X", "A", "AB", "B", "D", "Z1", "a", "mtempQ", "zz"};
  EXPECT_EQ(WalkForward(), sorted);
  EXPECT_EQ(WalkBackward(), std::vector<std::string>(sorted.rbegin(), sorted.rend()));
  struct Case {
    std::string name, next, previous;
  };
  // Covers start names that exist and ones that do not. "C" lies between "B" and "D" and yields
  // both neighbours, "%" has nothing before it, and "" asks for the first name forwards and the
  // last one backwards.
  const Case cases[] = {
      {"", "%X", "zz"}, {"C", "D", "B"}, {"%", "%X", ""}, {"%X", "A", ""},
      {"zz", "", "mtempQ"}, {"zzz", "", "zz"}, {"A", "AB", "%X"}, {"AA", "AB", "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Next(c.name), c.next) << c.name;
    EXPECT_EQ(Previous(c.name), c.previous) << c.name;
  }
  // With one database the merged walks are the database's own.
  for (const Case& c : cases) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    StringStackGuard stack;
    EXPECT_EQ(Text(NextGlobalName(Name(c.name), 0)), c.next) << c.name;
    EXPECT_EQ(Text(PreviousGlobalName(Name(c.name), 0)), c.previous) << c.name;
  }
  // Later insertions shifted entries within the block; each name must still lead to the root it
  // received at creation.
  for (size_t i = 0; i < created.size(); ++i) EXPECT_EQ(Find(created[i], false), roots[i]) << created[i];
  EXPECT_EQ(MapFindings(roots), std::vector<std::string>{});
}

TEST_F(GlobalDirectoryTest, TheHundredAndFortyFirstNameSplitsTheHead) {
  struct Case {
    int extra;        // the odd-numbered name inserted into the full head
    bool inUpper;     // where its order puts it
  };
  // The full head holds N000 to N278 in steps of two and splits after N138. N101 therefore belongs
  // to the lower half, N201 and N999 to the upper. The -1 row stands for "%first", which sorts
  // before everything and goes to the lower half.
  const Case cases[] = {{101, false}, {201, true}, {999, true}, {-1, false}};
  for (const Case& c : cases) {
    // Starts each row with a new datafile and empty caches. The framework has already run SetUp
    // once and will run TearDown once more at the end, so the calls stay paired.
    TearDown();
    SetUp();
    std::vector<uint64_t> roots;
    std::vector<std::string> names;
    for (int i = 0; i < 140; ++i) {
      names.push_back(NumberedName(2 * i));
      roots.push_back(Find(names.back(), true));
    }
    // The 140 names still fit into the head; only the next one may cause a split.
    ASSERT_EQ(Chain().size(), 1u);
    EXPECT_EQ(gds::DirectoryCount(ReadBlock(kDirectoryHeadBlock).data()), 140);
    const std::string extra = c.extra < 0 ? std::string("%first") : NumberedName(c.extra);
    names.push_back(extra);
    roots.push_back(Find(extra, true));

    const std::vector<uint64_t> chain = Chain();
    ASSERT_EQ(chain.size(), 2u) << extra;
    const std::vector<uint8_t> head = ReadBlock(kDirectoryHeadBlock);
    const std::vector<uint8_t> upper = ReadBlock(chain[1]);
    EXPECT_EQ(BlockTypeWord(upper.data()), 3);
    EXPECT_EQ(gds::DirectoryNext(head.data()), chain[1]);
    EXPECT_EQ(gds::DirectoryPrevious(upper.data()), kDirectoryHeadBlock);
    EXPECT_EQ(gds::DirectoryNext(upper.data()), 0u);
    // The split leaves 70 entries on each side, and the new name raises the side it belongs to to
    // 71.
    EXPECT_EQ(gds::DirectoryCount(head.data()), c.inUpper ? 70 : 71) << extra;
    EXPECT_EQ(gds::DirectoryCount(upper.data()), c.inUpper ? 71 : 70) << extra;

    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(WalkForward(), sorted) << extra;
    InitGlobalRootCache();  // every look-up below walks the chain
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Find(names[i], false), roots[i]) << names[i];
    EXPECT_EQ(MapFindings(roots), std::vector<std::string>{}) << extra;
  }
}

TEST_F(GlobalDirectoryTest, SplitInTheMiddleOfTheChainRelinksTheSuccessor) {
  // Three blocks: the head splits twice; then the head, full again, splits
  // while it has a successor.
  std::vector<std::string> names;
  std::vector<uint64_t> roots;
  // Keeps names and roots parallel, so that index i refers to the same global in both when the
  // look-ups are checked.
  auto add = [&](const std::string& n) {
    names.push_back(n);
    roots.push_back(Find(n, true));
  };
  // The first 140 names fill the head and N720 splits it, leaving N300 to N507 in the head and
  // N510 to N720 in the second block.
  for (int i = 0; i < 141; ++i) add(NumberedName(3 * i + 300));  // N300 .. N720; head 70, B 71
  for (int i = 0; i < 70; ++i) add("M" + NumberedName(i));       // sorts first: head full (140)
  // Now the head holds MN000 to MN069 followed by N300 to N507. The split moves the N names into a
  // new block that has to go between the head and the old second block, and "A" joins the M names.
  add("A");                                                      // splits the head again
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 3u);
  for (size_t i = 1; i < chain.size(); ++i) {
    // The last block's back link must have changed from the head to the newly inserted block. The
    // backward walk below depends on it.
    EXPECT_EQ(gds::DirectoryPrevious(ReadBlock(chain[i]).data()), chain[i - 1]) << i;
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(WalkForward(), sorted);
  EXPECT_EQ(WalkBackward(), std::vector<std::string>(sorted.rbegin(), sorted.rend()));
  InitGlobalRootCache();
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Find(names[i], false), roots[i]) << names[i];
  EXPECT_EQ(MapFindings(roots), std::vector<std::string>{});
}

TEST_F(GlobalDirectoryTest, RemovingEntriesMergesAndFreesBlocks) {
  std::vector<std::string> names;
  std::vector<uint64_t> roots;
  // Ascending names fill the head, and N140 splits it: N000 to N069 stay, N070 to N140 move to the
  // second block.
  for (int i = 0; i < 141; ++i) {
    names.push_back(NumberedName(i));
    roots.push_back(Find(names.back(), true));
  }
  std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  const uint64_t second = chain[1];

  // Absent names change nothing.
  const std::vector<uint8_t> before = ReadBlock(kDirectoryHeadBlock);
  // Sorts between N000 and N001, so the search ends inside the head, while "%" falls before the
  // first entry and "zzz" after the last.
  Remove("N0005");
  Remove("%");
  Remove("zzz");
  EXPECT_EQ(ReadBlock(kDirectoryHeadBlock), before);

  // Emptying the head pulls the second block's entries in and frees it.
  const int headCount = gds::DirectoryCount(before.data());
  for (int i = 0; i < headCount; ++i) {
    EXPECT_EQ(Find(names[i], false), roots[i]);  // cached
    Remove(names[i]);
    // The name was cached a moment ago. If removal left the cached root in place, this look-up
    // would still find the deleted global.
    EXPECT_EQ(Find(names[i], false), 0u) << names[i];
  }
  EXPECT_EQ(RootCacheCount(), 141 - headCount);  // the removed ones left the cache
  chain = Chain();
  ASSERT_EQ(chain.size(), 1u);
  const std::vector<uint8_t> head = ReadBlock(kDirectoryHeadBlock);
  // The head now holds the 71 entries of the former second block, and its own number is unchanged
  // because the directory is entered through it.
  EXPECT_EQ(gds::DirectoryCount(head.data()), 141 - headCount);
  EXPECT_EQ(gds::DirectoryNext(head.data()), 0u);
  std::vector<std::string> left(names.begin() + headCount, names.end());
  EXPECT_EQ(WalkForward(), left);
  std::vector<uint64_t> leftRoots(roots.begin() + headCount, roots.end());
  // The removed globals' roots belong to their (killed) trees' owner, not
  // to the directory: free them as the kill would, then check the maps.
  for (int i = 0; i < headCount; ++i) {
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    BlockHandle h;
    h.blockNumber = roots[i];
    // The map check would otherwise meet blocks in use that no claim accounts for.
    FreeBlock(&h);
  }
  EXPECT_EQ(MapFindings(leftRoots), std::vector<std::string>{});
  {
    // Claims the former second block on purpose. If it had not been freed, the claim would match
    // the maps and nothing would be reported, so here a finding is the wanted outcome.
    std::vector<BlockClaim> claims = {{second, BlockType::DirectoryBlock, "freed directory block"}};
    SpinLockGuard lock;
    SpinLockGuardAcquire(lock, kDatabaseLock);
    EXPECT_FALSE(CheckDatafileMaps(0, claims, false).empty()) << "the merged block is still in use";
  }

  // Split again, then empty the last block: its predecessor ends the chain.
  std::vector<std::string> tail;
  // Adds just enough names to reach 141 again: with 71 left, 70 more fill the head and split it.
  // The "z" prefix puts them after the existing names.
  for (int i = 0; i < 141 - static_cast<int>(left.size()); ++i) {
    tail.push_back("z" + NumberedName(i));
    leftRoots.push_back(Find(tail.back(), true));
  }
  chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  const int lastCount = gds::DirectoryCount(ReadBlock(chain[1]).data());
  std::vector<std::string> all = left;
  all.insert(all.end(), tail.begin(), tail.end());
  // Removes from the highest name downwards, which takes exactly the entries of the last block and
  // leaves the head's untouched.
  for (int i = 0; i < lastCount; ++i) Remove(all[all.size() - 1 - i]);
  EXPECT_EQ(Chain(), std::vector<uint64_t>{kDirectoryHeadBlock});
  // With the last block gone, the head's forward link must be 0 again; a leftover link would lead
  // walks into a freed block.
  EXPECT_EQ(gds::DirectoryNext(ReadBlock(kDirectoryHeadBlock).data()), 0u);
  all.resize(all.size() - lastCount);
  EXPECT_EQ(WalkForward(), all);

  // Emptying the head leaves it in place, empty; removing from an empty
  // directory is quiet.
  for (const std::string& n : all) Remove(n);
  EXPECT_EQ(gds::DirectoryCount(ReadBlock(kDirectoryHeadBlock).data()), 0);
  EXPECT_EQ(BlockTypeWord(ReadBlock(kDirectoryHeadBlock).data()), 3);
  Remove("A");
  EXPECT_EQ(Next(""), "");
  EXPECT_EQ(Previous(""), "");
}

TEST_F(GlobalDirectoryTest, DamagedChainBlocksRaiseDatabase) {
  for (const char* n : {"A", "B", "C"}) Find(n, true);
  InitGlobalRootCache();
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> spoil;
  };
  const Case cases[] = {
      {"type", [](uint8_t* b) { SetBlockTypeWord(b, BlockType::IndexBlock); }},
      {"count", [](uint8_t* b) { gds::SetDirectoryCount(b, 200); }},
      {"name length", [](uint8_t* b) { b[dl::EntryOffset(1)] = 40; }},
      {"loop", [](uint8_t* b) { gds::SetDirectoryNext(b, kDirectoryHeadBlock); }},
  };
  for (const Case& c : cases) {
    // Taken before the damage is done, so each row ends with the original bytes restored and the
    // next starts with a single fault.
    const std::vector<uint8_t> good = ReadBlock(kDirectoryHeadBlock);
    ChangeBlock(kDirectoryHeadBlock, c.spoil);
    // "Z" sorts after all three entries, so the operation cannot stop inside the head and has to
    // look at its forward link as well. The four calls each report their own place for the same
    // damage.
    ExpectRaise([&] { Next("Z"); }, ZErrorCode::Database, place::NextGlobalNameBadBlock, "2", c.what);
    ExpectRaise([&] { Previous(""); }, ZErrorCode::Database, place::PreviousGlobalNameBadBlock, "2", c.what);
    ExpectRaise([&] { Find("Z", true); }, ZErrorCode::Database, place::FindGlobalRootBadBlock, "2", c.what);
    ExpectRaise([&] { Remove("Z"); }, ZErrorCode::Database, place::RemoveDirectoryEntryEmptyBlock, "2",
                c.what);
    ChangeBlock(kDirectoryHeadBlock, [&](uint8_t* b) { std::memcpy(b, good.data(), kBlockSize); });
    // Nothing was left fixed or changed by the failed operations.
    EXPECT_EQ(WalkForward(), (std::vector<std::string>{"A", "B", "C"})) << c.what;
  }
  // A successor that is not a directory block: the damage names that block.
  ChangeBlock(kDirectoryHeadBlock, [](uint8_t* b) { gds::SetDirectoryNext(b, kGroupMapIndex); });
  ExpectRaise([&] { Next("Z"); }, ZErrorCode::Database, place::NextGlobalNameBadBlock, "1", "successor");
  ChangeBlock(kDirectoryHeadBlock, [](uint8_t* b) { gds::SetDirectoryNext(b, 0); });
  EXPECT_EQ(WalkForward(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(GlobalDirectoryTest, RemovalMeetingADamagedNeighbourChangesNothing) {
  std::vector<std::string> names;
  for (int i = 0; i < 141; ++i) {
    names.push_back(NumberedName(i));
    Find(names.back(), true);
  }
  const std::vector<uint64_t> chain = Chain();
  ASSERT_EQ(chain.size(), 2u);
  const uint64_t second = chain[1];
  const std::string secondText = std::to_string(second);
  const int headCount = gds::DirectoryCount(ReadBlock(kDirectoryHeadBlock).data());
  // Leaves N000 as the head's only entry. Removing it would empty the head and force the second
  // block to be pulled in, which is where the damage is met.
  for (int i = 1; i < headCount; ++i) Remove(names[i]);
  ASSERT_EQ(gds::DirectoryCount(ReadBlock(kDirectoryHeadBlock).data()), 1);

  const std::vector<uint8_t> head = ReadBlock(kDirectoryHeadBlock);
  const std::vector<uint8_t> good = ReadBlock(second);
  struct Case {
    const char* what;
    std::function<void(uint8_t*)> spoil;
    // names[0] triggers the merge from the head, whereas names[140] lies in the second block and
    // is reached by walking the chain.
    std::string removed;
  };
  const Case cases[] = {
      // Emptying the head must pull in a successor that is no directory block.
      {"successor type", [](uint8_t* b) { SetBlockTypeWord(b, BlockType::DataBlock); }, names[0]},
      {"successor back link", [](uint8_t* b) { gds::SetDirectoryPrevious(b, 77); }, names[0]},
      {"successor empty", [](uint8_t* b) { gds::SetDirectoryCount(b, 0); }, names[0]},
      // A walk that meets an empty block that is not the head.
      {"empty block on the way", [](uint8_t* b) { gds::SetDirectoryCount(b, 0); }, names[140]},
  };
  for (const Case& c : cases) {
    ChangeBlock(second, c.spoil);
    ExpectRaise([&] { Remove(c.removed); }, ZErrorCode::Database, place::RemoveDirectoryEntryEmptyBlock,
                secondText, c.what);
    // A byte-for-byte match shows that the refused removal was not left half done: N000 is still
    // there and the forward link still leads to the second block.
    EXPECT_EQ(ReadBlock(kDirectoryHeadBlock), head) << c.what;
    ChangeBlock(second, [&](uint8_t* b) { std::memcpy(b, good.data(), kBlockSize); });
  }
  // The same removal succeeds once the second block is restored, so the failures above came from
  // the damage and not from the removal itself.
  Remove(names[0]);
  EXPECT_EQ(Chain(), std::vector<uint64_t>{kDirectoryHeadBlock});
  EXPECT_EQ(WalkForward(), std::vector<std::string>(names.begin() + headCount, names.end()));
}

// Calls the cache directly, without the directory or the database lock. An entry is identified by
// database index and name together, so "A" in databases 0 and 1 keeps separate roots, and -1
// reports a miss.
TEST_F(GlobalDirectoryTest, RootCacheKeepsTheMostRecentlyUsedFirst) {
  StringStackGuard stack;
  EXPECT_EQ(LookupRootCache(0, Name("A")), -1);
  StoreRootCache(0, Name("A"), 10);
  StoreRootCache(1, Name("A"), 11);
  StoreRootCache(0, Name("AB"), 12);
  EXPECT_EQ(RootCacheCount(), 3);
  EXPECT_EQ(LookupRootCache(0, Name("A")), 10);
  EXPECT_EQ(LookupRootCache(1, Name("A")), 11);
  EXPECT_EQ(LookupRootCache(2, Name("A")), -1);
  EXPECT_EQ(LookupRootCache(0, Name("a")), -1);
  // Storing a known key must overwrite its root; a second entry for the same key could later
  // return the outdated 10.
  StoreRootCache(0, Name("A"), 20);  // replaces, does not add
  EXPECT_EQ(RootCacheCount(), 3);
  EXPECT_EQ(LookupRootCache(0, Name("A")), 20);

  // Full: the least recently used entry is dropped.
  InitGlobalRootCache();
  // Fills the cache exactly to its capacity in ascending order, which makes N000 the least
  // recently used entry and N001 the next.
  for (int i = 0; i < kRootCacheEntries; ++i) StoreRootCache(0, Name(NumberedName(i)), 1000 + i);
  EXPECT_EQ(RootCacheCount(), kRootCacheEntries);
  // A successful look-up counts as use and moves N000 to the front, so N001 is now the one to go.
  EXPECT_EQ(LookupRootCache(0, Name(NumberedName(0))), 1000);  // now the most recent
  StoreRootCache(0, Name("new"), 5);
  EXPECT_EQ(RootCacheCount(), kRootCacheEntries);
  EXPECT_EQ(LookupRootCache(0, Name(NumberedName(1))), -1);  // was the least recent
  EXPECT_EQ(LookupRootCache(0, Name(NumberedName(0))), 1000);
  // N002 was next in line after N001; finding it shows that one insertion drops one entry and no
  // more.
  EXPECT_EQ(LookupRootCache(0, Name(NumberedName(2))), 1002);
  EXPECT_EQ(LookupRootCache(0, Name("new")), 5);
}

}  // namespace
}  // namespace orx
