// orx_vm_interface.h - the one VMInterface table of the library: the entry
// points a host, a host callback, a $ZDLL function or an external device
// library calls into the running VM. VM creation hands its address to the
// principal device and writes it into VMSettings.Interface.
#pragma once

#include "orvexlet.h"

namespace orx {

// The table (a constant of the library; the same address for every VM).
VMInterface* GetVMInterfaceTable();

// The calls of the table (orx_vm_calls.cpp): an extrinsic function
// ("$$" and an entry reference) or a procedure (an entry reference, run as
// DO) with arguments passed by value.
VMStatus HostCallFunction(const char* entry, int32_t argc, const ORXValue* const* argv, ORXValue* out);
VMStatus HostCallProcedure(const char* entry, int32_t argc, const ORXValue* const* argv);

// The variable entries of the table (orx_vm_variables.cpp): get, set, kill,
// $ORDER, $INCREMENT and $DATA of a local variable or a global node named by
// a name, a namespace (globals; null or empty for the job's current one) and
// a list of subscript values.
VMStatus HostGetLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out);
VMStatus HostSetLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, const ORXValue* value);
VMStatus HostGetGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                       ORXValue* out);
VMStatus HostSetGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                       const ORXValue* value);
VMStatus HostKillLocal(const char* name, int32_t nsubs, const ORXValue* const* subs);
VMStatus HostKillGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs);
VMStatus HostOrderLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, int32_t direction,
                        ORXValue* out);
VMStatus HostOrderGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                         int32_t direction, ORXValue* out);
VMStatus HostIncrementLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out);
VMStatus HostIncrementGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                             ORXValue* out);
VMStatus HostDataLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out);
VMStatus HostDataGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                        ORXValue* out);

}  // namespace orx
