// Tables: a grid of rows and columns whose slots hold cells, each cell a document of its own. A cell at
// (Row, Col) with RowSpan R and ColSpan C covers rows Row..Row+R-1 and columns Col..Col+C-1; the other
// slots of that rectangle are nil. The table item (style number -60) owns the grid and carries the
// table's look as published properties, which the ZVF body (a component stream) stores.
//
// Grid invariant (checked after every edit by the tests):
//  1. Every row holds the same number of slots (the column count).
//  2. Every nil slot is covered by exactly one cell above it and/or to its left; no cell covers a slot
//     that holds another cell, and no cell reaches outside the grid.
//
// In an editor's document (the view's) with undo on, every step of a grid edit is an undo record of the
// editor, holding the rows and cells it took out; elsewhere no record is made and removed rows and cells
// are freed at once. The cell being edited is the editor's caret's cell. A refused merge beeps through
// the UI services. The column layout is the model's own
// (ZVTableLayout.cpp); the view's formatter only tells it the cells' content sizes through hooks.
//
// Source files: ZVTable.cpp (cells, rows, the item's construction, rows and columns, selection, colours,
// item operations), ZVTableGrid.cpp (the grid's queries and edits), ZVTableUndo.cpp (the undo records of
// the grid's edits in an editor's document), ZVTableProps.cpp (published
// properties), ZVTableRecord.cpp (the ZVF record), ZVTableNav.cpp (positions, navigation, enumeration,
// focus, caret, keys, block and cell operations), ZVTableLayout.cpp (the layout), ZVTablePaint.cpp (the
// cells' content origin, client coordinates and the painting of tables and parts), ZVTablePrint.cpp
// (printing: the draw record that cuts the rows over pages).
#pragma once

#include "document/model/CZVData.h"
#include "document/model/ZVEditorLink.h"
#include "document/model/ZVFormattedData.h"
#include "document/style/ZVBack.h"
#include "document/base/ZVClasses.h"
#include "document/model/ZVItem.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"
#include "platform/ComponentStreamProps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qzr {

enum TZVCellVAlign : uint8_t { zvcTop, zvcMiddle, zvcBottom, zvcVDefault };
enum TZVDocRotation : uint8_t { zvrotNone, zvrot90, zvrot180, zvrot270 };
enum TZVTableBorderStyle : uint8_t { zvtbRaised, zvtbLowered, zvtbColor, zvtbRaisedColor, zvtbLoweredColor };
// The sides of a cell, as bits of TZVTableCellData::DoubleBorders.
enum TZVCellSide : uint8_t { zvcsLeft, zvcsTop, zvcsRight, zvcsBottom };

// TZVTableOption bits.
inline constexpr uint16_t zvtoEditing = 1u << 0;
inline constexpr uint16_t zvtoRowSizing = 1u << 1;
inline constexpr uint16_t zvtoColSizing = 1u << 2;
inline constexpr uint16_t zvtoRowSelect = 1u << 3;
inline constexpr uint16_t zvtoColSelect = 1u << 4;
inline constexpr uint16_t zvtoNoCellSelect = 1u << 5;
inline constexpr uint16_t zvtoRTFSaveCellPixelBestWidth = 1u << 6;
inline constexpr uint16_t zvtoRTFAllowAutofit = 1u << 7;
inline constexpr uint16_t zvtoHideGridLines = 1u << 8;
inline constexpr uint16_t zvtoOverlappingCorners = 1u << 9;
inline constexpr uint16_t zvtoCellBelowBorders = 1u << 10;
inline constexpr uint16_t zvtoIgnoreContentWidth = 1u << 11;
inline constexpr uint16_t zvtoIgnoreContentHeight = 1u << 12;
inline constexpr uint16_t zvtoDefaultOptions = 0x001F;
// TZVTablePrintOption bits.
inline constexpr uint8_t zvtoHalftoneBorders = 1u << 0;
inline constexpr uint8_t zvtoRowsSplit = 1u << 1;
inline constexpr uint8_t zvtoWhiteBackground = 1u << 2;
inline constexpr uint8_t zvtoContinue = 1u << 3;

// System colours the table's defaults use.
inline constexpr TColor clWindow = static_cast<TColor>(0xFF000005);

// Table state bits.
inline constexpr uint16_t zvtsInDocument = 0x0001;
inline constexpr uint16_t zvtsInEditor = 0x0002;
inline constexpr uint16_t zvtsChanged = 0x0004;
inline constexpr uint16_t zvtsEditorPadding = 0x0008;
inline constexpr uint16_t zvtsNew = 0x0040;
inline constexpr uint16_t zvtsCellSelection = 0x0100;

inline constexpr char16_t errZVInvalidRowCol[] = u"Invalid row or column index";
inline constexpr char16_t errZVMergeParams[] = u"Parameters for cell merging are not correct";
inline constexpr char16_t errZVFormattedDataSetState[] = u"This method is not supported for TZVItemFormattedData";
// Read errors of a table's body.
inline constexpr char16_t SWrongEndOfCells[] = u"Wrong end of cells list";
inline constexpr char16_t SErrorInSubdocument[] = u"Error in reading ZVF subdocument";
inline constexpr char16_t SBadBinaryLength[] = u"Invalid binary data length";

class TPersistent;
class TZVTableItemInfo;

// Helpers shared by the table's source files.
namespace zvtable_detail {
// Lengths and widths may be negative percentages: every division truncates toward zero, and products
// are taken in 64 bits so that large stored widths cannot overflow on the way (results saturate).
int32_t MulDivTrunc(int64_t a, int64_t b, int64_t d);
[[noreturn]] void RaiseRowCol();
[[noreturn]] void BadBody(const char16_t* text);
// The largest length in pixels the layout and painting take from a note; beyond it lengths are cut.
inline constexpr int64_t kMaxLength = 100000;
// A length of the style sheet in pixels, within 0..kMaxLength.
int64_t LengthPixels(IZVStyleSheet* sheet, int32_t value);
// The table's lengths in pixels: border width, border spacings, paddings and cell spacings.
struct TTableLengths {
  int64_t B, BH, BV, HP, VP, HS, VS;
};
TTableLengths TableLengths(const TZVTableItemInfo& table, IZVStyleSheet* sheet);
// A 64-bit coordinate saturated to 32 bits.
inline int SatCoord(int64_t v) {
  return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
// Sets a published ordinal property by name; False when the class has none of that name.
bool SetOrdPropByName(TPersistent& obj, std::string_view name, int64_t value);
} // namespace zvtable_detail

class TZVTableRows;
class TZVTableRow;
class TZVTableItemInfo;
class TZVTableStreamSaveInfo;

// A list of sub-documents owned by an item; its sub-documents report its Flags as their state bits.
class TZVDataList {
public:
  virtual ~TZVDataList() = default;
  uint16_t Flags = 0x0824;
  virtual TCustomZVData* GetMainZVData() const { return nullptr; }
};

// A sub-document whose owner is an item (through a TZVDataList).
class TZVItemFormattedData : public TCustomZVFormattedData {
public:
  explicit TZVItemFormattedData(TZVDataList* list) : FList(list) {}
  TZVDataList* OwnerList() const { return FList; }
  void SetOwnerList(TZVDataList* list) { FList = list; }

