// The search tab's content search as a whole process, at 1,000, 10,000 and 100,000 notes, next to SQLite
// reading, inflating and searching the same notes in the same run. Each note holds 50 lines of about 70
// characters (about 3.5 KB of text) as kbtool stores inline text: a ZVF document in its text form, one
// paragraph a line, the UTF-16 text in hexadecimal (about 14 KB). The notes sit under folders of 100.
// Every tenth note holds the word "quetzal"; no note holds "xylograph".
//
// Each iteration starts two child processes (this program with --viewer or --peer): the viewer opens the
// file in its main window offscreen, puts the word in the search tab and clicks the search button (titles
// and contents); the peer opens the SQLite file. Each child times its search in processor time, user and
// system (the viewer: the click; the peer: from opening the file to its last row), as the machine may be
// shared, and answers its hits and its own peak resident memory (getrusage), which counts everything the
// process holds, Qt and the open file included.
//
// The peer: SQLite (default page cache of 2,000 KiB, read-only, no journal involved) holds NODE (ID INTEGER
// PRIMARY KEY, TYP, NAME, TXT BLOB, TXTSIZE): TXT is each note's ZVF compressed by zlib at level 1 as a
// block of the engine's (the bytes our file holds, without the engine's block header) and TXTSIZE its
// inflated size. It runs "SELECT ID, TYP, NAME, TXT, TXTSIZE FROM NODE ORDER BY ID", tests each title,
// inflates each note with libdeflate into one reused buffer and searches the text of its lines.
// What the peer does differently: it knows the one shape of these notes and takes every line of
// hexadecimal digits as text, decoding it into UTF-16 and folding ASCII case only, where the viewer reads
// each note with the general ZVF reader into a document's items (styles, paragraphs, checkpoints checked)
// and compares with Unicode case folding and word rules; the peer's rows come from a B-tree of its own
// format with the compressed bytes inline, the engine's through its table component, its BLOB blocks with
// their headers and CRCs checked. Both inflate a note whole; the peer stops decoding at the first line that
// holds the word, the viewer stops reading items at the first paragraph after a look at what it has read
// (at 16, 32, ... items) finds it. Both files are warm in the page cache.
//
// Each search runs on two files of the same notes: numbered in the order they are written (IDs folder by
// folder), and "tree" as kbtool build writes a knowledge base whose notes were numbered as they came, a note
// to each folder in turn: folder by folder, each folder's notes after it, so that a walk in ID order meets
// the record pages out of their stored order. The peer's file holds the same rows; SQLite keeps them in ID
// order whatever order they came in. A peer that cannot inflate a note fails, and its hits must be the
// viewer's: a peer that found nothing would otherwise pass the search for an absent word.
//
// Counters: "vs_peer", our search time as a multiple of the peer's in the same iterations (goal: at most
// 1.5); "peak_kb" and "peer_peak_kb"; "ms_per_1000_notes" for the growth from 1,000 to 100,000 notes
// (goal: within 1.3x, and peak_kb within 8 MB).
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "bench/ChildProcess.h"
#include "bench/NoteText.h"
#include "bench/SqlApi.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/QtStrings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrbench;

