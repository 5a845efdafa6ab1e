// db_backup_format.h - the backup file: a header, one entry per backed-up
// database, one zlib stream of block records closed by an end record, the
// databases' sizes, and a CRC-32 of everything before it.
//
// All integers are little-endian. Layout:
//   0                      header (kHeaderSize bytes)
//   kHeaderSize            count entries of kEntrySize bytes
//   kHeaderSize+count*38   the zlib stream (inflates to kRecordSize records)
//   size-4-8*count         one u64 size per entry
//   size-4                 u32 CRC of bytes 0 .. size-5: the CRC-32 table,
//                          register starting at 0, no final inversion
//
// Pure functions over byte images; no thread rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orx {

namespace backup_layout {
inline constexpr size_t kHeaderSize = 188;
inline constexpr size_t kSignatureOffset = 0;
inline constexpr size_t kSignatureCompared = 18;  // the text and its NUL
inline constexpr size_t kKindOffset = 32;         // u32
inline constexpr size_t kDateOffset = 36;         // 12 bytes: "dd.mm.yyyy", NUL, 0
inline constexpr size_t kDateWidth = 12;
inline constexpr size_t kStampOffset = 48;        // u64
inline constexpr size_t kCountOffset = 56;        // u32

inline constexpr size_t kEntrySize = 38;
inline constexpr size_t kEntryDatabaseOffset = 0;    // u32
inline constexpr size_t kEntryNameLengthOffset = 4;  // u16
inline constexpr size_t kEntryNameOffset = 6;        // 32 bytes, NUL-terminated
inline constexpr size_t kEntryNameWidth = 32;

inline constexpr size_t kRecordDatabaseOffset = 0;  // u32
inline constexpr size_t kRecordBlockOffset = 4;     // u64
inline constexpr size_t kRecordImageOffset = 12;    // 8,192 bytes, its check word
                                                    // stamped for the record's block
inline constexpr size_t kRecordSize = 8204;
inline constexpr uint32_t kEndDatabase = 0xFFFFFFFFu;
inline constexpr uint64_t kEndBlock = ~uint64_t{0};

inline constexpr size_t kCrcSize = 4;
inline constexpr size_t kSizeWidth = 8;

inline constexpr char kSignature[] = "Orvex backup file";
static_assert(sizeof kSignature == kSignatureCompared);
static_assert(kCountOffset + 4 + 128 == kHeaderSize);
static_assert(kEntryNameOffset + kEntryNameWidth == kEntrySize);

// The journal's backup mark: header, kind byte, u64 stamp, 12 bytes of date.
inline constexpr size_t kMarkKindOffset = 20;
inline constexpr size_t kMarkStampOffset = 21;
inline constexpr size_t kMarkDateOffset = 29;
inline constexpr size_t kMarkSize = 41;
static_assert(kMarkDateOffset + kDateWidth == kMarkSize);
}  // namespace backup_layout

enum BackupKind : uint32_t { kBackupFull = 1, kBackupDiff = 2 };

struct BackupHeaderFields {
  uint32_t kind = kBackupFull;
  std::string date;  // "dd.mm.yyyy"
  uint64_t stamp = 0;
  uint32_t count = 0;
};

// Whether a name holds only characters a backup file's name may hold: none
// below 32 and none of * ? " < > |.
bool BackupFileNameCharactersValid(std::string_view name);

// The running CRC of the file over n more bytes.
uint32_t BackupCrcUpdate(uint32_t crc, const uint8_t* bytes, size_t n);

// The local date as the header holds it.
std::string BackupDateText();

// Header image (kHeaderSize bytes), every byte not named zero.
void EncodeBackupHeader(uint8_t* out, const BackupHeaderFields& fields);
// True when the first kSignatureCompared bytes are the signature and its NUL.
bool BackupSignatureMatches(const uint8_t* header);
// The fields of a header image (the date up to its NUL, at most 10 bytes).
BackupHeaderFields DecodeBackupHeader(const uint8_t* header);

// Entry image (kEntrySize bytes); names longer than 31 bytes are cut.
void EncodeBackupEntry(uint8_t* out, uint32_t database, const std::string& name);
// The name an entry image holds: its length field's count of bytes, at most
// the field's width, stopping earlier at a NUL.
std::string DecodeBackupEntryName(const uint8_t* entry);
uint32_t DecodeBackupEntryDatabase(const uint8_t* entry);

// Record head: the database and block fields of a record image.
void EncodeBackupRecordHead(uint8_t* record, uint32_t database, uint64_t block);
// The end record: database and block fields all ones, image zero.
void EncodeBackupEndRecord(uint8_t* record);

// The journal's backup mark (kMarkSize bytes), for the calling thread.
void EncodeBackupMark(uint8_t* out, uint32_t kind, uint64_t stamp, const std::string& date,
                      uint32_t threadId);

}  // namespace orx
