// BLOB pages and the disk BLOB manager: where the values of a table's BLOB fields live in a database file.
// The manager keeps BLOB images (the bytes the compressed BLOB stream produces) with their block count and
// uncompressed size; it never compresses. A stored record holds a 6-byte reference per BLOB field; a record
// buffer holds the reference and the handle of a cache item in which a loaded or newly written image waits
// until it is stored or released.
//
// Page layouts (D = page data size; offsets within the page data, after the page header):
//
//   small-BLOB page     0  u16 entry count
//                       2  entries, packed in the order they were added:
//                            0 u16 entry ID (never 0xFFFF)   2 i32 block count   6 i64 image size n
//                           14 i64 uncompressed size        22 the n image bytes
//   large BLOB, page 1  0  the 22-byte entry header (its ID unused)
//                      22  page-list locator: i32 list start page, u16 offset in it, i32 entry count
//                      32  the first D - 32 image bytes
//   further data pages     the next D image bytes each, from offset 0
//   page list              one i32 per data page, in image order; it starts right after the image's last
//                          byte (at offset 0 of a new page when the image ends at the page end), holds
//                          floor((D - offset) / 4) entries per page and continues on the pages named by
//                          the page headers' next-page fields
//
// An image of n bytes is small when n + 24 < D. Reference entry ID 0xFFFF names a large BLOB; 255 may name
// either (the manager probes); page 0 or -1 names no stored image.
//
// Notes on the design:
//  1. Pages are untrusted. Before any image is allocated or any byte read, a small-BLOB entry must lie in
//     its page, and a large BLOB's list must agree with its size: the number of data pages follows from n,
//     every listed page lies in the file and is listed once, the list's pages lie in the file, its chain
//     ends where the list does and never returns to a page (20173 otherwise).
//  2. Destructors never raise: the owner calls CheckCacheReleased (20150) before it destroys the manager;
//     the destructor frees what is left without a word.
//  3. A cache item lives in the cache list from the moment it is attached until FreeItem; a handle that is
//     not in the list reads as no item, so a stale or damaged handle in a buffer is harmless.
//  4. A failed load leaves no item behind: the item attached for it is freed again.
//  5. An index change comes before the page change it accounts for, so that a refused index change (a
//     damaged index) leaves the page as it was.
#pragma once

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/data/VDBBTreePageIndex.h"
#include "engine/storage/data/VDBBaseEngineManagers.h"
#include "engine/storage/file/VDBPage.h"
#include "engine/storage/stream/VDBCompression.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qzr {

class TStream;
class TVDBCompressedBLOBStream;
class TVDBDiskRecordManager;
struct TVDBBlobDescriptor;

inline constexpr uint16_t VDB_LARGE_BLOB_ID = 0xFFFF;
inline constexpr uint16_t VDB_PROBED_BLOB_ID = 255; // read as small or large, whichever works
inline constexpr int32_t VDB_BLOB_ENTRY_HEADER_SIZE = 22;
inline constexpr int32_t VDB_LARGE_BLOB_DATA_OFFSET = 32;
inline constexpr int32_t VDB_BLOB_HANDLE_OFFSET = 6; // of the cache item handle in a BLOB field's buffer place

struct TVDBBlobReference {
  int32_t PageNo = -1;                  // small-BLOB page or first page of a large BLOB; 0 or -1: none
  uint16_t EntryID = VDB_LARGE_BLOB_ID; // entry on that page; 0xFFFF: large
  bool HasImage() const { return PageNo != 0 && PageNo != -1; }
  friend bool operator==(const TVDBBlobReference&, const TVDBBlobReference&) = default;
};

struct TVDBBlobCacheItem {
  int32_t BlockCount = 0;       // compressed blocks of the image
  int64_t UncompressedSize = 0; // length of the value
  bool Modified = false;        // written or set and not stored yet
  TVDBMemBlock Image;           // the whole image; nil for an empty one or one in ImageFile
  // A written value's image where its BLOB stream left it, in a temporary file when it outgrew memory: the
  // pages are filled from there piece by piece, so that a value of many megabytes is not read back into
  // memory whole. Only a modified item has one; anything that wants the image in memory loads it first.
  std::unique_ptr<TStream> ImageFile;
  int64_t ImageFileSize = 0;
  int64_t ImageSize() const { return Image.Data() ? Image.Size() : ImageFile ? ImageFileSize : 0; }
};

