// rt_dev_file.cpp - the file device (contract in rt_dev_file.h).
#include "dev/rt_dev_file.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "core/rt_dev_con.h"
#include "core/rt_job.h"
#include "dev/rt_dev_util.h"
#include "func/orx_f_utils.h"
#include "platform/files.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr size_t kPrefixLength = 6;  // "|FILE|"
constexpr uint32_t kReadLimit = 32767;

enum Share : uint32_t { kShareRead = 0, kShareWrite = 1, kShareNone = 2 };

// Invariant: pos <= end <= kFileReadBufferSize, and pos == end means the buffer is empty. While
// bytes wait in the buffer, the operating system's file offset stands end - pos bytes ahead of the
// logical position, so code that seeks, writes or truncates relative to the current position has
// to call DiscardReadAhead first.
struct FileState {
  platform::File* file;         // the open file, owned
  uint8_t readable;             // READ and READ * allowed
  uint8_t writable;             // the WRITE forms allowed
  uint8_t text;                 // 1 text mode, 0 binary mode
  uint32_t share;               // Share
  TerminatorMatcher* matcher;   // binary-mode TERM, null when none; owned
  uint32_t x;                   // $X
  uint32_t y;                   // $Y
  uint8_t* buffer;              // read-ahead, kFileReadBufferSize bytes; owned
  uint32_t pos;                 // next unread byte in buffer
  uint32_t end;                 // valid bytes in buffer
};

// Casts without checking the kind of device, so the caller must know that this is a file device;
// FileDevicePosition tests ops.Close before it comes here.
FileState& State(DeviceRecord* device) { return DeviceKindState<FileState>(device); }

std::string_view PathOf(const DeviceRecord* device) {
  // The cut relies on OpenFileDevice having refused names shorter than the prefix; substr would
  // throw std::out_of_range on one.
  return std::string_view(DeviceNameText(device)).substr(kPrefixLength);
}

// Looked up at the moment a READ meets the end of the file, so a change of the job's setting takes
// effect without reopening the device.
bool TrapOnEof() { return CreateJobRecord()->trapOnEof != 0; }

// The view may point into buf, so the caller keeps buf alive and unchanged for as long as it uses
// the text.
std::string_view TextOfValue(const ORXValue* v, char (&buf)[64]) {
  const orx::TextView t = ValueText(v, buf);
  return {reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length)};
}

// 9 DEVICE for a failed file-system operation, with the system's text of
// the error number as detail.
[[noreturn]] void RaiseFileFailure(int error, ErrorPlace where) {
  // The error number comes in as an argument because later calls may overwrite errno. The detail
  // text is cut at 200 bytes.
  const std::string why = platform::ErrorText(error);
  const ORXValue* detail = MakeStringValue(why.data(), static_cast<uint32_t>(std::min<size_t>(why.size(), 200)));
  throw RaiseZError(ZErrorCode::Device, where, detail);
}

// Positional parameter n (1-based): the value of pair n when it has no keyword.
const ORXValue* Positional(const DeviceParams* pairs, uint32_t count, uint32_t n) {
  // A pair that has a keyword still takes up its position: with "RW" first and TERM="x" second,
  // position 2 gives null rather than "x".
  if (pairs == nullptr || n > count) return nullptr;
  const DeviceParams& p = pairs[n - 1];
  return p.Keyword == nullptr ? p.Value : nullptr;
}

// A parameter by keyword, else by position.
const ORXValue* Param(const char* keyword, const DeviceParams* pairs, uint32_t count, uint32_t n) {
  // The keyword wins over the position, so parameters may be given by name in any order.
  const ORXValue* v = DeviceParamValue(keyword, pairs, count);
  return v != nullptr ? v : Positional(pairs, count, n);
}

