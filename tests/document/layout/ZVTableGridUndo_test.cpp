// Grid edits of a table in the editor's document, each on a table of merged and plain cells: the grid
// after the edit (read off the cells' rectangles, every slot covered once), and undo and redo giving back
// the document's ZVF byte for byte, with the grid invariant after every step. Then the cell selection as
// the editor sees it, and a table outside an editor's undo, which records nothing.
#include "document/layout/ZVEditor.h"

#include "document/io/ZVHost.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qzr;

namespace {

class GridUndo : public ::testing::Test {
public:
  // a a b c
  // d e f g
  // h i f j   (a spans two columns, f two rows)
  GridUndo() {
    InitializeDocumentLayout();
    host.SetStyle(&sheet);
    host.Options() |= zvoAllowSelection;
    host.ZVFOptions() = zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveBinary;
    while (sheet.TextStyles()->Count() < 3) sheet.TextStyles()->Add();
    while (sheet.ParaStyles()->Count() < 2) sheet.ParaStyles()->Add();
    editor.OnBeep = [] {};
    Doc().AppendUnicodeTextItem(u"before", 0, 0);
    auto t = TZVTableItemInfo::CreateWithSize(3, 4, &Doc());
    const char16_t* names = u"abcdefghij";
    int k = 0;
    t->MergeCellBlock(0, 0, 2, 1, true);
    t->MergeCellBlock(1, 2, 1, 2, true);
    t->ForEachCell([&](TZVTableCellData& cell, int, int) {
      cell.ClearItems();
      cell.AppendUnicodeTextItem(std::u16string(1, names[k++]), 1, 1);
      cell.BestWidth = 40 * k;
      cell.Color = static_cast<TColor>(0x1000 * k);
    });
    Doc().AppendItemObject({}, std::move(t));
    Doc().AppendUnicodeTextItem(u"after", 0, 0);
  }
  ~GridUndo() override { FinalizeDocumentLayout(); }

  TZevoVeveZVData& Doc() { return host.Data(); }
  TZVTableItemInfo& Table() { return *dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(1)); }
  std::vector<uint8_t> Bytes() {
    TMemoryStream ms;
    EXPECT_TRUE(host.ZVFSaveStream(ms, false));
    return ms.ToBytes();
  }

  TZVStyle sheet;
  TCustomZevoVeve host;
  TZVSelection selection{host.Data()};
  TZVEditor editor{selection};
};

// A cell's text: its items, "|" before each further paragraph; "_" for an empty cell.
std::u16string CellText(TZVTableCellData& cell) {
  std::u16string text;
  for (int i = 0; i < cell.ItemCount(); ++i) {
    if (i > 0 && cell.ItemObjectAt(i)->IsParagraphStart()) text += u'|';
    text += cell.ItemTextAt(i);
  }
  return text.empty() ? u"_" : text;
}

// The grid as rows of slots, each slot the text of the cell whose rectangle holds it, read off the origins
// and spans alone; a slot covered by no cell or by two reads "?".
std::string Picture(TZVTableItemInfo& t) {
  const int n = t.GetRowCount(), m = t.GetColumnCount();
  std::vector<std::vector<std::u16string>> slots{size_t(n), std::vector<std::u16string>(size_t(m))};
  std::vector<std::vector<int>> cover{size_t(n), std::vector<int>(size_t(m), 0)};
  t.ForEachCell([&](TZVTableCellData& cell, int r, int c) {
    for (int i = r; i < r + cell.RowSpan && i < n; ++i)
      for (int j = c; j < c + cell.ColSpan && j < m; ++j) {
        slots[size_t(i)][size_t(j)] = CellText(cell);
        ++cover[size_t(i)][size_t(j)];
      }
  });
  std::string out;
  for (int r = 0; r < n; ++r) {
    if (r > 0) out += " / ";
    for (int c = 0; c < m; ++c) {
      if (c > 0) out += ' ';
      out += cover[size_t(r)][size_t(c)] == 1 ? Utf16ToUtf8(slots[size_t(r)][size_t(c)]) : "?";
    }
  }
  return out;
}

