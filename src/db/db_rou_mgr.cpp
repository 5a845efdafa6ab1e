// db_rou_mgr.cpp - the routine store and the routine cache (contract in
// db_rou_mgr.h).
//
// The cache is a fixed area: E entries, 2E pages of 1 KB, a page bitmap and
// an LRU list of the entry indices in use (most recently used first). The
// list and the count change under lock 3 only. An entry is free (database
// all ones), being filled (busy, not valid), valid and idle, or valid and
// busy (being copied out); only idle entries are evicted or replaced.
#include "db/db_upcalls.h"
#include "db/db_rou_mgr.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "compiler/rt_routine_object.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "db/db_config_local.h"
#include "core/rt_dev_con.h"
#include "core/orx_perf.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

// Per entry: two pages (2,048), the entry (310) and its LRU slot (8); the
// page bitmap (B / 8,192 bytes) and 136 bytes of counts and reader slots
// come once.
constexpr uint64_t kBytesPerEntry = 2366;
constexpr uint64_t kFixedBytes = 136;
constexpr uint32_t kFreeWord = 0xFFFFFFFFu;
constexpr uint64_t kNoPage = ~static_cast<uint64_t>(0);

}  // namespace

struct RoutineCacheEntry {
  uint32_t database = kFreeWord;
  uint32_t length = kFreeWord;
  uint64_t pages[kRoutineEntryPages];
  std::atomic<uint32_t> busy{0};
  uint32_t busyThread = 0;
  uint32_t valid = 0;
  uint16_t nameLength = 0xFFFF;
  uint8_t name[kRoutineNameMax];
};

struct RoutineCache {
  uint64_t entryCount = 0;  // E
  uint64_t pageCount = 0;   // 2E
  std::unique_ptr<uint8_t[]> pages;
  std::unique_ptr<uint32_t[]> bitmap;  // one bit per page, set while in use
  uint64_t bitmapWords = 0;
  std::unique_ptr<RoutineCacheEntry[]> entries;
  uint64_t inUse = 0;               // entries on the LRU list
  std::unique_ptr<uint64_t[]> lru;  // entry indices, most recently used first
  std::atomic<uint32_t> readers[kRoutineReaderSlots] = {};
};

namespace {

RoutineCache* gRoutineCache = nullptr;

// An entry back to the free state: every word all ones, then the three flag
// words cleared, so that it never matches a lookup.
void ClearEntry(RoutineCacheEntry& entry) {
  entry.database = kFreeWord;
  entry.length = kFreeWord;
  for (uint64_t& page : entry.pages) page = kNoPage;
  entry.nameLength = 0xFFFF;
  std::memset(entry.name, 0xFF, sizeof entry.name);
  entry.busyThread = 0;
  entry.valid = 0;
  entry.busy.store(0, std::memory_order_release);
}

RoutineCache& Cache() {
  InitRoutineCache();
  return *gRoutineCache;
}

// A 1 ms pause of a waiting loop; INTERRUPT on the job's thread when a
// break is pending.
void WaitOneMs() {
  CheckBreak();
  platform::SleepMs(1);
  CheckBreak();
}

uint32_t ThreadId() { return CurrentLockOwnerId(); }

// --- reader and writer protocol ------------------------------------------

void EnterRoutineReader(RoutineCache& cache) {
  const uint32_t self = ThreadId();
  for (;;) {
    {
      SpinLockGuard common(kMutexRoutineCommon);
      for (auto& slot : cache.readers) {
        if (slot.load(std::memory_order_relaxed) == 0) {
          slot.store(self, std::memory_order_release);
          return;
        }
      }
    }
    WaitOneMs();
  }
}

void LeaveRoutineReader(RoutineCache& cache) noexcept {
  const uint32_t self = ThreadId();
  SpinLock* lock = SpinLockAt(kMutexRoutineCommon);
  // Taking the lock can only fail by INTERRUPT; the slot is the thread's
  // own, so clearing it without the lock is safe then.
  bool locked = false;
  try {
    locked = SpinLockAcquire(*lock) == 1;
  } catch (...) {
    locked = false;
  }
  for (auto& slot : cache.readers) {
    if (slot.load(std::memory_order_relaxed) == self) {
      slot.store(0, std::memory_order_release);
      break;
    }
  }
  if (locked) SpinLockRelease(*lock);
}

// The number of reader slots other threads hold. The calling thread's own
// slot never holds a writer back: it would wait for itself.
uint32_t OtherReaders(RoutineCache& cache) {
  const uint32_t self = ThreadId();
  SpinLockGuard common(kMutexRoutineCommon);
  uint32_t n = 0;
  for (auto& slot : cache.readers) {
    const uint32_t owner = slot.load(std::memory_order_acquire);
    if (owner != 0 && owner != self) ++n;
  }
  return n;
}

class RoutineWriter {
 public:
  explicit RoutineWriter(RoutineCache& cache) : cache_(cache) {
    SpinLockGuardAcquire(writer_, kMutexRoutineWriter);
    while (OtherReaders(cache_) != 0) WaitOneMs();
  }
  ~RoutineWriter() {
    try {
      SpinLockGuard common(kMutexRoutineCommon);
      for (auto& slot : cache_.readers) slot.store(0, std::memory_order_release);
    } catch (...) {
      for (auto& slot : cache_.readers) slot.store(0, std::memory_order_release);
    }
  }
  RoutineWriter(const RoutineWriter&) = delete;
  RoutineWriter& operator=(const RoutineWriter&) = delete;

