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
  X(Find2, "$FIND")                     \
  X(Find3, "$FIND")                     \
  X(Translate2, "$TRANSLATE")           \
  X(Translate3, "$TRANSLATE")           \
  X(Random, "$RANDOM")                  \
  X(Reverse, "$REVERSE")                \
  X(Length1, "$LENGTH")                 \
  X(Length2, "$LENGTH")                 \
  X(Extract1, "$EXTRACT")               \
  X(Extract2, "$EXTRACT")               \
  X(Extract3, "$EXTRACT")               \
  X(Ascii1, "$ASCII")                   \
  X(Ascii2, "$ASCII")                   \
  X(Char, "$CHAR")                      \
  X(Justify2, "$JUSTIFY")               \
  X(Justify3, "$JUSTIFY")               \
  X(TargetPiece2, "SET $PIECE")         \
  X(TargetExtract1, "SET $EXTRACT")     \
  X(ZDll, "$ZDLL")                      \
  X(ZConvert, "$ZCONVERT")              \
  X(PatternMatch, "?")                  \
  X(NotPatternMatch, "'?")              \
  X(ListBuild, "$LISTBUILD")            \
  X(List3, "$LIST")                     \
  X(ListFind, "$LISTFIND")              \
  X(FNumber2, "$FNUMBER")               \
  X(FNumber3, "$FNUMBER")               \
  X(Piece2, "$PIECE")                   \
  X(Piece3, "$PIECE")                   \
  X(Piece4, "$PIECE")                   \
  X(ListData, "$LISTDATA")              \
  X(TargetExtract2, "SET $EXTRACT")     \
  X(TargetExtract3, "SET $EXTRACT")     \
  X(TargetPiece3, "SET $PIECE")         \
  X(TargetPiece4, "SET $PIECE")         \
  X(ListSame, "$LISTSAME")              \
  X(Merge, "MERGE")                     \
  X(Text, "$TEXT")                      \
  X(TargetBit, "SET $BIT")

// The same for second-level codes (behind FE).
#define ORX_PENDING_OPS_FE(X)                  \
  X(ZAbs, "$ZABS")                      \
  X(ZArcCos, "$ZARCCOS")                \
  X(ZArcSin, "$ZARCSIN")                \
  X(ZArcTan, "$ZARCTAN")                \
  X(ZCos, "$ZCOS")                      \
  X(ZCot, "$ZCOT")                      \
  X(ZCsc, "$ZCSC")                      \
  X(ZExp, "$ZEXP")                      \
  X(ZLn, "$ZLN")                        \
  X(ZLog, "$ZLOG")                      \
  X(ZPower, "$ZPOWER")                  \
  X(ZSec, "$ZSEC")                      \
  X(ZSin, "$ZSIN")                      \
  X(ZSqr, "$ZSQR")                      \
  X(ZTan, "$ZTAN")                      \
  X(ZLChar, "$ZLCHAR")                  \
  X(ZWChar, "$ZWCHAR")                  \
  X(ZLAscii1, "$ZLASCII")               \
  X(ZWAscii1, "$ZWASCII")               \
  X(ZLAscii2, "$ZLASCII")               \
  X(ZWAscii2, "$ZWASCII")               \
  X(PushZPi, "$ZPI")                    \
  X(ZBitAnd, "$ZBITAND")                \
  X(ZBitCount, "$ZBITCOUNT")            \
  X(ZBitFind2, "$ZBITFIND")             \
  X(ZBitGet, "$ZBITGET")                \
  X(ZBitLen, "$ZBITLEN")                \
  X(ZBitNot, "$ZBITNOT")                \
  X(ZBitOr, "$ZBITOR")                  \
  X(ZBitSet, "$ZBITSET")                \
  X(ZBitStr, "$ZBITSTR")                \
  X(ZBitXor, "$ZBITXOR")                \
  X(ZBitFind3, "$ZBITFIND")             \
  X(ZQChar, "$ZQCHAR")                  \
  X(ZQAscii1, "$ZQASCII")               \
  X(ZQAscii2, "$ZQASCII")               \
  X(ZWriteRef, "ZWRITE")                \
  X(ZDate1, "$ZDATE")                   \
  X(ZDate3, "$ZDATE")                   \
  X(ZDateH1, "$ZDATEH")                 \
  X(ZDateH2, "$ZDATEH")                 \
  X(ZTime1, "$ZTIME")                   \
  X(ZTime2, "$ZTIME")                   \
  X(ZTimeH1, "$ZTIMEH")                 \
  X(ZTimeH2, "$ZTIMEH")                 \
  X(BitValue, "$BIT")                   \
  X(BitCountValue, "$BITCOUNT")         \
  X(BitFindValue, "$BITFIND")           \
  X(BitLogicFinish, "$BITLOGIC")        \
  X(BitLogicNot, "$BITLOGIC")           \
  X(BitLogicAnd, "$BITLOGIC")           \
  X(BitLogicOr, "$BITLOGIC")            \
  X(ZPcreSearch, "$ZPCRESEARCH")        \
  X(ZPcreReplace, "$ZPCREREPLACE")      \
  X(ZPcreMatch, "$ZPCREMATCH")          \
  X(ZBitCat, "$ZBITCAT")                \
  X(ZBitExtract, "$ZBITEXTRACT")        \
  X(ZBitRot, "$ZBITROT")                \
  X(ZBoolean, "$ZBOOLEAN")              \
  X(Replace, "$REPLACE")                \
  X(ListValid, "$LISTVALID")            \
  X(ListToString1, "$LISTTOSTRING")     \
  X(ListToString2, "$LISTTOSTRING")     \
  X(ListFromString1, "$LISTFROMSTRING") \
  X(ListFromString2, "$LISTFROMSTRING") \
  X(BitRef, "$BIT")                     \
  X(BitCountRef, "$BITCOUNT")           \
  X(BitFindRef, "$BITFIND")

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
