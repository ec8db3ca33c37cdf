// Exporting a note as Unicode text, and as RTF (below): the 1 MB note of zvf_load.cpp (5,000 paragraphs of 8-bit text in five
// styles, tabs, labels, list markers) followed by the 100 x 10 table of table_load.cpp, loaded from its
// binary ZVF and written by the plain-text writer; and the same for a note twice that size.
//
// The peer is LibreOffice converting the same content to text in the same run: an HTML file that the
// fixture writes (the paragraphs, the marker's bullet, the tabs and labels as text, the table as an HTML
// table), converted with soffice --headless --infilter="HTML (StarWriter)" --convert-to "txt:Text
// (encoded):UTF8". LibreOffice parses another input format (HTML rather than ZVF), builds its own Writer
// document, and runs in a process of its own whose start-up alone varies by about a second; so its time is
// taken as one call on eight copies of the file minus one call on an empty file, each the best of three,
// divided by eight. It is measured once, when the first benchmark runs, with a profile of its own.
//
// Counters: "ours_ms" (load and write), "write_ms" (the write alone), "libreoffice_ms" (LibreOffice's net
// time for one file) and "ours_vs_libreoffice_pct" (the goal is at most 10); the doubled note reports
// "vs_single" (its best iteration's processor time over the single note's, the goal at most 2.2; on a
// busy machine run with --benchmark_repetitions and --benchmark_enable_random_interleaving=true so that
// both sizes meet the same load). "load_cpu_ms" and "write_cpu_ms" are the best iteration's processor
// time of either half. Without soffice the peer counters are left out.
#include "document/io/ZVDocX.h"
#include "document/io/ZVOfficeCnv.h"
#include "document/io/ZVRTFWriter.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVTextWriter.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "tests/support/FakeRegistry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>

using namespace qzr;

