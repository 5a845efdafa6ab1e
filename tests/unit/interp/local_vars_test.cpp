// Local variables: SET and the reads ($GET, $DATA, UNDEFINED), KILL of a
// node and its subtree, $ORDER and $QUERY in both directions, $INCREMENT,
// the null-subscript rule, scope resolution through NEW-like frame fields
// and aliases, the walk over names, and a model test of random operations
// against a std::map in collation order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_national.h"
#include "core/value_test_support.h"
#include "core/rt_dev_con.h"
#include "interp/orx_local.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Str;
using test::TextOf;

// Tests check the place text as well as the error code, because some codes, Store for one, are
// raised from several places and the place tells which step failed.
template <class F>
::testing::AssertionResult Raises(F&& f, ZErrorCode code, const char* placeText) {
  return test::RaisesAt(f, code, placeText);
}

// Fixture that drives the local-variable operations directly on a job record. Frame 0 holds the
// variables no level claims. Each frame has a newAll flag and four tree roots, and the tests edit
// these by hand to stand for NEW, exclusive NEW and by-reference parameters. Arguments and results
// live on the string stack, so a pointer from Ref, N or an operation is good only until the stack
// is restored below it.
class LocalVarsTest : public test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    job_ = CreateJobRecord();
    heap_ = InitJobStorage();
    ASSERT_NE(heap_, nullptr);
    // Frame 0 plus two entered levels is the deepest nesting in these tests, so three frames must
    // exist before EnterLevel can step up twice.
    ASSERT_GE(job_->frameCount, 3u);
    // Empty subscripts start out refused. The test that wants them allowed sets the field itself.
    job_->nullSubscripts = 0;
  }
  void TearDown() override {
    // A test that stops early can leave levels open. They are unwound here while the job record
    // and its heap still exist. The counter is a copy of frameLevel, which LeaveLevel lowers, so
    // both reach 0 together.
    for (int64_t level = job_->frameLevel; level >= 1; --level) LeaveLevel();
    ReleaseJobRecord();
    // The national test installs its own weights. Putting the built-in ones back here keeps a test
    // that ended early from changing the collation of the next.
    InstallBuiltinNationalTables();
    ValueTest::TearDown();
  }

  // A local reference of the name and subscripts, pushed.
  const ORXValue* Ref(const std::string& name, const std::vector<const ORXValue*>& subs = {}) {
    // The name is pushed before the reference, and the subscripts were pushed before the call, so
    // the reference ends up topmost. Tests that compare a result's address with the stack mark
    // rely on this.
    const ORXValue* n = Str(name);
    ORXValue* ref = PushEmptyReference();
    const int32_t kind = 1;
    const int32_t count = static_cast<int32_t>(subs.size());
    std::memcpy(ValueBytes(ref) + reference::kKind, &kind, 4);
    // The reference stores pointers to the name and subscript values, not copies. Those values
    // must stay on the stack for as long as the reference is used.
    std::memcpy(ValueBytes(ref) + reference::kName, &n, 8);
    std::memcpy(ValueBytes(ref) + reference::kSubscriptCount, &count, 4);
    for (int32_t i = 0; i < count; ++i) std::memcpy(ValueBytes(ref) + reference::kSubscripts + 8 * i, &subs[i], 8);
    return ref;
  }
  static const ORXValue* N(int32_t x) { return PushInt32(x); }

  // With false an undefined node reads as the empty string, with true as nullptr. Get therefore
  // cannot tell a missing node from one that holds an empty string; Data is used where that
  // matters.
  std::string Get(const ORXValue* ref) { return TextOf(LocalGetOrEmpty(ref, false)); }
  // Level -1 means the lookup starts from the current level, and nullptr says that the node's
  // value is not wanted.
  int32_t Data(const ORXValue* ref) { return Int32Of(LocalData(ref, -1, nullptr)); }
  std::string Order(const ORXValue* ref, int32_t d = 1) { return TextOf(LocalOrder(ref, N(d))); }
  std::string Query(const ORXValue* ref, int32_t d = 1) { return TextOf(LocalQuery(ref, N(d))); }

  // Entering and leaving a level by hand: the fields start empty and the four
  // trees are freed on the way out, as the frame stack does.
  // The fixture edits levels and scope fields by hand, so it raises the
  // binding epoch as the operations that change scope do.
  JobFrame& EnterLevel() {
    InvalidateLocalBindings();
    ++job_->frameLevel;
    return CurrentFrame(*job_);
  }
  void LeaveLevel() {
    InvalidateLocalBindings();
    // The frame is taken before frameLevel drops, so it is the level being left whose trees are
    // freed.
    JobFrame& f = CurrentFrame(*job_);
    NameTreeFree(heap_, &f.declaredNames);
    NameTreeFree(heap_, &f.keptNames);
    NameTreeFree(heap_, &f.aliases);
    NameTreeFree(heap_, &f.variables);
    // EnterLevel clears nothing, so the flag must be reset here. Otherwise the next entry to this
    // level would start with every name new.
    f.newAll = 0;
    --job_->frameLevel;
  }
  // Puts a node made of the name alone into one of the scope trees. The root passed decides the
  // meaning: declaredNames for NEW of that name, keptNames for a name an exclusive NEW leaves
  // alone, aliases for a formal.
  void AddBareName(uint64_t* root, const std::string& name) {
    InvalidateLocalBindings();
    uint8_t* node = BuildLinearNameNode(heap_, true, reinterpret_cast<const uint8_t*>(name.data()),
                                        static_cast<uint32_t>(name.size()), nullptr, 0, 0);
    ASSERT_NE(node, nullptr);
    NameTreeInsert(heap_, node, root);
  }
  // An alias of `name` at the current level to `target` at `level`.
  void AddAlias(const std::string& name, uint32_t level, const std::string& target) {
    JobFrame& f = CurrentFrame(*job_);
    AddBareName(&f.aliases, name);
    // The node is looked up again after the insert because AddBareName hands back no pointer to
    // it.
    uint8_t* node = NameTreeFindName(heap_, Str(name), f.aliases);
    ASSERT_NE(node, nullptr);
    // The record is a 4-byte level, a 2-byte name length and the name bytes without a terminator.
    // For level 0 and target "X" that makes 7 bytes: the level at 0, the length 1 at 4 and the
    // letter at 6.
    uint8_t* record = StorageAlloc(heap_, 4 + 2 + target.size());
    ASSERT_NE(record, nullptr);
    std::memcpy(record, &level, 4);
    const uint16_t head = static_cast<uint16_t>(target.size());
    std::memcpy(record + 4, &head, 2);
    std::memcpy(record + 6, target.data(), target.size());
    // The node refers to the record by its offset in the heap, not by address, like the links
    // between nodes.
    SetNodeValueLink(node, StorageOffsetOf(heap_, record));
  }

  // Counts by following both child links from a root offset, and gives 0 for an empty tree. One
  // tree holds all variables of a frame, so the count covers every name in it and not just the one
  // under test.
  static size_t CountNodes(SharedDynMem* heap, uint64_t root) {
    if (root == kNullOffset) return 0;
    const uint8_t* n = heap->area + root;
    return 1 + CountNodes(heap, NodeLink(n, linear_name::kLesser)) +
           CountNodes(heap, NodeLink(n, linear_name::kGreater));
  }

  JobRecord* job_ = nullptr;
  SharedDynMem* heap_ = nullptr;
};

