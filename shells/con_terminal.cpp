// con_terminal.cpp - the console shell's terminal mode, signals and key
// source (contract in con_terminal.h).
#include "con_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "shell_common.h"

namespace orx::shell {

namespace {

// Kept at file scope because a signal handler receives nothing but the signal's number. Handlers
// report through the atomics; `original` is filled before `modeChanged` is set, so RestoreMode
// never puts back a half-read mode.
struct TerminalState {
  termios original{};
  termios shellMode{};  // with ISIG: the mode while a line runs
  std::atomic<bool> modeChanged{false};
  std::atomic<bool> resized{false};
  std::atomic<bool> terminating{false};
  std::atomic<bool> hungUp{false};
  // Read end, then write end; -1 until the first Start, then kept open across Stop so that a later
  // Start reuses the pair.
  int signalPipe[2] = {-1, -1};
};

TerminalState g_terminal;

// What leaving puts on the terminal besides its mode: normal colours, the
// cursor shown, no scroll region.
constexpr char kResetSequence[] = "\x1b[0m\x1b[?25h";
constexpr char kCtrlC = 3;

// Async-signal-safe: only tcsetattr and write.
void RestoreMode() {
  // Stop, exit() and the fatal handler can all arrive here; the exchange lets just the first one
  // after a Start do the work.
  if (!g_terminal.modeChanged.exchange(false)) return;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_terminal.original);
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, kResetSequence, sizeof kResetSequence - 1);
}

void NoteSignal() {
  // A handler can run between a failed call and the test of its errno, as in Write, so the value
  // must survive the write below.
  const int saved = errno;
  const char byte = 0;
  // The byte's value carries nothing, the flags do. If the full pipe refuses it, the bytes already
  // waiting still wake the reader.
  [[maybe_unused]] const ssize_t written = write(g_terminal.signalPipe[1], &byte, 1);
  errno = saved;
}

void OnResize(int) {
  g_terminal.resized.store(true);
  NoteSignal();
}

void OnTerminate(int signal) {
  // Both flags are set before NoteSignal, so a reader woken by the pipe finds them. `hungUp` also
  // makes Write drop its output.
  if (signal == SIGHUP) g_terminal.hungUp.store(true);
  g_terminal.terminating.store(true);
  NoteSignal();
  // A running line is interrupted as by Ctrl+C; the break thread takes it.
  kill(getpid(), SIGINT);
}

