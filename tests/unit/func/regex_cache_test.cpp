// regex_cache_test.cpp - the cache of compiled regular expressions: keys
// with their options, aging on every use, replacement of the oldest entry,
// and release of everything an entry owns.
#include <gtest/gtest.h>
#include <pcre.h>

#include <string>

#include "func/rt_pcre.h"

namespace orx {
namespace {

class RegexCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { InitRegexCache(); }
  void TearDown() override { ReleaseRegexCache(); }

  // Compiles and studies the text and hands both to the cache.
  static const RegexCacheEntry* Add(const std::string& text, uint32_t options = 0) {
    const char* error = nullptr;
    int offset = 0;
    pcre* code = pcre_compile(text.c_str(), static_cast<int>(options), &error, &offset, nullptr);
    EXPECT_NE(code, nullptr) << text;
    pcre_extra* study = pcre_study(code, 0, &error);
    return CacheRegex(text.data(), static_cast<uint32_t>(text.size()), options, code, study);
  }
  static const RegexCacheEntry* Find(const std::string& text, uint32_t options = 0) {
    return FindCachedRegex(text.data(), static_cast<uint32_t>(text.size()), options);
  }
  static int UsedEntries() {
    int n = 0;
    for (int i = 0; i < kRegexCacheEntries; ++i) n += RegexCacheEntryAt(i).key != nullptr ? 1 : 0;
    return n;
  }
};

TEST_F(RegexCacheTest, AnEntryIsFoundByItsTextAndOptionsOnly) {
  const RegexCacheEntry* e = Add("^a+$");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->key, e->keyLength), "^a+$");
  EXPECT_NE(e->code, nullptr);
  EXPECT_EQ(Find("^a+$"), e);
  EXPECT_EQ(Find("^a+$", PCRE_CASELESS), nullptr);
  EXPECT_EQ(Find("^a+"), nullptr);   // a prefix of the key
  EXPECT_EQ(Find("^a+$x"), nullptr);  // longer than the key
  const RegexCacheEntry* caseless = Add("^a+$", PCRE_CASELESS);
  EXPECT_NE(caseless, e);
  EXPECT_EQ(Find("^a+$", PCRE_CASELESS), caseless);
  EXPECT_EQ(UsedEntries(), 2);
  // The compiled expression is the one handed in and still matches.
  int vector[6];
  EXPECT_EQ(pcre_exec(static_cast<pcre*>(caseless->code), static_cast<pcre_extra*>(caseless->study),
                      "AAa", 3, 0, 0, vector, 6),
            1);
}

TEST_F(RegexCacheTest, UseAgesTheOthersAndAFullCacheReplacesTheOldest) {
  for (int i = 0; i < kRegexCacheEntries; ++i) ASSERT_NE(Add("k" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(UsedEntries(), kRegexCacheEntries);
  // Each addition ages the entries before it: k0 is the oldest.
  EXPECT_EQ(Find("k31")->age, kRegexFreshAge);
  EXPECT_EQ(Find("k0")->age, kRegexFreshAge);  // the hit makes it fresh again
  EXPECT_EQ(Find("k31")->age, kRegexFreshAge);
  // Now k1 is the oldest: it gives way to the new entry.
  const RegexCacheEntry* added = Add("new");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->age, kRegexFreshAge);
  EXPECT_EQ(Find("k1"), nullptr);
  EXPECT_NE(Find("k0"), nullptr);
  EXPECT_NE(Find("k2"), nullptr);
  EXPECT_EQ(Find("new"), added);
  EXPECT_EQ(UsedEntries(), kRegexCacheEntries);
}

TEST_F(RegexCacheTest, AgesStopAtZero) {
  ASSERT_NE(Add("old"), nullptr);
  ASSERT_NE(Add("hot"), nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_NE(Find("hot"), nullptr);
  int seen = 0;
  for (int i = 0; i < kRegexCacheEntries; ++i) {
    const RegexCacheEntry& e = RegexCacheEntryAt(i);
    if (e.key == nullptr || std::string(e.key, e.keyLength) != "old") continue;
    ++seen;
    EXPECT_EQ(e.age, 0u);
  }
  EXPECT_EQ(seen, 1);
}

TEST_F(RegexCacheTest, ReleaseEmptiesEveryEntry) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(Add("r" + std::to_string(i)), nullptr);
  ReleaseRegexCache();
  EXPECT_EQ(UsedEntries(), 0);
  for (int i = 0; i < kRegexCacheEntries; ++i) {
    EXPECT_EQ(RegexCacheEntryAt(i).code, nullptr);
    EXPECT_EQ(RegexCacheEntryAt(i).study, nullptr);
  }
  EXPECT_EQ(Find("r0"), nullptr);
}

}  // namespace
}  // namespace orx
