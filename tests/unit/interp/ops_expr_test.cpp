// Tests of the expression-step handlers: constants, operators, relations and
// their negated forms, $SELECT's jumps, the short-circuit headers, the
// reference builders and their subscripts, value taking and list markers.
// Expressions go through the compiler (Eval, Run); shapes the compiler does
// not produce, and damaged code, are given as raw byte code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_linear.h"
#include "interp/orx_routine_slots.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

// Byte-code builders.
void AddInlineName(std::vector<uint8_t>& code, uint8_t op, const std::string& name) {
  code.push_back(op);
  code.push_back(static_cast<uint8_t>(name.size() & 0xFF));
  code.push_back(static_cast<uint8_t>(name.size() >> 8));
  code.insert(code.end(), name.begin(), name.end());
}
void AddInlineString(std::vector<uint8_t>& code, const std::string& text) { AddInlineName(code, 0xDA, text); }
void AddInlineInt(std::vector<uint8_t>& code, int32_t x) {
  uint8_t image[6];
  WriteInt32Image(image, x);
  code.push_back(0xDA);
  code.insert(code.end(), image, image + 6);
}
void AddInlineDouble(std::vector<uint8_t>& code, double x) {
  uint8_t image[10];
  WriteDoubleImage(image, x);
  code.push_back(0xDA);
  code.insert(code.end(), image, image + 10);
}

std::string NameOf(const ORXValue* ref) {
  const ORXValue* name;
  std::memcpy(&name, ValueBytes(ref) + reference::kName, sizeof name);
  return name == nullptr ? "<none>" : TextOf(name);
}
std::string NamespaceOf(const ORXValue* ref) {
  const ORXValue* ns;
  std::memcpy(&ns, ValueBytes(ref) + reference::kNamespace, sizeof ns);
  return ns == nullptr ? "<none>" : TextOf(ns);
}
uint32_t KindOfRef(const ORXValue* ref) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(ref) + reference::kKind, sizeof kind);
  return kind;
}

class OpsExprTest : public RunCodeTest {
 protected:
  // Runs raw byte code as a value run and returns the word it left (valid
  // until the next push), or null.
  const ORXValue* ValueOfBytes(const std::vector<uint8_t>& bytes) {
    InitCompileContext(*context_);
    for (uint8_t b : bytes) EmitByte(context_->lineTape, b);
    depth_ = OperandStackDepth();
    code_->context = context_.get();
    code_->tape.position = 0;
    code_->tape.length = 0;
    RunCode(*code_, kRunValue);
    return OperandWordAt(depth_);
  }
  // Runs raw byte code in a value run and checks the error it raised.
  ::testing::AssertionResult BytesRaise(const std::vector<uint8_t>& bytes, ZErrorCode code, const char* place) {
    return RaisesAt([&] { ValueOfBytes(bytes); }, code, place);
  }
  ::testing::AssertionResult EvalRaises(const std::string& expr, ZErrorCode code, const char* place) {
    return RaisesAt([&] { Eval(expr); }, code, place);
  }
  uint64_t depth_ = 0;
};

struct EvalCase {
  const char* expression;
  const char* expected;
};

