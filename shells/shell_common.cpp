// shell_common.cpp - options, library binding, the break thread and the run
// loop shared by the shells.
#include "shell_common.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace orx::shell {

namespace {

constexpr const char* kLibraryFileName = "liborvexlet.so";

void PrintText(const char* text) {
  std::fputs(text, stdout);
}

void PrintUsage(const ShellIdentity& identity) {
  PrintText(identity.usageLine);
  for (const char* const* line = identity.options; *line != nullptr; ++line) PrintText(*line);
}

// The options that take a value, with the message shown when it is missing.
struct ValueOption {
  char letter;
  const char* missingMessage;
};

constexpr ValueOption kValueOptions[] = {
    {'d', "Datafile name does not specified.\n"},
    {'n', "National file name does not specified.\n"},
    {'x', "Execute option does not specified.\n"},
    {'p', "ShowPrompt option does not specified.\n"},
    {'j', "Journaling option does not specified.\n"},
    {'c', "Database cache option does not specified.\n"},
    {'r', "ReadOnly option does not specified.\n"},
};

const ValueOption* FindValueOption(char letter) {
  for (const ValueOption& option : kValueOptions) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// The option letter of "-x" / "-X", or 0 when the argument is no option.
char OptionLetter(const char* argument) {
  if (argument[0] != '-' || argument[1] == '\0' || argument[2] != '\0') return 0;
  return static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
}

bool OptionError(const ShellIdentity& identity, const std::string& message) {
  PrintText(message.c_str());
  PrintUsage(identity);
  return false;
}

// A switch value: "0" or "1", nothing else.
bool ParseSwitch(const char* text, uint32_t* out) {
  if ((text[0] != '0' && text[0] != '1') || text[1] != '\0') return false;
  *out = text[0] == '1' ? 1u : 0u;
  return true;
}

// A number of megabytes: decimal digits only, at most INT32_MAX.
bool ParseMegabytes(const char* text, uint32_t* out) {
  if (*text == '\0') return false;
  int64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// The smallest cache the shells ask for; a smaller -c value is raised to it.
constexpr uint32_t kMinCacheMB = 10;

// Stores one option's value; false with *message set when the value is not
// one the option takes.
bool StoreValue(char letter, const char* value, ShellOptions* out, std::string* message) {
  uint32_t number = 0;
  switch (letter) {
    case 'd': out->dataFile = value; return true;
    case 'n': out->localeFile = value; return true;
    case 'x':
      if (value[0] != '\0') out->executes.emplace_back(value);
      return true;
    case 'r':
    case 'j':
    case 'p': {
      if (!ParseSwitch(value, &number)) {
        const char* name = letter == 'r' ? "ReadOnly" : letter == 'j' ? "Journaling" : "ShowPrompt";
        *message = std::string(name) + " option must be 0 or 1, not \"" + value + "\".\n";
        return false;
      }
      if (letter == 'r') out->readOnly = number;
      if (letter == 'j') out->journaling = number;
      if (letter == 'p') out->showPrompt = number != 0;
      return true;
    }
    case 'c':
      if (!ParseMegabytes(value, &number)) {
        *message = std::string("Database cache option must be a whole number of megabytes, not \"") + value +
                   "\".\n";
        return false;
      }
      out->cacheMB = number < kMinCacheMB ? kMinCacheMB : number;
      return true;
    default:
      return true;
  }
}

}  // namespace

bool ParseShellOptions(int argc, char** argv, const ShellIdentity& identity, ShellOptions* out) {
  *out = ShellOptions{};
  if (argc < 2) {
    PrintUsage(identity);
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    const char letter = OptionLetter(argv[i]);
    if (letter == 'h') {
      out->stopAfterExecute = true;
      continue;
    }
    const ValueOption* option = letter != 0 ? FindValueOption(letter) : nullptr;
    if (option == nullptr) {
      return OptionError(identity, std::string("Unsupported argument: ") + argv[i] + "\n");
    }
    if (i + 1 >= argc) return OptionError(identity, option->missingMessage);
    const char* value = argv[++i];
    // A value that does not fit its 256-byte buffer is refused rather than
    // cut: a cut path or line of M would name or run something else.
    if ((letter == 'd' || letter == 'n' || letter == 'x') && std::strlen(value) > kMaxOptionValue) {
      return OptionError(identity, option->missingMessage);
    }
    std::string message;
    if (!StoreValue(letter, value, out, &message)) return OptionError(identity, message);
  }
  if (out->dataFile.empty()) return OptionError(identity, "Datafile name does not specified.\n");
  return true;
}

std::string NationalFileProblem(const std::string& path) {
  struct stat st {};
  std::string problem;
  if (stat(path.c_str(), &st) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem = "a directory, not a national file";
  } else if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
    problem = std::strerror(errno);
  } else {
    close(fd);
    return std::string();
  }
  return "National file " + path + " cannot be read: " + problem + ".\n";
}

// ---------------------------------------------------------------------------
// Binding.

namespace {

// The directory of the running program, with a trailing slash; "" when the
// link cannot be read.
std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string text(path, static_cast<size_t>(length));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string{} : text.substr(0, slash + 1);
}

template <typename Proc>
Proc LookUp(void* handle, const char* name) {
  return reinterpret_cast<Proc>(dlsym(handle, name));
}

}  // namespace

