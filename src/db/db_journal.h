// db_journal.h - the journal buffer and its writer, as far as the rest of the
// library calls into them.
//
// The journal daemon owns the journal file; every other thread only appends
// records to the journal buffer, and only while a journal daemon runs: with
// journaling off or a read-only VM nothing is appended, so nothing can wait
// for room that no daemon will ever make.
#pragma once

#include <cstdint>

namespace orx {

// Appends the marker record "no transaction was open here" (type 14, fields
// after the type: the thread id and stamp 0) for a job that enters its
// outermost transaction while no other job is in one. Any thread.
void JournalAppendJobMark(uint32_t threadId);

}  // namespace orx
