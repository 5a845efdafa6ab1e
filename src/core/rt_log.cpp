// rt_log.cpp - the log file, system-error logging, $ZGUID and the shared
// file services.
//
// Owns the log lock (a process mutex plus an flock on the open log file),
// the fallback log path and size limit used while no system area exists,
// and the thread-local flag that keeps a failure of the log from being
// logged.
//
// One entry, under the log mutex:
//
//   open for append ──fails, file exists──> wait 1 ms, try again (at most
//        │                                   kLogOpenAttempts, then message 3)
//        │ ──fails, no file──> message 3
//   flock exclusive ──held by another process──> close, wait 1 ms, try again
//        │
//   size > limit? ──yes──> copy to <log>.bak (failure ignored), empty the
//        │                 log, write the switch line
//   write the entry ──fails──> message 6
//        │
//   close (drops the flock); the mutex is given back
//
// The entry's text is formatted before the lock is taken, so the time stamp
// a caller passed (the thread's logTimeText) is read before the switch line
// formats a new one into the same buffer.
//
// Invariants: the log path and the size limit are read and written only
// under the log mutex; a failure of the log itself never calls LogMessage.
// Any thread may log.
#include "core/rt_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "core/rt_dev_con.h"
#include "platform/env.h"
#include "platform/time.h"
#include "rt_var.h"

namespace orx {
namespace {

constexpr size_t kLogTimeTextSize = sizeof(ThreadContext{}.logTimeText);
constexpr size_t kSystemErrorTextSize = 1024;
constexpr int kGuidTextLength = 36;

std::timed_mutex gLogMutex;
// Stand-ins for the system area's fields while no area exists; guarded by
// gLogMutex like the area's own.
char gFallbackLogPath[kMaxLogPathLength + 1] = {};
uint32_t gFallbackLogSizeLimit = kDefaultLogSizeLimit;

// Set while this thread formats or logs a system message about the log
// itself, or logs a system message: LogSystemError then only formats.
thread_local bool tInLogFailure = false;
thread_local char tLogTimeText[kLogTimeTextSize];
thread_local char tSystemErrorText[kSystemErrorTextSize];

// Sets the thread's flag for a scope and puts back what it found.
class LogFailureScope {
 public:
  LogFailureScope() : saved_(tInLogFailure) { tInLogFailure = true; }
  ~LogFailureScope() { tInLogFailure = saved_; }
  LogFailureScope(const LogFailureScope&) = delete;
  LogFailureScope& operator=(const LogFailureScope&) = delete;

 private:
  bool saved_;
};

// The fields in force: the system area's when it exists. Callers hold the
// log mutex.
char* LogPathField() {
  SystemArea* area = GetSystemArea(nullptr);
  return area != nullptr ? area->logPath : gFallbackLogPath;
}
uint32_t& LogSizeLimitField() {
  SystemArea* area = GetSystemArea(nullptr);
  return area != nullptr ? area->logSizeLimit : gFallbackLogSizeLimit;
}

// Short names of day i (0 = Sunday) and month i (0 = January): the system
// area's locale tables, or the locale itself while no area exists.
std::string ShortDayName(int i) {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area != nullptr && i >= 0 && i < 7 && area->shortDayNames[i][0] != '\0') {
    return std::string(area->shortDayNames[i]);
  }
  return platform::LocaleDayName(i, /*abbreviated=*/true);
}
std::string ShortMonthName(int i) {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area != nullptr && i >= 0 && i < 12 && area->shortMonthNames[i][0] != '\0') {
    return std::string(area->shortMonthNames[i]);
  }
  return platform::LocaleMonthName(i, /*abbreviated=*/true);
}

std::string FormatText(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
#pragma GCC diagnostic pop
  text.resize(static_cast<size_t>(length));
  return text;
}

// Formats system message n about the log itself and throws it. The flag
// keeps LogSystemError from trying the failed log again.
[[noreturn]] void ThrowLogFailure(int n) {
  char buf[kSystemMessageSize];
  {
    LogFailureScope scope;
    LogSystemError(buf, n);
  }
  throw exception(buf);
}

