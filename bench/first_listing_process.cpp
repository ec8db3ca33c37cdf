// Opening a knowledge base and listing its root as the viewer does, as a whole process: the same root (100
// folders) in a file of 1,000 notes and in one of 100,000 notes; each iteration starts a child process (this
// program with --child FILE) under /usr/bin/time -v, which opens the file read-only and single-user, opens
// NODE with its table component and lists the root's children with the browser's statement ("... WHERE
// ParentID=1 ORDER BY Idx;", a live query read with First and MoveBy). The time is the child's wall time as
// the parent measures it; the counter peak_kb is the child's peak resident memory. The goal: the large
// file costs at most 1.3 times the small one, and its peak memory stays within 2 MB of the small file's.
// There is no peer: the yardstick is the small file in the same run. The files are written once per run
// into a scratch folder and are warm in the page cache.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace qzr;

namespace {

constexpr int32_t kRoot = 1;
constexpr int kFolders = 100;

// A file of `notes` notes: the root with kFolders folders, the notes spread over the folders.
std::string MakeFile(const std::filesystem::path& dir, int notes) {
  TKnowledgeBase kb;
  TKBNode root;
  root.ID = kRoot;
  root.Typ = kbnContainer;
  root.Name = u"Root";
  kb.Nodes.push_back(root);
  for (int f = 0; f < kFolders; ++f) {
    TKBNode folder;
    folder.ID = 2 + f;
    folder.ParentID = kRoot;
    folder.Idx = kFolders - 1 - f;
    folder.Name = u"Folder " + IntToStr(f);
    kb.Nodes.push_back(folder);
  }
  for (int n = 0; n < notes; ++n) {
    TKBNode note;
    note.ID = 2 + kFolders + n;
    note.ParentID = 2 + n % kFolders;
    note.Idx = n / kFolders;
    note.Typ = kbnNote;
    note.Name = u"Note " + IntToStr(n);
    kb.Nodes.push_back(note);
  }
  const std::string path = (dir / ("kb" + std::to_string(notes) + ".qzr")).string();
  WriteKnowledgeBase(kb, path, TVDBPassword{});
  return path;
}

struct TFiles {
  std::filesystem::path Dir;
  std::string Small, Large;
  TFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    Small = MakeFile(Dir, 1000);
    Large = MakeFile(Dir, 100000);
  }
  ~TFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// The child: the viewer's open and first listing; answers the number of children listed.
int ListRoot(const std::string& path) {
  VDBAccessInitialize();
  SQLExpressionsInstall();
  int rows = 0;
  {
    TVDBDatabase db;
    db.MaxConnections = 1;
    db.MultiUser = false;
    db.ReadOnly = true;
    db.SetDatabaseName(u"{B3E5C0DE-0000-4000-8000-0000000000BB}");
    db.SetDatabaseFileName(Utf8ToUtf16(path));
    db.Open();
    TVDBTable node;
    node.SetDatabaseName(db.DatabaseName());
    node.SetTableName(u"NODE");
    node.ReadOnly = true;
    node.Open();
    TVDBQuery q;
    q.RequestLive = true;
    q.ParamCheck = false;
    q.SetDatabaseName(db.DatabaseName());
    q.ReadOnly = true;
    q.SetSQLText(u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=" +
                 IntToStr(kRoot) + u" ORDER BY Idx;");
    q.Open();
    const int64_t count = q.RecordCount();
    for (int64_t i = 0; i < count; ++i) {
      q.First();
      q.MoveBy(i);
      benchmark::DoNotOptimize(q.FieldByName(u"NAME").AsString());
      ++rows;
    }
    q.Close();
    node.Close();
    db.Close();
  }
  SetExpressionFactory(nullptr);
  return rows;
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// One child under /usr/bin/time -v: its wall time in seconds and its peak resident memory in KB; a child
// that fails or lists the wrong count answers a negative peak.
void RunChild(const std::string& path, double& seconds, long& peakKB) {
  const std::string command = "/usr/bin/time -v '" + Self() + "' --child '" + path + "' 2>&1";
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(command.c_str(), "r");
  peakKB = -1;
  bool listed = false;
  char line[512];
  while (p && std::fgets(line, sizeof line, p)) {
    if (std::strstr(line, "listed 100")) listed = true;
    if (const char* m = std::strstr(line, "Maximum resident set size (kbytes):")) peakKB = std::atol(m + 35);
  }
  const int status = p ? pclose(p) : -1;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0 || !listed) peakKB = -1;
}

void BM_OpenAndListRoot(benchmark::State& state) {
  const std::string& path = state.range(0) == 1000 ? Files().Small : Files().Large;
  long peak = 0;
  for (auto _ : state) {
    double seconds = 0;
    RunChild(path, seconds, peak);
    if (peak < 0) {
      state.SkipWithError("the child failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["peak_kb"] = double(peak);
}
BENCHMARK(BM_OpenAndListRoot)->ArgName("notes")->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// The child runs without the benchmark library; every other start runs the benchmarks.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    const int rows = ListRoot(argv[2]);
    std::printf("listed %d\n", rows);
    return rows == kFolders ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
