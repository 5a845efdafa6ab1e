// db_journal_view.cpp - journal questions and browsing (contract in db_journal_read.h). Being built.
#include "db/db_journal_read.h"
#include "rt_error.h"

namespace orx {

ORXValue* IsJournalFile(const ORXValue*) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

ORXValue* GetJournalDirectory() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

ORXValue* GetJournalFileName() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

ORXValue* OpenJournalView(const ORXValue*, StringStackMark) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

ORXValue* ReadJournalViewHeader(const ORXValue*) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

ORXValue* ReadJournalViewRecord(const ORXValue*, const ORXValue*, StringStackMark) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void CloseJournalView() noexcept {}  // being built

}  // namespace orx
