// The result table of an operator with inputs; see VDBAOMaterialiser.h.
#include "engine/access/ao/VDBAOMaterialiser.h"

#include "engine/access/ao/VDBAOResultStorage.h"
#include "engine/access/ao/VDBAORowSource.h"

#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qzr {

namespace {

// The DISTINCT key set of one materialisation: the statement's kept one when it is free, else one of its
// own.
class TKeySetLease {
public:
  TKeySetLease() : FStorage(TVDBResultStorage::Current()) {
    FSet = FStorage ? FStorage->TakeKeySet() : nullptr;
    if (!FSet) {
      FStorage = nullptr;
      FOwn = std::make_unique<TVDBRowKeySet>();
      FSet = FOwn.get();
    }
  }
  ~TKeySetLease() {
    if (FStorage) FStorage->ReturnKeySet();
  }
  TKeySetLease(const TKeySetLease&) = delete;
  TKeySetLease& operator=(const TKeySetLease&) = delete;
  bool Insert(std::string_view key) { return FSet->Insert(key); }
  uint64_t Prefetch(std::string_view key) const { return FSet->Prefetch(key); }
  bool Insert(std::string_view key, uint64_t hash) { return FSet->Insert(key, hash); }

private:
  TVDBResultStorage* FStorage;
  std::unique_ptr<TVDBRowKeySet> FOwn;
  TVDBRowKeySet* FSet;
};

UnicodeString Digits(int64_t n) {
  UnicodeString s;
  for (char c : std::to_string(n)) s += char16_t(c);
  return s;
}

[[noreturn]] void RaiseHidden(int32_t code, const UnicodeString& table, const TVDBFieldLink& l) {
  throw EVDBException::CreateNativeFmt(
      code, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
      {table.c_str(), l.FieldName.c_str(), l.DisplayName.c_str(), l.FieldNo});
}

// Whether the bytes of a floating-point value hold -0.0 (the sign bit alone), which DISTINCT keys as 0.0, as
// = and GROUP BY take it.
bool NegativeZero(uint8_t type, const uint8_t* bytes, size_t n) {
  if (!((type >= bftSingle && type <= bftExtended) || type == bftCurrency) || n == 0 || bytes[n - 1] != 0x80)
    return false;
  for (size_t i = 0; i + 1 < n; ++i)
    if (bytes[i]) return false;
  return true;
}

// The bytes that identify a value for DISTINCT: a null is one byte; text compares by its characters, in
// the width of the column of columnType (advanced) that keeps it, since a UNION's column takes texts of
// both widths and of MEMOs, which are equal when the column keeps them equal.
void AppendKey(std::string& key, const TVDBVariant& v, uint8_t columnType) {
  if (v.IsNull()) {
    key += '\0';
    return;
  }
  key += '\1';
  const bool text = v.IsString() || v.DataType() == bftClob || v.DataType() == bftWideClob;
  const bool wideColumn = IsWideStringAdvancedType(columnType) || columnType == aftWideMemo;
  const bool narrowColumn = (IsStringAdvancedType(columnType) && columnType != aftGuid && !wideColumn) ||
                            columnType == aftMemo || columnType == aftFormattedMemo;
  if (text && (wideColumn || narrowColumn)) {
    const uint8_t width = wideColumn ? bftWideClob : bftClob;
    std::string converted;
    const std::span<const uint8_t> bytes = v.StoredBytesAs(width, converted);
    key += char(width);
    const uint32_t length = uint32_t(bytes.size());
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  key += char(v.DataType());
  if (v.IsString() || v.IsWideString()) {
    // The characters up to the terminator: what follows it in the block is no part of the value.
    const size_t unit = v.IsWideString() ? 2 : 1;
    const uint8_t* p = v.Data();
    const size_t size = size_t(v.Size() > 0 ? v.Size() : 0);
    size_t n = 0;
    while (n + unit <= size && (p[n] != 0 || (unit == 2 && p[n + 1] != 0))) n += unit;
    const uint32_t length = uint32_t(n);
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  const uint32_t n = uint32_t(v.Size() > 0 ? v.Size() : 0);
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  if (NegativeZero(v.DataType(), v.Data(), n))
    key.append(n, '\0');
  else if (n)
    key.append(reinterpret_cast<const char*>(v.Data()), n);
}

// The plain integer type of an AUTOINC column, so that copied values are kept as they are.
uint8_t ResultColumnType(uint8_t type) {
  if (!IsAutoincAdvancedType(type)) return type;
  const uint8_t plain = BaseTypeToAdvancedType(AdvancedTypeToBaseType(type));
  return plain ? plain : uint8_t(aftInteger);
}

} // namespace

TVDBAOMaterialiser::TVDBAOMaterialiser(TVDBAORowSource& rows, std::vector<TVDBFieldLink>& links,
                                       const std::vector<int32_t>& visibleFields)
    : FRows(rows), FLinks(links), FVisibleFields(visibleFields) {}

TVDBAOMaterialiser::~TVDBAOMaterialiser() { DropResultTable(); }

void TVDBAOMaterialiser::DropResultTable() noexcept {
  if (!FResultTable) return;
  try {
    FResultTable->Close();
    if (FResultTable->Temporary()) FResultTable->DeleteTable();
  } catch (...) {
  }
  FResultTable.reset();
}

void TVDBAOMaterialiser::PrepareResultTable(const TVDBAOResultTableDef& def, TVDBSQLExpression* condition) {
  DropResultTable();
  FResultTable = std::make_unique<TVDBTable>();
  TVDBTable& t = *FResultTable;
  if (!def.SessionName.empty()) t.SetSessionName(def.SessionName);
  for (int32_t v : FVisibleFields)
    if (FLinks[size_t(v)].Hidden) RaiseHidden(10312, def.OperatorName, FLinks[size_t(v)]);
  // Result columns: every link that is returned or carried visibly, under a name unique among them.
  std::vector<size_t> columns;
  std::unordered_set<UnicodeString> taken; // the upper-cased names of columns, looked up in one step each
  for (size_t i = 0; i < FLinks.size(); ++i) {
    if (FLinks[i].Hidden) continue;
    UnicodeString name = FLinks[i].FieldName.empty() ? MakeUniqueName(u"Expr") : FLinks[i].FieldName;
    UnicodeString upper = AnsiUpperCase(name);
    for (int64_t counter = 1; taken.count(upper); ++counter) {
      name += (counter == 1 ? u"_" : u"") + Digits(counter);
      upper = AnsiUpperCase(name);
    }
    FLinks[i].FieldName = name;
    taken.insert(std::move(upper));
    columns.push_back(i);
  }
  SizeUnsizedTexts(columns, condition);
  for (size_t i : columns) {
    const TVDBFieldLink& l = FLinks[i];
    TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
    d.Name = l.FieldName;
    d.DataType = ResultColumnType(l.DataType);
    d.Size = l.Size;
    // A computed empty text has size 0, which no text column may have.
    if ((IsStringAdvancedType(d.DataType) || IsBytesAdvancedType(d.DataType)) && d.Size <= 0) d.Size = 1;
    d.BlobCompressionAlgorithm = l.BlobCompression;
    d.BlobCompressionMode = l.BlobCompressionMode;
    if (l.BlobBlockSize) d.BlobBlockSize = int32_t(l.BlobBlockSize);
  }
  if (!def.TargetTableName.empty()) {
    t.SetDatabaseName(def.TargetDatabaseName);
    if (def.TargetInMemory) t.SetInMemory(true);
    t.SetTableName(def.TargetTableName);
  } else {
    t.SetInMemory(false);
    t.SetTemporary(true);
    t.TableDisableTempFiles = def.DisableTempFiles;
    do {
      t.SetTableName(MakeUniqueName(u"TEMPORARY_TABLE_"));
    } while (t.Exists());
  }
  // The table opens showing the returned columns, so that it need not open again for them once filled. Rows
  // are built in the cursor's table columns; BLOB values go through the dataset's fields, which must show
  // every column while they are written.
  bool blobs = false;
  for (size_t i : columns) blobs = blobs || IsBlobAdvancedType(FLinks[i].DataType);
  if (!blobs) {
    TVDBStringList names, displayNames;
    ProjectionLists(names, displayNames);
    t.SetOpenProjection(std::move(names), std::move(displayNames));
  }
  try {
    t.CreateTable();
    t.Open();
    t.EndOpenProjection();
  } catch (const EVDBException&) {
    throw;
  } catch (const Exception& e) {
    // The dataset's own errors (a blank name, an unknown database) reach the statement as the engine's.
    throw EVDBException::CreateNativeFmt(10303, u"Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                                         {t.TableName().c_str(), t.InMemory() ? 1 : 0, e.Message().c_str()});
  }
}

void TVDBAOMaterialiser::SizeUnsizedTexts(const std::vector<size_t>& columns, TVDBSQLExpression* condition) {
  std::vector<size_t> unsized;
  for (size_t i : columns) {
    const TVDBFieldLink& l = FLinks[i];
    // Also a column passed on from an operator below that measures its own only when it is filled (an
    // aggregate of such a text, read from the grouping).
    if (IsStringAdvancedType(l.DataType) && l.DataType != aftGuid && l.Size <= 0) unsized.push_back(i);
  }
  if (unsized.empty()) return;
  TVDBVariant value;
  for (FRows.First(); !FRows.Eof(); FRows.Next()) {
    if (condition && !condition->EvaluateCondition()) continue; // as the rows taken are
    for (size_t i : unsized) {
      FRows.GetFieldValue(value, int32_t(i), true);
      if (value.IsNull()) continue;
      // Sizes count bytes, two to a UTF-16 character, as a text constant's do. A text shared with a field
      // (COALESCE and CASE pass their branch's value on) brings the field's whole buffer, which the column
      // must hold as it stands.
      const bool wide = value.IsWideString();
      const size_t buffer = size_t(std::max(value.Size(), 1)); // with its terminator
      const size_t bytes = std::max(wide ? value.GetAsWideString().size() * 2 : value.GetAsString().size(),
                                    wide ? (buffer + 1) / 2 - 1 : buffer - 1);
      if (bytes > size_t(INT32_MAX)) throw EIntOverflow(SIntOverflow);
      FLinks[i].Size = std::max(FLinks[i].Size, int32_t(bytes));
    }
  }
}

void TVDBAOMaterialiser::FillResultTable(TVDBSQLExpression* condition, bool distinct,
                                         const std::vector<int32_t>& distinctLinks, int64_t rowLimit,
                                         int64_t firstRow) {
  TVDBTable& t = *FResultTable;
  TKeySetLease seen; // DISTINCT keys of the rows taken
  std::vector<int32_t> columns;         // link of each result column
  bool blobs = false;                   // BLOB values go through the dataset's streams
  for (size_t i = 0; i < FLinks.size(); ++i)
    if (!FLinks[i].Hidden) {
      columns.push_back(int32_t(i));
      blobs = blobs || IsBlobAdvancedType(FLinks[i].DataType);
    }
  TVDBCursor& c = *t.Cursor();
  uint8_t* const cursorBuffer = c.RecordBuffer; // the dataset's, given back before it reads the rows
  // Without BLOBs the rows go straight to the cursor from a record buffer of their own.
  uint8_t* buffer = blobs ? nullptr : c.AllocRecordBuffer();
  struct TBufferGuard {
    TVDBCursor& Cursor;
    uint8_t*& Buffer;
    ~TBufferGuard() {
      if (Buffer) Cursor.FreeRecordBuffer(Buffer);
    }
  } guard{c, buffer};
  // DISTINCT columns that are result columns are keyed by their bytes in the built record (normalised, so
  // that equal texts are equal bytes); otherwise by their values, read before the row is built.
  std::vector<int32_t> distinctColumns;
  bool keyFromRecord = distinct && buffer;
  for (int32_t link : distinct ? distinctLinks : std::vector<int32_t>()) {
    if (link < 0) continue;
    const auto at = std::find(columns.begin(), columns.end(), link);
    if (at == columns.end()) keyFromRecord = false;
    else distinctColumns.push_back(int32_t(at - columns.begin()));
  }
  // The link each passed-through column is read from, found once: only the table it names changes between rows.
  struct TColumnSource {
    const TVDBFieldLink* Link = nullptr;
    bool Visible = false;
  };
  std::vector<TColumnSource> sources(columns.size());
  for (size_t k = 0; k < columns.size(); ++k) sources[k].Link = FRows.TableColumnLink(columns[k], sources[k].Visible);
  TVDBVariant value;
  std::string key;
  int64_t taken = 0;
  int64_t j = 0;
  // The current row into the record buffer, each column copied record to record where it is passed through.
  auto buildRecord = [&] {
    c.InitRecord(buffer, true);
    const TVDBRecordID none{-1, 0xFFFF};
    std::memcpy(buffer + c.RecordIDOffset, &none.PageNo, 4);
    std::memcpy(buffer + c.RecordIDOffset + 4, &none.SlotNo, 2);
    c.RecordBuffer = buffer;
    for (size_t k = 0; k < columns.size(); ++k) {
      const TVDBFieldLink* from = sources[k].Link;
      if (from && !(from->Table->Bof() && from->Table->Eof())) {
        from->Table->CopyFieldValueToCursor(from->FieldNo, int32_t(k), c, sources[k].Visible, true);
        c.RecordBuffer = buffer;
      } else {
        FRows.GetFieldValue(value, columns[k], true);
        c.SetFieldValue(value, int32_t(k), buffer, true);
      }
    }
  };
  // The DISTINCT key of the built record.
  auto recordKey = [&](std::string& into) {
    c.NormalizeRecordBuffer(buffer);
    into.clear();
    for (int32_t k : distinctColumns) {
      const TVDBFieldDef& f = c.FieldDefs.GetDef(k);
      if ((buffer[k / 8] >> (k % 8)) & 1) {
        into += '\0';
      } else {
        into += '\1';
        const uint8_t* at = buffer + f.BufferOffset;
        const size_t n = size_t(std::max(f.DataSize, 0));
        if (NegativeZero(f.BaseDataType, at, n)) into.append(n, '\0');
        else into.append(reinterpret_cast<const char*>(at), n);
      }
    }
  };
  auto postRecord = [&] {
    c.RecordBuffer = buffer;
    c.BeginInsert();
    c.PostRecord(true);
    CheckEngineResult(c.ResultCode, c.ErrorText);
  };
  // DISTINCT rows that are copied column for column, with no condition or row limit to stop at, are built
  // a few rows ahead of their decision: the key's probe slot is fetched when the row is built and probed
  // when the row is decided, so that the probes of a large key set overlap the reading of the next rows
  // instead of stalling one row each. Rows are still decided and stored in input order, and building one
  // only copies passed-through columns (no expression or condition is evaluated ahead), so the rows stored
  // are those of the plain loop.
  bool ahead = keyFromRecord && rowLimit < 0 && !condition;
  for (const TColumnSource& source : sources) ahead = ahead && source.Link;
  if (ahead) {
    constexpr size_t Depth = 16;
    const size_t size = size_t(c.RecordBufferSize);
    std::vector<uint8_t> records(Depth * size);
    std::vector<std::string> keys(Depth);
    uint64_t hashes[Depth] = {};
    size_t oldest = 0, pending = 0;
    auto decide = [&] {
      if (seen.Insert(keys[oldest], hashes[oldest])) {
        std::memcpy(buffer, records.data() + oldest * size, size);
        postRecord();
        ++taken;
      }
      oldest = (oldest + 1) % Depth;
      --pending;
    };
    for (FRows.First(); !FRows.Eof(); FRows.Next()) {
      if (++j < firstRow) continue;
      if (pending == Depth) decide();
      const size_t at = (oldest + pending) % Depth;
      buildRecord();
      recordKey(keys[at]);
      hashes[at] = seen.Prefetch(keys[at]);
      std::memcpy(records.data() + at * size, buffer, size);
      ++pending;
    }
    while (pending) decide();
  } else {
    FRows.First();
  }
  while (!ahead && !FRows.Eof()) {
    ++j;
    if (rowLimit >= 0 && taken >= rowLimit) break;
    if (j < firstRow || (condition && !condition->EvaluateCondition())) {
      FRows.Next();
      continue;
    }
    if (distinct && !keyFromRecord) {
      key.clear();
      for (int32_t link : distinctLinks) {
        if (link < 0) continue;
        FRows.GetFieldValue(value, link, true);
        AppendKey(key, value, FLinks[size_t(link)].DataType);
      }
      if (!seen.Insert(key)) {
        FRows.Next();
        continue;
      }
    }
    if (buffer) {
      buildRecord();
      if (keyFromRecord) {
        recordKey(key);
        if (!seen.Insert(key)) {
          FRows.Next();
          continue;
        }
      }
      // The input moves on before the row is stored: past its last row every computed value is in the record,
      // and what computed them (a huge literal among it) goes before the store takes its copy of the record.
      FRows.Next();
      if (FRows.Eof()) {
        value.Clear(0); // it may borrow from a computed value
        ReleaseComputedValues();
      }
      postRecord();
      ++taken;
      continue;
    } else {
      t.Append();
      try {
        for (size_t k = 0; k < columns.size(); ++k) {
          FRows.GetFieldValue(value, columns[k], true);
          t.SetFieldValue(value, int32_t(k), false);
        }
        t.Post();
      } catch (...) {
        t.Cancel();
        throw;
      }
    }
    ++taken;
    FRows.Next();
  }
  if (buffer) {
    // The record buffer goes first: a huge row is then not held a third time while the dataset reads it.
    c.RecordBuffer = cursorBuffer;
    c.FreeRecordBuffer(buffer);
    t.Refresh(); // the dataset's buffers knew nothing of the rows
  }
}

void TVDBAOMaterialiser::ReleaseComputedValues() noexcept {
  for (TVDBFieldLink& l : FLinks)
    if (l.IsExpression) {
      delete l.Expression;
      l.Expression = nullptr;
    }
}

void TVDBAOMaterialiser::ProjectionLists(TVDBStringList& names, TVDBStringList& displayNames) const {
  for (int32_t v : FVisibleFields) {
    const TVDBFieldLink& l = FLinks[size_t(v)];
    names.push_back(l.FieldName);
    displayNames.push_back(l.DisplayName.empty() ? l.FieldName : l.DisplayName);
  }
}

bool TVDBAOMaterialiser::FinishMaterialisation(bool topLevel, const UnicodeString& operatorName) {
  TVDBTable& t = *FResultTable;
  TVDBStringList names, displayNames;
  ProjectionLists(names, displayNames);
  if (!names.empty() && !t.ShowsProjection(names, displayNames)) t.SetProjection(names, displayNames);
  // Every column is read from the result table from now on; hidden links have nothing left to read.
  const bool byVisible = topLevel && !FVisibleFields.empty();
  if (byVisible)
    for (int32_t v : FVisibleFields)
      if (FLinks[size_t(v)].Hidden) RaiseHidden(10314, operatorName, FLinks[size_t(v)]);
  int32_t column = 0;
  for (size_t i = 0; i < FLinks.size(); ++i) {
    TVDBFieldLink& l = FLinks[i];
    if (l.IsExpression) delete l.Expression;
    l.Expression = nullptr;
    l.IsExpression = false;
    l.IsAggregate = false;
    l.Source = nullptr;
    l.Table = nullptr;
    if (l.Hidden) continue;
    l.Table = &t;
    l.FieldNo = column++;
  }
  if (byVisible)
    for (size_t k = 0; k < FVisibleFields.size(); ++k) FLinks[size_t(FVisibleFields[k])].FieldNo = int32_t(k);
  return byVisible;
}

} // namespace qzr
