// db_gbl_record.cpp - reading and writing the records of B-tree blocks
// (layout and contract in db_gbl_record.h).
#include "db/db_gbl_record.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "db/db_buf_mgr.h"
#include "db/db_gbl_tree_internal.h"

#include "rt_error.h"

namespace orx {

namespace tl = tree_layout;

// Reads, compares and writes the packed records of B-tree blocks, where a record may borrow its
// leading subscripts from an earlier record that stores its whole key. TreeRecordWalk goes through
// a block from front to back and raises tree damage when a record it reads does not fit. For
// bisecting, a RecordDirectory lists the offset of each record and of the full key it borrows
// from; a shared pool under spin lock 7 keeps such directories per buffer, current only while the
// content version matches. A writer changes block and directory together and then calls
// KeepRecordDirectory to carry the directory over to the new version.
void RaiseTreeDamage(uint64_t blockNumber) { throw RaiseBlockDamage(blockNumber, place::TreeBlockDamaged); }

void InitTreeBlock(uint8_t* block, BlockType type, const ORXValue* globalName) {
  // Zeroing also sets the used count to 0, so the block starts out empty, and leaves no old bytes
  // behind a short name.
  std::memset(block, 0, kBlockSize);
  SetBlockTypeWord(block, type);
  const uint32_t n = std::min<uint32_t>(StringLength(globalName), tl::kMaxNameLength);
  block[tl::kNameLengthOffset] = static_cast<uint8_t>(n);
  std::memcpy(block + tl::kNameOffset, StringData(globalName), n);
}

// Adds up the subscripts, each a length byte followed by that many bytes: subscripts of 3 and 1
// bytes give 4 + 2 = 6. A count of 0 gives 0.
uint32_t CheckedKeyLength(const uint8_t* key, uint32_t count, const uint8_t* end,
                          uint64_t blockNumber) {
  if (count > static_cast<uint32_t>(kMaxSubscripts)) RaiseTreeDamage(blockNumber);
  const uint8_t* at = key;
  for (uint32_t i = 0; i < count; ++i) {
    // Guards the read of the length byte. A subscript that runs past the end is caught on the next
    // turn or, if it is the last one, by the test after the loop.
    if (at >= end) RaiseTreeDamage(blockNumber);
    at += static_cast<size_t>(at[0]) + 1;
  }
  if (at > end) RaiseTreeDamage(blockNumber);
  return static_cast<uint32_t>(at - key);
}

uint32_t CheckedStoredValueSize(const uint8_t* value, const uint8_t* end, uint64_t blockNumber) {
  if (end - value < 2) RaiseTreeDamage(blockNumber);
  const uint16_t head = LoadU16(value);
  uint32_t size;
  // A head below 0x8000 is itself the length of an inline string, so a string of 5 bytes takes 7.
  // Other heads name a form of fixed size, and an unknown head is damage.
  if (head < 0x8000) {
    if (head > tl::kMaxInlineString) RaiseTreeDamage(blockNumber);
    size = head + 2u;
  } else if (head == kHeadInt32) {
    size = kInt32ImageSize;
  } else if (head == kHeadInt64 || head == kHeadDouble) {
    size = kInt64ImageSize;
  } else if (head == tl::kLongStringHead) {
    size = tl::kLongStringFormSize;
  } else {
    RaiseTreeDamage(blockNumber);
  }
  // The first test made sure that end lies at least two bytes after value, so the difference
  // cannot wrap when it is made unsigned.
  if (static_cast<uint32_t>(end - value) < size) RaiseTreeDamage(blockNumber);
  return size;
}

TreeRecordWalk::TreeRecordWalk(const uint8_t* block, uint64_t blockNumber, BlockType type)
    : block_(block), blockNumber_(blockNumber), index_(type == BlockType::IndexBlock) {
  if (BlockTypeWord(block) != static_cast<uint16_t>(type)) RaiseTreeDamage(blockNumber);
  const uint32_t used = TreeBlockUsed(block);
  if (used > tl::kRecordAreaSize) RaiseTreeDamage(blockNumber);
  at_ = tl::kRecordsOffset;
  if (index_) {
    // An empty index block has used 0; any other holds its trailing child.
    if (used != 0 && used < tl::kTrailingChildSize) RaiseTreeDamage(blockNumber);
    // Stops before the trailing child, which has no record header and must not be read as a
    // record.
    end_ = used == 0 ? at_ : at_ + used - tl::kTrailingChildSize;
  } else {
    end_ = at_ + used;
  }
}

void TreeRecordWalk::Read() {
  const uint8_t* r = block_ + at_;
  RecordView& v = record_;
  v = RecordView{};
  v.offset = at_;
  if (index_) {
    if (end_ - at_ < tl::kIndexHeaderSize) RaiseTreeDamage(blockNumber_);
    v.child = LoadU64(r + tl::kIndexChildOffset);
    v.size = tl::kIndexHeaderSize + LoadU16(r + tl::kIndexKeyLengthOffset);
    v.prefix = r[tl::kIndexPrefixOffset];
    v.own = r[tl::kIndexOwnCountOffset];
    v.ownKey = r + tl::kIndexHeaderSize;
  } else {
    if (end_ - at_ < tl::kDataHeaderSize) RaiseTreeDamage(blockNumber_);
    v.size = tl::kDataHeaderSize + LoadU16(r + tl::kDataLengthOffset);
    v.hash = LoadU16(r + tl::kDataHashOffset);
    v.prefix = r[tl::kDataPrefixOffset];
    v.own = r[tl::kDataOwnCountOffset];
    v.ownKey = r + tl::kDataHeaderSize;
  }
  // Has to precede the key and value checks below, which use v.size to find the end of the record.
  if (v.size > end_ - at_) RaiseTreeDamage(blockNumber_);
  // The walk may have passed the full key by its header alone, so it is checked when a record
  // first borrows from it. The flag spares the following records the same work.
  if (v.prefix != 0 && !full_.checked) {
    CheckedKeyLength(full_.key, full_.count, full_.end, blockNumber_);
    full_.checked = true;
  }
  // The first record stores its whole key; no record refers to more
  // subscripts than its full key has; no key has more than 63.
  if (v.prefix > full_.count || (full_.key == nullptr && v.prefix != 0) ||
      v.prefix + v.own > kMaxSubscripts) {
    RaiseTreeDamage(blockNumber_);
  }
  const uint8_t* recordEnd = r + v.size;
  v.ownLength = CheckedKeyLength(v.ownKey, v.own, recordEnd, blockNumber_);
  if (index_) {
    // The key must fill the record exactly; spare bytes are damage as much as missing ones.
    if (v.ownLength != v.size - tl::kIndexHeaderSize) RaiseTreeDamage(blockNumber_);
  } else {
    v.value = v.ownKey + v.ownLength;
    v.valueSize = CheckedStoredValueSize(v.value, recordEnd, blockNumber_);
    // Key and value together must end where the length field says the record ends.
    if (v.value + v.valueSize != recordEnd) RaiseTreeDamage(blockNumber_);
  }
  read_ = true;
}

// Answers below 0, 0 or above 0 as the key sorts before, at or after the current record. It
// compares straight from the bytes, without filling in the record view, and checks only what it
// touches, so the value is not looked at.
int32_t TreeRecordWalk::CompareUnread(const uint8_t* key, int32_t n) {
  if (read_) return Compare(key, n);
  const uint8_t* r = block_ + at_;
  const uint32_t header = index_ ? tl::kIndexHeaderSize : tl::kDataHeaderSize;
  if (end_ - at_ < header) RaiseTreeDamage(blockNumber_);
  const uint32_t size =
      header + LoadU16(r + (index_ ? tl::kIndexKeyLengthOffset : tl::kDataLengthOffset));
  const uint32_t prefix = r[index_ ? tl::kIndexPrefixOffset : tl::kDataPrefixOffset];
  const uint32_t own = r[index_ ? tl::kIndexOwnCountOffset : tl::kDataOwnCountOffset];
  if (size > end_ - at_) RaiseTreeDamage(blockNumber_);
  if ((prefix != 0 && (full_.key == nullptr || prefix > full_.count)) || prefix + own > kMaxSubscripts)
    RaiseTreeDamage(blockNumber_);
  // The record's subscripts: the first `prefix` of the full key (bounded by
  // the record holding it), then its own (bounded by its own end).
  const uint8_t* b = full_.key;
  const uint8_t* bEnd = full_.end;
  const int32_t total = static_cast<int32_t>(prefix + own);
  for (int32_t i = 0; i < total; ++i) {
    // Changes over from borrowed to own subscripts. With prefix 0 this happens at i = 0, before b
    // is used, so a null full key does no harm.
    if (i == static_cast<int32_t>(prefix)) {
      b = r + header;
      bEnd = r + size;
    }
    // A subscript needs b[0] + 1 bytes up to its end. The first half of the test must hold before
    // the length byte can be read.
    if (b >= bEnd || bEnd - b <= b[0]) RaiseTreeDamage(blockNumber_);
    if (i == n) return -1;  // the key is an ancestor of the record
    const uint8_t la = key[0];
    const uint8_t lb = b[0];
    const uint32_t common = la < lb ? la : lb;
    // Most subscripts are short: compared in line rather than by a call.
    if (common <= 16) {
      for (uint32_t j = 1; j <= common; ++j) {
        if (key[j] != b[j]) return static_cast<int32_t>(key[j]) - static_cast<int32_t>(b[j]);
      }
    } else if (const int c = std::memcmp(key + 1, b + 1, common); c != 0) {
      return c;
    }
    // The common bytes are equal, so the shorter subscript sorts first: AB comes before ABC.
    if (la != lb) return static_cast<int32_t>(la) - static_cast<int32_t>(lb);
    key += la + 1;
    b += lb + 1;
  }
  // All subscripts of the record matched: 0 means the same key, above 0 that the key lies below
  // the record in the tree of subscripts.
  return n - total;
}

int32_t tree_detail::ComparePartsKeys(const PartsKey& a, const PartsKey& b) {
  // Two records that store their whole keys (the usual case).
  if (a.own == 0 && b.own == 0) return CompareKeys(a.full, a.prefix, b.full, b.prefix);
  const int32_t na = a.prefix + a.own;
  const int32_t nb = b.prefix + b.own;
  const int32_t common = na < nb ? na : nb;
  // Each side: the next subscript, and how many of the full key's are left
  // before its own ones.
  const uint8_t* x = a.prefix > 0 ? a.full : a.ownKey;
  const uint8_t* y = b.prefix > 0 ? b.full : b.ownKey;
  int32_t xFull = a.prefix;
  int32_t yFull = b.prefix;
  int32_t i = 0;
  // With prefixes 3 and 5 of one full key, three subscripts are stepped over uncompared. x then
  // moves to its own subscripts, while y still has two of the full key to go.
  if (a.full == b.full && a.prefix > 0 && b.prefix > 0) {
    // Taken from the same full key: the leading subscripts are the same bytes.
    const int32_t shared = a.prefix < b.prefix ? a.prefix : b.prefix;
    for (; i < shared; ++i) x += x[0] + 1;
    y = x;
    xFull -= shared;
    yFull -= shared;
    if (xFull == 0) x = a.ownKey;
    if (yFull == 0) y = b.ownKey;
  }
  for (; i < common; ++i) {
    // Both in their own subscripts, which lie one after the other.
    if (xFull == 0 && yFull == 0) return CompareKeys(x, na - i, y, nb - i);
    const uint32_t lx = x[0];
    const uint32_t ly = y[0];
    const uint32_t n = lx < ly ? lx : ly;
    for (uint32_t j = 1; j <= n; ++j) {
      if (x[j] != y[j]) return static_cast<int32_t>(x[j]) - static_cast<int32_t>(y[j]);
    }
    if (lx != ly) return static_cast<int32_t>(lx) - static_cast<int32_t>(ly);
    // Using up the last borrowed subscript jumps to the own ones; otherwise x moves on by one
    // subscript. Once xFull is 0 the decrement is no longer evaluated, so the jump happens only
    // once.
    x = xFull > 0 && --xFull == 0 ? a.ownKey : x + lx + 1;
    y = yFull > 0 && --yFull == 0 ? b.ownKey : y + ly + 1;
  }
  // All common subscripts are equal, so the key with fewer sorts first: an ancestor comes before
  // its descendants.
  return na - nb;
}

void tree_detail::CheckKeyInRange(const PartsKey& key, const KeyRange& range, uint64_t number) {
  // The lower bound belongs to the range and the upper one does not: with bounds 1 and 5 a key of
  // 1 passes and a key of 5 is damage. A null bound is open.
  if ((range.low != nullptr && ComparePartsKeys(key, *range.low) < 0) ||
      (range.high != nullptr && ComparePartsKeys(key, *range.high) >= 0)) {
    RaiseTreeDamage(number);
  }
}

void tree_detail::CheckBlockInRange(const uint8_t* block, uint64_t number, const uint8_t* treeName,
                                    const KeyRange& range) {
  if (treeName != nullptr) {
    const uint32_t n = treeName[0];
    // Compares the length byte together with the name. The limit on n is tested first and keeps
    // the comparison inside the name area.
    if (n > tl::kMaxNameLength || std::memcmp(TreeName(block), treeName, n + 1) != 0) RaiseTreeDamage(number);
  }
  if (range.low == nullptr && range.high == nullptr) return;
  const BlockType type =
      BlockTypeWord(block) == static_cast<uint16_t>(BlockType::IndexBlock) ? BlockType::IndexBlock : BlockType::DataBlock;
  PartsKey first;
  PartsKey last;
  // Only the first and last keys are held against the range. A current directory gives both
  // without a walk.
  if (const RecordDirectory* d = CurrentRecordDirectory(block, type)) {
    if (d->count == 0) return;
    first = PartsOf(DirectoryFullKey(block, *d, 0), DirectoryRecord(block, *d, 0));
    last = PartsOf(DirectoryFullKey(block, *d, d->count - 1), DirectoryRecord(block, *d, d->count - 1));
  } else {
    TreeRecordWalk w(block, number, type);
    if (w.Done()) return;  // an empty block holds nothing out of range
    first = PartsOf(w.Full(), w.Record());
    // To the last record by the headers, then read it whole.
    uint32_t lastAt = w.Position();
    FullKey lastFull = w.Full();
    while (!w.Done()) {
      // Position and full key are saved before each step, because after the last step the walk
      // stands behind the record that is wanted.
      lastAt = w.Position();
      lastFull = w.Full();
      // Every prefix is above -1, so this passes over each record whatever it borrows.
      w.SkipIfPrefixAbove(-1);
    }
    w.Seek(lastAt, lastFull);
    last = PartsOf(w.Full(), w.Record());
  }
  CheckKeyInRange(first, range, number);
  CheckKeyInRange(last, range, number);
}

// Counts the leading subscripts that a key shares with the full key and measures the rest. Against
// the full key A, B, C the key A, B, D gives prefix 2 and the length of D alone. A null full key
// gives prefix 0, so the whole key is stored.
Compression CompressAgainst(const FullKey* full, const uint8_t* key, int32_t count) {
  int32_t prefix = 0;
  const uint8_t* at = key;
  if (full != nullptr && full->key != nullptr) {
    const uint8_t* f = full->key;
    const int32_t limit = std::min<int32_t>(count, static_cast<int32_t>(full->count));
    // The length bytes are compared first, so memcmp runs over subscripts of equal length; the
    // limit keeps both pointers inside their keys.
    while (prefix < limit && at[0] == f[0] && std::memcmp(at + 1, f + 1, at[0]) == 0) {
      at += at[0] + 1;
      f += f[0] + 1;
      ++prefix;
    }
  }
  return {prefix, KeyLength(at, count - prefix)};
}

uint32_t WriteDataRecord(uint8_t* at, const FullKey* full, const uint8_t* key, int32_t count,
                         uint16_t hash, const uint8_t* stored, uint32_t storedSize) {
  const Compression c = CompressAgainst(full, key, count);
  const uint8_t* own = key + KeyLength(key, c.prefix);
  // The length field counts own key and value but not the header: 4 key bytes and 7 value bytes
  // store 11. TreeRecordWalk adds the header size back when it reads.
  StoreU16(at + tl::kDataLengthOffset, static_cast<uint16_t>(c.ownLength + storedSize));
  StoreU16(at + tl::kDataHashOffset, hash);
  at[tl::kDataPrefixOffset] = static_cast<uint8_t>(c.prefix);
  at[tl::kDataOwnCountOffset] = static_cast<uint8_t>(count - c.prefix);
  // memmove, unlike memcpy, allows the source bytes to overlap the place they are written to.
  std::memmove(at + tl::kDataHeaderSize, own, static_cast<size_t>(c.ownLength));
  std::memmove(at + tl::kDataHeaderSize + c.ownLength, stored, storedSize);
  return tl::kDataHeaderSize + static_cast<uint32_t>(c.ownLength) + storedSize;
}

uint32_t WriteIndexRecord(uint8_t* at, const FullKey* full, const uint8_t* key, int32_t count,
                          uint64_t child) {
  const Compression c = CompressAgainst(full, key, count);
  const uint8_t* own = key + KeyLength(key, c.prefix);
  StoreU64(at + tl::kIndexChildOffset, child);
  // Here the length covers the key alone, and Read raises damage if the own subscripts do not add
  // up to it.
  StoreU16(at + tl::kIndexKeyLengthOffset, static_cast<uint16_t>(c.ownLength));
  at[tl::kIndexPrefixOffset] = static_cast<uint8_t>(c.prefix);
  at[tl::kIndexOwnCountOffset] = static_cast<uint8_t>(count - c.prefix);
  std::memmove(at + tl::kIndexHeaderSize, own, static_cast<size_t>(c.ownLength));
  return tl::kIndexHeaderSize + static_cast<uint32_t>(c.ownLength);
}

void RecordDirectory::Reserve(uint32_t n) {
  if (n <= capacity) return;
  // Doubling from a few dozen: a block filled record by record grows its
  // lists a handful of times.
  uint32_t room = capacity < 32 ? 32 : capacity;
  while (room < n) room *= 2;
  // The callers here stop at kMaxBlockRecords before asking for more, so the cut still leaves room
  // for n.
  if (room > kMaxBlockRecords) room = kMaxBlockRecords;
  // One allocation holds both lists, the record offsets in the first half and the full key offsets
  // from room onwards. The second list thus starts elsewhere after growing, which is why the two
  // are copied separately.
  std::unique_ptr<uint16_t[]> fresh(new uint16_t[2 * static_cast<size_t>(room)]);
  if (count != 0) {
    std::memcpy(fresh.get(), offset, count * sizeof(uint16_t));
    std::memcpy(fresh.get() + room, fullOffset, count * sizeof(uint16_t));
  }
  // Frees the old lists, so it must come after the copies, and both pointers must be set anew.
  storage = std::move(fresh);
  offset = storage.get();
  fullOffset = storage.get() + room;
  capacity = room;
}

namespace {

// The directories, one slot per recently searched buffer, taken over in
// turn (a clock hand) when all are in use. Kept under spin lock 7.
struct DirectorySlot {
  int64_t buffer = -1;
  uint64_t version = 0;  // of the directory held; 0: none
  uint64_t seen = 0;     // the version a search last met without a directory
  RecordDirectory directory;
};
inline constexpr size_t kMaxDirectorySlots = 4096;

struct DirectoryPool {
  const BufferCache* cache = nullptr;
  int64_t bufferCount = 0;
  std::vector<int32_t> slotOfBuffer;  // -1: none
  // Held by pointer, so a directory handed out keeps its address when the vector grows. The clock
  // hand may still give its slot to another buffer later.
  std::vector<std::unique_ptr<DirectorySlot>> slots;
  size_t hand = 0;
};
DirectoryPool gDirectories;

DirectorySlot& SlotFor(const BufferCache* cache, int64_t buffer) {
  DirectoryPool& pool = gDirectories;
  // Another cache, or one of another size, makes the old buffer numbers meaningless, so the whole
  // map is dropped. The slots stay allocated for reuse.
  if (pool.cache != cache || pool.bufferCount != cache->bufferCount) {
    pool.cache = cache;
    pool.bufferCount = cache->bufferCount;
    pool.slotOfBuffer.assign(static_cast<size_t>(cache->bufferCount), -1);
    // Otherwise a later takeover of the slot would clear the map entry that its old buffer number
    // now has in the new cache.
    for (auto& slot : pool.slots) slot->buffer = -1;
    pool.hand = 0;
  }
  const int32_t known = pool.slotOfBuffer[static_cast<size_t>(buffer)];
  if (known >= 0) return *pool.slots[static_cast<size_t>(known)];
  size_t at;
  const size_t limit = std::min(kMaxDirectorySlots, static_cast<size_t>(cache->bufferCount));
  if (pool.slots.size() < limit) {
    at = pool.slots.size();
    pool.slots.push_back(std::make_unique<DirectorySlot>());
  } else {
    at = pool.hand;
    pool.hand = (pool.hand + 1) % pool.slots.size();
    DirectorySlot& old = *pool.slots[at];
    // The previous buffer must lose its entry, or two buffers would lead to the same slot.
    if (old.buffer >= 0) pool.slotOfBuffer[static_cast<size_t>(old.buffer)] = -1;
  }
  DirectorySlot& slot = *pool.slots[at];
  slot.buffer = buffer;
  slot.version = 0;  // no directory yet
  slot.seen = 0;
  pool.slotOfBuffer[static_cast<size_t>(buffer)] = static_cast<int32_t>(at);
  return slot;
}

// Every search that bisects the block trusts the directory's order, so the
// walk that builds it also checks that each key lies above the one before
// it (a record moved, or a key byte changed, shows here).
void BuildDirectory(const uint8_t* block, uint64_t blockNumber, BlockType type, RecordDirectory& d) {
  d.count = 0;
  d.index = type == BlockType::IndexBlock;
  uint16_t full = kNoFullKey;
  tree_detail::PartsKey previous;
  for (TreeRecordWalk w(block, blockNumber, type); !w.Done(); w.Advance()) {
    const RecordView& r = w.Record();
    // Tested before the record is added, so the lists cannot outgrow their largest size.
    if (d.count == kMaxBlockRecords) RaiseTreeDamage(blockNumber);
    const tree_detail::PartsKey key = tree_detail::PartsOf(w.Full(), r);
    // Equal keys are refused too: the order must rise strictly.
    if (d.count > 0 && tree_detail::ComparePartsKeys(previous, key) >= 0) RaiseTreeDamage(blockNumber);
    previous = key;
    d.Reserve(d.count + 1);
    d.offset[d.count] = static_cast<uint16_t>(r.offset);
    // Stores the full key in force before this record; a whole key counts only for the records
    // after it. Whole-key flags yes, no, no, yes, no for records r0 to r4 give none, r0, r0, r0,
    // r3.
    d.fullOffset[d.count] = full;
    ++d.count;
    if (r.prefix == 0) full = static_cast<uint16_t>(r.offset);
  }
}

}  // namespace

// Answers null for a block outside the buffer cache and for content met for the first time. The
// caller must then search by walking the block.
const RecordDirectory* BlockRecordDirectory(const uint8_t* block, uint64_t blockNumber, BlockType type) {
  const BufferCache* cache = GetBufferCache();
  const int64_t buffer = BufferIndexOf(cache, block);
  if (buffer < 0) return nullptr;
  DirectorySlot& slot = SlotFor(cache, buffer);
  const uint64_t version = cache->descriptors[buffer].contentVersion;
  if (slot.version != version || slot.directory.index != (type == BlockType::IndexBlock)) {
    // A block that changes between searches (the leaf a run of SETs or a
    // KILL works on) would pay a whole checked walk per search: a directory
    // is built only when a second search meets the same content.
    if (slot.seen != version) {
      slot.seen = version;
      return nullptr;
    }
    // Building may raise partway. With version 0 set first, a half-filled directory is not taken
    // for a current one; the real version is set only once the build is complete.
    slot.version = 0;
    BuildDirectory(block, blockNumber, type, slot.directory);
    slot.version = version;
  }
  return &slot.directory;
}

// Only looks: unlike BlockRecordDirectory it neither builds a directory nor takes a slot, so it
// cannot push out the directory of another buffer.
const RecordDirectory* CurrentRecordDirectory(const uint8_t* block, BlockType type) {
  const BufferCache* cache = GetBufferCache();
  const int64_t buffer = BufferIndexOf(cache, block);
  const DirectoryPool& pool = gDirectories;
  if (buffer < 0 || pool.cache != cache || pool.bufferCount != cache->bufferCount) return nullptr;
  const int32_t known = pool.slotOfBuffer[static_cast<size_t>(buffer)];
  if (known < 0) return nullptr;
  const DirectorySlot& slot = *pool.slots[static_cast<size_t>(known)];
  if (slot.version != cache->descriptors[buffer].contentVersion ||
      slot.directory.index != (type == BlockType::IndexBlock)) {
    return nullptr;
  }
  return &slot.directory;
}

// Builds at once instead of waiting for a second search, and raises if the block is damaged. Null
// means only that the block is not in the buffer cache.
RecordDirectory* WriterRecordDirectory(const uint8_t* block, uint64_t blockNumber, BlockType type) {
  BufferCache* cache = GetBufferCache();
  const int64_t buffer = BufferIndexOf(cache, block);
  if (buffer < 0) return nullptr;
  DirectorySlot& slot = SlotFor(cache, buffer);
  const uint64_t version = cache->descriptors[buffer].contentVersion;
  if (slot.version != version || slot.directory.index != (type == BlockType::IndexBlock)) {
    slot.version = 0;
    BuildDirectory(block, blockNumber, type, slot.directory);
    slot.version = version;
  }
  return &slot.directory;
}

// Covers blocks outside the cache as well by building into the caller's local. The result may
// point at local, so it must not outlive it.
const RecordDirectory* tree_detail::CheckedRecordDirectory(const uint8_t* block, uint64_t number, BlockType type,
                                                           RecordDirectory& local) {
  if (const RecordDirectory* d = WriterRecordDirectory(block, number, type)) return d;
  BuildDirectory(block, number, type, local);
  return &local;
}

// Record i stays where it is and only those after it move by delta, which is negative when it
// shrank: with -3 a following record at 200 goes to 197. The block is not read, so the call may
// come before or after its bytes are moved.
void DirectoryRecordResized(const uint8_t* block, RecordDirectory& d, uint32_t i, int32_t delta) {
  (void)block;
  const uint16_t at = d.offset[i];
  for (uint32_t j = i + 1; j < d.count; ++j) {
    d.offset[j] = static_cast<uint16_t>(d.offset[j] + delta);
    // A full key at or before record i did not move, so references to it stay as they are.
    if (d.fullOffset[j] != kNoFullKey && d.fullOffset[j] > at)
      d.fullOffset[j] = static_cast<uint16_t>(d.fullOffset[j] + delta);
  }
}

// Call it after the block holds the new record and the later ones have moved up by size, since
// prefix bytes are read at the new offsets. False leaves the directory untouched, because the
// block already has the largest number of records.
bool DirectoryRecordInserted(const uint8_t* block, RecordDirectory& d, uint32_t i, uint32_t size) {
  if (d.count >= kMaxBlockRecords) return false;
  d.Reserve(d.count + 1);
  const uint32_t header = d.index ? tl::kIndexHeaderSize : tl::kDataHeaderSize;
  const uint32_t prefixAt = d.index ? tl::kIndexPrefixOffset : tl::kDataPrefixOffset;
  uint16_t at;
  uint16_t full;
  if (i < d.count) {
    // The new record takes over the place of the old record i, and with it the full key in force
    // there.
    at = d.offset[i];
    full = d.fullOffset[i];
  } else {
    at = static_cast<uint16_t>(tl::kRecordsOffset);
    if (d.count > 0) {
      // The record before the end, read from its place (records before i
      // did not move).
      const uint8_t* last = block + d.offset[d.count - 1];
      const uint32_t lastSize =
          header + LoadU16(last + (d.index ? tl::kIndexKeyLengthOffset : tl::kDataLengthOffset));
      at = static_cast<uint16_t>(d.offset[d.count - 1] + lastSize);
      // If the last record stores a whole key it is itself the full key for what follows; if not,
      // the one it borrows from stays in force.
      full = last[prefixAt] == 0 ? d.offset[d.count - 1] : d.fullOffset[d.count - 1];
    } else {
      full = kNoFullKey;
    }
  }
  // Runs from the end backwards, so no entry is overwritten before it has been copied one place
  // up.
  for (uint32_t j = d.count; j > i; --j) {
    d.offset[j] = static_cast<uint16_t>(d.offset[j - 1] + size);
    const uint16_t f = d.fullOffset[j - 1];
    // Full keys at or after the insertion point moved with their records; earlier ones and the
    // no-key mark are kept.
    d.fullOffset[j] = f != kNoFullKey && f >= at ? static_cast<uint16_t>(f + size) : f;
  }
  d.offset[i] = at;
  d.fullOffset[i] = full;
  ++d.count;
  // A new whole key is the full key of the records after it, up to and
  // including the next record with a whole key of its own.
  if (block[at + prefixAt] == 0) {
    for (uint32_t j = i + 1; j < d.count; ++j) {
      d.fullOffset[j] = at;
      // That record still borrows from the new key's position, but those behind it refer to its
      // own whole key, so the change ends with it.
      if (block[d.offset[j] + prefixAt] == 0) break;
    }
  }
  return true;
}

void KeepRecordDirectory(const uint8_t* block) {
  BufferCache* cache = GetBufferCache();
  const int64_t buffer = BufferIndexOf(cache, block);
  if (buffer < 0) return;
  DirectorySlot& slot = SlotFor(cache, buffer);
  if (slot.version != cache->descriptors[buffer].contentVersion) return;  // not the one edited
  // Raises the content version and stamps the directory with the new one in a single step. Both
  // edits must be finished by now, and the version must not have been raised since the directory
  // was fetched, or the test above leaves the directory out of date.
  slot.version = NoteBufferChanged(cache, buffer);
}

// Makes no checks of its own: it relies on those made when the directory was built and needs i
// below the count.
RecordView DirectoryRecord(const uint8_t* block, const RecordDirectory& d, uint32_t i) {
  RecordView v;
  const uint8_t* r = block + d.offset[i];
  v.offset = d.offset[i];
  if (d.index) {
    v.child = LoadU64(r + tl::kIndexChildOffset);
    v.size = tl::kIndexHeaderSize + LoadU16(r + tl::kIndexKeyLengthOffset);
    v.prefix = r[tl::kIndexPrefixOffset];
    v.own = r[tl::kIndexOwnCountOffset];
    v.ownKey = r + tl::kIndexHeaderSize;
    v.ownLength = v.size - tl::kIndexHeaderSize;
  } else {
    v.size = tl::kDataHeaderSize + LoadU16(r + tl::kDataLengthOffset);
    v.hash = LoadU16(r + tl::kDataHashOffset);
    v.prefix = r[tl::kDataPrefixOffset];
    v.own = r[tl::kDataOwnCountOffset];
    v.ownKey = r + tl::kDataHeaderSize;
    // A data record stores only the combined length of key and value, so the subscripts must be
    // added up to find where the value starts. An index record has no value, and its key length
    // follows by subtraction.
    v.ownLength = static_cast<uint32_t>(KeyLength(v.ownKey, v.own));
    v.value = v.ownKey + v.ownLength;
    v.valueSize = v.size - tl::kDataHeaderSize - v.ownLength;
  }
  return v;
}

// Gives the full key in force at record i, or at the end of the block when i is the count or more,
// as needed for appending a record. A null key means there is nothing to borrow from, as for the
// first record or an empty block.
FullKey DirectoryFullKey(const uint8_t* block, const RecordDirectory& d, uint32_t i) {
  FullKey f;
  if (i >= d.count) {
    // Past the last record: the last record with p = 0 is in force.
    if (d.count == 0) return f;
    const RecordView last = DirectoryRecord(block, d, d.count - 1);
    if (last.prefix == 0) {
      f.key = last.ownKey;
      f.count = last.own;
      f.end = last.ownKey + last.ownLength;
      return f;
    }
    // The last record borrows its leading subscripts, so the full key it uses is also the one in
    // force after it.
    i = d.count - 1;
  }
  if (d.fullOffset[i] == kNoFullKey) return f;
  const uint8_t* r = block + d.fullOffset[i];
  const uint32_t header = d.index ? tl::kIndexHeaderSize : tl::kDataHeaderSize;
  f.key = r + header;
  // A full key belongs to a record with prefix 0, so its own count is the count of the whole key.
  f.count = r[d.index ? tl::kIndexOwnCountOffset : tl::kDataOwnCountOffset];
  f.end = f.key + KeyLength(f.key, static_cast<int32_t>(f.count));
  return f;
}

}  // namespace orx
