// Record pages and the disk record manager: how the records of a table stored in a database file sit in
// its pages. Records are fixed-size: each is kept in its stored form in one slot of a record page (page
// type 10) and addressed by {page number, slot}. Records never move: an update rewrites the slot, a delete
// clears the slot's bit, an insert takes the lowest free slot of a page that has room. The record-page
// index lists the table's record pages with the number of records on each; it finds a page with a free
// slot, orders the pages physically and translates record numbers.
//
// Record page data (D = page data size, S = stored record size, R = records per page, B = ceil(R / 8)):
//
//     0        B bytes     slot bitmap: bit i (bit i mod 8 of byte i div 8) set while slot i holds a record
//     B        R x S       slot i at B + i x S; a free slot's bytes mean nothing
//
// Notes on the design:
//  1. R = floor(8 x (D - 1) / (8 x S + 1)), the same for every record page of a table; R = 0 refuses the
//     table. The page has no count of its own: its records are its set bits.
//  2. A page's bytes are untrusted. The accessor checks the layout against D when it is made and refuses a
//     bitmap with bits at or beyond R (the page would claim records it cannot hold), so every slot it reads
//     or writes lies inside the page.
//  3. A record ID whose slot is R or more names no record: reading, updating or deleting it answers "no
//     record" and touches nothing.
//  4. The record count and change counter change only after the page and the index both took the change:
//     a failed insert or delete leaves them as they were, so that the table's counts never disagree with
//     its pages after the session's pages are cancelled.
//  5. A page counts as one of this table's record pages only by its header (stamp, type, owner table ID),
//     except in repair mode and for files of a format before 2.99, whose pages do not carry it.
#pragma once

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/data/VDBBTreePageIndex.h"
#include "engine/storage/data/VDBBaseEngineManagers.h"
#include "engine/storage/file/VDBPage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace qzr {

class TStream;

// The owner table identifier in a page header.
int32_t GetPageOwnerTableID(const TVDBPage& page);
void SetPageOwnerTableID(TVDBPage& page, int32_t tableID);

// GetPage with an expected type that also holds for a page the cache had already: a page that is not of
// the type raises the cache's own 20153, so that no page is ever read as a layout it does not have.
TVDBPage* GetTypedPage(TVDBPageManager& manager, int32_t session, int32_t pageNo, uint16_t pageType);

// An index root page number in a table's metadata stream: one i32.
int32_t ReadRootPage(TStream& stream);
void WriteRootPage(TStream& stream, int32_t pageNo);

// R for a page data size and a stored record size (0 when no record fits).
int32_t RecordsPerPage(int32_t pageDataSize, int32_t storedRecordSize);

// What the record manager needs of the table that owns it (the disk table data).
class TVDBDiskRecordOwner {
public:
  virtual ~TVDBDiskRecordOwner() = default;
  virtual int32_t GetTableID() const = 0;         // written as owner table ID into the record pages
  virtual bool InRepairMode() const = 0;          // the database is opened for repair
  virtual double GetFormatVersion() const = 0;    // of the database file
  virtual bool IsPageInUse(int32_t pageNo) = 0;   // what the free-space maps say of the page
};

// A short-lived accessor over one record page that the caller has fetched and releases afterwards.
class TVDBSmallRecordPage : public TVDBPageController {
public:
  // 20140 "Invalid number of records on page" when B + R x S > D, or when the bitmap has bits at or beyond R.
  TVDBSmallRecordPage(TVDBPage* page, int32_t recordsPerPage, int32_t recordSize);

