// db_backup_writer.h - the online backup: FULL (every block) or DIFF (the
// blocks whose modified flag is set in their BlockMap) of one or more
// databases into one backup file (db_backup_format.h), while the daemons run.
//
// Order of work: validate (options, file name, selection; nothing touched),
// flush every changed block through the write daemon (so the modified flags
// describe everything the cache changed), create the folders and a temporary
// file beside the target, write header and entries, the full pass (FULL
// only), the modified pass, the final pass, the sizes, the journal's backup
// mark, the end record, the sizes and the CRC; sync, rename the temporary
// file onto the target. Only then can the target be mistaken for a backup.
//
// Modified flags: each block's flag is cleared as its record is made, the
// map's own flag just before the map's record; the maps go back to the write
// daemon changed. A backup that fails or is interrupted after it began
// clearing flags sets every one of them again (the next DIFF still holds
// those blocks) and deletes its temporary file. A read-only database is
// copied with its flags left as they are (its maps are never written).
//
// Results: status 0 with text "" (done), status 0 with the trim refusal text
// (done, the journal left untrimmed), or a status 1 to 13 (nothing written;
// see BackupStatus). Errors raised while blocks are copied or the mark is
// appended (INTERRUPT from Ctrl-Break, DATABASE, ...) go on to the caller
// after the clean-up above and the "Backup interrupted." line.
//
// Job thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orx {

enum BackupStatus : int32_t {
  kBackupDone = 0,
  kBackupBothKinds = 1,        // D and F
  kBackupBadOption = 2,        // a letter other than D F R T
  kBackupFileTooLong = 3,      // more than 260 characters
  kBackupFileEmpty = 4,
  kBackupFileInvalid = 5,      // * ? " < > |, a control character, over 255
  kBackupNotMounted = 6,
  kBackupAutoCreate = 7,
  kBackupNoDatabase = 8,
  kBackupNothing = 9,
  kBackupNoDirectory = 10,
  kBackupNoFile = 11,
  kBackupNoCompressor = 12,
  kBackupWriteFailed = 13,
};

struct BackupOutcome {
  int32_t status = kBackupDone;
  std::string text;  // with status 0: "" or the trim refusal
};

// Receives each progress or failure line (without its line end) when the
// options ask for a report.
using BackupReport = std::function<void(const std::string& line)>;

BackupOutcome BackupDatabases(std::string_view options, std::string_view file, std::string_view databases,
                              const BackupReport& report);

namespace backup_testing {
// When set, called on the job's thread before each block of the full and
// modified passes is copied, with the number of blocks copied so far.
using BlockHook = void (*)(uint64_t copied, void* context);
void SetBlockHook(BlockHook hook, void* context);
}  // namespace backup_testing

}  // namespace orx
