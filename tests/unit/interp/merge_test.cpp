// MERGE and ZWRITE through compiled M lines over a real datafile, with a
// host principal device that records every write, so that the lines ZWRITE
// gives can be compared and read back with SET. Random trees (fixed seeds)
// are checked against a model of their nodes kept in C++.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_dev_con.h"
#include "func/rt_func_ref.h"
#include "func/rt_zwrite.h"
#include "global_run_test_support.h"
#include "interp/rt_merge.h"
#include "interruptible_thread_test_support.h"
#include "recording_host_test_support.h"
#include "reference_test_support.h"

namespace orx {
namespace {

using test::Str;

using Host = test::RecordingHost;
// A reference and not a copy: assigning `Host{}` to it empties the recorder that
// test::RecordedLines() reads from.
Host& gHost = test::gRecordingHost;

// One node of a model tree: its subscripts (a number or a string each) and
// its value's bytes.
struct Subscript {
  // Tells which of the two fields below counts. RandomTree fills n for string subscripts too, so
  // read this first.
  bool number;
  int32_t n;
  std::string s;
};
using Key = std::vector<Subscript>;
// The nodes of a tree by a text that orders nothing but tells keys apart.
using Model = std::map<std::string, std::pair<Key, std::string>>;

// Trees go in through RefSet and are checked through RefGet and RefQuery, not through ZWRITE, so a
// fault in the listing cannot hide one in the copy. Output is judged separately, from what the
// recording host kept.
class MergeTest : public test::GlobalRunTest {
 protected:
  // A fatal assertion in the base SetUp ends just that function, so its failure has to be asked
  // for here before the host is opened on top of it.
  void SetUp() override {
    test::GlobalRunTest::SetUp();
    if (HasFatalFailure()) return;
    test::OpenRecordingHost();
  }
  // Undoes SetUp in reverse order: the host goes before the environment it was opened in.
  void TearDown() override {
    test::CloseRecordingHost();
    test::GlobalRunTest::TearDown();
  }

  // Runs a line that must not fail.
  void Ok(const std::string& line) {
    // Run may return normally although an error was recorded on the way. Comparing the error count
    // before and after catches that case; the handler below catches the errors that are thrown.
    const uint64_t before = GetErrorState().count;
    try {
      Run(line);
    } catch (const mexception&) {
      ADD_FAILURE() << line << " raised " << ZError();
      return;
    }
    EXPECT_EQ(GetErrorState().count, before) << line << " ended with " << ZError();
  }

  // The lines a line of M writes.
  std::vector<std::string> Written(const std::string& line) {
    // Drops whatever earlier lines wrote, so the result holds the output of this line alone.
    gHost = Host{};
    Ok(line);
    return test::RecordedLines();
  }

  // A reference of the kind to `name` with the subscripts of a model key
  // (plus the leading ones given), pushed.
  static ORXValue* RefOf(uint32_t kind, const char* name, const std::vector<const ORXValue*>& leading,
                         const Key& key) {
    std::vector<const ORXValue*> subs = leading;
    for (const Subscript& s : key) {
      // The length is passed explicitly because model strings may hold zero bytes, which would cut
      // a C string short.
      subs.push_back(s.number ? PushInt32(s.n)
                              : MakeStringValue(s.s.data(), static_cast<uint32_t>(s.s.size())));
    }
    ORXValue* ref = test::PushReference(nullptr, Str(name), subs);
    // The kind is patched into the finished reference, so one helper serves locals and globals. It
    // is a 4-byte field, which is why the parameter must stay a uint32_t.
    std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
    return ref;
  }

  // Stores the model's nodes under name.
  static void Store(uint32_t kind, const char* name, const Model& model) {
    for (const auto& [text, node] : model) {
      // One guard per node, so the reference and value pushed for it do not pile up on the string
      // stack over hundreds of nodes.
      StringStackGuard guard;
      RefSet(RefOf(kind, name, {}, node.first),
             MakeStringValue(node.second.data(), static_cast<uint32_t>(node.second.size())));
    }
  }

