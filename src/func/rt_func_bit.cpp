// rt_func_bit.cpp - bit strings of the $BIT family (format and contract in
// rt_func_bit.h).
//
// Every bit-string argument is first read by ReadBitString, which checks the
// whole value against its form before any byte of it is used: the count
// against the limit, the plain byte count against the count, and a packed
// form by walking its runs (without writing) to the exact expanded length.
// Only then are bytes read, so a damaged value can never be read past its
// end nor make a function write past its buffers.
//
// The scratch buffer gBitScratch holds one expanded packed operand or the
// output of one packing at a time; a function never needs two there at once
// ($BITLOGIC's and and or expand the shorter operand straight into their
// result). Results are pushed on the string stack only when complete.
//
// Job thread only: the scratch buffer is process-wide and unguarded.
#include "func/rt_func_bit.h"

#include <array>
#include <cstring>

#include "rt_error.h"

namespace orx {

namespace {

uint8_t gBitScratch[kMaxUnpackedBytes + 1];

constexpr std::array<uint8_t, 256> MakePopulation() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    for (int b = i; b != 0; b >>= 1) n += b & 1;
    table[static_cast<size_t>(i)] = static_cast<uint8_t>(n);
  }
  return table;
}
// Ones in each byte value.
constexpr std::array<uint8_t, 256> kPopulation = MakePopulation();
// The low k bits (index k = 1..7; index 0, a full byte, is all bits).
constexpr uint8_t kLowBits[8] = {0xFF, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};

constexpr int32_t BytesFor(int32_t bits) { return (bits + 7) / 8; }

// The mask of the used bits of the last byte of a string of `bits` bits.
constexpr uint8_t LastByteMask(int32_t bits) { return kLowBits[bits % 8]; }

// A validated non-empty bit string.
struct BitView {
  int32_t count = 0;              // bits
  const uint8_t* data = nullptr;  // the bytes behind the count (plain bytes or packed runs)
  int32_t dataLength = 0;
  bool packed = false;
  int32_t Bytes() const { return BytesFor(count); }
};

int32_t ReadCount(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | p[i];
  return static_cast<int32_t>(u);
}

