// prn_device_test.cpp - the PRN device against a fake print command: a
// shell script in the test's own directory that records its arguments, its
// input and its process id into files. Covers the output file, the
// document handed over at CLOSE with the options of the settings, the write
// forms and the column, the refusals of READ, and every way the print
// command can fail (not found, not startable, a status other than 0, taking
// no input, never ending, Ctrl-Break while CLOSE waits).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_dev_con.h"
#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_prn.h"
#include "func/orx_f_utils.h"
#include "platform/env.h"
#include "platform/test_tmp.h"

namespace orx::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps an environment variable as it was before the test.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name), value_(platform::GetEnv(name)) {}
  ~SavedEnv() {
    if (value_) {
      platform::SetEnv(name_, *value_);
    } else {
      platform::UnsetEnv(name_);
    }
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> value_;
};

class PrnDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    SetBreakFlag(0);
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    platform::UnsetEnv("ORVEXLET_PRINT_TIMEOUT");
    MakeFakeLp("lp", "cat > \"$d/input\"\n");
    platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path("lp"));
  }
  void TearDown() override {
    SetBreakFlag(0);
    CloseAllDevices();
    DeviceTest::TearDown();
  }

  std::string Path(const std::string& file) const { return dir_ + "/" + file; }

  // An executable script `name` in the test's directory that records its
  // process id and arguments (one a line), then runs `body` with $d set to
  // the directory.
  void MakeFakeLp(const std::string& name, const std::string& body) {
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\nd='" << dir_ << "'\necho $$ > \"$d/pid\"\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
        << body;
    out.close();
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  // OPEN (timed, so $TEST tells whether it opened) and USE; whether it opened.
  static bool Open(const std::string& name, std::vector<DeviceParams> params = {}) {
    WriteTest(0);
    OpenDevice(Str(name), params.data(), static_cast<uint32_t>(params.size()), I32(0), nullptr);
    if (ReadTest() != 1) return false;
    UseDevice(Str(name), nullptr, 0, nullptr);
    return true;
  }
  static void Close(const std::string& name) { CloseDevice(Str(name), nullptr, 0); }
  static DeviceParams Kw(const std::string& k, const std::string& v) { return {Str(k), Str(v)}; }
  static DeviceParams KwI(const std::string& k, int32_t v) { return {Str(k), I32(v)}; }
  static void Write(const std::string& s) { IoWriteStr(Str(s)); }

  // The arguments the fake command was given, its own name left out.
  std::vector<std::string> Args() const { return Lines(Slurp(Path("args"))); }

  platform::testing::TempDir tmp_;
  std::string dir_;
  // The settings the tests change are put back after each test.
  SavedEnv savedCommand_{"ORVEXLET_PRINT_COMMAND"};
  SavedEnv savedTimeout_{"ORVEXLET_PRINT_TIMEOUT"};
};

const std::vector<std::string> kDefaultArgs = {"-t", "Orvex"};

// ---- Where the document goes.

TEST_F(PrnDeviceTest, OutputFileHoldsTheDocumentAndNoCommandRuns) {
  const std::string file = Path("p.txt");
  ASSERT_TRUE(Open("|PRN|", {Kw("OUTPUTFILE", file)}));
  Write("abc");
  IoWriteNL();
  EXPECT_EQ(Slurp(file), "abc\r\n");  // written as it comes
  Close("|PRN|");
  EXPECT_EQ(Slurp(file), "abc\r\n");
  EXPECT_FALSE(Exists(Path("args")));
  EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);

  // A second document empties the file first.
  ASSERT_TRUE(Open("|PRN|", {Kw("outputfile", file)}));
  Write("x");
  Close("|PRN|");
  EXPECT_EQ(Slurp(file), "x");
}

TEST_F(PrnDeviceTest, ThePrintCommandGetsTheWholeDocumentAtCloseWithItsOptions) {
  ASSERT_TRUE(Open("|PRN|office", {Kw("DOCNAME", "Report $(touch pwned); x"), KwI("COPIES", 3),
                                   Kw("ORIENTATION", "landscape")}));
  Write("abc");
  IoWriteNL();
  Write("second");
  EXPECT_FALSE(Exists(Path("args")));  // nothing is printed before CLOSE
  Close("|PRN|office");
  EXPECT_EQ(Args(), (std::vector<std::string>{"-d", "office", "-t", "Report $(touch pwned); x", "-n",
                                              "3", "-o", "orientation-requested=4"}));
  EXPECT_EQ(Slurp(Path("input")), "abc\r\nsecond");
  // No text of a parameter ever reaches a shell.
  EXPECT_FALSE(Exists(Path("pwned")));
  EXPECT_FALSE(Exists("pwned"));
}

