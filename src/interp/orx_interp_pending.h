// orx_interp_pending.h - the opcodes whose operations are not built yet, with
// the M name each one carries out ("$PIECE" for Piece2, Piece3 and Piece4).
// Running one raises UNIMPLEMENTED with that name as the error detail. The
// table lists exactly the handlers of orx_interp_pending.cpp; the README's
// list of what an M line cannot do yet is written from it.
#pragma once

#include <cstdint>
#include <span>

namespace orx {

struct PendingOperation {
  bool secondLevel;        // FE code
  uint8_t code;            // the opcode byte (behind FE for a second-level code)
  const char* opcodeName;  // the row's name in the opcode table
  const char* mName;       // what an M line writes: "$PIECE", "SET $EXTRACT", "MERGE", "?"
};

// Every pending opcode, first-level codes first.
std::span<const PendingOperation> PendingOperations();

}  // namespace orx