TEST_F(LocalVarsTest, EqualCanonicSubscriptsAreOneNode) {
  // S X(1)=2,X("1")=3: the dispatcher makes "1" the number 1.
  LocalSet(Ref("X", {N(1)}), Str("2"));
  // The same number pushed as a 64-bit integer must compare equal to the 32-bit one. The second
  // SET then replaces the value 2 by 3 in the existing node and adds none.
  LocalSet(Ref("X", {PushInt64(1)}), Str("3"));
  EXPECT_EQ(CountNodes(heap_, job_->frames[0].variables), 1u);
  EXPECT_EQ(TextOf(LocalValue(Ref("X", {N(1)}))), "3");
  // A string that is no canonic number stays a different subscript.
  LocalSet(Ref("X", {Str("01")}), Str("4"));
  EXPECT_EQ(CountNodes(heap_, job_->frames[0].variables), 2u);
}

TEST_F(LocalVarsTest, ValuesReadBackAndMissingNodesAreUndefined) {
  LocalSet(Ref("X"), N(7));
  LocalSet(Ref("X", {Str("a"), N(2)}), Str("deep"));
  EXPECT_EQ(test::Describe(LocalValue(Ref("X"))), test::Describe(N(7))) << "numbers keep their kind";
  EXPECT_EQ(TextOf(LocalValue(Ref("X", {Str("a"), N(2)}))), "deep");
  EXPECT_EQ(TextOf(LocalValueByName(Str("X"))), "7");
  // Three ways to be undefined: a name never set, X("a"), which exists only as the parent of
  // X("a",2), and a missing subscript under a defined X.
  for (const ORXValue* ref : {Ref("Y"), Ref("X", {Str("a")}), Ref("X", {N(2)})}) {
    // The mark is taken after the reference is pushed. An error must bring the stack back to
    // exactly this point, so nothing half built is left for the caller.
    const StringStackMark top = MarkStringStack();
    EXPECT_TRUE(Raises([&] { LocalValue(ref); }, ZErrorCode::Undefined, "orx_local*1254"));
    EXPECT_EQ(MarkStringStack(), top);
    EXPECT_EQ(Get(ref), "");
    const StringStackMark before = MarkStringStack();
    EXPECT_EQ(LocalGetOrEmpty(ref, true), nullptr);
    EXPECT_EQ(MarkStringStack(), before) << "a null result leaves nothing";
  }
  // The result is the only thing left above the caller's top.
  const ORXValue* ref = Ref("X", {Str("a"), N(2)});
  const StringStackMark top = MarkStringStack();
  const ORXValue* v = LocalValue(ref);
  // The result starts exactly where the stack top was, so whatever the lookup pushed on its way
  // has been dropped from beneath it.
  EXPECT_EQ(ValueBytes(v), top);
  EXPECT_GE(MarkStringStack(), top + ValueSize(v));
  EXPECT_LE(MarkStringStack(), top + ValueSize(v) + 2);  // a copy may keep two reserved bytes
}

TEST_F(LocalVarsTest, ValueBlocksAreReusedAndReplaced) {
  const ORXValue* ref = Ref("V");
  LocalSet(ref, Str("abcdef"));
  const uint64_t before = StorageBytesInUse(heap_);
  LocalSet(ref, Str("ghijkl"));  // same head
  EXPECT_EQ(StorageBytesInUse(heap_), before);
  LocalSet(ref, Str("mnop"));  // two bytes short of the block: still reused
  EXPECT_EQ(StorageBytesInUse(heap_), before);
  EXPECT_EQ(TextOf(LocalValue(ref)), "mnop");
  LocalSet(ref, Str(std::string(2000, 'z')));
  EXPECT_EQ(TextOf(LocalValue(ref)), std::string(2000, 'z'));
  // Going from 6 to 2000 characters adds 1994 bytes of text. The bound of 1980 leaves some slack
  // for how blocks are sized.
  EXPECT_GE(StorageBytesInUse(heap_), before + 1980);
  LocalSet(ref, Str("abcdef"));  // far below the block's capacity: a new block
  // Usage is back at the first figure, which also shows that the 2000-character block was given
  // back and not just abandoned.
  EXPECT_EQ(StorageBytesInUse(heap_), before);
  EXPECT_EQ(TextOf(LocalValue(ref)), "abcdef");
  LocalSet(ref, N(5));
  EXPECT_EQ(TextOf(LocalValue(ref)), "5");
  LocalKill(ref);
  EXPECT_EQ(CountNodes(heap_, job_->frames[0].variables), 0u);
}

TEST_F(LocalVarsTest, DataGivesZeroOneTenEleven) {
  LocalSet(Ref("X", {N(1)}), Str("a"));
  LocalSet(Ref("Z"), Str("z"));
  // A value counts 1 and descendants count 10. X has only X(1) beneath it here, so 10; once X
  // itself is set the sum is 11.
  EXPECT_EQ(Data(Ref("X")), 10);
  LocalSet(Ref("X"), Str("x"));
  EXPECT_EQ(Data(Ref("X")), 11);
  EXPECT_EQ(Data(Ref("X", {N(1)})), 1);
  EXPECT_EQ(Data(Ref("X", {N(2)})), 0);
  EXPECT_EQ(Data(Ref("Z")), 1);
  EXPECT_EQ(Data(Ref("Y")), 0);
  EXPECT_EQ(LocalNameData(Str("X"), -1), 11);
  // The output starts as a real value so that both writes show: a defined node replaces it by its
  // value, and an undefined one must set it to nullptr instead of leaving the old pointer.
  const ORXValue* value = Str("unset");
  EXPECT_EQ(Int32Of(LocalData(Ref("X"), -1, &value)), 11);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(TextOf(value), "x");
  EXPECT_EQ(Int32Of(LocalData(Ref("X", {N(5)}), -1, &value)), 0);
  EXPECT_EQ(value, nullptr);
}