TEST_F(PrnDeviceTest, LpIsFoundOnThePathWhenNoCommandIsNamed) {
  SavedEnv path("PATH");
  platform::UnsetEnv("ORVEXLET_PRINT_COMMAND");
  platform::SetEnv("PATH", dir_ + ":" + platform::GetEnv("PATH").value_or("/usr/bin:/bin"));
  ASSERT_TRUE(Open("|PRN|", {Kw("DOCNAME", "t1")}));
  Write("hello");
  Close("|PRN|");
  EXPECT_EQ(Args(), (std::vector<std::string>{"-t", "t1"}));
  EXPECT_EQ(Slurp(Path("input")), "hello");

  // An empty setting means the default command too.
  platform::SetEnv("ORVEXLET_PRINT_COMMAND", "");
  ASSERT_TRUE(Open("|PRN|"));
  Write("again");
  Close("|PRN|");
  EXPECT_EQ(Slurp(Path("input")), "again");
}

TEST_F(PrnDeviceTest, SettingsBecomeOptionsOfThisDocumentOnly) {
  struct Case {
    std::vector<DeviceParams> params;
    std::vector<std::string> extra;  // after "-t Orvex"
  };
  const std::vector<Case> cases = {
      {std::vector<DeviceParams>{}, {}},
      {{KwI("COPIES", 0)}, {"-n", "1"}},
      {{KwI("COPIES", -5)}, {"-n", "1"}},
      {{Kw("COPIES", "2.9")}, {"-n", "2"}},
      {{Kw("COPIES", "many")}, {"-n", "1"}},
      {{KwI("COPIES", 70000)}, {"-n", "32767"}},  // never wraps in 16 bits
      {{Kw("ORIENTATION", "Portrait")}, {"-o", "orientation-requested=3"}},
      {{Kw("ORIENTATION", "SIDEWAYS")}, {}},
      {{Kw("QUALITY", "high")}, {"-o", "print-quality=5"}},
      {{Kw("QUALITY", "MEDIUM")}, {"-o", "print-quality=4"}},
      {{Kw("QUALITY", "low")}, {"-o", "print-quality=3"}},
      {{Kw("QUALITY", "DRAFT")}, {"-o", "print-quality=3"}},
      {{Kw("QUALITY", "BEST")}, {}},
      {{Kw("COLOR", "color")}, {"-o", "print-color-mode=color"}},
      {{Kw("COLOR", "MONOCHROME")}, {"-o", "print-color-mode=monochrome"}},
      {{Kw("DUPLEX", "SIMPLEX")}, {"-o", "sides=one-sided"}},
      {{Kw("DUPLEX", "horizontal")}, {"-o", "sides=two-sided-short-edge"}},
      {{Kw("DUPLEX", "VERTICAL")}, {"-o", "sides=two-sided-long-edge"}},
      {{KwI("COLLATE", 1)}, {"-o", "collate=true"}},
      {{Kw("COLLATE", "0")}, {"-o", "collate=false"}},
      {{Kw("MODE", "B")}, {"-o", "raw"}},
      {{Kw("MODE", "bt")}, {}},            // the last of B and T wins
      {{Kw("MODE", "TB")}, {"-o", "raw"}},
      {{Kw("ORIENT", "LANDSCAPE")}, {}},   // no abbreviated keywords
      {{Kw("PAPER", "A4")}, {}},           // unknown keywords are ignored
      {{DeviceParams{Str("LANDSCAPE"), nullptr}}, {}},   // a keyword without a value
      // Several settings come in one fixed order, whatever order OPEN gave.
      {{Kw("DUPLEX", "VERTICAL"), Kw("COLOR", "COLOR"), KwI("COPIES", 2), Kw("ORIENTATION", "PORTRAIT")},
       {"-n", "2", "-o", "orientation-requested=3", "-o", "print-color-mode=color", "-o",
        "sides=two-sided-long-edge"}},
      // Nothing is left over from the documents before.
      {std::vector<DeviceParams>{}, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i++));
    ::unlink(Path("args").c_str());
    ASSERT_TRUE(Open("|PRN|", c.params));
    Write("x");
    Close("|PRN|");
    std::vector<std::string> want = kDefaultArgs;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Args(), want);
  }
}

