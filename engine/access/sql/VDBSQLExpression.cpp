// The expression parser and the engine-facing expression; see VDBSQLExpression.h. Each rule carries its
// grammar as a one-line comment.
#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/sql/VDBSQLExpression.h"

#include "engine/access/expr/VDBExprNodeAggregated.h"
#include "engine/access/expr/VDBExprNodeArithmetic.h"
#include "engine/access/expr/VDBExprNodeBoolean.h"
#include "engine/access/expr/VDBExprNodeCase.h"
#include "engine/access/expr/VDBExprNodeDateFunction.h"
#include "engine/access/expr/VDBSharedLiteral.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBCursor.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/stream/VDBLocalBLOBStream.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <typeinfo>

namespace qzr {

namespace {

enum TRuleId { riValue = 1, riNumeric, riString, riValuePrimary, riOperand, riBoolean, riDateTime };

std::unique_ptr<TVDBExprNodeConst> Constant() { return std::make_unique<TVDBExprNodeConst>(); }

// The node as a constant or a field reference, else nil. Both classes are final, so comparing the dynamic type
// answers what a dynamic_cast would, at a fraction of its cost: the parser asks on every operand it reads.
template <typename T>
T* NodeAs(TVDBExprNode* node) {
  static_assert(std::is_final_v<T>);
  return node && typeid(*node) == typeid(T) ? static_cast<T*>(node) : nullptr;
}

bool IsAndNode(const TVDBExprNode* node) {
  return node && node->Operator == eoAnd && dynamic_cast<const TVDBExprNodeBoolean*>(node);
}

bool IsNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$' || c == u'#' ||
         c == u'@' || c >= 0x80;
}

} // namespace

TVDBSQLExpression::~TVDBSQLExpression() = default;

// ---- Token reading ------------------------------------------------------------------------------------------

namespace {

// At the end of the text the position is that of the last token.
int32_t LineOf(const TToken& t, const TToken& last) { return t.Type == tktNone ? last.Line : t.Line; }
int32_t ColumnOf(const TToken& t, const TToken& last) { return t.Type == tktNone ? last.Column : t.Column; }

} // namespace

void TVDBSQLExpression::RaiseBound() const {
  if (FNesting > MaxExpressionNesting) RaiseNestedTooDeep(MaxExpressionNesting, FToken->Line, FToken->Column);
  throw EVDBException::CreateNativeFmt(
      30064, u"SQL expression too long at line %d, column %d (limit of %d parse steps)",
      {LineOf(*FToken, FLastToken), ColumnOf(*FToken, FLastToken), int32_t(MaxExpressionWork)});
}

void TVDBSQLExpression::RaiseT(int32_t code, const UnicodeString& expected) const {
  throw EVDBException::CreateNativeFmt(code, u"Token '%s' expected, but '%s' found at line %d, column %d",
                                       {expected.c_str(), FToken->Text.c_str(), LineOf(*FToken, FLastToken),
                                        ColumnOf(*FToken, FLastToken)});
}

void TVDBSQLExpression::RaiseA(int32_t code, const UnicodeString& function) const {
  throw EVDBException::CreateNativeFmt(code, u"Argument expected for function '%s' at line %d, column %d",
                                       {function.c_str(), LineOf(*FToken, FLastToken), ColumnOf(*FToken, FLastToken)});
}

void TVDBSQLExpression::RaiseS(int32_t code, const UnicodeString& function) const {
  throw EVDBException::CreateNativeFmt(
      code, u"String argument expected for function '%s', but '%s' found at line %d, column %d",
      {function.c_str(), FToken->Text.c_str(), LineOf(*FToken, FLastToken), ColumnOf(*FToken, FLastToken)});
}

void TVDBSQLExpression::RaiseE(int32_t code) const {
  RaiseAt(code, u"Unexpected end of SQL command found at line %d, column %d");
}

void TVDBSQLExpression::RaiseAt(int32_t code, const char16_t* message) const {
  throw EVDBException::CreateNativeFmt(code, message, {LineOf(*FToken, FLastToken), ColumnOf(*FToken, FLastToken)});
}

void TVDBSQLExpression::RaiseFound(int32_t code, const char16_t* message) const {
  throw EVDBException::CreateNativeFmt(code, message,
                                       {FToken->Text.c_str(), LineOf(*FToken, FLastToken), ColumnOf(*FToken, FLastToken)});
}

void TVDBSQLExpression::RaiseNotSupported() const { throw EVDBException::CreateNative(30035, u"Not implemented yet"); }

void TVDBSQLExpression::Expect(int32_t code, const char16_t* text, TTokenType type) {
  if (FToken->Type != type) RaiseT(code, text);
  Advance();
}

void TVDBSQLExpression::ExpectWord(int32_t code, const char16_t* word, int32_t wordCode) {
  if (!AtWord(wordCode)) RaiseT(code, word);
  Advance();
}

bool TVDBSQLExpression::TakeNot() {
  if (!AtWord(140)) return false;
  Advance();
  return true;
}

TVDBSQLExpression::PNode TVDBSQLExpression::BooleanNode(uint8_t op, PNode a, PNode b, PNode c, const UnicodeString& escape) {
  auto node = std::make_unique<TVDBExprNodeBoolean>(op, CaseInsensitive, escape);
  for (PNode* o : {&a, &b, &c})
    if (*o) node->AddOperand(std::move(*o));
  return node;
}

// ---- Boolean rules ------------------------------------------------------------------------------------------

// boolean expression := boolean term { OR boolean term }
TVDBSQLExpression::PNode TVDBSQLExpression::BooleanExpression() {
  Step();
  PNode first = BooleanTerm();
  if (!first || !AtWord(150)) return first;
  // One OR over all the terms, as AND holds its factors: a chain of any length is then one level deep, where
  // nesting to the left made it as deep as it was long. OR gives the same truth either way.
  auto node = std::make_unique<TVDBExprNodeBoolean>(eoOr, CaseInsensitive);
  node->AddOperand(std::move(first));
  while (AtWord(150)) {
    Advance();
    PNode next = BooleanTerm();
    if (!next) RaiseFound(30070, u"Boolean expression expected, but '%s' found at line %d, column %d");
    node->AddOperand(std::move(next));
  }
  return node;
}

// boolean term := boolean factor { AND boolean factor }
TVDBSQLExpression::PNode TVDBSQLExpression::BooleanTerm() {
  PNode first = BooleanFactor();
  if (!first || !AtWord(6)) return first;
  auto node = std::make_unique<TVDBExprNodeBoolean>(eoAnd, CaseInsensitive);
  node->AddOperand(std::move(first));
  while (AtWord(6)) {
    Advance();
    PNode next = BooleanFactor();
    if (!next) RaiseFound(30069, u"Boolean expression expected, but '%s' found at line %d, column %d");
    node->AddOperand(std::move(next));
  }
  return node;
}

// boolean factor := [NOT] boolean test
TVDBSQLExpression::PNode TVDBSQLExpression::BooleanFactor() {
  if (!AtWord(140)) return BooleanTest();
  return Try([&]() -> PNode {
    Advance();
    PNode test = BooleanTest();
    if (!test) return nullptr;
    return BooleanNode(eoNot, std::move(test));
  });
}

// boolean test := boolean primary [ IS [NOT] ( TRUE | FALSE | UNKNOWN ) ]
TVDBSQLExpression::PNode TVDBSQLExpression::BooleanTest() {
  PNode primary = BooleanPrimary();
  if (!primary || !AtWord(114)) return primary;
  Advance();
  const bool negated = TakeNot();
  auto wrap = [&](uint8_t op) { return BooleanNode(op, std::move(primary)); };
  if (AtWord(208) || AtWord(83)) {
    const bool isTrue = AtWord(208) != negated;
    Advance();
    return isTrue ? std::move(primary) : wrap(eoNot);
  }
  if (AtWord(211)) {
    Advance();
    return wrap(negated ? eoIsNotNull : eoIsNull);
  }
  RaiseT(30067, u"TRUE, FALSE or UNKNOWN");
}

// boolean primary := predicate | "(" boolean expression ")" | operand
TVDBSQLExpression::PNode TVDBSQLExpression::BooleanPrimary() {
  Step();
  if (PNode p = Try([&] { return Predicate(); })) return p;
  if (AtType(tktLeftParenthesis)) {
    PNode inner = Try([&]() -> PNode {
      Advance();
      Nest();
      PNode b = BooleanExpression();
      --FNesting;
      if (!b || !AtType(tktRightParenthesis)) return nullptr; // an unclosed group is no group
      Advance();
      return b;
    });
    if (inner) return inner;
  }
  return Try([&] { return Operand(); });
}

// predicate := boolean constant | quantified comparison | comparison | LIKE | IS NULL | BETWEEN | IN | EXISTS
TVDBSQLExpression::PNode TVDBSQLExpression::Predicate() {
  if (PNode n = Try([&] { return BooleanConstant(); })) {
    // TRUE = x and the like are comparisons, not constants.
    if (!ComparisonOperator() && !AtWord(114) && !AtWord(123) && !AtWord(16) && !AtWord(102) && !AtWord(140))
      return n;
  }
  // Every predicate but EXISTS starts with an operand, the same one whichever it is: it is read once, and
  // each predicate goes on from the end of it. A predicate that fails leaves the operand to the next.
  const int32_t p = Position();
  if (PNode left = Operand()) {
    const int32_t afterLeft = Position();
    for (auto rule : {&TVDBSQLExpression::QuantifiedComparison, &TVDBSQLExpression::Comparison,
                      &TVDBSQLExpression::LikePredicate, &TVDBSQLExpression::IsNullPredicate,
                      &TVDBSQLExpression::BetweenPredicate, &TVDBSQLExpression::InPredicate}) {
      if (PNode n = (this->*rule)(left)) return n;
      Restore(afterLeft);
    }
  }
  Restore(p);
  if (PNode n = ExistsPredicate()) return n;
  Restore(p);
  return nullptr;
}

