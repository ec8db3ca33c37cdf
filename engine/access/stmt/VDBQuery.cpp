// The query component; see VDBQuery.h.
#include "engine/access/stmt/VDBQuery.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"

namespace qzr {

namespace {

[[noreturn]] void Raise(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

// Deref comes first, so a variant that refers to another is judged by the type of its target. Both
// string kinds take a direct path; a value of another type becomes text through TVDBVariant's own
// conversion.
AnsiString Text8(const TVariant& v) {
  const TVariant& d = v.Deref();
  if (d.VarType() == varString) return d.AsAnsi();
  if (d.VarType() == varOleStr || d.VarType() == varUString) return UnicodeToAnsi(d.AsWide());
  TVDBVariant e;
  e.SetAsVariant(d);
  return e.GetAsString();
}

UnicodeString Text16(const TVariant& v) {
  const TVariant& d = v.Deref();
  if (d.VarType() == varOleStr || d.VarType() == varUString) return d.AsWide();
  TVDBVariant e;
  e.SetAsVariant(d);
  return e.GetAsWideString();
}

// The engine's date types have a reader each. What is none of them is read as a double, the form
// TDateTime has: whole days plus the time of day as a fraction, so 0.5 is noon.
TDateTime DateTimeOf(const TVariant& v) {
  TVDBVariant e;
  e.SetAsVariant(v.Deref());
  if (e.DataType() == bftTimeStamp) return e.GetTimeStampAsDateTime();
  if (e.DataType() == bftDate) return e.GetDateAsDateTime();
  if (e.DataType() == bftTime) return e.GetTimeAsDateTime();
  return e.GetAsDouble();
}

// Restores the database's silent mode however the cursor's creation ends.
class TSilentGuard {
public:
  // A null database is accepted: nothing is saved then, and the destructor has nothing to put
  // back.
  explicit TSilentGuard(TVDBDatabase* db) : FDatabase(db) {
    if (FDatabase) {
      FSaved = FDatabase->SilentMode;
      FDatabase->SilentMode = true;
    }
  }
  ~TSilentGuard() {
    if (FDatabase) FDatabase->SilentMode = FSaved;
  }
  TSilentGuard(const TSilentGuard&) = delete;
  TSilentGuard& operator=(const TSilentGuard&) = delete;

private:
  TVDBDatabase* FDatabase;
  bool FSaved = false;
};

} // namespace

// ---- Detail link -------------------------------------------------------------------------------------------------

void TVDBQueryDataLink::ActiveChanged() {
  // A master that closes fails this test, so the detail is left as it is here; a master that opens
  // makes an open detail run again.
  if (Active() && FQuery.Active()) FQuery.RefreshFromMaster();
}

void TVDBQueryDataLink::RecordChanged() {
  if (FQuery.Active()) FQuery.RefreshFromMaster();
}

void TVDBQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

// ---- Construction ------------------------------------------------------------------------------------------------

TVDBQuery::TVDBQuery(TComponent* AOwner) : TVDBDataSet(AOwner) {
  // The handler holds this object's address, so the destructor takes it off before the lines are
  // destroyed.
  FSQL.OnChange = [this] { SQLChanged(); };
}

TVDBQuery::~TVDBQuery() {
  // An exception that left a destructor would end the program, so a failed close is swallowed and
  // the teardown goes on.
  try {
    CloseDataSet();
  } catch (...) {
  }
  // Both pointers are borrowed from the processor, so they go before it does. FInfo is declared
  // after FProcessor and would be destroyed first by member order, which is why the processor is
  // freed by hand.
  FCursor = nullptr;
  FPendingCursor = nullptr;
  FreeProcessor(); // before the query information it reads goes
  FSQL.OnChange = nullptr;
  FDataLink.SetDataSource(nullptr);
}

// ---- SQL text and parameters -----------------------------------------------------------------------------------

void TVDBQuery::SetSQL(const TStringList& value) {
  if (value.Text() == FSQL.Text()) return;
  TVDBDataSet::CloseDataSet();
  // The update bracket makes the new lines count as one change, so SQLChanged parses the whole
  // text and not a half-filled list. It must be closed on failure too, or later edits would go
  // unreported.
  FSQL.BeginUpdate();
  try {
    FSQL.Assign(value);
  } catch (...) {
    FSQL.EndUpdate();
    throw;
  }
  FSQL.EndUpdate();
}

void TVDBQuery::SetSQLText(const UnicodeString& text) {
  // A one-line text equals the current SQL exactly when that is the same single line; the viewer sets its
  // statement before every read, so the usual case is answered without splitting and joining lines.
  if (!text.empty() && text.find_first_of(u"\r\n") == UnicodeString::npos && FSQL.Count() == 1 &&
      FSQL.Strings(0) == text)
    return;
  TStringList lines;
  lines.SetText(text);
  SetSQL(lines);
}

void TVDBQuery::SQLChanged() {
  // Counted before the loading test, so text that arrives while the component loads moves the
  // number as well.
  ++FSQLGeneration;
  if (IsLoading()) return;
  TVDBDataSet::CloseDataSet();
  if (ParamCheck || IsDesigning()) {
    // A colon standing alone between double quotes is text, not the start of a parameter.
    UnicodeString text = FSQL.Text();
    // The cut is made in a copy meant for the parser; FSQL keeps its text. The replacement holds
    // no colon, so the search can go on from the same place.
    for (size_t at = text.find(u"\":\""); at != UnicodeString::npos; at = text.find(u"\":\"", at))
      text.replace(at, 3, u"\"<cut colon>\"");
    TParams list;
    list.ParseSQL(text, true);
    // Values are carried over by name: when the text changes from :a and :b to :b and :c, b keeps
    // its value, a disappears and c starts without one.
    list.AssignValues(FParams);
    FParams.Assign(list);
  }
  DataEventPropertyChange();
}

void TVDBQuery::SetDataSource(TDataSource* source) {
  // A query that was its own master would close and reopen itself in answer to its own record
  // changes.
  if (source && source->GetDataSet() == this) throw EDatabaseError(SCircularDataLink);
  FDataLink.SetDataSource(source);
}

void TVDBQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = FDataLink.DataSet();
  if (!master) return;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    // Master and detail are linked by name alone: a parameter with no master field of its name
    // adds to neither list.
    TField* m = master->FindField(FParams.Items(i).Name);
    if (!m) continue;
    masterFields.push_back(m);
    if (TField* d = FindField(FParams.Items(i).Name)) detailFields.push_back(d);
  }
}

