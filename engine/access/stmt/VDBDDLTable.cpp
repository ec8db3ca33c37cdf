// The table statements, parsed and run; see VDBDDLTable.h. Each rule carries its grammar as a one-line comment.
#include "engine/access/stmt/VDBDDLTable.h"

#include "engine/access/VDBTable.h"
#include "engine/access/expr/VDBExprNode.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/stream/VDBCompression.h"

namespace qzr {

namespace {

// The templates from here down to ErrorParsingParameter take the same three values in the same
// order: the token's text, its line and its column. A new text passed to RaiseFound has to keep
// that order.
constexpr const char16_t* FieldNameExpected = u"Field name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* IntegerExpected = u"Integer expected, but '%s' found at line %d, column %d";
constexpr const char16_t* IndexKeywordExpected = u"'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char16_t* ActionExpected = u"ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
constexpr const char16_t* ErrorParsingParameter = u"Error parsing parameter '%s' at line %d, column %d";
// What NOMAXVALUE stores for a counter. It equals the highest number ParseInt64 accepts, so an
// explicit MAXVALUE cannot exceed it.
constexpr int64_t NoMaxValue = INT64_MAX;

// Names, reserved words, ")" and ",": what may follow a column option.
constexpr uint16_t tkmColumnOption = tkmNamesOrWord | (1u << tktRightParenthesis) | (1u << tktComma);
// A plain or bracketed name, or a reserved word: a field type.
constexpr uint16_t tkmFieldType = (1u << tktString) | (1u << tktBracketedString) | tkmReservedWord;

// String types need a length, apart from the GUID type, and so do the byte types. ParseFieldType
// insists on "(n)" after the type name exactly when this returns true.
bool NeedsSize(uint8_t t) { return IsStringAdvancedType(t) ? t != aftGuid : IsBytesAdvancedType(t); }
// Tests a range, so it depends on the counter types standing together in the enumeration, from
// aftAutoInc to aftAutoIncCardinal.
bool IsAutoIncType(uint8_t t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }

// The counter width a type name chooses for a plain AUTOINC column; 0 for a type that cannot count.
uint8_t AutoIncWidth(uint8_t t) {
  // AUTOINC(SMALLINT) gives aftAutoIncSmallInt, and AUTOINC(INTEGER) stays at aftAutoInc.
  switch (t) {
  case aftShortInt: return aftAutoIncShortInt;
  case aftSmallInt: return aftAutoIncSmallInt;
  case aftInteger: return aftAutoInc;
  case aftLargeInt: return aftAutoIncLargeInt;
  case aftByte: return aftAutoIncByte;
  case aftWord: return aftAutoIncWord;
  case aftCardinal: return aftAutoIncCardinal;
  // A name that is already a counter type stands for itself. Anything else, such as a string type,
  // gives 0, which the caller reports as 30295.
  default: return IsAutoIncType(t) ? t : 0;
  }
}

// Narrows one character to one byte, so the length stays the same. Codes up to 0xFF keep their
// value and higher ones become "?": U+00E9 is kept as the byte 0xE9, U+03A9 turns into "?".
AnsiString EightBit(const UnicodeString& text) {
  AnsiString s;
  for (char16_t c : text) s += c < 0x100 ? char(c) : '?';
  return s;
}

[[noreturn]] void RaiseNotImplemented() { throw EVDBException::CreateNative(30035, u"Not implemented yet"); }

} // namespace

// ---- Shared rules -------------------------------------------------------------------------------------------

void TVDBDDLTableManipulation::Execute(TVDBSQLQueryInfo*, bool, bool, bool&, int32_t, int32_t) {
  // The fallback for a table statement that brings no Execute of its own. The concrete statements
  // declared in the header override it or, like RENAME TABLE, inherit the override of ALTER TABLE.
  RaiseNotImplemented();
}

std::unique_ptr<TVDBTable> TVDBDDLTableManipulation::PrepareTable(TVDBSQLQueryInfo* query, bool fillColumns,
                                                                  std::unique_ptr<TVDBDatabase>& database) {
  // The caller owns both results: the table is returned and a database, if one was made, is left
  // in the reference argument. The caller has to keep that database for as long as it uses the
  // table.
  std::unique_ptr<TVDBTable> table = OpenTable(query, FDatabaseFileName, database, FInMemory, FPassword, FTableName);
  if (fillColumns) {
    // CREATE TABLE passes true here, as its columns are the whole definition. The other statements
    // pass false and leave the table's field definitions alone.
    table->AdvFieldDefs.Clear();
    for (int32_t i = 0; i < FColumns.Count(); ++i) {
      TVDBAdvFieldDef& d = table->AdvFieldDefs.Add();
      CopyToAdvFieldDef(d, FColumns.GetDef(i));
    }
  }
  return table;
}

// The result is never a null pointer: a missing source value yields a fresh, empty variant. The
// target gets its own copy, so the parsed column keeps its value.
static std::unique_ptr<TVDBVariant> CopyOf(const std::unique_ptr<TVDBVariant>& value) {
  auto copy = std::make_unique<TVDBVariant>();
  if (value) copy->Assign(*value, true);
  return copy;
}

void TVDBDDLTableManipulation::CopyToAdvFieldDef(TVDBAdvFieldDef& target, const TSQLFieldDef& source) {
  // The name has no flag because the parser sets it for every column. The other attributes are
  // copied only under their flag, so the target keeps what it had: MODIFY (a VARCHAR(40)) sets
  // type and size and leaves the default and the nullability of a as they were.
  target.Name = source.Name;
  if (source.TypeGiven) target.DataType = source.DataType;
  if (source.SizeGiven) target.Size = source.Size;
  if (source.NullabilityGiven) target.Required = source.Required;
  if (source.IncrementGiven) target.AutoincIncrement = source.Increment;
  if (source.InitialValueGiven) target.AutoincInitialValue = source.InitialValue;
  if (source.AutoIncMinGiven) target.AutoincMinValue = source.AutoIncMin;
  if (source.AutoIncMaxGiven) target.AutoincMaxValue = source.AutoIncMax;
  if (source.CycledGiven) target.AutoincCycled = source.Cycled;
  if (source.BlockSizeGiven) target.BlobBlockSize = source.BlobBlockSize;
  if (source.AlgorithmGiven) target.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  if (source.ModeGiven) target.BlobCompressionMode = source.BlobCompressionMode;
  if (source.DefaultGiven) target.DefaultValue = CopyOf(source.DefaultValue);
  if (source.MinimumGiven) target.MinValue = CopyOf(source.MinimumValue);
  if (source.MaximumGiven) target.MaxValue = CopyOf(source.MaximumValue);
}

void TVDBDDLTableManipulation::ApplyIndexEntries(TVDBTable& table) {
  table.IndexDefs().Clear();
  // Builds each index name and its comma-separated field lists in one pass. For INDEX (a, b DESC
  // NOCASE) the name becomes "i$a$b", the fields "a,b", and both the descending and the
  // case-insensitive list "b".
  for (const TVDBIndexEntry& entry : FIndexes) {
    UnicodeString name = entry.Primary ? u"C_PK" : entry.Unique ? u"C_Unique" : u"i";
    UnicodeString fields, caseIns, desc;
    for (const TVDBIndexField& c : entry.Columns) {
      name += u"$" + c.Name;
      fields += (fields.empty() ? u"" : u",") + c.Name;
      if (c.CaseInsensitive) caseIns += (caseIns.empty() ? u"" : u",") + c.Name;
      if (c.Descending) desc += (desc.empty() ? u"" : u",") + c.Name;
    }
    // A written name replaces the generated one. Without it, PRIMARY KEY (id) is called "C_PK$id"
    // and a UNIQUE column code "C_Unique$code", so the prefix tells the kinds apart.
    if (!entry.Name.empty()) name = entry.Name;
    TIndexOptions options = entry.Unique ? ixUnique : 0;
    if (entry.Primary) options |= ixPrimary;
    // The same definition goes into both lists, so CREATE TABLE and ALTER TABLE can share this
    // method. The two lists are not cleared here, so new entries are added to whatever they
    // already hold.
    for (TVDBAdvIndexDefs* list : {&table.AdvIndexDefs, &table.AdvIndexDefsCopy}) {
      TVDBAdvIndexDef& d = list->Add();
      d.Name = name;
      d.Fields = fields;
      d.Options = options;
      d.DescFields = desc;
      d.CaseInsFields = caseIns;
    }
  }
}

// The message of an error, whatever its kind.
static UnicodeString MessageOf(const std::exception& e) {
  // The engine's own exceptions hand over their text as a UnicodeString. Other standard exceptions
  // have just what(), which is turned into one wide character per byte.
  if (auto* x = dynamic_cast<const Exception*>(&e)) return x->Message();
  const std::string what = e.what();
  return UnicodeString(what.begin(), what.end());
}

void TVDBDDLCreateTable::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  // Declared before the table so that it is destroyed after it, since locals go in reverse order.
  // A table working on this database therefore never outlives it. The other Execute methods keep
  // the same order.
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table = PrepareTable(query, true, database);
  // This check stands outside the try block, so an existing table is reported as 30247 and is not
  // wrapped into 30248. With IF NOT EXISTS the statement ends here without comparing the existing
  // table's columns with those written.
  if (table->Exists()) {
    if (!FIfNotExists)
      throw EVDBException::CreateNativeFmt(30247, u"Cannot create table. Table '%s' already exists", {FTableName});
    return;
  }
  try {
    ApplyIndexEntries(*table);
    table->CreateTable();
  } catch (const std::exception& e) {
    throw EVDBException::CreateNativeFmt(30248, u"Error creating table: '%s'", {MessageOf(e)});
  }
}