  // Checks that the subtree under (name, leading) holds exactly the model:
  // every node with its value, and no other node.
  void ExpectHolds(uint32_t kind, const char* name, const std::vector<const ORXValue*>& leading,
                   const Model& model, const std::string& what) {
    // First pass: every model node exists with its value. The second pass counts the nodes really
    // there; with both passed, an equal count leaves no room for an extra node.
    for (const auto& [text, node] : model) {
      StringStackGuard guard;
      const ORXValue* v = RefGet(RefOf(kind, name, leading, node.first), nullptr, 1);
      ASSERT_NE(v, nullptr) << what << ": no node for " << text;
      EXPECT_EQ(TextOf(v), node.second) << what << ": " << text;
    }
    StringStackGuard guard;
    ORXValue* root = RefOf(kind, name, leading, {});
    // The position is kept as text in a std::string and parsed again on each turn, because values
    // pushed inside a turn do not outlive that turn's guard.
    std::string last = TextOf(ReferenceToText(root));
    size_t count = 0;
    for (;;) {
      StringStackGuard step;
      const ORXValue* next = RefQuery(ParseNameText(Str(last)), nullptr);
      // The walk ends at an empty result, when no node follows, or at the first node outside the
      // root's subtree. The root itself is not counted, which fits models whose keys have at least
      // one subscript.
      if (StringLength(next) == 0 || IsAncestorReference(root, ParseNameText(next)) == 0) break;
      ++count;
      last = TextOf(next);
    }
    EXPECT_EQ(count, model.size()) << what;
  }

  // A random tree of up to n nodes: subscripts from numbers (negative and
  // positive) and strings of any bytes; values of any bytes, quotes and
  // control characters included.
  static Model RandomTree(uint32_t seed, int n) {
    // The engine's sequence for a seed is fixed by the C++ standard, but the distribution's
    // mapping is not, so another standard library may give other trees. The checks therefore
    // compare with the model and not with fixed values.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto bytes = [&](int length, bool subscript) {
      std::string s;
      // A string subscript starts with a letter, so it never spells a number.
      if (subscript) s += static_cast<char>('a' + pick(0, 25));
      for (int i = 0; i < length; ++i) {
        const int kind = pick(0, 5);
        // Of six equally likely kinds, one gives a quote, one a control character, one a byte from
        // 127 to 255, and the other three printable ASCII. This favours the bytes that need
        // special treatment in a literal.
        const int c = kind == 0 ? '"' : kind == 1 ? pick(0, 31) : kind == 2 ? pick(127, 255) : pick(32, 126);
        s += static_cast<char>(c);
      }
      return s;
    };
    Model model;
    for (int i = 0; i < n; ++i) {
      Key key;
      const int depth = pick(1, 4);
      for (int d = 0; d < depth; ++d) {
        Subscript s;
        s.number = pick(0, 1) == 0;
        s.n = pick(-50, 50);
        if (!s.number) s.s = bytes(pick(0, 6), true);
        key.push_back(s);
      }
      std::string text;
      // The prefix separates numbers from strings and the end mark separates subscripts: (1,2)
      // becomes n1, mark, n2, mark, while (12) becomes n12, mark.
      for (const Subscript& s : key) text += (s.number ? "n" + std::to_string(s.n) : "s" + s.s) + '\x1f';
      // A key drawn twice replaces the earlier node, so the model can hold fewer than n nodes.
      // Callers must compare with model.size(), not with n.
      model[text] = {key, bytes(pick(0, 40), false)};
    }
    return model;
  }

