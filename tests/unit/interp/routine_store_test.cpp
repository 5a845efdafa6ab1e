// Routines from source to slot: compilation into ^rOBJ with its reports,
// the routine cache (hits, checks, pages, eviction), the 16 routine slots
// and their invalidation, labels, line walks and pool constants, over a real
// datafile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp/rt_compile_routine.h"
#include "core/rt_collate.h"
#include "core/rt_crc.h"
#include "db/db_rou_mgr.h"
#include "dev/rt_dev.h"
#include "dev/rt_dev_dll.h"
#include "core/orx_perf.h"
#include "global_run_test_support.h"
#include "interp/orx_global.h"
#include "db/orx_naked.h"
#include "func/rt_func_ref.h"
#include "interp/orx_routine_slots.h"
#include "compiler/rt_entry_ref.h"
#include "orvexlet.h"
#include "routine_test_support.h"

namespace orx {
namespace {

using test::Str;
using test::TextOf;
using Bytes = std::vector<uint8_t>;

// Filled by the two device callbacks below, which have no other place to put their result. One
// entry stands for one write, and SetUp clears it so that a test sees its own reports.
std::vector<std::string> gOutput;

// A value starts with a 16-bit head. Below 0x8000 the head is the length of the string whose bytes
// follow at offset 2, and from there up it marks something other than a string, which is recorded
// as a fixed word.
DeviceStatus CaptureWriteStr(VMInterface*, const ORXValue* v) {
  uint16_t head;
  std::memcpy(&head, v, 2);
  gOutput.push_back(head < 0x8000 ? std::string(reinterpret_cast<const char*>(v) + 2, head)
                                  : "<number>");
  return DeviceStatusDone;
}
DeviceStatus CaptureWriteNL(VMInterface*) {
  gOutput.push_back("NL");
  return DeviceStatusDone;
}

// Reads through memcpy, since pool, label and code offsets need not be aligned. The caller must
// make sure that at + 2 lies within the vector.
uint16_t U16(const Bytes& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// An object whose pool holds one string of `fill` bytes and whose code is
// the closing record alone: 31 + fill bytes in all.
Bytes SizedObject(size_t fill, char c = 'x') {
  // Day and seconds stay 0, which the loader accepts. The label table is empty, so the object has
  // no entry to look up.
  Bytes b(26, 0);
  const uint32_t signature = 0x00E00DBCu;
  const uint32_t version = 1;
  std::memcpy(b.data(), &signature, 4);
  std::memcpy(b.data() + 4, &version, 4);
  // The pool is the string plus its 2-byte head. The largest fill used here is 32736, which keeps
  // this within 16 bits and the head below 0x8000, where it still reads as a string length.
  const uint16_t pool = static_cast<uint16_t>(fill + 2);
  const uint16_t labels = 0;
  const uint16_t code = 3;
  std::memcpy(b.data() + 20, &pool, 2);
  std::memcpy(b.data() + 22, &labels, 2);
  std::memcpy(b.data() + 24, &code, 2);
  const uint16_t head = static_cast<uint16_t>(fill);
  b.push_back(static_cast<uint8_t>(head & 0xFF));
  b.push_back(static_cast<uint8_t>(head >> 8));
  b.insert(b.end(), fill, static_cast<uint8_t>(c));
  b.insert(b.end(), {3, 0, 0xCE});
  // Taken last, because it covers the pool and code just appended.
  const uint32_t crc = Crc32(b.data() + 26, static_cast<int32_t>(b.size() - 26));
  std::memcpy(b.data() + 16, &crc, 4);
  return b;
}

class RoutineStoreTest : public test::GlobalRunTest {
 public:
  // The base class must have set up the datafile first, and the device table must exist before a
  // device is created in it.
  void SetUp() override {
    test::GlobalRunTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the rest builds on it.
    if (HasFatalFailure()) return;
    test::ForgetRoutines();
    gOutput.clear();
    InitDeviceTable(16, 400);
    // The braces clear all callbacks. The two set below are what the compiler's reports go
    // through.
    VMSettings settings{};
    settings.DevWriteStr = CaptureWriteStr;
    settings.DevWriteNL = CaptureWriteNL;
    SetPrincipalDevice(CreateHostDevice(settings));
  }
  void TearDown() override {
    // The teardown runs backwards: devices are closed while their table still exists, and cached
    // routines are dropped before the base class takes down what they came from.
    CloseAllDevices();
    FreeDeviceTable();
    test::ForgetRoutines();
    test::GlobalRunTest::TearDown();
  }

  // ^rOBJ(name) as bytes; empty when there is none.
  Bytes ObjectOf(const std::string& name) {
    // The reference and the value are temporaries of the string stack. The bytes are copied into
    // the returned vector before the guard is destroyed.
    StringStackGuard guard;
    const ORXValue* v = GlobalGet(PushRoutineObjectReference(nullptr, Str(name)), nullptr);
    if (v == nullptr || !IsString(v)) return {};
    return Bytes(StringData(v), StringData(v) + StringLength(v));
  }
  // Stores the bytes with a plain global SET, so even an invalid object gets into ^rOBJ. The cache
  // and the slots are left to what that SET triggers by itself.
  void SetObject(const std::string& name, const Bytes& object) {
    StringStackGuard guard;
    GlobalSet(PushRoutineObjectReference(nullptr, Str(name)),
              MakeStringValue(object.data(), static_cast<uint32_t>(object.size())));
  }
  // Unlike SetObject this goes through the routine manager, which leaves the object in the cache
  // and refuses names it can't hold.
  void Save(const std::string& name, const Bytes& object) {
    StringStackGuard guard;
    SaveRoutineObject(0, Str(name),
                      MakeStringValue(object.data(), static_cast<uint32_t>(object.size())));
  }
  bool Cached(const std::string& name) {
    StringStackGuard guard;
    return IsRoutineCached(0, Str(name));
  }
  // Selects without the CRC check, in the job's namespace, and returns the CRC of the object now
  // in the slot.
  uint32_t Select(const std::string& name) {
    StringStackGuard guard;
    return SelectRoutine(nullptr, Str(name), 0, 0);
  }
  // The name is built from bytes and a length. It is empty when the current slot holds no routine.
  std::string Current() {
    const RoutineName n = CurrentRoutineSlotName();
    return std::string(n.bytes, n.length);
  }
  std::string SlotName(int slot) {
    const RoutineName n = RoutineSlotName(slot);
    return std::string(n.bytes, n.length);
  }
  std::string JobNamespace() {
    const JobRecord* job = CurrentJobRecord();
    return std::string(job->namespaceName, job->namespaceLength);
  }
  // The byte offset of the n-th line record (0 the first) of the current routine.
  uint64_t RecordOffset(int n) {
    // Each record starts with its own 16-bit length, which counts these two bytes too, so adding
    // the lengths leads from one record to the next. For "A Q" record 1 is at 4 and record 2 at 7,
    // the end of the code.
    uint64_t at = 0;
    for (int i = 0; i < n; ++i) {
      const uint8_t* record = RoutineLineAt(at);
      // EXPECT, since a fatal assertion can't be used in a function that returns a value. The
      // return below then stops the walk before the null is read.
      EXPECT_NE(record, nullptr);
      if (record == nullptr) return at;
      uint16_t length;
      std::memcpy(&length, record, 2);
      at += length;
    }
    return at;
  }
};

// ---------------------------------------------------------------------------
// Compilation.

TEST_F(RoutineStoreTest, TheOneLineRoutineGivesTheSmallestObject) {
  // StoreRoutine returns 0 when an object was made and 1 when there is none.
  ASSERT_EQ(test::StoreRoutine("T", {"A Q"}), 0);
  const Bytes object = ObjectOf("T");
  // 26 bytes of header, 3 of pool, 6 of labels and 7 of code. The three sizes are checked one by
  // one below.
  ASSERT_EQ(object.size(), 42u);
  EXPECT_EQ(U32(object, 0), 0x00E00DBCu);
  EXPECT_EQ(U32(object, 4), 1u);
  EXPECT_EQ(U16(object, 20), 3);
  EXPECT_EQ(U16(object, 22), 6);
  EXPECT_EQ(U16(object, 24), 7);
  EXPECT_EQ(
      Bytes(object.begin() + 26, object.end()),
      (Bytes{0x01, 0x00, 'A', 0, 0, 0, 0, 0xFF, 0xFF, 0x04, 0x00, 0xE0, 0xCD, 0x03, 0x00, 0xCE}));
  EXPECT_EQ(U32(object, 16), Crc32(object.data() + 26, 16));
  // The seconds since midnight, so less than the 86400 of a day.
  EXPECT_LT(U32(object, 12), 86400u);
  {
    StringStackGuard guard;
    const int64_t today = ValueToInt64(GetHorolog());
    // $HOROLOG reads as a number up to its comma, which is the day. A difference of one day is
    // allowed for a run that passes midnight between the compile and this line.
    EXPECT_LE(std::llabs(static_cast<long long>(U32(object, 8)) - today), 1);
  }
  EXPECT_TRUE(gOutput.empty());
  EXPECT_TRUE(IsValidRoutineObject(object.data(), object.size()));
}

TEST_F(RoutineStoreTest, LabelsAreSortedByCollation) {
  ASSERT_EQ(test::StoreRoutine("S", {"ZED Q", "B Q", "10 Q", "%X Q", "A(P) Q", "b Q"}), 0);
  const Bytes object = ObjectOf("S");
  const uint16_t pool = U16(object, 20);
  const uint16_t labels = U16(object, 22);
  // Six labels at 6 bytes each.
  ASSERT_EQ(labels, 36);
  StringStackGuard guard;
  const uint8_t* p = object.data() + 26;
  // Comparing each entry with the one before it is enough to prove the whole order. The strict
  // comparison also excludes equal names.
  for (size_t i = 1; i < labels / 6u; ++i) {
    // The label table follows the pool, so entry i is at 26 + pool + 6 * i. Its name field is an
    // offset into the pool, not into the object.
    const LabelEntry a = ReadLabelEntry(object.data() + 26 + pool + 6 * (i - 1));
    const LabelEntry b = ReadLabelEntry(object.data() + 26 + pool + 6 * i);
    EXPECT_LT(CollateCompareStrings(AsValue(p + a.name), AsValue(p + b.name)), 0) << i;
  }
  Select("S");
  const LabelEntry* entry = nullptr;
  // The result is the number of formals: 1 for A(P), and -1 for a label without a formal list.
  EXPECT_EQ(FindLabel(Str("A"), &entry), 1);
  ASSERT_NE(entry, nullptr);
  // A is the fifth source line and so record 4. Sorting the table must not change the lines the
  // entries point at.
  EXPECT_EQ(entry->line, RecordOffset(4));
  // The number 10 has to find the label written as "10", so the lookup compares by text.
  EXPECT_EQ(FindLabel(PushInt32(10), &entry), -1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->line, RecordOffset(2));
  // Upper and lower case differ in labels: b is record 5, while B is record 1.
  EXPECT_EQ(FindLabel(Str("b"), &entry), -1);
  EXPECT_EQ(entry->line, RecordOffset(5));
}

TEST_F(RoutineStoreTest, ASyntaxErrorIsReportedAndCompiledIntoItsLine) {
  ASSERT_EQ(test::StoreRoutine("T", {"A W 1", "B W $$$"}), 0);
  // A report is four writes: place and source line, a new line, the error code, a new line. Lines
  // count from 0, so the second is +1.
  EXPECT_EQ(gOutput, (std::vector<std::string>{" ERROR: +1^T B W $$$", "NL", "<SYNTAX>", "NL"}));
  Select("T");
  const uint8_t* second = RoutineLineAt(RecordOffset(1));
  ASSERT_NE(second, nullptr);
  uint16_t length;
  std::memcpy(&length, second, 2);
  // The record ends in FE 85, where the record of a good line such as "A Q" ends in CD.
  EXPECT_EQ(second[length - 2], 0xFE);
  EXPECT_EQ(second[length - 1], 0x85);
}

TEST_F(RoutineStoreTest, ALineOfNoFormKeepsItsPlaceAndRaisesWhenRun) {
  ASSERT_EQ(test::StoreRoutine("T", {"A Q", "B(X Q", "C Q"}), 0);
  // The missing parenthesis makes it impossible to read the line as label and code, yet the
  // routine still compiles.
  EXPECT_EQ(gOutput, (std::vector<std::string>{" ERROR: +1^T B(X Q", "NL", "<SYNTAX>", "NL"}));
  Select("T");
  // One record per source line: C is the third record, LAB+n counts lines.
  const LabelEntry* entry = nullptr;
  FindLabel(Str("C"), &entry);
  ASSERT_NE(entry, nullptr);
  // If the bad line had been dropped, C would be record 1 and every offset counted across that
  // line would be one short.
  EXPECT_EQ(entry->line, RecordOffset(2));
  const uint8_t* second = RoutineLineAt(RecordOffset(1));
  ASSERT_NE(second, nullptr);
  uint16_t length;
  std::memcpy(&length, second, 2);
  // Two bytes of length, 01, the pool offset and FE 85 make 6, the least that the reads below
  // need.
  ASSERT_GE(length, 6);
  EXPECT_EQ(second[2], 0x01) << "the line text as a pool constant";
  // The byte after 01 is the constant's offset in the pool.
  EXPECT_EQ(TextOf(PushConstant(second[3])), "B(X Q");
  EXPECT_EQ(second[length - 2], 0xFE);
  EXPECT_EQ(second[length - 1], 0x85);
  // Walking four records ends exactly at the code size, so there is neither a missing nor an extra
  // record.
  EXPECT_EQ(RecordOffset(4), RoutineCodeSize()) << "three lines and the closing record";
}

TEST_F(RoutineStoreTest, ReportsOfRoutinesThatGiveNoObject) {
  // No source: NOROUTINE, and an older object is gone.
  SetObject("NOPE", SizedObject(10));
  {
    StringStackGuard guard;
    // The result is 1, and the report names line +0 because there is no source line to point at.
    EXPECT_EQ(CompileRoutine(Str("NOPE")), 1u);
  }
  // The text after the place is empty for the same reason.
  EXPECT_EQ(gOutput, (std::vector<std::string>{" ERROR: +0^NOPE ", "NL", "<NOROUTINE>", "NL"}));
  EXPECT_TRUE(ObjectOf("NOPE").empty());

  gOutput.clear();
  // The second of two equal labels is the one reported, at +1. In contrast to a syntax error this
  // leaves no object at all.
  EXPECT_EQ(test::StoreRoutine("TWICE", {"A Q", "A Q"}), 1);
  EXPECT_EQ(gOutput,
            (std::vector<std::string>{" ERROR: +1^TWICE A Q", "NL", "<LABELREDEF>", "NL"}));
  EXPECT_TRUE(ObjectOf("TWICE").empty());

  // Too much code for one object: the compile stops at the full tape.
  gOutput.clear();
  // Each line has nine assignments, so 1200 of them go well past what one object can hold.
  std::vector<std::string> lines(1200, " S A=1,B=2,C=3,D=4,E=5,F=6,G=7,H=8,I=9");
  EXPECT_EQ(test::StoreRoutine("BIG", lines), 1);
  // The line at which the tape fills up isn't fixed here. The check is on the error code, which
  // stands next to last in the output, before the closing new line.
  ASSERT_GE(gOutput.size(), 4u);
  EXPECT_EQ(gOutput[gOutput.size() - 2], "<MAXOBJCODE>");
  EXPECT_TRUE(ObjectOf("BIG").empty());
}

TEST_F(RoutineStoreTest, AnObjectMayTakeAllOf32767BytesButNotMore) {
  // One string constant of n bytes: the object grows by one byte per byte.
  auto line = [](size_t n) { return "A W \"" + std::string(n, 'x') + "\""; };
  ASSERT_EQ(test::StoreRoutine("M", {line(100)}), 0);
  // Measuring a short routine first avoids building header, label and code sizes into the test. If
  // 100 characters gave 150 bytes, the longest string that fits would be 100 + (32767 - 150) =
  // 32717.
  const size_t base = ObjectOf("M").size();
  const size_t fits = 100 + (32767 - base);
  ASSERT_EQ(test::StoreRoutine("M", {line(fits)}), 0);
  // 32767 is 0x7FFF, the longest string whose head is still below 0x8000. The object is stored as
  // one string value and so can't be longer.
  EXPECT_EQ(ObjectOf("M").size(), 32767u);
  gOutput.clear();
  // One character more gives 32768 bytes. The report carries +0, as the size belongs to the
  // routine and not to one line, and the object from the compile before is removed.
  EXPECT_EQ(test::StoreRoutine("M", {line(fits + 1)}), 1);
  EXPECT_EQ(gOutput, (std::vector<std::string>{" ERROR: +0^M ", "NL", "<MAXOBJCODE>", "NL"}));
  EXPECT_TRUE(ObjectOf("M").empty());
}

TEST_F(RoutineStoreTest, CompilationStopsAtTheFirstMissingLine) {
  ASSERT_EQ(test::StoreRoutine("GAP", {"A Q", " Q", " Q", "D Q"}), 0);
  Run(R"(K ^ROUTINE("GAP",4) S ^ROUTINE("GAP",5)="E Q")");
  {
    StringStackGuard guard;
    // The gap counts as the end of the source, not as an error.
    ASSERT_EQ(CompileRoutine(Str("GAP")), 0u);
  }
  Select("GAP");
  EXPECT_EQ(RecordOffset(4), RoutineCodeSize()) << "three lines and the closing record";
  const LabelEntry* entry = nullptr;
  // E stands after the gap, so it must be unknown to the compiled routine.
  EXPECT_TRUE(test::RaisesAt([&] { FindLabel(Str("E"), &entry); }, ZErrorCode::NoLine,
                             "orx_runtime_util*1178"));
}

TEST_F(RoutineStoreTest, ViewCompilesFromMCodeAndLeavesECodeAlone) {
  Run(R"(S ^ROUTINE("V",1)="A(X) Q X*2",^ROUTINE("V")=1 S R=$VIEW("ROU","c","V"))");
  // $VIEW passes on the compiler's result: 0 when the object was made, 1 when not.
  EXPECT_EQ(Var("R"), "0");
  EXPECT_EQ(ObjectOf("V").size() > 26, true);
  // A failed compile shows in the result alone. $ECODE stays empty, so M code has to look at the
  // returned number.
  Run(R"(S ^ROUTINE("W",1)="A Q",^ROUTINE("W",2)="A Q" S R=$VIEW("ROU","c","W"),E=$ECODE)");
  EXPECT_EQ(Var("R"), "1");
  EXPECT_EQ(Var("E"), "");
  EXPECT_EQ(Eval(R"($VIEW("ROU","c","NOSOURCE"))"), "1");
}

// ---------------------------------------------------------------------------
// The routine cache.

TEST_F(RoutineStoreTest, AHitNeverReadsTheStoreAgain) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  const Bytes good = ObjectOf("R");
  // The compile itself leaves the object in the cache. Without this, the first load would be a hit
  // and the read counters would stay at 0.
  ReleaseRoutineCache();
  PerfCounters counters{};
  // The counters are a global pointer, pointed at a local block for this test so that reads made
  // earlier don't count.
  PerfCounters* saved = gPerfCounters.exchange(&counters);
  // Puts the old pointer back when the test leaves early or by an exception too. It is declared
  // after the counters and so runs while they still exist.
  struct Back {
    PerfCounters* saved;
    ~Back() { gPerfCounters.store(saved); }
  } back{saved};
  // Static, because a buffer for the largest value is big for the stack, and aligned so that it
  // can be used as a value in place.
  alignas(8) static uint8_t out[kMaxValueImage];
  for (int i = 0; i < 3; ++i) {
    // Cleared in each round, so a load that copies nothing can't pass on the bytes of the round
    // before.
    std::memset(out, 0, sizeof out);
    StringStackGuard guard;
    EXPECT_EQ(LoadRoutine(0, Str("R"), AsValue(out), 0, 0, 0, 0), 1);
    // The first two bytes are the string's length and the object follows them.
    EXPECT_EQ(Bytes(out + 2, out + 2 + U16(Bytes(out, out + 2), 0)), good) << i;
  }
  // Three loads but one read: the first fills the cache and the other two are served from it.
  EXPECT_EQ(counters.running[kPerfRoutineRead].load(), 1u) << "read from the store once";
  EXPECT_EQ(counters.running[kPerfGlobalsRead].load(), 1u);

  // Any SET of ^rOBJ drops the cached copy; a spoilt object is then refused.
  SetObject("R", Bytes{1, 2, 3});
  EXPECT_FALSE(Cached("R"));
  StringStackGuard guard;
  // Place 512 is an object that was found but isn't well formed. It must not enter the cache, or
  // later loads would be given it without a check.
  EXPECT_TRUE(test::RaisesAt([&] { LoadRoutine(0, Str("R"), AsValue(out), 0, 0, 0, 0); },
                             ZErrorCode::NoRoutine, "db_rou_mgr*512"));
  EXPECT_FALSE(Cached("R"));
  // The refused load had to go to the store as well, which makes two.
  EXPECT_EQ(counters.running[kPerfRoutineRead].load(), 2u);
}

TEST_F(RoutineStoreTest, ACheckedLoadOfTheSameObjectCopiesNothing) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  const Bytes good = ObjectOf("R");
  alignas(8) static uint8_t out[kMaxValueImage];
  // AA differs from the first byte of an object, which is BC, so a copy would show in the byte
  // checked below.
  std::memset(out, 0xAA, sizeof out);
  StringStackGuard guard;
  // The four numbers ask for a check and give the CRC, day and seconds the caller already holds.
  // When all three match, just the length is written.
  LoadRoutine(0, Str("R"), AsValue(out), 1, U32(good, 16), U32(good, 8), U32(good, 12));
  EXPECT_EQ(U16(Bytes(out, out + 2), 0), good.size());
  EXPECT_EQ(out[2], 0xAA) << "the caller's bytes stay";
  // A CRC that is off by one makes the caller's copy stale, and the whole object is copied over
  // the AA bytes.
  LoadRoutine(0, Str("R"), AsValue(out), 1, U32(good, 16) + 1, U32(good, 8), U32(good, 12));
  EXPECT_EQ(Bytes(out + 2, out + 2 + good.size()), good);
}

TEST_F(RoutineStoreTest, NamesTheCacheCannotHoldAreRefused) {
  // 32 bytes is the limit of a name, so the two names stand on either side of it.
  const std::string longest(32, 'L');
  const std::string tooLong(33, 'L');
  alignas(8) static uint8_t out[kMaxValueImage];
  StringStackGuard guard;
  // An empty name and one that is too long are refused at places of their own, and both as a
  // missing routine. Saving raises a name error instead.
  EXPECT_TRUE(test::RaisesAt([&] { LoadRoutine(0, Str(""), AsValue(out), 0, 0, 0, 0); },
                             ZErrorCode::NoRoutine, "db_rou_mgr*397"));
  EXPECT_TRUE(test::RaisesAt([&] { LoadRoutine(0, Str(tooLong), AsValue(out), 0, 0, 0, 0); },
                             ZErrorCode::NoRoutine, "db_rou_mgr*398"));
  const Bytes object = SizedObject(5);
  EXPECT_TRUE(test::RaisesAt([&] { Save(tooLong, object); }, ZErrorCode::Name, "db_rou_mgr*1301"));
  // The name is checked before anything is written, so the refused save leaves nothing in ^rOBJ.
  EXPECT_TRUE(ObjectOf(tooLong).empty());
  Save(longest, object);
  EXPECT_TRUE(Cached(longest));
  InvalidateCachedRoutine(0, Str(tooLong));  // nothing to drop, nothing raised
  // The 33-character name begins with the cached one. It must not be cut to 32 and drop that
  // entry.
  EXPECT_TRUE(Cached(longest));
}

TEST_F(RoutineStoreTest, ObjectsTakeWholePages) {
  // SizedObject adds 31 bytes to its fill, so this object has 1024 bytes and fills one page
  // exactly.
  Save("P1", SizedObject(1024 - 31));
  EXPECT_EQ(GetRoutineCacheUsage().pagesInUse, 1u);
  // One byte more needs a second page: 1 + 2 = 3.
  Save("P2", SizedObject(1025 - 31));
  EXPECT_EQ(GetRoutineCacheUsage().pagesInUse, 3u);
  // 5031 bytes take 5 pages (4 would hold 4096). With the 2 of P2 that makes 7, and P1 keeps a
  // single entry.
  Save("P1", SizedObject(5000));  // replaced: its old page is freed
  EXPECT_EQ(GetRoutineCacheUsage().pagesInUse, 2u + 5u);
  EXPECT_EQ(GetRoutineCacheUsage().entriesInUse, 2u);
}

TEST_F(RoutineStoreTest, TheLeastRecentlyUsedEntryIsEvicted) {
  InitRoutineCache();
  const uint64_t capacity = GetRoutineCacheUsage().entryCapacity;
  // Fatal, because the name E444 below is written out as capacity + 1.
  ASSERT_EQ(capacity, 443u) << "1 MB of cache";
  const Bytes object = SizedObject(100);
  // Each object has 131 bytes and takes one page, so entries run out before pages do. E1 is now
  // the oldest and E443 the newest.
  for (uint64_t i = 1; i <= capacity; ++i) Save("E" + std::to_string(i), object);
  EXPECT_EQ(GetRoutineCacheUsage().entriesInUse, capacity);
  alignas(8) static uint8_t out[kMaxValueImage];
  {
    StringStackGuard guard;
    // The hit moves E1 to the front, which leaves E2 as the oldest.
    LoadRoutine(0, Str("E1"), AsValue(out), 0, 0, 0, 0);  // E1 used again
  }
  Save("E444", object);
  EXPECT_EQ(GetRoutineCacheUsage().entriesInUse, capacity);
  EXPECT_TRUE(Cached("E1"));
  EXPECT_FALSE(Cached("E2")) << "the least recently used";
  // Asking whether a routine is cached doesn't count as a use: E3 is still the oldest afterwards
  // and is the one evicted below.
  EXPECT_TRUE(Cached("E3"));
  EXPECT_TRUE(Cached("E444"));
  // An evicted routine is read from the store again.
  StringStackGuard guard;
  // The cache is full, so bringing E2 back costs E3 its place.
  LoadRoutine(0, Str("E2"), AsValue(out), 0, 0, 0, 0);
  EXPECT_TRUE(Cached("E2"));
  EXPECT_FALSE(Cached("E3"));
}

TEST_F(RoutineStoreTest, RunningOutOfPagesEvictsTooAndLargeObjectsRoundTrip) {
  InitRoutineCache();
  // There are two pages for each entry, 886 for a capacity of 443.
  const uint64_t pages = 2 * GetRoutineCacheUsage().entryCapacity;
  // An object of 32767 bytes takes 32 pages. 886 / 32 gives 27, and the loop saves 28 objects, G0
  // to G27, so the last one finds 22 free pages and G0 has to go.
  const uint64_t fit = pages / 32;  // objects of 32 pages
  for (uint64_t i = 0; i <= fit; ++i)
    Save("G" + std::to_string(i), SizedObject(32767 - 31, static_cast<char>('a' + i % 26)));
  EXPECT_FALSE(Cached("G0"));
  EXPECT_TRUE(Cached("G" + std::to_string(fit)));
  EXPECT_LE(GetRoutineCacheUsage().pagesInUse, pages);
  alignas(8) static uint8_t out[kMaxValueImage];
  StringStackGuard guard;
  LoadRoutine(0, Str("G1"), AsValue(out), 0, 0, 0, 0);
  // G1 was filled with 'b' ('a' + 1). A different letter for neighbours shows up pages mixed
  // between two objects.
  const Bytes want = SizedObject(32767 - 31, 'b');
  EXPECT_EQ(Bytes(out + 2, out + 2 + want.size()), want);
}

// ---------------------------------------------------------------------------
// The routine slots.

TEST_F(RoutineStoreTest, SelectingLoadsIntoASlotAndReportsTheObjectCrc) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  const Bytes object = ObjectOf("R");
  // The returned CRC is the one in the object's header, the same number a later checked select
  // compares with.
  EXPECT_EQ(Select("R"), U32(object, 16));
  EXPECT_EQ(Current(), "R");
  const RoutineName ns = CurrentRoutineSlotNamespace();
  EXPECT_EQ(std::string(ns.bytes, ns.length), JobNamespace());
  EXPECT_EQ(CurrentRoutineSlotCrc(), U32(object, 16));
  EXPECT_EQ(FilledRoutineSlotCount(), 1u);
  // An empty routine name frees the current slot.
  {
    StringStackGuard guard;
    // The check is asked for with a CRC of 99, yet an empty name returns 0 and raises nothing.
    EXPECT_EQ(SelectRoutine(nullptr, Str(""), 1, 99), 0u);
  }
  EXPECT_EQ(Current(), "");
  EXPECT_EQ(CurrentRoutineSlotCrc(), 0u);
  EXPECT_EQ(FilledRoutineSlotCount(), 0u);
}

