// device_table_test.cpp - the device table: record allocation and reuse, the
// sorted name index and its walk, FindDevice, the kinds by prefix, OPEN, USE
// and CLOSE with their errors and $TEST, and the entry points of the current
// device (absent slots, READ x#n, SET $X, ZZDUMP, FreshLine, $DEVICE).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/device_test_support.h"
#include "dev/rt_dev.h"
#include "func/orx_f_utils.h"

namespace orx::test {
namespace {

// Checks the device table from record allocation through OPEN, USE and CLOSE to the entry points
// that act on the current device. The cases begin with a principal device named |DLL| in record 0;
// other devices take the records after it. A name leads through the sorted index to its record,
// USE makes that record current, and the Io calls then go through the slots in its ops. Where a
// test must see which slots ran, it opens a recording device whose calls land in the shared
// gDeviceLog, which is cleared after USE so that only the calls under test are compared. Failures
// are checked by error code and place, together with what must stay unchanged: $TEST, the current
// device and the index.
class DeviceTableTest : public DeviceTest {};

// The principal device holds record 0, so i = 1 to 15 fills the remaining records of a table of
// 16. The sixteenth request finds nothing free and raises DeviceLimit, both from AllocDevice
// itself and when OPEN reaches it.
TEST_F(DeviceTableTest, AllocTakesTheLowestFreeRecordAndRaisesDeviceLimitWhenFull) {
  EXPECT_EQ(PrincipalDevice(), DeviceRecordAt(0));
  std::vector<DeviceRecord*> opened;
  for (int i = 1; i < 16; ++i) {
    DeviceRecord* d = AllocDevice(Str("|NULL|" + std::to_string(i)));
    EXPECT_EQ(d, DeviceRecordAt(static_cast<uint32_t>(i)));
    EXPECT_EQ(d->inUse, 1u);
    opened.push_back(d);
  }
  EXPECT_TRUE(RaisesAt([] { AllocDevice(Str("|NULL|x")); }, ZErrorCode::DeviceLimit, "rt_dev*810"));
  // Through OPEN as well, and the failed OPEN leaves nothing behind.
  EXPECT_TRUE(RaisesAt([] { OpenDevice(Str("|NULL|x"), nullptr, 0, nullptr, nullptr); },
                       ZErrorCode::DeviceLimit, "rt_dev*810"));
  EXPECT_EQ(FindDevice(Str("|NULL|x")), nullptr);

  // The freed record is reused, fully zeroed.
  DeviceRecord* fifth = opened[4];
  // opened[4] is record 5, because the list starts with record 1. The key text, the end-of-file
  // flag and a byte of the kind's area are all made non-zero, so that anything left over would
  // show when the record is used again.
  SetKeyBytes(fifth, "ab", 2);
  fifth->endOfFile = 1;
  fifth->kindState[100] = 9;
  CloseDeviceRecord(fifth, nullptr, 0);
  EXPECT_EQ(fifth->inUse, 0u);
  // The key text must be gone already at the close, not only at the next allocation: it belongs to
  // the record, and zeroing the pointer later would lose the memory.
  EXPECT_EQ(fifth->keyText, nullptr);
  DeviceRecord* again = AllocDevice(Str("|NULL|new"));
  // With the table otherwise full, record 5 is the only free one, so the new device must get
  // exactly the record that was dirtied above.
  EXPECT_EQ(again, fifth);
  EXPECT_EQ(again->endOfFile, 0u);
  EXPECT_EQ(again->kindState[100], 0);
  // The slots are cleared too. A slot surviving from the former device would send the new device's
  // READ to the wrong kind.
  EXPECT_EQ(again->ops.ReadStr, nullptr);
  EXPECT_EQ(Name(again), "|NULL|new");
}

// A kind's own fields, as a kind lays them out in the record.
struct SampleKindState {
  int32_t handle;
  uint8_t* buffer;
  uint32_t column;
  uint8_t flags[40];
};

// DeviceKindState gives a typed reference into the record itself, not a copy: what is written
// through sa is seen by a second call for the same record and not by one for b.
TEST_F(DeviceTableTest, KindStateStartsZeroedAndIsPerRecord) {
  DeviceRecord* a = AllocDevice(Str("|NULL|a"));
  DeviceRecord* b = AllocDevice(Str("|NULL|b"));
  SampleKindState& sa = DeviceKindState<SampleKindState>(a);
  EXPECT_EQ(sa.handle, 0);
  EXPECT_EQ(sa.buffer, nullptr);
  sa.handle = 7;
  // The last byte of the last field. With the usual 64-bit layout flags starts at offset 20, so
  // this is byte 59 of the kind's area, and the check after reuse shows that the zeroing reaches
  // that far.
  sa.flags[39] = 1;
  EXPECT_EQ(DeviceKindState<SampleKindState>(a).handle, 7);
  EXPECT_EQ(DeviceKindState<SampleKindState>(b).handle, 0);
  CloseDeviceRecord(a, nullptr, 0);
  DeviceRecord* again = AllocDevice(Str("|NULL|c"));
  // An ASSERT, because the two checks below only mean something when c got the very record that a
  // had dirtied.
  ASSERT_EQ(again, a);
  EXPECT_EQ(DeviceKindState<SampleKindState>(again).handle, 0);
  EXPECT_EQ(DeviceKindState<SampleKindState>(again).flags[39], 0);
}

// The arguments of InitDeviceTable are the number of records and the longest name in bytes. Zero
// records is a valid table: allocation raises DeviceLimit, while lookups and the walk simply find
// nothing.
TEST_F(DeviceTableTest, ATableWithoutRecordsRefusesEveryDevice) {
  FreeDeviceTable();
  InitDeviceTable(0, 400);
  EXPECT_TRUE(RaisesAt([] { AllocDevice(Str("|DLL|")); }, ZErrorCode::DeviceLimit, "rt_dev*810"));
  EXPECT_EQ(FindDevice(Str("a")), nullptr);
  EXPECT_EQ(TextOf(NextDeviceName(Str(""))), "");
  // Nothing is current: the entry points do what an absent slot does.
  EXPECT_EQ(Describe(IoReadStr(nullptr, nullptr, nullptr)), "string:");
  EXPECT_EQ(Describe(IoReadChar(nullptr, nullptr)), "int32:-1");
  EXPECT_EQ(Describe(IoGetX(nullptr)), "int32:0");
  EXPECT_EQ(Describe(GetZEOF()), "int32:0");
  EXPECT_NO_THROW(IoWriteStr(Str("x")));
  // 0 stands for the principal device, and here there is none. USE has to raise NotOpen instead of
  // making a null record current.
  EXPECT_TRUE(RaisesAt([] { UseDevice(I32(0), nullptr, 0, nullptr); }, ZErrorCode::NotOpen,
                       "rt_dev*572"));
}

// Null sorts after any text, and a name that is a prefix of another sorts before it. The byte \xE9
// must come after "z" (0xE9 against 0x7A); compared as signed char it would be negative and come
// first.
TEST_F(DeviceTableTest, CompareDeviceNamesOrdersBytesUnsignedWithNullsLast) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "a", 1},   {"a", nullptr, -1},   {"a", "a", 0},
      {"a", "ab", -1},       {"ab", "a", 1},      {"B", "a", -1},       {"\xE9", "z", 1},
      {"", "a", -1},         {"|NULL|", "|FILE|", 1},
  };
  for (const Case& c : cases) {
    const int r = CompareDeviceNames(c.a, c.b);
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1 before
    // the comparison.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
}

