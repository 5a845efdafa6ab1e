// Error raising: the error state, $ECODE, the frames' error records, the
// $ZERROR texts, $ETRAP and the namespace and subscript checks.
#include <gtest/gtest.h>

#include <string>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_namespace.h"
#include "interp/rt_znspace.h"
#include "core/orx_zerror.h"
#include "interp/orx_frame.h"
#include "platform/env.h"
#include "value_test_support.h"

namespace orx::test {
namespace {

// Fixture for tests that raise an error, catch it and then read what it left in the error state,
// $ECODE and the frames. The job record is made only when a test first calls Job or PushTestFrame;
// until then errors are raised with no job, and their texts carry no place.
class ErrorRaiseTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The error texts and $ECODE outlive a single raise, so both are emptied here; otherwise one
    // test would see the codes of another.
    ResetErrorTexts();
    ClearECode();
    job_ = nullptr;
  }
  void TearDown() override {
    // The job is released before the base class takes down what it set up. This also runs for
    // tests that never created a job.
    ReleaseJobRecord();
    ClearECode();
    ValueTest::TearDown();
  }

  // A job whose frames 1..n are DO frames at label+offset^routine, as given.
  JobRecord& Job() {
    // The pointer is kept for later calls. A test that releases the job itself must set job_ to
    // null, or this would hand out the released record.
    if (job_ == nullptr) {
      job_ = CreateJobRecord();
      InitJobStorage();
    }
    return *job_;
  }
  // Fills the next frame by hand, without running any code. The level is raised first, so frame 0
  // stays the bottom frame and the first push fills frame 1. Only type and place are set; callers
  // add other fields through the returned reference.
  JobFrame& PushTestFrame(uint32_t type, const char* label, uint64_t offset, const char* routine) {
    JobRecord& job = Job();
    ++job.frameLevel;
    // The deepest level has to follow each push, because ClearECode forgets error records up to
    // that level and not just up to the current one.
    if (job.frameLevel > gDeepestFrameLevel) gDeepestFrameLevel = job.frameLevel;
    JobFrame& frame = job.frames[job.frameLevel];
    frame.frameType = type;
    frame.placeLabel.Assign(label, std::strlen(label));
    frame.lineCounter = offset;
    frame.placeRoutine.Assign(routine, std::strlen(routine));
    return frame;
  }

  static std::string ZError() { return TextOf(GetZError()); }
  static std::string ECode() { return TextOf(GetECode()); }
  static std::string Text(const uint8_t* heapText) {
    // A null pointer gets its own text, so a field that was never recorded can be told from one
    // recorded as empty.
    return heapText ? TextOf(HeapTextValue(heapText)) : std::string("<null>");
  }

  JobRecord* job_ = nullptr;
};

// Raises and swallows the error.
template <class F>
void Raise(F&& f) {
  // The Raise... functions record the error and return the exception, and the lambda throws it.
  // The recorded state survives the catch, which is what the tests read afterwards. A callable
  // that throws nothing passes silently here, so the checks that follow must notice it.
  try {
    f();
  } catch (const mexception&) {
  }
}

TEST_F(ErrorRaiseTest, DirectModeTextsAndState) {
  const uint64_t before = GetErrorState().count;
  Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(GetErrorState().count, before + 1);
  EXPECT_EQ(GetErrorState().code, 6);
  EXPECT_STREQ(GetErrorState().place, "rt_math*378");
  EXPECT_STREQ(GetErrorState().name, "<DIVIDE>");
  EXPECT_EQ(ZError(), "<DIVIDE>");
  EXPECT_EQ(TextOf(GetErrorPlace()), "rt_math*378");

  Raise([] { throw RaiseZError(ZErrorCode::Undefined, place::MathFault, Str("X(1)")); });
  EXPECT_EQ(ZError(), "<UNDEFINED> *X(1)");
  Raise([] { throw RaiseZError(ZErrorCode::Undefined, place::MathFault, Dbl(1.5)); });
  EXPECT_EQ(ZError(), "<UNDEFINED> *1.5");
  // The state keeps the Z code, 6 for DIVIDE, and not the M number 9 given first; the number only
  // goes into $ECODE.
  Raise([] { throw RaiseMError(9, ZErrorCode::Divide, place::MathFaultDivide, I64(-5000000000)); });
  EXPECT_EQ(ZError(), "<DIVIDE> *-5000000000");
  EXPECT_EQ(GetErrorState().code, 6);
}

