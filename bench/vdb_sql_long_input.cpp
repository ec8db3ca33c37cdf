// What long SQL input costs as a whole process, each size beside its double so that the growth shows: kbtool
// sql --batch reading one text, next to SQLite reading the same statements in the same run.
//
//  - literal: a text literal of 256 KB and of 1 MB compared with the rows of a 1,000-row table, in a WHERE
//    over a wide column and in an IN subquery over an 8-bit column (whose rows are compared with the literal
//    again for every outer row);
//  - concat: a chain of 400,000 and of 800,000 one-letter texts joined by ||;
//  - like: a LIKE pattern of 25 MB and of 50 MB ('x' and then '%' up to the size) against the same rows;
//  - in_list: an IN list of 500,000 and of 1,000,000 whole numbers;
//  - correlated: a literal of 256 KB and of 1 MB in an EXISTS subquery correlated with the outer row (parsed
//    again for each of the 1,000 outer rows), compared with a wide column of the inner row;
//  - in_subquery: a wide column IN a subquery whose every row is a literal of 256 KB and of 1 MB.
//  - function: UPPER of a literal of 256 KB and of 1 MB compared with the wide column of every row;
//  - joined: a literal of 128 KB and of 256 KB joined with the wide column of every row, compared with a
//    short text and returned as the rows of the result.
//  - and_chain: a WHERE of 15,000 and of 30,000 terms joined by AND (SQLite's own time grows with the square
//    of the terms here: 60,000 take it some 20 s);
//  - update_chain, delete_chain: the WHERE of an UPDATE (SET V = V) and of a DELETE of 60,000 and of 120,000
//    terms joined by AND, read through the cursor's filter row by row; the DELETE's last term, A < 0, holds
//    for no row, so every term is tested and nothing is deleted (the peer's chains are balanced as above);
//  - select_names: one column named 1,000 and 2,000 times in a select list, and 2,000 and 4,000 times
//    (select_names_4k), and 16,000 and 32,000 times (select_names_32k; SQLite refuses past 2,000 columns);
//  - select_exprs: 5,000 and 10,000 distinct expressions in a select list;
//  - subqueries: 2,500 and 5,000 scalar subqueries in a select list;
//  - many_subqueries: 10,000 and 50,000 scalar subqueries in a select list (each is built once to learn its
//    type and once to run, and keeps its answer, not its statement or TEMP table; SQLite refuses both);
//  - tables: 64 and 128 tables joined in one FROM clause by equalities (the second is past both sides' limit);
//  - cross_join: COUNT(*) of a table of 60 and of 120 notes of 8 KB crossed with itself three times (216,000
//    and 1,728,000 rows: the rows grow as the cube of the size).
//  - The viewer's NODE table of a knowledge-base file of 300 and of 600 notes of 8 KB text, built as kbtool
//    build builds it (each note's text a ZVF document in TXT), crossed with itself: node_count, COUNT(*) of
//    the pairs; node_outer_null and node_inner_null, the same with the left or the right side's TXT IS NOT
//    NULL; node_top, the first three pairs sorted by both sides' IDs descending, with the right side's TXT;
//    node_three, COUNT(*) of NODE crossed with itself three times over 125 and 250 notes (about 2 and 15.8
//    million rows).
//
// Each iteration starts one child process per side and size (this program with --ours or --peer). Ours runs
// the text as kbtool sql --batch does (RunSqlBatch over the statement file as its standard input, the result
// printed to nowhere) on the database file made once; the peer, SQLite in memory with the same table and
// rows, reads its statement file into one string and runs it with sqlite3_exec. Each child times itself in
// processor time, user and system, and answers its own peak resident memory (getrusage).
//
// What the peer does differently: SQLite compares texts byte by byte (its BINARY collation) where ours
// collates by the locale (ICU), and it reads a statement as UTF-8 where ours turns it into UTF-16 first.
// SQLite nests || to the left and refuses an expression deeper than 1,000, so the peer's chain is the same
// letters in balanced brackets (depth about 20), which it accepts. SQLite refuses a LIKE pattern longer than
// 50,000 bytes at once, so its like figures are those of the refusal ("peer_answered" 0). Both read an IN list
// of a million numbers; SQLite keeps its items in a b-tree built for the statement, ours sorts them once.
// SQLite refuses an AND chain deeper than 1,000 as it refuses a || chain, so its chain is balanced likewise.
// It refuses a select list of more than 2,000 columns, so its select_exprs and subqueries figures are those of
// the refusal, and both sides refuse more than 64 tables. SQLite's notes are zero-filled BLOBs of 8 KB, ours
// texts of 8 KB in a BLOB column.
// For the NODE cases the peer makes no tables: it opens a database file of its own (attached by its
// statement text, as ours opens the knowledge-base file) holding the same rows, TXT the same ZVF bytes, with
// the same indexes ByID and ByParentID. SQLite reads a record's columns where they lie in its page and only
// up to the last one a statement needs: IS NULL looks at the type code in the record's header, and a note's
// text in its overflow pages is read only when it is returned. It steps through every pair of a cross join
// for COUNT(*), where ours multiplies the inputs' counts; for the sorted node_top it walks both sides through
// ByID in index order and stops after the first right row's pairs, where ours reads every pair once (the
// right table once into memory, with only the columns named), keeping the first three in order as it goes.
//
// Counters: "small_s" and "big_s", our processor time at each size; "growth", big_s / small_s, next to
// "size_x", the size ratio (one pass over the input grows as the size does); "peer_small_s", "peer_big_s";
// "peak_mb" and "peer_peak_mb" at the larger size; "answered" and "peer_answered", 1 when the side gave rows
// at the larger size, 0 when it refused the text.
#include "bench/NoteText.h"
#include "bench/SqlBatchChild.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace qzr;
using namespace qzrbench;

