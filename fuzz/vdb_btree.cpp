// Fuzz target: B-trees on untrusted pages. The input is loaded as a memory page store image (byte 0 = 0:
// the bytes are the image itself; otherwise the bytes after the first three are wrapped as the pages of an
// image with every page in use). A record-index tree (an integer and a cut text column) and a page-index
// tree are rooted at pages named by bytes 1 and 2; each is searched, walked both ways, checked, changed by
// inserts and deletes and freed. Anything but a clean engine or platform error is a finding.
#include "engine/storage/data/VDBBTreePageIndex.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "platform/ByteIO.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

using namespace qzr;

namespace {

class TFuzzTable : public TVDBKeyRecordSource {
public:
  TFuzzTable() {
    TVDBFieldDef& a = Fields.AddFieldDef();
    a.SetName(u"A");
    a.SetDataType(aftInteger, 0);
    TVDBFieldDef& s = Fields.AddFieldDef();
    s.SetName(u"S");
    s.SetDataType(aftString, 20);
    Fields.CalculateOffsets();
  }
  const TVDBFieldDefs* GetFieldDefs() const override { return &Fields; }
  int32_t GetRecordBufferSize() const override { return Fields.GetRecordBufferSize(); }
  bool ReadRecord(int32_t, const TVDBRecordID& id, uint8_t* buffer) override {
    std::memset(buffer, 0, size_t(GetRecordBufferSize()));
    std::memcpy(buffer + Fields.GetDef(0).BufferOffset, &id.PageNo, 4);
    std::memset(buffer + Fields.GetDef(1).BufferOffset, 'a' + id.SlotNo % 3, 12);
    return id.SlotNo % 5 != 4; // some records cannot be read
  }
  TVDBFieldDefs Fields;
};

template <typename F>
void Try(TVDBPageManager& m, F&& f) {
  try {
    f();
    m.ApplySessionPages(0);
  } catch (const Exception&) {
    try {
      m.CancelSessionPages(0);
    } catch (const Exception&) {
    }
  }
}

void RecordTree(TVDBMemoryPageManager& m, int32_t root, const uint8_t* data, size_t size) {
  TFuzzTable table;
  TVDBIndexDef def;
  def.SetColumnCount(2);
  def.GetIndexColumn(0).Name = u"A";
  def.GetIndexColumn(0).MaxIndexedSize = 20;
  def.GetIndexColumn(1).Name = u"S";
  def.GetIndexColumn(1).MaxIndexedSize = 8;
  TVDBRecordKeyRef keys;
  keys.BuildFromIndexDef(def, &table);
  auto withRoot = [&](auto&& f) {
    Try(m, [&] {
      TVDBBTreeWalk walk(m);
      auto r = TVDBBTreePage::Fetch(m, keys, 0, root, walk);
      f(*r, walk);
    });
  };
  auto keyOf = [&](int32_t v, std::vector<uint8_t>& key, std::vector<uint8_t>& buffer, uint8_t* ref) {
    buffer.assign(size_t(table.GetRecordBufferSize()), 0);
    std::memcpy(buffer.data() + table.Fields.GetDef(0).BufferOffset, &v, 4);
    std::memset(buffer.data() + table.Fields.GetDef(1).BufferOffset, 'a' + (v & 1), size_t(8 + (v & 3)));
    key.assign(size_t(keys.KeySize), 0);
    keys.BuildKey(buffer.data(), key.data());
    PutRecordRef(ref, {v, uint16_t(v & 7)});
  };
  withRoot([&](TVDBBTreePage& r, TVDBBTreeWalk& walk) {
    TVDBKeyPath path;
    if (r.GoFirst(0, path))
      while (BTreeNext(m, keys, 0, path, walk, 20069, 20070)) {
      }
    path.Clear();
    if (r.GoLast(0, path))
      while (BTreePrior(m, keys, 0, path, walk, 20069, 20070)) {
      }
  });
  withRoot([&](TVDBBTreePage& r, TVDBBTreeWalk&) {
    TVDBKeyPath path;
    r.CheckIntegrity(0, path);
  });
  for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    int32_t v;
    std::memcpy(&v, data + i, 4);
    std::vector<uint8_t> key, buffer;
    uint8_t ref[6];
    keyOf(v, key, buffer, ref);
    withRoot([&](TVDBBTreePage& r, TVDBBTreeWalk&) {
      for (uint8_t kind = 0; kind <= 5; ++kind) {
        TVDBKeyPath path;
        r.FindKey(0, (v & 1) != 0, path, kind, key.data());
      }
    });
    withRoot([&](TVDBBTreePage& r, TVDBBTreeWalk&) {
      TVDBKeyPath path;
      if ((v & 3) == 3)
        r.DeleteEntry(0, key.data(), path, ref);
      else
        r.InsertEntry(0, key.data(), path, ref);
    });
  }
  withRoot([&](TVDBBTreePage& r, TVDBBTreeWalk&) { r.FreePages(0, true); });
}

void PageTree(TVDBMemoryPageManager& m, int32_t root, const uint8_t* data, size_t size) {
  TVDBBTreeRecordPageIndex index(m);
  index.RecordsPerPage = 40;
  index.SetRootPage(root);
  Try(m, [&] { index.CheckRecordCount(0, -1); });
  Try(m, [&] {
    int32_t page;
    index.FindPageWithFreeSlot(0, page);
  });
  for (int64_t n : {0, 1, 100, 5000}) Try(m, [&] {
      int32_t page, position;
      index.LocateRecNo(0, page, position, n);
      int64_t back;
      index.GetRecNo(0, page, back, position);
    });
  for (size_t i = 0; i + 2 <= size && i < 64; i += 2) {
    const int32_t page = data[i] % 64;
    Try(m, [&] {
      if (data[i + 1] & 1)
        index.SetRecordCount(0, page, data[i + 1] % 3);
      else
        index.AddRecord(0, page, 1 + data[i + 1] % 3);
    });
  }
  Try(m, [&] {
    int32_t page = 0, next;
    if (index.GetFirstPage(0, page)) index.GetNextPage(0, page, next);
  });
  Try(m, [&] { index.EmptyIndex(0); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TMemoryStream image;
  if (data[0] == 0) {
    image.Write(data + 3, int64_t(size - 3));
  } else {
    const size_t body = size - 3;
    const int32_t pages = int32_t(std::min<size_t>((body + 4095) / 4096, 8));
    uint8_t header[28] = {};
    std::span<uint8_t> h{header, sizeof header};
    PutI32(h, 0, pages);
    PutI32(h, 4, pages > 0 ? pages - 1 : 0);
    PutI32(h, 8, 50);
    PutU16(h, 12, 4096);
    PutI32(h, 16, pages);
    PutI32(h, 20, pages);
    PutI32(h, 24, pages);
    image.Write(header, sizeof header);
    const uint8_t bits = uint8_t((1u << pages) - 1);
    if (pages > 0) image.Write(&bits, 1);
    std::vector<uint8_t> blocks(size_t(pages) * 4096, 0);
    // An input of no pages has no block to fill (and an empty vector's data may be null).
    if (!blocks.empty()) std::memcpy(blocks.data(), data + 3, std::min(body, blocks.size()));
    image.Write(blocks.data(), int64_t(blocks.size()));
  }
  image.SetPosition(0);
  TVDBMemoryPageManager m;
  try {
    m.LoadFromStream(image);
  } catch (const Exception&) {
    return 0;
  }
  RecordTree(m, data[1] % 8, data + 3, size - 3);
  PageTree(m, data[2] % 8, data + 3, size - 3);
  return 0;
}
