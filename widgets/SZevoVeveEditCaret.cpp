// The paged view's caret and selection: mouse and keyboard, their painting, the clipboard, checkpoint moves
// and the active editor's operations. The model is document/layout/ZVCaret and ZVSelection; this part
// turns viewport points into view coordinates (pages at 100 % one under the other) and events into moves.
//
// Notes on the design:
//  1. Keys that change the text, the clipboard and drops go to the editor (ZVEditor.h); after each command
//     only what it changed is formatted again, and nothing is ever written back to a file.
//  2. A drag selects in the document where it started; when it leaves that document for another cell of
//     the same table it becomes a block of cells, and when it leaves the table the selection is taken in
//     the document that holds both ends, so a table inside it is selected whole.
//  3. The selection is painted after a page's content: text again in the sheet's selected look (SelColor
//     and SelTextColor while the view has the focus, the inactive pair otherwise), whole items and cells
//     shaded; never in print, which paints the pages without this part.
#include "widgets/SZevoVeveEdit.h"

#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVRTFWriter.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVTextWriter.h"

#include "document/layout/ZVFormatter.h"
#include "document/table/ZVTable.h"
#include "platform/UIServices.h"
#include "widgets/QtCursors.h"
#include "widgets/ZVQtCanvas.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qzr {

namespace {

// How far outside a table's box (screen pixels, at any zoom) its top and left edges still select columns
// and rows: imported tables start their first cell at the box's edge, so the inside leaves nothing to hit.
constexpr double kTableEdgeZone = 4;

// The clipboard format of ZVF ("ZevoVeve Format").
const char* const kZVFMimeType = "application/x-zevoveve";

// The clipboard's "Rich Text Format" under the names it goes by here; empty when none is offered.
QString RTFMimeType(const QMimeData* mime) {
  for (const char* name : {"text/rtf", "application/rtf", "text/richtext"})
    if (mime->hasFormat(QString::fromLatin1(name))) return QString::fromLatin1(name);
  return {};
}

// RTF pasted at the caret as one step: read with the view's settings into ZVF, then inserted as ZVF is.
// A failure inserts what was read (nothing when nothing was) and raises nothing.
bool PasteRTF(TZVEditor& editor, TCustomZVData& view, const QMimeData* mime) {
  try {
    const QByteArray bytes = mime->data(RTFMimeType(mime));
    TMemoryStream zvf;
    if (!RTFToZVFForPaste(std::string(bytes.constData(), static_cast<size_t>(bytes.size())), view, zvf)) return false;
    zvf.SetPosition(0);
    return editor.InsertZVF(zvf);
  } catch (...) {
    return false;
  }
}

// The document that holds both positions, and each of them there: a position inside a cell of a table
// that the other position is not in becomes the table's place before (start) or after it (end).
void CommonDocument(TZVCaretPos& anchor, TZVCaretPos& caret) {
  auto chain = [](TZVCaretPos p) {
    std::vector<TZVCaretPos> up{p};
    for (int depth = 0; depth < 64; ++depth) {
      TZVTableItemInfo* table;
      int row, col, item;
      TCustomZVFormattedData* container;
      if (!CellOwner(*p.Doc, table, row, col, container, item)) break;
      p = {container, item, 0};
      up.push_back(p);
    }
    return up;
  };
  const std::vector<TZVCaretPos> a = chain(anchor), c = chain(caret);
  for (const TZVCaretPos& x : a)
    for (const TZVCaretPos& y : c)
      if (x.Doc == y.Doc) {
        TZVCaretPos na = x, nc = y;
        const bool forward = !PosBefore(nc, na);
        // A position climbed out of a table covers the table whole.
        if (!(na == anchor)) na.Offs = forward ? 0 : 1;
        if (!(nc == caret)) nc.Offs = forward ? 1 : 0;
        if (na.Item == nc.Item && !(na == anchor) && !(nc == caret)) nc.Offs = forward ? 1 : 0;
        anchor = na;
        caret = nc;
        return;
      }
}

int VirtualKeyOf(int key) {
  switch (key) {
  case Qt::Key_Left: return 0x25;
  case Qt::Key_Up: return 0x26;
  case Qt::Key_Right: return 0x27;
  case Qt::Key_Down: return 0x28;
  default: return 0;
  }
}

} // namespace

struct TSZevoVeveEdit::TCaretState {
  explicit TCaretState(TSZevoVeveEdit& view)
      : Measuring(nullptr, view.FFonts), Geometry(view.FLayout, view.FHost, Measuring), Selection(view.FHost.Data()),
        Editor(Selection) {
    // The caret may stand in a footnote's or endnote's text, which the layout keeps.
    Selection.OtherDocuments = [&layout = view.FLayout](const TCustomZVFormattedData* doc) { return layout.IsNoteText(doc); };
  }
  TZVQtCanvas Measuring;
  TZVCaretGeometry Geometry;
  TZVSelection Selection;
  TZVEditor Editor;
  QTimer Blink;
  bool BlinkOn = true;
  int DesiredX = -1;
  enum TDrag : uint8_t { dNone, dText, dWord, dLine, dParagraph } Drag = dNone;
  TZVCaretPos From, To; // the unit (word, line, paragraph) where the drag started
  bool LeftFirstWord = false;
  // A press inside the selection: a drag of the selection once the mouse moves away, a click that puts
  // the caret at PressAt when it comes up first.
  bool DragPending = false;
  QPoint PressPoint;
  TZVCaretPos PressAt;
  bool DroppedHere = false; // the running drag of the selection ended in this view
};

// --- set-up --------------------------------------------------------------------------------------------------

void TSZevoVeveEdit::TCaretStateDeleter::operator()(TCaretState* state) const { delete state; }

