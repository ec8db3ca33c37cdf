// The active-sessions file: session slots as byte locks. The rules are stated once, in
// VDBDiskEngineSessions.h.
#include "engine/storage/file/VDBDiskEngineSessions.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/base/VDBExcept.h"

#include <algorithm>

namespace qzr {

// Turns each byte of an internal file into a session slot: holding the lock on byte s means
// holding slot s, and no slot state is kept in the bytes themselves. Open must come first, as it
// sets the slot count that every scan is bounded by. Taking or releasing slots is bracketed by the
// file's own lock, while the two Held queries only probe the bytes. After Close the count is 0, so
// those queries answer false, whereas anything that reaches File() raises 20156.
TVDBActiveSessionsFile::TVDBActiveSessionsFile(TVDBDiskPageManager& pageManager) : FPageManager(pageManager) {}

int32_t TVDBActiveSessionsFile::CreateFile(int32_t slots) {
  TVDBInternalDBDirectAccessFile file(FPageManager, ptActiveSessionList);
  file.CreateFile(slots);
  return file.StartPage();
}

void TVDBActiveSessionsFile::Open(int32_t startPage) {
  auto file = std::make_unique<TVDBInternalDBDirectAccessFile>(FPageManager, ptActiveSessionList);
  file->Open(startPage);
  // The smaller size wins and a negative one becomes 0: with 100 opened and 60 addressable there
  // are 60 slots. FFile is replaced only afterwards, so a failed open leaves the former file in
  // place.
  FSlots = std::max(0, std::min(file->OpenedSize(), file->AddressableSize()));
  FFile = std::move(file);
}

void TVDBActiveSessionsFile::Close() {
  FFile.reset();
  FSlots = 0;
}

TVDBInternalDBDirectAccessFile& TVDBActiveSessionsFile::File() {
  if (!FFile)
    throw EVDBException::CreateNativeFmt(20156, u"Cannot perform this operation (%s) on closed internal file",
                                         {u"ActiveSessions"});
  return *FFile;
}

void TVDBActiveSessionsFile::LockSessionsFile() {
  TVDBInternalDBDirectAccessFile& file = File();
  RetryLock([&file] { return file.LockFile(); });
}

void TVDBActiveSessionsFile::UnlockSessionsFile(int32_t code) {
  if (!File().UnlockFile()) throw EVDBException::CreateNative(code, u"Cannot unlock sessions file");
}

// Takes the lowest slot whose byte can be locked: if bytes 0 and 1 refuse, the answer is 2.
// Single-user, it returns 0 without locking.
int32_t TVDBActiveSessionsFile::ConnectSession() {
  if (!FPageManager.MultiUser()) return 0;
  LockSessionsFile();
  int32_t slot = -1;
  try {
    for (int32_t s = 0; s < FSlots && slot < 0; ++s)
      if (File().LockByte(s)) slot = s;
  } catch (...) {
    // Calls UnlockFile directly, because UnlockSessionsFile could raise its own error in place of
    // the one being rethrown.
    File().UnlockFile();
    throw;
  }
  try {
    UnlockSessionsFile(20093);
  } catch (...) {
    // The caller gets no slot number and so never disconnects: the slot must not stay taken.
    if (slot >= 0) File().UnlockByte(slot);
    throw;
  }
  if (slot < 0)
    throw EVDBException::CreateNative(
        20094, u"Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
  return slot;
}

void TVDBActiveSessionsFile::DisconnectSession(int32_t slot) {
  if (!FPageManager.MultiUser()) return;
  // A number beyond the slots would name a byte of the page after the content, or no byte at all.
  if (slot < 0 || slot >= FSlots) throw EVDBException::CreateNative(20095, u"Cannot disconnect session");
  LockSessionsFile();
  bool released;
  try {
    released = File().UnlockByte(slot);
  } catch (...) {
    File().UnlockFile();
    throw;
  }
  UnlockSessionsFile(20096);
  // Reported only after the file lock is released; if that release fails, 20096 is raised instead.
  if (!released) throw EVDBException::CreateNative(20095, u"Cannot disconnect session");
}

bool TVDBActiveSessionsFile::LockAllSlots() {
  LockSessionsFile();
  bool locked = false;
  try {
    if (!File().IsRegionLocked(0, FSlots)) {
      File().LockRegion(0, FSlots);
      locked = true;
    }
  } catch (...) {
    File().UnlockFile();
    throw;
  }
  UnlockSessionsFile(20240);
  return locked;
}

// A single-user holder locks the whole region, so a mix of locked and free slots points to
// multi-user sessions. The scan stops once both kinds are seen.
bool TVDBActiveSessionsFile::HeldMultiUser() {
  bool held = false, free = false;
  for (int32_t s = 0; s < FSlots && !(held && free); ++s) (File().IsByteLocked(s) ? held : free) = true;
  return held && free;
}

bool TVDBActiveSessionsFile::HeldByAnyone() {
  for (int32_t s = 0; s < FSlots; ++s)
    if (File().IsByteLocked(s)) return true;
  return false;
}

void TVDBActiveSessionsFile::UnlockAllSlots() {
  LockSessionsFile();
  try {
    File().UnlockRegion(0, FSlots);
  } catch (...) {
    File().UnlockFile();
    throw;
  }
  UnlockSessionsFile(20241);
}

} // namespace qzr
