// BLOB pages and the disk BLOB manager, over a database file that is closed and opened again.
#include "engine/storage/data/VDBDiskEngineBlobs.h"
#include "engine/storage/stream/VDBCompression.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "tests/engine/storage/data/DiskTableTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

// The bytes a page holds after its 40-byte header: 4096 - 40 = 4056. The image sizes below are
// derived from it, and the Python reader at the end works with the same two numbers.
constexpr int32_t D = 4056;

// Fills the bytes by a formula the Python reader can repeat. i * 31 alone would recur every 256
// bytes; the term i / 251 breaks that period, so a block put in the wrong place shows up as a
// difference. The seed shifts all bytes by 7 per step and tells several images in one table apart.
std::vector<uint8_t> Pattern(int64_t n, int seed = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + size_t(seed) * 7 + i / 251);
  return v;
}

// Builds an item as a caller hands it to WriteBlob. Without an explicit size the uncompressed size
// becomes 2n + 1, so 33 image bytes give 67, a value that can't be mistaken for the image size. An
// empty image leaves the memory block unallocated.
TVDBBlobCacheItem Item(const std::vector<uint8_t>& image, int32_t blocks = 3, int64_t size = -1) {
  TVDBBlobCacheItem item;
  item.BlockCount = blocks;
  item.UncompressedSize = size < 0 ? int64_t(image.size()) * 2 + 1 : size;
  if (!image.empty()) {
    item.Image = TVDBMemBlock(int64_t(image.size()));
    std::memcpy(item.Image.Data(), image.data(), image.size());
  }
  return item;
}

// An item without an image block answers an empty vector, so the empty image compares like the
// others.
std::vector<uint8_t> ImageOf(const TVDBBlobCacheItem& item) {
  return item.Image.Data() ? std::vector<uint8_t>(item.Image.Data(), item.Image.Data() + item.ImageSize())
                           : std::vector<uint8_t>{};
}

// Reads a reference back and compares image, block count and size.
void ExpectStored(TDiskTable& t, const TVDBBlobReference& ref, const std::vector<uint8_t>& image, const char* what) {
  TVDBBlobCacheItem back;
  t.Blobs->ReadBlob(0, ref, back);
  EXPECT_EQ(ImageOf(back), image) << what;
  // The block count 3 and the size 2n + 1 are the defaults of Item, so only references written
  // with those defaults can be checked here.
  EXPECT_EQ(back.BlockCount, 3) << what;
  EXPECT_EQ(back.UncompressedSize, int64_t(image.size()) * 2 + 1) << what;
  EXPECT_FALSE(back.Modified) << what;
}

// Lists the used pages in ascending order, leaving out page 0. Two snapshots can therefore be
// compared as whole vectors: equal lists mean that the same pages are in use, not just as many.
std::vector<int32_t> UsedPages(TDiskTable& t) {
  std::vector<int32_t> used;
  for (int32_t p = 1; p < t.Pages->GetPageCount(); ++p)
    if (t.Pages->FreeSpaceManager()->IsPageUsed(p)) used.push_back(p);
  return used;
}

// The sizes follow from the page layout. A small image needs 2 bytes for the count and 22 for its
// entry header; 4032 would fill the page exactly and already counts as large. A large one has 4056
// - 32 = 4024 bytes on its first page and 4056 on each later one, followed by a list with 4 bytes
// per data page. For 8076 bytes, 4052 lie on the second page, leaving room for one of the two list
// entries.
TEST(DiskBlobs, ImagesAroundThePageSizeReadBackAfterReopenAndFreeTheirPages) {
  // n: the image size; large: stored on pages of its own; pages: the pages it takes.
  struct {
    int64_t n;
    bool large;
    int pages;
    const char* what;
  } rows[] = {
      {0, false, 1, "empty image"},
      {1, false, 1, "one byte"},
      {4031, false, 1, "largest small image"},
      {4032, true, 2, "smallest large image: 2 data pages, list after the image"},
      {8072, true, 2, "both list entries fit the last data page"},
      {8076, true, 3, "one list entry fits, the other goes to a chained page"},
      {8077, true, 3, "ends 3 bytes before the page end: list on a chained page"},
      {8079, true, 3, "ends 1 byte before the page end"},
      {8080, true, 3, "ends at the page end: list at offset 0 of a new page"},
      {D * 1000 + 5, true, 1001, "about 4 MB"},
  };
  // Each row gets a table of its own, so the difference in used pages belongs to this one image.
  for (auto& row : rows) {
    TDiskTable t;
    const std::vector<int32_t> before = UsedPages(t);
    const std::vector<uint8_t> image = Pattern(row.n);
    EXPECT_EQ(t.Blobs->IsSmallImage(row.n), !row.large) << row.what;
    const TVDBBlobReference ref = t.Blobs->WriteBlob(0, Item(image));
    // The first entry of a new small-BLOB page gets ID 0. A large image has no entry to number and
    // carries the fixed marker instead.
    EXPECT_EQ(ref.EntryID, row.large ? VDB_LARGE_BLOB_ID : 0) << row.what;
    t.Reopen();
    EXPECT_EQ(int(UsedPages(t).size() - before.size()), row.pages) << row.what;
    ExpectStored(t, ref, image, row.what);
    // DeleteBlob resets the reference it is given, so it works on a copy that can be checked
    // afterwards.
    TVDBBlobReference gone = ref;
    t.Blobs->DeleteBlob(0, gone);
    EXPECT_EQ(gone, TVDBBlobReference{}) << row.what;
    t.Reopen();
    EXPECT_EQ(UsedPages(t), before) << row.what;
  }
}

