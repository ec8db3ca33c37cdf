// The base exception of the system and the platform's own error classes. Every failure is an exception
// carrying a UTF-16 message; catchers at the user-action boundary show Message().
#pragma once

#include "platform/Strings.h"

#include <exception>
#include <string>

namespace qzr {

class Exception : public std::exception {
public:
  explicit Exception(UnicodeString message);
  const UnicodeString& Message() const noexcept { return FMessage; }
  void SetMessage(UnicodeString message);
  const char* what() const noexcept override { return FWhat.c_str(); }

private:
  UnicodeString FMessage;
  std::string FWhat; // UTF-8 copy of FMessage for std::exception users and test output
};

#define QZR_DECLARE_EXCEPTION(Name, Base)                                                                   \
  class Name : public Base {                                                                                \
  public:                                                                                                   \
    using Base::Base;                                                                                       \
  };

QZR_DECLARE_EXCEPTION(EAbort, Exception)
QZR_DECLARE_EXCEPTION(EConvertError, Exception)
QZR_DECLARE_EXCEPTION(EIntError, Exception)
QZR_DECLARE_EXCEPTION(EIntOverflow, EIntError)   // "Integer overflow"
QZR_DECLARE_EXCEPTION(ERangeError, EIntError)    // "Range check error"
QZR_DECLARE_EXCEPTION(EDivByZero, EIntError)     // "Division by zero"
QZR_DECLARE_EXCEPTION(EOutOfMemory, Exception)   // "Out of memory"
QZR_DECLARE_EXCEPTION(EStreamError, Exception)
QZR_DECLARE_EXCEPTION(EFilerError, EStreamError)
QZR_DECLARE_EXCEPTION(EReadError, EFilerError)   // "Stream read error"
QZR_DECLARE_EXCEPTION(EWriteError, EFilerError)  // "Stream write error"
QZR_DECLARE_EXCEPTION(EFCreateError, EStreamError)
QZR_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QZR_DECLARE_EXCEPTION(EListError, Exception)
QZR_DECLARE_EXCEPTION(EStringListError, Exception)
QZR_DECLARE_EXCEPTION(EDatabaseError, Exception)
QZR_DECLARE_EXCEPTION(EInvalidOperation, Exception)
QZR_DECLARE_EXCEPTION(EInvalidPointer, Exception)
QZR_DECLARE_EXCEPTION(EInvalidArgument, Exception)

// An operating-system error: the errno value and the system's text for it.
class EOSError : public Exception {
public:
  EOSError(UnicodeString message, int errorCode);
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode; // errno at the point of failure
};

// Raises EOSError for the current errno, with the system's text ("System Error.  Code: N.\n<text>").
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
UnicodeString SysErrorMessage(int errorCode);

// The platform's standard texts.
inline constexpr char16_t SIntOverflow[] = u"Integer overflow";
inline constexpr char16_t SRangeError[] = u"Range check error";
inline constexpr char16_t SReadError[] = u"Stream read error";
inline constexpr char16_t SWriteError[] = u"Stream write error";
inline constexpr char16_t SOutOfMemory[] = u"Out of memory";
inline constexpr char16_t SListIndexError[] = u"List index out of bounds (%d)";

} // namespace qzr
