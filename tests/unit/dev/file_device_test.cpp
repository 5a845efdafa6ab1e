// file_device_test.cpp - the file device on real files: OPEN's modes and
// share letters, text and binary reads with $KEY and $ZEOF, the terminator
// match on restarts and across read-ahead loads, the WRITE forms with $X and
// $Y, USE with TRUNCATE, POS and LOCK, CLOSE with TRUNCATE, DELETE and
// RENAME, and every failure of the file system reported instead of ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_file.h"
#include "func/orx_f_utils.h"
#include "platform/files.h"

namespace orx::test {
namespace {

// Returns a new directory under ORX_TEST_TMP, or under /tmp when that variable is unset or empty.
// The result is "" when the directory can't be made, so callers must check for that.
std::string MakeTempDir() {
  const char* base = std::getenv("ORX_TEST_TMP");
  std::string root = base != nullptr && *base != 0 ? base : "/tmp";
  ::mkdir(root.c_str(), 0777);
  std::string pattern = root + "/filedev.XXXXXX";
  // mkdtemp writes the generated letters over the X's, so it needs a writable, NUL-terminated copy
  // of the pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  const char* made = ::mkdtemp(buf.data());
  return made != nullptr ? made : "";
}

// Returns the bytes as they are on disk. A missing file gives "" just as an empty one does, so a
// test that must tell them apart also calls Exists. It reads through its own stream, so using it
// while the device is still open shows what the device has really passed on to the system.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces earlier contents. The stream's destructor flushes and closes on return, so a following
// OPEN finds all the bytes.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Gives each test its own directory and device table. The helpers take bare file names and build
// the device name from them. Read, Write, Key, X and Y work on the current device, so Open or Use
// has to come first.
class FileDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    job_ = CreateJobRecord();
    // With the trap off, a read at the end returns "" or -1 and sets $ZEOF to 1. With it on, the
    // same read raises EndOfFile.
    job_->trapOnEof = 0;
  }
  void TearDown() override {
    // The observer goes first, so that a fault left installed by a test that stopped early can't
    // disturb the closing below. Devices are then closed before their directory is removed and
    // before the base class frees the table.
    platform::file_faults::SetObserver(nullptr, nullptr);
    CloseAllDevices();
    job_->trapOnEof = 1;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    DeviceTest::TearDown();
  }

  std::string Path(const std::string& file) const { return dir_ + "/" + file; }
  // The device is known by this text and not by the file behind it, so two spellings of one path
  // are two devices.
  std::string Dev(const std::string& file) const { return "|FILE|" + Path(file); }

  // OPEN with the given parameters (timed, so $TEST tells whether it opened)
  // and USE; returns whether it opened.
  bool Open(const std::string& file, std::vector<DeviceParams> params = {}) {
    // Cleared first, so that a 1 left by an earlier OPEN can't pass for success.
    WriteTest(0);
    OpenDevice(Str(Dev(file)), params.data(), static_cast<uint32_t>(params.size()), I32(0), nullptr);
    if (ReadTest() != 1) return false;
    // Without this the read and write helpers would still go to the previously current device.
    UseDevice(Str(Dev(file)), nullptr, 0, nullptr);
    return true;
  }
  void Use(const std::string& file, std::vector<DeviceParams> params) {
    UseDevice(Str(Dev(file)), params.data(), static_cast<uint32_t>(params.size()), nullptr);
  }
  // An error raised by CLOSE passes through to the caller, which lets tests wrap this helper in
  // RaisesAt.
  void Close(const std::string& file, std::vector<DeviceParams> params = {}) {
    CloseDevice(Str(Dev(file)), params.data(), static_cast<uint32_t>(params.size()));
  }
  // Without a keyword the place in the list decides the meaning: OPEN takes mode, share,
  // terminator, while USE takes mode, terminator.
  static DeviceParams Pos(const std::string& v) { return {nullptr, Str(v)}; }
  static DeviceParams Kw(const std::string& k, const std::string& v) { return {Str(k), Str(v)}; }
  static DeviceParams KwI(const std::string& k, int32_t v) { return {Str(k), I32(v)}; }
  // A keyword with no value at all, which differs from an empty value: TRUNCATE given this way
  // cuts at the current position.
  static DeviceParams Flag(const std::string& k) { return {Str(k), nullptr}; }