  uint16_t GetStateBits() override { return FList ? FList->Flags : 0; }
  void SetStateBits(uint16_t value) override;
  TCustomZVData* GetContainerData() override { return FList ? FList->GetMainZVData() : nullptr; }
  TCustomZVData* GetOuterContainerData() override { return GetContainerData(); }
  TCustomZVData* GetTopData() override;
  TCustomZVData* GetOutermostData() override;

private:
  TZVDataList* FList; // not owned
};

// The position of a cell as a sub-document of its table.
class TZVTableStoreSubZVData : public TZVStoreSubZVData {
public:
  TZVTableStoreSubZVData(int row, int col) : Row(row), Col(col) {}
  int32_t Row;
  int32_t Col;
  std::unique_ptr<TZVStoreSubZVData> Duplicate() const override {
    return std::make_unique<TZVTableStoreSubZVData>(Row, Col);
  }
  int Compare(const TZVStoreSubZVData& other) const override;
};

class TZVTableCellData : public TZVItemFormattedData, public TPersistent {
public:
  explicit TZVTableCellData(TZVTableRow* row);
  ~TZVTableCellData() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TColor Color = clNone;
  TZVCellVAlign VAlign = zvcVDefault;
  int32_t BestWidth = 0;  // 0 automatic, > 0 a length, < 0 minus a percentage
  int32_t BestHeight = 0;
  int32_t RowSpan = 1;
  int32_t ColSpan = 1;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  TColor BorderColor = clNone;
  TColor BorderLightColor = clNone;
  UnicodeString BackgroundImageFileName;
  TZVDocRotation Rotation = zvrotNone;
  UnicodeString Hint;
  TZVTag Tag;
  // Set while a selection save writes the cell without its content.
  bool NoSaveContent = false;
  // The cell lies in its table's block of selected cells (kept by UpdateCellSelectionFlags).
  bool Selected = false;
  int32_t ContentHeight = 0;  // height of the content at the cell's width in the last layout, pixels
  // How far a cut over pages moved the cell down (Top) and made it taller (Height and ContentHeight alike),
  // to be taken back before the next cut (ZVTablePrint.cpp).
  int32_t CutMove = 0;
  int32_t CutGrow = 0;

  TZVBooleanRect& VisibleBorders() const { return *FVisibleBorders; }
  void SetVisibleBorders(const TZVBooleanRect& value) { FVisibleBorders->Assign(value); }
  // The visible sides whose border is two rules of the cell border width with a gap as wide between them
  // (bit 1 << TZVCellSide); the outer rule stands where a single one would, the inner one inside the box.
  // Stored only when some side is double, so a table without double borders writes what it always wrote.
  uint8_t DoubleBorders = 0;
  bool IsDoubleBorder(TZVCellSide side) const { return DoubleBorders & (1u << side); }
  TZVBackground* Background() const { return FBackground.get(); }

  TZVTableRow* GetRow() const;
  TZVTableItemInfo* GetTable() const;
  TGraphic* GetBackgroundImage() const;
  void SetBackgroundImageEx(TGraphic* graphic, bool copy);
  TZVItemBackgroundStyle GetBackgroundStyle() const;
  void SetBackgroundStyle(TZVItemBackgroundStyle value);

  void AssignAttributesFrom(const TZVTableCellData& source, bool copySize, int widthDivisor, int heightDivisor);
  void AssignBounds(const TZVTableCellData& source);
  bool HasContent(bool strict);
  bool HasNoColor() const { return Color == clNone; }
  bool CanClearContent();
  TZVCellVAlign GetEffectiveVAlign() const;
  bool AllowsAutoHeight() const;
  // The narrowest the content can be laid out, in pixels of the canvas: the view's formatter answers
  // through the layout hooks; without them the widest word measured in its text style on the canvas.
  int GetMinContentWidth(TZVCanvas* canvas);
  // The width the content wants laid out without wrapping (its widest paragraph on one line), in pixels
  // of the canvas: through the layout hooks like the least width; without them each paragraph's text
  // measured whole in its text styles on the canvas.
  int GetPrefContentWidth(TZVCanvas* canvas);
  // ContentHeight (when the height may follow the content), raised to BestHeight in pixels.
  int GetLayoutHeight() const;
  // The numbering lists are the document's once the table is in one (and so has an item index).
  TZVSeqList* GetSeqList(bool create) override;
  TZVMarkerList* GetMarkerList(bool create) override;

  TColor GetBackColor() override;
  int GetContentRotation() override { return Rotation; }
  UnicodeString GetOwnHint() override { return Hint; }
  int GetOwnerItemPosition(std::unique_ptr<TZVStoreSubZVData>& position) override;

  // Replaces the content by one empty text item of the given styles.
  void ResetContent(int textStyle, int paraStyle);
  // The cell leaves the grid for an undo record (its items leave the numbering lists, its row link is
  // cleared) and comes back from it (after it is linked to its row again).
  void MoveToUndoList(const TZVUndoAction* undoRecord);
  void MoveFromUndoList();
  const TZVUndoAction* ContainerUndoRecord = nullptr; // the record that holds the cell out of the grid

  // --- the formatted layer's answers (ZVTablePaint.cpp) ---
  // Where the content starts below the cell box's padding for the vertical alignment: 0 for rotated
  // content and for content taller than the cell (it is clipped at the cell's bottom instead).
  int GetContentVOffset() const;
  int GetContentAreaWidth() const;  // Width - 2 x CellHPadding, pixels, not below 0
  int GetContentAreaHeight() const; // Height - 2 x CellVPadding
  int32_t ClientLeft = 0; // the content origin in the document's client coordinates, after the table's
  int32_t ClientTop = 0;  // last SetDocPosition or UpdateClientCoords

private:
  std::unique_ptr<TZVBooleanRect> FVisibleBorders;
  std::unique_ptr<TZVBackground> FBackground;
};

class TZVTableRow : public TZVDataList, public TZVList<TZVTableCellData> {
public:
  TZVTableRow(int colCount, TZVTableRows* rows);
  TZVCellVAlign VAlign = zvcTop;
  bool PageBreakBefore = false;
  bool KeepTogether = false;
  TZVTableRows* Rows() const { return FRows; }
  void SetRows(TZVTableRows* rows) { FRows = rows; }
  TCustomZVData* GetMainZVData() const override;

