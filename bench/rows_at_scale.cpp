// Reading rows at scale, as whole processes, next to SQLite holding the same rows in the same run: files of
// 1,000, 10,000 and 100,000 notes (about 10 KB of text each, 100 folders), each iteration starting one child
// process for the engine and one for the peer (this program with --child), in alternating order. A child
// opens its file, does the work once and ends; the parent takes its CPU time (user + system) and its peak
// resident memory from wait4. Steps:
//   ReadAll   every note's text: the engine runs "SELECT TXT FROM NODE" through a query component (a live
//             result, as kbtool sql and the viewer's browser ask for) and reads each value's stream to its end; the peer steps the same statement and inflates each value with
//             libdeflate (zlib format, Adler-32 checked)
//   Titles    the title search through SQL: "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE '%walrus%' ORDER
//             BY ID" (every tenth note's title holds the word; a live result as above), every value of every
//             row read as text
//   TitlesW   the same with a pattern most titles match, "LIKE '%w%' ORDER BY ID" (the titles name things,
//             half of them with a w): a search that hands back most of the table in the order of an index
//   TitlesWUnordered  TitlesW without ORDER BY (goal: ORDER BY adds at most 20 %)
//   Contents  what the viewer's content search asks of the engine: every row in ID order through a table
//             component on "ByID", each row's NAME and TYP, and each note's TXT read through its stream into
//             memory and searched for "quetzal" (in every tenth note) with memmem; the peer runs "SELECT ID,
//             TYP, NAME, TXT FROM NODE ORDER BY ID", inflates each value and searches it alike. The viewer's
//             own work on a note (loading its document, searching its items) is left out here.
//   Build     a new file of the same rows, through kbtool's writer in this process (rows in batches of
//             transactions, journaled, one sync at the end); the peer inserts them through one prepared
//             statement in one transaction (its default rollback journal and synchronous mode, FULL: it syncs
//             its journal and its file, about ten syncs). Both compress every note with zlib's
//             fastest level (the same routine), the engine through its BLOB streams, which also add each
//             block's header and CRC-32.
//   KbtoolBuild  the file built by kbtool itself, "kbtool build FILE --from DESCRIPTION" (a process of its
//             own), from a description of the same rows in tree order whose notes' texts are files of their
//             own ("< FILE": stored as they are, no ZVF made of them), against the peer of Build (goal: at
//             most 1.0x in CPU and in wall time: the summary's "wall" lines). kbtool also reads the
//             description and the note files, which the peer, making its texts in memory, does not; it
//             writes its file under a name of its own without a journal, syncs it once and renames it into
//             place (two syncs, the folder's included).
//   Kbtool    every note's text read by kbtool itself, "kbtool sql FILE 'SELECT TXT FROM NODE'" (a process of
//             its own, its output counted here: one "blob:SIZE:CRC" line a note), against the peer of ReadAll;
//             kbtool also checks each block's CRC-32 as it inflates it and prints each value's size and CRC-32
//             (made from those of its blocks), neither of which the peer computes (goal: at most 1.3x).
// Each step runs on two files of the same rows: written in ID order, and (the steps named "Tree") as
// kbtool build writes a knowledge base, folder by folder, each folder's notes after it, so that the IDs go
// from folder to folder and a walk in ID order meets the record pages out of their stored order. SQLite
// keeps its rows in ID order whatever order they were inserted in, so its side of the two is the same.
// Goals on the tree-ordered file: TitlesW within 1.2x of TitlesWUnordered in time and within 8 MB in peak
// memory (the summary's "vs_unordered" lines).
// Counters: peak_kb and peer_peak_kb (peak resident memory), peer_ms (the peer's median CPU time), vs_peer
// (the median of the iterations' ratios), us_per_note. After the runs a summary gives, for each step and
// size, the ratio to the peer and the growth from 1,000 notes: time per note and peak memory (goals: ReadAll
// at most 1.3x its peer, Titles and TitlesW at most 1.5x, Build at most 3x; time per note within 1.3x and peak memory within 8 MB of the
// 1,000-note figure).
// The peer's settings: SQLite as linked, default page size (4096) and page cache (2,000 KiB), opened
// read-only (no journal or synchronous writes take part), no memory-mapped I/O. Its NODE holds the same
// rows: ID INTEGER PRIMARY KEY (the rows are the table's B-tree in ID order), ParentID, Idx, TYP, NAME TEXT
// (UTF-8), TXT BLOB; the TXT bytes are the very zlib stream the engine keeps in its one block per note
// (CompressBuffer with the knowledge base's mode: zlib's fastest level), so both inflate the same bytes. The
// engine's file is written by kbtool's writer (4096-byte pages, NAME a 255-character wide string, indexes
// "ByID" and "ByParentID"); it opens read-only and single-user, its page cache sized as it sizes itself (up to
// 64 MB, of which pages read in sequential runs take at most 4 MB), and checks each block's CRC-32 besides
// the Adler-32 the peer checks. LIKE folds ASCII case in SQLite, while the engine's SQL statements compare
// characters as they stand (a case-insensitive LIKE is the dataset filter's option); the titles here are all
// lower case, so both answer the same rows.
// The files are written once per run into a scratch folder (or kept in QZR_BENCH_SCALE_DIR from run to run)
// and are warm in the system's file cache: this measures the engines' own work.
#include "bench/ProcessCost.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sqlite3.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

