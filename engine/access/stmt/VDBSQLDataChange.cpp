// The INSERT, UPDATE and DELETE parsers and their execution; see VDBSQLDataChange.h. Each rule carries its
// grammar as a one-line comment.
#include "engine/access/stmt/VDBSQLDataChange.h"

#include "engine/access/VDBFieldCopy.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBCursor.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/RetrySettings.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qzr {

namespace {

constexpr const char16_t* TableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* EndExpected = u"End of SQL command expected, but '%s' found at line %d, column %d";
constexpr const char16_t* PasswordExpected =
    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";

bool InTransaction(const TVDBCursor& cursor) { return cursor.Session && cursor.Session->InTransaction; }

// Closes a table however the statement ends (the components go with the statement's locals).
struct TCloseGuard {
  TDataSet& Table;
  ~TCloseGuard() {
    try {
      Table.Close();
    } catch (...) {
    }
  }
};

// The rows of a result, as bookmarks, in the result's order.
std::vector<TBookmark> ResultBookmarks(TDataSet& result) {
  std::vector<TBookmark> marks;
  for (result.First(); !result.Eof(); result.Next()) marks.push_back(result.GetBookmark());
  return marks;
}

// The table locks of a changing statement: type 4 (tried attempts times, or once per call), then type 3
// once; released in the reverse order.
class TStatementLocks {
public:
  explicit TStatementLocks(TVDBCursor& cursor) : FCursor(cursor) {}
  ~TStatementLocks() { Release(); }
  TStatementLocks(const TStatementLocks&) = delete;
  TStatementLocks& operator=(const TStatementLocks&) = delete;
  bool TryType4(int32_t attempts, int32_t delayMs) {
    FType4 = FCursor.LockTable(4, attempts, delayMs, true);
    return FType4;
  }
  void TakeType3() { FType3 = FCursor.LockTable(3, 1, 0, true); }
  void Release() noexcept {
    try {
      if (FType3) FCursor.UnlockTable(3, true);
      if (FType4) FCursor.UnlockTable(4, true);
    } catch (...) {
    }
    FType3 = FType4 = false;
  }

private:
  TVDBCursor& FCursor;
  bool FType4 = false, FType3 = false;
};

// Takes the type-4 lock one try at a time, letting the result's cursor lock go during each pause.
void TryLockForUpdate(TVDBCursor& resultCursor, TStatementLocks& locks) {
  const TRetrySettings settings = GetRetrySettings();
  for (int32_t i = 0; i < settings.StatementLockAttempts; ++i) {
    if (locks.TryType4(1, 0)) {
      locks.TakeType3();
      return;
    }
    resultCursor.Unlock();
    RetrySleep(settings.StatementLockDelayMs);
    resultCursor.Lock();
  }
  throw EVDBException::CreateNative(20223, u"Table is locked");
}

// Holds a cursor's lock for the statement's run.
class TCursorLock {
public:
  explicit TCursorLock(TVDBCursor& cursor) : FCursor(cursor) { FCursor.Lock(); }
  ~TCursorLock() {
    try {
      FCursor.Unlock();
    } catch (...) {
    }
  }
  TCursorLock(const TCursorLock&) = delete;
  TCursorLock& operator=(const TCursorLock&) = delete;

private:
  TVDBCursor& FCursor;
};

// Only a disk table takes back the changes of a rolled-back batch.
bool CanUndoBatch(const TVDBCursor& cursor) {
  auto* local = dynamic_cast<const TVDBLocalCursor*>(&cursor);
  return local && dynamic_cast<const TVDBDiskTableData*>(local->TableData) != nullptr;
}

TVDBCursor& CursorOf(TVDBDataSet& dataSet) {
  if (!dataSet.Cursor()) throw EVDBException::CreateNative(10259, u"Nil pointer occured");
  return *dataSet.Cursor();
}

TToken MadeToken(TTokenType type, const UnicodeString& text, const TToken& at, int16_t code = NoReservedWord) {
  TToken t;
  t.Type = type;
  t.Code = code;
  t.Text = text;
  t.Line = at.Line;
  t.Column = at.Column;
  return t;
}

// Inserts records straight through a table component's engine cursor, for a copy whose every field the
// engine copies between record buffers. Each record gets what the component's Insert and Post would give
// it (the new-record defaults, the required-field check with its message, AUTOINC values, constraints, the
// engine's error) without the component showing the record and reading it back after the post.
class TCursorInsert {
public:
  // Null when some part of an insert through the component has no counterpart here: a field copied through
  // the field objects, a read-only component, or a BLOB default, which the component writes through a stream.
  static std::unique_ptr<TCursorInsert> For(TVDBTable& table, const std::vector<bool>& direct) {
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(table.Cursor());
    if (!cursor || !cursor->TableData || table.ReadOnly || !table.CanModify()) return nullptr;
    for (bool d : direct)
      if (!d) return nullptr;
    for (int32_t i = 0; i < cursor->FieldDefs.GetCount(); ++i) {
      const TVDBFieldDef& def = cursor->FieldDefs.GetDef(i);
      if (IsBlobType(def.BaseDataType) && def.DefaultValue && !def.DefaultValue->IsNull()) return nullptr;
    }
    for (int32_t i = 0; i < table.FieldCount(); ++i)
      if (table.Fields(i).FieldKind != fkData) return nullptr;
    return std::unique_ptr<TCursorInsert>(new TCursorInsert(table, *cursor));
  }
  ~TCursorInsert() {
    FCursor.RecordBuffer = FSaved;
    try {
      FCursor.FreeRecordBuffer(FBuffer);
    } catch (...) {
    }
  }
  TCursorInsert(const TCursorInsert&) = delete;
  TCursorInsert& operator=(const TCursorInsert&) = delete;

