// rt_etrap.h - the error-trap state kept in the frames: $ECODE texts, the
// records that freeze every live frame at an error for $STACK, and $ETRAP.
//
// The first error after $ECODE was cleared records every live frame (its
// type, place and source line); later errors only add frames pushed since.
// SET $ECODE="" forgets the records. $ETRAP belongs to the frame that set or
// NEWed it; the visible one is the nearest at or below the current level.
// Job thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt_var.h"

namespace orx {

struct JobFrame;

// Set whenever $ETRAP is set or NEWed; the interpreter's error entry reads
// and clears it.
extern uint32_t gTrapChangedFlag;

// Fills a frame's error record from its current state.
void RecordFrameErrorInfo(JobFrame& frame, uint32_t level);
// Records every frame from level 0 up to the current one not yet recorded.
void RecordLiveFrames();
// The current frame's $ECODE text := the text; then records the frames.
void SetECodeText(const char* text, size_t length);
// As SetECodeText for a whole value image.
void SetECodeValue(const ORXValue* value);
// SET $ECODE="": $ECODE and the frames' error records go, and the levels
// from the current one down to the first whose trap code's own line still
// runs stop counting as running trap code.
void ClearECode();
// $ECODE as a pushed string.
const ORXValue* GetECode();
// True when the error being handled is the INTERRUPT of a break (Ctrl+C):
// no trap takes it, so trap code cannot keep a program from stopping.
bool ErrorIsBreak();

// $ETRAP operations.
void SetFrameETrap(const ORXValue* value);  // the current level's own $ETRAP
void NewETrap();                            // NEW $ETRAP
void SetETrap(const ORXValue* value);       // SET $ETRAP
bool HasETrap();                            // visible, present and not ""
const ORXValue* GetETrap();                 // visible $ETRAP as a pushed string

// Raises COMMAND for an interpreter stack that is out of step; never returns.
[[noreturn]] void RaiseFrameError();

// Order of two label entries of a routine being compiled: each entry begins
// with the u16 offset of its name in the literal pool; the names compare by
// the collation weights.
int32_t CompareLabelEntries(const uint8_t* pool, const uint8_t* a, const uint8_t* b);

}  // namespace orx
