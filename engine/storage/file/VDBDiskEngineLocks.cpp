// Table locks files, the per-session lock lists and the table lock manager. The file layout, the lock
// types and the invariants are stated once, in VDBDiskEngineLocks.h.
#include "engine/storage/file/VDBDiskEngineLocks.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"
#include "platform/RetrySettings.h"

#include <algorithm>
#include <random>

namespace qzr {

namespace {

// held (row) against requested (column); symmetric.
constexpr bool Compatible[VDB_TABLE_LOCK_TYPES][VDB_TABLE_LOCK_TYPES] = {
    {1, 1, 1, 1, 1, 1, 0}, //
    {1, 1, 1, 1, 0, 1, 0}, //
    {1, 1, 1, 0, 1, 1, 0}, //
    {1, 1, 0, 0, 0, 1, 0}, //
    {1, 0, 1, 0, 0, 1, 0}, //
    {1, 1, 1, 1, 1, 1, 0}, //
    {0, 0, 0, 0, 0, 0, 0}, //
};

// One byte per slot for each of the six lock types that have a byte, then RECORD_ID_SIZE bytes per
// slot for the record it locks: 6 + 6 = 12. With 100 slots the lock bytes fill 0..599 and the
// identifiers 600..1199.
constexpr int32_t LOCKS_BYTES_PER_SLOT = 12;
constexpr int32_t RECORD_ID_SIZE = 6;

// Every index into Compatible has to pass this test first, since the types arrive as plain bytes.
bool ValidType(uint8_t type) { return type < VDB_TABLE_LOCK_TYPES; }

[[noreturn]] void RaiseNilPointer(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

// Gives the locks file's own lock back when the scope ends, unless kept (a granted exclusive lock).
class TLocksFileGuard {
public:
  // To be built only after LockFile has succeeded, because the destructor unlocks without asking.
  // The guard refers to the file and must not outlive it.
  explicit TLocksFileGuard(TVDBTableLocksFile& file) : FFile(file) {}
  ~TLocksFileGuard() {
    if (!FKeep) {
      try {
        FFile.UnlockFile();
      } catch (...) {
        // The operation's own error matters more; closing the handle drops the lock in any case.
      }
    }
  }
  TLocksFileGuard(const TLocksFileGuard&) = delete;
  TLocksFileGuard& operator=(const TLocksFileGuard&) = delete;
  void Keep() { FKeep = true; }

private:
  TVDBTableLocksFile& FFile;
  bool FKeep = false;
};

// Answers 0..bound - 1. The test for 0 keeps the modulo from dividing by zero, which a delay of 0
// or 1 ms would cause, as its half is 0. Each thread has its own generator, so no lock is needed
// here.
uint32_t RandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<uint32_t>(generator() % bound);
}

} // namespace

// An unknown type is compatible with nothing; the range tests come first so that the table is
// never read outside its bounds.
bool TableLockCompatible(uint8_t held, uint8_t requested) {
  return ValidType(held) && ValidType(requested) && Compatible[held][requested];
}

// ---------------------------------------------------------------------------------------------------
// TVDBTableLocksFile

TVDBTableLocksFile::TVDBTableLocksFile(TVDBDiskPageManager& pageManager) : FPageManager(pageManager) {}

TVDBInternalDBDirectAccessFile& TVDBTableLocksFile::File(int32_t nativeCode) {
  if (!FFile) RaiseNilPointer(nativeCode);
  return *FFile;
}

// Checks against the slots of the opened file, while the manager's LockList checks against the
// manager's own number. A slot beyond FSlots would fall on a byte of the next lock type, or on the
// stored identifiers.
void TVDBTableLocksFile::CheckSlot(int32_t slot) const {
  if (slot < 0 || slot >= FSlots)
    throw EVDBException::CreateNative(
        20200, u"Cannot set table lock. Try to repair database or to increase number of allowed connections");
}

// The new file becomes FFile only after its creation has succeeded, so an exception leaves the
// object as it was. Negative slots count as 0. The start page returned is what the manager uses as
// the table's key.
int32_t TVDBTableLocksFile::CreateFile(int32_t slots) {
  int32_t size = CheckedMul(std::max(slots, 0), LOCKS_BYTES_PER_SLOT);
  auto file = std::make_unique<TVDBInternalDBDirectAccessFile>(FPageManager, ptTableLocks);
  file->CreateFile(size);
  FFile = std::move(file);
  FSlots = std::max(slots, 0);
  return FFile->StartPage();
}

void TVDBTableLocksFile::DeleteFile() {
  if (!FFile)
    throw EVDBException::CreateNativeFmt(20156, u"Cannot perform this operation (%s) on closed internal file",
                                         {u"DeleteFile"});
  FFile->DeleteFile();
  Close();
}

void TVDBTableLocksFile::Open(int32_t startPage) {
  auto file = std::make_unique<TVDBInternalDBDirectAccessFile>(FPageManager, ptTableLocks);
  file->Open(startPage);
  // A one-page chain reports its whole capacity; only the stored content names slots.
  int32_t content = std::max(0, std::min(file->OpenedSize(), file->AddressableSize()));
  // A remainder smaller than a slot's 12 bytes is dropped: 1205 bytes give 100 slots. Every byte
  // position is computed from FSlots, so sessions agree on who holds what only while they derive
  // the same number.
  FSlots = content / LOCKS_BYTES_PER_SLOT;
  FFile = std::move(file);
}

void TVDBTableLocksFile::Close() {
  FFile.reset();
  FSlots = 0;
}

int32_t TVDBTableLocksFile::GetStartPage() const {
  if (!FFile) RaiseNilPointer(10483);
  return FFile->StartPage();
}

bool TVDBTableLocksFile::LockFile() {
  if (!FFile)
    throw EVDBException::CreateNativeFmt(20156, u"Cannot perform this operation (%s) on closed internal file",
                                         {u"LockFile"});
  return FFile->LockFile();
}

bool TVDBTableLocksFile::UnlockFile() {
  if (!FFile)
    throw EVDBException::CreateNativeFmt(20156, u"Cannot perform this operation (%s) on closed internal file",
                                         {u"UnlockFile"});
  return FFile->UnlockFile();
}

// The byte lies at type * FSlots + slot: with 100 slots, type 2 of slot 5 is byte 205. The
// exclusive type answers false because it has no byte; it is held through LockFile instead.
bool TVDBTableLocksFile::LockTableByte(int32_t slot, uint8_t type) {
  TVDBInternalDBDirectAccessFile& file = File(10489);
  if (type >= tltExclusive) return false;
  CheckSlot(slot);
  return file.LockByte(type * FSlots + slot);
}

bool TVDBTableLocksFile::UnlockTableByte(int32_t slot, uint8_t type) {
  TVDBInternalDBDirectAccessFile& file = File(10494);
  if (type >= tltExclusive) return false;
  CheckSlot(slot);
  return file.UnlockByte(type * FSlots + slot);
}

// Looks at the type's bytes on both sides of the session's own, which is left out so that a
// session never blocks itself. With 100 slots, type 2 and slot 5, those are bytes 200..204 and
// 206..299.
bool TVDBTableLocksFile::IsTypeLockedByOthers(int32_t slot, uint8_t type) {
  TVDBInternalDBDirectAccessFile& file = File(10490);
  if (type >= tltExclusive) return false;
  CheckSlot(slot);
  int32_t base = type * FSlots;
  return file.IsRegionLocked(base, slot) || file.IsRegionLocked(base + slot + 1, FSlots - slot - 1);
}

// The caller must hold the locks file's lock from this test until its own byte is taken, or two
// sessions could both pass and then take incompatible locks. Only types incompatible with the
// requested one are looked up; a request for the exclusive type therefore looks at all six.
bool TVDBTableLocksFile::CanLockTable(int32_t slot, uint8_t type, bool ignoreEditLocks) {
  if (!ValidType(type)) return false;
  // Type 6 has no byte: whoever holds it holds the locks file's lock, which the caller has just taken.
  for (uint8_t held = 0; held < tltExclusive; ++held) {
    if (Compatible[held][type]) continue;
    // The exemption covers the edit locks of others and nothing else: any other incompatible type
    // still refuses the request.
    if (type == tltTransactionEdit && held == tltEdit && ignoreEditLocks) continue;
    if (IsTypeLockedByOthers(slot, held)) return false;
  }
  return true;
}

// The byte is taken before the identifier is written, so a failed lock leaves the stored
// identifier alone. In between, the slot still names an older record, which is why LockRecord
// calls this under the locks file's lock.
bool TVDBTableLocksFile::LockRecordByte(int32_t slot, const TVDBRecordID& recordID) {
  TVDBInternalDBDirectAccessFile& file = File(10491);
  CheckSlot(slot);
  if (!file.LockByte(tltRecord * FSlots + slot)) return false;
  WriteRecordID(slot, recordID);
  return true;
}

void TVDBTableLocksFile::WriteRecordID(int32_t slot, const TVDBRecordID& recordID) {
  TVDBInternalDBDirectAccessFile& file = File(10491);
  CheckSlot(slot);
  uint8_t id[RECORD_ID_SIZE];
  std::span<uint8_t> b(id, sizeof id);
  PutI32(b, 0, recordID.PageNo);
  PutU16(b, 4, recordID.SlotNo);
  // The identifiers begin after the six runs of lock bytes: with 100 slots, that of slot 5 is at
  // 600 + 6 * 5 = 630.
  file.DirectWriteBuffer(id, RECORD_ID_SIZE, 6 * FSlots + RECORD_ID_SIZE * slot);
}

// The identifier stays in the file. It means nothing while the byte is free, and the next
// LockRecordByte writes over it.
bool TVDBTableLocksFile::UnlockRecordByte(int32_t slot) {
  TVDBInternalDBDirectAccessFile& file = File(10492);
  CheckSlot(slot);
  return file.UnlockByte(tltRecord * FSlots + slot);
}

bool TVDBTableLocksFile::IsRecordLockedByOthers(int32_t slot, const TVDBRecordID& recordID) {
  TVDBInternalDBDirectAccessFile& file = File(10493);
  CheckSlot(slot);
  // One look at the whole type spares the walk over the slots in the common case that nobody else
  // holds a record lock.
  if (!IsTypeLockedByOthers(slot, tltRecord)) return false;
  for (int32_t other = 0; other < FSlots; ++other) {
    // An identifier counts only while its slot's byte is locked; a free slot may still hold that
    // of a record released long ago.
    if (other == slot || !file.IsByteLocked(tltRecord * FSlots + other)) continue;
    uint8_t id[RECORD_ID_SIZE] = {};
    file.DirectReadBuffer(id, RECORD_ID_SIZE, 6 * FSlots + RECORD_ID_SIZE * other);
    std::span<const uint8_t> b(id, sizeof id);
    if (TVDBRecordID{GetI32(b, 0), GetU16(b, 4)} == recordID) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// TVDBTableLockList

int32_t TVDBTableLockList::FindLock(uint8_t type, int32_t key) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].LockType == type && FItems[i].TableKey == key) return static_cast<int32_t>(i);
  return -1;
}

