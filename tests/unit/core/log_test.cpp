// log_test.cpp - the log file (entries, size switch, lock, failures), the
// system messages and their orvexerr.ini overrides, $ZGUID and the shared
// file services.
//
// Each log test points the log at a scratch directory and puts the previous
// path and limit back afterwards. The tests run with the C library's "C"
// locale (nothing here calls setlocale), so the time stamps carry the
// English day and month names.
#include "core/rt_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "core/rt_dev_con.h"
#include "orvexlet.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/test_tmp.h"
#include "regex_match.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using platform::testing::ReadTextFile;
using platform::testing::TempDir;
using platform::testing::WriteTextFile;

// Drives the log, the system messages, the GUID and the file calls, then checks what they leave
// behind: the log file read back, the returned text, the error state. Log lines stamped by the
// code under test carry the time of writing, so tests match them whole against this pattern
// followed by the quoted fixed part, while unstamped entries are compared byte by byte. The log
// path, the size limit and the break flag outlive a test, so a test that changes them has to put
// them back; LogTest does so for the path and the limit.
const char kStampPattern[] =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [0-9]{1,2} "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// Follows the stamp in the first line of a log that has just been switched. The space before the
// line end belongs to the text; the match covers the whole file, so dropping it would fail the
// switch tests.
const char kSwitchLineTail[] =
    ": Logging file has been switched. The previous orvex.log file has been renamed to "
    "orvex.log.bak \r\n";
// These two are the texts of messages 3 and 6 in the table. The log throws them as exceptions when
// it cannot be opened or written.
const char kOpenFailedText[] = "Failed to open file orvex.log to write";
const char kWriteFailedText[] = "Failed to write to file orvex.log";