TEST_F(RoutineStoreTest, SeventeenRoutinesShareTheSixteenSlots) {
  for (int i = 1; i <= 17; ++i) {
    ASSERT_EQ(test::StoreRoutine("R" + std::to_string(i), {"A Q"}), 0);
  }
  // Start from empty slots, so that the order of use below comes from this loop and not from
  // storing the routines.
  ResetRoutineSlots();
  for (int i = 1; i <= 16; ++i) Select("R" + std::to_string(i));
  EXPECT_EQ(FilledRoutineSlotCount(), 16u);
  // Recency 0 is the slot used last and 15 the one unused for longest, here that of R1.
  const int firstSlot = RoutineSlotAtRecency(15);
  EXPECT_EQ(SlotName(firstSlot), "R1");
  Select("R17");
  EXPECT_EQ(CurrentRoutineSlotIndex(), firstSlot) << "the least recently used slot";
  EXPECT_EQ(SlotName(firstSlot), "R17");
  // With R1 gone, the slot of R2 is next in line.
  const int secondSlot = RoutineSlotAtRecency(15);
  EXPECT_EQ(SlotName(secondSlot), "R2");
  // R1 lost its slot to R17, so this is a new load and not a switch to a filled slot.
  Select("R1");  // loaded again, into R2's slot
  EXPECT_EQ(SlotName(secondSlot), "R1");
  EXPECT_EQ(FilledRoutineSlotCount(), 16u);
}

