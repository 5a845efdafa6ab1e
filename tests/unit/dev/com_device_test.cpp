// com_device_test.cpp - the serial-port device. Over a pseudo-terminal pair
// (|COM|n mapped to the slave through ORVEXLET_COMn; the test plays the far
// end on the master): writes, the line settings as termios shows them,
// reads with terminators, text mode, #n and time-outs, Ctrl-Break, the
// refused names and parameters. Over a fake port (a SerialOps table of the
// test's own, with its own clock): modem status, escape functions, event
// waits, line errors, the write bound and failing ports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_dev_con.h"
#include "dev/com_device_test_support.h"
#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_com.h"
#include "func/orx_f_utils.h"
#include "platform/env.h"
#include "platform/serial.h"

namespace orx::test {
namespace {

// True when nothing arrives on fd within ms.
bool Silent(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

void Send(int fd, const std::string& s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

termios MasterSettings(const Pty& p) {
  termios t{};
  EXPECT_EQ(tcgetattr(p.master, &t), 0);  // the slave's settings, seen through the master
  return t;
}

class ComDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    SetBreakFlag(0);
    pty_ = OpenPty(true);
    platform::SetEnv("ORVEXLET_COM1", pty_.slavePath);
  }
  void TearDown() override {
    SetBreakFlag(0);
    CloseAllDevices();
    SetComSerialOps(nullptr);
    platform::UnsetEnv("ORVEXLET_COM1");
    ClosePty(pty_);
    DeviceTest::TearDown();
  }

  // OPEN name:(pairs):5; true when it opened.
  static bool Open(const std::string& name, std::vector<DeviceParams> pairs = {}) {
    WriteTest(0);
    OpenDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), I32(5), nullptr);
    return ReadTest() == 1;
  }
  static void Use(const std::string& name, std::vector<DeviceParams> pairs = {}) {
    UseDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), nullptr);
  }
  // OPEN and USE of |COM|1.
  static void OpenCom(std::vector<DeviceParams> pairs = {}) {
    ASSERT_TRUE(Open("|COM|1", pairs));
    Use("|COM|1");
  }
  // The slave back to a plain raw 8-bit line with no flow control, while
  // no device holds it.
  void ResetLine() {
    termios t{};
    ASSERT_EQ(tcgetattr(pty_.slave, &t), 0);
    cfmakeraw(&t);
    t.c_cflag &= ~(CRTSCTS | CSTOPB);
    t.c_iflag &= ~(IXON | IXOFF | INPCK);
    cfsetspeed(&t, B9600);
    ASSERT_EQ(tcsetattr(pty_.slave, TCSANOW, &t), 0);
  }
  static DeviceParams Kw(const char* keyword, const ORXValue* value) { return {Str(keyword), value}; }
  static DeviceParams Pos(const ORXValue* value) { return {nullptr, value}; }

  static std::string Read(const ORXValue* timeout = nullptr, const ORXValue* length = nullptr) {
    return Describe(IoReadStr(nullptr, length, timeout));
  }
  static std::string Key() { return TextOf(IoGetKEY(nullptr)); }

  Pty pty_;
};

// The kernel of a pseudo-terminal forces 8-bit bytes and clears PARENB on
// every change of its settings; the kind of parity (PARODD, CMSPAR) stays,
// and so does everything else. Byte sizes and PARENB are checked against
// platform::SerialFlagsFor in the platform's tests.
TEST_F(ComDeviceTest, WriteArrivesWithTheBaudAndParityOfTheOpen) {
  OpenCom({Kw("BAUD", I32(19200)), Kw("PARITY", I32(1))});
  IoWriteStr(Str("x"));
  EXPECT_EQ(ReadSome(pty_.master, 1), "x");
  const termios t = MasterSettings(pty_);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD));
  // Raw: no line editing, echo or output translation.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
}

