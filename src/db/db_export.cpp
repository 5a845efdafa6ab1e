// db_export.cpp - the writer of block export files and the header reader
// both sides share (contract in db_export.h).
#include "db/db_export.h"

#include <cstring>
#include <vector>

#include "core/rt_crc.h"
#include "core/rt_dev_con.h"
#include "core/rt_log.h"
#include "core/rt_national.h"
#include "db/db_buf_mgr.h"
#include "db/db_gbl_access.h"
#include "db/db_gbl_record.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_struct.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx::block_export {

namespace {

// Creates block export files, reads their headers back and appends the data blocks of one global
// to them as stored. CreateExportFile writes the signature, description and collation tag and
// closes the file; ExportGlobal opens it again, checks the header, takes the database lock and has
// TreeExport walk the tree from its root. The walk passes each data block and its long strings to
// EntryWriter, which gathers bytes and writes them from the old end of the file onwards. The file
// must therefore be created before a global is exported to it. File trouble is answered with a
// status number, while tree damage and Ctrl-Break are raised.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The collation tag for a fingerprint.
std::string CollationTag(uint32_t fingerprint) {
  // The length is given explicitly because the prefix starts with a NUL, where a plain C string
  // would already end.
  std::string tag(kCollationTagPrefix, sizeof kCollationTagPrefix);
  // Works from the top four bits down and keeps leading zeros, so 0xA1F3 becomes 0000A1F3.
  // ParseCollationTag depends on this fixed width of eight digits.
  for (int shift = 28; shift >= 0; shift -= 4) tag.push_back(kHexDigits[(fingerprint >> shift) & 0xFu]);
  return tag;
}

// The fingerprint of a description's tag, when it ends in one.
bool ParseCollationTag(const std::string& description, uint32_t* fingerprint) {
  if (description.size() < kCollationTagSize) return false;
  const char* tag = description.data() + description.size() - kCollationTagSize;
  if (std::memcmp(tag, kCollationTagPrefix, sizeof kCollationTagPrefix) != 0) return false;
  uint32_t value = 0;
  for (size_t i = sizeof kCollationTagPrefix; i < kCollationTagSize; ++i) {
    const char* digit = std::strchr(kHexDigits, tag[i]);
    // strchr also finds the terminator of kHexDigits, so a NUL byte would pass as digit 16 without
    // its own test. Lower-case digits are refused.
    if (tag[i] == '\0' || digit == nullptr) return false;
    value = (value << 4) | static_cast<uint32_t>(digit - kHexDigits);
  }
  *fingerprint = value;
  return true;
}

bool UsablePath(const std::string& path) {
  // A std::string may hold a NUL, but a system call taking a C string would stop there and open a
  // different, shorter path.
  return !path.empty() && path.size() <= kMaxPathLength && path.find('\0') == std::string::npos;
}

// Appends the entries of one global at the end of the file, in pieces of at
// most 1 MB.
class EntryWriter {
 public:
  EntryWriter(platform::File& file, int64_t offset) : file_(file), offset_(offset) {}

  bool Put(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    pending_.insert(pending_.end(), p, p + n);
    // A true answer may only mean that the bytes were gathered. Whoever uses the writer must call
    // Flush at the end, as ExportGlobal does, or the last piece is lost.
    return pending_.size() < platform::kMaxTransferChunk || Flush();
  }
  bool PutU16(uint16_t v) {
    uint8_t b[2];
    StoreU16(b, v);
    return Put(b, 2);
  }
  bool Flush() {
    if (pending_.empty()) return true;
    // A short write counts as failure; offset_ and pending_ then stay as they were.
    if (file_.WriteAt(offset_, pending_.data(), pending_.size()) != static_cast<int64_t>(pending_.size())) {
      return false;
    }
    offset_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    return true;
  }

 private:
  platform::File& file_;
  int64_t offset_;
  std::vector<uint8_t> pending_;
};

// The depth-first walk of one tree under the database lock. Each block is
// copied out of the cache and let go at once: the lock keeps the tree still,
// and no buffer stays fixed across a write to the file.
class TreeExport {
 public:
  TreeExport(uint32_t databaseIndex, EntryWriter& out) : databaseIndex_(databaseIndex), out_(out) {}

