// orx_ops_zprint.cpp - the handlers of $ZHOROLOG and ZPRINT.
//
//   FE 7D  $ZHOROLOG           pushes the text of the seconds since VM creation
//   FE 91  ZPRINT              prints the whole current routine
//   FE 92  ZPRINT from[:to]    pops the "to" then the "from" entry reference
//                              (label, offset, environment, routine) and
//                              prints that range
//
// The work is done by embed/orx_zhorolog.cpp; a word that is not an entry
// reference where one is expected is byte code out of step (BYTECODE).
//
// Job thread only, like the whole interpreter.
#include "interp/orx_zhorolog.h"
#include "interp/orx_interp.h"
#include "compiler/rt_entry_ref.h"

namespace orx::ops {

namespace {

ZPrintLineRef PopLineRef() {
  const ORXValue* word = PopOperand();
  if (word == nullptr || Head(word) != kHeadEntryRef) ThrowByteCode();
  ZPrintLineRef ref;
  ref.label = EntryRefGet(word, EntryRefPart::Label);
  ref.offset = EntryRefGet(word, EntryRefPart::Offset);
  ref.nameSpace = EntryRefGet(word, EntryRefPart::Environment);
  ref.routine = EntryRefGet(word, EntryRefPart::Routine);
  return ref;
}

}  // namespace

void ExecFePushZHorolog(Interp&) { PushResult(GetZHorolog()); }

void ExecFeZPrintAll(Interp& in) {
  ZPrintCommand(nullptr, nullptr);
  EndCommand(in);
}

void ExecFeZPrintRange(Interp& in) {
  const ZPrintLineRef to = PopLineRef();
  const ZPrintLineRef from = PopLineRef();
  ZPrintCommand(&from, &to);
  EndCommand(in);
}

}  // namespace orx::ops
