// tcp_device_test.cpp - the TCP device over 127.0.0.1: a listening device and
// a client device in one process, and a peer thread on raw sockets for the
// peers that misbehave (close early, send slowly, send CR alone, reset the
// connection, stop reading). Terminators, text mode, READ x#n, time-outs,
// ACCEPT with ATO, the write forms, SOCKET=, and the refusals of OPEN.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_tcp.h"
#include "func/orx_f_utils.h"

namespace orx::test {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A raw listening socket on 127.0.0.1 and a free port.
int ListenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void SendText(int fd, const std::string& s) {
  ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// Everything the peer receives until the device side closes.
std::string ReceiveAll(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// A port no one listens on now.
int FreePort() {
  int port = 0;
  close(ListenLoopback(&port));
  return port;
}

class TcpDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    SetBreakFlag(0);
    CreateJobRecord()->trapOnEof = 0;
  }
  void TearDown() override {
    SetBreakFlag(0);
    CloseAllDevices();
    stop_ = true;
    for (std::thread& t : peers_) t.join();
    DeviceTest::TearDown();
  }

  // OPEN name:(pairs):timeout; true when it opened.
  static bool Open(const std::string& name, std::vector<DeviceParams> pairs = {},
                   const ORXValue* timeout = I32(5)) {
    WriteTest(0);
    OpenDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), timeout, nullptr);
    return ReadTest() == 1;
  }
  static void Use(const std::string& name, std::vector<DeviceParams> pairs = {}) {
    UseDevice(Str(name), pairs.data(), static_cast<uint32_t>(pairs.size()), nullptr);
  }
  // A listening device on a free port, made current; its port.
  int Listen(const char* mode = "B", const ORXValue* term = nullptr) {
    std::vector<DeviceParams> pairs{{nullptr, Str(mode)}};
    if (term != nullptr) pairs.push_back({nullptr, term});
    EXPECT_TRUE(Open("|TCP|:0", pairs));
    Use("|TCP|:0");
    const int port = TcpLocalPort(CurrentDevice());
    EXPECT_GT(port, 0);
    return port;
  }
  // A client device connected to a raw listener whose accepting thread runs
  // peer(fd); the client is current. The peer starts only once the OPEN and
  // the USE are done, so a peer that closes or resets at once cannot race
  // them (USE reports a client connection the peer has already closed).
  void ClientWithPeer(std::function<void(int)> peer, std::vector<DeviceParams> pairs = {}) {
    int port = 0;
    const int listener = ListenLoopback(&port);
    auto go = std::make_shared<std::atomic<bool>>(false);
    peers_.emplace_back([listener, peer, go] {
      const int fd = accept(listener, nullptr, nullptr);
      close(listener);
      while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      peer(fd);
      close(fd);
    });
    client_ = "|TCP|127.0.0.1:" + std::to_string(port);
    const bool opened = Open(client_, pairs);
    if (opened) {
      Use(client_);
    } else {  // release the accepting thread with a connection of our own
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      close(fd);
    }
    *go = true;
    ASSERT_TRUE(opened);
  }
  static std::string Read(const ORXValue* timeout = nullptr) {
    return TextOf(IoReadStr(nullptr, nullptr, timeout));
  }
  static std::string ReadN(int32_t n) { return TextOf(IoReadStr(nullptr, I32(n), nullptr)); }
  static std::string Key() { return TextOf(IoGetKEY(nullptr)); }
  static int64_t Accepted() { return ValueToInt64(TcpAcceptedSocket(nullptr)); }

  std::vector<std::thread> peers_;
  std::atomic<bool> stop_{false};  // peers that wait for the end of the test
  std::string client_;
};

TEST_F(TcpDeviceTest, ListenerAndClientInOneProcess) {
  const int port = Listen("T");
  const std::string server = "|TCP|:0";
  const std::string client = "|TCP|127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(Open(client, {{nullptr, Str("T")}}));
  Use(client);
  IoWriteStr(Str("hi"));
  IoWriteNL();
  Use(server, {{Str("ACCEPT"), nullptr}, {Str("ATO"), I32(2)}});
  EXPECT_EQ(ReadTest(), 1);
  EXPECT_NE(Accepted(), 0);
  EXPECT_EQ(Read(I32(2)), "hi");
  EXPECT_EQ(ReadTest(), 1);
  EXPECT_EQ(Key(), "\r\n");  // text mode writes CR LF
  EXPECT_EQ(TextOf(TcpPeerAddress(Str(server))), "127.0.0.1");
  // And back the other way.
  IoWriteStr(Str("ho"));
  IoWriteNL();
  Use(client);
  EXPECT_EQ(Read(I32(2)), "ho");
  EXPECT_EQ(TextOf(TcpPeerAddress(Str(client))), "127.0.0.1");
  EXPECT_EQ(TextOf(TcpPeerAddress(Str("|TCP|nothing:1"))), "");
}

