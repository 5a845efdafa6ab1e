// rt_dev_dll.h - the principal device of an embedded VM: the host's 17
// device callbacks, opened as "|DLL|" when the VM is created.
//
// Each operation slot of the device is a forwarder that converts its M
// arguments to the plain integers the callback takes, calls the callback with
// the VM's interface pointer first, and turns a status other than 0 into an M
// error. A null callback leaves its slot empty, so the device layer does what
// it does for any device without that operation. A callback that throws (a
// C++ host that lets an exception escape) counts as status 4, DEVICE; the VM
// goes on running. The forwarders never set $TEST: a host that honours
// time-outs sets it itself through the interface.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"
#include "orvexlet.h"
#include "rt_var.h"

namespace orx {

// The kind state: the interface pointer handed to every callback, then the
// 17 callbacks in the order of the settings record.
struct HostDeviceState {
  VMInterface* vm;
  DevUseCallback use;
  DevReadStrCallback readStr;
  DevReadCharCallback readChar;
  DevWriteStrCallback writeStr;
  DevWriteCharCallback writeChar;
  DevWriteNLCallback writeNL;
  DevWriteFFCallback writeFF;
  DevWriteTABCallback writeTAB;
  DevGetXCallback getX;
  DevGetYCallback getY;
  DevSetXCallback setX;
  DevSetYCallback setY;
  DevGetKEYCallback getKEY;
  DevSetKEYCallback setKEY;
  DevZEOFCallback zeof;
  DevGetZACallback getZA;
  DevGetZBCallback getZB;
};

// Opens "|DLL|" over the settings' callbacks and interface pointer; the
// caller (VM creation) makes it the principal and the current device.
DeviceRecord* CreateHostDevice(const VMSettings& settings);

// Returns for status 0; otherwise raises READ (1), WRITE (2), ENDOFFILE (3),
// DEVICE (4), or, for any other n, the user-named error "DLLDEVICE<n>".
void HostStatusToError(DeviceStatus status);

// $ZEOF of the host device: 0 when the host gave no DevZEOF.
int32_t HostZEOF(DeviceRecord* device);

// $VIEW("DEV",10): this system has no principal-device information; "".
const ORXValue* ConsoleDeviceInfo();

}  // namespace orx
