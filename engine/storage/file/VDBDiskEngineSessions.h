// The active-sessions file of a database: a direct-access internal file whose content bytes are session
// slots, one per allowed connection. A session holds slot s while it holds the operating-system byte
// lock on content byte s; a single-user connection locks every slot, so that no other process can join
// multi-user and a second single-user process falls back to read-only. The file's own lock (the first
// byte of its first page) serialises slot changes between processes.
//
// Invariants:
//   1. The slot count is the stored content size, never more than the file's page chain can hold.
//   2. Every slot change happens under the file's own lock, which is released on every path.
//   3. LockAllSlots takes the slots of each page as one range and UnlockAllSlots releases exactly those
//      ranges, so that a file of many slots costs a lock per page; ConnectSession and DisconnectSession
//      take and release single slots.
#pragma once

#include "engine/storage/file/VDBDiskEngineFiles.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TVDBDiskPageManager;

class TVDBActiveSessionsFile {
public:
  explicit TVDBActiveSessionsFile(TVDBDiskPageManager& pageManager);
  TVDBActiveSessionsFile(const TVDBActiveSessionsFile&) = delete;
  TVDBActiveSessionsFile& operator=(const TVDBActiveSessionsFile&) = delete;

  int32_t CreateFile(int32_t slots); // pages of session -2; the object stays closed
  void Open(int32_t startPage);
  void Close();
  int32_t ConnectSession();          // a free slot, now locked (0 at once outside multi-user mode)
  void DisconnectSession(int32_t slot);
  bool LockAllSlots();               // False, locking nothing, when anyone holds a slot
  void UnlockAllSlots();
  // Whether another process has the file open multi-user: a slot is held and a slot is free, where a
  // single-user connection holds every one. Asked by a connection that holds no slot of its own; a moment's
  // answer, without the file's own lock.
  bool HeldMultiUser();
  // Whether another process has the file open at all, single-user (every slot held) or multi-user; a
  // moment's answer as HeldMultiUser's.
  bool HeldByAnyone();

  bool IsOpen() const { return FFile != nullptr; }
  int32_t SlotCount() const { return FSlots; }

private:
  TVDBInternalDBDirectAccessFile& File();
  void LockSessionsFile();           // the file's own lock, retried; the answer is not needed
  void UnlockSessionsFile(int32_t code);

  TVDBDiskPageManager& FPageManager;                     // not owned
  std::unique_ptr<TVDBInternalDBDirectAccessFile> FFile; // while open
  int32_t FSlots = 0;                                    // N
};

} // namespace qzr
