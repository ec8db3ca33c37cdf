// Available physical memory: the system's figure and the override tests use.
#include "platform/MemoryStatus.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

TEST(MemoryStatus, SystemFigureAndOverride) {
  const int64_t real = AvailablePhysicalMemory();
  EXPECT_GT(real, 0);
  SetAvailablePhysicalMemoryOverride(64 * 1024);
  EXPECT_EQ(AvailablePhysicalMemory(), 64 * 1024);
  SetAvailablePhysicalMemoryOverride(0);
  EXPECT_EQ(AvailablePhysicalMemory(), 0);
  SetAvailablePhysicalMemoryOverride(-1);
  EXPECT_GT(AvailablePhysicalMemory(), 0);
}

} // namespace