  // Zero or less means no limit here, so a test of a real zero-length READ has to call IoReadStr
  // itself.
  static std::string Read(int32_t length = 0) {
    return TextOf(IoReadStr(nullptr, length > 0 ? I32(length) : nullptr, nullptr));
  }
  static int32_t ReadChar() { return ValueToInt32(IoReadChar(nullptr, nullptr)); }
  static std::string Key() { return TextOf(IoGetKEY(nullptr)); }
  static int32_t ZEof() { return ValueToInt32(GetZEOF()); }
  static int32_t X() { return ValueToInt32(IoGetX(nullptr)); }
  static int32_t Y() { return ValueToInt32(IoGetY(nullptr)); }
  static void Write(const std::string& s) { IoWriteStr(Str(s)); }

  std::string dir_;
  JobRecord* job_ = nullptr;
};

// ---- OPEN

TEST_F(FileDeviceTest, ModeLettersDecideAccessCreationAndPosition) {
  struct Case {
    const char* mode;     // "" for no MODE
    bool exists;          // the file holds "old" before OPEN
    bool opens;
    bool readable;
    bool writable;
    const char* written;  // what a WRITE of "NEW" leaves (when writable)
  };
  // Without MODE the file is read-only and must exist. Letters are taken in order, so the later of
  // E and N wins: "RWNE" fails on a missing file while "RWEN" creates it. A alone gives reading,
  // and adding W turns that into writing at the end without reading.
  const Case cases[] = {
      {"", true, true, true, false, ""},
      {"", false, false, false, false, ""},
      {"R", false, false, false, false, ""},
      {"W", false, true, false, true, "NEW"},
      {"w", true, true, false, true, "NEW"},       // overwrites from the start
      {"RW", true, true, true, true, "NEW"},
      {"A", false, true, true, false, ""},         // created, readable, no write
      {"AW", true, true, false, true, "oldNEW"},   // appends
      {"WE", false, false, false, false, ""},
      {"WE", true, true, false, true, "NEW"},
      {"WN", true, true, false, true, "NEW"},      // emptied first
      {"RWNE", false, false, false, false, ""},    // E given last: must exist
      {"RWEN", false, true, true, true, "NEW"},
      {"AE", false, false, false, false, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("MODE \"") + c.mode + "\" exists " + (c.exists ? "yes" : "no"));
    // A new name for each row keeps one row's file from deciding whether the next row's OPEN
    // succeeds.
    const std::string file = "m" + std::to_string(i++);
    if (c.exists) Put(Path(file), "old");
    std::vector<DeviceParams> params;
    if (*c.mode != 0) params.push_back(Pos(c.mode));
    const bool opened = Open(file, params);
    ASSERT_EQ(opened, c.opens);
    if (!opened) {
      // A refused OPEN must leave neither a device record nor a newly created file behind.
      EXPECT_EQ(FindDevice(Str(Dev(file))), nullptr);
      EXPECT_EQ(Exists(Path(file)), c.exists);
      continue;
    }
    if (c.writable) {
      Write("NEW");
    } else {
      ClearECode();
      // The place tells which check refused: *765 is the mode flag, whereas a write that the
      // system itself rejects is reported at *802.
      EXPECT_TRUE(RaisesAt([] { Write("NEW"); }, ZErrorCode::Write, "rt_dev_file*765"));
    }
    if (!c.readable) {
      EXPECT_TRUE(RaisesAt([] { Read(); }, ZErrorCode::Read, "rt_dev_file*530"));
      EXPECT_TRUE(RaisesAt([] { ReadChar(); }, ZErrorCode::Read, "rt_dev_file*716"));
    }
    Close(file);
    // A refused WRITE must change nothing, so the file keeps "old", or stays empty when mode "A"
    // has just created it.
    const std::string expected = c.writable ? c.written : (c.exists ? "old" : "");
    EXPECT_EQ(Slurp(Path(file)), expected);
  }
}

TEST_F(FileDeviceTest, TruncateAtOpenNeedsAnExistingFileAndWriteAccess) {
  // MODE "W" alone would create the missing file; TRUNCATE takes that away.
  EXPECT_FALSE(Open("t", {Pos("W"), Flag("TRUNCATE")}));
  EXPECT_FALSE(Exists(Path("t")));
  Put(Path("t"), "old contents");
  EXPECT_FALSE(Open("t", {Pos("R"), Flag("TRUNCATE")}));  // reading only: refused
  EXPECT_EQ(Slurp(Path("t")), "old contents");
  // Keywords and mode letters are accepted in lower case too.
  ASSERT_TRUE(Open("t", {Kw("mode", "W"), Flag("truncate")}));
  Close("t");
  EXPECT_EQ(Slurp(Path("t")), "");
}