using namespace qzr;

namespace {

using qzrbench::PeakKB;

constexpr int kFolders = 100, kNoteSize = 10000;
constexpr int32_t kRoot = 1;
const char* const kTitleWord = "walrus";  // in the title of every tenth note
const char* const kTextWord = "quetzal";  // in the text of every tenth note (others than those above)
const int kSizes[] = {1000, 10000, 100000};

// A note's text: words from a small vocabulary, so that it compresses about as prose does; every tenth
// note holds the text word in its middle.
std::vector<uint8_t> NoteText(int note) {
  static const char* const words[] = {"the ", "knowledge ", "base ", "holds ", "notes ", "and ", "folders ",
                                      "with ", "text ", "of ", "every ", "kind; ", "a ", "viewer ", "reads ",
                                      "them.\n", "Lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "42 ", "2026 "};
  std::vector<uint8_t> out;
  out.reserve(kNoteSize + 16);
  uint32_t seed = uint32_t(note) * 2654435761u + 1;
  while (out.size() < size_t(kNoteSize)) {
    seed = seed * 1664525u + 1013904223u;
    for (const char* p = words[(seed >> 16) % (sizeof words / sizeof *words)]; *p; ++p) out.push_back(uint8_t(*p));
    if (note % 10 == 0 && out.size() >= kNoteSize / 2 && out.size() < kNoteSize / 2 + 16)
      for (const char* p = kTextWord; *p; ++p) out.push_back(uint8_t(*p));
  }
  out.resize(kNoteSize);
  return out;
}

// Every other title holds a w, in a word of its own, never in "walrus" alone.
const char* const kTitleNouns[] = {"window", "apple", "meadow", "budget", "yellow", "harbour", "willow", "ideas"};
constexpr int kNounsWithW = 4;

std::string NoteName(int note, int32_t id) {
  return std::string(kTitleNouns[note % 8]) + " " + std::to_string(id) +
         (note % 10 == 5 ? std::string(" ") + kTitleWord : std::string());
}

// Notes whose title holds a w: those with a w in their noun, and the walrus titles among the others.
int64_t TitlesWithW(int notes) {
  int64_t n = 0;
  for (int note = 0; note < notes; ++note) {
    const std::string noun = kTitleNouns[note % 8];
    n += noun.find('w') != std::string::npos || note % 10 == 5 ? 1 : 0;
  }
  static_assert(kNounsWithW == 4);
  return n;
}

// ---- The files ----------------------------------------------------------------------------------------------

struct TScaleFiles {
  std::string Engine, Peer;
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "rows_at_scale: %s\n", what);
    std::abort();
  }
}

