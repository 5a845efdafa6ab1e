// db_backup_reader.cpp - the backup file's description readers (contract in
// db_backup_reader.h).
#include "db/db_backup_reader.h"

#include <cstdint>
#include <vector>

#include "db/db_backup_format.h"
#include "platform/files.h"

namespace orx {

namespace bl = backup_layout;

namespace {

constexpr size_t kMaxPathLength = 259;
// The list of names stops growing once it holds this many characters, so the
// reply stays within a string's 32,767 bytes.
constexpr size_t kNamesLimit = 32734;

const char kOpenFailed[] = "1,Failed to open file.";
const char kReadFailed[] = "2,Failed to read file.";
const char kBadSignature[] = "3,Invalid backup file signature.";

// The header and the entries it announces. Answers "" when
// they were read, else the failure reply. The count is checked against the
// file's size before anything is allocated for it.
std::string ReadHead(const std::string& path, uint8_t* header, std::vector<uint8_t>* entryBytes) {
  if (path.size() > kMaxPathLength || path.find('\0') != std::string::npos) return kOpenFailed;
  platform::File file;
  if (!file.Open(path, platform::OpenMode::kRead)) return kOpenFailed;
  if (file.ReadAt(0, header, bl::kHeaderSize) != static_cast<int64_t>(bl::kHeaderSize)) return kReadFailed;
  if (!BackupSignatureMatches(header)) return kBadSignature;
  const uint64_t count = DecodeBackupHeader(header).count;
  const int64_t size = file.Size();
  if (size < 0 || count > (static_cast<uint64_t>(size) - bl::kHeaderSize) / bl::kEntrySize) return kReadFailed;
  entryBytes->resize(count * bl::kEntrySize);
  if (count != 0 && file.ReadAt(bl::kHeaderSize, entryBytes->data(), entryBytes->size()) !=
                        static_cast<int64_t>(entryBytes->size()))
    return kReadFailed;
  return "";
}

}  // namespace

std::string ReadBackupInfo(const std::string& path) {
  uint8_t header[bl::kHeaderSize];
  std::vector<uint8_t> entries;
  std::string failure = ReadHead(path, header, &entries);
  if (!failure.empty()) return failure;
  const BackupHeaderFields f = DecodeBackupHeader(header);
  return "0," + std::string(bl::kSignature) + "," + (f.kind == kBackupFull ? "FULL" : "DIFF") + "," +
         std::to_string(f.stamp) + "," + std::to_string(f.count) + "," + f.date;
}

std::string ReadBackupDatabases(const std::string& path) {
  uint8_t header[bl::kHeaderSize];
  std::vector<uint8_t> entries;
  std::string failure = ReadHead(path, header, &entries);
  if (!failure.empty()) return failure;
  std::string names;
  for (size_t at = 0; at < entries.size() && names.size() < kNamesLimit; at += bl::kEntrySize) {
    if (at != 0) names += ',';
    names += DecodeBackupEntryName(entries.data() + at);
  }
  return names;
}

}  // namespace orx
