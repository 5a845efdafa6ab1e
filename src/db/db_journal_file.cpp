// db_journal_file.cpp - journal files (contract in db_journal.h). Being built.
#include "core/rt_system_area.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "rt_error.h"

namespace orx {

std::string JournalDirectory() {
  const SystemArea* area = GetSystemArea(nullptr);
  return area == nullptr ? std::string() : std::string(area->journalDirectory);
}

std::string JournalPrefix() {
  const SystemArea* area = GetSystemArea(nullptr);
  return area == nullptr ? std::string() : std::string(area->journalPrefix);
}

std::string CurrentJournalPath() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void SetCurrentJournalPath(const std::string&) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

std::string FindLastJournalFile() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

std::string NextJournalFileName() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void WriteJournalHeader(const uint8_t*) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void SetJournalSuccessor(const std::string&) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void SwitchJournalFile() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void TrimJournal() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void OpenJournalFile() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void DeleteJournalFiles() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void DeleteTrFiles() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void CloseJournalFile() noexcept {}  // being built

}  // namespace orx
