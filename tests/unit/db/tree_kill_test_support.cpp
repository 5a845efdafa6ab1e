// tree_kill_test_support.cpp - the bodies of the KILL tests' fixture.
#include "tree_kill_test_support.h"

namespace orx::tree_testing {

// Lays out tree blocks record by record for the KILL tests and reads them back for comparison. One
// layout routine serves both a block in the database, reached through ChangeBlock, and the
// expected bytes in memory, so a test can compare the two directly. The whole-tree check descends
// from each root, passing every child the key range its separators allow, and collects problems
// and claimed blocks. Those claims are then compared with the datafile maps. Set-up routes journal
// records into journal_, and tear-down has to undo that.
std::string KeyText(const Key& k) {
  std::string s = "(";
  StringStackGuard stack;
  const uint8_t* at = k.bytes.data();
  for (int32_t i = 0; i < k.count; ++i) {
    if (i != 0) s += ",";
    s += ValueString(DecodeSubscript(at));
    // The length byte does not count itself, so a subscript with length byte 3 moves the position
    // by 4. Only the count ends the loop.
    at += at[0] + 1;
  }
  return s + ")";
}

void KillTest::SetUp() {
  // A context of our own, so that this thread can be made interruptible.
  if (CurrentThreadContext() == nullptr) {
    CreateThreadContext();
    // Remembered so that TearDown frees only a context made here, not one the thread already had.
    ownContext_ = true;
  }
  savedNakedValid_ = gNakedValid;
  TreeTest::SetUp();
  // The hook is a lambda without captures, so it reaches journal_ only through the context
  // pointer. Each record is copied whole, header included; tests skip kHeaderSize to get at the
  // body.
  db_journal_testing::SetAppendHook(
      [](const uint8_t* record, uint32_t length, void* context) {
        Appended a;
        a.type = LoadU32(record + journal_layout::kTypeOffset);
        a.bytes.assign(record, record + length);
        static_cast<std::vector<Appended>*>(context)->push_back(std::move(a));
      },
      &journal_);
}

void KillTest::TearDown() {
  // The hook goes first because it points at journal_, a member of this fixture. The thread
  // context goes last, after the base tear-down.
  db_journal_testing::SetAppendHook(nullptr, nullptr);
  gNakedValid = savedNakedValid_;
  SetBreakFlag(0);
  if (CurrentThreadContext() != nullptr) CurrentThreadContext()->interruptible = 0;
  TreeTest::TearDown();
  if (ownContext_) FreeThreadContext();
}

// The entry lives in the map block that covers this block, so that map block is the one changed.
// The block's own type word stays as it was.
void KillTest::SetMapEntryType(uint64_t block, BlockType type) {
  const map_image::MapPlace p = map_image::MapPlaceOf(block);
  ChangeBlock(p.blockMap, [&](uint8_t* m) { SetBlockMapEntryType(m, p.entry, type); });
}

// The length is two bytes, low byte first: 2,000 characters give D0 07 and then the text. A length
// must fit in 16 bits.
Bytes KillTest::StoredString(const std::string& s) {
  Bytes b(2 + s.size());
  b[0] = static_cast<uint8_t>(s.size());
  b[1] = static_cast<uint8_t>(s.size() >> 8);
  std::copy(s.begin(), s.end(), b.begin() + 2);
  return b;
}

// Records must come in key order and fit in the block; nothing here checks either. Each is offered
// for compression against the last record that holds a whole key, not against its direct
// neighbour. With (1,1), (1,2), (1,2,5), both later records share one subscript with (1,1).
void KillTest::LayOutData(uint8_t* b, const std::string& name, const std::vector<DataRec>& recs) {
  StringStackGuard stack;
  InitTreeBlock(b, BlockType::DataBlock, MakeStringValue(name.data(), static_cast<uint32_t>(name.size())));
  uint32_t at = tl::kRecordsOffset;
  FullKey full;
  for (const DataRec& r : recs) {
    const Bytes stored = StoredString(r.value);
    const uint32_t size = WriteDataRecord(b + at, full.key != nullptr ? &full : nullptr, r.key.data(),
                                          r.key.count, r.key.hash(), stored.data(),
                                          static_cast<uint32_t>(stored.size()));
    // Prefix 0 means the record holds its whole key, so its own count is the full count and it
    // becomes the new base. The pointers lead into b itself and hold only while b stays in place.
    if (b[at + tl::kDataPrefixOffset] == 0) {
      full.key = b + at + tl::kDataHeaderSize;
      full.count = b[at + tl::kDataOwnCountOffset];
      full.end = b + at + size;
    }
    at += size;
  }
  // The used count starts at the record area, not at the block, so an empty list gives 0.
  SetTreeBlockUsed(b, at - tl::kRecordsOffset);
}

// A separator's child holds the keys below it, and the trailing child those from the last
// separator on. With 5 to a, 9 to b and c trailing, key 1 is in a, 5 in b and 10 in c.
void KillTest::LayOutIndex(uint8_t* b, const std::string& name, const std::vector<IndexRec>& recs,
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
  // The trailing child follows the last record directly and counts as used, so a block without
  // separators still uses kTrailingChildSize bytes.
  StoreU64(b + at, trailing);
  SetTreeBlockUsed(b, at + tl::kTrailingChildSize - tl::kRecordsOffset);
}

void KillTest::WriteData(uint64_t block, const std::string& name, const std::vector<DataRec>& recs) {
  ChangeBlock(block, [&](uint8_t* b) { LayOutData(b, name, recs); });
}

void KillTest::WriteIndex(uint64_t block, const std::string& name, const std::vector<IndexRec>& recs,
                          uint64_t trailing) {
  ChangeBlock(block, [&](uint8_t* b) { LayOutIndex(b, name, recs, trailing); });
}

Bytes KillTest::ExpectedData(const std::string& name, const std::vector<DataRec>& recs) {
  // The buffer starts as zeros, and ExpectBlockBytes also compares the bytes that the layout
  // leaves unwritten.
  Bytes b(kBlockSize);
  LayOutData(b.data(), name, recs);
  return b;
}

Bytes KillTest::ExpectedIndex(const std::string& name, const std::vector<IndexRec>& recs, uint64_t trailing) {
  Bytes b(kBlockSize);
  LayOutIndex(b.data(), name, recs, trailing);
  return b;
}

void KillTest::ExpectBlockBytes(uint64_t block, const Bytes& expected, const char* what) {
  const Bytes actual = ReadBlock(block);
  // The first four bytes are left out. The rest must match up to the block's end, including the
  // area beyond the used count.
  EXPECT_TRUE(std::equal(actual.begin() + 4, actual.end(), expected.begin() + 4)) << what;
}

KillTest::SeenData KillTest::ReadData(uint64_t block) {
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
      // The chain is not followed; the text names its first block, so block 12 reads as LONG:12.
      value = "LONG:" + std::to_string(LongStringFirstBlock(r.value));
    } else {
      value = ValueString(AsValue(r.value));
    }
    seen.recs.push_back({KeyFrom(key, count), value});
    (void)length;
    seen.prefixes.push_back(r.prefix);
    // This is the hash as stored, not recomputed, so that a test can hold it against the key's own
    // hash.
    seen.hashes.push_back(r.hash);
  }
  return seen;
}

