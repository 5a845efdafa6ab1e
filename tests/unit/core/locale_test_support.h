// Running number tests under the locales a host may set.
//
// A host may switch the whole process to a locale whose radix character is
// "," (de_DE.UTF-8 here); number texts must not change with it. Test suites
// that convert between numbers and text are instantiated once per entry of
// kNumberTestLocales and hold a ScopedLocale for each test. A locale the
// machine lacks makes its tests skip with a message saying so
// (scripts/setup installs them with the package locales-all).
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

namespace orx::test {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";
inline const auto kNumberTestLocales = ::testing::Values("C", kCommaLocale);

// Sets LC_ALL for the life of the object and puts the earlier locale back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    installed_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  bool installed() const { return installed_; }

 private:
  std::string saved_;
  bool installed_ = false;
};

// "de_DE.UTF-8" as a test name: "de_DE_UTF_8".
inline std::string LocaleTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  return name;
}

// The per-test part of a fixture run under kNumberTestLocales: its SetUp
// enters the locale with ORX_ENTER_TEST_LOCALE, its TearDown leaves it.
class LocaleParam : public ::testing::WithParamInterface<const char*> {
 protected:
  bool EnterLocale() {
    locale_.emplace(GetParam());
    return locale_->installed();
  }
  void LeaveLocale() { locale_.reset(); }

 private:
  std::optional<ScopedLocale> locale_;
};

}  // namespace orx::test

// Skips the running test when the fixture's locale is missing; for SetUp.
#define ORX_ENTER_TEST_LOCALE()                                                        \
  do {                                                                                \
    if (!EnterLocale())                                                               \
      GTEST_SKIP() << "the locale " << GetParam()                                     \
                   << " is not installed (scripts/setup installs locales-all)";       \
  } while (0)