  // Links a non-nil cell to this row and stores it; the previous occupant goes back to the caller.
  std::unique_ptr<TZVTableCellData> PutCell(int index, std::unique_ptr<TZVTableCellData> cell);
  TZVTableCellData* AddCell();
  TZVTableCellData* InsertCell(int index);
  void InsertEmptySlot(int index) { Insert(index, nullptr); }
  void InsertCellObject(int index, std::unique_ptr<TZVTableCellData> cell);
  int GetBestHeight() const;
  int GetLayoutHeight() const;
  bool HasCellEndingBy(int rowIndex, int firstRow, int rowCount) const;

private:
  TZVTableRows* FRows; // not owned
};

// A cell out of the grid, with the slot it came from.
struct TZVHeldCell {
  int Row = 0, Col = 0;
  std::unique_ptr<TZVTableCellData> Cell;
};
using TZVHeldCells = std::vector<TZVHeldCell>;

// The cell values an undo record of the grid may change.
enum TZVCellValue : uint8_t { zvcvRowSpan, zvcvColSpan, zvcvBestWidth, zvcvBestHeight };

class TZVTableRows : public TZVList<TZVTableRow> {
public:
  TZVTableRows(int rowCount, int colCount, TCustomZVData* mainZVData, TZVTableItemInfo* table);
  TCustomZVData* MainZVData = nullptr; // not owned
  TZVTableItemInfo* Table = nullptr;   // not owned

  // The documented ceiling of a grid that a file may ask for (cells are documents of their own).
  static constexpr int64_t MaxCells = 1 << 20;

  void SetDimensions(int rowCount, int colCount);
  bool IsEmpty() const { return Count() == 0 || Get(0)->Count() == 0; }
  int GetColCount() const { return Count() == 0 ? 0 : Get(0)->Count(); }
  TZVTableRow* AddRow(int colCount);
  TZVTableRow* InsertRow(int index, int colCount);
  void InsertRowObject(int index, std::unique_ptr<TZVTableRow> row);
  TZVTableCellData* GetCoveringCell(int row, int col, int& originRow, int& originCol) const;
  int GetRangeBestWidth(int row, int col, int colCount, int rowCount) const;
  int GetColumnBestWidth(int col) const;
  int GetColumnPercentWidth(int col, int total) const;
  bool ColumnHasPercentWidth(int col) const;
  int GetColumnMinWidth(int col, TZVCanvas* canvas) const;

  void InsertColumns(int index, int count, int copyIndex, bool adjustWidth);
  void InsertRows(int index, int count, int copyIndex, bool adjustHeight);
  void DeleteRows(int index, int count, bool adjustHeight);
  void DeleteColumns(int index, int count, bool adjustWidth);
  bool CheckMergeRange(int row, int col, int& colCount, int& rowCount) const;
  bool CanMergeRange(int row, int col, int colCount, int rowCount, bool allowEmptyLines) const;
  void MergeCellRange(int row, int col, int colCount, int rowCount, bool allowEmptyLines, bool combineWidths);
  void UnmergeCell(int row, int col, bool rows, bool cols);
  void UnmergeRange(int row, int col, int colCount, int rowCount, bool rows, bool cols);
  // Splits the cell at (row, col) into count columns (rows); answers the columns (rows) added to the grid.
  int SplitCellVertically(int row, int col, int count);
  int SplitCellHorizontally(int row, int col, int count);
  int SplitCellsVertically(int row, int col, int colCount, int rowCount, int count);
  int SplitCellsHorizontally(int row, int col, int colCount, int rowCount, int count);
  // Empties the listed cells (positions of cells, row first) in place: one empty text item each, of the
  // styles their content started with.
  void ClearCells(const std::vector<std::pair<int, int>>& positions);

  // The same in an editor's document: each cleared cell goes to the clear-cells record and a new empty
  // cell with its attributes, bounds and spans takes its slot.
  void ClearCellsRecorded(const std::vector<std::pair<int, int>>& positions);

  // Whether the grid invariant holds (the tests' and the reader's check).
  bool CheckInvariant() const;

