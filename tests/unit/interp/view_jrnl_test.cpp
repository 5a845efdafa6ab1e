// view_jrnl_test.cpp - $VIEW("JRNL") through M expressions over a journaled
// database with its journal daemon: the argument counts of the nine
// sub-functions, the journal directory, current file and file test, the
// switch request, and the viewer walking journals forwards and backwards -
// one written byte by byte with a record of every type, one written by M
// code in a transaction - with every node each record type sets, and the
// answers a damaged record or a bad position gets (nothing set, no error).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/db_journal.h"
#include "db/db_journal_read.h"
#include "../db/journal_payload_test_support.h"
#include "global_run_test_support.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace orx {
namespace {

using namespace journal_testing;
using Nodes = std::vector<std::string>;

constexpr int64_t kFirst = 4096;
constexpr uint32_t kWriter = 4242;  // thread id in the hand-written records

// The reference of ^A(1,"x",-2.5), or of ^A with other subscripts.
Bytes NodeReference(const std::vector<tree_testing::Sub>& subs = {1, "x", -2.5}) {
  return Reference("%SYS", "A", subs);
}
// The M text the viewer shows for NodeReference().
const char kReferenceText[] = "^|\"%SYS\"|A(1,\"x\",-2.5)";

Bytes Record(uint32_t type, const Bytes& payload = {}) { return MakeRecord(type, 5, payload, kWriter); }

// A record of each type as its writer lays it out, with the nodes the viewer
// must set for it.
struct TypedRecord {
  Bytes record;
  Nodes nodes;
};
std::vector<TypedRecord> RecordsOfEveryType() {
  const std::string w = std::to_string(kWriter);
  Bytes delta = NodeReference();
  for (const char* part : {"abc", "X", "d", "efgh"}) PutText(delta, part);
  Bytes bit = Concat({U32Bytes(3), Bytes{0, 1}, NodeReference()});
  Bytes backup{2};
  PutU64(backup, 99);
  const char date[12] = "15.3.2024";
  backup.insert(backup.end(), date, date + sizeof date);
  return {
      {Record(0), {}},
      {Record(1), {"1", w, "5"}},
      {Record(2, U32Bytes(3)), {"2", w, "5", "3"}},
      {Record(3), {}},
      {Record(4, Concat({NodeReference(), StringImage("old"), Int32Image(7)})), {"4", w, "5", kReferenceText, "old", "7"}},
      {Record(5, Concat({NodeReference(), Int64Image(1234567890123)})), {"5", w, "5", kReferenceText, "1234567890123"}},
      {Record(6, U32Bytes(1)), {"6", w, "5", "1"}},
      {Record(7, Concat({NodeReference(), StringImage("gone")})), {"7", w, "5", kReferenceText, "gone"}},
      {Record(8), {"8", w, "5"}},
      {Record(9), {"9", w, "5"}},
      {Record(10, NodeReference()), {"10", w, "5", kReferenceText}},
      {Record(11, Concat({NodeReference({}), StringImage("new")})), {"11", w, "5", "^|\"%SYS\"|A", "new"}},
      {Record(12, delta), {"12", w, "5", kReferenceText, "abcXefgh", "abcdefgh"}},
      {Record(13, bit), {"13", w, "5", kReferenceText, "3", "0", "1"}},
      {MakeRecord(14, 0, {}, 0), {"14", "0", "0"}},
      {MakeRecord(15, 0, backup, 0), {"15", "0", "0", "2", "15.3.2024"}},
      {Record(16), {}},
  };
}

class ViewJournalTest : public test::GlobalRunTest {
 protected:
  void TearDown() override {
    CloseJournalView();
    test::GlobalRunTest::TearDown();
  }

  // $VIEW("JRNL",<args>) evaluated as M code.
  std::string View(const std::string& args) { return Eval("$VIEW(\"JRNL\"," + args + ")"); }
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