namespace {

constexpr int kParagraphs = 5000;

struct TNote {
  std::string Zvf;
  std::string Html;
};

std::string CellText(int r, int c) { return "Row " + std::to_string(r) + " column " + std::to_string(c) + " text"; }

// The note of zvf_load.cpp repeated `times` times, each copy followed by the table of table_load.cpp.
TNote MakeNote(TZVStyle& sheet, int times) {
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  doc.ZVFOptions = zvfoSaveBinary | zvfoSavePicturesBody;
  TNote note;
  note.Html = "<html><head><meta charset=\"utf-8\"></head><body>\n";
  for (int copy = 0; copy < times; ++copy) {
    for (int p = 0; p < kParagraphs; ++p) {
      std::string html = "<p>";
      int inPara = 0;
      if (p % 10 == 0) {
        doc.SetListMarker(-1, 0, 0, 1, p % 2, false);
        html += "\u00b7 ";
        ++inPara;
      }
      while (inPara < 4) {
        const int n = doc.CountItems();
        if (n % 7 == 3) {
          auto tab = std::make_unique<TZVTabItemInfo>(&doc);
          tab->ParaNo = inPara ? -1 : p % 2;
          doc.AppendItemObject({}, std::move(tab));
          html += "\t";
        } else if (n % 13 == 5) {
          auto label = std::make_unique<TZVLabelItemInfo>(&doc, n % 5, u"label");
          label->ParaNo = inPara ? -1 : p % 2;
          doc.AppendItemObject({}, std::move(label));
          html += "label";
        } else {
          const std::string text = "Item " + std::to_string(n) + " of a note that the viewer shows and searches..";
          doc.AppendTextItem(text, n % 5, inPara ? -1 : p % 2);
          html += text;
        }
        ++inPara;
      }
      note.Html += html + "</p>\n";
    }
    auto t = TZVTableItemInfo::CreateWithSize(100, 10, &doc);
    note.Html += "<table>\n";
    for (int r = 0; r < 100; ++r) {
      note.Html += "<tr>";
      for (int c = 0; c < 10; ++c) {
        t->GetCells(r, c)->ClearItems();
        t->GetCells(r, c)->AppendTextItem(CellText(r, c), 0, 0);
        note.Html += "<td>" + CellText(r, c) + "</td>";
      }
      note.Html += "</tr>\n";
    }
    note.Html += "</table>\n";
    doc.AppendItemObject({}, std::move(t));
  }
  note.Html += "</body></html>\n";
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  const std::vector<uint8_t> bytes = ms.ToBytes();
  note.Zvf.assign(bytes.begin(), bytes.end());
  return note;
}

// LibreOffice's net seconds for converting one file of html to the format (text unless given); 0 without
// soffice.
double LibreOfficeSeconds(const std::string& html, const std::string& convertTo = "txt:Text (encoded):UTF8") {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qzr_bench_export_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "out");
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += " '" + write("copy" + std::to_string(i) + ".html", html) + "'";
  const std::string empty = " '" + write("empty.html", "<html><body></body></html>\n") + "'";
  auto best = [&](const std::string& files) {
    double b = 1e9;
    for (int i = 0; i < 3; ++i) {
      const std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                              " --headless --infilter=\"HTML (StarWriter)\" --convert-to \"" + convertTo + "\""
                              " --outdir '" + (dir / "out").string() + "'" + files + " >/dev/null 2>&1";
      const auto a = std::chrono::steady_clock::now();
      if (std::system(cmd.c_str()) != 0) return 0.0;
      b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return b;
  };
  best(empty); // the first call makes the profile
  const double net = (best(eight) - best(empty)) / 8;
  std::filesystem::remove_all(dir);
  return net > 0 ? net : 0;
}

struct TFixture {
  TZVStyle Sheet;
  std::map<int, TNote> Notes;
  std::map<int, double> Peer;   // LibreOffice's seconds by size
  std::map<int, double> Ours;   // our seconds by size, the best iteration
  TFixture() {
    InitializeDocumentModel();
    Sheet.ListStyles()->AddStyle();
    for (int i = 0; i < 5; ++i) Sheet.TextStyles()->GetItem(i)->Unicode = false;
  }
  const TNote& Note(int times) {
    auto it = Notes.find(times);
    if (it == Notes.end()) it = Notes.emplace(times, MakeNote(Sheet, times)).first;
    return it->second;
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

// The calling thread's processor time in seconds: unlike the wall clock it leaves out the time the thread
// waits for a core, which on a shared machine would swamp the ratios between the note's sizes.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Loads the note of `times` copies and writes it with write (which answers the bytes written, or -1 for a
// failure) in every iteration; sets the counters against the peer's seconds and the single note's time.
template <class W>
void MeasureExport(benchmark::State& state, std::map<int, double>& peer, std::map<int, double>& ours,
                   const std::string& convertTo, const char* bytesCounter, W write) {
  TFixture& f = Fixture();
  const int times = static_cast<int>(state.range(0));
  const TNote& note = f.Note(times);
  if (!peer.count(times)) peer[times] = LibreOfficeSeconds(note.Html, convertTo);
  double total = 0, writing = 0, bestIteration = 1e9, bestLoadCpu = 1e9, bestWriteCpu = 1e9;
  int64_t bytes = 0;
  for (auto _ : state) {
    const double ca = ThreadCpuSeconds();
    const auto a = std::chrono::steady_clock::now();
    TZevoVeveZVData doc;
    doc.StyleSheet = &f.Sheet;
    TMemoryStream in;
    in.WriteBuffer(note.Zvf.data(), static_cast<int64_t>(note.Zvf.size()));
    in.SetPosition(0);
    TColor color = clNone;
    if (!ZVFLoadStream(doc, in, color, nullptr, nullptr, nullptr)) state.SkipWithError("the note did not load");
    const auto b = std::chrono::steady_clock::now();
    const double cb = ThreadCpuSeconds();
    bytes = write(doc);
    if (bytes < 0) state.SkipWithError("the write failed");
    const auto c = std::chrono::steady_clock::now();
    const double cc = ThreadCpuSeconds();
    const double s = std::chrono::duration<double>(c - a).count();
    total += s;
    writing += std::chrono::duration<double>(c - b).count();
    bestIteration = std::min(bestIteration, cc - ca);
    bestLoadCpu = std::min(bestLoadCpu, cb - ca);
    bestWriteCpu = std::min(bestWriteCpu, cc - cb);
  }
  const double n = static_cast<double>(state.iterations());
  // Over repetitions (run them interleaved for a fair ratio) the best of all counts.
  ours[times] = ours.count(times) ? std::min(ours[times], bestIteration) : bestIteration;
  state.counters["ours_ms"] = 1000 * total / n;
  state.counters["write_ms"] = 1000 * writing / n;
  state.counters["load_cpu_ms"] = 1000 * bestLoadCpu;
  state.counters["write_cpu_ms"] = 1000 * bestWriteCpu;
  state.counters[bytesCounter] = static_cast<double>(bytes);
  if (const double p = peer[times]; p > 0) {
    state.counters["libreoffice_ms"] = 1000 * p;
    state.counters["ours_vs_libreoffice_pct"] = 100 * (total / n) / p;
  }
  if (times == 2 && ours.count(1) && ours[1] > 0) state.counters["vs_single"] = bestIteration / ours[1];
}

void BM_UnicodeTextExport(benchmark::State& state) {
  TFixture& f = Fixture();
  MeasureExport(state, f.Peer, f.Ours, "txt:Text (encoded):UTF8", "text_bytes", [](TZevoVeveZVData& doc) -> int64_t {
    TMemoryStream out;
    if (!doc.TextWriteStream(u"", out, 80, false, false, true, true, 0, false)) return -1;
    return out.GetSize();
  });
}
BENCHMARK(BM_UnicodeTextExport)->Arg(1)->Arg(2)->ArgName("copies")->Unit(benchmark::kMillisecond);

// --- DocX ---
// The same notes saved as a DocX package by the view's writer (load, write, zip), against LibreOffice
// converting the same HTML to DocX ("MS Word 2007 XML") with the same net-time rule. LibreOffice writes its
// own richer package (settings, theme, web settings) from its own document model. Counters as above:
// "ours_vs_libreoffice_pct" (goal at most 10) and, for the doubled note, "vs_single" (goal at most 2.2).
std::map<int, double> GDocXPeer, GDocXOurs;

void BM_DocXExport(benchmark::State& state) {
  MeasureExport(state, GDocXPeer, GDocXOurs, "docx:MS Word 2007 XML", "docx_bytes", [](TZevoVeveZVData& doc) -> int64_t {
    TMemoryStream out;
    if (!DocXWritePackage(doc, out, false, clNone)) return -1;
    return out.GetSize();
  });
}
BENCHMARK(BM_DocXExport)->Arg(1)->Arg(2)->ArgName("copies")->Unit(benchmark::kMillisecond);

// ----- RTF -------------------------------------------------------------------------------------------------
// The same notes loaded and written by the RTF writer with the view's RTF options; the peer is LibreOffice
// converting the same HTML to RTF ("rtf"), timed as above. Counters as above, "rtf_bytes" for the output.
std::map<int, double> GRTFPeer, GRTFOurs;

void BM_RTFExport(benchmark::State& state) {
  MeasureExport(state, GRTFPeer, GRTFOurs, "rtf", "rtf_bytes", [](TZevoVeveZVData& doc) -> int64_t {
    doc.RTFOptions = ViewRTFOptions;
    TMemoryStream out;
    if (!doc.RTFWriteStream(out, u"", false, 0, clNone, nullptr, nullptr, true, false, nullptr)) return -1;
    return out.GetSize();
  });
}
BENCHMARK(BM_RTFExport)->Arg(1)->Arg(2)->ArgName("copies")->Unit(benchmark::kMillisecond);

// --- HTML ---------------------------------------------------------------------------------------------------
// The same note loaded and written by the HTML writer with CSS (css 1) or without (css 0), with the viewer's
// options, against LibreOffice converting the fixture's HTML file to HTML ("html:HTML (StarWriter)": it
// reads and writes HTML, where we read ZVF). Counters as for text; the peer's time is taken once per size.
std::map<int, double> GHTMLPeer, GHTMLOurs[2];

void BM_HTMLExport(benchmark::State& state) {
  const bool css = state.range(1) != 0;
  MeasureExport(state, GHTMLPeer, GHTMLOurs[css], "html:HTML (StarWriter)", "html_bytes", [css](TZevoVeveZVData& doc) -> int64_t {
    const TZVSaveOptions options =
        zvsoOverrideImages | zvsoNoHypertextImageBorders | zvsoImageSizes | zvsoUseCheckpointsNames | zvsoXHTML | zvsoUTF8;
    TMemoryStream out;
    int counter = 0;
    TColor current = clNone;
    const bool ok = css ? doc.HTMLCssWriteStream(out, u"", u"note", u"img", u"", u"", u"", options, clNone, current,
                                                 counter, 5, 5, 5, 5, nullptr, nullptr, nullptr)
                        : doc.HTMLWriteStream(out, u"", u"note", u"img", options, clNone, counter, 5, 5, 5, 5, nullptr,
                                              nullptr);
    return ok ? out.GetSize() : -1;
  });
}
BENCHMARK(BM_HTMLExport)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->ArgNames({"copies", "css"})
    ->Unit(benchmark::kMillisecond);

// ----- Text converters -------------------------------------------------------------------------------------
// The single note handed to a text converter by TZVOfficeConverter::ExportZevoVeve: the view's RTF written
// into the component's stream, then fed 4 KB at a time through the read callback to the stand-in converter
// library (tests/support/FakeConverter.c, listed by a fake registry), which writes what it receives to its
// file. The peer, in the same run, is the host's RTFSaveFile of the same note with the same RTF options,
// which writes the RTF straight to its file: no stream in between, no library to load, no hand-over.
// The host's RTFSaveStream into memory is timed as well ("rtf_stream_ms"): the RTF writing alone, which both
// share. All three are timed in alternation, the best of each. Counters: "ours_ms", "rtf_save_ms",
// "ours_vs_rtf_save" (the goal is at most 1.3), "rtf_stream_ms" and "ours_vs_rtf_stream".
void BM_OfficeConverterExport(benchmark::State& state) {
  TFixture& f = Fixture();
  const TNote& note = f.Note(1);
  TCustomZevoVeve view;
  view.SetStyle(&f.Sheet);
  view.RTFOptions() = ViewRTFOptions;
  TMemoryStream in;
  in.WriteBuffer(note.Zvf.data(), static_cast<int64_t>(note.Zvf.size()));
  in.SetPosition(0);
  if (!view.ZVFLoadStream(in)) state.SkipWithError("the note did not load");
  qzrtest::TFakeRegistry registry;
  registry.At(TZVOfficeConverter::ExportRegistryKey)
      .AddConverter(u"FakeCnv", u"Fake", Utf8ToUtf16(std::string(QZR_FAKECNV_DIR) + "/fakecnv.so"), u"rtf");
  TRegistryScope scope(registry);
  TZVOfficeConverter converter;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qzr_bench_office_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const UnicodeString ours = Utf8ToUtf16((dir / "converted.rtf").string());
  const UnicodeString peer = Utf8ToUtf16((dir / "saved.rtf").string());
  using TClock = std::chrono::steady_clock;
  auto seconds = [](TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  double bestOurs = 1e9, bestPeer = 1e9, bestStream = 1e9;
  for (auto _ : state) {
    const auto a = TClock::now();
    if (!converter.ExportZevoVeve(ours, view, 0)) state.SkipWithError("the export failed");
    const auto b = TClock::now();
    if (!view.RTFSaveFile(peer, false)) state.SkipWithError("the RTF save failed");
    const auto c = TClock::now();
    TMemoryStream rtf;
    if (!view.RTFSaveStream(rtf, false)) state.SkipWithError("the RTF save failed");
    const auto d = TClock::now();
    bestOurs = std::min(bestOurs, seconds(a, b));
    bestPeer = std::min(bestPeer, seconds(b, c));
    bestStream = std::min(bestStream, seconds(c, d));
  }
  state.counters["rtf_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "converted.rtf"));
  std::filesystem::remove_all(dir);
  state.counters["ours_ms"] = 1000 * bestOurs;
  state.counters["rtf_save_ms"] = 1000 * bestPeer;
  state.counters["ours_vs_rtf_save"] = bestOurs / bestPeer;
  state.counters["rtf_stream_ms"] = 1000 * bestStream;
  state.counters["ours_vs_rtf_stream"] = bestOurs / bestStream;
}
BENCHMARK(BM_OfficeConverterExport)->Unit(benchmark::kMillisecond);

} // namespace