struct TGridCase {
  const char* Name;
  std::function<bool(GridUndo&)> Edit;
  std::string After;
};

TEST_F(GridUndo, EveryEditIsOneStepThatUndoAndRedoReplayExactly) {
  const std::string before = "a a b c / d e f g / h i f j";
  auto block = [](int row, int col, int rowOffs, int colOffs, TZVEditor::TTableEdit edit, int count = 1) {
    return [=](GridUndo& f) {
      f.selection.SelectCells(f.Table(), row, col, rowOffs, colOffs);
      return f.editor.EditTable(f.Table(), edit, count);
    };
  };
  const std::vector<TGridCase> cases = {
      {"rows above", block(1, 1, 0, 0, TZVEditor::teInsertRowsAbove), "a a b c / _ _ _ _ / d e f g / h i f j"},
      {"rows below, into a spanned cell", block(1, 1, 0, 0, TZVEditor::teInsertRowsBelow),
       "a a b c / d e f g / _ _ f _ / h i f j"},
      {"columns left, into a spanned cell", block(1, 1, 0, 0, TZVEditor::teInsertColsLeft),
       "a a a b c / d _ e f g / h _ i f j"},
      {"columns right", block(1, 1, 0, 0, TZVEditor::teInsertColsRight), "a a _ b c / d e _ f g / h i _ f j"},
      {"delete a row that splits a spanned cell", block(1, 1, 0, 0, TZVEditor::teDeleteRows), "a a b c / h i _ j"},
      {"delete two rows", block(0, 0, 1, 3, TZVEditor::teDeleteRows), "h i _ j"},
      {"delete a column that narrows a spanned cell", block(1, 1, 0, 0, TZVEditor::teDeleteCols),
       "a b c / d f g / h f j"},
      {"delete the columns of a spanned cell", block(0, 0, 0, 0, TZVEditor::teDeleteCols), "b c / f g / f j"},
      {"merge", block(1, 0, 1, 1, TZVEditor::teMerge), "a a b c / d|e|h|i d|e|h|i f g / d|e|h|i d|e|h|i f j"},
      {"unmerge", block(0, 0, 0, 0, TZVEditor::teUnmerge), "a _ b c / d e f g / h i f j"},
      {"unmerge rows", block(1, 2, 0, 0, TZVEditor::teUnmerge), "a a b c / d e f g / h i _ j"},
      {"split vertically", block(1, 1, 0, 0, TZVEditor::teSplitVertically), "a a a b c / d e _ f g / h i i f j"},
      {"split horizontally", block(0, 3, 0, 0, TZVEditor::teSplitHorizontally),
       "a a b c / a a b _ / d e f g / h i f j"},
      {"clear", [](GridUndo& f) {
         f.selection.SelectCells(f.Table(), 0, 2, 1, 1);
         return f.editor.DeleteChar(true);
       }, "a a _ _ / d e _ _ / h i _ j"},
      {"append a row", [](GridUndo& f) { return f.editor.AppendTableRow(f.Table()); },
       "a a b c / d e f g / h i f j / _ _ _ _"},
  };
  const std::vector<uint8_t> loaded = Bytes();
  ASSERT_EQ(Picture(Table()), before);
  for (const TGridCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int steps = editor.UndoCount();
    ASSERT_TRUE(c.Edit(*this));
    EXPECT_EQ(editor.UndoCount(), steps + 1);
    EXPECT_EQ(Picture(Table()), c.After);
    EXPECT_TRUE(Table().Rows().CheckInvariant());
    const std::vector<uint8_t> edited = Bytes();
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(editor.Undo());
      EXPECT_TRUE(Table().Rows().CheckInvariant());
      EXPECT_EQ(Picture(Table()), before);
      EXPECT_EQ(Bytes(), loaded);
      ASSERT_TRUE(editor.Redo());
      EXPECT_TRUE(Table().Rows().CheckInvariant());
      EXPECT_EQ(Picture(Table()), c.After);
      EXPECT_EQ(Bytes(), edited);
    }
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
    selection.SetCaret({&Doc(), 0, 0}, false);
  }
}

