// rt_log.h - the log file beside the datafile, system-error logging, and the
// file services that the engine, the journal, backup and the system area
// share.
//
// The log. Each entry is one LogMessage call: the file is opened for
// appending, the entry written, the file closed; nothing is buffered between
// entries. By convention an entry starts with the FormatLogTime stamp and
// ": " and ends with CR LF. The log path and size limit live in the system
// area (logPath, logSizeLimit); while no area exists (tests, tools) a
// process-wide fallback path, empty until SetLogFilePath gives one, and a
// fallback limit stand in. With an empty path there is nowhere to write and
// LogMessage throws system message 3.
//
// Writers are serialised by the log lock: a process-wide mutex for the
// threads of this process, and an advisory exclusive flock taken on the open
// log file for the length of one entry, which keeps out the writers of other
// processes that also take it. Every read or change of the log path and size
// limit happens under the process mutex.
//
// A failure of the log itself (messages 3 and 6) is never logged: the text is
// formatted and thrown, so a broken log cannot lead back into itself.
//
// The file services are thin layers over platform::File and the platform's
// path functions; they report failures by return value and errno-numbered
// codes, never by exception. SplitPath is the platform's (platform::SplitPath)
// and has no second form here.
//
// Threads: any thread of the VM may log, with or without a ThreadContext. The
// file services are callable from any thread on files that thread owns.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/files.h"

struct ORXValue;

namespace orx {

// ---------------------------------------------------------------------------
// The log.

inline constexpr uint32_t kDefaultLogSizeLimit = 100000;  // bytes
// SetLogSizeLimit ignores limits of this many bytes or fewer.
inline constexpr uint32_t kMinLogSizeLimit = 1024;
// SetLogFilePath keeps at most this many characters of the path.
inline constexpr int kMaxLogPathLength = 250;
// The previous log is copied to the log path followed by this.
inline constexpr const char* kLogBackupSuffix = ".bak";
// How often, 1 ms apart, a log file that exists but cannot be opened or
// locked is tried before the entry fails with system message 3.
inline constexpr int kLogOpenAttempts = 1000;
// The waits for the log lock between two polls of the break flag.
inline constexpr int kLogLockWaitMs = 100;

// Appends one formatted entry. Throws `exception` with system message 3 when
// the log path is empty or the log cannot be opened (after the bounded
// retries when the file exists) and with system message 6 when the entry
// cannot be written. Raises INTERRUPT when the break flag is taken while it
// waits for the log lock.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%s %d %s %d %02d:%02d:%02d": short day name, day of the month, short month
// name, four-digit year, hours, minutes, seconds of the local time of `when`.
// The names come from the system area's locale tables, or straight from the
// locale while no area exists. Written into the calling thread's
// ThreadContext logTimeText, or into a thread-local buffer when the thread
// has no context; the next call on the thread overwrites it.
const char* FormatLogTime(time_t when);

// Takes the process's log mutex, polling the break flag (CheckBreak) after
// every kLogLockWaitMs without it. ReleaseLogMutex gives it back; prefer
// LogMutexGuard, which gives it back however the scope ends.
void AcquireLogMutex();
void ReleaseLogMutex();

class LogMutexGuard {
 public:
  LogMutexGuard() { AcquireLogMutex(); }
  ~LogMutexGuard() { Release(); }
  LogMutexGuard(const LogMutexGuard&) = delete;
  LogMutexGuard& operator=(const LogMutexGuard&) = delete;
  // Gives the mutex back early; the destructor then does nothing.
  void Release() {
    if (owned_) {
      owned_ = false;
      ReleaseLogMutex();
    }
  }

