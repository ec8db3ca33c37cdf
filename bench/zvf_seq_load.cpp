// Loading a 1.2 MB ZVF note of 20,000 numbered-sequence items, each in a paragraph of its own, whose
// sequences all have different names, next to its peer: the same note with one sequence
// name for every item, loaded in the same iterations. The peer numbers every item from the one just before
// it; the note of distinct names must find, for each new item, the last item of its name among all the
// others. Counters: the time of each load and "distinct_vs_one_ratio", the first over the second (the goal
// is at most 1.5).
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVSeqItem.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace qzr;

namespace {

constexpr int kSequences = 20000;

std::string MakeNote(TZVStyle& sheet, bool distinct) {
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  for (int i = 0; i < kSequences; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", distinct ? i : 0);
    doc.AppendItemObject({}, std::make_unique<TZVSeqItemInfo>(&doc, UnicodeString(name, name + 6), zvseqDecimal,
                                                              0, 1, false));
  }
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  std::string zvf(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  ms.ReadBuffer(zvf.data(), ms.GetSize());
  return zvf;
}

// The time of one load into a fresh document; the document is freed outside the time.
double LoadSeconds(TZVStyle& sheet, const std::string& zvf, benchmark::State& state) {
  auto doc = std::make_unique<TZevoVeveZVData>();
  doc->StyleSheet = &sheet;
  TMemoryStream ms;
  ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
  ms.SetPosition(0);
  TColor color = clNone;
  const auto a = std::chrono::steady_clock::now();
  if (!ZVFLoadStream(*doc, ms, color, nullptr, nullptr, nullptr)) state.SkipWithError("the note did not load");
  benchmark::DoNotOptimize(doc->GetSeqList(false));
  const auto b = std::chrono::steady_clock::now();
  if (doc->GetSeqList(false)->Count() != kSequences) state.SkipWithError("the note lost sequence items");
  state.PauseTiming();
  doc.reset();
  state.ResumeTiming();
  return std::chrono::duration<double>(b - a).count();
}

void BM_ZvfLoadDistinctSequenceNames(benchmark::State& state) {
  InitializeDocumentModel();
  {
    TZVStyle sheet;
    for (int i = 0; i < sheet.TextStyles()->Count(); ++i) sheet.TextStyles()->GetItem(i)->Unicode = false;
    const std::string distinct = MakeNote(sheet, true);
    const std::string one = MakeNote(sheet, false);
    double tDistinct = 0, tOne = 0;
    for (auto _ : state) {
      tDistinct += LoadSeconds(sheet, distinct, state);
      tOne += LoadSeconds(sheet, one, state);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["zvf_bytes"] = double(distinct.size());
    state.counters["distinct_ms"] = n > 0 ? 1000 * tDistinct / n : 0;
    state.counters["one_name_ms"] = n > 0 ? 1000 * tOne / n : 0;
    state.counters["distinct_vs_one_ratio"] = tOne > 0 ? tDistinct / tOne : 0;
  }
  FinalizeDocumentModel();
}
BENCHMARK(BM_ZvfLoadDistinctSequenceNames)->Unit(benchmark::kMillisecond);

} // namespace