void TVDBDDLDropTable::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table = PrepareTable(query, false, database);
  try {
    if (table->Exists()) table->DeleteTable();
  } catch (const std::exception& e) {
    throw EVDBException::CreateNativeFmt(30250, u"Error dropping table: '%s'", {MessageOf(e)});
  }
}

void TVDBDDLTruncateTable::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  std::unique_ptr<TVDBDatabase> database;
  // Prepared before the try block, so an error in reaching the table keeps its own code. Errors
  // from emptying it are reported as 30491 with the inner message quoted.
  std::unique_ptr<TVDBTable> table = PrepareTable(query, false, database);
  try {
    table->EmptyTable();
  } catch (const std::exception& e) {
    throw EVDBException::CreateNativeFmt(30491, u"Error truncating table: '%s'", {MessageOf(e)});
  }
}

void TVDBDDLAlterTable::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table = PrepareTable(query, false, database);
  try {
    // The column methods below look up the table's present columns in AdvFieldDefsCopy, and
    // PrepareTable was told not to fill in the parsed ones. The table is therefore opened and
    // closed before the action runs.
    table->Open();
    table->Close();
    switch (FAction) {
    case aaAdd: AddColumns(*table); break;
    case aaDrop: DropColumns(*table); break;
    case aaModify: ModifyColumns(*table); break;
    case aaRenameColumn: RenameColumns(*table); break;
    default: table->RenameTable(FNewTableName); break;
    }
    // Relies on the order of TVDBAlterAction: aaAdd, aaDrop and aaModify are 0 to 2 and merely
    // edit the copied definitions, so they need a restructure to take effect. The two renames, 3
    // and 4, have done their work by now. A new action must be numbered to suit this test.
    if (FAction <= aaModify) {
      UnicodeString errors;
      // The 30347 raised on failure is caught just below, as are 30351 and 30259 from the column
      // methods. The caller sees 30265 with the inner message quoted inside it.
      if (!table->RestructureTable(errors))
        throw EVDBException::CreateNativeFmt(30347, u"Restructure table error: '%s'", {errors});
    }
  } catch (const std::exception& e) {
    throw EVDBException::CreateNativeFmt(30265, u"Error altering table: '%s'", {MessageOf(e)});
  }
}

