// db_journal_rec.cpp - building journal records (layouts in db_journal.h).
//
// A builder fills the header (length, type, the calling thread's id, the
// job's transaction stamp) and the payload in one process-wide scratch area
// and hands the finished record to JournalAppend, which copies it. The area
// is sized for the largest record a builder here writes, so no record is ever
// cut. Job thread only: no other thread builds data records. The transaction
// records have no reference and are built on the caller's stack.
//
// JournalRecordReference reads a reference back out of a record that came
// from a journal file, so it trusts no length in it.
#include <cstring>

#include "core/rt_job.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "core/rt_gbl_key.h"
#include "core/rt_linear.h"
#include "platform/threads.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace jl = journal_layout;

// Header, the largest reference and the largest pair of value images (a
// full SET record); a delta record of the same two strings adds four u16
// lengths to their bytes, which is at most the two images and 4 bytes more.
inline constexpr uint32_t kScratchSize = jl::kHeaderSize + kMaxJournalReference + 2 * kMaxValueImage + 8;
alignas(8) uint8_t gScratch[kScratchSize];

const ORXValue* PointerAt(const ORXValue* reference, int32_t offset) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(reference) + offset, sizeof v);
  return v;
}

// u16 length and the bytes of a text.
uint32_t PutText(uint8_t* at, const uint8_t* bytes, uint32_t length) {
  StoreU16(at, static_cast<uint16_t>(length));
  if (length != 0) std::memcpy(at + 2, bytes, length);
  return 2 + length;
}

uint32_t PutValueText(uint8_t* at, const ORXValue* v) {
  if (v == nullptr) return PutText(at, nullptr, 0);
  char buf[64];
  const TextView text = ValueText(v, buf);
  return PutText(at, text.bytes, static_cast<uint32_t>(text.length));
}

void PutHeader(uint8_t* record, JournalRecordType type, uint32_t length, const JobRecord& job) {
  StoreU32(record + jl::kLengthOffset, length);
  StoreU32(record + jl::kTypeOffset, type);
  StoreU32(record + jl::kThreadOffset, platform::CurrentThreadId());
  StoreU64(record + jl::kStampOffset, job.transactionStamp);
}

// Header of a record without a reference (types 1, 2, 6, 8), its payload
// (a u32 $TLEVEL, or none) and the append.
void AppendTransactionRecord(JournalRecordType type, const uint32_t* tlevelBefore) {
  const JobRecord* job = CreateJobRecord();
  uint8_t record[jl::kHeaderSize + 4];
  uint32_t length = jl::kHeaderSize;
  if (tlevelBefore != nullptr) {
    StoreU32(record + length, *tlevelBefore);
    length += 4;
  }
  PutHeader(record, type, length, *job);
  JournalAppend(record);
}

// The whole image of a value, appended at `at`; answers its size.
uint32_t PutImage(uint8_t* at, const ORXValue* v) {
  const uint32_t size = static_cast<uint32_t>(ValueSize(v));
  std::memcpy(at, v, size);
  return size;
}

// A record of the reference followed by one value image (types 5, 7, 11).
void AppendReferenceAndValue(JournalRecordType type, const JobRecord& job, const ORXValue* reference,
                             const ORXValue* value, const uint8_t* key, int32_t keyLength) {
  uint32_t length = jl::kHeaderSize;
  length += BuildJournalReference(gScratch + length, reference, key, keyLength);
  length += PutImage(gScratch + length, value);
  PutHeader(gScratch, type, length, job);
  JournalAppend(gScratch);
}

[[noreturn]] void RaiseRecordDamage() {
  throw RaiseZError(ZErrorCode::Database, place::JournalRecordDamaged);
}

// Cuts the string stack back to a mark when a read-back fails half way.
class CutBackOnRaise {
 public:
  explicit CutBackOnRaise(StringStackMark mark) : mark_(mark) {}
  ~CutBackOnRaise() {
    if (mark_ != nullptr) RestoreStringStack(mark_);
  }
  CutBackOnRaise(const CutBackOnRaise&) = delete;
  CutBackOnRaise& operator=(const CutBackOnRaise&) = delete;
  void Keep() { mark_ = nullptr; }

 private:
  StringStackMark mark_;
};

}  // namespace

uint32_t BuildJournalReference(uint8_t* destination, const ORXValue* reference, const uint8_t* key,
                               int32_t keyLength) {
  uint8_t* at = destination;
  const ORXValue* nameSpace = PointerAt(reference, reference::kNamespace);
  if (nameSpace != nullptr) {
    at += PutValueText(at, nameSpace);
  } else {
    const JobRecord* job = CreateJobRecord();
    at += PutText(at, reinterpret_cast<const uint8_t*>(job->namespaceName), job->namespaceLength);
  }
  at += PutValueText(at, PointerAt(reference, reference::kName));
  const int32_t count = ReferenceSubscriptCount(reference);
  *at++ = static_cast<uint8_t>(count);
  if (keyLength != 0) {
    std::memcpy(at, key, static_cast<size_t>(keyLength));
    at += keyLength;
  } else {
    StringStackGuard temporaries;
    for (int32_t i = 0; i < count; ++i) at += EncodeSubscript(ReferenceSubscript(reference, i), at);
  }
  return static_cast<uint32_t>(at - destination);
}

void JournalSetNew(const ORXValue* reference, const ORXValue* newValue, const uint8_t* key,
                   int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  AppendReferenceAndValue(kJournalSetNew, *job, reference, newValue, key, keyLength);
}