// Reads the raw first page and the page it names as the start of the list. The offset is what the
// image leaves on its last page: 8079 - 4024 = 4055, and 4032 - 4024 = 8. At 8080 the last page is
// full, so the list begins at offset 0 of a page that holds no image bytes.
TEST(DiskBlobs, ALargeImageEndingAtThePageEndListsItsPagesOnANewPage) {
  struct {
    int64_t n;
    int32_t listPage, offset; // list page: index in the data pages, or -1 for a page of its own
  } rows[] = {{8080, -1, 0}, {8079, 1, 4055}, {8077, 1, 4053}, {8076, 1, 4052}, {4032, 1, 8}};
  for (auto& row : rows) {
    TDiskTable t;
    const TVDBBlobReference ref = t.Blobs->WriteBlob(0, Item(Pattern(row.n)));
    t.Reopen();
    TVDBPageRef first(*t.Pages, t.Pages->GetPage(0, ref.PageNo, true, ptTableBlob));
    // Layout of the first data page as read here: image size at 6, list page at 22, list offset at
    // 26, number of listed pages at 28. The image itself begins at 32.
    std::span<const uint8_t> d(first->Data(), first->DataSize());
    EXPECT_EQ(GetI64(d, 6), row.n);
    EXPECT_EQ(GetI32(d, 28), 2) << row.n;
    EXPECT_EQ(GetU16(d, 26), row.offset) << row.n;
    const int32_t listPage = GetI32(d, 22);
    TVDBPageRef list(*t.Pages, t.Pages->GetPage(0, listPage, true, ptTableBlob));
    // When the list starts on the last data page, that page is also the second listed page, so its
    // number is known from the header. The -2 is a filler for the row with a list page of its own,
    // whose branch doesn't look at it.
    const int32_t dataPage2 = row.listPage == 1 ? listPage : -2;
    if (row.listPage == -1) {
      EXPECT_EQ(GetI32(std::span<const uint8_t>(list->Data(), list->DataSize()), 0), ref.PageNo);
      EXPECT_EQ(list->GetNextPage(), -1);
    } else if (row.offset <= D - 8) {
      EXPECT_EQ(GetI32(std::span<const uint8_t>(list->Data(), list->DataSize()), size_t(row.offset)), ref.PageNo);
      EXPECT_EQ(GetI32(std::span<const uint8_t>(list->Data(), list->DataSize()), size_t(row.offset) + 4), dataPage2);
    } else {
      // Offsets 4052, 4053 and 4055 come here: fewer than 8 bytes remain, so the two entries can't
      // both stand on this page.
      EXPECT_NE(list->GetNextPage(), -1) << row.n; // the list goes on in a chained page
    }
  }
}

// An entry is found by its ID, not by its position. Deleting the middle one must leave the IDs of
// its neighbours as they are, since records elsewhere hold them, and the old ID must stop
// resolving.
TEST(DiskBlobs, SmallImagesShareAPageAndTakeFreeEntryIDs) {
  TDiskTable t;
  TVDBBlobReference refs[3];
  for (int i = 0; i < 3; ++i) refs[i] = t.Blobs->WriteBlob(0, Item(Pattern(100 + i, i), 3));
  EXPECT_EQ(refs[1].PageNo, refs[0].PageNo);
  EXPECT_EQ(refs[2].PageNo, refs[0].PageNo);
  EXPECT_EQ(refs[2].EntryID, 2);
  // The used space in the index counts 22 header bytes per entry plus the images, 66 + 303 = 369.
  // The 2 bytes of the page's entry count are not part of it.
  EXPECT_EQ(t.Blobs->BlobPageIndex().GetUsedSpace(0, refs[0].PageNo), 3 * 22 + 100 + 101 + 102);
  // The delete resets this copy; refs[1] keeps the old page and ID 1 for the lookups of a missing
  // entry below.
  TVDBBlobReference one = refs[1];
  t.Blobs->DeleteBlob(0, one);
  // The first candidate, the count 2, is taken: the next entry gets 3.
  const TVDBBlobReference next = t.Blobs->WriteBlob(0, Item(Pattern(50, 9), 3));
  EXPECT_EQ(next, (TVDBBlobReference{refs[0].PageNo, 3}));
  t.Reopen();
  ExpectStored(t, refs[0], Pattern(100, 0), "entry 0");
  ExpectStored(t, refs[2], Pattern(102, 2), "entry 2 moved down");
  ExpectStored(t, next, Pattern(50, 9), "entry 3");
  EXPECT_EQ(NativeCodeOf([&] {
              TVDBBlobCacheItem item;
              t.Blobs->ReadBlob(0, refs[1], item);
            }),
            20171);
  const EVDBException e = CaughtVDB([&] {
    TVDBBlobReference r = refs[1];
    t.Blobs->DeleteBlob(0, r);
  });
  EXPECT_EQ(e.Message(), u"Cannot find blob field - Native error: 20171");
}

TEST(DiskBlobs, DeletingTheOnlyEntryFreesThePage) {
  TDiskTable t;
  TVDBBlobReference ref = t.Blobs->WriteBlob(0, Item(Pattern(10)));
  t.Reopen();
  const int32_t page = ref.PageNo;
  t.Blobs->DeleteBlob(0, ref);
  t.Apply();
  // The index answers -1 for a page it doesn't list, as opposed to 0 for a listed page without
  // entries.
  EXPECT_EQ(t.Blobs->BlobPageIndex().GetUsedSpace(0, page), -1);
  EXPECT_FALSE(t.Pages->FreeSpaceManager()->IsPageUsed(page));
}

