// datafile_upgrade_test.cpp - datafiles made by an earlier build, whose block
// checks cover neither the type word nor the block number: refused by the
// claim with a reason that says how to convert them, and converted by
// UpgradeDatafile (db_upgrade.h): every block checked first and left as it
// was when one fails, a pending before-image pass replayed, block 0 marked
// last, and a conversion cut short finished by running it again.
//
// The earlier files are made from files of this build (earlier_datafile_support.h)
// with data blocks of distinct bytes; nothing here needs a VM.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_log.h"
#include "db/db_config_local.h"
#include "db/db_struct.h"
#include "db/db_upgrade.h"
#include "db/db_wd.h"
#include "earlier_datafile_support.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "rt_var.h"

namespace orx {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::testing::ReadTextFile;
using platform::testing::TempDir;
using platform::testing::WriteTextFile;
namespace bij = bij_layout;

constexpr uint64_t kBlocks = 3 * kBlocksPerMegabyte;  // a datafile of 3 MB
constexpr uint64_t kDataBlocks[] = {10, 300};

Bytes ReadAll(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}
void WriteAll(const std::string& path, const Bytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}
uint8_t* BlockIn(Bytes& file, uint64_t b) { return file.data() + b * kBlockSize; }

// A data block image whose bytes depend on `seed`.
Bytes DataImage(uint8_t seed) {
  Bytes b(kBlockSize, 0);
  SetBlockTypeWord(b.data(), BlockType::DataBlock);
  for (size_t i = block_layout::kBodyOffset; i < kBlockSize; ++i) b[i] = static_cast<uint8_t>(i * 17 + seed);
  return b;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    path_ = dir_.File("old.dat");
    MakeEarlierDatafile();
  }
  void TearDown() override { ReleaseDatabaseDirectory(); }

  // The earlier datafile at path_, made anew.
  void MakeEarlierDatafile() {
    platform::RemoveFile(path_);
    platform::RemoveFile(path_ + ".bij");
    CreateDatabaseFile(path_, 3);
    Bytes file = ReadAll(path_);
    for (uint64_t b : kDataBlocks) {
      const Bytes image = DataImage(static_cast<uint8_t>(b));
      std::memcpy(BlockIn(file, b), image.data(), kBlockSize);
    }
    WriteAll(path_, file);
    // Words of 0, which the earlier rule let pass, on a data and a free block.
    ASSERT_TRUE(test::MakeEarlierForm(path_, {300, 200}));
  }

