// db_upgrade.h - converting a datafile made by an earlier build to the block
// checks of this one.
//
// Earlier datafiles stamp each block with the CRC-32 of its bytes 6..8191
// alone (0 allowed on disk, "not yet computed"): a changed byte under a
// zeroed word, or another block's whole image written in a block's place,
// read as good data. This build's check word also covers the type word and
// the block's number, and 0 is damage (db_struct.h). A VM refuses a datafile
// without the block-check mark in block 0; UpgradeDatafile converts one:
//
//   1. The datafile is opened for writing and its lock taken (a running VM
//      holds it: refused), and it must have the shape of a datafile.
//   2. A restore mark beside it (a restore cut short) is refused: the backup
//      it names holds images of the earlier form.
//   3. A before-image file that holds a complete write pass not yet replayed
//      is replayed first, each image checked by the earlier rule, then
//      marked clean with the checkpoint it carried (journal recovery at the
//      next start needs it).
//   4. Every block is checked before any is changed: its word must be 0, the
//      earlier CRC, or already this build's check (a conversion cut short).
//      The first block that fails ends the conversion, named, with the
//      blocks as they were.
//   5. Every block but block 0 is stamped with this build's check; the file
//      is synced; only then does block 0 get the mark and its check, and the
//      file is synced again. A conversion cut short at any point can be run
//      again: until the mark is down the file is refused by a VM, and blocks
//      already stamped pass step 4.
//
// No VM is needed; nothing here touches process state. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orx {

enum class UpgradeStatus {
  kConverted,       // stamped, marked and synced
  kAlreadyCurrent,  // block 0 carries the mark and its check holds: nothing done
  kRefused,         // `reason` says why; the blocks are as they were
  kFailed,          // a read, write or sync failed part way: run it again
};

struct UpgradeResult {
  UpgradeStatus status = UpgradeStatus::kRefused;
  std::string reason;         // for kRefused and kFailed
  uint64_t blocksStamped = 0;  // blocks whose word this run rewrote
  uint32_t imagesReplayed = 0; // before-image records copied in step 3
};

UpgradeResult UpgradeDatafile(const std::string& path);

}  // namespace orx
