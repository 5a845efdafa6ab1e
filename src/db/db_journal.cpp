// db_journal.cpp - the journal buffer and its writer (contract in
// db_journal.h).
//
// Invariant: a record reaches the journal buffer only while a journal daemon
// runs to empty it (JournalDaemonRunning). Without one JournalAppend drops
// the record at once, so an append can never wait for ever.
#include "db/db_journal.h"
#include "db/db_journal_internal.h"

#include <atomic>

#include "db/db_struct.h"
#include "rt_error.h"

namespace orx {

namespace {

std::atomic<uint32_t> gJournalDaemonRunning{0};

db_journal_testing::AppendHook gAppendHook = nullptr;
void* gAppendHookContext = nullptr;

}  // namespace

bool JournalDaemonRunning() { return gJournalDaemonRunning.load(std::memory_order_acquire) != 0; }

void SetJournalDaemonRunning(bool running) {
  gJournalDaemonRunning.store(running ? 1u : 0u, std::memory_order_release);
}

void JournalAppend(const uint8_t* record) {
  if (gAppendHook != nullptr) gAppendHook(record, LoadU32(record + journal_layout::kLengthOffset), gAppendHookContext);
  // No journal daemon: there is no one to empty the buffer, and appending
  // nothing is what a VM without journaling does.
  if (!JournalDaemonRunning()) return;
  ORX_UNIMPLEMENTED(UnimplJournalWork);
}

void JournalAppendJobMark(uint32_t threadId) {
  uint8_t record[journal_layout::kHeaderSize];
  StoreU32(record + journal_layout::kLengthOffset, journal_layout::kHeaderSize);
  StoreU32(record + journal_layout::kTypeOffset, kJournalMarker);
  StoreU32(record + journal_layout::kThreadOffset, threadId);
  StoreU64(record + journal_layout::kStampOffset, 0);
  JournalAppend(record);
}

uint32_t LockJournalBuffer() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void LockJournalBufferWaiting() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void UnlockJournalBuffer() noexcept {}
void SignalJournalDaemon(int32_t) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void RequestJournalTruncate() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void PublishJobTransactionLevel(uint32_t) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
uint32_t PublishedJobTransactionLevel() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
uint64_t NowMilliseconds() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void InitJournalBuffer(bool) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void FreeJournalBuffer() noexcept {}
int32_t WaitJournalCommand() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
int32_t JournalWaitDecision(uint64_t, uint64_t, uint64_t, uint64_t) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void JournalDaemonCheck() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void FlushJournalBuffer() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void TruncateJournal() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void JournalDaemonLoop() { ORX_UNIMPLEMENTED(UnimplJournalWork); }
namespace journal_internal {
JournalBuffer* ProcessJournalBuffer() { return nullptr; }
}  // namespace journal_internal

namespace db_journal_testing {
void SetSizeLimitBytes(uint64_t) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void SetJournalDate(int, int, int) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void BufferState(uint64_t*, uint64_t*) { ORX_UNIMPLEMENTED(UnimplJournalWork); }
void SetAppendHook(AppendHook hook, void* context) {
  gAppendHook = hook;
  gAppendHookContext = context;
}
}  // namespace db_journal_testing

}  // namespace orx
