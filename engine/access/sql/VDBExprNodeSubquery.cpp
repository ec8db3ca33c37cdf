// The subquery node; see VDBExprNodeSubquery.h.
#include "engine/access/sql/VDBExprNodeSubquery.h"

#include "engine/access/VDBAOInterface.h"
#include "engine/access/sql/VDBLexer.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseDefs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace qzr {

namespace {

TVDBSubqueryParser& Parser() {
  static TVDBSubqueryParser parser;
  return parser;
}

bool Holds(uint8_t op, uint8_t code) { // code: value against the row, 0 equal, 1 less, 2 greater
  switch (op) {
  case eoEqual: return code == 0;
  case eoNotEqual: return code != 0;
  case eoGreater: return code == 2;
  case eoLess: return code == 1;
  case eoGreaterOrEqual: return code != 1;
  case eoLessOrEqual: return code != 2;
  }
  throw EVDBException::CreateNativeFmt(30117, u"Unknown operator: '%s'", {OperatorName(op).c_str()});
}

thread_local bool AnswersAllowed = false;

// While a node parses its copy of tokens: its map of nested answers and their reuse count (note 6).
thread_local void* NestedMap = nullptr;
thread_local int32_t* NestedReusedCount = nullptr;

// A value as part of a key: its type, whether it is null, and its bytes. Equal keys mean equal values;
// equal values stored differently only miss an answer.
void AppendKey(std::string& key, const TVDBVariant& value) {
  key += char(value.DataType());
  if (value.IsNull()) {
    key += '\0';
    return;
  }
  key += '\1';
  const int32_t size = std::max(value.Size(), 0);
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(reinterpret_cast<const char*>(value.Data()), size_t(size));
}

// Words whose value changes between runs of the same text.
bool ReadsClockOrChance(const std::vector<TToken>& tokens) {
  for (const TToken& t : tokens)
    if (t.Type == tktReservedWord &&
        (t.Code == 48 || t.Code == 49 || t.Code == 50 || t.Code == 243 || t.Code == 244 || t.Code == 277))
      return true; // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, SYSDATE, NOW, RAND
  return false;
}

} // namespace

TVDBSubqueryAnswersScope::TVDBSubqueryAnswersScope(bool allowed) : FSaved(AnswersAllowed) { AnswersAllowed = allowed; }
TVDBSubqueryAnswersScope::~TVDBSubqueryAnswersScope() { AnswersAllowed = FSaved; }
bool TVDBSubqueryAnswersScope::Allowed() { return AnswersAllowed; }

TVDBSubqueryStatement::~TVDBSubqueryStatement() = default;

TVDBNameScope::~TVDBNameScope() = default;

bool TVDBNameScope::RefuseAmbiguous(const UnicodeString& name) const {
  for (const TVDBNameScope* scope = this; scope; scope = scope->Enclosing.get()) {
    const int32_t n = scope->Count(name, UnicodeString());
    if (n > 1) throw EVDBException::CreateNativeFmt(10404, u"Ambiguous field reference to '%s'", {name.c_str()});
    if (n == 1) return true;
  }
  return false;
}

bool TVDBNameScope::Holds(const UnicodeString& name, const UnicodeString& table) const {
  for (const TVDBNameScope* scope = this; scope; scope = scope->Enclosing.get())
    if (scope->Count(name, table) > 0) return true;
  return false;
}

void TVDBNameScope::Reach(const UnicodeString& name, const UnicodeString& table) const {
  for (const TVDBNameScope* scope = this; scope; scope = scope->Enclosing.get()) {
    if (scope->Count(name, table) > 0) {
      // Once each: a correlated subquery is built again for every row.
      const std::pair<UnicodeString, UnicodeString> read{name, table};
      for (const TVDBNameScope* passed = this; passed != scope; passed = passed->Enclosing.get())
        if (std::find(passed->PastNames.begin(), passed->PastNames.end(), read) == passed->PastNames.end())
          passed->PastNames.push_back(read);
      return;
    }
  }
}

void GiveEnclosingNames(TVDBExprNode* node, const std::shared_ptr<const TVDBNameScope>& names) {
  if (!node) return;
  if (auto* subquery = dynamic_cast<TVDBExprNodeSubquery*>(node)) subquery->FEnclosingNames = names;
  for (const auto& o : node->Operands) GiveEnclosingNames(o.get(), names);
}

