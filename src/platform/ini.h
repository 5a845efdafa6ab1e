// platform/ini.h - reading one value from an INI file.
//
// The library's configuration files (orvexerr.ini beside the executable) are
// INI text:
//
//   ; a comment            (also "#"; leading blanks allowed)
//   [Section]              names compared without regard to ASCII case
//   key = value            blanks around the key and the value are dropped;
//   key2 = "  quoted "     a value in matching double or single quotes loses
//                          the quotes and keeps what is between them
//
// Lines end with LF or CR LF. Keys compare without regard to ASCII case. Lines
// before the first section, lines without "=" and lines whose key is empty
// are ignored. When a key appears more than once in a section (or in two
// sections of the same name), the first one counts. The file is read anew on
// every call: nothing is cached.
//
// Nothing here throws. Callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace orx::platform {

// The value of `key` in `section` of the INI file at `path`, or
// `default_value` when the file, the section or the key is missing (a key
// present with an empty value gives ""). Like a caller's buffer of
// max_length bytes that must also hold the terminating NUL, the result is cut
// to max_length - 1 characters (to "" when max_length is 0).
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& default_value,
                          size_t max_length);

}  // namespace orx::platform
