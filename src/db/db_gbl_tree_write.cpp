// db_gbl_tree_write.cpp - the B-tree's insertion and splits (contract in
// db_gbl_tree.h, block and record layout in db_gbl_record.h).
//
// A SET descends from the root to the data block that holds or would hold
// the key, holding every block of the path fixed (InsertRecord), and stores
// the record there: a replace resizes the value in place, an insert moves
// the records after it up. A block without room splits; its parent gets the
// separator (the whole key of the new block's first record) and the new
// block's number, which may split the parent in turn; a root that splits
// moves its content into a new block and becomes an index block over it and
// the split's new block, keeping its block number (SplitUpward).
//
// Where a data block splits: in the middle of its used bytes (the record
// that holds the middle goes right when the key is below it, else the record
// after it), so both halves keep room. When the record being stored would
// still not fit the half the separator gives it (a large record arriving
// just after a large record that holds the middle), the block splits at the
// record's own place instead: the records before it stay, and the record
// goes first into the new block ahead of the records after it, which are
// then at most half a block. A record is at most half a block itself (keys
// are at most tree_detail::kMaxTreeKeyLength bytes), so it always fits there:
// every split is one split with one separator, and no record ever overflows
// its block.
//
// Invariants kept by every write (checked by the tests' tree checker):
//   - records ascend strictly within a block and across a level; every
//     separator is above every key to its left and at or below every key
//     to its right;
//   - the first record of a block stores its whole key (p = 0), and a record
//     with p > 0 shares exactly p leading subscripts with the last full key
//     before it: a record that a split makes the follower of a new whole key
//     is compressed again against that key;
//   - no block holds more than 8,152 bytes of records.
//
// Failure: a SET is all or nothing. A split that climbs several levels is
// done in three steps:
//   1. build: the new content of every block it changes (the path block of
//      each level it reaches, the new block of each level that splits, the
//      root that grows) is written into work images, reading the path's
//      blocks without changing them. Every record of a block that splits is
//      read here, so damage (DATABASE) is found with nothing changed.
//   2. acquire: the root's BlockMap when a data root becomes an index block,
//      then every new block, allocated in order from the leaf's up (the
//      root's copy last) and fixed. Any error (DBEXTEND, DBLIMIT, INTERRUPT
//      out of an extension; MEMORY, DATABASE, INTERRUPT out of fixing a map
//      or a new block) gives back every block taken.
//   3. commit: the new blocks' numbers go into the child pointers that are
//      to name them and the images are copied into the blocks. Nothing here
//      can fail.
// Before all of it: the room test for the blocks a split may need (DBLIMIT
// at db_gbl_tree_write*1692), and the chain of a long value (given back when
// a later step fails). A replaced long value's chain, and the maps that
// giving it back touches, are fixed before the record changes, so freeing
// it afterwards finds everything cached and cannot fail. Blocks are released
// changed only when they changed.
//
// Callers hold the database lock (spin lock 7) on the job's thread; the
// separator buffers and the split's work images below are process-wide and
// valid under that lock.
#include <cstring>

#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_gbl_tree.h"
#include "db/db_gbl_tree_internal.h"
#include "core/orx_perf.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace tl = tree_layout;
using tree_detail::HeldTreeBlock;

// Separators on their way up: a split at path level l writes its own into
// gSeparators[l & 1] while the separator it received from below sits in the
// other one. gLeadKey holds the whole key of an index split's new first
// record.
uint8_t gSeparators[2][kKeyBufferSize];
uint8_t gLeadKey[kKeyBufferSize];

// A separator handed to a parent: the whole key of the first key of the new
// block, and that block (0 while the split is being built: the block is
// allocated once everything else is known).
struct Separator {
  const uint8_t* key = nullptr;
  int32_t count = 0;
  int32_t length = 0;
  uint64_t block = 0;
};

// The SET being done, the same at every level of the descent.
struct SetRequest {
  uint32_t databaseIndex = 0;
  const uint8_t* key = nullptr;
  int32_t count = 0;
  int32_t length = 0;
  uint16_t hash = 0;
  const ORXValue* value = nullptr;
  const ORXValue* globalName = nullptr;
  bool wantOld = false;
  const ORXValue* old = nullptr;  // the replaced value, when asked for
  bool longValue = false;         // a string of more than 2,048 bytes
  // The stored image of the value: the value's own image, or the long-string
  // form once its chain is written.
  const uint8_t* stored = nullptr;
  uint32_t storedSize = 0;
  uint64_t newChain = 0;  // the chain written for this SET (0: none yet)
  uint8_t longForm[tl::kLongStringFormSize] = {};
};

// The insertion path's own check of an index record's extent before the
// record reader reads it: one that would reach past the used area.
void CheckIndexRecordExtent(const TreeRecordWalk& w) {
  const uint32_t at = w.Position();
  const uint32_t room = w.End() - at;
  if (room < tl::kIndexHeaderSize ||
      LoadU16(w.Block() + at + tl::kIndexKeyLengthOffset) > room - tl::kIndexHeaderSize) {
    throw RaiseBlockDamage(w.BlockNumber(), place::InsertIndexRecordPastUsedArea);
  }
}

// Bytes of the first n subscripts of a trusted key.
inline uint32_t PrefixBytes(const uint8_t* key, int32_t n) {
  uint32_t length = 0;
  for (int32_t i = 0; i < n; ++i) length += key[length] + 1u;
  return length;
}

