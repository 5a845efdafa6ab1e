// orx_view_log.cpp - the $VIEW("LOG") group (contract in
// orx_view_groups.h): the log file beside the datafile (core/rt_log.h).
//
//   n  argc       does                                          result
//   1  2 or 3     the log path; argument 2 replaces it by the   old path
//                 first 250 characters of its text
//   2  2 or 3     the log size limit; argument 2 (int32)        old limit
//                 replaces it unless it is 1,024 or below
//   3  2 or more  writes each further argument's text as one   ""
//                 log line, in order
//
// A line of "LOG" 3 is the text as given, ended with CR LF like every other
// entry of the log unless the text already ends with a line feed, so that
// the entries of M code never run into the daemons' lines. The path and the
// limit change under the log mutex (rt_log). A log that cannot be opened or
// written fails as every log write does (system messages 3 and 6). A wrong
// argument count or a number outside 1 to 3 raises FUNCTION.
//
// Job thread only.
#include "core/rt_log.h"
#include "func/orx_view_groups.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr char kLineEnd[] = "\r\n";

void WriteLogLine(const ORXValue* value) {
  char buf[64];
  const TextView text = ValueText(value, buf);
  const bool ended = text.length > 0 && text.bytes[text.length - 1] == '\n';
  LogMessage("%.*s%s", static_cast<int>(text.length), reinterpret_cast<const char*>(text.bytes),
             ended ? "" : kLineEnd);
}

}  // namespace

const ORXValue* ViewLog(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = ValueToInt32(args[1]);
  if (n < 1 || n > 3) throw RaiseZError(ZErrorCode::Function, place::ViewLogBadFunction);
  if (n != 3 && argc > 3) throw RaiseZError(ZErrorCode::Function, place::ViewLogArgumentCount);
  switch (n) {
    case 1: {
      const std::string old = LogFilePath();
      if (argc == 3) {
        char buf[64];
        const TextView text = ValueText(args[2], buf);
        SetLogFilePath(reinterpret_cast<const char*>(text.bytes), static_cast<int>(text.length));
      }
      return MakeStringValue(old.data(), static_cast<uint32_t>(old.size()));
    }
    case 2: {
      const uint32_t old = LogSizeLimit();
      if (argc == 3) {
        // The limit is read as an int32: a negative one is below 1,024 too.
        const int32_t limit = ValueToInt32(args[2]);
        if (limit > static_cast<int32_t>(kMinLogSizeLimit)) SetLogSizeLimit(static_cast<uint32_t>(limit));
      }
      return PushInteger(old);
    }
    default:
      for (uint32_t i = 2; i < argc; ++i) WriteLogLine(args[i]);
      return EmptyValue();
  }
}

}  // namespace orx
