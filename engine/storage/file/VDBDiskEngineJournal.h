// The rollback journal of a database file: FILE-journal beside the database holds the bytes that a change
// is about to write over, so that a change cut short (a crash, a killed process, a failed write) can be
// undone and the file read as it was before the change began.
//
// Notes on the design
// -------------------
// Journal file layout (little-endian; our own format, read only by this unit):
//
//     0    8 bytes  magic "QZRJRNL1"
//     8    u32      format version, 1
//     12   u32      header size, 136
//     16   u32      page size of the database
//     20   u32      record count: records written and synced so far
//     24   i64      database Start (where the database begins in its file)
//     32   i64      size of the database file when the change began
//     40   u64      change identity: a random non-zero number that the database header carries in its
//                   reserved bytes 44..51 while the change runs
//     48   i64      file position of the database's page 0
//     56   76 bytes the database header as it was when the change began
//     132  u32      CRC-32 (UpdateCrc32 from 0) of bytes 0..131
//     136  records, each 8 + page size bytes: i32 page number, the page's bytes as they were in the file
//          (raw: enciphered pages stay enciphered), u32 CRC-32 of the identity (8 bytes), the page number
//          (4 bytes) and the page's bytes.
//     end  optional finish mark, the file's last 88 bytes: magic "QZRJEND1", the 76-byte database header
//          with which the change finished, u32 CRC-32 of the identity (8 bytes) and those 76 bytes.
//
// Invariants:
//   1. The journal's header and every record are written and synced before a byte of the database that
//      they cover is written, and the records a count names are synced before that count is written. A
//      record beyond the count was never needed. One within the count that is short, fails its CRC (which
//      covers the change's identity, the nonce that tells the record from an older journal's bytes) or
//      names a page outside the database is damage: reading stops there, and a journal found so is never
//      applied, neither in part nor whole (an open refuses the file with an error naming the journal).
//   2. A journal is hot exactly when the database header carries its identity: the change began (the
//      identity reaches the database only after the journal is synced) and did not finish (the last header
//      write of a change clears it). The one exception: a power failure may keep later writes of a change
//      but lose the unsynced header write that carried the identity, so a journal begun over the very
//      header the database still has is compared with the file, and pages found written over are put
//      back. Any other journal is stale or foreign and is never applied.
//   3. The writer holds a lock on the journal's first byte for as long as the journal exists; a journal
//      whose lock can be taken has no live writer. Nothing else is trusted about who owns it.
//   4. Pages beyond the file's size at the start of the change need no record: rolling back cuts the file
//      to its old size. Every other page written over has one, free ones included, so that a rollback
//      leaves the file byte for byte as it was.
//   5. The reader bounds everything it reads by the journal's real size and the database's page geometry.
//   6. The finish mark is appended and synced just before the last header write of a change (the one that
//      clears the identity): a journal that outlives its change (the process died before removing it, or
//      the power went before its removal reached the disk) names the header it finished with, and an open
//      that finds exactly that header in the database knows the journal for its own spent one. The mark is
//      never needed to roll back: a database header that still carries the identity makes the journal
//      hot, finished or not.
//   7. A change that was acknowledged leaves either no journal behind, whatever the power does after (its
//      removal is followed by a sync of its folder before the change is reported done), or its spent one
//      under invariant 6: single-user, the writer keeps the file of a journal whose change moved the
//      database header on, still locked, and writes the next change's journal over it, which spares each
//      change the creation, the removal and the two syncs of the folder that they cost. The file goes, its
//      removal synced, when the database closes, before any header write outside a change, and whenever
//      the change left the header as it began (an open would then compare the journal's pages with the
//      file's: invariant 2's exception).
//   8. A journal belongs to one file and one state of it. The database header carries, beside the running
//      change's identity, the identity of the last change that finished (bytes 52..59, written by the
//      header write that ends a change) and the file's own identity (bytes 60..67, random, written when
//      the file is created and never changed after). A journal's copy of the header names both, so a
//      journal whose file identity differs from the database's was written for another file (one that a
//      build, a repair, a copy or a restore put in place of the file it was written for) and is never
//      applied nor reported: it goes as a spent one does. A journal of the change whose identity the
//      header names as the last finished is that change's spent journal, whatever happened to its finish
//      mark (a power cut while the next change reused the file may leave its header over a record of the
//      new change): the database never depended on it. Files and journals older than these two fields
//      hold zeros there and are told apart as before (invariants 2 and 6). A file without its own identity
//      gets one, synced, before the first change a writer journals (so that the journal already names it):
//      a journal that names an identity is then never taken for one of a file that has none, such as an
//      older copy of the same file put in its place.
//   9. A journal is found through every name of its file: it is named after the file, not after the name
//      the file was reached through. Its name is the file's own path, every symbolic link resolved, with
//      "-journal" appended. A file of more than one hard link has no path of its own: its writer names the
//      journal after the file's inode number and the number of the file system that holds it,
//      "inode-N-dev-D.qzr-journal" in the folder of the name it was reached through, which every name of
//      the file in that folder finds, and which no other file can share: two files of one folder may have
//      the same inode number when one is mounted in from another file system. (Not the header's identity,
//      since a copy of the file carries the identity too.) A file system's number may change from one boot
//      to the next: an open that finds the database in a change and no journal of it under these names
//      also looks at every "inode-N-dev-*" name of the folder, and takes only the journal that proves it is
//      the change's own (the change's identity, which the database header carries). An open looks, too, at
//      the name beside the name it was given and at "inode-N.qzr-journal", where older writers put it;
//      another file may have written a journal under either, so nothing found there is applied or removed
//      unless it names this file. Hard links in different folders are the one case that no name reaches;
//      there the database header still tells that a change was cut short (its state byte stays 1 while
//      pages are written), and no writer writes over such a file until it is repaired.
//  10. No open removes a journal that it has not proved to be its own and spent (or never written: empty,
//      or its header never synced). A journal written for another file (invariant 8) is left where it is,
//      neither applied nor reported, whatever name it lies under: it may be the evidence another file
//      needs. A writer that needs the name for its own journal keeps such a journal beside it first.
#pragma once