namespace {

constexpr int kRows = 1000;

std::string Values() {
  std::string s;
  for (int i = 0; i < kRows; ++i) {
    const std::string text = "'s" + std::to_string(i) + "'";
    s += (i ? ", (" : "(") + std::to_string(i) + ", " + text + ", " + text + ")";
  }
  return s;
}

// The peer's table and rows, those of the database file ours runs on.
std::string PeerSetup() {
  std::string notes;
  for (const int n : {60, 120}) {
    const std::string table = "n" + std::to_string(n);
    notes += "; CREATE TABLE " + table + " (ID INTEGER, NAME TEXT, TXT BLOB); WITH RECURSIVE c(i) AS (SELECT 1 " +
             "UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) + ") INSERT INTO " + table +
             " SELECT i, 'n' || i, zeroblob(8192) FROM c";
  }
  return "CREATE TABLE t (A INTEGER, V TEXT, W TEXT); INSERT INTO t VALUES " + Values() +
         "; CREATE TABLE one (a INTEGER); INSERT INTO one VALUES (1)" + notes;
}

// Ours: the tables of notes, n60 and n120.
std::string NoteTables() {
  std::string s;
  for (const int n : {60, 120}) {
    const std::string table = "n" + std::to_string(n);
    s += ";;\nCREATE TABLE " + table + " (ID INTEGER, NAME VARCHAR(20), TXT BLOB)\n;;\nINSERT INTO " + table + " VALUES ";
    for (int i = 1; i <= n; ++i)
      s += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "', '" + std::string(8192, 'x') + "')";
    s += "\n";
  }
  return s;
}

// n parts made by part(i), written between one another.
std::string Joined(size_t n, const std::function<std::string(size_t)>& part, const std::string& between) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? between : "") + part(i);
  return s;
}

// The terms A <> -1 ... A <> -n ANDed in balanced brackets, as SQLite accepts them.
std::string BalancedAnd(size_t first, size_t n) {
  if (n == 1) return "A <> -" + std::to_string(first + 1);
  return "(" + BalancedAnd(first, n / 2) + " AND " + BalancedAnd(first + n / 2, n - n / 2) + ")";
}

// n one-letter texts joined by ||, in a row (ours) or in balanced brackets (the peer).
void AppendChain(std::string& s, size_t n) {
  for (size_t i = 0; i < n; ++i) s += i ? " || 'a'" : "'a'";
}
void AppendBalanced(std::string& s, size_t n) {
  if (n == 1) {
    s += "'a'";
    return;
  }
  s += '(';
  AppendBalanced(s, n / 2);
  s += " || ";
  AppendBalanced(s, n - n / 2);
  s += ')';
}

enum TKind {
  kLiteral, kConcat, kLike, kInList, kCorrelated, kInSubquery, kFunction, kJoined,
  kAndChain, kSelectNames, kSelectExprs, kSubqueries, kTables, kCrossJoin, kManySubqueries, kUpdateChain,
  kDeleteChain, kSelectNames4k, kNodeCount, kNodeOuterNull, kNodeInnerNull, kNodeTop, kNodeThree, kSelectNames32k,
  kKinds
};
const char* const kNames[kKinds] = {"literal",      "concat",       "like",       "in_list",    "correlated",
                                    "in_subquery",  "function",     "joined",     "and_chain",  "select_names",
                                    "select_exprs", "subqueries",   "tables",     "cross_join",
                                    "many_subqueries", "update_chain", "delete_chain", "select_names_4k",
                                    "node_count",   "node_outer_null", "node_inner_null", "node_top", "node_three",
                                    "select_names_32k"};