TEST_F(GridUndo, EditsOnEditsUndoInTurn) {
  // Several edits, typing in a cell between them: undoing all gives the loaded note, redoing all the last
  // state, the invariant holding at every step.
  const std::vector<uint8_t> loaded = Bytes();
  selection.SelectCells(Table(), 1, 0, 1, 1);
  ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teMerge));
  ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teInsertRowsBelow, 2));
  TCustomZVFormattedData* cell = CellDoc(Table(), 0, 2);
  ASSERT_NE(cell, nullptr);
  selection.SetCaret({cell, 0, 1}, false);
  ASSERT_TRUE(editor.TypeText(u"xy"));
  ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teInsertColsRight));
  selection.SelectCells(Table(), 0, 0, 0, 0);
  ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teDeleteRows));
  selection.SelectCells(Table(), 0, 1, 1, 0);
  ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teDeleteCols));
  const std::vector<uint8_t> last = Bytes();
  const int steps = editor.UndoCount();
  for (int i = 0; i < steps; ++i) {
    ASSERT_TRUE(editor.Undo()) << i;
    EXPECT_TRUE(Table().Rows().CheckInvariant()) << i;
  }
  EXPECT_EQ(Bytes(), loaded);
  for (int i = 0; i < steps; ++i) {
    ASSERT_TRUE(editor.Redo()) << i;
    EXPECT_TRUE(Table().Rows().CheckInvariant()) << i;
  }
  EXPECT_EQ(Bytes(), last);
}

TEST_F(GridUndo, RemovedRowsReopenTheCellBeingEdited) {
  // The caret in (2, 3): deleting row 0 by the table's own operation keeps editing the same cell, one row
  // up; deleting the row it is in puts it in the row that took that place.
  TCustomZVFormattedData* j = CellDoc(Table(), 2, 3);
  selection.SetCaret({j, 0, 1}, false);
  int r, c;
  ASSERT_TRUE(Table().GetInplaceEditedCell(r, c));
  EXPECT_EQ(std::pair(r, c), std::pair(2, 3));
  Table().RemoveRows(0, 1, true);
  EXPECT_EQ(selection.Caret().Doc, j);
  ASSERT_TRUE(Table().GetInplaceEditedCell(r, c));
  EXPECT_EQ(std::pair(r, c), std::pair(1, 3));
  EXPECT_EQ(editor.UndoCount(), 1);
  Table().RemoveColumns(3, 1, true);
  ASSERT_TRUE(Table().GetInplaceEditedCell(r, c));
  EXPECT_EQ(std::pair(r, c), std::pair(0, 2)); // clamped to the last column, whose cell starts above
  EXPECT_EQ(editor.UndoCount(), 2);
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Picture(Table()), "a a b c / d e f g / h i f j");
}

