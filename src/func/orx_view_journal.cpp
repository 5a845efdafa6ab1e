// orx_view_journal.cpp - the $VIEW("JRNL") group (contract in
// orx_view_groups.h): the journal directory and current file, the switch and
// trim requests to the journal daemon, the journal-file test and the journal
// viewer.
//
//   n  argc  does
//   1  2     the journal directory
//   2  2     full path of the current journal file ("" when none)
//   3  2     asks the journal daemon to begin a new journal file; ""
//   4  3     1 when argument 2 names a journal file, else 0
//   5  2     asks the journal daemon to cut the journal back to its last
//            point without an open transaction; ""
//   6  3     opens the file named by argument 2 for viewing:
//            "4096,<last record>", or ","
//   7  2     closes the viewed file; ""
//   8  3     sets name(1..4) from the viewed file's header: 4096, or ""
//   9  4     sets name(1..) from the record at position argument 2:
//            "<previous>,<next>", "," or ""
//
// The view file belongs to the calling thread (its ThreadContext mirrors the
// handle) and is closed by n = 7, by the next n = 6, by a failed header check
// and when the thread's journal state is freed at VM release. The viewer
// reports every failure in its result, never by error: lengths read from the
// file are checked before use, so a damaged journal answers "," (see
// db_journal_read.h). A wrong argument count or a number outside 1 to 9
// raises FUNCTION.
//
// Job thread only.
#include <iterator>

#include "db/db_journal.h"
#include "db/db_journal_read.h"
#include "func/orx_view_groups.h"
#include "rt_error.h"

namespace orx {

namespace {

// The argument count of sub-function n (group and number included), at n - 1.
constexpr uint32_t kJournalArgc[] = {2, 2, 2, 3, 2, 3, 2, 3, 4};
constexpr int32_t kJournalFunctionCount = static_cast<int32_t>(std::size(kJournalArgc));

}  // namespace

const ORXValue* ViewJournal(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = ValueToInt32(args[1]);
  if (n < 1 || n > kJournalFunctionCount)
    throw RaiseZError(ZErrorCode::Function, place::ViewJournalBadFunction);
  if (argc != kJournalArgc[n - 1])
    throw RaiseZError(ZErrorCode::Function, place::ViewJournalArgumentCount);
  switch (n) {
    case 1:
      return GetJournalDirectory();
    case 2:
      return GetJournalFileName();
    case 3:
      SignalJournalDaemon(kJournalSwitch);
      return EmptyValue();
    case 4:
      return IsJournalFile(args[2]);
    case 5:
      SignalJournalDaemon(kJournalTrim);
      return EmptyValue();
    case 6:
      return OpenJournalView(args[2], MarkStringStack());
    case 7:
      CloseJournalView();
      return EmptyValue();
    case 8:
      return ReadJournalViewHeader(args[2]);
    default:
      return ReadJournalViewRecord(args[2], args[3], MarkStringStack());
  }
}

}  // namespace orx
