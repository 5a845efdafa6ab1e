// The literal pool (interning, de-duplication, the 32,768-byte limit with
// M75) and the label table (LABELREDEF, 2,729 entries, the 6-byte entry).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/rt_sym_tab.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

using V = std::vector<uint8_t>;

// Interns names and values into the literal pool and defines labels, then compares the returned
// offsets, the raw pool bytes and the table contents with numbers worked out by hand. The state
// under test hangs on the CompileContext in ctx_, made afresh for each test, so offsets start from
// 0 again. An interning call returns where its entry starts, and a new entry begins at the old
// poolFill. AddLabel builds on the same pool, since a label entry holds the pool offset of its
// name.
class SymTabTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    ctx_ = NewContext(kRoutineMode);
  }
  // Copies just the first poolFill bytes, the part in use, so a comparison also fails when an
  // entry too many was appended.
  V Pool() const { return V(ctx_->pool.bytes, ctx_->pool.bytes + ctx_->poolFill); }
  std::unique_ptr<CompileContext> ctx_;
};

TEST_F(SymTabTest, EntriesLieBackToBack) {
  CompileContext& c = *ctx_;
  // Here each entry starts with two bytes, a little-endian length for text or a marker for a
  // number, and the data follows. AB takes 2 + 2 bytes, so the int32 lands at 4; its 2 + 4 bytes
  // put the int64 at 10; two entries of 2 + 8 bytes then give 20 and 30.
  EXPECT_EQ(InternName(c, Bytes("AB"), 2), 0);
  EXPECT_EQ(InternValue(c, PushInt32(1)), 4);
  EXPECT_EQ(InternValue(c, PushInt64(1)), 10);
  EXPECT_EQ(InternValue(c, MakeDoubleValue(0.5)), 20);
  EXPECT_EQ(InternValue(c, Str("")), 30);
  EXPECT_EQ(Pool(), (V{0x02, 0x00, 'A', 'B',                               // "AB"
                       0xFF, 0xFF, 1, 0, 0, 0,                              // int32 1
                       0xFE, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0,                  // int64 1
                       0xFD, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F,            // double 0.5
                       0x00, 0x00}));                                       // ""
}

TEST_F(SymTabTest, EqualImagesShareOneEntry) {
  CompileContext& c = *ctx_;
  struct Case {
    const char* what;
    uint16_t first;
    uint16_t second;
    bool same;
  };
  // An offset means something only relative to the entries made before it, so the order of these
  // calls matters. Names and strings share one image: both ABC calls give 0, while abc opens a new
  // entry at 5.
  const uint16_t nameAbc = InternName(c, Bytes("ABC"), 3);
  const uint16_t stringAbc = InternValue(c, Str("ABC"));
  const uint16_t lowerAbc = InternName(c, Bytes("abc"), 3);
  const uint16_t one = InternValue(c, PushInt32(1));
  const uint16_t stringOne = InternValue(c, Str("1"));
  const uint16_t oneAgain = InternValue(c, PushInt32(1));
  const uint16_t wideOne = InternValue(c, PushInt64(1));
  const uint16_t half = InternValue(c, MakeDoubleValue(0.5));
  const uint16_t halfAgain = InternValue(c, MakeDoubleValue(0.5));
  const uint16_t stringOneAgain = InternName(c, Bytes("1"), 1);
  const Case cases[] = {
      {"name ABC and string constant ABC", nameAbc, stringAbc, true},
      {"case matters", nameAbc, lowerAbc, false},
      {"number 1 and string 1", one, stringOne, false},
      {"number 1 twice", one, oneAgain, true},
      {"int32 1 and int64 1", one, wideOne, false},
      {"double twice", half, halfAgain, true},
      {"string 1 as a name", stringOne, stringOneAgain, true},
  };
  for (const Case& k : cases) EXPECT_EQ(k.first == k.second, k.same) << k.what;
  // ABC, abc, 1, "1", int64 1, 0.5: six entries.
  EXPECT_EQ(c.poolFill, 5 + 5 + 6 + 3 + 10 + 10);
}