bool BindLibrary(LibraryBinding* binding) {
  *binding = LibraryBinding{};
  const std::string beside = ExecutableDirectory() + kLibraryFileName;
  if (access(beside.c_str(), F_OK) == 0) binding->handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (binding->handle == nullptr) binding->handle = dlopen(kLibraryFileName, RTLD_NOW | RTLD_LOCAL);
  if (binding->handle == nullptr) {
    PrintText("LoadLibrary liborvexlet.so failed.\n");
    if (const char* reason = dlerror()) std::fprintf(stderr, "%s\n", reason);
    return false;
  }
  binding->create = LookUp<CreateOrvexletVMProc>(binding->handle, "CreateOrvexletVM");
  binding->free = LookUp<FreeOrvexletVMProc>(binding->handle, "FreeOrvexletVM");
  binding->defaults = LookUp<GetDefaultSettingsVMProc>(binding->handle, "GetDefaultSettingsVM");
  const char* missing = binding->create == nullptr   ? "Function CreateOrvexletVM not found.\n"
                        : binding->free == nullptr   ? "Function FreeOrvexletVM not found.\n"
                        : binding->defaults == nullptr ? "Function GetDefaultSettingsVM not found.\n"
                                                       : nullptr;
  if (missing != nullptr) {
    PrintText(missing);
    UnbindLibrary(binding);
    return false;
  }
  return true;
}

void BindCtrlBreak(LibraryBinding* binding) {
  binding->ctrlBreak = LookUp<CtrlBreakVMProc>(binding->handle, "CtrlBreakVM");
}

void UnbindLibrary(LibraryBinding* binding) {
  if (binding->handle != nullptr) dlclose(binding->handle);
  *binding = LibraryBinding{};
}

// ---------------------------------------------------------------------------
// The break thread.

namespace {

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  return set;
}

struct BreakThread {
  pthread_t thread{};
  bool running = false;
  std::atomic<bool> stopping{false};
  CtrlBreakVMProc ctrlBreak = nullptr;
  // lineRunning decides, under the mutex, whether a break goes to the VM;
  // leaving a line takes the same mutex, so no break reaches the VM after it.
  std::mutex mutex;
  bool lineRunning = false;
  bool breakNextLine = false;  // BreakNextLine: the next line starts interrupted
  std::atomic<uint64_t> count{0};
  uint64_t answered = 0;  // the main thread's: the count when breaks were last answered
  int wake[2] = {-1, -1};  // a pipe: the thread writes, the main thread drains
};

