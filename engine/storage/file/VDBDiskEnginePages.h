// The database file format and page input and output: TVDBDiskPageManager, the page store of one open
// database file. It fixes everything written into the file outside the contents of pages (the three
// header blocks, the next-object-identifier word, page addressing and the 40-byte page header), moves
// pages between the file and the page cache (checksum, encryption, write stamp), and takes the byte
// locks with which processes sharing the file co-ordinate.
//
// Notes on the design
// -------------------
// File layout, from Start (where the signature search finds the database; 0 for a file of its own):
//
//     Start                          database header, stored header size bytes (76)
//     + header size                  crypto header, 280 bytes
//     + 280                          lock area, stored lock-area size bytes (20); byte 3 tables-area
//                                    lock, byte 4 database lock
//     + lock-area size               next object identifier, i32; its first byte is the identifier lock
//     + 4                            page 0; page N at page 0 + N * PageSize
//
// Invariants:
//   1. Every header value that sizes or places anything (header size, page size, extent size, crypto and
//      lock-area sizes) is checked when the file is opened; a file that fails the checks is refused
//      before any page is read and nothing in it is written.
//   2. A page's data is enciphered only while it is being written; the cached copy is always plain.
//      Space-map pages are never enciphered.
//   3. Every page read of an encrypted database is deciphered and checked by its data CRC (unless page
//      checks are suspended around an overwrite); a page that fails is never left in the cache.
//   4. The header's state byte is 1 exactly while a session's pages are being written, or a change group's
//      (invariant 10); a file found with another state than 2 is reported as needing repair, unless its
//      change is in flight, its journal held by the live writer. A state of 1 that outlives the open's journal
//      recovery is a change cut short that no journal undid (HalfApplied): no change begins over it and no
//      apply writes over it, so that no commit marks such a file consistent; only a repair makes a file of it.
//   5. The database lock is one byte at lock area + 4 of the database's own Start, at open as well as at
//      apply, and is counted: the operating-system lock exists while the depth is above 0.
//   6. A file opened read-only is never written: not a byte, not its modification time; except that an
//      open that finds a hot rollback journal (an interrupted change) puts the old pages back first,
//      through a handle of its own, or opens nothing when it cannot.
//   7. The read-ahead window holds raw file bytes only (never deciphered, never trusted), one page-size
//      buffer per page; a page read through the cache takes its buffer over and then goes through the
//      same decipher and CRC check as one read from the file. It serves data pages read in sequence while
//      no other process may change the file (not multi-user); map pages are always read alone. A write
//      of this manager into a page the window holds, every change of the file size, the stamp checks, a
//      failed check and close empty it; writes elsewhere leave the window's bytes the file's.
//   8. Every size or count read from the file is bounded by the pages the file really has (its size, not
//      the header's page total) before anything is sized from it, and no such bound takes a lock.
//   9. Every write of a change goes through the rollback journal (VDBDiskEngineJournal.h): the page's old
//      bytes are in the journal, synced, before the page is written over. Single-user, one journal spans
//      everything written from the first allocation of a change until its apply or, after a cancel, until
//      no session has a change pending, so that a crash leaks no page allocated by a change that never
//      committed; multi-user, where other processes allocate between our own writes, it spans one apply.
//      An apply ends its journal: a crash never undoes a committed change. Shrinking the file waits for
//      the end of the journal, so that rolling back never needs bytes beyond the file's end. Writes outside
//      any session's change (trimming the file, direct calls of the maps) are not journaled. The journal is
//      synced only when the database is about to be written over: its beginning records the free-space
//      maps' pages (the ones every allocation writes) together, without a sync of its own, and an apply
//      records its pages together; the first write over the database that follows syncs them all.
//  10. Single-user, the applies inside a change group (BeginChangeGroup .. EndChangeGroup) share one
//      journal, which ends only with the group: each apply leaves the header with the identity and its
//      state byte at 1, as inside a single apply, so that a crash anywhere in the group rolls back to the
//      file as it was before the group, commits of other sessions of this process made meanwhile included,
//      and a file cut between two applies whose journal is then not found reads as a change cut short
//      (invariant 4), never as a sound file holding half of the group. Only the group's end marks the file
//      consistent; a reader that comes between two applies finds the group's journal held by its writer, a
//      change in flight and no file to repair. An apply that fails inside a group rolls the whole group back
//      at once, and every later write of the group is refused, so that nothing is written over the
//      rolled-back file on the strength of what the group had done. Multi-user, where other processes commit
//      between our applies, a group changes nothing.
//  11. Single-user, where this manager is the file's only writer (SetSoleWriter), the map pages and the
//      header's page counts that a change's allocations and releases alter are kept in memory and written
//      once, with the change's apply (or at the end of its journal after a cancel), instead of at every
//      allocation: until then the file's maps and counts are those the change began with, which a crash
//      or a rollback leaves as they are, and nothing but the manager itself could allocate from them. An
//      allocation therefore writes nothing over the file, and the journal is synced first by the apply.
//      Multi-user, and without the journal, every change of the maps is written at once.
//  12. Every change of the file's pages and header is written under the database lock (an apply, the maps'
//      changes, a trim); only the object-identifier word and the record identifiers of the table locks
//      files are written under locks of their own, and no table is read through either. A single-user reader
//      that asks for a steady read (SetSteadyRead) and opens the file read-only keeps the lock its open takes
//      until it closes the file: however many pages it walks, it reads the file as one commit left it, never a
//      change half applied nor pages of two commits. A read-only handle's lock is a read lock, so steady
//      readers do not exclude one another; a writer waits for them as for any holder of the lock, within
//      its bound. Other readers read each page as the file holds it at that moment.
#pragma once

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/file/VDBPage.h"
#include "engine/storage/crypto/VDBSecurity.h"
#include "platform/Files.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

