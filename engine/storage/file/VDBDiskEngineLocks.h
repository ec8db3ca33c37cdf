// Table locks between processes that share a database file multi-user. Each table has a locks file, a
// direct-access internal file whose bytes stand for the kinds of table lock and the record locks that
// each session slot holds; who holds what is read from which bytes are locked, and the only data in the
// file is the identifier of each slot's locked record. Within the process the table lock manager keeps,
// per session slot, the list of locks that the session holds, so that repeated and covered requests need
// no file access.
//
// Notes on the design
// -------------------
// Locks file content, N = slots when the table was created, 12 * N bytes:
//     t * N + s        lock byte of type t (0..4) held by slot s
//     5 * N + s        record-lock byte of slot s (lock type 5)
//     6 * N + 6 * s    identifier of slot s's locked record: i32 page, u16 slot (never cleared)
// Lock type 6 (exclusive) has no byte: its holder keeps the locks file's own lock (the internal file's
// first byte) for as long as the lock lasts.
//
// Lock types: 0 table open, 1 reading, 2 editing outside a transaction, 3 editing inside a transaction,
// 4 writing (post, commit), 5 holds a record lock, 6 exclusive. Compatibility is the symmetric table in
// VDBDiskEngineLocks.cpp; type a covers type b when every type compatible with a is compatible with b.
//
// Invariants:
//   1. Every change of a table or record lock byte happens under the locks file's own lock, which is
//      released on every path (except while it stands for a held exclusive lock).
//   2. A lock list item's file-locked flag is 1 exactly while the session holds that item's byte in the
//      locks file itself; covered grants (and grants under the session's exclusive lock) hold no byte.
//   3. A slot outside 0..N-1 never reaches a byte position: it would name another slot's or another
//      type's byte.
//   4. The manager's critical section guards every lock list; it is left while sleeping between
//      attempts unless the caller entered it (the already-inside flag).
#pragma once

#include "engine/storage/file/VDBDiskEngineFiles.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;

// A record's address: the page holding it and its slot in that page; 6 bytes when stored.
struct TVDBRecordID {
  int32_t PageNo = -1;
  uint16_t SlotNo = 0;
  friend bool operator==(const TVDBRecordID&, const TVDBRecordID&) = default;
};

enum TVDBTableLockType : uint8_t {
  tltOpen = 0,             // the table is open (shared)
  tltRead = 1,             // reading the table's current state
  tltEdit = 2,             // editing a record outside a transaction
  tltTransactionEdit = 3,  // editing a record inside a transaction
  tltWrite = 4,            // posting outside a transaction, committing
  tltRecord = 5,           // the session holds a record lock in the table
  tltExclusive = 6,        // the table is open exclusively
};
inline constexpr int VDB_TABLE_LOCK_TYPES = 7;

// Whether a session may take `requested` while another session holds `held`.
bool TableLockCompatible(uint8_t held, uint8_t requested);

class TVDBTableLocksFile {
public:
  explicit TVDBTableLocksFile(TVDBDiskPageManager& pageManager);
  TVDBTableLocksFile(const TVDBTableLocksFile&) = delete;
  TVDBTableLocksFile& operator=(const TVDBTableLocksFile&) = delete;

  // 12 * slots content bytes as pages of session -2; the object stays open on the new start page, and
  // its bytes can be locked once the owner has applied that session and opened the file again.
  int32_t CreateFile(int32_t slots);
  void DeleteFile(); // frees the pages of the chain (at the apply of session -2); the object closes
  void Open(int32_t startPage);
  void Close();
  int32_t GetStartPage() const; // the table key
  bool LockFile();
  bool UnlockFile();
  bool LockTableByte(int32_t slot, uint8_t type);
  bool UnlockTableByte(int32_t slot, uint8_t type);
  bool IsTypeLockedByOthers(int32_t slot, uint8_t type);
  bool CanLockTable(int32_t slot, uint8_t type, bool ignoreEditLocks);
  bool LockRecordByte(int32_t slot, const TVDBRecordID& recordID);
  bool UnlockRecordByte(int32_t slot);
  // Stores the identifier of slot's locked record without touching its byte (a record locked under the
  // session's exclusive lock, whose byte is taken only when that lock goes).
  void WriteRecordID(int32_t slot, const TVDBRecordID& recordID);
  bool IsRecordLockedByOthers(int32_t slot, const TVDBRecordID& recordID);

