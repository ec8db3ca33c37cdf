#include "widgets/SZevoVeveEdit.h"
#include "platform/FileReplacement.h"

#include "document/layout/ZVCaret.h"
#include "document/model/ZVFormattedData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItem.h"
#include "document/table/ZVTable.h"
#include "platform/UIServices.h"
#include "widgets/QtCursors.h"
#include "widgets/QtStrings.h"
#include "widgets/ZVQtAnimator.h"
#include "widgets/ZVQtCanvas.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzr {

namespace {

int MillimetresToPixels(double mm) { return static_cast<int>(std::lround(mm / 25.4 * 96.0)); }

int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

} // namespace

TSZevoVeveEdit::TSZevoVeveEdit(QWidget* parent)
    : QAbstractScrollArea(parent), FLayout(FHost), FFonts(NewZVQtFontCache()) {
  // Pixel lengths of the documents shown here are at 96 dots per inch, whatever the screen.
  PixelsPerInchOverride = 96;
  FHost.SetStyle(&FStyle);
  FHost.Data().PageHost = this;
  FHost.Data().OwnerControl = this;
  FLayout.SetPageSetup(PageSetup());
  // Links report through the root document; cells forward to it.
  FHost.Data().OnJump = [this](TCustomZVData*, int id) { emit Jump(id); };
  FStepTimer = new QTimer(this);
  FStepTimer->setInterval(0);
  connect(FStepTimer, &QTimer::timeout, this, [this] { FormatStepInIdle(); });
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setSingleStep(20);
  UpdateScrollBars();
  ResetCaret();
}

TSZevoVeveEdit::~TSZevoVeveEdit() {
  UnregisterZVQtAnimatedView(&FHost.Data());
  FCaret.reset();
  FHost.Data().PageHost = nullptr;
}

void TSZevoVeveEdit::StartAnimations() {
  RegisterZVQtAnimatedView(&FHost.Data(), viewport());
  // The pictures already in the document got no animator when they went in (no view stood then): the
  // note shown first was loaded before the view was registered. They get theirs now, and a repaint shows
  // each where its frames are to change.
  FHost.Data().ForEachItemDeep(
      [](void*, TCustomZVData* zvData, int itemNo, bool&, const UnicodeString&, int) {
        zvData->ItemObjectAt(itemNo)->UpdateAnimator(zvData);
      },
      {}, 0, nullptr);
  if (!Updating()) viewport()->update();
}

TZVPageSetup TSZevoVeveEdit::PageSetup() const {
  const TSZVPageProperty& p = FPageProperty;
  TZVPageSetup s;
  if (p.PageFormat == szvfmA4) {
    s.PageWidth = MillimetresToPixels(210);
    s.PageHeight = MillimetresToPixels(297);
  } else {
    s.PageWidth = std::max(1, MillimetresToPixels(p.PageWidth));
    s.PageHeight = std::max(1, MillimetresToPixels(p.PageHeight));
  }
  s.MarginLeft = MillimetresToPixels(p.LeftMargin);
  s.MarginTop = MillimetresToPixels(p.TopMargin);
  s.MarginRight = MillimetresToPixels(p.RightMargin);
  s.MarginBottom = MillimetresToPixels(p.BottomMargin);
  return s;
}

void TSZevoVeveEdit::BeginUpdate() {
  ++FUpdateLock;
  viewport()->setUpdatesEnabled(false);
}

void TSZevoVeveEdit::EndUpdate() {
  if (FUpdateLock == 0) return;
  if (--FUpdateLock > 0) return;
  viewport()->setUpdatesEnabled(true);
  UpdateScrollBars();
  viewport()->update();
}

void TSZevoVeveEdit::Clear() {
  FStepTimer->stop();
  ForgetItemRefs();
  FHost.Data().ClearItems();
  FLayout.Clear();
  ResetCaret();
  UpdateScrollBars();
  if (!Updating()) viewport()->update();
}

bool TSZevoVeveEdit::LoadZVFFromStream(TStream& stream) {
  FStepTimer->stop();
  ForgetItemRefs();
  const bool ok = FHost.ZVFLoadStream(stream);
  FLayout.Clear();
  ResetCaret();
  // A load opens the note at its start.
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  if (!Updating()) viewport()->update();
  return ok;
}