// An ID of 255 alone doesn't tell whether the page holds one large image or small entries, so the
// page's content has to decide. Both kinds are read through the same ID, and the small one is
// deleted through it as well.
TEST(DiskBlobs, EntryID255IsProbedAsLargeOrSmall) {
  TDiskTable t;
  const TVDBBlobReference large = t.Blobs->WriteBlob(0, Item(Pattern(9000)));
  const TVDBBlobReference small = t.Blobs->WriteBlob(0, Item(Pattern(40)));
  t.Apply();
  // Rename the small entry to ID 255, as older files may hold it.
  uint8_t id[2] = {255, 0};
  // The entry ID is the first field of the first entry, right behind the 2-byte count.
  // WritePagePart counts from the start of the page, so the header size is added to the data
  // offset.
  t.Pages->WritePagePart(id, small.PageNo, 2, uint16_t(VDB_PAGE_HEADER_SIZE + 2));
  t.Reopen();
  EXPECT_TRUE(t.Blobs->LooksLikeLargeBlob(0, {large.PageNo, 255}));
  EXPECT_FALSE(t.Blobs->LooksLikeLargeBlob(0, {small.PageNo, 255}));
  // This page number lies far outside the file; the probe answers false instead of raising an
  // error.
  EXPECT_FALSE(t.Blobs->LooksLikeLargeBlob(0, {1 << 30, 255}));
  ExpectStored(t, {large.PageNo, 255}, Pattern(9000), "large through 255");
  ExpectStored(t, {small.PageNo, 255}, Pattern(40), "small through 255");
  // Neither reading works: the second variant's error is the one reported.
  EXPECT_EQ(NativeCodeOf([&] {
              TVDBBlobCacheItem item;
              t.Blobs->ReadBlob(0, {small.PageNo, 254}, item);
            }),
            20171);
  TVDBBlobReference r{small.PageNo, 255};
  t.Blobs->DeleteBlob(0, r);
  EXPECT_EQ(r, TVDBBlobReference{});
}

// ---------------------------------------------------------------------------------------------------
// Record buffers

struct TBlobRow {
  explicit TBlobRow(TDiskTable& t, int32_t i = 1) : T(t), Buffer(t.Row(i)) {}
  const TVDBFieldDef& Field(int32_t f = 2) const { return T.Fields.GetDef(f); }
  TVDBBlobReference Ref(int32_t f = 2) const { return TVDBDiskBlobManager::GetReference(Buffer.data(), Field(f)); }
  void Set(const std::vector<uint8_t>& image, int32_t f = 2) {
    // The order is block count, uncompressed size, image size. Later checks rely on these made-up
    // values: a 30-byte image comes back with 2 blocks and an uncompressed size of 40.
    TVDBBlobInfo info{2, int64_t(image.size()) + 10, int64_t(image.size())};
    T.Blobs->SetFieldBlobImage(Buffer.data(), f, image.data(), info);
  }
  std::vector<uint8_t> Get(int32_t f = 2) {
    TVDBBlobInfo info;
    const uint8_t* p = T.Blobs->GetFieldBlobImage(0, Buffer.data(), f, info);
    return p ? std::vector<uint8_t>(p, p + info.ImageSize) : std::vector<uint8_t>{};
  }
  // The null flags are a bitmap at the start of the buffer, where a set bit means null. Field 2 is
  // bit 2 of byte 0, field 3 is bit 3, and field 8 would be bit 0 of byte 1.
  bool IsNull(int32_t f = 2) const { return (Buffer[size_t(f / 8)] >> (f % 8) & 1) != 0; }
  // Stores the row's values and the row, reopens the file and answers the row read back.
  TBlobRow InsertAndReopen() {
    // The values must be stored before the row is inserted: this step writes their references into
    // the buffer, and the inserted record takes them from there.
    T.Blobs->StoreRecordBlobs(0, Buffer.data());
    TVDBRecordID id;
    EXPECT_TRUE(T.Records->InsertRecord(0, Buffer.data(), id));
    T.Reopen();
    TBlobRow back(T, 0);
    TVDBNavigationInfo info;
    info.RecordID = id;
    // GetRecord fills the buffer through this pointer, so the references in the returned row come
    // from the file and not from the row that was inserted.
    info.RecordBuffer = back.Buffer.data();
    T.Records->GetRecord(0, info);
    EXPECT_EQ(info.Result, grOK);
    return back;
  }
  TDiskTable& T;
  std::vector<uint8_t> Buffer;
};

// Follows two values of one record from the cache into the file and back, one large and one small,
// and then deletes them through the record buffer alone.
TEST(DiskBlobs, RecordBuffersStoreReadAndDeleteTheirValues) {
  TDiskTable t(88, 2);
  TBlobRow row(t);
  row.Set(Pattern(5000), 2);
  row.Set(Pattern(30), 3);
  EXPECT_FALSE(row.IsNull(2));
  EXPECT_EQ(t.Blobs->CacheCount(), 2u);
  // As long as any item is held, the check for a released cache raises 20150.
  EXPECT_EQ(NativeCodeOf([&] { t.Blobs->CheckCacheReleased(); }), 20150);
  TBlobRow back = row.InsertAndReopen();
  // The inserting row's own buffer has received the references too, not just the stored copy of
  // the record.
  EXPECT_EQ(row.Ref(2).EntryID, VDB_LARGE_BLOB_ID);
  EXPECT_EQ(row.Ref(3).EntryID, 0);
  EXPECT_EQ(back.Get(2), Pattern(5000));
  TVDBBlobInfo blobInfo;
  t.Blobs->GetFieldBlobImage(0, back.Buffer.data(), 3, blobInfo);
  EXPECT_EQ(blobInfo.BlockCount, 2);
  EXPECT_EQ(blobInfo.UncompressedSize, 40);
  EXPECT_EQ(blobInfo.ImageSize, 30);
  TMemoryStream s;
  TVDBBlobDescriptor descriptor;
  t.Blobs->ReadFieldBlobToStream(0, back.Buffer.data(), s, descriptor, 2);
  EXPECT_EQ(s.GetSize(), 5000);
  EXPECT_EQ(descriptor.BlockCount, 2);
  EXPECT_EQ(descriptor.UncompressedSize, 5010);
  // Unmodified items go with the release; the delete frees every page of both values.
  t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 2, false);
  t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 3, false);
  // A null buffer is accepted and leaves the cache as it is.
  t.Blobs->ReleaseFieldBlob(nullptr, 3, false);
  EXPECT_EQ(t.Blobs->CacheCount(), 0u);
  const std::vector<int32_t> used = UsedPages(t);
  t.Blobs->DeleteRecordBlobs(0, back.Buffer.data());
  t.Apply();
  // 5000 bytes take 4024 on the first page and 976 on the second, where the page list follows; the
  // 30-byte value had a small-BLOB page to itself.
  EXPECT_EQ(used.size() - UsedPages(t).size(), 3u); // two data pages and the small-BLOB page
}