namespace qzr {

class TVDBDatabaseFile;
class TVDBJournalWriter;
struct TVDBJournalContents;
class TVDBDatabaseFreeSpaceManager;
class TVDBDiskTablePagesCacheManager;
class TVDBPageCrypt;

inline constexpr size_t VDB_SIGNATURE_SIZE = 16; // the signature itself is VDBDatabaseSignature
inline constexpr int16_t VDB_DATABASE_HEADER_SIZE = 76;
inline constexpr int16_t VDB_CRYPTO_HEADER_SIZE = 280;
inline constexpr int16_t VDB_LOCK_AREA_SIZE = 20;
inline constexpr size_t VDB_CHECK_BLOCK_SIZE = 256;
inline constexpr double VDB_FORMAT_VERSION = 7.1;
inline constexpr double VDB_MIN_FORMAT_VERSION = 2.99; // below it the access layer converts the file

// A version an older engine wrote: a finite number above 0 and below 2.99. Such a file is converted.
inline bool IsOldFormatVersion(double version) {
  return version > 0 && version < VDB_MIN_FORMAT_VERSION; // false for NaN; infinities are not below 2.99
}
// A version that is neither old nor current enough to open as it is: NaN, an infinity, 0, a negative number
// (damage, for the repair road) or an old one (for the conversion).
inline bool NeedsNewFormat(double version) {
  return !(version >= VDB_MIN_FORMAT_VERSION && version <= std::numeric_limits<double>::max());
}
inline constexpr uint8_t VDB_STATE_APPLYING = 1;
inline constexpr uint8_t VDB_STATE_CONSISTENT = 2;
// Raised by a write over a file that holds a change cut short (TVDBDiskPageManager::HalfApplied).
inline constexpr int32_t VDB_ERR_HALF_APPLIED = 20325;
// Page sizes this engine creates and opens (the same range for both, so that every file the engine can
// write also opens). A page holds its 40-byte header and, whole in its data, the headers that start a
// page's data: the internal-file header (10 bytes) and the B-tree page's data header (18 bytes); 64 is
// the smallest power of two that does. What lies beyond those headers (records, keys, entries) is
// checked by its own layer against the data size. The header field is 16 bits wide.
inline constexpr uint32_t VDB_MIN_PAGE_SIZE = 64;
inline constexpr uint32_t VDB_MAX_PAGE_SIZE = 65535;
inline constexpr uint16_t VDB_DEFAULT_PAGE_SIZE = 4096;
inline constexpr uint16_t VDB_DEFAULT_EXTENT_SIZE = 8;
// The most bytes one read-ahead transfers (32 pages of 4 KiB); it never reads more pages than the page
// cache keeps.
inline constexpr size_t VDB_READ_AHEAD_BYTES = 128 * 1024;
// The most a database file's page cache may hold, in bytes (see TVDBDiskPageManager::CacheCapacity).
inline constexpr int64_t VDB_DISK_CACHE_BYTES = 64 * 1024 * 1024;
// The most of it that pages read in sequential runs may take, in bytes (see TVDBPageManager::RunCapacity):
// reading every row or every note of a file then costs this much cache however large the file is.
inline constexpr int64_t VDB_DISK_RUN_CACHE_BYTES = 4 * 1024 * 1024;
// What they may take to begin with (see TVDBPageManager::SetRunCapacity): four read-ahead windows, so that
// a window's pages are not pushed out before the reader reaches them; the room grows from there when the
// reader comes back to pages it pushed out.
inline constexpr int64_t VDB_DISK_RUN_FIRST_ROOM_BYTES = 4 * VDB_READ_AHEAD_BYTES;

// Whether changes of database files go through the rollback journal (on unless switched off, which only a
// benchmark of the journal's cost does).
void SetDiskJournalEnabled(bool enabled);

// While it lives, an open of the file takes a hot journal that cannot be applied whole (damaged, or
// shorter than its record count) for the repair to work around: the file opens as it stands and the
// journal stays where it is. Any other open refuses such a file with an error naming the journal.
class TVDBRepairOpenScope {
public:
  explicit TVDBRepairOpenScope(const UnicodeString& fileName);
  ~TVDBRepairOpenScope();
  TVDBRepairOpenScope(const TVDBRepairOpenScope&) = delete;
  TVDBRepairOpenScope& operator=(const TVDBRepairOpenScope&) = delete;

private:
  UnicodeString FFileName;
};
bool DiskJournalEnabled();
// Whether a TVDBRepairOpenScope of the file lives.
bool IsOpenedForRepair(const UnicodeString& fileName);

// The 76-byte header at Start.
struct TVDBDatabaseHeader {
  std::array<uint8_t, 16> Signature{}; //  0
  int16_t HeaderSize = 0;              // 16: bytes of this header; places the crypto header
  double Version = 0;                  // 18: format version
  uint16_t PageSize = 0;               // 26
  uint16_t ExtentSize = 0;             // 28: pages per extent
  int32_t TotalPages = 0;              // 30: pages the file holds
  int32_t HighestPage = 0;             // 34: highest page number in use, -1 for none
  int32_t ChangeCounter = 0;           // 38: applies so far
  uint8_t State = 0;                   // 42: VDB_STATE_CONSISTENT or VDB_STATE_APPLYING
  uint8_t Encrypted = 0;               // 43: 0xFF with a password
  std::array<uint8_t, 32> Reserved{};  // 44