  TVDBCursor& Cursor() { return FCursor; }

  // One record: a fresh buffer with the defaults, the values fill puts into it, the checks, the post. A
  // failure cancels the record and goes on.
  template <class Fill> void Insert(Fill fill) {
    // A BLOB value the last record took into the buffer goes before the buffer starts again.
    if (FHasBlobs) FCursor.TableData->FreeAllBlobData(FBuffer);
    FCursor.RecordBuffer = FBuffer;
    FCursor.BeginInsert();
    FCursor.InitRecord(FBuffer, true);
    try {
      fill();
      for (const TRequired& r : FRequired)
        if (!FCursor.GetFieldData(r.FieldNo, nullptr, FBuffer))
          DatabaseError(Format(u"Field '%s' must have a value", {r.Name}));
      FCursor.RecordBuffer = FBuffer;
      FCursor.PostRecord(true);
      CheckEngineResult(FCursor.ResultCode, FCursor.ErrorText);
    } catch (...) {
      FCursor.RecordBuffer = FBuffer;
      try {
        FCursor.CancelRecord(true);
      } catch (...) {
      }
      throw;
    }
  }

private:
  struct TRequired {
    int32_t FieldNo;
    UnicodeString Name;
  };
  TCursorInsert(TVDBTable& table, TVDBLocalCursor& cursor) : FCursor(cursor), FSaved(cursor.RecordBuffer) {
    for (int32_t i = 0; i < table.FieldCount(); ++i) {
      TField& f = table.Fields(i);
      if (f.Required && !f.ReadOnly) FRequired.push_back({f.FieldNo - 1, f.DisplayName()});
    }
    for (int32_t i = 0; i < cursor.FieldDefs.GetCount(); ++i)
      if (IsBlobType(cursor.FieldDefs.GetDef(i).BaseDataType)) FHasBlobs = true;
    FBuffer = FCursor.AllocRecordBuffer();
    FCursor.InitRecord(FBuffer, false);
  }
  TVDBLocalCursor& FCursor;
  uint8_t* FSaved;
  uint8_t* FBuffer = nullptr;
  std::vector<TRequired> FRequired;
  bool FHasBlobs = false;
};

// Reads the rows of a result that is a plain disk table page by page, where stepping the result fetches the
// page again for every row: the records of a page are read in one visit and handed out one by one, in the
// order the result's steps would show them. Only for a table of this process alone (another process's
// changes are looked for at every step), in physical order, showing every record, without BLOBs.
class TTableReader {
public:
  // Null where the result's own steps are needed; also where the source is the target's table under another
  // name, whose pages the copy changes while it reads them.
  static std::unique_ptr<TTableReader> For(TVDBDataSet& source, const TVDBCursor& target) {
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(source.Cursor());
    auto* into = dynamic_cast<const TVDBLocalCursor*>(&target);
    if (!cursor || !cursor->TableData || !into || into->TableData == cursor->TableData || source.Filtered() ||
        cursor->HasIndex() || cursor->UsesRecordBitmap())
      return nullptr;
    auto* disk = dynamic_cast<TVDBDiskTableData*>(cursor->TableData);
    if (!disk || !disk->RecordManager || !cursor->Session || cursor->Session->MultiUser) return nullptr;
    for (int32_t i = 0; i < cursor->FieldDefs.GetCount(); ++i)
      if (IsBlobType(cursor->FieldDefs.GetDef(i).BaseDataType)) return nullptr;
    for (int32_t i = 0; i < source.FieldCount(); ++i)
      if (source.Fields(i).FieldKind != fkData) return nullptr;
    return std::unique_ptr<TTableReader>(new TTableReader(*cursor));
  }
  TTableReader(const TTableReader&) = delete;
  TTableReader& operator=(const TTableReader&) = delete;

