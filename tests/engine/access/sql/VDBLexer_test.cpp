// The SQL lexer's facts: token types, codes, texts and positions of the edge cases, commands, parameters
// and the four tokenising errors with their positions.
#include "engine/access/sql/VDBLexer.h"

#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qzr;
using qzrtest::CaughtVDB;

namespace {

UnicodeString Wide(const std::string& s) { return UnicodeString(s.begin(), s.end()); }

// One token as "type:code:text@line:column"; the code only for reserved words.
std::string Describe(const TToken& t) {
  std::string s = std::to_string(int(t.Type)) + ":";
  if (t.Type == tktReservedWord) s += std::to_string(t.Code) + ":";
  for (char16_t c : t.Text) s += c < 0x80 ? char(c) : '?';
  return s + "@" + std::to_string(t.Line) + ":" + std::to_string(t.Column);
}

// Every command's tokens, commands separated by " ; ".
// owned: the lexer is given a copy of the text to take apart.
std::string Lex(const std::u16string& text, bool paramsOff = true, const TVDBSQLParams* params = nullptr,
                bool owned = false) {
  auto made = owned ? std::make_unique<TVDBLexer>(UnicodeString(text), paramsOff, params)
                    : std::make_unique<TVDBLexer>(text, paramsOff, params);
  TVDBLexer& lexer = *made;
  std::string out;
  while (lexer.NextCommand()) {
    if (!out.empty()) out += " ; ";
    bool first = true;
    for (const TToken& t : lexer.CurrentTokens()) {
      if (!first) out += " ";
      first = false;
      out += Describe(t);
    }
  }
  return out;
}

TEST(VDBLexer, EdgeCases) {
  struct Case {
    const char16_t* text;
    const char* tokens;
  } cases[] = {
      {u"a;b", "1:a@1:1 ; 1:b@1:3"},
      {u"a;;b;", "1:a@1:1 ; 1:b@1:4"},
      {u"'it''s'", "2:it's@1:1"},
      {u"[my name]", "3:my name@1:1"},
      {u"`a\\b`", "1:ab@1:1"},
      {u"1e-5", "5:1e-5@1:1"},
      {u"5-3", "4:5@1:1 1:-@1:2 4:3@1:3"},
      {u".5", "5:.5@1:1"},
      {u"a<>b c<=d e||f", "1:a@1:1 1:<>@1:2 1:b@1:4 1:c@1:6 1:<=@1:7 1:d@1:9 1:e@1:11 1:||@1:12 1:f@1:14"},
      {u"a != b", "1:a@1:1 1:!@1:3 1:=@1:4 1:b@1:6"},
      {u"x>=1", "1:x@1:1 1:>=@1:2 4:1@1:4"},
      {u"SeLeCt absolute", "6:179:SeLeCt@1:1 1:absolute@1:8"},
      {u"`select` [select]", "1:select@1:1 3:select@1:10"},
      {u"O'Brien", "1:O'Brien@1:1"},
      {u"t.f", "1:t@1:1 11:.@1:2 1:f@1:3"},
      {u"f(a, b)", "1:f@1:1 8:(@1:2 1:a@1:3 10:,@1:4 1:b@1:6 9:)@1:7"},
      {u"/* one\ntwo */ x -- c\n  y", "1:x@2:8 1:y@3:3"},
      {u"a\r\nb", "1:a@1:1 1:b@2:1"},
      // A CR counts no column, also inside a line, a quoted text and a comment.
      {u"a\rb c", "1:a@1:1 1:b@1:2 1:c@1:4"},
      {u"'a\rb' c", "2:a\rb@1:1 1:c@1:6"},
      {u"/*\r*/x --\r\ny", "1:x@1:5 1:y@2:1"},
      // The colon forms are words (parameters when parameters are on): the quotes go, the text stays.
      {u":[x y] :\"a b\" :'c'", "1::x y@1:1 1::a b@1:8 1::c@1:15"},
      {u":name", "1::name@1:1"},
      {u"-- only a comment", ""},
      {u"", ""},
      {u"1.2.3", "5:1.2.3@1:1"},
      {u"a+b", "1:a@1:1 1:+@1:2 1:b@1:3"},
      {u"'a\nb' c", "2:a\nb@1:1 1:c@2:4"},
      // Runs between quotes and escapes: a doubled quote last, an escaped back quote, lines inside a text.
      {u"'a''b''' c", "2:a'b'@1:1 1:c@1:10"},
      {u"`ab\\cd` e", "1:abcd@1:1 1:e@1:9"},
      {u"'x\nyz\nw' v", "2:x\nyz\nw@1:1 1:v@3:4"},
      {u") (", "9:)@1:1 8:(@1:3"},
      // More tokens than characters over four, in the first command and in a later one.
      {u"(a,b,c,d,e)", "8:(@1:1 1:a@1:2 10:,@1:3 1:b@1:4 10:,@1:5 1:c@1:6 10:,@1:7 1:d@1:8 10:,@1:9 1:e@1:10 9:)@1:11"},
      {u"x;f(1,2,3)", "1:x@1:1 ; 1:f@1:3 8:(@1:4 4:1@1:5 10:,@1:6 4:2@1:7 10:,@1:8 4:3@1:9 9:)@1:10"},
      // Long names and numbers, and what ends or continues them right after a run of letters and digits.
      {u"Abc_12x.yz9 12345+6 7e+8 a_b-c\n  x1'y z9\u00e9f", "1:Abc_12x@1:1 11:.@1:8 1:yz9@1:9 4:12345@1:13 1:+@1:18 "
                                                        "4:6@1:19 5:7e+8@1:21 1:a_b@1:26 1:-@1:29 1:c@1:30 "
                                                        "1:x1'y@2:3 1:z9?f@2:8"},
      {u"select123 :p1_a?", "1:select123@1:1 1::p1_a@1:11 1:?@1:16"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// A text longer than the engine reads is refused before a token is made.
TEST(VDBLexer, ATextPastTheLimitIsRefused) {
  const UnicodeString text(kMostSQLTextCharacters + 1, u' ');
  const EVDBException e = CaughtVDB([&] { TVDBLexer l(text, true, nullptr); });
  EXPECT_EQ(e.NativeError(), 30004);
  EXPECT_EQ(Utf16ToUtf8(e.Message()), "Memory limit exceeded (Limit = 268435456 bytes) - Native error: 30004");
}

// The parser skips date arithmetic after a command's last date or time word: the lexer keeps that place for
// tokenised text and for tokens copied from another command (a subquery read again from its own copy).
TEST(VDBLexer, LastDateTimeToken) {
  TVDBLexer source(u"a + NOW - b; c; CURRENT_DATE x", true, nullptr);
  ASSERT_TRUE(source.NextCommand());
  EXPECT_EQ(source.LastDateTimeToken(), 2);
  TVDBLexer copy(u"", true, nullptr);
  copy.AddCommand();
  copy.AddTokens(source.CurrentTokens(), 1, 4); // + NOW -
  EXPECT_EQ(copy.CurrentTokens().size(), 3u);
  EXPECT_EQ(copy.LastDateTimeToken(), 1);
  EXPECT_EQ(copy.GetPosition(), 2);
  ASSERT_TRUE(source.NextCommand());
  EXPECT_EQ(source.LastDateTimeToken(), -1);
  ASSERT_TRUE(source.NextCommand());
  EXPECT_EQ(source.LastDateTimeToken(), 0);
  TVDBSQLParams params;
  params.AddParam().SetDateFromDateTime(45000);
  TVDBLexer withParameter(u"? - 1", false, &params);
  ASSERT_TRUE(withParameter.NextCommand());
  EXPECT_EQ(withParameter.LastDateTimeToken(), 0);
}

// A statement that reads the rest of its command through a stream of its own takes the tokens over: the same
// texts, places and parameter values, a long literal's text in the very storage it had, and the command they
// leave ends before them, read to its end, its last date or time word one of those it keeps.
TEST(VDBLexer, TokensMovedToAnotherStreamKeepTheirStorage) {
  TVDBSQLParams params;
  params.AddParam().SetAsInteger(5);
  const UnicodeString literal(size_t(1) << 20, u'q');
  TVDBLexer source(u"NOW x WHERE a = ? AND\n b = '" + literal + u"' AND NOW < c", false, &params);
  ASSERT_TRUE(source.NextCommand());
  const std::vector<TToken> before = source.CurrentTokens();
  const char16_t* storage = source.CurrentTokens()[9].Text.data();
  const TVDBVariant* value = source.CurrentTokens()[5].Value.get();
  TVDBLexer target(u"", true, nullptr);
  target.AddCommand();
  target.AddToken(before[0]);
  target.MoveTokensFrom(source, 2);

  const auto& moved = target.CurrentTokens();
  ASSERT_EQ(moved.size(), before.size() - 1);
  for (size_t i = 1; i < moved.size(); ++i) EXPECT_EQ(Describe(moved[i]), Describe(before[i + 1])) << i;
  EXPECT_EQ(moved[8].Text.data(), storage);
  EXPECT_EQ(moved[4].Value.get(), value);
  EXPECT_EQ(target.GetPosition(), int32_t(moved.size()) - 1);
  EXPECT_EQ(target.LastDateTimeToken(), 10);
  EXPECT_EQ(source.CurrentTokens().size(), 2u);
  EXPECT_EQ(source.GetPosition(), 2);
  EXPECT_EQ(source.CurrentToken().Type, tktNone);
  EXPECT_EQ(source.LastDateTimeToken(), 0);

  // Nothing past the end: the command is read to its end all the same.
  TVDBLexer rest(u"a b", true, nullptr);
  ASSERT_TRUE(rest.NextCommand());
  target.MoveTokensFrom(rest, 2);
  EXPECT_EQ(rest.CurrentTokens().size(), 2u);
  EXPECT_EQ(rest.CurrentToken().Type, tktNone);
  EXPECT_EQ(target.CurrentTokens().size(), moved.size());
}

TEST(VDBLexer, Errors) {
  struct Case {
    const char16_t* text;
    int32_t code;
    const char16_t* message;
  } cases[] = {
      {u"1abc", 30062, u"Invalid numeric symbol 'a' at line 1, column 2"},
      {u"x\n  123456z", 30062, u"Invalid numeric symbol 'z' at line 2, column 9"},
      {u"f((a)\n", 30059, u"Missing symbol ')' at line 1, column 3"},
      {u"a)\n b)", 30060, u"Unexpected symbol ')' found at line 2, column 3"},
      {u"x = 'abc", 30061, u"Unterminated string at line 1, column 5"},
      {u"x = [abc", 30061, u"Unterminated string at line 1, column 5"},
  };
  for (const auto& c : cases) {
    auto e = CaughtVDB([&] { TVDBLexer lexer(c.text, true, nullptr); });
    EXPECT_EQ(e.NativeError(), c.code);
    EXPECT_EQ(e.Message(), UnicodeString(c.message) + u" - Native error: " + Wide(std::to_string(c.code)));
  }
}

// A lexer given its text may take a long literal's characters over in the text's own storage: the tokens,
// their places and the errors are those of a lexer that reads a text it does not own.
TEST(VDBLexer, ALiteralTakenFromAnOwnedTextLexesAsACopiedOne) {
  const UnicodeString big(70000, u'x');
  const UnicodeString texts[] = {
      u"SELECT '" + big + u"\n" + big + u"', 'y' FROM t\nWHERE a = 'b'", // a line end inside, tokens after it
      u"'" + big + big + u"''x' z",                                     // a doubled quote past the taken run
      u"'x', \"" + big + u"\" w",                                        // after other tokens
      u"'" + big + u"' ; '" + big + big + u"' v",                      // shorter than the rest, then one taken
      u"`" + big + big + u"\\`x` y",                                   // a back-quoted name with an escape
      u"a = '" + big + u"\n",                                           // unterminated
  };
  for (const UnicodeString& text : texts) {
    std::string copied, owned;
    try {
      copied = Lex(text);
    } catch (const EVDBException& e) {
      copied = "error " + std::to_string(e.NativeError()) + " " + std::string(e.Message().begin(), e.Message().end());
    }
    try {
      owned = Lex(text, true, nullptr, true);
    } catch (const EVDBException& e) {
      owned = "error " + std::to_string(e.NativeError()) + " " + std::string(e.Message().begin(), e.Message().end());
    }
    EXPECT_TRUE(copied == owned) << text.size() << ": " << copied.substr(0, 60) << " / " << owned.substr(0, 60);
    EXPECT_FALSE(copied.empty());
  }
}

TEST(VDBLexer, Parameters) {
  TVDBSQLParams params;
  TVDBSQLParam& first = params.AddParam();
  first.Name = u"Abc";
  first.SetAsInteger(7);
  TVDBSQLParam& second = params.AddParam();
  second.Name = u"other";
  second.SetAsString("x");

  TVDBLexer lexer(u":aBC ?; ?", false, &params);
  ASSERT_TRUE(lexer.NextCommand());
  const auto& one = lexer.CurrentTokens();
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].Type, tktParameter);
  EXPECT_EQ(one[0].Text, u"aBC");
  EXPECT_EQ(one[0].Value->GetAsInteger(), 7);
  EXPECT_EQ(one[1].Text, u"Param1");
  EXPECT_EQ(one[1].Value->GetAsInteger(), 7);
  ASSERT_TRUE(lexer.NextCommand());
  const auto& two = lexer.CurrentTokens();
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].Text, u"Param2"); // the counter runs on across commands
  EXPECT_EQ(two[0].Value->GetAsString(), "x");
  first.SetAsInteger(8); // tokens hold copies
  EXPECT_EQ(one[0].Value->GetAsInteger(), 7);
  EXPECT_FALSE(lexer.NextCommand());

