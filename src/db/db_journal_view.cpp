// db_journal_view.cpp - the journal questions of the administration
// interface ($VIEW("JRNL",...)): the journal directory, the current journal
// file, whether a file is a journal, and browsing one journal file record by
// record (contracts in db_journal_read.h and db_journal_internal.h).
//
// The view file: each thread has at most one journal file open for browsing
// (journal_internal::ThreadJournalViewFile, mirrored into its ThreadContext).
//
//   closed --OpenJournalView, a regular file that opens--> open
//   open   --CloseJournalView, the next OpenJournalView,
//            a failed header check, FreeJournalBuffer--> closed
//
// A file of at most 4096 bytes stays open although it holds no record; its
// header is checked by the next read instead.
//
// Browsing trusts nothing in the file: every length is checked before it is
// used (at least the record header, at most the largest record, inside the
// file, its trailing copy equal to it), so a damaged file answers "," (no
// record there) and never leads a read out of the record it names. Up to the
// first variable write everything is read and checked, so a record that does
// not hold the fields its type promises sets nothing.
//
// Job thread (the view file is per thread; the string stack is the job's).
#include <cstring>
#include <mutex>
#include <string>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_upcalls.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_journal_read.h"
#include "db/db_struct.h"
#include "core/rt_dev_con.h"
#include "core/rt_linear.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace jfl = journal_file_layout;
namespace jl = journal_layout;

namespace journal_internal {

namespace {

constexpr int64_t kFirstRecord = jfl::kHeaderSize;

bool PlausibleRecordLength(uint32_t n) { return n >= jl::kHeaderSize && n <= kMaxJournalRecord; }

bool ReadU32At(platform::File& file, int64_t offset, uint32_t* out) {
  uint8_t bytes[4];
  if (offset < 0 || file.ReadAt(offset, bytes, 4) != 4) return false;
  *out = LoadU32(bytes);
  return true;
}

}  // namespace

int64_t JournalRecordBefore(platform::File& file, int64_t end) {
  if (end <= kFirstRecord) return -1;
  uint32_t n;
  if (!ReadU32At(file, end - 4, &n) || !PlausibleRecordLength(n)) return -1;
  const int64_t start = end - jl::kFrameTrailer - static_cast<int64_t>(n);
  if (start < kFirstRecord) return -1;
  // The record must fill exactly the bytes up to `end` and give its check.
  uint32_t framed = 0;
  if (!RecordLengthAt(file, end, start, &framed) || framed != n) return -1;
  return start;
}

std::string JournalViewNeighbours(platform::File& file, int64_t size, int64_t position,
                                  uint32_t length) {
  std::string answer;
  const int64_t previous = JournalRecordBefore(file, position);
  if (previous >= 0) answer = std::to_string(previous);
  answer += ',';
  const int64_t next = position + static_cast<int64_t>(length) + jl::kFrameTrailer;
  if (next < size) answer += std::to_string(next);
  return answer;
}

}  // namespace journal_internal

namespace {

using journal_internal::RecordedImageSize;
using journal_internal::ThreadJournalViewFile;

// A path of this many characters or more is answered 0 by IsJournalFile
// without a look at the file.
constexpr size_t kMaxJournalPathLength = 260;

// The text of an argument: a string as it is, a number in canonic form;
// anything else (an interpreter record) is no text at all.
std::string ArgumentText(const ORXValue* v) {
  if (v == nullptr || !IsStringOrNumber(v)) return std::string();
  char buf[64];
  const TextView text = ValueText(v, buf);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}

// A path as a file name: a NUL inside would silently cut it short at the
// system call, so such a text names no file.
bool UsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

ORXValue* PushText(std::string_view text) {
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}
ORXValue* PushEmpty() { return PushStringSpace(0); }

void CloseViewFile() noexcept {
  ThreadJournalViewFile().Close();
  journal_internal::NoteThreadJournalFiles();
}

// The header fields of the open view file when its first 532 bytes read and
// carry the 7 signature bytes; otherwise the view file is closed.
bool CheckViewHeader(journal_internal::JournalHeaderFields* out) {
  platform::File& file = ThreadJournalViewFile();
  uint8_t fields[jfl::kFieldsSize];
  if (file.ReadAt(0, fields, sizeof fields) != static_cast<int64_t>(sizeof fields) ||
      std::memcmp(fields + jfl::kSignatureOffset, jfl::kSignature, sizeof jfl::kSignature - 1) != 0) {
    CloseViewFile();
    return false;
  }
  *out = journal_internal::DecodeJournalHeader(fields);
  return true;
}

// Restores the string stack to where it stood when an error unwinds
// through a browsing call; a normal return cuts it back itself.
class CutBackOnRaise {
 public:
  CutBackOnRaise() : mark_(MarkStringStack()) {}
  ~CutBackOnRaise() {
    if (armed_) RestoreStringStack(mark_);
  }
  CutBackOnRaise(const CutBackOnRaise&) = delete;
  CutBackOnRaise& operator=(const CutBackOnRaise&) = delete;
  void Disarm() { armed_ = false; }

