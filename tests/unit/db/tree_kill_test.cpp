// KILL, KVALUE and KSUBSCRIPTS of global nodes: the common prologue
// (subscript checks, the database of "%SYS", naked indicator, mounted and
// read-only checks), the repair of data and index blocks as records go
// (checked on hand-built trees, byte for byte where the result is fixed),
// the root collapse that keeps the root's number, the removal of an emptied
// global, long-string chains, the journal records of kills, Ctrl-Break, and
// random kills checked against a model, the tree's structure and the block
// maps.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/db_journal.h"
#include "db/tree_test_support.h"
#include "dev/rt_dev_con.h"
#include "embed/orx_perf.h"
#include "interp/orx_naked.h"

namespace orx::tree_testing {
namespace {

namespace tl = tree_layout;
using Bytes = std::vector<uint8_t>;

// One journal record as JournalAppend received it.
struct Appended {
  uint32_t type = 0;
  Bytes bytes;
};

// A data record as a test writes or reads it: whole key and value text
// (a long-string value reads as "LONG:" and its first block).
struct DataRec {
  Key key;
  std::string value;
  bool operator==(const DataRec& o) const { return key == o.key && value == o.value; }
};
// An index record: whole key and child.
struct IndexRec {
  Key key;
  uint64_t child = 0;
  bool operator==(const IndexRec& o) const { return key == o.key && child == o.child; }
};

std::string KeyText(const Key& k) {
  std::string s = "(";
  StringStackGuard stack;
  const uint8_t* at = k.bytes.data();
  for (int32_t i = 0; i < k.count; ++i) {
    if (i != 0) s += ",";
    s += ValueString(DecodeSubscript(at));
    at += at[0] + 1;
  }
  return s + ")";
}

class KillTest : public TreeTest {
 protected:
  void SetUp() override {
    // A context of our own, so that this thread can be made interruptible.
    if (CurrentThreadContext() == nullptr) {
      CreateThreadContext();
      ownContext_ = true;
    }
    savedNakedValid_ = gNakedValid;
    TreeTest::SetUp();
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void* context) {
          Appended a;
          a.type = LoadU32(record + journal_layout::kTypeOffset);
          a.bytes.assign(record, record + length);
          static_cast<std::vector<Appended>*>(context)->push_back(std::move(a));
        },
        &journal_);
  }
  void TearDown() override {
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    gNakedValid = savedNakedValid_;
    SetBreakFlag(0);
    if (CurrentThreadContext() != nullptr) CurrentThreadContext()->interruptible = 0;
    TreeTest::TearDown();
    if (ownContext_) FreeThreadContext();
  }

  DatabaseDescriptor& Database() { return GetDatabaseTable()->databases[0]; }
  JobRecord& Job() { return *CurrentJobRecord(); }

  // ----- hand-built blocks

  void SetMapEntryType(uint64_t block, BlockType type) {
    const map_image::MapPlace p = map_image::MapPlaceOf(block);
    ChangeBlock(p.blockMap, [&](uint8_t* m) { SetBlockMapEntryType(m, p.entry, type); });
  }

