// db_import.cpp - reading and importing block export files (contract in
// db_import.h).
#include "db/db_import.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/rt_dev_con.h"
#include "core/rt_gbl_key.h"
#include "core/rt_job.h"
#include "core/rt_linear.h"
#include "core/rt_names.h"
#include "db/db_config_local.h"
#include "db/db_gbl_access.h"
#include "db/db_gbl_record.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx::block_export {

namespace {

namespace ga = global_access;

// The longest key the B-tree's set operation takes.
constexpr uint32_t kMaxImportKey = 2000;

// Sequential reads of the entries, bounded by the file's size.
class EntryReader {
 public:
  EntryReader(platform::File& file, int64_t offset, int64_t size) : file_(file), offset_(offset), size_(size) {}

  bool AtEnd() const { return offset_ >= size_; }
  // Exactly n bytes, or false (a read error or the end of the file).
  bool Get(void* out, size_t n) {
    if (static_cast<int64_t>(n) > size_ - offset_) return false;
    if (file_.ReadAt(offset_, out, n) != static_cast<int64_t>(n)) return false;
    offset_ += static_cast<int64_t>(n);
    return true;
  }
  bool GetU16(uint16_t* v) {
    uint8_t b[2];
    if (!Get(b, 2)) return false;
    *v = LoadU16(b);
    return true;
  }

