// orvexletcon - the M shell on a terminal, with the console's terminal
// emulation.
//
// The principal device is the terminal. All M output goes through the
// screen model (con_screen.h), which interprets the X3.64 control functions
// of the mnemonic space %CONX364 and keeps $X and $Y; the painter
// (con_paint.h) draws the model onto the terminal after every write and
// before every wait for a key. Keys are decoded from the terminal's escape
// sequences (con_keys.h); READ and the "%SYS>" prompt use the line editor
// with its history (con_line_editor.h), which honours READ x#n and read
// time-outs.
//
// Ctrl+C at the prompt throws the typed text away and shows a new prompt;
// during a READ or while a line runs it interrupts the line (INTERRUPT).
// While keys are read it comes as a key, in its place among the keys typed
// before and after it (con_terminal.h), so a line cancelled at the prompt
// never runs however late the break would have been seen as a signal. A
// terminal that goes away (end of input, hang-up, SIGTERM) ends the program
// through its exit steps, so FreeOrvexletVM writes what is cached. The
// terminal's own mode is put back however the program ends.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "con_line_editor.h"
#include "con_paint.h"
#include "con_screen.h"
#include "con_terminal.h"
#include "shell_common.h"

namespace orx::shell {
namespace {

constexpr const char* kOptionLines[] = {
    "   -d datafile\n", "   -r readonly\n", "   -c cacheinmegbytes\n", "   -j journaling\n",
    "   -n natfile\n",  "   -p showprompt\n", "   -x xecute\n",         "   -x @xecutefile\n",
    "   -h stop after all lines executed\n", nullptr,
};

// A screen larger than this many cells (USE COLUMNS and LINES) is refused:
// the size stays as it was.
constexpr long kMaxScreenCells = 1L << 20;
// After the terminal is gone a read waits this long before it reports so,
// so that M code that keeps reading cannot spin.
constexpr int kClosedReadPauseMs = 100;
// How long a Ctrl+C typed as a key may take to reach the VM through the
// break thread.
constexpr int64_t kBreakDeliveryMs = 5000;

void Paint();

struct Console {
  Terminal terminal;
  ConsoleScreen screen;
  TerminalPainter painter;
  KeyStore keyStore;
  LineHistory history;
  LineReadSettings read;
  bool oem = true;  // kept for USE OEM; the terminal boundary always converts
  int termColumns = 80;
  int termRows = 24;
  TerminalKeySource keys{[] { Paint(); }};
};

Console& TheConsole() {
  static Console console;
  return console;
}

void Paint() {
  Console& c = TheConsole();
  if (!c.terminal.started()) return;
  if (Terminal::TakeResize()) {
    c.terminal.Size(&c.termColumns, &c.termRows);
    c.painter.Invalidate();
  }
  c.terminal.Write(c.painter.Paint(&c.screen, c.termColumns, c.termRows));
}

std::string_view TextOf(VMInterface* vm, const ORXValue* value) {
  static ORXString text;
  vm->ValueToString(value, &text);
  return std::string_view(text.Data, text.Length);
}

void StoreText(ORXValue* out, std::string_view text) {
  auto* image = reinterpret_cast<ORXString*>(out);
  const size_t length = std::min(text.size(), sizeof image->Data - 1);
  if (length > 0) std::memcpy(image->Data, text.data(), length);
  image->Length = static_cast<uint16_t>(length);
}

// The current stack level ($ST): a read in a called routine honours the
// terminator string of USE TERM.
int32_t StackLevel(VMInterface* vm) {
  static ORXString expression;
  static ORXString result;
  static constexpr char kStackLevel[] = "$ST";
  expression.Length = sizeof kStackLevel - 1;
  std::memcpy(expression.Data, kStackLevel, sizeof kStackLevel - 1);
  if (vm->Eval(reinterpret_cast<const ORXValue*>(&expression), reinterpret_cast<ORXValue*>(&result)) !=
      VMStatusSuccess) {
    return 0;
  }
  return vm->ValueToInt32(reinterpret_cast<const ORXValue*>(&result));
}

// Ctrl+C typed as a key during a READ: the break goes to the VM as the
// signal's would (through the break thread, which tells the VM while a line
// runs), and the read returns once the VM has it.
void BreakFromKey() {
  const int wake = BreakWakeDescriptor();
  if (wake < 0) return;  // the library has no CtrlBreakVM: swallowed
  kill(getpid(), SIGINT);
  const int64_t deadline = MonotonicMillis() + kBreakDeliveryMs;
  while (!BreakUnanswered() && MonotonicMillis() < deadline) {
    pollfd waitFor{wake, POLLIN, 0};
    poll(&waitFor, 1, 10);
  }
}

// A read of keys: while it lasts, Ctrl+C is a key. Returns true when Ctrl+C
// was typed behind the read's last key, before it became a signal again:
// it belongs to what runs next.
template <class Read>
auto ReadKeys(Read&& read, bool* breakTypedAhead) {
  Console& c = TheConsole();
  c.terminal.KeysInBand(true);
  auto result = read();
  c.terminal.KeysInBand(false);
  *breakTypedAhead = c.keys.TakeBreakTypedAhead();
  return result;
}

// A read after the terminal went away: the running line is interrupted
// again, and the read reports the end of input.
DeviceStatus ClosedRead() {
  kill(getpid(), SIGINT);
  poll(nullptr, 0, kClosedReadPauseMs);
  return DeviceStatusEndOfInput;
}

// ---------------------------------------------------------------------------
// Callbacks of the principal device.

// Makes one change to the screen and shows it.
template <class Change>
DeviceStatus Shown(Change&& change) {
  change(TheConsole().screen);
  Paint();
  return DeviceStatusDone;
}

DeviceStatus WriteStr(VMInterface* vm, const ORXValue* value) {
  return Shown([&](ConsoleScreen& screen) { screen.WriteString(TextOf(vm, value)); });
}

DeviceStatus WriteChar(VMInterface*, int32_t code) {
  return Shown([&](ConsoleScreen& screen) { screen.WriteChar(code); });
}

DeviceStatus WriteNL(VMInterface*) {
  return Shown([](ConsoleScreen& screen) { screen.WriteNewLine(); });
}

DeviceStatus WriteFF(VMInterface*) {
  return Shown([](ConsoleScreen& screen) { screen.WriteFormFeed(); });
}

DeviceStatus WriteTAB(VMInterface*, int32_t column) {
  return Shown([&](ConsoleScreen& screen) { screen.WriteTab(column); });
}

DeviceStatus SetX(VMInterface*, int32_t column) {
  return Shown([&](ConsoleScreen& screen) { screen.SetX(column); });
}

DeviceStatus SetY(VMInterface*, int32_t row) {
  return Shown([&](ConsoleScreen& screen) { screen.SetY(row); });
}

DeviceStatus GetX(VMInterface*, int32_t* out) {
  *out = TheConsole().screen.x();
  return DeviceStatusDone;
}

DeviceStatus GetY(VMInterface*, int32_t* out) {
  *out = TheConsole().screen.y();
  return DeviceStatusDone;
}

DeviceStatus GetKEY(VMInterface*, ORXValue* out) {
  StoreText(out, TheConsole().keyStore.bytes());
  return DeviceStatusDone;
}

DeviceStatus SetKEY(VMInterface* vm, const ORXValue* value) {
  TheConsole().keyStore.Set(TextOf(vm, value));
  return DeviceStatusDone;
}

// The value of the first pair whose keyword is `keyword` (any case) and that
// has a value; null when there is none.
const ORXValue* FindDeviceParameter(VMInterface* vm, std::string_view keyword, const DeviceParam* pairs,
                                    uint32_t count) {
  for (uint32_t i = 0; pairs != nullptr && i < count; ++i) {
    if (pairs[i].Keyword == nullptr || pairs[i].Value == nullptr) continue;
    const std::string_view name = TextOf(vm, pairs[i].Keyword);
    if (name.size() == keyword.size() && strncasecmp(name.data(), keyword.data(), name.size()) == 0) {
      return pairs[i].Value;
    }
  }
  return nullptr;
}

// A keyword's value, else the parameter without keyword at `position` (0 to
// 2), else null.
const ORXValue* KeywordOrPosition(VMInterface* vm, std::string_view keyword, int position, const DeviceParam* pairs,
                                  uint32_t count) {
  if (const ORXValue* value = FindDeviceParameter(vm, keyword, pairs, count)) return value;
  if (position < 0 || pairs == nullptr || static_cast<uint32_t>(position) >= count) return nullptr;
  const DeviceParam& pair = pairs[position];
  return pair.Keyword == nullptr ? pair.Value : nullptr;
}

DeviceStatus Use(VMInterface* vm, const DeviceParam* pairs, uint32_t count, const ORXValue*) {
  Console& c = TheConsole();
  int32_t columns = 0;
  int32_t lines = 0;
  if (const ORXValue* value = KeywordOrPosition(vm, "COLUMNS", 0, pairs, count)) columns = vm->ValueToInt32(value);
  if (const ORXValue* value = KeywordOrPosition(vm, "LINES", 1, pairs, count)) lines = vm->ValueToInt32(value);
  if (columns > 0 || lines > 0) {
    const long newColumns = columns > 0 ? columns : c.screen.columns();
    const long newLines = lines > 0 ? lines : c.screen.lines();
    if (newColumns * newLines <= kMaxScreenCells) {
      c.screen.SetSize(static_cast<int>(newColumns), static_cast<int>(newLines));
      Paint();
    }
  }
  if (const ORXValue* value = KeywordOrPosition(vm, "ECHO", 2, pairs, count)) c.read.echo = vm->ValueToInt32(value) != 0;
  if (const ORXValue* value = FindDeviceParameter(vm, "OEM", pairs, count)) c.oem = vm->ValueToInt32(value) != 0;
  if (const ORXValue* value = FindDeviceParameter(vm, "TERM", pairs, count)) {
    const std::string_view text = TextOf(vm, value);
    if (!text.empty()) c.read.terminatorString.assign(text);
  }
  return DeviceStatusDone;
}

// What a read that ended with `outcome` tells the VM: $TEST for a timed read
// that ended, the break for Ctrl+C typed as a key, end of input for a
// terminal that went away.
DeviceStatus ReadStatus(VMInterface* vm, ReadOutcome outcome, int32_t timeoutMs) {
  switch (outcome) {
    case ReadOutcome::kDone:
      if (timeoutMs >= 0) vm->SetTest(1);
      break;
    case ReadOutcome::kTimedOut:
      vm->SetTest(0);
      break;
    case ReadOutcome::kInterrupted:
      BreakFromKey();
      break;
    case ReadOutcome::kBreak:
      break;  // the break thread has told the VM
    case ReadOutcome::kClosed:
      return ClosedRead();
  }
  return DeviceStatusDone;
}

DeviceStatus ReadStr(VMInterface* vm, int32_t maxLength, int32_t timeoutMs, ORXValue* out) {
  Console& c = TheConsole();
  StoreText(out, {});
  if (c.keys.closed()) return ClosedRead();
  LineReadSettings settings = c.read;
  settings.terminatorStringMode = !settings.terminatorString.empty() && StackLevel(vm) != 0;
  bool breakTypedAhead = false;
  const LineReadResult result = ReadKeys(
      [&] { return ReadLineFrom(&c.keys, &c.screen, &c.history, &c.keyStore, settings, maxLength, timeoutMs); },
      &breakTypedAhead);
  Paint();
  if (result.outcome == ReadOutcome::kDone || result.outcome == ReadOutcome::kTimedOut) {
    StoreText(out, result.text);
  }
  const DeviceStatus status = ReadStatus(vm, result.outcome, timeoutMs);
  // The line goes on past the READ and the break interrupts it there.
  if (breakTypedAhead && status == DeviceStatusDone &&
      (result.outcome == ReadOutcome::kDone || result.outcome == ReadOutcome::kTimedOut)) {
    BreakFromKey();
  }
  return status;
}

DeviceStatus ReadChar(VMInterface* vm, int32_t timeoutMs, int32_t* out) {
  Console& c = TheConsole();
  *out = -1;
  if (c.keys.closed()) return ClosedRead();
  bool breakTypedAhead = false;
  const CharReadResult result = ReadKeys(
      [&] { return ReadCharFrom(&c.keys, &c.screen, &c.keyStore, c.read.echo, timeoutMs); }, &breakTypedAhead);
  Paint();
  if (result.outcome == ReadOutcome::kDone) *out = result.code;
  const DeviceStatus status = ReadStatus(vm, result.outcome, timeoutMs);
  if (breakTypedAhead && status == DeviceStatusDone &&
      (result.outcome == ReadOutcome::kDone || result.outcome == ReadOutcome::kTimedOut)) {
    BreakFromKey();
  }
  return status;
}

// Selects the principal device's mnemonic space once the VM runs.
void AfterStart(VMInterface* vm) {
  static ORXString line;
  static constexpr char kUse[] = "u $p::\"%CONX364\"";
  line.Length = sizeof kUse - 1;
  std::memcpy(line.Data, kUse, sizeof kUse - 1);
  vm->Execute(reinterpret_cast<const ORXValue*>(&line));
}

constexpr ShellIdentity kIdentity = {"Usage: orvexletcon arguments\n", kOptionLines, nullptr, AfterStart};

class ConFrontEnd final : public ShellFrontEnd {
 public:
  void WriteText(const char* text, size_t length) override {
    Console& c = TheConsole();
    if (!c.terminal.started()) {
      std::fwrite(text, 1, length, stdout);
      return;
    }
    c.screen.WriteString(std::string_view(text, length));
    Paint();
  }

