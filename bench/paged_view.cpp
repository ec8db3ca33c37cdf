// Formatting, paginating and painting a note of about 100 A4 pages (six text styles, tabs, a numbered
// list, a 50-row table, pictures, footnotes) read from ZVF: the document layout measures on the canvas over
// QPainter and paints every page into a 794 x 1123 image, offscreen. In the same run, the peer:
// QTextDocument holding the same content (the same paragraphs and character formats, tabs, a list, a
// 50-row table, the same pictures as image resources) with the same page size and margins, laid out and
// drawn page by page into an image of the same size.
//
// What the peer does differently: QTextDocument lays out with its own hinted font metrics and shapes
// whole runs through HarfBuzz; it has no footnotes (their texts stand at the end of the document as
// ordinary paragraphs), no per-page footnote areas and no page-break records: it paginates by clipping
// one long flow at page heights. Our layout measures unhinted per-character advances at 96 dpi and places
// glyphs at them, so that every zoom and print share one layout.
//
// Counters: "pages" of each side, and "layout_vs_qtextdocument_pct" on the layout's run: its time as a
// share of the peer's in the same iteration (the goal is at most 100).
//
// The caret benchmark, on the same note laid out once: 10,000 hit tests at the same points of the pages,
// 10,000 caret moves of the same kinds (characters, words, lines up and down, line starts and ends), then
// select all and the selected text; the peer does the same with its layout's hitTest, QTextCursor's
// movePosition and a cursor selecting the whole document with selectedText. What the peer does
// differently: QTextDocument keeps one continuous flow (no pages to find a point on), finds lines through
// its per-block QTextLayout and moves by QTextLayout's cursor positions (grapheme clusters, which its
// layout already holds); its selected text joins paragraphs with U+2029 and leaves out the footnote
// numbers our note shows as items, while ours walks items, cells and note numbers and ends paragraphs
// with CR LF. Counter: "caret_vs_qtextcursor_pct".
//
// The first page of a long note: a note of about 1,000 A4 pages (33,000 paragraphs of the kinds above, a
// two-level numbered list item every fourth paragraph, a 12-row table every 100 paragraphs, a picture
// every 1,000 paragraphs, the footnotes as above, its styles saved with it) stored in a knowledge base and shown by the viewer
// offscreen, from the tree's focus change (ShowNode: the note's BLOB read into a stream, its ZVF loaded,
// normalised, formatted in steps, the zoom applied) to the first page painted. The peer: the same viewer
// with formatting in steps off, which formats and paginates every page before it paints; it differs only
// in that. Goal: the first page painted within 0.5 s of CPU. Counters: "first_page_cpu_ms",
// "whole_cpu_ms", "pages"; "peak_mb" and "whole_peak_mb", the process's peak resident memory from before
// each side's show (reset before it) to its first paint.
// LongNoteFirstPageProcess shows the note the same way in a process of its own for each iteration, from
// the program's start to the first page painted: "process_cpu_ms" is all the CPU time that process used,
// "peak_mb" its peak resident memory. It has no peer beside it: the goal is the 0.5 s itself. The
// in-process side above starts each show on a heap the previous note has just been freed from, trimmed
// back to the system for the peak reset; the fresh process meets neither.
//
// Printing against the view's own layout and paint (BM_PrintVsLayoutAndDraw): a note is loaded into the
// paged view, laid out and printed to a PDF file through the view's print path; the peer is the same view
// loaded and laid out again and every page painted into an image, which is what the screen does for each
// page. Printing can cost no less than the peer (it lays out and draws the same pages), and should cost
// not much more. Notes: 0, tables nested 400 deep in RTF (the rows beyond the depth a note keeps go into
// its deepest table, 7 pages of 400 words); 1, the 100-page note above. Counters: "print_cpu_ms" and
// "print_peak_mb", "layout_draw_cpu_ms" and "layout_draw_peak_mb" (each side's peak resident memory from a
// reset before it), "print_vs_layout_draw_pct", "pages" and "pdf_kb".
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/RectMarks.h"
#include "app/ViewerMain.h"
#include "bench/ChildProcess.h"
#include "bench/ProcessCost.h"
#include "document/graphics/Graphics.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVEditor.h"
#include "document/layout/ZVLooks.h"
#include "document/layout/ZVSelection.h"
#include "document/layout/ZVTextSearch.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/QtStrings.h"
#include "widgets/SZevoVeveEdit.h"
#include "widgets/ZVQtCanvas.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPrinter>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