  const TVDBLocalCursor& Cursor() const { return FCursor; }
  // The next row's buffer (null bitmap and fields in the cursor's layout); null after the last.
  const uint8_t* Next() {
    if (++FAt < FCount) return FRows.data() + size_t(FAt) * FStride;
    FAt = FCount = 0;
    if (FEnded) return nullptr;
    FCursor.TableData->ReadNextRecords(FCursor.GetSessionID(), FInfo, [&](const TVDBRecordID&) {
      const size_t at = size_t(FCount) * FStride;
      if (FRows.size() < at + FStride) FRows.resize(at + FStride);
      std::memcpy(FRows.data() + at, FRead.data(), FStride);
      ++FCount;
    });
    if (FCount == 0) {
      FEnded = true;
      return nullptr;
    }
    return FRows.data();
  }

private:
  // A row is the null bitmap and the fields, all a record read fills.
  explicit TTableReader(TVDBLocalCursor& cursor)
      : FCursor(cursor), FStride(std::max<size_t>(cursor.TableData->RecordManager->RecordBufferDataSize,
                                                  size_t(cursor.TableData->GetRecordBufferSize()))),
        FRead(std::max(size_t(std::max(cursor.RecordBufferSize, 0)), FStride) + 1, 0) {
    FInfo.RecordBuffer = FRead.data();
    FInfo.IndexID = -1;
    FInfo.AtBeginning = true;
    FInfo.AtEnd = false;
  }
  TVDBLocalCursor& FCursor;
  const size_t FStride;
  std::vector<uint8_t> FRead; // the buffer each record is read into
  std::vector<uint8_t> FRows; // the rows of the page read last, FStride bytes each
  TVDBNavigationInfo FInfo;
  int32_t FAt = 0, FCount = 0;
  bool FEnded = false;
};

// Copies a field between two record buffers of one type and size, as the cursor's field copy does for a
// value that is not a BLOB.
struct TBufferField {
  int32_t FromNo, FromOffset, ToNo, ToOffset, Size;
  void Copy(const uint8_t* from, uint8_t* to) const {
    const bool null = (from[FromNo / 8] >> (FromNo % 8)) & 1;
    if (!null) std::memcpy(to + ToOffset, from + FromOffset, size_t(Size));
    TVDBCursor::SetNullBit(to, ToNo, null);
  }
};

} // namespace

// Parses the internal SELECT from its own token stream and refuses anything it leaves over. The tokens go
// once the SELECT is made, which reads them no more: a long literal is then held as its constant's value
// alone while the statement runs, not also as its token's.
static std::unique_ptr<TVDBSQLSelect> ParseInternalSelect(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth) {
  lexer.SetPosition(0);
  auto select = TVDBSQLCommand::Make<TVDBSQLSelect>(lexer, query, depth);
  TToken left;
  if (lexer.GetCurrentToken(left))
    throw EVDBException::CreateNativeFmt(20260, EndExpected, {left.Text.c_str(), left.Line, left.Column});
  lexer.ReleaseCurrentCommand();
  return select;
}

// ---- INSERT -------------------------------------------------------------------------------------------------

TVDBSQLInsert::~TVDBSQLInsert() = default;

// insert := INSERT INTO [MEMORY] [db "."] table [PASSWORD 'p'] [ "(" columns ")" | "(" select ")" ]
//           ( VALUES row { "," row } | [ "(" ] select [ ")" ] )
void TVDBSQLInsert::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30204, u"Blank SQL command");
  if (!NextToken()) RaiseEnd(30205);
  if (!AtWord(rwInto)) RaiseExpected(30206, u"INTO");
  ExpectNextToken(tkmNamesWordOrParameter, 30207, TableNameExpected);
  if (AtWord(rwMemory)) {
    FInMemoryTarget = true;
    ExpectNextToken(tkmNamesWordOrParameter, 30208, TableNameExpected);
  }
  FTableName = TokenName();
  if (!NextToken()) RaiseEnd(30209);
  if (AtType(tktDot)) {
    FDatabaseFileName = FTableName;
    ExpectNextToken(tkmNamesOrParameter, 30493, TableNameExpected);
    FTableName = TokenName();
    NextToken();
  }
  if (AtWord(rwPassword)) {
    ExpectNextToken(tkmQuotedOrParameter, 30210, PasswordExpected);
    FPassword = TokenName();
    if (!NextToken()) RaiseEnd(30211);
  }
  if (AtType(tktLeftParenthesis)) {
    TToken next;
    FLexer.PeekNextToken(next);
    if (IsReservedWordToken(next, rwSelect)) {
      NextToken();
      FSelect = Make<TVDBSQLSelect>(FLexer, FQuery, FDepth + 1);
      ReadCurrentToken();
      if (!AtType(tktRightParenthesis))
        throw EVDBException::CreateNativeFmt(20256, u"Missing symbol ')' at line %d, column %d",
                                             {ErrorLine(), ErrorColumn()});
      NextToken();
    } else {
      ParseColumnNames();
    }
  }
  if (AtWord(rwValues)) {
    ExpectNextToken(0, 30214, nullptr);
    if (!AtType(tktLeftParenthesis)) RaiseFound(30214, u"'(' symbol expected, but '%s' found at line %d, column %d");
    ParseInsertValues();
  } else {
    ParseSource();
  }
}