void TSZevoVeveEdit::ResetCaret() {
  if (!FCaret) {
    FCaret.reset(new TCaretState(*this));
    FCaret->Blink.setInterval(std::max(1, FViewProperty.CaretBlinkTime));
    connect(&FCaret->Blink, &QTimer::timeout, this, [this] {
      FCaret->BlinkOn = !FCaret->BlinkOn;
      // Only the caret's own pixels: a page of large pictures must not be painted again at every blink.
      TZVRect r;
      if (!FCaret->Geometry.CaretRect(FCaret->Selection.Caret(), r)) return;
      const QPointF a = ViewportPoint(QPointF(r.Left, r.Top)), b = ViewportPoint(QPointF(r.Right, r.Bottom));
      viewport()->update(QRectF(a, b).normalized().toAlignedRect().adjusted(-2, -2, 3, 3));
    });
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setAcceptDrops(true);
  }
  FCaret->Geometry.Reset();
  FCaret->Selection.Reset();
  // Another document: the edits of the last one are gone with it.
  FCaret->Editor.ClearUndo();
  TZVEditChange dropped;
  FCaret->Editor.TakeChange(dropped);
  FCaret->Drag = TCaretState::dNone;
  FCaret->DesiredX = -1;
}

void TSZevoVeveEdit::ValidateCaret() {
  if (!FCaret) return;
  FCaret->Geometry.Reset();
  FCaret->Selection.Validate();
}

TZVSelection& TSZevoVeveEdit::Selection() { return FCaret->Selection; }
TZVCaretGeometry& TSZevoVeveEdit::CaretGeometry() { return FCaret->Geometry; }

QPointF TSZevoVeveEdit::ViewPoint(const QPointF& p) const {
  return {(p.x() + horizontalScrollBar()->value()) / Scale(), (p.y() + verticalScrollBar()->value()) / Scale()};
}

QPointF TSZevoVeveEdit::ViewportPoint(const QPointF& p) const {
  return {p.x() * Scale() - horizontalScrollBar()->value(), p.y() * Scale() - verticalScrollBar()->value()};
}

void TSZevoVeveEdit::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  CaretChanged(false, false);
}

void TSZevoVeveEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  if (FCaret) FCaret->Blink.stop();
  viewport()->update();
}

void TSZevoVeveEdit::CaretChanged(bool selectionChanged, bool scroll) {
  FCaret->BlinkOn = true;
  if (hasFocus()) FCaret->Blink.start();
  if (scroll) ScrollToCaret();
  if (!Updating()) viewport()->update();
  // Leaving a changed cell ends its editing (the table hears it).
  FCaret->Editor.CaretMoved();
  emit CaretMoved();
  if (selectionChanged) emit SelectionChanged();
}

// --- the active editor's operations -------------------------------------------------------------------------

bool TSZevoVeveEdit::HasSelection() const { return FCaret && FCaret->Selection.HasSelection(); }

UnicodeString TSZevoVeveEdit::SelectedText() const { return FCaret ? qzr::SelectedText(FCaret->Selection) : UnicodeString(); }

void TSZevoVeveEdit::SelectAll() {
  FCaret->Selection.SelectAll();
  CaretChanged(true);
}

void TSZevoVeveEdit::SetSelectionBounds(int startItem, int startOffs, int endItem, int endOffs) {
  FCaret->Selection.SetBounds(startItem, startOffs, endItem, endOffs);
  CaretChanged(true);
}

void TSZevoVeveEdit::GetSelectionBounds(int& startItem, int& startOffs, int& endItem, int& endOffs) const {
  const TZVCaretPos& a = FCaret->Selection.Anchor();
  const TZVCaretPos& c = FCaret->Selection.Caret();
  startItem = a.Item;
  startOffs = a.Offs;
  endItem = c.Item;
  endOffs = c.Offs;
}

int TSZevoVeveEdit::CaretItemNo() const { return FCaret->Selection.Caret().Item; }
int TSZevoVeveEdit::CaretOffset() const { return FCaret->Selection.Caret().Offs; }
int TSZevoVeveEdit::ItemCount() const { return FCaret->Selection.Doc().ItemCount(); }

int TSZevoVeveEdit::OffsetBeforeItem(int itemNo) const {
  TCustomZVFormattedData& d = FCaret->Selection.Doc();
  if (d.ItemCount() == 0) return 0;
  return d.CaretOffsetBefore(std::clamp(itemNo, 0, d.ItemCount() - 1));
}

int TSZevoVeveEdit::OffsetAfterItem(int itemNo) const {
  TCustomZVFormattedData& d = FCaret->Selection.Doc();
  if (d.ItemCount() == 0) return 0;
  return d.CaretOffsetAfter(std::clamp(itemNo, 0, d.ItemCount() - 1));
}

int64_t TSZevoVeveEdit::LinearCaretPosition() const {
  return LinearPosition(FCaret->Selection.Root(), FCaret->Selection.Caret());
}

void TSZevoVeveEdit::SetLinearCaretPosition(int64_t position) {
  FCaret->Selection.SetCaret(PositionOfLinear(FCaret->Selection.Root(), position), false);
  CaretChanged(true);
}

bool TSZevoVeveEdit::IsCellEdited() const {
  // A note's text is a document of its own but no cell.
  return dynamic_cast<const TZVTableCellData*>(&FCaret->Selection.Doc()) != nullptr;
}

void TSZevoVeveEdit::RepaintView() { viewport()->update(); }

