// db_journal_internal.h - what the journal's own files share: the process
// JournalBuffer, the header codec, and the checked backward walks over the
// buffer, over one journal file and along the chain of files.
//
// Not for use outside src/db/db_journal*.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_journal.h"
#include "platform/files.h"

namespace orx::journal_internal {

// The process JournalBuffer. Every field is read and written under spin
// lock 5. The framed records are records[0, used): each record followed by
// its trailer (check, then length copy).
struct JournalBuffer {
  uint64_t capacity = 0;       // JournalCache MB * 1,048,576 - 24
  uint64_t used = 0;           // framed bytes held
  uint64_t appendedTotal = 0;  // framed bytes ever appended
  uint64_t flushedTotal = 0;   // framed bytes ever written out and removed
  // A truncate was asked for (RequestJournalTruncate) and has not run yet:
  // nothing appended after truncateMark (an appendedTotal) may be flushed
  // before it runs.
  bool truncatePending = false;
  uint64_t truncateMark = 0;
  uint8_t* records = nullptr;
};

// The buffer, or null while none exists. Callers hold spin lock 5.
JournalBuffer* ProcessJournalBuffer();
// Whether a backup mark (type 15) was appended since the buffer was built.
bool BackupMarkAppended();
// The journal daemon's current file as committing jobs write to it (-1:
// none). Set by NoteThreadJournalFiles on the daemon, under lock 6.
void PublishDaemonJournalFile(int descriptor) noexcept;

// The calling thread's journal files: on the journal daemon the open current
// journal file, on any thread the file opened for browsing. Each is a
// thread_local File; after opening or closing one, call
// NoteThreadJournalFiles, which copies their descriptors into the thread's
// ThreadContext (journalFile, journalViewFile; -1 when closed).
platform::File& ThreadJournalFile();
platform::File& ThreadJournalViewFile();
void NoteThreadJournalFiles() noexcept;

// Holds the shared process mutex (SystemSharedMutex) for a scope. It is
// tried every millisecond; after each fruitless 100 ms the break flag is
// polled (CheckBreak: INTERRUPT on the interruptible job thread, the mutex
// then not taken). Lock order: spin lock 6 first, then the mutex. The
// switch waits for the mutex while the flush holds lock 6, so a thread that
// needs both takes lock 6 before the mutex, never the other way round.
class SharedMutexHold {
 public:
  SharedMutexHold();
  ~SharedMutexHold();
  SharedMutexHold(const SharedMutexHold&) = delete;
  SharedMutexHold& operator=(const SharedMutexHold&) = delete;
};

// ---------------------------------------------------------------------------
// The header.

struct JournalHeaderFields {
  uint32_t version = 0;
  std::string predecessor;  // up to the first NUL of its 256-byte field
  std::string successor;
  bool signed_ = false;     // "orxjrnl" and NUL at offset 516, and our version
  bool otherVersion = false;  // signed, but of a version this build does not read
  uint64_t stamp = 0;
};

// A whole 4096-byte header: version 1, the two names (cut to 255 bytes),
// the signature, the stamp, zeros.
void EncodeJournalHeader(uint8_t* header, std::string_view predecessor, std::string_view successor,
                         uint64_t stamp);
// The fields of the first 532 bytes of a header.
JournalHeaderFields DecodeJournalHeader(const uint8_t* fields);

// Whether the path names a file that is readable and writable (only
// readable when `writable` is false), at least 4096 bytes long and signed at
// offset 516 (what may be deleted or browsed as a journal).
bool IsSignedJournalFile(const std::string& path, bool writable = true);

// The size of the value image at the start of `room` bytes of a record (a
// string, an int32, an int64 or a double that fits in them); 0 for any
// other head or an image that runs past the room.
uint32_t RecordedImageSize(const uint8_t* at, uint32_t room);

// The four u16-counted parts of a delta record (type 12) after its
// reference: prefix, old middle, new middle, suffix.
struct DeltaParts {
  const uint8_t* part[4];
  uint32_t length[4];
};
// Finds the parts in `room` bytes; false when one runs past them.
bool ReadDeltaParts(const uint8_t* at, uint32_t room, DeltaParts* out);
// The value the record held before (`middle` 1) or after (`middle` 2) the
// change: prefix + that middle + suffix, pushed on the string stack; null
// when it would be longer than a string may be.
ORXValue* PushDeltaValue(const DeltaParts& parts, int middle);

// The bytes of the JournalReference at the start of `room` bytes, or 0 when
// it does not fit them or breaks the limits JournalRecordReference holds it
// to (so that reading it back cannot fail on its lengths).
uint32_t JournalReferenceSize(const uint8_t* at, uint32_t room);

// Why the part of a data record (types 4, 7, 10, 11, 12, 13) that an undo
// reads does not fit the record of `length` bytes: the bit position of type
// 13, the JournalReference (namespace and name of at most a string's
// length, at most 63 subscripts of at most 252 encoded bytes), the old
// value image of types 4 and 7, the delta parts of type 12 and the old
// value they make. nullptr when it fits or the type carries nothing to
// undo. Decoding the subscripts' bytes is left to the undo.
const char* UndoSideDamage(const uint8_t* record, uint32_t length);

// Forward reads: the length of the record that starts at `position` of a
// file of `size` bytes, read and held against everything it must fit before
// the caller reads the rest: room for a record header and the length copy,
// a plausible length, the record and its trailer inside the file, a copy
// equal to the length and a check equal to the record's CRC-32. False for a
// torn end, damage or a failed read.
bool RecordLengthAt(platform::File& file, int64_t size, int64_t position, uint32_t* length);

// Forward reads of one file through a window of its bytes, so that a walk
// over many small records costs a few large reads instead of several
// system calls a record (crash recovery reads whole journals this way).
class JournalForwardReader {
 public:
  JournalForwardReader(platform::File& file, int64_t size) : file_(file), size_(size) {}
  // The record that starts at `position`, held to what RecordLengthAt holds
  // it to (framing inside the file, length copy, check). *record points into
  // the window and stays valid until the next call. False for a torn end,
  // damage or a failed read.
  bool At(int64_t position, const uint8_t** record, uint32_t* length);