// A pair of type and key has one entry at most, and further grants only raise its count.
// fileLocked is used for a new entry alone, so a repeated grant never changes whether the entry
// owns a byte.
void TVDBTableLockList::AddLock(uint8_t type, int32_t key, bool fileLocked) {
  int32_t i = FindLock(type, key);
  if (i >= 0) {
    TVDBTableLockItem& item = FItems[static_cast<size_t>(i)];
    item.Count = CheckedAdd(item.Count, 1);
    return;
  }
  FItems.push_back({type, key, 1, static_cast<uint8_t>(fileLocked ? 1 : 0)});
}

// The answer tells the caller whether there is a lock in the file to give back: true only when the
// entry is gone and owned one. A count of 2 drops to 1 and answers false; with force the entry
// goes whatever its count.
bool TVDBTableLockList::RemoveLock(uint8_t type, int32_t key, bool force) {
  int32_t i = FindLock(type, key);
  if (i < 0) throw EVDBException::CreateNative(20202, u"Cannot remove table lock. Lock not found");
  TVDBTableLockItem& item = FItems[static_cast<size_t>(i)];
  --item.Count;
  if (item.Count > 0 && !force) return false;
  bool fileLocked = item.FileLocked != 0;
  FItems.erase(FItems.begin() + i);
  return fileLocked;
}

