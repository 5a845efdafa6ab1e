// The frame stack: pushing and popping levels with their stack marks and the
// state each level starts with, STACKLIMIT at FrameCount, the FOR records
// that raise and restore the marks, the place of a frame entered by a call,
// and $STACK with its codes before and after an error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_stack.h"
#include "core/rt_storage.h"
#include "core/value_test_support.h"
#include "interp/orx_frame.h"
#include "interp/orx_routine_slots.h"
#include "compiler/rt_entry_ref.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::RaisesAt;
using test::Str;
using test::TextOf;

std::string PlaceOf(ErrorPlace where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

std::string HeapText(const uint8_t* text) {
  if (text == nullptr) return "<null>";
  return TextOf(HeapTextValue(text));
}

void SetName(FrameName& name, const std::string& text) { name.Assign(text.data(), text.size()); }

// An M error at the current level: $ECODE becomes ",M9," and every level is
// stamped with its error information.
void RaiseDivideError() {
  try {
    throw RaiseMError(9, ZErrorCode::Divide, place::MathFault);
  } catch (const mexception&) {
  }
  ASSERT_EQ(TextOf(GetECode()), ",M9,");
}

class FrameStackTest : public test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    ClearECode();
    job_ = CreateJobRecord();
    InitJobStorage();
    gDeepestFrameLevel = 0;
    gCurrentLineOffset = 0;
    savedStartKind_ = gJobStartKind;
  }
  void TearDown() override {
    ClearECode();
    while (job_->frameLevel > 0) PopFrame();
    PopFrame();  // the bottom frame's FOR records and code text
    ReleaseJobRecord();
    ClearECode();
    gCurrentLineOffset = 0;
    gJobStartKind = savedStartKind_;
    ValueTest::TearDown();
  }

  // Distinct marks per level, so a restore from the wrong place shows.
  static StackMarks Marks(uint64_t n) { return StackMarks{0x10000 + 16 * n, 8 * n + 1}; }

  JobFrame& Frame(uint32_t level) { return job_->frames[level]; }

  // A frame at the next level with a place, as a call would describe it.
  JobFrame& PushPlaced(uint32_t type, const char* label, uint64_t offset, const char* routine,
                       const char* nameSpace) {
    JobFrame* frame = PushFrame(Marks(job_->frameLevel + 1));
    frame->frameType = type;
    SetName(frame->placeLabel, label);
    frame->lineCounter = offset;
    SetName(frame->placeRoutine, routine);
    SetName(frame->placeNamespace, nameSpace);
    return *frame;
  }

  std::string JobNamespace() const {
    return std::string(job_->namespaceName, job_->namespaceLength);
  }

  std::string Stack(const ORXValue* level) { return TextOf(FuncStack(level, nullptr)); }
  std::string Stack(int32_t level) { return Stack(PushInt32(level)); }
  std::string Stack(int32_t level, const char* code) {
    return TextOf(FuncStack(PushInt32(level), Str(code)));
  }

  JobRecord* job_ = nullptr;
  uint32_t savedStartKind_ = 0;
};

// ---------------------------------------------------------------------------
// Push and pop.

