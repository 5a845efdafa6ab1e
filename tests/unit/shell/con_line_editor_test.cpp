// The console shell's line editor, history and key reads, driven by a
// scripted key source instead of a terminal.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "con_keys.h"
#include "con_line_editor.h"
#include "con_screen.h"

namespace orx::shell {
namespace {

// Keys given as terminal bytes; when they run out, the read's time-out
// passes (or, without one, the terminal is closed). A kBreak entry stands
// for Ctrl+C arriving as a signal.
class ScriptedKeys final : public KeySource {
 public:
  // The whole script is decoded here, so one Expire is enough to make an unfinished rest, such as
  // a final lone ESC, into keys. Complete sequences are still decoded whole. Reads then take
  // finished keys from the queue and never wait.
  explicit ScriptedKeys(const std::string& bytes, bool breakAtEnd = false) : breakAtEnd_(breakAtEnd) {
    KeyDecoder decoder;
    decoder.Feed(bytes);
    decoder.Expire();
    KeyPress key;
    while (decoder.Next(&key) == KeyDecoder::Status::kKey) keys_.push_back(key);
  }
  // Queued keys come first, whatever the deadline. Once they are used up, breakAtEnd wins over the
  // deadline, and a negative deadline means that the read has no time-out.
  Wait NextKey(int64_t deadlineMs, KeyPress* out) override {
    // Noted before the queue is looked at, so a test can see the deadline even if a key was
    // returned.
    lastDeadline = deadlineMs;
    if (keys_.empty()) {
      if (breakAtEnd_) return Wait::kBreak;
      return deadlineMs >= 0 ? Wait::kTimeout : Wait::kClosed;
    }
    *out = keys_.front();
    keys_.pop_front();
    return Wait::kKey;
  }
  // The clock stands still at 1000, which makes deadlines exact: a time-out of 2000 ms must arrive
  // in NextKey as 3000.
  int64_t DeadlineAfter(int32_t millis) override { return 1000 + millis; }
  // Counts keys, not bytes: an arrow of three bytes is one.
  size_t left() const { return keys_.size(); }
  // Starts at a value different from the -1 that stands for no time-out.
  int64_t lastDeadline = -2;

 private:
  std::deque<KeyPress> keys_;
  bool breakAtEnd_;
};

// These are the bytes a terminal sends. For the arrows the decoder's own form is the same, while
// Home and End are decoded to ESC [ 1 ~ and ESC [ 4 ~.
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kDelete = "\x1b[3~";

// GoogleTest builds a new fixture for each test, so history, screen and settings start fresh
// there, but they carry over between the reads within one test.
class LineEditorTest : public ::testing::Test {
 protected:
  // The default -1 means no limit and no time-out. The key source lives for this one call, so keys
  // left unread are gone afterwards; a test that checks them makes its own ScriptedKeys.
  LineReadResult Read(const std::string& bytes, int32_t maxLength = -1, int32_t timeoutMs = -1) {
    ScriptedKeys keys(bytes);
    return ReadLineFrom(&keys, &screen, &history, &keyStore, settings, maxLength, timeoutMs);
  }

