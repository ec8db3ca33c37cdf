// Record pages and the disk record manager; see VDBDiskEngineRecords.h.
#include "engine/storage/data/VDBDiskEngineRecords.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "platform/Classes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <set>

namespace qzr {

namespace {

constexpr char16_t SRecordNotFound[] = u"Record not found";
constexpr int32_t kLastValidStamp = 0x7FFFFFFD;

[[noreturn]] void RaiseInvalidRecordPage() {
  throw EVDBException::CreateNative(20140, u"Invalid number of records on page");
}

} // namespace

int32_t GetPageOwnerTableID(const TVDBPage& page) { return GetI32(page.Bytes(), PH_OWNER); }

void SetPageOwnerTableID(TVDBPage& page, int32_t tableID) { PutI32(page.Bytes(), PH_OWNER, tableID); }

TVDBPage* GetTypedPage(TVDBPageManager& manager, int32_t session, int32_t pageNo, uint16_t pageType) {
  TVDBPage* page = manager.GetPage(session, pageNo, true, pageType);
  if (manager.PageChecksSuspended() || manager.PageHeaderSize() == 0 || page->GetPageType() == pageType) return page;
  const int found = page->GetPageType();
  TVDBPageRef(manager, page).Release();
  throw EVDBException::CreateNativeFmt(20153, u"Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                                       {int(pageType), found});
}

int32_t ReadRootPage(TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  return GetI32(bytes, 0);
}

void WriteRootPage(TStream& stream, int32_t pageNo) {
  uint8_t bytes[4];
  PutI32(bytes, 0, pageNo);
  stream.WriteBuffer(bytes, 4);
}

int32_t RecordsPerPage(int32_t pageDataSize, int32_t storedRecordSize) {
  if (pageDataSize <= 1 || storedRecordSize <= 0) return 0;
  // floor((D - 1) / (S + 0.125)) in integers: the 0.125 is the slot's bit in the bitmap.
  const int64_t r = 8 * (int64_t(pageDataSize) - 1) / (8 * int64_t(storedRecordSize) + 1);
  return int32_t(std::min<int64_t>(r, 65535));
}

// ---------------------------------------------------------------------------------------------------
// TVDBSmallRecordPage

TVDBSmallRecordPage::TVDBSmallRecordPage(TVDBPage* page, int32_t recordsPerPage, int32_t recordSize)
    : TVDBPageController(page), FRecordsPerPage(recordsPerPage), FRecordSize(recordSize),
      FBitmapSize((recordsPerPage + 7) / 8) {
  if (recordsPerPage <= 0 || recordSize <= 0 || !page->HasBuffer() ||
      int64_t(FBitmapSize) + int64_t(recordsPerPage) * recordSize > int64_t(DataSize()))
    RaiseInvalidRecordPage();
  // Bits past R would be records that have no slot; the page is damaged.
  if (const int32_t used = recordsPerPage % 8; used != 0 && (Data()[FBitmapSize - 1] >> used) != 0)
    RaiseInvalidRecordPage();
}

bool TVDBSmallRecordPage::IsSet(int32_t slot) const {
  return slot >= 0 && slot < FRecordsPerPage && (Data()[slot / 8] >> (slot % 8) & 1) != 0;
}

void TVDBSmallRecordPage::SetBit(int32_t slot, bool value) {
  uint8_t& b = Data()[slot / 8];
  const uint8_t mask = uint8_t(1u << (slot % 8));
  b = value ? uint8_t(b | mask) : uint8_t(b & ~mask);
  SetModified();
}

int32_t TVDBSmallRecordPage::Scan(int32_t from, int32_t step, bool set) const {
  const uint8_t* bits = Data();
  for (int32_t i = from; i >= 0 && i < FRecordsPerPage;) {
    const uint8_t byte = set ? bits[i / 8] : uint8_t(~bits[i / 8]);
    if (byte == 0 && i % 8 == (step > 0 ? 0 : 7)) {
      i += 8 * step; // a whole byte without a match
      continue;
    }
    if ((byte >> (i % 8) & 1) != 0) return i;
    i += step;
  }
  return -1;
}

bool TVDBSmallRecordPage::FindFreeSlot(int32_t& slot) const {
  // The lowest clear bit below R, a bitmap byte at a time: every insert asks, and a page fills from the front.
  const uint8_t* bits = Data();
  for (int32_t b = 0; b < FBitmapSize; ++b) {
    if (bits[b] == 0xFF) continue;
    const int32_t found = 8 * b + std::countr_one(bits[b]);
    if (found >= FRecordsPerPage) break;
    slot = found;
    return true;
  }
  slot = -1;
  return false;
}

int32_t TVDBSmallRecordPage::GetRecordCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < FBitmapSize; ++i) n += std::popcount(Data()[i]);
  return n; // no bits past R (checked on creation)
}

