// db_journal.cpp - the journal buffer and its writer (contract in
// db_journal.h).
//
// Invariant: a record reaches the journal buffer only while a journal daemon
// runs to empty it (JournalDaemonRunning). Without one JournalAppend drops
// the record at once, so an append can never wait for ever.
#include "db/db_journal.h"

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
  ORX_UNIMPLEMENTED(UnimplJournalBuffer);
}

void JournalAppendJobMark(uint32_t threadId) {
  uint8_t record[journal_layout::kHeaderSize];
  StoreU32(record + journal_layout::kLengthOffset, journal_layout::kHeaderSize);
  StoreU32(record + journal_layout::kTypeOffset, kJournalMarker);
  StoreU32(record + journal_layout::kThreadOffset, threadId);
  StoreU64(record + journal_layout::kStampOffset, 0);
  JournalAppend(record);
}

namespace db_journal_testing {
void SetAppendHook(AppendHook hook, void* context) {
  gAppendHook = hook;
  gAppendHookContext = context;
}
}  // namespace db_journal_testing

}  // namespace orx
