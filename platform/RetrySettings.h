// The counts and pauses of the engine's retry and wait loops (byte locks tried 4,500 times 20 ms apart, a
// broken file handle reopened 3 times 1 s apart, ...), kept in one process-wide settings object so that
// tests can shrink them, and the sleep that every such loop goes through.
#pragma once

#include <cstdint>

namespace qzr {

struct TRetrySettings {
  int32_t LockAttempts = 4500;           // database, tables-area, object-identifier and locks-file locks
  uint32_t LockPauseMs = 20;             // pause between those attempts
  int32_t ReopenAttempts = 3;            // reopening a database file whose handle broke
  uint32_t ReopenPauseMs = 1000;         // pause between reopen attempts
  int32_t TableLockAttempts = 900;       // table locks taken for cursors
  uint32_t TableLockDelayMs = 100;       // base delay of a table lock attempt
  int32_t BlobTableLockAttempts = 2250;  // table lock around BLOB page changes
  uint32_t BlobTableLockDelayMs = 40;    // base delay of those attempts
  int32_t RecordLockAttempts = 15;       // record locks
  uint32_t RecordLockPauseMs = 100;      // pause between record lock attempts
  int32_t StatementLockAttempts = 1125;  // table locks of the data-changing SQL statements
  uint32_t StatementLockDelayMs = 80;    // pause between those attempts
  int32_t UpdateAttempts = 15;           // runs of an UPDATE whose rows could not all be changed
  uint32_t UpdateRetryPauseMs = 100;     // pause before the next run
  uint32_t PausePercent = 100;           // every RetrySleep pause is scaled by this (0: no pause at all)
  // A scaled pause moves GetTickCount on by its length at once instead of sleeping, so that a test can tell
  // how long a loop waited, and when it gives up, without depending on how busy the machine is.
  bool SimulatedPauses = false;
};

// A copy of the settings in force.
TRetrySettings GetRetrySettings();
void SetRetrySettings(const TRetrySettings& settings);

// Puts settings in force for a scope and restores the previous ones afterwards (tests).
class TRetrySettingsScope {
public:
  explicit TRetrySettingsScope(const TRetrySettings& settings);
  ~TRetrySettingsScope();
  TRetrySettingsScope(const TRetrySettingsScope&) = delete;
  TRetrySettingsScope& operator=(const TRetrySettingsScope&) = delete;

private:
  TRetrySettings FSaved; // the settings before this scope
};

// What waits on the retry loops of one thread: asked after every failed attempt of a lock, before the
// pause, whether to go on. A window that waits for a file lets itself paint here and offers an "Abort";
// false ends the loop as if its attempts were used up, so the caller fails as it does on a timeout.
class TRetryWaiter {
public:
  virtual ~TRetryWaiter() = default;
  virtual bool ContinueWaiting() = 0;
};

// Puts Waiter in force for the calling thread for the scope, and the one before back afterwards.
class TRetryWaiterScope {
public:
  explicit TRetryWaiterScope(TRetryWaiter& Waiter);
  ~TRetryWaiterScope();
  TRetryWaiterScope(const TRetryWaiterScope&) = delete;
  TRetryWaiterScope& operator=(const TRetryWaiterScope&) = delete;

private:
  TRetryWaiter* FSaved; // the calling thread's waiter before this scope
};

// The calling thread's waiter's answer; true without one.
bool RetryWaitContinues();

// Settings with every count kept at 1..few and no pauses, for tests of the failure paths.
TRetrySettings FastRetrySettings();

// Sleeps for ms scaled by PausePercent; what retry loops call between attempts.
void RetrySleep(uint32_t ms);
// Sleeps exactly ms (the platform's Sleep), whatever the settings.
void SleepMs(uint32_t ms);
// Milliseconds from a monotonic clock, wrapping at 2^32 (the platform's tick count); simulated pauses count.
uint32_t GetTickCount();
// Milliseconds of all the simulated pauses taken so far in this process.
uint64_t SimulatedPauseTotalMs();

} // namespace qzr
