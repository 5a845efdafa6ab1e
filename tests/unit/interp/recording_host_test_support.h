// recording_host_test_support.h - a host principal device that records what
// it is given ("W:text" for a write, "NL" for a new line, in order) and keeps
// $X, for the tests of commands that write (argumentless WRITE, ZWRITE).
// Header only; include it by its relative path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dev/rt_dev.h"
#include "dev/rt_dev_dll.h"
#include "orvexlet.h"
#include "rt_var.h"

namespace orx::test {

struct RecordingHost {
  std::vector<std::string> calls;
  int32_t column = 0;
};
inline RecordingHost gRecordingHost;

inline DeviceStatus RecordingWriteStr(VMInterface*, const ORXValue* v) {
  const std::string t = IsString(v) ? std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v))
                                    : "<not a string>";
  gRecordingHost.calls.push_back("W:" + t);
  gRecordingHost.column += static_cast<int32_t>(t.size());
  return DeviceStatusDone;
}
inline DeviceStatus RecordingWriteNL(VMInterface*) {
  gRecordingHost.calls.push_back("NL");
  gRecordingHost.column = 0;
  return DeviceStatusDone;
}
inline DeviceStatus RecordingGetX(VMInterface*, int32_t* out) {
  *out = gRecordingHost.column;
  return DeviceStatusDone;
}

// A device table whose principal device is the recording host, emptied.
inline void OpenRecordingHost() {
  gRecordingHost = RecordingHost{};
  InitDeviceTable(16, 400);
  VMSettings settings{};
  settings.DevWriteStr = RecordingWriteStr;
  settings.DevWriteNL = RecordingWriteNL;
  settings.DevGetX = RecordingGetX;
  SetPrincipalDevice(CreateHostDevice(settings));
}
inline void CloseRecordingHost() {
  CloseAllDevices();
  FreeDeviceTable();
}

// The lines the host was given: the writes up to each new line joined, and
// what stands after the last new line as a line of its own.
inline std::vector<std::string> RecordedLines() {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& call : gRecordingHost.calls) {
    if (call == "NL") {
      lines.push_back(line);
      line.clear();
    } else {
      line += call.substr(2);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace orx::test