TEST_F(FileDeviceTest, BadPathsNeverOpen) {
  // A directory is no file.
  EXPECT_FALSE(Open("", {Pos("R")}));
  // W creates a missing file but not the directories above it.
  EXPECT_FALSE(Open("missing/dir/f", {Pos("W")}));
  // A NUL byte in the path is refused before anything is opened.
  const std::string withNul = Dev("a") + std::string(1, '\0') + "b";
  ClearECode();
  // With no timeout the failed OPEN raises an error instead of only setting $TEST to 0.
  EXPECT_TRUE(RaisesAt([&] { OpenDevice(Str(withNul), nullptr, 0, nullptr, nullptr); },
                       ZErrorCode::Device, "rt_dev*157"));
  EXPECT_FALSE(Exists(Path("a")));
  // The kind's open refuses it too when reached directly.
  const DeviceParams w[1] = {Pos("W")};
  EXPECT_EQ(OpenFileDevice(Str(withNul), w, 1), nullptr);
  EXPECT_FALSE(Exists(Path("a")));
  // A name longer than the name field is refused, never left open.
  const std::string longName = Dev(std::string(420, 'n'));
  EXPECT_TRUE(RaisesAt([&] { OpenDevice(Str(longName), w, 1, nullptr, nullptr); }, ZErrorCode::Device,
                       "rt_dev*156"));
  // 400 is the fixture's name size, so this looks for a record stored under a cut-off name.
  EXPECT_EQ(FindDevice(Str(longName.substr(0, 400))), nullptr);
  // Nothing follows the principal device, so none of the refused OPENs left a record in the table.
  EXPECT_EQ(TextOf(NextDeviceName(Str("|DLL|"))), "");
}

TEST_F(FileDeviceTest, ShareNothingKeepsOtherOpenersOut) {
  Put(Path("s"), "x");
  // The doubled slash makes a different device name, so OPEN has to open the file again instead of
  // finding the device that is already open.
  const std::string other = "|FILE|" + dir_ + "//s";  // another name, the same file
  ASSERT_TRUE(Open("s", {Pos("R"), Pos("E")}));
  // Starts at 1 so that the 0 expected below must come from this OPEN.
  WriteTest(1);
  OpenDevice(Str(other), nullptr, 0, I32(0), nullptr);
  EXPECT_EQ(ReadTest(), 0);
  Close("s");
  ASSERT_TRUE(Open("s", {Pos("R"), Kw("SHARE", "R")}));
  OpenDevice(Str(other), nullptr, 0, I32(0), nullptr);
  EXPECT_EQ(ReadTest(), 1);  // two sharing openers
  const DeviceParams exclusive[2] = {Pos("R"), Pos("E")};
  // A third spelling is needed because both earlier names belong to open devices by now.
  const std::string third = "|FILE|" + dir_ + "/./s";
  OpenDevice(Str(third), exclusive, 2, I32(0), nullptr);
  EXPECT_EQ(ReadTest(), 0);  // an exclusive opener is kept out by them
}

// ---- READ

TEST_F(FileDeviceTest, TextReadsEndAtLineFeedsAndReportTheEnd) {
  // Text mode ends a line at LF or at CR LF, leaves the line end out of the result and puts the
  // one it found in $KEY. The data mixes both kinds, has an empty line and stops without a line
  // end.
  Put(Path("r"), std::string("ab\r\ncd\nef\n\r\ng", 13));
  ASSERT_TRUE(Open("r"));
  EXPECT_EQ(Key(), "");
  EXPECT_EQ(Read(), "ab");
  EXPECT_EQ(Key(), "\r\n");
  EXPECT_EQ(Read(), "cd");
  EXPECT_EQ(Key(), "\n");
  EXPECT_EQ(Read(1), "e");  // the limit: $KEY stays
  EXPECT_EQ(Key(), "\n");
  EXPECT_EQ(Read(), "f");
  // An empty line also reads as "", so $KEY and a $ZEOF of 0 are what set it apart from the end of
  // the file.
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Key(), "\r\n");
  EXPECT_EQ(ZEof(), 0);
  EXPECT_EQ(Read(), "g");  // the last line without its end
  EXPECT_EQ(Key(), "");
  EXPECT_EQ(ZEof(), 0);
  // Reading "g" used up the data but did not set $ZEOF; that takes a READ that finds nothing.
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(ZEof(), 1);
  job_->trapOnEof = 1;
  EXPECT_TRUE(RaisesAt([] { Read(); }, ZErrorCode::EndOfFile, "rt_dev_file*621"));
  EXPECT_EQ(ZEof(), 1);
  EXPECT_TRUE(RaisesAt([] { ReadChar(); }, ZErrorCode::EndOfFile, "rt_dev_file*751"));
}