  void ShowError(LineSource source, const char* text, size_t length) override {
    Console& c = TheConsole();
    if (source != LineSource::kExecuteFile) c.screen.WriteNewLine();
    c.screen.WriteString(std::string_view(text, length));
    if (source != LineSource::kExecuteFile) c.screen.WriteNewLine();
    Paint();
  }

  void ShowPrompt(bool promptOn) override {
    Console& c = TheConsole();
    c.screen.WriteNewLine();
    if (promptOn) c.screen.WriteString("%SYS>");
    Paint();
  }

  PromptRead ReadPromptLine(std::string* line) override {
    Console& c = TheConsole();
    if (c.keys.closed()) return PromptRead::kEnd;
    bool breakTypedAhead = false;
    const LineReadResult result =
        ReadKeys([&] { return ReadLineFrom(&c.keys, &c.screen, &c.history, &c.keyStore, c.read, -1, -1); },
                 &breakTypedAhead);
    switch (result.outcome) {
      case ReadOutcome::kDone:
        // Ctrl+C right after Enter: the line starts and is interrupted at
        // once, as if the break had come a moment later.
        if (breakTypedAhead) BreakNextLine();
        *line = result.text;
        c.screen.WriteNewLine();
        Paint();
        return PromptRead::kLine;
      case ReadOutcome::kClosed:
        return PromptRead::kEnd;
      default:
        // Ctrl+C: the typed text is thrown away; the loop shows a new prompt.
        return PromptRead::kBreak;
    }
  }