TEST_F(ComDeviceTest, LineSettingsReachTermios) {
  struct Case {
    const char* keyword;
    const ORXValue* (*value)();
    tcflag_t termios::*field;
    tcflag_t mask;
    tcflag_t want;
  };
  const Case cases[] = {
      {"PARITY", [] { return I32(1); }, &termios::c_cflag, PARODD | CMSPAR, PARODD},
      {"PARITY", [] { return I32(2); }, &termios::c_cflag, PARODD | CMSPAR, 0},
      {"PARITY", [] { return I32(3); }, &termios::c_cflag, PARODD | CMSPAR, PARODD | CMSPAR},
      {"PARITY", [] { return I32(4); }, &termios::c_cflag, PARODD | CMSPAR, CMSPAR},
      {"STOPBITS", [] { return I32(1); }, &termios::c_cflag, CSTOPB, 0},
      {"STOPBITS", [] { return Dbl(1.5); }, &termios::c_cflag, CSTOPB, CSTOPB},
      {"STOPBITS", [] { return Str("2"); }, &termios::c_cflag, CSTOPB, CSTOPB},
      {"CTS", [] { return I32(1); }, &termios::c_cflag, CRTSCTS, CRTSCTS},
      {"RTS", [] { return I32(2); }, &termios::c_cflag, CRTSCTS, CRTSCTS},
      {"OUTX", [] { return I32(1); }, &termios::c_iflag, IXON | IXOFF, IXON},
      {"INX", [] { return I32(1); }, &termios::c_iflag, IXON | IXOFF, IXOFF},
      {"PARITYCHECK", [] { return I32(1); }, &termios::c_iflag, INPCK, INPCK},
      {"PARITYCHECK", [] { return I32(0); }, &termios::c_iflag, INPCK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    ResetLine();
    OpenCom({Kw(c.keyword, c.value())});
    const termios t = MasterSettings(pty_);
    EXPECT_EQ(t.*(c.field) & c.mask, c.want);
    CloseDevice(Str("|COM|1"), nullptr, 0);
  }
}

TEST_F(ComDeviceTest, UseChangesTheLineAndXonXoffCharacters) {
  OpenCom({Kw("BAUD", I32(9600))});
  Use("|COM|1", {Kw("baud", I32(115200)), Kw("XONCHAR", Str("A")), Kw("XOFFCHAR", Str("B"))});
  termios t = MasterSettings(pty_);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cc[VSTART], 'A');
  EXPECT_EQ(t.c_cc[VSTOP], 'B');
  // A USE reads the line back first: what it does not name stays.
  Use("|COM|1", {Kw("PARITY", I32(1))});
  t = MasterSettings(pty_);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cc[VSTART], 'A');
  EXPECT_NE(t.c_cflag & PARODD, 0u);
}

TEST_F(ComDeviceTest, WriteForms) {
  OpenCom();
  IoWriteNL();
  IoWriteTAB(I32(3));
  IoWriteTAB(I32(0));
  IoWriteTAB(I32(-2));
  IoWriteChar(I32(256));
  IoWriteChar(I32(-1));
  IoWriteChar(I32(65));
  IoWriteStr(Str(""));
  IoWriteStr(I32(42));
  EXPECT_EQ(ReadSome(pty_.master, 9), std::string("\n   \0\xff" "A42", 9));
  Use("|COM|1", {Pos(Str("T"))});
  IoWriteNL();
  EXPECT_EQ(ReadSome(pty_.master, 2), "\r\n");
  EXPECT_TRUE(Silent(pty_.master, 50));
}

