// Two writers in processes of their own share one knowledge base in multi-user mode, as two users of one file
// on a network share would: each keeps the file and table NODE open for the whole run, so each holds cached
// copies of the index pages the other rewrites. Random rounds of inserts, updates and deletes go to either
// writer; after every round both must read exactly the rows of a model through index ByID, index ByParentID
// and physical order, each must step on or back from a row it stayed on while the round changed, moved or
// deleted it, reading just what a fresh reading shows from that place, and kbtool check (a third process,
// read-only beside them) must call the file clean. Processes that open the file while another holds its
// database lock wait for it. kbtool check and rows, beside a writer of either kind that commits change after
// change or holds a transaction open, read the file as one commit left it.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qzr;
using qzrtest::TempDir;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_shared_writers_test {

namespace {

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments, status);
}

// Builds kb.qzr in dir of the notes 1 to count at the top, named n1, n2 and on, with pages of pageSize bytes
// (0: kbtool's own size): the file, or nothing when kbtool failed.
std::string BuildNotes(const TempDir& dir, int32_t count, int pageSize = 2048) {
  {
    std::ofstream d(dir.File("kb.txt"));
    for (int32_t id = 1; id <= count; ++id) d << "note " << id << " n" << id << "\n";
  }
  const std::string file = dir.File("kb.qzr");
  int status = -1;
  const std::string out = Tool("build '" + file + "' --from '" + dir.File("kb.txt") + "'" +
                                   (pageSize > 0 ? " --page-size " + std::to_string(pageSize) : ""),
                               status);
  EXPECT_EQ(status, 0) << out;
  return status == 0 ? file : "";
}

struct TRow {
  int32_t Parent = 0;
  std::string Name;
  bool operator==(const TRow&) const = default;
};

using TRows = std::vector<std::pair<int32_t, TRow>>;

// The rows as a writer lists them: "id,parent,name" separated by ';', in the order it read them.
TRows ParseRows(const std::string& text) {
  TRows rows;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    if (item.empty()) continue;
    const size_t a = item.find(','), b = item.find(',', a + 1);
    rows.push_back({std::stoi(item.substr(0, a)), {std::stoi(item.substr(a + 1, b - a - 1)), item.substr(b + 1)}});
  }
  return rows;
}

// ---- The writer's side: runs in the child ------------------------------------------------------------------

std::string RowText(TVDBTable& t) {
  return std::to_string(t.FieldByName(u"ID").AsInteger()) + "," + std::to_string(t.FieldByName(u"ParentID").AsInteger()) +
         "," + Utf16ToUtf8(t.FieldByName(u"NAME").AsString()) + ";";
}

void Find(TVDBTable& t, int32_t id) {
  if (!t.Locate(u"ID", TVariant::FromInteger(id), 0)) throw std::runtime_error("no row " + std::to_string(id));
}

// The record a table stands on, as "page.slot" (its bookmark).
std::string RecordText(TVDBTable& t) {
  const TBookmark mark = t.GetBookmark();
  if (mark.size() < 6) return "none";
  int32_t page = 0;
  uint16_t slot = 0;
  std::memcpy(&page, mark.data(), 4);
  std::memcpy(&slot, mark.data() + 4, 2);
  return std::to_string(page) + "." + std::to_string(slot);
}

// The writer's views of NODE: one it changes rows through, one for each order it lists, and one for each
// order that stays on a row while the other writer works, as a user's window stays on the note it shows.
struct TViews {
  TVDBTable ByID, ByParent, Physical, BrowserByID, BrowserByParent, BrowserPhysical;
  TVDBTable& Browser(const std::string& index) {
    return index == "ByParentID" ? BrowserByParent : index == "-" ? BrowserPhysical : BrowserByID;
  }
};