void SetSubqueryParser(TVDBSubqueryParser parser) { Parser() = std::move(parser); }

// The record a cursor evaluates its filter on, as the current row of an operator, so that the outer
// references of a subquery read it like any enclosing row.
class TVDBExprNodeSubquery::TRecordRow : public TVDBAOInterface {
public:
  TRecordRow(const TVDBExprFieldSource* source, const uint8_t* const* buffer, TVDBAOInterface* const* table)
      : FSource(source), FBuffer(buffer), FTable(table) {}

  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool, bool,
                     std::vector<int32_t>* found, bool) override {
    // A qualified name is this record's only when it names the table the record comes from: a column of a
    // row further out may have the same name.
    if (!tableName.empty() && (*FTable ? (*FTable)->FindFields(fieldName, tableName, false, true, nullptr, false) == 0
                                       : !FSource->AnswersTo(tableName)))
      return 0;
    const int32_t i = FSource->GetExprFieldDefs().IndexOfName(fieldName);
    if (i < 0) return 0;
    if (found) found->push_back(i);
    return 1;
  }
  UnicodeString GetLinkFieldName(int32_t link) override { return FSource->GetExprFieldDefs().GetDef(link).GetName(); }
  uint8_t GetFieldDataType(int32_t link) override { return FSource->GetExprFieldDefs().GetDef(link).AdvancedDataType; }
  int32_t GetFieldSize(int32_t link) override { return FSource->GetExprFieldDefs().GetDef(link).DataSize; }
  int32_t GetFieldPrecision(int32_t) override { return 0; }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool) override {
    value.SetNull();
    if (!*FBuffer) return;
    auto& field = FFields[link];
    if (!field) field = std::make_unique<TVDBExprNodeField>(FSource, UnicodeString(), GetLinkFieldName(link));
    field->SetRecordBuffer(*FBuffer, false);
    value.Assign(field->GetValue(), true);
  }
  void AddCondition(std::unique_ptr<TVDBSQLExpression>) override {
    throw EVDBException::CreateNative(30144, u"Search condition is not applicable");
  }

private:
  const TVDBExprFieldSource* FSource;                          // not owned
  const uint8_t* const* FBuffer;                               // the node's record buffer field
  TVDBAOInterface* const* FTable;                              // the node's operator of the record's table
  std::map<int32_t, std::unique_ptr<TVDBExprNodeField>> FFields; // one reader per column read
};

// The rows a nested subquery's outer references may read: the row of the operator its condition is bound to,
// then the row enclosing that operator's statement, and so on outwards. A name is looked for in the nearest
// row first, as the scoping of nested queries has it.
class TVDBExprNodeSubquery::TEnclosingRows : public TVDBAOInterface {
public:
  TEnclosingRows(TVDBAOInterface* inner, TVDBAOInterface* outer) : FRows{inner, outer} {}

  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden, bool countOnly,
                     std::vector<int32_t>* found, bool unhide) override {
    for (int32_t r = 0; r < 2; ++r) {
      std::vector<int32_t> links;
      const int32_t n = FRows[r]->FindFields(fieldName, tableName, skipHidden, countOnly, &links, unhide);
      if (n <= 0) continue;
      if (found)
        for (int32_t link : links) found->push_back(link + r * kOuterLinks);
      return n;
    }
    return 0;
  }
  UnicodeString GetLinkFieldName(int32_t link) override { return Row(link)->GetLinkFieldName(Local(link)); }
  uint8_t GetFieldDataType(int32_t link) override { return Row(link)->GetFieldDataType(Local(link)); }
  int32_t GetFieldSize(int32_t link) override { return Row(link)->GetFieldSize(Local(link)); }
  int32_t GetFieldPrecision(int32_t link) override { return Row(link)->GetFieldPrecision(Local(link)); }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) override {
    Row(link)->GetFieldValue(value, Local(link), allowHidden);
  }
  void AddCondition(std::unique_ptr<TVDBSQLExpression>) override {
    throw EVDBException::CreateNative(30144, u"Search condition is not applicable");
  }
  bool Holds(TVDBAOInterface* inner, TVDBAOInterface* outer) const { return FRows[0] == inner && FRows[1] == outer; }