TEST_F(FileDeviceTest, ReadWithLengthAndTimeoutLeavesTestAlone) {
  Put(Path("r"), "0123456789\n");
  ASSERT_TRUE(Open("r"));
  // A marker that shows whether a READ stopped by its length leaves $KEY untouched or clears it.
  SetKeyText(CurrentDevice(), Str("k"));
  WriteTest(1);
  EXPECT_EQ(TextOf(IoReadStr(nullptr, I32(3), I32(0))), "012");
  EXPECT_EQ(Key(), "k");
  EXPECT_EQ(ReadTest(), 1);
  // Tried with 0 as well as 1, since a READ that always set one value would pass a single check.
  WriteTest(0);
  EXPECT_EQ(TextOf(IoReadStr(nullptr, nullptr, I32(1))), "3456789");
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_EQ(TextOf(IoReadStr(nullptr, I32(0), I32(1))), "");  // decided before the device
}

TEST_F(FileDeviceTest, ReadCharGivesCodesThenMinusOne) {
  // The explicit length keeps the bytes after the NUL. Byte 0xff must come back as 255, because as
  // a signed char it would be -1 and look like the end of the file.
  Put(Path("c"), std::string("A\0\xff", 3));
  ASSERT_TRUE(Open("c"));
  EXPECT_EQ(ReadChar(), 65);
  EXPECT_EQ(Key(), "A");
  EXPECT_EQ(ReadChar(), 0);
  EXPECT_EQ(ReadChar(), 255);
  EXPECT_EQ(ReadChar(), -1);
  EXPECT_EQ(ZEof(), 1);
  // The READ that met the end leaves $KEY at the last character really read.
  EXPECT_EQ(Key(), "\xff");
}

TEST_F(FileDeviceTest, BinaryTerminatorMatchesAfterRestarts) {
  struct Case {
    std::string term;
    std::string input;
    std::vector<std::string> reads;  // successive READs until the end
    std::vector<std::string> keys;
  };
  // A mismatch partway must fall back without losing a shorter match. For "aab" on "aaaabaab", the
  // third and fourth "a" each push one "a" out as data and keep two matched, so "b" completes the
  // terminator after "aa". The remaining "aab" then gives an empty read. Matches don't overlap:
  // "abab" on "abababx" takes the first four bytes and leaves "abx" as data.
  const std::vector<Case> cases = {
      {"ab", "xaaby", {"xa", "y"}, {"ab", ""}},
      {"\r\n", "p\r\r\nq", {"p\r", "q"}, {"\r\n", ""}},
      {"aab", "aaaabaab", {"aa", ""}, {"aab", "aab"}},
      {"abab", "abababx", {"", "abx"}, {"abab", ""}},
      {"", "one\ntwo", {"one\ntwo"}, {""}},  // no terminator: only the end
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("TERM \"" + c.term + "\" on \"" + c.input + "\"");
    const std::string file = "b" + std::to_string(i++);
    Put(Path(file), c.input);
    ASSERT_TRUE(Open(file, {Pos("RB"), Pos("R"), Pos(c.term)}));
    for (size_t r = 0; r < c.reads.size(); ++r) {
      EXPECT_EQ(Read(), c.reads[r]);
      EXPECT_EQ(Key(), c.keys[r]);
    }
    // A terminator standing first also gives "", so the end is confirmed through $ZEOF.
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(ZEof(), 1);
    Close(file);
  }
}

TEST_F(FileDeviceTest, TerminatorAcrossTwoBufferLoads) {
  // "ab" split by the read-ahead boundary; the match straddles two loads.
  std::string input(kFileReadBufferSize - 1, 'x');
  // The "a" fills the last byte of the first load and the "b" is the first byte of the second, so
  // a partial match has to survive the refill.
  input += "ab";
  input += "tail";
  Put(Path("big"), input);
  ASSERT_TRUE(Open("big", {Pos("B"), Pos(""), Kw("TERM", "ab")}));
  // The first READ stops at its maximum length before it gets to the terminator. The second
  // consumes "ab" at once and returns nothing, which is why $KEY is checked only after both.
  std::string got;
  for (int i = 0; i < 2; ++i) got += Read();  // 32,767 and then 0 bytes
  EXPECT_EQ(got, std::string(kFileReadBufferSize - 1, 'x'));
  EXPECT_EQ(Key(), "ab");
  EXPECT_EQ(Read(), "tail");
}