// One command: "insert ID PARENT NAME", "update ID PARENT NAME", "delete ID", "list INDEX" (ByID, ByParentID
// or - for physical order), "text ID SIZE" (the row's TXT, see below), "records INDEX" (each row's ID, parent and record "page.slot", in index order),
// "seek INDEX ID" (that order's browser goes to the row; answers its record) or "rest INDEX next|prior" (the
// browser steps on from where it is to the end or the start). Answers "ok" and what was listed.
std::string Obey(TViews& v, const std::string& line) {
  std::istringstream in(line);
  std::string command, name;
  int32_t id = 0, parent = 0;
  in >> command;
  if (command == "list" || command == "records") {
    std::string index;
    in >> index;
    TVDBTable& t = index == "ByID" ? v.ByID : index == "ByParentID" ? v.ByParent : v.Physical;
    std::string out = "ok ";
    for (t.First(); !t.Eof(); t.Next())
      out += command == "list" ? RowText(t)
                               : std::to_string(t.FieldByName(u"ID").AsInteger()) + "," +
                                     std::to_string(t.FieldByName(u"ParentID").AsInteger()) + "," + RecordText(t) + ";";
    return out;
  }
  if (command == "rest") {
    std::string index, direction;
    in >> index >> direction;
    TVDBTable& t = v.Browser(index);
    std::string out = "ok ";
    if (direction == "prior")
      for (t.Prior(); !t.Bof(); t.Prior()) out += RowText(t);
    else
      for (t.Next(); !t.Eof(); t.Next()) out += RowText(t);
    return out;
  }
  if (command == "seek") {
    std::string index;
    in >> index >> id;
    Find(v.Browser(index), id);
    return "ok " + RecordText(v.Browser(index));
  }
  if (command == "text") {
    // "text ID SIZE": the row's TXT becomes SIZE bytes that every writer writes alike for that size.
    size_t size = 0;
    in >> id >> size;
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t("0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + i / 36) % 36]);
    Find(v.ByID, id);
    v.ByID.Edit();
    v.ByID.FieldByName(u"TXT").SetAsBytes(bytes);
    v.ByID.Post();
    return "ok";
  }
  in >> id >> parent >> name;
  if (command == "delete") {
    Find(v.ByID, id);
    v.ByID.Delete();
    return "ok";
  }
  if (command == "insert")
    v.ByID.Append();
  else {
    Find(v.ByID, id);
    v.ByID.Edit();
  }
  v.ByID.FieldByName(u"ID").SetAsInteger(id);
  v.ByID.FieldByName(u"ParentID").SetAsInteger(parent);
  v.ByID.FieldByName(u"NAME").SetAsString(Utf8ToUtf16(name));
  v.ByID.Post();
  return "ok";
}

// The file opened for writing, and table NODE in each of the writer's views.
struct TWriterFile {
  struct TAccess {
    TAccess() {
      if (!VDBAccessInitialized()) VDBAccessInitialize();
    }
  } Access;
  TVDBDatabase Db;
  TViews Views;
  TWriterFile(const std::string& path, bool multiUser) {
    Db.SetDatabaseName(u"writer");
    Db.SetDatabaseFileName(Utf8ToUtf16(path));
    Db.MultiUser = multiUser;
    Db.SilentMode = true;
    Db.Open();
    for (auto [t, index] : {std::pair{&Views.ByID, u"ByID"}, {&Views.ByParent, u"ByParentID"}, {&Views.Physical, u""},
                            {&Views.BrowserByID, u"ByID"}, {&Views.BrowserByParent, u"ByParentID"},
                            {&Views.BrowserPhysical, u""}}) {
      t->SetDatabaseName(u"writer");
      t->SetTableName(u"NODE");
      t->SetIndexName(index);
      t->Open();
    }
  }
};

void Serve(const std::string& path, FILE* in, FILE* out) {
  TWriterFile writer(path, true);
  TViews& views = writer.Views;
  std::fprintf(out, "ready\n");
  std::fflush(out);
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, in) && std::string(buffer) != "quit\n") {
    std::string answer;
    try {
      answer = Obey(views, buffer);
    } catch (const std::exception& e) {
      answer = std::string("error ") + e.what();
      // A failed post leaves the table in its edit state; the next command starts afresh.
      try {
        views.ByID.Cancel();
      } catch (...) {
      }
    }
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    std::fprintf(out, "%s\n", answer.c_str());
    std::fflush(out);
  }
}

// ---- The parent's side ----------------------------------------------------------------------------------------