// Walks the MODE letters, upper-cased, through `each`, then applies the rule
// of R and W: when either occurs, readable := R given, writable := W given.
template <class Each>
void ApplyModeLetters(const ORXValue* mode, bool* readable, bool* writable, Each each) {
  char buf[64];
  bool r = false;
  bool w = false;
  for (const char c : TextOfValue(mode, buf)) {
    // Plain ASCII arithmetic, so the result does not depend on the C locale.
    const char letter = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (letter == 'R') r = true;
    if (letter == 'W') w = true;
    each(letter);
  }
  // Decided after the walk, so the order of the letters does not matter: "W" gives write without
  // read, "RW" gives both, and "B" alone leaves both flags as the caller set them.
  if (r || w) {
    *readable = r;
    *writable = w;
  }
}

// Replaces the terminator: a non-empty text gives a matcher, else none.
void SetTerminator(FileState& s, const ORXValue* term) {
  char buf[64];
  const std::string_view text = TextOfValue(term, buf);
  // The old matcher goes first, and the pointer is cleared before the new allocation, so an
  // exception from new leaves no dangling pointer behind.
  delete s.matcher;
  s.matcher = nullptr;
  if (!text.empty()) s.matcher = new TerminatorMatcher(text);
}

// The position where the next READ or WRITE takes place, or -1 with errno.
int64_t LogicalPosition(FileState& s) {
  // Seeking by 0 asks for the offset without moving it. Example: after a first refill of 32768
  // bytes of which 100 were read, the offset is 32768 and the result is 32768 - 32668 = 100.
  const int64_t os = s.file->Seek(0, SEEK_CUR);
  return os < 0 ? -1 : os - static_cast<int64_t>(s.end - s.pos);
}

// Gives the unread bytes of the read-ahead back: the file position moves back
// to where the next READ would begin.
void DiscardReadAhead(FileState& s) {
  if (s.end > s.pos) {
    // If this seek fails, pos and end keep their values, so the unread bytes are still there for a
    // later READ.
    if (s.file->Seek(-static_cast<int64_t>(s.end - s.pos), SEEK_CUR) < 0) {
      RaiseFileFailure(errno, place::FileDiscardSeekFailed);
    }
  }
  s.pos = 0;
  s.end = 0;
}

// Reads the next piece of the file into the empty buffer: the count, 0 at the
// end of the file, -1 with errno on failure.
int64_t Refill(FileState& s) {
  const int64_t n = s.file->Read(s.buffer, kFileReadBufferSize);
  // Overwrites whatever the buffer held, so callers come here only when pos == end. After a
  // failure or at the end of the file the buffer is left empty, and the next READ tries the file
  // again.
  s.pos = 0;
  s.end = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n;
}

// CR and LF count separately: writing the string "a\r\nb" adds 2 to $Y and leaves $X at 1.
// FileWriteNL does its own counting and adds 1 for its line end.
void AdvanceXY(FileState& s, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      s.x = 0;
      ++s.y;
    } else {
      ++s.x;
    }
  }
}

// The write operations call this before DiscardReadAhead, so a refused write leaves the buffer and
// the file position alone.
void CheckWritable(FileState& s, ErrorPlace where) {
  if (!s.writable) throw RaiseZError(ZErrorCode::Write, where);
}

// A short write counts as a failure too. The exception leaves before the callers update $X and $Y,
// so these do not count the failed piece.
void WriteBytes(FileState& s, const void* bytes, size_t n, ErrorPlace where) {
  if (n == 0) return;
  if (s.file->Write(bytes, n) != static_cast<int64_t>(n)) {
    const std::string why = platform::LastErrorText();
    throw RaiseZError(ZErrorCode::Write, where, MakeStringValue(why.data(), static_cast<uint32_t>(why.size())));
  }
}

// Writes in pieces of at most 4096 bytes: 10000 blanks go out as 4096, 4096 and 1808. A count of 0
// or less writes nothing.
void WriteBlanks(FileState& s, int64_t n, ErrorPlace where) {
  static const std::string blanksText(4096, ' ');
  const char* blanks = blanksText.data();
  while (n > 0) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(blanksText.size())));
    WriteBytes(s, blanks, piece, where);
    n -= static_cast<int64_t>(piece);
  }
}

void Flush(FileState& s) {
  if (!s.file->Sync()) RaiseFileFailure(errno, place::FileFlushFailed);
}

