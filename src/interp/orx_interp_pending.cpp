// orx_interp_pending.cpp - handlers of the opcodes whose operations are not
// built yet. Running one raises UNIMPLEMENTED with the M name of the
// operation as the error detail ("$PIECE", not the opcode's name), so that
// a user sees what the line asked for. A row moves to its group's file when
// the operation arrives; the README's list of what an M line cannot do yet
// is written from these rows.
#include "interp/orx_interp_pending.h"

#include "compiler/orx_opcodes.h"
#include "interp/orx_interp.h"
#include "rt_error.h"

namespace orx {

// X(opcode name, M name): one row per pending first-level code.
#define ORX_PENDING_OPS(X)                     \
  X(ZDll, "$ZDLL")

// The same for second-level codes (behind FE).
#define ORX_PENDING_OPS_FE(X)

namespace ops {

#define ORX_PENDING_HANDLER(Name, what) \
  void Exec##Name(Interp&) { throw RaiseUnimplemented(place::UnimplOpcode, what); }
ORX_PENDING_OPS(ORX_PENDING_HANDLER)
#undef ORX_PENDING_HANDLER

#define ORX_PENDING_FE_HANDLER(Name, what) \
  void ExecFe##Name(Interp&) { throw RaiseUnimplemented(place::UnimplOpcode, what); }
ORX_PENDING_OPS_FE(ORX_PENDING_FE_HANDLER)
#undef ORX_PENDING_FE_HANDLER

}  // namespace ops

namespace {

constexpr PendingOperation kPendingOperations[] = {
#define ORX_PENDING_ROW(Name, what) {false, static_cast<uint8_t>(Op::Name), #Name, what},
    ORX_PENDING_OPS(ORX_PENDING_ROW)
#undef ORX_PENDING_ROW
#define ORX_PENDING_FE_ROW(Name, what) {true, static_cast<uint8_t>(OpFe::Name), #Name, what},
    ORX_PENDING_OPS_FE(ORX_PENDING_FE_ROW)
#undef ORX_PENDING_FE_ROW
};

}  // namespace

std::span<const PendingOperation> PendingOperations() { return kPendingOperations; }

}  // namespace orx