  // The pointer starts at the value itself and ToStringValue may point it at a converted string.
  // Copying by length keeps zero bytes.
  static std::string TextOf(const ORXValue* v) {
    const ORXValue* s = v;
    ToStringValue(v, &s);
    return std::string(reinterpret_cast<const char*>(StringData(s)), StringLength(s));
  }
};


// ---------------------------------------------------------------------------
// MERGE.

TEST_F(MergeTest, AGlobalCopiedOntoAnotherIsListedInReadBackForm) {
  EXPECT_EQ(Written(R"(K ^A,^B S ^A=1,^A(1)=2,^A(1,5)="x""y" M ^B=^A ZW ^B)"),
            (std::vector<std::string>{"^B=1", "^B(1)=2", R"(^B(1,5)="x""y")"}));
  // What follows the source's subscripts is appended to the target's: ^A(1,5) lands at ^C(9,5).
  EXPECT_EQ(Written("M ^C(9)=^A(1) ZW ^C"), (std::vector<std::string>{"^C(9)=2", R"(^C(9,5)="x""y")"}));
  EXPECT_EQ(Var("^A(1,5)"), "x\"y") << "the source stays as it was";
}

TEST_F(MergeTest, RandomTreesTravelBetweenLocalsAndGlobalsUnchanged) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // KILL without arguments, which needs the two spaces after it, clears the locals; the globals
    // have to be named. Each seed thus starts from empty trees.
    Ok("K  K ^G,^H");
    const Model model = RandomTree(seed, 300);
    Store(reference::kLocal, "X", model);
    ExpectHolds(reference::kLocal, "X", {}, model, "the source");
    Ok("M ^G(7,\"k\")=X");
    ExpectHolds(reference::kGlobal, "G", {PushInt32(7), Str("k")}, model, "local to global");
    // Each copy but the last feeds a later one, and each is checked at once, so the first failing
    // check names the direction that lost or changed a node.
    Ok("M Y(-1)=^G(7,\"k\")");
    ExpectHolds(reference::kLocal, "Y", {PushInt32(-1)}, model, "global to local");
    Ok("M ^H=^G(7,\"k\")");
    ExpectHolds(reference::kGlobal, "H", {}, model, "global to global");
    Ok("M Z=Y(-1)");
    ExpectHolds(reference::kLocal, "Z", {}, model, "local to local");
    // 10 means descendants but no value: the copies under ^G(7,"k") and Y(-1) must not have given
    // the nodes above them a value.
    EXPECT_EQ(DataOf("^G"), 10);
    EXPECT_EQ(DataOf("Y"), 10);
  }
}

TEST_F(MergeTest, OverlappingReferencesAreRefusedBeforeAnythingIsWritten) {
  Ok("K ^A S ^A=1,^A(1)=2,^A(1,5)=3,^A(2)=4,L=1,L(1)=2,L(1,2)=3");
  // Targets below, above and equal to the source, for globals and locals. The string "1" names the
  // same node as the number 1, and differing namespaces do not make the references distinct.
  const char* const overlapping[] = {
      "M ^A(1)=^A",          "M ^A=^A(1)",           "M ^A=^A",
      "M ^A(1,5)=^A(\"1\")", "M ^|\"X\"|A(1)=^A",    "M ^A(1)=^|\"NS\"|A",
      "M ^|\"X\"|A=^|\"Y\"|A(2)", "M L(1)=L",        "M L=L(1,2)",
      "M L(\"1\",2)=L(1)",
  };
  for (const char* line : overlapping) {
    SCOPED_TRACE(line);
    // Clears the code left by the previous line, so that M19 below is known to come from this one.
    ClearECode();
    EXPECT_TRUE(RunRaises(line, ZErrorCode::Command, "rt_merge*107"));
    EXPECT_EQ(TextOf(GetECode()), ",M19,");
    // Nodes that a copy onto itself would create: M ^A(1)=^A would put ^A(1) at ^A(1,1), and M
    // L("1",2)=L(1) would put L(1,2) at L(1,2,2).
    EXPECT_EQ(DataOf("^A(1,1)"), 0);
    EXPECT_EQ(DataOf("^A(2,1)"), 0);
    EXPECT_EQ(DataOf("^A(1,5,5)"), 0);
    EXPECT_EQ(DataOf("L(1,1)"), 0);
    EXPECT_EQ(DataOf("L(1,2,2)"), 0);
  }
  ClearECode();
  // Neighbours, other names and other kinds do not overlap.
  Ok("M ^A(3)=^A(1),^B=^A(2),L(9)=^A(1),^A(4)=L(1)");
  // ^A(1,5)=3 travels to ^A(3,5) and, through the third argument, to L(9,5). The last argument
  // brings L(1,2)=3 to ^A(4,2).
  EXPECT_EQ(Var("^A(3,5)"), "3");
  EXPECT_EQ(Var("^B"), "4");
  EXPECT_EQ(Var("L(9,5)"), "3");
  EXPECT_EQ(Var("^A(4,2)"), "3");
}

