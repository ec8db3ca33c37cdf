// The published properties of the dataset and the table component as the component property stream writes
// and reads them. The field and index definitions travel as collections of "TFieldDef" and "TIndexDef" items,
// and only when StoreDefs is on and the list is not empty; a streamed Active is applied by Loaded.
#include "engine/access/VDBTable.h"

#include "platform/ComponentStream.h"

#include <array>

namespace qzr {

namespace {

// Each row pairs a TFieldType value with the identifier that stands for it in a stream. The array
// size is written out, so a new type needs a row and a larger count: too many rows do not compile,
// while too few leave blank entries at the end.
constexpr std::array<TIdentEntry, 40> kFieldTypeNames = {{
    {ftUnknown, "ftUnknown"},     {ftString, "ftString"},       {ftSmallint, "ftSmallint"},
    {ftInteger, "ftInteger"},     {ftWord, "ftWord"},           {ftBoolean, "ftBoolean"},
    {ftFloat, "ftFloat"},         {ftCurrency, "ftCurrency"},   {ftBCD, "ftBCD"},
    {ftDate, "ftDate"},           {ftTime, "ftTime"},           {ftDateTime, "ftDateTime"},
    {ftBytes, "ftBytes"},         {ftVarBytes, "ftVarBytes"},   {ftAutoInc, "ftAutoInc"},
    {ftBlob, "ftBlob"},           {ftMemo, "ftMemo"},           {ftGraphic, "ftGraphic"},
    {ftFmtMemo, "ftFmtMemo"},     {ftParadoxOle, "ftParadoxOle"}, {ftDBaseOle, "ftDBaseOle"},
    {ftTypedBinary, "ftTypedBinary"}, {ftCursor, "ftCursor"}, {ftFixedChar, "ftFixedChar"},
    {ftWideString, "ftWideString"}, {ftLargeint, "ftLargeint"}, {ftADT, "ftADT"},
    {ftArray, "ftArray"},         {ftReference, "ftReference"}, {ftDataSet, "ftDataSet"},
    {ftOraBlob, "ftOraBlob"},     {ftOraClob, "ftOraClob"},     {ftVariant, "ftVariant"},
    {ftInterface, "ftInterface"}, {ftIDispatch, "ftIDispatch"}, {ftGuid, "ftGuid"},
    {ftTimeStamp, "ftTimeStamp"}, {ftFMTBcd, "ftFMTBcd"},       {ftFixedWideChar, "ftFixedWideChar"},
    {ftWideMemo, "ftWideMemo"},
}};
const TIdentTable kFieldTypes{kFieldTypeNames};

// Attribute members by bit number; only "required" has a meaning here.
constexpr int kFaRequired = 2;
// The numbers are bit positions, not masks: position 2 stands for the value 4. The position of
// "faRequired" has to agree with kFaRequired, which the two field definition routines shift by.
constexpr std::array<TIdentEntry, 6> kFieldAttributeNames = {
    {{0, "faHiddenCol"}, {1, "faReadonly"}, {2, "faRequired"}, {3, "faLink"}, {4, "faUnNamed"}, {5, "faFixed"}}};
const TIdentTable kFieldAttributes{kFieldAttributeNames};

// Bit positions again. An Options value of 3 has bits 0 and 1 set and so stands for ixPrimary
// together with ixUnique.
constexpr std::array<TIdentEntry, 6> kIndexOptionNames = {{{0, "ixPrimary"},
                                                           {1, "ixUnique"},
                                                           {2, "ixDescending"},
                                                           {3, "ixCaseInsensitive"},
                                                           {4, "ixExpression"},
                                                           {5, "ixNonMaintained"}}};
const TIdentTable kIndexOptions{kIndexOptionNames};

constexpr std::array<TIdentEntry, 2> kFilterOptionNames = {{{0, "foCaseInsensitive"}, {1, "foNoPartialCompare"}}};
const TIdentTable kFilterOptions{kFilterOptionNames};

// The stream's forms of one field and one index definition.
class TFieldDefItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  const TClassInfo& GetClassInfo() const override {
    using I = TFieldDefItem;
    // Built once, on the first call, and shared by all items. Each Default repeats the initial
    // value of its member below, so an item whose stream omits the property ends up with the same
    // value.
    static const TClassInfo info = TClassBuilder<I>("TFieldDef", &TCollectionItem::StaticClassInfo())
                                       .String("Name", &I::Name)
                                       .Set("Attributes", &I::Attributes, kFieldAttributes, {.Default = 0})
                                       .Enum("DataType", &I::DataType, kFieldTypes, {.Default = ftUnknown})
                                       .Integer("Size", &I::Size, {.Default = 0})
                                       .Build();
    return info;
  }
  UnicodeString Name;
  int64_t Attributes = 0;
  // Kept as a plain integer for the Enum registration; ReadFieldDefs casts it back to TFieldType.
  int64_t DataType = ftUnknown;
  int32_t Size = 0;
};

class TIndexDefItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  const TClassInfo& GetClassInfo() const override {
    using I = TIndexDefItem;
    static const TClassInfo info = TClassBuilder<I>("TIndexDef", &TCollectionItem::StaticClassInfo())
                                       .String("Name", &I::Name)
                                       .String("CaseInsFields", &I::CaseInsFields)
                                       .String("DescFields", &I::DescFields)
                                       .String("Fields", &I::Fields)
                                       .Set("Options", &I::Options, kIndexOptions, {.Default = 0})
                                       .Build();
    return info;
  }
  // Carried as plain text both ways. Nothing here checks that the listed fields exist among the
  // field definitions.
  UnicodeString Name, CaseInsFields, DescFields, Fields;
  int64_t Options = 0;
};