  ConsoleScreen screen;
  LineHistory history;
  KeyStore keyStore;
  LineReadSettings settings;
};

// Example: after "abc" and two Lefts the cursor stands between a and b, so Backspace removes the a
// and Z goes in front, giving "Zbc". Delete at the end and Backspace at the start change nothing.
// Tab, Insert, Page Up, F1 and Ctrl+Left are ignored, but Ctrl+Home moves as Home does.
TEST_F(LineEditorTest, EditingKeys) {
  struct Case {
    std::string keys;
    std::string text;
  };
  for (const Case& c : {Case{"abc\r", "abc"}, Case{"abc" + kLeft + "X\r", "abXc"},
                        Case{"abc" + kLeft + kLeft + "\x7f" + "Z\r", "Zbc"},
                        Case{"abc" + kHome + "Y\r", "Yabc"}, Case{"abc" + kHome + kEnd + "E\r", "abcE"},
                        Case{"abc" + kHome + kDelete + "\r", "bc"}, Case{"abc" + kDelete + "\r", "abc"},
                        Case{"abc" + kHome + "\x7f\r", "abc"}, Case{"abc" + kLeft + kRight + "D\r", "abcD"},
                        Case{"a\tb\r", "ab"}, Case{"ab\x1b[2~\x1b[5~\x1bOP\r", "ab"},
                        Case{"ab\x1b[1;5D!\r", "ab!"}, Case{"ab\x1b[1;5H!\r", "!ab"}}) {
    const LineReadResult result = Read(c.keys);
    EXPECT_EQ(result.outcome, ReadOutcome::kDone) << c.text;
    EXPECT_EQ(result.text, c.text);
  }
}

// The length of 10 is never reached by two characters, but it turns history off, which is why Up
// leaves "ab" as it is in the last case.
TEST_F(LineEditorTest, TerminatorsBecomeKey) {
  struct Case {
    std::string keys;
    std::string text;
    std::string key;
  };
  for (const Case& c : {Case{"ab\r", "ab", "\r"}, Case{"ab\n", "ab", "\n"}, Case{"ab\x1b", "ab", "\x1b"},
                        Case{"ab" + kUp + "\r", "ab", "\r"}}) {
    ScriptedKeys keys(c.keys);
    const LineReadResult result = ReadLineFrom(&keys, &screen, &history, &keyStore, settings, 10, -1);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(keyStore.bytes(), c.key);
  }
}

// The third character ends the read by itself. No terminator was typed, so the key store is empty,
// and d, e and f stay in the source.
TEST_F(LineEditorTest, MaximumLengthEndsTheReadWithEmptyKey) {
  ScriptedKeys keys("abcdef");
  const LineReadResult result = ReadLineFrom(&keys, &screen, &history, &keyStore, settings, 3, -1);
  EXPECT_EQ(result.outcome, ReadOutcome::kDone);
  EXPECT_EQ(result.text, "abc");
  EXPECT_EQ(keyStore.bytes(), "");
  EXPECT_EQ(keys.left(), 3u);  // the rest stays for the next read
  EXPECT_TRUE(history.size() == 0);  // a read with a length keeps no history
}

// The read is done before it takes a key, although keys are waiting and a time-out is given.
TEST_F(LineEditorTest, ZeroLengthReadsNothing) {
  ScriptedKeys keys("abc");
  const LineReadResult result = ReadLineFrom(&keys, &screen, &history, &keyStore, settings, 0, 5);
  EXPECT_EQ(result.outcome, ReadOutcome::kDone);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(keys.left(), 3u);
}

TEST_F(LineEditorTest, TimeOutDeliversTheTextSoFar) {
  ScriptedKeys keys("ab" + kLeft);
  // An old value makes the check below mean something: a time-out must clear the store, not just
  // leave it alone.
  keyStore.Set("old");
  const LineReadResult result = ReadLineFrom(&keys, &screen, &history, &keyStore, settings, -1, 2000);
  EXPECT_EQ(result.outcome, ReadOutcome::kTimedOut);
  EXPECT_EQ(result.text, "ab");
  EXPECT_EQ(keyStore.bytes(), "");
  EXPECT_EQ(keys.lastDeadline, 3000);
  EXPECT_EQ(history.size(), 0u);
  // Left had put the cursor at column 1; the end of the read moves it behind the text, to column
  // 2.
  EXPECT_EQ(screen.x(), 2);
}

TEST_F(LineEditorTest, KeyBeforeTimeOutEndsNormally) {
  const LineReadResult result = Read("ok\r", -1, 2000);
  EXPECT_EQ(result.outcome, ReadOutcome::kDone);
  EXPECT_EQ(result.text, "ok");
}

// The two ways of interrupting have different outcomes: the byte 03 read as a key gives
// kInterrupted, and a break reported by the key source gives kBreak. The unfinished line is kept
// in history by neither.
TEST_F(LineEditorTest, CtrlCInterruptsAndKeepsNothingInHistory) {
  const LineReadResult byKey = Read("W 22\x03");
  EXPECT_EQ(byKey.outcome, ReadOutcome::kInterrupted);
  EXPECT_EQ(keyStore.bytes(), "");
  ScriptedKeys keys("W 22", true);
  const LineReadResult bySignal = ReadLineFrom(&keys, &screen, &history, &keyStore, settings, -1, -1);
  EXPECT_EQ(bySignal.outcome, ReadOutcome::kBreak);
  EXPECT_EQ(history.size(), 0u);
}

// The script has no Enter and the read no time-out, so after the c the source reports a closed
// terminal.
TEST_F(LineEditorTest, ClosedTerminalEndsTheRead) {
  const LineReadResult result = Read("abc");
  EXPECT_EQ(result.outcome, ReadOutcome::kClosed);
}

// The steps build on each other, since each finished line goes into history. The order is first
// three, two, one; taking "two" makes it two, three, one. Four Ups then pass two, three, one and
// come round to two.
TEST_F(LineEditorTest, HistoryBrowsing) {
  Read("one\r");
  Read("two\r");
  Read("three\r");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(Read(kUp + "\r").text, "three");
  EXPECT_EQ(Read(kUp + kUp + "\r").text, "two");
  EXPECT_EQ(history.Entry(0), "two");  // the used entry moved to the front
  EXPECT_EQ(Read(kUp + kUp + kUp + kUp + "\r").text, "two");  // wraps after the oldest
  EXPECT_EQ(Read(kUp + kUp + kDown + "\r").text, "two");
  // This read puts "x" at the front, and the next one depends on that: Up fetches "x" and the "!"
  // is added behind it.
  EXPECT_EQ(Read(kDown + "x\r").text, "x");  // Down before Up: an empty line
  EXPECT_EQ(Read(kUp + "!\r").text, "x!");  // the cursor at the end
}

// Of line0 to line19 the newest sixteen stay, line19 down to line4. Entering line18 again moves it
// to the front without a second copy, so line17 keeps index 2 and line4 index 15. Repeating the
// front entry changes nothing.
TEST_F(LineEditorTest, HistoryKeepsSixteenDistinctLines) {
  for (int i = 0; i < 20; ++i) Read("line" + std::to_string(i) + "\r");
  Read("line18\r");
  ASSERT_EQ(history.size(), 16u);
  EXPECT_EQ(history.Entry(0), "line18");
  EXPECT_EQ(history.Entry(1), "line19");
  EXPECT_EQ(history.Entry(2), "line17");
  EXPECT_EQ(history.Entry(15), "line4");
  Read("line18\r");
  EXPECT_EQ(history.size(), 16u);
  EXPECT_EQ(history.Entry(1), "line19");
}

// Either condition alone turns history off: a length with echo on, then no length with echo off.
// Up does nothing there, and "silent" is not stored.
TEST_F(LineEditorTest, HistoryNotUsedWithLengthOrWithoutEcho) {
  Read("kept\r");
  EXPECT_EQ(Read(kUp + "\r", 20).text, "");
  settings.echo = false;
  EXPECT_EQ(Read(kUp + "\r").text, "");
  Read("silent\r");
  EXPECT_EQ(history.size(), 1u);
}

// The typed "ab" is cleared as well as the bell rung, so the line read is empty.
TEST_F(LineEditorTest, UpWithEmptyHistoryRingsTheBell) {
  EXPECT_EQ(Read("ab" + kUp + "\r").text, "");
  EXPECT_EQ(screen.TakeBells(), 1);
}

// On an empty line the four moves ring once each with echo on. With echo off, Right and Home are
// silent but Left still rings. Moves that succeed never ring.
TEST_F(LineEditorTest, RefusedMovesRing) {
  struct Case {
    std::string keys;
    bool echo;
    int bells;
  };
  for (const Case& c : {Case{kRight + "\r", true, 1}, Case{kHome + "\r", true, 1}, Case{kEnd + "\r", true, 1},
                        Case{kLeft + "\r", true, 1}, Case{kRight + kHome + "\r", false, 0},
                        Case{kLeft + "\r", false, 1}, Case{"a" + kLeft + kRight + "\r", true, 0}}) {
    settings.echo = c.echo;
    // Empties the count, since the screen is shared by the cases and each must see only its own
    // bells.
    screen.TakeBells();
    Read(c.keys);
    EXPECT_EQ(screen.TakeBells(), c.bells);
  }
}

// The prompt takes columns 0 to 4, and the editor starts where the cursor stands. The text fills 5
// to 8, so the cursor ends at 9 even though two Lefts had moved it back to 7.
TEST_F(LineEditorTest, EchoShowsTheTextAfterThePrompt) {
  screen.WriteString("%SYS>");
  Read("W 11" + kLeft + kLeft + "\r");
  EXPECT_EQ(screen.RowText(0), "%SYS>W 11");
  EXPECT_EQ(screen.x(), 9);  // after the text
  EXPECT_EQ(screen.y(), 0);
}

// The text is still returned in full; only the screen stays as the prompt left it.
TEST_F(LineEditorTest, EchoOffShowsNothing) {
  settings.echo = false;
  screen.WriteString("?");
  EXPECT_EQ(Read("secret\r").text, "secret");
  EXPECT_EQ(screen.RowText(0), "?");
}

TEST_F(LineEditorTest, LongTextScrollsSideways) {
  screen.WriteString(std::string(70, '.'));
  std::string typed;
  for (int i = 0; i < 15; ++i) typed += static_cast<char>('a' + i);
  ScriptedKeys keys(typed);
  // The editor is driven directly because the scrolled window has to be seen while the line is
  // still being edited.
  LineEditor editor(&screen, &history, &keyStore, settings, 100, true);
  KeyPress key;
  while (keys.NextKey(-1, &key) == KeySource::Wait::kKey) editor.Key(key);
  // Ten cells (70 to 79) show the end of the text with the cursor last.
  EXPECT_EQ(screen.RowText(0), std::string(70, '.') + "ghijklmno");
  EXPECT_EQ(screen.x(), 79);
  // Key takes decoded keys, so the sequence is passed in as it is. Fifteen Lefts bring the cursor
  // to the a, and the window follows: it now shows ten letters, a to j, because the cursor stands
  // on a letter and needs no cell of its own.
  for (int i = 0; i < 15; ++i) editor.Key(KeyPress{0, kLeft});
  EXPECT_EQ(screen.RowText(0), std::string(70, '.') + "abcdefghij");
  EXPECT_EQ(screen.x(), 70);
  EXPECT_EQ(screen.y(), 0);
}

// In this mode Enter, Tab and line feed are ordinary text, and only the whole string "##" ends the
// read. It is left out of the text and put in the key store.
TEST_F(LineEditorTest, TerminatorStringInCalledRoutine) {
  settings.terminatorString = "##";
  settings.terminatorStringMode = true;
  ScriptedKeys keys("a\rb\tc\n##rest");
  const LineReadResult result = ReadLineFrom(&keys, &screen, &history, &keyStore, settings, -1, -1);
  EXPECT_EQ(result.outcome, ReadOutcome::kDone);
  EXPECT_EQ(result.text, "a\rb\tc\n");
  EXPECT_EQ(keyStore.bytes(), "##");

  settings.terminatorStringMode = false;  // at level 0 it is ordinary text
  EXPECT_EQ(Read("x##y\r").text, "x##y");
  EXPECT_EQ(keyStore.bytes(), "\r");
}

// The terminator has ten characters and is matched in full, but the key store keeps only the first
// eight.
TEST_F(LineEditorTest, LongTerminatorStringKeyIsCut) {
  settings.terminatorString = "0123456789";
  settings.terminatorStringMode = true;
  EXPECT_EQ(Read("ab0123456789").text, "ab");
  EXPECT_EQ(keyStore.bytes(), "01234567");
}

// The code is the character's byte value, so C3 88 gives (3 << 6) | 8 = 200. Keys with a sequence
// give 27, and the key store tells them apart from a real ESC. Only printable characters are
// echoed.
TEST(ReadCharTest, Keys) {
  struct Case {
    std::string bytes;
    int32_t code;
    std::string key;
    std::string echoed;
  };
  for (const Case& c : {Case{"A", 65, "A", "A"}, Case{"\xc3\x88", 200, "\xc8", "\xc8"},
                        Case{"\x1b[A", 27, "\x1b[A", ""}, Case{"\x1b[1;5D", 27, "\x1b[Dc", ""},
                        Case{"\x1b", 27, "\x1b", ""}, Case{"\r", 13, "\r", ""}}) {
    // A new screen for each case, so row 0 holds just what this read echoed.
    ConsoleScreen screen;
    KeyStore keyStore;
    ScriptedKeys keys(c.bytes);
    const CharReadResult result = ReadCharFrom(&keys, &screen, &keyStore, true, -1);
    EXPECT_EQ(result.outcome, ReadOutcome::kDone);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(keyStore.bytes(), c.key);
    EXPECT_EQ(screen.RowText(0), c.echoed);
  }
}

// The same empty script gives kTimedOut or kClosed depending only on whether a time-out is set.
// The "x" in the key store shows that a time-out clears it.
TEST(ReadCharTest, TimeOutCtrlCAndClosed) {
  ConsoleScreen screen;
  KeyStore keyStore;
  {
    ScriptedKeys keys("");
    keyStore.Set("x");
    const CharReadResult result = ReadCharFrom(&keys, &screen, &keyStore, true, 500);
    EXPECT_EQ(result.outcome, ReadOutcome::kTimedOut);
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(keyStore.bytes(), "");
  }
  {
    ScriptedKeys keys("\x03");
    EXPECT_EQ(ReadCharFrom(&keys, &screen, &keyStore, true, -1).outcome, ReadOutcome::kInterrupted);
  }
  {
    ScriptedKeys keys("");
    EXPECT_EQ(ReadCharFrom(&keys, &screen, &keyStore, true, -1).outcome, ReadOutcome::kClosed);
  }
}

}  // namespace
}  // namespace orx::shell
