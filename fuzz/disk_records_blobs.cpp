// Fuzz target: record pages and BLOB pages from untrusted bytes. A table written by the managers (records,
// small and large BLOBs on pages of 512 bytes) is damaged by the input: the bytes after a 4-byte prelude
// are XORed over its pages from page 1 on (an input of zeros leaves the table whole) and add pages beyond.
// Prelude: byte 0 the field layout (stored record size), byte 1 index roots (bit 7: the record-page index
// root is byte 1 itself, bit 6 likewise for the BLOB-page index), byte 2 flags (bit 0 repair mode, bit 1
// an old format), byte 3 the page whose entries are deleted as a BLOB.
// Records are read through every record page accessor, navigated both ways, located by number, rebuilt
// and counted; BLOB references of every page are read, probed, deleted and written. Changes are
// cancelled. Anything but a clean engine or platform error is a finding.
#include "engine/storage/data/VDBDiskEngineBlobs.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace qzr;

namespace {

constexpr uint16_t kPageSize = 512;
constexpr int32_t kMaxPages = 24;

// Pages held in memory with the header of a database file's pages.
class TFuzzPageStore : public TVDBPageManager {
public:
  explicit TFuzzPageStore(std::vector<uint8_t> pages) : FPages(std::move(pages)) {
    SetPageSizes(kPageSize, VDB_PAGE_HEADER_SIZE);
    FPages.resize(std::max<size_t>(FPages.size() / kPageSize, 1) * kPageSize, 0);
    FPageCount = int32_t(FPages.size() / kPageSize);
    FCapacity = 64; // every page stays cached: the run measures the managers, not the trimming
  }
  void AllocatePage(TVDBPage* page) override {
    page->PageNo = FPageCount++;
    FPages.resize(size_t(FPageCount) * kPageSize, 0);
    page->AllocBuffer();
  }
  void FreePage(int32_t) override {}
  bool ReadPage(TVDBPage* page) override {
    if (page->PageNo < 0 || page->PageNo >= FPageCount) return false;
    auto buffer = NewPageBuffer();
    std::memcpy(buffer.get(), FPages.data() + size_t(page->PageNo) * kPageSize, kPageSize);
    page->AdoptBuffer(std::move(buffer));
    return true;
  }
  void WritePage(TVDBPage* page) override {
    std::memcpy(FPages.data() + size_t(page->PageNo) * kPageSize, page->Buffer(), kPageSize);
  }
  const std::vector<uint8_t>& Bytes() const { return FPages; }

private:
  std::vector<uint8_t> FPages;
};

class TFuzzTable : public TVDBDiskRecordOwner {
public:
  int32_t GetTableID() const override { return 7; }
  bool InRepairMode() const override { return Repair; }
  double GetFormatVersion() const override { return OldFormat ? 2.5 : 7.1; }
  bool IsPageInUse(int32_t pageNo) override { return pageNo % 3 != 2; }
  bool Repair = false;
  bool OldFormat = false;
};

template <typename F>
void Try(TVDBPageManager& m, F&& f) {
  try {
    f();
  } catch (const Exception&) {
  }
  try {
    m.CancelSessionPages(0);
  } catch (const Exception&) {
  }
}

} // namespace

