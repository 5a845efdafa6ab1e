// reference_text_test.cpp - references written as M text (ReferenceToText,
// $NAME), values written as M literals ($ZQUOTE), and $QLENGTH and
// $QSUBSCRIPT with SET $QSUBSCRIPT over reference texts, and the national
// case maps: the texts, the 3,072-byte and 32,767-byte limits at their exact
// edges, and every error with its number and place.
//
// Runs on the test's main thread, which owns the string stack; each test
// drops what it pushed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_national.h"
#include "core/value_test_support.h"
#include "func/rt_func_ref.h"
#include "interp/orx_runtime_util.h"
#include "interp/reference_test_support.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Describe;
using test::Dbl;
using test::I32;
using test::I64;
using test::Str;
using test::TextOf;

class ReferenceTextTest : public test::ValueTest {};

std::string PlaceText(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

template <class F>
::testing::AssertionResult Raises(F&& f, ZErrorCode code, ErrorPlace where) {
  return test::RaisesAt(f, code, PlaceText(where).c_str());
}

// A subscript written as "kind:text": s string, i int32, l int64, d double.
const ORXValue* Subscript(const std::string& spec) {
  const std::string text = spec.substr(2);
  switch (spec[0]) {
    case 'i': return I32(static_cast<int32_t>(std::stol(text)));
    case 'l': return I64(std::stoll(text));
    case 'd': return Dbl(std::stod(text));
    default: return Str(text);
  }
}

// A reference of a kind (1 local, 2 global, 3 structured system variable).
ORXValue* Reference(int32_t kind, const char* ns, const std::string& name,
                    const std::vector<const ORXValue*>& subscripts) {
  ORXValue* ref = test::PushReference(ns == nullptr ? nullptr : Str(ns), Str(name), subscripts);
  std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
  return ref;
}

ORXValue* Reference(int32_t kind, const char* ns, const std::string& name,
                    const std::vector<std::string>& subscripts) {
  std::vector<const ORXValue*> values;
  for (const std::string& s : subscripts) values.push_back(Subscript(s));
  return Reference(kind, ns, name, values);
}

std::string Text(const ORXValue* ref, const ORXValue* level = nullptr) {
  const ORXValue* text = ReferenceToText(ref, level);
  EXPECT_TRUE(IsString(text));
  return TextOf(text);
}

std::string Number(double x) {
  char buf[64];
  return std::string(buf, static_cast<size_t>(FormatNumber(buf, x)));
}

// ---------------------------------------------------------------------------
// ReferenceToText.

struct TextCase {
  int32_t kind;
  const char* ns;
  const char* name;
  std::vector<std::string> subscripts;
  std::string expected;
};

TEST_F(ReferenceTextTest, WritesNamesAndSubscripts) {
  const std::vector<TextCase> cases = {
      {1, nullptr, "A", {}, "A"},
      {1, nullptr, "%", {}, "%"},
      {1, nullptr, "%x1", {}, "%x1"},
      {1, nullptr, "A", {"i:1", "s:x", "i:2"}, "A(1,\"x\",2)"},
      {1, "NS", "A", {"i:1"}, "A(1)"},  // a local shows no namespace
      {2, nullptr, "A", {}, "^A"},
      {2, nullptr, "A", {"i:1", "s:x", "i:2"}, "^A(1,\"x\",2)"},
      {2, "%SYS", "A", {"i:1"}, "^|\"%SYS\"|A(1)"},
      {2, "NS", "%G", {}, "^|\"NS\"|%G"},
      {3, nullptr, "GLOBAL", {}, "^$GLOBAL"},
      {3, nullptr, "GLOBAL", {"s:^X"}, "^$GLOBAL(\"^X\")"},
      {3, "NS", "LOCK", {"s:a"}, "^$LOCK(\"a\")"},  // nor does a structured variable
      // Strings that are canonic numbers are written bare, all others quoted.
      {2, nullptr, "A", {"s:1.5", "s:-3", "s:.5", "s:0", "s:-.25", "s:100"}, "^A(1.5,-3,.5,0,-.25,100)"},
      {2, nullptr, "A", {"s:1.50", "s:012", "s:1.0", "s:+1", "s:-0", "s:1E3", "s:1.", "s:.", "s:-"},
       "^A(\"1.50\",\"012\",\"1.0\",\"+1\",\"-0\",\"1E3\",\"1.\",\".\",\"-\")"},
      {2, nullptr, "A", {"s: 1", "s:1 "}, "^A(\" 1\",\"1 \")"},
      // Quotes are doubled; control characters are written as they are.
      {2, nullptr, "A", {"s:a\"b"}, "^A(\"a\"\"b\")"},
      {2, nullptr, "A", {"s:\""}, "^A(\"\"\"\")"},
      {2, nullptr, "A", {"s:\"\""}, "^A(\"\"\"\"\"\")"},
      {1, nullptr, "A", {"s:a\tb\r\n"}, "A(\"a\tb\r\n\")"},
      {1, nullptr, "A", {"s:\x01\x7f\xff"}, "A(\"\x01\x7f\xff\")"},
      // Empty subscripts.
      {2, nullptr, "A", {"s:"}, "^A(\"\")"},
      {1, nullptr, "A", {"i:1", "s:", "i:2"}, "A(1,\"\",2)"},
      {1, nullptr, "A", {"s:", "s:"}, "A(\"\",\"\")"},
      // Numbers by kind: int32, int64 and doubles in canonic form.
      {1, nullptr, "A", {"i:-5", "i:0", "i:2147483647", "i:-2147483648"}, "A(-5,0,2147483647,-2147483648)"},
      {1, nullptr, "A", {"l:9007199254740993", "l:-9223372036854775807"},
       "A(9007199254740993,-9223372036854775807)"},
      {1, nullptr, "A", {"d:0.5", "d:-1.25", "d:3"}, "A(.5,-1.25,3)"},
      {1, nullptr, "A", {"d:1e25", "d:-1e-20"}, "A(" + Number(1e25) + "," + Number(-1e-20) + ")"},
  };
  for (const TextCase& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(Text(Reference(c.kind, c.ns, c.name, c.subscripts)), c.expected) << c.expected;
  }
}

TEST_F(ReferenceTextTest, WritesAllSixtyThreeSubscripts) {
  std::vector<std::string> subscripts;
  std::string expected = "^A(";
  for (int i = 1; i <= kMaxSubscripts; ++i) {
    subscripts.push_back("i:" + std::to_string(i));
    expected += std::to_string(i) + (i < kMaxSubscripts ? "," : ")");
  }
  EXPECT_EQ(Text(Reference(2, nullptr, "A", subscripts)), expected);
}

TEST_F(ReferenceTextTest, LevelEndsTheSubscriptList) {
  const ORXValue* ref = Reference(2, nullptr, "A", std::vector<std::string>{"i:1", "s:x", "i:2"});
  struct LevelCase {
    const ORXValue* level;
    const char* expected;
  };
  const std::vector<LevelCase> cases = {
      {I32(0), "^A"},
      {I32(1), "^A(1)"},
      {I32(2), "^A(1,\"x\")"},
      {I32(3), "^A(1,\"x\",2)"},
      {I32(4), "^A(1,\"x\",2)"},
      {I32(2147483647), "^A(1,\"x\",2)"},
      {Str("2abc"), "^A(1,\"x\")"},  // numeric interpretation
      {Str("abc"), "^A"},
      {Dbl(2.9), "^A(1,\"x\")"},     // truncated
      {Dbl(-0.5), "^A"},             // truncates to 0, not negative
      {I64(int64_t{1} << 40), "^A(1,\"x\",2)"},
  };
  for (const LevelCase& c : cases) EXPECT_EQ(Text(ref, c.level), c.expected) << Describe(c.level);

  const ORXValue* bare = Reference(1, nullptr, "X", std::vector<std::string>{});
  EXPECT_EQ(Text(bare, I32(0)), "X");
  EXPECT_EQ(Text(bare, I32(5)), "X");

  for (const ORXValue* level : {I32(-1), Str("-2"), I64(-(int64_t{1} << 40)), Dbl(-1.5)}) {
    EXPECT_TRUE(Raises([&] { (void)ReferenceToText(ref, level); }, ZErrorCode::Function,
                       place::NameNegativeLevel))
        << Describe(level);
  }
}

TEST_F(ReferenceTextTest, RefusesNamesThatBreakTheNameRule) {
  struct NameCase {
    int32_t kind;
    const char* ns;
    std::string name;
    ErrorPlace where;
  };
  const std::string longest(31, 'N');
  const std::vector<NameCase> cases = {
      {1, nullptr, "1A", place::NameBadLocalName},
      {1, nullptr, "A_B", place::NameBadLocalName},
      {1, nullptr, "A%", place::NameBadLocalName},
      {1, nullptr, "^A", place::NameBadLocalName},
      {1, nullptr, longest + "N", place::NameBadLocalName},
      {2, nullptr, "A B", place::NameBadGlobalName},
      {2, nullptr, longest + "N", place::NameBadGlobalName},
      {2, "N S", "A", place::NameBadEnvironment},
      {2, "1NS", "A", place::NameBadEnvironment},
      {2, "\"", "A", place::NameBadEnvironment},
      {3, nullptr, "$X", place::NameBadSsvnName},
      {3, nullptr, longest + "N", place::NameBadSsvnName},
  };
  for (const NameCase& c : cases) {
    StringStackGuard guard;
    const ORXValue* ref = Reference(c.kind, c.ns, c.name, std::vector<std::string>{"i:1"});
    EXPECT_TRUE(Raises([&] { (void)ReferenceToText(ref); }, ZErrorCode::Name, c.where)) << c.name;
  }
  // The longest names pass.
  EXPECT_EQ(Text(Reference(1, nullptr, longest, std::vector<std::string>{})), longest);
  EXPECT_EQ(Text(Reference(2, longest.c_str(), longest, std::vector<std::string>{})),
            "^|\"" + longest + "\"|" + longest);
  EXPECT_EQ(Text(Reference(3, nullptr, longest, std::vector<std::string>{})), "^$" + longest);
}

// A string subscript asks for twice its length plus 2 bytes of room, one byte
// stays back for the closing ")", and the text never passes 3,072 bytes.
TEST_F(ReferenceTextTest, StringSubscriptRoomAtTheLimit) {
  // "A(" leaves 3,069 bytes of room: 1,533 bytes fit, 1,534 do not.
  const std::string fits(1533, 'x');
  EXPECT_EQ(Text(Reference(1, nullptr, "A", std::vector<std::string>{"s:" + fits})), "A(\"" + fits + "\")");
  const ORXValue* tooLong = Reference(1, nullptr, "A", std::vector<std::string>{"s:" + fits + "x"});
  EXPECT_TRUE(Raises([&] { (void)ReferenceToText(tooLong); }, ZErrorCode::Name,
                     place::NameStringSubscriptTooLong));

  // Quotes throughout: the written subscript takes all the room asked for,
  // and with the name AB the text is exactly 3,072 bytes.
  const std::string quotes(1533, '"');
  const std::string text = Text(Reference(1, nullptr, "AB", std::vector<std::string>{"s:" + quotes}));
  EXPECT_EQ(text.size(), static_cast<size_t>(kMaxReferenceText));
  EXPECT_EQ(text, "AB(\"" + std::string(3066, '"') + "\")");
  const ORXValue* over = Reference(1, nullptr, "ABC", std::vector<std::string>{"s:" + quotes});
  EXPECT_TRUE(Raises([&] { (void)ReferenceToText(over); }, ZErrorCode::Name,
                     place::NameStringSubscriptTooLong));

  // A global with a namespace has less room for its subscripts.
  const ORXValue* global = Reference(2, "NS", "A", std::vector<std::string>{"s:" + fits});
  EXPECT_TRUE(Raises([&] { (void)ReferenceToText(global); }, ZErrorCode::Name,
                     place::NameStringSubscriptTooLong));
  // The check is made on the room asked for, also when the level would end
  // the list before a long subscript that follows.
  const ORXValue* leveled = Reference(1, nullptr, "A", std::vector<std::string>{"i:1", "s:" + fits + "x"});
  EXPECT_EQ(Text(leveled, I32(1)), "A(1)");
}

// Each number asks for 20 bytes of room. After "A(" and a subscript of q
// quotes with its ",", 3,066 - 2q bytes are left: q = 1,523 leaves 20.
TEST_F(ReferenceTextTest, NumberSubscriptRoomAtTheLimit) {
  struct RoomCase {
    std::string number;
    std::string written;
    ErrorPlace where;
  };
  const std::vector<RoomCase> cases = {
      {"i:-2147483648", "-2147483648", place::NameInt32SubscriptTooLong},
      {"l:-9223372036854775807", "-9223372036854775807", place::NameInt64SubscriptTooLong},
      {"d:0.5", ".5", place::NameDoubleSubscriptTooLong},
      {"s:12", "12", place::NameDoubleSubscriptTooLong},  // a canonic number string
  };
  for (const RoomCase& c : cases) {
    StringStackGuard guard;
    const std::string fits(1523, '"');
    const ORXValue* ok = Reference(1, nullptr, "A", std::vector<std::string>{"s:" + fits, c.number});
    const std::string text = Text(ok);
    EXPECT_EQ(text, "A(\"" + std::string(2 * fits.size(), '"') + "\"," + c.written + ")") << c.written;
    const ORXValue* over = Reference(1, nullptr, "A", std::vector<std::string>{"s:" + fits + "\"", c.number});
    EXPECT_TRUE(Raises([&] { (void)ReferenceToText(over); }, ZErrorCode::Name, c.where)) << c.written;
  }
}

TEST_F(ReferenceTextTest, ReferenceSubscriptIsFetchedThroughTheDispatcher) {
  // A subscript that is itself a reference is written as the value of the
  // variable it names, fetched through the reference dispatcher.
  struct DropJob {
    ~DropJob() { ReleaseJobRecord(); }
  } dropJob;
  const ORXValue* inner = Reference(1, nullptr, "B", std::vector<std::string>{});
  const ORXValue* ref = Reference(1, nullptr, "A", std::vector<const ORXValue*>{I32(1), inner});
  // Undefined: the local layer's UNDEFINED passes through.
  EXPECT_TRUE(Raises([&] { (void)ReferenceToText(ref); }, ZErrorCode::Undefined, place::LocalUndefined));
  RefSet(Reference(1, nullptr, "B", std::vector<std::string>{}), Str("x\"y"));
  EXPECT_EQ(Text(ref), "A(1,\"x\"\"y\")");
  RefSet(Reference(1, nullptr, "B", std::vector<std::string>{}), Str("12"));
  EXPECT_EQ(Text(ref), "A(1,12)") << "a canonic number text is written bare";
  // A global's value comes from the global layer, which finds no database
  // here.
  const ORXValue* global = Reference(2, nullptr, "G", std::vector<std::string>{"i:1"});
  const ORXValue* viaGlobal = Reference(1, nullptr, "A", std::vector<const ORXValue*>{global});
  EXPECT_TRUE(Raises([&] { (void)ReferenceToText(viaGlobal); }, ZErrorCode::Namespace,
                     place::GlobalGetUnknownNamespace));
  // A level that ends the list before it asks for no fetch.
  EXPECT_EQ(Text(ref, I32(1)), "A(1)");
}

TEST_F(ReferenceTextTest, ResultIsPushedOnTop) {
  const ORXValue* ref = Reference(2, nullptr, "A", std::vector<std::string>{"s:x"});
  const StringStackMark before = MarkStringStack();
  const ORXValue* text = ReferenceToText(ref);
  EXPECT_EQ(ValueBytes(text), before);
  EXPECT_EQ(MarkStringStack(), before + ValueSize(text));
}

// ---------------------------------------------------------------------------
// ValueToLiteral ($ZQUOTE).

std::string Controls(int n, const char* code) {
  std::string s = "$C(";
  for (int i = 0; i < n; ++i) s += std::string(i == 0 ? "" : ",") + code;
  return s;
}

TEST_F(ReferenceTextTest, LiteralsOfStrings) {
  struct LiteralCase {
    std::string value;
    std::string literal;
  };
  const std::vector<LiteralCase> cases = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"012", "\"012\""},
      {"1.50", "\"1.50\""},
      {"1E3", "\"1E3\""},
      {"+1", "\"+1\""},
      {"12abc", "\"12abc\""},
      {" ", "\" \""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"\"\"", "\"\"\"\"\"\""},
      {std::string("\x01") + "a", "$C(1)_\"a\""},
      {std::string("a\x01"), "\"a\"_$C(1)"},
      {std::string("a\x01\x1f") + "b", "\"a\"_$C(1,31)_\"b\""},
      {std::string("\x01\"", 2), "$C(1)_\"\"\"\""},
      {std::string("\"\x01", 2), "\"\"\"\"_$C(1)"},
      {std::string("\0", 1), "$C(0)"},
      {std::string("\t\r\n"), "$C(9,13,10)"},
      {std::string("a\x01" "b\x02" "c"), "\"a\"_$C(1)_\"b\"_$C(2)_\"c\""},
      {std::string("\x7f\x80\xff\xa0"), "\"\x7f\x80\xff\xa0\""},  // 32 and up are printable
      {std::string(255, '\x01'), Controls(255, "1") + ")"},
      {std::string(256, '\x01'), Controls(255, "1") + ")_$C(1)"},
      {std::string(300, '\x02'), Controls(255, "2") + ")_" + Controls(45, "2") + ")"},
      {std::string(510, '\x03') + "z", Controls(255, "3") + ")_" + Controls(255, "3") + ")_\"z\""},
      {"q" + std::string(256, '\x04'), "\"q\"_" + Controls(255, "4") + ")_$C(4)"},
  };
  for (const LiteralCase& c : cases) {
    StringStackGuard guard;
    const ORXValue* literal = ValueToLiteral(Str(c.value));
    ASSERT_TRUE(IsString(literal));
    EXPECT_EQ(TextOf(literal), c.literal) << c.literal.substr(0, 60);
  }
}