void TVDBQuery::RefreshFromMaster() {
  TDataSet* master = FDataLink.DataSet();
  // While the master is in dsSetKey its buffer holds search values and not a record, so there is
  // nothing to take parameters from.
  if (!master || !master->Active() || master->State() == dsSetKey) return;
  // The reopening leads through CreateCursor to ExecuteQuery, where BindMasterParams reads the
  // master's new values.
  Close();
  Open();
}

void TVDBQuery::BindMasterParams() {
  TDataSet* master = FDataLink.DataSet();
  if (!master) return;
  master->FieldDefs().Update();
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParam& p = FParams.Items(i);
    if (p.Bound) continue;
    p.AssignField(master->FieldByName(p.Name));
    // AssignField marks the parameter as bound. The mark is taken off again, or the test above
    // would skip this parameter on the next run and the detail would stay on the first master
    // record's value.
    p.Bound = false;
    // RunProcessor passes over parameters of type ftUnknown; with a type set, a null from the
    // master reaches the statement as a typed null.
    if (p.IsNull()) p.DataType = ftInteger;
  }
}

// ---- Preparing and running ---------------------------------------------------------------------------------

void TVDBQuery::SetPrepared(bool prepare) {
  // An open cursor forbids preparing, but unpreparing closes the dataset itself.
  if (FCursor) {
    if (prepare) Raise(30141, u"Cannot perform this operation on an open dataset");
    // The cursor belongs to the processor's last statement: drop it before the processor goes.
    if (Active()) Close();
    FCursor = nullptr;
  }
  // Cleared even when the prepared state does not change, so a second ExecuteQuery does not leave
  // the cursor of the previous run waiting.
  FPendingCursor = nullptr;
  FCursorDefsReader = nullptr; // it goes with the processor
  if (prepare == FPrepared) return;
  if (prepare) {
    // The count starts at -1, which RowsAffected returns after unpreparing unless a run without a
    // cursor has replaced it.
    FSavedRowsAffected = -1;
    FSaveRowsAffected = true;
    const UnicodeString text = FSQL.Text();
    if (text.size() < 2) Raise(30142, u"No SQL statement available");
    CreateProcessor(text);
  } else {
    // FPrepared is still true here, so RowsAffected asks the processor. Once it is freed the count
    // could not be read any more.
    if (FSaveRowsAffected) FSavedRowsAffected = RowsAffected();
    FreeProcessor();
  }
  // Set last: if the text is refused or the processor cannot be made, the exception leaves the
  // query unprepared.
  FPrepared = prepare;
}

