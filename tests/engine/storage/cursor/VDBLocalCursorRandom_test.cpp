// Seeded random operation sequences through local cursors, checked against a plain model of the table: inserts,
// edits posted and cancelled, deletes, key searches, navigation in physical, key and reverse order, a filtered
// and a distinct cursor that stay open while another cursor changes the table, record numbers, and two cursors
// in conflict over one record, whose result codes (-4 to -7) the model predicts. The same sequences run on a
// MEMORY table and on a table of a database file (closed and reopened along the way) and must tell the same
// story, step by step.
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBExpressionStandIn.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "tests/engine/storage/cursor/CursorTestSupport.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

enum { ID, A, S };

struct TRow {
  std::optional<int32_t> A;
  std::optional<std::string> S;
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<int32_t, TRow>; // by ID, which is unique

// Where the table lives: a session that reaches it, and what closing and opening it again means there.
class TTarget {
public:
  virtual ~TTarget() = default;
  virtual TVDBBaseSession& Session() = 0;
  virtual bool InMemory() const = 0;
  virtual void Reconnect() = 0; // with every cursor closed
};

class TMemoryTarget : public TTarget {
public:
  TMemoryTarget() { FDb.ConnectSession(FSession); }
  ~TMemoryTarget() override { FDb.DisconnectSession(FSession); }
  TVDBBaseSession& Session() override { return FSession; }
  bool InMemory() const override { return true; }
  void Reconnect() override {} // a MEMORY table lives on between its cursors

private:
  TVDBMemoryDatabaseData FDb;
  TCursorSession FSession{FDb};
};

class TDiskTarget : public TTarget {
public:
  TDiskTarget() : FPath(FDir.File("random.qzr")) {
    CreateDb(FPath);
    FSession = Connected(FPath);
  }
  TVDBBaseSession& Session() override { return *FSession; }
  bool InMemory() const override { return false; }
  // The file closes with its last connection; the table is read from it again.
  void Reconnect() override {
    FSession->SetConnected(false);
    FSession->SetConnected(true);
  }

private:
  TempDir FDir;
  std::string FPath;
  std::unique_ptr<TVDBLocalSession> FSession;
};

// A cursor on T with a record buffer of its own.
struct TOpenCursor {
  TVDBLocalCursor C;
  std::vector<uint8_t> Buffer;

  void Open(TTarget& target) { OpenCursorOn(C, target.Session(), u"T", target.InMemory(), Buffer); }
  void Close() {
    C.SetIndexName(UnicodeString());
    C.TemporaryIndexFieldCount = 0;
    C.CloseTable();
  }
  int32_t Id() const {
    TVDBVariant v;
    C.GetFieldValue(v, ID, false);
    return v.GetAsInteger();
  }
  TRow Row() const {
    TRow r;
    TVDBVariant v;
    C.GetFieldValue(v, A, false);
    if (!v.IsNull()) r.A = v.GetAsInteger();
    TVDBVariant s;
    C.GetFieldValue(s, S, false);
    if (!s.IsNull()) r.S = s.GetAsString();
    return r;
  }
  void Set(const TRow& r) {
    TVDBVariant a;
    if (r.A) a.SetAsInteger(*r.A);
    C.SetFieldValue(a, A, nullptr, false);
    TVDBVariant s;
    if (r.S) s.SetAsString(*r.S);
    C.SetFieldValue(s, S, nullptr, false);
  }
  // Positions on the record with the ID through the key index; answers whether it was found.
  bool Find(int32_t id) {
    C.SetIndexName(u"ByID");
    std::vector<uint8_t> key(size_t(C.KeyBufferSize), 0);
    C.InitKeyBuffer(key.data());
    C.SetFieldData(ID, &id, key.data());
    C.SearchKey = key.data();
    C.SearchKeyFieldCount = 1;
    const bool found = C.FindKey(skEqual) && C.GetRecord(grmCurrent) == grOK;
    C.SearchKey = nullptr;
    return found;
  }
  // The IDs in the cursor's order, from the start or, backwards, from the end.
  std::vector<int32_t> Walk(bool forward = true) {
    std::vector<int32_t> ids;
    forward ? C.First() : C.Last();
    const uint8_t mode = forward ? grmNext : grmPrior;
    while (C.GetRecord(mode) == grOK) ids.push_back(Id());
    return ids;
  }
};

class TRun {
public:
  TRun(TTarget& target, uint32_t seed) : FTarget(target), FRandom(seed) {}

