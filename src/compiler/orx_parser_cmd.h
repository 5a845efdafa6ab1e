// orx_parser_cmd.h - the line compiler and the command compilers.
//
// The line compiler reads a line of commands separated by blanks, with an
// optional comment, and (in a routine) the label, formal list and dot level
// in front of it; it packs each routine line into a line record on the
// routine tape. The command compilers recognise their command word, compile
// the postconditional, choose between the argumentless form and an argument
// list and call the command's argument parser for each argument.
//
// Each parse function takes the compile context at the source position and
// returns the characters it compiled, or 0 (or below) with the source
// position and the tape as on entry when the text is not its construct;
// SYNTAX and the other failures are raised, never returned.
// Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"
#include "rt_var.h"

namespace orx {

// --- the line compiler -----------------------------------------------------

// Compiles the commands from the position to the end of the line. 0 only
// for an empty line; otherwise it returns at the end of the line or raises
// (SYNTAX "COMMAND" for a letter that selects no compiler or a word that is
// no command, "NOT SPACE" when a command is not followed by a blank).
int64_t CompileCommands(CompileContext& ctx);
// CompileCommands, then a trailing comment, then the end of line CD; SYNTAX
// "END OF LINE" when anything else is left.
int64_t CompileLineBody(CompileContext& ctx);
// Blanks, then ";" and the rest of the line (";;" sets the keep-source
// flag); 0 with the position restored when no comment is there.
int64_t ParseComment(CompileContext& ctx);
// True when a character remains and it is ";".
bool IsAtComment(const CompileContext& ctx);
// At the end of the line emits CD and returns 1; otherwise -1.
int64_t CompileEndOfLine(CompileContext& ctx);
// Skips blanks; returns their number.
int64_t SkipBlanks(CompileContext& ctx);
// Dots, each with the blanks behind it. A count of 1 to 255 emits CC and the
// count and stores it in *level (when given); more dots are consumed and
// give no level. Returns the characters consumed.
int64_t ParseDotLevel(CompileContext& ctx, int32_t* level = nullptr);
// "(" formals ")": EC, per name its string constant and D2 (D5 for a last
// name written with "..."), a default's constant and D4 behind its name, D3
// for each comma before any name or default, then D1 and the formal count,
// which is stored in *count. 0 with everything restored when the text is no
// formal list; PARAMLIMIT (Z error 26) at 63 steps (names, commas, defaults).
int64_t ParseFormalList(CompileContext& ctx, int32_t* count);
// Compiles one routine line (routine mode) into a line record appended to
// the routine tape, and adds its label to the label table. Returns the
// characters consumed, 0 (nothing written) when the line is neither a plain
// line (label, blank, dots, commands) nor a labelled line with a formal list.
// A SYNTAX error is compiled into the record (the code before it, the rest
// of the line as a constant, FE 85) and then raised again.
int64_t CompileRoutineLine(CompileContext& ctx, const ORXValue* line);

// --- the command compilers -------------------------------------------------

int64_t CompileBreakCommand(CompileContext& ctx);
int64_t CompileCloseCommand(CompileContext& ctx);
int64_t CompileDoCommand(CompileContext& ctx);
int64_t CompileElseCommand(CompileContext& ctx);
int64_t CompileGotoCommand(CompileContext& ctx);
int64_t CompileHaltHangCommand(CompileContext& ctx);
int64_t CompileIfCommand(CompileContext& ctx);
int64_t CompileJobCommand(CompileContext& ctx);
int64_t CompileKillCommand(CompileContext& ctx);
int64_t CompileLockCommand(CompileContext& ctx);
int64_t CompileMergeCommand(CompileContext& ctx);
int64_t CompileNewCommand(CompileContext& ctx);
int64_t CompileOpenCommand(CompileContext& ctx);
int64_t CompileQuitCommand(CompileContext& ctx);
int64_t CompileReadCommand(CompileContext& ctx);
int64_t CompileSetCommand(CompileContext& ctx);
int64_t CompileTCommitCommand(CompileContext& ctx);
int64_t CompileTRestartCommand(CompileContext& ctx);
int64_t CompileTRollbackCommand(CompileContext& ctx);
int64_t CompileTStartCommand(CompileContext& ctx);
int64_t CompileUseCommand(CompileContext& ctx);
int64_t CompileViewCommand(CompileContext& ctx);
int64_t CompileWriteCommand(CompileContext& ctx);
int64_t CompileXecuteCommand(CompileContext& ctx);
// ZNSPACE, ZZDUMP, ZSYNC, ZPRINT, ZNEW, ZWRITE and ZTRAP, tried in that
// order; 0 when none matches (the line compiler then tries the user-defined
// Z commands).
int64_t CompileZCommand(CompileContext& ctx);

}  // namespace orx