// Writes the long-string chain of the value when it has none yet.
void PrepareValue(SetRequest& req) {
  if (!req.longValue || req.newChain != 0) return;
  uint64_t first = 0;
  StoreLongString(req.databaseIndex, req.value, &first);
  req.newChain = first;
  StoreU16(req.longForm, tl::kLongStringHead);
  StoreU64(req.longForm + 2, first);
  req.stored = req.longForm;
  req.storedSize = tl::kLongStringFormSize;
}

// Gives back the chain PrepareValue wrote, when an error stops the SET.
void DropNewChain(SetRequest& req) {
  if (req.newChain == 0) return;
  const ErrorSnapshot first = SaveErrorSnapshot();
  try {
    FreeLongString(req.databaseIndex, req.newChain);
  } catch (const mexception&) {
  }
  RestoreErrorSnapshot(first);
  req.newChain = 0;
}

// ---------------------------------------------------------------------------
// Data blocks.

// Where the key is or would go in a data block.
struct DataPosition {
  uint32_t offset = 0;  // of the equal record, or of the first greater one, or the end
  FullKey full;         // the full key a record at offset is compressed against
  bool equal = false;
  RecordView record;    // the equal record
};

// Searches a data block by key (no KeyHash filter): above 1,024 used bytes
// six records are stepped over and the seventh compared, then linearly.
// Records are compared without being read whole; only an equal one is.
DataPosition LocateInData(const uint8_t* block, uint64_t number, const uint8_t* key, int32_t count) {
  TreeRecordWalk w(block, number, BlockType::DataBlock);
  DataPosition pos;
  auto at = [&](bool equal) {
    w.CheckFull();
    pos.offset = w.Position();
    pos.full = w.Full();
    pos.equal = equal;
    if (equal) pos.record = w.Record();
    return pos;
  };
  if (TreeBlockUsed(block) > tree_detail::kDataSkipSearchAbove) {
    for (;;) {
      const uint32_t groupAt = w.Position();
      const FullKey groupFull = w.Full();
      for (int32_t i = 0; i < 6 && !w.Done(); ++i) w.Step();
      if (w.Done()) {
        w.Seek(groupAt, groupFull);
        break;
      }
      const int32_t c = w.CompareUnread(key, count);
      if (c == 0) return at(true);
      if (c < 0) {
        w.Seek(groupAt, groupFull);
        break;
      }
      w.Step();
    }
  }
  for (; !w.Done(); w.Step()) {
    const int32_t c = w.CompareUnread(key, count);
    if (c <= 0) return at(c == 0);
  }
  return at(false);
}

// The same search through the block's record directory; *index is the
// record's number in it (the count of records for the end).
DataPosition LocateWithDirectory(const uint8_t* block, const RecordDirectory& d, const uint8_t* key,
                                 int32_t count, uint32_t* index) {
  DataPosition pos;
  // A run of SETs in key order appends: a key above the last record needs
  // one comparison, not a bisection.
  const uint32_t i = d.count > 0 && CompareWithDirectoryRecord(block, d, d.count - 1, key, count) > 0
                         ? d.count
                         : DirectoryLowerBound(block, d, key, count);
  *index = i;
  pos.full = DirectoryFullKey(block, d, i);
  if (i == d.count) {
    pos.offset = tl::kRecordsOffset + TreeBlockUsed(block);
    return pos;
  }
  pos.offset = d.offset[i];
  if (CompareWithDirectoryRecord(block, d, i, key, count) == 0) {
    pos.equal = true;
    pos.record = DirectoryRecord(block, d, i);
  }
  return pos;
}

// Size of the new record at pos (an insert).
inline uint32_t InsertedRecordSize(const DataPosition& pos, const SetRequest& req) {
  return tl::kDataHeaderSize + static_cast<uint32_t>(CompressAgainst(&pos.full, req.key, req.count).ownLength) +
         req.storedSize;
}

// The used count the room test compares with 8,152 for storing at pos: a
// replace changes the value's size; an insert before a record keeps two
// bytes more free than an append.
inline uint32_t RoomNeeded(uint32_t used, const DataPosition& pos, const SetRequest& req,
                           uint32_t recordSize) {
  if (pos.equal) return used - pos.record.valueSize + req.storedSize;
  const bool append = pos.offset == tl::kRecordsOffset + used;
  return used + recordSize + (append ? 0 : 2);
}

// Stores the request's record at pos of a block that has room.
void WriteAt(uint8_t* block, const DataPosition& pos, const SetRequest& req) {
  const uint32_t used = TreeBlockUsed(block);
  const uint32_t end = tl::kRecordsOffset + used;
  if (pos.equal) {
    const uint32_t valueAt = static_cast<uint32_t>(pos.record.value - block);
    const uint32_t tail = valueAt + pos.record.valueSize;
    std::memmove(block + valueAt + req.storedSize, block + tail, end - tail);
    std::memcpy(block + valueAt, req.stored, req.storedSize);
    StoreU16(block + pos.offset + tl::kDataLengthOffset,
             static_cast<uint16_t>(pos.record.size - tl::kDataHeaderSize - pos.record.valueSize + req.storedSize));
    SetTreeBlockUsed(block, used - pos.record.valueSize + req.storedSize);
    return;
  }
  const uint32_t size = InsertedRecordSize(pos, req);
  std::memmove(block + pos.offset + size, block + pos.offset, end - pos.offset);
  WriteDataRecord(block + pos.offset, &pos.full, req.key, req.count, req.hash, req.stored, req.storedSize);
  SetTreeBlockUsed(block, used + size);
}

