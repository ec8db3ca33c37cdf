// Fuzz target for the ZVF reader: the first byte picks the reader's options (the ignore and conversion
// options, the style read modes, load or insert), the rest is the stream, loaded into a document with a
// fixed style sheet. A read may fail; it may not raise, crash, over-read or allocate without bound. A
// document that loads is written back in text and binary form, and what the writer gives must read again;
// it is also written as 8-bit and as Unicode plain text, whole and as a selection (and as a block of a
// table's cells) that the input's bytes pick, and those writes must succeed. Both HTML writers write it
// too, with options the input picks (pictures named by the host, so that no file is made): a write may
// fail, it may not crash.
#include "document/graphics/Graphics.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVTextWriter.h"
#include "document/table/ZVTable.h"
#include "document/style/ZVBack.h"
#include "document/zvf/ZVFBlocks.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVStartup.h"
#include "document/style/ZVStyle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qzr;

namespace {

class TFuzzDoc : public TZevoVeveZVData {
public:
  TZVControl* AskZVFControl(const UnicodeString& name, const TZVTag&) override {
    return name.empty() ? nullptr : new TZVPlaceholderControl(u"THost");
  }
};

struct TSetup {
  TSetup() {
    InitializeDocumentModel();
    RegisterGraphicClass(u"TGIFImage");
    RegisterGraphicClass(u"TPngImage"); // the viewer's classes, which the sample seeds hold
    GraphicPixelLimit = 1 << 16;
  }
};

bool Read(TFuzzDoc& doc, const uint8_t* data, size_t size, bool load, TZVLayoutInfo* layout, TZVBackground* back) {
  TMemoryStream ms;
  if (size) ms.WriteBuffer(data, static_cast<int64_t>(size));
  ms.SetPosition(0);
  TColor color = clNone;
  if (load) return ZVFLoadStream(doc, ms, color, nullptr, layout, back);
  int index = doc.CountItems();
  return ZVFInsertStream(doc, ms, index, nullptr, false, layout, back, color);
}

// The plain-text writes of a loaded document: whole, and between bounds that pick draws from the input.
void WriteTexts(TFuzzDoc& doc, const uint8_t* data, size_t size) {
  size_t at = 0;
  auto pick = [&](int range) {
    if (range <= 0) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (size ? data[at++ % size] : 0);
    return int(v % uint32_t(range));
  };
  static constexpr int CodePages[] = {0, 1252, 1251, 932, 65001};
  for (bool unicode : {false, true}) {
    const int codePage = CodePages[pick(5)];
    TMemoryStream whole;
    if (!doc.TextWriteStream(u"", whole, pick(100), false, pick(2), unicode, true, codePage, false)) std::abort();
    const int n = doc.CountItems();
    if (n == 0) continue;
    TZVSaveBounds b;
    b.FirstItem = pick(n);
    b.LastItem = b.FirstItem + pick(n - b.FirstItem);
    b.FirstOffs = pick(doc.CaretOffsetAfter(b.FirstItem) + 1);
    b.LastOffs = pick(doc.CaretOffsetAfter(b.LastItem) + 1);
    TZVTextWriteParams p;
    p.Unicode = unicode;
    p.CodePage = codePage;
    TMemoryStream part;
    if (!TextWriteBounds(doc, part, b, true, p)) std::abort();
    for (int i = 0; i < n; ++i)
      if (auto* table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i))) {
        const int rows = table->GetRowCount(), cols = table->GetColumnCount();
        if (rows == 0 || cols == 0) break;
        table->Select(pick(rows), pick(cols), pick(rows) - rows / 2, pick(cols) - cols / 2);
        b.FirstItem = b.LastItem = i;
        b.SelectionInsideItem = true;
        TMemoryStream cells;
        if (!TextWriteBounds(doc, cells, b, true, p)) std::abort();
        table->Deselect();
        break;
      }
  }
}

// Both HTML writers, with save options from the input.
void WriteHTML(TFuzzDoc& doc, const uint8_t* data, size_t size) {
  doc.OnSaveImage2 = [](TCustomZVData*, TCustomZVData*, int, const TGraphic*, TZVSaveFormat, const UnicodeString&,
                        const UnicodeString&, int& counter, UnicodeString& location, bool& doDefault) {
    location = u"img" + IntToStr(++counter) + u".png";
    doDefault = false;
  };
  TZVSaveOptions options = 0;
  for (size_t i = 0; i < 2 && i < size; ++i) options = options << 8 | data[size - 1 - i];
  options &= 0x7FFF & ~zvsoUseItemImageFileNames;
  TMemoryStream plain, css;
  int counter = 0;
  TColor current = clNone;
  doc.HTMLWriteStream(plain, u"", u"t", u"img", options, clNone, counter, 1, 2, 3, 4, nullptr, nullptr);
  doc.HTMLCssWriteStream(css, u"", u"t", u"img", u"", u"", u"", options, clNone, current, counter, 1, 2, 3, 4, nullptr,
                         nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSetup setup;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  TZVStyle sheet;
  sheet.ListStyles()->AddStyle();
  TFuzzDoc doc;
  doc.StyleSheet = &sheet;
  doc.OwnerControl = &sheet;
  TZVFOptions options = zvfoLoadBack | zvfoLoadLayout | zvfoLoadDocProperties | zvfoSavePicturesBody |
                        zvfoSaveControlsBody | zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveDocProperties |
                        zvfoSaveLayout | zvfoSaveBack;
  if (mode & 1)
    options |= zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls | zvfoIgnoreUnknownCtrlProperties |
               zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero;
  if (mode & 2) options |= zvfoCanChangeUnits;
  doc.ZVFOptions = options;
  doc.TextStyleReadMode = static_cast<TZVFReaderStyleMode>((mode >> 2) % 3);
  doc.ParaStyleReadMode = static_cast<TZVFReaderStyleMode>((mode >> 4) % 3);
  doc.UseStyleTemplates = mode & 0x40;
  TZVMarkerList prev;
  doc.PrevMarkerList = &prev;
  TFuzzDoc sub;
  sub.StyleSheet = &sheet;
  doc.NamedSubDocs.push_back({u"n", &sub});
  TZVLayoutInfo layout;
  TZVBackground back(true);
  const bool load = !(mode & 0x80);
  if (!Read(doc, data, size, load, &layout, &back)) return 0;
  WriteTexts(doc, data, size);
  WriteHTML(doc, data, size);
  for (TZVFOptions form : {TZVFOptions(0), zvfoSaveBinary}) {
    doc.ZVFOptions = options | form;
    TMemoryStream out;
    if (!ZVFWriteStream(doc, out, 0, true, &layout, &back, clNone)) continue;
    const std::vector<uint8_t> bytes = out.ToBytes();
    TZVStyle sheet2;
    TFuzzDoc again;
    again.StyleSheet = &sheet2;
    again.ZVFOptions = options | form;
    TZVLayoutInfo layout2;
    TZVBackground back2(true);
    if (!Read(again, bytes.data(), bytes.size(), true, &layout2, &back2)) std::abort();
  }
  return 0;
}
