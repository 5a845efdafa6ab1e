// rt_dev_prn.cpp - the printer device (contract in rt_dev_prn.h).
//
// A device is one document from OPEN to CLOSE. OPEN settles where the
// document goes and how:
//   - with OUTPUTFILE, the file is created (or emptied) at once and every
//     WRITE goes straight into it;
//   - otherwise the print command's whole argument list is built at OPEN
//     (program, -d printer, -t title, -n copies, -o settings) and kept as
//     one heap block of NUL-terminated texts, and every WRITE is collected
//     in a growing heap buffer (the spool). CLOSE starts the command without
//     a shell, feeds it the spool through its standard input, closes the
//     pipe and waits for the command to end.
// Every wait of CLOSE is bounded: a command that takes no byte of the
// document for a whole bound, or that does not end within a bound after its
// input was closed, is ended (its process group killed) and CLOSE raises
// WRITE; so does a command that cannot be started or that ends with a
// status other than 0. CLOSE frees everything before it raises, and the
// device table releases the record all the same.
//
// The column counts the bytes written since the last CR or LF; WRITE ?n
// uses it in text mode. The device has no $X.
#include "dev/rt_dev_prn.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rt_collate.h"
#include "core/rt_dev_con.h"
#include "dev/rt_dev_util.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr char kPrefix[] = "|PRN|";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr char kDefaultDocName[] = "Orvex";
constexpr char kDefaultPrintCommand[] = "lp";
constexpr char kPrintCommandVariable[] = "ORVEXLET_PRINT_COMMAND";
constexpr char kPrintTimeoutVariable[] = "ORVEXLET_PRINT_TIMEOUT";
constexpr int64_t kDefaultPrintTimeoutSeconds = 60;
// The largest piece given to one write call, and the longest wait between
// two looks at the break flag.
constexpr size_t kWritePiece = size_t{1} << 20;
constexpr int32_t kPollSliceMs = 50;
constexpr int32_t kMaxCopies = 32767;

struct PrnState {
  uint8_t open;      // 1 from OPEN until CLOSE has handed the document over
  uint8_t textMode;  // 1: text (WRITE ! is CR LF), 0: binary
  uint8_t toFile;    // 1: the document goes to outputFd
  int32_t outputFd;  // the output file while toFile is 1
  uint32_t column;   // bytes since the last CR or LF
  // The print command's arguments: NUL-terminated texts one after another
  // (argCount of them, argBytes bytes in all), malloc'd; null with toFile.
  char* args;
  uint32_t argBytes;
  uint32_t argCount;
  // The document collected for the print command: malloc'd, or null.
  uint8_t* spool;
  size_t spoolLength;
  size_t spoolCapacity;
};

PrnState& State(DeviceRecord* device) { return DeviceKindState<PrnState>(device); }

void FreeDocument(PrnState& s) {
  std::free(s.args);
  s.args = nullptr;
  s.argBytes = s.argCount = 0;
  std::free(s.spool);
  s.spool = nullptr;
  s.spoolLength = s.spoolCapacity = 0;
}

std::string TextOfValue(const ORXValue* value) {
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}

// WRITE with a text telling why (cut to 255 bytes) after the place.
[[noreturn]] void RaiseWrite(ErrorPlace where, const std::string& why) {
  const std::string detail = why.substr(0, 255);
  throw RaiseZError(ZErrorCode::Write, where,
                    MakeStringValue(detail.data(), static_cast<uint32_t>(detail.size())));
}

[[noreturn]] void RaiseHandOverError(ErrorPlace where, const std::string& program, const std::string& why) {
  RaiseWrite(where, program + ": " + why);
}

// ---- Sending bytes.

void AppendToSpool(PrnState& s, const uint8_t* bytes, size_t n) {
  if (n > s.spoolCapacity - s.spoolLength) {
    if (n > std::numeric_limits<size_t>::max() / 2 - s.spoolLength) {
      throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
    }
    const size_t capacity = std::max({s.spoolCapacity * 2, s.spoolLength + n, size_t{4096}});
    auto* grown = static_cast<uint8_t*>(std::realloc(s.spool, capacity));
    if (grown == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
    s.spool = grown;
    s.spoolCapacity = capacity;
  }
  std::memcpy(s.spool + s.spoolLength, bytes, n);
  s.spoolLength += n;
}

// Adds the bytes to the document and moves the column past them. A file
// that takes no byte (the file layer reports that as an error) or fails
// raises WRITE; the bytes sent before stay in the document.
void Send(DeviceRecord* device, const uint8_t* bytes, size_t n) {
  PrnState& s = State(device);
  if (n == 0) return;
  if (s.toFile != 0) {
    platform::File file(s.outputFd);
    const int64_t written = file.Write(bytes, n);
    const int error = errno;
    file.Release();
    if (written != static_cast<int64_t>(n)) RaiseWrite(place::PrnWriteFailed, platform::ErrorText(error));
  } else {
    AppendToSpool(s, bytes, n);
  }
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      s.column = 0;
    } else if (s.column < std::numeric_limits<uint32_t>::max()) {
      ++s.column;
    }
  }
}

