// shell_common.h - what the two shells share: the command-line options, the
// binding of liborvexlet.so, the console-break thread and the run loop.
//
// A shell is a plain program that binds the library at run time (dlopen), so
// it sees only the public boundary of include/orvexlet.h. The parts that
// differ between the shells (the principal device's callbacks, where texts
// go and how an error text is framed) come in through `ShellFrontEnd`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "orvexlet.h"

namespace orx::shell {

// Exit codes. Option errors end with -1 (seen as 255 by the parent); a
// library that cannot be bound, a national file that cannot be read, a VM
// that cannot start, a -x file that cannot be opened, a run with -h whose
// last -x line failed, or changes the VM could not write to the datafile end
// with 1, so that a calling script sees the failure.
inline constexpr int kExitOptionError = -1;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitSuccess = 0;
// Said on standard error, with exit code 1, when the released VM reports
// changes that never reached the datafile.
inline constexpr char kChangesNotWritten[] =
    "Changes could not be written to the datafile; see its log. The next start recovers the "
    "committed transactions.\n";

// The longest line of M commands the VM accepts (an ORXString's limit).
inline constexpr size_t kMaxLineLength = 32767;
// Option values live in buffers of 256 bytes: at most 255 characters.
inline constexpr size_t kMaxOptionValue = 255;

// The options as given. A later -d, -n, -r, -c, -j or -p replaces an earlier
// one; every -x is kept, and they run in the order given.
struct ShellOptions {
  std::string dataFile;
  std::string localeFile;
  uint32_t readOnly = 0;
  uint32_t cacheMB = 100;
  uint32_t journaling = 1;
  bool showPrompt = true;
  std::vector<std::string> executes;  // each a line of M commands, or "@" and a file name
  bool stopAfterExecute = false;
};

// The texts that differ between the shells.
struct ShellIdentity {
  const char* usageLine;       // "Usage: <program> arguments\n"
  const char* const* options;  // the option lines of the usage text, null-ended
  // Changes the settings once the options are in them, before the VM is
  // made (null: none). False stops the start with exit code 1; the hook
  // has said why.
  bool (*adjustSettings)(VMSettings* settings) = nullptr;
  // Runs once the VM has started and the break thread runs, before the -x
  // lines (null: nothing).
  void (*afterStart)(VMInterface* vm) = nullptr;
};

// Parses argv. Returns true with *out filled, or prints the message and the
// usage text to standard output and returns false (exit with -1). Values are
// checked: -r, -j and -p take 0 or 1, -c a whole number of megabytes (digits
// only; below 10 it is raised to 10), so that a mistyped value is refused
// instead of being read as 0.
bool ParseShellOptions(int argc, char** argv, const ShellIdentity& identity, ShellOptions* out);

// Checks that the national file named by -n can be read: "" when it can,
// else the message to show (the library would otherwise fall back to the
// built-in collation without a word).
std::string NationalFileProblem(const std::string& path);

// The library and its exports.
struct LibraryBinding {
  void* handle = nullptr;
  CreateOrvexletVMProc create = nullptr;
  FreeOrvexletVMProc free = nullptr;
  GetDefaultSettingsVMProc defaults = nullptr;
  CtrlBreakVMProc ctrlBreak = nullptr;  // optional
};

// Loads liborvexlet.so from beside the executable, else through the normal
// library search, and looks up the three required exports. On failure prints
// the binding message to standard output, unloads and returns false.
bool BindLibrary(LibraryBinding* binding);
// Looks up CtrlBreakVM (optional: null when missing).
void BindCtrlBreak(LibraryBinding* binding);
void UnbindLibrary(LibraryBinding* binding);

// Ctrl+C (SIGINT) and Ctrl+\ (SIGQUIT, standing in for Ctrl+Break) become a
// break request for the running M code instead of ending the program. The
// signals are blocked in every thread (call BlockBreakSignals before the VM
// starts its own threads) and taken by one thread of ours. When the library
// has no CtrlBreakVM they are swallowed. Otherwise each one:
//   - while a line runs (inside a `RunningLine`), calls CtrlBreakVM(1): the M
//     code ends with INTERRUPT at its next poll;
//   - while the shell is idle (at the prompt, between lines), reaches no VM,
//     so the next line typed runs as typed;
//   - in both cases counts one break and makes the wake descriptor
//     readable, so that a read of standard input that waits for the user can
//     end (see shell_input.h).
// Leaving a line withdraws a break that arrived too late to be taken.
// A break counted is "unanswered" until a read ends because of it
// (AnswerBreaks) or a line starts or ends: so a read ends for a break that
// came during it or earlier in the same line, never for one of an earlier
// line or of the idle time before the line.
void BlockBreakSignals();
bool StartBreakThread(CtrlBreakVMProc ctrlBreak);
void StopBreakThread();

// True when a break was counted that nothing has answered yet.
bool BreakUnanswered();
// Marks every break counted so far as answered.
void AnswerBreaks();
// Becomes readable when a break is counted; -1 when breaks are swallowed.
// Only the main thread reads (drains) it.
int BreakWakeDescriptor();
// A break typed after the line was read but before it runs (a shell that
// reads Ctrl+C as a key finds it behind the line's last key): the next line
// that starts is interrupted at once, as the break would have interrupted
// it had it come a moment later. Swallowed when breaks are.
void BreakNextLine();

// The span in which the VM runs a line: breaks go to the VM.
class RunningLine {
 public:
  RunningLine();
  ~RunningLine();
  RunningLine(const RunningLine&) = delete;
  RunningLine& operator=(const RunningLine&) = delete;
};

// Where a line came from: it decides how an error text is framed. A line of
// standard input read with the prompt off (-p 0) is framed like a line of a
// -x file, so that a script fed through standard input gets only what M
// writes and the error texts.
enum class LineSource { kExecuteOption, kExecuteFile, kPrompt, kUnpromptedInput };

// What reading a line at the prompt gave.
enum class PromptRead { kLine, kEnd, kBreak };

class ShellFrontEnd {
 public:
  virtual ~ShellFrontEnd() = default;
  // Writes a message of the shell (not M output).
  virtual void WriteText(const char* text, size_t length) = 0;
  // Shows the text of $ZERROR after a failed line.
  virtual void ShowError(LineSource source, const char* text, size_t length) = 0;
  // With the prompt on, starts a new line and shows the prompt; with it off
  // shows nothing. Either way what was written so far goes out.
  virtual void ShowPrompt(bool promptOn) = 0;
  // Reads one line typed at the prompt into *line, without its line end.
  // kEnd at the end of input or on a failed read; kBreak when Ctrl+C came
  // while waiting (nothing typed is lost: the part of a line read so far
  // stays for the next call). A line of any length is delivered whole; the
  // run loop refuses one that is too long.
  virtual PromptRead ReadPromptLine(std::string* line) = 0;
  // Stores the principal device's callbacks in the settings record.
  virtual void StoreCallbacks(VMSettings* settings) = 0;
  // Reports that CreateOrvexletVM returned `result` (not 0), with the reason
  // (StartFailureWatch::Reason: one or more lines without their line ends;
  // "" when there is none to give).
  virtual void ShowStartFailure(uint32_t result, const std::string& reason) = 0;
};

// The start-up message and the reason after it, as the shells print it.
std::string StartFailureText(uint32_t result, const std::string& reason);

// What a failed start can tell the user. The library says no more than
// "failed" through its exports; it writes the reason (the file and the
// cause) into the log beside the datafile, named from the datafile's
// resolved path. So the shell notes that log's size before the VM starts,
// and after a failure shows the lines the attempt appended (without their
// time stamps). The library makes no log beside a path that names no
// datafile; when nothing was logged the shell says what it can see itself:
// a missing file, a directory, a file that cannot be read, one without the
// size and block 0 of a datafile, one that cannot be written.
class StartFailureWatch {
 public:
  explicit StartFailureWatch(const std::string& dataFile);
  std::string Reason(bool readOnly) const;
  // The path the library resolves DataFile to, and its log.
  const std::string& dataPath() const { return dataPath_; }
  const std::string& logPath() const { return logPath_; }

