// orx_opcodes.h - the byte-code instruction set: the one table of opcodes.
//
// Every instruction is one opcode byte, or the prefix FE and a second byte
// 00..A9, followed by its operands (little-endian, unaligned). Routine objects
// are stored in the database, so the numbering and the operand layouts below
// are a persistent format: a code never changes its meaning or its operands.
//
// Two X-macro tables hold the whole definition, one row per code, in code
// order, with no gaps (the invalid codes are rows too, marked Invalid):
//
//     X(code, Name, layout, emission, "one-line meaning")
//
//   ORX_OPCODES     the 256 first-level codes 00..FF
//   ORX_OPCODES_FE  the 170 second-level codes FE 00..FE A9
//
// Everything else derives from these rows: the enums Op and OpFe, the name,
// layout, emission and validity tables below, the emitters of the code tape
// (which take Op/OpFe values, never raw numbers), the interpreter's two
// dispatch tables and the disassembler. Never keep a second list of codes.
//
// `layout` says which operand bytes follow the opcode (see OperandLayout);
// `emission` says who writes the code: the compiler in either mode, only in
// routine mode (pool operands, line framing of routine objects), only in
// direct mode (inline names and values), the interpreter at run time, nobody
// (codes the interpreter accepts but the compiler never writes), or nobody
// because the code is invalid (executing it raises BYTECODE, Z error 45).
//
// Header-only and constexpr; usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orx {

// What follows an opcode byte. A disassembler can find every instruction's
// length from this and the operand bytes alone.
enum class OperandLayout : uint8_t {
  // Nothing follows the opcode, so the next instruction starts one byte on. Values the instruction
  // works with come from the evaluation stack instead: 0F (Add) at offset 0010 is complete in one
  // byte, and decoding goes on at 0011.
  None,                // no operand bytes
  // One byte reaches pool offsets 0 to 255 only. The operand is a byte position in the pool and
  // not an entry number, so 01 05 means the entry that starts at byte 5, which must be the start
  // of an entry and not its middle.
  PoolU8,              // LiteralPool offset, 1 byte (routine mode)
  // Little-endian, so pool offset 300 (hex 012C) is stored as 2C 01 and the whole instruction is
  // 02 2C 01. The largest offset it can name is 65535, which limits where an entry can start if
  // code is to refer to it.
  PoolU16,             // LiteralPool offset, u16 (routine mode)
  // The range is 0 to 255, so a longer list cannot be expressed in one instruction. What is
  // counted depends on the row: 43 03 sets three targets, while 3E 03 builds a $CHAR result from
  // three codes.
  CountU8,             // a count, 1 byte
  // Has the same size as a count but is a layout of its own, because its range starts at 1: zero
  // is not a dot level. CC 02 opens a line at dot level 2.
  DotLevelU8,          // dot level 1..255, 1 byte (CC)
  // Unsigned, so it can only lead forward, by at most 255 bytes. Example: 76 05 at offset 0010 has
  // its operand at 0011, counting starts at 0012, and the target is 0017. A distance of 0 leads to
  // the next instruction.
  DistanceU8,          // forward distance, 1 byte, counted from the byte behind it
  // Same rule as the one-byte form, but the field is a byte longer, so the base moves too.
  // Example: 77 05 00 at offset 0010 has its field at 0011 and 0012, counting starts at 0013, and
  // the target is 0018. Swapping a short jump for a long one therefore shifts the code behind it
  // by one byte.
  DistanceU16,         // forward distance, u16, counted from the byte behind it
  // The base lies two bytes earlier than for DistanceU16, so the distance includes the field
  // itself. Example: 42 05 00 at offset 0010 has its field at 0011 and its target at 0016, where
  // DistanceU16 would give 0018. A target directly behind the instruction needs distance 2, not 0.
  // Code that computes targets must keep the two layouts apart.
  DistanceU16FromField,  // forward distance, u16, counted from its own first byte (42)
  // Three operand bytes in the order count, low distance byte, high distance byte. Example: DF 02
  // 0A 00 at offset 0010 has two parameters, counting starts at 0014, and the target is 001E, the
  // first byte behind ten bytes of parameter code.
  CountU8DistanceU16,  // a count byte, then a u16 distance counted from behind both (DF)
  // The length field does not count itself, so the operand takes 2 + length bytes. Example: E5 03
  // 00 41 42 43 names ABC with five operand bytes, six with the opcode. A decoder needs both
  // length bytes before it can tell where the instruction ends.
  InlineName,          // u16 length, then that many name bytes (direct mode)
  // The head decides both the kind and the size of what follows. For a string the head is its
  // length, so DA 03 00 41 42 43 pushes "ABC"; other heads mark numbers. When the head is no
  // stored kind the size is unknown, and a decoder cannot find the next instruction.
  InlineValue,         // a whole value image: u16 head and its payload (DA)
  // Four bytes each, position first and tape length second, so the instruction takes nine bytes
  // with its opcode. The fields are unaligned, like all operands here, and have to be read
  // bytewise or by a copy, not through an i32 pointer.
  TwoI32,              // two i32: instruction position and tape length (6D)
  // Decoding treats the prefix as a complete one-byte instruction and the conditioned one as the
  // next. Skipping at run time must pass over that next instruction with its operands, so its full
  // length is needed: behind D9, the instruction 43 02 is two bytes to skip, and FE 0F 02 is
  // three.
  ConditionalPrefix,   // none of its own; the next instruction is the conditioned one (D9)
  // The only layout whose data lies in front of the opcode. The bytes 05 00 D0 are one trailer for
  // pool offset 5, yet decoding them forward from the first byte would give WriteChar, Nop and
  // then D0. A lister must recognise the trailer from the end of the line record before it decodes
  // these bytes as instructions.
  SourceTrailer,       // none behind it; the u16 pool offset of the source precedes it (D0)
  // Covers the selecting byte alone. The selected second-level row has a layout of its own, whose
  // operands come behind it: FE 0F 02 is the prefix, the ZLChar code and a count of 2, three bytes
  // in all.
  SecondLevelPrefix,   // one byte selecting a second-level opcode (FE)
};

// Who writes an opcode.
enum class OpEmission : uint8_t {
  // Valid in both kinds of code, so the disassembler has no mode note to give. This is also the
  // enumerator with value zero, so a zero-initialised row would pass for a compiled code; the
  // table checks below keep such rows from arising.
  Compiled,     // the compiler, in either mode
  // Includes the rows with a pool operand, since direct code carries its names and values inline
  // and has no pool to refer to. The line and routine framing codes 03, CC, CE and D0 belong here
  // as well.
  RoutineMode,  // the compiler, in routine mode only
  // The codes DA, E2 to E5 and EF, whose operands carry the text or value itself. They are the
  // counterparts of the pool forms, so the same source produces different bytes in the two modes.
  DirectMode,   // the compiler, in direct mode only
  // The codes 4E, 57, 6D and FD. They count as valid opcodes, so a validity test alone does not
  // tell code written by the compiler from code the interpreter placed.
  RunTime,      // the interpreter, behind or around code it runs
  // Used by the list codes 8E, 8F, 92, 96, 97 and 9A. They still need handlers and keep their
  // numbers, because validity depends only on Invalid and these codes pass it.
  NotEmitted,   // accepted by the interpreter, never written
  // The one emission the validity functions test for. Such codes keep a row so that a table can be
  // indexed by the byte directly; their layout is None, which gives the undecodable byte a length
  // of one.
  Invalid,      // no operation: executing it raises BYTECODE
};