// A writer process: forked before the parent opens anything, so it shares no database with the parent.
class TSharedWriter {
public:
  // A writer that does not wait for its open lets the next one start opening beside it.
  explicit TSharedWriter(const std::string& path, bool waitForOpen = true) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      FILE* in = fdopen(toChild[0], "r");
      FILE* out = fdopen(toParent[1], "w");
      try {
        Serve(path, in, out);
      } catch (const std::exception& e) {
        std::fprintf(out, "error opening: %s\n", e.what());
        std::fflush(out);
      }
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    FTo = fdopen(toChild[1], "w");
    FFrom = fdopen(toParent[0], "r");
    // One writer opens the file at a time, as users do one after the other: each holds the database's
    // lock while it opens.
    if (waitForOpen) FOpened = ReadLine();
  }
  ~TSharedWriter() {
    if (FTo) {
      // The other writer's process holds this pipe too (forked after it): the end is said, not left to EOF.
      std::fprintf(FTo, "quit\n");
      std::fclose(FTo);
    }
    if (FFrom) std::fclose(FFrom);
    if (FPid > 0) {
      int status = 0;
      waitpid(FPid, &status, 0);
    }
  }
  TSharedWriter(const TSharedWriter&) = delete;
  TSharedWriter& operator=(const TSharedWriter&) = delete;

  // "ready" once the writer has the file and table NODE open, else why it has not.
  std::string Opened() {
    if (FOpened.empty() && FFrom) FOpened = ReadLine();
    return FOpened;
  }

  std::string Ask(const std::string& line) {
    if (!FTo || !FFrom) return "error: no writer";
    if (Opened() != "ready") return FOpened;
    std::fprintf(FTo, "%s\n", line.c_str());
    std::fflush(FTo);
    return ReadLine();
  }

private:
  std::string ReadLine() {
    std::string answer;
    int c;
    while ((c = std::fgetc(FFrom)) != EOF && c != '\n') answer += char(c);
    return c == EOF && answer.empty() ? "error: the writer ended" : answer;
  }

  std::string FOpened;
  pid_t FPid = -1;
  FILE* FTo = nullptr;
  FILE* FFrom = nullptr;
};

// How the rows read differ from the model: ids missing, read twice, not in the model, or with other values.
std::string Differences(const TRows& rows, const std::map<int32_t, TRow>& model) {
  std::string out;
  std::map<int32_t, int> seen;
  for (const auto& [id, row] : rows) {
    if (++seen[id] == 2) out += " twice:" + std::to_string(id);
    auto it = model.find(id);
    if (it == model.end())
      out += " unexpected:" + std::to_string(id);
    else if (!(it->second == row))
      out += " differs:" + std::to_string(id) + "=" + std::to_string(row.Parent) + "," + row.Name;
  }
  for (const auto& entry : model)
    if (!seen.count(entry.first)) out += " missing:" + std::to_string(entry.first);
  return out;
}

// Compares what a writer lists with the model: ByID in key order, ByParentID ordered by parent (rows of one
// parent in any order), physical order in any order.
void ExpectRows(TSharedWriter& w, const char* who, const std::map<int32_t, TRow>& model) {
  for (const std::string index : {"ByID", "ByParentID", "-"}) {
    SCOPED_TRACE(std::string(who) + " through " + index);
    const std::string answer = w.Ask("list " + index);
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const TRows rows = ParseRows(answer.substr(3));
    EXPECT_EQ(Differences(rows, model), "");
    const auto byID = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto byParent = [](const auto& a, const auto& b) { return a.second.Parent < b.second.Parent; };
    if (index == "ByID") {
      EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), byID));
    } else if (index == "ByParentID") {
      EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), byParent));
    }
  }
}

// A row as "records" lists it: ID, parent and record, in the order of an index.
struct TPlace {
  int32_t ID = 0, Parent = 0;
  std::string Record; // "page.slot"
};

std::vector<TPlace> ParsePlaces(const std::string& text) {
  std::vector<TPlace> places;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    if (item.empty()) continue;
    const size_t a = item.find(','), b = item.find(',', a + 1);
    places.push_back({std::stoi(item.substr(0, a)), std::stoi(item.substr(a + 1, b - a - 1)), item.substr(b + 1)});
  }
  return places;
}

// Orders two records "page.slot" as an index orders the entries of equal keys.
int CompareRecords(const std::string& x, const std::string& y) {
  const auto split = [](const std::string& r) {
    const size_t dot = r.find('.');
    return std::pair{std::stol(r.substr(0, dot)), std::stol(r.substr(dot + 1))};
  };
  const auto a = split(x), b = split(y);
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The IDs a fresh reading of the index lists after (or, backwards, before) the place of a key and a record,
// in the order a browser stepping that way meets them: what a browser that stood there must read.
std::vector<int32_t> IDsFromPlace(const std::vector<TPlace>& order, const std::string& index, int32_t key,
                                  const std::string& record, bool forward) {
  std::vector<int32_t> ids;
  for (const TPlace& p : order) {
    const int32_t k = index == "ByID" ? p.ID : index == "ByParentID" ? p.Parent : 0; // "-": the record alone
    const int c = k != key ? (k < key ? -1 : 1) : CompareRecords(p.Record, record);
    if (forward ? c > 0 : c < 0) ids.push_back(p.ID);
  }
  if (!forward) std::reverse(ids.begin(), ids.end());
  return ids;
}

std::vector<int32_t> IDsOf(const TRows& rows) {
  std::vector<int32_t> ids;
  for (const auto& row : rows) ids.push_back(row.first);
  return ids;
}

} // namespace