// The rows of a file of `notes` notes, in the order they are written: the container, the folders, the notes
// (with packed, each note's TXT also as the zlib stream the engine keeps of it, compressed as the engine
// compresses).
template <class F>
void ForEachRow(int notes, bool packed, bool tree, F&& row) {
  TKBNode root;
  root.ID = kRoot;
  root.Typ = kbnContainer;
  root.Name = u"Bench";
  row(root, nullptr);
  auto folder = [](int i) {
    TKBNode f;
    f.ID = 2 + i;
    f.ParentID = kRoot;
    f.Idx = i;
    f.Name = u"Folder " + IntToStr(i);
    return f;
  };
  if (!tree)
    for (int i = 0; i < kFolders; ++i) row(folder(i), nullptr);
  std::vector<uint8_t> zlib;
  auto addNote = [&](int i) {
    TKBNode note;
    note.ID = 2 + kFolders + i;
    note.ParentID = 2 + i % kFolders;
    note.Idx = i / kFolders;
    note.Typ = kbnNote;
    note.Name = Utf8ToUtf16(NoteName(i, note.ID));
    note.HasText = true;
    note.Text = NoteText(i);
    int64_t size = 0;
    if (packed)
      Check(CompressBuffer(cmpZLIB, KnowledgeBaseBlobMode, note.Text.data(), int64_t(note.Text.size()), size, zlib),
            "cannot compress a note");
    row(note, packed ? &zlib : nullptr);
  };
  if (!tree) {
    for (int i = 0; i < notes; ++i) addNote(i);
    return;
  }
  // Tree order: each folder, then its notes in their order (Idx).
  for (int i = 0; i < kFolders; ++i) {
    row(folder(i), nullptr);
    for (int n = i; n < notes; n += kFolders) addNote(n);
  }
}

// The peer's file: every row in one transaction through one prepared statement.
int64_t WritePeerFile(int notes, const std::string& path, bool tree) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
        "cannot create the SQLite file");
  sqlite3_exec(db,
               "CREATE TABLE NODE (ID INTEGER PRIMARY KEY, ParentID INTEGER, Idx INTEGER, TYP INTEGER, NAME TEXT, "
               "TXT BLOB); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO NODE VALUES (?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
  int64_t rows = 0;
  ForEachRow(notes, true, tree, [&](const TKBNode& n, const std::vector<uint8_t>* zlib) {
    sqlite3_bind_int(st, 1, n.ID);
    sqlite3_bind_int(st, 2, n.ParentID);
    sqlite3_bind_int(st, 3, n.Idx);
    sqlite3_bind_int(st, 4, n.Typ);
    const std::string name = Utf16ToUtf8(n.Name);
    sqlite3_bind_text(st, 5, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    if (zlib)
      sqlite3_bind_blob(st, 6, zlib->data(), int(zlib->size()), SQLITE_STATIC);
    else
      sqlite3_bind_null(st, 6);
    Check(sqlite3_step(st) == SQLITE_DONE, "cannot insert into the SQLite file");
    sqlite3_reset(st);
    ++rows;
  });
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK, "cannot commit the SQLite file");
  sqlite3_close(db);
  return rows;
}

// The engine's file, as kbtool build writes it: the writer compresses each note itself.
int64_t WriteEngineFile(int notes, const std::string& path, bool tree) {
  TKBWriter writer(path, TVDBPassword{});
  ForEachRow(notes, false, tree, [&](const TKBNode& n, const std::vector<uint8_t>*) { writer.AddNode(n); });
  writer.Finish();
  return int64_t(writer.Nodes());
}

void WriteFiles(int notes, const TScaleFiles& f, bool tree) {
  std::filesystem::remove(f.Engine);
  WritePeerFile(notes, f.Peer, tree);
  WriteEngineFile(notes, f.Engine, tree);
}