TEST_F(OpsExprTest, ArithmeticAndStringOperators) {
  const EvalCase cases[] = {
      {"1+2*3", "9"},          // strictly left to right
      {"2/3", ".666666666667"},
      {"1/4", ".25"},
      {"7\\2", "3"},
      {"-7\\2", "-3"},
      {"-7#3", "2"},
      {"7#-3", "-2"},
      {"2**10", "1024"},
      {"2**-1", ".5"},
      {"10-15", "-5"},
      {"\"3a\"+1", "4"},       // numeric interpretation of strings
      {"\"abc\"*2", "0"},
      {"\"1.50\"+0", "1.5"},   // results are canonic
      {"\"007\"-0", "7"},
      {"+\"3a\"", "3"},
      {"+\"-0\"", "0"},
      {"-\"-4\"", "4"},
      {"-\"\"", "0"},
      {"'0", "1"},
      {"'\"a\"", "1"},
      {"'\"0.1\"", "0"},
      {"\"ab\"_3", "ab3"},
      {"1_2+1", "13"},
      {"\"\"_\"\"", ""},
      {"2147483647+1", "2147483648"},  // int32 widens
      {"1/3*3", "1"},
  };
  for (const EvalCase& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(OpsExprTest, RelationsAndTheirNegatedForms) {
  const EvalCase cases[] = {
      {"2>1", "1"},       {"1>2", "0"},       {"1'>2", "1"},      {"2'>1", "0"},       {"2<=2", "1"},
      {"1<2", "1"},       {"2<1", "0"},       {"2'<1", "1"},      {"1'<2", "0"},       {"2>=2", "1"},
      {"\"10\">\"9\"", "1"},                   // numeric comparison of strings
      {"1&1", "1"},       {"1&0", "0"},       {"1'&0", "1"},      {"1'&1", "0"},
      {"0!0", "0"},       {"0!2", "1"},       {"0'!0", "1"},      {"0'!2", "0"},
      {"1=1", "1"},       {"1=\"1\"", "1"},   {"\"01\"=1", "0"},  {"\"01\"'=1", "1"},  {"1'=1", "0"},
      {"\"abc\"[\"b\"", "1"},                 {"\"abc\"[\"\"", "1"},                   {"\"abc\"'[\"d\"", "1"},
      {"\"abc\"'[\"c\"", "0"},
      {"\"b\"]\"a\"", "1"},                   {"\"10\"]\"9\"", "0"},                   {"\"b\"']\"a\"", "0"},
      {"\"a\"']\"a\"", "1"},
      {"10]]9", "1"},     {"\"a\"]]10", "1"},  {"9]]10", "0"},     {"\"\"]]0", "0"},    {"9']]10", "1"},
      {"10']]9", "0"},
      {"10]]=10", "1"},   {"9]]=10", "0"},    {"9']]=10", "1"},   {"10']]=10", "0"},
      {"\"a\"]=\"a\"", "1"},                  {"\"a\"]=\"b\"", "0"},                   {"\"a\"']=\"b\"", "1"},
      {"\"b\"']=\"a\"", "0"},
      {"1!!0", "1"},      {"1!!1", "0"},      {"1'!!1", "1"},     {"1'!!0", "0"},
  };
  for (const EvalCase& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

// The right operand of a short-circuit operator is an undefined variable: it
// is jumped over whenever the left operand decides the result.
TEST_F(OpsExprTest, ShortCircuitSkipsTheRightOperand) {
  const EvalCase skipped[] = {
      {"0&&UNDEF", "0"}, {"\"\"&&UNDEF", "0"}, {"1||UNDEF", "1"}, {"\"2x\"||UNDEF", "1"},
      {"0'&&UNDEF", "1"}, {"1'||UNDEF", "0"},
  };
  for (const EvalCase& c : skipped) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // Otherwise the right operand decides.
  const EvalCase evaluated[] = {
      {"1&&0", "0"}, {"1&&1", "1"}, {"0||0", "0"}, {"0||1", "1"}, {"1'&&1", "0"}, {"1'&&0", "1"},
      {"0'||1", "0"}, {"0'||0", "1"},
  };
  for (const EvalCase& c : evaluated) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // ... and is really evaluated then.
  for (const char* e : {"1&&UNDEF", "0||UNDEF", "1'&&UNDEF", "0'||UNDEF"}) {
    EXPECT_TRUE(EvalRaises(e, ZErrorCode::Undefined, "orx_local*1254")) << e;
  }
}

TEST_F(OpsExprTest, SelectTakesTheFirstTrueCondition) {
  EXPECT_EQ(Eval("$S(0:1,1:2)"), "2");
  EXPECT_EQ(Eval("$S(1:\"a\",1:2)"), "a");
  EXPECT_EQ(Eval("$S(0:UNDEF,\"\":UNDEF,3:\"c\",1:UNDEF)"), "c");
  EXPECT_TRUE(EvalRaises("$S(0:1,0:2)", ZErrorCode::Select, "orx_runtime*1100"));
  EXPECT_TRUE(EvalRaises("$S(0:1)", ZErrorCode::Select, "orx_runtime*1100"));
  EXPECT_NE(TextOf(GetECode()).find(",M4,"), std::string::npos) << TextOf(GetECode());
}

TEST_F(OpsExprTest, InlineLiterals) {
  EXPECT_EQ(Eval("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(Eval("\"\""), "");
  EXPECT_EQ(Eval("12"), "12");
  EXPECT_EQ(Eval("-1.50"), "-1.5");
  // Each kind of inline image comes back as that kind.
  std::vector<uint8_t> code;
  AddInlineDouble(code, 0.25);
  EXPECT_EQ(Describe(ValueOfBytes(code)), "double:.25");
  code.clear();
  AddInlineInt(code, -7);
  EXPECT_EQ(Describe(ValueOfBytes(code)), "int32:-7");
  code.clear();
  AddInlineString(code, "xyz");
  EXPECT_EQ(Describe(ValueOfBytes(code)), "string:xyz");
  EXPECT_EQ(ValueOfBytes({0x6B}), nullptr);  // an omitted argument
}

TEST_F(OpsExprTest, ValueTaking) {
  Run("S X=4,Y(2)=\"y\"");
  EXPECT_EQ(Eval("X"), "4");
  EXPECT_EQ(Eval("X+Y(2)"), "4");
  EXPECT_EQ(Eval("Y(2)_X"), "y4");
  // A reference on top is replaced by its value; a value stays as it is.
  for (uint8_t op : {0xF1, 0x5B}) {
    std::vector<uint8_t> code;
    AddInlineName(code, 0xE5, "X");
    code.push_back(op);
    EXPECT_EQ(Describe(ValueOfBytes(code)), "int32:4") << int(op);
    code.clear();
    AddInlineString(code, "v");
    code.push_back(op);
    EXPECT_EQ(Describe(ValueOfBytes(code)), "string:v") << int(op);
    code.clear();
    AddInlineName(code, 0xE5, "NONE");
    code.push_back(op);
    EXPECT_TRUE(BytesRaise(code, ZErrorCode::Undefined, "orx_local*1254")) << int(op);
    EXPECT_TRUE(BytesRaise({0x6B, op}, ZErrorCode::ByteCode, "orx_runtime*1020")) << int(op);
  }
  EXPECT_TRUE(EvalRaises("UNDEF+1", ZErrorCode::Undefined, "orx_local*1254"));
  EXPECT_TRUE(EvalRaises("Y(3)", ZErrorCode::Undefined, "orx_local*1254"));
}

TEST_F(OpsExprTest, LocalReferenceWithSubscripts) {
  std::vector<uint8_t> code;
  AddInlineName(code, 0xE5, "ABC");
  const char* texts[] = {"10", "010", "-3", ".5", "1.0", "", "+1", "a"};
  for (const char* t : texts) AddInlineString(code, t);
  AddInlineDouble(code, 2.5);
  code.push_back(0x23);
  code.push_back(9);
  const ORXValue* ref = ValueOfBytes(code);
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(Head(ref), kHeadReference);
  EXPECT_EQ(KindOfRef(ref), 1u);
  EXPECT_EQ(NameOf(ref), "ABC");
  EXPECT_EQ(NamespaceOf(ref), "<none>");
  ASSERT_EQ(ReferenceSubscriptCount(ref), 9);
  // Canonic number texts became numbers; the others stay strings.
  const char* expected[] = {"int32:10", "string:010", "int32:-3", "double:.5", "string:1.0",
                            "string:",  "string:+1",  "string:a", "double:2.5"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Describe(ReferenceSubscript(ref, i)), expected[i]) << i;

  // Through the compiler: string and number subscripts name the same node.
  Run("S X(1,\"2\")=3,X(\"10\")=\"ten\",X(\"010\")=\"str\"");
  EXPECT_EQ(Var("X(1,2)"), "3");
  EXPECT_EQ(Eval("X(\"1\",2)"), "3");
  EXPECT_EQ(Eval("X(10)"), "ten");
  EXPECT_EQ(Eval("X(\"010\")"), "str");
  EXPECT_EQ(Eval("X(5+5)_X(\"01\"_0)"), "tenstr");
}

TEST_F(OpsExprTest, SubscriptCountLimit) {
  // 63 subscripts fit.
  std::vector<uint8_t> code;
  AddInlineName(code, 0xE5, "X");
  for (int i = 0; i < 63; ++i) AddInlineInt(code, i);
  code.push_back(0x23);
  code.push_back(63);
  const ORXValue* ref = ValueOfBytes(code);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ReferenceSubscriptCount(ref), 63);
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 62)), "int32:62");
  // 64 do not.
  code.clear();
  AddInlineName(code, 0xE5, "X");
  for (int i = 0; i < 64; ++i) AddInlineInt(code, i);
  code.push_back(0x23);
  code.push_back(64);
  EXPECT_TRUE(BytesRaise(code, ZErrorCode::Subscript, "orx_runtime*1300"));
  EXPECT_NE(ZError().find("MAX INDEX"), std::string::npos) << ZError();
}