void TVDBDDLAlterTable::AddColumns(TVDBTable& table) {
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    const TSQLFieldDef& c = FColumns.GetDef(i);
    // The lookup also sees columns added by earlier rounds of this loop, so naming one column
    // twice in a single ADD raises 30351, unless the second carries IF NOT EXISTS. That option
    // skips its own column and lets the rest go on.
    if (table.AdvFieldDefsCopy.FindDef(c.Name)) {
      if (!c.IfNotExists)
        throw EVDBException::CreateNativeFmt(30351, u"Field by name '%s' already exists", {c.Name});
      continue;
    }
    CopyToAdvFieldDef(table.AdvFieldDefsCopy.Add(), c);
  }
  ApplyIndexEntries(table);
}

void TVDBDDLAlterTable::DropColumns(TVDBTable& table) {
  for (const UnicodeString& name : FDropColumns) table.AdvFieldDefsCopy.Delete(name);
}

void TVDBDDLAlterTable::ModifyColumns(TVDBTable& table) {
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    const TSQLFieldDef& c = FColumns.GetDef(i);
    TVDBAdvFieldDef* d = table.AdvFieldDefsCopy.FindDef(c.Name);
    // Raising halfway through the list does no harm to the table: earlier rounds changed just the
    // copy, and the restructure in Execute is not reached.
    if (!d) throw EVDBException::CreateNativeFmt(30259, u"Field '%s' not found", {c.Name});
    CopyToAdvFieldDef(*d, c);
  }
  ApplyIndexEntries(table);
}

void TVDBDDLAlterTable::RenameColumns(TVDBTable& table) {
  // The two lists run in parallel, with old name i belonging to new name i. ParseRenameColumn adds
  // to both or raises an error, so they have equal length once parsing succeeds.
  for (size_t i = 0; i < FOldColumnNames.size(); ++i) table.RenameField(FOldColumnNames[i], FNewColumnNames[i]);
}