// A browser stands on a row in the order of an index while the other writer deletes that row, puts a new row
// into the record it held, or gives it another key. Its next steps must read what a fresh reading of the
// order shows from the place it stood on: the record alone no longer marks that place. A browser in stored
// order ("-") whose row's page the other writer frees, deleting every row on it, goes on with the rows
// stored after that page, or back with those before it.
TEST(KbtoolSharedWriters, ABrowserGoesOnFromItsPlaceWhenTheOtherWriterChangesItsRow) {
  std::signal(SIGPIPE, SIG_IGN);
  struct TCase {
    const char* Index;
    const char* Direction;
    const char* Change; // "reuse": delete, then insert a row that takes the record; "delete"; "rekey": update
  };
  const TCase cases[] = {
      {"ByID", "next", "reuse"},       {"ByID", "prior", "reuse"},       {"ByParentID", "next", "reuse"},
      {"ByParentID", "prior", "reuse"}, {"ByParentID", "next", "delete"}, {"ByParentID", "prior", "delete"},
      {"ByParentID", "next", "rekey"},  {"ByParentID", "prior", "rekey"}, {"ByID", "next", "delete"},
      {"-", "next", "free"},            {"-", "prior", "free"},           {"-", "next", "delete"},
      {"-", "prior", "delete"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " " + c.Direction + " " + c.Change);
    TempDir dir;
    // Rows of this size fill their record pages three by three: with none left over, the table's next row
    // goes into the record that a deletion frees.
    const std::string file = BuildNotes(dir, 39);
    ASSERT_NE(file, "");
    TSharedWriter a(file), b(file);
    // Rows of parents 0 and 2 alternate, so that a key of ByParentID has rows on both sides of the browser.
    for (int32_t id = 2; id <= 39; id += 2)
      ASSERT_EQ(b.Ask("update " + std::to_string(id) + " 2 n" + std::to_string(id)), "ok");
    const int32_t row = 21; // parent 0, in the middle of both orders
    const std::string seek = a.Ask("seek " + std::string(c.Index) + " " + std::to_string(row));
    ASSERT_EQ(seek.rfind("ok ", 0), 0u) << seek;
    const std::string record = seek.substr(3);
    const std::string change = c.Change;
    if (change == "rekey") {
      ASSERT_EQ(b.Ask("update " + std::to_string(row) + " 4 moved"), "ok");
    } else if (change == "free") {
      const std::string page = record.substr(0, record.find('.') + 1);
      std::vector<int32_t> onPage;
      for (const TPlace& p : ParsePlaces(b.Ask("records -").substr(3)))
        if (p.Record.rfind(page, 0) == 0) onPage.push_back(p.ID);
      ASSERT_EQ(onPage.size(), 3u) << "the fixture holds only with a full page under the browser";
      for (int32_t id : onPage) ASSERT_EQ(b.Ask("delete " + std::to_string(id)), "ok");
    } else {
      ASSERT_EQ(b.Ask("delete " + std::to_string(row)), "ok");
      if (change == "reuse") {
        ASSERT_EQ(b.Ask("insert 1000 4 new"), "ok");
        // The fixture holds only when the new row took the deleted row's record.
        bool reused = false;
        for (const TPlace& p : ParsePlaces(b.Ask("records ByID").substr(3)))
          reused |= p.ID == 1000 && p.Record == record;
        ASSERT_TRUE(reused) << "the new row took another record than " << record;
      }
    }
    const std::string listed = b.Ask("records " + std::string(c.Index));
    ASSERT_EQ(listed.rfind("ok ", 0), 0u) << listed;
    const bool forward = std::string(c.Direction) == "next";
    const int32_t key = std::string(c.Index) == "ByID" ? row : 0;
    const std::vector<int32_t> expected = IDsFromPlace(ParsePlaces(listed.substr(3)), c.Index, key, record, forward);
    const std::string answer = a.Ask("rest " + std::string(c.Index) + " " + c.Direction);
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    EXPECT_EQ(IDsOf(ParseRows(answer.substr(3))), expected);
  }
}