  std::string WriteJournal(const std::string& name, const Bytes& bytes) {
    const std::string path = JournalPath(name);
    platform::testing::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  static Bytes JournalBytes(const std::vector<Bytes>& records) {
    Bytes all = MakeHeader("", "", 77);
    Append(all, Framed(records));
    return all;
  }

  // N(1), N(2), ... up to the last one defined ("<undefined>" for a hole).
  Nodes NodesOf(const std::string& name) {
    Nodes nodes;
    for (int i = 1; i <= 10; ++i) nodes.push_back(Var(name + "(" + std::to_string(i) + ")"));
    while (!nodes.empty() && nodes.back() == "<undefined>") nodes.pop_back();
    return nodes;
  }
  // $VIEW("JRNL",9,position,"N") after N was killed: the answer and the nodes.
  std::string ReadRecord(int64_t position, Nodes* nodes) {
    Run("K N");
    std::string answer;
    try {
      answer = View("9," + std::to_string(position) + ",\"N\"");
    } catch (const mexception&) {
      ADD_FAILURE() << "record at " << position << " raised " << ZError();
      throw;
    }
    *nodes = NodesOf("N");
    return answer;
  }

  // Waits (a few seconds at most) until the journal daemon names a current
  // file other than `old`.
  static std::string WaitForNewJournal(const std::string& old) {
    for (int i = 0; i < 10000; ++i) {
      const std::string now = CurrentJournalPath();
      if (!now.empty() && now != old) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return old;
  }
};

std::string Before(const std::string& answer) { return answer.substr(0, answer.find(',')); }
std::string After(const std::string& answer) { return answer.substr(answer.find(',') + 1); }
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST_F(ViewJournalTest, EachSubFunctionTakesItsOwnArgumentCount) {
  struct Case {
    const char* args;
    const char* place;
  } const cases[] = {
      {"0", "rt_func_view*191"},     {"10", "rt_func_view*191"},
      {"-1", "rt_func_view*191"},    {"\"x\"", "rt_func_view*191"},
      {"1,1", "rt_func_view*192"},   {"2,1", "rt_func_view*192"},
      {"3,1", "rt_func_view*192"},   {"4", "rt_func_view*192"},
      {"4,\"a\",1", "rt_func_view*192"}, {"5,1", "rt_func_view*192"},
      {"6", "rt_func_view*192"},     {"7,1", "rt_func_view*192"},
      {"8", "rt_func_view*192"},     {"9,4096", "rt_func_view*192"},
      {"9,4096,\"N\",1", "rt_func_view*192"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(RunRaises(std::string("S X=$VIEW(\"JRNL\",") + c.args + ")", ZErrorCode::Function, c.place))
        << c.args;
  }
  EXPECT_TRUE(RunRaises("S X=$VIEW(\"JRNL\")", ZErrorCode::Function, "rt_func_view*2"));
  // The group name in any case; the number by numeric interpretation.
  EXPECT_EQ(Eval("$VIEW(\"jrnl\",\"7abc\")"), "");
}

TEST_F(ViewJournalTest, DirectoryCurrentFileAndTheJournalTest) {
  EXPECT_EQ(View("1"), JournalDirectory());
  EXPECT_EQ(View("1").back(), '/');
  const std::string current = CurrentJournalPath();
  ASSERT_FALSE(current.empty()) << "the daemon opened a journal file";
  EXPECT_EQ(View("2"), current);
  EXPECT_EQ(current.rfind(JournalDirectory() + JournalPrefix(), 0), 0u) << current;

  Bytes unsignedBytes = JournalBytes({Record(1)});
  unsignedBytes[516] = 'X';
  Bytes versionOne = MakeHeader("", "", 77, 1);  // records framed without a check
  Append(versionOne, Framed({Record(1)}));
  ASSERT_TRUE(platform::CreateDirectory(JournalPath("folder")));
  struct Case {
    std::string path;
    const char* expected;
  } const cases[] = {
      {current, "1"},
      {WriteJournal("other.jrn", JournalBytes({Record(1)})), "1"},
      {WriteJournal("header.jrn", JournalBytes({})), "1"},
      {WriteJournal("unsigned.jrn", unsignedBytes), "0"},
      {WriteJournal("version1.jrn", versionOne), "0"},
      {JournalPath("folder"), "0"},
      {JournalPath("missing"), "0"},
      {"", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(View("4," + Quoted(c.path)), c.expected) << c.path;
}

TEST_F(ViewJournalTest, EveryRecordTypeSetsItsNodesWalkingForwardsAndBackwards) {
  const std::vector<TypedRecord> typed = RecordsOfEveryType();
  std::vector<Bytes> records;
  std::vector<int64_t> positions;
  int64_t at = kFirst;
  for (const TypedRecord& t : typed) {
    records.push_back(t.record);
    positions.push_back(at);
    at += static_cast<int64_t>(t.record.size()) + 8;
  }
  const std::string path = WriteJournal("data.jrn", JournalBytes(records));
  ASSERT_EQ(View("6," + Quoted(path)), "4096," + std::to_string(positions.back()));

  // Forwards: each answer names the record before and the one after.
  std::vector<int64_t> forwards;
  std::string answer = "," + std::to_string(kFirst);
  for (size_t i = 0; !After(answer).empty(); ++i) {
    ASSERT_LT(i, typed.size()) << "the walk goes past the last record";
    const int64_t position = std::stoll(After(answer));
    forwards.push_back(position);
    Nodes nodes;
    answer = ReadRecord(position, &nodes);
    SCOPED_TRACE("type " + std::to_string(GetU32(typed[i].record.data() + 4)));
    EXPECT_EQ(nodes, typed[i].nodes);
    EXPECT_EQ(Before(answer), i == 0 ? "" : std::to_string(positions[i - 1]));
  }
  EXPECT_EQ(forwards, positions);

  // Backwards from the last record.
  std::vector<int64_t> backwards;
  answer = std::to_string(positions.back()) + ",";
  while (!Before(answer).empty()) {
    ASSERT_LE(backwards.size(), positions.size()) << "the walk goes past the first record";
    const int64_t position = std::stoll(Before(answer));
    backwards.insert(backwards.begin(), position);
    Nodes nodes;
    answer = ReadRecord(position, &nodes);
  }
  EXPECT_EQ(backwards, positions);
}

TEST_F(ViewJournalTest, RecordsGoToAnyVariableNameWithOneSubscriptMore) {
  const std::string path = WriteJournal("data.jrn", JournalBytes({Record(2, U32Bytes(3)), Record(1)}));
  ASSERT_EQ(View("6," + Quoted(path)), "4096,4128");
  EXPECT_EQ(View("9,4096,\"^V(\"\"a\"\",2)\""), ",4128");
  EXPECT_EQ(Var("^V(\"a\",2,1)"), "2");
  EXPECT_EQ(Var("^V(\"a\",2,4)"), "3");
  EXPECT_EQ(View("9,4128,\"L(7)\""), "4096,");
  EXPECT_EQ(Var("L(7,1)"), "1");
  EXPECT_EQ(DataOf("L(7,4)"), 0);
  Run("K ^V");
}

TEST_F(ViewJournalTest, TheHeaderGoesToFourNodes) {
  Bytes bytes = MakeHeader("data.dat.2024-03-15.001", "data.dat.2024-03-15.003", 1234567890123ull);
  Append(bytes, Framed({Record(1)}));
  const std::string path = WriteJournal("data.dat.2024-03-15.002", bytes);
  EXPECT_EQ(View("8,\"H\""), "") << "no file is viewed yet";
  EXPECT_EQ(DataOf("H"), 0);
  ASSERT_EQ(View("6," + Quoted(path)), "4096,4096");
  EXPECT_EQ(View("8,\"H\""), "4096");
  EXPECT_EQ(NodesOf("H"), (Nodes{"2", "data.dat.2024-03-15.001", "data.dat.2024-03-15.003", "1234567890123"}));
  EXPECT_EQ(View("7"), "");
  EXPECT_EQ(View("8,\"G\""), "") << "closed";
  EXPECT_EQ(View("9,4096,\"G\""), "");
  EXPECT_EQ(DataOf("G"), 0);
}

TEST_F(ViewJournalTest, OpenAnswersCommaForWhatHoldsNoRecord) {
  const std::string good = WriteJournal("good.jrn", JournalBytes({Record(1)}));
  Bytes unsignedBytes = JournalBytes({Record(1)});
  unsignedBytes[517] = 'Q';
  const std::string cases[] = {
      WriteJournal("header.jrn", JournalBytes({})), WriteJournal("unsigned.jrn", unsignedBytes),
      JournalPath("missing"), JournalDirectory(), ""};
  for (const std::string& path : cases) {
    ASSERT_EQ(View("6," + Quoted(good)), "4096,4096");
    EXPECT_EQ(View("6," + Quoted(path)), ",") << path;
    // The earlier view is closed whatever the new path held; a signed file
    // of only its header stays open, and no position lies inside it.
    EXPECT_EQ(View("9,4096,\"N\""), path == cases[0] ? "," : "") << path;
  }
}

TEST_F(ViewJournalTest, BadPositionsAndDamagedRecordsAnswerCommaAndSetNothing) {
  // Records of 20 bytes at 4096, a damaged one at 4124 (a sound frame of
  // `size` bytes unless the case spoils it), and 20 bytes after it.
  Bytes cut = NodeReference();
  cut.resize(cut.size() - 1);
  Bytes tooMany;
  PutText(tooMany, "%SYS");
  PutText(tooMany, "A");
  tooMany.push_back(64);
  Bytes longName;
  PutU16(longName, 0x8000);
  struct Case {
    const char* what;
    Bytes record;
    size_t spoilAt;  // offset in the file of a u32 to overwrite (0: none)
    uint32_t value;
  };
  const Case cases[] = {
      {"length below a record header", Record(10, NodeReference()), 4124, 19},
      {"length zero", Record(10, NodeReference()), 4124, 0},
      {"length beyond the file", Record(10, NodeReference()), 4124, 100000},
      {"length far beyond any record", Record(10, NodeReference()), 4124, 0xFFFFFFF0u},
      {"length copy differs", Record(1), 4148, 21},
      {"a stamp that does not give the check", Record(10, NodeReference()), 4124 + 12, 6},
      {"reference cut short", Record(10, cut), 0, 0},
      {"more than 63 subscripts", Record(10, tooMany), 0, 0},
      {"name longer than a string", Record(10, longName), 0, 0},
      {"old value missing", Record(7, NodeReference()), 0, 0},
      {"value image cut short", Record(11, Concat({NodeReference(), Bytes{9, 0, 'a'}})), 0, 0},
      {"SET $BIT without its reference", Record(13, Concat({U32Bytes(3), Bytes{0, 1}})), 0, 0},
      {"delta parts beyond the record", Record(12, Concat({NodeReference(), Bytes{200, 0}})), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = JournalBytes({Record(1), c.record, Record(1)});
    if (c.spoilAt != 0) SetU32(bytes, c.spoilAt, c.value);
    const std::string path = WriteJournal("damaged.jrn", bytes);
    const int64_t last = static_cast<int64_t>(bytes.size()) - 28;
    ASSERT_EQ(View("6," + Quoted(path)), "4096," + std::to_string(last));
    Nodes nodes;
    EXPECT_EQ(ReadRecord(4124, &nodes), ",");
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(DataOf("N"), 0);
    // The view stays open: the sound record before is read as ever.
    EXPECT_EQ(ReadRecord(4096, &nodes), ",4124");
    EXPECT_EQ(nodes.size(), 3u);
  }

  const std::string path = WriteJournal("sound.jrn", JournalBytes({Record(1), Record(2, U32Bytes(1))}));
  const int64_t size = kFirst + 28 + 32;
  ASSERT_EQ(View("6," + Quoted(path)), "4096,4124");
  for (const std::string& position : {std::string("0"), std::string("-1"), std::string("100"),
                                      std::string("4095"), std::string("4097"), std::string("4100"),
                                      std::string("4116"), std::string("4120"), std::to_string(size),
                                      std::to_string(size + 1),
                                      std::string("1E18"), std::string("\"x\""), std::string("\"\"")}) {
    Run("K N");
    EXPECT_EQ(View("9," + position + ",\"N\""), ",") << position;
    EXPECT_EQ(DataOf("N"), 0) << position;
  }
  Run("K N");
  EXPECT_EQ(View("9,\"4124abc\",\"N\""), "4096,") << "a position is read as a number";
  EXPECT_EQ(Var("N(4)"), "1");
}

TEST_F(ViewJournalTest, AJournalWrittenByMCodeIsWalkedBothWays) {
  // Inside one transaction, so that every change is journaled and the
  // journal is not emptied before it is read.
  Run("K ^A,^B,^C,^D");
  Run("TSTART  S ^A(1)=\"abcXefgh\",^A(2)=\"ab\"");
  Run("S ^A(1)=\"abcdefgh\",^A(2)=\"cd\",X=$INCREMENT(^D)");
  Run("S ^B(1)=\"b\" K ^B(1) S $BIT(^C,3)=1");
  Run("TSTART  S ^A(3)=3 TCOMMIT ");
  FlushJournal();
  const std::string path = CurrentJournalPath();
  const std::string opened = View("6," + Quoted(path));
  ASSERT_EQ(Before(opened), "4096");

  const std::string thread = std::to_string(platform::CurrentThreadId());
  const std::string stamp = std::to_string(job_->transactionStamp);
  ASSERT_NE(stamp, "0");
  const std::string a1 = "^|\"%SYS\"|A(1)";
  const std::string a2 = "^|\"%SYS\"|A(2)";
  const std::vector<Nodes> expected = {
      {"14", thread, "0"},
      {"1", thread, stamp},
      {"11", thread, stamp, a1, "abcXefgh"},
      {"11", thread, stamp, a2, "ab"},
      {"12", thread, stamp, a1, "abcXefgh", "abcdefgh"},
      {"4", thread, stamp, a2, "ab", "cd"},
      {"5", thread, stamp, "^|\"%SYS\"|D", "1"},
      {"11", thread, stamp, "^|\"%SYS\"|B(1)", "b"},
      {"7", thread, stamp, "^|\"%SYS\"|B(1)", "b"},
      {"13", thread, stamp, "^|\"%SYS\"|C", "3", "0", "1"},
      {"2", thread, stamp, "1"},
      {"11", thread, stamp, "^|\"%SYS\"|A(3)", "3"},
      {"6", thread, stamp, "2"},
  };
  std::vector<int64_t> positions;
  std::vector<Nodes> seen;
  std::string answer = ",4096";
  while (!After(answer).empty() && seen.size() < 100) {
    positions.push_back(std::stoll(After(answer)));
    Nodes nodes;
    answer = ReadRecord(positions.back(), &nodes);
    seen.push_back(nodes);
  }
  EXPECT_EQ(std::to_string(positions.back()), After(opened)) << "the last record is the one JRNL 6 named";
  // The transaction's records follow the job's mark.
  size_t mark = 0;
  while (mark < seen.size() && (seen[mark].empty() || seen[mark].front() != "14")) ++mark;
  EXPECT_EQ(std::vector<Nodes>(seen.begin() + static_cast<long>(std::min(mark, seen.size())), seen.end()), expected);

  std::vector<int64_t> backwards;
  answer = After(opened) + ",";
  while (!Before(answer).empty() && backwards.size() <= positions.size()) {
    backwards.insert(backwards.begin(), std::stoll(Before(answer)));
    Nodes nodes;
    answer = ReadRecord(backwards.front(), &nodes);
  }
  EXPECT_EQ(backwards, positions);
  Run("TCOMMIT ");
}

TEST_F(ViewJournalTest, SwitchBeginsANewFileThatNamesTheOldOne) {
  const std::string old = CurrentJournalPath();
  ASSERT_FALSE(old.empty());
  EXPECT_EQ(View("3"), "");
  const std::string now = WaitForNewJournal(old);
  ASSERT_NE(now, old) << "the journal daemon did not switch";
  EXPECT_EQ(View("2"), now);
  // The new file holds only its header: nothing to browse, but its header
  // reads, naming the old file as predecessor; the old one names the new.
  EXPECT_EQ(View("6," + Quoted(now)), ",");
  EXPECT_EQ(View("8,\"H\""), "4096");
  EXPECT_EQ(NodesOf("H"), (Nodes{"2", BaseName(old), "", Var("H(4)")}));
  View("6," + Quoted(old));
  EXPECT_EQ(View("8,\"P\""), "4096");
  EXPECT_EQ(Var("P(3)"), BaseName(now));
  // The trim request is taken as well; the daemon goes on serving.
  EXPECT_EQ(View("5"), "");
  EXPECT_EQ(View("3"), "");
  EXPECT_NE(WaitForNewJournal(now), now);
}

}  // namespace
}  // namespace orx