TVDBRecordID TVDBSmallRecordPage::AddRecord(const uint8_t* stored) {
  int32_t slot;
  if (!FindFreeSlot(slot)) throw EVDBException::CreateNative(20141, u"Cannot add record to page. Page is full");
  return AddRecordAt(slot, stored);
}

TVDBRecordID TVDBSmallRecordPage::AddRecordAt(int32_t slot, const uint8_t* stored) {
  std::memcpy(Slot(slot), stored, size_t(FRecordSize));
  SetBit(slot, true);
  return {GetPageNo(), uint16_t(slot)};
}

bool TVDBSmallRecordPage::UpdateRecord(const uint8_t* stored, const TVDBRecordID& id) {
  if (!IsSet(id.SlotNo)) return false;
  std::memcpy(Slot(id.SlotNo), stored, size_t(FRecordSize));
  SetModified();
  return true;
}

bool TVDBSmallRecordPage::DeleteRecord(const TVDBRecordID& id) {
  if (!IsSet(id.SlotNo)) return false;
  SetBit(id.SlotNo, false);
  return true;
}

bool TVDBSmallRecordPage::ReadRecord(const TVDBRecordID& id, uint8_t* stored) const {
  const uint8_t* data = RecordData(id);
  if (!data) return false;
  std::memcpy(stored, data, size_t(FRecordSize));
  return true;
}

bool TVDBSmallRecordPage::HasRecord(const TVDBRecordID& id) const { return IsSet(id.SlotNo); }

TVDBRecordID TVDBSmallRecordPage::FindFirst() const {
  const int32_t slot = Scan(0, 1, true);
  if (slot < 0)
    throw EVDBException::CreateNativeFmt(20143, u"Record not found. PageNo=%d, PageRecordCount=%d",
                                         {GetPageNo(), GetRecordCount()});
  return {GetPageNo(), uint16_t(slot)};
}

TVDBRecordID TVDBSmallRecordPage::FindLast() const {
  const int32_t slot = Scan(FRecordsPerPage - 1, -1, true);
  if (slot < 0) throw EVDBException::CreateNative(20144, SRecordNotFound);
  return {GetPageNo(), uint16_t(slot)};
}

bool TVDBSmallRecordPage::FindNext(TVDBRecordID& id) const {
  const int32_t slot = Scan(int32_t(id.SlotNo) + 1, 1, true);
  if (slot < 0) return false;
  id = {GetPageNo(), uint16_t(slot)};
  return true;
}

bool TVDBSmallRecordPage::FindPrior(TVDBRecordID& id) const {
  const int32_t slot = Scan(std::min<int32_t>(id.SlotNo, FRecordsPerPage) - 1, -1, true);
  if (slot < 0) return false;
  id = {GetPageNo(), uint16_t(slot)};
  return true;
}

TVDBRecordID TVDBSmallRecordPage::FindByPosition(int32_t n) const {
  int32_t seen = 0;
  for (int32_t slot = Scan(0, 1, true); slot >= 0; slot = Scan(slot + 1, 1, true))
    if (seen++ == n) return {GetPageNo(), uint16_t(slot)};
  throw EVDBException::CreateNative(20146, SRecordNotFound);
}

int32_t TVDBSmallRecordPage::CountBefore(const TVDBRecordID& id) const {
  const int32_t end = std::min<int32_t>(id.SlotNo, FRecordsPerPage);
  int32_t n = 0;
  for (int32_t i = 0; i < end / 8; ++i) n += std::popcount(Data()[i]);
  if (end % 8 != 0) n += std::popcount(uint8_t(Data()[end / 8] & ((1u << (end % 8)) - 1)));
  return n;
}

