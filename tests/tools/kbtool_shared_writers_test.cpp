// Two writers in processes of their own share one knowledge base in multi-user mode, as two users of one file
// on a network share would: each keeps the file and table NODE open for the whole run, so each holds cached
// copies of the index pages the other rewrites. Random rounds of inserts, updates and deletes go to either
// writer; after every round both must read exactly the rows of a model through index ByID, index ByParentID
// and physical order, each must step on without error from a row it stayed on while the round changed the
// file, and kbtool check (a third process, read-only beside them) must call the file clean.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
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

namespace {

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments, status);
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

// The writer's views of NODE: one it changes rows through, one for each order it lists, and one that stays on
// a row while the other writer works, as a user's window stays on the note it shows.
struct TViews {
  TVDBTable ByID, ByParent, Physical, Browser;
};

// One command: "insert ID PARENT NAME", "update ID PARENT NAME", "delete ID", "list INDEX" (ByID, ByParentID
// or - for physical order), "seek ID" (the browser goes to the row) or "rest" (the browser steps on from where
// it is to the end). Answers "ok" and what was listed.
std::string Obey(TViews& v, const std::string& line) {
  std::istringstream in(line);
  std::string command, name;
  int32_t id = 0, parent = 0;
  in >> command;
  if (command == "list") {
    std::string index;
    in >> index;
    TVDBTable& t = index == "ByID" ? v.ByID : index == "ByParentID" ? v.ByParent : v.Physical;
    std::string out = "ok ";
    for (t.First(); !t.Eof(); t.Next()) out += RowText(t);
    return out;
  }
  if (command == "rest") {
    std::string out = "ok ";
    for (v.Browser.Next(); !v.Browser.Eof(); v.Browser.Next()) out += RowText(v.Browser);
    return out;
  }
  in >> id >> parent >> name;
  if (command == "seek") {
    Find(v.Browser, id);
    return "ok";
  }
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

void Serve(const std::string& path, FILE* in, FILE* out) {
  if (!VDBAccessInitialized()) VDBAccessInitialize();
  TVDBDatabase db;
  db.SetDatabaseName(u"writer");
  db.SetDatabaseFileName(Utf8ToUtf16(path));
  db.MultiUser = true;
  db.SilentMode = true;
  db.Open();
  TViews views;
  for (auto [t, index] : {std::pair{&views.ByID, u"ByID"}, {&views.ByParent, u"ByParentID"}, {&views.Physical, u""},
                          {&views.Browser, u"ByID"}}) {
    t->SetDatabaseName(u"writer");
    t->SetTableName(u"NODE");
    t->SetIndexName(index);
    t->Open();
  }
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
  explicit TSharedWriter(const std::string& path) {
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

  std::string Ask(const std::string& line) {
    if (!FTo || !FFrom) return "error: no writer";
    std::fprintf(FTo, "%s\n", line.c_str());
    std::fflush(FTo);
    std::string answer;
    int c;
    while ((c = std::fgetc(FFrom)) != EOF && c != '\n') answer += char(c);
    return c == EOF && answer.empty() ? "error: the writer ended" : answer;
  }

private:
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

} // namespace

TEST(KbtoolSharedWriters, TwoProcessesKeepEachOthersRowsInEveryIndex) {
  std::signal(SIGPIPE, SIG_IGN); // a writer that died is reported by its answer, not by ending the test
  TempDir dir;
  const std::string file = dir.File("kb.qzr");
  // Pages of 2 KB, whose index leaves hold 180 entries: the rows soon outgrow the first leaf of each index.
  std::map<int32_t, TRow> model;
  {
    std::ofstream d(dir.File("kb.txt"));
    for (int32_t id = 1; id <= 170; ++id) {
      d << "note " << id << " n" << id << "\n";
      model[id] = {0, "n" + std::to_string(id)};
    }
  }
  int status = -1;
  std::string out = Tool("build '" + file + "' --from '" + dir.File("kb.txt") + "' --page-size 2048", status);
  ASSERT_EQ(status, 0) << out;

  TSharedWriter a(file), b(file);
  TSharedWriter* writers[] = {&a, &b};
  std::mt19937 random(77);
  int32_t nextID = 1000;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each writer's browser stays on a row that the round may change or delete under it.
    int32_t seen[2] = {0, 0};
    for (int i = 0; i < 2 && !model.empty(); ++i) {
      seen[i] = std::next(model.begin(), long(random() % model.size()))->first;
      ASSERT_EQ(writers[i]->Ask("seek " + std::to_string(seen[i])), "ok");
    }
    for (int step = 0; step < 8; ++step) {
      TSharedWriter& w = *writers[random() % 2];
      const unsigned kind = random() % 10;
      std::string command;
      if (kind < 5 || model.empty()) {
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
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(i == 0 ? "A" : "B") + " stepping on from " + std::to_string(seen[i]));
      const std::string answer = writers[i]->Ask("rest");
      ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
      const TRows rows = ParseRows(answer.substr(3));
      const std::map<int32_t, TRow> after(model.upper_bound(seen[i]), model.end());
      EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; }));
      if (model.count(seen[i])) {
        EXPECT_EQ(Differences(rows, after), "");
      } else {
        // A row deleted under the browser may have left its record's place to a new row, from whose place the
        // browser then goes on: what it reads must still be rows after its own, as they now stand.
        const std::string differences = Differences(rows, after);
        for (const char* wrong : {"twice:", "unexpected:", "differs:"})
          EXPECT_EQ(differences.find(wrong), std::string::npos) << differences;
      }
    }
    ExpectRows(a, "A", model);
    ExpectRows(b, "B", model);
    out = Tool("check '" + file + "'", status);
    ASSERT_EQ(status, 0) << out;
    if (HasFailure()) break;
  }
}