TEST_F(ReferenceTextTest, CanonicNumbersAreTheirOwnLiteral) {
  for (const ORXValue* v : {Str("12"), Str("-3"), Str(".5"), Str("0"), Str("-1.25"), I32(12), I32(-7),
                            I64(int64_t{1} << 50), Dbl(0.5), Dbl(-1e30)}) {
    EXPECT_EQ(ValueToLiteral(v), v) << Describe(v);
  }
  // Nothing is left pushed by the canonic test.
  const ORXValue* v = Str("1.5");
  const StringStackMark before = MarkStringStack();
  EXPECT_EQ(ValueToLiteral(v), v);
  EXPECT_EQ(MarkStringStack(), before);
}

TEST_F(ReferenceTextTest, LiteralLengthLimit) {
  // 32,765 bytes and two quotes: the longest quoted literal.
  const ORXValue* longest = ValueToLiteral(Str(std::string(32765, 'a')));
  EXPECT_EQ(StringLength(longest), kMaxStringLength);
  struct LimitCase {
    std::string value;
    ErrorPlace where;
  };
  const std::vector<LimitCase> cases = {
      {std::string(32766, 'a'), place::LiteralTooLongLastCheck},  // only the closing quote is over
      {std::string(32767, 'a'), place::LiteralTooLongFirstCheck},
      {std::string(16383, '"'), place::LiteralTooLongLastCheck},
      {std::string(16384, '"'), place::LiteralTooLongFirstCheck},
      {"a" + std::string(16383, '\x01'), place::LiteralTooLongFirstCheck},
  };
  for (const LimitCase& c : cases) {
    StringStackGuard guard;
    const StringStackMark before = MarkStringStack();
    const ORXValue* v = Str(c.value);
    EXPECT_TRUE(Raises([&] { (void)ValueToLiteral(v); }, ZErrorCode::MaxString, c.where)) << c.value.size();
    // The measuring walk raises before the literal is pushed.
    EXPECT_EQ(MarkStringStack(), before + ValueSize(v));
  }
  // $C lists of a one-digit code: the first list is 2k + 2 bytes for k
  // codes, each further list 2k + 4 (")_$C(" opens it), and ")" closes the
  // last; 16,256 codes make 64 lists and exactly 32,767 bytes.
  const ORXValue* lists = ValueToLiteral(Str(std::string(16256, '\x05')));
  EXPECT_EQ(StringLength(lists), kMaxStringLength);
  const std::string text = TextOf(lists);
  EXPECT_EQ(text.substr(0, 6), "$C(5,5");
  EXPECT_EQ(text.back(), ')');
  size_t joins = 0;
  for (size_t at = text.find(")_$C("); at != std::string::npos; at = text.find(")_$C(", at + 1)) ++joins;
  EXPECT_EQ(joins, 63u);
  const ORXValue* over = Str(std::string(16257, '\x05'));
  EXPECT_TRUE(Raises([&] { (void)ValueToLiteral(over); }, ZErrorCode::MaxString, place::LiteralTooLongFirstCheck));
}