  // --- undo of grid edits (ZVTableUndo.cpp) ---
  // In an editor's document whose undo is on, every step of an edit is an undo record of the editor;
  // elsewhere no record is made and removed rows and cells are freed at once.
  bool Recording() const;
  void Record(std::unique_ptr<TZVUndoAction> action);
  // The cells of a rectangle (nil slots skipped) leave the grid for a record, their slots becoming nil;
  // AttachCells puts such cells back into their slots.
  TZVHeldCells DetachCells(int row, int col, int rowCount, int colCount, const TZVUndoAction* record);
  void AttachCells(TZVHeldCells& cells);
  // The cells a clear replaced come back; the cells that stood in their place go to cells in turn.
  void RestoreClearedCells(TZVHeldCells& cells, const TZVUndoAction* record);
  // A row out of the grid for a record (its cells with it), and back at index.
  std::unique_ptr<TZVTableRow> DetachRow(int index, const TZVUndoAction* record);
  void AttachRow(int index, std::unique_ptr<TZVTableRow> row);

private:
  void DoMerge(int row, int col, int colCount, int rowCount, bool combineWidths);
  void FillNewCell(int row, int col, TZVTableCellData* source, bool byColumns);
  // Recorded steps (each a record of its own when Recording()).
  void SetCellValue(int row, int col, TZVCellValue which, int32_t value);
  TZVTableCellData* InsertNewCell(int row, int col);
  void InsertEmptySlots(int row, int col, int rowCount, int colCount);
  void FreeCells(int row, int col, int rowCount, int colCount);
  void SpreadCell(int row, int col, int span);
  void InsertNewRows(int index, int count);
  void SplitForDelete(int orow, int ocol, int splitIndex, bool rows, bool adjust);
};

namespace zvtable_detail {
// The records of the grid's edits that hold more than one value (ZVTableUndo.cpp); each is made after
// (the attributes, styles, unmerge) or by (deleted rows and columns, merge) the step it records.
void RecordAttributes(TZVTableRows& rows, int row, int col, std::unique_ptr<TZVTableCellData> before);
void RecordEmptyCellStyles(TZVTableRows& rows, int row, int col, int textStyle, int paraStyle);
void RecordDeleteRows(TZVTableRows& rows, int index, int count);
void RecordDeleteColumns(TZVTableRows& rows, int index, int count);
void RecordMerge(TZVTableRows& rows, int row, int col, int colCount, int rowCount, bool combineWidths);
void RecordUnmerge(TZVTableRows& rows, int row, int col, int32_t rowSpan, int32_t colSpan, int32_t bestWidth,
                   int32_t bestHeight, TZVHeldCells made);

// The multi-cell undo record of a style operation on several cells: an undo list of what the operation
// changed in the cells' items (each item's style, paragraph, option bits, stored text and the text style a
// tab or label draws with, as they were), and for every changed cell its row, its column and how many
// entries of the list are its own. Applying it exchanges those values with the items' (undo and redo
// alike), so the cells come back byte for byte.
class TMultiCellRecord : public TZVUndoAction {
public:
  explicit TMultiCellRecord(TZVTableRows& rows) : FGrid(rows) {}
  // Runs the operation of kind with value (ZVStyleOps.h) on every item of the cell at (row, col), keeping
  // what it changed; answers whether an item changed. An operation that raises leaves the cell as it was.
  bool ApplyToCell(int row, int col, int kind, int value);
  bool Empty() const { return FRows.empty(); }
  void Apply(bool undo) override;

private:
  struct TItemValues {
    int Item;
    int32_t StyleNo, ParaNo;
    uint8_t Options;
    TZVRawByteString Raw;
    int AssociatedStyle;
  };
  static TItemValues ValuesOf(TCustomZVData& cell, int item);
  static void Exchange(TCustomZVData& cell, TItemValues& values);
  TZVTableRows& FGrid;
  std::vector<TItemValues> FUndoList;
  std::vector<int> FRows, FCols, FCounts;
};
} // namespace zvtable_detail

// The column widths and row heights of the table's last layout, in pixels. Column widths and row heights
// exclude the cells' padding; a column's start is where its cells' boxes (padding included) begin.
class TZVTableItemFormattingInfo {
public:
  TZVIntegerList ColWidths;
  TZVIntegerList RowHeights;
  TZVIntegerList ColStarts;
  TZVIntegerList RowStarts;
  // What a cut over pages added to each row's height, to be taken back before the next cut
  // (ZVTablePrint.cpp); empty when it added nothing. The rows below a grown one moved down by as much.
  TZVIntegerList CutRowGrow;
  int32_t Width = 0;  // the table's size
  int32_t Height = 0;
  // Empties the four lists and releases their storage.
  void Clear();
  // Empties the four lists, keeping their storage (before each layout).
  void Reset();
};

// What only the view's formatter knows about a cell's content. Unset hooks answer as stated at
// TZVTableCellData::GetMinContentWidth and GetPrefContentWidth and a content height of 0.
struct TZVTableLayoutHooks {
  std::function<int(TZVTableCellData& cell, TZVCanvas* canvas)> MinContentWidth;
  std::function<int(TZVTableCellData& cell, TZVCanvas* canvas)> PrefContentWidth;
  std::function<int(TZVTableCellData& cell, int contentWidth, TZVCanvas* canvas)> ContentHeight;
  // Paints the cell's formatted content with its content area's top left corner at (x, y).
  std::function<void(TZVTableCellData& cell, TZVCanvas& canvas, int x, int y, bool printing)> PaintContent;
};
void SetTableLayoutHooks(TZVTableLayoutHooks hooks);
namespace zvtable_detail {
const TZVTableLayoutHooks& TableLayoutHooks();
} // namespace zvtable_detail

// A printed page's part of a table: the rows it shows, as the list of their indexes followed by the index
// after the last one. The page's heading rows are written before them when the part is saved.
// A part is drawn as a framed piece of the table: the top frame (border and border spacing), the repeated
// heading rows, the band BodyTop..BodyBottom of the table (table coordinates of the last layout), the
// bottom frame; Height is the sum (less when a row that may not be cut is clipped at the page's end).
class TZVTablePrintPart : public TZVMultiDrawItemPart {
public:
  const TZVTableItemInfo* Table = nullptr; // not owned
  TZVIntegerList RowIndices;
  int32_t HeadingRows = 0; // heading rows repeated above the band (0 where the band holds them itself)
  int32_t BodyTop = 0;     // the band of the table shown, table y
  int32_t BodyBottom = 0;
  bool CutAtTop = false;    // the band starts inside a row
  bool CutAtBottom = false; // the band ends inside a row
  int GetPartContentHeight() const override { return BodyBottom - BodyTop; }
  int GetPartStart() const override { return BodyTop; }
  bool IsCutAtTop() const override { return CutAtTop; }
};

// The layout record of a table: pagination cuts its rows over pages (ZVTablePrint.cpp).
//  1. Rows stay whole unless a row (or a group of rows that a spanning cell holds together, the unit
//     below) is taller than a page: with zvtoRowsSplit it is then cut at the page's end, else it goes
//     whole onto a page of its own and is clipped there.
//  2. A unit that does not fit the room left goes to the next page when it fits a page. A tall unit with
//     a KeepTogether row starts on a fresh page before it is cut; other tall units fill the room left.
//  3. A row with PageBreakBefore starts a part (inside a unit: the unit's first row does).
//  4. The heading rows (HeadingRowCount, when no cell reaches out of them) repeat at the top of every
//     following part and count in its height, unless they and the frame take half a page or more.
//  5. No part is empty. False (no parts) when the table has no layout, or when nothing of it fits the
//     room offered for the first part while it would on a fresh page: the paginator then moves the table
//     to the next page and asks again with firstRoom 0.
class TZVTableDrawItem : public TZVMultiDrawItemInfo {
public:
  explicit TZVTableDrawItem(TZVTableItemInfo* table) : Table(table) {}
  TZVTableItemInfo* Table; // not owned
  bool SplitToParts(int firstRoom, int pageRoom, TCustomZVData* zvData) override;
  const TZVTablePrintPart* Part(int index) const;
};

int FirstEmptyTextStyle(TCustomZVData& data);
int FirstParaStyle(TCustomZVData& data);

class TZVTableItemInfo : public TZVFullLineItemInfo, public TPersistent {
  QZR_ZV_ITEM_CLASS(TZVTableItemInfo)
public:
  // --- HTML (ZVTableHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVTableItemInfo(TCustomZVData* zvData);
  TZVTableItemInfo(int rowCount, int colCount, TCustomZVData* zvData);
  static std::unique_ptr<TZVTableItemInfo> CreateWithSize(int rowCount, int colCount, TCustomZVData* zvData);
  ~TZVTableItemInfo() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  // --- fields ---
  uint16_t StateBits = zvtsNew;
  int32_t CellVSpacing = 2, CellHSpacing = 2;
  int32_t CellHPadding = 1, CellVPadding = 1;
  int32_t BestWidth = 0;
  int32_t BorderWidth = 0;
  TColor BorderColor = clWindowText;
  TColor Color = clWindow;
  int32_t CellBorderWidth = 0;
  int32_t HRuleWidth = 0, VRuleWidth = 0;
  TColor HRuleColor = clWindowText;
  TColor CellBorderColor = clWindowText;
  TColor VRuleColor = clWindowText;
  TZVTableBorderStyle BorderStyle = zvtbRaised;
  TZVTableBorderStyle CellBorderStyle = zvtbLowered;
  int32_t BorderHSpacing = 2, BorderVSpacing = 2;
  bool HOutermostRule = false, VOutermostRule = false;
  TColor CellBorderLightColor = clBtnHighlight;
  TColor BorderLightColor = clBtnHighlight;
  int32_t SelStartCol = -1, SelStartRow = -1, SelColOffs = 0, SelRowOffs = 0;
  int32_t BusyCount = 0;
  uint16_t Options = zvtoDefaultOptions;
  uint8_t PrintOptions = zvtoHalftoneBorders | zvtoRowsSplit;
  UnicodeString TextRowSeparator = u"\r\n";
  UnicodeString TextColSeparator = u"\r\n";
  int32_t FocusedRow = -1, FocusedCol = -1;
  int32_t ChosenRow = -1, ChosenCol = -1;
  UnicodeString BackgroundImageFileName;
  TZVTableStreamSaveInfo* StreamSaveInfo = nullptr; // not owned: the running save's or read's