TEST(DiskBlobs, AReaderTakesTheImageFromItsPagesWithoutACacheItem) {
  TDiskTable t(88, 2);
  TBlobRow row(t);
  row.Set(Pattern(5000), 2); // a large image on two pages
  row.Set(Pattern(30), 3);   // a small one
  TBlobRow back = row.InsertAndReopen();
  const auto read = [&](int32_t f, TMemoryStream& s, TVDBBlobDescriptor& d) {
    // The last argument false asks for the image without keeping it loaded, which is why the cache
    // count stays at 0 after each read.
    t.Blobs->ReadFieldBlobToStream(0, back.Buffer.data(), s, d, f, false);
  };
  const auto bytesOf = [](TMemoryStream& s) {
    std::vector<uint8_t> v(size_t(s.GetSize()));
    s.SetPosition(0);
    if (!v.empty()) s.ReadBuffer(v.data(), int64_t(v.size()));
    return v;
  };
  // A stream that holds bytes already gets the image alone, also through a probed reference, which may be
  // read both ways.
  const TVDBBlobReference large = back.Ref(2), small = back.Ref(3);
  for (const TVDBBlobReference& ref : {large, small, TVDBBlobReference{large.PageNo, 255}}) {
    SCOPED_TRACE(ref.PageNo);
    // The reference is planted in field 2 whichever image it names, so the one field reads a
    // large, a small and a probed value in turn.
    TVDBDiskBlobManager::SetReference(back.Buffer.data(), back.Field(2), ref);
    const int64_t n = ref.PageNo == small.PageNo ? 30 : 5000;
    TMemoryStream s;
    s.WriteBuffer("junk", 4);
    TVDBBlobDescriptor d;
    read(2, s, d);
    EXPECT_EQ(bytesOf(s), Pattern(n));
    EXPECT_EQ(d.BlockCount, 2);
    EXPECT_EQ(d.UncompressedSize, n + 10);
    EXPECT_EQ(t.Blobs->CacheCount(), 0u);
  }
  TVDBDiskBlobManager::SetReference(back.Buffer.data(), back.Field(2), large);
  // A value the buffer has loaded comes from its item, as every other use of the buffer takes it.
  back.Set(Pattern(7, 3), 3);
  TMemoryStream loaded;
  TVDBBlobDescriptor d;
  read(3, loaded, d);
  EXPECT_EQ(bytesOf(loaded), Pattern(7, 3));
  EXPECT_EQ(d.UncompressedSize, 17);
  // The item set above is modified and was never stored; passing true drops it all the same. If it
  // stayed, it would answer the next reads of field 3 in place of the references planted there.
  t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 3, true);
  // The errors of a load: an absent entry, a damaged page list, no image at all.
  TVDBDiskBlobManager::SetReference(back.Buffer.data(), back.Field(3), {small.PageNo, 9});
  TMemoryStream s;
  EXPECT_EQ(NativeCodeOf([&] { read(3, s, d); }), 20171);
  // Read as a little-endian number these bytes are 2147483647, a page count that a 5000-byte image
  // can't have.
  const uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  t.Pages->WritePagePart(junk, large.PageNo, 4, uint16_t(VDB_PAGE_HEADER_SIZE + 28)); // the list's count
  // Reopening makes the next read take the patched page from the file instead of an earlier copy
  // in the page cache.
  t.Reopen();
  EXPECT_EQ(NativeCodeOf([&] { read(2, s, d); }), 20173);
  // Page number 0 stands for no image. The field isn't null, so the read ends in an error rather
  // than in an empty value.
  TVDBDiskBlobManager::SetReference(back.Buffer.data(), back.Field(3), {0, 0});
  EXPECT_EQ(NativeCodeOf([&] { read(3, s, d); }), 20162);
  EXPECT_EQ(t.Blobs->CacheCount(), 0u);
}

// A reader whose stream takes the whole image reads each page once: the pages count among the run pages
// the cache bounds, wherever they lie in the file, so that reading every note's value never fills the cache
// with pages nobody asks for again. Read backwards, most pages lie out of line for the read-ahead. A value
// the buffer keeps loaded is read as any other page.
TEST(DiskBlobs, AReaderThatTakesTheImageKeepsItsPagesAmongTheRunPages) {
  TDiskTable t(88, 1);
  constexpr int kValues = 40;
  std::vector<TVDBBlobReference> refs;
  // These images belong to no record. The loops below plant their references one by one in the
  // row's field, so the pages read are the BLOB pages and not record pages.
  for (int k = 0; k < kValues; ++k) refs.push_back(t.Blobs->WriteBlob(0, Item(Pattern(5000, k))));
  TBlobRow row(t);
  row.Set(Pattern(5000), 2);
  TBlobRow back = row.InsertAndReopen();
  constexpr int32_t kRun = 6;
  t.Pages->SetRunCapacity(kRun);
  // Counted after the reopen and the record read, so that pages already cached at this point don't
  // weigh on either bound.
  const int32_t before = t.Pages->SharedList().Count();
  for (int k = kValues - 1; k >= 0; --k) {
    TVDBDiskBlobManager::SetReference(back.Buffer.data(), back.Field(2), refs[size_t(k)]);
    TMemoryStream s;
    TVDBBlobDescriptor d;
    t.Blobs->ReadFieldBlobToStream(0, back.Buffer.data(), s, d, 2, false);
    ASSERT_EQ(s.GetSize(), 5000) << k;
  }
  // Each value takes two pages, so the 40 reads touch 80. Only the 6 run pages may remain on top
  // of the count before; without the bound the list would grow by far more.
  EXPECT_LE(t.Pages->SharedList().Count(), before + kRun);
  // Kept loaded: every page stays, as the cache keeps what its readers come back to.
  for (int k = kValues - 1; k >= 0; --k) {
    TVDBDiskBlobManager::SetReference(back.Buffer.data(), back.Field(2), refs[size_t(k)]);
    TMemoryStream s;
    TVDBBlobDescriptor d;
    t.Blobs->ReadFieldBlobToStream(0, back.Buffer.data(), s, d, 2, true);
    ASSERT_EQ(s.GetSize(), 5000) << k;
    // The item has to go before the next round, because a loaded item would be served again
    // instead of the newly planted reference.
    t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 2, true);
  }
  EXPECT_GE(t.Pages->SharedList().Count(), before + kValues);
}