using namespace qzr;

namespace {

using qzrbench::ProcessCpuSeconds;
using qzrbench::TrimAndResetPeak;
using qzrbench::PeakMB;

constexpr int kParagraphs = 3300;
constexpr int kTableRows = 50;
constexpr int kTableAt = 300;      // paragraph before which the table stands
constexpr int kListEvery = 40;     // every n-th paragraph is a list item
constexpr int kTabEvery = 7;       // every n-th paragraph starts with a tab
constexpr int kPictureEvery = 100; // every n-th paragraph holds a picture
constexpr int kFootnoteEvery = 80; // every n-th paragraph holds a footnote

std::string ParagraphText(int p) {
  return "Paragraph " + std::to_string(p) +
         " of a long note that the viewer lays out on A4 pages, with words of several lengths so that lines "
         "break in different places, and enough text to fill four or five lines of the page's width.";
}

std::unique_ptr<TBitmap> Picture(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[x * 4] = static_cast<uint8_t>(x * 2);
      row[x * 4 + 1] = static_cast<uint8_t>(y * 3);
      row[x * 4 + 2] = 128;
    }
  }
  return b;
}

QImage PictureImage(int w, int h) { return ZVGraphicToImage(*Picture(w, h)); }

// The note as ZVF.
std::string MakeNote(TZVStyle& sheet) {
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  // With their bodies, as the viewer's files hold them: a note saved without only names its pictures.
  doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveBinary;
  for (int p = 0; p < kParagraphs; ++p) {
    if (p == kTableAt) {
      auto table = std::make_unique<TZVTableItemInfo>(kTableRows, 4, &doc);
      for (int r = 0; r < kTableRows; ++r)
        for (int c = 0; c < 4; ++c)
          if (TZVTableCellData* cell = table->GetCells(r, c))
            cell->SetItemUnicodeTextAt(0, u"Row " + Utf8ToUtf16(std::to_string(r)) + u" cell " +
                                              Utf8ToUtf16(std::to_string(c)));
      table->ParaNo = 0;
      doc.AppendItemObject({}, std::move(table));
    }
    const int style = p % 6;
    int para = p % 2;
    if (p % kListEvery == 0) {
      doc.SetListMarker(-1, 0, 0, 1, para, false);
      para = -1;
    }
    if (p % kTabEvery == 0) {
      auto tab = std::make_unique<TZVTabItemInfo>(&doc);
      tab->ParaNo = para;
      doc.AppendItemObject({}, std::move(tab));
      para = -1;
    }
    doc.AppendTextItem(ParagraphText(p), style, para);
    if (p % kPictureEvery == 0)
      doc.AppendItemObject({}, std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), Picture(160, 90)));
    if (p % kFootnoteEvery == 0) {
      auto note = std::make_unique<TZVFootnoteItemInfo>(&doc, 0, 1, false);
      note->Document->AppendTextItem("Footnote of paragraph " + std::to_string(p) + ".", 0, 0);
      note->ParaNo = -1;
      doc.AppendItemObject({}, std::move(note));
    }
  }
  NormalizeDocument(doc, 0, true);
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  std::string bytes(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  ms.ReadBuffer(bytes.data(), ms.GetSize());
  return bytes;
}

// Reads the note into host; false when the read fails or the note comes back without all its pictures.
bool LoadNote(TCustomZevoVeve& host, TStream& zvf) {
  if (!host.ZVFLoadStream(zvf)) return false;
  int pictures = 0;
  for (int i = 0; i < host.Data().ItemCount(); ++i)
    if (host.Data().ItemObjectAt(i)->GetPicture()) ++pictures;
  return pictures == (kParagraphs + kPictureEvery - 1) / kPictureEvery;
}