TEST_F(MergeTest, AnUndefinedSourceChangesNothingButStillMovesTheNakedIndicator) {
  // Reading ^F(1) first leaves the indicator there, so finding ^F(1,2) afterwards shows that MERGE
  // moved it even though nothing was copied.
  Ok("K ^F,^NONE S ^F(1)=\"stay\",X=^F(1) M ^F(1,2)=^NONE(5)");
  EXPECT_EQ(Eval("$R"), "^F(1,2)");
  EXPECT_EQ(DataOf("^F(1)"), 1);
  Ok("K U M U=V");
  EXPECT_EQ(DataOf("U"), 0);
}

TEST_F(MergeTest, TheNakedIndicatorComesFromTheTargetElseTheSource) {
  Ok("K ^A,^G S ^A(1)=1,^A(1,2)=2,^A(1,3)=3,^B=0");
  struct Case {
    const char* line;
    const char* reference;
  };
  // Every line first reads ^B, so an indicator left alone shows as ^B. The order matters: the
  // second case fills the local L that the last two copy from.
  const Case cases[] = {
      {"S X=^B M ^G(4,5)=^A(1)", "^G(4,5)"},     // the target, not the last node copied
      {"S X=^B M L=^A(1)", "^A(1)"},             // a local target: the source
      {"S X=^B M L2=L", "^B"},                   // no global: left alone
      {"S X=^B M ^|\"NS\"|G(6)=L", "^|\"NS\"|G(6)"},  // the namespace as written
  };
  for (const Case& c : cases) {
    Ok(c.line);
    EXPECT_EQ(Eval("$R"), c.reference) << c.line;
  }
  // A naked target stands for the indicator as the command found it.
  Ok("S X=^A(1) M ^(7)=^A(1)");
  // With the indicator at ^A(1), ^(7) means ^A(7), so ^A(1,3)=3 arrives at ^A(7,3).
  EXPECT_EQ(Var("^A(7,3)"), "3");
  // After a refused MERGE global references move the indicator again.
  EXPECT_TRUE(RunRaises("M ^A(1)=^A", ZErrorCode::Command, "rt_merge*107"));
  ClearECode();
  Ok("S X=^A(1,2)");
  EXPECT_EQ(Eval("$R"), "^A(1,2)");
}

TEST_F(MergeTest, ATargetDeeperThan63SubscriptsIsRefusedAfterTheNodesBeforeIt) {
  Ok("K ^S,^T S ^S(1)=\"top\",^S(1,2)=\"deep\",^S(1,2,3)=\"too deep\",^S(2)=\"after\"");
  StringStackGuard guard;
  std::vector<const ORXValue*> subs;
  // With 61 subscripts in the target, ^S(1) lands at depth 62 and ^S(1,2) at 63, the deepest
  // allowed. ^S(1,2,3) would need 64 and is refused.
  for (int i = 1; i <= 61; ++i) subs.push_back(PushInt32(i));
  ORXValue* target = test::PushReference(nullptr, Str("T"), subs);
  ORXValue* source = test::PushReference(nullptr, Str("S"), {});
  EXPECT_TRUE(test::RaisesAt([&] { MergeCommand(target, source); }, ZErrorCode::Subscript, "rt_merge*1"));
  subs.push_back(PushInt32(1));
  EXPECT_EQ(TextOf(RefGet(test::PushReference(nullptr, Str("T"), subs), nullptr, 0)), "top");
  subs.push_back(PushInt32(2));
  EXPECT_EQ(TextOf(RefGet(test::PushReference(nullptr, Str("T"), subs), nullptr, 0)), "deep");
  // Back to the target's own subscripts, then 2: the place for ^S(2), which follows the refused
  // node in collation order.
  subs.resize(61);
  subs.push_back(PushInt32(2));
  EXPECT_EQ(RefGet(test::PushReference(nullptr, Str("T"), subs), nullptr, 1), nullptr)
      << "nothing after the refused node";
}