// clang-format off
#define ORX_OPCODES(X) \
  X(0x00, Nop,                  None,        Compiled,    "no operation (closes a plain short-circuit operand)") \
  X(0x01, PushPoolByte,         PoolU8,      RoutineMode, "push the pool entry at a one-byte offset") \
  X(0x02, PushPoolWord,         PoolU16,     RoutineMode, "push the pool entry at a two-byte offset") \
  X(0x03, DoDottedBlock,        None,        RoutineMode, "argumentless DO: run the dotted block below the line") \
  X(0x04, WriteValue,           None,        Compiled,    "WRITE the value on top") \
  X(0x05, WriteChar,            None,        Compiled,    "WRITE *expr: write the character of the code on top") \
  X(0x06, WriteTab,             None,        Compiled,    "tab to the column on top (?expr)") \
  X(0x07, WriteFormFeed,        None,        Compiled,    "form feed (#)") \
  X(0x08, WriteNewLine,         None,        Compiled,    "new line (!)") \
  X(0x09, WriteAllLocals,       None,        Compiled,    "argumentless WRITE or ZWRITE: list all local variables") \
  X(0x0A, DoEntryRef,           None,        Compiled,    "DO the entry reference below the top") \
  X(0x0B, DoEntryRefIf,         None,        Compiled,    "DO with argument postcondition") \
  X(0x0C, Open,                 CountU8,     Compiled,    "OPEN with n device parameters") \
  X(0x0D, Use,                  CountU8,     Compiled,    "USE with n device parameters") \
  X(0x0E, Concatenate,          None,        Compiled,    "A_B") \
  X(0x0F, Add,                  None,        Compiled,    "A+B") \
  X(0x10, Subtract,             None,        Compiled,    "A-B") \
  X(0x11, Multiply,             None,        Compiled,    "A*B") \
  X(0x12, Divide,               None,        Compiled,    "A/B") \
  X(0x13, Modulo,               None,        Compiled,    "A#B") \
  X(0x14, IntegerDivide,        None,        Compiled,    "A\\B") \
  X(0x15, Power,                None,        Compiled,    "A**B") \
  X(0x16, UnaryPlus,            None,        Compiled,    "+A: numeric interpretation") \
  X(0x17, UnaryMinus,           None,        Compiled,    "-A") \
  X(0x18, Not,                  None,        Compiled,    "'A (also closes a negated short-circuit operand)") \
  X(0x19, Greater,              None,        Compiled,    "A>B") \
  X(0x1A, Less,                 None,        Compiled,    "A<B") \
  X(0x1B, And,                  None,        Compiled,    "A&B") \
  X(0x1C, Or,                   None,        Compiled,    "A!B") \
  X(0x1D, Equal,                None,        Compiled,    "A=B") \
  X(0x1E, PushLocalRefByte,     PoolU8,      RoutineMode, "push a local variable reference named by the pool") \
  X(0x1F, PushLocalRefWord,     PoolU16,     RoutineMode, "as 1E with a two-byte offset") \
  X(0x20, NameIndirect,         None,        Compiled,    "@X: the popped text becomes a reference") \
  X(0x21, AddIndirectSubscripts, CountU8,    Compiled,    "@X@(...): add n subscripts to an indirect reference") \
  X(0x22, Invalid22,            None,        Invalid,     "invalid") \
  X(0x23, AddSubscripts,        CountU8,     Compiled,    "add n subscripts to the reference below them") \
  X(0x24, MnemonicControl,      CountU8,     Compiled,    "/name(args): mnemonic control on the current device") \
  X(0x25, Contains,             None,        Compiled,    "A[B") \
  X(0x26, Follows,              None,        Compiled,    "A]B") \
  X(0x27, SortsAfter,           None,        Compiled,    "A]]B") \
  X(0x28, NotGreater,           None,        Compiled,    "A'>B, A<=B") \
  X(0x29, Invalid29,            None,        Invalid,     "invalid") \
  X(0x2A, NotLess,              None,        Compiled,    "A'<B, A>=B") \
  X(0x2B, NotAnd,               None,        Compiled,    "A'&B") \
  X(0x2C, NotOr,                None,        Compiled,    "A'!B") \
  X(0x2D, NotEqual,             None,        Compiled,    "A'=B") \
  X(0x2E, NotContains,          None,        Compiled,    "A'[B") \
  X(0x2F, NotFollows,           None,        Compiled,    "A']B") \
  X(0x30, NotSortsAfter,        None,        Compiled,    "A']]B") \
  X(0x31, Find2,                None,        Compiled,    "$FIND(s,t)") \
  X(0x32, Find3,                None,        Compiled,    "$FIND(s,t,n)") \
  X(0x33, Translate2,           None,        Compiled,    "$TRANSLATE(s,from)") \
  X(0x34, Translate3,           None,        Compiled,    "$TRANSLATE(s,from,to)") \
  X(0x35, Random,               None,        Compiled,    "$RANDOM(n)") \
  X(0x36, Reverse,              None,        Compiled,    "$REVERSE(s)") \
  X(0x37, Length1,              None,        Compiled,    "$LENGTH(s)") \
  X(0x38, Length2,              None,        Compiled,    "$LENGTH(s,d)") \
  X(0x39, Extract1,             None,        Compiled,    "$EXTRACT(s)") \
  X(0x3A, Extract2,             None,        Compiled,    "$EXTRACT(s,from)") \
  X(0x3B, Extract3,             None,        Compiled,    "$EXTRACT(s,from,to)") \
  X(0x3C, Ascii1,               None,        Compiled,    "$ASCII(s)") \
  X(0x3D, Ascii2,               None,        Compiled,    "$ASCII(s,pos)") \
  X(0x3E, Char,                 CountU8,     Compiled,    "$CHAR with n codes") \
  X(0x3F, Justify2,             None,        Compiled,    "$JUSTIFY(x,width)") \
  X(0x40, Justify3,             None,        Compiled,    "$JUSTIFY(x,width,decimals)") \
  X(0x41, TargetDevice,         None,        Compiled,    "SET target $DEVICE") \
  X(0x42, PostCondition,        DistanceU16FromField, Compiled, "command postcondition: when false skip to the end of the command") \
  X(0x43, Set,                  CountU8,     Compiled,    "SET n targets to the value") \
  X(0x44, Invalid44,            None,        Invalid,     "invalid") \
  X(0x45, TargetKey,            None,        Compiled,    "SET target $KEY") \
  X(0x46, TargetX,              None,        Compiled,    "SET target $X") \
  X(0x47, TargetY,              None,        Compiled,    "SET target $Y") \
  X(0x48, TargetPiece2,         None,        Compiled,    "SET target $PIECE(ref,d)") \
  X(0x49, TargetExtract1,       None,        Compiled,    "SET target $EXTRACT(ref)") \
  X(0x4A, TargetECode,          None,        Compiled,    "SET target $ECODE") \
  X(0x4B, TargetETrap,          None,        Compiled,    "SET target $ETRAP") \
  X(0x4C, TargetZError,         None,        Compiled,    "SET target $ZERROR") \
  X(0x4D, ZDll,                 CountU8,     Compiled,    "$ZDLL with n arguments") \
  X(0x4E, ETrapCodeEnd,         None,        RunTime,     "end of $ETRAP code: restore marks, go on unwinding") \
  X(0x4F, QLength,              None,        Compiled,    "$QLENGTH(n)") \
  X(0x50, QSubscript,           None,        Compiled,    "$QSUBSCRIPT(n,i)") \
  X(0x51, ZUCase,               None,        Compiled,    "$ZUCASE(s)") \
  X(0x52, ZLCase,               None,        Compiled,    "$ZLCASE(s)") \
  X(0x53, ZConvert,             CountU8,     Compiled,    "$ZCONVERT with n arguments") \
  X(0x54, Get1,                 None,        Compiled,    "$GET(glvn)") \
  X(0x55, Get2,                 None,        Compiled,    "$GET(glvn,default)") \
  X(0x56, Name1,                None,        Compiled,    "$NAME(glvn)") \
  X(0x57, XecuteCodeEnd,        None,        RunTime,     "end marker behind XECUTE code; reaching it raises BYTECODE") \
  X(0x58, Name2,                None,        Compiled,    "$NAME(glvn,n)") \
  X(0x59, PatternMatch,         None,        Compiled,    "A?pattern") \
  X(0x5A, NotPatternMatch,      None,        Compiled,    "A'?pattern") \
  X(0x5B, TakePatternValue,     None,        Compiled,    "value of an indirect pattern's reference") \
  X(0x5C, TransactionArgsUnimplemented, None, Compiled,   "transaction command with arguments: raises UNIMPLEMENTED") \
  X(0x5D, ListBuild,            CountU8,     Compiled,    "$LISTBUILD with n elements") \
  X(0x5E, List3,                None,        Compiled,    "$LIST(l,from,to)") \
  X(0x5F, ListFind,             None,        Compiled,    "$LISTFIND(l,v,after)") \
  X(0x60, ListGet,              None,        Compiled,    "$LISTGET(l,pos,default)") \
  X(0x61, FNumber2,             None,        Compiled,    "$FNUMBER(x,codes)") \
  X(0x62, FNumber3,             None,        Compiled,    "$FNUMBER(x,codes,decimals)") \
  X(0x63, Piece2,               None,        Compiled,    "$PIECE(s,d)") \
  X(0x64, Piece3,               None,        Compiled,    "$PIECE(s,d,from)") \
  X(0x65, Piece4,               None,        Compiled,    "$PIECE(s,d,from,to)") \
  X(0x66, Lock,                 None,        Compiled,    "LOCK the references above the list mark") \
  X(0x67, LockIncrement,        None,        Compiled,    "LOCK +") \
  X(0x68, LockDecrement,        None,        Compiled,    "LOCK -") \
  X(0x69, PushLockListMark,     None,        Compiled,    "push the LOCK list mark") \
  X(0x6A, UnlockAll,            None,        Compiled,    "argumentless LOCK") \
  X(0x6B, PushNull,             None,        Compiled,    "push null (an omitted part or argument)") \
  X(0x6C, Invalid6C,            None,        Invalid,     "invalid") \
  X(0x6D, ReturnFromIndirect,   TwoI32,      RunTime,     "return from run-time compiled code to ip with tape length end") \
  X(0x6E, PushZGuid,            None,        Compiled,    "$ZGUID") \
  X(0x6F, PushLockRefMark,      None,        Compiled,    "push the mark behind each LOCK reference") \
  X(0x70, ListData,             None,        Compiled,    "$LISTDATA(l,pos)") \
  X(0x71, Order1,               None,        Compiled,    "$ORDER(glvn)") \
  X(0x72, Order2,               None,        Compiled,    "$ORDER(glvn,dir)") \
  X(0x73, Data,                 None,        Compiled,    "$DATA(glvn)") \
  X(0x74, Query1,               None,        Compiled,    "$QUERY(glvn)") \
  X(0x75, Query2,               None,        Compiled,    "$QUERY(glvn,dir)") \
  X(0x76, JumpIfFalseByte,      DistanceU8,  Compiled,    "$SELECT: pop; when false jump forward") \
  X(0x77, JumpIfFalseWord,      DistanceU16, Compiled,    "long form of 76") \
  X(0x78, SelectNoneTrue,       None,        Compiled,    "end of $SELECT: no condition was true") \
  X(0x79, JumpByte,             DistanceU8,  Compiled,    "$SELECT: jump forward") \
  X(0x7A, JumpWord,             DistanceU16, Compiled,    "long form of 79") \
  X(0x7B, ViewFunction,         CountU8,     Compiled,    "$VIEW with n arguments") \
  X(0x7C, PushSsvnNameByte,     PoolU8,      RoutineMode, "push a structured system variable name from the pool") \
  X(0x7D, PushSsvnNameWord,     PoolU16,     RoutineMode, "as 7C with a two-byte offset") \
  X(0x7E, TargetExtract2,       None,        Compiled,    "SET target $EXTRACT(ref,n)") \
  X(0x7F, TargetExtract3,       None,        Compiled,    "SET target $EXTRACT(ref,n,m)") \
  X(0x80, ShortAndByte,         DistanceU8,  Compiled,    "A&&B header: false skips and pushes 0") \
  X(0x81, ShortAndWord,         DistanceU16, Compiled,    "as 80, two-byte distance") \
  X(0x82, ShortOrByte,          DistanceU8,  Compiled,    "A||B header: true skips and pushes 1") \
  X(0x83, ShortOrWord,          DistanceU16, Compiled,    "as 82, two-byte distance") \
  X(0x84, ShortNotAndByte,      DistanceU8,  Compiled,    "A'&&B header: false skips and pushes 1") \
  X(0x85, ShortNotAndWord,      DistanceU16, Compiled,    "as 84, two-byte distance") \
  X(0x86, ShortNotOrByte,       DistanceU8,  Compiled,    "A'||B header: true skips and pushes 0") \
  X(0x87, ShortNotOrWord,       DistanceU16, Compiled,    "as 86, two-byte distance") \
  X(0x88, TargetPiece3,         None,        Compiled,    "SET target $PIECE(ref,d,n)") \
  X(0x89, TargetPiece4,         None,        Compiled,    "SET target $PIECE(ref,d,n,m)") \
  X(0x8A, Halt,                 None,        Compiled,    "HALT") \
  X(0x8B, Hang,                 None,        Compiled,    "HANG the seconds on top") \
  X(0x8C, KillAll,              None,        Compiled,    "argumentless KILL") \
  X(0x8D, Invalid8D,            None,        Invalid,     "invalid") \
  X(0x8E, PushKillListMark,     None,        NotEmitted,  "push the KILL list mark") \
  X(0x8F, KillList,             None,        NotEmitted,  "KILL every reference above the KILL list mark") \
  X(0x90, KillExclusive,        CountU8,     Compiled,    "KILL (a,b,...): kill every local not listed") \
  X(0x91, LocalNameIndirect,    None,        Compiled,    "@atom in a name position: a local reference") \
  X(0x92, PushListMark,         None,        NotEmitted,  "push the list mark 92") \
  X(0x93, Kill,                 None,        Compiled,    "KILL one reference") \
  X(0x94, Job,                  CountU8,     Compiled,    "JOB with n job parameters") \
  X(0x95, NewAll,               None,        Compiled,    "argumentless NEW") \
  X(0x96, PushNewListMark,      None,        NotEmitted,  "push the NEW list mark") \
  X(0x97, NewList,              None,        NotEmitted,  "NEW every name above the NEW list mark") \
  X(0x98, NewExclusive,         CountU8,     Compiled,    "NEW (a,b,...): hide every other local") \
  X(0x99, Invalid99,            None,        Invalid,     "invalid") \
  X(0x9A, NewPopped,            None,        NotEmitted,  "list marker 9A: one name to NEW lies under it (NEW list)") \
  X(0x9B, New,                  None,        Compiled,    "NEW one local name") \
  X(0x9C, NewWithValue,         None,        Compiled,    "NEW name=expr") \
  X(0x9D, ListLength,           None,        Compiled,    "$LISTLENGTH(l)") \
  X(0x9E, ListSame,             None,        Compiled,    "$LISTSAME(a,b)") \
  X(0x9F, PushNakedRef,         None,        Compiled,    "push a naked reference") \
  X(0xA0, PushGlobalRefByte,    PoolU8,      RoutineMode, "push a global reference named by the pool") \
  X(0xA1, PushGlobalRefWord,    PoolU16,     RoutineMode, "as A0 with a two-byte offset") \
  X(0xA2, PushEnvGlobalRefByte, PoolU8,      RoutineMode, "push a global reference with the environment below") \
  X(0xA3, PushEnvGlobalRefWord, PoolU16,     RoutineMode, "as A2 with a two-byte offset") \
  X(0xA4, InvalidA4,            None,        Invalid,     "invalid") \
  X(0xA5, InvalidA5,            None,        Invalid,     "invalid") \
  X(0xA6, TargetQSubscript,     None,        Compiled,    "SET target $QSUBSCRIPT(ref,n)") \
  X(0xA7, TStart,               None,        Compiled,    "TSTART") \
  X(0xA8, TRestart,             None,        Compiled,    "TRESTART") \
  X(0xA9, TRollback,            None,        Compiled,    "TROLLBACK") \
  X(0xAA, TCommit,              None,        Compiled,    "TCOMMIT") \
  X(0xAB, ZSync,                None,        Compiled,    "ZSYNC") \
  X(0xAC, TargetList3,          None,        Compiled,    "SET target $LIST(ref,n,m)") \
  X(0xAD, Increment1,           None,        Compiled,    "$INCREMENT(glvn)") \
  X(0xAE, Increment2,           None,        Compiled,    "$INCREMENT(glvn,n)") \
  X(0xAF, TargetReference,      None,        Compiled,    "SET target $REFERENCE") \
  X(0xB0, CloseAll,             None,        Compiled,    "argumentless CLOSE") \
  X(0xB1, Merge,                None,        Compiled,    "MERGE target=source") \
  X(0xB2, Close,                CountU8,     Compiled,    "CLOSE with n device parameters") \
  X(0xB3, TargetList1,          None,        Compiled,    "SET target $LIST(ref)") \
  X(0xB4, TargetList2,          None,        Compiled,    "SET target $LIST(ref,n)") \
  X(0xB5, RoutineNameIndirect,  None,        Compiled,    "^|env|@R: the popped text must be a routine name") \
  X(0xB6, RoutineIndirect,      None,        Compiled,    "^@R: push environment and routine of the popped text") \
  X(0xB7, Stack1,               None,        Compiled,    "$STACK(level)") \
  X(0xB8, Stack2,               None,        Compiled,    "$STACK(level,code)") \
  X(0xB9, Text,                 None,        Compiled,    "$TEXT(entryref)") \
  X(0xBA, InvalidBA,            None,        Invalid,     "invalid") \
  X(0xBB, InvalidBB,            None,        Invalid,     "invalid") \
  X(0xBC, InvalidBC,            None,        Invalid,     "invalid") \
  X(0xBD, InvalidBD,            None,        Invalid,     "invalid") \
  X(0xBE, InvalidBE,            None,        Invalid,     "invalid") \
  X(0xBF, InvalidBF,            None,        Invalid,     "invalid") \
  X(0xC0, TextEntryRefIndirect, None,        Compiled,    "$TEXT(@X): push the four parts of the popped text") \
  X(0xC1, LabelIndirect,        None,        Compiled,    "@L: the popped text must be a label") \
  X(0xC2, LabelRefIndirect,     None,        Compiled,    "@X: push label, environment and routine of the popped text") \
  X(0xC3, ActualOmitted,        None,        Compiled,    "omitted actual parameter") \
  X(0xC4, ActualByValue,        None,        Compiled,    "actual parameter by value") \
  X(0xC5, ActualByReference,    None,        Compiled,    "actual parameter by reference") \
  X(0xC6, ActualListEnd,        CountU8,     Compiled,    "end of an actual list of n parameters") \
  X(0xC7, MakeEntryRef,         None,        Compiled,    "entry reference from label, environment, routine") \
  X(0xC8, MakeEntryRefOffset,   None,        Compiled,    "entry reference from label, offset, environment, routine") \
  X(0xC9, ByReferenceIndirect,  None,        Compiled,    ".@X: the popped text becomes a by-reference name") \
  X(0xCA, ExtrinsicCall,        None,        Compiled,    "$$L^R without actual list") \
  X(0xCB, ExtrinsicCallArgs,    None,        Compiled,    "$$L^R(...) with actual list") \
  X(0xCC, LineLevel,            DotLevelU8,  RoutineMode, "line start with a dot level") \
  X(0xCD, EndOfLine,            None,        Compiled,    "end of line") \
  X(0xCE, EndOfRoutine,         None,        RoutineMode, "end of routine") \
  X(0xCF, Xecute,               None,        Compiled,    "XECUTE the text on top") \
  X(0xD0, SourceTrailer,        SourceTrailer, RoutineMode, "line record trailer behind the pool offset of the source") \
  X(0xD1, FormalListEnd,        CountU8,     Compiled,    "end of a formal list of n formals: bind the actuals") \
  X(0xD2, Formal,               None,        Compiled,    "formal parameter (name constant before it)") \
  X(0xD3, FormalEmpty,          None,        Compiled,    "leading empty formal") \
  X(0xD4, FormalDefault,        None,        Compiled,    "default value of the preceding formal") \
  X(0xD5, FormalVariadic,       None,        Compiled,    "variadic last formal") \
  X(0xD6, IfNoArgument,         None,        Compiled,    "argumentless IF") \
  X(0xD7, If,                   None,        Compiled,    "IF: set $TEST, skip the rest of the line when false") \
  X(0xD8, Else,                 None,        Compiled,    "ELSE") \
  X(0xD9, OnlyIfTrue,           ConditionalPrefix, Compiled, "run the next instruction only when the popped value is true") \
  X(0xDA, PushInlineValue,      InlineValue, DirectMode,  "push the inline value image") \
  X(0xDB, ForNoArgument,        None,        Compiled,    "argumentless FOR") \
  X(0xDC, ForValue,             None,        Compiled,    "FOR parameter i=expr") \
  X(0xDD, ForStartStep,         None,        Compiled,    "FOR parameter i=start:incr") \
  X(0xDE, ForStartStepLimit,    None,        Compiled,    "FOR parameter i=start:incr:limit") \
  X(0xDF, ForHeader,            CountU8DistanceU16, Compiled, "FOR header: n parameters, d bytes of parameter code") \
  X(0xE0, Quit,                 None,        Compiled,    "QUIT") \
  X(0xE1, QuitValue,            None,        Compiled,    "QUIT with the value on top") \
  X(0xE2, PushGlobalRefInline,  InlineName,  DirectMode,  "as A0 with an inline name") \
  X(0xE3, PushEnvGlobalRefInline, InlineName, DirectMode, "as A2 with an inline name") \
  X(0xE4, PushSsvnNameInline,   InlineName,  DirectMode,  "as 7C with an inline name") \
  X(0xE5, PushLocalRefInline,   InlineName,  DirectMode,  "as 1E with an inline name") \
  X(0xE6, ReadVariable,         None,        Compiled,    "READ var#len:timeout") \
  X(0xE7, ReadChar,             None,        Compiled,    "READ *var:timeout") \
  X(0xE8, Goto,                 None,        Compiled,    "GOTO the entry reference on top") \
  X(0xE9, GotoIf,               None,        Compiled,    "GOTO with argument postcondition") \
  X(0xEA, TargetBit,            None,        Compiled,    "SET target $BIT(ref,n)") \
  X(0xEB, TargetZTrap,          None,        Compiled,    "SET target $ZTRAP") \
  X(0xEC, FormalListStart,      None,        Compiled,    "start of a formal list (no operation)") \
  X(0xED, PushLocalValueByte,   PoolU8,      RoutineMode, "push the value of an unsubscripted local named by the pool") \
  X(0xEE, PushLocalValueWord,   PoolU16,     RoutineMode, "as ED with a two-byte offset") \
  X(0xEF, PushLocalValueInline, InlineName,  DirectMode,  "as ED with an inline name") \
  X(0xF0, InvalidF0,            None,        Invalid,     "invalid") \
  X(0xF1, TakeValue,            None,        Compiled,    "take the value of the reference on top") \
  X(0xF2, InvalidF2,            None,        Invalid,     "invalid") \
  X(0xF3, InvalidF3,            None,        Invalid,     "invalid") \
  X(0xF4, InvalidF4,            None,        Invalid,     "invalid") \
  X(0xF5, InvalidF5,            None,        Invalid,     "invalid") \
  X(0xF6, InvalidF6,            None,        Invalid,     "invalid") \
  X(0xF7, InvalidF7,            None,        Invalid,     "invalid") \
  X(0xF8, InvalidF8,            None,        Invalid,     "invalid") \
  X(0xF9, InvalidF9,            None,        Invalid,     "invalid") \
  X(0xFA, InvalidFA,            None,        Invalid,     "invalid") \
  X(0xFB, InvalidFB,            None,        Invalid,     "invalid") \
  X(0xFC, InvalidFC,            None,        Invalid,     "invalid") \
  X(0xFD, ErrorEntry,           None,        RunTime,     "error entry: current opcode while the error trap runs") \
  X(0xFE, SecondLevel,          SecondLevelPrefix, Compiled, "prefix: the next byte selects a second-level opcode") \
  X(0xFF, InvalidFF,            None,        Invalid,     "invalid")

