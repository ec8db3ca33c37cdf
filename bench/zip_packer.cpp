// The zip packer's throughput against zlib's compress2 on the same buffers: the parts of a DocX package
// of a large note (1 MB of WordprocessingML-like text) and a 256 KB picture-like buffer of noise.
//
// The peer, compress2 at the default level, writes a zlib stream (header, deflate data, Adler-32) into a
// buffer; the packer writes a zip entry (local header, raw deflate data) to a memory stream, computes the
// CRC-32 instead of the Adler-32, and keeps the central record. "vs_compress2" is the packer's bytes per
// second over compress2's (the goal is at least 0.9).
#include "document/io/ZVZip.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>

using namespace qzr;

namespace {

std::string Buffer(bool text) {
  std::string s;
  if (text) {
    for (int i = 0; s.size() < (1u << 20); ++i)
      s += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>Item " +
           std::to_string(i) + " of a note that the viewer shows and searches..</w:t></w:r></w:p>";
  } else {
    std::mt19937 rng(1);
    s.resize(256 * 1024);
    for (char& c : s) c = static_cast<char>(rng() % 64);
  }
  return s;
}

double Compress2Seconds(const std::string& in) {
  std::vector<Bytef> out(compressBound(static_cast<uLong>(in.size())));
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    uLongf n = static_cast<uLongf>(out.size());
    const auto a = std::chrono::steady_clock::now();
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
              Z_DEFAULT_COMPRESSION);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  return best;
}

void BM_ZipPacker(benchmark::State& state) {
  const std::string in = Buffer(state.range(0) == 0);
  const double peer = Compress2Seconds(in);
  double best = 1e9;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    TMemoryStream ms;
    TZVZipPacker zip;
    zip.SetStream(&ms);
    if (!zip.AddEntry("word/document.xml", in.data(), in.size()) || !zip.FinishArchive())
      state.SkipWithError("the packer failed");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["vs_compress2"] = peer / best;
}
BENCHMARK(BM_ZipPacker)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

} // namespace
