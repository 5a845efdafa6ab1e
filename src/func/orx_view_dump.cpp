// orx_view_dump.cpp - the $VIEW("DUMP") group (contract in
// orx_view_groups.h): diagnostic pictures of the spin-lock table and of the
// buffer cache.
//
//   n  result
//   1  the spin-lock table as CR LF-ended lines: a title, a column head, a
//      rule, then per lock its name, owner thread id (0 when free) and count
//   2  FUNCTION: regenerating the key encoder's source table belongs to the
//      developers' tree, not to a built library
//   3  ""; writes the buffer cache to "dbcache.txt" in the current
//      directory: each buffer in recency order, most recent first, then the
//      dirty list, each entry flagged when the two disagree
//
// Any other n, and a call without n, give "". A "dbcache.txt" that cannot be
// created is left alone, and so is one that is not a plain file of this
// process's user (a symbolic link, a device, another user's file, a file
// with a second name): the dump is then only logged as not written. The
// spin-lock picture is read from the lock words without taking the locks;
// the cache picture is copied under the cache's lock (db_buf_snapshot.h)
// and written after the lock is given back.
//
// Job thread only.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_buf_snapshot.h"
#include "func/orx_view_groups.h"
#include "platform/files.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr char kCacheDumpFile[] = "dbcache.txt";

// Appends one formatted line (at most 255 characters) to `out`.
template <typename... Args>
void AppendLine(std::string& out, const char* lineEnd, const char* format, Args... args) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  out += lineEnd;
}

// The dump raises no error (a picture for a developer is not worth
// stopping the job for), so a dump that was not written is only logged.
void LogDumpNotWritten(const std::string& reason) noexcept {
  try {
    LogMessage("%s: The cache dump was not written to %s, reason: %s\r\n", FormatLogTime(std::time(nullptr)),
               kCacheDumpFile, reason.c_str());
  } catch (...) {
  }
}

const ORXValue* DumpSpinLocks() {
  constexpr char kCrLf[] = "\r\n";
  std::string text;
  AppendLine(text, kCrLf, "mutex state:");
  AppendLine(text, kCrLf, "mutex                   process         count");
  AppendLine(text, kCrLf, "----------------------  -------         -----");
  for (int32_t slot = 0; slot < kSpinLockCount; ++slot) {
    const SpinLock* lock = SpinLockAt(slot);
    const uint32_t owner = lock->owner.load(std::memory_order_acquire);
    const int32_t count = lock->count.load(std::memory_order_relaxed);
    // The name padded to the width of the longest, as the column head is.
    AppendLine(text, kCrLf, "%-22s  %7d          %4d", SpinLockName(slot), static_cast<int>(owner),
               static_cast<int>(count));
  }
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

void DumpBufferCache() {
  const BufferCacheSnapshot snapshot = SnapshotBufferCache();
  std::string text;
  constexpr char kLf[] = "\n";
  int i = 0;
  for (const BufferSnapshotEntry& e : snapshot.recent) {
    AppendLine(text, kLf,
               "%03d page_index = %" PRId64 ", use_count = %" PRIu64 ", changed = %" PRIu64
               ", page = %" PRId64 ", processio = %d, state = %u",
               i++, e.index, e.fixCount, e.changeMark, e.blockNumber, 0, e.state);
    if (!e.onDirtyList) AppendLine(text, kLf, "  ***  and page not in write order");
  }
  int j = 0;
  for (const BufferSnapshotEntry& e : snapshot.dirty) {
    AppendLine(text, kLf, "%03d page_index = %" PRId64, j++, e.index);
    if (e.changeMark == 0) AppendLine(text, kLf, "  *** and page not changed");
  }
  // The current directory may be shared (/tmp) and someone may have put a
  // link or another user's file under the dump's name first: the dump then
  // writes nothing rather than through it, and the log tells why.
  platform::File file;
  if (!file.OpenOwnForRewrite(kCacheDumpFile)) {
    LogDumpNotWritten(platform::LastErrorText());
    return;
  }
  if (!WriteFully(file, text.data(), text.size())) LogDumpNotWritten(platform::LastErrorText());
}

}  // namespace

const ORXValue* ViewDump(uint32_t argc, const ORXValue* const* args) {
  if (argc < 2) return EmptyValue();
  switch (ValueToInt32(args[1])) {
    case 1:
      return DumpSpinLocks();
    case 2:
      throw RaiseZError(ZErrorCode::Function, place::ViewDumpKeySourceNotBuilt);
    case 3:
      DumpBufferCache();
      return EmptyValue();
    default:
      return EmptyValue();
  }
}

}  // namespace orx