 private:
  RoutineCache& cache_;
  SpinLockGuard writer_;  // released after the destructor body
};

class RoutineReader {
 public:
  explicit RoutineReader(RoutineCache& cache) : cache_(cache) {
    EnterRoutineReader(cache_);
    held_ = true;
  }
  ~RoutineReader() { Leave(); }
  void Leave() noexcept {
    if (held_) LeaveRoutineReader(cache_);
    held_ = false;
  }
  void Enter() {
    if (!held_) EnterRoutineReader(cache_);
    held_ = true;
  }
  RoutineReader(const RoutineReader&) = delete;
  RoutineReader& operator=(const RoutineReader&) = delete;

 private:
  RoutineCache& cache_;
  bool held_ = false;
};

// --- lookup and the LRU list ---------------------------------------------

struct NameText {
  const uint8_t* bytes;
  uint32_t length;
};

// The entry of (database, name) among the entries in use, or -1.
int64_t FindEntry(RoutineCache& cache, uint32_t database, NameText name) {
  SpinLockGuard lru(kMutexRoutineLru);
  for (uint64_t i = 0; i < cache.inUse; ++i) {
    const uint64_t index = cache.lru[i];
    const RoutineCacheEntry& entry = cache.entries[index];
    if (entry.database == database && entry.nameLength == name.length &&
        std::memcmp(entry.name, name.bytes, name.length) == 0) {
      return static_cast<int64_t>(index);
    }
  }
  return -1;
}

void PushLruFront(RoutineCache& cache, uint64_t index) {
  for (uint64_t i = cache.inUse; i > 0; --i) cache.lru[i] = cache.lru[i - 1];
  cache.lru[0] = index;
  ++cache.inUse;
}

void TouchRoutineEntry(RoutineCache& cache, uint64_t index) {
  SpinLockGuard lru(kMutexRoutineLru);
  for (uint64_t i = 0; i < cache.inUse; ++i) {
    if (cache.lru[i] != index) continue;
    for (uint64_t j = i; j > 0; --j) cache.lru[j] = cache.lru[j - 1];
    cache.lru[0] = index;
    return;
  }
}

// The least recently used entry that is not busy, or -1.
int64_t FindRoutineVictim(RoutineCache& cache) {
  SpinLockGuard lru(kMutexRoutineLru);
  for (uint64_t i = cache.inUse; i > 0; --i) {
    const uint64_t index = cache.lru[i - 1];
    if (cache.entries[index].busy.load(std::memory_order_acquire) == 0) {
      return static_cast<int64_t>(index);
    }
  }
  return -1;
}

void FreeRoutineEntry(RoutineCache& cache, uint64_t index) {
  RoutineCacheEntry& entry = cache.entries[index];
  entry.busy.store(1, std::memory_order_release);
  {
    SpinLockGuard lru(kMutexRoutineLru);
    for (uint64_t i = 0; i < cache.inUse; ++i) {
      if (cache.lru[i] != index) continue;
      for (uint64_t j = i; j + 1 < cache.inUse; ++j) cache.lru[j] = cache.lru[j + 1];
      --cache.inUse;
      break;
    }
  }
  // Every page the entry recorded, also those of an entry whose filling
  // failed half-way.
  for (uint64_t page : entry.pages) {
    if (page < cache.pageCount) cache.bitmap[page / 32] &= ~(1u << (page % 32));
  }
  ClearEntry(entry);
}

// The lowest clear page bit, set; kNoPage when every page is in use.
uint64_t TakePage(RoutineCache& cache) {
  for (uint64_t w = 0; w < cache.bitmapWords; ++w) {
    const uint32_t word = cache.bitmap[w];
    if (word == 0xFFFFFFFFu) continue;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      const uint64_t page = w * 32 + bit;
      if (page >= cache.pageCount) return kNoPage;
      if ((word & (1u << bit)) == 0) {
        cache.bitmap[w] = word | (1u << bit);
        return page;
      }
    }
  }
  return kNoPage;
}

