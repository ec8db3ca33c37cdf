// The paged view's part of the in-note search: the text search run from the caret, and its answer
// selected and shown.
#include "widgets/SZevoVeveEdit.h"

#include "document/layout/ZVTextSearch.h"

namespace qzr {

bool TSZevoVeveEdit::SearchText(const UnicodeString& text, int options) {
  TZVSelection& selection = Selection();
  TZVCaretPos first, last;
  if (!SearchDocumentText(selection.Root(), text, options, selection.Caret(), first, last)) return false;
  if (options & zvsDown) selection.SetRange(first, last);
  else selection.SetRange(last, first);
  CaretChanged(true);
  return true;
}

} // namespace qzr