TEST_F(LocalVarsTest, KillRemovesTheNodeAndItsSubtreeOnly) {
  // The neighbours are close on purpose. X(10) and X1 begin with the same characters as X(1) and
  // X, so a KILL that compared text prefixes instead of whole names and subscripts would take them
  // too.
  for (const ORXValue* r : {Ref("X"), Ref("X", {N(1)}), Ref("X", {N(1), N(5)}), Ref("X", {N(1), N(5), Str("q")}),
                            Ref("X", {N(2)}), Ref("X", {N(10)}), Ref("X1"), Ref("X1", {N(1)}), Ref("W", {N(1)})})
    LocalSet(r, Str("v"));
  LocalKill(Ref("X", {N(1)}));
  EXPECT_EQ(Data(Ref("X", {N(1)})), 0);
  EXPECT_EQ(Data(Ref("X", {N(1), N(5)})), 0);
  EXPECT_EQ(Data(Ref("X")), 11);
  EXPECT_EQ(Data(Ref("X", {N(2)})), 1);
  EXPECT_EQ(Data(Ref("X", {N(10)})), 1);
  LocalKill(Ref("X"));
  EXPECT_EQ(Data(Ref("X")), 0);
  EXPECT_EQ(Data(Ref("X1")), 11);
  EXPECT_EQ(Data(Ref("W")), 10);
  LocalKill(Ref("Nothing", {N(3)}));  // nothing there: no error
  // Of nine nodes the first KILL took X(1), X(1,5) and X(1,5,"q"), and the second took X, X(2) and
  // X(10). X1, X1(1) and W(1) remain.
  EXPECT_EQ(CountNodes(heap_, job_->frames[0].variables), 3u);

  // KVALUE and KSUBSCRIPTS.
  LocalKillValue(Ref("X1"));
  EXPECT_EQ(Data(Ref("X1")), 10);
  LocalSet(Ref("X1"), Str("back"));
  LocalKillSubscripts(Ref("X1"));
  EXPECT_EQ(Data(Ref("X1")), 1);
  EXPECT_EQ(Get(Ref("X1")), "back");
}

TEST_F(LocalVarsTest, OrderWalksTheLastSubscriptLevel) {
  LocalSet(Ref("X", {N(1)}), Str("a"));
  LocalSet(Ref("X", {N(1), N(5)}), Str("b"));
  LocalSet(Ref("X", {N(2)}), Str("c"));
  LocalSet(Ref("X", {N(10)}), Str("d"));
  LocalSet(Ref("X", {Str("a")}), Str("e"));
  LocalSet(Ref("Y", {N(0)}), Str("f"));
  struct Case {
    const ORXValue* ref;
    int32_t direction;
    const char* expected;
  };
  // The subscripts of X collate as 1, 2, 10, "a": numbers by value, then strings. An empty last
  // subscript stands before the first going forward and after the last going backward. A subscript
  // that does not exist still marks a position, so going back from 3 gives 2. Y(0) must not be
  // reached from the end of X.
  for (const Case& c : {
           Case{Ref("X", {Str("")}), 1, "1"},
           Case{Ref("X", {Str("")}), -1, "a"},
           Case{Ref("X", {N(1)}), 1, "2"},
           Case{Ref("X", {N(2)}), 1, "10"},
           Case{Ref("X", {N(10)}), 1, "a"},
           Case{Ref("X", {Str("a")}), 1, ""},
           Case{Ref("X", {Str("a")}), -1, "10"},
           Case{Ref("X", {N(2)}), -1, "1"},
           Case{Ref("X", {N(1)}), -1, ""},
           Case{Ref("X", {N(0)}), 1, "1"},
           Case{Ref("X", {N(3)}), -1, "2"},
           Case{Ref("X", {N(1), Str("")}), 1, "5"},
           Case{Ref("X", {N(1), Str("")}), -1, "5"},
           Case{Ref("X", {N(1), N(5)}), 1, ""},
           Case{Ref("X", {N(1), N(5)}), -1, ""},
           Case{Ref("X", {N(2), Str("")}), 1, ""},
           Case{Ref("Q", {Str("")}), 1, ""},
       }) {
    EXPECT_EQ(Order(c.ref, c.direction), c.expected) << test::Describe(ReferenceSubscript(c.ref, 0)) << " "
                                                      << c.direction;
  }
  EXPECT_EQ(TextOf(LocalOrder(Ref("X", {N(1)}), nullptr)), "2") << "no direction is forward";
  EXPECT_EQ(test::Describe(LocalOrder(Ref("X", {N(2)}), nullptr)), test::Describe(N(10))) << "numbers come back as numbers";
  // The direction must be 1 or -1; 2 and 0 are both refused with a Function error.
  EXPECT_TRUE(Raises([&] { LocalOrder(Ref("X", {N(1)}), N(2)); }, ZErrorCode::Function, "orx_local*676"));
  EXPECT_TRUE(Raises([&] { LocalOrder(Ref("X", {N(1)}), N(0)); }, ZErrorCode::Function, "orx_local*676"));
}

TEST_F(LocalVarsTest, OrderOfAParentWithOnlyDeeperNodes) {
  // $ORDER(X(1)) on X(1,5) alone: the ref's own subtree is passed over.
  LocalSet(Ref("X", {N(1), N(5)}), Str("b"));
  EXPECT_EQ(Order(Ref("X", {N(1)})), "");
  EXPECT_EQ(Order(Ref("X", {N(1)}), -1), "");
  // X(1) has no node of its own, yet 1 is returned from either side because X(1,5) lies beneath
  // it. $ORDER lists subscripts that have a value or descendants.
  EXPECT_EQ(Order(Ref("X", {N(0)})), "1");
  EXPECT_EQ(Order(Ref("X", {N(2)}), -1), "1");
}

