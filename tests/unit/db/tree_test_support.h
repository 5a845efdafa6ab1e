// tree_test_support.h - a datafile with its database table, buffer cache,
// extension worker and (when asked) write daemon, and small helpers that
// drive a global's B-tree the way the global access layer does: encode the
// key, take the database lock, find the root, call in. The bodies live in
// tree_test_support.cpp, compiled once for every test program that uses
// them, so that each test file compiles only its own tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../interp/reference_test_support.h"
#include "../platform/test_tmp.h"
#include "core/rt_job.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "core/rt_gbl_key.h"
#include "core/rt_linear.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"

namespace orx::tree_testing {

inline constexpr int32_t kDatabaseLock = 7;  // mutex_cache

// One subscript or value as a test writes it: an integer, a double or a string.
struct Sub {
  enum Kind { Int, Dbl, Str } kind;
  int64_t i = 0;
  double d = 0;
  std::string s;
  Sub() : kind(Int) {}
  Sub(int v) : kind(Int), i(v) {}                // NOLINT: implicit on purpose
  Sub(long long v) : kind(Int), i(static_cast<int64_t>(v)) {}  // NOLINT
  Sub(int64_t v) : kind(Int), i(v) {}            // NOLINT
  Sub(double v) : kind(Dbl), d(v) {}             // NOLINT
  Sub(const char* v) : kind(Str), s(v) {}        // NOLINT
  Sub(std::string v) : kind(Str), s(std::move(v)) {}  // NOLINT
};

// The value pushed on the string stack.
const ORXValue* PushSub(const Sub& sub);

// A key: its encoded bytes and subscript count.
struct Key {
  std::vector<uint8_t> bytes;
  int32_t count = 0;
  uint16_t hash() const { return KeyHash(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  // The bytes as the tree is handed them: never null, also for no subscripts.
  const uint8_t* data() const {
    static const uint8_t kNoSubscripts = 0;
    return bytes.empty() ? &kNoSubscripts : bytes.data();
  }
  bool operator==(const Key& o) const { return count == o.count && bytes == o.bytes; }
  bool operator<(const Key& o) const {
    return CompareKeys(bytes.data(), count, o.bytes.data(), o.count) < 0;
  }
};

Key EncodeKey(const std::vector<Sub>& subs);
Key KeyFrom(const uint8_t* bytes, int32_t count);

// A text of n letters that differs with the seed, so that a value moved to
// the wrong place or cut short shows.
std::string Pattern(size_t n, uint32_t seed);

// Bytes as hex pairs separated by spaces ("0A FF"), for failure messages.
std::string Hex(const std::vector<uint8_t>& b);

// One record of an index or data block as a test reads it back, parsed by
// the test's own reading of the layout (blocks the tree wrote, trusted).
struct BlockRecord {
  Key key;  // whole
  int p = 0;
  int o = 0;
  uint16_t hash = 0;           // data records
  std::vector<uint8_t> value;  // data records: the stored value image
  uint64_t child = 0;          // index records
  uint32_t offset = 0;
  uint32_t size = 0;
};

std::vector<BlockRecord> ParseBlock(const std::vector<uint8_t>& b);

// A value's text: strings as they are, numbers in canonic form.
std::string ValueString(const ORXValue* v);

// A global ReferenceValue of name and subscripts, pushed (with its parts).
ORXValue* PushGlobalReference(const std::string& name, const std::vector<Sub>& subs);

std::string PlaceText(ErrorPlace where);

// Runs f and expects it to raise `code` at `where` (number and place, so an
// unfinished body can never pass for the real error).
template <typename F>
void ExpectRaise(F f, ZErrorCode code, ErrorPlace where) {
  try {
    f();
    ADD_FAILURE() << "no error raised; expected " << PlaceText(where);
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
    EXPECT_EQ(std::string(GetErrorState().place), PlaceText(where));
  }
}

// ---------------------------------------------------------------------------
// The tree checker: walks every block of a global's tree from its root and
// reports every broken invariant as one text (none when the tree is sound):
//   - every block reached once (no cycle, no block shared), of type index or
//     data, carrying the root's global name, used within the record area;
//   - every record inside the used area, its subscripts inside the record, a
//     data record's value image of a known kind that ends the record;
//   - the first record of every block with p = 0, p never above its full
//     key's count, and (option) p exactly the subscripts shared with it;
//   - keys strictly ascending in each block, inside the bounds its parent's
//     separators give (at or above the separator on the left, below the one
//     on the right), no child 0, no index block without a separator, no
//     empty data block but an empty root;
//   - KeyHash of every data record right;
//   - long-string chains: type 6, previous links right, every block but the
//     last full, 2,049 to 32,767 bytes in ceil(n / 8,168) blocks;
//   - (option) every data block at the same depth.
// It reads blocks as the cache holds them and parses them itself (only
// KeyHash and CompareKeys are shared with the tree). Its report also lists
// every block the tree owns: with those claims (of all globals) the map check
// can require that no other block is allocated:
//
//   TreeReport r = InspectTree(Root("X", false));
//   EXPECT_TRUE(r.findings.empty());
//   EXPECT_TRUE(MapFindings(r.claims, true).empty());

struct TreeCheckOptions {
  // Records with p > 0 share exactly p subscripts with their full key. The
  // insertion keeps this; a kill that rewrites a block's first record may
  // leave a follower with p below what it shares.
  bool exactPrefixes = true;
  // All data blocks at one depth. Splits and root growth keep it; a kill
  // that replaces an index block by its only child does not.
  bool uniformDepth = true;
};

struct TreeReport {
  std::vector<std::string> findings;
  // Every block the tree owns (index, data and long-string blocks) with the
  // type it must have in the block map: the claims for CheckDatafileMaps.
  std::vector<BlockClaim> claims;
  std::vector<Key> keys;  // every node, in the order found
  int32_t height = 0;     // levels from the root to the data blocks (a data root: 1)
  uint32_t indexBlocks = 0;
  uint32_t dataBlocks = 0;
  uint32_t longStringBlocks = 0;
};

// Reads one block (8,192 bytes); nothing for a block that does not exist or
// cannot be read.
using TreeBlockReader = std::function<std::optional<std::vector<uint8_t>>(uint64_t)>;

// The check of the tree at `root` over blocks read by `read`.
TreeReport InspectTreeWith(const TreeBlockReader& read, uint64_t root, const std::string& owner = "tree",
                           const TreeCheckOptions& options = TreeCheckOptions());

// The datafile fixture. Options are read by SetUp: set them in the derived
// fixture's constructor.
class TreeTest : public ::testing::Test {
 protected:
  int32_t megabytes_ = 2;
  int64_t cacheBuffers_ = 4096;
  bool runWriteDaemon_ = false;

  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  void Open();
  void Close();
  // Closes and opens the same datafile again (everything cached is gone;
  // with the write daemon running everything changed was written first).
  void Reopen() {
    Close();
    Open();
  }

  void StartWriteDaemon();
  void StopWriteDaemon();

  // A new block of the database, its map entry saying `type`.
  uint64_t NewBlock(BlockType type = BlockType::DataBlock);
  // The type in block's BlockMap entry.
  uint8_t MapEntryType(uint64_t block);

  // The global's root, created when asked; 0 when it does not exist.
  uint64_t Root(const std::string& name, bool create);

  // SET name(key)=value; answers the old value's text when asked and there was one.
  std::optional<std::string> Set(const std::string& name, const Key& key, const Sub& value,
                                 bool wantOld = false);
  // The node's value text, or nothing.
  std::optional<std::string> Get(const std::string& name, const Key& key);
  // KILL, KVALUE, KSUBSCRIPTS through the kill entry points.
  void Kill(const std::string& name, const std::vector<Sub>& subs);
  void KillValue(const std::string& name, const std::vector<Sub>& subs);
  void KillSubscripts(const std::string& name, const std::vector<Sub>& subs);
  // $DATA through NodeData.
  int32_t Data(const std::string& name, const std::vector<Sub>& subs);
  // The next (forward) or previous node after key, or nothing.
  std::optional<Key> QueryStep(const std::string& name, const Key& key, bool forward);
  // $ORDER's step at the last level of key: the subscript found (encoded), or nothing.
  std::optional<std::vector<uint8_t>> OrderStep(const std::string& name, const Key& key, bool forward);

  // Every node of the global in order, walked with FindNextNode from the empty key.
  std::vector<Key> Walk(const std::string& name);

  // The map check of the whole datafile with no claims (maps only).
  std::vector<std::string> MapFindings();

  // A copy of a block as the cache holds it.
  std::vector<uint8_t> ReadBlock(uint64_t block);
  // Changes a cached block in place and releases it changed.
  template <typename F>
  void ChangeBlock(uint64_t block, F change) {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    FixBlockHandle(h);
    change(h.buffer);
    ReleaseBlocks(&h, 1, ReleaseMode::Changed);
  }


 public:
  // The tree checker over this datafile as the cache holds it (see
  // InspectTreeWith); CheckTree answers its findings only.
  TreeReport InspectTree(uint64_t root, const TreeCheckOptions& options = TreeCheckOptions(),
                         const std::string& owner = "tree");
  std::vector<std::string> CheckTree(uint64_t root) { return InspectTree(root).findings; }
  // The map check with the caller's claims (a tree's report.claims): with
  // complete, every allocated block must be claimed.
  std::vector<std::string> MapFindings(const std::vector<BlockClaim>& claims, bool complete);

  // The datafile check (see the datafile checker below) over this datafile
  // as the cache holds it.
  struct DatafileReport;
  DatafileReport CheckDatafile(const TreeCheckOptions& options = TreeCheckOptions());

  // Buffers of the cache fixed right now (0 between operations: a raise
  // must leave nothing fixed).
  int64_t FixedBufferCount();

 protected:
  platform::testing::TempDir dir_;
  static inline int datafiles_ = 0;
  std::string path_, logPath_, oldLogPath_;
  VMSettings settings_;
  std::thread worker_, daemon_;
  bool open_ = false;
};

// ---------------------------------------------------------------------------
// The datafile checker: every block of the datafile has exactly one owner or
// is free in its BlockMap. It walks
//   - the global directory from its head (block 2) along the next links:
//     each block of type 3 with at most 140 entries, its back link naming
//     the block before it, names of 1 to 31 bytes ascending along the whole
//     chain, no block reached twice;
//   - every global's tree from the root its entry names, with the tree
//     checker above (index, data and long-string blocks);
// and hands every block these owners claim to the map check with the claims
// complete: the maps must be sound, and a block claimed twice, a claimed
// block whose map entry is free (or of another type) and an allocated block
// that nobody claims (a leaked block) are all findings. A buffer left fixed
// is one too. Kills break the tree checker's prefix and depth options: pass
// them off where kills ran.
//
//   const TreeTest::DatafileReport r = CheckDatafile();
//   EXPECT_TRUE(r.findings.empty()) << r.findings.front();

struct TreeTest::DatafileReport {
  std::vector<std::string> findings;
  std::map<std::string, uint64_t> roots;  // every global and its root
  std::vector<BlockClaim> claims;         // every owned block but the maps and the directory head
  uint32_t directoryBlocks = 0;
};

// CheckTree as a free function over a fixture.
std::vector<std::string> CheckTree(TreeTest& t, uint64_t root);

// The seed of a random test: the decimal number in the environment
// variable, else the fallback; printed so that a failing run can be replayed.
uint64_t SeedFrom(const char* variable, uint64_t fallback);

}  // namespace orx::tree_testing