// Type a covers b when everything a tolerates is tolerated by b too, so holding a already keeps
// out whatever b would. Type 4 tolerates 0, 2 and 5, type 2 tolerates 0, 1, 2, 4 and 5: 4 covers
// 2. Type 3 does not cover 4, since 3 tolerates 1 and 4 does not. Type 6 tolerates nothing and
// covers all.
bool TVDBTableLockList::Covers(uint8_t a, uint8_t b) {
  if (!ValidType(a) || !ValidType(b)) return false;
  for (int x = 0; x < VDB_TABLE_LOCK_TYPES; ++x)
    if (Compatible[a][x] && !Compatible[b][x]) return false;
  return true;
}

// The same type is left out: a repeated grant is found by HasLock, and UnlockTable needs the two
// cases apart.
bool TVDBTableLockList::HasCoveringLock(uint8_t type, int32_t key) const {
  for (const TVDBTableLockItem& item : FItems)
    if (item.TableKey == key && item.LockType != type && Covers(item.LockType, type)) return true;
  return false;
}

void TVDBTableLockList::SetFileLocked(int32_t index) { FItems.at(static_cast<size_t>(index)).FileLocked = 1; }

void TVDBTableLockList::CheckNoLocks() const {
  if (!FItems.empty()) throw EVDBException::CreateNative(20201, u"Some table locks still exist");
}