TEST_F(LocalVarsTest, QueryGivesTheTextOfTheNextNode) {
  LocalSet(Ref("X", {N(1)}), Str("a"));
  LocalSet(Ref("X", {N(1), Str("q\"r")}), Str("b"));
  LocalSet(Ref("X", {N(2)}), Str("c"));
  LocalSet(Ref("Y"), Str("y"));
  EXPECT_EQ(Query(Ref("X")), "X(1)");
  // A string subscript is quoted in the result and a quote inside it is doubled, so q"r comes back
  // as "q""r" and the text can be read as a reference again.
  EXPECT_EQ(Query(Ref("X", {N(1)})), "X(1,\"q\"\"r\")");
  EXPECT_EQ(Query(Ref("X", {N(1), Str("q\"r")})), "X(2)");
  EXPECT_EQ(Query(Ref("X", {N(2)})), "") << "Y is another variable";
  EXPECT_EQ(Query(Ref("X", {Str("")})), "X(1)");
  EXPECT_EQ(Query(Ref("X", {Str("")}), -1), "X(2)") << "an empty last subscript starts from the end";
  EXPECT_EQ(Query(Ref("X", {N(2)}), -1), "X(1,\"q\"\"r\")");
  EXPECT_EQ(Query(Ref("X", {N(1)}), -1), "");
  // Going backward from X(1) gave the empty string while X had no value. Once X is set, its own
  // node comes before all its subscripts and is the answer.
  LocalSet(Ref("X"), Str("top"));
  EXPECT_EQ(Query(Ref("X", {N(1)}), -1), "X");
  EXPECT_EQ(Query(Ref("Y")), "");
  EXPECT_EQ(Query(Ref("W")), "");
  EXPECT_TRUE(Raises([&] { LocalQuery(Ref("X"), N(3)); }, ZErrorCode::Function, "orx_local*1014"));
}

TEST_F(LocalVarsTest, IncrementAddsNumericInterpretations) {
  // A nullptr increment adds 1, and an undefined variable counts as 0.
  EXPECT_EQ(TextOf(LocalIncrement(Ref("X"), nullptr)), "1");
  EXPECT_EQ(Get(Ref("X")), "1") << "creates X";
  // The leading number of a string is used and the rest ignored: 1 + 2.5 = 3.5. Further down "abc"
  // counts as 0 and "3 apples" as 3, so adding -5 gives -2.
  EXPECT_EQ(TextOf(LocalIncrement(Ref("X"), Str("2.5xyz"))), "3.5");
  LocalSet(Ref("S"), Str("abc"));
  EXPECT_EQ(TextOf(LocalIncrement(Ref("S"), nullptr)), "1");
  LocalSet(Ref("S", {N(4)}), Str("3 apples"));
  EXPECT_EQ(TextOf(LocalIncrement(Ref("S", {N(4)}), N(-5))), "-2");
  // The sum is 0 + 0, but the node is still created, as the $DATA of 1 shows.
  EXPECT_EQ(TextOf(LocalIncrement(Ref("T", {Str("k")}), Str("abc"))), "0");
  EXPECT_EQ(Data(Ref("T", {Str("k")})), 1);
  const StringStackMark top = MarkStringStack();
  const ORXValue* ref = Ref("X");
  const StringStackMark afterRef = MarkStringStack();
  const ORXValue* v = LocalIncrement(ref, nullptr);
  // The result must lie directly above the reference, with no leftovers of the addition between
  // them.
  EXPECT_EQ(ValueBytes(v), afterRef);
  EXPECT_EQ(TextOf(v), "4.5");
  RestoreStringStack(top);
}

TEST_F(LocalVarsTest, NullSubscriptsAreRefusedExceptLastForOrderAndQuery) {
  LocalSet(Ref("X", {N(1)}), Str("a"));
  // Building a reference with an empty subscript is not an error; the operation refuses it. The
  // last two cases show that $ORDER and $QUERY also refuse one that is not in the last place.
  for (auto op : std::vector<std::function<void()>>{
           [&] { LocalSet(Ref("X", {Str("")}), Str("v")); },
           [&] { LocalValue(Ref("X", {Str("")})); },
           [&] { LocalGetOrEmpty(Ref("X", {Str("")}), false); },
           [&] { LocalData(Ref("X", {N(1), Str("")}), -1, nullptr); },
           [&] { LocalKill(Ref("X", {Str("")})); },
           [&] { LocalIncrement(Ref("X", {Str("")}), nullptr); },
           [&] { LocalOrder(Ref("X", {Str(""), N(1)}), nullptr); },
           [&] { LocalQuery(Ref("X", {Str(""), N(1)}), nullptr); },
       }) {
    EXPECT_TRUE(Raises(op, ZErrorCode::Subscript, "rt_name_utils*109"));
  }
  EXPECT_EQ(Order(Ref("X", {Str("")})), "1");
  // Limits apply too: a string subscript over 256 bytes.
  EXPECT_TRUE(Raises([&] { LocalSet(Ref("X", {Str(std::string(257, 'a'))}), Str("v")); }, ZErrorCode::Subscript,
                     "rt_name_utils*133"));
  // With null subscripts on, the empty string is an ordinary subscript.
  job_->nullSubscripts = 1;
  LocalSet(Ref("X", {Str("")}), Str("empty"));
  EXPECT_EQ(Get(Ref("X", {Str("")})), "empty");
  // X("") now exists, but starting from the empty string still gives the node after it, not the
  // node itself.
  EXPECT_EQ(Order(Ref("X", {Str("")})), "1");
  // The previous subscript is the empty string, which reads the same as the end of the walk.
  // $QUERY, checked next, tells them apart because it gives the full reference text.
  EXPECT_EQ(Order(Ref("X", {N(1)}), -1), "");
  EXPECT_EQ(Query(Ref("X")), "X(\"\")");
}