  static Bytes StoredString(const std::string& s) {
    Bytes b = {static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8)};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  }
  // Lays a data block out as the insertion code would: records in the order
  // given, each compressed against the last record with a whole key.
  static void LayOutData(uint8_t* b, const std::string& name, const std::vector<DataRec>& recs) {
    StringStackGuard stack;
    InitTreeBlock(b, BlockType::DataBlock, MakeStringValue(name.data(), static_cast<uint32_t>(name.size())));
    uint32_t at = tl::kRecordsOffset;
    FullKey full;
    for (const DataRec& r : recs) {
      const Bytes stored = StoredString(r.value);
      const uint32_t size = WriteDataRecord(b + at, full.key != nullptr ? &full : nullptr, r.key.data(),
                                            r.key.count, r.key.hash(), stored.data(),
                                            static_cast<uint32_t>(stored.size()));
      if (b[at + tl::kDataPrefixOffset] == 0) {
        full.key = b + at + tl::kDataHeaderSize;
        full.count = b[at + tl::kDataOwnCountOffset];
        full.end = b + at + size;
      }
      at += size;
    }
    SetTreeBlockUsed(b, at - tl::kRecordsOffset);
  }
  static void LayOutIndex(uint8_t* b, const std::string& name, const std::vector<IndexRec>& recs,
                          uint64_t trailing) {
    StringStackGuard stack;
    InitTreeBlock(b, BlockType::IndexBlock, MakeStringValue(name.data(), static_cast<uint32_t>(name.size())));
    uint32_t at = tl::kRecordsOffset;
    FullKey full;
    for (const IndexRec& r : recs) {
      const uint32_t size =
          WriteIndexRecord(b + at, full.key != nullptr ? &full : nullptr, r.key.data(), r.key.count, r.child);
      if (b[at + tl::kIndexPrefixOffset] == 0) {
        full.key = b + at + tl::kIndexHeaderSize;
        full.count = b[at + tl::kIndexOwnCountOffset];
        full.end = b + at + size;
      }
      at += size;
    }
    StoreU64(b + at, trailing);
    SetTreeBlockUsed(b, at + tl::kTrailingChildSize - tl::kRecordsOffset);
  }
  void WriteData(uint64_t block, const std::string& name, const std::vector<DataRec>& recs) {
    ChangeBlock(block, [&](uint8_t* b) { LayOutData(b, name, recs); });
  }
  void WriteIndex(uint64_t block, const std::string& name, const std::vector<IndexRec>& recs, uint64_t trailing) {
    ChangeBlock(block, [&](uint8_t* b) { LayOutIndex(b, name, recs, trailing); });
  }
  static Bytes ExpectedData(const std::string& name, const std::vector<DataRec>& recs) {
    Bytes b(kBlockSize);
    LayOutData(b.data(), name, recs);
    return b;
  }
  static Bytes ExpectedIndex(const std::string& name, const std::vector<IndexRec>& recs, uint64_t trailing) {
    Bytes b(kBlockSize);
    LayOutIndex(b.data(), name, recs, trailing);
    return b;
  }
  // A cached block compared with an expected image, the CRC word aside (it
  // is 0 in a changed block).
  void ExpectBlockBytes(uint64_t block, const Bytes& expected, const char* what) {
    const Bytes actual = ReadBlock(block);
    EXPECT_TRUE(std::equal(actual.begin() + 4, actual.end(), expected.begin() + 4)) << what;
  }

  // The data records of a block, whole keys rebuilt, with their prefix counts.
  struct SeenData {
    std::vector<DataRec> recs;
    std::vector<int> prefixes;
    std::vector<uint16_t> hashes;
  };
  SeenData ReadData(uint64_t block) {
    const Bytes b = ReadBlock(block);
    SeenData seen;
    StringStackGuard stack;
    uint8_t key[kKeyBufferSize];
    for (TreeRecordWalk w(b.data(), block, BlockType::DataBlock); !w.Done(); w.Advance()) {
      int32_t count = 0;
      const int32_t length = w.WholeKey(key, &count);
      const RecordView& r = w.Record();
      std::string value;
      if (IsLongStringForm(r.value)) {
        value = "LONG:" + std::to_string(LongStringFirstBlock(r.value));
      } else {
        value = ValueString(AsValue(r.value));
      }
      seen.recs.push_back({KeyFrom(key, count), value});
      (void)length;
      seen.prefixes.push_back(r.prefix);
      seen.hashes.push_back(r.hash);
    }
    return seen;
  }
  std::vector<IndexRec> ReadIndex(uint64_t block, uint64_t* trailing) {
    const Bytes b = ReadBlock(block);
    std::vector<IndexRec> recs;
    uint8_t key[kKeyBufferSize];
    for (TreeRecordWalk w(b.data(), block, BlockType::IndexBlock); !w.Done(); w.Advance()) {
      int32_t count = 0;
      w.WholeKey(key, &count);
      recs.push_back({KeyFrom(key, count), w.Record().child});
    }
    *trailing = TreeBlockUsed(b.data()) == 0 ? 0 : TrailingChild(b.data());
    return recs;
  }

  // No block is left fixed and the database lock is free.
  void ExpectNothingHeld() {
    EXPECT_EQ(SpinLockAt(kDatabaseLock)->owner.load(), 0u);
    const BufferCache* cache = GetBufferCache();
    for (int64_t i = 0; i < cache->bufferCount; ++i) EXPECT_EQ(cache->descriptors[i].fixCount, 0u) << i;
  }

  // ----- a structural check of a whole tree

  struct TreeScan {
    std::vector<BlockClaim> claims;
    std::vector<Key> keys;
    std::vector<std::string> problems;
    int depth = 0;  // levels of the deepest path
  };
  void ScanBlock(uint64_t block, bool isRoot, const std::optional<Key>& low, const std::optional<Key>& high,
                 int depth, const std::string& name, TreeScan& scan) {
    if (depth > kMaxTreeDepth) {
      scan.problems.push_back("tree too deep at block " + std::to_string(block));
      return;
    }
    const Bytes b = ReadBlock(block);
    const uint16_t type = BlockTypeWord(b.data());
    const std::string where = "block " + std::to_string(block) + ": ";
    scan.depth = std::max(scan.depth, depth + 1);
    if (isRoot) {
      // The root keeps the map type it had once grown (4), whatever it holds now.
      const uint8_t mapType = MapEntryType(block);
      if (mapType != 4 && mapType != 5) scan.problems.push_back(where + "root map type " + std::to_string(mapType));
      if (mapType == 5 && type != 5) scan.problems.push_back(where + "root is an index block with map type 5");
      scan.claims.push_back({block, static_cast<BlockType>(mapType), name + " root"});
    } else {
      scan.claims.push_back({block, static_cast<BlockType>(type), name});
    }
    if (b[tl::kNameLengthOffset] != name.size() ||
        std::memcmp(b.data() + tl::kNameOffset, name.data(), name.size()) != 0) {
      scan.problems.push_back(where + "wrong global name");
    }
    uint8_t key[kKeyBufferSize];
    std::optional<Key> previous = low;
    const auto inRange = [&](const Key& k, bool allowEqualLow) {
      if (previous && (allowEqualLow ? k < *previous : !(*previous < k))) {
        scan.problems.push_back(where + "key " + KeyText(k) + " out of order");
      }
      if (high && !(k < *high)) scan.problems.push_back(where + "key " + KeyText(k) + " not below its separator");
    };
    if (type == 5) {
      if (!isRoot && TreeBlockUsed(b.data()) == 0) scan.problems.push_back(where + "empty data block left in the tree");
      bool first = true;
      for (TreeRecordWalk w(b.data(), block, BlockType::DataBlock); !w.Done(); w.Advance()) {
        const RecordView& r = w.Record();
        if (first && r.prefix != 0) scan.problems.push_back(where + "first record compressed");
        int32_t count = 0;
        const int32_t length = w.WholeKey(key, &count);
        const Key k = KeyFrom(key, count);
        inRange(k, first && low.has_value());
        if (r.hash != KeyHash(key, static_cast<uint32_t>(length))) scan.problems.push_back(where + "wrong KeyHash");
        if (r.prefix > 0) {
          // p counts subscripts shared with the full key, at least one.
          if (std::memcmp(key, w.Full().key, static_cast<size_t>(KeyLength(key, r.prefix))) != 0) {
            scan.problems.push_back(where + "prefix does not match");
          }
        }
        if (IsLongStringForm(r.value)) ScanChain(LongStringFirstBlock(r.value), name, scan);
        scan.keys.push_back(k);
        previous = k;
        first = false;
      }
    } else if (type == 4) {
      const uint32_t used = TreeBlockUsed(b.data());
      if (used <= tl::kTrailingChildSize) {
        scan.problems.push_back(where + "index block without a separator");
        if (used < tl::kTrailingChildSize) return;
      }
      std::vector<IndexRec> recs;
      bool first = true;
      for (TreeRecordWalk w(b.data(), block, BlockType::IndexBlock); !w.Done(); w.Advance()) {
        if (first && w.Record().prefix != 0) scan.problems.push_back(where + "first separator compressed");
        int32_t count = 0;
        w.WholeKey(key, &count);
        const Key k = KeyFrom(key, count);
        if (previous && !(*previous < k)) scan.problems.push_back(where + "separator " + KeyText(k) + " out of order");
        if (high && !(k < *high)) scan.problems.push_back(where + "separator above its bound");
        recs.push_back({k, w.Record().child});
        previous = k;
        first = false;
      }
      std::optional<Key> childLow = low;
      for (const IndexRec& r : recs) {
        if (r.child == 0) {
          scan.problems.push_back(where + "child 0");
        } else {
          ScanBlock(r.child, false, childLow, r.key, depth + 1, name, scan);
        }
        childLow = r.key;
      }
      ScanBlock(TrailingChild(b.data()), false, childLow, high, depth + 1, name, scan);
    } else {
      scan.problems.push_back(where + "block type " + std::to_string(type) + " in the tree");
    }
  }
  void ScanChain(uint64_t first, const std::string& name, TreeScan& scan) {
    uint64_t previous = 0;
    uint64_t at = first;
    for (int i = 0; at != 0; ++i) {
      if (i == static_cast<int>(tl::kMaxLongStringBlocks)) {
        scan.problems.push_back("long-string chain too long at " + std::to_string(first));
        return;
      }
      const Bytes b = ReadBlock(at);
      if (BlockTypeWord(b.data()) != 6) scan.problems.push_back("long-string block of another type");
      if (LoadU64(b.data() + tl::kLongPreviousOffset) != previous) scan.problems.push_back("bad previous link");
      scan.claims.push_back({at, BlockType::LongStringBlock, name + " long string"});
      previous = at;
      at = LoadU64(b.data() + tl::kLongNextOffset);
    }
  }
  // The tree's structure, its keys in order, and the block maps with every
  // block of the listed globals claimed (a block freed twice, or one left
  // allocated that nobody uses, is found).
  TreeScan CheckGlobals(const std::vector<std::string>& names) {
    TreeScan scan;
    for (const std::string& name : names) {
      const uint64_t root = Root(name, false);
      if (root != 0) ScanBlock(root, true, std::nullopt, std::nullopt, 0, name, scan);
    }
    SpinLockGuard lock(kDatabaseLock);
    for (const std::string& finding : CheckDatafileMaps(0, scan.claims, true)) scan.problems.push_back(finding);
    return scan;
  }

  std::vector<Appended> journal_;
  bool ownContext_ = false;
  uint32_t savedNakedValid_ = 0;
};

// ---------------------------------------------------------------------------
// The prologue.

