// rt_sym_tab.cpp - interning into the literal pool; the label table.
//
// The pool is searched linearly (it holds at most 32 KB) from offset 0,
// entry by entry, each entry's size taken from its head. Entries are only
// ever appended, so earlier offsets stay valid for the whole compilation.
// Job thread only.
#include "compiler/rt_sym_tab.h"

#include <cassert>
#include <cstring>

#include "compiler/rt_compile.h"
#include "rt_error.h"

namespace orx {

namespace {

LabelEntry gLabelTable[kMaxLabels];

// Size of the image at `offset` of the pool, or 0 when it cannot be an entry
// (a head of no stored kind, or an image running past the fill).
int32_t EntrySize(const CompileContext& ctx, int32_t offset) {
  if (offset + 2 > ctx.poolFill) return 0;
  const int32_t size = ValueSize(AsValue(ctx.pool.bytes + offset));
  if (size <= 0 || offset + size > ctx.poolFill) return 0;
  return size;
}

// Offset of the entry whose whole image equals `image`, or -1.
int32_t FindEntry(const CompileContext& ctx, const uint8_t* image, int32_t size) {
  int32_t offset = 0;
  while (offset < ctx.poolFill) {
    const int32_t entry = EntrySize(ctx, offset);
    if (entry == 0) break;
    if (entry == size && std::memcmp(ctx.pool.bytes + offset, image, size) == 0) return offset;
    offset += entry;
  }
  return -1;
}

}  // namespace

LabelEntry* LabelTableEntries() { return gLabelTable; }

uint16_t InternValue(CompileContext& ctx, const ORXValue* value) {
  assert(IsStringOrNumber(value));
  const int32_t size = ValueSize(value);
  if (ctx.poolFill + size > kLiteralPoolSize) {
    throw RaiseMError(75, ZErrorCode::MaxString, place::LiteralPoolFullValue);
  }
  const int32_t found = FindEntry(ctx, ValueBytes(value), size);
  if (found >= 0) return static_cast<uint16_t>(found);
  const int32_t offset = ctx.poolFill;
  std::memcpy(ctx.pool.bytes + offset, ValueBytes(value), size);
  ctx.poolFill += size;
  return static_cast<uint16_t>(offset);
}

uint16_t InternName(CompileContext& ctx, const uint8_t* bytes, size_t length) {
  assert(length <= kMaxStringLength);
  if (static_cast<size_t>(ctx.poolFill) + length + 2 > static_cast<size_t>(kLiteralPoolSize)) {
    throw RaiseMError(75, ZErrorCode::MaxString, place::LiteralPoolFullName);
  }
  const uint16_t head = static_cast<uint16_t>(length);
  int32_t offset = 0;
  while (offset < ctx.poolFill) {
    const int32_t entry = EntrySize(ctx, offset);
    if (entry == 0) break;
    uint16_t entryHead;
    std::memcpy(&entryHead, ctx.pool.bytes + offset, 2);
    if (entryHead == head && std::memcmp(ctx.pool.bytes + offset + 2, bytes, length) == 0) {
      return static_cast<uint16_t>(offset);
    }
    offset += entry;
  }
  offset = ctx.poolFill;
  std::memcpy(ctx.pool.bytes + offset, &head, 2);
  if (length != 0) std::memcpy(ctx.pool.bytes + offset + 2, bytes, length);
  ctx.poolFill += static_cast<int32_t>(length) + 2;
  return static_cast<uint16_t>(offset);
}

void AddLabel(CompileContext& ctx, const uint8_t* name, size_t length, uint16_t lineOffset,
              int16_t formals) {
  const uint16_t nameOffset = InternName(ctx, name, length);
  // One pool entry per distinct name, so equal offsets mean equal names
  // (exactly: A and a are different labels).
  const uint32_t inUse = ctx.labelCount < kMaxLabels ? ctx.labelCount : kMaxLabels;
  for (uint32_t i = 0; i < inUse; ++i) {
    if (gLabelTable[i].name == nameOffset) {
      throw RaiseMError(57, ZErrorCode::LabelRedef, place::LabelRedefined);
    }
  }
  if (ctx.labelCount >= kMaxLabels) {
    throw RaiseZError(ZErrorCode::MaxObjCode, place::LabelTableFull);
  }
  gLabelTable[ctx.labelCount] = LabelEntry{nameOffset, lineOffset, formals};
  ++ctx.labelCount;
}

}  // namespace orx
