// db_journal_walk.cpp - the journal header codec and the checked backward
// walks (contracts in db_journal_internal.h and db_journal.h).
//
// Every length read from a file or the buffer is checked before it is used:
// at least the record header, at most the largest record a builder writes,
// inside the region walked, and equal to the record's own leading length.
// A walk that meets anything else stops; it never reads past a record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/rt_crc.h"
#include "core/rt_system_area.h"
#include "db/db_journal_internal.h"
#include "db/db_struct.h"
#include "core/rt_dev_con.h"
#include "platform/time.h"
#include "rt_var.h"

namespace orx {

namespace jfl = journal_file_layout;
namespace jl = journal_layout;

// CRC-32 over the record's own n bytes, complemented at the end. The writer, the forward reader
// and the backward walker share this one function, so a change here makes existing files fail
// their checks.
uint32_t JournalRecordCheck(const uint8_t* record, uint32_t n) {
  return ~Crc32Update(kCrc32Start, record, n);
}

// Lays down the record, then a trailer holding its check and a second copy of its length; that
// copy is what lets a walk step backward from the end. `out` needs room for n plus the trailer,
// and memmove allows the record to stand there already.
void FrameJournalRecord(uint8_t* out, const uint8_t* record, uint32_t n) {
  std::memmove(out, record, n);
  StoreU32(out + n + jl::kFrameCheckOffset, JournalRecordCheck(record, n));
  StoreU32(out + n + jl::kFrameLengthCopyOffset, n);
}

// Matches character by character against a shape, so only digit positions are tested, not calendar
// ranges: after the prefix, "9999-99-99.000" passes, while "9999-99-99.00" is too short (13
// characters where 11 + 3 are needed).
bool IsJournalChainName(std::string_view name) {
  const std::string prefix = JournalPrefix();
  if (prefix.empty() || name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
    return false;
  // "YYYY-MM-DD." then three or more digits, nothing else.
  const std::string_view rest = name.substr(prefix.size());
  static constexpr std::string_view kShape = "dddd-dd-dd.";
  if (rest.size() < kShape.size() + 3) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool digit = c >= '0' && c <= '9';
    if (i < kShape.size() ? (kShape[i] == 'd' ? !digit : c != kShape[i]) : !digit) return false;
  }
  return true;
}

namespace journal_internal {

namespace {

thread_local platform::File tJournalFile;
thread_local platform::File tJournalViewFile;

// Cuts a name to one byte less than the field so that a terminating NUL fits. The bytes after the
// NUL are left alone; EncodeJournalHeader has zeroed them beforehand.
void PutName(uint8_t* field, std::string_view name) {
  const size_t n = std::min<size_t>(name.size(), jfl::kNameField - 1);
  std::memcpy(field, name.data(), n);
  field[n] = 0;
}

std::string GetName(const uint8_t* field) {
  const void* nul = std::memchr(field, 0, jfl::kNameField);
  // A field without a NUL is taken whole, so a damaged header cannot make the read run past its
  // name field.
  const size_t n = nul == nullptr ? jfl::kNameField : static_cast<const uint8_t*>(nul) - field;
  return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace

// Polls with try_lock instead of blocking, so a waiting job still gets to CheckBreak about every
// 100 ms. If CheckBreak throws, the mutex is not held and the destructor does not run, so nothing
// is left locked.
SharedMutexHold::SharedMutexHold() {
  constexpr int64_t kSliceMs = 100;
  std::mutex& mutex = SystemSharedMutex();
  int64_t sliceEnd = platform::MonotonicMs() + kSliceMs;
  while (!mutex.try_lock()) {
    if (platform::MonotonicMs() >= sliceEnd) {
      CheckBreak();
      sliceEnd = platform::MonotonicMs() + kSliceMs;
    }
    platform::SleepMs(1);
  }
}

SharedMutexHold::~SharedMutexHold() { SystemSharedMutex().unlock(); }

platform::File& ThreadJournalFile() { return tJournalFile; }
platform::File& ThreadJournalViewFile() { return tJournalViewFile; }

// Copies the present descriptors into the thread's context. It is a snapshot: after either file is
// opened or closed it has to be called again, or the context keeps the former number. Without a
// context it does nothing.
void NoteThreadJournalFiles() noexcept {
  if (ThreadContext* context = CurrentThreadContext()) {
    context->journalFile = tJournalFile.Descriptor();
    context->journalViewFile = tJournalViewFile.Descriptor();
    if (context->isJournalDaemon != 0) PublishDaemonJournalFile(tJournalFile.Descriptor());
  }
}

// Clears the whole header first, so `header` must have kHeaderSize bytes and everything outside
// the stored fields is zero.
void EncodeJournalHeader(uint8_t* header, std::string_view predecessor, std::string_view successor,
                         uint64_t stamp) {
  std::memset(header, 0, jfl::kHeaderSize);
  StoreU32(header + jfl::kVersionOffset, jfl::kVersion);
  PutName(header + jfl::kPredecessorOffset, predecessor);
  PutName(header + jfl::kSuccessorOffset, successor);
  std::memcpy(header + jfl::kSignatureOffset, jfl::kSignature, sizeof jfl::kSignature);
  StoreU64(header + jfl::kStampOffset, stamp);
}

JournalHeaderFields DecodeJournalHeader(const uint8_t* fields) {
  JournalHeaderFields out;
  out.version = LoadU32(fields + jfl::kVersionOffset);
  out.predecessor = GetName(fields + jfl::kPredecessorOffset);
  out.successor = GetName(fields + jfl::kSuccessorOffset);
  out.signed_ = std::memcmp(fields + jfl::kSignatureOffset, jfl::kSignature, sizeof jfl::kSignature) == 0;
  // A file of another version frames its records differently: it is read
  // as no journal of ours, never as records it does not hold.
  out.otherVersion = out.signed_ && out.version != jfl::kVersion;
  // Callers that test only signed_ thereby refuse a file of another version, while otherVersion
  // still tells it apart from a file with no signature at all.
  if (out.otherVersion) out.signed_ = false;
  out.stamp = LoadU64(fields + jfl::kStampOffset);
  return out;
}

// False covers every reason alike: absent, not openable in the wanted mode, too short, unsigned or
// of another version. With `writable` set, a file that can only be read is refused too.
bool IsSignedJournalFile(const std::string& path, bool writable) {
  // Only a regular file can be a journal; opening anything else (a FIFO, a
  // device) may wait or have effects of its own.
  if (!platform::FileExists(path)) return false;
  platform::File file;
  if (!file.Open(path, writable ? platform::OpenMode::kReadWrite : platform::OpenMode::kRead)) return false;
  // The full header size is required although only the leading fields are read; a negative size
  // from a failed query is refused here as well.
  if (file.Size() < static_cast<int64_t>(jfl::kHeaderSize)) return false;
  uint8_t fields[jfl::kFieldsSize];
  if (file.ReadAt(0, fields, sizeof fields) != static_cast<int64_t>(sizeof fields)) return false;
  return DecodeJournalHeader(fields).signed_;
}

namespace {

// Whether a length is one a record can have.
bool PlausibleLength(uint32_t n) { return n >= jl::kHeaderSize && n <= kMaxJournalRecord; }

}  // namespace

// Checks in order of cost: the leading length, its fit in the file, the trailing copy, and only
// then the CRC over the whole record. `*length` is set only when all of them hold.
bool RecordLengthAt(platform::File& file, int64_t size, int64_t position, uint32_t* length) {
  if (size - position < static_cast<int64_t>(jl::kHeaderSize + jl::kFrameTrailer)) return false;
  uint8_t bytes[jl::kFrameTrailer];
  if (file.ReadAt(position, bytes, 4) != 4) return false;
  const uint32_t n = LoadU32(bytes);
  // The length is widened to 64 bits before the trailer is added, so the sum cannot wrap.
  if (!PlausibleLength(n) || static_cast<int64_t>(n) + jl::kFrameTrailer > size - position) return false;
  if (file.ReadAt(position + n, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes) ||
      LoadU32(bytes + jl::kFrameLengthCopyOffset) != n)
    return false;
  // One buffer per thread that only grows, so that a scan over many records does not allocate for
  // each.
  thread_local std::vector<uint8_t> record;
  if (record.size() < n) record.resize(n);
  if (file.ReadAt(position, record.data(), n) != static_cast<int64_t>(n) ||
      JournalRecordCheck(record.data(), n) != LoadU32(bytes + jl::kFrameCheckOffset))
    return false;
  *length = n;
  return true;
}

// Makes n bytes from `position` available in the window, reading the file only when the present
// window does not cover them.
bool JournalForwardReader::Load(int64_t position, uint64_t n) {
  if (position < 0 || static_cast<uint64_t>(size_ - position) < n) return false;
  if (position >= windowStart_ && static_cast<uint64_t>(position - windowStart_) + n <= windowLength_) return true;
  // A megabyte at a time, or the whole record when it is larger.
  constexpr uint64_t kWindow = 1 << 20;
  const uint64_t want = std::min<uint64_t>(std::max(n, kWindow), static_cast<uint64_t>(size_ - position));
  if (window_.size() < want) window_.resize(want);
  const int64_t read = file_.ReadAt(position, window_.data(), want);
  // A read shorter than the window is fine as long as it covers the n bytes asked for. Otherwise
  // the window is emptied, since its buffer may already be partly overwritten.
  if (read < 0 || static_cast<uint64_t>(read) < n) {
    windowLength_ = 0;
    return false;
  }
  windowStart_ = position;
  windowLength_ = static_cast<uint64_t>(read);
  return true;
}

// Hands out a pointer into the window, not a copy: it holds only until the next call, which may
// refill or reallocate the buffer.
bool JournalForwardReader::At(int64_t position, const uint8_t** record, uint32_t* length) {
  if (!Load(position, jl::kHeaderSize + jl::kFrameTrailer)) return false;
  const uint8_t* at = window_.data() + (position - windowStart_);
  const uint32_t n = LoadU32(at);
  if (!PlausibleLength(n) || static_cast<int64_t>(n) + jl::kFrameTrailer > size_ - position) return false;
  if (!Load(position, uint64_t{n} + jl::kFrameTrailer)) return false;
  // The second Load may have moved the window to start at this record, so the pointer taken before
  // it has to be computed again.
  at = window_.data() + (position - windowStart_);
  if (LoadU32(at + n + jl::kFrameLengthCopyOffset) != n) return false;
  if (JournalRecordCheck(at, n) != LoadU32(at + n + jl::kFrameCheckOffset)) return false;
  *record = at;
  *length = n;
  return true;
}

// A head below 0x8000 is the count of bytes that follow it: head 5 gives 7, and with a room of 6
// the answer is 0. Zero can stand for failure because an empty string still takes 2 bytes.
uint32_t RecordedImageSize(const uint8_t* at, uint32_t room) {
  if (room < 2) return 0;
  const uint16_t head = LoadU16(at);
  uint32_t size;
  if (head < 0x8000) {
    size = 2u + head;
  } else if (head == kHeadInt32) {
    size = kInt32ImageSize;
  } else if (head == kHeadInt64) {
    size = kInt64ImageSize;
  } else if (head == kHeadDouble) {
    size = kDoubleImageSize;
  } else {
    return 0;
  }
  return size <= room ? size : 0;
}

// Reads four parts, each a u16 length and its bytes; lengths 3, 0, 1 and 2 use 8 + 6 = 14 bytes.
// `used` never passes `room`, so the unsigned subtractions cannot wrap. The parts point into the
// record, which must outlive them.
bool ReadDeltaParts(const uint8_t* at, uint32_t room, DeltaParts* out) {
  uint32_t used = 0;
  for (int i = 0; i < 4; ++i) {
    if (room - used < 2) return false;
    out->length[i] = LoadU16(at + used);
    used += 2;
    if (room - used < out->length[i]) return false;
    out->part[i] = at + used;
    used += out->length[i];
  }
  return true;
}

// Joins the shared start, one middle and the shared end. With parts "ab", "c", "xyz", "de", middle
// 1 gives "abcde" and middle 2 gives "abxyzde". A result that is too long returns null before
// anything is pushed.
ORXValue* PushDeltaValue(const DeltaParts& parts, int middle) {
  const int order[3] = {0, middle, 3};
  uint32_t total = 0;
  for (const int i : order) total += parts.length[i];
  if (total > kMaxStringLength) return nullptr;
  ORXValue* value = PushStringSpace(total);
  uint8_t* out = StringData(value);
  for (const int i : order) {
    if (parts.length[i] != 0) std::memcpy(out, parts.part[i], parts.length[i]);
    out += parts.length[i];
  }
  return value;
}

// Two texts with u16 lengths, a count byte, then subscripts with one length byte each. Texts of 4
// and 3 bytes and one 2-byte subscript give 6 + 5 + 1 + 3 = 15. The smallest reference takes 5
// bytes, so 0 can only mean failure.
uint32_t JournalReferenceSize(const uint8_t* at, uint32_t room) {
  uint32_t used = 0;
  for (int text = 0; text < 2; ++text) {  // namespace, then global name
    if (room - used < 2) return 0;
    const uint32_t length = LoadU16(at + used);
    used += 2;
    if (length > kMaxStringLength || room - used < length) return 0;
    used += length;
  }
  if (room - used < 1) return 0;
  const int32_t count = at[used++];
  if (count > kMaxSubscripts) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (room - used < 1) return 0;
    const uint32_t size = 1u + at[used];
    // `size` includes the subscript's length byte, so the limit applies to both together.
    if (size > static_cast<uint32_t>(kMaxEncodedSubscript) || room - used < size) return 0;
    used += size;
  }
  return used;
}

// Null means no damage was found, or that the record is no data record. Only what an undo reads is
// checked; the new value is not looked at.
const char* UndoSideDamage(const uint8_t* record, uint32_t length) {
  const uint32_t type = LoadU32(record + jl::kTypeOffset);
  if (!IsJournalDataRecord(type)) return nullptr;
  if (length < jl::kHeaderSize) return "it is shorter than a record header";
  const uint8_t* payload = record + jl::kHeaderSize;
  uint32_t room = length - jl::kHeaderSize;
  // A SET $BIT record: u32 position, old bit, new bit, then the reference.
  constexpr uint32_t kBitFields = 6;
  if (type == kJournalSetBit) {
    if (room < kBitFields) return "it is too short for its bit position";
    payload += kBitFields;
    room -= kBitFields;
  }
  const uint32_t reference = JournalReferenceSize(payload, room);
  if (reference == 0) return "its global reference does not fit it";
  const uint8_t* after = payload + reference;
  room -= reference;
  switch (type) {
    case kJournalSetReplace:
    case kJournalKillValue:
      if (RecordedImageSize(after, room) == 0) return "its old value does not fit it";
      return nullptr;
    case kJournalSetDelta: {
      DeltaParts parts;
      if (!ReadDeltaParts(after, room, &parts)) return "its changed parts do not fit it";
      // Parts 0, 1 and 3 are what PushDeltaValue joins for middle 1, and it would return null for
      // such a total. Part 2 belongs to the other value and does not count.
      if (parts.length[0] + parts.length[1] + parts.length[3] > kMaxStringLength)
        return "its old value is longer than a string";
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// Steps `*end` back over one framed record, comparing its two lengths but not its check. On false
// `*end` is unchanged; a value of 0 then means the start of the buffer was reached.
bool PreviousBufferRecord(const JournalBuffer& buffer, uint64_t* end, const uint8_t** record,
                          uint32_t* length) {
  const uint64_t p = *end;
  if (p > buffer.used || p < jl::kFrameTrailer) return false;
  const uint32_t n = LoadU32(buffer.records + p - 4);
  if (!PlausibleLength(n) || p - jl::kFrameTrailer < n) return false;
  const uint8_t* start = buffer.records + (p - jl::kFrameTrailer - n);
  if (LoadU32(start + jl::kLengthOffset) != n) return false;
  *record = start;
  *length = n;
  *end = p - jl::kFrameTrailer - n;
  return true;
}

bool JournalFileWalker::Open(const std::string& path, bool writable) {
  Close();
  // Names come from the directory and from headers: only a regular file is
  // opened (a FIFO opened for reading would wait for a writer for ever).
  if (!platform::FileExists(path)) return false;
  if (!file_.Open(path, writable ? platform::OpenMode::kReadWrite : platform::OpenMode::kRead))
    return false;
  // The size is taken once: records appended after Open are not part of this walk, which starts at
  // the end and goes toward the header.
  size_ = file_.Size();
  if (size_ < 0) {
    Close();
    return false;
  }
  position_ = size_;
  return true;
}

void JournalFileWalker::Close() noexcept {
  file_.Close();
  size_ = position_ = 0;
  recordLength_ = 0;
}

// True says only that the fields were read; the caller still has to look at signed_ and
// otherVersion.
bool JournalFileWalker::ReadHeader(JournalHeaderFields* out) {
  uint8_t fields[jfl::kFieldsSize];
  if (file_.ReadAt(0, fields, sizeof fields) != static_cast<int64_t>(sizeof fields)) return false;
  *out = DecodeJournalHeader(fields);
  return true;
}

bool JournalFileWalker::HoldsHeader() {
  if (size_ >= static_cast<int64_t>(jfl::kHeaderSize)) return true;
  Fail(kDamaged, std::to_string(size_) + " bytes, shorter than the 4096-byte header");
  return false;
}

// The position moves only after every check has held, so a failed step leaves it where it was.
// kAtStart is returned only when the walk lands exactly on the end of the header.
JournalFileWalker::Step JournalFileWalker::Previous() {
  constexpr int64_t kFirst = jfl::kHeaderSize;
  using std::to_string;
  if (!HoldsHeader()) return kDamaged;
  if (position_ < kFirst || position_ > size_) {
    return Fail(kDamaged, "position " + to_string(position_) + " lies outside the records");
  }
  if (position_ == kFirst) return kAtStart;
  if (position_ < kFirst + jl::kFrameTrailer) {
    return Fail(kDamaged, "the bytes before position " + to_string(position_) + " hold no record trailer");
  }
  uint8_t trailer[jl::kFrameTrailer];
  if (!ReadExactly(position_ - jl::kFrameTrailer, trailer, jl::kFrameTrailer)) return kReadFailed;
  const uint32_t n = LoadU32(trailer + jl::kFrameLengthCopyOffset);
  const std::string lengthCopy = "the length copy " + to_string(n) + " before position " + to_string(position_);
  if (!PlausibleLength(n)) return Fail(kDamaged, lengthCopy + " is no record length");
  if (position_ - static_cast<int64_t>(jl::kFrameTrailer) - static_cast<int64_t>(n) < kFirst)
    return Fail(kDamaged, lengthCopy + " reaches into the header");
  const int64_t start = position_ - jl::kFrameTrailer - n;
  // The buffer never shrinks, so its size says nothing about the current record; recordLength_
  // does.
  if (record_.size() < n) record_.resize(std::max<size_t>(n, 4096));
  if (!ReadExactly(start, record_.data(), n)) return kReadFailed;
  const uint32_t leading = LoadU32(record_.data() + jl::kLengthOffset);
  if (leading != n) {
    return Fail(kDamaged, "the record at " + to_string(start) + " has the length " + to_string(leading) +
                              ", its trailing copy " + to_string(n));
  }
  if (JournalRecordCheck(record_.data(), n) != LoadU32(trailer + jl::kFrameCheckOffset)) {
    return Fail(kDamaged, "the record at " + to_string(start) + " does not match its check (a changed byte)");
  }
  recordLength_ = n;
  position_ = start;
  return kRecord;
}

// Tells a read error from a file that ends early, and leaves the text in problem_ for either.
bool JournalFileWalker::ReadExactly(int64_t at, uint8_t* into, uint32_t n) {
  const int64_t read = file_.ReadAt(at, into, n);
  if (read == static_cast<int64_t>(n)) return true;
  if (read < 0) {
    Fail(kReadFailed, "cannot be read at " + std::to_string(at) + ": " + platform::LastErrorText());
  } else {
    Fail(kReadFailed, "ends at " + std::to_string(at + read) + ", inside a record");
  }
  return false;
}

JournalFileWalker::Step JournalFileWalker::Fail(Step step, std::string problem) {
  problem_ = std::move(problem);
  return step;
}

uint32_t JournalFileWalker::recordType() const { return LoadU32(record_.data() + jl::kTypeOffset); }

uint64_t JournalFileWalker::recordStamp() const { return LoadU64(record_.data() + jl::kStampOffset); }

// Enters the first file's name, so that a header pointing back to it is recognized as a loop.
void JournalChain::Start(std::string_view name) { seen_.emplace_back(name); }

bool JournalChain::Met(std::string_view name) const {
  return std::find(seen_.begin(), seen_.end(), name) != seen_.end();
}

// Returns the path to open next, or an empty string when the chain ends, the name has the wrong
// form or it was met before. Each name is followed once, so headers that name each other in a
// circle cannot keep a walk going.
std::string JournalChain::Follow(std::string_view name) {
  if (name.empty() || !IsJournalChainName(name)) return std::string();
  if (Met(name)) return std::string();
  seen_.emplace_back(name);
  return JournalDirectory() + std::string(name);
}

// "a/b" gives "b", a path without a slash is returned whole, and one ending in a slash gives an
// empty part. The result is a view into `path`.
std::string_view FileNamePart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace journal_internal

}  // namespace orx
