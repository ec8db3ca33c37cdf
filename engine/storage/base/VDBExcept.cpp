#include "engine/storage/base/VDBExcept.h"

namespace qzr {

EVDBException EVDBException::CreateNative(int32_t code, const UnicodeString& message) {
  return EVDBException(code, message + u" - Native error: " + Format(u"%.5d", {code}));
}

EVDBException EVDBException::CreateNativeFmt(int32_t code, const UnicodeString& fmt, const TVarRecs& args) {
  UnicodeString text;
  try {
    text = Format(fmt, args);
  } catch (const EConvertError&) {
    text = fmt + u" Arguments are invalid!";
  }
  return EVDBException(code, text + u" - Native error: " + Format(u"%5d", {code}));
}

} // namespace qzr
