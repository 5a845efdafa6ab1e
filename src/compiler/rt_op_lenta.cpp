// rt_op_lenta.cpp - the code tape emitters and the operand emitters.
//
// Every emitter measures the room for all it writes first; a write that does
// not fit raises MAXOBJCODE with nothing written (see the header for which
// place each raise names). Job thread only.
#include "compiler/rt_op_lenta.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "compiler/rt_compile.h"
#include "compiler/rt_sym_tab.h"

namespace orx {

namespace {

[[noreturn]] void RaiseTapeFull(ErrorPlace where) {
  throw RaiseZError(ZErrorCode::MaxObjCode, where);
}

// The place of the emitter that writes a piece of `size` bytes.
ErrorPlace PiecePlace(size_t size) {
  return size == 1 ? place::TapeFullByte : size == 2 ? place::TapeFullWord : place::TapeFullDword;
}

// Checks that pieces of the given sizes fit one after the other (the tape may
// end up exactly full); raises from the place of the first piece that would
// not, as emitting them one by one would, but before anything is written.
void CheckPieces(const OpTape& tape, std::initializer_list<size_t> sizes) {
  uint64_t end = tape.length;
  for (size_t size : sizes) {
    end += size;
    if (end > kTapeSize) RaiseTapeFull(PiecePlace(size));
  }
}

void Put(OpTape& tape, const void* bytes, size_t n) {
  std::memcpy(tape.bytes + tape.length, bytes, n);
  tape.length += n;
}

// Debug check that an opcode is emitted with the operand bytes its row gives.
[[maybe_unused]] bool LayoutTakes(OperandLayout layout, int operandBytes) {
  return OperandSize(layout) == operandBytes;
}

}  // namespace

void EmitByte(OpTape& tape, uint8_t byte) {
  if (tape.length + 1 > kTapeSize) RaiseTapeFull(place::TapeFullByte);
  tape.bytes[tape.length++] = byte;
}

void EmitWord(OpTape& tape, uint16_t word) {
  if (tape.length + 2 > kTapeSize) RaiseTapeFull(place::TapeFullWord);
  Put(tape, &word, 2);
}

uint64_t EmitDword(OpTape& tape, uint32_t dword) {
  if (tape.length + 4 > kTapeSize) RaiseTapeFull(place::TapeFullDword);
  Put(tape, &dword, 4);
  return tape.length;
}

void EmitOp(OpTape& tape, Op op) {
  assert(IsValidOp(op) && OpLayout(op) != OperandLayout::SecondLevelPrefix);
  EmitByte(tape, static_cast<uint8_t>(op));
}

void EmitOpU8(OpTape& tape, Op op, uint8_t operand) {
  assert(IsValidOp(op) && LayoutTakes(OpLayout(op), 1));
  CheckPieces(tape, {1, 1});
  tape.bytes[tape.length++] = static_cast<uint8_t>(op);
  tape.bytes[tape.length++] = operand;
}

void EmitOpU16(OpTape& tape, Op op, uint16_t operand) {
  assert(IsValidOp(op) && LayoutTakes(OpLayout(op), 2));
  CheckPieces(tape, {1, 2});
  tape.bytes[tape.length++] = static_cast<uint8_t>(op);
  Put(tape, &operand, 2);
}

void EmitOpU8U16(OpTape& tape, Op op, uint8_t count, uint16_t distance) {
  assert(IsValidOp(op) && OpLayout(op) == OperandLayout::CountU8DistanceU16);
  CheckPieces(tape, {1, 1, 2});
  tape.bytes[tape.length++] = static_cast<uint8_t>(op);
  tape.bytes[tape.length++] = count;
  Put(tape, &distance, 2);
}

void EmitOpFe(OpTape& tape, OpFe op) {
  assert(IsValidOpFe(op) && LayoutTakes(OpFeLayout(op), 0));
  CheckPieces(tape, {1, 1});
  tape.bytes[tape.length++] = static_cast<uint8_t>(Op::SecondLevel);
  tape.bytes[tape.length++] = static_cast<uint8_t>(op);
}

void EmitOpFeU8(OpTape& tape, OpFe op, uint8_t operand) {
  assert(IsValidOpFe(op) && LayoutTakes(OpFeLayout(op), 1));
  CheckPieces(tape, {1, 1, 1});
  tape.bytes[tape.length++] = static_cast<uint8_t>(Op::SecondLevel);
  tape.bytes[tape.length++] = static_cast<uint8_t>(op);
  tape.bytes[tape.length++] = operand;
}

void AppendLineCode(OpTape& tape, const uint8_t* record) {
  uint16_t recordLength;
  std::memcpy(&recordLength, record, 2);
  // A record is at least its own length field; a shorter length has no code.
  const uint64_t code = recordLength >= 2 ? recordLength - 2u : 0u;
  if (tape.length + code >= kTapeSize) RaiseTapeFull(place::TapeFullLineCode);
  Put(tape, record + 2, code);
}

void AppendTape(OpTape& target, const OpTape& source) {
  if (target.length + source.length >= kTapeSize) RaiseTapeFull(place::TapeFullAppend);
  Put(target, source.bytes, source.length);
}

void InsertBytes(OpTape& tape, uint64_t at, const uint8_t* bytes, size_t n, ErrorPlace where) {
  assert(at <= tape.length);
  if (at > tape.length) at = tape.length;
  if (tape.length + n > kTapeSize) RaiseTapeFull(where);
  std::memmove(tape.bytes + at + n, tape.bytes + at, tape.length - at);
  std::memcpy(tape.bytes + at, bytes, n);
  tape.length += n;
}

void InsertJump(OpTape& tape, uint64_t at, Op shortOp, Op longOp, uint16_t distance,
                ErrorPlace shortPlace, ErrorPlace longPlace) {
  assert(OpLayout(shortOp) == OperandLayout::DistanceU8);
  assert(OpLayout(longOp) == OperandLayout::DistanceU16);
  uint8_t jump[3];
  if (distance < 256) {
    jump[0] = static_cast<uint8_t>(shortOp);
    jump[1] = static_cast<uint8_t>(distance);
    InsertBytes(tape, at, jump, 2, shortPlace);
  } else {
    jump[0] = static_cast<uint8_t>(longOp);
    std::memcpy(jump + 1, &distance, 2);
    InsertBytes(tape, at, jump, 3, longPlace);
  }
}

void EmitName(CompileContext& ctx, const uint8_t* bytes, size_t length, const NameOpcodes& ops) {
  OpTape& tape = ctx.lineTape;
  if (ctx.mode == kRoutineMode) {
    const uint16_t offset = InternName(ctx, bytes, length);
    if (offset < 256) {
      EmitOpU8(tape, ops.poolByte, static_cast<uint8_t>(offset));
    } else {
      EmitOpU16(tape, ops.poolWord, offset);
    }
  } else if (ctx.mode == kDirectMode) {
    assert(length <= kMaxStringLength);
    if (tape.length + length + 3 >= kTapeSize) {
      throw RaiseZError(ZErrorCode::MaxObjCode, place::EmitNameTapeFull);
    }
    const uint16_t head = static_cast<uint16_t>(length);
    tape.bytes[tape.length++] = static_cast<uint8_t>(ops.inlineForm);
    Put(tape, &head, 2);
    Put(tape, bytes, length);
  }
}

void EmitIntegerConstant(CompileContext& ctx, uint64_t value) {
  uint8_t image[kInt64ImageSize];
  if (value <= static_cast<uint64_t>(INT32_MAX)) {
    WriteInt32Image(image, static_cast<int32_t>(value));
  } else {
    WriteInt64Image(image, static_cast<int64_t>(value));
  }
  EmitConstant(ctx, AsValue(image));
}

void EmitConstant(CompileContext& ctx, const ORXValue* value) {
  OpTape& tape = ctx.lineTape;
  if (ctx.mode == kRoutineMode) {
    const uint16_t offset = InternValue(ctx, value);
    if (offset > 255) {
      EmitOpU16(tape, Op::PushPoolWord, offset);
    } else {
      EmitOpU8(tape, Op::PushPoolByte, static_cast<uint8_t>(offset));
    }
  } else if (ctx.mode == kDirectMode) {
    assert(IsStringOrNumber(value));
    const uint64_t size = static_cast<uint64_t>(ValueSize(value));
    if (tape.length + size + 1 >= kTapeSize) {
      throw RaiseZError(ZErrorCode::MaxObjCode, place::EmitConstantTapeFull);
    }
    tape.bytes[tape.length++] = static_cast<uint8_t>(Op::PushInlineValue);
    Put(tape, ValueBytes(value), size);
  }
}

}  // namespace orx
