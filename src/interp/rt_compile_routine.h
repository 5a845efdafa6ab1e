// rt_compile_routine.h - compiling whole routines from their stored source
// into routine objects, and the syntax check of one line of commands.
//
// A routine's source lines live in ^ROUTINE(name,1), ^ROUTINE(name,2), ...;
// CompileRoutine compiles them line by line in routine mode, reports every
// error on the current device and, when no error other than a syntax error
// occurred, packs the literal pool, the label table (sorted by name) and the
// line records into one RoutineObject stored as ^rOBJ(name).
//
// The RoutineObject format is in compiler/rt_routine_object.h.
//
// A syntax error in a line does not stop the object: the line's record
// raises SYNTAX when it is run. Lines that fit no line form at all get such
// a record too, so the records stay one per source line and LAB+n counts
// source lines.
//
// Job thread only; not re-entrant (the label table is process-wide).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/rt_routine_object.h"
#include "rt_var.h"

namespace orx {

// Compiles routine `name` (a string value). 0 when the object was stored;
// otherwise the number of errors that prevent the object (at least 1), and
// no object is stored. Errors raised while reading a source line (other
// than UNDEFINED) or while storing the object pass on. Leaves $ECODE, the
// place of the last error and the naked indicator as they were.
uint32_t CompileRoutine(const ORXValue* name);

// ^ROUTINE(routine) (line null) or ^ROUTINE(routine,line) of the job's
// current namespace, where the routine store keeps the source: pushed.
ORXValue* PushRoutineSourceReference(const ORXValue* routine, const ORXValue* line);

// Writes the two report lines of one error on the current device:
// " ERROR: +" offset "^" routine " " detail, then "<NAME>". `lineNumber` is
// an int32 value lowered by one in place before it is written.
void ReportCompileErrors(int32_t errorNumber, ORXValue* lineNumber, const ORXValue* detail,
                         const ORXValue* routine);

// Compiles `line` as commands in direct mode on a context of its own and
// returns "" when it compiles, else a pushed copy of the $ZERROR text of the
// error. $ZERROR, the error place, the error count and $ECODE are left as
// they were.
const ORXValue* CheckLineSyntax(const ORXValue* line);


}  // namespace orx
