// Name text, references and LinearName keys: parsing name text into
// references (kinds, namespaces, canonic subscripts, the 63-subscript limit,
// texts cut short), quoted literals, the linear key's layout and bounds, the
// collation order of keys inside a name tree, round trips text -> reference
// -> node -> text, and the ancestor and name tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_storage.h"
#include "core/value_test_support.h"
#include "core/rt_gbl_key.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Describe;
using test::Str;
using test::TextOf;

std::string PlaceText(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

// Passes when f raises exactly this code at exactly this place. The place matters because several
// tables expect the same code from different checks, and the code alone would not show which check
// refused the input.
template <class F>
::testing::AssertionResult Raises(F&& f, ZErrorCode code, ErrorPlace where) {
  // Owns the characters that are passed on by pointer; they are gone once this function returns.
  const std::string text = PlaceText(where);
  return test::RaisesAt(f, code, text.c_str());
}

// Reads one pointer field of a reference. The offset counts from ValueBytes, not from the start of
// the ORXValue. The copy goes through memcpy, so the field needs no particular alignment and no
// cast between pointer types.
const ORXValue* PointerAt(const ORXValue* ref, int32_t offset) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + offset, sizeof v);
  return v;
}
// The kind is a four-byte integer: the parser stores 1 for a plain name, 2 for a name after ^ and
// 3 for one after ^$, as the first table below shows.
int32_t KindOf(const ORXValue* ref) {
  int32_t k;
  std::memcpy(&k, ValueBytes(ref) + reference::kKind, 4);
  return k;
}
// Overwrites n raw bytes of a reference with no check of offset or width, so n has to match the
// field: 4 for the kind and the count, 8 for a pointer. Tests use it to build references the
// parser would refuse to make.
void SetField(ORXValue* ref, int32_t offset, const void* v, size_t n) {
  std::memcpy(ValueBytes(ref) + offset, v, n);
}

// A reference built by hand: kind, namespace (or null), name (or null) and
// subscript values, pushed.
ORXValue* MakeRef(int32_t kind, const ORXValue* ns, const ORXValue* name,
                  const std::vector<const ORXValue*>& subs) {
  // The reference receives the caller's pointers, not copies, so the namespace, name and
  // subscripts have to stay alive as long as it is used. Nothing is validated or made canonic
  // here, which is what the refusal and formatting tests rely on.
  ORXValue* ref = PushEmptyReference();
  // The count is not held against the limit of 63. A test that wants a count of 64 passes 63 real
  // subscripts and then changes the field, so that no slot beyond the 63rd is ever written.
  const int32_t count = static_cast<int32_t>(subs.size());
  SetField(ref, reference::kKind, &kind, 4);
  SetField(ref, reference::kNamespace, &ns, 8);
  SetField(ref, reference::kName, &name, 8);
  SetField(ref, reference::kSubscriptCount, &count, 4);
  // Subscript slots are eight bytes apart, so subscript 2 lies 16 bytes after kSubscripts.
  for (int32_t i = 0; i < count; ++i) SetField(ref, reference::kSubscripts + 8 * i, &subs[i], 8);
  return ref;
}

// "kind ns name (sub,sub)" with each subscript as kind:text.
std::string DescribeRef(const ORXValue* ref) {
  // Turns a reference into one line for comparison: X(1,"a") gives "1 - X (int32:1,string:a)". The
  // type in front of each subscript shows whether a quoted number was turned into a number or
  // stayed a string.
  std::string out = std::to_string(KindOf(ref)) + " ";
  const ORXValue* ns = PointerAt(ref, reference::kNamespace);
  // A null namespace prints as a dash and an empty one as [], so the tables can tell "none given"
  // from "given but empty".
  out += ns == nullptr ? "-" : "[" + TextOf(ns) + "]";
  const ORXValue* name = PointerAt(ref, reference::kName);
  // An empty name leaves two spaces before the parenthesis, as in "2 -  ()", while a null pointer
  // prints as <null>. The two cannot be mixed up.
  out += " " + (name == nullptr ? std::string("<null>") : TextOf(name)) + " (";
  for (int32_t i = 0; i < ReferenceSubscriptCount(ref); ++i) {
    if (i != 0) out += ",";
    out += Describe(ReferenceSubscript(ref, i));
  }
  return out + ")";
}

// The length is explicit because keys are binary: a zero byte inside one must not end the string.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The key bytes (count, name, subscripts) of a Linearize result.
std::string KeyOf(const ORXValue* ref) {
  // The buffer is not cleared, and Linearize leaves the link fields as they were. Only the two
  // count bytes and the bytes from the name to the end are taken, so leftover stack contents
  // cannot make equal keys look different.
  uint8_t buffer[kLinearizeBufferSize];
  const int64_t n = Linearize(ref, buffer, 0);
  return Bytes(buffer + linear_name::kSubscriptCount, 2) + Bytes(buffer + linear_name::kName, n - linear_name::kName);
}