// A typed view of TCollection. Get and Append cast without a check, so CreateItem must go on
// returning an Item.
template <class Item>
class TDefCollection : public TCollection {
public:
  Item& Get(int i) const { return static_cast<Item&>(*GetItem(i)); }
  Item& Append() { return static_cast<Item&>(*Add()); }

protected:
  // The new item gets this collection through the constructor it inherits from TCollectionItem,
  // which is why the item classes carry the using declaration.
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<Item>(this); }
};

// Copies the definitions into a temporary collection that lives just for this call, so the table's
// own list is left unchanged.
void WriteFieldDefs(TWriter& w, const TVDBTable& t) {
  TDefCollection<TFieldDefItem> c;
  for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) {
    const TFieldDef& d = t.FieldDefs().Items(i);
    TFieldDefItem& item = c.Append();
    item.Name = d.Name;
    item.DataType = d.DataType;
    item.Size = d.Size;
    // Required is the one flag that is translated: true becomes 1 << 2 = 4, false becomes 0, the
    // property's default.
    item.Attributes = d.Required ? int64_t(1) << kFaRequired : 0;
  }
  w.WriteCollection(c);
}

// The whole collection is read before the table is touched, so if ReadCollection throws, the old
// definitions are still in place.
void ReadFieldDefs(TReader& r, TVDBTable& t) {
  TDefCollection<TFieldDefItem> c;
  r.ReadCollection(c);
  // The streamed list replaces the current one; without this the definitions would be added to
  // those already there.
  t.FieldDefs().Clear();
  for (int i = 0; i < c.Count(); ++i) {
    const TFieldDefItem& item = c.Get(i);
    // Shifting brings the required bit down to 0 or 1: attributes 5 (bits 0 and 2) give 1,
    // attributes 1 give 0. The other attribute names are accepted in a stream but have no effect
    // on the definition.
    t.FieldDefs().Add(item.Name, TFieldType(item.DataType), item.Size, (item.Attributes >> kFaRequired) & 1);
  }
}

void WriteIndexDefs(TWriter& w, const TVDBTable& t) {
  TDefCollection<TIndexDefItem> c;
  for (int32_t i = 0; i < t.IndexDefs().Count(); ++i) {
    const TIndexDef& d = t.IndexDefs().Items(i);
    TIndexDefItem& item = c.Append();
    item.Name = d.Name;
    item.Fields = d.Fields;
    item.DescFields = d.DescFields;
    item.CaseInsFields = d.CaseInsFields;
    // Copied as a mask with no translation, so the TIndexOptions flags must sit at the bit
    // positions listed in kIndexOptionNames.
    item.Options = d.Options;
  }
  w.WriteCollection(c);
}

