// orx_interp_pending.cpp - handlers of the opcodes whose operations are not
// built yet. Running one raises UNIMPLEMENTED with the opcode's name as the
// error detail; the handler moves to its group's file when the operation
// arrives. CI lists what is left here.
#include "interp/orx_interp.h"
#include "rt_error.h"

namespace orx::ops {

namespace {
[[noreturn]] void ThrowPending(const char* name) {
  throw RaiseZError(ZErrorCode::Unimplemented, place::UnimplOpcode, PushCString(name));
}
}  // namespace

#define ORX_PENDING_OP(Name) \
  void Exec##Name(Interp&) { ThrowPending(#Name); }
#define ORX_PENDING_OP_FE(Name) \
  void ExecFe##Name(Interp&) { ThrowPending("FE " #Name); }

// ---- Values, references, operators and jumps.

// ---- Functions and special variables: all in orx_ops_func.cpp.

// ---- SET, KILL and other commands: all in orx_ops_cmd.cpp.

// ---- Input and output: all in orx_ops_io.cpp.

// ---- Control flow, NEW, indirection, globals, transactions and the other functions.
ORX_PENDING_OP(Find2)
ORX_PENDING_OP(Find3)
ORX_PENDING_OP(Translate2)
ORX_PENDING_OP(Translate3)
ORX_PENDING_OP(Random)
ORX_PENDING_OP(Reverse)
ORX_PENDING_OP(Length1)
ORX_PENDING_OP(Length2)
ORX_PENDING_OP(Extract1)
ORX_PENDING_OP(Extract2)
ORX_PENDING_OP(Extract3)
ORX_PENDING_OP(Ascii1)
ORX_PENDING_OP(Ascii2)
ORX_PENDING_OP(Char)
ORX_PENDING_OP(Justify2)
ORX_PENDING_OP(Justify3)
ORX_PENDING_OP(TargetPiece2)
ORX_PENDING_OP(TargetExtract1)
ORX_PENDING_OP(ZDll)
ORX_PENDING_OP(ZConvert)
ORX_PENDING_OP(PatternMatch)
ORX_PENDING_OP(NotPatternMatch)
ORX_PENDING_OP(ListBuild)
ORX_PENDING_OP(List3)
ORX_PENDING_OP(ListFind)
ORX_PENDING_OP(FNumber2)
ORX_PENDING_OP(FNumber3)
ORX_PENDING_OP(Piece2)
ORX_PENDING_OP(Piece3)
ORX_PENDING_OP(Piece4)
ORX_PENDING_OP(ListData)
ORX_PENDING_OP(TargetExtract2)
ORX_PENDING_OP(TargetExtract3)
ORX_PENDING_OP(TargetPiece3)
ORX_PENDING_OP(TargetPiece4)
ORX_PENDING_OP(ListSame)
ORX_PENDING_OP(Merge)
ORX_PENDING_OP(Text)
ORX_PENDING_OP(TargetBit)
ORX_PENDING_OP_FE(ZAbs)
ORX_PENDING_OP_FE(ZArcCos)
ORX_PENDING_OP_FE(ZArcSin)
ORX_PENDING_OP_FE(ZArcTan)
ORX_PENDING_OP_FE(ZCos)
ORX_PENDING_OP_FE(ZCot)
ORX_PENDING_OP_FE(ZCsc)
ORX_PENDING_OP_FE(ZExp)
ORX_PENDING_OP_FE(ZLn)
ORX_PENDING_OP_FE(ZLog)
ORX_PENDING_OP_FE(ZPower)
ORX_PENDING_OP_FE(ZSec)
ORX_PENDING_OP_FE(ZSin)
ORX_PENDING_OP_FE(ZSqr)
ORX_PENDING_OP_FE(ZTan)
ORX_PENDING_OP_FE(ZLChar)
ORX_PENDING_OP_FE(ZWChar)
ORX_PENDING_OP_FE(ZLAscii1)
ORX_PENDING_OP_FE(ZWAscii1)
ORX_PENDING_OP_FE(ZLAscii2)
ORX_PENDING_OP_FE(ZWAscii2)
ORX_PENDING_OP_FE(PushZPi)
ORX_PENDING_OP_FE(ZBitAnd)
ORX_PENDING_OP_FE(ZBitCount)
ORX_PENDING_OP_FE(ZBitFind2)
ORX_PENDING_OP_FE(ZBitGet)
ORX_PENDING_OP_FE(ZBitLen)
ORX_PENDING_OP_FE(ZBitNot)
ORX_PENDING_OP_FE(ZBitOr)
ORX_PENDING_OP_FE(ZBitSet)
ORX_PENDING_OP_FE(ZBitStr)
ORX_PENDING_OP_FE(ZBitXor)
ORX_PENDING_OP_FE(ZBitFind3)
ORX_PENDING_OP_FE(ZQChar)
ORX_PENDING_OP_FE(ZQAscii1)
ORX_PENDING_OP_FE(ZQAscii2)
ORX_PENDING_OP_FE(ZWriteRef)
ORX_PENDING_OP_FE(ZDate1)
ORX_PENDING_OP_FE(ZDate3)
ORX_PENDING_OP_FE(ZDateH1)
ORX_PENDING_OP_FE(ZDateH2)
ORX_PENDING_OP_FE(ZTime1)
ORX_PENDING_OP_FE(ZTime2)
ORX_PENDING_OP_FE(ZTimeH1)
ORX_PENDING_OP_FE(ZTimeH2)
ORX_PENDING_OP_FE(BitValue)
ORX_PENDING_OP_FE(BitCountValue)
ORX_PENDING_OP_FE(BitFindValue)
ORX_PENDING_OP_FE(BitLogicFinish)
ORX_PENDING_OP_FE(BitLogicNot)
ORX_PENDING_OP_FE(BitLogicAnd)
ORX_PENDING_OP_FE(BitLogicOr)
ORX_PENDING_OP_FE(ZPcreSearch)
ORX_PENDING_OP_FE(ZPcreReplace)
ORX_PENDING_OP_FE(ZPcreMatch)
ORX_PENDING_OP_FE(ZBitCat)
ORX_PENDING_OP_FE(ZBitExtract)
ORX_PENDING_OP_FE(ZBitRot)
ORX_PENDING_OP_FE(ZBoolean)
ORX_PENDING_OP_FE(Replace)
ORX_PENDING_OP_FE(ListValid)
ORX_PENDING_OP_FE(ListToString1)
ORX_PENDING_OP_FE(ListToString2)
ORX_PENDING_OP_FE(ListFromString1)
ORX_PENDING_OP_FE(ListFromString2)
ORX_PENDING_OP_FE(BitRef)
ORX_PENDING_OP_FE(BitCountRef)
ORX_PENDING_OP_FE(BitFindRef)

}  // namespace orx::ops