// operand := subquery | NULL constant | value expression
TVDBSQLExpression::PNode TVDBSQLExpression::Operand() {
  return Memo(riOperand, [&]() -> PNode {
    // A subquery that an operator follows only starts the operand, as in "(SELECT MAX(a) FROM t) + 40 > b":
    // taken alone it would leave the operator unread. The value expression reads it whole, with the
    // subquery as its primary.
    if (PNode s = Try([&]() -> PNode {
          PNode q = Subquery(true, true);
          if (q && (AtText(u"+") || AtText(u"-") || AtText(u"*") || AtText(u"/") || AtText(u"||"))) return nullptr;
          return q;
        }))
      return s;
    if (PNode n = Try([&] { return NullConstant(); })) return n;
    return ValueExpression();
  });
}

uint8_t TVDBSQLExpression::ComparisonOperator() {
  if (FToken->Type != tktString) return 0;
  static const std::pair<const char16_t*, uint8_t> ops[] = {{u"<", eoLess},           {u">", eoGreater},
                                                            {u"=", eoEqual},          {u"<>", eoNotEqual},
                                                            {u"<=", eoLessOrEqual}, {u">=", eoGreaterOrEqual}};
  for (const auto& [text, op] : ops)
    if (FToken->Text == text) return op;
  return 0;
}

// quantified comparison := operand comparison-operator ( ALL | ANY | SOME ) subquery
TVDBSQLExpression::PNode TVDBSQLExpression::QuantifiedComparison(PNode& left) {
  const uint8_t op = ComparisonOperator();
  if (op) Advance();
  const bool quantifier = AtWord(3) || AtWord(7) || AtWord(185);
  const bool AtWordQuantifierAll = AtWord(3);
  if (quantifier) Advance();
  if (!op || !quantifier) return nullptr;
  PNode right = Subquery(true, false);
  if (!right) return nullptr;
  auto node = std::make_unique<TVDBExprNodeComparison>(op, PartialCompare, CaseInsensitive, StrictNulls,
                                                       uint8_t(AtWordQuantifierAll ? 1 : 2));
  node->AddOperand(std::move(left));
  node->AddOperand(std::move(right));
  return node;
}

// comparison := operand comparison-operator operand
TVDBSQLExpression::PNode TVDBSQLExpression::Comparison(PNode& left) {
  const uint8_t op = ComparisonOperator();
  if (!op) return nullptr;
  Advance();
  PNode right = Operand();
  if (!right) return nullptr;
  return MakeComparison(op, std::move(left), std::move(right));
}

TVDBSQLExpression::PNode TVDBSQLExpression::MakeComparison(uint8_t op, PNode left, PNode right) {
  bool partial = false;
  if (PartialCompare) {
    const bool a = StripTrailingStar(left.get());
    const bool b = StripTrailingStar(right.get());
    partial = a || b;
  }
  auto* lf = NodeAs<TVDBExprNodeField>(left.get());
  auto* rf = NodeAs<TVDBExprNodeField>(right.get());
  auto* lc = NodeAs<TVDBExprNodeConst>(left.get());
  auto* rc = NodeAs<TVDBExprNodeConst>(right.get());
  auto textOrDate = [](const TVDBVariant& v) { return v.IsString() || v.IsDateTime(); };
  if ((op == eoEqual || op == eoNotEqual) && ((lf && rc) || (rf && lc))) {
    TVDBExprNodeConst* c = lc ? lc : rc;
    if (c->Value.IsNull() && textOrDate(c->Value)) {
      return BooleanNode(op == eoEqual ? eoIsNull : eoIsNotNull, lf ? std::move(left) : std::move(right));
    }
  }
  // A column against a text or date constant orders nulls first; a plain NULL keeps the SQL rule, so that
  // x = NULL is never true.
  bool strict = StrictNulls;
  if ((lf && rc && !rc->Value.IsNull() && textOrDate(rc->Value)) ||
      (rf && lc && !lc->Value.IsNull() && textOrDate(lc->Value)))
    strict = false;
  auto node = std::make_unique<TVDBExprNodeComparison>(op, partial, CaseInsensitive, strict);
  node->AddOperand(std::move(left));
  node->AddOperand(std::move(right));
  return node;
}

// [NOT] word after the operand: the position after the word; false when the word does not follow.
bool TVDBSQLExpression::WordAfterOperand(int32_t word, bool& negated) {
  negated = TakeNot();
  if (!AtWord(word)) return false;
  Advance();
  return true;
}

// LIKE predicate := operand [NOT] LIKE operand [ ESCAPE token ]
TVDBSQLExpression::PNode TVDBSQLExpression::LikePredicate(PNode& value) {
  bool negated = false;
  if (!WordAfterOperand(123, negated)) return nullptr;
  PNode pattern = Operand();
  if (!pattern) return nullptr;
  UnicodeString escape;
  bool hasEscape = false;
  if (AtWord(75)) {
    hasEscape = true;
    Advance();
    escape = FToken->Type == tktParameter && FToken->Value ? FToken->Value->GetAsWideString() : FToken->Text;
    if (escape.size() != 1)
      RaiseAt(20294, u"Invalid escape character length (should be a single character) at line %d, column %d");
    Advance();
  }
  if (!hasEscape && IsTrailingPercentPattern(pattern.get())) {
    if (!ConstantTextHolds(pattern.get(), '_')) {
      CutLastChar(pattern.get());
      auto node = std::make_unique<TVDBExprNodeComparison>(negated ? eoNotEqual : eoEqual, true, CaseInsensitive, false);
      node->AddOperand(std::move(value));
      node->AddOperand(std::move(pattern));
      return node;
    }
  }
  return BooleanNode(negated ? eoNotLike : eoLike, std::move(value), std::move(pattern), nullptr, escape);
}

// IS NULL predicate := operand IS [NOT] NULL
TVDBSQLExpression::PNode TVDBSQLExpression::IsNullPredicate(PNode& value) {
  if (!AtWord(114)) return nullptr;
  Advance();
  const bool negated = TakeNot();
  if (!AtWord(141)) return nullptr;
  Advance();
  return BooleanNode(negated ? eoIsNotNull : eoIsNull, std::move(value));
}

// BETWEEN predicate := operand [NOT] BETWEEN operand AND operand
TVDBSQLExpression::PNode TVDBSQLExpression::BetweenPredicate(PNode& value) {
  bool negated = false;
  if (!WordAfterOperand(16, negated)) return nullptr;
  PNode low = Operand();
  if (!low || !AtWord(6)) return nullptr;
  Advance();
  PNode high = Operand();
  if (!high) return nullptr;
  return BooleanNode(negated ? eoNotBetween : eoBetween, std::move(value), std::move(low), std::move(high));
}

// IN predicate := operand [NOT] IN "(" ( SELECT ... | value expression { [","] value expression } ) ")"
TVDBSQLExpression::PNode TVDBSQLExpression::InPredicate(PNode& value) {
  bool negated = false;
  if (!WordAfterOperand(102, negated)) return nullptr;
  if (!AtType(tktLeftParenthesis)) return nullptr;
  Advance();
  auto node = std::make_unique<TVDBExprNodeBoolean>(negated ? eoNotIn : eoIn, CaseInsensitive);
  if (AtWord(179)) {
    PNode subquery = Subquery(true, false);
    if (!subquery) return nullptr;
    if (AtType(tktRightParenthesis)) Advance();
    node->AddOperand(std::move(value));
    node->AddOperand(std::move(subquery));
    return node;
  }
  // The operand stays the caller's until the list is read whole.
  std::vector<PNode> items;
  Nest();
  for (;;) {
    PNode item = ListLiteral();
    if (!item) item = ValueExpression();
    if (!item) {
      --FNesting;
      return nullptr;
    }
    items.push_back(std::move(item));
    if (AtType(tktRightParenthesis)) {
      Advance();
      break;
    }
    if (AtType(tktComma)) Advance();
  }
  --FNesting;
  node->AddOperand(std::move(value));
  for (PNode& item : items) node->AddOperand(std::move(item));
  return node;
}

// A number, signed or not, or a quoted text that is a whole item of a list (the next token closes the item):
// the node the value expression would make of it, read in one step instead of the dozen its rules take, so
// that a list of a million numbers stays within the steps of one expression and costs one pass. Nil, with
// the position unchanged, for any other item.
TVDBSQLExpression::PNode TVDBSQLExpression::ListLiteral() {
  const int32_t p = Position();
  const bool signed_ = AtText(u"+") || AtText(u"-"), negate = AtText(u"-");
  if (signed_) Advance();
  if (!AtType(tktInt) && !AtType(tktFloat) && !(AtType(tktQuotedString) && !signed_)) {
    Restore(p);
    return nullptr;
  }
  Step();
  PNode item = negate ? SmallestLargeInt() : nullptr;
  const bool smallest = item != nullptr;
  if (!smallest) item = Literal();
  if (!item || !(AtType(tktComma) || AtType(tktRightParenthesis))) {
    Restore(p);
    return nullptr;
  }
  if (!negate || smallest) return item;
  auto node = std::make_unique<TVDBExprNodeArithmetic>(eoNegate); // as the factor rule makes it
  node->AddOperand(std::move(item));
  return node;
}

// EXISTS predicate := EXISTS { "(" } SELECT ...
TVDBSQLExpression::PNode TVDBSQLExpression::ExistsPredicate() {
  if (!AtWord(80)) return nullptr;
  Advance();
  int32_t opened = 0;
  for (; AtType(tktLeftParenthesis); ++opened) Advance();
  if (!AtWord(179)) return nullptr;
  PNode subquery = Subquery(false, false);
  if (!subquery) return nullptr;
  for (; opened > 0; --opened) {
    if (!AtType(tktRightParenthesis)) RaiseAt(30492, u"Missing symbol ')' at line %d, column %d");
    Advance();
  }
  auto node = std::make_unique<TVDBExprNodeBoolean>(eoExists, CaseInsensitive);
  node->AddOperand(std::move(subquery));
  return node;
}

