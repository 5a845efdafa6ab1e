// The disassembler on hand-made byte code: golden listings of well-formed
// code in both modes and of line records, and of code that is not well
// formed (invalid codes, operands cut off, bad value heads, damaged records).
// Every input lives in a vector of exactly its size, so a read past the end
// is caught by the sanitizer build.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

using V = std::vector<uint8_t>;

// An empty pool goes in as a null pointer with size 0, not as a pointer to an empty array. The
// listing then shows a pool operand as a bare offset such as [5], while with a pool it adds the
// entry's value, or =? where no entry starts.
std::string List(const V& code, DisasmMode mode = DisasmMode::Direct, const V& pool = {}) {
  return Disassemble(code.data(), code.size(), mode, pool.empty() ? nullptr : pool.data(),
                     pool.size());
}

// One row of the golden table. The listing is compared as a whole, so column widths, the blanks
// between columns and the final newline of each line all count.
struct Golden {
  const char* what;
  // The vector's own size is what the disassembler is told, so a row that tests a cut-off operand
  // simply stops early instead of carrying padding.
  V code;
  DisasmMode mode;
  const char* listing;
};

// A pool: "A" at 0, int32 7 at 3, the text he said "hi" at 9, int64 2**32
// at 23, double -2.5 at 33; 43 bytes.
const V kPool = {0x01, 0x00, 'A',                                                    // 0
                 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00,                                 // 3
                 0x0C, 0x00, 'h', 'e', ' ', 's', 'a', 'i', 'd', ' ', '"', 'h', 'i', '"',  // 9
                 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,         // 23
                 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0};        // 33

