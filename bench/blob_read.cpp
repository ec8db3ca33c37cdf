// Reading a 20 MB compressed BLOB value through TVDBCompressedBLOBStream, against raw zlib and raw libdeflate
// inflating the same blocks. The stream inflates whole blocks with libdeflate and adds reading the compressed
// bytes from the image, the size and CRC checks and the copy of partial blocks; the raw peers only inflate
// (libdeflate checking the Adler-32 trailer, as zlib does). BM_BlobReadVsZlib measures the stream and raw zlib
// in the same iterations and reports the stream's throughput as a share of raw zlib's ("stream_vs_zlib_pct").
#include "engine/storage/stream/VDBCompression.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>

using namespace qzr;

namespace {

constexpr int64_t ValueSize = 20 * 1024 * 1024;

// Note-like text: words, markup and some numbers, compressing about 4:1 as notes do.
std::vector<uint8_t> MakeValue() {
  std::mt19937 rng(1);
  static const char* words[] = {"the ",   "note ",  "viewer ", "database ", "knowledge ", "file ", "\\par ",
                                "{\\b ",  "} ",     "style ",  "table ",    "row ",       "a ",    "of ",
                                "and ",   "page ",  "\r\n",    "text ",     "is ",        "in "};
  std::vector<uint8_t> v;
  v.reserve(ValueSize);
  while (static_cast<int64_t>(v.size()) < ValueSize) {
    const char* w = words[rng() % 20];
    v.insert(v.end(), w, w + strlen(w));
    if (rng() % 40 == 0) {
      auto n = std::to_string(rng());
      v.insert(v.end(), n.begin(), n.end());
    }
  }
  v.resize(ValueSize);
  return v;
}

struct TFixture {
  std::vector<uint8_t> Value;
  std::unique_ptr<TVDBMemoryStream> Image; // the image in memory
  TVDBBlobDescriptor Descriptor;
  std::vector<std::pair<const uint8_t*, uint32_t>> Blocks; // compressed bytes of each block, in Image
  std::vector<uint32_t> BlockSizes;                        // their uncompressed sizes

  TFixture() : Value(MakeValue()), Image(std::make_unique<TVDBMemoryStream>()) {
    TVDBBlobDescriptor d;
    d.CompressionAlgorithm = cmpZLIB;
    d.CompressionMode = 6; // zlib's default level, blocks of 1 MiB
    TVDBCompressedBLOBStream writer(*Image, false, true, d);
    writer.Write(Value.data(), ValueSize);
    Descriptor = writer.Descriptor();
    const auto& headers = writer.BlockHeaders();
    for (int64_t k = 0; k < headers.Count(); ++k) {
      Blocks.emplace_back(Image->Memory() + headers.Positions(k) + 20, headers.Headers(k).CompSize);
      BlockSizes.push_back(headers.Headers(k).UncompSize);
    }
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

void ReadThroughStream(TStream& image, const TVDBBlobDescriptor& d, uint8_t* out) {
  TVDBCompressedBLOBStream s(image, false, false, d);
  if (s.Read(out, ValueSize) != ValueSize) throw std::runtime_error("short read");
}

void InflateRaw(z_stream& z, const TFixture& f, uint8_t* out) {
  for (size_t k = 0; k < f.Blocks.size(); ++k) {
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(f.Blocks[k].first);
    z.avail_in = f.Blocks[k].second;
    z.next_out = out;
    z.avail_out = f.BlockSizes[k];
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate failed");
    out += f.BlockSizes[k];
  }
}

void BM_BlobStreamRead(benchmark::State& state) {
  auto& f = Fixture();
  std::vector<uint8_t> out(ValueSize);
  for (auto _ : state) {
    ReadThroughStream(*f.Image, f.Descriptor, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * ValueSize);
  state.SetLabel("ratio " + std::to_string(f.Image->GetSize() * 100 / ValueSize) + "% of the value");
}
BENCHMARK(BM_BlobStreamRead)->Unit(benchmark::kMillisecond);

// The same read where the image lies in a spilled temporary stream, as values above 1 MiB do.
void BM_BlobStreamReadFromTemporaryFile(benchmark::State& state) {
  auto& f = Fixture();
  TVDBTemporaryStream image;
  image.Write(f.Image->Memory(), f.Image->GetSize());
  std::vector<uint8_t> out(ValueSize);
  for (auto _ : state) {
    ReadThroughStream(image, f.Descriptor, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * ValueSize);
}
BENCHMARK(BM_BlobStreamReadFromTemporaryFile)->Unit(benchmark::kMillisecond);

void BM_RawZlibInflate(benchmark::State& state) {
  auto& f = Fixture();
  std::vector<uint8_t> out(ValueSize);
  z_stream z{};
  inflateInit(&z);
  for (auto _ : state) {
    InflateRaw(z, f, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  state.SetBytesProcessed(state.iterations() * ValueSize);
}
BENCHMARK(BM_RawZlibInflate)->Unit(benchmark::kMillisecond);

void BM_RawLibdeflateInflate(benchmark::State& state) {
  auto& f = Fixture();
  std::vector<uint8_t> out(ValueSize);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    uint8_t* at = out.data();
    for (size_t k = 0; k < f.Blocks.size(); ++k) {
      if (libdeflate_zlib_decompress(d, f.Blocks[k].first, f.Blocks[k].second, at, f.BlockSizes[k], nullptr) !=
          LIBDEFLATE_SUCCESS)
        throw std::runtime_error("inflate failed");
      at += f.BlockSizes[k];
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(state.iterations() * ValueSize);
}
BENCHMARK(BM_RawLibdeflateInflate)->Unit(benchmark::kMillisecond);

// Both reads in every iteration, so that they share the machine's state; the counters compare them.
void BM_BlobReadVsZlib(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto& f = Fixture();
  std::vector<uint8_t> out(ValueSize);
  z_stream z{};
  inflateInit(&z);
  double streamSeconds = 0, zlibSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    ReadThroughStream(*f.Image, f.Descriptor, out.data());
    auto t1 = Clock::now();
    InflateRaw(z, f, out.data());
    auto t2 = Clock::now();
    streamSeconds += std::chrono::duration<double>(t1 - t0).count();
    zlibSeconds += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  const double bytes = static_cast<double>(state.iterations()) * ValueSize;
  state.counters["stream_MBps"] = bytes / streamSeconds / 1e6;
  state.counters["zlib_MBps"] = bytes / zlibSeconds / 1e6;
  state.counters["stream_vs_zlib_pct"] = zlibSeconds / streamSeconds * 100;
}
BENCHMARK(BM_BlobReadVsZlib)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
