// con_terminal.h - the console shell's terminal: its mode, its signals and
// the keys read from it.
//
// Mode. While the shell runs, the terminal delivers every key at once
// without echo (no line input), with its special characters off except
// Ctrl+C and Ctrl+\ (the terminal's interrupt and quit characters). While a
// line runs and nothing reads keys, they are signals (SIGINT, SIGQUIT) that
// reach the break thread of shell_common.h and interrupt the line. While
// keys are read (the prompt, READ), they are keys (KeysInBand): a signal
// races with the keys typed after it (the break thread may count it only
// after the reader has taken those keys, so a line cancelled at the prompt
// could run with them), while a key keeps its place among the others. The
// key source hands both characters on as Ctrl+C (byte 3). Ctrl+Z does not
// suspend. The original mode is put back at the end (Stop), at exit(), and
// before the program dies of a fatal signal.
//
// Signals. SIGWINCH asks for a full redraw. SIGTERM and SIGHUP end the
// session: a running line is interrupted, every read from then on reports a
// closed terminal, and the prompt loop ends, so the program leaves through
// its exit steps (FreeOrvexletVM writes what is cached). End of input and a
// read error (a terminal that went away) do the same.
//
// Main thread only, except for the signal handlers, which touch atomics and
// write to a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "con_keys.h"
#include "con_line_editor.h"

namespace orx::shell {

// Milliseconds of the monotonic clock.
int64_t MonotonicMillis();

class Terminal {
 public:
  // True when standard input and output are both a terminal.
  static bool Available();
  // Saves the mode, sets the shell's, installs the signal handlers.
  bool Start();
  // Puts the original mode back (again harmless).
  void Stop();
  // On: Ctrl+C and Ctrl+\ come as keys; off: as signals again. Turning it
  // off leaves a break key typed in the meantime among the keys not yet
  // read (TerminalKeySource::TakeBreakTypedAhead finds it).
  void KeysInBand(bool on);
  bool started() const { return started_; }
  // Writes all bytes; after a hang-up they are dropped.
  void Write(std::string_view bytes);
  // The terminal's size (80 by 24 when it cannot be asked).
  void Size(int* columns, int* rows) const;
  // A resize happened since the last call.
  static bool TakeResize();
  // SIGTERM or SIGHUP came.
  static bool Terminating();
  // Becomes readable when a signal of ours came (drained by the reader).
  static int SignalDescriptor();

 private:
  bool started_ = false;
};

// Keys from standard input. Before it waits it calls `beforeWait` (the
// painter). A lone ESC is the Escape key when nothing follows within
// kEscapeWaitMs.
class TerminalKeySource final : public KeySource {
 public:
  static constexpr int kEscapeWaitMs = 50;

  explicit TerminalKeySource(std::function<void()> beforeWait) : beforeWait_(std::move(beforeWait)) {}
  Wait NextKey(int64_t deadlineMs, KeyPress* out) override;
  int64_t DeadlineAfter(int32_t millis) override { return MonotonicMillis() + millis; }
  // The terminal is gone (end of input, read error, SIGTERM, SIGHUP).
  bool closed() const { return closed_; }
  // After a read: takes in the keys typed so far without waiting; when
  // Ctrl+C is among them, throws it away with every key before it (as the
  // terminal does with a signal) and returns true: the break was typed
  // after the read's last key and belongs to what runs next.
  bool TakeBreakTypedAhead();

 private:
  // Waits up to `millis` (-1: without limit) for input or a signal; false
  // when the time ran out.
  enum class Event { kInput, kTimeout, kSignal, kBreak };
  Event Wait(int64_t millis);
  bool ReadInput();

  std::function<void()> beforeWait_;
  KeyDecoder decoder_;
  bool closed_ = false;
};

}  // namespace orx::shell
