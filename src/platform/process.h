// platform/process.h - child processes that run a shell command or a program
// with pipes to their standard input and output, and the waits on those pipes.
//
// Owns posix_spawn, pipes to children, process groups, kill and waitpid for
// the library's own children. Rules every child follows:
//   - it runs "/bin/sh -c COMMAND" (or a program with its arguments) in a
//     process group of its own (its pid is the group id), so ending it ends
//     everything it started that stayed in the group;
//   - the pipe ends this process keeps are close-on-exec and non-blocking,
//     so a second child never holds the first one's pipes open and no read
//     or write of ours can block; the waits below do the blocking, in slices
//     chosen by the caller;
//   - a side the caller does not want is /dev/null in the child (never a
//     closed descriptor 0 or 1, which the child's next open would take);
//     standard error is inherited;
//   - the child starts with the default action for every signal this
//     process ignores (SIGPIPE above all) and with no signal blocked;
//   - every child is reaped: by the caller through ChildHasEnded, by
//     TerminateChild, or, when ReleaseChild let it go still running, by the
//     next sweep (every spawn and release, and SweepEndedChildren, which the
//     device table calls when it is freed). No thread waits for a child: it
//     could outlive the host's unloading of this library.
// A write to a pipe whose reader has gone fails with EPIPE instead of
// killing the process: IgnoreBrokenPipeSignal sets SIGPIPE to be ignored
// unless the host installed a handler of its own.
//
// Nothing here throws or knows M. A ChildProcess belongs to one thread at a
// time; the free functions are callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orx::platform {

struct ChildProcess {
  int32_t pid = -1;      // -1: no child
  int32_t outputFd = -1; // reads the child's standard output, or -1
  int32_t inputFd = -1;  // writes the child's standard input, or -1
  bool reaped = false;   // the child's exit status was collected
  // Once ChildHasEnded reaped it: the exit code, 128 + the signal number for
  // a child ended by a signal, -1 when unknown (not reaped by ChildHasEnded).
  int32_t exitStatus = -1;
};

// Starts "/bin/sh -c command" with the rules above. wantOutput and wantInput
// choose the pipes; workingDirectory (NUL-terminated, or null to inherit
// ours) is the child's current directory. False, with errno set and nothing
// left open, when the pipes or the child cannot be made (a working directory
// that does not exist, a command holding a NUL byte, no memory).
bool SpawnShellCommand(std::string_view command, const char* workingDirectory, bool wantOutput,
                       bool wantInput, ChildProcess* child);

// Starts the program argv[0] with the arguments argv[1...] under the same
// rules, but without a shell: no text of an argument is ever read as a
// command. A name without "/" is looked up on PATH. False, with errno set
// and nothing left open, as for SpawnShellCommand (also for an empty argv or
// an argument holding a NUL byte).
bool SpawnProgram(const std::vector<std::string>& argv, const char* workingDirectory,
                  bool wantOutput, bool wantInput, ChildProcess* child);

enum class WaitResult { Ready, TimedOut, Failed };

// Waits at most ms milliseconds (0: just looks) until fd can be read without
// blocking (data, or the writer closed), or written without blocking. Failed
// when fd is not a usable descriptor.
WaitResult WaitReadable(int fd, int32_t ms);
WaitResult WaitWritable(int fd, int32_t ms);

// One read of at most n bytes: the count (0 at the end of the input), or -1
// with errno (EAGAIN when nothing is waiting). EINTR is retried.
ptrdiff_t ReadSome(int fd, void* buffer, size_t n);
// One write of at most n bytes: the count, or -1 with errno (EAGAIN when the
// pipe is full, EPIPE when the reader has gone). EINTR is retried.
ptrdiff_t WriteSome(int fd, const void* bytes, size_t n);

// Closes *fd when it is open and sets it to -1.
void CloseDescriptor(int32_t* fd);

// Whether the child has ended; the first time it is seen ended it is reaped
// (child->reaped becomes true). A child already reaped has ended.
bool ChildHasEnded(ChildProcess* child);

// Kills the child's whole process group with SIGKILL and reaps the child
// (waiting for it briefly, then handing it to the background waiter). Also
// reaches members of the group when the child itself has already ended.
void TerminateChild(ChildProcess* child);

// Forgets the child without ending it: reaped at once when it has ended,
// else by the first sweep after it does. Closes nothing; the caller
// closes the pipes first so a child that waits for its input can end.
void ReleaseChild(ChildProcess* child);

// Reaps, without waiting, every child let go before it had ended.
void SweepEndedChildren();

// SIGPIPE becomes ignored when its action is the default one; a handler the
// host installed is left alone (a write to a broken pipe then returns EPIPE
// after the handler ran). Cheap enough to call before every spawn.
void IgnoreBrokenPipeSignal();

}  // namespace orx::platform