TEST_F(FrameStackTest, PushTakesMarksAndStartsTheLevelAfresh) {
  gCurrentLineOffset = 77;
  JobFrame* one = PushFrame(Marks(1));
  EXPECT_EQ(job_->frameLevel, 1u);
  EXPECT_EQ(one, &Frame(1));
  EXPECT_EQ(&CurrentFrame(*job_), one);
  EXPECT_EQ(one->stringMark, Marks(1).stringTop);
  EXPECT_EQ(one->operandMark, Marks(1).operandDepth);
  EXPECT_EQ(one->savedLineOffset, 77u);
  EXPECT_EQ(one->eStack, 1u);
  EXPECT_EQ(gDeepestFrameLevel, 1u);

  // Leave everything a level can own behind at level 2, then enter it again.
  JobFrame* two = PushFrame(Marks(2));
  EXPECT_EQ(two->eStack, 2u);
  two->frameType = kFrameExtrinsic;
  two->valueExpected = 1;
  two->testState = 2;
  two->dotLevel = 3;
  two->routineCrc = 0xABCD;
  two->trapRunning = 1;
  two->newAll = 1;
  two->lineCounter = 9;
  two->savedIp = 100;
  two->savedEnd = 200;
  two->actualParams = EmptyValue();
  SetName(two->placeLabel, "L");
  SetName(two->placeRoutine, "R");
  SetName(two->placeNamespace, "USER");
  SetName(two->resumeRoutine, "Q");
  SetName(two->resumeNamespace, "USER");
  two->codeText = HeapTextCopy("W 1", 3);
  two->eTrap = HeapTextCopy("Q", 1);
  two->errorPlace = HeapTextCopy("L^R", 3);
  two->errorECode = HeapTextCopy(",M9,", 4);
  two->errorMCode = HeapTextCopy(" W 1", 4);
  two->nakedCopy = HeapTextCopy("N", 1);
  two->errorFrameType = kFrameExtrinsic;
  PopFrame();
  EXPECT_EQ(job_->frameLevel, 1u);
  EXPECT_EQ(gDeepestFrameLevel, 1u);
  // The pop with $ECODE empty dropped the error information and code text.
  EXPECT_EQ(two->errorFrameType, 0u);
  EXPECT_EQ(two->codeText, nullptr);
  EXPECT_EQ(two->errorPlace, nullptr);
  EXPECT_EQ(two->errorECode, nullptr);
  EXPECT_EQ(two->errorMCode, nullptr);
  EXPECT_EQ(two->nakedCopy, nullptr);
  EXPECT_EQ(two->trapRunning, 0u);
  EXPECT_NE(two->eTrap, nullptr);  // freed by the next push at this level

  gCurrentLineOffset = 5;
  two = PushFrame(Marks(7));
  EXPECT_EQ(two->frameType, 0u);
  EXPECT_EQ(two->valueExpected, 0u);
  EXPECT_EQ(two->testState, 0u);
  EXPECT_EQ(two->dotLevel, 0u);
  EXPECT_EQ(two->routineCrc, 0u);
  EXPECT_EQ(two->newAll, 0u);
  EXPECT_EQ(two->lineCounter, 0u);
  EXPECT_EQ(two->savedIp, 0u);
  EXPECT_EQ(two->savedEnd, 0u);
  EXPECT_EQ(two->actualParams, nullptr);
  EXPECT_TRUE(two->placeLabel.empty());
  EXPECT_TRUE(two->placeRoutine.empty());
  EXPECT_TRUE(two->placeNamespace.empty());
  EXPECT_TRUE(two->resumeRoutine.empty());
  EXPECT_TRUE(two->resumeNamespace.empty());
  EXPECT_EQ(two->eTrap, nullptr);
  EXPECT_EQ(two->frameRecords, nullptr);
  EXPECT_EQ(two->variables, kNullOffset);
  EXPECT_EQ(two->stringMark, Marks(7).stringTop);
  EXPECT_EQ(two->operandMark, Marks(7).operandDepth);
  EXPECT_EQ(two->savedLineOffset, 5u);

  // Each pop puts back the line offset its push saved; the marks of the
  // level below are as that level's push set them.
  gCurrentLineOffset = 500;
  PopFrame();
  EXPECT_EQ(gCurrentLineOffset, 5u);
  EXPECT_EQ(CurrentFrame(*job_).stringMark, Marks(1).stringTop);
  EXPECT_EQ(CurrentFrame(*job_).operandMark, Marks(1).operandDepth);
  PopFrame();
  EXPECT_EQ(gCurrentLineOffset, 77u);
  EXPECT_EQ(job_->frameLevel, 0u);
  EXPECT_EQ(gDeepestFrameLevel, 0u);
}