TEST(KbtoolSharedWriters, TwoProcessesKeepEachOthersRowsInEveryIndex) {
  std::signal(SIGPIPE, SIG_IGN); // a writer that died is reported by its answer, not by ending the test
  TempDir dir;
  // Pages of 2 KB, whose index leaves hold 180 entries: the rows soon outgrow the first leaf of each index.
  const std::string file = BuildNotes(dir, 170);
  ASSERT_NE(file, "");
  std::map<int32_t, TRow> model;
  for (int32_t id = 1; id <= 170; ++id) model[id] = {0, "n" + std::to_string(id)};
  int status = -1;
  std::string out;

  TSharedWriter a(file), b(file);
  TSharedWriter* writers[] = {&a, &b};
  std::mt19937 random(77);
  int32_t nextID = 1000;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each writer's browsers stay on a row of their order while the round may change or delete it, as a
    // user's window stays on the note it shows; after the round each steps on, one way or the other.
    struct TBrowse {
      TSharedWriter* Writer;
      std::string Index, Record;
      int32_t ID = 0, Key = 0;
      bool Forward = true;
    };
    std::vector<TBrowse> browsing;
    for (TSharedWriter* w : writers)
      for (const char* index : {"ByID", "ByParentID"}) {
        if (model.empty()) break;
        TBrowse b{w, index, "", std::next(model.begin(), long(random() % model.size()))->first};
        b.Key = b.Index == "ByID" ? b.ID : model[b.ID].Parent;
        b.Forward = random() % 2 == 0;
        const std::string answer = w->Ask("seek " + b.Index + " " + std::to_string(b.ID));
        ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        b.Record = answer.substr(3);
        browsing.push_back(b);
      }
    for (int step = 0; step < 8; ++step) {
      TSharedWriter& w = *writers[random() % 2];
      const unsigned kind = random() % 10;
      std::string command;
      // Now and then the row under a browser goes or moves, and a later insert may take its record.
      const int32_t target = step < 3 && !browsing.empty() && random() % 2 == 0
                                 ? browsing[random() % browsing.size()].ID
                                 : 0;
      if (target != 0 && model.count(target)) {
        if (kind < 5) {
          command = "delete " + std::to_string(target);
          model.erase(target);
        } else {
          model[target] = {int32_t(random() % 6), "m" + std::to_string(target) + "_" + std::to_string(round)};
          command = "update " + std::to_string(target) + " " + std::to_string(model[target].Parent) + " " +
                    model[target].Name;
        }
      } else if (kind < 5 || model.empty()) {
        const int32_t id = nextID++;
        model[id] = {int32_t(random() % 6), "i" + std::to_string(id)};
        command = "insert " + std::to_string(id) + " " + std::to_string(model[id].Parent) + " " + model[id].Name;
      } else {
        auto it = std::next(model.begin(), long(random() % model.size()));
        if (kind < 8) {
          it->second = {int32_t(random() % 6), "u" + std::to_string(it->first) + "_" + std::to_string(round)};
          command = "update " + std::to_string(it->first) + " " + std::to_string(it->second.Parent) + " " +
                    it->second.Name;
        } else {
          command = "delete " + std::to_string(it->first);
          model.erase(it);
        }
      }
      ASSERT_EQ(w.Ask(command), "ok") << (&w == &a ? "A: " : "B: ") << command;
    }
    for (const TBrowse& b : browsing) {
      SCOPED_TRACE(std::string(b.Writer == &a ? "A" : "B") + " stepping " + (b.Forward ? "on" : "back") +
                   " through " + b.Index + " from " + std::to_string(b.ID) + " at " + b.Record);
      const std::string answer = b.Writer->Ask("rest " + b.Index + (b.Forward ? " next" : " prior"));
      ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
      const TRows rows = ParseRows(answer.substr(3));
      // What a fresh reading of the order shows from the browser's place: the model's IDs for ByID, the
      // writer's own listing with each row's record for ByParentID, whose equal keys follow the records.
      std::vector<int32_t> expected;
      if (b.Index == "ByID") {
        for (const auto& entry : model)
          if (b.Forward ? entry.first > b.ID : entry.first < b.ID) expected.push_back(entry.first);
        if (!b.Forward) std::reverse(expected.begin(), expected.end());
      } else {
        const std::string listed = b.Writer->Ask("records ByParentID");
        ASSERT_EQ(listed.rfind("ok ", 0), 0u) << listed;
        expected = IDsFromPlace(ParsePlaces(listed.substr(3)), b.Index, b.Key, b.Record, b.Forward);
      }
      EXPECT_EQ(IDsOf(rows), expected);
      std::map<int32_t, TRow> shown;
      for (int32_t id : expected)
        if (model.count(id)) shown[id] = model[id];
      EXPECT_EQ(Differences(rows, shown), "");
    }
    ExpectRows(a, "A", model);
    ExpectRows(b, "B", model);
    out = Tool("check '" + file + "'", status);
    ASSERT_EQ(status, 0) << out;
    if (HasFailure()) break;
  }
}

