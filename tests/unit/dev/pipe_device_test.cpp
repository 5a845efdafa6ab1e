// pipe_device_test.cpp - the PIPE device against real children of /bin/sh:
// line and binary reads, the end of the input (a partial last line, a child
// that ends early, output left in the pipe), time-outs and Ctrl-Break, the
// write forms and a child that stopped reading, TERMINATE of a process
// group, the refusals of OPEN, and that no child is left a zombie.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "platform/process.h"
#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_pipe.h"
#include "func/orx_f_utils.h"

namespace orx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Fields of /proc/PID/stat: the state letter, the parent and the group;
// state '\0' when the process is gone.
struct ProcInfo {
  char state = '\0';
  long parent = 0;
  long group = 0;
};

ProcInfo ReadProc(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name is in parentheses and may hold blanks: read after ")".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  ProcInfo info;
  rest >> info.state >> info.parent >> info.group;
  return info;
}

// Children of this process that are zombies.
std::vector<long> ZombieChildren() {
  std::vector<long> found;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return found;
  const long self = getpid();
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    const ProcInfo info = ReadProc(pid);
    if (info.state == 'Z' && info.parent == self) found.push_back(pid);
  }
  closedir(dir);
  return found;
}

// Waits up to `seconds` for the condition.
template <class F>
bool Eventually(F&& condition, double seconds = 10) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gone, or a zombie that is not ours to reap (its parent is now init or a
// sub-reaper).
bool ProcessIsGone(long pid) {
  const ProcInfo info = ReadProc(pid);
  return info.state == '\0' || (info.state == 'Z' && info.parent != getpid());
}

class PipeDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    SetBreakFlag(0);
    SetTrapOnEof(false);
  }
  void TearDown() override {
    SetBreakFlag(0);
    CloseAllDevices();
    DeviceTest::TearDown();
  }

  static void SetTrapOnEof(bool on) { CreateJobRecord()->trapOnEof = on ? 1 : 0; }

  // OPEN "|PIPE|command":(pairs) and USE it; the record.
  DeviceRecord* OpenPipe(const std::string& command, std::vector<DeviceParams> pairs) {
    const std::string name = "|PIPE|" + command;
    WriteTest(0);
    OpenDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), I32(5), nullptr);
    EXPECT_EQ(ReadTest(), 1) << "OPEN " << name;
    UseDevice(Str(name), nullptr, 0, nullptr);
    return CurrentDevice();
  }
  DeviceRecord* OpenPipe(const std::string& command, const char* mode) {
    return OpenPipe(command, {{nullptr, Str(mode)}});
  }

  static std::string Read(const ORXValue* timeout = nullptr) {
    return Describe(IoReadStr(nullptr, nullptr, timeout));
  }
  static std::string ReadN(int32_t n) { return Describe(IoReadStr(nullptr, I32(n), nullptr)); }
  static std::string Key() { return TextOf(IoGetKEY(nullptr)); }
  static int32_t Zeof() { return ValueToInt32(GetZEOF()); }
  // The READ that meets the end of the input: ENDOFFILE with TrapOnEof,
  // else the empty string; $ZEOF is 1 either way.
  static void ExpectEndReported(bool trap) {
    if (trap) {
      EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::EndOfFile,
                           "rt_dev_pipe*613"));
    } else {
      EXPECT_EQ(Read(), "string:");
    }
    EXPECT_EQ(Zeof(), 1);
  }
  static void ClosePipe(DeviceRecord* d, bool terminate) {
    const DeviceParams pairs[1] = {{Str("TERMINATE"), nullptr}};
    CloseDeviceRecord(d, terminate ? pairs : nullptr, terminate ? 1 : 0);
  }
};

TEST_F(PipeDeviceTest, LinesThenTheEndOfInputThenReadFails) {
  for (bool trap : {false, true}) {
    SCOPED_TRACE(trap ? "TrapOnEof 1" : "TrapOnEof 0");
    SetTrapOnEof(trap);
    DeviceRecord* d = OpenPipe("printf 'one\\r\\ntwo\\n'", "R");
    EXPECT_EQ(Read(), "string:one");
    EXPECT_EQ(Key(), "\r\n");
    EXPECT_EQ(Read(), "string:two");
    EXPECT_EQ(Key(), "\n");
    EXPECT_EQ(Zeof(), 0);
    ExpectEndReported(trap);
    EXPECT_EQ(Key(), "");
    EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read,
                         "rt_dev_pipe*515"));
    EXPECT_EQ(Zeof(), 1);
    ClosePipe(d, false);
  }
}

