// rt_func_view_db.cpp - the $VIEW("DB") group (contract in orx_view_groups.h):
// the database administration. It makes and grows datafiles, reads and
// writes whole blocks, takes and gives back blocks through the maps, tests
// block CRCs, reports sizes and the read-only flags, and is the entry to
// backup, restore and block export.
//
//   n      argc      arguments after n         result
//   1      4 or more path, megabytes           empty: a new datafile
//   2      3 or 4    db [, megabytes]          empty: the database grown
//   3      4 or more path, megabytes           empty: megabytes appended
//   4      3         path                      the datafile's whole megabytes
//   5      4         db, block                 the block's 8,192 bytes
//   6      5         db, block, data           empty: the block overwritten
//   7-10   4         db, block                 empty (checks only)
//   11     5         db, block, value          FUNCTION always
//   12     4         db, block type            the new block's number (int64)
//   13     4         db, block                 empty: the block given back
//   14     2                                   empty
//   15     2 / 3     [name]                    every name joined by "*" / 1 or 0
//   16-19  4-5/3/3/4                           backup, its readers and restore
//                                              (rt_func_view_backup)
//   20     4         db, block                 1 CRC right or not computed, 0 wrong
//   21     3         db                        1 every block right, 0 else
//   22     3         db                        "current MB,maximum MB" (max empty
//                                              when unlimited)
//   23     3         flag                      empty: every mounted database's
//                                              read-only flag set to the flag
//   24     3 or 4    db [, flag]               the read-only flag before (and
//                                              with flag, set)
//   25-29  4/5/4/5/4                           block export and import (rt_func_view_export)
//
// FUNCTION for: fewer than 2 arguments, n outside 1 to 29, a count not in
// the table, a database name that matches none, a negative block or one at
// or beyond the database's size, a path that is empty, longer than 259
// characters or holds a NUL byte, megabytes outside 1 to 131,072, a block
// type that no allocation can hold, a map block or the directory head given
// to 13, and 11 always.
//
// Changes take the engine's road: 6, 12 and 13 refuse a read-only database
// (DBREADONLY) and a database whose changes the write daemon cannot write
// (DATABASE), and their blocks reach the datafile through the write daemon
// and its before-image file. A read-only flag is never cleared while no write
// daemon runs (a read-only VM): changes taken then could never be written.
// 1 refuses a path that names anything already; 3 refuses a file that is no
// datafile or that some VM holds (its own included: 2 grows that one).
//
// Job thread only.
#include "func/orx_view_groups.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/rt_spinlock.h"
#include "db/db_block_admin.h"
#include "db/db_config_local.h"
#include "db/db_datafile_check.h"
#include "db/db_ed.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "platform/files.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

// The longest datafile path the group takes, in characters.
constexpr size_t kMaxPathLength = 259;
// The longest list of database names (15 without a name).
constexpr size_t kMaxNameList = kMaxStringLength - 1;

// Argument counts of each sub-function, group and number included.
struct CountRange {
  uint8_t low;
  uint8_t high;
};
constexpr uint8_t kAny = 255;  // argc is one byte
constexpr CountRange kCounts[] = {
    {4, kAny}, {3, 4}, {4, kAny}, {3, 3}, {4, 4}, {5, 5}, {4, 4}, {4, 4}, {4, 4}, {4, 4},  // 1-10
    {5, 5},    {4, 4}, {4, 4},    {2, 2}, {2, 3}, {4, 5}, {3, 3}, {3, 3}, {4, 4}, {4, 4},  // 11-20
    {3, 3},    {3, 3}, {3, 3},    {3, 4}, {4, 4}, {5, 5}, {4, 4}, {5, 5}, {4, 4},          // 21-29
};
constexpr int32_t kLastFunction = static_cast<int32_t>(sizeof kCounts / sizeof kCounts[0]);
static_assert(kLastFunction == 29);

// Arguments; an omitted one reads as the empty string.
std::string ArgText(const ORXValue* const* args, uint32_t i) {
  if (args[i] == nullptr) return {};
  char buf[64];
  const TextView text = ValueText(args[i], buf);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}
