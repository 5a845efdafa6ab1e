// The global access layer end to end: M lines compiled and run against a
// journaled datafile (GET, $GET, SET, $DATA, $ORDER, $QUERY, $INCREMENT,
// SET $BIT, and the engine's KILL forms over what SET stored), the naked
// indicator's moves, the database's states and their error places, the
// journal records a SET or $INCREMENT appends, and the layer's counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "core/orx_perf.h"
#include "global_run_test_support.h"
#include "interp/orx_global.h"
#include "rt_error_places.h"

namespace orx {
namespace {

using test::Str;
using test::TextOf;

// A string literal of n spaces.
std::string Quoted(size_t n) { return "\"" + std::string(n, ' ') + "\""; }

// Gives a place in the "file*line" form that RaisesAt and RunRaises take as text, the same form as
// the literal "rt_naked*315" further down.
std::string At(const ErrorPlace& p) { return std::string(p.file) + "*" + std::to_string(p.line); }

// The tests speak to the layer mostly through M source handed to Run and Eval, so the compiler and
// the runtime take part in each check. The error helpers compare both the error code and the place
// that raised it, so moving a check to another place fails a test even when the code stays the
// same.
class GlobalLayerTest : public test::GlobalRunTest {
 protected:
  // Returns the live table entry, not a copy: writing mounted, readOnly, name or journaled changes
  // what the layer sees at its next call. A test that changes one must put it back before a later
  // line counts on a working database.
  DatabaseDescriptor& Database() { return GetDatabaseTable()->databases[0]; }

  ::testing::AssertionResult EvalRaises(const std::string& expression, ZErrorCode code, const ErrorPlace& where) {
    // The string made by At is a temporary, but it lives until the full expression ends, so the
    // pointer passed to RaisesAt stays valid for the whole call.
    return test::RaisesAt([&] { Eval(expression); }, code, At(where).c_str());
  }
  // SET $BIT(ref,position)=bit through the reference dispatcher.
  void SetBit(const std::string& ref, int32_t position, int32_t bit) {
    // The guard comes before the reference is parsed and the two integers are pushed, so its scope
    // covers all that the call leaves on the string stack.
    StringStackGuard guard;
    RefSetBit(ParseNameText(Str(ref)), PushInt32(position), PushInt32(bit));
  }
  ::testing::AssertionResult SetBitRaises(const std::string& ref, ZErrorCode code, const ErrorPlace& where) {
    // Position 3 and bit 1 are arbitrary. The errors tested here depend on the reference and the
    // database state, not on the bit.
    return test::RaisesAt([&] { SetBit(ref, 3, 1); }, code, At(where).c_str());
  }
  // A line run (unless empty), then an expression and the text it gives.
  struct Step {
    const char* line;
    const char* expression;
    const char* expected;
  };
  // Steps run in order and share the database, so a step depends on those before it. An empty line
  // means "look again at what the last step left". A mismatch is only an EXPECT, so the remaining
  // steps still run and may fail as a consequence.
  void RunSteps(std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      if (*step.line != '\0') Run(step.line);
      EXPECT_EQ(Eval(step.expression), step.expected) << step.line << " then " << step.expression;
    }
  }
  ::testing::AssertionResult LineRaises(const std::string& line, ZErrorCode code, const ErrorPlace& where) {
    return RunRaises(line, code, At(where).c_str());
  }

  // ^X(-1.5)=1, ^X(.5)=2, ^X(1)=3, ^X(1,"a")=4, ^X(2,3)=5, ^X(10)=6,
  // ^X("B")=7, ^X("b")=8 and ^X=0, set in an order unlike collation.
  void SetSample() {
    // Because insertion order differs from collation, a walk that merely replayed the order of the
    // SETs would fail. ^X(2) gets no value of its own, only the child ^X(2,3), which gives the
    // tests a node with $DATA 10.
    Run("S ^X(\"b\")=8,^X(10)=6,^X(1,\"a\")=4,^X(-1.5)=1,^X=0,^X(2,3)=5,^X(\"B\")=7,^X(.5)=2,^X(1)=3");
  }
};

// ---------------------------------------------------------------------------
// The operations.

TEST_F(GlobalLayerTest, ReadsSeeWhatSetStored) {
  SetSample();
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"^X", "0"},
      {"^X(1)", "3"},
      {"^X(1,\"a\")", "4"},
      {"^X(\"1\")", "3"},  // the canonic text of a number names the number's node
      {"^X(1.0)", "3"},
      {"^X(-1.5)", "1"},
      {"^X(\".5\")", "2"},
      {"^X(\"B\")", "7"},
      {"$G(^X(2,3))", "5"},
      {"$G(^X(2))", ""},
      {"$G(^X(\"01\"))", ""},
      {"$G(^NOSUCH(1))", ""},
      {"$G(^X(2),\"none\")", "none"},
      {"$D(^X)", "11"},
      {"$D(^X(1))", "11"},
      {"$D(^X(1,\"a\"))", "1"},
      {"$D(^X(2))", "10"},
      {"$D(^X(3))", "0"},
      {"$D(^NOSUCH)", "0"},
      {"$D(^NOSUCH(1,2))", "0"},
  };
  // $DATA adds 1 for a value and 10 for descendants: ^X(1) holds 3 and has ^X(1,"a") below it,
  // hence 11, while ^X(2) has only a child, hence 10. "01" is not the canonic text of a number, so
  // it stays a string and does not reach ^X(1).
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  EXPECT_TRUE(EvalRaises("^X(3)", ZErrorCode::Undefined, place::RefValueGlobalUndefined));
  EXPECT_TRUE(EvalRaises("^NOSUCH", ZErrorCode::Undefined, place::RefValueGlobalUndefined));
  // $DATA of a global never set does not create it.
  Run("S %=$D(^Y(5))");
  EXPECT_EQ(Eval("$O(^Y(\"\"))"), "");
}

// Covers replacement in both directions of size, a number read back in canonic form (-0.5 becomes
// -.5), and the difference between an empty value and no value, which only $DATA can show because
// both read as "" through $GET.
TEST_F(GlobalLayerTest, SetReplacesAndValuesKeepTheirForm) {
  Run("S ^V(1)=1,^V(1)=\"one\",^V(2)=-0.5,^V(3)=\"\",^V(4)=12345678901234,^V(5)=" + Quoted(3000));
  EXPECT_EQ(Eval("^V(1)"), "one");
  EXPECT_EQ(Eval("^V(2)"), "-.5");
  EXPECT_EQ(Eval("$D(^V(3))"), "1") << "an empty value is a value";
  EXPECT_EQ(Eval("^V(4)"), "12345678901234");
  EXPECT_EQ(Eval("^V(5)"), std::string(3000, ' ')) << "a long string comes back whole";
  Run("S ^V(5)=\"short\"");
  EXPECT_EQ(Eval("^V(5)"), "short");
}