void TSZevoVeveEdit::ScrollToCaret() {
  FormatUpToCaret();
  TZVRect r;
  if (!FCaret->Geometry.CaretRect(FCaret->Selection.Caret(), r)) return;
  const double s = Scale();
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  const int top = static_cast<int>(std::floor(r.Top * s)), bottom = static_cast<int>(std::ceil(r.Bottom * s));
  const int left = static_cast<int>(std::floor(r.Left * s));
  const QSize view = viewport()->size();
  if (top < v->value()) v->setValue(top);
  else if (bottom > v->value() + view.height()) v->setValue(bottom - view.height());
  if (left < h->value()) h->setValue(left);
  else if (left + 2 > h->value() + view.width()) h->setValue(left + 2 - view.width());
}

bool TSZevoVeveEdit::MoveCaretToCheckpoint(const UnicodeString& name) {
  TZVCaretPos pos;
  if (!FCaret || !FindCheckpoint(FCaret->Selection.Root(), name, pos)) return false;
  FCaret->Selection.SetCaret(pos, false);
  CaretChanged(true, false);
  FormatUpToCaret();
  // The checkpoint's line at the top of the window.
  TZVRect line;
  const int l = FCaret->Geometry.LineOf(FCaret->Selection.Caret());
  if (FCaret->Geometry.LineRect(*FCaret->Selection.Caret().Doc, l, line))
    verticalScrollBar()->setValue(static_cast<int>(std::lround(line.Top * Scale())));
  return true;
}

// The selection as RTF with the view's RTF options (links through the write-hyperlink event), under the
// MIME type and under the name other programs' clipboards know it by.
void TSZevoVeveEdit::AddSelectionRTF(QMimeData& mime) {
  const TZVSelection& selection = FCaret->Selection;
  TZVSaveBounds bounds;
  TCustomZVData* doc = nullptr;
  if (TZVTableItemInfo* table = selection.CellTable()) {
    doc = &selection.Doc();
    bounds.FirstItem = bounds.LastItem = doc->IndexOfItemObject(table);
    bounds.FirstOffs = 0;
    bounds.LastOffs = 1;
  } else {
    TZVCaretPos first, last;
    selection.Ordered(first, last);
    doc = first.Doc;
    bounds.FirstItem = first.Item;
    bounds.FirstOffs = first.Offs;
    bounds.LastItem = last.Item;
    bounds.LastOffs = last.Offs;
  }
  if (!doc || bounds.FirstItem < 0) return;
  const std::string rtf = SelectionAsRTF(*doc, bounds);
  if (rtf.empty()) return;
  const QByteArray bytes(rtf.data(), static_cast<qsizetype>(rtf.size()));
  mime.setData("text/rtf", bytes);
  mime.setData("application/x-qt-windows-mime;value=\"Rich Text Format\"", bytes);
}
namespace {
// "HTML Format": the copied ZVF written as a page with inline CSS.
void AddClipboardHTML(QMimeData& mime, TStream& zvf) {
  const std::string html = ZVFAsClipboardHTML(zvf);
  if (!html.empty()) mime.setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
}
} // namespace

void TSZevoVeveEdit::CopyToClipboard() {
  if (std::unique_ptr<QMimeData> mime = SelectionMimeData()) QApplication::clipboard()->setMimeData(mime.release());
}

std::unique_ptr<QMimeData> TSZevoVeveEdit::SelectionMimeData() {
  if (!HasSelection()) return nullptr;
  auto mime = std::make_unique<QMimeData>();
  // The clipboard's plain text is the text export of the selection (LF line ends).
  const TZVSelection& selection = FCaret->Selection;
  UnicodeString text;
  if (TZVTableItemInfo* table = selection.CellTable()) {
    TZVSaveBounds bounds;
    bounds.FirstItem = bounds.LastItem = selection.Doc().IndexOfItemObject(table);
    bounds.SelectionInsideItem = true;
    if (bounds.FirstItem >= 0) text = SelectionAsPlainText(selection.Doc(), bounds);
  } else {
    TZVCaretPos first, last;
    selection.Ordered(first, last);
    text = SelectionAsPlainText(*first.Doc, first.Item, first.Offs, last.Item, last.Offs);
  }
  mime->setText(QString::fromStdU16String(text));
  AddSelectionRTF(*mime);
  TMemoryStream ms;
  if (SaveSelectionZVF(FCaret->Selection, ms)) {
    // Straight from the stream's block, and read back from it: the copy of a long paragraph is megabytes.
    mime->setData(kZVFMimeType, QByteArray(reinterpret_cast<const char*>(ms.Memory()), static_cast<qsizetype>(ms.GetSize())));
    AddClipboardHTML(*mime, ms);
  }
  if (TCustomZVItemInfo* picture = LonePicture(FCaret->Selection))
    if (TGraphic* graphic = picture->GetPicture()) {
      const QImage image = ZVGraphicToImage(*graphic);
      if (!image.isNull()) mime->setImageData(image);
    }
  return mime;
}

// --- painting -----------------------------------------------------------------------------------------------