int32_t ArgInt32(const ORXValue* const* args, uint32_t i) {
  return args[i] != nullptr ? ValueToInt32(args[i]) : 0;
}
int64_t ArgInt64(const ORXValue* const* args, uint32_t i) {
  return args[i] != nullptr ? ValueToInt64(args[i]) : 0;
}
bool ArgTruth(const ORXValue* const* args, uint32_t i) { return args[i] != nullptr && ValueIsTrue(args[i]); }

// The database that argument i names.
struct NamedDatabase {
  uint32_t index;
  DatabaseDescriptor* db;
};
NamedDatabase DatabaseArg(const ORXValue* const* args, uint32_t i) {
  const int32_t index = args[i] != nullptr ? DatabaseIndexByName(args[i]) : -1;
  if (index < 0) throw RaiseZError(ZErrorCode::Function, place::ViewDbNoSuchDatabase);
  return {static_cast<uint32_t>(index), &GetDatabaseTable()->databases[index]};
}

// Block argument i: not negative; with `inside`, also below the database's size.
uint64_t BlockArg(const ORXValue* const* args, uint32_t i, const DatabaseDescriptor& db, bool inside) {
  const int64_t block = ArgInt64(args, i);
  if (block < 0) throw RaiseZError(ZErrorCode::Function, place::ViewDbNegativeBlock);
  if (inside && !BlockInDatabase(db, static_cast<uint64_t>(block))) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDbBlockBeyondEnd);
  }
  return static_cast<uint64_t>(block);
}

// A datafile path: 1 to 259 characters, none of them NUL (the file layer
// would cut the path there and reach another file).
std::string PathArg(const ORXValue* const* args, uint32_t i) {
  std::string path = ArgText(args, i);
  if (path.empty() || path.size() > kMaxPathLength || path.find('\0') != std::string::npos) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDbBadPath);
  }
  return path;
}

int32_t MegabytesArg(const ORXValue* const* args, uint32_t i) {
  const int32_t megabytes = ArgInt32(args, i);
  if (megabytes < 1 || megabytes > kMaxCreateMegabytes) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDbBadMegabytes);
  }
  return megabytes;
}

// What every change of a database checks first, as a SET of a global does.
void CheckWritable(const DatabaseDescriptor& db, ErrorPlace readOnly) {
  RefuseChangesWhileNotWritten(place::ViewDbDatafileNotWritten);
  if (db.readOnly.load(std::memory_order_acquire) != 0) throw RaiseZError(ZErrorCode::DbReadOnly, readOnly);
}

// Clearing a read-only flag lets changes in; with no write daemon (a
// read-only VM) they would stay in memory and be lost.
void CheckFlagMayClear() {
  if (!WriteDaemonRunning()) throw RaiseZError(ZErrorCode::DbReadOnly, place::ViewDbReadOnlyVm);
}

const ORXValue* DetailText(const char* text) {
  return MakeStringValue(text, static_cast<uint32_t>(std::strlen(text)));
}

// 1: a new datafile.
const ORXValue* CreateDatafile(const ORXValue* const* args) {
  const std::string path = PathArg(args, 2);
  const int32_t megabytes = MegabytesArg(args, 3);
  // A file, a directory or anything else of that name is refused before
  // anything is made (no directory of the path either).
  if (platform::KindOfPath(path) != platform::PathKind::kMissing) {
    throw RaiseZError(ZErrorCode::Database, place::ViewDbCreatePathExists);
  }
  CreateDatabaseFile(path, megabytes);
  return EmptyValue();
}

// 2: grows a database in use through the extension worker.
const ORXValue* GrowDatabase(uint32_t argc, const ORXValue* const* args) {
  const NamedDatabase named = DatabaseArg(args, 2);
  const DatabaseDescriptor& db = *named.db;
  if (db.mounted == 0 || db.readOnly.load(std::memory_order_acquire) != 0) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDbGrowNotWritable);
  }
  int64_t megabytes = 1;
  if (argc == 4) {
    megabytes = ArgInt32(args, 3);
    if (megabytes < 1 || megabytes > kMaxCreateMegabytes) {
      throw RaiseZError(ZErrorCode::Function, place::ViewDbGrowBadCount);
    }
  }
  // With a maximum size no more than the whole megabytes left are asked for;
  // none left is the database's limit (asking the worker would fail and make
  // every database read-only).
  if (const uint64_t max = DatabaseMaxSize(db); max != 0) {
    const uint64_t current = DatabaseCurrentSize(db);
    const int64_t left = current < max ? static_cast<int64_t>((max - current) / kMegabyteBytes) : 0;
    if (left == 0) throw RaiseZError(ZErrorCode::DbLimit, place::ViewDbGrowAtLimit);
    megabytes = std::min(megabytes, left);
  }
  SpinLockGuard lock(kMutexCache);
  for (int64_t k = 0; k < megabytes; ++k) RequestExtension(static_cast<int32_t>(named.index));
  return EmptyValue();
}