// Works like ReadFieldDefs: read everything first, then clear and refill.
void ReadIndexDefs(TReader& r, TVDBTable& t) {
  TDefCollection<TIndexDefItem> c;
  r.ReadCollection(c);
  t.IndexDefs().Clear();
  for (int i = 0; i < c.Count(); ++i) {
    const TIndexDefItem& item = c.Get(i);
    // AddIndexDef returns the new entry inside the table's list, and the lines below fill it in
    // place.
    TIndexDef& d = t.IndexDefs().AddIndexDef();
    d.Name = item.Name;
    d.Fields = item.Fields;
    d.DescFields = item.DescFields;
    d.CaseInsFields = item.CaseInsFields;
    d.Options = TIndexOptions(item.Options & 0x1F);
  }
}

} // namespace

const TClassInfo& TVDBDataSet::StaticClassInfo() {
  using D = TVDBDataSet;
  // CurrentVersion has a setter that ignores its value and a Stored test that is false, so a value
  // found in a stream changes nothing. A property absent from a stream keeps what the constructor
  // gave it, so each Default must agree with that starting value; note that AutoCalcFields starts
  // at 1, unlike the other Booleans.
  static const TClassInfo info =
      TClassBuilder<D>("TVDBDataSet", &TComponent::StaticClassInfo())
          .String("CurrentVersion", [](const D&) { return D::CurrentVersion(); }, [](D&, const UnicodeString&) {},
                  {.Stored = [](const D&) { return false; }})
          .String("DatabaseName", &D::DatabaseName, &D::SetDatabaseName)
          .String("SessionName", &D::SessionName, &D::SetSessionName)
          .Boolean("InMemory", &D::InMemory, &D::SetInMemory, {.Default = 0})
          .Boolean("ReadOnly", &D::ReadOnly, {.Default = 0})
          .Boolean("Active", &D::Active, &D::SetActive, {.Default = 0})
          .Boolean("AutoCalcFields", &D::AutoCalcFields, {.Default = 1})
          .String("Filter", &D::Filter, &D::SetFilter)
          .Boolean("Filtered", &D::Filtered, &D::SetFiltered, {.Default = 0})
          .Set("FilterOptions", &D::FilterOptions, &D::SetFilterOptions, kFilterOptions, {.Default = 0})
          .Build();
  return info;
}

// The virtual form answers for an object's actual class; the static form lets TVDBTable name its
// parent's properties without an object.
const TClassInfo& TVDBDataSet::GetClassInfo() const { return StaticClassInfo(); }

const TClassInfo& TVDBTable::StaticClassInfo() {
  using T = TVDBTable;
  // Chained to the dataset's info, so the inherited properties are not repeated.
  // ExportToSqlOptions has a getter alone, which gives the address of the table's own object. The
  // conditions on FieldDefs and IndexDefs concern writing; the two read routines do not look at
  // StoreDefs.
  static const TClassInfo info =
      TClassBuilder<T>("TVDBTable", &TVDBDataSet::StaticClassInfo())
          .Boolean("StoreDefs", &T::StoreDefs, {.Default = 0})
          .String("IndexFieldNames", &T::IndexFieldNames, &T::SetIndexFieldNames)
          .String("IndexName", &T::IndexName, &T::SetIndexName)
          .String("TableName", &T::TableName, &T::SetTableName)
          .Boolean("Exclusive", &T::Exclusive, {.Default = 0})
          .String("MasterFields", &T::MasterFields, &T::SetMasterFields)
          .Object("ExportToSqlOptions", [](const T& t) { return &t.ExportToSqlOptions; })
          .Defined("FieldDefs", ReadFieldDefs, WriteFieldDefs,
                   [](const T& t) { return t.StoreDefs && t.FieldDefs().Count() > 0; })
          .Defined("IndexDefs", ReadIndexDefs, WriteIndexDefs,
                   [](const T& t) { return t.StoreDefs && t.IndexDefs().Count() > 0; })
          .Build();
  return info;
}

const TClassInfo& TVDBTable::GetClassInfo() const { return StaticClassInfo(); }

} // namespace qzr