// columns := name { "," name }, from the "(" before them to the token after ")"
void TVDBSQLInsert::ParseColumnNames() {
  do {
    ExpectNextToken(tkmNamesOrWord, 2156, u"Field name expected, but '%s' found at line %d, column %d");
    // A column given two values would keep whichever is stored last.
    if (std::any_of(FColumnNames.begin(), FColumnNames.end(),
                    [&](const UnicodeString& name) { return SameUpperCase(name, FToken->Text); }))
      RaiseFound(20273, u"Field '%s' is named more than once at line %d, column %d");
    FColumnNames.push_back(FToken->Text);
    ExpectNextToken(0, 30212, nullptr);
    if (!AtType(tktRightParenthesis) && !AtType(tktComma))
      RaiseFound(30212, u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
  } while (!AtType(tktRightParenthesis));
  if (!NextToken()) RaiseEnd(30213);
}

// row := "(" value { "," value } ")"
void TVDBSQLInsert::ParseInsertValues() {
  while (AtType(tktLeftParenthesis)) {
    auto& row = FValueRows.emplace_back();
    do {
      if (!NextToken()) RaiseEnd(30203);
      auto e = std::make_unique<TVDBSQLExpression>();
      PrepareExpression(*e);
      e->ParseValue(FLexer);
      ReadCurrentToken();
      if (!e->Root) RaiseFound(30357, u"Error parsing parameter '%s' at line %d, column %d");
      row.push_back(std::move(e));
    } while (!AtType(tktRightParenthesis));
    if (!FColumnNames.empty() && row.size() != FColumnNames.size())
      throw EVDBException::CreateNativeFmt(
          20259, u"Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
          {int32_t(FColumnNames.size()), int32_t(row.size()), ErrorLine(), ErrorColumn()});
    if (NextToken() && AtType(tktComma)) NextToken();
  }
}

// source := [ "(" ] select [ ")" ]
void TVDBSQLInsert::ParseSource() {
  if (!AtEnd() && !AtType(tktLeftParenthesis) && !AtWord(rwSelect) && !AtType(tktRightParenthesis))
    throw EVDBException::CreateNativeFmt(30213, u"Unexpected end of SQL command found at line %d, column %d",
                                         {FToken->Line, FToken->Column});
  if (AtType(tktLeftParenthesis)) NextToken();
  if (AtWord(rwSelect)) {
    FSelect = Make<TVDBSQLSelect>(FLexer, FQuery, FDepth + 1);
    ReadCurrentToken();
    if (AtType(tktRightParenthesis)) NextToken();
  }
}

namespace {

// The value as a number of 64 bits for an integer field; a text that is no number is named as a cast to the
// column's own type, not to the 64 bits it is read in.
int64_t IntegerFor(const TVDBVariant& value, TField& field) {
  try {
    return value.GetAsLargeInt();
  } catch (const EVDBException& e) {
    const uint8_t own = field.DataSet.FieldColumnType(field);
    if (e.NativeError() != 30051 || !own || own == bftLargeInt) throw;
    throw EVDBException::CreateNativeFmt(30051, u"Cannot cast from '%s' to '%s'",
                                         {BaseTypeName(value.DataType()), BaseTypeName(own)});
  }
}

} // namespace

void CopyValueToField(const TVDBVariant* value, TField& field) {
  if (!value) throw EVDBException::CreateNative(30359, u"Value is Null");
  if (value->IsNull()) return field.Clear();
  // Every number reaches the field through its setters, which hold it to the engine column's range.
  switch (field.DataType) {
  // Read in 64 bits: the field refuses a value past its range with its range error, where a 32-bit read
  // would have cut it to another number.
  case ftInteger: return field.SetAsLargeInt(IntegerFor(*value, field));
  case ftDate: return field.SetAsDateTime(value->GetDateAsDateTime());
  case ftTime: return field.SetAsDateTime(value->GetTimeAsDateTime());
  case ftDateTime:
  case ftTimeStamp: return field.SetAsDateTime(value->GetTimeStampAsDateTime());
  case ftBlob:
  case ftGraphic:
  case ftMemo:
  case ftFmtMemo:
    if (value->IsWideString()) return field.SetAsString(value->GetAsWideString());
    // An 8-bit text goes to the BLOB from the value's own bytes: a literal of many megabytes is not copied
    // on its way to the field.
    if (value->DataType() == bftString) return field.SetAsBytes(value->StoredBytes());
    if (value->IsString()) {
      const AnsiString text = value->GetAsString();
      return field.SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // Bytes stay bytes: a BLOB built by MIMETOBIN arrives exactly.
    return field.SetAsBytes(std::span(value->Data(), size_t(value->Size())));
  case ftLargeint: return field.SetAsLargeInt(IntegerFor(*value, field));
  default: return field.SetAsVariant(value->GetAsVariant());
  }
}

void TVDBSQLInsert::Execute(TVDBSQLQueryInfo* query, bool topLevel, bool, bool&, int32_t context1, int32_t) {
  FRowsAffected = 0;
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> target =
      OpenTable(query, FDatabaseFileName, database, FInMemoryTarget, FPassword, FTableName);
  target->Open();
  TCloseGuard close{*target};
  if (FSelect)
    InsertSelect(query, topLevel, context1, *target);
  else
    InsertValues(*target);
}

namespace {

// Runs the rows of an INSERT as one change: outside a transaction under the table's statement locks, in one
// batch that a failing row takes back whole with the rows before it, so a refused statement leaves the table
// as it was and counts no row.
void InsertAsOneChange(TVDBTable& target, int32_t& rowsAffected, const std::function<void()>& rows) {
  TVDBCursor& cursor = CursorOf(target);
  if (InTransaction(cursor)) return rows();
  TStatementLocks locks(cursor);
  const TRetrySettings settings = GetRetrySettings();
  if (!locks.TryType4(settings.StatementLockAttempts, int32_t(settings.StatementLockDelayMs)))
    throw EVDBException::CreateNative(20224, u"Table is locked");
  locks.TakeType3();
  cursor.BeginBatch();
  try {
    rows();
  } catch (...) {
    rowsAffected = 0;
    cursor.RollbackBatch();
    cursor.CommitBatch();
    throw;
  }
  cursor.CommitBatch();
}

} // namespace

// Rows of VALUES, posted one by one; a failing row is cancelled, and with more than one row the rows before
// it go too.
void TVDBSQLInsert::InsertValues(TVDBTable& target) {
  if (FValueRows.size() > 1) return InsertAsOneChange(target, FRowsAffected, [&] { InsertValueRows(target); });
  InsertValueRows(target);
}

void TVDBSQLInsert::InsertValueRows(TVDBTable& target) {
  for (auto& row : FValueRows) {
    const bool byName = !FColumnNames.empty() && row.size() == FColumnNames.size();
    target.Insert();
    try {
      for (size_t j = 0; j < row.size(); ++j) {
        TField* field = nullptr;
        if (byName && !FColumnNames[j].empty())
          field = &target.FieldByName(FColumnNames[j]);
        else if (int32_t(j) < target.FieldCount())
          field = &target.Fields(int32_t(j));
        else
          throw EVDBException::CreateNativeFmt(
              20259, u"Number of field names does not equal the number of field values: %d <> %d",
              {target.FieldCount(), int32_t(row.size())});
        // The expression's own value, read in place: it goes into the field at once, before anything is
        // evaluated again, and a long literal is not copied first.
        const TVDBVariant* value = row[j]->Root ? &row[j]->Root->GetValue() : nullptr;
        if (!value) {
          const UnicodeString name = j < FColumnNames.size() ? FColumnNames[j] : field->FieldName;
          throw EVDBException::CreateNativeFmt(
              30356, u"Parameter Value undefined (FieldName='%s', Type='%s')",
              {name, AdvancedTypeName(FieldTypeToAdvancedType(field->DataType))});
        }
        CopyValueToField(value, *field);
      }
      target.Post();
    } catch (...) {
      target.Cancel();
      throw;
    }
    ++FRowsAffected;
  }
}

// The rows of the SELECT, inserted inside one batch outside a transaction.
void TVDBSQLInsert::InsertSelect(TVDBSQLQueryInfo* query, bool topLevel, int32_t context1, TVDBTable& target) {
  bool readOnly = false;
  FSelect->Execute(query, topLevel, true, readOnly, context1, 0);
  TVDBDataSet* source = FSelect->GetResultDataSet();
  if (!source) throw EVDBException::CreateNative(10259, u"Nil pointer occured");
  // Rows read from the table being filled are taken as bookmarks first, so that no inserted row is read
  // again; any other source is read as it goes.
  auto* sourceTable = dynamic_cast<TVDBTable*>(source);
  const bool sameTable = !sourceTable || (SameText(sourceTable->TableName(), target.TableName()) &&
                                          SameText(sourceTable->DatabaseName(), target.DatabaseName()));
  const std::vector<TBookmark> rows = sameTable ? ResultBookmarks(*source) : std::vector<TBookmark>();
  std::vector<TField*> targets;
  for (int32_t i = 0; i < source->FieldCount(); ++i) {
    if (!FColumnNames.empty()) {
      if (size_t(i) >= FColumnNames.size())
        throw EVDBException::CreateNativeFmt(
            20259, u"Number of field names does not equal the number of field values: %d <> %d",
            {int32_t(FColumnNames.size()), source->FieldCount()});
      targets.push_back(&target.FieldByName(FColumnNames[size_t(i)]));
    } else {
      if (i >= target.FieldCount())
        throw EVDBException::CreateNativeFmt(
            20259, u"Number of field names does not equal the number of field values: %d <> %d",
            {target.FieldCount(), source->FieldCount()});
      targets.push_back(&target.Fields(i));
    }
  }
  std::vector<bool> direct(targets.size());
  for (size_t i = 0; i < targets.size(); ++i)
    direct[i] = FieldCopiesDirectly(*source, source->Fields(int32_t(i)), target, *targets[i]);
  std::unique_ptr<TCursorInsert> fast = TCursorInsert::For(target, direct);
  // A plain table's rows go from its pages into the target's buffer without the result's steps.
  std::unique_ptr<TTableReader> reader = fast && !sameTable ? TTableReader::For(*source, fast->Cursor()) : nullptr;
  std::vector<TBufferField> copies;
  if (reader) {
    for (size_t i = 0; i < targets.size(); ++i) {
      const TVDBFieldDef& from = reader->Cursor().VisibleFieldDefs.GetDef(source->Fields(int32_t(i)).FieldNo - 1);
      const TVDBFieldDef& to = fast->Cursor().VisibleFieldDefs.GetDef(targets[i]->FieldNo - 1);
      copies.push_back({from.FieldNumber, from.BufferOffset, to.FieldNumber, to.BufferOffset, from.DataSize});
    }
  }
  auto copyRow = [&] {
    if (fast) {
      fast->Insert([&] {
        for (size_t i = 0; i < targets.size(); ++i)
          source->CopyFieldValueToCursor(source->Fields(int32_t(i)).FieldNo - 1, targets[i]->FieldNo - 1,
                                         fast->Cursor(), true, false);
      });
      ++FRowsAffected;
      return;
    }
    target.Insert();
    try {
      for (size_t i = 0; i < targets.size(); ++i) {
        TField& from = source->Fields(int32_t(i));
        if (direct[i])
          source->CopyFieldValueTo(from.FieldNo - 1, targets[i]->FieldNo - 1, &target, true);
        else
          CopyFieldValue(from, *targets[i]);
      }
      target.Post();
    } catch (...) {
      target.Cancel();
      throw;
    }
    ++FRowsAffected;
  };
  auto copyRows = [&] {
    if (sameTable) {
      for (const TBookmark& mark : rows) {
        source->GotoBookmark(mark);
        copyRow();
      }
    } else if (reader) {
      while (const uint8_t* row = reader->Next()) {
        fast->Insert([&] {
          for (const TBufferField& f : copies) f.Copy(row, fast->Cursor().RecordBuffer);
        });
        ++FRowsAffected;
      }
    } else {
      for (source->First(); !source->Eof(); source->Next()) copyRow();
    }
  };
  InsertAsOneChange(target, FRowsAffected, copyRows);
}

// ---- UPDATE -------------------------------------------------------------------------------------------------

TVDBSQLUpdate::~TVDBSQLUpdate() = default;

// update := UPDATE table-name SET ( column "=" value { "," column "=" value }
//                                  | "(" column { "," column } ")" "=" row ) [WHERE condition]
void TVDBSQLUpdate::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30216, u"Blank SQL command");
  const TToken keyword = *FToken;
  ExpectNextToken(tkmNamesWordOrParameter, 30217, TableNameExpected);
  bool inMemory = false;
  ParseTableName(FDatabaseFileName, FTableName, inMemory, FPassword, FAlias);
  FInMemoryTarget = inMemory;
  if (!AtWord(rwSet)) RaiseExpected(30220, u"SET");
  NextToken();
  if (AtType(tktLeftParenthesis)) {
    FRowForm = true;
    do {
      NextToken();
      ParseTargetColumn();
    } while (AtType(tktComma));
    if (!AtType(tktRightParenthesis)) RaiseExpected(30494, u")");
    NextToken();
    if (!AtSign(u"=")) RaiseExpected(30495, u"=");
    NextToken();
    FRowExpression = std::make_unique<TVDBSQLExpression>();
    PrepareExpression(*FRowExpression);
    // A subquery gives a row of values; any other value stands for itself.
    FRowExpression->ParseSubquery(FLexer);
    if (!FRowExpression->Root) FRowExpression->ParseValue(FLexer);
    ReadCurrentToken();
    if (!FRowExpression->Root) RaiseFound(30357, u"Error parsing parameter '%s' at line %d, column %d");
  } else {
    for (;;) {
      ParseTargetColumn();
      if (!AtSign(u"=")) RaiseExpected(30221, u"=");
      NextToken();
      auto e = std::make_unique<TVDBSQLExpression>();
      PrepareExpression(*e);
      e->ParseValue(FLexer);
      ReadCurrentToken();
      if (!e->Root) RaiseFound(30357, u"Error parsing parameter '%s' at line %d, column %d");
      FSetExpressions.push_back(std::move(e));
      if (AtEnd() || AtWord(rwWhere)) break;
      if (!AtType(tktComma)) RaiseExpected(30222, u",");
      if (!NextToken()) RaiseEnd(30223);
    }
  }

  // select * from [MEMORY] ["db" "."] table [alias] [PASSWORD 'p'] [WHERE ...]
  FInternalLexer = std::make_unique<TVDBLexer>(UnicodeString(), true, nullptr);
  FInternalLexer->AddCommand();
  TVDBLexer& l = *FInternalLexer;
  l.AddToken(MadeToken(tktReservedWord, u"select", keyword, rwSelect));
  l.AddToken(MadeToken(tktString, u"*", keyword));
  l.AddToken(MadeToken(tktReservedWord, u"from", keyword, rwFrom));
  if (FInMemoryTarget) l.AddToken(MadeToken(tktReservedWord, u"MEMORY", keyword, rwMemory));
  if (!FDatabaseFileName.empty()) {
    l.AddToken(MadeToken(tktQuotedString, FDatabaseFileName, keyword));
    l.AddToken(MadeToken(tktDot, u".", keyword));
  }
  l.AddToken(MadeToken(tktQuotedString, FTableName, keyword));
  if (!FAlias.empty()) l.AddToken(MadeToken(tktString, FAlias, keyword));
  if (!FPassword.empty()) {
    l.AddToken(MadeToken(tktReservedWord, u"PASSWORD", keyword, rwPassword));
    l.AddToken(MadeToken(tktQuotedString, FPassword, keyword));
  }
  if (AtWord(rwWhere)) {
    l.MoveTokensFrom(FLexer, size_t(FLexer.GetPosition()));
    ReadCurrentToken();
  }
  FSelect = ParseInternalSelect(l, FQuery, FDepth + 1);
}