// Writers forked from one parent each draw their pages' stamps from a generator of their own: a generator the
// parent had already used, inherited by each, would give the same stamps in the same order to every writer,
// and two pages of equal contents written by two writers would then hold the same bytes, as a page copied
// over another does. Three writers store equal values in the same order; every page in use carries a stamp no
// other page carries, and the check calls the file clean.
TEST(KbtoolSharedWriters, ForkedWritersDrawStampsOfTheirOwn) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string file = BuildNotes(dir, 12);
  ASSERT_NE(file, "");
  int status = -1;
  std::string out;
  // The parent has given pages stamps of its own before it starts its writers.
  for (int i = 0; i < 3; ++i) RandomPageStamp();
  {
    TSharedWriter a(file), b(file), c(file);
    TSharedWriter* writers[] = {&a, &b, &c};
    for (int32_t id = 1; id <= 12; ++id)
      ASSERT_EQ(writers[(id - 1) % 3]->Ask("text " + std::to_string(id) + " 9000"), "ok") << id;
  }
  const std::vector<uint8_t> bytes = qzrtest::ReadAll(file);
  const uint16_t pageSize = uint16_t(bytes[26] | bytes[27] << 8);
  ASSERT_EQ(pageSize, 2048);
  std::map<int32_t, std::vector<size_t>> byStamp;
  size_t blobPages = 0;
  for (size_t page = 0, at = 380; at + pageSize <= bytes.size(); ++page, at += pageSize) {
    int32_t stamp = 0;
    std::memcpy(&stamp, bytes.data() + at + 4, 4);
    if (stamp == 0x7FFFFFFF || stamp == 0) continue; // a freed page, or one never stamped
    byStamp[stamp].push_back(page);
    blobPages += bytes[at + 8] == 11;
  }
  EXPECT_GE(blobPages, 3u); // a page of each writer's values at least
  for (const auto& [stamp, pages] : byStamp)
    EXPECT_EQ(pages.size(), 1u) << "stamp " << stamp << " on " << pages.size() << " pages, the first " << pages[0];
  out = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 0) << out;
  const std::string rows = Tool("rows '" + file + "' NODE", status);
  EXPECT_EQ(status, 0) << rows;

  // The file as an earlier engine's forked writers left it: their equal values' pages under equal stamps, so
  // pages of the same bytes. Nothing else says one was copied over another: the check calls the file clean
  // and a repair keeps every value.
  std::vector<uint8_t> old = bytes;
  std::map<std::vector<uint8_t>, std::vector<size_t>> byContent; // BLOB pages by their bytes past the stamp
  for (size_t at = 380; at + pageSize <= old.size(); at += pageSize)
    if (old[at + 8] == 11) byContent[std::vector<uint8_t>(old.begin() + long(at + 8), old.begin() + long(at + pageSize))].push_back(at);
  size_t stamped = 0;
  for (const auto& [content, places] : byContent)
    for (size_t i = 1; i < places.size(); ++i, ++stamped) std::memcpy(old.data() + places[i] + 4, old.data() + places[0] + 4, 4);
  ASSERT_GE(stamped, 2u) << "the writers' equal values filled no pages alike";
  const std::string earlier = dir.File("earlier.qzr");
  qzrtest::WriteAll(earlier, old);
  out = Tool("check '" + earlier + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("hold the same bytes, each the small-BLOB page its index counts"), std::string::npos) << out;
  out = Tool("repair '" + earlier + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("lost 1"), std::string::npos) << out;
  EXPECT_EQ(Tool("rows '" + earlier + "' NODE", status), rows);
}