// Puts an object into the cache (the caller is the writer); returns the
// entry's index.
uint64_t StoreRoutineEntry(RoutineCache& cache, uint32_t database, NameText name,
                           const uint8_t* object, uint32_t length) {
  uint64_t index = 0;
  {
    SpinLockGuard lru(kMutexRoutineLru);
    index = cache.entryCount;
    if (cache.inUse < cache.entryCount) {
      for (index = 0; index < cache.entryCount; ++index) {
        const RoutineCacheEntry& entry = cache.entries[index];
        if (entry.database == kFreeWord && entry.busy.load(std::memory_order_acquire) == 0) break;
      }
    }
    if (index == cache.entryCount) {
      const int64_t victim = FindRoutineVictim(cache);
      if (victim < 0) throw RaiseZError(ZErrorCode::Database, place::RoutineCacheNoFreeEntry);
      FreeRoutineEntry(cache, static_cast<uint64_t>(victim));
      index = static_cast<uint64_t>(victim);
    }
    PushLruFront(cache, index);
  }
  RoutineCacheEntry& entry = cache.entries[index];
  entry.busy.store(1, std::memory_order_release);
  entry.busyThread = ThreadId();
  for (uint64_t& page : entry.pages) page = kNoPage;

  const uint32_t pagesNeeded = (length + kRoutineCachePageSize - 1) / kRoutineCachePageSize;
  try {
    for (uint32_t i = 0; i < pagesNeeded; ++i) {
      uint64_t page = TakePage(cache);
      while (page == kNoPage) {
        const int64_t victim = FindRoutineVictim(cache);
        if (victim < 0) throw RaiseZError(ZErrorCode::Database, place::RoutineCacheNoFreePage);
        FreeRoutineEntry(cache, static_cast<uint64_t>(victim));
        page = TakePage(cache);
      }
      entry.pages[i] = page;
      const uint32_t at = i * kRoutineCachePageSize;
      const uint32_t n = length - at < kRoutineCachePageSize ? length - at : kRoutineCachePageSize;
      std::memcpy(cache.pages.get() + page * kRoutineCachePageSize, object + at, n);
    }
  } catch (...) {
    FreeRoutineEntry(cache, index);
    throw;
  }
  entry.length = length;
  entry.database = database;
  entry.nameLength = static_cast<uint16_t>(name.length);
  std::memcpy(entry.name, name.bytes, name.length);
  TouchRoutineEntry(cache, index);
  entry.busyThread = 0;
  entry.valid = 1;
  entry.busy.store(0, std::memory_order_release);
  return index;
}

// The header word at `offset` of a cached object (its first page).
uint32_t EntryHeaderWord(const RoutineCache& cache, const RoutineCacheEntry& entry, size_t offset) {
  uint32_t word = 0;
  if (entry.length >= routine_object::kHeaderSize && entry.pages[0] < cache.pageCount) {
    std::memcpy(&word, cache.pages.get() + entry.pages[0] * kRoutineCachePageSize + offset, 4);
  }
  return word;
}

// The name's text (a number in canonic form); the text stays valid while
// the caller's string-stack scope lives.
NameText RoutineNameText(const ORXValue* name) {
  const ORXValue* text = name;
  if (!IsString(name)) ToStringValue(name, &text);
  return NameText{StringData(text), StringLength(text)};
}

}  // namespace

// ---------------------------------------------------------------------------

NakedIndicatorHold::NakedIndicatorHold() : saved_(gNakedValid) { gNakedValid = 0; }
NakedIndicatorHold::~NakedIndicatorHold() { gNakedValid = saved_; }