TEST_F(RoutineStoreTest, ACallerOfSixteenRoutinesKeepsItsSlot) {
  ASSERT_EQ(test::StoreRoutine("MAIN", {"A Q"}), 0);
  for (int i = 1; i <= 16; ++i) ASSERT_EQ(test::StoreRoutine("C" + std::to_string(i), {"A Q"}), 0);
  ResetRoutineSlots();
  Select("MAIN");
  const int mainSlot = CurrentRoutineSlotIndex();
  int firstCallee = -1;
  // MAIN and 16 callees are 17 routines for 16 slots. C1 to C15 fill the slots beside MAIN, and
  // C16 needs one that is taken.
  for (int i = 1; i <= 16; ++i) {
    Select("C" + std::to_string(i));
    if (i == 1) firstCallee = CurrentRoutineSlotIndex();
    if (i == 16) {
      EXPECT_EQ(CurrentRoutineSlotIndex(), firstCallee) << "the 16th replaces the first";
    }
    // This makes MAIN the most recent before each callee, so the slot to be replaced is always
    // that of a callee.
    Select("MAIN");  // every return selects the caller again
    EXPECT_EQ(CurrentRoutineSlotIndex(), mainSlot);
  }
  EXPECT_EQ(SlotName(firstCallee), "C16");
}