// The same content for QTextDocument.
void FillPeer(QTextDocument& doc) {
  const QImage picture = PictureImage(160, 90);
  doc.addResource(QTextDocument::ImageResource, QUrl("pic"), picture);
  QTextCursor cursor(&doc);
  QTextCharFormat formats[6];
  for (int i = 0; i < 6; ++i) {
    formats[i].setFont(QFont("Arial", 10));
    formats[i].setFontHintingPreference(QFont::PreferNoHinting);
  }
  formats[1].setFontWeight(QFont::Bold);
  formats[1].setForeground(QColor(0, 0, 255));
  formats[2].setFontWeight(QFont::Bold);
  formats[2].setForeground(QColor(0, 0, 128));
  formats[3].setFontItalic(true);
  formats[3].setForeground(QColor(128, 0, 0));
  formats[4].setFontUnderline(true);
  formats[5].setFontUnderline(true);
  QTextBlockFormat left, centred;
  centred.setAlignment(Qt::AlignHCenter);
  QTextList* list = nullptr;
  QStringList notes;
  for (int p = 0; p < kParagraphs; ++p) {
    if (p == kTableAt) {
      QTextTable* table = cursor.insertTable(kTableRows, 4);
      for (int r = 0; r < kTableRows; ++r)
        for (int c = 0; c < 4; ++c)
          table->cellAt(r, c).firstCursorPosition().insertText(QString("Row %1 cell %2").arg(r).arg(c));
      cursor.movePosition(QTextCursor::End);
    }
    if (p > 0) cursor.insertBlock(p % 2 ? centred : left);
    else cursor.setBlockFormat(left);
    if (p % kListEvery == 0) {
      if (list) list->add(cursor.block());
      else list = cursor.createList(QTextListFormat::ListDecimal);
    }
    if (p % kTabEvery == 0) cursor.insertText("\t");
    cursor.insertText(QString::fromStdString(ParagraphText(p)), formats[p % 6]);
    if (p % kPictureEvery == 0) cursor.insertImage("pic");
    if (p % kFootnoteEvery == 0) {
      cursor.insertText(QString::number(notes.size() + 1));
      notes << QString("Footnote of paragraph %1.").arg(p);
    }
  }
  for (const QString& n : notes) {
    cursor.insertBlock(left);
    cursor.insertText(n, formats[0]);
  }
}

QImage PageImage() {
  QImage image(794, 1123, QImage::Format_ARGB32_Premultiplied);
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  return image;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

int RunLayout(const std::string& zvf, QImage& page) {
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  TMemoryStream ms;
  ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
  ms.SetPosition(0);
  if (!LoadNote(host, ms)) return -1;
  TZVDocumentLayout layout(host);
  auto fonts = NewZVQtFontCache();
  {
    TZVQtCanvas measuring(nullptr, fonts);
    layout.Format(measuring);
  }
  TZVPaintOptions options;
  for (int p = 0; p < layout.PageCount(); ++p) {
    page.fill(Qt::white);
    QPainter painter(&page);
    TZVQtCanvas canvas(&painter, fonts);
    layout.PaintPage(p, canvas, options);
  }
  return layout.PageCount();
}

int RunPeer(QImage& page) {
  QTextDocument doc;
  doc.setDocumentMargin(38);
  doc.setPageSize(QSizeF(794, 1123));
  FillPeer(doc);
  const int pages = doc.pageCount(); // lays the document out
  for (int p = 0; p < pages; ++p) {
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.translate(0, -p * 1123.0);
    doc.drawContents(&painter, QRectF(0, p * 1123.0, 794, 1123));
  }
  return pages;
}

void BM_PagedLayoutVsQTextDocument(benchmark::State& state) {
  InitializeDocumentLayout(); // the model and the cells' layout hooks, as the viewer starts
  TZVStyle sheet;
  const std::string zvf = MakeNote(sheet);
  QImage page = PageImage();
  double ours = 0, peer = 0;
  int ourPages = 0, peerPages = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ourPages = RunLayout(zvf, page);
    ours += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    peerPages = RunPeer(page);
    peer += Seconds(t0);
  }
  if (ourPages < 0) state.SkipWithError("the note did not load with all its pictures");
  state.counters["pages"] = ourPages;
  state.counters["peer_pages"] = peerPages;
  state.counters["layout_vs_qtextdocument_pct"] = peer > 0 ? 100.0 * ours / peer : 0;
  state.counters["zvf_bytes"] = static_cast<double>(zvf.size());
}