// ---------------------------------------------------------------------------------------------------
// TVDBDiskRecordManager

TVDBDiskRecordManager::TVDBDiskRecordManager(TVDBPageManager& pageManager, TVDBDiskRecordOwner& table,
                                             TVDBBaseFieldManager& fieldManager)
    : FRecordPageIndex(std::make_unique<TVDBBTreeRecordPageIndex>(pageManager)), FPageManager(pageManager),
      FFieldManager(fieldManager), FTable(table) {}

TVDBDiskRecordManager::~TVDBDiskRecordManager() = default;

void TVDBDiskRecordManager::CheckInitialised() const {
  if (FRecordsPerPage <= 0) RaiseInvalidRecordPage();
}

void TVDBDiskRecordManager::CheckWritable() const {
  if (FIndexApart)
    throw EVDBException::CreateNative(20324, u"A table opened for repair is read and never written");
}

void TVDBDiskRecordManager::Init(int32_t recordBufferSize, int32_t storedRecordSize, int32_t /*fieldCount*/) {
  const int32_t r = RecordsPerPage(FPageManager.PageDataSize(), storedRecordSize);
  if (r == 0) RaiseTooLargeForPage();
  RecordBufferDataSize = uint32_t(recordBufferSize);
  // The conversion writes the field definitions' stored size: the buffer holds that too, whatever S says.
  FStoredRecord = TVDBMemBlock(std::max(storedRecordSize, FFieldManager.FieldDefs.GetStoredRecordSize()), true);
  FStoredRecordSize = storedRecordSize;
  FConvertInPlace = FFieldManager.FieldDefs.GetStoredRecordSize() <= storedRecordSize;
  FToBuffer = FFieldManager.PlanStoredToBuffer();
  FRecordsPerPage = r;
  FRecordPageIndex->RecordsPerPage = r;
  RecordCount = 0;
  ChangeCounter = 0;
}

bool TVDBDiskRecordManager::IsTablePage(const TVDBPage& page) const {
  if (FTable.GetFormatVersion() < 2.99) return true;
  const bool recordPage = page.GetStamp() <= kLastValidStamp && page.GetPageType() == ptTableRecord;
  // A repair takes no page of another table either: its bytes read with this table's record size would be
  // rows the table never held. The repair finds the table's own pages by their owner instead.
  return recordPage && GetPageOwnerTableID(page) == FTable.GetTableID();
}

bool TVDBDiskRecordManager::FetchTablePage(int32_t session, int32_t pageNo, TVDBPageRef& ref) {
  // A record ID from a cursor may name a page that has gone since; a number outside the store is no page.
  if (pageNo <= 0 || !FPageManager.IsPageInStore(pageNo)) return false;
  ref.Reset(FPageManager.GetPage(session, pageNo, true, VDB_ANY_PAGE_TYPE));
  return IsTablePage(*ref.Get());
}

bool TVDBDiskRecordManager::ContinuesWalk(int32_t session, int32_t pageNo) {
  const int32_t last = FLastPageAsked;
  if (last == pageNo) return false;
  FLastPageAsked = pageNo;
  if (pageNo <= 0) return false;
  // Only a read matters here: a page the cache holds costs nothing, whatever way it was reached.
  const bool read = !FPageManager.CachedPageBuffer(session, pageNo);
  const int readsBefore = std::popcount(FReadsAsked[0]) + std::popcount(FReadsAsked[1]);
  FReadsAsked[1] = (FReadsAsked[1] << 1) | (FReadsAsked[0] >> 63);
  FReadsAsked[0] = (FReadsAsked[0] << 1) | (read ? 1u : 0u);
  if (!read) return false;
  // An index whose order is not the pages' (IDs given out in one order, the rows stored in another, as a
  // tree is written) goes round among some pages and reads a new one every few records: pages it wants
  // only while it passes them. Asks for one record here and there (a note opened, a link followed) read a
  // page now and then, between which the asks stay on pages the cache holds. This is asked first: such a
  // walk reads a page every few records, and each test of the page order below searches the record-page
  // index twice.
  if (readsBefore >= kReadsForAWalk) return true;
  // The walk may go either way: an index read from its end back meets the pages in their order reversed.
  if (last > 0) ++FPageOrderSearches;
  return last > 0 &&
         (FRecordPageIndex->IsNextPage(session, last, pageNo) || FRecordPageIndex->IsNextPage(session, pageNo, last));
}

