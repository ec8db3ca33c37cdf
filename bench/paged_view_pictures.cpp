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
#include "app/ViewerPictures.h"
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

} // namespace