TEST_F(PrnDeviceTest, AnEmptyDocumentStartsNoCommand) {
  ASSERT_TRUE(Open("|PRN|"));
  Close("|PRN|");
  EXPECT_FALSE(Exists(Path("args")));
}

// ---- The write forms.

TEST_F(PrnDeviceTest, WriteFormsAndTheColumnInTextMode) {
  const std::string file = Path("t.txt");
  ASSERT_TRUE(Open("|PRN|", {Kw("OUTPUTFILE", file)}));
  Write("abc");
  IoWriteTAB(I32(10));  // 7 blanks
  Write("|");
  IoWriteTAB(I32(5));   // already past: nothing
  IoWriteNL();
  IoWriteFF();          // counts as one column
  IoWriteTAB(I32(3));   // 2 blanks
  Write("|");
  IoWriteChar(I32(255));
  IoWriteChar(I32(-1));  // nothing
  IoWriteChar(I32(321)); // low 8 bits: 'A'
  IoWriteStr(Dbl(1.5));
  IoWriteChar(I32(13));  // a CR sets the column to 0
  IoWriteTAB(I32(2));
  Write("|");
  Close("|PRN|");
  EXPECT_EQ(Slurp(file), std::string("abc       |\r\n\f  |\xff" "A1.5\r  |"));
}

TEST_F(PrnDeviceTest, BinaryModeSendsLfAndCountsTabsFromNothing) {
  ASSERT_TRUE(Open("|PRN|", {Kw("MODE", "b")}));
  Write("abc");
  IoWriteTAB(I32(3));
  IoWriteNL();
  IoWriteChar(I32(0));
  Close("|PRN|");
  EXPECT_EQ(Args(), (std::vector<std::string>{"-t", "Orvex", "-o", "raw"}));
  EXPECT_EQ(Slurp(Path("input")), std::string("abc   \n\0", 8));
}

TEST_F(PrnDeviceTest, ReadIsRefusedAndUseChangesNothing) {
  ASSERT_TRUE(Open("|PRN|", {Kw("OUTPUTFILE", Path("u.txt"))}));
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_prn*445"));
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, I32(1)); }, ZErrorCode::Read, "rt_dev_prn*451"));
  const std::vector<DeviceParams> params = {Kw("MODE", "B"), Kw("OUTPUTFILE", Path("other.txt"))};
  UseDevice(Str("|PRN|"), params.data(), static_cast<uint32_t>(params.size()), nullptr);
  Write("ab");
  EXPECT_EQ(ValueToInt32(IoGetX(nullptr)), 0);  // no $X
  IoWriteNL();
  Close("|PRN|");
  EXPECT_EQ(Slurp(Path("u.txt")), "ab\r\n");
  EXPECT_FALSE(Exists(Path("other.txt")));
}

// ---- Failures.

TEST_F(PrnDeviceTest, OpenFailsWithoutErrorWhenThereIsNoPrinter) {
  // No such print command.
  platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path("missing-lp"));
  EXPECT_FALSE(Open("|PRN|"));
  SavedEnv path("PATH");
  platform::SetEnv("PATH", Path("empty-dir"));
  platform::SetEnv("ORVEXLET_PRINT_COMMAND", "no-such-print-command");
  EXPECT_FALSE(Open("|PRN|"));
  // An output file that cannot be made.
  EXPECT_FALSE(Open("|PRN|", {Kw("OUTPUTFILE", Path("no/such/dir/p.txt"))}));
  EXPECT_FALSE(Open("|PRN|", {Kw("OUTPUTFILE", "")}));
  EXPECT_FALSE(Open("|PRN|", {Kw("OUTPUTFILE", std::string("p\0q", 3))}));
  // A title that no argument can carry.
  platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path("lp"));
  EXPECT_FALSE(Open("|PRN|", {Kw("DOCNAME", std::string("a\0b", 3))}));
  // No record was left behind by any of them.
  EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);
  EXPECT_EQ(Name(CurrentDevice()), "|DLL|");
}

