// zdll_demo.cpp - a $ZDLL extension library for the tests, built as
// libzdll_demo.so (and, with ZDLL_DEMO_OTHER, as libzdll_other.so, whose
// functions answer with a different tag). It uses nothing of the VM library
// but the public header and the VMInterface it is handed, as a library built
// apart from the system would.
//
// Functions (names are matched with case):
//   ADD(a,b)        the sum of the two numbers
//   CONCAT(s...)    the texts of its arguments joined
//   ARGC(...)       how many arguments it received
//   TAG()           "demo" or "other"
//   EXPORTCALLS()   how often the "ZDLL" export has been called since the
//                   library was loaded (1 unless a load called it again)
//   RET(n)          returns n as its return code, leaving "ret" as the value
//   THROW()         throws a C++ exception
//   BADVALUE()      leaves a value image with an invalid head
//   GETLOCAL(name)  the VMInterface status of GetLocal on the name, then a
//                   comma and the value read (when the status is 0)
//   EXEC(line)      runs the line through VMInterface.Execute; the value is
//                   the status
//   BIG()           a string of 32,767 "x"
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "orvexlet.h"

namespace {

int gExportCalls = 0;

std::string Text(VMInterface* vm, const ORXValue* v) {
  static ORXString out;
  vm->ValueToString(v, &out);
  return std::string(out.Data, out.Length);
}

void SetString(ORXValue* result, const std::string& s) {
  const uint16_t n = static_cast<uint16_t>(s.size());
  std::memcpy(result, &n, 2);
  std::memcpy(reinterpret_cast<char*>(result) + 2, s.data(), n);
}

int32_t Add(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv) {
  if (argc != 2) return 2;
  vm->DoubleToValue(vm->ValueToDouble(argv[0]) + vm->ValueToDouble(argv[1]), result);
  return 0;
}

int32_t Concat(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv) {
  std::string s;
  for (int32_t i = 0; i < argc; ++i) s += Text(vm, argv[i]);
  if (s.size() > 32767) return 3;
  SetString(result, s);
  return 0;
}

int32_t Argc(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue**) {
  vm->Int32ToValue(argc, result);
  return 0;
}

int32_t Tag(VMInterface*, ORXValue* result, int32_t, ORXValue**) {
#ifdef ZDLL_DEMO_OTHER
  SetString(result, "other");
#else
  SetString(result, "demo");
#endif
  return 0;
}

int32_t ExportCalls(VMInterface* vm, ORXValue* result, int32_t, ORXValue**) {
  vm->Int32ToValue(gExportCalls, result);
  return 0;
}

int32_t Ret(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv) {
  SetString(result, "ret");
  return argc > 0 ? vm->ValueToInt32(argv[0]) : 0;
}

int32_t Throw(VMInterface*, ORXValue*, int32_t, ORXValue**) {
  throw std::runtime_error("thrown by the extension");
}

int32_t BadValue(VMInterface*, ORXValue* result, int32_t, ORXValue**) {
  const uint16_t head = 0x9000;
  std::memcpy(result, &head, 2);
  return 0;
}

int32_t GetLocal(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv) {
  if (argc != 1) return 2;
  const std::string name = Text(vm, argv[0]);
  static uint8_t value[32770];
  const VMStatus status = vm->GetLocal(name.c_str(), 0, nullptr, reinterpret_cast<ORXValue*>(value));
  std::string s = std::to_string(status);
  if (status == VMStatusSuccess) s += "," + Text(vm, reinterpret_cast<ORXValue*>(value));
  SetString(result, s);
  return 0;
}

int32_t Exec(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv) {
  if (argc != 1) return 2;
  const VMStatus status = vm->Execute(argv[0]);
  vm->Int32ToValue(status, result);
  return 0;
}

int32_t Big(VMInterface*, ORXValue* result, int32_t, ORXValue**) {
  SetString(result, std::string(32767, 'x'));
  return 0;
}

const ZdllDescriptor kFunctions[] = {
    {Add, "ADD"},
    {Concat, "CONCAT"},
    {Argc, "ARGC"},
    {Tag, "TAG"},
    {ExportCalls, "EXPORTCALLS"},
    {Ret, "RET"},
    {Throw, "THROW"},
    {BadValue, "BADVALUE"},
    {GetLocal, "GETLOCAL"},
    {Exec, "EXEC"},
    {Big, "BIG"},
    {nullptr, nullptr},
};

}  // namespace

extern "C" ORX_EXPORT const ZdllDescriptor* ZDLL(void) {
  ++gExportCalls;
  return kFunctions;
}