// Ends the file at `size` and leaves the position there.
void TruncateAt(FileState& s, int64_t size, ErrorPlace where) {
  // A negative size is refused here as EINVAL, before the file or its position is touched.
  if (size < 0) RaiseFileFailure(EINVAL, where);
  if (s.file->Seek(size, SEEK_SET) < 0 || !s.file->Truncate(size)) RaiseFileFailure(errno, where);
}

// ---- Reads.

// The string being read, built in place on the string stack.
struct ReadOutput {
  // Declared before bytes, so it is initialised first and marks the stack as it was before the
  // allocation. Error paths go back to it to drop the whole string.
  StringStackMark mark;
  uint8_t* bytes;  // the head, then room for the limit
  uint32_t n = 0;

  explicit ReadOutput(uint32_t limit) : mark(MarkStringStack()), bytes(StringStackAlloc(2 + limit)) {}
  // Does not check for room: FileReadStr cuts each piece to limit - n before it appends.
  void Append(const uint8_t* from, uint32_t k) {
    std::memcpy(bytes + 2 + n, from, k);
    n += k;
  }
  // Stores the length in the two-byte head, then lowers the stack top to the last used byte, which
  // gives the unused part of the limit back. The length fits in 16 bits because the limit is at
  // most 32767.
  const ORXValue* Finish() {
    const uint16_t head = static_cast<uint16_t>(n);
    std::memcpy(bytes, &head, 2);
    RestoreStringStack(bytes + 2 + n);
    return AsValue(bytes);
  }
};

// What ended a READ's loop.
enum class ReadEnd { kLimit, kTerminator, kEndOfFile };

// Collects pieces of the read-ahead until the limit, a terminator or the end of the file stops it,
// refilling the buffer whenever it runs dry. The last argument is not used.
const ORXValue* FileReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                            const ORXValue*) {
  FileState& s = State(device);
  if (!s.readable) throw RaiseZError(ZErrorCode::Read, place::FileReadNotReadable);
  device->endOfFile = 0;
  uint32_t limit = kReadLimit;
  if (maxLength != nullptr) {
    const int32_t n = ValueToInt32(maxLength);
    // A length of 0 or less, or one above 32767, leaves the limit at 32767.
    if (n > 0 && static_cast<uint32_t>(n) < limit) limit = static_cast<uint32_t>(n);
  }
  const bool text = s.text != 0;
  // A partial match left over from an earlier READ must not count, since its bytes are not in this
  // READ's output and could not be cut off it.
  if (!text && s.matcher != nullptr) s.matcher->Reset();
  ReadOutput out(limit);
  ReadEnd how = ReadEnd::kLimit;
  while (out.n < limit) {
    if (s.pos == s.end) {
      const int64_t got = Refill(s);
      if (got < 0) {
        SetKeyBytes(device, nullptr, 0);
        RestoreStringStack(out.mark);
        throw RaiseZError(ZErrorCode::Read, text ? place::FileReadFailed1 : place::FileReadFailed2);
      }
      if (got == 0) {
        how = ReadEnd::kEndOfFile;
        break;
      }
    }
    const uint8_t* from = s.buffer + s.pos;
    // Bounded by the limit as well as by the buffer, so the search for a terminator does not look
    // past what this READ may take.
    const uint32_t avail = std::min(s.end - s.pos, limit - out.n);
    if (text) {
      const auto* lf = static_cast<const uint8_t*>(std::memchr(from, '\n', avail));
      if (lf == nullptr) {
        out.Append(from, avail);
        s.pos += avail;
        continue;
      }
      const uint32_t k = static_cast<uint32_t>(lf - from);
      out.Append(from, k);
      // Steps over the LF as well, so the next READ starts on the following line.
      s.pos += k + 1;
      // Tests the output rather than the buffer, because the CR may have been the last byte of the
      // previous refill. With "abc\r\n" the output is "abc\r" before this test and "abc" after it.
      if (out.n > 0 && out.bytes[2 + out.n - 1] == '\r') {
        --out.n;
        SetKeyBytes(device, "\r\n", 2);
      } else {
        SetKeyBytes(device, "\n", 1);
      }
      how = ReadEnd::kTerminator;
      break;
    }
    if (s.matcher == nullptr) {
      out.Append(from, avail);
      s.pos += avail;
      continue;
    }
    size_t consumed = 0;
    const TerminatorMatch match =
        s.matcher->Scan(std::string_view(reinterpret_cast<const char*>(from), avail), &consumed);
    // Appends the consumed bytes even without a match: a terminator may begin in this piece and
    // end in the next, and the matcher keeps its progress between the calls.
    out.Append(from, static_cast<uint32_t>(consumed));
    s.pos += static_cast<uint32_t>(consumed);
    if (match.Found()) {
      // The terminator's bytes were all taken by this READ (the matcher was
      // reset at its start), so they end the output.
      out.n -= static_cast<uint32_t>(match.length);
      // The bytes just cut off still lie behind the new end, so $KEY is taken from there. With
      // TERM "ab" and input "aab", 3 bytes were appended, n drops to 1, the result is "a" and $KEY
      // is "ab".
      SetKeyBytes(device, out.bytes + 2 + out.n, match.length);
      how = ReadEnd::kTerminator;
      break;
    }
  }
  if (how == ReadEnd::kEndOfFile) {
    SetKeyBytes(device, nullptr, 0);
    // A last line without a terminator is returned as normal data. The READ after it finds
    // nothing, and that one sets endOfFile and may raise ENDOFFILE.
    if (out.n == 0) {
      device->endOfFile = 1;
      if (TrapOnEof()) {
        RestoreStringStack(out.mark);
        throw RaiseZError(ZErrorCode::EndOfFile, text ? place::FileReadEndOfFile1 : place::FileReadEndOfFile2);
      }
    }
  }
  return out.Finish();
}