// 21 adds subscripts to a reference that already has some, into a new
// record.
TEST_F(OpsExprTest, IndirectSubscriptsAppend) {
  std::vector<uint8_t> code;
  AddInlineName(code, 0xE5, "X");
  AddInlineString(code, "a");
  AddInlineInt(code, 1);
  code.push_back(0x23);
  code.push_back(2);
  AddInlineString(code, "7");
  code.push_back(0x21);
  code.push_back(1);
  const ORXValue* ref = ValueOfBytes(code);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(NameOf(ref), "X");
  ASSERT_EQ(ReferenceSubscriptCount(ref), 3);
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 0)), "string:a");
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 1)), "int32:1");
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 2)), "int32:7");

  // 60 subscripts, then 3 more fit; 4 more do not.
  for (int more : {3, 4}) {
    code.clear();
    AddInlineName(code, 0xE5, "X");
    for (int i = 0; i < 60; ++i) AddInlineInt(code, i);
    code.push_back(0x23);
    code.push_back(60);
    for (int i = 0; i < more; ++i) AddInlineInt(code, 100 + i);
    code.push_back(0x21);
    code.push_back(static_cast<uint8_t>(more));
    if (more == 3) {
      ref = ValueOfBytes(code);
      ASSERT_NE(ref, nullptr);
      EXPECT_EQ(ReferenceSubscriptCount(ref), 63);
      EXPECT_EQ(Describe(ReferenceSubscript(ref, 59)), "int32:59");
      EXPECT_EQ(Describe(ReferenceSubscript(ref, 62)), "int32:102");
    } else {
      EXPECT_TRUE(BytesRaise(code, ZErrorCode::Subscript, "orx_runtime*1310"));
      EXPECT_NE(ZError().find("MAX INDEX"), std::string::npos) << ZError();
    }
  }
}

