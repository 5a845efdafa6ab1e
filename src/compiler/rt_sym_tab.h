// rt_sym_tab.h - the literal pool of a compilation and the label table.
//
// LiteralPool: 32,768 bytes of value images back to back without gaps
// (strings for names and string constants, int32/int64/double images for
// numeric constants); the pool fill of the CompileContext counts the bytes in
// use. Code refers to an entry by the byte offset of its image, always below
// 32,768. Every image is stored once: interning compares whole images byte
// for byte, so a name and a string constant with the same bytes share one
// entry while the number 1 and the string "1" do not. The pool is copied
// whole into the routine object.
//
// LabelTable: one process-wide array of at most 2,729 LabelEntry records,
// filled while one routine is compiled (the label count of the context says
// how many are in use) and overwritten by the next compilation. A LabelEntry
// is 6 bytes, the same in memory and in the routine object:
//
//   offset  size  field
//   0       u16   pool offset of the label's name (a string image)
//   2       u16   offset of the label's LineRecord within the routine's code
//   4       i16   number of formal parameters; -1 without a formal list
//
// Errors: a full pool raises M75 (Z sub-code 1) and leaves the pool as it
// was; a second label of one name raises M57 with LABELREDEF (Z error 25); a
// full label table raises MAXOBJCODE (Z error 18).
//
// Job thread only; the label table is unlocked because only one routine is
// compiled at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rt_var.h"

namespace orx {

inline constexpr int32_t kLiteralPoolSize = 32768;
inline constexpr uint32_t kMaxLabels = 2729;
inline constexpr size_t kLabelEntrySize = 6;

struct LiteralPool {
  uint8_t bytes[kLiteralPoolSize];
};

struct LabelEntry {
  uint16_t name;     // pool offset of the name
  uint16_t line;     // offset of the LineRecord in the routine's code
  int16_t formals;   // formal count, -1 without a formal list
};
static_assert(sizeof(LabelEntry) == kLabelEntrySize, "a label entry is 6 bytes");

// The on-disk form of an entry, field by field.
inline void WriteLabelEntry(uint8_t* out, const LabelEntry& entry) {
  std::memcpy(out, &entry.name, 2);
  std::memcpy(out + 2, &entry.line, 2);
  std::memcpy(out + 4, &entry.formals, 2);
}
inline LabelEntry ReadLabelEntry(const uint8_t* in) {
  LabelEntry entry;
  std::memcpy(&entry.name, in, 2);
  std::memcpy(&entry.line, in + 2, 2);
  std::memcpy(&entry.formals, in + 4, 2);
  return entry;
}

// The process-wide label table; entries [0, label count) are in use.
LabelEntry* LabelTableEntries();

struct CompileContext;

// Interns a string or number image; returns its pool offset. M75 when the
// pool fill plus the image size exceeds 32,768.
uint16_t InternValue(CompileContext& ctx, const ORXValue* value);
// Interns bytes as a string image (case matters); returns its pool offset.
// M75 when the pool fill plus the length plus 2 exceeds 32,768.
uint16_t InternName(CompileContext& ctx, const uint8_t* bytes, size_t length);

// Adds a label of the routine being compiled: interns its name, then raises
// LABELREDEF when the table already has that name, MAXOBJCODE when it holds
// 2,729 entries, else appends {name, line, formals} and raises the label
// count of the context.
void AddLabel(CompileContext& ctx, const uint8_t* name, size_t length, uint16_t lineOffset,
              int16_t formals);

}  // namespace orx