void SendBlanks(DeviceRecord* device, int64_t n) {
  uint8_t blanks[256];
  std::memset(blanks, ' ', sizeof blanks);
  for (; n > 0; n -= static_cast<int64_t>(sizeof blanks)) {
    Send(device, blanks, static_cast<size_t>(std::min<int64_t>(n, sizeof blanks)));
  }
}

// ---- The operation slots.

const ORXValue* PrnReadStr(DeviceRecord*, CompileContext*, const ORXValue*, const ORXValue*) {
  throw RaiseZError(ZErrorCode::Read, place::PrnReadRefused);
}

const ORXValue* PrnReadChar(DeviceRecord*, CompileContext*, const ORXValue*) {
  throw RaiseZError(ZErrorCode::Read, place::PrnReadCharRefused);
}

void PrnWriteStr(DeviceRecord* device, const ORXValue* value) {
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  Send(device, text.bytes, static_cast<size_t>(text.length));
}

void PrnWriteChar(DeviceRecord* device, const ORXValue* code) {
  const int32_t n = ValueToInt32(code);
  if (n < 0) return;
  const auto byte = static_cast<uint8_t>(n & 0xFF);
  Send(device, &byte, 1);
}

void PrnWriteTAB(DeviceRecord* device, const ORXValue* column) {
  const PrnState& s = State(device);
  const int64_t target = ValueToInt32(column);
  SendBlanks(device, s.textMode != 0 ? target - static_cast<int64_t>(s.column) : target);
}

void PrnWriteNL(DeviceRecord* device) {
  static constexpr uint8_t kCrLf[2] = {'\r', '\n'};
  if (State(device).textMode != 0) {
    Send(device, kCrLf, 2);
  } else {
    Send(device, kCrLf + 1, 1);
  }
}

void PrnWriteFF(DeviceRecord* device) {
  static constexpr uint8_t kFormFeed = 12;
  Send(device, &kFormFeed, 1);
}

void PrnUse(DeviceRecord*, const DeviceParams*, uint32_t, const ORXValue*) {}

// ---- CLOSE: handing the document to the print command.

// The bound of each wait of CLOSE, from ORVEXLET_PRINT_TIMEOUT (whole
// seconds above 0); the default when it is unset or not such a number.
int64_t PrintTimeoutMillis() {
  const std::optional<std::string> text = platform::GetEnv(kPrintTimeoutVariable);
  if (text && !text->empty() && text->size() <= 9 &&
      text->find_first_not_of("0123456789") == std::string::npos) {
    const int64_t seconds = std::strtoll(text->c_str(), nullptr, 10);
    if (seconds > 0) return WholeSecondsToMillis(seconds);
  }
  return WholeSecondsToMillis(kDefaultPrintTimeoutSeconds);
}