void WriteCount(uint8_t* p, int32_t n) {
  const auto u = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Checks a bit-string argument; false for the bit string without bits (null
// or the empty string), else its view.
bool ReadBitString(const ORXValue* value, BitView* view) {
  if (value == nullptr) return false;
  if (!IsString(value)) throw RaiseZError(ZErrorCode::InvalidBitString, place::BitStringNotString);
  const int32_t length = StringLength(value);
  if (length == 0) return false;
  if (length < kBitStringHeader) throw RaiseZError(ZErrorCode::InvalidBitString, place::BitStringTooShort);
  const uint8_t* p = StringData(value);
  const int32_t n = ReadCount(p);
  if (n > kMaxBitCount || n < -kMaxBitCount) {
    throw RaiseZError(ZErrorCode::InvalidBitString, place::BitStringCountTooLarge);
  }
  view->packed = n < 0;
  view->count = view->packed ? -n : n;
  view->data = p + kBitStringHeader;
  view->dataLength = length - kBitStringHeader;
  if (!view->packed) {
    if (view->dataLength != view->Bytes()) {
      throw RaiseZError(ZErrorCode::InvalidBitString, place::BitStringPlainLength);
    }
  } else if (UnpackBitString(view->data, view->dataLength, nullptr, view->Bytes()) != view->Bytes()) {
    throw RaiseZError(ZErrorCode::InvalidBitString, place::BitStringPackedLength);
  }
  return true;
}

// The plain bytes of a validated view: its own bytes, or the packed runs
// expanded into `room` (at least view.Bytes() bytes).
const uint8_t* PlainBytes(const BitView& view, uint8_t* room) {
  if (!view.packed) return view.data;
  UnpackBitString(view.data, view.dataLength, room, view.Bytes());
  return room;
}

// A new plain bit string of `count` bits, its bytes zero.
ORXValue* PushPlainBitString(int32_t count) {
  const int32_t bytes = BytesFor(count);
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(kBitStringHeader + bytes));
  uint8_t* p = StringData(result);
  WriteCount(p, count);
  std::memset(p + kBitStringHeader, 0, static_cast<size_t>(bytes));
  return result;
}

bool BitAt(const uint8_t* bytes, int32_t position) {
  return (bytes[(position - 1) / 8] >> ((position - 1) % 8) & 1) != 0;
}

// The first position from `from` up to `to` holding `wanted`, else 0.
// Bytes that cannot hold it are passed whole.
int32_t FindForward(const uint8_t* bytes, int32_t from, int32_t to, bool wanted) {
  const uint8_t skip = wanted ? 0x00 : 0xFF;
  int32_t at = from;
  while (at <= to) {
    if ((at - 1) % 8 == 0 && bytes[(at - 1) / 8] == skip) {
      at += 8;
      continue;
    }
    if (BitAt(bytes, at) == wanted) return at;
    ++at;
  }
  return 0;
}

// The first position from `from` down to 1 holding `wanted`, else 0.
int32_t FindBackward(const uint8_t* bytes, int32_t from, bool wanted) {
  const uint8_t skip = wanted ? 0x00 : 0xFF;
  int32_t at = from;
  while (at >= 1) {
    if (at % 8 == 0 && bytes[(at - 1) / 8] == skip) {
      at -= 8;
      continue;
    }
    if (BitAt(bytes, at) == wanted) return at;
    --at;
  }
  return 0;
}

enum class Combine { kAnd, kOr };

const ORXValue* BitLogicCombine(const ORXValue* a, const ORXValue* b, Combine op) {
  BitView va;  // stays without bits for the empty operand
  BitView vb;
  ReadBitString(a, &va);
  ReadBitString(b, &vb);
  const BitView& shorter = va.count <= vb.count ? va : vb;
  const BitView& longer = va.count <= vb.count ? vb : va;
  ORXValue* result = PushPlainBitString(longer.count);
  uint8_t* out = StringData(result) + kBitStringHeader;
  const int32_t shortBytes = shorter.Bytes();
  if (shortBytes > 0) {
    if (shorter.packed) {
      UnpackBitString(shorter.data, shorter.dataLength, out, shortBytes);
    } else {
      std::memcpy(out, shorter.data, static_cast<size_t>(shortBytes));
    }
    out[shortBytes - 1] &= LastByteMask(shorter.count);
  }
  const int32_t longBytes = longer.Bytes();
  if (longBytes > 0) {
    const uint8_t* in = PlainBytes(longer, gBitScratch);
    if (op == Combine::kAnd) {
      for (int32_t i = 0; i < longBytes; ++i) out[i] &= in[i];
    } else {
      for (int32_t i = 0; i < longBytes; ++i) out[i] |= in[i];
    }
    out[longBytes - 1] &= LastByteMask(longer.count);
  }
  return result;
}

}  // namespace

int32_t PackBitString(const uint8_t* bytes, int32_t n, uint8_t* out) {
  constexpr int32_t kMaxRun = 127;
  int32_t used = 0;
  // Room for `k` more output bytes, or failure.
  const auto fits = [&](int32_t k) { return k <= kMaxBitBytes - used; };
  // Byte i, those beyond the input counting as 0x00 (the literal-run stop test).
  const auto at = [&](int32_t i) -> uint8_t { return i < n ? bytes[i] : 0x00; };
  int32_t i = 0;
  while (i < n) {
    const int32_t left = n - i;
    if (left <= 3) {
      if (left == 3 && bytes[i] == bytes[i + 1] && bytes[i] == bytes[i + 2]) {
        if (!fits(2)) return -1;
        out[used++] = 0xFE;  // a repeat run of 3
        out[used++] = bytes[i];
      } else {
        if (!fits(1 + left)) return -1;
        out[used++] = static_cast<uint8_t>(left - 1);
        std::memcpy(out + used, bytes + i, static_cast<size_t>(left));
        used += left;
      }
      break;
    }
    if (bytes[i] == bytes[i + 1] && bytes[i] == bytes[i + 2]) {
      int32_t run = 3;
      while (run < kMaxRun && i + run < n && bytes[i + run] == bytes[i]) ++run;
      if (!fits(2)) return -1;
      out[used++] = static_cast<uint8_t>(257 - run);
      out[used++] = bytes[i];
      i += run;
      continue;
    }
    // A literal run up to the first byte at which three equal bytes begin.
    int32_t run = 1;
    while (run < kMaxRun && i + run < n) {
      const int32_t j = i + run;
      if (at(j) == at(j + 1) && at(j) == at(j + 2)) break;
      ++run;
    }
    if (!fits(1 + run)) return -1;
    out[used++] = static_cast<uint8_t>(run - 1);
    std::memcpy(out + used, bytes + i, static_cast<size_t>(run));
    used += run;
    i += run;
  }
  return used;
}

