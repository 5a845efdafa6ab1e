// Run-time core benchmarks: number reading and printing, arithmetic,
// collation compare and checksums, the operations every M line leans on.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/rt_binary_oper.h"
#include "core/rt_collate.h"
#include "core/rt_crc.h"
#include "core/rt_relation_oper.h"
#include "core/rt_gbl_key.h"
#include "rt_var.h"

namespace orx {
namespace {

// Each benchmark builds its inputs before the timed loop, then repeats one call on them and hands
// the result to DoNotOptimize so the compiler cannot drop it. Where M values are involved,
// InitStringStack comes first and the operands are made outside the loop's StringStackGuard, so
// they outlive each pass while the guard bounds what the call itself pushes. Number formatting and
// the checksum work on plain buffers and need no string stack. The last two cases compile M text
// without running it, reusing one compile context across passes.
const ORXValue* Str(const std::string& s) {
  return MakeStringValue(s.data(), static_cast<uint32_t>(s.size()));
}

void BM_NumericInterpretInteger(benchmark::State& state) {
  InitStringStack();
  const ORXValue* text = Str("1234567");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(NumericValueOf(text));
  }
}
BENCHMARK(BM_NumericInterpretInteger);

void BM_NumericInterpretDouble(benchmark::State& state) {
  InitStringStack();
  const ORXValue* text = Str("3.14159265358");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(NumericValueOf(text));
  }
}
BENCHMARK(BM_NumericInterpretDouble);

void BM_CanonicTest(benchmark::State& state) {
  InitStringStack();
  const ORXValue* text = Str("123456");
  for (auto _ : state) {
    StringStackGuard guard;
    // ToNumberValue needs a place to store a number through; only its return value is kept here,
    // so the pointer starts unset and is not read.
    const ORXValue* out;
    benchmark::DoNotOptimize(ToNumberValue(text, &out, kCanonicTest));
  }
}
BENCHMARK(BM_CanonicTest);

void BM_FormatDouble(benchmark::State& state) {
  char buf[64];
  double x = 2.0 / 3.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatNumber(buf, x));
  }
}
BENCHMARK(BM_FormatDouble);

void BM_AddIntegers(benchmark::State& state) {
  InitStringStack();
  const ORXValue* a = PushInt32(12345);
  const ORXValue* b = PushInt32(678);
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(OpAdd(a, b));
  }
}
BENCHMARK(BM_AddIntegers);

void BM_MultiplyDoubles(benchmark::State& state) {
  InitStringStack();
  const ORXValue* a = MakeDoubleValue(1.5);
  const ORXValue* b = MakeDoubleValue(2.25);
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(OpMultiply(a, b));
  }
}
BENCHMARK(BM_MultiplyDoubles);

void BM_AddNumericStrings(benchmark::State& state) {
  InitStringStack();
  // Same numbers as in BM_AddIntegers but held as text, so comparing the two figures shows what
  // reading the operands adds to the sum 13023.
  const ORXValue* a = Str("12345");
  const ORXValue* b = Str("678");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(OpAdd(a, b));
  }
}
BENCHMARK(BM_AddNumericStrings);

void BM_CollateStrings(benchmark::State& state) {
  InitStringStack();
  // The names share their first 18 characters and differ only in the 19th, so a left-to-right
  // compare cannot stop early.
  const ORXValue* a = Str("customer-name-00017");
  const ORXValue* b = Str("customer-name-00018");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(CollateCompare(a, b));
  }
}
BENCHMARK(BM_CollateStrings);

void BM_CollateNumericStrings(benchmark::State& state) {
  InitStringStack();
  const ORXValue* a = Str("1017");
  const ORXValue* b = Str("1018");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(CollateCompare(a, b));
  }
}
BENCHMARK(BM_CollateNumericStrings);

void BM_EqualsDoubles(benchmark::State& state) {
  InitStringStack();
  // In doubles 0.1 + 0.2 gives 0.30000000000000004, so the operands differ in their last bit and a
  // plain bitwise compare would call them unequal.
  const ORXValue* a = MakeDoubleValue(0.1 + 0.2);
  const ORXValue* b = MakeDoubleValue(0.3);
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(OpEquals(a, b));
  }
}
BENCHMARK(BM_EqualsDoubles);

void BM_Crc32Block(benchmark::State& state) {
  std::vector<uint8_t> block(8192);
  // The multiplier is odd, so the bytes run through all 256 values before repeating: 7, 38, 69 and
  // so on, back to 7 at i = 256.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc32(block.data(), static_cast<int32_t>(block.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_Crc32Block);

}  // namespace
}  // namespace orx

#include "compiler/rt_compile.h"

namespace orx {
namespace {

// Compiling a typical expression in direct mode.
void BM_CompileExpression(benchmark::State& state) {
  InitStringStack();
  auto ctx = std::make_unique<CompileContext>();
  InitCompileContext(*ctx);
  const ORXValue* text = Str("$P(X,\",\",2)_$E(Y,1,3)+^G(1,\"a\")*2");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(CompileExpression(*ctx, text));
  }
}
BENCHMARK(BM_CompileExpression);

}  // namespace
}  // namespace orx

namespace orx {
namespace {

// Compiling a typical command line in direct mode.
void BM_CompileCommandLine(benchmark::State& state) {
  InitStringStack();
  auto ctx = std::make_unique<CompileContext>();
  InitCompileContext(*ctx);
  // FOR takes the rest of the line as its body, so the WRITE and the Q:I>5 are compiled inside the
  // loop; nothing runs, so Y need not exist.
  const ORXValue* text = Str("S X=$P(Y,\",\",2),^G(X,1)=X+1 F I=1:1:10 W !,I,?10,$E(X,I) Q:I>5");
  for (auto _ : state) {
    StringStackGuard guard;
    benchmark::DoNotOptimize(CompileCommandLine(*ctx, text));
  }
}
BENCHMARK(BM_CompileCommandLine);

}  // namespace
}  // namespace orx