 private:
  StringStackMark mark_;
  bool armed_ = true;
};

// What the browsing calls set: name(1) to name(count), in order. The field
// at referenceField (if any) is shown as the M text of `reference`.
struct ViewFields {
  static constexpr int kMax = 7;
  const ORXValue* values[kMax] = {};
  int count = 0;
  int referenceField = -1;
  const ORXValue* reference = nullptr;

  void Add(const ORXValue* v) { values[count++] = v; }
  void AddReference(const ORXValue* ref) {
    referenceField = count;
    reference = ref;
    values[count++] = nullptr;
  }
};

// The name as text (a number in canonic form) parsed into a reference, with
// one subscript more; each field is set through that subscript, 1, 2, ...
// False, with nothing set, when the name already has every subscript it may
// have.
bool SetViewFields(const ORXValue* name, const ViewFields& fields) {
  const ORXValue* text = name;
  if (text == nullptr || !IsString(text)) text = PushText(ArgumentText(name));
  ORXValue* target = ParseNameText(text);
  const int32_t slot = ReferenceSubscriptCount(target);
  if (slot < 0 || slot >= kMaxSubscripts) return false;
  const int32_t count = slot + 1;
  std::memcpy(ValueBytes(target) + reference::kSubscriptCount, &count, sizeof count);
  for (int i = 0; i < fields.count; ++i) {
    const ORXValue* subscript = PushInt32(i + 1);
    std::memcpy(ValueBytes(target) + reference::kSubscripts + 8 * slot, &subscript, sizeof subscript);
    const ORXValue* value =
        i == fields.referenceField ? UpcallReferenceText(fields.reference) : fields.values[i];
    UpcallVariableSet(target, value);
  }
  return true;
}

// Reads the fields of one record (its n bytes in `record`, framing already
// checked) into `fields`: type, thread and stamp, then what its type adds.
// False when the payload does not hold what the type promises, its reference
// included: a browser reports damage by its answer, never by an error.
bool ReadRecordFields(const uint8_t* record, uint32_t n, ViewFields* fields) {
  const uint32_t type = LoadU32(record + jl::kTypeOffset);
  if (type == 0 || type == 3 || type > kJournalBackupMark) return true;  // nothing to show
  fields->Add(PushInteger(type));
  fields->Add(PushInteger(LoadU32(record + jl::kThreadOffset)));
  fields->Add(PushInt64(static_cast<int64_t>(LoadU64(record + jl::kStampOffset))));

  const uint8_t* payload = record + jl::kHeaderSize;
  const uint32_t length = n - jl::kHeaderSize;
  uint32_t at = 0;
  // The next value image of the payload, or null when none fits.
  auto image = [&]() -> const ORXValue* {
    const uint32_t size = RecordedImageSize(payload + at, length - at);
    if (size == 0) return nullptr;
    const ORXValue* v = AsValue(payload + at);
    at += size;
    return v;
  };
  // The JournalReference at payload + at; null when its lengths do not fit.
  auto reference = [&]() -> const ORXValue* {
    if (journal_internal::JournalReferenceSize(payload + at, length - at) == 0) return nullptr;
    uint32_t consumed = 0;
    const ORXValue* ref = JournalRecordReference(payload + at, length - at, MarkStringStack(), &consumed);
    at += consumed;
    return ref;
  };

  switch (type) {
    case kJournalTStartNested:
    case kJournalTCommit:
      if (length < 4) return false;
      fields->Add(PushInteger(LoadU32(payload)));
      return true;
    case kJournalSetReplace:
    case kJournalIncrement:
    case kJournalKillValue:
    case kJournalKill:
    case kJournalSetNew: {
      const ORXValue* ref = reference();
      if (ref == nullptr) return false;
      fields->AddReference(ref);
      // Type 4 shows old and new, 5 the result, 7 the old, 11 the new value.
      const int images = type == kJournalSetReplace ? 2 : type == kJournalKill ? 0 : 1;
      for (int i = 0; i < images; ++i) {
        const ORXValue* v = image();
        if (v == nullptr) return false;
        fields->Add(v);
      }
      return true;
    }
    case kJournalSetDelta: {
      const ORXValue* ref = reference();
      if (ref == nullptr) return false;
      fields->AddReference(ref);
      // prefix, old middle, new middle, suffix: each a u16 length and bytes.
      const uint8_t* part[4];
      uint32_t partLength[4];
      for (int i = 0; i < 4; ++i) {
        if (length - at < 2) return false;
        partLength[i] = LoadU16(payload + at);
        at += 2;
        if (length - at < partLength[i]) return false;
        part[i] = payload + at;
        at += partLength[i];
      }
      // old = prefix + old middle + suffix, new = prefix + new middle + suffix.
      for (int middle = 1; middle <= 2; ++middle) {
        const uint32_t total = partLength[0] + partLength[middle] + partLength[3];
        if (total > kMaxStringLength) return false;
        ORXValue* v = PushStringSpace(total);
        uint8_t* out = StringData(v);
        for (const int i : {0, middle, 3}) {
          if (partLength[i] != 0) std::memcpy(out, part[i], partLength[i]);
          out += partLength[i];
        }
        fields->Add(v);
      }
      return true;
    }
    case kJournalSetBit: {
      // u32 bit position, byte old bit, byte new bit, then the reference.
      constexpr uint32_t kReferenceOffset = 6;
      if (length < kReferenceOffset) return false;
      const uint32_t position = LoadU32(payload);
      const int32_t oldBit = payload[4] != 0 ? 1 : 0;
      const int32_t newBit = payload[5] != 0 ? 1 : 0;
      at = kReferenceOffset;
      const ORXValue* ref = reference();
      if (ref == nullptr) return false;
      fields->AddReference(ref);
      fields->Add(PushInteger(position));
      fields->Add(PushInt32(oldBit));
      fields->Add(PushInt32(newBit));
      return true;
    }
    case kJournalBackupMark: {
      // byte kind, u64 backup stamp, 12 bytes of date text (NUL-terminated).
      constexpr uint32_t kDateOffset = 9;
      constexpr uint32_t kDateField = 12;
      if (length < kDateOffset + kDateField) return false;
      fields->Add(PushInt32(payload[0]));
      const void* nul = std::memchr(payload + kDateOffset, 0, kDateField);
      const uint32_t dateLength =
          nul == nullptr ? kDateField : static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (payload + kDateOffset));
      fields->Add(MakeStringValue(payload + kDateOffset, dateLength));
      return true;
    }
    default:  // 1, 8, 9, 14: the header fields only
      return true;
  }
}

}  // namespace