void TSZevoVeveEdit::Format() {
  // The page comes from the page settings alone: the document's own parameters and the layout block's
  // margins change nothing here.
  FLayout.SetPageSetup(PageSetup());
  ForgetItemRefs();
  TZVQtCanvas measuring(nullptr, FFonts);
  if (FormatInSteps) {
    // The pages the window shows from where it stands, and one more.
    const double pageHeight = std::max(1.0, FLayout.PageSetup().PageHeight * Scale());
    const int pages = static_cast<int>(std::ceil((verticalScrollBar()->value() + viewport()->height()) / pageHeight)) + 1;
    if (!FLayout.FormatStart(measuring, pages)) FStepTimer->start();
  } else {
    FStepTimer->stop();
    FLayout.Format(measuring);
  }
  ++FFormatCount;
  ValidateCaret();
  UpdateScrollBars();
  if (!Updating()) viewport()->update();
}

void TSZevoVeveEdit::LayoutGrew() {
  if (FLayout.Complete()) FStepTimer->stop();
  if (FCaret) CaretGeometry().Reset();
  UpdateScrollBars();
  if (!Updating()) viewport()->update();
}

void TSZevoVeveEdit::FormatStepInIdle() {
  if (FLayout.Complete()) {
    FStepTimer->stop();
    return;
  }
  // A few pages a step, so that input waits at most a step.
  constexpr int kStepPages = 8;
  TZVQtCanvas measuring(nullptr, FFonts);
  FLayout.FormatMore(measuring, kStepPages);
  LayoutGrew();
}

void TSZevoVeveEdit::FormatAll() {
  if (FLayout.Complete()) return;
  TZVQtCanvas measuring(nullptr, FFonts);
  FLayout.FormatRest(measuring);
  LayoutGrew();
}

bool TSZevoVeveEdit::FormatUpToPage(int pageNo) {
  if (FLayout.Complete() || pageNo < FLayout.PageCount() - 1) return false;
  TZVQtCanvas measuring(nullptr, FFonts);
  // Until the page after it has begun, so that the page itself stands whole.
  while (!FLayout.Complete() && FLayout.PageCount() <= pageNo + 1)
    FLayout.FormatMore(measuring, pageNo + 2 - FLayout.PageCount());
  LayoutGrew();
  return true;
}

bool TSZevoVeveEdit::FormatUpToCaret() {
  if (FLayout.Complete() || !FCaret) return false;
  // The caret's place in the body: the item that holds the cell or note text it stands in.
  TCustomZVFormattedData* doc = Selection().Caret().Doc;
  int item = Selection().Caret().Item;
  for (int depth = 0; doc && doc != &FHost.Data() && depth < 64; ++depth) {
    TZVTableItemInfo* table = nullptr;
    int row = 0, col = 0, tableItem = 0;
    TCustomZVFormattedData* container = nullptr;
    if (!CellOwner(*doc, table, row, col, container, tableItem)) {
      doc = nullptr; // a note's text: its page comes after the rest
      break;
    }
    doc = container;
    item = tableItem;
  }
  TZVQtCanvas measuring(nullptr, FFonts);
  if (doc) FLayout.FormatUpTo(measuring, item);
  else FLayout.FormatRest(measuring);
  LayoutGrew();
  return true;
}

void TSZevoVeveEdit::SetZoomPercent(int percent) {
  percent = std::clamp(percent, 10, 500);
  if (percent == FViewProperty.ZoomPercent) return;
  // Keep the same place of the document at the top of the window.
  QScrollBar* v = verticalScrollBar();
  const double anchor = v->value() / Scale();
  FViewProperty.ZoomPercent = percent;
  UpdateScrollBars();
  v->setValue(static_cast<int>(std::lround(anchor * Scale())));
  if (!Updating()) viewport()->update();
}

