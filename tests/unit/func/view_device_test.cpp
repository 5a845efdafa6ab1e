// $VIEW("DEV"): each sub-function reaches its device kind. The TCP ones over
// a listening device on a port the system chose and a client device in this
// process; the file position over a file device in a folder of the test's
// own; the mnemonic space of open devices; the serial-port ones refused
// while the current device is no serial port; and the argument-count table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/rt_dev_con.h"
#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_tcp.h"
#include "func/orx_f_utils.h"
#include "func/view_test_support.h"

namespace orx::test {
namespace {

// The root comes from ORX_TEST_TMP, and an unset or an empty variable both fall back to /tmp. The
// result of mkdir is ignored because the root usually exists already. mkdtemp writes the final
// name over the six X characters, so it needs a string it can change. A failure gives "", which
// SetUp turns into a failed assertion.
std::string MakeTempDir() {
  const char* base = std::getenv("ORX_TEST_TMP");
  const std::string root = base != nullptr && *base != 0 ? base : "/tmp";
  ::mkdir(root.c_str(), 0777);
  std::string pattern = root + "/viewdev.XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? made : "";
}

// The port a socket is bound to (local) or connected to (peer).
int SocketPort(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return rc == 0 ? ntohs(a.sin_port) : -1;
}

// The name a reverse lookup gives 127.0.0.1, "" when none.
std::string LoopbackHostName() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return "";
  return host;
}

class ViewDeviceTest : public DeviceTest {
 protected:
  // trapOnEof is switched off for the length of a test and TearDown sets it to 1 again, so a new
  // early exit must not skip that.
  void SetUp() override {
    DeviceTest::SetUp();
    SetBreakFlag(0);
    CreateJobRecord()->trapOnEof = 0;
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // Devices are closed before the folder goes, so that no device still holds a file there when
    // rm runs.
    CloseAllDevices();
    CreateJobRecord()->trapOnEof = 1;
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    DeviceTest::TearDown();
  }

  // The test variable is set to 0 first, so a 1 left by an earlier open cannot be taken for
  // success. Tests that need the device to be the current one call Use afterwards.
  static bool Open(const std::string& name, std::vector<DeviceParams> pairs = {},
                   const ORXValue* mnemonic = nullptr) {
    WriteTest(0);
    OpenDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), I32(5), mnemonic);
    return ReadTest() == 1;
  }
  static void Use(const std::string& name, std::vector<DeviceParams> pairs = {}) {
    UseDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), nullptr);
  }
  // The two overloads spell the keyword in different case, so both spellings are exercised.
  // Without a name the call is about the current device.
  static const ORXValue* Dev(int32_t n) { return View({Str("DEV"), I32(n)}); }
  static const ORXValue* Dev(int32_t n, const std::string& name) { return View({Str("dev"), I32(n), Str(name)}); }

  std::string dir_;
};

TEST_F(ViewDeviceTest, TcpSocketsPeerAndAddressOfAListenerAndAClient) {
  const std::string server = "|TCP|:0";
  ASSERT_TRUE(Open(server, {{nullptr, Str("T")}}));
  Use(server);
  // Port 0 in the name leaves the choice to the system, so the real number has to be read back
  // from the device. That is why the server is made current first, and the client's name is built
  // from this number.
  const int port = TcpLocalPort(CurrentDevice());
  ASSERT_GT(port, 0);

  // The listening socket, of the current device and by name; nothing accepted.
  const ORXValue* listening = Dev(1);
  EXPECT_EQ(KindOf(listening), Kind::Int64);
  // Asking the kernel for the bound port shows that the value is a real descriptor of the
  // listening socket and not just some number.
  EXPECT_EQ(SocketPort(static_cast<int>(ValueToInt64(listening)), false), port);
  EXPECT_EQ(ValueToInt64(Dev(1, server)), ValueToInt64(listening));
  EXPECT_EQ(Describe(Dev(2)), "int64:0");

  const std::string client = "|TCP|127.0.0.1:" + std::to_string(port);
  // The client can connect before the server accepts, because the kernel completes the connection
  // on behalf of a listening socket. This lets one thread hold both ends.
  ASSERT_TRUE(Open(client, {{nullptr, Str("T")}}));
  Use(client);
  IoWriteStr(Str("hi"));
  IoWriteNL();
  // Read while the client is still the current device; the port is kept for the comparison after
  // the accept.
  const int clientFd = static_cast<int>(ValueToInt64(Dev(1)));
  const int clientPort = SocketPort(clientFd, false);
  EXPECT_EQ(SocketPort(clientFd, true), port);

  Use(server, {{Str("ACCEPT"), nullptr}, {Str("ATO"), I32(5)}});
  ASSERT_EQ(ReadTest(), 1);
  // The accepted connection's far end is the client's socket.
  const ORXValue* accepted = Dev(2);
  EXPECT_EQ(KindOf(accepted), Kind::Int64);
  // Ports identify the connection: if the client's own socket sits on port 50000, the accepted
  // socket must report 50000 as its peer.
  EXPECT_EQ(SocketPort(static_cast<int>(ValueToInt64(accepted)), true), clientPort);
  EXPECT_EQ(ValueToInt64(Dev(2, server)), ValueToInt64(accepted));
  // Only a listener has an accepted socket, so the client gives 0 here although it is connected.
  EXPECT_EQ(Describe(Dev(2, client)), "int64:0");

  EXPECT_EQ(Describe(Dev(4, server)), "string:127.0.0.1");
  EXPECT_EQ(Describe(Dev(4, client)), "string:127.0.0.1");
  // The expected name comes from the same kind of lookup at run time, since it depends on the
  // machine's host configuration.
  EXPECT_EQ(Describe(Dev(3, server)), "string:" + LoopbackHostName());
  EXPECT_EQ(Describe(Dev(4, "|TCP|127.0.0.1:1")), "string:");  // not open
  EXPECT_EQ(Describe(Dev(3, "|TCP|127.0.0.1:1")), "string:");
}

