// db_gbl_record.h - the blocks of a global's B-tree and their records, as
// every B-tree operation reads and writes them.
//
// IndexBlock (type 4) and DataBlock (type 5), little-endian:
//
//   offset  width  field
//   0       u32    CRC word
//   4       u16    block type
//   6       u16    used: bytes in use in the record area (an index block
//                  counts its trailing child pointer); 0 = empty block
//   8       u8     length of the global's name (at most 31)
//   9       31     the name's bytes
//   40      8152   record area: records in ascending key order; an index
//                  block then has its u64 trailing child at 32 + used
//
// IndexRecord:  u64 child | u16 k | u8 p | u8 o | k bytes: o own subscripts
// DataRecord:   u16 len | u16 KeyHash | u8 p | u8 o | own subscripts | value
//               (len counts own subscript bytes + stored value bytes)
//
// Stored value: an ORXValue image; strings up to 2,048 bytes inline (u16
// length and bytes), numbers as their 6- or 10-byte images, longer strings
// as the long-string form: u16 0xFFF9 and the u64 first LongStringBlock.
//
// LongStringBlock (type 6): u64 previous (6), u64 next (14), u16 payload
// length (22, at most 8,168), payload from 24. Every block of a chain but
// the last is full.
//
// Prefix compression: a record with p > 0 has as key the first p subscripts
// of the last full key before it in its block (the key of the nearest
// preceding record with p = 0), then its own o subscripts. The first record
// of a block has p = 0, and p is exactly the number of leading subscripts a
// record shares with that full key.
//
// Nothing read from a block is trusted. The readers here check every length
// and count against the record's and the block's end before they use it, and
// raise DATABASE (TreeBlockDamaged) with the block number when one does not
// fit. Keys handed back by them may be given to the trusted key functions of
// rt_gbl_key.h.
//
// Callers hold the database lock (spin lock 7) and have the block fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <cstring>

#include "db/db_block.h"
#include "db/db_struct.h"
#include "core/rt_gbl_key.h"
#include "rt_error_places.h"
#include "rt_var.h"

namespace orx {

namespace tree_layout {

inline constexpr size_t kUsedOffset = 6;
inline constexpr size_t kNameLengthOffset = 8;
inline constexpr size_t kNameOffset = 9;
inline constexpr uint32_t kMaxNameLength = 31;
inline constexpr uint32_t kRecordsOffset = 40;
inline constexpr uint32_t kRecordAreaSize = 8152;
static_assert(kRecordsOffset + kRecordAreaSize == kBlockSize);
static_assert(kNameOffset + kMaxNameLength == kRecordsOffset);

// IndexRecord.
inline constexpr uint32_t kIndexChildOffset = 0;
inline constexpr uint32_t kIndexKeyLengthOffset = 8;
inline constexpr uint32_t kIndexPrefixOffset = 10;
inline constexpr uint32_t kIndexOwnCountOffset = 11;
inline constexpr uint32_t kIndexHeaderSize = 12;
inline constexpr uint32_t kTrailingChildSize = 8;

// DataRecord.
inline constexpr uint32_t kDataLengthOffset = 0;
inline constexpr uint32_t kDataHashOffset = 2;
inline constexpr uint32_t kDataPrefixOffset = 4;
inline constexpr uint32_t kDataOwnCountOffset = 5;
inline constexpr uint32_t kDataHeaderSize = 6;

// LongStringBlock.
inline constexpr size_t kLongPreviousOffset = 6;
inline constexpr size_t kLongNextOffset = 14;
inline constexpr size_t kLongPayloadLengthOffset = 22;
inline constexpr size_t kLongPayloadOffset = 24;
inline constexpr uint32_t kLongPayloadMax = 8168;
static_assert(kLongPayloadOffset + kLongPayloadMax == kBlockSize);
// ceil(32,767 / 8,168).
inline constexpr uint32_t kMaxLongStringBlocks = 5;

// Stored values.
inline constexpr uint32_t kMaxInlineString = 2048;
inline constexpr uint16_t kLongStringHead = 0xFFF9;
inline constexpr uint32_t kLongStringFormSize = 10;

inline constexpr uint32_t kKeyHashModulus = 9973;

}  // namespace tree_layout

// The tree's blocks hold at most this many levels in practice; the bound
// only sizes the work areas of operations that remember their path.
inline constexpr int32_t kMaxTreeDepth = 32;

// The most blocks one change of a tree (a SET with its splits and long
// string, or one deleted node) fixes that may not be cached yet; callers pass
// it to EnsureCleanBuffers before they take the database lock.
inline constexpr int64_t kTreeChangeBlocks = 32;

inline uint16_t TreeBlockUsed(const uint8_t* block) { return LoadU16(block + tree_layout::kUsedOffset); }
inline void SetTreeBlockUsed(uint8_t* block, uint32_t used) {
  StoreU16(block + tree_layout::kUsedOffset, static_cast<uint16_t>(used));
}

// DATABASE at db_gbl_record*1 with the block number.
[[noreturn]] void RaiseTreeDamage(uint64_t blockNumber);

// KeyHash of a whole EncodedKey (length bytes included): h = (b + 8h) xor
// 0x5555 over its bytes in 32-bit arithmetic, then h mod 9973.
inline uint16_t KeyHash(const uint8_t* key, uint32_t length) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < length; ++i) h = (key[i] + 8u * h) ^ 0x5555u;
  return static_cast<uint16_t>(h % tree_layout::kKeyHashModulus);
}

