// BLOB pages and the disk BLOB manager; see VDBDiskEngineBlobs.h.
#include "engine/storage/data/VDBDiskEngineBlobs.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"
#include "platform/Classes.h"

#include <algorithm>
#include <cstring>

namespace qzr {

namespace {

// Offsets within a small-BLOB entry and within a large BLOB's first page.
constexpr int32_t BE_ID = 0;
// Header fields are packed without padding: the ID takes bytes 0 and 1, the block count 2 to 5,
// the image size 6 to 13 and the uncompressed size 14 to 21. Pages store this layout, so moving an
// offset makes existing files unreadable.
constexpr int32_t BE_BLOCK_COUNT = 2;
constexpr int32_t BE_IMAGE_SIZE = 6;
constexpr int32_t BE_UNCOMPRESSED_SIZE = 14;
// A large BLOB's first page starts with the same header, and these three fields follow it
// directly: the list's first page in 22 to 25, the offset inside that page in 26 and 27, the
// number of listed data pages in 28 to 31.
constexpr int32_t LB_LIST_PAGE = 22;
constexpr int32_t LB_LIST_OFFSET = 26;
constexpr int32_t LB_LIST_COUNT = 28;

constexpr char16_t SCannotReadBlob[] = u"Cannot read BLOB field value";

// It never returns, so the checks that call it need no else branch. It is for structures that
// contradict themselves; a reference whose entry is merely absent raises 20171 instead.
[[noreturn]] void RaiseBlobCorruption(int32_t pageNo, const char16_t* what) {
  throw EVDBException::CreateNativeFmt(20173, u"BLOB page %d is damaged (%s). Possible data corruption",
                                       {pageNo, UnicodeString(what)});
}

// Offsets in this unit count from the start of the page's data area. The span borrows the page's
// memory, so it is good only while the caller holds the page.
std::span<uint8_t> DataSpan(TVDBPage* page) { return {page->Data(), page->DataSize()}; }

// Small entries and large first pages share this header. A large BLOB passes offset 0 and ID 0,
// because its reference carries VDB_LARGE_BLOB_ID and the stored ID is not looked up.
void WriteEntryHeader(std::span<uint8_t> d, int32_t at, uint16_t id, const TVDBBlobCacheItem& item) {
  PutU16(d, size_t(at + BE_ID), id);
  PutI32(d, size_t(at + BE_BLOCK_COUNT), item.BlockCount);
  PutI64(d, size_t(at + BE_IMAGE_SIZE), item.ImageSize());
  PutI64(d, size_t(at + BE_UNCOMPRESSED_SIZE), item.UncompressedSize);
}

// The image size is deliberately not returned: callers take it from ImageSizeAt or
// ReadLargeLayout, which test it against the page or the file before anyone uses it as a length.
void ReadEntryHeader(std::span<const uint8_t> d, int32_t at, TVDBBlobCacheItem& item) {
  item.BlockCount = GetI32(d, size_t(at + BE_BLOCK_COUNT));
  item.UncompressedSize = GetI64(d, size_t(at + BE_UNCOMPRESSED_SIZE));
  item.Modified = false;
}

// The image of n bytes in a fresh block (nil for none).
TVDBMemBlock NewImage(int64_t n) { return n > 0 ? TVDBMemBlock(n) : TVDBMemBlock(); }

// Brings an image held in a file into memory, for the few readers that want it whole.
void LoadImageFile(TVDBBlobCacheItem& item) {
  // Nothing to do for an item whose image is already in memory, so callers may call this without
  // asking first.
  if (!item.ImageFile) return;
  TVDBMemBlock image = NewImage(item.ImageFileSize);
  if (item.ImageFileSize > 0) {
    item.ImageFile->SetPosition(0);
    item.ImageFile->ReadBuffer(image.Data(), item.ImageFileSize);
  }
  // The item changes only after the whole read has succeeded; a read that raises leaves it still
  // owning its file.
  item.Image = std::move(image);
  item.ImageFile.reset();
  item.ImageFileSize = 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TVDBSmallBlobPage

uint16_t TVDBSmallBlobPage::GetCount() const { return GetU16(DataSpan(FPage), 0); }

// Writes the count alone. Marking the page as modified is left to the caller, as AddBlob and
// DeleteBlob do once their bytes are in place.
void TVDBSmallBlobPage::SetCount(uint16_t count) { PutU16(DataSpan(FPage), 0, count); }

// The count is held against the least room that many entries need, their headers alone, before any
// walk relies on it. The sizes of the images are tested one by one in ImageSizeAt.
int32_t TVDBSmallBlobPage::EntryCount() const {
  const int32_t count = GetCount();
  if (2 + int64_t(count) * VDB_BLOB_ENTRY_HEADER_SIZE > DataSize())
    RaiseBlobCorruption(GetPageNo(), u"more entries than the page holds");
  return count;
}

// Two steps: the header must lie inside the page before its size is read, then the size must fit
// in what remains after the header. Comparing with the remainder, rather than adding the size to
// the offset, keeps a huge stored number from overflowing, and makes the callers' casts to 32 bits
// lossless.
int64_t TVDBSmallBlobPage::ImageSizeAt(int32_t offset) const {
  const int32_t d = DataSize();
  if (offset > d - VDB_BLOB_ENTRY_HEADER_SIZE) RaiseBlobCorruption(GetPageNo(), u"an entry passes the page end");
  const int64_t n = GetI64(DataSpan(FPage), size_t(offset + BE_IMAGE_SIZE));
  if (n < 0 || n > d - offset - VDB_BLOB_ENTRY_HEADER_SIZE)
    RaiseBlobCorruption(GetPageNo(), u"an entry passes the page end");
  return n;
}

// Entries lie back to back after the two-byte count with no directory, so an offset is found by
// walking. An index equal to the count is allowed and gives the first free byte, where the next
// entry goes. With images of 10 and 5 bytes, GetEntry(2) is 2 plus two headers plus 15.
int32_t TVDBSmallBlobPage::GetEntry(int32_t i) const {
  if (i > EntryCount()) RaiseBlobCorruption(GetPageNo(), u"an entry beyond the count");
  int32_t offset = 2;
  for (int32_t k = 0; k < i; ++k) offset += VDB_BLOB_ENTRY_HEADER_SIZE + int32_t(ImageSizeAt(offset));
  return offset;
}

int32_t TVDBSmallBlobPage::GetEntryData(int32_t i) const { return GetEntry(i) + VDB_BLOB_ENTRY_HEADER_SIZE; }

int32_t TVDBSmallBlobPage::FindEntry(uint16_t id) const {
  // FindEntryOffset writes the index only on a hit, so -1 survives as the answer for an absent ID.
  int32_t k = -1;
  FindEntryOffset(id, &k);
  return k;
}

// Each entry's size is tested before its ID is compared, so a returned offset belongs to an entry
// that lies wholly inside the page.
int32_t TVDBSmallBlobPage::FindEntryOffset(uint16_t id, int32_t* index) const {
  const int32_t count = EntryCount();
  int32_t offset = 2;
  for (int32_t k = 0; k < count; ++k) {
    const int64_t n = ImageSizeAt(offset);
    if (GetU16(DataSpan(FPage), size_t(offset + BE_ID)) == id) {
      if (index) *index = k;
      return offset;
    }
    offset += VDB_BLOB_ENTRY_HEADER_SIZE + int32_t(n);
  }
  return -1;
}

// The count is the first guess, which is free as long as nothing was deleted. With entries 0, 1
// and 2, deleting 0 leaves a count of 2; 2 and then 3 are tried, and 3 is handed out. IDs must be
// unique within the page because references name entries by ID, not by position.
uint16_t TVDBSmallBlobPage::NewEntryID() const {
  const int32_t count = EntryCount();
  uint32_t candidate = uint32_t(count);
  // Every clash moves the candidate on; more rounds than entries cannot clash.
  for (int32_t round = 0; round <= count && candidate != 0xFFFF; ++round) {
    if (FindEntry(uint16_t(candidate)) < 0) return uint16_t(candidate);
    // 0xFFFF is never handed out: the search goes from 0xFFFE back to 0, and a count that is
    // already 0xFFFF ends in the error below.
    candidate = candidate == 0xFFFE ? 0 : candidate + 1;
  }
  throw EVDBException::CreateNative(20172, u"Invalid blob field ID");
}

// Appends after the last entry. The caller must have made sure that the entry fits, and the image
// must be in memory, since the bytes are copied from item.Image and not from an image file. The ID
// is drawn first, so a page without a free one raises before a byte is written.
TVDBBlobReference TVDBSmallBlobPage::AddBlob(const TVDBBlobCacheItem& item) {
  const uint16_t id = NewEntryID();
  const int32_t end = GetEntry(GetCount());
  const int64_t n = item.ImageSize();
  std::span<uint8_t> d = DataSpan(FPage);
  WriteEntryHeader(d, end, id, item);
  if (n > 0) PutBytes(d, size_t(end + VDB_BLOB_ENTRY_HEADER_SIZE), item.Image.Data(), size_t(n));
  SetCount(uint16_t(GetCount() + 1));
  SetModified();
  return {GetPageNo(), id};
}

// Header plus image is the amount that WriteSmallBlob adds to the BLOB-page index, so
// DeleteSmallBlob can take the same amount off again.
int32_t TVDBSmallBlobPage::UsedBytes(const TVDBBlobReference& ref) const {
  const int32_t k = FindEntry(ref.EntryID);
  if (k < 0) throw EVDBException::CreateNative(20171, u"Cannot find blob field");
  return VDB_BLOB_ENTRY_HEADER_SIZE + int32_t(ImageSizeAt(GetEntry(k)));
}

// Closes the gap by moving the later entries down. With entries at 50 and 90 and the end at 120,
// deleting the one at 50 moves 30 bytes from 90 to 50. The source and target may overlap, hence
// memmove. The moved entries keep their IDs, so other records' references stay valid although the
// offsets change.
int32_t TVDBSmallBlobPage::DeleteBlob(const TVDBBlobReference& ref) {
  const int32_t used = UsedBytes(ref);
  const int32_t at = GetEntry(FindEntry(ref.EntryID));
  const int32_t end = GetEntry(GetCount());
  std::memmove(Data() + at, Data() + at + used, size_t(end - at - used));
  SetCount(uint16_t(GetCount() - 1));
  SetModified();
  return used;
}

// The returned span points into the page itself: the caller has to hold the page until it has
// finished with the bytes. Only the block count and the uncompressed size are filled into sizes.
std::span<const uint8_t> TVDBSmallBlobPage::EntryImage(const TVDBBlobReference& ref, TVDBBlobCacheItem& sizes) const {
  const int32_t at = FindEntryOffset(ref.EntryID);
  // An absent entry is an error, not an empty value: the caller may have another way to read the reference.
  if (at < 0) throw EVDBException::CreateNative(20171, u"Cannot find blob field");
  const int64_t n = ImageSizeAt(at);
  ReadEntryHeader(DataSpan(FPage), at, sizes);
  return DataSpan(FPage).subspan(size_t(at + VDB_BLOB_ENTRY_HEADER_SIZE), size_t(n));
}

void TVDBSmallBlobPage::ReadBlob(TVDBBlobCacheItem& item, const TVDBBlobReference& ref) const {
  // Header and image go into locals first, so a missing or damaged entry raises with the caller's
  // item untouched. Dispatch relies on this when it tries a second reading.
  TVDBBlobCacheItem sizes;
  const std::span<const uint8_t> bytes = EntryImage(ref, sizes);
  TVDBMemBlock image = NewImage(int64_t(bytes.size()));
  if (!bytes.empty()) std::memcpy(image.Data(), bytes.data(), bytes.size());
  item.BlockCount = sizes.BlockCount;
  item.UncompressedSize = sizes.UncompressedSize;
  item.Modified = false;
  item.Image = std::move(image);
}

// ---------------------------------------------------------------------------------------------------
// TVDBDiskBlobManager: set-up and state

TVDBDiskBlobManager::TVDBDiskBlobManager(TVDBPageManager& pageManager, TVDBDiskRecordManager& recordManager,
                                         TVDBBaseFieldManager& fieldManager)
    : FPageManager(pageManager), FFieldManager(fieldManager), FRecordManager(recordManager),
      FBlobPageIndex(std::make_unique<TVDBBTreeBlobPageIndex>(pageManager)) {}

TVDBDiskBlobManager::~TVDBDiskBlobManager() = default;

// Unmodified items count as well: a loaded value whose handle was not released is enough to raise
// 20150.
void TVDBDiskBlobManager::CheckCacheReleased() const {
  if (!FCache.empty()) RaiseCacheNotReleased();
}

bool TVDBDiskBlobManager::HasModifiedItems() const {
  return std::any_of(FCache.begin(), FCache.end(), [](const auto& entry) { return entry.second->Modified; });
}

// Compares two records but leaves out the four-byte cache handle of each BLOB field, which only
// names an item in this manager's cache and says nothing about the stored value. With a handle at
// bytes 16 to 19 and a length of 40, bytes 0 to 15 and 20 to 39 are compared.
bool TVDBDiskBlobManager::SameRecordBytes(const uint8_t* a, const uint8_t* b, size_t length) const {
  size_t from = 0;
  for (int32_t i = 0; i < FFieldManager.FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FFieldManager.FieldDefs.GetDef(i);
    // A BLOB field too short to hold a handle has nothing to leave out; its bytes fall into the
    // next stretch compared.
    if (!IsBlobType(f.BaseDataType) || f.DataSize < VDB_BLOB_HANDLE_OFFSET + 4) continue;
    const size_t handle = size_t(f.BufferOffset) + VDB_BLOB_HANDLE_OFFSET;
    if (handle < from || handle + 4 > length) break; // the fields lie in order; anything else compares whole
    if (std::memcmp(a + from, b + from, handle - from) != 0) return false;
    from = handle + 4;
  }
  return from >= length || std::memcmp(a + from, b + from, length - from) == 0;
}

void TVDBDiskBlobManager::RaiseCacheNotReleased() {
  throw EVDBException::CreateNative(20150, u"Blob cache not released");
}

// Only the root page number goes through the stream. The index itself lives in pages, so the
// number has to be loaded before the index is used.
void TVDBDiskBlobManager::LoadFromStream(TStream& stream) { FBlobPageIndex->SetRootPage(ReadRootPage(stream)); }

void TVDBDiskBlobManager::SaveToStream(TStream& stream) const { WriteRootPage(stream, FBlobPageIndex->GetRootPage()); }

void TVDBDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex->CreateRoot(VDB_INTERNAL_SESSION); }

// ---------------------------------------------------------------------------------------------------
// Small BLOBs

TVDBBlobReference TVDBDiskBlobManager::WriteSmallBlob(int32_t session, const TVDBBlobCacheItem& item) {
  // WriteBlob sends only images that pass IsSmallImage here, which is what the narrowing of the
  // size to 32 bits below rests on.
  const int64_t n = item.ImageSize();
  const int32_t needed = int32_t(n) + VDB_BLOB_ENTRY_HEADER_SIZE;
  const int32_t d = FPageManager.PageDataSize();
  int32_t pageNo;
  TVDBPageRef ref(FPageManager, nullptr);
  TVDBKeyPath where;
  bool found = false;
  // The search also yields the key path of the page's index entry, which AddUsedSpace takes below.
  // A page added afresh has no such path, so null is passed for it.
  if (FBlobPageIndex->FindPageWithSpace(session, needed, pageNo, &where)) {
    found = true;
    ref.Reset(GetTypedPage(FPageManager, session, pageNo, ptTableBlob));
  } else {
    ref.Reset(FPageManager.AddPage(session, ptTableBlob));
    pageNo = ref->PageNo;
    // The count must be set before the page is walked: with zero entries GetEntry(0) gives 2, the
    // first byte after the count.
    TVDBSmallBlobPage(ref.Get()).SetCount(0);
  }
  TVDBSmallBlobPage page(ref.Get());
  const int32_t end = page.GetEntry(page.GetCount());
  // The index only claims that there is room; the page itself decides. With 1000 data bytes,
  // entries ending at 900 and 120 bytes needed, 1020 passes the end and the write is refused
  // before the index or the page's entries change.
  if (int64_t(end) + needed > d)
    throw EVDBException::CreateNativeFmt(20290,
                                         u"Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                                         u"PageDataSize=%d, SizeInBlobPageIndex=%d",
                                         {int32_t(page.GetCount()), end, int64_t(needed), d,
                                          FBlobPageIndex->GetUsedSpace(session, pageNo)});
  page.NewEntryID(); // refuses a page without a free ID before the index counts the entry
  FBlobPageIndex->AddUsedSpace(session, needed, pageNo, found ? &where : nullptr);
  return page.AddBlob(item);
}

// Compares the page with its index entry. The two-byte count is not part of the indexed amount,
// hence the minus 2: entries ending at offset 302 take 300 bytes, and the index must list exactly
// 300.
void TVDBDiskBlobManager::CheckSmallPage(int32_t session, int32_t pageNo) {
  TVDBPageRef page(FPageManager, GetTypedPage(FPageManager, session, pageNo, ptTableBlob));
  const TVDBSmallBlobPage blobs(page.Get());
  const int32_t used = blobs.GetEntry(blobs.GetCount()) - 2;
  const int32_t listed = FBlobPageIndex->GetUsedSpace(session, pageNo);
  if (used != listed)
    RaiseBlobCorruption(pageNo, Format(u"its entries take %d bytes, the BLOB-page index counts %d: the page is out of place",
                                       {used, listed}).c_str());
}

// Outside repair mode the first condition ends the test, so ordinary reads do not pay for the
// search for equal pages.
void TVDBDiskBlobManager::CheckNotCopied(int32_t pageNo) {
  if (FRecordManager.InRepairMode() && FPageManager.IsCopiedPage(pageNo))
    RaiseBlobCorruption(pageNo, u"another page holds the same bytes: one of the two was copied over the other");
}

void TVDBDiskBlobManager::ReadSmallBlob(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& item) {
  // A repair keeps only values it can trust: the entries of a page out of place are other rows' values.
  // That the page's entries take what its index counts for it says it stands in its place: another page of
  // the same bytes is then no proof of a copy (equal values, stamps an earlier engine drew twice).
  if (FRecordManager.InRepairMode()) CheckSmallPage(session, ref.PageNo);
  TVDBPageRef page(FPageManager, GetTypedPage(FPageManager, session, ref.PageNo, ptTableBlob));
  TVDBSmallBlobPage(page.Get()).ReadBlob(item, ref);
}

void TVDBDiskBlobManager::DeleteSmallBlob(int32_t session, TVDBBlobReference& ref) {
  TVDBPageRef pageRef(FPageManager, GetTypedPage(FPageManager, session, ref.PageNo, ptTableBlob));
  TVDBSmallBlobPage page(pageRef.Get());
  // The size has to be read while the entry still exists. UsedBytes also raises 20171 for an
  // absent entry, before the index or the page has changed.
  FBlobPageIndex->RemoveUsedSpace(session, page.UsedBytes(ref), ref.PageNo);
  page.DeleteBlob(ref);
  if (page.GetCount() == 0) FPageManager.RemovePage(session, ref.PageNo);
  // The reference is cleared only on success, so the caller does not keep naming an entry that is
  // gone.
  ref = {};
}

// ---------------------------------------------------------------------------------------------------
// Large BLOBs

TVDBBlobReference TVDBDiskBlobManager::WriteLargeBlob(int32_t session, const TVDBBlobCacheItem& item) {
  // The image fills the first page after its header and then whole pages, and the list of data
  // pages starts right behind the last image byte. If a page holds 1000 bytes and the first has
  // room for 900, an image of 2500 is split into 900, 1000 and 600, and the list starts at offset
  // 600 of the third page.
  const int64_t n = item.ImageSize();
  const int32_t d = FPageManager.PageDataSize();
  // The image's bytes in order, from memory or from the file a long value's stream left.
  const uint8_t* image = item.Image.Data();
  // An image in memory takes precedence over a file. An item with neither, an empty one included,
  // raises 20161 before any page is added.
  TStream* file = image ? nullptr : item.ImageFile.get();
  if (!image && !file) throw EVDBException::CreateNative(20161, u"Pointer is nil");
  if (file) file->SetPosition(0);
  int64_t taken = 0;
  // Must be called in image order: the file moves on by its own position, the memory image by the
  // running total.
  const auto take = [&](uint8_t* to, int64_t part) {
    if (file)
      file->ReadBuffer(to, part);
    else
      std::memcpy(to, image + taken, size_t(part));
    taken += part;
  };
  std::vector<int32_t> pages;
  TVDBPageRef ref(FPageManager, FPageManager.AddPage(session, ptTableBlob));
  const int32_t first = ref->PageNo;
  WriteEntryHeader(DataSpan(ref.Get()), 0, 0, item);
  int64_t done = std::min<int64_t>(d - VDB_LARGE_BLOB_DATA_OFFSET, n);
  take(ref->Data() + VDB_LARGE_BLOB_DATA_OFFSET, done);
  int32_t end = VDB_LARGE_BLOB_DATA_OFFSET + int32_t(done);
  // The mark has to be set while ref still holds this page, because the next Reset lets go of it.
  ref->Dirty = true;
  pages.push_back(first);
  while (done < n) {
    ref.Reset(FPageManager.AddPage(session, ptTableBlob));
    const int64_t part = std::min<int64_t>(d, n - done);
    take(ref->Data(), part);
    ref->Dirty = true;
    pages.push_back(ref->PageNo);
    done += part;
    end = int32_t(part);
  }
  // The page list, from the end of the image on.
  if (end == d) {
    // The image ended exactly at a page end, so the list gets a page of its own. That page is not
    // pushed onto pages: the stored count covers data pages only, and ReadLargeLayout tests it
    // against the image size.
    ref.Reset(FPageManager.AddPage(session, ptTableBlob));
    end = 0;
  }
  const int32_t listPage = ref->PageNo;
  const int32_t listOffset = end;
  for (size_t written = 0;;) {
    // Only whole four-byte numbers are written. With 10 bytes left, two numbers fit and 2 bytes
    // stay unused; with fewer than 4 left nothing fits, and the list goes on at the start of the
    // next page while listOffset keeps the old end. ReadLargeLayout must divide in the same way.
    const size_t fit = std::min<size_t>(size_t(d - end) / 4, pages.size() - written);
    for (size_t i = 0; i < fit; ++i) PutI32(DataSpan(ref.Get()), size_t(end) + 4 * i, pages[written + i]);
    written += fit;
    ref->Dirty = true;
    if (written == pages.size()) break;
    TVDBPage* next = FPageManager.AddPage(session, ptTableBlob);
    // The link is set while ref still holds the earlier page. That may be the image's last data
    // page, which then carries the link to the rest of the list.
    ref->SetNextPage(next->PageNo);
    ref.Reset(next);
    end = 0;
  }
  // Where the list starts is known only now, and ref has moved on to other pages, so the first
  // page is fetched again to receive the three list fields.
  ref.Reset(GetTypedPage(FPageManager, session, first, ptTableBlob));
  std::span<uint8_t> d1 = DataSpan(ref.Get());
  PutI32(d1, LB_LIST_PAGE, listPage);
  PutU16(d1, LB_LIST_OFFSET, uint16_t(listOffset));
  PutI32(d1, LB_LIST_COUNT, int32_t(pages.size()));
  ref->Dirty = true;
  return {first, VDB_LARGE_BLOB_ID};
}

std::vector<int32_t> TVDBDiskBlobManager::LargeBlobPages(int32_t session, int32_t firstPage) {
  // The result names data pages in image order, then the list pages that hold no image bytes.
  // ReadLargeLayout raises if the structure is damaged, so no partial set is returned.
  TLargeBlobLayout layout = ReadLargeLayout(session, firstPage);
  std::vector<int32_t> pages = std::move(layout.DataPages);
  // The list starts right after the image, often on the image's last page: a page is named once.
  for (int32_t p : layout.ListPages)
    if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
  return pages;
}

// Reads the page list and tests it fully before anyone copies or frees a page through it. Each
// contradiction raises 20173, naming the page where it was found.
TVDBDiskBlobManager::TLargeBlobLayout TVDBDiskBlobManager::ReadLargeLayout(int32_t session, int32_t firstPage) {
  const int64_t d = FPageManager.PageDataSize();
  const int32_t pagesInStore = FPageManager.GetPageCount();
  // Page 0 and negative numbers are refused as well as those at or past the page count.
  auto inFile = [&](int32_t p) { return p > 0 && p < pagesInStore; };
  if (!inFile(firstPage)) RaiseBlobCorruption(firstPage, u"the BLOB's first page lies outside the file");
  TLargeBlobLayout layout;
  int32_t listPage, listOffset, listCount;
  {
    TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, firstPage, ptTableBlob));
    std::span<const uint8_t> d1 = DataSpan(ref.Get());
    layout.ImageSize = GetI64(d1, BE_IMAGE_SIZE);
    listPage = GetI32(d1, LB_LIST_PAGE);
    listOffset = GetU16(d1, LB_LIST_OFFSET);
    listCount = GetI32(d1, LB_LIST_COUNT);
  }
  // The data pages that an image of this size fills; the list must name exactly that many.
  const int64_t n = layout.ImageSize;
  // This bound keeps the arithmetic below from overflowing. With the count test that follows, it
  // also limits how much memory a damaged page can make the reserve ask for.
  if (n < 0 || n > (int64_t(pagesInStore) + 1) * d)
    RaiseBlobCorruption(firstPage, u"the image size does not fit the file");
  // The first page holds less than the others, so the rest is rounded up to whole pages. With 1000
  // bytes a page and 900 in the first, 2500 gives 1 + (1600 + 999) / 1000 = 3 and 901 gives 2. An
  // empty image still counts one page.
  const int64_t expected = n <= d - VDB_LARGE_BLOB_DATA_OFFSET
                               ? 1
                               : 1 + (n - (d - VDB_LARGE_BLOB_DATA_OFFSET) + d - 1) / d;
  if (listCount != expected) RaiseBlobCorruption(firstPage, u"the page list disagrees with the image size");
  if (!inFile(listPage) || listOffset > d) RaiseBlobCorruption(firstPage, u"the page list lies outside the file");
  layout.DataPages.reserve(size_t(listCount));
  // The list's bytes in full pages, plus one page for a partly used start and one for a partly
  // used end. 600 entries at 1000 bytes a page are 2400 bytes, so at most 4 list pages are
  // followed.
  const int64_t maxListPages = int64_t(listCount) * 4 / d + 2;
  int32_t page = listPage;
  for (int32_t offset = listOffset;;) {
    // A damaged next-page link could lead in a circle. The walk stops when it meets a page again
    // or has followed more pages than the list can fill.
    if (std::find(layout.ListPages.begin(), layout.ListPages.end(), page) != layout.ListPages.end() ||
        int64_t(layout.ListPages.size()) >= maxListPages)
      RaiseBlobCorruption(page, u"the page list's chain returns to a page");
    layout.ListPages.push_back(page);
    TVDBPageRef ref(FPageManager, GetTypedPage(FPageManager, session, page, ptTableBlob));
    const size_t fit = std::min<size_t>(size_t(d - offset) / 4, size_t(listCount) - layout.DataPages.size());
    for (size_t i = 0; i < fit; ++i) {
      const int32_t p = GetI32(DataSpan(ref.Get()), size_t(offset) + 4 * i);
      if (!inFile(p)) RaiseBlobCorruption(page, u"a listed page lies outside the file");
      layout.DataPages.push_back(p);
    }
    // Left as soon as the last entry is read, so the next-page link of the final list page is not
    // looked at.
    if (layout.DataPages.size() == size_t(listCount)) break;
    page = ref->GetNextPage();
    if (!inFile(page)) RaiseBlobCorruption(ref->PageNo, u"the page list ends before its last entry");
    offset = 0;
  }
  // The first page carries the header, and the image is read starting from it, so it has to be the
  // first one listed.
  if (layout.DataPages.front() != firstPage) RaiseBlobCorruption(firstPage, u"the page list does not start with it");
  // Duplicates are looked for in a sorted copy, since DataPages must keep the image order for its
  // readers.
  std::vector<int32_t> sorted = layout.DataPages;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    RaiseBlobCorruption(firstPage, u"the page list names a page twice");
  return layout;
}

