// rt_crc.h - checksums and digests: the CRC-32 of every stored structure and
// the M function $ZCRC.
//
// Owns three 256-entry lookup tables, each built at compile time from a
// reflected polynomial (entry i is the table-driven CRC of the one byte i):
//   kCrc32Table  32-bit entries, polynomial 0xEDB88320 (IEEE 802.3 / zlib)
//   kCrc16Table  16-bit entries, polynomial 0xA001
//   kCcittTable  16-bit entries, polynomial 0x8408
// and an MD5 digest (RFC 1321) whose context lives on the caller's stack for
// one computation.
//
// The tables are constant data: any thread may read them. `Crc32` and
// `Crc32Update` touch nothing else and are called by the storage layers from
// whichever thread writes or checks a block. `FuncZCrc` pushes its result on
// the string stack and so runs on the job's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rt_var.h"

namespace orx {

namespace crc_detail {

// Entry i: the byte i shifted through the register eight times, low bit first.
template <typename Word>
constexpr std::array<Word, 256> MakeReflectedTable(Word polynomial) {
  std::array<Word, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    Word reg = static_cast<Word>(i);
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1u) ? static_cast<Word>((reg >> 1) ^ polynomial) : static_cast<Word>(reg >> 1);
    }
    table[i] = reg;
  }
  return table;
}

}  // namespace crc_detail

inline constexpr std::array<uint32_t, 256> kCrc32Table =
    crc_detail::MakeReflectedTable<uint32_t>(0xEDB88320u);
inline constexpr std::array<uint16_t, 256> kCrc16Table =
    crc_detail::MakeReflectedTable<uint16_t>(0xA001u);
inline constexpr std::array<uint16_t, 256> kCcittTable =
    crc_detail::MakeReflectedTable<uint16_t>(0x8408u);

static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);
static_assert(kCrc16Table[1] == 0xC0C1u && kCrc16Table[255] == 0x4040u);
static_assert(kCcittTable[1] == 0x1189u && kCcittTable[255] == 0x0F78u);

// The CRC-32 register before any byte; the finished CRC is the register inverted.
inline constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// Runs the CRC-32 register over n bytes, with no inversion on entry or exit.
// Blocks checksummed in pieces give the same register as the whole:
// ~Crc32Update(kCrc32Start, p, n) == Crc32(p, n). Short runs take one table
// lookup per byte; long ones (a whole block) go through zlib's word-wide
// loop, which computes the same polynomial several times faster.
uint32_t Crc32UpdateLong(uint32_t reg, const uint8_t* bytes, size_t n);

inline uint32_t Crc32Update(uint32_t reg, const uint8_t* bytes, size_t n) {
  if (n >= 64) return Crc32UpdateLong(reg, bytes, n);
  for (size_t i = 0; i < n; ++i) {
    reg = kCrc32Table[(bytes[i] ^ reg) & 0xFFu] ^ (reg >> 8);
  }
  return reg;
}

// The CRC-32 of IEEE 802.3 and zlib over length bytes; 0 when length <= 0.
uint32_t Crc32(const void* bytes, int32_t length);

// ---------------------------------------------------------------------------
// MD5 (RFC 1321).

struct Md5Context {
  uint64_t bitCount = 0;    // message length so far, in bits (modulo 2^64)
  uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};  // A B C D
  uint8_t buffer[64] = {};  // the partial input block; bitCount / 8 % 64 bytes are used
  uint8_t digest[16] = {};  // written by Md5Final
};

// Folds one 64-byte block into the chaining words.
void Md5Transform(uint32_t state[4], const uint8_t block[64]);
// Adds n message bytes.
void Md5Update(Md5Context& ctx, const uint8_t* bytes, size_t n);
// Pads, appends the bit count and writes the digest; the context is spent.
void Md5Final(Md5Context& ctx);

// ---------------------------------------------------------------------------
// $ZCRC(data, mode[, seed]): seed is null when the call has two arguments.
// Returns a pushed value: the MD5 digest as 32 upper-case hex digits, or the
// unsigned 32-bit checksum as an int32 below 2,147,483,647, else as an int64.
// FUNCTION for an unknown mode and for a seed given with "MD5".
const ORXValue* FuncZCrc(const ORXValue* data, const ORXValue* mode, const ORXValue* seed);

}  // namespace orx
