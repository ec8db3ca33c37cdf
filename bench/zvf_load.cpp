// Loading a 1 MB ZVF note of 20,000 items (5 text styles, 5,000 paragraphs, tabs, labels and list markers)
// in its text and its binary form, next to libxml2 building the tree of the same items as XML (an element
// with three attributes per item) in the same iterations. Counters: bytes and items per second of the ZVF
// load, and "zvf_vs_xml_pct", the load's time as a share of the parse (the goal is at most 100).
//
// BM_LongNoteLoadVsXml: a note of 1,000 A4 pages as the viewer's files hold long notes (kbtool's text
// form: 40 paragraphs a page, about 150 characters each, a header line and a line of hexadecimal UTF-16 a
// paragraph, 40,000 text items in all) loaded from its file into a document host set as the note viewer
// sets its own (style sheet, options, style templates), next to libxml2 reading an XML file of the same
// size (xmlReadFile into a tree): an element a paragraph, as many bytes as its record, its content the same
// hexadecimal text. Each side runs in a child process of its own (this program with --zvf or --xml) that
// loads its file three times and answers its fastest load and its own peak resident memory (getrusage).
// What the peer does differently: libxml2 keeps each element's text as it stands (UTF-8 it checks, copies
// and keeps), where the reader decodes the hexadecimal into UTF-16, checks every header's style and
// paragraph against the style sheet and makes and places an item a line. Counters: "vs_xml" (the goal is
// at most 2), both peaks, both file sizes. Both files are warm in the page cache.
#include "bench/ChildProcess.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// ---- A long note, whole process -------------------------------------------------------------------------

constexpr int kPages = 1000, kParagraphsPerPage = 40, kChildLoads = 3;

struct TLongNoteFiles {
  std::filesystem::path Dir;
  std::string Zvf, Xml;
  TLongNoteFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrlongnote-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    std::string text;
    for (int p = 0; p < kPages * kParagraphsPerPage; ++p)
      text += (p ? "\n" : "") + ("Paragraph " + std::to_string(p)) +
              " of a long note, long enough to wrap once on the width of an A4 page at the viewer's margins, "
              "with words of several lengths.";
    const std::vector<uint8_t> zvf = TextNoteZVF(text);
    Zvf = (Dir / "note.zvf").string();
    std::ofstream(Zvf, std::ios::binary).write(reinterpret_cast<const char*>(zvf.data()), std::streamsize(zvf.size()));
    // The same records as elements of the same size: the version line as the root's attributes, a text
    // record's save mode as its element's attribute, its line as the content.
    std::string xml = "<?xml version=\"1.0\"?>\n<zvf v=\"1\" s=\"3\" u=\"1\">\n";
    std::string_view rest(reinterpret_cast<const char*>(zvf.data()), zvf.size());
    rest.remove_prefix(rest.find('\n') + 1); // the version line
    while (!rest.empty()) {
      const size_t headerEnd = rest.find("\r\n");
      const size_t lineEnd = rest.find("\r\n", headerEnd + 2);
      xml += "<p m=\"3\">";
      xml += rest.substr(headerEnd + 2, lineEnd - headerEnd - 2);
      xml += "</p>\r\n";
      rest.remove_prefix(lineEnd + 2);
    }
    xml += "</zvf>\n";
    Xml = (Dir / "note.xml").string();
    std::ofstream(Xml, std::ios::binary).write(xml.data(), std::streamsize(xml.size()));
  }
  ~TLongNoteFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

TLongNoteFiles& LongNote() {
  static TLongNoteFiles files;
  return files;
}

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The children: the fastest of kChildLoads loads, the items (or elements) read, the process's peak.
int ZvfChild(const char* path) {
  InitializeDocumentModel();
  double best = 1e9;
  int items = 0;
  {
    // The sheet and the settings of the note viewer's host.
    TZVStyle sheet;
    TCustomZevoVeve host;
    host.SetStyle(&sheet);
    TZevoVeveZVData& data = host.Data();
    data.UseStyleTemplates = true;
    data.ControlOptions = zvoAllowSelection | zvoTagsArePChars | zvoShowItemHints | zvoCtrlJumps | zvoWantTabs;
    data.ZVFOptions = zvfoSaveControlsBody | zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls |
                      zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero | zvfoSaveBinary | zvfoSaveBack |
                      zvfoLoadBack | zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveLayout | zvfoLoadLayout |
                      zvfoSaveDocProperties | zvfoLoadDocProperties;
    for (int i = 0; i < kChildLoads; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!host.ZVFLoadFile(Utf8ToUtf16(path))) return 1;
      best = std::min(best, SecondsSince(t0));
      items = data.CountItems();
    }
  }
  FinalizeDocumentModel();
  qzrbench::PrintChildReport(items, best);
  return 0;
}

int XmlChild(const char* path) {
  double best = 1e9;
  int items = 0;
  for (int i = 0; i < kChildLoads; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    xmlDocPtr x = xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!x) return 1;
    best = std::min(best, SecondsSince(t0));
    items = 0;
    for (xmlNodePtr n = xmlDocGetRootElement(x)->children; n; n = n->next) items += n->type == XML_ELEMENT_NODE;
    xmlFreeDoc(x);
  }
  qzrbench::PrintChildReport(items, best);
  return 0;
}

void BM_LongNoteLoadVsXml(benchmark::State& state) {
  const TLongNoteFiles& files = LongNote();
  double zvf = 0, xml = 0;
  long zvfPeak = 0, xmlPeak = 0;
  for (auto _ : state) {
    const qzrbench::TChildReport a = qzrbench::RunChild("--zvf '" + files.Zvf + "'");
    const qzrbench::TChildReport b = qzrbench::RunChild("--xml '" + files.Xml + "'");
    if (a.Count != kPages * kParagraphsPerPage || b.Count != a.Count) {
      state.SkipWithError("a child failed or read the wrong number of items");
      break;
    }
    state.SetIterationTime(a.Seconds);
    zvf += a.Seconds;
    xml += b.Seconds;
    zvfPeak = std::max(zvfPeak, a.PeakKB);
    xmlPeak = std::max(xmlPeak, b.PeakKB);
  }
  const double n = double(state.iterations());
  state.counters["pages"] = kPages;
  state.counters["zvf_bytes"] = double(std::filesystem::file_size(files.Zvf));
  state.counters["xml_bytes"] = double(std::filesystem::file_size(files.Xml));
  state.counters["xml_ms"] = n > 0 ? 1000 * xml / n : 0;
  state.counters["vs_xml"] = xml > 0 ? zvf / xml : 0;
  state.counters["peak_kb"] = double(zvfPeak);
  state.counters["xml_peak_kb"] = double(xmlPeak);
}
BENCHMARK(BM_LongNoteLoadVsXml)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

// The children run without the benchmark library; every other start runs the benchmarks.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--zvf") == 0) return ZvfChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--xml") == 0) return XmlChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