  static constexpr size_t Size = 76;
  void Load(std::span<const uint8_t> bytes);
  void Save(std::span<uint8_t> bytes) const;
};

// The 280-byte crypto header.
struct TVDBCryptoHeader {
  int16_t CryptoHeaderSize = 0;         //   0
  uint8_t CryptoAlgorithm = 0;          //   2
  uint8_t Reserved1 = 0;                //   3
  std::array<uint8_t, 256> CheckBlock{}; //  4: random bytes, enciphered with the password
  uint32_t CheckCrc = 0;                // 260: UpdateCrc32 of the plain check block
  std::array<uint8_t, 16> Reserved2{};  // 264

  static constexpr size_t Size = 280;
  void Load(std::span<const uint8_t> bytes);
  void Save(std::span<uint8_t> bytes) const;
};

// The lock area: only its size is data; its bytes are lock addresses.
struct TVDBLockAreaHeader {
  int16_t LockAreaSize = 0;
  static constexpr size_t Size = 20;
  static constexpr int64_t TablesAreaLockOffset = 3;
  static constexpr int64_t DatabaseLockOffset = 4;
};

// The page-type name used in messages; a type above 12 raises 30382.
UnicodeString PageTypeName(uint16_t pageType);
// Raises nativeCode with "Wrong page type. Found '%s', but expecting: '%s'" when the types differ.
void CheckPageType(uint16_t found, uint16_t expected, int32_t nativeCode);
// Calls operation up to attempts times; True at its first True. After each False it sleeps pauseMs
// (through the platform's retry settings), also after the last attempt, unless the thread's waiter gives the
// wait up first (RetryWaitContinues), which answers False at once.
bool RetryWithSleep(int32_t attempts, uint32_t pauseMs, const std::function<bool()>& operation);
// The retried form of the lock routines: the platform's lock attempts and pause.
bool RetryLock(const std::function<bool()>& operation);
// The same wait for a lock that a writer committing change after change holds nearly all the time (the
// database lock, for a reader that keeps it): it frees the lock only while it makes its next change, a
// moment that attempts 20 ms apart seldom meet, so the attempts come a millisecond apart, as many more as
// keep the wait as long.
bool RetryReaderLock(const std::function<bool()>& operation);

class TVDBDiskPageManager : public TVDBPageManager {
public:
  TVDBDiskPageManager();
  // Closes the file (never raises). Changed pages that were not applied are lost.
  ~TVDBDiskPageManager() override;

