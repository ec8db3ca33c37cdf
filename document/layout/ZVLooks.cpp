/*
 * Turns the hover, current and focus looks of a view into draw-state bits and a focus frame, and
 * collects the boxes of word painters. A look takes effect only when its reference matches both
 * the document and the item number and the item's style has the matching trait. For word painters,
 * AddPiece is fed the text pieces of a line and joins what belongs to one painter; Paint then
 * draws the boxes and empties the list, so it has to run before pieces of another line are added.
 */
#include "document/layout/ZVLooks.h"

#include "document/layout/ZVJumps.h"
#include "document/model/ZVFormattedData.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVStyleSheet.h"

#include <algorithm>

namespace qzr {

uint32_t LooksItemDrawState(const TZVInteractiveLooks& looks, const TCustomZVFormattedData& doc, int itemNo,
                            const TCustomZVItemInfo& item, IZVStyleSheet* sheet) {
  uint32_t state = 0;
  if (looks.Hover.Is(&doc, itemNo) && item.HasStyleTrait(4, sheet)) state |= zvdsHover;
  if (looks.Current.Is(&doc, itemNo) && item.HasStyleTrait(0, sheet)) state |= zvdsCurrent;
  return state;
}

uint16_t LooksTextDrawState(const TZVInteractiveLooks& looks, const TCustomZVFormattedData& doc, int itemNo,
                            const TCustomZVItemInfo& item, IZVStyleSheet* sheet) {
  return looks.Hover.Is(&doc, itemNo) && item.HasStyleTrait(4, sheet) ? zvtsHover : 0;
}

bool LooksFocusRect(const TZVInteractiveLooks& looks, const TCustomZVFormattedData& doc, int itemNo,
                    const TCustomZVItemInfo& item, IZVStyleSheet* sheet) {
  return looks.FocusRects && doc.FocusedItemNo == itemNo && item.HasStyleTrait(5, sheet);
}

void DrawFocusRect(TZVCanvas& canvas, const TZVRect& box) {
  if (box.Right <= box.Left || box.Bottom <= box.Top) return;
  canvas.SetPen(clWindowText, 1, zvpsDot);
  canvas.SetBrush(clNone, zvbsClear);
  canvas.Rectangle(box);
  // Puts the pen back to solid, since the pen set here would otherwise make later drawing dotted.
  canvas.SetPen(clWindowText, 1, zvpsSolid);
}

void TZVWordPainterBoxes::AddPiece(TZVCanvas& canvas, TZVStyle* style, int styleNo, TCustomZVItemInfo& item,
                                   const TZVLinePiece& piece, std::u16string_view pieceText, int x, int y) {
  if (!item.WordPainters || pieceText.empty()) return;
  // The piece covers the item's characters [from, to), counted from 0. The sums are 64-bit so that
  // a large start plus length cannot overflow.
  const int64_t from = piece.Offs, to = int64_t(piece.Offs) + static_cast<int64_t>(pieceText.size());
  std::vector<int> edges;
  for (int i = 0; i < item.WordPainters->Count(); ++i) {
    TZVWordPainter* painter = item.WordPainters->Get(i);
    if (!painter || painter->Length <= 0) continue;
    // Painters count characters from 1.
    const int64_t a = std::max<int64_t>(int64_t(painter->StartOffs) - 1, from);
    // With StartOffs 5 and Length 4 the painter covers [4, 8); a piece at Offs 6 with 10
    // characters covers [6, 16), so they share [6, 8), which lies between edges 0 and 2 of the
    // piece.
    const int64_t b = std::min<int64_t>(int64_t(painter->StartOffs) - 1 + painter->Length, to);
    if (a >= b) continue;
    // Measured only once a painter meets the piece, then reused for the item's other painters.
    if (edges.empty()) edges = PieceCharEdges(canvas, style, styleNo, pieceText, piece.Width);
    int left = edges[static_cast<size_t>(a - from)], right = edges[static_cast<size_t>(b - from)];
    if (piece.Level & 1) { // the text reads from the right
      // Mirrors the span within the piece: in a width of 100, 10 to 30 becomes 70 to 90.
      const int l = piece.Width - right;
      right = piece.Width - left;
      left = l;
    }
    const TZVRect box{static_cast<int>(std::clamp<int64_t>(int64_t(x) + left, INT32_MIN, INT32_MAX)), y,
                      static_cast<int>(std::clamp<int64_t>(int64_t(x) + right, INT32_MIN, INT32_MAX)),
                      static_cast<int>(std::clamp<int64_t>(int64_t(y) + piece.Height, INT32_MIN, INT32_MAX))};
    auto same = std::find_if(FBoxes.begin(), FBoxes.end(), [&](const auto& e) { return e.first == painter; });
    if (same == FBoxes.end()) {
      FBoxes.emplace_back(painter, box);
    } else {
      TZVRect& r = same->second;
      r = {std::min(r.Left, box.Left), std::min(r.Top, box.Top), std::max(r.Right, box.Right),
           std::max(r.Bottom, box.Bottom)};
    }
  }
}

void TZVWordPainterBoxes::Paint(TZVCanvas& canvas) {
  for (auto& [painter, box] : FBoxes) painter->Paint(canvas, box.Left, box.Top, box.Right, box.Bottom);
  FBoxes.clear();
}

} // namespace qzr
