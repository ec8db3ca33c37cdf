// Browsing a 10,000-note encrypted knowledge base in the viewer's note tree (offscreen), next to the same
// reads made directly through the engine's cursor in the same run. The file: 10 folders at the top level,
// 10 folders in each, 100 notes in each of those (10,110 nodes), enciphered with algorithm 0 under the
// digest of a typed password, as kbtool build --viewer-password writes it. Steps:
//   OpenFirstLevel  open the file (password and all), fill the tree, read the top node and the top level
//   Browse          the same, then open 100 folders (reading every child of each) and select 100 deep notes
//                   with SelectNode, then close
// The direct reads: connect the session and open the three tables; for each parent the tree reads, its
// children found on "ByParentID" and put in Idx order and, for each child, whether it has children (a
// lookup on "ByParentID"); for each selected note the chain of parents by "ByID" and the children of every
// folder on the way that were not read before.
// FirstTree times the viewer's start on a file, from opening it to the first tree shown (the top node and
// the top level read), on files of 1,000 and of 100,000 notes with the same top level (the notes spread
// over the same 100 sub-folders), enciphered as above. There is no peer: the yardstick is the 1,000-note
// file in the same run, and the goal is that the 100,000-note file costs at most 1.1 times as much; peak_MB
// is the process's resident peak during a start, the memory resident before it included, and faults the page
// faults a start takes (touches of fresh memory, each dearer than reading a page on a virtual machine). Run the
// two with --benchmark_enable_random_interleaving=true and repetitions: one after the other, a change in the
// machine's load between them shows as a difference of the files.
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ShaHash.h"
#include "app/ViewerMain.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBExpressionStandIn.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "bench/ProcessCost.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr int kTop = 10, kSub = 10, kNotes = 100, kOpenFolders = 100, kSelects = 100;
const UnicodeString kTyped = u"bench password";

