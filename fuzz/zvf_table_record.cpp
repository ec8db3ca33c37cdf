// Fuzz target for the table's ZVF record body: the first byte picks the form (even: hexadecimal text, odd:
// raw bytes) and whether the record keeps pictures outside; the rest is the body. Cells' documents are
// read by the record stand-in loop, so tables nest. A body may fail; it may not raise, over-read, leak or
// allocate without bound. A body that reads is written back and must read again to the same bytes.
#include "document/base/ZVFMisc.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/table/ZVTable.h"
#include "platform/Classes.h"
#include "platform/UIServices.h"
#include "tests/document/support/ZVFRecordReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace qzr;

namespace {

bool ReadCell(std::span<const uint8_t> bytes, TCustomZVData& cell) {
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t pos = 0;
  while (pos < data.size()) {
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(cell, data, pos);
    // The stand-in writer below writes only non-text items (text goes out with its paragraph's record), so
    // a cell holding text could not come back the same: such a body counts as one that does not read.
    if (!r.Ok || !r.Item || r.Item->IsTextItem()) return false;
    TZVRawByteString raw = r.Item->RawText;
    cell.AppendItemObjectAsIs(raw, std::move(r.Item));
  }
  return true;
}

void WriteCell(TStream& stream, TCustomZVData& cell) {
  for (int i = 0; i < cell.ItemCount(); ++i) {
    TCustomZVItemInfo* item = cell.ItemObjectAt(i);
    if (!item->IsTextItem()) item->WriteZVF(stream, &cell, false, nullptr, cell.RawItemTextAt(i), item->ParaNo, i);
  }
}

std::string StreamText(TMemoryStream& ms) {
  std::string s(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  if (!s.empty()) ms.ReadBuffer(s.data(), ms.GetSize());
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    InitializeDocumentModel();
    SetTableEmbeddedIO({WriteCell, ReadCell});
    static THeadlessUIServices ui;
    SetUIServices(&ui);
    return true;
  }();
  (void)init;
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool binary = data[0] & 1;
  const bool outside = data[0] & 2;
  int saveMode = binary ? (outside ? 5 : 2) : (outside ? 4 : 0);
  TZevoVeveZVData doc;
  TZVTableItemInfo table(&doc);
  if (!ReadTableBody(table, body, saveMode)) return 0;
  if (!table.Rows().CheckInvariant()) std::abort();
  doc.ZVFOptions = zvfoSaveBinary | zvfoSavePicturesBody;
  TMemoryStream first;
  table.WriteZVF(first, &doc, false, nullptr, {}, 0, 0);
  const std::string rec = StreamText(first);
  size_t pos = 0;
  qzrtest::TRecordRead again = qzrtest::ReadZVFRecord(doc, rec, pos);
  if (!again.Ok || !again.Item) std::abort();
  TMemoryStream second;
  again.Item->WriteZVF(second, &doc, false, nullptr, {}, 0, 0);
  if (StreamText(second) != rec) std::abort();
  return 0;
}
