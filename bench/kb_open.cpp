// Browsing a large knowledge base as the viewer does, next to SQLite (plain) and SQLCipher (encrypted)
// holding the same rows: 10,000 notes of about 10 KB each (100 folders of 100 notes under one container),
// plain and enciphered with algorithm 0. Steps:
//   Open       connect read-only and single-user, open INFO, NODE and ATTACH (SQLite: open, read the schema)
//   ListRoot   the container's children in Idx order (the viewer's "WHERE ParentID=P ORDER BY Idx"; the
//              engine runs the plan its SQL makes of it: the condition as the cursor's filter and an order
//              over the rows it admits; SQLite runs the statement)
//   OpenListRoot  Open and the first ListRoot after it, together
//   Locate     1,000 notes found by ID on "ByID", their NAME read
//   LocateParent  1,000 Locate calls by ParentID on "ByParentID" (a folder's first child), NAME read
//   ReadAll    every note's TXT read to its end
//   Inflate_ReadAll  the floor of ReadAll: the notes' compressed blocks inflated by libdeflate alone (and
//              with the block CRC-32, "checked"), from memory, without pages, records or streams
// The files are written once per run into a scratch folder and are warm in the system's file cache: this
// measures the engines' own work. The notes are compressed as kbtool build compresses them (the same
// writer, ZLIB at the fastest level, one block per note). SQLCipher is loaded at run time (its symbols are
// those of SQLite); without it the encrypted yardstick is skipped.
// Page caches in ReadAll: the engine's cache (up to 64 MB) gives pages read in sequential runs at most 4 MB,
// so a whole read of the plain file (about 52 MB) goes back to the system's file cache, as SQLite's does;
// SQLite's default cache (2 MB) cannot hold its file of the uncompressed texts (over 100 MB) and reads every
// page from the system's file cache in each iteration, which is most of its figure. Sql_ReadAll/sqlite_cached gives SQLite a cache that holds its
// whole file, so that both read from memory alike; the engine still inflates every note, SQLite copies it.
// What the peers do differently: SQLite keeps an index on (ParentID, Idx), as a user would make for these
// statements, so its ORDER BY needs no sort; SQLCipher derives its key with PBKDF2 once per open, the engine
// hashes the password once (RIPEMD) and checks every page's CRC; durability plays no part (both only read);
// text comparisons are bytewise in SQLite, through ICU collation in the engine (no text key is compared).
// The peers' settings: SQLite as linked and SQLCipher with its defaults (page size 4096, no memory-mapped
// I/O), both opened read-only, so no journal or synchronous write takes part; SQLCipher's key is the
// password through "PRAGMA key" (its default key derivation). Their NODE holds the notes' texts
// uncompressed (the bytes the engine compresses), under the indexes ByID and (ParentID, Idx).
// Counter "peak_kb" on every case: the process's peak resident memory from the case's start to its end,
// in KB (the peak is reset as the case starts, after the shared files are written and the memory freed
// before it given back). It counts what the process holds anyway (code, the benchmark library, about
// 15 MB) beside what the case itself holds: its open file with the engine's or SQLite's page cache, result
// buffers, and for Inflate_ReadAll the compressed blocks in memory.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBExpressionStandIn.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Strings.h"
#include "engine/storage/stream/VDBCompression.h"
#include "tools/KnowledgeBase.h"
#include "bench/ChildProcess.h"
#include "bench/SqlApi.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrbench;