// column := name | table "." name
void TVDBSQLUpdate::ParseTargetColumn() {
  FColumnNames.push_back(FToken->Text);
  const bool qualifier = UpperCase(std::u16string_view(FToken->Text)) == UpperCase(std::u16string_view(FTableName));
  NextToken();
  if (qualifier && AtType(tktDot)) {
    NextToken();
    FColumnNames.back() = FToken->Text;
    NextToken();
  }
}

void TVDBSQLUpdate::Execute(TVDBSQLQueryInfo* query, bool topLevel, bool, bool&, int32_t context1, int32_t) {
  FRowsAffected = 0;
  bool readOnly = false;
  FSelect->Execute(query, topLevel, true, readOnly, context1, 1);
  auto* result = dynamic_cast<TVDBTable*>(FSelect->GetResultDataSet());
  if (!result) throw EVDBException::CreateNative(10259, u"Nil pointer occured");
  TVDBTable target;
  target.SetSessionName(result->SessionName());
  target.SetDatabaseName(result->DatabaseName());
  target.SetTableName(result->TableName());
  target.SetInMemory(result->InMemory());
  target.Open();
  TCloseGuard close{target};
  TVDBCursor& resultCursor = CursorOf(*result);
  TVDBCursor& cursor = CursorOf(target);
  TCursorLock hold(resultCursor);
  if (InTransaction(cursor)) return UpdateRows(*result, target);
  // A MEMORY table cannot take its changes back: a second run would change rows twice.
  const TRetrySettings settings = GetRetrySettings();
  const int32_t attempts = CanUndoBatch(cursor) ? std::max(settings.UpdateAttempts, 1) : 1;
  for (int32_t attempt = 1;; ++attempt) {
    TStatementLocks locks(cursor);
    TryLockForUpdate(resultCursor, locks);
    cursor.BeginBatch();
    try {
      UpdateRows(*result, target);
    } catch (...) {
      FRowsAffected = 0;
      cursor.RollbackBatch();
      locks.Release();
      if (attempt >= attempts) throw;
      RetrySleep(settings.UpdateRetryPauseMs);
      continue;
    }
    cursor.CommitBatch();
    return;
  }
}