// boolean constant := TRUE | FALSE | a parameter of type LOGICAL
TVDBSQLExpression::PNode TVDBSQLExpression::BooleanConstant() {
  // Most tokens are no Boolean constant: the node is made only for one that is.
  const bool word = AtWord(208) || AtWord(83);
  if (!word && !(AtType(tktParameter) && FToken->Value && FToken->Value->DataType() == bftLogical)) return nullptr;
  auto c = Constant();
  if (word) {
    c->Value.Clear(bftLogical);
    c->Value.SetAsLogical(AtWord(208));
  } else {
    c->Value.Assign(*FToken->Value, true);
  }
  Advance();
  return c;
}

// NULL constant := NULL | a parameter whose value is null
TVDBSQLExpression::PNode TVDBSQLExpression::NullConstant() {
  const bool word = AtWord(141);
  if (!word && !(AtType(tktParameter) && FToken->Value && FToken->Value->IsNull())) return nullptr;
  auto c = Constant();
  if (word) c->Value.Clear(bftInteger);
  else c->Value.Clear(FToken->Value->DataType() ? FToken->Value->DataType() : uint8_t(bftInteger));
  Advance();
  return c;
}

// ---- Value rules ------------------------------------------------------------------------------------------

// value expression := numeric expression | date arithmetic | date-time value | string expression
//                   | boolean constant | NULL constant | MIMETOBIN
TVDBSQLExpression::PNode TVDBSQLExpression::ValueExpression() {
  return Memo(riValue, [&]() -> PNode {
    Step();
    if (PNode n = Try([&] { return NumericExpression(); })) return n;
    if (PNode n = Try([&] { return DateArithmetic(); })) return n;
    if (PNode n = Try([&] { return DateTimeValue(); })) return n;
    if (PNode n = Try([&] { return StringExpression(); })) return n;
    if (PNode n = Try([&] { return BooleanConstant(); })) return n;
    if (PNode n = Try([&] { return NullConstant(); })) return n;
    return Try([&] { return MimeToBin(); });
  });
}

// numeric expression := term { ("+" | "-") term }, not followed by "||"
TVDBSQLExpression::PNode TVDBSQLExpression::NumericExpression() {
  return Memo(riNumeric, [&]() -> PNode {
    PNode first = Term();
    if (!first) return nullptr;
    PNode result = std::move(first);
    if (AtText(u"+") || AtText(u"-")) {
      auto sum = std::make_unique<TVDBExprNodeArithmetic>(eoAdd);
      sum->AddOperand(std::move(result));
      while (AtText(u"+") || AtText(u"-")) {
        PNode next = Term(); // the sign belongs to the term
        if (!next) return nullptr;
        sum->AddOperand(std::move(next));
      }
      result = std::move(sum);
    }
    if (AtText(u"||")) return nullptr;
    return result;
  });
}

// term := factor { ("*" | "/") factor }
TVDBSQLExpression::PNode TVDBSQLExpression::Term() {
  PNode left = Factor();
  if (!left) return nullptr;
  // A run of the same operator is one node over all its factors, computed from the left as the nesting
  // would; each change between "*" and "/" nests the product one level deeper, within the nesting limit.
  TNesting nesting(*this);
  TVDBExprNode* run = nullptr;
  while (AtText(u"*") || AtText(u"/")) {
    const uint8_t op = AtText(u"*") ? eoMultiply : eoDivide;
    Advance();
    PNode right = Factor();
    if (!right) return nullptr;
    if (run && run->Operator == op) {
      run->AddOperand(std::move(right));
      continue;
    }
    if (run) nesting.Add();
    auto node = std::make_unique<TVDBExprNodeArithmetic>(op);
    node->AddOperand(std::move(left));
    node->AddOperand(std::move(right));
    run = node.get();
    left = std::move(node);
  }
  return left;
}

// factor := [ "+" | "-" ] numeric primary
TVDBSQLExpression::PNode TVDBSQLExpression::Factor() {
  bool negate = false;
  if (AtText(u"+") || AtText(u"-")) {
    negate = AtText(u"-");
    Advance();
  }
  if (negate)
    if (PNode smallest = SmallestLargeInt()) return smallest;
  PNode primary = NumericPrimary();
  if (!primary || !negate) return primary;
  auto node = std::make_unique<TVDBExprNodeArithmetic>(eoNegate);
  node->AddOperand(std::move(primary));
  return node;
}

// numeric primary := value primary (not a non-numeric constant) | numeric function
TVDBSQLExpression::PNode TVDBSQLExpression::NumericPrimary() {
  Step();
  // A quoted text is a string literal: never a number, a numeric function or NULL.
  if (AtType(tktQuotedString)) return nullptr;
  PNode v = Try([&]() -> PNode {
    PNode p = ValuePrimary();
    if (auto* c = NodeAs<TVDBExprNodeConst>(p.get()); c && !c->Value.IsNumeric()) return nullptr;
    return p;
  });
  if (v) return v;
  if (PNode f = Try([&] { return NumericFunction(); })) return f;
  // NULL stands for a missing number: SQRT(NULL) reaches the function and fails there, LENGTH(NULL) is 0.
  return Try([&] { return NullConstant(); });
}

// value primary := literal | column reference | aggregate | subquery | COALESCE | CASE
//                | "(" value expression ")" | CAST
TVDBSQLExpression::PNode TVDBSQLExpression::ValuePrimary() {
  return Memo(riValuePrimary, [&]() -> PNode {
    if (PNode n = Try([&] { return Literal(); })) return n;
    if (PNode n = Try([&] { return ColumnReference(); })) return n;
    if (PNode n = Try([&] { return Aggregate(); })) return n;
    if (PNode n = Try([&] { return Subquery(true, false); })) return n;
    if (PNode n = Try([&] { return Coalesce(); })) return n;
    if (PNode n = Try([&] { return CaseExpression(); })) return n;
    if (AtType(tktLeftParenthesis)) {
      PNode n = Try([&]() -> PNode {
        Advance();
        Nest();
        PNode inner = ValueExpression();
        --FNesting;
        if (!inner || !AtType(tktRightParenthesis)) return nullptr;
        Advance();
        return inner;
      });
      if (n) return n;
    }
    return Try([&] { return CastExpression(); });
  });
}

// subquery := { "(" } SELECT ...
TVDBSQLExpression::PNode TVDBSQLExpression::Subquery(bool singleColumn, bool singleRow) {
  int32_t opened = 0;
  for (; AtType(tktLeftParenthesis); ++opened) Advance();
  if (!AtWord(179)) return nullptr;
  if (!FLexer) RaiseNotSupported();
  const int32_t start = Position();
  const auto known = FSubqueryEnds.find(start);
  // The subquery's statements nest inside the groups around it as well as inside this statement: their
  // depth counts both, so that no mix of the two nests past the bound.
  auto node = std::make_unique<TVDBExprNodeSubquery>(singleColumn, *FLexer, Query, singleRow, Depth + 1 + FNesting,
                                                     known == FSubqueryEnds.end() ? -1 : known->second);
  FSubqueryEnds[start] = Position();
  Refresh();
  // Each opening parenthesis needs its closing one. One that is not closed right after the subquery opens a
  // group the subquery is only the start of, as in "((SELECT ...) + 1)": the rule fails here and the group
  // is read as a value expression, whose primary the subquery then is.
  for (; opened > 0 && AtType(tktRightParenthesis); --opened) Advance();
  if (opened > 0) return nullptr;
  return node;
}

// After a minus sign: the number 9223372036854775808, which only the smallest LARGEINT can be (its negation
// would be one past the largest); nil, with the position unchanged, for any other token.
TVDBSQLExpression::PNode TVDBSQLExpression::SmallestLargeInt() {
  if (!AtType(tktInt)) return nullptr;
  const UnicodeString& text = FToken->Text;
  const size_t digits = text.find_first_not_of(u'0');
  if (digits == UnicodeString::npos || text.compare(digits, UnicodeString::npos, u"9223372036854775808") != 0)
    return nullptr;
  auto c = Constant();
  c->Value.Clear(bftLargeInt);
  c->Value.SetAsLargeInt(INT64_MIN);
  Advance();
  return c;
}

