// db_journal_rec.cpp - building journal records (layouts in db_journal.h).
//
// A builder fills the header (length, type, the calling thread's id, the
// job's transaction stamp) and the payload in one process-wide scratch area
// and hands the finished record to JournalAppend, which copies it. The area
// is sized for the largest record a builder here writes, so no record is ever
// cut. Job thread only: no other thread builds data records.
#include <cstring>

#include "core/rt_job.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "db/rt_gbl_key.h"
#include "interp/rt_linear.h"
#include "platform/threads.h"

namespace orx {

namespace {

namespace jl = journal_layout;

// Header, the largest reference and the largest value image.
inline constexpr uint32_t kScratchSize = jl::kHeaderSize + kMaxJournalReference + kMaxValueImage;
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

void JournalKillValue(const ORXValue* reference, const ORXValue* oldValue, const uint8_t* key,
                      int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  uint32_t length = jl::kHeaderSize;
  length += BuildJournalReference(gScratch + length, reference, key, keyLength);
  const uint32_t valueSize = static_cast<uint32_t>(ValueSize(oldValue));
  std::memcpy(gScratch + length, oldValue, valueSize);
  length += valueSize;
  PutHeader(gScratch, kJournalKillValue, length, *job);
  JournalAppend(gScratch);
}

void JournalKill(const ORXValue* reference, const uint8_t* key, int32_t keyLength) {
  const JobRecord* job = CreateJobRecord();
  if (job->journalSwitch == 0) return;
  uint32_t length = jl::kHeaderSize;
  length += BuildJournalReference(gScratch + length, reference, key, keyLength);
  PutHeader(gScratch, kJournalKill, length, *job);
  JournalAppend(gScratch);
}

}  // namespace orx
