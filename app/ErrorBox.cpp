// Error boxes of the viewer.
#include "app/ErrorBox.h"

#include "platform/Exceptions.h"
#include "platform/UIServices.h"

#include <new>

namespace qzr {

// Rethrows the error so that the catch clauses sort it by type; the outer try covers a failure
// while the text is built, which then comes back empty.
UnicodeString ExceptionText(std::exception_ptr Error) noexcept {
  try {
    try {
      if (Error)
        std::rethrow_exception(Error);
      return u"Unknown error";
    } catch (const Exception& e) {
      return e.Message();
    } catch (const std::bad_alloc&) {
      // Stands before std::exception, its base, which would otherwise take it.
      return SOutOfMemory;
    } catch (const std::exception& e) {
      return Utf8ToUtf16(e.what());
    } catch (...) {
      return u"Unknown error";
    }
  } catch (...) {
    return {};
  }
}

void ShowErrorBox(const UnicodeString& Text, const UnicodeString& Caption) noexcept {
  // A failing box is dropped: an exception leaving a noexcept function would end the program.
  try {
    UIServices().MessageDlg(Text, Caption, mtError, mbOKOnly);
  } catch (...) {
  }
}

void ShowCurrentException(const UnicodeString& Caption) noexcept {
  ShowErrorBox(ExceptionText(std::current_exception()), Caption);
}

} // namespace qzr