// The files of every size, written when first asked for; kept from run to run in QZR_BENCH_SCALE_DIR.
class TFiles {
public:
  TFiles() {
    if (const char* kept = std::getenv("QZR_BENCH_SCALE_DIR")) {
      FDir = kept;
      FKeep = true;
      std::filesystem::create_directories(FDir);
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "qzrscale-XXXXXX").string();
      Check(mkdtemp(pattern.data()) != nullptr, "cannot make the scratch folder");
      FDir = pattern;
    }
  }
  ~TFiles() {
    std::error_code ec;
    if (!FKeep) std::filesystem::remove_all(FDir, ec);
  }
  const TScaleFiles& For(int notes, bool tree) {
    TScaleFiles& f = FFiles[{notes, tree}];
    if (f.Engine.empty()) {
      const std::string stem = (FDir / ((tree ? "tree" : "notes") + std::to_string(notes))).string();
      f.Engine = stem + ".qzr";
      f.Peer = stem + ".sqlite";
      // A kept pair counts only when both were finished (the marker is written last).
      const std::string done = stem + ".done";
      if (!FKeep || !std::filesystem::exists(done)) {
        std::filesystem::remove(done);
        WriteFiles(notes, f, tree);
        if (FKeep) std::fclose(std::fopen(done.c_str(), "w"));
      }
    }
    return f;
  }

  // The description kbtool build reads for the rows of `notes` notes in tree order, each note's text in a
  // file of its own beside it.
  const std::string& Description(int notes) {
    std::string& desc = FDescriptions[notes];
    if (!desc.empty()) return desc;
    const std::filesystem::path dir = FDir / ("desc" + std::to_string(notes));
    desc = (dir / "kb.txt").string();
    const std::string done = (dir / "done").string();
    if (FKeep && std::filesystem::exists(done)) return desc;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "notes");
    std::FILE* out = std::fopen(desc.c_str(), "w");
    Check(out != nullptr, "cannot write the description");
    ForEachRow(notes, false, true, [&](const TKBNode& n, const std::vector<uint8_t>*) {
      const char* kind = n.Typ == kbnContainer ? "container" : n.Typ == kbnNote ? "note" : "folder";
      const int indent = n.Typ == kbnContainer ? 0 : n.Typ == kbnNote ? 4 : 2;
      std::fprintf(out, "%*s%s %d %s", indent, "", kind, int(n.ID), Utf16ToUtf8(n.Name).c_str());
      if (n.HasText) {
        const std::string name = "notes/" + std::to_string(n.ID) + ".txt";
        std::FILE* text = std::fopen((dir / name).string().c_str(), "wb");
        Check(text != nullptr && std::fwrite(n.Text.data(), 1, n.Text.size(), text) == n.Text.size(),
              "cannot write a note's text");
        std::fclose(text);
        std::fprintf(out, " < %s", name.c_str());
      }
      std::fputc('\n', out);
    });
    Check(std::fclose(out) == 0, "cannot write the description");
    std::fclose(std::fopen(done.c_str(), "w"));
    return desc;
  }

private:
  std::filesystem::path FDir;
  std::map<int, std::string> FDescriptions;
  bool FKeep = false;
  std::map<std::pair<int, bool>, TScaleFiles> FFiles;
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// ---- The children ---------------------------------------------------------------------------------------------

// What a child found, for the parent to check: the bytes of every note, or the rows that matched.
int64_t Expected(const std::string& step, int notes) {
  if (step == "ReadAll") return int64_t(notes) * kNoteSize;
  if (step == "Kbtool") return int64_t(notes) * kNoteSize; // the peer's side: ReadAll's
  if (step == "Build" || step == "KbtoolBuild") return 1 + kFolders + notes;
  if (step == "TitlesW" || step == "TitlesWUnordered") return TitlesWithW(notes);
  return notes / 10;
}

// The engine set up as the viewer sets it up, before anything of it is made.
struct TEngineStart {
  TEngineStart() {
    VDBAccessInitialize();
    SQLExpressionsInstall();
  }
  ~TEngineStart() { SetExpressionFactory(nullptr); }
};