// The text with every regex special character escaped (line ends stand for
// themselves).
std::string RegexQuote(const std::string& text) {
  // One pass over the input adds the backslashes, so they are not escaped a second time:
  // "orvex.log" becomes "orvex\.log". Without it a "." in a fixed text would match any character
  // and hide a wrong one.
  static const std::string kSpecial = "\\^$.|?*+()[]{}";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The pattern has to cover the text from end to end, so an extra or missing log line fails a test
// just as a wrong one does.
bool MatchesWhole(const std::string& text, const std::string& pattern) {
  return test::RegexMatchesWhole(text, pattern);
}

void SetLogPath(const std::string& path) {
  SetLogFilePath(path.c_str(), static_cast<int>(path.size()));
}

// Points the log at a scratch directory for one test; puts back the path and
// limit it found.
class LogTest : public ::testing::Test {
 protected:
  // The old path and limit are read before the new ones are set; in the other order TearDown would
  // put back the scratch values. The log file itself is not created here, so the first LogMessage
  // of a test has to create it.
  void SetUp() override {
    savedPath_ = LogFilePath();
    savedLimit_ = LogSizeLimit();
    logPath_ = dir_.File("orvex.log");
    SetLogPath(logPath_);
    SetLogSizeLimit(kDefaultLogSizeLimit);
  }
  // gtest calls this before it destroys the fixture, so the log no longer points into dir_ when
  // that member goes away.
  void TearDown() override {
    SetLogPath(savedPath_);
    SetLogSizeLimit(savedLimit_);
  }

  std::string BackupPath() const { return logPath_ + kLogBackupSuffix; }

  TempDir dir_;
  std::string logPath_;

 private:
  std::string savedPath_;
  uint32_t savedLimit_ = kDefaultLogSizeLimit;
};

// Runs f, which must throw orx::exception, and returns its text.
template <class F>
std::string ExceptionText(F&& f) {
  // The two bracketed markers equal no message text. A wrong exception, or none at all, thus shows
  // up as a readable mismatch in the caller's EXPECT_EQ instead of ending the test program.
  try {
    f();
  } catch (const exception& e) {
    return e.what();
  } catch (...) {
    return "<another exception>";
  }
  return "<nothing thrown>";
}

// ---------------------------------------------------------------------------
// The system messages.

TEST(SystemMessages, TableHoldsFortyTwoNumbersOneToFortyThreeWithoutTwenty) {
  const auto messages = SystemMessages();
  ASSERT_EQ(messages.size(), 42u);
  // Numbers 1 to 43 without 20 make 42 entries. Comparing the two vectors also fixes the ascending
  // order of the table, which a check of the size alone would miss.
  std::vector<uint32_t> expected;
  for (uint32_t n = 1; n <= 43; ++n) {
    if (n != 20) expected.push_back(n);
  }
  std::vector<uint32_t> numbers;
  for (const SystemMessage& m : messages) numbers.push_back(m.number);
  EXPECT_EQ(numbers, expected);
  for (const SystemMessage& m : messages) {
    EXPECT_STREQ(SystemMessageText(static_cast<int>(m.number)), m.text);
    // Comparing a text with itself is no empty check: it fails when the text holds a conversion
    // that SameConversions refuses, and such a built-in could never be matched by an override
    // either.
    EXPECT_TRUE(SameConversions(m.text, m.text)) << "built-in text " << m.number << " is ill formed";
  }
}

TEST(SystemMessages, TextsByNumber) {
  struct Case {
    int n;
    const char* text;
  };
  // The last four rows are the gap at 20 and numbers outside the table on both sides. They give an
  // empty string and not a null pointer, which EXPECT_STREQ would tell apart.
  const Case cases[] = {
      {1, "Failed to find current instance name in orvex.ini"},
      {2, "Failed to create synchronization object, code %s"},
      {3, "Failed to open file orvex.log to write"},
      {6, "Failed to write to file orvex.log"},
      {8, "Failed to load file %s.N or file corrupted"},
      {14, "Failed to access locking memory"},
      {16, "Failed to access shared confiuguration object"},
      {19, "Configuration file orvexdb.ini does not contain al least one root datafile"},
      {23, "Datafile must be less than %d bytes."},
      {38, "Failed to read journal header"},
      {39, "Failed to write journal header"},
      {41, "Failed to open before image journal file"},
      {43, "Failed to create routine cache memory area"},
      {20, ""},
      {0, ""},
      {44, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(SystemMessageText(c.n), c.text) << c.n;
}

TEST(SystemMessages, SameConversionsCompareTheArgumentsConsumed) {
  struct Case {
    const char* builtin;
    const char* candidate;
    bool same;
  };
  // What counts is the type and order of the arguments a printf call would fetch. Flags, width,
  // precision and literal text are free, "%%" fetches nothing, and "%x", "%hd" and "%c" fetch an
  // int just as "%d" does. Refused are another count, order or size of arguments ("%ld" for "%d"),
  // "*" because it takes an extra int, positions such as "%1$s", "%n" because it writes through
  // its argument, and unfinished or unknown conversions.
  const Case cases[] = {
      {"%s", "%s", true},
      {"%s", "Site text %s here", true},
      {"%s", "%.100s", true},
      {"%s", "%-20s", true},
      {"", "no conversion", true},
      {"", "100%% sure", true},
      {"%d", "%x", true},
      {"%d", "%+05d", true},
      {"%d", "%hd", true},
      {"%d", "%c", true},
      {"%f", "%lf", true},
      {"%s %d", "%s then %i", true},
      {"%s", "", false},
      {"", "%s", false},
      {"%s", "%d %s", false},
      {"%s %d", "%d %s", false},
      {"%s", "%n", false},
      {"", "%n", false},
      {"%s", "%s%n", false},
      {"%d", "%ld", false},
      {"%d", "%lld", false},
      {"%d", "%zd", false},
      {"%d", "%s", false},
      {"%d", "%f", false},
      {"%s", "%ls", false},
      {"%s", "%p", false},
      {"%s", "%1$s", false},
      {"%s", "%*s", false},
      {"%s", "%.*s", false},
      {"%s", "%", false},
      {"%s", "%s%", false},
      {"", "%m", false},
      {"", "%y", false},
      {"%d", "%Ld", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameConversions(c.builtin, c.candidate), c.same)
        << "\"" << c.builtin << "\" against \"" << c.candidate << "\"";
  }
  // A null on either side means "not the same"; it is not read as an empty text.
  EXPECT_FALSE(SameConversions(nullptr, "x"));
  EXPECT_FALSE(SameConversions("x", nullptr));
}

// ---------------------------------------------------------------------------
// The time stamp.

TEST(LogTime, FormatLogTimeMatchesTheLocalCalendar) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The times include 951782400, which is 11016 days after the start of 1970 and so 29 February
  // 2000 in UTC, then 2147483647, the largest signed 32-bit value, and one beyond it. A stamp that
  // narrowed the time to 32 bits would fail on the last.
  const time_t cases[] = {0, 951782400, 1000000000, 1700000000, 2147483647, 4102444800};
  for (time_t t : cases) {
    struct tm local;
    // The expected text is built from the machine's own time zone, so the test holds in any zone.
    // tm_year counts from 1900, hence the addition below.
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s %d %s %d %02d:%02d:%02d", kDays[local.tm_wday],
                  local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec);
    const std::string stamp = FormatLogTime(t);
    EXPECT_EQ(stamp, expected) << "time " << t;
    EXPECT_TRUE(MatchesWhole(stamp, kStampPattern)) << stamp;
  }
}

TEST(LogTime, StampGoesToTheThreadContextOrAThreadBuffer) {
  // A fresh thread, so that no context of another test is in the way.
  std::thread worker([] {
    const char* withoutContext = FormatLogTime(1700000000);
    EXPECT_TRUE(MatchesWhole(withoutContext, kStampPattern)) << withoutContext;
    ThreadContext* context = CreateThreadContext();
    const char* withContext = FormatLogTime(1700000000);
    // EXPECT_EQ and EXPECT_NE compare the addresses here, EXPECT_STREQ the characters. With a
    // context the stamp goes to its logTimeText; the earlier buffer is left alone and still holds
    // the same text.
    EXPECT_EQ(withContext, context->logTimeText);
    EXPECT_NE(withContext, withoutContext);
    EXPECT_STREQ(withContext, withoutContext);
    // Has to come after the last use of withContext, which points into the context.
    FreeThreadContext();
  });
  worker.join();
  // Each thread has its own buffer.
  const char* mine = FormatLogTime(0);
  const char* theirs = nullptr;
  std::thread other([&theirs] { theirs = FormatLogTime(0); });
  other.join();
  // The other thread has ended, so only the two addresses may be compared; its text must not be
  // read any more.
  EXPECT_NE(mine, theirs);
}

// ---------------------------------------------------------------------------
// Entries and the size switch.

TEST_F(LogTest, EntriesAreAppendedAsFormatted) {
  // The exact comparison shows that LogMessage adds nothing of its own: the stamp and the line end
  // are the caller's part of the format.
  LogMessage("%s: first %d\r\n", "stamp", 1);
  LogMessage("second\r\n");
  EXPECT_EQ(ReadTextFile(logPath_), "stamp: first 1\r\nsecond\r\n");
  // Long entries are not cut.
  const std::string longText(5000, 'x');
  LogMessage("%s\r\n", longText.c_str());
  EXPECT_EQ(ReadTextFile(logPath_), "stamp: first 1\r\nsecond\r\n" + longText + "\r\n");
}

TEST_F(LogTest, SizeSwitchHappensOnlyAboveTheLimit) {
  struct Case {
    uint32_t limit;
    size_t before;
    bool switched;
  };
  // The limit is exceeded only by a larger size: 100001 bytes against 100000 switch, 100000 do
  // not. The size that counts is the one before the new entry, so the log of 100000 bytes grows by
  // the 11 bytes of the entry to 100011 and is still not switched.
  const Case cases[] = {
      {100000, 100001, true},  {100000, 100000, false}, {100000, 0, false},
      {2000, 2001, true},      {2000, 2000, false},     {100000, 250000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", log of " << c.before);
    // A backup left by the previous row would make a row without a switch fail, and could let a
    // row with one pass by accident.
    std::filesystem::remove(BackupPath());
    SetLogSizeLimit(c.limit);
    const std::string old(c.before, 'o');
    WriteTextFile(logPath_, old);
    LogMessage("new entry\r\n");
    const std::string log = ReadTextFile(logPath_);
    if (c.switched) {
      EXPECT_EQ(ReadTextFile(BackupPath()), old);
      // After a switch the new log starts with the stamped switch line, and the entry that caused
      // the switch follows it. The old text is found in the backup alone.
      EXPECT_TRUE(MatchesWhole(log, std::string("(") + kStampPattern + ")" +
                                        RegexQuote(kSwitchLineTail) + RegexQuote("new entry\r\n")))
          << log;
    } else {
      EXPECT_FALSE(platform::FileExists(BackupPath()));
      EXPECT_EQ(log, old + "new entry\r\n");
    }
  }
}

TEST_F(LogTest, SecondSwitchReplacesTheEarlierBackup) {
  SetLogSizeLimit(1500);
  WriteTextFile(logPath_, std::string(1501, 'a'));
  LogMessage("after first\r\n");
  EXPECT_EQ(ReadTextFile(BackupPath()), std::string(1501, 'a'));
  // Grow the new log just past the limit with entries of its own (each one
  // written while the log was still within it, so none of them switched).
  const std::string filler(200, 'b');
  std::string grown = ReadTextFile(logPath_);
  while (grown.size() <= 1500) {
    LogMessage("%s\r\n", filler.c_str());
    const std::string now = ReadTextFile(logPath_);
    // Each round must add the 200 characters of the filler and 2 for the line end. A switch would
    // shrink the log instead; stopping here also keeps the loop from running on with a log that
    // never passes 1500 bytes.
    ASSERT_EQ(now.size(), grown.size() + filler.size() + 2) << "switched too early";
    grown = now;
  }
  LogMessage("after second\r\n");
  // The backup now holds the grown log and none of the 1501 "a" characters of the first switch, so
  // the second copy replaced the file and did not append to it.
  EXPECT_EQ(ReadTextFile(BackupPath()), grown);
  EXPECT_TRUE(MatchesWhole(ReadTextFile(logPath_), std::string("(") + kStampPattern + ")" +
                                                       RegexQuote(kSwitchLineTail) +
                                                       RegexQuote("after second\r\n")));
}

TEST_F(LogTest, SwitchEmptiesTheLogEvenWhenTheCopyFails) {
  SetLogSizeLimit(1100);
  // A directory where the backup would go: the copy cannot replace it.
  std::filesystem::create_directory(BackupPath());
  WriteTextFile(logPath_, std::string(1101, 'z'));
  LogMessage("entry\r\n");
  // The switch line is written although no copy was made, and the 1101 old bytes are gone from the
  // log. A failed backup therefore neither stops logging nor lets the file keep growing.
  EXPECT_TRUE(MatchesWhole(ReadTextFile(logPath_), std::string("(") + kStampPattern + ")" +
                                                       RegexQuote(kSwitchLineTail) +
                                                       RegexQuote("entry\r\n")));
  EXPECT_TRUE(std::filesystem::is_directory(BackupPath()));
}

// ---------------------------------------------------------------------------
// Path and limit.

TEST_F(LogTest, SetLogSizeLimitTakesOnlyValuesAbove1024) {
  struct Case {
    uint32_t value;
    uint32_t after;
  };
  SetLogSizeLimit(50000);
  // The rows depend on their order, since a refused value leaves the limit of the row before. 1024
  // is refused while 50000 is in force, 1025 is taken, and the second 1024 then leaves 1025. The
  // last row is the largest uint32_t, so the comparison has to be unsigned.
  const Case cases[] = {
      {1024, 50000}, {0, 50000}, {1, 50000}, {1025, 1025}, {1024, 1025}, {100000, 100000},
      {4294967295u, 4294967295u},
  };
  for (const Case& c : cases) {
    SetLogSizeLimit(c.value);
    EXPECT_EQ(LogSizeLimit(), c.after) << "after SetLogSizeLimit(" << c.value << ")";
  }
}

TEST_F(LogTest, SetLogFilePathKeepsAtMost250Characters) {
  const std::string text300 = "/" + std::string(299, 'p');
  struct Case {
    std::string text;
    int length;
    std::string kept;
  };
  // The length argument decides how much is kept, up to 250: lengths 300 and 251 both give 250
  // characters, and length 10 takes a prefix although the text goes on. A zero byte within the
  // length ends the path early, and a length of zero or less empties it.
  const Case cases[] = {
      {text300, 300, text300.substr(0, 250)},
      {text300, 251, text300.substr(0, 250)},
      {text300, 250, text300.substr(0, 250)},
      {text300, 10, text300.substr(0, 10)},
      {"/short/path.log", 15, "/short/path.log"},
      {"/short/path.log", 6, "/short"},
      {std::string("/a\0b", 4), 4, "/a"},
      {"/x", 0, ""},
      {"/x", -5, ""},
  };
  for (const Case& c : cases) {
    SetLogFilePath(c.text.data(), c.length);
    EXPECT_EQ(LogFilePath(), c.kept) << "length " << c.length;
  }
  // A null text with a positive length empties the path as well and is not read.
  SetLogFilePath(nullptr, 10);
  EXPECT_EQ(LogFilePath(), "");
}

// ---------------------------------------------------------------------------
// Failures of the log.

TEST_F(LogTest, UnusableLogPathThrowsMessage3) {
  std::filesystem::create_directory(dir_.File("a-directory"));
  // Three ways for the open to fail: a parent directory that is missing, a directory in place of
  // the file, and an empty path. They all lead to the same message.
  const std::string cases[] = {
      dir_.File("missing/dir/orvex.log"),
      dir_.File("a-directory"),
      "",
  };
  for (const std::string& path : cases) {
    SetLogPath(path);
    EXPECT_EQ(ExceptionText([] { LogMessage("lost\r\n"); }), kOpenFailedText) << path;
  }
  // Nothing was created on the way.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

TEST_F(LogTest, FailedWriteThrowsMessage6) {
  // Every write to /dev/full fails with "no space left".
  SetLogPath("/dev/full");
  // Opening the device succeeds, so the failure comes from the write itself and gives message 6
  // instead of 3.
  EXPECT_EQ(ExceptionText([] { LogMessage("lost\r\n"); }), kWriteFailedText);
}

TEST_F(LogTest, LogHeldByAnotherWriterIsRetriedThenGivesMessage3) {
  WriteTextFile(logPath_, "held\r\n");
  // The holder is a second open of the file within this same process. The test thus relies on a
  // lock that conflicts between two opens; a lock owned by the process as a whole would let
  // LogMessage through.
  platform::File holder;
  ASSERT_TRUE(holder.Open(logPath_, platform::OpenMode::kReadWrite));
  ASSERT_TRUE(holder.LockExclusiveNoWait());
  // The retries end; the thread does not wait for ever.
  EXPECT_EQ(ExceptionText([] { LogMessage("refused\r\n"); }), kOpenFailedText);
  EXPECT_EQ(ReadTextFile(logPath_), "held\r\n");
  // The log lock was given back: once the holder lets go, logging works.
  holder.Close();
  LogMessage("taken\r\n");
  EXPECT_EQ(ReadTextFile(logPath_), "held\r\ntaken\r\n");
}

TEST_F(LogTest, LogHeldBrieflyIsWrittenOnceFreed) {
  WriteTextFile(logPath_, "");
  platform::File holder;
  ASSERT_TRUE(holder.Open(logPath_, platform::OpenMode::kReadWrite));
  ASSERT_TRUE(holder.LockExclusiveNoWait());
  // The 20 milliseconds must stay below the time LogMessage goes on retrying, or it would give up
  // with message 3 as in the test above. The thread only unlocks; the file stays open in the
  // holder.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.Unlock();
  });
  LogMessage("waited\r\n");
  release.join();
  EXPECT_EQ(ReadTextFile(logPath_), "waited\r\n");
}