TEST_F(FileDeviceTest, TermIsIgnoredInTextModeAndChangedByUse) {
  Put(Path("t"), "1;2;3\n4");
  ASSERT_TRUE(Open("t", {Pos("R"), Pos(""), Pos(";")}));  // text mode: TERM ignored
  EXPECT_EQ(Read(), "1;2;3");
  Close("t");
  ASSERT_TRUE(Open("t", {Pos("R")}));
  Use("t", {Pos("B"), Pos(";")});
  EXPECT_EQ(Read(), "1");
  EXPECT_EQ(Key(), ";");
  // The new terminator applies to the data not yet read, "2;3\n4", where ";" is now ordinary data.
  // The match takes "3\n" away and leaves "4" for the last READ.
  Use("t", {Kw("TERM", "3\n")});
  EXPECT_EQ(Read(), "2;");
  Use("t", {Kw("TERM", "")});  // no terminator any more
  EXPECT_EQ(Read(), "4");
}

// ---- WRITE

TEST_F(FileDeviceTest, WriteFormsKeepXAndY) {
  ASSERT_TRUE(Open("w", {Pos("W")}));
  Write("x");
  EXPECT_EQ(X(), 1);
  // In text mode this writes CR LF but counts as one line.
  IoWriteNL();
  EXPECT_EQ(X(), 0);
  EXPECT_EQ(Y(), 1);
  Write("abcd");
  IoWriteTAB(I32(10));  // 6 blanks
  EXPECT_EQ(X(), 10);
  IoWriteTAB(I32(3));  // behind the column: nothing
  // Inside a string CR and LF count separately, so $Y goes from 1 to 3, and $X returns to 0.
  Write("e\r\n");
  EXPECT_EQ(Y(), 3);
  // Codes of 0 and above are cut to their low eight bits: 256 becomes 0 and 0x141 becomes 65. Each
  // of these two characters moves $X by one, while the negative codes leave it alone.
  IoWriteChar(I32(256));   // NUL
  IoWriteChar(I32(-1));    // flush
  IoWriteChar(I32(-2));    // nothing
  IoWriteChar(I32(0x141)); // "A"
  IoWriteFF();             // nothing written
  EXPECT_EQ(X(), 2);
  // Switching to binary by USE also sets $X and $Y back to 0.
  Use("w", {Pos("B")});
  EXPECT_EQ(X(), 0);
  EXPECT_EQ(Y(), 0);
  Write("zz");
  IoWriteTAB(I32(3));  // binary: 3 blanks, $X stays
  EXPECT_EQ(X(), 2);
  // In binary mode the line end is a single LF.
  IoWriteNL();
  Close("w");
  // The length is given because of the NUL: 3 bytes for the first line, 13 for the second with its
  // blanks, 2 for NUL and "A", then 5 for "zz" and blanks and 1 for LF, 24 in all.
  EXPECT_EQ(Slurp(Path("w")), std::string("x\r\nabcd      e\r\n\0Azz   \n", 24));
}

TEST_F(FileDeviceTest, AWriteAfterAReadLandsWhereTheReadStopped) {
  Put(Path("rw"), "line1\r\nline2\r\n");
  ASSERT_TRUE(Open("rw", {Pos("RW")}));
  EXPECT_EQ(Read(), "line1");
  EXPECT_EQ(TextOf(FileDevicePosition(nullptr)), "7");  // not the end of the read-ahead
  // Overwrites "li" at offset 7. The read-ahead still held the old bytes, so the next READ must
  // continue at offset 9 and return "ne2".
  Write("XX");
  EXPECT_EQ(Read(), "ne2");
  Close("rw");
  EXPECT_EQ(Slurp(Path("rw")), "line1\r\nXXne2\r\n");
}

