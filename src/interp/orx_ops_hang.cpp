// orx_ops_hang.cpp - the handlers of HANG and of $ZTRAP.
//
// HANG pops its seconds (a value: a reference is read) and waits through
// HangCommand, which polls the break flag every millisecond; the command's
// temporaries go with EndCommand. $ZTRAP pushes a copy of the text last
// assigned to it (SET $ZTRAP is a SET target, handled with the others).
//
// Job thread only, like the whole interpreter.
#include "core/rt_calendar.h"
#include "func/rt_zwrite.h"
#include "interp/orx_interp.h"
#include "rt_error.h"

namespace orx::ops {

void ExecHang(Interp& in) {
  const ORXValue* seconds = PopValue(in);
  // The compiler always emits the argument; a null word is code out of step.
  if (seconds == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::CommandArgumentOmitted);
  HangCommand(seconds);
  EndCommand(in);
}

void ExecFePushZTrap(Interp&) { PushResult(GetZTrap()); }

}  // namespace orx::ops