void TSZevoVeveEdit::UpdateScrollBars() {
  const TZVPageSetup page = FLayout.PageSetup();
  const int64_t pageHeight = std::llround(page.PageHeight * Scale());
  const int64_t pageWidth = std::llround(page.PageWidth * Scale());
  // While formatting goes on in steps the range is the estimated page count's, corrected as it goes.
  const int64_t docHeight = pageHeight * std::max(1, FLayout.EstimatedPageCount());
  const QSize view = viewport()->size();
  verticalScrollBar()->setRange(0, ClampToInt(docHeight - view.height()));
  verticalScrollBar()->setPageStep(std::max(1, view.height()));
  horizontalScrollBar()->setRange(0, ClampToInt(pageWidth - view.width()));
  horizontalScrollBar()->setPageStep(std::max(1, view.width()));
}

void TSZevoVeveEdit::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TSZevoVeveEdit::scrollContentsBy(int, int) { viewport()->update(); }

void TSZevoVeveEdit::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect exposed = event->rect();
  painter.fillRect(exposed, palette().color(QPalette::Dark));
  const TZVPageSetup page = FLayout.PageSetup();
  const double scale = Scale();
  const double pageHeight = page.PageHeight * scale;
  const double pageWidth = page.PageWidth * scale;
  const int x0 = -horizontalScrollBar()->value();
  const double y0 = -verticalScrollBar()->value();
  // Pages scrolled to before formatting in steps reached them are formatted now.
  FormatUpToPage(static_cast<int>(std::floor((exposed.bottom() - y0) / pageHeight)));
  const int pages = FLayout.PageCount();
  // The pages that meet the exposed rows.
  const int firstPage = std::max(0, static_cast<int>(std::floor((exposed.top() - y0) / pageHeight)));
  const int lastPage = std::min(pages - 1, static_cast<int>(std::floor((exposed.bottom() - y0) / pageHeight)));
  for (int p = firstPage; p <= lastPage; ++p) {
    const double top = y0 + p * pageHeight;
    const QRectF onScreen(x0, top, pageWidth, pageHeight);
    const QRectF visible = onScreen.intersected(QRectF(exposed));
    if (visible.isEmpty()) continue;
    painter.save();
    painter.setClipRect(visible);
    painter.fillRect(onScreen, ZVColorToQColor(FViewProperty.BackgroundColor));
    painter.translate(x0, top);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    TZVPaintOptions options;
    options.HasClip = true;
    options.Looks = &FLooks;
    const QRectF clip((visible.left() - x0) / scale, (visible.top() - top) / scale, visible.width() / scale,
                      visible.height() / scale);
    options.Clip = TZVRect{static_cast<int>(std::floor(clip.left())), static_cast<int>(std::floor(clip.top())),
                           static_cast<int>(std::ceil(clip.right())), static_cast<int>(std::ceil(clip.bottom()))};
    {
      TZVQtCanvas canvas(&painter, FFonts);
      FLayout.PaintPage(p, canvas, options);
      PaintCaretAndSelection(p, painter, canvas, options.Clip);
    }
    painter.restore();
  }
}

// Items that print through a bitmap (pictures, image markers) render at their own resolution into an
// image, which the printer's painter then scales into the item's box; a part of an item cut over pages
// renders only that part.
void TSZevoVeveEdit::PrintItemThroughBitmap(TCustomZVItemInfo& item, TZVDrawItem* record, TCustomZVData* doc,
                                            TZVCanvas& canvas, const TZVRect& box) {
  auto* qtCanvas = dynamic_cast<TZVQtCanvas*>(&canvas);
  if (!qtCanvas || !qtCanvas->Painter() || box.Width() <= 0 || box.Height() <= 0) {
    item.PrintOnCanvas(canvas, box.Left, box.Top, doc, record, nullptr);
    return;
  }
  auto* multi = dynamic_cast<TZVMultiDrawItemInfo*>(record);
  TZVQtPrintBitmap bitmap(box.Width(), box.Height(), FFonts);
  if (!item.RenderForPrinting(bitmap, false, zvcmPrinterColor, multi ? multi->CurrentPart : -1, record, doc)) {
    item.PrintOnCanvas(canvas, box.Left, box.Top, doc, record, nullptr);
    return;
  }
  qtCanvas->Painter()->drawImage(QRect(box.Left, box.Top, box.Width(), box.Height()), bitmap.Image());
}