// Stores the request's record in the image of a block that a split has just
// made room in (`number` names the block the records came from).
void PlaceRecord(const SetRequest& req, uint8_t* block, uint64_t number) {
  const DataPosition pos = LocateInData(block, number, req.key, req.count);
  const uint32_t size = pos.equal ? 0 : InsertedRecordSize(pos, req);
  if (RoomNeeded(TreeBlockUsed(block), pos, req, size) > tl::kRecordAreaSize) RaiseTreeDamage(number);
  WriteAt(block, pos, req);
}

// Copies the records of `src` from `from` (a record position whose full key
// is fromFull) to its end into `dst` at `at`, behind a first record whose
// whole key is `lead`: the records compressed against a full key before
// `from` now follow `lead` and are compressed against it (they share at
// least their prefix count with it, as it lies between their old full key
// and them), the rest are copied as they are. Answers the new end in dst.
uint32_t CopyFollowers(uint8_t* dst, uint32_t at, const uint8_t* src, uint64_t srcNumber, BlockType type,
                       uint32_t from, const FullKey& fromFull, const uint8_t* lead, int32_t leadCount) {
  TreeRecordWalk w(src, srcNumber, type);
  w.Seek(from, fromFull);
  const bool index = type == BlockType::IndexBlock;
  const uint32_t header = index ? tl::kIndexHeaderSize : tl::kDataHeaderSize;
  const uint32_t prefixOffset = index ? tl::kIndexPrefixOffset : tl::kDataPrefixOffset;
  const uint32_t ownCountOffset = index ? tl::kIndexOwnCountOffset : tl::kDataOwnCountOffset;
  for (; !w.Done(); w.Advance()) {
    const RecordView& r = w.Record();
    if (r.prefix == 0) break;
    // The own subscripts that lead has too, at the positions after p.
    int32_t extra = 0;
    uint32_t extraBytes = 0;
    if (r.prefix <= leadCount) {
      const uint8_t* l = lead + PrefixBytes(lead, r.prefix);
      const uint8_t* o = r.ownKey;
      while (extra < r.own && r.prefix + extra < leadCount && l[0] == o[0] &&
             std::memcmp(l + 1, o + 1, l[0]) == 0) {
        extraBytes += o[0] + 1u;
        l += l[0] + 1;
        o += o[0] + 1;
        ++extra;
      }
    }
    const uint32_t size = r.size - extraBytes;
    if (at + size > kBlockSize) RaiseTreeDamage(srcNumber);
    std::memcpy(dst + at, src + r.offset, header);
    if (index) {
      StoreU16(dst + at + tl::kIndexKeyLengthOffset, static_cast<uint16_t>(r.ownLength - extraBytes));
    } else {
      StoreU16(dst + at + tl::kDataLengthOffset, static_cast<uint16_t>(size - tl::kDataHeaderSize));
    }
    dst[at + prefixOffset] = static_cast<uint8_t>(r.prefix + extra);
    dst[at + ownCountOffset] = static_cast<uint8_t>(r.own - extra);
    std::memcpy(dst + at + header, r.ownKey + extraBytes, size - header);
    at += size;
  }
  const uint32_t srcEnd = tl::kRecordsOffset + TreeBlockUsed(src);
  const uint32_t rest = srcEnd - w.Position();
  if (at + rest > kBlockSize) RaiseTreeDamage(srcNumber);
  std::memcpy(dst + at, src + w.Position(), rest);
  return at + rest;
}

// Writes into `image` the header of a split's new block, taken from the
// block it splits off from (type, the global's name), and zeroes the rest.
void InitSplitImage(const SetRequest& req, const uint8_t* from, BlockType type, uint8_t* image) {
  if (req.globalName != nullptr) {
    InitTreeBlock(image, type, req.globalName);
  } else {
    std::memset(image, 0, kBlockSize);
    SetBlockTypeWord(image, type);
    std::memcpy(image + tl::kNameLengthOffset, from + tl::kNameLengthOffset,
                tl::kRecordsOffset - tl::kNameLengthOffset);
  }
}

// A record of a block as a split plan remembers it.
struct PlannedRecord {
  bool present = false;
  FullKey full;  // the full key before it
  RecordView record;
};

// How a data block that lacks room for the record splits.
struct DataSplitPlan {
  enum Kind {
    Middle,    // at `lead`, the record holding the middle or the one after it;
               // the record being stored goes into the half its key selects
    AtRecord,  // at the record's own place: it goes first into the new block,
               // ahead of the records after it (from `from`)
  } kind = Middle;
  uint32_t cut = 0;     // the old block keeps the records before this offset
  PlannedRecord lead;   // Middle: the record that moves first
  PlannedRecord from;   // AtRecord: the first record to follow the new one (if any)
  bool toOld = false;   // Middle: the record goes into the old block
};

inline int32_t CompareWithRecord(const SetRequest& req, const PlannedRecord& p) {
  return CompareKeyWithParts(req.key, req.count, p.full.key, p.record.prefix, p.record.own, p.record.ownKey);
}