  // The story of the run: one line per step that answers something.
  std::vector<std::string> Trace;

  void Play(int steps) {
    CreateTable();
    OpenAll();
    for (int step = 0; step < steps; ++step) {
      const uint32_t op = FRandom() % 100;
      if (op < 30 || FModel.empty())
        Insert();
      else if (op < 45)
        Edit(true);
      else if (op < 50)
        Edit(false);
      else if (op < 58)
        Delete();
      else if (op < 78)
        Conflict();
      else if (op < 97)
        Check(FRandom() % 6);
      else
        Reopen();
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "after " << Story();
        return;
      }
    }
    for (uint32_t view = 0; view < 6; ++view) Check(view);
    Reopen();
    for (uint32_t view = 0; view < 6; ++view) Check(view);
    CloseAll();
  }

private:
  TRow RandomRow() {
    static const char* const texts[] = {"a", "bb", "Ccc", "dd", "e e", "ffffffffffff"};
    TRow r;
    if (const uint32_t a = FRandom() % 11; a < 10) r.A = int32_t(a);
    if (const uint32_t s = FRandom() % 7; s < 6) r.S = texts[s];
    return r;
  }
  int32_t RandomId() {
    auto it = FModel.begin();
    std::advance(it, FRandom() % FModel.size());
    return it->first;
  }

  void CreateTable() {
    TVDBFieldDefs f;
    MakeFields(f, {{u"ID"}, {u"A"}, {u"S", aftString, 12}});
    TVDBIndexDefs x;
    TTableFixture::AddIndexDef(x, {u"ByID", {{u"ID"}}, true});
    TTableFixture::AddIndexDef(x, {u"ByA", {{u"A"}, {u"ID"}}});
    CreateTableThroughCursor(FTarget.Session(), u"T", FTarget.InMemory(), f, x);
  }
  void OpenAll() {
    for (TOpenCursor* c : {&FMain, &FOther, &FFiltered, &FDistinct}) c->Open(FTarget);
    // A < 5 AND S IS NOT NULL, kept over the whole run while the other cursors change the table.
    auto filter = std::make_unique<TVDBStandInExpression>(&FFiltered.C.FieldDefs);
    filter->AddComparison(u"A", coLess, Int(5));
    filter->AddConditionNode(filter->MakeNullTest(u"S", true));
    FFiltered.C.Filter = std::move(filter);
    FFiltered.C.ResetRecordBitmap();
    TVDBStringList names{u"A"};
    FDistinct.C.SetTemporaryIndex(names, {u"ASC"}, {u"CASE"});
  }
  void CloseAll() {
    for (TOpenCursor* c : {&FDistinct, &FFiltered, &FOther, &FMain}) c->Close();
  }
  void Reopen() {
    CloseAll();
    FTarget.Reconnect();
    OpenAll();
    Trace.push_back("reopen");
  }

  void Insert() {
    const int32_t id = FNextId;
    FNextId += 1 + int32_t(FRandom() % 3);
    const TRow r = RandomRow();
    FMain.C.BeginInsert();
    FMain.C.InitRecord(FMain.C.RecordBuffer, true);
    FMain.C.SetFieldData(ID, &id, FMain.C.RecordBuffer);
    FMain.Set(r);
    FMain.C.PostRecord(true);
    ASSERT_EQ(FMain.C.ResultCode, 0);
    FModel[id] = r;
    Trace.push_back("insert " + std::to_string(id));
  }

  // An edit of a random record, posted or cancelled.
  void Edit(bool post) {
    const int32_t id = RandomId();
    ASSERT_TRUE(FMain.Find(id)) << id;
    ASSERT_EQ(FMain.Row(), FModel[id]);
    std::vector<uint8_t> old(FMain.Buffer);
    FMain.C.OldRecordBuffer = old.data();
    FMain.C.EditRecord();
    ASSERT_EQ(FMain.C.ResultCode, 0);
    const TRow r = RandomRow();
    FMain.Set(r);
    if (post) {
      FMain.C.PostRecord(false);
      ASSERT_EQ(FMain.C.ResultCode, 0);
      FModel[id] = r;
    } else {
      FMain.C.CancelRecord(false);
    }
    FMain.C.OldRecordBuffer = nullptr;
    Trace.push_back((post ? "post " : "cancel ") + std::to_string(id));
  }