 private:
  platform::File& file_;
  int64_t offset_;
  int64_t size_;
};

// One record of an entry, checked: its whole key and its value.
struct ImportRecord {
  std::vector<uint8_t> key;
  int32_t count = 0;
  uint16_t hash = 0;
  uint32_t valueOffset = 0;  // the stored image in the block image
  int32_t longValue = -1;    // index into ParsedEntry::longValues, or -1
};

// One ExportedBlock with its long values.
struct ParsedEntry {
  std::vector<uint8_t> image = std::vector<uint8_t>(kBlockSize);
  uint16_t used = 0;
  std::string name;
  std::vector<ImportRecord> records;
  std::vector<std::string> longValues;
};

// True when the EncodedSubscript at s (its length byte inside the record)
// is one the encoder makes: it decodes and encodes again to the same bytes.
bool CanonicalSubscript(const uint8_t* s) {
  const uint8_t length = s[0];
  if (length == 0) return true;
  if (length >= kMaxEncodedSubscript) return false;
  if (s[1] == 0xFF && length - 1 > kMaxSubscriptString) return false;
  StringStackGuard stack;
  uint8_t again[kMaxEncodedSubscript];
  try {
    const ORXValue* value = DecodeSubscript(s);
    if (IsNumber(value) && Head(value) == 0xFFFD) {
      double d;
      std::memcpy(&d, ValueBytes(value) + 2, sizeof d);
      if (!std::isfinite(d)) return false;
    }
    const int32_t n = EncodeSubscript(value, again);
    return n == length + 1 && std::memcmp(again, s, static_cast<size_t>(n)) == 0;
  } catch (const mexception&) {
    return false;
  }
}

// Size of the stored value image at v (avail bytes to the record's end), 0
// when it is no image the B-tree stores.
uint32_t StoredImageSize(const uint8_t* v, uint32_t avail) {
  if (avail < 2) return 0;
  const uint16_t head = LoadU16(v);
  uint32_t size;
  if (head < 0x8000) {
    if (head > tree_layout::kMaxInlineString) return 0;
    size = 2u + head;
  } else if (head == 0xFFFF) {
    size = kInt32ImageSize;
  } else if (head == 0xFFFE || head == 0xFFFD || head == tree_layout::kLongStringHead) {
    size = 10;
  } else {
    return 0;
  }
  if (size > avail) return 0;
  if (head == 0xFFFD) {
    double d;
    std::memcpy(&d, v + 2, sizeof d);
    if (!std::isfinite(d)) return 0;
  }
  return size;
}

// Checks the records of the entry's image and fills entry.records.
bool ParseRecords(ParsedEntry& entry) {
  using namespace tree_layout;
  const uint8_t* block = entry.image.data();
  const uint32_t end = kRecordsOffset + entry.used;
  const uint8_t* full = nullptr;
  int32_t fullCount = 0;
  std::vector<uint8_t> previous;
  int32_t previousCount = -1;
  uint8_t key[kKeyBufferSize];
  int32_t longCount = 0;
  for (uint32_t at = kRecordsOffset; at < end;) {
    if (end - at < kDataHeaderSize) return false;
    const uint8_t* r = block + at;
    const uint32_t size = kDataHeaderSize + LoadU16(r + kDataLengthOffset);
    if (size > end - at) return false;
    const uint8_t p = r[kDataPrefixOffset];
    const uint8_t o = r[kDataOwnCountOffset];
    if (p > 0 && (full == nullptr || p > fullCount)) return false;
    if (p + o > kMaxSubscripts) return false;
    // The own subscripts lie inside the record and are canonic.
    const uint8_t* own = r + kDataHeaderSize;
    const uint8_t* recordEnd = r + size;
    const uint8_t* s = own;
    for (uint8_t i = 0; i < o; ++i) {
      if (s >= recordEnd || s[0] + 1u > static_cast<uint32_t>(recordEnd - s)) return false;
      if (!CanonicalSubscript(s)) return false;
      s += s[0] + 1;
    }
    const uint32_t ownLength = static_cast<uint32_t>(s - own);
    const uint32_t valueSize = StoredImageSize(s, static_cast<uint32_t>(recordEnd - s));
    if (valueSize == 0 || valueSize != static_cast<uint32_t>(recordEnd - s)) return false;
    // The whole key: p subscripts of the full key, then the own ones.
    const uint32_t prefixLength = p > 0 ? static_cast<uint32_t>(KeyLength(full, p)) : 0;
    if (prefixLength + ownLength > kMaxImportKey) return false;
    const int32_t keyLength = ConcatenateKeys(full, p, own, o, key);
    const int32_t count = p + o;
    if (KeyHash(key, static_cast<uint32_t>(keyLength)) != LoadU16(r + kDataHashOffset)) return false;
    if (previousCount >= 0 && CompareKeys(previous.data(), previousCount, key, count) >= 0) return false;
    previous.assign(key, key + keyLength);
    previousCount = count;

    ImportRecord record;
    record.key.assign(key, key + keyLength);
    record.count = count;
    record.hash = LoadU16(r + kDataHashOffset);
    record.valueOffset = static_cast<uint32_t>(s - block);
    if (IsLongStringForm(s)) record.longValue = longCount++;
    entry.records.push_back(std::move(record));
    if (p == 0) {
      full = own;
      fullCount = o;
    }
    at += size;
  }
  entry.longValues.resize(static_cast<size_t>(longCount));
  return true;
}

// Reads the next entry (block and long values) and checks it whole: true
// with the entry filled, false for a damaged or short file.
bool ReadEntry(EntryReader& in, ParsedEntry& entry) {
  entry.records.clear();
  entry.longValues.clear();
  uint8_t* image = entry.image.data();
  if (!in.GetU16(&entry.used)) return false;
  if (entry.used > kMaxUsed) return false;  // a long value where a block belongs, or damage
  StoreU16(image + tree_layout::kUsedOffset, entry.used);
  if (!in.Get(image + tree_layout::kNameLengthOffset, kEntryHeadSize - 2u + entry.used)) return false;
  const uint8_t nameLength = image[tree_layout::kNameLengthOffset];
  if (nameLength == 0 || nameLength > tree_layout::kMaxNameLength) return false;
  const uint8_t* name = image + tree_layout::kNameOffset;
  if (ScanName(name, nameLength) != nameLength) return false;
  entry.name.assign(reinterpret_cast<const char*>(name), nameLength);
  if (!ParseRecords(entry)) return false;
  for (std::string& value : entry.longValues) {
    uint16_t marker;
    uint16_t length;
    if (!in.GetU16(&marker) || marker != kLongValueMarker) return false;
    if (!in.GetU16(&length) || length > kMaxLongValue) return false;
    value.assign(length, '\0');
    if (!in.Get(value.data(), length)) return false;
  }
  return true;
}

// Opens the file and reads its header.
int32_t OpenWithHeader(const std::string& path, platform::File& file, ExportHeader* header) {
  if (!OpenExportFile(path, file)) return kExportFileFailed;
  return ReadExportHeader(file, header);
}

// The checks of the target before anything is written.
void CheckTarget(uint32_t databaseIndex) {
  const DatabaseDescriptor& db = GetDatabaseTable()->databases[databaseIndex];
  if (db.mounted == 0) throw RaiseZError(ZErrorCode::Database, place::ImportNotMounted);
  RefuseChangesWhileNotWritten(place::ImportDatafileNotWritten);
  if (db.readOnly.load(std::memory_order_acquire) != 0) {
    throw RaiseZError(ZErrorCode::DbReadOnly, place::ImportReadOnly);
  }
}

// The record's node as a global ReferenceValue of the system namespace.
ORXValue* RecordReference(const ImportRecord& record, const ORXValue* name) {
  ORXValue* reference = KeyToReference(record.key.data(), record.count);
  ga::SetNamespaceOf(reference, ga::SystemNamespace());
  std::memcpy(ValueBytes(reference) + reference::kName, &name, sizeof name);
  return reference;
}

// Sets every record of a checked entry.
void ImportEntry(const ParsedEntry& entry, uint32_t databaseIndex, uint64_t* imported) {
  StringStackGuard stack;
  const ORXValue* name = MakeStringValue(entry.name.data(), static_cast<uint32_t>(entry.name.size()));
  const bool routineObjects = entry.name == "rOBJ";
  const JobRecord* job = CurrentJobRecord();
  const DatabaseDescriptor& db = GetDatabaseTable()->databases[databaseIndex];
  for (const ImportRecord& record : entry.records) {
    StringStackGuard recordStack;
    const ORXValue* value =
        record.longValue >= 0
            ? MakeStringValue(entry.longValues[record.longValue].data(),
                              static_cast<uint32_t>(entry.longValues[record.longValue].size()))
            : PushValueCopy(AsValue(entry.image.data() + record.valueOffset));
    // A replaced compiled routine must never run again.
    if (routineObjects && record.count == 1) {
      ga::ForgetCompiledRoutine(RecordReference(record, name), ga::SystemNamespace(), databaseIndex);
    }
    const bool journal = job != nullptr && job->journalSwitch != 0 && db.journaled != 0 && job->tlevel > 0;
    const uint8_t* key = record.key.empty() ? reinterpret_cast<const uint8_t*>("") : record.key.data();
    ga::DatabaseLock lock;
    lock.Take();
    BlockHandle root;
    root.databaseIndex = databaseIndex;
    if (FindGlobalRoot(name, root, 1) != 1) throw RaiseZError(ZErrorCode::Database, place::ImportRootFailed);
    const ORXValue* old = SetNode(databaseIndex, root.blockNumber, key, record.count, name, value, record.hash, journal);
    if (journal) {
      const ORXValue* reference = RecordReference(record, name);
      const int32_t keyLength = static_cast<int32_t>(record.key.size());
      if (old != nullptr) {
        JournalSetReplace(reference, old, value, key, keyLength);
      } else {
        JournalSetNew(reference, value, key, keyLength);
      }
    }
    lock.Give();
    if (imported != nullptr) ++*imported;
  }
}

}  // namespace