// The pool may fill to exactly 32,768 bytes; one byte more raises M75 with
// the Z number 1 from each interning function's own place, pool unchanged.
TEST_F(SymTabTest, FullPoolRaisesM75) {
  struct Case {
    const char* what;
    int32_t size;  // bytes the new entry takes
    const char* place;
    std::function<void(CompileContext&)> intern;
  };
  const Case cases[] = {
      {"InternValue", 6, "rt_sym_tab*109",
       [](CompileContext& c) { InternValue(c, PushInt32(12345)); }},
      {"InternName", 7, "rt_sym_tab*139",
       [](CompileContext& c) { InternName(c, Bytes("HELLO"), 5); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CompileContext& c = *ctx_;
    // Setting poolFill to 0 empties the pool, so each case starts with the whole limit free. For
    // the 6-byte int32, big has 32,760 letters and its entry 32,762 bytes; the last 6 bytes then
    // fill the pool exactly.
    c.poolFill = 0;
    // One big string entry filling all but `size` bytes.
    const std::string big(kLiteralPoolSize - k.size - 2, 'b');
    InternName(c, Bytes(big), big.size());
    k.intern(c);
    EXPECT_EQ(c.poolFill, kLiteralPoolSize);

    // One letter more leaves 5 free bytes for the same 6-byte entry: 32,763 + 6 is 32,769, one
    // past the limit.
    c.poolFill = 0;
    const std::string bigger(kLiteralPoolSize - k.size - 1, 'b');
    InternName(c, Bytes(bigger), bigger.size());
    ExpectRaise([&] { k.intern(c); }, ZErrorCode::MaxString, k.place);
    EXPECT_EQ(c.poolFill, kLiteralPoolSize - k.size + 1);
    // The error code starts with a two-byte little-endian length, so the text is taken from byte 2
    // with that length and not read as a C string.
    const std::string ecode(reinterpret_cast<const char*>(GetErrorState().ecode + 2),
                            GetErrorState().ecode[0] | GetErrorState().ecode[1] << 8);
    EXPECT_NE(ecode.find("M75"), std::string::npos) << ecode;
  }
}

TEST_F(SymTabTest, FullPoolRaisesEvenWhenTheEntryExists) {
  // The room is measured before the search, as for any new entry.
  CompileContext& c = *ctx_;
  InternName(c, Bytes("X"), 1);
  // X takes 3 bytes and the big entry 2 + 32,763, together 32,768. Interning X again would add
  // nothing, yet it has to raise.
  const std::string big(kLiteralPoolSize - 3 - 2, 'b');
  InternName(c, Bytes(big), big.size());
  ASSERT_EQ(c.poolFill, kLiteralPoolSize);
  ExpectRaise([&] { InternName(c, Bytes("X"), 1); }, ZErrorCode::MaxString, "rt_sym_tab*139");
}

TEST(LabelEntryFormat, SixBytesLittleEndian) {
  uint8_t bytes[6];
  WriteLabelEntry(bytes, LabelEntry{0x0102, 0x0304, -1});
  EXPECT_EQ(V(bytes, bytes + 6), (V{0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF}));
  const LabelEntry back = ReadLabelEntry(bytes);
  EXPECT_EQ(back.name, 0x0102);
  EXPECT_EQ(back.line, 0x0304);
  EXPECT_EQ(back.formals, -1);
}

TEST_F(SymTabTest, LabelsAreAppendedWithTheirNameOffsets) {
  CompileContext& c = *ctx_;
  AddLabel(c, Bytes("A"), 1, 0, -1);
  AddLabel(c, Bytes("a"), 1, 4, 2);  // case matters: another label
  AddLabel(c, Bytes("%1"), 2, 9, 0);
  ASSERT_EQ(c.labelCount, 3u);
  const LabelEntry* t = LabelTableEntries();
  EXPECT_EQ(t[0].name, 0);
  EXPECT_EQ(t[0].line, 0);
  EXPECT_EQ(t[0].formals, -1);
  EXPECT_EQ(t[1].name, 3);
  EXPECT_EQ(t[1].line, 4);
  EXPECT_EQ(t[1].formals, 2);
  EXPECT_EQ(t[2].name, 6);
  EXPECT_EQ(t[2].line, 9);
  EXPECT_EQ(t[2].formals, 0);
  EXPECT_EQ(Pool(), (V{1, 0, 'A', 1, 0, 'a', 2, 0, '%', '1'}));
}

TEST_F(SymTabTest, SecondDefinitionRaisesLabelRedef) {
  CompileContext& c = *ctx_;
  // The name may already be in the pool as a constant; only labels count.
  InternValue(c, Str("B"));
  AddLabel(c, Bytes("A"), 1, 0, -1);
  AddLabel(c, Bytes("B"), 1, 5, -1);
  ExpectRaise([&] { AddLabel(c, Bytes("A"), 1, 9, 1); }, ZErrorCode::LabelRedef,
              "rt_sym_tab*68");
  EXPECT_EQ(c.labelCount, 2u);
  EXPECT_EQ(LabelTableEntries()[0].line, 0);
}

TEST_F(SymTabTest, Label2730RaisesMaxObjCode) {
  CompileContext& c = *ctx_;
  // With their length bytes the names L0 to L2728 take 17,993 pool bytes, well under 32,768, so
  // the label limit is reached before the pool could raise its own error.
  for (uint32_t i = 0; i < kMaxLabels; ++i) {
    const std::string name = "L" + std::to_string(i);
    AddLabel(c, Bytes(name), name.size(), static_cast<uint16_t>(i), -1);
  }
  EXPECT_EQ(c.labelCount, 2729u);
  EXPECT_EQ(LabelTableEntries()[2728].line, 2728);
  ExpectRaise([&] { AddLabel(c, Bytes("LAST"), 4, 1, -1); }, ZErrorCode::MaxObjCode,
              "rt_sym_tab*75");
  EXPECT_EQ(c.labelCount, 2729u);
  // A redefinition is still reported as such in a full table.
  ExpectRaise([&] { AddLabel(c, Bytes("L7"), 2, 1, -1); }, ZErrorCode::LabelRedef,
              "rt_sym_tab*68");
}

}  // namespace
}  // namespace orx::test
