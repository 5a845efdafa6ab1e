// db_export.h - block export files: the data blocks of whole globals as
// the datafile holds them, carried to another database (writer here, reader
// and importer in db_import.h).
//
// File layout, little-endian, fields back to back:
//
//   "%GBO" | u16 description length (below 32,768) | description
//   then entries, one global's after another:
//     ExportedBlock:   u16 used (1..8,152) | u8 name length | 31-byte name
//                      area | `used` bytes of DataRecords as stored
//     LongValueEntry:  u16 0xFFFF | u16 length (at most 32,767) | bytes,
//                      one after its block for every record whose value is
//                      stored as a long string, in record order
//
// Keys are exported in their encoded form, which depends on the collation
// (weight) table of the exporting VM. The writer records a fingerprint of
// that table at the end of the description as a tag of kCollationTagSize
// bytes (a NUL, "ORXCOLL=", eight upper-case hex digits): readers of the
// plain layout see it as part of the description text, the description
// reader here strips it, and the importer refuses a file whose tag names
// another table (a file without a tag counts as made under the built-in
// tables).
//
// Functions answer 0 or a status number (kExport*); StatusText gives the
// status text $VIEW answers with. Errors of the engine (DATABASE for a
// damaged tree, INTERRUPT for Ctrl-Break) are raised.
//
// Job thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "rt_var.h"

namespace orx::block_export {

inline constexpr char kSignature[4] = {'%', 'G', 'B', 'O'};
inline constexpr size_t kHeaderFixedSize = 6;  // signature and description length
inline constexpr uint32_t kMaxDescription = 32767;
inline constexpr uint32_t kEntryHeadSize = 34;  // used, name length, name area
inline constexpr uint32_t kMaxUsed = 8152;
inline constexpr uint16_t kLongValueMarker = 0xFFFF;
inline constexpr uint32_t kMaxLongValue = 32767;
// The longest file name the functions open.
inline constexpr size_t kMaxPathLength = 259;

// "\0ORXCOLL=" and eight hex digits.
inline constexpr char kCollationTagPrefix[] = {'\0', 'O', 'R', 'X', 'C', 'O', 'L', 'L', '='};
inline constexpr size_t kCollationTagSize = sizeof kCollationTagPrefix + 8;
// The longest description the caller may give: room is kept for the tag.
inline constexpr uint32_t kMaxUserDescription = kMaxDescription - kCollationTagSize;

// Status numbers.
inline constexpr int32_t kExportOk = 0;
inline constexpr int32_t kExportFileFailed = 1;      // open, size, read or write failed, damage
inline constexpr int32_t kExportBadHeader = 2;       // not a block export file
inline constexpr int32_t kExportOtherCollation = 3;  // made under another collation table
inline constexpr int32_t kExportDescriptionTooLong = 4;

// The status text of a non-zero status ("1,Failed to read or write file
// specified", ...).
std::string_view StatusText(int32_t status);

// The fingerprint of the collation in use: the CRC-32 of its weight map;
// and that of the built-in tables.
uint32_t CollationFingerprint();
uint32_t BuiltinCollationFingerprint();

// The header of an open file, read from its start.
struct ExportHeader {
  std::string description;     // as stored, tag included
  bool hasCollation = false;   // the description ends in a collation tag
  uint32_t collation = 0;      // the tag's fingerprint
  int64_t entriesOffset = 0;   // first byte after the description
  int64_t fileSize = 0;
  // The description without its tag.
  std::string_view UserDescription() const {
    return std::string_view(description).substr(0, description.size() - (hasCollation ? kCollationTagSize : 0));
  }
};

// Opens an existing export file for reading and writing (a file that cannot
// be written cannot be exported to or imported from). False for a path that
// is empty, too long or holds a NUL byte, and for any open failure.
bool OpenExportFile(const std::string& path, platform::File& file);

// Reads and checks the header: 0, kExportFileFailed (size or read failed) or
// kExportBadHeader (shorter than 6 bytes, another signature, a description
// length of 32,768 or more, or a description running past the end).
int32_t ReadExportHeader(platform::File& file, ExportHeader* header);

// Creates the file (emptying an existing one) with the description and the
// collation tag. kExportDescriptionTooLong for a description of more than
// kMaxUserDescription bytes (nothing is created then).
int32_t CreateExportFile(const std::string& path, const uint8_t* description, size_t length);

// Appends the data blocks of the global `name` (1 to 31 bytes) of database
// `databaseIndex` to the export file; a global that does not exist appends
// nothing. Holds the database lock for the whole walk. DATABASE for a
// damaged tree (ExportBadBlockType, or the record readers' damage),
// INTERRUPT on Ctrl-Break; the lock is let go and the file closed on the way
// out, with the entries written so far left in it.
int32_t ExportGlobal(const std::string& path, uint32_t databaseIndex, const ORXValue* name);

}  // namespace orx::block_export