private:
  // Links of the outer row are numbered from here. The outer row may itself be rows enclosing each other,
  // whose own outer links lie further up: a link leaves this level by subtracting, so the deeper levels keep
  // their offsets (64 levels of nesting stay well inside the range).
  static constexpr int32_t kOuterLinks = 1 << 24;
  TVDBAOInterface* Row(int32_t link) const { return FRows[link >= kOuterLinks ? 1 : 0]; }
  static int32_t Local(int32_t link) { return link >= kOuterLinks ? link - kOuterLinks : link; }
  TVDBAOInterface* FRows[2]; // not owned
};

// The enclosing row as a correlated run sees it, noting each column the run reads and its value.
class TVDBExprNodeSubquery::TReadRecorder : public TVDBAOForwardingRow {
public:
  void Start(TVDBAOInterface* row) {
    FRow = row;
    Reads.clear();
    Key.clear();
    FValues.clear();
  }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) override {
    // The row stays put while the run lasts: a column read again (for every row the run scans) has the
    // value it had, and is not fetched through the enclosing operators again.
    const std::pair<int32_t, bool> read{link, allowHidden};
    const auto it = std::find(Reads.begin(), Reads.end(), read);
    if (it != Reads.end()) {
      value.Assign(*FValues[size_t(it - Reads.begin())], true);
      return;
    }
    FRow->GetFieldValue(value, link, allowHidden);
    Reads.push_back(read);
    AppendKey(Key, value);
    FValues.push_back(std::make_unique<TVDBVariant>());
    FValues.back()->Assign(value, true);
  }
  bool IsGroupBy() const override { return FRow->IsGroupBy(); }
  bool IsOuterJoin() const override { return FRow->IsOuterJoin(); }
  TVDBAOInterface* GetLeft() const override { return FRow->GetLeft(); }
  TVDBAOInterface* GetRight() const override { return FRow->GetRight(); }
  void AddCondition(std::unique_ptr<TVDBSQLExpression> condition) override { FRow->AddCondition(std::move(condition)); }

  std::vector<std::pair<int32_t, bool>> Reads; // (link, allowHidden), first reads in order
  std::string Key;                             // their values

private:
  std::vector<std::unique_ptr<TVDBVariant>> FValues; // the value of each of Reads
};

TVDBAOInterface* TVDBExprNodeSubquery::Enclosing(TVDBAOInterface* op, TVDBAOInterface* outerOperator) {
  if (!op || !outerOperator || op == outerOperator) return op ? op : outerOperator;
  if (!FEnclosing || !FEnclosing->Holds(op, outerOperator)) FEnclosing = std::make_unique<TEnclosingRows>(op, outerOperator);
  return FEnclosing.get();
}

TVDBExprNodeSubquery::TVDBExprNodeSubquery(bool singleColumn, TVDBLexer& lexer, TVDBSQLQueryInfo* query,
                                           bool singleRow, int32_t depth, int32_t knownEnd)
    : TVDBExprNodeRows(eoNone, true, false), FSingleColumn(singleColumn), FSingleRow(singleRow), FQuery(query),
      FDepth(depth), FLastProbe(std::make_unique<TVDBVariant>()) {
  if (!Parser()) throw EVDBException::CreateNative(30035, u"Not implemented yet");
  const int32_t start = lexer.GetPosition();
  if (knownEnd >= 0) lexer.SetPosition(knownEnd);
  else FParsed = Parser()(lexer, query, depth); // checks the text and moves past it
  const int32_t end = lexer.GetPosition();
  FTokens = std::make_unique<TVDBLexer>(UnicodeString(), true, nullptr);
  FTokens->AddCommand();
  if (start >= 0 && end > start) FTokens->AddTokens(lexer.CurrentTokens(), size_t(start), size_t(end));
  // Every later statement is parsed from this copy, a correlated one once per enclosing row: its literals
  // are made once for all of them.
  FTokens->ShareLiterals();
  FAnswersAllowed = TVDBSubqueryAnswersScope::Allowed() && !ReadsClockOrChance(FTokens->CurrentTokens());
  if (FAnswersAllowed && NestedMap && start >= 0) {
    FNestedStore = static_cast<std::unordered_map<int32_t, TNestedAnswer>*>(NestedMap);
    FNestedStoreReused = NestedReusedCount;
    FNestedPlace = start;
    TakeNestedAnswer();
  }
}

