// db_block.h - the handle by which the database engine names one datafile
// block: its database, its number and, while it is fixed in the buffer
// cache, the 8 KB buffer that holds it.
#pragma once

#include <cstdint>

#include "db/db_struct.h"  // kBlockSize and the block layout
#include "rt_error.h"

namespace orx {

struct BlockHandle {
  uint32_t databaseIndex = 0;
  uint64_t blockNumber = 0;
  uint8_t* buffer = nullptr;  // null while the block is not fixed
};

// DATABASE (19) at `where` with the block's number as the error's detail: a
// block whose contents cannot be trusted. The number is built without the
// StringStack, so reporting damage never fails for want of room.
[[nodiscard]] mexception RaiseBlockDamage(uint64_t blockNumber, ErrorPlace where);

}  // namespace orx