// Writes the header of a fresh tree block: CRC 0, the type, used 0, the
// global's name (at most 31 bytes of it) and zeroes for the rest.
void InitTreeBlock(uint8_t* block, BlockType type, const ORXValue* globalName);

// Byte length of `count` subscripts at `key` that must end at or before
// `end`; damage of `blockNumber` otherwise (also for count above 63).
uint32_t CheckedKeyLength(const uint8_t* key, uint32_t count, const uint8_t* end,
                          uint64_t blockNumber);

// Size of a stored value image at `value` that must end at or before `end`:
// a string of at most 2,048 bytes, a number, or the long-string form.
// Damage otherwise.
uint32_t CheckedStoredValueSize(const uint8_t* value, const uint8_t* end, uint64_t blockNumber);

// The size a value takes when stored: length + 2 for a string of at most
// 2,048 bytes, 10 for a longer one (long-string form), a number its image.
inline uint32_t StoredValueSize(const ORXValue* v) {
  if (IsString(v)) {
    const uint32_t n = StringLength(v);
    return n <= tree_layout::kMaxInlineString ? n + 2 : tree_layout::kLongStringFormSize;
  }
  return static_cast<uint32_t>(ValueSize(v));
}
inline bool IsLongStringForm(const uint8_t* stored) { return LoadU16(stored) == tree_layout::kLongStringHead; }
inline uint64_t LongStringFirstBlock(const uint8_t* stored) { return LoadU64(stored + 2); }

// The last full key of a block walk: the own subscripts of the nearest
// record with p = 0, or none yet. A walk that steps over a record without
// reading it leaves its key unchecked (`end` bounds it); the walk checks it
// before any record compressed against it is read, so a FullKey handed out
// by a walk for a record it has read is always checked.
struct FullKey {
  const uint8_t* key = nullptr;
  uint32_t count = 0;
  const uint8_t* end = nullptr;  // end of the record holding the key
  bool checked = true;
};

// One record as the walks see it, every field checked.
struct RecordView {
  uint32_t offset = 0;        // from the block's start
  uint32_t size = 0;          // whole record
  uint8_t prefix = 0;         // p
  uint8_t own = 0;            // o
  const uint8_t* ownKey = nullptr;
  uint32_t ownLength = 0;     // bytes of the own subscripts
  // Data records:
  uint16_t hash = 0;
  const uint8_t* value = nullptr;  // the stored value image
  uint32_t valueSize = 0;
  // Index records:
  uint64_t child = 0;
};

// Walks the records of one fixed index or data block in order, keeping the
// last full key. Construction checks the block's type against `type` (the
// caller raises its own wrong-type error first) and its used count.
//
//   for (TreeRecordWalk w(block, n, BlockType::DataBlock); !w.Done(); w.Advance()) {
//     const RecordView& r = w.Record();  ... w.Full() is the full key before r
//   }
class TreeRecordWalk {
 public:
  TreeRecordWalk(const uint8_t* block, uint64_t blockNumber, BlockType type);

