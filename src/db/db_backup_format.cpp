// db_backup_format.cpp - the backup file's images (contract in
// db_backup_format.h).
#include "db/db_backup_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/rt_crc.h"
#include "db/db_journal.h"

namespace orx {

namespace bl = backup_layout;

namespace {

// Copies through memcpy because a field may sit at an unaligned offset: the mark's u64 stamp
// starts at byte 21. The bytes keep the machine's own order, which gives the little-endian layout
// on a little-endian machine.
template <typename T>
void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
template <typename T>
T Get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Clears the whole 12-byte field first and copies at most 10 characters, so a longer date is cut
// and two zero bytes still end it.
void PutDate(uint8_t* at, const std::string& date) {
  std::memset(at, 0, bl::kDateWidth);
  std::memcpy(at, date.data(), std::min(date.size(), bl::kDateWidth - 2));
}

}  // namespace

bool BackupFileNameCharactersValid(std::string_view name) {
  for (char c : name) {
    // The cast keeps bytes from 128 up, such as those of UTF-8 letters, from comparing as negative
    // and being refused as control characters.
    if (static_cast<unsigned char>(c) < 32 || std::strchr("*?\"<>|", c) != nullptr) return false;
  }
  return true;
}

uint32_t BackupCrcUpdate(uint32_t crc, const uint8_t* bytes, size_t n) { return Crc32Update(crc, bytes, n); }

std::string BackupDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  return text;
}

void EncodeBackupHeader(uint8_t* out, const BackupHeaderFields& fields) {
  std::memset(out, 0, bl::kHeaderSize);
  std::memcpy(out + bl::kSignatureOffset, bl::kSignature, sizeof bl::kSignature);
  Put<uint32_t>(out + bl::kKindOffset, fields.kind);
  PutDate(out + bl::kDateOffset, fields.date);
  Put<uint64_t>(out + bl::kStampOffset, fields.stamp);
  Put<uint32_t>(out + bl::kCountOffset, fields.count);
}

bool BackupSignatureMatches(const uint8_t* header) {
  return std::memcmp(header + bl::kSignatureOffset, bl::kSignature, bl::kSignatureCompared) == 0;
}

// Does not look at the signature, so the caller checks BackupSignatureMatches first. The date is
// bounded by its field's width and needs no NUL to end it.
BackupHeaderFields DecodeBackupHeader(const uint8_t* header) {
  BackupHeaderFields f;
  f.kind = Get<uint32_t>(header + bl::kKindOffset);
  const char* date = reinterpret_cast<const char*>(header + bl::kDateOffset);
  f.date.assign(date, strnlen(date, bl::kDateWidth));
  f.stamp = Get<uint64_t>(header + bl::kStampOffset);
  f.count = Get<uint32_t>(header + bl::kCountOffset);
  return f;
}

void EncodeBackupEntry(uint8_t* out, uint32_t database, const std::string& name) {
  std::memset(out, 0, bl::kEntrySize);
  // The length field holds the length after the cut: a 40-byte name is stored as 31 bytes with
  // length 31, and the cleared image supplies the NUL.
  const size_t length = std::min(name.size(), bl::kEntryNameWidth - 1);
  Put<uint32_t>(out + bl::kEntryDatabaseOffset, database);
  Put<uint16_t>(out + bl::kEntryNameLengthOffset, static_cast<uint16_t>(length));
  std::memcpy(out + bl::kEntryNameOffset, name.data(), length);
}

std::string DecodeBackupEntryName(const uint8_t* entry) {
  // A length field of 500 counts as 32, so the read stays inside the entry whatever the file says.
  const size_t length = std::min<size_t>(Get<uint16_t>(entry + bl::kEntryNameLengthOffset), bl::kEntryNameWidth);
  const char* name = reinterpret_cast<const char*>(entry + bl::kEntryNameOffset);
  return std::string(name, strnlen(name, length));
}

uint32_t DecodeBackupEntryDatabase(const uint8_t* entry) { return Get<uint32_t>(entry + bl::kEntryDatabaseOffset); }

// Touches only the first 12 bytes of the record, so it may run before or after the block image is
// put in place.
void EncodeBackupRecordHead(uint8_t* record, uint32_t database, uint64_t block) {
  Put<uint32_t>(record + bl::kRecordDatabaseOffset, database);
  Put<uint64_t>(record + bl::kRecordBlockOffset, block);
}

void EncodeBackupEndRecord(uint8_t* record) {
  // The record buffer is reused, so the last block's image has to be wiped here.
  std::memset(record, 0, bl::kRecordSize);
  EncodeBackupRecordHead(record, bl::kEndDatabase, bl::kEndBlock);
}

void EncodeBackupMark(uint8_t* out, uint32_t kind, uint64_t stamp, const std::string& date, uint32_t threadId) {
  namespace jl = journal_layout;
  std::memset(out, 0, bl::kMarkSize);
  Put<uint32_t>(out + jl::kLengthOffset, static_cast<uint32_t>(bl::kMarkSize));
  Put<uint32_t>(out + jl::kTypeOffset, kJournalBackupMark);
  Put<uint32_t>(out + jl::kThreadOffset, threadId);
  // The journal header's own stamp field stays 0; the backup's stamp goes behind the kind byte.
  Put<uint64_t>(out + jl::kStampOffset, 0);
  out[bl::kMarkKindOffset] = static_cast<uint8_t>(kind);
  Put<uint64_t>(out + bl::kMarkStampOffset, stamp);
  PutDate(out + bl::kMarkDateOffset, date);
}

}  // namespace orx