bool TSZevoVeveEdit::Print(QPrinter& printer, int first, int last) {
  FormatAll();
  std::vector<int> pages;
  for (int p = std::max(first, 1); p <= std::min(last, FLayout.PageCount()); ++p) pages.push_back(p);
  return PrintPages(printer, pages);
}

namespace {

// A file in memory that the printer's PDF engine opens by a name of its own, as it opens any output file.
class TMemoryFile {
public:
  TMemoryFile() : FFd(::memfd_create("qzr-print", MFD_CLOEXEC)) {}
  ~TMemoryFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  bool Valid() const { return FFd >= 0; }
  QString Name() const { return QStringLiteral("/proc/self/fd/%1").arg(FFd); }
  // What was written, read back whole; false when it cannot be.
  bool Bytes(QByteArray& bytes) const {
    struct stat info {};
    if (::fstat(FFd, &info) != 0) return false;
    bytes.resize(static_cast<qsizetype>(info.st_size));
    for (qsizetype done = 0; done < bytes.size();) {
      const ssize_t n = ::pread(FFd, bytes.data() + done, static_cast<size_t>(bytes.size() - done), done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

private:
  int FFd; // the memory file's descriptor, owned
};

} // namespace

bool TSZevoVeveEdit::PrintPages(QPrinter& printer, const std::vector<int>& pageList) {
  FormatAll();
  std::vector<int> pages;
  for (int p : pageList)
    if (p >= 1 && p <= FLayout.PageCount()) pages.push_back(p);
  if (pages.empty()) return false;
  const QPageSize size = FPageProperty.PageFormat == szvfmA4
                             ? QPageSize(QPageSize::A4)
                             : QPageSize(QSizeF(FPageProperty.PageWidth, FPageProperty.PageHeight),
                                         QPageSize::Millimeter);
  const QPageLayout layout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
    // The PDF engine goes on past a failed write and truncates the file it opens: on a full disk it would
    // leave a cut file where the user's was. It writes into memory here, with every setting the printer
    // holds (its colour mode too), and the file takes the pages whole, in place of the old one, or not at all.
    const QString fileName = printer.outputFileName();
    TMemoryFile memory;
    if (!memory.Valid()) return false;
    printer.setOutputFileName(memory.Name());
    printer.setFullPage(true);
    printer.setPageLayout(layout);
    const bool painted = PaintPrintedPages(printer, pages);
    printer.setOutputFileName(fileName);
    QByteArray bytes;
    if (!painted || !memory.Bytes(bytes)) return false;
    TFileReplacement file(FromQString(fileName));
    return file.WriteAll(bytes.constData(), static_cast<size_t>(bytes.size())) && file.Commit();
  }
  printer.setFullPage(true);
  printer.setPageLayout(layout);
  return PaintPrintedPages(printer, pages);
}

bool TSZevoVeveEdit::PaintPrintedPages(QPagedPaintDevice& device, const std::vector<int>& pages) {
  FPrintAborted = false;
  const TZVPageSetup page = FLayout.PageSetup();
  QPainter painter;
  if (!painter.begin(&device)) return false;
  // A print that takes a while shows how far it got; the dialog disables the other windows while it is
  // up, so that the window events it lets run change nothing the print reads.
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<TWaitDialog> progress;
  // The page's 96-dpi pixels onto the printer's dots.
  const double scaleX = device.logicalDpiX() / 96.0;
  const double scaleY = device.logicalDpiY() / 96.0;
  TZVPaintOptions options;
  options.Printing = true;
  options.ShowCheckpoints = false;
  options.ShowPageBreaks = false;
  options.PrintThroughBitmap = [this](TCustomZVItemInfo& item, TZVDrawItem* record, TCustomZVData* doc,
                                      TZVCanvas& canvas, const TZVRect& box) {
    PrintItemThroughBitmap(item, record, doc, canvas, box);
  };
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0 && !device.newPage()) {
      painter.end();
      return false;
    }
    painter.save();
    painter.scale(scaleX, scaleY);
    painter.setClipRect(QRectF(0, 0, page.PageWidth, page.PageHeight));
    {
      TZVQtCanvas canvas(&painter, FFonts);
      FLayout.PaintPage(pages[i] - 1, canvas, options);
    }
    painter.restore();
    if (!progress && std::chrono::steady_clock::now() - started >= PrintProgressDelay) {
      progress = UIServices().CreateWaitDialog();
      progress->Start(u"Printing...");
    }
    if (progress) {
      progress->Progress(static_cast<int>(100 * (i + 1) / pages.size()));
      UIServices().ProcessMessages();
      if (progress->Aborted()) {
        FPrintAborted = true;
        if (auto* printer = dynamic_cast<QPrinter*>(&device)) printer->abort();
        if (painter.isActive()) painter.end();
        progress->Finish();
        return false;
      }
    }
  }
  if (progress) progress->Finish();
  return painter.end();
}