  bool Done() const { return at_ >= end_; }
  // The record at the current position, read and checked on first use.
  const RecordView& Record() {
    if (!read_) Read();
    return record_;
  }
  // The full key that the current record's prefix refers to.
  const FullKey& Full() const { return full_; }
  // Steps past the current record; a record with p = 0 becomes the full key.
  void Advance() {
    if (!read_) Read();
    if (record_.prefix == 0) {
      full_.key = record_.ownKey;
      full_.count = record_.own;
      full_.end = record_.ownKey + record_.ownLength;
      full_.checked = true;
    }
    at_ += record_.size;
    read_ = false;
  }
  // Data blocks: steps past the current record and answers true when its
  // KeyHash is not `hash`, reading no more of it than needed (a record that
  // becomes the full key is read whole); otherwise leaves it current.
  bool SkipIfHashDiffers(uint16_t hash) {
    if (read_) {
      if (record_.hash == hash) return false;
      Advance();
      return true;
    }
    const uint8_t* r = block_ + at_;
    if (end_ - at_ < tree_layout::kDataHeaderSize) RaiseTreeDamage(blockNumber_);
    if (LoadU16(r + tree_layout::kDataHashOffset) == hash) return false;
    const uint32_t size = tree_layout::kDataHeaderSize + LoadU16(r + tree_layout::kDataLengthOffset);
    if (size > end_ - at_) RaiseTreeDamage(blockNumber_);
    if (r[tree_layout::kDataPrefixOffset] == 0) {
      // Becomes the full key, checked only if a compressed record needs it.
      full_.key = r + tree_layout::kDataHeaderSize;
      full_.count = r[tree_layout::kDataOwnCountOffset];
      full_.end = r + size;
      full_.checked = false;
    }
    at_ += size;
    return true;
  }
  // Index and data blocks: steps past the current record and answers true
  // when its prefix count is above `shared`, reading its header only (size,
  // and the prefix count against the full key); otherwise leaves it current.
  // A walk that has placed its key against the full key, which shares
  // `shared` leading subscripts with it, places such a record exactly as the
  // full key. With `shared` below 0 every record is stepped over; one with
  // p = 0 becomes the full key, checked only if a compressed record needs it.
  bool SkipIfPrefixAbove(int32_t shared) {
    if (read_) {
      if (static_cast<int32_t>(record_.prefix) <= shared) return false;
      Advance();
      return true;
    }
    const uint8_t* r = block_ + at_;
    const uint32_t header = index_ ? tree_layout::kIndexHeaderSize : tree_layout::kDataHeaderSize;
    if (end_ - at_ < header) RaiseTreeDamage(blockNumber_);
    const uint8_t prefix = r[index_ ? tree_layout::kIndexPrefixOffset : tree_layout::kDataPrefixOffset];
    if (static_cast<int32_t>(prefix) <= shared) return false;
    const uint32_t size =
        header + LoadU16(r + (index_ ? tree_layout::kIndexKeyLengthOffset : tree_layout::kDataLengthOffset));
    if (size > end_ - at_) RaiseTreeDamage(blockNumber_);
    if (prefix == 0) {
      full_.key = r + header;
      full_.count = r[index_ ? tree_layout::kIndexOwnCountOffset : tree_layout::kDataOwnCountOffset];
      full_.end = r + size;
      full_.checked = false;
    } else if (full_.key == nullptr || prefix > full_.count) {
      RaiseTreeDamage(blockNumber_);
    }
    at_ += size;
    return true;
  }
  // Steps past the current record reading no more than its header (the
  // skip searches step over records they do not compare); a record with
  // p = 0 becomes the full key, checked only if a compressed record needs it.
  void Step() {
    if (read_) {
      Advance();
      return;
    }
    const uint8_t* r = block_ + at_;
    uint32_t header;
    uint32_t size;
    uint8_t prefix;
    uint8_t own;
    if (index_) {
      header = tree_layout::kIndexHeaderSize;
      if (end_ - at_ < header) RaiseTreeDamage(blockNumber_);
      size = header + LoadU16(r + tree_layout::kIndexKeyLengthOffset);
      prefix = r[tree_layout::kIndexPrefixOffset];
      own = r[tree_layout::kIndexOwnCountOffset];
    } else {
      header = tree_layout::kDataHeaderSize;
      if (end_ - at_ < header) RaiseTreeDamage(blockNumber_);
      size = header + LoadU16(r + tree_layout::kDataLengthOffset);
      prefix = r[tree_layout::kDataPrefixOffset];
      own = r[tree_layout::kDataOwnCountOffset];
    }
    if (size > end_ - at_) RaiseTreeDamage(blockNumber_);
    if (prefix == 0) {
      full_.key = r + header;
      full_.count = own;
      full_.end = r + size;
      full_.checked = false;
    }
    at_ += size;
  }
  // Checks the full key when a walk stepped over it unread (before a caller
  // uses Full() for anything but the walk's own reads).
  void CheckFull() {
    if (full_.checked || full_.key == nullptr) return;
    CheckedKeyLength(full_.key, full_.count, full_.end, blockNumber_);
    full_.checked = true;
  }
  // Moves to the record at `offset` (from the block's start) with `full` as
  // the full key before it: used to come back to a remembered position.
  void Seek(uint32_t offset, const FullKey& full) {
    at_ = offset;
    full_ = full;
    read_ = false;
  }

