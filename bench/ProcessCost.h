// What a benchmark reads of its own process: the processor time used so far and the peak resident memory
// since a chosen point. CPU time, not the wall clock, is what compares two sides on a shared machine.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qzrbench {

// The processor time this process has used so far, user and system, in seconds.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Starts a new peak of resident memory (Linux: VmHWM is set back to the current size).
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The same, after giving memory freed before (the fixtures made, the cases before) back to the system: the
// allocator would keep it resident and the new peak would start from it.
inline void TrimAndResetPeak() {
  malloc_trim(0);
  ResetPeak();
}

// The peak resident memory since the last reset, in KB, as this process sees it (the figure wait4 reports
// may carry a parent's peak over the exec); getrusage's lifetime peak where /proc has none.
inline long PeakKB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline double PeakMB() { return double(PeakKB()) / 1024.0; }

// The page faults this process has taken so far that the kernel served without reading the disk: each is
// a first touch of fresh memory (or a copy on write), dear on a virtual machine.
inline long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

} // namespace qzrbench