void TSZevoVeveEdit::PaintCaretAndSelection(int pageNo, QPainter& painter, TZVCanvas& canvas, const TZVRect& clip) {
  if (!FCaret) return;
  const int64_t pageTop = int64_t(pageNo) * FLayout.PageSetup().PageHeight;
  const bool focused = hasFocus();
  if (FCaret->Selection.HasSelection()) {
    std::vector<TZVSelectionRect> rects;
    SelectionRects(FCaret->Geometry, FCaret->Selection, FStyle.SelectionStyle == zvssLines,
                   static_cast<int>(std::clamp<int64_t>(pageTop + clip.Top, INT32_MIN, INT32_MAX)),
                   static_cast<int>(std::clamp<int64_t>(pageTop + clip.Bottom, INT32_MIN, INT32_MAX)), rects);
    const QColor back = ZVColorToQColor(focused ? FStyle.SelColor() : FStyle.InactiveSelColor());
    for (const TZVSelectionRect& r : rects) {
      const QRectF box(r.Rect.Left, double(r.Rect.Top - pageTop), r.Rect.Width(), r.Rect.Height());
      if (r.Overlay || !r.Doc) {
        QColor shade = back;
        shade.setAlpha(96);
        painter.fillRect(box, shade);
        continue;
      }
      if (FStyle.SelectionStyle == zvssLines) painter.fillRect(box, back);
      TZVRect line;
      if (!FCaret->Geometry.LineRect(*r.Doc, r.Line, line)) continue;
      const TZVLineInfo& info = r.Doc->Lines[static_cast<size_t>(r.Line)];
      TZVLinePaintArgs args;
      args.DX = line.Left - info.Left;
      args.DY = static_cast<int>(std::clamp<int64_t>(line.Top - pageTop - info.Top, INT32_MIN, INT32_MAX));
      args.TextOnly = true;
      args.TextDrawState = zvtsSelected | (focused ? zvtsControlFocused : 0);
      const TZVRect local{r.Rect.Left, static_cast<int>(r.Rect.Top - pageTop), r.Rect.Right,
                          static_cast<int>(r.Rect.Bottom - pageTop)};
      args.Clip = &local;
      canvas.SaveState();
      canvas.IntersectClip(local);
      PaintDocumentLines(*r.Doc, canvas, r.Line, r.Line + 1, args);
      canvas.RestoreState();
    }
  }
  // The caret, while the view has the focus and the blink shows it.
  if (focused && FCaret->BlinkOn && !FCaret->Selection.CellTable()) {
    TZVRect r;
    if (FCaret->Geometry.CaretRect(FCaret->Selection.Caret(), r) && r.Top - pageTop < clip.Bottom &&
        r.Bottom - pageTop > clip.Top) {
      const double width = std::max(1.0, 1.0 / Scale());
      // A line turned sideways has a lying caret.
      const bool lying = r.Width() > r.Height();
      painter.fillRect(QRectF(r.Left, double(r.Top - pageTop), lying ? r.Width() : width, lying ? width : r.Height()),
                       Qt::black);
    }
  }
}

// --- mouse ---------------------------------------------------------------------------------------------------

bool TSZevoVeveEdit::TableEdgeAt(double px, double py, TZVTableItemInfo*& table, bool& column, int& index) {
  if (!FCaret) return false;
  const int x = static_cast<int>(std::floor(px)), y = static_cast<int>(std::floor(py));
  TZVCaretGeometry& g = FCaret->Geometry;
  auto indexAt = [](const TZVIntegerList& starts, int v) {
    int i = 0;
    for (int k = 0; k < starts.Count(); ++k)
      if (v >= starts[k]) i = k;
    return i;
  };
  // The zone of an edge: the strip inside the table before the first row or column (none where the first
  // cell starts at the table's edge, as imported tables' do) and a few screen pixels outside the box.
  auto onEdge = [&](TZVTableItemInfo* t, int tx, int ty, int outside) {
    const TZVTableItemFormattingInfo& fi = t->FormattingInfo();
    if (fi.RowStarts.Count() == 0 || fi.ColStarts.Count() == 0) return false;
    if (ty < fi.RowStarts[0] && tx >= -outside && (t->Options & zvtoColSelect)) {
      table = t;
      column = true;
      index = indexAt(fi.ColStarts, tx);
      return true;
    }
    if (tx < fi.ColStarts[0] && ty >= -outside && (t->Options & zvtoRowSelect)) {
      table = t;
      column = false;
      index = indexAt(fi.RowStarts, ty);
      return true;
    }
    return false;
  };
  TZVTableItemInfo* t = nullptr;
  int tx = 0, ty = 0;
  if (g.TableAt(x, y, t, tx, ty) && onEdge(t, tx, ty, 0)) return true;
  // A table that begins a little below or right of the point, by at most the zone's screen pixels, measured
  // from the point itself (at a high zoom a pixel is a fraction of a unit): the same zone at every zoom. A
  // point in the page's top margin counts as the band's first line, so the probe below the point is taken
  // out of the margin first: only there does the table tell how far below the point its edge lies.
  const double scale = Scale();
  const int zone = std::max(1, static_cast<int>(std::ceil(kTableEdgeZone / scale)));
  auto near = [&](int edge, double v) {
    const double pixels = (edge - v) * scale;
    return pixels > 0 && pixels <= kTableEdgeZone + 1e-6;
  };
  const TZVPageSetup page = FLayout.PageSetup();
  int below = y + zone;
  if (page.PageHeight > 0) {
    const int64_t pageTop = int64_t{below} / page.PageHeight * page.PageHeight;
    below = static_cast<int>(std::max<int64_t>(below, pageTop + page.MarginTop));
  }
  if (g.TableAt(x, below, t, tx, ty) && near(below - ty, py) && onEdge(t, tx, -1, zone)) return true;
  return g.TableAt(x + zone, y, t, tx, ty) && near(x + zone - tx, px) && onEdge(t, -1, ty, zone);
}

void TSZevoVeveEdit::SetCursorFor(const QPointF& at) {
  if (FJumpCursorShown) return; // the hover put a link's cursor
  const TZVPageSetup& page = FLayout.PageSetup();
  const double inPage = at.y() - std::floor(at.y() / std::max(1, page.PageHeight)) * page.PageHeight;
  TZVTableItemInfo* table = nullptr;
  bool column = false;
  int index = 0;
  int cursor = 0;
  if (TableEdgeAt(at.x(), at.y(), table, column, index))
    cursor = column ? 105 : 104;
  else if (at.x() >= 0 && at.x() < page.MarginLeft && inPage >= page.MarginTop && inPage < page.PageHeight - page.MarginBottom)
    cursor = FStyle.LineSelectCursor;
  if (cursor) viewport()->setCursor(ZVCursorToQt(cursor));
  else viewport()->setCursor(Qt::IBeamCursor);
}