TEST_F(ComDeviceTest, ReadsEndAtTerminatorLineEndLengthOrTimeOut) {
  OpenCom({Pos(Str("B")), Pos(Str("|#"))});
  Send(pty_.master, "ab|c|#rest");
  EXPECT_EQ(Read(), "string:ab|c");
  EXPECT_EQ(Key(), "|#");
  // #n: $KEY unchanged, the rest stays for the next READ.
  EXPECT_EQ(Read(nullptr, I32(2)), "string:re");
  EXPECT_EQ(Key(), "|#");
  WriteTest(0);
  EXPECT_EQ(Read(Dbl(0.2)), "string:st");  // what came before the time-out
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(Key(), "");

  // A terminator that restarts inside itself is still found.
  Use("|COM|1", {Kw("TERM", Str("ab"))});
  Send(pty_.master, "xaab");
  EXPECT_EQ(Read(I32(5)), "string:xa");
  EXPECT_EQ(ReadTest(), 1);

  Use("|COM|1", {Kw("MODE", Str("t"))});
  Send(pty_.master, "one\r\ntwo\n\nthree");
  EXPECT_EQ(Read(), "string:one");
  EXPECT_EQ(Key(), "\r\n");
  EXPECT_EQ(Read(), "string:two");
  EXPECT_EQ(Key(), "\n");
  // A line feed that comes first is data.
  EXPECT_EQ(Read(nullptr, I32(1)), "string:\n");
  EXPECT_EQ(Read(Dbl(0.2)), "string:three");
  EXPECT_EQ(ReadTest(), 0);
  // A TERM given in text mode is not taken.
  Use("|COM|1", {Pos(Str("T")), Pos(Str("x"))});
  Use("|COM|1", {Pos(Str("B"))});
  Send(pty_.master, "1x2ab");
  EXPECT_EQ(Read(I32(5)), "string:1x2");
  EXPECT_EQ(Key(), "ab");
}

TEST_F(ComDeviceTest, ReadCharAndTimeOuts) {
  OpenCom();
  Send(pty_.master, "\xfe");
  WriteTest(0);
  EXPECT_EQ(Describe(IoReadChar(nullptr, I32(2))), "int32:254");
  EXPECT_EQ(ReadTest(), 1);
  EXPECT_EQ(Key(), "\xfe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Describe(IoReadChar(nullptr, Dbl(0.2))), "int32:-1");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(Key(), "");
  // A time-out of 0 looks once.
  EXPECT_EQ(Read(I32(0)), "string:");
  EXPECT_EQ(ReadTest(), 0);
  Send(pty_.master, "z");
  ASSERT_FALSE(Silent(pty_.slave, 2000));  // wait until the byte reached the slave
  EXPECT_EQ(Describe(IoReadChar(nullptr, I32(0))), "int32:122");
}

TEST_F(ComDeviceTest, ModeLettersAllowAndRefuse) {
  OpenCom({Kw("MODE", Str("R"))});
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("x")); }, ZErrorCode::Write, "rt_dev_com*533"));
  EXPECT_TRUE(RaisesAt([] { IoWriteChar(I32(1)); }, ZErrorCode::Write, "rt_dev_com*547"));
  EXPECT_TRUE(RaisesAt([] { IoWriteTAB(I32(1)); }, ZErrorCode::Write, "rt_dev_com*562"));
  EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_com*581"));
  Use("|COM|1", {Pos(Str("w"))});
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read,
                       "rt_dev_com*271"));
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_com*455"));
  IoWriteStr(Str("ok"));
  EXPECT_EQ(ReadSome(pty_.master, 2), "ok");
  // Letters other than R, W, B and T are passed over; a USE without R or W
  // keeps both flags.
  Use("|COM|1", {Pos(Str("Bxyz"))});
  IoWriteStr(Str("!"));
  EXPECT_EQ(ReadSome(pty_.master, 1), "!");
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_com*455"));
}

TEST_F(ComDeviceTest, CtrlBreakEndsAWaitingReadAndKeepsWhatCame) {
  CreateThreadContext()->interruptible = 1;
  OpenCom({Pos(Str("B")), Pos(Str(";"))});
  Send(pty_.master, "par");
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetBreakFlag(1);
  });
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Interrupt,
                       "rt_dev_con*196"));
  breaker.join();
  Send(pty_.master, "tial;");
  EXPECT_EQ(Read(I32(5)), "string:partial");
  FreeThreadContext();
}