  TZVTableRows& Rows() const { return *FRows; }
  TZVBooleanRect& VisibleBorders() const { return *FVisibleBorders; }
  TZVBackground* Background() const { return FBackground.get(); }

  TZVTableCellData* GetCells(int row, int col) const { return FRows->Get(row)->Get(col); }
  int GetRowCount() const { return FRows->Count(); }
  int GetColumnCount() const { return FRows->GetColCount(); }
  void MarkChanged() { StateBits |= zvtsChanged; }
  int GetOwnItemIndex();

  // --- properties ---
  void SetIntProp(int32_t& field, const char* name, int32_t value);
  void SetBestWidth(int32_t v) { SetIntProp(BestWidth, "BestWidth", v); }
  void SetColor(int32_t v) { SetIntProp(Color, "Color", v); }
  void SetHeadingRowCount(int32_t v) { SetIntProp(FHeadingRowCount, "HeadingRowCount", v); }
  int32_t GetHeadingRowCount() const { return FHeadingRowCount; }
  void SetBorderWidth(int32_t v) { SetIntProp(BorderWidth, "BorderWidth", v); }
  void SetBorderColor(int32_t v) { SetIntProp(BorderColor, "BorderColor", v); }
  void SetBorderLightColor(int32_t v) { SetIntProp(BorderLightColor, "BorderLightColor", v); }
  void SetBorderStyle(TZVTableBorderStyle v);
  void SetBorderVSpacing(int32_t v) { SetIntProp(BorderVSpacing, "BorderVSpacing", v); }
  void SetBorderHSpacing(int32_t v) { SetIntProp(BorderHSpacing, "BorderHSpacing", v); }
  void SetCellBorderWidth(int32_t v) { SetIntProp(CellBorderWidth, "CellBorderWidth", v); }
  void SetCellBorderColor(int32_t v) { SetIntProp(CellBorderColor, "CellBorderColor", v); }
  void SetCellBorderLightColor(int32_t v) { SetIntProp(CellBorderLightColor, "CellBorderLightColor", v); }
  void SetCellHPadding(int32_t v) { SetIntProp(CellHPadding, "CellHPadding", v); }
  void SetCellVPadding(int32_t v) { SetIntProp(CellVPadding, "CellVPadding", v); }
  int32_t GetCellPadding() const;
  void SetCellPadding(int32_t v);
  void SetCellBorderStyle(TZVTableBorderStyle v);
  void SetVRuleWidth(int32_t v) { SetIntProp(VRuleWidth, "VRuleWidth", v); }
  void SetVRuleColor(int32_t v) { SetIntProp(VRuleColor, "VRuleColor", v); }
  void SetHRuleWidth(int32_t v) { SetIntProp(HRuleWidth, "HRuleWidth", v); }
  void SetHRuleColor(int32_t v) { SetIntProp(HRuleColor, "HRuleColor", v); }
  void SetCellVSpacing(int32_t v) { SetIntProp(CellVSpacing, "CellVSpacing", v); }
  void SetCellHSpacing(int32_t v) { SetIntProp(CellHSpacing, "CellHSpacing", v); }
  void SetVOutermostRule(bool v);
  void SetHOutermostRule(bool v);
  TGraphic* GetBackgroundImage() const;
  void AssignBackgroundImage(TGraphic* graphic, bool copy);
  TZVItemBackgroundStyle GetBackgroundStyle() const;
  void SetBackgroundStyle(TZVItemBackgroundStyle value);
  bool IsVisibleBordersStored() const { return !FVisibleBorders->IsAllEqual(true); }
  bool IsCellHPaddingStored() const { return CellHPadding != CellVPadding && CellHPadding != 1; }
  bool IsCellVPaddingStored() const { return CellVPadding != CellHPadding && CellVPadding != 1; }
  bool IsCellPaddingStored() const { return CellHPadding == CellVPadding && CellHPadding != 1; }
  // The published property's change with the in-document path: the property is set by name with the
  // in-document bit cleared, so the setter writes the field.
  void ChangeIntProperty(const char* propName, int64_t value);

  // --- rows and columns ---
  void AddColumnsAt(int index, int count, int copyIndex, bool select);
  void AddRowsAt(int index, int count, int copyIndex, bool select);
  void RemoveRows(int index, int count, bool decreaseHeight);
  void RemoveColumns(int index, int count, bool decreaseWidth);
  void RemoveEmptyRows();
  void RemoveEmptyCols();
  // The operations on the selected block, or on the cell being edited; without either they beep.
  void InsertColsLeft(int count);
  void InsertColsRight(int count);
  void InsertRowsAbove(int count);
  void InsertRowsBelow(int count);
  void DeleteSelectedRows();
  void DeleteSelectedCols();
  void MergeCellBlock(int row, int col, int colCount, int rowCount, bool allowEmptyLines);
  // Splits every cell of the block into count columns (vertically) or rows; answers what the grid grew.
  int SplitCellBlock(int row, int col, int colCount, int rowCount, int count, bool vertically);
  void UnmergeCellBlock(int row, int col, int colCount, int rowCount, bool unmergeRows, bool unmergeCols);
  // Block operations on the cell selection; without one they do nothing (or answer False).
  void MergeSelectedCells(bool allowEmptyLines);
  bool CanMergeSelectedCells(bool allowEmptyLines);
  void UnmergeSelectedCells(bool unmergeRows, bool unmergeCols);
  bool SplitSelectedCellsVertically(int count);
  bool SplitSelectedCellsHorizontally(int count);

