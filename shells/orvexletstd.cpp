// orvexletstd - the M shell over standard input and output.
//
// The principal device is the process's standard streams: WRITE prints to
// standard output, READ takes lines or bytes of standard input. There is no
// cursor here, so $X reads 0 and WRITE ?n prints n blanks wherever the output
// stands; READ x#n and read time-outs are not honoured (a read delivers the
// whole line and waits for it without limit). Ctrl+C ends a READ that waits:
// the read delivers nothing and the library raises INTERRUPT. Standard input
// is read only through one InputReader, which the prompt loop shares.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell_common.h"
#include "shell_input.h"

namespace orx::shell {
namespace {

constexpr const char* kOptionLines[] = {
    "   -d datafile\n",   "   -n natfile\n",    "   -r readonly\n",
    "   -c cacheinmegbytes\n", "   -j journaling\n", "   -p showprompt\n",
    "   -x xecute\n",     "   -x @xecutefile\n", "   -h stop after all lines executed\n",
    nullptr,
};

#ifdef ORX_BENCH_HOST
// The benchmark host: this shell with the job's local-variable storage taken
// from ORVEXLET_BENCH_STORAGE_MB (1 to 65,535; the default when unset), for
// benchmark programs that keep millions of local nodes.
bool BenchStorage(VMSettings* settings) {
  const char* text = std::getenv("ORVEXLET_BENCH_STORAGE_MB");
  if (text == nullptr || text[0] == '\0') return true;
  char* end = nullptr;
  const unsigned long mb = std::strtoul(text, &end, 10);
  if (*end != '\0' || text[0] < '0' || text[0] > '9' || mb < 1 || mb > 65535) {
    std::fprintf(stderr, "ORVEXLET_BENCH_STORAGE_MB must be a number of megabytes from 1 to 65535: %s\n", text);
    return false;
  }
  settings->ProcessStorage = static_cast<uint32_t>(mb);
  return true;
}
constexpr ShellIdentity kIdentity = {"Usage: orvexletbench arguments\n", kOptionLines, BenchStorage};
#else
constexpr ShellIdentity kIdentity = {"Usage: orvexletstd arguments\n", kOptionLines};
#endif

InputReader& StandardInput() {
  static InputReader reader(STDIN_FILENO);
  return reader;
}

DeviceStatus PrintStatus(bool ok) {
  return ok ? DeviceStatusDone : DeviceStatusWriteFailure;
}

DeviceStatus WriteStr(VMInterface* vm, const ORXValue* value) {
  static ORXString text;
  vm->ValueToString(value, &text);
  if (text.Length == 0) return DeviceStatusDone;
  return PrintStatus(std::fwrite(text.Data, 1, text.Length, stdout) == text.Length);
}

DeviceStatus WriteChar(VMInterface*, int32_t code) {
  return PrintStatus(std::putchar(static_cast<unsigned char>(code)) != EOF);
}

// WRITE ! and WRITE # both start a new line.
DeviceStatus WriteNewLine(VMInterface*) {
  return PrintStatus(std::putchar('\n') != EOF);
}

DeviceStatus WriteTab(VMInterface*, int32_t column) {
  for (int32_t i = 0; i < column; ++i) {
    if (std::putchar(' ') == EOF) return DeviceStatusWriteFailure;
  }
  return DeviceStatusDone;
}

// The status of a read that delivered nothing. A read ended by Ctrl+C
// delivers nothing with success: the library finds the break pending when
// the callback returns and ends the READ with INTERRUPT.
DeviceStatus EmptyReadStatus(InputReader::Result result) {
  switch (result) {
    case InputReader::Result::kEnd: return DeviceStatusEndOfInput;
    case InputReader::Result::kFailed: return DeviceStatusReadFailure;
    default: return DeviceStatusDone;
  }
}

// One line of at most 32,767 characters, up to and including its line feed;
// the rest of a longer line stays for the next read.
DeviceStatus ReadStr(VMInterface*, int32_t, int32_t, ORXValue* out) {
  auto* text = reinterpret_cast<ORXString*>(out);
  std::fflush(stdout);
  std::string line;
  const InputReader::Result result = StandardInput().ReadLine(&line, kMaxLineLength);
  if (result != InputReader::Result::kData) {
    text->Length = 0;
    return EmptyReadStatus(result);
  }
  std::memcpy(text->Data, line.data(), line.size());
  text->Length = static_cast<uint16_t>(line.size());
  return DeviceStatusDone;
}

DeviceStatus ReadChar(VMInterface*, int32_t, int32_t* out) {
  std::fflush(stdout);
  const InputReader::Result result = StandardInput().ReadByte(out);
  if (result != InputReader::Result::kData) {
    *out = result == InputReader::Result::kBreak ? -1 : 0;
    return EmptyReadStatus(result);
  }
  return DeviceStatusDone;
}

DeviceStatus ZEof(VMInterface*, int32_t* out) {
  *out = StandardInput().AtEnd() ? 1 : 0;
  return DeviceStatusDone;
}

class StdFrontEnd final : public ShellFrontEnd {
 public:
  void WriteText(const char* text, size_t length) override {
    std::fwrite(text, 1, length, stdout);
  }

  void ShowError(LineSource source, const char* text, size_t length) override {
    const int shown = static_cast<int>(length);
    if (source == LineSource::kExecuteFile || source == LineSource::kUnpromptedInput) {
      std::printf("%.*s\n", shown, text);
    } else {
      std::printf("\n%.*s\n", shown, text);
    }
  }

  void ShowPrompt(bool promptOn) override {
    if (promptOn) std::fputs("\n%SYS>", stdout);
    std::fflush(stdout);
  }

  PromptRead ReadPromptLine(std::string* line) override {
    switch (StandardInput().ReadLine(line, 0)) {
      case InputReader::Result::kData: return PromptRead::kLine;
      case InputReader::Result::kBreak: return PromptRead::kBreak;
      default: return PromptRead::kEnd;
    }
  }

  void StoreCallbacks(VMSettings* settings) override {
    settings->DevReadStr = ReadStr;
    settings->DevReadChar = ReadChar;
    settings->DevWriteStr = WriteStr;
    settings->DevWriteChar = WriteChar;
    settings->DevWriteNL = WriteNewLine;
    settings->DevWriteFF = WriteNewLine;
    settings->DevWriteTAB = WriteTab;
    settings->DevZEOF = ZEof;
  }

  void ShowStartFailure(uint32_t result, const std::string& reason) override {
    std::fputs(StartFailureText(result, reason).c_str(), stdout);
  }
};

}  // namespace
}  // namespace orx::shell

int main(int argc, char** argv) {
  orx::shell::StdFrontEnd frontEnd;
  return orx::shell::ShellMain(argc, argv, orx::shell::kIdentity, &frontEnd);
}
