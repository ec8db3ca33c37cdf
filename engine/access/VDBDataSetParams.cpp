// The parameter list and its SQL parser; see VDBDataSetParams.h.
#include "engine/access/VDBDataSetParams.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

namespace qzr {

namespace {

// Compares names without regard to case, but folds only a-z, by subtracting 32 ('a' 97 becomes 'A'
// 65). Accented and other non-ASCII letters must match exactly.
bool SameName(const UnicodeString& a, const UnicodeString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IsLiteralChar(char16_t c) { return c == u'\'' || c == u'"'; }
bool IsNameDelimiter(char16_t c) {
  return c == u' ' || c == u',' || c == u';' || c == u')' || c == u'\r' || c == u'\n' || c == u'\t';
}

} // namespace

// Takes over type and value from a field but leaves Name alone. A null field still sets DataType
// and marks the parameter bound, so null counts as a supplied value.
void TParam::AssignField(TField& field) {
  DataType = field.DataType;
  if (field.IsNull()) {
    Value = TVariant::Null();
  } else if (field.IsBlob() || field.DataType == ftBytes || field.DataType == ftVarBytes) {
    std::vector<uint8_t> bytes = field.AsBytes();
    // Binary data travels as a string with one char per byte; the length comes from the iterators,
    // so embedded zero bytes survive.
    Value = TVariant::FromString(AnsiString(bytes.begin(), bytes.end()));
  } else {
    Value = field.AsVariant();
  }
  Bound = true;
}

// Unlike AssignField and SetValue, this copies Name and the Bound state too.
void TParam::Assign(const TParam& other) {
  if (&other == this) return;
  Name = other.Name;
  DataType = other.DataType;
  Value = other.Value;
  Bound = other.Bound;
}

// Although the method is const, the parameter it returns can be modified. A bad index raises
// EListError.
TParam& TParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return *FItems[size_t(index)];
}

namespace {

TFieldType FieldTypeOfVariant(uint16_t varType) {
  // The mask strips modifier flags, leaving the base type. Null and unlisted types end up as
  // ftUnknown.
  switch (varType & varTypeMask) {
  case varSmallint:
  case varShortInt:
  case varByte: return ftSmallint;
  case varWord: return ftWord;
  case varInteger:
  case varLongWord: return ftInteger;
  case varInt64:
  case varUInt64: return ftLargeint;
  case varSingle:
  case varDouble: return ftFloat;
  case varCurrency: return ftCurrency;
  case varDate: return ftDateTime;
  case varBoolean: return ftBoolean;
  case varString: return ftString;
  case varOleStr:
  case varUString: return ftWideString;
  default: return ftUnknown;
  }
}

} // namespace

void TParam::SetValue(const TVariant& value) {
  Value = value;
  Bound = true;
  // A type that is already known wins over the value's own. A null value leaves ftUnknown in
  // place, so a later typed value can still settle it.
  if (DataType == ftUnknown) DataType = FieldTypeOfVariant(value.VarType());
}

// Does not check for duplicates; ParseSQL calls FindParam first for that. Each parameter has its
// own allocation, so references returned here stay valid as the list grows.
TParam& TParams::Add(const UnicodeString& name) {
  FItems.push_back(std::make_unique<TParam>());
  FItems.back()->Name = name;
  return *FItems.back();
}

// Returns the first match, or null when there is none; ParamByName turns that null into an
// exception.
TParam* TParams::FindParam(const UnicodeString& name) const {
  for (const auto& p : FItems)
    if (SameName(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const UnicodeString& name) const {
  TParam* p = FindParam(name);
  if (!p) throw EDatabaseError(Format(u"Parameter '%s' not found", {name}));
  return *p;
}

// Matches by name, not position. Source parameters with no counterpart are ignored, and parameters
// here that the source lacks keep their values.
void TParams::AssignValues(const TParams& other) {
  for (const auto& source : other.FItems)
    if (TParam* p = FindParam(source->Name)) {
      p->DataType = source->DataType;
      p->Value = source->Value;
      p->Bound = source->Bound;
    }
}

void TParams::Assign(const TParams& other) {
  // Without this test, clearing the list would also empty the source.
  if (&other == this) return;
  FItems.clear();
  for (const auto& source : other.FItems) Add(source->Name).Assign(*source);
}

// Compares order, names (case-sensitive here), data types and variant types, but not the values'
// contents or Bound.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    const TParam& a = Items(i);
    const TParam& b = other.Items(i);
    if (a.Name != b.Name || a.DataType != b.DataType || a.Value.VarType() != b.Value.VarType()) return false;
  }
  return true;
}

// Returns the SQL with each parameter replaced by '?'. With doCreate, "a = :id or b = :ID" gives
// "a = ? or b = ?" and one new parameter, id, since the lookup ignores case. Existing parameters
// are kept.
UnicodeString TParams::ParseSQL(const UnicodeString& sql, bool doCreate) {
  UnicodeString out;
  bool literal = false;
  size_t pos = 0;
  const size_t n = sql.size();
  while (pos < n) {
    const char16_t c = sql[pos];
    const char16_t next = pos + 1 < n ? sql[pos + 1] : u'\0';
    // A doubled colon outside quotes is an escape for one plain colon. It must be tested before
    // the parameter case, which would otherwise consume it.
    if (c == u':' && !literal && next == u':') {
      out += u':';
      pos += 2;
      continue;
    }
    if (c == u':' && !literal) {
      // Brackets right after the colon enclose a name, blanks and all, as the SQL lexer reads it.
      if (next == u'[') {
        const size_t close = sql.find(u']', pos + 2);
        const size_t end = close == UnicodeString::npos ? n : close + 1;
        // For ":[Order No]" at pos 0, close is 10, so the name is the 8 characters from index 2.
        // Without a closing bracket the name takes the rest of the text.
        const UnicodeString name = sql.substr(pos + 2, (close == UnicodeString::npos ? n : close) - pos - 2);
        if (doCreate && !name.empty() && !FindParam(name)) Add(name);
        out += u'?';
        pos = end;
        continue;
      }
      // The name runs to a delimiter outside quotes; quotes right after the colon enclose it.
      size_t end = pos + 1;
      bool quoted = false;
      bool inQuote = false;
      while (end < n && (inQuote || !IsNameDelimiter(sql[end]))) {
        if (IsLiteralChar(sql[end])) {
          inQuote = !inQuote;
          // Only a quote directly after the colon marks the name as enclosed and due for
          // stripping.
          if (end == pos + 1) quoted = true;
        }
        ++end;
      }
      UnicodeString name = sql.substr(pos + 1, end - pos - 1);
      // The size test keeps a lone quote from counting as both opening and closing. An unclosed
      // name loses only its opening quote.
      if (quoted && name.size() >= 2 && IsLiteralChar(name.back())) name = name.substr(1, name.size() - 2);
      else if (quoted) name = name.substr(1);
      if (doCreate && !name.empty() && !FindParam(name)) Add(name);
      out += u'?';
      pos = end;
      continue;
    }
    // Colons inside quotes, as in '10:30', are copied unchanged. A doubled quote flips the flag
    // twice and so leaves the state as it was.
    if (IsLiteralChar(c)) literal = !literal;
    out += c;
    ++pos;
  }
  return out;
}

// Returns the table of a single-table SELECT, or an empty string when the statement is not a
// SELECT, has no FROM, reads from a subquery or names several tables.
UnicodeString GetTableNameFromSQL(const UnicodeString& sql) {
  // Words of the text outside quotes, upper-cased for the keyword tests.
  std::vector<UnicodeString> words;
  size_t i = 0;
  while (i < sql.size()) {
    const char16_t c = sql[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
      continue;
    }
    if (c == u',' || c == u';' || c == u'(' || c == u')') {
      words.push_back(UnicodeString(1, c));
      ++i;
      continue;
    }
    size_t end = i;
    if (c == u'"' || c == u'[' || c == u'`') {
      const char16_t close = c == u'[' ? u']' : c;
      end = sql.find(close, i + 1);
      end = end == UnicodeString::npos ? sql.size() : end + 1;
      // Drops the delimiters: "[My Table]" at i = 0 has end 10, so 10 - 0 - 2 = 8 characters
      // remain. Only 1 is subtracted when the closing mark is missing.
      words.push_back(sql.substr(i + 1, end - i - (end <= sql.size() && sql[end - 1] == close ? 2 : 1)));
      i = end;
      continue;
    }
    while (end < sql.size() && sql[end] != u' ' && sql[end] != u'\t' && sql[end] != u'\r' && sql[end] != u'\n' &&
           sql[end] != u',' && sql[end] != u';' && sql[end] != u'(' && sql[end] != u')')
      ++end;
    words.push_back(sql.substr(i, end - i));
    i = end;
  }
  auto upper = [](const UnicodeString& w) {
    UnicodeString u = w;
    for (char16_t& ch : u)
      if (ch >= u'a' && ch <= u'z') ch = char16_t(ch - 32);
    return u;
  };
  if (words.empty() || upper(words[0]) != u"SELECT") return {};
  for (size_t w = 1; w < words.size(); ++w) {
    if (upper(words[w]) != u"FROM") continue;
    if (w + 1 >= words.size() || words[w + 1] == u"(") return {};
    const UnicodeString table = words[w + 1];
    // A second table (a comma or a join) makes the result not one table's.
    for (size_t k = w + 2; k < words.size(); ++k) {
      const UnicodeString u = upper(words[k]);
      if (u == u"," || u == u"JOIN") return {};
      // Stopping here keeps later commas, as in "ORDER BY a, b", from being taken for a second
      // table.
      if (u == u"WHERE" || u == u"ORDER" || u == u"GROUP" || u == u";") break;
    }
    return table;
  }
  return {};
}

} // namespace qzr