// Sets the node whose tokens are parsed for as long as it lives; scopes nest.
class TVDBExprNodeSubquery::TNestedScope {
public:
  explicit TNestedScope(TVDBExprNodeSubquery& node) : FSavedMap(NestedMap), FSavedCount(NestedReusedCount) {
    NestedMap = &node.FNested;
    NestedReusedCount = &node.FNestedReused;
  }
  ~TNestedScope() {
    NestedMap = FSavedMap;
    NestedReusedCount = FSavedCount;
  }
  TNestedScope(const TNestedScope&) = delete;
  TNestedScope& operator=(const TNestedScope&) = delete;

private:
  void* FSavedMap;
  int32_t* FSavedCount;
};

bool TVDBExprNodeSubquery::TakeNestedAnswer() {
  const auto it = FNestedStore->find(FNestedPlace);
  if (it == FNestedStore->end()) return false;
  const TNestedAnswer& a = it->second;
  if (a.Scalar) {
    FKeptScalar = std::make_unique<TVDBVariant>();
    FKeptScalar->Assign(*a.Scalar, true);
  }
  FKeptHasRows = a.HasRows;
  FNestedAlone = true;
  if (FNestedStoreReused) ++*FNestedStoreReused;
  return true;
}

void TVDBExprNodeSubquery::LeaveNestedAnswer() {
  if (!FNestedStore || !FStatement || !FRan || FCorrelated) return;
  TNestedAnswer& a = (*FNestedStore)[FNestedPlace];
  if (FKeptScalar && !a.Scalar) {
    a.Scalar = std::make_unique<TVDBVariant>();
    a.Scalar->Assign(*FKeptScalar, true);
  }
  if (FKeptHasRows >= 0) a.HasRows = FKeptHasRows;
  a.DataType = FStatement->GetDataType(0);
  a.DataSize = FStatement->GetDataSize(0);
}

void TVDBExprNodeSubquery::ReleaseStatement() {
  if (!FStatement || !FRan || FCorrelated) return;
  FKeptType = FStatement->GetDataType(0);
  FKeptSize = FStatement->GetDataSize(0);
  FTypeKept = true;
  FAloneTried = true;
  FStatement.reset();
  FParsed.reset();
}

TVDBExprNodeSubquery::~TVDBExprNodeSubquery() = default;

std::unique_ptr<TVDBSubqueryStatement> TVDBExprNodeSubquery::NewStatement() {
  std::unique_ptr<TVDBSubqueryStatement> s;
  if (FParsed) {
    s = std::move(FParsed);
  } else {
    FTokens->SetPosition(0);
    // The subqueries inside keep answers as this one may: within a statement that changes nothing.
    TVDBSubqueryAnswersScope scope(FAnswersAllowed);
    TNestedScope nested(*this);
    s = Parser()(*FTokens, FQuery, FDepth);
  }
  s->SetEnclosingNames(FEnclosingNames);
  return s;
}

std::string TVDBExprNodeSubquery::Question(char kind, const TVDBVariant* probe, uint8_t op, uint8_t quantifier) {
  std::string key{kind, char(op), char(quantifier)};
  if (probe) AppendKey(key, *probe);
  return key;
}

const TVDBExprNodeSubquery::TAnswer* TVDBExprNodeSubquery::KeptAnswer(const std::string& prefix) {
  if (!KeepsAnswers() || !FAnswerLinksKnown) return nullptr;
  TVDBAOInterface* row = OuterRow();
  if (row != FAnswerRow) return nullptr;
  std::string key = prefix;
  TVDBVariant v;
  for (const auto& [link, allowHidden] : FAnswerLinks) {
    row->GetFieldValue(v, link, allowHidden);
    AppendKey(key, v);
  }
  const auto it = FAnswers.find(key);
  if (it == FAnswers.end()) return nullptr;
  ++Reused;
  return &it->second;
}