TEST_F(GlobalLayerTest, OrderWalksTheLevelInCollationOrder) {
  SetSample();
  // Forward from "" and backward from "", then from given subscripts.
  std::vector<std::string> forward;
  // Each answer becomes the next starting subscript. $ORDER returns bare text, so the two letters
  // need quotes before they can go back into source, while the numbers go in as they are.
  for (std::string s = Eval("$O(^X(\"\"))"); !s.empty(); s = Eval("$O(^X(" + (s == "B" || s == "b" ? "\"" + s + "\"" : s) + "))")) {
    forward.push_back(s);
    // The sample has seven first-level subscripts, so 20 is far out of reach for a correct walk.
    // The bound ends a walk that circles instead of letting the test hang.
    ASSERT_LT(forward.size(), 20u);
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"-1.5", ".5", "1", "2", "10", "B", "b"}));
  // The starting subscript need not exist. From 1.5 the walk finds 2 forward and 1 backward, and
  // "A" leads to "B" because strings follow the numbers. ^X(2) is found although it has no value,
  // since a descendant is enough for $ORDER.
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"$O(^X(\"\"),-1)", "b"},
      {"$O(^X(\"b\"),-1)", "B"},
      {"$O(^X(\"B\"),-1)", "10"},
      {"$O(^X(-1.5),-1)", ""},
      {"$O(^X(\"b\"))", ""},
      {"$O(^X(1),1)", "2"},
      {"$O(^X(1.5))", "2"},
      {"$O(^X(1.5),-1)", "1"},
      {"$O(^X(\"A\"))", "B"},
      {"$O(^X(-100))", "-1.5"},
      {"$O(^X(1,\"\"))", "a"},
      {"$O(^X(1,\"a\"))", ""},
      {"$O(^X(2,\"\"),-1)", "3"},
      {"$O(^X(3,\"\"))", ""},
      {"$O(^NOSUCH(\"\"))", ""},
      {"$O(^X(1),\"1abc\")", "2"},  // the direction's numeric interpretation
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(GlobalLayerTest, OrderAndQueryRefuseWhatTheyCannotDo) {
  SetSample();
  EXPECT_TRUE(EvalRaises("$O(^X)", ZErrorCode::Function, place::GlobalOrderNoSubscripts));
  // The direction is read as a number and must come out as 1 or -1. The texts "" and "x" both
  // count as 0 and are refused like a plain 0, whereas "1abc" counts as 1 and is accepted in the
  // test above.
  for (const char* direction : {"0", "2", "-2", "\"\"", "\"x\""}) {
    SCOPED_TRACE(direction);
    EXPECT_TRUE(EvalRaises(std::string("$O(^X(1),") + direction + ")", ZErrorCode::Function,
                           place::GlobalOrderBadDirection));
    EXPECT_TRUE(EvalRaises(std::string("$Q(^X(1),") + direction + ")", ZErrorCode::Function,
                           place::GlobalQueryBadDirection));
  }
  // The empty string before the last subscript is refused.
  EXPECT_TRUE(EvalRaises("$O(^X(\"\",1))", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
  EXPECT_TRUE(EvalRaises("$Q(^X(\"\",1),-1)", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
}

TEST_F(GlobalLayerTest, QueryVisitsEveryNodeInBothDirections) {
  SetSample();
  // The full node list in collation order, spelled as $QUERY writes it: numbers bare, strings
  // quoted. ^X(2) is absent because it has no value.
  const std::vector<std::string> nodes = {"^X(-1.5)", "^X(.5)",   "^X(1)",     "^X(1,\"a\")",
                                          "^X(2,3)",  "^X(10)", "^X(\"B\")", "^X(\"b\")"};
  std::vector<std::string> forward;
  // The text $QUERY returns is itself a valid reference, so it can be fed back unchanged. The walk
  // starts at ^X and gives what comes after it, so the global's own value is not among the eight
  // answers.
  for (std::string at = "^X";;) {
    at = Eval("$Q(" + at + ")");
    if (at.empty()) break;
    forward.push_back(at);
    ASSERT_LT(forward.size(), 20u);
  }
  EXPECT_EQ(forward, nodes);
  std::vector<std::string> backward;
  // The empty last subscript stands past the end for a backward walk, so the first answer is the
  // last node, ^X("b"). This direction gives nine answers against eight forward.
  for (std::string at = "^X(\"\")";;) {
    at = Eval("$Q(" + at + ",-1)");
    if (at.empty()) break;
    backward.push_back(at);
    ASSERT_LT(backward.size(), 20u);
  }
  std::vector<std::string> expected(nodes.rbegin(), nodes.rend());
  expected.push_back("^X");  // the global's own value comes first of all
  EXPECT_EQ(backward, expected);
  EXPECT_EQ(Eval("$Q(^X(2))"), "^X(2,3)") << "a node without a value is passed over";
  EXPECT_EQ(Eval("$Q(^X(1,\"\"),-1)"), "^X(1,\"a\")");
  EXPECT_EQ(Eval("$Q(^NOSUCH(1))"), "");
}

TEST_F(GlobalLayerTest, IncrementStartsFromZeroAndStoresTheSum) {
  // The rows build on each other: ^C goes 1, 2, 7, 6.5 and then 8.5, because "2x" counts as 2.
  // Reordering or removing a row changes the later sums. The last two rows start nodes of their
  // own, which is why ^C is still 8.5 afterwards.
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"$I(^C)", "1"},  {"$I(^C)", "2"},        {"$I(^C,5)", "7"},         {"$I(^C,-.5)", "6.5"},
      {"$I(^C,\"2x\")", "8.5"}, {"$I(^C(1),-3)", "-3"}, {"$I(^C(\"s\"),0)", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  EXPECT_EQ(Eval("^C"), "8.5");
  Run("S ^C(2)=\"abc\"");
  EXPECT_EQ(Eval("$I(^C(2))"), "1") << "a value that is no number counts as 0";
}

TEST_F(GlobalLayerTest, KillFormsRemoveWhatSetStored) {
  SetSample();
  // The three forms differ in what survives. K takes the node and its descendants, KVALUE only the
  // value, KSUBSCRIPTS only the descendants. So ^X(4) with $DATA 11 keeps its value and drops to 1
  // after KSUBSCRIPTS, while ^X drops to 10 after KV because its children remain.
  RunSteps({
      {"K ^X(1)", "$D(^X(1))", "0"},
      {"", "$D(^X(1,\"a\"))", "0"},
      {"", "$O(^X(.5))", "2"},
      {"KVALUE ^X(2,3)", "$D(^X(2))", "0"},  // the last node under ^X(2) went
      {"S ^X(4)=1,^X(4,1)=2,^X(4,2,3)=3", "$D(^X(4))", "11"},
      {"KSUBSCRIPTS ^X(4)", "$D(^X(4))", "1"},
      {"", "$Q(^X(4))", "^X(10)"},
      {"KV ^X", "$D(^X)", "10"},
      {"K ^X", "$D(^X)", "0"},
      {"", "$Q(^X)", ""},
      // The global can be set again after it was removed.
      {"S ^X(1)=\"again\"", "$Q(^X)", "^X(1)"},
  });
}

TEST_F(GlobalLayerTest, ExtendedReferencesReachTheOneDatabase) {
  // With one database, whatever namespace is written leads to the same nodes: a value set through
  // "AB" is read by the plain name and through "ANY". Only the text given back by $QUERY and $R
  // shows how the reference was written.
  RunSteps({
      {"S ^|\"AB\"|X(1)=5,^[\"CD\"]X(2)=6", "^X(1)", "5"},
      {"", "^X(2)", "6"},
      {"", "^|\"ANY\"|X(2)", "6"},
      {"", "$D(^[\"ZZ\"]X)", "10"},
      {"", "$O(^|\"AB\"|X(1))", "2"},
      // $QUERY of an extended reference names "%SYS"; of a plain one, nothing.
      {"", "$Q(^|\"AB\"|X(\"\"))", "^|\"%SYS\"|X(1)"},
      {"", "$Q(^X(\"\"))", "^X(1)"},
      // The naked indicator keeps the namespace as it was written.
      {"S %=^|\"AB\"|X(1)", "$R", "^|\"AB\"|X(1)"},
  });
}

TEST_F(GlobalLayerTest, SubscriptsAreCheckedBeforeAnythingElse) {
  Run("S ^X(1,2)=1");
  // Sets the baseline for the refusals below. Each of them names another node, so if a check ran
  // after the indicator moved, $R would no longer be ^X(1,2).
  ASSERT_EQ(Eval("$R"), "^X(1,2)");
  // The null rule comes before the naked indicator moves.
  EXPECT_TRUE(LineRaises("S ^X(\"\",1)=1", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
  EXPECT_TRUE(EvalRaises("$D(^Y(\"\"))", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
  EXPECT_TRUE(EvalRaises("$G(^Y(1,\"\"))", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
  EXPECT_TRUE(EvalRaises("$I(^Y(\"\"))", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
  EXPECT_EQ(Eval("$R"), "^X(1,2)");
  // So do the length limits.
  EXPECT_TRUE(LineRaises("S ^Y(" + Quoted(257) + ")=1", ZErrorCode::Subscript, place::SubscriptStringTooLong));
  EXPECT_EQ(Eval("$R"), "^X(1,2)");
  // With null subscripts on, the empty string is a subscript like any other.
  job_->nullSubscripts = 1;
  Run("S ^N(\"\")=1,^N(\"a\")=2");
  EXPECT_EQ(Eval("$Q(^N)"), "^N(\"\")");
  EXPECT_EQ(Eval("^N(\"\")"), "1");
  // Puts the job's setting back, so that the null rule holds again for whatever the fixture runs
  // after this point.
  job_->nullSubscripts = 0;
}

TEST_F(GlobalLayerTest, AStringSubscriptTooLongToEncodeFailsAfterTheNakedIndicatorMoved) {
  Run("S ^X(1)=1");
  // Two length limits apply at different moments. A string of 257 bytes is refused before the
  // indicator moves, as the test above shows, but one of 251 bytes passes that check and fails
  // only when the key is encoded, by which time $R already names ^Y.
  EXPECT_TRUE(LineRaises("S ^Y(1," + Quoted(251) + ")=1", ZErrorCode::Subscript, place::SubscriptNotEncodable));
  EXPECT_EQ(Eval("$R"), "^Y(1," + Quoted(251) + ")");
  // The failed SET left no node and no part of one: ^Y has neither a value nor a descendant.
  EXPECT_EQ(Eval("$D(^Y)"), "0");
  // 250 bytes fit.
  Run("S ^Y(1," + Quoted(250) + ")=2");
  EXPECT_EQ(Eval("$G(^Y(1," + Quoted(250) + "))"), "2");
}

// ---------------------------------------------------------------------------
// The naked indicator.

TEST_F(GlobalLayerTest, NakedReferencesFollowTheLastGlobal) {
  RunSteps({
      {"K ^X S ^X(1,2)=1,^(3)=2", "^X(1,3)", "2"},
      {"", "$R", "^X(1,3)"},
      {"S %=$D(^Y(5))", "$R", "^Y(5)"},  // $DATA of an undefined global too
      {"S %=$G(^Z(7,8))", "$R", "^Z(7,8)"},
      {"S %=$I(^C(4))", "$R", "^C(4)"},
      {"S ^W=1", "$R", "^W"},
  });
  // After a reference without subscripts a naked reference has nothing to
  // stand for.
  EXPECT_TRUE(RunRaises("S ^(1)=1", ZErrorCode::Naked, "rt_naked*315"));
}

TEST_F(GlobalLayerTest, OrderAndQueryMoveTheNakedIndicatorAtTheirEnd) {
  Run("S ^X(5)=1,^X(7)=2,^X(7,1)=3");
  // Each expression, then $R.
  const struct {
    const char* expression;
    const char* result;
    const char* reference;
  } cases[] = {
      {"$O(^X(5))", "7", "^X(7)"},
      {"$O(^X(8))", "", "^X(8)"},  // nothing found: the reference as it was
      {"$O(^X(\"\"),-1)", "7", "^X(7)"},
      {"$O(^NOSUCH(3))", "", "^NOSUCH(3)"},
      {"$Q(^X(7))", "^X(7,1)", "^X(7,1)"},
      {"$Q(^X(8))", "", "^X(8)"},
      {"$Q(^|\"AB\"|X(5))", "^|\"%SYS\"|X(7)", "^|\"%SYS\"|X(7)"},
  };
  // $R has to be read straight after the expression, because another global reference in between
  // would move the indicator. When nothing is found the indicator names the reference as given,
  // otherwise the node found, even for a backward walk from "".
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.expression), c.result) << c.expression;
    EXPECT_EQ(Eval("$R"), c.reference) << c.expression;
  }
  // A naked reference after $ORDER names the node found.
  EXPECT_EQ(Eval("$O(^X(5))"), "7");
  // The indicator stands at ^X(7), and a naked reference replaces the last subscript, so ^(8)
  // means ^X(8). Had $ORDER left the indicator at its own argument the result would be the same
  // here, so the $R checks above are what tell the two apart.
  Run("S ^(8)=4");
  EXPECT_EQ(Eval("^X(8)"), "4");
  // A failing direction moves nothing.
  EXPECT_TRUE(EvalRaises("$O(^Q(1),3)", ZErrorCode::Function, place::GlobalOrderBadDirection));
  EXPECT_EQ(Eval("$R"), "^X(8)");
}

TEST_F(GlobalLayerTest, TheDatabaseStatesRefuseWithTheirPlaces) {
  Run("S ^X(1)=1");
  // One row for each operation. notMounted and readOnly give the place that must raise in each
  // state, and an empty readOnly marks an operation that only reads. nakedAfter is ^A when the
  // operation fails before moving the indicator, and the row's own node when it moves first.
  const struct {
    const char* what;
    bool isLine;
    const char* text;
    ErrorPlace notMounted;
    ErrorPlace readOnly;  // file null: a reader
    const char* nakedAfter;
  } cases[] = {
      {"get", false, "^X(1)", place::GlobalGetNotMounted, {}, "^X(1)"},
      {"$GET", false, "$G(^X(1))", place::GlobalGetOrEmptyNotMounted, {}, "^X(1)"},
      {"$DATA", false, "$D(^X(1))", place::GlobalDataNotMounted, {}, "^X(1)"},
      // $ORDER and $QUERY move the indicator at their end only.
      {"$ORDER", false, "$O(^X(1))", place::GlobalOrderNotMounted, {}, "^A"},
      {"$QUERY", false, "$Q(^X(1))", place::GlobalQueryNotMounted, {}, "^A"},
      {"$INCREMENT", false, "$I(^X(2))", place::GlobalIncrementNotMounted, place::GlobalIncrementReadOnly,
       "^X(2)"},
      {"SET", true, "S ^X(2)=1", place::GlobalSetNotMounted, place::GlobalSetReadOnly, "^X(2)"},
      {"SET $BIT", false, "^X(2)", place::GlobalSetBitNotMounted, place::GlobalSetBitReadOnly,
       "^X(2)"},
  };
  // SET $BIT goes through the reference dispatcher and not through a compiled line, so its row is
  // picked out by name. Making a std::string of the literal compares the characters and not the
  // pointers.
  const auto raises = [&](const auto& c, ZErrorCode code, const ErrorPlace& where) {
    if (c.what == std::string("SET $BIT")) return SetBitRaises(c.text, code, where);
    return c.isLine ? LineRaises(c.text, code, where) : EvalRaises(c.text, code, where);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parks the indicator at ^A, a node no row uses. After the error $R then shows whether the
    // operation moved the indicator before it failed. This must run while the database is mounted,
    // since $DATA itself needs it.
    Run("S %=$D(^A)");
    Database().mounted = 0;
    EXPECT_TRUE(raises(c, ZErrorCode::Database, c.notMounted));
    Database().mounted = 1;
    EXPECT_EQ(Eval("$R"), c.nakedAfter);
    Run("S %=$D(^A)");
    Database().readOnly.store(1);
    if (c.readOnly.file != nullptr) {
      EXPECT_TRUE(raises(c, ZErrorCode::DbReadOnly, c.readOnly));
      EXPECT_EQ(Eval("$R"), c.nakedAfter);
    } else {
      // The rows without a read-only place are all expressions, so a value must come back while
      // the flag is on. The cast gives both arms of the conditional the type void.
      EXPECT_NO_THROW(c.isLine ? Run(c.text) : (void)Eval(c.text)) << "a reader goes on";
    }
    Database().readOnly.store(0);
  }
  // The writing rows all aim at ^X(2), so this one check covers their refusals in both states.
  EXPECT_EQ(Eval("$D(^X(2))"), "0") << "no refused write changed the database";
}

TEST_F(GlobalLayerTest, AReadOnlyDatabaseRefusesSetAfterTheIndicatorMovedAndCreatesNothing) {
  Run("S ^X(1)=1");
  Database().readOnly.store(1);
  EXPECT_TRUE(LineRaises("S ^R(3)=1", ZErrorCode::DbReadOnly, place::GlobalSetReadOnly));
  // The indicator names ^R(3) although nothing was stored, so the checks below ask the database
  // itself whether a global was created.
  EXPECT_EQ(Eval("$R"), "^R(3)");
  EXPECT_TRUE(LineRaises("K ^X(1)", ZErrorCode::DbReadOnly, place::GlobalKillReadOnly));
  Database().readOnly.store(0);
  EXPECT_EQ(Eval("$D(^R)"), "0");
  EXPECT_EQ(Eval("$O(^R(\"\"))"), "");
  EXPECT_EQ(Eval("^X(1)"), "1");
}

TEST_F(GlobalLayerTest, NoDatabaseOfTheNamespaceIsNamespaceAndEmptiesTheNakedIndicator) {
  Run("S ^X(1,2)=1");
  char saved[sizeof Database().name];
  // Saves the whole fixed-size field, not just the text up to its end, so the later copy back
  // restores the field byte for byte.
  std::memcpy(saved, Database().name, sizeof saved);
  // Renaming the only database leaves the job's namespace without a match. The data stays where it
  // is, which the last line of the test confirms by reading ^X(1,2) once the name is back.
  std::strcpy(Database().name, "OTHER");
  const struct {
    const char* text;
    bool isLine;
    ErrorPlace where;
  } cases[] = {
      {"^X(1,2)", false, place::GlobalGetUnknownNamespace},
      {"$G(^X(1,2))", false, place::GlobalGetOrEmptyUnknownNamespace},
      {"$D(^X(1))", false, place::GlobalDataUnknownNamespace},
      {"$O(^X(1))", false, place::GlobalOrderUnknownNamespace},
      {"$Q(^X(1))", false, place::GlobalQueryUnknownNamespace},
      {"$I(^X(3))", false, place::GlobalIncrementUnknownNamespace},
      {"S ^X(3)=1", true, place::GlobalSetUnknownNamespace},
      {"^X(3)", false, place::GlobalSetBitUnknownNamespace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The right name must be back before the $DATA below, because a global reference under the
    // wrong name would itself raise. That $DATA gives the indicator a real value, so the empty $R
    // afterwards is the work of the failing operation.
    std::memcpy(Database().name, saved, sizeof saved);
    Run("S %=$D(^X(1,2))");
    std::strcpy(Database().name, "OTHER");
    // The SET $BIT row is recognised by the line of its place, so that line has to differ from the
    // lines of the other rows.
    if (c.where.line == place::GlobalSetBitUnknownNamespace.line) {
      EXPECT_TRUE(SetBitRaises(c.text, ZErrorCode::Namespace, c.where));
    } else {
      EXPECT_TRUE(c.isLine ? LineRaises(c.text, ZErrorCode::Namespace, c.where)
                           : EvalRaises(c.text, ZErrorCode::Namespace, c.where));
    }
    EXPECT_EQ(Eval("$R"), "") << "the indicator names the empty global reference";
    // This naked error has a place of its own: 310 when the indicator names the empty reference,
    // against 315 when the last global had no subscripts.
    EXPECT_TRUE(RunRaises("S %=^(1)", ZErrorCode::Naked, "rt_naked*310"));
  }
  std::memcpy(Database().name, saved, sizeof saved);
  EXPECT_EQ(Eval("^X(1,2)"), "1");
}

TEST_F(GlobalLayerTest, SetBitRunsThePreambleThenStoresTheBitString) {
  // Setting bit 10 of an undefined node creates a string with just that bit on, so the count is 1.
  // The refused ^B("") below must leave $R at ^B, since the null rule comes before the indicator
  // moves.
  SetBit("^B", 10, 1);
  EXPECT_EQ(Eval("$R"), "^B");
  EXPECT_EQ(Eval("$BITCOUNT(^B)_\",\"_$BIT(^B,10)"), "10,1");
  EXPECT_TRUE(SetBitRaises("^B(\"\")", ZErrorCode::Subscript, place::NullSubscriptNotAllowed));
  EXPECT_EQ(Eval("$R"), "^B");
}

TEST_F(GlobalLayerTest, ASetOfACompiledRoutineNodeStores) {
  // Without a routine cache or a filled slot there is nothing to forget.
  Run("S ^rOBJ(\"ROU\")=\"object\",^rOBJ(\"ROU\",1)=2");
  EXPECT_EQ(Eval("^rOBJ(\"ROU\")"), "object");
  Run("S ^rOBJ(\"ROU\")=\"replaced\"");
  EXPECT_EQ(Eval("^rOBJ(\"ROU\")"), "replaced");
}

// ---------------------------------------------------------------------------
// Direct calls.

TEST_F(GlobalLayerTest, ResultsStayOnTheStringStackAndErrorsLeaveItAsItWas) {
  Run("S ^X(1)=\"one\",^X(2)=2");
  // The values returned below are used by pointer after the calls that made them, so the guard
  // must stay in scope for the whole test.
  StringStackGuard guard;
  ORXValue* ref = ParseNameText(Str("^X(1)"));
  const ORXValue* value = GlobalGet(ref, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(TextOf(value), "one");
  EXPECT_EQ(GlobalGet(ParseNameText(Str("^X(3)")), nullptr), nullptr);
  // The last argument chooses the answer for an undefined node: true gives a null pointer, which a
  // caller can tell from an empty value, and false gives the empty string.
  EXPECT_EQ(GlobalGetOrEmpty(ParseNameText(Str("^X(3)")), nullptr, true), nullptr);
  EXPECT_EQ(TextOf(GlobalGetOrEmpty(ParseNameText(Str("^X(3)")), nullptr, false)), "");
  const ORXValue* nodeValue = nullptr;
  EXPECT_EQ(TextOf(GlobalData(ParseNameText(Str("^X(2)")), nullptr, &nodeValue)), "1");
  ASSERT_NE(nodeValue, nullptr);
  EXPECT_EQ(TextOf(nodeValue), "2");
  // nodeValue still points at the "2" from the call before. The check for null that follows shows
  // that GlobalData resets the output when the node has no value and does not leave the old
  // pointer standing.
  EXPECT_EQ(TextOf(GlobalData(ParseNameText(Str("^NOSUCH(2)")), nullptr, &nodeValue)), "0");
  EXPECT_EQ(nodeValue, nullptr);
  // $ORDER rewrites the reference's last subscript with what it found.
  ORXValue* walk = ParseNameText(Str("^X(1)"));
  EXPECT_EQ(TextOf(GlobalOrder(walk, nullptr, nullptr)), "2");
  EXPECT_EQ(TextOf(ReferenceSubscript(walk, 0)), "2");

  ORXValue* bad = ParseNameText(Str("^X(1)"));
  const ORXValue* seven = Str("7");
  // The mark is taken after the reference and the direction are built, so equality after a failure
  // means the call gave back exactly what it had pushed and left its arguments in place.
  const StringStackMark mark = MarkStringStack();
  EXPECT_TRUE(test::RaisesAt([&] { (void)GlobalOrder(bad, seven, nullptr); }, ZErrorCode::Function,
                             At(place::GlobalOrderBadDirection).c_str()));
  EXPECT_EQ(MarkStringStack(), mark);
  Database().mounted = 0;
  EXPECT_TRUE(test::RaisesAt([&] { (void)GlobalQuery(bad, nullptr, nullptr); }, ZErrorCode::Database,
                             At(place::GlobalQueryNotMounted).c_str()));
  Database().mounted = 1;
  EXPECT_EQ(MarkStringStack(), mark);
  EXPECT_TRUE(test::RaisesAt([&] { GlobalSet(ParseNameText(Str("^X(\"\")")), Str("v")); }, ZErrorCode::Subscript,
                             At(place::NullSubscriptNotAllowed).c_str()));
}

TEST_F(GlobalLayerTest, TheCountersCountReadsAndWrites) {
  PerfCounters counters{};
  // Routes the layer's counts into a local block that starts at zero, so counts from the set-up do
  // not mix in. The old pointer has to go back before this block leaves scope, and it does so
  // before the checks.
  PerfCounters* saved = gPerfCounters.exchange(&counters);
  Run("S ^P(1)=1,^P(2)=2");
  // Taken between the two halves so that the SETs are judged alone: two writes and no reads. The
  // final totals are cumulative, so the 3 writes are these 2 plus the one from $INCREMENT.
  const uint32_t writes = counters.running[kPerfGlobalsWrite].load();
  const uint32_t reads = counters.running[kPerfGlobalsRead].load();
  Run("S %=^P(1)_$G(^P(2))_$O(^P(1))_$Q(^P(1))");
  Run("S %=$I(^P(3))");
  gPerfCounters.store(saved);
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(reads, 0u);
  // get, $GET, $ORDER, $QUERY, then $INCREMENT's read; $INCREMENT's write.
  EXPECT_EQ(counters.running[kPerfGlobalsRead].load(), 5u);
  EXPECT_EQ(counters.running[kPerfGlobalsWrite].load(), 3u);
}

// ---------------------------------------------------------------------------
// Journal records.

class GlobalLayerJournalTest : public GlobalLayerTest {
 protected:
  // The hook goes in after the base set-up, so records from that stage are not collected. A fatal
  // failure in the base does not stop this override by itself, hence the early return.
  void SetUp() override {
    GlobalLayerTest::SetUp();
    if (HasFatalFailure()) return;
    // The lambda captures nothing, so it can serve as a plain function pointer, and the vector
    // travels as the context. The length is checked before the type is read, and memcpy is used
    // because the record need not be aligned for a 32-bit load.
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void* context) {
          if (length < journal_layout::kHeaderSize) return;
          uint32_t type;
          std::memcpy(&type, record + journal_layout::kTypeOffset, 4);
          static_cast<std::vector<uint32_t>*>(context)->push_back(type);
        },
        &types_);
  }
  void TearDown() override {
    // The hook is removed first, because it points at a member of this fixture and the base
    // tear-down must not append through it. tlevel goes back to 0 so that the tear-down does not
    // meet a job still inside a transaction. job_ is null if the set-up stopped early.
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    if (job_ != nullptr) job_->tlevel = 0;
    GlobalLayerTest::TearDown();
  }
  // The types appended by the line.
  std::vector<uint32_t> TypesOf(const std::string& line) {
    // Clearing first limits the answer to this line's records. The result is returned by value, so
    // it stays the same when the next call clears the member.
    types_.clear();
    Run(line);
    return types_;
  }

  std::vector<uint32_t> types_;
};

using Types = std::vector<uint32_t>;

TEST_F(GlobalLayerJournalTest, SetIsJournaledOnlyInsideATransaction) {
  EXPECT_EQ(TypesOf("S ^J(1)=\"abcdefgh\",^J(1)=2"), Types{}) << "outside a transaction";
  // The transaction is entered by setting the level directly, with no M command, so no record of a
  // transaction start can appear among the types.
  job_->tlevel = 1;
  EXPECT_EQ(TypesOf("S ^J(2)=\"abcdefgh\""), Types{kJournalSetNew});
  // The old value abcdefgh and the new abcdXefgh share abcd in front and efgh behind, so a delta
  // suffices. A change to 5 shares nothing with the old string and is journaled as a replacement.
  EXPECT_EQ(TypesOf("S ^J(2)=\"abcdXefgh\""), Types{kJournalSetDelta}) << "a string sharing its ends";
  EXPECT_EQ(TypesOf("S ^J(2)=5"), Types{kJournalSetReplace});
  EXPECT_EQ(TypesOf("S ^J(1)=3"), Types{kJournalSetReplace});
  // Reads are never journaled.
  EXPECT_EQ(TypesOf("S %=^J(1)_$G(^J(3))_$D(^J)_$O(^J(1))_$Q(^J)"), Types{});
  // Off with the job's switch or the database's flag.
  job_->journalSwitch = 0;
  // ^J(4) is new, so with journaling on this line would give kJournalSetNew. Fresh nodes here and
  // for ^J(5) make the empty list the effect of the switch alone.
  EXPECT_EQ(TypesOf("S ^J(4)=1"), Types{});
  job_->journalSwitch = 1;
  Database().journaled = 0;
  EXPECT_EQ(TypesOf("S ^J(5)=1"), Types{});
  Database().journaled = 1;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // The two types also show that the second SET already sees the node made by the first.
  EXPECT_EQ(TypesOf("S ^J(6)=1,^J(6)=2"), (Types{kJournalSetNew, kJournalSetReplace}));
}

TEST_F(GlobalLayerJournalTest, IncrementIsJournaledInATransactionWhateverTheJobSwitch) {
  EXPECT_EQ(TypesOf("S %=$I(^K)"), Types{}) << "outside a transaction";
  job_->tlevel = 1;
  job_->journalSwitch = 0;
  // With the job's switch off a SET writes no record, as the test above shows, yet $INCREMENT
  // does. Only the transaction level and the database's own flag decide for it.
  EXPECT_EQ(TypesOf("S %=$I(^K)"), Types{kJournalIncrement});
  job_->journalSwitch = 1;
  EXPECT_EQ(TypesOf("S %=$I(^K(1),3)"), Types{kJournalIncrement});
  Database().journaled = 0;
  EXPECT_EQ(TypesOf("S %=$I(^K)"), Types{});
  Database().journaled = 1;
  // ^K was incremented three times: outside the transaction, inside it, and with the database's
  // flag off. Journaling or not, each one counted.
  EXPECT_EQ(Eval("^K"), "3");
}

TEST_F(GlobalLayerJournalTest, AnIncrementRecordCarriesTheReferenceAndTheResult) {
  job_->tlevel = 1;
  std::vector<uint8_t> record;
  // Replaces the fixture's hook with one that keeps the bytes. assign overwrites, so only the last
  // record remains. The context is a local vector, and the fixture's TearDown drops the hook
  // before doing anything else.
  db_journal_testing::SetAppendHook(
      [](const uint8_t* bytes, uint32_t length, void* context) {
        static_cast<std::vector<uint8_t>*>(context)->assign(bytes, bytes + length);
      },
      &record);
  Run("S %=$I(^|\"AB\"|K(7),41),%=$I(^K(7))");
  ASSERT_GT(record.size(), journal_layout::kHeaderSize);
  const std::string payload(record.begin() + journal_layout::kHeaderSize, record.end());
  // The record kept is that of the second $INCREMENT, which names no namespace at all. Finding
  // %SYS in it shows that the name comes from the database and not from the source text.
  EXPECT_NE(payload.find("%SYS"), std::string::npos) << "the namespace is the database's";
  EXPECT_NE(payload.find('K'), std::string::npos);
  EXPECT_EQ(Eval("^K(7)"), "42");
}

// ---------------------------------------------------------------------------
// Model test: random SET, KILL, KVALUE, KSUBSCRIPTS, $INCREMENT, reads,
// $DATA, $GET, $ORDER and $QUERY on three globals, written as M lines,
// checked against a std::map kept in collation order (numbers by value, then
// strings by their bytes). The seed is printed with every failure (default
// 20261217; ORX_MODEL_SEED chooses another run).

namespace model {

// The model's own idea of a subscript, kept apart from the engine's key encoding so that the two
// can disagree. isString decides which of the other fields takes part in comparisons.
struct Subscript {
  bool isString = false;
  double number = 0;  // every number used is exact in a double
  std::string text;   // a number's canonic text, a string's bytes

  // Numbers sort before strings, numbers by value and strings byte by byte. For example -3 < .5 <
  // 10 < "012" < "B" < "a". In a string entry the number plays no part.
  bool operator<(const Subscript& o) const {
    if (isString != o.isString) return !isString;
    return isString ? text < o.text : number < o.number;
  }
  // Derived from the ordering, so equality and the map's idea of the same key cannot drift apart.
  // Under relies on it through std::equal.
  bool operator==(const Subscript& o) const { return !(*this < o) && !(o < *this); }
  // As $QUERY writes it.
  std::string Written() const {
    if (!isString) return text;
    std::string out = "\"";
    // A quote inside the string is doubled, as M source requires: the text q" is written as "q""".
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
};

// A subscript's source text and what it is.
struct Atom {
  const char* source;
  Subscript value;
};

// Several sources name one subscript on purpose: 12 and "12", .5 and 0.50, -1.5 and "-1.5". The
// strings "012", "1.0" and "-0" look like numbers but are not canonic, so they must stay strings
// and sort after the numbers. A new number must be exact in a double.
const Atom kAtoms[] = {
    {"-123456789012", {false, -123456789012.0, "-123456789012"}},
    {"-3", {false, -3, "-3"}},
    {"-1.5", {false, -1.5, "-1.5"}},
    {"-.25", {false, -0.25, "-.25"}},
    {"0", {false, 0, "0"}},
    {".5", {false, 0.5, ".5"}},
    {"0.50", {false, 0.5, ".5"}},
    {"1", {false, 1, "1"}},
    {"2", {false, 2, "2"}},
    {"3.75", {false, 3.75, "3.75"}},
    {"10", {false, 10, "10"}},
    {"12", {false, 12, "12"}},
    {"\"12\"", {false, 12, "12"}},
    {"\"-1.5\"", {false, -1.5, "-1.5"}},
    {"123456789012", {false, 123456789012.0, "123456789012"}},
    {"\"012\"", {true, 0, "012"}},
    {"\"1.0\"", {true, 0, "1.0"}},
    {"\"-0\"", {true, 0, "-0"}},
    {"\" \"", {true, 0, " "}},
    {"\"B\"", {true, 0, "B"}},
    {"\"a\"", {true, 0, "a"}},
    {"\"ab\"", {true, 0, "ab"}},
    {"\"q\"\"\"", {true, 0, "q\""}},
    {"\"x y\"", {true, 0, "x y"}},
};

using Path = std::vector<Subscript>;
// Nodes compare by name and then by path. Vector comparison puts a prefix before its extensions,
// so in the map a node is followed directly by its descendants. DataOf, QueryOf and Remove all
// depend on that.
struct Node {
  std::string name;
  Path path;
  bool operator<(const Node& o) const { return name != o.name ? name < o.name : path < o.path; }
};

// A path counts as under itself. The size test has to come first, because std::equal reads as many
// elements of path as top has.
bool Under(const Path& path, const Path& top) {
  return top.size() <= path.size() && std::equal(top.begin(), top.end(), path.begin());
}

std::string Written(const Node& n) {
  std::string out = "^" + n.name;
  for (size_t i = 0; i < n.path.size(); ++i) out += (i == 0 ? "(" : ",") + n.path[i].Written();
  return n.path.empty() ? out : out + ")";
}

}  // namespace model

class GlobalLayerModelTest : public GlobalLayerTest {
 protected:
  using Store = std::map<model::Node, std::string>;

  // A random node: its source and its model. With `open`, its last subscript
  // is "" (the start of an $ORDER or $QUERY walk) and the model gets none.
  struct Pick {
    std::string source;
    model::Node node;
  };
  // The depth is drawn from fewest to most inclusive, so most must not be below fewest. An open
  // pick needs at least one level to hold the "". At depth 2 it may give the source ^A(1,"") and
  // the model path (1).
  Pick Choose(size_t fewest, size_t most, bool open = false) {
    static const char* const kGlobals[] = {"A", "B", "C"};
    Pick p;
    p.node.name = kGlobals[Draw(3)];
    p.source = "^" + p.node.name;
    const size_t depth = fewest + Draw(most - fewest + 1);
    for (size_t i = 0; i < depth; ++i) {
      p.source += i == 0 ? "(" : ",";
      if (open && i + 1 == depth) {
        p.source += "\"\"";
        break;
      }
      const model::Atom& a = model::kAtoms[Draw(std::size(model::kAtoms))];
      p.source += a.source;
      p.node.path.push_back(a.value);
    }
    if (depth > 0) p.source += ")";
    return p;
  }
  // Uses the remainder and not a standard distribution, because mt19937's output is fixed by the
  // standard while the distributions' results are not. The same seed thus replays the same draws.
  // Adding, removing or reordering a draw changes all that follows it.
  size_t Draw(size_t n) { return static_cast<size_t>(rng_() % n); }

  // $DATA in the model.
  std::string DataOf(const model::Node& n) const {
    int data = store_.count(n) != 0 ? 1 : 0;
    // Descendants come right after the node itself, so looking at the single next entry is enough.
    // With ^A(1) and ^A(1,2) stored, ^A(1) gives 1 + 10 = 11.
    const auto next = store_.upper_bound(n);
    if (next != store_.end() && next->first.name == n.name && model::Under(next->first.path, n.path)) data += 10;
    return std::to_string(data);
  }
  // $ORDER from the node `from` at level `level` (its last subscript; none
  // when the walk starts from ""), forward or backward.
  std::string OrderOf(const model::Node& from, size_t level, bool open, int direction) const {
    // Scans the whole store instead of searching in the map, a slow but plain statement of what
    // $ORDER means: among the nodes below this parent, the nearest subscript strictly beyond the
    // start.
    const model::Path parent(from.path.begin(), from.path.begin() + static_cast<std::ptrdiff_t>(level));
    const model::Subscript* best = nullptr;
    for (const auto& [n, value] : store_) {
      if (n.name != from.name || n.path.size() <= level || !model::Under(n.path, parent)) continue;
      const model::Subscript& s = n.path[level];
      // An open walk has no starting subscript, so from.path has no entry at this level and must
      // not be read. The test of open comes first for that reason.
      if (!open && (direction > 0 ? !(from.path[level] < s) : !(s < from.path[level]))) continue;
      if (best == nullptr || (direction > 0 ? s < *best : *best < s)) best = &s;
    }
    // Gives the bare text, as $ORDER does, and not the quoted form that $QUERY uses.
    return best == nullptr ? "" : best->text;
  }
  // $QUERY: the first node after (before) `from`; an open walk backward
  // starts after every node under the parent.
  std::string QueryOf(const model::Node& from, bool open, int direction) const {
    if (direction > 0) {
      // A forward open walk from parent("") starts right after the parent.
      const auto it = store_.upper_bound(from);
      return it != store_.end() && it->first.name == from.name ? model::Written(it->first) : "";
    }
    auto it = store_.lower_bound(from);
    // For an open walk lower_bound stops at the parent or at its first descendant. The loop passes
    // over all of these, so the entry before is the last node under the parent. With ^A(1) and
    // ^A(1,2) stored, the walk back from ^A(1,"") gives ^A(1,2).
    if (open) {
      while (it != store_.end() && it->first.name == from.name && model::Under(it->first.path, from.path)) ++it;
    }
    // Nothing lies before the first entry, and std::prev of begin would be undefined.
    if (it == store_.begin()) return "";
    const auto before = std::prev(it);
    return before->first.name == from.name ? model::Written(before->first) : "";
  }
  // Drops the nodes under n (its own node too when `self`), or only n's own.
  void Remove(const model::Node& n, bool self, bool descendants) {
    // The nodes to consider stand side by side from lower_bound on, so the loop can stop at the
    // first one outside. Erasing returns the following iterator, which keeps the walk valid while
    // entries vanish.
    for (auto it = store_.lower_bound(n); it != store_.end() && it->first.name == n.name &&
                                          model::Under(it->first.path, n.path);) {
      const bool own = it->first.path.size() == n.path.size();
      it = (own ? self : descendants) ? store_.erase(it) : std::next(it);
    }
  }

  ::testing::AssertionResult Runs(const std::string& line) {
    // Turns a raised M error into a failed assertion that names the line, so that the seed and
    // step traces are printed with it.
    try {
      Run(line);
    } catch (const mexception&) {
      return ::testing::AssertionFailure() << line << " raised " << ZError();
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Gives(const std::string& expression, const std::string& expected) {
    std::string got;
    try {
      got = Eval(expression);
    } catch (const mexception&) {
      return ::testing::AssertionFailure() << expression << " raised " << ZError();
    }
    if (got != expected) return ::testing::AssertionFailure() << expression << " gave " << got << ", wanted " << expected;
    return ::testing::AssertionSuccess();
  }

  // Every global walked with $QUERY both ways against the model.
  ::testing::AssertionResult WalksAgree() {
    for (const char* name : {"A", "B", "C"}) {
      std::vector<std::string> nodes;
      for (const auto& [n, value] : store_)
        if (n.name == name) nodes.push_back(model::Written(n));
      std::vector<std::string> forward;
      for (std::string at = std::string("^") + name;;) {
        try {
          // If Eval throws, the assignment does not happen, so at still holds the reference that
          // failed and the message below can name it.
          at = Eval("$Q(" + at + ")");
        } catch (const mexception&) {
          return ::testing::AssertionFailure() << "$Q(" << at << ") raised " << ZError();
        }
        if (at.empty()) break;
        forward.push_back(at);
        // More answers than the model has nodes already proves a difference, and stopping here
        // keeps a walk that repeats itself from running forever.
        if (forward.size() > nodes.size()) return ::testing::AssertionFailure() << "the walk of ^" << name << " runs on";
      }
      std::vector<std::string> expected = nodes;
      // A forward walk starting at the global's name gives only what follows it, so a value on the
      // name itself is taken out of the expected list. The backward walk ends on that value, so it
      // is compared with the full list.
      if (!expected.empty() && expected.front() == std::string("^") + name) expected.erase(expected.begin());
      if (forward != expected) return ::testing::AssertionFailure() << "the forward walk of ^" << name << " differs";
      std::vector<std::string> backward;
      for (std::string at = std::string("^") + name + "(\"\")";;) {
        try {
          at = Eval("$Q(" + at + ",-1)");
        } catch (const mexception&) {
          return ::testing::AssertionFailure() << "$Q(" << at << ",-1) raised " << ZError();
        }
        if (at.empty()) break;
        backward.push_back(at);
        if (backward.size() > nodes.size()) return ::testing::AssertionFailure() << "the walk of ^" << name << " runs on";
      }
      if (backward != std::vector<std::string>(nodes.rbegin(), nodes.rend())) {
        return ::testing::AssertionFailure() << "the backward walk of ^" << name << " differs";
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::mt19937 rng_;
  Store store_;
};

TEST_F(GlobalLayerModelTest, RandomOperationsAgreeWithAnOrderedMap) {
  uint32_t seed = 20261217;
  // An unset or empty variable keeps the default seed. Text that is no number becomes 0 through
  // strtoul, and the trace shows the seed really used.
  if (const char* env = std::getenv("ORX_MODEL_SEED"); env != nullptr && *env != '\0') {
    seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  }
  rng_.seed(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (ORX_MODEL_SEED=" << seed << " replays it)");
  constexpr int kSteps = 5000;
  int found = 0;  // $ORDER and $QUERY answers that named a node
  size_t most = 0;
  for (int step = 1; step <= kSteps; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const size_t roll = Draw(100);
    // One roll in 0 to 99 picks the operation: 34 in 100 are SETs and 6 are kills, so the store
    // tends to grow and the reads find data. $ORDER and $QUERY take 15 and 16.
    if (roll < 34) {
      // One SET in ten may choose depth 0, and then does so one time in four, so about one in
      // forty sets the bare global.
      const Pick p = Choose(Draw(10) == 0 ? 0 : 1, 3);
      const bool text = Draw(3) == 0;
      // Values are either v0 to v49 or whole numbers from -499 to 499. The leading v marks text
      // for the $INCREMENT branch, and no value is ever empty.
      const std::string value = text ? "v" + std::to_string(Draw(50)) : std::to_string(static_cast<int>(Draw(999)) - 499);
      ASSERT_TRUE(Runs("S " + p.source + "=" + (text ? "\"" + value + "\"" : value)));
      // The model follows only after the engine accepted the line. The key is the canonic node, so
      // a SET through "12" replaces what one through 12 stored.
      store_[p.node] = value;
      most = std::max(most, store_.size());
    } else if (roll < 40) {
      // KILL, KVALUE or KSUBSCRIPTS.
      const Pick p = Choose(Draw(8) == 0 ? 0 : 1, 2);
      // Form 0 is K, 1 is KV and 2 is KS. Remove gets the matching flags: K drops both parts, KV
      // only the node's own value, KS only what lies below.
      const size_t form = Draw(3);
      ASSERT_TRUE(Runs(std::string(form == 0 ? "K " : form == 1 ? "KV " : "KS ") + p.source));
      Remove(p.node, form != 2, form != 1);
    } else if (roll < 45) {
      const Pick p = Choose(1, 3);
      const int by = static_cast<int>(Draw(11)) - 5;
      const auto it = store_.find(p.node);
      long long now = 0;
      // Text starts with v and counts as 0, so incrementing v7 by 3 gives 3. What else is stored
      // is a whole number, which stoll reads exactly.
      if (it != store_.end() && it->second[0] != 'v') now = std::stoll(it->second);
      const std::string sum = std::to_string(now + by);
      ASSERT_TRUE(Gives("$I(" + p.source + "," + std::to_string(by) + ")", sum));
      store_[p.node] = sum;
    } else if (roll < 53) {
      const Pick p = Choose(0, 3);
      ASSERT_TRUE(Gives("$D(" + p.source + ")", DataOf(p.node)));
    } else if (roll < 59) {
      const Pick p = Choose(0, 3);
      const auto it = store_.find(p.node);
      ASSERT_TRUE(Gives("$G(" + p.source + ")", it == store_.end() ? "" : it->second));
    } else if (roll < 63) {
      const Pick p = Choose(0, 3);
      const auto it = store_.find(p.node);
      if (it != store_.end()) {
        ASSERT_TRUE(Gives(p.source, it->second));
      } else {
        ASSERT_TRUE(EvalRaises(p.source, ZErrorCode::Undefined, place::RefValueGlobalUndefined)) << p.source;
      }
    } else if (roll < 78) {
      const bool open = Draw(5) == 0;
      const int direction = Draw(2) == 0 ? 1 : -1;
      const Pick p = Choose(1, 3, open);
      // The level is the position of the last subscript in the source. An open pick leaves the ""
      // out of its path, so the path's size is already that position. Otherwise the last entry
      // sits at size minus one.
      const size_t level = open ? p.node.path.size() : p.node.path.size() - 1;
      const std::string expected = OrderOf(p.node, level, open, direction);
      // The plain form and ",1" mean the same direction, so forward calls switch between them at
      // random. The extra draw happens only when the direction is forward.
      ASSERT_TRUE(Gives("$O(" + p.source + (direction > 0 && Draw(2) == 0 ? "" : direction > 0 ? ",1" : ",-1") + ")",
                        expected));
      found += expected.empty() ? 0 : 1;
    } else if (roll < 94) {
      const bool open = Draw(5) == 0;
      const int direction = Draw(2) == 0 ? 1 : -1;
      // An open walk needs a subscript to hold the "", so it starts at depth 1, while a closed one
      // may start from the bare global.
      const Pick p = Choose(open ? 1 : 0, 3, open);
      const std::string expected = QueryOf(p.node, open, direction);
      ASSERT_TRUE(Gives("$Q(" + p.source + (direction > 0 ? ")" : ",-1)"), expected));
      found += expected.empty() ? 0 : 1;
    } else {
      // An empty subscript where none may stand changes nothing.
      const Pick p = Choose(1, 2);
      // Cuts off the caret, the name and the parenthesis, then puts "" in front: ^A(1,2) leaves
      // 1,2) and becomes ^A("",1,2). The pick has at least one subscript, so the "" is not the
      // last one, where $ORDER and $QUERY would accept it.
      const std::string bad = "^" + p.node.name + "(\"\"," + p.source.substr(p.node.name.size() + 2);
      const std::string forms[] = {"S " + bad + "=1", "$D(" + bad + ")", "$G(" + bad + ")", "$O(" + bad + ",-1)",
                                   "$Q(" + bad + ")"};
      const size_t form = Draw(5);
      if (form == 0) {
        ASSERT_TRUE(LineRaises(forms[form], ZErrorCode::Subscript, place::NullSubscriptNotAllowed)) << forms[form];
      } else {
        ASSERT_TRUE(EvalRaises(forms[form], ZErrorCode::Subscript, place::NullSubscriptNotAllowed)) << forms[form];
      }
    }
    // The random reads touch one node at a time. The full walks compare whole globals, which also
    // brings out stray or lost nodes that no read happened to hit.
    if (step % 500 == 0) {
      ASSERT_TRUE(WalksAgree());
    }
  }
  ASSERT_TRUE(WalksAgree());
  RecordProperty("most", static_cast<int>(most));
  RecordProperty("found", found);
  // The run met real data, not only empty globals.
  EXPECT_GT(most, 150u);
  // Guards the test itself: if the mix of operations or the choice of subscripts changed so that
  // walks mostly ended in "", the comparisons above would pass while proving little.
  EXPECT_GT(found, 300);
}

}  // namespace
}  // namespace orx