// The pages of a table written by the managers themselves: records on several pages, small BLOBs sharing
// a page and large BLOBs with chained page lists. The fuzz input is laid over these bytes.
static std::vector<uint8_t> BaseTable(TVDBBaseFieldManager& fields, int32_t& recordRoot, int32_t& blobRoot) {
  static std::vector<uint8_t> cached[121];
  static int32_t roots[121][2];
  const int32_t key = fields.FieldDefs.GetDef(1).Size;
  if (!cached[key].empty()) {
    recordRoot = roots[key][0];
    blobRoot = roots[key][1];
    return cached[key];
  }
  TFuzzPageStore store(std::vector<uint8_t>(kPageSize, 0));
  TFuzzTable table;
  TVDBDiskRecordManager records(store, table, fields);
  records.Init(fields.FieldDefs.GetRecordBufferSize(), fields.FieldDefs.GetStoredRecordSize(), 3);
  records.CreateRecordPageIndex();
  TVDBDiskBlobManager blobs(store, records, fields);
  blobs.CreateBlobPageIndex();
  store.ApplySessionPages(VDB_INTERNAL_SESSION);
  std::vector<uint8_t> buffer(size_t(fields.FieldDefs.GetRecordBufferSize()), 0);
  for (int32_t i = 0; i < 12; ++i) {
    std::memcpy(buffer.data() + fields.FieldDefs.GetDef(0).BufferOffset, &i, 4);
    const int32_t sizes[] = {30, 100, 472 - 24, 472 - 23, 472 - 32 + 472 - 1, 1500};
    TVDBBlobInfo info{1, 10, sizes[i % 6]};
    std::vector<uint8_t> image(size_t(info.ImageSize), uint8_t(i));
    blobs.SetFieldBlobImage(buffer.data(), 2, image.data(), info);
    blobs.StoreRecordBlobs(0, buffer.data());
    TVDBRecordID id;
    records.InsertRecord(0, buffer.data(), id);
  }
  store.ApplySessionPages(0);
  roots[key][0] = recordRoot = records.RecordPageIndex().GetRootPage();
  roots[key][1] = blobRoot = blobs.BlobPageIndex().GetRootPage();
  cached[key] = store.Bytes();
  return cached[key];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  TFuzzTable table;
  table.Repair = (data[2] & 1) != 0;
  table.OldFormat = (data[2] & 2) != 0;
  TVDBBaseFieldManager fields;
  {
    TVDBFieldDef& i = fields.FieldDefs.AddFieldDef();
    i.SetName(u"I");
    i.SetDataType(aftInteger, 0);
    TVDBFieldDef& b = fields.FieldDefs.AddFieldDef();
    b.SetName(u"B");
    b.SetDataType(aftBytes, 1 + data[0] % 120);
    TVDBFieldDef& t = fields.FieldDefs.AddFieldDef();
    t.SetName(u"T");
    t.SetDataType(aftBlob, 0);
    fields.FieldDefs.CalculateOffsets();
  }
  int32_t recordRoot = -1, blobRoot = -1;
  std::vector<uint8_t> pages;
  try {
    pages = BaseTable(fields, recordRoot, blobRoot);
  } catch (const Exception&) {
    return 0;
  }
  // The input flips bits of the table's pages from page 1 on and adds pages beyond them.
  const size_t body = std::min<size_t>(size - 4, kMaxPages * kPageSize);
  if (pages.size() < kPageSize + body) pages.resize(kPageSize + body, 0);
  for (size_t i = 0; i < body; ++i) pages[kPageSize + i] ^= data[4 + i];
  TFuzzPageStore store(std::move(pages));
  TVDBDiskRecordManager records(store, table, fields);
  try {
    records.Init(fields.FieldDefs.GetRecordBufferSize(), fields.FieldDefs.GetStoredRecordSize(), 3);
  } catch (const Exception&) {
    return 0;
  }
  const int32_t r = records.GetRecordsPerPage();
  const int32_t s = records.GetStoredRecordSize();
  std::vector<uint8_t> stored(size_t(fields.FieldDefs.GetStoredRecordSize()) + size_t(s), 0);
  std::vector<uint8_t> buffer(size_t(fields.FieldDefs.GetRecordBufferSize()), 0);

  // Every page through the record page accessor.
  for (int32_t p = 1; p < store.GetPageCount(); ++p) {
    Try(store, [&] {
      TVDBPageRef ref(store, store.GetPage(0, p, true, VDB_ANY_PAGE_TYPE));
      TVDBSmallRecordPage page(ref.Get(), r, s);
      TVDBRecordID id = page.FindFirst();
      for (int32_t guard = 0; guard <= r && page.FindNext(id); ++guard) page.ReadRecord(id, stored.data());
      id = page.FindLast();
      for (int32_t guard = 0; guard <= r && page.FindPrior(id); ++guard) page.CountBefore(id);
      page.FindByPosition(page.GetRecordCount() / 2);
    });
  }

  // The table through its record-page index.
  records.RecordPageIndex().SetRootPage((data[1] & 0x80) != 0 ? data[1] % store.GetPageCount() : recordRoot);
  records.RecordCount = 1;
  Try(store, [&] { records.RecordCount = records.RecordPageIndex().CheckRecordCount(0, -1); });
  for (uint8_t mode : {grmNext, grmPrior}) {
    Try(store, [&] {
      TVDBNavigationInfo info;
      info.AtBeginning = mode == grmNext;
      info.AtEnd = mode == grmPrior;
      info.RecordBuffer = buffer.data();
      for (int32_t steps = 0; steps < kMaxPages * 1024; ++steps) {
        info.GetRecordMode = mode;
        records.GetRecord(0, info);
        if (info.Result != grOK) break;
        TVDBNavigationInfo current = info;
        current.GetRecordMode = grmCurrent;
        records.GetRecord(0, current);
        records.GetRecordPosition(0, info.RecordID);
      }
    });
  }
  for (int64_t n = 1; n <= 4; ++n) Try(store, [&] { records.GetRecordIDByPosition(0, n); });
  Try(store, [&] {
    TVDBRecordID id;
    records.InsertRecord(0, buffer.data(), id);
  });
  Try(store, [&] { records.DeleteRecord(0, {data[1] % store.GetPageCount(), uint16_t(data[3] % 8)}); });

  // BLOB references of every page, and of the chosen page with probing IDs.
  TVDBDiskBlobManager blobs(store, records, fields);
  for (int32_t p = 1; p < store.GetPageCount(); ++p) {
    for (uint16_t id : {uint16_t(1), VDB_PROBED_BLOB_ID, VDB_LARGE_BLOB_ID}) {
      Try(store, [&] {
        TVDBBlobCacheItem item;
        blobs.ReadBlob(0, {p, id}, item);
      });
    }
  }
  // A reader takes the image from the pages into its stream without a cache item: the same bytes and
  // sizes as a load, or an error where the load fails.
  for (int32_t p = 1; p < store.GetPageCount(); ++p) {
    for (uint16_t id : {uint16_t(1), VDB_PROBED_BLOB_ID, VDB_LARGE_BLOB_ID}) {
      bool loaded = false;
      TVDBBlobCacheItem item;
      Try(store, [&] {
        blobs.ReadBlob(0, {p, id}, item);
        loaded = true;
      });
      std::vector<uint8_t> row(size_t(fields.FieldDefs.GetRecordBufferSize()), 0);
      TVDBDiskBlobManager::SetReference(row.data(), fields.FieldDefs.GetDef(2), {p, id});
      bool read = false;
      TMemoryStream image;
      TVDBBlobDescriptor d;
      Try(store, [&] {
        blobs.ReadFieldBlobToStream(0, row.data(), image, d, 2, false);
        read = true;
      });
      if (read != loaded || blobs.CacheCount() != 0) __builtin_trap();
      if (read && (image.GetSize() != item.ImageSize() || d.BlockCount != item.BlockCount ||
                   d.UncompressedSize != item.UncompressedSize ||
                   (item.ImageSize() > 0 && std::memcmp(image.Memory(), item.Image.Data(), size_t(item.ImageSize())) != 0)))
        __builtin_trap();
    }
  }
  const int32_t chosen = data[3] % store.GetPageCount();
  blobs.BlobPageIndex().SetRootPage((data[1] & 0x40) != 0 ? data[1] % store.GetPageCount() : blobRoot);
  Try(store, [&] {
    TVDBBlobReference ref{chosen, uint16_t(data[0] % 4 == 0 ? VDB_LARGE_BLOB_ID : data[0] % 3)};
    blobs.DeleteBlob(0, ref);
  });
  Try(store, [&] {
    TVDBBlobCacheItem item;
    item.UncompressedSize = 5;
    item.Image = TVDBMemBlock(int64_t(1 + data[0]) * 5);
    std::memset(item.Image.Data(), 0xAB, size_t(item.ImageSize()));
    blobs.WriteBlob(0, item);
  });
  Try(store, [&] { blobs.EmptyBlobs(0); });
  return 0;
}