  // --- cell properties (of the cell whose origin is (row, col)); each marks the table changed ---
  void ChangeCellIntProperty(int itemNo, const char* propName, int64_t value, int row, int col);
  void ChangeCellStrProperty(int itemNo, const char* propName, int row, int col, const UnicodeString& value);
  void SetCellBestHeight(int32_t value, int row, int col) { SetCellBestHeightAt(-1, value, row, col); }
  void SetCellBestWidth(int32_t value, int row, int col) { SetCellBestWidthAt(-1, value, row, col); }
  void SetCellColor(TColor value, int row, int col) { SetCellColorAt(-1, value, row, col); }
  void SetCellBackgroundStyle(TZVItemBackgroundStyle value, int row, int col) {
    SetCellBackgroundStyleAt(-1, value, row, col);
  }
  void SetCellBorderColor(TColor value, int row, int col) { SetCellBorderColorAt(-1, value, row, col); }
  void SetCellBorderLightColor(TColor value, int row, int col) { SetCellBorderLightColorAt(-1, value, row, col); }
  void SetCellVAlign(TZVCellVAlign value, int row, int col) { SetCellVAlignAt(-1, value, row, col); }
  void SetCellBackgroundImageFileName(const UnicodeString& value, int row, int col) {
    SetCellBackgroundImageFileNameAt(-1, value, row, col);
  }
  void SetCellVisibleBorders(bool left, bool top, bool right, bool bottom, int row, int col) {
    SetCellVisibleBordersAt(-1, left, top, right, bottom, row, col);
  }
  void SetCellBestHeightAt(int itemNo, int32_t value, int row, int col);
  void SetCellBestWidthAt(int itemNo, int32_t value, int row, int col);
  void SetCellColorAt(int itemNo, TColor value, int row, int col);
  void SetCellBackgroundStyleAt(int itemNo, TZVItemBackgroundStyle value, int row, int col);
  void SetCellBorderColorAt(int itemNo, TColor value, int row, int col);
  void SetCellBorderLightColorAt(int itemNo, TColor value, int row, int col);
  void SetCellVAlignAt(int itemNo, TZVCellVAlign value, int row, int col);
  void SetCellTagAt(int itemNo, const UnicodeString& value, int row, int col);
  void SetCellBackgroundImageFileNameAt(int itemNo, const UnicodeString& value, int row, int col);
  void SetCellHintAt(int itemNo, const UnicodeString& value, int row, int col);
  void SetCellVisibleBordersAt(int itemNo, bool left, bool top, bool right, bool bottom, int row, int col);
  void SetCellBackgroundImage(TGraphic* graphic, int row, int col);
  void AssignCellAttributes(int itemNo, int row, int col, const TZVTableCellData& source, bool copySize,
                            int widthDivisor, int heightDivisor);

  // --- cell selection ---
  // A block of cells: the origin cell and the signed extent from it. In a document the block is made only
  // where the document lets a selection be made, and it becomes the document's selection (the editor's);
  // a table outside any document (being built, read or saved) keeps the block as given, for its block
  // operations and selection saves.
  void Select(int startRow, int startCol, int rowOffs, int colOffs);
  void SelectRows(int startRow, int count);
  void SelectCols(int startCol, int count);
  // Starts a block at (row, col); immediate: the block is there at once (keys), else the mouse will
  // extend it. False where the document allows no selection or the table no cell selection.
  bool StartCellSelection(int row, int col, bool immediate);
  void Deselect();
  bool GetSelectedCellRange(bool allowEditedCell, int& topRow, int& leftCol, int& colCount, int& rowCount);
  bool GetEdgeSelectionRange(int& topRow, int& leftCol, int& colCount, int& rowCount);
  bool IsCellInSelection(int row, int col);
  // Every cell's Selected mark from the block; the document repaints the table.
  void UpdateCellSelectionFlags();
  // The cell the editor's caret is in (the cell being edited in place): its origin; False when none.
  bool GetInplaceEditedCell(int& row, int& col);
  bool SelectionByMouse = false;
  // The cell being edited when a block was started from it: the block that shrinks back to nothing
  // returns the caret to it.
  bool EditorStateStored = false;
  int32_t StoredEditorRow = -1, StoredEditorCol = -1;
  bool HeadingRowsClosed() const;
  bool HasPageBreakBetween(int from, int to) const;
  bool FindCellPosition(const TCustomZVData* cell, int& row, int& col) const;

