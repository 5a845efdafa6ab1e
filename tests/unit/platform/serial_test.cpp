// serial_test.cpp - the termios side of the serial ports: the flags each
// setting asks for, rates with and without a termios name (read back with
// the kernel's termios2), exclusive opens, and the port operations over a
// pseudo-terminal pair.
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/serial.h"

namespace orx::platform {
namespace {

// Checks the serial layer in two ways. The first test needs no device: it turns a SerialConfig
// into termios flags and compares the bits. The others use a pseudo-terminal pair, where the port
// operations work on one end while the test holds the master end, reads the line settings through
// it and plays the remote side. Settings are changed by GetConfig, an edit and SetConfig, so
// fields a test does not touch keep their values.
TEST(SerialFlagsTest, EachSettingAsksForItsFlags) {
  struct Case {
    const char* what;
    void (*set)(SerialConfig&);
    uint32_t controlMask;
    uint32_t control;
    uint32_t inputMask;
    uint32_t input;
  };
  // The mask covers all three parity bits, so a case also fails on a bit too many: mark and space
  // differ only in PARODD, even and space only in CMSPAR.
  constexpr uint32_t kParity = PARENB | PARODD | CMSPAR;
  // Each row changes one field of a default config and compares only the bits under its masks. A
  // mask of 0 with an expected 0 leaves that side unchecked. Termios has a single bit for more
  // than one stop bit, so 1.5 and 2 expect the same flag.
  const Case cases[] = {
      {"none", [](SerialConfig& c) { c.parity = 0; }, kParity, 0, 0, 0},
      {"odd", [](SerialConfig& c) { c.parity = 1; }, kParity, PARENB | PARODD, 0, 0},
      {"even", [](SerialConfig& c) { c.parity = 2; }, kParity, PARENB, 0, 0},
      {"mark", [](SerialConfig& c) { c.parity = 3; }, kParity, PARENB | PARODD | CMSPAR, 0, 0},
      {"space", [](SerialConfig& c) { c.parity = 4; }, kParity, PARENB | CMSPAR, 0, 0},
      {"5 bits", [](SerialConfig& c) { c.byteSize = 5; }, CSIZE, CS5, 0, 0},
      {"6 bits", [](SerialConfig& c) { c.byteSize = 6; }, CSIZE, CS6, 0, 0},
      {"7 bits", [](SerialConfig& c) { c.byteSize = 7; }, CSIZE, CS7, 0, 0},
      {"8 bits", [](SerialConfig& c) { c.byteSize = 8; }, CSIZE, CS8, 0, 0},
      {"1 stop", [](SerialConfig& c) { c.stopBits = 0; }, CSTOPB, 0, 0, 0},
      {"1.5 stop", [](SerialConfig& c) { c.stopBits = 1; }, CSTOPB, CSTOPB, 0, 0},
      {"2 stop", [](SerialConfig& c) { c.stopBits = 2; }, CSTOPB, CSTOPB, 0, 0},
      {"cts", [](SerialConfig& c) { c.outxCtsFlow = 1; }, CRTSCTS, CRTSCTS, 0, 0},
      {"rts handshake", [](SerialConfig& c) { c.rtsControl = 2; }, CRTSCTS, CRTSCTS, 0, 0},
      {"rts toggle", [](SerialConfig& c) { c.rtsControl = 3; }, CRTSCTS, 0, 0, 0},
      {"dsr flow", [](SerialConfig& c) { c.outxDsrFlow = 1; }, CRTSCTS, 0, IXON | IXOFF | INPCK, 0},
      {"parity check", [](SerialConfig& c) { c.parityCheck = 1; }, 0, 0, INPCK, INPCK},
      {"xon out", [](SerialConfig& c) { c.outX = 1; }, 0, 0, IXON | IXOFF, IXON},
      {"xon in", [](SerialConfig& c) { c.inX = 1; }, 0, 0, IXON | IXOFF, IXOFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialConfig config;
    c.set(config);
    const SerialLineFlags f = SerialFlagsFor(config);
    EXPECT_EQ(f.control & c.controlMask, c.control);
    EXPECT_EQ(f.input & c.inputMask, c.input);
  }
}

// Gives each test a new pseudo-terminal pair: master_ is the test's end, fd_ the port opened
// through the operations under test. Both start at -1, so TearDown can tell whether the port was
// opened when SetUp stops early.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    // The other end cannot be opened until the pair is granted and unlocked, so both calls come
    // before Open.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied into
    // path_.
    path_ = ptsname(master_);
    fd_ = ops().Open(path_.c_str());
    ASSERT_GE(fd_, 0);
    // A fresh terminal edits lines; the first SetConfig makes the line raw.
    SerialConfig config;
    ASSERT_TRUE(ops().GetConfig(fd_, &config));
    ASSERT_TRUE(ops().SetConfig(fd_, config));
  }
  void TearDown() override {
    if (fd_ >= 0) ops().Close(fd_);
    close(master_);
  }
  static const SerialOps& ops() { return SystemSerialOps(); }
  // On Linux this request on the master end reports the settings of the other end, so the test
  // sees what SetConfig did without going through GetConfig.
  termios2 Seen() const {
    termios2 t{};
    EXPECT_EQ(ioctl(master_, TCGETS2, &t), 0);
    return t;
  }

