// A note that is one long paragraph, shown, typed into and copied in the paged view, offscreen, through the
// view's own entry points and key events (ZVF load, normalising, formatting, painting the first page;
// key presses with the view's re-format and caret; Select All, then the clipboard copy of every format the
// view puts there). Each step's CPU time is timed for a paragraph of 2 MB of text against the same steps
// on a paragraph of 2 KB in the same run: the peer is the same view with the same styles and page, and it
// differs only in the paragraph's length (1,000 times shorter), so whatever in a step grows with the
// paragraph shows as the ratio. Goals: 100 characters typed into the 2 MB paragraph cost at most 5 times
// what they cost in the 2 KB one, and showing, one character typed, and Select All + Copy each stay under
// 200 ms of CPU.
//
// The long note: about 1,000 A4 pages of ordinary paragraphs, selected as the viewer shows a note (load,
// normalise, format, paint the first page) with formatting in steps (the viewer's fast formatting: the
// pages in view first) against the same view formatting the whole note before it paints (the peer here:
// the same code with formatting in steps off; it differs only in formatting everything up front). Goal:
// the first page painted within 0.5 s of CPU. Counters: "first_page_cpu_ms", "whole_cpu_ms", the pages.
//
// Peak memory: each case resets the process's peak resident size before it starts (/proc/self/clear_refs)
// and reports the peak it reached ("peak_mb") beside the time. The last case loads, shows and scrolls
// through a paragraph of 50 MB ("bad input": it must stay bounded, in proportion to the text).
#include "bench/ProcessCost.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVSelection.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Classes.h"
#include "widgets/SZevoVeveEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <ctime>
#include <fstream>
#include <map>
#include <string>

using namespace qzr;

namespace {

using qzrbench::ProcessCpuSeconds;
using qzrbench::TrimAndResetPeak;
using qzrbench::PeakMB;

// Words of 1 to 11 letters with the blanks after them, units long.
std::u16string Words(size_t units) {
  std::u16string s;
  s.reserve(units + 16);
  unsigned seed = 7;
  while (s.size() < units) {
    seed = seed * 1103515245u + 12345u;
    const int length = 1 + static_cast<int>((seed >> 16) % 11);
    for (int i = 0; i < length; ++i) s += static_cast<char16_t>(u'a' + (seed >> (i % 16)) % 26);
    s += u' ';
  }
  s.resize(units);
  return s;
}

// The note as ZVF: a heading paragraph, then one paragraph of text bytes in 8-bit text (one byte a
// character), then a closing line.
std::string MakeNote(size_t bytes) {
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.ZVFOptions() = zvfoSaveTextStyles | zvfoSaveParaStyles;
  TZevoVeveZVData& doc = host.Data();
  doc.AppendTextItem("A long paragraph", 0, 0);
  const std::u16string words = Words(bytes);
  std::string text(words.size(), ' ');
  for (size_t i = 0; i < words.size(); ++i) text[i] = static_cast<char>(words[i]);
  doc.AppendTextItem(text, 0, 0);
  doc.AppendTextItem("The end.", 0, 0);
  TMemoryStream ms;
  host.ZVFSaveStream(ms, false);
  const auto b = ms.ToBytes();
  return std::string(b.begin(), b.end());
}

// A view showing the note, first page painted.
struct TShown {
  TSZevoVeveEdit View;
  // inSteps: the viewer's fast formatting (the pages in view first, the rest in idle time).
  explicit TShown(const std::string& zvf, bool inSteps = true) {
    View.FormatInSteps = inSteps;
    View.resize(900, 700);
    View.show();
    TMemoryStream ms;
    ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
    ms.SetPosition(0);
    View.BeginUpdate();
    View.LoadZVFFromStream(ms);
    NormalizeDocument(View.Host().Data(), 0, true);
    View.Format();
    View.EndUpdate();
    View.viewport()->repaint();
  }
  // What idle time formats after the first pages (the user reads a moment before typing).
  void FormatRest() { View.FormatAll(); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&View, &press);
    View.viewport()->repaint();
  }
};