TEST_F(RoutineStoreTest, AFailedLoadLeavesThePreviousSlotCurrent) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  Select("R");
  const int slot = CurrentRoutineSlotIndex();
  int order[16];
  // The whole order is kept, since a failed select that merely moved a slot forward would change
  // which routine is replaced next.
  for (int i = 0; i < 16; ++i) order[i] = RoutineSlotAtRecency(i);
  StringStackGuard guard;
  // Place 511 means that nothing is stored under the name. A stored object that fails the check
  // raises at 512, as below.
  EXPECT_TRUE(test::RaisesAt([&] { SelectRoutine(nullptr, Str("NOSUCH"), 0, 0); },
                             ZErrorCode::NoRoutine, "db_rou_mgr*511"));
  EXPECT_EQ(CurrentRoutineSlotIndex(), slot);
  EXPECT_EQ(Current(), "R");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(RoutineSlotAtRecency(i), order[i]) << i;

  // A damaged object set by M code is refused, never run. (A direct-mode
  // run empties the current slot: R is selected again after it.)
  Run(R"(S ^rOBJ("BAD")="not an object")");
  Select("R");
  EXPECT_TRUE(test::RaisesAt([&] { SelectRoutine(nullptr, Str("BAD"), 0, 0); },
                             ZErrorCode::NoRoutine, "db_rou_mgr*512"));
  EXPECT_EQ(Current(), "R");
  Bytes flipped = ObjectOf("R");
  // This changes the length of the closing record, and the CRC isn't made new, so the object no
  // longer matches its own header.
  flipped[flipped.size() - 2] ^= 1;
  SetObject("BAD", flipped);
  EXPECT_TRUE(test::RaisesAt([&] { SelectRoutine(nullptr, Str("BAD"), 0, 0); },
                             ZErrorCode::NoRoutine, "db_rou_mgr*512"));
  EXPECT_EQ(CurrentRoutineSlotIndex(), slot);

  // R2 isn't stored either. The error is about the namespace, so that is resolved before the
  // routine is looked for.
  EXPECT_TRUE(test::RaisesAt([&] { SelectRoutine(Str("NOSUCHNS"), Str("R2"), 0, 0); },
                             ZErrorCode::Namespace, "orx_runtime_util*1600"));
  EXPECT_EQ(Current(), "R");
}