// Rows have the same five columns as the first level, so the same row macros serve both lists. The
// numbers are independent: 00 is Nop there and ZAbs here. A new row goes at the end, needs a
// backslash on the row before it, and raises both kOpcodeFeCount and kLastOpcodeFe. Do not put a
// line comment on a row: the backslash joins the lines first, so the comment would swallow the
// rows behind it.
#define ORX_OPCODES_FE(X) \
  X(0x00, ZAbs,                 None,        Compiled,    "$ZABS(x)") \
  X(0x01, ZArcCos,              None,        Compiled,    "$ZARCCOS(x)") \
  X(0x02, ZArcSin,              None,        Compiled,    "$ZARCSIN(x)") \
  X(0x03, ZArcTan,              None,        Compiled,    "$ZARCTAN(x)") \
  X(0x04, ZCos,                 None,        Compiled,    "$ZCOS(x)") \
  X(0x05, ZCot,                 None,        Compiled,    "$ZCOT(x)") \
  X(0x06, ZCsc,                 None,        Compiled,    "$ZCSC(x)") \
  X(0x07, ZExp,                 None,        Compiled,    "$ZEXP(x)") \
  X(0x08, ZLn,                  None,        Compiled,    "$ZLN(x)") \
  X(0x09, ZLog,                 None,        Compiled,    "$ZLOG(x)") \
  X(0x0A, ZPower,               None,        Compiled,    "$ZPOWER(x,y)") \
  X(0x0B, ZSec,                 None,        Compiled,    "$ZSEC(x)") \
  X(0x0C, ZSin,                 None,        Compiled,    "$ZSIN(x)") \
  X(0x0D, ZSqr,                 None,        Compiled,    "$ZSQR(x)") \
  X(0x0E, ZTan,                 None,        Compiled,    "$ZTAN(x)") \
  X(0x0F, ZLChar,               CountU8,     Compiled,    "$ZLCHAR with n arguments") \
  X(0x10, ZWChar,               CountU8,     Compiled,    "$ZWCHAR with n arguments") \
  X(0x11, ZLAscii1,             None,        Compiled,    "$ZLASCII(s)") \
  X(0x12, ZWAscii1,             None,        Compiled,    "$ZWASCII(s)") \
  X(0x13, ZLAscii2,             None,        Compiled,    "$ZLASCII(s,pos)") \
  X(0x14, ZWAscii2,             None,        Compiled,    "$ZWASCII(s,pos)") \
  X(0x15, ZQuote,               None,        Compiled,    "$ZQUOTE(x)") \
  X(0x16, PushZPi,              None,        Compiled,    "$ZPI") \
  X(0x17, PushZNspace,          None,        Compiled,    "$ZNSPACE") \
  X(0x18, ZNspace,              None,        Compiled,    "ZNSPACE to the namespace on top") \
  X(0x19, ZCrc2,                None,        Compiled,    "$ZCRC(s,mode)") \
  X(0x1A, ZCrc3,                None,        Compiled,    "$ZCRC(s,mode,seed)") \
  X(0x1B, ZBitAnd,              None,        Compiled,    "$ZBITAND(a,b)") \
  X(0x1C, ZBitCount,            None,        Compiled,    "$ZBITCOUNT(a)") \
  X(0x1D, ZBitFind2,            None,        Compiled,    "$ZBITFIND(a,bit)") \
  X(0x1E, ZBitGet,              None,        Compiled,    "$ZBITGET(a,n)") \
  X(0x1F, ZBitLen,              None,        Compiled,    "$ZBITLEN(a)") \
  X(0x20, ZBitNot,              None,        Compiled,    "$ZBITNOT(a)") \
  X(0x21, ZBitOr,               None,        Compiled,    "$ZBITOR(a,b)") \
  X(0x22, ZBitSet,              None,        Compiled,    "$ZBITSET(a,n,bit)") \
  X(0x23, ZBitStr,              None,        Compiled,    "$ZBITSTR(len,bit)") \
  X(0x24, ZBitXor,              None,        Compiled,    "$ZBITXOR(a,b)") \
  X(0x25, ZBitFind3,            None,        Compiled,    "$ZBITFIND(a,bit,start)") \
  X(0x26, InvalidFe26,          None,        Invalid,     "invalid") \
  X(0x27, ZQChar,               CountU8,     Compiled,    "$ZQCHAR with n arguments") \
  X(0x28, ZQAscii1,             None,        Compiled,    "$ZQASCII(s)") \
  X(0x29, ZQAscii2,             None,        Compiled,    "$ZQASCII(s,pos)") \
  X(0x2A, ZWriteRef,            None,        Compiled,    "ZWRITE the reference on top") \
  X(0x2B, ZDate1,               None,        Compiled,    "$ZDATE(h)") \
  X(0x2C, ZDate3,               None,        Compiled,    "$ZDATE(h,f,x)") \
  X(0x2D, ZDateH1,              None,        Compiled,    "$ZDATEH(d)") \
  X(0x2E, ZDateH2,              None,        Compiled,    "$ZDATEH(d,f)") \
  X(0x2F, ZTime1,               None,        Compiled,    "$ZTIME(s)") \
  X(0x30, ZTime2,               None,        Compiled,    "$ZTIME(s,f)") \
  X(0x31, ZTimeH1,              None,        Compiled,    "$ZTIMEH(t)") \
  X(0x32, ZTimeH2,              None,        Compiled,    "$ZTIMEH(t,f)") \
  X(0x33, XecuteIndirect,       None,        Compiled,    "XECUTE @atom") \
  X(0x34, IfIndirect,           None,        Compiled,    "IF @atom") \
  X(0x35, PushQuit,             None,        Compiled,    "$QUIT") \
  X(0x36, WriteIndirect,        None,        Compiled,    "WRITE @atom") \
  X(0x37, ReadIndirect,         None,        Compiled,    "READ @atom") \
  X(0x38, SetIndirect,          None,        Compiled,    "SET @atom") \
  X(0x39, GotoIndirect,         None,        Compiled,    "GOTO @atom") \
  X(0x3A, PushHorolog,          None,        Compiled,    "$HOROLOG") \
  X(0x3B, PushZTimestamp,       None,        Compiled,    "$ZTIMESTAMP") \
  X(0x3C, PushZVersion,         None,        Compiled,    "$ZVERSION") \
  X(0x3D, PushZTimezone,        None,        Compiled,    "$ZTIMEZONE") \
  X(0x3E, PushJob,              None,        Compiled,    "$JOB") \
  X(0x3F, PushSystem,           None,        Compiled,    "$SYSTEM") \
  X(0x40, ZzDump,               None,        Compiled,    "ZZDUMP the value on top") \
  X(0x41, PushX,                None,        Compiled,    "$X") \
  X(0x42, PushY,                None,        Compiled,    "$Y") \
  X(0x43, PushKey,              None,        Compiled,    "$KEY") \
  X(0x44, PushZA,               None,        Compiled,    "$ZA") \
  X(0x45, PushZB,               None,        Compiled,    "$ZB") \
  X(0x46, PushTest,             None,        Compiled,    "$TEST") \
  X(0x47, PushStack,            None,        Compiled,    "$STACK") \
  X(0x48, PushStorage,          None,        Compiled,    "$STORAGE") \
  X(0x49, PushIo,               None,        Compiled,    "$IO") \
  X(0x4A, PushPrincipal,        None,        Compiled,    "$PRINCIPAL") \
  X(0x4B, PushTLevel,           None,        Compiled,    "$TLEVEL") \
  X(0x4C, DoIndirect,           None,        Compiled,    "DO @atom") \
  X(0x4D, MergeIndirect,        None,        Compiled,    "MERGE @atom") \
  X(0x4E, KillIndirect,         None,        Compiled,    "KILL @atom") \
  X(0x4F, NewIndirect,          None,        Compiled,    "NEW @atom") \
  X(0x50, NewEStack,            None,        Compiled,    "NEW $ESTACK") \
  X(0x51, PushZName,            None,        Compiled,    "$ZNAME") \
  X(0x52, PushReference,        None,        Compiled,    "$REFERENCE") \
  X(0x53, NewETrap,             None,        Compiled,    "NEW $ETRAP") \
  X(0x54, NewETrapValue,        None,        Compiled,    "NEW $ETRAP=expr") \
  X(0x55, PushEStack,           None,        Compiled,    "$ESTACK") \
  X(0x56, PushETrap,            None,        Compiled,    "$ETRAP") \
  X(0x57, PushECode,            None,        Compiled,    "$ECODE") \
  X(0x58, PushZError,           None,        Compiled,    "$ZERROR") \
  X(0x59, PushZParent,          None,        Compiled,    "$ZPARENT") \
  X(0x5A, PushZChild,           None,        Compiled,    "$ZCHILD") \
  X(0x5B, JobIndirect,          None,        Compiled,    "JOB @atom") \
  X(0x5C, OpenIndirect,         None,        Compiled,    "OPEN @atom") \
  X(0x5D, UseIndirect,          None,        Compiled,    "USE @atom") \
  X(0x5E, CloseIndirect,        None,        Compiled,    "CLOSE @atom") \
  X(0x5F, PushZEof,             None,        Compiled,    "$ZEOF") \
  X(0x60, ViewIndirect,         None,        Compiled,    "VIEW @atom") \
  X(0x61, BreakIndirect,        None,        Compiled,    "BREAK @atom") \
  X(0x62, ViewCommand,          CountU8,     Compiled,    "VIEW a:b:... with n values") \
  X(0x63, BreakArgs,            CountU8,     Compiled,    "BREAK e1:e2:...: raises UNIMPLEMENTED") \
  X(0x64, BreakNoArgument,      None,        Compiled,    "argumentless BREAK") \
  X(0x65, PushTRestart,         None,        Compiled,    "$TRESTART") \
  X(0x66, HangIndirect,         None,        Compiled,    "HANG @atom") \
  X(0x67, PushDevice,           None,        Compiled,    "$DEVICE") \
  X(0x68, QuitIndirect,         None,        Compiled,    "QUIT @atom") \
  X(0x69, KValueAll,            None,        Compiled,    "argumentless KVALUE") \
  X(0x6A, KValue,               None,        Compiled,    "KVALUE glvn") \
  X(0x6B, KValueExclusive,      CountU8,     Compiled,    "KVALUE (a,b,...)") \
  X(0x6C, KValueIndirect,       None,        Compiled,    "KVALUE @atom") \
  X(0x6D, KSubscriptsAll,       None,        Compiled,    "argumentless KSUBSCRIPTS") \
  X(0x6E, KSubscripts,          None,        Compiled,    "KSUBSCRIPTS glvn") \
  X(0x6F, KSubscriptsExclusive, CountU8,     Compiled,    "KSUBSCRIPTS (a,b,...)") \
  X(0x70, KSubscriptsIndirect,  None,        Compiled,    "KSUBSCRIPTS @atom") \
  X(0x71, BitValue,             None,        Compiled,    "$BIT(expr,n)") \
  X(0x72, BitCountValue,        None,        Compiled,    "$BITCOUNT(expr,bit)") \
  X(0x73, BitFindValue,         None,        Compiled,    "$BITFIND(expr,bit,start,dir)") \
  X(0x74, BitLogicFinish,       None,        Compiled,    "$BITLOGIC: pack the result") \
  X(0x75, BitLogicNot,          None,        Compiled,    "$BITLOGIC ~a") \
  X(0x76, BitLogicAnd,          None,        Compiled,    "$BITLOGIC a&b") \
  X(0x77, BitLogicOr,           None,        Compiled,    "$BITLOGIC a|b") \
  X(0x78, PushZTrap,            None,        Compiled,    "$ZTRAP") \
  X(0x79, ZzDumpIndirect,       None,        Compiled,    "ZZDUMP @atom") \
  X(0x7A, UserZVariable,        None,        Compiled,    "$Zxyz: entry reference into %ZFUNC") \
  X(0x7B, UserZFunction,        None,        Compiled,    "$Zxyz(...): entry reference into %ZFUNC") \
  X(0x7C, UserZCommand,         None,        Compiled,    "Zxyz command: entry reference into %ZCMD") \
  X(0x7D, PushZHorolog,         None,        Compiled,    "$ZHOROLOG") \
  X(0x7E, ZPcreSearch,          None,        Compiled,    "$ZPCRESEARCH(s,p,o)") \
  X(0x7F, ZPcreReplace,         None,        Compiled,    "$ZPCREREPLACE(s,p,r,o)") \
  X(0x80, ZNspaceIndirect,      None,        Compiled,    "ZNSPACE @atom") \
  X(0x81, ZWriteIndirect,       None,        Compiled,    "ZWRITE @atom") \
  X(0x82, ZTrapIndirect,        None,        Compiled,    "ZTRAP @atom") \
  X(0x83, ZTrap,                None,        Compiled,    "ZTRAP with the value on top") \
  X(0x84, ZTrapNoArgument,      None,        Compiled,    "argumentless ZTRAP") \
  X(0x85, RaiseLineSyntax,      None,        Compiled,    "raise SYNTAX with the popped source text") \
  X(0x86, ZNewAll,              None,        Compiled,    "argumentless ZNEW") \
  X(0x87, ZNew,                 None,        Compiled,    "ZNEW name") \
  X(0x88, ZNewIndirect,         None,        Compiled,    "ZNEW @atom") \
  X(0x89, ZNewList,             CountU8,     Compiled,    "ZNEW (a,b,...) with n names") \
  X(0x8A, ZPcreMatch,           None,        Compiled,    "$ZPCREMATCH(s,p,o)") \
  X(0x8B, ZBitCat,              None,        Compiled,    "$ZBITCAT(a,b)") \
  X(0x8C, ZBitExtract,          None,        Compiled,    "$ZBITEXTRACT(a,f,t)") \
  X(0x8D, ZBitRot,              None,        Compiled,    "$ZBITROT(a,n)") \
  X(0x8E, ZBoolean,             None,        Compiled,    "$ZBOOLEAN(a,b,op)") \
  X(0x8F, Replace,              None,        Compiled,    "$REPLACE with 6 operands") \
  X(0x90, DataTarget,           None,        Compiled,    "$DATA(glvn,target)") \
  X(0x91, ZPrintAll,            None,        Compiled,    "ZPRINT the whole routine") \
  X(0x92, ZPrintRange,          None,        Compiled,    "ZPRINT from:to") \
  X(0x93, ZPrintIndirect,       None,        Compiled,    "ZPRINT @atom") \
  X(0x94, ZVersionPart,         None,        Compiled,    "$ZVERSION(n)") \
  X(0x95, ListValid,            None,        Compiled,    "$LISTVALID(x)") \
  X(0x96, ListToString1,        None,        Compiled,    "$LISTTOSTRING(l)") \
  X(0x97, ListToString2,        None,        Compiled,    "$LISTTOSTRING(l,d)") \
  X(0x98, ListFromString1,      None,        Compiled,    "$LISTFROMSTRING(s)") \
  X(0x99, ListFromString2,      None,        Compiled,    "$LISTFROMSTRING(s,d)") \
  X(0x9A, LockIndirect,         None,        Compiled,    "LOCK @atom") \
  X(0x9B, BitRef,               None,        Compiled,    "$BIT(glvn,n)") \
  X(0x9C, BitCountRef,          None,        Compiled,    "$BITCOUNT(glvn,bit)") \
  X(0x9D, BitFindRef,           None,        Compiled,    "$BITFIND(glvn,bit,start,dir)") \
  X(0x9E, ZPrevious,            None,        Compiled,    "$ZPREVIOUS(glvn)") \
  X(0x9F, NewTest,              None,        Compiled,    "NEW $TEST") \
  X(0xA0, NewTestValue,         None,        Compiled,    "NEW $TEST=expr") \
  X(0xA1, NotSortsAfterOrEqual, None,        Compiled,    "A']]=B") \
  X(0xA2, SortsAfterOrEqual,    None,        Compiled,    "A]]=B") \
  X(0xA3, NotFollowsOrEqual,    None,        Compiled,    "A']=B") \
  X(0xA4, FollowsOrEqual,       None,        Compiled,    "A]=B") \
  X(0xA5, NotXor,               None,        Compiled,    "A'!!B") \
  X(0xA6, Xor,                  None,        Compiled,    "A!!B") \
  X(0xA7, NewReference,         None,        Compiled,    "NEW $REFERENCE") \
  X(0xA8, NewReferenceValue,    None,        Compiled,    "NEW $REFERENCE=expr") \
  X(0xA9, RaiseSsvnName,        None,        Compiled,    "raise SSVN NAME for an unknown structured system variable")
