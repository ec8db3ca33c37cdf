// The viewer's one way of reporting a failure: a message box with the error icon, captioned with the file's
// name or the main window's caption, whose text is the exception's message. Every event handler runs its
// body through Guarded, so that no exception ever reaches the event loop.
#pragma once

#include "platform/Strings.h"

#include <exception>
#include <utility>

namespace qzr {

// The text to show for an exception: the system's message for our exceptions, the library's text for
// others, a fixed text when there is none.
UnicodeString ExceptionText(std::exception_ptr Error) noexcept;

// Error box (error icon, OK button) through the UI services. Never raises.
void ShowErrorBox(const UnicodeString& Text, const UnicodeString& Caption) noexcept;

// Error box for the exception being handled; call only inside a catch block.
void ShowCurrentException(const UnicodeString& Caption) noexcept;

// Runs Body; an exception it raises ends in an error box captioned with CaptionOf() (asked only then).
template <class TBody, class TCaption>
void Guarded(TCaption&& CaptionOf, TBody&& Body) noexcept {
  try {
    std::forward<TBody>(Body)();
  } catch (...) {
    UnicodeString caption;
    try {
      caption = CaptionOf();
    } catch (...) {
    }
    ShowCurrentException(caption);
  }
}

} // namespace qzr