  // A name with a blank, in brackets or quotes after the colon.
  TVDBSQLParams spacedParams;
  TVDBSQLParam& spaced = spacedParams.AddParam();
  spaced.Name = u"x y";
  spaced.SetAsInteger(9);
  for (const char16_t* text : {u":[x y]", u":\"X Y\"", u":'x y'"}) {
    TVDBLexer named(text, false, &spacedParams);
    ASSERT_TRUE(named.NextCommand());
    ASSERT_EQ(named.CurrentTokens().size(), 1u);
    const TToken& t = named.CurrentTokens()[0];
    EXPECT_EQ(t.Type, tktParameter) << Describe(t);
    EXPECT_EQ(t.Text, UnicodeString(text).substr(2, 3));
    ASSERT_TRUE(t.Value);
    EXPECT_EQ(t.Value->GetAsInteger(), 9);
  }

  // Parameters off: ":" words are plain words; a missing name or a surplus "?" is a clear error.
  EXPECT_EQ(Lex(u":x ?", true), "1::x@1:1 1:?@1:4");
  auto missing = CaughtVDB([&] { TVDBLexer l(u":nosuch", false, &params); });
  EXPECT_EQ(missing.NativeError(), 30358);
  EXPECT_EQ(missing.Message(), u"Value for parameter 'nosuch' not found - Native error: 30358");
  auto surplus = CaughtVDB([&] { TVDBLexer l(u"? ? ?", false, &params); });
  EXPECT_EQ(surplus.Message(), u"Value for parameter 'Param3' not found - Native error: 30358");
  EXPECT_EQ(CaughtVDB([&] { TVDBLexer l(u"?", false, nullptr); }).NativeError(), 30358);
}