struct TBenchFile {
  std::filesystem::path Dir;
  std::string Path;
  std::vector<int32_t> SubFolders; // in tree order
  std::vector<int32_t> DeepNotes;  // one in each sub-folder
  explicit TBenchFile(int NotesPerSubFolder = kNotes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrtree-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    Dir = pattern;
    Path = (Dir / "tree.qzr").string();
    TKnowledgeBase kb;
    int32_t id = 1;
    for (int t = 0; t < kTop; ++t) {
      TKBNode top;
      top.ID = id++;
      top.Idx = t;
      top.Name = u"Folder " + IntToStr(t);
      kb.Nodes.push_back(top);
      for (int s = 0; s < kSub; ++s) {
        TKBNode sub;
        sub.ID = id++;
        sub.ParentID = top.ID;
        sub.Idx = s;
        sub.Name = u"Sub-folder " + IntToStr(s);
        kb.Nodes.push_back(sub);
        SubFolders.push_back(sub.ID);
        for (int n = 0; n < NotesPerSubFolder; ++n) {
          TKBNode note;
          note.ID = id++;
          note.ParentID = sub.ID;
          note.Idx = NotesPerSubFolder - 1 - n; // stored in the reverse of their order
          note.Typ = kbnNote;
          note.Name = u"Note " + IntToStr(note.ID);
          kb.Nodes.push_back(note);
          if (n == (s * 7) % NotesPerSubFolder)
            DeepNotes.push_back(note.ID);
        }
      }
    }
    TVDBPassword password;
    password.Password = UnicodeToAnsi(PasswordHash(kTyped));
    WriteKnowledgeBase(kb, Path, password);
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

// The files of FirstTree: the same top level, 10 and 1,000 notes in each sub-folder.
TBenchFile& FirstTreeFile(int Notes) {
  static TBenchFile small(1000 / (kTop * kSub));
  if (Notes == 1000)
    return small;
  static TBenchFile large(100000 / (kTop * kSub));
  return large;
}

// ---- The viewer -------------------------------------------------------------------------------------------

struct TViewer {
  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  std::unique_ptr<TMainForm> Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
  TFileForm& Form() { return *Main->FileForm; }
  ~TViewer() { Main.reset(); }
};

// Reads every child of Node, as the view does for the rows it shows.
int ShowChildren(TVirtualStringTree& Tree, TVirtualNode* Node) {
  int n = 0;
  for (TVirtualNode* c = Tree.GetFirstChild(Node); c; c = Tree.GetNextSibling(c))
    ++n;
  return n;
}

void ViewerOpenFirstLevel(TViewer& V, benchmark::State& State, const std::string& Path) {
  V.UI.PasswordAnswers = {kTyped};
  if (!V.Form().OpenFile(Utf8ToUtf16(Path), u"0", {}))
    State.SkipWithError("open failed");
  TVirtualStringTree& tree = *V.Form().TreeView;
  if (ShowChildren(tree, tree.GetFirst()) != kTop)
    State.SkipWithError("wrong top level");
}

void Viewer_OpenFirstLevel(benchmark::State& State) {
  TViewer v;
  for (auto _ : State) {
    ViewerOpenFirstLevel(v, State, File().Path);
    v.Form().CloseFile();
  }
}

// The viewer's start on a file of state.range(0) notes: open, fill the tree, the top level shown.
void Viewer_FirstTree(benchmark::State& State) {
  const std::string& path = FirstTreeFile(int(State.range(0))).Path;
  TViewer v;
  double peak = 0;
  long faults = 0;
  for (auto _ : State) {
    // Giving the freed heap back costs as much as the allocator holds free (after building the 100,000-note
    // file, hundreds of MB of address space): no part of a start, so not timed.
    State.PauseTiming();
    qzrbench::TrimAndResetPeak();
    State.ResumeTiming();
    const long faultsBefore = qzrbench::MinorFaults();
    ViewerOpenFirstLevel(v, State, path);
    faults += qzrbench::MinorFaults() - faultsBefore;
    State.PauseTiming();
    peak = std::max(peak, qzrbench::PeakMB());
    State.ResumeTiming();
    v.Form().CloseFile();
  }
  State.counters["peak_MB"] = peak;
  State.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}

void Viewer_Browse(benchmark::State& State) {
  TViewer v;
  for (auto _ : State) {
    const int64_t runs = v.Form().NodeQueryRuns();
    const int64_t nodes = v.Form().TreeView->Stats().InitNode;
    ViewerOpenFirstLevel(v, State, File().Path);
    TVirtualStringTree& tree = *v.Form().TreeView;
    // The top-level folders and the first 90 sub-folders, in tree order.
    int opened = 0;
    for (TVirtualNode* t = tree.GetFirstChild(tree.GetFirst()); t && opened < kOpenFolders; t = tree.GetNextSibling(t)) {
      tree.Expand(t);
      ShowChildren(tree, t);
      ++opened;
    }
    for (TVirtualNode* t = tree.GetFirstChild(tree.GetFirst()); t && opened < kOpenFolders; t = tree.GetNextSibling(t))
      for (TVirtualNode* s = tree.GetFirstChild(t); s && opened < kOpenFolders; s = tree.GetNextSibling(s)) {
        tree.Expand(s);
        ShowChildren(tree, s);
        ++opened;
      }
    for (int32_t id : File().DeepNotes) {
      v.Form().SelectNode(IntToStr(id));
      if (!tree.FocusedNode())
        State.SkipWithError("not selected");
    }
    State.counters["results"] = double(v.Form().NodeQueryRuns() - runs);
    State.counters["nodes"] = double(tree.Stats().InitNode - nodes);
    v.Form().CloseFile();
  }
}

// ---- The engine's cursor ----------------------------------------------------------------------------------

struct TDirect {
  TDirect() {
    Session.DatabaseName = u"{B3E5C0DE-0000-4000-8000-000000000031}";
    Session.DatabaseFileName = Utf8ToUtf16(File().Path);
    Session.ReadOnly = true;
    Session.MaxConnections = 1;
    Session.Password.Password = UnicodeToAnsi(PasswordHash(kTyped));
    Session.SetConnected(true);
    Info = std::make_unique<TKBTable>(Session, u"INFO", true);
    Node = std::make_unique<TKBTable>(Session, u"NODE", true);
    Attach = std::make_unique<TKBTable>(Session, u"ATTACH", true);
  }
  ~TDirect() {
    Info.reset();
    Node.reset();
    Attach.reset();
    Session.SetConnected(false);
  }

  struct TRow {
    int32_t ID, ParentID, Idx, Typ;
    bool Expanded;
    UnicodeString Name;
    double DateTime;
    bool HasChildren;
  };

  bool Locate(const char16_t* Index, const char16_t* Field, int32_t Value) {
    TVDBLocalCursor& c = Node->Cursor;
    c.SetIndexName(Index);
    TVDBStandInExpression e(&c.FieldDefs);
    TVDBVariant v;
    v.SetAsInteger(Value);
    e.AddComparison(Field, coEqual, v);
    return c.TableData->Locate(c, &e);
  }
  int32_t Int(int32_t Field) {
    TVDBVariant v;
    Node->Cursor.GetFieldValue(v, Field, false);
    return v.IsNull() ? 0 : v.GetAsInteger();
  }

  // A parent's children in Idx order, each with whether it has children of its own: the first row of the
  // parent found on "ByParentID", the rows from there on while the parent stays, sorted by Idx.
  std::vector<TRow> Children(int32_t Parent) {
    TVDBLocalCursor& c = Node->Cursor;
    std::vector<TRow> rows;
    if (Locate(u"ByParentID", u"ParentID", Parent)) {
      uint8_t got = grOK;
      for (; got == grOK; got = c.GetRecord(grmNext)) {
        TRow r{};
        r.ParentID = Int(1);
        if (r.ParentID != Parent)
          break;
        r.ID = Int(0);
        r.Idx = Int(2);
        r.Typ = Int(3);
        TVDBVariant f;
        c.GetFieldValue(f, 4, false);
        r.Expanded = !f.IsNull() && f.GetAsLogical();
        c.GetFieldValue(f, 5, false);
        r.Name = f.IsNull() ? UnicodeString() : f.GetAsWideString();
        c.GetFieldValue(f, 7, false);
        r.DateTime = f.IsNull() ? 0 : f.GetAsDouble();
        rows.push_back(std::move(r));
        Node->ReleaseBuffer();
      }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Idx < b.Idx; });
    for (TRow& r : rows)
      r.HasChildren = Locate(u"ByParentID", u"ParentID", r.ID);
    return rows;
  }

  TVDBLocalSession Session;
  std::unique_ptr<TKBTable> Info, Node, Attach;
};

void Direct_OpenFirstLevel(benchmark::State& State) {
  for (auto _ : State) {
    TDirect d;
    if (!d.Locate(u"ByParentID", u"ParentID", 0) || d.Children(0).size() != size_t(kTop))
      State.SkipWithError("wrong top level");
  }
}

void Direct_Browse(benchmark::State& State) {
  for (auto _ : State) {
    TDirect d;
    d.Locate(u"ByParentID", u"ParentID", 0);
    std::set<int32_t> read{0};
    const std::vector<TDirect::TRow> top = d.Children(0);
    int opened = 0;
    std::vector<int32_t> subs;
    for (const auto& t : top) {
      read.insert(t.ID);
      for (const auto& s : d.Children(t.ID))
        subs.push_back(s.ID);
      ++opened;
    }
    for (size_t i = 0; i < subs.size() && opened < kOpenFolders; ++i, ++opened) {
      read.insert(subs[i]);
      benchmark::DoNotOptimize(d.Children(subs[i]).size());
    }
    for (int32_t id : File().DeepNotes) {
      std::vector<int32_t> chain{id};
      for (int32_t cur = id; d.Locate(u"ByID", u"ID", cur);) {
        cur = d.Int(1);
        chain.push_back(cur);
      }
      for (int32_t p : chain)
        if (p != id && read.insert(p).second)
          benchmark::DoNotOptimize(d.Children(p).size());
    }
  }
}

} // namespace

BENCHMARK(Viewer_OpenFirstLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(Direct_OpenFirstLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(Viewer_Browse)->Unit(benchmark::kMillisecond);
BENCHMARK(Viewer_FirstTree)->ArgName("notes")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Direct_Browse)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  File();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
