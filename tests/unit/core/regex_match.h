// regex_match.h - POSIX extended regular expressions for tests that check
// the shape of a text (time stamps, GUIDs, log lines, clock variables). The C library's
// matcher costs nothing to compile, where <regex> adds seconds to every test
// file that uses it. Header only.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <optional>
#include <string>
#include <vector>

namespace orx::test {

// True when the pattern (POSIX ERE) matches somewhere in the text. A pattern
// that does not compile fails the test and matches nothing.
inline bool RegexSearch(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "the pattern does not compile: " << pattern;
    return false;
  }
  const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// True when the pattern matches the whole text.
inline bool RegexMatchesWhole(const std::string& text, const std::string& pattern) {
  return RegexSearch(text, "^(" + pattern + ")$");
}

// The groups of a whole-text match: [0] the text, then each parenthesized
// group ("" for one that took no part); nothing when the text does not match.
inline std::optional<std::vector<std::string>> RegexGroups(const std::string& text, const std::string& pattern) {
  regex_t re;
  const std::string whole = "^(" + pattern + ")$";
  if (regcomp(&re, whole.c_str(), REG_EXTENDED) != 0) {
    ADD_FAILURE() << "the pattern does not compile: " << pattern;
    return std::nullopt;
  }
  std::vector<regmatch_t> groups(re.re_nsub + 1);
  const bool found = regexec(&re, text.c_str(), groups.size(), groups.data(), 0) == 0;
  regfree(&re);
  if (!found) return std::nullopt;
  // Group 1 is the added one around the whole pattern.
  std::vector<std::string> out = {text};
  for (size_t i = 2; i < groups.size(); ++i) {
    const regmatch_t& g = groups[i];
    out.push_back(g.rm_so < 0 ? std::string() : text.substr(static_cast<size_t>(g.rm_so),
                                                            static_cast<size_t>(g.rm_eo - g.rm_so)));
  }
  return out;
}

}  // namespace orx::test