bool TSZevoVeveEdit::JumpLocation(int id, TCustomZVData*& doc, int& itemNo) const {
  return FindJumpLocation(const_cast<TCustomZevoVeve&>(FHost).Data(), id, doc, itemNo);
}

// --- links, hover, looks, focus and the context menu ------------------------------------------------------

namespace {

// The item a hit names, when it names one.
TCustomZVItemInfo* HitItem(const TZVHitInfo& hit) {
  if (!hit.Doc || hit.InSubDocArea || hit.ItemNo < 0 || hit.ItemNo >= hit.Doc->ItemCount()) return nullptr;
  return hit.Doc->ItemObjectAt(hit.ItemNo);
}

// The cursor over a link: its text style's jump cursor, or the one the item asks for.
int LinkCursor(TCustomZVFormattedData& doc, TCustomZVItemInfo& item) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  if (item.IsTextItem())
    if (auto* style = dynamic_cast<TZVStyle*>(sheet))
      return style->TextStyles()->GetItem(doc.EffectiveTextStyle(item.StyleNo, item.ParaNo))->JumpCursor;
  return item.GetHoverCursor(sheet);
}

// Runs an event's handling; what it raises stays out of the event loop (the event counts as not taken).
template <class F>
bool Guarded(F f) {
  try {
    return f();
  } catch (...) {
    return false;
  }
}

} // namespace

void TSZevoVeveEdit::ForgetItemRefs() {
  FLooks.Hover = {};
  FLooks.Current = {};
  FHoverHasLook = false;
  FPressedJump = {};
  FHost.Data().Hint.clear();
  viewport()->setToolTip({});
  if (FJumpCursorShown) viewport()->unsetCursor();
  FJumpCursorShown = false;
}

bool TSZevoVeveEdit::ViewportToPage(const QPoint& viewportPos, int& pageNo, int& x, int& y) const {
  const TZVPageSetup page = FLayout.PageSetup();
  if (page.PageHeight <= 0 || page.PageWidth <= 0) return false;
  const double scale = Scale();
  const double dx = (viewportPos.x() + horizontalScrollBar()->value()) / scale;
  const double dy = (viewportPos.y() + verticalScrollBar()->value()) / scale;
  if (!(dx >= 0 && dy >= 0 && dx < page.PageWidth)) return false;
  const double p = std::floor(dy / page.PageHeight);
  if (p >= FLayout.PageCount()) return false;
  pageNo = static_cast<int>(p);
  x = static_cast<int>(std::floor(dx));
  y = std::clamp(static_cast<int>(std::floor(dy - p * page.PageHeight)), 0, page.PageHeight - 1);
  return true;
}

bool TSZevoVeveEdit::HitTestAt(const QPoint& viewportPos, TZVHitInfo& hit, bool chars) {
  hit = TZVHitInfo{};
  int pageNo, x, y;
  if (!ViewportToPage(viewportPos, pageNo, x, y)) return false;
  if (!chars) return HitTestPage(FLayout, pageNo, x, y, hit);
  TZVQtCanvas measuring(nullptr, FFonts);
  return HitTestPage(FLayout, pageNo, x, y, hit, &measuring);
}