// Returns the byte as 0 to 255, or -1 at the end of the file when the job does not trap it. It
// shares the read-ahead with FileReadStr, so the two can be mixed freely.
const ORXValue* FileReadChar(DeviceRecord* device, CompileContext*, const ORXValue*) {
  FileState& s = State(device);
  if (!s.readable) throw RaiseZError(ZErrorCode::Read, place::FileReadCharNotReadable);
  device->endOfFile = 0;
  if (s.pos == s.end) {
    const int64_t got = Refill(s);
    if (got < 0) {
      SetKeyBytes(device, nullptr, 0);
      throw RaiseZError(ZErrorCode::Read, place::FileReadCharFailed);
    }
    if (got == 0) {
      device->endOfFile = 1;
      if (TrapOnEof()) {
        SetKeyBytes(device, nullptr, 0);
        throw RaiseZError(ZErrorCode::EndOfFile, place::FileReadCharEndOfFile);
      }
      return PushInt32(-1);
    }
  }
  const uint8_t c = s.buffer[s.pos++];
  SetKeyBytes(device, &c, 1);
  return PushInt32(c);
}

// ---- Writes.

void FileWriteStr(DeviceRecord* device, const ORXValue* value) {
  FileState& s = State(device);
  CheckWritable(s, place::FileWriteStrNotWritable);
  // Without this the text would land behind the read-ahead, up to 32768 bytes past the place where
  // the program stopped reading.
  DiscardReadAhead(s);
  char buf[64];
  const orx::TextView t = ValueText(value, buf);
  WriteBytes(s, t.bytes, static_cast<size_t>(t.length), place::FileWriteStrFailed);
  AdvanceXY(s, t.bytes, static_cast<size_t>(t.length));
}

void FileWriteChar(DeviceRecord* device, const ORXValue* code) {
  FileState& s = State(device);
  CheckWritable(s, place::FileWriteCharNotWritable);
  DiscardReadAhead(s);
  const int32_t n = ValueToInt32(code);
  if (n >= 0) {
    // Keeps the low 8 bits: code 321 writes byte 65. Of the negative codes, -1 flushes and the
    // others write nothing.
    const uint8_t byte = static_cast<uint8_t>(n & 0xFF);
    WriteBytes(s, &byte, 1, place::FileWriteCharFailed);
    AdvanceXY(s, &byte, 1);
  } else if (n == -1) {
    Flush(s);
  }
}