TEST_F(OpsExprTest, GlobalAndStructuredReferences) {
  std::vector<uint8_t> code;
  AddInlineName(code, 0xE2, "G");
  AddInlineString(code, "2");
  code.push_back(0x23);
  code.push_back(1);
  const ORXValue* ref = ValueOfBytes(code);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Head(ref), kHeadReference);
  EXPECT_EQ(KindOfRef(ref), 2u);
  EXPECT_EQ(NameOf(ref), "G");
  EXPECT_EQ(NamespaceOf(ref), "<none>");
  ASSERT_EQ(ReferenceSubscriptCount(ref), 1);
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 0)), "int32:2");

  // Extended references take the namespace popped below them; an empty one
  // is none, a number is its text.
  const struct {
    bool number;
    const char* nameSpace;
    const char* expected;
  } extended[] = {{false, "NS", "NS"}, {false, "", "<none>"}, {true, "12", "12"}};
  for (const auto& e : extended) {
    code.clear();
    if (e.number) {
      AddInlineInt(code, 12);
    } else {
      AddInlineString(code, e.nameSpace);
    }
    AddInlineName(code, 0xE3, "G");
    ref = ValueOfBytes(code);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(KindOfRef(ref), 2u);
    EXPECT_EQ(NameOf(ref), "G");
    EXPECT_EQ(NamespaceOf(ref), e.expected);
  }

  code.clear();
  AddInlineName(code, 0xE4, "JOB");
  ref = ValueOfBytes(code);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(KindOfRef(ref), 3u);
  EXPECT_EQ(NameOf(ref), "JOB");
  EXPECT_EQ(ReferenceSubscriptCount(ref), 0);

  // Their values come from the global and structured-variable layers (the
  // global layer finds no database here).
  EXPECT_TRUE(EvalRaises("^X(1)", ZErrorCode::Namespace, "orx_global*90"));
  EXPECT_TRUE(EvalRaises("^|\"NS\"|X", ZErrorCode::Namespace, "orx_global*90"));
  EXPECT_TRUE(EvalRaises("^$ZSYSTEM(1)", ZErrorCode::SsvnValue, "orx_ssvn*61"));
}

TEST_F(OpsExprTest, NakedReference) {
  const ORXValue* ref = ValueOfBytes({0x9F});
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Head(ref), kHeadNakedRef);
  EXPECT_EQ(ReferenceSubscriptCount(ref), 0);
  EXPECT_EQ(NameOf(ref), "<none>");
  EXPECT_EQ(NamespaceOf(ref), "<none>");

  std::vector<uint8_t> code = {0x9F};
  AddInlineString(code, "3");
  AddInlineString(code, "x");
  code.push_back(0x23);
  code.push_back(2);
  ref = ValueOfBytes(code);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Head(ref), kHeadNakedRef);
  ASSERT_EQ(ReferenceSubscriptCount(ref), 2);
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 0)), "int32:3");
  EXPECT_EQ(Describe(ReferenceSubscript(ref, 1)), "string:x");
  // Its value is read through the naked indicator, which names no global yet.
  EXPECT_TRUE(EvalRaises("^(3)", ZErrorCode::Naked, "rt_naked*310"));
}