// clang-format on

// ---------------------------------------------------------------------------
// Derivations. Nothing below names a code.

enum class Op : uint8_t {
// Uses only the first two columns and turns a row into an enumerator, for example Nop = 0x00 with
// a trailing comma, which C++ also accepts after the last one. The explicit value keeps the number
// tied to the row's code and not to its position.
#define ORX_OP_ENUM(code, name, layout, emission, meaning) name = code,
  // The rows cover 00 to FF, so a cast from any byte to Op gives a named enumerator, possibly one
  // of the Invalid ones. A code above FF would not compile, since it does not fit the fixed
  // underlying type.
  ORX_OPCODES(ORX_OP_ENUM)
#undef ORX_OP_ENUM
};

// A separate type because both levels start at 00: with one shared enum, Add and ZTimeH... would
// be indistinguishable by number. An OpFe value is only the second byte, so whoever writes it must
// put FE in front.
enum class OpFe : uint8_t {
// The same expansion as for Op. The macro has to be defined again because it was undefined after
// its first use, which keeps the helper from leaking into files that include this header.
#define ORX_OP_ENUM(code, name, layout, emission, meaning) name = code,
  // Gives enumerators for 00 to A9 only. A raw byte such as B0 can still be cast to OpFe, but the
  // result has no name and no table row, so raw bytes must be tested with IsValidOpcodeFe before
  // the cast is used for a lookup.
  ORX_OPCODES_FE(ORX_OP_ENUM)
#undef ORX_OP_ENUM
};