// Reads every record of the block (so nothing read later can fail) and
// decides the split.
DataSplitPlan PlanDataSplit(const uint8_t* block, uint64_t number, const DataPosition& pos,
                            const SetRequest& req, uint32_t recordSize) {
  const uint32_t used = TreeBlockUsed(block);
  const uint32_t end = tl::kRecordsOffset + used;
  const uint32_t mid = tl::kRecordsOffset + used / 2;
  const uint32_t otherStart = pos.equal ? pos.offset + pos.record.size : pos.offset;
  PlannedRecord atMid, afterMid, atOther;
  for (TreeRecordWalk w(block, number, BlockType::DataBlock); !w.Done(); w.Advance()) {
    const RecordView& r = w.Record();
    const PlannedRecord here{true, w.Full(), r};
    if (r.offset <= mid) {
      atMid = here;
    } else if (!afterMid.present) {
      afterMid = here;
    }
    if (r.offset == otherStart) atOther = here;
  }

  DataSplitPlan plan;
  // The middle split: the record holding the middle moves when the key is
  // below it, else the one after it (it alone when it is the last).
  const PlannedRecord& s = (CompareWithRecord(req, atMid) < 0 || !afterMid.present) ? atMid : afterMid;
  const bool toOld = CompareWithRecord(req, s) < 0;
  const uint32_t oldPart = s.record.offset - tl::kRecordsOffset;
  // The moved part grows by the prefix its first record takes back; the
  // compression of its followers against that key can only shrink them.
  const uint32_t newPart = used - oldPart + PrefixBytes(s.full.key, s.record.prefix);
  const uint32_t targetUsed = toOld ? oldPart : newPart;
  const bool appendInTarget = toOld ? pos.offset == s.record.offset : pos.offset == end;
  const uint32_t needed = pos.equal ? targetUsed - pos.record.valueSize + req.storedSize
                                    : targetUsed + recordSize + (appendInTarget ? 0 : 2);
  // A middle split that would leave the old block empty is no split.
  if (needed <= tl::kRecordAreaSize && (toOld || oldPart > 0)) {
    plan.kind = DataSplitPlan::Middle;
    plan.cut = s.record.offset;
    plan.lead = s;
    plan.toOld = toOld;
    return plan;
  }

  // The split at the record's own place. The middle split fails only when
  // the record arrives just after a large record holding the middle (its half
  // keeps that record) or when the moved half grew by a long prefix; either
  // way the records after it are at most half a block, and the record, at
  // most half a block too, goes first into the new block ahead of them.
  const uint32_t before = pos.offset - tl::kRecordsOffset;
  const uint32_t after = end - otherStart;
  const uint32_t wholeRecord = tl::kDataHeaderSize + static_cast<uint32_t>(req.length) + req.storedSize;
  // Records larger than this tree writes (half a block at most) would make
  // even this split overflow: the block is not of this tree.
  if (before == 0 || wholeRecord + after > tl::kRecordAreaSize) RaiseTreeDamage(number);
  plan.kind = DataSplitPlan::AtRecord;
  plan.cut = pos.offset;
  plan.from = atOther;
  return plan;
}

// Builds the data split of `plan` into work images, reading the leaf `b`,
// which stays as it is: `left` gets the leaf's new content, `right` the new
// block's, and the record goes into the half the plan gives it. The
// separator (its key written to `separator`) goes to *out, its block still
// to be allocated.
void BuildDataSplit(const SetRequest& req, const HeldTreeBlock& b, const DataSplitPlan& plan, uint8_t* left,
                    uint8_t* right, uint8_t* separator, Separator* out) {
  const uint8_t* block = b.buffer();
  std::memcpy(left, block, kBlockSize);
  InitSplitImage(req, block, BlockType::DataBlock, right);
  int32_t count;
  int32_t length;
  uint32_t at = tl::kRecordsOffset;
  if (plan.kind == DataSplitPlan::AtRecord) {
    std::memcpy(separator, req.key, static_cast<size_t>(req.length));
    count = req.count;
    length = req.length;
    at += WriteDataRecord(right + at, nullptr, req.key, req.count, req.hash, req.stored, req.storedSize);
    if (plan.from.present) {
      at = CopyFollowers(right, at, block, b.number(), BlockType::DataBlock, plan.from.record.offset,
                         plan.from.full, separator, count);
    }
  } else {
    const RecordView& s = plan.lead.record;
    count = s.prefix + s.own;
    length = ConcatenateKeys(plan.lead.full.key, s.prefix, s.ownKey, s.own, separator);
    at += WriteDataRecord(right + at, nullptr, separator, count, s.hash, s.value, s.valueSize);
    const FullKey afterLead = s.prefix == 0 ? tree_detail::FullKeyOfRecord(s) : plan.lead.full;
    at = CopyFollowers(right, at, block, b.number(), BlockType::DataBlock, s.offset + s.size, afterLead,
                       separator, count);
  }
  SetTreeBlockUsed(right, at - tl::kRecordsOffset);
  SetTreeBlockUsed(left, plan.cut - tl::kRecordsOffset);
  out->key = separator;
  out->count = count;
  out->length = length;
  out->block = 0;
  if (plan.kind == DataSplitPlan::Middle) PlaceRecord(req, plan.toOld ? left : right, b.number());
}

