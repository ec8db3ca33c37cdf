// Loading a 1 MB ZVF note of 20,000 items (5 text styles, 5,000 paragraphs, tabs, labels and list markers)
// in its text and its binary form, next to libxml2 building the tree of the same items as XML (an element
// with three attributes per item) in the same iterations. Counters: bytes and items per second of the ZVF
// load, and "zvf_vs_xml_pct", the load's time as a share of the parse (the goal is at most 100).
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVStartup.h"
#include "document/style/ZVStyle.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <string>

using namespace qzr;

namespace {

constexpr int kParagraphs = 5000;

struct TNote {
  std::string Zvf;
  std::string Xml;
  int Items = 0;
};

TNote MakeNote(TZVStyle& sheet, bool binary) {
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  doc.ZVFOptions = binary ? zvfoSaveBinary : 0;
  TNote note;
  note.Xml = "<?xml version=\"1.0\"?><note>";
  auto xml = [&](int kind, int style, int para, const std::string& text) {
    note.Xml += "<i k=\"" + std::to_string(kind) + "\" s=\"" + std::to_string(style) + "\" p=\"" +
                std::to_string(para) + "\">" + text + "</i>";
  };
  for (int p = 0; p < kParagraphs; ++p) {
    int inPara = 0;
    if (p % 10 == 0) {
      doc.SetListMarker(-1, 0, 0, 1, p % 2, false);
      xml(-11, 0, p % 2, "");
      ++inPara;
    }
    while (inPara < 4) {
      const int n = doc.CountItems();
      if (n % 7 == 3) {
        auto tab = std::make_unique<TZVTabItemInfo>(&doc);
        tab->ParaNo = inPara ? -1 : p % 2;
        doc.AppendItemObject({}, std::move(tab));
        xml(-12, 0, p % 2, "");
      } else if (n % 13 == 5) {
        auto label = std::make_unique<TZVLabelItemInfo>(&doc, n % 5, u"label");
        label->ParaNo = inPara ? -1 : p % 2;
        doc.AppendItemObject({}, std::move(label));
        xml(-200, n % 5, p % 2, "label");
      } else {
        const std::string text = "Item " + std::to_string(n) + " of a note that the viewer shows and searches..";
        doc.AppendTextItem(text, n % 5, inPara ? -1 : p % 2);
        xml(0, n % 5, p % 2, text);
      }
      ++inPara;
    }
  }
  note.Xml += "</note>";
  note.Items = doc.CountItems();
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  note.Zvf.resize(static_cast<size_t>(ms.GetSize()));
  ms.SetPosition(0);
  ms.ReadBuffer(note.Zvf.data(), ms.GetSize());
  return note;
}

void BM_ZvfLoadVsXml(benchmark::State& state) {
  InitializeDocumentModel();
  {
    TZVStyle sheet;
    sheet.ListStyles()->AddStyle();
    for (int i = 0; i < 5; ++i) sheet.TextStyles()->GetItem(i)->Unicode = false; // 8-bit text: a 1 MB note
    const TNote note = MakeNote(sheet, state.range(0) != 0);
    TZevoVeveZVData doc;
    doc.StyleSheet = &sheet;
    double zvf = 0, xml = 0;
    for (auto _ : state) {
      auto a = std::chrono::steady_clock::now();
      TMemoryStream ms;
      ms.WriteBuffer(note.Zvf.data(), static_cast<int64_t>(note.Zvf.size()));
      ms.SetPosition(0);
      TColor color = clNone;
      if (!ZVFLoadStream(doc, ms, color, nullptr, nullptr, nullptr)) state.SkipWithError("the note did not load");
      benchmark::DoNotOptimize(doc.CountItems());
      auto b = std::chrono::steady_clock::now();
      xmlDocPtr x = xmlReadMemory(note.Xml.data(), static_cast<int>(note.Xml.size()), "n.xml", nullptr, XML_PARSE_NONET);
      benchmark::DoNotOptimize(x);
      xmlFreeDoc(x);
      auto c = std::chrono::steady_clock::now();
      zvf += std::chrono::duration<double>(b - a).count();
      xml += std::chrono::duration<double>(c - b).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["zvf_MB_per_s"] = zvf > 0 ? n * double(note.Zvf.size()) / zvf / 1e6 : 0;
    state.counters["zvf_items_per_s"] = zvf > 0 ? n * note.Items / zvf : 0;
    state.counters["xml_MB_per_s"] = xml > 0 ? n * double(note.Xml.size()) / xml / 1e6 : 0;
    state.counters["zvf_bytes"] = double(note.Zvf.size());
    state.counters["items"] = note.Items;
    state.counters["zvf_vs_xml_pct"] = xml > 0 ? 100.0 * zvf / xml : 0;
  }
  FinalizeDocumentModel();
}
BENCHMARK(BM_ZvfLoadVsXml)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);

} // namespace
