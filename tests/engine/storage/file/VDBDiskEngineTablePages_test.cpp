// The table pages cache: lock periods, saved counters and the current table of a session.
#include "engine/storage/file/VDBDiskEngineTablePages.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {
constexpr TVDBTableKey T1 = 0x1000, T2 = 0x2000;
}

TEST(TablePagesCache, StateCountsOnlyWithinALockPeriod) {
  TVDBDiskTablePagesCacheManager c;
  int32_t state = 0;
  c.BeginTable(0, T1);
  EXPECT_FALSE(c.GetCurrentState(0, state)); // no lock, no state
  EXPECT_EQ(state, -1);

  c.SaveState(0, T1, 7); // read without a counted lock: recorded, but ignored
  EXPECT_TRUE(c.IsStateSaved(0, T1));
  EXPECT_FALSE(c.GetCurrentState(0, state));
  EXPECT_EQ(state, 7);

  c.IncLockCountA(0, T1); // a new lock period resets it
  EXPECT_FALSE(c.IsStateSaved(0, T1));
  c.SaveState(0, T1, 8);
  c.SaveState(0, T1, 9); // the first counter of the period stays
  EXPECT_TRUE(c.GetCurrentState(0, state));
  EXPECT_EQ(state, 8);

  c.IncLockCountB(0, T1);
  c.DecLockCountA(0, T1); // still held through B
  EXPECT_TRUE(c.GetCurrentState(0, state));
  c.DecLockCountB(0, T1);
  EXPECT_FALSE(c.GetCurrentState(0, state));
  EXPECT_FALSE(c.IsStateSaved(0, T1));
  c.DecLockCountB(0, T1); // unbalanced: stops at 0
  c.IncLockCountB(0, T1);
  c.SaveState(0, T1, 10);
  EXPECT_TRUE(c.GetCurrentState(0, state));
  EXPECT_EQ(state, 10);
}

TEST(TablePagesCache, CurrentTableIsTheLastBegun) {
  TVDBDiskTablePagesCacheManager c;
  int32_t state = 0;
  c.IncLockCountA(1, T1);
  c.SaveState(1, T1, 3);
  c.BeginTable(1, T1);
  c.BeginTable(1, T2);
  EXPECT_FALSE(c.GetCurrentState(1, state)); // T2 holds no lock
  c.EndTable(1, 0x9999);                     // never begun: nothing changes
  EXPECT_FALSE(c.GetCurrentState(1, state));
  c.EndTable(1, T2);
  EXPECT_TRUE(c.GetCurrentState(1, state));
  EXPECT_EQ(state, 3);
  EXPECT_FALSE(c.GetCurrentState(2, state)); // another session knows nothing of it
  c.EndTable(1, T1);
  EXPECT_FALSE(c.GetCurrentState(1, state));
}

TEST(TablePagesCache, SessionsIndexFromTheInternalSession) {
  TVDBDiskTablePagesCacheManager c;
  c.BeginTable(-2, T1);
  EXPECT_EQ(c.SessionCount(), 1u);
  c.IsStateSaved(100, T1);
  EXPECT_EQ(c.SessionCount(), 103u);
}
