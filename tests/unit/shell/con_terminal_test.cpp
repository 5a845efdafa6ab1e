// The console shell's key reader on a real terminal: a child process makes
// a pseudo-terminal its controlling terminal and reads two prompt lines the
// way the shell does (keys in band while they are read, the break thread
// running); the test types into the terminal's other side.
//
// The keys after Ctrl+C are written in the same write as Ctrl+C itself, so
// they are there the moment the break is: had Ctrl+C come as a signal, the
// reader could take them before the break thread counted it and run the
// cancelled text with them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "con_keys.h"
#include "con_line_editor.h"
#include "con_screen.h"
#include "con_terminal.h"
#include "shell_common.h"

namespace orx::shell {
namespace {

constexpr int kDeadlineMs = 30000;  // generous: a loaded machine only makes it slower

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    if (n < 0 && errno != EINTR) return;
  }
}

// Reads lines from `fd` until `want` lines came or the deadline passed.
std::vector<std::string> ReadLines(int fd, size_t want, int64_t deadline, std::string* rest) {
  std::vector<std::string> lines;
  for (;;) {
    size_t end;
    while (lines.size() < want && (end = rest->find('\n')) != std::string::npos) {
      lines.push_back(rest->substr(0, end));
      rest->erase(0, end + 1);
    }
    if (lines.size() >= want) return lines;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return lines;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[256];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return lines;
    rest->append(bytes, static_cast<size_t>(n));
  }
}

// Counts the keys it hands on, for the reports before each wait.
class CountingKeys final : public KeySource {
 public:
  explicit CountingKeys(KeySource* inner) : inner_(inner) {}
  Wait NextKey(int64_t deadlineMs, KeyPress* out) override {
    const Wait wait = inner_->NextKey(deadlineMs, out);
    if (wait == Wait::kKey) ++count;
    return wait;
  }
  int64_t DeadlineAfter(int32_t millis) override { return inner_->DeadlineAfter(millis); }
  int count = 0;

 private:
  KeySource* inner_;
};

void NoBreak(uint32_t) {}

const char* OutcomeName(ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::kDone: return "done";
    case ReadOutcome::kTimedOut: return "timed out";
    case ReadOutcome::kInterrupted: return "interrupted";
    case ReadOutcome::kBreak: return "break";
    case ReadOutcome::kClosed: return "closed";
  }
  return "?";
}

// The child: the terminal at `slaveName` becomes its controlling terminal
// and its standard input and output; it reads two prompt lines and writes,
// per read, "outcome|text|break typed ahead" to `results`. Before each wait
// for a key it writes the number of keys read so far to `waits`.
[[noreturn]] void ReadTwoLines(const char* slaveName, int waits, int results) {
  setsid();
  const int slave = open(slaveName, O_RDWR);
  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  BlockBreakSignals();
  if (!StartBreakThread(NoBreak)) _exit(4);
  Terminal terminal;
  if (!terminal.Start()) _exit(5);
  CountingKeys* counting = nullptr;
  TerminalKeySource keys([&] { WriteAll(waits, std::to_string(counting->count) + "\n"); });
  CountingKeys counted(&keys);
  counting = &counted;
  ConsoleScreen screen;
  LineHistory history;
  KeyStore keyStore;
  LineReadSettings settings;
  for (int read = 0; read < 2; ++read) {
    terminal.KeysInBand(true);
    const LineReadResult result = ReadLineFrom(&counted, &screen, &history, &keyStore, settings, -1, -1);
    terminal.KeysInBand(false);
    const bool ahead = keys.TakeBreakTypedAhead();
    WriteAll(results, std::string(OutcomeName(result.outcome)) + "|" + result.text + "|" + (ahead ? "1" : "0") + "\n");
  }
  terminal.Stop();
  _exit(0);
}

struct TypedCase {
  const char* name;
  std::string first;      // typed, then the test waits until the reader took it
  std::string thenAtOnce; // typed in one write
  std::string firstRead;  // "outcome|text|break typed ahead"
  std::string secondRead;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalKeysTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TerminalKeysTest, BreakKeyKeepsItsPlaceAmongTheKeys) {
  const TypedCase& c = GetParam();
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  int waits[2];
  int results[2];
  ASSERT_EQ(pipe(waits), 0);
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    close(waits[0]);
    close(results[0]);
    ReadTwoLines(slaveName.c_str(), waits[1], results[1]);
  }
  close(waits[1]);
  close(results[1]);
  const int64_t deadline = NowMs() + kDeadlineMs;
  std::string waitText;
  // The reader waits with every key of `first` taken.
  bool ready = false;
  for (bool wrote = false; !ready;) {
    const std::vector<std::string> line = ReadLines(waits[0], 1, deadline, &waitText);
    if (line.empty()) break;
    if (!wrote) {
      WriteAll(master, c.first);
      wrote = true;
    }
    ready = line[0] == std::to_string(c.first.size());
  }
  EXPECT_TRUE(ready) << "the reader never waited with the first keys taken";
  if (ready) WriteAll(master, c.thenAtOnce);
  std::string resultText;
  const std::vector<std::string> reads = ReadLines(results[0], 2, deadline, &resultText);
  // The terminal's output is drained so the child never blocks on it.
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0 && NowMs() < deadline) {
    char sink[256];
    pollfd out{master, POLLIN, 0};
    if (poll(&out, 1, 20) > 0 && read(master, sink, sizeof sink) <= 0) break;
  }
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(master);
  close(waits[0]);
  close(results[0]);
  ASSERT_EQ(reads.size(), 2u) << "the child ended with status " << status;
  EXPECT_EQ(reads[0], c.firstRead);
  EXPECT_EQ(reads[1], c.secondRead);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, TerminalKeysTest,
    ::testing::Values(
        // Ctrl+C with the next line right behind it: the half-typed text
        // is cancelled, the keys after it are the next line.
        TypedCase{"CtrlCThenALine", "W 22", "\x03W 33\r", "interrupted|W 22|0", "done|W 33|0"},
        // Ctrl+\ (standing in for Ctrl+Break) does the same.
        TypedCase{"CtrlBackslashThenALine", "W 22", "\x1cW 33\r", "interrupted|W 22|0", "done|W 33|0"},
        // Ctrl+C right behind Enter belongs to the line that was entered:
        // the read reports it; the keys after it stay for the next read.
        TypedCase{"CtrlCRightAfterEnter", "", "W 1\r\x03W 2\r", "done|W 1|1", "done|W 2|0"}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orx::shell