TEST_F(GridUndo, TheSelectionIsTheEditorsAndMarksItsCells) {
  // Rows and columns selected through the table become the editor's block of cells.
  Table().SelectRows(1, 2);
  EXPECT_EQ(selection.CellTable(), &Table());
  EXPECT_TRUE(Table().StateBits & zvtsCellSelection);
  std::string marks;
  Table().ForEachCell([&](TZVTableCellData& cell, int, int) { marks += cell.Selected ? '1' : '0'; });
  EXPECT_EQ(marks, "0001111111");
  Table().SelectCols(3, 1);
  marks.clear();
  Table().ForEachCell([&](TZVTableCellData& cell, int, int) { marks += cell.Selected ? '1' : '0'; });
  EXPECT_EQ(marks, "0010001001");
  // A cell being edited answers for the range when asked for it; a block started from it and shrunk back
  // to nothing puts the caret back into it.
  TCustomZVFormattedData* e = CellDoc(Table(), 1, 1);
  selection.SetCaret({e, 0, 0}, false);
  EXPECT_FALSE(Table().StateBits & zvtsCellSelection);
  int top, left, cols, rows;
  EXPECT_FALSE(Table().GetSelectedCellRange(false, top, left, cols, rows));
  ASSERT_TRUE(Table().GetSelectedCellRange(true, top, left, cols, rows));
  EXPECT_EQ(std::vector<int>({top, left, cols, rows}), std::vector<int>({1, 1, 1, 1}));
  ASSERT_TRUE(StartCellSelection(selection, Table(), 1, 1));
  Table().HandleKeyDown(&Doc(), 0x28, 0); // down
  EXPECT_EQ(selection.CellTable(), &Table());
  ASSERT_TRUE(Table().GetSelectedCellRange(false, top, left, cols, rows));
  EXPECT_EQ(std::vector<int>({top, left, cols, rows}), std::vector<int>({1, 1, 1, 2}));
  Table().HandleKeyDown(&Doc(), 0x26, 0); // up: back to the cell
  EXPECT_FALSE(Table().StateBits & zvtsCellSelection);
  EXPECT_EQ(selection.Caret().Doc, e);
  // Options refuse blocks.
  Table().Options = zvtoEditing | zvtoNoCellSelect;
  EXPECT_FALSE(Table().StartCellSelection(0, 0, true));
  Table().Options = zvtoEditing;
  const int beeps = editor.BeepCount();
  selection.SetCaret({&Doc(), 0, 0}, false);
  SelectRows(selection, Table(), 0, 1); // zvtoRowSelect is off
  EXPECT_EQ(selection.CellTable(), nullptr);
  EXPECT_FALSE(editor.EditTable(Table(), TZVEditor::teDeleteRows));
  EXPECT_EQ(editor.BeepCount(), beeps + 1);
}

TEST_F(GridUndo, WithoutUndoNothingIsRecordedAndTheEditStands) {
  editor.UndoLimit = 0;
  selection.SelectCells(Table(), 1, 1, 0, 0);
  ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teDeleteRows));
  EXPECT_EQ(Picture(Table()), "a a b c / h i _ j");
  EXPECT_FALSE(editor.CanUndo());
  EXPECT_FALSE(Table().Rows().Recording());
  // A table outside any document edits its grid in place as well.
  auto loose = TZVTableItemInfo::CreateWithSize(2, 2, nullptr);
  EXPECT_FALSE(loose->Rows().Recording());
  loose->Select(0, 0, 0, 1);
  loose->InsertRowsBelow(1);
  EXPECT_EQ(loose->GetRowCount(), 3);
  EXPECT_TRUE(loose->Rows().CheckInvariant());
  loose->Select(0, 1, 1, 0);
  loose->DeleteSelectedCols();
  EXPECT_EQ(loose->GetColumnCount(), 1);
  EXPECT_TRUE(loose->Rows().CheckInvariant());
}

TEST_F(GridUndo, AMergeOverListParagraphsUndoesExactly) {
  // Cells whose content ends in a list item, or in a marker whose paragraph has no text: appending the
  // next cell's items after such a marker completes its paragraph with an empty text item, which belongs
  // to neither cell; undo gives each cell its own items back and drops it.
  TZVListInfo* list = sheet.ListStyles()->AddStyle();
  list->Levels()->AddLevel();
  struct TCase {
    const char* Name;
    int Row, Col;
    bool Text; // a list item with text, else a bare marker at the cell's end
  };
  const TCase cases[] = {
      {"a list item in a later cell", 1, 1, true}, {"a bare marker in a later cell", 2, 0, false},
      {"a list item in the top left cell", 1, 0, true}, {"a bare marker in the top left cell", 1, 0, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZVTableCellData& cell = *Table().GetCells(c.Row, c.Col);
    if (c.Text) cell.AppendUnicodeTextItem(u"item", 1, 1);
    cell.SetListMarker(c.Text ? cell.ItemCount() - 1 : cell.ItemCount(), 0, 0, 1, 1, false);
    editor.ClearUndo();
    const std::vector<uint8_t> loaded = Bytes();
    selection.SelectCells(Table(), 1, 0, 1, 1);
    ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teMerge));
    const std::vector<uint8_t> merged = Bytes();
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(editor.Undo());
      EXPECT_TRUE(Table().Rows().CheckInvariant());
      EXPECT_EQ(Bytes(), loaded);
      ASSERT_TRUE(editor.Redo());
      EXPECT_TRUE(Table().Rows().CheckInvariant());
      EXPECT_EQ(Bytes(), merged);
    }
    ASSERT_TRUE(editor.Undo());
    selection.SetCaret({&Doc(), 0, 0}, false);
  }
}