void TSZevoVeveEdit::CaretMousePress(QMouseEvent* event) {
  if (!FCaret) return;
  setFocus(Qt::MouseFocusReason);
  const QPointF at = ViewPoint(event->position());
  const int x = static_cast<int>(std::floor(at.x())), y = static_cast<int>(std::floor(at.y()));
  TZVSelection& sel = FCaret->Selection;
  TZVCaretGeometry& g = FCaret->Geometry;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  FCaret->DesiredX = -1;
  if (event->button() == Qt::RightButton) {
    // A selection the click falls inside stays for the context menu's Copy.
    const TZVCaretPos pos = g.HitTest(x, y);
    if (!sel.Contains(pos)) {
      sel.SetCaret(pos, false);
      CaretChanged(true, false);
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const TZVPageSetup& page = FLayout.PageSetup();
  // The top and left edges of a table select its columns and rows; the left margin beside them, lines.
  {
    TZVTableItemInfo* table = nullptr;
    bool column = false;
    int index = 0;
    if (TableEdgeAt(at.x(), at.y(), table, column, index)) {
      if (column) SelectCols(sel, *table, index, 1);
      else SelectRows(sel, *table, index, 1);
      FCaret->Drag = TCaretState::dNone;
      CaretChanged(true, false);
      return;
    }
  }
  if (x < page.MarginLeft && x >= 0) {
    TZVCaretPos first = g.HitTest(page.MarginLeft, y), last = first;
    ExpandToLines(first, last);
    if (shift && sel.Anchor().Doc == first.Doc) {
      TZVCaretPos a = sel.Anchor();
      sel.SetRange(PosBefore(first, a) ? a : first, PosBefore(first, a) ? first : last);
    } else {
      sel.SetRange(first, last);
    }
    FCaret->From = first;
    FCaret->To = last;
    FCaret->Drag = TCaretState::dLine;
    CaretChanged(true);
    return;
  }
  TZVCaretPos pos = g.HitTest(x, y);
  FCaret->DragPending = false;
  if (!shift && sel.HasSelection() && !sel.CellTable() && sel.Contains(pos)) {
    // Perhaps the start of a drag of the selection: it stays until the mouse moves or comes up.
    FCaret->DragPending = true;
    FCaret->PressPoint = event->position().toPoint();
    FCaret->PressAt = pos;
    FCaret->Drag = TCaretState::dNone;
    return;
  }
  if (shift && sel.Anchor().Doc) {
    TZVCaretPos a = sel.Anchor();
    pos = SameTextAs(a, pos, x, y);
    CommonDocument(a, pos);
    sel.SetRange(a, pos);
  } else {
    sel.SetCaret(pos, false);
    // A click in a cell makes it the table's chosen cell (the active sub-document).
    TZVTableItemInfo* owner;
    int row, col, item;
    TCustomZVFormattedData* container;
    if (CellOwner(*pos.Doc, owner, row, col, container, item)) owner->ChooseCell(row, col);
  }
  FCaret->From = FCaret->To = sel.Anchor();
  FCaret->LeftFirstWord = false;
  FCaret->Drag = TCaretState::dText;
  CaretChanged(true);
}

TZVCaretPos TSZevoVeveEdit::SameTextAs(const TZVCaretPos& anchor, const TZVCaretPos& pos, int x, int y) {
  // A range keeps to the note's text it started in, and one started in the body never enters a note's
  // text: the point is taken in the anchor's text.
  if (!anchor.Doc || pos.Doc == anchor.Doc || (!FLayout.IsNoteText(anchor.Doc) && !FLayout.IsNoteText(pos.Doc)))
    return pos;
  return FCaret->Geometry.HitTest(x, y, FLayout.IsNoteText(anchor.Doc) ? anchor.Doc : &FHost.Data());
}

void TSZevoVeveEdit::CaretMouseDoubleClick(QMouseEvent* event) {
  if (!FCaret || event->button() != Qt::LeftButton) return;
  const QPointF at = ViewPoint(event->position());
  TZVCaretPos first, last;
  WordAt(FCaret->Geometry.HitTest(static_cast<int>(at.x()), static_cast<int>(at.y())), first, last);
  FCaret->Selection.SetRange(first, last);
  FCaret->From = first;
  FCaret->To = last;
  FCaret->Drag = TCaretState::dWord;
  CaretChanged(true);
}

void TSZevoVeveEdit::CaretMouseMove(QMouseEvent* event) {
  if (!FCaret) return;
  if (FCaret->DragPending && (event->buttons() & Qt::LeftButton)) {
    if ((event->position().toPoint() - FCaret->PressPoint).manhattanLength() >= QApplication::startDragDistance()) {
      FCaret->DragPending = false;
      StartSelectionDrag();
    }
    return;
  }
  const QPointF at = ViewPoint(event->position());
  if (!(event->buttons() & Qt::LeftButton) || FCaret->Drag == TCaretState::dNone) {
    SetCursorFor(at);
    return;
  }
  const int x = static_cast<int>(std::floor(at.x())), y = static_cast<int>(std::floor(at.y()));
  TZVSelection& sel = FCaret->Selection;
  TZVCaretPos anchor = FCaret->From;
  TZVCaretPos pos = SameTextAs(anchor, FCaret->Geometry.HitTest(x, y), x, y);
  // Another cell of the table the drag started in: a block of cells.
  TZVTableItemInfo *t1, *t2;
  int r1, c1, r2, c2, i1, i2;
  TCustomZVFormattedData *d1, *d2;
  if (pos.Doc != anchor.Doc && CellOwner(*anchor.Doc, t1, r1, c1, d1, i1) && CellOwner(*pos.Doc, t2, r2, c2, d2, i2) &&
      t1 == t2) {
    if (StartCellSelection(sel, *t1, r1, c1)) {
      sel.SelectCells(*t1, r1, c1, r2 - r1, c2 - c1);
      CaretChanged(true, false);
      return;
    }
  }
  // By the sheet's selection unit once the drag has left the word (paragraph) it started in.
  TCustomZVFormattedData* startDoc = anchor.Doc;
  TZVCaretPos from = FCaret->From, to = FCaret->To;
  TZVCaretPos first, last;
  TCaretState::TDrag unit = FCaret->Drag;
  if (unit == TCaretState::dText && pos.Doc == startDoc) {
    if (FStyle.SelectionMode == zvsmWord) {
      WordAt(FCaret->From, first, last);
      if (PosBefore(pos, first) || PosBefore(last, pos)) FCaret->LeftFirstWord = true;
      if (FCaret->LeftFirstWord) unit = TCaretState::dWord;
    } else if (FStyle.SelectionMode == zvsmParagraph) {
      unit = TCaretState::dParagraph;
    }
    if (unit != TCaretState::dText) {
      if (unit == TCaretState::dWord) WordAt(FCaret->From, from, to);
      else ParagraphAt(FCaret->From, from, to);
    }
  }
  if (pos.Doc == startDoc && unit != TCaretState::dText) {
    if (unit == TCaretState::dWord) WordAt(pos, first, last);
    else if (unit == TCaretState::dParagraph) ParagraphAt(pos, first, last);
    else {
      first = last = pos;
      ExpandToLines(first, last);
    }
    if (PosBefore(pos, from)) sel.SetRange(to, first);
    else sel.SetRange(from, last);
  } else {
    CommonDocument(anchor, pos);
    sel.SetRange(anchor, pos);
  }
  // Scrolls while the pointer is outside the window.
  const QPointF p = event->position();
  if (p.y() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - 20);
  else if (p.y() > viewport()->height()) verticalScrollBar()->setValue(verticalScrollBar()->value() + 20);
  CaretChanged(true, false);
}

void TSZevoVeveEdit::CaretMouseRelease(QMouseEvent* event) {
  if (!FCaret) return;
  if (event->button() != Qt::LeftButton) return;
  FCaret->Drag = TCaretState::dNone;
  if (std::exchange(FCaret->DragPending, false)) {
    // A click inside the selection: the caret goes there.
    FCaret->Selection.SetCaret(FCaret->PressAt, false);
    CaretChanged(true);
  }
}

Qt::DropAction TSZevoVeveEdit::ExecDrag(QDrag& drag) { return drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction); }

void TSZevoVeveEdit::StartSelectionDrag() {
  std::unique_ptr<QMimeData> mime = SelectionMimeData();
  if (!mime) return;
  // Qt frees the drag when it is over (its parent frees one that never ran).
  auto* drag = new QDrag(this);
  drag->setMimeData(mime.release());
  FCaret->DroppedHere = false;
  const Qt::DropAction action = ExecDrag(*drag);
  if (action == Qt::MoveAction && !std::exchange(FCaret->DroppedHere, false) && HasSelection()) {
    // Another window took the selection as a move: it leaves this view (one step, undoable).
    FCaret->Editor.BreakTyping();
    EditDone(FCaret->Editor.DeleteSelection());
  }
  FCaret->DroppedHere = false;
}

// --- keyboard -----------------------------------------------------------------------------------------------

void TSZevoVeveEdit::CaretKeyPress(QKeyEvent* event) {
  if (!FCaret) return;
  TZVSelection& sel = FCaret->Selection;
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier;
  if (event->matches(QKeySequence::Copy) || (ctrl && event->key() == Qt::Key_Insert)) {
    CopyToClipboard();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  // Arrows on a block of cells change the block.
  if (TZVTableItemInfo* table = sel.CellTable(); table && VirtualKeyOf(event->key())) {
    table->HandleKeyDown(table->Rows().MainZVData, VirtualKeyOf(event->key()), 0);
    CaretChanged(true, false);
    return;
  }
  // Shift with an arrow that would take the caret out of its cell starts a block of cells there.
  if (shift && !ctrl && VirtualKeyOf(event->key()) && !sel.HasSelection()) {
    TZVTableItemInfo* table;
    int row, col, item;
    TCustomZVFormattedData* container;
    if (CellOwner(sel.Doc(), table, row, col, container, item)) {
      const TZVCaretMove step = event->key() == Qt::Key_Left    ? zvcmLeft
                                : event->key() == Qt::Key_Right ? zvcmRight
                                : event->key() == Qt::Key_Up    ? zvcmUp
                                                                : zvcmDown;
      const TZVCaretPos to = FCaret->Geometry.Move(sel.Caret(), step, FCaret->DesiredX, 0);
      if (to.Doc != sel.Caret().Doc && StartCellSelection(sel, *table, row, col)) {
        table->HandleKeyDown(table->Rows().MainZVData, VirtualKeyOf(event->key()), 0);
        CaretChanged(true, false);
        return;
      }
    }
  }
  TZVCaretMove move;
  switch (event->key()) {
  case Qt::Key_Left: move = ctrl ? zvcmWordLeft : zvcmLeft; break;
  case Qt::Key_Right: move = ctrl ? zvcmWordRight : zvcmRight; break;
  case Qt::Key_Up: move = zvcmUp; break;
  case Qt::Key_Down: move = zvcmDown; break;
  case Qt::Key_Home: move = ctrl ? zvcmDocStart : zvcmLineStart; break;
  case Qt::Key_End: move = ctrl ? zvcmDocEnd : zvcmLineEnd; break;
  case Qt::Key_PageUp: move = zvcmPageUp; break;
  case Qt::Key_PageDown: move = zvcmPageDown; break;
  case Qt::Key_Tab: move = zvcmNextCell; break;
  case Qt::Key_Backtab: move = zvcmPrevCell; break;
  default:
    EditKeyPress(event);
    return;
  }
  if (move == zvcmNextCell && !IsCellEdited()) {
    // Tab outside a table is a tab item.
    EditDone(FCaret->Editor.InsertTab());
    return;
  }
  if (move == zvcmPrevCell || move == zvcmNextCell) {
    const TZVCaretPos to = FCaret->Geometry.Move(sel.Caret(), move, FCaret->DesiredX, 0);
    if (!(to == sel.Caret())) {
      sel.SetCaret(to, false);
      CaretChanged(true);
      return;
    }
    // Tab from the last cell appends a row.
    TZVTableItemInfo* table;
    int row, col, item;
    TCustomZVFormattedData* container;
    if (move == zvcmNextCell && CellOwner(sel.Doc(), table, row, col, container, item)) {
      int c2 = 0, r2 = 0;
      if (!table->MoveToCell(row, col, false, true, c2, r2, 6)) EditDone(FCaret->Editor.AppendTableRow(*table));
    }
    return;
  }
  // Without Shift a selection collapses to its side first.
  if (!shift && sel.HasSelection() && !sel.CellTable() && (move == zvcmLeft || move == zvcmRight)) {
    TZVCaretPos a, b;
    sel.Ordered(a, b);
    sel.SetCaret(move == zvcmLeft ? a : b, false);
    CaretChanged(true);
    return;
  }
  const int pageStep = std::max(1, static_cast<int>(viewport()->height() / Scale()));
  TZVCaretPos to = FCaret->Geometry.Move(sel.Caret(), move, FCaret->DesiredX, pageStep);
  const bool had = sel.HasSelection();
  if (shift) {
    TZVCaretPos anchor = sel.Anchor();
    if (anchor.Doc != to.Doc) CommonDocument(anchor, to);
    sel.SetRange(anchor, to);
  } else {
    sel.SetCaret(to, false);
  }
  CaretChanged(had || sel.HasSelection());
}


// --- editing -------------------------------------------------------------------------------------------------

TZVEditor& TSZevoVeveEdit::Editor() { return FCaret->Editor; }
bool TSZevoVeveEdit::CanUndo() const { return FCaret && FCaret->Editor.CanUndo(); }
bool TSZevoVeveEdit::CanRedo() const { return FCaret && FCaret->Editor.CanRedo(); }

bool TSZevoVeveEdit::Undo() {
  const bool changed = FCaret->Editor.Undo();
  EditDone(changed);
  return changed;
}

bool TSZevoVeveEdit::Redo() {
  const bool changed = FCaret->Editor.Redo();
  EditDone(changed);
  return changed;
}

bool TSZevoVeveEdit::DeleteSelection() {
  const bool changed = FCaret->Editor.DeleteSelection();
  EditDone(changed);
  return changed;
}

bool TSZevoVeveEdit::CutToClipboard() {
  if (!HasSelection()) return false;
  CopyToClipboard();
  return DeleteSelection();
}

bool TSZevoVeveEdit::PasteFromClipboard() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime) return false;
  bool changed = false;
  if (mime->hasFormat(kZVFMimeType)) {
    const QByteArray bytes = mime->data(kZVFMimeType);
    TMemoryStream ms;
    ms.WriteBuffer(bytes.constData(), static_cast<size_t>(bytes.size()));
    ms.SetPosition(0);
    changed = FCaret->Editor.InsertZVF(ms);
  } else if (!RTFMimeType(mime).isEmpty()) {
    changed = PasteRTF(FCaret->Editor, FHost.Data(), mime);
  } else if (mime->hasText()) {
    changed = FCaret->Editor.InsertPlainText(mime->text().toStdU16String());
  } else if (mime->hasHtml()) {
    // Nothing richer than HTML: its text, as a browser would give it in plain text.
    QString text = QTextDocumentFragment::fromHtml(mime->html()).toPlainText();
    text.remove(QChar::ObjectReplacementCharacter); // the images
    if (!text.isEmpty()) changed = FCaret->Editor.InsertPlainText(text.toStdU16String());
    else UIServices().Beep();
  } else {
    UIServices().Beep(); // nothing here can be pasted
  }
  EditDone(changed);
  return changed;
}

