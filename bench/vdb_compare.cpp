// The key comparison of index searches: values of one fixed-size type compare inline, without conversion
// or allocation; texts go through the platform comparator; mixed types convert first.
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/base/VDBVariantConvert.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace qzr;

namespace {

// Times single key comparisons through CompareKeyValues, and the refilling of one variant. The
// operands are locals set up before the loop and passed as raw pointers, with their types and byte
// sizes given separately.
void BM_CompareKeyIntegers(benchmark::State& state) {
  int32_t a = 12345, b = 12346;
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareKeyValues(&a, &b, bftInteger, 1024, false, -1, false, false, bftInteger, 4, 4));
}
BENCHMARK(BM_CompareKeyIntegers);

// The first halves are equal, so only the second integer, 5 against 6, decides the order.
void BM_CompareKeyTimeStamps(benchmark::State& state) {
  int32_t a[2] = {738900, 5}, b[2] = {738900, 6};
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareKeyValues(a, b, bftTimeStamp, 1024, false, -1, false, false, bftTimeStamp, 8, 8));
}
BENCHMARK(BM_CompareKeyTimeStamps);

// The texts differ only in their last letter. Size 20 is 19 characters plus the terminating zero,
// and the two Args run the comparison with the fifth argument false and then true.
void BM_CompareKeyStrings(benchmark::State& state) {
  const char a[] = "Knowledge base note", b[] = "Knowledge base nota";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CompareKeyValues(a, b, bftString, 1024, state.range(0) != 0, -1, false, false, bftString, 20, 20));
}
BENCHMARK(BM_CompareKeyStrings)->Arg(0)->Arg(1);

// Truncating 5.5 to an integer would make it equal to 5.
void BM_CompareMixedTypes(benchmark::State& state) {
  int32_t a = 5;
  double b = 5.5;
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareKeyValues(&a, &b, bftInteger, 1024, false, -1, false, false, bftDouble, 4, 8));
}
BENCHMARK(BM_CompareMixedTypes);

void BM_RefillIntegerValue(benchmark::State& state) {
  // Constructed once, so the loop times only the refill, with a new number each pass.
  TVDBVariant v(bftInteger);
  int32_t i = 0;
  for (auto _ : state) {
    v.SetAsInteger(++i);
    benchmark::DoNotOptimize(v.Data());
  }
}
BENCHMARK(BM_RefillIntegerValue);

} // namespace
