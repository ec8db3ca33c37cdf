// The line formatter of the view: a document's paragraphs broken into lines at a width, measured only
// through the canvas, and the painting of those lines. It serves the root document (through
// TZVDocumentLayout, which paginates the lines) and the documents of table cells (through the table's
// layout hooks, installed by InitializeDocumentLayout).
//
// Where a line may break: after a run of blanks; under zvWrapNormal also after any other word delimiter
// of the document; under zvWrapAnywhere between any two characters; always before and after a non-text
// item. Nowhere else: between two text items none, so a word may run over several items (a letter in
// bold, say) and is then one word. A word that alone is wider than its line is cut between characters;
// under zvpaoNoWrap nothing is cut and the line runs past its frame (painting cuts it there).
//
// Every length taken from a file (indents, spacing, sizes of items) is clamped to 0..kZVMaxLayoutLength
// and sums are made in 64 bits, so formatting ends and nothing overflows whatever a note stores.
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/model/ZVFormattedData.h"

#include <functional>

namespace qzr {

inline constexpr int kZVMaxLayoutLength = 1 << 24;

// Called with each new layout record of a non-text item before the item measures itself into it.
using TZVRecordPreparer = std::function<void(int itemNo, TZVDrawItem& record)>;

// Formats the whole document at width pixels (at least 1) into its records. Documents formatted while it
// runs (the cells of its tables) have their records prepared by the same preparer.
void FormatDocument(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, const TZVRecordPreparer& prepare = {});

// After an edit that left items [first, end) changed (numbered as they are now, delta more than before):
// formats again only the paragraphs around them and moves the records after them. False, changing
// nothing, when the change may reach further (floats) or the width changed: the whole document must be
// formatted then, as it must when list markers, sequences or notes came or went.
bool ReformatDocumentRange(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, int first, int end, int delta,
                           const TZVRecordPreparer& prepare = {});

// The narrowest width at which no word of the document needs cutting: the widest word (whole over the
// items it runs across, or inline item, or full-line item's least width) with its paragraph's indents.
int DocumentMinWidth(TCustomZVFormattedData& doc, TZVCanvas& canvas);

// The width the document wants laid out without wrapping: its widest paragraph on one line (each line its
// own line breaks leave, trailing blanks hanging) or full-line item's preferred width, with indents.
int DocumentPrefWidth(TCustomZVFormattedData& doc, TZVCanvas& canvas);

// How the lines are painted.
struct TZVLinePaintArgs {
  int DX = 0;                   // where the document's (0, 0) lands on the canvas
  int DY = 0;
  bool Printing = false;
  bool ShowCheckpoints = false; // screen only
  const TZVRect* Clip = nullptr; // canvas coordinates; lines outside it are skipped
  int Part = -1;                // for a single line whose item was cut over pages: the part to paint
  TZVPrintThroughBitmap PrintThroughBitmap; // printing of items that render through a bitmap; unset: PrintOnCanvas
  // Screen only: hover, current item, focus rectangles, word painters (ZVLooks.h). Unset, the looks of the
  // document whose lines are being painted around this call (a cell's table) hold.
  const TZVInteractiveLooks* Looks = nullptr;
  // A selection painted over lines already painted: only the text, in the style's look for these zvts*
  // bits (zvtsSelected with or without zvtsControlFocused), no backgrounds, borders or other items.
  bool TextOnly = false;
  uint16_t TextDrawState = 0;
};

// Paints lines [firstLine, lastLine) of the document's last layout: paragraph backgrounds and borders,
// text through the styles' painting, items through their own painting, checkpoints, and the looks on the
// screen (word painters after each line's text).
void PaintDocumentLines(TCustomZVFormattedData& doc, TZVCanvas& canvas, int firstLine, int lastLine,
                        const TZVLinePaintArgs& args);

} // namespace qzr
