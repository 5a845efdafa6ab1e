// orx_view_device.cpp - the $VIEW("DEV") group (contract in
// orx_view_groups.h): internals of the open devices. Each sub-function hands
// the work to its device kind, which refuses a device of another kind.
//
//   n  argc    does                                              kind
//   1  2 or 3  socket of the current, or of the named, device    TCP
//   2  2 or 3  accepted socket of the current, or named, device  TCP
//   3  3       peer host name of the named device ("" on fail)   TCP
//   4  3       peer address of the named device ("" on fail)     TCP
//   5  3 or 4  waits for the events of mask argument 2, with     serial port
//              time-out argument 3 when given, on the current
//              device
//   6  3       escape function argument 2 on the current device  serial port
//   7  2       modem status bits of the current device           serial port
//   8  2 or 3  file position of the current, or named, device    FILE
//   9  3       mnemonic space recorded for the open device named any
//              by argument 2; NOTOPEN when no open device has
//              that name
//   10 2       principal-device information (empty)              principal
//
// Any other n, or another argument count, raises FUNCTION. An omitted
// argument counts as the empty string.
//
// Job thread only.
#include "func/orx_view_groups.h"

#include <iterator>

#include "dev/rt_dev.h"
#include "dev/rt_dev_com.h"
#include "dev/rt_dev_dll.h"
#include "dev/rt_dev_file.h"
#include "dev/rt_dev_tcp.h"
#include "func/orx_view_args.h"
#include "rt_error.h"

namespace orx {

namespace {

struct DeviceFunction {
  uint32_t fewest;  // argument counts, group and number included
  uint32_t most;
};

// Indexed by n; row 0 stands for no sub-function (n is checked first).
constexpr DeviceFunction kDeviceFunctions[] = {
    {0, 0}, {2, 3}, {2, 3}, {3, 3}, {3, 3}, {3, 4}, {3, 3}, {2, 2}, {2, 3}, {3, 3}, {2, 2},
};
constexpr int32_t kDeviceFunctionCount = 10;
static_assert(std::size(kDeviceFunctions) == kDeviceFunctionCount + 1);

// Argument i when the call has it (an omitted one reads as ""), else null.
const ORXValue* OptionalArg(uint32_t argc, const ORXValue* const* args, uint32_t i) {
  if (i >= argc) return nullptr;
  return args[i] != nullptr ? args[i] : EmptyValue();
}

const ORXValue* MnemonicSpaceOf(const ORXValue* name) {
  const DeviceRecord* device = FindDevice(name);
  if (device == nullptr) throw RaiseZError(ZErrorCode::NotOpen, place::ViewDevNotOpen);
  return GetMnemonicSpace(device);
}

}  // namespace

const ORXValue* ViewDevice(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = ViewArgInt32(args, 1);
  if (n < 1 || n > kDeviceFunctionCount) throw RaiseZError(ZErrorCode::Function, place::ViewDevNoSuchFunction);
  if (argc < kDeviceFunctions[n].fewest || argc > kDeviceFunctions[n].most) {
    throw RaiseZError(ZErrorCode::Function, place::ViewDevArgumentCount);
  }
  const ORXValue* second = OptionalArg(argc, args, 2);
  switch (n) {
    case 1:
      return TcpSocketHandle(second);
    case 2:
      return TcpAcceptedSocket(second);
    case 3:
      return TcpPeerName(second);
    case 4:
      return TcpPeerAddress(second);
    case 5:
      return ComWaitEvent(second, OptionalArg(argc, args, 3));
    case 6:
      return ComEscapeFunction(second);
    case 7:
      return ComModemStatus();
    case 8:
      return FileDevicePosition(second);
    case 9:
      return MnemonicSpaceOf(second);
    default:  // 10
      return ConsoleDeviceInfo();
  }
}

}  // namespace orx