// Each line holds the offset in hex, the instruction's bytes and the decoded text. Up to five
// bytes are printed in full (EF 02 00 25 5A); a longer instruction shows four and "..", which
// keeps the text column aligned. The rows run without a pool.
TEST(Disassembler, GoldenListings) {
  // For truncated rows the needed count covers the length or value head as well as the payload.
  // The name E2 05 00 'a' 'b' needs 2 + 5 = 7 bytes and has 4; the int64 DA FE FF 01 02 needs 2 +
  // 8 = 10 and has 4. A bad value head such as FFFC gives no payload length, so the next
  // instruction can't be found and the rest is only counted. Jump targets are plain arithmetic and
  // may lie beyond the code, as 010A does in a 16-byte row.
  const Golden cases[] = {
      {"operators and inline values",
       {0xDA, 0x03, 0x00, 'a', 'b', 'c', 0xDA, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x0E, 0x04,
        0xCD},
       DisasmMode::Direct,
       "0000  DA 03 00 61 ..  PushInlineValue \"abc\"\n"
       "0006  DA FF FF 05 ..  PushInlineValue 5\n"
       "000D  0E              Concatenate\n"
       "000E  04              WriteValue\n"
       "000F  CD              EndOfLine\n"},
      {"inline numbers of every kind",
       {0xDA, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // int64 max
        0xDA, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF,  // double -1.5
        0xDA, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80},                         // int32 min
       DisasmMode::Direct,
       "0000  DA FE FF FF ..  PushInlineValue int64:9223372036854775807\n"
       "000B  DA FD FF 00 ..  PushInlineValue double:-1.5\n"
       "0016  DA FF FF 00 ..  PushInlineValue -2147483648\n"},
      {"inline names",
       {0xE5, 0x01, 0x00, 'X', 0xE2, 0x00, 0x00, 0xEF, 0x02, 0x00, '%', 'Z', 0x23, 0x02, 0xF1},
       DisasmMode::Direct,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  E2 00 00        PushGlobalRefInline \"\"\n"
       "0007  EF 02 00 25 5A  PushLocalValueInline \"%Z\"\n"
       "000C  23 02           AddSubscripts 2\n"
       "000E  F1              TakeValue\n"},
      {"quoting of texts",
       {0xDA, 0x05, 0x00, '"', '\\', 0x0A, 0x7F, 'z'},
       DisasmMode::Direct,
       "0000  DA 05 00 22 ..  PushInlineValue \"\"\"\\\\\\x0A\\x7Fz\"\n"},
      {"jumps show their targets",
       {0x42, 0x05, 0x00,        // 0000: +5 from the field at 0001 -> 0006
        0x80, 0x02,              // 0003: +2 from 0005 -> 0007
        0x00, 0x00,
        0x7A, 0x00, 0x01,        // 0007: +256 from 000A -> 010A
        0xDF, 0x03, 0x10, 0x00,  // 000A: 3 parameters, +16 from 000E -> 001E
        0x76, 0xFF},             // 000E: +255 from 0010 -> 010F
       DisasmMode::Direct,
       "0000  42 05 00        PostCondition +5 -> 0006\n"
       "0003  80 02           ShortAndByte +2 -> 0007\n"
       "0005  00              Nop\n"
       "0006  00              Nop\n"
       "0007  7A 00 01        JumpWord +256 -> 010A\n"
       "000A  DF 03 10 00     ForHeader 3 +16 -> 001E\n"
       "000E  76 FF           JumpIfFalseByte +255 -> 010F\n"},
      {"second level, counts, prefixes and run-time codes",
       {0xFE, 0x85, 0xFE, 0x0F, 0x03, 0xD9, 0xCF, 0x6D, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
        0xFF, 0x57, 0xFD},
       DisasmMode::Direct,
       "0000  FE 85           RaiseLineSyntax\n"
       "0002  FE 0F 03        ZLChar 3\n"
       "0005  D9              OnlyIfTrue\n"
       "0006  CF              Xecute\n"
       "0007  6D 0A 00 00 ..  ReturnFromIndirect ip=10 end=-1\n"
       "0010  57              XecuteCodeEnd\n"
       "0011  FD              ErrorEntry\n"},
      {"pool operands without a pool",
       {0x01, 0x05, 0x02, 0x00, 0x01, 0xA0, 0x00, 0xCC, 0x02, 0x03, 0xCE},
       DisasmMode::Routine,
       "0000  01 05           PushPoolByte [5]\n"
       "0002  02 00 01        PushPoolWord [256]\n"
       "0005  A0 00           PushGlobalRefByte [0]\n"
       "0007  CC 02           LineLevel 2\n"
       "0009  03              DoDottedBlock\n"
       "000A  CE              EndOfRoutine\n"},
      {"forms of the other mode are flagged",
       {0x01, 0x05, 0xCC, 0x01, 0xDA, 0x00, 0x00, 0x0A},
       DisasmMode::Direct,
       "0000  01 05           PushPoolByte [5]  !routine mode\n"
       "0002  CC 01           LineLevel 1  !routine mode\n"
       "0004  DA 00 00        PushInlineValue \"\"\n"
       "0007  0A              DoEntryRef\n"},
      {"forms of the other mode are flagged (routine)",
       {0xE5, 0x01, 0x00, 'X', 0x01, 0x00},
       DisasmMode::Routine,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"  !direct mode\n"
       "0004  01 00           PushPoolByte [0]\n"},
      {"invalid codes are listed and skipped",
       {0x22, 0xFF, 0xF0, 0xFE, 0x26, 0xFE, 0xAA, 0xFE, 0xFF, 0x8E, 0x0F},
       DisasmMode::Direct,
       "0000  22              <invalid opcode>\n"
       "0001  FF              <invalid opcode>\n"
       "0002  F0              <invalid opcode>\n"
       "0003  FE 26           <invalid opcode>\n"
       "0005  FE AA           <invalid opcode>\n"
       "0007  FE FF           <invalid opcode>\n"
       "0009  8E              PushKillListMark\n"
       "000A  0F              Add\n"},
      {"a lone FE at the end",
       {0x0F, 0xFE},
       DisasmMode::Direct,
       "0000  0F              Add\n"
       "0001  FE              SecondLevel <truncated: 1 operand bytes needed, 0 left>\n"},
      {"a cut-off pool offset",
       {0x04, 0x02, 0x05},
       DisasmMode::Routine,
       "0000  04              WriteValue\n"
       "0001  02 05           PushPoolWord <truncated: 2 operand bytes needed, 1 left>\n"},
      {"a cut-off count behind FE",
       {0xFE, 0x27},
       DisasmMode::Direct,
       "0000  FE 27           ZQChar <truncated: 1 operand bytes needed, 0 left>\n"},
      {"a cut-off inline name",
       {0xE2, 0x05, 0x00, 'a', 'b'},
       DisasmMode::Direct,
       "0000  E2 05 00 61 62  PushGlobalRefInline <truncated: 7 operand bytes needed, 4 left>\n"},
      {"a cut-off name length",
       {0xEF, 0x05},
       DisasmMode::Direct,
       "0000  EF 05           PushLocalValueInline <truncated: 2 operand bytes needed, 1 left>\n"},
      {"a cut-off value head",
       {0xDA, 0xFF},
       DisasmMode::Direct,
       "0000  DA FF           PushInlineValue <truncated: 2 operand bytes needed, 1 left>\n"},
      {"a cut-off value payload",
       {0xDA, 0xFE, 0xFF, 0x01, 0x02},
       DisasmMode::Direct,
       "0000  DA FE FF 01 02  PushInlineValue <truncated: 10 operand bytes needed, 4 left>\n"},
      {"a cut-off FOR header and two i32",
       {0xDF, 0x01, 0x02},
       DisasmMode::Direct,
       "0000  DF 01 02        ForHeader <truncated: 3 operand bytes needed, 2 left>\n"},
      {"an inline value of no stored kind",
       {0xDA, 0xFC, 0xFF, 0x00, 0x00, 0x00, 0xCD},
       DisasmMode::Direct,
       "0000  DA FC FF        PushInlineValue <bad value head FFFC>\n"
       "0003                  <4 bytes not decoded>\n"},
      {"an inline value of no stored kind at the end",
       {0xDA, 0xFB, 0xFF},
       DisasmMode::Direct,
       "0000  DA FB FF        PushInlineValue <bad value head FFFB>\n"},
      {"nothing", {}, DisasmMode::Direct, ""},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's label
  // names the one that failed. The last row has no bytes at all and must give an empty string.
  for (const Golden& g : cases) EXPECT_EQ(List(g.code, g.mode), g.listing) << g.what;
}

// Covers both operand widths and each stored kind in kPool. A wrong offset must print =? and leave
// the decoding of the following instructions undisturbed.
TEST(Disassembler, PoolOperandsResolveAgainstThePool) {
  // Word operands are little-endian: 17 00 is offset 23, the int64 entry, and 21 00 is offset 33,
  // the double. Offset 4 falls inside the int32 entry that starts at 3; 48 and 256 lie past the 43
  // bytes of the pool.
  const V code = {0x01, 0x00, 0x01, 0x03, 0x1E, 0x09, 0x02, 0x17, 0x00, 0x7D, 0x21, 0x00,
                  0xED, 0x04, 0x01, 0x30, 0xEE, 0x00, 0x01};
  EXPECT_EQ(List(code, DisasmMode::Routine, kPool),
            "0000  01 00           PushPoolByte [0]=\"A\"\n"
            "0002  01 03           PushPoolByte [3]=7\n"
            "0004  1E 09           PushLocalRefByte [9]=\"he said \"\"hi\"\"\"\n"
            "0006  02 17 00        PushPoolWord [23]=int64:4294967296\n"
            "0009  7D 21 00        PushSsvnNameWord [33]=double:-2.5\n"
            "000C  ED 04           PushLocalValueByte [4]=?\n"   // inside an entry
            "000E  01 30           PushPoolByte [48]=?\n"        // past the pool
            "0010  EE 00 01        PushLocalValueWord [256]=?\n");
}

// Two separate limits apply here: the byte column stops after four bytes, and the quoted text
// stops after 48 characters and then states the full length.
TEST(Disassembler, LongTextsAndLongInstructionsAreCut) {
  V code = {0xDA, 60, 0x00};
  // The repeating alphabet makes the cut visible: the 48th character has i = 47, and 47 % 26 = 21
  // gives 'v', the last letter in the expected text.
  for (int i = 0; i < 60; ++i) code.push_back(static_cast<uint8_t>('a' + i % 26));
  EXPECT_EQ(List(code),
            "0000  DA 3C 00 61 ..  PushInlineValue "
            "\"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv\"...(60 bytes)\n");
}

TEST(Disassembler, PoolWalk) {
  struct Case {
    size_t offset;
    size_t size;   // PoolEntrySize
    bool start;    // IsPoolEntryStart
  };
  // An entry's size includes its two-byte head, so each start is the previous start plus the
  // previous size: 0 + 3 = 3, 3 + 6 = 9, 9 + 14 = 23, 23 + 10 = 33, and 33 + 10 = 43 is the end.
  // Offsets where no entry starts report size 0. At 42 a single byte is left, too little for a
  // head.
  const Case cases[] = {
      {0, 3, true}, {3, 6, true}, {9, 14, true}, {23, 10, true}, {33, 10, true},
      {1, 0, false}, {4, 0, false},   // inside entries
      {43, 0, false},                 // the end
      {42, 0, false},                 // one byte before the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PoolEntrySize(kPool.data(), kPool.size(), c.offset), c.size) << c.offset;
    EXPECT_EQ(IsPoolEntryStart(kPool.data(), kPool.size(), c.offset), c.start) << c.offset;
  }
  // An entry running past the pool is no entry, and the walk stops there.
  const V cut = {0x01, 0x00, 'A', 0x05, 0x00, 'x'};
  // The head at 3 announces five bytes, so the entry would need 2 + 5 = 7 bytes where only three
  // remain.
  EXPECT_EQ(PoolEntrySize(cut.data(), cut.size(), 3), 0u);
  EXPECT_FALSE(IsPoolEntryStart(cut.data(), cut.size(), 3));
  // The damaged second entry doesn't affect the one before it.
  EXPECT_TRUE(IsPoolEntryStart(cut.data(), cut.size(), 0));
}

// A record begins with a two-byte little-endian length that counts itself, so the next record
// starts at the record's offset plus that length: 0004 + 9 = 000D. Instructions are decoded within
// these bounds.
TEST(Disassembler, LineRecords) {
  // Pool: "A" at 0, "LAB ;;keep" at 3.
  const V pool = {0x01, 0x00, 'A', 0x0A, 0x00, 'L', 'A', 'B', ' ', ';', ';', 'k', 'e', 'e', 'p'};
  // In the trailer 03 00 D0 the pool offset stands before its code, the reverse of ordinary
  // instructions. The value at 0016 needs 2 + 1 = 3 operand bytes but its record has only 2 left.
  // The 03 that follows belongs to the next record and must not be taken as its text.
  const V code = {
      0x04, 0x00, 0xE0, 0xCD,                    // 0000: A Q
      0x09, 0x00, 0xCC, 0x02, 0x04, 0xCD,        // 0004: dotted WRITE, with a trailer
      0x03, 0x00, 0xD0,
      0x07, 0x00, 0x01, 0x00, 0xFE, 0x85, 0x04,  // 000D: a syntax error line; junk byte
      0x05, 0x00, 0xDA, 0x01, 0x00,              // 0014: a cut-off value stays in its record
      0x03, 0x00, 0xCE,                          // 0019: closing record
  };
  // After the truncated value the listing picks up again at 0019, because the record length, not
  // the failed instruction, says where to go on.
  EXPECT_EQ(DisassembleLineRecords(code.data(), code.size(), pool.data(), pool.size()),
            "0000  04 00           LineRecord length=4\n"
            "0002  E0              Quit\n"
            "0003  CD              EndOfLine\n"
            "0004  09 00           LineRecord length=9\n"
            "0006  CC 02           LineLevel 2\n"
            "0008  04              WriteValue\n"
            "0009  CD              EndOfLine\n"
            "000A  03 00 D0        SourceTrailer [3]=\"LAB ;;keep\"\n"
            "000D  07 00           LineRecord length=7\n"
            "000F  01 00           PushPoolByte [0]=\"A\"\n"
            "0011  FE 85           RaiseLineSyntax\n"
            "0013  04              WriteValue\n"
            "0014  05 00           LineRecord length=5\n"
            "0016  DA 01 00        PushInlineValue <truncated: 3 operand bytes needed, 2 left>\n"
            "0019  03 00           LineRecord length=3\n"
            "001B  CE              EndOfRoutine\n");
}

// A bad length leaves no known start for a next record, so the listing ends there with one
// message; records before it are still listed.
TEST(Disassembler, DamagedLineRecords) {
  struct Case {
    const char* what;
    V code;
    const char* listing;
  };
  // The smallest valid length is 2, the size of the length field itself, which makes 02 00 a legal
  // record without code. In the second row the record at 0003 claims 9 bytes while 3 are left, and
  // its CD is not decoded.
  const Case cases[] = {
      {"length below 2", {0x01, 0x00, 0xCD}, "0000  01 00           <bad record length 1>\n"},
      {"length past the end",
       {0x03, 0x00, 0xCE, 0x09, 0x00, 0xCD},
       "0000  03 00           LineRecord length=3\n"
       "0002  CE              EndOfRoutine\n"
       "0003  09 00           <bad record length 9>\n"},
      {"length cut off",
       {0x03, 0x00, 0xCE, 0x05},
       "0000  03 00           LineRecord length=3\n"
       "0002  CE              EndOfRoutine\n"
       "0003  05              <truncated record length>\n"},
      {"an empty record", {0x02, 0x00}, "0000  02 00           LineRecord length=2\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisassembleLineRecords(c.code.data(), c.code.size()), c.listing) << c.what;
  }
}

// Every valid first-level code with zero operand bytes behind it decodes to
// its table size; every instruction of random code decodes inside the code.
TEST(Disassembler, DecodedSizesFollowTheTable) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    const OpcodeInfo& info = kOpcodeInfo[code];
    const int operands = OperandSize(info.layout);
    // Skipped are invalid codes, layouts whose negative operand size gives no fixed length to
    // compare, and the second-level prefix.
    if (info.emission == OpEmission::Invalid || operands < 0 ||
        info.layout == OperandLayout::SecondLevelPrefix) {
      continue;
    }
    // Parentheses matter: they ask for 1 + operands zero bytes, whereas braces would mean a list
    // of two elements.
    const V bytes(1 + operands, 0);
    V withCode = bytes;
    withCode[0] = static_cast<uint8_t>(code);
    const DecodedInstruction d = DecodeInstruction(withCode.data(), withCode.size(), 0);
    EXPECT_EQ(d.status, DecodeStatus::Ok) << code;
    EXPECT_EQ(d.size, static_cast<size_t>(1 + operands)) << code;
    // Compares addresses: the result must point at the entry in kOpcodeInfo itself, not at a copy.
    EXPECT_EQ(d.info, &info);
    // Dropping the last byte leaves 1 + operands - 1 bytes, and a truncated instruction takes up
    // all of them. With two operand bytes, three become two and the size is 2. Codes without
    // operands are left out, since cutting them would leave nothing to decode.
    if (operands > 0) {
      const DecodedInstruction cut = DecodeInstruction(withCode.data(), withCode.size() - 1, 0);
      EXPECT_EQ(cut.status, DecodeStatus::Truncated) << code;
      EXPECT_EQ(cut.size, static_cast<size_t>(operands)) << code;
    }
  }
}