TEST_F(FileDeviceTest, FailedWritesAndFlushesAreReported) {
  ASSERT_TRUE(Open("f", {Pos("W")}));
  // The observer's return value is the errno the operation fails with; 0 lets it go ahead.
  auto fail = [](const platform::file_faults::Event& e, void*) {
    return e.operation == platform::file_faults::Operation::kSync ? EIO : 0;
  };
  platform::file_faults::SetObserver(fail, nullptr);
  // A form feed puts no bytes in the file but does flush it, so it reaches the same failing sync
  // as character code -1.
  EXPECT_TRUE(RaisesAt([] { IoWriteFF(); }, ZErrorCode::Device, "rt_dev_file*1240"));
  EXPECT_TRUE(RaisesAt([] { IoWriteChar(I32(-1)); }, ZErrorCode::Device, "rt_dev_file*1240"));
  platform::file_faults::SetObserver(nullptr, nullptr);
  Close("f");
  // A full disk: writes fail with WRITE.
  if (Exists("/dev/full")) {
    WriteTest(0);
    // The temporary vector lives until the whole call has ended, so the pointer stays valid during
    // OPEN.
    OpenDevice(Str("|FILE|/dev/full"), std::vector<DeviceParams>{Pos("W")}.data(), 1, I32(0), nullptr);
    ASSERT_EQ(ReadTest(), 1);
    UseDevice(Str("|FILE|/dev/full"), nullptr, 0, nullptr);
    EXPECT_TRUE(RaisesAt([] { Write("x"); }, ZErrorCode::Write, "rt_dev_file*802"));
    EXPECT_TRUE(RaisesAt([] { IoWriteNL(); }, ZErrorCode::Write, "rt_dev_file*964"));
    // A line end that could not be written must not be counted.
    EXPECT_EQ(Y(), 0);
    CloseDevice(Str("|FILE|/dev/full"), nullptr, 0);
  }
}

// ---- USE: TRUNCATE, POS, LOCK

TEST_F(FileDeviceTest, UseTruncateAndPos) {
  Put(Path("p"), "0123456789");
  ASSERT_TRUE(Open("p", {Pos("RW")}));
  // Without OFFSET the position counts from the start of the file; OFFSET 1 counts from the
  // current position and 2 from the end.
  Use("p", {KwI("POS", 4)});
  EXPECT_EQ(Read(2), "45");
  Use("p", {Flag("TRUNCATE")});  // at the logical position 6, not the read-ahead's end
  EXPECT_EQ(Slurp(Path("p")), "012345");
  // The file is 6 bytes long after the cut, so two before the end is offset 4.
  Use("p", {KwI("POS", -2), KwI("OFFSET", 2)});
  EXPECT_EQ(Read(), "45");
  Use("p", {KwI("POS", 1), KwI("OFFSET", 0)});
  // One plus two gives offset 3, which holds "3".
  Use("p", {KwI("POS", 2), KwI("OFFSET", 1)});
  EXPECT_EQ(Read(1), "3");
  // With a value, TRUNCATE sets the length. The position was 4, now past the end, and has to come
  // back to 3 or the next WRITE would leave a gap.
  Use("p", {KwI("TRUNCATE", 3)});
  EXPECT_EQ(Slurp(Path("p")), "012");
  Write("Z");  // the position stays at the cut
  EXPECT_EQ(Slurp(Path("p")), "012Z");
  // An OFFSET outside 0 to 2 is a parameter error, while a position or length that comes out
  // negative is a device error.
  EXPECT_TRUE(RaisesAt([&] { Use("p", {KwI("POS", 0), KwI("OFFSET", 3)}); }, ZErrorCode::DevParam,
                       "rt_dev_file*1217"));
  EXPECT_TRUE(RaisesAt([&] { Use("p", {KwI("POS", -5)}); }, ZErrorCode::Device, "rt_dev_file*1272"));
  EXPECT_TRUE(RaisesAt([&] { Use("p", {KwI("TRUNCATE", -1)}); }, ZErrorCode::Device, "rt_dev_file*1256"));
  auto fail = [](const platform::file_faults::Event& e, void*) {
    return e.operation == platform::file_faults::Operation::kTruncate ? ENOSPC : 0;
  };
  platform::file_faults::SetObserver(fail, nullptr);
  EXPECT_TRUE(RaisesAt([&] { Use("p", {Flag("TRUNCATE")}); }, ZErrorCode::Device, "rt_dev_file*1256"));
  platform::file_faults::SetObserver(nullptr, nullptr);
  // None of the refused requests above may have changed the file.
  EXPECT_EQ(Slurp(Path("p")), "012Z");
}

