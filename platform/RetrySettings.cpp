// Retry settings and the sleeps of retry loops.
#include "platform/RetrySettings.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace qzr {

namespace {
std::mutex gLock;
TRetrySettings gSettings;
// Atomic and outside gLock, so the clock can be read without taking the settings lock.
std::atomic<uint64_t> gSimulatedMs{0};
} // namespace

TRetrySettings GetRetrySettings() {
  std::lock_guard guard(gLock);
  return gSettings;
}

void SetRetrySettings(const TRetrySettings& settings) {
  std::lock_guard guard(gLock);
  gSettings = settings;
}

// FSaved is initialised before the body runs, so it holds the settings from before this scope.
// Nested scopes must end in reverse order to restore correctly.
TRetrySettingsScope::TRetrySettingsScope(const TRetrySettings& settings) : FSaved(GetRetrySettings()) {
  SetRetrySettings(settings);
}

TRetrySettingsScope::~TRetrySettingsScope() { SetRetrySettings(FSaved); }

namespace {
thread_local TRetryWaiter* tWaiter = nullptr;
} // namespace

TRetryWaiterScope::TRetryWaiterScope(TRetryWaiter& Waiter) : FSaved(tWaiter) { tWaiter = &Waiter; }

TRetryWaiterScope::~TRetryWaiterScope() { tWaiter = FSaved; }

bool RetryWaitContinues() { return !tWaiter || tWaiter->ContinueWaiting(); }

TRetrySettings FastRetrySettings() {
  TRetrySettings s;
  s.LockAttempts = 3;
  s.ReopenAttempts = 3;
  s.TableLockAttempts = 3;
  s.BlobTableLockAttempts = 3;
  s.RecordLockAttempts = 3;
  s.StatementLockAttempts = 3;
  s.UpdateAttempts = 3;
  s.PausePercent = 0;
  return s;
}

void RetrySleep(uint32_t ms) {
  const TRetrySettings settings = GetRetrySettings();
  // Widened to 64 bits before the multiplication, which could overflow 32. The division rounds
  // down: 50 ms at 1 percent gives 0, and the function returns without a pause.
  const uint64_t scaled = static_cast<uint64_t>(ms) * settings.PausePercent / 100;
  if (scaled == 0) return;
  if (settings.SimulatedPauses)
    gSimulatedMs += scaled;
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

void SleepMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t GetTickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  const uint64_t real = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // The sum is cut to its low 32 bits, so elapsed time has to be taken as an unsigned difference,
  // which stays right across one wrap.
  return static_cast<uint32_t>(real + gSimulatedMs.load());
}

uint64_t SimulatedPauseTotalMs() { return gSimulatedMs.load(); }

} // namespace qzr