int32_t ReadExportDescription(const std::string& path, std::string* description) {
  platform::File file;
  ExportHeader header;
  if (const int32_t status = OpenWithHeader(path, file, &header); status != kExportOk) return status;
  description->assign(header.UserDescription());
  return kExportOk;
}

int32_t ListExportGlobals(const std::string& path, std::vector<std::string>* names) {
  platform::File file;
  ExportHeader header;
  if (const int32_t status = OpenWithHeader(path, file, &header); status != kExportOk) return status;
  EntryReader in(file, header.entriesOffset, header.fileSize);
  std::string previous;
  // Room for a block's rest and for a long value, whichever is met.
  std::vector<uint8_t> rest(kMaxLongValue);
  static_assert(kMaxLongValue >= kEntryHeadSize - 2u + kMaxUsed);
  while (!in.AtEnd()) {
    CheckBreak();
    uint16_t head;
    if (!in.GetU16(&head)) return kExportFileFailed;
    if (head >= 0x8000) {
      uint16_t length;
      if (!in.GetU16(&length) || length > kMaxLongValue || !in.Get(rest.data(), length)) return kExportFileFailed;
      continue;
    }
    if (head > kMaxUsed || !in.Get(rest.data(), kEntryHeadSize - 2u + head)) return kExportFileFailed;
    const uint8_t nameLength = rest[0];
    if (nameLength == 0 || nameLength > tree_layout::kMaxNameLength) return kExportFileFailed;
    const std::string name(reinterpret_cast<const char*>(rest.data() + 1), nameLength);
    if (name != previous) {
      names->push_back(name);
      previous = name;
    }
  }
  return kExportOk;
}

int32_t ImportExportFile(const std::string& path, uint32_t databaseIndex, uint64_t* imported) {
  platform::File file;
  ExportHeader header;
  if (const int32_t status = OpenWithHeader(path, file, &header); status != kExportOk) return status;
  // A file without a tag was written under the built-in collation.
  const uint32_t madeUnder = header.hasCollation ? header.collation : BuiltinCollationFingerprint();
  if (madeUnder != CollationFingerprint()) return kExportOtherCollation;

  // First pass: the whole file is checked; nothing is written.
  ParsedEntry entry;
  bool anyRecord = false;
  {
    EntryReader in(file, header.entriesOffset, header.fileSize);
    while (!in.AtEnd()) {
      CheckBreak();
      if (!ReadEntry(in, entry)) return kExportFileFailed;
      anyRecord = anyRecord || !entry.records.empty();
    }
  }
  if (!anyRecord) return kExportOk;
  CheckTarget(databaseIndex);

  // Second pass: every record is set.
  EntryReader in(file, header.entriesOffset, header.fileSize);
  while (!in.AtEnd()) {
    CheckBreak();
    if (!ReadEntry(in, entry)) return kExportFileFailed;
    ImportEntry(entry, databaseIndex, imported);
  }
  return kExportOk;
}

}  // namespace orx::block_export
