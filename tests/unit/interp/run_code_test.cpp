// Tests of the interpreter loop itself: entry and exit of RunCode, the code
// tape, the operand readers, invalid and truncated byte code, the stack
// marks after normal ends, errors and HALT, the Ctrl-Break poll, and the
// handlers that frame every line (end of line, IF, ELSE, post-conditions,
// the conditional prefix, the return from run-time code).
//
// Raw byte code is built with the small Code builder below; whole lines go
// through the compiler (RunCodeTest::Run).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_dev_con.h"
#include "func/orx_f_utils.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

// Raw byte code, built piece by piece.
struct Code {
  std::vector<uint8_t> bytes;

  Code& Op(uint8_t op) {
    bytes.push_back(op);
    return *this;
  }
  Code& Ops(std::initializer_list<uint8_t> ops) {
    bytes.insert(bytes.end(), ops);
    return *this;
  }
  Code& U16(uint16_t v) { return Ops({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
  Code& I32(int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return Ops({b[0], b[1], b[2], b[3]});
  }
  // DA with an int32 image.
  Code& Int(int32_t v) {
    Op(0xDA).U16(kHeadInt32);
    return I32(v);
  }
  // DA with a string image.
  Code& Text(const std::string& s) {
    Op(0xDA).U16(static_cast<uint16_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  size_t size() const { return bytes.size(); }
};

// The tops of both stacks, for before/after comparisons.
struct Tops {
  StringStackMark stringTop;
  uint64_t depth;
  bool operator==(const Tops&) const = default;
};
Tops CurrentTops() { return Tops{MarkStringStack(), OperandStackDepth()}; }

// The byte values that name no operation in the byte-code format: 26
// unassigned codes, and FF, which first steps over one byte.
constexpr uint8_t kUnassignedCodes[] = {0x22, 0x29, 0x44, 0x6C, 0x8D, 0x99, 0xA4, 0xA5, 0xBA,
                                        0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xF0, 0xF2, 0xF3, 0xF4,
                                        0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC};
static_assert(sizeof kUnassignedCodes == 26);

class RunCodeLoopTest : public RunCodeTest {
 protected:
  void TearDown() override {
    SetBreakFlag(0);
    test::RunCodeTest::TearDown();
  }

  // Runs raw code and checks that it raised the error at the place.
  ::testing::AssertionResult BytesRaise(const Code& code, ZErrorCode error, const char* placeText,
                                        int32_t mode = kRunCommands) {
    return RaisesAt([&] { RunBytes(code.bytes, mode); }, error, placeText);
  }

  // Runs a compiled line that must not raise; an error is reported with its
  // $ZERROR (a handler still pending shows as UNIMPLEMENTED and its name).
  void RunOk(const std::string& line) {
    try {
      Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << "\"" << line << "\" raised " << ZError();
    }
  }
  void RunBytesOk(const Code& code, int32_t mode = kRunCommands) {
    try {
      RunBytes(code.bytes, mode);
    } catch (const mexception&) {
      ADD_FAILURE() << "the code raised " << ZError();
    }
  }

  OpTape& Tape() { return code_->tape; }
};

// ---------------------------------------------------------------------------
// Invalid byte code.

TEST_F(RunCodeLoopTest, TheOpcodeTableMarksExactlyTheUnassignedCodesInvalid) {
  std::vector<bool> unassigned(256, false);
  for (uint8_t c : kUnassignedCodes) unassigned[c] = true;
  unassigned[0xFF] = true;
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(IsValidOpcode(static_cast<uint8_t>(c)), !unassigned[c]) << std::hex << c;
  }
  for (int c = 0; c < 256; ++c) {
    const bool valid = c <= 0xA9 && c != 0x26;
    EXPECT_EQ(IsValidOpcodeFe(static_cast<uint8_t>(c)), valid) << "FE " << std::hex << c;
  }
}

TEST_F(RunCodeLoopTest, UnassignedOneByteCodesRaiseByteCodeWhereTheyStand) {
  for (uint8_t c : kUnassignedCodes) {
    SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << int{c});
    // Alone, and behind code that runs: the code before it has run, the
    // code behind it has not.
    EXPECT_TRUE(BytesRaise(Code().Op(c), ZErrorCode::ByteCode, "orx_runtime*101"));
    EXPECT_EQ(Tape().position, 1u);
    EXPECT_TRUE(BytesRaise(Code().Ops({0x00, 0xEC, c, 0x00}), ZErrorCode::ByteCode, "orx_runtime*101"));
    EXPECT_EQ(Tape().position, 3u) << "raised at its own place";
  }
}

TEST_F(RunCodeLoopTest, FfStepsOverOneByteBeforeRaisingByteCode) {
  EXPECT_TRUE(BytesRaise(Code().Ops({0xFF, 0x00}), ZErrorCode::ByteCode, "orx_runtime*101"));
  EXPECT_EQ(Tape().position, 2u);
  // Behind FF the byte is stepped over whatever it is.
  EXPECT_TRUE(BytesRaise(Code().Ops({0xFF, 0xCD, 0x00}), ZErrorCode::ByteCode, "orx_runtime*101"));
  EXPECT_EQ(Tape().position, 2u);
  // With nothing behind it the step itself runs past the end.
  EXPECT_TRUE(BytesRaise(Code().Op(0xFF), ZErrorCode::ByteCode, "orx_runtime*103"));
}

TEST_F(RunCodeLoopTest, TheXecuteEndMarkerRaisesByteCodeWhenReached) {
  EXPECT_TRUE(BytesRaise(Code().Op(0x57), ZErrorCode::ByteCode, "orx_runtime*101"));
}

TEST_F(RunCodeLoopTest, InvalidSecondLevelCodesRaiseByteCode) {
  int invalid = 0;
  for (int c = 0; c < 256; ++c) {
    if (IsValidOpcodeFe(static_cast<uint8_t>(c))) continue;
    ++invalid;
    SCOPED_TRACE(::testing::Message() << "FE 0x" << std::hex << c);
    EXPECT_TRUE(BytesRaise(Code().Ops({0xFE, static_cast<uint8_t>(c), 0x00}), ZErrorCode::ByteCode,
                           "orx_runtime*102"));
    EXPECT_EQ(Tape().position, 2u);
  }
  EXPECT_EQ(invalid, 1 + (0xFF - 0xA9));
  // The two the format names.
  EXPECT_TRUE(BytesRaise(Code().Ops({0xFE, 0x26}), ZErrorCode::ByteCode, "orx_runtime*102"));
  EXPECT_TRUE(BytesRaise(Code().Ops({0xFE, 0xAA}), ZErrorCode::ByteCode, "orx_runtime*102"));
}

TEST_F(RunCodeLoopTest, FeAtTheVeryEndRaisesByteCode) {
  EXPECT_TRUE(BytesRaise(Code().Op(0xFE), ZErrorCode::ByteCode, "orx_runtime*103"));
  EXPECT_TRUE(BytesRaise(Code().Ops({0x00, 0x00, 0xFE}), ZErrorCode::ByteCode, "orx_runtime*103"));
}

// ---------------------------------------------------------------------------
// Operands cut off by the end of the code.

TEST_F(RunCodeLoopTest, OperandsThatPassTheEndRaiseByteCode) {
  struct Case {
    const char* what;
    Code code;
    const char* place;
  };
  const Case cases[] = {
      {"line level without its byte", Code().Op(0xCC), "orx_runtime*103"},
      {"post-condition without its distance", Code().Op(0x42), "orx_runtime*103"},
      {"post-condition with half a distance", Code().Ops({0x42, 0x05}), "orx_runtime*103"},
      {"return with 7 of 8 bytes", Code().Op(0x6D).I32(0).Ops({0, 0, 0}), "orx_runtime*103"},
      {"return with no operand", Code().Op(0x6D), "orx_runtime*103"},
      {"actual list end without its count", Code().Op(0xC6), "orx_runtime*103"},
      {"conditional prefix without its opcode", Code().Op(0xD9), "orx_runtime*103"},
      {"inline value without a head", Code().Op(0xDA), "orx_runtime*103"},
      {"inline value with half a head", Code().Ops({0xDA, 0xFF}), "orx_runtime*103"},
      {"inline int32 with 2 of 4 bytes", Code().Op(0xDA).U16(kHeadInt32).Ops({1, 0}), "orx_runtime*103"},
      {"inline double with 3 of 8 bytes", Code().Op(0xDA).U16(kHeadDouble).Ops({0, 0, 0}), "orx_runtime*103"},
      {"inline string of 5 with 2 bytes", Code().Op(0xDA).U16(5).Ops({'a', 'b'}), "orx_runtime*103"},
      // Reference pushes read their inline name in place, with a place of
      // their own.
      {"inline name of 5 with 1 byte", Code().Op(0xE5).U16(5).Op('A'), "orx_runtime*1200"},
      {"inline name without its length", Code().Ops({0xE5, 0x01}), "orx_runtime*1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(BytesRaise(c.code, ZErrorCode::ByteCode, c.place));
    EXPECT_EQ(OperandStackDepth(), 0u);
  }
}

TEST_F(RunCodeLoopTest, JumpsBeyondTheEndOrBackwardsRaiseByteCode) {
  struct Case {
    const char* what;
    Code code;
    const char* place;
  };
  const Case cases[] = {
      // The post-condition distance counts from its own first byte: 4 lands
      // on the byte behind the last one, 5 would be past it.
      {"false post-condition past the end", Code().Int(0).Op(0x42).U16(5).Ops({0x00, 0x00}), "orx_runtime*103"},
      {"false post-condition pointing into itself", Code().Int(0).Op(0x42).U16(1).Op(0x00), "orx_runtime*103"},
      {"false post-condition of distance 0", Code().Int(0).Op(0x42).U16(0).Op(0x00), "orx_runtime*103"},
      // A false conditional prefix steps over the operands of its opcode.
      {"false prefix, operand cut off", Code().Int(7).Int(0).Ops({0xD9, 0x0C}), "orx_runtime*103"},
      {"false prefix before an inline operand", Code().Int(7).Int(0).Ops({0xD9, 0xDA, 0, 0}), "orx_runtime*101"},
      {"false prefix before a second-level code", Code().Int(7).Int(0).Ops({0xD9, 0xFE, 0x00}), "orx_runtime*101"},
      {"false prefix before an invalid code", Code().Int(7).Int(0).Ops({0xD9, 0x22}), "orx_runtime*101"},
      {"true prefix before an invalid code", Code().Int(7).Int(1).Ops({0xD9, 0x22}), "orx_runtime*101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(BytesRaise(c.code, ZErrorCode::ByteCode, c.place));
  }
}

TEST_F(RunCodeLoopTest, ReturnFromRunTimeCodeChecksItsPositions) {
  // 0: 6D ip end (9 bytes), 9: 22, 10: 00, 11: 22.
  auto code = [](int32_t ip, int32_t end) { return Code().Op(0x6D).I32(ip).I32(end).Ops({0x22, 0x00, 0x22}); };
  // Back to position 10 with the end at 11: the Nop runs, the run ends and
  // the tape keeps the end it was given.
  RunBytesOk(code(10, 11));
  EXPECT_EQ(Tape().position, 11u);
  EXPECT_EQ(Tape().length, 11u);
  // Landing on the invalid code raises there.
  EXPECT_TRUE(BytesRaise(code(9, 11), ZErrorCode::ByteCode, "orx_runtime*101"));
  EXPECT_EQ(Tape().position, 10u);
  const struct {
    int32_t ip, end;
  } bad[] = {{-1, 11}, {10, -1}, {11, 10}, {0, static_cast<int32_t>(kTapeSize) + 1}, {INT32_MIN, INT32_MIN}};
  for (const auto& b : bad) {
    SCOPED_TRACE(::testing::Message() << "ip " << b.ip << " end " << b.end);
    EXPECT_TRUE(BytesRaise(code(b.ip, b.end), ZErrorCode::ByteCode, "orx_runtime*101"));
  }
}

// ---------------------------------------------------------------------------
// The operand readers, on a tape of their own.

class OperandReaderTest : public RunCodeTest {
 protected:
  void Load(std::initializer_list<uint8_t> bytes) {
    tape_ = std::make_unique<OpTape>();
    tape_->position = 0;
    tape_->length = 0;
    for (uint8_t b : bytes) tape_->bytes[tape_->length++] = b;
    in_.tape = tape_.get();
  }
  std::unique_ptr<OpTape> tape_;
  Interp in_;
};

TEST_F(OperandReaderTest, ReadersDecodeLittleEndianAndAdvance) {
  Load({0x7F, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(ReadU8(in_), 0x7F);
  EXPECT_EQ(ReadU16(in_), 0x1234);
  EXPECT_EQ(ReadI32(in_), -2);
  EXPECT_EQ(tape_->position, 7u);

  Load({0x03, 0x00, 'a', '"', 'c', 0xFF, 0xFF, 0x2A, 0x00, 0x00, 0x00});
  const ORXValue* s = ReadInlineValue(in_);
  EXPECT_EQ(Describe(s), "string:a\"c");
  EXPECT_EQ(tape_->position, 5u);
  const ORXValue* n = ReadInlineValue(in_);
  EXPECT_EQ(Describe(n), "int32:42");
  EXPECT_EQ(tape_->position, 11u);
  // The values are copies on the string stack, not pointers into the tape.
  EXPECT_FALSE(reinterpret_cast<const uint8_t*>(s) >= tape_->bytes &&
               reinterpret_cast<const uint8_t*>(s) < tape_->bytes + kTapeSize);

  Load({0x00, 0x00, 0x02, 0x00, 'X', '1'});
  EXPECT_EQ(Describe(ReadInlineValue(in_)), "string:");
  EXPECT_EQ(Describe(ReadInlineName(in_)), "string:X1");
  EXPECT_EQ(tape_->position, 6u);
}

TEST_F(OperandReaderTest, ReadersRefuseToPassTheEnd) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> bytes;
    int reader;  // 0 U8, 1 U16, 2 I32, 3 inline value, 4 inline name
    const char* place;
  };
  const Case cases[] = {
      {"u8 on an empty tape", {}, 0, "orx_runtime*103"},
      {"u16 with one byte", {1}, 1, "orx_runtime*103"},
      {"i32 with three bytes", {1, 2, 3}, 2, "orx_runtime*103"},
      {"value: one head byte", {0xFF}, 3, "orx_runtime*103"},
      {"value: int64 with 7 payload bytes", {0xFE, 0xFF, 1, 2, 3, 4, 5, 6, 7}, 3, "orx_runtime*103"},
      {"value: string of 3 with 2 bytes", {3, 0, 'a', 'b'}, 3, "orx_runtime*103"},
      {"value: a reference head is never inline", {0xFC, 0xFF, 0, 0, 0, 0}, 3, "orx_runtime*101"},
      {"value: a record head is never inline", {0xF8, 0xFF, 0, 0, 0, 0}, 3, "orx_runtime*101"},
      {"name: one length byte", {1}, 4, "orx_runtime*103"},
      {"name: 2 of 3 bytes", {3, 0, 'A', 'B'}, 4, "orx_runtime*103"},
      {"name: longer than any string", {0x00, 0x80, 'A'}, 4, "orx_runtime*101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.bytes);
    EXPECT_TRUE(RaisesAt(
        [&] {
          switch (c.reader) {
            case 0: ReadU8(in_); break;
            case 1: ReadU16(in_); break;
            case 2: ReadI32(in_); break;
            case 3: ReadInlineValue(in_); break;
            default: ReadInlineName(in_); break;
          }
        },
        ZErrorCode::ByteCode, c.place));
  }
  // A failed fixed-size read leaves the position where it was.
  Load({1, 2, 3});
  ReadU8(in_);
  EXPECT_TRUE(RaisesAt([&] { ReadI32(in_); }, ZErrorCode::ByteCode, "orx_runtime*103"));
  EXPECT_EQ(tape_->position, 1u);
  EXPECT_EQ(ReadU16(in_), 0x0302);
}

// ---------------------------------------------------------------------------
// Entry and exit.

TEST_F(RunCodeLoopTest, ATapeWithoutEndOfLineEndsAtItsEnd) {
  RunBytesOk(Code().Ops({0x00, 0xEC, 0x00}));
  EXPECT_EQ(Tape().position, 3u);
  EXPECT_EQ(Tape().length, 3u);
  // An empty tape is a run that ends at once.
  RunBytesOk(Code());
  EXPECT_EQ(Tape().position, 0u);
}

TEST_F(RunCodeLoopTest, EndOfLineAtTheEntryLevelEndsTheRun) {
  // The invalid code behind the end of line is never reached.
  RunBytesOk(Code().Ops({0x00, 0xCD, 0x22}));
  EXPECT_EQ(Tape().position, 2u);
  // The entry frame's code text goes with the run.
  job_->frames[0].codeText = HeapTextCopy("S X=1", 5);
  RunBytesOk(Code().Op(0xCD));
  EXPECT_EQ(job_->frames[0].codeText, nullptr);
}

TEST_F(RunCodeLoopTest, ARunStartsAtTheOldEndOfTheTape) {
  // The caller's earlier content: invalid codes, with the position inside it.
  OpTape& tape = Tape();
  for (int i = 0; i < 10; ++i) tape.bytes[i] = 0x22;
  tape.length = 10;
  tape.position = 3;
  InitCompileContext(*context_);
  for (uint8_t b : {0x00, 0x00, 0xCD, 0x22}) EmitByte(context_->lineTape, b);
  code_->context = context_.get();
  RunCode(*code_, kRunCommands);
  EXPECT_EQ(tape.length, 14u);
  EXPECT_EQ(tape.position, 13u);
  EXPECT_EQ(tape.bytes[3], 0x22) << "the earlier content is kept";
}

TEST_F(RunCodeLoopTest, CodeThatDoesNotFitTheTapeIsRefusedBeforeItRuns) {
  PushOperand(OneValue());
  const Tops entry = CurrentTops();
  const uint64_t stringMark = job_->frames[0].stringMark;
  OpTape& tape = Tape();
  tape.length = kTapeSize - 3;
  tape.position = 0;
  InitCompileContext(*context_);
  for (uint8_t b : {0x00, 0x00, 0x22}) EmitByte(context_->lineTape, b);
  code_->context = context_.get();
  EXPECT_TRUE(RaisesAt([&] { RunCode(*code_, kRunCommands); }, ZErrorCode::MaxObjCode, "rt_op_lenta*161"));
  EXPECT_EQ(tape.length, kTapeSize - 3);
  EXPECT_EQ(CurrentTops(), entry);
  EXPECT_EQ(job_->frames[0].stringMark, stringMark);
}

TEST_F(RunCodeLoopTest, NoOperationCodesStepOverTheirOperands) {
  struct Case {
    const char* what;
    Code code;  // ends with the invalid code 22, which must be reached
  };
  const Case cases[] = {
      {"nop", Code().Ops({0x00, 0x22})},
      {"start of a formal list", Code().Ops({0xEC, 0x22})},
      {"source trailer", Code().Ops({0xD0, 0x22})},
      {"line start of the frame's own level", Code().Ops({0xCC, 0x00, 0x22})},
      {"end of an actual list: its count byte is skipped", Code().Ops({0xC6, 0xCD, 0x22})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(BytesRaise(c.code, ZErrorCode::ByteCode, "orx_runtime*101"));
    EXPECT_EQ(Tape().position, c.code.size()) << "the 22 at the end raised";
  }
}

TEST_F(RunCodeLoopTest, AValueRunLeavesItsResultAboveTheEntryDepth) {
  // Something of the caller's below the entry depth.
  PushOperand(OneValue());
  const Tops entry = CurrentTops();
  RunBytesOk(Code().Int(42).Text("second"), kRunValue);
  EXPECT_EQ(CurrentTops(), entry);
  const ORXValue* result = OperandWordAt(entry.depth);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Describe(result), "int32:42");
  EXPECT_EQ(OperandWordAt(0), OneValue()) << "the caller's word is untouched";
  // The same through the compiler.
  EXPECT_EQ(Eval("42"), "42");
  EXPECT_EQ(Eval("\"abc\""), "abc");
  EXPECT_EQ(OperandStackDepth(), entry.depth);
}

TEST_F(RunCodeLoopTest, EachCommandEndReleasesItsTemporaries) {
  // IF pops the 2 and ends its command: both stacks go back to the run's
  // marks, so the 1 left below it is dropped and the "x" pushed next lies
  // where the run started on both stacks.
  const Tops entry = CurrentTops();
  RunBytesOk(Code().Text("abc").Int(1).Int(2).Op(0xD7).Text("x"), kRunValue);
  EXPECT_EQ(CurrentTops(), entry);
  const ORXValue* result = OperandWordAt(entry.depth);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Describe(result), "string:x");
  EXPECT_EQ(reinterpret_cast<StringStackMark>(const_cast<ORXValue*>(result)), entry.stringTop);
}

TEST_F(RunCodeLoopTest, ARunAtLevelZeroSetsTheStartKind) {
  struct Case {
    int32_t mode;
    uint32_t kind;
    const char* text;
  };
  const Case cases[] = {{kRunCommands, kJobStartCommandRun, "XECUTE,OVLT"},
                        {kRunValue, kJobStartValueRun, "QUIT,OVLT"},
                        {kRunCommands, kJobStartCommandRun, "XECUTE,OVLT"}};
  for (const Case& c : cases) {
    gJobStartKind = kJobStartConsole;
    RunBytesOk(Code().Op(0x00), c.mode);
    EXPECT_EQ(gJobStartKind, c.kind) << c.mode;
    StringStackGuard guard;
    EXPECT_EQ(TextOf(JobStartText()), c.text);
  }
  // $STACK(0) read by the run itself: a value run reads its own kind.
  RunOk("S X=$ST(0)");
  EXPECT_EQ(Var("X"), "XECUTE,OVLT");
  EXPECT_EQ(Eval("$ST(0)"), "QUIT,OVLT");
  gJobStartKind = kJobStartUnknown;
}

TEST_F(RunCodeLoopTest, ARunAtADeeperLevelLeavesTheStartKind) {
  PushFrame();
  for (int32_t mode : {kRunCommands, kRunValue}) {
    gJobStartKind = kJobStartTelnet;
    RunBytesOk(Code().Op(0x00), mode);
    EXPECT_EQ(gJobStartKind, static_cast<uint32_t>(kJobStartTelnet)) << mode;
  }
  EXPECT_EQ(Eval("$ST(0)"), "XECUTE,TELNET");
  gJobStartKind = kJobStartUnknown;
  EXPECT_EQ(job_->frameLevel, 1u);
}

// ---------------------------------------------------------------------------
// Stack marks after errors, HALT and nested runs.

TEST_F(RunCodeLoopTest, AnErrorLeavesTheStacksAsAtEntry) {
  PushOperand(OneValue());
  Str("the caller's temporary");
  const Tops entry = CurrentTops();
  const uint64_t stringMark = job_->frames[0].stringMark;
  const uint64_t operandMark = job_->frames[0].operandMark;
  EXPECT_TRUE(BytesRaise(Code().Text("abc").Int(1).Text("def").Op(0x22), ZErrorCode::ByteCode, "orx_runtime*101"));
  EXPECT_EQ(CurrentTops(), entry);
  EXPECT_EQ(job_->frames[0].stringMark, stringMark);
  EXPECT_EQ(job_->frames[0].operandMark, operandMark);
  // The same in a value run.
  EXPECT_TRUE(BytesRaise(Code().Text("abc").Int(1).Ops({0xFE, 0xAA}), ZErrorCode::ByteCode, "orx_runtime*102",
                         kRunValue));
  EXPECT_EQ(CurrentTops(), entry);
  // A pop below the bottom of the stack is refused the same way.
  ResetOperandStack(0);
  const Tops empty = CurrentTops();
  EXPECT_TRUE(BytesRaise(Code().Op(0xD7), ZErrorCode::Command, "rt_stack*36"));
  EXPECT_EQ(CurrentTops(), empty);
}

TEST_F(RunCodeLoopTest, PoppingAnEmptyOperandStackRaisesCommand) {
  const Code cases[] = {
      Code().Op(0xD7),                   // IF pops its argument
      Code().Op(0x42).U16(3).Op(0x00),   // post-condition pops its condition
      Code().Ops({0xD9, 0xCD}),          // conditional prefix pops its condition
      Code().Ops({0x00, 0x00, 0xD7}),    // also after other code
  };
  for (const Code& c : cases) {
    EXPECT_TRUE(BytesRaise(c, ZErrorCode::Command, "rt_stack*36"));
    EXPECT_EQ(OperandStackDepth(), 0u);
  }
  // A false prefix drops its instruction's operand; with none there the
  // drop is refused too.
  EXPECT_TRUE(BytesRaise(Code().Int(0).Ops({0xD9, 0xD7}), ZErrorCode::Command, "rt_stack*36"));
}

TEST_F(RunCodeLoopTest, ARecordWhereAValueIsPoppedRaisesByteCode) {
  // 4B pushes the SET target record of $ETRAP: a record, not a value. Code
  // out of step that hands it to a value consumer must not read it as a
  // string (its head is no length).
  const Code cases[] = {
      Code().Ops({0x4B, 0xD7}),                 // IF
      Code().Op(0x4B).Op(0x42).U16(3).Op(0x00),  // post-condition
      Code().Ops({0x4B, 0xD9, 0x00}),           // conditional prefix
  };
  for (const Code& c : cases) {
    EXPECT_TRUE(BytesRaise(c, ZErrorCode::ByteCode, "orx_runtime*101"));
    EXPECT_EQ(OperandStackDepth(), 0u);
  }
}

TEST_F(RunCodeLoopTest, HaltEndsTheRunWithCodeZeroAndTheStacksAtTheRunMark) {
  PushFrame();
  PushFrame();
  PushOperand(OneValue());
  Str("below the run");
  const Tops entry = CurrentTops();
  const uint64_t errors = GetErrorState().count;
  SetBreakFlag(1);  // no interruptible thread: only HALT can clear it
  bool halted = false;
  try {
    RunBytes(Code().Text("abc").Int(7).Op(0x8A).Op(0x22).bytes);
  } catch (orx_errcode code) {
    halted = true;
    EXPECT_EQ(code, orx_halt);
  }
  EXPECT_TRUE(halted);
  EXPECT_EQ(CurrentTops(), entry);
  EXPECT_EQ(GetErrorState().count, errors) << "HALT is no error";
  EXPECT_EQ(BreakFlagValue(), 0u) << "HALT clears a pending break";
  EXPECT_EQ(job_->frameLevel, 2u) << "no frame is popped";
  EXPECT_EQ(Tape().position, 14u) << "stopped behind the HALT";
}

TEST_F(RunCodeLoopTest, CompiledHaltEndsTheLine) {
  bool halted = false;
  try {
    Run("S X=1 H  S X=2");
  } catch (orx_errcode code) {
    halted = code == orx_halt;
  } catch (const mexception&) {
    ADD_FAILURE() << ZError();
  }
  EXPECT_TRUE(halted);
  EXPECT_EQ(Var("X"), "1");
}

TEST_F(RunCodeLoopTest, ANestedRunPutsTheEntryFrameMarksBack) {
  // The outer level: a frame with temporaries of its own above its marks.
  JobFrame* frame = PushFrame();
  Str("outer temporary");
  PushOperand(OneValue());
  const uint64_t stringMark = frame->stringMark;
  const uint64_t operandMark = frame->operandMark;
  const Tops outer = CurrentTops();
  Tape().length = 5;
  Tape().position = 2;

  // A second code frame, as a host callback would run one.
  auto second = std::make_unique<CodeFrame>();
  auto context = std::make_unique<CompileContext>();
  second->context = context.get();
  second->tape.position = 0;
  second->tape.length = 0;
  auto runSecond = [&](const Code& code) {
    InitCompileContext(*context);
    for (uint8_t b : code.bytes) EmitByte(context->lineTape, b);
    RunCode(*second, kRunCommands);
  };

  // Commands that end normally: IF resets the stacks to the run's marks.
  try {
    runSecond(Code().Text("inner").Int(1).Op(0xD7).Int(2).Op(0xCD));
  } catch (const mexception&) {
    ADD_FAILURE() << ZError();
  }
  EXPECT_EQ(frame->stringMark, stringMark);
  EXPECT_EQ(frame->operandMark, operandMark);
  EXPECT_EQ(CurrentTops(), outer);
  // An error.
  EXPECT_TRUE(RaisesAt([&] { runSecond(Code().Text("inner").Op(0x22)); }, ZErrorCode::ByteCode, "orx_runtime*101"));
  EXPECT_EQ(frame->stringMark, stringMark);
  EXPECT_EQ(frame->operandMark, operandMark);
  EXPECT_EQ(CurrentTops(), outer);
  // HALT.
  EXPECT_THROW(runSecond(Code().Text("inner").Op(0x8A)), orx_errcode);
  EXPECT_EQ(frame->stringMark, stringMark);
  EXPECT_EQ(frame->operandMark, operandMark);
  EXPECT_EQ(CurrentTops(), outer);

  EXPECT_EQ(job_->frameLevel, 1u);
  EXPECT_EQ(Tape().length, 5u) << "the first code frame is not touched";
  EXPECT_EQ(Tape().position, 2u);
}

// ---------------------------------------------------------------------------
// The Ctrl-Break poll.

class BreakPollTest : public RunCodeLoopTest {
 protected:
  void SetUp() override {
    RunCodeLoopTest::SetUp();
    ownContext_ = CurrentThreadContext() == nullptr;
    ThreadContext* context = ownContext_ ? CreateThreadContext() : CurrentThreadContext();
    savedInterruptible_ = context->interruptible;
    context->interruptible = 1;
  }
  void TearDown() override {
    SetBreakFlag(0);
    if (ownContext_) {
      FreeThreadContext();
    } else {
      CurrentThreadContext()->interruptible = savedInterruptible_;
    }
    RunCodeLoopTest::TearDown();
  }
  bool ownContext_ = false;
  uint32_t savedInterruptible_ = 0;
};

TEST_F(BreakPollTest, TheThousandTwentyFourthEventPollsAndTheOneBeforeDoesNot) {
  Interp in;
  SetBreakFlag(1);
  for (int i = 1; i <= 1023; ++i) CountBreakEvent(in);
  EXPECT_EQ(BreakFlagValue(), 1u) << "1,023 events do not poll";
  EXPECT_TRUE(RaisesAt([&] { CountBreakEvent(in); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(BreakFlagValue(), 0u) << "the poll took the break";
  // The count starts again after each poll, also after one that found
  // nothing pending.
  for (int i = 1; i <= 1024; ++i) CountBreakEvent(in);
  SetBreakFlag(1);
  for (int i = 1; i <= 1023; ++i) CountBreakEvent(in);
  EXPECT_EQ(BreakFlagValue(), 1u);
  EXPECT_TRUE(RaisesAt([&] { CountBreakEvent(in); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
}

TEST_F(BreakPollTest, EachRunCountsFromZero) {
  // A break is pending, yet a run's single end of line is far from the
  // 1,024th event: no poll, the break stays for a later one.
  SetBreakFlag(1);
  for (int run = 0; run < 3; ++run) RunBytesOk(Code().Op(0xCD));
  EXPECT_EQ(BreakFlagValue(), 1u);
  // An IF that skips counts as an end of line too, and ends the run here.
  for (int run = 0; run < 3; ++run) RunBytesOk(Code().Int(0).Op(0xD7).Op(0x22));
  EXPECT_EQ(BreakFlagValue(), 1u);
}

// ---------------------------------------------------------------------------
// IF, ELSE, $TEST, post-conditions and the conditional prefix.

TEST_F(RunCodeLoopTest, PostConditionSkipsItsCommandOnly) {
  // Int(0) is 7 bytes; 42 at 7, its distance field at 8; distance 5 lands
  // on 13, behind the three invalid codes.
  const Code skip = Code().Int(0).Op(0x42).U16(5).Ops({0x22, 0x22, 0x22, 0x00});
  RunBytesOk(skip);
  EXPECT_EQ(Tape().position, 14u);
  EXPECT_EQ(OperandStackDepth(), 0u);
  // A true condition runs the command (here: the invalid codes).
  const Code run = Code().Int(1).Op(0x42).U16(5).Ops({0x22, 0x22, 0x22, 0x00});
  EXPECT_TRUE(BytesRaise(run, ZErrorCode::ByteCode, "orx_runtime*101"));
  EXPECT_EQ(Tape().position, 11u);
  // Truth is the numeric interpretation of the value.
  RunBytesOk(Code().Text("0.0abc").Op(0x42).U16(3).Op(0x22));
  EXPECT_TRUE(BytesRaise(Code().Text(".5").Op(0x42).U16(3).Op(0x22), ZErrorCode::ByteCode, "orx_runtime*101"));
}

TEST_F(RunCodeLoopTest, ConditionalPrefixRunsOrDropsItsInstruction) {
  // True: IF runs with the operand below the condition (a true 5).
  WriteTest(0);
  RunBytesOk(Code().Int(5).Int(1).Ops({0xD9, 0xD7, 0xCD}));
  EXPECT_EQ(ReadTest(), 1);
  // False: IF does not run; its operand (a false 0) is dropped unused.
  RunBytesOk(Code().Int(0).Int(0).Ops({0xD9, 0xD7, 0x00}));
  EXPECT_EQ(ReadTest(), 1);
  EXPECT_EQ(Tape().position, Tape().length);
  EXPECT_EQ(OperandStackDepth(), 0u);
  // False before an instruction with an operand: the operand is stepped
  // over (0C takes a count byte, which here is an invalid code).
  RunBytesOk(Code().Int(0).Int(0).Ops({0xD9, 0x0C, 0x22}));
  EXPECT_EQ(Tape().position, Tape().length);
}

TEST_F(RunCodeLoopTest, IfAndElseSetAndReadTest) {
  WriteTest(1);
  // IF 0: $TEST 0, the rest of the line is skipped.
  RunBytesOk(Code().Int(0).Op(0xD7).Op(0x22));
  EXPECT_EQ(ReadTest(), 0);
  // ELSE runs the rest when $TEST is 0.
  EXPECT_TRUE(BytesRaise(Code().Op(0xD8).Op(0x22), ZErrorCode::ByteCode, "orx_runtime*101"));
  // Argumentless IF skips when $TEST is 0.
  RunBytesOk(Code().Op(0xD6).Op(0x22));
  // IF "1abc": true.
  RunBytesOk(Code().Text("1abc").Op(0xD7).Op(0x00));
  EXPECT_EQ(ReadTest(), 1);
  RunBytesOk(Code().Op(0xD8).Op(0x22));
  EXPECT_TRUE(BytesRaise(Code().Op(0xD6).Op(0x22), ZErrorCode::ByteCode, "orx_runtime*101"));
  // An omitted argument is false.
  RunBytesOk(Code().Op(0x6B).Op(0xD7).Op(0x22));
  EXPECT_EQ(ReadTest(), 0);
}

struct LineCase {
  const char* name;  // the test's name
  std::vector<const char*> lines;
  std::vector<std::pair<const char*, const char*>> expected;  // variable, value
  int test;  // $TEST afterwards, -1: not checked
};

class CompiledConditionTest : public RunCodeLoopTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CompiledConditionTest, LinesLeaveTheExpectedVariables) {
  const LineCase& c = GetParam();
  for (const char* line : c.lines) RunOk(line);
  for (const auto& [name, value] : c.expected) EXPECT_EQ(Var(name), value) << name;
  if (c.test >= 0) {
    EXPECT_EQ(ReadTest(), c.test);
  }
}

const LineCase kLineCases[] = {
    {"IfZeroSkipsTheRest", {"S X=1 I 0 S X=2"}, {{"X", "1"}}, 0},
    {"IfOneRunsTheRest", {"S X=1 I 1 S X=2"}, {{"X", "2"}}, 1},
    {"IfTextWithoutNumberIsFalse", {"S X=1 I \"abc\" S X=2"}, {{"X", "1"}}, 0},
    {"IfTextWithLeadingOneIsTrue", {"S X=1 I \"1abc\" S X=2"}, {{"X", "2"}}, 1},
    {"IfListWithAFalseArgumentSkips", {"S X=1 I 1,0 S X=2"}, {{"X", "1"}}, 0},
    {"IfListAllTrueRuns", {"S X=1 I 1,1 S X=2"}, {{"X", "2"}}, 1},
    {"IfListStopsAtTheFirstFalse", {"S X=1 I 0,1 S X=2"}, {{"X", "1"}}, 0},
    {"ElseAfterFalseIfRuns", {"I 0", "E  S X=5"}, {{"X", "5"}}, 0},
    {"ElseAfterTrueIfSkips", {"I 1", "E  S X=5"}, {{"X", "<undefined>"}}, 1},
    {"ElseOnTheIfsLineSkips", {"I 1 E  S X=5"}, {{"X", "<undefined>"}}, 1},
    {"ArgumentlessIfAfterFalseSkips", {"I 0", "S X=1 I  S X=2"}, {{"X", "1"}}, 0},
    {"ArgumentlessIfAfterTrueRuns", {"I 1", "S X=1 I  S X=2"}, {{"X", "2"}}, 1},
    {"FalsePostconditionSkipsTheCommand", {"S:0 X=3"}, {{"X", "<undefined>"}}, -1},
    {"TruePostconditionRunsTheCommand", {"S:1 X=3"}, {{"X", "3"}}, -1},
    {"FalsePostconditionSkipsEveryArgument",
     {"S X=0,Y=0 S:0 X=3,Y=4 S Z=1"},
     {{"X", "0"}, {"Y", "0"}, {"Z", "1"}},
     -1},
    {"TextPostconditionTakesItsNumber",
     {"S X=0,Y=0 S:\"1x\" X=3,Y=4 S Z=1"},
     {{"X", "3"}, {"Y", "4"}, {"Z", "1"}},
     -1},
    {"PostconditionOfAVariable", {"S X=0 S:X X=7 S:'X Y=8"}, {{"X", "0"}, {"Y", "8"}}, -1},
    // A post-condition leaves $TEST alone.
    {"PostconditionLeavesTestAlone", {"I 0", "S:1 X=1"}, {{"X", "1"}}, 0},
};
INSTANTIATE_TEST_SUITE_P(Lines, CompiledConditionTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orx::test