TEST_F(PrnDeviceTest, ACommandThatFailsIsReportedAtCloseAndTheDeviceIsClosed) {
  struct Case {
    const char* body;        // the fake command after recording its arguments
    bool executable;
    size_t documentBytes;
    const char* place;
  };
  const std::vector<Case> cases = {
      {"cat > \"$d/input\"; exit 3\n", true, 10, "rt_dev_prn*552"},
      // Ends without reading a document larger than a pipe holds.
      {"exit 0\n", true, 300000, "rt_dev_prn*536"},
      // Cannot be started.
      {"exit 0\n", false, 10, "rt_dev_prn*528"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string name = "lp" + std::to_string(i++);
    MakeFakeLp(name, c.body);
    if (!c.executable) {
      ASSERT_EQ(::chmod(Path(name).c_str(), 0644), 0);
    }
    platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path(name));
    ASSERT_TRUE(Open("|PRN|"));
    for (size_t sent = 0; sent < c.documentBytes; sent += 10000) {
      Write(std::string(std::min<size_t>(10000, c.documentBytes - sent), 'd'));
    }
    EXPECT_TRUE(RaisesAt([] { Close("|PRN|"); }, ZErrorCode::Write, c.place));
    EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);
    EXPECT_EQ(Name(CurrentDevice()), "|DLL|");
  }
}

// An argumentless CLOSE goes on past a printer whose close fails: every
// device is closed, and the failure is raised once they all are.
TEST_F(PrnDeviceTest, CloseOfEveryDeviceGoesOnPastAFailingPrinter) {
  MakeFakeLp("failing", "cat > /dev/null; exit 3\n");
  platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path("failing"));
  ASSERT_TRUE(Open("|PRN|"));
  Write("page");
  ASSERT_TRUE(Open("|NULL|"));
  EXPECT_TRUE(RaisesAt([] { CloseAllDevices(); }, ZErrorCode::Write, "rt_dev_prn*552"));
  EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);
  EXPECT_EQ(FindDevice(Str("|NULL|")), nullptr);
  EXPECT_EQ(Name(CurrentDevice()), "|DLL|");
}

TEST_F(PrnDeviceTest, AnOutputFileThatTakesNoBytesRaisesWrite) {
  // /dev/full refuses every byte written to it (ENOSPC).
  ASSERT_TRUE(Open("|PRN|", {Kw("OUTPUTFILE", "/dev/full")}));
  EXPECT_TRUE(RaisesAt([] { Write("abc"); }, ZErrorCode::Write, "rt_dev_prn*310"));
  EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_prn*310"));
  Close("|PRN|");
  EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);
}

// A command that keeps CLOSE waiting is ended after the bound.
TEST_F(PrnDeviceTest, ACommandThatTakesNothingOrNeverEndsIsEndedAfterTheBound) {
  platform::SetEnv("ORVEXLET_PRINT_TIMEOUT", "2");
  struct Case {
    const char* body;
    size_t documentBytes;
    const char* place;
  };
  const std::vector<Case> cases = {
      {"exec sleep 300\n", 300000, "rt_dev_prn*536"},          // never reads
      {"cat > \"$d/input\"; exec sleep 300\n", 5, "rt_dev_prn*544"},  // never ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ::unlink(Path("pid").c_str());
    MakeFakeLp("slow", c.body);
    platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path("slow"));
    ASSERT_TRUE(Open("|PRN|"));
    for (size_t sent = 0; sent < c.documentBytes; sent += 10000) {
      Write(std::string(std::min<size_t>(10000, c.documentBytes - sent), 'd'));
    }
    const auto start = Clock::now();
    EXPECT_TRUE(RaisesAt([] { Close("|PRN|"); }, ZErrorCode::Write, c.place));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    const long pid = std::atol(Slurp(Path("pid")).c_str());
    ASSERT_GT(pid, 0);
    // The command was killed and reaped: no such process any more.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
    EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);
  }
}

TEST_F(PrnDeviceTest, CtrlBreakEndsAWaitingCloseAndTheCommand) {
  CreateThreadContext()->interruptible = 1;
  MakeFakeLp("slow", "cat > \"$d/input\"; exec sleep 300\n");
  platform::SetEnv("ORVEXLET_PRINT_COMMAND", Path("slow"));
  ASSERT_TRUE(Open("|PRN|"));
  Write("x");
  // The break comes once the command has taken the document and CLOSE
  // waits for it to end.
  std::thread breaker([this] {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Slurp(Path("input")) != "x" && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SetBreakFlag(1);
  });
  EXPECT_TRUE(RaisesAt([] { Close("|PRN|"); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  breaker.join();
  const long pid = std::atol(Slurp(Path("pid")).c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
  EXPECT_EQ(FindDevice(Str("|PRN|")), nullptr);
  FreeThreadContext();
}

}  // namespace
}  // namespace orx::test