// A short-lived accessor over one small-BLOB page that the caller has fetched and releases afterwards.
class TVDBSmallBlobPage : public TVDBPageController {
public:
  explicit TVDBSmallBlobPage(TVDBPage* page) : TVDBPageController(page) {}

  uint16_t GetCount() const;
  void SetCount(uint16_t count);
  int32_t GetEntry(int32_t i) const;     // offset of entry i; i = count: the end of the last entry
  int32_t GetEntryData(int32_t i) const; // offset of entry i's image
  uint16_t NewEntryID() const;           // 20172 when none is free
  TVDBBlobReference AddBlob(const TVDBBlobCacheItem& item);
  int32_t DeleteBlob(const TVDBBlobReference& ref); // 20171 when absent; the bytes the entry used
  int32_t UsedBytes(const TVDBBlobReference& ref) const; // 22 + n of the entry; 20171 when absent
  void ReadBlob(TVDBBlobCacheItem& item, const TVDBBlobReference& ref) const; // 20171 when absent
  // The entry's image where it lies in the page, its block count and uncompressed size in sizes (the
  // item's image untouched); 20171 when absent.
  std::span<const uint8_t> EntryImage(const TVDBBlobReference& ref, TVDBBlobCacheItem& sizes) const;

private:
  int32_t EntryCount() const;           // the count, refused when its entry headers alone pass the page
  int32_t FindEntry(uint16_t id) const; // index of the entry, -1 when absent
  // Offset of the entry (its index in index when asked), -1 when absent; one walk over the entries.
  int32_t FindEntryOffset(uint16_t id, int32_t* index = nullptr) const;
  int64_t ImageSizeAt(int32_t offset) const;
};

class TVDBDiskBlobManager {
public:
  // 20173 when the small-BLOB page's entries do not take the bytes the BLOB-page index counts for it: the
  // page is not the one the index was kept for (another page copied over it, or a page out of place).
  void CheckSmallPage(int32_t session, int32_t pageNo);
  // In a repair, 20173 when another page in use holds the same bytes as this one (see FindCopiedPages).
  void CheckNotCopied(int32_t pageNo);
  TVDBDiskBlobManager(TVDBPageManager& pageManager, TVDBDiskRecordManager& recordManager,
                      TVDBBaseFieldManager& fieldManager);
  ~TVDBDiskBlobManager(); // see note 2
  TVDBDiskBlobManager(const TVDBDiskBlobManager&) = delete;
  TVDBDiskBlobManager& operator=(const TVDBDiskBlobManager&) = delete;

  void CheckCacheReleased() const; // 20150 "Blob cache not released" while items remain
  bool HasModifiedItems() const;     // a value written and not yet stored or dropped
  // A field of the buffer is null and still names an image (a value cleared since the record was read).
  bool HasNulledImages(const uint8_t* buffer) const;
  // The first length bytes of two record buffers agree, the cache item handles of the BLOB fields aside
  // (a handle says what a buffer has loaded, not what the record holds).
  bool SameRecordBytes(const uint8_t* a, const uint8_t* b, size_t length) const;
  [[noreturn]] static void RaiseCacheNotReleased();
  void LoadFromStream(TStream& stream); // the index's root page number, one i32
  void SaveToStream(TStream& stream) const;
  void CreateBlobPageIndex();
  void EmptyBlobs(int32_t session);
  void DropBlobs(int32_t session);
  void StoreRecordBlobs(int32_t session, uint8_t* buffer);
  // The same, where owned holds the references of the images the record has now (the stored record of an
  // update; nullptr for a new record, which has none whatever its buffer names): only those are deleted.
  void StoreRecordBlobs(int32_t session, uint8_t* buffer, const uint8_t* owned);
  void DeleteRecordBlobs(int32_t session, uint8_t* buffer);
  // Writes the field's image to stream, its block count and size to the descriptor. A value the buffer has
  // loaded or written (a cache item) comes from there. Any other is read from its pages: into a new cache
  // item of the buffer when keepLoaded (later uses of the buffer find it there), or straight into the
  // stream when not, for a reader whose stream holds the only copy it needs.
  void ReadFieldBlobToStream(int32_t session, uint8_t* buffer, TStream& stream, TVDBBlobDescriptor& descriptor,
                             int32_t field, bool keepLoaded = true);
  // The image stays owned by the cache item; null for an empty value.
  const uint8_t* GetFieldBlobImage(int32_t session, uint8_t* buffer, int32_t field, TVDBBlobInfo& info);
  void SetFieldBlobImage(uint8_t* buffer, int32_t field, const uint8_t* image, const TVDBBlobInfo& info);
  // Takes over the value written through a cursor's BLOB stream: its modified flag, the compressed stream
  // (block count and size) and the temporary stream under it (the image).
  void CloseFieldBlob(uint8_t* buffer, int32_t field, bool modified, TVDBCompressedBLOBStream& value,
                      TStream& image);
  void ReleaseFieldBlob(uint8_t* buffer, int32_t field, bool force);