TEST_F(ComDeviceTest, NamesThatAreNoPortDoNotOpen) {
  platform::SetEnv("ORVEXLET_COM3", pty_.slavePath);
  platform::SetEnv("ORVEXLET_COM1234", pty_.slavePath);
  for (const char* name : {"|COM|03", "|COM|0", "|COM|3X", "|COM|12345", "|COM|", "|COM|-3", "|COM| 3"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Open(name));
    EXPECT_EQ(FindDevice(Str(name)), nullptr);
  }
  EXPECT_TRUE(Open("|COM|1234"));
  CloseDevice(Str("|COM|1234"), nullptr, 0);
  EXPECT_TRUE(Open("|COM|3"));
  // The same terminal under a second name: the port is in use.
  EXPECT_FALSE(Open("|COM|1"));
  CloseDevice(Str("|COM|3"), nullptr, 0);
  EXPECT_TRUE(Open("|COM|1"));
  platform::UnsetEnv("ORVEXLET_COM3");
  platform::UnsetEnv("ORVEXLET_COM1234");
}

TEST_F(ComDeviceTest, PathsThatAreNoTerminalDoNotOpen) {
  for (const char* path : {"/dev/null", "/nonexistent-folder/port"}) {
    SCOPED_TRACE(path);
    platform::SetEnv("ORVEXLET_COM7", path);
    EXPECT_FALSE(Open("|COM|7"));
    EXPECT_EQ(FindDevice(Str("|COM|7")), nullptr);
  }
  platform::UnsetEnv("ORVEXLET_COM7");
}

struct Refusal {
  const char* keyword;
  const ORXValue* (*value)();
  const char* place;
};

const Refusal kRefusals[] = {
    {"BAUD", [] { return I32(109); }, "rt_dev_com*784"},
    {"BAUD", [] { return I32(256001); }, "rt_dev_com*784"},
    {"BAUD", [] { return Str("abc"); }, "rt_dev_com*784"},
    {"DTR", [] { return I32(4); }, "rt_dev_com*818"},
    {"RTS", [] { return I32(-1); }, "rt_dev_com*833"},
    {"BYTESIZE", [] { return I32(4); }, "rt_dev_com*848"},
    {"BYTESIZE", [] { return I32(9); }, "rt_dev_com*848"},
    {"PARITY", [] { return I32(5); }, "rt_dev_com*863"},
    {"STOPBITS", [] { return I32(3); }, "rt_dev_com*888"},
    {"STOPBITS", [] { return Dbl(1.25); }, "rt_dev_com*888"},
    {"XONLIM", [] { return I32(65536); }, "rt_dev_com*903"},
    {"XOFFLIM", [] { return I32(-1); }, "rt_dev_com*918"},
    {"EVTCHAR", [] { return Str(""); }, "rt_dev_com*927"},
    {"XONCHAR", [] { return Str(""); }, "rt_dev_com*938"},
    {"XOFFCHAR", [] { return Str(""); }, "rt_dev_com*949"},
    {"BUFSIZE", [] { return I32(0); }, "rt_dev_com*995"},
    {"BUFSIZE", [] { return I64(int64_t{1} << 40); }, "rt_dev_com*995"},
};

// Each refused value stands first among the command's parameters, beside a
// BAUD and an XONCHAR that are good: none of them may reach the port (the
// first pair of a keyword is the one looked at, so a refused BAUD or
// XONCHAR is the one taken for its keyword).
void ExpectLineUnchanged(const Pty& pty) {
  const termios t = MasterSettings(pty);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
}

TEST_F(ComDeviceTest, RefusedParameterAtOpenLeavesNoDeviceAndNothingApplied) {
  OpenCom({Kw("BAUD", I32(9600))});
  CloseDevice(Str("|COM|1"), nullptr, 0);
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(std::string(r.keyword) + " " + r.place);
    const std::vector<DeviceParams> pairs{Kw(r.keyword, r.value()), Kw("BAUD", I32(38400)),
                                          Kw("XONCHAR", Str("A"))};
    EXPECT_TRUE(RaisesAt(
        [&] { OpenDevice(Str("|COM|1"), pairs.data(), 3, nullptr, nullptr); }, ZErrorCode::DevParam,
        r.place));
    EXPECT_EQ(FindDevice(Str("|COM|1")), nullptr);
    ExpectLineUnchanged(pty_);
    // The port was let go: the OPEN works again.
    ASSERT_TRUE(Open("|COM|1"));
    CloseDevice(Str("|COM|1"), nullptr, 0);
  }
}

