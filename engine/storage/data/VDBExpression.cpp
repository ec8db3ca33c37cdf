// The installed expression class, default-value expressions and constraints built from indexes; see
// VDBExpression.h.
#include "engine/storage/data/VDBExpression.h"

#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBExpressionStandIn.h"

#include <mutex>

namespace qzr {

TVDBExpressionNode::~TVDBExpressionNode() = default;
TVDBExpression::~TVDBExpression() = default;

namespace {

// Held only while gFactory is copied or replaced, not while a factory runs.
std::mutex gFactoryLock;
TVDBExpressionFactory gFactory; // nil: the stand-in

} // namespace

// The factory is copied under the lock and called after it is released. A factory may therefore
// call back into this function or SetExpressionFactory without deadlocking, and a replacement made
// meanwhile cannot destroy the one running.
std::unique_ptr<TVDBExpression> CreateExpression() {
  TVDBExpressionFactory factory;
  {
    std::lock_guard guard(gFactoryLock);
    factory = gFactory;
  }
  if (factory) return factory();
  return std::make_unique<TVDBStandInExpression>();
}

void SetExpressionFactory(TVDBExpressionFactory factory) {
  std::lock_guard guard(gFactoryLock);
  gFactory = std::move(factory);
}

// Any exception, from parsing or from evaluating, counts as "not an expression", so a failing
// default is treated as plain text.
bool IsDefaultValueExpression(const TVDBVariant& defaultValue) {
  try {
    if (defaultValue.IsNull() || !defaultValue.IsString()) return false;
    const UnicodeString text = defaultValue.GetAsWideString();
    if (text.empty()) return false;
    auto expression = CreateExpression();
    if (!expression->TryParseValue(text) || expression->HasFieldReferences()) return false;
    auto value = expression->GetValue(true);
    if (!value || value->IsNull()) return false;
    // A literal evaluates to its own text: "5" gives "5" and answers false, while "1+1", if the
    // installed class computes it, gives "2" and answers true.
    return value->GetAsWideString() != text;
  } catch (...) {
    return false;
  }
}

TVDBConstraintDef* CreateConstraintFromIndex(const TVDBIndexDef& index, TVDBConstraintDefs& constraints) {
  TVDBConstraintDefUnique* constraint = nullptr;
  UnicodeString name;
  // Primary is tested first, so an index with both flags set gets just the primary key constraint.
  if (index.Primary) {
    constraint = &constraints.AddPrimary();
    name = u"C_PK";
  } else if (index.Unique) {
    constraint = &constraints.AddUnique();
    name = u"C_Unique";
  } else {
    return nullptr;
  }
  for (const auto& column : index.Columns) {
    name += u"$" + column->Name;
    TVDBConstraintColumn c;
    c.Name = MetaNameFromUnicode(column->Name);
    constraint->Columns.push_back(c);
  }
  constraint->SetName(name);
  constraint->Pairs[2].Name = index.Name;
  constraint->Pairs[2].ID = index.ObjectID;
  return constraint;
}

} // namespace qzr