TEST_F(FrameStackTest, EStackCountsFromTheLevelBelow) {
  PushFrame(Marks(1));
  PushFrame(Marks(2))->eStack = 0;  // NEW $ESTACK at level 2
  EXPECT_EQ(PushFrame(Marks(3))->eStack, 1u);
  EXPECT_EQ(PushFrame(Marks(4))->eStack, 2u);
}

TEST_F(FrameStackTest, PopFreesTheVariablesOfTheLevel) {
  SharedDynMem* heap = &job_->heap;
  const uint64_t before = StorageBytesInUse(heap);
  JobFrame* frame = PushFrame(Marks(1));
  uint64_t* roots[] = {&frame->variables, &frame->declaredNames, &frame->keptNames,
                       &frame->aliases};
  for (uint64_t* root : roots) {
    for (const char* name : {"A", "B"}) {
      uint8_t* node =
          BuildLinearNameNode(heap, true, reinterpret_cast<const uint8_t*>(name), 1, nullptr, 0, 0);
      ASSERT_NE(node, nullptr);
      NameTreeInsert(heap, node, root);
    }
    EXPECT_NE(*root, kNullOffset);
  }
  EXPECT_GT(StorageBytesInUse(heap), before);
  PopFrame();
  for (uint64_t* root : roots) EXPECT_EQ(*root, kNullOffset);
  EXPECT_EQ(StorageBytesInUse(heap), before);
}

TEST_F(FrameStackTest, ErrorInformationOutlivesPopAndPushWhileECodeIsSet) {
  PushPlaced(kFrameDo, "A", 0, "R", "");
  PushPlaced(kFrameDo, "B", 2, "R", "");
  PushPlaced(kFrameDo, "C", 0, "R", "");
  RaiseDivideError();  // stamps levels 0..3
  ASSERT_EQ(Frame(2).errorFrameType, static_cast<uint32_t>(kFrameDo));

  PopFrame();
  PopFrame();
  EXPECT_EQ(job_->frameLevel, 1u);
  EXPECT_EQ(gDeepestFrameLevel, 3u);
  EXPECT_EQ(HeapText(Frame(3).errorECode), ",M9,");
  EXPECT_EQ(HeapText(Frame(2).errorPlace), "B+2^R");

  // Entering level 2 again keeps what $STACK reports about it.
  PushPlaced(kFrameXecute, "", 0, "", "");
  EXPECT_EQ(HeapText(Frame(2).errorPlace), "B+2^R");
  EXPECT_EQ(Frame(2).errorFrameType, static_cast<uint32_t>(kFrameDo));
  EXPECT_EQ(gDeepestFrameLevel, 3u);
  PopFrame();

  // With $ECODE cleared, a push drops the old information of its level.
  ClearECode();
  EXPECT_EQ(gDeepestFrameLevel, 1u);
  Frame(2).errorPlace = HeapTextCopy("stale", 5);
  PushFrame(Marks(2));
  EXPECT_EQ(Frame(2).errorPlace, nullptr);
}

TEST_F(FrameStackTest, StackLimitAtFrameCount) {
  ASSERT_EQ(job_->frameCount, 1024u);
  for (uint32_t level = 1; level <= 1023; ++level) {
    ASSERT_EQ(PushFrame(Marks(level)), &Frame(level)) << level;
  }
  EXPECT_EQ(job_->frameLevel, 1023u);
  JobFrame& top = Frame(1023);
  top.frameType = kFrameDo;
  top.codeText = HeapTextCopy("S X=1", 5);
  const std::string limit = PlaceOf(place::FrameStackFull);
  EXPECT_TRUE(RaisesAt([] { PushFrame(Marks(1024)); }, ZErrorCode::StackLimit, limit.c_str()));
  // The push that takes the marks itself checks the room first.
  EXPECT_TRUE(RaisesAt([] { PushFrame(); }, ZErrorCode::StackLimit, limit.c_str()));
  // Nothing moved: the level, the deepest level, the top frame.
  EXPECT_EQ(job_->frameLevel, 1023u);
  EXPECT_EQ(gDeepestFrameLevel, 1023u);
  EXPECT_EQ(top.stringMark, Marks(1023).stringTop);
  EXPECT_EQ(top.eStack, 1023u);
  EXPECT_EQ(HeapText(top.codeText), "S X=1");
  ClearECode();

  // One level down there is room again.
  PopFrame();
  EXPECT_EQ(PushFrame(Marks(5)), &top);
}