void TVDBDiskRecordManager::ReadInto(const TVDBSmallRecordPage& page, const TVDBRecordID& id,
                                     TVDBNavigationInfo& info, int32_t code) {
  if (info.RecordBuffer) {
    ++FRecordsRead;
    const uint8_t* stored = page.RecordData(id);
    if (!stored) throw EVDBException::CreateNative(code, SRecordNotFound);
    if (!FConvertInPlace) {
      std::memcpy(FStoredRecord.Data(), stored, size_t(FStoredRecordSize));
      stored = FStoredRecord.Data();
    }
    if (info.OnlyFields)
      FFieldManager.StoredFieldsToBuffer(stored, info.RecordBuffer, *info.OnlyFields);
    else
      TVDBBaseFieldManager::StoredToBuffer(FToBuffer, stored, info.RecordBuffer);
  }
  info.RecordID = id;
  info.Result = grOK;
  info.AtBeginning = false;
  info.AtEnd = false;
}

bool TVDBDiskRecordManager::OwnPageFrom(int32_t session, int32_t pageNo, bool forward, TVDBPageRef& ref,
                                        bool stepped) {
  for (bool first = !stepped;; first = false) {
    // A step onto a page that is no record page at all is damage that ends the read with its error, as
    // ever; a record page that is not the table's is passed over.
    if (first && FetchTablePage(session, pageNo, ref)) return true;
    if (!first) {
      ref.Reset(GetTypedPage(FPageManager, session, pageNo, ptTableRecord));
      if (IsTablePage(*ref.Get())) return true;
    }
    // Its bytes read with this table's record layout would be rows the table never held.
    ref.Release();
    FPassedOver.insert(pageNo);
    int32_t next;
    if (!(forward ? FRecordPageIndex->GetNextPage(session, pageNo, next)
                  : FRecordPageIndex->GetPriorPage(session, pageNo, next)) ||
        next == pageNo)
      return false;
    pageNo = next;
  }
}

void TVDBDiskRecordManager::FirstOrLast(int32_t session, TVDBNavigationInfo& info, bool first) {
  int32_t pageNo;
  info.Result = grError;
  if (!(first ? FRecordPageIndex->GetFirstPage(session, pageNo) : FRecordPageIndex->GetLastPage(session, pageNo)))
    return;
  TVDBPageRef ref(FPageManager, nullptr);
  if (!OwnPageFrom(session, pageNo, first, ref, false)) {
    info.Result = first ? grEOF : grBOF;
    return;
  }
  const TVDBSmallRecordPage page = Accessor(ref.Get());
  ReadInto(page, first ? page.FindFirst() : page.FindLast(), info, first ? 20146 : 20148);
}