TEST_F(ComDeviceTest, RefusedParameterAtUseChangesNothing) {
  OpenCom({Pos(Str("B")), Pos(Str(";")), Kw("BAUD", I32(9600))});
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(std::string(r.keyword) + " " + r.place);
    EXPECT_TRUE(RaisesAt(
        [&] {
          Use("|COM|1", {Pos(Str("T")), Kw(r.keyword, r.value()), Kw("BAUD", I32(38400)),
                         Kw("XONCHAR", Str("A"))});
        },
        ZErrorCode::DevParam, r.place));
    ExpectLineUnchanged(pty_);
  }
  // Still binary with its terminator: the refused USEs changed no mode.
  Send(pty_.master, "a\nb;");
  EXPECT_EQ(Read(I32(5)), "string:a\nb");
}

TEST_F(ComDeviceTest, EdgeValuesAreAccepted) {
  OpenCom({Kw("BAUD", I32(256000)), Kw("BUFSIZE", I32(32768)), Kw("XONLIM", I32(65535)),
           Kw("DTR", I32(3)), Kw("RTS", I32(0)), Kw("ERRORCHAR", Str("")), Kw("EOFCHAR", Str("")),
           Kw("DSR", I32(1)), Kw("NULL", I32(1)), Kw("EVTCHAR", I32(7))});
  IoWriteStr(Str("y"));
  EXPECT_EQ(ReadSome(pty_.master, 1), "y");
  Use("|COM|1", {Kw("BAUD", I32(110)), Kw("BUFSIZE", I32(1)), Kw("BYTESIZE", I32(5))});
  const termios t = MasterSettings(pty_);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B110));
}

TEST_F(ComDeviceTest, WriteFormFeedDropsWaitingInput) {
  OpenCom();
  Send(pty_.master, "stale");
  ASSERT_FALSE(Silent(pty_.slave, 2000));
  IoWriteFF();
  EXPECT_EQ(Read(Dbl(0.1)), "string:");
  Send(pty_.master, "new;");
  Use("|COM|1", {Kw("TERM", Str(";"))});
  EXPECT_EQ(Read(I32(5)), "string:new");
}

TEST_F(ComDeviceTest, ViewQueriesRefuseAnotherCurrentDevice) {
  OpenCom();
  Use("0");
  EXPECT_TRUE(RaisesAt([] { ComWaitEvent(I32(1), I32(0)); }, ZErrorCode::Function, "rt_dev_com*1061"));
  EXPECT_TRUE(RaisesAt([] { ComEscapeFunction(I32(5)); }, ZErrorCode::Function, "rt_dev_com*1135"));
  EXPECT_TRUE(RaisesAt([] { ComModemStatus(); }, ZErrorCode::Function, "rt_dev_com*1151"));
  // On the pseudo-terminal: no modem lines, so status 0; input waiting is
  // an event.
  Use("|COM|1");
  EXPECT_EQ(Describe(ComModemStatus()), "int32:0");
  EXPECT_EQ(Describe(ComWaitEvent(I32(1), Dbl(0.1))), "int32:0");
  Send(pty_.master, "e");
  EXPECT_EQ(Describe(ComWaitEvent(I32(1 | 8), I32(5))), "int32:1");
  EXPECT_EQ(Describe(IoGetZA(nullptr)), "int32:9");
  EXPECT_EQ(Read(nullptr, I32(1)), "string:e");
}

