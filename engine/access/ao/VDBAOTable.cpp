// The base-table operator; see VDBAOTable.h.
#include "engine/access/ao/VDBAOTable.h"

#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

namespace qzr {

namespace {

bool SameTableName(const UnicodeString& a, const UnicodeString& b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

} // namespace

TVDBAOTable::TVDBAOTable(const UnicodeString& tableName, std::unique_ptr<TVDBTable> table, bool disableTempFiles,
                         const UnicodeString& tableAlias)
    : TVDBAO(nullptr, nullptr, tableName, tableAlias), FTable(std::move(table)) {
  FDisableTempFiles = disableTempFiles;
  FBaseTable = true;
  FTable->IndexDefsOnDemand = true;
  // Every read of the operator starts with First, after Execute has set the condition and the order.
  FTable->OpenUnread = true;
  try {
    FTable->Open();
  } catch (const Exception& e) {
    throw EVDBException::CreateNativeFmt(10303, u"Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                                         {tableName.c_str(), FTable->InMemory() ? 1 : 0, e.Message().c_str()});
  }
  FTable->EndOpenProjection();
  // The open has just read the table's definitions: what the advanced definitions would show of each field,
  // taken from the engine's, which leaves those to be made only if something reads them.
  const TVDBFieldDefs& defs = FTable->EngineFieldDefs;
  ReserveLinks(size_t(defs.GetCount()));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVDBFieldDef& d = defs.GetDef(i);
    TVDBFieldLink l;
    l.FieldName = d.GetName();
    l.DataType = d.AdvancedDataType;
    l.Size = AdvancedFieldSize(d);
    l.BlobCompression = AdvancedBlobCompression(d);
    l.BlobCompressionMode = d.CompressionMode;
    l.BlobBlockSize = uint32_t(d.BlobBlockSize);
    l.Table = FTable.get();
    l.FieldNo = i;
    l.Hidden = true;
    AddLink(std::move(l));
  }
}

TVDBAOTable::~TVDBAOTable() {
  if (FLocked && FTable->Active()) UnlockOwnTable();
}

// ---- Select list ------------------------------------------------------------------------------------------

bool TVDBAOTable::ProjectionOf(const std::vector<TVDBSelectListItem>& items, int32_t high, TVDBStringList& names,
                               TVDBStringList& aliases) {
  names.clear();
  aliases.clear();
  if (high < 0) return false;
  if (high >= int32_t(items.size())) high = int32_t(items.size()) - 1;
  for (int32_t i = 0; i <= high; ++i) {
    const TVDBSelectListItem& item = items[size_t(i)];
    if (item.AllFields || item.FieldName == u"*") return false; // every column, as the table shows them
    names.push_back(item.FieldName);
    aliases.push_back(item.Alias.empty() ? item.FieldName : item.Alias);
  }
  return !names.empty();
}

void TVDBAOTable::SetSelectList(std::vector<TVDBSelectListItem>& items, int32_t high, bool distinct) {
  if (high < 0) return TVDBAO::SetSelectList(items, high, distinct);
  if (high >= int32_t(items.size())) high = int32_t(items.size()) - 1;
  for (int32_t i = 0; i <= high; ++i) {
    const TVDBSelectListItem& item = items[size_t(i)];
    if (!QualifierMatches(item.TableName))
      throw EVDBException::CreateNativeFmt(
          30327, u"Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
          {AnsiUpperCase(FTableName).c_str(), AnsiUpperCase(FTableAlias).c_str(), AnsiUpperCase(item.TableName).c_str()});
    if (item.AllFields || item.FieldName == u"*") return;
  }
  // The statement may have opened the table with these columns already, as it does on every run: that is
  // told from the items themselves (before the select list below renames expressions), without making the
  // lists again.
  const TVDBStringList *shownNames = nullptr, *shownAliases = nullptr;
  bool shown = FTable->ShownProjection(shownNames, shownAliases) && shownNames->size() == size_t(high) + 1;
  for (int32_t i = 0; i <= high && shown; ++i) {
    const TVDBSelectListItem& item = items[size_t(i)];
    shown = item.FieldName == (*shownNames)[size_t(i)] &&
            (item.Alias.empty() ? item.FieldName : item.Alias) == (*shownAliases)[size_t(i)];
  }
  TVDBStringList names, aliases;
  if (!shown) ProjectionOf(items, high, names, aliases);
  TVDBAO::SetSelectList(items, high, distinct);
  if (!shown) FTable->SetProjection(names, aliases);
}

// ---- Running ----------------------------------------------------------------------------------------------

void TVDBAOTable::Execute(bool topLevel, int32_t context1, int32_t context2) {
  const bool ordered = FOrderLists && !FOrderLists->Fields.empty();
  // The order of the tree's top operator need only cover the rows its condition admits, which stays with
  // the cursor as long as the cursor lives: the condition comes first, and the table stands on an admitted
  // row (or at its end) when the order is switched to.
  if (ordered && topLevel && FCondition && !FDistinct) {
    FTable->SetFilterExpression(FCondition.get(), context1 != 0, context2 != 0);
    FTable->First();
    ApplyOrderIndex(true, true);
    TVDBAO::Execute(topLevel, context1, context2);
    return;
  }
  // DISTINCT builds its index from the same lists.
  if (ordered) ApplyOrderIndex(!FDistinct);
  if (FDistinct) SetDistinctIndex();
  FTable->SetFilterExpression(FCondition.get(), context1 != 0, context2 != 0);
  TVDBAO::Execute(topLevel, context1, context2);
}

void TVDBAOTable::SetDistinctIndex() {
  TVDBOrderLists lists = FOrderLists ? *FOrderLists : TVDBOrderLists();
  for (const UnicodeString& f : SplitFieldList(FDistinctFields)) {
    bool present = false;
    for (const UnicodeString& o : lists.Fields) present = present || SameTableName(o, f);
    if (present) continue;
    lists.Fields.push_back(f);
    lists.Directions.push_back(u"ASC");
    lists.Cases.push_back(u"CASE");
  }
  FTable->SetTemporaryIndex(lists.Fields, lists.Directions, lists.Cases);
  FOrderLists.reset();
}

bool TVDBAOTable::HandOverOrderBy(TVDBOrderLists& lists) {
  if (!FTable) throw EVDBException::CreateNative(10513, u"Nil pointer occured");
  if (!FOrderLists || FOrderLists->Fields.empty() || !FTable->IndexName().empty()) return false;
  TVDBStringList fields = FOrderLists->Fields;
  if (FTable->FindCursorIndexForFields(fields, FOrderLists->Directions, FOrderLists->Cases)) return false;
  lists = std::move(*FOrderLists);
  FOrderLists.reset();
  return true;
}

// ---- Reading ----------------------------------------------------------------------------------------------

void TVDBAOTable::InternalFirst() { FTable->First(); }
void TVDBAOTable::InternalNext() { FTable->Next(); }
bool TVDBAOTable::InternalEof() { return FTable->Eof(); }
int32_t TVDBAOTable::InternalRecordCount() { return int32_t(FTable->RecordCount()); }

std::vector<uint8_t> TVDBAOTable::SavePosition() { return FTable->GetBookmark(); }
void TVDBAOTable::GotoPosition(const std::vector<uint8_t>& position) { FTable->GotoBookmark(position); }

void TVDBAOTable::GetTableFieldValue(TVDBVariant& value, const TVDBFieldLink& link) {
  if (FTable->Bof() && FTable->Eof()) return; // the caller has set the value null
  FTable->GetFieldValue(value, link.FieldNo, false);
}

// ---- Tables -----------------------------------------------------------------------------------------------

bool TVDBAOTable::OpenOwnTable() {
  try {
    FTable->Open();
    return true;
  } catch (const Exception&) {
    FTable->Close();
    return false;
  }
}

bool TVDBAOTable::LockOwnTable() {
  if (!FTable->Active() || !FTable->Cursor()) return true;
  return FTable->Cursor()->LockTable(1, 2, 1, true);
}

bool TVDBAOTable::UnlockOwnTable() {
  if (!FTable->Cursor()) return true;
  return FTable->Cursor()->UnlockTable(1, true);
}

} // namespace qzr