TEST_F(ErrorRaiseTest, PlaceComesFromTheNearestNonXecuteFrame) {
  PushTestFrame(kFrameDo, "LOOP", 3, "PAY");
  Raise([] { throw RaiseZError(ZErrorCode::Undefined, place::MathFault, Str("X(1)")); });
  EXPECT_EQ(ZError(), "<UNDEFINED> :LOOP+3^PAY: *X(1)");
  Raise([] { throw RaiseZError(ZErrorCode::Undefined, place::MathFault); });
  EXPECT_EQ(ZError(), "<UNDEFINED> :LOOP+3^PAY:");

  // Inside XECUTE code the place is the frame below.
  PushTestFrame(kFrameXecute, "", 0, "");
  // Two XECUTE frames in a row make sure that the search goes on past the first one down to the DO
  // frame.
  PushTestFrame(kFrameXecute, "", 0, "");
  Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(ZError(), "<DIVIDE> :LOOP+3^PAY:");

  // A label line (offset 0) shows no plus sign.
  Job().frameLevel = 0;
  PushTestFrame(kFrameExtrinsic, "A", 0, "R");
  Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(ZError(), "<DIVIDE> :A^R:");

  // With place recording off there is no place.
  {
    // The switch acts for this block only. The error text is still replaced, but without the place
    // of the frame that is current.
    ErrorRecordingOff off;
    Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  }
  EXPECT_EQ(ZError(), "<DIVIDE>");
}

TEST_F(ErrorRaiseTest, ECodeGrowsByOneCodePerError) {
  // An error with an M number adds "M6," and one without adds "Z" and its name, as in the next
  // raise. The leading comma appears because $ECODE was empty.
  Raise([] { throw RaiseMError(6, ZErrorCode::Undefined, place::MathFault); });
  EXPECT_EQ(ECode(), ",M6,");
  Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(ECode(), ",M6,ZDIVIDE,");
  // No second comma after a trailing one; one is added when missing.
  Raise([] { throw RaiseECodeTrap(Str(",U1")); });
  EXPECT_EQ(ECode(), ",U1");
  // The M number takes precedence over the name, so MAXSTRING appears as M75, while the state
  // holds its Z code 1.
  Raise([] { throw RaiseMError(75, ZErrorCode::MaxString, place::MathFault); });
  EXPECT_EQ(ECode(), ",U1,M75,");
  EXPECT_EQ(GetErrorState().code, 1);
}