int32_t UnpackBitString(const uint8_t* packed, int32_t n, uint8_t* destination, int32_t capacity) {
  int32_t in = 0;
  int32_t out = 0;
  while (in < n) {
    const uint8_t control = packed[in++];
    if (control < 128) {
      const int32_t literal = control + 1;
      if (literal > n - in || literal > capacity - out) return -1;
      if (destination != nullptr) std::memcpy(destination + out, packed + in, static_cast<size_t>(literal));
      in += literal;
      out += literal;
    } else {
      const int32_t repeat = 257 - control;
      if (in >= n || repeat > capacity - out) return -1;
      if (destination != nullptr) std::memset(destination + out, packed[in], static_cast<size_t>(repeat));
      ++in;
      out += repeat;
    }
  }
  return out;
}

const ORXValue* FuncBit(const ORXValue* bits, const ORXValue* position) {
  BitView view;
  if (!ReadBitString(bits, &view)) return PushInt32(0);
  const int32_t at = position == nullptr ? 0 : ValueToInt32(position);
  if (at < 1) throw RaiseZError(ZErrorCode::Range, place::BitPositionTooSmall, PushInt32(at));
  if (at > kMaxBitCount) throw RaiseZError(ZErrorCode::Range, place::BitPositionTooLarge, PushInt32(at));
  if (at > view.count) return PushInt32(0);
  return PushInt32(BitAt(PlainBytes(view, gBitScratch), at) ? 1 : 0);
}

const ORXValue* FuncBitCount(const ORXValue* bits, const ORXValue* bitValue) {
  BitView view;
  if (!ReadBitString(bits, &view)) return PushInt32(0);
  if (bitValue == nullptr) return PushInt32(view.count);
  const int32_t bytes = view.Bytes();
  int32_t ones = 0;
  if (bytes > 0) {
    const uint8_t* p = PlainBytes(view, gBitScratch);
    for (int32_t i = 0; i + 1 < bytes; ++i) ones += kPopulation[p[i]];
    ones += kPopulation[p[bytes - 1] & LastByteMask(view.count)];
  }
  return PushInt32(ValueToInt32(bitValue) != 0 ? ones : view.count - ones);
}

const ORXValue* FuncBitFind(const ORXValue* bits, const ORXValue* bitValue, const ORXValue* start,
                            const ORXValue* direction) {
  BitView view;
  if (!ReadBitString(bits, &view)) return PushInt32(0);
  const bool wanted = bitValue != nullptr && ValueIsTrue(bitValue);
  int32_t from = start == nullptr ? 1 : ValueToInt32(start);
  if (from < 1) from = 1;
  const int32_t way = direction == nullptr ? 1 : ValueToInt32(direction);
  if (way != 1 && way != -1) throw RaiseZError(ZErrorCode::Function, place::BitFindBadDirection, PushInt32(way));
  if (view.count == 0) return PushInt32(0);
  const uint8_t* p = PlainBytes(view, gBitScratch);
  if (way == 1) return PushInt32(from > view.count ? 0 : FindForward(p, from, view.count, wanted));
  return PushInt32(FindBackward(p, from > view.count ? view.count : from, wanted));
}