  // 0 or kExportFileFailed.
  int32_t Walk(uint64_t blockNumber, int32_t depth) {
    CheckBreak();
    // Bounds the recursion, so a damaged tree whose child pointers form a loop ends in an error
    // instead of running on.
    if (depth >= kMaxTreeDepth) RaiseTreeDamage(blockNumber);
    std::vector<uint8_t> block(kBlockSize);
    {
      BlockHandle h;
      h.databaseIndex = databaseIndex_;
      h.blockNumber = blockNumber;
      const uint8_t* cached = FixBlock(h);
      h.buffer = const_cast<uint8_t*>(cached);
      std::memcpy(block.data(), cached, kBlockSize);
      UnfixBlocks(&h, 1);
    }
    const uint16_t type = LoadU16(block.data() + 4);
    if (type == static_cast<uint16_t>(BlockType::DataBlock)) return WriteDataBlock(block.data(), blockNumber);
    if (type != static_cast<uint16_t>(BlockType::IndexBlock)) {
      throw RaiseBlockDamage(blockNumber, place::ExportBadBlockType);
    }
    // An index block with used 0 holds no trailing child either, so this must return before
    // TrailingChild is read below.
    if (TreeBlockUsed(block.data()) == 0) return kExportOk;
    std::vector<uint64_t> children;
    // Children are gathered in record order with the trailing one last, so the data blocks reach
    // the file in key order.
    for (TreeRecordWalk w(block.data(), blockNumber, BlockType::IndexBlock); !w.Done(); w.Advance()) {
      if (w.Record().child != 0) children.push_back(w.Record().child);
    }
    const uint64_t trailing = TrailingChild(block.data());
    if (trailing != 0) children.push_back(trailing);
    block.clear();
    // clear alone would keep the memory. Giving it back before the recursion leaves only the child
    // lists held on the levels above.
    block.shrink_to_fit();
    for (uint64_t child : children) {
      const int32_t status = Walk(child, depth + 1);
      if (status != kExportOk) return status;
    }
    return kExportOk;
  }

 private:
  int32_t WriteDataBlock(const uint8_t* block, uint64_t blockNumber) {
    const uint16_t used = TreeBlockUsed(block);
    if (used == 0) return kExportOk;
    // The walk checks the used count and every record before anything of
    // the block is written.
    std::vector<const uint8_t*> longValues;
    // The pointers kept here lead into the copy owned by Walk, which outlives this call.
    for (TreeRecordWalk w(block, blockNumber, BlockType::DataBlock); !w.Done(); w.Advance()) {
      if (IsLongStringForm(w.Record().value)) longValues.push_back(w.Record().value);
    }
    // The used count, name length and name area lie directly before the records in the block, so
    // one piece covers head and records: a block with 100 used bytes writes 134.
    if (!out_.Put(block + tree_layout::kUsedOffset, kEntryHeadSize + used)) return kExportFileFailed;
    for (const uint8_t* stored : longValues) {
      StringStackGuard stack;
      const ORXValue* value = LoadStoredValue(databaseIndex_, stored);
      const uint16_t length = StringLength(value);
      // The marker 0xFFFF cannot be mistaken for the used count of a block, which is at most
      // 8,152, so a reader can tell the two kinds of entry by their first two bytes.
      if (!out_.PutU16(kLongValueMarker) || !out_.PutU16(length) || !out_.Put(StringData(value), length)) {
        return kExportFileFailed;
      }
    }
    return kExportOk;
  }

  uint32_t databaseIndex_;
  EntryWriter& out_;
};

}  // namespace

std::string_view StatusText(int32_t status) {
  switch (status) {
    case kExportFileFailed:
      return "1,Failed to read or write file specified";
    case kExportBadHeader:
      return "2,Invalid Orvex block export file";
    case kExportOtherCollation:
      return "3,Block export file made under another collation";
    case kExportDescriptionTooLong:
      return "4,Description too long for a block export file";
    default:
      return "";
  }
}

uint32_t CollationFingerprint() {
  // The operand of sizeof is not evaluated: it gives the size of the weight member without
  // building a table.
  return Crc32(NationalTablesInUse().weight, static_cast<int32_t>(sizeof NationalTables{}.weight));
}

uint32_t BuiltinCollationFingerprint() {
  // Must cover the same number of bytes as CollationFingerprint, or the two results could not be
  // compared.
  return Crc32(BuiltinNationalTables().weight, static_cast<int32_t>(sizeof NationalTables{}.weight));
}