// An offset equal to the code size gives size 0 and no table entry. A caller that steps by the
// size must therefore check the offset first, or it would stay on the same spot, and must not use
// info unchecked.
TEST(Disassembler, DecodingAtTheEndReadsNothing) {
  const V code = {0x0F};
  const DecodedInstruction d = DecodeInstruction(code.data(), code.size(), 1);
  EXPECT_EQ(d.status, DecodeStatus::Truncated);
  EXPECT_EQ(d.size, 0u);
  EXPECT_EQ(d.info, nullptr);
}

TEST(Disassembler, RandomCodeNeverDecodesPastItsEnd) {
  // The fixed seed makes each run see the same byte sequences, so a failing round can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 1 to 40. Code is never empty here, which is why the listings below must not
    // be empty either.
    V code(1 + random() % 40);
    for (uint8_t& b : code) b = static_cast<uint8_t>(random());
    size_t at = 0;
    while (at < code.size()) {
      const DecodedInstruction d = DecodeInstruction(code.data(), code.size(), at);
      // A size of 0 would keep this loop at the same offset forever, so the test stops at once
      // with ASSERT.
      ASSERT_GE(d.size, 1u);
      ASSERT_LE(at + d.size, code.size()) << "round " << round;
      // After these two results the start of a next instruction isn't known. Invalid codes don't
      // end the walk: they have a size and are stepped over.
      if (d.status == DecodeStatus::Truncated || d.status == DecodeStatus::BadValueHead) break;
      at += d.size;
    }
    // The same bytes now go through the full listing, with a pool, so random pool offsets are
    // looked up too, valid or not.
    const std::string listing = List(code, DisasmMode::Routine, kPool);
    ASSERT_FALSE(listing.empty());
    ASSERT_EQ(listing.back(), '\n');
    // Here the first two random bytes are taken as a record length. Even a single byte gives
    // output, namely the line for a truncated length.
    const std::string records = DisassembleLineRecords(code.data(), code.size(), kPool.data(),
                                                       kPool.size());
    ASSERT_FALSE(records.empty());
  }
}

}  // namespace
}  // namespace orx::test