// ---------------------------------------------------------------------------
// $QLENGTH and $QSUBSCRIPT.

std::string Numbers(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i > from ? "," : "") + std::to_string(i);
  return s;
}

TEST_F(ReferenceTextTest, QLengthCountsSubscripts) {
  struct LengthCase {
    std::string text;
    int32_t length;
  };
  const std::vector<LengthCase> cases = {
      {"A", 0},
      {"^A", 0},
      {"A()", 0},
      {"^A(1)", 1},
      {"^|\"NS\"|A(1,\"x\",2)", 3},
      {"^$GLOBAL(\"^X\")", 1},
      {"A(\"\",\"\")", 2},
      {"A(\"a,b\",\"c)\")", 2},  // delimiters inside quotes
      {"A(1,2,)", 2},              // "," before ")" ends the list
      {"A(1)junk", 1},             // text after ")" is ignored
      {"A(" + Numbers(1, 63) + ")", 63},
  };
  for (const LengthCase& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(FuncQLength(Str(c.text)), c.length) << c.text;
  }
  // The parsed reference is dropped.
  const ORXValue* text = Str("^A(1,2)");
  const StringStackMark before = MarkStringStack();
  EXPECT_EQ(FuncQLength(text), 2);
  EXPECT_EQ(MarkStringStack(), before);
}