TEST(VDBLexer, Reading) {
  TVDBLexer lexer(u"a b", true, nullptr);
  TToken t;
  EXPECT_FALSE(lexer.GetCurrentToken(t)); // before the first command
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"a");
  EXPECT_TRUE(lexer.PeekNextToken(t));
  EXPECT_EQ(t.Text, u"b");
  EXPECT_EQ(lexer.GetPosition(), 0);
  EXPECT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.GetPosition(), 1);
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Type, tktNone);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_TRUE(lexer.SetPositionAndGet(0, t));
  EXPECT_EQ(t.Text, u"a");
  EXPECT_FALSE(lexer.SetPosition(2));
}

TEST(VDBLexer, ReservedWords) {
  EXPECT_EQ(FindReservedWord(u"select"), 179);
  EXPECT_EQ(FindReservedWord(u"ABSOLUTE"), 0);
  EXPECT_EQ(FindReservedWord(u"rndup"), 291);
  EXPECT_EQ(FindReservedWord(u"LASTAUTOINC"), 234);
  EXPECT_EQ(FindReservedWord(u"ABS"), 267);
  EXPECT_EQ(FindReservedWord(u"END-EXEC"), 74);
  EXPECT_EQ(FindReservedWord(u"nosuch"), -1);
  // Every word of the table is found under its own code, in either case; a word with a digit or another
  // character outside the words' alphabet is none.
  for (int32_t code = 0; code < SQLReservedWordCount; ++code) {
    const UnicodeString word = ReservedWordText(code);
    UnicodeString lower = word;
    for (auto& c : lower)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    EXPECT_EQ(FindReservedWord(word), code) << code;
    EXPECT_EQ(FindReservedWord(lower), code) << code;
    EXPECT_EQ(FindReservedWord(word + u"1"), -1) << code;
  }
  EXPECT_EQ(FindReservedWord(u"SELECT!"), -1);
  EXPECT_EQ(FindReservedWord(u"t1"), -1);
  TToken t;
  t.Type = tktReservedWord;
  t.Code = 179;
  EXPECT_TRUE(IsReservedWordToken(t, 179));
  EXPECT_TRUE(IsReservedWordToken(t, NoReservedWord));
  EXPECT_FALSE(IsReservedWordToken(t, 90));
}

} // namespace