 private:
  std::string dataPath_;
  std::string logPath_;
  long long logSizeBefore_ = 0;
};

// Reads one line of a stream: the bytes up to the line feed (any length),
// with one trailing line feed and then one trailing carriage return removed.
// False at the end of the stream (nothing read) or on a read error.
bool ReadStreamLine(std::FILE* stream, std::string* line);

// What running a line led to: it ran to its end, it failed (its error text
// was shown, or it was refused as too long), or it executed HALT.
enum class LineOutcome { kDone, kFailed, kHalt };

// Runs one line through VMInterface.Execute inside a RunningLine; on a
// status other than success or HALT, evaluates "$zerror" and shows its text
// through the front end. A line over kMaxLineLength is refused with "Line
// too long." and not run.
LineOutcome RunShellLine(VMInterface* vm, ShellFrontEnd* frontEnd, LineSource source,
                         const std::string& line);

// Runs the -x options in order (each a line, or "@file" line by line) and
// then, unless -h was given, the prompt loop. Returns the exit code: with -h,
// 1 when the last line run from -x failed; 1 when a -x file cannot be
// opened; otherwise 0 (HALT included).
int RunShell(VMInterface* vm, ShellFrontEnd* frontEnd, const ShellOptions& options);

// The whole program: options, binding, settings, VM start, the break
// thread, the lines, and the exit steps. Returns the exit code.
int ShellMain(int argc, char** argv, const ShellIdentity& identity, ShellFrontEnd* frontEnd);

}  // namespace orx::shell
