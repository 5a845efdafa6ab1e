// db_rou_mgr.h - the routine store and the routine cache.
//
// Routines live in the database as globals of the namespace named like the
// database: source lines in ^ROUTINE(name,i) (i from 1 without gaps; the
// line count, optionally "," and the character count, in ^ROUTINE(name);
// the $HOROLOG of the last save in ^ROUTINE(name,0)), and the compiled
// RoutineObject in ^rOBJ(name), written only by SaveRoutineObject. A
// numeric routine name is used in its canonic text form.
//
// Compiled objects are loaded through one process-wide RoutineCache, so that
// a routine is read from the B-tree only once while it stays in use. From
// the RoutineCacheSize setting (MB, default 1): B = size * 1,048,576 bytes,
// E entries (as many as an area of B bytes holds with the page bitmap and
// the counts: 443 for 1 MB) and 2E pages of 1,024 bytes.
// object lies in up to 32 pages taken from a bitmap; when entries or pages
// run out, the least recently used entry that is not busy is evicted.
//
// An object read from ^rOBJ is checked (signature, version, sizes, CRC,
// label table and line records) before it is cached or handed out: any M
// code can SET ^rOBJ, and a damaged object must never run. Routine names of
// more than 32 bytes are refused; an entry holds no longer name.
//
// Locks (spin-lock table): slot 1 one writer at a time, slot 2 the 32 reader
// slots, slot 3 the LRU list and the entry count; order 1, then 2 or 3.
// Readers register in a reader slot and copy objects out; a writer (a load
// on a miss, a save, an invalidation) waits until no other thread holds a
// reader slot. Every error path releases what the thread holds and restores
// the naked indicator, so the cache stays usable.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

inline constexpr uint32_t kRoutineNameMax = 32;
inline constexpr uint32_t kRoutineCachePageSize = 1024;
inline constexpr uint32_t kRoutineEntryPages = 32;
inline constexpr uint32_t kRoutineReaderSlots = 32;

struct RoutineCache;

// Builds the cache from the system area's RoutineCacheSize (1 MB without a
// system area) when it does not exist yet. Fatal system message 43 when the
// memory cannot be had. The other functions build it on first use.
void InitRoutineCache();
// VM release: frees the cache; the next use builds it again.
void ReleaseRoutineCache();
// The process-wide routine cache, or null while none has been built.
RoutineCache* CurrentRoutineCache();

// Makes routine `name` of database `databaseIndex` available and copies its
// object into `out` (a buffer of kMaxValueImage bytes: u16 length head, then
// the object). With check not 0 the bytes are not copied (only the head is
// written) when the cached object's CRC-32, compilation day and seconds
// equal crc, day and seconds: the caller's buffer holds that object already.
// NOROUTINE for an empty name, a name over 32 bytes, a routine without
// ^rOBJ node and an object that fails the checks; DATABASE when every entry
// is busy and room is needed. Returns 1.
int32_t LoadRoutine(uint32_t databaseIndex, const ORXValue* name, ORXValue* out, uint32_t check,
                    uint32_t crc, uint32_t day, uint32_t seconds);

// Stores `object` as ^rOBJ(name) in the namespace named like the database,
// replaces the cached copy and empties the routine slots holding the
// routine. NAME for a name of more than 32 bytes (nothing stored). Errors of
// the global layer pass on. Returns 1.
int32_t SaveRoutineObject(uint32_t databaseIndex, const ORXValue* name, const ORXValue* object);

// Drops the cached object of routine `name` (a number in its canonic text
// form) of database `databaseIndex`, when the cache holds one.
void InvalidateCachedRoutine(uint32_t databaseIndex, const ORXValue* name);

// Drops every cached object (the databases' routines were replaced
// underneath the cache, as by a restore).
void InvalidateEveryCachedRoutine();

// What the cache holds, for the administration views and the tests: the
// entries in use, the entries in all, the pages in use, and whether routine
// `name` of the database has a valid entry.
struct RoutineCacheUsage {
  uint64_t entriesInUse = 0;
  uint64_t entryCapacity = 0;
  uint64_t pagesInUse = 0;
};
RoutineCacheUsage GetRoutineCacheUsage();
bool IsRoutineCached(uint32_t databaseIndex, const ORXValue* name);

// The name of database `databaseIndex` as a pushed string value (the
// namespace its routines are stored in); null when there is no such
// database.
const ORXValue* DatabaseNamespaceValue(uint32_t databaseIndex);

// ^rOBJ(routine) (routine null: ^rOBJ) of namespace `nameSpace` (null: the
// job's current namespace) as a ReferenceValue pushed on the string stack.
ORXValue* PushRoutineObjectReference(const ORXValue* nameSpace, const ORXValue* routine);

// Holds the naked indicator still for a scope: saves its update switch and
// clears it, so that the global operations of the scope leave the indicator
// alone, and puts the switch back on every way out.
class NakedIndicatorHold {
 public:
  NakedIndicatorHold();
  ~NakedIndicatorHold();
  NakedIndicatorHold(const NakedIndicatorHold&) = delete;
  NakedIndicatorHold& operator=(const NakedIndicatorHold&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace orx