TEST_F(TcpDeviceTest, BinaryTerminatorCases) {
  ClientWithPeer([](int fd) {
    SendText(fd, "AB\r\nA\rB\r\nA\r\r\nX\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendText(fd, "\nlast");
  }, {{nullptr, Str("B")}, {nullptr, Str("\r\n")}});
  EXPECT_EQ(Read(), "AB");
  EXPECT_EQ(Key(), "\r\n");
  EXPECT_EQ(TextOf(IoGetZB(nullptr)), "\r\n");
  EXPECT_EQ(Read(), "A\rB");
  EXPECT_EQ(Read(), "A\r");   // CR CR LF: the terminator is the last two
  EXPECT_EQ(Read(), "X");     // the terminator split over two arrivals
  EXPECT_EQ(Read(I32(5)), "last");  // the peer closed: what came, no error
}

TEST_F(TcpDeviceTest, TextModeLineEnds) {
  ClientWithPeer([](int fd) {
    SendText(fd, "\nX\nY\r\nslow");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SendText(fd, "ly\ra\rb\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SendText(fd, "cr\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SendText(fd, "\n");
  }, {{nullptr, Str("T")}, {nullptr, Str("X")}});  // TERM is ignored in text mode
  EXPECT_EQ(Read(), "\nX");  // a LF that comes first is data
  EXPECT_EQ(Key(), "\n");
  EXPECT_EQ(Read(), "Y");
  EXPECT_EQ(Key(), "\r\n");
  EXPECT_EQ(Read(), "slowly\ra\rb");  // slow arrivals; a CR alone is data
  EXPECT_EQ(Key(), "\n");
  EXPECT_EQ(Read(), "cr");  // CR and LF in two arrivals
  EXPECT_EQ(Key(), "\r\n");
}

TEST_F(TcpDeviceTest, ReadWithALengthLeavesTheRestAndTheKey) {
  ClientWithPeer([](int fd) {
    SendText(fd, "ABCDE;");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }, {{nullptr, Str("B")}, {nullptr, Str(";")}});
  IoSetKEY(Str("k"));
  EXPECT_EQ(ReadN(3), "ABC");
  EXPECT_EQ(Key(), "k");
  EXPECT_EQ(Read(), "DE");
  EXPECT_EQ(Key(), ";");
}

TEST_F(TcpDeviceTest, TimedReadsEndAtTheTimeOut) {
  // A server without a connection: nothing ever comes.
  Listen();
  auto start = Clock::now();
  EXPECT_EQ(Read(Str("0.3")), "");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_GE(MillisSince(start), 290);
  EXPECT_EQ(Key(), "");
  // A client whose peer sends part of a line and waits.
  ClientWithPeer([](int fd) {
    SendText(fd, "part");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    SendText(fd, "rest\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }, {{nullptr, Str("T")}});
  start = Clock::now();
  EXPECT_EQ(Read(Str("0.3")), "part");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_LT(MillisSince(start), 700);
  EXPECT_EQ(Read(I32(0)), "");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(Read(I32(5)), "rest");
  EXPECT_EQ(ReadTest(), 1);
}

TEST_F(TcpDeviceTest, ReadCharTakesOneByteAtATime) {
  ClientWithPeer([](int fd) {
    SendText(fd, std::string("\xff" "a", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  });
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, nullptr)), 255);
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, I32(1))), 'a');
  EXPECT_EQ(Key(), "a");
  EXPECT_EQ(ValueToInt32(IoReadChar(nullptr, Str("0.1"))), -1);
  EXPECT_EQ(ReadTest(), 0);
}

TEST_F(TcpDeviceTest, WriteFormsSendTheirBytes) {
  std::string got;
  ClientWithPeer([&got](int fd) { got = ReceiveAll(fd); });
  IoWriteStr(Str("a"));
  IoWriteChar(I32(255));
  IoWriteChar(I32(-1));
  IoWriteChar(I32(256 + 'b'));
  IoWriteTAB(I32(3));
  IoWriteTAB(I32(-2));
  IoWriteFF();
  IoWriteNL();  // binary: LF
  Use(client_, {{nullptr, Str("T")}});
  IoWriteNL();  // text: CR LF
  IoWriteStr(I32(12));
  CloseDevice(Str(client_), nullptr, 0);
  peers_.back().join();
  peers_.pop_back();
  EXPECT_EQ(got, std::string("a\xff" "b   \n\r\n12"));
}

TEST_F(TcpDeviceTest, ModeLettersGateReadsAndWrites) {
  ClientWithPeer([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); },
                 {{Str("MODE"), Str("R")}});
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("x")); }, ZErrorCode::Write, "rt_dev_tcp*1440"));
  EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_tcp*1568"));
  Use(client_, {{nullptr, Str("W")}});
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Read,
                       "rt_dev_tcp*976"));
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Read, "rt_dev_tcp*1239"));
  IoWriteStr(Str("ok"));  // T alone changes only the mode
  Use(client_, {{nullptr, Str("t")}});
  IoWriteStr(Str("ok"));
}