void TVDBDiskRecordManager::GetRecord(int32_t session, TVDBNavigationInfo& info) {
  CheckInitialised();
  if (RecordCount == 0) {
    info.Result = grEOF;
    return;
  }
  if (info.AtBeginning) {
    if (info.GetRecordMode == grmNext)
      FirstOrLast(session, info, true);
    else
      info.Result = info.GetRecordMode == grmPrior ? grBOF : grError;
    return;
  }
  if (info.AtEnd) {
    if (info.GetRecordMode == grmPrior)
      FirstOrLast(session, info, false);
    else
      info.Result = info.GetRecordMode == grmNext ? grEOF : grError;
    return;
  }
  TVDBPageRef ref(FPageManager, nullptr);
  TVDBRecordID id = info.RecordID;
  switch (info.GetRecordMode) {
  case grmNext: {
    info.Result = grEOF;
    int32_t next;
    if (FetchTablePage(session, id.PageNo, ref)) {
      const TVDBSmallRecordPage page = Accessor(ref.Get());
      if (page.FindNext(id)) return ReadInto(page, id, info, 20145);
      if (!FRecordPageIndex->GetNextPage(session, id.PageNo, next)) return;
    } else {
      // The page the reader stood on has left the table since (another session deleted its last record):
      // the order goes on with the table's pages after its number.
      ref.Release();
      if (!FRecordPageIndex->GetPageBeside(session, id.PageNo, true, next)) return;
    }
    TVDBRunReadScope run(FPageManager, true);
    if (!OwnPageFrom(session, next, true, ref, true)) return;
    const TVDBSmallRecordPage nextPage = Accessor(ref.Get());
    return ReadInto(nextPage, nextPage.FindFirst(), info, 20146);
  }
  case grmPrior: {
    info.Result = grBOF;
    int32_t prior;
    if (FetchTablePage(session, id.PageNo, ref)) {
      const TVDBSmallRecordPage page = Accessor(ref.Get());
      if (page.FindPrior(id)) return ReadInto(page, id, info, 20147);
      if (!FRecordPageIndex->GetPriorPage(session, id.PageNo, prior)) return;
    } else {
      // As for the next step: the table's pages before the number of the one that has left it.
      ref.Release();
      if (!FRecordPageIndex->GetPageBeside(session, id.PageNo, false, prior)) return;
    }
    if (!OwnPageFrom(session, prior, false, ref, true)) return;
    const TVDBSmallRecordPage priorPage = Accessor(ref.Get());
    return ReadInto(priorPage, priorPage.FindLast(), info, 20148);
  }
  default: {
    info.Result = grError;
    TVDBPageRef& use = FHeldPage ? *FHeldPage : ref;
    const bool held = FHeldPage && use.Get() && FHeldSession == session && FHeldChange == ChangeCounter &&
                      use->PageNo == id.PageNo;
    if (held) {
      FLastPageAsked = id.PageNo;
    } else {
      TVDBRunReadScope run(FPageManager, ContinuesWalk(session, id.PageNo));
      const bool table = FetchTablePage(session, id.PageNo, use);
      FHeldSession = session;
      FHeldChange = ChangeCounter;
      if (!table) {
        use.Release();
        return;
      }
    }
    const TVDBSmallRecordPage page = Accessor(use.Get());
    if (page.HasRecord(id)) ReadInto(page, id, info, 20145);
  }
  }
}

void TVDBDiskRecordManager::HoldRecordPage(bool hold) {
  if (hold)
    FHeldPage.emplace(FPageManager, nullptr);
  else
    FHeldPage.reset();
}

void TVDBDiskRecordManager::PrefetchRecord(int32_t session, const TVDBRecordID& id) {
  if (FRecordsPerPage <= 0 || id.SlotNo >= FRecordsPerPage || id.PageNo <= 0) return;
  const uint8_t* page = FPageManager.CachedPageBuffer(session, id.PageNo);
  if (!page) return;
  // The header as well: the table page check reads it before the record. A slot below R lies within the
  // page's data (its controller checks that when made), and the test below keeps to the buffer regardless.
  const size_t header = FPageManager.PageHeaderSize();
  const size_t offset = header + size_t(FRecordsPerPage + 7) / 8 + size_t(id.SlotNo) * size_t(FStoredRecordSize);
  if (offset + size_t(FStoredRecordSize) > FPageManager.PageSize()) return;
  constexpr size_t kLine = 64;
  __builtin_prefetch(page);
  const uint8_t* record = page + offset;
  for (size_t at = 0; at < size_t(FStoredRecordSize); at += kLine) __builtin_prefetch(record + at);
  __builtin_prefetch(record + FStoredRecordSize - 1);
}

void TVDBDiskRecordManager::ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) {
  CheckInitialised();
  if (RecordCount == 0) return;
  int32_t pageNo;
  if (!FRecordPageIndex->GetFirstPage(session, pageNo)) return;
  TVDBPageRef ref(FPageManager, nullptr);
  if (!OwnPageFrom(session, pageNo, true, ref, false)) return;
  TVDBNavigationInfo info;
  info.RecordBuffer = buffer;
  // Errors and ends as GetRecord's steps meet them, pages that are not the table's passed over.
  for (;;) {
    pageNo = ref->PageNo;
    const TVDBSmallRecordPage page = Accessor(ref.Get());
    TVDBRecordID id = page.FindFirst();
    ReadInto(page, id, info, 20146);
    each(id);
    while (page.FindNext(id)) {
      ReadInto(page, id, info, 20145);
      each(id);
    }
    int32_t next;
    if (!FRecordPageIndex->GetNextPage(session, pageNo, next)) return;
    TVDBRunReadScope run(FPageManager, true);
    if (!OwnPageFrom(session, next, true, ref, true)) return;
  }
}