TEST_F(PipeDeviceTest, APartialLastLineIsReturnedAndTheEndComesAtTheNextRead) {
  for (bool trap : {false, true}) {
    SCOPED_TRACE(trap ? "TrapOnEof 1" : "TrapOnEof 0");
    SetTrapOnEof(trap);
    DeviceRecord* d = OpenPipe("printf 'first\\nlast'", "R");
    EXPECT_EQ(Read(), "string:first");
    EXPECT_EQ(Read(), "string:last");  // not lost, even with TrapOnEof
    EXPECT_EQ(Zeof(), 1);
    EXPECT_EQ(Key(), "");
    ExpectEndReported(trap);
    ClosePipe(d, false);
  }
}

TEST_F(PipeDeviceTest, OutputOfAChildThatEndedEarlyIsReadWhole) {
  // 108,894 bytes, far more than the pipe holds: the child ends only after
  // the device has read most of them, and the rest is drained after it ended.
  DeviceRecord* d = OpenPipe("seq 1 20000; exit 3", "R");
  for (int i = 1; i <= 20000; ++i) {
    const std::string got = Read();
    if (got != "string:" + std::to_string(i)) {
      ADD_FAILURE() << "line " << i << ": " << got;
      break;
    }
  }
  EXPECT_EQ(Read(), "string:");
  EXPECT_EQ(Zeof(), 1);
  ClosePipe(d, false);

  // A child that wrote and ended before the first READ looked.
  d = OpenPipe("echo early", "R");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Read(), "string:early");
  EXPECT_EQ(Read(), "string:");
  ClosePipe(d, false);
}

TEST_F(PipeDeviceTest, EndOfInputWhenTheChildEndsWhileADescendantHoldsThePipe) {
  // The background sleep keeps the pipe's write end open; the READ still
  // ends once the shell itself has ended and the pipe holds nothing more.
  DeviceRecord* d = OpenPipe("echo x; sleep 30 & exit 0", "R");
  EXPECT_EQ(Read(I32(20)), "string:x");
  const auto start = Clock::now();
  EXPECT_EQ(Read(I32(20)), "string:");
  EXPECT_EQ(Zeof(), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  ClosePipe(d, true);
}

TEST_F(PipeDeviceTest, WrittenTextComesBackThroughCat) {
  DeviceRecord* d = OpenPipe("cat", "RW");
  IoWriteStr(Str("hello"));
  IoWriteNL();
  IoWriteStr(I32(42));
  IoWriteChar(I32(65 + 256));  // the low 8 bits
  IoWriteChar(I32(-1));        // flush: nothing written
  IoWriteTAB(I32(3));          // three blanks, whatever was written before
  IoWriteFF();                 // nothing written
  IoWriteNL();
  EXPECT_EQ(Read(), "string:hello");
  EXPECT_EQ(Key(), "\r\n");
  EXPECT_EQ(Read(), "string:42A   ");
  EXPECT_EQ(Read(), "string:");  // the READ closed cat's input, so cat ended
  // The input is closed: every write form raises WRITE.
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("x")); }, ZErrorCode::Write, "rt_dev_pipe*918"));
  EXPECT_TRUE(RaisesAt([] { IoWriteChar(I32(65)); }, ZErrorCode::Write, "rt_dev_pipe*965"));
  EXPECT_TRUE(RaisesAt([] { IoWriteTAB(I32(2)); }, ZErrorCode::Write, "rt_dev_pipe*1024"));
  EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_pipe*1071"));
  EXPECT_TRUE(RaisesAt([] { IoWriteFF(); }, ZErrorCode::Write, "rt_dev_pipe*1229"));
  ClosePipe(d, false);
}