namespace {

// A lexer takes over the token room a finished one left behind: what it lists must be its own tokens only,
// whether the room held more tokens, fewer, or is still in use by a lexer that is alive.
TEST(VDBLexer, ReusedTokenRoomHoldsOnlyTheNewTokens) {
  const std::string longText = Lex(u"SELECT a, b, c, d, e, f, g, h, i, j FROM t WHERE a = 1 ORDER BY b");
  EXPECT_EQ(Lex(u"x y"), "1:x@1:1 1:y@1:3");
  EXPECT_EQ(Lex(u"SELECT a, b, c, d, e, f, g, h, i, j FROM t WHERE a = 1 ORDER BY b"), longText);
  EXPECT_EQ(Lex(u"p;q r"), "1:p@1:1 ; 1:q@1:3 1:r@1:5");
  // Two lexers alive at once, the inner one made after the outer one took the room.
  TVDBLexer outer(u"u v w", true, nullptr);
  ASSERT_TRUE(outer.NextCommand());
  EXPECT_EQ(Lex(u"k"), "1:k@1:1");
  {
    TVDBLexer inner(u"m n", true, nullptr);
    ASSERT_TRUE(inner.NextCommand());
    ASSERT_EQ(inner.CurrentTokens().size(), 2u);
    EXPECT_EQ(inner.CurrentTokens()[1].Text, u"n");
  }
  ASSERT_EQ(outer.CurrentTokens().size(), 3u);
  EXPECT_EQ(outer.CurrentTokens()[0].Text, u"u");
  EXPECT_EQ(outer.CurrentTokens()[2].Text, u"w");
  // A room far larger than usual is not kept, and the next lexer still starts empty.
  std::u16string many;
  for (int i = 0; i < 600; ++i) many += u"z ";
  TVDBLexer big(many, true, nullptr);
  ASSERT_TRUE(big.NextCommand());
  EXPECT_EQ(big.CurrentTokens().size(), 600u);
  EXPECT_EQ(Lex(u"y"), "1:y@1:1");
}

} // namespace

