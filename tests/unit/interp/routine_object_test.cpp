// The routine object format as the loader checks it, and the parts of $VIEW
// and of the routine compiler that need no database: the dispatcher's group
// matching and errors, and the syntax check of one line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interp/rt_compile_routine.h"
#include "core/rt_crc.h"
#include "func/orx_view.h"
#include "run_code_test_support.h"

namespace orx {
namespace {

using Bytes = std::vector<uint8_t>;

// The copy goes through memcpy because fields such as the label entries start at odd offsets. It
// writes in the host's byte order and doesn't grow the vector, so at + 2 must lie within it.
void PutU16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t GetU32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// An object from its parts, with a correct header and CRC.
Bytes MakeObject(const Bytes& pool, const Bytes& labels, const Bytes& code) {
  // The header is 26 bytes: signature at 0, version at 4, day at 8, seconds at 12, CRC at 16, then
  // the pool, label and code sizes as 16-bit numbers at 20, 22 and 24. The three parts follow in
  // that order with no padding.
  Bytes b(26, 0);
  PutU32(b, 0, 0x00E00DBCu);
  PutU32(b, 4, 1);
  PutU32(b, 8, 67000);
  PutU32(b, 12, 3600);
  PutU16(b, 20, static_cast<uint16_t>(pool.size()));
  PutU16(b, 22, static_cast<uint16_t>(labels.size()));
  PutU16(b, 24, static_cast<uint16_t>(code.size()));
  b.insert(b.end(), pool.begin(), pool.end());
  b.insert(b.end(), labels.begin(), labels.end());
  b.insert(b.end(), code.begin(), code.end());
  // The CRC covers the body from byte 26 to the end and no header field, so it can be filled in
  // only once the three parts are in place.
  PutU32(b, 16, Crc32(b.data() + 26, static_cast<int32_t>(b.size() - 26)));
  return b;
}

// Damage to the body must be followed by this. Otherwise the CRC check would refuse the object and
// the rule a case is about would not be reached.
void Reseal(Bytes& b) { PutU32(b, 16, Crc32(b.data() + 26, static_cast<int32_t>(b.size() - 26))); }

// The object of the one-line routine "A Q": pool {01 00 41}, the label
// entry {0, 0, -1}, the records 04 00 E0 CD and 03 00 CE.
Bytes OneLineObject() {
  return MakeObject({0x01, 0x00, 'A'}, {0, 0, 0, 0, 0xFF, 0xFF},
                    {0x04, 0x00, 0xE0, 0xCD, 0x03, 0x00, 0xCE});
}

bool Valid(const Bytes& b) { return IsValidRoutineObject(b.data(), b.size()); }

TEST(RoutineObjectFormat, TheOneLineObjectIsWellFormed) {
  const Bytes object = OneLineObject();
  ASSERT_EQ(object.size(), 42u);
  EXPECT_TRUE(Valid(object));
  // The body is 42 - 26 = 16 bytes long.
  EXPECT_EQ(GetU32(object, 16), Crc32(object.data() + 26, 16));
}

TEST(RoutineObjectFormat, DamagedObjectsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // Each case breaks a rule at a fixed offset of the 42-byte object. For example, a pool size of 4
  // makes the parts add up to 17 against a body of 16. Pool 2 with labels 7 still adds up to 16,
  // so the sum alone can't refuse it, but 7 is no multiple of the 6-byte entry.
  const std::vector<Case> cases = {
      {"signature", [](Bytes& b) { b[0] ^= 1; }},
      {"version", [](Bytes& b) { PutU32(b, 4, 2); }},
      {"crc", [](Bytes& b) { b[16] ^= 0x80; }},
      {"a code byte without a new crc", [](Bytes& b) { b[37] = 0xE1; }},
      {"pool size beyond the object", [](Bytes& b) { PutU16(b, 20, 4), Reseal(b); }},
      {"sizes short of the object", [](Bytes& b) { b.push_back(0), Reseal(b); }},
      {"label table not whole entries",
       [](Bytes& b) { PutU16(b, 20, 2), PutU16(b, 22, 7), Reseal(b); }},
      {"label name beyond the pool", [](Bytes& b) { PutU16(b, 29, 2), Reseal(b); }},
      {"label name longer than the pool", [](Bytes& b) { PutU16(b, 26, 5), Reseal(b); }},
      {"label line inside a record", [](Bytes& b) { PutU16(b, 31, 1), Reseal(b); }},
      {"label on the closing record", [](Bytes& b) { PutU16(b, 31, 4), Reseal(b); }},
      {"label below -1 formals", [](Bytes& b) { PutU16(b, 33, 0xFFFE), Reseal(b); }},
      {"record longer than the code", [](Bytes& b) { PutU16(b, 35, 9), Reseal(b); }},
      {"record shorter than 3", [](Bytes& b) { PutU16(b, 35, 2), Reseal(b); }},
      {"no closing record", [](Bytes& b) { b[41] = 0xCD, Reseal(b); }},
      {"pool image longer than the pool", [](Bytes& b) { b[26] = 2, Reseal(b); }},
      {"pool holding a reference record", [](Bytes& b) { b[26] = 0xFC, b[27] = 0xFF, Reseal(b); }},
      {"closing record not last",
       [](Bytes& b) {
         // The two records swap places: 03 00 CE comes first and 04 00 E0 CD after it. The lengths
         // still add up to the 7 bytes of code, so what is wrong is the order alone.
         PutU16(b, 35, 3), b[37] = 0xCE, b[38] = 0x04, b[39] = 0x00, b[40] = 0xE0, b[41] = 0xCD,
                           Reseal(b);
       }},
  };
  for (const Case& c : cases) {
    // A fresh object for every case keeps one kind of damage from hiding the next.
    Bytes object = OneLineObject();
    c.damage(object);
    EXPECT_FALSE(Valid(object)) << c.what;
  }
  EXPECT_FALSE(IsValidRoutineObject(nullptr, 0));
  const Bytes object = OneLineObject();
  // Every shorter length from 0 to 41 is tried, which covers cuts inside the header as well as
  // inside each part.
  for (size_t cut = 0; cut < object.size(); ++cut) {
    EXPECT_FALSE(IsValidRoutineObject(object.data(), cut)) << "cut to " << cut;
  }
}

TEST(RoutineObjectFormat, LabelsMayPointAtAnyLineButTheClosingRecord) {
  // Two lines, a label on each; the pool holds "A" and "B".
  const Bytes pool = {0x01, 0x00, 'A', 0x01, 0x00, 'B'};
  // The records start at 0, 4 and 9, with lengths 4, 5 and 3.
  const Bytes code = {0x04, 0x00, 0xE0, 0xCD, 0x05, 0x00, 0xCC, 0x01, 0xCD, 0x03, 0x00, 0xCE};
  // The second entry names the string at pool offset 3 ("B"), points at the record at offset 4 and
  // has 2 formals. The first has -1, meaning no formal list.
  const Bytes labels = {0, 0, 0, 0, 0xFF, 0xFF, 3, 0, 4, 0, 2, 0};
  EXPECT_TRUE(Valid(MakeObject(pool, labels, code)));
  // Numbers are pool values too.
  Bytes withNumbers = pool;
  // A head of FF FF is followed by 4 bytes and a head of FE FF by 8. They are appended, so the
  // label names stay at pool offsets 0 and 3.
  withNumbers.insert(withNumbers.end(),
                     {0xFF, 0xFF, 7, 0, 0, 0, 0xFE, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Valid(MakeObject(withNumbers, labels, code)));
  Bytes onEnd = labels;
  // Byte 8 is the low byte of the second entry's line (6 + 2). The value 9 is a true record start,
  // so the refusal comes from the record being the closing one.
  onEnd[8] = 9;  // the closing record
  EXPECT_FALSE(Valid(MakeObject(pool, onEnd, code)));
}

// ---------------------------------------------------------------------------
// $VIEW without a database.

class ViewTest : public test::RunCodeTest {};

TEST_F(ViewTest, GroupNamesMatchWholeWordsWithoutCase) {
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"ROU", 1}, {"rou", 1}, {"rOu", 1}, {"ROUT", 0}, {"RO", 0}, {"", 0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ValueIsKeyword(test::Str(text), "ROU", 3), want) << text;
  }
  // A numeric value is matched by its text, so the number 12 equals the keyword "12".
  EXPECT_EQ(ValueIsKeyword(PushInt32(12), "12", 2), 1);
}

TEST_F(ViewTest, UnknownGroupsCountsAndSelectorsRaiseFunction) {
  // The number after the star tells which check raised: 1 an unknown group, 2 a group without
  // further arguments, 3 an empty selector, 4 an unknown selector, 5 a wrong argument count.
  // Selectors are case-sensitive, unlike group names: "S" ends at 4, where "s" is accepted.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(S X=$VIEW("dbg",1000))", "rt_func_view*1"},
      {R"(S X=$VIEW("DEVICE",1))", "rt_func_view*1"},
      {R"(S X=$VIEW("ROU"))", "rt_func_view*2"},
      {R"(S X=$VIEW("ROU","","W 1"))", "rt_func_view*3"},
      {R"(S X=$VIEW("ROU","S","W 1"))", "rt_func_view*4"},
      {R"(S X=$VIEW("ROU","x","W 1"))", "rt_func_view*4"},
      {R"(S X=$VIEW("ROU","s"))", "rt_func_view*5"},
      {R"(S X=$VIEW("ROU","s","W 1",2))", "rt_func_view*5"},
      {R"(S X=$VIEW("ROU","c"))", "rt_func_view*5"},
  };
  for (const auto& [line, placeText] : cases) {
    EXPECT_TRUE(RunRaises(line, ZErrorCode::Function, placeText)) << line;
  }
}