  void SetDefaultHeader();
  void CreateDatabaseFile(const UnicodeString& fileName, const TVDBPassword& password, int32_t pageSize,
                          int32_t extentSize);
  void OpenDatabaseFile(const UnicodeString& fileName, const TVDBPassword& password, bool& multiUser,
                        bool exclusive, bool& needsRepair, bool& readOnly);
  void CloseDatabaseFile();
  bool ProbeReadOnly(const UnicodeString& fileName, bool& multiUser);

  void ReadDatabaseHeader();
  void WriteDatabaseHeader();
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockAreaHeader();
  void WriteLockAreaHeader();

  TVDBDatabaseHeader& GetDatabaseHeader() { return FHeader; }
  const TVDBCryptoHeader& GetCryptoHeader() const { return FCryptoHeader; }
  TVDBPassword& GetPassword() { return FPassword; }
  bool IsEncrypted() const { return FHeader.Encrypted != 0; }

  int64_t GetPageOffset(int32_t pageNo) const;
  void ReadPagePart(void* buffer, int32_t pageNo, uint16_t count, uint16_t offset);
  void WritePagePart(const void* buffer, int32_t pageNo, uint16_t count, uint16_t offset);
  int32_t ReadPageStamp(int32_t pageNo) override;
  void WritePageStamp(int32_t pageNo, int32_t stamp);

