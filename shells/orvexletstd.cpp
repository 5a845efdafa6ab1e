// orvexletstd - the M shell over standard input and output.
//
// The principal device is the process's standard streams: WRITE prints to
// standard output, READ takes lines or bytes of standard input. There is no
// cursor here, so $X reads 0 and WRITE ?n prints n blanks wherever the output
// stands; READ x#n and read time-outs are not honoured (a read delivers the
// whole line and waits for it without limit).
#include <cstdio>
#include <cstring>
#include <string>

#include "shell_common.h"

namespace orx::shell {
namespace {

constexpr const char* kOptionLines[] = {
    "   -d datafile\n",   "   -n natfile\n",    "   -r readonly\n",
    "   -c cacheinmegbytes\n", "   -j journaling\n", "   -p showprompt\n",
    "   -x xecute\n",     "   -x @xecutefile\n", "   -h stop after all lines executed\n",
    nullptr,
};

constexpr ShellIdentity kIdentity = {"Usage: orvexletstd arguments\n", kOptionLines};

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

// One line of at most 32,767 characters, up to and including its line feed;
// the rest of a longer line stays for the next read.
DeviceStatus ReadStr(VMInterface*, int32_t, int32_t, ORXValue* out) {
  auto* text = reinterpret_cast<ORXString*>(out);
  std::fflush(stdout);
  size_t length = 0;
  bool sawLineFeed = false;
  while (length < kMaxLineLength) {
    const int c = std::getchar();
    if (c == EOF) break;
    text->Data[length++] = static_cast<char>(c);
    if (c == '\n') {
      sawLineFeed = true;
      break;
    }
  }
  if (length == 0) {
    text->Length = 0;
    return std::ferror(stdin) ? DeviceStatusReadFailure : DeviceStatusEndOfInput;
  }
  if (sawLineFeed) --length;
  if (length > 0 && text->Data[length - 1] == '\r') --length;
  text->Length = static_cast<uint16_t>(length);
  return DeviceStatusDone;
}

DeviceStatus ReadChar(VMInterface*, int32_t, int32_t* out) {
  std::fflush(stdout);
  const int c = std::getchar();
  if (c == EOF) {
    *out = 0;
    return std::ferror(stdin) ? DeviceStatusReadFailure : DeviceStatusEndOfInput;
  }
  *out = c;
  return DeviceStatusDone;
}

DeviceStatus ZEof(VMInterface*, int32_t* out) {
  *out = std::feof(stdin) ? 1 : 0;
  return DeviceStatusDone;
}

class StdFrontEnd final : public ShellFrontEnd {
 public:
  void WriteText(const char* text, size_t length) override {
    std::fwrite(text, 1, length, stdout);
  }

  void ShowError(LineSource source, const char* text, size_t length) override {
    const int shown = static_cast<int>(length);
    if (source == LineSource::kExecuteFile) {
      std::printf("%.*s\n", shown, text);
    } else {
      std::printf("\n%.*s\n", shown, text);
    }
  }

  void ShowPrompt(bool promptOn) override {
    std::fputs("\n", stdout);
    if (promptOn) std::fputs("%SYS>", stdout);
    std::fflush(stdout);
  }

  bool ReadPromptLine(std::string* line) override {
    return ReadStreamLine(stdin, line);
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