// literal := number | string | parameter | DATE / TIME / TIMESTAMP 'text'
TVDBSQLExpression::PNode TVDBSQLExpression::Literal() {
  // Most tokens a value starts with are no literal: they make no constant.
  switch (FToken->Type) {
  case tktInt: case tktFloat: case tktParameter: case tktQuotedString: break;
  case tktReservedWord: return AtWord(53) || AtWord(197) || AtWord(198) ? DateLiteral() : nullptr;
  default: return nullptr;
  }
  auto c = Constant();
  switch (FToken->Type) {
  case tktInt: {
    int64_t v = 0;
    bool ok = !FToken->Text.empty();
    for (char16_t ch : FToken->Text)
      ok = ok && ch >= u'0' && ch <= u'9' && !__builtin_mul_overflow(v, 10, &v) && !__builtin_add_overflow(v, ch - u'0', &v);
    if (!ok) RaiseFound(30062, u"Invalid numeric symbol '%s' at line %d, column %d");
    if (v < 2147483647) {
      c->Value.Clear(bftInteger);
      c->Value.SetAsInteger(int32_t(v));
    } else {
      c->Value.Clear(bftLargeInt);
      c->Value.SetAsLargeInt(v);
    }
    break;
  }
  case tktFloat: {
    // Only the decimal separator of the settings takes part in reading the number.
    static const TFormatSettings fs = [] {
      TFormatSettings f = GetFormatSettings();
      f.DecimalSeparator = u'.';
      return f;
    }();
    double v = 0;
    if (!TryStrToFloat(FToken->Text, v, fs) || !std::isfinite(v) || FToken->Text.find(u' ') != UnicodeString::npos)
      RaiseFound(30062, u"Invalid numeric symbol '%s' at line %d, column %d");
    c->Value.Clear(bftDouble);
    c->Value.SetAsDouble(v);
    break;
  }
  case tktParameter:
    if (!FToken->Value || !(FToken->Value->IsNumeric() || FToken->Value->IsString() || FToken->Value->HasBlobBaseType()))
      return nullptr;
    c->Value.Assign(*FToken->Value, true);
    break;
  case tktQuotedString: {
    if (FToken->Literal) {
      c->Share(FToken->Literal);
      break;
    }
    // A long literal's value is made once, from a text it uses up, and copied from there.
    if (const auto made = FLexer ? FLexer->NarrowCurrentLiteral() : nullptr) {
      c->Value.Assign(*made, true);
      break;
    }
    MakeTextLiteral(FToken->Text, c->Value);
    break;
  }
  case tktReservedWord:
    if (AtWord(53) || AtWord(197) || AtWord(198)) return DateLiteral();
    return nullptr;
  default: return nullptr;
  }
  Advance();
  return c;
}

// DATE 'YYYY-MM-DD' | TIME 'HH:MM:SS' | TIMESTAMP 'YYYY-MM-DD HH:MM:SS'
TVDBSQLExpression::PNode TVDBSQLExpression::DateLiteral() {
  const int16_t word = FToken->Code;
  Advance();
  static const struct {
    int16_t word;
    int32_t missing, bad;
    const char16_t *missingText, *expected;
    uint8_t type;
  } forms[] = {{53, 20283, 20284, u"Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d", u"YYYY-MM-DD", bftDate},
               {197, 20285, 20286, u"Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d", u"HH:MM:SS", bftTime},
               {198, 20287, 20288, u"Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d", u"YYYY-MM-DD", bftTimeStamp}};
  for (const auto& f : forms) {
    if (f.word != word) continue;
    if (!AtType(tktQuotedString)) RaiseFound(f.missing, f.missingText);
    TDateTime value = 0;
    bool ok;
    try {
      ok = f.type == bftDate ? ParseSQLDate(FToken->Text, value)
           : f.type == bftTime ? ParseSQLTime(FToken->Text, value)
                               : ParseSQLTimeStamp(FToken->Text, value);
    } catch (const EConvertError&) {
      ok = false;
    }
    if (!ok) RaiseT(f.bad, f.expected);
    auto c = Constant();
    c->Value.Clear(f.type);
    if (f.type == bftDate)
      c->Value.SetDateFromDateTime(value);
    else if (f.type == bftTime)
      c->Value.SetTimeFromDateTime(value);
    else
      c->Value.SetTimeStampFromDateTime(value);
    Advance();
    return c;
  }
  return nullptr;
}

// column reference := name [ "." name ], not followed by "("
TVDBSQLExpression::PNode TVDBSQLExpression::ColumnReference() {
  if (!(AtType(tktBracketedString) || (AtType(tktString) && !FToken->Text.empty() && IsNameStart(FToken->Text[0]))))
    return nullptr;
  UnicodeString table, field = FToken->Text;
  Advance();
  if (AtType(tktDot)) {
    Advance();
    if (!(AtType(tktString) || AtType(tktBracketedString) || AtType(tktReservedWord))) return nullptr;
    table = field;
    field = FToken->Text;
    Advance();
  }
  if (AtType(tktLeftParenthesis)) return nullptr;
  return std::make_unique<TVDBExprNodeField>(FSource, table, field);
}

// aggregate := COUNT "(" "*" ")" | ( COUNT | AVG | MAX | MIN | SUM ) [DISTINCT] "(" value expression ")"
TVDBSQLExpression::PNode TVDBSQLExpression::Aggregate() {
  static const std::pair<int16_t, uint8_t> words[] = {{44, eoCount}, {14, eoAvg}, {127, eoMax}, {129, eoMin}, {192, eoSum}};
  uint8_t op = 0;
  for (const auto& [code, o] : words)
    if (AtWord(code)) op = o;
  if (!op) return nullptr;
  Advance();
  if (op == eoCount && AtType(tktLeftParenthesis)) {
    TToken next;
    FLexer->PeekNextToken(next);
    if (next.Type == tktString && next.Text == u"*") {
      Advance();
      Advance();
      Expect(30073, u")", tktRightParenthesis);
      return std::make_unique<TVDBExprNodeAggregated>(eoCountAll);
    }
  }
  bool distinct = false;
  if (AtWord(68)) {
    distinct = true;
    Advance();
  }
  Expect(30074, u"(", tktLeftParenthesis);
  if (!distinct && AtWord(68)) { // the standard's place for DISTINCT, inside the parentheses
    distinct = true;
    Advance();
  }
  Nest();
  PNode operand = ValueExpression();
  --FNesting;
  if (!operand) RaiseA(30102, OperatorName(op));
  Expect(30075, u")", tktRightParenthesis);
  return std::make_unique<TVDBExprNodeAggregated>(op, std::move(operand), distinct);
}

// CAST "(" operand [ "," | AS ] type-name [ "(" numeric expression ")" ] ")"
TVDBSQLExpression::PNode TVDBSQLExpression::CastExpression() {
  if (!AtWord(24)) return nullptr;
  Advance();
  Expect(30076, u"(", tktLeftParenthesis);
  Nest();
  PNode operand = Try([&] { return NullConstant(); });
  if (!operand) operand = ValueExpression();
  if (!operand) RaiseA(30076, u"CAST");
  if (AtType(tktComma) || AtWord(9)) Advance();
  const uint8_t type = FindSQLTypeByName(FToken->Text);
  if (!IsComparableAdvancedType(type))
    throw EVDBException::CreateNativeFmt(30077, u"Cannot convert an expression to specified type: '%s'",
                                         {AdvancedTypeName(type).c_str()});
  Advance();
  auto node = std::make_unique<TVDBExprNodeCast>(type);
  node->AddOperand(std::move(operand));
  if (AtType(tktLeftParenthesis)) {
    Advance();
    PNode length = NumericExpression();
    if (!length) RaiseA(30465, u"CAST");
    Expect(30465, u")", tktRightParenthesis);
    node->AddOperand(std::move(length));
    node->HasLength = true;
  }
  --FNesting;
  Expect(30076, u")", tktRightParenthesis);
  return node;
}

// CASE input { WHEN value THEN result } [ ELSE result ] END
// CASE { WHEN condition THEN result } [ ELSE result ] END
TVDBSQLExpression::PNode TVDBSQLExpression::CaseExpression() {
  if (!AtWord(23)) return nullptr;
  Advance();
  Nest();
  const bool searched = AtWord(222);
  auto node = std::make_unique<TVDBExprNodeCase>(searched ? TVDBExprNodeCase::ckSearched : TVDBExprNodeCase::ckSimple);
  auto add = [&](PNode n) {
    node->AddOperand(std::move(n));
    return node->OperandCount() - 1;
  };
  if (!searched) {
    PNode input = ValueExpression();
    if (!input) RaiseFound(30467, u"Input expression for CASE function expected, but '%s' found at line %d, column %d");
    node->InputIndex = add(std::move(input));
    if (!AtWord(222)) RaiseT(30468, u"WHEN");
  }
  const char16_t* whenMessage = u"When Expression for CASE function expected, but '%s' found at line %d, column %d";
  const char16_t* elseMessage = u"'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d";
  while (AtWord(222)) {
    Advance();
    PNode when = searched ? BooleanExpression() : ValueExpression();
    if (!when) {
      if (searched) RaiseFound(30474, u"Search Condition for CASE function expected, but '%s' found at line %d, column %d");
      RaiseFound(30469, whenMessage);
    }
    node->WhenIndexes.push_back(add(std::move(when)));
    if (!AtWord(196)) RaiseT(searched ? 30475 : 30470, u"THEN");
    Advance();
    PNode then = ValueExpression();
    if (!then) RaiseFound(searched ? 30476 : 30469, whenMessage);
    node->ThenIndexes.push_back(add(std::move(then)));
  }
  if (node->WhenIndexes.empty()) RaiseT(searched ? 30473 : 30468, u"WHEN");
  if (AtWord(72)) {
    Advance();
    PNode otherwise = ValueExpression();
    if (!otherwise) RaiseFound(searched ? 30477 : 30471, elseMessage);
    node->ElseIndex = add(std::move(otherwise));
  }
  if (!AtWord(73)) RaiseT(searched ? 30478 : 30472, u"END");
  Advance();
  --FNesting;
  return node;
}

// COALESCE "(" value expression { [","] value expression } ")"
TVDBSQLExpression::PNode TVDBSQLExpression::Coalesce() {
  if (!AtWord(32)) return nullptr;
  Advance();
  Expect(20275, u"(", tktLeftParenthesis);
  if (AtType(tktRightParenthesis)) RaiseAt(20276, u"COALESCE arguments are missing at line %d, column %d");
  Nest();
  auto node = std::make_unique<TVDBExprNodeCase>(TVDBExprNodeCase::ckCoalesce);
  for (;;) {
    PNode argument = ValueExpression();
    if (!argument) RaiseA(20276, u"COALESCE");
    node->AddOperand(std::move(argument));
    if (AtType(tktRightParenthesis)) break;
    if (AtType(tktComma)) Advance();
  }
  Advance();
  --FNesting;
  return node;
}