// An aggregate filled by position in ORX_OP_INFO, so the field order here and the order of the
// initialisers there must change together. Name and meaning have the same type, and swapping them
// would compile without complaint.
struct OpcodeInfo {
  // Repeats the row's index in its table. That redundancy is what lets RowsInCodeOrder prove at
  // compile time that indexing by code finds the right row. For a second-level row it is the byte
  // behind FE, so the value alone does not tell the level.
  uint8_t code;
  // The spelling of the enumerator as a string literal. It lives as long as the program, is never
  // freed by a caller, and is unique across both levels.
  const char* name;
  // Gives the operand size through OperandSize, or tells that the size must be read from the
  // operand itself.
  OperandLayout layout;
  // Decides validity, and tells a lister when a code does not belong to the mode it is listing.
  OpEmission emission;
  // Text for people only; nothing below depends on it. It need not be unique: the rows of invalid
  // codes share the same text.
  const char* meaning;
};

// The # operator makes the name string from the same token that became the enumerator, so the two
// cannot drift apart. Row 43 becomes OpcodeInfo{0x43, "Set", OperandLayout::CountU8,
// OpEmission::Compiled, "SET n targets to the value"}. The qualifiers let a row use plain words in
// its columns, and keep SourceTrailer the layout apart from SourceTrailer the opcode.
#define ORX_OP_INFO(code, name, layout, emission, meaning) \
  OpcodeInfo{code, #name, OperandLayout::layout, OpEmission::emission, meaning},
// The bounds are left open so that the number of rows sets the size. With a bound of 256,
// forgotten rows would be filled with zeros and the array would still have the right length. Being
// inline, the table is one object shared by the source files that include the header.
inline constexpr OpcodeInfo kOpcodeInfo[] = {ORX_OPCODES(ORX_OP_INFO)};
// Indexed by the byte behind FE, without the prefix. It ends at A9, so unlike the first-level
// table it cannot be indexed by an arbitrary byte.
inline constexpr OpcodeInfo kOpcodeFeInfo[] = {ORX_OPCODES_FE(ORX_OP_INFO)};
#undef ORX_OP_INFO

// One row for each value a uint8_t can hold, which is why first-level lookups need no range check.
inline constexpr size_t kOpcodeCount = 256;
// Written out by hand instead of derived from the array, so that the checks below compare two
// independent statements. Changing the number of rows without changing this number stops the
// build.
inline constexpr size_t kOpcodeFeCount = 170;
// The highest second byte behind FE; every byte above it is invalid.
inline constexpr uint8_t kLastOpcodeFe = 0xA9;

// Catches a lost or surplus row before any lookup relies on the size. It does not look at the
// codes themselves; a duplicate that makes up for a missing row passes here and is caught by the
// order check.
static_assert(sizeof kOpcodeInfo / sizeof kOpcodeInfo[0] == kOpcodeCount,
              "the first-level table has one row per byte value");
// Also guards the loops below, which take the row count from the constant and would otherwise run
// past a shorter table.
static_assert(sizeof kOpcodeFeInfo / sizeof kOpcodeFeInfo[0] == kOpcodeFeCount,
              "the second-level table has 170 rows, FE 00 to FE A9");
// Ties the upper bound used by IsValidOpcodeFe to the table size: A9 is 169, plus 1 is 170. The
// addition is done in int, so it would not wrap even for FF. If the bound were left behind after
// adding a row, the new code would be taken for invalid.
static_assert(kLastOpcodeFe + 1 == kOpcodeFeCount);

namespace opcode_detail {

// Requires each row's code to equal its index, which rules out gaps, duplicates and swapped rows
// in one pass. This is what makes a plain array access by code correct. The caller passes a count
// that the table really has; during constant evaluation, reading past the end is a compile error.
constexpr bool RowsInCodeOrder(const OpcodeInfo* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The code widens to size_t for the comparison. If row 22 were dropped, index hex 22 would
    // hold code 23, and the check would fail there and not at some later lookup.
    if (rows[i].code != i) return false;
  }
  return true;
}

// Compares every pair, 426 names and so 90525 comparisons, at compile time. A duplicate inside one
// level already fails as a repeated enumerator; what this adds is a clash between the levels,
// which two separate enums would allow. The work grows with the square of the rows, and compilers
// limit the steps of a constant evaluation.
constexpr bool NamesDistinct() {
  // Names are unique across both levels, so a disassembly line names one code.
  constexpr size_t total = kOpcodeCount + kOpcodeFeCount;
  // Joins the two tables into one index range so that a single pair of loops covers both: 0 to 255
  // are first-level rows, 256 is FE 00 (ZAbs) and 425 is FE A9 (RaiseSsvnName).
  auto nameAt = [](size_t i) {
    // The view makes the comparison look at the characters. Comparing the const char pointers
    // would compare addresses, and equal texts at different addresses would count as distinct.
    return std::string_view(i < kOpcodeCount ? kOpcodeInfo[i].name
                                             : kOpcodeFeInfo[i - kOpcodeCount].name);
  };
  for (size_t i = 0; i < total; ++i) {
    // Starting behind i visits a pair once and keeps a name from being compared with itself, which
    // would report a duplicate at once.
    for (size_t j = i + 1; j < total; ++j) {
      if (nameAt(i) == nameAt(j)) return false;
    }
  }
  return true;
}

// Serves only the two count checks below. It makes the number of invalid codes an explicit
// statement, so that marking a row Invalid, or giving an invalid code a meaning, also requires a
// change to the expected count.
constexpr size_t CountInvalid(const OpcodeInfo* rows, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += rows[i].emission == OpEmission::Invalid ? 1 : 0;
  return count;
}

}  // namespace opcode_detail