ORXValue* IsJournalFile(const ORXValue* path) {
  const std::string text = ArgumentText(path);
  const bool journal = text.size() < kMaxJournalPathLength && UsablePath(text) &&
                       journal_internal::IsSignedJournalFile(text);
  return PushInt32(journal ? 1 : 0);
}

ORXValue* GetJournalDirectory() { return PushText(JournalDirectory()); }

ORXValue* GetJournalFileName() {
  std::string path;
  {
    // Lock 6 before the mutex: the order the switch keeps.
    const SpinLockGuard fileLock(kMutexJournalFile);
    const journal_internal::SharedMutexHold hold;
    path = CurrentJournalPath();
  }
  return PushText(path);
}

ORXValue* OpenJournalView(const ORXValue* path, StringStackMark mark) {
  const std::string text = ArgumentText(path);
  CloseViewFile();
  const std::string answer = [&]() -> std::string {
    if (!UsablePath(text) || !platform::FileExists(text)) return ",";
    platform::File& file = ThreadJournalViewFile();
    const bool opened = file.Open(text, platform::OpenMode::kReadWrite);
    journal_internal::NoteThreadJournalFiles();
    if (!opened) return ",";
    const int64_t size = file.Size();
    if (size < 0) {
      CloseViewFile();
      return ",";
    }
    if (size <= static_cast<int64_t>(jfl::kHeaderSize)) return ",";  // no record; stays open
    journal_internal::JournalHeaderFields header;
    if (!CheckViewHeader(&header)) return ",";
    // The last record ends at the file's end. Its length is checked like
    // every other before the position is given out: a last length that does
    // not frame a record makes the file unbrowsable.
    const int64_t last = journal_internal::JournalRecordBefore(file, size);
    if (last < 0) {
      CloseViewFile();
      return ",";
    }
    return std::to_string(jfl::kHeaderSize) + "," + std::to_string(last);
  }();
  RestoreStringStack(mark);
  return PushText(answer);
}