  // --- positions, chosen and focused cells (ZVTableNav.cpp) ---
  // The item's index in the outermost document, climbing out through every containing cell; -1 when some
  // level is not in a document.
  int GetRootItemIndex();
  bool IsInEditorDocument() const { return StateBits & zvtsInEditor; }
  // --- the editor's links (ZVTableNav.cpp); without an editor they answer "no" and do nothing ---
  // The editor of the document the table is in (state bit 0x0001 and an editor's document), else nil.
  IZVEditorLink* EditorLink() const;
  bool IsInEditorRoot() const { return EditorLink() != nullptr; }
  bool CanChangeInEditor();
  bool UndoEnabled() const;
  // The table's index in its document when its changes go to an undo list, else -1.
  int GetUndoItemIndex();
  void BeginUndoGroup();
  void EndUndoGroup();
  void SaveEditorCaret();
  void RestoreEditorCaret();
  void ReformatInEditor();
  void NotifyWordCheck();
  // Opens cell (row, col) for editing: in an editor's document (with force, or zvtoEditing) the caret goes
  // into it, after the cell of an outer table that holds this one; elsewhere the cell is chosen. A cell
  // that OnCellEditing refuses is not opened.
  void EditCell(int row, int col, bool force);
  void EditCellAt(int row, int col) { EditCell(row, col, false); }
  // Raised when the caret leaves a cell whose text it changed (the view's caret edits cells in place, so
  // clearing is always False: a cleared block is a step of the editor, not the end of a cell's editing).
  std::function<void(TZVTableItemInfo* sender, int row, int col, bool clearing)> OnCellEndEdit;
  // The cell being edited is the view's caret's; there is no editor window to place or free: these keep
  // only what they mean for the table (the padding flag; the chosen cell and, with notify, the end of the
  // cell's editing).
  void SetInplaceEditorBounds(int left, int top, int width, int height);
  void DestroyInplaceEditor(bool notify);
  // Every edit of a cell is already a step of the view's one undo list: nothing to merge.
  void MergeInnerUndoLists() override {}
  void DetachControls() override;
  void ReattachControls(TCustomZVData* zvData) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  bool CanEditCell(int row, int col);
  void ValidateChosenCell();
  void ChooseCell(int row, int col);
  void ReleaseChosenCell();
  bool ChosenCellHasSelection();
  void ChooseSubDocument(TCustomZVData* subData) override;
  void UnchooseSubDocument() override;
  void ValidateFocusedCell();
  void SetFocusedCell(int row, int col);
  bool FocusNextInside(bool backwards) override;
  // The first cell (rows from the top, columns from the left) whose document holds a control item with
  // control, nested tables included: its position and the item's index in it.
  bool FindControlCell(const void* control, int& row, int& col, int& itemNo) const;
  bool HoldsControl(const void* control) const override;
  // Focuses the cell holding control and, in it, the item holding it.
  bool FocusOnControl(const void* control, TCustomZVData*& doc, int& itemNo) override;
  void DropInnerFocus() override;
  // The neighbour cell in a direction (0 left, 1 up, 2 right, 3 down, 6 next, 7 previous); see the unit.
  bool MoveToCell(int row, int col, bool addRow, bool noBeep, int& col2, int& row2, int direction);
  // Kind 0 first cell, 1 last cell, 2 from above at x, 3 from below at x (document coordinates of the
  // last layout). Chooses the cell; the caret request below tells the view where the caret goes.
  bool MoveCaretInto(TCustomZVData* zvData, int kind, int x) override;
  int32_t CaretRequestX = -1;       // x of the last MoveCaretInto of kinds 2 and 3, else -1
  bool CaretRequestLastLine = false; // the caret goes on the cell's last line (kinds 1 and 3)
  void HandleKeyDown(TCustomZVData* zvData, int key, uint32_t shift) override;
  void AdjustJumpNumbers(int& jumpIndex) override;
  // A style operation on several cells (the kinds of ZVStyleOps.h: text and paragraph styles, the editor's
  // conversions, style templates); the conversions keep the styles without an editor.
  // Answers whether an item of a cell changed.
  bool ApplyToCells(int kind, int value, bool selectedOnly);
  // The same on the cells that overlap a block given by the caller (the editor's block, or the cell its
  // caret is in), as one step of the editor.
  bool ApplyToCellBlock(int kind, int value, int topRow, int leftCol, int colCount, int rowCount);
  void ApplyStyleConversionInside(TCustomZVData* zvData, int itemNo, int userData, bool selectedOnly) override;
  bool CanDeleteInnerSelection() const override;
  void DeleteInnerSelection() override;
  std::function<void(TZVTableItemInfo* sender, int row, int col, bool automatic, bool& allowEdit)> OnCellEditing;

  // --- layout (ZVTableLayout.cpp) ---
  TZVTableItemFormattingInfo& FormattingInfo() const { return *FFormattingInfo; }
  // Lays the table out for a document of docWidth pixels and fills the formatting info and every cell's
  // rectangle; canvas may be nil (then words are not measured).
  // shareWidth: automatic columns share the document width, as when nothing measured their content; a
  // table without automatic columns keeps the widths its cells ask for.
  void Layout(int docWidth, TZVCanvas* canvas, bool shareWidth = false);
  // Sizes a table that was never laid out (a note exported without being shown) for the writers: at the
  // width of the formatted main document, or 600 pixels without one, or, inside a cell, at that cell's
  // content width, its automatic columns sharing it.
  void LayoutForExport(TCustomZVData* zvData);
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                        bool printing) override;
  int GetTotalHeight(IZVStyleSheet*) const override { return FFormattingInfo->Height; }
  int GetTotalWidth(IZVStyleSheet*) const override { return FFormattingInfo->Width; }
  int GetSoftPageBreakY(int index) const override;

  // --- painting and printing (ZVTablePaint.cpp, ZVTablePrint.cpp) ---
  // Custom border drawing, asked before each border (row and column -1 for the table's own border); a
  // handler that clears doDefault has drawn it.
  std::function<void(TZVTableItemInfo* sender, TZVCanvas& canvas, int left, int top, int right, int bottom,
                     int width, TColor lightColor, TColor color, TColor backgroundColor, TZVTableBorderStyle style,
                     bool printing, const TZVBooleanRect& visibleBorders, int row, int col, bool& doDefault)>
      OnDrawBorder;
  int32_t ClientLeft = 0; // the table's position in client coordinates (SetDocPosition)
  int32_t ClientTop = 0;
  // Table y of each cut of the last split over pages, top to bottom.
  TZVIntegerList SoftPageBreaks;
  // The last split over pages moved lines of cells down to a page's top and made rows taller for them
  // (ZVTablePrint.cpp): each moved record holds how far, and the next split takes the moves back first.
  bool HasCutMoves = false;
  // Paints the table (or the draw record's CurrentPart) with its top left corner at (left, y), screen look.
  void PaintAcrossLine(TZVCanvas& canvas, int left, int right, int y, TCustomZVData* zvData,
                       TZVDrawItem* drawItem) override;
  // The same with the print look: no grid lines, no backgrounds under zvtoWhiteBackground, 3-D borders in
  // grey halftones under zvtoHalftoneBorders. Lengths are those of the layout: the canvas carries the
  // device's scale, so ratio is not applied again.
  void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                     const TZVDeviceRatio* ratio) override;
  // The backgrounds of the whole table alone (table and cells), print look.
  void PaintBackgroundForPrinting(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData) override;
  std::unique_ptr<TZVDrawItem> NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                 const TZVDeviceRatio* ratio) override;
  void SetDocPosition(TCustomZVData* zvData, int x, int y) override;
  void UpdateClientCoords(int x, int y) override;
  // Forgets the last layout: the formatting info's lists and the page cuts.
  void ResetLayoutState();
  void ClearSoftPageBreaks() override { SoftPageBreaks.Clear(); }
  IZVStyleSheet* StyleSheetOf(TCustomZVData* zvData) const;
  // The cell whose box holds the point (table coordinates of the last layout); nil when none.
  TCustomZVData* GetSubDocumentAt(int x, int y, TCustomZVData* zvData) override;
  // The narrowest the table can be laid out (its columns at their minimums), in pixels.
  int GetMinWidth(TZVCanvas* canvas);
  // The width the table wants when nothing limits it: a fixed BestWidth with both outer borders, else
  // every column at its wish (automatic ones at their content's preferred width), never below GetMinWidth.
  int GetPrefWidth(TZVCanvas* canvas);
  int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const override;

  // --- colours ---
  TColor GetCellColor(const TZVTableCellData& cell) const;
  TColor GetEffectiveColor(bool useDocColor) const;
  bool IsCellTransparent(const TZVTableCellData& cell) const;
  TColor CellOrTableColor(const TZVTableCellData& cell) const;

  // --- item operations ---
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach) override;
  void Inserted(TCustomZVData* zvData, int itemNo) override;
  void PrepareForLoading(TZVLoadFormat format) override;
  void FinishLoading(TZVLoadFormat format) override;
  void ClearInnerSelection() override { Deselect(); }
  bool HasInnerSelection() const override { return StateBits & zvtsCellSelection; }
  void BeginBusy() override { ++BusyCount; }
  void EndBusy() override { --BusyCount; }
  void BeforePropertyChange() override { StateBits &= ~zvtsInDocument; }
  void AfterPropertyChange() override {
    StateBits |= zvtsInDocument;
    MarkChanged();
  }
  void ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) override;
  void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const override;
  void RenumberStyles(const TZVDeleteUnusedStylesData& data) override;
  void ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                           TZVIntegerList* log) override;
  void ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                           TZVIntegerList* log) override;
  TCustomZVData* GetSubDocument(std::unique_ptr<TZVStoreSubZVData>& position, int mode) override;
  bool SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  void WriteZVFSelection(TStream& stream, TCustomZVData* zvData, int itemNo) override;
  // --- plain text (ZVTableText.cpp) ---
  // The whole table: every cell's document as text, TextColSeparator after every slot but a row's last
  // (a covered slot too), TextRowSeparator after every row but the last.
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;
  // The selected cells: in each row the selected cells joined by TextColSeparator, and TextRowSeparator
  // after every row that wrote a cell.
  void WriteTextSelection(TStream& stream, TCustomZVData* zvData, int codePage, bool unicode, bool textOnly,
                          const UnicodeString& path, int lineWidth) override;
  // --- RTF (ZVTableRTF.cpp) ---
  // The table's and cells' colours, then every cell document's entries.
  void CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                              TCustomZVData* zvData) override;
  // The table as RTF rows (nested rows inside a cell); a table never laid out is laid out at the main
  // document's width, or 600 pixels. Sets zvrtfsAfterTable of the document after its last row.
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;

  // Asks the document for the table's and every cell's background picture (a record that keeps them
  // outside the document).
  void AskBackgroundPictures(TCustomZVData* zvData);
  bool GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const override;

  // Calls f(cell, row, col) for every slot that holds a cell, rows from the top, columns from the left.
  template <class F>
  void ForEachCell(F f) const {
    for (int r = 0; r < FRows->Count(); ++r) {
      TZVTableRow* row = FRows->Get(r);
      for (int c = 0; c < row->Count(); ++c)
        if (TZVTableCellData* cell = row->Get(c)) f(*cell, r, c);
    }
  }

