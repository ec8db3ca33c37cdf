#include "widgets/SZevoVeveEdit.h"

#include "document/model/ZVFuncs.h"
#include "widgets/ZVQtCanvas.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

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
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setSingleStep(20);
  UpdateScrollBars();
  ResetCaret();
}

TSZevoVeveEdit::~TSZevoVeveEdit() {
  FCaret.reset();
  FHost.Data().PageHost = nullptr;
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
  FHost.Data().ClearItems();
  FLayout.Clear();
  ResetCaret();
  UpdateScrollBars();
  if (!Updating()) viewport()->update();
}

bool TSZevoVeveEdit::LoadZVFFromStream(TStream& stream) {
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
  TZVQtCanvas measuring(nullptr, FFonts);
  FLayout.Format(measuring);
  ++FFormatCount;
  ValidateCaret();
  UpdateScrollBars();
  if (!Updating()) viewport()->update();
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
  const int64_t docHeight = pageHeight * std::max(1, FLayout.PageCount());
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
  const int pages = FLayout.PageCount();
  first = std::max(first, 1);
  last = std::min(last, pages);
  if (first > last) return false;
  const TZVPageSetup page = FLayout.PageSetup();
  const QPageSize size = FPageProperty.PageFormat == szvfmA4
                             ? QPageSize(QPageSize::A4)
                             : QPageSize(QSizeF(FPageProperty.PageWidth, FPageProperty.PageHeight),
                                         QPageSize::Millimeter);
  printer.setFullPage(true);
  printer.setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The page's 96-dpi pixels onto the printer's dots.
  const double scaleX = printer.logicalDpiX() / 96.0;
  const double scaleY = printer.logicalDpiY() / 96.0;
  TZVPaintOptions options;
  options.Printing = true;
  options.ShowCheckpoints = false;
  options.ShowPageBreaks = false;
  options.PrintThroughBitmap = [this](TCustomZVItemInfo& item, TZVDrawItem* record, TCustomZVData* doc,
                                      TZVCanvas& canvas, const TZVRect& box) {
    PrintItemThroughBitmap(item, record, doc, canvas, box);
  };
  for (int p = first; p <= last; ++p) {
    if (p > first && !printer.newPage()) {
      painter.end();
      return false;
    }
    painter.save();
    painter.scale(scaleX, scaleY);
    painter.setClipRect(QRectF(0, 0, page.PageWidth, page.PageHeight));
    {
      TZVQtCanvas canvas(&painter, FFonts);
      FLayout.PaintPage(p - 1, canvas, options);
    }
    painter.restore();
  }
  return painter.end();
}

bool TSZevoVeveEdit::JumpLocation(int, TCustomZVData*& doc, int& itemNo) const {
  doc = nullptr;
  itemNo = -1;
  return false;
}

} // namespace qzr