TEST_F(FrameStackTest, PushWithoutMarksTakesTheStackTopsAsTheyStand) {
  // Leave a word and a marker on the operand stack, so that the depth the
  // marks take is neither 0 nor a multiple of the word size.
  const uint64_t entryDepth = OperandStackDepth();
  PushOperand(OneValue());
  PushListMarker(0x69);
  const uint64_t depth = entryDepth + 9;
  ASSERT_EQ(OperandStackDepth(), depth);
  const uint64_t stringTop = reinterpret_cast<uint64_t>(MarkStringStack());

  gCurrentLineOffset = 3;
  JobFrame* frame = PushFrame();
  EXPECT_EQ(frame->operandMark, depth);
  EXPECT_EQ(frame->stringMark, stringTop);
  EXPECT_EQ(frame->savedLineOffset, 3u);

  // A FOR raises the level's marks to the tops as they stand then.
  PushOperand(nullptr);
  Str("x");
  FrameRecord* record = PushFrameRecord(nullptr, 0, 1, 1);
  EXPECT_EQ(record->savedOperandMark, depth);
  EXPECT_EQ(frame->operandMark, depth + 8);
  EXPECT_EQ(frame->stringMark, reinterpret_cast<uint64_t>(MarkStringStack()));
  PopFrameRecord();
  EXPECT_EQ(frame->operandMark, depth);
  EXPECT_EQ(frame->stringMark, stringTop);
  ResetOperandStack(entryDepth);
}

TEST_F(FrameStackTest, PopAtTheBottomClearsOnlyRecordsAndCodeText) {
  JobFrame& bottom = Frame(0);
  bottom.stringMark = 111;
  bottom.operandMark = 3;
  bottom.codeText = HeapTextCopy("W 1", 3);
  bottom.eTrap = HeapTextCopy("Q", 1);
  PushFrameRecord(nullptr, 0, 10, 10, Marks(1));
  PushFrameRecord(nullptr, 0, 20, 20, Marks(2));
  gCurrentLineOffset = 42;
  PopFrame();
  EXPECT_EQ(job_->frameLevel, 0u);
  EXPECT_EQ(bottom.frameRecords, nullptr);
  EXPECT_EQ(bottom.codeText, nullptr);
  EXPECT_EQ(bottom.stringMark, 111u);
  EXPECT_EQ(bottom.operandMark, 3u);
  EXPECT_EQ(HeapText(bottom.eTrap), "Q");
  EXPECT_EQ(gCurrentLineOffset, 42u);
}

// ---------------------------------------------------------------------------
// FOR records.