TEST_F(TcpDeviceTest, PeerCloseOfAnAcceptedConnectionIsQuietAndTheServerAcceptsAgain) {
  const int port = Listen("T");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const bool reset = round == 2;
    peers_.emplace_back([port, reset] {
      const int fd = ConnectLoopback(port);
      SendText(fd, "par");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (reset) {  // an abortive close: the receive fails
        const linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(fd);
    });
    Use("|TCP|:0", {{Str("ACCEPT"), nullptr}, {Str("ATO"), I32(5)}});
    ASSERT_EQ(ReadTest(), 1);
    ClearECode();
    const uint64_t errors = GetErrorState().count;
    const std::string got = Read(I32(5));
    EXPECT_TRUE(got == "par" || (reset && got.empty())) << got;
    EXPECT_EQ(Accepted(), 0);
    EXPECT_EQ(TextOf(GetECode()), "");
    EXPECT_EQ(GetErrorState().count, errors);
    EXPECT_EQ(ValueToInt32(GetZEOF()), 0);
    EXPECT_NE(ValueToInt64(TcpSocketHandle(nullptr)), 0);  // still listening
    peers_.back().join();
    peers_.pop_back();
  }
}

TEST_F(TcpDeviceTest, PeerCloseOfAClientConnectionRaisesDevice) {
  ClientWithPeer([](int fd) { SendText(fd, "x\nlast"); }, {{nullptr, Str("T")}});
  EXPECT_EQ(Read(), "x");
  EXPECT_EQ(Read(), "last");
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Device,
                       "rt_dev_tcp*918"));
  EXPECT_EQ(ValueToInt32(GetZEOF()), 1);
  EXPECT_TRUE(RaisesAt([] { IoReadChar(nullptr, nullptr); }, ZErrorCode::Device, "rt_dev_tcp*918"));
  const std::string name = client_;
  EXPECT_TRUE(RaisesAt([&name] { Use(name); }, ZErrorCode::Device, "rt_dev_tcp*918"));
}

TEST_F(TcpDeviceTest, AResetClientConnectionReportsTheEndOfFile) {
  for (bool trap : {false, true}) {
    SCOPED_TRACE(trap);
    CreateJobRecord()->trapOnEof = trap ? 1 : 0;
    ClientWithPeer([](int fd) {
      const linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    });
    peers_.back().join();
    peers_.pop_back();
    if (trap) {
      EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::EndOfFile,
                           "rt_dev_tcp*1123"));
    } else {
      EXPECT_EQ(Read(), "");
    }
    EXPECT_EQ(ValueToInt32(GetZEOF()), 1);
    // The socket is gone: reads and writes say so.
    EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Device,
                         "rt_dev_tcp*971"));
    EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("x")); }, ZErrorCode::Device, "rt_dev_tcp*1444"));
    CloseDevice(Str(client_), nullptr, 0);
  }
}