// Gives each test a job record with %SYS as the current namespace and a fresh pool for nodes.
// Parse makes references, Node turns text into a pool node, and Format turns a node back into
// text.
class LinearNameTest : public test::ValueTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the job record exists only while the
    // base is ready. SetNamespace writes through job_ and therefore has to come after
    // CreateJobRecord.
    ValueTest::SetUp();
    job_ = CreateJobRecord();
    SetNamespace("%SYS");
    // One mebibyte of zeroed memory for the pool. The vector must not be resized afterwards, since
    // heap_ was initialised with its address and size.
    area_.assign(1 << 20, 0);
    // A fatal failure in SetUp keeps the test body from running, so no test works on a pool that
    // was not initialised.
    ASSERT_TRUE(StorageInit(&heap_, area_.data(), area_.size()));
  }
  void TearDown() override {
    ReleaseJobRecord();
    ValueTest::TearDown();
  }
  // Stores a length and the bare bytes, without a terminator and without a bounds check; the
  // longest namespace used here has 31 bytes. A change takes effect at the next Linearize, even
  // for references parsed earlier.
  void SetNamespace(const std::string& ns) {
    job_->namespaceLength = static_cast<uint16_t>(ns.size());
    std::memcpy(job_->namespaceName, ns.data(), ns.size());
  }
  ORXValue* Parse(const std::string& text) { return ParseNameText(Str(text)); }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A null
  // node is thus reported but still returned, and callers that read the node directly check it
  // again.
  uint8_t* Node(const std::string& text) {
    uint8_t* node = NewLinearNode(Parse(text), &heap_);
    EXPECT_NE(node, nullptr) << text;
    return node;
  }
  // With a null name the node's own name is printed; otherwise the given one takes its place,
  // though only for local names.
  std::string Format(const uint8_t* node, const ORXValue* name = nullptr) {
    return TextOf(FormatLinearName(node, name));
  }

  JobRecord* job_ = nullptr;
  // Backs heap_ and is declared before it, so it is destroyed after it.
  std::vector<uint8_t> area_;
  SharedDynMem heap_;
};

// ---------------------------------------------------------------------------
// ParseNameText

