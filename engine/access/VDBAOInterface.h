// What an expression tree sees of the relational-algebra operators a SELECT runs on: the result columns an
// operator provides by name (for binding field references and testing where a condition can be evaluated),
// their values and types, and the few traits the planner asks about (a grouping operator, an outer join,
// the inputs). The operators implement this interface; the expression code never needs more of them.
// The select-list entry and the column list that the SELECT parser hands to operators and to the join
// planning of expressions live here too, beside the operator they are given to.
//
// Notes on the design:
//  1. Result columns are addressed by link index (0 .. count - 1), the position in the operator's own list
//     of result columns; a field reference bound to an operator keeps that index.
//  2. A name is found in an operator when exactly one result column carries it: FindFields answers how
//     many do, and more than one means the name is ambiguous there.
//  3. Values read through GetFieldValue may borrow the operator's storage: they are valid until the
//     operator moves to another row.
#pragma once

#include "engine/storage/base/VDBVariant.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBSQLExpression;

// One entry of a select list (also the column pairs of joins and the GROUP BY columns).
struct TVDBSelectListItem {
  UnicodeString TableName;                 // qualifier of a plain field reference, else empty
  bool AllFields = false;                  // a qualified "*" (t.*)
  UnicodeString FieldName;                 // field of a plain reference ("*" for t.*)
  bool IsExpression = false;               // computed by Expression
  bool DuplicateColumn = false;            // names a field an earlier plain item names; treated as expression
  TVDBSQLExpression* Expression = nullptr; // owned by the statement until an operator takes it
  UnicodeString Alias;                     // the name after AS, or a generated one
};

// A list of select-list items; Add keeps a copy.
class TVDBFields {
public:
  void Add(const TVDBSelectListItem& item) { FItems.push_back(item); }
  int32_t Count() const { return int32_t(FItems.size()); }
  const TVDBSelectListItem& Item(int32_t index) const { return FItems.at(size_t(index)); }

private:
  std::vector<TVDBSelectListItem> FItems;
};

// What is known of whether a column's current value is null without reading the value.
enum class TVDBKnownNull : uint8_t { Unknown, Null, NotNull };

class TVDBAOInterface {
public:
  virtual ~TVDBAOInterface();

  // Counts the result columns called fieldName (qualified by tableName when not empty) and appends their
  // link indexes to found (when given). skipHidden leaves carried-but-hidden columns out; unless countOnly,
  // unhide makes the columns found visible.
  virtual int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden,
                             bool countOnly, std::vector<int32_t>* found, bool unhide) = 0;
  virtual UnicodeString GetLinkFieldName(int32_t link) = 0; // the column's name in this operator
  virtual uint8_t GetFieldDataType(int32_t link) = 0;       // advanced type
  virtual int32_t GetFieldSize(int32_t link) = 0;
  virtual int32_t GetFieldPrecision(int32_t link) = 0;
  // The column's value for the current row (null for a null-extended side of an outer join).
  virtual void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) = 0;
  // Whether the column's current value is null, where that is known without reading it (a BLOB by its
  // stored place); Unknown sends the caller to GetFieldValue.
  virtual TVDBKnownNull FieldNullness(int32_t /*link*/) { return TVDBKnownNull::Unknown; }

  virtual bool IsGroupBy() const { return false; }   // aggregates can be evaluated only here
  virtual bool IsOuterJoin() const { return false; } // left, right or full: conditions stay above it
  virtual TVDBAOInterface* GetLeft() const { return nullptr; }
  virtual TVDBAOInterface* GetRight() const { return nullptr; }
  // The inputs' names are not this operator's: its conditions stay on it (a FROM subquery's rows).
  virtual bool HidesInputNames() const { return false; }
  // Takes ownership of a condition evaluated on this operator's rows; AND-ed with any it has.
  virtual void AddCondition(std::unique_ptr<TVDBSQLExpression> condition) = 0;
};

// The columns of another row (FRow) shown as they are: names, types and values go on to it. A view of an
// operator's row that changes how some of them answer (which names it lets through, what it notes of the
// values read) overrides those; the traits and conditions are each view's own.
class TVDBAOForwardingRow : public TVDBAOInterface {
public:
  explicit TVDBAOForwardingRow(TVDBAOInterface* row = nullptr) : FRow(row) {}
  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden, bool countOnly,
                     std::vector<int32_t>* found, bool unhide) override {
    return FRow->FindFields(fieldName, tableName, skipHidden, countOnly, found, unhide);
  }
  UnicodeString GetLinkFieldName(int32_t link) override { return FRow->GetLinkFieldName(link); }
  uint8_t GetFieldDataType(int32_t link) override { return FRow->GetFieldDataType(link); }
  int32_t GetFieldSize(int32_t link) override { return FRow->GetFieldSize(link); }
  int32_t GetFieldPrecision(int32_t link) override { return FRow->GetFieldPrecision(link); }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) override {
    FRow->GetFieldValue(value, link, allowHidden);
  }
  TVDBKnownNull FieldNullness(int32_t link) override { return FRow->FieldNullness(link); }

protected:
  TVDBAOInterface* FRow; // not owned
};

} // namespace qzr
