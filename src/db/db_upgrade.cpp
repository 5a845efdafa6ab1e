// db_upgrade.cpp - converting an earlier datafile's block checks (contract in
// db_upgrade.h).
#include "db/db_upgrade.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/rt_log.h"
#include "db/db_datafile_check.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "platform/files.h"

namespace orx {

namespace {

namespace bij = bij_layout;

UpgradeResult Refuse(std::string reason) {
  UpgradeResult r;
  r.status = UpgradeStatus::kRefused;
  r.reason = std::move(reason);
  return r;
}

// An error of 0 leaves the reason without system text.
UpgradeResult Fail(std::string what, int error) {
  UpgradeResult r;
  r.status = UpgradeStatus::kFailed;
  r.reason = std::move(what);
  if (error != 0) r.reason += std::string(" (") + SystemErrorText(error) + ")";
  return r;
}

// What the earlier build accepted on reading a block: its CRC over bytes
// 6..8191, or 0 ("not yet computed").
bool EarlierCheckHolds(const uint8_t* block) {
  const uint32_t word = BlockCrcWord(block);
  return word == 0 || word == ComputeEarlierBlockCrc(block);
}

// A block as step 4 accepts it: by the earlier rule, or already stamped by
// a conversion that was cut short.
bool ConvertibleBlock(const uint8_t* block, uint64_t number) {
  // Only the second test uses the number. The earlier CRC does not depend on it, so an earlier
  // image passes under any block number.
  return EarlierCheckHolds(block) || BlockCrcHolds(block, number);
}

// Step 3: the before-image file's complete pass, copied into the datafile.
// An empty or absent file, or one whose pass never completed (state clean
// or writing: the datafile was not touched by it), needs nothing.
UpgradeResult ReplayEarlierBeforeImages(const std::string& path, platform::File& datafile, uint64_t blocks) {
  // kConverted from this function means only that the caller may go on; it stamps nothing itself.
  UpgradeResult done;
  done.status = UpgradeStatus::kConverted;
  const std::string bijPath = path + ".bij";
  if (!platform::FileExists(bijPath)) return done;
  platform::File bijFile;
  if (!bijFile.Open(bijPath, platform::OpenMode::kReadWrite)) {
    return Fail("its before-image file " + bijPath + " cannot be opened", errno);
  }
  const int64_t size = bijFile.Size();
  if (size < 0) return Fail("the size of " + bijPath + " cannot be read", errno);
  if (size == 0) return done;
  uint8_t header[bij::kHeaderSize];
  if (bijFile.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header) ||
      LoadU32(header + bij::kVersionOffset) != bij::kVersion ||
      std::memcmp(header + bij::kSignatureOffset, bij::kSignature, bij::kSignatureWidth) != 0) {
    return Refuse("its before-image file " + bijPath + " is not one this build can read");
  }
  const uint32_t state = LoadU32(header + bij::kStateOffset);
  if (state == kBijClean || state == kBijWriting) return done;
  // A pass marked as replaying was cut short while being copied. Its images are whole blocks, so
  // copying them all again from record 0 gives the same result.
  if (state != kBijComplete && state != kBijReplaying) {
    return Refuse("its before-image file " + bijPath + " has an unknown state");
  }
  const uint32_t count = LoadU32(header + bij::kCountOffset);
  // The count is widened before multiplying, because a 32-bit product could wrap to a small number
  // and let a damaged count pass.
  if (bij::kRecordsOffset + static_cast<uint64_t>(count) * bij::kRecordSize > static_cast<uint64_t>(size)) {
    return Refuse("its before-image file " + bijPath + " holds fewer records than its header says");
  }
  // Every record is checked before the first is copied.
  std::vector<uint8_t> record(bij::kRecordSize);
  // Each call refills the one shared buffer, so pointers into record describe only the record read
  // last.
  const auto readRecord = [&](uint32_t i) {
    return bijFile.ReadAt(static_cast<int64_t>(bij::kRecordsOffset + uint64_t{i} * bij::kRecordSize),
                          record.data(), record.size()) == static_cast<int64_t>(record.size());
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (!readRecord(i)) return Fail("record " + std::to_string(i) + " of " + bijPath + " cannot be read", errno);
    const uint32_t database = LoadU32(record.data() + bij::kRecordDatabaseOffset);
    const uint64_t block = LoadU64(record.data() + bij::kRecordBlockOffset);
    // Only one datafile is open here, so index 0 is the only database accepted. The bound on the
    // block keeps a damaged record from writing past the end of the file.
    if (database != 0 || block >= blocks) {
      return Refuse("record " + std::to_string(i) + " of " + bijPath + " names no block of the datafile");
    }
    if (!ConvertibleBlock(record.data() + bij::kRecordImageOffset, block)) {
      return Refuse("record " + std::to_string(i) + " of " + bijPath + " fails its checksum");
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!readRecord(i)) return Fail("record " + std::to_string(i) + " of " + bijPath + " cannot be read", errno);
    const uint64_t block = LoadU64(record.data() + bij::kRecordBlockOffset);
    const uint8_t* image = record.data() + bij::kRecordImageOffset;
    // The bytes about to be copied come from a second read, so the first loop's check does not
    // cover them. On a failure here the header still calls the pass complete or replaying, and
    // another run starts again at record 0.
    if (!ConvertibleBlock(image, block)) {
      return Refuse("record " + std::to_string(i) + " of " + bijPath + " changed while it was read");
    }
    // The image goes in with the check word it came with; UpgradeDatafile stamps it later along
    // with the other blocks.
    if (datafile.WriteAt(static_cast<int64_t>(block * kBlockSize), image, kBlockSize) !=
        static_cast<int64_t>(kBlockSize)) {
      return Fail("block " + std::to_string(block) + " cannot be written", errno);
    }
  }
  // The images must be on the device before the header says clean. In the other order a crash
  // could leave a datafile lacking some images and a header saying there is nothing to replay.
  if (!datafile.Sync()) return Fail("the datafile cannot be synced", errno);
  // Clean, with the pass's checkpoint: the next start's journal recovery
  // begins where this pass left the datafile.
  const BijCheckpoint checkpoint = DecodeBijCheckpoint(header);
  // Encoding zeroes the whole header first, which is why the checkpoint was decoded into its own
  // variable beforehand.
  EncodeBijHeader(header, kBijClean, 0, &checkpoint);
  if (bijFile.WriteAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header) || !bijFile.Sync()) {
    return Fail("the header of " + bijPath + " cannot be written", errno);
  }
  done.imagesReplayed = count;
  return done;
}

}  // namespace