void TVDBExprNodeSubquery::KeepAnswer(const std::string& prefix, TAnswer answer) {
  if (!FRecorded || !KeepsAnswers()) return;
  FRecorded = false;
  TVDBAOInterface* row = OuterRow();
  if (!FAnswerLinksKnown) {
    FAnswerLinks = FRecorder->Reads;
    FAnswerRow = row;
    FAnswerLinksKnown = true;
  } else if (FRecorder->Reads != FAnswerLinks || row != FAnswerRow) {
    // Rows that read different columns (or another row altogether): a key of some columns tells nothing.
    FAnswersAllowed = false;
    FAnswers.clear();
    return;
  }
  // What the answers of one subquery may hold; past it, rows run as they come.
  constexpr size_t kMaxAnswers = 4096, kMaxAnswerBytes = size_t(4) << 20;
  const size_t bytes = prefix.size() + FRecorder->Key.size() + sizeof(TAnswer) +
                       (answer.Value ? sizeof(TVDBVariant) + size_t(std::max(answer.Value->Size(), 0)) : 0);
  if (FAnswers.size() >= kMaxAnswers || FAnswerBytes + bytes > kMaxAnswerBytes) return;
  if (FAnswers.emplace(prefix + FRecorder->Key, std::move(answer)).second) FAnswerBytes += bytes;
}

TVDBAOInterface* TVDBExprNodeSubquery::OuterRow() {
  if (!FCursorBound) return Enclosing(FOuterOperator, FFurtherOut);
  if (!FOuterCursor) return FFurtherOut;
  if (!FRecordRow) FRecordRow = std::make_unique<TRecordRow>(FOuterCursor, &FOuterRecordBuffer, &FCursorTable);
  return Enclosing(FRecordRow.get(), FFurtherOut);
}

bool TVDBExprNodeSubquery::LearnAlone() {
  if (FTypeKept || FStatement) return true;
  if (FCorrelated || FAloneTried) return false;
  FAloneTried = true;
  auto s = NewStatement();
  try {
    if (!BuildsAlone(*s)) {
      FCorrelated = true;
      return false;
    }
  } catch (const Exception&) {
    return false;
  }
  FKeptType = s->GetDataType(0);
  FKeptSize = s->GetDataSize(0);
  FTypeKept = true;
  return true;
}

template <typename F> auto TVDBExprNodeSubquery::RunSubquery(F action) {
  if (FStatement && FRan) return action(*FStatement); // uncorrelated: the rows of the first run
  auto check = [&](TVDBSubqueryStatement& s) {
    if (FSingleColumn && s.FieldCount() != 1)
      throw EVDBException::CreateNativeFmt(20246, u"Subquery must have only one result field, but subquery's FieldCount=%d",
                                           {s.FieldCount()});
    if (FSingleRow) {
      s.First();
      if (s.Eof()) throw EVDBException::CreateNative(20249, u"Subquery must have one row, but it contains 0 rows");
      s.Next();
      if (!s.Eof()) throw EVDBException::CreateNative(20247, u"Subquery must have only one row");
    }
  };
  if (!FCorrelated) {
    // Built alone while the query was planned, or now.
    std::unique_ptr<TVDBSubqueryStatement> s = std::move(FStatement);
    if (!s) {
      s = NewStatement();
      if (!BuildsAlone(*s)) s.reset();
    }
    if (s) {
      s->Run();
      ++Runs;
      check(*s);
      FStatement = std::move(s);
      FRan = true;
      return action(*FStatement);
    }
    FCorrelated = true;
  }
  // Correlated: built and run for the current outer row; the statement goes with this evaluation, also when
  // it fails.
  auto s = NewStatement();
  TVDBAOInterface* outer = OuterRow();
  FRecorded = KeepsAnswers() && outer;
  if (FRecorded) {
    if (!FRecorder) FRecorder = std::make_unique<TReadRecorder>();
    FRecorder->Start(outer);
    outer = FRecorder.get();
  }
  s->Build(outer, false);
  s->Run();
  ++Runs;
  check(*s);
  return action(*s);
}