TEST_F(KillTest, SubscriptChecksComeFirst) {
  struct Case {
    const char* what;
    std::vector<Sub> subs;
    uint32_t nullSubscripts;
    std::optional<ErrorPlace> error;
  } cases[] = {
      {"empty subscript", {1, ""}, 0, place::NullSubscriptNotAllowed},
      {"empty subscript allowed", {1, ""}, 1, std::nullopt},
      {"257-byte subscript", {std::string(257, 'a')}, 0, place::SubscriptStringTooLong},
      {"256-byte subscript", {std::string(256, 'a')}, 0, std::nullopt},
      {"key estimate 1,025", {std::string(250, 'a'), std::string(250, 'b'), std::string(250, 'c'),
                              std::string(250, 'd'), std::string(20, 'e')},
       0, place::SubscriptKeyTooLong},
      {"key estimate 1,024", {std::string(250, 'a'), std::string(250, 'b'), std::string(250, 'c'),
                              std::string(250, 'd'), std::string(19, 'e')},
       0, std::nullopt},
  };
  // No journal record is built here (it would encode the subscripts).
  Job().journalSwitch = 0;
  for (const Case& c : cases) {
    for (void (*kill)(const ORXValue*) : {GlobalKill, GlobalKillValue, GlobalKillSubscripts}) {
      SCOPED_TRACE(c.what);
      Job().nullSubscripts = c.nullSubscripts;
      StringStackGuard stack;
      const ORXValue* ref = PushGlobalReference("NOSUCH", c.subs);
      if (c.error) {
        ExpectRaise([&] { kill(ref); }, ZErrorCode::Subscript, *c.error);
      } else {
        kill(ref);
      }
      ExpectNothingHeld();
    }
  }
  EXPECT_EQ(Root("NOSUCH", false), 0u);
}

TEST_F(KillTest, KillOfAnAbsentGlobalChangesNothingAndJournalsOneRecord) {
  PerfCounters counters{};
  PerfCounters* saved = gPerfCounters.exchange(&counters);
  const std::vector<std::string> before = MapFindings();
  Kill("ABSENT", {1, "x"});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].type, 10u);
  // The reference: the job's namespace, the name, the count and the key.
  Bytes reference = {4, 0, '%', 'S', 'Y', 'S', 6, 0, 'A', 'B', 'S', 'E', 'N', 'T', 2};
  const Key k = EncodeKey({1, "x"});
  reference.insert(reference.end(), k.bytes.begin(), k.bytes.end());
  EXPECT_EQ(Bytes(journal_[0].bytes.begin() + journal_layout::kHeaderSize, journal_[0].bytes.end()), reference);
  EXPECT_EQ(counters.running[kPerfGlobalsKill].load(), 1u);

  // Not even a database that is journaled, nor a transaction, is needed;
  // KVALUE and KSUBSCRIPTS of an absent global journal nothing.
  journal_.clear();
  Database().journaled = 1;
  Job().tlevel = 1;
  KillValue("ABSENT", {1});
  KillSubscripts("ABSENT", {1});
  EXPECT_TRUE(journal_.empty());
  Database().journaled = 0;
  Job().tlevel = 0;

  // The job's journaling switch off: nothing.
  Job().journalSwitch = 0;
  Kill("ABSENT", {1});
  EXPECT_TRUE(journal_.empty());
  Job().journalSwitch = 1;

  // The journal daemon neither counts nor journals.
  CurrentThreadContext()->isJournalDaemon = 1;
  Kill("ABSENT", {1});
  CurrentThreadContext()->isJournalDaemon = 0;
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(counters.running[kPerfGlobalsKill].load(), 2u);
  gPerfCounters.store(saved);

  EXPECT_EQ(Root("ABSENT", false), 0u);
  EXPECT_EQ(MapFindings(), before);
  ExpectNothingHeld();
}

TEST_F(KillTest, AbsentGlobalWithAnUnencodableSubscriptFailsOnlyWhenJournaled) {
  // 251 to 256 bytes pass the checks; the journal record encodes them.
  const std::vector<Sub> subs = {std::string(251, 'q')};
  ExpectRaise([&] { Kill("ABSENT", subs); }, ZErrorCode::Subscript, place::SubscriptNotEncodable);
  ExpectNothingHeld();
  Job().journalSwitch = 0;
  Kill("ABSENT", subs);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(KillTest, MountedAndReadOnlyChecksNeedTheGlobal) {
  const uint64_t root = Root("RO", true);
  ASSERT_NE(root, 0u);
  struct Case {
    void (*kill)(const ORXValue*);
    ErrorPlace notMounted;
    ErrorPlace readOnly;
  } cases[] = {
      {GlobalKill, place::GlobalKillNotMounted, place::GlobalKillReadOnly},
      {GlobalKillValue, place::GlobalKillValueNotMounted, place::GlobalKillValueReadOnly},
      {GlobalKillSubscripts, place::GlobalKillSubscriptsNotMounted, place::GlobalKillSubscriptsReadOnly},
  };
  for (const Case& c : cases) {
    StringStackGuard stack;
    const ORXValue* ro = PushGlobalReference("RO", {1});
    Database().mounted = 0;
    ExpectRaise([&] { c.kill(ro); }, ZErrorCode::Database, c.notMounted);
    // Not mounted is tested first.
    Database().readOnly = 1;
    ExpectRaise([&] { c.kill(ro); }, ZErrorCode::Database, c.notMounted);
    Database().mounted = 1;
    ExpectRaise([&] { c.kill(ro); }, ZErrorCode::DbReadOnly, c.readOnly);
    // A global that does not exist is no error on a read-only database.
    c.kill(PushGlobalReference("NOSUCH", {1}));
    Database().readOnly = 0;
    ExpectNothingHeld();
  }
  EXPECT_EQ(Root("RO", false), root);
  EXPECT_TRUE(journal_.size() == 1 && journal_[0].type == 10);  // the KILL of ^NOSUCH(1)
}

TEST_F(KillTest, KillsMoveTheNakedIndicatorWhileItIsValid) {
  gNakedValid = 1;
  KillValue("NAKED", {7, "s"});
  const ORXValue* indicator = AsValue(NakedIndicatorArea());
  const ORXValue* name;
  std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
  EXPECT_EQ(ValueString(name), "NAKED");
  ASSERT_EQ(ReferenceSubscriptCount(indicator), 2);
  EXPECT_EQ(ValueString(ReferenceSubscript(indicator, 0)), "7");
  EXPECT_EQ(ValueString(ReferenceSubscript(indicator, 1)), "s");
  ASSERT_NE(Job().frames[0].nakedCopy, nullptr);
  uint16_t n;
  std::memcpy(&n, Job().frames[0].nakedCopy, 2);
  EXPECT_EQ(std::memcmp(Job().frames[0].nakedCopy + 2, NakedIndicatorArea(), n), 0);

  // While it is not valid it stays where it is.
  gNakedValid = 0;
  KillSubscripts("OTHER", {1});
  std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
  EXPECT_EQ(ValueString(name), "NAKED");

  // A subscript check that fails comes before the indicator moves.
  gNakedValid = 1;
  ExpectRaise([&] { Kill("BAD", {""}); }, ZErrorCode::Subscript, place::NullSubscriptNotAllowed);
  std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
  EXPECT_EQ(ValueString(name), "NAKED");
}

TEST_F(KillTest, RoutineObjectNodeWithNoCacheAndNoSlots) {
  // ^rOBJ(name): with no routine cache and no routine in a slot there is
  // nothing to drop, and the kill goes on as for any global.
  Kill("rOBJ", {"ROU"});
  KillValue("rOBJ", {"ROU"});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].type, 10u);
}

// No database table: the database of "%SYS" cannot be found.
class KillWithoutDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    CreateJobRecord();
    saved_ = gNakedValid;
  }
  void TearDown() override {
    gNakedValid = saved_;
    ReleaseJobRecord();
    ReleaseStringStack();
  }
  uint32_t saved_ = 0;
};