struct TEngineFile {
  explicit TEngineFile(const std::string& path) {
    Db.MaxConnections = 1;
    Db.MultiUser = false;
    Db.ReadOnly = true;
    Db.SetDatabaseName(u"{B3E5C0DE-0000-4000-8000-0000000000CC}");
    Db.SetDatabaseFileName(Utf8ToUtf16(path));
    Db.Open();
  }
  ~TEngineFile() { Db.Close(); }
  TEngineStart Start;
  TVDBDatabase Db;
};

int64_t EngineReadAll(const std::string& path) {
  TEngineFile file(path);
  TVDBQuery q;
  q.SetDatabaseName(file.Db.DatabaseName());
  q.ReadOnly = true;
  q.RequestLive = true;
  q.SetSQLText(u"SELECT TXT FROM NODE");
  q.Open();
  TField& txt = q.FieldByName(u"TXT");
  std::vector<uint8_t> text;
  int64_t bytes = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    if (txt.IsNull()) continue;
    std::unique_ptr<TStream> s = q.CreateBlobStream(txt, bmRead);
    text.resize(size_t(s->GetSize()));
    if (!text.empty()) s->ReadBuffer(text.data(), int64_t(text.size()));
    bytes += int64_t(text.size());
  }
  q.Close();
  return bytes;
}

const char* const kTitlesSql = "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE '%walrus%' ORDER BY ID";
const char* const kTitlesWSql = "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE '%w%' ORDER BY ID";
const char* const kTitlesWUnorderedSql = "SELECT ID, TYP, NAME FROM NODE WHERE NAME LIKE '%w%'";

const char* TitlesSql(const std::string& step) {
  return step == "TitlesW" ? kTitlesWSql : step == "TitlesWUnordered" ? kTitlesWUnorderedSql : kTitlesSql;
}

int64_t EngineTitles(const std::string& path, const char* sql) {
  TEngineFile file(path);
  TVDBQuery q;
  q.SetDatabaseName(file.Db.DatabaseName());
  q.ReadOnly = true;
  q.RequestLive = true;
  q.SetSQLText(Utf8ToUtf16(sql));
  q.Open();
  int64_t rows = 0, chars = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    for (int32_t i = 0; i < q.FieldCount(); ++i) chars += int64_t(q.Fields(i).AsString().size());
    ++rows;
  }
  benchmark::DoNotOptimize(chars);
  q.Close();
  return rows;
}

// NODE of an open file, opened read-only in ID order.
void OpenNodeByID(TVDBTable& t, TEngineFile& file) {
  t.SetDatabaseName(file.Db.DatabaseName());
  t.ReadOnly = true;
  t.SetTableName(u"NODE");
  t.SetIndexName(u"ByID");
  t.Open();
}

// The rows of NODE in a file, each read through the table in ID order.
int64_t CountNodes(const std::string& path) {
  try {
    TEngineFile file(path);
    TVDBTable t;
    OpenNodeByID(t, file);
    int64_t rows = 0;
    for (t.First(); !t.Eof(); t.Next()) ++rows;
    t.Close();
    return rows;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return -1;
  }
}

bool Holds(const std::vector<uint8_t>& text, size_t size, const char* word) {
  return memmem(text.data(), size, word, std::strlen(word)) != nullptr;
}

int64_t EngineContents(const std::string& path) {
  TEngineFile file(path);
  TVDBTable t;
  OpenNodeByID(t, file);
  TField& typ = t.FieldByName(u"TYP");
  TField& name = t.FieldByName(u"NAME");
  TField& txt = t.FieldByName(u"TXT");
  std::vector<uint8_t> text;
  int64_t hits = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const UnicodeString title = name.AsString();
    benchmark::DoNotOptimize(title.data());
    if (typ.AsInteger() != kbnNote) continue;
    std::unique_ptr<TStream> s = t.CreateBlobStream(txt, bmRead);
    text.resize(size_t(s->GetSize()));
    if (!text.empty()) s->ReadBuffer(text.data(), int64_t(text.size()));
    hits += Holds(text, text.size(), kTextWord) ? 1 : 0;
  }
  t.Close();
  return hits;
}

