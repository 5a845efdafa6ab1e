// text_test.cpp - $TEXT through compiled M lines over a datafile: routines
// kept as text in ^ROUTINE, routines held only as compiled objects (with
// and without the source of their lines kept), the current routine, "%"
// routines, indirection, the errors, the naked indicator around it, and
// the callers that take a line's text through it ($STACK(n,"MCODE") and the
// error information recorded for the frames).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "func/rt_func_text.h"
#include "global_run_test_support.h"
#include "interp/orx_routine_slots.h"
#include "compiler/rt_entry_ref.h"
#include "routine_test_support.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

class TextTest : public GlobalRunTest {
 protected:
  void Store(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_EQ(StoreRoutine(name, lines), 0) << "routine " << name << " did not compile";
  }
  // Drops the routine's text: only its compiled object remains.
  void DropSource(const std::string& name) {
    StringStackGuard guard;
    GlobalKill(PushRoutineSourceReference(Str(name), nullptr));
  }
  // Keeps a routine as text only (no object is compiled).
  void StoreText(const std::string& name, const std::vector<std::string>& lines) {
    StringStackGuard guard;
    GlobalKill(PushRoutineSourceReference(Str(name), nullptr));
    GlobalSet(PushRoutineSourceReference(Str(name), nullptr), PushInt32(static_cast<int32_t>(lines.size())));
    for (size_t i = 0; i < lines.size(); ++i) {
      GlobalSet(PushRoutineSourceReference(Str(name), PushInt32(static_cast<int32_t>(i + 1))),
                Str(lines[i]));
    }
  }
  // Runs a line that must leave no error behind.
  void RunClean(const std::string& line) { EXPECT_EQ(Outcome(line), "ok") << line << ": " << ZError(); }
  // The error number a line raises; 0 when it raises none.
  int32_t ErrorOf(const std::string& line) {
    try {
      Run(line);
    } catch (const mexception&) {
      return GetErrorState().code;
    }
    return 0;
  }
  // FuncText itself on an entry reference of a label and a routine.
  std::string FuncTextOf(const std::string& label, const std::string& routine) {
    StringStackGuard guard;
    ORXValue* ref = PushEntryRef();
    EntryRefSet(ref, EntryRefPart::Label, Str(label));
    EntryRefSet(ref, EntryRefPart::Routine, Str(routine));
    return TextOf(FuncText(ref));
  }
  // $TEXT(argument) as M sees it.
  std::string Text(const std::string& argument) { return Eval("$TEXT(" + argument + ")"); }
};

const std::vector<std::string> kLines = {
    "R ;; routine R",  // 1
    "LAB ;; lab",      // 2
    " W 1 ;;one",      // 3
    "LABEL S X=1 ;;",  // 4
    "LB(A,B) Q A ;;",  // 5
    "%P Q ;;p",        // 6
    "10 Q ;;ten",      // 7
    " Q ;;end",        // 8
};

// The entry reference forms, the same for both forms of the routine: the
// text in ^ROUTINE and the kept source of the compiled object.
const std::vector<std::pair<std::string, std::string>> kForms = {
    {"+0^R", "R"},
    {"^R", "R"},
    {"+1^R", kLines[0]},
    {"+3^R", kLines[2]},
    {"+8^R", kLines[7]},
    {"+9^R", ""},
    {"+100000^R", ""},
    {"+1.9^R", kLines[0]},  // the offset is truncated
    {"+\"2abc\"^R", kLines[1]},  // numeric interpretation
    {"LAB^R", kLines[1]},
    {"LAB+0^R", kLines[1]},
    {"LAB+2^R", kLines[3]},
    {"LAB+6^R", kLines[7]},
    {"LAB+7^R", ""},
    {"LABEL^R", kLines[3]},
    {"LB^R", kLines[4]},  // a label followed by its formal list
    {"%P^R", kLines[5]},
    {"10^R", kLines[6]},
    {"LA^R", ""},         // a label is matched whole: LA is not LAB
    {"LABE^R", ""},
    {"NOPE^R", ""},
    {"NOPE+1^R", ""},
};

TEST_F(TextTest, TextFormEntryReferences) {
  Store("R", kLines);
  for (const auto& [argument, expected] : kForms) EXPECT_EQ(Text(argument), expected) << argument;
}

TEST_F(TextTest, CompiledFormReadsTheKeptSourceLikeTheText) {
  Store("R", kLines);
  DropSource("R");
  ASSERT_EQ(Eval("$D(^ROUTINE(\"R\"))"), "0");
  for (const auto& [argument, expected] : kForms) EXPECT_EQ(Text(argument), expected) << argument;
}

