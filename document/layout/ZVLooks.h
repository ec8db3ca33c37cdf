// The looks a view adds to a document while it answers the mouse and the keyboard, painted with the
// document's lines and never in print: the item under the mouse in its hover look (style trait 4), the
// current item (style trait 0: a picture's or control's CurrentItemColor frame, a label's highlight by the
// sheet's FieldHighlightType), focus rectangles round each document's focused item (style trait 5), and
// the boxes of word painters (search-match frames, spelling marks).
#pragma once

#include "document/graphics/ZVCanvas.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace qzr {

class IZVStyleSheet;
class TCustomZVData;
class TCustomZVFormattedData;
class TCustomZVItemInfo;
class TZVStyle;
class TZVWordPainter;
struct TZVLinePiece;

// An item of a document (a cell's document, or the body); Doc nil for none.
struct TZVItemRef {
  const TCustomZVData* Doc = nullptr;
  int ItemNo = -1;
  bool Is(const TCustomZVData* doc, int itemNo) const { return Doc && Doc == doc && ItemNo == itemNo; }
  bool operator==(const TZVItemRef&) const = default;
};

struct TZVInteractiveLooks {
  TZVItemRef Hover;          // the item under the mouse
  TZVItemRef Current;        // the item the caret is at
  bool FocusRects = true;    // round the item each document's FocusedItemNo names
  bool WordPainters = true;  // the painters of the items' text
};

// The zvds* draw state of a non-text item, and the zvts* draw state of a text item, under the looks.
uint32_t LooksItemDrawState(const TZVInteractiveLooks& looks, const TCustomZVFormattedData& doc, int itemNo,
                            const TCustomZVItemInfo& item, IZVStyleSheet* sheet);
uint16_t LooksTextDrawState(const TZVInteractiveLooks& looks, const TCustomZVFormattedData& doc, int itemNo,
                            const TCustomZVItemInfo& item, IZVStyleSheet* sheet);
// Whether a focus rectangle goes round the item.
bool LooksFocusRect(const TZVInteractiveLooks& looks, const TCustomZVFormattedData& doc, int itemNo,
                    const TCustomZVItemInfo& item, IZVStyleSheet* sheet);
// A dotted rectangle just inside box.
void DrawFocusRect(TZVCanvas& canvas, const TZVRect& box);

// The boxes word painters paint on one line: for each painter whose characters meet a text piece, the box
// of those characters in the piece; the boxes of one painter on one line are joined into one.
class TZVWordPainterBoxes {
public:
  // The piece of item, painted at (x, y) with text pieceText in text style styleNo.
  void AddPiece(TZVCanvas& canvas, TZVStyle* style, int styleNo, TCustomZVItemInfo& item, const TZVLinePiece& piece,
                std::u16string_view pieceText, int x, int y);
  // Lets each painter paint its box, then forgets the boxes (the next line starts empty).
  void Paint(TZVCanvas& canvas);
  bool Empty() const { return FBoxes.empty(); }

private:
  std::vector<std::pair<TZVWordPainter*, TZVRect>> FBoxes;
};

} // namespace qzr