TEST_F(ComDeviceTest, AnEndThatArrivesInPiecesStillEndsTheRead) {
  OpenCom({Pos(Str("B")), Pos(Str("|#"))});
  const int master = pty_.master;
  std::thread sender([master] {
    for (const char* piece : {"ab|", "#x", "one\r", "\n"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(write(master, piece, std::strlen(piece)), static_cast<ssize_t>(std::strlen(piece)));
    }
  });
  EXPECT_EQ(Read(I32(5)), "string:ab");
  EXPECT_EQ(Key(), "|#");
  Use("|COM|1", {Pos(Str("T"))});
  EXPECT_EQ(Read(I32(5)), "string:xone");
  EXPECT_EQ(Key(), "\r\n");
  sender.join();
}

// ---- The fake port.

struct FakePort {
  int64_t now = 1000;
  std::string path;
  bool open = false;
  int closes = 0;
  platform::SerialConfig config;
  int setConfigCalls = 0;
  std::string input;   // what the port will deliver
  std::string output;  // what was written
  bool readFails = false;
  int writeErrno = 0;   // a write fails with this errno
  bool writeStuck = false;  // the port takes nothing
  int purges = 0;
  uint32_t modem = 0;
  bool haveModem = true;
  std::vector<int32_t> escapes;
  platform::SerialCounters counters;
  bool haveCounters = true;
  int32_t outputWaiting = 5;
  // At this time (when set) the modem lines become changeTo.
  int64_t changeAt = -1;
  uint32_t changeTo = 0;
  int sleeps = 0;

  void Advance(int64_t ms) {
    now += ms;
    if (changeAt >= 0 && now >= changeAt) {
      modem = changeTo;
      changeAt = -1;
    }
  }
};

FakePort gPort;

const platform::SerialOps kFakeOps{
    [](const char* path) -> int32_t {
      gPort.path = path;
      gPort.open = true;
      return 77;
    },
    [](int32_t) {
      gPort.open = false;
      ++gPort.closes;
    },
    [](int32_t, platform::SerialConfig* c) {
      *c = gPort.config;
      return true;
    },
    [](int32_t, const platform::SerialConfig& c) {
      gPort.config = c;
      ++gPort.setConfigCalls;
      return true;
    },
    [](int32_t, void* buffer, size_t n) -> ptrdiff_t {
      if (gPort.readFails) {
        errno = EIO;
        return -1;
      }
      if (gPort.input.empty()) {
        errno = EAGAIN;
        return -1;
      }
      const size_t k = std::min(n, gPort.input.size());
      std::memcpy(buffer, gPort.input.data(), k);
      gPort.input.erase(0, k);
      return static_cast<ptrdiff_t>(k);
    },
    [](int32_t, const void* bytes, size_t n) -> ptrdiff_t {
      if (gPort.writeErrno != 0) {
        errno = gPort.writeErrno;
        return -1;
      }
      if (gPort.writeStuck) {
        errno = EAGAIN;
        return -1;
      }
      const size_t k = std::min<size_t>(n, 3);  // a port that takes little at a time
      gPort.output.append(static_cast<const char*>(bytes), k);
      return static_cast<ptrdiff_t>(k);
    },
    [](int32_t, int32_t ms) {
      gPort.Advance(ms);
      return gPort.input.empty() ? platform::WaitResult::TimedOut : platform::WaitResult::Ready;
    },
    [](int32_t, int32_t ms) {
      gPort.Advance(ms);
      return gPort.writeStuck ? platform::WaitResult::TimedOut : platform::WaitResult::Ready;
    },
    [](int32_t) {
      ++gPort.purges;
      gPort.input.clear();
      return true;
    },
    [](int32_t, uint32_t* bits) {
      *bits = gPort.modem;
      return gPort.haveModem;
    },
    [](int32_t, int32_t code) {
      gPort.escapes.push_back(code);
      return code >= 1 && code <= 9;
    },
    [](int32_t, platform::SerialCounters* c) {
      *c = gPort.counters;
      return gPort.haveCounters;
    },
    [](int32_t) { return static_cast<int32_t>(gPort.input.size()); },
    [](int32_t) { return gPort.outputWaiting; },
    [] { return gPort.now; },
    [](int32_t ms) {
      ++gPort.sleeps;
      gPort.Advance(ms);
    },
};

class ComFakePortTest : public ComDeviceTest {
 protected:
  void SetUp() override {
    ComDeviceTest::SetUp();
    gPort = FakePort{};
    SetComSerialOps(&kFakeOps);
  }
};

TEST_F(ComFakePortTest, OpenMapsThePortAndAppliesEverySetting) {
  platform::SetEnv("ORVEXLET_COM12", "");
  ASSERT_TRUE(Open("|COM|12", {Kw("STOPBITS", Dbl(1.5)), Kw("DSR", I32(1)), Kw("ERRORCHAR", Str("?x")),
                               Kw("EOFCHAR", I32(26)), Kw("XONLIM", I32(100)), Kw("EVTCHAR", Str("~"))}));
  platform::UnsetEnv("ORVEXLET_COM12");
  EXPECT_EQ(gPort.path, "/dev/ttyS11");  // an empty mapping is no mapping
  EXPECT_EQ(gPort.setConfigCalls, 1);
  EXPECT_EQ(gPort.config.stopBits, 1);
  EXPECT_EQ(gPort.config.outxDsrFlow, 1);
  EXPECT_EQ(gPort.config.errorCharOn, 1);
  EXPECT_EQ(gPort.config.errorChar, '?');
  EXPECT_EQ(gPort.config.eofChar, '2');  // the first byte of the text "26"
  EXPECT_EQ(gPort.config.xonLim, 100);
  EXPECT_EQ(gPort.config.evtChar, '~');
  EXPECT_EQ(gPort.config.binary, 1);

  Use("|COM|12", {Kw("ERRORCHAR", Str("")), Kw("CTS", Str("0.0"))});
  EXPECT_EQ(gPort.setConfigCalls, 2);
  EXPECT_EQ(gPort.config.errorCharOn, 0);
  EXPECT_EQ(gPort.config.outxCtsFlow, 0);
  // TERM alone leaves the line alone; a B or T letter writes it back.
  Use("|COM|12", {Kw("TERM", Str(";"))});
  EXPECT_EQ(gPort.setConfigCalls, 2);
  Use("|COM|12", {Pos(Str("T"))});
  EXPECT_EQ(gPort.setConfigCalls, 3);
  EXPECT_EQ(gPort.config.binary, 0);
  Use("|COM|12", {Pos(Str("RW"))});
  EXPECT_EQ(gPort.setConfigCalls, 3);
  CloseDevice(Str("|COM|12"), nullptr, 0);
  EXPECT_FALSE(gPort.open);
  EXPECT_EQ(gPort.closes, 1);
}

TEST_F(ComFakePortTest, ModemStatusAndEscapeFunctions) {
  OpenCom();
  gPort.modem = platform::kModemCtsOn | platform::kModemRlsdOn;
  EXPECT_EQ(Describe(ComModemStatus()), "int32:144");
  gPort.haveModem = false;
  EXPECT_EQ(Describe(ComModemStatus()), "int32:0");
  for (int32_t code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 42}) {
    EXPECT_EQ(Describe(ComEscapeFunction(I32(code))), "string:");
  }
  EXPECT_EQ(gPort.escapes, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 42}));
}