  bool LockTablesArea();
  bool UnlockTablesArea();
  bool LockDatabase();
  bool UnlockDatabase();
  bool LockObjectIDArea();
  bool UnlockObjectIDArea();
  bool LockPageByte(int32_t pageNo, uint16_t offset);
  bool UnlockPageByte(int32_t pageNo, uint16_t offset);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offset);
  bool IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count);
  bool LockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count);
  bool UnlockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count);

  // A new object identifier: one above the stored one, and above inUse (the highest identifier the file's
  // definitions hold), so that a damaged counter never hands out an identifier in use.
  int32_t GetNextObjectID(int32_t inUse = 0);
  void InitNextObjectID();

  void GrowFile(int32_t n);
  void ShrinkFile(int32_t n);
  void TrimFreeTail();

  // TVDBPageManager
  int32_t GetPageCount() override;
  // From the file's real size (a last page cut short counts), not from the header: no lock is taken, and
  // a header that claims more pages than the file has bounds nothing.
  int32_t PagesInStore() override;
  int32_t PagesInStoreNow() override;
  bool IsTableStateCurrent(int32_t session, TVDBPage* page) override;
  void SaveTableState(int32_t session, TVDBPage* page) override;
  void AllocatePage(TVDBPage* page) override;
  void FreePage(int32_t pageNo) override;
  bool ReadPage(TVDBPage* page) override;
  void WritePage(TVDBPage* page) override;
  void WritingDirtyPages(const TVDBSortedPageList& dirty) override;
  void RemovePage(int32_t session, int32_t pageNo) override;
  TVDBPage* GetPage(int32_t session, int32_t pageNo, bool checkChanges, uint16_t expectedType) override;
  void ApplySessionPages(int32_t session) override;
  void CancelSessionPages(int32_t session) override;
  void BeginChangeGroup() override;
  void EndChangeGroup() override;
  bool ChecksPageStamps() const override { return FMultiUser && IsOpen(); }

  bool IsOpen() const;
  bool ReadOnly() const { return FReadOnly; }
  // Stops the manager writing the file where it would otherwise (object identifiers), for a database that
  // another process holds single-user although this one could open it for writing.
  void SetReadOnly() { FReadOnly = true; }
  // Reads page a from b's place in the file and b from a's, for a read-only repair that found the two
  // swapped (a space-map page and a page of data): each is then read as the page it is. Pages read so far
  // ahead are dropped, and no more are read ahead, whose places follow the page numbers.
  void ReadSwappedPages(int32_t a, int32_t b);
  // Whether this manager is the only writer of the file: its database holds every session slot, so that any
  // other connection, of this process or another, opens the file for reading only (invariant 11).
  void SetSoleWriter(bool sole) { FSoleWriter = sole; }
  // Whether a read-only single-user open keeps the database lock until the file is closed (invariant 12);
  // asked before the open.
  void SetSteadyRead(bool steady) { FSteadyRead = steady; }
  // Whether this reader keeps the database lock now (invariant 12): no other process changes the file.
  bool KeepsDatabaseLock() const { return FSteadyRead && FReadOnly && !FMultiUser && FDatabaseLockDepth > 0; }
  // Whether the free-space maps' and the counts' writes of what runs now wait for the change's apply
  // (invariant 11).
  // A private new file has no journal, and its map pages wait for the apply all the same: their order
  // against the other pages matters to nobody until the flush before its rename.
  bool DefersMapWrites() const { return FSoleWriter && !FMultiUser && InSessionChange(); }
  bool Exclusive() const { return FExclusive; }
  int32_t DatabaseLockDepth() const { return FDatabaseLockDepth; }
  TVDBDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  TVDBDatabaseFreeSpaceManager* FreeSpaceManager() { return FFreeSpaceManager.get(); }
  TVDBDiskTablePagesCacheManager& TablePagesCache() { return *FTablePagesCache; }
  int64_t StartPosition() const { return FStartPos; }
  int64_t CryptoHeaderPosition() const { return FCryptoHeaderPos; }
  int64_t LockAreaPosition() const { return FLockAreaPos; }
  int64_t NextObjectIDPosition() const { return FNextObjectIDPos; }
  int64_t PagesPosition() const { return FPagesPos; }
  // What the open found of a journal it left alone, or that it rolled back an interrupted change; empty
  // when there was no journal.
  const UnicodeString& JournalNote() const { return FJournalNote; }
  // Whether the open left a journal beside the file (stale, foreign or damaged) that is still there.
  bool JournalLeftAlone() const { return FJournalLeftAlone; }
  // Whether the open found the journal of the change the header names held by its writer: another process
  // is applying that change now (between two applies of a change group, for a reader that comes then).
  bool JournalHeldByWriter() const { return FJournalHeldByWriter; }
  // Whether the header says that a change was cut short while its pages were written, which no journal
  // undid and which is not this manager's own to finish (invariant 4).
  bool HalfApplied() const;
  // Raises VDB_ERR_HALF_APPLIED, which names the repair.
  [[noreturn]] void RaiseHalfApplied() const;
  // The pages in use whose bytes another page in use holds as well (FindCopiedPages), found once: for a
  // file read as it stands, by a repair or a check.
  const std::unordered_set<int32_t>& CopiedPages();
  bool IsCopiedPage(int32_t pageNo) override { return CopiedPages().count(pageNo) > 0; }
  // A new file under a name of its own that nothing opens until its maker, having flushed it, renames it
  // into place (a build): its changes have nothing to roll back to but the file's absence, which a failed
  // or cut build leaves under the wanted name. So none of them is journaled and none syncs: the maker's
  // one flush before the rename is the build's only write that must reach the disk before another.
  void SetPrivateNewFile(bool value) { FPrivateNewFile = value; }
  // The file whose owner, group and permissions the file CreateDatabaseFile makes takes from its first
  // moment (a copy or a build that will take that file's place); none: the system's defaults.
  void SetNewFileLike(const UnicodeString& like) { FNewFileLike = like; }
  // Whether a journal of a change is open now (for tests).
  bool JournalActive() const;
  // Pages whose raw bytes the read-ahead buffer holds now (for tests and diagnostics).
  int32_t ReadAheadCount() const { return FReadAheadCount; }
  // The page cache's capacity for a database file of the given page size: the rows of one parent lie
  // scattered over a large table, so a cache of the general 1000 pages (4 MB) would be read through again
  // for every listing. A file's cache takes up to 1/16 of the free memory and at most
  // VDB_DISK_CACHE_BYTES, and never less than the general capacity (none when memory is short).
  static int32_t CacheCapacity(int64_t freeBytes, uint32_t pageSize);
  // The run pages' share of it (see TVDBPageManager::RunCapacity): VDB_DISK_RUN_CACHE_BYTES, and at least
  // four read-ahead windows, so that a window's pages are not pushed out before the reader reaches them.
  static int32_t RunCacheCapacity(int32_t capacity, uint32_t pageSize);
  // The room the run pages start with: VDB_DISK_RUN_FIRST_ROOM_BYTES.
  static int32_t RunCacheFirstRoom(uint32_t pageSize);