void JournalSetReplace(const ORXValue* reference, const ORXValue* oldValue, const ORXValue* newValue,
                       const uint8_t* key, int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  uint32_t length = jl::kHeaderSize;
  length += BuildJournalReference(gScratch + length, reference, key, keyLength);

  if (IsString(oldValue) && IsString(newValue)) {
    const uint32_t oldLength = StringLength(oldValue);
    const uint32_t newLength = StringLength(newValue);
    const uint8_t* oldBytes = StringData(oldValue);
    const uint8_t* newBytes = StringData(newValue);
    const uint32_t shorter = oldLength < newLength ? oldLength : newLength;
    uint32_t p = 0;
    while (p < shorter && oldBytes[p] == newBytes[p]) ++p;
    // The suffix never reaches into the prefix of the shorter value.
    uint32_t s = 0;
    while (s < shorter - p && oldBytes[oldLength - 1 - s] == newBytes[newLength - 1 - s]) ++s;
    if (p + s >= 4) {
      const uint32_t a = oldLength - p - s;
      const uint32_t b = newLength - p - s;
      length += PutText(gScratch + length, oldBytes, p);
      length += PutText(gScratch + length, oldBytes + p, a);
      length += PutText(gScratch + length, newBytes + p, b);
      length += PutText(gScratch + length, oldBytes + p + a, s);
      PutHeader(gScratch, kJournalSetDelta, length, *job);
      JournalAppend(gScratch);
      return;
    }
  }
  length += PutImage(gScratch + length, oldValue);
  length += PutImage(gScratch + length, newValue);
  PutHeader(gScratch, kJournalSetReplace, length, *job);
  JournalAppend(gScratch);
}

void JournalSetBit(const ORXValue* reference, uint32_t bitPosition, int32_t oldBit, int32_t newBit,
                   const uint8_t* key, int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  uint32_t length = jl::kHeaderSize;
  StoreU32(gScratch + length, bitPosition);
  gScratch[length + 4] = oldBit != 0 ? 1 : 0;
  gScratch[length + 5] = newBit != 0 ? 1 : 0;
  length += 6;
  length += BuildJournalReference(gScratch + length, reference, key, keyLength);
  PutHeader(gScratch, kJournalSetBit, length, *job);
  JournalAppend(gScratch);
}

void JournalIncrement(const ORXValue* reference, const ORXValue* resultValue, const uint8_t* key,
                      int32_t keyLength) {
  // No switch test: the result must reach a restore whatever the switch says.
  AppendReferenceAndValue(kJournalIncrement, *CreateJobRecord(), reference, resultValue, key, keyLength);
}

void JournalTransactionStart(uint32_t tlevelBefore) {
  if (tlevelBefore == 0) {
    AppendTransactionRecord(kJournalTStart, nullptr);
  } else {
    AppendTransactionRecord(kJournalTStartNested, &tlevelBefore);
  }
}

void JournalTransactionCommit(uint32_t tlevelBefore) { AppendTransactionRecord(kJournalTCommit, &tlevelBefore); }

void JournalRolledBack() {
  AppendTransactionRecord(kJournalRollback, nullptr);
  // Published after its end record: a pass that sees the transaction ended
  // finds that record in the journal it waits for.
  PublishTransactionEnded(CreateJobRecord()->transactionStamp);
}

void JournalKillValue(const ORXValue* reference, const ORXValue* oldValue, const uint8_t* key,
                      int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  AppendReferenceAndValue(kJournalKillValue, *job, reference, oldValue, key, keyLength);
}

void JournalKill(const ORXValue* reference, const uint8_t* key, int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  uint32_t length = jl::kHeaderSize;
  length += BuildJournalReference(gScratch + length, reference, key, keyLength);
  PutHeader(gScratch, kJournalKill, length, *job);
  JournalAppend(gScratch);
}

ORXValue* JournalRecordReference(const uint8_t* payload, uint32_t payloadLength, StringStackMark mark,
                                 uint32_t* consumed) {
  RestoreStringStack(mark);
  CutBackOnRaise cutBack(mark);
  uint32_t at = 0;
  // at never passes payloadLength, so the room left never underflows.
  auto need = [&](uint32_t n) {
    if (n > payloadLength - at) RaiseRecordDamage();
  };
  auto readText = [&]() -> const ORXValue* {
    need(2);
    const uint32_t length = LoadU16(payload + at);
    at += 2;
    if (length > kMaxStringLength) RaiseRecordDamage();
    need(length);
    const ORXValue* text = MakeStringValue(payload + at, length);
    at += length;
    return text;
  };

  const ORXValue* nameSpace = readText();
  const ORXValue* name = readText();
  need(1);
  const int32_t count = payload[at++];
  if (count > kMaxSubscripts) RaiseRecordDamage();
  // The subscripts before the reference, so that its pointers stay valid
  // for as long as the reference itself.
  const ORXValue* subscripts[kMaxSubscripts];
  for (int32_t i = 0; i < count; ++i) {
    need(1);
    const uint32_t size = 1u + payload[at];
    if (size > static_cast<uint32_t>(kMaxEncodedSubscript)) RaiseRecordDamage();
    need(size);
    subscripts[i] = DecodeSubscript(payload + at);
    at += size;
  }

  ORXValue* ref = PushEmptyReference();
  uint8_t* image = ValueBytes(ref);
  const int32_t kind = 2;
  std::memcpy(image + reference::kKind, &kind, 4);
  std::memcpy(image + reference::kNamespace, &nameSpace, sizeof nameSpace);
  std::memcpy(image + reference::kName, &name, sizeof name);
  std::memcpy(image + reference::kSubscriptCount, &count, 4);
  if (count != 0) {
    std::memcpy(image + reference::kSubscripts, subscripts, sizeof(const ORXValue*) * static_cast<size_t>(count));
  }
  cutBack.Keep();
  *consumed = at;
  return ref;
}

}  // namespace orx