void CloseJournalView() noexcept {
  if (ThreadJournalViewFile().IsOpen()) CloseViewFile();
}

ORXValue* ReadJournalViewHeader(const ORXValue* name) {
  if (!ThreadJournalViewFile().IsOpen()) return PushEmpty();
  journal_internal::JournalHeaderFields header;
  if (!CheckViewHeader(&header)) return PushEmpty();

  const StringStackMark mark = MarkStringStack();
  CutBackOnRaise cutBack;
  ViewFields fields;
  fields.Add(PushInt32(static_cast<int32_t>(header.version)));
  fields.Add(PushText(header.predecessor));
  fields.Add(PushText(header.successor));
  fields.Add(PushInt64(static_cast<int64_t>(header.stamp)));
  const bool set = SetViewFields(name, fields);
  RestoreStringStack(mark);
  cutBack.Disarm();
  return set ? PushInt32(static_cast<int32_t>(jfl::kHeaderSize)) : PushEmpty();
}

ORXValue* ReadJournalViewRecord(const ORXValue* position, const ORXValue* name, StringStackMark mark) {
  platform::File& file = ThreadJournalViewFile();
  if (!file.IsOpen()) {
    RestoreStringStack(mark);
    return PushEmpty();
  }
  journal_internal::JournalHeaderFields header;
  if (!CheckViewHeader(&header)) {
    RestoreStringStack(mark);
    return PushEmpty();
  }

  CutBackOnRaise cutBack;
  const std::string answer = [&]() -> std::string {
    const int64_t at = position == nullptr || !IsStringOrNumber(position) ? 0 : ValueToInt64(position);
    const int64_t size = file.Size();
    if (at < static_cast<int64_t>(jfl::kHeaderSize) || at >= size) return ",";
    // The record's own length, checked against the file, its trailing copy
    // and its check before the record is taken apart.
    uint32_t n = 0;
    if (!journal_internal::RecordLengthAt(file, size, at, &n)) return ",";
    uint8_t* record = StringStackAlloc(n);
    if (file.ReadAt(at, record, n) != static_cast<int64_t>(n) || LoadU32(record) != n) return ",";

    ViewFields fields;
    if (!ReadRecordFields(record, n, &fields)) return ",";
    const std::string neighbours = journal_internal::JournalViewNeighbours(file, size, at, n);
    if (!SetViewFields(name, fields)) return ",";
    return neighbours;
  }();
  RestoreStringStack(mark);
  cutBack.Disarm();
  return PushText(answer);
}

}  // namespace orx