TEST_F(PipeDeviceTest, BinaryModeTerminatorsLimitsAndUse) {
  // "ab" is found in "aab": the match restarts properly.
  DeviceRecord* d = OpenPipe("printf 'xaaby|z'", {{nullptr, Str("RB")}, {nullptr, Str("ab")}});
  EXPECT_EQ(Read(), "string:xa");
  EXPECT_EQ(Key(), "ab");
  // USE switches the terminator.
  const DeviceParams term[1] = {{Str("term"), Str("|")}};
  UseDevice(Str("|PIPE|printf 'xaaby|z'"), term, 1, nullptr);
  EXPECT_EQ(Read(), "string:y");
  EXPECT_EQ(Key(), "|");
  EXPECT_EQ(Read(), "string:z");
  EXPECT_EQ(Zeof(), 1);
  ClosePipe(d, false);

  // Without a terminator: the length limit; bytes past it wait for the next READ.
  d = OpenPipe("printf 'abcdefg'", "rb");
  SetKeyText(d, Str("k"));
  EXPECT_EQ(ReadN(3), "string:abc");
  EXPECT_EQ(Key(), "k");  // unchanged at the limit
  EXPECT_EQ(ReadN(3), "string:def");
  EXPECT_EQ(Read(), "string:g");
  ClosePipe(d, false);

  // USE with MODE T turns a binary device into a text one, B back.
  d = OpenPipe("printf 'a|b\\nc|d\\n'", "RB");
  const DeviceParams text[1] = {{nullptr, Str("T")}};
  UseDevice(Str("|PIPE|printf 'a|b\\nc|d\\n'"), text, 1, nullptr);
  EXPECT_EQ(Read(), "string:a|b");
  const DeviceParams binary[2] = {{nullptr, Str("B")}, {nullptr, Str("|")}};
  UseDevice(Str("|PIPE|printf 'a|b\\nc|d\\n'"), binary, 2, nullptr);
  EXPECT_EQ(Read(), "string:c");
  ClosePipe(d, false);
}

TEST_F(PipeDeviceTest, ReadCharGivesRawBytesThenTheEnd) {
  DeviceRecord* d = OpenPipe("printf 'A\\377'", "R");
  EXPECT_EQ(Describe(IoReadChar(nullptr, nullptr)), "int32:65");
  EXPECT_EQ(Key(), "A");
  EXPECT_EQ(Describe(IoReadChar(nullptr, nullptr)), "int32:255");
  EXPECT_EQ(Describe(IoReadChar(nullptr, nullptr)), "int32:-1");
  EXPECT_EQ(Zeof(), 1);
  EXPECT_EQ(Key(), "");
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_pipe*823"));
  ClosePipe(d, false);

  SetTrapOnEof(true);
  d = OpenPipe("true", "R");
  EXPECT_TRUE(
      RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::EndOfFile, "rt_dev_pipe*896"));
  ClosePipe(d, false);
}

TEST_F(PipeDeviceTest, TimedReadOnASilentChildTimesOut) {
  DeviceRecord* d = OpenPipe("sleep 5", "R");
  const auto start = Clock::now();
  WriteTest(1);
  EXPECT_EQ(Read(I32(1)), "string:");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Key(), "");
  // A time-out of 0 looks once.
  WriteTest(1);
  EXPECT_EQ(Describe(IoReadChar(nullptr, I32(0))), "int32:-1");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(Zeof(), 0);
  ClosePipe(d, true);

  // A timed READ that gets its line sets $TEST to 1.
  d = OpenPipe("echo hi", "R");
  WriteTest(0);
  EXPECT_EQ(Read(I32(10)), "string:hi");
  EXPECT_EQ(ReadTest(), 1);
  ClosePipe(d, false);
}

TEST_F(PipeDeviceTest, TimedOutReadKeepsThePartOfTheLineItGot) {
  DeviceRecord* d = OpenPipe("printf 'part'; sleep 5", "R");
  EXPECT_EQ(Read(Dbl(0.5)), "string:part");
  EXPECT_EQ(ReadTest(), 0);
  ClosePipe(d, true);
}

