// Datasets over MEMORY tables: the process's MEMORY database for the test, a local session connected to it,
// and a database component stand-in that the datasets find through the resolver.
#pragma once

#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/engine/VDBMemEngine.h"

#include "platform/TextCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qzrtest {

// Starts the access layer once for the test program (which adds the MEMORY database).
class TAccessLayerEnvironment : public ::testing::Environment {
public:
  void SetUp() override { qzr::VDBAccessInitialize(); }
  void TearDown() override { qzr::VDBAccessFinalize(); }
};
// Once for each test program that includes this, however many of its files do.
[[maybe_unused]] inline ::testing::Environment* const gAccessLayer =
    ::testing::AddGlobalTestEnvironment(new TAccessLayerEnvironment);

struct TFieldSpec {
  const char16_t* Name;
  uint8_t Type = qzr::aftInteger;
  int32_t Size = 0;
};
struct TIndexSpec {
  const char16_t* Name;
  std::vector<const char16_t*> Columns;
  bool Primary = false;
};

class DataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    Engine.DatabaseName = u"MEMORY";
    Engine.SetConnected(true);
  }
  void TearDown() override {
    qzr::TVDBStringList names;
    Engine.GetTableNames(names);
    for (const UnicodeString& name : names) {
      qzr::TVDBLocalCursor c;
      c.Session = &Engine;
      c.TableName = name;
      c.DeleteTable();
    }
    Engine.SetConnected(false);
  }

  void CreateTable(const UnicodeString& name, const std::vector<TFieldSpec>& fields,
                   const std::vector<TIndexSpec>& indexes = {}) {
    qzr::TVDBLocalCursor c;
    c.Session = &Engine;
    c.TableName = name;
    qzr::TVDBFieldDefs f;
    for (const TFieldSpec& s : fields) {
      qzr::TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(s.Name);
      d.SetDataType(s.Type, s.Size);
    }
    qzr::TVDBIndexDefs x;
    for (const TIndexSpec& s : indexes) {
      qzr::TVDBIndexDef& d = x.AddIndexDef();
      d.SetName(s.Name);
      d.Primary = s.Primary ? 1 : 0;
      d.Unique = s.Primary ? 1 : 0;
      d.SetColumnCount(int32_t(s.Columns.size()));
      for (size_t i = 0; i < s.Columns.size(); ++i) {
        d.GetIndexColumn(int32_t(i)).Name = s.Columns[i];
        d.GetIndexColumn(int32_t(i)).MaxIndexedSize = 20;
      }
    }
    qzr::TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
  }

  // The NODE-like table: ID, ParentID, Name with indexes ByID and ByParentID, filled with the rows.
  void CreateNodes(const std::vector<std::tuple<int, int, const char16_t*>>& rows, int nameSize = 20) {
    CreateTable(u"NODE", {{u"ID"}, {u"ParentID"}, {u"Name", qzr::aftString, nameSize}},
                {{u"ByID", {u"ID"}, true}, {u"ByParentID", {u"ParentID", u"ID"}}});
    qzr::TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"NODE");
    t.Open();
    for (const auto& [id, parent, name] : rows) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"ParentID").SetAsInteger(parent);
      t.FieldByName(u"Name").SetAsString(name);
      t.Post();
    }
  }

  void OpenNodes(qzr::TVDBTable& t, const UnicodeString& index = u"ByID") {
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"NODE");
    t.SetIndexName(index);
    t.Open();
  }

  qzr::TVDBLocalSession Engine; // the tests' own connection to MEMORY, for creating tables
};

// The native code of the engine error a call raises (0 for none).
template <class F> int32_t NativeCode(F call) {
  try {
    call();
  } catch (const qzr::EVDBException& e) {
    return e.NativeError();
  }
  return 0;
}

// The message of the exception a call raises (empty for none).
template <class F> UnicodeString MessageOf(F call) {
  try {
    call();
  } catch (const qzr::Exception& e) {
    return e.Message();
  }
  return {};
}

} // namespace qzrtest
