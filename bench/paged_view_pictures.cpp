// A note that starts with one picture far larger than the page, in the paged view offscreen: the note loaded from ZVF,
// formatted and its first screen painted at 100 %, then ten zoom steps through 10 % to 500 % (10, 25, 50,
// 75, 100, 150, 200, 300, 400, 500), each painting the 1000 x 800 viewport. The picture is 5,000 x 5,000
// pixels. In the same run, the peer: the same note and steps with a 500 x 500 picture. The goal: at most
// 2 times the peer.
//
// What the peer does differently: nothing but the picture's size; its picture converts and scales a
// hundredth of the pixels, so the ratio shows what the size costs (conversion once, one scaled copy per
// zoom below the picture's own size, above it only the visible part scaled by the painter).
//
// The document model starts as the viewer starts it, picture classes included: without the item classes
// the reader knows no picture record, and without the viewer's picture classes a PNG picture's record
// names an unknown class; either way the view would show the note without its picture.
//
// Times are CPU time of the whole process (Qt's image scaling may use worker threads), so that the figure
// holds on a loaded machine. The note is saved with its picture's body, as the viewer's files hold it: a
// note saved without bodies only names its pictures, and the view would show none.
//
// Every zoom step of the large picture costs at most 0.25 s of CPU: "max_step_cpu_ms", the costliest step of
// the large run (a step: the zoom set and the viewport painted), and "max_step_zoom", its zoom.
//
// Counters: "vs_500_pct" on the large run (its CPU time as a share of the peer's in the same iteration);
// "peak_rss_kb", the process's peak resident memory during that side's runs alone (the peak is reset
// before each side), and "peer_peak_rss_kb" beside it on the large run. "decode_vs_500_pct": decoding the
// large picture's PNG alone, once, as a share of the peer's whole run: the large note cannot be shown
// without decoding its 25 megapixels once, so no drawing path goes below this figure.
//
// BM_MainWindowZoom5000 takes the main window's own path: a knowledge base written as kbtool build writes
// it holds the note, the main window opens it and shows the note at the zoom of its argument (100: the
// window's own start; 50: the user picked 50 % before, so the picture is first shown at half its size),
// then the zoom menu's items step 75, 50, 25, 10 and back up to 500 % (25, 50, 75, 100, 150, 200, 500),
// each triggered as the user triggers it and the viewport repainted. Its peer: the same with the 500 x 500
// picture, in the same run. "max_step_cpu_ms" and "max_step_zoom" as above (the goal: at most 0.25 s);
// "first_step_cpu_ms": the median over the iterations of the first step (to 75 %) of the large run;
// "conversions": pictures converted or copied over the large run (a part of a picture converted alone for
// the paints that reach only it counts as one); "whole_passes": reads of the large
// picture's every pixel over the run (a conversion, a halving, a copy scaled from the whole); peak memory as
// above.
#include "app/ViewerPictures.h"
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/ZVQtCanvas.h"
#include "bench/ProcessCost.h"
#include "document/graphics/Graphics.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFWriter.h"
#include "widgets/SZevoVeveEdit.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace qzr;

namespace {

using qzrbench::ProcessCpuSeconds;
using qzrbench::ResetPeak;
using qzrbench::PeakKB;

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    InitializeDocumentLayout();
    RegisterViewerPictureClasses();
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::unique_ptr<TGraphic> Picture(int side) {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(side, side);
  for (int y = 0; y < side; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < side; ++x) {
      row[x * 4] = static_cast<uint8_t>(x);
      row[x * 4 + 1] = static_cast<uint8_t>(y);
      row[x * 4 + 2] = static_cast<uint8_t>(x ^ y);
    }
  }
  auto png = std::make_unique<TPngImage>();
  png->Assign(*b);
  return png;
}

// The picture, then a paragraph of text: as ZVF. The picture starts the first page, so that every step
// paints it: after a line of text it would not fit the rest of the first page and stand on the second,
// out of the viewport from 75 % on.
std::string MakeNote(int side) {
  TZVStyle sheet;
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveBinary;
  auto picture = std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), Picture(side));
  picture->ParaNo = 0;
  doc.AppendItemObject({}, std::move(picture));
  doc.AppendTextItem("A picture far larger than the page stands before this text.", 0, 0);
  NormalizeDocument(doc, 0, true);
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  std::string bytes(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  ms.ReadBuffer(bytes.data(), ms.GetSize());
  return bytes;
}