void TVDBQuery::CreateProcessor(const UnicodeString& text) {
  // Built in a local and moved in at the end, so text that raises in SetSQLText leaves no
  // half-made processor in FProcessor.
  auto processor = std::make_unique<TVDBLocalSQLProcessor>(&FInfo);
  processor->FRequestLive = RequestLive;
  processor->FInMemory = InMemory();
  processor->SetSQLText(text);
  FProcessor = std::move(processor);
}

TVDBCursor* TVDBQuery::ExecuteQuery(bool wantCursor) {
  if (FSQL.Count() == 0) Raise(20034, u"No SQL statement available");
  SetPrepared(true);
  // Done after preparing and before RunProcessor, which copies the parameter values into the
  // processor.
  if (FDataLink.GetDataSource()) BindMasterParams();
  TVDBCursor* cursor = RunProcessor(wantCursor);
  // With a cursor, the count is not kept at unpreparing and the saved value remains -1.
  FSaveRowsAffected = cursor == nullptr;
  return cursor;
}

TVDBCursor* TVDBQuery::RunProcessor(bool wantCursor) {
  TVDBSQLProcessor& p = *FProcessor;
  if (FParams.Count() > 0) {
    // A prepared processor can run several times; without clearing, each run would add the list
    // once more.
    p.Params().Clear();
    for (int32_t i = 0; i < FParams.Count(); ++i) {
      const TParam& source = FParams.Items(i);
      TVDBSQLParam& dest = p.Params().AddParam();
      dest.Name = source.Name;
      if (source.DataType == ftUnknown) continue; // stays null
      // The type is set before the null test, so a null parameter still carries the type it was
      // declared with.
      dest.Clear(AdvancedTypeToBaseType(FieldTypeToAdvancedType(source.DataType)));
      if (source.IsNull()) continue;
      switch (source.DataType) {
      case ftTime: dest.SetTimeFromDateTime(DateTimeOf(source.Value)); break;
      case ftBlob:
      case ftGraphic: {
        // The block holds the bytes themselves, as a BLOB that MIMETOBIN builds does.
        const AnsiString bytes = Text8(source.Value);
        dest.SetData(bytes.data(), CheckedCast<int32_t>(bytes.size()), true, bftBlob);
        break;
      }
      // A memo's text is a string value, not a CLOB one: no conversion leads from text into a CLOB.
      case ftMemo:
      case ftFmtMemo:
        dest.Clear(bftString);
        dest.SetAsString(Text8(source.Value));
        break;
      case ftWideMemo:
        dest.Clear(bftWideString);
        dest.SetAsWideString(Text16(source.Value));
        break;
      default: dest.SetAsVariant(source.Value.Deref()); break;
      }
    }
  }
  if (!wantCursor) {
    p.Execute();
    return nullptr;
  }
  TVDBCursor* cursor = p.ExecuteStatements();
  if (cursor) {
    cursor->ProjectionSet = true;
    // The cursor is parked here as well as returned: if CreateCursor is asked again while it
    // waits, it hands out this one and does not run the statements twice.
    FPendingCursor = cursor;
    FCursorDefsReader = p.Statement() ? p.Statement()->GetResultDataSet() : nullptr;
  }
  // Taken after the run, since the processor's answer concerns the result. A read-only database
  // makes the query read-only whatever the result allows.
  ReadOnly = p.ReadOnlyResult() || (Database() && Database()->ReadOnly);
  return cursor;
}

void TVDBQuery::ExecSQL() {
  CheckInactive();
  // Use 2 holds the database for the length of the run and is released on both ways out. If it was
  // the last use, the release unprepares the query, and RowsAffected then answers from the saved
  // count.
  UseDatabase(2, true);
  try {
    ExecuteQuery(false);
  } catch (...) {
    UseDatabase(2, false);
    throw;
  }
  UseDatabase(2, false);
}

int64_t TVDBQuery::RowsAffected() const {
  if (FPrepared && FProcessor) return FProcessor->RowsAffected();
  return FSavedRowsAffected;
}

// ---- Dataset overrides -----------------------------------------------------------------------------------------

TVDBCursor* TVDBQuery::CreateCursor() {
  TSilentGuard silent(Database());
  if (FPendingCursor) return FPendingCursor;
  return ExecuteQuery(true);
}

void TVDBQuery::CloseDataSet() {
  // The dataset closes before the processor that owns its cursor is freed, and the database is
  // released after both.
  Close();
  SetPrepared(false);
  UseDatabase(1, false);
}

void TVDBQuery::UseDatabase(int32_t reason, bool on) {
  // FDatabaseUses has one bit per reason, hence the range 0 to 15. Ending reason 2 while the set
  // is 4 ends the last use, so the processor goes while the database is still held; with 6, reason
  // 1 remains and the query stays prepared.
  if (!on && reason >= 0 && reason <= 15 && FDatabaseUses == uint16_t(1u << reason)) SetPrepared(false);
  TVDBDataSet::UseDatabase(reason, on);
}