void TSZevoVeveEdit::EditDone(bool changed) {
  TZVEditChange change;
  const bool any = FCaret->Editor.TakeChange(change);
  if (changed || any) {
    ForgetItemRefs();
    TZVQtCanvas measuring(nullptr, FFonts);
    FLayout.Reformat(measuring, any ? &change : nullptr);
    ++FFormatCount;
    ValidateCaret();
    UpdateScrollBars();
  }
  FCaret->DesiredX = -1;
  CaretChanged(true);
}

void TSZevoVeveEdit::EditKeyPress(QKeyEvent* event) {
  TZVEditor& editor = FCaret->Editor;
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier, alt = mods & Qt::AltModifier;
  event->accept();
  if (event->matches(QKeySequence::Undo)) {
    Undo();
    return;
  }
  if (event->matches(QKeySequence::Redo) || (ctrl && !alt && event->key() == Qt::Key_Y) ||
      (ctrl && shift && event->key() == Qt::Key_Z)) {
    Redo();
    return;
  }
  if (event->matches(QKeySequence::Cut) || (shift && event->key() == Qt::Key_Delete)) {
    CutToClipboard();
    return;
  }
  if (event->matches(QKeySequence::Paste) || (shift && !ctrl && event->key() == Qt::Key_Insert)) {
    PasteFromClipboard();
    return;
  }
  switch (event->key()) {
  case Qt::Key_Backspace: EditDone(editor.DeleteChar(false)); return;
  case Qt::Key_Delete: EditDone(editor.DeleteChar(true)); return;
  case Qt::Key_Return:
  case Qt::Key_Enter: EditDone(shift ? editor.InsertLineBreak() : editor.InsertParagraphBreak()); return;
  default: break;
  }
  // Characters (AltGr comes as Ctrl+Alt on some systems).
  const QString text = event->text();
  if (text.isEmpty() || (ctrl && !alt)) return;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return;
  EditDone(editor.TypeText(text.toStdU16String()));
}