TEST_F(MergeTest, StructuredSystemVariablesAreNoMergeOperands) {
  StringStackGuard guard;
  // Builds an ordinary reference and turns it into a structured system variable by overwriting its
  // kind. The other MERGE operand is a plain global, so the differing error places tell a refused
  // target from a refused source.
  auto ssvn = [] {
    ORXValue* ref = test::PushReference(nullptr, Str("JOB"), {});
    const uint32_t kind = reference::kSsvn;
    std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
    return ref;
  };
  ORXValue* global = test::PushReference(nullptr, Str("A"), {});
  EXPECT_TRUE(test::RaisesAt([&] { MergeCommand(ssvn(), global); }, ZErrorCode::Command, "rt_merge*60"));
  EXPECT_TRUE(test::RaisesAt([&] { MergeCommand(global, ssvn()); }, ZErrorCode::Command, "rt_merge*68"));
  EXPECT_TRUE(test::RaisesAt([&] { ZWriteCommand(ssvn()); }, ZErrorCode::Command, "rt_zwrite*47"));
}

TEST_F(MergeTest, ACopyRolledBackInATransactionIsGone) {
  Ok("K ^A,^T1,^T2 S ^A=1,^A(1)=2,^A(1,5)=3");
  // The first transaction commits and serves as the control: the same kind of copy survives TC, so
  // the missing ^T2 is due to TRO.
  Ok("TS  M ^T1=^A TC  TS  M ^T2=^A(1) TRO ");
  EXPECT_EQ(DataOf("^T1"), 11);
  EXPECT_EQ(Var("^T1(1,5)"), "3");
  EXPECT_EQ(DataOf("^T2"), 0);
}

TEST_F(MergeTest, ABreakStopsTheCopyAfter256Nodes) {
  // Far more than 256 nodes, so that the break ends the copy long before it would finish. The data
  // is built before the flag is set, since a pending break could end this line instead.
  Ok("K ^M,^N F I=1:1:1000 S ^M(I)=I");
  test::InterruptibleThread interruptible;
  SetBreakFlag(1);
  EXPECT_TRUE(RunRaises("M ^N=^M", ZErrorCode::Interrupt, "rt_dev_con*196"));
  ClearECode();
  SetBreakFlag(0);
  // The subscripts are 1, 2, 3 and so on, copied in order, so the last one present is also the
  // number of nodes copied.
  EXPECT_EQ(Eval("$O(^N(\"\"),-1)"), "256") << "the nodes copied stay copied";
}

// ---------------------------------------------------------------------------
// ZWRITE and the argumentless WRITE.

TEST_F(MergeTest, ZWriteListsANodeAndItsDescendantsInCollationOrder) {
  Ok(R"(K  S A=1,A("b")=2,A(1)=3,A(-1.5)=4,A(.5,"x")=5,A("a","z")=6,B(1)=7)");
  // The node's own value comes first, then numbers in numeric order, then strings. A(.5) and
  // A("a") have no value and so give no line of their own.
  EXPECT_EQ(Written("ZW A"), (std::vector<std::string>{"A=1", "A(-1.5)=4", "A(.5,\"x\")=5", "A(1)=3",
                                                        R"(A("a","z")=6)", R"(A("b")=2)"}));
  EXPECT_EQ(Written("ZW B"), (std::vector<std::string>{"B(1)=7"})) << "no line for a node without value";
  EXPECT_EQ(Written("ZW B(1,2),NOSUCH,A(2)"), std::vector<std::string>{});
  EXPECT_EQ(Written("ZW A(.5)"), (std::vector<std::string>{"A(.5,\"x\")=5"}));
}

