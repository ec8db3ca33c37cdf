// The SQL lexer; see VDBLexer.h.
#include "engine/access/sql/VDBLexer.h"

#include "engine/access/expr/VDBSharedLiteral.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <string>
#include <unordered_map>

namespace qzr {

namespace {

UnicodeString AsciiUpper(std::u16string_view s) {
  UnicodeString r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return r;
}

// Reserved words are short upper-case texts: a plain multiplicative hash spreads them well enough and costs
// far less than the library's byte hash.
struct TWordHash {
  size_t operator()(std::u16string_view s) const noexcept {
    size_t h = s.size();
    for (char16_t c : s) h = h * 31 + c;
    return h;
  }
};
using TWordIndex = std::unordered_map<std::u16string_view, int32_t, TWordHash>;

// Keyed by views of the table's own (static) texts, so that a word is looked up without a copy.
const TWordIndex& WordIndex() {
  static const auto* index = [] {
    auto* m = new TWordIndex();
    for (int32_t i = 0; i < SQLReservedWordCount; ++i) m->emplace(SQLReservedWords[i], i);
    return m;
  }();
  return *index;
}

// The length of the longest reserved word: a longer word is none, and a shorter one is upper-cased in place.
size_t LongestReservedWord() {
  static const size_t longest = [] {
    size_t n = 0;
    for (int32_t i = 0; i < SQLReservedWordCount; ++i) n = std::max(n, std::u16string_view(SQLReservedWords[i]).size());
    return n;
  }();
  return longest;
}

UnicodeString Decimal(int32_t v) {
  UnicodeString s;
  for (char ch : std::to_string(v)) s += char16_t(ch);
  return s;
}

bool IsBlank(char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n' || c == u' '; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The token room of the last lexer that ended on this thread, kept empty for the next one: a statement's
// list is 1 KB or more, and a request that large makes the allocator sweep its small free blocks first, on
// every statement. Only rooms of a usual size are kept.
constexpr size_t kMostKeptTokens = 256;
// A lexer that ends after the thread's own objects (a static one, at exit) neither takes nor keeps any.
thread_local bool SpareTokensGone = false;
struct TSpareTokens {
  std::vector<TToken> Items;
  ~TSpareTokens() { SpareTokensGone = true; }
};
thread_local TSpareTokens SpareTokens;

std::vector<TToken> TakeTokenRoom(size_t wanted) {
  std::vector<TToken> room;
  if (!SpareTokensGone && SpareTokens.Items.capacity() >= wanted) room.swap(SpareTokens.Items);
  else room.reserve(wanted);
  return room;
}

void GiveTokenRoom(std::vector<TToken>& tokens) noexcept {
  if (SpareTokensGone) return;
  tokens.clear();
  if (tokens.capacity() > kMostKeptTokens || tokens.capacity() <= SpareTokens.Items.capacity()) return;
  SpareTokens.Items.swap(tokens);
}

[[noreturn]] void RaiseAt(int32_t code, const char16_t* fmt, int32_t line, int32_t column) {
  throw EVDBException::CreateNativeFmt(code, fmt, {line, column});
}

// The tokeniser's state while it walks the text; one per Tokenize call.
class TScanner {
public:
  // owned, when given, is text itself, which the scanner may then take apart (TakeLiteral).
  TScanner(const UnicodeString& text, UnicodeString* owned, bool paramsOff, const TVDBSQLParams* params,
           std::vector<TSQLCommand>& commands)
      : Text(&text), Owned(owned), ParamsOff(paramsOff), Params(params), Commands(commands) {}

  void Run();

private:
  const UnicodeString& T() const { return *Text; }
  bool TakeLiteral(TToken& token, size_t end);
  char16_t At(size_t p) const { return p < T().size() ? T()[p] : u'\0'; }
  void Consume() { // one character, counted as the position rules say
    const char16_t c = T()[Pos++];
    if (c == u'\n') {
      ++Line;
      Column = 1;
    } else if (c != u'\r') {
      ++Column;
    }
    Prev = c;
  }
  // Consume up to the position end, counting lines and columns as Consume does.
  void ConsumeRun(size_t end) {
    for (size_t p = Pos; p < end; ++p) {
      const char16_t c = T()[p];
      if (c == u'\n') {
        ++Line;
        Column = 1;
      } else if (c != u'\r') {
        ++Column;
      }
    }
    Prev = T()[end - 1];
    Pos = end;
  }
  TToken& Current() { return Commands.back().Tokens.back(); }
  bool StartsNewToken(char16_t c) const;
  void BeginToken(char16_t c);
  void ReadQuoted(char16_t open, bool colonForm);
  void EndToken();
  void AppendPlainRun(TToken& t);
  void EndCommand();

  const UnicodeString* Text; // the text, or what is left of an owned one
  UnicodeString* Owned;     // the same text when the scanner may take its storage; else nil
  bool ParamsOff;
  const TVDBSQLParams* Params;
  std::vector<TSQLCommand>& Commands;
  size_t Pos = 0;
  int32_t Line = 1, Column = 1;
  bool InToken = false, InQuote = false, CommandStarted = false;
  bool QuotedName = false; // the token being ended is a back-quoted name
  char16_t Prev = u' ';
  int32_t Depth = 0;
  int32_t OpenLine = 0, OpenColumn = 0, CloseLine = 0, CloseColumn = 0, QuoteLine = 0, QuoteColumn = 0;
  int32_t Positional = 0; // "?" placeholders so far, across commands
};

bool TScanner::StartsNewToken(char16_t c) const {
  if (!InToken) return !IsBlank(c);
  const TTokenType type = Commands.back().Tokens.back().Type;
  switch (c) {
  case u'>': case u'<': case u'=': case u'(': case u')': case u',': case u'/': case u'*': case u':':
  case u'?': case u'|':
    return true;
  default: break;
  }
  if (c == u'.' && type != tktInt) return true;
  if (type == tktDot && !IsDigit(c) && c != u' ') return true;
  if (type == tktString && (c == u'+' || c == u'-')) return true;
  if (type == tktInt && (c == u'+' || c == u'-') && Prev != u'E' && Prev != u'e') return true;
  return false;
}

void TScanner::ReadQuoted(char16_t open, bool colonForm) {
  TToken& token = Current();
  const char16_t close = open == u'[' ? u']' : open;
  token.Type = open == u'\'' || open == u'"' ? tktQuotedString : open == u'[' ? tktBracketedString : tktString;
  if (colonForm) token.Type = tktString;
  // A bracketed or back-quoted name is never a keyword; ":[name]" is still a parameter.
  QuotedName = !colonForm && (open == u'`' || open == u'[');
  token.Text = colonForm ? u":" : u"";
  QuoteLine = Line;
  QuoteColumn = Column;
  if (colonForm) Consume(); // the ":"
  Consume();                // the opening quote
  InQuote = true;
  while (Pos < T().size()) {
    // The characters up to the next quote or escape go over in one piece: a literal of many megabytes is
    // then copied once, into a text of its own size, instead of growing character by character.
    const size_t stop = std::min(T().find(close, Pos), open == u'`' ? T().find(u'\\', Pos) : UnicodeString::npos);
    const size_t end = stop == UnicodeString::npos ? T().size() : stop;
    if (end > Pos) {
      if (TakeLiteral(token, end)) continue;
      if (token.Text.empty()) token.Text.reserve(end - Pos);
      token.Text.append(T(), Pos, end - Pos);
      ConsumeRun(end);
      continue;
    }
    char16_t c = T()[Pos];
    if (open == u'`' && c == u'\\') {
      Consume();
      if (Pos >= T().size()) break;
      c = T()[Pos];
    }
    if (c == close) {
      if (At(Pos + 1) == close) {
        token.Text += c;
        Consume();
        Consume();
        continue;
      }
      Consume();
      InQuote = false;
      break;
    }
    token.Text += c;
    Consume();
  }
  EndToken();
}

// A literal that is most of an owned text becomes the token's text in the text's own storage, and the scanner
// goes on in a copy of what follows it: a statement of one huge literal then holds it once, not twice, while
// it is cut into tokens.
bool TScanner::TakeLiteral(TToken& token, size_t end) {
  constexpr size_t kLeastTaken = size_t(1) << 16; // below it a copy costs less than the moves
  const size_t length = end - Pos, rest = T().size() - end;
  if (!Owned || !token.Text.empty() || length < kLeastTaken || length <= rest) return false;
  UnicodeString after(T(), end, rest);
  const size_t start = Pos;
  ConsumeRun(end);
  token.Text = std::move(*Owned);
  token.Text.resize(end);
  token.Text.erase(0, start);
  *Owned = std::move(after);
  Pos = 0;
  return true;
}

void TScanner::BeginToken(char16_t c) {
  if (!CommandStarted) {
    // Room for the tokens the rest of the text may hold at a few characters each, so that the list of a
    // usual statement is made once instead of growing token by token.
    const size_t wanted = std::min<size_t>(T().size() - Pos, 1024) / 4 + 1;
    if (Commands.empty()) Commands.emplace_back().Tokens = TakeTokenRoom(wanted);
    else Commands.emplace_back().Tokens.reserve(wanted);
    CommandStarted = true;
  }
  if (Commands.back().Tokens.size() >= kMostSQLCommandTokens)
    throw EVDBException::CreateNativeFmt(30064, u"SQL command too long at line %d, column %d (limit of %d tokens)",
                                         {Line, Column, int32_t(kMostSQLCommandTokens)});
  TToken token;
  token.Type = IsDigit(c) ? tktInt : tktString;
  token.Text = UnicodeString(1, c);
  token.Line = Line;
  token.Column = Column;
  Commands.back().Tokens.push_back(std::move(token));
  InToken = true;
  QuotedName = false;

  const char16_t next = At(Pos + 1);
  if (c == u'\'' || c == u'"' || c == u'[' || c == u'`') return ReadQuoted(c, false);
  if (c == u':' && (next == u'\'' || next == u'"' || next == u'[')) return ReadQuoted(next, true);
  TToken& t = Current();
  switch (c) {
  case u'(':
    t.Type = tktLeftParenthesis;
    ++Depth;
    OpenLine = Line;
    OpenColumn = Column;
    Consume();
    return EndToken();
  case u')':
    --Depth;
    CloseLine = Line;
    CloseColumn = Column;
    t.Type = tktRightParenthesis;
    Consume();
    return EndToken();
  case u',':
    t.Type = tktComma;
    Consume();
    return EndToken();
  case u'.': t.Type = tktDot; break;
  default: break;
  }
  Consume();
  switch (c) {
  case u'-': case u'+': case u'*': case u'/': case u'=': return EndToken();
  case u'|':
    if (At(Pos) == u'|') {
      t.Text += u'|';
      Consume();
    }
    return EndToken();
  case u'<':
    if (At(Pos) == u'=' || At(Pos) == u'>') {
      t.Text += T()[Pos];
      Consume();
    }
    return EndToken();
  case u'>':
    if (At(Pos) == u'=') {
      t.Text += u'=';
      Consume();
    }
    return EndToken();
  default: AppendPlainRun(t); break;
  }
}

void TScanner::EndToken() {
  if (!InToken) return;
  InToken = false;
  TToken& t = Current();
  if (t.Type == tktInt && t.Text.find_first_of(u".Ee") != UnicodeString::npos) t.Type = tktFloat;
  if (t.Type != tktString || QuotedName) return;
  if (!ParamsOff && !t.Text.empty() && (t.Text[0] == u':' || t.Text[0] == u'?')) {
    t.Type = tktParameter;
    const TVDBVariant* value = nullptr;
    if (t.Text[0] == u':') {
      t.Text.erase(0, 1);
      if (Params) value = Params->FindByName(t.Text);
    } else if (Params) {
      // More placeholders than parameters: the name tells which one is missing.
      if (Positional < Params->Count()) value = &Params->GetValue(Positional);
      ++Positional;
      t.Text = u"Param" + Decimal(Positional);
    } else {
      t.Text.clear();
    }
    if (!value) throw EVDBException::CreateNativeFmt(30358, u"Value for parameter '%s' not found", {t.Text.c_str()});
    auto copy = std::make_shared<TVDBVariant>();
    copy->Assign(*value, true);
    t.Value = std::move(copy);
  } else {
    const int32_t code = FindReservedWord(t.Text);
    if (code > 0) {
      t.Type = tktReservedWord;
      t.Code = int16_t(code);
    }
  }
  if (IsDateTimeToken(t)) Commands.back().LastDateTimeToken = int32_t(Commands.back().Tokens.size()) - 1;
}

// Letters, digits and "_" neither end a word nor change it, and digits neither end a number nor change it:
// such a run joins the token at once instead of character by character. None of them is a line break.
void TScanner::AppendPlainRun(TToken& t) {
  size_t end = Pos;
  if (t.Type == tktString) {
    while (end < T().size() && (IsDigit(T()[end]) || (T()[end] >= u'a' && T()[end] <= u'z') ||
                              (T()[end] >= u'A' && T()[end] <= u'Z') || T()[end] == u'_'))
      ++end;
  } else if (t.Type == tktInt) {
    while (end < T().size() && IsDigit(T()[end])) ++end;
  }
  if (end == Pos) return;
  t.Text.append(T(), Pos, end - Pos);
  Column += int32_t(end - Pos);
  Prev = T()[end - 1];
  Pos = end;
}

void TScanner::EndCommand() {
  EndToken();
  CommandStarted = false;
  if (Depth > 0) RaiseAt(30059, u"Missing symbol ')' at line %d, column %d", OpenLine, OpenColumn);
  if (Depth < 0) RaiseAt(30060, u"Unexpected symbol ')' found at line %d, column %d", CloseLine, CloseColumn);
  Prev = u' ';
  if (InQuote) RaiseAt(30061, u"Unterminated string at line %d, column %d", QuoteLine, QuoteColumn);
}

void TScanner::Run() {
  while (Pos < T().size()) {
    const char16_t c = T()[Pos];
    if (c == u';') {
      EndCommand();
      Consume();
      continue;
    }
    if (c == u'-' && At(Pos + 1) == u'-') {
      EndToken();
      while (Pos < T().size() && T()[Pos] != u'\n') Consume();
      if (Pos < T().size()) Consume();
      continue;
    }
    if (c == u'/' && At(Pos + 1) == u'*') {
      EndToken();
      Consume();
      Consume();
      while (Pos < T().size() && !(T()[Pos] == u'*' && At(Pos + 1) == u'/')) Consume();
      if (Pos < T().size()) {
        Consume();
        Consume();
      }
      continue;
    }
    const bool startsNew = StartsNewToken(c);
    if (InToken && (IsBlank(c) || startsNew)) EndToken();
    if (startsNew) {
      BeginToken(c);
      continue;
    }
    if (InToken && !IsBlank(c)) {
      TToken& t = Current();
      if (t.Type == tktInt && !IsDigit(c) && c != u'.' && c != u'E' && c != u'e' && c != u'+' && c != u'-')
        throw EVDBException::CreateNativeFmt(30062, u"Invalid numeric symbol '%s' at line %d, column %d",
                                             {UnicodeString(1, c).c_str(), Line, Column});
      if (t.Type == tktDot && IsDigit(c)) t.Type = tktInt;
      t.Text += c;
      Consume();
      AppendPlainRun(t);
      continue;
    }
    Consume();
  }
  EndCommand();
}

} // namespace

// ---- Parameters -------------------------------------------------------------------------------------------

TVDBSQLParam& TVDBSQLParams::GetValue(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EListError(u"List index out of bounds (" + Decimal(index) + u")");
  return *FItems[size_t(index)];
}

TVDBSQLParam& TVDBSQLParams::AddParam() {
  FItems.push_back(std::make_unique<TVDBSQLParam>());
  return *FItems.back();
}

TVDBSQLParam* TVDBSQLParams::FindByName(const UnicodeString& name) const {
  const UnicodeString wanted = AsciiUpper(name);
  for (const auto& p : FItems)
    if (AsciiUpper(p->Name) == wanted) return p.get();
  return nullptr;
}

// ---- Lexer ------------------------------------------------------------------------------------------------

void CheckSQLTextSize(size_t characters) {
  if (characters > kMostSQLTextCharacters)
    throw EVDBException::CreateNativeFmt(30004, u"Memory limit exceeded (Limit = %d bytes)",
                                         {int64_t(kMostSQLTextCharacters * sizeof(char16_t))});
}

TVDBLexer::TVDBLexer(const UnicodeString& text, bool paramsOff, const TVDBSQLParams* params)
    : FParams(params), FParamsOff(paramsOff) {
  CheckSQLTextSize(text.size());
  Tokenize(text, nullptr);
}

TVDBLexer::TVDBLexer(UnicodeString&& text, bool paramsOff, const TVDBSQLParams* params)
    : FParams(params), FParamsOff(paramsOff) {
  CheckSQLTextSize(text.size());
  UnicodeString owned(std::move(text));
  Tokenize(owned, &owned);
}

TVDBLexer::~TVDBLexer() {
  if (!FCommands.empty()) GiveTokenRoom(FCommands.front().Tokens);
}

void TVDBLexer::Tokenize(const UnicodeString& text, UnicodeString* owned) {
  FCommands.clear();
  FCommand = nullptr;
  TScanner(text, owned, FParamsOff, FParams, FCommands).Run();
  FCurrent = -1;
}

bool TVDBLexer::NextCommand() {
  if (FCurrent < CommandCount()) ++FCurrent;
  FCommand = FCurrent < CommandCount() ? &FCommands[size_t(FCurrent)] : nullptr;
  return FCommand != nullptr;
}

const std::vector<TToken>& TVDBLexer::CurrentTokens() const {
  static const std::vector<TToken> none;
  if (FCurrent < 0 || FCurrent >= CommandCount()) return none;
  return FCommands[size_t(FCurrent)].Tokens;
}

bool TVDBLexer::GetCurrentToken(TToken& token) const {
  const auto& tokens = CurrentTokens();
  const int32_t p = GetPosition();
  if (p >= 0 && p < int32_t(tokens.size())) {
    token = tokens[size_t(p)];
    return true;
  }
  token = TToken();
  return false;
}

bool TVDBLexer::PeekNextToken(TToken& token) const {
  const auto& tokens = CurrentTokens();
  const int32_t p = GetPosition() + 1;
  if (p >= 0 && p < int32_t(tokens.size())) {
    token = tokens[size_t(p)];
    return true;
  }
  token = TToken();
  return false;
}

bool TVDBLexer::GetNextToken(TToken& token) {
  const bool found = PeekNextToken(token);
  SkipToken();
  return found;
}

bool TVDBLexer::SetPositionAndGet(int32_t position, TToken& token) {
  SetPosition(position);
  return GetCurrentToken(token);
}

std::shared_ptr<const TVDBVariant> TVDBLexer::NarrowCurrentLiteral() {
  constexpr size_t kLeastNarrowed = size_t(1) << 20;
  if (!FCommand || FCommand->Position < 0 || size_t(FCommand->Position) >= FCommand->Tokens.size()) return nullptr;
  TToken& token = FCommand->Tokens[size_t(FCommand->Position)];
  if (token.Type != tktQuotedString) return nullptr;
  if (token.Value) return token.Value;
  const UnicodeString& text = token.Text;
  if (text.size() < kLeastNarrowed || !std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch < 0x80; }))
    return nullptr;
  auto value = std::make_shared<TVDBVariant>();
  value->Clear(bftString);
  value->TakeAsciiText(token.Text);
  token.Value = std::move(value);
  return token.Value;
}

