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

// A change inside the text of one item alone: from UTF-16 index At on, Removed characters gave way to Added.
struct TZVTextSpanChange {
  int Item = -1; // -1: not known
  int At = 0;
  int Removed = 0;
  int Added = 0;
};

// Formatting in steps, so that a long document shows its first pages before the rest is formatted: where
// the last step stopped (always at a paragraph's start or at a line start of a plain paragraph, with no
// float reaching down there) and the y it reached.
struct TZVFormatProgress {
  bool Started = false;
  bool Done = false;
  int NextItem = 0;          // the paragraph formatted next (ParaFirst when InParagraph)
  bool InParagraph = false;  // stopped inside paragraph [ParaFirst, ParaEnd), at (ResumeItem, ResumeOffs)
  int ParaFirst = 0, ParaEnd = 0;
  int ResumeItem = 0, ResumeOffs = 0;
  int64_t Y = 0;
};

// A step: formats from progress on (a fresh progress drops the last layout and starts at width) until a
// line would start at or below untilY, or a paragraph after item untilItem would start, or to the end; the
// records made so far are the same as a whole FormatDocument's first ones, and DocumentHeight is the y
// reached.
void FormatDocumentStep(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, TZVFormatProgress& progress,
                        int64_t untilY, int untilItem = INT32_MAX, const TZVRecordPreparer& prepare = {});

// After an edit that left items [first, end) changed (numbered as they are now, delta more than before):
// formats again only the paragraphs around them and moves the records after them; when span tells that
// only text inside one item changed, line breaking restarts a line before the changed word and stops
// where the lines fall back into step with the old ones. False, changing nothing, when the change may
// reach further (floats) or the width changed: the whole document must be formatted then, as it must when
// list markers, sequences or notes came or went.
// done, when given, receives which lines were made again, for a pagination that follows the change alone.
struct TZVReformatted {
  int FirstLine = 0; // lines before it stand as they stood
  int TailLine = 0;  // lines from it on are the old lines from TailLine - DeltaLines on, DeltaY lower
  int DeltaLines = 0;
  int64_t DeltaY = 0;
};
bool ReformatDocumentRange(TCustomZVFormattedData& doc, int width, TZVCanvas& canvas, int first, int end, int delta,
                           const TZVRecordPreparer& prepare = {}, const TZVTextSpanChange& span = {},
                           TZVReformatted* done = nullptr);

// Units [from, to) of a text item's text and the measuring windows round them: the decoded text of those
// whole windows, base being the index of its first unit in the item's text; or the whole text (base 0)
// where the item's code page does not index characters by bytes. A long item is thus shown, hit and
// measured without decoding all of it.
// length, when given, receives the number of units of the whole text.
UnicodeString ItemTextWindows(TCustomZVData& doc, int item, size_t from, size_t to, size_t& base,
                              size_t* length = nullptr);

// Text is measured in windows of this many UTF-16 units from its item's start (TZVTextWidths).
inline constexpr size_t kZVMeasureWindow = 1024;

// The widths of parts of one text item's text at the canvas's current font (the caller applies it). The
// advances of a window of kZVMeasureWindow units from the item's start are measured in one call and
// rounded where they add up, so that the pieces of a short item sum to the width of its text within a
// pixel, a long item costs what is asked of it, and any part measures the same wherever formatting
// starts. The text must outlive the object's use of it.
class TZVTextWidths {
public:
  explicit TZVTextWidths(TZVCanvas& canvas) : FCanvas(canvas) {}
  // A new text (the windows measured so far are dropped); item tells texts apart, -1 for none. text holds
  // units [base, base + size) of the item's text, base a window's start and its end a window's end or
  // the item's.
  void SetText(std::u16string_view text, int item, size_t base = 0);
  size_t Base() const { return FBase; }
  size_t End() const { return FBase + FText.size(); }
  int Item() const { return FItem; }
  // The width of units [a, b) of the text (clamped to it), character spacing included.
  int64_t Span(size_t a, size_t b);

private:
  const std::vector<int64_t>& Window(size_t w); // the window's prefix sums, measured on first use
  TZVCanvas& FCanvas;
  std::u16string_view FText;
  int FItem = -1;
  size_t FBase = 0;
  // The windows measured last, most recent first; a few suffice for the lines being filled.
  std::vector<std::pair<size_t, std::vector<int64_t>>> FWindows;
};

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