TEST_F(FileDeviceTest, UseLockHoldsTheRangeAgainstOtherOpeners) {
  Put(Path("l"), "0123456789");
  ASSERT_TRUE(Open("l", {Pos("RW")}));
  // Locks bytes 2 to 5. The full word is accepted here, and single letters in either case further
  // down.
  Use("l", {Kw("LOCK", "Exclusive"), KwI("SIZE", 4), KwI("POS", 2)});
  const int other = ::open(Path("l").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // Returns at once with false on a conflict. These locks belong to the open file description and
  // not to the process, so a second descriptor in this same process acts as a true competitor. The
  // structure is zeroed because the call demands an l_pid of 0.
  auto tryLock = [&](short type, off_t start, off_t len) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return ::fcntl(other, F_OFD_SETLK, &fl) == 0;
  };
  // Byte 5 is the last one locked and byte 6 the first free one, so the two checks fix the end of
  // the range.
  EXPECT_FALSE(tryLock(F_RDLCK, 5, 1));
  EXPECT_TRUE(tryLock(F_WRLCK, 6, 2));  // past the range
  // Released again so that the test's own lock can't affect the later checks.
  EXPECT_TRUE(tryLock(F_UNLCK, 6, 2));
  EXPECT_EQ(Read(1), "2");              // the position is the range start
  Use("l", {Kw("LOCK", "u"), KwI("SIZE", 4), KwI("POS", 2)});
  EXPECT_TRUE(tryLock(F_WRLCK, 2, 4));
  EXPECT_TRUE(tryLock(F_UNLCK, 2, 4));
  // Shared locks share; OFFSET 2 counts from the end.
  Use("l", {Kw("LOCK", "S"), KwI("SIZE", 1), KwI("POS", -1), KwI("OFFSET", 2)});
  // POS -1 from the end of 10 bytes is byte 9. Another shared lock fits there, but an exclusive
  // one does not.
  EXPECT_TRUE(tryLock(F_RDLCK, 9, 1));
  EXPECT_FALSE(tryLock(F_WRLCK, 9, 1));
  ::close(other);

  struct Bad {
    std::vector<DeviceParams> params;
    ZErrorCode code;
    const char* place;
  };
  // SIZE is required and can't be 0, and both cases fail at the same place. The last row has valid
  // parameters and fails only when the position is worked out, so it reports Device instead of
  // DevParam.
  const Bad bad[] = {
      {{Kw("LOCK", "E")}, ZErrorCode::DevParam, "rt_dev_file*1037"},
      {{Kw("LOCK", "E"), KwI("SIZE", 0)}, ZErrorCode::DevParam, "rt_dev_file*1037"},
      {{Kw("LOCK", "E"), KwI("SIZE", 1), KwI("OFFSET", 7)}, ZErrorCode::DevParam, "rt_dev_file*1096"},
      {{Kw("LOCK", ""), KwI("SIZE", 1)}, ZErrorCode::DevParam, "rt_dev_file*1105"},
      {{Kw("LOCK", "X"), KwI("SIZE", 1)}, ZErrorCode::DevParam, "rt_dev_file*1119"},
      {{Kw("LOCK", "E"), KwI("SIZE", 1), KwI("POS", -100)}, ZErrorCode::Device, "rt_dev_file*1264"},
  };
  for (const Bad& b : bad) {
    EXPECT_TRUE(RaisesAt([&] { Use("l", b.params); }, b.code, b.place));
  }
}

TEST_F(FileDeviceTest, UseModeChangesFlagsNotAccess) {
  Put(Path("u"), "abc\n");
  ASSERT_TRUE(Open("u", {Pos("R")}));
  Use("u", {Pos("W")});
  EXPECT_TRUE(RaisesAt([] { Read(); }, ZErrorCode::Read, "rt_dev_file*530"));
  // Writable by the flag but the file was opened for reading: the write fails.
  EXPECT_TRUE(RaisesAt([] { Write("x"); }, ZErrorCode::Write, "rt_dev_file*802"));
  // The refused READ and WRITE moved nothing, so the line is still read from its start.
  Use("u", {Kw("MODE", "r")});
  EXPECT_EQ(Read(), "abc");
}

// ---- CLOSE