template <typename Put>
void TVDBDiskBlobManager::ForLargeImage(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& sizes,
                                        Put&& put) {
  // Hands the image to put piece by piece in image order, as bytes, length of the piece and size
  // of the whole image. The layout has been tested by then, but a page that cannot be read may
  // still raise between two pieces, so put must cope with an image left half done.
  const TLargeBlobLayout layout = ReadLargeLayout(session, ref.PageNo);
  // Neither of two pages of the same bytes can be trusted to hold this value's part: a data page carries
  // nothing that names its value.
  for (int32_t p : layout.DataPages) CheckNotCopied(p);
  for (int32_t p : layout.ListPages) CheckNotCopied(p);
  const int64_t d = FPageManager.PageDataSize();
  const int64_t n = layout.ImageSize;
  int64_t done = 0;
  for (size_t i = 0; i < layout.DataPages.size(); ++i) {
    TVDBPageRef page(FPageManager, GetTypedPage(FPageManager, session, layout.DataPages[i], ptTableBlob));
    const int64_t from = i == 0 ? VDB_LARGE_BLOB_DATA_OFFSET : 0;
    // The piece ends at the page end or the image end, whichever comes first. With room for 900,
    // then 1000 a page, an image of 2500 gives 900, 1000 and 600.
    const int64_t part = std::min<int64_t>(d - from, n - done);
    // The sizes are filled in before the first piece is passed on. An empty image has no piece, so
    // put is not called, but its sizes are still read.
    if (i == 0) ReadEntryHeader(DataSpan(page.Get()), 0, sizes);
    if (part > 0) put(page->Data() + from, part, n);
    done += part;
  }
}

