// rt_zdll.h - code outside the system that M reaches: $ZDLL extension
// libraries and external device libraries (their C contracts are in
// orvexlet.h: the "ZDLL" and "GetZDevice" exports).
//
// $ZDLL. ZdllCommand carries out $ZDLL("LOAD",name), $ZDLL("UNLOAD"[,name])
// and $ZDLL("CALL",name,function,arguments...). Loaded libraries are kept in
// one process-wide list, newest first, matched by name with ASCII case
// ignored; a CALL of a library not in the list loads it for that call only.
// Functions are found in the library's descriptor by their exact name before
// anything of the library runs. The return code of the last function called
// is kept for $VIEW("ERR",3) (LastExternalReturnCode).
//
// External devices. A device named |Zname|parameters is served by the
// library Zname.so: OpenZDevice (called by OpenDevice, dev/rt_dev.h, with the
// OPEN's parameters and its time-out in milliseconds, -1 when none) loads the
// library, opens the device through the table's Open and fills the record's
// slots with forwarders; the Close forwarder unloads the library. An untimed
// OPEN that the library refuses raises DEVICE (a timed one sets $TEST to 0).
// ZDeviceGetZEOF gives $ZEOF of such a device.
//
// Libraries are found as platform/dynlib.h finds them, except that a bare
// name is looked for beside this library first (then beside the program,
// then through the loader's search); a $ZDLL name without a suffix gets
// ".so", a device library's file name is always its name and ".so".
//
// Fault guard: every call into outside code (load, unload, the exports,
// functions, device operations) catches whatever C++ exception the code
// throws: a load counts as failed, a function as failed with the return code
// -1, a device operation as status 4 (DEVICE). Hardware faults (a
// segmentation fault in the library) are not caught: they end the process
// as they do for any library a program loads.
//
// Unloading is deferred while code of any outside library is running (a
// function or device operation that, through the VMInterface, unloads its
// own library or closes its own device): the library goes when the outermost
// such call has returned, never under running code.
//
// Job thread only; the list and the deferred unloads are process-wide.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"
#include "orvexlet.h"

namespace orx {

// The longest $ZDLL library name, in bytes (longer: FUNCTION).
inline constexpr uint32_t kZdllNameLimit = 259;
// The buffer of a device library's file name ("name.so" and its NUL); a name
// that does not fit is refused with DEVICE.
inline constexpr uint32_t kZDeviceFileNameBuffer = 300;

// $ZDLL with its argc argument values (plain values, references fetched).
// The result is pushed on the string stack.
const ORXValue* ZdllCommand(uint32_t argc, const ORXValue* const* argv);

// Unloads every library of the $ZDLL list, as $ZDLL("UNLOAD") does (VM
// release).
void UnloadAllZdllLibraries();

// The return code of the last function called through $ZDLL: 0 before any
// call, -1 when the call itself failed (it threw, or left no readable value).
int32_t LastExternalReturnCode();

// The interface handed to outside code. The embedding layer sets it once,
// from a static initializer, to the library's one VMInterface table.
void SetExtensionInterface(VMInterface* vm);
VMInterface* ExtensionInterface();

DeviceRecord* OpenZDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                          int32_t timeoutMs);
int32_t ZDeviceGetZEOF(DeviceRecord* device);

// Returns for status 0; otherwise raises READ (1), WRITE (2), ENDOFFILE (3),
// DEVICE (4), or, for any other n, the user-named error "DEVICE<n>".
void ZDeviceStatusToError(DeviceStatus status);

}  // namespace orx