TEST_F(GridUndo, AStyleOverABlockIsOneMultiCellRecordOfTheTable) {
  // Bold, alignment or a conversion over a block of merged and plain cells changes the cells in place (the
  // table stays the item it was); undo and redo give the note back byte for byte, text moved into 8-bit
  // storage included.
  sheet.TextStyles()->GetItem(2)->Unicode = false;
  editor.OnStyleConversion = [](int style, int, int data) { return style + data; };
  struct TCase {
    const char* Name;
    int Kind, Value;
  };
  const TCase cases[] = {{"text style", zvsokTextStyle, 2}, {"paragraph style", zvsokParaStyle, 0},
                         {"text style conversion", zvsokTextConversion, 1}};
  const std::vector<uint8_t> loaded = Bytes();
  TZVTableItemInfo* table = &Table();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    selection.SelectCells(Table(), 1, 1, 0, 1); // e and f, which spans two rows
    const int steps = editor.UndoCount();
    ASSERT_TRUE(editor.ApplyStyleOp(c.Kind, c.Value));
    EXPECT_EQ(&Table(), table);
    EXPECT_EQ(editor.UndoCount(), steps + 1);
    std::string changed;
    Table().ForEachCell([&](TZVTableCellData& cell, int, int) {
      TCustomZVItemInfo* item = cell.ItemObjectAt(0);
      changed += (c.Kind == zvsokParaStyle ? item->ParaNo != 1 : item->StyleNo != 1) ? '1' : '0';
    });
    // f reaches into row 2, so the block is rows 1 and 2 of columns 1 and 2: e, f and i.
    EXPECT_EQ(changed, "0000110010"); // a b c d e f g h i j
    EXPECT_EQ(Picture(Table()), "a a b c / d e f g / h i f j");
    const std::vector<uint8_t> applied = Bytes();
    EXPECT_NE(applied, loaded);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(editor.Undo());
      EXPECT_TRUE(Table().Rows().CheckInvariant());
      EXPECT_EQ(Bytes(), loaded);
      ASSERT_TRUE(editor.Redo());
      EXPECT_EQ(Bytes(), applied);
    }
    ASSERT_TRUE(editor.Undo());
    // The cell the caret is in, without a block, is the one acted on.
    selection.SetCaret({CellDoc(Table(), 2, 3), 0, 0}, false);
    ASSERT_TRUE(editor.EditTable(Table(), TZVEditor::teApplyToCells, 1, c.Kind, c.Value));
    EXPECT_EQ(editor.UndoCount(), steps + 1);
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
    selection.SetCaret({&Doc(), 0, 0}, false);
  }
  // The table's own path (a conversion asked of the item holding the selection) is a step as well.
  selection.SelectCells(Table(), 1, 1, 0, 1);
  Table().ApplyStyleConversionInside(&Doc(), 1, 1, true);
  EXPECT_EQ(Table().GetCells(1, 2)->ItemObjectAt(0)->StyleNo, 2);
  ASSERT_EQ(editor.UndoCount(), 1);
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  // A block that has the style already makes no step.
  selection.SelectCells(Table(), 1, 1, 0, 1);
  const int beeps = editor.BeepCount();
  EXPECT_FALSE(editor.ApplyStyleOp(zvsokTextStyle, 1));
  EXPECT_EQ(editor.BeepCount(), beeps + 1);
  // Without undo the cells change and nothing is kept.
  editor.UndoLimit = 0;
  ASSERT_TRUE(editor.ApplyStyleOp(zvsokTextStyle, 2));
  EXPECT_FALSE(editor.CanUndo());
  EXPECT_EQ(Table().GetCells(1, 1)->ItemObjectAt(0)->StyleNo, 2);
}

} // namespace