TEST_F(KillWithoutDatabaseTest, NamespaceErrorAfterTheNakedIndicatorMoved) {
  ASSERT_EQ(GetDatabaseTable(), nullptr);
  gNakedValid = 1;
  struct Case {
    void (*kill)(const ORXValue*);
    ErrorPlace where;
    const char* name;
  } cases[] = {
      {GlobalKill, place::GlobalKillUnknownNamespace, "K"},
      {GlobalKillValue, place::GlobalKillValueUnknownNamespace, "KV"},
      {GlobalKillSubscripts, place::GlobalKillSubscriptsUnknownNamespace, "KS"},
  };
  for (const Case& c : cases) {
    StringStackGuard stack;
    ExpectRaise([&] { c.kill(PushGlobalReference(c.name, {3})); }, ZErrorCode::Namespace, c.where);
    const ORXValue* name;
    std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
    EXPECT_EQ(ValueString(name), c.name);
    EXPECT_EQ(SpinLockAt(kDatabaseLock) == nullptr || SpinLockAt(kDatabaseLock)->owner.load() == 0, true);
  }
  // The subscript checks still come first.
  StringStackGuard stack;
  ExpectRaise([&] { GlobalKill(PushGlobalReference("K", {""})); }, ZErrorCode::Subscript,
              place::NullSubscriptNotAllowed);
}

// ---------------------------------------------------------------------------
// Data blocks, on hand-built roots (KVALUE needs no walk).

TEST_F(KillTest, DataBlockRecordsGoAndTheFollowerTakesAWholeKey) {
  const Key k1 = EncodeKey({1}), k2 = EncodeKey({2}), k3 = EncodeKey({3}), k5 = EncodeKey({5});
  const Key k11 = EncodeKey({1, 1}), k12 = EncodeKey({1, 2}), k13 = EncodeKey({1, 3}),
            k125 = EncodeKey({1, 2, 5}), k111 = EncodeKey({1, 1, 1}), none = EncodeKey({});
  struct Case {
    const char* what;
    std::vector<DataRec> before;
    std::vector<Sub> kill;
    std::vector<DataRec> after;
    bool sameAsFresh;  // the block equals a freshly laid-out one
  } cases[] = {
      {"first record, compressed follower", {{k11, "a"}, {k12, "b"}, {k2, "c"}}, {1, 1}, {{k12, "b"}, {k2, "c"}}, true},
      {"compressed record in the middle", {{k11, "a"}, {k12, "b"}, {k13, "c"}}, {1, 2}, {{k11, "a"}, {k13, "c"}}, true},
      {"whole key, whole-key follower", {{k1, "a"}, {k2, "b"}, {k3, "c"}}, {2}, {{k1, "a"}, {k3, "c"}}, true},
      {"last record", {{k1, "a"}, {k2, "b"}, {k3, "c"}}, {3}, {{k1, "a"}, {k2, "b"}}, true},
      {"absent key after all", {{k1, "a"}, {k2, "b"}}, {5}, {{k1, "a"}, {k2, "b"}}, true},
      {"absent descendant", {{k11, "a"}, {k12, "b"}}, {1, 1, 1}, {{k11, "a"}, {k12, "b"}}, true},
      {"absent ancestor", {{k11, "a"}, {k12, "b"}}, {1}, {{k11, "a"}, {k12, "b"}}, true},
      {"node without subscripts", {{none, "top"}, {k1, "a"}}, {}, {{k1, "a"}}, true},
      // (1,2,5) stays compressed against (1,1)'s first subscript: decoded
      // the same, though a fresh layout would share two subscripts.
      {"follower with compressed followers",
       {{k11, "a"}, {k12, "b"}, {k125, "c"}, {k13, "d"}}, {1, 1}, {{k12, "b"}, {k125, "c"}, {k13, "d"}}, false},
      {"long values around", {{k1, std::string(2000, 'x')}, {k11, std::string(2048, 'y')}, {k12, "z"}}, {1, 1},
       {{k1, std::string(2000, 'x')}, {k12, "z"}}, true},
  };
  (void)k5;
  (void)k111;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t root = Root("D", true);
    WriteData(root, "D", c.before);
    KillValue("D", c.kill);
    const SeenData seen = ReadData(root);
    EXPECT_EQ(seen.recs, c.after);
    ASSERT_FALSE(seen.prefixes.empty());
    EXPECT_EQ(seen.prefixes[0], 0);
    for (size_t i = 0; i < seen.recs.size(); ++i) EXPECT_EQ(seen.hashes[i], seen.recs[i].key.hash()) << i;
    if (c.sameAsFresh) ExpectBlockBytes(root, ExpectedData("D", c.after), c.what);
    EXPECT_EQ(Root("D", false), root);
    ExpectNothingHeld();
  }
  EXPECT_TRUE(MapFindings().empty());
}

TEST_F(KillTest, EmptiedRootRemovesTheGlobal) {
  const uint64_t root = Root("E", true);
  WriteData(root, "E", {{EncodeKey({1}), "only"}});
  ASSERT_EQ(MapEntryType(root), 5);
  KillValue("E", {2});  // not there: the global stays
  EXPECT_EQ(Root("E", false), root);
  KillValue("E", {1});
  EXPECT_EQ(Root("E", false), 0u);
  EXPECT_EQ(MapEntryType(root), 0);
  EXPECT_TRUE(MapFindings().empty());
  EXPECT_TRUE(CheckGlobals({"E"}).problems.empty());
  // The name can be used again.
  EXPECT_NE(Root("E", true), 0u);
  ExpectNothingHeld();
}

// ---------------------------------------------------------------------------
// Index blocks, on hand-built two- and three-level trees.

class KillIndexTest : public KillTest {
 protected:
  // Turns the global's root into an index block as root growth does (its map
  // entry becomes 4) and makes the data children.
  uint64_t IndexRoot(const std::string& name) {
    const uint64_t root = Root(name, true);
    SetMapEntryType(root, BlockType::IndexBlock);
    return root;
  }
  uint64_t DataChild(const std::string& name, const std::vector<DataRec>& recs) {
    const uint64_t b = NewBlock(BlockType::DataBlock);
    WriteData(b, name, recs);
    return b;
  }
};

