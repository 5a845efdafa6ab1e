// db_block.h - the handle by which the database engine names one datafile
// block: its database, its number and, while it is fixed in the buffer
// cache, the 8 KB buffer that holds it.
#pragma once

#include <cstdint>

#include "db/db_struct.h"  // kBlockSize and the block layout

namespace orx {

struct BlockHandle {
  uint32_t databaseIndex = 0;
  uint64_t blockNumber = 0;
  uint8_t* buffer = nullptr;  // null while the block is not fixed
};

}  // namespace orx
