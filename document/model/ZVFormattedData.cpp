// The formatted-document layer: the records of the last layout and the neutral answers of a document
// without a window.
#include "document/model/ZVFormattedData.h"

#include <algorithm>

namespace qzr {

// Moves the focus one stop forwards or backwards and returns whether a stop was found. The item
// that already has the focus is asked first, so its inner stops are used up before the search goes
// on to its neighbours.
bool TCustomZVFormattedData::FocusNextItem(bool backwards) {
  const int n = ItemCount();
  IZVStyleSheet* sheet = GetStyleSheet();
  int i = FocusedItemNo;
  if (i >= 0 && i < n) {
    TCustomZVItemInfo* current = ItemObjectAt(i);
    if (!current->HasTrait(7) && current->FocusNextInside(backwards)) return true;
  } else {
    // Without a valid current item the search starts just outside the list, so the first step
    // lands on item 0, or on n - 1 when going backwards.
    i = backwards ? n : -1;
  }
  for (i += backwards ? -1 : 1; i >= 0 && i < n; i += backwards ? -1 : 1) {
    TCustomZVItemInfo* item = ItemObjectAt(i);
    const bool takes = item->HasTrait(7) || item->HasStyleTrait(3, sheet);
    if (takes || item->FocusNextInside(backwards)) {
      FocusedItemNo = i;
      if (item->HasTrait(7)) item->FocusItemControl();
      return true;
    }
  }
  // Running off the end forgets the position, so the next call starts again from the end that
  // matches its direction.
  FocusedItemNo = -1;
  return false;
}

void TCustomZVFormattedData::DropFocus() {
  // The index is checked again because the item list may have become shorter since it was stored.
  if (FocusedItemNo >= 0 && FocusedItemNo < ItemCount()) ItemObjectAt(FocusedItemNo)->DropInnerFocus();
  FocusedItemNo = -1;
}

void TCustomZVFormattedData::ClearLayout() {
  Pieces.clear();
  Lines.clear();
  Paras.clear();
  DocumentHeight = 0;
  DocumentCutGrow = 0;
  // AddPiece reads -1 as no piece yet; an old index would point into the emptied Pieces.
  for (int i = 0; i < ItemCount(); ++i) ItemObjectAt(i)->FirstDrawItem = -1;
}

// Opens a line and must precede the AddPiece calls for it. The caller's FirstPiece and PieceCount
// are overwritten, as AddPiece does the counting.
void TCustomZVFormattedData::AddLine(const TZVLineInfo& line) {
  Lines.push_back(line);
  Lines.back().FirstPiece = static_cast<int>(Pieces.size());
  Lines.back().PieceCount = 0;
}

int TCustomZVFormattedData::AddPiece(TZVLinePiece piece) {
  const int index = static_cast<int>(Pieces.size());
  if (piece.ItemNo >= 0 && piece.ItemNo < ItemCount()) {
    TCustomZVItemInfo* item = ItemObjectAt(piece.ItemNo);
    // Pieces of a line come in visual order: a piece earlier in the item's text on the same line wins.
    const int first = item->FirstDrawItem;
    const bool sameLine = first >= 0 && !Lines.empty() && first >= Lines.back().FirstPiece &&
                          first < static_cast<int>(Pieces.size());
    // If an item's piece 10 has Offs 6 and piece 11 on the same line has Offs 1, FirstDrawItem
    // moves from 10 to 11. Pieces on later lines leave it alone.
    if (first < 0 || (sameLine && piece.Offs < Pieces[static_cast<size_t>(first)].Offs)) item->FirstDrawItem = index;
  }
  Pieces.push_back(std::move(piece));
  if (!Lines.empty()) ++Lines.back().PieceCount;
  return index;
}

int TCustomZVFormattedData::GetMouseCursor() {
  if (GetContentRotation() % 2 == 1) return 107;
  TCustomZVData* outer = GetOutermostData();
  if (outer != this)
    if (auto* f = dynamic_cast<TCustomZVFormattedData*>(outer)) return f->GetMouseCursor();
  return 0;
}

// A nested document shifts the rectangle by its client origin and passes it to the outermost one,
// which gathers the union. With an origin of (100, 50), the rectangle (0, 0, 20, 10) arrives as
// (100, 50, 120, 60).
void TCustomZVFormattedData::InvalidateRect(const TZVRect& rect) {
  TCustomZVData* outer = GetOutermostData();
  auto* f = outer != this ? dynamic_cast<TCustomZVFormattedData*>(outer) : nullptr;
  if (!f) {
    // An empty gathered area is replaced rather than merged, since a union would stretch the
    // result to its stale corner.
    if (FInvalidRect.Width() <= 0 || FInvalidRect.Height() <= 0)
      FInvalidRect = rect;
    else
      FInvalidRect = {std::min(FInvalidRect.Left, rect.Left), std::min(FInvalidRect.Top, rect.Top),
                      std::max(FInvalidRect.Right, rect.Right), std::max(FInvalidRect.Bottom, rect.Bottom)};
    return;
  }
  // The sums are made in 64 bits and clamped, so very large rectangles stop at the int limits
  // instead of overflowing.
  auto sat = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  f->InvalidateRect({sat(int64_t(rect.Left) + FClientLeft), sat(int64_t(rect.Top) + FClientTop),
                     sat(int64_t(rect.Right) + FClientLeft), sat(int64_t(rect.Bottom) + FClientTop)});
}

TZVSaveBounds TCustomZVFormattedData::GetSaveBounds() {
  return SaveBoundsOverride ? *SaveBoundsOverride : TCustomZVData::GetSaveBounds();
}

} // namespace qzr