 private:
  // Makes [position, position + n) part of the window; false when the file
  // cannot supply them.
  bool Load(int64_t position, uint64_t n);

  platform::File& file_;
  int64_t size_;
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  uint64_t windowLength_ = 0;
};

// ---------------------------------------------------------------------------
// Backward walks.

// Steps back over the framed record that ends at *end in the buffer's
// records: on success *record points at it, *length is its length and *end
// moves to its start. False at the buffer's start or when the framing is
// not sound (a length below the header size, above the largest record,
// reaching before the start, or unequal to the record's own first u32). The
// buffer is this process's own memory: its checks are not recomputed.
bool PreviousBufferRecord(const JournalBuffer& buffer, uint64_t* end, const uint8_t** record,
                          uint32_t* length);

// The records of one journal file read from its end back to the first
// record position (4096), trusting no length read from it.
class JournalFileWalker {
 public:
  enum Step {
    kRecord,      // record() holds the record that ended at the old position
    kAtStart,     // position() reached 4096: no record before it
    kDamaged,     // the lengths there are not sound; the walk cannot go on
    kReadFailed,  // the file could not be read
  };

  // Opens the file for reading, or (writable) for reading and writing with
  // every write synced; the walk starts at its end. False when it cannot be
  // opened or its size cannot be had.
  bool Open(const std::string& path, bool writable);
  void Close() noexcept;
  bool IsOpen() const { return file_.IsOpen(); }
  platform::File& file() { return file_; }
  int64_t size() const { return size_; }

  // The header's fields; false when the first 532 bytes cannot be read.
  bool ReadHeader(JournalHeaderFields* out);
  // Whether the file is at least as long as its 4096-byte header; when not,
  // the problem is noted.
  bool HoldsHeader();

  // Steps back over the record that ends at position(). A file shorter than
  // the header, a length below the header size or above the largest record,
  // a record reaching before 4096, a leading length unequal to the trailing
  // copy, or a record whose bytes do not give its check is kDamaged.
  Step Previous();
  // After kDamaged or kReadFailed: what was wrong, with the positions and
  // lengths concerned (for an error's detail).
  const std::string& problem() const { return problem_; }
  // Back to the end the walk started from (the size noted at Open), for a
  // second walk over the same bytes.
  void Rewind() { position_ = size_; }
  // The end of the next record to read (the file's size at first).
  int64_t position() const { return position_; }
  const uint8_t* record() const { return record_.data(); }
  uint32_t recordLength() const { return recordLength_; }
  uint32_t recordType() const;
  uint64_t recordStamp() const;

 private:
  platform::File file_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  // Reads n bytes at the offset; false (kReadFailed's problem noted) on an
  // error or a file that ends first.
  bool ReadExactly(int64_t at, uint8_t* into, uint32_t n);
  // Notes the problem and answers the step.
  Step Fail(Step step, std::string problem);

  std::vector<uint8_t> record_;
  uint32_t recordLength_ = 0;
  std::string problem_;
};

// The names met along a chain walk. A name is followed only when it is a
// journal file name (IsJournalChainName) not met before, so a planted name
// cannot lead out of the journal directory and a loop of names ends.
class JournalChain {
 public:
  // Notes the first file's name (taken from the system, not from a header).
  void Start(std::string_view name);
  // The path of the next file named by a header: journal directory + name;
  // "" when the name is empty, not a journal name, or met before.
  std::string Follow(std::string_view name);
  // Whether the name was met before in this walk.
  bool Met(std::string_view name) const;

 private:
  std::vector<std::string> seen_;
};

// ---------------------------------------------------------------------------
// Browsing one journal file (db_journal_view.cpp).

// The start of the record whose trailing length copy ends at `end`, or -1
// when none may be read there: end at or below 4096, a length below the
// record header or above the largest record, a start before 4096, a failed
// read, or a record whose own leading length differs from the copy.
int64_t JournalRecordBefore(platform::File& file, int64_t end);
// The view's "<previous>,<next>" for the record of `length` bytes at
// `position` in a file of `size` bytes: previous is JournalRecordBefore
// (position), next is position + length + 4; each is left empty when it is
// -1 or not below size.
std::string JournalViewNeighbours(platform::File& file, int64_t size, int64_t position, uint32_t length);

// The file name part of a path (after the last "/").
std::string_view FileNamePart(std::string_view path);

}  // namespace orx::journal_internal