private:
  void SetDefaultPositions();
  void SetPageGeometry(uint32_t pageSize);
  void CheckHeaderValues() const;
  void CheckPasswordBlock();
  bool IsMapPage(int32_t pageNo) const;
  void CheckNotMapPage(int32_t pageNo) const;
  void CloseFileQuietly() noexcept;
  // Rollback journal (invariant 9).
  bool JournalsWrites() const;
  // Whether a write now belongs to a session's change: an apply, a change group, or single-user the
  // allocations and releases of a pending change.
  bool InSessionChange() const;
  void BeginJournal();
  void DropJournalFile() noexcept;
  void KeepLeftAloneJournal(const UnicodeString& name);
  void GiveFileIdentity(std::array<uint8_t, TVDBDatabaseHeader::Size>& head);
  void JournalPage(int32_t pageNo);
  void JournalDurable();
  void JournalSessionPages(const TVDBSessionPageInfo& info, bool cancelling);
  void WritePageRun(TVDBPage* const* pages, size_t count);
  void EndJournal(bool headerWritten);
  void RollBackActiveJournal();
  void AfterRollBack() noexcept;
  bool OtherSessionsPending(int32_t session) const;
  bool InChangeGroup() const { return FGroupDepth > 0 && !FMultiUser; }
  void RecoverJournal(bool readOnly);
  // hotOnly: the name is only a guess (another file system number), so nothing but a journal that proves
  // it is the running change's own is touched or noted.
  void RecoverJournalAt(const UnicodeString& name, bool readOnly, bool hotOnly = false);
  // size: what the file is cut to, -1 for the size the change found.
  void ApplyJournal(THandle database, THandle journal, const UnicodeString& name, const TVDBJournalContents& contents,
                    int64_t size);
  bool JournalPagesDiffer(THandle journal, const TVDBJournalContents& contents);
  // staged: set when the page's data were left enciphered in FStaging, for ReadPage to decipher from there;
  // read: the bytes that came from the file (0 for a page wholly past its end).
  bool ReadRawPage(TVDBPage* page, int64_t offset, bool* staged = nullptr, size_t* read = nullptr);
  bool FillReadAhead(int32_t pageNo, int64_t offset, int32_t window);
  int32_t ReadAheadWindow() const;
  int32_t ReadAheadPages() const;
  void DropReadAhead() noexcept { FReadAheadCount = 0; }
  // Before a write into the page: the window no longer holds the file's bytes when it holds that page's.
  void WritingPage(int32_t pageNo) noexcept {
    const int64_t i = static_cast<int64_t>(pageNo) - FReadAheadFirst;
    if (i >= 0 && i < FReadAheadCount) DropReadAhead();
    // Only a write past the end known makes the file longer.
    if (pageNo >= FKnownPagesInStore) FKnownPagesInStore = -1;
  }

  std::unique_ptr<TVDBDatabaseFreeSpaceManager> FFreeSpaceManager; // while the file is open
  std::unique_ptr<TVDBDatabaseFile> FDatabaseFile;                 // created with the manager
  TVDBDatabaseHeader FHeader;                                      // working copy
  TVDBCryptoHeader FCryptoHeader;                                  // working copy
  TVDBPassword FPassword;                                          // text and the file's algorithm
  TVDBLockAreaHeader FLockAreaHeader;                              // working copy
  int32_t FDatabaseLockDepth = 0; // the operating-system lock exists while above 0
  bool FExclusive = false;
  bool FReadOnly = false;          // opened for reading only: nothing is ever written
  bool FSoleWriter = false;        // no other connection may write the file (invariant 11)
  bool FSteadyRead = false;        // a read-only open keeps the database lock until the close (invariant 12)
  std::unique_ptr<TVDBDiskTablePagesCacheManager> FTablePagesCache;
  std::unique_ptr<TVDBPageCrypt> FCrypt; // derived keys of FPassword, kept across pages
  int32_t FLastReadOnlyObjectID = 0;     // identifiers handed out in memory by a read-only file
  std::map<int32_t, int32_t> FReadFrom;  // page -> the page whose place in the file holds it (ReadSwappedPages)
  int64_t FStartPos = 0;
  int64_t FCryptoHeaderPos = 76;
  int64_t FLockAreaPos = 356;
  int64_t FNextObjectIDPos = 376;
  int64_t FPagesPos = 380;
  // Read-ahead: raw bytes of FReadAheadCount whole pages from FReadAheadFirst on, one page-size buffer
  // per page, each handed over to the page that asks for it (invariant 7). A sequential reader otherwise
  // pays one system call per page, which costs several times the decipher.
  std::vector<TVDBPageBuffer> FReadAhead;            // page buffers of the window; null once taken
  TVDBMemoryCharge FReadAheadCharge;                  // the window's buffers, counted by the memory manager
  int32_t FReadAheadFirst = 0;
  int32_t FReadAheadCount = 0;
  // An enciphered page read alone goes here first and is deciphered into its own buffer: the page's fresh
  // buffer is then first written by the decipher alone, not by the transfer as well, and a first write into
  // fresh memory is what costs on a virtual machine, from either side of the system call.
  TVDBPageBuffer FStaging;
  TVDBMemoryCharge FStagingCharge;
  // PagesInStore as last learnt from the file's size, -1 unknown; forgotten when this process changes the
  // file's size, so that it only lags behind what other processes did.
  int32_t FKnownPagesInStore = -1;
  // Rollback journal (invariant 9).
  std::unique_ptr<TVDBJournalWriter> FJournal;
  std::unordered_set<int32_t> FJournaled; // pages with their record in the journal, or that need none
  std::vector<uint8_t> FRunBuffer;        // the bytes of a run of pages an apply writes at once
  int64_t FJournalPagesBefore = 0;        // pages (whole or cut short) the file had when the change began
  bool FApplying = false;                 // inside ApplySessionPages
  bool FAllocating = false;               // inside AllocatePage, for a page a session is about to take
  bool FCancelling = false;               // inside CancelSessionPages
  bool FCommitting = false;               // the last header write of a change clears its identity
  bool FPrivateNewFile = false;           // SetPrivateNewFile
  UnicodeString FNewFileLike;             // SetNewFileLike
  bool FJournalBatch = false;             // records are synced together by the caller
  bool FShrinkPending = false;            // the file is to be cut to its page total at the journal's end
  bool FIdentityWritten = false;          // the database header carries the running change's identity
  int32_t FGroupDepth = 0;                // change groups begun and not ended (invariant 10)
  bool FGroupRolledBack = false;          // an apply of the group failed and the group was rolled back
  bool FGroupMarked = false;             // the header's state byte says applying for the group's sake only
  bool FJournalHeldByWriter = false;      // see JournalHeldByWriter
  UnicodeString FJournalNote;
  bool FJournalLeftAlone = false;
  bool FForeignJournalSeen = false; // the open passed a journal written for another file (journal invariant 10)
  std::unique_ptr<std::unordered_set<int32_t>> FCopiedPages; // found on first use
  int64_t FLastPageRead = -2; // number of the page last read; the next one in line starts a read-ahead
  int32_t FRunLength = 0;     // pages read in line up to FLastPageRead; sizes the next read-ahead
};

} // namespace qzr