namespace {

constexpr int kNotesPerFolder = 100, kLines = 50;
const char* const kInTenth = "quetzal";
const char* const kAbsent = "xylograph";

// The viewer's file and the peer's, of `notes` notes, written once per run.
struct TFilePair {
  std::string Ours, Peer;
};

std::string Stem(int notes, bool tree) { return (tree ? "tree" : "search") + std::to_string(notes); }

void WritePair(const std::filesystem::path& dir, int notes, bool tree, TFilePair& pair) {
  pair.Ours = (dir / (Stem(notes, tree) + ".qzr")).string();
  pair.Peer = (dir / (Stem(notes, tree) + ".sqlite")).string();
  const TSqlApi api = LinkedSQLite();
  sqlite3* db = OpenSql(api, pair.Peer, false);
  api.Exec(db, "CREATE TABLE NODE (ID INTEGER PRIMARY KEY, TYP INTEGER, NAME TEXT, TXT BLOB, TXTSIZE INTEGER); BEGIN;",
           nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  api.Prepare(db, "INSERT INTO NODE VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
  auto peerRow = [&](int32_t id, int typ, const std::string& name, const std::vector<uint8_t>* zvf) {
    api.BindInt(st, 1, id);
    api.BindInt(st, 2, typ);
    api.BindText(st, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    std::vector<uint8_t> packed;
    int64_t packedSize = 0;
    if (zvf && !zvf->empty())
      CompressBuffer(cmpZLIB, KnowledgeBaseBlobMode, zvf->data(), int64_t(zvf->size()), packedSize, packed);
    if (zvf) api.BindBlob(st, 4, packed.data(), int(packedSize), SQLITE_TRANSIENT);
    else api.BindBlob(st, 4, nullptr, 0, SQLITE_STATIC);
    api.BindInt(st, 5, zvf ? int(zvf->size()) : 0);
    api.Step(st);
    api.Reset(st);
  };

  TKBWriter writer(pair.Ours, {});
  TKBNode root;
  root.ID = 1;
  root.Typ = kbnContainer;
  root.Name = u"Bench";
  writer.AddNode(root);
  peerRow(1, kbnContainer, "Bench", nullptr);
  int32_t id = 2;
  uint32_t seed = 7;
  const int folders = (notes + kNotesPerFolder - 1) / kNotesPerFolder;
  for (int f = 0, note = 0; note < notes; ++f) {
    TKBNode folder;
    folder.ID = tree ? 2 + f : id++;
    folder.ParentID = 1;
    folder.Idx = f;
    folder.Name = u"Folder " + IntToStr(f);
    writer.AddNode(folder);
    peerRow(folder.ID, kbnFolder, "Folder " + std::to_string(f), nullptr);
    for (int n = 0; n < kNotesPerFolder && note < notes; ++n, ++note) {
      TKBNode node;
      // Tree: the n-th note of folder f came as note n * folders + f.
      node.ID = tree ? 2 + folders + n * folders + f : id++;
      node.ParentID = folder.ID;
      node.Idx = n;
      node.Typ = kbnNote;
      const std::string name = "Note " + std::to_string(node.ID);
      node.Name = Utf8ToUtf16(name);
      std::string text;
      for (int l = 0; l < kLines; ++l) {
        std::string line = NoteLine(seed);
        if (note % 10 == 0 && l == kLines / 2) line += std::string(" ") + kInTenth;
        text += (l ? "\n" : "") + line;
      }
      node.HasText = true;
      node.Text = TextNoteZVF(text);
      peerRow(node.ID, kbnNote, name, &node.Text);
      writer.AddNode(node);
    }
  }
  writer.Finish();
  api.Finalize(st);
  api.Exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  api.Close(db);
}

// The files go to a scratch folder removed at the end, or, when QZR_BENCH_KEEP_DIR names a folder, stay
// there for the next run, which takes the files it finds (the 100,000-note pair takes minutes to write).
struct TFiles {
  std::filesystem::path Dir;
  bool Keep = false;
  std::map<std::pair<int, bool>, TFilePair> Pairs;
  TFiles() {
    if (const char* keep = std::getenv("QZR_BENCH_KEEP_DIR"); keep && *keep) {
      Dir = keep;
      Keep = true;
      std::filesystem::create_directories(Dir);
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrsearchproc-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
  }
  ~TFiles() {
    std::error_code ec;
    if (!Keep) std::filesystem::remove_all(Dir, ec);
  }
  const TFilePair& Of(int notes, bool tree) {
    auto it = Pairs.find({notes, tree});
    if (it == Pairs.end()) {
      it = Pairs.emplace(std::pair{notes, tree}, TFilePair{}).first;
      const std::filesystem::path done = Dir / (Stem(notes, tree) + ".done");
      if (Keep && std::filesystem::exists(done)) {
        it->second = {(Dir / (Stem(notes, tree) + ".qzr")).string(), (Dir / (Stem(notes, tree) + ".sqlite")).string()};
      } else {
        std::filesystem::remove(Dir / (Stem(notes, tree) + ".sqlite"));
        WritePair(Dir, notes, tree, it->second);
        std::ofstream{done};
      }
    }
    return it->second;
  }
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// ---- The children ---------------------------------------------------------------------------------------

int ViewerChild(int argc, char** argv, const std::string& path, const char* word) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TProgramUnits units;
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  auto main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
  main->resize(1000, 800);
  main->show();
  if (!main->FileForm->OpenFile(Utf8ToUtf16(path), u"0", {})) return 1;
  TFileForm& f = *main->FileForm;
  f.PageControl->setCurrentWidget(f.TabSearch);
  f.ChkBxSearchTitle->setChecked(false);
  f.SearchEdit->setEditText(QString::fromUtf8(word));
  const double t0 = ProcessCpuSeconds();
  f.SearchBtnClick();
  const double seconds = ProcessCpuSeconds() - t0;
  const int hits = f.ListView->model()->rowCount();
  PrintChildReport(hits, seconds);
  main.reset();
  return 0;
}

// ASCII upper case, as the peer folds.
inline char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether a line of hexadecimal UTF-16LE holds the folded needle.
bool LineHas(const char* p, size_t n, std::u16string& text, const std::u16string& needle) {
  if (n == 0 || n % 4 != 0) return false;
  text.resize(n / 4);
  for (size_t i = 0, k = 0; i < n; i += 4, ++k) {
    const int a = HexDigit(p[i]), b = HexDigit(p[i + 1]), c = HexDigit(p[i + 2]), d = HexDigit(p[i + 3]);
    if ((a | b | c | d) < 0) return false;
    text[k] = Fold(char16_t((c << 12) | (d << 8) | (a << 4) | b));
  }
  return text.find(needle) != std::u16string::npos;
}

bool TitleHas(const unsigned char* title, int n, const std::string& needle) {
  for (int i = 0; i + int(needle.size()) <= n; ++i) {
    size_t k = 0;
    while (k < needle.size() && char(std::toupper(title[i + int(k)])) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

int PeerChild(const std::string& path, const char* word) {
  const double t0 = ProcessCpuSeconds();
  const TSqlApi api = LinkedSQLite();
  sqlite3* db = OpenSql(api, path, true);
  sqlite3_stmt* st = nullptr;
  if (api.Prepare(db, "SELECT ID, TYP, NAME, TXT, TXTSIZE FROM NODE ORDER BY ID", -1, &st, nullptr) != SQLITE_OK)
    return 1;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::string upperWord;
  std::u16string needle;
  for (const char* c = word; *c; ++c) {
    upperWord += char(std::toupper(static_cast<unsigned char>(*c)));
    needle += Fold(char16_t(static_cast<unsigned char>(*c)));
  }
  std::vector<char> zvf;
  std::u16string text;
  int hits = 0;
  while (api.Step(st) == SQLITE_ROW) {
    const unsigned char* title = api.ColumnText(st, 2);
    if (TitleHas(title, api.ColumnBytes(st, 2), upperWord)) {
      ++hits;
      continue;
    }
    if (api.ColumnInt(st, 1) != kbnNote) continue;
    const void* packed = api.ColumnBlob(st, 3);
    const size_t packedSize = size_t(api.ColumnBytes(st, 3));
    zvf.resize(size_t(api.ColumnInt(st, 4)));
    size_t got = 0;
    // A note it cannot read fails the peer: it would have found nothing in it.
    if (packedSize == 0 ||
        libdeflate_zlib_decompress(inflater, packed, packedSize, zvf.data(), zvf.size(), &got) != LIBDEFLATE_SUCCESS)
      return 1;
    for (size_t at = 0; at < got;) {
      size_t end = at;
      while (end < got && zvf[end] != '\r' && zvf[end] != '\n') ++end;
      if (LineHas(zvf.data() + at, end - at, text, needle)) {
        ++hits;
        break;
      }
      at = end;
      while (at < got && (zvf[at] == '\r' || zvf[at] == '\n')) ++at;
    }
  }
  libdeflate_free_decompressor(inflater);
  api.Finalize(st);
  api.Close(db);
  PrintChildReport(hits, ProcessCpuSeconds() - t0);
  return 0;
}

// ---- The parent -----------------------------------------------------------------------------------------

void ContentSearch(benchmark::State& state, bool present, bool tree) {
  const int notes = int(state.range(0));
  const TFilePair& files = Files().Of(notes, tree);
  const char* word = present ? kInTenth : kAbsent;
  const int expected = present ? notes / 10 : 0;
  double ours = 0, peer = 0;
  long peak = 0, peerPeak = 0;
  for (auto _ : state) {
    const TChildReport a = RunChild("--viewer '" + files.Ours + "' " + word);
    const TChildReport b = RunChild("--peer '" + files.Peer + "' " + word);
    if (a.Count != expected || b.Count != a.Count) {
      state.SkipWithError("wrong hit count");
      break;
    }
    state.SetIterationTime(a.Seconds);
    ours += a.Seconds;
    peer += b.Seconds;
    peak = std::max(peak, a.PeakKB);
    peerPeak = std::max(peerPeak, b.PeakKB);
  }
  const double n = double(state.iterations());
  state.counters["hits"] = expected;
  state.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
  state.counters["peer_ms"] = n > 0 ? 1000 * peer / n : 0;
  state.counters["ms_per_1000_notes"] = n > 0 ? 1000 * ours / n / (notes / 1000.0) : 0;
  state.counters["peak_kb"] = double(peak);
  state.counters["peer_peak_kb"] = double(peerPeak);
}

} // namespace

BENCHMARK_CAPTURE(ContentSearch, absent, false, false)->ArgName("notes")->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ContentSearch, tenth, true, false)->ArgName("notes")->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ContentSearch, tree_absent, false, true)->ArgName("notes")->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ContentSearch, tree_tenth, true, true)->ArgName("notes")->Arg(1000)->Arg(10000)->Arg(100000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The children run without the benchmark library; every other start runs the benchmarks.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--viewer") == 0) return ViewerChild(1, argv, argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) return PeerChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