  // Order of key (n subscripts) against the current record's key.
  int32_t Compare(const uint8_t* key, int32_t n) {
    const RecordView& r = Record();
    return CompareKeyWithParts(key, n, full_.key, r.prefix, r.own, r.ownKey);
  }
  // Compare without reading the record whole: only its header and the
  // subscripts the comparison reaches are read, each checked against the end
  // of its record (damage otherwise). For the searches that compare many
  // records and keep one; the record stays unread.
  int32_t CompareUnread(const uint8_t* key, int32_t n);
  // The current record's whole key written to out (kKeyBufferSize bytes);
  // answers its length, its subscript count in *count.
  int32_t WholeKey(uint8_t* out, int32_t* count) {
    const RecordView& r = Record();
    *count = r.prefix + r.own;
    if (*count > kMaxSubscripts) RaiseTreeDamage(blockNumber_);
    return ConcatenateKeys(full_.key, r.prefix, r.ownKey, r.own, out);
  }

  uint32_t Position() const { return at_; }
  uint32_t End() const { return end_; }  // offset past the last record
  const uint8_t* Block() const { return block_; }
  uint64_t BlockNumber() const { return blockNumber_; }
  bool IsIndex() const { return index_; }

 private:
  void Read();

  const uint8_t* block_;
  uint64_t blockNumber_;
  bool index_;
  uint32_t at_;
  uint32_t end_;
  bool read_ = false;
  RecordView record_;
  FullKey full_;
};

// The trailing child of an index block whose used count was checked.
inline uint64_t TrailingChild(const uint8_t* block) {
  return LoadU64(block + tree_layout::kRecordsOffset + TreeBlockUsed(block) - tree_layout::kTrailingChildSize);
}
inline void SetTrailingChild(uint8_t* block, uint64_t child) {
  StoreU64(block + tree_layout::kRecordsOffset + TreeBlockUsed(block) - tree_layout::kTrailingChildSize, child);
}

// Writes a data record at `at` (key and stored value must not lie in the
// bytes written): header, the key compressed as BuildCompressedKey
// does (p leading subscripts shared with `full` dropped) and the stored value
// image `stored` of `storedSize` bytes. Answers the record's size.
uint32_t WriteDataRecord(uint8_t* at, const FullKey* full, const uint8_t* key, int32_t count,
                         uint16_t hash, const uint8_t* stored, uint32_t storedSize);
// The same for an index record with child `child`.
uint32_t WriteIndexRecord(uint8_t* at, const FullKey* full, const uint8_t* key, int32_t count,
                          uint64_t child);

// The number of leading subscripts key shares with the full key (at most
// the smaller count), and the bytes of the key's remaining subscripts.
struct Compression {
  int32_t prefix;
  int32_t ownLength;
};
Compression CompressAgainst(const FullKey* full, const uint8_t* key, int32_t count);

// ---------------------------------------------------------------------------
// Record directories: the searches' way through a block in log time.
//
// A block's records can only be read in order (each record's key may be
// compressed against an earlier one), so a search of a full block reads a
// few hundred records. A RecordDirectory lists, for one cached block, the
// offset of every record and the offset of the record holding the full key
// it is compressed against; with it a search bisects the records. It is
// built by one checked walk of the whole block and kept, per buffer, while
// the buffer's content version is unchanged (a changed release or a new read
// ends it), so every record it names has been checked.
//
// Only read-only searches use it, on blocks they have fixed and do not
// change; a writer searches its blocks with the walks, since it changes them
// before the release that would end a directory.

// More than any block holds (a data record takes at least 8 bytes).
inline constexpr uint32_t kMaxBlockRecords = 1024;
inline constexpr uint16_t kNoFullKey = 0xFFFF;