TEST_F(TextTest, CompiledLinesWithoutKeptSourceReadEmpty) {
  Store("C", {"C ;; compiled", "A S X=1 ; one semicolon", " S Y=2 ;;kept", "B Q", " Q"});
  DropSource("C");
  EXPECT_EQ(Text("+1^C"), "C ;; compiled");
  EXPECT_EQ(Text("+2^C"), "") << "the line exists but its source was not kept";
  EXPECT_EQ(Text("A^C"), "");
  EXPECT_EQ(Text("A+1^C"), " S Y=2 ;;kept");
  EXPECT_EQ(Text("B^C"), "");
  EXPECT_EQ(Text("+5^C"), "");
  EXPECT_EQ(Text("+6^C"), "") << "the routine's closing record is no line";
  EXPECT_EQ(Text("B+5^C"), "");
  EXPECT_EQ(Text("+0^C"), "C");
}

TEST_F(TextTest, TextFormLabelsAreComparedOnTheirFirst31Bytes) {
  const std::string label35(35, 'K');
  const std::string label31(31, 'K');
  const std::string label31b = std::string(30, 'K') + "B";
  StoreText("TL", {"TL ;", label35 + " Q", label31b + "(X) Q", " Q"});
  EXPECT_EQ(Text(label31 + "^TL"), label35 + " Q") << "the line's label is cut at 31 bytes";
  // M code cannot name a label of more than 31 characters; the function
  // itself is given one.
  EXPECT_EQ(FuncTextOf(label35, "TL"), "") << "a longer label never matches";
  EXPECT_EQ(FuncTextOf(label31, "TL"), label35 + " Q");
  EXPECT_EQ(Text(label31b + "^TL"), label31b + "(X) Q");
  EXPECT_EQ(Text(label31b + "+1^TL"), " Q");
  EXPECT_EQ(Text(std::string(30, 'K') + "^TL"), "");
}

TEST_F(TextTest, TextWinsOverTheCompiledObject) {
  Store("TW", {"TW ;;compiled", " Q ;;compiled"});
  StoreText("TW", {"TW ; text", " Q ; text"});
  EXPECT_EQ(Text("+1^TW"), "TW ; text");
  EXPECT_EQ(Text("+2^TW"), " Q ; text");
}

TEST_F(TextTest, ErrorsOfTheOffsetTheNamespaceAndTheRoutine) {
  Store("R", kLines);
  EXPECT_TRUE(RunRaises("S X=$TEXT(+-1^R)", ZErrorCode::Function, "rt_func_text*57"));
  EXPECT_TRUE(RunRaises("S O=-1,X=$TEXT(LAB+O^R)", ZErrorCode::Function, "rt_func_text*57"));
  EXPECT_EQ(ErrorOf("S X=$TEXT(+1^NOSUCH)"), static_cast<int32_t>(ZErrorCode::NoRoutine));
  EXPECT_EQ(ErrorOf("S X=$TEXT(^NOSUCH)"), static_cast<int32_t>(ZErrorCode::NoRoutine));
  // The text form reads ^ROUTINE, which every namespace reaches; a routine
  // held only compiled is looked for in the database the namespace names.
  EXPECT_EQ(Text("+1^|\"NOPE\"|R"), kLines[0]);
  DropSource("R");
  EXPECT_TRUE(RunRaises("S X=$TEXT(+1^|\"NOPE\"|R)", ZErrorCode::Namespace, "rt_func_text*188"));
  EXPECT_EQ(Text("+1^|\"%SYS\"|R"), kLines[0]);
}

TEST_F(TextTest, PercentRoutinesComeFromSysWhateverTheNamespace) {
  Store("%TX", {"%TX ;; system", "A Q ;;a"});
  DropSource("%TX");
  EXPECT_EQ(Text("+1^|\"NOPE\"|%TX"), "%TX ;; system");
  EXPECT_EQ(Text("A^|\"ANY\"|%TX"), "A Q ;;a");
  EXPECT_EQ(Text("+0^|\"NOPE\"|%TX"), "%TX");
}

TEST_F(TextTest, WithoutARoutineTheCurrentRoutineIsRead) {
  Store("CUR", {"CUR ;; current",
                "A S R0=$TEXT(+0),R1=$TEXT(+1),RA=$TEXT(A),RB=$TEXT(B+1),RN=$TEXT(NOPE) Q  ;;a",
                "B ;; b", " ;; after b"});
  for (bool compiledOnly : {false, true}) {
    if (compiledOnly) DropSource("CUR");
    RunClean("K  D A^CUR");
    EXPECT_EQ(Var("R0"), "CUR") << compiledOnly;
    EXPECT_EQ(Var("R1"), "CUR ;; current") << compiledOnly;
    EXPECT_EQ(Var("RA").substr(0, 4), "A S ") << compiledOnly;
    EXPECT_EQ(Var("RB"), " ;; after b") << compiledOnly;
    EXPECT_EQ(Var("RN"), "") << compiledOnly;
  }
  // Direct mode runs no routine.
  ClearCurrentRoutineSlot();
  EXPECT_EQ(Text("+0"), "");
  EXPECT_EQ(Text("+1"), "");
  EXPECT_EQ(Text("A"), "");
}