// From here on, kOpcodeInfo[b].code == b holds for any byte b, and the accessors below rely on it
// without testing. Inserting a row in the middle fails here; stored routines depend on these
// positions too.
static_assert(opcode_detail::RowsInCodeOrder(kOpcodeInfo, kOpcodeCount),
              "first-level rows are in code order without gaps");
// The same guarantee for the second byte, for 00 to A9. FE 26 has to keep its filler row, or the
// codes from 27 on would be looked up one row too low.
static_assert(opcode_detail::RowsInCodeOrder(kOpcodeFeInfo, kOpcodeFeCount),
              "second-level rows are in code order without gaps");
// Lets a listing print a second-level name without its FE prefix and still point to exactly one
// code. A new name must therefore be new in both tables.
static_assert(opcode_detail::NamesDistinct(), "opcode names are unique");
// 26 invalid codes below FF, then FF; FE 26 alone among the second level.
static_assert(opcode_detail::CountInvalid(kOpcodeInfo, kOpcodeCount) == 27);
// Counts rows only. The bytes AA to FF behind FE are invalid as well, but they have no rows and
// are turned away by the bound in IsValidOpcodeFe.
static_assert(opcode_detail::CountInvalid(kOpcodeFeInfo, kOpcodeFeCount) == 1);

// Cannot leave the table, since an Op holds one byte and there are 256 rows. An invalid code gets
// its own row back, with emission Invalid, so a result does not mean that the code can be
// executed. The reference is to the static table and stays valid for the whole run.
constexpr const OpcodeInfo& OpInfo(Op op) { return kOpcodeInfo[static_cast<uint8_t>(op)]; }
// Needs a value of at most A9, which the named enumerators are. For a byte taken from a tape or a
// routine object, IsValidOpcodeFe has to be asked first, because this lookup makes no range check
// of its own.
constexpr const OpcodeInfo& OpFeInfo(OpFe op) { return kOpcodeFeInfo[static_cast<uint8_t>(op)]; }