// Walks step from the node they met last; the step must never survive a
// change of tree (another level's scope of the same name) or a freed node.
TEST_F(LocalVarsTest, WalksStepOnlyWithinTheTreeTheyMet) {
  for (int32_t k = 1; k <= 5; ++k) LocalSet(Ref("X", {N(k)}), N(k * 10));
  // These two steps leave the walk at a node of frame 0's X, so the lookups at level 1 would go
  // wrong if that position were used in the other tree.
  EXPECT_EQ(Order(Ref("X", {N(2)})), "3");
  EXPECT_EQ(Order(Ref("X", {N(3)})), "4");
  // NEW X at level 1: the same name in another tree.
  EnterLevel();
  AddBareName(&CurrentFrame(*job_).declaredNames, "X");
  AddBareName(&CurrentFrame(*job_).declaredNames, "Y");
  LocalSet(Ref("Y", {N(1)}), N(1));
  EXPECT_EQ(Order(Ref("X", {N(4)})), "");
  EXPECT_EQ(Get(Ref("X", {N(5)})), "");
  LocalSet(Ref("X", {N(10)}), N(1));
  LocalSet(Ref("X", {N(20)}), N(2));
  // From 4 the level's own X goes to 10. An answer of 5 would mean that the step went on through
  // the nodes of frame 0.
  EXPECT_EQ(Order(Ref("X", {N(4)})), "10");
  EXPECT_EQ(Order(Ref("X", {N(10)})), "20");
  EXPECT_EQ(Order(Ref("X", {N(20)}), -1), "10");
  EXPECT_EQ(Get(Ref("X", {N(3)})), "");
  LeaveLevel();  // frees the level's nodes
  EXPECT_EQ(Order(Ref("X", {N(4)})), "5");
  // A freed neighbour: the walk goes on past it.
  EXPECT_EQ(Order(Ref("X", {N(1)})), "2");
  LocalKill(Ref("X", {N(2)}));
  EXPECT_EQ(Order(Ref("X", {N(1)})), "3");
  EXPECT_EQ(Order(Ref("X", {N(3)}), -1), "1");
  // A node with children: the next one at the same level skips them.
  LocalSet(Ref("X", {N(3), N(1)}), N(0));
  EXPECT_EQ(Order(Ref("X", {N(1)})), "3");
  EXPECT_EQ(Order(Ref("X", {N(3)})), "4");
  EXPECT_EQ(Query(Ref("X", {N(3)})), "X(3,1)");
  EXPECT_EQ(Query(Ref("X", {N(3), N(1)})), "X(4)");
  EXPECT_EQ(Query(Ref("X", {N(4)}), -1), "X(3,1)");
  // Sets of rising and falling keys land in order; reads find them all.
  for (int32_t k = 100; k < 200; ++k) LocalSet(Ref("Y", {N(k)}), N(k));
  for (int32_t k = 99; k >= 0; --k) LocalSet(Ref("Y", {N(k)}), N(k));
  std::string walk;
  int32_t expected = 0;
  // The returned text is turned back into a number before the next step. Making canonic strings
  // numeric is the dispatcher's work, not Ref's, so a string here would be a different subscript
  // from the number. Level 1's Y is gone, so the walk meets 0 to 199 and nothing else.
  for (std::string k = Order(Ref("Y", {Str("")})); !k.empty(); k = Order(Ref("Y", {N(std::stoi(k))}))) {
    EXPECT_EQ(k, std::to_string(expected));
    EXPECT_EQ(Get(Ref("Y", {N(expected)})), std::to_string(expected));
    ++expected;
  }
  EXPECT_EQ(expected, 200);
}

TEST_F(LocalVarsTest, ScopesFollowTheFrameFields) {
  LocalSet(Ref("X"), N(1));
  EnterLevel();
  LocalSet(Ref("Y"), N(5));  // no level claims Y: frame 0
  EXPECT_EQ(Data(Ref("Y")), 1);
  // NEW X at level 1: X hidden until the level is left.
  AddBareName(&CurrentFrame(*job_).declaredNames, "X");
  EXPECT_EQ(Data(Ref("X")), 0);
  LocalSet(Ref("X"), N(2));
  EXPECT_EQ(Get(Ref("X")), "2");
  EXPECT_EQ(CountNodes(heap_, CurrentFrame(*job_).variables), 1u);
  LeaveLevel();
  EXPECT_EQ(Get(Ref("X")), "1");
  EXPECT_EQ(Get(Ref("Y")), "5");

  // NEW of all names: SET registers the name at that level.
  EnterLevel().newAll = 1;
  EXPECT_EQ(Data(Ref("X")), 0);
  LocalSet(Ref("Z"), N(3));
  EXPECT_NE(NameTreeFindName(heap_, Str("Z"), CurrentFrame(*job_).declaredNames), nullptr);
  // $INCREMENT that makes a variable registers it there, as SET does.
  LocalIncrement(Ref("I"), nullptr);
  EXPECT_NE(NameTreeFindName(heap_, Str("I"), CurrentFrame(*job_).declaredNames), nullptr);
  LocalIncrement(Ref("I"), nullptr);
  EXPECT_EQ(Get(Ref("I")), "2");
  // A level above it without NEW sees the same names.
  EnterLevel();
  EXPECT_EQ(Get(Ref("Z")), "3");
  // The current level claims nothing, so the search goes outward and stops at the level below,
  // where all names are new. Y in frame 0 stays hidden.
  EXPECT_EQ(Data(Ref("Y")), 0);
  LeaveLevel();
  LeaveLevel();
  EXPECT_EQ(Data(Ref("Z")), 0);
  EXPECT_EQ(Data(Ref("I")), 0);

  // Exclusive NEW (X): every other name is new at that level.
  JobFrame& f = EnterLevel();
  AddBareName(&f.keptNames, "X");
  EXPECT_EQ(Get(Ref("X")), "1");
  EXPECT_EQ(Data(Ref("Y")), 0);
  LocalSet(Ref("Y"), N(9));
  EXPECT_EQ(Get(Ref("Y")), "9");
  LeaveLevel();
  EXPECT_EQ(Get(Ref("Y")), "5");

  // $DATA from a given level.
  EnterLevel().newAll = 1;
  // An explicit level 0 starts the lookup there and sees frame 0's X, although the current level
  // hides it.
  EXPECT_EQ(Int32Of(LocalData(Ref("X"), 0, nullptr)), 1);
  EXPECT_EQ(Int32Of(LocalData(Ref("X"), -1, nullptr)), 0);
  EXPECT_EQ(LocalNameData(Str("X"), 0), 1);
  LeaveLevel();
}