// The log holds the datafile's names and errors: it follows the datafile's
// permissions. While no area exists the log named "<file>.log" (a refused
// start logs beside the file it refused) follows that file when it exists.
mode_t LogFilePermissions(const std::string& path) {
  if (GetSystemArea(nullptr) != nullptr) return DataFilePermissions();
  constexpr size_t kSuffixLength = sizeof kLogFileSuffix - 1;
  if (path.size() > kSuffixLength &&
      path.compare(path.size() - kSuffixLength, kSuffixLength, kLogFileSuffix) == 0) {
    const std::string stem = path.substr(0, path.size() - kSuffixLength);
    if (platform::FileExists(stem)) return platform::PermissionsToFollow(stem);
  }
  return 0666;
}

// Opens the log for appending and takes its flock. A file that exists but
// cannot be opened, or whose flock another process holds, is tried again
// 1 ms later, kLogOpenAttempts times in all.
bool OpenLogFile(const std::string& path, platform::File& file) {
  const mode_t permissions = LogFilePermissions(path);
  for (int attempt = 0; attempt < kLogOpenAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(1);
    if (file.OpenNoWiderThan(path, platform::OpenMode::kAppend, permissions)) {
      if (file.LockExclusiveNoWait()) return true;
      file.Close();
      continue;
    }
    if (!platform::FileExists(path)) return false;
  }
  return false;
}

bool WriteText(platform::File& file, const std::string& text) {
  return file.Write(text.data(), text.size()) == static_cast<int64_t>(text.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// The log.

void AcquireLogMutex() {
  while (!gLogMutex.try_lock_for(std::chrono::milliseconds(kLogLockWaitMs))) CheckBreak();
}

void ReleaseLogMutex() { gLogMutex.unlock(); }

const char* FormatLogTime(time_t when) {
  ThreadContext* context = CurrentThreadContext();
  char* out = context != nullptr ? context->logTimeText : tLogTimeText;
  std::optional<platform::CalendarTime> time = platform::LocalTime(when);
  if (!time) time = platform::UtcTime(when);
  if (!time) {
    // Beyond what the C library can represent: the start of the epoch
    // rather than a stamp of garbage.
    time = platform::CalendarTime{};
    time->year = 1970;
    time->month = 1;
    time->day = 1;
    time->weekday = 4;
  }
  std::snprintf(out, kLogTimeTextSize, "%s %d %s %d %02d:%02d:%02d",
                ShortDayName(time->weekday).c_str(), time->day,
                ShortMonthName(time->month - 1).c_str(), time->year, time->hour, time->minute,
                time->second);
  return out;
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string entry = FormatText(format, args);
  va_end(args);

  LogMutexGuard lock;
  const std::string path = LogPathField();
  const uint32_t limit = LogSizeLimitField();
  platform::File file;
  if (path.empty() || !OpenLogFile(path, file)) {
    lock.Release();
    ThrowLogFailure(kMsgLogOpenFailed);
  }
  const int64_t size = file.Size();
  if (size > 0 && static_cast<uint64_t>(size) > limit) {
    // The copy may fail (a read-only directory): the log is emptied all the
    // same, so that it cannot grow without bound.
    platform::CopyFile(path, path + kLogBackupSuffix, /*overwrite=*/true, LogFilePermissions(path));
    file.Truncate(0);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: Logging file has been switched. The previous orvex.log file has been "
                  "renamed to orvex.log.bak \r\n",
                  FormatLogTime(std::time(nullptr)));
    if (!WriteText(file, line)) {
      file.Close();
      lock.Release();
      ThrowLogFailure(kMsgLogWriteFailed);
    }
  }
  if (!WriteText(file, entry)) {
    file.Close();
    lock.Release();
    ThrowLogFailure(kMsgLogWriteFailed);
  }
  file.Close();
}

char* LogSystemError(char* buf, int n, ...) {
  // A caller without a buffer still gets its message logged.
  char own[kSystemMessageSize];
  char* text = buf != nullptr ? buf : own;
  va_list args;
  va_start(args, n);
  FormatSystemMessageV(text, kSystemMessageSize, n, args);
  va_end(args);
  if (tInLogFailure) return buf;
  LogFailureScope scope;
  LogMessage("%s: Error %d. %s\r\n", FormatLogTime(std::time(nullptr)), n, text);
  return buf;
}

void SetLogFilePath(const char* text, int length) {
  LogMutexGuard lock;
  char* field = LogPathField();
  size_t n = 0;
  if (text != nullptr && length > 0) {
    n = strnlen(text, static_cast<size_t>(std::min(length, kMaxLogPathLength)));
    std::memcpy(field, text, n);
  }
  field[n] = '\0';
}

void SetLogSizeLimit(uint32_t bytes) {
  if (bytes <= kMinLogSizeLimit) return;
  LogMutexGuard lock;
  LogSizeLimitField() = bytes;
}

std::string LogFilePath() {
  LogMutexGuard lock;
  return LogPathField();
}

uint32_t LogSizeLimit() {
  LogMutexGuard lock;
  return LogSizeLimitField();
}

const char* SystemErrorText(int code) {
  std::string text = platform::ErrorText(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) {
    std::snprintf(tSystemErrorText, sizeof tSystemErrorText, "LastError=%d", code);
  } else {
    std::snprintf(tSystemErrorText, sizeof tSystemErrorText, "%s", text.c_str());
  }
  return tSystemErrorText;
}

ORXValue* GetZGuid() {
  uint8_t bytes[16];
  if (!platform::RandomBytes(bytes, sizeof bytes)) {
    // The kernel's source failed (it does not in practice): the library's
    // own generator still gives a GUID no other call repeats.
    std::random_device device;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  const unsigned data1 = (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) |
                         (unsigned{bytes[2]} << 8) | bytes[3];
  const unsigned data2 = (unsigned{bytes[4]} << 8) | bytes[5];
  const unsigned data3 = (unsigned{bytes[6]} << 8) | bytes[7];
  char text[kGuidTextLength + 4];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1,
                data2, data3, bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
                bytes[14], bytes[15]);
  return MakeStringValue(text, kGuidTextLength);
}

// ---------------------------------------------------------------------------
// File services.

mode_t DataFilePermissions() {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr || area->dataFilePath[0] == '\0') return 0666;
  return platform::PermissionsToFollow(area->dataFilePath);
}