void TVDBLexer::ShareLiterals() {
  if (!FCommand) return;
  for (TToken& token : FCommand->Tokens) {
    if (token.Type != tktQuotedString || token.Literal) continue;
    std::shared_ptr<const TVDBVariant> value = token.Value; // a long literal narrowed already
    if (!value) {
      auto made = std::make_shared<TVDBVariant>();
      MakeTextLiteral(token.Text, *made);
      value = std::move(made);
    }
    token.Literal = std::make_shared<TVDBSharedLiteral>(std::move(value));
  }
}

void TVDBLexer::ReleaseCurrentCommand() {
  if (FCurrent < 0 || FCurrent >= CommandCount()) return;
  std::vector<TToken>& tokens = FCommands[size_t(FCurrent)].Tokens;
  if (FCurrent == 0) GiveTokenRoom(tokens); // the room the destructor would give back
  std::vector<TToken>().swap(tokens);
  FCommands[size_t(FCurrent)].Position = 0;
}

void TVDBLexer::AddCommand() {
  FCommands.emplace_back();
  FCurrent = CommandCount() - 1;
  FCommand = &FCommands.back();
}

void TVDBLexer::AddToken(const TToken& token) {
  if (FCurrent < 0 || FCurrent >= CommandCount()) AddCommand();
  auto& c = *FCommand;
  c.Tokens.push_back(token);
  if (IsDateTimeToken(token)) c.LastDateTimeToken = int32_t(c.Tokens.size()) - 1;
  c.Position = int32_t(c.Tokens.size()) - 1;
}

