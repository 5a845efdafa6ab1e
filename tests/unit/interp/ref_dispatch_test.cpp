// The reference dispatchers: canonic subscripts (the string 10 and the
// number 10 are one node, 010 another that collates after the numbers),
// every operation on locals for real, the routing of globals and structured
// system variables to their layers, the answers for typed numbers, plain
// values, naked references and unknown kinds, SET $BIT's position range, and
// the string-stack top the kills and SET $BIT leave behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "core/value_test_support.h"
#include "func/rt_func_bit.h"
#include "interp/orx_runtime_util.h"
#include "interp/reference_test_support.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Describe;
using test::Str;
using test::TextOf;

// Joins a place into "file*line", the text test::RaisesAt compares. Tests can then name a place
// constant instead of spelling out the file and line.
std::string PlaceText(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

// Runs f through test::RaisesAt and expects both the error code and the place to match. The string
// PlaceText returns is a temporary that lives until the end of the full expression, so its c_str()
// stays valid for the whole call.
template <class F>
::testing::AssertionResult Raises(F&& f, ZErrorCode code, ErrorPlace where) {
  return test::RaisesAt(f, code, PlaceText(where).c_str());
}

// Fixture for calling the Ref dispatchers directly on hand-built references. Each test gets a
// fresh job record and local storage, so names such as A or X start undefined and can be reused
// between tests.
class RefDispatchTest : public test::ValueTest {
 protected:
  // The value layer comes up first, then the job record, then the storage for the job. Null
  // subscripts are switched off, so an empty subscript raises in the kills; tests that pass an
  // empty text to RefGet set the field to 1 first. $ORDER still takes the empty string as its
  // starting point.
  void SetUp() override {
    ValueTest::SetUp();
    job_ = CreateJobRecord();
    ASSERT_NE(InitJobStorage(), nullptr);
    job_->nullSubscripts = 0;
  }
  // Undoes SetUp in reverse: the job record goes while the value layer beneath it is still up.
  void TearDown() override {
    ReleaseJobRecord();
    ValueTest::TearDown();
  }

  // A reference of a kind (1 local, 2 global, 3 structured system variable)
  // with a name and subscripts, pushed.
  static ORXValue* Ref(int32_t kind, const std::string& name, const std::vector<const ORXValue*>& subs = {}) {
    // PushReference gets no kind here. The four bytes at reference::kKind are overwritten
    // afterwards, which lets a test write kinds that do not exist, such as 0, 4 or -1.
    ORXValue* ref = test::PushReference(nullptr, Str(name), subs);
    std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
    return ref;
  }
  // The reference holds pointers to its subscripts, not copies, so the values passed in must stay
  // on the string stack as long as the reference is used.
  static ORXValue* Local(const std::string& name, const std::vector<const ORXValue*>& subs = {}) {
    return Ref(1, name, subs);
  }
  // Makes a new value on each call. A test that compares string-stack tops has to build its
  // operands first and take its mark afterwards.
  static const ORXValue* N(int32_t x) { return PushInt32(x); }

  // Reads in mode 0, where an undefined node gives "". An undefined node and one holding the empty
  // string look alike here; use Data to tell them apart.
  static std::string Get(const std::string& name, const std::vector<const ORXValue*>& subs) {
    return TextOf(RefGet(Local(name, subs)));
  }
  // Gives the $DATA answer as a plain int: 0 for nothing, 1 for a value, 10 for descendants
  // without a value, 11 for both.
  static int32_t Data(const std::string& name, const std::vector<const ORXValue*>& subs) {
    return Int32Of(RefData(Local(name, subs)));
  }
  // The subscripts of A from the first to the last by $ORDER, as
  // "kind:text" so that a string and a number of one text differ.
  static std::vector<std::string> Walk(const std::string& name) {
    std::vector<std::string> seen;
    const ORXValue* at = Str("");
    // $ORDER both starts from and ends with the empty string. The guard stops the loop after 100
    // steps, so an order that never reaches its end gives a failed comparison instead of a hang.
    for (int guard = 0; guard < 100; ++guard) {
      const ORXValue* next = RefOrder(Local(name, {at}), nullptr);
      if (IsString(next) && StringLength(next) == 0) break;
      seen.push_back(Describe(next));
      // The returned subscript is handed back unchanged, type included, so the next step starts
      // from exactly the node that was found.
      at = next;
    }
    return seen;
  }

  // Borrowed pointer: ReleaseJobRecord in TearDown frees the record, so nothing here deletes it.
  JobRecord* job_ = nullptr;
};

// ---------------------------------------------------------------------------
// Canonic subscripts.

TEST_F(RefDispatchTest, CanonicNumberTextsBecomeNumbersAndOthersStayStrings) {
  struct Case {
    const char* text;
    bool number;
  };
  // A text is canonic when writing its number out gives the same text again. Thus ".5" passes but
  // "0.5" and ".50" do not, and "1E2" fails because its number is written 100. The least int64 is
  // included to go past the int32 range.
  const Case cases[] = {
      {"10", true},     {"-3", true},      {".5", true},       {"-.5", true},      {"0", true},
      {"2147483647", true},                {"-9223372036854775808", true},        {"12.25", true},
      {"010", false},   {"1.0", false},    {"+1", false},      {"", false},        {"-0", false},
      {"1E2", false},   {"1e2", false},    {"0.5", false},     {"5.", false},      {".50", false},
      {" 1", false},    {"1 ", false},     {"--1", false},     {"-", false},       {".", false},
      {"abc", false},   {"1a", false},     {"00", false},      {"-05", false},
  };
  job_->nullSubscripts = 1;  // the empty string is among the texts
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const ORXValue* text = Str(c.text);
    ORXValue* ref = Local("A", {text});
    const StringStackMark top = MarkStringStack();
    // The call is made for its side effect: RefGet rewrites the subscript pointer inside the
    // reference before it looks for the node. Mode 1 gives null for an undefined node, which shows
    // that A was empty.
    EXPECT_EQ(RefGet(ref, nullptr, 1), nullptr) << "an undefined node";
    const ORXValue* now = ReferenceSubscript(ref, 0);
    if (c.number) {
      ASSERT_TRUE(IsNumber(now)) << Describe(now);
      EXPECT_EQ(TextOf(now), c.text) << "the number's canonic text is the text";
    } else {
      // Pointers are compared, not texts, so a copy of the string would fail as well.
      EXPECT_EQ(now, text) << "the string stays, pointer and all";
      EXPECT_EQ(MarkStringStack(), top) << "a failed test leaves nothing pushed";
    }
  }
}

