// Reading a 50 MB encrypted database through the page cache, next to the raw decipher throughput of the
// page cipher in the same run. Every page read pays one positioned read, one decipher and one CRC-32 of
// the page data plus the cache's bookkeeping; the target is at most 1.3 times the raw decipher time.
//
//   ReadCold/<algorithm>  a fresh page manager reads every page once (all misses)
//   ReadWarm/<algorithm>  the first pages, already in the cache, fetched again (all hits)
//   RawDecipher/<algorithm>  TVDBPageCrypt::Decrypt of one page's data, as many times as ReadCold reads
#include "engine/storage/engine/VDBDiskEngine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qzr;

namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kPages = 50 * 1024 * 1024 / kPageSize; // 12,800 pages
const char* const kPassword = "B1E3F0A7C5D2B1E3F0A7C5D2B1E3F0A7C5D2B1E3F0A7C5D2B1E3F0A7C5D2B1E3";

TVDBPassword Password(int algorithm) {
  TVDBPassword p;
  p.Password = kPassword;
  p.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(algorithm);
  return p;
}

// One database per algorithm, written on first use into a scratch folder removed at exit.
struct TBenchFiles {
  std::filesystem::path Dir;
  std::map<int, std::string> Files;

  TBenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrbench-XXXXXX").string();
    if (mkdtemp(pattern.data())) Dir = pattern;
  }
  ~TBenchFiles() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }

  const std::string& Get(int algorithm) {
    auto it = Files.find(algorithm);
    if (it != Files.end()) return it->second;
    std::string path = (Dir / ("db" + std::to_string(algorithm) + ".qzr")).string();
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(path), Password(algorithm), kPageSize, 8);
    for (int32_t i = 0; i < kPages; ++i) {
      TVDBPage* p = m.AddPage(0, ptTableRecord);
      for (int32_t j = 0; j < p->DataSize(); ++j) p->Data()[j] = static_cast<uint8_t>(i * 31 + j);
      m.ReleasePage(p);
    }
    m.ApplySessionPages(0);
    m.CloseDatabaseFile();
    return Files.emplace(algorithm, path).first->second;
  }
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

std::unique_ptr<TVDBDiskPageManager> OpenReadOnly(const std::string& path, int algorithm) {
  auto m = std::make_unique<TVDBDiskPageManager>();
  bool multiUser = false, needsRepair = false, readOnly = true;
  m->OpenDatabaseFile(Utf8ToUtf16(path), Password(algorithm), multiUser, false, needsRepair, readOnly);
  return m;
}

void ReadCold(benchmark::State& state) {
  int algorithm = static_cast<int>(state.range(0));
  const std::string& path = Files().Get(algorithm);
  int64_t pages = 0;
  for (auto _ : state) {
    auto m = OpenReadOnly(path, algorithm);
    int32_t last = m->GetDatabaseHeader().HighestPage;
    for (int32_t n = 2; n <= last; ++n) {
      if (m->FreeSpaceManager()->IsMapPage(n)) continue;
      TVDBPage* p = m->GetPage(0, n, false, ptTableRecord);
      benchmark::DoNotOptimize(p->Data()[0]);
      m->ReleasePage(p);
      ++pages;
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

void ReadWarm(benchmark::State& state) {
  int algorithm = static_cast<int>(state.range(0));
  auto m = OpenReadOnly(Files().Get(algorithm), algorithm);
  const int32_t count = std::min<int32_t>(m->Capacity(), 900);
  std::vector<int32_t> numbers;
  for (int32_t n = 2; static_cast<int32_t>(numbers.size()) < count; ++n)
    if (!m->FreeSpaceManager()->IsMapPage(n)) numbers.push_back(n);
  for (int32_t n : numbers) m->ReleasePage(m->GetPage(0, n, false, ptTableRecord)); // fill the cache
  int64_t pages = 0;
  for (auto _ : state) {
    for (int32_t n : numbers) {
      TVDBPage* p = m->GetPage(0, n, false, ptTableRecord);
      benchmark::DoNotOptimize(p->Data()[0]);
      m->ReleasePage(p);
    }
    pages += static_cast<int64_t>(numbers.size());
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

void RawDecipher(benchmark::State& state) {
  int algorithm = static_cast<int>(state.range(0));
  TVDBPageCrypt crypt(kPassword);
  std::vector<uint8_t> data(kPageSize - VDB_PAGE_HEADER_SIZE, 0x5A);
  int64_t pages = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kPages; ++i) {
      crypt.Decrypt(static_cast<TVDBCryptoAlgorithm>(algorithm), data.data(), static_cast<int32_t>(data.size()));
      benchmark::DoNotOptimize(data[0]);
    }
    pages += kPages;
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(RawDecipher)->Arg(caRijndael_128)->Arg(caBlowfish)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCold)->Arg(caRijndael_128)->Arg(caBlowfish)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadWarm)->Arg(caRijndael_128)->Arg(caBlowfish)->Unit(benchmark::kMillisecond);