// Every row of the result once: all SET values of a row are worked out from the row as it was, then stored.
void TVDBSQLUpdate::UpdateRows(TVDBDataSet& result, TVDBTable& target) {
  FRowsAffected = 0;
  TVDBCursor& cursor = CursorOf(target);
  std::vector<TField*> fields;
  for (const UnicodeString& name : FColumnNames) fields.push_back(&target.FieldByName(name));
  const std::vector<TBookmark> rows = ResultBookmarks(result);
  // The SET expressions read a copy of the row taken before it changes.
  uint8_t* row = cursor.AllocRecordBuffer();
  struct TFree {
    TVDBCursor& C;
    uint8_t*& B;
    ~TFree() { C.FreeRecordBuffer(B); }
  } freeRow{cursor, row};
  {
    uint8_t* saved = cursor.RecordBuffer;
    cursor.RecordBuffer = row;
    try {
      // The row answers to the name the statement gives the table, as in its WHERE: a column of a
      // subquery's own table that has a column of the same name is not the row's.
      const UnicodeString qualifier = FAlias.empty() ? FTableName : FAlias;
      // A subquery of a value reads the row by the names the statement's WHERE reads it by, and nothing
      // further out: a name none of them has is refused when the value is bound, before any row changes.
      for (auto& e : FSetExpressions) GiveEnclosingNames(e->Root.get(), FSelect->FOwnNames);
      if (FRowForm) GiveEnclosingNames(FRowExpression->Root.get(), FSelect->FOwnNames);
      for (auto& e : FSetExpressions) e->BindToTableRow(cursor, qualifier);
      if (FRowForm) FRowExpression->BindToTableRow(cursor, qualifier);
    } catch (...) {
      cursor.RecordBuffer = saved;
      throw;
    }
    cursor.RecordBuffer = saved;
  }
  // What each target takes: a value copied out of its evaluation, or a constant's own value read in place
  // (it borrows no record, and storing the row cannot change it), so a long literal is not copied per row.
  std::vector<std::unique_ptr<TVDBVariant>> copies(FRowForm ? FColumnNames.size() : FSetExpressions.size());
  std::vector<const TVDBVariant*> values(copies.size());
  for (const TBookmark& mark : rows) {
    target.GotoBookmark(mark);
    if (!target.GetCurrentRecord(row)) throw EVDBException::CreateNative(10259, u"Nil pointer occured");
    uint8_t* saved = cursor.RecordBuffer;
    cursor.RecordBuffer = row;
    try {
      if (FRowForm) {
        // The row's values are copied out before any is stored: the next evaluation reuses them.
        FRowExpression->EvaluateRow();
        for (size_t i = 0; i < copies.size(); ++i) {
          const TVDBVariant* v = FRowExpression->GetRowValue(int32_t(i));
          copies[i].reset();
          if (v) {
            copies[i] = std::make_unique<TVDBVariant>();
            copies[i]->Assign(*v, true);
          }
          values[i] = copies[i].get();
        }
      } else {
        for (size_t i = 0; i < FSetExpressions.size(); ++i) {
          values[i] = FSetExpressions[i]->ConstantValue();
          if (!values[i]) {
            copies[i] = FSetExpressions[i]->GetValue(true);
            values[i] = copies[i].get();
          }
        }
      }
    } catch (...) {
      cursor.RecordBuffer = saved;
      throw;
    }
    cursor.RecordBuffer = saved;
    target.Edit();
    try {
      for (size_t i = 0; i < fields.size(); ++i) CopyValueToField(values[i], *fields[i]);
      target.Post();
    } catch (...) {
      target.Cancel();
      throw;
    }
    ++FRowsAffected;
  }
}

