// The opcode table against the numbering written out here a second time, by
// hand: every valid first- and second-level code with its operation in a few
// words and its operands. The numbering is a persistent format (routine
// objects are stored), so any drift of a code, its validity or its operand
// layout must fail here. The name column maps each code to the table's name.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "compiler/orx_opcodes.h"

namespace orx {
namespace {

using L = OperandLayout;
// Short names for the layouts that recur in the rows, to keep one code per line. A layout that is
// rarer is spelled out in its row.
constexpr L N = L::None;
// A pool offset in one byte reaches entries up to 255. From 256 on the emitters switch to the code
// with the P2 layout.
constexpr L P1 = L::PoolU8;
constexpr L P2 = L::PoolU16;
// One byte that holds a count, such as the 3 in 43 03 for a SET. It is an operand of the
// instruction, not the number of bytes that follow.
constexpr L C1 = L::CountU8;

// One expected table entry. The rows are written by hand and must not be generated from the table
// under test, or both sides would drift together. To change the instruction set, change the table
// and the row, and keep in mind that stored routines still hold the old codes.
struct Row {
  // The key for the comparison. The order of the rows is for the reader only, since CheckLevel
  // looks them up by code.
  int code;
  // Appears only in failure messages and is compared with nothing, so its wording is free.
  const char* operation;  // the operation, in short
  OperandLayout layout;   // its operands
  // Compared character by character with the table. The disassembler listings print such names
  // too, so a rename also shows in their expected texts.
  const char* name;       // the name in our table
};

// First-level codes, in the order of the instruction set's first table.
const Row kFirstLevel[] = {
    {0x00, "no operation", N, "Nop"},
    {0x01, "push pool entry, 1-byte offset", P1, "PushPoolByte"},
    {0x02, "push pool entry, u16 offset", P2, "PushPoolWord"},
    {0x03, "argumentless DO", N, "DoDottedBlock"},
    {0x04, "WRITE value", N, "WriteValue"},
    {0x05, "WRITE *expr", N, "WriteChar"},
    {0x06, "tab to column", N, "WriteTab"},
    {0x07, "form feed", N, "WriteFormFeed"},
    {0x08, "new line", N, "WriteNewLine"},
    {0x09, "argumentless WRITE", N, "WriteAllLocals"},
    {0x0A, "DO entry reference", N, "DoEntryRef"},
    {0x0B, "DO with argument postcondition", N, "DoEntryRefIf"},
    {0x0C, "OPEN", C1, "Open"},
    {0x0D, "USE", C1, "Use"},
    {0x0E, "concatenation", N, "Concatenate"},
    {0x0F, "addition", N, "Add"},
    {0x10, "subtraction", N, "Subtract"},
    {0x11, "multiplication", N, "Multiply"},
    {0x12, "division", N, "Divide"},
    {0x13, "modulo", N, "Modulo"},
    {0x14, "integer division", N, "IntegerDivide"},
    {0x15, "power", N, "Power"},
    {0x16, "unary plus", N, "UnaryPlus"},
    {0x17, "unary minus", N, "UnaryMinus"},
    {0x18, "not", N, "Not"},
    {0x19, "greater than", N, "Greater"},
    {0x1A, "less than", N, "Less"},
    {0x1B, "and", N, "And"},
    {0x1C, "or", N, "Or"},
    {0x1D, "equals", N, "Equal"},
    {0x1E, "local variable reference", P1, "PushLocalRefByte"},
    {0x1F, "as 1E", P2, "PushLocalRefWord"},
    {0x20, "name indirection", N, "NameIndirect"},
    {0x21, "subscripts of name indirection", C1, "AddIndirectSubscripts"},
    {0x23, "add subscripts", C1, "AddSubscripts"},
    {0x24, "mnemonic control", C1, "MnemonicControl"},
    {0x25, "contains", N, "Contains"},
    {0x26, "follows", N, "Follows"},
    {0x27, "sorts after", N, "SortsAfter"},
    {0x28, "not greater", N, "NotGreater"},
    {0x2A, "not less", N, "NotLess"},
    {0x2B, "not and", N, "NotAnd"},
    {0x2C, "not or", N, "NotOr"},
    {0x2D, "not equals", N, "NotEqual"},
    {0x2E, "not contains", N, "NotContains"},
    {0x2F, "not follows", N, "NotFollows"},
    {0x30, "not sorts after", N, "NotSortsAfter"},
    {0x31, "$FIND 2", N, "Find2"},
    {0x32, "$FIND 3", N, "Find3"},
    {0x33, "$TRANSLATE 2", N, "Translate2"},
    {0x34, "$TRANSLATE 3", N, "Translate3"},
    {0x35, "$RANDOM", N, "Random"},
    {0x36, "$REVERSE", N, "Reverse"},
    {0x37, "$LENGTH 1", N, "Length1"},
    {0x38, "$LENGTH 2", N, "Length2"},
    {0x39, "$EXTRACT 1", N, "Extract1"},
    {0x3A, "$EXTRACT 2", N, "Extract2"},
    {0x3B, "$EXTRACT 3", N, "Extract3"},
    {0x3C, "$ASCII 1", N, "Ascii1"},
    {0x3D, "$ASCII 2", N, "Ascii2"},
    {0x3E, "$CHAR", C1, "Char"},
    {0x3F, "$JUSTIFY 2", N, "Justify2"},
    {0x40, "$JUSTIFY 3", N, "Justify3"},
    {0x41, "target $DEVICE", N, "TargetDevice"},
    {0x42, "postconditional", L::DistanceU16FromField, "PostCondition"},
    {0x43, "SET", C1, "Set"},
    {0x45, "target $KEY", N, "TargetKey"},
    {0x46, "target $X", N, "TargetX"},
    {0x47, "target $Y", N, "TargetY"},
    {0x48, "target $PIECE 2", N, "TargetPiece2"},
    {0x49, "target $EXTRACT 1", N, "TargetExtract1"},
    {0x4A, "target $ECODE", N, "TargetECode"},
    {0x4B, "target $ETRAP", N, "TargetETrap"},
    {0x4C, "target $ZERROR", N, "TargetZError"},
    {0x4D, "$ZDLL", C1, "ZDll"},
    {0x4E, "end of $ETRAP code", N, "ETrapCodeEnd"},
    {0x4F, "$QLENGTH", N, "QLength"},
    {0x50, "$QSUBSCRIPT", N, "QSubscript"},
    {0x51, "$ZUCASE", N, "ZUCase"},
    {0x52, "$ZLCASE", N, "ZLCase"},
    {0x53, "$ZCONVERT", C1, "ZConvert"},
    {0x54, "$GET 1", N, "Get1"},
    {0x55, "$GET 2", N, "Get2"},
    {0x56, "$NAME 1", N, "Name1"},
    {0x57, "end marker behind XECUTE code", N, "XecuteCodeEnd"},
    {0x58, "$NAME 2", N, "Name2"},
    {0x59, "pattern match", N, "PatternMatch"},
    {0x5A, "negated pattern match", N, "NotPatternMatch"},
    {0x5B, "value of reference (indirect pattern)", N, "TakePatternValue"},
    {0x5C, "transaction command with arguments", N, "TransactionArgsUnimplemented"},
    {0x5D, "$LISTBUILD", C1, "ListBuild"},
    {0x5E, "$LIST", N, "List3"},
    {0x5F, "$LISTFIND", N, "ListFind"},
    {0x60, "$LISTGET", N, "ListGet"},
    {0x61, "$FNUMBER 2", N, "FNumber2"},
    {0x62, "$FNUMBER 3", N, "FNumber3"},
    {0x63, "$PIECE 2", N, "Piece2"},
    {0x64, "$PIECE 3", N, "Piece3"},
    {0x65, "$PIECE 4", N, "Piece4"},
    {0x66, "LOCK", N, "Lock"},
    {0x67, "LOCK +", N, "LockIncrement"},
    {0x68, "LOCK -", N, "LockDecrement"},
    {0x69, "LOCK list mark", N, "PushLockListMark"},
    {0x6A, "argumentless LOCK", N, "UnlockAll"},
    {0x6B, "push null", N, "PushNull"},
    {0x6D, "return from indirect code", L::TwoI32, "ReturnFromIndirect"},
    {0x6E, "$ZGUID", N, "PushZGuid"},
    {0x6F, "mark after LOCK reference", N, "PushLockRefMark"},
    {0x70, "$LISTDATA", N, "ListData"},
    {0x71, "$ORDER 1", N, "Order1"},
    {0x72, "$ORDER 2", N, "Order2"},
    {0x73, "$DATA", N, "Data"},
    {0x74, "$QUERY 1", N, "Query1"},
    {0x75, "$QUERY 2", N, "Query2"},
    {0x76, "jump when false", L::DistanceU8, "JumpIfFalseByte"},
    {0x77, "long jump when false", L::DistanceU16, "JumpIfFalseWord"},
    {0x78, "end of $SELECT", N, "SelectNoneTrue"},
    {0x79, "jump", L::DistanceU8, "JumpByte"},
    {0x7A, "long jump", L::DistanceU16, "JumpWord"},
    {0x7B, "$VIEW", C1, "ViewFunction"},
    {0x7C, "SSVN name", P1, "PushSsvnNameByte"},
    {0x7D, "as 7C", P2, "PushSsvnNameWord"},
    {0x7E, "target $EXTRACT 2", N, "TargetExtract2"},
    {0x7F, "target $EXTRACT 3", N, "TargetExtract3"},
    {0x80, "&& header", L::DistanceU8, "ShortAndByte"},
    {0x81, "&& header long", L::DistanceU16, "ShortAndWord"},
    {0x82, "|| header", L::DistanceU8, "ShortOrByte"},
    {0x83, "|| header long", L::DistanceU16, "ShortOrWord"},
    {0x84, "'&& header", L::DistanceU8, "ShortNotAndByte"},
    {0x85, "'&& header long", L::DistanceU16, "ShortNotAndWord"},
    {0x86, "'|| header", L::DistanceU8, "ShortNotOrByte"},
    {0x87, "'|| header long", L::DistanceU16, "ShortNotOrWord"},
    {0x88, "target $PIECE 3", N, "TargetPiece3"},
    {0x89, "target $PIECE 4", N, "TargetPiece4"},
    {0x8A, "HALT", N, "Halt"},
    {0x8B, "HANG", N, "Hang"},
    {0x8C, "argumentless KILL", N, "KillAll"},
    {0x8E, "KILL list mark", N, "PushKillListMark"},
    {0x8F, "KILL list", N, "KillList"},
    {0x90, "exclusive KILL", C1, "KillExclusive"},
    {0x91, "name indirection to local", N, "LocalNameIndirect"},
    {0x92, "list mark 92", N, "PushListMark"},
    {0x93, "KILL reference", N, "Kill"},
    {0x94, "JOB", C1, "Job"},
    {0x95, "argumentless NEW", N, "NewAll"},
    {0x96, "NEW list mark", N, "PushNewListMark"},
    {0x97, "NEW list", N, "NewList"},
    {0x98, "exclusive NEW", C1, "NewExclusive"},
    {0x9A, "NEW popped name", N, "NewPopped"},
    {0x9B, "NEW name", N, "New"},
    {0x9C, "NEW name with value", N, "NewWithValue"},
    {0x9D, "$LISTLENGTH", N, "ListLength"},
    {0x9E, "$LISTSAME", N, "ListSame"},
    {0x9F, "naked reference", N, "PushNakedRef"},
    {0xA0, "global reference", P1, "PushGlobalRefByte"},
    {0xA1, "as A0", P2, "PushGlobalRefWord"},
    {0xA2, "global reference with environment", P1, "PushEnvGlobalRefByte"},
    {0xA3, "as A2", P2, "PushEnvGlobalRefWord"},
    {0xA6, "target $QSUBSCRIPT", N, "TargetQSubscript"},
    {0xA7, "TSTART", N, "TStart"},
    {0xA8, "TRESTART", N, "TRestart"},
    {0xA9, "TROLLBACK", N, "TRollback"},
    {0xAA, "TCOMMIT", N, "TCommit"},
    {0xAB, "ZSYNC", N, "ZSync"},
    {0xAC, "target $LIST 3", N, "TargetList3"},
    {0xAD, "$INCREMENT 1", N, "Increment1"},
    {0xAE, "$INCREMENT 2", N, "Increment2"},
    {0xAF, "target $REFERENCE", N, "TargetReference"},
    {0xB0, "argumentless CLOSE", N, "CloseAll"},
    {0xB1, "MERGE", N, "Merge"},
    {0xB2, "CLOSE", C1, "Close"},
    {0xB3, "target $LIST 1", N, "TargetList1"},
    {0xB4, "target $LIST 2", N, "TargetList2"},
    {0xB5, "routine name indirection after environment", N, "RoutineNameIndirect"},
    {0xB6, "routine indirection", N, "RoutineIndirect"},
    {0xB7, "$STACK 1", N, "Stack1"},
    {0xB8, "$STACK 2", N, "Stack2"},
    {0xB9, "$TEXT", N, "Text"},
    {0xC0, "$TEXT argument indirection", N, "TextEntryRefIndirect"},
    {0xC1, "label indirection", N, "LabelIndirect"},
    {0xC2, "label indirection with routine", N, "LabelRefIndirect"},
    {0xC3, "omitted actual", N, "ActualOmitted"},
    {0xC4, "actual by value", N, "ActualByValue"},
    {0xC5, "actual by reference", N, "ActualByReference"},
    {0xC6, "end of actual list", C1, "ActualListEnd"},
    {0xC7, "entry reference", N, "MakeEntryRef"},
    {0xC8, "entry reference with offset", N, "MakeEntryRefOffset"},
    {0xC9, "by-reference name indirection", N, "ByReferenceIndirect"},
    {0xCA, "extrinsic call", N, "ExtrinsicCall"},
    {0xCB, "extrinsic call with actuals", N, "ExtrinsicCallArgs"},
    {0xCC, "line start with dot level", L::DotLevelU8, "LineLevel"},
    {0xCD, "end of line", N, "EndOfLine"},
    {0xCE, "end of routine", N, "EndOfRoutine"},
    {0xCF, "XECUTE", N, "Xecute"},
    {0xD0, "source trailer", L::SourceTrailer, "SourceTrailer"},
    {0xD1, "end of formal list", C1, "FormalListEnd"},
    {0xD2, "formal", N, "Formal"},
    {0xD3, "leading empty formal", N, "FormalEmpty"},
    {0xD4, "formal default", N, "FormalDefault"},
    {0xD5, "variadic formal", N, "FormalVariadic"},
    {0xD6, "argumentless IF", N, "IfNoArgument"},
    {0xD7, "IF", N, "If"},
    {0xD8, "ELSE", N, "Else"},
    {0xD9, "conditional prefix", L::ConditionalPrefix, "OnlyIfTrue"},
    {0xDA, "inline value", L::InlineValue, "PushInlineValue"},
    {0xDB, "argumentless FOR", N, "ForNoArgument"},
    {0xDC, "FOR single value", N, "ForValue"},
    {0xDD, "FOR start:incr", N, "ForStartStep"},
    {0xDE, "FOR start:incr:limit", N, "ForStartStepLimit"},
    {0xDF, "FOR header", L::CountU8DistanceU16, "ForHeader"},
    {0xE0, "QUIT", N, "Quit"},
    {0xE1, "QUIT value", N, "QuitValue"},
    {0xE2, "as A0 inline", L::InlineName, "PushGlobalRefInline"},
    {0xE3, "as A2 inline", L::InlineName, "PushEnvGlobalRefInline"},
    {0xE4, "as 7C inline", L::InlineName, "PushSsvnNameInline"},
    {0xE5, "as 1E inline", L::InlineName, "PushLocalRefInline"},
    {0xE6, "READ variable", N, "ReadVariable"},
    {0xE7, "READ *variable", N, "ReadChar"},
    {0xE8, "GOTO", N, "Goto"},
    {0xE9, "GOTO with postcondition", N, "GotoIf"},
    {0xEA, "target $BIT", N, "TargetBit"},
    {0xEB, "target $ZTRAP", N, "TargetZTrap"},
    {0xEC, "start of formal list", N, "FormalListStart"},
    {0xED, "value of unsubscripted local", P1, "PushLocalValueByte"},
    {0xEE, "as ED", P2, "PushLocalValueWord"},
    {0xEF, "as ED inline", L::InlineName, "PushLocalValueInline"},
    {0xF1, "value of reference", N, "TakeValue"},
    {0xFD, "error entry", N, "ErrorEntry"},
    {0xFE, "second-level prefix", L::SecondLevelPrefix, "SecondLevel"},
};

// Second-level codes behind FE.
const Row kSecondLevel[] = {
    {0x00, "$ZABS", N, "ZAbs"},
    {0x01, "$ZARCCOS", N, "ZArcCos"},
    {0x02, "$ZARCSIN", N, "ZArcSin"},
    {0x03, "$ZARCTAN", N, "ZArcTan"},
    {0x04, "$ZCOS", N, "ZCos"},
    {0x05, "$ZCOT", N, "ZCot"},
    {0x06, "$ZCSC", N, "ZCsc"},
    {0x07, "$ZEXP", N, "ZExp"},
    {0x08, "$ZLN", N, "ZLn"},
    {0x09, "$ZLOG", N, "ZLog"},
    {0x0A, "$ZPOWER", N, "ZPower"},
    {0x0B, "$ZSEC", N, "ZSec"},
    {0x0C, "$ZSIN", N, "ZSin"},
    {0x0D, "$ZSQR", N, "ZSqr"},
    {0x0E, "$ZTAN", N, "ZTan"},
    {0x0F, "$ZLCHAR", C1, "ZLChar"},
    {0x10, "$ZWCHAR", C1, "ZWChar"},
    {0x11, "$ZLASCII 1", N, "ZLAscii1"},
    {0x12, "$ZWASCII 1", N, "ZWAscii1"},
    {0x13, "$ZLASCII 2", N, "ZLAscii2"},
    {0x14, "$ZWASCII 2", N, "ZWAscii2"},
    {0x15, "$ZQUOTE", N, "ZQuote"},
    {0x16, "$ZPI", N, "PushZPi"},
    {0x17, "$ZNSPACE", N, "PushZNspace"},
    {0x18, "ZNSPACE", N, "ZNspace"},
    {0x19, "$ZCRC 2", N, "ZCrc2"},
    {0x1A, "$ZCRC 3", N, "ZCrc3"},
    {0x1B, "$ZBITAND", N, "ZBitAnd"},
    {0x1C, "$ZBITCOUNT", N, "ZBitCount"},
    {0x1D, "$ZBITFIND 2", N, "ZBitFind2"},
    {0x1E, "$ZBITGET", N, "ZBitGet"},
    {0x1F, "$ZBITLEN", N, "ZBitLen"},
    {0x20, "$ZBITNOT", N, "ZBitNot"},
    {0x21, "$ZBITOR", N, "ZBitOr"},
    {0x22, "$ZBITSET", N, "ZBitSet"},
    {0x23, "$ZBITSTR", N, "ZBitStr"},
    {0x24, "$ZBITXOR", N, "ZBitXor"},
    {0x25, "$ZBITFIND 3", N, "ZBitFind3"},
    {0x27, "$ZQCHAR", C1, "ZQChar"},
    {0x28, "$ZQASCII 1", N, "ZQAscii1"},
    {0x29, "$ZQASCII 2", N, "ZQAscii2"},
    {0x2A, "ZWRITE reference", N, "ZWriteRef"},
    {0x2B, "$ZDATE 1", N, "ZDate1"},
    {0x2C, "$ZDATE 3", N, "ZDate3"},
    {0x2D, "$ZDATEH 1", N, "ZDateH1"},
    {0x2E, "$ZDATEH 2", N, "ZDateH2"},
    {0x2F, "$ZTIME 1", N, "ZTime1"},
    {0x30, "$ZTIME 2", N, "ZTime2"},
    {0x31, "$ZTIMEH 1", N, "ZTimeH1"},
    {0x32, "$ZTIMEH 2", N, "ZTimeH2"},
    {0x33, "XECUTE indirection", N, "XecuteIndirect"},
    {0x34, "IF indirection", N, "IfIndirect"},
    {0x35, "$QUIT", N, "PushQuit"},
    {0x36, "WRITE indirection", N, "WriteIndirect"},
    {0x37, "READ indirection", N, "ReadIndirect"},
    {0x38, "SET indirection", N, "SetIndirect"},
    {0x39, "GOTO indirection", N, "GotoIndirect"},
    {0x3A, "$HOROLOG", N, "PushHorolog"},
    {0x3B, "$ZTIMESTAMP", N, "PushZTimestamp"},
    {0x3C, "$ZVERSION", N, "PushZVersion"},
    {0x3D, "$ZTIMEZONE", N, "PushZTimezone"},
    {0x3E, "$JOB", N, "PushJob"},
    {0x3F, "$SYSTEM", N, "PushSystem"},
    {0x40, "ZZDUMP", N, "ZzDump"},
    {0x41, "$X", N, "PushX"},
    {0x42, "$Y", N, "PushY"},
    {0x43, "$KEY", N, "PushKey"},
    {0x44, "$ZA", N, "PushZA"},
    {0x45, "$ZB", N, "PushZB"},
    {0x46, "$TEST", N, "PushTest"},
    {0x47, "$STACK", N, "PushStack"},
    {0x48, "$STORAGE", N, "PushStorage"},
    {0x49, "$IO", N, "PushIo"},
    {0x4A, "$PRINCIPAL", N, "PushPrincipal"},
    {0x4B, "$TLEVEL", N, "PushTLevel"},
    {0x4C, "DO indirection", N, "DoIndirect"},
    {0x4D, "MERGE indirection", N, "MergeIndirect"},
    {0x4E, "KILL indirection", N, "KillIndirect"},
    {0x4F, "NEW indirection", N, "NewIndirect"},
    {0x50, "NEW $ESTACK", N, "NewEStack"},
    {0x51, "$ZNAME", N, "PushZName"},
    {0x52, "$REFERENCE", N, "PushReference"},
    {0x53, "NEW $ETRAP", N, "NewETrap"},
    {0x54, "NEW $ETRAP with value", N, "NewETrapValue"},
    {0x55, "$ESTACK", N, "PushEStack"},
    {0x56, "$ETRAP", N, "PushETrap"},
    {0x57, "$ECODE", N, "PushECode"},
    {0x58, "$ZERROR", N, "PushZError"},
    {0x59, "$ZPARENT", N, "PushZParent"},
    {0x5A, "$ZCHILD", N, "PushZChild"},
    {0x5B, "JOB indirection", N, "JobIndirect"},
    {0x5C, "OPEN indirection", N, "OpenIndirect"},
    {0x5D, "USE indirection", N, "UseIndirect"},
    {0x5E, "CLOSE indirection", N, "CloseIndirect"},
    {0x5F, "$ZEOF", N, "PushZEof"},
    {0x60, "VIEW indirection", N, "ViewIndirect"},
    {0x61, "BREAK indirection", N, "BreakIndirect"},
    {0x62, "VIEW", C1, "ViewCommand"},
    {0x63, "BREAK with expressions", C1, "BreakArgs"},
    {0x64, "argumentless BREAK", N, "BreakNoArgument"},
    {0x65, "$TRESTART", N, "PushTRestart"},
    {0x66, "HANG indirection", N, "HangIndirect"},
    {0x67, "$DEVICE", N, "PushDevice"},
    {0x68, "QUIT indirection", N, "QuitIndirect"},
    {0x69, "argumentless KVALUE", N, "KValueAll"},
    {0x6A, "KVALUE reference", N, "KValue"},
    {0x6B, "exclusive KVALUE", C1, "KValueExclusive"},
    {0x6C, "KVALUE indirection", N, "KValueIndirect"},
    {0x6D, "argumentless KSUBSCRIPTS", N, "KSubscriptsAll"},
    {0x6E, "KSUBSCRIPTS reference", N, "KSubscripts"},
    {0x6F, "exclusive KSUBSCRIPTS", C1, "KSubscriptsExclusive"},
    {0x70, "KSUBSCRIPTS indirection", N, "KSubscriptsIndirect"},
    {0x71, "$BIT value", N, "BitValue"},
    {0x72, "$BITCOUNT value", N, "BitCountValue"},
    {0x73, "$BITFIND value", N, "BitFindValue"},
    {0x74, "$BITLOGIC finish", N, "BitLogicFinish"},
    {0x75, "$BITLOGIC ~", N, "BitLogicNot"},
    {0x76, "$BITLOGIC &", N, "BitLogicAnd"},
    {0x77, "$BITLOGIC |", N, "BitLogicOr"},
    {0x78, "$ZTRAP", N, "PushZTrap"},
    {0x79, "ZZDUMP indirection", N, "ZzDumpIndirect"},
    {0x7A, "user $Z variable", N, "UserZVariable"},
    {0x7B, "user $Z function", N, "UserZFunction"},
    {0x7C, "user Z command", N, "UserZCommand"},
    {0x7D, "$ZHOROLOG", N, "PushZHorolog"},
    {0x7E, "$ZPCRESEARCH", N, "ZPcreSearch"},
    {0x7F, "$ZPCREREPLACE", N, "ZPcreReplace"},
    {0x80, "ZNSPACE indirection", N, "ZNspaceIndirect"},
    {0x81, "ZWRITE indirection", N, "ZWriteIndirect"},
    {0x82, "ZTRAP indirection", N, "ZTrapIndirect"},
    {0x83, "ZTRAP value", N, "ZTrap"},
    {0x84, "argumentless ZTRAP", N, "ZTrapNoArgument"},
    {0x85, "raise SYNTAX of a line", N, "RaiseLineSyntax"},
    {0x86, "argumentless ZNEW", N, "ZNewAll"},
    {0x87, "ZNEW name", N, "ZNew"},
    {0x88, "ZNEW indirection", N, "ZNewIndirect"},
    {0x89, "ZNEW list", C1, "ZNewList"},
    {0x8A, "$ZPCREMATCH", N, "ZPcreMatch"},
    {0x8B, "$ZBITCAT", N, "ZBitCat"},
    {0x8C, "$ZBITEXTRACT", N, "ZBitExtract"},
    {0x8D, "$ZBITROT", N, "ZBitRot"},
    {0x8E, "$ZBOOLEAN", N, "ZBoolean"},
    {0x8F, "$REPLACE", N, "Replace"},
    {0x90, "$DATA with target", N, "DataTarget"},
    {0x91, "ZPRINT all", N, "ZPrintAll"},
    {0x92, "ZPRINT range", N, "ZPrintRange"},
    {0x93, "ZPRINT indirection", N, "ZPrintIndirect"},
    {0x94, "$ZVERSION(n)", N, "ZVersionPart"},
    {0x95, "$LISTVALID", N, "ListValid"},
    {0x96, "$LISTTOSTRING 1", N, "ListToString1"},
    {0x97, "$LISTTOSTRING 2", N, "ListToString2"},
    {0x98, "$LISTFROMSTRING 1", N, "ListFromString1"},
    {0x99, "$LISTFROMSTRING 2", N, "ListFromString2"},
    {0x9A, "LOCK indirection", N, "LockIndirect"},
    {0x9B, "$BIT reference", N, "BitRef"},
    {0x9C, "$BITCOUNT reference", N, "BitCountRef"},
    {0x9D, "$BITFIND reference", N, "BitFindRef"},
    {0x9E, "$ZPREVIOUS", N, "ZPrevious"},
    {0x9F, "NEW $TEST", N, "NewTest"},
    {0xA0, "NEW $TEST with value", N, "NewTestValue"},
    {0xA1, "not sorts after or equal", N, "NotSortsAfterOrEqual"},
    {0xA2, "sorts after or equal", N, "SortsAfterOrEqual"},
    {0xA3, "not follows or equal", N, "NotFollowsOrEqual"},
    {0xA4, "follows or equal", N, "FollowsOrEqual"},
    {0xA5, "negated !!", N, "NotXor"},
    {0xA6, "!!", N, "Xor"},
    {0xA7, "NEW $REFERENCE", N, "NewReference"},
    {0xA8, "NEW $REFERENCE with value", N, "NewReferenceValue"},
    {0xA9, "raise SSVN NAME", N, "RaiseSsvnName"},
};

// The invalid first-level codes as the instruction set lists them.
const std::set<int> kInvalidFirstLevel = {0x22, 0x29, 0x44, 0x6C, 0x8D, 0x99, 0xA4, 0xA5,
                                          0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xF0, 0xF2,
                                          0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
                                          0xFB, 0xFC, 0xFF};

// Compares one level of the table with its rows in both directions: a listed code must be valid
// with the same layout and name, an unlisted one must be in `invalid` and marked so in the table.
// The function returns void because the ASSERT macros leave it with a plain return. That ends this
// check only, and the calling test carries on behind the call.
void CheckLevel(const Row* rows, size_t count, const OpcodeInfo* table, size_t tableSize,
                const std::set<int>& invalid, const char* level) {
  // Holds pointers into the constant row arrays, which outlive the call.
  std::map<int, const Row*> byCode;
  for (size_t i = 0; i < count; ++i) {
    // emplace keeps the first row and reports false for a second one with the same code. Without
    // this check a doubled row would be dropped silently, and the row counts in the tests below
    // could add up while a code is absent.
    ASSERT_TRUE(byCode.emplace(rows[i].code, &rows[i]).second)
        << level << " code listed twice: " << rows[i].code;
  }
  // Walks the table and not the rows, so that codes without a row are visited as well.
  for (size_t code = 0; code < tableSize; ++code) {
    SCOPED_TRACE(std::string(level) + " code " + std::to_string(code));
    const OpcodeInfo& info = table[code];
    // The table is indexed by the code itself, as in kOpcodeInfo[code]. An entry left out or put
    // in at the wrong spot would shift all entries behind it, and this line reports the first
    // index where that happens.
    EXPECT_EQ(info.code, code);
    const auto it = byCode.find(static_cast<int>(code));
    // No row, so the code has to be a deliberate gap. First-level 0x22 is an example: it is in the
    // invalid set, and its entry must say Invalid with no operands. A code forgotten in both lists
    // fails at the first check here.
    if (it == byCode.end()) {
      EXPECT_TRUE(invalid.count(static_cast<int>(code)) == 1) << "unlisted code is not invalid";
      EXPECT_EQ(info.emission, OpEmission::Invalid);
      // An invalid code has no operands, so its entry must not suggest bytes to skip. The name of
      // such an entry is not compared.
      EXPECT_EQ(info.layout, OperandLayout::None);
      // There is no row to compare with, and `it` must not be dereferenced below.
      continue;
    }
    // The opposite slip: a code that has a row and is in the invalid set too.
    EXPECT_EQ(invalid.count(static_cast<int>(code)), 0u);
    // Any other emission passes here. Which one a code must have is the subject of WhoEmitsWhat.
    EXPECT_NE(info.emission, OpEmission::Invalid) << it->second->operation;
    // The layout tells a reader of the tape how many bytes to skip. With a wrong one, decoding
    // goes on in the middle of an operand. For 0x42 the row asks for DistanceU16FromField, and
    // plain DistanceU16 would fail although both take two bytes.
    EXPECT_EQ(info.layout, it->second->layout) << it->second->operation;
    // STREQ compares the characters; a plain EQ on two char pointers would compare addresses.
    EXPECT_STREQ(info.name, it->second->name) << it->second->operation;
  }
}

TEST(OpcodeTable, FirstLevelMatchesTheInstructionSet) {
  // The 27 invalid codes leave 229 rows. The sum alone could hide a doubled row that makes up for
  // an absent one, which CheckLevel then reports. A new opcode moves one code from the invalid set
  // to the rows and keeps the sum.
  EXPECT_EQ(std::size(kFirstLevel) + kInvalidFirstLevel.size(), 256u);
  CheckLevel(kFirstLevel, std::size(kFirstLevel), kOpcodeInfo, kOpcodeCount, kInvalidFirstLevel,
             "first-level");
}

TEST(OpcodeTable, SecondLevelMatchesTheInstructionSet) {
  // The codes run from 0x00 to 0xA9, which makes 170, and the one gap at 0x26 has no row. A code
  // added at the end raises this number and also moves the bounds tested below.
  EXPECT_EQ(std::size(kSecondLevel) + 1, 170u);
  // The invalid set names the gap alone, so a table with entries beyond 0xA9 would fail here as
  // unlisted.
  CheckLevel(kSecondLevel, std::size(kSecondLevel), kOpcodeFeInfo, kOpcodeFeCount, {0x26},
             "second-level");
  // Every second byte above A9 is invalid.
  for (int code = 0xAA; code <= 0xFF; ++code) {
    // These 86 bytes lie behind the last row, so the function has to refuse them by range. The
    // loop counts in int because a uint8_t would wrap from 0xFF to 0 and never end.
    EXPECT_FALSE(IsValidOpcodeFe(static_cast<uint8_t>(code))) << code;
  }
  // The two edges of the rule: 0xA9 is the last valid code, and 0x26 is inside the range but still
  // refused.
  EXPECT_TRUE(IsValidOpcodeFe(0xA9));
  EXPECT_FALSE(IsValidOpcodeFe(0x26));
}

// The table checks above work on plain numbers and never use an enumerator. The emitters take
// enumerators, so these samples tie the two together: an enumerator inserted without a value of
// its own would move those behind it, and the later samples would show it.
TEST(OpcodeTable, EnumValuesAreTheCodes) {
  // A sample across the table: each enumerator is its row's code.
  EXPECT_EQ(static_cast<int>(Op::PushPoolByte), 0x01);
  EXPECT_EQ(static_cast<int>(Op::PostCondition), 0x42);
  EXPECT_EQ(static_cast<int>(Op::ReturnFromIndirect), 0x6D);
  EXPECT_EQ(static_cast<int>(Op::EndOfLine), 0xCD);
  EXPECT_EQ(static_cast<int>(Op::PushInlineValue), 0xDA);
  // The prefix in front of each second-level code: RaiseLineSyntax goes on the tape as FE 85. The
  // same byte value can therefore mean two things, as 0x85 alone is the long '&& header.
  EXPECT_EQ(static_cast<int>(Op::SecondLevel), 0xFE);
  EXPECT_EQ(static_cast<int>(OpFe::RaiseLineSyntax), 0x85);
  // The last row of the second level, so a shift anywhere before it that is not made good would
  // show here.
  EXPECT_EQ(static_cast<int>(OpFe::RaiseSsvnName), 0xA9);
  // The name functions must give the text of the table row, here the one of 0x0F, and for the
  // second level the one of 0xA6.
  EXPECT_STREQ(OpName(Op::Add), "Add");
  EXPECT_STREQ(OpFeName(OpFe::Xor), "Xor");
}

TEST(OpcodeTable, WhoEmitsWhat) {
  // Pool forms and the routine framing are routine-mode only; inline forms
  // direct-mode only; four codes are written by the interpreter; six list
  // forms are accepted but never written.
  const std::set<int> routineOnly = {0x01, 0x02, 0x03, 0x1E, 0x1F, 0x7C, 0x7D, 0xA0,
                                     0xA1, 0xA2, 0xA3, 0xCC, 0xCE, 0xD0, 0xED, 0xEE};
  // The inline value and the five inline names. They carry their data in the tape, which is what
  // direct mode needs, as it leaves the pool empty. Each is the third member of one of the name
  // triples tested at the end.
  const std::set<int> directOnly = {0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xEF};
  const std::set<int> runTime = {0x4E, 0x57, 0x6D, 0xFD};
  const std::set<int> notEmitted = {0x8E, 0x8F, 0x92, 0x96, 0x97, 0x9A};
  // All 256 codes are visited, the invalid ones included. Those are in none of the four sets, so
  // for them each comparison below is false on both sides.
  for (int code = 0; code < 256; ++code) {
    const OpEmission e = kOpcodeInfo[code].emission;
    SCOPED_TRACE(code);
    // Comparing two truth values checks both directions at once. 0xED has to be RoutineMode
    // because it is in the set, and 0x0F must not be, because it is not. A code that changes its
    // emission fails in the line of its old set and in that of its new one.
    EXPECT_EQ(e == OpEmission::RoutineMode, routineOnly.count(code) == 1);
    EXPECT_EQ(e == OpEmission::DirectMode, directOnly.count(code) == 1);
    EXPECT_EQ(e == OpEmission::RunTime, runTime.count(code) == 1);
    // A code in none of the sets, such as 0x0F, passes all four lines if its emission is none of
    // these. That it is not Invalid either is left to CheckLevel.
    EXPECT_EQ(e == OpEmission::NotEmitted, notEmitted.count(code) == 1);
  }
  for (const OpcodeInfo& info : kOpcodeFeInfo) {
    // The gap has an entry in the table, marked Invalid, so it has to be passed over.
    if (info.code == 0x26) continue;
    // The second level has no forms bound to one mode: none of its rows has a pool or inline
    // layout, so one emission holds for all its valid codes.
    EXPECT_EQ(info.emission, OpEmission::Compiled) << info.name;
  }
}

// The size counts the bytes behind the opcode. A fixed layout gives its sum, such as 1 + 2 = 3 for
// the FOR header and 4 + 4 = 8 for the two int32 values. The second-level prefix counts one byte,
// the second code, and the operands of that code come on top.
TEST(OpcodeTable, OperandSizes) {
  struct Case {
    OperandLayout layout;
    // -1 means that the size depends on the data and must be read from the tape. An inline name
    // "X" has 2 + 1 = 3 operand bytes and "XY" has 4; an inline value has 6 for an int32 and 10
    // for a double. A caller must test for -1 before adding the size to an offset, or it would
    // step backwards.
    int size;
  };
  const Case cases[] = {
      {L::None, 0},           {L::PoolU8, 1},           {L::PoolU16, 2},
      {L::CountU8, 1},        {L::DotLevelU8, 1},       {L::DistanceU8, 1},
      {L::DistanceU16, 2},    {L::DistanceU16FromField, 2}, {L::CountU8DistanceU16, 3},
      {L::InlineName, -1},    {L::InlineValue, -1},     {L::TwoI32, 8},
      {L::ConditionalPrefix, 0}, {L::SourceTrailer, 0}, {L::SecondLevelPrefix, 1},
  };
  // The layout is cast to int so that a failure message shows its number.
  for (const Case& c : cases) EXPECT_EQ(OperandSize(c.layout), c.size) << static_cast<int>(c.layout);
}

// The EmitName test takes its expected bytes from these same triples, so a wrong code in one of
// them would pass there. Here the numbers are written out. In each triple the two-byte pool form
// is the code right after the one-byte form, while the inline form sits elsewhere in the table.
TEST(OpcodeTable, NameTriplesOfEmitName) {
  struct Case {
    NameOpcodes ops;
    // In the order of the choice EmitName makes: routine mode with an offset below 256, routine
    // mode from 256 on, and direct mode.
    int poolByte, poolWord, inlineForm;
  };
  const Case cases[] = {
      {kStringConstantOps, 0x01, 0x02, 0xDA}, {kLocalRefOps, 0x1E, 0x1F, 0xE5},
      {kLocalValueOps, 0xED, 0xEE, 0xEF},     {kGlobalRefOps, 0xA0, 0xA1, 0xE2},
      {kEnvGlobalRefOps, 0xA2, 0xA3, 0xE3},   {kSsvnNameOps, 0x7C, 0x7D, 0xE4},
  };
  for (const Case& c : cases) {
    // All three members are checked, since a mix-up between two triples would still give valid
    // code, for instance a reference pushed where a value is wanted.
    EXPECT_EQ(static_cast<int>(c.ops.poolByte), c.poolByte);
    EXPECT_EQ(static_cast<int>(c.ops.poolWord), c.poolWord);
    EXPECT_EQ(static_cast<int>(c.ops.inlineForm), c.inlineForm);
  }
}

}  // namespace
}  // namespace orx