// An empty value is expressed by the null flag and no reference. The steps cover setting it on a
// fresh row, replacing a stored value by it, and reading fields whose flag and reference disagree.
TEST(DiskBlobs, AnEmptyValueIsNeverStored) {
  TDiskTable t;
  TBlobRow row(t);
  const TVDBBlobInfo none{0, 0, 0};
  t.Blobs->SetFieldBlobImage(row.Buffer.data(), 2, nullptr, none);
  EXPECT_TRUE(row.IsNull());
  const TVDBBlobReference untouched = row.Ref();
  t.Blobs->StoreRecordBlobs(0, row.Buffer.data());
  // Nothing had been stored for this field, so there is no image to delete and the reference stays
  // as it was.
  EXPECT_EQ(row.Ref(), untouched);
  row.Set(Pattern(10));
  t.Blobs->StoreRecordBlobs(0, row.Buffer.data());
  // Remembered now, because storing the empty value resets the reference and the page could no
  // longer be asked about.
  const int32_t page = row.Ref().PageNo;
  t.Apply();
  // Replacing a stored value by an empty one deletes the old image.
  TVDBBlobInfo info{0, 0, 0};
  t.Blobs->SetFieldBlobImage(row.Buffer.data(), 2, nullptr, info);
  EXPECT_TRUE(row.IsNull());
  t.Blobs->StoreRecordBlobs(0, row.Buffer.data());
  EXPECT_EQ(row.Ref(), TVDBBlobReference{});
  t.Apply();
  EXPECT_FALSE(t.Pages->FreeSpaceManager()->IsPageUsed(page));
  // A null field reads as no value, a non-null one without an image is an error.
  EXPECT_EQ(row.Get(), std::vector<uint8_t>{});
  TVDBBlobDescriptor descriptor;
  // A value that can't come from the read; it must be overwritten with 0 even though a null field
  // yields no image.
  descriptor.BlockCount = 9;
  TMemoryStream s;
  t.Blobs->ReadFieldBlobToStream(0, row.Buffer.data(), s, descriptor, 2);
  EXPECT_EQ(descriptor.BlockCount, 0);
  // Clearing the flag by hand makes the field claim a value while its reference names none. Page
  // numbers 0 and -1 both count as none.
  TDiskTable::SetNull(row.Buffer, 2, false);
  for (int32_t page0 : {0, -1}) {
    TVDBDiskBlobManager::SetReference(row.Buffer.data(), row.Field(), {page0, 0});
    const EVDBException e1 = CaughtVDB([&] { t.Blobs->ReadFieldBlobToStream(0, row.Buffer.data(), s, descriptor, 2); });
    EXPECT_EQ(e1.Message(), u"Cannot read BLOB field value - Native error: 20162");
    // The same state has a code of its own here: 20291 from the call that returns the image, 20162
    // from the one that fills a stream.
    EXPECT_EQ(NativeCodeOf([&] { row.Get(); }), 20291);
  }
  // A failed load leaves no item behind.
  row.Set(Pattern(10));
  t.Blobs->StoreRecordBlobs(0, row.Buffer.data());
  // The page is real but has no entry 9, so the load fails only after the page has been found.
  TVDBDiskBlobManager::SetReference(row.Buffer.data(), row.Field(), {row.Ref().PageNo, 9});
  EXPECT_EQ(NativeCodeOf([&] { row.Get(); }), 20171);
  EXPECT_EQ(t.Blobs->CacheCount(), 0u);
  t.Pages->CancelSessionPages(0);
}

TEST(DiskBlobs, AValueWrittenThroughACompressedStreamComesBackAfterReopen) {
  TDiskTable t;
  TBlobRow row(t);
  TVDBBlobDescriptor d;
  d.CompressionAlgorithm = cmpZLIB;
  d.CompressionMode = 6;
  d.BlockSize = 1000;
  std::string text;
  // The text comes to 120 + 1170 + 4200 = 5490 bytes, more than five times the block size of 1000,
  // so the value can't fit into a single block.
  for (int i = 0; i < 400; ++i) text += "note line " + std::to_string(i) + "\n";
  {
    TVDBTemporaryStream image;
    TVDBCompressedBLOBStream value(image, false, true, d);
    value.Write(text.data(), int64_t(text.size()));
    t.Blobs->CloseFieldBlob(row.Buffer.data(), 2, false, value, image); // not modified: nothing happens
    EXPECT_EQ(t.Blobs->CacheCount(), 0u);
    t.Blobs->CloseFieldBlob(row.Buffer.data(), 2, true, value, image);
  }
  EXPECT_FALSE(row.IsNull());
  TBlobRow back = row.InsertAndReopen();
  TVDBTemporaryStream image;
  // Starts as a copy of d because a stored BLOB carries only its block count and the two sizes.
  // The algorithm, mode and block size must come from the caller, or the stream below couldn't
  // unpack the image.
  TVDBBlobDescriptor read = d;
  t.Blobs->ReadFieldBlobToStream(0, back.Buffer.data(), image, read, 2);
  t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 2, true);
  EXPECT_EQ(read.UncompressedSize, int64_t(text.size()));
  TVDBCompressedBLOBStream value(image, false, false, read);
  std::string out(text.size(), '\0');
  value.SetPosition(0);
  EXPECT_EQ(value.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
  EXPECT_EQ(out, text);
}