  bool FindFreeSlot(int32_t& slot) const;
  int32_t GetRecordCount() const;
  TVDBRecordID AddRecord(const uint8_t* stored); // 20141 when no slot is free
  TVDBRecordID AddRecordAt(int32_t slot, const uint8_t* stored); // slot: a free one, from FindFreeSlot
  bool UpdateRecord(const uint8_t* stored, const TVDBRecordID& id);
  bool DeleteRecord(const TVDBRecordID& id);
  bool ReadRecord(const TVDBRecordID& id, uint8_t* stored) const;
  // The stored record's S bytes where they lie on the page, or null when the slot holds no record.
  const uint8_t* RecordData(const TVDBRecordID& id) const { return IsSet(id.SlotNo) ? Slot(id.SlotNo) : nullptr; }
  bool HasRecord(const TVDBRecordID& id) const;
  TVDBRecordID FindFirst() const; // 20143 when the page is empty
  TVDBRecordID FindLast() const;  // 20144 when the page is empty
  bool FindNext(TVDBRecordID& id) const;
  bool FindPrior(TVDBRecordID& id) const;
  TVDBRecordID FindByPosition(int32_t n) const; // n 0-based; 20146 when the page holds n records or fewer
  int32_t CountBefore(const TVDBRecordID& id) const;

private:
  bool IsSet(int32_t slot) const;
  void SetBit(int32_t slot, bool value);
  int32_t Scan(int32_t from, int32_t step, bool set) const; // first slot from `from` on with the bit as given
  uint8_t* Slot(int32_t slot) const { return Data() + FBitmapSize + size_t(slot) * size_t(FRecordSize); }

  int32_t FRecordsPerPage; // R
  int32_t FRecordSize;     // S
  int32_t FBitmapSize;     // B
};

class TVDBDiskRecordManager : public TVDBBaseRecordManager {
public:
  // The index object has no root page until CreateRecordPageIndex or LoadFromStream.
  TVDBDiskRecordManager(TVDBPageManager& pageManager, TVDBDiskRecordOwner& table, TVDBBaseFieldManager& fieldManager);
  ~TVDBDiskRecordManager() override;

  void EmptyTable(int32_t session) override;
  // False only when the page chosen turned out to be full (20141); every other failure raises.
  bool InsertRecord(int32_t session, const uint8_t* buffer, TVDBRecordID& id) override;
  bool UpdateRecord(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) override;
  bool DeleteRecord(int32_t session, const TVDBRecordID& id) override;
  void GetRecord(int32_t session, TVDBNavigationInfo& info) override;
  // One visit per page: a page is fetched from the store (and its stamp checked) once for all of its
  // records rather than once for each.
  void ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) override;
  // The same one visit for the records that follow the first step on its page.
  void ReadNextRecords(int32_t session, TVDBNavigationInfo& info, const TVDBRecordVisitor& each) override;
  // Only for a page the cache already holds, and only the page header and the record's bytes.
  void HoldRecordPage(bool hold) override;
  void PrefetchRecord(int32_t session, const TVDBRecordID& id) override;
  int CompareRecordIDs(int32_t session, const TVDBRecordID& a, const TVDBRecordID& b) override;
  int64_t GetApproxRecNo(int32_t session, const TVDBRecordID& id) override; // half the record count

  // Computes R (20174 when 0) and hands it to the index; the counters start at 0.
  void Init(int32_t recordBufferSize, int32_t storedRecordSize, int32_t fieldCount);
  void LoadFromStream(TStream& stream); // the index's root page number, one i32
  void SaveToStream(TStream& stream) const;
  // i32 change counter, then i32 record count (read as unsigned), at the position; it advances by 8.
  void LoadState(std::span<const uint8_t> buffer, size_t& position);
  void SaveState(std::vector<uint8_t>& buffer, size_t& position) const;
  void CreateRecordPageIndex();
  void DropRecords(int32_t session);
  TVDBRecordID GetRecordIDByPosition(int32_t session, int64_t recNo); // 1-based; 20113 beyond the last
  int64_t GetRecordPosition(int32_t session, const TVDBRecordID& id); // 1-based
  void RebuildRecordPageIndex(int32_t session);
  // The same, the list kept in pages apart from the file (the table's temporary pages), so that a repair
  // reads the table through it and the file stays as it was. The table is then read only: its metadata and
  // counters would name pages that are not the file's (20324).
  void RebuildRecordPageIndexApart(int32_t session, TVDBPageManager& apart);
  void CheckRecordCount(int32_t session); // 20292 when the index disagrees with the record count
  // 20292 when a page the index lists cannot be read or is not one of the table's record pages.
  void CheckRecordPages(int32_t session);
  bool IsTablePage(const TVDBPage& page) const;
  bool InRepairMode() const { return FTable.InRepairMode(); }

  // The record index number of a record ID for record bitmaps, and back.
  int64_t RecordIDToIndex(const TVDBRecordID& id) const;
  TVDBRecordID IndexToRecordID(int64_t index) const;

  TVDBBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
  int32_t GetRecordsPerPage() const { return FRecordsPerPage; }
  int32_t GetStoredRecordSize() const { return FStoredRecordSize; }

  // What reading has cost so far, for tests and diagnostics: records copied into a caller's buffer, and
  // searches of the record-page index for whether a read page comes next to the one read before.
  int64_t RecordsRead() const { return FRecordsRead; }
  int64_t PageOrderSearches() const { return FPageOrderSearches; }
  // The pages the record-page index lists that reading in stored order met and passed over, because they
  // are not the table's own record pages (another table's, or given back): damage for the caller to tell.
  const std::set<int32_t>& PassedOverPages() const { return FPassedOver; }

