// journal_view_test.cpp - the journal questions of the administration
// interface and the browsing of one journal file: which files count as
// journals, the journal directory and current file (with the wait for the
// shared process mutex), opening, closing and replacing the thread's view
// file, and every answer a damaged file, a bad position or a bad length
// gets before anything is set. A record that reads soundly goes on to parse
// the caller's variable name, which raises UNIMPLEMENTED until the
// interpreter's name parser exists: that raise is what shows the record got
// through every check to the variable writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_system_area.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "db/db_journal_read.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "core/rt_dev_con.h"
#include "journal_payload_test_support.h"
#include "journal_test_support.h"
#include "platform/files.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"
#include "tree_test_support.h"

namespace orx {
namespace {

using namespace journal_testing;
using tree_testing::ExpectRaise;

constexpr int64_t kFirst = 4096;

const ORXValue* Str(const std::string& s) { return MakeStringValue(s.data(), static_cast<uint32_t>(s.size())); }

std::string TextOf(const ORXValue* v) {
  EXPECT_TRUE(IsString(v)) << "a string result was expected";
  if (!IsString(v)) return "<not a string>";
  return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
}

void PutU16(Bytes& b, uint16_t x) {
  b.push_back(static_cast<uint8_t>(x));
  b.push_back(static_cast<uint8_t>(x >> 8));
}
// The u32 $TLEVEL of records 2 and 6.
Bytes Level(uint32_t x) { return U32Bytes(x); }

// The file of these records, framed, after a journal header.
Bytes JournalBytes(const std::vector<Bytes>& records) {
  Bytes all = MakeHeader("", "", 77);
  Append(all, Framed(records));
  return all;
}
void WriteBytes(const std::string& path, const Bytes& bytes) {
  platform::testing::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

class JournalViewTest : public JournalFilesTest {
 protected:
  void TearDown() override {
    CloseJournalView();
    SetBreakFlag(0);
    JournalFilesTest::TearDown();
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = JournalPath(name);
    WriteBytes(path, bytes);
    return path;
  }

  // OpenJournalView with the path pushed above the caller's mark, as the
  // interpreter hands it over; the answer must stand at the mark.
  std::string Open(const std::string& path) {
    const StringStackMark mark = MarkStringStack();
    const ORXValue* result = OpenJournalView(Str(path), mark);
    EXPECT_EQ(ValueBytes(result), mark) << "the answer is pushed at the mark";
    return TextOf(result);
  }
  std::string ReadAt(const ORXValue* position) {
    const StringStackMark mark = MarkStringStack();
    const ORXValue* copy = PushValueCopy(position);
    const ORXValue* result = ReadJournalViewRecord(copy, Str("^X"), mark);
    EXPECT_EQ(ValueBytes(result), mark) << "the answer is pushed at the mark";
    return TextOf(result);
  }
  std::string ReadAt(int64_t position) {
    StringStackGuard stack;
    return ReadAt(PushInteger(position));
  }

  // The view file as the thread's context shows it: its path, "" when none.
  std::string ViewPath() {
    platform::File& file = journal_internal::ThreadJournalViewFile();
    EXPECT_EQ(context_->journalViewFile, file.Descriptor()) << "the context mirrors the view file";
    if (!file.IsOpen()) return "";
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(file.Descriptor());
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? "<unreadable>" : std::string(target, static_cast<size_t>(n));
  }
};

// ---------------------------------------------------------------------------
// IsJournalFile, GetJournalDirectory.

TEST_F(JournalViewTest, IsJournalFileAcceptsOnlySignedJournalsOfAFullHeader) {
  const std::string good = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  const std::string headerOnly = Write("data.dat.2024-03-15.002", JournalBytes({}));
  Bytes shortFile = JournalBytes({});
  shortFile.resize(4095);
  const std::string tooShort = Write("short", shortFile);
  Bytes unsignedFile = JournalBytes({MakeRecord(1, 5)});
  unsignedFile[518] = 'X';
  const std::string notSigned = Write("unsigned", unsignedFile);
  Bytes versionOneFile = MakeHeader("", "", 77, 1);
  Append(versionOneFile, Framed({MakeRecord(1, 5)}));
  const std::string versionOne = Write("data.dat.2024-03-15.003", versionOneFile);
  ASSERT_TRUE(platform::CreateDirectory(JournalPath("folder")));

  struct Case {
    std::string path;
    int32_t expected;
  } const cases[] = {
      {good, 1},
      {headerOnly, 1},
      {tooShort, 0},
      {notSigned, 0},
      {versionOne, 0},  // signed, but its records are framed otherwise
      {JournalPath("missing"), 0},
      {JournalPath("folder"), 0},
      {"", 0},
      // A NUL would cut the path short at the system call: such a text
      // names no file, not the journal before the NUL.
      {good + std::string(1, '\0') + "junk", 0},
  };
  for (const Case& c : cases) {
    StringStackGuard stack;
    const ORXValue* result = IsJournalFile(Str(c.path));
    ASSERT_TRUE(IsInt32(result)) << c.path;
    EXPECT_EQ(Int32Of(result), c.expected) << c.path;
  }
}

TEST_F(JournalViewTest, IsJournalFileRefusesPathsOf260CharactersOrMore) {
  // dir/<folder>/<file> of an exact total length, each part within the
  // 255 characters a name may have.
  auto journalOfLength = [&](size_t total) {
    const size_t folder = 200;
    const size_t fixed = dir_.path().size() + 2 + folder;
    if (total <= fixed || total - fixed > 255) return std::string();
    const std::string folderPath = dir_.File(std::string(folder, 'd'));
    if (!platform::IsDirectory(folderPath)) {
      EXPECT_TRUE(platform::CreateDirectory(folderPath));
    }
    const std::string path = folderPath + "/" + std::string(total - fixed, 'j');
    WriteBytes(path, JournalBytes({MakeRecord(1, 5)}));
    EXPECT_EQ(path.size(), total);
    return path;
  };
  const std::string at259 = journalOfLength(259);
  const std::string at260 = journalOfLength(260);
  const std::string at300 = journalOfLength(300);
  if (at259.empty() || at260.empty() || at300.empty()) GTEST_SKIP() << "scratch directory path too long";

  EXPECT_EQ(Int32Of(IsJournalFile(Str(at259))), 1);
  EXPECT_EQ(Int32Of(IsJournalFile(Str(at260))), 0);
  EXPECT_EQ(Int32Of(IsJournalFile(Str(at300))), 0);
  EXPECT_TRUE(journal_internal::IsSignedJournalFile(at260)) << "only the length refuses it";
}

TEST_F(JournalViewTest, IsJournalFileRefusesAReadOnlyJournal) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string path = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(Int32Of(IsJournalFile(Str(path))), 0);
}

TEST_F(JournalViewTest, JournalDirectoryIsTheDatafilesFolder) {
  EXPECT_EQ(TextOf(GetJournalDirectory()), dir_.path() + "/");
}

// ---------------------------------------------------------------------------
// GetJournalFileName and the shared process mutex.

// Holds the shared process mutex on a thread of its own until released, or
// at the latest after 10 seconds, so that a waiter that fails to give up
// makes its test fail instead of hanging it.
class SharedMutexHolder {
 public:
  SharedMutexHolder()
      : thread_([this] {
          std::unique_lock<std::mutex> hold(SystemSharedMutex());
          held_ = true;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!release_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          released_ = true;
        }) {
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SharedMutexHolder() {
    release_ = true;
    thread_.join();
  }
  void Release() { release_ = true; }
  bool Released() const { return released_; }

 private:
  std::atomic<bool> held_{false}, release_{false}, released_{false};
  std::thread thread_;
};

TEST_F(JournalViewTest, JournalFileNameIsTheCurrentPathAndLeavesTheMutexFree) {
  EXPECT_EQ(TextOf(GetJournalFileName()), "") << "no current journal yet";
  const std::string path = JournalPath("data.dat.2024-03-15.004");
  SetCurrentJournalPath(path);
  EXPECT_EQ(TextOf(GetJournalFileName()), path);
  std::mutex& mutex = SystemSharedMutex();
  ASSERT_TRUE(mutex.try_lock()) << "the mutex is released after the copy";
  mutex.unlock();
}

TEST_F(JournalViewTest, JournalFileNameWaitsForTheSharedMutex) {
  // A break request on a thread that is not interruptible changes nothing:
  // the wait goes on until the holder lets go, and the request stays.
  const std::string path = JournalPath("data.dat.2024-03-15.004");
  SetCurrentJournalPath(path);
  SharedMutexHolder holder;
  SetBreakFlag(1);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    holder.Release();
  });
  EXPECT_EQ(TextOf(GetJournalFileName()), path);
  EXPECT_TRUE(holder.Released()) << "answered while another thread held the mutex";
  EXPECT_EQ(BreakFlagValue(), 1u);
  releaser.join();
}

TEST_F(JournalViewTest, JournalFileNameWaitEndsWithInterruptOnTheJobThread) {
  SharedMutexHolder holder;
  context_->interruptible = 1;
  SetBreakFlag(1);
  ExpectRaise([] { (void)GetJournalFileName(); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  context_->interruptible = 0;
  EXPECT_FALSE(holder.Released());
  EXPECT_EQ(BreakFlagValue(), 0u) << "the break was taken";
}

// ---------------------------------------------------------------------------
// Opening, replacing and closing the view file.

TEST_F(JournalViewTest, OpenAnswersTheFirstAndTheLastRecordPosition) {
  const std::string one = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  EXPECT_EQ(Open(one), "4096,4096");
  EXPECT_EQ(ViewPath(), one);

  const Bytes setNew = MakeRecord(11, 5, Concat({Reference(), StringImage("v")}));
  const std::string three =
      Write("data.dat.2024-03-15.002", JournalBytes({MakeRecord(1, 5), MakeRecord(2, 5, Level(1)), setNew}));
  const int64_t last = kFirst + 28 + 32;
  EXPECT_EQ(Open(three), "4096," + std::to_string(last));
  EXPECT_EQ(ViewPath(), three) << "the second open replaces the first";

  // The signature is its 7 letters; the byte after them is not looked at.
  Bytes loose = JournalBytes({MakeRecord(1, 5)});
  loose[523] = 'X';
  const std::string looseSignature = Write("loose", loose);
  EXPECT_EQ(Open(looseSignature), "4096,4096");
}

TEST_F(JournalViewTest, OpenAnswersCommaWhenThereIsNoRecordToBrowse) {
  Bytes unsignedBytes = JournalBytes({MakeRecord(1, 5)});
  unsignedBytes[516] = 'O';
  Bytes unsignedHeaderOnly = JournalBytes({});
  unsignedHeaderOnly[516] = 'O';
  Bytes oddTail = JournalBytes({});
  oddTail.push_back(0);
  oddTail.push_back(0);
  ASSERT_TRUE(platform::CreateDirectory(JournalPath("folder")));

  struct Case {
    const char* what;
    std::string path;
    bool staysOpen;
  } const cases[] = {
      // At most 4096 bytes: no record, but the file stays open (its header
      // is checked by the next read).
      {"header only", Write("data.dat.2024-03-15.001", JournalBytes({})), true},
      {"unsigned header only", Write("u4096", unsignedHeaderOnly), true},
      {"not a journal", Write("unsigned", unsignedBytes), false},
      {"two bytes after the header", Write("odd", oddTail), false},
      {"missing", JournalPath("missing"), false},
      {"a directory", JournalPath("folder"), false},
      {"empty path", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Open(c.path), ",");
    EXPECT_EQ(ViewPath(), c.staysOpen ? c.path : "");
  }
}

TEST_F(JournalViewTest, OpenRefusesALastLengthThatFramesNoRecord) {
  // Records of 20 and 24 bytes: the last one starts at 4124 and its copy
  // (the file's last 4 bytes) sits at 4152.
  const Bytes sound = JournalBytes({MakeRecord(1, 5), MakeRecord(2, 5, Level(1))});
  const size_t copyAt = sound.size() - 4;
  struct Case {
    const char* what;
    uint32_t last;
  } const cases[] = {
      {"zero", 0},
      {"below a record header", 19},
      {"reaching into the header", 60},
      {"the first record's length (no record starts there)", 20},
      {"beyond the file", 0xFFFFFFF0u},
      {"above the largest record", kMaxJournalRecord + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sound;
    SetU32(damaged, copyAt, c.last);
    const std::string path = Write("damaged", damaged);
    EXPECT_EQ(Open(path), ",");
    EXPECT_EQ(ViewPath(), "") << "an unbrowsable journal is closed";
  }
  // The last record's bytes no longer give its check: framed soundly, but
  // nothing to browse either.
  Bytes changed = sound;
  changed[4124 + 20] ^= 0x01;  // its $TLEVEL
  EXPECT_EQ(Open(Write("changed", changed)), ",");
  EXPECT_EQ(ViewPath(), "");
  EXPECT_EQ(Open(Write("sound", sound)), "4096,4124");
}

TEST_F(JournalViewTest, OpenClosesTheOldViewEvenWhenTheNewPathFails) {
  const std::string good = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  ASSERT_EQ(Open(good), "4096,4096");
  EXPECT_EQ(Open(JournalPath("missing")), ",");
  EXPECT_EQ(ViewPath(), "");
  EXPECT_EQ(ReadAt(4096), "") << "no view is open any more";
}

TEST_F(JournalViewTest, OpenReadsItsArgumentBeforeCuttingTheStack) {
  const std::string good = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  const StringStackMark mark = MarkStringStack();
  Str(std::string(100, 'z'));  // dropped by the cut
  const ORXValue* path = Str(good);
  const ORXValue* result = OpenJournalView(path, mark);
  EXPECT_EQ(ValueBytes(result), mark);
  EXPECT_EQ(TextOf(result), "4096,4096");
  EXPECT_EQ(MarkStringStack(), mark + 2 + 9);
}

TEST_F(JournalViewTest, CloseJournalViewClosesAndMayBeRepeated) {
  const std::string good = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  ASSERT_EQ(Open(good), "4096,4096");
  ASSERT_NE(context_->journalViewFile, -1);
  CloseJournalView();
  EXPECT_EQ(ViewPath(), "");
  EXPECT_EQ(context_->journalViewFile, -1);
  CloseJournalView();
  EXPECT_EQ(ViewPath(), "");
  EXPECT_EQ(ReadAt(4096), "");
  StringStackGuard stack;
  EXPECT_EQ(TextOf(ReadJournalViewHeader(Str("^X"))), "");
}

// ---------------------------------------------------------------------------
// The header.

TEST_F(JournalViewTest, HeaderWithoutAViewIsEmptyAndSetsNothing) {
  // Setting anything would first parse the name, which raises for now.
  StringStackGuard stack;
  const ORXValue* name = Str("^X");
  const StringStackMark top = MarkStringStack();
  const ORXValue* result = ReadJournalViewHeader(name);
  EXPECT_EQ(TextOf(result), "");
  EXPECT_EQ(ValueBytes(result), top) << "the answer stands right behind the name";
}

TEST_F(JournalViewTest, HeaderOfASignedViewGoesOnToSetTheName) {
  const std::string good = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));
  ASSERT_EQ(Open(good), "4096,4096");
  StringStackGuard stack;
  const ORXValue* name = Str("^X");
  const StringStackMark top = MarkStringStack();
  // The SET reaches the global layer, which finds no database here.
  ExpectRaise([&] { (void)ReadJournalViewHeader(name); }, ZErrorCode::Namespace,
              place::GlobalSetUnknownNamespace);
  EXPECT_EQ(MarkStringStack(), top) << "a raise leaves the stack as it was";
  EXPECT_EQ(ViewPath(), good) << "the view stays open";
}

TEST_F(JournalViewTest, HeaderOfASignedViewIsSetIntoALocal) {
  // A local name is set for real: V(1) to V(4) get version, predecessor,
  // successor and stamp.
  Bytes bytes = MakeHeader("pred.001", "succ.003", 77);
  Append(bytes, Framed({MakeRecord(1, 5)}));
  const std::string path = Write("data.dat.2024-03-15.002", bytes);
  ASSERT_EQ(Open(path).substr(0, 5), "4096,");
  struct DropJob {
    ~DropJob() { ReleaseJobRecord(); }
  } dropJob;
  StringStackGuard stack;
  const ORXValue* answer = ReadJournalViewHeader(Str("V"));
  ASSERT_TRUE(IsInt32(answer));
  EXPECT_EQ(Int32Of(answer), 4096) << "the header's size";
  const auto field = [](int32_t i) -> std::string {
    ORXValue* ref = ParseNameText(Str("V(" + std::to_string(i) + ")"));
    const ORXValue* v = RefGet(ref, nullptr, 1);
    if (v == nullptr) return "<undefined>";
    const ORXValue* text;
    ToStringValue(v, &text);
    return TextOf(text);
  };
  EXPECT_EQ(field(1), "2");
  EXPECT_EQ(field(2), "pred.001");
  EXPECT_EQ(field(3), "succ.003");
  EXPECT_EQ(field(4), "77");
  EXPECT_EQ(field(5), "<undefined>");
}

TEST_F(JournalViewTest, AFailedHeaderCheckClosesTheView) {
  // A 4096-byte file opens without its header being looked at; the reads
  // check it. So does a file whose header is spoilt after it was opened.
  Bytes unsignedHeaderOnly = JournalBytes({});
  unsignedHeaderOnly[520] = 0;
  const std::string u4096 = Write("u4096", unsignedHeaderOnly);
  const std::string good = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5)}));

  const std::function<std::string()> readers[] = {
      [] {
        StringStackGuard stack;
        return TextOf(ReadJournalViewHeader(Str("^X")));
      },
      [this] { return ReadAt(4096); },
  };
  for (const auto& read : readers) {
    ASSERT_EQ(Open(u4096), ",");
    ASSERT_EQ(ViewPath(), u4096);
    EXPECT_EQ(read(), "");
    EXPECT_EQ(ViewPath(), "");

    ASSERT_EQ(Open(good), "4096,4096");
    Bytes spoilt = JournalBytes({MakeRecord(1, 5)});
    spoilt[516] = 'x';
    WriteBytes(good, spoilt);  // the same file, rewritten in place
    EXPECT_EQ(read(), "");
    EXPECT_EQ(ViewPath(), "");
    WriteBytes(good, JournalBytes({MakeRecord(1, 5)}));

    ASSERT_EQ(Open(good), "4096,4096");
    ASSERT_EQ(::truncate(good.c_str(), 500), 0);  // 532 bytes cannot be read
    EXPECT_EQ(read(), "");
    EXPECT_EQ(ViewPath(), "");
    WriteBytes(good, JournalBytes({MakeRecord(1, 5)}));
  }
}

