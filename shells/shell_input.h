// shell_input.h - standard input as the shell reads it: one buffer shared by
// the prompt loop and the principal device's READ, and waits that Ctrl+C can
// end.
//
// A read that has to wait for the user waits for two things at once: bytes
// on the input descriptor and the break thread's wake descriptor
// (BreakWakeDescriptor, shell_common.h). A read that would wait while a
// break is unanswered (BreakUnanswered) answers it and ends with kBreak;
// bytes already read stay in the buffer for the next read, so Ctrl+C never
// throws away what was typed. A wake-up left over from a break already
// answered is drained and the wait goes on. A read that finds its bytes in
// the buffer does not wait and does not look at breaks.
//
// End of input is kept: once a read has met it, every later read reports it
// too (as the C library does for a stream).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orx::shell {

class InputReader {
 public:
  enum class Result { kData, kEnd, kFailed, kBreak };

  explicit InputReader(int descriptor) : descriptor_(descriptor) {}
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // One line into *line: the bytes up to the line feed, then the line feed
  // and after it one carriage return at the end removed. With maxLength
  // above 0 a line stops after maxLength bytes (its rest is the next line's
  // start). The last line of the input may lack its line feed. kEnd at the
  // end of input with nothing read, kFailed when the read failed with nothing
  // read, kBreak as above.
  Result ReadLine(std::string* line, size_t maxLength);
  // One byte (0 to 255) into *byte.
  Result ReadByte(int32_t* byte);
  // True when a read has met the end of input and the buffer is empty.
  bool AtEnd() const;

 private:
  size_t Buffered() const { return buffer_.size() - start_; }
  // Waits for and appends more input. kData when bytes came; kEnd or
  // kFailed when the input ended (noted in ended_ and failed_); kBreak for an
  // unanswered break.
  Result Fill();
  // Takes `length` buffered bytes into *line (dropped when line is null)
  // and drops `skip` more.
  void Take(std::string* line, size_t length, size_t skip);

  int descriptor_;
  std::string buffer_;
  size_t start_ = 0;  // the first byte not yet delivered
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace orx::shell
