// The SQL date functions: the clock (NOW, SYSDATE, CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME), EXTRACT
// of a part, and the pattern-driven TODATE and TOSTRING (VDBDateFormat).
#pragma once

#include "engine/access/expr/VDBDateFormat.h"
#include "engine/access/expr/VDBExprNode.h"

#include <memory>

namespace qzr {

enum TVDBExtractPart : uint8_t { epYear = 0, epMonth, epDay, epHour, epMinute, epSecond };

class TVDBExprNodeDateFunction : public TVDBExprNode {
public:
  explicit TVDBExprNodeDateFunction(uint8_t op) : TVDBExprNode(op, true, false) {}
  // TODATE and TOSTRING.
  TVDBExprNodeDateFunction(uint8_t op, const UnicodeString& pattern, std::unique_ptr<TVDBExprNode> operand);
  // EXTRACT.
  TVDBExprNodeDateFunction(uint8_t op, std::unique_ptr<TVDBExprNode> operand, uint8_t part);
  ~TVDBExprNodeDateFunction() override;

  TVDBVariant& GetValue() override;
  // The clock's functions are not: their value moves with time.
  bool IsPure() const override { return Operator == eoToDate || Operator == eoToString || Operator == eoExtract; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeDateFunction"; }

  std::unique_ptr<TDateFormater> Formatter; // TODATE, TOSTRING
  uint8_t Part = epYear;                    // EXTRACT

private:
  void EvaluateToDate();
  void EvaluateToString();
  void EvaluateExtract();
};

} // namespace qzr
