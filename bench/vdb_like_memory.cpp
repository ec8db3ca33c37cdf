// Speed of two engine primitives that run per record: the LIKE matcher (filters and WHERE clauses) and the
// engine memory manager's guarded allocation (record and key buffers).
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBMemory.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace qzr;

namespace {

// A pattern of many "%" against a long text that does not match: the worst case of a matcher that
// backtracks.
void BM_LikeManyWildcards(benchmark::State& state) {
  std::string text(size_t(state.range(0)), 'a');
  std::string pattern;
  for (int i = 0; i < 50; ++i) pattern += "%a";
  pattern += "b";
  for (auto _ : state) benchmark::DoNotOptimize(LikeMatchAnsi(text, pattern, false, false, 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LikeManyWildcards)->Arg(1000)->Arg(100000);

// A note title filter: case-insensitive wide text against '%word%'.
void BM_LikeTitleCaseInsensitive(benchmark::State& state) {
  std::u16string text = u"Meeting notes \u00fcber the quarterly report, draft 3";
  for (auto _ : state) benchmark::DoNotOptimize(LikeMatchWide(text, u"%REPORT%", false, true, 0));
}
BENCHMARK(BM_LikeTitleCaseInsensitive);

void BM_GetMemFree(benchmark::State& state) {
  TVDBMemoryManager& mm = MemoryManager();
  for (auto _ : state) {
    void* p = mm.GetMem(state.range(0));
    benchmark::DoNotOptimize(p);
    mm.FreeAndNillMem(p);
  }
}
BENCHMARK(BM_GetMemFree)->Arg(64)->Arg(4096);

} // namespace