TEST_F(KillIndexTest, EmptiedChildOfAWholeKeySeparatorGivesTheFollowerItsWholeKey) {
  const uint64_t root = IndexRoot("I");
  const uint64_t a = DataChild("I", {{EncodeKey({1, 1}), "a"}});
  const uint64_t b = DataChild("I", {{EncodeKey({1, 6}), "b"}});
  const uint64_t c = DataChild("I", {{EncodeKey({1, 9}), "c"}, {EncodeKey({2}), "d"}});
  WriteIndex(root, "I", {{EncodeKey({1, 5}), a}, {EncodeKey({1, 9}), b}}, c);
  // The second separator is compressed against the first.
  ASSERT_EQ(ReadBlock(root)[tl::kRecordsOffset + 12 + 8 + tl::kIndexPrefixOffset], 1);

  KillValue("I", {1, 1});
  ExpectBlockBytes(root, ExpectedIndex("I", {{EncodeKey({1, 9}), b}}, c), "rewritten separator");
  EXPECT_EQ(MapEntryType(a), 0);
  EXPECT_EQ(ReadData(b).recs, (std::vector<DataRec>{{EncodeKey({1, 6}), "b"}}));
  const TreeScan scan = CheckGlobals({"I"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  EXPECT_EQ(scan.keys.size(), 3u);
  ExpectNothingHeld();
}

TEST_F(KillIndexTest, EmptiedChildOfACompressedSeparatorCutsIt) {
  const uint64_t root = IndexRoot("J");
  const uint64_t a = DataChild("J", {{EncodeKey({1, 1}), "a"}});
  const uint64_t b = DataChild("J", {{EncodeKey({1, 6}), "b"}});
  const uint64_t c = DataChild("J", {{EncodeKey({2}), "d"}});
  WriteIndex(root, "J", {{EncodeKey({1, 5}), a}, {EncodeKey({1, 9}), b}}, c);
  KillValue("J", {1, 6});
  ExpectBlockBytes(root, ExpectedIndex("J", {{EncodeKey({1, 5}), a}}, c), "separator cut");
  EXPECT_EQ(MapEntryType(b), 0);
  EXPECT_TRUE(CheckGlobals({"J"}).problems.empty());
}

TEST_F(KillIndexTest, EmptiedTrailingChildPassesToTheLastSeparatorsChild) {
  const uint64_t root = IndexRoot("T");
  const uint64_t a = DataChild("T", {{EncodeKey({1}), "a"}});
  const uint64_t b = DataChild("T", {{EncodeKey({5}), "b"}});
  const uint64_t c = DataChild("T", {{EncodeKey({10}), "c"}});
  WriteIndex(root, "T", {{EncodeKey({5}), a}, {EncodeKey({9}), b}}, c);
  KillValue("T", {10});
  ExpectBlockBytes(root, ExpectedIndex("T", {{EncodeKey({5}), a}}, b), "trailing child replaced");
  EXPECT_EQ(MapEntryType(c), 0);
  EXPECT_TRUE(CheckGlobals({"T"}).problems.empty());
}

TEST_F(KillIndexTest, RootCollapsesIntoItsLastChildAndKeepsItsNumber) {
  struct Case {
    const char* what;
    std::vector<std::vector<Sub>> kills;
    bool leftSurvives;  // the left child is the one copied into the root
  } cases[] = {
      {"left child emptied", {{1}, {2}}, false},
      {"trailing child emptied", {{5}, {6}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t root = IndexRoot("C");
    const std::vector<DataRec> left = {{EncodeKey({1}), "a"}, {EncodeKey({2}), "b"}};
    const std::vector<DataRec> right = {{EncodeKey({5}), "c"}, {EncodeKey({6}), "d"}};
    const uint64_t a = DataChild("C", left);
    const uint64_t t = DataChild("C", right);
    WriteIndex(root, "C", {{EncodeKey({5}), a}}, t);
    KillValue("C", c.kills[0]);
    EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 4);
    KillValue("C", c.kills[1]);
    EXPECT_EQ(Root("C", false), root);
    EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 5);
    EXPECT_EQ(ReadData(root).recs, c.leftSurvives ? left : right);
    // Both children went back to the maps; the root's entry was not changed.
    EXPECT_EQ(MapEntryType(a), 0);
    EXPECT_EQ(MapEntryType(t), 0);
    EXPECT_EQ(MapEntryType(root), 4);
    const TreeScan scan = CheckGlobals({"C"});
    EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
    ExpectNothingHeld();
    // Empty the global for the next case.
    KillValue("C", c.leftSurvives ? std::vector<Sub>{1} : std::vector<Sub>{5});
    KillValue("C", c.leftSurvives ? std::vector<Sub>{2} : std::vector<Sub>{6});
    EXPECT_EQ(Root("C", false), 0u);
    EXPECT_EQ(MapEntryType(root), 0);
  }
  EXPECT_TRUE(MapFindings().empty());
}

TEST_F(KillIndexTest, InnerIndexLeftWithOneChildIsBypassed) {
  const uint64_t root = IndexRoot("L");
  const uint64_t d1 = DataChild("L", {{EncodeKey({1}), "1"}});
  const uint64_t d2 = DataChild("L", {{EncodeKey({20}), "20"}});
  const uint64_t d3 = DataChild("L", {{EncodeKey({60}), "60"}});
  const uint64_t d4 = DataChild("L", {{EncodeKey({80}), "80"}});
  const uint64_t i1 = NewBlock(BlockType::IndexBlock);
  const uint64_t i2 = NewBlock(BlockType::IndexBlock);
  WriteIndex(i1, "L", {{EncodeKey({10}), d1}}, d2);
  WriteIndex(i2, "L", {{EncodeKey({70}), d3}}, d4);
  WriteIndex(root, "L", {{EncodeKey({50}), i1}}, i2);
  EXPECT_TRUE(CheckGlobals({"L"}).problems.empty());

  KillValue("L", {1});
  // I1 kept only D2: the root points at D2 directly; D1 and I1 are free.
  ExpectBlockBytes(root, ExpectedIndex("L", {{EncodeKey({50}), d2}}, i2), "bypassed inner index");
  EXPECT_EQ(MapEntryType(d1), 0);
  EXPECT_EQ(MapEntryType(i1), 0);

  // The same on the trailing side, then the root collapses onto D2.
  KillValue("L", {80});
  ExpectBlockBytes(root, ExpectedIndex("L", {{EncodeKey({50}), d2}}, d3), "bypassed trailing index");
  EXPECT_EQ(MapEntryType(i2), 0);
  KillValue("L", {60});
  EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 5);
  EXPECT_EQ(ReadData(root).recs, (std::vector<DataRec>{{EncodeKey({20}), "20"}}));
  const TreeScan scan = CheckGlobals({"L"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  ExpectNothingHeld();
}

TEST_F(KillIndexTest, SkipSearchFindsTheChildAmongManySeparators) {
  // 40 children under one root; every key sits in the child its separators
  // name, including keys equal to a separator (they belong to the right).
  const uint64_t root = IndexRoot("S");
  std::vector<IndexRec> separators;
  std::vector<uint64_t> children;
  for (int i = 0; i <= 40; ++i) {
    children.push_back(DataChild("S", {{EncodeKey({10 * i}), "v"}, {EncodeKey({10 * i + 5}), "w"}}));
  }
  for (int i = 1; i <= 40; ++i) separators.push_back({EncodeKey({10 * i}), children[static_cast<size_t>(i - 1)]});
  WriteIndex(root, "S", separators, children.back());
  for (int i = 0; i <= 40; ++i) {
    KillValue("S", {10 * i});
    EXPECT_EQ(ReadData(children[static_cast<size_t>(i)]).recs, (std::vector<DataRec>{{EncodeKey({10 * i + 5}), "w"}}))
        << i;
  }
  EXPECT_TRUE(CheckGlobals({"S"}).problems.empty());
}

TEST_F(KillIndexTest, ChildZeroIsAnEmptySubtree) {
  const uint64_t root = IndexRoot("Z");
  const uint64_t t = DataChild("Z", {{EncodeKey({9}), "x"}});
  WriteIndex(root, "Z", {{EncodeKey({5}), 0}}, t);
  const Bytes before = ReadBlock(root);
  KillValue("Z", {1});
  EXPECT_EQ(ReadBlock(root), before);
  ExpectNothingHeld();
}

TEST_F(KillIndexTest, DamagedBlocksRaiseDatabase) {
  // A root of a type no tree block has.
  const uint64_t root = Root("BAD", true);
  ChangeBlock(root, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::LongStringBlock); });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::KillSubtreeBadBlock);
  EXPECT_EQ(std::string(GetErrorState().place), "db_gbl_tree_del*614");
  ExpectNothingHeld();

  // A child that is a free block.
  const uint64_t free = NewBlock(BlockType::DataBlock);
  ChangeBlock(free, [](uint8_t* b) { std::memset(b, 0, kBlockSize); });
  WriteIndex(root, "BAD", {}, free);
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::KillSubtreeBadBlock);
  ExpectNothingHeld();

  // A cycle of child pointers ends as damage, not as a crash.
  WriteIndex(root, "BAD", {}, root);
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();

  // A record longer than the used area.
  WriteData(root, "BAD", {{EncodeKey({1}), "abc"}});
  ChangeBlock(root, [](uint8_t* b) { StoreU16(b + tl::kRecordsOffset + tl::kDataLengthOffset, 400); });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();

  // A used count beyond the record area.
  WriteData(root, "BAD", {{EncodeKey({1}), "abc"}});
  ChangeBlock(root, [](uint8_t* b) { SetTreeBlockUsed(b, 9000); });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();

  // A compressed first record in an index block.
  WriteIndex(root, "BAD", {{EncodeKey({5}), free}}, free);
  ChangeBlock(root, [](uint8_t* b) { b[tl::kRecordsOffset + tl::kIndexPrefixOffset] = 1; });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();
}