void TVDBDiskRecordManager::ReadNextRecords(int32_t session, TVDBNavigationInfo& info, const TVDBRecordVisitor& each) {
  info.GetRecordMode = grmNext;
  GetRecord(session, info);
  if (info.Result != grOK) return;
  each(info.RecordID);
  // A page that is not the table's ends the next step (grEOF): that step is left to the next call.
  TVDBPageRef ref(FPageManager, nullptr);
  if (!FetchTablePage(session, info.RecordID.PageNo, ref)) return;
  const TVDBSmallRecordPage page = Accessor(ref.Get());
  TVDBRecordID id = info.RecordID;
  while (page.FindNext(id)) {
    ReadInto(page, id, info, 20145);
    each(id);
  }
}

bool TVDBDiskRecordManager::InsertRecord(int32_t session, const uint8_t* buffer, TVDBRecordID& id) {
  CheckInitialised();
  CheckWritable();
  TVDBPageRef ref(FPageManager, nullptr);
  std::optional<TVDBSmallRecordPage> page;
  int32_t pageNo, slot = -1;
  // The page found last time, while it has room: one visit of its index entry finds it and counts the
  // record; the page's own free slot is found once and taken.
  const int remembered = FRecordPageIndex->AddToRemembered(session, 1, 1, pageNo, [&](int32_t p) {
    ref.Reset(GetTypedPage(FPageManager, session, p, ptTableRecord));
    FFieldManager.BufferToStored(buffer, FStoredRecord.Data());
    page.emplace(Accessor(ref.Get()));
    return page->FindFreeSlot(slot);
  });
  // The index thought the page had room; only this disagreement answers False, as the page's own refusal.
  if (remembered < 0) return false;
  if (remembered == 0) {
    TVDBKeyPath where;
    bool found = false;
    if (FRecordPageIndex->FindPageWithFreeSlot(session, pageNo, &where)) {
      found = true;
      ref.Reset(GetTypedPage(FPageManager, session, pageNo, ptTableRecord));
    } else {
      ref.Reset(FPageManager.AddPage(session, ptTableRecord));
      SetPageOwnerTableID(*ref.Get(), FTable.GetTableID());
      pageNo = ref->PageNo;
    }
    FFieldManager.BufferToStored(buffer, FStoredRecord.Data());
    page.emplace(Accessor(ref.Get()));
    if (!page->FindFreeSlot(slot)) return false;
    // The index first: when it fails, the page is still as it was.
    FRecordPageIndex->AddRecord(session, pageNo, 1, found ? &where : nullptr);
  }
  id = page->AddRecordAt(slot, FStoredRecord.Data());
  ++RecordCount;
  ++ChangeCounter;
  return true;
}

bool TVDBDiskRecordManager::UpdateRecord(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) {
  CheckInitialised();
  CheckWritable();
  TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, id.PageNo, ptTableRecord));
  TVDBSmallRecordPage page = Accessor(ref.Get());
  FFieldManager.BufferToStored(buffer, FStoredRecord.Data());
  if (!page.UpdateRecord(FStoredRecord.Data(), id)) return false;
  ++ChangeCounter;
  return true;
}

bool TVDBDiskRecordManager::DeleteRecord(int32_t session, const TVDBRecordID& id) {
  CheckInitialised();
  CheckWritable();
  TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, id.PageNo, ptTableRecord));
  TVDBSmallRecordPage page = Accessor(ref.Get());
  if (!page.HasRecord(id)) return false;
  const int32_t left = page.GetRecordCount() - 1;
  // The index first (it drops the page at 0): when it fails, the record is still there.
  FRecordPageIndex->SetRecordCount(session, id.PageNo, left);
  page.DeleteRecord(id);
  if (left == 0) FPageManager.RemovePage(session, id.PageNo);
  --RecordCount;
  ++ChangeCounter;
  return true;
}

