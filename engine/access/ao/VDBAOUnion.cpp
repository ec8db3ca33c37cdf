// The set operator; see VDBAOUnion.h.
#include "engine/access/ao/VDBAOUnion.h"

#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

namespace qzr {

namespace {

bool SameName(const UnicodeString& a, const UnicodeString& b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

// Returns the first match, so a later column whose name differs only in case is never found; -1
// means there is none.
int32_t FindColumn(TVDBTable& t, const UnicodeString& name) {
  for (int32_t i = 0; i < t.FieldCount(); ++i)
    if (SameName(t.Fields(i).FieldName, name)) return i;
  return -1;
}

// The name column i of an input's result goes by in the input's own table (the sort runs there).
UnicodeString SortName(TVDBAO& input, TVDBTable& t, int32_t i) {
  // A column without a usable link, or whose link has no name, goes by its name in the result
  // table instead.
  const int32_t link = input.VisibleToLinkIndex(i);
  if (link >= 0 && link < input.LinkCount() && !input.Link(link).FieldName.empty()) return input.Link(link).FieldName;
  return t.Fields(i).FieldName;
}

// Turns a missing result table into error 10308, so callers can work with a plain reference.
TVDBTable& ResultOf(TVDBAO& input) {
  TVDBTable* t = input.ResultTable();
  if (!t) throw EVDBException::CreateNative(10308, u"Nil pointer occured");
  return *t;
}

} // namespace

// Runs the inputs, pairs their result columns, then derives sorting and DISTINCT from the pairs.
// FUnionKind and FDistinct must be set before the pairing, because AddColumnPair asks ComparesRows
// whether the types have to be comparable.
TVDBAOUnion::TVDBAOUnion(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right,
                         const TVDBFields* correspondingBy, bool distinct, bool corresponding, int32_t context1,
                         int32_t context2, uint8_t kind)
    : TVDBAO(std::move(left), std::move(right), u"", u""), FUnionKind(kind) {
  // While this is false, the base's First, Next and Eof go to the Internal methods below and
  // Materialise does its work instead of returning at once.
  FMaterialised = false;
  FReadProjected = true; // the inputs' results are read as they show their columns
  FDistinct = distinct;
  FLeft->Execute(false, context1, context2);
  FRight->Execute(false, context1, context2);
  TVDBTable& l = ResultOf(*FLeft);
  TVDBTable& r = ResultOf(*FRight);
  UnicodeString leftList, rightList;
  if (!correspondingBy) {
    if (!corresponding && l.FieldCount() != r.FieldCount())
      throw EVDBException::CreateNativeFmt(10338, u"Error - different list lengths. L1 = %d, L2 = %d",
                                           {l.FieldCount(), r.FieldCount()});
    // With left columns (id, name, city) and right columns (city, id), CORRESPONDING pairs 0 with
    // 1 and 2 with 0; name finds no partner, j is -1, and it is left out.
    for (int32_t i = 0; i < l.FieldCount(); ++i) {
      const int32_t j = corresponding ? FindColumn(r, l.Fields(i).FieldName) : i;
      if (j >= 0 && j < r.FieldCount()) AddColumnPair(l, r, i, j, leftList, rightList);
    }
  } else {
    if (correspondingBy->Count() <= 0)
      throw EVDBException::CreateNativeFmt(10337, u"Empty field list, item count = %d", {correspondingBy->Count()});
    // The order of this list becomes the pair order, and so the sort and compare order. A name
    // that either side lacks is skipped.
    for (int32_t k = 0; k < correspondingBy->Count(); ++k) {
      const int32_t i = FindColumn(l, correspondingBy->Item(k).FieldName);
      const int32_t j = FindColumn(r, correspondingBy->Item(k).FieldName);
      if (i >= 0 && j >= 0) AddColumnPair(l, r, i, j, leftList, rightList);
    }
  }
  if (FLeftUnionColumns.size() != FRightUnionColumns.size())
    throw EVDBException::CreateNativeFmt(10338, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {int32_t(FLeftUnionColumns.size()), int32_t(FRightUnionColumns.size())});
  if (FLeftUnionColumns.empty())
    throw EVDBException::CreateNativeFmt(10339, u"Empty field list, item count = %d", {0});
  if (FUnionKind != ukUnion) {
    // The merge of INTERSECT and EXCEPT walks both inputs in the order of the paired columns, whatever order
    // an input was given of its own.
    l.SetIndexName(UnicodeString());
    // The base's ApplyOrderIndex builds an index only while IndexName is empty, so a name left
    // from the first run would keep the old order. SetOrderBy just records the lists; the sort
    // waits for the next Execute.
    r.SetIndexName(UnicodeString());
    FLeft->SetOrderBy(leftList, UnicodeString(), UnicodeString());
    FRight->SetOrderBy(rightList, UnicodeString(), UnicodeString());
  }
  if (FDistinct) {
    UnicodeString names;
    // SetDistinct looks the names up in FLinks, so this has to follow the pairing.
    for (size_t k = 0; k < FLinks.size(); ++k) names += (k ? u";" : u"") + FLinks[k].FieldName;
    SetDistinct(names);
  }
}

// Adds one output column, named and typed after the left one. Links, column lists and sort lists
// grow together, so position k means the same pair in each of them; SwitchToSide and CompareRows
// rely on that.
void TVDBAOUnion::AddColumnPair(TVDBTable& left, TVDBTable& right, int32_t i, int32_t j, UnicodeString& leftList,
                                UnicodeString& rightList) {
  // i and j count result columns, not links: with FVisibleFields {4, 1}, column 0 is link 4.
  const int32_t li = FLeft->VisibleToLinkIndex(i), rj = FRight->VisibleToLinkIndex(j);
  const bool leftLinked = li >= 0 && li < FLeft->LinkCount(), rightLinked = rj >= 0 && rj < FRight->LinkCount();
  const uint8_t leftType = leftLinked ? FLeft->Link(li).DataType : uint8_t(aftUnknown);
  const uint8_t rightType = rightLinked ? FRight->Link(rj).DataType : uint8_t(aftUnknown);
  // UNION ALL compares no rows, so it may carry types that have no comparison.
  if (ComparesRows())
    for (uint8_t type : {leftType, rightType})
      if (!IsComparableAdvancedType(type))
        throw EVDBException::CreateNativeFmt(
            10335, u"Cannot compare values for fields: %s, %s. Error: %s",
            {left.Fields(i).FieldName.c_str(), right.Fields(j).FieldName.c_str(),
             (u"values of type " + AdvancedTypeName(type) + u" cannot be compared").c_str()});
  TVDBFieldLink l;
  l.FieldName = left.Fields(i).FieldName;
  l.DisplayName = l.FieldName;
  if (leftLinked) {
    const TVDBFieldLink& from = FLeft->Link(li);
    l.DataType = from.DataType;
    l.Precision = from.Precision;
    l.BlobCompression = from.BlobCompression;
    l.BlobCompressionMode = from.BlobCompressionMode;
    l.BlobBlockSize = from.BlobBlockSize;
    l.Size = from.Size;
  }
  // The column must hold values from either side: sizes 20 and 50 give 50.
  if (rightLinked) l.Size = std::max(l.Size, FRight->Link(rj).Size);
  // A text column that takes a MEMO's texts has no size of its own to go by: the materialisation measures
  // the values it takes, so that a long MEMO text is not refused as too large for the column.
  const bool memoIntoText = IsStringAdvancedType(l.DataType) && l.DataType != aftGuid &&
                            (IsBlobAdvancedType(leftType) || IsBlobAdvancedType(rightType));
  if (memoIntoText) l.Size = 0;
  l.Table = &left;
  l.FieldNo = i;
  AddLink(l);
  FLeftUnionColumns.push_back(i);
  FRightUnionColumns.push_back(j);
  leftList += (leftList.empty() ? u"" : u";") + SortName(*FLeft, left, i);
  rightList += (rightList.empty() ? u"" : u";") + SortName(*FRight, right, j);
}

// The base reads a value through the link's Table and FieldNo, so both change with the side: for
// the pair (0, 1), FieldNo is 0 on the left and 1 on the right.
void TVDBAOUnion::SwitchToSide(bool left) {
  TVDBTable* t = left ? FLeft->ResultTable() : FRight->ResultTable();
  const std::vector<int32_t>& columns = left ? FLeftUnionColumns : FRightUnionColumns;
  for (size_t k = 0; k < FLinks.size(); ++k) {
    FLinks[k].Table = t;
    FLinks[k].FieldNo = columns[k];
  }
  FFromLeft = left;
}

// The first pair that differs decides. For (5, null) against (5, 3) the first pair is equal and
// the null then makes the left row smaller, giving 1.
uint8_t TVDBAOUnion::CompareRows() {
  TVDBTable& l = *FLeft->ResultTable();
  TVDBTable& r = *FRight->ResultTable();
  TVDBVariant a, b;
  FLastRowCompare = 0;
  for (size_t k = 0; k < FLeftUnionColumns.size() && FLastRowCompare == 0; ++k) {
    try {
      l.GetFieldValue(a, FLeftUnionColumns[k], true);
      r.GetFieldValue(b, FRightUnionColumns[k], true);
      if (a.IsNull() || b.IsNull())
        FLastRowCompare = a.IsNull() == b.IsNull() ? 0 : a.IsNull() ? 1 : 2;
      else
        FLastRowCompare = a.CompareWith(b, false, false, false);
    } catch (const EVDBException& e) {
      throw EVDBException::CreateNativeFmt(10335, u"Cannot compare values for fields: %s, %s. Error: %s",
                                           {l.Fields(FLeftUnionColumns[k]).FieldName.c_str(),
                                            r.Fields(FRightUnionColumns[k]).FieldName.c_str(), e.Message().c_str()});
    }
  }
  return FLastRowCompare;
}

// A UNION with left rows already stands on its first row. Otherwise InternalNext searches for one,
// and the pending flag keeps it from stepping past the left's first row unexamined.
void TVDBAOUnion::InternalFirst() {
  FUnionEof = false;
  FLeft->First();
  FRight->First();
  FRightEmpty = FRight->Eof();
  SwitchToSide(true);
  if (FUnionKind == ukUnion && !FLeft->Eof()) return;
  FFirstStepPending = true;
  InternalNext();
}

// EXCEPT ignores the right side's end, since the remaining left rows still belong to the result;
// INTERSECT learns of it through FUnionEof.
bool TVDBAOUnion::InternalEof() {
  if (FUnionEof) return true;
  switch (FUnionKind) {
  case ukIntersect: return FRightEmpty || FLeft->Eof();
  case ukExcept: return FLeft->Eof();
  default: return FLeft->Eof() && FRight->Eof();
  }
}

// The number of rows is unknown until they have been copied, so it is 0 before that.
int32_t TVDBAOUnion::InternalRecordCount() {
  return FMaterialised && FMaterialiser.ResultTable() ? int32_t(FMaterialiser.ResultTable()->RecordCount()) : 0;
}

void TVDBAOUnion::InternalNext() {
  const bool first = FFirstStepPending;
  FFirstStepPending = false;
  if (InternalEof()) return;
  switch (FUnionKind) {
  case ukIntersect:
    if (!first) FLeft->Next();
    // Advances whichever side is smaller until the rows match. Left 1, 3, 5 and right 3, 4, 5 skip
    // 1 and stop at 3, then pass the right's 3 and 4 and stop at 5.
    while (!InternalEof()) {
      const uint8_t c = CompareRows();
      if (c == 0) break;
      if (c == 1) {
        FLeft->Next();
      } else if (FRight->Eof()) {
        FUnionEof = true;
      } else {
        FRight->Next();
        // The current left row is greater than the last right row, and later left rows sort no
        // lower, so nothing more can match.
        if (FRight->Eof()) FUnionEof = true;
      }
    }
    SwitchToSide(true);
    return;
  case ukExcept:
    if (!first) FLeft->Next();
    // Left 1, 3, 5 and right 3, 4 return 1, drop 3 as matched, then run the right out and return
    // 5.
    while (!InternalEof()) {
      if (FRight->Eof()) break;
      const uint8_t c = CompareRows();
      if (c == 0) {
        FLeft->Next();
      } else if (c == 1) {
        // The right row is already greater, and so are those after it, so this left row has no
        // equal.
        break;
      } else {
        FRight->Next();
      }
    }
    SwitchToSide(true);
    return;
  case ukUnion:
    break;
  default:
    throw EVDBException::CreateNativeFmt(10336, u"Invalid union type = %d", {int32_t(FUnionKind)});
  }
  // UNION: the left rows, then the right ones; without ALL the base's DISTINCT drops the repeated rows.
  if (FFromLeft) {
    if (!first) FLeft->Next();
    // The right input still stands on its first row from InternalFirst, so switching alone makes
    // that row current; a Next here would lose it.
    if (FLeft->Eof() && !FRight->Eof()) SwitchToSide(false);
  } else {
    FRight->Next();
  }
}

} // namespace qzr