TEST_F(ComFakePortTest, EventWaitSetsTheMaskAndReportsWhatHappened) {
  OpenCom();
  EXPECT_EQ(Describe(IoGetZA(nullptr)), "int32:0");
  // Mask 0: at once, no look at the port.
  EXPECT_EQ(Describe(ComWaitEvent(I32(0), nullptr)), "int32:0");
  EXPECT_EQ(gPort.sleeps, 0);

  // CTS rises 300 ms into the wait; DSR is not asked for.
  gPort.changeAt = gPort.now + 300;
  gPort.changeTo = platform::kModemCtsOn | platform::kModemDsrOn;
  const int64_t start = gPort.now;
  EXPECT_EQ(Describe(ComWaitEvent(I32(0x8), I32(10))), "int32:8");
  EXPECT_GE(gPort.now - start, 300);
  EXPECT_LT(gPort.now - start, 400);
  EXPECT_EQ(Describe(IoGetZA(nullptr)), "int32:8");

  // Nothing happens: 0 once the time-out has run out, on the port's clock.
  const int64_t before = gPort.now;
  EXPECT_EQ(Describe(ComWaitEvent(I32(0x10 | 0x40), Dbl(1.5))), "int32:0");
  EXPECT_GE(gPort.now - before, 1500);
  EXPECT_LT(gPort.now - before, 1600);

  // A break counted before the wait began is not an event of it.
  gPort.haveModem = false;
  gPort.counters.breaks = 1;
  EXPECT_EQ(Describe(ComWaitEvent(I32(0x40 | 0x80 | 0x100), I32(0))), "int32:0");
  // Input waiting and an empty output queue are states that count at once.
  gPort.input = "x";
  gPort.outputWaiting = 0;
  EXPECT_EQ(Describe(ComWaitEvent(I32(0x1 | 0x4 | 0x2), nullptr)), "int32:5");
  // WRITE # sets the mask back to 0.
  IoWriteFF();
  EXPECT_EQ(Describe(IoGetZA(nullptr)), "int32:0");
  EXPECT_EQ(gPort.purges, 1);
}