// Works for invalid codes too: 22 gives "Invalid22". The text belongs to the table.
constexpr const char* OpName(Op op) { return OpInfo(op).name; }
// Returns the name alone, without a sign of the FE level. It has the same precondition as
// OpFeInfo.
constexpr const char* OpFeName(OpFe op) { return OpFeInfo(op).name; }
// For Op::SecondLevel this gives only SecondLevelPrefix. The operands of the full instruction then
// follow from OpFeLayout of the next byte.
constexpr OperandLayout OpLayout(Op op) { return OpInfo(op).layout; }
// Describes what comes behind the second byte, not the second byte itself. For ZLChar it is
// CountU8, so one more byte follows FE 0F.
constexpr OperandLayout OpFeLayout(OpFe op) { return OpFeInfo(op).layout; }

// Validity by raw byte, for code read from a tape or a routine object.
constexpr bool IsValidOpcode(uint8_t code) {
  // Any byte is a legal index here. FE itself passes, so a true answer for it settles only the
  // prefix, and the second byte needs IsValidOpcodeFe. Codes that belong to the other mode pass as
  // well; whether a code fits the mode is a separate question, answered by its emission.
  return kOpcodeInfo[code].emission != OpEmission::Invalid;
}
constexpr bool IsValidOpcodeFe(uint8_t code) {
  // The order of the two tests matters: the bound is tested first, and && then keeps a byte such
  // as AA from indexing past the table. Byte AA fails by the bound, 26 fails by its row, and 27
  // passes both.
  return code <= kLastOpcodeFe && kOpcodeFeInfo[code].emission != OpEmission::Invalid;
}
// Needed even for a typed value, because the invalid codes are enumerators too: Op::Invalid22 is a
// proper Op and gives false.
constexpr bool IsValidOp(Op op) { return IsValidOpcode(static_cast<uint8_t>(op)); }
// Also gives false for an OpFe made by casting a byte above A9, so it can be asked before OpFeInfo
// is used on such a value.
constexpr bool IsValidOpFe(OpFe op) { return IsValidOpcodeFe(static_cast<uint8_t>(op)); }