TEST_F(ErrorRaiseTest, ECodeIsReplacedWhenItWouldReach512) {
  // 500 characters, then a Z error whose name with brackets is 11 long
  // (500 + 11 < 512): appended.
  const std::string base = "," + std::string(498, 'X') + ",";
  ASSERT_EQ(base.size(), 500u);
  // RaiseECodeTrap replaces $ECODE with the given text, which makes it a simple way to set an
  // exact starting length.
  Raise([&] { throw RaiseECodeTrap(Str(base)); });
  Raise([] { throw RaiseZError(ZErrorCode::MaxNumber, place::MathFault); });
  EXPECT_EQ(ECode(), base + "ZMAXNUMBER,");
  // 511 + anything reaches 512: replaced by the code text alone.
  Raise([&] { throw RaiseECodeTrap(Str(base + std::string(11, 'Y'))); });
  Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(ECode(), ",ZDIVIDE,");
  // The M rule counts 5: 507 + 5 = 512 replaces, 506 + 5 appends.
  Raise([&] { throw RaiseECodeTrap(Str(std::string(506, 'Z'))); });
  Raise([] { throw RaiseMError(9, ZErrorCode::Divide, place::MathFault); });
  // The text ends in Z, so a comma is added before the code. The added ",M9," is 4 long while the
  // rule counts 5: 506 + 5 = 511 stays below 512.
  EXPECT_EQ(ECode(), std::string(506, 'Z') + ",M9,");
  Raise([&] { throw RaiseECodeTrap(Str(std::string(507, 'Z'))); });
  Raise([] { throw RaiseMError(9, ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(ECode(), ",M9,");
}

TEST_F(ErrorRaiseTest, SyntaxErrorTexts) {
  Raise([] { throw RaiseSyntaxError(ZErrorCode::Syntax, place::MathFault, "BREAK", Str("B 1 2")); });
  // Without a frame the command name stands where the place would be. Without source text, as in
  // the next case, the place is left empty and the name moves behind it.
  EXPECT_EQ(ZError(), "<SYNTAX> :BREAK: *B 1 2");
  Raise([] { throw RaiseSyntaxError(ZErrorCode::Syntax, place::MathFault, "BREAK", nullptr); });
  EXPECT_EQ(ZError(), "<SYNTAX> :: BREAK");
  PushTestFrame(kFrameDo, "A", 2, "R");
  Raise([] { throw RaiseSyntaxError(ZErrorCode::Syntax, place::MathFault, "BREAK", Str("B 1 2")); });
  EXPECT_EQ(ZError(), "<SYNTAX> :A+2^R:BREAK: *B 1 2");
  Raise([] { throw RaiseSyntaxError(ZErrorCode::Syntax, place::MathFault, "BREAK", nullptr); });
  EXPECT_EQ(ZError(), "<SYNTAX> :A+2^R: BREAK");
  EXPECT_EQ(GetErrorState().code, 2);
}

TEST_F(ErrorRaiseTest, RecordingOffLeavesECodeAndFramesAlone) {
  PushTestFrame(kFrameDo, "A", 1, "R");
  const uint64_t before = GetErrorState().count;
  {
    ErrorRecordingOff off;
    // A frame exists here, yet its place A+1^R must not appear in the error text. The counter, the
    // code and the text still change; only $ECODE and the frame records are spared.
    Raise([] { throw RaiseSyntaxError(ZErrorCode::Syntax, place::MathFault, "NAME", Str("S =1")); });
  }
  EXPECT_EQ(ECode(), "");
  EXPECT_EQ(Job().frames[1].errorFrameType, 0u);
  EXPECT_EQ(Job().frames[1].errorECode, nullptr);
  EXPECT_EQ(GetErrorState().count, before + 1);
  EXPECT_EQ(GetErrorState().code, 2);
  EXPECT_EQ(ZError(), "<SYNTAX> :NAME: *S =1");
  // Both switches are back at 1, which shows that the end of the block restored them.
  EXPECT_EQ(GetErrorState().recordECode, 1u);
  EXPECT_EQ(GetErrorState().recordPlace, 1u);
}

TEST_F(ErrorRaiseTest, UserErrors) {
  // A marker is planted to show that a user error leaves the name field untouched; its own name
  // appears only in the $ZERROR text.
  std::strcpy(GetErrorState().name, "<KEPT>");
  Raise([] { throw RaiseUserError(Str("ABC")); });
  EXPECT_EQ(GetErrorState().code, 53);
  EXPECT_STREQ(GetErrorState().place, "*0");
  EXPECT_STREQ(GetErrorState().name, "<KEPT>");
  EXPECT_EQ(ZError(), "<ZABC>");
  EXPECT_EQ(ECode(), ",ZZTRAP,");
  // Of the 40 characters only the first 32 are kept, and "<Z" and ">" are added around them.
  Raise([] { throw RaiseUserError(Str(std::string(40, 'N'))); });
  EXPECT_EQ(ZError(), "<Z" + std::string(32, 'N') + ">");
  EXPECT_EQ(ECode(), ",ZZTRAP,ZZTRAP,");
  // The place is the current frame's own, without a walk past XECUTE.
  PushTestFrame(kFrameDo, "L", 0, "R");
  Raise([] { throw RaiseUserError(Str("DLLDEVICE7")); });
  EXPECT_EQ(ZError(), "<ZDLLDEVICE7> :L^R:");
  // The current frame has neither label nor routine, so no place is shown, although RaiseZError
  // would have found L^R one frame below.
  PushTestFrame(kFrameXecute, "", 0, "");
  Raise([] { throw RaiseUserError(Str("X")); });
  EXPECT_EQ(ZError(), "<ZX>");
}

TEST_F(ErrorRaiseTest, SettingECodeRaisesECodeTrap) {
  // Leaves ",M6," behind, so the later check can tell replacing from appending.
  Raise([] { throw RaiseMError(6, ZErrorCode::Undefined, place::MathFault); });
  PushTestFrame(kFrameDo, "T", 0, "R");
  // A number is taken by its text, and no commas are added around it: $ECODE becomes exactly "12".
  Raise([] { throw RaiseECodeTrap(I32(12)); });
  EXPECT_EQ(GetErrorState().code, 33);
  EXPECT_STREQ(GetErrorState().name, "<ECODETRAP>");
  EXPECT_STREQ(GetErrorState().place, "rt_error*1");
  EXPECT_EQ(ZError(), "<ECODETRAP> :T^R:");
  EXPECT_EQ(ECode(), "12");  // replaced whole
  EXPECT_EQ(Text(Job().frames[1].errorECode), "12");
}

TEST(MErrorTextTest, NumbersWithoutText) {
  // These numbers lie in gaps of the table or outside it, and the answer is null and not an empty
  // text. 75 is among them although M75 is used in $ECODE, so a caller must be ready for null.
  for (int n : {25, 34, 46, 50, 56, 59, 0, 61, 75, -1}) EXPECT_EQ(MErrorText(n), nullptr) << n;
  EXPECT_STREQ(MErrorText(1), "Naked indicator undefined.");
  EXPECT_STREQ(MErrorText(60), "Unsupported SSVN name.");
  EXPECT_STREQ(ZErrorName(41), "SYNTAX INDEX LIMIT");
  // Unlike MErrorText, an unknown Z code gives an empty string.
  EXPECT_STREQ(ZErrorName(61), "");
  EXPECT_STREQ(ErrorNameText(60), "<SSVN NAME>");
}

// ---------------------------------------------------------------------------
// Frame records.

TEST_F(ErrorRaiseTest, FramesAreRecordedOncePerEpisode) {
  PushTestFrame(kFrameDo, "A", 1, "R");
  JobFrame& x = PushTestFrame(kFrameXecute, "", 0, "");
  // The frame takes over this heap copy; clearing the records at a lower level later sets the
  // pointer to null. The length 7 is that of the text.
  x.codeText = HeapTextCopy("S Y=1/0", 7);
  PushTestFrame(kFrameDo, "B", 0, "S");
  Raise([] { throw RaiseMError(6, ZErrorCode::Undefined, place::MathFault); });
  JobRecord& job = Job();
  EXPECT_EQ(job.frames[0].errorFrameType, 0u);  // the bottom frame's type is 0
  EXPECT_EQ(job.frames[1].errorFrameType, static_cast<uint32_t>(kFrameDo));
  EXPECT_EQ(Text(job.frames[1].errorPlace), "A+1^R");
  // An XECUTE frame has no label or routine, so its place is recorded as "@" and its code line
  // comes from codeText.
  EXPECT_EQ(Text(job.frames[2].errorPlace), "@");
  EXPECT_EQ(Text(job.frames[2].errorMCode), "S Y=1/0");
  EXPECT_EQ(Text(job.frames[3].errorPlace), "B^S");
  EXPECT_EQ(Text(job.frames[3].errorECode), ",M6,");
  // Fetching the source line of a routine frame fails here (no routine
  // store): the line is empty and the error being raised is kept intact.
  EXPECT_EQ(Text(job.frames[3].errorMCode), "");
  EXPECT_EQ(GetErrorState().code, 12);
  EXPECT_STREQ(GetErrorState().place, "rt_math*378");
  EXPECT_EQ(ZError(), "<UNDEFINED> :B^S:");

  // Unwind to level 1, push a new frame 2: a second error keeps the old
  // records of 1 and adds the new frame.
  job.frameLevel = 1;
  // Frame 2 is rewritten in place to stand for a newly entered frame. An errorFrameType of 0 marks
  // it as not yet recorded. Its routine and line offset are still empty and 0 from the XECUTE
  // frame, so its place will read just "C".
  JobFrame& y = job.frames[2];
  y.frameType = kFrameDo;
  y.errorFrameType = 0;
  y.placeLabel.Assign("C", 1);
  job.frameLevel = 2;
  // The old text is freed before the pointer is overwritten. The marker "kept" would be lost if
  // the second error recorded frame 1 again.
  FreeHeapText(job.frames[1].errorPlace);
  job.frames[1].errorPlace = HeapTextCopy("kept", 4);
  Raise([] { throw RaiseZError(ZErrorCode::Divide, place::MathFault); });
  EXPECT_EQ(Text(job.frames[1].errorPlace), "kept");
  EXPECT_EQ(Text(job.frames[2].errorPlace), "C");
  // The deepest level stays at 3 although the stack is now at 2, because frame 3 still holds a
  // record that must be cleared later.
  EXPECT_EQ(gDeepestFrameLevel, 3u);

  // SET $ECODE="" at level 1 forgets every record up to the deepest level.
  job.frameLevel = 1;
  // Set by hand so that the clearing below has something to reset.
  job.frames[1].trapRunning = 1;
  ClearECode();
  EXPECT_EQ(ECode(), "");
  EXPECT_EQ(gDeepestFrameLevel, 1u);
  for (uint32_t level = 0; level <= 3; ++level) {
    EXPECT_EQ(job.frames[level].errorFrameType, 0u) << level;
    EXPECT_EQ(job.frames[level].errorPlace, nullptr) << level;
  }
  EXPECT_EQ(job.frames[2].codeText, nullptr);  // above the current level
  EXPECT_EQ(job.frames[1].trapRunning, 0u);
}

// ---------------------------------------------------------------------------
// $ETRAP.

TEST_F(ErrorRaiseTest, ETrapVisibility) {
  Job();
  EXPECT_FALSE(HasETrap());
  EXPECT_EQ(TextOf(GetETrap()), "");
  // SET $ETRAP with none set anywhere stores it at level 0.
  PushTestFrame(kFrameDo, "A", 0, "R");
  SetETrap(Str("W 1"));
  EXPECT_NE(Job().frames[0].eTrap, nullptr);
  EXPECT_EQ(Job().frames[1].eTrap, nullptr);
  EXPECT_TRUE(HasETrap());
  EXPECT_EQ(TextOf(GetETrap()), "W 1");

  // NEW $ETRAP where the visible one is empty-but-present: a later SET at a
  // deeper level changes the NEWing level's value.
  ClearECode();
  // The second half needs a job with no $ETRAP at any level. After the release job_ must be null
  // so that Job makes a new record.
  ReleaseJobRecord();
  job_ = nullptr;
  Job();
  PushTestFrame(kFrameDo, "A", 0, "R");
  // Zeroed first, so the 1 checked afterwards can only come from NewETrap.
  gTrapChangedFlag = 0;
  NewETrap();
  EXPECT_EQ(gTrapChangedFlag, 1u);
  EXPECT_FALSE(HasETrap());
  // Null means that the level has no $ETRAP of its own, while the shared empty text means one that
  // is present but empty. HasETrap is false for it, yet SetETrap below still finds level 1 through
  // it.
  EXPECT_TRUE(IsSharedEmpty(Job().frames[1].eTrap));
  PushTestFrame(kFrameDo, "B", 0, "R");
  SetETrap(Str("Q"));
  EXPECT_EQ(Text(Job().frames[1].eTrap), "Q");
  EXPECT_EQ(Job().frames[0].eTrap, nullptr);
  EXPECT_EQ(Job().frames[2].eTrap, nullptr);

  // A number counts as present and non-empty.
  SetFrameETrap(I32(0));
  EXPECT_TRUE(HasETrap());
  EXPECT_EQ(Describe(GetETrap()), "string:0");
}

// ---------------------------------------------------------------------------
// Namespaces, subscript limits, environment.

TEST_F(ErrorRaiseTest, NamespaceOfTheJob) {
  Job();
  EXPECT_EQ(TextOf(GetZNSpace()), "%SYS");
  // The namespace already current, in any case: nothing happens.
  ZNSpaceCommand(Str("%sys"));
  EXPECT_EQ(TextOf(GetZNSpace()), "%SYS");
}

// Builds a reference by writing into its bytes: the subscript count goes to offset 2 + 4 + 8 + 8 =
// 22 and the pointers follow from offset 26, 8 bytes each. These offsets need no alignment with
// memcpy. Only pointers are stored, so the subscripts must live as long as the reference.
ORXValue* ReferenceWith(const std::vector<const ORXValue*>& subscripts) {
  ORXValue* ref = PushEmptyReference();
  const int32_t n = static_cast<int32_t>(subscripts.size());
  std::memcpy(ValueBytes(ref) + 2 + 4 + 8 + 8, &n, 4);
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(ValueBytes(ref) + 2 + 4 + 8 + 8 + 4 + 8 * i, &subscripts[i], 8);
  }
  return ref;
}

TEST_F(ErrorRaiseTest, SubscriptLimits) {
  CheckSubscriptLimits(ReferenceWith({Str(std::string(256, 'a'))}));
  EXPECT_TRUE(RaisesAt([] { CheckSubscriptLimits(ReferenceWith({Str(std::string(257, 'a'))})); },
                       ZErrorCode::Subscript, "rt_name_utils*133"));
  // Each such string counts 256, its length plus 1, so four give 1,024, the largest total
  // accepted. One more subscript goes over it, even the empty string, which adds 1. A number
  // counts 9: 63 * 9 = 567.
  const ORXValue* s255 = Str(std::string(255, 'b'));
  CheckSubscriptLimits(ReferenceWith({s255, s255, s255, s255}));  // estimate 1,024
  EXPECT_TRUE(RaisesAt([&] { CheckSubscriptLimits(ReferenceWith({s255, s255, s255, s255, I32(1)})); },
                       ZErrorCode::Subscript, "rt_name_utils*149"));
  EXPECT_TRUE(RaisesAt([&] { CheckSubscriptLimits(ReferenceWith({s255, s255, s255, s255, Str("")})); },
                       ZErrorCode::Subscript, "rt_name_utils*149"));
  std::vector<const ORXValue*> numbers(63, I32(7));
  CheckSubscriptLimits(ReferenceWith(numbers));  // estimate 567
  // A reference without subscripts passes too.
  CheckSubscriptLimits(ReferenceWith({}));
}

TEST_F(ErrorRaiseTest, EnvironmentReads) {
  platform::SetEnv("ORX_TEST_ENV_VALUE", "forty two");
  const int32_t count = Int32Of(EnvCount());
  // Entry 0 is read below, so an empty environment must stop the test here.
  ASSERT_GT(count, 0);
  // Valid indexes run from 0 to count - 1. One step outside on either side gives an empty string
  // and raises nothing.
  EXPECT_EQ(TextOf(EnvEntry(I32(-1))), "");
  EXPECT_EQ(TextOf(EnvEntry(I32(count))), "");
  EXPECT_EQ(TextOf(EnvEntry(Str("0"))), platform::Environment()[0]);
  EXPECT_EQ(TextOf(EnvGet(Str("ORX_TEST_ENV_VALUE"))), "forty two");
  // An unset variable reads as empty, so the caller cannot tell it from one that is set to
  // nothing.
  EXPECT_EQ(TextOf(EnvGet(Str("ORX_TEST_ENV_SURELY_UNSET"))), "");
}

}  // namespace
}  // namespace orx::test
