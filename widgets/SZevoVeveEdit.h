// The paged rich-text view: a scroll area that shows the document host's root document as pages laid out
// by the document layout, painted through the canvas over QPainter, zoomed and printed.
//
// Notes on the design:
//  1. The layout is made once per Format, on a measuring canvas at 96 dpi; zoom only scales the painter
//     and the scroll ranges, and printing paints the same records scaled to the printer's resolution.
//  2. Pages stand one under the other in one column, without gap or frame, aligned left and top; the
//     document's height is the page count times the zoomed page height.
//  3. Only pages that meet the exposed region are painted, each with that region as its clip.
//  4. A load shows page 1 from its top.
//  5. Links, hover and focus work on the records of the last Format: a point of the viewport goes to a
//     page point and through the layout's hit test (ZVJumps.h); a load, Clear or Format forgets the item
//     under the mouse, the current item and a pressed link, since their indexes may be stale.
#pragma once

#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVEditor.h"
#include "document/layout/ZVJumps.h"
#include "document/layout/ZVLooks.h"
#include "document/layout/ZVSelection.h"
#include "document/model/CZVData.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"

#include <QAbstractScrollArea>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QDrag;
class QTimer;
class QMenu;
class QMimeData;
class QPagedPaintDevice;
class QPrinter;
class QMouseEvent;
class QKeyEvent;
class QMimeData;

namespace qzr {

class TZVQtFontCache;

enum TSZVPageFormat : uint8_t { szvfmA4, szvfmCustom };
enum TSZVMarginsMode : uint8_t { szvfmmIgnore, szvfmmUse };
enum TSZVAlignPageH : uint8_t { szvaphLeft, szvaphCenter, szvaphRight };
enum TSZVAlignPageV : uint8_t { szvapvTop, szvapvCenter };

// The page settings; lengths in millimetres as the form stores them.
struct TSZVPageProperty {
  TSZVPageFormat PageFormat = szvfmA4;
  double PageWidth = 210;
  double PageHeight = 297;
  double LeftMargin = 10;
  double TopMargin = 10;
  double RightMargin = 10;
  double BottomMargin = 10;
  double HeaderY = 5;            // header's distance from the page's top edge
  double FooterY = 5;            // footer's distance from the page's bottom edge
  bool ShowPageNumbers = false;
  TSZVMarginsMode MarginsMode = szvfmmIgnore; // margins outside the page
  bool MarginBoundLeft = true, MarginBoundTop = true, MarginBoundRight = true, MarginBoundBottom = true;
  TZVPenStyle BorderPenStyle = zvpsClear; // the page frame; clear: none
  int BoundLeftRight = 0;
  int MinPageBreakHeight = 0;
  int MaxPageBreakHeight = 0;
  bool AutoWidth = true;
  bool PageViewMode = false;
  int MaxPageColumns = 1;
  int PageGap = 0;               // pixels between pages
};

// The view settings.
struct TSZVViewProperty {
  int ZoomPercent = 100;         // 10 to 500
  bool ShowScrollHint = false;
  TSZVAlignPageH AlignPageH = szvaphLeft;
  TSZVAlignPageV AlignPageV = szvapvTop;
  bool MouseWheelZoom = false;
  UnicodeString PageBreakText = u"Page break";
  UnicodeString PageHintPrefix = u"Page ";
  bool TableIcons = false;
  TColor BackgroundColor = clWhite;
  int CaretBlinkTime = 600;      // milliseconds
};

class TSZevoVeveEdit : public QAbstractScrollArea, public IZVScaleZevoVeveInterface {
  Q_OBJECT
public:
  explicit TSZevoVeveEdit(QWidget* parent = nullptr);
  ~TSZevoVeveEdit() override;

  TCustomZevoVeve& Host() { return FHost; }
  TZVStyle& Style() { return FStyle; }
  TZVDocumentLayout& Layout() { return FLayout; }
  TSZVPageProperty& PageProperty() { return FPageProperty; }
  TSZVViewProperty& ViewProperty() { return FViewProperty; }

  // Screen updates: while off (counted), nothing is repainted; switching them on again refreshes.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return FUpdateLock > 0; }