// Holds the log mutex on a thread of its own until told to let go.
class LogMutexHolder {
 public:
  // Returns only once the thread reports that it has the mutex, so a LogMessage called after
  // construction is certain to find it taken.
  LogMutexHolder() {
    thread_ = std::thread([this] {
      LogMutexGuard lock;
      held_ = true;
      while (!letGo_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LogMutexHolder() { LetGo(); }
  // Returns after the thread has ended, so the mutex is free by then. The joinable check lets a
  // test call this early and the destructor call it again.
  void LetGo() {
    letGo_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> letGo_{false};
  std::thread thread_;
};

TEST_F(LogTest, BreakWhileWaitingForTheLogLockRaisesInterrupt) {
  WriteTextFile(logPath_, "");
  // The job's thread: interruptible.
  std::thread job([this] {
    ThreadContext* context = CreateThreadContext();
    context->interruptible = 1;
    LogMutexHolder holder;
    // The break is pending before LogMessage starts, with the mutex already held elsewhere, so the
    // outcome does not depend on timing. Setting it later would need another thread and a delay.
    SetBreakFlag(1);
    // The count is compared with this value instead of a fixed number, so errors raised earlier do
    // not matter; exactly one more is expected.
    const uint64_t before = GetErrorState().count;
    bool raised = false;
    try {
      LogMessage("never\r\n");
    } catch (const mexception&) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(GetErrorState().count, before + 1);
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Interrupt));
    EXPECT_STREQ(GetErrorState().place, "rt_dev_con*196");
    // Raising the interrupt uses the break up. A flag still set would interrupt the next wait too.
    EXPECT_EQ(BreakFlagValue(), 0u);
    holder.LetGo();
    EXPECT_EQ(ReadTextFile(logPath_), "");
    FreeThreadContext();
  });
  job.join();
}

TEST_F(LogTest, DaemonThreadWaitsThroughABreak) {
  WriteTextFile(logPath_, "");
  std::thread daemon([] {
    CreateThreadContext();  // interruptible stays 0
    LogMutexHolder holder;
    SetBreakFlag(1);
    // LetGo needs a thread of its own because this one is about to block in LogMessage. The entry
    // can be written only after the 250 milliseconds, since the pending break must not end the
    // wait of a thread that is not interruptible.
    std::thread letGo([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      holder.LetGo();
    });
    LogMessage("daemon\r\n");
    letGo.join();
    FreeThreadContext();
  });
  daemon.join();
  EXPECT_EQ(BreakFlagValue(), 1u);  // left for the job's thread
  // The flag was set on the daemon thread and is read here on another, so it is shared between
  // threads. Left at 1 it would interrupt a later test.
  SetBreakFlag(0);
  EXPECT_EQ(ReadTextFile(logPath_), "daemon\r\n");
}

// ---------------------------------------------------------------------------
// LogSystemError.

TEST_F(LogTest, LogSystemErrorFormatsLogsAndReturnsTheBuffer) {
  struct Case {
    int n;
    const char* argument;
    const char* text;
  };
  // The last row is the number missing from the table: its text is empty, yet a line ": Error 20.
  // " is still logged. A null argument goes with the texts that have no conversion.
  const Case cases[] = {
      {8, "/data/national", "Failed to load file /data/national.N or file corrupted"},
      {2, "{5A3C0D1E-0000-4000-8000-000000000000}",
       "Failed to create synchronization object, code {5A3C0D1E-0000-4000-8000-000000000000}"},
      {38, nullptr, "Failed to read journal header"},
      {20, nullptr, ""},
  };
  std::string expectedLog;
  for (const Case& c : cases) {
    char buf[kSystemMessageSize];
    // Filling the buffer makes leftovers visible: a text that was not written, or not ended with a
    // zero byte, would show "#" characters in the comparison.
    std::memset(buf, '#', sizeof buf);
    char* result = LogSystemError(buf, c.n, c.argument);
    EXPECT_EQ(result, buf);
    EXPECT_STREQ(buf, c.text) << c.n;
    expectedLog += std::string(": Error ") + std::to_string(c.n) + ". " + c.text + "\r\n";
    const std::string log = ReadTextFile(logPath_);
    // Each line is the stamp, then the fixed part.
    std::string pattern;
    size_t from = 0;
    // The log keeps the lines of the earlier rows, so the pattern is rebuilt for all of them. Each
    // turn takes one line up to and including its "\r\n" and puts a stamp pattern before it; on
    // the third row that gives three stamps and three fixed parts.
    for (size_t end; (end = expectedLog.find("\r\n", from)) != std::string::npos; from = end + 2) {
      pattern += std::string("(") + kStampPattern + ")" +
                 RegexQuote(expectedLog.substr(from, end + 2 - from));
    }
    EXPECT_TRUE(MatchesWhole(log, pattern)) << log;
  }
}

TEST_F(LogTest, LogSystemErrorWithAFailedLogThrowsTheLogsOwnMessage) {
  // Both failures are provoked in turn, first the open and then the write. The caller gets the
  // text of the log's failure, not that of message 8 or 41 which it wanted to log.
  SetLogPath(dir_.File("missing/orvex.log"));
  char buf[kSystemMessageSize];
  // The log's failure is formatted and thrown, never logged again; the call
  // comes back rather than recursing.
  EXPECT_EQ(ExceptionText([&buf] { LogSystemError(buf, 8, "/data/national"); }),
            kOpenFailedText);
  SetLogPath("/dev/full");
  EXPECT_EQ(ExceptionText([&buf] { LogSystemError(buf, 41); }), kWriteFailedText);
  // The guard does not outlive the failure: the next message is logged.
  SetLogPath(logPath_);
  LogSystemError(buf, 39);
  EXPECT_STREQ(buf, "Failed to write journal header");
  EXPECT_TRUE(MatchesWhole(ReadTextFile(logPath_), std::string("(") + kStampPattern + ")" +
                                                       RegexQuote(": Error 39. Failed to write "
                                                                  "journal header\r\n")));
}

TEST_F(LogTest, LogSystemErrorOnAThreadWithoutContext) {
  // This thread never calls CreateThreadContext, so the stamp has to come from the buffer of the
  // thread, as in the LogTime test.
  std::thread daemon([] {
    char buf[kSystemMessageSize];
    LogSystemError(buf, 14);
    EXPECT_STREQ(buf, "Failed to access locking memory");
  });
  daemon.join();
  EXPECT_TRUE(MatchesWhole(ReadTextFile(logPath_),
                           std::string("(") + kStampPattern + ")" +
                               RegexQuote(": Error 14. Failed to access locking memory\r\n")));
}

TEST_F(LogTest, LogSystemErrorWithoutABufferStillLogs) {
  // Without a buffer the returned pointer is null, but the line in the log is complete.
  EXPECT_EQ(LogSystemError(nullptr, 43), nullptr);
  EXPECT_TRUE(MatchesWhole(ReadTextFile(logPath_),
                           std::string("(") + kStampPattern + ")" +
                               RegexQuote(": Error 43. Failed to create routine cache memory "
                                          "area\r\n")));
}

// The overrides live in orvexerr.ini beside this test program. Every case is
// in this one test, so that parallel test processes never race on the file,
// and only messages that no other test checks are overridden.
class SystemMessageOverrideTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    const std::string directory = platform::ExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    iniPath_ = directory + kSystemMessageIniName;
    // An orvexerr.ini that is already there has to survive the test, so its presence and its text
    // are kept apart: an empty file is written back empty, a missing one is removed again.
    hadIni_ = std::filesystem::exists(iniPath_);
    if (hadIni_) savedIni_ = ReadTextFile(iniPath_);
  }
  // The ini file is put back before the base class restores the log, the reverse of the order in
  // SetUp.
  void TearDown() override {
    if (hadIni_) {
      WriteTextFile(iniPath_, savedIni_);
    } else {
      std::filesystem::remove(iniPath_);
    }
    LogTest::TearDown();
  }

  std::string iniPath_;
  bool hadIni_ = false;
  std::string savedIni_;
};

TEST_F(SystemMessageOverrideTest, OverrideIsTakenOnlyWithTheSameConversions) {
  WriteTextFile(iniPath_,
                "[Errors]\r\n"
                "21 = Extent %s is wrong\r\n"          // same conversions: taken
                "22 = Key %d %s is unknown\r\n"        // one more argument: refused
                "25 = Name %n\r\n"                     // writes through an argument: refused
                "23 = Datafile over %d bytes\r\n"      // taken
                "24 =\r\n"                             // empty: built-in
                "1 = Site text with 100%% and no conversion\r\n"  // taken
                "4 = Site text for %s\r\n"             // built-in has none: refused
                "44 = Message of the site\r\n"         // not in the table, no conversion: taken
                "45 = %s\r\n"                          // not in the table: refused, empty
                "[Other]\r\n"
                "5 = Wrong section\r\n");
  struct Case {
    int n;
    const char* text;  // what the override or the built-in gives with the argument
  };
  // Every row is formatted with the string "X1", so only messages whose text in force takes a
  // string or nothing belong here. A refused override falls back to the built-in text: 22 shows
  // the key message with "X1" in it, and 45, which has no built-in, stays empty.
  const Case stringCases[] = {
      {21, "Extent X1 is wrong"},
      {22, "Unsupported key (X1) in configuration file orvexdb.ini"},
      {25, "Database name (X1) contains illegal characters"},
      {1, "Site text with 100% and no conversion"},
      {4, "Failed to remove file orvex.log.bak."},
      {5, "Failed to rename file orvex.log to file orvex.log.bak."},
      {44, "Message of the site"},
      {45, ""},
  };
  for (const Case& c : stringCases) {
    // Looks at the format before any argument is filled in. Of these rows only 45 may have an
    // empty one.
    EXPECT_EQ(SystemMessageFormat(c.n).empty(), c.text[0] == '\0') << c.n;
    char buf[kSystemMessageSize];
    LogSystemError(buf, c.n, "X1");
    EXPECT_STREQ(buf, c.text) << c.n;
  }
  // These two texts take a "%d", so they need an int argument; passing "X1" would hand printf a
  // pointer where it reads a number.
  const Case numberCases[] = {
      {23, "Datafile over 4096 bytes"},
      {24, "File name exceed maximum (4096 bytes) in configuration file orvex.ini"},
  };
  for (const Case& c : numberCases) {
    char buf[kSystemMessageSize];
    LogSystemError(buf, c.n, 4096);
    EXPECT_STREQ(buf, c.text) << c.n;
  }
  // What was logged is the text in force.
  const std::string log = ReadTextFile(logPath_);
  EXPECT_NE(log.find(": Error 21. Extent X1 is wrong\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Error 24. File name exceed maximum (4096 bytes)"), std::string::npos);

  // An override longer than the buffer is cut, not overrun.
  WriteTextFile(iniPath_, "[Errors]\n44 = " + std::string(3000, 'L') + "\n");
  char buf[kSystemMessageSize];
  LogSystemError(buf, 44);
  EXPECT_EQ(std::string(buf), std::string(kSystemMessageSize - 1, 'L'));
}

// ---------------------------------------------------------------------------
// The log in a system area.

TEST(LogInSystemArea, PathLimitAndNamesComeFromTheArea) {
  // With a null argument the call only asks for the current area. One left by another test would
  // bring its own path and limit and make the checks below meaningless.
  ASSERT_EQ(GetSystemArea(nullptr), nullptr) << "another test left a system area behind";
  TempDir dir;
  const std::string dataFile = dir.File("orvex.dat");
  VMSettings settings{};
  settings.DataFile = dataFile.c_str();
  settings.LockAreaSize = 1;
  settings.RoutineCacheSize = 1;
  settings.DeviceTableSize = 16;
  settings.DeviceNameSize = 400;
  settings.DBCacheSize = 20;
  settings.TransactLevelLimit = 255;
  settings.TrapOnEof = 1;
  settings.FrameCount = 1024;
  settings.JournalCache = 4;
  settings.ProcessStorage = 16;
  SystemArea* area = GetSystemArea(&settings);
  ASSERT_NE(area, nullptr);
  // Releases the area on every way out, also when an ASSERT returns early. It is declared after
  // dir and so destroyed before it, which means the area is gone before the directory its paths
  // point into.
  struct Release {
    ~Release() { ReleaseSystemArea(); }
  } release;

  // A new area takes its log path from the data file, here "orvex.dat.log", and the default limit.
  // From then on the setters write into the area's own fields, as the two checks on area show.
  EXPECT_EQ(LogFilePath(), dataFile + ".log");
  EXPECT_EQ(LogSizeLimit(), kDefaultLogSizeLimit);
  const std::string moved = dir.File("moved.log");
  SetLogPath(moved);
  EXPECT_STREQ(area->logPath, moved.c_str());
  SetLogSizeLimit(4096);
  EXPECT_EQ(area->logSizeLimit, 4096u);

  // The time stamp takes its names from the area's tables.
  const time_t t = 1700000000;
  struct tm local;
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  // The weekday of this time depends on the zone, so the table entries to change are picked from
  // the local calendar. The two-letter names differ from all English ones; if the stamp used fixed
  // names, "Dx " and " Mx " could not appear.
  std::snprintf(area->shortDayNames[local.tm_wday], kShortNameFieldSize, "Dx");
  std::snprintf(area->shortMonthNames[local.tm_mon], kShortNameFieldSize, "Mx");
  const std::string stamp = FormatLogTime(t);
  EXPECT_EQ(stamp.substr(0, 3), "Dx ");
  EXPECT_NE(stamp.find(" Mx "), std::string::npos) << stamp;

  LogMessage("in the area's log\r\n");
  EXPECT_EQ(ReadTextFile(moved), "in the area's log\r\n");
}

// ---------------------------------------------------------------------------
// System error texts and $ZGUID.

TEST(SystemErrorTextTest, TextsAndTheFallback) {
  struct Case {
    int code;
    const char* text;
  };
  // Besides codes of the C library, the project's own code for a short read has a text too.
  // Unknown and negative codes give the number itself, so a caller has something to print in any
  // case.
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
      {kShortReadError, "No data available"},
      {99999, "LastError=99999"},
      {-1, "LastError=-1"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SystemErrorText(c.code), c.text) << c.code;
}

TEST(ZGuid, FreshVersionFourTextsOnTheStringStack) {
  InitStringStack();
  StringStackGuard guard;
  // The 32 hex digits and 4 dashes make the 36 characters checked below. The "4" that opens the
  // third group is the version of a random GUID, and the fourth group starts with 8, 9, A or B
  // because its two top bits are fixed as 10.
  const char* form = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  std::vector<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const ORXValue* v = GetZGuid();
    ASSERT_TRUE(IsString(v));
    ASSERT_EQ(StringLength(v), 36);
    // Copied out of the string stack, so the comparisons with later values do not depend on how
    // long the stack keeps this one.
    const std::string text(reinterpret_cast<const char*>(StringData(v)), 36);
    EXPECT_TRUE(MatchesWhole(text, form)) << text;
    for (const std::string& earlier : seen) EXPECT_NE(text, earlier);
    seen.push_back(text);
  }
}

