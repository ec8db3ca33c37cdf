// Tables, part 4: the table's ZVF record. Its body is a component stream of a TZVTableSW root whose
// "T" is the table, "C" the grid with every cell (as TD components), and three per-row lists.
#include "document/table/ZVTable.h"

#include "document/base/ZVFMisc.h"
#include "document/model/ZVItemRect.h"

#include "platform/CodePages.h"
#include "platform/ComponentStream.h"
#include "platform/UIServices.h"

#include <algorithm>
#include <vector>

namespace qzr {

using namespace zvtable_detail;

// A level takes some 3 KB of stack on the roads that recurse through cells (read, layout, every writer) in
// the release build and some KB more in the sanitizer's, so 40 levels stay far inside the main thread's
// 8 MB; the writers' own bounds on nested writes (RTF 100 writes, two a level; HTML 60) come next, and 40
// keeps room under them for a note in the deepest cell.
extern const int MaxTableNesting = 40;

namespace {
thread_local int GTableReadDepth = 0; // bodies being read on this thread (tables inside cells)
} // namespace

// --- the ZVF record ----------------------------------------------------------------------------------------

namespace {

// The body's components. One owner holds both for the whole save or read: nothing is released by the
// components themselves.
class TD : public TComponent {
public:
  TZVTableCellData* C = nullptr; // not owned
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TD>("TD", &TComponent::StaticClassInfo()).Object("C", [](const TD& d) { return static_cast<TPersistent*>(d.C); }).Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
};

class TZVTableSW : public TComponent {
public:
  TZVTableItemInfo* T = nullptr; // not owned
  TD Cell;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  void WriteCells(TWriter& w) const;
  void ReadCells(TReader& r);
  template <class G>
  bool AnyRow(G get) const;
  template <class G>
  void WriteRows(TWriter& w, G get) const;
  template <class S>
  void ReadRows(TReader& r, S set);
};

// The heading rows written before a printed part: those above the part (a part that starts among them
// shows them itself), at most HeadingRowCount, which a note may store negative.
int HeadingRowsWritten(const TZVTableItemInfo& t) {
  const TZVTableStreamSaveInfo& si = *t.StreamSaveInfo;
  if (!si.SaveHeadingRows) return 0;
  return std::clamp(t.GetHeadingRowCount(), 0, std::min(si.TopRow, t.GetRowCount()));
}

// The rows written, in order: the heading rows, then the saved range.
std::vector<int> RowsWritten(const TZVTableItemInfo& t) {
  const TZVTableStreamSaveInfo& si = *t.StreamSaveInfo;
  std::vector<int> rows;
  for (int r = 0; r < HeadingRowsWritten(t); ++r) rows.push_back(r);
  for (int r = si.TopRow; r < si.TopRow + si.RowCount; ++r) rows.push_back(r);
  return rows;
}

template <class G>
bool TZVTableSW::AnyRow(G get) const {
  for (int r : RowsWritten(*T))
    if (get(*T->Rows().Get(r))) return true;
  return false;
}

template <class G>
void TZVTableSW::WriteRows(TWriter& w, G get) const {
  w.WriteListBegin();
  for (int r : RowsWritten(*T)) get(w, *T->Rows().Get(r));
  w.WriteListEnd();
}

template <class S>
void TZVTableSW::ReadRows(TReader& r, S set) {
  const int top = T->StreamSaveInfo->TopRow;
  // One value for each row of the grid as read: a list of another length is malformed.
  r.ReadListBegin();
  int i = 0;
  for (; !r.EndOfList(); ++i) {
    if (top + i >= T->GetRowCount()) BadBody(SInvalidPropertyValue);
    set(r, *T->Rows().Get(top + i));
  }
  if (top + i != T->GetRowCount()) BadBody(SInvalidPropertyValue);
  r.ReadListEnd();
}

const TClassInfo& TZVTableSW::StaticClassInfo() {
  using S = TZVTableSW;
  static const TClassInfo info =
      TClassBuilder<S>("TZVTableSW", &TComponent::StaticClassInfo())
          .Object("T", [](const S& s) { return static_cast<TPersistent*>(s.T); })
          .Defined("C", [](TReader& r, S& s) { s.ReadCells(r); }, [](TWriter& w, const S& s) { s.WriteCells(w); }, {},
                   {}, false)
          .Defined(
              "RowVAlign",
              [](TReader& r, S& s) {
                s.ReadRows(r, [](TReader& rr, TZVTableRow& row) {
                  const int32_t v = rr.ReadInteger();
                  if (v < 0 || v > zvcVDefault) BadBody(SInvalidPropertyValue);
                  row.VAlign = static_cast<TZVCellVAlign>(v);
                });
              },
              [](TWriter& w, const S& s) { s.WriteRows(w, [](TWriter& ww, TZVTableRow& row) { ww.WriteInteger(row.VAlign); }); },
              [](const S& s) { return s.AnyRow([](TZVTableRow& row) { return row.VAlign != zvcTop; }); })
          .Defined(
              "RowPageBreakBefore",
              [](TReader& r, S& s) { s.ReadRows(r, [](TReader& rr, TZVTableRow& row) { row.PageBreakBefore = rr.ReadBoolean(); }); },
              [](TWriter& w, const S& s) {
                s.WriteRows(w, [](TWriter& ww, TZVTableRow& row) { ww.WriteBoolean(row.PageBreakBefore); });
              },
              [](const S& s) { return s.AnyRow([](TZVTableRow& row) { return row.PageBreakBefore; }); })
          .Defined(
              "RowKeepTogether",
              [](TReader& r, S& s) { s.ReadRows(r, [](TReader& rr, TZVTableRow& row) { row.KeepTogether = rr.ReadBoolean(); }); },
              [](TWriter& w, const S& s) {
                s.WriteRows(w, [](TWriter& ww, TZVTableRow& row) { ww.WriteBoolean(row.KeepTogether); });
              },
              [](const S& s) { return s.AnyRow([](TZVTableRow& row) { return row.KeepTogether; }); })
          .Build();
  return info;
}

void TZVTableSW::WriteCells(TWriter& w) const {
  T->BeginBusy();
  struct EndBusy {
    TZVTableItemInfo* t;
    ~EndBusy() { t->EndBusy(); }
  } guard{T};
  const TZVTableStreamSaveInfo& si = *T->StreamSaveInfo;
  const int headings = HeadingRowsWritten(*T);
  w.WriteInteger(headings + si.RowCount);
  if (headings + si.RowCount <= 0) return;
  w.WriteInteger(si.ColCount);
  w.WriteListBegin();
  TZVTableRows& rows = T->Rows();
  auto writeCell = [&](TZVTableCellData* cell, int r, int c, int orow, int ocol, int64_t rowLimit) {
    w.WriteInteger(std::min<int64_t>(int64_t(si.LeftCol) + si.ColCount - c, int64_t(cell->ColSpan) + ocol - c));
    w.WriteInteger(std::min<int64_t>(rowLimit - r, int64_t(cell->RowSpan) + orow - r));
    const bool hide = si.SelectionOnly && !T->IsCellInSelection(orow, ocol);
    TD& d = const_cast<TD&>(Cell);
    d.C = cell;
    cell->NoSaveContent = hide;
    try {
      w.WriteComponent(d);
    } catch (...) {
      cell->NoSaveContent = false;
      throw;
    }
    cell->NoSaveContent = false;
  };
  // Heading rows: their own cells, spans kept inside the heading rows, so that the rows read back as
  // written whatever reaches below them in the table.
  for (int r = 0; r < headings; ++r)
    for (int c = si.LeftCol; c < si.LeftCol + si.ColCount; ++c)
      if (TZVTableCellData* cell = rows.Get(r)->Get(c)) writeCell(cell, r, c, r, c, headings);
  // Body rows: a cell that starts outside the range is written at the range's first row or column.
  const int64_t bodyEnd = int64_t(si.TopRow) + si.RowCount;
  for (int r = si.TopRow; r < si.TopRow + si.RowCount; ++r) {
    TZVTableCellData* firstWritten = nullptr;
    TZVTableCellData* lastWritten = nullptr;
    for (int c = si.LeftCol; c < si.LeftCol + si.ColCount; ++c) {
      int orow = r, ocol = c;
      TZVTableCellData* cell = rows.Get(r)->Get(c);
      if (!cell && si.PrintPart) {
        if (r == si.TopRow) {
          TZVTableCellData* cov = rows.GetCoveringCell(r, c, orow, ocol);
          if (ocol == c) cell = cov;
        }
      } else if (!cell && (r == si.TopRow || c == si.LeftCol)) {
        TZVTableCellData* cov = rows.GetCoveringCell(r, c, orow, ocol);
        if (!(orow >= si.TopRow && ocol >= si.LeftCol) && cov != firstWritten && cov != lastWritten) cell = cov;
      }
      if (!cell) continue;
      if (c == si.LeftCol) firstWritten = cell;
      lastWritten = cell;
      writeCell(cell, r, c, orow, ocol, bodyEnd);
    }
  }
  w.WriteListEnd();
}

// Whether a grid of rows x cols fits a cell list of at most `remaining` bytes. Every cell record takes
// MinCellRecordBytes at least, and editing keeps the origin of a cell in every row and every column of a
// table, so R records make at most R rows and R columns; small grids pass whatever their list holds.
bool GridFitsBody(int32_t rows, int32_t cols, size_t remaining) {
  constexpr size_t MinCellRecordBytes = 8; // two int8 spans, an empty class name and name, two end marks
  constexpr int64_t FreeSlots = 4096;
  if (rows < 0 || cols < 0 || int64_t(rows) * cols > TZVTableRows::MaxCells) return false;
  if (int64_t(rows) * std::max(cols, 1) <= FreeSlots) return true;
  const size_t records = remaining / MinCellRecordBytes;
  return size_t(rows) <= records && size_t(cols) <= records;
}

// The grid is made of empty slots and every cell as its record comes, so a body pays only for the cells it
// holds. A slot is reached row by row from the left: covered by a cell read before, or the next record's.
void TZVTableSW::ReadCells(TReader& r) {
  TZVTableRows& rows = T->Rows();
  const int32_t n = r.ReadInteger();
  if (n == 0) {
    rows.SetDimensions(0, 0);
    return;
  }
  const int32_t m = r.ReadInteger();
  if (!GridFitsBody(n, m, r.Remaining())) BadBody(SWrongEndOfCells);
  rows.SetDimensions(0, 0);
  rows.SetCapacity(n);
  for (int row = 0; row < n; ++row) {
    TZVTableRow* rw = rows.AddRow(0);
    rw->SetCapacity(m);
    for (int col = 0; col < m; ++col) rw->InsertEmptySlot(col);
  }
  r.ReadListBegin();
  std::vector<int32_t> coveredTo(size_t(m), -1); // per column, the last row covered by a cell read so far
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < m; ++col) {
      if (coveredTo[size_t(col)] >= row) continue;
      if (r.EndOfList()) BadBody(SWrongEndOfCells);
      int32_t colSpan = r.ReadInteger();
      int32_t rowSpan = r.ReadInteger();
      TZVTableRow* rw = rows.Get(row);
      rw->PutCell(col, std::make_unique<TZVTableCellData>(rw));
      TZVTableCellData* cell = rw->Get(col);
      // Merging over slots not read yet, as merging a grid of fresh cells would: the spans are clipped to
      // the grid, and a merge reaching into a cell read before is refused (a beep; the cell stays single).
      bool merge;
      try {
        merge = rows.CheckMergeRange(row, col, colSpan, rowSpan);
      } catch (const EZevoVeveError& e) {
        throw EReadError(e.Message());
      }
      if (merge) {
        const bool free = std::all_of(coveredTo.begin() + col, coveredTo.begin() + col + colSpan,
                                      [&](int32_t to) { return to < row; });
        if (free) {
          cell->ColSpan = colSpan;
          cell->RowSpan = rowSpan;
        } else {
          UIServices().Beep();
        }
      }
      std::fill(coveredTo.begin() + col, coveredTo.begin() + col + cell->ColSpan, row + cell->RowSpan - 1);
      Cell.C = cell;
      r.ReadComponent(Cell);
    }
  if (!r.EndOfList()) BadBody(SWrongEndOfCells);
  r.ReadListEnd();
}

void WriteBody(TStream& stream, TZVTableItemInfo& table, bool binary) {
  TZVTableSW sw;
  sw.T = &table;
  Bytes bytes;
  TWriter w(bytes);
  w.WriteDescendent(sw);
  if (binary) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    stream.WriteBuffer(len, 4);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  } else {
    WriteLineToStream(stream, ZVFBytesToHex(std::span<const uint8_t>(bytes)));
  }
}