TEST_F(RoutineStoreTest, PercentRoutinesComeFromTheSystemNamespace) {
  ASSERT_EQ(test::StoreRoutine("%Z", {"A Q"}), 0);
  StringStackGuard guard;
  // The named namespace is passed over for a name that starts with %, and the slot records %SYS as
  // its owner.
  SelectRoutine(Str("ELSEWHERE"), Str("%Z"), 0, 0);
  EXPECT_EQ(Current(), "%Z");
  const RoutineName ns = CurrentRoutineSlotNamespace();
  EXPECT_EQ(std::string(ns.bytes, ns.length), "%SYS");
}

TEST_F(RoutineStoreTest, RecompilingUnderAFrameRaisesEditedOnReturn) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  const uint32_t oldCrc = Select("R");
  // Same object: the check passes.
  {
    StringStackGuard guard;
    // The third argument turns the check on, and the fourth is the CRC the caller saw when it left
    // the routine.
    EXPECT_EQ(SelectRoutine(nullptr, Str("R"), 1, oldCrc), oldCrc);
  }
  ASSERT_EQ(test::StoreRoutine("R", {"A Q", "B Q"}), 0);
  // A slot must not go on running the old code, so saving empties it and the next select has to
  // load again.
  EXPECT_EQ(Current(), "") << "saving the object emptied the slot";
  StringStackGuard guard;
  // The new label changes the body and with it the CRC, so the check fails.
  EXPECT_TRUE(test::RaisesAt([&] { SelectRoutine(Str(JobNamespace()), Str("R"), 1, oldCrc); },
                             ZErrorCode::Edited, "orx_runtime_util*1667"));
  // In contrast to a load that fails, the slot has already changed when this error is raised.
  EXPECT_EQ(Current(), "R") << "the new object is current";
  EXPECT_EQ(CurrentRoutineSlotCrc(), U32(ObjectOf("R"), 16));
  EXPECT_NE(CurrentRoutineSlotCrc(), oldCrc);
}

