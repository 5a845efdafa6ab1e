// orx_parser_ref.h - variable and entry references.
//
// Parse functions follow the conventions of rt_compile.h: they read at the
// source position, emit on the line tape and return the characters consumed,
// or a negative (or 0, as each says) answer with position and tape as on
// entry. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

// A local (in value form when asked), a global (naked allowed) or a structured system variable; -1 when none.
int64_t ParseVariableRef(CompileContext& ctx, bool valueForm);
// ParseLocalRef, else "@" and an atom followed by 20; 0 when neither (-1 at the end of the line).
int64_t ParseLocalOrIndirect(CompileContext& ctx, bool valueForm);
// A local variable with optional subscripts, or "@", an atom, "@" and a parenthesised subscript list; -1 when neither.
int64_t ParseLocalRef(CompileContext& ctx, bool valueForm);
// ParseReference, else "@" and an atom followed by 20; -1 when neither.
int64_t ParseGlobalOrIndirect(CompileContext& ctx, bool nakedAllowed);
// A global reference beginning with "^" (not "^$"); -1 when the text does not begin with "^".
int64_t ParseReference(CompileContext& ctx, bool nakedAllowed);
// "^$" name and subscripts; -1 when not of that form.
int64_t ParseSsvnRef(CompileContext& ctx);
// What may stand between "@" and "@(": a local reference, a global reference, or any primary.
int64_t ParseNameAtom(CompileContext& ctx);
// A label or "@" and an atom; 0 when neither.
int64_t ParseLabelRef(CompileContext& ctx);
// What follows "^" in an entry reference; -1 when malformed.
int64_t ParseRoutineRef(CompileContext& ctx);
// A routine name as a constant; -1 when none.
int64_t ParseRoutineName(CompileContext& ctx);
// Label and routine without offset, closed by C7; 0 when none.
int64_t ParseCallTarget(CompileContext& ctx);
// Label, optional offset and routine, closed by C8; 0 when none.
int64_t ParseEntryRef(CompileContext& ctx);
// The argument of $TEXT and ZPRINT; 0 when none.
int64_t ParseTextArgument(CompileContext& ctx);
// "(" parameters ")" closed by C6 and the count; 0 when there is no list or it is malformed.
int64_t ParseActualList(CompileContext& ctx, int32_t* count);
// "$$" and a call target, with or without actual parameters; 0 when not an extrinsic call.
int64_t ParseExtrinsic(CompileContext& ctx);
// "$Z" name "(" parameters ")" compiled as a call of a user-defined function.
int64_t ParseUserZFunction(CompileContext& ctx);

}  // namespace orx
