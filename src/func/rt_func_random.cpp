// rt_func_random.cpp - $RANDOM (contract in rt_func_random.h).
//
// The numbers come from the C run time's rand(): four draws give the four
// bytes of a 32-bit value (the low byte of each draw, the first draw in the
// lowest byte), so the result does not depend on how many bits RAND_MAX
// has. The generator is seeded once per process; the flag that says so is
// atomic, so two threads never both seed it.
#include "func/rt_func_random.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace orx {

namespace {

constexpr int32_t kMErrorRandomBelowOne = 3;
std::atomic<bool> gGeneratorSeeded{false};

uint32_t DrawBits() {
  if (!gGeneratorSeeded.exchange(true)) std::srand(static_cast<unsigned>(std::time(nullptr)));
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= (static_cast<uint32_t>(std::rand()) & 0xFFu) << (8 * i);
  return bits & 0x7FFFFFFFu;
}

}  // namespace

const ORXValue* FuncRandom(const ORXValue* limit) {
  int32_t n;
  {
    StringStackGuard guard;  // the numeric reading may push
    n = ValueToInt32(limit);
  }
  if (n < 1) throw RaiseMError(kMErrorRandomBelowOne, ZErrorCode::Function, place::RandomBelowOne);
  const int32_t r = static_cast<int32_t>(DrawBits() % static_cast<uint32_t>(n));
  if (r == 0) return ZeroValue();
  if (r == 1) return OneValue();
  return PushInt32(r);
}

}  // namespace orx
