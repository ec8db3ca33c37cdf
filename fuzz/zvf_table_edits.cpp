// Fuzz target for a table's grid editing, navigation and layout: the first two bytes give a small grid,
// every following group of four bytes one step (an edit, a move, a property from a note, a layout). After
// each step the grid invariant must hold and the layout must be sound: no negative width, columns in
// order, every cell inside the table. Documented refusals ("Invalid row or column index", the merge
// parameters) are allowed; any other exception, a crash or a hang is a finding.
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/table/ZVTable.h"
#include "platform/UIServices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace qzr;

namespace {

void CheckLayout(TZVTableItemInfo& t, int docWidth, TZVCanvas& canvas) {
  t.Layout(docWidth, &canvas);
  const TZVTableItemFormattingInfo& fi = t.FormattingInfo();
  if (fi.Width < 0 || fi.Height < 0) std::abort();
  const int n = t.GetRowCount() > 0 ? t.GetColumnCount() : 0;
  if (fi.ColWidths.Count() != n || fi.ColStarts.Count() != n) std::abort();
  for (int c = 0; c < n; ++c) {
    if (fi.ColWidths[c] < 0 || fi.ColStarts[c] < 0) std::abort();
    if (c > 0 && fi.ColStarts[c] < fi.ColStarts[c - 1]) std::abort();
  }
  t.ForEachCell([&](TZVTableCellData& cell, int, int) {
    if (cell.Left < 0 || cell.Width < 0 || cell.Top < 0 || cell.Height < 0) std::abort();
    if (int64_t(cell.Left) + cell.Width > fi.Width || int64_t(cell.Top) + cell.Height > fi.Height) std::abort();
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    InitializeDocumentModel();
    static THeadlessUIServices ui;
    SetUIServices(&ui);
    return true;
  }();
  (void)init;
  if (size < 2) return 0;
  TZevoVeveZVData doc;
  doc.ControlOptions = zvoAllowSelection;
  TZVRecordingCanvas canvas;
  auto t = TZVTableItemInfo::CreateWithSize(data[0] % 5, data[1] % 5, &doc);
  int steps = 0;
  for (size_t i = 2; i + 4 <= size && steps < 96; i += 4, ++steps) {
    const int op = data[i] % 24;
    const int a = data[i + 1], b = data[i + 2], c = data[i + 3];
    const int s8a = int8_t(data[i + 1]), s8b = int8_t(data[i + 2]);
    const int rows = t->GetRowCount(), cols = t->GetColumnCount();
    const bool any = rows > 0 && cols > 0;
    const int r = any ? a % rows : 0, col = any ? b % cols : 0;
    int r2 = 0, c2 = 0;
    std::unique_ptr<TZVStoreSubZVData> pos;
    try {
      switch (op) {
      case 0: t->AddColumnsAt(a % (cols + 2), 1 + c % 2, (b % (cols + 2)) - 1, c & 4); break;
      case 1: t->AddRowsAt(a % (rows + 2), 1 + c % 2, (b % (rows + 2)) - 1, c & 4); break;
      case 2: t->RemoveRows(a % (rows + 1), 1 + c % 3, c & 4); break;
      case 3: t->RemoveColumns(b % (cols + 1), 1 + c % 3, c & 4); break;
      case 4:
        if (any) t->MergeCellBlock(r, col, 1 + c % 3, 1 + (c >> 2) % 3, c & 0x40);
        break;
      case 5:
        if (any) t->UnmergeCellBlock(r, col, 1 + c % 3, 1 + (c >> 2) % 3, c & 0x40, c & 0x80);
        break;
      case 6:
        if (any) t->Rows().SplitCellVertically(r, col, c % 5);
        break;
      case 7:
        if (any) t->Rows().SplitCellHorizontally(r, col, c % 5);
        break;
      case 8:
        if (any) t->Rows().ClearCells({{r, col}});
        break;
      case 9:
        if (any) {
          t->Select(r, col, s8a % 4, s8b % 4);
          if (c & 1) t->SplitSelectedCellsVertically(c % 4);
          else t->SplitSelectedCellsHorizontally(c % 4);
        }
        break;
      case 10: t->MoveToCell(s8a, s8b, c & 1, true, c2, r2, c % 8); break;
      case 11: t->GetSubDocument(pos, c % 6); break;
      case 12: t->FocusNextInside(c & 1); break;
      case 13: t->MoveCaretInto(&doc, c % 5, s8a * 4); break;
      case 14: t->HandleKeyDown(&doc, 0x25 + c % 4, 0); break;
      case 15: t->ChooseCell(s8a, s8b); t->ValidateChosenCell(); break;
      case 16: t->BorderWidth = int32_t(uint32_t(a) << 24 | uint32_t(b) << 8 | uint32_t(c)); break;
      case 17: t->CellHPadding = s8a * (c + 1) * 1000; t->CellVSpacing = s8b; break;
      case 18: t->BestWidth = s8a * (c % 3 == 0 ? 1 : 1000000); break;
      case 19:
        if (any) t->SetCellBestWidth(s8b * (c % 2 ? 1 : 100000), r, col);
        break;
      case 20:
        if (any) t->SetCellBestHeight(s8b * c * 1000, r, col);
        break;
      case 21: t->Options = uint16_t(a << 8 | c); break;
      case 22: t->MergeSelectedCells(c & 1); t->UnmergeSelectedCells(c & 2, c & 4); break;
      default: CheckLayout(*t, int16_t(a << 8 | b), canvas); break;
      }
    } catch (const EZevoVeveError&) {
    }
    if (!t->Rows().CheckInvariant()) std::abort();
    if (t->GetRowCount() * std::max(t->GetColumnCount(), 1) > 300) break;
  }
  CheckLayout(*t, 600, canvas);
  return 0;
}