// The opcodes that address the current routine's literal pool all reach it.
TEST_F(OpsExprTest, PoolOperandsReadTheRoutinesLiteralPool) {
  const std::vector<std::vector<uint8_t>> codes = {
      {0x01, 0x00}, {0x02, 0x00, 0x00}, {0x1E, 0x04}, {0x1F, 0x04, 0x00}, {0xED, 0x00},
      {0xEE, 0x00, 0x00}, {0xA0, 0x00}, {0xA1, 0x00, 0x00}, {0x6B, 0xA2, 0x00}, {0x6B, 0xA3, 0x00, 0x00},
      {0x7C, 0x00}, {0x7D, 0x00, 0x00},
  };
  // No slot holds a routine object: direct-mode code has no pool to read.
  ResetRoutineSlots();
  for (const auto& code : codes) {
    EXPECT_TRUE(BytesRaise(code, ZErrorCode::ByteCode, "orx_routine_slots*1")) << int(code[0]);
  }
}

TEST_F(OpsExprTest, ListMarkers) {
  const std::vector<uint8_t> markers = {0x69, 0x6F, 0x8E, 0x92, 0x96, 0x9A};
  std::vector<uint8_t> code = markers;
  AddInlineInt(code, 5);
  ValueOfBytes(code);
  // The markers are single bytes, pushed in order; the word after them is
  // the value.
  for (size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(gOperandStack.area[depth_ + i], markers[i]) << i;
  const ORXValue* value = OperandWordAt(depth_ + markers.size());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Describe(value), "int32:5");
}

TEST_F(OpsExprTest, ZGuid) {
  const std::string a = Eval("$ZGUID");
  const std::string b = Eval("$ZGUID");
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
}

TEST_F(OpsExprTest, ArithmeticFaultsRaiseTheirErrors) {
  EXPECT_TRUE(EvalRaises("1/0", ZErrorCode::Divide, "rt_math*376"));
  EXPECT_TRUE(EvalRaises("0**0", ZErrorCode::IllegalValue, "rt_binary_oper*54"));
}

// Damaged byte code gets BYTECODE at the handler's own place.
TEST_F(OpsExprTest, DamagedCode) {
  struct Case {
    std::vector<uint8_t> code;
    const char* place;
  } cases[] = {
      {{0x79, 0x05}, "orx_runtime*1010"},                   // jump past the end
      {{0x7A, 0x01, 0x00}, "orx_runtime*1010"},
      {{0x6B, 0x6B, 0x0F}, "orx_runtime*1020"},             // omitted operands
      {{0x6B, 0x17}, "orx_runtime*1020"},
      {{0x6B, 0x76, 0x00}, "orx_runtime*1020"},
      {{0x6B, 0x80, 0x00}, "orx_runtime*1020"},
      {{0x4B, 0x17}, "orx_runtime*1030"},                   // a SET target is no value
      {{0xE5, 0x05, 0x00, 'X'}, "orx_runtime*1200"},        // name cut off
      {{0xE5, 0x01}, "orx_runtime*1200"},
      {{0xEF, 0x02, 0x00, 'X'}, "orx_runtime*1200"},
      {{0x6B, 0x23, 0x00}, "orx_runtime*1320"},             // subscripts of no reference
      {{0x6B, 0x21, 0x00}, "orx_runtime*1320"},
      {{0xFE, 0xA6}, "rt_stack*36"},                        // nothing to pop
  };
  for (const Case& c : cases) {
    const ZErrorCode code = std::strcmp(c.place, "rt_stack*36") == 0 ? ZErrorCode::Command : ZErrorCode::ByteCode;
    EXPECT_TRUE(BytesRaise(c.code, code, c.place)) << int(c.code[0]) << " " << c.place;
  }
  // A subscript that is an omitted word.
  std::vector<uint8_t> code;
  AddInlineName(code, 0xE5, "X");
  code.push_back(0x6B);
  code.push_back(0x23);
  code.push_back(1);
  EXPECT_TRUE(BytesRaise(code, ZErrorCode::ByteCode, "orx_runtime*1020"));
  // A jump to the very end ends the run.
  std::vector<uint8_t> tail;
  AddInlineInt(tail, 1);
  tail.push_back(0x79);
  tail.push_back(0x00);
  EXPECT_EQ(Describe(ValueOfBytes(tail)), "int32:1");
}

}  // namespace
}  // namespace orx::test
