// Local cursors on the tables of a test's database data: a session that reaches the database data, and the
// steps that create a table through a cursor and open a cursor on one with a record buffer of the caller's.
// Free of the test framework, so that benchmarks can use it too.
#pragma once

#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "tests/engine/storage/engine/TestSession.h"

#include <vector>

namespace qzrtest {

class TCursorSession : public TTestSession {
public:
  explicit TCursorSession(qzr::TVDBDatabaseData& db) : FDb(db) { SessionID = 0; }
  qzr::TVDBDatabaseData* ConnectedDatabaseData() const override { return &FDb; }

private:
  qzr::TVDBDatabaseData& FDb;
};

// Creates the table through a cursor of its own (a MEMORY or TEMP table when inMemory).
inline void CreateTableThroughCursor(qzr::TVDBBaseSession& session, const UnicodeString& name, bool inMemory,
                                     qzr::TVDBFieldDefs& fields, qzr::TVDBIndexDefs& indexes) {
  qzr::TVDBLocalCursor c;
  c.Session = &session;
  c.InMemory = inMemory;
  c.TableName = name;
  qzr::TVDBConstraintDefs constraints;
  c.CreateTable(fields, indexes, constraints);
}

// Opens the cursor on the table with its field definitions loaded and buffer as its record buffer.
inline void OpenCursorOn(qzr::TVDBLocalCursor& c, qzr::TVDBBaseSession& session, const UnicodeString& name,
                         bool inMemory, std::vector<uint8_t>& buffer) {
  c.Session = &session;
  c.InMemory = inMemory;
  c.TableName = name;
  qzr::TVDBFieldDefs f;
  qzr::TVDBIndexDefs x;
  qzr::TVDBConstraintDefs k;
  c.OpenTable(f, x, k);
  c.LoadFieldDefs();
  buffer.assign(size_t(c.RecordBufferSize), 0);
  c.RecordBuffer = buffer.data();
}

} // namespace qzrtest
