// db_restore.h - restoring databases from a backup file (db_backup_format.h)
// while the VM runs, and finishing a restore that a crash cut short.
//
// Order of work: options and file name; the file checked whole before
// anything is touched (size, header, signature, CRC, kind, entries, sizes,
// and one inflate pass over the block stream in which every record must name
// a database of the entries and a block inside its backed-up size, every
// image must pass its own check for the block it is filed under (the writer
// stamps each; block 0 also carries the block-check mark), and the stream
// must end with its end record exactly where the sizes begin); the
// databases looked up; a growth beyond a database's limit or the file
// system's free space refused; every changed block flushed by the write
// daemon; the restore mark written; the databases grown or cut to their
// backed-up sizes (a growth that fails cuts the datafile back to the size
// it had);
// the block images written through the buffer cache; a write-daemon
// checkpoint that puts them all in the datafile; the mark removed; the root
// cache, the routine cache and the routine slots emptied; the journal phase
// (db_restore_journal.h).
//
// The restore mark (datafile path + ".rst") names the backup file, its size,
// CRC and stamp. It stands exactly while the datafile may hold a mixture of
// old and restored blocks. A VM that starts and finds it writes the blocks
// of that backup file again (FinishInterruptedRestore); the block images are
// whole blocks, so doing it twice gives the same datafile. When the file is
// gone or changed the databases stay read-only.
//
// A restore that stops with blocks written (an INTERRUPT, a cache error, a
// stream that breaks off, a checkpoint that fails) leaves the mark and the
// restored databases read-only; restoring again (also in the same VM, which
// then accepts them although they are read-only) or starting again puts
// them right.
//
// Job thread only; one restore at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/db_restore_status.h"

namespace orx {

struct RestoreOutcome {
  int32_t status = kRestoreDone;
  // With status 0: "" or, when the journal was discarded because it did not
  // hold the backup's mark, the text saying so.
  std::string text;
};

// $VIEW("DB",19,file,options). Errors raised while blocks are written or
// the journal is replayed go on to the caller after the clean-up and the
// "Database restore interrupted." line.
RestoreOutcome RestoreDatabase(std::string_view file, std::string_view options, const RestoreReport& report);

// The restore mark's path for this VM's datafile ("" without a database).
std::string RestoreMarkPath();

// VM start, after the before-image replay: when a restore mark stands, the
// restore it names is finished. kNone: no mark. kFinished: the blocks were
// written again and the mark removed (the journal, which describes the data
// from before the restore, must then not be applied). kUnfinished: it could
// not be done (detail says why); every database is read-only.
enum class InterruptedRestore { kNone, kFinished, kUnfinished };
struct InterruptedRestoreResult {
  InterruptedRestore state = InterruptedRestore::kNone;
  std::string backupFile;
  std::string detail;
};
InterruptedRestoreResult FinishInterruptedRestore();

namespace restore_testing {
// When set, called on the job's thread before each block image is written,
// with the number written so far in this block phase.
using BlockHook = void (*)(uint64_t written, void* context);
void SetBlockHook(BlockHook hook, void* context);
}  // namespace restore_testing

}  // namespace orx
