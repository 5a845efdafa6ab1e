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

#include "orvexlet.h"

namespace orx::shell {

// Exit codes. Option errors end with -1 (seen as 255 by the parent); a
// library that cannot be bound, a VM that cannot start, a -x file that
// cannot be opened or changes the VM could not write to the datafile end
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

struct ShellOptions {
  std::string dataFile;
  std::string localeFile;
  uint32_t readOnly = 0;
  uint32_t cacheMB = 100;
  uint32_t journaling = 1;
  bool showPrompt = true;
  std::string execute;  // a line of M commands, or "@" and a file name
  bool stopAfterExecute = false;
};

// The texts that differ between the shells.
struct ShellIdentity {
  const char* usageLine;       // "Usage: <program> arguments\n"
  const char* const* options;  // the option lines of the usage text, null-ended
};

// Parses argv. Returns true with *out filled, or prints the message and the
// usage text to standard output and returns false (exit with -1).
bool ParseShellOptions(int argc, char** argv, const ShellIdentity& identity, ShellOptions* out);

// Reads a number the way the options do: leading blanks, an optional sign,
// then digits up to the first other character; 0 when there are none. The
// result saturates at the limits of int32.
int32_t ParseOptionNumber(const char* text);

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
// starts its own threads) and taken by one thread of ours, which only calls
// CtrlBreakVM(1), when the library has it, and swallows them otherwise.
void BlockBreakSignals();
bool StartBreakThread(CtrlBreakVMProc ctrlBreak);
void StopBreakThread();

// Where a line came from: it decides how an error text is framed.
enum class LineSource { kExecuteOption, kExecuteFile, kPrompt };

class ShellFrontEnd {
 public:
  virtual ~ShellFrontEnd() = default;
  // Writes a message of the shell (not M output).
  virtual void WriteText(const char* text, size_t length) = 0;
  // Shows the text of $ZERROR after a failed line.
  virtual void ShowError(LineSource source, const char* text, size_t length) = 0;
  // Starts a new line and shows the prompt (when it is on).
  virtual void ShowPrompt(bool promptOn) = 0;
  // Reads one line typed at the prompt into *line, without its line end.
  // False at the end of input or on a failed read. A line of any length is
  // delivered whole; the run loop refuses one that is too long.
  virtual bool ReadPromptLine(std::string* line) = 0;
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

// What running a line led to.
enum class LineOutcome { kDone, kHalt };

// Runs one line through VMInterface.Execute; on a status other than success
// or HALT, evaluates "$zerror" and shows its text through the front end.
// A line over kMaxLineLength is refused with "Line too long." and not run.
LineOutcome RunShellLine(VMInterface* vm, ShellFrontEnd* frontEnd, LineSource source,
                         const std::string& line);

// Runs the -x option (a line, or "@file" line by line) and then, unless -h
// was given, the prompt loop. Returns the exit code.
int RunShell(VMInterface* vm, ShellFrontEnd* frontEnd, const ShellOptions& options);

// The whole program: options, binding, settings, VM start, the break
// thread, the lines, and the exit steps. Returns the exit code.
int ShellMain(int argc, char** argv, const ShellIdentity& identity, ShellFrontEnd* frontEnd);

}  // namespace orx::shell
