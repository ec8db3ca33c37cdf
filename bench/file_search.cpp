// The browser's search tab over a large knowledge base, offscreen, next to SQLite's LIKE over the same texts
// in the same run. The file: 10,000 notes of about 3.5 KB of text (50 lines each) under 100 folders, built as
// kbtool build builds it from a description, once plain and once enciphered (algorithm 0 under the digest
// of a typed password, as kbtool build --viewer-password writes it). A tenth of the notes hold the word
// "quetzal" in their text and a tenth others "walrus" in their titles; no note holds "xylograph". Steps:
//   Content   the search button with titles and contents: every row's title, then every note's TXT loaded
//             into the window-less document host and searched; the peer runs
//             "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE ?1 OR TXT LIKE ?1 ORDER BY ID"
//   Titles    the search with "titles only"; the peer runs "... WHERE NAME LIKE ?1 ORDER BY ID", on its own
//             plan and on a covering index of (NAME, TYP)
// Counter "vs_like": our time as a multiple of the peer's in the same iterations (goals: at most 15 for
// content, 3 for titles). SQLite's own plan for the titles scans the table (the order by ID costs no sort),
// texts and all; "vs_like_names_index" is the multiple of the same statement forced onto the covering
// index of the names, which reads only the names and sorts the hits.
// What the peer does differently: SQLite keeps each note as plain UTF-8 text and LIKE compares bytes, folding
// ASCII case only; the viewer reads each note's ZVF (its text as hexadecimal UTF-16, about four times the
// bytes), builds the document's items and searches them with Unicode case folding and word rules, and lists
// every hit in the window. The encrypted peer is SQLCipher (loaded at run time; without it that case is
// skipped), which derives its key with PBKDF2 once per open and deciphers pages with AES; the engine hashes
// the password once and deciphers and checks every page it reads. The files are warm in the page cache.
// The peers' settings, each its defaults: SQLite as linked (3.40) with 4096-byte pages and SQLCipher as
// installed (3.4) with 1024-byte pages, key derivation by PBKDF2-HMAC-SHA1 of 64,000 rounds and an
// HMAC-SHA1 per page; both a page cache of 2,000 KiB, no memory-mapped I/O, opened read-only (neither
// journal nor synchronous mode takes part). The engine's page cache sizes itself from free memory (up to 64 MB, of which
// pages read in runs take at most 4 MB).
// Counter "peak_kb": the process's peak resident memory after the case, viewer and peer together (they
// share the process; bench_file_search_process gives each its own).
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ShaHash.h"
#include "app/ViewerMain.h"
#include "bench/NoteText.h"
#include "bench/SqlApi.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/QtStrings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrbench;

