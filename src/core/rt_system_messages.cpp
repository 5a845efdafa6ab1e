// rt_system_messages.cpp - the table of numbered system messages and the
// orvexerr.ini overrides.
//
// Owns the 42 built-in texts (fixed: sites and hosts match on them) and the
// check that keeps a site's replacement text from reading arguments the
// raiser never passed. Stateless; callable from any thread.
#include "core/rt_system_messages.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace orx {
namespace {

constexpr SystemMessage kSystemMessages[] = {
    {1, "Failed to find current instance name in orvex.ini"},
    {2, "Failed to create synchronization object, code %s"},
    {3, "Failed to open file orvex.log to write"},
    {4, "Failed to remove file orvex.log.bak."},
    {5, "Failed to rename file orvex.log to file orvex.log.bak."},
    {6, "Failed to write to file orvex.log"},
    {7, "Failed to get local process memory area"},
    {8, "Failed to load file %s.N or file corrupted"},
    {9, "Failed to open common server memory area"},
    {10, "Failed to access to common server memory area"},
    {11, "Failed to create common shared memory"},
    {12, "Failed to create locking synchronization object"},
    {13, "Failed to create common locking memory area"},
    {14, "Failed to access locking memory"},
    {15, "Failed to open shared configuration object"},
    {16, "Failed to access shared confiuguration object"},
    {17, "Failed to create shared configuration object"},
    {18, "Configuration file does not contain database definitions"},
    {19, "Configuration file orvexdb.ini does not contain al least one root datafile"},
    {21, "Error in extent specification (%s) in file orvexdb.ini"},
    {22, "Unsupported key (%s) in configuration file orvexdb.ini"},
    {23, "Datafile must be less than %d bytes."},
    {24, "File name exceed maximum (%d bytes) in configuration file orvex.ini"},
    {25, "Database name (%s) contains illegal characters"},
    {26, "Failed to create page synchronization object"},
    {27, "Failed to create shared pages cache area"},
    {28, "Failed to create shared descriptors area"},
    {29, "Failed to create page queue object"},
    {30, "Failed to create pages cache synchronization object"},
    {31, "Failed to create pages cache semaphors memory area"},
    {32, "Failed to create pages cache semaphors objects"},
    {33, "Failed to create common statistics memory area"},
    {34, "Failed to open common statistics memory area"},
    {35, "Failed to create write synchronization object"},
    {36, "Failed to create journal daemon synchronization object"},
    {37, "Failed to create journal daemon synchronization memory area"},
    {38, "Failed to read journal header"},
    {39, "Failed to write journal header"},
    {40, "Failed to write journal file"},
    {41, "Failed to open before image journal file"},
    {42, "Failed to write to before image journal file"},
    {43, "Failed to create routine cache memory area"},
};
static_assert(sizeof(kSystemMessages) / sizeof(kSystemMessages[0]) == 42);

// The argument types a printf conversion can consume, as one short code
// each: the length modifier that changes the type, then the type's letter
// ("i" int-sized integer, "d" double, "s" narrow string, "p" pointer, "c"
// wide character, "w" wide string). "h" and "hh" read an int and "l" on a
// floating conversion changes nothing, so they add no letter.
using Signature = std::vector<std::string>;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The arguments a format consumes, in order; false when the format is ill
// formed (see SameConversions).
bool ParseSignature(const char* format, Signature& out) {
  out.clear();
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      ++p;
      continue;
    }
    ++p;
    if (*p == '%') {
      ++p;
      continue;
    }
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
    if (*p == '*') {
      out.emplace_back("i");
      ++p;
      if (IsDigit(*p)) return false;  // "*1$": a positional width
    } else {
      while (IsDigit(*p)) ++p;
      if (*p == '$') return false;  // "%1$s": positional arguments
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        out.emplace_back("i");
        ++p;
        if (IsDigit(*p)) return false;
      } else {
        while (IsDigit(*p)) ++p;
      }
    }
    std::string length;
    if (*p == 'h' || *p == 'l') {
      length.push_back(*p++);
      if (*p == length[0]) length.push_back(*p++);
    } else if (*p == 'L' || *p == 'j' || *p == 'z' || *p == 't') {
      length.push_back(*p++);
    }
    const char conversion = *p;
    if (conversion == '\0') return false;  // a lone "%" at the end
    ++p;
    switch (conversion) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (length == "L") return false;
        if (length == "h" || length == "hh") length.clear();
        out.push_back(length + "i");
        break;
      case 'c':
        if (length.empty()) {
          out.emplace_back("i");
        } else if (length == "l") {
          out.emplace_back("c");
        } else {
          return false;
        }
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (length == "l") length.clear();
        if (!length.empty() && length != "L") return false;
        out.push_back(length + "d");
        break;
      case 's':
        if (length.empty()) {
          out.emplace_back("s");
        } else if (length == "l") {
          out.emplace_back("w");
        } else {
          return false;
        }
        break;
      case 'p':
        if (!length.empty()) return false;
        out.emplace_back("p");
        break;
      default:
        // "%n" writes through an argument; anything else ("%m", "%y", "%C",
        // "%S") is not a conversion we let a site's text use.
        return false;
    }
  }
  return true;
}

}  // namespace

std::span<const SystemMessage> SystemMessages() { return kSystemMessages; }

const char* SystemMessageText(int n) {
  for (const SystemMessage& message : kSystemMessages) {
    if (static_cast<int64_t>(message.number) == n) return message.text;
  }
  return "";
}

bool SameConversions(const char* builtin, const char* candidate) {
  if (builtin == nullptr || candidate == nullptr) return false;
  Signature expected;
  Signature found;
  return ParseSignature(builtin, expected) && ParseSignature(candidate, found) &&
         expected == found;
}

std::string SystemMessageFormat(int n) {
  const char* builtin = SystemMessageText(n);
  const std::string directory = platform::ExecutableDirectory();
  if (directory.empty()) return builtin;
  const std::string ini = directory + kSystemMessageIniName;
  if (!platform::FileExists(ini)) return builtin;
  std::string text = platform::ReadIniString(ini, kSystemMessageIniSection, std::to_string(n), "",
                                             kSystemMessageSize);
  if (text.empty() || !SameConversions(builtin, text.c_str())) return builtin;
  return text;
}

char* FormatSystemMessageV(char* buf, size_t size, int n, va_list args) {
  if (buf == nullptr || size == 0) return buf;
  const std::string format = SystemMessageFormat(n);
  // The format is either built in or has passed SameConversions against the
  // built-in text, so it reads exactly the arguments the raiser passed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int written = std::vsnprintf(buf, size, format.c_str(), args);
#pragma GCC diagnostic pop
  if (written < 0) buf[0] = '\0';
  return buf;
}

}  // namespace orx
