// The code tape emitters: byte images, the 32,768-byte limit with its error
// places (and nothing written on a raise), insertion of jumps, and the
// operand emitters in routine and direct mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/rt_op_lenta.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

using V = std::vector<uint8_t>;

// Each test starts on a cleared tape and drives the emitters straight against its bytes and
// length. The limit tests preset a length close to 32,768 through TapeOfLength, so that a single
// emit meets the edge, and then check the raise, its place string and the unchanged length. The
// operand tests further down work on a CompileContext instead, where the result lands in the
// context's own lineTape and, in routine mode, in its pool.
class OpTapeTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    tape_ = std::make_unique<OpTape>();
    ClearTape(*tape_);
  }
  // A tape filled with 0x55 up to `length`.
  OpTape& TapeOfLength(uint64_t length) {
    // The whole array is filled, also behind `length`, so a byte written past the end before a
    // raise shows up as something other than 0x55.
    std::memset(tape_->bytes, 0x55, sizeof tape_->bytes);
    // Every call resets and returns the one fixture tape. A reference from an earlier call names
    // the same object, so its checks must come before the next call.
    tape_->length = length;
    return *tape_;
  }
  std::unique_ptr<OpTape> tape_;
};

TEST_F(OpTapeTest, EmittersWriteLittleEndianImages) {
  OpTape& t = *tape_;
  EmitByte(t, 0xAB);
  EmitWord(t, 0x1234);
  // The result is the length after the write: 1 + 2 + 4 = 7.
  EXPECT_EQ(EmitDword(t, 0xDEADBEEF), 7u);
  EmitOp(t, Op::Add);
  EmitOpU8(t, Op::Set, 3);
  EmitOpU16(t, Op::PostCondition, 0x0102);
  EmitOpU8U16(t, Op::ForHeader, 2, 0x0304);
  EmitOpFe(t, OpFe::RaiseLineSyntax);
  EmitOpFeU8(t, OpFe::ZLChar, 4);
  // By emitter: AB, then 34 12, then EF BE AD DE, then 0F, then 43 03, then 42 02 01, then DF 02
  // 04 03, then FE 85, then FE 0F 04. A second-level code takes two bytes, FE and its own.
  EXPECT_EQ(TapeBytes(t), (V{0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x0F, 0x43, 0x03, 0x42,
                             0x02, 0x01, 0xDF, 0x02, 0x04, 0x03, 0xFE, 0x85, 0xFE, 0x0F, 0x04}));
  // Emitting advances `length` only; `position` is still 0 after 22 bytes.
  EXPECT_EQ(t.position, 0u);
}

