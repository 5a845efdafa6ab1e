// rt_system_messages.h - the numbered system messages and their overrides.
//
// Fatal system conditions (the log cannot be used, a collation, journal or
// before-image file is bad, an area cannot be obtained) are reported by a
// numbered message: a printf format filled with the raiser's arguments. The
// built-in texts are fixed; a site may replace any of them in orvexerr.ini
// beside the host program's executable:
//
//     [Errors]
//     8 = Collation file %s is unusable
//
// An override is a format like the built-in text, filled with the same
// arguments, so it is taken only when it consumes exactly the same sequence
// of arguments as the built-in text (SameConversions); otherwise, and when
// its value is empty, the built-in text is used. A user's format never
// reaches vsnprintf unchecked.
//
// LogSystemError (rt_log.h) formats and logs a message; the functions here
// only find and format texts. Stateless (the ini file is read anew on each
// call); callable from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orx {

struct SystemMessage {
  uint32_t number;
  const char* text;  // printf format
};

// Numbers of the messages the library raises itself.
inline constexpr int kMsgSyncObjectFailed = 2;    // log lock; argument: identifier text
inline constexpr int kMsgLogOpenFailed = 3;       // the log file cannot be opened
inline constexpr int kMsgLogWriteFailed = 6;      // the log file cannot be written
inline constexpr int kMsgFileLoadFailed = 8;      // argument: the file's path
inline constexpr int kMsgLockingMemory = 14;
inline constexpr int kMsgJournalHeaderRead = 38;
inline constexpr int kMsgJournalHeaderWrite = 39;
inline constexpr int kMsgBijOpenFailed = 41;
inline constexpr int kMsgRoutineCacheArea = 43;

// Bytes of the buffer a system message is formatted into, NUL included.
inline constexpr size_t kSystemMessageSize = 1024;
// Name of the override file, looked for in the executable's directory.
inline constexpr const char* kSystemMessageIniName = "orvexerr.ini";
inline constexpr const char* kSystemMessageIniSection = "Errors";

// The 42 built-in messages, numbers 1 to 43 without 20, in number order.
std::span<const SystemMessage> SystemMessages();

// The built-in text of message n; "" for a number not in the table.
const char* SystemMessageText(int n);

// True when both formats are well formed and consume the same sequence of
// arguments: for each conversion, in order, the same argument type (a "*"
// width or precision counts as an int argument). Flags, widths, precisions
// and the choice among conversions of one type ("%d" or "%x", "%f" or "%g")
// may differ; "%%" consumes nothing. "%n", positional arguments ("%1$s") and
// anything that is not a complete conversion make a format ill formed.
bool SameConversions(const char* builtin, const char* candidate);

// The format in force for message n: the orvexerr.ini value when that file
// exists beside the executable, holds a non-empty value for n (at most 1,023
// characters are read) and passes SameConversions against the built-in text;
// else the built-in text ("" for a number not in the table).
std::string SystemMessageFormat(int n);

// Formats message n (the format in force) with the arguments into buf of
// `size` bytes, cutting the text to fit; returns buf.
char* FormatSystemMessageV(char* buf, size_t size, int n, va_list args);

}  // namespace orx