// numeric function := POSITION | POS | EXTRACT | LENGTH | LASTAUTOINC | ROWNUM | mathematical function
TVDBSQLExpression::PNode TVDBSQLExpression::NumericFunction() {
  if (AtWord(157) || AtWord(241)) {
    Advance();
    Expect(30078, u"(", tktLeftParenthesis);
    Nest();
    PNode sought = StringExpression();
    if (!sought) RaiseA(30079, u"POS");
    if (!AtType(tktComma) && !AtWord(102)) RaiseT(30080, u",' or 'IN");
    Advance();
    PNode in = StringExpression();
    if (!in) RaiseA(30081, u"POS");
    Expect(30082, u")", tktRightParenthesis);
    --FNesting;
    auto node = std::make_unique<TVDBExprNodeStringFunction>(eoPos);
    node->AddOperand(std::move(sought));
    node->AddOperand(std::move(in));
    return node;
  }
  if (AtWord(82)) return Extract();
  if (AtWord(242)) {
    Advance();
    Expect(30083, u"(", tktLeftParenthesis);
    Nest();
    PNode text = StringExpression();
    if (!text) RaiseA(30085, u"LENGTH");
    Expect(30084, u")", tktRightParenthesis);
    --FNesting;
    auto node = std::make_unique<TVDBExprNodeStringFunction>(eoLength);
    node->AddOperand(std::move(text));
    return node;
  }
  if (AtWord(234)) {
    // LASTAUTOINC "(" table [MEMORY] "," field ")": the names are whatever tokens stand there.
    Advance();
    Expect(30086, u"(", tktLeftParenthesis);
    const UnicodeString table = FToken->Text;
    Advance();
    bool memory = InMemory;
    if (AtWord(128)) {
      memory = true;
      Advance();
    }
    Expect(30334, u",", tktComma);
    const UnicodeString field = FToken->Text;
    Advance();
    Expect(30089, u")", tktRightParenthesis);
    return TVDBExprNodeSystem::LastAutoinc(SessionName, DatabaseName, table, field, memory);
  }
  if (AtWord(264)) {
    Advance();
    return std::make_unique<TVDBExprNodeSystem>(eoRowNum);
  }
  return MathFunction();
}

// mathematical function := ABS ... SQRT "(" numeric expression ")" | POWER "(" x "," y ")"
//                        | ROUND "(" x [ "," n [ "," mode ] ] ")"
TVDBSQLExpression::PNode TVDBSQLExpression::MathFunction() {
  if (FToken->Type != tktReservedWord || FToken->Code < 267 || FToken->Code > 282) return nullptr;
  const int16_t code = FToken->Code;
  const uint8_t op = uint8_t(eoAbs + (code - 267));
  const UnicodeString name = FToken->Text;
  Advance();
  auto node = std::make_unique<TVDBExprNodeArithmetic>(op);
  Nest();
  if (op == eoPower) {
    Expect(20264, u"(", tktLeftParenthesis);
    PNode x = NumericExpression();
    if (!x) RaiseA(20265, u"POWER");
    if (!AtType(tktComma)) RaiseAt(20267, u"comma (\",\") expected but not found at line %d, column %d");
    Advance();
    PNode y = NumericExpression();
    if (!y) RaiseA(20268, u"POWER");
    Expect(20266, u")", tktRightParenthesis);
    node->AddOperand(std::move(x));
    node->AddOperand(std::move(y));
  } else if (op == eoRound) {
    Expect(30502, u"(", tktLeftParenthesis);
    PNode x = NumericExpression();
    if (!x) RaiseA(30503, u"ROUND");
    node->AddOperand(std::move(x));
    if (AtType(tktComma)) {
      Advance();
      PNode digits = NumericExpression();
      if (!digits) RaiseA(30504, u"ROUND");
      node->AddOperand(std::move(digits));
      if (AtType(tktComma)) {
        Advance();
        // Only the nine rounding words name a mode.
        if (FToken->Type != tktReservedWord || FToken->Code < 283 || FToken->Code > 291) RaiseA(30505, u"ROUND");
        auto mode = Constant();
        mode->Value.Clear(bftInteger);
        mode->Value.SetAsInteger(FToken->Code);
        node->AddOperand(std::move(mode));
        Advance();
      }
    }
    Expect(30506, u")", tktRightParenthesis);
  } else {
    Expect(20261, u"(", tktLeftParenthesis);
    PNode x = NumericExpression();
    if (!x) RaiseA(20262, name);
    Expect(20263, u")", tktRightParenthesis);
    node->AddOperand(std::move(x));
  }
  --FNesting;
  return node;
}

// string expression := string primary { ("||" | "+") string primary }
TVDBSQLExpression::PNode TVDBSQLExpression::StringExpression() {
  return Memo(riString, [&]() -> PNode {
    PNode first = StringPrimary();
    if (!first || !(AtText(u"||") || AtText(u"+"))) return first;
    auto node = std::make_unique<TVDBExprNodeStringFunction>(eoConcat);
    node->AddOperand(std::move(first));
    while (AtText(u"||") || AtText(u"+")) {
      const int32_t p = Position();
      Advance();
      PNode next = StringPrimary();
      if (!next) {
        Restore(p); // the operator stays unread
        break;
      }
      node->AddOperand(std::move(next));
    }
    return node;
  });
}

// string primary := value primary | string function | date-time value
TVDBSQLExpression::PNode TVDBSQLExpression::StringPrimary() {
  if (PNode n = Try([&] { return ValuePrimary(); })) return n;
  if (PNode n = Try([&] { return StringFunction(); })) return n;
  if (PNode n = Try([&] { return DateTimeValue(); })) return n;
  return Try([&] { return NullConstant(); });
}

// string function := ( UPPER | LOWER | TRIM | LTRIM | RTRIM ) "(" string expression ")"
//                  | SUBSTRING "(" s ( "," | FROM ) start [ ( "," | FOR ) [ length ] ] ")" | TOSTRING
TVDBSQLExpression::PNode TVDBSQLExpression::StringFunction() {
  static const std::pair<int16_t, uint8_t> words[] = {{213, eoUpper}, {125, eoLower}, {207, eoTrim}, {239, eoLTrim}, {240, eoRTrim}};
  for (const auto& [code, op] : words) {
    if (!AtWord(code)) continue;
    const UnicodeString name = FToken->Text;
    Advance();
    Expect(30090, u"(", tktLeftParenthesis);
    Nest();
    PNode text = StringExpression();
    if (!text) RaiseS(30092, name);
    Expect(30091, u")", tktRightParenthesis);
    --FNesting;
    auto node = std::make_unique<TVDBExprNodeStringFunction>(op);
    node->AddOperand(std::move(text));
    return node;
  }
  if (AtWord(191)) {
    Advance();
    Expect(30098, u"(", tktLeftParenthesis);
    Nest();
    PNode text = StringExpression();
    if (!text) RaiseA(30099, u"SUBSTRING");
    if (!AtType(tktComma) && !AtWord(90)) RaiseT(30100, u",' or 'from");
    Advance();
    PNode start = NumericExpression();
    if (!start) RaiseA(30101, u"SUBSTRING");
    auto node = std::make_unique<TVDBExprNodeStringFunction>(eoSubstring);
    node->AddOperand(std::move(text));
    node->AddOperand(std::move(start));
    if (AtType(tktComma) || AtWord(87)) {
      Advance();
      if (!AtType(tktRightParenthesis)) {
        PNode length = NumericExpression();
        if (!length) RaiseT(30104, u")");
        node->AddOperand(std::move(length));
      }
    } else if (!AtType(tktRightParenthesis)) {
      RaiseT(30103, u")' or ',' or 'FOR");
    }
    Expect(30104, u")", tktRightParenthesis);
    --FNesting;
    return node;
  }
  if (AtWord(246)) return ToStringFunction();
  return nullptr;
}

// date-time value := NOW | SYSDATE | CURRENT_TIMESTAMP | CURRENT_TIME | CURRENT_DATE | TODATE
//                  | a parameter of a date or time type
TVDBSQLExpression::PNode TVDBSQLExpression::DateTimeValue() {
  uint8_t op = 0;
  if (AtWord(244) || AtWord(243) || AtWord(50)) op = eoNow;
  if (AtWord(49)) op = eoCurrentTime;
  if (AtWord(48)) op = eoCurrentDate;
  if (op) {
    Advance();
    return std::make_unique<TVDBExprNodeDateFunction>(op);
  }
  if (AtWord(245)) return ToDate();
  if (AtType(tktParameter) && FToken->Value && FToken->Value->IsDateTime()) {
    auto c = Constant();
    c->Value.Assign(*FToken->Value, true);
    Advance();
    return c;
  }
  return nullptr;
}

// date arithmetic := date-time value ("+" | "-") value expression | string expression "-" date-time value
//                  | "(" date arithmetic ")"
TVDBSQLExpression::PNode TVDBSQLExpression::DateArithmetic() {
  // Every form holds a date-time value at or after this token: without one the rule cannot succeed, and
  // the string expression it would read here is read by the value expression's own alternative anyway.
  if (Position() > FLexer->LastDateTimeToken()) return nullptr;
  auto build = [&](PNode first, PNode second, bool minus) {
    auto node = std::make_unique<TVDBExprNodeArithmetic>(eoAdd);
    node->AddOperand(std::move(first));
    auto wrap = std::make_unique<TVDBExprNodeArithmetic>(minus ? eoNegate : eoAdd);
    wrap->AddOperand(std::move(second));
    node->AddOperand(std::move(wrap));
    return PNode(std::move(node));
  };
  PNode n = Try([&]() -> PNode {
    PNode first = DateTimeValue();
    if (!first || !(AtText(u"+") || AtText(u"-"))) return nullptr;
    const bool minus = AtText(u"-");
    Advance();
    // The value may be a date sum again, one level deeper: "NOW + NOW + ..." nests to the right.
    TNesting nesting(*this);
    nesting.Add();
    PNode second = ValueExpression();
    if (!second) return nullptr;
    return build(std::move(first), std::move(second), minus);
  });
  if (n) return n;
  n = Try([&]() -> PNode {
    PNode first = StringExpression();
    if (!first || !AtText(u"-")) return nullptr;
    Advance();
    PNode second = DateTimeValue();
    if (!second) return nullptr;
    return build(std::move(first), std::move(second), true);
  });
  if (n) return n;
  // The group form fails quietly when ")" does not follow: "(NOW + 1 > x)" is a parenthesised condition whose
  // inside starts like a date sum, and a parse error here would reject it.
  if (!AtType(tktLeftParenthesis)) return nullptr;
  return Try([&]() -> PNode {
    Advance();
    Nest();
    PNode inner = DateArithmetic();
    --FNesting;
    if (!inner || !AtType(tktRightParenthesis)) return nullptr;
    Advance();
    return inner;
  });
}

