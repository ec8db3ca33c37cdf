/*
 * Keeps an exception's UTF-16 message and its UTF-8 copy for what() in step, and turns errno
 * values into EOSError with the system's text.
 */
#include "platform/Exceptions.h"

#include "platform/Format.h"

#include <cerrno>
#include <cstring>

namespace qzr {

// FWhat converts FMessage, not the parameter, which has already been moved from; this relies on
// FMessage being declared first.
Exception::Exception(UnicodeString message) : FMessage(std::move(message)), FWhat(Utf16ToUtf8(FMessage)) {}

void Exception::SetMessage(UnicodeString message) {
  FMessage = std::move(message);
  FWhat = Utf16ToUtf8(FMessage);
}

EOSError::EOSError(UnicodeString message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}

UnicodeString SysErrorMessage(int errorCode) {
  char buf[256];
  const char* text = strerror_r(errorCode, buf, sizeof buf); // GNU form: may return a static string
  return Utf8ToUtf16(text ? text : "");
}

void RaiseLastOSError(int errorCode) {
  throw EOSError(Format(u"System Error.  Code: %d.\n%s", {errorCode, SysErrorMessage(errorCode)}), errorCode);
}

// errno is read before any formatting can change it.
void RaiseLastOSError() { RaiseLastOSError(errno); }

} // namespace qzr