  void Delete() {
    const int32_t id = RandomId();
    ASSERT_TRUE(FMain.Find(id));
    FMain.C.DeleteRecord();
    ASSERT_EQ(FMain.C.ResultCode, 0);
    FModel.erase(id);
    Trace.push_back("delete " + std::to_string(id));
  }

  // Main reads a record (and begins an edit of it, or means to delete it); Other then leaves it alone,
  // writes the same values again, changes it or deletes it; then Main posts or deletes.
  void Conflict() {
    enum { Nothing, Same, Change, Remove };
    const int32_t id = RandomId();
    const bool mainPosts = FRandom() % 2;
    const uint32_t other = FRandom() % 4;
    ASSERT_TRUE(FMain.Find(id));
    std::vector<uint8_t> old(FMain.Buffer);
    if (mainPosts) {
      FMain.C.OldRecordBuffer = old.data();
      FMain.C.EditRecord();
      ASSERT_EQ(FMain.C.ResultCode, 0);
    }
    TRow changed = FModel[id];
    if (other != Nothing) {
      ASSERT_TRUE(FOther.Find(id));
      if (other == Remove) {
        FOther.C.DeleteRecord();
        FModel.erase(id);
      } else {
        std::vector<uint8_t> otherOld(FOther.Buffer);
        FOther.C.OldRecordBuffer = otherOld.data();
        FOther.C.EditRecord();
        ASSERT_EQ(FOther.C.ResultCode, 0);
        if (other == Change) changed.A = changed.A ? std::optional<int32_t>() : 100 + int32_t(FRandom() % 5);
        FOther.Set(changed);
        FOther.C.PostRecord(false);
        FOther.C.OldRecordBuffer = nullptr;
        FModel[id] = changed;
      }
      ASSERT_EQ(FOther.C.ResultCode, 0);
    }
    int32_t expected = 0;
    if (mainPosts) {
      const TRow mine = RandomRow();
      FMain.Set(mine);
      const std::vector<uint8_t> buffer(FMain.Buffer);
      FMain.C.PostRecord(false);
      FMain.C.OldRecordBuffer = nullptr;
      expected = other == Change ? -4 : other == Remove ? -6 : 0;
      if (expected == 0)
        FModel[id] = mine;
      else
        EXPECT_EQ(FMain.Buffer, buffer) << "the caller's buffer is kept";
    } else {
      FMain.C.DeleteRecord();
      expected = other == Change ? -5 : other == Remove ? -7 : 0;
      if (expected == 0) FModel.erase(id);
    }
    ASSERT_EQ(FMain.C.ResultCode, expected) << "record " << id << ", other did " << other;
    // What is stored is what the model says, whoever won.
    if (FModel.count(id)) {
      ASSERT_TRUE(FOther.Find(id));
      ASSERT_EQ(FOther.Row(), FModel[id]) << "record " << id << ", other did " << other;
    } else {
      ASSERT_FALSE(FOther.Find(id));
    }
    Trace.push_back("conflict " + std::to_string(id) + " " + std::to_string(FMain.C.ResultCode));
  }