// MIMETOBIN "(" quoted string ")"
TVDBSQLExpression::PNode TVDBSQLExpression::MimeToBin() {
  if (!AtWord(263)) return nullptr;
  Advance();
  Expect(30479, u"(", tktLeftParenthesis);
  if (!AtType(tktQuotedString)) RaiseS(30480, u"MimeToBin()");
  auto text = Constant();
  text->Value.Clear(bftString);
  if (FToken->Value) // a long literal read before as a value: its text is that value's
    text->Value.Assign(*FToken->Value, true);
  else
    text->Value.SetAsString(UnicodeToAnsi(FToken->Text));
  Advance();
  Expect(30481, u")", tktRightParenthesis);
  auto node = std::make_unique<TVDBExprNodeBlob>();
  node->AddOperand(std::move(text));
  return node;
}

// EXTRACT "(" part FROM value primary ")"
TVDBSQLExpression::PNode TVDBSQLExpression::Extract() {
  Advance();
  Expect(20277, u"(", tktLeftParenthesis);
  const char16_t* parts = u"YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  if (FToken->Type != tktReservedWord) RaiseT(20278, parts);
  static const std::pair<int16_t, uint8_t> words[] = {{228, epYear}, {133, epMonth}, {54, epDay},
                                                      {99, epHour},  {131, epMinute}, {177, epSecond}};
  int part = -1;
  for (const auto& [code, p] : words)
    if (AtWord(code)) part = p;
  if (part < 0) RaiseT(20279, parts);
  Advance();
  ExpectWord(20280, u"FROM", 90);
  Nest();
  PNode operand = ValuePrimary();
  --FNesting;
  if (!operand) RaiseA(20281, u"EXTRACT (... FROM ...)");
  Expect(20282, u")", tktRightParenthesis);
  return std::make_unique<TVDBExprNodeDateFunction>(eoExtract, std::move(operand), uint8_t(part));
}

// TODATE "(" string expression "," 'pattern' ")"
TVDBSQLExpression::PNode TVDBSQLExpression::ToDate() {
  Advance();
  Expect(30105, u"(", tktLeftParenthesis);
  Nest();
  PNode text = StringExpression();
  --FNesting;
  if (!text) RaiseA(30107, u"ToDate");
  Expect(30108, u",", tktComma);
  if (!AtType(tktQuotedString)) RaiseFound(30109, u"Const DateFormat string expected, but '%s' found at line %d, column %d");
  const UnicodeString pattern = FToken->Text;
  Advance();
  Expect(30106, u")", tktRightParenthesis);
  return std::make_unique<TVDBExprNodeDateFunction>(eoToDate, pattern, std::move(text));
}

// TOSTRING "(" value expression ( "," | FROM ) 'pattern' ")"
TVDBSQLExpression::PNode TVDBSQLExpression::ToStringFunction() {
  Advance();
  Expect(30093, u"(", tktLeftParenthesis);
  Nest();
  PNode value = ValueExpression();
  --FNesting;
  if (!value) RaiseA(30094, u"TOSTRING");
  if (!AtType(tktComma) && !AtWord(90)) RaiseT(30095, u",");
  Advance();
  if (!AtType(tktQuotedString)) RaiseFound(30096, u"Const DateFormat string expected, but '%s' found at line %d, column %d");
  const UnicodeString pattern = FToken->Text;
  Advance();
  Expect(30097, u")", tktRightParenthesis);
  return std::make_unique<TVDBExprNodeDateFunction>(eoToString, pattern, std::move(value));
}

// ---- Building -----------------------------------------------------------------------------------------------

void TVDBSQLExpression::ParseFilter(const TVDBExprFieldSource* source, const UnicodeString& text,
                                    bool caseInsensitive, bool partialCompare) {
  ForgetBinding();
  FSource = source;
  CaseInsensitive = caseInsensitive;
  PartialCompare = partialCompare;
  TVDBLexer lexer(text, false, nullptr);
  if (lexer.CommandCount() == 0) throw EVDBException::CreateNative(30119, u"Blank SQL command");
  lexer.NextCommand();
  ParseCondition(lexer);
  // A filter is one condition: what follows it would otherwise be dropped unseen ("a = 1 b" is no "a = 1").
  TToken rest;
  if (lexer.GetCurrentToken(rest))
    throw EVDBException::CreateNativeFmt(30064, u"Unexpected token '%s' found at line %d, column %d",
                                         {rest.Text.c_str(), rest.Line, rest.Column});
  if (lexer.NextCommand()) {
    lexer.GetCurrentToken(rest);
    throw EVDBException::CreateNativeFmt(30064, u"Unexpected token '%s' found at line %d, column %d",
                                         {u";", rest.Line, rest.Column});
  }
}

// The parse state of one run over a lexer; the lexer is let go also when the parse raises.
class TVDBSQLExpression::TParseScope {
public:
  TParseScope(TVDBSQLExpression& e, TVDBLexer& lexer) : E(e) {
    E.FLexer = &lexer;
    E.FNesting = 0;
    E.FWork = 0;
    E.FFailed.clear();
    E.FSubqueryEnds.clear();
    E.FLastToken = TToken();
    E.Refresh();
  }
  ~TParseScope() {
    E.FLexer = nullptr;
    E.FToken = &NoToken();
  }

private:
  TVDBSQLExpression& E;
};

void TVDBSQLExpression::ParseCondition(TVDBLexer& lexer) {
  ForgetBinding();
  Root.reset();
  FDetached.clear();
  TParseScope scope(*this, lexer);
  if (FToken->Type == tktNone) RaiseE(30118);
  Root = BooleanExpression();
  if (!Root) RaiseFound(30066, u"Boolean expression expected, but '%s' found at line %d, column %d");
  FlattenAnd();
  if (FSource) Root->Prepare();
}

void TVDBSQLExpression::ParseValue(TVDBLexer& lexer) {
  ForgetBinding();
  TParseScope scope(*this, lexer);
  if (FToken->Type == tktNone) RaiseE(30136);
  Root = ValueExpression();
}

void TVDBSQLExpression::ParseSubquery(TVDBLexer& lexer) {
  ForgetBinding();
  TParseScope scope(*this, lexer);
  if (FToken->Type == tktNone) RaiseE(30497);
  Root = Try([&] { return Subquery(false, false); });
}

void TVDBSQLExpression::EvaluateRow() {
  if (auto* s = dynamic_cast<TVDBExprNodeSubquery*>(Root.get())) s->EvaluateRow();
}

TVDBVariant* TVDBSQLExpression::GetRowValue(int32_t index) {
  auto* s = dynamic_cast<TVDBExprNodeSubquery*>(Root.get());
  return s ? s->GetRowValue(index) : nullptr;
}

void TVDBSQLExpression::ParseValueFor(const TVDBExprFieldSource* source, TVDBLexer& lexer) {
  ForgetBinding();
  Root.reset();
  FDetached.clear();
  FSource = source;
  ParseValue(lexer);
  if (Root && FSource) Root->Prepare();
}

bool TVDBSQLExpression::TryParseValue(const UnicodeString& text) noexcept {
  ForgetBinding();
  try {
    TVDBLexer lexer(text, true, nullptr);
    if (lexer.CommandCount() == 0) return false;
    lexer.NextCommand();
    ParseValue(lexer);
    TToken rest;
    return Root && lexer.CommandCount() == 1 && !lexer.GetCurrentToken(rest);
  } catch (...) {
    return false;
  }
}

void TVDBSQLExpression::BuildFieldComparison(const TVDBExprFieldSource* source, const UnicodeString& fieldName,
                                             const TVDBVariant& value, uint8_t op) {
  ForgetBinding();
  Root.reset();
  FDetached.clear();
  FSource = source;
  StrictNulls = false;
  auto node = std::make_unique<TVDBExprNodeComparison>(op, false, false, false);
  node->AddOperand(std::make_unique<TVDBExprNodeField>(source, UnicodeString(), fieldName));
  auto c = Constant();
  c->Value.Assign(value, true);
  node->AddOperand(std::move(c));
  Root = std::move(node);
  if (source) Root->Prepare();
}

void TVDBSQLExpression::StartLocate(const TVDBExprFieldSource* source) {
  ForgetBinding();
  Root.reset();
  FDetached.clear();
  FSource = source;
  StrictNulls = false;
}

TVDBSQLExpression::PNode TVDBSQLExpression::LocateComparison(const UnicodeString& fieldName, const TVariant& keyValue,
                                                             bool partialKey, bool caseInsensitive) {
  auto field = std::make_unique<TVDBExprNodeField>(FSource, UnicodeString(), fieldName);
  auto c = Constant();
  TVariant key = keyValue.Deref();
  // A number given for a date field counts days since 30 December 1899.
  if (IsDateTimeType(field->BaseType) &&
      (key.VarType() == varInteger || key.VarType() == varSmallint || key.VarType() == varDouble))
    key = TVariant::FromDate(key.VarType() == varDouble ? key.AsFloat() : double(key.AsInt()));
  c->Value.SetAsVariant(key);
  auto node = std::make_unique<TVDBExprNodeComparison>(eoEqual, partialKey, caseInsensitive, false);
  node->AddOperand(std::move(field));
  node->AddOperand(std::move(c));
  return node;
}

