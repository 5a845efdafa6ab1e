// rt_op_lenta.h - the code tape and its emitters.
//
// An OpTape is a fixed 32,768-byte buffer of byte code with a length (bytes
// written) and a position (the interpreter's instruction pointer; while
// compiling, parse functions only save and restore it with the length).
// Operands are little-endian and unaligned.
//
// Invariants of every emitter here:
//   - it checks the room for everything it writes before writing anything, so
//     a full tape raises MAXOBJCODE (Z error 18) and the tape is unchanged;
//   - single emits may fill the tape to exactly 32,768 bytes; the copying
//     emitters (AppendLineCode, AppendTape) and the inline operand forms of
//     EmitName and EmitConstant keep it at 32,767 bytes at most;
//   - opcodes are given as Op/OpFe values of the opcode table, never as raw
//     numbers.
// An instruction made of several pieces (opcode, operand bytes) raises from
// the place of the first piece that would not fit (the byte emitter's place
// for a byte, the word emitter's for a u16), as writing it piece by piece
// would, but without writing the pieces before it.
//
// Job thread only (compiling runs there); a tape has no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/orx_opcodes.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

inline constexpr uint64_t kTapeSize = 32768;

struct OpTape {
  uint8_t bytes[kTapeSize];
  uint64_t position;
  uint64_t length;
};

struct CompileContext;

// Empties the tape (position and length 0).
inline void ClearTape(OpTape& tape) {
  tape.position = 0;
  tape.length = 0;
}

// The raw emitters. Each raises MAXOBJCODE when the tape would pass 32,768.
void EmitByte(OpTape& tape, uint8_t byte);
void EmitWord(OpTape& tape, uint16_t word);
// Returns the new length.
uint64_t EmitDword(OpTape& tape, uint32_t dword);

// Opcodes with their operands, written whole or not at all.
void EmitOp(OpTape& tape, Op op);
void EmitOpU8(OpTape& tape, Op op, uint8_t operand);     // counts, levels, short distances, pool offsets
void EmitOpU16(OpTape& tape, Op op, uint16_t operand);   // long distances, pool offsets
void EmitOpU8U16(OpTape& tape, Op op, uint8_t count, uint16_t distance);  // the FOR header
void EmitOpFe(OpTape& tape, OpFe op);
void EmitOpFeU8(OpTape& tape, OpFe op, uint8_t operand);

// Appends the code of a LineRecord (u16 length including itself, then the
// code): the bytes behind the length. Raises MAXOBJCODE when the result
// would reach 32,768 bytes.
void AppendLineCode(OpTape& tape, const uint8_t* record);
// Appends all bytes of source to target; MAXOBJCODE when the sum of the
// lengths reaches 32,768.
void AppendTape(OpTape& target, const OpTape& source);

// Moves the code from `at` to the end up by n bytes and writes the n bytes
// into the gap (jump headers put in front of code already compiled). Raises
// MAXOBJCODE at `place` when the tape would pass 32,768 bytes; `at` must not
// be beyond the length.
void InsertBytes(OpTape& tape, uint64_t at, const uint8_t* bytes, size_t n, ErrorPlace place);
// Inserts a forward jump at `at`: shortOp with a one-byte distance when the
// distance is below 256, else longOp with a u16 distance, each with its own
// place for a full tape.
void InsertJump(OpTape& tape, uint64_t at, Op shortOp, Op longOp, uint16_t distance,
                ErrorPlace shortPlace, ErrorPlace longPlace);

// The operand emitters, writing to the line tape of the context.
//
// Routine mode: the bytes are interned in the pool as a string; an offset
// below 256 gives ops.poolByte and one offset byte, else ops.poolWord and a
// u16 offset. Direct mode: ops.inlineForm, the u16 length and the bytes (the
// string image); MAXOBJCODE when the tape length plus the length plus 3
// reaches 32,768. Any other mode writes nothing.
void EmitName(CompileContext& ctx, const uint8_t* bytes, size_t length, const NameOpcodes& ops);
inline void EmitName(CompileContext& ctx, const uint8_t* bytes, size_t length, Op poolByte,
                     Op poolWord, Op inlineForm) {
  EmitName(ctx, bytes, length, NameOpcodes{poolByte, poolWord, inlineForm});
}
// A constant (string or number image): routine mode 01/02 with its pool
// offset, direct mode DA with the whole image; MAXOBJCODE when the tape
// length plus the image size plus 1 reaches 32,768.
void EmitConstant(CompileContext& ctx, const ORXValue* value);
// The constant of a literal's integer value: an int32 when it fits, else the
// int64 of the 64-bit pattern.
void EmitIntegerConstant(CompileContext& ctx, uint64_t value);

}  // namespace orx