template <typename F> bool TVDBExprNodeSubquery::FirstColumnStops(TVDBSubqueryStatement& s, F stop, bool pastKept) {
  TVDBVariant row;
  if (FCorrelated || !FRan) {
    for (s.First(); !s.Eof(); s.Next()) {
      s.GetValue(row, 0);
      if (stop(row)) return true;
    }
    return false;
  }
  // The uncorrelated rows: the kept ones first, then (when not all are kept) the rest read again.
  if (!pastKept)
    for (const auto& kept : FKeptColumn)
      if (stop(*kept)) return true;
  if (FColumnComplete) return false;
  s.First();
  for (size_t i = 0; i < FKeptRows && !s.Eof(); ++i) s.Next();
  for (; !s.Eof(); s.Next()) {
    s.GetValue(row, 0);
    if (!FColumnCapped) KeepColumnValue(row);
    if (stop(row)) return true;
  }
  FColumnComplete = !FColumnCapped;
  return false;
}

namespace {

size_t BytesHash(const TVDBVariant& v) {
  const size_t size = v.IsNull() ? 0 : size_t(std::max(v.Size(), 0));
  const size_t bytes = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(v.Data()), size));
  return bytes ^ (size_t(v.DataType()) << 1) ^ size_t(v.IsNull());
}

bool SameBytes(const TVDBVariant& a, const TVDBVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull() && a.DataType() == b.DataType();
  return a.DataType() == b.DataType() && a.Size() == b.Size() &&
         (a.Size() <= 0 || std::memcmp(a.Data(), b.Data(), size_t(a.Size())) == 0);
}

// The types whose equal values read the same UTF-16 text in every comparison with each other: texts of
// variable length, 8-bit or wide (fixed texts and CLOBs convert with rules of their own).
bool LooksUpByText(const TVDBVariant& v) { return v.DataType() == bftString || v.DataType() == bftWideString; }

// The hash of the UTF-16 text a comparison reads of a text value.
size_t TextHash(const TVDBVariant& v) {
  TVDBKnownText text;
  text.Read(v.Data(), v.Size(), v.DataType());
  return std::hash<std::u16string_view>()(text.Wide());
}

} // namespace

void TVDBExprNodeSubquery::KeepColumn(TVDBSubqueryStatement& s) {
  if (FColumnComplete || FColumnCapped) return;
  s.First();
  for (size_t i = 0; i < FKeptRows && !s.Eof(); ++i) s.Next();
  TVDBVariant row;
  for (; !s.Eof(); s.Next()) {
    s.GetValue(row, 0);
    KeepColumnValue(row);
    if (FColumnCapped) return;
  }
  FColumnComplete = true;
}

void TVDBExprNodeSubquery::KeepColumnValue(const TVDBVariant& row) {
  // What an IN list over a large table may keep in memory; its further rows are read at every probe.
  constexpr size_t kMaxKeptValues = 16384, kMaxKeptBytes = size_t(4) << 20;
  // Equal values answer every comparison alike: a column of one long value many times over is kept once.
  const size_t hash = BytesHash(row);
  const auto [first, last] = FKeptByBytes.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (SameBytes(*FKeptColumn[it->second], row)) {
      ++FKeptRows;
      return;
    }
  const size_t bytes = size_t(std::max(row.Size(), 0));
  if (FKeptColumn.size() >= kMaxKeptValues || FKeptColumnBytes + bytes > kMaxKeptBytes) {
    FColumnCapped = true;
    return;
  }
  const size_t index = FKeptColumn.size();
  FKeptColumn.push_back(std::make_unique<TVDBVariant>());
  FKeptColumn.back()->Assign(row, true);
  FKeptColumnBytes += bytes + sizeof(TVDBVariant);
  FKeptByBytes.emplace(hash, index);
  ++FKeptRows;
  if (row.IsNull()) FKeptNull = true;
  else if (!LooksUpByText(row)) FKeptByTextUsable = false;
  if (FKeptByTextUsable && !row.IsNull()) FKeptByText.emplace(TextHash(row), index);
}