// Text mode pads up to column n: with $X at 3 and n = 10 it writes 7 blanks, and nothing when the
// column is already reached. Binary mode writes n blanks whatever $X is.
void FileWriteTAB(DeviceRecord* device, const ORXValue* column) {
  FileState& s = State(device);
  CheckWritable(s, place::FileWriteTabNotWritable);
  DiscardReadAhead(s);
  const int64_t n = ValueToInt32(column);
  if (s.text) {
    const int64_t blanks = n - static_cast<int64_t>(s.x);
    if (blanks <= 0) return;
    WriteBlanks(s, blanks, place::FileWriteTabFailed1);
    s.x += static_cast<uint32_t>(blanks);
  } else {
    WriteBlanks(s, n, place::FileWriteTabFailed2);
  }
}

void FileWriteNL(DeviceRecord* device) {
  FileState& s = State(device);
  CheckWritable(s, place::FileWriteNLNotWritable);
  DiscardReadAhead(s);
  if (s.text) {
    WriteBytes(s, "\r\n", 2, place::FileWriteNLFailed1);
  } else {
    WriteBytes(s, "\n", 1, place::FileWriteNLFailed2);
  }
  // Counted by hand rather than through AdvanceXY, which would count the CR LF of text mode as two
  // lines.
  ++s.y;
  s.x = 0;
}

// Puts no form feed into the file: the operation syncs it and leaves $X and $Y as they are.
void FileWriteFF(DeviceRecord* device) {
  FileState& s = State(device);
  CheckWritable(s, place::FileWriteFFNotWritable);
  Flush(s);
}

const ORXValue* FileGetX(DeviceRecord* device, CompileContext*) {
  // The counters are unsigned 32-bit, so values beyond the int32 range are capped instead of
  // turning negative.
  return PushInt32(SaturateToInt32(State(device).x));
}

const ORXValue* FileGetY(DeviceRecord* device, CompileContext*) {
  return PushInt32(SaturateToInt32(State(device).y));
}

// Serves both $KEY and $ZB, so the two give the same text.
const ORXValue* FileGetKey(DeviceRecord* device, CompileContext*) { return GetKeyText(device); }

// ---- USE.

// Where POS counts from by OFFSET: 0 (or none) the start, 1 the current
// position, 2 the end; anything else raises DEVPARAM.
int OriginOf(const DeviceParams* pairs, uint32_t count, ErrorPlace bad) {
  const ORXValue* offset = DeviceParamValue("OFFSET", pairs, count);
  if (offset == nullptr) return SEEK_SET;
  switch (ValueToInt32(offset)) {
    case 0: return SEEK_SET;
    case 1: return SEEK_CUR;
    case 2: return SEEK_END;
    default: throw RaiseZError(ZErrorCode::DevParam, bad, offset);
  }
}

