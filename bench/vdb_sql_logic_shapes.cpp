// The shapes of two well-known SQL logic test files as whole processes, kbtool sql --batch beside SQLite in the
// same run (bench/SqlLogicShapes.h makes the statements from a fixed seed):
//
//  - joins: 64 tables of 10 rows made by 64 CREATE TABLE and 640 one-row INSERTs, then 700 queries joining 2 to
//    8 of them through chains of equalities in a scrambled FROM order, some with literal filters;
//  - compounds: 4 tables of 12 rows made likewise, then 600 SELECTs chained 2 to 5 deep by UNION, UNION ALL,
//    EXCEPT and INTERSECT with WHERE filters, half of them with ORDER BY.
//
// Each iteration starts one child process per side and shape (this program with --ours or --peer), as the
// test files run: ours creates an empty database file and runs the whole file, tables, rows and queries, as
// kbtool sql --batch does (RunSqlBatch over the statement file, the rows printed to nowhere); the peer opens
// SQLite in memory and runs the same statements read into one string with sqlite3_exec. Each child times
// itself in processor time, user and system, and answers its own peak resident memory (getrusage).
//
// What the peer does differently: SQLite compiles each statement into a program of its virtual machine and
// streams the rows of a join straight to the caller, nested loops over the tables in the order its planner
// found cheapest, with a transient index on a join column where none exists; its set operations sort or hash
// the rows of the two sides in memory. Ours builds a tree of relational operators for each statement, opens
// each FROM table through its own cursor, pairs each table with the tree so far by reading the table's rows
// once and looking each row of the tree up among their sorted keys (full and right joins merge inputs sorted
// by temporary indexes) and copies every intermediate result into a TEMP table. SQLite keeps its tables in
// memory; ours writes each CREATE and INSERT into the database file, as the viewer's engine does. SQLite's
// process spends a good part of its time in the system (its allocator grows and trims the heap).
//
// Each of our CREATE and INSERT statements commits on its own, with 4 data syncs and no sync of the folder:
// the journal (records and count), the database's pages, the journal's finish mark, and the database header
// that drops the change's identity; single-user, the journal's file is kept and written over by the next
// change, so the folder is synced once when it is made and once when it goes. SQLite in memory syncs
// nothing; on a disk file with its rollback journal and synchronous FULL it syncs about 3 times a commit
// (the journal, its header with the record count, the database), syncs the folder when it creates a
// journal, and makes the database's last write the commit itself by deleting (or zeroing) the journal, so
// it needs neither our finish mark nor the header write that clears an identity; unlike ours, a journal
// whose deletion the power undid can then roll back a commit that was reported done.
//
// Counters: "ours_s" and "peer_s", each side's processor time (user and system); "ratio", ours_s / peer_s;
// "queries_ours_s" and "queries_peer_s", the time of the queries alone (ours: a run of the queries over the
// database file made once; the peer: its whole run less a run that only makes the tables, which take it a few
// milliseconds; its queries timed in a call of their own after the call that made the tables measured up to
// twice as long and unsteadily), with "queries_ratio"; "peak_mb" and "peer_peak_mb"; "answered" and
// "peer_answered", 1 when the side ran every statement.
#include "bench/SqlBatchChild.h"
#include "bench/SqlLogicShapes.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace qzr;
using namespace qzrbench;