// The peer's statement stepped to its end; each row's TXT (column txtColumn, -1 for none) inflated into
// text and handed to onText with its size.
template <class F>
int64_t PeerRows(const std::string& path, const char* sql, int txtColumn, F&& onRow) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<uint8_t> text;
  int64_t result = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    size_t size = 0;
    if (txtColumn >= 0 && sqlite3_column_type(st, txtColumn) != SQLITE_NULL) {
      const void* z = sqlite3_column_blob(st, txtColumn);
      const int n = sqlite3_column_bytes(st, txtColumn);
      if (text.size() < size_t(kNoteSize)) text.resize(kNoteSize);
      // A note's size is not kept beside it: grow the buffer until the stream fits.
      for (;;) {
        const libdeflate_result r = libdeflate_zlib_decompress(inflater, z, size_t(n), text.data(), text.size(), &size);
        if (r == LIBDEFLATE_SUCCESS) break;
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return -1;
        text.resize(text.size() * 2);
      }
    }
    result += onRow(st, text, size);
  }
  libdeflate_free_decompressor(inflater);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return result;
}

int64_t PeerReadAll(const std::string& path) {
  return PeerRows(path, "SELECT TXT FROM NODE", 0, [](sqlite3_stmt*, const std::vector<uint8_t>&, size_t size) {
    return int64_t(size);
  });
}

int64_t PeerTitles(const std::string& path, const char* sql) {
  int64_t chars = 0;
  const int64_t rows = PeerRows(path, sql, -1,
                                [&](sqlite3_stmt* st, const std::vector<uint8_t>&, size_t) {
                                  for (int i = 0; i < 3; ++i) {
                                    const unsigned char* v = sqlite3_column_text(st, i);
                                    chars += v ? int64_t(std::strlen(reinterpret_cast<const char*>(v))) : 0;
                                  }
                                  return int64_t(1);
                                });
  benchmark::DoNotOptimize(chars);
  return rows;
}

int64_t PeerContents(const std::string& path) {
  return PeerRows(path, "SELECT ID, TYP, NAME, TXT FROM NODE ORDER BY ID", 3,
                  [](sqlite3_stmt* st, const std::vector<uint8_t>& text, size_t size) {
                    benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
                    if (sqlite3_column_int(st, 1) != kbnNote) return int64_t(0);
                    return int64_t(Holds(text, size, kTextWord) ? 1 : 0);
                  });
}

