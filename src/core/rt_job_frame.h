// rt_job_frame.h - the frames of the job record: one JobFrame per DO level,
// extrinsic call or XECUTE, as the job record keeps them (rt_job.h), and the
// heap texts they own. What pushes, pops and reads frames is the
// interpreter's (interp/orx_frame.h).
//
// A frame holds its level's local-variable scope (name-tree roots), the place
// that $STACK and $ZERROR show (label, line counter, routine, namespace), its
// $TEST, $ETRAP and $ESTACK, the error information frozen for $STACK when an
// error happens, and the chain of FOR records. Level 0 is the bottom frame
// that direct-mode code runs in; it is never popped.
//
// Heap texts owned by a frame are value images (u16 head, then the bytes)
// from the C heap; the library's one constant empty value stands for an empty
// text and is never freed. Job thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rt_storage.h"  // kNullOffset: "no tree"
#include "rt_var.h"

namespace orx {

inline constexpr int kFrameNameSize = 32;

// A name of at most 32 bytes kept inside the frame.
struct FrameName {
  uint16_t length = 0;
  char bytes[kFrameNameSize] = {};

  bool empty() const { return length == 0; }
  void Assign(const void* text, size_t n);
  void Clear() { length = 0; }
};

enum FrameType : uint32_t {
  kFrameBottom = 0,
  kFrameDo = 1,
  kFrameExtrinsic = 2,
  kFrameXecute = 3,
};

// The state of one running FOR, chained innermost first from its frame's
// frameRecords. The record raises the frame's stack marks for the life of
// the loop (so what the FOR pushed survives the resets after each command
// of its body) and keeps the marks it replaced.
struct FrameRecord {
  uint64_t kind = 0;              // 0 when made; then the opcode of the FOR argument run
  int64_t argumentsLeft = 0;      // FOR arguments not yet started
  uint64_t bodyIp = 0;            // code position of the loop body
  uint64_t resumeIp = 0;          // code position after the argument being run
  const ORXValue* controlVariable = nullptr;  // local reference; null for argumentless FOR
  uint64_t savedStringMark = 0;   // the frame's stringMark before this record
  alignas(2) uint8_t increment[10] = {};  // number image of the increment
  alignas(2) uint8_t limit[10] = {};      // number image of the limit
  FrameRecord* next = nullptr;    // the outer FOR of the same level
  uint32_t incrementNotNegative = 0;  // 1: the loop ends above the limit, 0: below it
  uint64_t savedOperandMark = 0;  // the frame's operandMark before this record
  // The end of the code when the FOR began: the end of its line. Each step
  // of the loop cuts the tape back to it, so code that the body appended
  // and did not return from (an indirection left by IF or ELSE) goes.
  uint64_t codeEnd = 0;
};

// FOR argument kinds (the opcodes of the arguments).
inline constexpr uint64_t kForArgumentless = 0xDB;
inline constexpr uint64_t kForValue = 0xDC;
inline constexpr uint64_t kForStartIncrement = 0xDD;
inline constexpr uint64_t kForStartIncrementLimit = 0xDE;

struct JobFrame {
  uint64_t declaredNames = kNullOffset;  // names declared at this level
  uint64_t keptNames = kNullOffset;      // names listed in an exclusive NEW here
  uint64_t aliases = kNullOffset;        // formal parameters bound by reference
  uint64_t newAll = 0;                   // non-zero after an argumentless NEW
  uint64_t variables = kNullOffset;      // variable nodes living at this level
  FrameRecord* frameRecords = nullptr;   // innermost FOR record
  FrameName placeLabel;
  FrameName placeRoutine;
  FrameName placeNamespace;
  uint64_t eStack = 0;                   // $ESTACK of this level
  uint64_t lineCounter = 0;              // lines from placeLabel to the current line
  uint32_t valueExpected = 0;            // entered by an extrinsic call
  uint32_t testState = 0;                // $TEST: 0 inherited, 1 false, 2 true
  uint32_t frameType = kFrameBottom;
  uint64_t savedIp = 0;
  uint64_t savedEnd = 0;
  uint8_t* codeText = nullptr;           // XECUTE argument or trap code run here
  FrameName resumeRoutine;
  FrameName resumeNamespace;
  uint64_t savedLineOffset = 0;
  uint32_t routineCrc = 0;
  const ORXValue* actualParams = nullptr;
  uint32_t dotLevel = 0;
  uint64_t stringMark = 0;
  uint64_t operandMark = 0;
  uint8_t* errorECode = nullptr;         // $ECODE text recorded at this level
  uint8_t* errorPlace = nullptr;         // place text at the time of the error
  uint8_t* errorMCode = nullptr;         // source text at the time of the error
  uint32_t trapRunning = 0;              // running its error-trap code
  // 1 while the line the frame runs is its trap code itself (not a routine
  // line it went on to by GOTO): clearing $ECODE there leaves trapRunning
  // set, and the end of this line is the end of the trap code.
  uint32_t trapLine = 0;
  uint32_t errorFrameType = 0;           // frameType at the error; 0: nothing recorded
  uint8_t* eTrap = nullptr;              // $ETRAP set or NEWed here; null: inherited
  uint8_t* nakedCopy = nullptr;          // naked indicator saved for this level
  // Never the same for two levels entered (0: the bottom frame): a binding
  // noted as decided at this level holds only while the level it saw lives.
  uint64_t serial = 0;
};

// Heap texts of the frames.
uint8_t* HeapTextCopy(const void* bytes, size_t length);  // shared empty value for ""
uint8_t* HeapValueCopy(const ORXValue* v);                // whole image; "" shared
void FreeHeapText(uint8_t*& text);                        // skips the shared value
bool IsSharedEmpty(const uint8_t* text);
inline const ORXValue* HeapTextValue(const uint8_t* text) { return AsValue(text); }

// The deepest level reached since $ECODE was last cleared ($STACK(-1)).
extern uint32_t gDeepestFrameLevel;

}  // namespace orx