TEST_F(PipeDeviceTest, CtrlBreakEndsAWaitingReadAndTheNextReadWorks) {
  CreateThreadContext()->interruptible = 1;
  DeviceRecord* d = OpenPipe("sleep 5", "R");
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetBreakFlag(1);
  });
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Interrupt,
                       "rt_dev_con*196"));
  breaker.join();
  EXPECT_EQ(Read(I32(0)), "string:");
  EXPECT_EQ(ReadTest(), 0);
  ClosePipe(d, true);

  // A WRITE stuck on a child that does not read its input ends the same way.
  d = OpenPipe("sleep 5", "W");
  std::thread breaker2([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetBreakFlag(1);
  });
  EXPECT_TRUE(RaisesAt(
      [] {
        const ORXValue* block = Str(std::string(kMaxStringLength, 'w'));
        for (int i = 0; i < 1000; ++i) IoWriteStr(block);  // far more than a pipe holds
      },
      ZErrorCode::Interrupt, "rt_dev_con*196"));
  breaker2.join();
  ClosePipe(d, true);
  FreeThreadContext();
}

TEST_F(PipeDeviceTest, TerminateEndsTheChildAndItsProcessGroup) {
  DeviceRecord* d = OpenPipe("sleep 300 & echo $!; wait", "R");
  const long shell = PipeChildProcessId(d);
  ASSERT_GT(shell, 0);
  const std::string line = TextOf(IoReadStr(nullptr, nullptr, I32(10)));
  const long sleeper = std::strtol(line.c_str(), nullptr, 10);
  ASSERT_GT(sleeper, 0) << line;
  EXPECT_EQ(ReadProc(sleeper).group, shell);  // the child leads its own group
  EXPECT_EQ(ReadProc(shell).group, shell);
  ClosePipe(d, true);
  EXPECT_TRUE(Eventually([&] { return ProcessIsGone(shell); }));
  EXPECT_TRUE(Eventually([&] { return ProcessIsGone(sleeper); }));
}

TEST_F(PipeDeviceTest, CloseWithoutTerminateLeavesTheChildRunningAndItIsReapedLater) {
  DeviceRecord* d = OpenPipe("sleep 1", "R");
  const long pid = PipeChildProcessId(d);
  ASSERT_GT(pid, 0);
  ClosePipe(d, false);
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0);
  EXPECT_NE(ReadProc(pid).state, 'Z');
  // Once it has ended, the next sweep (any spawn or release does one) reaps it.
  EXPECT_TRUE(Eventually([&] {
    platform::SweepEndedChildren();
    return ProcessIsGone(pid);
  }));
  EXPECT_TRUE(Eventually([] { return ZombieChildren().empty(); }));
}

TEST_F(PipeDeviceTest, WriteToAChildThatEndedRaisesWriteAndTheProcessSurvives) {
  DeviceRecord* d = OpenPipe("exit 0", "W");
  const long pid = PipeChildProcessId(d);
  EXPECT_TRUE(Eventually([&] { return ReadProc(pid).state == 'Z' || ReadProc(pid).state == '\0'; }));
  // The first writes may still fit in the pipe; once the reader is gone
  // (it is), the write fails with EPIPE instead of SIGPIPE ending us.
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str(std::string(4096, 'x'))); }, ZErrorCode::Write,
                       "rt_dev_pipe*938"));
  EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_pipe*1089"));
  ClosePipe(d, false);
  EXPECT_TRUE(Eventually([] { return ZombieChildren().empty(); }));
}