int RunChildStep(const std::string& who, const std::string& step, const std::string& path, int notes) {
  int64_t found = -1;
  try {
    const bool engine = who == "engine";
    if (step == "ReadAll" || step == "Kbtool") found = engine ? EngineReadAll(path) : PeerReadAll(path);
    else if (step == "Titles" || step == "TitlesW" || step == "TitlesWUnordered")
      found = engine ? EngineTitles(path, TitlesSql(step)) : PeerTitles(path, TitlesSql(step));
    else if (step == "Contents") found = engine ? EngineContents(path) : PeerContents(path);
    else if (step == "Build" || step == "KbtoolBuild") {
      // A file of its own beside the one the other steps read, removed again.
      const std::string built = path + ".built";
      found = engine ? WriteEngineFile(notes, built, false) : WritePeerFile(notes, built, false);
      std::filesystem::remove(built);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (found != Expected(step, notes)) {
    std::fprintf(stderr, "%s %s: found %lld, expected %lld\n", who.c_str(), step.c_str(), (long long)found,
                 (long long)Expected(step, notes));
    return 1;
  }
  std::printf("peak_kb %ld\n", PeakKB());
  return 0;
}

// ---- The parent -----------------------------------------------------------------------------------------------

struct TChildRun {
  double CpuSeconds = 0, WallSeconds = 0;
  long PeakKB = 0;
  bool Ok = false;
};

TChildRun RunChild(const std::string& who, const std::string& step, const std::string& path, int notes) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string count = std::to_string(notes);
  const char* argv[] = {self.c_str(), "--child", who.c_str(), step.c_str(), path.c_str(), count.c_str(), nullptr};
#ifdef QZR_KBTOOL_PATH
  // kbtool on its own: its output is its notes' lines, counted here; its peak is what wait4 reports.
  const bool building = who == "engine" && step == "KbtoolBuild";
  const bool kbtool = (who == "engine" && step == "Kbtool") || building;
  const std::string built = path + ".built";
  const char* const sqlArgv[] = {QZR_KBTOOL_PATH, "sql", path.c_str(), "SELECT TXT FROM NODE", nullptr};
  const char* const buildArgv[] = {QZR_KBTOOL_PATH, "build", built.c_str(), "--from",
                                   building ? Files().Description(notes).c_str() : "", nullptr};
  const char* const* kbtoolArgv = building ? buildArgv : sqlArgv;
#else
  const bool building = false;
  const bool kbtool = false;
  const char* const* kbtoolArgv = argv;
#endif
  TChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  timespec started{}, ended{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  const bool spawned = kbtool ? posix_spawn(&pid, kbtoolArgv[0], &actions, nullptr, const_cast<char**>(kbtoolArgv),
                                             environ) == 0
                               : posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  int64_t blobLines = 0;
  char buffer[1 << 16];
  for (ssize_t n; spawned && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    if (!kbtool) {
      said.append(buffer, size_t(n));
      continue;
    }
    // Lines of kbtool's output that begin with "blob:": the text may break between two reads.
    for (ssize_t i = 0; i < n; ++i) {
      said.push_back(buffer[i]);
      if (buffer[i] != '\n') continue;
      blobLines += said.rfind("blob:", 0) == 0 ? 1 : 0;
      said.clear();
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (!spawned || wait4(pid, &status, 0, &usage) != pid) return run;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  run.WallSeconds = double(ended.tv_sec - started.tv_sec) + double(ended.tv_nsec - started.tv_nsec) / 1e9;
  run.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const size_t at = said.find("peak_kb ");
  run.PeakKB = kbtool ? usage.ru_maxrss : at == std::string::npos ? -1 : std::atol(said.c_str() + at + 8);
  run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.PeakKB > 0 && (!kbtool || building || blobLines == notes);
  if (building) {
    // What kbtool wrote: every row, or the step fails.
    run.Ok = run.Ok && CountNodes(built) == Expected("Build", notes);
    std::filesystem::remove(built);
  } else if (kbtool && blobLines != notes)
    std::fprintf(stderr, "kbtool printed %lld BLOB lines, expected %d\n", (long long)blobLines, notes);
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TFigures {
  double Seconds = 0, PeerSeconds = 0, Ratio = 0;
  double PeakKB = 0, PeerPeakKB = 0;
  double WallRatio = 0; // the median of the iterations' wall-time ratios
};
std::map<std::string, std::map<int, TFigures>>& Summary() {
  static std::map<std::string, std::map<int, TFigures>> s;
  return s;
}

// A step on the file in ID order, or with tree on the file in tree order (its summary lines "STEP_Tree").
void Step(benchmark::State& state, const std::string& step, bool tree = false) {
  const int notes = int(state.range(0));
  const TScaleFiles& f = Files().For(notes, tree);
  std::vector<double> ours, peer, ratios, peaks, peerPeaks, wallRatios;
  bool peerFirst = false;
  for (auto _ : state) {
    TChildRun e, p;
    if (peerFirst) p = RunChild("peer", step, f.Peer, notes);
    e = RunChild("engine", step, f.Engine, notes);
    if (!peerFirst) p = RunChild("peer", step, f.Peer, notes);
    peerFirst = !peerFirst;
    if (!e.Ok || !p.Ok) {
      state.SkipWithError(!e.Ok ? "the engine's child failed" : "the peer's child failed");
      return;
    }
    state.SetIterationTime(e.CpuSeconds);
    ours.push_back(e.CpuSeconds);
    peer.push_back(p.CpuSeconds);
    ratios.push_back(e.CpuSeconds / p.CpuSeconds);
    wallRatios.push_back(e.WallSeconds / p.WallSeconds);
    peaks.push_back(double(e.PeakKB));
    peerPeaks.push_back(double(p.PeakKB));
  }
  TFigures& s = Summary()[tree ? step + "_Tree" : step][notes];
  s = {Median(ours), Median(peer), Median(ratios), Median(peaks), Median(peerPeaks), Median(wallRatios)};
  state.counters["peak_kb"] = s.PeakKB;
  state.counters["peer_peak_kb"] = s.PeerPeakKB;
  state.counters["peer_ms"] = s.PeerSeconds * 1000;
  state.counters["vs_peer"] = s.Ratio;
  state.counters["wall_vs_peer"] = s.WallRatio;
  state.counters["us_per_note"] = s.Seconds / notes * 1e6;
}

void PrintSummary() {
  if (Summary().empty()) return;
  // The ordered title search against the same without ORDER BY, on each layout.
  for (const char* layout : {"", "_Tree"}) {
    const auto ordered = Summary().find(std::string("TitlesW") + layout);
    const auto unordered = Summary().find(std::string("TitlesWUnordered") + layout);
    if (ordered == Summary().end() || unordered == Summary().end()) continue;
    for (const auto& [notes, o] : ordered->second) {
      const auto u = unordered->second.find(notes);
      if (u == unordered->second.end() || u->second.Seconds <= 0) continue;
      std::printf("vs_unordered%s %d notes: time %.2fx, peak %+.1f MB\n", layout, notes, o.Seconds / u->second.Seconds,
                  (o.PeakKB - u->second.PeakKB) / 1024);
    }
  }
  std::printf("\n%-9s %8s %10s %10s %7s %10s %10s %12s %12s %10s\n", "step", "notes", "ours_ms", "peer_ms", "ratio",
              "peak_MB", "peer_MB", "per_note_x", "peak_diff_MB", "wall_ratio");
  for (const auto& [step, sizes] : Summary()) {
    const auto small = sizes.find(kSizes[0]);
    for (const auto& [notes, s] : sizes) {
      double growth = 0, diff = 0;
      if (small != sizes.end() && small->second.Seconds > 0) {
        growth = (s.Seconds / notes) / (small->second.Seconds / small->first);
        diff = (s.PeakKB - small->second.PeakKB) / 1024;
      }
      std::printf("%-9s %8d %10.1f %10.1f %7.2f %10.1f %10.1f %12.2f %12.1f %10.2f\n", step.c_str(), notes,
                  s.Seconds * 1000, s.PeerSeconds * 1000, s.Ratio, s.PeakKB / 1024, s.PeerPeakKB / 1024, growth,
                  diff, s.WallRatio);
    }
  }
}

void ForEachSize(benchmark::internal::Benchmark* b) {
  b->ArgName("notes");
  for (int n : kSizes) b->Arg(n);
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK_CAPTURE(Step, ReadAll, std::string("ReadAll"))->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, Titles, std::string("Titles"))->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, TitlesW, std::string("TitlesW"))->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, TitlesWUnordered, std::string("TitlesWUnordered"))->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, Contents, std::string("Contents"))->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, Build, std::string("Build"))->Apply(ForEachSize);
#ifdef QZR_KBTOOL_PATH
BENCHMARK_CAPTURE(Step, Kbtool, std::string("Kbtool"))->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, Kbtool_Tree, std::string("Kbtool"), true)->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, KbtoolBuild, std::string("KbtoolBuild"))->Apply(ForEachSize);
#endif
BENCHMARK_CAPTURE(Step, ReadAll_Tree, std::string("ReadAll"), true)->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, TitlesW_Tree, std::string("TitlesW"), true)->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, TitlesWUnordered_Tree, std::string("TitlesWUnordered"), true)->Apply(ForEachSize);
BENCHMARK_CAPTURE(Step, Contents_Tree, std::string("Contents"), true)->Apply(ForEachSize);

} // namespace

// A child runs one step without the benchmark library: --child engine|peer STEP FILE NOTES.
int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return RunChildStep(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
