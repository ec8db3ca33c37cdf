// Reading a 50 MB encrypted database through the page cache, next to the floor of that work in the same
// run. Every page read pays its share of a file transfer, one decipher and one CRC-32 of the page data
// plus the cache's bookkeeping; the target is a cold read within 1.3 times the floor.
//
//   ReadCold/<algorithm>  a fresh page manager reads every page once (all misses)
//   ReadWarm/<algorithm>  the first pages, already in the cache, fetched again (all hits)
//   RawDecipher/<algorithm>  TVDBPageCrypt::Decrypt of one page's data, as many times as ReadCold reads
//   Floor/<algorithm>  the same pages read straight from the file in 128 KiB windows, each deciphered and
//                      CRC-checked, no cache
//   ColdOverFloor/<algorithm>  both of the last, alternated in every iteration; "ratio_cpu" (thread CPU
//                      time, which a busy machine disturbs least) and "ratio_wall" are cold / floor
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/stream/VDBCompression.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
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

// One cold read of every data page through a fresh page manager; answers the pages read.
int64_t ColdPass(const std::string& path, int algorithm) {
  auto m = OpenReadOnly(path, algorithm);
  int32_t last = m->GetDatabaseHeader().HighestPage;
  int64_t pages = 0;
  for (int32_t n = 2; n <= last; ++n) {
    if (m->FreeSpaceManager()->IsMapPage(n)) continue;
    TVDBPage* p = m->GetPage(0, n, false, ptTableRecord);
    benchmark::DoNotOptimize(p->Data()[0]);
    m->ReleasePage(p);
    ++pages;
  }
  return pages;
}

// What a cold read cannot avoid: the file's bytes in large transfers, and for each data page one decipher
// and one CRC-32 check. Map pages are skipped as the cold read skips them.
struct TFloor {
  std::string Path;
  int Algorithm = 0;
  int64_t PagesPos = 0;
  int32_t Last = 0;
  std::vector<bool> MapPage;
  TVDBPageCrypt Crypt{kPassword};
  std::vector<uint8_t> Window = std::vector<uint8_t>(128 * 1024);

  TFloor(const std::string& path, int algorithm) : Path(path), Algorithm(algorithm) {
    auto m = OpenReadOnly(path, algorithm);
    PagesPos = m->PagesPosition();
    Last = m->GetDatabaseHeader().HighestPage;
    MapPage.resize(static_cast<size_t>(Last) + 1);
    for (int32_t n = 0; n <= Last; ++n) MapPage[static_cast<size_t>(n)] = m->FreeSpaceManager()->IsMapPage(n);
  }

  int64_t Pass() {
    int fd = open(Path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const int32_t perWindow = static_cast<int32_t>(Window.size() / kPageSize);
    int64_t pages = 0;
    for (int32_t first = 2; first <= Last; first += perWindow) {
      int32_t count = std::min(perWindow, Last - first + 1);
      ssize_t got = pread(fd, Window.data(), static_cast<size_t>(count) * kPageSize,
                          PagesPos + static_cast<int64_t>(first) * kPageSize);
      if (got < static_cast<ssize_t>(count) * kPageSize) break;
      for (int32_t i = 0; i < count; ++i) {
        if (MapPage[static_cast<size_t>(first + i)]) continue;
        uint8_t* page = Window.data() + static_cast<size_t>(i) * kPageSize;
        Crypt.Decrypt(static_cast<TVDBCryptoAlgorithm>(page[PH_ALGORITHM]), page + VDB_PAGE_HEADER_SIZE,
                      kPageSize - VDB_PAGE_HEADER_SIZE);
        uint32_t stored = uint32_t(page[PH_CRC]) | uint32_t(page[PH_CRC + 1]) << 8 |
                          uint32_t(page[PH_CRC + 2]) << 16 | uint32_t(page[PH_CRC + 3]) << 24;
        if (UpdateCrc32(0, page + VDB_PAGE_HEADER_SIZE, kPageSize - VDB_PAGE_HEADER_SIZE) != stored) std::abort();
        ++pages;
      }
    }
    close(fd);
    return pages;
  }
};

void ReadCold(benchmark::State& state) {
  int algorithm = static_cast<int>(state.range(0));
  const std::string& path = Files().Get(algorithm);
  int64_t pages = 0;
  for (auto _ : state) pages += ColdPass(path, algorithm);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

void Floor(benchmark::State& state) {
  int algorithm = static_cast<int>(state.range(0));
  TFloor floor(Files().Get(algorithm), algorithm);
  int64_t pages = 0;
  for (auto _ : state) pages += floor.Pass();
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void ColdOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  int algorithm = static_cast<int>(state.range(0));
  const std::string& path = Files().Get(algorithm);
  TFloor floor(path, algorithm);
  double floorCpu = 0, coldCpu = 0, floorWall = 0, coldWall = 0;
  for (auto _ : state) {
    double c0 = ThreadSeconds();
    auto w0 = Clock::now();
    benchmark::DoNotOptimize(floor.Pass());
    double c1 = ThreadSeconds();
    auto w1 = Clock::now();
    benchmark::DoNotOptimize(ColdPass(path, algorithm));
    double c2 = ThreadSeconds();
    auto w2 = Clock::now();
    floorCpu += c1 - c0;
    coldCpu += c2 - c1;
    floorWall += std::chrono::duration<double>(w1 - w0).count();
    coldWall += std::chrono::duration<double>(w2 - w1).count();
  }
  state.counters["ratio_cpu"] = floorCpu > 0 ? coldCpu / floorCpu : 0;
  state.counters["ratio_wall"] = floorWall > 0 ? coldWall / floorWall : 0;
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
BENCHMARK(Floor)->Arg(caRijndael_128)->Arg(caBlowfish)->Unit(benchmark::kMillisecond);
BENCHMARK(ColdOverFloor)->Arg(caRijndael_128)->Arg(caBlowfish)->Unit(benchmark::kMillisecond);