// ---------------------------------------------------------------------------
// Index blocks.

// Puts the separator k (with its new right child) into the image of an index
// block with room: before the first record whose key is greater, which keeps
// its key and takes the new child; or in place of the trailing pointer, the
// new child becoming the trailing child. Answers the offset of the new
// child's pointer.
uint32_t PutSeparator(uint8_t* block, uint64_t number, const Separator& k) {
  TreeRecordWalk w(block, number, BlockType::IndexBlock);
  const uint32_t used = TreeBlockUsed(block);
  if (used == 0) RaiseTreeDamage(number);
  for (; !w.Done(); w.Advance()) {
    CheckIndexRecordExtent(w);
    if (w.Compare(k.key, k.count) < 0) break;
  }
  // The 8 bytes at `at` are a child pointer either way: the greater
  // record's child or the trailing child.
  const uint32_t at = w.Position();
  const FullKey full = w.Full();
  const uint32_t size =
      tl::kIndexHeaderSize + static_cast<uint32_t>(CompressAgainst(&full, k.key, k.count).ownLength);
  if (used + size > tl::kRecordAreaSize) RaiseTreeDamage(number);
  const uint64_t displaced = LoadU64(block + at);
  std::memmove(block + at + size, block + at, tl::kRecordsOffset + used - at);
  WriteIndexRecord(block + at, &full, k.key, k.count, displaced);
  StoreU64(block + at + size, k.block);
  SetTreeBlockUsed(block, used + size);
  return at + size;
}

// Builds the split of the full index block `b` around its middle, for the
// separator k about to be inserted, into work images (`b` stays as it is):
// the record S chosen there leaves both halves: its whole key goes up in
// *out (written to `separator`), its child becomes the trailing child of
// `left`, and the record after it starts `right` with its whole key.
void BuildIndexSplit(const SetRequest& req, const HeldTreeBlock& b, const Separator& k, uint8_t* left,
                     uint8_t* right, uint8_t* separator, Separator* out) {
  const uint8_t* block = b.buffer();
  const uint32_t used = TreeBlockUsed(block);
  const uint32_t mid = tl::kRecordsOffset + used / 2;
  PlannedRecord s, t, last;
  bool takeNext = false;
  for (TreeRecordWalk w(block, b.number(), BlockType::IndexBlock); !w.Done(); w.Advance()) {
    CheckIndexRecordExtent(w);
    const RecordView& r = w.Record();
    const PlannedRecord here{true, w.Full(), r};
    if (s.present) {
      if (!t.present) t = here;
    } else if (takeNext) {
      s = here;
    } else if (r.offset + r.size == mid) {
      takeNext = true;
    } else if (r.offset < mid && r.offset + r.size > mid) {
      if (w.Compare(k.key, k.count) < 0) {
        s = here;
      } else {
        takeNext = true;
      }
    }
    last = here;
  }
  if (!s.present) {
    // The record that would have given way is the last one: it goes itself.
    if (!last.present) RaiseTreeDamage(b.number());
    s = last;
  }

  std::memcpy(left, block, kBlockSize);
  InitSplitImage(req, block, BlockType::IndexBlock, right);
  const RecordView& sr = s.record;
  out->count = sr.prefix + sr.own;
  out->length = ConcatenateKeys(s.full.key, sr.prefix, sr.ownKey, sr.own, separator);
  out->key = separator;
  out->block = 0;

  uint32_t at = tl::kRecordsOffset;
  if (t.present) {
    const RecordView& tr = t.record;
    const int32_t leadCount = tr.prefix + tr.own;
    ConcatenateKeys(t.full.key, tr.prefix, tr.ownKey, tr.own, gLeadKey);
    at += WriteIndexRecord(right + at, nullptr, gLeadKey, leadCount, tr.child);
    const FullKey afterLead = tr.prefix == 0 ? tree_detail::FullKeyOfRecord(tr) : t.full;
    at = CopyFollowers(right, at, block, b.number(), BlockType::IndexBlock, tr.offset + tr.size, afterLead,
                       gLeadKey, leadCount);
  } else {
    StoreU64(right + at, TrailingChild(block));
    at += tl::kTrailingChildSize;
  }
  SetTreeBlockUsed(right, at - tl::kRecordsOffset);
  // S's child field becomes the old block's trailing pointer where it lies.
  SetTreeBlockUsed(left, sr.offset - tl::kRecordsOffset + tl::kTrailingChildSize);
}

// ---------------------------------------------------------------------------
// Splits, all or nothing.

// The blocks of one descent, root first, each held fixed until the SET ends.
struct TreePath {
  HeldTreeBlock blocks[kMaxTreeDepth];
  int32_t levels = 0;
};

// Work images of a split: two per level (the path block's new content and
// its new neighbour's) and one for a root that grows. Process-wide, valid
// under the database lock; a split touches only as many as it climbs levels.
constexpr int32_t kSplitImages = 2 * kMaxTreeDepth + 1;
uint8_t gSplitImages[kSplitImages][kBlockSize];

// A child pointer in a work image that is to name a block not yet allocated.
struct PendingChild {
  uint8_t* image = nullptr;
  uint32_t offset = 0;
  uint32_t newBlock = 0;  // its place in SplitWork::types
};