  // Empties the document; the layout is dropped until the next Format.
  void Clear();
  // Loads ZVF from the stream's position into the body (through the host), and shows page 1 from its
  // top. False when the reader reports failure.
  bool LoadZVFFromStream(TStream& stream);
  // Formats and paginates the whole document, and sets the scroll ranges. With FormatInSteps only the
  // pages in view are formatted at once and the rest in idle time (and whatever the view is asked to show
  // or find before that, up to that point), the scroll range following the page count as it becomes known.
  void Format();
  bool FormatInSteps = false;
  // Formats what formatting in steps left (printing and the page count need it all).
  void FormatAll();
  bool FormattedAll() const { return FLayout.Complete(); }
  int FormatCount() const { return FFormatCount; } // Format calls since construction
  // The pages of the whole document (formatting what is left first).
  int PageCount() {
    FormatAll();
    return FLayout.PageCount();
  }
  // Animated GIFs play: those of the document shown and of every note loaded from now on (ZVQtAnimator.h).
  void StartAnimations();

  int ZoomPercent() const { return FViewProperty.ZoomPercent; }
  // 10 to 500; scales painting and the scroll ranges, never formats again.
  void SetZoomPercent(int percent);

  // The page size in pixels at 96 dpi from PageProperty.
  TZVPageSetup PageSetup() const;

  // Prints pages first to last (1-based, inclusive, clamped to the pages there are) through the layout's
  // print painting, each on a page of its own. False when the printer cannot be painted on or no page is
  // in range.
  bool Print(QPrinter& printer, int first, int last);
  // Prints the pages listed (1-based, in the order given, repeats allowed: copies) in one job, each on a
  // page of its own; pages that do not exist are left out. False when the printer cannot be painted on or
  // no listed page exists. A printer set to write a PDF file replaces the file (the one a link leads to)
  // only by the whole PDF: false, every file as it was and the thread's last error saying why, when it
  // cannot (a full disk, a folder that takes no new file).
  bool PrintPages(QPrinter& printer, const std::vector<int>& pages);
  // A print still running after this long shows its progress, page by page, in the wait dialog, whose
  // Abort ends it after the page being drawn (tests shorten it).
  std::chrono::milliseconds PrintProgressDelay{500};
  // Whether the last print ended at the wait dialog's Abort (a PDF file is then not written).
  bool PrintAborted() const { return FPrintAborted; }

  // The active editor's selection and caret: the body, or the cell being edited inside it.
  bool HasSelection() const;
  // The selection as UTF-16 text: CR LF between paragraphs, cells between the style sheet's separators.
  UnicodeString SelectedText() const;
  void SelectAll();
  // Puts the selection on the clipboard; nothing without a selection.
  void CopyToClipboard();
  // The selection as the clipboard and drags carry it (text, RTF, "ZevoVeve Format", HTML, a lone
  // picture's image); nil without a selection.
  std::unique_ptr<QMimeData> SelectionMimeData();
  // Moves the caret to the first checkpoint (in document order, cells included) whose name equals name
  // without regard to case, and scrolls its line to the top; false, moving nothing, when none bears it.
  bool MoveCaretToCheckpoint(const UnicodeString& name);
  // --- the active editor (SZevoVeveEditCaret.cpp); items and offsets are of the caret's document ---
  // Selects from (startItem, startOffs) to (endItem, endOffs), the caret at the end; each clamped.
  void SetSelectionBounds(int startItem, int startOffs, int endItem, int endOffs);
  void GetSelectionBounds(int& startItem, int& startOffs, int& endItem, int& endOffs) const;
  int CaretItemNo() const;
  int CaretOffset() const;
  int ItemCount() const;
  int OffsetBeforeItem(int itemNo) const; // clamped item; 0 for an empty document
  int OffsetAfterItem(int itemNo) const;
  // Characters, non-text items and line ends before the caret, cells included; setting a value read puts
  // the caret back where it was. Out of range: clamped.
  int64_t LinearCaretPosition() const;
  void SetLinearCaretPosition(int64_t position);
  // Whether the caret is in a table cell (the cell is being edited).
  bool IsCellEdited() const;
  // --- in-note search (SZevoVeveEditSearch.cpp) ---
  // Searches text from the caret through the whole note, cells included, with the text search's options
  // (ZVTextSearch.h). Found: the match is selected, the caret at its end downwards and at its start
  // upwards, and scrolled into view.
  bool SearchText(const UnicodeString& text, int options);
  void RepaintView();
  void ScrollToCaret();
  TZVSelection& Selection();
  TZVCaretGeometry& CaretGeometry();
  // A point of the viewport in view coordinates (pages at 100 %, one under the other) and back.
  QPointF ViewPoint(const QPointF& viewportPoint) const;
  QPointF ViewportPoint(const QPointF& viewPoint) const;
  // The document and item of jump id as numbered by the last Format; false for an unknown id.
  bool JumpLocation(int id, TCustomZVData*& doc, int& itemNo) const;
  // Called each time the context menu opens, after the view's own entries, to add the caller's.
  std::function<void(QMenu& menu)> OnPopupMenu;
  // Called, when the context menu opens over text, for each word painter covering the character under
  // the mouse (a spelling mark offering its words), before OnPopupMenu.
  std::function<void(QMenu& menu, TCustomZVData* doc, int itemNo, TZVWordPainter& painter)> OnWordPainterPopup;
  // The context menu for a viewport point, filled as contextMenuEvent shows it.
  std::unique_ptr<QMenu> BuildContextMenu(const QPoint& viewportPos);