TEST_F(FrameStackTest, ForRecordsChainAndRestoreMarks) {
  JobFrame* frame = PushFrame(Marks(1));
  const ORXValue* variable = Str("I");
  FrameRecord* outer = PushFrameRecord(variable, 3, 40, 44, Marks(2));
  EXPECT_EQ(frame->frameRecords, outer);
  EXPECT_EQ(outer->kind, 0u);
  EXPECT_EQ(outer->argumentsLeft, 3);
  EXPECT_EQ(outer->bodyIp, 40u);
  EXPECT_EQ(outer->resumeIp, 44u);
  EXPECT_EQ(outer->controlVariable, variable);
  EXPECT_EQ(outer->next, nullptr);
  EXPECT_EQ(outer->savedStringMark, Marks(1).stringTop);
  EXPECT_EQ(outer->savedOperandMark, Marks(1).operandDepth);
  EXPECT_EQ(frame->stringMark, Marks(2).stringTop);
  EXPECT_EQ(frame->operandMark, Marks(2).operandDepth);

  FrameRecord* inner = PushFrameRecord(nullptr, 0, 60, 60, Marks(3));
  EXPECT_EQ(frame->frameRecords, inner);
  EXPECT_EQ(inner->next, outer);
  EXPECT_EQ(inner->controlVariable, nullptr);
  EXPECT_EQ(inner->savedStringMark, Marks(2).stringTop);
  EXPECT_EQ(inner->savedOperandMark, Marks(2).operandDepth);
  EXPECT_EQ(frame->stringMark, Marks(3).stringTop);

  // Ending the inner FOR puts back the marks the outer one set.
  PopFrameRecord();
  EXPECT_EQ(frame->frameRecords, outer);
  EXPECT_EQ(frame->stringMark, Marks(2).stringTop);
  EXPECT_EQ(frame->operandMark, Marks(2).operandDepth);
  PopFrameRecord();
  EXPECT_EQ(frame->frameRecords, nullptr);
  EXPECT_EQ(frame->stringMark, Marks(1).stringTop);
  EXPECT_EQ(frame->operandMark, Marks(1).operandDepth);

  // A pop without a record is a stack out of step, not a crash.
  const std::string command = PlaceOf(place::OperandStackUnderflow);
  EXPECT_TRUE(RaisesAt([] { PopFrameRecord(); }, ZErrorCode::Command, command.c_str()));
  ClearECode();
}

TEST_F(FrameStackTest, RecordsBelongToTheirLevelAndGoWithIt) {
  JobFrame* one = PushFrame(Marks(1));
  PushFrameRecord(nullptr, 0, 1, 1, Marks(2));
  JobFrame* two = PushFrame(Marks(3));
  PushFrameRecord(nullptr, 2, 5, 6, Marks(4));
  PushFrameRecord(nullptr, 1, 7, 8, Marks(5));
  EXPECT_EQ(one->frameRecords->next, nullptr);
  PopFrame();
  EXPECT_EQ(two->frameRecords, nullptr);
  // The records were popped in order, putting the marks back on the way.
  EXPECT_EQ(two->stringMark, Marks(3).stringTop);
  EXPECT_EQ(two->operandMark, Marks(3).operandDepth);
  ASSERT_NE(one->frameRecords, nullptr);
  EXPECT_EQ(one->stringMark, Marks(2).stringTop);
  PopFrameRecord();
  EXPECT_EQ(one->stringMark, Marks(1).stringTop);
}

// ---------------------------------------------------------------------------
// The place of a frame entered by a call.

TEST_F(FrameStackTest, DescribeFrameFromEntryReference) {
  const std::string own = JobNamespace();
  struct Case {
    const char* label;
    const ORXValue* offset;
    const char* routine;
    const char* nameSpace;
    uint64_t lineCounter;
    const char* wantRoutine;
    std::string wantNamespace;
    std::string wantPlace;
  };
  const std::vector<Case> cases = {
      {"A", nullptr, "R", nullptr, 0, "R", own, "A^R"},
      {"A", PushInt32(3), "R", nullptr, 3, "R", own, "A+3^R"},
      {nullptr, nullptr, "R", nullptr, 1, "R", own, "+1^R"},
      {nullptr, Str("4.7"), "R", nullptr, 4, "R", own, "+4^R"},
      {"A", nullptr, "R", "USER", 0, "R", "USER", "A^|\"USER\"|R"},
      {"A", nullptr, "%ZU", "USER", 0, "%ZU", "%SYS", own == "%SYS" ? "A^%ZU" : "A^|\"%SYS\"|%ZU"},
      // No routine named: the current slot's, which is none in direct mode.
      {"A", PushInt32(2), nullptr, nullptr, 2, "", own, "A+2"},
  };
  for (const Case& c : cases) {
    ORXValue* ref = PushEntryRef();
    if (c.label) EntryRefSet(ref, EntryRefPart::Label, Str(c.label));
    if (c.offset) EntryRefSet(ref, EntryRefPart::Offset, c.offset);
    if (c.routine) EntryRefSet(ref, EntryRefPart::Routine, Str(c.routine));
    if (c.nameSpace) EntryRefSet(ref, EntryRefPart::Environment, Str(c.nameSpace));
    JobFrame frame;
    SetName(frame.placeLabel, "old");
    SetName(frame.placeRoutine, "old");
    DescribeFrame(frame, ref);
    const std::string label = c.label ? c.label : "";
    EXPECT_EQ(std::string(frame.placeLabel.bytes, frame.placeLabel.length), label) << c.wantPlace;
    EXPECT_EQ(frame.lineCounter, c.lineCounter) << c.wantPlace;
    EXPECT_EQ(std::string(frame.placeRoutine.bytes, frame.placeRoutine.length), c.wantRoutine);
    EXPECT_EQ(std::string(frame.placeNamespace.bytes, frame.placeNamespace.length), c.wantNamespace)
        << c.wantPlace;
    char place[kFramePlaceSize];
    FormatFramePlace(place, sizeof place, frame);
    EXPECT_EQ(std::string(place), c.wantPlace);
  }
}

