// orx_disasm.h - decoding and listing byte code, for tests and tools.
//
// Everything here derives from the opcode table (orx_opcodes.h): an
// instruction's length comes from its row's operand layout and its operand
// bytes only. Decoding never reads past the bytes it is given; code that is
// not well formed (an invalid code, an operand cut off by the end, an inline
// value with a head of no stored kind, a damaged line record) is listed as
// such, never trusted.
//
// Listing format, one instruction per line, each line ending in "\n":
//
//     OOOO  BB BB BB BB BB  Name operands[  !note]
//
//   OOOO      offset of the first byte, 4 upper-case hex digits
//   BB ...    the instruction's bytes in hex, padded to 14 columns; an
//             instruction of more than 5 bytes shows its first 4 and ".."
//   Name      the row's name (the second-level name after FE xx)
//   operands  by layout:
//     pool offset        [5], and with a pool [5]="abc" / [5]=12 / [5]=? (no entry there)
//     count, dot level   3
//     distance           +5 -> 0012   (the target offset)
//     count + distance   3 +10 -> 0012
//     inline name        "abc"
//     inline value       "abc", 12 (int32), int64:12, double:1.5
//     two i32            ip=10 end=20
//   note      "!routine mode" for a routine-mode-only code listed as direct
//             code, "!direct mode" for a direct-mode-only code listed as
//             routine code
//
// Texts are quoted with '"' doubled, '\' as \\ and bytes outside 0x20..0x7E
// as \xHH; a text longer than 48 bytes shows its first 48 and "...(N bytes)".
// Doubles print with 17 significant digits ("%.17g").
//
// Undecodable code:
//   invalid code              "<invalid opcode>" (1 byte, or 2 after FE); listing goes on
//   operand cut off           "Name <truncated: N operand bytes needed, M left>"; listing stops
//   inline value, bad head    "PushInlineValue <bad value head FFFC>", then
//                             "OOOO  ...  <N bytes not decoded>"; listing stops
//
// Line records (DisassembleLineRecords, the code of a routine): each record
// opens with a line "OOOO  LL LL  LineRecord length=N", its instructions
// follow (decoding stops at the record's end), a source trailer (u16 pool
// offset, D0) is one line "SourceTrailer [off]=...". A record length below 2
// or past the end is listed as "<bad record length N>" and ends the listing.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/orx_opcodes.h"

namespace orx {

enum class DisasmMode { Direct, Routine };

enum class DecodeStatus : uint8_t {
  Ok,
  InvalidOpcode,  // size is 1 (or 2 for FE and its second byte)
  Truncated,      // the operands pass the end; size is what is left
  BadValueHead,   // inline value of no stored kind; its size is unknown
};

struct DecodedInstruction {
  DecodeStatus status = DecodeStatus::Ok;
  size_t offset = 0;            // first byte
  size_t size = 0;              // bytes taken (see DecodeStatus)
  bool secondLevel = false;     // FE xx
  uint8_t code = 0;             // the opcode, or the second byte after FE
  const OpcodeInfo* info = nullptr;  // the row (null for FE above A9 or a lone FE)
  size_t operandOffset = 0;     // first operand byte
  size_t operandsNeeded = 0;    // operand bytes the instruction needs (Truncated)
};

// Decodes the instruction at `at`. At or past `length` the answer is
// Truncated with size 0 and no row.
DecodedInstruction DecodeInstruction(const uint8_t* code, size_t length, size_t at);

// Size of the pool entry at `offset` (a string, int32, int64 or double
// image that fits in the pool), or 0 when there is none.
size_t PoolEntrySize(const uint8_t* pool, size_t poolSize, size_t offset);
// True when `offset` is the start of an entry, walking the pool from 0.
bool IsPoolEntryStart(const uint8_t* pool, size_t poolSize, size_t offset);

// Lists a run of instructions. A pool (optional) resolves the pool operands.
std::string Disassemble(const uint8_t* code, size_t length, DisasmMode mode,
                        const uint8_t* pool = nullptr, size_t poolSize = 0);
// Lists the line records of a routine's code (routine mode).
std::string DisassembleLineRecords(const uint8_t* code, size_t length,
                                   const uint8_t* pool = nullptr, size_t poolSize = 0);

}  // namespace orx