TEST_F(LinearNameTest, ParsesKindsNamespacesNamesAndSubscripts) {
  // 31 bytes is the longest name the parser takes; the next test shows 32 being refused.
  const std::string name31(31, 'A');
  struct Case {
    std::string text;
    std::string expected;
  };
  // The expected texts have the form of DescribeRef. Text behind the closing parenthesis is
  // ignored, as in X(1)abc, and a comma right before that parenthesis adds no subscript, so X(1,)
  // has one. In ^|X the X is eaten as the opening quote of a literal, which leaves an empty name.
  const Case cases[] = {
      {"^X(1,\"a\")", "2 - X (int32:1,string:a)"},
      {"X", "1 - X ()"},
      {"^X", "2 - X ()"},
      {"^$JOB(1)", "3 - JOB (int32:1)"},
      {"^$J", "3 - J ()"},
      {"^|\"ns\"|X(2)", "2 [ns] X (int32:2)"},
      {"^[\"ns\"]X", "2 [ns] X ()"},
      {"^|\"%SYS\"|ABC(\"x\",2,\"3\")", "2 [%SYS] ABC (string:x,int32:2,int32:3)"},
      {"^|\"\"|X", "2 [] X ()"},
      // The byte after ^| opens the literal whatever it is; without the
      // closing bar nothing is a namespace and the name starts after it.
      {"^|X", "2 -  ()"},
      {"^|", "2 -  ()"},
      {"%Z9(1)", "1 - %Z9 (int32:1)"},
      {"%", "1 - % ()"},
      {"", "1 -  ()"},
      {"(1)", "1 -  (int32:1)"},
      {name31 + "(1)", "1 - " + name31 + " (int32:1)"},
      // Quoted canonic numbers become numbers; everything else stays a string.
      {"X(\"10\",\"010\",\"-1.5\",\"1.0\",\".5\",\"-0\",\"1E3\",\"\",\"+1\")",
       "1 - X (int32:10,string:010,double:-1.5,string:1.0,double:.5,string:-0,string:1E3,string:,string:+1)"},
      {"X(\"a\"\"b\",\"\"\"\")", "1 - X (string:a\"b,string:\")"},
      // Unquoted subscripts are read as numbers.
      {"X(1E3,-3,01,1.50,12345678901,.)", "1 - X (double:1000,int32:-3,int32:1,double:1.5,int64:12345678901,int32:0)"},
      {"X(1,)", "1 - X (int32:1)"},
      {"X()", "1 - X ()"},
      {"X(1)abc", "1 - X (int32:1)"},
      {"X(1),(2)", "1 - X (int32:1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescribeRef(Parse(c.text)), c.expected);
  }
}

TEST_F(LinearNameTest, MalformedTextsRaiseTheirErrorAndLeaveTheStack) {
  struct Case {
    std::string text;
    ZErrorCode code;
    ErrorPlace where;
  };
  // The place tells how far the parser got. NoSubscript means nothing readable stood where a
  // subscript had to start; BadSubscriptDelimiter means one was read but neither a comma nor a
  // closing parenthesis followed, as with the e in X(1e); NoParenthesis means the name ended at
  // something other than an opening parenthesis.
  const Case cases[] = {
      {"X(,1)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(1,", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(a)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(+)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(1,,2)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(1", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(\"abc", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(\"a\"b)", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(1;2)", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(1e)", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X Y", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {"^", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {"1X", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {std::string(32, 'A'), ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {std::string(32, 'A') + "(1)", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      // A literal after ^| closed by "]" is no namespace; the name then
      // starts at the "]".
      {"^|\"ns\"]X", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {"^[\"ns\"|X", ZErrorCode::Syntax, place::NameTextNoParenthesis},
      {"^|\"a b\"|X", ZErrorCode::Function, place::NameTextBadEnvironment},
      {"^[\"1x\"]X", ZErrorCode::Function, place::NameTextBadEnvironment},
      {"^|\"" + std::string(32, 'N') + "\"|X", ZErrorCode::Function, place::NameTextBadEnvironment},
      // Errors of the number reader pass through.
      {"X(1E400)", ZErrorCode::MaxNumber, place::NumberExponentTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made before the mark is taken, so the comparison afterwards measures only what the parser
    // itself left on the stack.
    const ORXValue* text = Str(c.text);
    const StringStackMark top = MarkStringStack();
    EXPECT_TRUE(Raises([&] { (void)ParseNameText(text); }, c.code, c.where));
    EXPECT_EQ(MarkStringStack(), top) << "a raise leaves the stack as it was";
  }
}

TEST_F(LinearNameTest, NeverReadsPastTheEndOfTheText) {
  // Each text is stored with the bytes that would complete it right behind
  // it, then cut short by its length: a reader that looked past the end
  // would accept it (or take a different path).
  struct Case {
    std::string shown;
    std::string planted;
    ZErrorCode code;
    ErrorPlace where;
  };
  // Each shown part is an error by itself but becomes well formed with the planted bytes: "X(12"
  // and "3)" make X(123). An overrun would therefore turn the expected error into a success.
  const Case cases[] = {
      {"X(1", ")", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(1,", "2)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(", "1)", ZErrorCode::Syntax, place::NameTextNoSubscript},
      {"X(\"ab", "\")", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(\"ab\"", ")", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
      {"X(12", "3)", ZErrorCode::Syntax, place::NameTextBadSubscriptDelimiter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Str returns a const value; the cast is needed because the test shortens it in place.
    ORXValue* text = const_cast<ORXValue*>(Str(c.shown + c.planted));
    const uint16_t cut = static_cast<uint16_t>(c.shown.size());
    // The first two bytes of a string value are its length. For "X(1" with ")" planted, four
    // characters are stored and the length is overwritten with 3, so the parenthesis still lies
    // directly behind the text.
    std::memcpy(ValueBytes(text), &cut, 2);
    EXPECT_TRUE(Raises([&] { (void)ParseNameText(text); }, c.code, c.where));
  }
  // Cut texts that are complete where they end.
  struct Complete {
    std::string shown;
    std::string planted;
    std::string expected;
  };
  // Here the shown part is valid by itself, so an overrun would give no error but a different
  // reference: "AB" with "C" behind it would come out as ABC.
  const Complete complete[] = {
      {"X", "(1)", "1 - X ()"},
      {"^|\"ns\"", "|X", "2 -  ()"},  // the literal ends the text: no namespace, empty name
      {"^|\"n", "s\"|X", "2 -  ()"},
      {"X(\"a\")", "\"b\")", "1 - X (string:a)"},
      {"AB", "C", "1 - AB ()"},
  };
  for (const Complete& c : complete) {
    SCOPED_TRACE(c.shown);
    ORXValue* text = const_cast<ORXValue*>(Str(c.shown + c.planted));
    const uint16_t cut = static_cast<uint16_t>(c.shown.size());
    std::memcpy(ValueBytes(text), &cut, 2);
    EXPECT_EQ(DescribeRef(ParseNameText(text)), c.expected);
  }
}

TEST_F(LinearNameTest, AtMostSixtyThreeSubscripts) {
  // Builds ^X( followed by the numbers 1 to n and then the tail, so list(3, ")") is ^X(1,2,3). The
  // tail supplies the ending, which lets a case stop short or add one more subscript.
  auto list = [](int n, const std::string& tail) {
    std::string text = "^X(";
    for (int i = 1; i <= n; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
    return text + tail;
  };
  ORXValue* ref = Parse(list(63, ")"));
  ASSERT_EQ(ReferenceSubscriptCount(ref), 63);
  // Subscript indexes start at zero, so 62 is the last of 63, and its value is 63.
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 62)), "int32:63");
  EXPECT_EQ(ReferenceSubscriptCount(Parse(list(63, ",)"))), 63) << "a trailing comma adds nothing";

  for (const std::string& text : {list(64, ")"), list(63, ",64)"), list(63, ",\"x\")"), list(80, ")")}) {
    // The texts begin alike and are long, so the trace shows just their last 12 characters.
    SCOPED_TRACE(text.substr(text.size() - 12));
    const ORXValue* t = Str(text);
    const StringStackMark top = MarkStringStack();
    EXPECT_TRUE(Raises([&] { (void)ParseNameText(t); }, ZErrorCode::Subscript, place::NameTextTooManySubscripts));
    EXPECT_EQ(MarkStringStack(), top);
  }
  // The limit comes before the syntax of what would be the 64th subscript.
  EXPECT_TRUE(Raises([&] { (void)Parse(list(63, ",")); }, ZErrorCode::Subscript, place::NameTextTooManySubscripts));
}

TEST_F(LinearNameTest, ValuesOtherThanTextAreReadAsTheirCanonicText) {
  // 12 is no name: the "1" is neither a name character nor "(".
  EXPECT_TRUE(Raises([&] { (void)ParseNameText(PushInt32(12)); }, ZErrorCode::Syntax, place::NameTextNoParenthesis));
  // A reference has no text form to read, and it is reported at a place of its own, not as a badly
  // formed name.
  ORXValue* ref = Parse("X");
  EXPECT_TRUE(Raises([&] { (void)ParseNameText(ref); }, ZErrorCode::Syntax, place::NameTextNotText));
}

TEST_F(LinearNameTest, TheReferenceComesFirstAndItsValuesFollowIt) {
  const ORXValue* text = Str("^|\"ns\"|X(\"a\",1)");
  const StringStackMark top = MarkStringStack();
  ORXValue* ref = ParseNameText(text);
  // A mark equals the ValueBytes of the next value pushed. Equality here proves that the reference
  // was pushed before its namespace, name and subscripts, and that no scratch value was left below
  // it.
  EXPECT_EQ(ValueBytes(ref), top);
  for (const ORXValue* v : {PointerAt(ref, reference::kNamespace), PointerAt(ref, reference::kName),
                            ReferenceSubscript(ref, 0), ReferenceSubscript(ref, 1)}) {
    // Each part starts behind the full reference image, whose size does not depend on the
    // subscript count, and ends no later than the current top. Nothing the reference points to has
    // been popped or overlaps it.
    EXPECT_GE(ValueBytes(v), ValueBytes(ref) + kReferenceImageSize);
    EXPECT_LE(ValueBytes(v) + ValueSize(v), MarkStringStack());
  }
}

// ---------------------------------------------------------------------------
// ReadQuotedLiteral

TEST_F(LinearNameTest, QuotedLiteralsAreUndoubledAndCounted) {
  // The consumed count includes the quotes: "ab"x gives 4 for two characters of value. A doubled
  // quote takes two bytes and yields one, and a literal without a closing quote runs to the end of
  // the text.
  struct Case {
    std::string text;
    int64_t consumed;
    std::string value;
  };
  const Case cases[] = {
      {"\"ab\"x", 4, "ab"},          {"\"a\"\"b\"", 6, "a\"b"},  {"\"\"\"\"", 4, "\""},
      {"\"\"\"\"\"\"x", 6, "\"\""}, {"\"\"", 2, ""},            {"\"\"x", 2, ""},
      {"\"abc", 4, "abc"},           {"\"", 1, ""},              {"\"a\"\"", 4, "a\""},
      {"xab\"c", 4, "ab"},  // the first byte is the opening quote, whatever it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
    const StringStackMark top = MarkStringStack();
    // With a null result the function only measures, which lets a caller skip a literal without
    // using stack space.
    EXPECT_EQ(ReadQuotedLiteral(bytes, static_cast<int64_t>(c.text.size()), nullptr), c.consumed);
    EXPECT_EQ(MarkStringStack(), top) << "no result asked, nothing pushed";
    const ORXValue* v = nullptr;
    EXPECT_EQ(ReadQuotedLiteral(bytes, static_cast<int64_t>(c.text.size()), &v), c.consumed);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Describe(v), "string:" + c.value);
  }
  const ORXValue* v = nullptr;
  // A length of zero wins over the bytes that are there: nothing is consumed and the result is an
  // empty string, not null.
  EXPECT_EQ(ReadQuotedLiteral(reinterpret_cast<const uint8_t*>("\"x\""), 0, &v), 0);
  EXPECT_EQ(Describe(v), "string:");
  // A text longer than any string: counted whole, refused as a value.
  std::string huge = "\"" + std::string(kMaxStringLength, 'h') + "\"";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(huge.data());
  // Two bytes longer than the longest string because of the quotes, so the count has to be wider
  // than a string length.
  EXPECT_EQ(ReadQuotedLiteral(bytes, static_cast<int64_t>(huge.size()), nullptr), static_cast<int64_t>(huge.size()));
  // One more h makes the value itself one byte too long. The insertion may move the characters, so
  // the pointer is taken again before use, and likewise after the erase below.
  huge.insert(1, "h");
  bytes = reinterpret_cast<const uint8_t*>(huge.data());
  const StringStackMark top = MarkStringStack();
  EXPECT_TRUE(Raises([&] { (void)ReadQuotedLiteral(bytes, static_cast<int64_t>(huge.size()), &v); },
                     ZErrorCode::MaxString, place::QuotedLiteralTooLong));
  EXPECT_EQ(MarkStringStack(), top);
  // Back to exactly the maximum, which is accepted: the limit applies to the value without its
  // quotes.
  huge.erase(1, 1);
  bytes = reinterpret_cast<const uint8_t*>(huge.data());
  EXPECT_EQ(ReadQuotedLiteral(bytes, static_cast<int64_t>(huge.size()), &v), static_cast<int64_t>(huge.size()));
  EXPECT_EQ(StringLength(v), kMaxStringLength);
}

// ---------------------------------------------------------------------------
// Linearize

TEST_F(LinearNameTest, LinearizeWritesCountNameAndKeyAndLeavesTheLinks) {
  struct Case {
    std::string text;
    bool hasName;
    std::string nameField;
  };
  // A global's name field holds the namespace between bars and then the name, so ^X becomes
  // |%SYS|X, seven bytes. A ^$ name gets no name at all in its node, only its subscripts.
  const Case cases[] = {
      {"X(1,\"a\")", true, "X"},
      {"%ABC", true, "%ABC"},
      {"^X(1,\"a\")", true, "|%SYS|X"},
      {"^|\"USER\"|X(2)", true, "|USER|X"},
      {"^|\"\"|X(2)", true, "|%SYS|X"},  // the empty namespace is the current one
      {"^$JOB(1,\"x\")", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ORXValue* ref = Parse(c.text);
    // Filling with 0xAB makes unwritten bytes recognisable, and the 16 extra bytes show whether
    // anything was written behind the buffer's nominal size.
    std::vector<uint8_t> buffer(kLinearizeBufferSize + 16, 0xAB);
    const int64_t n = Linearize(ref, buffer.data(), 0);
    // Links, colour and value link untouched; nothing beyond the node written.
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + linear_name::kSubscriptCount, 0xAB),
              static_cast<long>(linear_name::kSubscriptCount));
    // The eight bytes between kValue and kName are the value link, which belongs to whoever stores
    // the node and is not part of the key.
    EXPECT_EQ(std::count(buffer.begin() + linear_name::kValue, buffer.begin() + linear_name::kName, 0xAB), 8L);
    EXPECT_EQ(std::count(buffer.begin() + n, buffer.end(), 0xAB), static_cast<long>(buffer.size() - n));
    // The same node as the name-tree code builds it from the parts.
    std::string key;
    const int32_t count = ReferenceSubscriptCount(ref);
    for (int32_t i = 0; i < count; ++i) {
      uint8_t enc[kMaxEncodedSubscript];
      // The encoding runs while the arguments are evaluated, so enc is filled before Bytes copies
      // from it.
      key += Bytes(enc, EncodeSubscript(ReferenceSubscript(ref, i), enc));
    }
    std::vector<uint8_t> expected(LinearNameLengthFor(c.hasName, static_cast<uint32_t>(c.nameField.size()), key.size()));
    ASSERT_EQ(WriteLinearName(expected.data(), c.hasName, reinterpret_cast<const uint8_t*>(c.nameField.data()),
                              static_cast<uint32_t>(c.nameField.size()),
                              reinterpret_cast<const uint8_t*>(key.data()), key.size(), static_cast<uint32_t>(count)),
              expected.size());
    ASSERT_EQ(n, static_cast<int64_t>(expected.size()));
    // Just the count and the bytes from the name on are compared, since Linearize left the link
    // fields holding the 0xAB fill.
    EXPECT_EQ(Bytes(buffer.data() + linear_name::kSubscriptCount, 2), Bytes(expected.data() + linear_name::kSubscriptCount, 2));
    EXPECT_EQ(Bytes(buffer.data() + linear_name::kName, n - linear_name::kName),
              Bytes(expected.data() + linear_name::kName, n - linear_name::kName));
  }
}

TEST_F(LinearNameTest, AGlobalWithoutNamespaceTakesTheCurrentOne) {
  const ORXValue* ref = Parse("^X");
  EXPECT_EQ(KeyOf(ref), KeyOf(Parse("^|\"%SYS\"|X")));
  // The same reference is linearized again after the switch. Its namespace is looked up at that
  // moment and not when the text was parsed, so one reference can stand for different nodes over
  // time.
  SetNamespace("USER");
  EXPECT_EQ(KeyOf(ref), KeyOf(Parse("^|\"USER\"|X")));
  EXPECT_NE(KeyOf(ref), KeyOf(Parse("^|\"%SYS\"|X")));
  EXPECT_EQ(PointerAt(ref, reference::kNamespace), nullptr) << "the reference itself is not changed";
}

TEST_F(LinearNameTest, LinearizeRefusesBadReferences) {
  const ORXValue* x = Str("X");
  const ORXValue* one = PushInt32(1);
  const std::string long250(250, 'q');
  // 17 pointers to one string of 250 bytes, the longest that can be encoded. Each takes 252 bytes
  // in the key, so 17 of them need 4284 and go over the buffer, while 16 need 4032 and fit.
  std::vector<const ORXValue*> tooLong(17, Str(long250));
  std::vector<const ORXValue*> fits(16, Str(long250));
  const std::vector<const ORXValue*> sixtyThree(63, one);
  struct Case {
    const char* what;
    ORXValue* ref;
    ZErrorCode code;
    ErrorPlace where;
  };
  ORXValue* badCount = MakeRef(1, nullptr, x, {one});
  const int32_t minusOne = -1;
  // The parser never yields such counts, so they are forced into the field of an otherwise valid
  // reference.
  SetField(badCount, reference::kSubscriptCount, &minusOne, 4);
  ORXValue* overCount = MakeRef(1, nullptr, x, sixtyThree);
  const int32_t sixtyFour = 64;
  SetField(overCount, reference::kSubscriptCount, &sixtyFour, 4);
  const Case cases[] = {
      {"kind 0", MakeRef(0, nullptr, x, {}), ZErrorCode::Name, place::LinearizeBadKind},
      {"kind 4", MakeRef(4, nullptr, x, {}), ZErrorCode::Name, place::LinearizeBadKind},
      {"no name", MakeRef(1, nullptr, nullptr, {}), ZErrorCode::Name, place::LinearizeBadName},
      {"number name", MakeRef(2, nullptr, one, {}), ZErrorCode::Name, place::LinearizeBadName},
      {"32-byte name", MakeRef(1, nullptr, Str(std::string(32, 'A')), {}), ZErrorCode::Name, place::LinearizeBadName},
      {"32-byte namespace", MakeRef(2, Str(std::string(32, 'N')), x, {}), ZErrorCode::Name, place::LinearizeBadNamespace},
      {"reference as namespace", MakeRef(2, MakeRef(1, nullptr, x, {}), x, {}), ZErrorCode::Name, place::LinearizeBadNamespace},
      {"count -1", badCount, ZErrorCode::Subscript, place::LinearizeBadSubscriptCount},
      {"count 64", overCount, ZErrorCode::Subscript, place::LinearizeBadSubscriptCount},
      {"null subscript", MakeRef(1, nullptr, x, {one, nullptr}), ZErrorCode::Subscript, place::LinearizeNoSubscript},
      {"key over the buffer", MakeRef(2, nullptr, x, tooLong), ZErrorCode::Subscript, place::LinearizeKeyTooLong},
      {"251-byte string", MakeRef(1, nullptr, x, {Str(std::string(251, 's'))}), ZErrorCode::Subscript,
       place::SubscriptNotEncodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 64 bytes behind the buffer must keep their fill even when the call raises, so the length
    // has to be checked before a subscript is copied, not afterwards.
    std::vector<uint8_t> buffer(kLinearizeBufferSize + 64, 0xCD);
    EXPECT_TRUE(Raises([&] { (void)Linearize(c.ref, buffer.data(), 0); }, c.code, c.where));
    EXPECT_EQ(std::count(buffer.begin() + kLinearizeBufferSize, buffer.end(), 0xCD), 64) << "wrote past the buffer";
  }
  // Sixteen of the longest strings fit the buffer, with the longest global name.
  std::vector<uint8_t> buffer(kLinearizeBufferSize);
  // The longest possible global name: 31 bytes of namespace, 31 of name and two bars make the 64
  // in the sum below. The reference has a null namespace, so this one is used.
  SetNamespace(std::string(31, 'N'));
  EXPECT_EQ(Linearize(MakeRef(2, nullptr, Str(std::string(31, 'X')), fits), buffer.data(), 0),
            linear_name::kName + 2 + 64 + 16 * 252);
  // A local name X takes one byte, and with the two bytes that precede the name's text that makes
  // 3. The encoder is called with a null buffer here just to get the length.
  EXPECT_EQ(Linearize(MakeRef(1, nullptr, x, sixtyThree), buffer.data(), 0),
            linear_name::kName + 3 + 63 * EncodeSubscript(one, nullptr));
}

// ---------------------------------------------------------------------------
// Order, round trips and the tree

TEST_F(LinearNameTest, KeysFollowCollationOrder) {
  // Strictly ascending: the empty string, numbers (negative first), strings
  // that are not canonic numbers, and each node right before its descendants.
  const std::vector<std::string> ordered = {
      "A",        "X",           "X(\"\")",     "X(-1E20)",   "X(-10)",   "X(-1.5)",        "X(-1)",
      "X(-.5)",   "X(0)",        "X(.001)",     "X(.5)",      "X(1)",     "X(1,\"\")",      "X(1,-1)",
      "X(1,2)",   "X(1,2,3)",    "X(1,\"a\")",  "X(1.5)",     "X(2)",     "X(9)",           "X(10)",
      "X(99.9)",  "X(100)",      "X(2147483647)", "X(12345678901)", "X(1E20)", "X(\" \")",  "X(\"-\")",
      "X(\"-0\")", "X(\"010\")", "X(\"1.0\")",  "X(\"A\")",   "X(\"a\")", "X(\"a\",1)",     "X(\"aa\")",
      "X(\"b\")", "XA",          "Y",           "Z(1)",
  };
  std::vector<std::string> keys;
  for (const std::string& text : ordered) {
    // Cleared for each key, because the whole node is kept, including the link fields that
    // Linearize does not write.
    std::vector<uint8_t> buffer(kLinearizeBufferSize);
    const int64_t n = Linearize(Parse(text), buffer.data(), 0);
    keys.emplace_back(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  // Compares each pair in both directions and each key with itself, so a comparison that is right
  // only for neighbours or only one way round would show up.
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      const int32_t c = LinearNameCompare(reinterpret_cast<const uint8_t*>(keys[i].data()),
                                          reinterpret_cast<const uint8_t*>(keys[j].data()), false);
      const int32_t expected = i < j ? -1 : (i > j ? 1 : 0);
      // Just the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing: -7
      // becomes -1.
      EXPECT_EQ((c > 0) - (c < 0), expected) << ordered[i] << " vs " << ordered[j];
    }
  }
  // A quoted canonic number names the same node as the number.
  EXPECT_EQ(KeyOf(Parse("X(\"10\",\"-1.5\")")), KeyOf(Parse("X(10,-1.5)")));
  EXPECT_EQ(KeyOf(Parse("X(1.50,010)")), KeyOf(Parse("X(1.5,10)")));
  // Quoted, 010 is not canonic and stays a string; unquoted, as in the line above, it is read as
  // the number 10.
  EXPECT_NE(KeyOf(Parse("X(\"010\")")), KeyOf(Parse("X(10)")));
}

TEST_F(LinearNameTest, TreeOfParsedNamesWalksInOrderAndFormatsBack) {
  // Inserted in a shuffled order, walked with NameTreeNext from the smallest
  // key, each node formats to its canonical text.
  const std::vector<std::pair<std::string, std::string>> ordered = {
      {"X", "X"},
      {"X(\"\")", "X(\"\")"},
      {"X(-1.5)", "X(-1.5)"},
      {"X(\"-1\")", "X(-1)"},
      {"X(.5)", "X(.5)"},
      {"X(01)", "X(1)"},
      {"X(1,)", "X(1)"},  // the same node as X(1): found, not inserted
      {"X(1,\"a\"\"b\")", "X(1,\"a\"\"b\")"},
      {"X(1E3)", "X(1000)"},
      {"X(12345678901234)", "X(12345678901234)"},
      {"X(\"010\")", "X(\"010\")"},
      {"X(\"a\",2,\"z\")", "X(\"a\",2,\"z\")"},
      {"Y()", "Y"},
  };
  std::vector<size_t> order(ordered.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A fixed seed, so a failure can be repeated with the same insertion order.
  std::shuffle(order.begin(), order.end(), std::mt19937(20261217));
  uint64_t root = kNullOffset;
  for (size_t i : order) {
    const ORXValue* ref = Parse(ordered[i].first);
    // Looked up before a node is made, so a duplicate allocates nothing. X(01) and X(1,) name the
    // same node, and whichever comes second is skipped.
    if (NameTreeFindRef(&heap_, ref, root, 0) != nullptr) continue;
    uint8_t* node = NewLinearNode(ref, &heap_);
    ASSERT_NE(node, nullptr);
    // The root is passed by address because an insertion can put another node at the top; the
    // lookups after it need the new value.
    NameTreeInsert(&heap_, node, &root);
  }
  std::vector<std::string> walked;
  uint8_t key[kLinearizeBufferSize];
  // X is the smallest key in the list, so walking on from its node reaches the whole tree.
  Linearize(Parse("X"), key, 0);
  for (uint8_t* node = NameTreeFind(&heap_, key, root); node != nullptr; node = NameTreeNext(&heap_, node, root))
    walked.push_back(Format(node));
  // Equal neighbours are merged, so X(1), listed twice in a row, is expected once. Entries for the
  // same node therefore have to stay next to each other in the list.
  std::vector<std::string> expected;
  for (const auto& [text, shown] : ordered)
    if (expected.empty() || expected.back() != shown) expected.push_back(shown);
  EXPECT_EQ(walked, expected);
  // Every text finds its node again.
  for (const auto& [text, shown] : ordered) {
    uint8_t* node = NameTreeFindRef(&heap_, Parse(text), root, 0);
    ASSERT_NE(node, nullptr) << text;
    EXPECT_EQ(Format(node), shown);
  }
}

TEST_F(LinearNameTest, RoundTripsTextReferenceNodeText) {
  struct Case {
    std::string text;
    std::string formatted;
  };
  // A node always carries a namespace for a global, so ^X(1) comes back with %SYS spelled out, and
  // the bracket form comes back with bars. Numbers come back canonic: -0.25 as -.25 and 1E3 as
  // 1000.
  const Case cases[] = {
      {"X", "X"},
      {"X(1,\"a\")", "X(1,\"a\")"},
      {"^X(1)", "^|\"%SYS\"|X(1)"},
      {"^|\"USER\"|X(\"a\"\"b\",2)", "^|\"USER\"|X(\"a\"\"b\",2)"},
      {"^X(\"a\"\"b\",2)", "^|\"%SYS\"|X(\"a\"\"b\",2)"},
      {"^[\"NS1\"]%G", "^|\"NS1\"|%G"},
      {"X(\"10\")", "X(10)"},
      {"X(\"010\")", "X(\"010\")"},
      {"X(-1.5,-0.25,.5)", "X(-1.5,-.25,.5)"},
      {"X(1E3,2147483647,-2147483648)", "X(1000,2147483647,-2147483648)"},
      {"X(\"\",\"\"\"\")", "X(\"\",\"\"\"\")"},
      {"X(1,)", "X(1)"},
      {"X()", "X"},
      {"%(\"x\")", "%(\"x\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint8_t* node = Node(c.text);
    ASSERT_NE(node, nullptr);
    const std::string text = Format(node);
    EXPECT_EQ(text, c.formatted);
    // The text names the same node again.
    EXPECT_EQ(KeyOf(Parse(text)), KeyOf(Parse(c.text)));
  }
}

TEST_F(LinearNameTest, FormatTakesAReplacementNameForLocalsOnly) {
  EXPECT_EQ(Format(Node("X(1,\"a\")"), Str("FORMAL")), "FORMAL(1,\"a\")");
  EXPECT_EQ(Format(Node("X"), Str("Y")), "Y");
  // A global ignores the replacement and keeps its own name and namespace.
  EXPECT_EQ(Format(Node("^X(1)"), Str("Y")), "^|\"%SYS\"|X(1)");
}

TEST_F(LinearNameTest, FormatShowsStoredCanonicStringsAsNumbers) {
  // A node made from a reference whose string subscripts were not made
  // canonic: the ones that spell a canonic number print bare.
  ORXValue* ref = MakeRef(1, nullptr, Str("X"), {Str("10"), Str("-1.5"), Str("-"), Str("1."), Str(".5"), Str("+1")});
  uint8_t* node = NewLinearNode(ref, &heap_);
  ASSERT_NE(node, nullptr);
  // "10", "-1.5" and ".5" are canonic and lose their quotes; "-", "1." and "+1" are not and keep
  // them. The decision is made from the stored text, not from the type the subscript had.
  EXPECT_EQ(Format(node), "X(10,-1.5,\"-\",\"1.\",.5,\"+1\")");
}

TEST_F(LinearNameTest, FormatRefusesTextOverAStringAndLeavesTheStack) {
  // A node of the longest name and a subscript cannot be written as one string.
  const std::string name(kMaxStringLength - 2, 'N');
  // An already encoded subscript, given directly to WriteLinearName. The name leaves two bytes of
  // the longest string free, and the parentheses alone would use them up, so any subscript text
  // goes over the limit.
  const uint8_t sub[] = {0x02, 0xFF, 'a'};
  std::vector<uint8_t> node(LinearNameLengthFor(true, static_cast<uint32_t>(name.size()), sizeof sub));
  ASSERT_EQ(WriteLinearName(node.data(), true, reinterpret_cast<const uint8_t*>(name.data()),
                            static_cast<uint32_t>(name.size()), sub, sizeof sub, 1),
            node.size());
  // Taken after the node is built, so the check below covers what the formatter may have pushed
  // before it raised.
  const StringStackMark top = MarkStringStack();
  EXPECT_TRUE(Raises([&] { (void)FormatLinearName(node.data()); }, ZErrorCode::MaxString, place::LinearNameTextTooLong));
  EXPECT_EQ(MarkStringStack(), top);
  // Without the subscript the name alone fits.
  std::vector<uint8_t> bare(LinearNameLengthFor(true, static_cast<uint32_t>(name.size()), 0));
  WriteLinearName(bare.data(), true, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()),
                  nullptr, 0, 0);
  EXPECT_EQ(StringLength(FormatLinearName(bare.data())), name.size());
}

TEST_F(LinearNameTest, NewLinearNodeAllocatesExactlyAndReportsAFullPool) {
  const uint64_t before = StorageBytesInUse(&heap_);
  uint8_t* node = Node("^X(1,\"abc\")");
  ASSERT_NE(node, nullptr);
  // A new node is not linked into a tree yet: parent, both children and value all start as the
  // null offset, ready for NameTreeInsert.
  for (uint32_t field : {linear_name::kParent, linear_name::kGreater, linear_name::kLesser, linear_name::kValue})
    EXPECT_EQ(NodeLink(node, field), kNullOffset);
  uint8_t key[kLinearizeBufferSize];
  const int64_t n = Linearize(Parse("^X(1,\"abc\")"), key, 0);
  EXPECT_EQ(static_cast<int64_t>(LinearNameLength(node)), n);
  EXPECT_GE(StorageBlockCapacity(node), static_cast<uint64_t>(n));
  // Together with the line above this allows only rounding up to the next multiple of eight: a
  // node of 100 bytes may get a block of 100 to 107, but not one sized for the largest key.
  EXPECT_LT(StorageBlockCapacity(node), static_cast<uint64_t>(n) + 8) << "allocated at its length";
  EXPECT_GT(StorageBytesInUse(&heap_), before);

  // Errors of Linearize pass through with nothing allocated.
  const uint64_t inUse = StorageBytesInUse(&heap_);
  // A name of 40 bytes is refused by Linearize, which shows that the key is checked before any
  // pool memory is taken.
  ORXValue* bad = MakeRef(1, nullptr, Str(std::string(40, 'A')), {});
  EXPECT_TRUE(Raises([&] { (void)NewLinearNode(bad, &heap_); }, ZErrorCode::Name, place::LinearizeBadName));
  EXPECT_EQ(StorageBytesInUse(&heap_), inUse);

  // A small pool runs full: null, not an error.
  std::vector<uint8_t> small(storage::kFirstBlock + 256, 0);
  // Room for 256 bytes behind the pool's own header area, enough for a few nodes with a 60-byte
  // subscript.
  SharedDynMem tiny;
  ASSERT_TRUE(StorageInit(&tiny, small.data(), small.size()));
  const ORXValue* ref = Parse("^X(\"" + std::string(60, 'p') + "\")");
  // Counts the nodes made. The limit of 100 in the loop turns a pool that never runs full into a
  // failure instead of an endless loop, and the check after it rules out a pool that was full from
  // the start.
  int made = 0;
  while (NewLinearNode(ref, &tiny) != nullptr) ASSERT_LT(++made, 100);
  EXPECT_GT(made, 0);
}

// ---------------------------------------------------------------------------
// Name and ancestor tests

TEST_F(LinearNameTest, LinearNameHasName) {
  const uint8_t* local = Node("X(1)");
  const uint8_t* global = Node("^X(1)");
  struct Case {
    const uint8_t* node;
    std::string ref;
    int32_t expected;
  };
  // Subscripts play no part, so X(2,3) matches a node of X(1). The whole name has to match, not
  // just its beginning, and for globals the namespace as well; a reference without one stands for
  // the current %SYS.
  const Case cases[] = {
      {local, "X", 1},           {local, "X(2,3)", 1},     {local, "Y", 0},
      {local, "XX", 0},          {local, "^X", 0},         {local, "^$X", 0},
      {global, "^X(2)", 1},      {global, "^|\"%SYS\"|X", 1}, {global, "^|\"USER\"|X", 0},
      {global, "X", 0},          {global, "^Y", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(LinearNameHasName(c.node, Parse(c.ref)), c.expected);
  }
}

TEST_F(LinearNameTest, IsAncestorOnNodes) {
  struct Case {
    std::string a;
    std::string b;
    int32_t expected;
  };
  // The relation is strict: a node is not its own ancestor. Whole subscripts are compared, so X(1)
  // is no ancestor of X(10,2), nor X("a") of X("ab",1), although the texts begin alike.
  const Case cases[] = {
      {"X", "X(1)", 1},         {"X", "X(1,2,3)", 1},  {"X(1)", "X(1)", 0},      {"X(1)", "X(1,2)", 1},
      {"X(1,2)", "X(1)", 0},    {"X", "X", 0},         {"X(1)", "X(2,3)", 0},    {"X(1)", "X(10,2)", 0},
      {"X(1)", "Y(1,2)", 0},    {"X(1)", "XY(1,2)", 0}, {"X(\"a\")", "X(\"a\",\"\")", 1},
      {"X(\"a\")", "X(\"ab\",1)", 0}, {"^X(1)", "^X(1,2)", 1}, {"^X(1)", "^|\"U\"|X(1,2)", 0},
      {"X(1)", "^X(1,2)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(IsAncestor(Node(c.a), Node(c.b)), c.expected);
  }
}

TEST_F(LinearNameTest, IsAncestorReference) {
  struct Case {
    std::string a;
    std::string b;
    int32_t expected;
  };
  // The same rules on references, before any key is built. The kind counts too, so ^$JOB is no
  // ancestor of ^JOB(1), and a quoted 10 equals the number 10 because the parser has already
  // converted it.
  const Case cases[] = {
      {"^X", "^X(1)", 1},
      {"^X(1)", "^X(1)", 0},
      {"^X(1)", "^X(1,2)", 1},
      {"^X(1,2)", "^X(1)", 0},
      {"X", "^X", 0},
      {"X", "^X(1)", 0},
      {"X(1,\"a\")", "X(1,\"a\",3)", 1},
      {"X(1,\"a\")", "X(1,\"b\",3)", 0},
      {"X(1)", "Y(1,2)", 0},
      {"^$JOB", "^$JOB(1)", 1},
      {"^$JOB", "^JOB(1)", 0},
      {"^|\"A\"|X", "^|\"A\"|X(1)", 1},
      {"^|\"A\"|X", "^|\"B\"|X(1)", 0},
      {"^X(\"10\")", "^X(10,1)", 1},
      {"^X(\"010\")", "^X(10,1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(IsAncestorReference(Parse(c.a), Parse(c.b)), c.expected);
  }
}

TEST_F(LinearNameTest, AncestorTestWithOneNamespaceRewritesBothToSys) {
  ORXValue* a = Parse("^X");
  ORXValue* b = Parse("^|\"USER\"|X(1)");
  // Only one side names a namespace, so both are set to %SYS and then match, even though b was
  // written with USER. The call changes its arguments, so a caller that still needs the original
  // namespace has to keep it.
  EXPECT_EQ(IsAncestorReference(a, b), 1);
  EXPECT_EQ(TextOf(PointerAt(a, reference::kNamespace)), "%SYS");
  EXPECT_EQ(TextOf(PointerAt(b, reference::kNamespace)), "%SYS");
  // Both without a namespace, or both with the same one: left as they are.
  ORXValue* c = Parse("^X");
  ORXValue* d = Parse("^X(1)");
  EXPECT_EQ(IsAncestorReference(c, d), 1);
  EXPECT_EQ(PointerAt(c, reference::kNamespace), nullptr);
  EXPECT_EQ(PointerAt(d, reference::kNamespace), nullptr);
  // The empty namespace counts as none.
  ORXValue* e = Parse("^|\"\"|X");
  ORXValue* f = Parse("^X(1)");
  EXPECT_EQ(IsAncestorReference(e, f), 1);
  EXPECT_EQ(PointerAt(f, reference::kNamespace), nullptr);
}

}  // namespace
}  // namespace orx