TEST_F(FrameStackTest, SaveFrameRoutineInDirectModeKeepsNoRoutine) {
  // Direct mode: the current slot names no routine, so the frame resumes no
  // routine, in the job's namespace, with no object CRC to check.
  ClearCurrentRoutineSlot();
  JobFrame* frame = PushFrame(Marks(1));
  SetName(frame->resumeRoutine, "KEEP");
  frame->routineCrc = 7;
  SaveFrameRoutine(*frame);
  EXPECT_EQ(std::string(frame->resumeRoutine.bytes, frame->resumeRoutine.length), "");
  const JobRecord* job = CurrentJobRecord();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(std::string(frame->resumeNamespace.bytes, frame->resumeNamespace.length),
            std::string(job->namespaceName, job->namespaceLength));
  EXPECT_EQ(frame->routineCrc, 0u);
}

// ---------------------------------------------------------------------------
// $STACK.

TEST_F(FrameStackTest, JobStartTexts) {
  const std::vector<std::pair<uint32_t, const char*>> cases = {
      {0, "XECUTE,UNKNOWN"}, {1, "XECUTE,CONSOLE"}, {2, "XECUTE,TELNET"},
      {3, "XECUTE,STD"},     {4, "XECUTE,JOB"},     {5, "XECUTE,JOBTCP"},
      {6, "QUIT,OVLT"},      {7, "XECUTE,OVLT"},    {8, "XECUTE,UNKNOWN"},
  };
  for (const auto& [kind, text] : cases) {
    gJobStartKind = kind;
    EXPECT_EQ(TextOf(JobStartText()), text) << kind;
    EXPECT_EQ(Stack(0), text) << kind;
  }
}