TEST_F(ViewDeviceTest, FilePositionOfTheCurrentAndOfANamedDevice) {
  const std::string file = "|FILE|" + dir_ + "/pos.txt";
  ASSERT_TRUE(Open(file, {{nullptr, Str("WN")}}));
  Use(file);
  IoWriteStr(Str("abcde"));
  EXPECT_EQ(Describe(Dev(8)), "int64:5");
  // With another device current, the answer of 5 can only come from the device named in the call.
  UseDevice(I32(0), nullptr, 0, nullptr);  // the principal device
  EXPECT_EQ(Describe(Dev(8, file)), "int64:5");
  // TCP sub-functions refuse a file device.
  Use(file);
  EXPECT_TRUE(RaisesAt([] { Dev(1); }, ZErrorCode::Function, PlaceText(place::TcpSocketHandleNotTcp).c_str()));
}

TEST_F(ViewDeviceTest, MnemonicSpaceOfAnOpenDevice) {
  const std::string a = "|FILE|" + dir_ + "/a.txt";
  const std::string b = "|FILE|" + dir_ + "/b.txt";
  ASSERT_TRUE(Open(a, {{nullptr, Str("WN")}}, Str("X364")));
  ASSERT_TRUE(Open(b, {{nullptr, Str("WN")}}));
  EXPECT_EQ(Describe(Dev(9, a)), "string:X364");
  EXPECT_EQ(Describe(Dev(9, b)), "string:");
  // The name is one character longer than an open one, so a match on the beginning of the name
  // would be noticed. An empty name is also "not open" and does not mean the current device.
  EXPECT_TRUE(RaisesAt([&] { Dev(9, a + "x"); }, ZErrorCode::NotOpen, PlaceText(place::ViewDevNotOpen).c_str()));
  EXPECT_TRUE(RaisesAt([&] { Dev(9, ""); }, ZErrorCode::NotOpen, PlaceText(place::ViewDevNotOpen).c_str()));
}

TEST_F(ViewDeviceTest, SerialPortFunctionsRefuseAnotherKindAndPrincipalInformationIsEmpty) {
  // One and two arguments after the 5 are both valid counts, so these errors come from the check
  // of the device kind and not from the count table.
  EXPECT_TRUE(RaisesAt([] { View({Str("DEV"), I32(5), I32(1)}); }, ZErrorCode::Function,
                       PlaceText(place::ComWaitEventNotCom).c_str()));
  EXPECT_TRUE(RaisesAt([] { View({Str("DEV"), I32(5), I32(1), I32(2)}); }, ZErrorCode::Function,
                       PlaceText(place::ComWaitEventNotCom).c_str()));
  EXPECT_TRUE(RaisesAt([] { View({Str("DEV"), I32(6), I32(3)}); }, ZErrorCode::Function,
                       PlaceText(place::ComEscapeFunctionNotCom).c_str()));
  EXPECT_TRUE(RaisesAt([] { Dev(7); }, ZErrorCode::Function, PlaceText(place::ComModemStatusNotCom).c_str()));
  EXPECT_EQ(Describe(Dev(10)), "string:");
}

TEST_F(ViewDeviceTest, NumbersOutsideTheTableAndWrongCountsRaiseFunction) {
  struct BadCall {
    int32_t n;
    int32_t extra;  // arguments after the number
    const ErrorPlace* where;
  };
  // The rows sit just outside what is accepted: 1 takes no name or one, so two are too many, while
  // 3 needs a name, so none is too few. For a number outside 1 to 10 the error is "no such
  // function" even when an argument follows, as in the row for -1.
  const BadCall cases[] = {
      {0, 0, &place::ViewDevNoSuchFunction},  {11, 0, &place::ViewDevNoSuchFunction},
      {-1, 1, &place::ViewDevNoSuchFunction}, {1, 2, &place::ViewDevArgumentCount},
      {2, 2, &place::ViewDevArgumentCount},   {3, 0, &place::ViewDevArgumentCount},
      {4, 2, &place::ViewDevArgumentCount},   {5, 0, &place::ViewDevArgumentCount},
      {5, 3, &place::ViewDevArgumentCount},   {6, 0, &place::ViewDevArgumentCount},
      {7, 1, &place::ViewDevArgumentCount},   {8, 2, &place::ViewDevArgumentCount},
      {9, 0, &place::ViewDevArgumentCount},   {10, 1, &place::ViewDevArgumentCount},
  };
  for (const BadCall& c : cases) {
    std::vector<const ORXValue*> args{Str("DEV"), I32(c.n)};
    for (int32_t i = 0; i < c.extra; ++i) args.push_back(Str("|FILE|x"));
    EXPECT_TRUE(RaisesAt([&] { FuncView(static_cast<uint32_t>(args.size()), args.data()); },
                         ZErrorCode::Function, PlaceText(*c.where).c_str()))
        << "n " << c.n << " with " << c.extra << " more";
  }
}

}  // namespace
}  // namespace orx::test
