// The operating system's memory status: how much physical memory is still available. The engine sizes its
// page cache and its temporary stores from it, so tests need to set it to a known value.
#pragma once

#include <cstdint>

namespace qzr {

// Available physical memory in bytes: "MemAvailable" of /proc/meminfo, else the free pages the C library
// reports; 0 when neither can be read. A reading serves for 100 ms. An override, when set, is answered
// instead.
int64_t AvailablePhysicalMemory();

// Answer `bytes` from AvailablePhysicalMemory until cleared with a negative value.
void SetAvailablePhysicalMemoryOverride(int64_t bytes);

} // namespace qzr