// Every group name, in any case, reaches its group: the groups that take a
// sub-function number check the count first; the others take the whole call.
TEST_F(ViewTest, EveryGroupNameReachesItsGroup) {
  for (const char* group : {"file", "JRNL", "Lock", "PROC", "err", "DEV", "log"}) {
    SCOPED_TRACE(group);
    // An unknown name would raise at place 1, so place 2 shows that the name was matched and its
    // group entered.
    EXPECT_TRUE(RunRaises(std::string("S X=$VIEW(\"") + group + "\")", ZErrorCode::Function,
                          "rt_func_view*2"));
  }
  EXPECT_EQ(Eval(R"($VIEW("dump"))"), "");  // DUMP never raises
  EXPECT_EQ(Eval(R"($VIEW("perf",1))"), "14");
  EXPECT_EQ(Eval(R"($VIEW("Db",14))"), "");  // 14 does nothing
}

TEST_F(ViewTest, SyntaxCheckGivesTheErrorTextAndLeavesTheErrorState) {
  // An empty result means the line has no error. The selector may be written "s" or "syntax".
  EXPECT_EQ(Eval(R"($VIEW("ROU","s","W 1"))"), "");
  EXPECT_EQ(Eval(R"($VIEW("ROU","syntax","S X=1,Y=2 ; fine"))"), "");

  // An earlier error the check must not disturb.
  try {
    Run("S X=1/0");
    ADD_FAILURE() << "1/0 raised nothing";
  } catch (const mexception&) {
  }
  // This must be fatal. Without a real error on record, the comparisons below would compare one
  // empty state with another.
  ASSERT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Divide));
  // The code, count and texts are copied out now, since a later error would overwrite the shared
  // error state they come from.
  const std::string zerrorBefore = ZError();
  const std::string placeBefore = GetErrorState().place;
  const uint64_t countBefore = GetErrorState().count;
  const int32_t codeBefore = GetErrorState().code;

  // The faulty line comes back as a text and isn't raised, so Eval returns normally here.
  const std::string text = Eval(R"($VIEW("ROU","s","W 1W"))");
  EXPECT_NE(text.find("NOT SPACE"), std::string::npos) << text;
  EXPECT_NE(text.find("SYNTAX"), std::string::npos) << text;
  EXPECT_EQ(ZError(), zerrorBefore);
  EXPECT_EQ(std::string(GetErrorState().place), placeBefore);
  EXPECT_EQ(GetErrorState().count, countBefore);
  EXPECT_EQ(GetErrorState().code, codeBefore);

  // Called directly, a number is checked as its text.
  StringStackGuard guard;
  // The text "5" begins with no command, hence the syntax error.
  EXPECT_NE(test::TextOf(CheckLineSyntax(PushInt32(5))).find("SYNTAX"), std::string::npos);
}

}  // namespace
}  // namespace orx