#include "platform/Files.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qzr {

inline constexpr char VDBJournalMagic[8] = {'Q', 'Z', 'R', 'J', 'R', 'N', 'L', '1'};
inline constexpr uint32_t VDB_JOURNAL_VERSION = 1;
inline constexpr size_t VDB_JOURNAL_HEADER_SIZE = 136;
inline constexpr size_t VDB_JOURNAL_FINISH_SIZE = 88;
// Where the database header carries the identity of the change that is running (its reserved bytes).
inline constexpr size_t VDB_JOURNAL_ID_OFFSET = 44;
// Where the database header carries the identity of the last change that finished (invariant 8).
inline constexpr size_t VDB_JOURNAL_LAST_ID_OFFSET = 52;
// Where the database header carries the file's own identity (invariant 8).
inline constexpr size_t VDB_FILE_ID_OFFSET = 60;

// A random non-zero identity, from the system's source of randomness: two processes never share one.
uint64_t NewRandomIdentity();

// The name beside a given path for its journal (FILE-journal), for a file made under that very name.
UnicodeString JournalFileName(const UnicodeString& databaseFileName);

// Where the journal of a database file lies (invariant 9).
struct TVDBJournalNames {
  UnicodeString Own;                 // where a writer of the file puts its journal now
  std::vector<UnicodeString> Sought; // every name an open of the file looks at, Own first
  // The names of Sought that only this file's writers give a journal (its own path's, its inode's on its
  // file system); the others (beside the name given, the inode number alone) another file's writers may
  // have used as well.
  std::vector<UnicodeString> Unique;
  UnicodeString InodePrefix;         // "FOLDER/inode-N-dev-", where a journal of the file lies whatever D is
};
// The names for the file of that name; file, when open on it, tells its links and inode number.
TVDBJournalNames JournalNamesOf(const UnicodeString& databaseFileName, THandle file = INVALID_HANDLE_VALUE);
// The file identity (invariant 8) that the journal of that name was written for; false when it cannot be
// read (missing, damaged, written by a writer that has not yet synced its header).
bool JournalFileIdentity(const UnicodeString& journalName, uint64_t& fileIdentity, int64_t& start);
// The journals lying under the names of the file that name leads to (JournalNamesOf) that are that file's
// own: each written for it (the file identity it names is the one the file holds where the journal says the
// database starts), or, under a name only its writers use, one that names no identity it could be told by.
// What goes with the file when it goes.
std::vector<UnicodeString> OwnJournalsOf(const UnicodeString& databaseFileName);

struct TVDBJournalHeader {
  uint32_t Version = VDB_JOURNAL_VERSION;
  uint32_t HeaderSize = VDB_JOURNAL_HEADER_SIZE;
  uint32_t PageSize = 0;
  uint32_t Count = 0;
  int64_t Start = 0;
  int64_t OriginalSize = 0;
  uint64_t Identity = 0;
  int64_t PagesPos = 0;
  std::array<uint8_t, 76> DatabaseHeader{};