  // What lies at a viewport point of the shown pages (with chars, the character too); false beside the
  // pages, between lines, or on no item.
  bool HitTestAt(const QPoint& viewportPos, TZVHitInfo& hit, bool chars = false);
  // The item under the mouse, and the current item (framed by CurrentItemColor when it answers style
  // trait 0; a label highlighted by FieldHighlightType).
  TZVItemRef HoverItem() const { return FLooks.Hover; }
  TZVItemRef CurrentItem() const { return FLooks.Current; }
  void SetCurrentItem(TCustomZVData* doc, int itemNo);

  // Keyboard focus inside the document: the next (or previous) item that takes it, cells included,
  // round to the first again after the last; false when no item takes it.
  bool MoveFocus(bool backwards);
  // Gives the focus to the control item (cells included) that holds control; false when none does.
  bool FocusOnControl(const void* control);
  // The document's items drop the focus (focus rectangles go).
  void DropFocus();

  // --- editing (SZevoVeveEditCaret.cpp): the shown document changes in memory only ---
  TZVEditor& Editor();
  // Each answers whether the document changed; after a change only the changed paragraphs are formatted.
  bool Undo();
  bool Redo();
  bool CanUndo() const;
  bool CanRedo() const;
  // Copy, then delete the selection.
  bool CutToClipboard();
  // "ZevoVeve Format" when the clipboard holds it, else its plain text.
  bool PasteFromClipboard();
  bool DeleteSelection();
  // Formats what the last command changed and puts the caret in view.
  void EditDone(bool changed);
  // A drop at a viewport point; moveFromHere: the drag started in this view (its selection moves).
  bool DropAt(const QMimeData* mime, const QPointF& viewportPos, bool moveFromHere);

  // IZVScaleZevoVeveInterface
  void NoteInserted(TCustomZVData* subData, int itemNo) override {}
  void BeforeSave(const void* ownerControl) override {}
  bool AllowWriteHyperlink() override { return true; }
  // The paged view reads RTF with its own settings (Unicode, styles added as needed, page set-up).
  TZVRTFReaderProperties* NewRTFReaderProperties() override { return new TZVPagedRTFReaderProperties; }

signals:
  // A link was followed (with zvoCtrlJumps: clicked with Ctrl held down); id is its jump number.
  void Jump(int id);
  void SelectionChanged();
  void CaretMoved();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // Mouse and keys go first to links, hotspots and the focus walk, then to the caret and selection
  // (SZevoVeveEditCaret.cpp).
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Drops: "ZevoVeve Format" or text at the point; a drag inside the view moves its selection.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // Tab moves between cells or links, never out of the view.
  bool focusNextPrevChild(bool) override { return false; }
  // Runs a drag of the selection and answers what the target did with it (QDrag::exec with copy and move
  // offered, move preferred).
  virtual Qt::DropAction ExecDrag(QDrag& drag);

private:
  // The clipboard copy's RTF (SZevoVeveEditCaret.cpp).
  void AddSelectionRTF(QMimeData& mime);

