// db_gbl_record.cpp - reading and writing the records of B-tree blocks
// (layout and contract in db_gbl_record.h).
#include "db/db_gbl_record.h"

#include <algorithm>

#include "rt_error.h"

namespace orx {

namespace tl = tree_layout;

void RaiseTreeDamage(uint64_t blockNumber) { throw RaiseBlockDamage(blockNumber, place::TreeBlockDamaged); }

void InitTreeBlock(uint8_t* block, BlockType type, const ORXValue* globalName) {
  std::memset(block, 0, kBlockSize);
  SetBlockTypeWord(block, type);
  const uint32_t n = std::min<uint32_t>(StringLength(globalName), tl::kMaxNameLength);
  block[tl::kNameLengthOffset] = static_cast<uint8_t>(n);
  std::memcpy(block + tl::kNameOffset, StringData(globalName), n);
}

uint32_t CheckedKeyLength(const uint8_t* key, uint32_t count, const uint8_t* end,
                          uint64_t blockNumber) {
  if (count > static_cast<uint32_t>(kMaxSubscripts)) RaiseTreeDamage(blockNumber);
  const uint8_t* at = key;
  for (uint32_t i = 0; i < count; ++i) {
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
  if (v.size > end_ - at_) RaiseTreeDamage(blockNumber_);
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
    if (v.ownLength != v.size - tl::kIndexHeaderSize) RaiseTreeDamage(blockNumber_);
  } else {
    v.value = v.ownKey + v.ownLength;
    v.valueSize = CheckedStoredValueSize(v.value, recordEnd, blockNumber_);
    if (v.value + v.valueSize != recordEnd) RaiseTreeDamage(blockNumber_);
  }
  read_ = true;
}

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
    if (i == static_cast<int32_t>(prefix)) {
      b = r + header;
      bEnd = r + size;
    }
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
    if (la != lb) return static_cast<int32_t>(la) - static_cast<int32_t>(lb);
    key += la + 1;
    b += lb + 1;
  }
  return n - total;
}

Compression CompressAgainst(const FullKey* full, const uint8_t* key, int32_t count) {
  int32_t prefix = 0;
  const uint8_t* at = key;
  if (full != nullptr && full->key != nullptr) {
    const uint8_t* f = full->key;
    const int32_t limit = std::min<int32_t>(count, static_cast<int32_t>(full->count));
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
  StoreU16(at + tl::kDataLengthOffset, static_cast<uint16_t>(c.ownLength + storedSize));
  StoreU16(at + tl::kDataHashOffset, hash);
  at[tl::kDataPrefixOffset] = static_cast<uint8_t>(c.prefix);
  at[tl::kDataOwnCountOffset] = static_cast<uint8_t>(count - c.prefix);
  std::memmove(at + tl::kDataHeaderSize, own, static_cast<size_t>(c.ownLength));
  std::memmove(at + tl::kDataHeaderSize + c.ownLength, stored, storedSize);
  return tl::kDataHeaderSize + static_cast<uint32_t>(c.ownLength) + storedSize;
}

uint32_t WriteIndexRecord(uint8_t* at, const FullKey* full, const uint8_t* key, int32_t count,
                          uint64_t child) {
  const Compression c = CompressAgainst(full, key, count);
  const uint8_t* own = key + KeyLength(key, c.prefix);
  StoreU64(at + tl::kIndexChildOffset, child);
  StoreU16(at + tl::kIndexKeyLengthOffset, static_cast<uint16_t>(c.ownLength));
  at[tl::kIndexPrefixOffset] = static_cast<uint8_t>(c.prefix);
  at[tl::kIndexOwnCountOffset] = static_cast<uint8_t>(count - c.prefix);
  std::memmove(at + tl::kIndexHeaderSize, own, static_cast<size_t>(c.ownLength));
  return tl::kIndexHeaderSize + static_cast<uint32_t>(c.ownLength);
}

}  // namespace orx
