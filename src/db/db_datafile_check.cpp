// db_datafile_check.cpp - the shape test of a datafile (contract in the header).
#include "db/db_datafile_check.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "core/rt_log.h"
#include "db/db_struct.h"

namespace orx {

namespace {

// Entries 0, 1 and 2 of the first BlockMap, as every datafile is born with
// them and keeps them.
constexpr BlockType kFirstEntries[] = {BlockType::BlockMap, BlockType::GroupMap,
                                       BlockType::DirectoryBlock};

// Arguments go straight to snprintf, so each must match its conversion in width and signedness;
// callers cast block types to unsigned for %u. Text beyond 199 characters is cut, not overrun.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[200];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

// Returns at the first test that fails, so each later step relies on the earlier ones having
// passed.
std::string DatafileFormatProblem(platform::File& file) {
  const int64_t size = file.Size();
  if (size < 0) return Format("its size cannot be read (%s)", SystemErrorText(errno));
  // Zero needs its own test: 0 % kMegabyteBytes is 0, so an empty file would pass the next one.
  if (size == 0) return "it is empty";
  if (size % kMegabyteBytes != 0) {
    return Format("its size (%" PRId64 " bytes) is not a whole number of megabytes", size);
  }

  uint8_t block[kBlockSize];
  const int64_t got = file.ReadAt(0, block, sizeof block);
  if (got < 0) return Format("block 0 cannot be read (%s)", SystemErrorText(errno));
  // A short read leaves the tail of block unset, so nothing in it may be examined before this
  // test.
  if (got != static_cast<int64_t>(sizeof block)) return "block 0 cannot be read whole";

  const uint16_t type = BlockTypeWord(block);
  if (type != static_cast<uint16_t>(BlockType::BlockMap)) {
    return Format("block 0 is not a block map (its type word is %u)", static_cast<unsigned>(type));
  }
  for (uint32_t entry = 0; entry < std::size(kFirstEntries); ++entry) {
    if (BlockMapEntryType(block, entry) != static_cast<uint8_t>(kFirstEntries[entry])) {
      return Format("the block map in block 0 gives block %u the type %u, not %u", entry,
                    static_cast<unsigned>(BlockMapEntryType(block, entry)),
                    static_cast<unsigned>(kFirstEntries[entry]));
    }
  }
  // Entries beyond the first three may hold any type up to and including kMaxBlockType; the first
  // larger one is reported with its block number.
  for (uint32_t entry = 0; entry < block_layout::kBlockMapEntryCount; ++entry) {
    if (BlockMapEntryType(block, entry) > kMaxBlockType) {
      return Format("the block map in block 0 gives block %u the unknown type %u", entry,
                    static_cast<unsigned>(BlockMapEntryType(block, entry)));
    }
  }
  return std::string();
}

// The size is not tested: a datafile cut to one and a half megabytes still gives true, a file
// shorter than one block false.
bool BeginsAsDatafile(platform::File& file) {
  uint8_t block[kBlockSize];
  return file.ReadAt(0, block, sizeof block) == static_cast<int64_t>(sizeof block) &&
         BlockTypeWord(block) == static_cast<uint16_t>(BlockType::BlockMap);
}

// Reads block 0 afresh and does not look at its type word, so the answer means something only
// after DatafileFormatProblem has returned "".
bool DatafileHasBlockCheckMark(platform::File& file) {
  uint8_t block[kBlockSize];
  return file.ReadAt(0, block, sizeof block) == static_cast<int64_t>(sizeof block) && HasBlockCheckMark(block);
}

}  // namespace orx