// About 1,000 pages: 16,000 paragraphs of about 400 characters, every 50th in another style.
std::string MakeLongNote() {
  TZVStyle sheet;
  while (sheet.TextStyles()->Count() < 2) sheet.TextStyles()->Add();
  sheet.TextStyles()->GetItem(1)->Size = 14;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.ZVFOptions() = zvfoSaveTextStyles | zvfoSaveParaStyles;
  TZevoVeveZVData& doc = host.Data();
  const std::u16string words = Words(400 * 64);
  for (int p = 0; p < 16000; ++p)
    doc.AppendUnicodeTextItem(words.substr(static_cast<size_t>(p % 64) * 400, 400), p % 50 ? 0 : 1, 0);
  TMemoryStream ms;
  host.ZVFSaveStream(ms, false);
  const auto b = ms.ToBytes();
  return std::string(b.begin(), b.end());
}

const std::string& Note(size_t bytes) {
  static std::map<size_t, std::string> notes;
  std::string& n = notes[bytes];
  if (n.empty()) n = MakeNote(bytes);
  return n;
}

constexpr size_t kLong = 2 << 20;
constexpr size_t kShort = 2 << 10;
constexpr int kTyped = 100;

// Showing the note as the viewer does: load, normalise, format the pages in view, paint the first page.
void BM_ShowLongVsShortParagraph(benchmark::State& state) {
  double longCpu = 0, shortCpu = 0, peak = 0;
  int pages = 0;
  // The notes are made before the clock runs: showing is timed, not making them.
  const std::string& longNote = Note(kLong);
  const std::string& shortNote = Note(kShort);
  for (auto _ : state) {
    TrimAndResetPeak();
    double t0 = ProcessCpuSeconds();
    {
      TShown shown(longNote);
      longCpu += ProcessCpuSeconds() - t0;
      pages = shown.View.PageCount();
    }
    peak = PeakMB();
    t0 = ProcessCpuSeconds();
    { TShown shown(shortNote); }
    shortCpu += ProcessCpuSeconds() - t0;
  }
  state.counters["pages"] = pages;
  state.counters["long_cpu_ms"] = 1000 * longCpu / double(state.iterations());
  state.counters["short_cpu_ms"] = 1000 * shortCpu / double(state.iterations());
  state.counters["peak_mb"] = peak;
}

// Typing: the caret in the middle of the paragraph, kTyped letters as key presses, each followed by the
// viewport's repaint.
void BM_TypingLongVsShortParagraph(benchmark::State& state) {
  double longCpu = 0, shortCpu = 0, peak = 0;
  auto typeInto = [](TShown& shown) {
    shown.FormatRest();
    TZevoVeveZVData& doc = shown.View.Host().Data();
    shown.View.SetSelectionBounds(1, doc.ItemTextLengthAt(1) / 2, 1, doc.ItemTextLengthAt(1) / 2);
    const double t0 = ProcessCpuSeconds();
    for (int i = 0; i < kTyped; ++i) shown.Key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    return ProcessCpuSeconds() - t0;
  };
  for (auto _ : state) {
    {
      TShown shown(Note(kLong));
      TrimAndResetPeak();
      longCpu += typeInto(shown);
      peak = PeakMB();
    }
    TShown shown(Note(kShort));
    shortCpu += typeInto(shown);
  }
  state.counters["long_ms_per_key"] = 1000 * longCpu / double(state.iterations()) / kTyped;
  state.counters["short_ms_per_key"] = 1000 * shortCpu / double(state.iterations()) / kTyped;
  state.counters["long_vs_short_pct"] = shortCpu > 0 ? 100.0 * longCpu / shortCpu : 0;
  state.counters["peak_mb"] = peak;
}

