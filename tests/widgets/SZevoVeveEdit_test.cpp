// The paged view: its page and view settings, zoom as a painting scale, a load opening at the top, and
// printing to PDF checked with poppler's pdfinfo.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemRect.h"
#include "document/io/ZVStartup.h"
#include "tests/support/BlinkingGif.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"
#include "widgets/ZVQtAnimator.h"
#include "widgets/ZVQtCanvas.h"

#include "platform/Strings.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPrinter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace qzr;

namespace {

class SZevoVeveEditTest : public testing::Test {
protected:
  void SetUp() override { InitializeDocumentModel(); }

  // A note of a few paragraphs, as ZVF.
  static bool LoadSample(TSZevoVeveEdit& view) { return qzrtest::LoadSampleNote(view, "lists.zvf"); }
};

} // namespace

TEST_F(SZevoVeveEditTest, PageAndViewSettingsOfTheNoteViewer) {
  TSZevoVeveEdit view;
  const TZVPageSetup page = view.PageSetup();
  EXPECT_EQ(page.PageWidth, 794);
  EXPECT_EQ(page.PageHeight, 1123);
  for (int margin : {page.MarginLeft, page.MarginTop, page.MarginRight, page.MarginBottom}) EXPECT_EQ(margin, 38);
  EXPECT_EQ(PixelsPerInchOverride, 96);
  const TSZVPageProperty& p = view.PageProperty();
  EXPECT_EQ(p.PageFormat, szvfmA4);
  EXPECT_EQ(p.MaxPageColumns, 1);
  EXPECT_EQ(p.PageGap, 0);
  EXPECT_EQ(p.BorderPenStyle, zvpsClear);
  EXPECT_EQ(p.MarginsMode, szvfmmIgnore);
  const TSZVViewProperty& v = view.ViewProperty();
  EXPECT_EQ(v.ZoomPercent, 100);
  EXPECT_EQ(v.AlignPageH, szvaphLeft);
  EXPECT_EQ(v.AlignPageV, szvapvTop);
  EXPECT_FALSE(v.ShowScrollHint);
  EXPECT_EQ(v.PageBreakText, u"Page break");
  EXPECT_EQ(v.PageHintPrefix, u"Page ");
  // The view answers its documents as their page host.
  EXPECT_EQ(view.Host().Data().GetPageHostInterface(), &view);
  EXPECT_TRUE(view.Host().Data().GetPageHostInterface()->AllowWriteHyperlink());
}

TEST_F(SZevoVeveEditTest, ZoomScalesTheScrollRangesAndNeverFormatsAgain) {
  TSZevoVeveEdit view;
  view.resize(500, 400);
  view.show();
  ASSERT_TRUE(LoadSample(view));
  view.Format();
  ASSERT_EQ(view.FormatCount(), 1);
  const std::string listing = view.Layout().Listing();
  const int pages = view.PageCount();
  ASSERT_GE(pages, 1);
  struct TCase {
    int Asked;
    int Zoom;
  };
  for (const TCase& c : {TCase{10, 10}, TCase{500, 500}, TCase{5, 10}, TCase{900, 500}, TCase{150, 150}}) {
    SCOPED_TRACE(c.Asked);
    view.SetZoomPercent(c.Asked);
    EXPECT_EQ(view.ZoomPercent(), c.Zoom);
    const int viewportHeight = view.viewport()->height();
    const int viewportWidth = view.viewport()->width();
    const int64_t docHeight = int64_t{pages} * std::llround(1123 * c.Zoom / 100.0);
    const int64_t docWidth = std::llround(794 * c.Zoom / 100.0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), std::max<int64_t>(0, docHeight - viewportHeight));
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), std::max<int64_t>(0, docWidth - viewportWidth));
    view.viewport()->repaint();
  }
  EXPECT_EQ(view.FormatCount(), 1);
  EXPECT_EQ(view.Layout().Listing(), listing);
}

TEST_F(SZevoVeveEditTest, ALoadShowsTheFirstPageFromItsTop) {
  TSZevoVeveEdit view;
  view.resize(500, 400);
  view.show();
  ASSERT_TRUE(LoadSample(view));
  view.Format();
  view.SetZoomPercent(300);
  QScrollBar* v = view.verticalScrollBar();
  ASSERT_GT(v->maximum(), 0);
  v->setValue(v->maximum());
  view.BeginUpdate();
  view.Clear();
  ASSERT_TRUE(LoadSample(view));
  view.Format();
  view.EndUpdate();
  EXPECT_EQ(v->value(), 0);
  EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
  EXPECT_FALSE(view.Updating());
}