namespace {

// A process of its own that runs its work until it is ended; the work tells that it is under way by writing
// a byte to the descriptor it is given.
class TWorker {
public:
  explicit TWorker(const std::function<void(int ready)>& work) {
    int ready[2];
    if (pipe(ready) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(ready[0]);
      try {
        work(ready[1]);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the worker failed: %s\n", e.what());
      }
      _exit(1);
    }
    close(ready[1]);
    char c = 0;
    FReady = FPid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~TWorker() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;
  bool Ready() const { return FReady; }
  // Still at work: it has not ended on its own.
  bool Working() const { return FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == 0; }

private:
  pid_t FPid = -1;
  bool FReady = false;
};

void SayReady(int ready) {
  if (write(ready, "r", 1) != 1) _exit(1);
  close(ready);
}

// Takes (F_WRLCK) or releases (F_UNLCK) the lock of one byte of the file: with F_OFD_SETLK, or F_OFD_SETLKW to wait.
bool LockFileByte(int fd, int64_t at, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return fcntl(fd, command, &lock) == 0;
}

// Another process as the database's lock shows a writer: it holds the lock (byte 360 of a file whose header
// starts at its first byte) for 40 ms of every 50, as a writer putting change after change into the file
// does, until it is ended.
void HoldTheLockOften(const std::string& path, int ready) {
  const int fd = open(path.c_str(), O_RDWR);
  for (bool first = true;; first = false) {
    if (!LockFileByte(fd, 360, F_WRLCK, F_OFD_SETLKW)) _exit(1);
    if (first) SayReady(ready);
    usleep(40000);
    LockFileByte(fd, 360, F_UNLCK, F_OFD_SETLK);
    usleep(10000);
  }
}

// A writer putting change after change into the file, each committed as it is made, until it is ended: rows
// of NODE inserted, moved to another parent and deleted, so that record pages, both indexes and the
// free-space maps change with every commit. The file's rows are those of ids.
void WriteOn(const std::string& path, bool multiUser, std::vector<int32_t> ids, int ready) {
  // Without a journal no commit waits for the disk: many fall into one reader's walk.
  SetDiskJournalEnabled(false);
  TWriterFile writer(path, multiUser);
  SayReady(ready);
  std::mt19937 random{unsigned(getpid())};
  for (int32_t next = 1000;; ++next) {
    const unsigned kind = random() % 3;
    const std::string parent = std::to_string(random() % 6);
    const size_t at = random() % ids.size();
    std::string command;
    if (kind == 0 || ids.size() < 20) {
      command = "insert " + std::to_string(next) + " " + parent + " i" + std::to_string(next);
      ids.push_back(next);
    } else if (kind == 1) {
      command = "update " + std::to_string(ids[at]) + " " + parent + " u" + std::to_string(next);
    } else {
      command = "delete " + std::to_string(ids[at]);
      ids.erase(ids.begin() + long(at));
    }
    if (Obey(writer.Views, command) != "ok") _exit(1);
  }
}

// The header's change counter: the commits the file has had.
int32_t ChangeCounter(const std::string& path) {
  const std::vector<uint8_t> bytes = qzrtest::ReadAll(path);
  int32_t counter = -1;
  if (bytes.size() >= 42) std::memcpy(&counter, bytes.data() + 38, 4);
  return counter;
}

} // namespace

// Processes that open the file while another one writes, and writers that open it beside each other, wait for
// the moments it holds the database's lock: opening a table reads the file's page count under that lock, and a
// writer that happens to hold it then is no reason to fail with "Database is locked".
TEST(KbtoolSharedWriters, OpensWaitForAWriterThatHoldsTheDatabaseLock) {
  std::signal(SIGPIPE, SIG_IGN); // a writer that failed to open is reported by its answer
  TempDir dir;
  const std::string file = BuildNotes(dir, 40, 0);
  ASSERT_NE(file, "");
  int status = -1;
  std::string out;

  TWorker busy([&](int ready) { HoldTheLockOften(file, ready); });
  ASSERT_TRUE(busy.Ready());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      // Two multi-user writers open at the same time.
      TSharedWriter a(file, false), b(file, false);
      EXPECT_EQ(a.Opened(), "ready");
      EXPECT_EQ(b.Opened(), "ready");
    }
    for (int i = 0; i < 4; ++i) {
      out = Tool("sql '" + file + "' 'SELECT COUNT(*) FROM NODE'", status);
      EXPECT_EQ(status, 0) << out;
      // A line naming the column, then the count.
      EXPECT_TRUE(out.size() > 4 && out.compare(out.size() - 4, 4, "\n40\n") == 0) << out;
    }
  }
}

