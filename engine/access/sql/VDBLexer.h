// The SQL lexer: SQL text (a statement batch, a dataset filter or a default value) cut into commands at ";"
// outside quotes and comments, and each command into tokens that carry their type, reserved-word code, text,
// line and column, and for parameter placeholders a copy of the parameter's value. Every SQL parser reads
// tokens through it and tests keywords with IsReservedWordToken.
//
// Notes on the design:
//  1. A command exists only once it has a token: ";;" and comment-only texts add none.
//  2. A token's value is a copy of the parameter taken while tokenising; later changes to the parameter list
//     do not reach it. Tokens share the copy, so copying a token is cheap.
//  3. Parenthesis depth and open quotes are checked when a command ends, never in between.
//  4. A comment ends the token being read, so "a--x" followed by a new line and "b" is two words.
#pragma once

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBVariant.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

enum TTokenType : uint8_t {
  tktNone = 0,
  tktString = 1,
  tktQuotedString = 2,
  tktBracketedString = 3,
  tktInt = 4,
  tktFloat = 5,
  tktReservedWord = 6,
  tktParameter = 7,
  tktLeftParenthesis = 8,
  tktRightParenthesis = 9,
  tktComma = 10,
  tktDot = 11,
};


class TVDBSharedLiteral;

struct TToken {
  TTokenType Type = tktNone;
  int16_t Code = NoReservedWord;
  UnicodeString Text;
  // Parameter tokens; and a long quoted literal once NarrowCurrentLiteral has made its value, whose text is
  // then gone.
  std::shared_ptr<const TVDBVariant> Value;
  // A quoted literal's value shared by every statement parsed from these tokens (see ShareLiterals).
  std::shared_ptr<TVDBSharedLiteral> Literal;
  int32_t Line = 0;
  int32_t Column = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t Position = 0; // index of the current token
  int32_t LastDateTimeToken = -1; // index of the last token IsDateTimeToken accepts; -1 when none does
};

// A token a date-time value starts with: NOW, SYSDATE, CURRENT_TIMESTAMP, CURRENT_TIME, CURRENT_DATE, TODATE,
// or a parameter whose value is a date, a time or a timestamp.
bool IsDateTimeToken(const TToken& token);

// A token of type tktNone, for reading past the end.
const TToken& NoToken();

class TVDBSQLParam : public TVDBVariant {
public:
  UnicodeString Name;
};

class TVDBSQLParams {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TVDBSQLParam& GetValue(int32_t index) const; // EListError outside the list
  TVDBSQLParam& operator[](int32_t index) const { return GetValue(index); }
  TVDBSQLParam& AddParam();
  void Clear() { FItems.clear(); }
  TVDBSQLParam* FindByName(const UnicodeString& name) const; // a-z compared as A-Z

private:
  std::vector<std::unique_ptr<TVDBSQLParam>> FItems; // owned
};

// The longest SQL text the engine reads, in characters: 256 MB as UTF-16. The lexer holds the text, its
// tokens and the parser a literal's value at once, so a longer statement is refused before any of them is
// made (30004), and readers of statement text stop reading past it.
constexpr size_t kMostSQLTextCharacters = size_t(128) << 20;
// The most tokens one command holds. An expression is read in at most about as many parse steps (an IN list
// takes one a number), and a longer command is refused as its tokens are made, before the rest of a text of
// many millions of them is cut up (30064, naming the limit).
constexpr size_t kMostSQLCommandTokens = size_t(1) << 21;
// Raises 30004 "Memory limit exceeded" for a text of more characters than that.
void CheckSQLTextSize(size_t characters);

class TVDBLexer {
public:
  // Tokenises at once; 30004, 30059, 30060, 30061, 30062 and 30358 leave no lexer.
  TVDBLexer(const UnicodeString& text, bool paramsOff, const TVDBSQLParams* params);
  // The same, taking the text: a quoted literal that is most of it keeps the text's storage as its token's text
  // instead of a copy beside it.
  TVDBLexer(UnicodeString&& text, bool paramsOff, const TVDBSQLParams* params);
  ~TVDBLexer();
  TVDBLexer(const TVDBLexer&) = delete;
  TVDBLexer& operator=(const TVDBLexer&) = delete;

