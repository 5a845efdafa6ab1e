// env_test.cpp - environment variables, the environment table, the host name
// and random bytes.
#include "platform/env.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orx::platform {
namespace {

// Checks the environment functions against the C library's own view of the same data: what SetEnv
// stores is read back through GetEnv, getenv and environ, and HostName is compared with uname. The
// tests that set a variable share this one name and the process-wide environment, so they unset it
// again once they have checked it. RandomBytes has no expected value to compare with, so it is
// judged by how many zero bytes remain.
constexpr const char* kVariable = "ORX_PLATFORM_ENV_TEST";

TEST(Environment, GetSetUnset) {
  ::unsetenv(kVariable);
  EXPECT_FALSE(GetEnv(kVariable).has_value());

  ASSERT_TRUE(SetEnv(kVariable, "a=b c"));
  EXPECT_EQ(GetEnv(kVariable).value_or("<none>"), "a=b c");
  EXPECT_STREQ(std::getenv(kVariable), "a=b c");

  ASSERT_TRUE(SetEnv(kVariable, ""));
  ASSERT_TRUE(GetEnv(kVariable).has_value()) << "a variable set to \"\" is still set";
  EXPECT_EQ(*GetEnv(kVariable), "");

  ASSERT_TRUE(UnsetEnv(kVariable));
  EXPECT_FALSE(GetEnv(kVariable).has_value());
  EXPECT_TRUE(UnsetEnv(kVariable)) << "removing a missing variable is no failure";

  // An empty name or one holding "=" cannot be a key in a NAME=value table. errno is cleared
  // before the calls so that EINVAL must come from the call under test.
  for (const char* bad : {"", "A=B", "="}) {
    SCOPED_TRACE(bad);
    errno = 0;
    EXPECT_FALSE(SetEnv(bad, "x"));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_FALSE(UnsetEnv(bad));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(GetEnv(bad).has_value());
  }
}

TEST(Environment, TableListsEveryEntryAsNameEqualsValue) {
  ASSERT_TRUE(SetEnv(kVariable, "value=with=equals"));
  std::vector<std::string> table = Environment();
  EXPECT_EQ(std::count(table.begin(), table.end(),
                       std::string(kVariable) + "=value=with=equals"),
            1);
  // environ is counted directly, so an entry that Environment() drops or adds shows as a different
  // size.
  size_t count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++count;
  EXPECT_EQ(table.size(), count);
  for (const std::string& entry : table) {
    EXPECT_NE(entry.find('='), std::string::npos) << entry;
  }
  ASSERT_TRUE(UnsetEnv(kVariable));
  table = Environment();
  // The "=" is part of the prefix, so a variable whose longer name merely begins the same way does
  // not count.
  EXPECT_TRUE(std::none_of(table.begin(), table.end(), [](const std::string& e) {
    return e.rfind(std::string(kVariable) + "=", 0) == 0;
  }));
}

TEST(Environment, HostNameIsTheNodeName) {
  struct utsname names;
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(HostName(), names.nodename);
  EXPECT_FALSE(HostName().empty());
}

TEST(Environment, RandomBytesFillTheWholeBuffer) {
  EXPECT_TRUE(RandomBytes(nullptr, 0));
  // 64 KiB of zeros: after the fill, a run of zero bytes anywhere near the
  // buffer's size would mean a part was left unwritten (about 256 zero bytes
  // are expected in all).
  std::vector<unsigned char> buffer(65536, 0);
  ASSERT_TRUE(RandomBytes(buffer.data(), buffer.size()));
  EXPECT_LT(std::count(buffer.begin(), buffer.end(), 0), 1000);
  // The count above would miss a short gap: 64 unwritten bytes give about 256 + 64 = 320 zeros,
  // still below 1000.
  EXPECT_NE(std::count(buffer.end() - 64, buffer.end(), 0), 64) << "the tail was not filled";

  unsigned char a[16] = {};
  unsigned char b[16] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  EXPECT_FALSE(std::equal(a, a + 16, b)) << "two draws of 16 bytes were equal";
}

}  // namespace
}  // namespace orx::platform