TEST_F(RoutineStoreTest, InvalidationResolvesTheNamespaceAsTheLookUpDoes) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  ASSERT_EQ(test::StoreRoutine("7", {"A Q"}), 0);
  ASSERT_EQ(test::StoreRoutine("%P", {"A Q"}), 0);
  struct Case {
    const char* routine;
    const char* nameSpace;  // null: none named; "*": the job's, named
    bool numericName;
  };
  // In each case the name is written in a different way than the slot holds it: no namespace, an
  // empty one, the job's own, a number for the routine name, or USER for a routine that belongs to
  // %SYS.
  const std::vector<Case> cases = {
      {"R", nullptr, false}, {"R", "", false},      {"R", "*", false},
      {"7", nullptr, true},  {"%P", "USER", false},
  };
  for (const Case& c : cases) {
    // The case before left no slot filled, so this is the one routine that the count of 0 below
    // speaks of.
    Select(c.routine);
    ASSERT_EQ(Current(), c.routine);
    StringStackGuard guard;
    const ORXValue* ns = nullptr;
    if (c.nameSpace != nullptr)
      ns = Str(std::string(c.nameSpace) == "*" ? JobNamespace() : c.nameSpace);
    // The number 7 has to drop the slot that was filled under the text "7".
    InvalidateRoutineSlots(ns, c.numericName ? PushInt32(7) : Str(c.routine));
    EXPECT_EQ(FilledRoutineSlotCount(), 0u)
        << c.routine << " in " << (c.nameSpace ? c.nameSpace : "(none)");
  }
  // Another routine or another namespace is left alone.
  Select("R");
  StringStackGuard guard;
  InvalidateRoutineSlots(nullptr, Str("R2"));
  InvalidateRoutineSlots(Str("OTHER"), Str("R"));
  // Names a namespace and no routine. R belongs to the job's namespace, so its slot stays.
  InvalidateRoutineSlots(Str("%SYS"), nullptr);
  EXPECT_EQ(Current(), "R");
}