namespace {

constexpr int kFolders = 100, kNotesPerFolder = 100, kLines = 50;
const UnicodeString kTyped = u"bench password";
const char* const kInTenth = "quetzal";  // in the text of every tenth note
const char* const kTitleWord = "walrus"; // in the title of every tenth note (others than those above)
const char* const kAbsent = "xylograph";

struct TNoteRow {
  int32_t ID, Typ;
  std::string Name, Text;
};

void WriteSql(const TSqlApi& api, const std::string& path, const std::vector<TNoteRow>& rows) {
  sqlite3* db = OpenSql(api, path, false);
  api.Exec(db,
           "CREATE TABLE NODE (ID INTEGER PRIMARY KEY, TYP INTEGER, NAME TEXT, TXT TEXT);"
           "CREATE INDEX NodeNames ON NODE (NAME, TYP); BEGIN;",
           nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  api.Prepare(db, "INSERT INTO NODE VALUES (?, ?, ?, ?)", -1, &st, nullptr);
  for (const TNoteRow& r : rows) {
    api.BindInt(st, 1, r.ID);
    api.BindInt(st, 2, r.Typ);
    api.BindText(st, 3, r.Name.c_str(), int(r.Name.size()), SQLITE_STATIC);
    api.BindText(st, 4, r.Text.c_str(), int(r.Text.size()), SQLITE_STATIC);
    api.Step(st);
    api.Reset(st);
  }
  api.Finalize(st);
  api.Exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  api.Close(db);
}

// ---- The files ----------------------------------------------------------------------------------------------

// Each kind of file is built when a benchmark first asks for it: the builds take longer than the searches.
struct TBenchFiles {
  std::filesystem::path Dir;
  std::string Description;
  std::vector<TNoteRow> Rows;
  TSqlApi Lite = LinkedSQLite(), Cipher = LoadedSQLCipher(Utf16ToUtf8(kTyped));

  TBenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrsearch-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    // The description kbtool build reads: one line a node, a note's text inline with "\n" between lines.
    Description = (Dir / "kb.txt").string();
    std::ofstream out(Description);
    out << "container 1 Bench\n";
    Rows.push_back({1, 2, "Bench", ""});
    int32_t id = 2;
    uint32_t seed = 7;
    int note = 0;
    for (int f = 0; f < kFolders; ++f) {
      const int32_t folder = id++;
      out << "  folder " << folder << " Folder " << f << "\n";
      Rows.push_back({folder, 0, "Folder " + std::to_string(f), ""});
      for (int n = 0; n < kNotesPerFolder; ++n, ++note) {
        const int32_t noteID = id++;
        std::string name = "Note " + std::to_string(noteID) + (note % 10 == 5 ? std::string(" ") + kTitleWord : "");
        std::string text, escaped;
        for (int l = 0; l < kLines; ++l) {
          std::string line = NoteLine(seed);
          if (note % 10 == 0 && l == kLines / 2) line += std::string(" ") + kInTenth;
          text += (l ? "\n" : "") + line;
          escaped += (l ? "\\n" : "") + line;
        }
        out << "    note " << noteID << " " << name << " = " << escaped << "\n";
        Rows.push_back({noteID, 1, std::move(name), std::move(text)});
      }
    }
  }
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  // The knowledge base and its peer's file.
  const std::string& Knowledge(bool encrypted) {
    std::string& path = encrypted ? FEncrypted : FPlain;
    if (path.empty()) {
      path = (Dir / (encrypted ? "encrypted.qzr" : "plain.qzr")).string();
      TVDBPassword password;
      if (encrypted) password.Password = UnicodeToAnsi(PasswordHash(kTyped));
      BuildKnowledgeBase(Description, path, password);
    }
    return path;
  }
  const std::string& Peer(bool encrypted) {
    std::string& path = encrypted ? FSQLCipher : FSQLite;
    if (path.empty()) {
      path = (Dir / (encrypted ? "encrypted.sqlite" : "plain.sqlite")).string();
      WriteSql(encrypted ? Cipher : Lite, path, Rows);
    }
    return path;
  }

private:
  std::string FPlain, FEncrypted, FSQLite, FSQLCipher;
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

// The viewer with the file open on its search tab.
struct TViewer {
  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  std::unique_ptr<TMainForm> Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
  explicit TViewer(bool encrypted) {
    Main->resize(1000, 800);
    Main->show();
    if (encrypted) UI.PasswordAnswers = {kTyped};
    if (!Main->FileForm->OpenFile(Utf8ToUtf16(Files().Knowledge(encrypted)), u"0", {})) std::abort();
    Main->FileForm->PageControl->setCurrentWidget(Main->FileForm->TabSearch);
  }
  ~TViewer() { Main.reset(); }
  int Search(const char* word, bool titles) {
    TFileForm& f = *Main->FileForm;
    f.ChkBxSearchTitle->setChecked(titles);
    f.SearchEdit->setEditText(QString::fromUtf8(word));
    f.SearchBtnClick();
    return f.ListView->model()->rowCount();
  }
};

// The peer's statement; namesIndex reads the names from their covering index instead of the rows.
int Like(const TSqlApi& api, sqlite3* db, const char* word, bool titles, bool namesIndex = false) {
  const char* sql = !titles    ? "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE ?1 OR TXT LIKE ?1 ORDER BY ID"
                    : namesIndex ? "SELECT ID, TYP, NAME FROM NODE INDEXED BY NodeNames WHERE NAME LIKE ?1 ORDER BY ID"
                                 : "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE ?1 ORDER BY ID";
  sqlite3_stmt* st = nullptr;
  api.Prepare(db, sql, -1, &st, nullptr);
  const std::string pattern = std::string("%") + word + "%";
  api.BindText(st, 1, pattern.c_str(), int(pattern.size()), SQLITE_TRANSIENT);
  int rows = 0;
  while (api.Step(st) == SQLITE_ROW) {
    benchmark::DoNotOptimize(api.ColumnText(st, 2));
    ++rows;
  }
  api.Finalize(st);
  return rows;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Search(benchmark::State& state, bool encrypted, bool titles, bool present) {
  const TSqlApi& api = encrypted ? Files().Cipher : Files().Lite;
  if (!api) return state.SkipWithError("SQLCipher is not available");
  TViewer viewer(encrypted);
  sqlite3* db = OpenSql(api, Files().Peer(encrypted), true);
  const char* word = !present ? kAbsent : titles ? kTitleWord : kInTenth;
  const int expected = present ? kFolders * kNotesPerFolder / 10 : 0;
  double ours = 0, peer = 0, peerIndex = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const int hits = viewer.Search(word, titles);
    ours += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    const int rows = Like(api, db, word, titles);
    peer += Seconds(t0);
    int indexRows = rows;
    if (titles) {
      t0 = std::chrono::steady_clock::now();
      indexRows = Like(api, db, word, titles, true);
      peerIndex += Seconds(t0);
    }
    if (hits != expected || rows != expected || indexRows != expected) {
      state.SkipWithError("wrong hit count");
      break;
    }
  }
  api.Close(db);
  state.counters["hits"] = expected;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_kb"] = double(usage.ru_maxrss);
  state.counters["vs_like"] = peer > 0 ? ours / peer : 0;
  if (titles) state.counters["vs_like_names_index"] = peerIndex > 0 ? ours / peerIndex : 0;
}

} // namespace

BENCHMARK_CAPTURE(Search, content_plain_absent, false, false, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Search, content_plain_tenth, false, false, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Search, content_encrypted_absent, true, false, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Search, content_encrypted_tenth, true, false, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Search, titles_plain_absent, false, true, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Search, titles_plain_tenth, false, true, true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Search, titles_encrypted_absent, true, true, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Search, titles_encrypted_tenth, true, true, true)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