TEST_F(FrameStackTest, StackLevelsAndTypes) {
  gJobStartKind = kJobStartCommandRun;
  PushPlaced(kFrameDo, "A", 1, "R", "");
  PushPlaced(kFrameXecute, "", 0, "", "");
  PushPlaced(kFrameExtrinsic, "B", 0, "S", "");
  PushPlaced(kFrameBottom, "", 0, "", "");  // a type no entry gives
  struct Case {
    const ORXValue* level;
    const char* want;
  };
  const std::vector<Case> cases = {
      {PushInt32(-1), "4"},
      {PushInt32(0), "XECUTE,OVLT"},
      {PushInt32(1), "DO"},
      {PushInt32(2), "XECUTE"},
      {PushInt32(3), "$$"},
      {PushInt32(4), ""},
      {PushInt32(5), ""},
      {Str("1.9"), "DO"},
      {Str("3abc"), "$$"},
      {Str("abc"), "XECUTE,OVLT"},
      {Str("-1"), "4"},
      {MakeDoubleValue(2.99), "XECUTE"},
      {MakeDoubleValue(1e20), ""},
      {PushInt64(int64_t{1} << 40), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Stack(c.level), c.want) << TextOf(c.level);

  const std::string function = PlaceOf(place::StackLevelTooSmall);
  const std::vector<const ORXValue*> tooSmall = {PushInt32(-2), MakeDoubleValue(-1e20),
                                                 Str("-2.5x")};
  for (const ORXValue* level : tooSmall) {
    EXPECT_TRUE(
        RaisesAt([&] { FuncStack(level, nullptr); }, ZErrorCode::Function, function.c_str()))
        << TextOf(level);
    EXPECT_TRUE(
        RaisesAt([&] { FuncStack(level, Str("PLACE")); }, ZErrorCode::Function, function.c_str()));
  }
  ClearECode();
}

TEST_F(FrameStackTest, StackCodesBeforeAndAfterAnError) {
  const std::string own = JobNamespace();
  PushPlaced(kFrameDo, "A", 1, "R", own.c_str());
  JobFrame& xecute = PushPlaced(kFrameXecute, "", 0, "", "");
  xecute.codeText = HeapTextCopy("S X=1/0", 7);
  PushPlaced(kFrameExtrinsic, "B", 0, "S", "USER");

  const uint64_t errorsBefore = GetErrorState().count;
  struct Case {
    int32_t level;
    const char* code;
    const char* want;
  };
  const std::vector<Case> before = {
      {1, "PLACE", "A+1^R"},
      {1, "place", "A+1^R"},
      {1, "ZPlace", "A+1^R"},
      {2, "PLACE", "@"},
      {2, "ZPLACE", "@"},
      {3, "PLACE", "B^|\"USER\"|S"},
      {2, "MCODE", "S X=1/0"},
      {2, "zmcode", "S X=1/0"},
      // The line of a routine place cannot be fetched here: "" and no error.
      {1, "MCODE", ""},
      {1, "ECODE", ""},
      {1, "BOGUS", ""},
      {1, "", ""},
      {-1, "PLACE", ""},
      {4, "PLACE", ""},
  };
  for (const Case& c : before)
    EXPECT_EQ(Stack(c.level, c.code), c.want) << c.level << "," << c.code;
  EXPECT_EQ(GetErrorState().count, errorsBefore);
  EXPECT_EQ(TextOf(GetECode()), "");

  // An error at level 3 stamps every level; the places may change since.
  RaiseDivideError();
  SetName(Frame(1).placeLabel, "Z");
  FreeHeapText(xecute.codeText);
  xecute.codeText = HeapTextCopy("W 2", 3);
  PopFrame();
  PopFrame();
  ASSERT_EQ(job_->frameLevel, 1u);
  const std::vector<Case> after = {
      {-1, nullptr, "3"},      {3, nullptr, "$$"},
      {2, nullptr, "XECUTE"},  {1, "PLACE", "A+1^R"},
      {1, "ZPLACE", "Z+1^R"},  {2, "PLACE", "@"},
      {2, "MCODE", "S X=1/0"}, {3, "PLACE", "B^|\"USER\"|S"},
      {3, "ECODE", ",M9,"},    {2, "ECODE", ""},
      {0, "ECODE", ""},
  };
  for (const Case& c : after) {
    const std::string got = c.code ? Stack(c.level, c.code) : Stack(c.level);
    EXPECT_EQ(got, c.want) << c.level << "," << (c.code ? c.code : "-");
  }
  // A recorded level without a place text reports "@".
  FreeHeapText(Frame(1).errorPlace);
  EXPECT_EQ(Stack(1, "PLACE"), "@");

  // SET $ECODE="" forgets it all.
  ClearECode();
  EXPECT_EQ(Stack(-1), "1");
  EXPECT_EQ(Stack(3), "");
  EXPECT_EQ(Stack(3, "PLACE"), "");
  EXPECT_EQ(Stack(1, "PLACE"), "Z+1^R");
  EXPECT_EQ(Stack(1, "ECODE"), "");
}

}  // namespace
}  // namespace orx