TEST_F(MergeTest, ValuesAndSubscriptsAreWrittenAsLiterals) {
  struct Case {
    const char* set;
    const char* line;
  };
  // A value keeps its type, so the string "12" stays quoted, while the subscript "12" is the
  // number 12. Control characters and code 127 go into $C, but codes 200 and 255 are written as
  // they are.
  const Case cases[] = {
      {R"(S V="a""b")", R"(V="a""b")"},
      {R"(S V="")", R"(V="")"},
      {R"(S V="""")", R"(V="""")"},
      {R"(S V=$C(0))", "V=$C(0)"},
      {R"(S V=$C(1)_"ab"_$C(10,13)_"c")", R"(V=$C(1)_"ab"_$C(10,13)_"c")"},
      {R"(S V="x"_$C(127))", R"(V="x"_$C(127))"},
      {R"(S V=$C(200,255))", "V=\"\xC8\xFF\""},
      {R"(S V=1.50)", "V=1.5"},
      {R"(S V=-.25)", "V=-.25"},
      {R"(S V="12")", R"(V="12")"},
      {R"(S V="1E3")", R"(V="1E3")"},
      {R"(S V=1E3)", "V=1000"},
      {R"(S V(-1,"1.0",$C(9)_"""")=2)", R"(V(-1,"1.0",$C(9)_"""")=2)"},
      {R"(S V("12")=1)", "V(12)=1"},
  };
  for (const Case& c : cases) {
    // Clearing all locals first leaves V as the sole one, so the forms without an argument must
    // list the same line as ZW V.
    Ok(std::string("K  ") + c.set);
    EXPECT_EQ(Written("ZW V"), std::vector<std::string>{c.line}) << c.set;
    EXPECT_EQ(Written("ZW "), std::vector<std::string>{c.line}) << c.set;
    EXPECT_EQ(Written("W "), std::vector<std::string>{c.line}) << c.set;
  }
}

TEST_F(MergeTest, EveryLineReadsBackAsTheSameNode) {
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    Ok("K  K ^G");
    const Model model = RandomTree(seed, 200);
    Store(reference::kLocal, "X", model);
    Store(reference::kGlobal, "G", model);
    for (const char* listing : {"ZW X", "ZW ", "W "}) {
      SCOPED_TRACE(listing);
      const std::vector<std::string> lines = Written(listing);
      ASSERT_EQ(lines.size(), model.size());
      // The lines are already captured, so X can go; whatever is found afterwards was put there by
      // the SET commands. The rebuilt X is also what the next listing reads.
      Ok("K X");
      for (const std::string& line : lines) Ok("SET " + line);
      ExpectHolds(reference::kLocal, "X", {}, model, "read back");
    }
    const std::vector<std::string> lines = Written("ZW ^G");
    ASSERT_EQ(lines.size(), model.size());
    Ok("K ^G");
    for (const std::string& line : lines) Ok("SET " + line);
    ExpectHolds(reference::kGlobal, "G", {}, model, "read back");
  }
}

TEST_F(MergeTest, ZWriteNamesAGlobalAsTheArgumentDid) {
  Ok("K ^Z S ^Z=0,^Z(1)=1,^Z(1,2)=2,^Z(3)=3");
  EXPECT_EQ(Written("ZW ^|\"NS\"|Z(1)"), (std::vector<std::string>{"^|\"NS\"|Z(1)=1", "^|\"NS\"|Z(1,2)=2"}));
  // After ^Z(3) the naked ^(1) stands for ^Z(1), and the listing gives that full name, so its
  // lines do not depend on the indicator.
  EXPECT_EQ(Written("S X=^Z(3) ZW ^(1)"), (std::vector<std::string>{"^Z(1)=1", "^Z(1,2)=2"}));
  EXPECT_EQ(Written("S N=\"^Z(1)\" ZW @N"), (std::vector<std::string>{"^Z(1)=1", "^Z(1,2)=2"}));
}

TEST_F(MergeTest, ListingsStartOnAFreshLine) {
  Ok("K  S A=1,B(1)=2");
  gHost = Host{};
  Ok(R"(W "ab" ZW A W "c" ZW B W "d" ZW  W "e" W  W "f" ZW NOSUCH)");
  // A listing that begins mid-line, as after "ab", first ends that line, and each listed node ends
  // its own. ZW NOSUCH has nothing to list and so does not even break the line after "f".
  EXPECT_EQ(gHost.calls, (std::vector<std::string>{"W:ab", "NL", "W:A=1", "NL", "W:c", "NL", "W:B(1)=2",
                                                   "NL", "W:d", "NL", "W:A=1", "NL", "W:B(1)=2", "NL",
                                                   "W:e", "NL", "W:A=1", "NL", "W:B(1)=2", "NL", "W:f"}));
}

