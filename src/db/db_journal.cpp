// db_journal.cpp - the journal buffer and its writer (contract in
// db_journal.h).
//
// Invariant: a record reaches the journal buffer only while a journal daemon
// runs to empty it. This system starts no journal daemon yet, so every append
// takes the branch for "no journal daemon runs" and appends nothing.
#include "db/db_journal.h"

namespace orx {

void JournalAppendJobMark(uint32_t /*threadId*/) {
  // No journal daemon runs: there is no buffer to append to, and appending
  // nothing is what a VM without journaling does.
}

}  // namespace orx