TEST_F(FileDeviceTest, CloseTruncatesDeletesAndRenames) {
  Put(Path("c"), "0123456789");
  ASSERT_TRUE(Open("c", {Pos("RW")}));
  EXPECT_EQ(Read(3), "012");
  // Cuts at offset 3, where the READ stopped, even though more of the file may have been read
  // ahead.
  Close("c", {Flag("TRUNCATE")});
  EXPECT_EQ(Slurp(Path("c")), "012");
  ASSERT_TRUE(Open("c", {Pos("RW")}));
  // Both requests take effect in one CLOSE. RENAME takes a plain path without the device prefix.
  Close("c", {KwI("TRUNCATE", 1), Kw("RENAME", Path("d"))});
  EXPECT_FALSE(Exists(Path("c")));
  EXPECT_EQ(Slurp(Path("d")), "0");
  ASSERT_TRUE(Open("d"));
  EXPECT_EQ(CurrentDevice(), FindDevice(Str(Dev("d"))));
  Close("d", {Flag("DELETE")});
  EXPECT_FALSE(Exists(Path("d")));
  // Closing the current device makes the principal device current again.
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
}

TEST_F(FileDeviceTest, FailedRenameOrDeleteIsReportedAndTheDeviceIsClosed) {
  Put(Path("e"), "x");
  ASSERT_TRUE(Open("e"));
  EXPECT_TRUE(RaisesAt([&] { Close("e", {Kw("RENAME", Path("no/such/dir/e"))}); }, ZErrorCode::Device,
                       "rt_dev_file*1305"));
  // The error reaches the caller, yet the device is already gone from the table and can't be
  // closed a second time.
  EXPECT_EQ(FindDevice(Str(Dev("e"))), nullptr);
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  EXPECT_EQ(Slurp(Path("e")), "x");
  // A new name holding a NUL byte would rename to another name than given.
  ASSERT_TRUE(Open("e"));
  EXPECT_TRUE(RaisesAt([&] { Close("e", {Kw("RENAME", Path("f") + std::string(1, '\0') + "g")}); },
                       ZErrorCode::Device, "rt_dev_file*1305"));
  // This is the name a C string call would have used, stopping at the NUL.
  EXPECT_FALSE(Exists(Path("f")));
  EXPECT_EQ(Slurp(Path("e")), "x");
  ASSERT_TRUE(Open("e"));
  // Removed behind the device's back: the open descriptor stays valid, so only the deletion by
  // name can fail.
  ASSERT_EQ(::unlink(Path("e").c_str()), 0);
  EXPECT_TRUE(RaisesAt([&] { Close("e", {Flag("DELETE")}); }, ZErrorCode::Device, "rt_dev_file*1296"));
  EXPECT_EQ(FindDevice(Str(Dev("e"))), nullptr);
  Put(Path("e"), "y");
  ASSERT_TRUE(Open("e", {Pos("W")}));
  auto fail = [](const platform::file_faults::Event& e, void*) {
    return e.operation == platform::file_faults::Operation::kTruncate ? EIO : 0;
  };
  platform::file_faults::SetObserver(fail, nullptr);
  EXPECT_TRUE(RaisesAt([&] { Close("e", {Flag("TRUNCATE")}); }, ZErrorCode::Device, "rt_dev_file*1280"));
  platform::file_faults::SetObserver(nullptr, nullptr);
  // Even a failed truncation must not keep the device open.
  EXPECT_EQ(FindDevice(Str(Dev("e"))), nullptr);
}

// ---- $VIEW("DEV",8)

TEST_F(FileDeviceTest, PositionOfTheCurrentOrNamedDevice) {
  Put(Path("v"), "ab\ncdefgh\n");
  ASSERT_TRUE(Open("v"));
  EXPECT_EQ(TextOf(FileDevicePosition(nullptr)), "0");
  EXPECT_EQ(Read(), "ab");
  // "ab" and its LF make 3 bytes, so this too is the logical position and not the end of the
  // read-ahead.
  EXPECT_EQ(TextOf(FileDevicePosition(Str(Dev("v")))), "3");
  // Device 0 is the principal device, which is no file device, so asking for the current position
  // fails with Function. A named device that isn't open gives NotOpen instead.
  UseDevice(I32(0), nullptr, 0, nullptr);
  EXPECT_TRUE(RaisesAt([] { FileDevicePosition(nullptr); }, ZErrorCode::Function, "rt_dev_file*95"));
  EXPECT_TRUE(RaisesAt([&] { FileDevicePosition(Str(Dev("nothere"))); }, ZErrorCode::NotOpen,
                       "rt_dev_file*1232"));
}

}  // namespace
}  // namespace orx::test