constexpr int kHits = 10000;
constexpr int kMoves = 10000;

// The points of the hit tests, spread over every page (x, y in the pages' column at 100 %).
std::vector<QPointF> HitPoints(int pages) {
  std::vector<QPointF> points;
  uint32_t r = 12345;
  auto next = [&r] { return r = r * 1103515245u + 12345u, (r >> 8) & 0xFFFFFF; };
  for (int i = 0; i < kHits; ++i)
    points.emplace_back(next() % 794, next() % (static_cast<uint32_t>(pages) * 1123u));
  return points;
}

constexpr TZVCaretMove kOurMoves[] = {zvcmRight, zvcmRight, zvcmDown, zvcmWordRight, zvcmDown,
                                      zvcmLineEnd, zvcmLeft, zvcmUp, zvcmLineStart, zvcmDown};
constexpr QTextCursor::MoveOperation kPeerMoves[] = {
    QTextCursor::NextCharacter, QTextCursor::NextCharacter, QTextCursor::Down, QTextCursor::NextWord,
    QTextCursor::Down, QTextCursor::EndOfLine, QTextCursor::PreviousCharacter, QTextCursor::Up,
    QTextCursor::StartOfLine, QTextCursor::Down};

void BM_PagedCaretVsQTextCursor(benchmark::State& state) {
  InitializeDocumentLayout();
  TZVStyle sheet;
  const std::string zvf = MakeNote(sheet);
  TZVStyle viewSheet;
  TCustomZevoVeve host;
  host.SetStyle(&viewSheet);
  host.Options() |= zvoAllowSelection;
  TMemoryStream ms;
  ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
  ms.SetPosition(0);
  if (!LoadNote(host, ms)) {
    state.SkipWithError("the note did not load with all its pictures");
    return;
  }
  TZVDocumentLayout layout(host);
  TZVQtCanvas measuring(nullptr, NewZVQtFontCache());
  layout.Format(measuring);
  QTextDocument peerDoc;
  peerDoc.setDocumentMargin(38);
  peerDoc.setPageSize(QSizeF(794, 1123));
  FillPeer(peerDoc);
  const int peerPages = peerDoc.pageCount();
  const std::vector<QPointF> points = HitPoints(layout.PageCount());
  double ours = 0, peer = 0;
  size_t ourText = 0, peerText = 0;
  int64_t sink = 0, ourLinear = 0, peerPosition = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      TZVCaretGeometry geometry(layout, host, measuring);
      TZVSelection selection(host.Data());
      for (const QPointF& p : points) {
        const TZVCaretPos pos = geometry.HitTest(static_cast<int>(p.x()), static_cast<int>(p.y()));
        sink += pos.Item + pos.Offs;
      }
      TZVCaretPos pos = DocStart(host.Data());
      int x = -1;
      for (int i = 0; i < kMoves; ++i) pos = geometry.Move(pos, kOurMoves[i % 10], x, 1000);
      ourLinear = LinearPosition(host.Data(), pos);
      selection.SelectAll();
      ourText = SelectedText(selection).size();
    }
    ours += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    {
      QAbstractTextDocumentLayout* l = peerDoc.documentLayout();
      for (const QPointF& p : points) sink += l->hitTest(p, Qt::FuzzyHit);
      QTextCursor cursor(&peerDoc);
      for (int i = 0; i < kMoves; ++i) cursor.movePosition(kPeerMoves[i % 10]);
      peerPosition = cursor.position();
      QTextCursor all(&peerDoc);
      all.select(QTextCursor::Document);
      peerText = static_cast<size_t>(all.selectedText().size());
    }
    peer += Seconds(t0);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["pages"] = layout.PageCount();
  state.counters["peer_pages"] = peerPages;
  state.counters["selected_chars"] = static_cast<double>(ourText);
  state.counters["peer_selected_chars"] = static_cast<double>(peerText);
  // Where the moves ended (characters from the start): both walked about as far.
  state.counters["caret_end"] = static_cast<double>(ourLinear);
  state.counters["peer_caret_end"] = static_cast<double>(peerPosition);
  state.counters["caret_vs_qtextcursor_pct"] = peer > 0 ? 100.0 * ours / peer : 0;
}