// A quoted literal of a megabyte and more of ASCII is made into its 8-bit value once, its text used up; the
// token answers the same value when read again. A shorter literal, one with a wider character and any other
// token are left as they are.
TEST(VDBLexer, ALongLiteralIsNarrowedOnceIntoItsValue) {
  const UnicodeString literal(size_t(1) << 20, u'q');
  UnicodeString wide = literal;
  wide[77] = u'\u00e9';
  TVDBLexer lexer(u"SELECT '" + literal + u"', '" + wide + u"', 'short' FROM t", false, nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  EXPECT_EQ(lexer.NarrowCurrentLiteral(), nullptr); // SELECT
  lexer.SkipToken();
  const auto value = lexer.NarrowCurrentLiteral();
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->GetAsString() == AnsiString(literal.begin(), literal.end()));
  EXPECT_TRUE(lexer.CurrentToken().Text.empty());
  EXPECT_EQ(lexer.CurrentToken().Type, tktQuotedString);
  EXPECT_EQ(lexer.NarrowCurrentLiteral(), value);
  for (const UnicodeString& kept : {wide, UnicodeString(u"short")}) {
    lexer.SkipToken(); // the comma
    lexer.SkipToken();
    EXPECT_EQ(lexer.NarrowCurrentLiteral(), nullptr);
    EXPECT_TRUE(lexer.CurrentToken().Text == kept);
    EXPECT_EQ(lexer.CurrentToken().Value, nullptr);
  }
}