// An empty block has no trailing pointer to read, so *trailing becomes 0 there.
std::vector<IndexRec> KillTest::ReadIndex(uint64_t block, uint64_t* trailing) {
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

void KillTest::ExpectNothingHeld() {
  EXPECT_EQ(SpinLockAt(kDatabaseLock)->owner.load(), 0u);
  const BufferCache* cache = GetBufferCache();
  // Every buffer is checked, not just those of the blocks a test touched, so a fix left behind on
  // an error path shows up too.
  for (int64_t i = 0; i < cache->bufferCount; ++i) EXPECT_EQ(cache->descriptors[i].fixCount, 0u) << i;
}

// Keys must lie from low, inclusive, up to high, exclusive; a missing bound is open. Problems are
// collected rather than raised, so one scan can report several.
void KillTest::ScanBlock(uint64_t block, bool isRoot, const std::optional<Key>& low, const std::optional<Key>& high,
                         int depth, const std::string& name, TreeScan& scan) {
  // This also ends the descent when child pointers form a cycle.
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
    // The root is claimed with its map type: after a collapse it is a data block whose entry is
    // still 4, and a claim by block type would not match the map.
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
    // A key equal to a separator belongs to the right-hand child, so the first key may equal low.
    // With low 5, a first key 5 passes, but a second 5 is reported.
    if (previous && (allowEqualLow ? k < *previous : !(*previous < k))) {
      scan.problems.push_back(where + "key " + KeyText(k) + " out of order");
    }
    if (high && !(k < *high)) scan.problems.push_back(where + "key " + KeyText(k) + " not below its separator");
  };
  if (type == 5) {
    // Only a root may be empty, as a newly created global's is.
    if (!isRoot && TreeBlockUsed(b.data()) == 0) scan.problems.push_back(where + "empty data block left in the tree");
    bool first = true;
    for (TreeRecordWalk w(b.data(), block, BlockType::DataBlock); !w.Done(); w.Advance()) {
      const RecordView& r = w.Record();
      if (first && r.prefix != 0) scan.problems.push_back(where + "first record compressed");
      int32_t count = 0;
      const int32_t length = w.WholeKey(key, &count);
      const Key k = KeyFrom(key, count);
      inRange(k, first && low.has_value());
      // The hash covers the whole rebuilt key, not just the part a compressed record stores.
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
    // A block with only a trailing child is reported but still descended into; with fewer bytes
    // there is no pointer to read.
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
      // Unlike a first data key, a separator may not equal low: its child would have an empty
      // range.
      if (previous && !(*previous < k)) scan.problems.push_back(where + "separator " + KeyText(k) + " out of order");
      if (high && !(k < *high)) scan.problems.push_back(where + "separator above its bound");
      recs.push_back({k, w.Record().child});
      previous = k;
      first = false;
    }
    // Each separator closes one child's range and opens the next: 5 and 9 give low to 5, 5 to 9,
    // and 9 to high.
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

void KillTest::ScanChain(uint64_t first, const std::string& name, TreeScan& scan) {
  uint64_t previous = 0;
  uint64_t at = first;
  for (int i = 0; at != 0; ++i) {
    // The limit also ends a chain that loops back on itself.
    if (i == static_cast<int>(tl::kMaxLongStringBlocks)) {
      scan.problems.push_back("long-string chain too long at " + std::to_string(first));
      return;
    }
    const Bytes b = ReadBlock(at);
    if (BlockTypeWord(b.data()) != 6) scan.problems.push_back("long-string block of another type");
    // The first block must link back to 0, and each later one to the block read just before it.
    if (LoadU64(b.data() + tl::kLongPreviousOffset) != previous) scan.problems.push_back("bad previous link");
    scan.claims.push_back({at, BlockType::LongStringBlock, name + " long string"});
    previous = at;
    at = LoadU64(b.data() + tl::kLongNextOffset);
  }
}

KillTest::TreeScan KillTest::CheckGlobals(const std::vector<std::string>& names) {
  TreeScan scan;
  for (const std::string& name : names) {
    const uint64_t root = Root(name, false);
    // A name without a root adds no claims. The claims of all names are gathered first and meet
    // the maps in a single check.
    if (root != 0) ScanBlock(root, true, std::nullopt, std::nullopt, 0, name, scan);
  }
  SpinLockGuard lock(kDatabaseLock);
  for (const std::string& finding : CheckDatafileMaps(0, scan.claims, true)) scan.problems.push_back(finding);
  return scan;
}

}  // namespace orx::tree_testing