namespace {

constexpr int kFolders = 100, kNotesPerFolder = 100, kLocates = 1000;
// QZR_BENCH_NOTE_SIZE shrinks the notes for quick profiling runs of the steps that do not read them.
const int kNoteSize = [] {
  const char* v = std::getenv("QZR_BENCH_NOTE_SIZE");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 10000;
}();
constexpr int32_t kRoot = 1;
const char* const kPassword = "bench password";

// A note's text: words from a small vocabulary, so that it compresses about as prose does.
std::vector<uint8_t> NoteText(uint32_t seed) {
  static const char* const words[] = {"the ", "knowledge ", "base ", "holds ", "notes ", "and ", "folders ",
                                      "with ", "text ", "of ", "every ", "kind; ", "a ", "viewer ", "reads ",
                                      "them.\n", "Lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "42 ", "2026 "};
  std::vector<uint8_t> out;
  out.reserve(kNoteSize + 16);
  while (out.size() < size_t(kNoteSize)) {
    seed = seed * 1664525u + 1013904223u;
    for (const char* p = words[(seed >> 16) % (sizeof words / sizeof *words)]; *p; ++p) out.push_back(uint8_t(*p));
  }
  out.resize(kNoteSize);
  return out;
}

TKnowledgeBase MakeKnowledgeBase() {
  TKnowledgeBase kb;
  TKBNode root;
  root.ID = kRoot;
  root.Typ = kbnContainer;
  root.Name = u"Bench";
  kb.Nodes.push_back(root);
  int32_t id = 2;
  for (int f = 0; f < kFolders; ++f) {
    TKBNode folder;
    folder.ID = id++;
    folder.ParentID = kRoot;
    folder.Idx = kFolders - 1 - f; // stored in the reverse of their order
    folder.Name = u"Folder " + IntToStr(f);
    kb.Nodes.push_back(folder);
    for (int n = 0; n < kNotesPerFolder; ++n) {
      TKBNode note;
      note.ID = id++;
      note.ParentID = folder.ID;
      note.Idx = n;
      note.Typ = kbnNote;
      note.Name = u"Note " + IntToStr(note.ID);
      note.HasText = true;
      note.Text = NoteText(uint32_t(note.ID));
      kb.Nodes.push_back(std::move(note));
    }
  }
  return kb;
}

// Note IDs to locate: spread over the whole table in a scrambled order.
std::vector<int32_t> LocateIDs() {
  std::vector<int32_t> ids;
  const int32_t total = kFolders * (kNotesPerFolder + 1) + 1;
  for (int i = 0; i < kLocates; ++i) ids.push_back(2 + int32_t((int64_t(i) * 7919) % (total - 1)));
  return ids;
}

// Folder IDs to locate children of: every folder, in a scrambled order, over and over.
std::vector<int32_t> LocateParentIDs() {
  std::vector<int32_t> ids;
  for (int i = 0; i < kLocates; ++i) ids.push_back(2 + int32_t((int64_t(i) * 37) % kFolders) * (kNotesPerFolder + 1));
  return ids;
}

// ---- SQLite and SQLCipher through one table of entry points -------------------------------------------------

void WriteSql(const TSqlApi& api, const std::string& path, const TKnowledgeBase& kb) {
  sqlite3* db = OpenSql(api, path, false);
  api.Exec(db,
           "CREATE TABLE INFO (NAME TEXT, VALUE TEXT);"
           "CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, Idx INTEGER, TYP INTEGER, Expanded INTEGER, "
           "NAME TEXT, Icon INTEGER, DateTime REAL, TXT BLOB);"
           "CREATE UNIQUE INDEX ByID ON NODE (ID); CREATE INDEX ByParentIdx ON NODE (ParentID, Idx);"
           "CREATE TABLE ATTACH (ID INTEGER, ParentFolder INTEGER, NAME TEXT, NOTE TEXT, TYP INTEGER, FSize INTEGER, "
           "Attribute INTEGER, Modifed REAL, THUMB BLOB, FILE BLOB);"
           "CREATE UNIQUE INDEX AttachByID ON ATTACH (ID); BEGIN;",
           nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  api.Prepare(db, "INSERT INTO NODE VALUES (?, ?, ?, ?, 0, ?, ?, 46023.5, ?)", -1, &st, nullptr);
  for (const TKBNode& n : kb.Nodes) {
    api.BindInt(st, 1, n.ID);
    api.BindInt(st, 2, n.ParentID);
    api.BindInt(st, 3, n.Idx);
    api.BindInt(st, 4, n.Typ);
    const std::string name = Utf16ToUtf8(n.Name);
    api.BindText(st, 5, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    api.BindInt(st, 6, n.Typ);
    if (n.HasText)
      api.BindBlob(st, 7, n.Text.data(), int(n.Text.size()), SQLITE_STATIC);
    else
      api.BindBlob(st, 7, nullptr, 0, SQLITE_STATIC);
    api.Step(st);
    api.Reset(st);
  }
  api.Finalize(st);
  api.Exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  api.Close(db);
}

// ---- The files ----------------------------------------------------------------------------------------------

struct TBenchFiles {
  std::filesystem::path Dir;
  std::string Plain, Encrypted, SQLite, SQLCipher;
  TSqlApi Lite = LinkedSQLite(), Cipher = LoadedSQLCipher(kPassword);

  TBenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    const TKnowledgeBase kb = MakeKnowledgeBase();
    Plain = (Dir / "plain.qzr").string();
    Encrypted = (Dir / "encrypted.qzr").string();
    SQLite = (Dir / "plain.sqlite").string();
    SQLCipher = (Dir / "encrypted.sqlite").string();
    WriteKnowledgeBase(kb, Plain, TVDBPassword{});
    TVDBPassword password;
    password.Password = kPassword;
    password.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(0);
    WriteKnowledgeBase(kb, Encrypted, password);
    WriteSql(Lite, SQLite, kb);
    if (Cipher) WriteSql(Cipher, SQLCipher, kb);
  }
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

// The process's peak resident memory over one benchmark, as the counter "peak_kb": the peak is reset when
// the benchmark starts (the shared files already written, their knowledge base freed) and read when it ends.
class TPeakResident {
public:
  explicit TPeakResident(benchmark::State& state) : State(state) {
    Files();
    Reset();
  }
  ~TPeakResident() { State.counters["peak_kb"] = double(PeakResidentKB()); }
  TPeakResident(const TPeakResident&) = delete;
  TPeakResident& operator=(const TPeakResident&) = delete;
  // Starts the peak again from what the process holds now, with the memory earlier work freed given back
  // first (the allocator would keep it resident and every later case would count it).
  static void Reset() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
  }

private:
  benchmark::State& State;
};

// ---- The engine, as the viewer drives it --------------------------------------------------------------------

struct TViewerFile {
  explicit TViewerFile(const std::string& path, bool encrypted) {
    Session.DatabaseName = u"{B3E5C0DE-0000-4000-8000-000000000000}";
    Session.DatabaseFileName = Utf8ToUtf16(path);
    Session.ReadOnly = true;
    Session.MaxConnections = 1;
    if (encrypted) {
      Session.Password.Password = kPassword;
      Session.Password.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(0);
    }
    Session.SetConnected(true);
    Info = std::make_unique<TKBTable>(Session, u"INFO", true);
    Node = std::make_unique<TKBTable>(Session, u"NODE", true);
    Attach = std::make_unique<TKBTable>(Session, u"ATTACH", true);
  }
  ~TViewerFile() {
    Info.reset();
    Node.reset();
    Attach.reset();
    Session.SetConnected(false);
  }
  TVDBLocalSession Session;
  std::unique_ptr<TKBTable> Info, Node, Attach;
};

void AddEquals(TVDBStandInExpression& e, const char16_t* field, int32_t value) {
  TVDBVariant v;
  v.SetAsInteger(value);
  e.AddComparison(field, coEqual, v);
}

constexpr int32_t kNodeName = 5, kNodeTxt = 8;

void Engine_Open(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  const std::string& path = encrypted ? Files().Encrypted : Files().Plain;
  for (auto _ : state) {
    TViewerFile file(path, encrypted);
    benchmark::DoNotOptimize(file.Node->Cursor.RecordBufferSize);
  }
}

// The statement's plan: the condition on the parent as the cursor's filter, ordered by a temporary index
// over the rows it admits; the index goes again afterwards.
int ListRootOnce(TVDBLocalCursor& c) {
  TVDBStandInExpression filter(&c.FieldDefs);
  AddEquals(filter, u"ParentID", kRoot);
  c.SecondFilter = &filter;
  c.ResetRecordBitmap();
  TVDBStringList names{u"Idx"}, orders{u"ASC"}, cases{u"CASE"};
  bool created = false;
  UnicodeString index;
  c.CreateTemporaryIndex(names, orders, cases, created, index, true);
  c.SetIndexName(index);
  int rows = 0;
  c.First();
  while (c.GetRecord(grmNext) == grOK) ++rows;
  c.SetIndexName({});
  if (created) c.DeleteIndex(index);
  c.SecondFilter = nullptr;
  c.ResetRecordBitmap();
  return rows;
}

void Engine_ListRoot(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TViewerFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  for (auto _ : state)
    if (ListRootOnce(file.Node->Cursor) != kFolders) state.SkipWithError("wrong child count");
}

void Engine_OpenListRoot(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  const std::string& path = encrypted ? Files().Encrypted : Files().Plain;
  for (auto _ : state) {
    TViewerFile file(path, encrypted);
    if (ListRootOnce(file.Node->Cursor) != kFolders) state.SkipWithError("wrong child count");
  }
}

void Engine_Locate(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TViewerFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBLocalCursor& c = file.Node->Cursor;
  c.SetIndexName(u"ByID");
  const std::vector<int32_t> ids = LocateIDs();
  for (auto _ : state) {
    for (int32_t id : ids) {
      TVDBStandInExpression e(&c.FieldDefs);
      AddEquals(e, u"ID", id);
      if (!c.TableData->Locate(c, &e)) state.SkipWithError("not found");
      TVDBVariant name;
      c.GetFieldValue(name, kNodeName, false);
      benchmark::DoNotOptimize(name.IsNull());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLocates);
}

void Engine_LocateParent(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TViewerFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBLocalCursor& c = file.Node->Cursor;
  c.SetIndexName(u"ByParentID");
  const std::vector<int32_t> ids = LocateParentIDs();
  for (auto _ : state) {
    for (int32_t id : ids) {
      TVDBStandInExpression e(&c.FieldDefs);
      AddEquals(e, u"ParentID", id);
      if (!c.TableData->Locate(c, &e)) state.SkipWithError("not found");
      TVDBVariant name;
      c.GetFieldValue(name, kNodeName, false);
      benchmark::DoNotOptimize(name.IsNull());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLocates);
}

void Engine_ReadAll(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TViewerFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBLocalCursor& c = file.Node->Cursor;
  std::vector<uint8_t> text;
  for (auto _ : state) {
    int64_t bytes = 0;
    c.First();
    while (c.GetRecord(grmNext) == grOK) {
      TVDBStream* s = c.OpenBlob(false, false, kNodeTxt, bomRead, true);
      text.resize(size_t(s->GetSize()));
      if (!text.empty()) s->ReadBuffer(text.data(), int64_t(text.size()));
      bytes += int64_t(text.size());
      c.CloseBlob(kNodeTxt);
      file.Node->ReleaseBuffer();
    }
    if (bytes != int64_t(kFolders) * kNotesPerFolder * kNoteSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}

// The floor of ReadAll: the notes' compressed blocks (the bytes the file holds: one zlib stream per note, at
// the level its field's mode gives) inflated by libdeflate alone from memory, with the block CRC on top when
// checked, and nothing else: no pages, records or streams.
void Inflate_ReadAll(benchmark::State& state, bool checked) {
  TPeakResident peak(state);
  std::vector<std::vector<uint8_t>> blocks;
  for (const TKBNode& n : MakeKnowledgeBase().Nodes) {
    if (!n.HasText) continue;
    int64_t size = 0;
    blocks.emplace_back();
    if (!CompressBuffer(cmpZLIB, KnowledgeBaseBlobMode, n.Text.data(), int64_t(n.Text.size()), size, blocks.back()))
      return state.SkipWithError("compress failed");
  }
  // The peak covers the compressed blocks, not the knowledge base they were made from.
  TPeakResident::Reset();
  TVDBInflater inflater;
  std::vector<uint8_t> text(static_cast<size_t>(kNoteSize));
  for (auto _ : state) {
    int64_t bytes = 0;
    uint32_t crc = 0;
    for (const std::vector<uint8_t>& b : blocks) {
      int64_t produced = 0;
      if (inflater.Inflate(b.data(), uint32_t(b.size()), text.data(), uint32_t(text.size()), produced,
                           TVDBInflater::rtLibdeflate) != TVDBInflater::irOK)
        return state.SkipWithError("inflate failed");
      if (checked) crc ^= UpdateCrc32(0, text.data(), text.size());
      bytes += produced;
    }
    benchmark::DoNotOptimize(crc);
    if (bytes != int64_t(kFolders) * kNotesPerFolder * kNoteSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}

// The scan the tree view makes: every node under "ByParentID", four fields of each.
void Engine_ScanByParentID(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TViewerFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBLocalCursor& c = file.Node->Cursor;
  c.SetIndexName(u"ByParentID");
  for (auto _ : state) {
    int64_t sum = 0;
    c.First();
    while (c.GetRecord(grmNext) == grOK) {
      TVDBVariant v;
      for (int32_t f : {0, 1, 2, kNodeName}) {
        c.GetFieldValue(v, f, false);
        sum += v.IsNull() ? 0 : 1;
      }
      file.Node->ReleaseBuffer();
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- The table component, as the viewer reads the file -----------------------------------------------------

struct TComponentFile {
  explicit TComponentFile(const std::string& path, bool encrypted) {
    Db.SetDatabaseName(u"bench");
    Db.SetDatabaseFileName(Utf8ToUtf16(path));
    Db.ReadOnly = true;
    if (encrypted) Db.Password = Utf8ToUtf16(kPassword);
    Node.SetDatabaseName(u"bench");
    Node.SetTableName(u"NODE");
    Node.ReadOnly = true;
    Node.Open();
  }
  ~TComponentFile() { Db.Close(); }
  TVDBAccessUnit Access;
  TVDBDatabase Db;
  TVDBTable Node;
};

void Table_ScanByParentID(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TComponentFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBTable& t = file.Node;
  t.SetIndexName(u"ByParentID");
  TField* fields[] = {&t.FieldByName(u"ID"), &t.FieldByName(u"ParentID"), &t.FieldByName(u"Idx"),
                      &t.FieldByName(u"NAME")};
  for (auto _ : state) {
    int64_t sum = 0;
    for (t.First(); !t.Eof(); t.Next())
      for (TField* f : fields) sum += f->AsVariant().IsNull() ? 0 : 1;
    benchmark::DoNotOptimize(sum);
  }
}

void Table_Locate(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TComponentFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBTable& t = file.Node;
  t.SetIndexName(u"ByID");
  TField& name = t.FieldByName(u"NAME");
  const std::vector<int32_t> ids = LocateIDs();
  for (auto _ : state) {
    for (int32_t id : ids) {
      if (!t.Locate(u"ID", TVariant::FromInteger(id), 0)) state.SkipWithError("not found");
      benchmark::DoNotOptimize(name.AsString());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLocates);
}

void Table_LocateParent(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TComponentFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBTable& t = file.Node;
  t.SetIndexName(u"ByParentID");
  TField& name = t.FieldByName(u"NAME");
  const std::vector<int32_t> ids = LocateParentIDs();
  for (auto _ : state) {
    for (int32_t id : ids) {
      if (!t.Locate(u"ParentID", TVariant::FromInteger(id), 0)) state.SkipWithError("not found");
      benchmark::DoNotOptimize(name.AsString());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLocates);
}

void Table_ReadAll(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  TComponentFile file(encrypted ? Files().Encrypted : Files().Plain, encrypted);
  TVDBTable& t = file.Node;
  TField& txt = t.FieldByName(u"TXT");
  std::vector<uint8_t> text;
  for (auto _ : state) {
    int64_t bytes = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      auto s = t.CreateBlobStream(txt, bmRead);
      text.resize(size_t(s->GetSize()));
      if (!text.empty()) s->ReadBuffer(text.data(), int64_t(text.size()));
      bytes += int64_t(text.size());
    }
    if (bytes != int64_t(kFolders) * kNotesPerFolder * kNoteSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
}

// ---- SQLite and SQLCipher -----------------------------------------------------------------------------------

const TSqlApi& Api(bool encrypted) { return encrypted ? Files().Cipher : Files().Lite; }
const std::string& SqlPath(bool encrypted) { return encrypted ? Files().SQLCipher : Files().SQLite; }

void Sql_Open(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  const TSqlApi& api = Api(encrypted);
  if (!api) return state.SkipWithError("SQLCipher is not installed");
  for (auto _ : state) {
    sqlite3* db = OpenSql(api, SqlPath(encrypted), true);
    // The schema is read (and the key checked) by the first statement, as opening the three tables does.
    api.Exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    api.Close(db);
  }
}

int SqlListRootOnce(const TSqlApi& api, sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  api.Prepare(db,
              "SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=1 "
              "ORDER BY Idx;",
              -1, &st, nullptr);
  int rows = 0;
  while (api.Step(st) == SQLITE_ROW) ++rows;
  api.Finalize(st);
  return rows;
}

void Sql_ListRoot(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  const TSqlApi& api = Api(encrypted);
  if (!api) return state.SkipWithError("SQLCipher is not installed");
  sqlite3* db = OpenSql(api, SqlPath(encrypted), true);
  for (auto _ : state)
    if (SqlListRootOnce(api, db) != kFolders) state.SkipWithError("wrong child count");
  api.Close(db);
}

void Sql_OpenListRoot(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  const TSqlApi& api = Api(encrypted);
  if (!api) return state.SkipWithError("SQLCipher is not installed");
  for (auto _ : state) {
    sqlite3* db = OpenSql(api, SqlPath(encrypted), true);
    if (SqlListRootOnce(api, db) != kFolders) state.SkipWithError("wrong child count");
    api.Close(db);
  }
}

// One prepared statement run once per ID, reading the first row's NAME.
void SqlLocateEach(benchmark::State& state, bool encrypted, const char* sql, const std::vector<int32_t>& ids) {
  const TSqlApi& api = Api(encrypted);
  if (!api) return state.SkipWithError("SQLCipher is not installed");
  sqlite3* db = OpenSql(api, SqlPath(encrypted), true);
  sqlite3_stmt* st = nullptr;
  api.Prepare(db, sql, -1, &st, nullptr);
  for (auto _ : state) {
    for (int32_t id : ids) {
      api.BindInt(st, 1, id);
      if (api.Step(st) != SQLITE_ROW) state.SkipWithError("not found");
      benchmark::DoNotOptimize(api.ColumnText(st, 0));
      api.Reset(st);
    }
  }
  api.Finalize(st);
  api.Close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kLocates);
}

void Sql_Locate(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  SqlLocateEach(state, encrypted, "SELECT NAME FROM NODE WHERE ID=?", LocateIDs());
}

void Sql_LocateParent(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  SqlLocateEach(state, encrypted, "SELECT NAME FROM NODE WHERE ParentID=? LIMIT 1", LocateParentIDs());
}

// holdFile: a page cache that holds the whole file between iterations, as the engine's does; otherwise
// SQLite's default cache of 2 MB, which reads the file's pages again from the system's cache each time.
void Sql_ReadAll(benchmark::State& state, bool encrypted, bool holdFile = false) {
  TPeakResident peak(state);
  const TSqlApi& api = Api(encrypted);
  if (!api) return state.SkipWithError("SQLCipher is not installed");
  sqlite3* db = OpenSql(api, SqlPath(encrypted), true);
  // The cache is filled before the clock runs, as the engine's is by the iterations before.
  if (holdFile)
    api.Exec(db, "PRAGMA cache_size=-262144; SELECT sum(instr(TXT, X'00')) FROM NODE;", nullptr, nullptr, nullptr);
  std::vector<uint8_t> text;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    api.Prepare(db, "SELECT TXT FROM NODE", -1, &st, nullptr);
    int64_t bytes = 0;
    while (api.Step(st) == SQLITE_ROW) {
      const int n = api.ColumnBytes(st, 0);
      const void* p = api.ColumnBlob(st, 0);
      text.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
      bytes += n;
    }
    api.Finalize(st);
    if (bytes != int64_t(kFolders) * kNotesPerFolder * kNoteSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
  api.Close(db);
}

} // namespace

void Sql_ScanByParentID(benchmark::State& state, bool encrypted) {
  TPeakResident peak(state);
  const TSqlApi& api = Api(encrypted);
  if (!api) return state.SkipWithError("SQLCipher is not installed");
  sqlite3* db = OpenSql(api, SqlPath(encrypted), true);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    api.Prepare(db, "SELECT ID, ParentID, Idx, NAME FROM NODE ORDER BY ParentID;", -1, &st, nullptr);
    int64_t sum = 0;
    while (api.Step(st) == SQLITE_ROW) sum += api.ColumnText(st, 3) != nullptr;
    api.Finalize(st);
    benchmark::DoNotOptimize(sum);
  }
  api.Close(db);
}

BENCHMARK_CAPTURE(Engine_Open, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sql_Open, sqlite, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine_Open, algorithm0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sql_Open, sqlcipher, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine_ListRoot, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sql_ListRoot, sqlite, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine_ListRoot, algorithm0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sql_ListRoot, sqlcipher, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine_OpenListRoot, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sql_OpenListRoot, sqlite, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine_OpenListRoot, algorithm0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Sql_OpenListRoot, sqlcipher, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Engine_Locate, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_Locate, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_Locate, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_Locate, sqlcipher, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_ReadAll, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_ReadAll, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_ReadAll, sqlite_cached, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inflate_ReadAll, libdeflate, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Inflate_ReadAll, checked, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_ReadAll, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_ReadAll, sqlcipher, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_ScanByParentID, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_ScanByParentID, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_ScanByParentID, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_Locate, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_LocateParent, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_LocateParent, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_LocateParent, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_ReadAll, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_ScanByParentID, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_ScanByParentID, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_ScanByParentID, sqlcipher, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_Locate, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Engine_LocateParent, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_LocateParent, algorithm0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sql_LocateParent, sqlcipher, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Table_ReadAll, algorithm0, true)->Unit(benchmark::kMillisecond);
