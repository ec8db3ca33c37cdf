// Showing notes in the viewer, offscreen: from the tree's focus reaching the main window (ShowNode, what a
// focus change calls) to the first page painted in the note view, for 100 notes of 1 to 20 A4 pages in a
// 10,000-note knowledge base. In the same run, the peer does the same work directly: the note's TXT BLOB
// read through a table component positioned by "ByID", the ZVF loaded into a document host, normalised,
// formatted on A4 pages on the same measuring canvas, and page 1 painted into an image of the page's size.
//
// What the peer does differently: it has no forms, no main window and no view: no screen-update switch,
// no clearing of the old note, no zoom or page settings applied after the load, no action states, no
// scroll ranges, and it paints the whole page into an image where the viewer paints the part of the page
// its viewport shows.
//
// Counter "viewer_vs_direct_pct" on the viewer's run: its time as a share of the peer's in the same
// iteration (the goal is at most 120). "peak_kb": the process's peak resident memory, both sides together
// (they share the process and the open file).
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/SZevoVeveEdit.h"
#include "widgets/ZVQtCanvas.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr int kFolders = 100, kNotesPerFolder = 100, kShown = 100;
constexpr int kParagraphsPerPage = 40; // paragraphs of about two lines each

struct TBenchFile {
  std::filesystem::path Dir;
  std::string Path;
  std::vector<int32_t> Shown; // the notes shown, every 100th
  TBenchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrview-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    Dir = pattern;
    Path = (Dir / "notes.qzr").string();
    TKBWriter writer(Path, {});
    int32_t id = 1;
    int shown = 0;
    for (int f = 0; f < kFolders; ++f) {
      TKBNode folder;
      folder.ID = id++;
      folder.Idx = f;
      folder.Name = u"Folder " + IntToStr(f);
      writer.AddNode(folder);
      for (int n = 0; n < kNotesPerFolder; ++n) {
        TKBNode note;
        note.ID = id++;
        note.ParentID = folder.ID;
        note.Idx = n;
        note.Typ = kbnNote;
        note.Name = u"Note " + IntToStr(note.ID);
        note.HasText = true;
        std::string text;
        if (n == 50) {
          // 1 to 20 pages.
          const int pages = shown++ % 20 + 1;
          for (int p = 0; p < pages * kParagraphsPerPage; ++p)
            text += "Paragraph " + std::to_string(p) + " of note " + std::to_string(note.ID) +
                    ", long enough to wrap once on the width of an A4 page at the viewer's margins, with words "
                    "of several lengths.\n";
          Shown.push_back(note.ID);
        } else {
          text = "A short note.";
        }
        note.Text = TextNoteZVF(text);
        writer.AddNode(note);
      }
    }
    writer.Finish();
  }
  ~TBenchFile() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

TBenchFile& File() {
  static TBenchFile file;
  return file;
}

struct TViewer {
  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  std::unique_ptr<TMainForm> Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
  TViewer() {
    Main->resize(1000, 1200);
    Main->show();
    if (!Main->FileForm->OpenFile(Utf8ToUtf16(File().Path), u"0", {}))
      std::abort();
  }
  ~TViewer() { Main.reset(); }
  // Shows every note of the run once and paints its first page; the number of pages shown.
  int ShowAll() {
    int pages = 0;
    for (int32_t id : File().Shown) {
      Main->ShowNode(IntToStr(id));
      TSZevoVeveEdit& view = *Main->EditForm->SZViewEdit;
      view.viewport()->repaint();
      pages += view.PageCount();
    }
    Main->ShowNode(UnicodeString());
    return pages;
  }
};

struct TDirect {
  TVDBSession Session{nullptr};
  TVDBDatabase Database{nullptr};
  TVDBTable Node;
  std::shared_ptr<TZVQtFontCache> Fonts = NewZVQtFontCache();
  QImage Page{794, 1123, QImage::Format_RGB32};
  TZVStyle Sheet;
  TCustomZevoVeve Host;
  TDirect() {
    Host.SetStyle(&Sheet);
    Host.Data().ZVFOptions = zvfoLoadBack | zvfoLoadLayout | zvfoLoadDocProperties | zvfoIgnoreUnknownPicFmt |
                             zvfoIgnoreUnknownCtrls | zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero;
    Host.Data().UseStyleTemplates = true;
    Session.SetSessionName(u"BenchDirect");
    Session.SetActive(true);
    Database.ReadOnly = true;
    Database.SetDatabaseName(u"BenchDirectDb");
    Database.SetDatabaseFileName(Utf8ToUtf16(File().Path));
    Database.SetSessionName(u"BenchDirect");
    Database.Open();
    Node.SetSessionName(u"BenchDirect");
    Node.SetDatabaseName(u"BenchDirectDb");
    Node.ReadOnly = true;
    Node.SetTableName(u"NODE");
    Node.Open();
    Node.SetIndexName(u"ByID");
  }
  ~TDirect() {
    Node.Close();
    Database.Close();
  }
  int ShowAll() {
    int pages = 0;
    for (int32_t id : File().Shown) {
      if (!Node.Locate(u"ID", TVariant::FromInteger(id), 0))
        std::abort();
      TMemoryStream stream;
      {
        std::unique_ptr<TStream> blob = Node.CreateBlobStream(Node.FieldByName(u"TXT"), bmRead);
        stream.CopyFrom(*blob, blob->GetSize());
      }
      stream.SetPosition(0);
      TCustomZevoVeve& host = Host;
      host.Data().ClearItems();
      if (!host.ZVFLoadStream(stream))
        std::abort();
      NormalizeDocument(host.Data(), 0, true);
      TZVDocumentLayout layout(host);
      layout.SetPageSetup(TZVPageSetup{});
      {
        TZVQtCanvas measuring(nullptr, Fonts);
        layout.Format(measuring);
      }
      Page.fill(Qt::white);
      QPainter painter(&Page);
      TZVQtCanvas canvas(&painter, Fonts);
      TZVPaintOptions options;
      layout.PaintPage(0, canvas, options);
      pages += layout.PageCount();
    }
    return pages;
  }
};

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ShowNotesViewerVsDirect(benchmark::State& state) {
  File();
  TViewer viewer;
  int viewerPages = 0, directPages = 0;
  double viewerTime = 0, directTime = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    viewerPages = viewer.ShowAll();
    viewerTime += Seconds(start);
    state.PauseTiming();
    {
      TDirect direct;
      start = std::chrono::steady_clock::now();
      directPages = direct.ShowAll();
      directTime += Seconds(start);
    }
    state.ResumeTiming();
  }
  if (viewerPages != directPages)
    state.SkipWithError("the two sides laid out different page counts");
  state.counters["pages"] = viewerPages;
  state.counters["direct_ms"] = directTime * 1000 / double(state.iterations());
  state.counters["viewer_vs_direct_pct"] = directTime > 0 ? 100 * viewerTime / directTime : 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_kb"] = double(usage.ru_maxrss);
}

BENCHMARK(BM_ShowNotesViewerVsDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
