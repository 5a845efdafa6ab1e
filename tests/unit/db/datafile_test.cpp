// datafile_test.cpp - the datafile block header, the formatted megabytes and
// the making of datafiles (db_struct), and the orvexmkdb command.
//
// The first megabyte is checked byte for byte against an image built here
// from the layout (with the CRC words also compared to fixed numbers and to
// zlib's CRC-32). Write failures are produced for real with RLIMIT_FSIZE (the
// kernel refuses writes past the limit with EFBIG once SIGXFSZ is ignored),
// so the undo of a failed append and the clean-up of a failed creation are
// seen on disk. The 1 GB boundary is reached with a sparse file. Every error
// path asserts the error number and its place. Runs on the test's main
// thread, which owns the string stack and the error state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_crc.h"
#include "db/db_struct.h"
#include "earlier_datafile_support.h"
#include "platform/file_size_limit.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "rt_error.h"
#include "rt_var.h"

extern char** environ;

namespace orx {
namespace {

using platform::File;
using platform::OpenMode;
using platform::testing::FileSizeLimit;
using platform::testing::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kMB = 1048576;

class DatafileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitStringStack(); }
  TempDir dir_;
};

std::string PlaceText(ErrorPlace where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

// Runs f, which must raise `code` at `where`.
void ExpectRaise(const std::function<void()>& f, ZErrorCode code, ErrorPlace where) {
  try {
    f();
    ADD_FAILURE() << "no error raised; expected " << PlaceText(where);
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
    EXPECT_EQ(std::string(GetErrorState().place), PlaceText(where));
  }
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// n bytes at the offset, read with pread (not the code under test).
Bytes ReadBytes(const std::string& path, int64_t offset, size_t n) {
  Bytes out(n);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  const ssize_t got = ::pread(fileno(f), out.data(), n, offset);
  std::fclose(f);
  EXPECT_EQ(got, static_cast<ssize_t>(n)) << "short read of " << path << " at " << offset;
  return out;
}

Bytes ReadBlock(const std::string& path, int64_t block) {
  return ReadBytes(path, block * static_cast<int64_t>(kBlockSize), kBlockSize);
}

uint32_t U32At(const Bytes& b, size_t offset) {
  return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
         static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}
uint16_t U16At(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

// zlib's CRC-32 of a block's bytes 4 .. 8191 continued over its number as
// 8 bytes LE, 0 stored as 0xFFFFFFFF: a second opinion on the check word.
uint32_t ZlibBlockCheck(const Bytes& block, uint64_t number) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(number >> (8 * i));
  uLong crc = ::crc32(0L, block.data() + 4, 8188);
  crc = ::crc32(crc, le, 8);
  return crc == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(crc);
}

void MakeFileOfSize(const std::string& path, int64_t size) {
  File f;
  ASSERT_TRUE(f.Open(path, OpenMode::kCreateOrTruncate)) << path;
  ASSERT_TRUE(f.Truncate(size));
}

// ---------------------------------------------------------------------------
// The block header and the CRC word.

TEST(DatafileBlockTest, FreeBlockCheckDependsOnTheNumberOnly) {
  struct Case {
    uint64_t number;
    uint32_t check;
  };
  const Case cases[] = {{3, 0x97F3532Cu}, {9, 0x06334FE4u}, {127, 0x6C0CD7F3u}};
  for (const Case& c : cases) {
    const Bytes zeros(kBlockSize, 0);
    EXPECT_EQ(FreeBlockCrc(c.number), c.check) << c.number;
    EXPECT_EQ(ZlibBlockCheck(zeros, c.number), c.check) << c.number;
    EXPECT_EQ(ComputeBlockCrc(zeros.data(), c.number), c.check) << c.number;
  }
  EXPECT_NE(FreeBlockCrc(0), FreeBlockCrc(1));
  EXPECT_NE(FreeBlockCrc(1), FreeBlockCrc(uint64_t{1} << 32 | 1));
}

TEST(DatafileBlockTest, EarlierCheckIsTheCrcOfTheBodyAlone) {
  const Bytes zeros(kBlockSize, 0);
  EXPECT_EQ(ComputeEarlierBlockCrc(zeros.data()), 0xCCF680DFu);
  Bytes typed = zeros;
  typed[4] = 5;
  EXPECT_EQ(ComputeEarlierBlockCrc(typed.data()), 0xCCF680DFu);
}

TEST(DatafileBlockTest, BlockTypeNumbers) {
  struct Case {
    BlockType type;
    uint16_t value;
  };
  const Case cases[] = {{BlockType::Free, 0},           {BlockType::BlockMap, 1},
                        {BlockType::GroupMap, 2},       {BlockType::DirectoryBlock, 3},
                        {BlockType::IndexBlock, 4},     {BlockType::DataBlock, 5},
                        {BlockType::LongStringBlock, 6}};
  for (const Case& c : cases) {
    uint8_t block[kBlockSize] = {};
    SetBlockTypeWord(block, c.type);
    EXPECT_EQ(block[4], c.value);
    EXPECT_EQ(block[5], 0);
    EXPECT_EQ(BlockTypeWord(block), c.value);
  }
  EXPECT_EQ(kMaxBlockType, 6);
}

TEST(DatafileBlockTest, CheckCoversTypeBodyAndNumber) {
  std::vector<uint8_t> block(kBlockSize);
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  constexpr uint64_t kNumber = 4242;
  SetBlockCrc(block.data(), kNumber);
  const uint32_t stamped = U32At(block, 0);
  EXPECT_EQ(stamped, ZlibBlockCheck(block, kNumber));
  EXPECT_EQ(ComputeBlockCrc(block.data(), kNumber), stamped);
  EXPECT_TRUE(BlockCrcHolds(block.data(), kNumber));

  // The word itself is outside the covered bytes; everything else is inside.
  for (size_t offset : {size_t{0}, size_t{3}}) {
    std::vector<uint8_t> changed = block;
    changed[offset] ^= 0x5A;
    EXPECT_EQ(ComputeBlockCrc(changed.data(), kNumber), stamped) << "byte " << offset;
  }
  for (size_t offset : {size_t{4}, size_t{5}, size_t{6}, size_t{7686}, size_t{8191}}) {
    std::vector<uint8_t> changed = block;
    changed[offset] ^= 0x01;
    EXPECT_NE(ComputeBlockCrc(changed.data(), kNumber), stamped) << "byte " << offset;
  }
  // The same bytes under another number.
  for (uint64_t other : {kNumber - 1, kNumber + 1, kNumber + (uint64_t{1} << 32)}) {
    EXPECT_NE(ComputeBlockCrc(block.data(), other), stamped) << other;
    EXPECT_FALSE(BlockCrcHolds(block.data(), other)) << other;
  }
}

TEST(DatafileBlockTest, AWordOfZeroIsDamageOnDiskAndChangedInTheCache) {
  std::vector<uint8_t> block(kBlockSize, 0x11);
  SetBlockCrc(block.data(), 7);
  EXPECT_TRUE(BlockCrcHolds(block.data(), 7));
  EXPECT_TRUE(CachedBlockCrcHolds(block.data(), 7));
  SetBlockCrcWord(block.data(), 0);
  EXPECT_FALSE(BlockCrcHolds(block.data(), 7));
  EXPECT_TRUE(CachedBlockCrcHolds(block.data(), 7));
  SetBlockCrc(block.data(), 7);
  block[101] ^= 1;
  EXPECT_FALSE(CachedBlockCrcHolds(block.data(), 7));
}

// The bytes at [at, at + 4) of `block` chosen so that the block's check
// before the stand-in is 0 for `number`. The CRC is affine in those 32 bits
// and a CRC register is a bijection of its last 32 input bits, so the bits
// are solved by elimination over GF(2), not searched for.
void SolveForZeroCheck(Bytes& block, size_t at, uint64_t number) {
  const auto raw = [&](const Bytes& b) {
    uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(number >> (8 * i));
    return static_cast<uint32_t>(::crc32(::crc32(0L, b.data() + 4, 8188), le, 8));
  };
  for (size_t i = 0; i < 4; ++i) block[at + i] = 0;
  const uint32_t base = raw(block);
  uint32_t rows[32];
  uint32_t picks[32];
  int used = 0;
  for (int bit = 0; bit < 32; ++bit) {
    Bytes b = block;
    b[at + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    uint32_t row = raw(b) ^ base;
    uint32_t pick = 1u << bit;
    for (int r = 0; r < used; ++r) {
      if ((row >> (31 - __builtin_clz(rows[r]))) & 1u) {
        row ^= rows[r];
        pick ^= picks[r];
      }
    }
    if (row != 0) {
      rows[used] = row;
      picks[used] = pick;
      ++used;
    }
  }
  uint32_t want = base;
  uint32_t choose = 0;
  for (int r = 0; r < used; ++r) {
    if ((want >> (31 - __builtin_clz(rows[r]))) & 1u) {
      want ^= rows[r];
      choose ^= picks[r];
    }
  }
  ASSERT_EQ(want, 0u);
  for (int bit = 0; bit < 32; ++bit) {
    if ((choose >> bit) & 1u) block[at + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
  ASSERT_EQ(raw(block), 0u);
}

TEST(DatafileBlockTest, ACheckOfZeroIsStoredAsTheStandIn) {
  Bytes block(kBlockSize, 0);
  for (size_t i = 4; i < kBlockSize; ++i) block[i] = static_cast<uint8_t>(i * 13 + 1);
  SolveForZeroCheck(block, 5000, 5);
  EXPECT_EQ(ComputeBlockCrc(block.data(), 5), 0xFFFFFFFFu);
  EXPECT_EQ(ZlibBlockCheck(block, 5), 0xFFFFFFFFu);
  SetBlockCrc(block.data(), 5);
  EXPECT_EQ(BlockCrcWord(block.data()), 0xFFFFFFFFu);
  EXPECT_TRUE(BlockCrcHolds(block.data(), 5));
  EXPECT_NE(ComputeBlockCrc(block.data(), 6), 0xFFFFFFFFu);
}

TEST(DatafileBlockTest, InitDirectoryBlockClearsADirtyBuffer) {
  std::vector<uint8_t> block(kBlockSize, 0xAB);
  InitDirectoryBlock(block.data(), 2);
  std::vector<uint8_t> expected(kBlockSize, 0);
  expected[4] = 3;
  // The check of the global directory's head as formatted.
  expected[0] = 0xA7;
  expected[1] = 0x45;
  expected[2] = 0xEC;
  expected[3] = 0x95;
  EXPECT_EQ(block, expected);
}

TEST(DatafileBlockTest, MapAccessorsUseTheLaidOutOffsets) {
  std::vector<uint8_t> block(kBlockSize, 0);
  SetBlockMapEntryType(block.data(), 0, BlockType::BlockMap);
  SetBlockMapEntryType(block.data(), 2, BlockType::DirectoryBlock);
  SetBlockMapEntryType(block.data(), 127, BlockType::LongStringBlock);
  block[6 + 60 * 5 + 1] = 255;
  EXPECT_EQ(block[6], 1);
  EXPECT_EQ(block[126], 3);
  EXPECT_EQ(block[6 + 60 * 127], 6);
  EXPECT_EQ(BlockMapEntryType(block.data(), 127), 6);
  EXPECT_EQ(BlockMapEntryModified(block.data(), 5), 255);
  EXPECT_EQ(BlockMapEntryModified(block.data(), 4), 0);
  std::vector<uint8_t> group(kBlockSize, 0);
  group[6 + 1023] = 1;
  group[6 + 1] = 1;
  EXPECT_EQ(GroupMapByte(group.data(), 1023), 1);
  EXPECT_EQ(GroupMapByte(group.data(), 1), 1);
  EXPECT_EQ(GroupMapByte(group.data(), 0), 0);
}

// ---------------------------------------------------------------------------
// Golden bytes of a new datafile.

// The first megabyte as laid out: BlockMap, GroupMap, directory head, 125
// free blocks, built by hand here.
Bytes ExpectedFirstMegabyte() {
  Bytes mb(kMB, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) mb[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Block 0: BlockMap, entries 0, 1 and 2 typed 1, 2 and 3.
  mb[4] = 1;
  mb[6] = 1;
  mb[66] = 2;
  mb[126] = 3;
  // The block-check mark: "OXBN" and form 2 in the last 8 bytes.
  put32(8184, 0x4E42584Fu);
  put32(8188, 2);
  put32(0, 0x767773B4u);
  // Blocks 1 and 2: GroupMap and empty DirectoryBlock, bodies all zero.
  mb[8192 + 4] = 2;
  put32(8192, 0x5EF04FB7u);
  mb[2 * 8192 + 4] = 3;
  put32(2 * 8192, 0x95EC45A7u);
  for (size_t b = 3; b < 128; ++b) put32(b * 8192, FreeBlockCrc(b));
  put32(3 * 8192, 0x97F3532Cu);  // the function against a fixed number too
  return mb;
}

TEST_F(DatafileTest, NewDatafileOfOneMegabyteIsTheGoldenImage) {
  const std::string path = dir_.File("one.dat");
  CreateDatabaseFile(path, 1);
  ASSERT_EQ(SizeOf(path), 1048576);
  const Bytes got = ReadBytes(path, 0, kMB);
  const Bytes expected = ExpectedFirstMegabyte();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      ADD_FAILURE() << "first difference at byte " << i << " (block " << i / 8192 << ", offset "
                    << i % 8192 << "): " << int(got[i]) << " instead of " << int(expected[i]);
      break;
    }
  }

  // The same facts block by block, each check word checked against zlib.
  struct Case {
    int block;
    uint16_t type;
    uint32_t crc;
  };
  std::vector<Case> cases = {{0, 1, 0x767773B4u}, {1, 2, 0x5EF04FB7u}, {2, 3, 0x95EC45A7u}};
  for (int b = 3; b < 128; ++b) cases.push_back({b, 0, FreeBlockCrc(static_cast<uint64_t>(b))});
  int freeBlocks = 0;
  for (const Case& c : cases) {
    const Bytes block(got.begin() + c.block * 8192, got.begin() + (c.block + 1) * 8192);
    EXPECT_EQ(U16At(block, 4), c.type) << "block " << c.block;
    EXPECT_EQ(U32At(block, 0), c.crc) << "block " << c.block;
    EXPECT_EQ(U32At(block, 0), ZlibBlockCheck(block, static_cast<uint64_t>(c.block))) << "block " << c.block;
    if (c.type == 0) ++freeBlocks;
  }
  EXPECT_EQ(freeBlocks, 125);
  // BlockMap entry types in file order; bytes from 7686 on are zero but
  // for the mark.
  const uint8_t* map = got.data();
  EXPECT_TRUE(HasBlockCheckMark(map));
  for (uint32_t i = 0; i < 128; ++i) {
    EXPECT_EQ(BlockMapEntryType(map, i), i == 0 ? 1 : i == 1 ? 2 : i == 2 ? 3 : 0) << i;
    EXPECT_EQ(BlockMapEntryModified(map, i), 0) << i;
  }
}

// Checks megabyte k (k >= 1) of a file as an appended megabyte.
void ExpectAppendedMegabyte(const std::string& path, int64_t k, bool withGroupMap) {
  const uint64_t first = 128 * static_cast<uint64_t>(k);
  const Bytes map = ReadBlock(path, 128 * k);
  EXPECT_EQ(U16At(map, 4), 1) << "megabyte " << k;
  EXPECT_EQ(U32At(map, 0), ZlibBlockCheck(map, first)) << "megabyte " << k;
  EXPECT_FALSE(HasBlockCheckMark(map.data())) << "only block 0 carries the mark";
  EXPECT_EQ(BlockMapEntryType(map.data(), 0), 1);
  EXPECT_EQ(BlockMapEntryType(map.data(), 1), withGroupMap ? 2 : 0) << "megabyte " << k;
  for (uint32_t i = 2; i < 128; ++i) EXPECT_EQ(BlockMapEntryType(map.data(), i), 0);
  for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(BlockMapEntryModified(map.data(), i), 0);

  const Bytes second = ReadBlock(path, 128 * k + 1);
  const auto formatted = [](uint64_t number, uint8_t type) {
    Bytes b(kBlockSize, 0);
    b[4] = type;
    const uint32_t check = ZlibBlockCheck(b, number);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(check >> (8 * i));
    return b;
  };
  EXPECT_EQ(second, formatted(first + 1, withGroupMap ? 2 : 0)) << "block " << first + 1;
  EXPECT_EQ(ReadBlock(path, 128 * k + 2), formatted(first + 2, 0));
  EXPECT_EQ(ReadBlock(path, 128 * k + 127), formatted(first + 127, 0));
  EXPECT_EQ(U32At(ReadBlock(path, 128 * k + 127), 0), FreeBlockCrc(first + 127));
}

TEST_F(DatafileTest, CreateWritesWholeFormattedMegabytes) {
  struct Case {
    int32_t requested;
    int64_t megabytes;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {5, 5}, {0, 1}, {-3, 1}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_.File("sized" + std::to_string(n++) + ".dat");
    CreateDatabaseFile(path, c.requested);
    EXPECT_EQ(SizeOf(path), c.megabytes * kMB) << "requested " << c.requested;
    EXPECT_EQ(DatabaseFileSizeMB(path), c.megabytes);
    EXPECT_EQ(ReadBytes(path, 0, kMB), ExpectedFirstMegabyte());
    for (int64_t k = 1; k < c.megabytes; ++k) ExpectAppendedMegabyte(path, k, false);
  }
}

TEST_F(DatafileTest, CreateMakesMissingDirectories) {
  const std::string path = dir_.File("a/b/c/deep.dat");
  CreateDatabaseFile(path, 1);
  EXPECT_EQ(SizeOf(path), kMB);
}

TEST_F(DatafileTest, ExtendAppendsFormattedMegabytes) {
  const std::string path = dir_.File("grow.dat");
  CreateDatabaseFile(path, 1);
  ExtendDatabaseFile(path, 2);
  EXPECT_EQ(SizeOf(path), 3 * kMB);
  EXPECT_EQ(DatabaseFileSizeMB(path), 3);
  EXPECT_EQ(ReadBytes(path, 0, kMB), ExpectedFirstMegabyte());
  ExpectAppendedMegabyte(path, 1, false);
  ExpectAppendedMegabyte(path, 2, false);
  // Fewer than one megabyte appends nothing.
  ExtendDatabaseFile(path, 0);
  ExtendDatabaseFile(path, -5);
  EXPECT_EQ(SizeOf(path), 3 * kMB);
}

TEST_F(DatafileTest, AppendMegabyteGoesToTheEndWhereverThePositionIs) {
  const std::string path = dir_.File("append.dat");
  CreateDatabaseFile(path, 1);
  File f;
  ASSERT_TRUE(f.Open(path, OpenMode::kReadWrite));
  ASSERT_EQ(f.Seek(4096, SEEK_SET), 4096);
  AppendMegabyte(f);
  EXPECT_EQ(f.Size(), 2 * kMB);
  EXPECT_EQ(f.Seek(0, SEEK_CUR), 2 * kMB);
  AppendMegabyte(f);
  EXPECT_EQ(f.Size(), 3 * kMB);
  f.Close();
  EXPECT_EQ(ReadBytes(path, 0, kMB), ExpectedFirstMegabyte());
  ExpectAppendedMegabyte(path, 1, false);
  ExpectAppendedMegabyte(path, 2, false);
}

TEST_F(DatafileTest, AppendAtARegionBoundaryWritesTheRegionsGroupMap) {
  // Sparse files stand for the formatted gigabyte: the append reads only the
  // size. Region 1 starts at block 131,072; its GroupMap is block 131,073.
  struct Case {
    int64_t startMegabytes;
    bool groupMap;
  };
  const Case cases[] = {{1023, false}, {1024, true}, {1025, false}, {2048, true}};
  for (const Case& c : cases) {
    const std::string path = dir_.File("sparse" + std::to_string(c.startMegabytes) + ".dat");
    MakeFileOfSize(path, c.startMegabytes * kMB);
    File f;
    ASSERT_TRUE(f.Open(path, OpenMode::kReadWrite));
    AppendMegabyte(f);
    f.Close();
    EXPECT_EQ(SizeOf(path), (c.startMegabytes + 1) * kMB);
    ExpectAppendedMegabyte(path, c.startMegabytes, c.groupMap);
    std::filesystem::remove(path);
  }

  // Grown one megabyte at a time across the boundary: the GroupMap lands in
  // block 131,073 and the next megabyte has none.
  const std::string path = dir_.File("region.dat");
  MakeFileOfSize(path, 1024 * kMB);
  ExtendDatabaseFile(path, 2);
  EXPECT_EQ(DatabaseFileSizeMB(path), 1026);
  const Bytes groupMap = ReadBlock(path, 131073);
  EXPECT_EQ(U16At(groupMap, 4), 2);
  EXPECT_EQ(U32At(groupMap, 0), ZlibBlockCheck(groupMap, 131073));
  EXPECT_EQ(BlockMapEntryType(ReadBlock(path, 131072).data(), 1), 2);
  ExpectAppendedMegabyte(path, 1024, true);
  ExpectAppendedMegabyte(path, 1025, false);
}

TEST_F(DatafileTest, SizeInMegabytesIsRoundedDown) {
  struct Case {
    int64_t bytes;
    int32_t megabytes;
  };
  const Case cases[] = {{0, 0}, {kMB - 1, 0}, {kMB, 1}, {3 * kMB + kMB / 2, 3}, {7 * kMB, 7}};
  for (const Case& c : cases) {
    const std::string path = dir_.File("size.dat");
    MakeFileOfSize(path, c.bytes);
    EXPECT_EQ(DatabaseFileSizeMB(path), c.megabytes) << c.bytes << " bytes";
  }
}

// ---------------------------------------------------------------------------
// Errors.

// A regular file that cannot be opened for writing, even by root: a chmod
// 0444 file for other users, else a read-only kernel attribute. "" if none.
std::string UnwritableFile(const TempDir& dir) {
  const std::string own = dir.File("readonly.dat");
  MakeFileOfSize(own, kMB);
  ::chmod(own.c_str(), 0444);
  for (const std::string& candidate : {own, std::string("/sys/devices/system/cpu/possible")}) {
    if (!platform::FileExists(candidate)) continue;
    File probe;
    if (!probe.Open(candidate, OpenMode::kReadWrite)) return candidate;
  }
  return "";
}

TEST_F(DatafileTest, ErrorsOfCreateExtendAndSize) {
  const std::string existing = dir_.File("existing.dat");
  CreateDatabaseFile(existing, 1);
  const std::string directory = dir_.File("adir");
  ASSERT_TRUE(platform::CreateDirectory(directory));
  const std::string plainFile = dir_.File("plain");
  MakeFileOfSize(plainFile, 10);
  const std::string missing = dir_.File("missing.dat");
  const std::string ragged = dir_.File("ragged.dat");
  MakeFileOfSize(ragged, kMB + 100);

  struct Case {
    const char* what;
    std::function<void()> call;
    ZErrorCode code;
    ErrorPlace where;
  };
  const Case cases[] = {
      {"create over an existing datafile", [&] { CreateDatabaseFile(existing, 1); },
       ZErrorCode::Database, place::CreateDatafileExists},
      {"create where a directory of the name is", [&] { CreateDatabaseFile(directory, 1); },
       ZErrorCode::Database, place::CreateDatafileCreateFailed},
      {"create below a plain file", [&] { CreateDatabaseFile(plainFile + "/sub/x.dat", 1); },
       ZErrorCode::Database, place::CreateDatafileDirectoryFailed},
      {"create with an empty path", [&] { CreateDatabaseFile("", 1); }, ZErrorCode::Database,
       place::CreateDatafileCreateFailed},
      {"extend a missing file", [&] { ExtendDatabaseFile(missing, 1); }, ZErrorCode::Database,
       place::ExtendDatafileNoSuchFile},
      {"extend a directory", [&] { ExtendDatabaseFile(directory, 1); }, ZErrorCode::Database,
       place::ExtendDatafileNoSuchFile},
      {"extend a ragged file", [&] { ExtendDatabaseFile(ragged, 1); }, ZErrorCode::Database,
       place::AppendMegabyteSizeNotWhole},
      {"size of a missing file", [&] { DatabaseFileSizeMB(missing); }, ZErrorCode::Database,
       place::DatafileSizeNoSuchFile},
      {"size of a directory", [&] { DatabaseFileSizeMB(directory); }, ZErrorCode::Database,
       place::DatafileSizeNoSuchFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRaise(c.call, c.code, c.where);
  }
  // Nothing was written by the refusals.
  EXPECT_EQ(SizeOf(existing), kMB);
  EXPECT_EQ(ReadBytes(existing, 0, kMB), ExpectedFirstMegabyte());
  EXPECT_EQ(SizeOf(ragged), kMB + 100);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_EQ(SizeOf(plainFile), 10);
}

TEST_F(DatafileTest, OpenFailuresOfExtendAndSize) {
  const std::string path = UnwritableFile(dir_);
  if (path.empty()) GTEST_SKIP() << "no file here refuses to be opened for writing";
  const int64_t before = SizeOf(path);
  ExpectRaise([&] { ExtendDatabaseFile(path, 1); }, ZErrorCode::Database,
              place::ExtendDatafileOpenFailed);
  ExpectRaise([&] { DatabaseFileSizeMB(path); }, ZErrorCode::Database,
              place::DatafileSizeOpenFailed);
  EXPECT_EQ(SizeOf(path), before);
}

TEST_F(DatafileTest, InitialMegabyteNeedsAWholeNumberOfMegabytes) {
  const std::string path = dir_.File("ragged.dat");
  MakeFileOfSize(path, 4096);
  File f;
  ASSERT_TRUE(f.Open(path, OpenMode::kReadWrite));
  ExpectRaise([&] { WriteInitialMegabyte(f); }, ZErrorCode::Database,
              place::InitialMegabyteSizeNotWhole);
  ExpectRaise([&] { AppendMegabyte(f); }, ZErrorCode::Database,
              place::AppendMegabyteSizeNotWhole);
  EXPECT_EQ(f.Size(), 4096);
}

TEST_F(DatafileTest, EachBlockOfTheInitialMegabyteReportsItsOwnWriteFailure) {
  struct Case {
    int64_t limit;  // bytes the file may reach
    ErrorPlace where;
  };
  const Case cases[] = {
      {0, place::InitialMegabyteWriteBlock0Failed},
      {4096, place::InitialMegabyteWriteBlock0Failed},
      {8192, place::InitialMegabyteWriteBlock1Failed},
      {2 * 8192 + 1, place::InitialMegabyteWriteBlock2Failed},
      {3 * 8192, place::InitialMegabyteWriteBlock3Failed},
      {4 * 8192, place::InitialMegabyteWriteFreeBlocksFailed},
      {kMB - 1, place::InitialMegabyteWriteFreeBlocksFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PlaceText(c.where) + " at limit " + std::to_string(c.limit));
    const std::string path = dir_.File("limited.dat");
    std::filesystem::remove(path);
    File f;
    ASSERT_TRUE(f.Open(path, OpenMode::kCreateNew));
    {
      FileSizeLimit limit(c.limit);
      if (!limit.active()) GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
      ExpectRaise([&] { WriteInitialMegabyte(f); }, ZErrorCode::Write, c.where);
    }
  }
}

TEST_F(DatafileTest, FailedAppendLeavesTheFileAsItWas) {
  const std::string path = dir_.File("undo.dat");
  CreateDatabaseFile(path, 2);
  const Bytes before = ReadBytes(path, 0, 2 * kMB);
  File f;
  ASSERT_TRUE(f.Open(path, OpenMode::kReadWrite));
  {
    // Half of the new megabyte fits under the limit: the write stops part way.
    FileSizeLimit limit(2 * kMB + kMB / 2);
    if (!limit.active()) GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
    ExpectRaise([&] { AppendMegabyte(f); }, ZErrorCode::Write, place::AppendMegabyteWriteFailed);
    ExpectRaise([&] { ExtendDatabaseFile(path, 3); }, ZErrorCode::Write,
                place::AppendMegabyteWriteFailed);
  }
  EXPECT_EQ(f.Size(), 2 * kMB);
  EXPECT_EQ(f.Seek(0, SEEK_CUR), 2 * kMB);
  EXPECT_EQ(ReadBytes(path, 0, 2 * kMB), before);
  // The file is still a good datafile and takes the next append.
  AppendMegabyte(f);
  f.Close();
  EXPECT_EQ(DatabaseFileSizeMB(path), 3);
  ExpectAppendedMegabyte(path, 2, false);
}

TEST_F(DatafileTest, FailedCreationRemovesTheFileItMade) {
  // A handle whose writes fail: the first block cannot be written.
  {
    const std::string path = dir_.File("readonly-handle.dat");
    File made;
    ASSERT_TRUE(made.Open(path, OpenMode::kCreateNew));
    made.Close();
    File f;
    ASSERT_TRUE(f.Open(path, OpenMode::kRead));
    ExpectRaise([&] { db_struct_detail::FormatCreatedDatafile(f, path, 3); }, ZErrorCode::Write,
                place::InitialMegabyteWriteBlock0Failed);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(path));
    CreateDatabaseFile(path, 1);
    EXPECT_EQ(SizeOf(path), kMB);
  }
  // A real creation that runs out of room in its third megabyte.
  {
    const std::string path = dir_.File("sub/too-big.dat");
    {
      FileSizeLimit limit(2 * kMB + 8192);
      if (!limit.active()) GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
      ExpectRaise([&] { CreateDatabaseFile(path, 4); }, ZErrorCode::Write,
                  place::AppendMegabyteWriteFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    CreateDatabaseFile(path, 4);
    EXPECT_EQ(DatabaseFileSizeMB(path), 4);
  }
}

// ---------------------------------------------------------------------------
// The orvexmkdb command.

std::string ToolPath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  const std::filesystem::path exe(self);
  return (exe.parent_path().parent_path() / "bin" / "orvexmkdb").string();
}

struct ToolRun {
  int exitCode = -1;
  std::string err;
};

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args,
                const std::string& errFile) {
  ToolRun run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << tool << ": " << std::strerror(rc);
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = platform::testing::ReadTextFile(errFile);
  return run;
}

TEST_F(DatafileTest, ToolCreatesRefusesAndChecksItsArguments) {
  const std::string tool = ToolPath();
  if (!platform::FileExists(tool)) GTEST_SKIP() << "orvexmkdb is not built at " << tool;
  const std::string errFile = dir_.File("stderr.txt");

  // Success: the default is one megabyte, a size may be given.
  const std::string one = dir_.File("tool/one.dat");
  ToolRun run = RunTool(tool, {one}, errFile);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadBytes(one, 0, kMB), ExpectedFirstMegabyte());
  EXPECT_EQ(SizeOf(one), kMB);
  const std::string three = dir_.File("three.dat");
  run = RunTool(tool, {three, "3"}, errFile);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(DatabaseFileSizeMB(three), 3);

  // An existing path: exit 1, saying so with the path.
  run = RunTool(tool, {one, "2"}, errFile);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "orvexmkdb: " + one + ": a file of that name exists; it is left as it is\n");
  EXPECT_EQ(SizeOf(one), kMB);

  // Bad arguments: exit 2 with the usage text, and no file made.
  const std::string bad = dir_.File("bad.dat");
  const std::vector<std::vector<std::string>> badArgs = {
      {},           {bad, "0"},      {bad, "131073"}, {bad, "-1"},   {bad, "12x"},
      {bad, ""},    {bad, "1.5"},    {bad, " 2"},     {bad, "99999999999999999999"},
      {bad, "1", "extra"},           {""},
  };
  for (const auto& args : badArgs) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    run = RunTool(tool, args, errFile);
    EXPECT_EQ(run.exitCode, 2) << shown;
    EXPECT_NE(run.err.find("Usage: orvexmkdb PATH [MB]"), std::string::npos) << shown;
    EXPECT_FALSE(std::filesystem::exists(bad)) << shown;
  }

  // The largest size is accepted (checked without writing 128 GB: the path
  // exists, so the size is validated and then creation is refused).
  run = RunTool(tool, {one, "131072"}, errFile);
  EXPECT_EQ(run.exitCode, 1) << run.err;
}

TEST_F(DatafileTest, ToolConvertsAnEarlierDatafileAndSaysWhyNotWhenItCannot) {
  const std::string tool = ToolPath();
  if (!platform::FileExists(tool)) GTEST_SKIP() << "orvexmkdb is not built at " << tool;
  const std::string errFile = dir_.File("stderr.txt");
  const std::string old = dir_.File("old.dat");
  CreateDatabaseFile(old, 2);
  ASSERT_TRUE(test::MakeEarlierForm(old));

  // A damaged block: exit 1, the block named, nothing changed.
  Bytes damaged = ReadBytes(old, 0, 2 * kMB);
  damaged[140 * kBlockSize + 77] ^= 1;
  {
    File f;
    ASSERT_TRUE(f.Open(old, OpenMode::kReadWrite));
    ASSERT_EQ(f.WriteAt(0, damaged.data(), damaged.size()), static_cast<int64_t>(damaged.size()));
  }
  ToolRun run = RunTool(tool, {"--upgrade", old}, errFile);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "orvexmkdb: " + old +
                         ": not converted: block 140 fails its checksum; the datafile's blocks were left as "
                         "they were\n");
  EXPECT_EQ(ReadBytes(old, 0, 2 * kMB), damaged);

  // Mended: converted (exit 0), and converting again changes nothing.
  damaged[140 * kBlockSize + 77] ^= 1;
  {
    File f;
    ASSERT_TRUE(f.Open(old, OpenMode::kReadWrite));
    ASSERT_EQ(f.WriteAt(0, damaged.data(), damaged.size()), static_cast<int64_t>(damaged.size()));
  }
  for (int time = 0; time < 2; ++time) {
    run = RunTool(tool, {"--upgrade", old}, errFile);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  const Bytes converted = ReadBytes(old, 0, 2 * kMB);
  EXPECT_TRUE(HasBlockCheckMark(converted.data()));
  for (uint64_t b = 0; b < 256; ++b) EXPECT_TRUE(BlockCrcHolds(converted.data() + b * kBlockSize, b)) << b;

  // Bad arguments: exit 2 with the usage text.
  const std::vector<std::vector<std::string>> badArgs = {{"--upgrade"}, {"--upgrade", ""}, {"--upgrade", old, "2"}};
  for (const auto& args : badArgs) {
    run = RunTool(tool, args, errFile);
    EXPECT_EQ(run.exitCode, 2) << args.size();
    EXPECT_NE(run.err.find("orvexmkdb --upgrade PATH"), std::string::npos) << run.err;
  }
  // No such file: exit 1 with the system's reason.
  run = RunTool(tool, {"--upgrade", dir_.File("absent.dat")}, errFile);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "orvexmkdb: " + dir_.File("absent.dat") +
                         ": not converted: it cannot be opened for writing (No such file or directory)\n");
}

}  // namespace
}  // namespace orx
