// Fuzz target for the ZVF records of pictures, hot pictures, controls, bullets, hotspots, breaks, tabs, list
// markers, labels and sequences, and for the marker-state block: the first byte picks the kind (its low six
// bits modulo 11; 10 is the state block, whose bytes are everything after the second byte, read raw, as
// hexadecimal and written back), the second the save mode and the reader's options, the rest is the
// header tail up to the first CR LF and then the record's data lines (a sized block where the item asks
// for one). A record may fail; it may not raise, over-read or allocate without bound. A record that reads
// is written back in text and binary form and read again.
#include "document/graphics/Graphics.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVSeqItem.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "tests/document/support/ZVFRecordReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace qzr;

namespace {

class TFuzzSheet : public IZVStyleSheet {
public:
  int TextStyleCount() const override { return 3; }
  uint8_t TextStyleCharset(int) const override { return 0; }
  bool TextStyleUnicode(int) const override { return false; }
  UnicodeString TextStyleFontName(int) const override { return u"Arial"; }
  bool TextStyleIsJump(int) const override { return false; }
  bool TextStyleHasHoverEffects(int) const override { return false; }
  bool TextStyleIsHidden(int) const override { return false; }
  int ParaStyleCount() const override { return 2; }
  int ParaStyleDefStyleNo(int) const override { return -1; }
  int DefCodePage() const override { return 1252; }
  int SpacesInTab() const override { return 4; }
  int JumpCursor() const override { return 0; }
  bool UseSound() const override { return false; }
  TZVStyleUnits Units() const override { return Twips ? zvstuTwips : zvstuPixels; }
  int DefUnicodeStyle() const override { return -1; }
  int StyleForTemplates(int t, int) override { return t; }
  UnicodeString TextStyleName(int i) const override { return i == 1 ? u"A" : u"B"; }
  UnicodeString ParaStyleName(int i) const override { return i == 1 ? u"P" : u""; }
  const TGraphic* InvalidPicture() const override { return &Invalid; }
  bool Twips = false;
  TBitmap Invalid;
};

class TFuzzList : public TCustomImageList {
public:
  int GetTag() const override { return 7; }
  int GetCount() const override { return 4; }
  int GetWidth() const override { return 16; }
  int GetHeight() const override { return 16; }
  void Draw(TZVCanvas&, int, int, int, TColor) const override {}
};

class TFuzzDoc : public TZevoVeveZVData {
public:
  TFuzzList List;
  TCustomImageList* AskZVFImageList(int tag) override { return tag == 7 ? &List : nullptr; }
  TZVControl* AskZVFControl(const UnicodeString& name, const TZVTag&) override {
    return name.empty() ? nullptr : new TZVPlaceholderControl(u"THost");
  }
};

constexpr int32_t kKinds[] = {zvsPicture, zvsHotPicture, zvsComponent, zvsBullet,   zvsHotspot,
                              zvsBreak,   zvsTab,        zvsListMarker, zvsLabel, zvsSequence};

void FuzzMarkerState(TCustomZVData& doc, std::string_view bytes) {
  TZVMarkerList list;
  try {
    LoadMarkersFromBytes(list, bytes, &doc);
  } catch (const EReadError&) {
    return; // a short or inconsistent block is the stream read error, nothing else
  }
  TMemoryStream binary;
  SaveMarkersBinary(list, binary, list.Count(), true);
  TMemoryStream hex;
  SaveMarkersHex(list, hex, list.Count());
  const auto h = hex.ToBytes();
  TZVMarkerList again;
  LoadMarkersFromHex(again, std::string_view(reinterpret_cast<const char*>(h.data()), h.size() - 2), &doc);
  if (again.Count() != list.Count()) __builtin_trap();
  RecalcMarkerCounters(again, 0, ListSheetOf(&doc));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    InitializeDocumentModel();
    RegisterGraphicClass(u"TGIFImage");
    RegisterGraphicClass(u"TPngImage");
    GraphicPixelLimit = 1 << 20;
    return true;
  }();
  (void)started;
  if (size < 2) return 0;
  const size_t selector = (data[0] & 0x3Fu) % (std::size(kKinds) + 1);
  const int saveMode = data[1] & 3;
  TFuzzSheet sheet;
  sheet.Twips = data[0] & 0x80;
  TFuzzDoc doc;
  doc.StyleSheet = &sheet;
  doc.ZVFOptions = (data[1] >> 2) & 0x3F; // the body, ignore and conversion options
  doc.ZVFOptions |= (data[1] & 0x80) ? zvfoUseStyleNames : 0;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (selector == std::size(kKinds)) {
    FuzzMarkerState(doc, rest);
    return 0;
  }
  const int32_t kind = kKinds[selector];
  const size_t tailEnd = std::min(rest.find("\r\n"), rest.size());
  const std::string lines = tailEnd < rest.size() ? rest.substr(tailEnd + 2) : std::string();
  int lineCount = 0;
  for (size_t p = 0; (p = lines.find("\r\n", p)) != std::string::npos; p += 2) ++lineCount;
  const std::string record = std::to_string(kind) + " " + std::to_string(lineCount + 1) + " 0 0 " +
                             std::to_string(saveMode) + " 0 " + rest.substr(0, tailEnd) + "\r\n" + lines + "\r\n";
  size_t pos = 0;
  qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(doc, record, pos, data[0] & 0x40);
  if (!r.Ok || !r.Item || !(r.Item->HasTrait(2) || kind == zvsListMarker || kind <= zvsLabel)) return 0;
  for (TZVFOptions form : {zvfoSavePicturesBody | zvfoSaveControlsBody,
                           zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveBinary, TZVFOptions(0)}) {
    doc.ZVFOptions = form;
    TMemoryStream ms;
    r.Item->WriteZVF(ms, &doc, false, nullptr, r.Item->RawText, 0, 0);
    const auto bytes = ms.ToBytes();
    const std::string again(bytes.begin(), bytes.end());
    size_t p2 = 0;
    qzrtest::ReadZVFRecord(doc, again, p2);
  }
  return 0;
}