void TSZevoVeveEdit::SetCurrentItem(TCustomZVData* doc, int itemNo) {
  const TZVItemRef ref = doc && itemNo >= 0 && itemNo < doc->ItemCount() ? TZVItemRef{doc, itemNo} : TZVItemRef{};
  if (ref == FLooks.Current) return;
  FLooks.Current = ref;
  if (!Updating()) viewport()->update();
}

bool TSZevoVeveEdit::HandleJumpMousePress(QMouseEvent* event) {
  FPressedJump = {};
  if (event->button() != Qt::LeftButton) return false;
  TZVHitInfo hit;
  if (!HitTestAt(event->position().toPoint(), hit)) return false;
  TCustomZVItemInfo* item = HitItem(hit);
  if (!item) return false;
  const bool taken = item->HandleMouseDown(hit.Doc, hit.ItemNo, hit.X, hit.Y);
  IZVStyleSheet* sheet = hit.Doc->GetStyleSheet();
  if (item->HasStyleTrait(0, sheet)) SetCurrentItem(hit.Doc, hit.ItemNo);
  if (!item->HasStyleTrait(2, sheet)) return taken;
  // Under zvoCtrlJumps a plain click is the editor's (it places the caret); Ctrl+click follows the link.
  if ((FHost.Options() & zvoCtrlJumps) && !(event->modifiers() & Qt::ControlModifier)) return taken;
  FPressedJump = {hit.Doc, hit.ItemNo};
  return true;
}

bool TSZevoVeveEdit::HandleJumpMouseRelease(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  const TZVItemRef pressed = std::exchange(FPressedJump, TZVItemRef{});
  TZVHitInfo hit;
  TCustomZVItemInfo* item = HitTestAt(event->position().toPoint(), hit) ? HitItem(hit) : nullptr;
  const bool taken = item && item->HandleMouseUp(hit.Doc, hit.ItemNo, hit.X, hit.Y);
  // A link is followed when the button comes up over the link it went down on.
  if (!item || !pressed.Is(hit.Doc, hit.ItemNo)) return taken || pressed.Doc;
  item->ExecuteJump(hit.Doc); // the last use of item: the Jump handler may load another note
  return true;
}

void TSZevoVeveEdit::UpdateHover(const QPoint& viewportPos) {
  TZVHitInfo hit;
  TCustomZVItemInfo* item = HitTestAt(viewportPos, hit) ? HitItem(hit) : nullptr;
  IZVStyleSheet* sheet = item ? hit.Doc->GetStyleSheet() : nullptr;
  const bool link = item && item->HasStyleTrait(2, sheet);
  if (link) {
    viewport()->setCursor(ZVCursorToQt(LinkCursor(*hit.Doc, *item)));
    FJumpCursorShown = true;
  } else if (FJumpCursorShown) {
    viewport()->unsetCursor();
    FJumpCursorShown = false;
  }
  const TZVItemRef ref = item ? TZVItemRef{hit.Doc, hit.ItemNo} : TZVItemRef{};
  if (ref == FLooks.Hover) return;
  if (FLooks.Hover.Doc && FLooks.Hover.ItemNo < FLooks.Hover.Doc->ItemCount())
    FLooks.Hover.Doc->ItemObjectAt(FLooks.Hover.ItemNo)->HandleMouseLeave();
  const bool look = item && item->HasStyleTrait(4, sheet);
  const bool repaint = look || FHoverHasLook;
  FLooks.Hover = ref;
  FHoverHasLook = look;
  // The item's hint (zvoShowItemHints) becomes the view's tooltip; no item, no hint.
  FHost.Data().Hint.clear();
  if (item) item->HandleMouseMove(hit.Doc, hit.ItemNo, hit.X, hit.Y);
  viewport()->setToolTip(ToQString(FHost.Data().Hint));
  if (repaint && !Updating()) viewport()->update();
}

void TSZevoVeveEdit::ClearHover() {
  UpdateHover(QPoint(-1, -1)); // beside every page
}