namespace {

// Appends tokens (copied or moved, as the iterators give them) to a command, keeping its last date-time
// token; the read position goes to the last one.
template <class Iterator> void AppendTokens(TSQLCommand& c, Iterator first, Iterator last) {
  c.Tokens.reserve(c.Tokens.size() + size_t(std::distance(first, last)));
  for (; first != last; ++first) {
    c.Tokens.push_back(*first);
    if (IsDateTimeToken(c.Tokens.back())) c.LastDateTimeToken = int32_t(c.Tokens.size()) - 1;
  }
  c.Position = int32_t(c.Tokens.size()) - 1;
}

} // namespace

void TVDBLexer::AddTokens(const std::vector<TToken>& tokens, size_t first, size_t last) {
  last = std::min(last, tokens.size());
  if (first >= last) return;
  if (FCurrent < 0 || FCurrent >= CommandCount()) AddCommand();
  AppendTokens(*FCommand, tokens.begin() + ptrdiff_t(first), tokens.begin() + ptrdiff_t(last));
}

void TVDBLexer::MoveTokensFrom(TVDBLexer& from, size_t first) {
  if (!from.FCommand) return;
  TSQLCommand& source = *from.FCommand;
  if (first < source.Tokens.size()) {
    if (FCurrent < 0 || FCurrent >= CommandCount()) AddCommand();
    const auto start = source.Tokens.begin() + ptrdiff_t(first);
    AppendTokens(*FCommand, std::make_move_iterator(start), std::make_move_iterator(source.Tokens.end()));
    source.Tokens.erase(start, source.Tokens.end());
    while (source.LastDateTimeToken >= int32_t(source.Tokens.size()) ||
           (source.LastDateTimeToken >= 0 && !IsDateTimeToken(source.Tokens[size_t(source.LastDateTimeToken)])))
      --source.LastDateTimeToken;
  }
  source.Position = int32_t(source.Tokens.size());
}