// The PNG file of the large picture.
const std::vector<uint8_t>& LargePng() {
  static const std::vector<uint8_t> bytes = Picture(5000)->SaveToBytes();
  return bytes;
}

const std::string& Note(int side) {
  static std::string small = MakeNote(500), large = MakeNote(5000);
  return side == 500 ? small : large;
}

bool ShowsPictureOf(TSZevoVeveEdit& view, int side) {
  TZevoVeveZVData& doc = view.Host().Data();
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (const TGraphic* g = doc.ItemObjectAt(i)->GetPicture(); g && g->GetWidth() == side && g->GetHeight() == side)
      return true;
  return false;
}

// The costliest zoom step of the last ShowAndZoom: its CPU seconds and its zoom.
double GMaxStep = 0;
int GMaxStepZoom = 0;
double GFirstStep = 0; // the main window's first step, from the zoom shown at first to 75 %

// Shows the note and zooms through the steps; CPU seconds taken.
double ShowAndZoom(int side) {
  App();
  const double start = ProcessCpuSeconds();
  TSZevoVeveEdit view;
  view.resize(1000, 800);
  TMemoryStream ms;
  const std::string& bytes = Note(side);
  ms.WriteBuffer(bytes.data(), bytes.size());
  ms.SetPosition(0);
  if (!view.LoadZVFFromStream(ms)) std::abort();
  view.Format();
  if (!ShowsPictureOf(view, side)) {
    std::fprintf(stderr, "the note lost its %d x %d picture on load\n", side, side);
    std::abort();
  }
  QImage screen(1000, 800, QImage::Format_ARGB32_Premultiplied);
  auto paint = [&] {
    QPainter painter(&screen);
    view.viewport()->render(&painter);
  };
  paint();
  GMaxStep = 0;
  for (int zoom : {10, 25, 50, 75, 100, 150, 200, 300, 400, 500}) {
    const double stepStart = ProcessCpuSeconds();
    view.SetZoomPercent(zoom);
    paint();
    if (const double step = ProcessCpuSeconds() - stepStart; step > GMaxStep) {
      GMaxStep = step;
      GMaxStepZoom = zoom;
    }
  }
  benchmark::DoNotOptimize(screen.bits());
  return ProcessCpuSeconds() - start;
}