TEST_F(ComFakePortTest, EventWaitSeesCounterChangesAndCtrlBreak) {
  CreateThreadContext()->interruptible = 1;
  gPort.haveModem = false;
  // The sleep of the wait moves the counters on. The table outlives the
  // test's devices: a device keeps the table it was opened with.
  static int calls;
  calls = 0;
  static platform::SerialOps ops;
  ops = kFakeOps;
  ops.Sleep = [](int32_t ms) {
    gPort.Advance(ms);
    if (++calls == 3) {
      ++gPort.counters.breaks;
      ++gPort.counters.parity;
    }
  };
  SetComSerialOps(&ops);
  ASSERT_TRUE(Open("|COM|2"));
  Use("|COM|2");
  EXPECT_EQ(Describe(ComWaitEvent(I32(0x40 | 0x80 | 0x8), nullptr)), "int32:192");
  // $ZB: the errors since the OPEN, then cleared.
  EXPECT_EQ(Describe(IoGetZB(nullptr)), "int32:20");
  EXPECT_EQ(Describe(IoGetZB(nullptr)), "int32:0");
  ++gPort.counters.overrun;
  ++gPort.counters.bufferOverrun;
  EXPECT_EQ(Describe(IoGetZB(nullptr)), "int32:3");

  // A wait without time limit ends with Ctrl-Break.
  ops.Sleep = [](int32_t ms) {
    gPort.Advance(ms);
    if (gPort.now > 5000) SetBreakFlag(1);
  };
  EXPECT_TRUE(RaisesAt([] { ComWaitEvent(I32(0x8), nullptr); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  FreeThreadContext();
}

TEST_F(ComFakePortTest, WritesAreBoundedAndFailuresRaiseWrite) {
  OpenCom();
  IoWriteStr(Str("long enough text"));
  EXPECT_EQ(gPort.output, "long enough text");  // taken three bytes at a time

  gPort.writeStuck = true;
  const int64_t start = gPort.now;
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("0123456789")); }, ZErrorCode::Write, "rt_dev_com*620"));
  EXPECT_GE(gPort.now - start, 6000 + 30 * 10);
  EXPECT_LT(gPort.now - start, 6000 + 30 * 10 + 100);

  gPort.writeStuck = false;
  gPort.writeErrno = EIO;
  EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_com*620"));
  EXPECT_TRUE(RaisesAt([] { IoWriteChar(I32(7)); }, ZErrorCode::Write, "rt_dev_com*620"));
}

TEST_F(ComFakePortTest, FailingReadsRaiseRead) {
  OpenCom();
  gPort.readFails = true;
  IoSetKEY(Str("k"));
  WriteTest(1);
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, I32(5)); }, ZErrorCode::Read, "rt_dev_com*379"));
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(Key(), "");
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_com*519"));
  // A pending Ctrl-Break wins over the failure.
  CreateThreadContext()->interruptible = 1;
  SetBreakFlag(1);
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  FreeThreadContext();

  // A time-out on the port's clock: READ x:2 with no data.
  gPort.readFails = false;
  const int64_t start = gPort.now;
  EXPECT_EQ(Read(I32(2)), "string:");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_GE(gPort.now - start, 2000);
  EXPECT_LT(gPort.now - start, 2100);
}

}  // namespace
}  // namespace orx::test