// ---------------------------------------------------------------------------
// Through SET and the walks.

TEST_F(KillTest, KillOfAWholeGlobalRemovesItAndItCanBeSetAgain) {
  Set("W", EncodeKey({}), "top");
  for (int i = 1; i <= 600; ++i) {
    Set("W", EncodeKey({i}), std::string(100, 'v'));
    if (i % 7 == 0) Set("W", EncodeKey({i, "sub"}), i);
  }
  Set("W", EncodeKey({3}), std::string(5000, 'L'));
  const uint64_t root = Root("W", false);
  const TreeScan before = CheckGlobals({"W"});
  ASSERT_TRUE(before.problems.empty()) << before.problems.front();
  ASSERT_GT(before.claims.size(), 5u);

  Kill("W", {});
  EXPECT_EQ(Root("W", false), 0u);
  EXPECT_EQ(Data("W", {}), 0);
  EXPECT_TRUE(Walk("W").empty());
  for (const BlockClaim& c : before.claims) EXPECT_EQ(MapEntryType(c.block), 0) << c.block;
  EXPECT_TRUE(MapFindings().empty());
  EXPECT_EQ(MapEntryType(root), 0);

  Set("W", EncodeKey({1}), 1);
  EXPECT_EQ(Get("W", EncodeKey({1})), "1");
  EXPECT_EQ(Data("W", {}), 10);
  const TreeScan after = CheckGlobals({"W"});
  EXPECT_TRUE(after.problems.empty()) << after.problems.front();
  ExpectNothingHeld();
}

TEST_F(KillTest, KillOfANodeTakesItsDescendantsOnly) {
  Set("X", EncodeKey({0}), "zero");
  Set("X", EncodeKey({1}), "one");
  Set("X", EncodeKey({1, 2}), "one-two");
  Set("X", EncodeKey({1, 2, 3}), "deep");
  Set("X", EncodeKey({1.5}), "half");
  Set("X", EncodeKey({10}), "ten");
  Set("X", EncodeKey({"a"}), "str");
  Kill("X", {1});
  EXPECT_EQ(Walk("X"), (std::vector<Key>{EncodeKey({0}), EncodeKey({1.5}), EncodeKey({10}), EncodeKey({"a"})}));
  EXPECT_EQ(Get("X", EncodeKey({10})), "ten");
  EXPECT_EQ(Data("X", {1}), 0);

  // A node without a value of its own but with descendants.
  Set("X", EncodeKey({2, 1}), "a");
  Set("X", EncodeKey({2, 2}), "b");
  Kill("X", {2});
  EXPECT_EQ(Data("X", {2}), 0);
  EXPECT_EQ(Walk("X").size(), 4u);
  EXPECT_TRUE(CheckGlobals({"X"}).problems.empty());
}