  // Store operations on one reference, for the table and the tests.
  void ReadBlob(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& item);
  TVDBBlobReference WriteBlob(int32_t session, const TVDBBlobCacheItem& item);
  void DeleteBlob(int32_t session, TVDBBlobReference& ref);
  bool LooksLikeLargeBlob(int32_t session, const TVDBBlobReference& ref);
  // Every page a large BLOB occupies (its data pages in image order, then the pages of its list), checked as
  // a read checks them; for the consistency check, which counts who reaches each page.
  std::vector<int32_t> LargeBlobPages(int32_t session, int32_t firstPage);
  bool IsSmallImage(int64_t n) const { return n + 24 < int64_t(FPageManager.PageDataSize()); }

  TVDBBTreeBlobPageIndex& BlobPageIndex() { return *FBlobPageIndex; }
  size_t CacheCount() const { return FCache.size(); }
  // Whether the cache item a buffer's handle names holds a value written since the record was read.
  bool HoldsWrittenValue(uint32_t handle) const {
    const auto it = FCache.find(handle);
    return it != FCache.end() && it->second->Modified;
  }
  static TVDBBlobReference GetReference(const uint8_t* buffer, const TVDBFieldDef& field);
  static void SetReference(uint8_t* buffer, const TVDBFieldDef& field, const TVDBBlobReference& ref);

private:
  // The stored references of a record's BLOB values; the cache items of the buffer count as unchanged.
  void CollectRecordBlobs(uint8_t* buffer, std::vector<TVDBBlobReference>& references);
  struct TLargeBlobLayout {
    std::vector<int32_t> DataPages; // in image order, the first page first
    std::vector<int32_t> ListPages; // pages holding the list, in chain order
    int64_t ImageSize = 0;
  };
  const TVDBFieldDef& BlobField(int32_t field) const;
  TVDBBlobCacheItem* GetFieldBlob(const uint8_t* buffer, const TVDBFieldDef& field, TVDBBlobReference& ref);
  TVDBBlobCacheItem& AttachNewItem(uint8_t* buffer, const TVDBFieldDef& field);
  void FreeItem(uint8_t* buffer, const TVDBFieldDef& field, bool force);
  TVDBBlobCacheItem& LoadField(int32_t session, uint8_t* buffer, const TVDBFieldDef& field, int32_t code);
  void ReadSmallBlob(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& item);
  void ReadLargeBlob(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& item);
  // The image of a large BLOB, checked as ReadLargeBlob checks it, handed to put page by page as
  // put(bytes, count, image size); its block count and uncompressed size go to sizes.
  template <typename Put>
  void ForLargeImage(int32_t session, const TVDBBlobReference& ref, TVDBBlobCacheItem& sizes, Put&& put);
  void ReadBlobToStream(int32_t session, const TVDBBlobReference& ref, TStream& stream, TVDBBlobCacheItem& sizes);
  TVDBBlobReference WriteSmallBlob(int32_t session, const TVDBBlobCacheItem& item);
  TVDBBlobReference WriteLargeBlob(int32_t session, const TVDBBlobCacheItem& item);
  void DeleteSmallBlob(int32_t session, TVDBBlobReference& ref);
  void DeleteLargeBlob(int32_t session, TVDBBlobReference& ref);
  TLargeBlobLayout ReadLargeLayout(int32_t session, int32_t firstPage);
  template <typename Small, typename Large>
  void Dispatch(int32_t session, const TVDBBlobReference& ref, Small&& small, Large&& large);

  TVDBPageManager& FPageManager;
  TVDBBaseFieldManager& FFieldManager; // the field definitions give each BLOB field's place
  TVDBDiskRecordManager& FRecordManager; // walks the records when the table is emptied
  std::map<uint32_t, std::unique_ptr<TVDBBlobCacheItem>> FCache; // live items by handle
  uint32_t FNextHandle = 1;                                       // 0 is no item
  std::unique_ptr<TVDBBTreeBlobPageIndex> FBlobPageIndex;
};

} // namespace qzr