void TVDBDiskRecordManager::EmptyTable(int32_t session) {
  CheckWritable();
  std::vector<int32_t> pages;
  TVDBKeyPath path;
  if (FRecordPageIndex->GoFirst(session, path)) {
    do
      pages.push_back(FRecordPageIndex->GetPageNo(session, path));
    while (FRecordPageIndex->Next(session, path));
  }
  // A page is freed once, whatever a damaged index lists.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const int32_t pageCount = pages.empty() ? 0 : FPageManager.GetPageCount();
  for (int32_t p : pages)
    if (p <= 0 || p >= pageCount)
      RaiseIndexCorruption(FRecordPageIndex->GetRootPage(), u"a listed record page lies outside the file");
  for (int32_t p : pages) FPageManager.RemovePage(session, p);
  ChangeCounter = 0;
  FRecordPageIndex->EmptyIndex(session);
  RecordCount = 0;
}

int TVDBDiskRecordManager::CompareRecordIDs(int32_t, const TVDBRecordID& a, const TVDBRecordID& b) {
  if (a.PageNo != b.PageNo) return a.PageNo > b.PageNo ? 1 : -1;
  if (a.SlotNo != b.SlotNo) return a.SlotNo > b.SlotNo ? 1 : -1;
  return 0;
}

int64_t TVDBDiskRecordManager::GetApproxRecNo(int32_t, const TVDBRecordID&) { return RecordCount / 2; }

void TVDBDiskRecordManager::LoadFromStream(TStream& stream) { FRecordPageIndex->SetRootPage(ReadRootPage(stream)); }

void TVDBDiskRecordManager::SaveToStream(TStream& stream) const {
  CheckWritable();
  WriteRootPage(stream, FRecordPageIndex->GetRootPage());
}

void TVDBDiskRecordManager::LoadState(std::span<const uint8_t> buffer, size_t& position) {
  const int32_t changeCounter = GetI32(buffer, position);
  const uint32_t recordCount = GetU32(buffer, position + 4);
  ChangeCounter = changeCounter;
  RecordCount = int64_t(recordCount);
  position += 8;
}

void TVDBDiskRecordManager::SaveState(std::vector<uint8_t>& buffer, size_t& position) const {
  CheckWritable();
  if (buffer.size() < position + 8) buffer.resize(position + 8);
  PutI32(buffer, position, ChangeCounter);
  PutI32(buffer, position + 4, int32_t(RecordCount)); // the file keeps 32 bits
  position += 8;
}

void TVDBDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex->CreateRoot(VDB_INTERNAL_SESSION); }

void TVDBDiskRecordManager::DropRecords(int32_t session) {
  EmptyTable(session);
  FRecordPageIndex->DropIndex(session);
}

TVDBRecordID TVDBDiskRecordManager::GetRecordIDByPosition(int32_t session, int64_t recNo) {
  CheckInitialised();
  int32_t pageNo = -1, position = -1;
  FRecordPageIndex->LocateRecNo(session, pageNo, position, recNo < 1 ? -1 : recNo - 1);
  TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, pageNo, ptTableRecord));
  return Accessor(ref.Get()).FindByPosition(position);
}

int64_t TVDBDiskRecordManager::GetRecordPosition(int32_t session, const TVDBRecordID& id) {
  CheckInitialised();
  int32_t before;
  {
    TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, id.PageNo, ptTableRecord));
    before = Accessor(ref.Get()).CountBefore(id);
  }
  int64_t n = 0;
  FRecordPageIndex->GetRecNo(session, id.PageNo, n, before);
  return n + 1;
}