  bool IsOpen() const { return FFile != nullptr; }
  int32_t SlotCount() const { return FSlots; }

private:
  TVDBInternalDBDirectAccessFile& File(int32_t nativeCode); // the open file, else "Nil pointer occured"
  void CheckSlot(int32_t slot) const;                        // 20200 outside 0..N-1

  TVDBDiskPageManager& FPageManager;                     // not owned
  std::unique_ptr<TVDBInternalDBDirectAccessFile> FFile; // while open
  int32_t FSlots = 0;                                    // N
};

struct TVDBTableLockItem {
  uint8_t LockType = 0;
  int32_t TableKey = -1;   // start page of the table's locks file
  int32_t Count = 0;       // how many times the session took this lock
  uint8_t FileLocked = 0;  // 1 while the session holds the lock's own byte in the locks file
};

// The locks one session slot holds; one item per (type, table key).
class TVDBTableLockList {
public:
  TVDBTableLockList() = default;
  TVDBTableLockList(const TVDBTableLockList&) = delete;
  TVDBTableLockList& operator=(const TVDBTableLockList&) = delete;
  // Never raises: a list still holding locks is checked with CheckNoLocks before it goes.
  ~TVDBTableLockList() = default;

  int32_t FindLock(uint8_t type, int32_t key) const; // -1 when absent
  bool HasLock(uint8_t type, int32_t key) const { return FindLock(type, key) >= 0; }
  void AddLock(uint8_t type, int32_t key, bool fileLocked);
  // Answers whether the item went and held its own byte (20202 when the session does not hold it).
  bool RemoveLock(uint8_t type, int32_t key, bool force);
  bool HasCoveringLock(uint8_t type, int32_t key) const;
  void SetFileLocked(int32_t index);
  static bool Covers(uint8_t a, uint8_t b);
  void CheckNoLocks() const; // 20201 while items remain

  const std::vector<TVDBTableLockItem>& Items() const { return FItems; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

private:
  std::vector<TVDBTableLockItem> FItems;
};

class TVDBDatabaseTableLockManager {
public:
  TVDBDatabaseTableLockManager(int32_t slots, TVDBDiskPageManager& pageManager);
  TVDBDatabaseTableLockManager(const TVDBDatabaseTableLockManager&) = delete;
  TVDBDatabaseTableLockManager& operator=(const TVDBDatabaseTableLockManager&) = delete;
  ~TVDBDatabaseTableLockManager(); // never raises; see CheckNoLocks

  void Lock() { FSection.lock(); }
  void Unlock() { FSection.unlock(); }

  bool LockTable(int32_t slot, uint8_t type, bool ignoreEditLocks, bool alreadyInside, uint32_t delayMs,
                 int32_t attempts, TVDBTableLocksFile& locksFile);
  bool UnlockTable(int32_t slot, uint8_t type, bool force, bool onlyIfHeld, TVDBTableLocksFile& locksFile);
  bool LockRecord(int32_t slot, TVDBTableLocksFile& locksFile, uint32_t pauseMs, int32_t attempts,
                  const TVDBRecordID& recordID);
  bool UnlockRecord(int32_t slot, TVDBTableLocksFile& locksFile, const TVDBRecordID& recordID);
  bool IsRecordLockedByOthers(int32_t slot, TVDBTableLocksFile& locksFile, const TVDBRecordID& recordID);
  bool LockModifiedTables(int32_t slot);
  bool ReleaseTransactionLocks(int32_t slot);

  TVDBTableLockList& LockList(int32_t slot); // 20200 outside 0..N-1
  int32_t SlotCount() const { return FSlots; }
  void CheckNoLocks() const;                 // 20201 when any session still holds a lock

private:
  bool LockCoveredTypes(TVDBTableLockList& list, uint8_t type, int32_t slot, TVDBTableLocksFile& locksFile);
  void SleepOutside(bool alreadyInside, uint32_t ms);
  bool Bypassed() const; // an exclusively opened file: nobody else can have it

  // By session slot, owned; a slot's list is made when the slot first asks for it, since the slot count
  // comes from the file and most slots of a big one are never used.
  std::map<int32_t, std::unique_ptr<TVDBTableLockList>> FLockLists;
  int32_t FSlots;                                             // N
  std::recursive_mutex FSection;
  TVDBDiskPageManager& FPageManager;                          // not owned; its exclusive flag is read
};

} // namespace qzr
