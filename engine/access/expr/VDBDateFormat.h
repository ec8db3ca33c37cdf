// Date-format patterns of TODATE and TOSTRING: a pattern such as YYYY-MM-DD HH24:NN is split into pattern
// words and literal text, then reads a text into a date-time or writes a date-time as text.
//
// Notes on the design:
//  1. Pattern words are found longest first (MONTH is one word, not MON then TH) in any letter case;
//     quoted text is literal.
//  2. Reading never looks past the text: a field cut short, a non-number, an impossible date or an hour of
//     24 and above raise the platform's EConvertError; a bad AM/PM word raises 30129.
#pragma once

#include "platform/Classes.h"
#include "platform/DateUtils.h"

#include <cstdint>
#include <vector>

namespace qzr {

enum TDateFormatKind : uint8_t {
  dfYYYY = 0, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD,
  dfHH12, dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfAMPM, dfLiteral = 26,
};

struct TDateFormatToken {
  uint8_t Kind = dfLiteral;
  UnicodeString Text; // the word as written, or the literal text
};

class TDateFormater {
public:
  explicit TDateFormater(const UnicodeString& pattern) { ParseFormat(pattern); }

  void ParseFormat(const UnicodeString& pattern);
  static uint8_t FindTokenKind(std::u16string_view word); // 26 when no pattern word
  TDateTime StrToDateTime(const UnicodeString& text) const;
  UnicodeString DateTimeToStr(TDateTime value) const;
  int32_t MaxLength() const;
  uint8_t ResultDataType() const; // advanced: DATE, TIME or DATETIME

  std::vector<TDateFormatToken> Tokens;
};

inline constexpr int32_t MaxDateTokenLength = 5;

} // namespace qzr