const size_t kSmall[kKinds] = {size_t(256) << 10, 400000, size_t(25) << 20, 500000, size_t(256) << 10,
                               size_t(256) << 10, size_t(256) << 10, size_t(128) << 10, 15000, 1000, 5000, 2500, 64,
                               60, 10000, 60000, 60000, 2000, 300, 300, 300, 300, 125, 16000};
const size_t kBig[kKinds] = {size_t(1) << 20, 800000, size_t(50) << 20, 1000000, size_t(1) << 20,
                             size_t(1) << 20, size_t(1) << 20, size_t(256) << 10, 30000, 2000, 10000, 5000, 128, 120,
                             50000, 120000, 120000, 4000, 600, 600, 600, 600, 250, 32000};

bool IsNodeKind(TKind kind) { return kind >= kNodeCount && kind <= kNodeThree; }

// A knowledge base of `notes` notes of 8 KB text under one container, as kbtool build reads it.
TKnowledgeBase NoteBase(size_t notes) {
  std::string description = "container 1 Notes\n";
  uint32_t seed = uint32_t(notes);
  for (size_t i = 0; i < notes; ++i) {
    std::string text;
    while (text.size() < 8192) text += (text.empty() ? "" : "\\n") + NoteLine(seed);
    description += "  note " + std::to_string(i + 2) + " Note " + std::to_string(i + 2) + " = " + text + "\n";
  }
  return ParseKnowledgeBase(description, ".");
}

