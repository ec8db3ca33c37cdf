// The search history of a search box: the file search and the note viewer's search bar keep the texts
// searched in this run the same way.
#pragma once

#include "platform/Strings.h"

class QComboBox;

namespace qzr {

// Puts T at the top of Edit's list: a text not yet there (looked up without regard to case) is inserted at
// the top and the box keeps what it shows; an entry found below the top is moved there and selected, so the
// box then shows the entry as it was first written. An empty T changes nothing. The box's signals are held
// back meanwhile: the list changing under the text is no change of the search.
void PutInSearchHistory(QComboBox& Edit, const UnicodeString& T);

} // namespace qzr