  void Save(std::span<uint8_t> bytes) const; // VDB_JOURNAL_HEADER_SIZE bytes, CRC included
};

// What a journal file holds, as far as it can be trusted.
enum class TVDBJournalState {
  Valid,     // header and Records as read
  Damaged,   // too short, wrong magic, version or header CRC, impossible values
};

struct TVDBJournalRecord {
  int32_t PageNo = 0;
  int64_t Offset = 0; // of the page's bytes in the journal
};

struct TVDBJournalContents {
  TVDBJournalState State = TVDBJournalState::Damaged;
  TVDBJournalHeader Header;
  std::vector<TVDBJournalRecord> Records; // the records that passed their CRC, in journal order
  bool Finished = false;                  // the finish mark is present and passes its CRC
  std::array<uint8_t, 76> FinishedHeader{}; // the database header the change finished with
  UnicodeString Problem;                  // why the header is refused, or why reading stopped early
};

// Reads count bytes at a position of the journal into buffer; answers the bytes read (short at the end).
using TVDBJournalReadAt = std::function<size_t(int64_t position, uint8_t* buffer, size_t count)>;

// Reads a journal of size bytes through readAt. Records are checked one by one (their bytes are read, not
// kept); reading stops at the first that is short, fails its CRC, or names a page outside the database's
// size when the change began. Never raises for bad bytes.
TVDBJournalContents ReadJournal(const TVDBJournalReadAt& readAt, int64_t size);
// ReadJournal over an open journal file.
TVDBJournalContents ReadJournalFile(THandle handle);

// The journal of one change, as its writer keeps it: created, locked, appended to and synced, removed.
class TVDBJournalWriter {
public:
  TVDBJournalWriter() = default;
  ~TVDBJournalWriter(); // closes without removing (the journal stays hot for the next open)
  TVDBJournalWriter(const TVDBJournalWriter&) = delete;
  TVDBJournalWriter& operator=(const TVDBJournalWriter&) = delete;

  // Creates (or replaces) the journal and writes the header, unsynced. Raises EVDBException. The journal
  // holds the database's own pages: it takes the owner, group and permissions of the database file open
  // as database, so that a protected file's pages are never readable beside it (without one: the system's
  // defaults).
  void Begin(const UnicodeString& fileName, const TVDBJournalHeader& header, THandle database = INVALID_HANDLE_VALUE);
  // Appends one record; it counts once Sync has run.
  void Add(int32_t pageNo, std::span<const uint8_t> bytes);
  // Writes the count of the records added and syncs the journal (and, the first time, its folder).
  void Sync();
  // Appends the finish mark (invariant 6) and syncs it; the change adds no record after it.
  void Finish(std::span<const uint8_t> databaseHeader);
  bool Pending() const { return FCount != FHeader.Count; }
  // Whether header and records are all on the disk.
  bool Synced() const { return FSynced && !Pending(); }
  // Ends the change and keeps the spent journal's file, open and locked, for the next Begin of the same
  // name to write over (invariant 7). Finish must have run.
  void Retire() noexcept { FSpent = true; }
  // Whether the file of a spent journal is kept.
  bool Spent() const { return FSpent && FHandle != INVALID_HANDLE_VALUE; }
  // Removes the journal file and closes it; false when the file could not be removed. The removal is
  // durable only once the caller has synced the folder (invariant 7).
  bool Remove() noexcept;
  // Closes the file and leaves it where it is.
  void Close() noexcept;
  bool Active() const { return FHandle != INVALID_HANDLE_VALUE && !FSpent; }
  const TVDBJournalHeader& Header() const { return FHeader; }
  const UnicodeString& FileName() const { return FFileName; }
  THandle Handle() const { return FHandle; }

private:
  [[noreturn]] void RaiseWrite(const char16_t* what) const;
  void WriteHeader();

  UnicodeString FFileName;
  THandle FHandle = INVALID_HANDLE_VALUE;
  TVDBJournalHeader FHeader;
  uint32_t FCount = 0; // records added
  bool FSynced = false;
  bool FFirstSyncDone = false; // of this change
  bool FFolderSynced = false;  // the file's name is durable
  bool FSpent = false;         // the file is kept after its change finished
  std::vector<uint8_t> FRecord;
};

// The record's CRC as the format above defines it.
uint32_t JournalRecordCrc(uint64_t identity, int32_t pageNo, std::span<const uint8_t> bytes);

} // namespace qzr
