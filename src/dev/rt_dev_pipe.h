// rt_dev_pipe.h - the pipe device: a "|PIPE|" name runs the rest of the name
// as a command ("/bin/sh -c" the rest) whose standard input M writes and
// whose standard output M reads.
//
// OPEN name:(MODE:TERM:DIR) - MODE letters R (read the child's output), W
// (write its input), T text mode (the default), B binary mode; without R and
// W the child only runs. TERM is the terminator of binary-mode READs, DIR the
// child's working directory. USE name:(MODE:TERM) switches text and binary
// mode, replaces the terminator, and R and W only ever set their flag. CLOSE
// name:(TERMINATE) kills the child's whole process group; without TERMINATE
// the child keeps running and sees its pipes closed.
//
// Reading. The child's output is read in blocks into a buffer that holds the
// bytes of the READ in progress until it ends, so an INTERRUPT or a READ that
// stops at its length limit loses nothing. Waiting is a poll in short slices
// with CheckBreak between them, so a READ keeps its time-out and Ctrl-Break
// ends it. The first READ or READ * closes the child's input (later WRITEs
// raise WRITE). The input ends when the pipe reports its end, or when the
// child has ended and nothing is left in the pipe; whatever the child wrote
// before it ended is read first. A last line without a line end is returned
// with $ZEOF 1; the READ after it reports the end (ENDOFFILE with TrapOnEof,
// else "" with $ZEOF 1); a READ after that raises READ.
//
// Writing. Every form checks W and that the input is still open (else
// WRITE); a child that has closed its input makes the write raise WRITE, the
// process is never killed by SIGPIPE. WRITE ! is CR LF in text mode, LF in
// binary mode. The device keeps no $X or $Y; text passes unchanged both ways
// (this system has no code pages to convert between).
//
// Children are always reaped: when READ sees them end, at CLOSE, or by a
// background waiter when they outlive CLOSE. Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

// The kind open: the new record, or null when the child could not be started
// (a working directory that does not exist, no pipes left); a timed OPEN then
// sets $TEST to 0. A name too long for the device table or holding a NUL is
// refused earlier by OpenDevice (DEVICE).
DeviceRecord* OpenPipeDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

// The process id of the device's child, or -1 when it has none left (tests
// and diagnostics).
int32_t PipeChildProcessId(DeviceRecord* device);

}  // namespace orx