TEST_F(PipeDeviceTest, AccessFollowsTheModeLetters) {
  DeviceRecord* d = OpenPipe("cat >/dev/null", "W");
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read,
                       "rt_dev_pipe*428"));
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_pipe*771"));
  // USE with R sets the flag but makes no pipe: the READ fails to poll.
  const DeviceParams readable[1] = {{Str("MODE"), Str("R")}};
  UseDevice(Str("|PIPE|cat >/dev/null"), readable, 1, nullptr);
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read,
                       "rt_dev_pipe*515"));
  ClosePipe(d, true);

  d = OpenPipe("echo x", "R");
  struct Case {
    const char* what;
    void (*write)();
    const char* place;
  };
  const Case cases[] = {
      {"WRITE x", [] { IoWriteStr(Str("x")); }, "rt_dev_pipe*909"},
      {"WRITE *n", [] { IoWriteChar(I32(65)); }, "rt_dev_pipe*956"},
      {"WRITE ?n", [] { IoWriteTAB(I32(1)); }, "rt_dev_pipe*1015"},
      {"WRITE !", [] { IoWriteNL(); }, "rt_dev_pipe*1062"},
      {"WRITE #", [] { IoWriteFF(); }, "rt_dev_pipe*1220"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(RaisesAt(c.write, ZErrorCode::Write, c.place));
  }
  EXPECT_EQ(Describe(IoGetZA(nullptr)), "int32:0");
  IoSetKEY(Str("q"));
  EXPECT_EQ(TextOf(IoGetZB(nullptr)), "q");
  EXPECT_EQ(Describe(IoGetX(nullptr)), "int32:0");
  ClosePipe(d, false);

  // Without R and W the child only runs.
  d = OpenPipe("true", "T");
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read,
                       "rt_dev_pipe*428"));
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("x")); }, ZErrorCode::Write, "rt_dev_pipe*909"));
  ClosePipe(d, false);
}

TEST_F(PipeDeviceTest, DirIsTheChildsWorkingDirectory) {
  const char* base = std::getenv("ORX_TEST_TMP");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pipeXXXXXX";
  ASSERT_EQ(system(("mkdir -p '" + std::string(base != nullptr ? base : "/tmp") + "'").c_str()), 0);
  char* made = mkdtemp(pattern.data());
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
  DeviceRecord* d = OpenPipe("pwd -P", {{nullptr, Str("R")}, {nullptr, nullptr}, {Str("DIR"), Str(dir)}});
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
  EXPECT_EQ(Read(), std::string("string:") + resolved);
  ClosePipe(d, false);
  rmdir(dir.c_str());

  // A directory that does not exist: the child cannot start, the OPEN fails.
  WriteTest(1);
  const DeviceParams missing[3] = {{nullptr, Str("R")}, {nullptr, nullptr}, {nullptr, Str(dir + "/gone")}};
  OpenDevice(Str("|PIPE|pwd"), missing, 3, I32(1), nullptr);
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(FindDevice(Str("|PIPE|pwd")), nullptr);
}

TEST_F(PipeDeviceTest, OpenRefusesANameThatCannotBeStoredWhole) {
  std::string withNul = "|PIPE|echo a";
  withNul += '\0';
  withNul += "; touch /never";
  EXPECT_TRUE(RaisesAt([&] { OpenDevice(Str(withNul), nullptr, 0, nullptr, nullptr); },
                       ZErrorCode::Device, "rt_dev*157"));
  const std::string longName = "|PIPE|echo " + std::string(nameSize_, 'y');
  EXPECT_TRUE(RaisesAt([&] { OpenDevice(Str(longName), nullptr, 0, nullptr, nullptr); },
                       ZErrorCode::Device, "rt_dev*156"));
  EXPECT_EQ(DeviceRecordAt(1)->inUse, 0u);
  // The kind refuses a NUL itself too, when called directly.
  EXPECT_TRUE(RaisesAt([&] { OpenPipeDevice(Str(withNul), nullptr, 0); }, ZErrorCode::Device,
                       "rt_dev*157"));
}

TEST_F(PipeDeviceTest, NoChildIsLeftAZombie) {
  DeviceRecord* a = OpenPipe("echo a", "R");
  EXPECT_EQ(Read(), "string:a");
  EXPECT_EQ(Read(), "string:");  // the end of input: the shell is reaped here
  DeviceRecord* b = OpenPipe("cat", "RW");
  DeviceRecord* c = OpenPipe("sleep 30", "R");
  DeviceRecord* e = OpenPipe("exit 7", "T");
  ClosePipe(a, false);
  ClosePipe(b, false);  // cat sees its input end and ends after the close
  ClosePipe(c, true);
  ClosePipe(e, false);
  // cat ends after its CLOSE: the next sweep reaps it.
  EXPECT_TRUE(Eventually([] {
    platform::SweepEndedChildren();
    return ZombieChildren().empty();
  }));
}

}  // namespace
}  // namespace orx::test