// A writer holds the tables area (byte 359) while it opens, creates or drops a table, and may wait for the
// database's lock meanwhile. Readers that keep that lock open their tables without the tables area: check and
// rows beside a process that holds it end at once, where they waited for it while it waited for them.
TEST(KbtoolSharedWriters, ReadersThatKeepTheDatabaseLockOpenTablesWithoutTheTablesArea) {
  TempDir dir;
  const std::string file = BuildNotes(dir, 40, 0);
  ASSERT_NE(file, "");
  TWorker holder([&](int ready) {
    if (!LockFileByte(open(file.c_str(), O_RDWR), 359, F_WRLCK, F_OFD_SETLK)) _exit(1);
    SayReady(ready);
    for (;;) pause();
  });
  ASSERT_TRUE(holder.Ready());
  // A wait for the tables area would last a minute and a half: the command is ended long before.
  for (const std::string& command : {"check '" + file + "'", "rows '" + file + "' NODE"}) {
    int status = -1;
    const std::string out = qzrtest::RunCommand("timeout 20 '" + std::string(QZR_KBTOOL) + "' " + command, status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
  }
}

// The readers' tests run beside a writer of each kind, single-user and multi-user, over a file of 40 notes.
class KbtoolReadersBesideAWriter : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    File = BuildNotes(Dir, 40);
    ASSERT_NE(File, "");
  }
  bool MultiUser() const { return GetParam(); }
  TempDir Dir;
  std::string File;
};

INSTANTIATE_TEST_SUITE_P(Writers, KbtoolReadersBesideAWriter, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "MultiUser" : "SingleUser"; });

// A reader that walks the whole file reads it as one commit left it. Beside a writer in another process that
// commits change after change, of a single-user or a multi-user connection, kbtool check calls the sound file
// clean every time, and kbtool rows lists each row once, however a commit falls during the walk: a commit
// waits for the reader, and the reader for a commit under way.
TEST_P(KbtoolReadersBesideAWriter, CommittingChangeAfterChangeTheySeeOneCommit) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 40; ++id) ids.push_back(id);
  const int32_t before = ChangeCounter(File);
  constexpr int kRounds = 8;
  {
    TWorker writer([&](int ready) { WriteOn(File, MultiUser(), ids, ready); });
    ASSERT_TRUE(writer.Ready());
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      int status = -1;
      std::string out = Tool("check '" + File + "'", status);
      EXPECT_EQ(status, 0) << out;
      out = Tool("rows '" + File + "' NODE", status);
      EXPECT_EQ(status, 0) << out;
      std::istringstream lines(out);
      std::map<std::string, int> seen;
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#' && ++seen[line.substr(0, line.find('\t'))] == 2)
          ADD_FAILURE() << "row " << line.substr(0, line.find('\t')) << " listed twice:\n" << out;
    }
    EXPECT_TRUE(writer.Working()) << "the writer stopped";
  }
  // The writer went on committing while the readers read.
  EXPECT_GT(ChangeCounter(File), before + kRounds);
}

// A multi-user transaction takes its pages in the free-space maps at once and writes them at its commit; a
// single-user one, the file's only writer, marks them at its commit. While a writer's transaction is open in
// another process, check calls the file clean: the multi-user transaction's pages, which hold nothing yet,
// are told as notes. Once the writer has ended without a commit, no process has the file open: the
// multi-user transaction's pages are leaked, and the single-user one's journal gives them back.
TEST_P(KbtoolReadersBesideAWriter, PagesAnOpenTransactionOfTheWriterTookAreNoLeakWhileItIsOpen) {
  const std::string note = "holds nothing yet: a transaction of another process";
  int status = -1;
  std::string out;
  {
    TWorker writer([&](int ready) {
      TWriterFile w(File, MultiUser());
      w.Db.StartTransaction();
      // Rows enough for record pages and index pages of their own.
      for (int32_t id = 1000; id < 1060; ++id)
        if (Obey(w.Views, "insert " + std::to_string(id) + " 1 new" + std::to_string(id)) != "ok") _exit(1);
      SayReady(ready);
      for (;;) pause();
    });
    ASSERT_TRUE(writer.Ready());
    out = Tool("check '" + File + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find(note) != std::string::npos, MultiUser()) << out;
  }
  out = Tool("check '" + File + "'", status);
  EXPECT_EQ(status, MultiUser() ? 1 : 0) << out;
  EXPECT_EQ(out.find("leaked: page") != std::string::npos, MultiUser()) << out;
  EXPECT_EQ(out.find(note), std::string::npos) << out;
}

}  // namespace kbtool_shared_writers_test
