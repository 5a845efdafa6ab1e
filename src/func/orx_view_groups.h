// orx_view_groups.h - the $VIEW groups that FuncView (orx_view.h) hands a
// call to once the group name has matched. Each takes the whole argument
// list (argc counts the group and the sub-function number) and checks its
// own argument counts; the result is pushed on the string stack.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// "JRNL": the journal directory and files, the switch and trim signals, and
// the journal viewer (open, header, records).
const ORXValue* ViewJournal(uint32_t argc, const ORXValue* const* args);
// "LOCK": the lock area.
const ORXValue* ViewLock(uint32_t argc, const ORXValue* const* args);
// "PROC": the job's switches and the process.
const ORXValue* ViewProcess(uint32_t argc, const ORXValue* const* args);
// "ERR": the place of the last error, the texts of the M errors and the
// return code of the last $ZDLL call.
const ORXValue* ViewError(uint32_t argc, const ORXValue* const* args);
// "DEV": device internals (TCP sockets, serial port events, file positions,
// mnemonic spaces).
const ORXValue* ViewDevice(uint32_t argc, const ORXValue* const* args);
// "LOG": the log file.
const ORXValue* ViewLog(uint32_t argc, const ORXValue* const* args);
// "DUMP": diagnostic dumps; never raises an error.
const ORXValue* ViewDump(uint32_t argc, const ORXValue* const* args);
// "PERF": the performance counters' per-second values, names and help.
const ORXValue* ViewPerf(uint32_t argc, const ORXValue* const* args);
// "DB": the database group.
const ORXValue* ViewDatabase(uint32_t argc, const ORXValue* const* args);
// "DB" 16 to 19: backup, the readers of a backup file's description and
// databases, and restore (file, then options). n is the sub-function;
// ViewDatabase checked the argument count.
const ORXValue* ViewBackup(int32_t n, uint32_t argc, const ORXValue* const* args);
// "DB" 25 to 29: block export and import of globals, as ViewBackup.
const ORXValue* ViewBlockExport(int32_t n, uint32_t argc, const ORXValue* const* args);
// "FILE": the file-system group.
const ORXValue* ViewFileSystem(uint32_t argc, const ORXValue* const* args);

}  // namespace orx