TEST_F(SZevoVeveEditTest, PrintsA4PagesToPdf) {
  int status = -1;
  qzrtest::RunCommand("pdfinfo -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdfinfo is needed";
  TSZevoVeveEdit view;
  ASSERT_TRUE(LoadSample(view));
  view.Format();
  qzrtest::TempDir dir;
  const std::string path = dir.File("note.pdf");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    ASSERT_TRUE(view.Print(printer, 1, view.PageCount()));
  }
  const std::string info = qzrtest::RunCommand("pdfinfo '" + path + "'", status);
  ASSERT_EQ(status, 0) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
  EXPECT_EQ(std::stoi(m[1]), view.PageCount());
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) << info;
  EXPECT_EQ(std::lround(std::stod(m[1])), 595);
  EXPECT_EQ(std::lround(std::stod(m[2])), 842);
  // A range outside the pages prints nothing.
  QPrinter none(QPrinter::HighResolution);
  none.setOutputFormat(QPrinter::PdfFormat);
  none.setOutputFileName(QString::fromStdString(dir.File("none.pdf")));
  EXPECT_FALSE(view.Print(none, view.PageCount() + 1, view.PageCount() + 3));
}

namespace {

using qzrtest::kBlinkingGif;

int BlackPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 20;
  return n;
}

// The blinking GIF appended to a note, shown 100 x 100.
TZVGraphicItemInfo* AppendBlinkingGif(TCustomZVData& doc) {
  auto gif = std::make_unique<TGIFImage>();
  gif->LoadFromBytes(kBlinkingGif);
  auto item = std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), std::move(gif));
  item->ImageWidth = item->ImageHeight = 100;
  TZVGraphicItemInfo* picture = item.get();
  doc.AppendItemObject({}, std::move(item), false);
  return picture;
}

} // namespace

TEST_F(SZevoVeveEditTest, AGifAnimatesWhileShownPausesUnseenAndStopsWithItsNote) {
  TSZevoVeveEdit view;
  view.StartAnimations();
  view.resize(500, 400);
  // A note of one animated picture shown 100 x 100.
  TCustomZVData& doc = view.Host().Data();
  TZVGraphicItemInfo* picture = AppendBlinkingGif(doc);
  view.Format();
  ASSERT_TRUE(picture->Animator) << "it starts with the note";
  EXPECT_EQ(ZVQtLiveAnimators(), 1);
  EXPECT_FALSE(ZVQtAnimatorRunning(picture->Animator.get())) << "not shown yet: no frames";
  // Shown: the frames change on the screen.
  view.show();
  std::set<int> seen;
  for (int i = 0; i < 40 && seen.size() < 2; ++i) {
    seen.insert(BlackPixels(view.viewport()->grab().toImage()) > 5000 ? 1 : 0);
    QTest::qWait(30);
  }
  EXPECT_EQ(seen.size(), 2u) << "both frames were shown";
  EXPECT_TRUE(ZVQtAnimatorRunning(picture->Animator.get()));
  // Hidden: it pauses at its next frame.
  view.hide();
  QTest::qWait(250);
  EXPECT_FALSE(ZVQtAnimatorRunning(picture->Animator.get()));
  // Another note: the animation goes with the old one.
  view.Clear();
  EXPECT_EQ(ZVQtLiveAnimators(), 0);
}

// Scrolled out of view the picture's frames stop (nothing is repainted for it); scrolled back, they go on.
TEST_F(SZevoVeveEditTest, AGifScrolledOutOfViewPausesUntilScrolledBack) {
  TSZevoVeveEdit view;
  view.StartAnimations();
  view.resize(500, 400);
  TCustomZVData& doc = view.Host().Data();
  TZVGraphicItemInfo* picture = AppendBlinkingGif(doc);
  for (int i = 0; i < 150; ++i) doc.AppendTextItem("A line below the picture.", 0, 0);
  view.Format();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto runsWithin = [&](int ms) {
    for (int waited = 0; waited < ms && !ZVQtAnimatorRunning(picture->Animator.get()); waited += 20) QTest::qWait(20);
    return ZVQtAnimatorRunning(picture->Animator.get());
  };
  ASSERT_TRUE(runsWithin(1000));
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  QTest::qWait(400);
  EXPECT_FALSE(ZVQtAnimatorRunning(picture->Animator.get())) << "out of view: no frames";
  view.verticalScrollBar()->setValue(0);
  EXPECT_TRUE(runsWithin(1000)) << "back in view";
}

namespace {

// The rectangles of the paint events a widget receives.
class TPaintLog : public QObject {
public:
  std::vector<QRect> Rects;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) Rects.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
};

} // namespace