bool OpenExportFile(const std::string& path, platform::File& file) {
  if (!UsablePath(path)) return false;
  platform::OpenOptions options;
  options.read = true;
  options.write = true;
  options.disposition = platform::Disposition::kOpenExisting;
  return file.OpenWith(path, options);
}

int32_t ReadExportHeader(platform::File& file, ExportHeader* header) {
  const int64_t size = file.Size();
  if (size < 0) return kExportFileFailed;
  header->fileSize = size;
  if (size < static_cast<int64_t>(kHeaderFixedSize)) return kExportBadHeader;
  uint8_t head[kHeaderFixedSize];
  if (file.ReadAt(0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return kExportFileFailed;
  if (std::memcmp(head, kSignature, sizeof kSignature) != 0) return kExportBadHeader;
  const uint16_t length = LoadU16(head + sizeof kSignature);
  if (length > kMaxDescription) return kExportBadHeader;
  header->description.assign(length, '\0');
  if (file.ReadAt(kHeaderFixedSize, header->description.data(), length) != length) return kExportFileFailed;
  header->hasCollation = ParseCollationTag(header->description, &header->collation);
  // A 20-byte text with its 17-byte tag is stored with length 37, so the entries start at 6 + 37 =
  // 43.
  header->entriesOffset = static_cast<int64_t>(kHeaderFixedSize) + length;
  return kExportOk;
}

int32_t CreateExportFile(const std::string& path, const uint8_t* description, size_t length) {
  // At most 32,750 bytes pass, so with the 17 bytes of the tag the stored length stays within
  // 32,767.
  if (length > kMaxUserDescription) return kExportDescriptionTooLong;
  if (!UsablePath(path)) return kExportFileFailed;
  const std::string tag = CollationTag(CollationFingerprint());
  std::vector<uint8_t> head(sizeof kSignature + 2);
  std::memcpy(head.data(), kSignature, sizeof kSignature);
  StoreU16(head.data() + sizeof kSignature, static_cast<uint16_t>(length + tag.size()));
  head.insert(head.end(), description, description + length);
  head.insert(head.end(), tag.begin(), tag.end());
  platform::File file;
  platform::OpenOptions options;
  options.read = true;
  options.write = true;
  options.disposition = platform::Disposition::kCreateAlways;
  const mode_t permissions = DataFilePermissions();
  // The mode given at open applies only to a newly made file. One that existed and was emptied
  // keeps its old mode, hence the separate narrowing.
  if (!file.OpenWith(path, options, permissions) || !file.NarrowPermissions(permissions)) return kExportFileFailed;
  if (file.WriteAt(0, head.data(), head.size()) != static_cast<int64_t>(head.size())) return kExportFileFailed;
  // Some write errors are reported only when the file is closed, so the result of Close decides
  // the status.
  return file.Close() ? kExportOk : kExportFileFailed;
}

int32_t ExportGlobal(const std::string& path, uint32_t databaseIndex, const ORXValue* name) {
  platform::File file;
  if (!OpenExportFile(path, file)) return kExportFileFailed;
  ExportHeader header;
  // Checked before anything is appended, so a file of another kind is left unchanged.
  if (const int32_t status = ReadExportHeader(file, &header); status != kExportOk) return status;
  const uint16_t nameLength = IsString(name) ? StringLength(name) : 0;
  if (nameLength == 0 || nameLength > tree_layout::kMaxNameLength) return kExportOk;

  global_access::DatabaseLock lock;
  lock.Take();
  BlockHandle root;
  root.databaseIndex = databaseIndex;
  // Nothing was found to export, which is no error; the lock is released by its destructor on this
  // way out.
  if (FindGlobalRoot(name, root, 0) != 1) return kExportOk;
  EntryWriter out(file, header.fileSize);
  TreeExport walk(databaseIndex, out);
  int32_t status = walk.Walk(root.blockNumber, 0);
  if (status == kExportOk && !out.Flush()) status = kExportFileFailed;
  lock.Give();
  // An earlier failure keeps its own status; a failing close is reported only when all went well
  // before.
  if (!file.Close() && status == kExportOk) status = kExportFileFailed;
  return status;
}

}  // namespace orx::block_export
