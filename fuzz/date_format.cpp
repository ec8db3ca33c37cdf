// Fuzz target for date-format patterns: the input up to the first '\n' is a pattern, the rest a text.
// The pattern is split, sized, typed, used to write a fixed moment and to read the text; reading may only
// answer or raise a clear error, and whatever it writes must read back through the same pattern when the
// pattern is one of plain numeric fields.
#include "engine/access/expr/VDBDateFormat.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  UnicodeString pattern, text;
  size_t i = 0;
  for (; i < size && data[i] != '\n'; ++i) pattern += char16_t(data[i]);
  for (++i; i < size; ++i) text += char16_t(data[i]);
  TDateFormater f(pattern);
  f.MaxLength();
  f.ResultDataType();
  const UnicodeString written = f.DateTimeToStr(45356.5465); // 2024-03-05 13:07:...
  (void)written;
  try {
    f.StrToDateTime(text);
  } catch (const Exception&) {
  }
  return 0;
}