void InitRoutineCache() {
  if (gRoutineCache != nullptr) return;
  uint64_t megabytes = 1;
  if (const SystemArea* area = GetSystemArea(nullptr)) {
    if (area->routineCacheSize > 0) megabytes = area->routineCacheSize;
  }
  const uint64_t bytes = megabytes * 1048576u;
  // As many entries as the area of B bytes holds (443 for 1 MB).
  const uint64_t entries = (bytes - bytes / 8192 - kFixedBytes) / kBytesPerEntry;
  auto* cache = new (std::nothrow) RoutineCache;
  if (cache != nullptr) {
    cache->entryCount = entries;
    cache->pageCount = 2 * entries;
    cache->bitmapWords = (cache->pageCount + 31) / 32;
    cache->pages.reset(new (std::nothrow) uint8_t[cache->pageCount * kRoutineCachePageSize]);
    cache->bitmap.reset(new (std::nothrow) uint32_t[cache->bitmapWords]());
    cache->entries.reset(new (std::nothrow) RoutineCacheEntry[entries]);
    cache->lru.reset(new (std::nothrow) uint64_t[entries]());
  }
  if (cache == nullptr || entries == 0 || !cache->pages || !cache->bitmap || !cache->entries ||
      !cache->lru) {
    delete cache;
    char text[kSystemMessageSize];
    LogSystemError(text, kMsgRoutineCacheArea);
    throw exception(text);
  }
  for (uint64_t i = 0; i < entries; ++i) ClearEntry(cache->entries[i]);
  gRoutineCache = cache;
}

void ReleaseRoutineCache() {
  delete gRoutineCache;
  gRoutineCache = nullptr;
}

RoutineCache* CurrentRoutineCache() { return gRoutineCache; }

const ORXValue* DatabaseNamespaceValue(uint32_t databaseIndex) {
  const DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || databaseIndex >= static_cast<uint32_t>(table->count)) return nullptr;
  return PushCString(table->databases[databaseIndex].name);
}

ORXValue* PushRoutineObjectReference(const ORXValue* nameSpace, const ORXValue* routine) {
  return PushGlobalReference(nameSpace, MakeStringValue("rOBJ", 4), {routine});
}

int32_t LoadRoutine(uint32_t databaseIndex, const ORXValue* name, ORXValue* out, uint32_t check,
                    uint32_t crc, uint32_t day, uint32_t seconds) {
  StringStackGuard scope;
  const NameText text = RoutineNameText(name);
  if (text.length == 0) throw RaiseZError(ZErrorCode::NoRoutine, place::RoutineNameEmpty);
  if (text.length > kRoutineNameMax)
    throw RaiseZError(ZErrorCode::NoRoutine, place::RoutineNameTooLong, name);
  RoutineCache& cache = Cache();

  RoutineReader reader(cache);
  int64_t index = -1;
  for (;;) {
    index = FindEntry(cache, databaseIndex, text);
    if (index < 0) break;
    if (cache.entries[index].busy.load(std::memory_order_acquire) == 0) break;
    reader.Leave();
    WaitOneMs();
    reader.Enter();
  }

  if (index < 0) {
    reader.Leave();
    RoutineWriter writer(cache);
    // Another thread may have loaded it while this one waited to write.
    index = FindEntry(cache, databaseIndex, text);
    if (index < 0) {
      NakedIndicatorHold naked;
      StringStackGuard readScope;
      const ORXValue* routine = MakeStringValue(text.bytes, text.length);
      ORXValue* ref = PushRoutineObjectReference(DatabaseNamespaceValue(databaseIndex), routine);
      const ORXValue* object = UpcallGlobalGet(ref, nullptr);
      RaisePerfCounter(kPerfRoutineRead);
      if (object == nullptr)
        throw RaiseZError(ZErrorCode::NoRoutine, place::RoutineNotStored, routine);
      if (!IsString(object) || !IsValidRoutineObject(StringData(object), StringLength(object))) {
        throw RaiseZError(ZErrorCode::NoRoutine, place::RoutineObjectDamaged, routine);
      }
      index = static_cast<int64_t>(
          StoreRoutineEntry(cache, databaseIndex, text, StringData(object), StringLength(object)));
    }
  }

  RoutineCacheEntry& entry = cache.entries[index];
  entry.busy.store(1, std::memory_order_release);
  entry.busyThread = ThreadId();
  const uint16_t length = static_cast<uint16_t>(entry.length);
  std::memcpy(ValueBytes(out), &length, 2);
  const bool same = check != 0 && EntryHeaderWord(cache, entry, routine_object::kCrcAt) == crc &&
                    EntryHeaderWord(cache, entry, routine_object::kDayAt) == day &&
                    EntryHeaderWord(cache, entry, routine_object::kSecondsAt) == seconds;
  if (!same) {
    uint8_t* to = StringData(out);
    for (uint32_t at = 0, i = 0; at < entry.length; at += kRoutineCachePageSize, ++i) {
      const uint32_t n =
          entry.length - at < kRoutineCachePageSize ? entry.length - at : kRoutineCachePageSize;
      std::memcpy(to + at, cache.pages.get() + entry.pages[i] * kRoutineCachePageSize, n);
    }
  }
  TouchRoutineEntry(cache, static_cast<uint64_t>(index));
  entry.busyThread = 0;
  entry.busy.store(0, std::memory_order_release);
  return 1;
}

