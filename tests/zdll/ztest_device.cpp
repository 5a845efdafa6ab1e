// ztest_device.cpp - an external device library for the tests, built as
// ZTEST.so (and, with ZTEST_NO_OPEN, as ZNOOPEN.so, whose table has no Open).
// It appends one line per operation to a log file: the value of the OPEN
// parameter LOG when given, else "ztest.log" in the current directory.
//
// Behaviour, by the parameter text after the second bar:
//   "refuse"   Open returns null (the device does not open)
//   "throw"    Open throws a C++ exception
//   otherwise  the device opens; READ gives "<text>-1", "<text>-2", then end
//              of input (status 3, $ZEOF 1); READ *x gives 65, 66, then 3.
// WRITE of "fail2" returns 2, of "fail5" returns 5, of "throw" throws, of
// "closeme" closes the device through VMInterface.Execute before it returns; USE
// with CLOSESTATUS=n makes the later Close return n. $ZA is the number of
// writes, $ZB the last text written. SetY is absent (SET $Y does nothing).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "orvexlet.h"

namespace {

struct Device {
  std::string log;
  std::string text;
  int32_t x = 0;
  int32_t y = 0;
  int32_t reads = 0;
  int32_t chars = 0;
  int32_t eof = 0;
  int32_t writes = 0;
  int32_t closeStatus = 0;
  std::string key;
  std::string last;
};

std::string Text(VMInterface* vm, const ORXValue* v) {
  static ORXString out;
  if (v == nullptr) return std::string();
  vm->ValueToString(v, &out);
  return std::string(out.Data, out.Length);
}

void SetString(ORXValue* out, const std::string& s) {
  const uint16_t n = static_cast<uint16_t>(s.size());
  std::memcpy(out, &n, 2);
  std::memcpy(reinterpret_cast<char*>(out) + 2, s.data(), n);
}

void Log(const Device* d, const std::string& line) {
  if (FILE* f = std::fopen(d->log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

Device* D(void* handle) { return static_cast<Device*>(handle); }

std::string ParamValue(VMInterface* vm, const DeviceParam* pairs, uint32_t count,
                       const char* keyword) {
  for (uint32_t i = 0; i < count; ++i) {
    if (pairs[i].Keyword == nullptr || pairs[i].Value == nullptr) continue;
    std::string name = Text(vm, pairs[i].Keyword);
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name == keyword) {
      return Text(vm, pairs[i].Value);
    }
  }
  return std::string();
}

[[maybe_unused]] void* Open(VMInterface* vm, const char* parameters, const DeviceParam* pairs, uint32_t count,
           int32_t timeoutMs) {
  const std::string text = parameters;
  if (text == "refuse") return nullptr;
  if (text == "throw") throw std::runtime_error("open thrown");
  Device* d = new Device;
  d->text = text;
  d->log = ParamValue(vm, pairs, count, "LOG");
  if (d->log.empty()) d->log = "ztest.log";
  std::string line = "open " + text;
  if (timeoutMs != -1) line += " timeout=" + std::to_string(timeoutMs);
  Log(d, line);
  return d;
}

DeviceStatus Close(VMInterface*, void* h, const DeviceParam*, uint32_t count) {
  Device* d = D(h);
  Log(d, "close " + std::to_string(count));
  const DeviceStatus status = d->closeStatus;
  delete d;
  return status;
}

DeviceStatus Use(VMInterface* vm, void* h, const DeviceParam* pairs, uint32_t count) {
  Device* d = D(h);
  Log(d, "use " + std::to_string(count));
  const std::string status = ParamValue(vm, pairs, count, "CLOSESTATUS");
  if (!status.empty()) d->closeStatus = std::stoi(status);
  return DeviceStatusDone;
}

DeviceStatus ReadStr(VMInterface*, void* h, int32_t maxLength, int32_t timeoutMs, ORXValue* out) {
  Device* d = D(h);
  Log(d, "read " + std::to_string(maxLength) + " " + std::to_string(timeoutMs));
  if (d->reads >= 2) {
    d->eof = 1;
    return DeviceStatusEndOfInput;
  }
  std::string s = d->text + "-" + std::to_string(++d->reads);
  if (maxLength >= 0 && s.size() > static_cast<size_t>(maxLength)) s.resize(maxLength);
  SetString(out, s);
  return DeviceStatusDone;
}

DeviceStatus ReadChar(VMInterface*, void* h, int32_t, int32_t* out) {
  Device* d = D(h);
  if (d->chars >= 2) {
    d->eof = 1;
    return DeviceStatusEndOfInput;
  }
  *out = 65 + d->chars++;
  return DeviceStatusDone;
}

DeviceStatus WriteStr(VMInterface* vm, void* h, const ORXValue* value) {
  Device* d = D(h);
  const std::string s = Text(vm, value);
  if (s == "fail2") return DeviceStatusWriteFailure;
  if (s == "fail5") return 5;
  if (s == "throw") throw std::runtime_error("write thrown");
  if (s == "closeme") {
    // Closes this very device through the VM while its own code runs.
    const std::string line = "C \"|ZTEST|" + d->text + "\"";
    uint8_t image[2 + 512];
    const uint16_t n = static_cast<uint16_t>(line.size());
    std::memcpy(image, &n, 2);
    std::memcpy(image + 2, line.data(), n);
    Log(d, "closeme");
    return vm->Execute(reinterpret_cast<const ORXValue*>(image)) == VMStatusSuccess ? 0 : 4;
  }
  Log(d, "write " + s);
  ++d->writes;
  d->last = s;
  d->x += static_cast<int32_t>(s.size());
  return DeviceStatusDone;
}

DeviceStatus WriteChar(VMInterface*, void* h, int32_t code) {
  Log(D(h), "char " + std::to_string(code));
  return DeviceStatusDone;
}

DeviceStatus WriteNL(VMInterface*, void* h) {
  Device* d = D(h);
  Log(d, "nl");
  d->x = 0;
  ++d->y;
  return DeviceStatusDone;
}

DeviceStatus WriteFF(VMInterface*, void* h) {
  Log(D(h), "ff");
  return DeviceStatusDone;
}

DeviceStatus WriteTAB(VMInterface*, void* h, int32_t column) {
  Log(D(h), "tab " + std::to_string(column));
  return DeviceStatusDone;
}

DeviceStatus GetX(VMInterface*, void* h, int32_t* out) {
  *out = D(h)->x;
  return DeviceStatusDone;
}

DeviceStatus GetY(VMInterface*, void* h, int32_t* out) {
  *out = D(h)->y;
  return DeviceStatusDone;
}

DeviceStatus SetX(VMInterface*, void* h, int32_t x) {
  D(h)->x = x;
  return DeviceStatusDone;
}

DeviceStatus GetKEY(VMInterface*, void* h, ORXValue* out) {
  SetString(out, D(h)->key);
  return DeviceStatusDone;
}

DeviceStatus SetKEY(VMInterface* vm, void* h, const ORXValue* value) {
  D(h)->key = Text(vm, value);
  return DeviceStatusDone;
}

DeviceStatus ZEOF(VMInterface*, void* h, int32_t* out) {
  *out = D(h)->eof;
  return DeviceStatusDone;
}

DeviceStatus GetZA(VMInterface* vm, void* h, ORXValue* out) {
  vm->Int32ToValue(D(h)->writes, out);
  return DeviceStatusDone;
}

DeviceStatus GetZB(VMInterface*, void* h, ORXValue* out) {
  SetString(out, D(h)->last);
  return DeviceStatusDone;
}

const ZDeviceTable kTable = {
#ifdef ZTEST_NO_OPEN
    nullptr,
#else
    Open,
#endif
    Close,  Use,    ReadStr, ReadChar, WriteStr, WriteChar, WriteNL, WriteFF, WriteTAB,
    GetX,   GetY,   SetX,    nullptr,  GetKEY,   SetKEY,    ZEOF,    GetZA,   GetZB,
};

}  // namespace

extern "C" ORX_EXPORT const ZDeviceTable* GetZDevice(void) { return &kTable; }
