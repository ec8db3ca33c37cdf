// Fuzz target for the ZVF reader: the first byte picks the reader's options (the ignore and conversion
// options, the style read modes, load or insert), the rest is the stream, loaded into a document with a
// fixed style sheet. A read may fail; it may not raise, crash, over-read or allocate without bound. A
// document that loads is written back in text and binary form, and what the writer gives must read again;
// it is also written as 8-bit and as Unicode plain text, whole and as a selection (and as a block of a
// table's cells) that the input's bytes pick, and those writes must succeed. Its DocX package must succeed
// too, every part must parse (libxml2) and every relationship target must be an entry of the package.
// It is written as RTF too, whole and as a selection: the writes must succeed, with balanced groups and
// 7-bit text outside "\\bin". Both HTML writers write it too, with options the input picks (pictures
// named by the host, so that no file is made): a write may fail, it may not crash.
#include "document/graphics/Graphics.h"
#include "document/io/ZVDocX.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVRTFWriter.h"
#include "document/io/ZVTextWriter.h"
#include "document/table/ZVTable.h"
#include "document/style/ZVBack.h"
#include "document/zvf/ZVFBlocks.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <libxml/parser.h>
#include <zlib.h>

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

// The package's entries, inflated; stops at the central directory.
std::map<std::string, std::string> ZipEntries(const std::vector<uint8_t>& zip) {
  std::map<std::string, std::string> entries;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | zip[at + size_t(i)];
    return v;
  };
  size_t pos = 0;
  while (pos + 30 <= zip.size() && le(pos, 4) == 0x04034B50) {
    const uint32_t packed = le(pos + 18, 4), unpacked = le(pos + 22, 4), nameLen = le(pos + 26, 2);
    if (pos + 30 + nameLen + packed > zip.size()) std::abort();
    std::string out(unpacked + 1, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(zip.data() + pos + 30 + nameLen);
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != unpacked) std::abort();
    out.resize(z.total_out);
    inflateEnd(&z);
    entries[std::string(reinterpret_cast<const char*>(zip.data() + pos + 30), nameLen)] = out;
    pos += 30 + nameLen + packed;
  }
  return entries;
}

void CheckDocX(TFuzzDoc& doc) {
  TMemoryStream ms;
  if (!DocXWritePackage(doc, ms, false, clNone)) std::abort();
  const std::map<std::string, std::string> entries = ZipEntries(ms.ToBytes());
  for (const auto& [name, data] : entries) {
    if (name.size() < 4 || (name.substr(name.size() - 4) != ".xml" && name.substr(name.size() - 5) != ".rels")) continue;
    xmlDocPtr x = xmlReadMemory(data.data(), static_cast<int>(data.size()), name.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!x) std::abort();
    // Every internal target of a relationships part is an entry.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".rels") {
      const std::string folder = name.rfind("_rels/") == 0 ? "" : name.substr(0, name.rfind("_rels/"));
      for (xmlNodePtr r = xmlDocGetRootElement(x)->children; r; r = r->next) {
        xmlChar* target = xmlGetProp(r, BAD_CAST "Target");
        xmlChar* mode = xmlGetProp(r, BAD_CAST "TargetMode");
        const bool external = mode && std::string(reinterpret_cast<char*>(mode)) == "External";
        if (target && !external && !entries.count(folder + reinterpret_cast<char*>(target))) std::abort();
        xmlFree(target);
        xmlFree(mode);
      }
    }
    xmlFreeDoc(x);
  }
}

// The RTF writes of a loaded document, whole and as a selection, under options the input picks: each must
// succeed with balanced groups and no byte above 127 outside "\\'" escapes and "\\bin" data.
void CheckRTF(const std::string& rtf) {
  long depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rtf[i]);
    if (c > 127) std::abort();
    if (c == '\\') {
      if (i + 1 < rtf.size() && (rtf[i + 1] == '\\' || rtf[i + 1] == '{' || rtf[i + 1] == '}')) {
        ++i;
        continue;
      }
      if (rtf.compare(i, 4, "\\bin") == 0) {
        size_t j = i + 4;
        uint64_t n = 0;
        while (j < rtf.size() && rtf[j] >= '0' && rtf[j] <= '9' && n < (1u << 31)) n = n * 10 + uint64_t(rtf[j++] - '0');
        if (j < rtf.size() && rtf[j] == ' ') ++j;
        i = j + n - 1;
        continue;
      }
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) std::abort();
  }
  if (depth != 0) std::abort();
}

void WriteRTFs(TFuzzDoc& doc, const uint8_t* data, size_t size) {
  doc.RTFOptions = size ? TZVRTFOptions(data[size - 1]) << 2 | (data[0] & 3) : 0;
  TMemoryStream whole;
  if (!doc.RTFWriteStream(whole, u"", false, 0, clNone, nullptr, nullptr, true, false, nullptr)) std::abort();
  const std::vector<uint8_t> bytes = whole.ToBytes();
  CheckRTF(std::string(bytes.begin(), bytes.end()));
  const int n = doc.CountItems();
  if (n == 0) return;
  TZVSaveBounds b;
  b.FirstItem = size > 1 ? data[1] % n : 0;
  b.LastItem = b.FirstItem + (size > 2 ? data[2] % (n - b.FirstItem) : 0);
  b.FirstOffs = size > 3 ? data[3] % (doc.CaretOffsetAfter(b.FirstItem) + 1) : 0;
  b.LastOffs = doc.CaretOffsetAfter(b.LastItem);
  const std::string part = SelectionAsRTF(doc, b);
  if (part.empty()) std::abort();
  CheckRTF(part);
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
  CheckDocX(doc);
  WriteRTFs(doc, data, size);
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