TEST_F(TcpDeviceTest, WritingToAPeerThatHasGoneRaisesWrite) {
  ClientWithPeer([](int) {});
  peers_.back().join();
  peers_.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The first sends may still be taken by the kernel; once the peer's reset
  // arrives every send fails, and never with SIGPIPE.
  EXPECT_TRUE(RaisesAt(
      [] {
        const ORXValue* block = Str(std::string(1000, 'w'));
        for (int i = 0; i < 1000; ++i) {
          IoWriteStr(block);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      ZErrorCode::Write, "rt_dev_tcp*443"));
  // A server without a connection has no one to write to.
  Listen();
  EXPECT_TRUE(RaisesAt([] { IoWriteStr(Str("x")); }, ZErrorCode::Write, "rt_dev_tcp*443"));
}

TEST_F(TcpDeviceTest, CtrlBreakEndsAStuckWriteAndAWaitingRead) {
  CreateThreadContext()->interruptible = 1;
  ClientWithPeer([this](int) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SetBreakFlag(1);
  });
  // The peer never reads: the send buffers fill and the WRITE waits.
  EXPECT_TRUE(RaisesAt(
      [] {
        const ORXValue* block = Str(std::string(kMaxStringLength, 'w'));
        for (int i = 0; i < 100000; ++i) IoWriteStr(block);
      },
      ZErrorCode::Interrupt, "rt_dev_con*196"));
  breaker.join();
  SetBreakFlag(0);
  std::thread breaker2([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetBreakFlag(1);
  });
  EXPECT_TRUE(RaisesAt([] { IoReadStr(nullptr, nullptr, nullptr); }, ZErrorCode::Interrupt,
                       "rt_dev_con*196"));
  breaker2.join();
}

TEST_F(TcpDeviceTest, AcceptWithATimeOut) {
  Listen();
  const auto start = Clock::now();
  Use("|TCP|:0", {{Str("ACCEPT"), nullptr}, {Str("ATO"), Str("0.5")}});
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_GE(MillisSince(start), 490);
  EXPECT_EQ(Accepted(), 0);
  // A client already waiting is taken at once.
  const int port = TcpLocalPort(CurrentDevice());
  const int fd = ConnectLoopback(port);
  const auto again = Clock::now();
  Use("|TCP|:0", {{Str("ACCEPT"), nullptr}, {Str("ATO"), I32(5)}});
  EXPECT_EQ(ReadTest(), 1);
  EXPECT_LT(MillisSince(again), 1000);
  EXPECT_NE(Accepted(), 0);
  close(fd);
  // ACCEPT on a client device is refused.
  ClientWithPeer([](int) {});
  const std::string name = client_;
  EXPECT_TRUE(RaisesAt([&name] { Use(name, {{Str("ACCEPT"), nullptr}}); }, ZErrorCode::Device,
                       "rt_dev_tcp*200"));
}

TEST_F(TcpDeviceTest, OpenRefusesBadNames) {
  const int port = FreePort();
  struct Case {
    std::string name;
    const char* why;
  };
  const std::vector<Case> unopened = {
      {"|TCP|127.0.0.1:" + std::to_string(port), "no one listens"},
      {"|TCP|127.0.0.1:99999", "port above 65535"},
      {"|TCP|:65536", "port above 65535"},
      {"|TCP|:123456", "six digits"},
      {"|TCP|127.0.0.1", "no port"},
      {"|TCP|127.0.0.1:", "empty port"},
      {"|TCP|127.0.0.1:8x", "port not digits"},
      {"|TCP|no_such host:1", "bad host characters"},
      {"|TCP|no-such-host.invalid:1", "no such host"},
      {"|TCP|", "empty address"},
  };
  for (const Case& c : unopened) {
    EXPECT_FALSE(Open(c.name)) << c.why;
    EXPECT_EQ(FindDevice(Str(c.name)), nullptr) << c.why;
  }
  EXPECT_TRUE(RaisesAt([] { Open(std::string("|TCP|127.0.0.1\0:80", 19)); }, ZErrorCode::Device,
                       "rt_dev*157"));
  EXPECT_TRUE(RaisesAt([] { Open("|TCP|" + std::string(400, 'a') + ":1"); }, ZErrorCode::Device,
                       "rt_dev*156"));
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect to it stays pending. Its port, or 0 when this kernel completed a
// probe connect anyway (the caller then has nothing to test).
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ListenLoopback(&port_);
    listen(listener_, 0);
    for (int i = 0; i < 8; ++i) fillers_.push_back(StartConnect());
    // A probe: when it still connects within 200 ms the queue is not full.
    const int probe = StartConnect();
    pollfd p{probe, POLLOUT, 0};
    if (poll(&p, 1, 200) == 1) {
      int error = 0;
      socklen_t n = sizeof error;
      getsockopt(probe, SOL_SOCKET, SO_ERROR, &error, &n);
      if (error == 0) full_ = false;
    }
    close(probe);
  }
  ~FullBacklog() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  int Port() const { return full_ ? port_ : 0; }

 private:
  int StartConnect() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  int listener_ = -1;
  int port_ = 0;
  bool full_ = true;
  std::vector<int> fillers_;
};

