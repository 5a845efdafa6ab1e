// db_struct.cpp - block CRC stamping, the formatted megabytes of a datafile,
// and the creation, extension and size query of a datafile.
//
// Formatting builds block images in a 1 MB working buffer owned by the call
// (freed on every way out) and writes them through platform::File, whose
// writes move at most 1 MB per system call. Every block written here carries
// its check word. Invariants kept on disk:
//   - a datafile's size is a whole number of megabytes before and after every
//     operation here: a failed append cuts the file back to the size it had;
//   - a creation that fails after the file was made removes the file, so a
//     half-written datafile never blocks the next attempt;
//   - CreateDatabaseFile and ExtendDatabaseFile return only after the file's
//     data has been synced to the device.
//
// No shared state: any thread may call these on a handle it owns (the job's
// thread for the administration, the extension worker for AppendMegabyte).
#include "db/db_struct.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "core/rt_crc.h"
#include "db/db_block.h"
#include "core/rt_log.h"
#include "rt_error.h"

namespace orx {

namespace {

using platform::File;
namespace layout = block_layout;

// The CRC-32 register after n zero bytes, worked out while compiling: a
// free block's check is this register continued over its number only.
constexpr uint32_t Crc32RegisterAfterZeroBytes(size_t n) {
  uint32_t reg = kCrc32Start;
  for (size_t i = 0; i < n; ++i) reg = kCrc32Table[reg & 0xFFu] ^ (reg >> 8);
  return reg;
}
constexpr uint32_t kZeroCoveredRegister = Crc32RegisterAfterZeroBytes(layout::kCrcCoveredLength);
// The earlier form's CRC of an all-zero body, which every free block of an
// earlier datafile carried.
static_assert(~Crc32RegisterAfterZeroBytes(kBlockSize - layout::kBodyOffset) == 0xCCF680DFu);

uint32_t FinishCheck(uint32_t reg, uint64_t blockNumber) {
  uint8_t number[layout::kCrcNumberWidth];
  StoreU64(number, blockNumber);
  const uint32_t crc = ~Crc32Update(reg, number, sizeof number);
  return crc == 0 ? kCrcZeroStandIn : crc;
}

// The 1 MB in which one megabyte's block images are built.
class WorkingBuffer {
 public:
  WorkingBuffer() : bytes_(new uint8_t[kMegabyteBytes]) {}
  uint8_t* Block(uint32_t index) { return bytes_.get() + kBlockSize * index; }
  const uint8_t* Data() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

// A free block as formatted: zeroes, type 0, the check of its number.
void FormatFreeBlock(uint8_t* block, uint64_t blockNumber) {
  std::memset(block, 0, kBlockSize);
  SetBlockCrcWord(block, FreeBlockCrc(blockNumber));
}

// A BlockMap whose entry 0 (the map itself) is typed; every other entry free.
// The caller types further entries and then stamps the CRC.
void FormatBlockMap(uint8_t* block) {
  std::memset(block, 0, kBlockSize);
  SetBlockTypeWord(block, BlockType::BlockMap);
  SetBlockMapEntryType(block, kBlockMapIndex, BlockType::BlockMap);
}

// A GroupMap with every megabyte of its region marked not full.
void FormatGroupMap(uint8_t* block, uint64_t blockNumber) {
  std::memset(block, 0, kBlockSize);
  SetBlockTypeWord(block, BlockType::GroupMap);
  SetBlockCrc(block, blockNumber);
}

bool WriteBlocks(File& file, const uint8_t* first, uint32_t count) {
  return WriteFully(file, first, kBlockSize * count);
}

// Syncs the directory holding `path`, so that the new name survives a power
// loss as well as the data. Best effort: some file systems refuse to sync a
// directory, and the data itself is already on the device.
void SyncParentDirectory(const std::string& path) {
  const std::string directory = platform::SplitPath(path).directory;
  File handle;
  if (handle.Open(directory.empty() ? std::string(".") : directory, platform::OpenMode::kRead)) {
    handle.Sync();
  }
}

}  // namespace

uint32_t ComputeBlockCrc(const uint8_t* block, uint64_t blockNumber) {
  return FinishCheck(Crc32Update(kCrc32Start, block + layout::kCrcCoveredOffset, layout::kCrcCoveredLength),
                     blockNumber);
}

void SetBlockCrc(uint8_t* block, uint64_t blockNumber) {
  SetBlockCrcWord(block, ComputeBlockCrc(block, blockNumber));
}

bool BlockCrcHolds(const uint8_t* block, uint64_t blockNumber) {
  const uint32_t word = BlockCrcWord(block);
  return word != 0 && word == ComputeBlockCrc(block, blockNumber);
}

bool CachedBlockCrcHolds(const uint8_t* block, uint64_t blockNumber) {
  return BlockCrcWord(block) == 0 || BlockCrcHolds(block, blockNumber);
}

uint32_t FreeBlockCrc(uint64_t blockNumber) { return FinishCheck(kZeroCoveredRegister, blockNumber); }

uint32_t ComputeEarlierBlockCrc(const uint8_t* block) {
  return ~Crc32Update(kCrc32Start, block + layout::kBodyOffset, kBlockSize - layout::kBodyOffset);
}

bool HasBlockCheckMark(const uint8_t* firstMap) {
  return LoadU32(firstMap + layout::kBlockCheckMarkOffset) == kBlockCheckMarkSignature &&
         LoadU32(firstMap + layout::kBlockCheckMarkOffset + 4) == kBlockCheckForm;
}

void SetBlockCheckMark(uint8_t* firstMap) {
  StoreU32(firstMap + layout::kBlockCheckMarkOffset, kBlockCheckMarkSignature);
  StoreU32(firstMap + layout::kBlockCheckMarkOffset + 4, kBlockCheckForm);
}

void InitDirectoryBlock(uint8_t* block, uint64_t blockNumber) {
  std::memset(block, 0, kBlockSize);
  SetBlockTypeWord(block, BlockType::DirectoryBlock);
  SetBlockCrc(block, blockNumber);
}

void WriteInitialMegabyte(File& file) {
  int64_t size = 0;
  int error = 0;
  if (!QueryFileSize(file, &size, &error)) {
    throw RaiseZError(ZErrorCode::Database, place::InitialMegabyteSizeQueryFailed);
  }
  if (size % kMegabyteBytes != 0) {
    throw RaiseZError(ZErrorCode::Database, place::InitialMegabyteSizeNotWhole);
  }

  WorkingBuffer buffer;
  uint8_t* map = buffer.Block(kBlockMapIndex);
  FormatBlockMap(map);
  SetBlockMapEntryType(map, kGroupMapIndex, BlockType::GroupMap);
  SetBlockMapEntryType(map, kDirectoryHeadBlock, BlockType::DirectoryBlock);
  // The first megabyte is blocks 0 to 127; its map says how they are checked.
  SetBlockCheckMark(map);
  SetBlockCrc(map, kBlockMapIndex);
  FormatGroupMap(buffer.Block(kGroupMapIndex), kGroupMapIndex);
  InitDirectoryBlock(buffer.Block(kDirectoryHeadBlock), kDirectoryHeadBlock);
  for (uint32_t b = kDirectoryHeadBlock + 1; b < kBlocksPerMegabyte; ++b) {
    FormatFreeBlock(buffer.Block(b), b);
  }

  // Blocks 0 to 3 one by one, each with its own place; blocks 4 to 127 are
  // free blocks and go in one write.
  if (!WriteBlocks(file, buffer.Block(0), 1)) {
    throw RaiseZError(ZErrorCode::Write, place::InitialMegabyteWriteBlock0Failed);
  }
  if (!WriteBlocks(file, buffer.Block(1), 1)) {
    throw RaiseZError(ZErrorCode::Write, place::InitialMegabyteWriteBlock1Failed);
  }
  if (!WriteBlocks(file, buffer.Block(2), 1)) {
    throw RaiseZError(ZErrorCode::Write, place::InitialMegabyteWriteBlock2Failed);
  }
  if (!WriteBlocks(file, buffer.Block(3), 1)) {
    throw RaiseZError(ZErrorCode::Write, place::InitialMegabyteWriteBlock3Failed);
  }
  if (!WriteBlocks(file, buffer.Block(4), kBlocksPerMegabyte - 4)) {
    throw RaiseZError(ZErrorCode::Write, place::InitialMegabyteWriteFreeBlocksFailed);
  }
}

void AppendMegabyte(File& file) {
  int64_t size = 0;
  int error = 0;
  if (!QueryFileSize(file, &size, &error)) {
    throw RaiseZError(ZErrorCode::Database, place::AppendMegabyteSizeQueryFailed);
  }
  if (size % kMegabyteBytes != 0) {
    throw RaiseZError(ZErrorCode::Database, place::AppendMegabyteSizeNotWhole);
  }
  // Nothing has been written yet, so a position that cannot be moved needs
  // no undo; it is a failure to write the megabyte all the same.
  if (file.Seek(0, SEEK_END) < 0) {
    throw RaiseZError(ZErrorCode::Write, place::AppendMegabyteWriteFailed);
  }
  const bool startsRegion = size % kRegionBytes == 0;
  // The file is its database's one extent: block numbers are file offsets.
  const uint64_t first = static_cast<uint64_t>(size) / kBlockSize;

  WorkingBuffer buffer;
  uint8_t* map = buffer.Block(kBlockMapIndex);
  FormatBlockMap(map);
  uint32_t firstFree = kBlockMapIndex + 1;
  if (startsRegion) {
    SetBlockMapEntryType(map, kGroupMapIndex, BlockType::GroupMap);
    FormatGroupMap(buffer.Block(kGroupMapIndex), first + kGroupMapIndex);
    firstFree = kGroupMapIndex + 1;
  }
  SetBlockCrc(map, first + kBlockMapIndex);
  for (uint32_t b = firstFree; b < kBlocksPerMegabyte; ++b) FormatFreeBlock(buffer.Block(b), first + b);

  // The size to go back to if the write fails part way.
  int64_t noted = size;
  if (!QueryFileSize(file, &noted, &error)) noted = size;
  if (!WriteFully(file, buffer.Data(), static_cast<size_t>(kMegabyteBytes))) {
    SetFileLength(file, noted, &error);
    file.Seek(0, SEEK_END);
    throw RaiseZError(ZErrorCode::Write, place::AppendMegabyteWriteFailed);
  }
}

namespace db_struct_detail {

void FormatCreatedDatafile(File& file, const std::string& path, int32_t megabytes) {
  try {
    WriteInitialMegabyte(file);
    for (int32_t k = 1; k < megabytes; ++k) AppendMegabyte(file);
    // A sync or close that fails reports blocks that did not reach the
    // device: the write of the last step failed after all.
    if (!file.Sync() || !file.Close()) {
      throw RaiseZError(ZErrorCode::Write, megabytes > 1
                                               ? place::AppendMegabyteWriteFailed
                                               : place::InitialMegabyteWriteFreeBlocksFailed);
    }
  } catch (...) {
    file.Close();
    platform::RemoveFile(path);
    throw;
  }
  SyncParentDirectory(path);
}

}  // namespace db_struct_detail

void CreateDatabaseFile(const std::string& path, int32_t megabytes) {
  // A directory of that name is not "a file": it is refused below, when the
  // file cannot be created over it.
  if (FileExists(path)) throw RaiseZError(ZErrorCode::Database, place::CreateDatafileExists);
  int error = 0;
  if (!CreateDirectories(path, &error)) {
    throw RaiseZError(ZErrorCode::Database, place::CreateDatafileDirectoryFailed);
  }
  File file;
  if (!file.Open(path, platform::OpenMode::kCreateNew)) {
    throw RaiseZError(ZErrorCode::Database, place::CreateDatafileCreateFailed);
  }
  db_struct_detail::FormatCreatedDatafile(file, path, megabytes);
}

void ExtendDatabaseFile(const std::string& path, int32_t megabytes) {
  if (!FileExists(path)) throw RaiseZError(ZErrorCode::Database, place::ExtendDatafileNoSuchFile);
  File file;
  if (!file.Open(path, platform::OpenMode::kReadWrite)) {
    throw RaiseZError(ZErrorCode::Database, place::ExtendDatafileOpenFailed);
  }
  for (int32_t k = 0; k < megabytes; ++k) AppendMegabyte(file);
  if (megabytes > 0 && !file.Sync()) {
    throw RaiseZError(ZErrorCode::Write, place::AppendMegabyteWriteFailed);
  }
}

int32_t DatabaseFileSizeMB(const std::string& path) {
  if (!FileExists(path)) throw RaiseZError(ZErrorCode::Database, place::DatafileSizeNoSuchFile);
  File file;
  if (!file.Open(path, platform::OpenMode::kReadWrite)) {
    throw RaiseZError(ZErrorCode::Database, place::DatafileSizeOpenFailed);
  }
  int64_t size = 0;
  int error = 0;
  if (!QueryFileSize(file, &size, &error)) {
    throw RaiseZError(ZErrorCode::Database, place::DatafileSizeQueryFailed);
  }
  const int64_t megabytes = size / kMegabyteBytes;
  if (megabytes > std::numeric_limits<int32_t>::max()) {
    throw RaiseZError(ZErrorCode::Database, place::DatafileSizeTooLarge);
  }
  return static_cast<int32_t>(megabytes);
}

mexception RaiseBlockDamage(uint64_t blockNumber, ErrorPlace where) {
  uint8_t image[2 + 20];
  char digits[20];
  uint16_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + blockNumber % 10);
    blockNumber /= 10;
  } while (blockNumber != 0);
  for (uint16_t i = 0; i < n; ++i) image[2 + i] = static_cast<uint8_t>(digits[n - 1 - i]);
  StoreU16(image, n);
  return RaiseZError(ZErrorCode::Database, where, AsValue(image));
}

}  // namespace orx