// What the build step of a split leaves for the acquire and commit steps.
struct SplitWork {
  uint8_t* left[kMaxTreeDepth] = {};   // new content of the path's block at each level changed
  uint8_t* right[kMaxTreeDepth] = {};  // new neighbour at each level that splits
  uint32_t newIndex[kMaxTreeDepth] = {};  // that neighbour's place in `types`
  BlockType types[kMaxTreeDepth + 1] = {};  // of the new blocks, in allocation order
  uint32_t newBlocks = 0;
  PendingChild pending[kMaxTreeDepth + 2];
  uint32_t pendingCount = 0;
  int32_t top = 0;             // the highest level changed
  bool rootGrows = false;
  uint8_t* rootImage = nullptr;  // the root's content as an index block over two
  uint32_t rootCopy = 0;         // place of the root's copy in `types`
  int32_t imagesUsed = 0;

  uint8_t* NextImage() { return gSplitImages[imagesUsed++]; }
  uint32_t AddNewBlock(BlockType type) {
    types[newBlocks] = type;
    return newBlocks++;
  }
  void Pend(uint8_t* image, uint32_t offset, uint32_t newBlock) {
    pending[pendingCount++] = PendingChild{image, offset, newBlock};
  }
};

// Allocates n blocks of the given types, in order, and fixes each for
// writing into `out`. An error gives back every block taken (unfixed, its
// map entry free again) and goes on.
void TakeNewBlocks(uint32_t databaseIndex, const BlockType* types, uint32_t n, HeldTreeBlock* out) {
  BlockHandle handles[kMaxTreeDepth + 1];
  for (uint32_t i = 0; i < n; ++i) handles[i].databaseIndex = databaseIndex;
  AllocateBlocks(handles, types, n);  // gives back what it took when one fails
  try {
    for (uint32_t i = 0; i < n; ++i) {
      // Each is written whole before its changed release: its old bytes are
      // not read.
      handles[i].buffer = FixNewBlock(handles[i]);
      out[i].Adopt(handles[i]);
    }
  } catch (const mexception&) {
    for (uint32_t i = 0; i < n; ++i) out[i].Release();
    GiveBackBlocks(handles, n);
    throw;
  }
}

// Splits the data block at the end of the path by `plan`, stores the record,
// and carries the separators up as far as they go, growing the root when it
// splits. Build, acquire, commit (see the head of this file): the first two
// may raise and leave every block of the tree as it was and no block taken;
// the commit cannot fail.
void SplitUpward(const SetRequest& req, TreePath& path, const DataSplitPlan& plan) {
  const int32_t leafLevel = path.levels - 1;
  SplitWork work;

  // Build.
  Separator sep;
  {
    HeldTreeBlock& leaf = path.blocks[leafLevel];
    work.left[leafLevel] = work.NextImage();
    work.right[leafLevel] = work.NextImage();
    BuildDataSplit(req, leaf, plan, work.left[leafLevel], work.right[leafLevel], gSeparators[leafLevel & 1],
                   &sep);
    work.newIndex[leafLevel] = work.AddNewBlock(BlockType::DataBlock);
  }
  int32_t level = leafLevel - 1;
  for (; level >= 0; --level) {
    const HeldTreeBlock& b = path.blocks[level];
    if (sep.count > kMaxSubscripts) throw RaiseZError(ZErrorCode::Database, place::KeyTooManySubscripts);
    uint8_t* left = work.NextImage();
    work.left[level] = left;
    const uint32_t below = work.newIndex[level + 1];
    if (TreeBlockUsed(b.buffer()) + static_cast<uint32_t>(sep.length) + tl::kIndexHeaderSize <=
        tl::kRecordAreaSize) {
      std::memcpy(left, b.buffer(), kBlockSize);
      work.Pend(left, PutSeparator(left, b.number(), sep), below);
      break;
    }
    uint8_t* right = work.NextImage();
    work.right[level] = right;
    Separator up;
    BuildIndexSplit(req, b, sep, left, right, gSeparators[level & 1], &up);
    uint8_t* half = CompareKeys(sep.key, sep.count, up.key, up.count) < 0 ? left : right;
    work.Pend(half, PutSeparator(half, b.number(), sep), below);
    work.newIndex[level] = work.AddNewBlock(BlockType::IndexBlock);
    sep = up;
  }
  work.top = level < 0 ? 0 : level;
  work.rootGrows = level < 0;
  const uint16_t rootType = BlockTypeWord(path.blocks[0].buffer());
  if (work.rootGrows) {
    // The root's content moves into a new block (its copy); the root keeps
    // its header (the global's name) and becomes an index block with one
    // record over the copy and the split's new block.
    if (sep.count > kMaxSubscripts) throw RaiseZError(ZErrorCode::Database, place::KeyTooManySubscripts);
    uint8_t* root = work.NextImage();
    work.rootImage = root;
    std::memcpy(root, work.left[0], tl::kRecordsOffset);
    std::memset(root + tl::kRecordsOffset, 0, tl::kRecordAreaSize);
    SetBlockTypeWord(root, BlockType::IndexBlock);
    const uint32_t size = WriteIndexRecord(root + tl::kRecordsOffset, nullptr, sep.key, sep.count, 0);
    SetTreeBlockUsed(root, size + tl::kTrailingChildSize);
    work.rootCopy = work.AddNewBlock(static_cast<BlockType>(rootType));
    work.Pend(root, tl::kRecordsOffset, work.rootCopy);  // the record's child
    work.Pend(root, tl::kRecordsOffset + size, work.newIndex[0]);  // the trailing child
  }

  // Acquire. A data root that becomes an index block changes its BlockMap
  // entry: the map is fixed first.
  const bool dataRootGrows = work.rootGrows && rootType == static_cast<uint16_t>(BlockType::DataBlock);
  const map_image::MapPlace where = map_image::MapPlaceOf(path.blocks[0].number());
  HeldTreeBlock map;
  if (dataRootGrows) {
    map.Select(req.databaseIndex, where.blockMap);
    map.Fix();
  }
  HeldTreeBlock fresh[kMaxTreeDepth + 1];
  TakeNewBlocks(req.databaseIndex, work.types, work.newBlocks, fresh);

  // Commit: nothing below can fail.
  for (uint32_t i = 0; i < work.pendingCount; ++i) {
    const PendingChild& p = work.pending[i];
    StoreU64(p.image + p.offset, fresh[p.newBlock].number());
  }
  for (int32_t i = leafLevel; i >= work.top; --i) {
    if (work.right[i] != nullptr) {
      HeldTreeBlock& n = fresh[work.newIndex[i]];
      std::memcpy(n.buffer(), work.right[i], kBlockSize);
      n.MarkChanged();
      RaisePerfCounter(kPerfBlockSplit);
    }
    if (i == 0 && work.rootGrows) continue;
    std::memcpy(path.blocks[i].buffer(), work.left[i], kBlockSize);
    path.blocks[i].MarkChanged();
  }
  if (work.rootGrows) {
    HeldTreeBlock& copy = fresh[work.rootCopy];
    std::memcpy(copy.buffer(), work.left[0], kBlockSize);
    copy.MarkChanged();
    std::memcpy(path.blocks[0].buffer(), work.rootImage, kBlockSize);
    path.blocks[0].MarkChanged();
    // The root's map entry follows its new type. A map that is not a
    // BlockMap any more is left alone (allocation already treats it as full).
    if (dataRootGrows && BlockTypeWord(map.buffer()) == static_cast<uint16_t>(BlockType::BlockMap)) {
      SetBlockMapEntryType(map.buffer(), where.entry, BlockType::IndexBlock);
      map_image::SetEntryModified(map.buffer(), kBlockMapIndex);
      map.MarkChanged();
    }
  }
}