// Puts the previous save info back however the save or read ends.
struct TSaveInfoScope {
  TZVTableItemInfo& Table;
  TZVTableStreamSaveInfo* Previous;
  TZVTableStreamSaveInfo Info;
  explicit TSaveInfoScope(TZVTableItemInfo& t) : Table(t), Previous(t.StreamSaveInfo), Info(t) { t.StreamSaveInfo = &Info; }
  ~TSaveInfoScope() { Table.StreamSaveInfo = Previous; }
};

} // namespace

void SaveTableZVF(TStream& stream, TCustomZVData* zvData, TZVTableItemInfo& table, bool selectionOnly,
                  const TZVTablePrintPart* printPart, bool forceContinuePara, int paraNo) {
  const TZVFOptions options = zvData ? zvData->GetZVFOptionFlags() : 0;
  const bool binary = options & zvfoSaveBinary;
  WriteZVFItemHeader(stream, zvsTable, table.GetZVFExtraCount() + 3,
                     ZVFItemParaField(zvData, paraNo, forceContinuePara), ZVFItemOptions(table.ItemOptions, forceContinuePara),
                     binary ? 2 : 0, table.Tag, {});
  WriteLineToStream(stream, table.RawText);
  table.WriteZVFExtras(stream);
  WriteLineToStream(stream, (options & zvfoSavePicturesBody) ? "1" : "2");
  TSaveInfoScope scope(table);
  scope.Info.PicturesBody = options & zvfoSavePicturesBody;
  if (printPart && printPart->Table == &table && printPart->RowIndices.Count() >= 2) {
    // A part's rows lie inside the grid; a part of another shape is saved as the whole table.
    const int top = printPart->RowIndices[0];
    const int count = printPart->RowIndices.Count() - 1;
    if (top >= 0 && count <= table.GetRowCount() - top) {
      scope.Info.PrintPart = printPart;
      scope.Info.SaveHeadingRows = true;
      scope.Info.TopRow = top;
      scope.Info.RowCount = count;
    }
  }
  if (selectionOnly) {
    int top, left, cols, rows;
    if (table.GetEdgeSelectionRange(top, left, cols, rows)) {
      scope.Info.SelectionOnly = true;
      scope.Info.TopRow = top;
      scope.Info.LeftCol = left;
      scope.Info.ColCount = cols;
      scope.Info.RowCount = rows;
    }
  }
  WriteBody(stream, table, binary);
}