// A value whose image outgrew memory while it was written: the item takes the stream's file instead of a
// copy, and the value reads back the same before it is stored (from the file), once stored, and after the
// file is opened again, compressed and plain alike.
TEST(DiskBlobs, AValueWhoseImageOutgrewMemoryIsStoredFromItsFile) {
  for (const auto& [algorithm, readFirst] : {std::pair{cmpZLIB, false}, std::pair{cmpNone, false},
                                              std::pair{cmpNone, true}}) {
    SCOPED_TRACE(std::to_string(int(algorithm)) + (readFirst ? " read before it is stored" : ""));
    TDiskTable t;
    TBlobRow row(t);
    TVDBBlobDescriptor d;
    d.CompressionAlgorithm = algorithm;
    d.CompressionMode = 0; // stored blocks: the image is as long as the value
    d.BlockSize = 65536;
    const std::vector<uint8_t> bytes = Pattern(VDB_TEMPORARY_STREAM_THRESHOLD + 300000, 3);
    std::vector<uint8_t> image;
    {
      TVDBTemporaryStream stream;
      TVDBCompressedBLOBStream value(stream, false, true, d);
      value.Write(bytes.data(), int64_t(bytes.size()));
      // The precondition of the whole case: if the image still fitted in memory, there would be no
      // file to hand over.
      ASSERT_FALSE(stream.InMemory());
      // The expected image is copied out before CloseFieldBlob, since the stream is empty once the
      // item has taken its file.
      image.resize(size_t(stream.GetSize()));
      stream.SetPosition(0);
      stream.ReadBuffer(image.data(), int64_t(image.size()));
      t.Blobs->CloseFieldBlob(row.Buffer.data(), 2, true, value, stream);
      EXPECT_EQ(stream.GetSize(), 0); // the file went to the item
    }
    if (readFirst) {
      EXPECT_TRUE(row.Get() == image);
    }
    TBlobRow back = row.InsertAndReopen();
    EXPECT_EQ(t.Blobs->CacheCount(), 0u);
    EXPECT_TRUE(back.Get() == image);
    // Without this release the following read would be served from the item just loaded; now it
    // has to go to the pages again.
    t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 2, true);
    TVDBTemporaryStream stream;
    TVDBBlobDescriptor read = d;
    t.Blobs->ReadFieldBlobToStream(0, back.Buffer.data(), stream, read, 2);
    t.Blobs->ReleaseFieldBlob(back.Buffer.data(), 2, true);
    TVDBCompressedBLOBStream value(stream, false, false, read);
    std::vector<uint8_t> out(bytes.size());
    value.SetPosition(0);
    EXPECT_EQ(value.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    EXPECT_TRUE(out == bytes);
  }
}

// Of the 50 records, 40 get a value: 14 large ones of two pages each and 26 small ones. Both ways
// of removal must reach the two kinds: emptying leaves the table as it was when new, dropping
// takes the index roots as well.
TEST(DiskBlobs, EmptyAndDropDeleteTheValuesOfEveryRecord) {
  TDiskTable t;
  const std::vector<int32_t> fresh = UsedPages(t); // the file's own pages and the two index roots
  for (int i = 0; i < 50; ++i) {
    TBlobRow row(t, i);
    if (i % 5 != 4) row.Set(Pattern(i % 3 == 0 ? 6000 : 700, i));
    t.Blobs->StoreRecordBlobs(0, row.Buffer.data());
    TVDBRecordID id;
    ASSERT_TRUE(t.Records->InsertRecord(0, row.Buffer.data(), id));
  }
  t.Reopen();
  // The large values alone take 14 * 2 = 28 pages. At most five entries of 722 bytes fit one page,
  // so the small ones add at least six.
  EXPECT_GT(UsedPages(t).size(), fresh.size() + 20);
  // The BLOBs go first, while the records that hold their references still exist; the drop below
  // keeps the same order.
  t.Blobs->EmptyBlobs(0);
  t.Records->EmptyTable(0);
  t.Apply();
  EXPECT_EQ(UsedPages(t), fresh);
  // The root numbers are saved before the drop, after which the BLOB index answers -1.
  const int32_t roots[] = {t.Records->RecordPageIndex().GetRootPage(), t.Blobs->BlobPageIndex().GetRootPage()};
  t.Blobs->DropBlobs(0);
  t.Records->DropRecords(0);
  t.Apply();
  EXPECT_EQ(t.Blobs->BlobPageIndex().GetRootPage(), -1);
  // A freed root may also lie beyond the end of the file by now, so the free-space question is
  // asked only for pages within the page count.
  for (int32_t root : roots)
    EXPECT_TRUE(root >= t.Pages->GetPageCount() || !t.Pages->FreeSpaceManager()->IsPageUsed(root)) << root;
}

// ---------------------------------------------------------------------------------------------------
// Damaged pages

void WriteData(TDiskTable& t, int32_t page, size_t offset, const std::vector<uint8_t>& bytes) {
  // The session's own changes are applied before the bytes are patched, so the patch lands on the
  // finished page. The offset counts from the page's data area; the patches of header fields
  // further down call WritePagePart directly for that reason.
  t.Apply();
  t.Pages->WritePagePart(bytes.data(), page, uint16_t(bytes.size()), uint16_t(VDB_PAGE_HEADER_SIZE + offset));
}
// The number in the byte order of the pages, lowest byte first: I32(4) gives 4, 0, 0, 0.
std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  PutI32(b, 0, v);
  return b;
}
std::vector<uint8_t> I64(int64_t v) {
  std::vector<uint8_t> b(8);
  PutI64(b, 0, v);
  return b;
}

