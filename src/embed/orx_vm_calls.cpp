// orx_vm_calls.cpp - CallFunction and CallProcedure: a host calls M code by
// its entry reference with arguments passed by value, without quoting them
// into M source.
//
// The call is a one-opcode run: an entry reference record built from the
// entry text, with the host's values as actuals passed by value, is pushed
// on the operand stack, and the line tape holds the single opcode of an
// extrinsic call with an actual list ($$, the value stays as the top
// operand) or of a DO of an entry reference. The interpreter then does what
// it does for M code: it loads and selects the routine, finds the label,
// binds the actuals to the formal list and runs the code in a new frame.
// The run happens inside the same RunFrame as Execute, so the job's frame
// level, stacks, current frame and current routine are put back; what the
// called code did to variables, globals and devices stays.
#include <cstring>

#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"
#include "embed/orx_vm_entry.h"
#include "embed/orx_vm_interface.h"
#include "compiler/rt_entry_ref.h"
#include "rt_var.h"

namespace orx {

namespace {

using namespace vmentry;

constexpr int32_t kMaxArguments = 63;
constexpr uint8_t kActualByValue = 0xC4;

// A status that tells the entry to stop before the run, or success.
VMStatus CheckArguments(int32_t argc, const ORXValue* const* argv) {
  if (argc < 0 || argc > kMaxArguments) return VMStatusCountRange;
  if (argc > 0 && argv == nullptr) return VMStatusInvalidArgument;
  for (int32_t i = 0; i < argc; ++i) {
    if (argv[i] == nullptr || !IsStringOrNumber(argv[i])) return VMStatusInvalidArgument;
  }
  return VMStatusSuccess;
}

// The entry reference record of the call, pushed: label, offset, routine and
// environment from the text, the actuals by value. Null when the text is not
// an entry reference or names an offset where none may stand.
ORXValue* BuildEntryRef(const char* text, size_t length, bool offsetAllowed, int32_t argc,
                        const ORXValue* const* argv) {
  if (length > kMaxStringLength) return nullptr;
  const ORXValue* textValue = MakeStringValue(text, static_cast<uint32_t>(length));
  ORXValue* ref = PushEntryRef();
  uint8_t* bytes = ValueBytes(ref);
  if (ParseEntryRefText(textValue, bytes + 2) == 0) return nullptr;
  if (!offsetAllowed && EntryRefGet(ref, EntryRefPart::Offset) != nullptr) return nullptr;
  // The count is stored as given: 0 is an empty actual list, which a label
  // without a formal list refuses. A line reached by an offset has no formal
  // list at all, so a call there (only ever without arguments) carries no
  // list, as a plain DO of label+offset does.
  const int32_t count = EntryRefGet(ref, EntryRefPart::Offset) != nullptr ? -1 : argc;
  std::memcpy(bytes + kEntryRefCount, &count, 4);
  for (int32_t i = 0; i < argc; ++i) {
    const ORXValue* arg = argv[i];
    std::memcpy(bytes + kEntryRefActuals + 8 * i, &arg, sizeof arg);
    bytes[kEntryRefKinds + i] = kActualByValue;
  }
  return ref;
}

// The common body of both entries. With out given, the call is an extrinsic
// function and its value goes to out; without, a DO.
VMStatus Call(const char* text, size_t length, bool function, int32_t argc, const ORXValue* const* argv,
              ORXValue* out) {
  EntryGuard guard;
  return RunEntry(guard, function ? kRunFunctionCall : kRunCall, out, [&](RunFrame& run) {
    // A procedure may start at label+offset only when it takes no
    // arguments: an offset has no formal list to bind them to.
    ORXValue* ref = BuildEntryRef(text, length, !function && argc == 0, argc, argv);
    if (ref == nullptr) return ReturnAtOnce(VMStatusSyntax);
    run.NoteBeforeRun();
    PushOperand(ref);
    EmitOp(run.context.lineTape, function ? Op::ExtrinsicCallArgs : Op::DoEntryRef);
    return kRunIt;
  });
}

}  // namespace

VMStatus HostCallFunction(const char* entry, int32_t argc, const ORXValue* const* argv, ORXValue* out) {
  if (entry == nullptr) return VMStatusSyntax;
  const VMStatus checked = CheckArguments(argc, argv);
  if (checked != VMStatusSuccess) return checked;
  const size_t length = std::strlen(entry);
  if (length < 3 || entry[0] != '$' || entry[1] != '$') return VMStatusSyntax;
  if (out == nullptr) return VMStatusInvalidArgument;
  return Call(entry + 2, length - 2, true, argc, argv, out);
}

VMStatus HostCallProcedure(const char* entry, int32_t argc, const ORXValue* const* argv) {
  if (entry == nullptr) return VMStatusSyntax;
  const VMStatus checked = CheckArguments(argc, argv);
  if (checked != VMStatusSuccess) return checked;
  return Call(entry, std::strlen(entry), false, argc, argv, nullptr);
}

}  // namespace orx