// The block is allocated at the first piece, when the full size is known; an empty image leaves it
// nil. The item is filled in only after the last piece, so a failed read leaves it as it was.
void TVDBDiskBlobManager::ReadLargeBlob(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& item) {
  TVDBMemBlock image;
  TVDBBlobCacheItem sizes;
  int64_t done = 0;
  ForLargeImage(session, ref, sizes, [&](const uint8_t* bytes, int64_t part, int64_t n) {
    if (!image.Data()) image = NewImage(n);
    std::memcpy(image.Data() + done, bytes, size_t(part));
    done += part;
  });
  item.BlockCount = sizes.BlockCount;
  item.UncompressedSize = sizes.UncompressedSize;
  item.Modified = false;
  item.Image = std::move(image);
}

void TVDBDiskBlobManager::DeleteLargeBlob(int32_t session, TVDBBlobReference& ref) {
  // The whole layout is read and tested before the first page is freed: a damaged list raises with
  // nothing removed, instead of freeing pages that may belong to other values.
  const TLargeBlobLayout layout = ReadLargeLayout(session, ref.PageNo);
  std::vector<int32_t> pages = layout.DataPages;
  pages.insert(pages.end(), layout.ListPages.begin(), layout.ListPages.end());
  // The list may start in the last data page; every page is freed once.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  for (int32_t p : pages) FPageManager.RemovePage(session, p);
  ref = {};
}

