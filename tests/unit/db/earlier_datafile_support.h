// earlier_datafile_support.h - datafiles as an earlier build left them, for
// the tests of their refusal and their conversion.
//
// An earlier build stamped each block with the CRC-32 of its bytes 6..8191
// alone, could leave a word of 0 on disk, and wrote no block-check mark in
// block 0. MakeEarlierForm rewrites a datafile of this build that way, in
// place, keeping every byte from offset 4 on (but the mark).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/db_struct.h"
#include "platform/files.h"

namespace orx::test {

// `zeroWords`: blocks left with a word of 0 ("not yet computed").
inline bool MakeEarlierForm(const std::string& path, const std::set<uint64_t>& zeroWords = {}) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::kReadWrite)) return false;
  const int64_t size = file.Size();
  if (size <= 0 || size % static_cast<int64_t>(kBlockSize) != 0) return false;
  std::vector<uint8_t> block(kBlockSize);
  for (uint64_t b = 0; b < static_cast<uint64_t>(size) / kBlockSize; ++b) {
    const int64_t at = static_cast<int64_t>(b * kBlockSize);
    if (file.ReadAt(at, block.data(), kBlockSize) != static_cast<int64_t>(kBlockSize)) return false;
    if (b == 0) {
      for (size_t i = block_layout::kBlockCheckMarkOffset; i < kBlockSize; ++i) block[i] = 0;
    }
    SetBlockCrcWord(block.data(), zeroWords.count(b) != 0 ? 0 : ComputeEarlierBlockCrc(block.data()));
    if (file.WriteAt(at, block.data(), kBlockSize) != static_cast<int64_t>(kBlockSize)) return false;
  }
  return file.Sync();
}

}  // namespace orx::test