// --- typing -------------------------------------------------------------------------------------------------
// Typing one character into the middle of the same 100-page note and formatting its paragraph again (the
// editor's insertion, then the layout's re-format of the changed paragraphs and its pagination), 200
// characters in a row; the peer inserts the same character with QTextCursor::insertText into a
// QTextDocument of the same content at the same paragraph and brings its layout up to date (pageCount).
// What the peer does differently: QTextDocument keeps its text in a piece table and re-lays out only the
// changed block on the next layout request, without undo records of items; it cuts pages by clipping its
// one flow, where ours cuts the changed lines into pages again (bands, footnote areas, keep-together
// rules) after every character. Counter: "typing_vs_qtextcursor_pct".
constexpr int kTyped = 200;

void BM_PagedTypingVsQTextCursor(benchmark::State& state) {
  InitializeDocumentLayout();
  TZVStyle sheet;
  const std::string zvf = MakeNote(sheet);
  double ours = 0, peer = 0;
  int pages = 0, peerPages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TZVStyle viewSheet;
    TCustomZevoVeve host;
    host.SetStyle(&viewSheet);
    host.Options() |= zvoAllowSelection;
    TMemoryStream ms;
    ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
    ms.SetPosition(0);
    if (!LoadNote(host, ms)) {
      state.SkipWithError("the note did not load with all its pictures");
      return;
    }
    TZVDocumentLayout layout(host);
    TZVQtCanvas measuring(nullptr, NewZVQtFontCache());
    layout.Format(measuring);
    TZVSelection selection(host.Data());
    TZVEditor editor(selection);
    // The middle of the paragraph halfway through the note.
    TZevoVeveZVData& doc = host.Data();
    int item = doc.ItemCount() / 2;
    while (item < doc.ItemCount() && !(doc.ItemObjectAt(item)->IsTextItem() && doc.ItemTextLengthAt(item) > 40)) ++item;
    selection.SetCaret({&doc, item, 20}, false);
    QTextDocument peerDoc;
    peerDoc.setDocumentMargin(38);
    peerDoc.setPageSize(QSizeF(794, 1123));
    FillPeer(peerDoc);
    peerPages = peerDoc.pageCount();
    QTextCursor cursor(peerDoc.findBlockByNumber(peerDoc.blockCount() / 2));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 19);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTyped; ++i) {
      editor.TypeText(u"x");
      TZVEditChange change;
      const bool changed = editor.TakeChange(change);
      layout.Reformat(measuring, changed ? &change : nullptr);
    }
    ours += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTyped; ++i) {
      cursor.insertText(QStringLiteral("x"));
      peerPages = peerDoc.pageCount(); // the layout brought up to date
    }
    peer += Seconds(t0);
    pages = layout.PageCount();
  }
  state.counters["pages"] = pages;
  state.counters["peer_pages"] = peerPages;
  state.counters["typing_vs_qtextcursor_pct"] = peer > 0 ? 100.0 * ours / peer : 0;
}