TEST_F(RoutineStoreTest, KillingTheObjectDropsCacheAndSlot) {
  ASSERT_EQ(test::StoreRoutine("R", {"A Q"}), 0);
  Select("R");
  ASSERT_TRUE(Cached("R"));
  Run(R"(K ^rOBJ("R"))");
  // The copies in the cache and in the slot must both go. Either of them would keep a killed
  // routine runnable.
  EXPECT_FALSE(Cached("R"));
  EXPECT_EQ(FilledRoutineSlotCount(), 0u);
  StringStackGuard guard;
  // With no copy left, the select goes to the store and finds nothing there.
  EXPECT_TRUE(test::RaisesAt([&] { SelectRoutine(nullptr, Str("R"), 0, 0); }, ZErrorCode::NoRoutine,
                             "db_rou_mgr*511"));
}

// ---------------------------------------------------------------------------
// Labels, line walks and constants.

TEST_F(RoutineStoreTest, TheFirstLineLabelCountsWithoutALabel) {
  ASSERT_EQ(test::StoreRoutine("F2", {"A(P,Q) Q", "B Q"}), 0);
  ASSERT_EQ(test::StoreRoutine("F0", {" Q", "B(X) Q"}), 0);
  LabelEntry dummy{};
  // Starts as a real pointer, so that the null stored by the lookup can be told from a variable
  // left untouched.
  const LabelEntry* entry = &dummy;
  Select("F2");
  // Without a label the formals of the first line count, here P and Q. The entry is set to null,
  // since no label was looked up.
  EXPECT_EQ(FindLabel(nullptr, &entry), 2);
  EXPECT_EQ(entry, nullptr);
  StringStackGuard guard;
  EXPECT_EQ(FindLabel(Str(""), &entry), 2);
  Select("F0");
  // The first line has no label, which gives the same -1 as a label without formals.
  EXPECT_EQ(FindLabel(nullptr, &entry), -1);
  EXPECT_EQ(FindLabel(Str("B"), &entry), 1);
  EXPECT_TRUE(test::RaisesAt([&] { FindLabel(Str("NONE"), &entry); }, ZErrorCode::NoLine,
                             "orx_runtime_util*1178"));
  // The entry still pointed at B from the lookup before. A failed lookup clears it, so a caller
  // can't go on with a stale label.
  EXPECT_EQ(entry, nullptr);
}

TEST_F(RoutineStoreTest, EntryLinesByLabelAndOffset) {
  ASSERT_EQ(test::StoreRoutine("G", {"A Q", "B Q", " Q", "C Q"}), 0);
  Select("G");
  JobFrame frame;
  StringStackGuard guard;
  // Sets just the parts it is given, so a missing label or offset stays unset in the reference and
  // isn't an empty string or 0.
  auto entry = [](const char* label, const ORXValue* offset) {
    ORXValue* ref = PushEntryRef();
    if (label != nullptr) EntryRefSet(ref, EntryRefPart::Label, Str(label));
    if (offset != nullptr) EntryRefSet(ref, EntryRefPart::Offset, offset);
    return ref;
  };
  struct Case {
    const char* label;
    int32_t offset;  // -1: none
    int record;
  };
  // The records are A, B, the line without a label, C and the closing one, numbered 0 to 4. B+1 is
  // 1 + 1 = 2, and C+1 is 3 + 1 = 4: the closing record can still be reached.
  const std::vector<Case> cases = {
      {nullptr, -1, 0}, {"B", -1, 1},    {"B", 1, 2}, {"C", -1, 3}, {nullptr, 0, 0},
      {nullptr, 2, 2},  {nullptr, 4, 4}, {"C", 1, 4}, {"B", -3, 1}, {"A", 3, 3},
  };
  for (const Case& c : cases) {
    // No record starts at 999, so a call that left the offset alone would fail the comparison
    // below.
    gCurrentLineOffset = 999;
    GotoEntryLine(frame, entry(c.label, c.offset < 0 ? nullptr : PushInt32(c.offset)), nullptr,
                  nullptr);
    EXPECT_EQ(gCurrentLineOffset, RecordOffset(c.record))
        << (c.label ? c.label : "") << "+" << c.offset;
  }
  // A label found before is used as it stands.
  const LabelEntry* found = nullptr;
  FindLabel(Str("C"), &found);
  GotoEntryLine(frame, entry("C", nullptr), nullptr, found);
  EXPECT_EQ(gCurrentLineOffset, RecordOffset(3));
  // Beyond the closing record, and a label the routine lacks.
  EXPECT_TRUE(
      test::RaisesAt([&] { GotoEntryLine(frame, entry(nullptr, PushInt32(5)), nullptr, nullptr); },
                     ZErrorCode::NoLine, "orx_runtime_util*1474"));
  // The walk moves the offset as it goes and doesn't put it back when it fails, so after the error
  // it stands on the closing record.
  EXPECT_EQ(gCurrentLineOffset, RecordOffset(4)) << "at the last record reached";
  EXPECT_TRUE(
      test::RaisesAt([&] { GotoEntryLine(frame, entry("C", PushInt32(2)), nullptr, nullptr); },
                     ZErrorCode::NoLine, "orx_runtime_util*1474"));
  // A missing label has a place of its own, apart from that of an offset that is too large.
  EXPECT_TRUE(test::RaisesAt([&] { GotoEntryLine(frame, entry("Z", nullptr), nullptr, nullptr); },
                             ZErrorCode::NoLine, "orx_runtime_util*1437"));
}