// ---- DELETE -------------------------------------------------------------------------------------------------

TVDBSQLDelete::~TVDBSQLDelete() = default;

// delete := DELETE FROM table-name [WHERE condition] [ORDER BY ...], read as select * FROM ...
void TVDBSQLDelete::Parse() {
  if (AtEnd())
    throw EVDBException::CreateNativeFmt(30224, u"Unexpected end of SQL command found at line %d, column %d",
                                         {FLastToken.Line, FLastToken.Column});
  CheckOneTable();
  FInternalLexer = std::make_unique<TVDBLexer>(UnicodeString(), true, nullptr);
  FInternalLexer->AddCommand();
  FInternalLexer->AddToken(MadeToken(tktReservedWord, u"select", *FToken, rwSelect));
  FInternalLexer->AddToken(MadeToken(tktString, u"*", *FToken));
  FInternalLexer->MoveTokensFrom(FLexer, size_t(FLexer.GetPosition()) + 1);
  ReadCurrentToken();
  FSelect = ParseInternalSelect(*FInternalLexer, FQuery, FDepth + 1);
}

// The rows a DELETE removes are rows of one table: a list of tables, a join, a subquery or a grouping
// selects rows of none that a delete could reach, so their words are refused where they stand. The rest of
// the statement is read, and its errors are raised, as a SELECT's.
void TVDBSQLDelete::CheckOneTable() {
  const int32_t start = FLexer.GetPosition();
  if (NextToken() && AtWord(rwFrom) && NextToken()) {
    if (!TokenInMask(*FToken, tkmNamesWordOrParameter)) RaiseFound(30180, TableNameExpected);
    UnicodeString database, table, password, alias;
    bool inMemory = false;
    ParseTableName(database, table, inMemory, password, alias);
    if (!AtEnd() && !AtWord(rwWhere) && !AtWord(rwOrder)) RaiseFound(20260, EndExpected);
    // GROUP BY or HAVING after WHERE: outside every parenthesis, no condition holds these words.
    for (int32_t depth = 0; !AtEnd(); NextToken()) {
      if (AtType(tktLeftParenthesis)) ++depth;
      else if (AtType(tktRightParenthesis)) --depth;
      else if (depth == 0 && (AtWord(rwGroup) || AtWord(rwHaving))) RaiseFound(20260, EndExpected);
    }
  }
  FLexer.SetPosition(start);
  ReadCurrentToken();
}