void TSZevoVeveEdit::AddEditActions(QMenu& menu) {
  if (!FCaret) return;
  if (!menu.isEmpty()) menu.addSeparator();
  const bool selected = HasSelection();
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  const bool canPaste =
      clip && (clip->hasFormat(kZVFMimeType) || !RTFMimeType(clip).isEmpty() || clip->hasText() || clip->hasHtml());
  auto add = [&](const char* caption, bool enabled, auto run) {
    QAction* action = menu.addAction(QString::fromLatin1(caption));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [run] {
      try {
        run();
      } catch (...) {
        // A failed command leaves the document as it was; nothing reaches the event loop.
      }
    });
  };
  add("Undo", CanUndo(), [this] { Undo(); });
  add("Redo", CanRedo(), [this] { Redo(); });
  menu.addSeparator();
  add("Cut", selected, [this] { CutToClipboard(); });
  add("Copy", selected, [this] { CopyToClipboard(); });
  add("Paste", canPaste, [this] { PasteFromClipboard(); });
  add("Delete", selected, [this] { DeleteSelection(); });
  menu.addSeparator();
  // In a table (a block of its cells, or the caret in a cell): its row and column commands, each a step.
  if (!ActiveTable()) return;
  auto table = [this](TZVEditor::TTableEdit edit) {
    return [this, edit] {
      if (TZVTableItemInfo* t = ActiveTable()) EditDone(FCaret->Editor.EditTable(*t, edit));
    };
  };
  add("Insert Rows Above", true, table(TZVEditor::teInsertRowsAbove));
  add("Insert Rows Below", true, table(TZVEditor::teInsertRowsBelow));
  add("Insert Columns Left", true, table(TZVEditor::teInsertColsLeft));
  add("Insert Columns Right", true, table(TZVEditor::teInsertColsRight));
  add("Delete Rows", true, table(TZVEditor::teDeleteRows));
  add("Delete Columns", true, table(TZVEditor::teDeleteCols));
  add("Merge Cells", ActiveTable()->CanMergeSelectedCells(true), table(TZVEditor::teMerge));
  add("Unmerge Cells", true, table(TZVEditor::teUnmerge));
  menu.addSeparator();
}