TEST_F(KillTest, KillValueAndKillSubscripts) {
  struct Case {
    const char* what;
    bool subscripts;  // KSUBSCRIPTS, else KVALUE
    int32_t data;     // $DATA(^K(1)) afterwards
    std::optional<std::string> value;
  } cases[] = {
      {"KVALUE keeps the descendants", false, 10, std::nullopt},
      {"KSUBSCRIPTS keeps the value", true, 1, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set("K", EncodeKey({1}), 5);
    Set("K", EncodeKey({1, 2}), 6);
    Set("K", EncodeKey({1, 2, 3}), 7);
    Set("K", EncodeKey({2}), 8);
    if (c.subscripts) {
      KillSubscripts("K", {1});
    } else {
      KillValue("K", {1});
    }
    EXPECT_EQ(Data("K", {1}), c.data);
    EXPECT_EQ(Get("K", EncodeKey({1})), c.value);
    EXPECT_EQ(Get("K", EncodeKey({2})), "8");
    EXPECT_TRUE(CheckGlobals({"K"}).problems.empty());
    Kill("K", {});
    EXPECT_EQ(Root("K", false), 0u);
  }
  // KSUBSCRIPTS of a node with neither value nor siblings removes the global.
  Set("K", EncodeKey({1, 1}), 1);
  KillSubscripts("K", {1});
  EXPECT_EQ(Root("K", false), 0u);
  // KSUBSCRIPTS of a leaf, and of a global without subscripts: no change to the value.
  Set("K", EncodeKey({}), "top");
  Set("K", EncodeKey({4}), "four");
  KillSubscripts("K", {4});
  EXPECT_EQ(Get("K", EncodeKey({4})), "four");
  KillSubscripts("K", {});
  EXPECT_EQ(Walk("K").size(), 0u);
  EXPECT_EQ(Get("K", EncodeKey({})), "top");
  ExpectNothingHeld();
}

TEST_F(KillTest, FirstRecordWithCompressedSuccessorThroughSet) {
  Set("F", EncodeKey({1, 1}), "a");
  Set("F", EncodeKey({1, 2}), "b");
  const uint64_t root = Root("F", false);
  ASSERT_EQ(ReadData(root).prefixes, (std::vector<int>{0, 1}));
  KillValue("F", {1, 1});
  const SeenData seen = ReadData(root);
  EXPECT_EQ(seen.recs, (std::vector<DataRec>{{EncodeKey({1, 2}), "b"}}));
  EXPECT_EQ(seen.prefixes, (std::vector<int>{0}));
  EXPECT_EQ(Get("F", EncodeKey({1, 2})), "b");
}

TEST_F(KillTest, TwoLevelTreeCollapsesIntoItsRoot) {
  // Grow the root by one split: an index root over two data blocks.
  const uint64_t root = Root("G", true);
  int n = 0;
  while (BlockTypeWord(ReadBlock(root).data()) != 4) {
    ++n;
    Set("G", EncodeKey({n}), std::string(200, 'g'));
    ASSERT_LT(n, 200);
  }
  uint64_t trailing = 0;
  const std::vector<IndexRec> separators = ReadIndex(root, &trailing);
  ASSERT_EQ(separators.size(), 1u);
  const uint64_t left = separators[0].child;
  // Every node below the separator lies in the left child.
  std::vector<Key> below;
  for (const Key& k : Walk("G")) {
    if (k < separators[0].key) below.push_back(k);
  }
  ASSERT_FALSE(below.empty());
  for (const Key& k : below) {
    StringStackGuard stack;
    KillValue("G", {static_cast<int>(Int32Of(DecodeSubscript(k.bytes.data())))});
  }
  EXPECT_EQ(Root("G", false), root);
  EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 5);
  EXPECT_EQ(MapEntryType(left), 0);
  EXPECT_EQ(MapEntryType(trailing), 0);
  EXPECT_EQ(Walk("G").size(), static_cast<size_t>(n) - below.size());
  const TreeScan scan = CheckGlobals({"G"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  // It grows again from there, with the same root.
  for (int i = 1; i <= 100; ++i) Set("G", EncodeKey({1000 + i}), std::string(200, 'h'));
  EXPECT_EQ(Root("G", false), root);
  EXPECT_TRUE(CheckGlobals({"G"}).problems.empty());
}

TEST_F(KillTest, LongStringChainsGoBackToTheMaps) {
  Set("LS", EncodeKey({1}), std::string(20000, 's'));
  Set("LS", EncodeKey({2}), 2);
  const uint64_t root = Root("LS", false);
  const SeenData seen = ReadData(root);
  ASSERT_EQ(seen.recs.size(), 2u);
  ASSERT_EQ(seen.recs[0].value.rfind("LONG:", 0), 0u);
  std::vector<uint64_t> chain;
  for (uint64_t b = std::stoull(seen.recs[0].value.substr(5)); b != 0;
       b = LoadU64(ReadBlock(b).data() + tl::kLongNextOffset)) {
    chain.push_back(b);
    ASSERT_LE(chain.size(), 5u);
  }
  ASSERT_EQ(chain.size(), 3u);
  for (uint64_t b : chain) EXPECT_EQ(MapEntryType(b), 6);

  Kill("LS", {1});
  for (uint64_t b : chain) EXPECT_EQ(MapEntryType(b), 0) << b;
  EXPECT_EQ(Get("LS", EncodeKey({2})), "2");
  EXPECT_EQ(Get("LS", EncodeKey({1})), std::nullopt);
  EXPECT_TRUE(MapFindings().empty());
  const TreeScan scan = CheckGlobals({"LS"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
}

TEST_F(KillTest, JournalRecordsOfKillsInsideATransaction) {
  const auto fill = [&] {
    Set("J", EncodeKey({1, 2}), 6);
    Set("J", EncodeKey({1, 3}), "s");
    Set("J", EncodeKey({2}), std::string(20000, 'z'));
    Set("J", EncodeKey({3}), 3);
    Set("J", EncodeKey({9}), 9);  // keeps the global alive throughout
  };
  // The reference part of a record: namespace, name, count, key.
  const auto referenceOf = [](const std::vector<Sub>& subs) {
    Bytes b = {4, 0, '%', 'S', 'Y', 'S', 1, 0, 'J', static_cast<uint8_t>(subs.size())};
    const Key k = EncodeKey(subs);
    b.insert(b.end(), k.bytes.begin(), k.bytes.end());
    return b;
  };
  const auto payload = [](const Appended& a) {
    return Bytes(a.bytes.begin() + journal_layout::kHeaderSize, a.bytes.end());
  };
  const auto withValue = [](Bytes b, const Bytes& image) {
    b.insert(b.end(), image.begin(), image.end());
    return b;
  };
  const Bytes six = {0xFF, 0xFF, 6, 0, 0, 0};
  const Bytes s = {1, 0, 's'};

  fill();
  // Outside a transaction nothing is journaled.
  Database().journaled = 1;
  Kill("J", {3});
  EXPECT_TRUE(journal_.empty());

  Job().tlevel = 1;
  Job().transactionStamp = 77;
  Kill("J", {1});
  ASSERT_EQ(journal_.size(), 3u);
  // ^J(1) has no value of its own: a type-10 record; then each descendant.
  EXPECT_EQ(journal_[0].type, 10u);
  EXPECT_EQ(payload(journal_[0]), referenceOf({1}));
  EXPECT_EQ(journal_[1].type, 7u);
  EXPECT_EQ(payload(journal_[1]), withValue(referenceOf({1, 2}), six));
  EXPECT_EQ(journal_[2].type, 7u);
  EXPECT_EQ(payload(journal_[2]), withValue(referenceOf({1, 3}), s));
  for (const Appended& a : journal_) EXPECT_EQ(LoadU64(a.bytes.data() + journal_layout::kStampOffset), 77u);

  // KVALUE with and without a value; the long string's old value whole.
  journal_.clear();
  KillValue("J", {2});
  KillValue("J", {2});
  ASSERT_EQ(journal_.size(), 2u);
  EXPECT_EQ(journal_[0].type, 7u);
  Bytes longImage = {0x20, 0x4E};
  longImage.insert(longImage.end(), 20000, 'z');
  EXPECT_EQ(payload(journal_[0]), withValue(referenceOf({2}), longImage));
  EXPECT_EQ(journal_[1].type, 10u);

  // KSUBSCRIPTS: one record per deleted descendant, never the node itself.
  journal_.clear();
  Set("J", EncodeKey({4}), "keep");
  Set("J", EncodeKey({4, 1}), 6);
  KillSubscripts("J", {4});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(payload(journal_[0]), withValue(referenceOf({4, 1}), six));

  // The switch off, or a database that is not journaled: nothing.
  journal_.clear();
  fill();
  Job().journalSwitch = 0;
  Kill("J", {1});
  Job().journalSwitch = 1;
  Database().journaled = 0;
  KillValue("J", {2});
  KillSubscripts("J", {});
  EXPECT_TRUE(journal_.empty());
  Job().tlevel = 0;
}

TEST_F(KillTest, CtrlBreakInterruptsALargeKillWithin256Nodes) {
  for (int i = 1; i <= 1000; ++i) Set("B", EncodeKey({1, i}), i);
  Set("B", EncodeKey({2}), "after");
  CurrentThreadContext()->interruptible = 1;
  SetBreakFlag(1);
  ExpectRaise([&] { Kill("B", {1}); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  EXPECT_EQ(BreakFlagValue(), 0u);  // the break was taken
  ExpectNothingHeld();
  const size_t left = Walk("B").size();
  EXPECT_LT(left, 1001u);        // some nodes were deleted ...
  EXPECT_GE(left, 1001u - 256u);  // ... and at most 256 of them
  const TreeScan scan = CheckGlobals({"B"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();

  // KSUBSCRIPTS polls the same way; the kill then finishes.
  SetBreakFlag(1);
  ExpectRaise([&] { KillSubscripts("B", {1}); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  EXPECT_LT(Walk("B").size(), left);
  Kill("B", {1});
  EXPECT_EQ(Walk("B"), std::vector<Key>{EncodeKey({2})});

  // While the VM is being released the place differs.
  for (int i = 1; i <= 300; ++i) Set("B", EncodeKey({1, i}), i);
  SetShuttingDown(true);
  SetBreakFlag(1);
  ExpectRaise([&] { Kill("B", {1}); }, ZErrorCode::Interrupt, place::InterruptWhileReleasing);
  SetShuttingDown(false);

  // A thread that may not be interrupted leaves the flag alone.
  CurrentThreadContext()->interruptible = 0;
  SetBreakFlag(1);
  Kill("B", {1});
  EXPECT_EQ(BreakFlagValue(), 1u);
  SetBreakFlag(0);
  EXPECT_EQ(Walk("B").size(), 1u);
}

TEST_F(KillTest, ALongKillLetsOtherThreadsTakeTheLock) {
  for (int i = 1; i <= 20000; ++i) Set("LK", EncodeKey({i}), i);
  std::atomic<bool> killing{false}, stop{false};
  std::atomic<int> takenDuringKill{0};
  std::thread other([&] {
    while (!stop.load()) {
      if (!killing.load()) {
        std::this_thread::yield();
        continue;
      }
      SpinLock& lock = *SpinLockAt(kDatabaseLock);
      SpinLockAcquire(lock);
      if (killing.load()) ++takenDuringKill;
      SpinLockRelease(lock);
    }
  });
  killing = true;
  Kill("LK", {});
  killing = false;
  stop = true;
  other.join();
  EXPECT_GT(takenDuringKill.load(), 0);
  EXPECT_EQ(Root("LK", false), 0u);

  // A caller that holds the lock already keeps it throughout: the kill takes
  // it recursively and gives back only its own turns.
  for (int i = 1; i <= 2000; ++i) Set("LK", EncodeKey({i}), i);
  {
    SpinLockGuard held(kDatabaseLock);
    Kill("LK", {});
    EXPECT_EQ(SpinLockAt(kDatabaseLock)->owner.load(), CurrentLockOwnerId());
    EXPECT_EQ(SpinLockAt(kDatabaseLock)->count.load(), 1);
  }
  EXPECT_EQ(Root("LK", false), 0u);
  ExpectNothingHeld();
}

// Random kills of subtrees against a model, with the tree, the maps and the
// root's number checked as they go.
struct RandomKillParams {
  uint32_t seed;
  int nodes;
  int intRange;               // integer subscripts 1 .. intRange
  int stringShare;            // of 4 subscripts, this many are strings
  int stringSubscriptLength;  // long subscripts make a deeper tree
  int minDepth;               // the tree grown reaches at least this depth
};

void PrintTo(const RandomKillParams& p, std::ostream* os) {
  *os << "seed " << p.seed << ", " << p.nodes << " nodes, subscripts of " << p.stringSubscriptLength << " bytes";
}

class KillRandomTest : public KillTest, public ::testing::WithParamInterface<RandomKillParams> {};

TEST_P(KillRandomTest, MatchesTheModel) {
  const RandomKillParams& p = GetParam();
  SCOPED_TRACE(std::string("seed ") + std::to_string(p.seed));
  std::mt19937 rng(p.seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const auto randomSub = [&]() -> Sub {
    if (pick(4) < p.stringShare) {
      return std::string(static_cast<size_t>(p.stringSubscriptLength), static_cast<char>('a' + pick(5)));
    }
    return pick(p.intRange) + 1;
  };
  const auto randomSubs = [&] {
    std::vector<Sub> subs;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) subs.push_back(randomSub());
    return subs;
  };
  const auto randomValue = [&]() -> std::string {
    const int r = pick(100);
    if (r < 2) return std::string(static_cast<size_t>(2049 + pick(20000)), static_cast<char>('A' + pick(26)));
    if (r < 30) return std::string(static_cast<size_t>(100 + pick(400)), 'm');
    return std::to_string(rng());
  };

  std::map<Key, std::string> model;
  std::map<Key, std::vector<Sub>> subsOf;
  const std::string name = "R";
  const auto set = [&](const std::vector<Sub>& subs) {
    const Key k = EncodeKey(subs);
    const std::string v = randomValue();
    Set(name, k, v);
    model[k] = v;
    subsOf[k] = subs;
  };
  const auto under = [](const Key& k, const Key& prefix) {
    return k.count > prefix.count && KeyLength(k.bytes.data(), prefix.count) == static_cast<int32_t>(prefix.bytes.size()) &&
           std::memcmp(k.bytes.data(), prefix.bytes.data(), prefix.bytes.size()) == 0;
  };
  // A random existing node, or a prefix of one, or an absent node.
  const auto target = [&]() -> std::vector<Sub> {
    if (model.empty() || pick(5) == 0) return randomSubs();
    auto it = model.begin();
    std::advance(it, pick(static_cast<int>(model.size())));
    std::vector<Sub> subs = subsOf[it->first];
    subs.erase(subs.begin() + 1 + pick(static_cast<int>(subs.size())), subs.end());
    return subs;
  };

  for (int i = 0; i < p.nodes; ++i) set(randomSubs());
  uint64_t root = Root(name, false);
  ASSERT_NE(root, 0u);
  const TreeScan grown = CheckGlobals({name});
  ASSERT_TRUE(grown.problems.empty()) << grown.problems.front();
  ASSERT_GE(grown.depth, p.minDepth);

  for (int step = 0; step < 300; ++step) {
    const int op = pick(10);
    const std::vector<Sub> subs = target();
    const Key k = EncodeKey(subs);
    if (op < 3) {
      Kill(name, subs);
      for (auto it = model.begin(); it != model.end();) it = (it->first == k || under(it->first, k)) ? model.erase(it) : std::next(it);
    } else if (op < 5) {
      KillValue(name, subs);
      model.erase(k);
    } else if (op < 7) {
      KillSubscripts(name, subs);
      for (auto it = model.begin(); it != model.end();) it = under(it->first, k) ? model.erase(it) : std::next(it);
    } else {
      for (int j = 0; j < 1 + pick(60); ++j) set(randomSubs());
    }
    const uint64_t now = Root(name, false);
    if (model.empty()) {
      EXPECT_EQ(now, 0u) << "step " << step;
      root = 0;
    } else if (root == 0) {
      root = now;  // created again
    } else {
      ASSERT_EQ(now, root) << "root moved at step " << step;
    }
    if (step % 5 == 0 || step == 299) {
      std::vector<Key> expected;
      for (const auto& [key, value] : model) expected.push_back(key);
      ASSERT_EQ(Walk(name), expected) << "step " << step;
      for (const auto& [key, value] : model) ASSERT_EQ(Get(name, key), value) << KeyText(key);
      const TreeScan scan = CheckGlobals({name});
      ASSERT_TRUE(scan.problems.empty()) << "step " << step << ": " << scan.problems.front();
      EXPECT_EQ(scan.keys, expected);
      if (root != 0) {
        // The shared checker too. A kill may leave a follower compressed on
        // fewer subscripts than it shares with a new full key, and bypassing
        // an index block shortens one path of the tree.
        TreeCheckOptions options;
        options.exactPrefixes = false;
        options.uniformDepth = false;
        const TreeReport report = InspectTree(root, options, name);
        ASSERT_TRUE(report.findings.empty()) << "step " << step << ": " << report.findings.front();
        EXPECT_EQ(report.keys, expected);
      }
    }
  }
  Kill(name, {});
  EXPECT_EQ(Root(name, false), 0u);
  EXPECT_TRUE(CheckGlobals({name}).problems.empty());
  EXPECT_TRUE(MapFindings().empty());
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Seeds, KillRandomTest,
                         ::testing::Values(RandomKillParams{11, 3000, 40, 1, 3, 2},
                                           RandomKillParams{12345, 2000, 12, 1, 5, 2},
                                           RandomKillParams{7, 3000, 30, 3, 200, 3},
                                           RandomKillParams{99, 2500, 20, 3, 240, 3}),
                         [](const ::testing::TestParamInfo<RandomKillParams>& info) {
                           return std::string(info.param.stringSubscriptLength > 100 ? "LongKeys" : "ShortKeys") +
                                  std::to_string(info.param.seed);
                         });

// A large kill that gives the database lock up as it goes, while the write
// daemon writes the changes out of a small cache.
class KillWithWriteDaemonTest : public KillTest {
 protected:
  KillWithWriteDaemonTest() {
    runWriteDaemon_ = true;
    cacheBuffers_ = 96;
  }
};

TEST_F(KillWithWriteDaemonTest, LargeKillThroughASmallCache) {
  for (int i = 1; i <= 3000; ++i) Set("WD", EncodeKey({i, "node"}), std::string(150, 'w'));
  Set("KEEP", EncodeKey({1}), "kept");
  Kill("WD", {});
  EXPECT_EQ(Root("WD", false), 0u);
  ExpectNothingHeld();
  Reopen();
  EXPECT_EQ(Root("WD", false), 0u);
  EXPECT_EQ(Get("KEEP", EncodeKey({1})), "kept");
  const TreeScan scan = CheckGlobals({"KEEP"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
}

}  // namespace
}  // namespace orx::tree_testing