TEST_F(TextTest, Indirection) {
  Store("R", kLines);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LAB+2^R", kLines[3]}, {"+1^R", kLines[0]}, {"+0^R", "R"},
      {"LB^|\"\"%SYS\"\"|R", kLines[4]}, {"NOPE^R", ""},
  };
  for (const auto& [target, expected] : cases) {
    RunClean("S X=\"" + target + "\",Y=$TEXT(@X)");
    EXPECT_EQ(Var("Y"), expected) << target;
  }
  RunClean("S X=\"LAB\",Y=$TEXT(@X+2^R)");
  EXPECT_EQ(Var("Y"), kLines[3]) << "an indirect label";
}

TEST_F(TextTest, TheNakedIndicatorIsTheSameAfterwards) {
  Store("R", kLines);
  Store("C", {"C ;; compiled", " Q ;;q"});
  DropSource("C");
  const std::vector<std::string> reads = {
      "S X=$TEXT(LAB+2^R)", "S X=$TEXT(NOPE^R)", "S X=$TEXT(+2^C)", "S X=$TEXT(+9^R)",
  };
  const std::vector<std::string> failures = {
      "S X=$TEXT(+-1^R)", "S X=$TEXT(+1^NOSUCH)", "S X=$TEXT(+1^|\"NOPE\"|C)",
  };
  int32_t n = 0;
  auto check = [&](const std::string& line, bool fails) {
    ++n;
    const std::string sub = std::to_string(n);
    RunClean("S ^G(" + sub + ",1)=" + sub);
    if (fails) {
      EXPECT_NE(ErrorOf(line), 0) << line;
      ClearECode();
    } else {
      RunClean(line);
    }
    EXPECT_EQ(Eval("$REFERENCE"), "^G(" + sub + ",1)") << line;
    // The indicator still follows global references afterwards.
    RunClean("S ^(2)=" + sub + ",^H(" + sub + ")=1");
    EXPECT_EQ(Eval("$G(^G(" + sub + ",2))"), sub) << line;
    EXPECT_EQ(Eval("$REFERENCE"), "^G(" + sub + ",2)") << line;
  };
  for (const std::string& line : reads) check(line, false);
  for (const std::string& line : failures) check(line, true);
}

TEST_F(TextTest, StackMcodeAndTheErrorInformationShowTheLine) {
  Store("ST", {"ST S M=$ST($ST,\"MCODE\") Q  ;;first",
               "A S M=$ST($ST,\"MCODE\") Q  ;;a",
               " S M=$ST($ST,\"MCODE\") Q  ;;a+1",
               "E S X=1/0 ;;e"});
  for (bool compiledOnly : {false, true}) {
    if (compiledOnly) DropSource("ST");
    RunClean("D ^ST");
    EXPECT_EQ(Var("M"), "ST S M=$ST($ST,\"MCODE\") Q  ;;first") << compiledOnly;
    RunClean("D A^ST");
    EXPECT_EQ(Var("M"), "A S M=$ST($ST,\"MCODE\") Q  ;;a") << compiledOnly;
    RunClean("D A+1^ST");
    EXPECT_EQ(Var("M"), " S M=$ST($ST,\"MCODE\") Q  ;;a+1") << compiledOnly;
    Run("D E^ST");
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Divide));
    EXPECT_EQ(Eval("$ST(1,\"MCODE\")"), "E S X=1/0 ;;e") << compiledOnly;
    EXPECT_EQ(Eval("$ST(1,\"PLACE\")"), "E^ST") << compiledOnly;
    ClearECode();
  }
}

TEST_F(TextTest, StackMcodeOfADirectModeLevelReadsNoRoutine) {
  // Level 0 runs no routine: its line is not a line of the routine that
  // happens to run at the deeper level.
  Store("S0", {"S0 ;;s0", "A S M0=$ST(0,\"MCODE\"),M1=$ST(1,\"MCODE\") Q  ;;a"});
  RunClean("D A^S0");
  EXPECT_EQ(Var("M0"), "");
  EXPECT_EQ(Var("M1"), "A S M0=$ST(0,\"MCODE\"),M1=$ST(1,\"MCODE\") Q  ;;a");
  // The error information recorded for level 0 right after a routine ran.
  RunClean("D ^S0");
  EXPECT_EQ(ErrorOf("S X=1/0"), static_cast<int32_t>(ZErrorCode::Divide));
  EXPECT_EQ(Eval("$ST(0,\"MCODE\")"), "");
}

}  // namespace
}  // namespace orx::test