// ---------------------------------------------------------------------------------------------------
// TVDBDatabaseTableLockManager

TVDBDatabaseTableLockManager::TVDBDatabaseTableLockManager(int32_t slots, TVDBDiskPageManager& pageManager)
    : FSlots(std::max(slots, 0)), FPageManager(pageManager) {}

TVDBDatabaseTableLockManager::~TVDBDatabaseTableLockManager() = default;

// With the database opened exclusively there are no other sessions to keep out, so the operations
// below succeed without touching the lists or the locks file.
bool TVDBDatabaseTableLockManager::Bypassed() const { return FPageManager.Exclusive(); }

// Call it with FSection held, since it may add to the map. The lists are held by pointer, so a
// reference stays good while other slots are added, even across a sleep outside the section.
TVDBTableLockList& TVDBDatabaseTableLockManager::LockList(int32_t slot) {
  if (slot < 0 || slot >= FSlots)
    throw EVDBException::CreateNative(
        20200, u"Cannot set table lock. Try to repair database or to increase number of allowed connections");
  std::unique_ptr<TVDBTableLockList>& list = FLockLists[slot];
  if (!list) list = std::make_unique<TVDBTableLockList>();
  return *list;
}

void TVDBDatabaseTableLockManager::CheckNoLocks() const {
  for (const auto& [slot, list] : FLockLists) list->CheckNoLocks();
}

// With alreadyInside false the calling thread must hold FSection: it is unlocked for the sleep and
// locked again before returning. Other threads may change the lists meanwhile.
void TVDBDatabaseTableLockManager::SleepOutside(bool alreadyInside, uint32_t ms) {
  if (!alreadyInside) FSection.unlock();
  RetrySleep(ms);
  if (!alreadyInside) FSection.lock();
}

// A lock that the session already holds, or that a stronger one of its own covers, is only counted
// in the list; otherwise the byte is taken in the file, with up to attempts tries. alreadyInside
// says that the caller holds FSection and wants it kept during the sleeps. False means not granted
// and leaves the list unchanged.
bool TVDBDatabaseTableLockManager::LockTable(int32_t slot, uint8_t type, bool ignoreEditLocks, bool alreadyInside,
                                             uint32_t delayMs, int32_t attempts, TVDBTableLocksFile& locksFile) {
  if (Bypassed()) return true;
  if (!ValidType(type)) return false;
  std::unique_lock<std::recursive_mutex> inside(FSection, std::defer_lock);
  if (!alreadyInside) inside.lock();
  TVDBTableLockList& list = LockList(slot);
  int32_t key = locksFile.GetStartPage();
  if (list.HasLock(type, key)) {
    // An edit lock outside a transaction is never taken twice.
    if (type == tltEdit) return false;
    list.AddLock(type, key, false);
    return true;
  }
  if (list.HasCoveringLock(type, key)) {
    // No byte is taken, and the entry says so (fileLocked false). LockCoveredTypes supplies the
    // byte when the covering lock is released.
    list.AddLock(type, key, false);
    return true;
  }
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (locksFile.LockFile()) {
      TLocksFileGuard guard(locksFile);
      if (locksFile.CanLockTable(slot, type, ignoreEditLocks)) {
        if (type == tltExclusive) {
          // The lock on the locks file is the exclusive lock, so it must outlive this scope;
          // UnlockTable gives it back. Until then no other session gets past LockFile.
          guard.Keep();
        } else if (!locksFile.LockTableByte(slot, type)) {
          throw EVDBException::CreateNative(20203, u"Cannot set table lock");
        }
        list.AddLock(type, key, true);
        return true;
      }
    }
    // The wait is half the delay plus a random part below that half, 50..99 ms for a delay of 100,
    // so that sessions refused together do not all try again together.
    uint32_t half = delayMs / 2;
    // Between tries other threads may release their locks, so the section is left while sleeping.
    if (alreadyInside) {
      RetrySleep(half + RandomBelow(half));
    } else {
      inside.unlock();
      RetrySleep(half + RandomBelow(half));
      inside.lock();
    }
  }
  return false;
}