  int master_ = -1;
  int32_t fd_ = -1;
  std::string path_;
};

TEST_F(SerialPortTest, RatesWithAndWithoutATermiosName) {
  struct Case {
    uint32_t rate;
    tcflag_t code;
  };
  // 14400 and 256000 have no B constant, so they must be set as BOTHER with the plain number in
  // c_ospeed. For the named rates the code itself states the speed.
  for (const Case& c : {Case{110, B110}, Case{9600, B9600}, Case{57600, B57600}, Case{14400, BOTHER},
                        Case{256000, BOTHER}, Case{115200, B115200}}) {
    SCOPED_TRACE(c.rate);
    SerialConfig config;
    ASSERT_TRUE(ops().GetConfig(fd_, &config));
    config.baudRate = c.rate;
    ASSERT_TRUE(ops().SetConfig(fd_, config));
    const termios2 t = Seen();
    EXPECT_EQ(t.c_cflag & CBAUD, c.code);
    if (c.code == BOTHER) {
      EXPECT_EQ(t.c_ospeed, c.rate);
    }
    // Reading back must turn either form into the number again, for example B9600 into 9600.
    SerialConfig back;
    ASSERT_TRUE(ops().GetConfig(fd_, &back));
    EXPECT_EQ(back.baudRate, c.rate);
  }
}

TEST_F(SerialPortTest, TheLineIsRawAndKeepsItsCharacters) {
  SerialConfig config;
  ASSERT_TRUE(ops().GetConfig(fd_, &config));
  config.xonChar = 'Q';
  config.xoffChar = 'S';
  config.outX = 1;
  ASSERT_TRUE(ops().SetConfig(fd_, config));
  const termios2 t = Seen();
  // With ICANON input would wait for a line end, with ECHO it would be sent back, and with ISIG
  // some bytes would raise signals.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_cc[VSTART], 'Q');
  EXPECT_EQ(t.c_cc[VSTOP], 'S');
  SerialConfig back;
  ASSERT_TRUE(ops().GetConfig(fd_, &back));
  EXPECT_EQ(back.xonChar, 'Q');
  EXPECT_EQ(back.outX, 1);
  // Flow control is kept per direction: asking for it on output must not turn it on for input.
  EXPECT_EQ(back.inX, 0);
}

TEST_F(SerialPortTest, APortIsOpenedOnceAndOnlyATerminalIsAPort) {
  // fd_ still holds the port here, so a second open of the same path must fail.
  EXPECT_LT(ops().Open(path_.c_str()), 0);  // in use
  EXPECT_LT(ops().Open("/dev/null"), 0);    // not a terminal
  EXPECT_LT(ops().Open("/nonexistent/port"), 0);
  ops().Close(fd_);
  // The new descriptor goes into fd_ so that TearDown closes it.
  fd_ = ops().Open(path_.c_str());
  EXPECT_GE(fd_, 0);
}

TEST_F(SerialPortTest, BytesPassBothWaysAndPurgeDropsWaitingInput) {
  EXPECT_EQ(ops().WaitReadable(fd_, 0), WaitResult::TimedOut);
  char buffer[16];
  EXPECT_EQ(ops().Read(fd_, buffer, sizeof buffer), -1);  // non-blocking: nothing yet
  // The last byte follows the line feed, so a line-editing terminal would hold it back. Getting
  // all four at once shows the line is raw.
  ASSERT_EQ(write(master_, "a\r\nb", 4), 4);
  ASSERT_EQ(ops().WaitReadable(fd_, 5000), WaitResult::Ready);
  EXPECT_EQ(ops().InputWaiting(fd_), 4);
  ASSERT_EQ(ops().Read(fd_, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "a\r\nb");  // unchanged: no CR translation
  ASSERT_EQ(ops().Write(fd_, "x\n", 2), 2);
  char got[8];
  ASSERT_EQ(read(master_, got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "x\n");  // no NL to CR LF either

  ASSERT_EQ(write(master_, "old", 3), 3);
  // The bytes must have reached the port before Purge runs, or they could arrive after it and make
  // the count below wrong.
  ASSERT_EQ(ops().WaitReadable(fd_, 5000), WaitResult::Ready);
  EXPECT_TRUE(ops().Purge(fd_));
  EXPECT_EQ(ops().InputWaiting(fd_), 0);
  // A pseudo-terminal has no modem lines and no counters; breaks it takes.
  uint32_t bits = 0;
  EXPECT_FALSE(ops().ModemStatus(fd_, &bits));
  SerialCounters counters;
  EXPECT_FALSE(ops().Counters(fd_, &counters));
  EXPECT_TRUE(ops().Escape(fd_, kEscapeSetBreak));
  EXPECT_TRUE(ops().Escape(fd_, kEscapeClrBreak));
  EXPECT_FALSE(ops().Escape(fd_, 42));
}

}  // namespace
}  // namespace orx::platform
