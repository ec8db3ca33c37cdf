// The search history shared by the search boxes.
#include "app/SearchHistory.h"

#include "platform/TextCase.h"
#include "widgets/QtStrings.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace qzr {

void PutInSearchHistory(QComboBox& Edit, const UnicodeString& T) {
  if (T.empty())
    return;
  int found = -1;
  for (int i = 0; i < Edit.count() && found < 0; ++i)
    if (AnsiSameText(FromQString(Edit.itemText(i)), T))
      found = i;
  // Signals stay held until the function returns, so the restored edit text and the new selection
  // are covered too.
  const QSignalBlocker block(&Edit);
  if (found < 0) {
    // Qt selects the first item put into an empty box, which would overwrite the edit text.
    const QString typed = Edit.currentText();
    Edit.insertItem(0, ToQString(T));
    Edit.setEditText(typed);
  } else if (found > 0) {
    // With a, B, c and T = "b", found is 1 and the list becomes B, a, c.
    const QString entry = Edit.itemText(found);
    Edit.removeItem(found);
    Edit.insertItem(0, entry);
    Edit.setCurrentIndex(0);
  }
}

} // namespace qzr