TEST_F(MergeTest, ALineLongerThanAStringIsWrittenWhole) {
  // Pads to 32,767 spaces and turns each into a quote. Doubling makes 65,534 characters between
  // the outer quotes, more than the value itself could hold.
  Ok(R"(K  S V=$TR($J("",32767)," ",""""))");
  gHost = Host{};
  Ok("ZW V");
  // At least three calls show that the line went out in pieces; RecordedLines must still see them
  // as one line.
  ASSERT_GE(gHost.calls.size(), 3u);
  const std::vector<std::string> lines = test::RecordedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "V=\"" + std::string(65534, '"') + "\"");
  Ok(R"(K  S V=$TR($J("",32767)," ",$C(1)))");
  const std::vector<std::string> controls = Written("ZW V");
  ASSERT_EQ(controls.size(), 1u);
  // 255 codes to a $C list: 129 lists for 32,767 codes.
  size_t lists = 0;
  // 128 full lists cover 32,640 codes and the remaining 127 need one more, hence 129.
  for (size_t at = controls[0].find("$C("); at != std::string::npos; at = controls[0].find("$C(", at + 1)) ++lists;
  EXPECT_EQ(lists, 129u);
  EXPECT_EQ(controls[0].substr(0, 9), "V=$C(1,1,");
  EXPECT_EQ(controls[0].back(), ')');
}

TEST_F(MergeTest, ABreakStopsZWriteBeforeTheNextNode) {
  Ok("K  S A=1,A(1)=2,A(2)=3");
  test::InterruptibleThread interruptible;
  // The flag is set before the listing starts, yet A=1 is expected: the break is noticed after a
  // node's line, on the way to the next node.
  SetBreakFlag(1);
  gHost = Host{};
  EXPECT_TRUE(RunRaises("ZW A", ZErrorCode::Interrupt, "rt_dev_con*196"));
  ClearECode();
  EXPECT_EQ(test::RecordedLines(), std::vector<std::string>{"A=1"}) << "the node's own line comes first";
}

TEST_F(MergeTest, RefsDifferComparesWhatTheReferencesReach) {
  StringStackGuard guard;
  auto global = [](const char* ns, const char* name, std::vector<const ORXValue*> subs) {
    return test::PushReference(ns == nullptr ? nullptr : Str(ns), Str(name), subs);
  };
  // Starts from a reference without a namespace and overwrites its kind, so local("A") and
  // global("A") differ in kind alone.
  auto local = [&](const char* name, std::vector<const ORXValue*> subs) {
    ORXValue* ref = global(nullptr, name, subs);
    const uint32_t kind = reference::kLocal;
    std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
    return ref;
  };
  struct Case {
    ORXValue* a;
    ORXValue* b;
    int32_t differ;
    const char* what;
  };
  // The operands lie on the string stack under the guard at the top of the test, which must stay
  // open until the loop has used them. A result of 0 means that one reference equals or contains
  // the other; 1 means they are separate.
  const Case cases[] = {
      {global(nullptr, "A", {}), global(nullptr, "A", {PushInt32(1)}), 0, "an ancestor"},
      {global(nullptr, "A", {PushInt32(1)}), global(nullptr, "A", {}), 0, "a descendant"},
      {global(nullptr, "A", {Str("1")}), global(nullptr, "A", {PushInt32(1)}), 0, "\"1\" is 1"},
      {global("X", "A", {}), global(nullptr, "A", {PushInt32(1)}), 0, "a namespace maps to the database"},
      {global("X", "A", {}), global("Y", "A", {}), 0, "two namespaces, one database"},
      {global(nullptr, "A", {PushInt32(1)}), global(nullptr, "A", {PushInt32(2)}), 1, "siblings"},
      {global(nullptr, "A", {Str("1.0")}), global(nullptr, "A", {PushInt32(1)}), 1, "\"1.0\" is no number"},
      {global(nullptr, "A", {}), global(nullptr, "B", {}), 1, "other names"},
      {global(nullptr, "A", {}), local("A", {}), 1, "other kinds"},
      {local("L", {PushInt32(1), Str("x")}), local("L", {PushInt32(1)}), 0, "local descendant"},
      {local("L", {}), local("M", {}), 1, "other locals"},
  };
  for (const Case& c : cases) EXPECT_EQ(RefsDiffer(c.a, c.b), c.differ) << c.what;
}

}  // namespace
}  // namespace orx
