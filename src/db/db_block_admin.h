// db_block_admin.h - the block operations of the database administration:
// reading and overwriting whole blocks, taking and giving back single blocks
// through the maps, and testing the CRC words of blocks as the datafile and
// the cache hold them.
//
// Every operation takes the database lock (spin lock 7, mutex_cache) itself,
// after making room in the buffer cache for the blocks it fixes, and lets it
// go on every way out; fixed blocks are released by guards when an error
// passes. Changes go the way of every other change: the block is released
// changed onto the dirty list, and the write daemon carries it through the
// before-image file into the datafile. Nothing here writes a datafile.
//
// The caller has checked the database index and the block numbers against
// the database's size (BlockInDatabase); the read-only flag and the write
// daemon's state are the caller's to check before a change.
//
// CRC tests read a block that is not cached straight from the datafile
// through the thread's own handle, without installing it: a block whose CRC
// is wrong must answer "wrong", where a fix would refuse it as damaged (and
// a walk over the whole database would push the working set out of the
// cache). A cached block is tested as the cache holds it; a changed one
// carries CRC word 0 until the write daemon stamps it, which passes.
//
// Job thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/db_config_local.h"
#include "db/db_struct.h"

namespace orx {

// Blocks of the database now (its current size in whole blocks).
uint64_t DatabaseBlockCount(const DatabaseDescriptor& db);
// True when block lies inside the database's current size.
bool BlockInDatabase(const DatabaseDescriptor& db, uint64_t block);

// True for the blocks the maps and the directory keep for ever: every
// megabyte's BlockMap, every region's GroupMap, the directory head. Giving
// one of them back would let the allocator hand out the map itself.
bool IsPermanentBlock(uint64_t block);

// Copies the block's 8,192 bytes into out (fixing it through the cache: a
// block read from the datafile is checked as every read is).
void CopyBlockOut(uint32_t databaseIndex, uint64_t block, uint8_t* out);

// Overwrites the whole block: every byte 0, then the first min(length, 8192)
// bytes of data, then its CRC word stamped, and the block released changed
// onto the dirty list. Its old bytes are never read, so a damaged block can
// be mended this way.
void OverwriteBlock(uint32_t databaseIndex, uint64_t block, const uint8_t* data, size_t length);

// Takes a free block for `type` through the maps (growing the database when
// every megabyte is full) and answers its number. The block's own bytes are
// left as they are. DBLIMIT, DBEXTEND and INTERRUPT as AllocateBlock raises
// them.
uint64_t AllocateAdminBlock(uint32_t databaseIndex, BlockType type);

// Gives the block back to its BlockMap. The caller refuses permanent blocks.
void FreeAdminBlock(uint32_t databaseIndex, uint64_t block);

// 1 when the block's CRC word is 0 or equals the CRC-32 of its bytes 6 ..
// 8191, else 0. DATABASE at db_block_admin*1, with the block number, when a
// block that is not cached cannot be read from the datafile.
int32_t BlockCrcValid(uint32_t databaseIndex, uint64_t block);

// BlockCrcValid over blocks 0 .. count-1 in order, stopping at the first
// wrong one: 1 when every block passed, else 0. The lock is let go between
// megabytes, so the write daemon is not held up for the whole walk, and
// Ctrl-Break is polled there (INTERRUPT).
int32_t DatabaseCrcsValid(uint32_t databaseIndex);

}  // namespace orx