// ---------------------------------------------------------------------------
// Records.

TEST_F(JournalViewTest, PositionsOutsideTheRecordsAnswerComma) {
  const std::string path = Write("data.dat.2024-03-15.001",
                                 JournalBytes({MakeRecord(1, 5), MakeRecord(2, 5, Level(1))}));
  const int64_t size = kFirst + 28 + 32;
  ASSERT_EQ(Open(path), "4096,4124");
  for (const int64_t position : {int64_t{0}, int64_t{-1}, int64_t{4095}, size, size + 100,
                                 int64_t{1} << 40, int64_t{INT64_MIN}, int64_t{INT64_MAX}}) {
    EXPECT_EQ(ReadAt(position), ",") << position;
  }
  StringStackGuard stack;
  EXPECT_EQ(ReadAt(Str("abc")), ",") << "no number: position 0";
  EXPECT_EQ(ReadAt(Str("")), ",");
  EXPECT_EQ(ViewPath(), path) << "a position outside leaves the view open";
}

TEST_F(JournalViewTest, UnsoundLengthsAtThePositionAnswerComma) {
  // Records of 24 bytes at 4096 and of 20 bytes at 4128 and 4156 (each
  // followed by its check and its length copy); the last one stays sound, so
  // the file opens.
  const Bytes sound = JournalBytes({MakeRecord(2, 5, Level(1)), MakeRecord(1, 5), MakeRecord(1, 6)});
  struct Case {
    const char* what;
    size_t at;  // where a u32 is overwritten (0: nowhere)
    uint32_t value;
    int64_t position;
  } const cases[] = {
      {"inside a record", 0, 0, 4100},
      {"inside a check", 0, 0, 4120},
      {"inside a length copy", 0, 0, 4124},
      {"length below a record header", 4096, 19, 4096},
      {"length zero", 4096, 0, 4096},
      {"length above the largest record", 4096, kMaxJournalRecord + 1, 4096},
      {"length beyond the file", 4096, 1000, 4096},
      {"length copy differs", 4124, 28, 4096},
      {"length reaching past its copy", 4128, 24, 4128},
      {"length copy of the middle record differs", 4152, 21, 4128},
      {"a payload byte that does not give the check", 4116, 2, 4096},  // $TLEVEL 2 for 1
      {"the check itself changed", 4120, 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sound;
    if (c.at != 0) SetU32(damaged, c.at, c.value);
    const std::string path = Write("data.dat.2024-03-15.001", damaged);
    ASSERT_EQ(Open(path), "4096,4156");
    EXPECT_EQ(ReadAt(c.position), ",");
    EXPECT_EQ(ViewPath(), path);
  }
}

// A frame whose leading length and trailing copy agree, and whose check is
// right: an n-byte record and its trailer.
Bytes SelfFramed(uint32_t n) {
  Bytes b(n, 0);
  SetU32(b, 0, n);
  return FramedWithCopy(b, n);
}

TEST_F(JournalViewTest, FramesOfImpossibleLengthsAreRefusedEvenWhenTheyAgree) {
  // A length below the record header or above the largest record is no
  // record, however well its copy matches.
  for (const uint32_t n : {uint32_t{8}, kMaxJournalRecord + 1}) {
    SCOPED_TRACE(n);
    // As the last frame of the file: nothing to browse.
    Bytes last = JournalBytes({MakeRecord(1, 5)});
    Append(last, SelfFramed(n));
    EXPECT_EQ(Open(Write("last", last)), ",");
    EXPECT_EQ(ViewPath(), "");

    // Between two records: not readable, and not the previous of the one after.
    Bytes middle = JournalBytes({MakeRecord(1, 5)});
    Append(middle, SelfFramed(n));
    const int64_t after = static_cast<int64_t>(middle.size());
    Append(middle, Framed({MakeRecord(1, 6)}));
    const std::string path = Write("middle", middle);
    ASSERT_EQ(Open(path), "4096," + std::to_string(after));
    EXPECT_EQ(ReadAt(4124), ",");
    platform::File& view = journal_internal::ThreadJournalViewFile();
    EXPECT_EQ(journal_internal::JournalRecordBefore(view, after), -1);
    EXPECT_EQ(journal_internal::JournalViewNeighbours(view, after + 28, after, 20), ",");
  }
}

// Every record type with the payload its writer gives it.
std::vector<Bytes> SoundRecordsOfEveryType() {
  Bytes backup;
  backup.push_back(1);
  PutU64(backup, 99);
  const char date[12] = "15.3.2024";
  backup.insert(backup.end(), date, date + 12);
  Bytes bit;
  PutU32(bit, 3);
  bit.push_back(0);
  bit.push_back(1);
  Append(bit, Reference());
  Bytes delta = Reference();
  for (const char* part : {"abc", "X", "d", "efgh"}) PutText(delta, part);
  return {
      MakeRecord(0, 5),
      MakeRecord(1, 5),
      MakeRecord(2, 5, Level(1)),
      MakeRecord(3, 5),
      MakeRecord(4, 5, Concat({Reference(), StringImage("old"), Int32Image(7)})),
      MakeRecord(5, 5, Concat({Reference(), Int32Image(8)})),
      MakeRecord(6, 5, Level(1)),
      MakeRecord(7, 5, Concat({Reference(), StringImage("gone")})),
      MakeRecord(8, 5),
      MakeRecord(9, 5),
      MakeRecord(10, 5, Reference()),
      MakeRecord(11, 5, Concat({Reference(), StringImage("new")})),
      MakeRecord(12, 5, delta),
      MakeRecord(13, 5, bit),
      MakeRecord(14, 0),
      MakeRecord(15, 0, backup),
      MakeRecord(99, 5),
  };
}

TEST_F(JournalViewTest, SoundRecordsGoOnToSetTheName) {
  const std::vector<Bytes> records = SoundRecordsOfEveryType();
  const std::string path = Write("data.dat.2024-03-15.001", JournalBytes(records));
  ASSERT_EQ(Open(path).substr(0, 5), "4096,");
  int64_t position = kFirst;
  int64_t previous = -1;
  int64_t fileSize = kFirst;
  for (const Bytes& record : records) fileSize += static_cast<int64_t>(record.size()) + 8;
  for (const Bytes& record : records) {
    const uint32_t type = RecordType(record);
    SCOPED_TRACE("type " + std::to_string(type));
    StringStackGuard stack;
    const StringStackMark mark = MarkStringStack();
    const ORXValue* at = PushInteger(position);
    const ORXValue* name = Str("^X");
    const StringStackMark top = MarkStringStack();
    const int64_t next = position + static_cast<int64_t>(record.size()) + 8;
    if (type == 0 || type == 3 || type > 15) {
      // Nothing to show: no field is set, the answer is the neighbours.
      const ORXValue* result = ReadJournalViewRecord(at, name, mark);
      EXPECT_EQ(ValueBytes(result), mark);
      EXPECT_EQ(TextOf(result), (previous < 0 ? std::string() : std::to_string(previous)) + "," +
                                    (next < fileSize ? std::to_string(next) : std::string()));
    } else {
      // The SET reaches the global layer, which finds no database here.
      ExpectRaise([&] { (void)ReadJournalViewRecord(at, name, mark); }, ZErrorCode::Namespace,
                  place::GlobalSetUnknownNamespace);
      EXPECT_EQ(MarkStringStack(), top);
    }
    previous = position;
    position = next;
  }
  EXPECT_EQ(ViewPath(), path);
}

TEST_F(JournalViewTest, PositionsAndNamesMayBeTextOrNumbers) {
  const std::string path = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5), MakeRecord(1, 6)}));
  ASSERT_EQ(Open(path), "4096,4124");
  StringStackGuard stack;
  const ORXValue* positions[] = {Str("4124"), MakeDoubleValue(4124.75), PushInt64(4124), Str("4124abc")};
  const ORXValue* names[] = {Str("^X"), PushInteger(12), MakeDoubleValue(1.5)};
  for (const ORXValue* at : positions) {
    for (const ORXValue* name : names) {
      // A number's text (12, 1.5) is no variable name: SYNTAX from the name
      // reader; ^X goes on to the SET, which finds no database here.
      if (IsString(name)) {
        ExpectRaise([&] { (void)ReadJournalViewRecord(at, name, MarkStringStack()); },
                    ZErrorCode::Namespace, place::GlobalSetUnknownNamespace);
      } else {
        ExpectRaise([&] { (void)ReadJournalViewRecord(at, name, MarkStringStack()); },
                    ZErrorCode::Syntax, place::NameTextNoParenthesis);
      }
    }
  }
}