TEST_F(RoutineStoreTest, DotLevelsOfTheLinesBelowADo) {
  // Records 1 to 3 are at levels 1, 2 and 1. Record 4 has no dots, and record 6 is the closing
  // one.
  ASSERT_EQ(test::StoreRoutine("D", {"A D  Q", " . S X=1", " . . S Y=1", " . S Z=1", " Q", "B Q"}),
            0);
  Select("D");
  JobFrame frame;
  frame.dotLevel = 1;
  gCurrentLineOffset = RecordOffset(1);
  // The line is at the frame's own level, so it is run and the offset stays.
  EXPECT_EQ(CheckDotLevel(frame), 1);
  EXPECT_EQ(gCurrentLineOffset, RecordOffset(1));
  gCurrentLineOffset = RecordOffset(2);
  frame.lineCounter = 0;
  // Record 2 is at level 2 while the frame is at 1. The walk goes on to record 3, and the line
  // counter grows by the one line passed.
  EXPECT_EQ(CheckDotLevel(frame), 1) << "the deeper line is stepped over";
  EXPECT_EQ(gCurrentLineOffset, RecordOffset(3));
  EXPECT_EQ(frame.lineCounter, 1u);
  gCurrentLineOffset = RecordOffset(4);
  // 0 ends the block: the current line belongs to an outer level.
  EXPECT_EQ(CheckDotLevel(frame), 0) << "a line without dots";
  frame.dotLevel = 2;
  gCurrentLineOffset = RecordOffset(3);
  EXPECT_EQ(CheckDotLevel(frame), 0) << "a lower level";
  gCurrentLineOffset = RecordOffset(6);
  // The closing record ends a block just as a line without dots does, so the walk doesn't run past
  // the code.
  EXPECT_EQ(CheckDotLevel(frame), 0) << "the end of the routine";
}

TEST_F(RoutineStoreTest, PoolConstantsAreCheckedAgainstThePool) {
  ASSERT_EQ(test::StoreRoutine("K", {"A Q"}), 0);  // pool: 01 00 41
  Select("K");
  StringStackGuard guard;
  EXPECT_EQ(TextOf(PushConstant(0)), "A");
  EXPECT_TRUE(
      test::RaisesAt([&] { PushConstant(2); }, ZErrorCode::ByteCode, "orx_routine_slots*1"));
  EXPECT_TRUE(
      test::RaisesAt([&] { PushConstant(60000); }, ZErrorCode::ByteCode, "orx_routine_slots*1"));
  // The head at offset 1 reads as 00 41, a length of 0x4100 = 16640. It fits, but the string it
  // promises ends far beyond the pool, which is place 2.
  EXPECT_TRUE(
      test::RaisesAt([&] { PushConstant(1); }, ZErrorCode::ByteCode, "orx_routine_slots*2"));
  // Bytes inside a string constant that read as an interpreter record.
  ASSERT_EQ(test::StoreRoutine("K2", {"A W \"ab\xFC\xFF\""}), 0);
  const Bytes object = ObjectOf("K2");
  // The pool starts at byte 26, so the position found less 26 is the pool offset to push. The
  // bytes FC FF there read as the head 0xFFFC.
  size_t at = 26;
  while (at < object.size() && object[at] != 0xFC) ++at;
  ASSERT_LT(at, object.size());
  Select("K2");
  EXPECT_TRUE(test::RaisesAt([&] { PushConstant(static_cast<uint32_t>(at - 26)); },
                             ZErrorCode::ByteCode, "orx_routine_slots*2"));
  Select("K");
  EXPECT_EQ(RoutineLineAt(RoutineCodeSize()), nullptr);
  // The code has 7 bytes. At 6 there is one byte left, too few for a record's length, and at 4
  // stands the closing record, which is still a line that can be read.
  EXPECT_EQ(RoutineLineAt(RoutineCodeSize() - 1), nullptr);
  EXPECT_NE(RoutineLineAt(RoutineCodeSize() - 3), nullptr);
}

TEST_F(RoutineStoreTest, UserCommandRoutinesAreFoundInCollationOrder) {
  ASSERT_EQ(test::StoreRoutine("%ZCMD", {"X Q"}), 0);
  ASSERT_EQ(test::StoreRoutine("%ZCMD1", {"Y Q"}), 0);
  ASSERT_EQ(test::StoreRoutine("%ZCMD2", {"ZFOO Q"}), 0);
  ASSERT_EQ(test::StoreRoutine("%ZD", {"ZBAR Q"}), 0);
  Run(R"(S ^G(1)=1)");
  // The search goes through globals by itself, and the caller's naked reference must be the same
  // afterwards.
  const std::string naked = TextOf(GetReference());
  StringStackGuard guard;
  // Goes through the routines whose names begin with the prefix and returns the name of the first
  // one with that label. %ZCMD and %ZCMD1 lack ZFOO, so the search gets to %ZCMD2.
  const ORXValue* found = LoadRoutineByName(Str("ZFOO"), Str("%ZCMD"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(TextOf(found), "%ZCMD2");
  // The routine named exactly like the prefix is searched too.
  EXPECT_EQ(TextOf(LoadRoutineByName(Str("X"), Str("%ZCMD"))), "%ZCMD");
  EXPECT_EQ(LoadRoutineByName(Str("ZBAR"), Str("%ZCMD")), nullptr)
      << "%ZD does not begin with the prefix";
  // With no routine under the prefix the result is null, and no error is raised.
  EXPECT_EQ(LoadRoutineByName(Str("ZFOO"), Str("%ZFUNC")), nullptr);
  EXPECT_EQ(TextOf(GetReference()), naked);
}

}  // namespace
}  // namespace orx
