#include "engine/storage/file/VDBWriterFence.h"

#include "platform/Format.h"

#include <cstdint>
#include <unistd.h>

namespace qzr {

namespace {

// How long the fence waits for a write lock to go: long enough for another process's open to pass its
// brief database lock, far shorter than a writer between its commits holds its slots.
constexpr int kAttempts = 10;
constexpr useconds_t kPauseUs = 20000;

} // namespace

TVDBWriterFence::TVDBWriterFence(const UnicodeString& fileName) {
  FHandle = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL);
  if (FHandle == INVALID_HANDLE_VALUE) {
    FHeld = true;
    return;
  }
  for (int i = 0; i < kAttempts; ++i) {
    // A read-only handle takes a shared lock: other readers keep theirs.
    if (LockFile(FHandle, 0, INT64_MAX)) {
      FHeld = true;
      return;
    }
    if (!IsLockConflictErrno(GetLastError())) {
      FHeld = IsLockingUnsupportedErrno(GetLastError());
      return;
    }
    ::usleep(kPauseUs);
  }
}

TVDBWriterFence::~TVDBWriterFence() { Release(); }

void TVDBWriterFence::Release() noexcept {
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  FHandle = INVALID_HANDLE_VALUE;
}

UnicodeString WriterPresentText(const UnicodeString& fileName) {
  return Format(u"The database file '%s' is open for writing in another process: it was left as it was. "
                u"Close the other program's connection and try again.",
                {fileName});
}

UnicodeString SeveralNamesText(const UnicodeString& fileName, int64_t links) {
  return Format(u"The database file '%s' has %d names (hard links), and a repair puts the repaired file in the "
                u"place of one name only: the others would go on leading to the file as it was. It was left "
                u"as it was. Repair a copy of it, or remove its other names first.",
                {fileName, links});
}

} // namespace qzr