TEST(DiskBlobs, DamagedBlobPagesEndInTheEngineError) {
  // Each row damages a table holding a small BLOB (two entries) and a large BLOB of 3 data pages whose list
  // is chained (it starts 1 byte before the end of the last data page).
  struct {
    const char* what;
    bool large;
    // The small rows patch offsets within entries: the first starts at 2 with its image size 6
    // bytes in, and the second starts at 2 + 22 + 10 = 34 with its ID. The large rows patch the
    // first page's size at 6, list page at 22, list offset at 26 and count at 28.
    std::function<void(TDiskTable&, int32_t first, int32_t listPage)> damage;
    int32_t code;
  } rows[] = {
      {"entry image past the page", false, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 2 + 6, I64(4100)); },
       20173},
      {"negative image size", false, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 2 + 6, I64(-1)); }, 20173},
      {"count beyond the entries", false, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 0, {200, 0}); },
       20173},
      {"entry ID missing", false, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 2 + 22 + 10, {9, 0}); },
       20171},
      {"size disagrees with the list", true, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 6, I64(20000)); },
       20173},
      {"size of a terabyte", true, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 6, I64(int64_t(1) << 40)); },
       20173},
      {"list count disagrees", true, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 28, I32(4)); }, 20173},
      {"list page outside the file", true,
       [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 22, I32(1 << 30)); }, 20173},
      {"list offset past the page", true, [](TDiskTable& t, int32_t p, int32_t) { WriteData(t, p, 26, {0xFF, 0xFF}); },
       20173},
      {"listed page outside the file", true,
       [](TDiskTable& t, int32_t, int32_t l) {
         TVDBPageRef list(*t.Pages, t.Pages->GetPage(0, l, true, ptTableBlob));
         // The last data page has one byte left and holds no list entry, so all three entries
         // stand on the chained page at offsets 0, 4 and 8. Offset 4 is thus the second data page.
         const int32_t next = list->GetNextPage();
         list.Release();
         WriteData(t, next, 4, I32(-5));
       },
       20173},
      {"page listed twice", true,
       [](TDiskTable& t, int32_t, int32_t l) {
         TVDBPageRef list(*t.Pages, t.Pages->GetPage(0, l, true, ptTableBlob));
         const int32_t next = list->GetNextPage();
         list.Release();
         std::vector<uint8_t> first(4);
         t.Pages->ReadPagePart(first.data(), next, 4, VDB_PAGE_HEADER_SIZE);
         // The second entry now repeats the first. Count and size still agree with each other, so
         // only a check for repeated pages can notice it.
         WriteData(t, next, 4, first);
       },
       20173},
      {"chain returns to its page", true,
       [](TDiskTable& t, int32_t, int32_t l) {
         t.Apply();
         uint8_t self[4];
         PutI32(std::span<uint8_t>(self, 4), 0, l);
         // The list page now names itself as its successor. A reader that followed it blindly
         // would take image bytes for page numbers or go round without end.
         t.Pages->WritePagePart(self, l, 4, uint16_t(PH_NEXT_PAGE));
       },
       20173},
      {"chain ends early", true,
       [](TDiskTable& t, int32_t, int32_t l) {
         t.Apply();
         // These four bytes are -1, the mark for no next page, while none of the three listed
         // pages has been found yet.
         uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
         t.Pages->WritePagePart(none, l, 4, uint16_t(PH_NEXT_PAGE));
       },
       20173},
      {"first page of another type", true,
       [](TDiskTable& t, int32_t p, int32_t) {
         t.Apply();
         // BLOB pages carry type 11, so 10 makes the page request itself fail, before any BLOB
         // field is looked at. That is why this row expects a code of its own.
         uint8_t type[2] = {10, 0};
         t.Pages->WritePagePart(type, p, 2, uint16_t(PH_TYPE));
       },
       20153},
  };
  for (auto& row : rows) {
    TDiskTable t;
    const TVDBBlobReference small = t.Blobs->WriteBlob(0, Item(Pattern(10)));
    t.Blobs->WriteBlob(0, Item(Pattern(20)));
    // The image fills the first two pages and all but one byte of the third: 4024 + 4056 + 4055 =
    // 12135 bytes.
    const TVDBBlobReference large = t.Blobs->WriteBlob(0, Item(Pattern(4024 + D + D - 1)));
    t.Apply();
    int32_t listPage;
    {
      // The inner block lets go of the page before the damage is written and the file is reopened.
      TVDBPageRef first(*t.Pages, t.Pages->GetPage(0, large.PageNo, true, ptTableBlob));
      listPage = GetI32(std::span<const uint8_t>(first->Data(), first->DataSize()), 22);
    }
    // The small rows ask for the second entry, so a wrong size in the first one breaks the walk on
    // the way to it.
    const TVDBBlobReference ref = row.large ? large : TVDBBlobReference{small.PageNo, 1};
    row.damage(t, ref.PageNo, listPage);
    t.Reopen();
    EXPECT_EQ(NativeCodeOf([&] {
                TVDBBlobCacheItem item;
                t.Blobs->ReadBlob(0, ref, item);
              }),
              row.code)
        << row.what;
    TVDBBlobReference r = ref;
    EXPECT_EQ(NativeCodeOf([&] { t.Blobs->DeleteBlob(0, r); }), row.code) << row.what;
    // A delete that fails must leave the reference alone, otherwise the caller would lose its only
    // way to the value.
    EXPECT_EQ(r, ref) << row.what;
    // Through ID 255 both readings fail; the error is still the engine's.
    EXPECT_NE(NativeCodeOf([&] {
                TVDBBlobCacheItem item;
                t.Blobs->ReadBlob(0, {ref.PageNo, 255}, item);
              }),
              0)
        << row.what;
    t.Pages->CancelSessionPages(0);
  }
}