const ORXValue* BitLogicNot(const ORXValue* bits) {
  BitView view;
  if (!ReadBitString(bits, &view)) return EmptyValue();
  ORXValue* result = PushPlainBitString(view.count);
  const int32_t bytes = view.Bytes();
  if (bytes > 0) {
    uint8_t* out = StringData(result) + kBitStringHeader;
    const uint8_t* in = PlainBytes(view, gBitScratch);
    for (int32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
    out[bytes - 1] &= LastByteMask(view.count);
  }
  return result;
}

const ORXValue* BitLogicAnd(const ORXValue* a, const ORXValue* b) { return BitLogicCombine(a, b, Combine::kAnd); }

const ORXValue* BitLogicOr(const ORXValue* a, const ORXValue* b) { return BitLogicCombine(a, b, Combine::kOr); }

const ORXValue* BitStringPack(const ORXValue* bits) {
  BitView view;
  if (!ReadBitString(bits, &view)) return EmptyValue();
  if (view.packed) return bits;
  const int32_t packed = PackBitString(view.data, view.dataLength, gBitScratch);
  if (packed < 0 || packed > view.dataLength - kBitStringHeader) return bits;
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(kBitStringHeader + packed));
  WriteCount(StringData(result), -view.count);
  std::memcpy(StringData(result) + kBitStringHeader, gBitScratch, static_cast<size_t>(packed));
  return result;
}

const ORXValue* FuncBitSet(const ORXValue* current, int32_t position, const ORXValue* bitValue,
                           int32_t* previousBit) {
  if (position < 1 || position > kMaxBitCount) {
    throw RaiseZError(ZErrorCode::Range, place::BitSetPositionOutOfRange, PushInt32(position));
  }
  const bool on = bitValue != nullptr && ValueToInt32(bitValue) != 0;
  const int32_t index = (position - 1) / 8;
  const auto mask = static_cast<uint8_t>(1u << ((position - 1) % 8));
  BitView view;
  if (!ReadBitString(current, &view)) {
    // A new bit string of exactly `position` bits, packed when that pays.
    if (previousBit != nullptr) *previousBit = 0;
    const StringStackMark mark = MarkStringStack();
    ORXValue* plain = PushPlainBitString(position);
    uint8_t* bytes = StringData(plain) + kBitStringHeader;
    if (on) bytes[index] = mask;
    const int32_t plainBytes = BytesFor(position);
    const int32_t packed = PackBitString(bytes, plainBytes, gBitScratch);
    if (packed < 0 || packed > plainBytes - kBitStringHeader) return plain;
    RestoreStringStack(mark);
    ORXValue* result = PushStringSpace(static_cast<uint32_t>(kBitStringHeader + packed));
    WriteCount(StringData(result), -position);
    std::memcpy(StringData(result) + kBitStringHeader, gBitScratch, static_cast<size_t>(packed));
    return result;
  }
  // The plain bytes of the old value, then zero bytes up to the position.
  const int32_t oldBytes = view.Bytes();
  const int32_t count = view.count > position ? view.count : position;
  ORXValue* result = PushPlainBitString(count);
  uint8_t* bytes = StringData(result) + kBitStringHeader;
  if (oldBytes > 0) {
    if (view.packed) {
      UnpackBitString(view.data, view.dataLength, bytes, oldBytes);
    } else {
      std::memcpy(bytes, view.data, static_cast<size_t>(oldBytes));
    }
    // Bits beyond the old count read as 0.
    bytes[oldBytes - 1] &= LastByteMask(view.count);
  }
  if (previousBit != nullptr) *previousBit = (bytes[index] & mask) != 0 ? 1 : 0;
  if (on) {
    bytes[index] |= mask;
  } else {
    bytes[index] &= static_cast<uint8_t>(~mask);
  }
  return result;
}

}  // namespace orx