// --- in-note search ---
// The note laid out once; per iteration the search bar's first find: the old frames cleared and a text
// met 23,100 times framed everywhere (MarkAll), a find downwards from the start through the document's
// text search, and the page that shows the match painted with its frames. The peer: QTextDocument::find
// over the same content, run from the start to the end (no frames, no painting). What the peer does
// differently: it searches each block's text where it lies in its piece table and stops at each match
// with a cursor; ours walks items and cells, upper-cases each item's text once, and keeps a painter
// object for each occurrence, then paints one page. Counters: "frames", "peer_matches" and
// "search_vs_qtextdocument_find_pct" (ours as a share of the peer's time; the goal is at most 200).
void BM_InNoteSearchVsQTextDocumentFind(benchmark::State& state) {
  InitializeDocumentLayout();
  TZVStyle sheet;
  const std::string zvf = MakeNote(sheet);
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  TMemoryStream note;
  note.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
  if (note.SetPosition(0); !LoadNote(host, note)) return state.SkipWithError("the note did not load with all its pictures");
  TZVDocumentLayout layout(host);
  auto fonts = NewZVQtFontCache();
  TZVQtCanvas measuring(nullptr, fonts);
  layout.Format(measuring);
  TZVCaretGeometry geometry(layout, host, measuring);
  TZVInteractiveLooks looks;
  TZVPaintOptions options;
  options.Looks = &looks;
  QTextDocument peer;
  FillPeer(peer);
  QImage page = PageImage();
  const UnicodeString text = u"th";
  double ours = 0, theirs = 0;
  int frames = 0, peerMatches = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ClearMarks(&host.Data());
    frames = MarkAll(&host.Data(), text, 0x0000FF, false, false);
    TZVCaretPos first, last;
    TZVRect caret;
    if (!SearchDocumentText(host.Data(), text, zvsDown | zvsFromStart | zvsMultiItem, {}, first, last) ||
        !geometry.CaretRect(first, caret)) {
      state.SkipWithError("no match");
      return;
    }
    page.fill(Qt::white);
    {
      QPainter painter(&page);
      TZVQtCanvas canvas(&painter, fonts);
      layout.PaintPage(caret.Top / std::max(1, geometry.PageHeight()), canvas, options);
    }
    ours += Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    peerMatches = 0;
    for (QTextCursor c = peer.find(ToQString(text)); !c.isNull(); c = peer.find(ToQString(text), c)) ++peerMatches;
    theirs += Seconds(t0);
  }
  state.counters["frames"] = frames;
  state.counters["peer_matches"] = peerMatches;
  state.counters["search_vs_qtextdocument_find_pct"] = theirs > 0 ? 100.0 * ours / theirs : 0;
}

// --- the first page of a long note ---

constexpr int kLongParagraphs = 33000;
constexpr int kLongListEvery = 4;
constexpr int kLongTableEvery = 100;
constexpr int kLongTableRows = 12;
constexpr int kLongPictureEvery = 1000;

// The long note as a knowledge base holds it: binary ZVF with its text, paragraph and list styles.
std::vector<uint8_t> MakeLongNote() {
  TZVStyle sheet;
  TZVListInfo* list = sheet.ListStyles()->AddStyle();
  for (int l = 0; l < 2; ++l) {
    TZVListLevel* level = list->Levels()->AddLevel();
    level->ListType = l ? zvlstLowerAlpha : zvlstDecimal;
    level->FormatString = l ? u"%0:s.%1:s)" : u"%0:s.";
  }
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveBinary | zvfoSaveTextStyles | zvfoSaveParaStyles;
  for (int p = 0; p < kLongParagraphs; ++p) {
    if (p % kLongTableEvery == kLongTableEvery / 2) {
      auto table = std::make_unique<TZVTableItemInfo>(kLongTableRows, 4, &doc);
      for (int r = 0; r < kLongTableRows; ++r)
        for (int c = 0; c < 4; ++c)
          if (TZVTableCellData* cell = table->GetCells(r, c))
            cell->SetItemUnicodeTextAt(0, u"Row " + Utf8ToUtf16(std::to_string(r)) + u" cell " +
                                              Utf8ToUtf16(std::to_string(c)));
      table->ParaNo = 0;
      doc.AppendItemObject({}, std::move(table));
    }
    int para = p % 2;
    if (p % kLongListEvery == 0) {
      doc.SetListMarker(-1, 0, (p / kLongListEvery) % 3 == 2 ? 1 : 0, 1, para, false);
      para = -1;
    }
    if (p % kTabEvery == 0) {
      auto tab = std::make_unique<TZVTabItemInfo>(&doc);
      tab->ParaNo = para;
      doc.AppendItemObject({}, std::move(tab));
      para = -1;
    }
    doc.AppendTextItem(ParagraphText(p), p % 6, para);
    if (p % kLongPictureEvery == 0)
      doc.AppendItemObject({}, std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), Picture(160, 90)));
    if (p % kFootnoteEvery == 0) {
      auto note = std::make_unique<TZVFootnoteItemInfo>(&doc, 0, 1, false);
      note->Document->AppendTextItem("Footnote of paragraph " + std::to_string(p) + ".", 0, 0);
      note->ParaNo = -1;
      doc.AppendItemObject({}, std::move(note));
    }
  }
  NormalizeDocument(doc, 0, true);
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  return ms.ToBytes();
}