// The blocks that giving a long-string chain back touches (the chain's
// blocks, their BlockMaps and GroupMaps), held fixed from before the record
// that points at the chain changes until the chain is given back: the free
// then finds every one of them cached and cannot fail, so a replace never
// leaves the chain allocated with nothing pointing at it.
class ChainFreeHold {
 public:
  // Fixes them for the chain from `first`, already checked (at most five
  // long-string blocks).
  void Hold(uint32_t databaseIndex, uint64_t first) {
    for (uint64_t b = first; b != 0 && chain_ < tl::kMaxLongStringBlocks; ++chain_) {
      const map_image::MapPlace where = map_image::MapPlaceOf(b);
      Add(databaseIndex, b);
      Add(databaseIndex, where.blockMap);
      Add(databaseIndex, where.groupMap);
      b = LoadU64(held_[count_ - 3].buffer() + tl::kLongNextOffset);
    }
  }

 private:
  void Add(uint32_t databaseIndex, uint64_t block) {
    held_[count_].Select(databaseIndex, block);
    held_[count_].Fix();
    ++count_;
  }

  HeldTreeBlock held_[3 * tl::kMaxLongStringBlocks];
  uint32_t count_ = 0;
  uint32_t chain_ = 0;
};

// ---------------------------------------------------------------------------
// Data blocks: the store.