TEST(ZGuid, FullStringStackRaisesStringStack) {
  InitStringStack();
  StringStackGuard guard;
  // Leave room for less than one 38-byte image.
  StringStackAlloc(static_cast<size_t>(gStringStack.limit - gStringStack.top) - 30);
  const uint64_t before = GetErrorState().count;
  EXPECT_THROW(GetZGuid(), mexception);
  EXPECT_EQ(GetErrorState().count, before + 1);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::StringStack));
  EXPECT_STREQ(GetErrorState().place, "rt_var*263");
}

// ---------------------------------------------------------------------------
// File services.

TEST(FileServices, ReadFullyAndReadAt) {
  TempDir dir;
  const std::string path = dir.File("data.bin");
  WriteTextFile(path, "0123456789");
  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::OpenMode::kRead));
  char buf[16] = {};
  // A read of zero bytes succeeds and leaves the offset at 0; the next two reads then continue
  // from where the one before ended.
  EXPECT_TRUE(ReadFully(file, buf, 0));
  EXPECT_EQ(file.Seek(0, SEEK_CUR), 0);
  EXPECT_TRUE(ReadFully(file, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_TRUE(ReadFully(file, buf, 6));
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_FALSE(ReadFully(file, buf, 1));  // at the end

  struct Case {
    int64_t offset;
    size_t count;
    bool ok;
    const char* bytes;
    int error;
  };
  // A read must be filled completely: 3 bytes from offset 8 of a 10-byte file find only 2 and fail
  // with kShortReadError. A negative offset is an invalid argument instead. A count of zero
  // succeeds.
  const Case cases[] = {
      {0, 10, true, "0123456789", 0},
      {7, 3, true, "789", 0},
      {3, 0, true, "", 0},
      {8, 3, false, nullptr, kShortReadError},
      {10, 1, false, nullptr, kShortReadError},
      {-1, 1, false, nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    int error = 0;
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(ReadAt(file, c.offset, buf, c.count, &error), c.ok) << "offset " << c.offset;
    if (c.ok) {
      EXPECT_EQ(std::string(buf, c.count), c.bytes);
      // ReadAt moves the file's offset to the end of what it read, also for a count of zero, where
      // it ends at 3. Code that mixes it with sequential reads has to seek again.
      EXPECT_EQ(file.Seek(0, SEEK_CUR), c.offset + static_cast<int64_t>(c.count));
    } else {
      EXPECT_EQ(error, c.error) << "offset " << c.offset;
    }
  }
  EXPECT_FALSE(ReadAt(file, 8, buf, 3, nullptr));  // no out parameter: no crash

  platform::File closed;
  int error = 0;
  // A file that was never opened fails with EBADF instead of reading from some other descriptor.
  EXPECT_FALSE(ReadAt(closed, 0, buf, 1, &error));
  EXPECT_EQ(error, EBADF);
}

TEST(FileServices, WriteSizeAndLength) {
  TempDir dir;
  const std::string path = dir.File("data.bin");
  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::OpenMode::kCreateNew));
  EXPECT_TRUE(WriteFully(file, "", 0));
  EXPECT_TRUE(WriteFully(file, "abcdef", 6));
  // Starts at a value no file can have, so a call that reports success without storing the size is
  // noticed.
  int64_t size = -1;
  int error = 0;
  EXPECT_TRUE(QueryFileSize(file, &size, &error));
  EXPECT_EQ(size, 6);

  // Cut: the offset follows the new end, so the next write appends there.
  EXPECT_TRUE(SetFileLength(file, 3, &error));
  EXPECT_TRUE(WriteFully(file, "XY", 2));
  EXPECT_EQ(ReadTextFile(path), "abcXY");
  // Extend with zero bytes.
  EXPECT_TRUE(SetFileLength(file, 8, &error));
  // The explicit length 8 is needed because the string would otherwise end at the first of the
  // three zero bytes.
  EXPECT_EQ(ReadTextFile(path), std::string("abcXY\0\0\0", 8));
  EXPECT_EQ(file.Seek(0, SEEK_CUR), 8);

  // A refused length leaves the file as it was, which the size of 8 below confirms.
  EXPECT_FALSE(SetFileLength(file, -1, &error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(ReadTextFile(path).size(), 8u);

  platform::File closed;
  EXPECT_FALSE(QueryFileSize(closed, &size, &error));
  EXPECT_EQ(error, EBADF);
  EXPECT_FALSE(WriteFully(closed, "x", 1));

  // A write that cannot be done whole fails.
  platform::File full;
  ASSERT_TRUE(full.Open("/dev/full", platform::OpenMode::kAppend));
  EXPECT_FALSE(WriteFully(full, "x", 1));
}

TEST(FileServices, FileExistsAndCreateDirectories) {
  TempDir dir;
  WriteTextFile(dir.File("plain"), "x");
  EXPECT_TRUE(FileExists(dir.File("plain")));
  // A directory does not count as an existing file.
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.File("missing")));

  int error = 0;
  // The last component is a file name and is not created.
  EXPECT_TRUE(CreateDirectories(dir.File("a/b/c/file.dat"), &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("a/b/c/file.dat")));
  // Existing directories, doubled and trailing separators.
  EXPECT_TRUE(CreateDirectories(dir.File("a//b/c/d/"), &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c/d")));
  EXPECT_TRUE(CreateDirectories(dir.File("a/b/c/file.dat"), &error));
  // A file stands where a directory should be made.
  error = 0;
  EXPECT_FALSE(CreateDirectories(dir.File("plain/sub/file.dat"), &error));
  // Which error comes back depends on the step that fails: making "plain" itself gives EEXIST,
  // making "plain/sub" below a file gives ENOTDIR. Both are accepted.
  EXPECT_TRUE(error == EEXIST || error == ENOTDIR) << error;
}

TEST(FileServices, JoinPathTable) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  // A "/" is added unless the directory is empty or already ends with one, and also when the name
  // is empty. A backslash is an ordinary character here.
  const Case cases[] = {
      {"/data", "x.dat", "/data/x.dat"},
      {"/data/", "x.dat", "/data/x.dat"},
      {"", "x.dat", "x.dat"},
      {"/data", "", "/data/"},
      {"/", "x", "/x"},
      {"rel\\dir", "x", "rel\\dir/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.directory, c.name), c.joined);
}

TEST(FileServices, ResolvePathTable) {
  const std::string longBase = "/" + std::string(200, 'a');
  const std::string path254 = "/" + std::string(253, 'c');
  const std::string unnormalised254 = "a/../" + std::string(249, 'd');
  struct Case {
    std::string base;
    std::string path;
    std::string resolved;
  };
  // An absolute path ignores the base, and ".." at the root stays at the root: from "/base/deep"
  // two steps reach "/" and the third has no effect. An empty path stays empty. The base of 201
  // characters, a "/" and 51 more make 253 and are joined; with 52 the result would have 254, so
  // the path comes back as given, without the base.
  const Case cases[] = {
      {"/base", "sub/../x.dat", "/base/x.dat"},
      {"/base", "/x.dat", "/x.dat"},
      {"/base/", "./a//b/./c/", "/base/a/b/c"},
      {"/base", "x.dat", "/base/x.dat"},
      {"/base", "/a/../../..", "/"},
      {"/base/deep", "../../../x", "/x"},
      {"/", "x", "/x"},
      {"/base", "a\\b", "/base/a\\b"},  // "\" is a character of the name
      {"/base", "", ""},
      // Results of 253 characters are taken; of 254 the path stays.
      {longBase, std::string(51, 'b'), longBase + "/" + std::string(51, 'b')},
      {longBase, std::string(52, 'b'), std::string(52, 'b')},
      // Paths of 254 characters or more stay as they are.
      {"/base", path254, path254},
      {"/base", unnormalised254, unnormalised254},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(c.base, c.path), c.resolved) << "\"" << c.path << "\" against "
                                                        << c.base;
  }
}

}  // namespace
}  // namespace orx
