// Operators for the tests of the operator base and the statements: a base-table stand-in with rows in memory
// whose read lock can be made to fail, and a pass-through operator over inputs.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/storage/base/VDBDataTypes.h"

#include <memory>
#include <vector>

namespace qzrtest {

using namespace qzr;

// A base table stand-in: integer columns (hidden until selected) and rows in memory.
class TValuesAO : public TVDBAO {
public:
  TValuesAO(const UnicodeString& name, const UnicodeString& alias, std::vector<UnicodeString> columns,
            std::vector<std::vector<int32_t>> rows = {})
      : TVDBAO(nullptr, nullptr, name, alias), Rows(std::move(rows)) {
    FBaseTable = true;
    for (size_t i = 0; i < columns.size(); ++i) {
      TVDBFieldLink l;
      l.FieldName = columns[i];
      l.DataType = aftInteger;
      l.Size = 4;
      l.Hidden = true;
      l.FieldNo = int32_t(i);
      AddLink(l);
    }
  }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool) override {
    CheckLink(link, 10307);
    value.Clear(bftInteger);
    if (Row < Rows.size()) value.SetAsInteger(Rows[Row][size_t(link)]);
  }
  void InternalFirst() override { Row = 0; }
  void InternalNext() override { ++Row; }
  bool InternalEof() override { return Row >= Rows.size(); }
  int32_t InternalRecordCount() override { return int32_t(Rows.size()); }

  bool LockOwnTable() override {
    ++LockCalls;
    return LockFailures-- <= 0;
  }
  bool UnlockOwnTable() override {
    ++UnlockCalls;
    return true;
  }

  std::vector<std::vector<int32_t>> Rows;
  size_t Row = 0;
  int32_t LockFailures = 0; // lock attempts that fail before one succeeds
  int32_t LockCalls = 0, UnlockCalls = 0;
};

// An operator over inputs that passes every input column through, left first; it reads its inputs as they
// are and makes no result table.
inline std::unique_ptr<TVDBAO> PassThrough(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right = nullptr) {
  auto op = std::make_unique<TVDBAO>(std::move(left), std::move(right), UnicodeString(), UnicodeString());
  for (TVDBAO* side : {op->FLeft.get(), op->FRight.get()}) {
    if (!side) continue;
    for (int32_t i = 0; i < side->LinkCount(); ++i) {
      TVDBFieldLink l;
      l.FieldName = side->Link(i).FieldName;
      l.DataType = side->Link(i).DataType;
      l.Source = side;
      l.FieldNo = i;
      l.Hidden = true;
      op->AddLink(l);
    }
  }
  return op;
}

// T (alias x) with ID, NAME over rows (1, 10), (2, 20), and U with ID, V over (7, 70), passed through one
// operator; U's lock fails rightLockFailures times.
inline std::unique_ptr<TVDBAO> TwoTables(int32_t rightLockFailures = 0) {
  auto right = std::make_unique<TValuesAO>(u"U", u"", std::vector<UnicodeString>{u"ID", u"V"},
                                           std::vector<std::vector<int32_t>>{{7, 70}});
  right->LockFailures = rightLockFailures;
  return PassThrough(std::make_unique<TValuesAO>(u"T", u"x", std::vector<UnicodeString>{u"ID", u"NAME"},
                                                 std::vector<std::vector<int32_t>>{{1, 10}, {2, 20}}),
                     std::move(right));
}

// The select list "V AS vee, x.NAME" set on a TwoTables tree.
inline void SelectVeeAndName(TVDBAO& tree) {
  std::vector<TVDBSelectListItem> items(2);
  items[0].FieldName = u"V";
  items[0].Alias = u"vee";
  items[1].TableName = u"x";
  items[1].FieldName = u"NAME";
  tree.SetSelectList(items, 1, false);
}

} // namespace qzrtest