// Nothing may follow the statement.
void TVDBDDLTableManipulation::CheckStatementEnd() {
  if (!AtEnd()) RaiseFound(30246, u"Unexpected token '%s' found at line %d, column %d");
}

void TVDBDDLTableManipulation::ParseTableReference() {
  ParseTableName(FDatabaseFileName, FTableName, FInMemory, FPassword, FAlias);
  FInMemoryTarget = FInMemory;
}

// column list := "(" item { "," item } ")"; item := key-clause | index-clause | column
void TVDBDDLTableManipulation::ParseColumnList() {
  // Expects "(" as the current token and returns with the closing ")" current, not the token after
  // it. A caller that goes on reading has to step past it, as CREATE TABLE does.
  if (!AtType(tktLeftParenthesis)) RaiseExpected(30226, u"(");
  for (;;) {
    TToken next;
    // Looks ahead without consuming, so that an empty list "()" and a comma just before ")" end
    // the list instead of failing as a missing field name.
    if (!FLexer.PeekNextToken(next) || next.Type == tktRightParenthesis) {
      NextToken();
      return;
    }
    ExpectNextToken(tkmNamesOrWord, 30227, FieldNameExpected);
    // A table-level clause is told from a column by its first word. Both clause parsers return on
    // the token after their own ")", which is what the separator check at the end of the loop
    // needs.
    if (AtWord(rwPrimary)) {
      ParsePrimaryKeyClause();
    } else if (AtWord(rwUnique) || AtWord(rwIndex)) {
      ParseIndexClause();
    } else {
      // column := [IF NOT EXISTS] name type { option }
      TSQLFieldDef& def = FColumns.Add();
      // IF NOT EXISTS belongs to this one column. ALTER TABLE ADD acts on it in AddColumns.
      if (AtWord(rwIf)) {
        NextToken();
        if (!AtWord(rwNot)) RaiseExpected(30488, u"NOT");
        NextToken();
        if (!AtWord(rwExists)) RaiseExpected(30489, u"EXISTS");
        NextToken();
        def.IfNotExists = true;
      }
      def.Name = FToken->Text;
      ExpectNextToken(tkmFieldType, 30228, u"Field type expected, but '%s' found at line %d, column %d");
      ParseFieldType(def);
      while (!AtType(tktRightParenthesis) && !AtType(tktComma)) {
        // These five parsers leave the token after their option current, so the loop can test it
        // at once. The options in the last branch stop on their own final token and depend on the
        // shared ExpectNextToken there to move on. A new option has to follow the rule of the
        // branch it is put in.
        if (AtWord(rwDefault)) ParseDefault(def);
        else if (AtWord(rwMinValue) || AtWord(rwNoMinValue)) ParseMinValue(def);
        else if (AtWord(rwMaxValue) || AtWord(rwNoMaxValue)) ParseMaxValue(def);
        else if (AtWord(rwPrimary)) ParseColumnPrimaryKey(def);
        else if (AtWord(rwUnique)) ParseColumnUnique(def);
        else {
          if (AtWord(rwNot) || AtWord(rwNull)) {
            ParseNullability(def);
          } else if (AtWord(rwBlobBlockSize)) {
            def.BlockSizeGiven = true;
            def.BlobBlockSize = int32_t(ParseInt64());
          } else if (AtWord(rwBlobCompressionMode)) {
            def.ModeGiven = true;
            def.BlobCompressionMode = uint8_t(ParseInt64());
          } else if (AtWord(rwBlobCompressionAlgorithm)) {
            if (!NextToken()) RaiseEnd(30161);
            def.AlgorithmGiven = true;
            def.BlobCompressionAlgorithm = CompressionAlgorithmFromName(FToken->Text);
          }
          // An unknown word among the options is passed over.
          ExpectNextToken(tkmColumnOption, 30229, u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
        }
      }
    }
    if (AtType(tktRightParenthesis)) return;
    if (AtEnd()) RaiseEnd(30161);
    if (!AtType(tktComma)) RaiseFound(30229, u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
}

// type := name [ "(" integer ")" ] | autoinc-name [ "(" autoinc-option { "," autoinc-option } ")" ]
void TVDBDDLTableManipulation::ParseFieldType(TSQLFieldDef& def) {
  // Starts on the type name and ends on the first token after the type, including any part in
  // parentheses, so the option loop can begin there.
  def.DataType = FindSQLTypeByName(FToken->Text);
  if (def.DataType == 0) RaiseFound(30232, u"Unknown field type '%s' at line %d, column %d");
  def.TypeGiven = true;
  if (NeedsSize(def.DataType)) {
    NextToken();
    if (!AtType(tktLeftParenthesis)) RaiseFound(30233, u"'(' symbol expected, but '%s' found at line %d, column %d");
    NextToken();
    constexpr const char16_t* decimalExpected = u"Decimal constant expected, but '%s' found at line %d, column %d";
    if (!AtType(tktInt)) RaiseFound(30235, decimalExpected);
    int32_t size = 0;
    if (!TokenInteger(size)) RaiseFound(30235, decimalExpected);
    def.SizeGiven = true;
    def.Size = size;
    NextToken();
    if (!AtType(tktRightParenthesis)) RaiseFound(30236, u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
    NextToken();
  } else if (IsAutoIncType(def.DataType)) {
    NextToken();
    if (AtType(tktLeftParenthesis)) {
      // Returns with ")" current, hence the extra step after it. The parentheses are optional: a
      // bare counter type simply gives none of the counter flags.
      ParseAutoIncOptions(def);
      NextToken();
    }
  } else {
    NextToken();
  }
}

// autoinc option := INCREMENT n | INITIALVALUE n | STARTVALUE n | MINVALUE n | MAXVALUE n | NOMINVALUE
//                 | NOMAXVALUE | CYCLED | NOCYCLED | type name; from "(" to ")"
void TVDBDDLTableManipulation::ParseAutoIncOptions(TSQLFieldDef& def) {
  // Taken once before the loop because a type name inside the parentheses changes def.DataType. A
  // type name is accepted just for plain AUTOINC; for a type that already names its width it is
  // refused with 30294.
  const bool plain = def.DataType == aftAutoInc;
  for (;;) {
    if (!NextToken()) RaiseEnd(30290);
    if (AtType(tktRightParenthesis)) return;
    // Commas are skipped wherever they stand, so "INCREMENT 2 INITIALVALUE 10" reads the same as
    // with a comma between. If an option is repeated, the later value wins.
    if (AtType(tktComma)) continue;
    if (AtWord(rwIncrement)) {
      def.IncrementGiven = true;
      def.Increment = ParseInt64();
    } else if (AtWord(rwInitialValue) || AtWord(rwStartValue)) {
      def.InitialValueGiven = true;
      def.InitialValue = ParseInt64();
    } else if (AtWord(rwMinValue)) {
      def.AutoIncMinGiven = true;
      def.AutoIncMin = ParseInt64();
    } else if (AtWord(rwMaxValue)) {
      def.AutoIncMaxGiven = true;
      def.AutoIncMax = ParseInt64();
    } else if (AtWord(rwNoMinValue)) {
      def.AutoIncMinGiven = true;
      // Zero is also the lowest number ParseInt64 can return, so NOMINVALUE and MINVALUE 0 store
      // the same thing.
      def.AutoIncMin = 0;
    } else if (AtWord(rwNoMaxValue)) {
      def.AutoIncMaxGiven = true;
      def.AutoIncMax = NoMaxValue;
    } else if (AtWord(rwCycled) || AtWord(rwNoCycled)) {
      def.CycledGiven = true;
      def.Cycled = AtWord(rwCycled);
    } else if (const uint8_t named = plain ? FindSQLTypeByName(FToken->Text) : 0; named != 0) {
      const uint8_t width = AutoIncWidth(named);
      if (width == 0) RaiseFound(30295, u"Unsupported Autoinc DataType (%s) found at line %d, column %d");
      def.DataType = width;
    } else {
      RaiseFound(30294, u"Unexpected token '%s' found at line %d, column %d");
    }
  }
}

// integer := an integer token within 64 bits; it stays current
int64_t TVDBDDLTableManipulation::ParseInt64() {
  if (!NextToken()) RaiseEnd(30161);
  if (!AtType(tktInt)) RaiseFound(30292, IntegerExpected);
  uint64_t v = 0;
  for (char16_t c : FToken->Text) {
    if (c < u'0' || c > u'9') RaiseFound(30292, IntegerExpected);
    const uint64_t digit = uint64_t(c - u'0');
    // Tests before multiplying, so v never overflows. For 9223372036854775807 the last digit 7
    // gives the limit 922337203685477580, which v just meets. With a last digit of 8 the limit
    // drops to 922337203685477579 and error 30291 is raised.
    if (v > (uint64_t(INT64_MAX) - digit) / 10) RaiseFound(30291, IntegerExpected);
    v = v * 10 + digit;
  }
  return int64_t(v);
}

// nullability := NOT NULL | NULL
void TVDBDDLTableManipulation::ParseNullability(TSQLFieldDef& def) {
  // Ends on the word NULL, and the option loop steps past it. If both forms are written for one
  // column, the later one decides.
  def.NullabilityGiven = true;
  if (AtWord(rwNull)) {
    def.Required = false;
    return;
  }
  if (!NextToken() || !AtType(tktReservedWord))
    throw EVDBException::CreateNativeFmt(30237, u"Unexpected end of SQL command found at line %d, column %d",
                                         {ErrorLine(), ErrorColumn()});
  if (!AtWord(rwNull)) RaiseFound(2011, u"'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
  def.Required = true;
}

// default := DEFAULT ( NOW | CURRENT_TIMESTAMP | CURRENT_TIME | CURRENT_DATE | SYSDATE | quoted | value )
void TVDBDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  if (!NextToken()) RaiseEnd(30297);
  def.DefaultGiven = true;
  // Starts from a fresh null value, which is what DEFAULT NULL leaves in place when the method
  // returns early further down.
  def.DefaultValue = std::make_unique<TVDBVariant>();
  const UnicodeString upper = EngineWideUpperCase(FToken->Text);
  // Compares the upper-cased text before the token type is looked at, so "now" matches as well.
  // The upper-case word from this list is what gets stored, not the spelling in the statement.
  for (const char16_t* word : {u"NOW", u"CURRENT_TIMESTAMP", u"CURRENT_TIME", u"CURRENT_DATE", u"SYSDATE"}) {
    if (upper == word || upper == UnicodeString(u"'") + word + u"'") {
      // The engine evaluates these texts when a row is inserted.
      def.DefaultValue->SetAsString(EightBit(word));
      NextToken();
      return;
    }
  }
  if (AtType(tktQuotedString)) {
    // The stored text keeps double quotes around it: a default of 'abc' is held as "abc" with the
    // quotes included. That sets it apart from the bare time words stored above.
    def.DefaultValue->SetAsWideString(u"\"" + FToken->Text + u"\"");
    NextToken();
    return;
  }
  const TToken& start = *FToken; // the lexer's, which outlives the statement
  TVDBSQLExpression e;
  PrepareExpression(e);
  e.ParseValue(FLexer);
  // The expression parser reads straight from the lexer, so the command's own current token has to
  // be brought up to date before it is tested or used in a message.
  ReadCurrentToken();
  if (!e.Root) RaiseFound(30297, ErrorParsingParameter);
  // Comparing addresses works because TSQLFieldDefs allocates each column separately, so a column
  // stays where it is while the list grows.
  if (FDefaultExpressionOf == &def)
    throw EVDBException::CreateNativeFmt(30299, u"default value for column '%s' declared twice", {def.Name.c_str()});
  FDefaultExpressionOf = &def;
  std::unique_ptr<TVDBVariant> value;
  try {
    // The expression is evaluated now, while parsing, and just its result is kept. It therefore
    // gives one fixed value, unlike the time words above.
    value = e.GetValue(true);
  } catch (const Exception&) {
    throw EVDBException::CreateNativeFmt(30297, ErrorParsingParameter, {start.Text.c_str(), start.Line, start.Column});
  }
  if (!value || value->IsNull()) return; // DEFAULT NULL: a null default
  const uint8_t t = value->DataType();
  try {
    // A range test that relies on the integer types standing together in the enumeration. Whatever
    // its width, an integer result is widened to 64 bits.
    if (t >= bftShortInt && t <= bftCardinal) {
      value->CastTo(bftLargeInt);
      def.DefaultValue = std::move(value);
    } else if (t == bftSingle || t == bftDouble || t == bftExtended) {
      value->CastTo(bftDouble);
      def.DefaultValue = std::move(value);
    } else {
      def.DefaultValue->SetAsWideString(value->GetAsWideString());
    }
  } catch (const Exception&) {
    throw EVDBException::CreateNativeFmt(30297, ErrorParsingParameter, {start.Text.c_str(), start.Line, start.Column});
  }
}

// A column bound: MINVALUE v | NOMINVALUE, as a 64-bit integer.
static std::unique_ptr<TVDBVariant> ParseBound(TVDBSQLCommand& c, bool none) {
  auto v = std::make_unique<TVDBVariant>();
  if (none) return v;
  // The token's type is not checked; the cast decides whether the text is a number. Its exception
  // is turned into 30292 by the two callers.
  v->SetAsString(EightBit(c.CurrentToken().Text));
  v->CastTo(bftLargeInt);
  return v;
}

void TVDBDDLTableManipulation::ParseMinValue(TSQLFieldDef& def) {
  const bool none = AtWord(rwNoMinValue);
  if (!none && !NextToken()) RaiseEnd(30300);
  try {
    def.MinimumValue = ParseBound(*this, none);
  } catch (const Exception&) {
    // The token has not been advanced yet, so the message quotes the faulty value itself and gives
    // its position.
    RaiseFound(30292, IntegerExpected);
  }
  def.MinimumGiven = true;
  NextToken();
}

void TVDBDDLTableManipulation::ParseMaxValue(TSQLFieldDef& def) {
  const bool none = AtWord(rwNoMaxValue);
  // NOMAXVALUE is complete in itself, so no value is read for it. The bound then counts as given
  // but holds a null value, which lets MODIFY replace an earlier maximum, while leaving the option
  // out keeps it.
  if (!none && !NextToken()) RaiseEnd(30300);
  try {
    def.MaximumValue = ParseBound(*this, none);
  } catch (const Exception&) {
    RaiseFound(30292, IntegerExpected);
  }
  def.MaximumGiven = true;
  NextToken();
}

// column key := PRIMARY [KEY]
void TVDBDDLTableManipulation::ParseColumnPrimaryKey(TSQLFieldDef& def) {
  TToken next;
  // KEY is optional. The look-ahead steps onto it if it is there, so the NextToken at the end
  // moves past the whole option in both cases.
  if (FLexer.PeekNextToken(next) && IsReservedWordToken(next, rwKey)) NextToken();
  // The values are name, unique, primary and columns, in the order TVDBIndexEntry declares them.
  // The empty name makes ApplyIndexEntries generate one.
  FIndexes.push_back({UnicodeString(), false, true, {{def.Name, false, false}}});
  NextToken();
}

// column key := UNIQUE
void TVDBDDLTableManipulation::ParseColumnUnique(TSQLFieldDef& def) {
  FIndexes.push_back({UnicodeString(), true, false, {{def.Name, false, false}}});
  NextToken();
}

// key clause := PRIMARY [KEY] [name] "(" index fields ")"
void TVDBDDLTableManipulation::ParsePrimaryKeyClause() {
  TVDBIndexEntry entry;
  entry.Primary = true;
  NextToken();
  if (AtWord(rwKey)) NextToken();
  // Whatever stands between the key words and "(" is taken as the name, so both PRIMARY KEY pk (a)
  // and PRIMARY (a) are accepted.
  if (!AtEnd() && !AtType(tktLeftParenthesis)) {
    entry.Name = FToken->Text;
    NextToken();
  }
  ParseIndexFieldList(entry);
  FIndexes.push_back(std::move(entry));
}

// index clause := [UNIQUE] INDEX [name] "(" index fields ")"
void TVDBDDLTableManipulation::ParseIndexClause() {
  TVDBIndexEntry entry;
  if (AtWord(rwUnique)) {
    entry.Unique = true;
    ExpectNextToken(tkmReservedWord, 30267, IndexKeywordExpected);
  }
  // The step after UNIQUE lets any reserved word through, so this is where UNIQUE followed by a
  // word other than INDEX is refused. Without UNIQUE the caller has already seen INDEX.
  if (!AtWord(rwIndex)) RaiseFound(30268, IndexKeywordExpected);
  NextToken();
  if (!AtType(tktLeftParenthesis)) {
    if (!TokenInMask(*FToken, tkmNamesOrWord)) RaiseFound(30269, u"index name expected, but '%s' found at line %d, column %d");
    entry.Name = FToken->Text;
    NextToken();
  }
  ParseIndexFieldList(entry);
  FIndexes.push_back(std::move(entry));
}

// index fields := "(" index field { "," index field } ")"
void TVDBDDLTableManipulation::ParseIndexFieldList(TVDBIndexEntry& entry) {
  if (!AtType(tktLeftParenthesis)) RaiseExpected(30226, u"(");
  do {
    // Steps onto a field name, from "(" in the first round. As the loop body runs before its
    // condition is tested, an empty list "()" is refused with 30274.
    ExpectNextToken(tkmNamesOrWord, 30274, FieldNameExpected);
    ParseIndexField(entry);
  } while (!AtType(tktRightParenthesis));
  NextToken();
}

// index field := name { ASC | DESC | CASE | NOCASE }
void TVDBDDLTableManipulation::ParseIndexField(TVDBIndexEntry& entry) {
  TVDBIndexField& field = entry.Columns.emplace_back();
  field.Name = FToken->Text;
  // Reads order and case words in any sequence until something else turns up, and leaves that
  // token current for the list loop. The later word wins: "a DESC ASC" is ascending.
  for (;;) {
    if (!NextToken()) RaiseEnd(30333);
    if (AtWord(rwAsc)) field.Descending = false;
    else if (AtWord(rwDesc)) field.Descending = true;
    else if (AtWord(rwCase)) field.CaseInsensitive = false;
    else if (AtWord(rwNoCase)) field.CaseInsensitive = true;
    else return;
  }
}

// ---- Statements ----------------------------------------------------------------------------------------------

// CREATE TABLE [IF NOT EXISTS] table-name column-list
void TVDBDDLCreateTable::Parse() {
  // Parsing starts with the token after CREATE TABLE current, so being at the end means nothing
  // was written after those words. DROP, ALTER and RENAME start the same way.
  if (AtEnd()) throw EVDBException::CreateNative(30249, u"Blank SQL command");
  if (AtWord(rwIf)) {
    NextToken();
    if (!AtWord(rwNot)) RaiseExpected(30486, u"NOT");
    NextToken();
    if (!AtWord(rwExists)) RaiseExpected(30487, u"EXISTS");
    NextToken();
    FIfNotExists = true;
  }
  ParseTableReference();
  ParseColumnList();
  // ParseColumnList stopped on ")", so one step is needed before the end check, which would
  // otherwise refuse the parenthesis itself.
  NextToken();
  CheckStatementEnd();
}

// DROP TABLE [IF EXISTS] table-name
void TVDBDDLDropTable::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30251, u"Blank SQL command");
  if (AtWord(rwIf)) {
    NextToken();
    if (!AtWord(rwExists)) RaiseExpected(30485, u"EXISTS");
    NextToken();
    FIfExists = true;
  }
  ParseTableReference();
  CheckStatementEnd();
}

// TRUNCATE [TABLE] table-name
void TVDBDDLTruncateTable::Parse() {
  // Unlike the other table statements this one starts on its own first word and has to step past
  // it, which also leaves room for the optional TABLE.
  if (!NextToken()) throw EVDBException::CreateNative(30490, u"Blank SQL command");
  if (AtWord(rwTable)) NextToken();
  ParseTableReference();
  CheckStatementEnd();
}

// ALTER TABLE table-name action
void TVDBDDLAlterTable::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30261, u"Blank SQL command");
  ParseTableReference();
  ParseAction();
}

