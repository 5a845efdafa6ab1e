// orx_vm_interface.cpp - the VMInterface table.
#include "embed/orx_vm_interface.h"

namespace orx {

namespace {
// Filled entry by entry as the entry points are built; a null entry is an
// entry point this build does not offer yet.
VMInterface gVMInterface{};
}  // namespace

VMInterface* GetVMInterfaceTable() { return &gVMInterface; }

}  // namespace orx
