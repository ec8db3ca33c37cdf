// What the whole-process benchmarks share: a child process is this program started again with arguments of
// its own, which does one piece of work and prints one line of what it counted, its time and its own peak
// resident memory; the parent reads that line.
#pragma once

#include "bench/ProcessCost.h"

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qzrbench {

// The peak resident memory of this process so far, in KB.
inline long PeakResidentKB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct TChildReport {
  int Count = -1; // what the child counted (hits, items); -1 when it failed
  double Seconds = 0;
  long PeakKB = 0;
};

// The child's last line.
inline void PrintChildReport(int count, double seconds) {
  std::printf("count %d seconds %.6f peak_kb %ld\n", count, seconds, PeakResidentKB());
  std::fflush(stdout);
}

// Runs this program with the arguments (quoted as they are to be passed) and reads its report.
inline TChildReport RunChild(const std::string& arguments) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  TChildReport r;
  FILE* p = popen(("'" + self + "' " + arguments).c_str(), "r");
  char line[256];
  while (p && std::fgets(line, sizeof line, p))
    std::sscanf(line, "count %d seconds %lf peak_kb %ld", &r.Count, &r.Seconds, &r.PeakKB);
  if (!p || pclose(p) != 0) r.Count = -1;
  return r;
}

} // namespace qzrbench