const TToken& NoToken() {
  static const TToken none;
  return none;
}

int32_t FindReservedWord(std::u16string_view word) {
  char16_t upper[64];
  if (word.empty() || word.size() > LongestReservedWord() || word.size() > std::size(upper)) return -1;
  for (size_t i = 0; i < word.size(); ++i) {
    const char16_t c = word[i];
    // Every reserved word is made of letters, "_" and "-": names such as t1 or x0 are none.
    if (c >= u'a' && c <= u'z') upper[i] = char16_t(c - 32);
    else if ((c >= u'A' && c <= u'Z') || c == u'_' || c == u'-') upper[i] = c;
    else return -1;
  }
  const auto& index = WordIndex();
  auto it = index.find(std::u16string_view(upper, word.size()));
  return it == index.end() ? -1 : it->second;
}

bool IsDateTimeToken(const TToken& token) {
  if (token.Type == tktParameter) return token.Value && token.Value->IsDateTime();
  if (token.Type != tktReservedWord) return false;
  switch (token.Code) {
  case 48: case 49: case 50:    // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP
  case 243: case 244: case 245: // SYSDATE, NOW, TODATE
    return true;
  default: return false;
  }
}

const char16_t* ReservedWordText(int32_t code) {
  return code >= 0 && code < SQLReservedWordCount ? SQLReservedWords[code] : nullptr;
}


void RaiseNestedTooDeep(int32_t limit, int32_t line, int32_t column) {
  throw EVDBException::CreateNativeFmt(
      30064, u"SQL nested too deeply at line %d, column %d (nesting limit %d)",
      {line, column, limit});
}

} // namespace qzr