bool ReadFully(platform::File& file, void* buffer, size_t count) {
  if (count == 0) return true;
  return file.Read(buffer, count) == static_cast<int64_t>(count);
}

bool ReadAt(platform::File& file, int64_t offset, void* buffer, size_t count, int* error) {
  if (file.Seek(offset, SEEK_SET) < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  if (count == 0) return true;
  const int64_t got = file.Read(buffer, count);
  if (got == static_cast<int64_t>(count)) return true;
  if (error != nullptr) *error = got < 0 ? errno : kShortReadError;
  return false;
}

bool WriteFully(platform::File& file, const void* buffer, size_t count) {
  if (count == 0) return true;
  return file.Write(buffer, count) == static_cast<int64_t>(count);
}

bool QueryFileSize(platform::File& file, int64_t* size, int* error) {
  const int64_t bytes = file.Size();
  if (bytes < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  if (size != nullptr) *size = bytes;
  return true;
}

bool SetFileLength(platform::File& file, int64_t length, int* error) {
  if (!file.Truncate(length) || file.Seek(length, SEEK_SET) < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

bool CreateDirectories(const std::string& path, int* error) {
  const std::string directory = platform::SplitPath(path).directory;
  // Each prefix ending before a "/" names one directory; the root (position
  // 0) always exists.
  for (size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (prefix.empty() || prefix.back() == '/' || platform::IsDirectory(prefix)) continue;
    if (!platform::CreateDirectory(prefix)) {
      const int code = errno;
      // Another thread or process may have made it meanwhile.
      if (code == EEXIST && platform::IsDirectory(prefix)) continue;
      if (error != nullptr) *error = code;
      return false;
    }
  }
  return true;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ResolvePath(std::string_view base, std::string_view path) {
  if (path.empty() || path.size() >= kMaxResolvedPath) return std::string(path);
  std::string resolved = platform::FullPath(base, path);
  if (resolved.empty() || resolved.size() >= kMaxResolvedPath) return std::string(path);
  return resolved;
}

}  // namespace orx