TEST_F(LocalVarsTest, AliasesReachTheTargetAndQueryNamesTheFormal) {
  LocalSet(Ref("X", {N(1)}), Str("one"));
  EnterLevel();
  // A second level is entered so that the alias sits at level 2 and its target at level 0. The
  // lookup must jump to the recorded level instead of trying the one below.
  EnterLevel();
  AddAlias("A", 0, "X");
  EXPECT_EQ(Get(Ref("A", {N(1)})), "one");
  LocalSet(Ref("A", {N(2)}), Str("two"));
  EXPECT_EQ(Query(Ref("A")), "A(1)");
  EXPECT_EQ(Query(Ref("A", {N(1)})), "A(2)");
  EXPECT_EQ(Order(Ref("A", {N(1)})), "2");
  EXPECT_EQ(Data(Ref("A")), 10);
  const StringStackMark top = MarkStringStack();
  const ORXValue* ref = Ref("A", {N(2)});
  const ORXValue* rewritten = nullptr;
  // The resolver returns the address of the tree root that holds the target, and through the
  // output a reference with the target's name and the same subscripts. A(2) thus becomes X(2) in
  // frame 0.
  EXPECT_EQ(ResolveLocalScope(ref, &rewritten, -1, false), &job_->frames[0].variables);
  EXPECT_EQ(TextOf(AsValue(ValueBytes(rewritten))), TextOf(rewritten));
  const ORXValue* name;
  std::memcpy(&name, ValueBytes(rewritten) + reference::kName, 8);
  EXPECT_EQ(TextOf(name), "X");
  EXPECT_EQ(ReferenceSubscriptCount(rewritten), 1);
  RestoreStringStack(top);
  LocalKill(Ref("A", {N(1)}));
  LeaveLevel();
  LeaveLevel();
  EXPECT_EQ(Data(Ref("X", {N(1)})), 0);
  EXPECT_EQ(Get(Ref("X", {N(2)})), "two");
}

TEST_F(LocalVarsTest, OrderOverNamesListsVisibleNames) {
  for (const char* n : {"B", "D", "F"}) LocalSet(Ref(n), N(1));
  // %Z has no value of its own, only a subscripted node, and still counts as a name in the walk.
  LocalSet(Ref("%Z", {N(1)}), N(1));
  std::vector<std::string> forward;
  // An empty name starts the walk at either end, each result is the start of the next step, and an
  // empty result ends it.
  for (std::string at = Order(Ref("")); !at.empty(); at = Order(Ref(at))) forward.push_back(at);
  EXPECT_EQ(forward, (std::vector<std::string>{"%Z", "B", "D", "F"}));
  std::vector<std::string> backward;
  for (std::string at = Order(Ref(""), -1); !at.empty(); at = Order(Ref(at), -1)) backward.push_back(at);
  EXPECT_EQ(backward, (std::vector<std::string>{"F", "D", "B", "%Z"}));

  // Level 1 keeps only D (exclusive NEW) and binds formal C to B.
  JobFrame& f = EnterLevel();
  AddBareName(&f.keptNames, "D");
  AddAlias("C", 0, "B");
  LocalSet(Ref("E"), N(2));  // lives at level 1, registered there
  EXPECT_EQ(IsNameVisible(Str("B")), 0);
  EXPECT_EQ(IsNameVisible(Str("D")), 1);
  EXPECT_EQ(IsNameVisible(Str("E")), 1);
  EXPECT_EQ(IsNameVisible(Str("F")), 0);
  forward.clear();
  for (std::string at = Order(Ref("")); !at.empty(); at = Order(Ref(at))) forward.push_back(at);
  // The exclusive NEW hides %Z, B and F. The alias C is not listed at this level either, while in
  // the next block, where no names are kept, it is.
  EXPECT_EQ(forward, (std::vector<std::string>{"D", "E"}));
  LeaveLevel();

  // A formal bound by reference is visible; the names of the level are listed.
  EnterLevel();
  AddAlias("C", 0, "B");
  forward.clear();
  for (std::string at = Order(Ref("")); !at.empty(); at = Order(Ref(at))) forward.push_back(at);
  EXPECT_EQ(forward, (std::vector<std::string>{"%Z", "B", "C", "D", "F"}));
  LeaveLevel();
}

TEST_F(LocalVarsTest, StoreFailuresLeaveTheTreesConsistent) {
  // Fill the heap with one big value, then ask for more than is left.
  LocalSet(Ref("K"), Str("k"));
  // The 4096-byte blocks take the bulk and the 64-byte ones most of the rest. A 3000-byte value
  // can then no longer be stored, though a small node still can. The pointers are kept so that all
  // of it can be freed at the end.
  std::vector<uint8_t*> hog;
  while (uint8_t* p = StorageAlloc(heap_, 4096)) hog.push_back(p);
  while (uint8_t* p = StorageAlloc(heap_, 64)) hog.push_back(p);
  const std::string big(3000, 'b');
  // The old block is too small, so it is given up before the new one is asked for. When that fails
  // the old value cannot be brought back, and the node goes too.
  EXPECT_TRUE(Raises([&] { LocalSet(Ref("K"), Str(big)); }, ZErrorCode::Store, "orx_local*1463"));
  EXPECT_EQ(Data(Ref("K")), 0) << "a node whose value was given up is removed";
  EXPECT_TRUE(Raises([&] { LocalSet(Ref("Q", {N(1)}), Str(big)); }, ZErrorCode::Store, "orx_local*1478"));
  EXPECT_EQ(Data(Ref("Q")), 0) << "the new node is not left behind";
  // Nothing left even for a node.
  for (uint64_t size = 64; size >= 4; size /= 2)
    while (uint8_t* p = StorageAlloc(heap_, size)) hog.push_back(p);
  // The space that the removals above gave back has been used up again down to 4-byte pieces, so
  // now the node itself cannot be made. The place differs between a subscripted and a plain name.
  EXPECT_TRUE(Raises([&] { LocalSet(Ref("Q", {N(1)}), Str("x")); }, ZErrorCode::Store, "orx_local*1419"));
  EXPECT_TRUE(Raises([&] { LocalSet(Ref("Q"), Str("x")); }, ZErrorCode::Store, "orx_local*1434"));
  EXPECT_TRUE(Raises([&] { LocalIncrement(Ref("Q"), nullptr); }, ZErrorCode::Store, "orx_local*1434"));
  EnterLevel().newAll = 1;
  // With all names new, the level must first register R, and that is the step that fails.
  EXPECT_TRUE(Raises([&] { LocalSet(Ref("R"), Str("x")); }, ZErrorCode::Store, "orx_local*2806"));
  LeaveLevel();
  EXPECT_EQ(Data(Ref("Q")), 0);
  for (uint8_t* p : hog) StorageFree(heap_, p);
  // The same SET that failed before now succeeds, so the failed attempts left the tree and the
  // heap usable.
  LocalSet(Ref("Q", {N(1)}), Str(big));
  EXPECT_EQ(Get(Ref("Q", {N(1)})), big);
}