// 3: appends megabytes to a datafile that no VM holds.
const ORXValue* ExtendDatafile(const ORXValue* const* args) {
  const std::string path = PathArg(args, 2);
  const int32_t megabytes = MegabytesArg(args, 3);
  // The probe holds the datafile's lock while it grows, so no VM claims it
  // half grown; a file some VM holds (this one's own datafile too) is
  // refused, as is a file that is no datafile. A path that names no file is
  // refused by the extension itself.
  platform::File probe;
  if (platform::FileExists(path) && probe.Open(path, platform::OpenMode::kRead)) {
    if (!probe.LockExclusiveNoWait()) {
      throw RaiseZError(ZErrorCode::Database, place::ViewDbExtendInUse, DetailText("DATAFILE IN USE"));
    }
    if (!DatafileFormatProblem(probe).empty()) {
      throw RaiseZError(ZErrorCode::Database, place::ViewDbExtendNotDatafile, DetailText("NOT A DATAFILE"));
    }
  }
  ExtendDatabaseFile(path, megabytes);
  return EmptyValue();
}

// 5: the block's bytes.
const ORXValue* BlockBytes(const ORXValue* const* args) {
  const NamedDatabase named = DatabaseArg(args, 2);
  const uint64_t block = BlockArg(args, 3, *named.db, true);
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(kBlockSize));
  CopyBlockOut(named.index, block, StringData(result));
  return result;
}

// 6: overwrites the block.
const ORXValue* OverwriteBlockOf(const ORXValue* const* args) {
  const NamedDatabase named = DatabaseArg(args, 2);
  const uint64_t block = BlockArg(args, 3, *named.db, true);
  CheckWritable(*named.db, place::ViewDbWriteReadOnly);
  const ORXValue* data = EmptyValue();
  if (args[4] != nullptr) ToStringValue(args[4], &data);
  OverwriteBlock(named.index, block, StringData(data), StringLength(data));
  return EmptyValue();
}

// 12: a new block of a type that a used block can have.
const ORXValue* AllocateBlockOfType(const ORXValue* const* args) {
  const NamedDatabase named = DatabaseArg(args, 2);
  const int32_t type = ArgInt32(args, 3);
  // Free (0) would leave the block free in its map, the map types (1, 2)
  // belong to the maps themselves, and a type above 6 makes the map read
  // as damaged.
  if (type < static_cast<int32_t>(BlockType::DirectoryBlock) || type > kMaxBlockType) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDbBadBlockType);
  }
  CheckWritable(*named.db, place::ViewDbAllocateReadOnly);
  return PushInt64(static_cast<int64_t>(AllocateAdminBlock(named.index, static_cast<BlockType>(type))));
}

// 13: gives the block back to its map.
const ORXValue* FreeBlockOf(const ORXValue* const* args) {
  const NamedDatabase named = DatabaseArg(args, 2);
  const uint64_t block = BlockArg(args, 3, *named.db, true);
  if (IsPermanentBlock(block)) throw RaiseZError(ZErrorCode::Function, place::ViewDbPermanentBlock);
  CheckWritable(*named.db, place::ViewDbFreeReadOnly);
  FreeAdminBlock(named.index, block);
  return EmptyValue();
}

// 15: the names of the databases, or whether one exists.
const ORXValue* DatabaseNames(uint32_t argc, const ORXValue* const* args) {
  if (argc == 3) return args[2] != nullptr && FindDatabaseByName(args[2]) != nullptr ? OneValue() : ZeroValue();
  const DatabaseTable* table = GetDatabaseTable();
  std::string names;
  for (int32_t d = 0; table != nullptr && d < table->count; ++d) {
    if (d > 0) names += '*';
    names += table->databases[d].name;
    if (names.size() > kMaxNameList) throw RaiseMError(75, ZErrorCode::MaxString, place::ViewDbNameListTooLong);
  }
  return MakeStringValue(names.data(), static_cast<uint32_t>(names.size()));
}