namespace {

enum TShape { kJoins, kCompounds, kShapes };
const char* const kNames[kShapes] = {"joins", "compounds"};

const TSqlLogicShapes& Shapes(int shape) {
  static const TSqlLogicShapes joins = JoinShapes(5, 700), compounds = CompoundShapes(4, 600);
  return shape == kJoins ? joins : compounds;
}

struct TFiles {
  std::filesystem::path Dir;
  std::string Db[kShapes];      // the tables made once, for the queries alone
  std::string All[kShapes];     // ours: tables, rows and queries
  std::string Queries[kShapes]; // ours: the queries alone
  std::string PeerAll[kShapes], PeerSetup[kShapes];
};

std::string Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

void CreateEmpty(const std::string& db) {
  std::filesystem::remove(db);
  TVDBDiskPageManager m;
  m.CreateDatabaseFile(Utf8ToUtf16(db), TVDBPassword{}, 4096, 8);
  m.CloseDatabaseFile();
}

const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    f.Dir = std::filesystem::temp_directory_path() / ("qzr_logic_shapes_" + std::to_string(::getpid()));
    std::filesystem::create_directories(f.Dir);
    for (int s = 0; s < kShapes; ++s) {
      const TSqlLogicShapes& shapes = Shapes(s);
      const std::string stem = kNames[s];
      f.All[s] = Write(f.Dir / (stem + "-all.sql"), BatchText(shapes.Setup) + BatchText(shapes.Queries));
      f.Queries[s] = Write(f.Dir / (stem + "-queries.sql"), BatchText(shapes.Queries));
      f.PeerAll[s] = Write(f.Dir / (stem + "-peer.sql"), ScriptText(shapes.Setup) + ScriptText(shapes.Queries));
      f.PeerSetup[s] = Write(f.Dir / (stem + "-peer-setup.sql"), ScriptText(shapes.Setup));
      f.Db[s] = (f.Dir / (stem + ".qzr")).string();
      CreateEmpty(f.Db[s]);
      std::istringstream setup(BatchText(shapes.Setup));
      std::ostringstream out;
      RunSqlBatch(f.Db[s], UnicodeString(), setup, out);
    }
    return f;
  }();
  return files;
}

// Ours over the whole file: a fresh database file, made by the child as the test file's first statements
// make its tables.
int OursWholeChild(const std::string& db, const std::string& statementFile) {
  CreateEmpty(db);
  const int status = SqlBatchOursChild(db, statementFile);
  std::filesystem::remove(db);
  return status;
}

std::string EmptySetup() { return std::string(); }

void LogicShape(benchmark::State& state, TShape shape) {
  const TFiles& f = Files();
  const std::string fresh = (f.Dir / (std::string(kNames[shape]) + "-fresh.qzr")).string();
  double ours = 0, peer = 0, oursQueries = 0, peerQueries = 0;
  long peak = 0, peerPeak = 0;
  int answered = 1, peerAnswered = 1;
  for (auto _ : state) {
    const TChildReport a = RunChild("--ours-whole '" + fresh + "' '" + f.All[shape] + "'");
    const TChildReport b = RunChild(PeerArguments(f.PeerAll[shape]));
    const TChildReport c = RunChild(OursArguments(f.Db[shape], f.Queries[shape]));
    const TChildReport d = RunChild(PeerArguments(f.PeerSetup[shape]));
    if (a.Count < 0 || b.Count < 0 || c.Count < 0 || d.Count < 0) {
      state.SkipWithError("a child failed");
      return;
    }
    ours += a.Seconds;
    peer += b.Seconds;
    oursQueries += c.Seconds;
    peerQueries += std::max(0.0, b.Seconds - d.Seconds);
    answered = std::min({answered, a.Count, c.Count});
    peerAnswered = std::min({peerAnswered, b.Count, d.Count});
    peak = std::max(peak, a.PeakKB);
    peerPeak = std::max(peerPeak, b.PeakKB);
    state.SetIterationTime(a.Seconds);
  }
  const double n = double(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["peer_s"] = peer / n;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["queries_ours_s"] = oursQueries / n;
  state.counters["queries_peer_s"] = peerQueries / n;
  state.counters["queries_ratio"] = peerQueries > 0 ? oursQueries / peerQueries : 0;
  state.counters["peak_mb"] = double(peak) / 1024;
  state.counters["peer_peak_mb"] = double(peerPeak) / 1024;
  state.counters["answered"] = answered;
  state.counters["peer_answered"] = peerAnswered;
}

BENCHMARK_CAPTURE(LogicShape, joins, kJoins)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LogicShape, compounds, kCompounds)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--ours-whole") == 0) return OursWholeChild(argv[2], argv[3]);
  return SqlBatchBenchMain(argc, argv, EmptySetup, [] { return Files().Dir; });
}