// The errors of the name-text reader pass through both functions.
TEST_F(ReferenceTextTest, NameTextErrorsPassThrough) {
  struct ErrorCase {
    std::string text;
    ZErrorCode code;
    ErrorPlace where;
  };
  const std::vector<ErrorCase> cases = {
      {"A(" + Numbers(1, 64) + ")", ZErrorCode::Subscript, place::NameTextTooManySubscripts},
      {"A(1", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"A(1;2)", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"A(,1)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"A(", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"A B", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {"^|\"1\"|A", ZErrorCode::Function, place::NameTextBadEnvironment},
  };
  for (const ErrorCase& c : cases) {
    StringStackGuard guard;
    const ORXValue* text = Str(c.text);
    EXPECT_TRUE(Raises([&] { (void)FuncQLength(text); }, c.code, c.where)) << c.text;
    EXPECT_TRUE(Raises([&] { (void)FuncQSubscript(text, I32(1)); }, c.code, c.where)) << c.text;
    EXPECT_TRUE(Raises([&] { (void)FuncQSubscriptSet(text, I32(1), Str("z")); }, c.code, c.where)) << c.text;
  }
}

TEST_F(ReferenceTextTest, QSubscriptTakesTheTextApart) {
  struct PartCase {
    std::string text;
    const ORXValue* n;
    std::string expected;  // Describe form: kind and text
  };
  const std::vector<PartCase> cases = {
      {"^|\"NS\"|A(1,2)", I32(-1), "string:NS"},
      {"^|\"NS\"|A(1,2)", I32(0), "string:^A"},
      {"^|\"NS\"|A(1,2)", I32(1), "int32:1"},
      {"^|\"NS\"|A(1,2)", I32(2), "int32:2"},
      {"^|\"NS\"|A(1,2)", I32(3), "string:"},
      {"^|\"NS\"|A(1,2)", I32(63), "string:"},
      {"^A(1)", I32(-1), "string:"},
      {"A(1,\"x\")", I32(-1), "string:"},
      {"A(1,\"x\")", I32(0), "string:A"},
      {"A(1,\"x\")", I32(2), "string:x"},
      {"%Z", I32(0), "string:%Z"},
      {"%Z", I32(1), "string:"},
      {"^$GLOBAL(\"^X\")", I32(-1), "string:"},
      {"^$GLOBAL(\"^X\")", I32(0), "string:^$GLOBAL"},
      {"^$GLOBAL(\"^X\")", I32(1), "string:^X"},
      {"^A(\"1.5\",\"012\",-3,.5)", I32(1), "double:1.5"},  // canonic strings are numbers
      {"^A(\"1.5\",\"012\",-3,.5)", I32(2), "string:012"},
      {"^A(\"1.5\",\"012\",-3,.5)", I32(3), "int32:-3"},
      {"^A(\"1.5\",\"012\",-3,.5)", I32(4), "double:.5"},
      {"^A(\"a\"\"b\",\"\")", I32(1), "string:a\"b"},
      {"^A(\"a\"\"b\",\"\")", I32(2), "string:"},
      {"^A(1,2)", Str("2abc"), "int32:2"},  // numeric interpretation
      {"^A(1,2)", Dbl(1.9), "int32:1"},     // truncated
      {"^A(1,2)", Str("abc"), "string:^A"},
      {"^A(" + Numbers(1, 63) + ")", I32(63), "int32:63"},
  };
  for (const PartCase& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(Describe(FuncQSubscript(Str(c.text), c.n)), c.expected) << c.text << " at " << Describe(c.n);
  }
  for (const ORXValue* n : {I32(-2), I32(64), Str("-3"), I64(int64_t{1} << 40), I64(-(int64_t{1} << 40))}) {
    EXPECT_TRUE(Raises([&] { (void)FuncQSubscript(Str("^A(1)"), n); }, ZErrorCode::Function,
                       place::QSubscriptBadPosition))
        << Describe(n);
  }
}

TEST_F(ReferenceTextTest, QSubscriptSetRebuildsTheText) {
  struct SetCase {
    std::string text;
    int32_t n;
    const ORXValue* value;
    std::string expected;
  };
  const std::vector<SetCase> cases = {
      {"^A(1)", 3, Str("z"), "^A(1,\"\",\"z\")"},
      {"^A(1,2)", 1, Str("q"), "^A(\"q\",2)"},
      {"^A(1)", 1, I32(5), "^A(5)"},
      {"^A(1)", 2, Str("7"), "^A(1,7)"},
      {"^A(1)", 2, Str("07"), "^A(1,\"07\")"},
      {"^A(1)", 2, Dbl(0.25), "^A(1,.25)"},
      {"A", 1, Str("a\"b"), "A(\"a\"\"b\")"},
      {"A", 2, Str(""), "A(\"\",\"\")"},
      {"A", 63, Str("x"), "A(" + [] {
         std::string s;
         for (int i = 1; i < 63; ++i) s += "\"\",";
         return s;
       }() + "\"x\")"},
      // -1: the namespace, which also makes the reference global.
      {"^|\"NS\"|A(1)", -1, Str(""), "^A(1)"},
      {"^A(1)", -1, Str("NS"), "^|\"NS\"|A(1)"},
      {"^|\"NS\"|A(1)", -1, Str("%SYS"), "^|\"%SYS\"|A(1)"},
      {"A(1)", -1, Str("NS"), "^|\"NS\"|A(1)"},
      {"A(1)", -1, Str(""), "^A(1)"},
      {"^$GLOBAL(1)", -1, Str("NS"), "^|\"NS\"|GLOBAL(1)"},
      // 0: the name; its prefix chooses the kind.
      {"^|\"NS\"|A(1)", 0, Str("B"), "B(1)"},
      {"^|\"NS\"|A(1)", 0, Str("^B"), "^|\"NS\"|B(1)"},
      {"^|\"NS\"|A(1)", 0, Str("^$LOCK"), "^$LOCK(1)"},
      {"^$LOCK(1)", 0, Str("^G"), "^G(1)"},
      {"A", 0, Str("^G"), "^G"},
      {"A(\"x\")", 0, Str("%"), "%(\"x\")"},
  };
  for (const SetCase& c : cases) {
    StringStackGuard guard;
    const ORXValue* text = Str(c.text);
    const ORXValue* n = I32(c.n);
    const StringStackMark entry = MarkStringStack();
    const ORXValue* result = FuncQSubscriptSet(text, n, c.value);
    EXPECT_EQ(TextOf(result), c.expected) << c.text << " at " << c.n;
    // The text takes the place of everything pushed meanwhile.
    EXPECT_EQ(ValueBytes(result), entry);
    EXPECT_EQ(MarkStringStack(), entry + ValueSize(result));
  }
}

TEST_F(ReferenceTextTest, QSubscriptSetRefusesBadNames) {
  struct BadCase {
    int32_t n;
    const ORXValue* value;
    ZErrorCode code;
    ErrorPlace where;
  };
  const std::vector<BadCase> cases = {
      {0, Str(""), ZErrorCode::Function, place::QSubscriptSetEmptyName},
      {0, Str("^$"), ZErrorCode::Function, place::QSubscriptSetEmptySsvnName},
      {0, Str("^"), ZErrorCode::Function, place::QSubscriptSetEmptyGlobalName},
      // The names are checked when the text is written.
      {0, Str("1B"), ZErrorCode::Name, place::NameBadLocalName},
      {0, I32(5), ZErrorCode::Name, place::NameBadLocalName},
      {0, Str("^B C"), ZErrorCode::Name, place::NameBadGlobalName},
      {0, Str("^^B"), ZErrorCode::Name, place::NameBadGlobalName},
      {0, Str("^$B_"), ZErrorCode::Name, place::NameBadSsvnName},
      {-1, Str("N S"), ZErrorCode::Name, place::NameBadEnvironment},
      {-1, I32(5), ZErrorCode::Name, place::NameBadEnvironment},
      {1, Str(std::string(1600, 'x')), ZErrorCode::Name, place::NameStringSubscriptTooLong},
  };
  for (const BadCase& c : cases) {
    StringStackGuard guard;
    const ORXValue* text = Str("^|\"NS\"|A(1)");
    const ORXValue* n = I32(c.n);
    EXPECT_TRUE(Raises([&] { (void)FuncQSubscriptSet(text, n, c.value); }, c.code, c.where))
        << Describe(c.value) << " at " << c.n;
  }
}

TEST_F(ReferenceTextTest, QSubscriptSetChecksThePositionBeforeParsing) {
  for (const ORXValue* n : {I32(-2), I32(64), Str("-5"), Dbl(64.5), I64(int64_t{1} << 40)}) {
    EXPECT_TRUE(Raises([&] { (void)FuncQSubscriptSet(Str("^A(1)"), n, Str("z")); }, ZErrorCode::Function,
                       place::QSubscriptSetBadPosition))
        << Describe(n);
  }
}

// ---------------------------------------------------------------------------
// Case maps.

// Installs tables whose case maps also pair 0xE4 with 0xC4 (a national
// letter); the built-in tables come back when the test ends.
class CaseMapTest : public ReferenceTextTest {
 protected:
  void SetUp() override {
    ReferenceTextTest::SetUp();
    NationalTables tables = BuiltinNationalTables();
    tables.upper[0xE4] = 0xC4;
    tables.lower[0xC4] = 0xE4;
    InstallNationalTables(tables);
  }
  void TearDown() override {
    InstallBuiltinNationalTables();
    ReferenceTextTest::TearDown();
  }
};

TEST_F(CaseMapTest, MapsStringsThroughTheNationalTables) {
  const ORXValue* v = Str("ab\xe4Z1\xc4");
  const ORXValue* upper = UpperCaseValue(v);
  const ORXValue* lower = LowerCaseValue(v);
  EXPECT_EQ(TextOf(upper), "AB\xc4Z1\xc4");
  EXPECT_EQ(TextOf(lower), "ab\xe4z1\xe4");
  EXPECT_EQ(TextOf(v), "ab\xe4Z1\xc4");  // the copies are new values
  EXPECT_NE(upper, v);
  EXPECT_EQ(TextOf(UpperCaseValue(Str(""))), "");
  // Numbers are handed back as they are.
  const ORXValue* five = I32(5);
  EXPECT_EQ(LowerCaseValue(five), five);
  const ORXValue* half = Dbl(0.5);
  EXPECT_EQ(UpperCaseValue(half), half);
}

}  // namespace
}  // namespace orx