// 22: "current,maximum" in whole megabytes.
const ORXValue* DatabaseSizes(const ORXValue* const* args) {
  const DatabaseDescriptor& db = *DatabaseArg(args, 2).db;
  const uint64_t max = DatabaseMaxSize(db);
  std::string text = std::to_string(static_cast<int32_t>(DatabaseCurrentSize(db) / kMegabyteBytes)) + ",";
  if (max != 0) text += std::to_string(static_cast<int32_t>(max / kMegabyteBytes));
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

// 23: the read-only flag of every mounted database.
const ORXValue* SetAllReadOnly(const ORXValue* const* args) {
  const uint32_t flag = ArgTruth(args, 2) ? 1 : 0;
  DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr) return EmptyValue();
  if (flag == 0) {
    for (int32_t d = 0; d < table->count; ++d) {
      const DatabaseDescriptor& db = table->databases[d];
      if (db.mounted != 0 && db.readOnly.load(std::memory_order_acquire) != 0) CheckFlagMayClear();
    }
  }
  for (int32_t d = 0; d < table->count; ++d) {
    DatabaseDescriptor& db = table->databases[d];
    if (db.mounted != 0) db.readOnly.store(flag, std::memory_order_release);
  }
  return EmptyValue();
}

// 24: one database's read-only flag, set with a fourth argument.
const ORXValue* DatabaseReadOnly(uint32_t argc, const ORXValue* const* args) {
  DatabaseDescriptor& db = *DatabaseArg(args, 2).db;
  const uint32_t old = db.readOnly.load(std::memory_order_acquire) != 0 ? 1 : 0;
  if (argc == 4) {
    const uint32_t flag = ArgTruth(args, 3) ? 1 : 0;
    if (old != 0 && flag == 0) CheckFlagMayClear();
    db.readOnly.store(flag, std::memory_order_release);
  }
  return old != 0 ? OneValue() : ZeroValue();
}

}  // namespace

const ORXValue* ViewDatabase(uint32_t argc, const ORXValue* const* args) {
  if (argc < 2) throw RaiseZError(ZErrorCode::Function, place::ViewDbTooFewArguments);
  const int32_t n = ArgInt32(args, 1);
  if (n < 1 || n > kLastFunction) throw RaiseZError(ZErrorCode::Function, place::ViewDbNoSuchFunction);
  const CountRange counts = kCounts[n - 1];
  if (argc < counts.low || argc > counts.high) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDbArgumentCount);
  }
  switch (n) {
    case 1:
      return CreateDatafile(args);
    case 2:
      return GrowDatabase(argc, args);
    case 3:
      return ExtendDatafile(args);
    case 4:
      return PushInt32(DatabaseFileSizeMB(PathArg(args, 2)));
    case 5:
      return BlockBytes(args);
    case 6:
      return OverwriteBlockOf(args);
    case 7:
    case 8:
    case 9:
    case 10:
      BlockArg(args, 3, *DatabaseArg(args, 2).db, false);
      return EmptyValue();
    case 11:
      BlockArg(args, 3, *DatabaseArg(args, 2).db, false);
      throw RaiseZError(ZErrorCode::Function, place::ViewDbNotSupported);
    case 12:
      return AllocateBlockOfType(args);
    case 13:
      return FreeBlockOf(args);
    case 14:
      return EmptyValue();
    case 15:
      return DatabaseNames(argc, args);
    case 16:
    case 17:
    case 18:
    case 19:
      return ViewBackup(n, argc, args);
    case 20: {
      const NamedDatabase named = DatabaseArg(args, 2);
      return BlockCrcValid(named.index, BlockArg(args, 3, *named.db, true)) != 0 ? OneValue() : ZeroValue();
    }
    case 21:
      return DatabaseCrcsValid(DatabaseArg(args, 2).index) != 0 ? OneValue() : ZeroValue();
    case 22:
      return DatabaseSizes(args);
    case 23:
      return SetAllReadOnly(args);
    case 24:
      return DatabaseReadOnly(argc, args);
    default:  // 25 to 29
      return ViewBlockExport(n, argc, args);
  }
}

}  // namespace orx
