// orx_vm_extensions.cpp - lends the VMInterface table to the code of the
// device layer that calls outside libraries ($ZDLL functions and external
// device operations receive its address first). The table is a constant of
// the library, so its address is handed over once, when the library loads.
#include "dev/rt_zdll.h"
#include "embed/orx_vm_interface.h"

namespace orx {
namespace {

[[maybe_unused]] const bool kLent = [] {
  SetExtensionInterface(GetVMInterfaceTable());
  return true;
}();

}  // namespace
}  // namespace orx