// A knowledge base of one folder holding the long note (ID 2).
struct TLongNoteFile {
  std::filesystem::path Dir;
  std::string Path;
  TLongNoteFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrlong-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    Path = (Dir / "long.qzr").string();
    TKBWriter writer(Path, {});
    TKBNode folder;
    folder.ID = 1;
    folder.Name = u"Folder";
    writer.AddNode(folder);
    TKBNode note;
    note.ID = 2;
    note.ParentID = 1;
    note.Typ = kbnNote;
    note.Name = u"Long note";
    note.HasText = true;
    note.Text = MakeLongNote();
    writer.AddNode(note);
    writer.Finish();
  }
  ~TLongNoteFile() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

// The viewer's main window shown offscreen with the long note's file open (Main is null when it did not open).
struct TLongNoteViewer {
  TProgramUnits Units;
  THeadlessUIServices Ui;
  TUIServicesScope Scope{Ui};
  std::unique_ptr<TMainForm> Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
  explicit TLongNoteViewer(const std::string& path) {
    Main->resize(1000, 1200);
    Main->show();
    if (!Main->FileForm->OpenFile(Utf8ToUtf16(path), u"0", {})) Main.reset();
  }
};

void BM_LongNoteFirstPageVsWhole(benchmark::State& state) {
  static const TLongNoteFile file;
  TLongNoteViewer viewer(file.Path);
  std::unique_ptr<TMainForm>& main = viewer.Main;
  if (!main) return state.SkipWithError("the file did not open");
  TSZevoVeveEdit& view = *main->EditForm->SZViewEdit;
  // One side: the note shown from the focus change to its first page painted; its CPU seconds.
  auto show = [&](bool inSteps, double& peak) {
    main->ShowNode(UnicodeString());
    view.FormatInSteps = inSteps;
    TrimAndResetPeak();
    const double t0 = ProcessCpuSeconds();
    main->ShowNode(u"2");
    view.viewport()->repaint();
    const double t = ProcessCpuSeconds() - t0;
    peak = PeakMB();
    return t;
  };
  double stepped = 0, whole = 0, peakStepped = 0, peakWhole = 0;
  int pages = 0;
  for (auto _ : state) {
    stepped += show(true, peakStepped);
    whole += show(false, peakWhole);
    pages = view.PageCount();
  }
  view.FormatInSteps = true;
  main.reset();
  state.counters["pages"] = pages;
  state.counters["first_page_cpu_ms"] = 1000 * stepped / double(state.iterations());
  state.counters["whole_cpu_ms"] = 1000 * whole / double(state.iterations());
  state.counters["peak_mb"] = peakStepped;
  state.counters["whole_peak_mb"] = peakWhole;
}

// The same first page as a user meets it: a process of its own (this program started again) that sets up
// the viewer, opens the file, shows the note and paints its first page, then reports the CPU time it used
// from its start (the program's start-up included) and its peak resident memory.
int ShowLongNoteInThisProcess(const std::string& path) {
  TLongNoteViewer viewer(path);
  TMainForm* main = viewer.Main.get();
  if (!main) return 1;
  main->ShowNode(u"2");
  main->EditForm->SZViewEdit->viewport()->repaint();
  const double seconds = ProcessCpuSeconds();
  // The peak of this program's own memory: getrusage's figure may carry the starting process's over the exec.
  std::printf("count 1 seconds %.6f peak_kb %ld\n", seconds, qzrbench::PeakKB());
  std::fflush(stdout);
  return 0;
}

void BM_LongNoteFirstPageProcess(benchmark::State& state) {
  static const TLongNoteFile file;
  double seconds = 0;
  long peak = 0;
  for (auto _ : state) {
    const qzrbench::TChildReport r = qzrbench::RunChild("--show-long-note '" + file.Path + "'");
    if (r.Count < 0) return state.SkipWithError("the child failed");
    seconds += r.Seconds;
    peak = std::max(peak, r.PeakKB);
  }
  state.counters["process_cpu_ms"] = 1000 * seconds / double(state.iterations());
  state.counters["peak_mb"] = double(peak) / 1024.0;
}

