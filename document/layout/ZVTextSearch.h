// The document's text search: a text among the item texts of a document and of its table cells, in
// document order, from a caret position up or down. The paged view's find selects what it answers; the
// file search runs it on a host that has no window.
//
// Notes on the design:
//  1. Document order is the caret's: a table's cells, row by row, stand between the place before the
//     table and the place after it; cells nest to the caret model's depth.
//  2. Texts are compared as the buffer search compares them (BufferSearch.h): upper-cased with a length-
//     keeping mapping unless case matters, words as runs of letters and digits, no match that splits a
//     surrogate pair.
//  3. The texts of neighbouring text items of one line of a document (no paragraph or line start between
//     them) read as one text: word bounds are judged across them always, and a match may run across them
//     with zvsMultiItem. Anything else (a non-text item, a new line, another document) ends a word.
//  4. Downwards a match begins at or after the start position; upwards it ends at or before it. The
//     answer lies in one document, offsets as the caret counts them (ZVCaret.h).
#pragma once

#include "document/layout/ZVCaret.h"

namespace qzr {

enum : int {
  zvsMatchCase = 1,  // case matters
  zvsDown = 2,       // else upwards
  zvsWholeWord = 4,  // the match is a whole word
  zvsMultiItem = 8,  // a match may run across neighbouring text items of one line
  zvsFromStart = 16, // from the document's start (upwards: its end) instead of from
};

// Searches text in root and its cells from the position from (a position of root or of one of its cells).
// Found: the match's start and end. An empty text finds nothing.
bool SearchDocumentText(TCustomZVFormattedData& root, std::u16string_view text, int options, const TZVCaretPos& from,
                        TZVCaretPos& first, TZVCaretPos& last);

} // namespace qzr