int32_t SaveRoutineObject(uint32_t databaseIndex, const ORXValue* name, const ORXValue* object) {
  StringStackGuard scope;
  const NameText text = RoutineNameText(name);
  if (text.length == 0) throw RaiseZError(ZErrorCode::Name, place::RoutineSaveNameEmpty);
  if (text.length > kRoutineNameMax)
    throw RaiseZError(ZErrorCode::Name, place::RoutineSaveNameTooLong, name);
  RoutineCache& cache = Cache();
  RoutineWriter writer(cache);
  NakedIndicatorHold naked;
  const ORXValue* nameSpace = DatabaseNamespaceValue(databaseIndex);
  const ORXValue* routine = MakeStringValue(text.bytes, text.length);
  UpcallGlobalSet(PushRoutineObjectReference(nameSpace, routine), object);
  const int64_t old = FindEntry(cache, databaseIndex, text);
  if (old >= 0) FreeRoutineEntry(cache, static_cast<uint64_t>(old));
  StoreRoutineEntry(cache, databaseIndex, text, StringData(object), StringLength(object));
  UpcallInvalidateRoutineSlots(nameSpace, routine);
  return 1;
}

void InvalidateCachedRoutine(uint32_t databaseIndex, const ORXValue* name) {
  if (name == nullptr) return;
  StringStackGuard scope;
  const NameText text = RoutineNameText(name);
  // No entry holds an empty name or one of more than 32 bytes.
  if (text.length == 0 || text.length > kRoutineNameMax) return;
  // Without a cache nothing is cached.
  if (gRoutineCache == nullptr) return;
  RoutineCache& cache = *gRoutineCache;
  RoutineWriter writer(cache);
  const int64_t index = FindEntry(cache, databaseIndex, text);
  if (index >= 0) FreeRoutineEntry(cache, static_cast<uint64_t>(index));
}

void InvalidateEveryCachedRoutine() {
  if (gRoutineCache == nullptr) return;
  RoutineCache& cache = *gRoutineCache;
  RoutineWriter writer(cache);
  for (;;) {
    uint64_t index = 0;
    {
      SpinLockGuard lru(kMutexRoutineLru);
      if (cache.inUse == 0) break;
      index = cache.lru[cache.inUse - 1];
    }
    FreeRoutineEntry(cache, index);
  }
}

RoutineCacheUsage GetRoutineCacheUsage() {
  RoutineCacheUsage usage;
  if (gRoutineCache == nullptr) return usage;
  SpinLockGuard lru(kMutexRoutineLru);
  usage.entriesInUse = gRoutineCache->inUse;
  usage.entryCapacity = gRoutineCache->entryCount;
  for (uint64_t w = 0; w < gRoutineCache->bitmapWords; ++w) {
    usage.pagesInUse += static_cast<uint64_t>(__builtin_popcount(gRoutineCache->bitmap[w]));
  }
  return usage;
}

bool IsRoutineCached(uint32_t databaseIndex, const ORXValue* name) {
  if (gRoutineCache == nullptr || name == nullptr) return false;
  StringStackGuard scope;
  const NameText text = RoutineNameText(name);
  if (text.length > kRoutineNameMax) return false;
  const int64_t index = FindEntry(*gRoutineCache, databaseIndex, text);
  return index >= 0 && gRoutineCache->entries[index].valid != 0;
}

}  // namespace orx