// Takes the bytes of the locks that were granted without one because the lock now being released
// covered them. UnlockTable calls it while the old byte is still held, so there is no moment at
// which another session could slip in. False means some of them still lack a byte, and the old
// lock must then stay.
bool TVDBDatabaseTableLockManager::LockCoveredTypes(TVDBTableLockList& list, uint8_t type, int32_t slot,
                                                    TVDBTableLocksFile& locksFile) {
  int32_t key = locksFile.GetStartPage();
  bool needed = false;
  for (const TVDBTableLockItem& item : list.Items())
    if (item.TableKey == key && !item.FileLocked && TVDBTableLockList::Covers(type, item.LockType)) needed = true;
  if (!needed) return true;
  // The exclusive lock is itself the locks file's lock, already held.
  bool takeFileLock = type != tltExclusive;
  if (takeFileLock) {
    TRetrySettings settings = GetRetrySettings();
    bool locked = false;
    for (int32_t i = 0; i < settings.LockAttempts && !locked; ++i) {
      locked = locksFile.LockFile();
      if (!locked) SleepOutside(false, settings.LockPauseMs);
    }
    if (!locked) return false;
  }
  // Built only when the lock was taken here. For the exclusive type a guard would give up the
  // exclusive lock itself at the end of this method.
  std::unique_ptr<TLocksFileGuard> guard;
  if (takeFileLock) guard = std::make_unique<TLocksFileGuard>(locksFile);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TVDBTableLockItem& item = list.Items()[static_cast<size_t>(i)];
    if (item.TableKey != key || item.FileLocked || !TVDBTableLockList::Covers(type, item.LockType)) continue;
    if (!locksFile.LockTableByte(slot, item.LockType)) return false;
    // Marked one at a time, so that if a later byte fails the list still shows which ones are held
    // in the file.
    list.SetFileLocked(i);
  }
  return true;
}

// Drops one count, or all with force, and touches the file only when the last one goes and the
// entry owned a lock there. A lock that is not in the list raises an error unless onlyIfHeld is
// set. False means that the lock is still held.
bool TVDBDatabaseTableLockManager::UnlockTable(int32_t slot, uint8_t type, bool force, bool onlyIfHeld,
                                               TVDBTableLocksFile& locksFile) {
  if (Bypassed()) return true;
  std::lock_guard<std::recursive_mutex> inside(FSection);
  TVDBTableLockList& list = LockList(slot);
  int32_t key = locksFile.GetStartPage();
  if (onlyIfHeld && !list.HasLock(type, key)) return true;
  bool stays = false;
  {
    int32_t i = list.FindLock(type, key);
    stays = i >= 0 && !force && list.Items()[static_cast<size_t>(i)].Count > 1;
  }
  bool hadByte = list.RemoveLock(type, key, force);
  if (stays || !hadByte) return true;
  // The locks granted through this one must keep their protection once its byte goes.
  bool released = LockCoveredTypes(list, type, slot, locksFile);
  if (released) {
    released = false;
    TRetrySettings settings = GetRetrySettings();
    for (int32_t i = 0; i < settings.LockAttempts && !released; ++i) {
      // The exclusive lock goes by unlocking the locks file. Any other type must first take that
      // lock, so that its byte does not change under a session that is testing the bytes.
      if (type == tltExclusive) {
        released = locksFile.UnlockFile();
      } else if (locksFile.LockFile()) {
        TLocksFileGuard guard(locksFile);
        if (!locksFile.UnlockTableByte(slot, type)) throw EVDBException::CreateNative(20204, u"Cannot unlock table");
        released = true;
      }
      if (!released) SleepOutside(false, settings.LockPauseMs);
    }
  }
  // The entry was removed above, so it is put back as owning its lock in the file, with a count of
  // 1, and a later UnlockTable can try again.
  if (!released) list.AddLock(type, key, true);
  return released;
}