void UseLock(FileState& s, const ORXValue* lock, const DeviceParams* pairs, uint32_t count) {
  const ORXValue* sizeValue = DeviceParamValue("SIZE", pairs, count);
  if (sizeValue == nullptr) throw RaiseZError(ZErrorCode::DevParam, place::FileLockNoSize);
  const int64_t size = ValueToInt64(sizeValue);
  // A size of 0 or less would lock nothing, or (for 0) the whole rest of
  // the file for ever: neither is what a caller asking for SIZE bytes means.
  if (size <= 0) throw RaiseZError(ZErrorCode::DevParam, place::FileLockNoSize, sizeValue);
  const ORXValue* posValue = DeviceParamValue("POS", pairs, count);
  const int64_t pos = posValue != nullptr ? ValueToInt64(posValue) : 0;
  const int whence = OriginOf(pairs, count, place::FileLockBadOffset);
  char buf[64];
  const std::string_view type = TextOfValue(lock, buf);
  // Checked before type[0] is read, which needs at least one character.
  if (type.empty()) throw RaiseZError(ZErrorCode::DevParam, place::FileLockEmptyType);
  platform::RangeLock kind;
  switch (type[0]) {
    case 'E': case 'e': kind = platform::RangeLock::kExclusive; break;
    case 'S': case 's': kind = platform::RangeLock::kShared; break;
    case 'U': case 'u': kind = platform::RangeLock::kUnlock; break;
    default: throw RaiseZError(ZErrorCode::DevParam, place::FileLockBadType, lock);
  }
  // Comes before the seek so that OFFSET 1 counts from the logical position.
  DiscardReadAhead(s);
  // The seek turns POS and OFFSET into an absolute start for the lock. It also moves the file
  // position there, so the next READ or WRITE begins at the start of the range.
  const int64_t start = s.file->Seek(pos, whence);
  if (start < 0) RaiseFileFailure(errno, place::FileLockFailed);
  // Wait for the range, as a lock command waits, but let a break end it.
  while (!s.file->TryLockRange(start, size, kind)) {
    // Saved at once, before another call can change it. EAGAIN and EACCES mean that someone else
    // holds the range and lead to another try after 5 ms; other errors, and a failed unlock, are
    // raised.
    const int error = errno;
    if (kind == platform::RangeLock::kUnlock || (error != EAGAIN && error != EACCES)) {
      RaiseFileFailure(error, place::FileLockFailed);
    }
    CheckBreak();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void UsePos(FileState& s, const ORXValue* posValue, const DeviceParams* pairs, uint32_t count) {
  const int whence = OriginOf(pairs, count, place::FilePosBadOffset);
  DiscardReadAhead(s);
  if (s.file->Seek(ValueToInt64(posValue), whence) < 0) RaiseFileFailure(errno, place::FilePosSeekFailed);
}

// The order matters: TRUNCATE acts before POS, so USE with a bare TRUNCATE and POS=0 cuts the file
// at the old position and then rewinds. MODE comes before TERM because it decides whether TERM
// applies.
void FileUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue*) {
  FileState& s = State(device);
  if (DeviceParamFlag("TRUNCATE", pairs, count)) {
    DiscardReadAhead(s);
    const int64_t here = s.file->Seek(0, SEEK_CUR);
    if (here < 0) RaiseFileFailure(errno, place::FileUseTruncateFailed);
    TruncateAt(s, here, place::FileUseTruncateFailed);
  } else if (const ORXValue* size = DeviceParamValue("TRUNCATE", pairs, count)) {
    DiscardReadAhead(s);
    TruncateAt(s, ValueToInt64(size), place::FileUseTruncateFailed);
  }
  // LOCK takes POS, OFFSET and SIZE as its own parameters, so POS is handled as a plain move only
  // when there is no LOCK.
  if (const ORXValue* lock = DeviceParamValue("LOCK", pairs, count)) {
    UseLock(s, lock, pairs, count);
  } else if (const ORXValue* pos = DeviceParamValue("POS", pairs, count)) {
    UsePos(s, pos, pairs, count);
  }
  if (const ORXValue* mode = Param("MODE", pairs, count, 1)) {
    bool readable = s.readable != 0;
    bool writable = s.writable != 0;
    ApplyModeLetters(mode, &readable, &writable, [&](char letter) {
      // B resets $X and $Y even when the device is already binary, while T resets them only on a
      // change from binary mode.
      if (letter == 'B') {
        s.text = 0;
        s.x = 0;
        s.y = 0;
      } else if (letter == 'T') {
        if (!s.text) {
          s.x = 0;
          s.y = 0;
        }
        s.text = 1;
      }
    });
    // Changes just the device's own flags; the file keeps the access it was opened with, so a W
    // given here cannot add write access to a file opened for reading.
    s.readable = readable ? 1 : 0;
    s.writable = writable ? 1 : 0;
  }
  if (!s.text) {
    // TERM is the second position here but the third in OPEN, where SHARE comes before it.
    if (const ORXValue* term = Param("TERM", pairs, count, 2)) SetTerminator(s, term);
  }
}

// ---- CLOSE.

// Frees everything the device holds; the handle is closed. Returns false with
// errno when the close reported an error.
bool ReleaseFileState(DeviceRecord* device) {
  // Clears the pointers as it frees, so it also works on a partly filled state, as when
  // OpenFileDevice fails to get its buffer.
  FileState& s = State(device);
  delete s.matcher;
  s.matcher = nullptr;
  std::free(s.buffer);
  s.buffer = nullptr;
  bool closed = true;
  if (s.file != nullptr) {
    closed = s.file->Close();
    // Kept across the delete, which may change errno, so that the caller sees the error of the
    // close.
    const int error = errno;
    delete s.file;
    s.file = nullptr;
    errno = error;
  }
  SetKeyBytes(device, nullptr, 0);
  return closed;
}

void FileClose(DeviceRecord* device, const DeviceParams* pairs, uint32_t count) {
  FileState& s = State(device);
  // The first failure is reported once everything is released.
  int error = 0;
  ErrorPlace where = place::FileCloseFailed;
  auto fail = [&](ErrorPlace at) {
    // Keeps the first failure and ignores later ones. EIO stands in when errno is 0, because error
    // == 0 means that nothing has failed.
    if (error == 0) {
      error = errno != 0 ? errno : EIO;
      where = at;
    }
  };
  const std::string path(PathOf(device));
  try {
    if (DeviceParamFlag("TRUNCATE", pairs, count)) {
      // Needed here because the cut is made at the current position. A TRUNCATE with a value names
      // an absolute size and can skip it.
      DiscardReadAhead(s);
      const int64_t here = s.file->Seek(0, SEEK_CUR);
      if (here < 0 || !s.file->Truncate(here)) fail(place::FileCloseTruncateFailed);
    } else if (const ORXValue* size = DeviceParamValue("TRUNCATE", pairs, count)) {
      const int64_t at = ValueToInt64(size);
      if (at < 0) {
        errno = EINVAL;
        fail(place::FileCloseTruncateFailed);
      } else if (!s.file->Truncate(at)) {
        fail(place::FileCloseTruncateFailed);
      }
    }
  } catch (...) {
    // DiscardReadAhead raises when its seek fails; the file, buffer and matcher must still be
    // released before that error goes on.
    ReleaseFileState(device);
    throw;
  }
  const ORXValue* rename = DeviceParamValue("RENAME", pairs, count);
  const bool remove = DeviceParamFlag("DELETE", pairs, count) != 0;
  // Closes the file before it is deleted or renamed by path. Both are still tried when the
  // truncate or the close failed, and DELETE wins when RENAME is given too.
  if (!ReleaseFileState(device)) fail(place::FileCloseFailed);
  if (remove) {
    if (!platform::RemoveFile(path)) fail(place::FileDeleteFailed);
  } else if (rename != nullptr) {
    char buf[64];
    if (!platform::RenameFile(path, TextOfValue(rename, buf))) fail(place::FileRenameFailed);
  }
  if (error != 0) RaiseFileFailure(error, where);
}

}  // namespace