TEST_F(TcpDeviceTest, APendingConnectEndsAtTheOpenTimeOutAndAtCtrlBreak) {
  FullBacklog backlog;
  if (backlog.Port() == 0) GTEST_SKIP() << "this kernel completes connects into a full backlog";
  const std::string name = "|TCP|127.0.0.1:" + std::to_string(backlog.Port());
  auto start = Clock::now();
  EXPECT_FALSE(Open(name, {}, Str("0.4")));
  EXPECT_GE(MillisSince(start), 390);
  EXPECT_LT(MillisSince(start), 3000);
  EXPECT_EQ(FindDevice(Str(name)), nullptr);
  // Without a time-out only Ctrl-Break ends the wait, and the device stays
  // unopened.
  CreateThreadContext()->interruptible = 1;
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SetBreakFlag(1);
  });
  start = Clock::now();
  EXPECT_TRUE(RaisesAt([&name] { Open(name, {}, nullptr); }, ZErrorCode::Interrupt,
                       "rt_dev_con*196"));
  breaker.join();
  EXPECT_GE(MillisSince(start), 290);
  EXPECT_EQ(FindDevice(Str(name)), nullptr);
}

TEST_F(TcpDeviceTest, SocketParameterTakesOnlyASocketAndUsesACopy) {
  const int port = Listen("T");
  const int64_t handle = ValueToInt64(TcpSocketHandle(nullptr));
  ASSERT_GT(handle, 2);
  const int file = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int64_t bad : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{file}, int64_t{-1},
                      int64_t{1} << 40}) {
    EXPECT_FALSE(Open("|TCP|adopted", {{Str("SOCKET"), I64(bad)}})) << bad;
  }
  EXPECT_GE(fcntl(file, F_GETFD), 0);
  close(file);
  // A copy of the listening socket: closing it leaves the original open.
  ASSERT_TRUE(Open("|TCP|adopted", {{Str("SOCKET"), Str(std::to_string(handle))}}));
  Use("|TCP|adopted");
  const int64_t copy = ValueToInt64(TcpSocketHandle(nullptr));
  EXPECT_NE(copy, handle);
  CloseDevice(Str("|TCP|adopted"), nullptr, 0);
  EXPECT_GE(fcntl(static_cast<int>(handle), F_GETFD), 0);
  EXPECT_EQ(fcntl(static_cast<int>(copy), F_GETFD), -1);
  // The original still serves.
  const int fd = ConnectLoopback(port);
  SendText(fd, "z\n");
  Use("|TCP|:0", {{Str("ACCEPT"), nullptr}, {Str("ATO"), I32(5)}});
  EXPECT_EQ(Read(I32(5)), "z");
  close(fd);
}

TEST_F(TcpDeviceTest, ViewQueriesRefuseOtherKinds) {
  EXPECT_TRUE(RaisesAt([] { TcpSocketHandle(nullptr); }, ZErrorCode::Function, "rt_dev_tcp*226"));
  EXPECT_TRUE(RaisesAt([] { TcpSocketHandle(Str("|TCP|:1")); }, ZErrorCode::Function,
                       "rt_dev_tcp*243"));
  EXPECT_TRUE(RaisesAt([] { TcpAcceptedSocket(nullptr); }, ZErrorCode::Function,
                       "rt_dev_tcp*257"));
  EXPECT_TRUE(RaisesAt([] { TcpAcceptedSocket(Str("|DLL|")); }, ZErrorCode::Device,
                       "rt_dev_tcp*288"));
  EXPECT_EQ(TextOf(TcpPeerName(Str("|DLL|"))), "");
}

// An echo server in M terms (a listening device, READ a line, WRITE it back)
// against a client thread: every request answered, none lost.
TEST_F(TcpDeviceTest, EchoServerServesAThousandRequests) {
  const int port = Listen("T");
  constexpr int kRequests = 1000;
  std::atomic<int> answered{0};
  peers_.emplace_back([port, &answered] {
    const int fd = ConnectLoopback(port);
    std::string pending;
    char buffer[4096];
    for (int i = 0; i < kRequests; ++i) {
      const std::string request = "request " + std::to_string(i);
      SendText(fd, request + "\n");
      while (pending.find('\n') == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
      }
      const size_t end = pending.find('\n');
      if (pending.substr(0, end) == request + "\r") answered++;
      pending.erase(0, end + 1);
    }
    close(fd);
  });
  Use("|TCP|:0", {{Str("ACCEPT"), nullptr}, {Str("ATO"), I32(5)}});
  ASSERT_EQ(ReadTest(), 1);
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    const ORXValue* line = IoReadStr(nullptr, nullptr, I32(5));
    ASSERT_EQ(ReadTest(), 1) << i;
    IoWriteStr(line);
    IoWriteNL();
  }
  const int64_t ms = MillisSince(start);
  peers_.back().join();
  peers_.pop_back();
  EXPECT_EQ(answered.load(), kRequests);
  std::printf("echo: %d requests in %lld ms\n", kRequests, static_cast<long long>(ms));
}

}  // namespace
}  // namespace orx::test
