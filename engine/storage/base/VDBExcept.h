// The engine's one error type. The message ends with " - Native error: " and the native code, and the code
// is kept as a number so that catchers can decide by it (30445: wrong password).
//
// A message may quote bytes from a file. Every character of a message stays visible: control characters
// (NUL among them, which would end the text for every C-string consumer and take the code with it) are
// written as \xNN, so the text always ends with its code. Line breaks and tabs stay as they are: they
// are the lines of a message that lists several problems.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <cstdint>
#include <string_view>

namespace qzr {

class EVDBException : public Exception {
public:
  // message + " - Native error: " + code as "%.5d".
  static EVDBException CreateNative(int32_t code, const UnicodeString& message);
  // Format(fmt, args) + " - Native error: " + code as "%5d"; when formatting fails, fmt itself followed by
  // " Arguments are invalid!" takes the formatted text's place.
  static EVDBException CreateNativeFmt(int32_t code, const UnicodeString& fmt, const TVarRecs& args);
  static EVDBException CreateNativeFmt(int32_t code, const UnicodeString& fmt, std::initializer_list<TVarRec> args) {
    return CreateNativeFmt(code, fmt, TVarRecs(args));
  }

  int32_t NativeError() const noexcept { return FNativeError; }
  // The message without its trailing code: what a message that wraps this error quotes, so that the code
  // shows once, at the end of the wrapping message.
  UnicodeString Text() const;

private:
  EVDBException(int32_t code, UnicodeString text) : Exception(std::move(text)), FNativeError(code) {}
  int32_t FNativeError; // never changed after construction
};

// Bytes read from a file, as message text: printable ASCII as it is, every other byte (and the backslash,
// so that the rendering stays unambiguous) as \xNN.
UnicodeString VisibleBytes(std::string_view bytes);

// 20174: a record, or an index key, too large for the pages of its store.
[[noreturn]] void RaiseTooLargeForPage();

// The wrong-password code, on which the access layer retries an open.
inline constexpr int32_t VDB_ERR_INCORRECT_PASSWORD = 30445;

} // namespace qzr
