// db_import.h - the reading side of block export files (layout in
// db_export.h): the description, the names of the globals, and the import
// of every record into a database.
//
// Nothing read from a file is trusted. Every entry is checked whole before
// any of it is used: the used count (1 to 8,152; 0 entries are skipped), the
// global's name (a valid name of 1 to 31 bytes), each record's lengths and
// counts against the used area, the leading count against the full key it
// refers to, each EncodedSubscript (it must decode and encode again to the
// same bytes under the importing collation), the key's KeyHash, the value
// image, and the long-value entries (marker 0xFFFF, length, bytes) that
// follow the block. A file that fails any check is damaged: kExportFileFailed.
//
// The import runs two passes: the first checks the whole file and imports
// nothing, the second re-inserts every record through the B-tree's set
// operation (so the target's own tree, allocation and journal are used) and
// checks each entry again as it reads it. A damaged file is therefore
// refused before the database changes; only a file changed between the
// passes, or an error of the engine (DBLIMIT, INTERRUPT, ...), can stop an
// import part way, and either is reported. A file made under another weight
// map than the one in use (its collation tag, or the built-in map for a file
// without one) is refused with kExportOtherCollation: its keys would not
// collate in the target's order.
//
// Job thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db_export.h"

namespace orx::block_export {

// The file's description without its collation tag.
int32_t ReadExportDescription(const std::string& path, std::string* description);

// The global name of every entry whose name differs from the entry before
// it, in file order (a global that comes back later is named again).
int32_t ListExportGlobals(const std::string& path, std::vector<std::string>* names);

// Imports every record of the file into database `databaseIndex`. DATABASE
// (ImportNotMounted, ImportDatafileNotWritten, ImportRootFailed) and
// DBREADONLY (ImportReadOnly) are raised before anything is written, as are
// the errors of the set operation. `imported` (when given) counts the
// records set.
int32_t ImportExportFile(const std::string& path, uint32_t databaseIndex, uint64_t* imported = nullptr);

}  // namespace orx::block_export