bool TVDBExprNodeSubquery::FindKept(const TVDBVariant& value, bool& found) {
  found = false;
  if (!FKeptByTextUsable || (!value.IsNull() && !LooksUpByText(value))) return false;
  if (value.IsNull()) {
    found = FKeptNull; // a null finds a null, whatever the types (note 7)
    return true;
  }
  const auto [first, last] = FKeptByText.equal_range(TextHash(value));
  for (auto it = first; it != last && !found; ++it) {
    ++Compared;
    found = value.CompareWith(*FKeptColumn[it->second], false, false, false) == 0;
  }
  return true;
}

TVDBVariant& TVDBExprNodeSubquery::GetValue() {
  if (FKeptScalar) {
    Value.Assign(*FKeptScalar, true);
    return Value;
  }
  const std::string question = KeepsAnswers() ? Question('S', nullptr) : std::string();
  if (const TAnswer* kept = KeptAnswer(question)) {
    Value.Assign(*kept->Value, true);
    return Value;
  }
  RunSubquery([&](TVDBSubqueryStatement& s) {
    s.First();
    if (s.Eof()) {
      Value.SetNull();
      return 0;
    }
    TVDBVariant v;
    s.GetValue(v, 0);
    Value.Assign(v, true);
    return 0;
  });
  if (FRan && !FCorrelated) {
    FKeptScalar = std::make_unique<TVDBVariant>();
    FKeptScalar->Assign(Value, true);
    LeaveNestedAnswer();
    ReleaseStatement();
  } else if (FRecorded) {
    TAnswer answer;
    answer.Value = std::make_unique<TVDBVariant>();
    answer.Value->Assign(Value, true);
    KeepAnswer(Question('S', nullptr), std::move(answer));
  }
  return Value;
}

void TVDBExprNodeSubquery::EvaluateRow() {
  RunSubquery([&](TVDBSubqueryStatement& s) {
    const size_t n = size_t(s.FieldCount());
    FRowValues.resize(n);
    for (auto& v : FRowValues)
      if (!v) v = std::make_unique<TVDBVariant>();
    s.First();
    for (size_t i = 0; i < n; ++i) {
      if (s.Eof()) {
        FRowValues[i]->SetNull();
        continue;
      }
      TVDBVariant v;
      s.GetValue(v, int32_t(i));
      FRowValues[i]->Assign(v, true);
    }
    return 0;
  });
}

TVDBVariant* TVDBExprNodeSubquery::GetRowValue(int32_t i) {
  return i >= 0 && size_t(i) < FRowValues.size() ? FRowValues[size_t(i)].get() : nullptr;
}

bool TVDBExprNodeSubquery::HasRows() {
  if (FKeptHasRows >= 0) return FKeptHasRows != 0;
  const std::string question = KeepsAnswers() ? Question('E', nullptr) : std::string();
  if (const TAnswer* kept = KeptAnswer(question)) return kept->Flag;
  const bool has = RunSubquery([](TVDBSubqueryStatement& s) {
    s.First();
    return !s.Eof();
  });
  if (FRan && !FCorrelated) {
    FKeptHasRows = has ? 1 : 0;
    LeaveNestedAnswer();
    ReleaseStatement();
  } else if (FRecorded) KeepAnswer(Question('E', nullptr), TAnswer{has, nullptr});
  return has;
}

bool TVDBExprNodeSubquery::IsInResult(const TVDBVariant& value) {
  if (FStatement && FRan && FCacheValid && value.IsNull() == FLastProbe->IsNull() &&
      value.CompareWith(*FLastProbe, false, false, false) == 0)
    return FLastInResult;
  const std::string question = KeepsAnswers() ? Question('I', &value) : std::string();
  if (const TAnswer* kept = KeptAnswer(question)) return kept->Flag;
  const bool found = RunSubquery([&](TVDBSubqueryStatement& s) {
    ++Probes;
    // The kept values of an uncorrelated column are looked up, not compared one by one; the rows past them,
    // when they are not all kept, are read as they come.
    bool kept = false, looked = false;
    if (!FCorrelated && FRan) {
      KeepColumn(s);
      looked = FindKept(value, kept);
    }
    if (kept) return true;
    if (looked && FColumnComplete) return false;
    return FirstColumnStops(
        s,
        [&](const TVDBVariant& row) {
          ++Compared;
          return value.CompareWith(row, false, false, false) == 0;
        },
        looked);
  });
  if (FRecorded) KeepAnswer(Question('I', &value), TAnswer{found, nullptr});
  if (!FCorrelated) {
    FLastProbe->Assign(value, true);
    FLastInResult = found;
    FCacheValid = true;
  }
  return found;
}

