// db_datafile_check.h - telling a datafile from any other file before a VM
// takes it.
//
// A VM opens existing datafiles only, and what it makes beside one (the
// before-image file, the journal files, the log) is named after it. A path
// that names some other file must therefore be refused before any of those
// is made, with a cause the user can act on, instead of being taken until
// the first global touches it.
//
// The test reads only what every datafile holds from its creation on and
// keeps for ever:
//   - a size that is a whole, non-zero number of megabytes;
//   - block 0, the BlockMap of the first megabyte: type word 1 (BlockMap);
//     entries 0, 1 and 2 typed BlockMap, GroupMap and DirectoryBlock (the map
//     itself, the GroupMap of region 0 and the head of the global directory,
//     none of which is ever freed); every entry typed with a known block type.
// The CRC word of block 0 is not checked: a crash during a write pass may
// have torn the block, and the before-image replay that mends it runs only
// after the datafile is claimed. Such a tear cannot change the fields above
// (old and new images agree on them), and a block whose CRC fails is
// reported as DATABASE, with its number, when it is read.
//
// Any thread; no shared state. The file is only read.
#pragma once

#include <string>

#include "platform/files.h"

namespace orx {

// "" when the open file has the shape of a datafile; otherwise the cause, a
// text to follow "not a datafile: ", such as "its size (12 bytes) is not a
// whole number of megabytes".
std::string DatafileFormatProblem(platform::File& file);

// Whether the open file begins as a datafile does (block 0 readable whole,
// typed BlockMap), whatever else DatafileFormatProblem finds: a datafile cut
// short or damaged rather than some other file, so that its refusal may be
// logged beside it.
bool BeginsAsDatafile(platform::File& file);
// Whether block 0 of a file that has the shape of a datafile carries the
// block-check mark (db_struct.h): false for datafiles of earlier builds and
// when block 0 cannot be read. Every image of block 0 keeps the mark, so a
// block 0 torn between two of them still shows it.
bool DatafileHasBlockCheckMark(platform::File& file);

}  // namespace orx