TEST_F(JournalViewTest, PayloadsShortOfTheirFieldsAnswerCommaBeforeSettingAnything) {
  // Each record frames soundly but holds less than its type promises: it is
  // refused before the name is parsed (which would raise for now).
  Bytes bitShort;
  PutU32(bitShort, 3);
  bitShort.push_back(0);
  Bytes backupShort(20, 0);
  backupShort[0] = 1;
  // A delta record's parts as given, then raw bytes.
  auto deltaWith = [](std::initializer_list<const char*> parts, const Bytes& more) {
    Bytes b = Reference();
    for (const char* part : parts) PutText(b, part);
    Append(b, more);
    return b;
  };
  Bytes badHead = Reference();
  PutU16(badHead, 0xFFFC);  // a ReferenceValue head is no recorded value
  badHead.resize(badHead.size() + 10, 0);
  Bytes bigDelta = Reference();
  PutText(bigDelta, std::string(20000, 'p'));
  PutText(bigDelta, std::string(1, 'a'));
  PutText(bigDelta, std::string(1, 'b'));
  PutText(bigDelta, std::string(13000, 's'));

  struct Case {
    const char* what;
    Bytes record;
  } const cases[] = {
      {"nested TSTART without $TLEVEL", MakeRecord(2, 5)},
      {"TCOMMIT with half a $TLEVEL", MakeRecord(6, 5, Bytes{1, 0})},
      {"SET without the new value", MakeRecord(4, 5, Concat({Reference(), StringImage("old")}))},
      {"SET with a value cut short", MakeRecord(4, 5, Concat({Reference(), StringImage("old"), Bytes{5, 0, 'a'}}))},
      {"SET NEW without a value", MakeRecord(11, 5, Reference())},
      {"SET NEW with one byte of a head", MakeRecord(11, 5, Concat({Reference(), Bytes{1}}))},
      {"$INCREMENT with an int32 cut short", MakeRecord(5, 5, Concat({Reference(), Bytes{0xFF, 0xFF, 1}}))},
      {"KILL without the old value", MakeRecord(7, 5, Reference())},
      {"value of an unknown kind", MakeRecord(7, 5, badHead)},
      {"delta without its suffix", MakeRecord(12, 5, deltaWith({"abc", "X", "d"}, {}))},
      {"delta suffix beyond the record", MakeRecord(12, 5, deltaWith({"abc", "X", "d"}, Bytes{200, 0, 's'}))},
      {"delta with half a length", MakeRecord(12, 5, deltaWith({"abc"}, Bytes{1}))},
      {"delta longer than a string", MakeRecord(12, 5, bigDelta)},
      {"SET $BIT without its new bit", MakeRecord(13, 5, bitShort)},
      {"backup mark cut short", MakeRecord(15, 0, backupShort)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5), c.record}));
    ASSERT_EQ(Open(path), "4096,4124");
    EXPECT_EQ(ReadAt(4124), ",");
    EXPECT_EQ(ViewPath(), path);
  }
}