  // Links, hotspots and the hover look (mouse), and the focus walk (Tab without zvoWantTabs). Each
  // answers whether it took the event; nothing they do throws into the event loop.
  bool HandleJumpMousePress(QMouseEvent* event);
  bool HandleJumpMouseRelease(QMouseEvent* event);
  void UpdateHover(const QPoint& viewportPos);
  void ClearHover();
  bool HandleFocusKey(QKeyEvent* event);
  // Forgets every reference into the document's items (before they change).
  void ForgetItemRefs();
  // A page point of a viewport point; false beside or below the pages.
  bool ViewportToPage(const QPoint& viewportPos, int& pageNo, int& x, int& y) const;
  // Paints pages (1-based, existing) on a device whose page layout is set, each on a page of its own.
  bool PaintPrintedPages(QPagedPaintDevice& device, const std::vector<int>& pages);
  void PrintItemThroughBitmap(TCustomZVItemInfo& item, TZVDrawItem* record, TCustomZVData* doc, TZVCanvas& canvas,
                              const TZVRect& box);
  void UpdateScrollBars();
  double Scale() const { return FViewProperty.ZoomPercent / 100.0; }
  // Formatting in steps: the next step in idle time; the pages up to pageNo (0-based), or up to the caret's
  // place, formatted now. Each answers whether the layout grew.
  void FormatStepInIdle();
  bool FormatUpToPage(int pageNo);
  bool FormatUpToCaret();
  void LayoutGrew();
  // --- caret and selection (SZevoVeveEditCaret.cpp) ---
  struct TCaretState;
  void CaretMousePress(QMouseEvent* event);
  void CaretMouseMove(QMouseEvent* event);
  // The point (x, y) as a place in the same text as anchor where one of them lies in a note's text.
  TZVCaretPos SameTextAs(const TZVCaretPos& anchor, const TZVCaretPos& pos, int x, int y);
  // The table whose top edge (column: true) or left edge (false) the point lies on, as that table's options
  // allow selecting by it: inside the table before its first row or column, or a few screen pixels above
  // or left of its box. index: the column or row beside the point. The point is in the view's units,
  // unrounded (at a high zoom a pixel is a fraction of a unit).
  bool TableEdgeAt(double x, double y, TZVTableItemInfo*& table, bool& column, int& index);
  void CaretMouseRelease(QMouseEvent* event);
  // A press inside the selection that the mouse then moves away from drags the selection: into this view
  // it moves (the drop does that), into another window that takes it as a move it leaves this view.
  void StartSelectionDrag();
  void CaretMouseDoubleClick(QMouseEvent* event);
  void CaretKeyPress(QKeyEvent* event);
  void EditKeyPress(QKeyEvent* event);
  // Undo, Redo, Cut, Copy, Paste and Delete, each enabled when it applies.
  void AddEditActions(QMenu& menu);
  // The table whose block of cells is selected or whose cell holds the caret; nil when none.
  TZVTableItemInfo* ActiveTable();
  // The selection and caret of page pageNo painted over it (page coordinates, clip in them).
  void PaintCaretAndSelection(int pageNo, QPainter& painter, TZVCanvas& canvas, const TZVRect& clip);
  // After the caret or selection changed: blink restarted, caret shown, repaint, signals.
  void CaretChanged(bool selectionChanged, bool scroll = true);
  void ResetCaret();                 // after a load or clear
  void ValidateCaret();              // after a format
  void SetCursorFor(const QPointF& viewPoint);
  struct TCaretStateDeleter {
    void operator()(TCaretState* state) const;
  };
  std::unique_ptr<TCaretState, TCaretStateDeleter> FCaret;

  TZVStyle FStyle;               // the view's style sheet; the host refers to it
  TCustomZevoVeve FHost;
  TZVDocumentLayout FLayout;
  std::shared_ptr<TZVQtFontCache> FFonts; // shared by the measuring, painting and printing canvases
  TSZVPageProperty FPageProperty;
  TSZVViewProperty FViewProperty;
  int FUpdateLock = 0;
  int FFormatCount = 0;
  QTimer* FStepTimer = nullptr; // formatting in steps: runs in idle time while the layout is not complete
  TZVInteractiveLooks FLooks;
  bool FHoverHasLook = false;  // the item under the mouse is drawn in a hover look
  bool FJumpCursorShown = false;
  bool FPrintAborted = false;
  TZVItemRef FPressedJump;     // the link the left button went down on
};

} // namespace qzr