void TVDBSQLExpression::BuildLocateExpression(const TVDBExprFieldSource* source, const UnicodeString& fieldNames,
                                              const TVariant& keyValue, bool partialKey, bool caseInsensitive) {
  StartLocate(source);
  const auto names = SplitFieldNameList(fieldNames);
  if (names.size() != 1)
    throw EVDBException::CreateNativeFmt(30112, u"Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                                         {int(names.size()), 1});
  Root = LocateComparison(names[0], keyValue, partialKey, caseInsensitive);
  if (source) Root->Prepare();
}

void TVDBSQLExpression::BuildLocateExpression(const TVDBExprFieldSource* source, const UnicodeString& fieldNames,
                                              const std::vector<TVariant>& keyValues, bool partialKey,
                                              bool caseInsensitive) {
  StartLocate(source);
  const auto names = SplitFieldNameList(fieldNames);
  if (names.size() != keyValues.size())
    throw EVDBException::CreateNativeFmt(30112, u"Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                                         {int(names.size()), int(keyValues.size())});
  auto all = std::make_unique<TVDBExprNodeBoolean>(eoAnd, caseInsensitive);
  for (size_t i = 0; i < names.size(); ++i)
    all->AddOperand(LocateComparison(names[i], keyValues[i], partialKey, caseInsensitive));
  Root = std::move(all);
  if (source) Root->Prepare();
}

void TVDBSQLExpression::BindToFields(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator,
                                     const TVDBExprFieldSource* outerCursor) {
  ForgetBinding();
  FSource = source;
  if (!Root) return;
  Root->BindToCursor(source, outerOperator, outerCursor);
  Root->Prepare();
}

namespace {

// Moves out of ops every operand that take() takes (take moves it away and answers true), keeping the others
// in their order: one pass, however many are taken, where erasing each in place would move the rest every
// time (an AND of many thousand terms).
template <class TTake> void TakeOperands(std::vector<std::unique_ptr<TVDBExprNode>>& ops, TTake take) {
  size_t kept = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (take(ops[i])) continue;
    if (kept != i) ops[kept] = std::move(ops[i]);
    ++kept;
  }
  ops.resize(kept);
}

} // namespace

void TVDBSQLExpression::FlattenAnd() {
  ForgetBinding();
  if (!IsAndNode(Root.get())) return;
  auto& ops = Root->Operands;
  // The terms of an inner AND follow those of the outer one, each inner AND flattened in its turn.
  std::vector<PNode> flat;
  flat.reserve(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!IsAndNode(ops[i].get())) {
      flat.push_back(std::move(ops[i]));
      continue;
    }
    PNode inner = std::move(ops[i]);
    for (auto& o : inner->Operands) ops.push_back(std::move(o));
  }
  ops = std::move(flat);
}

void TVDBSQLExpression::AndMerge(TVDBSQLExpression& other) {
  ForgetBinding();
  other.ForgetBinding();
  PNode taken = std::move(other.Root);
  if (!Root) {
    Root = std::move(taken);
    return;
  }
  if (!IsAndNode(Root.get())) {
    auto both = std::make_unique<TVDBExprNodeBoolean>(eoAnd, CaseInsensitive);
    both->AddOperand(std::move(Root));
    Root = std::move(both);
  }
  if (taken) Root->AddOperand(std::move(taken));
  FlattenAnd();
}

// ---- The query planner's operations ----------------------------------------------------------------------------

void TVDBSQLExpression::BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                                        const TVDBExprFieldSource* outerCursor) {
  ForgetBinding();
  if (!Root) return;
  Root->BindToOperators(op, outerOperator, outerCursor);
  Root->Prepare();
}

void TVDBSQLExpression::PushDownConditions(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                                           const TVDBExprFieldSource* outerCursor, bool intoInputs, bool lookupFlag) {
  ForgetBinding();
  if (!op) return;
  if (intoInputs && !op->IsOuterJoin() && !op->HidesInputNames()) {
    if (TVDBAOInterface* left = op->GetLeft()) PushDownConditions(left, outerOperator, outerCursor, true, lookupFlag);
    if (TVDBAOInterface* right = op->GetRight()) PushDownConditions(right, outerOperator, outerCursor, true, lookupFlag);
  }
  if (!Root) return;
  PNode gathered;
  bool gatheredAnd = false; // gathered is the AND node built here
  if (IsAndNode(Root.get())) {
    auto& ops = Root->Operands;
    TakeOperands(ops, [&](PNode& part) {
      if (!part->CanBindTo(op, outerOperator, lookupFlag, outerCursor)) return false;
      PNode moved = std::move(part);
      if (!gathered) {
        gathered = std::move(moved);
      } else {
        if (!gatheredAnd) {
          auto both = std::make_unique<TVDBExprNodeBoolean>(eoAnd, CaseInsensitive);
          both->AddOperand(std::move(gathered));
          gathered = std::move(both);
          gatheredAnd = true;
        }
        gathered->AddOperand(std::move(moved));
      }
      return true;
    });
    if (ops.empty()) Root.reset();
  } else if (Root->CanBindTo(op, outerOperator, lookupFlag, outerCursor)) {
    gathered = std::move(Root);
  }
  if (gathered) op->AddCondition(std::make_unique<TVDBSQLExpression>(std::move(gathered)));
}

int32_t TVDBSQLExpression::ExtractJoinFieldPairs(TVDBAOInterface* left, TVDBAOInterface* right, TVDBFields& leftFields,
                                                 TVDBFields& rightFields) {
  return ExtractJoinFieldPairs([&](TVDBExprNode& part) { return part.IsJoinCondition(left, right); }, leftFields,
                               rightFields);
}

int32_t TVDBSQLExpression::ExtractJoinFieldPairs(const std::function<bool(TVDBExprNode&)>& isPair,
                                                 TVDBFields& leftFields, TVDBFields& rightFields) {
  ForgetBinding();
  auto addPair = [&](const TVDBExprNode& equality) {
    TVDBSelectListItem l, r;
    SelectListItemFromField(static_cast<const TVDBExprNodeField&>(*equality.Operand(0)), l);
    SelectListItemFromField(static_cast<const TVDBExprNodeField&>(*equality.Operand(1)), r);
    leftFields.Add(l);
    rightFields.Add(r);
  };
  if (!Root) return 0;
  int32_t pairs = 0;
  if (IsAndNode(Root.get())) {
    auto& ops = Root->Operands;
    TakeOperands(ops, [&](PNode& part) {
      if (!isPair(*part)) return false;
      addPair(*part);
      part.reset();
      ++pairs;
      return true;
    });
    if (ops.empty()) Root.reset();
  } else if (Root->Operator == eoEqual && isPair(*Root)) {
    addPair(*Root);
    Root.reset();
    pairs = 1;
  }
  return pairs;
}

// ---- The engine's interface ----------------------------------------------------------------------------------

namespace {

// An engine cursor seen as a record source: the table's fields (their numbers are the null-bit numbers of
// the record buffers the table layer evaluates) and the cursor's current record buffer.
class TCursorFieldSource : public TVDBExprFieldSource {
public:
  TCursorFieldSource(TVDBCursor& cursor, const UnicodeString& qualifier) : FCursor(cursor), FQualifier(qualifier) {}
  bool AnswersTo(const UnicodeString& qualifier) const override {
    return FQualifier.empty() || SameName(qualifier, FQualifier);
  }
  const TVDBFieldDefs& GetExprFieldDefs() const override { return FCursor.FieldDefs; }
  const uint8_t* GetExprRecordBuffer() const override { return FCursor.RecordBuffer; }

  std::string ReadExprBlob(int32_t fieldNo, const uint8_t* buffer) const override {
    auto* local = dynamic_cast<TVDBLocalCursor*>(&FCursor);
    if (!local || !local->TableData) return TVDBExprFieldSource::ReadExprBlob(fieldNo, buffer);
    return local->ReadBlobValue(fieldNo, buffer);
  }
  bool ExprBlobHasValue(int32_t fieldNo, const uint8_t* buffer) const override {
    auto* local = dynamic_cast<TVDBLocalCursor*>(&FCursor);
    if (!local || !local->TableData || !buffer || fieldNo < 0 || fieldNo >= local->FieldDefs.GetCount()) return false;
    return local->StoredBlobHasValue(fieldNo, buffer + local->FieldDefs.GetDef(fieldNo).BufferOffset);
  }

private:
  TVDBCursor& FCursor; // owns the expression as its filter, or outlives it for a search
  UnicodeString FQualifier; // empty: any
};

} // namespace

const TVDBExprFieldSource* TVDBSQLExpression::SourceOf(TVDBCursor& cursor, const UnicodeString& qualifier) {
  // Kept while the cursor stays the same: nodes set aside for an index scan may still read it.
  if (!FCursorSource || FSourceCursor != &cursor || FSourceQualifier != qualifier) {
    FCursorSource = std::make_unique<TCursorFieldSource>(cursor, qualifier);
    FSourceQualifier = qualifier;
    FSourceCursor = &cursor;
  }
  return FCursorSource.get();
}

void TVDBSQLExpression::ParseFilter(TVDBCursor& cursor, const UnicodeString& text, bool caseInsensitive,
                                    bool partial) {
  ParseFilter(SourceOf(cursor), text, caseInsensitive, partial);
}

void TVDBSQLExpression::BuildLocateExpression(TVDBCursor& cursor, const UnicodeString& keyFields,
                                              const TVariant& keyValues, bool caseInsensitive, bool partialKey) {
  // Several fields come with a variant array of their values, one field with its value alone.
  const TVariant& keys = keyValues.Deref();
  if (keys.IsArray())
    BuildLocateExpression(SourceOf(cursor), keyFields, keys.Elements(), partialKey, caseInsensitive);
  else
    BuildLocateExpression(SourceOf(cursor), keyFields, keyValues, partialKey, caseInsensitive);
}