private:
  // The selected block or the cell being edited; a beep without either.
  bool ActRange(int& topRow, int& leftCol, int& colCount, int& rowCount);
  // A style operation on the cells overlapping block (top row, left column, columns, rows; nil: every
  // cell); asStep: with the editor's caret kept and its undo group open around it.
  bool ApplyToCellsIn(int kind, int value, const int* block, bool asStep);
  void InitTable(int rowCount, int colCount, TCustomZVData* zvData);
  void CheckRowColArgs(bool ok) const;
  int32_t FHeadingRowCount = 0;
  int32_t FOwnIndex = 0;
  std::unique_ptr<TZVTableItemFormattingInfo> FFormattingInfo = std::make_unique<TZVTableItemFormattingInfo>();
  std::unique_ptr<TZVTableRows> FRows;
  std::unique_ptr<TZVBooleanRect> FVisibleBorders;
  std::unique_ptr<TZVBackground> FBackground;

public:
  // --- DocX output (ZVTableDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

// The range of one save or read of a table's body.
class TZVTableStreamSaveInfo {
public:
  explicit TZVTableStreamSaveInfo(const TZVTableItemInfo& table)
      : RowCount(table.GetRowCount()), ColCount(table.GetColumnCount()) {}
  int32_t TopRow = 0, LeftCol = 0, RowCount, ColCount;
  bool SaveHeadingRows = false;
  bool SelectionOnly = false;
  bool PicturesBody = false;
  bool ReadOK = true;
  const TZVTablePrintPart* PrintPart = nullptr; // the printed part being saved, else nil
};

// The record's body written and read as a table: SaveTableZVF writes the whole record (selectionOnly:
// the selected range widened to its edge cells); ReadTableBody reads a body (hex text for save modes 0
// and 4, bytes for 2 and 5) into the table and answers whether it succeeded. A body that fails leaves the
// table a grid of one empty cell; the caller drops the table.
void SaveTableZVF(TStream& stream, TCustomZVData* zvData, TZVTableItemInfo& table, bool selectionOnly,
                  const TZVTablePrintPart* printPart, bool forceContinuePara, int paraNo);
bool ReadTableBody(TZVTableItemInfo& table, std::string_view body, int saveMode, bool* tooDeep = nullptr);

// The documents inside cells are ZVF of their own. The document's ZVF reader and writer register here
// (tests register the record stand-ins): Write appends the cell's ZVF to the stream; Read fills the
// cleared cell from the bytes and answers False for bad input. Without them cells keep only their
// properties and a "Data" property fails the read.
struct TZVTableEmbeddedIO {
  std::function<void(TStream& stream, TCustomZVData& cell)> Write;
  std::function<bool(std::span<const uint8_t> bytes, TCustomZVData& cell)> Read;
};
void SetTableEmbeddedIO(TZVTableEmbeddedIO io);
// While one lives on this thread, table records are written without their cells' documents: for a listing
// that shows each cell's document beneath its table, where a record holding every level below it would
// make the listing grow with the square of the nesting and more.
class TZVTableRecordsWithoutCells {
public:
  TZVTableRecordsWithoutCells();
  ~TZVTableRecordsWithoutCells();
  TZVTableRecordsWithoutCells(const TZVTableRecordsWithoutCells&) = delete;
  TZVTableRecordsWithoutCells& operator=(const TZVTableRecordsWithoutCells&) = delete;
};
// Tables nest through cells' "Data", each body read by a fresh component reader, and reading, laying out,
// painting and writing a table recurse through its cells: a table deeper than this is read as one empty
// cell with the load warning zvlwTablesTooDeep, so that the stack (8 MB on the main thread) keeps a wide
// margin on every one of those roads, in the sanitizer's build too (the measure is beside its definition).
extern const int MaxTableNesting;

// Start-up step of the table unit: registers the table item under -60.
void RegisterTableItemType();

} // namespace qzr