bool TVDBExprNodeSubquery::CompareQuantified(uint8_t op, uint8_t quantifier, const TVDBVariant& value) {
  const std::string question = KeepsAnswers() ? Question('Q', &value, op, quantifier) : std::string();
  if (const TAnswer* kept = KeptAnswer(question)) return kept->Flag;
  const bool holds = RunSubquery([&](TVDBSubqueryStatement& s) {
    // ANY stops at the first row that holds, ALL at the first that does not; over no rows ALL holds and ANY
    // does not.
    const bool stopped = FirstColumnStops(s, [&](const TVDBVariant& row) {
      ++Compared;
      const bool holds = Holds(op, value.CompareWith(row, false, false, false));
      return (quantifier == 2 && holds) || (quantifier == 1 && !holds);
    });
    return stopped ? quantifier == 2 : quantifier == 1;
  });
  if (FRecorded) KeepAnswer(Question('Q', &value, op, quantifier), TAnswer{holds, nullptr});
  return holds;
}

void TVDBExprNodeSubquery::BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                                           const TVDBExprFieldSource*) {
  if (outerOperator) FFurtherOut = outerOperator;
  FOuterOperator = op;
  FCursorBound = false;
  FColumnTypeKnown = false;
}

void TVDBExprNodeSubquery::BindToCursor(const TVDBExprFieldSource* source, TVDBAOInterface*,
                                        const TVDBExprFieldSource*) {
  FOuterCursor = source;
  FCursorBound = true;
  FColumnTypeKnown = false;
  FRecordRow.reset();
  FOuterRecordBuffer = source ? source->GetExprRecordBuffer() : nullptr;
}

void TVDBExprNodeSubquery::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  if (!outer) FOuterRecordBuffer = buffer;
}

uint8_t TVDBExprNodeSubquery::GetDataType() {
  if (FTypeKept && !FStatement) return FKeptType;
  if (FNestedAlone && !FStatement) return (*FNestedStore)[FNestedPlace].DataType;
  if (FStatement) return FStatement->GetDataType(0);
  if (LearnAlone()) return FKeptType;
  LearnColumnType();
  return FColumnType;
}

int32_t TVDBExprNodeSubquery::GetDataSize() {
  if (FTypeKept && !FStatement) return FKeptSize;
  if (FNestedAlone && !FStatement) return (*FNestedStore)[FNestedPlace].DataSize;
  if (FStatement) return FStatement->GetDataSize(0);
  if (LearnAlone()) return FKeptSize;
  LearnColumnType();
  return FColumnSize;
}

void TVDBExprNodeSubquery::LearnColumnType() {
  if (FColumnTypeKnown) return;
  auto s = NewStatement();
  s->Build(OuterRow(), true);
  FColumnType = s->GetDataType(0);
  FColumnSize = s->GetDataSize(0);
  FColumnTypeKnown = true;
}

bool TVDBExprNodeSubquery::CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool,
                                     const TVDBExprFieldSource*) {
  // What refers to nothing outside binds anywhere.
  if (FNestedAlone || LearnAlone()) return true;
  if (outerOperator) FFurtherOut = outerOperator;
  FColumnTypeKnown = false;
  auto s = NewStatement();
  if (!op && !FFurtherOut) return BuildsAlone(*s);
  const bool binds = s->Build(Enclosing(op, FFurtherOut), true);
  if (binds) FCursorTable = op; // where the condition goes: a base table's filter reads that table's record
  return binds;
}

bool TVDBExprNodeSubquery::BuildsAlone(TVDBSubqueryStatement& s) {
  try {
    return s.Build(nullptr, true);
  } catch (const EVDBException& e) {
    // A select list that reads a column of the enclosing row cannot be built without it: the subquery is
    // correlated, and the column is looked for again when it runs against that row.
    if (e.NativeError() == 30197) return false;
    throw;
  }
}

} // namespace qzr