// A guess for references that do not say which kind they are. The count of data pages must suit
// the image size: with 1000 bytes a page and an image of 2500, a count of 3 passes (3000 > 2500,
// 1000 < 2500) and 5 does not (3000 is not below 2500). On a small-BLOB page these offsets hold
// other bytes, so the answer only sets the order of the attempts.
bool TVDBDiskBlobManager::LooksLikeLargeBlob(int32_t session, const TVDBBlobReference& ref) {
  try {
    TVDBPageRef page(FPageManager, GetTypedPage(FPageManager, session, ref.PageNo, ptTableBlob));
    std::span<const uint8_t> d1 = DataSpan(page.Get());
    const int64_t n = GetI64(d1, BE_IMAGE_SIZE);
    const int64_t k = GetI32(d1, LB_LIST_COUNT);
    const int64_t d = FPageManager.PageDataSize();
    return k * d > n && (k - 2) * d < n;
  } catch (const Exception&) {
    // An unreadable page counts as not large; Dispatch then tries the small reading first.
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------
// Dispatch by entry ID

template <typename Small, typename Large>
void TVDBDiskBlobManager::Dispatch(int32_t session, const TVDBBlobReference& ref, Small&& small, Large&& large) {
  // The entry ID alone settles the kind, except for VDB_PROBED_BLOB_ID, where both readings may be
  // tried. The first one can fail halfway, so each callable has to start from a clean state, as
  // ReadBlobToStream and DeleteBlob make theirs do.
  if (ref.EntryID == VDB_LARGE_BLOB_ID) return large();
  if (ref.EntryID != VDB_PROBED_BLOB_ID) return small();
  const bool largeFirst = LooksLikeLargeBlob(session, ref);
  try {
    largeFirst ? large() : small();
    return;
  } catch (const Exception&) {
    // The other reading of the reference decides; its errors are the ones reported.
  }
  // Outside the try block, so whatever this attempt raises reaches the caller; the first attempt's
  // error is dropped.
  largeFirst ? small() : large();
}

void TVDBDiskBlobManager::ReadBlob(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& item) {
  // Nothing needs to be reset between two attempts here, since both readers fill the item only
  // once they have succeeded.
  Dispatch(
      session, ref, [&] { ReadSmallBlob(session, ref, item); }, [&] { ReadLargeBlob(session, ref, item); });
}

// The image goes from the pages into the stream in one copy, without an image of its own in between.
void TVDBDiskBlobManager::ReadBlobToStream(int32_t session, const TVDBBlobReference& ref, TStream& stream,
                                          TVDBBlobCacheItem& sizes) {
  // A probed reference may be read both ways: each reading starts from an empty stream. An empty one keeps
  // its room (a cursor's spare reader brings one).
  const auto restart = [&] {
    if (stream.GetSize() != 0) stream.SetSize(0);
    stream.Seek(0, soBeginning);
  };
  Dispatch(
      session, ref,
      [&] {
        restart();
        // The page is held until the write is done, because the span points into it.
        TVDBPageRef page(FPageManager, GetTypedPage(FPageManager, session, ref.PageNo, ptTableBlob));
        const std::span<const uint8_t> bytes = TVDBSmallBlobPage(page.Get()).EntryImage(ref, sizes);
        if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      },
      [&] {
        restart();
        bool first = true;
        ForLargeImage(session, ref, sizes, [&](const uint8_t* bytes, int64_t part, int64_t n) {
          // The image's size is known from its first page on: the stream takes its room once.
          if (auto* temporary = first ? dynamic_cast<TVDBTemporaryStream*>(&stream) : nullptr) temporary->Reserve(n);
          first = false;
          stream.WriteBuffer(bytes, part);
        });
      });
}

void TVDBDiskBlobManager::DeleteBlob(int32_t session, TVDBBlobReference& ref) {
  // Dispatch reads this copy, not ref, which a successful delete clears. Each attempt also puts
  // ref back first, so the second one starts from the reference the caller gave.
  const TVDBBlobReference original = ref;
  Dispatch(
      session, original,
      [&] {
        ref = original;
        DeleteSmallBlob(session, ref);
      },
      [&] {
        ref = original;
        DeleteLargeBlob(session, ref);
      });
}

TVDBBlobReference TVDBDiskBlobManager::WriteBlob(int32_t session, const TVDBBlobCacheItem& item) {
  // The kind chosen here is recorded in the returned reference: a large BLOB gets
  // VDB_LARGE_BLOB_ID, a small one the ID drawn on its page. A small image must already be in
  // memory, while a large one may still be in its file.
  return IsSmallImage(item.ImageSize()) ? WriteSmallBlob(session, item) : WriteLargeBlob(session, item);
}

// ---------------------------------------------------------------------------------------------------
// Record buffers and the cache

TVDBBlobReference TVDBDiskBlobManager::GetReference(const uint8_t* buffer, const TVDBFieldDef& field) {
  // A BLOB field starts with the page number in four bytes and the entry ID in two. The cache
  // handle lies further on in the same field, at VDB_BLOB_HANDLE_OFFSET.
  std::span<const uint8_t> b(buffer + field.BufferOffset, size_t(field.DataSize));
  return {GetI32(b, 0), GetU16(b, 4)};
}

void TVDBDiskBlobManager::SetReference(uint8_t* buffer, const TVDBFieldDef& field, const TVDBBlobReference& ref) {
  std::span<uint8_t> b(buffer + field.BufferOffset, size_t(field.DataSize));
  PutI32(b, 0, ref.PageNo);
  PutU16(b, 4, ref.EntryID);
}

namespace {

// The handle is the key of the field's item in the cache, and 0 stands for no item: AttachNewItem
// skips 0 and FreeItem writes it back.
uint32_t GetHandle(const uint8_t* buffer, const TVDBFieldDef& field) {
  return GetU32(std::span<const uint8_t>(buffer + field.BufferOffset, size_t(field.DataSize)), VDB_BLOB_HANDLE_OFFSET);
}

void SetHandle(uint8_t* buffer, const TVDBFieldDef& field, uint32_t handle) {
  PutU32(std::span<uint8_t>(buffer + field.BufferOffset, size_t(field.DataSize)), VDB_BLOB_HANDLE_OFFSET, handle);
}

// The null bitmap starts at the first byte of the buffer, one bit a field, set for null. Field 10
// is bit 2 of byte 1.
bool IsFieldNull(const uint8_t* buffer, int32_t field) { return (buffer[field / 8] >> (field % 8) & 1) != 0; }

void SetFieldNull(uint8_t* buffer, int32_t field, bool null) {
  const uint8_t mask = uint8_t(1u << (field % 8));
  buffer[field / 8] = null ? uint8_t(buffer[field / 8] | mask) : uint8_t(buffer[field / 8] & ~mask);
}

} // namespace

// Finds fields that were made null while their reference still names an image. StoreRecordBlobs
// deals with such fields when it stores the record.
bool TVDBDiskBlobManager::HasNulledImages(const uint8_t* buffer) const {
  for (int32_t i = 0; i < FFieldManager.FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FFieldManager.FieldDefs.GetDef(i);
    if (IsBlobType(f.BaseDataType) && IsFieldNull(buffer, i) && GetReference(buffer, f).HasImage()) return true;
  }
  return false;
}

// Gate for the calls that take a field number: the field must be of a BLOB type and long enough
// for the four-byte handle, otherwise 20161 is raised before the buffer is touched.
const TVDBFieldDef& TVDBDiskBlobManager::BlobField(int32_t field) const {
  const TVDBFieldDef& f = FFieldManager.FieldDefs.GetDef(field);
  if (!IsBlobType(f.BaseDataType) || f.DataSize < VDB_BLOB_HANDLE_OFFSET + 4)
    throw EVDBException::CreateNative(20161, u"Pointer is nil");
  return f;
}

TVDBBlobCacheItem* TVDBDiskBlobManager::GetFieldBlob(const uint8_t* buffer, const TVDBFieldDef& field,
                                                     TVDBBlobReference& ref) {
  // The reference is filled in whether or not an item is found. The cache owns the returned item,
  // and the pointer is good until FreeItem removes it.
  ref = GetReference(buffer, field);
  auto it = FCache.find(GetHandle(buffer, field));
  return it == FCache.end() ? nullptr : it->second.get();
}

// Handles are drawn from a running counter that passes over 0 and any number still in use. The
// item lives in its own heap block, so the returned reference stays good while the cache grows. An
// earlier item of the field is not freed here; its handle would be overwritten, so callers free it
// first.
TVDBBlobCacheItem& TVDBDiskBlobManager::AttachNewItem(uint8_t* buffer, const TVDBFieldDef& field) {
  while (FNextHandle == 0 || FCache.count(FNextHandle) != 0) ++FNextHandle;
  const uint32_t handle = FNextHandle++;
  auto& slot = FCache[handle];
  slot = std::make_unique<TVDBBlobCacheItem>();
  SetHandle(buffer, field, handle);
  return *slot;
}

void TVDBDiskBlobManager::FreeItem(uint8_t* buffer, const TVDBFieldDef& field, bool force) {
  auto it = FCache.find(GetHandle(buffer, field));
  if (it == FCache.end()) return;
  // A modified item holds a value that no page has yet, so it is dropped only when the caller
  // insists.
  if (it->second->Modified && !force) return;
  FCache.erase(it);
  SetHandle(buffer, field, 0);
}

TVDBBlobCacheItem& TVDBDiskBlobManager::LoadField(int32_t session, uint8_t* buffer, const TVDBFieldDef& field,
                                                  int32_t code) {
  TVDBBlobReference ref;
  // An item in the cache wins over the stored image, since it may hold a newer value. Pages are
  // read only when there is no item.
  TVDBBlobCacheItem* item = GetFieldBlob(buffer, field, ref);
  if (!item && ref.HasImage()) {
    TVDBBlobCacheItem& fresh = AttachNewItem(buffer, field);
    try {
      ReadBlob(session, ref, fresh);
    } catch (...) {
      // Without this the empty item would stay attached, and the next call would take it for the
      // field's value instead of reading the pages again.
      FreeItem(buffer, field, true);
      throw;
    }
    item = &fresh;
  }
  if (!item) throw EVDBException::CreateNative(code, SCannotReadBlob);
  return *item;
}

void TVDBDiskBlobManager::ReadFieldBlobToStream(int32_t session, uint8_t* buffer, TStream& stream,
                                                TVDBBlobDescriptor& descriptor, int32_t field, bool keepLoaded) {
  const TVDBFieldDef& f = BlobField(field);
  // A null field writes nothing to the stream and reports zero sizes, even if its reference still
  // names an image.
  if (IsFieldNull(buffer, field)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    return;
  }
  TVDBBlobReference ref;
  // The order of the conditions matters: GetFieldBlob fills ref before HasImage looks at it, and a
  // cached item, perhaps changed and not yet stored, sends the read to the path below.
  if (!keepLoaded && !GetFieldBlob(buffer, f, ref) && ref.HasImage()) {
    // The stream holds the only copy its reader needs: the pages are read once and passed, as a scan's are
    // (a search or an export reading every note), and must not push out the pages kept for the reads that
    // come back to them, wherever the value lies in the file.
    TVDBRunReadScope run(FPageManager, true);
    TVDBBlobCacheItem sizes;
    ReadBlobToStream(session, ref, stream, sizes);
    descriptor.BlockCount = sizes.BlockCount;
    descriptor.UncompressedSize = sizes.UncompressedSize;
    return;
  }
  // This path leaves the item in the cache with its handle in the buffer. It has to be released
  // later, for example through ReleaseFieldBlob, or CheckCacheReleased will raise.
  TVDBBlobCacheItem& item = LoadField(session, buffer, f, 20162);
  LoadImageFile(item);
  if (item.ImageSize() > 0) stream.WriteBuffer(item.Image.Data(), item.ImageSize());
  descriptor.BlockCount = item.BlockCount;
  descriptor.UncompressedSize = item.UncompressedSize;
}

const uint8_t* TVDBDiskBlobManager::GetFieldBlobImage(int32_t session, uint8_t* buffer, int32_t field,
                                                      TVDBBlobInfo& info) {
  const TVDBFieldDef& f = BlobField(field);
  // Cleared first, so a null field reports zero sizes along with the nil pointer.
  info = {};
  if (IsFieldNull(buffer, field)) return nullptr;
  TVDBBlobCacheItem& item = LoadField(session, buffer, f, 20291);
  LoadImageFile(item);
  info = {item.BlockCount, item.UncompressedSize, item.ImageSize()};
  // The pointer belongs to the cache item and is good only until the field's item is freed or
  // replaced. It is nil for an empty image.
  return item.Image.Data();
}

void TVDBDiskBlobManager::SetFieldBlobImage(uint8_t* buffer, int32_t field, const uint8_t* image,
                                            const TVDBBlobInfo& info) {
  const TVDBFieldDef& f = BlobField(field);
  // The copy is made before the old item is freed: the source may be the very image that
  // GetFieldBlobImage returned for this field.
  TVDBMemBlock copy = NewImage(info.ImageSize);
  if (info.ImageSize > 0) std::memcpy(copy.Data(), image, size_t(info.ImageSize));
  FreeItem(buffer, f, true);
  TVDBBlobCacheItem& item = AttachNewItem(buffer, f);
  item.BlockCount = info.BlockCount;
  item.UncompressedSize = info.UncompressedSize;
  item.Modified = true;
  item.Image = std::move(copy);
  // An empty image makes the field null; any other clears a null bit left from before. The stored
  // reference is not touched until StoreRecordBlobs runs.
  SetFieldNull(buffer, field, info.ImageSize <= 0);
}

void TVDBDiskBlobManager::CloseFieldBlob(uint8_t* buffer, int32_t field, bool modified,
                                         TVDBCompressedBLOBStream& value, TStream& image) {
  const TVDBFieldDef& f = BlobField(field);
  // An unchanged value keeps its item, its reference and its null bit.
  if (!modified) return;
  // An image that outgrew memory stays in its file, which the item takes over: reading it back whole would
  // hold a long value in memory once more until the record is stored.
  auto* temporary = dynamic_cast<TVDBTemporaryStream*>(&image);
  std::unique_ptr<TStream> file = temporary ? temporary->TakeFile() : nullptr;
  // The size comes from whichever holds the image. It is taken here because the file moves into
  // the item below and ImageFileSize must match it.
  const int64_t size = file ? file->GetSize() : image.GetSize();
  TVDBMemBlock copy = file ? TVDBMemBlock() : NewImage(size);
  if (!file && size > 0) {
    image.SetPosition(0);
    image.ReadBuffer(copy.Data(), size);
  }
  // The old item goes only after the new bytes are in hand, so a read that fails leaves the
  // field's earlier value in the cache.
  FreeItem(buffer, f, true);
  TVDBBlobCacheItem& item = AttachNewItem(buffer, f);
  item.BlockCount = int32_t(value.BlockCount());
  item.UncompressedSize = value.Size();
  item.Modified = true;
  item.Image = std::move(copy);
  item.ImageFile = std::move(file);
  item.ImageFileSize = item.ImageFile ? size : 0;
  // The value's own length decides, not the image's: StoreRecordBlobs likewise writes an image
  // only when the uncompressed size is above zero.
  SetFieldNull(buffer, field, value.Size() == 0);
}

void TVDBDiskBlobManager::ReleaseFieldBlob(uint8_t* buffer, int32_t field, bool force) {
  // Lets callers pass a buffer they may not have.
  if (!buffer) return;
  FreeItem(buffer, BlobField(field), force);
}

void TVDBDiskBlobManager::StoreRecordBlobs(int32_t session, uint8_t* buffer) {
  // For a buffer whose references are the record's own: it serves as both the new record and the
  // owner of the images to give up.
  StoreRecordBlobs(session, buffer, buffer);
}

// Puts the buffer's changed values into pages and its references up to date. The parameter owned
// is the record whose images may be deleted; null means there is none, as for a new record.
void TVDBDiskBlobManager::StoreRecordBlobs(int32_t session, uint8_t* buffer, const uint8_t* owned) {
  for (int32_t i = 0; i < FFieldManager.FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FFieldManager.FieldDefs.GetDef(i);
    if (!IsBlobType(f.BaseDataType)) continue;
    TVDBBlobReference ref;
    TVDBBlobCacheItem* item = GetFieldBlob(buffer, f, ref);
    // An unchanged value keeps its reference and its image, and an unmodified item stays in the
    // cache for its holder to release.
    if (!item || !item->Modified) {
      // A value made null without a new one (a field cleared) gives up the image the record has: a null
      // field is never read, nor deleted with the record, so its image would stay in use for good. A new
      // record has no image of its own, and a stored record that is null already has none to give up.
      if (IsFieldNull(buffer, i) && ref.HasImage()) {
        // When owned is the buffer itself, its null bit has already been set by the change, so the
        // bit cannot tell whether there is an image to give up; the reference alone decides.
        const bool ownsImage = owned && (owned == buffer || !IsFieldNull(owned, i));
        TVDBBlobReference old = ownsImage ? GetReference(owned, f) : TVDBBlobReference{};
        if (old.HasImage()) DeleteBlob(session, old);
        SetReference(buffer, f, TVDBBlobReference{});
      }
      continue;
    }
    // Only the record's own image gives way to the new value; a buffer copied from another record names
    // that record's image, which stays.
    TVDBBlobReference old = owned ? GetReference(owned, f) : TVDBBlobReference{};
    if (ref.HasImage() || old.HasImage()) {
      if (old.HasImage()) DeleteBlob(session, old);
      // Cleared so that an empty new value, which writes nothing below, leaves the field without a
      // reference to the deleted image.
      ref = TVDBBlobReference{};
      SetReference(buffer, f, ref);
    }
    // AddBlob copies from memory only, so a small image left in a file is loaded here. A large one
    // stays in its file, and WriteLargeBlob reads it from there page by page.
    if (IsSmallImage(item->ImageSize())) LoadImageFile(*item);
    if (item->UncompressedSize > 0) ref = WriteBlob(session, *item);
    SetReference(buffer, f, ref);
    item->Modified = false;
    // With the item gone and the handle zero, the next read of the field follows the new reference
    // to the pages.
    FreeItem(buffer, f, true);
  }
}

void TVDBDiskBlobManager::DeleteRecordBlobs(int32_t session, uint8_t* buffer) {
  for (int32_t i = 0; i < FFieldManager.FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FFieldManager.FieldDefs.GetDef(i);
    // Null fields are passed over even if a reference is left in them, which is why
    // StoreRecordBlobs deletes the image when a field becomes null.
    if (!IsBlobType(f.BaseDataType) || IsFieldNull(buffer, i)) continue;
    TVDBBlobReference ref;
    TVDBBlobCacheItem* item = GetFieldBlob(buffer, f, ref);
    // Only the local copy of the reference is cleared by the delete; the buffer still names the
    // image that is gone, so it must not be used to read or delete the value again.
    if (ref.HasImage()) DeleteBlob(session, ref);
    // The value is no longer to be stored, and without the mark an unforced FreeItem can release
    // the item.
    if (item) item->Modified = false;
  }
}

void TVDBDiskBlobManager::EmptyBlobs(int32_t session) {
  if (!FFieldManager.CheckBlobBlockSizes()) return;
  TVDBMemBlock buffer(FFieldManager.FieldDefs.GetRecordBufferSize(), true);
  TVDBNavigationInfo info;
  // No index: the records are visited in physical order, which the ascending test below depends
  // on.
  info.IndexID = -1;
  info.GetRecordMode = grmNext;
  info.AtBeginning = true;
  info.RecordBuffer = buffer.Data();
  TVDBRecordID last;
  bool first = true;
  std::vector<TVDBBlobReference> references;
  // The walk only collects references. Nothing is deleted until the last record has been read.
  for (FRecordManager.GetRecord(session, info); info.Result == grOK; FRecordManager.GetRecord(session, info)) {
    // Physical order only ascends; a damaged record-page index that leads back would never end the walk.
    if (!first && FRecordManager.CompareRecordIDs(session, info.RecordID, last) <= 0)
      RaiseIndexCorruption(FRecordManager.RecordPageIndex().GetRootPage(), u"the record pages do not ascend");
    last = info.RecordID;
    first = false;
    CollectRecordBlobs(buffer.Data(), references);
  }
  // Every entry of every small-BLOB page goes, so the pages go whole: the page index names each of them
  // once, and none needs to be read. A reference that must be probed is deleted as it always was.
  const bool probed = std::any_of(references.begin(), references.end(),
                                  [](const TVDBBlobReference& r) { return r.EntryID == VDB_PROBED_BLOB_ID; });
  if (probed) {
    for (TVDBBlobReference& r : references) DeleteBlob(session, r);
  } else {
    for (TVDBBlobReference& r : references)
      if (r.EntryID == VDB_LARGE_BLOB_ID) DeleteLargeBlob(session, r);
    std::vector<int32_t> pages;
    TVDBKeyPath path;
    // A root page of -1 means there is no index tree to walk. The page numbers are gathered
    // completely before the first page is removed.
    if (FBlobPageIndex->GetRootPage() != -1)
      for (bool more = FBlobPageIndex->GoFirst(session, path); more; more = FBlobPageIndex->Next(session, path))
        pages.push_back(FBlobPageIndex->GetPageNo(session, path));
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (int32_t p : pages) FPageManager.RemovePage(session, p);
  }
  // Comes last because the walk above needs the index to name the small-BLOB pages, and DeleteBlob
  // adjusts it as well.
  FBlobPageIndex->EmptyIndex(session);
}

// Visits the same fields as DeleteRecordBlobs but only notes their references, so that EmptyBlobs
// can choose how to free them once it has seen them all.
void TVDBDiskBlobManager::CollectRecordBlobs(uint8_t* buffer, std::vector<TVDBBlobReference>& references) {
  for (int32_t i = 0; i < FFieldManager.FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FFieldManager.FieldDefs.GetDef(i);
    if (!IsBlobType(f.BaseDataType) || IsFieldNull(buffer, i)) continue;
    TVDBBlobReference ref;
    TVDBBlobCacheItem* item = GetFieldBlob(buffer, f, ref);
    if (ref.HasImage()) references.push_back(ref);
    if (item) item->Modified = false;
  }
}

void TVDBDiskBlobManager::DropBlobs(int32_t session) {
  if (!FFieldManager.CheckBlobBlockSizes()) return;
  // The order is fixed: emptying finds the small-BLOB pages through the index, so the index can be
  // dropped only afterwards.
  EmptyBlobs(session);
  FBlobPageIndex->DropIndex(session);
}

} // namespace qzr