void BM_HugePicture500(benchmark::State& state) {
  Note(500);
  ResetPeak();
  for (auto _ : state) {
    const double s = ShowAndZoom(500);
    state.SetIterationTime(s);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(PeakKB());
}
BENCHMARK(BM_HugePicture500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugePicture5000(benchmark::State& state) {
  double ours = 0, peer = 0, decode = 0, maxStep = 0;
  int maxStepZoom = 0;
  long oursPeak = 0, peerPeak = 0;
  Note(500);
  Note(5000);
  LargePng();
  for (auto _ : state) {
    state.PauseTiming();
    {
      const double start = ProcessCpuSeconds();
      TPngImage png;
      png.LoadFromBytes(LargePng());
      decode += ProcessCpuSeconds() - start;
    }
    ResetPeak();
    peer += ShowAndZoom(500);
    peerPeak = std::max(peerPeak, PeakKB());
    ResetPeak();
    state.ResumeTiming();
    const double s = ShowAndZoom(5000);
    oursPeak = std::max(oursPeak, PeakKB());
    ours += s;
    if (GMaxStep > maxStep) {
      maxStep = GMaxStep;
      maxStepZoom = GMaxStepZoom;
    }
    state.SetIterationTime(s);
  }
  state.counters["vs_500_pct"] = peer > 0 ? 100.0 * ours / peer : 0;
  state.counters["decode_vs_500_pct"] = peer > 0 ? 100.0 * decode / peer : 0;
  state.counters["max_step_cpu_ms"] = 1000 * maxStep;
  state.counters["max_step_zoom"] = maxStepZoom;
  state.counters["peak_rss_kb"] = static_cast<double>(oursPeak);
  state.counters["peer_peak_rss_kb"] = static_cast<double>(peerPeak);
}
BENCHMARK(BM_HugePicture5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A knowledge base of one folder holding the note with the picture of the given side, as kbtool build
// writes it: records in tree order.
struct TPictureFile {
  std::filesystem::path Dir;
  std::string Path;
  int Side;
  explicit TPictureFile(int side) : Side(side) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrzoom-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    Path = (Dir / "picture.qzr").string();
    TKBWriter writer(Path, {});
    TKBNode folder;
    folder.ID = 1;
    folder.Name = u"Pictures";
    writer.AddNode(folder);
    TKBNode note;
    note.ID = 2;
    note.ParentID = 1;
    note.Typ = kbnNote;
    note.Name = u"Picture";
    note.HasText = true;
    const std::string& zvf = Note(side);
    note.Text.assign(zvf.begin(), zvf.end());
    writer.AddNode(note);
    writer.Finish();
  }
  ~TPictureFile() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

// The main window shows the note of the file and the zoom menu steps through its items; CPU seconds taken.
// GMaxStep and GMaxStepZoom as for ShowAndZoom.
double MainWindowZoom(const TPictureFile& file, int shownAt) {
  App();
  const double start = ProcessCpuSeconds();
  TProgramUnits units;
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  auto main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
  main->resize(1000, 1200);
  main->show();
  if (!main->FileForm->OpenFile(Utf8ToUtf16(file.Path), u"0", {})) std::abort();
  static constexpr int kPercents[] = {10, 25, 50, 75, 100, 150, 200, 500}; // the zoom menu's items in order
  auto item = [](int zoom) { return static_cast<int>(std::find(std::begin(kPercents), std::end(kPercents), zoom) - kPercents); };
  // The zoom item checked before the note is shown applies to it as it loads.
  main->ZoomItems[item(shownAt)]->setChecked(true);
  main->ShowNode(u"2");
  TSZevoVeveEdit& view = *main->EditForm->SZViewEdit;
  if (!ShowsPictureOf(view, file.Side)) std::abort();
  // The offscreen platform exposes no window: the viewport paints into an image of its size, through its
  // own paint event.
  QImage screen(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  auto paint = [&] {
    QPainter painter(&screen);
    view.viewport()->render(&painter);
  };
  if (view.ZoomPercent() != shownAt) std::abort();
  paint();
  GMaxStep = 0;
  GFirstStep = -1;
  for (int zoom : {75, 50, 25, 10, 25, 50, 75, 100, 150, 200, 500}) {
    const double stepStart = ProcessCpuSeconds();
    main->ZoomItems[item(zoom)]->trigger();
    if (view.ZoomPercent() != zoom) std::abort();
    paint();
    if (GFirstStep < 0) GFirstStep = ProcessCpuSeconds() - stepStart;
    if (const double step = ProcessCpuSeconds() - stepStart; step > GMaxStep) {
      GMaxStep = step;
      GMaxStepZoom = zoom;
    }
  }
  benchmark::DoNotOptimize(screen.bits());
  main.reset();
  return ProcessCpuSeconds() - start;
}

void BM_MainWindowZoom5000(benchmark::State& state) {
  TPictureFile small(500), large(5000);
  double maxStep = 0;
  int maxStepZoom = 0;
  long oursPeak = 0, peerPeak = 0;
  int64_t conversions = 0, passes = 0;
  std::vector<double> firstSteps;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    MainWindowZoom(small, static_cast<int>(state.range(0)));
    peerPeak = std::max(peerPeak, PeakKB());
    ResetPeak();
    state.ResumeTiming();
    const int64_t before = ZVQtPictureConversions(), passesBefore = ZVQtWholePicturePasses();
    const double s = MainWindowZoom(large, static_cast<int>(state.range(0)));
    firstSteps.push_back(GFirstStep);
    conversions = ZVQtPictureConversions() - before;
    passes = ZVQtWholePicturePasses() - passesBefore;
    oursPeak = std::max(oursPeak, PeakKB());
    if (GMaxStep > maxStep) {
      maxStep = GMaxStep;
      maxStepZoom = GMaxStepZoom;
    }
    state.SetIterationTime(s);
  }
  state.counters["max_step_cpu_ms"] = 1000 * maxStep;
  state.counters["max_step_zoom"] = maxStepZoom;
  std::sort(firstSteps.begin(), firstSteps.end());
  state.counters["first_step_cpu_ms"] = firstSteps.empty() ? 0 : 1000 * firstSteps[firstSteps.size() / 2];
  state.counters["conversions"] = static_cast<double>(conversions);
  state.counters["whole_passes"] = static_cast<double>(passes);
  state.counters["peak_rss_kb"] = static_cast<double>(oursPeak);
  state.counters["peer_peak_rss_kb"] = static_cast<double>(peerPeak);
}
BENCHMARK(BM_MainWindowZoom5000)->Arg(100)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