  int32_t CommandCount() const { return int32_t(FCommands.size()); }
  bool NextCommand();
  bool GetCurrentToken(TToken& token) const;
  // The token at the read position, without a copy (NoToken at or past the end); valid while no token is
  // added.
  const TToken& CurrentToken() const {
    if (!FCommand || FCommand->Position < 0 || size_t(FCommand->Position) >= FCommand->Tokens.size()) return NoToken();
    return FCommand->Tokens[size_t(FCommand->Position)];
  }
  bool PeekNextToken(TToken& token) const;
  bool GetNextToken(TToken& token);
  // GetNextToken without the copy of the token.
  void SkipToken() {
    if (FCommand && FCommand->Position < int32_t(FCommand->Tokens.size())) ++FCommand->Position;
  }
  int32_t GetPosition() const { return FCommand ? FCommand->Position : 0; }
  bool SetPosition(int32_t position) {
    if (!FCommand) return false;
    FCommand->Position = position;
    return position < int32_t(FCommand->Tokens.size());
  }
  bool SetPositionAndGet(int32_t position, TToken& token);
  // The current command's last token that IsDateTimeToken accepts; -1 when there is none.
  int32_t LastDateTimeToken() const { return FCommand ? FCommand->LastDateTimeToken : -1; }
  // The 8-bit value of the current token when it is a quoted literal of plain ASCII long enough to matter
  // (a megabyte and more), made once: the token's text is used up making it, and the token keeps the value
  // for a rule that reads it again. Nil for any other token, which is left as it is.
  std::shared_ptr<const TVDBVariant> NarrowCurrentLiteral();
  // Makes the value of every quoted literal of the current command once, for all the statements parsed from
  // these tokens afterwards to share: tokens parsed again and again (a correlated subquery's, once per
  // enclosing row) then neither copy nor convert a long literal each time.
  void ShareLiterals();
  // Frees the current command's tokens, once what was made of them no longer reads them: a statement's
  // literals are then held only as the values made of them.
  void ReleaseCurrentCommand();
  // A token stream built without text.
  void AddCommand();
  void AddToken(const TToken& token);
  // Copies of tokens [first, last) of another command, appended in one go; the read position as AddToken
  // leaves it.
  void AddTokens(const std::vector<TToken>& tokens, size_t first, size_t last);
  // Moves tokens [first, end) of from's current command, parameter values and all, to the end of this one's,
  // instead of copying them: a statement that reads the rest of its command through a token stream of its own
  // then holds a long literal once. from's command ends before first afterwards, its read position at its end.
  void MoveTokensFrom(TVDBLexer& from, size_t first);
  // Tokens of the current command (tests and diagnostics).
  const std::vector<TToken>& CurrentTokens() const;

private:
  void Tokenize(const UnicodeString& text, UnicodeString* owned); // owned: text itself, when it may be taken

  const TVDBSQLParams* FParams;    // not owned; may be nil
  bool FParamsOff;
  std::vector<TSQLCommand> FCommands;
  int32_t FCurrent = -1;           // -1 before the first NextCommand
  TSQLCommand* FCommand = nullptr; // FCommands[FCurrent]; nil before the first command and past the last
};

// The index (0 to 291) of the word in the reserved-word table, -1 when absent; a-z count as A-Z.
int32_t FindReservedWord(std::u16string_view word);
const char16_t* ReservedWordText(int32_t code); // nil outside 0-291
inline bool IsReservedWordToken(const TToken& token, int32_t code) {
  return token.Type == tktReservedWord && (code == NoReservedWord || token.Code == code);
}

// Raises error 30064 for a text nested past one of the parser's bounds, naming the bound (a derived table or subquery takes more than one level of it) (the place is
// that of the token where the bound was passed).
[[noreturn]] void RaiseNestedTooDeep(int32_t limit, int32_t line, int32_t column);

} // namespace qzr