TEST_F(LocalVarsTest, NamesAreFoundUnderANationalWeightMap) {
  // "a" sorts before "B" and upper-case letters run backwards: the scope
  // trees and the variable trees must still find every name.
  uint8_t file[kCollationFileSize];
  const NationalTables& builtin = BuiltinNationalTables();
  std::memcpy(file, builtin.weight, 256);
  std::memcpy(file + 256, builtin.upper, 256);
  std::memcpy(file + 512, builtin.lower, 256);
  // Upper-case A to Z get the weights 'z' down to 'a', and lower-case a to z get 'A' up to 'Z'. So
  // "a" weighs 65, "Z" 97 and "B" 121, which puts all lower-case letters before all upper-case
  // ones.
  for (int i = 0; i < 26; ++i) {
    file['A' + i] = static_cast<uint8_t>('z' - i);
    file['a' + i] = static_cast<uint8_t>('A' + i);
  }
  // The weights decide where a node goes in a tree, so they are installed before the first name is
  // added and stay until the level's trees are freed.
  InstallNationalTables(NationalTablesFromFile(file));
  const std::vector<std::string> names = {"B", "a", "C", "Ab", "aB", "Z", "z", "M", "m"};
  JobFrame& f = EnterLevel();
  for (const std::string& n : names) AddBareName(&f.declaredNames, n);
  for (size_t i = 0; i < names.size(); ++i) LocalSet(Ref(names[i]), N(static_cast<int32_t>(i)));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Get(Ref(names[i])), std::to_string(i)) << names[i];
    EXPECT_EQ(IsNameVisible(Str(names[i])), 1) << names[i];
  }
  EXPECT_EQ(CountNodes(heap_, job_->frames[0].variables), 0u) << "every name was declared at level 1";
  // The walk over names follows the weights: lower case first, then Z to A.
  std::vector<std::string> forward;
  for (std::string at = Order(Ref("")); !at.empty(); at = Order(Ref(at))) forward.push_back(at);
  EXPECT_EQ(forward, (std::vector<std::string>{"a", "aB", "m", "z", "Z", "M", "C", "B", "Ab"}));
  LeaveLevel();
  InstallBuiltinNationalTables();
}

TEST_F(LocalVarsTest, SetBitStoresTheNewBitStringOnlyWhenItIsBuilt) {
  // Bits count from 1 with the lowest bit of a byte first. Bit 10 is the second bit of the second
  // data byte, hence 0x02 at the end; bit 1, set next, is 0x01 in the byte before it.
  LocalSetBit(Ref("B", {N(1)}), N(10), N(1));
  EXPECT_EQ(Get(Ref("B", {N(1)})), std::string("\x0A\0\0\0\0\x02", 6)) << "made on an undefined node";
  LocalSetBit(Ref("B", {N(1)}), N(1), N(1));
  EXPECT_EQ(Get(Ref("B", {N(1)})), std::string("\x0A\0\0\0\x01\x02", 6));
  LocalSet(Ref("S"), Str("abc"));
  EXPECT_TRUE(Raises([&] { LocalSetBit(Ref("S"), N(1), N(1)); }, ZErrorCode::InvalidBitString, "rt_func_bit*74"));
  EXPECT_EQ(Get(Ref("S")), "abc");
  EXPECT_TRUE(Raises([&] { LocalSetBit(Ref("U"), N(0), N(1)); }, ZErrorCode::Range, "rt_func_bit*318"));
  EXPECT_EQ(Data(Ref("U")), 0) << "no node made";
}