// The names are allocated out of order, so the walk can only come out sorted if each insertion
// finds its place in the index. Upper case precedes lower case because bytes are compared: "B" is
// 0x42, "a" is 0x61.
TEST_F(DeviceTableTest, NameIndexStaysSortedAndNextDeviceNameWalksIt) {
  for (const char* n : {"|NULL|b", "|NULL|a", "|NULL|ab", "|NULL|\xC0", "|NULL|B"}) {
    AllocDevice(Str(n));
  }
  std::vector<std::string> walk;
  std::string at;
  for (;;) {
    // The empty text starts the walk and is also the answer at its end, so one variable carries
    // the position and the stop condition.
    at = TextOf(NextDeviceName(Str(at)));
    if (at.empty()) break;
    walk.push_back(at);
    // Six names are open. The bound ends the test if a damaged index made the walk go round in
    // circles.
    ASSERT_LT(walk.size(), 10u);
  }
  const std::vector<std::string> expected = {"|DLL|",    "|NULL|B",  "|NULL|a",
                                             "|NULL|ab", "|NULL|b",  "|NULL|\xC0"};
  EXPECT_EQ(walk, expected);
  // From a text that is not open: the next name after it.
  EXPECT_EQ(TextOf(NextDeviceName(Str("|NULL|aa"))), "|NULL|ab");
  // "~" is 0x7E and "|" is 0x7C, so "~" sorts after all names open here and nothing follows it.
  EXPECT_EQ(TextOf(NextDeviceName(Str("~"))), "");
  // A number is taken as its text: "5" sorts before "|".
  EXPECT_EQ(TextOf(NextDeviceName(I32(5))), "|DLL|");

  // After releases the index closes up again.
  CloseDevice(Str("|NULL|a"), nullptr, 0);
  CloseDevice(Str("|DLL|"), nullptr, 0);  // the principal device: passed over
  // With |NULL|a gone, the neighbours on either side of the gap must be adjacent: B is now
  // followed by ab.
  EXPECT_EQ(TextOf(NextDeviceName(Str("|NULL|B"))), "|NULL|ab");
  EXPECT_EQ(TextOf(NextDeviceName(Str(""))), "|DLL|");
}