bool TVDBDatabaseTableLockManager::LockRecord(int32_t slot, TVDBTableLocksFile& locksFile, uint32_t pauseMs,
                                              int32_t attempts, const TVDBRecordID& recordID) {
  if (Bypassed()) return true;
  std::unique_lock<std::recursive_mutex> inside(FSection);
  TVDBTableLockList& list = LockList(slot);
  int32_t key = locksFile.GetStartPage();
  // A slot has room for one record identifier per table, so a second record lock is refused, even
  // for the same record.
  if (list.HasLock(tltRecord, key)) return false;
  if (list.HasLock(tltExclusive, key)) {
    // The identifier is stored even here, so that the byte taken when the exclusive lock goes names the
    // right record.
    locksFile.WriteRecordID(slot, recordID);
    list.AddLock(tltRecord, key, false);
    return true;
  }
  uint32_t start = GetTickCount();
  // Tries take time as well as pauses, so the loop ends at the time limit even with attempts left:
  // 50 ms and 100 attempts give 5000 ms. The product is made in 64 bits because it may not fit in
  // 32. With a pause of 0 the limit is 0 and there is a single try.
  uint64_t limit = static_cast<uint64_t>(pauseMs) * static_cast<uint64_t>(std::max(attempts, 0));
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (locksFile.LockFile()) {
      TLocksFileGuard guard(locksFile);
      if (!locksFile.IsRecordLockedByOthers(slot, recordID)) {
        if (!locksFile.LockRecordByte(slot, recordID)) throw EVDBException::CreateNative(20205, u"Cannot lock record");
        list.AddLock(tltRecord, key, true);
        return true;
      }
    }
    inside.unlock();
    RetrySleep(pauseMs);
    inside.lock();
    // The unsigned 32-bit difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms.
    if (static_cast<uint32_t>(GetTickCount() - start) >= limit) break;
  }
  return false;
}

bool TVDBDatabaseTableLockManager::UnlockRecord(int32_t slot, TVDBTableLocksFile& locksFile,
                                                const TVDBRecordID& /*recordID*/) {
  if (Bypassed()) return true;
  std::lock_guard<std::recursive_mutex> inside(FSection);
  TVDBTableLockList& list = LockList(slot);
  int32_t key = locksFile.GetStartPage();
  if (!list.HasLock(tltRecord, key)) return false;
  bool hadByte = list.RemoveLock(tltRecord, key, true);
  // A record lock granted under the exclusive lock has no byte in the file, so removing its entry
  // is all there is to do.
  if (!hadByte) return true;
  bool released = false;
  TRetrySettings settings = GetRetrySettings();
  for (int32_t i = 0; i < settings.LockAttempts && !released; ++i) {
    if (locksFile.LockFile()) {
      TLocksFileGuard guard(locksFile);
      // A byte that this handle cannot unlock is not held by it: the list, which no longer names the
      // record lock, tells the truth, and the session may lock a record again.
      if (!locksFile.UnlockRecordByte(slot)) throw EVDBException::CreateNative(20206, u"Cannot unlock record");
      released = true;
    } else {
      SleepOutside(false, settings.LockPauseMs);
    }
  }
  // A byte still held stays in the list, so that the list tells the truth about the file.
  if (!released) list.AddLock(tltRecord, key, true);
  return released;
}