void TVDBSQLDelete::Execute(TVDBSQLQueryInfo* query, bool topLevel, bool, bool&, int32_t context1, int32_t) {
  FRowsAffected = 0;
  bool readOnly = false;
  FSelect->Execute(query, topLevel, true, readOnly, context1, 1);
  auto* result = dynamic_cast<TVDBTable*>(FSelect->GetResultDataSet());
  if (!result) throw EVDBException::CreateNative(10259, u"Nil pointer occured");
  TVDBCursor& resultCursor = CursorOf(*result);
  const bool throughResult = resultCursor.RecordBitmap && resultCursor.RecordBitmap->InUse;
  std::unique_ptr<TVDBTable> target;
  if (!throughResult) {
    target = std::make_unique<TVDBTable>();
    target->SetSessionName(result->SessionName());
    target->SetDatabaseName(result->DatabaseName());
    target->SetTableName(result->TableName());
    target->SetInMemory(result->InMemory());
    target->Open();
  }
  std::unique_ptr<TCloseGuard> close(target ? new TCloseGuard{*target} : nullptr);
  TVDBCursor& cursor = throughResult ? resultCursor : CursorOf(*target);
  TCursorLock hold(resultCursor);
  const bool inTransaction = InTransaction(cursor);
  TStatementLocks locks(cursor);
  if (!inTransaction) TryLockForUpdate(resultCursor, locks);
  cursor.BeginBatch();
  try {
    if (throughResult) {
      for (result->First(); !result->Eof();) {
        result->Delete();
        ++FRowsAffected;
      }
    } else {
      for (const TBookmark& mark : ResultBookmarks(*result)) {
        target->GotoBookmark(mark);
        target->Delete();
        ++FRowsAffected;
      }
    }
  } catch (...) {
    FRowsAffected = 0;
    cursor.RollbackBatch();
    throw;
  }
  cursor.CommitBatch();
}

} // namespace qzr
