// Match frames: the note viewer frames every occurrence of a searched text with a rectangle of its own
// colour, through painters that live in the text items' word-painter lists beside other painters.
//
// Invariants:
// 1. MarkAll frames text items only, each up to its first NUL, cells included; overlapping occurrences
//    are all framed; a frame never runs across two items.
// 2. ClearMarks removes match frames and nothing else; an item whose list it empties loses the list
//    (a word-painter list is nil or non-empty).
// 3. Neither changes the document beyond its painters.
#pragma once

#include "document/model/ZVItem.h"

namespace qzr {

class TCustomZVData;

// A rectangle round the characters it covers, in FrameColor.
class TZVMarkTextPainter : public TZVWordPainter {
public:
  // Start: the first character, 1-based; Length: characters.
  TZVMarkTextPainter(int Start, TColor Color, int Length) : TZVWordPainter(Start, Length), FrameColor(Color) {}
  // A clear rectangle in a solid pen of FrameColor over the box the view gives.
  void Paint(TZVCanvas& canvas, int left, int top, int right, int bottom) override;
  TColor FrameColor; // 0x00BBGGRR
};

// Frames every occurrence of Text in Editor's document and its sub-documents; answers how many frames it
// placed. Nil Editor: 0.
int MarkAll(TCustomZVData* Editor, const UnicodeString& Text, TColor Color, bool WholeWord, bool MatchCase);
// Removes every match frame of Editor's document and its sub-documents. Nil: nothing.
void ClearMarks(TCustomZVData* Editor);

} // namespace qzr
