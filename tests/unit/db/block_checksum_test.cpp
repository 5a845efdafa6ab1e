// block_checksum_test.cpp - the buffer cache checks the check word of every
// block it reads from the datafile: a block whose bytes no longer fit their
// check, whose word is 0, or that holds another block's whole image raises
// DATABASE at db_buf_mgr*4 with the block number and does not stay in the
// cache.
//
// A small cache over a datafile in a scratch directory; the blocks are
// written behind the cache's back, as damage on disk would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_struct.h"
#include "orvexlet.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

constexpr uint64_t kBlock = 9;

class BlockChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    context_ = CreateThreadContext();
    InitSpinLockTable();
    ReleaseBufferCache();
    FreeThreadFileTable();
    ReleaseDatabaseTable();
    path_ = dir_.File("checksum.dat");
    CreateDatabaseFile(path_, 1);
    VMSettings settings{};
    settings.DataFile = path_.c_str();
    ASSERT_NE(GetDatabaseTable(&settings), nullptr);
    cache_ = db_buf_mgr_testing::BuildBufferCache(4);
  }
  void TearDown() override {
    ReleaseBufferCache();
    FreeThreadFileTable();
    ReleaseDatabaseTable();
    FreeThreadContext();
  }

  // A data block image with distinct bytes and its check stamped for the
  // block `number`.
  static std::vector<uint8_t> GoodImage(uint64_t number = kBlock) {
    std::vector<uint8_t> b(kBlockSize, 0);
    SetBlockTypeWord(b.data(), BlockType::DataBlock);
    for (size_t i = block_layout::kBodyOffset; i < kBlockSize; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    SetBlockCrc(b.data(), number);
    return b;
  }
  void WriteBlock(const std::vector<uint8_t>& image) {
    platform::File file;
    ASSERT_TRUE(file.Open(path_, platform::OpenMode::kReadWrite));
    ASSERT_EQ(file.WriteAt(static_cast<int64_t>(kBlock * kBlockSize), image.data(), kBlockSize),
              static_cast<int64_t>(kBlockSize));
  }

  platform::testing::TempDir dir_;
  std::string path_;
  ThreadContext* context_ = nullptr;
  BufferCache* cache_ = nullptr;
};

TEST_F(BlockChecksumTest, EveryBlockReadIsChecked) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"as written", [](std::vector<uint8_t>&) {}, true},
      {"a free block as formatted here",
       [](std::vector<uint8_t>& b) {
         std::fill(b.begin(), b.end(), 0);
         SetBlockCrcWord(b.data(), FreeBlockCrc(kBlock));
       },
       true},
      {"check word zeroed", [](std::vector<uint8_t>& b) { SetBlockCrcWord(b.data(), 0); }, false},
      {"a byte changed and the word zeroed",
       [](std::vector<uint8_t>& b) {
         b[700] ^= 0x04;
         SetBlockCrcWord(b.data(), 0);
       },
       false},
      {"type word changed", [](std::vector<uint8_t>& b) { b[4] = 6; }, false},
      {"first body byte turned over", [](std::vector<uint8_t>& b) { b[6] ^= 0xFF; }, false},
      {"last byte turned over", [](std::vector<uint8_t>& b) { b[kBlockSize - 1] ^= 0x01; }, false},
      {"check word changed", [](std::vector<uint8_t>& b) { b[1] ^= 0x10; }, false},
      {"block zeroed under its old check",
       [](std::vector<uint8_t>& b) { std::memset(b.data() + 4, 0, kBlockSize - 4); }, false},
      {"two bytes swapped", [](std::vector<uint8_t>& b) { std::swap(b[100], b[101]); }, false},
      {"the whole, self-consistent image of the next block", [](std::vector<uint8_t>& b) { b = GoodImage(kBlock + 1); },
       false},
      {"the free block of another number",
       [](std::vector<uint8_t>& b) {
         std::fill(b.begin(), b.end(), 0);
         SetBlockCrcWord(b.data(), FreeBlockCrc(kBlock + 128));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = GoodImage();
    c.change(image);
    WriteBlock(image);
    ReleaseBufferCache();
    cache_ = db_buf_mgr_testing::BuildBufferCache(4);
    BlockHandle h{0, kBlock, nullptr};
    if (c.passes) {
      const uint8_t* buffer = FixBlock(h);
      EXPECT_EQ(std::memcmp(buffer, image.data(), kBlockSize), 0);
      UnfixBlocks(&h, 1);
      continue;
    }
    try {
      FixBlock(h);
      ADD_FAILURE() << "the damaged block was read";
    } catch (const mexception&) {
      const ErrorState& e = GetErrorState();
      EXPECT_EQ(e.code, static_cast<int32_t>(ZErrorCode::Database));
      EXPECT_EQ(std::string(e.place), "db_buf_mgr*4");
      uint16_t length = 0;
      std::memcpy(&length, e.zerror, 2);
      const std::string zerror(reinterpret_cast<const char*>(e.zerror + 2), length);
      EXPECT_NE(zerror.find("*" + std::to_string(kBlock)), std::string::npos) << zerror;
    }
    // Nothing of it stays: no buffer holds the block, none is fixed, and
    // the buffer went back to the free list.
    EXPECT_EQ(FindBuffer(cache_, h), kNoBuffer);
    EXPECT_EQ(cache_->freeCount, cache_->bufferCount);
    for (int64_t i = 0; i < cache_->bufferCount; ++i) EXPECT_EQ(cache_->descriptors[i].fixCount, 0u);
    EXPECT_STREQ(CheckBufferCache(cache_), "");
  }
}

// A block that failed its check is read again by the next fix, so a block
// mended on disk (a restore) is taken as it is then; one still damaged fails
// again, and failing does not use up the cache.
TEST_F(BlockChecksumTest, AFailedBlockIsReadAgainNextTime) {
  std::vector<uint8_t> image = GoodImage();
  image[500] ^= 0x5A;
  WriteBlock(image);
  BlockHandle h{0, kBlock, nullptr};
  for (int attempt = 0; attempt < 2 * cache_->bufferCount; ++attempt) {
    EXPECT_THROW(FixBlock(h), mexception);
    EXPECT_EQ(std::string(GetErrorState().place), "db_buf_mgr*4");
  }
  // The other blocks still find buffers.
  for (uint64_t b = 3; b < 3 + static_cast<uint64_t>(cache_->bufferCount); ++b) {
    BlockHandle other{0, b, nullptr};
    FixBlockHandle(other);
    UnfixBlocks(&other, 1);
  }
  WriteBlock(GoodImage());
  const uint8_t* buffer = FixBlock(h);
  EXPECT_EQ(std::memcmp(buffer, GoodImage().data(), kBlockSize), 0);
  UnfixBlocks(&h, 1);
  EXPECT_STREQ(CheckBufferCache(cache_), "");
}

}  // namespace
}  // namespace orx
