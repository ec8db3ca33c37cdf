// The plain-text writer: a document, or the part of it between two positions, as plain text on a stream,
// 8-bit in a code page or UTF-16LE. One line per paragraph, lines separated by CR LF (never ended by one);
// non-text items give their own plain text (list markers their number, tables their cells, notes their
// text or number, controls what the host says), and a main document's endnotes follow after a rule.
// The document's entry points are TCustomZVData::TextWriteStream and TCustomZVData::TextSaveFile; table
// cells and footnotes write their documents through the same entry point.
//
// Notes on the design:
//  1. Text goes to the stream item by item; nothing beyond one item's text is gathered.
//  2. The writer keeps no state between calls. Every failure (a hook or item that raises, a stream that
//     fails) ends the write with False; what was written stays written.
//  3. Writes nest (tables in cells, footnotes): a write nested deeper than MaxTextWriteNesting fails, so
//     a document built deeper than any reader makes cannot exhaust the stack.
#pragma once

#include "document/model/CZVData.h"

namespace qzr {

class TStream;

inline constexpr int MaxTextWriteNesting = 100;

// The settings of one write (the remaining arguments of TextWriteStream).
struct TZVTextWriteParams {
  UnicodeString Path;      // the output's folder, handed to the host's hooks
  int LineWidth = 0;       // passed to items' text; above 2 it sets the rule before the endnotes (width div 3)
  bool SkipHidden = false; // hidden text and items without trait 6 give nothing
  bool Unicode = false;    // UTF-16LE, else 8-bit in CodePage
  bool WriteBOM = false;   // FF FE first (Unicode only)
  int CodePage = 0;        // 0: the style sheet's default code page
  bool ShowProgress = false;
};

// Writes the document between bounds (first item and offset to last item and offset; offsets as the
// caret has them: 1-based characters in text items, 0 before and 1 after any other item). With
// bounds.SelectionInsideItem, the item bounds.FirstItem is a table whose selected cells are written. As a
// selection (selectionOnly): a first item inside a list paragraph is preceded by the paragraph's marker,
// and no endnotes follow. Bounds outside the document are brought into it. False when the write failed.
bool TextWriteBounds(TCustomZVData& doc, TStream& stream, const TZVSaveBounds& bounds, bool selectionOnly,
                     const TZVTextWriteParams& params);

// The text of a selection as the view's copy gives it as text/plain: Unicode, line ends LF, no
// byte-order mark. Empty when nothing is selected or the write failed.
UnicodeString SelectionAsPlainText(TCustomZVData& doc, const TZVSaveBounds& bounds);
UnicodeString SelectionAsPlainText(TCustomZVData& doc, int firstItem, int firstOffs, int lastItem, int lastOffs);

} // namespace qzr