// Names that are prefixes of one another are the risk here. A comparison over the shorter length
// only would take |NULL|ab for |NULL|abc, or find |NULL|a although it is not open.
TEST_F(DeviceTableTest, FindDeviceComparesWholeNamesCaseSensitively) {
  DeviceRecord* shorter = AllocDevice(Str("|NULL|ab"));
  DeviceRecord* longer = AllocDevice(Str("|NULL|abc"));
  EXPECT_EQ(FindDevice(Str("|NULL|ab")), shorter);
  EXPECT_EQ(FindDevice(Str("|NULL|abc")), longer);
  EXPECT_EQ(FindDevice(Str("|NULL|a")), nullptr);
  EXPECT_EQ(FindDevice(Str("|NULL|AB")), nullptr);
  EXPECT_EQ(FindDevice(Str("|NULL|abcd")), nullptr);
  EXPECT_EQ(TextOf(NextDeviceName(Str("|NULL|ab"))), "|NULL|abc");
  // USE of the shorter name selects that device.
  UseDevice(Str("|NULL|ab"), nullptr, 0, nullptr);
  EXPECT_EQ(CurrentDevice(), shorter);
}

TEST_F(DeviceTableTest, DeviceKindOfByPrefix) {
  struct Case {
    const char* name;
    DeviceKind kind;
  };
  // The prefix counts with its closing bar and its case: "|FILE" and "|file|" are no kind, while
  // "|FILE|" is one even with nothing after it. External devices are the exception, since "|Z" or
  // "|z" is enough and no second bar is needed. The prefix must stand at the very start, so
  // "x|NULL|" is no kind either.
  const Case cases[] = {
      {"|FILE|/tmp/x", DeviceKind::File}, {"|FILE|", DeviceKind::File},
      {"|file|/tmp/x", DeviceKind::None}, {"|FILE", DeviceKind::None},
      {"|PIPE|ls", DeviceKind::Pipe},     {"|Pipe|ls", DeviceKind::None},
      {"|TCP|1:2", DeviceKind::Tcp},      {"|UDP|x", DeviceKind::Udp},
      {"|ICMP|x", DeviceKind::Icmp},      {"|COM|1", DeviceKind::Com},
      {"|LPT|1", DeviceKind::Lpt},        {"|NULL|", DeviceKind::Null},
      {"|null|", DeviceKind::None},       {"|STORE|^x", DeviceKind::Store},
      {"|DLL|", DeviceKind::Dll},         {"|PRN|", DeviceKind::Prn},
      {"|Zlib|p", DeviceKind::External},  {"|zlib|p", DeviceKind::External},
      {"|Z", DeviceKind::External},       {"|^x", DeviceKind::Caret},
      {"|", DeviceKind::None},            {"", DeviceKind::None},
      {"FILE", DeviceKind::None},         {"x|NULL|", DeviceKind::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(DeviceKindOf(Str(c.name))), static_cast<int>(c.kind)) << c.name;
  }
  EXPECT_EQ(DeviceKindOf(I32(12)), DeviceKind::None);
}