 private:
  bool owned_ = true;
};

// Formats numbered system message n (rt_system_messages.h: the built-in text
// or its orvexerr.ini override) with the arguments into buf (1,024 bytes),
// logs it as "<time>: Error <n>. <text>\r\n" and returns buf; the caller
// throws `exception` with it. A number without a message gives "". When the
// log fails, LogMessage's exception (message 3 or 6) goes on from here; when
// this is called for the log's own failure, it only formats.
char* LogSystemError(char* buf, int n, ...);

// Under the log mutex, replaces the log path (the system area's, else the
// fallback) by the first min(length, 250) characters of text (fewer when a
// NUL comes first; a negative length counts as 0).
void SetLogFilePath(const char* text, int length);
// Under the log mutex, sets the size limit when bytes is above 1,024;
// smaller values are ignored.
void SetLogSizeLimit(uint32_t bytes);
// The log path and size limit in force (read under the log mutex).
std::string LogFilePath();
uint32_t LogSizeLimit();

// The English text of a system error number (errno value), or
// "LastError=<code>" when the system has none; no trailing CR or LF. The
// text is in a thread-local buffer that the thread's next call overwrites.
const char* SystemErrorText(int code);

// $ZGUID: a new random GUID (version 4, variant 1) pushed as a string value
// of 36 characters "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X".
// STRINGSTACK when the string stack is full.
ORXValue* GetZGuid();

// ---------------------------------------------------------------------------
// File services. Codes stored through `error` are errno values.

// The code stored by ReadAt when the file ends before `count` bytes.
inline constexpr int kShortReadError = ENODATA;
// A path of this many characters or more, or one that would resolve to this
// many or more, is left as it is by ResolvePath.
inline constexpr size_t kMaxResolvedPath = 254;

// Reads exactly count bytes at the descriptor's offset, looping over pieces
// of at most 1 MB. True on success (also for count 0); false when a read
// fails or the file ends first.
bool ReadFully(platform::File& file, void* buffer, size_t count);
// Moves the descriptor's offset to `offset`, then reads as ReadFully. On
// failure stores the code (kShortReadError for an early end of file) through
// `error` when it is not null. Threads sharing one descriptor use
// File::ReadAt instead, which leaves the offset alone.
bool ReadAt(platform::File& file, int64_t offset, void* buffer, size_t count, int* error);
// Writes exactly count bytes at the descriptor's offset in pieces of at most
// 1 MB. True on success (also for count 0).
bool WriteFully(platform::File& file, const void* buffer, size_t count);
// The size of an open file; false with the code on failure.
bool QueryFileSize(platform::File& file, int64_t* size, int* error);
// Cuts or extends the file to `length` and moves the descriptor's offset
// there; false with the code on failure (EINVAL for a negative length).
bool SetFileLength(platform::File& file, int64_t length, int* error);

// The permission bits (before the umask) of every file the engine makes from
// the datafile's data: its log, before-image file, journal files and their
// trim copies, backups, block exports, the restore mark. They are the
// datafile's own read and write bits, so that a private datafile does not
// leak through a file beside it; 0600 when the datafile cannot be examined;
// 0666 while no system area exists (no datafile to follow).
mode_t DataFilePermissions();

// True when the path names an existing regular file (not a directory, device
// or socket).
inline bool FileExists(const std::string& path) { return platform::FileExists(path); }

// Creates every missing directory of the path's directory part; the last
// component (the file name) is not created. A path ending with "/" is all
// directory. True on success; false with the code of the directory that
// could not be made.
bool CreateDirectories(const std::string& path, int* error);

// directory, then "/" unless the directory is empty or already ends with
// "/", then the name.
std::string JoinPath(std::string_view directory, std::string_view name);

// Makes a relative path absolute against a base directory (the callers pass
// the current directory): empty components and "." are dropped, ".." removes
// the component before it and stops at the root, no trailing "/" remains.
// A path that starts with "/" is taken from the root. The path comes back
// unchanged when it is empty, when it has 254 characters or more, or when
// the result would have 254 characters or more.
std::string ResolvePath(std::string_view base, std::string_view path);

}  // namespace orx
