// Retry settings: the engine's defaults, and a scope that shrinks them and puts them back.
#include "platform/RetrySettings.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

TEST(RetrySettings, DefaultsAndScopes) {
  const TRetrySettings d = GetRetrySettings();
  EXPECT_EQ(d.LockAttempts, 4500);
  EXPECT_EQ(d.LockPauseMs, 20u);
  EXPECT_EQ(d.ReopenAttempts, 3);
  EXPECT_EQ(d.ReopenPauseMs, 1000u);
  EXPECT_EQ(d.PausePercent, 100u);
  {
    TRetrySettingsScope fast(FastRetrySettings());
    EXPECT_EQ(GetRetrySettings().PausePercent, 0u);
    EXPECT_LE(GetRetrySettings().LockAttempts, 3);
    RetrySleep(60000); // no pause at all
    TRetrySettings inner = GetRetrySettings();
    inner.LockAttempts = 1;
    TRetrySettingsScope nested(inner);
    EXPECT_EQ(GetRetrySettings().LockAttempts, 1);
  }
  EXPECT_EQ(GetRetrySettings().LockAttempts, 4500);
  EXPECT_EQ(GetRetrySettings().PausePercent, 100u);
}

TEST(RetrySettings, TickCountMoves) {
  const uint32_t a = GetTickCount();
  SleepMs(2);
  EXPECT_NE(GetTickCount(), a);
}

// A simulated pause returns at once but moves the tick count on by the scaled pause.
TEST(RetrySettings, SimulatedPausesMoveTheClock) {
  TRetrySettings s = GetRetrySettings();
  s.SimulatedPauses = true;
  s.PausePercent = 50;
  TRetrySettingsScope scope(s);
  const uint32_t before = GetTickCount();
  const uint64_t pausedBefore = SimulatedPauseTotalMs();
  RetrySleep(120000);
  EXPECT_EQ(SimulatedPauseTotalMs() - pausedBefore, 60000u);
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 60000u);
  SleepMs(1); // a plain sleep is real whatever the settings
  EXPECT_EQ(SimulatedPauseTotalMs() - pausedBefore, 60000u);
}

} // namespace
