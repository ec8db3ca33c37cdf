// A shared literal: the value its text makes, forms of other types made once, and one known text per form
// that only a value borrowing that very form is given.
#include "engine/access/expr/VDBSharedLiteral.h"

#include "engine/access/expr/VDBExprNode.h"
#include "engine/storage/data/VDBBaseDefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qzr;

namespace {

std::shared_ptr<TVDBSharedLiteral> Literal(std::u16string_view text) {
  auto value = std::make_shared<TVDBVariant>();
  MakeTextLiteral(text, *value);
  return std::make_shared<TVDBSharedLiteral>(std::move(value));
}

TEST(VDBSharedLiteral, ATextMakesTheValueALiteralOfItMakes) {
  const struct {
    std::u16string text;
    uint8_t type;
    bool null;
  } cases[] = {
      {u"", bftString, true},
      {u"abc", bftString, false},
      {u"\u00e4b", bftString, false},         // the system code page holds it
      {u"\u043f\u0440\u0438", bftWideString, false}, // it does not
  };
  for (const auto& c : cases) {
    TVDBVariant v;
    MakeTextLiteral(c.text, v);
    EXPECT_EQ(v.DataType(), c.type);
    EXPECT_EQ(v.IsNull(), c.null);
    if (!c.null) {
      EXPECT_EQ(v.GetAsWideString(), c.text);
    }
  }
}

TEST(VDBSharedLiteral, ConstantsBorrowOneValueAndEachFormIsMadeOnce) {
  const std::u16string text(100000, u'x');
  const auto literal = Literal(text);
  TVDBExprNodeConst a, b;
  a.Share(literal);
  b.Share(literal);
  EXPECT_TRUE(a.Value.Borrowed());
  EXPECT_EQ(a.Value.Data(), b.Value.Data());
  const TVDBVariant& wide = literal->As(bftWideString);
  EXPECT_EQ(&literal->As(bftWideString), &wide);
  EXPECT_EQ(&literal->As(bftString), &literal->Value());
  EXPECT_EQ(literal->FormCount(), 2u);
  EXPECT_EQ(wide.GetAsWideString(), text);
  EXPECT_EQ(literal->Value().GetAsWideString(), text); // the value itself is left as it was
}

TEST(VDBSharedLiteral, OnlyAValueBorrowingAFormUnchangedGetsItsKnownText) {
  const auto literal = Literal(u"abcdef");
  TVDBExprNodeConst a, b;
  a.Share(literal);
  b.Share(literal);
  TVDBKnownText* text = literal->TextOf(a.Value);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(literal->TextOf(b.Value), text);
  b.Value.Assign(literal->As(bftWideString), false);
  TVDBKnownText* wideText = literal->TextOf(b.Value);
  ASSERT_NE(wideText, nullptr);
  EXPECT_NE(wideText, text);
  // Cast or copied, the value is a text of its own.
  a.Value.CastTo(bftWideString);
  EXPECT_EQ(literal->TextOf(a.Value), nullptr);
  TVDBVariant copy;
  copy.Assign(literal->Value(), true);
  EXPECT_EQ(literal->TextOf(copy), nullptr);
  TVDBVariant null;
  EXPECT_EQ(literal->TextOf(null), nullptr);
}

} // namespace