  // Every block passes this build's check, and block 0 carries the mark.
  static void ExpectConverted(const Bytes& file) {
    ASSERT_EQ(file.size(), kBlocks * kBlockSize);
    for (uint64_t b = 0; b < kBlocks; ++b) {
      ASSERT_TRUE(BlockCrcHolds(file.data() + b * kBlockSize, b)) << "block " << b;
    }
    EXPECT_TRUE(HasBlockCheckMark(file.data()));
  }
  // The bytes from offset 4 on agree, block by block (block 0 but its mark).
  static void ExpectSameContents(const Bytes& a, const Bytes& b) {
    ASSERT_EQ(a.size(), b.size());
    for (uint64_t n = 0; n < a.size() / kBlockSize; ++n) {
      const size_t end = n == 0 ? block_layout::kBlockCheckMarkOffset : kBlockSize;
      EXPECT_EQ(std::memcmp(a.data() + n * kBlockSize + 4, b.data() + n * kBlockSize + 4, end - 4), 0)
          << "block " << n;
    }
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(UpgradeTest, TheClaimRefusesAnEarlierDatafileUntilItIsConverted) {
  const std::string reason =
      "was made by an earlier build, whose block checks do not cover the block number; "
      "convert it once with: orvexmkdb --upgrade " + path_;
  for (bool readOnly : {false, true}) {
    const DatafileClaim claim = ClaimDatafile(path_.c_str(), readOnly);
    EXPECT_EQ(claim.refusal, ClaimRefusal::kEarlierForm) << readOnly;
    EXPECT_EQ(claim.cause, reason);
    EXPECT_EQ(HeldDatabasePath(), "");
    LogClaimRefusal(claim);
  }
  EXPECT_NE(ReadTextFile(path_ + ".log").find(": " + path_ + ": " + reason + "\r\n"), std::string::npos);

  EXPECT_EQ(UpgradeDatafile(path_).status, UpgradeStatus::kConverted);
  const DatafileClaim claim = ClaimDatafile(path_.c_str(), false);
  EXPECT_EQ(claim.refusal, ClaimRefusal::kNone) << claim.cause;
}

TEST_F(UpgradeTest, EveryBlockIsStampedForItsNumberAndBlockZeroMarked) {
  const Bytes before = ReadAll(path_);
  const UpgradeResult r = UpgradeDatafile(path_);
  ASSERT_EQ(r.status, UpgradeStatus::kConverted) << r.reason;
  EXPECT_EQ(r.blocksStamped, kBlocks);
  EXPECT_EQ(r.imagesReplayed, 0u);
  const Bytes after = ReadAll(path_);
  ExpectConverted(after);
  ExpectSameContents(before, after);

  // Once is enough: a second run changes nothing.
  const UpgradeResult again = UpgradeDatafile(path_);
  EXPECT_EQ(again.status, UpgradeStatus::kAlreadyCurrent);
  EXPECT_EQ(again.blocksStamped, 0u);
  EXPECT_EQ(ReadAll(path_), after);
  // A datafile made by this build is already in its form.
  const std::string fresh = dir_.File("fresh.dat");
  CreateDatabaseFile(fresh, 1);
  EXPECT_EQ(UpgradeDatafile(fresh).status, UpgradeStatus::kAlreadyCurrent);
}

// A conversion cut short has stamped some blocks but not marked block 0:
// the file is still refused, and running it again finishes it.
TEST_F(UpgradeTest, AConversionCutShortIsFinishedByRunningItAgain) {
  const Bytes earlier = ReadAll(path_);
  for (uint64_t stamped : {uint64_t{1}, uint64_t{128}, uint64_t{301}, kBlocks - 1}) {
    SCOPED_TRACE(std::to_string(stamped) + " blocks stamped before the cut");
    Bytes file = earlier;
    for (uint64_t b = 1; b <= stamped; ++b) SetBlockCrc(BlockIn(file, b), b);
    WriteAll(path_, file);
    EXPECT_EQ(ClaimDatafile(path_.c_str(), false).refusal, ClaimRefusal::kEarlierForm);
    const UpgradeResult r = UpgradeDatafile(path_);
    ASSERT_EQ(r.status, UpgradeStatus::kConverted) << r.reason;
    EXPECT_EQ(r.blocksStamped, kBlocks - stamped);
    const Bytes after = ReadAll(path_);
    ExpectConverted(after);
    ExpectSameContents(earlier, after);
  }
}

// What cannot be converted is refused with its reason, and the datafile
// (and its before-image file) stay byte for byte as they were.
TEST_F(UpgradeTest, WhatCannotBeConvertedIsRefusedAndLeftAsItWas) {
  const Bytes earlier = ReadAll(path_);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string reason;
  };
  const std::string kept = "; the datafile's blocks were left as they were";
  const std::vector<Case> cases = {
      {"a body byte changed",
       [&] {
         Bytes f = earlier;
         BlockIn(f, 300)[5000] ^= 0x08;
         BlockIn(f, 10)[5000] ^= 0x08;
         WriteAll(path_, f);
       },
       "block 10 fails its checksum" + kept},
      {"a word that fits nothing",
       [&] {
         Bytes f = earlier;
         SetBlockCrcWord(BlockIn(f, 257), 0x12345678u);
         WriteAll(path_, f);
       },
       "block 257 fails its checksum" + kept},
      {"block 0 marked with a stale word",
       [&] {
         Bytes f = earlier;
         SetBlockCheckMark(BlockIn(f, 0));
         WriteAll(path_, f);
       },
       "block 0 carries the block-check mark but fails its check"},
      {"no datafile",
       [&] {
         Bytes f = earlier;
         f.resize(f.size() - 1);
         WriteAll(path_, f);
       },
       "not a datafile: its size (3145727 bytes) is not a whole number of megabytes"},
      {"a restore cut short", [&] { WriteTextFile(path_ + ".rst", "mark"); },
       "it holds a restore that was cut short; finish it with the build that began it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, earlier);
    c.damage();
    const Bytes before = ReadAll(path_);
    const UpgradeResult r = UpgradeDatafile(path_);
    EXPECT_EQ(r.status, UpgradeStatus::kRefused);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(ReadAll(path_), before);
    platform::RemoveFile(path_ + ".rst");
  }

  // In use: a VM holds the datafile's lock.
  WriteAll(path_, earlier);
  const int holder = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const UpgradeResult held = UpgradeDatafile(path_);
  ::close(holder);
  EXPECT_EQ(held.status, UpgradeStatus::kRefused);
  EXPECT_EQ(held.reason, "it is in use by another process");
  EXPECT_EQ(ReadAll(path_), earlier);
}

// ---------------------------------------------------------------------------
// A before-image file left by an earlier build's crash.

struct BijRecord {
  uint64_t block;
  Bytes image;  // as the earlier build stamped it
};

Bytes EarlierBij(uint32_t state, const std::vector<BijRecord>& records, const BijCheckpoint& checkpoint) {
  Bytes bytes(bij::kHeaderSize + records.size() * bij::kRecordSize);
  EncodeBijHeader(bytes.data(), state, static_cast<uint32_t>(records.size()), &checkpoint);
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeBijRecord(bytes.data() + bij::kRecordsOffset + i * bij::kRecordSize, 0, records[i].block,
                    records[i].image.data());
  }
  return bytes;
}

Bytes EarlierImage(uint8_t seed, bool zeroWord) {
  Bytes image = DataImage(seed);
  SetBlockCrcWord(image.data(), zeroWord ? 0 : ComputeEarlierBlockCrc(image.data()));
  return image;
}

TEST_F(UpgradeTest, ACompleteBeforeImagePassIsReplayedFirst) {
  const std::string bijPath = path_ + ".bij";
  const BijCheckpoint checkpoint{false, 7, 9};
  const std::vector<BijRecord> records = {{10, EarlierImage(0x41, false)}, {300, EarlierImage(0x42, true)}};
  for (uint32_t state : {uint32_t{kBijComplete}, uint32_t{kBijReplaying}}) {
    SCOPED_TRACE("state " + std::to_string(state));
    MakeEarlierDatafile();
    WriteAll(bijPath, EarlierBij(state, records, checkpoint));
    const UpgradeResult r = UpgradeDatafile(path_);
    ASSERT_EQ(r.status, UpgradeStatus::kConverted) << r.reason;
    EXPECT_EQ(r.imagesReplayed, 2u);
    Bytes after = ReadAll(path_);
    ExpectConverted(after);
    for (const BijRecord& rec : records) {
      EXPECT_EQ(std::memcmp(BlockIn(after, rec.block) + 4, rec.image.data() + 4, kBlockSize - 4), 0)
          << "block " << rec.block;
    }
    // Clean, and the journal's checkpoint kept for the next start.
    const Bytes header = ReadAll(bijPath);
    ASSERT_GE(header.size(), bij::kHeaderSize);
    EXPECT_EQ(LoadU32(header.data() + bij::kStateOffset), kBijClean);
    EXPECT_EQ(LoadU32(header.data() + bij::kCountOffset), 0u);
    const BijCheckpoint kept = DecodeBijCheckpoint(header.data());
    EXPECT_FALSE(kept.clean);
    EXPECT_EQ(kept.ended, 7u);
    EXPECT_EQ(kept.open, 9u);
  }
}

TEST_F(UpgradeTest, BeforeImagesThatWereNeverCompleteOrDoNotHoldAreNotCopied) {
  const std::string bijPath = path_ + ".bij";
  const BijCheckpoint checkpoint{false, 7, 9};
  Bytes damaged = EarlierImage(0x43, false);
  damaged[4000] ^= 1;
  struct Case {
    const char* what;
    Bytes bij;
    UpgradeStatus status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a pass still being written", EarlierBij(kBijWriting, {{10, EarlierImage(0x41, false)}}, checkpoint),
       UpgradeStatus::kConverted, ""},
      {"a damaged image", EarlierBij(kBijComplete, {{10, EarlierImage(0x41, false)}, {300, damaged}}, checkpoint),
       UpgradeStatus::kRefused, "record 1 of " + bijPath + " fails its checksum"},
      {"a block beyond the datafile", EarlierBij(kBijComplete, {{kBlocks, EarlierImage(0x41, false)}}, checkpoint),
       UpgradeStatus::kRefused, "record 0 of " + bijPath + " names no block of the datafile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeEarlierDatafile();
    WriteAll(bijPath, c.bij);
    const Bytes before = ReadAll(path_);
    const UpgradeResult r = UpgradeDatafile(path_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.imagesReplayed, 0u);
    EXPECT_EQ(ReadAll(bijPath), c.bij) << "the before-image file is left alone";
    if (c.status == UpgradeStatus::kRefused) {
      EXPECT_EQ(ReadAll(path_), before);
    } else {
      ExpectSameContents(before, ReadAll(path_));
    }
  }
}

}  // namespace
}  // namespace orx