TEST_F(JournalViewTest, ADamagedReferenceAnswersCommaBeforeSettingAnything) {
  Bytes cut = Reference();
  cut.resize(cut.size() - 2);
  Bytes tooMany;
  PutText(tooMany, "%SYS");
  PutText(tooMany, "A");
  tooMany.push_back(64);
  const Bytes records[] = {MakeRecord(10, 5, cut), MakeRecord(11, 5, tooMany), MakeRecord(13, 5, Concat({Bytes{3, 0, 0, 0, 0, 1}, Bytes{9, 0}}))};
  for (const Bytes& record : records) {
    const std::string path = Write("data.dat.2024-03-15.001", JournalBytes({MakeRecord(1, 5), record}));
    ASSERT_EQ(Open(path), "4096,4124");
    // The name is never parsed (which would raise here): nothing is set.
    EXPECT_EQ(ReadAt(4124), ",");
    EXPECT_EQ(ViewPath(), path);
  }
}

// ---------------------------------------------------------------------------
// The neighbours of a record.

class JournalViewNeighboursTest : public JournalViewTest {
 protected:
  // Records of 20, 24 and 30 bytes at 4096, 4124 and 4156; the file ends at 4194.
  void SetUp() override {
    JournalViewTest::SetUp();
    sound_ = JournalBytes({MakeRecord(1, 5), MakeRecord(2, 5, Level(1)),
                           MakeRecord(10, 5, Reference("%SYS", "A", {}))});
    ASSERT_EQ(sound_.size(), 4194u);
  }
  platform::File OpenBytes(const Bytes& bytes) {
    const std::string path = Write("data.dat.2024-03-15.001", bytes);
    platform::File file;
    EXPECT_TRUE(file.Open(path, platform::OpenMode::kRead));
    return file;
  }
  Bytes sound_;
};