TEST_F(RefDispatchTest, DigitTextsAgreeWithTheNumberReader) {
  // Random texts of signs, digits and points, up to 12 characters (past the
  // int32 range and across the int32/int64 edge): the dispatcher's subscript
  // is a number exactly when the reader's canonic test says so, and the same
  // number.
  job_->nullSubscripts = 1;
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(4113);
  const char alphabet[] = "-.0123456789";
  // Fixed texts for the edges that random ones would seldom hit: the step from nine to ten digits,
  // both int32 limits, and the zero forms, of which only "0" is canonic.
  std::vector<std::string> texts = {"999999999", "1000000000", "2147483646", "2147483647", "-2147483647",
                                    "-2147483648", "-999999999", "-1000000000", "0", "-0", "00"};
  for (int i = 0; i < 3000; ++i) {
    std::string t(1 + rng() % 12, ' ');
    if (i % 2 == 0) {
      // Even rounds draw from all twelve characters and mostly give malformed texts such as
      // "3-.7". Odd rounds skip the first two characters of the alphabet and give digits, so long
      // valid integers turn up often enough.
      for (char& c : t) c = alphabet[rng() % 12];  // anything of the alphabet
    } else {
      for (char& c : t) c = alphabet[2 + rng() % 10];  // digits, sometimes after a minus
      // The minus is put in front of the finished text, so such a text can be 13 characters long.
      if (rng() % 2 == 0) t = "-" + t;
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    // Everything pushed for one text is dropped at the end of its round, which keeps thousands of
    // rounds from piling up on the string stack.
    const StringStackMark mark = MarkStringStack();
    const ORXValue* text = Str(t);
    const ORXValue* expected = nullptr;
    // The number reader serves as the reference answer. In canonic-test mode its result says
    // whether the text qualifies, and expected is used only when it does.
    const bool canonic = ToNumberValue(text, &expected, kCanonicTest);
    ORXValue* ref = Local("A", {text});
    (void)RefGet(ref, nullptr, 1);
    const ORXValue* now = ReferenceSubscript(ref, 0);
    if (canonic) {
      // Describe includes the kind, so an int64 where the reader gives an int32 would fail even
      // though both print the same digits.
      EXPECT_EQ(Describe(now), Describe(expected)) << t;
    } else {
      EXPECT_EQ(now, text) << t;
    }
    RestoreStringStack(mark);
  }
}

TEST_F(RefDispatchTest, NumbersAndOtherSubscriptsAreLeftAlone) {
  // One subscript of each kind: int32, an int64 too big for int32, a double, a plain string and a
  // numeric string. The first four must keep their pointers.
  const ORXValue* subs[] = {N(7), PushInt64(int64_t{1} << 40), MakeDoubleValue(2.5), Str("x"), Str("7")};
  ORXValue* ref = Local("A", {subs[0], subs[1], subs[2], subs[3], subs[4]});
  (void)RefData(ref);
  // The loop stops before index 4, since "7" is replaced by an int32 and is checked on its own
  // below.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReferenceSubscript(ref, i), subs[i]) << i;
  EXPECT_TRUE(IsInt32(ReferenceSubscript(ref, 4))) << "the last one was the text of a number";
}

TEST_F(RefDispatchTest, StringTenAndNumberTenNameOneNodeAndZeroTenAnother) {
  RefSet(Local("A", {Str("10")}), Str("string ten"));
  EXPECT_EQ(Data("A", {N(10)}), 1);
  EXPECT_EQ(Get("A", {N(10)}), "string ten");
  RefSet(Local("A", {N(10)}), Str("number ten"));
  EXPECT_EQ(Get("A", {Str("10")}), "number ten") << "the same node";
  RefSet(Local("A", {Str("010")}), Str("zero ten"));
  EXPECT_EQ(Get("A", {Str("010")}), "zero ten");
  EXPECT_EQ(Get("A", {N(10)}), "number ten");
  RefSet(Local("A", {Str("9")}), Str("nine"));
  RefSet(Local("A", {Str("-.5")}), Str("minus a half"));
  RefSet(Local("A", {Str("+1")}), Str("plus one"));
  RefSet(Local("A", {Str("1.0")}), Str("one point o"));
  RefSet(Local("A", {Str("abc")}), Str("letters"));
  // Numbers sort by value, so 9 comes before 10. The strings follow in character order: "+" before
  // "0", "0" before "1", and digits before letters. Compared as text, "10" would have come before
  // "9".
  const std::vector<std::string> want = {"double:-.5",    "int32:9",        "int32:10",
                                         "string:+1",     "string:010",     "string:1.0",
                                         "string:abc"};
  EXPECT_EQ(Walk("A"), want) << "numbers first, in numeric order, then the strings";
  EXPECT_EQ(TextOf(RefQuery(Local("A", {Str("9")}), nullptr)), "A(10)");
  // The step after A(10) crosses from the numbers to the strings; the quotes in the answer show
  // that "+1" is a string subscript.
  EXPECT_EQ(TextOf(RefQuery(Local("A", {Str("10")}), nullptr)), "A(\"+1\")");
}

TEST_F(RefDispatchTest, EveryCanonicTextNamesTheNodeOfItsNumber) {
  std::mt19937_64 rng(20261217);
  std::uniform_int_distribution<int> pick(0, 3);
  for (int i = 0; i < 400; ++i) {
    const StringStackMark mark = MarkStringStack();
    const ORXValue* number;
    switch (pick(rng)) {
      case 0: number = N(static_cast<int32_t>(rng())); break;
      case 1: number = PushInt64(static_cast<int64_t>(rng())); break;
      // Dividing by 1024, or by 16 in the default case, is exact in binary, so the double has a
      // finite decimal form that can name the same node when read back.
      case 2: number = MakeDoubleValue(static_cast<double>(static_cast<int32_t>(rng())) / 1024.0); break;
      default: number = MakeDoubleValue(-static_cast<double>(rng() % 100000) / 16.0); break;
    }
    char buf[64];
    // The text is built from the length FormatNumberValue returns, so no terminating zero in buf
    // is relied on.
    const std::string text(buf, static_cast<size_t>(FormatNumberValue(buf, number)));
    SCOPED_TRACE(text);
    // The round number is stored as the value, so a node left over from an earlier round could not
    // pass for this one.
    RefSet(Local("R", {Str(text)}), N(i));
    EXPECT_EQ(Get("R", {number}), std::to_string(i));
    // With a leading zero the text is no longer canonic: another node.
    const std::string padded = text[0] == '-' ? "-0" + text.substr(1) : "0" + text;
    // The padded form of "12" is "012", of "-5" is "-05" and of ".5" is "0.5". None of them is
    // canonic, so the node stored a moment ago must not be found under it.
    EXPECT_EQ(Data("R", {Str(padded)}), 0) << padded;
    RefKill(Local("R", {number}));
    // Set by text, killed by number, then looked up by text again: both names have to lead to the
    // same node in each direction.
    EXPECT_EQ(Data("R", {Str(text)}), 0);
    RestoreStringStack(mark);
  }
}

// ---------------------------------------------------------------------------
// Locals for real.

TEST_F(RefDispatchTest, LocalOperationsGoThroughToTheLocalLayer) {
  RefSet(Local("X"), Str("top"));
  RefSet(Local("X", {Str("1")}), Str("one"));
  RefSet(Local("X", {N(1), Str("2")}), Str("one two"));
  EXPECT_EQ(TextOf(RefValue(Local("X", {Str("1")}), nullptr)), "one");
  EXPECT_EQ(TextOf(RefValue(Local("X"), nullptr)), "top");
  // X has a value and descendants, hence 11. X(1) below is the same, while X(1,2) is a leaf and
  // gives 1.
  EXPECT_EQ(Data("X", {}), 11);
  EXPECT_EQ(Data("X", {Str("1")}), 11);
  EXPECT_EQ(Data("X", {N(1), N(2)}), 1);
  EXPECT_EQ(Data("X", {N(2)}), 0);
  const ORXValue* value = nullptr;
  EXPECT_EQ(Int32Of(RefData(Local("X", {Str("1")}), nullptr, &value)), 11);
  // Stops the test here if no value was handed out, since TextOf would otherwise be given a null
  // pointer.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(TextOf(value), "one") << "the out place is handed on";

  // $GET: mode 0 gives "", mode 1 gives null.
  EXPECT_EQ(TextOf(RefGet(Local("X", {N(5)}))), "");
  EXPECT_EQ(RefGet(Local("X", {N(5)}), nullptr, 1), nullptr);
  EXPECT_EQ(TextOf(RefGet(Local("X", {Str("1")}), nullptr, 1)), "one");

  // $ORDER and $QUERY in both directions.
  EXPECT_EQ(TextOf(RefOrder(Local("X", {Str("")}), nullptr)), "1");
  // Going backwards from the first subscript runs off the front, which gives the same empty string
  // as running off the end.
  EXPECT_EQ(TextOf(RefOrder(Local("X", {Str("1")}), N(-1))), "");
  EXPECT_EQ(TextOf(RefQuery(Local("X"), nullptr)), "X(1)");
  EXPECT_EQ(TextOf(RefQuery(Local("X", {Str("1")}), N(1))), "X(1,2)");
  // Backwards from X(1,2) the next node with a value is its parent X(1).
  EXPECT_EQ(TextOf(RefQuery(Local("X", {N(1), Str("2")}), N(-1))), "X(1)");

  // $INCREMENT on a node named by a numeric string.
  EXPECT_EQ(TextOf(RefIncrement(Local("C", {Str("7")}), nullptr)), "1");
  // Without an amount the undefined node became 0 + 1 = 1. The text "2.5" is then added as a
  // number, giving 3.5.
  EXPECT_EQ(TextOf(RefIncrement(Local("C", {N(7)}), Str("2.5"))), "3.5");
  EXPECT_EQ(Get("C", {Str("7")}), "3.5");

  // KVALUE, KSUBSCRIPTS, KILL.
  RefKillValue(Local("X", {Str("1")}));
  // KVALUE took the value of X(1) but left X(1,2) below it, so $DATA falls from 11 to 10.
  EXPECT_EQ(Data("X", {N(1)}), 10);
  RefKillSubscripts(Local("X"));
  // KSUBSCRIPTS is the opposite case: the nodes below X are gone and its own value stays, so $DATA
  // is 1.
  EXPECT_EQ(Data("X", {}), 1);
  RefKill(Local("X"));
  EXPECT_EQ(Data("X", {}), 0);

  // The local layer's own errors pass through.
  EXPECT_TRUE(Raises([&] { (void)RefValue(Local("X", {Str("1")}), nullptr); }, ZErrorCode::Undefined,
                     place::LocalUndefined));
  // The direction for $ORDER is 1 or -1; 2 is refused by the local layer, and the dispatcher lets
  // that error through unchanged.
  EXPECT_TRUE(Raises([&] { (void)RefOrder(Local("X", {N(1)}), N(2)); }, ZErrorCode::Function,
                     place::LocalOrderBadDirection));
}

TEST_F(RefDispatchTest, SetBitOnALocalReachesTheLocalLayer) {
  RefSetBit(Local("B", {Str("3")}), N(5), N(1));
  EXPECT_EQ(Data("B", {N(3)}), 1) << "the string subscript 3 names the node 3";
  // The length is given explicitly because the expected bytes contain zeros, at which a plain C
  // string would end.
  EXPECT_EQ(TextOf(RefGet(Local("B", {N(3)}))), std::string("\x05\0\0\0\x10", 5));
}

// ---------------------------------------------------------------------------
// Operands that are not references.

TEST_F(RefDispatchTest, RefValueHandsPlainValuesAndTypedNumbersBack) {
  const ORXValue* values[] = {Str("plain"), Str(""), N(3), PushInt64(-4), MakeDoubleValue(0.25)};
  for (const ORXValue* v : values) {
    // The same pointer must come back, so no value is copied or converted on the way.
    EXPECT_EQ(RefValue(v, nullptr), v) << Describe(v);
  }
  EXPECT_EQ(RefValue(nullptr, nullptr), nullptr);
}

TEST_F(RefDispatchTest, TypedNumbersAreRefusedByEveryOtherDispatcher) {
  struct Case {
    const char* what;
    std::function<void(ORXValue*)> call;
    ZErrorCode code;
    ErrorPlace where;
  };
  // Dispatchers behind functions refuse with Function, those behind commands with Command. Each
  // entry names its own place, so a refusal from the wrong dispatcher fails even when the code
  // agrees.
  const Case cases[] = {
      {"$GET", [](ORXValue* v) { (void)RefGet(v); }, ZErrorCode::Function, place::RefGetTypedNumber},
      {"$DATA", [](ORXValue* v) { (void)RefData(v); }, ZErrorCode::Function, place::RefDataTypedNumber},
      {"$ORDER", [](ORXValue* v) { (void)RefOrder(v, nullptr); }, ZErrorCode::Function,
       place::RefOrderTypedNumber},
      {"$QUERY", [](ORXValue* v) { (void)RefQuery(v, nullptr); }, ZErrorCode::Function,
       place::RefQueryTypedNumber},
      {"$INCREMENT", [](ORXValue* v) { (void)RefIncrement(v, nullptr); }, ZErrorCode::Function,
       place::RefIncrementTypedNumber},
      {"SET", [](ORXValue* v) { RefSet(v, Str("x")); }, ZErrorCode::Command, place::RefSetTypedNumber},
      {"SET $BIT", [](ORXValue* v) { RefSetBit(v, PushInt32(1), PushInt32(1)); }, ZErrorCode::Command,
       place::RefSetBitTypedNumber},
      {"KILL", [](ORXValue* v) { RefKill(v); }, ZErrorCode::Command, place::RefKillTypedNumber},
      {"KVALUE", [](ORXValue* v) { RefKillValue(v); }, ZErrorCode::Command, place::RefKillValueTypedNumber},
      {"KSUBSCRIPTS", [](ORXValue* v) { RefKillSubscripts(v); }, ZErrorCode::Command,
       place::RefKillSubscriptsTypedNumber},
  };
  for (const Case& c : cases) {
    // All three number types are tried, since a check for int32 alone would let an int64 or a
    // double through.
    for (ORXValue* number : {PushInt32(10), PushInt64(10), MakeDoubleValue(1.5)}) {
      EXPECT_TRUE(Raises([&] { c.call(number); }, c.code, c.where)) << c.what << " of " << Describe(number);
    }
  }
}

TEST_F(RefDispatchTest, OtherOperandsAreAnsweredWithNothing) {
  // A plain string, a naked reference (only RefValue expands one) and no
  // operand at all: nothing is done and nothing is raised.
  ORXValue* naked = Local("A", {N(1)});
  // A naked reference differs from an ordinary one in its two-byte head, so overwriting the head
  // of a finished local reference is enough to make one.
  const uint16_t nakedHead = kHeadNakedRef;
  std::memcpy(naked, &nakedHead, 2);
  ORXValue* plain = MakeStringValue("A", 1);
  // The cast gives the null pointer the same type as the others; without it the braced list would
  // have no single element type.
  for (ORXValue* v : {plain, naked, static_cast<ORXValue*>(nullptr)}) {
    SCOPED_TRACE(v == nullptr ? std::string("null") : v == naked ? std::string("naked") : std::string("plain"));
    // The error count is compared afterwards, because most of these calls return null or nothing
    // and could not show an error by themselves.
    const uint64_t errors = GetErrorState().count;
    EXPECT_EQ(RefGet(v, nullptr, 0), nullptr);
    EXPECT_EQ(RefData(v), nullptr);
    EXPECT_EQ(RefOrder(v, nullptr), nullptr);
    EXPECT_EQ(RefQuery(v, nullptr), nullptr);
    // $INCREMENT is the exception among these calls: it answers with the shared empty value where
    // the others give null.
    EXPECT_EQ(RefIncrement(v, nullptr), EmptyValue()) << "the constant empty value";
    RefSet(v, Str("x"));
    RefSetBit(v, N(0), N(1));
    RefKill(v);
    RefKillValue(v);
    RefKillSubscripts(v);
    EXPECT_EQ(GetErrorState().count, errors);
  }
  EXPECT_EQ(Data("A", {N(1)}), 0) << "the SET through a naked reference stored nothing";
}

TEST_F(RefDispatchTest, RefValueExpandsANakedReference) {
  // No global was used: the indicator names none, and the expansion says so.
  ORXValue* naked = Local("", {N(3)});
  const uint16_t nakedHead = kHeadNakedRef;
  std::memcpy(naked, &nakedHead, 2);
  EXPECT_TRUE(Raises([&] { (void)RefValue(naked, nullptr); }, ZErrorCode::Naked, place::NakedIndicatorNoName));
}

TEST_F(RefDispatchTest, UnknownKindsGiveNullAndDoNothing) {
  // The values lie just outside the valid kinds 1 to 3, at both ends, plus a negative one.
  for (int32_t kind : {0, 4, -1}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const uint64_t errors = GetErrorState().count;
    EXPECT_EQ(RefValue(Ref(kind, "A", {N(1)}), nullptr), nullptr);
    EXPECT_EQ(RefGet(Ref(kind, "A", {N(1)})), nullptr);
    EXPECT_EQ(RefData(Ref(kind, "A", {N(1)})), nullptr);
    EXPECT_EQ(RefOrder(Ref(kind, "A", {N(1)}), nullptr), nullptr);
    EXPECT_EQ(RefQuery(Ref(kind, "A", {N(1)}), nullptr), nullptr);
    // For an unknown kind $INCREMENT gives null, unlike the empty value it gives for an operand
    // that is no reference at all.
    EXPECT_EQ(RefIncrement(Ref(kind, "A", {N(1)}), nullptr), nullptr);
    RefSet(Ref(kind, "A", {N(1)}), Str("x"));
    RefSetBit(Ref(kind, "A", {N(1)}), N(1), N(1));
    RefKill(Ref(kind, "A", {N(1)}));
    RefKillValue(Ref(kind, "A", {N(1)}));
    RefKillSubscripts(Ref(kind, "A", {N(1)}));
    EXPECT_EQ(GetErrorState().count, errors);
  }
  EXPECT_EQ(Data("A", {N(1)}), 0);
}

// ---------------------------------------------------------------------------
// Globals and structured system variables reach their layers.

struct Route {
  const char* what;
  std::function<void(ORXValue*)> call;
  ZErrorCode code;
  // Several routes share an error code, so the place is what shows which layer or dispatcher
  // raised.
  ErrorPlace where;
};

TEST_F(RefDispatchTest, GlobalsGoToTheGlobalLayerWithCanonicSubscripts) {
  // The global layer finds no database here: each operation fails with
  // NAMESPACE from its own place.
  const Route routes[] = {
      {"value", [](ORXValue* r) { (void)RefValue(r, nullptr); }, ZErrorCode::Namespace,
       place::GlobalGetUnknownNamespace},
      {"$GET", [](ORXValue* r) { (void)RefGet(r); }, ZErrorCode::Namespace, place::GlobalGetOrEmptyUnknownNamespace},
      {"$DATA", [](ORXValue* r) { (void)RefData(r); }, ZErrorCode::Namespace, place::GlobalDataUnknownNamespace},
      {"$ORDER", [](ORXValue* r) { (void)RefOrder(r, nullptr); }, ZErrorCode::Namespace,
       place::GlobalOrderUnknownNamespace},
      {"$QUERY", [](ORXValue* r) { (void)RefQuery(r, nullptr); }, ZErrorCode::Namespace,
       place::GlobalQueryUnknownNamespace},
      {"$INCREMENT", [](ORXValue* r) { (void)RefIncrement(r, nullptr); }, ZErrorCode::Namespace,
       place::GlobalIncrementUnknownNamespace},
      {"SET", [](ORXValue* r) { RefSet(r, Str("x")); }, ZErrorCode::Namespace, place::GlobalSetUnknownNamespace},
      {"SET $BIT", [](ORXValue* r) { RefSetBit(r, PushInt32(9), PushInt32(1)); }, ZErrorCode::Namespace,
       place::GlobalSetBitUnknownNamespace},
  };
  for (const Route& r : routes) {
    // A new reference for each route, as the call rewrites its subscripts. "12" should turn into a
    // number and "012" should stay a string.
    ORXValue* ref = Ref(2, "G", {Str("12"), Str("012")});
    EXPECT_TRUE(Raises([&] { r.call(ref); }, r.code, r.where)) << r.what;
    // The subscripts stay canonic after the layer raised. SET $BIT drops
    // the numbers it made with the rest of its string-stack use, so its
    // rewritten pointer is not looked at.
    if (std::string(r.what) != "SET $BIT") {
      EXPECT_EQ(Describe(ReferenceSubscript(ref, 0)), "int32:12") << r.what;
    }
    EXPECT_EQ(Describe(ReferenceSubscript(ref, 1)), "string:012") << r.what;
  }
}

TEST_F(RefDispatchTest, StructuredSystemVariablesGoToTheirLayerOrAreRefused) {
  // The places show how far each call got. Value, $GET, $DATA, $ORDER, $QUERY, SET and KILL reach
  // the layer and fail there, while $INCREMENT, SET $BIT, KVALUE and KSUBSCRIPTS are turned down
  // by the dispatcher itself.
  const Route routes[] = {
      // ^$ZSYSTEM has no nodes: its layer refuses every operation from a
      // place of its own.
      {"value", [](ORXValue* r) { (void)RefValue(r, nullptr); }, ZErrorCode::SsvnValue,
       place::SsvnZSystemValue},
      {"$GET", [](ORXValue* r) { (void)RefGet(r, nullptr, 1); }, ZErrorCode::SsvnValue, place::SsvnZSystemValue},
      {"$DATA", [](ORXValue* r) { (void)RefData(r); }, ZErrorCode::Function, place::SsvnZSystemFunction},
      {"$ORDER", [](ORXValue* r) { (void)RefOrder(r, nullptr); }, ZErrorCode::Function,
       place::SsvnZSystemFunction},
      {"$QUERY", [](ORXValue* r) { (void)RefQuery(r, nullptr); }, ZErrorCode::Function,
       place::SsvnZSystemFunction},
      {"SET", [](ORXValue* r) { RefSet(r, Str("x")); }, ZErrorCode::Command, place::SsvnSetRefused},
      {"KILL", [](ORXValue* r) { RefKill(r); }, ZErrorCode::Command, place::SsvnZSystemKill},
      {"$INCREMENT", [](ORXValue* r) { (void)RefIncrement(r, nullptr); }, ZErrorCode::Function,
       place::RefIncrementSsvn},
      {"SET $BIT", [](ORXValue* r) { RefSetBit(r, PushInt32(9), PushInt32(1)); }, ZErrorCode::Command,
       place::RefSetBitSsvn},
      {"KVALUE", [](ORXValue* r) { RefKillValue(r); }, ZErrorCode::Command, place::RefKillValueSsvn},
      {"KSUBSCRIPTS", [](ORXValue* r) { RefKillSubscripts(r); }, ZErrorCode::Command,
       place::RefKillSubscriptsSsvn},
  };
  for (const Route& r : routes) {
    ORXValue* ref = Ref(3, "ZSYSTEM", {Str("^X")});
    EXPECT_TRUE(Raises([&] { r.call(ref); }, r.code, r.where)) << r.what;
  }
}

// ---------------------------------------------------------------------------
// SET $BIT's position.

TEST_F(RefDispatchTest, SetBitPositionMustLieInOneTo262104) {
  // A position that passes reaches the local layer, which sets the bit.
  struct Case {
    const char* what;
    std::function<const ORXValue*()> position;
    ZErrorCode code;
    ErrorPlace where;
  };
  const ZErrorCode kRange = ZErrorCode::Range;
  const ZErrorCode kPassed{};  // 0: no error
  // Positions are truncated toward zero before the range test, so 1.9 counts as 1 and 262104.99
  // still passes as 262104. A text gives its leading number, 0 if it has none. Large values must
  // saturate: the low 32 bits of 2^40 are all zero, so plain narrowing would report it as too
  // small.
  const Case cases[] = {
      {"0", [] { return PushInt32(0); }, kRange, place::RefSetBitPositionTooSmall},
      {"-1", [] { return PushInt32(-1); }, kRange, place::RefSetBitPositionTooSmall},
      {"0.9 (truncated to 0)", [] { return MakeDoubleValue(0.9); }, kRange, place::RefSetBitPositionTooSmall},
      {"text without a number", [] { return Str("abc"); }, kRange, place::RefSetBitPositionTooSmall},
      {"-1E20 (saturated)", [] { return MakeDoubleValue(-1e20); }, kRange, place::RefSetBitPositionTooSmall},
      {"least int64", [] { return PushInt64(INT64_MIN); }, kRange, place::RefSetBitPositionTooSmall},
      {"1", [] { return PushInt32(1); }, kPassed, {}},
      {"1.9 (truncated to 1)", [] { return MakeDoubleValue(1.9); }, kPassed, {}},
      {"262104", [] { return PushInt32(262104); }, kPassed, {}},
      {"text 262104.99", [] { return Str("262104.99"); }, kPassed, {}},
      {"text 17 apples", [] { return Str("17 apples"); }, kPassed, {}},
      {"262105", [] { return PushInt32(262105); }, kRange, place::RefSetBitPositionTooLarge},
      {"int64 262105", [] { return PushInt64(262105); }, kRange, place::RefSetBitPositionTooLarge},
      {"2^40 (saturated)", [] { return PushInt64(int64_t{1} << 40); }, kRange, place::RefSetBitPositionTooLarge},
      {"1E300", [] { return MakeDoubleValue(1e300); }, kRange, place::RefSetBitPositionTooLarge},
  };
  for (const Case& c : cases) {
    ORXValue* ref = Local("B", {Str("4")});
    const ORXValue* position = c.position();
    const ORXValue* bit = N(1);
    // The mark is taken once the reference, position and bit exist; taken earlier, it would count
    // the operands themselves as a change.
    const StringStackMark top = MarkStringStack();
    if (c.code == kPassed) {
      RefSetBit(ref, position, bit);
      // Checked before the bit is read back, because building a new reference and reading it
      // pushes values of its own.
      EXPECT_EQ(MarkStringStack(), top) << c.what << ": the top is restored";
      EXPECT_EQ(TextOf(FuncBit(RefGet(Local("B", {N(4)})), position)), "1") << c.what;
      // Removes the bit string so that the next position starts from an undefined node and cannot
      // pass on a bit set earlier.
      RefKill(Local("B"));
      RestoreStringStack(top);
      continue;
    }
    EXPECT_TRUE(Raises([&] { RefSetBit(ref, position, bit); }, c.code, c.where)) << c.what;
    EXPECT_EQ(MarkStringStack(), top) << c.what << ": the top is restored on the way out";
  }
}

TEST_F(RefDispatchTest, SetBitRangeIsCheckedBeforeTheKindIsLookedAt) {
  // This kind would be refused with Command and the global below with Namespace. Getting Range in
  // both cases proves that the position is tested first.
  EXPECT_TRUE(Raises([&] { RefSetBit(Ref(3, "LOCK", {Str("^X")}), N(0), N(1)); }, ZErrorCode::Range,
                     place::RefSetBitPositionTooSmall));
  EXPECT_TRUE(Raises([&] { RefSetBit(Ref(2, "G", {N(1)}), N(262105), N(1)); }, ZErrorCode::Range,
                     place::RefSetBitPositionTooLarge));
}

// ---------------------------------------------------------------------------
// The kills leave the string stack as they found it.

TEST_F(RefDispatchTest, KillsRestoreTheStringStackTop) {
  struct Case {
    const char* what;
    std::function<void(ORXValue*)> kill;
  };
  const Case kills[] = {
      {"KILL", [](ORXValue* r) { RefKill(r); }},
      {"KVALUE", [](ORXValue* r) { RefKillValue(r); }},
      {"KSUBSCRIPTS", [](ORXValue* r) { RefKillSubscripts(r); }},
  };
  for (const Case& c : kills) {
    SCOPED_TRACE(c.what);
    // Both nodes are set again for each command, since the previous round ended by killing K.
    RefSet(Local("K", {N(1), N(2)}), Str("v"));
    RefSet(Local("K", {N(1)}), Str("w"));
    // Both subscripts are numeric texts: canonicalisation pushes two numbers.
    ORXValue* ref = Local("K", {Str("1"), Str("2")});
    const StringStackMark top = MarkStringStack();
    c.kill(ref);
    EXPECT_EQ(MarkStringStack(), top);
    // KILL and KVALUE remove the value of K(1,2). KSUBSCRIPTS removes what lies below the node and
    // keeps its value, so $DATA stays 1.
    EXPECT_EQ(Data("K", {N(1), N(2)}), std::string(c.what) == "KSUBSCRIPTS" ? 1 : 0);

    // On an error too: an empty subscript while null subscripts are off.
    ORXValue* bad = Local("K", {Str("1"), Str("")});
    // The first subscript is numeric text, so there is a conversion to clean up even though the
    // empty second one makes the command fail.
    const StringStackMark before = MarkStringStack();
    EXPECT_TRUE(Raises([&] { c.kill(bad); }, ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
    EXPECT_EQ(MarkStringStack(), before);
    // Clears K(1), and for KSUBSCRIPTS also K(1,2), which the command under test left in place.
    RefKill(Local("K"));
  }
  // And when the dispatcher itself refuses.
  ORXValue* ssvn = Ref(3, "LOCK", {Str("12")});
  const StringStackMark top = MarkStringStack();
  EXPECT_TRUE(Raises([&] { RefKillValue(ssvn); }, ZErrorCode::Command, place::RefKillValueSsvn));
  // The refusal comes from the dispatcher and not from a layer below, and this way out has to
  // leave the top unchanged too.
  EXPECT_EQ(MarkStringStack(), top);
}

}  // namespace
}  // namespace orx
