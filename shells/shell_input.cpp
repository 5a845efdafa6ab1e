// shell_input.cpp - the shell's reader of standard input (contract in
// shell_input.h).
#include "shell_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell_common.h"

namespace orx::shell {

namespace {

// Buffers raw input and hands it out as lines or single bytes. ReadLine and ReadByte serve from
// the buffer and call Fill only when it cannot satisfy them; Fill waits, then appends one chunk or
// records the end, and Take moves start_ past what was delivered. Both readers share that buffer
// and position, so they can alternate without losing bytes.
constexpr size_t kChunk = 65536;
// Delivered bytes are dropped from the buffer's front once this many pile up.
constexpr size_t kCompactAfter = 1 << 20;

// The loop ends only when read returns no bytes, so an empty wake descriptor must not block here.
void DrainWakeDescriptor(int wake) {
  char bytes[64];
  while (read(wake, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

bool InputReader::AtEnd() const {
  return ended_ && Buffered() == 0;
}

void InputReader::Take(std::string* line, size_t length, size_t skip) {
  if (line != nullptr) line->assign(buffer_, start_, length);
  start_ += length + skip;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

InputReader::Result InputReader::Fill() {
  if (start_ >= kCompactAfter) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const int wake = BreakWakeDescriptor();
  for (;;) {
    if (wake >= 0) {
      // Checked before each wait: a wake-up is drained below and the loop comes back here to turn
      // it into kBreak. Answering leaves the descriptor readable, so a later Fill drains it and
      // keeps waiting.
      if (BreakUnanswered()) {
        AnswerBreaks();
        return Result::kBreak;
      }
      pollfd waits[2] = {{descriptor_, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        // Without poll the read below waits alone; a break then waits too.
      } else if (waits[1].revents != 0) {
        DrainWakeDescriptor(wake);
        // With input ready as well, the bytes are taken first and the break stays unanswered for
        // the next Fill.
        if (waits[0].revents == 0) continue;
      }
    }
    char chunk[kChunk];
    const ssize_t got = read(descriptor_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
      return Result::kData;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ended_ = true;
    failed_ = got < 0;
    return failed_ ? Result::kFailed : Result::kEnd;
  }
}

InputReader::Result InputReader::ReadLine(std::string* line, size_t maxLength) {
  line->clear();
  size_t scanned = 0;  // bytes known to hold no line feed
  for (;;) {
    const size_t available = Buffered();
    const size_t limit = maxLength > 0 && maxLength < available ? maxLength : available;
    // Recomputed each round because Fill may move the buffered bytes; scanned counts from start_,
    // so it stays valid.
    const char* begin = buffer_.data() + start_;
    if (const void* feed = std::memchr(begin + scanned, '\n', limit - scanned)) {
      Take(line, static_cast<size_t>(static_cast<const char*>(feed) - begin), 1);
      break;
    }
    scanned = limit;
    if (maxLength > 0 && available >= maxLength) {
      Take(line, maxLength, 0);
      break;
    }
    if (ended_) {
      if (available == 0) return failed_ ? Result::kFailed : Result::kEnd;
      Take(line, available, 0);
      break;
    }
    const Result filled = Fill();
    if (filled == Result::kBreak) return filled;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return Result::kData;
}

InputReader::Result InputReader::ReadByte(int32_t* byte) {
  while (Buffered() == 0) {
    if (ended_) return failed_ ? Result::kFailed : Result::kEnd;
    const Result filled = Fill();
    if (filled == Result::kBreak) return filled;
  }
  *byte = static_cast<unsigned char>(buffer_[start_]);
  Take(nullptr, 1, 0);
  return Result::kData;
}

}  // namespace orx::shell