// The same rows in an SQLite file of the peer's, TXT the same bytes.
void WritePeerNodes(const TKnowledgeBase& kb, const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, Idx INTEGER, TYP INTEGER, Expanded INTEGER, "
               "NAME TEXT, Icon INTEGER, DateTime TEXT, TXT BLOB); CREATE INDEX ByID ON NODE (ID); "
               "CREATE INDEX ByParentID ON NODE (ParentID); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO NODE VALUES (?, ?, ?, ?, ?, ?, ?, '2026-01-01 12:00:00', ?)", -1, &st, nullptr);
  for (const TKBNode& n : kb.Nodes) {
    const std::string name = Utf16ToUtf8(n.Name);
    sqlite3_bind_int(st, 1, n.ID);
    sqlite3_bind_int(st, 2, n.ParentID);
    sqlite3_bind_int(st, 3, n.Idx);
    sqlite3_bind_int(st, 4, n.Typ);
    sqlite3_bind_int(st, 5, n.Expanded ? 1 : 0);
    sqlite3_bind_text(st, 6, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 7, n.Typ);
    if (n.HasText) sqlite3_bind_blob(st, 8, n.Text.data(), int(n.Text.size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, 8);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The texts of one case at one size: ours (texts separated by ";;" lines) and the peer's (one string).
void Statements(TKind kind, size_t size, std::string& ours, std::string& peer) {
  switch (kind) {
  case kLiteral: {
    const std::string q = "'" + std::string(size, 'x') + "'";
    const std::string where = "SELECT COUNT(*) FROM t WHERE W <> " + q;
    const std::string in = "SELECT COUNT(*) FROM t WHERE A IN (SELECT A FROM t WHERE V <> " + q + ")";
    ours = where + "\n;;\n" + in + "\n";
    peer = where + ";\n" + in + ";\n";
    return;
  }
  case kCorrelated:
    ours = "SELECT COUNT(*) FROM t WHERE EXISTS (SELECT 1 FROM t u WHERE u.A = t.A AND u.W <> '" +
           std::string(size, 'x') + "')\n";
    peer = ours;
    return;
  case kInSubquery:
    ours = "SELECT COUNT(*) FROM t WHERE W IN (SELECT '" + std::string(size, 'x') + "' FROM t)\n";
    peer = ours;
    return;
  case kConcat:
    ours = "SELECT ";
    AppendChain(ours, size);
    ours += " AS C FROM one\n";
    peer = "SELECT ";
    AppendBalanced(peer, size);
    peer += " AS C FROM one";
    return;
  case kLike:
    ours = "SELECT COUNT(*) FROM t WHERE V LIKE 'x" + std::string(size - 1, '%') + "'\n";
    peer = ours;
    return;
  case kFunction:
    ours = "SELECT COUNT(*) FROM t WHERE W <> UPPER('" + std::string(size, 'x') + "')\n";
    peer = ours;
    return;
  case kJoined: {
    const std::string q = "'" + std::string(size, 'x') + "'";
    const std::string where = "SELECT COUNT(*) FROM t WHERE " + q + " || W <> 'a'";
    const std::string rows = "SELECT " + q + " || W FROM t";
    ours = where + "\n;;\n" + rows + "\n";
    peer = where + ";\n" + rows + ";\n";
    return;
  }
  case kAndChain:
    ours = "SELECT COUNT(*) FROM t WHERE " +
           Joined(size, [](size_t i) { return "A <> -" + std::to_string(i + 1); }, " AND ") + "\n";
    peer = "SELECT COUNT(*) FROM t WHERE " + BalancedAnd(0, size);
    return;
  case kUpdateChain:
  case kDeleteChain: {
    const std::string head = kind == kUpdateChain ? "UPDATE t SET V = V WHERE " : "DELETE FROM t WHERE ";
    const std::string tail = kind == kUpdateChain ? "" : " AND A < 0";
    ours = head + Joined(size, [](size_t i) { return "A <> -" + std::to_string(i + 1); }, " AND ") + tail + "\n";
    peer = head + BalancedAnd(0, size) + tail;
    return;
  }
  case kSelectNames:
  case kSelectNames4k:
  case kSelectNames32k:
    ours = "SELECT " + Joined(size, [](size_t) { return std::string("A"); }, ", ") + " FROM t\n";
    peer = ours;
    return;
  case kSelectExprs:
    ours = "SELECT " + Joined(size, [](size_t i) { return "A + " + std::to_string(i); }, ", ") + " FROM t\n";
    peer = ours;
    return;
  case kSubqueries:
  case kManySubqueries:
    ours = "SELECT " + Joined(size, [](size_t i) { return "(SELECT a + " + std::to_string(i) + " FROM one)"; }, ", ") +
           " FROM one\n";
    peer = ours;
    return;
  case kTables:
    ours = "SELECT COUNT(*) FROM " + Joined(size, [](size_t i) { return "one o" + std::to_string(i); }, ", ") +
           " WHERE " + Joined(size - 1, [](size_t i) { return "o0.a = o" + std::to_string(i + 1) + ".a"; }, " AND ") +
           "\n";
    peer = ours;
    return;
  case kCrossJoin: {
    const std::string n = "n" + std::to_string(size);
    ours = "SELECT COUNT(*) FROM " + n + " a, " + n + " b, " + n + " c\n";
    peer = ours;
    return;
  }
  case kNodeCount:
  case kNodeOuterNull:
  case kNodeInnerNull:
  case kNodeThree: {
    const std::string where = kind == kNodeOuterNull   ? " WHERE a.TXT IS NOT NULL"
                              : kind == kNodeInnerNull ? " WHERE b.TXT IS NOT NULL"
                                                       : "";
    const std::string third = kind == kNodeThree ? ", NODE c" : "";
    ours = "SELECT COUNT(*) FROM NODE a, NODE b" + third + where + "\n";
    peer = "SELECT COUNT(*) FROM k.NODE a, k.NODE b" + std::string(kind == kNodeThree ? ", k.NODE c" : "") + where;
    return;
  }
  case kNodeTop:
    ours = "SELECT TOP 3 a.ID, b.ID, b.TXT FROM NODE a, NODE b ORDER BY b.ID DESC, a.ID DESC\n";
    peer = "SELECT a.ID, b.ID, b.TXT FROM k.NODE a, k.NODE b ORDER BY b.ID DESC, a.ID DESC LIMIT 3";
    return;
  default:
    ours = "SELECT COUNT(*) FROM t WHERE A IN (";
    for (size_t i = 0; i < size; ++i) (ours += i ? "," : "") += std::to_string(i);
    ours += ")\n";
    peer = ours;
    return;
  }
}

struct TFiles {
  std::filesystem::path Dir;
  std::string Db;
  std::string Ours[kKinds][2], Peer[kKinds][2]; // [kind][small, big]
  std::string OursDb[kKinds][2];                // the database file ours runs on
};

const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    f.Dir = std::filesystem::temp_directory_path() / ("qzr_long_input_" + std::to_string(::getpid()));
    std::filesystem::create_directories(f.Dir);
    f.Db = (f.Dir / "t.qzr").string();
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(f.Db), TVDBPassword{}, 4096, 8);
    m.CloseDatabaseFile();
    std::istringstream schema("CREATE TABLE t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20))\n;;\nINSERT INTO t VALUES " +
                              Values() + "\n;;\nCREATE TABLE one (a INTEGER)\n;;\nINSERT INTO one VALUES (1)\n" +
                              NoteTables());
    std::ostringstream out;
    RunSqlBatch(f.Db, UnicodeString(), schema, out);
    for (int k = 0; k < kKinds; ++k)
      for (int big = 0; big < 2; ++big) {
        std::string ours, peer;
        const size_t size = big ? kBig[k] : kSmall[k];
        Statements(TKind(k), size, ours, peer);
        const std::string stem = std::string(kNames[k]) + (big ? "-big" : "-small");
        f.OursDb[k][big] = f.Db;
        if (IsNodeKind(TKind(k))) {
          // One knowledge-base file and one peer file per number of notes, shared by the cases.
          const std::string notes = (f.Dir / ("notes" + std::to_string(size))).string();
          if (!std::filesystem::exists(notes + ".qzr")) {
            const TKnowledgeBase kb = NoteBase(size);
            WriteKnowledgeBase(kb, notes + ".qzr", TVDBPassword{});
            WritePeerNodes(kb, notes + ".db");
          }
          f.OursDb[k][big] = notes + ".qzr";
          peer = "ATTACH DATABASE '" + notes + ".db' AS k; " + peer;
        }
        f.Ours[k][big] = (f.Dir / (stem + ".sql")).string();
        f.Peer[k][big] = (f.Dir / (stem + "-peer.sql")).string();
        std::ofstream(f.Ours[k][big], std::ios::binary) << ours;
        std::ofstream(f.Peer[k][big], std::ios::binary) << peer;
      }
    return f;
  }();
  return files;
}