// action := ADD column-list | DROP word names | MODIFY column-list | RENAME [COLUMN] old TO new | RENAME TO new
void TVDBDDLAlterTable::ParseAction() {
  // A token that is no reserved word gives 30253, while a reserved word that names no action gives
  // 30252 at the end of the chain. The text is the same, so the code tells the cases apart.
  if (!AtType(tktReservedWord)) RaiseFound(30253, ActionExpected);
  if (AtWord(rwAdd)) {
    FAction = aaAdd;
    NextToken();
    ParseColumnList();
  } else if (AtWord(rwDrop)) {
    FAction = aaDrop;
    NextToken(); // COLUMN, or whatever stands there
    // Two steps lead from DROP to the first name: in DROP COLUMN a, b the current token is now a.
    NextToken();
    ParseFieldNameList(FDropColumns);
  } else if (AtWord(rwModify)) {
    FAction = aaModify;
    NextToken();
    ParseColumnList();
  } else if (AtWord(rwRename)) {
    if (!NextToken()) RaiseEnd(30161);
    // TO directly after RENAME means the table itself is renamed. RENAME a TO b and RENAME COLUMN
    // a TO b both go to the column branch.
    if (AtWord(rwTo)) {
      FAction = aaRenameTo;
      if (!NextToken()) RaiseEnd(30161);
      FNewTableName = FToken->Text;
    } else {
      FAction = aaRenameColumn;
      ParseRenameColumn();
    }
  } else {
    RaiseFound(30252, ActionExpected);
  }
}

// rename column := [COLUMN] old TO new
void TVDBDDLAlterTable::ParseRenameColumn() {
  // COLUMN is taken as the optional keyword whenever it comes first, so a column of that name has
  // to be written after it: RENAME COLUMN column TO b.
  if (AtWord(rwColumn) && !NextToken()) RaiseEnd(30161);
  FOldColumnNames.push_back(FToken->Text);
  NextToken();
  if (!AtWord(rwTo)) RaiseExpected(30352, u"TO");
  if (!NextToken()) RaiseEnd(30161);
  FNewColumnNames.push_back(FToken->Text);
}

// RENAME [TABLE] table-name TO new
void TVDBDDLRenameTable::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30354, u"Blank SQL command");
  // Sets the same action as ALTER TABLE ... RENAME TO, so the inherited Execute does the work and
  // failures are reported with its code, 30265.
  FAction = aaRenameTo;
  ParseTableReference();
  if (!AtWord(rwTo)) RaiseExpected(30355, u"TO");
  if (!NextToken()) RaiseEnd(30161);
  FNewTableName = FToken->Text;
}

} // namespace qzr
