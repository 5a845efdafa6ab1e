// platform/ini.cpp - reading one value from an INI file.
//
// One pass over the file's text, line by line, keeping only whether the
// current section is the wanted one; the first matching key ends the pass.
// Stateless; callable from any thread.
#include "platform/ini.h"

#include <algorithm>
#include <string_view>

#include "platform/files.h"

namespace orx::platform {
namespace {

// Files larger than this are not configuration files: read no further.
constexpr size_t kMaxIniFileSize = 16 * 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view StripMatchingQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  File file;
  if (!file.Open(path, OpenMode::kRead)) return false;
  int64_t size = file.Size();
  if (size < 0) return false;
  text.resize(static_cast<size_t>(std::min<int64_t>(size, kMaxIniFileSize)));
  int64_t got = file.ReadAt(0, text.data(), text.size());
  if (got < 0) return false;  // a directory, or a read error
  text.resize(static_cast<size_t>(got));
  return true;
}

// Finds the key's value in the text; false when it is not there.
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string_view& value) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  bool in_section = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string_view name = line.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                             : close - 1);
      in_section = EqualIgnoringCase(TrimBlanks(name), section);
      continue;
    }
    if (!in_section) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view line_key = TrimBlanks(line.substr(0, equals));
    if (line_key.empty() || !EqualIgnoringCase(line_key, key)) continue;
    value = StripMatchingQuotes(TrimBlanks(line.substr(equals + 1)));
    return true;
  }
  return false;
}

}  // namespace

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& default_value,
                          size_t max_length) {
  std::string text;
  std::string_view value = default_value;
  if (ReadWholeFile(path, text)) {
    std::string_view found;
    if (FindValue(text, section, key, found)) value = found;
  }
  size_t keep = max_length == 0 ? 0 : max_length - 1;
  return std::string(value.substr(0, std::min(value.size(), keep)));
}

}  // namespace orx::platform