  void StoreCallbacks(VMSettings* settings) override {
    Console& c = TheConsole();
    if (c.terminal.Start()) {
      c.terminal.Size(&c.termColumns, &c.termRows);
      Paint();
    }
    settings->DevUse = Use;
    settings->DevReadStr = ReadStr;
    settings->DevReadChar = ReadChar;
    settings->DevWriteStr = WriteStr;
    settings->DevWriteChar = WriteChar;
    settings->DevWriteNL = WriteNL;
    settings->DevWriteFF = WriteFF;
    settings->DevWriteTAB = WriteTAB;
    settings->DevGetX = GetX;
    settings->DevGetY = GetY;
    settings->DevSetX = SetX;
    settings->DevSetY = SetY;
    settings->DevGetKEY = GetKEY;
    settings->DevSetKEY = SetKEY;
  }

  void ShowStartFailure(uint32_t, const std::string& reason) override {
    std::string text = "Orvexlet virtual machine startup failed.\n";
    if (!reason.empty()) text += reason + "\n";
    WriteText(text.data(), text.size());
  }
};

// Leaves the terminal with the cursor on the line below the shell's and in
// its original mode.
void LeaveTerminal() {
  Console& c = TheConsole();
  if (!c.terminal.started()) return;
  Paint();
  const int row = std::min(c.painter.CursorTerminalRow(c.screen), c.termRows);
  c.terminal.Write("\x1b[" + std::to_string(row) + ";1H\r\n");
  c.terminal.Stop();
}

}  // namespace
}  // namespace orx::shell

int main(int argc, char** argv) {
  using namespace orx::shell;
  ShellOptions options;
  if (!ParseShellOptions(argc, argv, kIdentity, &options)) {
    std::fflush(stdout);
    return kExitOptionError;
  }
  if (!Terminal::Available()) {
    std::fputs("orvexletcon needs a terminal on its standard input and output; orvexletstd serves pipes and files.\n",
               stderr);
    return kExitFailure;
  }
  ConFrontEnd frontEnd;
  const int code = ShellMain(argc, argv, kIdentity, &frontEnd);
  LeaveTerminal();
  return code;
}
