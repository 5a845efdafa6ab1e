// rt_crc.cpp - the CRC-32 of stored structures, the MD5 digest and $ZCRC.
//
// Crc32 is the one checksum of datafile blocks, before-image records, routine
// objects and backup files; it must stay equal to the IEEE 802.3 / zlib CRC-32
// because those checksums are stored on disk. The storage layers may run
// Crc32Update inline over their byte ranges and get the same value.
//
// Crc32 and the MD5 routines are pure and may be called from any thread.
// FuncZCrc converts its arguments and pushes its result on the string stack,
// so it runs on the job's thread only. It leaves exactly one value pushed: the
// temporaries of the conversions are dropped before the result is pushed.
#include "core/rt_crc.h"

#include <zlib.h>

#include <cstring>

#include "rt_error.h"

namespace orx {

uint32_t Crc32UpdateLong(uint32_t reg, const uint8_t* bytes, size_t n) {
  // zlib inverts the register on entry and on exit; undo both. It takes at
  // most a uInt of length per call.
  uLong crc = ~reg & 0xFFFFFFFFu;
  while (n > 0) {
    const size_t part = n > 0x40000000u ? 0x40000000u : n;
    crc = crc32(crc, bytes, static_cast<uInt>(part));
    bytes += part;
    n -= part;
  }
  return ~static_cast<uint32_t>(crc);
}

uint32_t Crc32(const void* bytes, int32_t length) {
  if (length <= 0) return 0;
  return ~Crc32Update(kCrc32Start, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------
// MD5. Words are little-endian throughout: message words, the bit count and
// the digest bytes.

namespace {

// floor(abs(sin(i + 1)) * 2^32) for the 64 steps.
constexpr uint32_t kMd5Sines[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu,
    0xF57C0FAFu, 0x4787C62Au, 0xA8304613u, 0xFD469501u,
    0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu,
    0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u,
    0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu,
    0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu,
    0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au,
    0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu,
    0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u,
    0x289B7EC6u, 0xEAA127FAu, 0xD4EF3085u, 0x04881D05u,
    0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u,
    0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u,
    0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u,
};

// Left-rotation counts: four per round, repeated over the round's 16 steps.
constexpr int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe32(uint8_t* p, uint32_t x) {
  p[0] = static_cast<uint8_t>(x);
  p[1] = static_cast<uint8_t>(x >> 8);
  p[2] = static_cast<uint8_t>(x >> 16);
  p[3] = static_cast<uint8_t>(x >> 24);
}

}  // namespace

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i >> 4;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        word = (5 * i + 1) & 15;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) & 15;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) & 15;
        break;
    }
    const uint32_t rotated = RotateLeft(a + f + kMd5Sines[i] + m[word], kMd5Shifts[round][i & 3]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Update(Md5Context& ctx, const uint8_t* bytes, size_t n) {
  size_t used = static_cast<size_t>((ctx.bitCount >> 3) & 63);
  ctx.bitCount += static_cast<uint64_t>(n) << 3;

  if (used != 0) {
    const size_t room = 64 - used;
    if (n < room) {
      std::memcpy(ctx.buffer + used, bytes, n);
      return;
    }
    std::memcpy(ctx.buffer + used, bytes, room);
    Md5Transform(ctx.state, ctx.buffer);
    bytes += room;
    n -= room;
  }
  for (; n >= 64; bytes += 64, n -= 64) Md5Transform(ctx.state, bytes);
  if (n != 0) std::memcpy(ctx.buffer, bytes, n);
}

void Md5Final(Md5Context& ctx) {
  // A 0x80 byte, zeros up to 56 bytes modulo 64, then the bit count of the
  // message (taken before the padding is added).
  uint8_t lengthBytes[8];
  StoreLe32(lengthBytes, static_cast<uint32_t>(ctx.bitCount));
  StoreLe32(lengthBytes + 4, static_cast<uint32_t>(ctx.bitCount >> 32));

  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t used = static_cast<size_t>((ctx.bitCount >> 3) & 63);
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  Md5Update(ctx, kPadding, padLength);
  Md5Update(ctx, lengthBytes, 8);

  for (int i = 0; i < 4; ++i) StoreLe32(ctx.digest + 4 * i, ctx.state[i]);
}

// ---------------------------------------------------------------------------
// $ZCRC.

namespace {

enum class ZCrcMode { Md5, Sum, Xor, Crc16, Crc32, Ccitt, Unknown };

struct ZCrcModeName {
  const char* name;  // upper case
  ZCrcMode mode;
};

constexpr ZCrcModeName kZCrcModes[] = {
    {"MD5", ZCrcMode::Md5},   {"SUM", ZCrcMode::Sum},   {"XOR", ZCrcMode::Xor},
    {"16", ZCrcMode::Crc16},  {"32", ZCrcMode::Crc32},  {"CCITT", ZCrcMode::Ccitt},
};

inline uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// The mode whose name equals the text ignoring ASCII case, at exactly its length.
ZCrcMode MatchZCrcMode(const uint8_t* text, size_t n) {
  for (const ZCrcModeName& entry : kZCrcModes) {
    if (std::strlen(entry.name) != n) continue;
    size_t i = 0;
    while (i < n && AsciiUpper(text[i]) == static_cast<uint8_t>(entry.name[i])) ++i;
    if (i == n) return entry.mode;
  }
  return ZCrcMode::Unknown;
}

// The 16-bit CRCs: the register starts from the whole seed word and is cut to
// 16 bits by the first byte; there is no final inversion.
uint32_t Crc16Register(const std::array<uint16_t, 256>& table, uint32_t reg, const uint8_t* p,
                       size_t n) {
  for (size_t i = 0; i < n; ++i) reg = ((reg >> 8) & 0xFFFFu) ^ table[(p[i] ^ reg) & 0xFFu];
  return reg;
}

}  // namespace

const ORXValue* FuncZCrc(const ORXValue* data, const ORXValue* mode, const ORXValue* seed) {
  const StringStackMark mark = MarkStringStack();

  uint32_t seedWord = 0;
  if (seed != nullptr) {
    const ORXValue* seed64 = nullptr;
    ToInt64(seed, &seed64);
    seedWord = static_cast<uint32_t>(static_cast<uint64_t>(IntegerOf(seed64)));
  }
  const ORXValue* dataText = nullptr;
  ToStringValue(data, &dataText);
  const ORXValue* modeText = nullptr;
  ToStringValue(mode, &modeText);

  const uint8_t* bytes = StringData(dataText);
  const size_t n = StringLength(dataText);
  uint32_t result = 0;

  switch (MatchZCrcMode(StringData(modeText), StringLength(modeText))) {
    case ZCrcMode::Md5: {
      if (seed != nullptr) throw RaiseZError(ZErrorCode::Function, place::ZCrcSeedWithMd5);
      Md5Context ctx;
      Md5Update(ctx, bytes, n);
      Md5Final(ctx);
      static constexpr char kHexDigits[] = "0123456789ABCDEF";
      char hex[32];
      for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kHexDigits[ctx.digest[i] >> 4];
        hex[2 * i + 1] = kHexDigits[ctx.digest[i] & 15];
      }
      RestoreStringStack(mark);
      return MakeStringValue(hex, sizeof hex);
    }
    case ZCrcMode::Sum:
      result = seedWord;
      for (size_t i = 0; i < n; ++i) result += bytes[i];
      break;
    case ZCrcMode::Xor:
      result = seedWord;
      for (size_t i = 0; i < n; ++i) result = (bytes[i] ^ result) & 0xFFu;
      break;
    case ZCrcMode::Crc16:
      result = Crc16Register(kCrc16Table, seedWord, bytes, n);
      break;
    case ZCrcMode::Crc32:
      result = ~Crc32Update(seed != nullptr ? seedWord : kCrc32Start, bytes, n);
      break;
    case ZCrcMode::Ccitt:
      result = Crc16Register(kCcittTable, seedWord, bytes, n);
      break;
    case ZCrcMode::Unknown:
      throw RaiseZError(ZErrorCode::Function, place::ZCrcBadMode);
  }

  RestoreStringStack(mark);
  if (result < 2147483647u) return PushInt32(static_cast<int32_t>(result));
  return PushInt64(static_cast<int64_t>(result));
}

}  // namespace orx
