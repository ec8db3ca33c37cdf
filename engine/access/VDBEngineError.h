// The dataset-level error for the engine cursor's editing result codes -1 to -13.
#pragma once

#include "platform/Exceptions.h"

#include <cstdint>

namespace qzr {

class EVDBEngineError : public EDatabaseError {
public:
  // "Vavadeze Engine Error # " + code + " " + the code's text (for -8: text as given).
  EVDBEngineError(int32_t code, const UnicodeString& text);
  int32_t ResultCode() const noexcept { return FCode; }
  const UnicodeString& Text() const noexcept { return FText; }

private:
  int32_t FCode;
  UnicodeString FText;
};

// The fixed text of a result code; -8 and unknown codes have none.
UnicodeString EngineErrorText(int32_t code);
// Raises EVDBEngineError unless the code is 0.
void CheckEngineResult(int32_t code, const UnicodeString& text);

} // namespace qzr