// Select All and Copy (Ctrl+A, Ctrl+C).
void BM_SelectAllCopyLongVsShortParagraph(benchmark::State& state) {
  double longCpu = 0, shortCpu = 0, peak = 0;
  auto copy = [](TShown& shown) {
    shown.FormatRest();
    const double t0 = ProcessCpuSeconds();
    shown.Key(Qt::Key_A, Qt::ControlModifier);
    shown.Key(Qt::Key_C, Qt::ControlModifier);
    return ProcessCpuSeconds() - t0;
  };
  for (auto _ : state) {
    {
      TShown shown(Note(kLong));
      TrimAndResetPeak();
      longCpu += copy(shown);
      peak = PeakMB();
    }
    TShown shown(Note(kShort));
    shortCpu += copy(shown);
  }
  state.counters["long_cpu_ms"] = 1000 * longCpu / double(state.iterations());
  state.counters["short_cpu_ms"] = 1000 * shortCpu / double(state.iterations());
  state.counters["peak_mb"] = peak;
}

// Bad input: 50 MB in one paragraph, loaded, shown, scrolled a screen at a time for 50 screens, then to the
// last page. The load (the ZVF reader's) and the view's part are measured apart: "load_peak_mb" with the
// note's ZVF bytes in a memory stream, then "view_peak_mb" from the shown note on (formatting, painting,
// scrolling).
void BM_ShowAndScrollFiftyMegabyteParagraph(benchmark::State& state) {
  double loadCpu = 0, viewCpu = 0, loadPeak = 0, viewPeak = 0;
  int pages = 0;
  size_t zvfBytes = 0;
  for (auto _ : state) {
    TSZevoVeveEdit view;
    view.FormatInSteps = true;
    view.resize(900, 700);
    view.show();
    std::string zvf = MakeNote(50 << 20); // made before the clock runs and the peak is reset
    zvfBytes = zvf.size();
    TrimAndResetPeak();
    double t0 = ProcessCpuSeconds();
    {
      TMemoryStream ms;
      ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
      ms.SetPosition(0);
      std::string().swap(zvf);
      view.LoadZVFFromStream(ms);
      NormalizeDocument(view.Host().Data(), 0, true);
    }
    loadCpu += ProcessCpuSeconds() - t0;
    loadPeak = PeakMB();
    TrimAndResetPeak();
    t0 = ProcessCpuSeconds();
    view.Format();
    view.viewport()->repaint();
    QScrollBar* bar = view.verticalScrollBar();
    for (int i = 0; i < 50; ++i) {
      bar->setValue(bar->value() + bar->pageStep());
      view.viewport()->repaint();
    }
    bar->setValue(bar->maximum());
    view.viewport()->repaint();
    viewCpu += ProcessCpuSeconds() - t0;
    pages = view.PageCount();
    viewPeak = PeakMB();
  }
  state.counters["pages"] = pages;
  state.counters["load_cpu_ms"] = 1000 * loadCpu / double(state.iterations());
  state.counters["view_cpu_ms"] = 1000 * viewCpu / double(state.iterations());
  state.counters["zvf_mb"] = double(zvfBytes) / (1 << 20);
  state.counters["load_peak_mb"] = loadPeak;
  state.counters["view_peak_mb"] = viewPeak;
}

void BM_LongNoteFirstPageVsWhole(benchmark::State& state) {
  static const std::string note = MakeLongNote();
  double stepped = 0, whole = 0, peakStepped = 0, peakWhole = 0;
  int pages = 0;
  for (auto _ : state) {
    TrimAndResetPeak();
    double t0 = ProcessCpuSeconds();
    {
      TShown shown(note, true);
      stepped += ProcessCpuSeconds() - t0;
      peakStepped = PeakMB();
    }
    TrimAndResetPeak();
    t0 = ProcessCpuSeconds();
    {
      TShown shown(note, false);
      whole += ProcessCpuSeconds() - t0;
      pages = shown.View.PageCount();
      peakWhole = PeakMB();
    }
  }
  state.counters["pages"] = pages;
  state.counters["first_page_cpu_ms"] = 1000 * stepped / double(state.iterations());
  state.counters["whole_cpu_ms"] = 1000 * whole / double(state.iterations());
  state.counters["peak_mb"] = peakStepped;
  state.counters["whole_peak_mb"] = peakWhole;
}

} // namespace

BENCHMARK(BM_LongNoteFirstPageVsWhole)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ShowLongVsShortParagraph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TypingLongVsShortParagraph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectAllCopyLongVsShortParagraph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShowAndScrollFiftyMegabyteParagraph)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializeDocumentLayout();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
