// $ZHOROLOG and ZPRINT through compiled M lines: routines stored in
// ^ROUTINE of a real datafile, a capturing host device as the principal
// device, so that every printed line and new line is seen in order.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/locale_test_support.h"
#include "core/rt_system_area.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_dll.h"
#include "interp/orx_zhorolog.h"
#include "global_run_test_support.h"
#include "orvexlet.h"
#include "routine_test_support.h"

namespace orx {
namespace {

std::vector<std::string> gOut;
bool gWritesFail = false;

DeviceStatus WriteStr(VMInterface*, const ORXValue* v) {
  if (gWritesFail) return DeviceStatusWriteFailure;
  const ORXValue* text = v;
  ToStringValue(v, &text);
  gOut.emplace_back(reinterpret_cast<const char*>(StringData(text)), StringLength(text));
  return DeviceStatusDone;
}
DeviceStatus WriteNL(VMInterface*) {
  gOut.emplace_back("\n");
  return DeviceStatusDone;
}

std::string TextOf(const ORXValue* v) {
  const ORXValue* text = v;
  ToStringValue(v, &text);
  return std::string(reinterpret_cast<const char*>(StringData(text)), StringLength(text));
}

// ---------------------------------------------------------------------------
// $ZHOROLOG text.

// The point stays a point under a host locale with a decimal comma.
class ZHorologText : public test::ValueTest, public test::LocaleParam {
 protected:
  void SetUp() override {
    test::ValueTest::SetUp();
    ORX_ENTER_TEST_LOCALE();
  }
  void TearDown() override {
    LeaveLocale();
    test::ValueTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Locales, ZHorologText, test::kNumberTestLocales, test::LocaleTestName);

TEST_P(ZHorologText, SecondsAreTrimmedOfTrailingZerosButKeepThePoint) {
  struct Case {
    int64_t ticks;
    int64_t frequency;
    const char* text;
  };
  const Case cases[] = {
      {12500000000, 1000000000, "12.5"},
      {12000000000, 1000000000, "12."},
      {250000000, 1000000000, "0.25"},
      {1234567, 1000000, "1.234567"},
      {1, 1000000000, "0."},          // below a microsecond
      {1500, 1000, "1.5"},
      {100000, 1000000, "0.1"},
      {3, 0, "3."},                   // no frequency: counted as 1
      {0, 1000000000, "0."},
  };
  for (const Case& c : cases) {
    StringStackGuard scope;
    EXPECT_EQ(TextOf(PushZHorologText(c.ticks, c.frequency)), c.text)
        << c.ticks << " / " << c.frequency;
  }
}

// ---------------------------------------------------------------------------
// ZPRINT and $ZHOROLOG in M code.

const std::vector<std::string> kZpr = {
    "ZPR ;first",  // 1
    "A S X=1",     // 2
    " S X=2",      // 3
    "B S X=3",     // 4
    " Q",          // 5
    "%P Q",        // 6
    "Z ZP  Q",     // 7
    "Y ZP A:B Q",  // 8
    "W ZP +2 Q",   // 9
};

class ZPrintTest : public test::GlobalRunTest {
 protected:
  void SetUp() override {
    test::GlobalRunTest::SetUp();
    if (HasFatalFailure()) return;
    gOut.clear();
    gWritesFail = false;
    InitDeviceTable(16, 400);
    VMSettings settings{};
    settings.DevWriteStr = WriteStr;
    settings.DevWriteNL = WriteNL;
    SetPrincipalDevice(CreateHostDevice(settings));
    ASSERT_EQ(test::StoreRoutine("ZPR", kZpr), 0);
  }
  void TearDown() override {
    CloseAllDevices();
    FreeDeviceTable();
    test::GlobalRunTest::TearDown();
  }

  // The output of one line: the printed lines, each followed by its new line.
  std::string Printed(const std::string& line) {
    gOut.clear();
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << '"' << line << "\" raised " << ZError();
    }
    EXPECT_EQ(GetErrorState().count, before) << '"' << line << "\" ended with " << ZError();
    std::string all;
    for (const std::string& s : gOut) all += s;
    return all;
  }

