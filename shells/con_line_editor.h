// con_line_editor.h - the console shell's line editor, history and key
// reads: READ x, READ x#n, READ x:t, READ *x and the "%SYS>" prompt.
//
// A read takes keys from a `KeySource` (the terminal, or a script in tests)
// and shows what is typed on the `ConsoleScreen` from the column where the
// read began to the last column; a text longer than that scrolls sideways so
// that the cursor stays visible. Editing keys: Left, Right, Home, End,
// Delete, Backspace, and Up and Down for the history (at the prompt and in
// READ x without a length, with echo on). A read ends on a read terminator
// (carriage return, line feed or escape; it becomes $KEY), when the text
// reaches the length asked for ($KEY empty), on the terminator string set by
// USE TERM (in a called routine), on its time-out, on Ctrl+C, or when the
// terminal is gone.
//
// Ctrl+C ends a read as `kInterrupted` and keeps the typed text in the
// result; the caller decides: the prompt throws the text away, READ raises
// INTERRUPT. Neither runs or delivers a half-typed line as if Enter had been
// pressed.
//
// After a read that ends normally the cursor stands after the text.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "con_keys.h"
#include "con_screen.h"

namespace orx::shell {

// $KEY and what the key reader queued: at most 8 bytes.
class KeyStore {
 public:
  static constexpr size_t kSize = 8;
  const std::string& bytes() const { return bytes_; }
  void Set(std::string_view bytes) { bytes_.assign(bytes.substr(0, kSize)); }
  void Clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

// The 16 most recent lines, newest first, each cut to 1,024 bytes.
class LineHistory {
 public:
  static constexpr size_t kEntries = 16;
  static constexpr size_t kEntryLength = 1024;

  void Add(std::string_view line);
  size_t size() const { return entries_.size(); }
  const std::string& Entry(size_t i) const { return entries_[i]; }
  // Browsing: the entry Up or Down shows ("" when there is none to show).
  std::string Up();
  std::string Down();

 private:
  std::vector<std::string> entries_;
  int browse_ = -1;
};

// Where keys come from. NextKey waits until deadlineMs (a time on the
// source's own clock; -1: no time-out) for one key.
class KeySource {
 public:
  enum class Wait { kKey, kTimeout, kBreak, kClosed };
  virtual ~KeySource() = default;
  virtual Wait NextKey(int64_t deadlineMs, KeyPress* out) = 0;
  // The deadline of a time-out of `millis` from now.
  virtual int64_t DeadlineAfter(int32_t millis) = 0;
};

struct LineReadSettings {
  bool echo = true;
  std::string readTerminators = std::string("\r\n\x1b", 3);
  // The USE TERM text; it ends reads only when terminatorStringMode is on
  // (a read in a called routine).
  std::string terminatorString;
  bool terminatorStringMode = false;
};

// kInterrupted: Ctrl+C came as a key (byte 3); kBreak: a break came from
// the break thread (Ctrl+C as a signal), which has told the VM already.
enum class ReadOutcome { kDone, kTimedOut, kInterrupted, kBreak, kClosed };

struct LineReadResult {
  ReadOutcome outcome = ReadOutcome::kDone;
  std::string text;
};

// One editing session on the screen; pure: it only reacts to keys.
class LineEditor {
 public:
  enum class Step { kContinue, kDone, kInterrupted };

  // maxLength 1 to 32,767; useHistory: Up and Down browse the history.
  LineEditor(ConsoleScreen* screen, LineHistory* history, KeyStore* keyStore, const LineReadSettings& settings,
             size_t maxLength, bool useHistory);
  Step Key(const KeyPress& key);
  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }
  // Puts the screen's cursor after the text.
  void Finish();

 private:
  void Insert(uint8_t c);
  void Show();
  void Refuse(bool evenWithoutEcho = false);
  void ShowHistoryEntry(const std::string& entry);

  ConsoleScreen* screen_;
  LineHistory* history_;
  KeyStore* keyStore_;
  const LineReadSettings& settings_;
  size_t maxLength_;
  bool useHistory_;
  int startColumn_;
  std::string text_;
  size_t cursor_ = 0;
  size_t offset_ = 0;  // the first character shown
};

// READ x / READ x#n / READ x:t and the prompt. maxLength below 0: no limit
// (32,767) with history; timeoutMs below 0: none. On kDone the text is
// entered into the history when it may be (no length, echo on, not empty).
LineReadResult ReadLineFrom(KeySource* source, ConsoleScreen* screen, LineHistory* history, KeyStore* keyStore,
                            const LineReadSettings& settings, int32_t maxLength, int32_t timeoutMs);

// READ *x: the code (0 to 255, 27 for a key that queued a sequence, -1 on
// time-out, Ctrl+C or a closed terminal) and how the read ended.
struct CharReadResult {
  ReadOutcome outcome = ReadOutcome::kDone;
  int32_t code = -1;
};
CharReadResult ReadCharFrom(KeySource* source, ConsoleScreen* screen, KeyStore* keyStore, bool echo,
                            int32_t timeoutMs);

}  // namespace orx::shell