std::vector<int32_t> TVDBDiskRecordManager::FindTablePages(int32_t session) {
  CheckInitialised();
  // The pages the list names, and how many of them are no longer record pages of the table.
  std::set<int32_t> listed;
  int32_t missing = 0;
  try {
    int32_t pageNo;
    bool more = FRecordPageIndex->GetFirstPage(session, pageNo);
    while (more && listed.insert(pageNo).second) {
      bool sound = false;
      try {
        TVDBPageRef ref(FPageManager, nullptr);
        sound = FetchTablePage(session, pageNo, ref);
      } catch (const Exception&) {
      }
      if (!sound) ++missing;
      more = FRecordPageIndex->GetNextPage(session, pageNo, pageNo);
    }
  } catch (const Exception&) {
    // A list that cannot be walked names nothing for certain: only pages in use are taken.
    missing = 0;
  }
  std::vector<int32_t> found;
  const int32_t pageCount = FPageManager.GetPageCount();
  for (int32_t p = 1; p < pageCount; ++p) {
    try {
      TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, p, ptTableRecord));
      if (GetPageOwnerTableID(*ref.Get()) != FTable.GetTableID() || !IsTablePage(*ref.Get())) continue;
      // An empty page is not listed: the index lists a page only while it holds records.
      if (Accessor(ref.Get()).GetRecordCount() == 0) continue;
      // A page off the list that holds the same bytes as another is one copied over it: its rows are those
      // of the other page, which the list names or which is no page of the table at all.
      if (!listed.count(p) && FPageManager.IsCopiedPage(p)) continue;
      // A page freed as it emptied keeps its last records on disk, and one freed with the whole table all of
      // them: a free page is taken only in place of a listed page that is no longer the table's (a page
      // moved onto a free one leaves its listed place holding what the free page held).
      if (!FTable.IsPageInUse(p)) {
        if (missing == 0) continue;
        --missing;
      }
      found.push_back(p);
    } catch (const Exception&) {
      // A page that cannot be read or is not a record page of the table is not the table's.
    }
  }
  return found;
}

void TVDBDiskRecordManager::RebuildRecordPageIndex(int32_t session) {
  CheckInitialised();
  ListPages(session, FindTablePages(session));
}

void TVDBDiskRecordManager::ListPages(int32_t session, const std::vector<int32_t>& pages) {
  FRecordPageIndex->CreateRoot(session);
  RecordCount = 0;
  for (int32_t p : pages) {
    try {
      TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, p, ptTableRecord));
      const int32_t n = Accessor(ref.Get()).GetRecordCount();
      FRecordPageIndex->AddRecord(session, p, n);
      RecordCount += n;
    } catch (const Exception&) {
      // Read a moment ago: a page that fails now is left out as any unreadable page is.
    }
  }
}

void TVDBDiskRecordManager::RebuildRecordPageIndexApart(int32_t session, TVDBPageManager& apart) {
  CheckInitialised();
  // The pages are found while the list of the file still tells which of its pages went missing.
  const std::vector<int32_t> pages = FindTablePages(session);
  auto index = std::make_unique<TVDBBTreeRecordPageIndex>(apart);
  index->RecordsPerPage = FRecordsPerPage;
  FRecordPageIndex = std::move(index);
  FIndexApart = true;
  ListPages(session, pages);
  apart.ApplySessionPages(session);
}

void TVDBDiskRecordManager::CheckRecordCount(int32_t session) {
  FRecordPageIndex->CheckRecordCount(session, RecordCount);
}

void TVDBDiskRecordManager::CheckRecordPages(int32_t session) {
  CheckInitialised();
  int32_t pageNo;
  bool more = FRecordPageIndex->GetFirstPage(session, pageNo);
  while (more) {
    bool sound = false;
    try {
      TVDBPageRef ref(FPageManager, nullptr);
      sound = FetchTablePage(session, pageNo, ref);
    } catch (const Exception&) {
    }
    if (!sound)
      throw EVDBException::CreateNativeFmt(20292, u"Record page %d of the table cannot be read", {pageNo});
    more = FRecordPageIndex->GetNextPage(session, pageNo, pageNo);
  }
}

int64_t TVDBDiskRecordManager::RecordIDToIndex(const TVDBRecordID& id) const {
  CheckInitialised();
  return int64_t(id.PageNo) * FRecordsPerPage + id.SlotNo;
}

TVDBRecordID TVDBDiskRecordManager::IndexToRecordID(int64_t index) const {
  CheckInitialised();
  return {int32_t(index / FRecordsPerPage), uint16_t(index % FRecordsPerPage)};
}

} // namespace qzr