// Stores the record in the data block at the end of the path, splitting it
// (and the levels above it as needed) when it has no room.
void InsertIntoData(SetRequest& req, TreePath& path) {
  HeldTreeBlock& b = path.blocks[path.levels - 1];
  uint8_t* block = b.buffer();
  // The leaf's record directory is kept in step with the change below, so
  // a run of SETs into one block bisects it instead of walking it.
  RecordDirectory* dir = WriterRecordDirectory(block, b.number(), BlockType::DataBlock);
  uint32_t index = 0;
  const DataPosition pos = dir != nullptr ? LocateWithDirectory(block, *dir, req.key, req.count, &index)
                                          : LocateInData(block, b.number(), req.key, req.count);
  const uint32_t used = TreeBlockUsed(block);
  uint64_t oldChain = 0;
  if (pos.equal) {
    if (req.wantOld) req.old = LoadStoredValue(req.databaseIndex, pos.record.value);
    if (IsLongStringForm(pos.record.value)) {
      oldChain = LongStringFirstBlock(pos.record.value);
      if (req.longValue) {
        // Long by long: the chain is written again in place and the record
        // keeps its size.
        uint64_t first = oldChain;
        StoreLongString(req.databaseIndex, req.value, &first);
        if (first != oldChain) {
          StoreU64(block + (pos.record.value - block) + 2, first);
          b.MarkChanged();
          if (dir != nullptr) KeepRecordDirectory(block);  // no record moved
        }
        return;
      }
      // The chain is dropped once the record no longer points at it; a
      // damaged one is found before the record changes.
      tree_detail::CheckLongStringChain(req.databaseIndex, oldChain);
    }
  }
  ChainFreeHold oldChainHold;
  const uint32_t recordSize = pos.equal ? 0 : InsertedRecordSize(pos, req);
  if (RoomNeeded(used, pos, req, recordSize) <= tl::kRecordAreaSize) {
    if (oldChain != 0) oldChainHold.Hold(req.databaseIndex, oldChain);
    PrepareValue(req);
    WriteAt(block, pos, req);
    b.MarkChanged();
    if (dir != nullptr) {
      bool kept = true;
      if (pos.equal) {
        DirectoryRecordResized(block, *dir, index,
                               static_cast<int32_t>(req.storedSize) - static_cast<int32_t>(pos.record.valueSize));
      } else {
        kept = DirectoryRecordInserted(block, *dir, index, recordSize);
      }
      if (kept) KeepRecordDirectory(block);
    }
  } else {
    const DataSplitPlan plan = PlanDataSplit(block, b.number(), pos, req, recordSize);
    // Room for this split, one split at every level above it and the copy
    // of a root that splits (and the new chain of a long value).
    uint32_t wanted = static_cast<uint32_t>(path.levels) + 1;
    if (req.longValue) wanted += (StringLength(req.value) + tl::kLongPayloadMax - 1) / tl::kLongPayloadMax;
    if (HasFreeBlocks(static_cast<int32_t>(req.databaseIndex), wanted) == 0)
      throw RaiseZError(ZErrorCode::DbLimit, place::SplitNoFreeBlocks);
    if (oldChain != 0) oldChainHold.Hold(req.databaseIndex, oldChain);
    PrepareValue(req);
    try {
      SplitUpward(req, path, plan);
    } catch (const mexception&) {
      DropNewChain(req);
      throw;
    }
  }
  // The old chain goes once no record points at it.
  if (oldChain != 0) FreeLongString(req.databaseIndex, oldChain);
}

// ---------------------------------------------------------------------------
// The descent.

// Descends from the root to the data block for the key, holding every block
// on the way in `path`, and stores the record there.
void InsertRecord(SetRequest& req, uint64_t root, TreePath& path) {
  for (uint64_t number = root;;) {
    // A descent deeper than any tree can be follows a cycle of child pointers.
    if (path.levels == kMaxTreeDepth) RaiseTreeDamage(number);
    HeldTreeBlock& b = path.blocks[path.levels];
    b.Select(req.databaseIndex, number);
    b.Fix();
    ++path.levels;
    const uint8_t* block = b.buffer();
    const uint16_t type = BlockTypeWord(block);
    if (type == static_cast<uint16_t>(BlockType::DataBlock)) {
      InsertIntoData(req, path);
      return;
    }
    if (type != static_cast<uint16_t>(BlockType::IndexBlock))
      throw RaiseBlockDamage(number, place::InsertRecordBadBlock);

    TreeRecordWalk w(block, number, BlockType::IndexBlock);
    const uint32_t used = TreeBlockUsed(block);
    if (used == 0) RaiseTreeDamage(number);  // an index block always has a child
    // The block is not changed yet, so its record directory (when current)
    // may route the key; the walk takes over where there is none, and where
    // building one meets damage: the walk then reports it at the insertion's
    // own place, whatever searches came before.
    uint64_t child;
    const RecordDirectory* d = CurrentRecordDirectory(block, BlockType::IndexBlock);
    if (d == nullptr) {
      // Rare (once per content of the block): the error state is kept aside
      // so that damage met here is reported by the walk alone.
      const ErrorSnapshot before = SaveErrorSnapshot();
      try {
        d = BlockRecordDirectory(block, number, BlockType::IndexBlock);
      } catch (const mexception&) {
        d = nullptr;
      }
      RestoreErrorSnapshot(before);
    }
    if (d != nullptr) {
      const uint32_t i = DirectoryUpperBound(block, *d, req.key, req.count);
      child = i < d->count ? DirectoryRecord(block, *d, i).child : TrailingChild(block);
    } else {
      child = tree_detail::ChooseChild(w, req.key, req.count, used > tree_detail::kIndexSkipSearchAbove, 7,
                                       [](const TreeRecordWalk& at) { CheckIndexRecordExtent(at); })
                  .child;
    }
    if (child == 0) RaiseTreeDamage(number);
    number = child;
  }
}

}  // namespace

ORXValue* SetNode(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                  const ORXValue* globalName, const ORXValue* value, uint16_t hash, bool wantOld) {
  const int32_t length = KeyLength(key, count);
  if (length > tree_detail::kMaxTreeKeyLength) throw RaiseZError(ZErrorCode::Subscript, place::SubscriptKeyTooLong);
  SetRequest req;
  req.databaseIndex = databaseIndex;
  req.key = key;
  req.count = count;
  req.length = length;
  req.hash = hash;
  req.value = value;
  req.globalName = globalName;
  req.wantOld = wantOld;
  req.longValue = IsString(value) && StringLength(value) > tl::kMaxInlineString;
  req.stored = ValueBytes(value);
  req.storedSize = StoredValueSize(value);
  TreePath path;
  InsertRecord(req, root, path);
  return wantOld ? const_cast<ORXValue*>(req.old) : nullptr;
}

}  // namespace orx