BreakThread g_breakThread;

void* BreakThreadMain(void*) {
  const sigset_t set = BreakSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (g_breakThread.stopping.load(std::memory_order_acquire)) return nullptr;
    if (g_breakThread.ctrlBreak == nullptr) continue;  // no break to give: swallowed
    {
      std::lock_guard<std::mutex> lock(g_breakThread.mutex);
      if (g_breakThread.lineRunning) g_breakThread.ctrlBreak(1);
      g_breakThread.count.fetch_add(1, std::memory_order_acq_rel);
    }
    // A full pipe already wakes the reader; the byte itself means nothing.
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(g_breakThread.wake[1], &byte, 1);
  }
}

}  // namespace

void BlockBreakSignals() {
  const sigset_t set = BreakSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StartBreakThread(CtrlBreakVMProc ctrlBreak) {
  g_breakThread.ctrlBreak = ctrlBreak;
  if (ctrlBreak != nullptr && g_breakThread.wake[0] < 0 &&
      pipe2(g_breakThread.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_breakThread.wake[0] = g_breakThread.wake[1] = -1;
    g_breakThread.ctrlBreak = nullptr;  // without a wake-up a waiting read could not end
  }
  g_breakThread.stopping.store(false, std::memory_order_release);
  g_breakThread.running = pthread_create(&g_breakThread.thread, nullptr, BreakThreadMain, nullptr) == 0;
  return g_breakThread.running;
}

void StopBreakThread() {
  if (!g_breakThread.running) return;
  g_breakThread.stopping.store(true, std::memory_order_release);
  pthread_kill(g_breakThread.thread, SIGINT);
  pthread_join(g_breakThread.thread, nullptr);
  g_breakThread.running = false;
}

bool BreakUnanswered() {
  return g_breakThread.count.load(std::memory_order_acquire) != g_breakThread.answered;
}

void AnswerBreaks() {
  g_breakThread.answered = g_breakThread.count.load(std::memory_order_acquire);
}

int BreakWakeDescriptor() {
  return g_breakThread.ctrlBreak != nullptr ? g_breakThread.wake[0] : -1;
}

void BreakNextLine() {
  std::lock_guard<std::mutex> lock(g_breakThread.mutex);
  g_breakThread.breakNextLine = g_breakThread.ctrlBreak != nullptr;
}

RunningLine::RunningLine() {
  std::lock_guard<std::mutex> lock(g_breakThread.mutex);
  g_breakThread.lineRunning = true;
  AnswerBreaks();
  // The VM takes a break pending at the door of Execute as INTERRUPT.
  if (g_breakThread.breakNextLine) g_breakThread.ctrlBreak(1);
  g_breakThread.breakNextLine = false;
}

RunningLine::~RunningLine() {
  std::lock_guard<std::mutex> lock(g_breakThread.mutex);
  g_breakThread.lineRunning = false;
  if (g_breakThread.ctrlBreak != nullptr) g_breakThread.ctrlBreak(0);
  AnswerBreaks();
}

// ---------------------------------------------------------------------------
// Lines.

bool ReadStreamLine(std::FILE* stream, std::string* line) {
  line->clear();
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&buffer, &capacity, stream);
  std::unique_ptr<char, decltype(&std::free)> owner(buffer, &std::free);
  if (length < 0) return false;
  line->assign(buffer, static_cast<size_t>(length));
  if (!line->empty() && line->back() == '\n') line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

namespace {

// $ZERROR's text is received here; a failed Eval leaves the earlier text.
ORXString g_errorText{};

}  // namespace

LineOutcome RunShellLine(VMInterface* vm, ShellFrontEnd* frontEnd, LineSource source,
                         const std::string& line) {
  if (line.size() > kMaxLineLength) {
    static constexpr char kTooLong[] = "Line too long.\n";
    frontEnd->WriteText(kTooLong, sizeof kTooLong - 1);
    return LineOutcome::kFailed;
  }
  // An ORXString is the value image of a string: the u16 length, then the bytes.
  static ORXString image;
  image.Length = static_cast<uint16_t>(line.size());
  std::memcpy(image.Data, line.data(), line.size());
  VMStatus status;
  {
    const RunningLine running;
    status = vm->Execute(reinterpret_cast<const ORXValue*>(&image));
  }
  if (status == VMStatusSuccess) return LineOutcome::kDone;
  if (status == VMStatusHalt) return LineOutcome::kHalt;

  static ORXString expression;
  static constexpr char kZError[] = "$zerror";
  expression.Length = sizeof kZError - 1;
  std::memcpy(expression.Data, kZError, sizeof kZError - 1);
  static_assert(sizeof(ORXString) >= 32769, "an Eval buffer holds a whole value image");
  static ORXString result;
  if (vm->Eval(reinterpret_cast<const ORXValue*>(&expression),
               reinterpret_cast<ORXValue*>(&result)) == VMStatusSuccess) {
    vm->ValueToString(reinterpret_cast<const ORXValue*>(&result), &g_errorText);
  }
  frontEnd->ShowError(source, g_errorText.Data, g_errorText.Length);
  return LineOutcome::kFailed;
}

namespace {

// What running one -x option led to: its last line ran (kRan) or failed
// (kFailed), it executed HALT, its file could not be opened, or its file had
// no lines.
enum class ExecuteOutcome { kRan, kFailed, kHalt, kNoFile, kNoLines };

// Runs one -x value: a line, or "@name" line by line.
ExecuteOutcome RunExecuteOption(VMInterface* vm, ShellFrontEnd* frontEnd, const std::string& execute) {
  if (execute[0] != '@') {
    const LineOutcome outcome = RunShellLine(vm, frontEnd, LineSource::kExecuteOption, execute);
    return outcome == LineOutcome::kHalt     ? ExecuteOutcome::kHalt
           : outcome == LineOutcome::kFailed ? ExecuteOutcome::kFailed
                                             : ExecuteOutcome::kRan;
  }
  const std::string name = execute.substr(1);
  std::FILE* file = std::fopen(name.c_str(), "r");
  if (file == nullptr) {
    const std::string message = "Failed to open file " + name + ".\n";
    frontEnd->WriteText(message.data(), message.size());
    return ExecuteOutcome::kNoFile;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> closer(file, &std::fclose);
  ExecuteOutcome result = ExecuteOutcome::kNoLines;
  std::string line;
  while (ReadStreamLine(file, &line)) {
    const LineOutcome outcome = RunShellLine(vm, frontEnd, LineSource::kExecuteFile, line);
    if (outcome == LineOutcome::kHalt) return ExecuteOutcome::kHalt;
    result = outcome == LineOutcome::kFailed ? ExecuteOutcome::kFailed : ExecuteOutcome::kRan;
  }
  return result;
}

}  // namespace

int RunShell(VMInterface* vm, ShellFrontEnd* frontEnd, const ShellOptions& options) {
  bool lastFailed = false;
  for (const std::string& execute : options.executes) {
    const ExecuteOutcome outcome = RunExecuteOption(vm, frontEnd, execute);
    if (outcome == ExecuteOutcome::kHalt) return kExitSuccess;
    if (outcome == ExecuteOutcome::kNoFile) return kExitFailure;
    if (outcome == ExecuteOutcome::kFailed) lastFailed = true;
    if (outcome == ExecuteOutcome::kRan) lastFailed = false;
  }
  if (options.stopAfterExecute) return lastFailed ? kExitFailure : kExitSuccess;
  const LineSource source = options.showPrompt ? LineSource::kPrompt : LineSource::kUnpromptedInput;
  for (;;) {
    frontEnd->ShowPrompt(options.showPrompt);
    std::string line;
    PromptRead read;
    // Ctrl+C while waiting for a line ends no line and reaches no VM: the
    // prompt is shown again and the waiting goes on.
    while ((read = frontEnd->ReadPromptLine(&line)) == PromptRead::kBreak) {
      frontEnd->ShowPrompt(options.showPrompt);
    }
    if (read == PromptRead::kEnd) return kExitSuccess;
    if (RunShellLine(vm, frontEnd, source, line) == LineOutcome::kHalt) return kExitSuccess;
  }
}

// ---------------------------------------------------------------------------
// Start failures.

namespace {

constexpr long long kMegabyte = 1048576;
// Block 0 of a datafile is its first block map: the u16 at offset 4 is 1.
constexpr off_t kBlockTypeOffset = 4;
constexpr unsigned kBlockMapType = 1;
constexpr const char kLogSuffix[] = ".log";

std::string RealPathOf(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// The path the library takes for DataFile: absolute, links resolved when the
// file exists, else its folder's links resolved when that exists.
std::string ResolveDataFile(const std::string& given) {
  if (std::string real = RealPathOf(given); !real.empty()) return real;
  const size_t slash = given.rfind('/');
  const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  if (!name.empty() && name != "." && name != "..") {
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
    if (std::string real = RealPathOf(folder); !real.empty()) return real == "/" ? real + name : real + "/" + name;
  }
  if (!given.empty() && given[0] == '/') return given;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + given : given;
}

long long SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string WithSystemText(const std::string& text, int error) {
  return text + " (" + std::strerror(error) + ")";
}

// A log entry starts with its time stamp ("Mon 3 Mar 2025 10:11:12") and
// ": "; the text after it is what the user needs.
std::string WithoutTimeStamp(const std::string& line) {
  const size_t colon = line.find(": ");
  constexpr size_t kClock = 8;  // "hh:mm:ss"
  if (colon == std::string::npos || colon < kClock) return line;
  const std::string clock = line.substr(colon - kClock, kClock);
  for (size_t i = 0; i < kClock; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(clock[i])) != 0;
    if (i == 2 || i == 5 ? clock[i] != ':' : !digit) return line;
  }
  return line.substr(colon + 2);
}

// The lines the log gained since it had `before` bytes; a log that is now
// shorter was switched (copied aside and emptied) meanwhile, so all of it.
std::string LinesSince(const std::string& logPath, long long before) {
  std::FILE* file = std::fopen(logPath.c_str(), "rb");
  if (file == nullptr) return std::string();
  std::unique_ptr<std::FILE, decltype(&std::fclose)> closer(file, &std::fclose);
  if (SizeOf(logPath) >= before && before > 0) std::fseek(file, static_cast<long>(before), SEEK_SET);
  std::string text;
  std::string line;
  while (ReadStreamLine(file, &line)) {
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += WithoutTimeStamp(line);
  }
  return text;
}

// What the shell can see of the file when the library logged nothing.
std::string WhatTheShellSees(const std::string& path, const std::string& logPath, bool readOnly) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return path + ": a directory, not a datafile";
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file, so not a datafile";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + WithSystemText("cannot be read", errno);
  unsigned char type[2] = {};
  const bool typeRead = pread(fd, type, sizeof type, kBlockTypeOffset) == static_cast<ssize_t>(sizeof type);
  close(fd);
  const long long size = static_cast<long long>(st.st_size);
  if (size == 0) return path + ": not a datafile: it is empty";
  if (size % kMegabyte != 0) {
    return path + ": not a datafile: its size (" + std::to_string(size) +
           " bytes) is not a whole number of megabytes";
  }
  const unsigned typeWord = static_cast<unsigned>(type[0]) | static_cast<unsigned>(type[1]) << 8;
  if (typeRead && typeWord != kBlockMapType) {
    return path + ": not a datafile: block 0 is not a block map (its type word is " + std::to_string(typeWord) + ")";
  }
  if (!readOnly && access(path.c_str(), W_OK) != 0) {
    return path + ": " + WithSystemText("cannot be written", errno) + "; only a read-only VM (-r 1) may open it";
  }
  // A datafile's refusal is always logged, unless the log cannot be written.
  const std::string folder = logPath.substr(0, logPath.rfind('/') + 1);
  const bool logExists = access(logPath.c_str(), F_OK) == 0;
  if (access(logExists ? logPath.c_str() : folder.c_str(), W_OK) != 0) {
    return path + ": " + WithSystemText("the reason could not be logged in " + logPath, errno);
  }
  return path + ": no reason was logged in " + logPath;
}

}  // namespace

std::string StartFailureText(uint32_t result, const std::string& reason) {
  std::string text = "Orvexlet virtual machine startup failed, err = " + std::to_string(result) + ".\n";
  if (!reason.empty()) text += reason + "\n";
  return text;
}

StartFailureWatch::StartFailureWatch(const std::string& dataFile)
    : dataPath_(ResolveDataFile(dataFile)), logPath_(dataPath_ + kLogSuffix) {
  logSizeBefore_ = std::max(SizeOf(logPath_), 0LL);
}

std::string StartFailureWatch::Reason(bool readOnly) const {
  std::string logged = LinesSince(logPath_, logSizeBefore_);
  if (!logged.empty()) return logged;
  return WhatTheShellSees(dataPath_, logPath_, readOnly);
}

int ShellMain(int argc, char** argv, const ShellIdentity& identity, ShellFrontEnd* frontEnd) {
  ShellOptions options;
  if (!ParseShellOptions(argc, argv, identity, &options)) {
    std::fflush(stdout);
    return kExitOptionError;
  }
  if (!options.localeFile.empty()) {
    if (const std::string problem = NationalFileProblem(options.localeFile); !problem.empty()) {
      frontEnd->WriteText(problem.data(), problem.size());
      std::fflush(stdout);
      return kExitFailure;
    }
  }
  // Output that fails (a closed pipe) must come back as a failed write, not
  // end the program.
  signal(SIGPIPE, SIG_IGN);
  BlockBreakSignals();

  LibraryBinding binding;
  if (!BindLibrary(&binding)) {
    std::fflush(stdout);
    return kExitFailure;
  }
  VMSettings settings;
  binding.defaults(&settings);
  settings.DataFile = options.dataFile.c_str();
  if (!options.localeFile.empty()) settings.LocaleFileName = options.localeFile.c_str();
  settings.DBCacheSize = options.cacheMB;
  settings.ReadOnly = options.readOnly;
  settings.JournalingEnabled = options.journaling;
  frontEnd->StoreCallbacks(&settings);
  if (identity.adjustSettings != nullptr && !identity.adjustSettings(&settings)) {
    std::fflush(stdout);
    UnbindLibrary(&binding);
    return kExitFailure;
  }

  const StartFailureWatch watch(options.dataFile);
  const uint32_t result = binding.create(&settings);
  if (result != 0) {
    // 1 (a VM exists already) cannot come from a shell's one start.
    frontEnd->ShowStartFailure(result, result == 2 ? watch.Reason(options.readOnly != 0) : std::string());
    std::fflush(stdout);
    UnbindLibrary(&binding);
    return kExitFailure;
  }
  BindCtrlBreak(&binding);
  StartBreakThread(binding.ctrlBreak);
  if (identity.afterStart != nullptr) identity.afterStart(settings.Interface);

  int exitCode = RunShell(settings.Interface, frontEnd, options);

  std::fflush(stdout);
  StopBreakThread();
  // Changes the VM could not write to the datafile must not end as success:
  // the log says why, and the next start recovers what the journal holds.
  if (binding.free() != 0) {
    std::fputs(kChangesNotWritten, stderr);
    exitCode = kExitFailure;
  }
  UnbindLibrary(&binding);
  return exitCode;
}

}  // namespace orx::shell