void LongInput(benchmark::State& state, TKind kind) {
  const TFiles& f = Files();
  double ours[2] = {0, 0}, peer[2] = {0, 0};
  long peak = 0, peerPeak = 0;
  int answered = 1, peerAnswered = 1;
  for (auto _ : state) {
    TChildReport a[2], b[2];
    for (int big = 0; big < 2; ++big) {
      a[big] = RunChild(OursArguments(f.OursDb[kind][big], f.Ours[kind][big]));
      b[big] = RunChild(PeerArguments(f.Peer[kind][big], !IsNodeKind(kind)));
      if (a[big].Count < 0 || b[big].Count < 0) {
        state.SkipWithError("a child failed");
        return;
      }
      ours[big] += a[big].Seconds;
      peer[big] += b[big].Seconds;
    }
    answered = std::min(answered, a[1].Count);
    peerAnswered = std::min(peerAnswered, b[1].Count);
    peak = std::max(peak, a[1].PeakKB);
    peerPeak = std::max(peerPeak, b[1].PeakKB);
    state.SetIterationTime(a[1].Seconds);
  }
  const double n = double(state.iterations());
  state.counters["small_s"] = ours[0] / n;
  state.counters["big_s"] = ours[1] / n;
  state.counters["growth"] = ours[0] > 0 ? ours[1] / ours[0] : 0;
  state.counters["size_x"] = double(kBig[kind]) / double(kSmall[kind]);
  state.counters["peer_small_s"] = peer[0] / n;
  state.counters["peer_big_s"] = peer[1] / n;
  state.counters["peak_mb"] = double(peak) / 1024;
  state.counters["peer_peak_mb"] = double(peerPeak) / 1024;
  state.counters["answered"] = answered;
  state.counters["peer_answered"] = peerAnswered;
}

BENCHMARK_CAPTURE(LongInput, literal, kLiteral)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, concat, kConcat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, like, kLike)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, in_list, kInList)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, correlated, kCorrelated)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, in_subquery, kInSubquery)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, function, kFunction)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, joined, kJoined)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, and_chain, kAndChain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, select_names, kSelectNames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, select_exprs, kSelectExprs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, subqueries, kSubqueries)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, tables, kTables)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, cross_join, kCrossJoin)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, many_subqueries, kManySubqueries)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, update_chain, kUpdateChain)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, delete_chain, kDeleteChain)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, select_names_4k, kSelectNames4k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, node_count, kNodeCount)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, node_outer_null, kNodeOuterNull)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, node_inner_null, kNodeInnerNull)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, node_top, kNodeTop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, node_three, kNodeThree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongInput, select_names_32k, kSelectNames32k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  return SqlBatchBenchMain(argc, argv, PeerSetup, [] { return Files().Dir; });
}