bool TSZevoVeveEdit::HandleFocusKey(QKeyEvent* event) {
  // With zvoWantTabs Tab is the editor's (it moves between cells).
  if (FHost.Options() & zvoWantTabs) return false;
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  const bool backtab = event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier));
  if (event->key() != Qt::Key_Tab && !backtab) return false;
  MoveFocus(backtab);
  return true;
}

bool TSZevoVeveEdit::MoveFocus(bool backwards) {
  TZevoVeveZVData& doc = FHost.Data();
  // Past the last item the walk starts again from the first: the focus stays in the view.
  const bool moved = doc.FocusNextItem(backwards) || doc.FocusNextItem(backwards);
  if (!Updating()) viewport()->update();
  return moved;
}

bool TSZevoVeveEdit::FocusOnControl(const void* control) {
  TZevoVeveZVData& doc = FHost.Data();
  const int i = doc.FindControlItem(control);
  if (i < 0) return false;
  doc.DropFocus();
  TCustomZVItemInfo* item = doc.ItemObjectAt(i);
  TCustomZVData* inner = nullptr;
  int innerItem = -1;
  if (item->FocusOnControl(control, inner, innerItem)) {
    inner->ItemObjectAt(innerItem)->FocusItemControl();
  } else if (item->HasTrait(7)) {
    item->FocusItemControl();
  } else {
    return false;
  }
  doc.FocusedItemNo = i;
  if (!Updating()) viewport()->update();
  return true;
}

void TSZevoVeveEdit::DropFocus() {
  FHost.Data().DropFocus();
  if (!Updating()) viewport()->update();
}

std::unique_ptr<QMenu> TSZevoVeveEdit::BuildContextMenu(const QPoint& viewportPos) {
  auto menu = std::make_unique<QMenu>(this);
  TZVHitInfo hit;
  if (OnWordPainterPopup && HitTestAt(viewportPos, hit, true) && hit.Offs >= 0)
    if (TCustomZVItemInfo* item = HitItem(hit); item && item->WordPainters) {
      // Painters count characters from 1; a painter may remove itself, so the list is copied first.
      std::vector<TZVWordPainter*> covering;
      for (int i = 0; i < item->WordPainters->Count(); ++i) {
        TZVWordPainter* p = item->WordPainters->Get(i);
        if (p && hit.Offs + 1 >= p->StartOffs && int64_t(hit.Offs) + 1 < int64_t(p->StartOffs) + p->Length)
          covering.push_back(p);
      }
      for (TZVWordPainter* p : covering) OnWordPainterPopup(*menu, hit.Doc, hit.ItemNo, *p);
    }
  AddEditActions(*menu);
  if (OnPopupMenu) OnPopupMenu(*menu);
  return menu;
}

void TSZevoVeveEdit::mousePressEvent(QMouseEvent* event) {
  if (Guarded([&] { return HandleJumpMousePress(event); })) return;
  Guarded([&] {
    CaretMousePress(event);
    return true;
  });
}

void TSZevoVeveEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (Guarded([&] { return HandleJumpMouseRelease(event); })) return;
  Guarded([&] {
    CaretMouseRelease(event);
    return true;
  });
}

void TSZevoVeveEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  Guarded([&] {
    CaretMouseDoubleClick(event);
    return true;
  });
}

// The hover first: over a link its cursor stands, elsewhere the caret's cursors (text, line selection,
// table edges) do.
void TSZevoVeveEdit::mouseMoveEvent(QMouseEvent* event) {
  Guarded([&] {
    UpdateHover(event->position().toPoint());
    CaretMouseMove(event);
    return true;
  });
}

void TSZevoVeveEdit::keyPressEvent(QKeyEvent* event) {
  if (Guarded([&] { return HandleFocusKey(event); })) return;
  Guarded([&] {
    CaretKeyPress(event);
    return true;
  });
}

void TSZevoVeveEdit::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu;
  Guarded([&] {
    menu = BuildContextMenu(event->pos());
    return true;
  });
  if (menu && !menu->isEmpty()) menu->exec(event->globalPos());
}

bool TSZevoVeveEdit::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) Guarded([&] {
      ClearHover();
      return false;
    });
  return QAbstractScrollArea::viewportEvent(event);
}

} // namespace qzr