bool TVDBDatabaseTableLockManager::IsRecordLockedByOthers(int32_t slot, TVDBTableLocksFile& locksFile,
                                                          const TVDBRecordID& recordID) {
  // Nobody else can hold a record of an exclusively opened file.
  if (Bypassed()) return false;
  std::lock_guard<std::recursive_mutex> inside(FSection);
  // Called for its check of the slot; the list itself is not needed. The locks file's lock is not
  // taken, so the answer holds only for the moment of asking, and LockRecord tests again under
  // that lock.
  LockList(slot);
  return locksFile.IsRecordLockedByOthers(slot, recordID);
}

// Gets a write lock on each table that the session holds a transaction edit lock on, unless
// another of its locks covers writing. It is all or nothing: after one refusal the session's write
// locks are given back and the answer is false.
bool TVDBDatabaseTableLockManager::LockModifiedTables(int32_t slot) {
  if (Bypassed()) return true;
  std::lock_guard<std::recursive_mutex> inside(FSection);
  TVDBTableLockList& list = LockList(slot);
  TRetrySettings settings = GetRetrySettings();
  // The keys are gathered first because LockTable appends to the list, which would invalidate a
  // running iteration.
  std::vector<int32_t> keys;
  for (const TVDBTableLockItem& item : list.Items())
    if (item.LockType == tltTransactionEdit && !list.HasCoveringLock(tltWrite, item.TableKey))
      keys.push_back(item.TableKey);
  bool all = true;
  for (int32_t key : keys) {
    TVDBTableLocksFile file(FPageManager);
    file.Open(key);
    if (!LockTable(slot, tltWrite, false, true, settings.TableLockDelayMs, settings.TableLockAttempts, file)) {
      all = false;
      break;
    }
  }
  if (all) return true;
  std::vector<int32_t> held;
  for (const TVDBTableLockItem& item : list.Items())
    if (item.LockType == tltWrite) held.push_back(item.TableKey);
  for (int32_t key : held) {
    TVDBTableLocksFile file(FPageManager);
    file.Open(key);
    UnlockTable(slot, tltWrite, false, false, file);
  }
  // One release takes off one count, so a write lock counted twice, or one whose byte could not be
  // released, is still here and raises the error.
  for (const TVDBTableLockItem& item : list.Items())
    if (item.LockType == tltWrite) throw EVDBException::CreateNative(20234, u"Some table locks still exist");
  return false;
}

// Works in two steps: first an edit lock for each table with a locked record, so that the record's
// table does not go unprotected, then the release of the transaction edit and write locks. A
// refusal in the first step returns false with the transaction's locks untouched; edit locks
// already granted remain.
bool TVDBDatabaseTableLockManager::ReleaseTransactionLocks(int32_t slot) {
  if (Bypassed()) return true;
  std::lock_guard<std::recursive_mutex> inside(FSection);
  TVDBTableLockList& list = LockList(slot);
  TRetrySettings settings = GetRetrySettings();
  std::vector<int32_t> keys;
  for (const TVDBTableLockItem& item : list.Items())
    if (item.LockType == tltRecord) keys.push_back(item.TableKey);
  bool result = true;
  for (int32_t key : keys) {
    // An edit lock already held would answer False when asked again, so it is asked only when missing.
    if (list.HasLock(tltEdit, key)) continue;
    TVDBTableLocksFile file(FPageManager);
    file.Open(key);
    if (!LockTable(slot, tltEdit, false, true, settings.TableLockDelayMs, settings.TableLockAttempts, file)) {
      result = false;
      break;
    }
  }
  if (!result) return false;
  // Copies of the entries, since UnlockTable erases from the list being walked.
  std::vector<TVDBTableLockItem> transaction;
  for (const TVDBTableLockItem& item : list.Items())
    if (item.LockType == tltTransactionEdit || item.LockType == tltWrite) transaction.push_back(item);
  for (const TVDBTableLockItem& item : transaction) {
    if (!list.HasLock(item.LockType, item.TableKey)) continue;
    TVDBTableLocksFile file(FPageManager);
    file.Open(item.TableKey);
    // Forced, so the lock goes whatever its count. If it covered a lock without a byte, such as an
    // edit lock granted just above, UnlockTable takes that byte first.
    UnlockTable(slot, item.LockType, true, false, file);
  }
  return result;
}

} // namespace qzr
