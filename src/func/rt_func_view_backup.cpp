// rt_func_view_backup.cpp - $VIEW("DB",16..19): backup, the readers of a
// backup file's description and databases, and restore (contract in
// orx_view_groups.h).
//
//   $VIEW("DB",16,options,file[,databases])  "" when the backup was written;
//                                            the trim refusal text; or the
//                                            status 1 to 13 as a number
//   $VIEW("DB",17,file)                      "0,<signature>,FULL|DIFF,..."
//   $VIEW("DB",18,file)                      the database names joined by ","
//   $VIEW("DB",19,file,options)              "" when restored; the text saying
//                                            the journal was discarded; or the
//                                            status 1 to 22 as a number
// Each argument is taken in its string form; an omitted one reads as "".
#include "func/orx_view_groups.h"

#include <string>

#include "db/db_backup_reader.h"
#include "db/db_backup_writer.h"
#include "db/db_restore.h"
#include "dev/rt_dev.h"
#include "rt_var.h"

namespace orx {

namespace {

std::string Text(const ORXValue* const* args, uint32_t argc, uint32_t i) {
  if (i >= argc || args[i] == nullptr) return {};
  char buf[64];
  const TextView text = ValueText(args[i], buf);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}

const ORXValue* Reply(const std::string& text) {
  if (text.empty()) return EmptyValue();
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

// A progress or failure line on the current device, in pieces a string value
// can hold.
void ReportLine(const std::string& line) {
  for (size_t at = 0; at < line.size(); at += kMaxStringLength) {
    StringStackGuard piece;
    const size_t n = std::min<size_t>(line.size() - at, kMaxStringLength);
    IoWriteStr(MakeStringValue(line.data() + at, static_cast<uint32_t>(n)));
  }
  IoWriteNL();
}

}  // namespace

const ORXValue* ViewBackup(int32_t n, uint32_t argc, const ORXValue* const* args) {
  switch (n) {
    case 16: {
      const BackupOutcome outcome =
          BackupDatabases(Text(args, argc, 2), Text(args, argc, 3), Text(args, argc, 4), &ReportLine);
      if (outcome.status != kBackupDone) return PushInt32(outcome.status);
      return Reply(outcome.text);
    }
    case 17:
      return Reply(ReadBackupInfo(Text(args, argc, 2)));
    case 19: {
      const RestoreOutcome outcome = RestoreDatabase(Text(args, argc, 2), Text(args, argc, 3), &ReportLine);
      if (outcome.status != kRestoreDone) return PushInt32(outcome.status);
      return Reply(outcome.text);
    }
    default:
      return Reply(ReadBackupDatabases(Text(args, argc, 2)));
  }
}

}  // namespace orx