TEST_F(DeviceTableTest, OpenOfEachKindReachesItsOpenOrItsError) {
  struct Case {
    const char* name;
    ZErrorCode code;
    const char* place;
  };
  const Case cases[] = {
      {"|Znosuchlibrary|", ZErrorCode::LibraryLoad, "rt_zdll*2792"},
      {"|znosuchlibrary|", ZErrorCode::LibraryLoad, "rt_zdll*2792"},
      {"|UDP|x", ZErrorCode::Unimplemented, "rt_dev*327"},
      {"|LPT|1", ZErrorCode::Unimplemented, "rt_dev*361"},
      {"|ICMP|x", ZErrorCode::Device, "rt_dev*453"},
      {"|DLL|2", ZErrorCode::Device, "rt_dev*453"},
      {"|^x", ZErrorCode::Device, "rt_dev*453"},
      {"plain", ZErrorCode::Device, "rt_dev*453"},
      {"|file|/tmp/x", ZErrorCode::Device, "rt_dev*453"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each name is tried untimed and with a time-out, as a time-out must not turn these errors
    // into a plain $TEST of 0. The cast gives both list elements one type; without it the element
    // type could not be deduced from a bare nullptr and a pointer.
    for (const ORXValue* timeout : {static_cast<const ORXValue*>(nullptr), I32(1)}) {
      // $TEST starts at 1 so that a failing timed OPEN that set it to 0 would be noticed.
      WriteTest(1);
      EXPECT_TRUE(RaisesAt([&] { OpenDevice(Str(c.name), nullptr, 0, timeout, nullptr); }, c.code,
                           c.place));
      EXPECT_EQ(FindDevice(Str(c.name)), nullptr);
      EXPECT_EQ(ReadTest(), 1);  // an error leaves $TEST alone
    }
  }
  // None of the failed OPENs may have moved the current device.
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
}

TEST_F(DeviceTableTest, OpenOfTheEmptyNameRaisesM37) {
  EXPECT_TRUE(RaisesAt([] { OpenDevice(Str(""), nullptr, 0, nullptr, nullptr); },
                       ZErrorCode::Device, "rt_dev*155"));
  // $ECODE holds the standard error code between commas, in addition to the error code and place
  // that were raised.
  EXPECT_EQ(ECode(), ",M37,");
}

TEST_F(DeviceTableTest, NamesThatCannotBeStoredWholeAreRefused) {
  FreeDeviceTable();
  // Four records and names of at most 10 bytes. "|NULL|abcd" is 6 + 4 = 10 bytes and just fits;
  // "|NULL|abcde" has 11.
  InitDeviceTable(4, 10);
  // Freeing the table took the principal device with it, so a new one has to be allocated and set
  // before the OPENs below.
  SetPrincipalDevice(AllocDevice(Str("|DLL|")));
  // Exactly DeviceNameSize bytes is stored whole and found again.
  OpenDevice(Str("|NULL|abcd"), nullptr, 0, nullptr, nullptr);
  EXPECT_NE(FindDevice(Str("|NULL|abcd")), nullptr);
  // One byte more could never be found again: refused, with or without time-out.
  WriteTest(1);
  EXPECT_TRUE(RaisesAt([] { OpenDevice(Str("|NULL|abcde"), nullptr, 0, I32(1), nullptr); },
                       ZErrorCode::Device, "rt_dev*156"));
  EXPECT_EQ(ReadTest(), 1);
  // Nothing follows |NULL|abcd in the index, so the refused name was not entered under some
  // shortened form.
  EXPECT_EQ(TextOf(NextDeviceName(Str("|NULL|abcd"))), "");
  // A NUL byte would end the stored name early.
  EXPECT_TRUE(RaisesAt([] { OpenDevice(Str(std::string("|NULL|a\0b", 9)), nullptr, 0, nullptr,
                                       nullptr); },
                       ZErrorCode::Device, "rt_dev*157"));
  // Stored up to its NUL byte, the refused name would have turned up here as |NULL|a.
  EXPECT_EQ(FindDevice(Str("|NULL|a")), nullptr);
  // AllocDevice itself cuts the name to DeviceNameSize bytes.
  DeviceRecord* cut = AllocDevice(Str("|NULL|0123456789"));
  // 16 bytes are cut to 10: the 6 of "|NULL|" and the digits 0123. The full name then no longer
  // finds the record, which is why OPEN checks the length before a record is taken.
  EXPECT_EQ(Name(cut), "|NULL|0123");
  EXPECT_EQ(FindDevice(Str("|NULL|0123456789")), nullptr);
}

TEST_F(DeviceTableTest, TimedOpenSetsTestAndAnOpenDeviceIsNotOpenedAgain) {
  WriteTest(0);
  OpenDevice(Str("|NULL|a"), nullptr, 0, I32(1), Str("%Mn1"));
  EXPECT_EQ(ReadTest(), 1);
  DeviceRecord* d = FindDevice(Str("|NULL|a"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(TextOf(GetMnemonicSpace(d)), "%Mn1");
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());  // OPEN never changes $IO

  // Opened again: $TEST true when timed, nothing else changes.
  WriteTest(0);
  OpenDevice(Str("|NULL|a"), nullptr, 0, Dbl(0.5), Str("Other"));
  EXPECT_EQ(ReadTest(), 1);
  EXPECT_EQ(FindDevice(Str("|NULL|a")), d);
  // The second OPEN asked for "Other", but for a device that is already open the mnemonic space
  // argument is ignored.
  EXPECT_EQ(TextOf(GetMnemonicSpace(d)), "%Mn1");
  // The device sits in record 1. Record 2 still being free shows that the second OPEN did not
  // allocate a duplicate.
  EXPECT_EQ(DeviceRecordAt(2)->inUse, 0u);

  // Untimed OPEN leaves $TEST alone.
  WriteTest(0);
  OpenDevice(Str("|NULL|b"), nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(ReadTest(), 0);
  EXPECT_NE(FindDevice(Str("|NULL|b")), nullptr);
}

TEST_F(DeviceTableTest, MnemonicSpaceIsChecked) {
  struct Case {
    std::string text;
    bool ok;
  };
  // A mnemonic space is empty, or starts with a letter or "%" and goes on with letters and digits,
  // 31 bytes at most. "%" is accepted only in front, so "A%" fails, and \xE9 fails because only
  // ASCII letters count.
  const Case cases[] = {
      {"", true},          {"%", true},          {"A", true},         {"x1Y2", true},
      {"%ab9", true},      {std::string(31, 'm'), true},              {std::string(32, 'm'), false},
      {"1A", false},       {"A%", false},        {"A B", false},      {"A_B", false},
      {"\xE9", false},
  };
  DeviceRecord* d = AllocDevice(Str("|NULL|u"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_NO_THROW(OpenDevice(Str("|NULL|o" + c.text), nullptr, 0, nullptr, Str(c.text)));
      EXPECT_NO_THROW(UseDevice(Str("|NULL|u"), nullptr, 0, Str(c.text)));
      EXPECT_EQ(TextOf(GetMnemonicSpace(d)), c.text);
      // For the empty text the name opened is plain |NULL|o, the same one the refused cases expect
      // not to find. Left open, it would make their FindDevice check fail.
      CloseDevice(Str("|NULL|o" + c.text), nullptr, 0);
    } else {
      // Emptied first, so that the exact comparison with ",M36," does not depend on what an
      // earlier round left in $ECODE.
      ClearECode();
      EXPECT_TRUE(RaisesAt([&] { OpenDevice(Str("|NULL|o"), nullptr, 0, nullptr, Str(c.text)); },
                           ZErrorCode::MnemSpace, "rt_dev*135"));
      EXPECT_EQ(ECode(), ",M36,");
      EXPECT_EQ(FindDevice(Str("|NULL|o")), nullptr);
      EXPECT_TRUE(RaisesAt([&] { UseDevice(Str("|NULL|u"), nullptr, 0, Str(c.text)); },
                           ZErrorCode::MnemSpace, "rt_dev*589"));
    }
  }
  // A USE without mnemonic space keeps the stored one; a number is its text.
  UseDevice(Str("|NULL|u"), nullptr, 0, Str("Keep"));
  UseDevice(Str("|NULL|u"), nullptr, 0, nullptr);
  EXPECT_EQ(TextOf(GetMnemonicSpace(d)), "Keep");
  // The number is taken as the text "5", which starts with a digit and is refused like "1A".
  EXPECT_TRUE(RaisesAt([] { UseDevice(Str("|NULL|u"), nullptr, 0, I32(5)); },
                       ZErrorCode::MnemSpace, "rt_dev*589"));
}

TEST_F(DeviceTableTest, UseSelectsOpenDevicesAndZeroMeansThePrincipal) {
  DeviceRecord* d = OpenRecordingDevice("|NULL|r");
  // A device really named "00" is opened so that USE of "00" has something to select; the test can
  // then tell a name from another spelling of zero.
  DeviceRecord* zeros = AllocDevice(Str("00"));
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  EXPECT_EQ(CurrentDevice(), d);
  EXPECT_EQ(TextOf(GetIO(nullptr)), "|NULL|r");
  EXPECT_EQ(TextOf(GetPrincipal(nullptr)), "|DLL|");

  UseDevice(I32(0), nullptr, 0, nullptr);
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  UseDevice(Str("0"), nullptr, 0, nullptr);
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  UseDevice(Str("00"), nullptr, 0, nullptr);  // a name, not the principal device
  EXPECT_EQ(CurrentDevice(), zeros);

  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  // Not open, wrong case, another run of zeros, and empty: all four raise NotOpen, and the device
  // selected before them stays current.
  for (const char* name : {"|NULL|x", "|NULL|R", "000", ""}) {
    EXPECT_TRUE(RaisesAt([&] { UseDevice(Str(name), nullptr, 0, nullptr); }, ZErrorCode::NotOpen,
                         "rt_dev*572"))
        << name;
    EXPECT_EQ(CurrentDevice(), d);
  }
}

// The recording device logs a USE as the number of parameters and the mnemonic space, with "none"
// when the argument was null. The slot runs even when the device is already current, as the second
// call shows.
TEST_F(DeviceTableTest, UseCallsTheUseSlotAndAFailingUseKeepsTheCurrentDevice) {
  DeviceRecord* d = OpenRecordingDevice("|NULL|r");
  const DeviceParams pairs[2] = {{Str("MODE"), Str("T")}, {nullptr, I32(3)}};
  UseDevice(Str("|NULL|r"), pairs, 2, Str("Mn"));
  UseDevice(Str("|NULL|r"), pairs, 1, nullptr);
  EXPECT_EQ(gDeviceLog.calls, (std::vector<std::string>{"USE:2:Mn", "USE:1:none"}));
  EXPECT_EQ(CurrentDevice(), d);

  // Back to the principal device first. If the recording device were still current, the check
  // below could not tell whether the failing USE had switched to it.
  UseDevice(I32(0), nullptr, 0, nullptr);
  gDeviceLog.failUse = true;
  EXPECT_TRUE(RaisesAt([] { UseDevice(Str("|NULL|r"), nullptr, 0, nullptr); }, ZErrorCode::Device,
                       "rt_dev*453"));
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
}

TEST_F(DeviceTableTest, CloseReleasesTheRecordAndPassesOverWhatIsNotOpen) {
  DeviceRecord* d = OpenRecordingDevice("|NULL|r");
  // The error count is compared before and after, so an error that was raised and then swallowed
  // inside CLOSE would show up as well.
  const uint64_t errors = GetErrorState().count;
  CloseDevice(Str("|NULL|nope"), nullptr, 0);
  CloseDevice(Str("|DLL|"), nullptr, 0);
  CloseDevice(I32(0), nullptr, 0);
  EXPECT_EQ(GetErrorState().count, errors);
  EXPECT_EQ(PrincipalDevice()->inUse, 1u);
  EXPECT_TRUE(gDeviceLog.calls.empty());

  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  // USE logged an entry of its own; without the clear the log would not equal the single CLOSE
  // expected below.
  gDeviceLog.calls.clear();
  const DeviceParams pairs[1] = {{Str("DELETE"), nullptr}};
  CloseDevice(Str("|NULL|r"), pairs, 1);
  EXPECT_EQ(gDeviceLog.calls, std::vector<std::string>{"CLOSE:1"});
  EXPECT_EQ(d->inUse, 0u);
  // The closed device was the current one, so the current device falls back to the principal
  // instead of pointing at a freed record.
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  EXPECT_EQ(FindDevice(Str("|NULL|r")), nullptr);
  EXPECT_TRUE(RaisesAt([] { UseDevice(Str("|NULL|r"), nullptr, 0, nullptr); }, ZErrorCode::NotOpen,
                       "rt_dev*572"));

  // Closing a device that is not current leaves the current one.
  DeviceRecord* a = AllocDevice(Str("|NULL|a"));
  AllocDevice(Str("|NULL|b"));
  UseDevice(Str("|NULL|a"), nullptr, 0, nullptr);
  CloseDevice(Str("|NULL|b"), nullptr, 0);
  EXPECT_EQ(CurrentDevice(), a);
}

// The error from the device's CLOSE reaches the caller, yet the record is free, the principal is
// current again and the name has left the index. Otherwise a device whose CLOSE keeps failing
// would occupy its record and name for good.
TEST_F(DeviceTableTest, AFailingCloseStillFreesTheRecord) {
  DeviceRecord* d = OpenRecordingDevice("|NULL|r");
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  gDeviceLog.failClose = true;
  EXPECT_TRUE(RaisesAt([] { CloseDevice(Str("|NULL|r"), nullptr, 0); }, ZErrorCode::Device,
                       "rt_dev*453"));
  EXPECT_EQ(d->inUse, 0u);
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  EXPECT_EQ(TextOf(NextDeviceName(Str("|DLL|"))), "");
}

TEST_F(DeviceTableTest, ArgumentlessCloseClosesAllButThePrincipal) {
  OpenRecordingDevice("|NULL|r1");
  AllocDevice(Str("|NULL|n"));
  OpenRecordingDevice("|NULL|r2");
  UseDevice(Str("|NULL|n"), nullptr, 0, nullptr);
  CloseAllDevices();
  // Two entries for three closed devices: |NULL|n was only allocated and has no slot that logs.
  // The 0 is the parameter count, as an argumentless CLOSE has none to pass on.
  EXPECT_EQ(gDeviceLog.calls, (std::vector<std::string>{"CLOSE:0", "CLOSE:0"}));
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
  EXPECT_EQ(PrincipalDevice()->inUse, 1u);
  // Starts at 1 because record 0 is the principal device, which must remain in use.
  for (uint32_t i = 1; i < DeviceTableSize(); ++i) EXPECT_EQ(DeviceRecordAt(i)->inUse, 0u) << i;
  EXPECT_EQ(TextOf(NextDeviceName(Str(""))), "|DLL|");
  EXPECT_EQ(TextOf(NextDeviceName(Str("|DLL|"))), "");
  // Without a table it does nothing.
  FreeDeviceTable();
  EXPECT_NO_THROW(CloseAllDevices());
}

TEST_F(DeviceTableTest, ClosingThePrincipalRecordAtReleaseLeavesNoPrincipal) {
  DeviceRecord* principal = PrincipalDevice();
  // CloseDevice passes over the principal device, but closing by record does not. Both the
  // principal and the current pointer must then become null, or they would go on naming a freed
  // record.
  CloseDeviceRecord(principal, nullptr, 0);
  EXPECT_EQ(PrincipalDevice(), nullptr);
  EXPECT_EQ(CurrentDevice(), nullptr);
  EXPECT_EQ(principal->inUse, 0u);
}

TEST_F(DeviceTableTest, RestorePrincipalDeviceOnlyWhenFlagged) {
  DeviceRecord* d = AllocDevice(Str("|NULL|a"));
  UseDevice(Str("|NULL|a"), nullptr, 0, nullptr);
  // The flag is passed by address and decides alone: at 0 the call leaves the current device as it
  // is, at 1 it goes back to the principal.
  uint32_t flag = 0;
  RestorePrincipalDevice(&flag);
  EXPECT_EQ(CurrentDevice(), d);
  flag = 1;
  RestorePrincipalDevice(&flag);
  EXPECT_EQ(CurrentDevice(), PrincipalDevice());
}

TEST_F(DeviceTableTest, AbsentSlotsGiveTheDefaults) {
  // The stand-in principal device has no slot at all.
  EXPECT_EQ(Describe(IoReadStr(nullptr, nullptr, nullptr)), "string:");
  WriteTest(1);
  // The arguments after the first are length and time-out. On a device with a ReadStr slot a timed
  // read of length 0 sets $TEST to 0; here the missing slot is noticed first, so $TEST keeps its
  // 1.
  EXPECT_EQ(Describe(IoReadStr(nullptr, I32(0), I32(1))), "string:");
  EXPECT_EQ(ReadTest(), 1);  // no ReadStr: $TEST is left alone even for #0
  EXPECT_EQ(Describe(IoReadChar(nullptr, I32(1))), "int32:-1");
  // The getters share one signature, so the list deduces a single function pointer type. Their
  // default is 0, unlike IoReadChar, whose -1 cannot be mistaken for a character code.
  for (auto getter : {IoGetX, IoGetY, IoGetKEY, IoGetZA, IoGetZB}) {
    EXPECT_EQ(Describe(getter(nullptr)), "int32:0");
  }
  EXPECT_EQ(Describe(GetZEOF()), "int32:0");
  EXPECT_NO_THROW(IoWriteStr(Str("x")));
  EXPECT_NO_THROW(IoWriteNL());
  EXPECT_NO_THROW(IoWriteFF());
  EXPECT_NO_THROW(IoWriteChar(I32(65)));
  EXPECT_NO_THROW(IoWriteTAB(I32(5)));
  EXPECT_NO_THROW(IoSetKEY(Str("k")));
  EXPECT_NO_THROW(IoSetX(I32(3)));
  // The check runs even without the slot.
  EXPECT_TRUE(RaisesAt([] { IoSetY(I32(-1)); }, ZErrorCode::IllegalValue, "rt_dev*1391"));
}

TEST_F(DeviceTableTest, EntryPointsReachTheCurrentDevicesSlots) {
  OpenRecordingDevice("|NULL|r");
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  gDeviceLog.calls.clear();
  // IoWriteStr turns its value into text before the slot sees it, hence "W:.5" without a leading
  // zero. The character, tab, $X and $Y values reach their slots with their type unchanged, hence
  // entries such as "SX:double:2.7".
  IoWriteStr(Dbl(0.5));
  IoWriteNL();
  IoWriteFF();
  IoWriteChar(I32(65));
  IoWriteTAB(Str("12"));
  IoSetX(Dbl(2.7));
  IoSetY(Str("4abc"));
  const std::vector<std::string> expected = {"W:.5",        "NL",       "FF",        "C:int32:65",
                                             "T:string:12", "SX:double:2.7", "SY:string:4abc"};
  EXPECT_EQ(gDeviceLog.calls, expected);
  gDeviceLog.x = 9;
  EXPECT_EQ(Describe(IoGetX(nullptr)), "int32:9");
  EXPECT_EQ(Describe(IoGetY(nullptr)), "int32:7");
  EXPECT_EQ(Describe(IoGetKEY(nullptr)), "int32:0");  // the recording kind has no GetKEY
}

TEST_F(DeviceTableTest, CheckXYValueRefusesOnlyNegativeNumbers) {
  struct Case {
    const ORXValue* value;
    bool refused;
  };
  // The sign is tested after truncation towards zero: -0.5 and "-0.9" become 0 and pass, while
  // -1.5 and "-1x" become -1 and are refused. The value -(1LL << 40) has 32 zero low bits, so a
  // check that first cut it to 32 bits would see 0 and wrongly accept it.
  const Case cases[] = {
      {I32(0), false},       {I32(5), false},         {Dbl(2.7), false},      {Dbl(-0.5), false},
      {Str("abc"), false},   {Str("-0.9"), false},    {I64(1LL << 40), false}, {I32(-1), true},
      {Str("-1x"), true},    {Dbl(-1.5), true},       {I64(-(1LL << 40)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.value));
    if (c.refused) {
      ClearECode();
      EXPECT_TRUE(RaisesAt([&] { CheckXYValue(c.value); }, ZErrorCode::IllegalValue, "rt_dev*1391"));
      EXPECT_EQ(ECode(), ",M43,");
    } else {
      EXPECT_NO_THROW(CheckXYValue(c.value));
    }
  }
}

TEST_F(DeviceTableTest, ReadWithALengthCallsTheDeviceOnlyForAPositiveLength) {
  OpenRecordingDevice("|NULL|r");
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  gDeviceLog.calls.clear();
  EXPECT_EQ(TextOf(IoReadStr(nullptr, nullptr, nullptr)), "read");
  // The length is made a whole int32 before the device sees it: "5.9x" gives 5.9 and then 5, and
  // 1e12 saturates at 2147483647 in the next call instead of wrapping.
  EXPECT_EQ(TextOf(IoReadStr(nullptr, Str("5.9x"), I32(2))), "read");
  EXPECT_EQ(TextOf(IoReadStr(nullptr, Dbl(1e12), nullptr)), "read");
  EXPECT_EQ(gDeviceLog.calls,
            (std::vector<std::string>{"R:none:none", "R:int32:5:int32:2",
                                      "R:int32:2147483647:none"}));
  gDeviceLog.calls.clear();
  // All four lengths come to 0 or less: "abc" has no numeric value and 0.9 truncates to 0. The
  // device is not called and the result is empty. With a time-out $TEST becomes 0; without one it
  // keeps its 1.
  for (const ORXValue* length : {I32(0), I32(-3), Str("abc"), Dbl(0.9)}) {
    WriteTest(1);
    EXPECT_EQ(Describe(IoReadStr(nullptr, length, I32(5))), "string:");
    EXPECT_EQ(ReadTest(), 0);
    WriteTest(1);
    EXPECT_EQ(Describe(IoReadStr(nullptr, length, nullptr)), "string:");
    EXPECT_EQ(ReadTest(), 1);
  }
  EXPECT_TRUE(gDeviceLog.calls.empty());
}

// FreshLine asks the device for its column and writes a line end only when that is not 0. The
// principal device has no GetX, so its column reads as the default 0.
TEST_F(DeviceTableTest, FreshLineWritesALineEndOnlyAwayFromColumnZero) {
  OpenRecordingDevice("|NULL|r");
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  gDeviceLog.calls.clear();
  gDeviceLog.x = 0;
  FreshLine();
  EXPECT_TRUE(gDeviceLog.calls.empty());
  gDeviceLog.x = 3;
  FreshLine();
  EXPECT_EQ(gDeviceLog.calls, std::vector<std::string>{"NL"});
  // A device without GetX never gets the extra line end.
  UseDevice(I32(0), nullptr, 0, nullptr);
  EXPECT_NO_THROW(FreshLine());
}

TEST_F(DeviceTableTest, HexDumpWritesNumberedLinesOfSixteenBytes) {
  OpenRecordingDevice("|NULL|r");
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  gDeviceLog.calls.clear();
  gDeviceLog.x = 0;
  HexDump(Str(""));
  EXPECT_TRUE(gDeviceLog.calls.empty());

  gDeviceLog.x = 4;  // not at column 0: one line end first
  // 15 letters and \x01 fill the first line of 16 bytes; \x7F is the 17th byte and starts a second
  // line.
  std::string text = "ABCDEFGHIJKLMNO";
  text += '\x01';
  text += '\x7F';
  HexDump(Str(text));
  // The five calls are the leading line end, then a text and a line end for each of the two lines.
  ASSERT_EQ(gDeviceLog.calls.size(), 5u);
  EXPECT_EQ(gDeviceLog.calls[0], "NL");
  EXPECT_EQ(gDeviceLog.calls[1],
            "W:0000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 01        ABCDEFGHIJKLMNO.");
  EXPECT_EQ(gDeviceLog.calls[2], "NL");
  // Each byte takes three characters, two digits and a space. The 15 missing bytes are padded with
  // 15 * 3 = 45 spaces, so the text column starts at the same place as in a full line. \x01 above
  // appears as a dot, whereas \x7F is written as it is.
  EXPECT_EQ(gDeviceLog.calls[3], "W:0001: 7F " + std::string(15 * 3, ' ') + "       \x7F");
  EXPECT_EQ(gDeviceLog.calls[4], "NL");

  // A number is dumped as its text.
  gDeviceLog.calls.clear();
  gDeviceLog.x = 0;
  HexDump(I32(-12));
  ASSERT_EQ(gDeviceLog.calls.size(), 2u);
  EXPECT_EQ(gDeviceLog.calls[0], "W:0000: 2D 31 32 " + std::string(13 * 3, ' ') + "       -12");
}

TEST_F(DeviceTableTest, HexDumpCountsLinesNotBytes) {
  OpenRecordingDevice("|NULL|r");
  UseDevice(Str("|NULL|r"), nullptr, 0, nullptr);
  gDeviceLog.calls.clear();
  // 321 bytes give 20 full lines and one line with a single byte. Each line is a text and a line
  // end, so 21 * 2 = 42 calls.
  HexDump(Str(std::string(16 * 20 + 1, 'z')));
  ASSERT_EQ(gDeviceLog.calls.size(), 42u);
  // Line n is logged at index 2 * n, and its number is written in hexadecimal: 19 is 0013 and 20
  // is 0014. Byte offsets would have read 0130 and 0140.
  EXPECT_EQ(gDeviceLog.calls[2 * 19].substr(0, 8), "W:0013: ");
  EXPECT_EQ(gDeviceLog.calls[2 * 20].substr(0, 8), "W:0014: ");
}

// $DEVICE keeps the type of the assigned value, so an integer comes back as int32 and not as text.
// Before any assignment it reads as the empty string.
TEST_F(DeviceTableTest, DeviceVariableKeepsTheValueAsAssigned) {
  EXPECT_EQ(Describe(GetDeviceVar()), "string:");
  SetDeviceVar(I32(5));
  EXPECT_EQ(Describe(GetDeviceVar()), "int32:5");
  SetDeviceVar(Dbl(1.25));
  EXPECT_EQ(Describe(GetDeviceVar()), "double:1.25");
  SetDeviceVar(Str("1,Device busy"));
  EXPECT_EQ(Describe(GetDeviceVar()), "string:1,Device busy");
  // Assigning its own value, then the empty string.
  SetDeviceVar(GetDeviceVar());
  // The value assigned came from the variable itself, so the old storage must not be released
  // before the new value has been taken from it.
  EXPECT_EQ(Describe(GetDeviceVar()), "string:1,Device busy");
  SetDeviceVar(Str(""));
  EXPECT_EQ(Describe(GetDeviceVar()), "string:");
  // Freed with the table.
  SetDeviceVar(Str("x"));
  FreeDeviceTable();
  EXPECT_EQ(Describe(GetDeviceVar()), "string:");
}

}  // namespace
}  // namespace orx::test