  // Lines first..last of ZPR as ZPRINT prints them.
  static std::string Lines(int first, int last) {
    std::string all;
    for (int n = first; n <= last; ++n) all += kZpr[static_cast<size_t>(n - 1)] + "\n";
    return all;
  }
};

TEST_F(ZPrintTest, ArgumentsSelectTheLines) {
  struct Case {
    const char* line;
    std::string printed;
  };
  const Case cases[] = {
      {"ZP ^ZPR", Lines(1, 9)},
      {"ZPRINT ^ZPR", Lines(1, 9)},
      {"ZP A^ZPR", Lines(2, 2)},
      {"ZP A+2^ZPR", Lines(4, 4)},
      {"ZP +3^ZPR", Lines(3, 3)},
      {"ZP A^ZPR:B", Lines(2, 4)},
      {"ZP A^ZPR:A", Lines(2, 2)},
      {"ZP A+1^ZPR:B+1", Lines(3, 5)},
      {"ZP B^ZPR:A", ""},             // end before start
      {"ZP A^ZPR:NOSUCH", ""},        // end label missing
      {"ZP NOSUCH^ZPR", ""},          // start label missing
      {"ZP NOSUCH^ZPR:B", ""},
      {"ZP a^ZPR", ""},               // case counts
      {"ZP A^ZPR:+5", Lines(2, 5)},   // the end offset counts from line 1
      {"ZP B^ZPR:+2", ""},            // line 2 is before B
      {"ZP +2^ZPR:+4", Lines(2, 4)},
      {"ZP +4^ZPR:+2", ""},
      {"ZP +1^ZPR:+99", Lines(1, 9)}, // stops at the first missing line
      {"ZP +0^ZPR", ""},
      {"ZP +3^ZPR:+0", ""},
      {"ZP +-1^ZPR", ""},
      {"ZP +10^ZPR", ""},
      {"ZP +2^ZPR:B", ""},            // an end label without a start label
      {"ZP %P^ZPR", Lines(6, 6)},
      {"ZP A+-5^ZPR", Lines(1, 9)},   // both ends below 1: first 1, last open
      {"ZP A^ZPR:A+-9", Lines(2, 9)}, // end below 1: open
      {"ZP ^NOSUCH", ""},             // no such routine
      {"ZP A^NOSUCH:B", ""},
      {"ZP +2^ZPR,+4^ZPR", Lines(2, 2) + Lines(4, 4)},
      {"ZP +1E20^ZPR", ""},           // saturates at the last possible line
      {"ZP A+1E20^ZPR", ""},          // no wrap-around past the last line
      {"ZP +2.9^ZPR", Lines(2, 2)},
      {"ZP +\"3 lines\"^ZPR", Lines(3, 3)},
      {"ZP ^|\"USER\"|ZPR:+2", Lines(1, 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(c.line), c.printed) << c.line;
}

TEST_F(ZPrintTest, IndirectArgumentsAndParts) {
  Run("S Z=\"A^ZPR:B\",L=\"B\",R=\"ZPR\",O=3");
  EXPECT_EQ(Printed("ZP @Z"), Lines(2, 4));
  EXPECT_EQ(Printed("ZP A^@R:@L"), Lines(2, 4));
  EXPECT_EQ(Printed("ZP +O^ZPR"), Lines(3, 3));
  EXPECT_EQ(Printed("ZP @L^ZPR:+O+2"), Lines(4, 5));
}

TEST_F(ZPrintTest, WithoutARoutineNameDirectModePrintsNothing) {
  EXPECT_EQ(Printed("ZP"), "");
  EXPECT_EQ(Printed("ZPRINT  W \"x\""), "x");
  EXPECT_EQ(Printed("ZP +1"), "");
  EXPECT_EQ(Printed("ZP A:B"), "");
}

TEST_F(ZPrintTest, InsideARoutineTheCurrentRoutineIsPrinted) {
  EXPECT_EQ(Printed("D Z^ZPR"), Lines(1, 9));
  EXPECT_EQ(Printed("D Y^ZPR"), Lines(2, 4));
  EXPECT_EQ(Printed("D W^ZPR"), Lines(2, 2));
}

TEST_F(ZPrintTest, LabelsMatchOnTheirFirst31Characters) {
  // Source only (no object): ZPRINT reads the stored lines, not the code.
  Run("S ^ROUTINE(\"ZPL\",1)=\"ZPL ;\"");
  Run("S ^ROUTINE(\"ZPL\",2)=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345678 Q\"");
  Run("S ^ROUTINE(\"ZPL\",3)=\"%Long99 Q\"");
  Run("S ^ROUTINE(\"ZPL\",4)=\"lab(X) Q\"");
  Run("S ^ROUTINE(\"ZPL\",6)=\"after the gap\"");
  EXPECT_EQ(Printed("ZP ABCDEFGHIJKLMNOPQRSTUVWXYZ12345^ZPL"),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ12345678 Q\n");
  EXPECT_EQ(Printed("ZP ABCDEFGHIJKLMNOPQRSTUVWXYZ1234^ZPL"), "");  // 30: too short
  EXPECT_EQ(Printed("ZP %Long99^ZPL"), "%Long99 Q\n");
  EXPECT_EQ(Printed("ZP %LONG99^ZPL"), "");
  EXPECT_EQ(Printed("ZP lab^ZPL"), "lab(X) Q\n");
  EXPECT_EQ(Printed("ZP ^ZPL"), "ZPL ;\nABCDEFGHIJKLMNOPQRSTUVWXYZ12345678 Q\n%Long99 Q\nlab(X) Q\n");
  EXPECT_EQ(Printed("ZP lab^ZPL:+9"), "lab(X) Q\n");  // the gap ends it
  // A label found after a gap: the scan stops at the first missing line.
  EXPECT_EQ(Printed("ZP +6^ZPL"), "after the gap\n");
}

TEST_F(ZPrintTest, TheNakedIndicatorIsAsBefore) {
  Run("S ^G(1,2)=5,^G(1,3)=7");
  EXPECT_EQ(Printed("S X=^G(1,2) ZP A^ZPR:B W ^(3)"), Lines(2, 4) + "7");
  EXPECT_EQ(Eval("$REFERENCE"), "^G(1,3)");
  // A device error leaves ZPRINT: it propagates, and the indicator is back.
  Run("S X=^G(1,2)");
  gWritesFail = true;
  EXPECT_TRUE(RunRaises("ZP A^ZPR", ZErrorCode::Write, "rt_dev_dll*56"));
  gWritesFail = false;
  EXPECT_EQ(Eval("$REFERENCE"), "^G(1,2)");
}

TEST_F(ZPrintTest, ZHorologNeverDecreasesAndHasItsForm) {
  const std::regex form(R"(\d+\.(\d{0,5}[1-9])?)");
  std::string previous = Eval("$ZH");
  for (int i = 0; i < 50; ++i) {
    const std::string now = Eval("$ZHOROLOG");
    EXPECT_TRUE(std::regex_match(now, form)) << now;
    EXPECT_LE(std::stod(previous), std::stod(now));
    previous = now;
  }
  EXPECT_EQ(Eval("$ZH'>$ZH"), "1");
  // Seconds since the system area took its time base: this fixture built it
  // moments ago.
  EXPECT_LT(std::stod(Eval("$ZH")), 60.0);
}

}  // namespace
}  // namespace orx