TEST_F(LocalVarsTest, KillOfManyNodesCanBeInterrupted) {
  for (int32_t i = 1; i <= 2000; ++i) {
    // The stack is restored on each pass so that the arguments of 2000 SETs do not pile up on it.
    const StringStackMark top = MarkStringStack();
    LocalSet(Ref("X", {N(i)}), N(i));
    RestoreStringStack(top);
  }
  LocalSet(Ref("Y"), N(1));
  ThreadContext* context = CreateThreadContext();
  context->interruptible = 1;
  // The break is already pending when KILL starts, so the result does not depend on timing: KILL
  // meets it at its own check, after some nodes are gone.
  SetBreakFlag(1);
  EXPECT_TRUE(Raises([&] { LocalKill(Ref("X")); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  // Read before the flag is cleared by hand, since otherwise a 0 would prove nothing.
  const uint32_t flagAfter = BreakFlagValue();
  SetBreakFlag(0);
  FreeThreadContext();
  EXPECT_EQ(flagAfter, 0u) << "the break was taken";
  // What was removed stays removed; the rest is intact and in order.
  EXPECT_EQ(CountNodes(heap_, job_->frames[0].variables), 2001u - 256u);
  EXPECT_EQ(Order(Ref("X", {Str("")})), "257");
  LocalKill(Ref("X"));
  EXPECT_EQ(Data(Ref("X")), 0);
  EXPECT_EQ(Get(Ref("Y")), "1");
}

// ---------------------------------------------------------------------------
// Model test: random SET, KILL, $DATA, $GET, $ORDER and $QUERY against a
// std::map in collation order (numbers by value before strings by bytes; the
// built-in weights are byte order).

using Atom = std::variant<int32_t, std::string>;  // index 0 sorts first
// A key of the model. Vectors compare element by element and a shorter one that matches comes
// first, so a parent sorts directly before its descendants: X, X(1), X(1,5), X(2), X(10), X("a").
// The map then has the order that $QUERY walks.
struct ModelKey {
  std::string name;
  std::vector<Atom> subs;
  bool operator<(const ModelKey& o) const { return name != o.name ? name < o.name : subs < o.subs; }
};

std::string AtomText(const Atom& a) {
  if (a.index() == 0) return std::to_string(std::get<0>(a));
  std::string out = "\"";
  for (char c : std::get<1>(a)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}
// Writes a key as $QUERY does, so results can be compared as text. A name without subscripts gets
// no parentheses.
std::string KeyText(const ModelKey& k) {
  std::string out = k.name;
  for (size_t i = 0; i < k.subs.size(); ++i) out += (i == 0 ? "(" : ",") + AtomText(k.subs[i]);
  return k.subs.empty() ? out : out + ")";
}
// The size is checked first because std::equal would otherwise read past the end of the shorter
// vector. A list is a prefix of itself, so KILL also matches the node it names.
bool IsPrefix(const std::vector<Atom>& p, const std::vector<Atom>& s) {
  return p.size() <= s.size() && std::equal(p.begin(), p.end(), s.begin());
}

TEST_F(LocalVarsTest, RandomOperationsMatchAnOrderedModel) {
  constexpr uint32_t kSeed = 20261217;  // replay: the failing step is printed
  std::mt19937 rng(kSeed);
  const std::vector<std::string> names = {"A", "B", "AB"};
  // 7, 10 and 12 sort differently as numbers and as text, "B" comes before "a" by bytes, and the
  // last string needs its quote doubled. The empty string is left out, since null subscripts are
  // off and would raise an error.
  const std::vector<Atom> atoms = {Atom(-3), Atom(0), Atom(1), Atom(2), Atom(7), Atom(10), Atom(12),
                                   Atom("a"), Atom("b"), Atom("ab"), Atom("B"), Atom("Z1"), Atom("q\"")};
  std::map<ModelKey, int32_t> model;
  size_t largest = 0;
  int foundOrders = 0;
  int foundQueries = 0;
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto randomKey = [&](size_t maxDepth) {
    ModelKey k{names[pick(names.size())], {}};
    const size_t depth = pick(maxDepth + 1);
    for (size_t i = 0; i < depth; ++i) k.subs.push_back(atoms[pick(atoms.size())]);
    return k;
  };
  auto refOf = [&](const ModelKey& k) {
    std::vector<const ORXValue*> subs;
    for (const Atom& a : k.subs)
      subs.push_back(a.index() == 0 ? N(std::get<0>(a)) : Str(std::get<1>(a)));
    return Ref(k.name, subs);
  };
  for (int step = 0; step < 6000; ++step) {
    // Each way out of a step, the early continues included, restores this mark, so 6000 steps do
    // not fill the string stack.
    const StringStackMark top = MarkStringStack();
    const ModelKey k = randomKey(3);
    const ORXValue* ref = refOf(k);
    const std::string where = "step " + std::to_string(step) + " key " + KeyText(k);
    // Of ten values four are SET, one KILL, one $DATA with $GET, two $ORDER and two $QUERY. SET
    // has the largest share so that the model grows.
    const uint32_t op = rng() % 10;
    if (op < 4) {
      const int32_t v = static_cast<int32_t>(rng() % 1000);
      LocalSet(ref, N(v));
      model[k] = v;
      largest = std::max(largest, model.size());
    } else if (op == 4) {
      // Whole variables only now and then, so that the model grows.
      if (k.subs.empty() && rng() % 8 != 0) {
        RestoreStringStack(top);
        continue;
      }
      LocalKill(ref);
      // The named node and its descendants go. erase gives the next iterator, so the loop can go
      // on without touching the erased one.
      for (auto it = model.begin(); it != model.end();)
        it = it->first.name == k.name && IsPrefix(k.subs, it->first.subs) ? model.erase(it) : std::next(it);
    } else if (op == 5) {
      const auto it = model.find(k);
      int32_t data = it != model.end() ? 1 : 0;
      // Descendants must be strictly longer than the key, or the node would count itself. 10 and 1
      // share no bits, so the OR works as a sum: 1 | 10 is 11, and repeating it changes nothing.
      for (const auto& [mk, mv] : model)
        if (mk.name == k.name && mk.subs.size() > k.subs.size() && IsPrefix(k.subs, mk.subs)) data |= 10;
      ASSERT_EQ(Data(ref), data == 11 ? 11 : data) << where;
      ASSERT_EQ(Get(ref), it == model.end() ? "" : std::to_string(it->second)) << where;
    } else if (op < 8) {
      // Without subscripts $ORDER would walk over names, which this branch does not model.
      if (k.subs.empty()) {
        RestoreStringStack(top);
        continue;
      }
      const int32_t d = (rng() & 1) ? 1 : -1;
      // The nearest last-level subscript among nodes under the same parent.
      const std::vector<Atom> parent(k.subs.begin(), k.subs.end() - 1);
      const Atom& last = k.subs.back();
      std::string expected;
      const Atom* best = nullptr;
      for (const auto& [mk, mv] : model) {
        // Deeper nodes count too, as X(1,5) makes 1 a subscript of X. The length check also
        // ensures that the element read next exists.
        if (mk.name != k.name || mk.subs.size() < k.subs.size() || !IsPrefix(parent, mk.subs)) continue;
        const Atom& a = mk.subs[parent.size()];
        // Candidates at or behind the starting subscript are skipped, so it need not exist itself;
        // of the rest the nearest in the direction is kept.
        if (d > 0 ? !(last < a) : !(a < last)) continue;
        if (best == nullptr || (d > 0 ? a < *best : *best < a)) best = &a;
      }
      if (best != nullptr) expected = best->index() == 0 ? std::to_string(std::get<0>(*best)) : std::get<1>(*best);
      ASSERT_EQ(Order(ref, d), expected) << where << " dir " << d;
      if (!expected.empty()) ++foundOrders;
    } else {
      const int32_t d = (rng() & 1) ? 1 : -1;
      std::string expected;
      if (d > 0) {
        // The first key after k, whether or not k is in the model, and descendants of k come
        // before its siblings. The name check ends the walk at the last node of the variable.
        const auto it = model.upper_bound(k);
        if (it != model.end() && it->first.name == k.name) expected = KeyText(it->first);
      } else {
        // lower_bound gives the first key not before k, so the one in front of it is the answer.
        // The test against begin is needed because nothing stands in front of the first key.
        auto it = model.lower_bound(k);
        if (it != model.begin() && std::prev(it)->first.name == k.name) expected = KeyText(std::prev(it)->first);
      }
      ASSERT_EQ(Query(ref, d), expected) << where << " dir " << d;
      if (!expected.empty()) ++foundQueries;
    }
    RestoreStringStack(top);
  }
  size_t nodes = CountNodes(heap_, job_->frames[0].variables);
  EXPECT_EQ(nodes, model.size());
  // Empty results would match just as well on an almost empty model. These minimums make sure that
  // the walks had nodes to find.
  EXPECT_GT(foundOrders, 300) << "the walk met nodes";
  EXPECT_GT(foundQueries, 300);
  EXPECT_GT(largest, 100u);
}

}  // namespace
}  // namespace orx
