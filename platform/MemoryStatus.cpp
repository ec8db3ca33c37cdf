#include "platform/MemoryStatus.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace qzr {

namespace {

std::atomic<int64_t> GOverride{-1}; // negative: ask the system

int64_t ReadMemAvailable() {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return -1;
  int64_t result = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
      if (kb >= 0 && kb <= std::numeric_limits<int64_t>::max() / 1024) result = kb * 1024;
      break;
    }
  }
  std::fclose(f);
  return result;
}

// The last reading and when it was taken: every page store sizes itself from the figure, and opening one
// table makes several, so a reading serves for a moment instead of a read of /proc/meminfo each.
constexpr int64_t kReadingLifeNs = 100'000'000;
std::atomic<int64_t> GReading{-1};
std::atomic<int64_t> GReadingTime{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t FreshMemAvailable() {
  const int64_t now = NowNs();
  const int64_t kept = GReading.load(std::memory_order_acquire);
  if (kept >= 0 && now - GReadingTime.load(std::memory_order_relaxed) < kReadingLifeNs) return kept;
  const int64_t avail = ReadMemAvailable();
  if (avail >= 0) {
    GReadingTime.store(now, std::memory_order_relaxed);
    GReading.store(avail, std::memory_order_release);
  }
  return avail;
}

} // namespace

int64_t AvailablePhysicalMemory() {
  int64_t forced = GOverride.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
  int64_t avail = FreshMemAvailable();
  if (avail >= 0) return avail;
  long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0 || pages > std::numeric_limits<int64_t>::max() / pageSize) return 0;
  return int64_t(pages) * pageSize;
}

void SetAvailablePhysicalMemoryOverride(int64_t bytes) { GOverride.store(bytes < 0 ? -1 : bytes); }

} // namespace qzr