TEST(DiskBlobs, APageWithoutAFreeEntryIDOrRoomRefusesTheEntry) {
  TDiskTable t;
  const TVDBBlobReference ref = t.Blobs->WriteBlob(0, Item(Pattern(10)));
  t.Apply();
  // A count of 0xFFFF makes the first candidate the one ID that is never given.
  WriteData(t, ref.PageNo, 0, {0xFF, 0xFF});
  t.Reopen();
  TVDBPageRef page(*t.Pages, t.Pages->GetPage(0, ref.PageNo, true, ptTableBlob));
  // 65535 entries of at least 22 bytes each would need over 1.4 million bytes, so the page is
  // reported as damaged before an ID is handed out.
  EXPECT_EQ(NativeCodeOf([&] { TVDBSmallBlobPage(page.Get()).NewEntryID(); }), 20173); // entries do not fit
  page.Release();
  TDiskTable u;
  const TVDBBlobReference a = u.Blobs->WriteBlob(0, Item(Pattern(3000)));
  u.Apply();
  // The index believes the page nearly empty: the page itself refuses.
  u.Blobs->BlobPageIndex().RemoveUsedSpace(0, 3000, a.PageNo);
  u.Apply();
  const EVDBException e = CaughtVDB([&] { u.Blobs->WriteBlob(0, Item(Pattern(2000))); });
  // The numbers can be checked by hand: the next free offset is 2 + 22 + 3000 = 3024, the new
  // entry needs 22 + 2000 = 2022, and together they make 5046, more than the 4056 of the page.
  EXPECT_EQ(e.Message(), u"Cannot add blob. Page is full: BlobCount=1, BlobOffset=3024, BlobSize=2022, "
                         u"PageDataSize=4056, SizeInBlobPageIndex=22 - Native error: 20290");
  u.Pages->CancelSessionPages(0);
}

// The bytes of a small-BLOB page and of a large BLOB, read from the file by an independent reader.
TEST(DiskBlobs, APythonReaderDecodesBlobPages) {
  TDiskTable t;
  std::vector<uint8_t> hello;
  int64_t size = 0;
  const std::string text = "Hello, knowledge base!";
  ASSERT_TRUE(CompressBuffer(cmpZLIB, 6, text.data(), int64_t(text.size()), size, hello));
  // The buffer may be longer than the compressed data, so it is cut to the size reported; the
  // stored image must end where the data ends.
  hello.resize(size_t(size));
  const TVDBBlobReference a = t.Blobs->WriteBlob(0, Item(hello, 1, int64_t(text.size())));
  const TVDBBlobReference b = t.Blobs->WriteBlob(0, Item(Pattern(33, 4)));
  // 12268 bytes split into 4024 + 4056 + 4056 + 132, four data pages with the list at offset 132
  // of the last one.
  const TVDBBlobReference big = t.Blobs->WriteBlob(0, Item(Pattern(3 * D + 100, 5)));
  ASSERT_EQ(a.PageNo, b.PageNo);
  t.Reopen();
  // The script uses nothing from the engine: it walks the small entries by their sizes, then
  // follows the page list, which goes on at offset 0 of each chained page, and joins the data
  // pages. The image begins at offset 32 on the first page and at 0 on the others. A change to the
  // page layout or to Pattern has to be repeated here.
  const std::string script = R"(
import os, struct, zlib
data = open(os.environ['QZR_INPUT'], 'rb').read()
PS, D = 4096, 4056
base = )" + std::to_string(t.PageOffset(0)) +
                             R"(
def page(n):
    p = data[base + n * PS: base + (n + 1) * PS]
    assert p[0:4] == b'VDBP'
    assert struct.unpack_from('<H', p, 8)[0] == 11
    return p, p[40:]
_, d = page()" + std::to_string(a.PageNo) +
                             R"()
count, = struct.unpack_from('<H', d, 0)
off, out = 2, []
for i in range(count):
    eid, blocks, n, size = struct.unpack_from('<HiqQ', d, off)
    img = d[off + 22: off + 22 + n]
    out.append('%d:%d:%d:%d' % (eid, blocks, n, size))
    if i == 0:
        out.append(zlib.decompress(img).decode())
    off += 22 + n
h, d = page()" + std::to_string(big.PageNo) +
                             R"()
blocks, n, size = struct.unpack_from('<iqq', d, 2)
lp, lo, k = struct.unpack_from('<iHi', d, 22)
pages = []
while len(pages) < k:
    ph, pd = page(lp)
    fit = min((D - lo) // 4, k - len(pages))
    pages += list(struct.unpack_from('<%di' % fit, pd, lo))
    lp, lo = struct.unpack_from('<i', ph, 10)[0], 0
img = b''.join(page(p)[1][32 if i == 0 else 0:] for i, p in enumerate(pages))[:n]
ok = all(img[i] == (i * 31 + 5 * 7 + i // 251) & 0xFF for i in range(n))
out.append('%d %d %d %s' % (k, n, size, ok))
print(' '.join(out))
)";
  const auto out = RunPython(script, t.FileBytes());
  if (!out) GTEST_SKIP() << "python3 is missing";
  // Each small entry prints as ID, block count, image size and uncompressed size. The large one
  // prints as page count, image size, uncompressed size and whether every byte matched the
  // pattern.
  EXPECT_EQ(*out, "0:1:" + std::to_string(hello.size()) + ":22 " + text + " 1:3:33:67 4 " +
                      std::to_string(3 * D + 100) + " " + std::to_string(2 * (3 * D + 100) + 1) + " True\n");
}

} // namespace