bool TVDBSQLExpression::ReplaceLocateKey(const TVariant& keyValue) {
  ForgetBinding();
  // Only one whole-number key of the type the condition already holds: a date column, a text (narrowed
  // when prepared) or another type would make the condition differ in more than the constant.
  auto* node = dynamic_cast<TVDBExprNodeComparison*>(Root.get());
  if (!node || !FDetached.empty() || node->OperandCount() != 2) return false;
  auto* field = dynamic_cast<TVDBExprNodeField*>(node->Operand(0));
  auto* constant = dynamic_cast<TVDBExprNodeConst*>(node->Operand(1));
  if (!field || !constant || IsDateTimeType(field->BaseType)) return false;
  const TVariant key = keyValue.Deref();
  if (key.VarType() != varInteger) return false;
  TVDBVariant value;
  value.SetAsVariant(key);
  if (value.IsNull() || constant->Value.IsNull() || value.DataType() != constant->Value.DataType() ||
      value.DataType() != bftInteger)
    return false;
  constant->Value.SetAsVariant(key);
  return true;
}

void TVDBSQLExpression::BuildFieldComparison(TVDBCursor& cursor, const UnicodeString& fieldName, uint8_t op,
                                             const TVDBVariant& value) {
  BuildFieldComparison(SourceOf(cursor), fieldName, value, op);
}

void TVDBSQLExpression::BindToCursor(TVDBCursor& cursor, bool, bool) { BindToFields(SourceOf(cursor)); }

namespace {

// Builds every subquery under node once against the row it is bound to, which checks the names it reads:
// a subquery is otherwise built when a row first evaluates it, and a statement over no rows, or over rows
// that never reach it, would report success where its text is refused on any other rows.
void CheckSubqueryNames(TVDBExprNode* node) {
  if (!node) return;
  if (auto* subquery = dynamic_cast<TVDBExprNodeSubquery*>(node)) subquery->GetDataType();
  for (auto& operand : node->Operands) CheckSubqueryNames(operand.get());
}

} // namespace

void TVDBSQLExpression::BindToTableRow(TVDBCursor& cursor, const UnicodeString& qualifier) {
  BindToFields(SourceOf(cursor, qualifier));
  CheckSubqueryNames(Root.get());
}

void TVDBSQLExpression::SetRecordBuffer(const uint8_t* recordBuffer, bool outer) {
  if (!Root) return;
  if (FBoundRoot != Root.get()) {
    ForgetBinding();
    FBoundRoot = Root.get();
  }
  const int kind = outer ? 1 : 0;
  if (FBufferKnown[kind] && FBoundBuffer[kind] == recordBuffer) return;
  Root->SetRecordBuffer(recordBuffer, outer);
  FBoundBuffer[kind] = recordBuffer;
  FBufferKnown[kind] = true;
}

bool TVDBSQLExpression::IsEmpty() const {
  // Tested for every record a filter reads: the cheap test first.
  return !Root || (Root->Operands.empty() && dynamic_cast<TVDBExprNodeBoolean*>(Root.get()));
}

bool TVDBSQLExpression::EvaluateCondition() {
  if (!Root) throw EVDBException::CreateNative(30110, u"Value is Null");
  TVDBVariant& v = Root->GetValue();
  if (v.IsNull()) return false;
  if (v.DataType() == bftLogical) return TruthOf(v);
  if (v.IsNumeric()) return v.GetAsDouble() != 0;
  TVDBVariant b(bftLogical);
  b.Assign(v, true);
  b.CastTo(bftLogical);
  return b.GetAsLogical();
}

std::unique_ptr<TVDBVariant> TVDBSQLExpression::GetValue(bool allowNull) {
  if (!Root) return nullptr;
  TVDBVariant& v = Root->GetValue();
  auto copy = std::make_unique<TVDBVariant>();
  copy->Assign(v, true); // never the node's value in place: it may borrow a record buffer
  if (copy->IsNull() && !allowNull) {
    const uint8_t type = copy->DataType() ? copy->DataType() : uint8_t(bftLogical);
    TVDBVariant f(bftLogical);
    f.SetAsLogical(false);
    copy->Clear(type);
    copy->Assign(f, true);
    if (type != bftLogical) copy->CastTo(type);
  }
  return copy;
}

const TVDBVariant* TVDBSQLExpression::ConstantValue() const {
  const auto* constant = dynamic_cast<const TVDBExprNodeConst*>(Root.get());
  return constant ? &constant->Value : nullptr;
}

bool TVDBSQLExpression::IsFieldReference() const { return NodeAs<TVDBExprNodeField>(Root.get()); }

void TVDBSQLExpression::GetFieldName(UnicodeString& tableName, UnicodeString& fieldName) const {
  auto* field = dynamic_cast<const TVDBExprNodeField*>(Root.get());
  if (!field) throw EVDBException::CreateNative(30198, u"Node is not a field");
  tableName = field->TableName;
  fieldName = field->FieldName;
}

bool TVDBSQLExpression::HasFieldOperand() const {
  if (!Root) return false;
  if (IsFieldReference()) return true;
  for (const auto& o : Root->Operands)
    if (dynamic_cast<TVDBExprNodeField*>(o.get())) return true;
  return false;
}

void TVDBSQLExpression::Walk(TVDBExprNode* node, const std::function<bool(TVDBExprNode*)>& visit) {
  if (!node) return;
  if (node->Operator == eoAnd && dynamic_cast<TVDBExprNodeBoolean*>(node)) {
    for (size_t i = 0; i < node->Operands.size(); ++i) {
      TVDBExprNode* o = node->Operands[i].get();
      if (o->Operator == eoAnd && dynamic_cast<TVDBExprNodeBoolean*>(o)) {
        Walk(o, visit);
      } else if (visit(o)) {
        return;
      }
    }
    return;
  }
  visit(node);
}

namespace {

bool IsScanCandidate(TVDBExprNode* node) {
  if (dynamic_cast<TVDBExprNodeComparison*>(node)) return true;
  return dynamic_cast<TVDBExprNodeBoolean*>(node) && (node->Operator == eoIsNull || node->Operator == eoIsNotNull);
}

} // namespace

void TVDBSQLExpression::CollectScanConditions(const TVDBIndexDefs& indexes, TVDBScanSearchConditionArray& conditions,
                                              int32_t sessionID) {
  Walk(Root.get(), [&](TVDBExprNode* node) {
    if (!IsScanCandidate(node)) return false;
    for (int32_t k = 0; k < indexes.GetCount(); ++k) {
      const TVDBIndexDef& index = indexes.GetIndexDef(k);
      if (node->CanUseIndexColumn(0, 0, sessionID, index)) node->AddScanCondition(conditions, index, this);
    }
    return false;
  });
}

bool TVDBSQLExpression::ExtendScanCondition(TVDBScanSearchCondition& condition, const TVDBIndexDef& index) {
  bool added = false;
  Walk(Root.get(), [&](TVDBExprNode* node) {
    if (!IsScanCandidate(node) || condition.KeyFieldCount >= index.GetColumnCount()) return false;
    for (auto* source : condition.SourceNodes)
      if (source == node) return false;
    if (node->CanUseIndexColumn(condition.KeyFieldCount, condition.ScanKind, -1, index) &&
        node->AddScanConditionKey(condition, index, this))
      added = true;
    return added;
  });
  return added;
}

bool TVDBSQLExpression::Detach(TVDBExprNode* node) {
  ForgetBinding();
  if (!Root) return false;
  if (Root.get() == node) {
    FDetached.push_back(std::move(Root));
    return true;
  }
  auto& ops = Root->Operands;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].get() == node) {
      FDetached.push_back(std::move(ops[i]));
      ops.erase(ops.begin() + std::ptrdiff_t(i));
      return true;
    }
  }
  return false;
}

void TVDBSQLExpression::RemoveIndexedConditions(TVDBScanSearchConditionArray& conditions, int32_t start, int32_t stop) {
  for (int32_t position : {start, stop}) {
    if (position < 0 || position >= conditions.Count()) continue;
    TVDBScanSearchCondition& c = conditions[position];
    for (size_t k = 0; k < c.SourceNodes.size() && k < c.SourceExpressions.size(); ++k)
      if (c.SourceExpressions[k] == this) Detach(static_cast<TVDBExprNode*>(c.SourceNodes[k]));
    if (start == stop) break;
  }
}

void TVDBSQLExpression::AddConditionNode(TVDBExpressionNode* node) {
  ForgetBinding();
  if (!node) throw EVDBException::CreateNative(20055, u"Pointer is nil");
  PNode owned;
  for (size_t i = 0; i < FDetached.size(); ++i) {
    if (FDetached[i].get() == node) {
      owned = std::move(FDetached[i]);
      FDetached.erase(FDetached.begin() + std::ptrdiff_t(i));
      break;
    }
  }
  if (!owned) owned.reset(static_cast<TVDBExprNode*>(node)); // a new node: the expression takes it
  if (!Root) {
    Root = std::move(owned);
  } else if (Root->Operator == eoAnd && dynamic_cast<TVDBExprNodeBoolean*>(Root.get())) {
    Root->AddOperand(std::move(owned));
  } else {
    auto both = std::make_unique<TVDBExprNodeBoolean>(eoAnd, CaseInsensitive);
    both->AddOperand(std::move(Root));
    both->AddOperand(std::move(owned));
    Root = std::move(both);
  }
}

void SQLExpressionsInstall() {
  SetExpressionFactory([] { return std::make_unique<TVDBSQLExpression>(); });
}

} // namespace qzr
