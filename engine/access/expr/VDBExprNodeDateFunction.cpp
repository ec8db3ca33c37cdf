// Date function nodes; see VDBExprNodeDateFunction.h.
#include "engine/access/expr/VDBExprNodeDateFunction.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"

#include <cmath>

namespace qzr {

// For TODATE and TOSTRING: the formatter is made once from the pattern and serves every evaluation
// as well as the type and size questions.
TVDBExprNodeDateFunction::TVDBExprNodeDateFunction(uint8_t op, const UnicodeString& pattern,
                                                   std::unique_ptr<TVDBExprNode> operand)
    : TVDBExprNode(op, true, false), Formatter(std::make_unique<TDateFormater>(pattern)) {
  AddOperand(std::move(operand));
}

// For EXTRACT: Formatter stays null here, so code that runs for this operator must not reach for
// it.
TVDBExprNodeDateFunction::TVDBExprNodeDateFunction(uint8_t op, std::unique_ptr<TVDBExprNode> operand, uint8_t part)
    : TVDBExprNode(op, true, false), Part(part) {
  AddOperand(std::move(operand));
}

TVDBExprNodeDateFunction::~TVDBExprNodeDateFunction() = default;

void TVDBExprNodeDateFunction::EvaluateToDate() {
  TVDBVariant& text = Operand(0)->GetValue();
  Value.Clear(bftTimeStamp);
  if (text.IsNull()) return;
  const TDateTime d = Formatter->StrToDateTime(AnsiToUnicode(text.GetAsString()));
  Value.SetTimeStampFromDateTime(d);
  // A TDateTime holds days in its whole part and the time of day in its fraction. 0.5625 has no
  // days and becomes the TIME 13:30, 45000.0 has no time and becomes a DATE, and 45000.5 stays a
  // time stamp.
  double whole;
  const double fraction = std::modf(d, &whole);
  if (whole == 0) Value.CastTo(bftTime);
  if (fraction == 0) Value.CastTo(bftDate);
}

void TVDBExprNodeDateFunction::EvaluateToString() {
  TVDBVariant& v = Operand(0)->GetValue();
  Value.Clear(bftString);
  if (v.IsNull()) return;
  // A TIME has no date: read through a time stamp it would carry the empty date and lose its hours.
  const TDateTime d = v.DataType() == bftTime ? v.GetTimeAsDateTime()
                      : v.DataType() == bftDate ? v.GetDateAsDateTime()
                                                : v.GetTimeStampAsDateTime();
  Value.SetAsString(UnicodeToAnsi(Formatter->DateTimeToStr(d)));
}

void TVDBExprNodeDateFunction::EvaluateExtract() {
  TVDBVariant& v = Operand(0)->GetValue();
  Value.Clear(bftWord);
  if (v.IsNull()) return;
  uint16_t a, b, c, d;
  // Relies on the order of TVDBExtractPart: the date parts come before epHour, the time parts from
  // it on. For 13:45:30.250 the hour is 13 and the second 30; the milliseconds decoded into d are
  // dropped.
  if (Part >= epHour) {
    DecodeTime(v.GetTimeAsDateTime(), a, b, c, d);
    Value.SetAsWord(Part == epHour ? a : Part == epMinute ? b : c);
  } else {
    DecodeDate(v.GetDateAsDateTime(), a, b, c);
    Value.SetAsWord(Part == epYear ? a : Part == epMonth ? b : c);
  }
}

// The Evaluate methods leave their result in Value, typed null when the operand is null, and
// KeepValue closes every branch alike. An unknown operator raises before that, so nothing is kept
// for it.
TVDBVariant& TVDBExprNodeDateFunction::GetValue() {
  if (ValueIsKept()) return Value;
  switch (Operator) {
  case eoNow:
    Value.Clear(bftTimeStamp);
    Value.SetTimeStampFromDateTime(Now());
    break;
  case eoCurrentDate:
    Value.Clear(bftDate);
    Value.SetDateFromDateTime(Date());
    break;
  case eoCurrentTime:
    Value.Clear(bftTime);
    Value.SetTimeFromDateTime(Time());
    break;
  case eoToDate: EvaluateToDate(); break;
  case eoToString: EvaluateToString(); break;
  case eoExtract: EvaluateExtract(); break;
  default:
    throw EVDBException::CreateNativeFmt(30130, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
  return KeepValue();
}

uint8_t TVDBExprNodeDateFunction::GetDataType() {
  switch (Operator) {
  case eoNow: return aftDateTime;
  case eoCurrentDate: return aftDate;
  case eoCurrentTime: return aftTime;
  case eoToDate: return Formatter->ResultDataType();
  case eoToString: return aftString;
  case eoExtract: return aftWord;
  default:
    throw EVDBException::CreateNativeFmt(30287, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
}

// Only a text result has a size. The operator is tested first because Formatter is null for the
// clock functions and EXTRACT.
int32_t TVDBExprNodeDateFunction::GetDataSize() { return Operator == eoToString ? Formatter->MaxLength() : 0; }

} // namespace qzr
