// What an absurdly long string literal costs as a whole process: kbtool sql --batch reading one statement with
// a literal of 100 MB of ASCII letters (an INSERT into a MEMO column, a SELECT of the literal from a table of
// one row, an UPDATE that stores it into the MEMO of the one row whose MEMO is 'a', and a DELETE whose
// condition compares that MEMO with it), next to SQLite doing the same in the same run.
//
// Each iteration starts two child processes (this program with --ours or --peer). Ours runs the statement as
// kbtool sql --batch does (RunSqlBatch over the statement file as its standard input, the result printed to
// nowhere) on a fresh copy of the database file, copied before the child starts; the peer, SQLite in memory
// with the same tables and rows, reads the same file into one string and runs it with sqlite3_exec. Each child
// times itself in processor time, user and system, and answers its own peak resident memory (getrusage),
// which counts everything the process holds. A third child runs the same statement with a literal of one
// letter: its peak is what the process holds whatever the literal (code, libraries, caches).
//
// What the peer does differently: it reads the UTF-8 text as it stands, one byte a character, where ours turns
// the statement into UTF-16 (two bytes a character) for the lexer, which is the peak of ours: the literal's
// 8-bit value is made from that text page by page, giving the text's pages back as it goes, and the constant
// of the expression is a copy of that value. SQLite's INSERT and UPDATE keep their rows in memory, ours
// writes the value into a compressed BLOB of a database file on disk; ours keeps a SELECT's printed result in
// a temporary file until the statement has run, where the peer's rows are counted as they come. SQLite's
// DELETE compares the bytes (its BINARY collation), ours collates by the locale (ICU), reading ASCII texts as
// they stand.
//
// Counters: "peak_mb" and "peer_peak_mb"; "peak_x_literal", our peak memory as a multiple of the literal's
// size; "cost_x_literal", what the literal adds to the peak (the peak less the one-letter run's) as a
// multiple of its size (goal: at most 3); "vs_peer", our processor time as a multiple of the peer's.
#include "bench/SqlBatchChild.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace qzr;
using namespace qzrbench;

namespace {

constexpr size_t kLiteralBytes = size_t(100) << 20;

enum TKind { kInsert, kSelect, kUpdate, kDelete, kKinds };
const char* const kNames[kKinds] = {"insert", "select", "update", "delete"};

std::string Statement(TKind kind, size_t literalBytes = kLiteralBytes) {
  const std::string literal = "'" + std::string(literalBytes, 'q') + "'";
  switch (kind) {
  case kInsert: return "INSERT INTO big VALUES (" + literal + ")\n";
  case kSelect: return "SELECT " + literal + " FROM one\n";
  case kUpdate: return "UPDATE small SET m = " + literal + " WHERE m = 'a'\n";
  default: return "DELETE FROM small WHERE m = " + literal + "\n";
  }
}

// The peer's tables and rows, those of the database file ours runs on.
std::string PeerSetup() {
  return "CREATE TABLE big (m TEXT); CREATE TABLE one (a INTEGER); INSERT INTO one VALUES (1); "
         "CREATE TABLE small (m TEXT); INSERT INTO small VALUES ('a')";
}

struct TFiles {
  std::filesystem::path Dir;
  std::string Db, Work;
  std::string Statements[kKinds], Tiny[kKinds];
};

const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    f.Dir = std::filesystem::temp_directory_path() / ("qzr_literal_" + std::to_string(::getpid()));
    std::filesystem::create_directories(f.Dir);
    f.Db = (f.Dir / "big.qzr").string();
    f.Work = (f.Dir / "work.qzr").string();
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(f.Db), TVDBPassword{}, 4096, 8);
    m.CloseDatabaseFile();
    std::istringstream schema("CREATE TABLE big (m MEMO)\n;;\nCREATE TABLE one (a INTEGER)\n;;\nINSERT INTO one VALUES (1)\n"
                              ";;\nCREATE TABLE small (m MEMO)\n;;\nINSERT INTO small VALUES ('a')\n");
    std::ostringstream out;
    RunSqlBatch(f.Db, UnicodeString(), schema, out);
    for (int k = 0; k < kKinds; ++k) {
      f.Statements[k] = (f.Dir / (std::string(kNames[k]) + ".sql")).string();
      f.Tiny[k] = (f.Dir / ("tiny-" + std::string(kNames[k]) + ".sql")).string();
      std::ofstream(f.Statements[k], std::ios::binary) << Statement(TKind(k));
      std::ofstream(f.Tiny[k], std::ios::binary) << Statement(TKind(k), 1);
    }
    return f;
  }();
  return files;
}

// Ours on a fresh copy of the database, so that every run finds the rows the statement expects.
TChildReport RunOurs(const TFiles& f, const std::string& statement) {
  std::filesystem::copy_file(f.Db, f.Work, std::filesystem::copy_options::overwrite_existing);
  return RunChild(OursArguments(f.Work, statement));
}

void Literal(benchmark::State& state, TKind kind) {
  const TFiles& f = Files();
  const std::string& statement = f.Statements[kind];
  const std::string& tiny = f.Tiny[kind];
  double ours = 0, peer = 0;
  long peak = 0, peerPeak = 0, basePeak = 0;
  for (auto _ : state) {
    const TChildReport a = RunOurs(f, statement);
    const TChildReport b = RunChild(PeerArguments(statement));
    const TChildReport base = RunOurs(f, tiny);
    if (a.Count != 1 || b.Count != 1 || base.Count != 1) {
      state.SkipWithError("a child failed");
      return;
    }
    ours += a.Seconds;
    peer += b.Seconds;
    peak = std::max(peak, a.PeakKB);
    peerPeak = std::max(peerPeak, b.PeakKB);
    basePeak = std::max(basePeak, base.PeakKB);
    state.SetIterationTime(a.Seconds);
  }
  state.counters["vs_peer"] = peer > 0 ? ours / peer : 0;
  state.counters["peak_mb"] = double(peak) / 1024;
  state.counters["peer_peak_mb"] = double(peerPeak) / 1024;
  state.counters["peak_x_literal"] = double(peak) * 1024 / double(kLiteralBytes);
  state.counters["cost_x_literal"] = double(peak - basePeak) * 1024 / double(kLiteralBytes);
}

BENCHMARK_CAPTURE(Literal, insert, kInsert)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Literal, select, kSelect)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Literal, update, kUpdate)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Literal, delete, kDelete)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  return SqlBatchBenchMain(argc, argv, PeerSetup, [] { return Files().Dir; });
}