// Operand bytes of a layout whose size is fixed; -1 for the inline name and
// the inline value, whose size is read from their own head.
constexpr int OperandSize(OperandLayout layout) {
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a layout is added. The sizes must agree with what the code tape writes, since one
  // wrong size makes a decoder misread everything behind that instruction.
  switch (layout) {
    case OperandLayout::None:
    // The conditioned instruction is not counted here; it is decoded by its own row.
    case OperandLayout::ConditionalPrefix:
    // Zero because the size counts bytes behind the opcode, and the two bytes of the pool offset
    // stand in front of it. A whole trailer still takes three bytes.
    case OperandLayout::SourceTrailer:
      return 0;
    case OperandLayout::PoolU8:
    case OperandLayout::CountU8:
    case OperandLayout::DotLevelU8:
    case OperandLayout::DistanceU8:
    // Counts the selecting byte only. The length of FE 0F 02 is 1 for the prefix, 1 from here and
    // 1 from the CountU8 layout of ZLChar.
    case OperandLayout::SecondLevelPrefix:
      return 1;
    case OperandLayout::PoolU16:
    case OperandLayout::DistanceU16:
    // Same size as DistanceU16; only the base of the distance differs, and the base does not
    // affect the length.
    case OperandLayout::DistanceU16FromField:
      return 2;
    case OperandLayout::CountU8DistanceU16:
      // One count byte and a two-byte distance without padding between them.
      return 3;
    case OperandLayout::TwoI32:
      // Two fields of four bytes.
      return 8;
    case OperandLayout::InlineName:
    case OperandLayout::InlineValue:
      // A marker and not a size: test for it before using the result. Added to an offset it would
      // step backwards, and converted to size_t it becomes the largest value. For the name ABC the
      // real operand size is 2 + 3 = 5.
      return -1;
  }
  // Reached only for a value that is none of the enumerators, for example one made by a cast. It
  // is treated as having no fixed size.
  return -1;
}

// The opcode triples that EmitName chooses from: one-byte pool offset,
// two-byte pool offset, inline form.
struct NameOpcodes {
  // Usable only while the pool offset is 255 or less; it makes a two-byte instruction.
  Op poolByte;
  // Reaches offsets up to 65535 and takes three bytes. It could also hold a small offset: 02 05 00
  // and 01 05 push the same entry, the latter in one byte less.
  Op poolWord;
  // Carries the text in the instruction and needs no pool, at a cost of 3 + length bytes for each
  // use: one for the opcode and two for the length.
  Op inlineForm;
};
// Codes 01, 02 and DA. The odd one among the triples, because DA can also push numbers; a string
// works since its value image starts with the length, as in DA 03 00 61 62 63 for "abc".
inline constexpr NameOpcodes kStringConstantOps{Op::PushPoolByte, Op::PushPoolWord,
                                                Op::PushInlineValue};
// Codes 1E, 1F and E5. They push a reference, which a later instruction can extend with
// subscripts, set, kill or turn into a value.
inline constexpr NameOpcodes kLocalRefOps{Op::PushLocalRefByte, Op::PushLocalRefWord,
                                          Op::PushLocalRefInline};
// Codes ED, EE and EF. They push the value at once, in place of a reference followed by TakeValue
// (F1), and fit only a local without subscripts, because AddSubscripts needs a reference below the
// subscripts.
inline constexpr NameOpcodes kLocalValueOps{Op::PushLocalValueByte, Op::PushLocalValueWord,
                                            Op::PushLocalValueInline};
// Codes A0, A1 and E2, for a global named without an explicit environment.
inline constexpr NameOpcodes kGlobalRefOps{Op::PushGlobalRefByte, Op::PushGlobalRefWord,
                                           Op::PushGlobalRefInline};
// Codes A2, A3 and E3. The environment is taken from the stack, so the code that produces it has
// to come before any of these three; the operand holds the name alone.
inline constexpr NameOpcodes kEnvGlobalRefOps{Op::PushEnvGlobalRefByte, Op::PushEnvGlobalRefWord,
                                              Op::PushEnvGlobalRefInline};
// Codes 7C, 7D and E4. They push a name only.
inline constexpr NameOpcodes kSsvnNameOps{Op::PushSsvnNameByte, Op::PushSsvnNameWord,
                                          Op::PushSsvnNameInline};

// Checks the operand shapes, so a byte and a word opcode in swapped places, or a code without a
// name operand, fail to compile. It cannot see a mix of families: a local byte form beside a
// global word form has the right layouts and would pass, so a new triple still has to be compared
// with the opcode rows by eye.
constexpr bool IsNameTriple(const NameOpcodes& ops) {
  // The inline form of a string constant is DA with the string image, which
  // is byte for byte an inline name.
  return OpLayout(ops.poolByte) == OperandLayout::PoolU8 &&
         OpLayout(ops.poolWord) == OperandLayout::PoolU16 &&
         (OpLayout(ops.inlineForm) == OperandLayout::InlineName ||
          OpLayout(ops.inlineForm) == OperandLayout::InlineValue);
}
// Lists the triples by hand. A new NameOpcodes constant is checked only once it is added here.
static_assert(IsNameTriple(kStringConstantOps) && IsNameTriple(kLocalRefOps) &&
              IsNameTriple(kLocalValueOps) && IsNameTriple(kGlobalRefOps) &&
              IsNameTriple(kEnvGlobalRefOps) && IsNameTriple(kSsvnNameOps));

}  // namespace orx