void OnFatal(int signal) {
  RestoreMode();
  raise(signal);  // SA_RESETHAND: the default action now
}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void DrainSignalPipe() {
  char bytes[64];
  while (read(g_terminal.signalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

void DrainDescriptor(int descriptor) {
  char bytes[64];
  // Ends when a read finds nothing, so the descriptor must be non-blocking.
  while (read(descriptor, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

int64_t MonotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678901 ns give 12345. Widening before the multiplication keeps the product in 64
  // bits.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool Terminal::Available() {
  return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}

bool Terminal::Start() {
  if (started_) return true;
  if (tcgetattr(STDIN_FILENO, &g_terminal.original) != 0) return false;
  if (g_terminal.signalPipe[0] < 0 && pipe2(g_terminal.signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  termios mode = g_terminal.original;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG;
  // With these off, Ctrl+S and Ctrl+Q arrive as keys, Enter stays CR (13) distinct from LF, and
  // bytes keep their eighth bit.
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  // A read waits for at least one byte and has no timer, so ReadInput can take a result of 0 as
  // end of input.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  // Installed after the pipe exists, because the handlers write to it.
  Install(SIGWINCH, OnResize, SA_RESTART);
  Install(SIGTERM, OnTerminate, SA_RESTART);
  Install(SIGHUP, OnTerminate, SA_RESTART);
  for (const int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(fatal, OnFatal, SA_RESETHAND);
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    std::atexit(RestoreMode);
    atExitRegistered = true;
  }
  g_terminal.shellMode = mode;
  // Set before the mode changes, so a fatal signal in between still restores the terminal; taken
  // back if the change fails.
  g_terminal.modeChanged.store(true);
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &mode) != 0) {
    g_terminal.modeChanged.store(false);
    return false;
  }
  started_ = true;
  return true;
}

void Terminal::Stop() {
  if (!started_) return;
  RestoreMode();
  started_ = false;
}

void Terminal::KeysInBand(bool on) {
  if (!started_) return;
  // Starts from the saved shell mode, which has ISIG, so turning keys off needs no further change.
  termios mode = g_terminal.shellMode;
  if (on) mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  // TCSANOW: neither waits for output nor throws away keys typed ahead.
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

void Terminal::Write(std::string_view bytes) {
  while (!bytes.empty() && !g_terminal.hungUp.load()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      // Output is full: waits up to a second for room, then tries the write again whatever poll
      // said.
      pollfd wait{STDOUT_FILENO, POLLOUT, 0};
      poll(&wait, 1, 1000);
    } else {
      g_terminal.hungUp.store(true);  // EIO: the terminal went away
    }
  }
}

void Terminal::Size(int* columns, int* rows) const {
  winsize size{};
  // A terminal may answer with 0 by 0, which counts as unknown.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    *columns = size.ws_col;
    *rows = size.ws_row;
  } else {
    *columns = 80;
    *rows = 24;
  }
}

bool Terminal::TakeResize() {
  return g_terminal.resized.exchange(false);
}

bool Terminal::Terminating() {
  return g_terminal.terminating.load();
}

int Terminal::SignalDescriptor() {
  return g_terminal.signalPipe[0];
}

// ---------------------------------------------------------------------------
// Keys.

TerminalKeySource::Event TerminalKeySource::Wait(int64_t millis) {
  const int wake = BreakWakeDescriptor();
  for (;;) {
    // Asked before poll because the flag stays set after the pipe's byte has been drained.
    if (Terminal::Terminating()) return Event::kSignal;
    if (BreakUnanswered()) {
      AnswerBreaks();
      return Event::kBreak;
    }
    pollfd waits[3] = {{STDIN_FILENO, POLLIN, 0}, {Terminal::SignalDescriptor(), POLLIN, 0}, {wake, POLLIN, 0}};
    const int count = wake >= 0 ? 3 : 2;
    // Capped to fit poll's int, about 12 days; after an earlier time-out NextKey works out the
    // remaining time and waits again.
    const int timeout = millis < 0 ? -1 : static_cast<int>(std::min<int64_t>(millis, 1 << 30));
    const int ready = poll(waits, static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Event::kInput;  // let the read report what is wrong
    }
    if (ready == 0) return Event::kTimeout;
    if (waits[1].revents != 0) {
      DrainSignalPipe();
      return Event::kSignal;
    }
    if (count == 3 && waits[2].revents != 0) {
      DrainDescriptor(wake);
      // A wake alone is no event: the next pass asks BreakUnanswered. Keys that are ready too are
      // reported below.
      if (waits[0].revents == 0) continue;
    }
    if (waits[0].revents != 0) return Event::kInput;
  }
}

bool TerminalKeySource::ReadInput() {
  char bytes[4096];
  // Taken from the user's own settings: if interrupt was set to Ctrl+X, byte 24 becomes 3.
  const cc_t interrupt = g_terminal.original.c_cc[VINTR];
  const cc_t quit = g_terminal.original.c_cc[VQUIT];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got > 0) {
      // The terminal's break characters, read as keys, are Ctrl+C.
      for (ssize_t i = 0; i < got; ++i) {
        const auto c = static_cast<cc_t>(bytes[i]);
        // A disabled character holds _POSIX_VDISABLE; without this test a typed byte of that value
        // would turn into Ctrl+C.
        if (c != _POSIX_VDISABLE && (c == interrupt || c == quit)) bytes[i] = kCtrlC;
      }
      decoder_.Feed(std::string_view(bytes, static_cast<size_t>(got)));
      return true;
    }
    // Nothing was read but the terminal is still there, so the caller just waits again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    closed_ = true;  // end of input, or a terminal that went away
    return false;
  }
}

bool TerminalKeySource::TakeBreakTypedAhead() {
  for (;;) {
    if (closed_) break;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    // Time-out 0 takes just what has already arrived; DropThrough then searches those keys
    // together with the ones left undecoded.
    const int count = poll(&ready, 1, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || (ready.revents & POLLIN) == 0) break;
    if (!ReadInput()) break;
  }
  return decoder_.DropThrough(kCtrlC);
}

KeySource::Wait TerminalKeySource::NextKey(int64_t deadlineMs, KeyPress* out) {
  for (;;) {
    if (closed_ || Terminal::Terminating()) {
      closed_ = true;
      return Wait::kClosed;
    }
    // Asked before the deadline, so keys already taken in are delivered even when the time is up.
    const KeyDecoder::Status status = decoder_.Next(out);
    if (status == KeyDecoder::Status::kKey) return Wait::kKey;
    int64_t wait = -1;
    if (deadlineMs >= 0) {
      wait = deadlineMs - MonotonicMillis();
      if (wait <= 0) return Wait::kTimeout;
    }
    // An unfinished sequence shortens the wait: with 2000 ms left it waits 50, with 20 left it
    // waits 20.
    if (status == KeyDecoder::Status::kPartial) wait = wait < 0 ? kEscapeWaitMs : std::min<int64_t>(wait, kEscapeWaitMs);
    if (beforeWait_) beforeWait_();
    switch (Wait(wait)) {
      case Event::kInput:
        ReadInput();
        break;
      case Event::kTimeout:
        // Nothing followed the unfinished sequence, so the decoder is told to stop waiting for the
        // rest; the loop then asks it again.
        if (status == KeyDecoder::Status::kPartial) decoder_.Expire();
        break;
      case Event::kBreak:
        decoder_.Clear();  // the keys typed before Ctrl+C go with the line
        return Wait::kBreak;
      case Event::kSignal:
        if (Terminal::Terminating()) closed_ = true;
        break;  // a resize: beforeWait_ redraws
    }
  }
}

}  // namespace orx::shell