private:
  // The record pages of the table by their own headers, in page order (see the definition for free pages).
  std::vector<int32_t> FindTablePages(int32_t session);
  // A new index of the pages given, and the record count they hold.
  void ListPages(int32_t session, const std::vector<int32_t>& pages);
  TVDBSmallRecordPage Accessor(TVDBPage* page) const {
    return TVDBSmallRecordPage(page, FRecordsPerPage, FStoredRecordSize);
  }
  // The page of a record ID when it is one of this table's record pages (fetched without a type check).
  bool FetchTablePage(int32_t session, int32_t pageNo, TVDBPageRef& ref);
  // The first of the table's own record pages from pageNo on, in the record-page index's order (forward
  // or back), each listed record page that is not the table's passed over; false when none is left. A page
  // reached by a step (stepped, and every one after the first) that is no record page at all raises 20153.
  bool OwnPageFrom(int32_t session, int32_t pageNo, bool forward, TVDBPageRef& ref, bool stepped);
  // Whether a record of pageNo, asked for by its ID, is still to be read and continues a walk: of the
  // table's pages in their order (a scan through an index whose order is the records' own), or reading
  // new pages every few records (an index whose order is not the pages'). Notes the page.
  bool ContinuesWalk(int32_t session, int32_t pageNo);
  void ReadInto(const TVDBSmallRecordPage& page, const TVDBRecordID& id, TVDBNavigationInfo& info, int32_t code);
  void FirstOrLast(int32_t session, TVDBNavigationInfo& info, bool first);
  void CheckInitialised() const;
  void CheckWritable() const; // 20324 while the record-page index lies apart from the file

  std::unique_ptr<TVDBBTreeRecordPageIndex> FRecordPageIndex;
  TVDBPageManager& FPageManager;
  TVDBBaseFieldManager& FFieldManager; // converts between record buffers and stored records
  int32_t FRecordsPerPage = 0;         // R
  int32_t FStoredRecordSize = 0;       // S
  TVDBMemBlock FStoredRecord;          // S bytes, reused for every conversion
  int32_t FLastPageAsked = -1;         // the page of the record last asked for by its ID
  // Of the last 128 asks by ID that moved to another page, which read their page from the store (the
  // latest in the lowest bit), and how many reads among them make the next read one of a walk.
  static constexpr int kReadsForAWalk = 4;
  uint64_t FReadsAsked[2] = {0, 0};
  // The page of the record last asked for by its ID, kept while HoldRecordPage holds it, with what it was
  // fetched under: another session or any change of the table's records since fetches it anew.
  std::optional<TVDBPageRef> FHeldPage;
  int32_t FHeldSession = -1;
  int32_t FHeldChange = -1;
  bool FIndexApart = false;            // the record-page index lies in pages apart from the file
  // The field definitions read no byte past S of a stored record, so a record converts straight from its
  // slot on the page; otherwise it goes through FStoredRecord, which is large enough for them.
  bool FConvertInPlace = false;
  TVDBBaseFieldManager::TStoredToBufferPlan FToBuffer; // from Init on
  int64_t FRecordsRead = 0;
  int64_t FPageOrderSearches = 0;
  std::set<int32_t> FPassedOver;
  TVDBDiskRecordOwner& FTable;
};

} // namespace qzr