bool ReadTableBody(TZVTableItemInfo& table, std::string_view body, int saveMode, bool* tooDeep) {
  std::vector<uint8_t> bytes;
  if (saveMode == 0 || saveMode == 4) {
    if (!ZVFHexToBytes(body, bytes)) return false;
  } else if (saveMode == 2 || saveMode == 5) {
    bytes.assign(body.begin(), body.end());
  } else {
    return false;
  }
  if (GTableReadDepth >= MaxTableNesting) {
    // Kept as one empty cell, so that the rest of the note loads.
    table.Rows().SetDimensions(1, 1);
    if (tooDeep) *tooDeep = true;
    return true;
  }
  ++GTableReadDepth;
  struct Depth {
    ~Depth() { --GTableReadDepth; }
  } depth;
  TSaveInfoScope scope(table);
  TZVTableSW sw;
  sw.T = &table;
  bool ok = true;
  try {
    TReader reader(bytes);
    reader.ReadRootComponent(sw);
  } catch (const Exception&) {
    ok = false;
  }
  ok = ok && scope.Info.ReadOK && table.Rows().CheckInvariant();
  // A grid read in part has slots that no cell covers: a body that fails leaves one empty cell instead.
  if (!ok) table.Rows().SetDimensions(1, 1);
  return ok;
}