// Tables nested 400 deep in RTF, a 1 x 1 table at each level whose cell holds the next level's table and
// then "tK", imported as the viewer imports RTF, as ZVF.
std::string DeepTablesNote() {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard before\\par";
  for (int d = 400; d >= 2; --d)
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " t" + std::to_string(d) +
           "\\nestcell{\\*\\nesttableprops\\trowd\\cellx2000\\nestrow}";
  rtf += "\\pard\\intbl\\itap1 t1\\cell\\trowd\\cellx2000\\row\\pard after\\par}";
  TZVStyle sheet;
  TCustomZevoVeve importer;
  importer.SetStyle(&sheet);
  importer.SetRTFReadProperties(NewViewerRTFReaderProperties());
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qzr-bench-deep-" + std::to_string(getpid()) + ".rtf");
  std::ofstream(file, std::ios::binary) << rtf;
  const int read = importer.Data().RTFLoadFile(Utf8ToUtf16(file.string()));
  std::error_code error;
  std::filesystem::remove(file, error);
  if (read != rtf_rr_Ok) return {};
  importer.Data().ZVFOptions = zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveBinary;
  TMemoryStream ms;
  TColor color = clNone;
  if (!ZVFSaveStream(importer.Data(), ms, false, true, nullptr, nullptr, color)) return {};
  std::string bytes(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  ms.ReadBuffer(bytes.data(), ms.GetSize());
  return bytes;
}

bool ShowInView(TSZevoVeveEdit& view, const std::string& zvf) {
  TMemoryStream ms;
  ms.WriteBuffer(zvf.data(), static_cast<int64_t>(zvf.size()));
  ms.SetPosition(0);
  if (!view.LoadZVFFromStream(ms)) return false;
  view.Format();
  return view.PageCount() > 0;
}

void BM_PrintVsLayoutAndDraw(benchmark::State& state) {
  InitializeDocumentLayout();
  TZVStyle sheet;
  const std::string zvf = state.range(0) == 0 ? DeepTablesNote() : MakeNote(sheet);
  if (zvf.empty()) {
    state.SkipWithError("the note could not be made");
    return;
  }
  const std::string pdf = (std::filesystem::temp_directory_path() / ("qzr-bench-print-" + std::to_string(getpid()) + ".pdf")).string();
  QImage page = PageImage();
  double print = 0, peer = 0, printPeak = 0, peerPeak = 0;
  int pages = 0;
  bool ok = true;
  for (auto _ : state) {
    {
      TrimAndResetPeak();
      const double t0 = ProcessCpuSeconds();
      TSZevoVeveEdit view;
      ok = ok && ShowInView(view, zvf);
      for (int p = 0; ok && p < view.PageCount(); ++p) {
        page.fill(Qt::white);
        QPainter painter(&page);
        TZVQtCanvas canvas(&painter);
        view.Layout().PaintPage(p, canvas, {});
      }
      pages = view.PageCount();
      peer += ProcessCpuSeconds() - t0;
      peerPeak = std::max(peerPeak, PeakMB());
    }
    {
      TrimAndResetPeak();
      const double t0 = ProcessCpuSeconds();
      TSZevoVeveEdit view;
      ok = ok && ShowInView(view, zvf);
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      ok = ok && view.Print(printer, 1, view.PageCount());
      print += ProcessCpuSeconds() - t0;
      printPeak = std::max(printPeak, PeakMB());
    }
  }
  if (!ok) state.SkipWithError("the note did not show or print");
  const double n = static_cast<double>(state.iterations());
  state.counters["print_cpu_ms"] = 1000 * print / n;
  state.counters["layout_draw_cpu_ms"] = 1000 * peer / n;
  state.counters["print_peak_mb"] = printPeak;
  state.counters["layout_draw_peak_mb"] = peerPeak;
  state.counters["print_vs_layout_draw_pct"] = peer > 0 ? 100.0 * print / peer : 0;
  state.counters["pages"] = pages;
  std::error_code error;
  state.counters["pdf_kb"] = static_cast<double>(std::filesystem::file_size(pdf, error)) / 1024.0;
  std::filesystem::remove(pdf, error);
}

} // namespace

BENCHMARK(BM_PrintVsLayoutAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongNoteFirstPageProcess)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongNoteFirstPageVsWhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InNoteSearchVsQTextDocumentFind)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PagedLayoutVsQTextDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagedCaretVsQTextCursor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PagedTypingVsQTextCursor)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--show-long-note") return ShowLongNoteInThisProcess(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
