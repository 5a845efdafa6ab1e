// orx_exports_list.cpp - the list and text exports: ORXListGet, ORXListSet,
// ORXListLength and ORXText.
//
// They let a host read and change $LIST values and render values as M
// literals without running M code, with or without a VM. So they use only
// what exists without one: the string stack (a static area that
// InitStringStack sets up on first use) and the value conversions. Each
// call restores the string-stack top it found, and no exception leaves the
// library: every failure is the result 0 with the caller's buffers as they
// were.
//
// While a VM exists an error inside is recorded like any M error ($ZERROR
// changes). Without one there is no job to record it in: the error state is
// put back as it was. The error texts are marked ready from VM creation to
// VM release, which is what tells the two cases apart here.
//
// Not thread-safe: call on the VM's thread, or while no VM exists.
#include <cstring>

#include "func/rt_func_list.h"
#include "func/rt_func_ref.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

// A counted string from the host as a value; null when the pointer is null
// or the length passes 32,767.
const ORXValue* ValueOfHostString(const ORXString* s) {
  if (s == nullptr || s->Length > kMaxStringLength) return nullptr;
  return MakeStringValue(s->Data, s->Length);
}

// Copies a value's text into a host buffer.
void CopyToHost(const ORXValue* v, ORXString* out) {
  const ORXValue* text;
  ToStringValue(v, &text);
  const uint16_t n = StringLength(text);
  std::memmove(out->Data, StringData(text), n);
  out->Length = n;
}

// The frame every export runs its work in: string stack set up, its top
// restored on every way out, every exception turned into 0.
template <class Work>
uint32_t TryWork(Work& work) {
  try {
    InitStringStack();
    StringStackGuard guard;
    return work();
  } catch (...) {
    return 0;
  }
}

template <class Work>
uint32_t RunExport(Work&& work) {
  if (GetErrorState().textsReady != 0) return TryWork(work);
  // No VM: nothing of an error inside may stay behind.
  const ErrorSnapshot saved = SaveErrorSnapshot();
  uint32_t result;
  {
    ErrorRecordingOff off;
    result = TryWork(work);
  }
  RestoreErrorSnapshot(saved);
  GetErrorState().textsReady = 0;
  return result;
}

}  // namespace
}  // namespace orx

extern "C" {

ORX_EXPORT uint32_t ORXListGet(const ORXString* list, uint32_t index, ORXString* out) {
  using namespace orx;
  if (out == nullptr) return 0;
  return RunExport([&]() -> uint32_t {
    const ORXValue* l = ValueOfHostString(list);
    if (l == nullptr) return 0;
    const ORXValue* position = PushInt32(static_cast<int32_t>(index));
    const ORXValue* element = FuncListGet(l, position, nullptr);
    // A number element becomes its canonic text (decimal digits for an
    // integer); a string element is passed on as it is.
    CopyToHost(element, out);
    return 1;
  });
}

ORX_EXPORT uint32_t ORXListSet(ORXString* list, uint32_t index, const ORXString* value) {
  using namespace orx;
  if (list == nullptr) return 0;
  return RunExport([&]() -> uint32_t {
    const ORXValue* l = ValueOfHostString(list);
    const ORXValue* v = ValueOfHostString(value);
    if (l == nullptr || v == nullptr) return 0;
    const ORXValue* position = PushInt32(static_cast<int32_t>(index));
    const ORXValue* changed = FuncListSet(l, position, v);
    CopyToHost(changed, list);
    return 1;
  });
}

ORX_EXPORT uint32_t ORXListLength(const ORXString* list) {
  using namespace orx;
  return RunExport([&]() -> uint32_t {
    const ORXValue* l = ValueOfHostString(list);
    if (l == nullptr) return 0;
    return static_cast<uint32_t>(CountListElements(l));
  });
}

ORX_EXPORT uint32_t ORXText(const ORXString* value, ORXString* out) {
  using namespace orx;
  if (out == nullptr) return 0;
  return RunExport([&]() -> uint32_t {
    const ORXValue* v = ValueOfHostString(value);
    if (v == nullptr) return 0;
    CopyToHost(ValueToLiteral(v), out);
    return 1;
  });
}

}  // extern "C"
