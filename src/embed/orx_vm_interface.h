// orx_vm_interface.h - the one VMInterface table of the library: the entry
// points a host, a host callback, a $ZDLL function or an external device
// library calls into the running VM. VM creation hands its address to the
// principal device and writes it into VMSettings.Interface.
#pragma once

#include "orvexlet.h"

namespace orx {

// The table (a constant of the library; the same address for every VM).
// Every slot holds an entry; the calls and variable entries that are not
// built yet answer with an error status and leave UNIMPLEMENTED as the last
// error.
VMInterface* GetVMInterfaceTable();

}  // namespace orx