TEST_F(JournalViewNeighboursTest, SoundRecordsLinkBothWays) {
  platform::File file = OpenBytes(sound_);
  EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4096), -1);
  EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4124), 4096);
  EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4156), 4124);
  EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4194), 4156);

  EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4194, 4096, 20), ",4124");
  EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4194, 4124, 24), "4096,4156");
  EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4194, 4156, 30), "4124,");
}

TEST_F(JournalViewNeighboursTest, ADamagedLengthBeforeThePositionGivesNoPrevious) {
  // The copy of the 24-byte record (at 4152) is what the record at 4156
  // steps back by.
  struct Case {
    const char* what;
    uint32_t copy;
  } const cases[] = {
      {"zero", 0},
      {"below a record header", 19},
      {"reaching into the header", 60},
      {"the first record's length: nothing starts at 4128", 20},
      {"larger than the file", 0xFFFFFFFFu},
      {"above the largest record", kMaxJournalRecord + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sound_;
    SetU32(damaged, 4152, c.copy);
    platform::File file = OpenBytes(damaged);
    EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4156), -1);
    EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4194, 4156, 30), ",");
  }
  // Lengths intact, but a byte of the 24-byte record (its $TLEVEL) changed:
  // it does not give its check, so it is no previous record either.
  {
    Bytes damaged = sound_;
    damaged[4124 + 20] ^= 0x01;
    platform::File file = OpenBytes(damaged);
    EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4156), -1);
    EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4194, 4156, 30), ",");
    EXPECT_EQ(journal_internal::JournalRecordBefore(file, 4124), 4096) << "the record before it is sound";
  }
  // Positions that are no record's start find no sound length before them.
  platform::File file = OpenBytes(sound_);
  for (const int64_t end : {int64_t{4100}, int64_t{4098}, int64_t{4097}, int64_t{4000}, int64_t{0}, int64_t{5000}}) {
    EXPECT_EQ(journal_internal::JournalRecordBefore(file, end), -1) << end;
  }
}

TEST_F(JournalViewNeighboursTest, TheLastRecordOfAFileHasNoNext) {
  platform::File file = OpenBytes(sound_);
  // next is position + length + 8 only while that is below the size.
  EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4195, 4156, 30), "4124,4194");
  EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4194, 4156, 30), "4124,");
  EXPECT_EQ(journal_internal::JournalViewNeighbours(file, 4124, 4096, 20), ",");
}

}  // namespace
}  // namespace orx