// A picture shown smaller than its bitmap at rest: once it is on the screen, the view only blinks its caret
// (beside the picture), paints nothing else and converts or scales no picture again, however long it waits.
TEST_F(SZevoVeveEditTest, AtRestTheViewOnlyBlinksItsCaretAndScalesNoPictureAgain) {
  TSZevoVeveEdit view;
  view.resize(500, 400);
  TCustomZVData& doc = view.Host().Data();
  doc.AppendTextItem("Text before the picture.", 0, 0);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(600, 600);
  doc.AppendItemObject({}, std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), std::move(bitmap)), false);
  view.Format();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.setFocus();
  view.SetSelectionBounds(1, 0, 1, 0); // the caret just before the picture
  TPaintLog log;
  view.viewport()->installEventFilter(&log);
  for (int zoom : {50, 10}) {
    view.SetZoomPercent(zoom);
    QTest::qWait(100); // shown at the new zoom
    const int64_t conversions = ZVQtPictureConversions();
    log.Rects.clear();
    QTest::qWait(3 * view.ViewProperty().CaretBlinkTime);
    EXPECT_EQ(ZVQtPictureConversions(), conversions) << zoom << " %: no picture converted or scaled at rest";
    EXPECT_GE(log.Rects.size(), 2u) << zoom << " %: the caret blinks";
    EXPECT_LE(log.Rects.size(), 4u) << zoom << " %: and nothing else is painted";
    for (const QRect& r : log.Rects)
      EXPECT_LE(r.width(), 12) << zoom << " %: a paint of " << r.width() << " x " << r.height() << ", not the caret's";
    // Painted again whole, at the same zoom: the copy made for it serves.
    view.viewport()->repaint();
    EXPECT_EQ(ZVQtPictureConversions(), conversions) << zoom << " %";
  }
}

// A long note formatted in steps: the pages in view first, the rest in idle time with the scroll range
// following the page count, and what the view is asked to show before that formatted up to there only.
TEST_F(SZevoVeveEditTest, ALongNoteShowsItsFirstPagesAndFormatsTheRestInIdleTime) {
  auto fill = [](TSZevoVeveEdit& view) {
    TZevoVeveZVData& doc = view.Host().Data();
    for (int p = 0; p < 1500; ++p) {
      if (p == 1000) doc.SetPendingCheckpoint(u"middle", false, {});
      doc.AppendUnicodeTextItem(u"Paragraph " + Utf8ToUtf16(std::to_string(p)) +
                                    u" of a long note, with enough words in it to fill two lines of the page.",
                                0, 0);
    }
  };
  TSZevoVeveEdit whole;
  fill(whole);
  whole.Format();
  const int pages = whole.Layout().PageCount();
  ASSERT_GT(pages, 20);

  TSZevoVeveEdit view;
  view.resize(600, 500);
  view.show();
  view.FormatInSteps = true;
  fill(view);
  view.Format();
  ASSERT_FALSE(view.FormattedAll());
  EXPECT_LT(view.Layout().PageCount(), 4);
  // The scroll range stands for the estimated count, near the real one.
  const int estimated = view.Layout().EstimatedPageCount();
  EXPECT_GT(estimated, pages * 3 / 4);
  EXPECT_LT(estimated, pages * 5 / 4);
  EXPECT_GT(view.verticalScrollBar()->maximum(), (pages / 2) * view.PageSetup().PageHeight);
  // An anchor halfway: formatted up to its page, not beyond.
  ASSERT_TRUE(view.MoveCaretToCheckpoint(u"MIDDLE"));
  EXPECT_FALSE(view.FormattedAll());
  const int upTo = view.Layout().PageCount();
  EXPECT_GT(upTo, pages / 2);
  EXPECT_LT(upTo, pages);
  // Idle time does the rest; the range is then exact and the layout the one a whole format gives.
  for (int i = 0; i < 10000 && !view.FormattedAll(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(view.FormattedAll());
  EXPECT_EQ(view.Layout().EstimatedPageCount(), pages);
  EXPECT_EQ(view.verticalScrollBar()->maximum() + view.verticalScrollBar()->pageStep(), pages * view.PageSetup().PageHeight);
  EXPECT_EQ(view.Layout().Listing(), whole.Layout().Listing());
  // The last page asked for at once (Ctrl+End) formats everything up to it.
  view.Format();
  ASSERT_FALSE(view.FormattedAll());
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QCoreApplication::sendEvent(&view, &end);
  EXPECT_TRUE(view.FormattedAll());
  EXPECT_EQ(view.Layout().PageCount(), pages);
  // Printing and the page count see the whole document.
  view.Format();
  EXPECT_EQ(view.PageCount(), pages);
  EXPECT_TRUE(view.FormattedAll());
}
