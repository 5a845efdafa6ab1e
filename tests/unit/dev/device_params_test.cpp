// device_params_test.cpp - the operations the device kinds share: keyword
// lookup among OPEN/USE/CLOSE parameters, time-outs in milliseconds, the key
// text family, the $ZA operation that gives 0 and $ZEOF by kind.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "dev/device_test_support.h"
#include "dev/rt_dev.h"

namespace orx::test {
namespace {

class DeviceParamsTest : public DeviceTest {};

TEST_F(DeviceParamsTest, KeywordLookupTakesTheFirstPairOfTheWantedForm) {
  // OPEN dev:("A":MODE="B":Truncate:term=$C(13):5:MODE="W":SHARE:"SHARE"=1)
  const DeviceParams pairs[] = {
      {nullptr, Str("A")},      {Str("MODE"), Str("B")},   {Str("Truncate"), nullptr},
      {Str("term"), Str("\r")}, {nullptr, I32(5)},         {Str("MODE"), Str("W")},
      {Str("SHARE"), nullptr},  {Str("SHARE"), I32(1)},    {Str("M"), Str("abbrev")},
      {I32(12), Str("num")},    {Str("TERMX"), Str("no")},
  };
  const uint32_t n = sizeof pairs / sizeof pairs[0];
  struct Case {
    const char* keyword;
    int flag;
    const char* value;  // "kind:text", or null
  };
  const Case cases[] = {
      {"MODE", 0, "string:B"},     // two valued pairs: the first wins
      {"TRUNCATE", 1, nullptr},    // lower case found; alone, so no value
      {"TERM", 0, "string:\r"},    // valued, so no flag
      {"SHARE", 1, "int32:1"},     // both forms present
      {"MOD", 0, nullptr},         // no abbreviation either way
      {"MODES", 0, nullptr},
      {"A", 0, nullptr},           // a positional value is not a keyword
      {"12", 0, "string:num"},     // a number keyword is its canonic text
      {"DELETE", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(DeviceParamFlag(c.keyword, pairs, n), c.flag);
    const ORXValue* v = DeviceParamValue(c.keyword, pairs, n);
    if (c.value == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(Describe(v), c.value);
    }
  }
  // The count limits the search; no pairs, or none counted, find nothing.
  EXPECT_EQ(Describe(DeviceParamValue("MODE", pairs + 2, n - 2)), "string:W");
  EXPECT_EQ(DeviceParamValue("MODE", pairs, 1), nullptr);
  EXPECT_EQ(DeviceParamFlag("TRUNCATE", pairs, 2), 0);
  EXPECT_EQ(DeviceParamFlag("TRUNCATE", nullptr, 5), 0);
  EXPECT_EQ(DeviceParamValue("MODE", nullptr, 5), nullptr);
  EXPECT_EQ(DeviceParamValue("MODE", pairs, 0), nullptr);
}

TEST_F(DeviceParamsTest, KeywordCaseFoldingIsAsciiOnly) {
  const DeviceParams pairs[] = {{Str("\xE9t\xE9"), nullptr}, {Str("mOdE"), Str("x")}};
  EXPECT_EQ(DeviceParamFlag("\xC9T\xC9", pairs, 2), 0);
  EXPECT_EQ(DeviceParamFlag("\xE9T\xE9", pairs, 2), 1);
  EXPECT_EQ(Describe(DeviceParamValue("MODE", pairs, 2)), "string:x");
}

TEST_F(DeviceParamsTest, TimeoutToMillisKeepsMillisecondsAndSaturates) {
  struct Case {
    const ORXValue* timeout;
    int32_t ms;
  };
  const Case cases[] = {
      {I32(2), 2000},
      {Dbl(0.5), 500},
      {Dbl(0.0004), 0},
      {Dbl(0.0019), 1},
      {Dbl(-0.0019), -1},
      {I32(0), 0},
      {I32(-1), -1000},
      {Dbl(-2.5), -2500},
      {Str("3"), 3000},
      {Str("1.5abc"), 1500},
      {Str("abc"), 0},
      {Str(""), 0},
      {I32(2147483), 2147483000},
      {I32(2147484), INT32_MAX},  // would wrap in 32 bits
      {I32(INT32_MAX), INT32_MAX},
      {I32(INT32_MIN), INT32_MIN},
      {I64(int64_t{1} << 40), INT32_MAX},
      {I64(-(int64_t{1} << 40)), INT32_MIN},
      {I64((int64_t{1} << 32) + 1), INT32_MAX},  // not the low 32 bits
      {Dbl(1e12), INT32_MAX},
      {Dbl(1e300), INT32_MAX},
      {Dbl(-1e300), INT32_MIN},
      {Dbl(2147483.6474), 2147483647},
      {Str("1E20"), INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeoutToMillis(c.timeout), c.ms) << Describe(c.timeout);
  }
  EXPECT_EQ(TimeoutToMillis(nullptr), 0);
  EXPECT_EQ(TimeoutToMillis(PushEmptyReference()), 0);
}

TEST_F(DeviceParamsTest, KeyTextFamily) {
  DeviceRecord* d = AllocDevice(Str("|NULL|k"));
  EXPECT_EQ(Describe(GetKeyText(d)), "string:");  // none before any READ
  SetKeyText(d, I32(5));
  EXPECT_EQ(Describe(GetKeyText(d)), "string:5");  // a number becomes its text
  SetKeyText(d, Dbl(0.25));
  EXPECT_EQ(Describe(GetKeyText(d)), "string:.25");
  SetKeyBytes(d, "\r\n", 2);
  EXPECT_EQ(Describe(GetKeyText(d)), "string:\r\n");
  ASSERT_NE(d->keyText, nullptr);
  // Replacing the key by bytes of itself.
  SetKeyBytes(d, d->keyText + 3, 1);
  EXPECT_EQ(Describe(GetKeyText(d)), "string:\n");
  SetKeyText(d, Str(""));
  EXPECT_EQ(d->keyText, nullptr);
  EXPECT_EQ(Describe(GetKeyText(d)), "string:");
  SetKeyBytes(d, "x", 1);
  SetKeyBytes(d, "ignored", 0);
  EXPECT_EQ(d->keyText, nullptr);
  // The result is a copy: changing the key afterwards leaves it as it was.
  SetKeyBytes(d, "ab", 2);
  const ORXValue* before = GetKeyText(d);
  SetKeyBytes(d, "cd", 2);
  EXPECT_EQ(TextOf(before), "ab");
  // A text longer than a string can hold is cut to 32,767 bytes.
  const std::string big(40000, 'q');
  SetKeyBytes(d, big.data(), big.size());
  EXPECT_EQ(StringLength(GetKeyText(d)), 32767);
}

TEST_F(DeviceParamsTest, ZeroValueSlotGivesTheConstantZero) {
  DeviceRecord* d = AllocDevice(Str("|NULL|z"));
  d->ops.GetZA = ZeroValue;
  UseDevice(Str("|NULL|z"), nullptr, 0, nullptr);
  const ORXValue* za = IoGetZA(nullptr);
  EXPECT_EQ(Describe(za), "int32:0");
  EXPECT_EQ(za, ZeroValue());
}

TEST_F(DeviceParamsTest, ZEOFIsTheFlagOfTheKindsThatKeepOne) {
  struct Case {
    const char* name;
    int32_t eof;  // with the record's flag set
  };
  const Case cases[] = {
      {"|FILE|/tmp/a", 1}, {"|PIPE|cat", 1}, {"|TCP|h:1", 1}, {"|STORE|^x", 1},
      {"|NULL|", 0},       {"|COM|1", 0},    {"|PRN|", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRecord* d = AllocDevice(Str(c.name));
    UseDevice(Str(c.name), nullptr, 0, nullptr);
    EXPECT_EQ(Describe(GetZEOF()), "int32:0");
    d->endOfFile = 1;
    EXPECT_EQ(Describe(GetZEOF()), "int32:" + std::to_string(c.eof));
    CloseDevice(Str(c.name), nullptr, 0);
  }
  // An external device asks its library; a record with no library behind it
  // has no end of file to report.
  AllocDevice(Str("|Zdev|"));
  UseDevice(Str("|Zdev|"), nullptr, 0, nullptr);
  EXPECT_EQ(Describe(GetZEOF()), "int32:0");
}

}  // namespace
}  // namespace orx::test