void TVDBQuery::InternalRefresh() {
  if (!Active()) return;
  // A read-only result is brought up to date by running the statements again; other results are
  // left to the base class.
  if (ReadOnly) {
    Close();
    Open();
    return;
  }
  TVDBDataSet::InternalRefresh();
}

// ---- Provider support ------------------------------------------------------------------------------------------

void TVDBQuery::PSSetCommandText(const UnicodeString& text) {
  if (!text.empty()) SetSQLText(text);
}

void TVDBQuery::PSSetParams(const TParams& params) {
  // An empty list leaves the present parameters alone, but the query closes either way, so the
  // next open uses the current values.
  if (params.Count() > 0) FParams.Assign(params);
  Close();
}

std::unique_ptr<TIndexDef> TVDBQuery::PSGetDefaultOrder() const {
  const UnicodeString text = FSQL.Text();
  // Capitals are made in place for ASCII letters, so each position in upper is the same position
  // in text, from which the names are later taken in their own case.
  UnicodeString upper = text;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  // The last ORDER BY outside quotes.
  size_t at = UnicodeString::npos;
  bool quote = false;
  char16_t quoteChar = 0;
  for (size_t i = 0; i < upper.size(); ++i) {
    const char16_t c = upper[i];
    if (quote) {
      if (c == quoteChar) quote = false;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = true;
      quoteChar = c;
      continue;
    }
    // The character before must not be a letter or digit, so REORDER does not match. A later match
    // overwrites at, which makes the last one win.
    if (upper.compare(i, 5, u"ORDER") == 0 && (i == 0 || !iswalnum(upper[i - 1]))) {
      size_t j = i + 5;
      while (j < upper.size() && (upper[j] == u' ' || upper[j] == u'\t' || upper[j] == u'\r' || upper[j] == u'\n')) ++j;
      if (upper.compare(j, 2, u"BY") == 0 && (j + 2 == upper.size() || !iswalnum(upper[j + 2]))) at = j + 2;
    }
  }
  if (at == UnicodeString::npos) return nullptr;
  auto def = std::make_unique<TIndexDef>();
  size_t i = at;
  auto append = [](UnicodeString& list, const UnicodeString& name) {
    if (!list.empty()) list += u';';
    list += name;
  };
  // For ORDER BY a.Name DESC, City the first item gives the words a.Name and DESC, the second
  // City: Fields becomes Name;City and DescFields becomes Name.
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && text[end] != u',' && text[end] != u';') ++end;
    UnicodeString item = text.substr(i, end - i);
    // name [ASC|DESC]; a qualifier before a dot is dropped.
    std::vector<UnicodeString> words;
    size_t k = 0;
    while (k < item.size()) {
      while (k < item.size() && (item[k] == u' ' || item[k] == u'\t' || item[k] == u'\r' || item[k] == u'\n')) ++k;
      size_t e = k;
      while (e < item.size() && item[e] != u' ' && item[e] != u'\t' && item[e] != u'\r' && item[e] != u'\n') ++e;
      if (e > k) words.push_back(item.substr(k, e - k));
      k = e;
    }
    if (!words.empty()) {
      UnicodeString name = words[0];
      const size_t dot = name.rfind(u'.');
      if (dot != UnicodeString::npos) name = name.substr(dot + 1);
      append(def->Fields, name);
      if (words.size() > 1) {
        UnicodeString w = words[1];
        for (char16_t& c : w)
          if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        // The second word decides alone; without DESC there the field counts as ascending.
        if (w == u"DESC") append(def->DescFields, name);
      }
    }
    if (end >= text.size() || text[end] == u';') break;
    i = end + 1;
  }
  if (def->Fields.empty()) return nullptr;
  return def;
}

// The dataset's provider statement lives beside the query it runs through.
int64_t TVDBDataSet::PSExecuteStatement(const UnicodeString& sql, const TParams& params,
                                        std::unique_ptr<TVDBDataSet>* resultSet) {
  auto query = std::make_unique<TVDBQuery>();
  query->SetDatabaseName(DatabaseName());
  query->SetSessionName(SessionName());
  query->SetInMemory(InMemory());
  query->SetSQLText(sql);
  // The text has to be set first: setting it creates the parameters that these values are matched
  // to by name.
  query->Params().AssignValues(params);
  query->ExecSQL();
  // Read before the query is moved out, since the local pointer is empty afterwards.
  const int64_t rows = query->RowsAffected();
  if (resultSet) *resultSet = std::move(query);
  return rows;
}

} // namespace qzr