// Ends the child unless it was reaped, whatever way CLOSE leaves.
class ChildGuard {
 public:
  explicit ChildGuard(platform::ChildProcess* child) : child_(child) {}
  ~ChildGuard() {
    platform::CloseDescriptor(&child_->inputFd);
    if (child_->pid >= 0 && !child_->reaped) platform::TerminateChild(child_);
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  platform::ChildProcess* child_;
};

void HandToPrintCommand(const std::vector<std::string>& argv, const uint8_t* bytes, size_t n) {
  const std::string& program = argv.front();
  platform::IgnoreBrokenPipeSignal();
  platform::ChildProcess child;
  if (!platform::SpawnProgram(argv, nullptr, false, true, &child)) {
    RaiseHandOverError(place::PrnCommandNotStarted, program,
                       "cannot be started: " + platform::ErrorText(errno));
  }
  ChildGuard guard(&child);
  const int64_t bound = PrintTimeoutMillis();

  // Feed the document; the bound runs again whenever the command takes bytes.
  Deadline idle = Deadline::AfterMillis(bound);
  size_t sent = 0;
  while (sent < n) {
    const ptrdiff_t w = platform::WriteSome(child.inputFd, bytes + sent, std::min(n - sent, kWritePiece));
    if (w > 0) {
      sent += static_cast<size_t>(w);
      idle = Deadline::AfterMillis(bound);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (idle.Expired()) {
        RaiseHandOverError(place::PrnCommandTookNoBytes, program,
                           "took no bytes of the document for " + std::to_string(bound / 1000) + " s");
      }
      if (platform::WaitWritable(child.inputFd, std::min(kPollSliceMs, idle.RemainingMillis())) ==
          platform::WaitResult::Failed) {
        RaiseHandOverError(place::PrnCommandTookNoBytes, program, "its input cannot be written");
      }
      CheckBreak();
      continue;
    }
    // EPIPE: the command ended or closed its input before taking it all.
    RaiseHandOverError(place::PrnCommandTookNoBytes, program,
                       "stopped taking the document after " + std::to_string(sent) + " of " +
                           std::to_string(n) + " bytes");
  }
  platform::CloseDescriptor(&child.inputFd);

  // Wait for the command to end, in growing sleeps up to the poll slice.
  const Deadline end = Deadline::AfterMillis(bound);
  int64_t nap = 1;
  while (!platform::ChildHasEnded(&child)) {
    if (end.Expired()) {
      RaiseHandOverError(place::PrnCommandDidNotEnd, program,
                         "did not end within " + std::to_string(bound / 1000) + " s");
    }
    CheckBreak();
    platform::SleepMs(std::min<int64_t>(nap, end.RemainingMillis()));
    nap = std::min<int64_t>(nap * 2, kPollSliceMs);
  }
  if (child.exitStatus != 0) {
    RaiseHandOverError(place::PrnCommandFailed, program,
                       "ended with status " + std::to_string(child.exitStatus));
  }
}

void PrnClose(DeviceRecord* device, const DeviceParams*, uint32_t) {
  PrnState& s = State(device);
  if (s.open == 0) return;
  s.open = 0;
  if (s.toFile != 0) {
    platform::File file(s.outputFd);
    s.outputFd = -1;
    if (!file.Close()) RaiseWrite(place::PrnOutputFileCloseFailed, platform::ErrorText(errno));
    return;
  }
  // The state is emptied first: whatever happens below, nothing is left.
  std::vector<std::string> argv;
  argv.reserve(s.argCount);
  for (const char *p = s.args, *end = s.args + s.argBytes; p < end; p += std::strlen(p) + 1) {
    argv.emplace_back(p);
  }
  uint8_t* spool = s.spool;
  const size_t length = s.spoolLength;
  s.spool = nullptr;
  FreeDocument(s);
  struct SpoolFree {
    uint8_t* p;
    ~SpoolFree() { std::free(p); }
  } spoolFree{spool};
  // An empty document prints nothing: no command is started for it.
  if (length == 0 || argv.empty()) return;
  HandToPrintCommand(argv, spool, length);
}

// ---- OPEN.

// The settings whose values are words, each word with the option it gives.
struct WordChoice {
  const char* word;
  const char* option;
};
struct WordSetting {
  const char* keyword;
  WordChoice choices[4];  // the unused ones have a null word
};
constexpr WordSetting kWordSettings[] = {
    {"ORIENTATION",
     {{"PORTRAIT", "orientation-requested=3"}, {"LANDSCAPE", "orientation-requested=4"}}},
    {"QUALITY",
     {{"HIGH", "print-quality=5"}, {"MEDIUM", "print-quality=4"}, {"LOW", "print-quality=3"},
      {"DRAFT", "print-quality=3"}}},
    {"COLOR", {{"COLOR", "print-color-mode=color"}, {"MONOCHROME", "print-color-mode=monochrome"}}},
    {"DUPLEX",
     {{"SIMPLEX", "sides=one-sided"}, {"HORIZONTAL", "sides=two-sided-short-edge"},
      {"VERTICAL", "sides=two-sided-long-edge"}}},
};

// The option of the word the value spells, letters compared through the
// upper-case map; null when it spells none of the setting's words.
const char* ChosenOption(const WordSetting& setting, const ORXValue* value) {
  StringStackGuard guard;
  for (const WordChoice& choice : setting.choices) {
    if (choice.word != nullptr && CompareTextNoCase(value, PushCString(choice.word)) == 0) {
      return choice.option;
    }
  }
  return nullptr;
}

// The page settings of OPEN as options of the print command, in a fixed
// order whatever order OPEN gave them in.
void AddPageSettings(std::vector<std::string>& argv, const DeviceParams* pairs, uint32_t count) {
  if (const ORXValue* v = DeviceParamValue("COPIES", pairs, count)) {
    argv.emplace_back("-n");
    argv.push_back(std::to_string(std::clamp(ValueToInt32(v), 1, kMaxCopies)));
  }
  std::vector<const char*> options;
  for (const WordSetting& setting : kWordSettings) {
    if (const ORXValue* v = DeviceParamValue(setting.keyword, pairs, count)) {
      if (const char* option = ChosenOption(setting, v)) options.push_back(option);
    }
  }
  if (const ORXValue* v = DeviceParamValue("COLLATE", pairs, count)) {
    options.push_back(ValueIsTrue(v) ? "collate=true" : "collate=false");
  }
  for (const char* option : options) {
    argv.emplace_back("-o");
    argv.emplace_back(option);
  }
}

// Whether the program can be found: a name with "/" as it stands, any
// other on PATH (an empty entry of PATH is the current directory).
bool ProgramExists(const std::string& program) {
  if (program.find('/') != std::string::npos) return platform::FileExists(program);
  const std::string path = platform::GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    if (platform::FileExists(dir + "/" + program)) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

DeviceRecord* OpenPrnDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count) {
  StringStackGuard guard;
  DeviceRecord* device = AllocDevice(name);
  const std::string nameText = DeviceNameText(device);
  const std::string printer = nameText.size() > kPrefixLength ? nameText.substr(kPrefixLength) : "";

  const ModeLetters mode = ReadModeLetters(DeviceParamValue("MODE", pairs, count));
  const bool textMode = mode.textMode != 0;
  const ORXValue* docNameValue = DeviceParamValue("DOCNAME", pairs, count);
  const std::string docName = docNameValue != nullptr ? TextOfValue(docNameValue) : kDefaultDocName;
  const ORXValue* outputValue = DeviceParamValue("OUTPUTFILE", pairs, count);

  PrnState& s = State(device);
  s.textMode = textMode ? 1 : 0;
  s.outputFd = -1;
  try {
    if (outputValue != nullptr) {
      // The document goes to the file; a file that cannot be made is a
      // printer that cannot be opened.
      const std::string outputFile = TextOfValue(outputValue);
      platform::File output;
      if (outputFile.empty() || HasNul(outputFile) ||
          !output.Open(outputFile, platform::OpenMode::kCreateOrTruncate)) {
        ReleaseDeviceSlot(device);
        return nullptr;
      }
      s.toFile = 1;
      s.outputFd = output.Release();
    } else {
      std::string program = platform::GetEnv(kPrintCommandVariable).value_or("");
      if (program.empty()) program = kDefaultPrintCommand;
      if (HasNul(program) || HasNul(docName) || !ProgramExists(program)) {
        ReleaseDeviceSlot(device);
        return nullptr;
      }
      std::vector<std::string> argv{program};
      if (!printer.empty()) {
        argv.emplace_back("-d");
        argv.push_back(printer);
      }
      argv.emplace_back("-t");
      argv.push_back(docName);
      if (!textMode) {
        argv.emplace_back("-o");
        argv.emplace_back("raw");
      }
      AddPageSettings(argv, pairs, count);
      // One heap block of NUL-terminated texts, kept until CLOSE.
      size_t argBytes = 0;
      for (const std::string& a : argv) argBytes += a.size() + 1;
      s.args = static_cast<char*>(std::malloc(argBytes));
      if (s.args == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
      char* p = s.args;
      for (const std::string& a : argv) {
        std::memcpy(p, a.c_str(), a.size() + 1);
        p += a.size() + 1;
      }
      s.argBytes = static_cast<uint32_t>(argBytes);
      s.argCount = static_cast<uint32_t>(argv.size());
    }
  } catch (...) {
    FreeDocument(s);
    ReleaseDeviceSlot(device);
    throw;
  }
  s.open = 1;

  DeviceOps& ops = device->ops;
  ops.ReadStr = PrnReadStr;
  ops.ReadChar = PrnReadChar;
  ops.WriteStr = PrnWriteStr;
  ops.WriteChar = PrnWriteChar;
  ops.WriteTAB = PrnWriteTAB;
  ops.WriteNL = PrnWriteNL;
  ops.WriteFF = PrnWriteFF;
  ops.Close = PrnClose;
  ops.Use = PrnUse;
  return device;
}

}  // namespace orx