TZVTableItemInfo* TSZevoVeveEdit::ActiveTable() {
  if (!FCaret) return nullptr;
  if (TZVTableItemInfo* table = FCaret->Selection.CellTable()) return table;
  TZVTableItemInfo* table;
  int row, col, item;
  TCustomZVFormattedData* container;
  return CellOwner(FCaret->Selection.Doc(), table, row, col, container, item) ? table : nullptr;
}

// --- drops ---------------------------------------------------------------------------------------------------

void TSZevoVeveEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(kZVFMimeType) || event->mimeData()->hasText()) event->acceptProposedAction();
}

void TSZevoVeveEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasFormat(kZVFMimeType) || event->mimeData()->hasText()) event->acceptProposedAction();
}

void TSZevoVeveEdit::dropEvent(QDropEvent* event) {
  try {
    DropAt(event->mimeData(), event->position(), event->source() == this);
    event->acceptProposedAction();
  } catch (...) {
    // A failed drop changes nothing; no exception reaches the event loop.
  }
}

bool TSZevoVeveEdit::DropAt(const QMimeData* mime, const QPointF& viewportPos, bool moveFromHere) {
  if (!mime || !FCaret) return false;
  TZVSelection& sel = FCaret->Selection;
  const QPointF at = ViewPoint(viewportPos);
  TZVCaretPos pos = FCaret->Geometry.HitTest(static_cast<int>(at.x()), static_cast<int>(at.y()));
  TZVEditor& editor = FCaret->Editor;
  // A drag inside the view moves: the selection goes first, and the drop point with it when it lay after.
  if (moveFromHere) FCaret->DroppedHere = true;
  TZVEditor::TGroup group(editor);
  if (moveFromHere && sel.HasSelection()) {
    if (sel.Contains(pos)) return false;
    TZVCaretPos a, b;
    sel.Ordered(a, b);
    int64_t linear = LinearPosition(sel.Root(), pos);
    const int64_t la = LinearPosition(sel.Root(), a), lb = LinearPosition(sel.Root(), b);
    if (linear >= lb) linear -= lb - la;
    editor.DeleteSelection();
    pos = PositionOfLinear(sel.Root(), linear);
  }
  sel.SetCaret(pos, false);
  bool changed = false;
  if (mime->hasFormat(kZVFMimeType)) {
    const QByteArray bytes = mime->data(kZVFMimeType);
    TMemoryStream ms;
    ms.WriteBuffer(bytes.constData(), static_cast<size_t>(bytes.size()));
    ms.SetPosition(0);
    changed = editor.InsertZVF(ms);
  } else if (mime->hasText()) {
    changed = editor.InsertPlainText(mime->text().toStdU16String());
  }
  // A move whose insertion was refused leaves its text where it was.
  if (moveFromHere && !changed)
    group.Cancel();
  else
    group.End();
  EditDone(true);
  return changed;
}

} // namespace qzr
