// A database of the tests' own tables (records in a vector) that a local cursor reaches through its session:
// the tables free themselves when they are dropped, as MEMORY and TEMP tables do.
#pragma once

#include "engine/storage/cursor/VDBLocalCursor.h"
#include "tests/engine/storage/cursor/LocalCursorSupport.h"
#include "tests/engine/storage/data/TableTestSupport.h"

#include <gtest/gtest.h>

namespace qzrtest {

class TDropTableData : public TTestTableData {
public:
  using TTestTableData::TTestTableData;
  void DeleteTable(qzr::TVDBCursor* cursor, bool force) override {
    TVDBTableData::DeleteTable(cursor, force);
    if (OpenCursors.empty()) delete this; // leaves the database's list
  }
};

class TCursorDatabaseData : public qzr::TVDBDatabaseData {
public:
  qzr::TVDBTableData& CreateTableData(const UnicodeString& name) override {
    return AdoptTableData(std::make_unique<TDropTableData>(*this, name));
  }
  int32_t GetNextObjectID() override { return ++FNext; }

private:
  int32_t FNext = 0;
};

// A field: name, advanced type, declared size.
struct TFieldSpec {
  const char16_t* Name;
  uint8_t Type = qzr::aftInteger;
  int32_t Size = 0;
};

inline void MakeFields(qzr::TVDBFieldDefs& defs, const std::vector<TFieldSpec>& fields) {
  for (const TFieldSpec& f : fields) {
    qzr::TVDBFieldDef& d = defs.AddFieldDef();
    d.SetName(f.Name);
    d.SetDataType(f.Type, f.Size);
  }
}

// The engine error a call raises: its code (0 for none) and message.
struct TRaised {
  int32_t Code = 0;
  UnicodeString Message;
};

template <class F> TRaised Raised(F call) {
  try {
    call();
  } catch (const qzr::EVDBException& e) {
    // The message without the code the engine appends to it.
    const UnicodeString& m = e.Message();
    const size_t tail = m.rfind(u" - Native error: ");
    return {e.NativeError(), tail == UnicodeString::npos ? m : m.substr(0, tail)};
  }
  return {};
}

class CursorTest : public ::testing::Test {
protected:
  // Creates table name over the fields and indexes and opens Cursor on it with a record buffer.
  void CreateAndOpen(const UnicodeString& name, const std::vector<TFieldSpec>& fields,
                     const std::vector<TIndexSpec>& indexes = {}) {
    Create(name, fields, indexes);
    Open(Cursor, name);
  }
  void Create(const UnicodeString& name, const std::vector<TFieldSpec>& fields,
              const std::vector<TIndexSpec>& indexes = {}) {
    qzr::TVDBFieldDefs f;
    MakeFields(f, fields);
    qzr::TVDBIndexDefs x;
    for (const TIndexSpec& wanted : indexes) TTableFixture::AddIndexDef(x, wanted);
    CreateTableThroughCursor(Session, name, false, f, x);
  }
  void Open(qzr::TVDBLocalCursor& c, const UnicodeString& name) {
    Buffers.emplace_back();
    OpenCursorOn(c, Session, name, c.InMemory, Buffers.back());
  }
  TTestTableData& Table(const UnicodeString& name) { return static_cast<TTestTableData&>(*Db.FindTableData(name)); }

  TCursorDatabaseData Db;
  TCursorSession Session{Db};
  std::vector<std::vector<uint8_t>> Buffers;
  qzr::TVDBLocalCursor Cursor; // freed before the database
};

} // namespace qzrtest