  void Check(uint32_t view) {
    std::vector<int32_t> ids;
    for (const auto& [id, row] : FModel) ids.push_back(id);
    switch (view) {
    case 0: { // physical order: which order depends on the engine, the set of records does not
      FMain.C.SetIndexName(UnicodeString());
      std::vector<int32_t> seen = FMain.Walk();
      std::sort(seen.begin(), seen.end());
      ASSERT_EQ(seen, ids);
      ASSERT_EQ(FMain.C.GetRecordCount(), int64_t(ids.size()));
      break;
    }
    case 1: { // key order both ways, every value, record numbers
      FMain.C.SetIndexName(u"ByID");
      ASSERT_EQ(FMain.Walk(), ids);
      std::vector<int32_t> back = FMain.Walk(false);
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, ids);
      FMain.C.First();
      for (size_t n = 0; n < ids.size(); ++n) {
        ASSERT_EQ(FMain.C.GetRecord(grmNext), grOK);
        ASSERT_EQ(FMain.Row(), FModel[ids[n]]) << ids[n];
        ASSERT_EQ(FMain.C.GetRecNo(), int64_t(n + 1));
      }
      if (!ids.empty()) {
        const size_t n = FRandom() % ids.size();
        FMain.C.SetRecNo(int64_t(n + 1));
        ASSERT_EQ(FMain.C.GetRecord(grmCurrent), grOK);
        ASSERT_EQ(FMain.Id(), ids[n]);
      }
      break;
    }
    case 2: { // (A, ID) order, nulls first
      std::vector<std::pair<std::pair<bool, int32_t>, int32_t>> order;
      for (const auto& [id, row] : FModel) order.push_back({{row.A.has_value(), row.A.value_or(0)}, id});
      std::sort(order.begin(), order.end());
      std::vector<int32_t> wanted;
      for (const auto& o : order) wanted.push_back(o.second);
      FMain.C.SetIndexName(u"ByA");
      ASSERT_EQ(FMain.Walk(), wanted);
      std::vector<int32_t> back = FMain.Walk(false);
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, wanted);
      break;
    }
    case 3: { // the filtered cursor, in physical and key order
      std::vector<int32_t> wanted;
      for (const auto& [id, row] : FModel)
        if (row.A && *row.A < 5 && row.S) wanted.push_back(id);
      FFiltered.C.SetIndexName(UnicodeString());
      FFiltered.C.ResetRecordBitmap();
      std::vector<int32_t> seen = FFiltered.Walk();
      std::sort(seen.begin(), seen.end());
      ASSERT_EQ(seen, wanted);
      FFiltered.C.SetIndexName(u"ByID");
      FFiltered.C.ResetRecordBitmap();
      ASSERT_EQ(FFiltered.Walk(), wanted);
      ASSERT_EQ(FFiltered.C.GetRecordCount(), int64_t(wanted.size()));
      Trace.push_back("filtered " + std::to_string(wanted.size()));
      break;
    }
    case 4: { // the distinct cursor: one record per value of A, nulls first
      std::set<std::pair<bool, int32_t>> values;
      for (const auto& [id, row] : FModel) values.insert({row.A.has_value(), row.A.value_or(0)});
      std::vector<std::optional<int32_t>> wanted, seen;
      for (const auto& [set, v] : values) wanted.push_back(set ? std::optional(v) : std::nullopt);
      FDistinct.C.ResetRecordBitmap();
      FDistinct.C.First();
      while (FDistinct.C.GetRecord(grmNext) == grOK) seen.push_back(FDistinct.Row().A);
      ASSERT_EQ(seen, wanted);
      ASSERT_EQ(FDistinct.C.GetRecordCount(), int64_t(wanted.size()));
      Trace.push_back("distinct " + std::to_string(wanted.size()));
      break;
    }
    case 5: { // a missing key is not found; a present one is
      ASSERT_FALSE(FOther.Find(FNextId + 1));
      if (!ids.empty()) {
        const int32_t id = RandomId();
        ASSERT_TRUE(FOther.Find(id));
        ASSERT_EQ(FOther.Row(), FModel[id]);
      }
      break;
    }
    }
    Trace.push_back("check " + std::to_string(view) + " " + std::to_string(ids.size()));
  }

  std::string Story() const {
    std::string s;
    for (const auto& line : Trace) s += line + "; ";
    return s;
  }

  TTarget& FTarget;
  std::mt19937 FRandom;
  TModel FModel;
  int32_t FNextId = 1;
  TOpenCursor FMain, FOther, FFiltered, FDistinct;
};

std::vector<std::string> Play(TTarget& target, uint32_t seed, int steps) {
  TRun run(target, seed);
  run.Play(steps);
  return run.Trace;
}

constexpr int kSteps = 1500;

TEST(LocalCursorRandom, MemoryTableMatchesTheModel) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    TMemoryTarget target;
    Play(target, seed, kSteps);
    if (HasFatalFailure()) return;
  }
}

TEST(LocalCursorRandom, DiskTableMatchesTheModelAndTheMemoryTable) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    TMemoryTarget memory;
    const auto inMemory = Play(memory, seed, kSteps);
    if (HasFatalFailure()) return;
    TDiskTarget disk;
    const auto onDisk = Play(disk, seed, kSteps);
    if (HasFatalFailure()) return;
    ASSERT_EQ(onDisk, inMemory);
  }
}

} // namespace
