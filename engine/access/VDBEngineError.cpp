// The engine cursor's editing errors; see VDBEngineError.h.
#include "engine/access/VDBEngineError.h"

namespace qzr {

// Turns the engine cursor's editing result codes into exceptions: CheckEngineResult throws on a
// nonzero code, and the exception takes its text from the table here or, for one code, from the
// caller.
UnicodeString EngineErrorText(int32_t code) {
  switch (code) {
  case -1: return u"Error adding record";
  case -2: return u"Error updating record";
  case -3: return u"Error deleting record";
  case -4: return u"Error updating record - record was modified by other process";
  case -5: return u"Error deleting record - record was modified by other process";
  case -6: return u"Error updating record - record was deleted by other process";
  case -7: return u"Error deleting record - record was deleted by other process";
  case -9: return u"Cannot update record in temporary mode";
  case -10: return u"Cannot delete record in temporary mode";
  case -11: return u"Cannot cancel operation in temporary mode";
  case -12: return u"Record is locked";
  case -13: return u"Table is locked";
  default: return {};
  }
}

namespace {
// With -12 the caller's text is dropped for "Record is locked"; only -8 lets it through.
UnicodeString TextFor(int32_t code, const UnicodeString& text) { return code == -8 ? text : EngineErrorText(code); }
} // namespace

EVDBEngineError::EVDBEngineError(int32_t code, const UnicodeString& text)
    : EDatabaseError(u"Vavadeze Engine Error # " + IntToStr(code) + u" " + TextFor(code, text)), FCode(code),
      FText(TextFor(code, text)) {}

void CheckEngineResult(int32_t code, const UnicodeString& text) {
  // Positive codes throw too: 5 has no table entry, so its message ends after "# 5 " and Text() is
  // empty.
  if (code != 0) throw EVDBEngineError(code, text);
}

} // namespace qzr
