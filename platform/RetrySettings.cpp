// Retry settings and the sleeps of retry loops.
#include "platform/RetrySettings.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace qzr {

namespace {
std::mutex gLock;
TRetrySettings gSettings;
} // namespace

TRetrySettings GetRetrySettings() {
  std::lock_guard guard(gLock);
  return gSettings;
}

void SetRetrySettings(const TRetrySettings& settings) {
  std::lock_guard guard(gLock);
  gSettings = settings;
}

TRetrySettingsScope::TRetrySettingsScope(const TRetrySettings& settings) : FSaved(GetRetrySettings()) {
  SetRetrySettings(settings);
}

TRetrySettingsScope::~TRetrySettingsScope() { SetRetrySettings(FSaved); }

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
  const uint64_t scaled = static_cast<uint64_t>(ms) * GetRetrySettings().PausePercent / 100;
  if (scaled > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

void SleepMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t GetTickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace qzr