// Each emitter at the last length where it still fits and at the first where
// it does not: the tape may end exactly full; a raise names the place of the
// piece that did not fit and leaves the tape as it was.
TEST_F(OpTapeTest, FullTapeRaisesMaxObjCodeAndWritesNothing) {
  struct Case {
    const char* what;
    // Bytes written in all, opcode and operands together. The loop derives both start lengths from
    // it.
    size_t size;
    const char* place;  // where the raise comes from at one byte less room
    std::function<void(OpTape&)> emit;
  };
  const Case cases[] = {
      {"EmitByte", 1, "rt_op_lenta*32", [](OpTape& t) { EmitByte(t, 1); }},
      {"EmitWord", 2, "rt_op_lenta*44", [](OpTape& t) { EmitWord(t, 1); }},
      {"EmitDword", 4, "rt_op_lenta*56", [](OpTape& t) { EmitDword(t, 1); }},
      {"EmitOp", 1, "rt_op_lenta*32", [](OpTape& t) { EmitOp(t, Op::Add); }},
      // The opcode fits, the operand does not: the operand's emitter raises.
      {"EmitOpU8", 2, "rt_op_lenta*32", [](OpTape& t) { EmitOpU8(t, Op::Set, 1); }},
      {"EmitOpU16", 3, "rt_op_lenta*44", [](OpTape& t) { EmitOpU16(t, Op::JumpWord, 1); }},
      {"EmitOpU8U16", 4, "rt_op_lenta*44",
       [](OpTape& t) { EmitOpU8U16(t, Op::ForHeader, 1, 2); }},
      {"EmitOpFe", 2, "rt_op_lenta*32", [](OpTape& t) { EmitOpFe(t, OpFe::Xor); }},
      {"EmitOpFeU8", 3, "rt_op_lenta*32", [](OpTape& t) { EmitOpFeU8(t, OpFe::ZQChar, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly enough room: EmitOpU16 has size 3, starts at 32765 and ends at 32768.
    OpTape& fits = TapeOfLength(kTapeSize - c.size);
    c.emit(fits);
    EXPECT_EQ(fits.length, kTapeSize);

    // One byte less room. EmitOpU16 now starts at 32766, where the opcode would fit but only one
    // byte is left for the word, so the raise carries the word emitter's place and not even the
    // opcode may remain.
    OpTape& full = TapeOfLength(kTapeSize - c.size + 1);
    ExpectRaise([&] { c.emit(full); }, ZErrorCode::MaxObjCode, c.place);
    EXPECT_EQ(full.length, kTapeSize - c.size + 1);
    // Looks at the size - 1 free bytes behind the end. For the one-byte emitters the tape is
    // already full and there is nothing to look at.
    for (uint64_t i = full.length; i < kTapeSize; ++i) {
      ASSERT_EQ(full.bytes[i], 0x55) << "nothing written, byte " << i;
    }
  }
  // With no room at all the opcode itself does not fit.
  OpTape& t = TapeOfLength(kTapeSize);
  // The same emitter raises from *44 in the table above. Here the opcode is the first piece
  // without room, so the place is that of the byte emitter.
  ExpectRaise([&] { EmitOpU16(t, Op::JumpWord, 1); }, ZErrorCode::MaxObjCode, "rt_op_lenta*32");
}

// Index 32767 is the last one that can be written, and writing it makes the length 32768. The next
// byte must raise.
TEST_F(OpTapeTest, ByteAfter32767AndThenFull) {
  OpTape& t = TapeOfLength(32767);
  EmitByte(t, 7);
  EXPECT_EQ(t.length, 32768u);
  EXPECT_EQ(t.bytes[32767], 7);
  ExpectRaise([&] { EmitByte(t, 8); }, ZErrorCode::MaxObjCode, "rt_op_lenta*32");
  EXPECT_EQ(t.length, 32768u);
}

// Appending is stricter than emitting: the result may reach 32767 but not 32768, although the
// array would hold it. With 100 bytes to append, a start at 32667 passes and a start at 32668
// raises.
TEST_F(OpTapeTest, AppendTapeKeepsTheResultBelow32768) {
  auto source = std::make_unique<OpTape>();
  ClearTape(*source);
  for (int i = 0; i < 100; ++i) EmitByte(*source, static_cast<uint8_t>(i));

  OpTape& ok = TapeOfLength(32767 - 100);
  AppendTape(ok, *source);
  EXPECT_EQ(ok.length, 32767u);
  EXPECT_EQ(ok.bytes[32767 - 100], 0);
  EXPECT_EQ(ok.bytes[32766], 99);

  OpTape& full = TapeOfLength(32768 - 100);
  ExpectRaise([&] { AppendTape(full, *source); }, ZErrorCode::MaxObjCode, "rt_op_lenta*161");
  EXPECT_EQ(full.length, 32768u - 100);
}

// The record opens with a little-endian u16 that counts itself: 06 00 stands for two length bytes
// and four code bytes. Only the four are appended, and the limit is the one of AppendTape, with
// 32767 as the longest result.
TEST_F(OpTapeTest, AppendLineCodeCopiesTheCodeWithoutTheLength) {
  const uint8_t record[] = {0x06, 0x00, 0xCC, 0x02, 0xE0, 0xCD};
  OpTape& t = *tape_;
  EmitByte(t, 0x11);
  AppendLineCode(t, record);
  EXPECT_EQ(TapeBytes(t), (V{0x11, 0xCC, 0x02, 0xE0, 0xCD}));

  OpTape& ok = TapeOfLength(32767 - 4);
  AppendLineCode(ok, record);
  EXPECT_EQ(ok.length, 32767u);
  OpTape& full = TapeOfLength(32768 - 4);
  ExpectRaise([&] { AppendLineCode(full, record); }, ZErrorCode::MaxObjCode, "rt_op_lenta*133");
  EXPECT_EQ(full.length, 32768u - 4);
}

TEST_F(OpTapeTest, InsertBytesMovesTheCodeBehind) {
  OpTape& t = *tape_;
  for (uint8_t b : {1, 2, 3, 4}) EmitByte(t, b);
  const uint8_t header[] = {0x80, 0x09};
  // The insert goes in front of the byte at index 1, so 2, 3 and 4 each move up by two. The last
  // argument is the place that a raise would name.
  InsertBytes(t, 1, header, 2, place::TapeFullByte);
  EXPECT_EQ(TapeBytes(t), (V{1, 0x80, 0x09, 2, 3, 4}));
  InsertBytes(t, t.length, header, 1, place::TapeFullByte);  // at the end
  EXPECT_EQ(TapeBytes(t), (V{1, 0x80, 0x09, 2, 3, 4, 0x80}));

  // 32767 + 2 exceeds the tape. The check has to come before the move, since an insert at 0 would
  // otherwise have shifted the code already.
  OpTape& full = TapeOfLength(32767);
  ExpectRaise([&] { InsertBytes(full, 0, header, 2, place::SelectShortValueJumpTapeFull); },
              ZErrorCode::MaxObjCode, "orx_parser*6885");
  EXPECT_EQ(full.length, 32767u);
  EXPECT_EQ(full.bytes[0], 0x55);
}

// A distance up to 255 takes the two-byte form and 256 or more the three-byte form, low byte
// first: 256 becomes 7A 00 01. AA and BB frame the jump and show that it lands between them.
TEST_F(OpTapeTest, InsertJumpChoosesTheFormByDistance) {
  struct Case {
    uint16_t distance;
    V expected;
  };
  const Case cases[] = {
      {0, {0xAA, 0x79, 0x00, 0xBB}},
      {255, {0xAA, 0x79, 0xFF, 0xBB}},
      {256, {0xAA, 0x7A, 0x00, 0x01, 0xBB}},
      {0x1234, {0xAA, 0x7A, 0x34, 0x12, 0xBB}},
  };
  for (const Case& c : cases) {
    OpTape& t = *tape_;
    ClearTape(t);
    EmitByte(t, 0xAA);
    EmitByte(t, 0xBB);
    InsertJump(t, 1, Op::JumpByte, Op::JumpWord, c.distance, place::SelectShortValueJumpTapeFull,
               place::SelectLongValueJumpTapeFull);
    EXPECT_EQ(TapeBytes(t), c.expected) << c.distance;
  }
  // Each form raises from its own place.
  OpTape& shortFull = TapeOfLength(32767);
  ExpectRaise([&] { InsertJump(shortFull, 0, Op::JumpIfFalseByte, Op::JumpIfFalseWord, 5,
                               place::SelectShortFalseJumpTapeFull,
                               place::SelectLongFalseJumpTapeFull); },
              ZErrorCode::MaxObjCode, "orx_parser*6924");
  OpTape& longFull = TapeOfLength(32766);
  ExpectRaise([&] { InsertJump(longFull, 0, Op::JumpIfFalseByte, Op::JumpIfFalseWord, 300,
                               place::SelectShortFalseJumpTapeFull,
                               place::SelectLongFalseJumpTapeFull); },
              ZErrorCode::MaxObjCode, "orx_parser*6908");
  EXPECT_EQ(longFull.length, 32766u);
}

// ---------------------------------------------------------------------------
// Operand emitters.

TEST_F(OpTapeTest, EmitNameChoosesTheFormByModeAndOffset) {
  // The expected bytes below are built from the members of `ops`, so this test checks which form
  // is chosen. The numbers behind the names are pinned in the opcode table test.
  const NameOpcodes triples[] = {kStringConstantOps, kLocalRefOps, kLocalValueOps,
                                 kGlobalRefOps,      kEnvGlobalRefOps, kSsvnNameOps};
  for (const NameOpcodes& ops : triples) {
    SCOPED_TRACE(OpName(ops.poolByte));
    // Direct mode: the inline form with the string image.
    auto direct = NewContext(kDirectMode);
    EmitName(*direct, Bytes("XY"), 2, ops);
    EXPECT_EQ(TapeBytes(direct->lineTape),
              (V{static_cast<uint8_t>(ops.inlineForm), 0x02, 0x00, 'X', 'Y'}));
    // The inline form carries its text in the tape, so direct mode leaves the pool untouched.
    EXPECT_EQ(direct->poolFill, 0);

    // Routine mode: a one-byte offset below 256, two bytes from 256 on.
    auto routine = NewContext(kRoutineMode);
    const std::string filler(252, 'f');  // pool entry of 254 bytes at 0
    InternName(*routine, Bytes(filler), filler.size());
    // A pool entry is a u16 length plus the text. The filler takes 252 + 2 = 254 bytes, so "XY"
    // starts at 254 and still gets the one-byte offset. It takes four bytes, which puts "Z" at
    // 258, or 02 01 as a word.
    EmitName(*routine, Bytes("XY"), 2, ops);  // at 254
    EmitName(*routine, Bytes("Z"), 1, ops);   // at 258
    // An equal name finds its old entry: the offset is 254 again and the pool does not grow.
    EmitName(*routine, Bytes("XY"), 2, ops);  // interned once
    EXPECT_EQ(TapeBytes(routine->lineTape),
              (V{static_cast<uint8_t>(ops.poolByte), 254, static_cast<uint8_t>(ops.poolWord), 0x02,
                 0x01, static_cast<uint8_t>(ops.poolByte), 254}));
    EXPECT_EQ(routine->poolFill, 254 + 4 + 3);
  }
}

TEST_F(OpTapeTest, ConstantAtPoolOffset255IsShortAnd256IsLong) {
  for (int offset : {255, 256}) {
    auto ctx = NewContext(kRoutineMode);
    // The entry's two length bytes count towards the offset, so 253 characters fill the pool to
    // 255 and 254 fill it to 256.
    const std::string filler(offset - 2, 'f');
    InternName(*ctx, Bytes(filler), filler.size());
    ASSERT_EQ(ctx->poolFill, offset);
    EmitConstant(*ctx, Str("abc"));
    if (offset == 255) {
      EXPECT_EQ(TapeBytes(ctx->lineTape), (V{0x01, 0xFF}));
    } else {
      EXPECT_EQ(TapeBytes(ctx->lineTape), (V{0x02, 0x00, 0x01}));
    }
  }
}

TEST_F(OpTapeTest, EmitConstantInBothModes) {
  struct Case {
    const char* what;
    const ORXValue* value;
    // A string has its u16 length in front. The numbers have a two-byte mark in that spot instead,
    // followed by four bytes for int32 and eight for int64 and double.
    V inlineImage;  // behind DA
  };
  const Case cases[] = {
      {"string", Str("ab"), {0x02, 0x00, 'a', 'b'}},
      {"empty string", Str(""), {0x00, 0x00}},
      {"int32", PushInt32(-2), {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", PushInt64(0x100000000LL), {0xFE, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"double", MakeDoubleValue(1.5), {0xFD, 0xFF, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
  };
  // One routine context serves all cases, so its pool keeps growing while its tape is cleared each
  // time. The constants start at 0, 4, 6, 12 and 22, and the pool ends at 32.
  auto routine = NewContext(kRoutineMode);
  int32_t expectedOffset = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto direct = NewContext(kDirectMode);
    EmitConstant(*direct, c.value);
    V expected{0xDA};
    expected.insert(expected.end(), c.inlineImage.begin(), c.inlineImage.end());
    EXPECT_EQ(TapeBytes(direct->lineTape), expected);

    ClearTape(routine->lineTape);
    EmitConstant(*routine, c.value);
    EXPECT_EQ(TapeBytes(routine->lineTape), (V{0x01, static_cast<uint8_t>(expectedOffset)}));
    // The pool entry is the same image that direct mode writes behind DA.
    EXPECT_EQ(0, std::memcmp(routine->pool.bytes + expectedOffset, c.inlineImage.data(),
                             c.inlineImage.size()));
    expectedOffset += static_cast<int32_t>(c.inlineImage.size());
    EXPECT_EQ(routine->poolFill, expectedOffset);
  }
}

TEST_F(OpTapeTest, InlineOperandsKeepTheTapeBelow32768) {
  struct Case {
    const char* what;
    size_t written;  // bytes the emit writes
    const char* place;
    std::function<void(CompileContext&)> emit;
  };
  const Case cases[] = {
      {"EmitName", 1 + 2 + 5, "orx_parser*10133",
       [](CompileContext& c) { EmitName(c, Bytes("HELLO"), 5, kGlobalRefOps); }},
      {"EmitConstant", 1 + 6, "orx_parser*10178",
       [](CompileContext& c) { EmitConstant(c, PushInt32(9)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = NewContext(kDirectMode);
    // Only the length matters here. EmitName writes 8 bytes, so 32759 ends at 32767 and passes,
    // while 32760 would end at 32768 and raises.
    ctx->lineTape.length = 32767 - c.written;
    c.emit(*ctx);
    EXPECT_EQ(ctx->lineTape.length, 32767u);

    ctx->lineTape.length = 32768 - c.written;
    ExpectRaise([&] { c.emit(*ctx); }, ZErrorCode::MaxObjCode, c.place);
    EXPECT_EQ(ctx->lineTape.length, 32768u - c.written);
  }
}

TEST_F(OpTapeTest, PoolFormsRaiseFromTheTapeEmitters) {
  auto ctx = NewContext(kRoutineMode);
  // The opcode would take the last byte and the one-byte offset finds no room. As the operand is a
  // plain byte here, the raise comes from the byte emitter and not from the inline check of
  // EmitName.
  ctx->lineTape.length = 32767;
  ExpectRaise([&] { EmitName(*ctx, Bytes("A"), 1, kLocalRefOps); }, ZErrorCode::MaxObjCode,
              "rt_op_lenta*32");
  EXPECT_EQ(ctx->lineTape.length, 32767u);
}

// A mode that is neither direct nor routine is no error: both emitters return without touching the
// tape or the pool.
TEST_F(OpTapeTest, OtherModesEmitNothing) {
  for (int64_t mode : {int64_t{2}, int64_t{-1}}) {
    auto ctx = NewContext(mode);
    EmitName(*ctx, Bytes("A"), 1, kLocalRefOps);
    EmitConstant(*ctx, Str("x"));
    EXPECT_EQ(ctx->lineTape.length, 0u);
    EXPECT_EQ(ctx->poolFill, 0);
  }
}

// The two modes compile the same operands to different forms; the listing
// shows both and flags neither.
TEST_F(OpTapeTest, BothModesListed) {
  auto direct = NewContext(kDirectMode);
  auto routine = NewContext(kRoutineMode);
  for (CompileContext* ctx : {direct.get(), routine.get()}) {
    EmitName(*ctx, Bytes("X"), 1, kLocalValueOps);
    EmitConstant(*ctx, PushInt32(2));
    EmitOp(ctx->lineTape, Op::Add);
    EmitOp(ctx->lineTape, Op::WriteValue);
    EmitOp(ctx->lineTape, Op::EndOfLine);
  }
  // The inline name takes 1 + 2 + 1 = 4 bytes and the inline int32 1 + 6 = 7, hence the offsets
  // 0004 and 000B. The listing cuts long operands short with two dots.
  EXPECT_EQ(Disassemble(direct->lineTape.bytes, direct->lineTape.length, DisasmMode::Direct),
            "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
            "0004  DA FF FF 02 ..  PushInlineValue 2\n"
            "000B  0F              Add\n"
            "000C  04              WriteValue\n"
            "000D  CD              EndOfLine\n");
  // In routine mode the operands are offsets, so the disassembler needs the pool to show their
  // values. "X" fills pool bytes 0 to 2, which puts the constant at 3.
  EXPECT_EQ(Disassemble(routine->lineTape.bytes, routine->lineTape.length, DisasmMode::Routine,
                        routine->pool.bytes, routine->poolFill),
            "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
            "0002  01 03           PushPoolByte [3]=2\n"
            "0004  0F              Add\n"
            "0005  04              WriteValue\n"
            "0006  CD              EndOfLine\n");
}

}  // namespace
}  // namespace orx::test
