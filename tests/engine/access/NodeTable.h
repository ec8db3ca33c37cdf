// The viewer's NODE table shape (ID, ParentID, Name and the indexes "ByID" and "ByParentID"), created
// through an engine cursor on a session: shared by tests and benchmarks of the table component.
#pragma once

#include "engine/storage/cursor/VDBLocalCursor.h"

#include <tuple>
#include <utility>
#include <vector>

namespace qzrtest {

// extra: further INTEGER fields after Name.
inline void MakeNodeTable(qzr::TVDBBaseSession& session, const UnicodeString& name,
                          const std::vector<const char16_t*>& extra = {}) {
  qzr::TVDBLocalCursor c;
  c.Session = &session;
  c.TableName = name;
  qzr::TVDBFieldDefs f;
  std::vector<std::tuple<const char16_t*, uint8_t, int32_t>> fields = {
      {u"ID", qzr::aftInteger, 0}, {u"ParentID", qzr::aftInteger, 0}, {u"Name", qzr::aftString, 40}};
  for (const char16_t* e : extra) fields.emplace_back(e, qzr::aftInteger, 0);
  for (auto [field, type, size] : fields) {
    qzr::TVDBFieldDef& d = f.AddFieldDef();
    d.SetName(field);
    d.SetDataType(type, size);
  }
  qzr::TVDBIndexDefs x;
  for (auto [index, cols] : {std::pair{u"ByID", std::vector<const char16_t*>{u"ID"}},
                             {u"ByParentID", std::vector<const char16_t*>{u"ParentID", u"ID"}}}) {
    qzr::TVDBIndexDef& d = x.AddIndexDef();
    d.SetName(index);
    d.SetColumnCount(int32_t(cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      d.GetIndexColumn(int32_t(i)).Name = cols[i];
      d.GetIndexColumn(int32_t(i)).MaxIndexedSize = 20;
    }
  }
  qzr::TVDBConstraintDefs k;
  c.CreateTable(f, x, k);
}

} // namespace qzrtest