UpgradeResult UpgradeDatafile(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::kReadWrite)) {
    return Refuse(std::string("it cannot be opened for writing (") + SystemErrorText(errno) + ")");
  }
  if (!file.LockExclusiveNoWait()) return Refuse("it is in use by another process");
  if (const std::string problem = DatafileFormatProblem(file); !problem.empty()) {
    return Refuse("not a datafile: " + problem);
  }
  // One buffer serves for block 0 alone and later for whole megabytes, so each read replaces what
  // the previous one left.
  std::vector<uint8_t> megabyte(static_cast<size_t>(kMegabyteBytes));
  if (file.ReadAt(0, megabyte.data(), kBlockSize) != static_cast<int64_t>(kBlockSize)) {
    return Fail("block 0 cannot be read", errno);
  }
  // The mark is written only after the other blocks are stamped and synced, so block 0 alone
  // answers for the whole file. A current datafile returns here before the restore mark or the
  // before-image file is looked at.
  if (HasBlockCheckMark(megabyte.data())) {
    if (BlockCrcHolds(megabyte.data(), 0)) {
      UpgradeResult r;
      r.status = UpgradeStatus::kAlreadyCurrent;
      return r;
    }
    return Refuse("block 0 carries the block-check mark but fails its check");
  }
  if (platform::FileExists(path + ".rst")) {
    return Refuse("it holds a restore that was cut short; finish it with the build that began it");
  }
  const int64_t size = file.Size();
  if (size <= 0) return Fail("its size cannot be read", errno);
  // With 8192-byte blocks, a size of 3,145,728 gives 384 blocks, so a before-image record may name
  // blocks 0 to 383.
  const uint64_t blocks = static_cast<uint64_t>(size) / kBlockSize;
  const uint64_t megabytes = static_cast<uint64_t>(size) / kMegabyteBytes;

  // This must come before the checks of step 4: an interrupted pass may have left blocks half
  // written, and only its images make them whole. The result also carries imagesReplayed through
  // to the end.
  UpgradeResult result = ReplayEarlierBeforeImages(path, file, blocks);
  if (result.status != UpgradeStatus::kConverted) return result;

  const auto readMegabyte = [&](uint64_t m) {
    return file.ReadAt(static_cast<int64_t>(m * kMegabyteBytes), megabyte.data(), megabyte.size()) ==
           static_cast<int64_t>(megabyte.size());
  };
  // Step 4: nothing is changed until every block has passed.
  for (uint64_t m = 0; m < megabytes; ++m) {
    if (!readMegabyte(m)) return Fail("megabyte " + std::to_string(m) + " cannot be read", errno);
    for (uint32_t i = 0; i < kBlocksPerMegabyte; ++i) {
      // The number counts from the start of the file, not of the megabyte, because this build's
      // check includes it.
      const uint64_t number = m * kBlocksPerMegabyte + i;
      if (!ConvertibleBlock(megabyte.data() + i * kBlockSize, number)) {
        return Refuse("block " + std::to_string(number) +
                      " fails its checksum; the datafile's blocks were left as they were");
      }
    }
  }
  // Step 5: block 0 last, after everything else is on the device.
  for (uint64_t m = 0; m < megabytes; ++m) {
    // Step 4 kept no data beyond its last megabyte, so each one is read again.
    if (!readMegabyte(m)) return Fail("megabyte " + std::to_string(m) + " cannot be read", errno);
    bool changed = false;
    // Only megabyte 0 starts at index 1; its block 0 is written back unchanged, still without the
    // mark.
    for (uint32_t i = m == 0 ? 1 : 0; i < kBlocksPerMegabyte; ++i) {
      const uint64_t number = m * kBlocksPerMegabyte + i;
      uint8_t* block = megabyte.data() + i * kBlockSize;
      // Blocks stamped by a run that was cut short are skipped and not counted, and a megabyte
      // with nothing to change is not written.
      if (BlockCrcHolds(block, number)) continue;
      SetBlockCrc(block, number);
      changed = true;
      ++result.blocksStamped;
    }
    if (changed && file.WriteAt(static_cast<int64_t>(m * kMegabyteBytes), megabyte.data(), megabyte.size()) !=
                       static_cast<int64_t>(megabyte.size())) {
      return Fail("megabyte " + std::to_string(m) + " cannot be written", errno);
    }
  }
  // Without this sync the device could store the mark before some stamps, and a crash would then
  // leave a file that passes as current with blocks that fail their check.
  if (!file.Sync()) return Fail("the datafile cannot be synced", errno);
  // The buffer now holds the last megabyte processed, so block 0 has to be fetched again.
  if (file.ReadAt(0, megabyte.data(), kBlockSize) != static_cast<int64_t>(kBlockSize)) {
    return Fail("block 0 cannot be read", errno);
  }
  // The mark goes in before the check is computed, since it is part of the contents the check
  // covers.
  SetBlockCheckMark(megabyte.data());
  SetBlockCrc(megabyte.data(), 0);
  if (file.WriteAt(0, megabyte.data(), kBlockSize) != static_cast<int64_t>(kBlockSize) || !file.Sync()) {
    return Fail("block 0 cannot be written", errno);
  }
  // Block 0 is counted apart from the loop. For 384 blocks that all carry the earlier CRC, the
  // loop counts 383 and this makes 384; a rerun that lacked only the mark reports 1.
  ++result.blocksStamped;
  result.status = UpgradeStatus::kConverted;
  return result;
}

}  // namespace orx