// The two lists take room for the records the block holds, not for the most
// any block could hold: a cache's worth of directories stays a few bytes per
// record instead of 4 KB per block.
struct RecordDirectory {
  uint32_t count = 0;
  bool index = false;
  uint32_t capacity = 0;  // entries each list has room for (at most kMaxBlockRecords)
  uint16_t* offset = nullptr;
  // The nearest record with p = 0 before record i (kNoFullKey when none):
  // the full key in force at record i.
  uint16_t* fullOffset = nullptr;
  std::unique_ptr<uint16_t[]> storage;  // both lists

  // Room for n records (n at most kMaxBlockRecords), the entries held kept.
  void Reserve(uint32_t n);
};

// The directory of a fixed block (its buffer as FixBlock returned it) whose
// type was checked to be `type`, built when a second search meets the same
// content of the block. Null for the first search of new content (the caller
// walks the block) and for bytes outside the buffer cache. Damage found while building
// it raises as the walks do.
const RecordDirectory* BlockRecordDirectory(const uint8_t* block, uint64_t blockNumber, BlockType type);

// The block's directory when one is current, else null; builds nothing and
// raises nothing.
const RecordDirectory* CurrentRecordDirectory(const uint8_t* block, BlockType type);

// For a writer of a data block: the block's directory, built when it is not
// current (whatever the searches before did). A writer that changes the
// block keeps it in step with the Directory* edits below and then calls
// KeepRecordDirectory; a writer that changes the block any other way does
// nothing, and the changed release ends the directory.
RecordDirectory* WriterRecordDirectory(const uint8_t* block, uint64_t blockNumber, BlockType type);
// Record i (a data record) changed size by delta bytes.
void DirectoryRecordResized(const uint8_t* block, RecordDirectory& d, uint32_t i, int32_t delta);
// A record of `size` bytes was inserted as record i (at the offset record i
// had, or at the end); false when the directory cannot take it (it must then
// not be kept).
bool DirectoryRecordInserted(const uint8_t* block, RecordDirectory& d, uint32_t i, uint32_t size);
// The block's directory, edited in step with the change just made, stays
// current across the changed release that follows.
void KeepRecordDirectory(const uint8_t* block);

// Record i of a block with directory d, and the full key in force at it;
// trusted (the directory's walk checked them).
RecordView DirectoryRecord(const uint8_t* block, const RecordDirectory& d, uint32_t i);
FullKey DirectoryFullKey(const uint8_t* block, const RecordDirectory& d, uint32_t i);

// Order of key (n subscripts) against record i.
inline int32_t CompareWithDirectoryRecord(const uint8_t* block, const RecordDirectory& d, uint32_t i,
                                          const uint8_t* key, int32_t n) {
  const uint8_t* r = block + d.offset[i];
  const uint32_t header = d.index ? tree_layout::kIndexHeaderSize : tree_layout::kDataHeaderSize;
  const uint8_t p = r[d.index ? tree_layout::kIndexPrefixOffset : tree_layout::kDataPrefixOffset];
  const uint8_t o = r[d.index ? tree_layout::kIndexOwnCountOffset : tree_layout::kDataOwnCountOffset];
  if (p == 0) return CompareKeys(key, n, r + header, o);
  const uint8_t* full = block + d.fullOffset[i] + header;
  return CompareKeyWithParts(key, n, full, p, o, r + header);
}

// The first record i whose key is not below key (lower bound) or is above
// it (upper bound); d.count when none.
inline uint32_t DirectoryBound(const uint8_t* block, const RecordDirectory& d, const uint8_t* key, int32_t n,
                               bool upper) {
  // Records stay left of the bound while the key lies above them (or, for
  // the upper bound, equals them).
  const int32_t leftWhileAbove = upper ? -1 : 0;
  uint32_t lo = 0;
  uint32_t hi = d.count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (CompareWithDirectoryRecord(block, d, mid, key, n) > leftWhileAbove) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}
inline uint32_t DirectoryLowerBound(const uint8_t* block, const RecordDirectory& d, const uint8_t* key,
                                    int32_t n) {
  return DirectoryBound(block, d, key, n, false);
}
inline uint32_t DirectoryUpperBound(const uint8_t* block, const RecordDirectory& d, const uint8_t* key,
                                    int32_t n) {
  return DirectoryBound(block, d, key, n, true);
}

}  // namespace orx