DeviceRecord* OpenFileDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count) {
  const ORXValue* text = nullptr;
  ToStringValue(name, &text);
  const std::string_view full(reinterpret_cast<const char*>(StringData(text)), StringLength(text));
  // A name holding a NUL byte would open another file than the one named.
  if (full.size() < kPrefixLength || full.find('\0') != std::string_view::npos) return nullptr;

  // Defaults for an OPEN without MODE: an existing file, read in text mode.
  bool readable = true;
  bool writable = false;
  bool textMode = true;
  bool append = false;
  char lastEN = 0;
  bool writeOrAppend = false;
  if (const ORXValue* mode = Param("MODE", pairs, count, 1)) {
    ApplyModeLetters(mode, &readable, &writable, [&](char letter) {
      switch (letter) {
        case 'W': writeOrAppend = true; break;
        // A changes the disposition but not the access: "A" alone opens for reading and creates a
        // missing file, while "WA" opens for writing at the end.
        case 'A': append = true; writeOrAppend = true; break;
        case 'B': textMode = false; break;
        case 'T': textMode = true; break;
        case 'E': case 'N': lastEN = letter; break;
        default: break;
      }
    });
  }
  uint32_t share = kShareRead;
  if (const ORXValue* shareValue = Param("SHARE", pairs, count, 2)) {
    char buf[64];
    for (const char c : TextOfValue(shareValue, buf)) {
      switch (c) {
        case 'R': case 'r': share = kShareRead; break;
        case 'W': case 'w': share = kShareWrite; break;
        case 'E': case 'e': share = kShareNone; break;
        default: break;
      }
    }
  }
  platform::OpenOptions options;
  options.read = readable;
  options.write = writable;
  // E or N decides before W and A do: "WN" creates or empties the file, "WE" needs it to exist,
  // "RW" creates it when missing, and "R" needs it to exist.
  options.disposition = lastEN == 'E'   ? platform::Disposition::kOpenExisting
                        : lastEN == 'N' ? platform::Disposition::kCreateAlways
                        : writeOrAppend ? platform::Disposition::kOpenAlways
                                        : platform::Disposition::kOpenExisting;
  // Overrides the choice made from the letters, so with a bare TRUNCATE even "W" needs an existing
  // file.
  if (DeviceParamFlag("TRUNCATE", pairs, count)) options.disposition = platform::Disposition::kTruncateExisting;
  const ORXValue* term = textMode ? nullptr : Param("TERM", pairs, count, 3);

  DeviceRecord* device = AllocDevice(text);
  auto* file = new platform::File();
  const std::string_view path = full.substr(kPrefixLength);
  bool ok = file->OpenWith(path, options);
  if (ok) {
    // Only a conflicting opener refuses the open; a file system without
    // whole-file locks (ENOLCK, EOPNOTSUPP) gives no share control at all.
    const bool locked = share == kShareNone ? file->LockExclusiveNoWait() : file->LockSharedNoWait();
    ok = locked || errno != EWOULDBLOCK;
  }
  if (ok && append) ok = file->Seek(0, SEEK_END) >= 0;
  // Reached by a failed open, a refused lock or a failed seek to the end. The state does not own
  // the file yet, so it is deleted here directly.
  if (!ok) {
    delete file;
    ReleaseDeviceSlot(device);
    return nullptr;
  }
  FileState& s = State(device);
  s.file = file;
  s.readable = readable ? 1 : 0;
  s.writable = writable ? 1 : 0;
  s.text = textMode ? 1 : 0;
  s.share = share;
  s.buffer = static_cast<uint8_t*>(std::malloc(kFileReadBufferSize));
  if (s.buffer == nullptr) {
    ReleaseFileState(device);
    ReleaseDeviceSlot(device);
    throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
  }
  // Deletes the previous matcher first, so this relies on the new slot's state arriving zeroed.
  if (term != nullptr) SetTerminator(s, term);

  // The slots are filled once the state is complete, so no operation can meet a half-built device.
  // SetX and SetY are not assigned here.
  DeviceOps& ops = device->ops;
  ops.ReadStr = FileReadStr;
  ops.ReadChar = FileReadChar;
  ops.WriteStr = FileWriteStr;
  ops.WriteChar = FileWriteChar;
  ops.WriteTAB = FileWriteTAB;
  ops.WriteNL = FileWriteNL;
  ops.WriteFF = FileWriteFF;
  ops.Close = FileClose;
  ops.GetX = FileGetX;
  ops.GetY = FileGetY;
  ops.GetKEY = FileGetKey;
  ops.GetZB = FileGetKey;
  ops.SetKEY = SetKeyText;
  ops.GetZA = ZeroValue;
  ops.Use = FileUse;
  return device;
}

const ORXValue* FileDevicePosition(const ORXValue* name) {
  DeviceRecord* device = CurrentDevice();
  if (name != nullptr) {
    device = FindDevice(name);
    if (device == nullptr) throw RaiseZError(ZErrorCode::NotOpen, place::FilePositionNotOpen, name);
  }
  // The Close function serves as the mark of a file device. Without this test State would read
  // another kind's state as a FileState.
  if (device == nullptr || device->ops.Close != FileClose) {
    throw RaiseZError(ZErrorCode::Function, place::FilePositionNotFile);
  }
  const int64_t position = LogicalPosition(State(device));
  if (position < 0) RaiseFileFailure(errno, place::FilePosSeekFailed);
  return PushInt64(position);
}

}  // namespace orx
