// orx_vm_variables.cpp - the variable entries of the VMInterface table: a
// host or an extension library reads and changes M variables without
// compiling M code.
//
// Each entry checks its arguments, builds a ReferenceValue on the string
// stack (kind 1 for a local, 2 for a global; the namespace, the name and the
// subscripts as given, a string subscript holding a canonic number turned
// into that number) and hands it to the reference dispatchers the
// interpreter uses for the M commands and functions, so collation, the
// null-subscript rule, the naked indicator, journaling and the read-only
// checks of globals apply unchanged. Everything raised by the variable
// layer becomes status 5; the error state keeps the M error for GetError.
#include <cstring>

#include "compiler/orx_parser_utils.h"
#include "embed/orx_vm_entry.h"
#include "embed/orx_vm_interface.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "rt_var.h"

namespace orx {

namespace {

using namespace vmentry;

constexpr int32_t kKindLocal = 1;
constexpr int32_t kKindGlobal = 2;
constexpr size_t kMaxNameLength = 31;

// The operation an entry hands the reference to.
enum class VarOp { Get, Set, Kill, Order, Increment, Data };

// A name of at most 31 characters that passes the variable name rule (the
// empty name passes; what the layer does with it is the layer's affair).
bool NameIsValid(const char* name) {
  const size_t length = strnlen(name, kMaxNameLength + 1);
  if (length > kMaxNameLength) return false;
  const ORXValue* text = MakeStringValue(name, static_cast<uint32_t>(length));
  return IsValidName(text);
}

// The checks every entry makes before anything is pushed for the layer:
// 0 when the arguments can be used, else the status to return.
VMStatus CheckArguments(const char* name, bool global, const char* nameSpace, int32_t nsubs,
                        const ORXValue* const* subs) {
  if (name == nullptr) return VMStatusInvalidArgument;
  if (!NameIsValid(name)) return VMStatusSyntax;
  if (global && nameSpace != nullptr && nameSpace[0] != '\0' && !NameIsValid(nameSpace)) {
    return VMStatusSyntax;
  }
  if (nsubs < 0 || nsubs > kMaxSubscripts) return VMStatusCountRange;
  if (nsubs > 0 && subs == nullptr) return VMStatusInvalidArgument;
  for (int32_t i = 0; i < nsubs; ++i) {
    if (subs[i] == nullptr || !IsStringOrNumber(subs[i])) return VMStatusInvalidArgument;
  }
  return VMStatusSuccess;
}

// The ReferenceValue of the entry's variable, pushed with its namespace and
// name strings and any canonic-number subscripts above it.
ORXValue* BuildReference(const char* name, bool global, const char* nameSpace, int32_t nsubs,
                         const ORXValue* const* subs) {
  ORXValue* ref = PushEmptyReference();
  uint8_t* bytes = ValueBytes(ref);
  const int32_t kind = global ? kKindGlobal : kKindLocal;
  std::memcpy(bytes + reference::kKind, &kind, 4);
  const ORXValue* ns = nullptr;
  if (global && nameSpace != nullptr && nameSpace[0] != '\0') {
    ns = MakeStringValue(nameSpace, static_cast<uint32_t>(std::strlen(nameSpace)));
  }
  std::memcpy(bytes + reference::kNamespace, &ns, sizeof ns);
  const ORXValue* nameValue = MakeStringValue(name, static_cast<uint32_t>(std::strlen(name)));
  std::memcpy(bytes + reference::kName, &nameValue, sizeof nameValue);
  std::memcpy(bytes + reference::kSubscriptCount, &nsubs, 4);
  for (int32_t i = 0; i < nsubs; ++i) {
    const ORXValue* sub = subs[i];
    if (IsString(sub)) {
      const ORXValue* number = nullptr;
      if (ToNumberValue(sub, &number, kCanonicTest) && number != nullptr) sub = number;
    }
    std::memcpy(bytes + reference::kSubscripts + 8 * i, &sub, sizeof sub);
  }
  return ref;
}

// One entry: the checks, the reference, the layer operation, the result.
// out receives the result for Get, Order, Increment and Data; value is the
// value for Set; direction is used by Order.
VMStatus Access(VarOp op, const char* name, bool global, const char* nameSpace, int32_t nsubs,
                const ORXValue* const* subs, const ORXValue* value, int32_t direction, ORXValue* out) {
  EntryGuard guard;
  VMStatus status = VMStatusSuccess;
  try {
    status = CheckArguments(name, global, nameSpace, nsubs, subs);
  } catch (...) {
    status = VMStatusError;  // no room on the string stack for the name check
  }
  if (status != VMStatusSuccess) return status;
  if (op == VarOp::Set) {
    if (value == nullptr || !IsStringOrNumber(value)) return VMStatusInvalidArgument;
  } else if (op != VarOp::Kill) {
    if (out == nullptr) return VMStatusInvalidArgument;
  }
  try {
    const StringStackMark mark = MarkStringStack();
    const ORXValue* argument = nullptr;
    if (op == VarOp::Order) argument = PushInt32(direction > 0 ? 1 : -1);
    if (op == VarOp::Increment) argument = PushInt32(1);
    ORXValue* ref = BuildReference(name, global, nameSpace, nsubs, subs);
    const ORXValue* result = nullptr;
    switch (op) {
      case VarOp::Get:
        result = RefGet(ref, nullptr, 1);
        break;
      case VarOp::Set:
        RefSet(ref, value);
        break;
      case VarOp::Kill:
        RefKill(ref);
        break;
      case VarOp::Order:
        result = RefOrder(ref, argument);
        break;
      case VarOp::Increment:
        result = RefIncrement(ref, argument);
        break;
      case VarOp::Data:
        result = RefData(ref);
        break;
    }
    // The result stays intact above the released mark until it is copied.
    RestoreStringStack(mark);
    if (op == VarOp::Set || op == VarOp::Kill) return VMStatusSuccess;
    if (result == nullptr) return VMStatusUndefined;
    CopyOut(result, out);
    return VMStatusSuccess;
  } catch (...) {
    return VMStatusError;
  }
}

}  // namespace

VMStatus HostGetLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out) {
  return Access(VarOp::Get, name, false, nullptr, nsubs, subs, nullptr, 0, out);
}
VMStatus HostSetLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, const ORXValue* value) {
  return Access(VarOp::Set, name, false, nullptr, nsubs, subs, value, 0, nullptr);
}
VMStatus HostGetGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                       ORXValue* out) {
  return Access(VarOp::Get, name, true, nameSpace, nsubs, subs, nullptr, 0, out);
}
VMStatus HostSetGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                       const ORXValue* value) {
  return Access(VarOp::Set, name, true, nameSpace, nsubs, subs, value, 0, nullptr);
}
VMStatus HostKillLocal(const char* name, int32_t nsubs, const ORXValue* const* subs) {
  return Access(VarOp::Kill, name, false, nullptr, nsubs, subs, nullptr, 0, nullptr);
}
VMStatus HostKillGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs) {
  return Access(VarOp::Kill, name, true, nameSpace, nsubs, subs, nullptr, 0, nullptr);
}
VMStatus HostOrderLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, int32_t direction,
                        ORXValue* out) {
  return Access(VarOp::Order, name, false, nullptr, nsubs, subs, nullptr, direction, out);
}
VMStatus HostOrderGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                         int32_t direction, ORXValue* out) {
  return Access(VarOp::Order, name, true, nameSpace, nsubs, subs, nullptr, direction, out);
}
VMStatus HostIncrementLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out) {
  return Access(VarOp::Increment, name, false, nullptr, nsubs, subs, nullptr, 0, out);
}
VMStatus HostIncrementGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                             ORXValue* out) {
  return Access(VarOp::Increment, name, true, nameSpace, nsubs, subs, nullptr, 0, out);
}
VMStatus HostDataLocal(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out) {
  return Access(VarOp::Data, name, false, nullptr, nsubs, subs, nullptr, 0, out);
}
VMStatus HostDataGlobal(const char* name, const char* nameSpace, int32_t nsubs, const ORXValue* const* subs,
                        ORXValue* out) {
  return Access(VarOp::Data, name, true, nameSpace, nsubs, subs, nullptr, 0, out);
}

}  // namespace orx