int TZVTableItemInfo::GetZVFExtraCount() const {
  return TZVFullLineItemInfo::GetZVFExtraCount() + (BackgroundImageFileName.empty() ? 0 : 1);
}

void TZVTableItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVFullLineItemInfo::WriteZVFExtras(stream);
  if (!BackgroundImageFileName.empty()) WriteExtraStrLine(stream, zvxsFileName, BackgroundImageFileName);
}

bool TZVTableItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings, int&,
                                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) {
  if (lineNo == 0) {
    name = line;
    return true;
  }
  if (lineNo == lineCount - 2) {
    if (saveMode == 2) readMode = 1;
    if (line == "2") {
      if (saveMode == 0) saveMode = 4;
      else if (saveMode == 2) saveMode = 5;
    }
    return true;
  }
  if (lineNo == lineCount - 1) {
    if (lineCount < 3) return false;
    bool tooDeep = false;
    const bool ok = ReadTableBody(*this, line, saveMode, &tooDeep);
    if (tooDeep && zvData) zvData->SetLoadWarnings(zvData->GetLoadWarnings() | zvlwTablesTooDeep);
    if (ok && (saveMode == 4 || saveMode == 5)) {
      RawText = name;
      AskBackgroundPictures(zvData);
    }
    return ok;
  }
  ParseItemExtraLine(*this, line, utf8Strings);
  return true;
}

void TZVTableItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                                const TZVRawByteString&, int paraNo, int) {
  // The ZVF writer passes the printed page's part of an item (a TZVMultiDrawItemPart), or nil.
  const auto* printPart = static_cast<const TZVMultiDrawItemPart*>(part);
  SaveTableZVF(stream, zvData, *this, false, dynamic_cast<const TZVTablePrintPart*>(printPart), forceContinuePara,
               paraNo);
}

void TZVTableItemInfo::WriteZVFSelection(TStream& stream, TCustomZVData* zvData, int) {
  SaveTableZVF(stream, zvData, *this, true, nullptr, false, ParaNo);
}

void TZVTableItemInfo::AskBackgroundPictures(TCustomZVData* zvData) {
  if (!zvData) return;
  {
    std::unique_ptr<TGraphic> g(zvData->AskZVFPicture(AnsiToUnicode(RawText), this, -1, -1));
    AssignBackgroundImage(g.get(), true);
  }
  ForEachCell([&](TZVTableCellData& cell, int r, int c) {
    std::unique_ptr<TGraphic> g(zvData->AskZVFPicture(u"", this, r, c));
    cell.SetBackgroundImageEx(g.get(), true);
  });
}

} // namespace qzr
