// The caret and selection model on the recording canvas (fixed-width characters): whole-character steps
// (ICU's grapheme clusters and Python's code-page codecs as oracles), keyboard walks through paragraphs and
// table cells, hit tests, selected text, linear positions, checkpoints, ZVF of a selection read back, and
// bad input.
#include "document/layout/ZVCaret.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVSelection.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVNote.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "tests/support/PaintedText.h"
#include "tests/support/ShownText.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <unicode/ubrk.h>

#include <random>
#include <regex>
#include <set>

using namespace qzr;

namespace {

class CaretTest : public ::testing::Test {
protected:
  CaretTest() {
    InitializeDocumentLayout();
    host.SetStyle(&sheet);
    host.Options() |= zvoAllowSelection;
    layout.SetPageSetup({300, 200, 10, 10, 10, 10});
  }
  ~CaretTest() override { FinalizeDocumentLayout(); }
  TZevoVeveZVData& Doc() { return host.Data(); }
  void Para(const std::u16string& text, bool continues = false) {
    Doc().AppendUnicodeTextItem(text, 0, 0);
    if (continues) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  }
  // A table of cells "r<row>c<col> words" after the paragraphs so far.
  TZVTableItemInfo* Table(int rows, int cols) {
    auto t = TZVTableItemInfo::CreateWithSize(rows, cols, &Doc());
    TZVTableItemInfo* table = t.get();
    table->ForEachCell([](TZVTableCellData& cell, int r, int c) {
      cell.ClearItems();
      cell.AppendUnicodeTextItem(u"r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)) + u" words", 0, 0);
    });
    Doc().AppendItemObject({}, std::move(t));
    return table;
  }
  void Format() {
    layout.Format(canvas);
    ASSERT_EQ(layout.Verify(), "");
    geometry.Reset();
  }
  // Every place a walk to the right meets, from the document's start.
  std::vector<TZVCaretPos> Walk(bool right) {
    std::vector<TZVCaretPos> out;
    TZVCaretPos p = right ? DocStart(Doc()) : DocEnd(Doc());
    int x = -1;
    for (int guard = 0; guard < 100000; ++guard) {
      out.push_back(p);
      const TZVCaretPos next = geometry.Move(p, right ? zvcmRight : zvcmLeft, x, 0);
      if (next == p) break;
      p = next;
    }
    return out;
  }

  TZVStyle sheet;
  TCustomZevoVeve host;
  TZVDocumentLayout layout{host};
  TZVRecordingCanvas canvas;
  TZVCaretGeometry geometry{layout, host, canvas};
};

// ICU's grapheme boundaries of a text (0-based indexes, the end included).
std::vector<int> Clusters(const std::u16string& s) {
  std::vector<int> out;
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()), &err);
  for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) out.push_back(b);
  ubrk_close(it);
  return out;
}

} // namespace

TEST_F(CaretTest, StepsOverWholeCharactersInEveryEncoding) {
  // UTF-16: a surrogate pair, a letter with a combining accent, a flag of two regional indicators.
  const std::u16string wide = u"a\U0001F600e\u0301\U0001F1EB\U0001F1F7z";
  Para(wide);
  // 8-bit double-byte text: the bytes Python's codecs give for these characters in each code page.
  struct TDbcs {
    uint8_t Charset;
    std::string Bytes;     // "x" + two double-byte characters + "y"
    std::vector<int> Offs; // the offsets a walk meets
  };
  const TDbcs dbcs[] = {
      {128, "x\x93\xfa\x96\x7ey", {1, 2, 4, 6, 7}},   // cp932: 日本 (trail byte 0x7E)
      {134, "x\xc4\xe3\xba\xc3y", {1, 2, 4, 6, 7}},   // cp936: 你好
      {129, "x\xc7\xd1\xb1\xdby", {1, 2, 4, 6, 7}},   // cp949: 한국
      {136, "x\xa4\xa4\xa4\xe5y", {1, 2, 4, 6, 7}},   // cp950: 中文
  };
  for (const TDbcs& d : dbcs) {
    auto* f = static_cast<TFontInfo*>(sheet.TextStyles()->Add());
    f->Charset = d.Charset;
    f->Unicode = false;
    Doc().AppendTextItem(d.Bytes, sheet.TextStyles()->Count() - 1, 0);
  }
  NormalizeDocument(Doc(), 0, true);
  Format();
  // UTF-16 forward and back against ICU.
  std::vector<int> expected;
  for (int b : Clusters(wide)) expected.push_back(b + 1);
  std::vector<int> forward{1}, backward{static_cast<int>(wide.size()) + 1};
  for (int o = 1; o <= static_cast<int>(wide.size());) forward.push_back(o = NextCharPos(Doc(), 0, o));
  for (int o = static_cast<int>(wide.size()) + 1; o > 1;) backward.insert(backward.begin(), o = PrevCharPos(Doc(), 0, o));
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
  for (int i = 0; i < 4; ++i) {
    const int item = i + 1;
    std::vector<int> walk{1};
    for (int o = 1; o < Doc().CaretOffsetAfter(item);) walk.push_back(o = NextCharPos(Doc(), item, o));
    EXPECT_EQ(walk, dbcs[i].Offs) << "charset " << int(dbcs[i].Charset);
    std::vector<int> back{Doc().CaretOffsetAfter(item)};
    for (int o = Doc().CaretOffsetAfter(item); o > 1;) back.insert(back.begin(), o = PrevCharPos(Doc(), item, o));
    EXPECT_EQ(back, dbcs[i].Offs);
    // The decoded text has one unit a character: offsets map onto it and back.
    EXPECT_EQ(TextIndexOfOffset(Doc(), item, 4), 2);
    EXPECT_EQ(OffsetOfTextIndex(Doc(), item, 2), 4);
    // A clamped position never stands inside a character.
    EXPECT_EQ(ClampPos({&Doc(), item, 3}).Offs, 2);
  }
}

// A long item is stepped through a stretch of its text round the caret, never decoded whole at each step:
// the steps still meet ICU's boundaries over the whole text, where clusters stand at a stretch's edge and
// where a run of regional indicators, paired from its start, is longer than a stretch.
TEST_F(CaretTest, StepsInALongItemMeetTheBoundariesOfTheWholeText) {
  std::u16string text;
  for (int i = 0; i < 300; ++i) text += u"ab ";
  for (int i = 0; i < 150; ++i) text += u"\U0001F1EB"; // 300 units of regional indicators
  text += u"x e\u0301\u0302\u0303 \r\n";
  for (int i = 0; i < 250; ++i) text += i % 7 ? u"q" : u"\U0001F600";
  for (int i = 0; i < 100; ++i) text += u"\u1100\u1161\u11A8 k\u0308 "; // Hangul syllables of jamo
  ASSERT_GT(text.size(), 2000u);
  Para(text);
  Format();
  std::vector<int> expected;
  for (int b : Clusters(text)) expected.push_back(b + 1);
  const int end = static_cast<int>(text.size()) + 1;
  std::vector<int> forward{1}, backward{end};
  for (int o = 1; o < end;) forward.push_back(o = NextCharPos(Doc(), 0, o));
  for (int o = end; o > 1;) backward.insert(backward.begin(), o = PrevCharPos(Doc(), 0, o));
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
  // Each offset clamps onto a boundary at or before it.
  const std::set<int> boundaries(expected.begin(), expected.end());
  for (int o = 1; o <= end; ++o) {
    const int at = ClampPos({&Doc(), 0, o}).Offs;
    ASSERT_TRUE(boundaries.count(at) && at <= o) << "offset " << o << " clamps to " << at;
  }
  // Word moves over the whole item end where a walk of steps would.
  TZVCaretPos p = DocStart(Doc());
  int words = 0;
  while (WordRight(p)) ++words;
  EXPECT_EQ(p, DocEnd(Doc()));
  EXPECT_GT(words, 300);
}

TEST_F(CaretTest, KeyboardWalksMeetEveryPlaceOnceEachWay) {
  Para(u"First paragraph with words");
  Para(u" and a second item", true);
  auto tab = std::make_unique<TZVTabItemInfo>(&Doc());
  Doc().AppendItemObject({}, std::move(tab));
  Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  Para(u"x\U0001F600y", true);
  TZVTableItemInfo* table = Table(2, 2);
  Para(u"After the table");
  NormalizeDocument(Doc(), 0, true);
  Format();
  const std::vector<TZVCaretPos> right = Walk(true), left = Walk(false);
  // The places, found independently: each cluster boundary of each item, the start of an item only where a
  // line starts (else it is the end of the item before), the table's cells between its two sides.
  std::vector<TZVCaretPos> expected;
  std::function<void(TCustomZVFormattedData&)> places = [&](TCustomZVFormattedData& d) {
    for (int i = 0; i < d.ItemCount(); ++i) {
      TCustomZVItemInfo* item = d.ItemObjectAt(i);
      const bool start = i == 0 || d.StartsNewLine(i);
      if (item->IsTextItem()) {
        for (int b : Clusters(d.ItemTextAt(i)))
          if (b > 0 || start) expected.push_back({&d, i, b + 1});
      } else {
        if (start) expected.push_back({&d, i, 0});
        if (auto* t = dynamic_cast<TZVTableItemInfo*>(item))
          t->ForEachCell([&](TZVTableCellData& cell, int, int) { places(cell); });
        expected.push_back({&d, i, 1});
      }
    }
  };
  places(Doc());
  EXPECT_EQ(right, expected);
  std::vector<TZVCaretPos> reversed(left.rbegin(), left.rend());
  EXPECT_EQ(reversed, expected);
  std::set<std::tuple<void*, int, int>> distinct;
  for (const TZVCaretPos& p : right) distinct.insert({p.Doc, p.Item, p.Offs});
  EXPECT_EQ(distinct.size(), right.size());
  // Linear positions: one number each, in walk order, and setting one puts the caret back.
  int64_t last = -1;
  for (const TZVCaretPos& p : right) {
    const int64_t n = LinearPosition(Doc(), p);
    EXPECT_GT(n, last);
    last = n;
    EXPECT_EQ(PositionOfLinear(Doc(), n), p) << n;
  }
  EXPECT_EQ(PositionOfLinear(Doc(), -5), DocStart(Doc()));
  EXPECT_EQ(PositionOfLinear(Doc(), INT64_MAX), DocEnd(Doc()));
  // Tab moves between cells and stops in the last one.
  int x = -1;
  TZVCaretPos p = DocStart(*CellDoc(*table, 0, 0));
  for (int i = 0; i < 5; ++i) p = geometry.Move(p, zvcmNextCell, x, 0);
  EXPECT_EQ(p.Doc, CellDoc(*table, 1, 1));
  p = geometry.Move(p, zvcmPrevCell, x, 0);
  EXPECT_EQ(p.Doc, CellDoc(*table, 1, 0));
  // Words: Ctrl+Right from the start stops at each word's start.
  TZVCaretPos w = DocStart(Doc());
  std::vector<int> starts;
  while (w.Item == 0 && WordRight(w)) starts.push_back(w.Offs);
  EXPECT_EQ(starts, (std::vector<int>{7, 17, 22, 28, 32, 34, 41, 45, 1})); // the two texts joined; then the tab
}

TEST_F(CaretTest, HitTestsAndCaretRectanglesAgree) {
  Para(u"Clicks land on the nearest boundary of each character on lines that wrap at this narrow width");
  Table(2, 2);
  Para(u"end");
  NormalizeDocument(Doc(), 0, true);
  Format();
  sheet.ApplyTextStyle(canvas, 0);
  const int w = canvas.TextExtent(u"x").cx;
  ASSERT_GT(w, 1);
  // Every place of the walk: its caret rectangle's left edge, a little right of it, hits it again.
  for (const TZVCaretPos& p : Walk(true)) {
    TZVRect r;
    ASSERT_TRUE(geometry.CaretRect(p, r));
    if (!p.Doc->ItemObjectAt(p.Item)->IsTextItem()) continue;
    // (Right of an item's end may already be the next cell.)
    const bool end = p.Offs == p.Doc->CaretOffsetAfter(p.Item);
    const TZVCaretPos hit = geometry.HitTest(r.Left + (end ? 0 : w / 3), r.Top + 1);
    EXPECT_EQ(hit, p) << r.Left << "," << r.Top;
  }
  // Beside and between pages, far away, negative: the nearest place, never a throw.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-1000, -1000}, {100000, 5}, {5, 100000000}, {INT32_MIN, INT32_MAX},
                                                       {150, 195}, {150, 199}, {150, 201}}) {
    const TZVCaretPos p = geometry.HitTest(x, y);
    EXPECT_EQ(ClampPos(p), p);
  }
}

TEST_F(CaretTest, RotatedCellsAreHitAndPlacedThroughTheirTurn) {
  TZVTableItemInfo* table = Table(4, 1);
  const TZVDocRotation turns[] = {zvrotNone, zvrot90, zvrot180, zvrot270};
  for (int r = 0; r < 4; ++r) {
    table->GetCells(r, 0)->Rotation = turns[r];
    table->GetCells(r, 0)->BestHeight = 90;
  }
  NormalizeDocument(Doc(), 0, true);
  layout.SetPageSetup({300, 600, 10, 10, 10, 10});
  Format();
  sheet.ApplyTextStyle(canvas, 0);
  const int w = canvas.TextExtent(u"x").cx;
  ASSERT_GT(w, 2);
  // The painter's oracle: the canvas turn recorded before each turned cell's text, and the text's point.
  TZVRecordingCanvas painted;
  layout.PaintPage(0, painted, {});
  const std::regex rotate("Rotate (\\d) (-?\\d+),(-?\\d+)"), text("TextOut(Adv)? (-?\\d+),(-?\\d+) r(\\d)c0.*");
  struct TTurn {
    int Q = 0, X = 0, Y = 0;
  } turn[4];
  int tx[4] = {}, ty[4] = {}, pending = 0;
  std::smatch m;
  for (const std::string& call : painted.Calls()) {
    if (std::regex_match(call, m, rotate)) pending = std::stoi(m[1]);
    if (pending && std::regex_match(call, m, rotate)) turn[pending] = {pending, std::stoi(m[2]), std::stoi(m[3])};
    if (std::regex_match(call, m, text)) {
      const int r = std::stoi(m[4]);
      tx[r] = std::stoi(m[2]);
      ty[r] = std::stoi(m[3]);
      pending = 0;
    }
  }
  for (int r = 1; r < 4; ++r) {
    ASSERT_EQ(turn[r].Q, r) << "cell " << r << " is painted turned";
    TCustomZVFormattedData& cell = *CellDoc(*table, r, 0);
    // Where the canvas turn shows the start of the cell's text (quarter turns counter-clockwise).
    int64_t px = tx[r], py = ty[r];
    for (int q = 0; q < r; ++q) {
      const int64_t dx = px - turn[r].X, dy = py - turn[r].Y;
      px = turn[r].X + dy;
      py = turn[r].Y - dx;
    }
    TZVRect caret;
    ASSERT_TRUE(geometry.CaretRect(DocStart(cell), caret));
    switch (r) {
    case 1: EXPECT_EQ(caret.Bottom, py); break;
    case 2: EXPECT_EQ(caret.Right, px); break;
    default: EXPECT_EQ(caret.Top, py); break;
    }
    if (r != 2) {
      EXPECT_EQ(caret.Bottom - caret.Top, 1) << "a lying caret in cell " << r;
      EXPECT_TRUE(caret.Left <= px && px <= caret.Right) << px << " in " << caret.Left << ".." << caret.Right;
    } else {
      EXPECT_TRUE(caret.Top <= py && py <= caret.Bottom);
    }
  }
  // Every place in every cell: a point a third of a character along the text from its caret hits it.
  int turnedPlaces = 0;
  for (const TZVCaretPos& p : Walk(true)) {
    TZVTableItemInfo* t;
    int row, col, item;
    TCustomZVFormattedData* container;
    if (!CellOwner(*p.Doc, t, row, col, container, item) || !p.Doc->ItemObjectAt(p.Item)->IsTextItem()) continue;
    TZVRect r;
    ASSERT_TRUE(geometry.CaretRect(p, r));
    const bool end = p.Offs == p.Doc->CaretOffsetAfter(p.Item);
    const int along = end ? 0 : w / 3;
    int x = r.Left + along, y = (r.Top + r.Bottom) / 2;
    switch (turns[row]) {
    case zvrot90: x = (r.Left + r.Right) / 2, y = r.Bottom - along; break;
    case zvrot180: x = r.Right - along; break;
    case zvrot270: x = (r.Left + r.Right) / 2, y = r.Top + along; break;
    default: break;
    }
    EXPECT_EQ(geometry.HitTest(x, y), p) << "row " << row << " at " << x << "," << y;
    turnedPlaces += row > 0;
  }
  EXPECT_GT(turnedPlaces, 20);
  // Up and down inside turned text go by its lines, and return.
  TCustomZVFormattedData& turned = *CellDoc(*table, 1, 0);
  if (turned.Lines.size() >= 2) {
    int dx = -1;
    const TZVCaretPos start{&turned, 0, 3};
    const TZVCaretPos down = geometry.Move(start, zvcmDown, dx, 0);
    EXPECT_EQ(geometry.LineOf(down), 1);
    EXPECT_EQ(geometry.Move(down, zvcmUp, dx, 0), start);
  }
}

TEST_F(CaretTest, RepeatedHeadingRowsHitTheirOwnCellsAndKeysGoAsThePageShows) {
  Para(u"before");
  TZVTableItemInfo* table = Table(14, 2);
  table->SetHeadingRowCount(1);
  table->ForEachCell([](TZVTableCellData& cell, int, int) { cell.BestHeight = 30; });
  Para(u"after");
  NormalizeDocument(Doc(), 0, true);
  Format();
  ASSERT_GE(layout.PageCount(), 3);
  const int ph = layout.PageSetup().PageHeight;
  TCustomZVFormattedData& heading = *CellDoc(*table, 0, 1);
  int checked = 0;
  for (int p = 1; p < layout.PageCount(); ++p) {
    // Each row a later page shows of its own: its cell, the caret on that page.
    for (int k = 1; k < 14; ++k) {
      int x, y;
      if (!qzrtest::FindPaintedText(layout, p, "r" + std::to_string(k) + "c1 words", x, y)) continue;
      const TZVCaretPos hit = geometry.HitTest(x + 1, p * ph + y + 1);
      EXPECT_EQ(hit.Doc, CellDoc(*table, k, 1)) << "page " << p << " row " << k;
      TZVRect r;
      ASSERT_TRUE(geometry.CaretRect(hit, r));
      EXPECT_EQ(r.Top / ph, p);
      EXPECT_NEAR(r.Top % ph, y, 3);
    }
    int x, y;
    if (!qzrtest::FindPaintedText(layout, p, "r0c1 words", x, y)) continue;
    // The repeated heading: its own cell, the caret on this page.
    const TZVCaretPos hit = geometry.HitTest(x + 1, p * ph + y + 1);
    ASSERT_EQ(hit.Doc, &heading) << "page " << p;
    EXPECT_EQ(hit.Item, 0);
    TZVRect r;
    ASSERT_TRUE(geometry.CaretRect(hit, r));
    EXPECT_EQ(r.Top / ph, p);
    EXPECT_NEAR(r.Left, x, 1);
    // Down into the first row the page shows of its own, up again into the heading on this page.
    int dx = -1;
    TZVCaretPos down = hit;
    for (int guard = 0; guard < 5 && down.Doc == &heading; ++guard) {
      down = geometry.Move(down, zvcmDown, dx, 0);
      ASSERT_TRUE(geometry.CaretRect(down, r));
      EXPECT_EQ(r.Top / ph, p);
    }
    int row = -1;
    for (int k = 1; k < 14; ++k)
      if (down.Doc == CellDoc(*table, k, 1)) row = k;
    ASSERT_GT(row, 1) << "page " << p;
    int bx, by;
    ASSERT_TRUE(qzrtest::FindPaintedText(layout, p, "r" + std::to_string(row) + "c1 words", bx, by));
    ASSERT_TRUE(geometry.CaretRect(down, r));
    EXPECT_EQ(r.Top / ph, p);
    EXPECT_LT(by, y + 60) << "the first own row under the heading";
    const TZVCaretPos up = geometry.Move(down, zvcmUp, dx, 0);
    EXPECT_EQ(up.Doc, &heading);
    ASSERT_TRUE(geometry.CaretRect(up, r));
    EXPECT_EQ(r.Top / ph, p);
    // Up from the repeated heading: the row above the part, on the page before.
    TZVCaretPos above = up;
    for (int guard = 0; guard < 5 && above.Doc == &heading; ++guard) above = geometry.Move(above, zvcmUp, dx, 0);
    EXPECT_EQ(above.Doc, CellDoc(*table, row - 1, 1));
    ASSERT_TRUE(geometry.CaretRect(above, r));
    EXPECT_EQ(r.Top / ph, p - 1);
    ++checked;
  }
  EXPECT_GT(checked, 0);
  // The heading on the first page stays the first page's; walks still meet every place once.
  int x, y;
  ASSERT_TRUE(qzrtest::FindPaintedText(layout, 0, "r0c1 words", x, y));
  const TZVCaretPos first = geometry.HitTest(x + 1, y + 1);
  EXPECT_EQ(first.Doc, &heading);
  TZVRect r;
  ASSERT_TRUE(geometry.CaretRect(first, r));
  EXPECT_EQ(r.Top / ph, 0);
  std::set<std::pair<const void*, std::pair<int, int>>> seen;
  for (const TZVCaretPos& p : Walk(true)) EXPECT_TRUE(seen.insert({p.Doc, {p.Item, p.Offs}}).second);
}

TEST_F(CaretTest, FootnoteAndEndnoteTextsAreCaretPlacesOfTheirOwn) {
  auto note = [&](std::unique_ptr<TCustomZVNoteItemInfo> n, std::initializer_list<const char16_t*> paras) {
    TZVNoteData* d = n->Document.get();
    for (const char16_t* p : paras) d->AppendUnicodeTextItem(p, 0, 0);
    Doc().AppendItemObject({}, std::move(n));
    Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
    Doc().AddSeqItemToList(Doc().CountItems() - 1);
    return d;
  };
  Para(u"body text");
  TZVNoteData* foot = note(std::make_unique<TZVFootnoteItemInfo>(&Doc(), 0, 1, false), {u"footy words", u"second"});
  Para(u"more body");
  TZVNoteData* end = note(std::make_unique<TZVEndnoteItemInfo>(&Doc(), 0, 1, false), {u"endy one", u"endy two"});
  NormalizeDocument(Doc(), 0, true);
  layout.SetPageSetup({300, 400, 10, 10, 10, 10});
  Format();
  TZVSelection selection(Doc());
  selection.OtherDocuments = [this](const TCustomZVFormattedData* d) { return layout.IsNoteText(d); };
  const struct {
    const char* painted;
    TCustomZVData* note;
    int item;
    std::u16string text; // what the note's text selects whole
  } cases[] = {{"footy words", foot, 0, u"footy words\r\nsecond"}, {"endy one", end, 0, u"endy one\r\nendy two"},
               {"endy two", end, 1, u"endy one\r\nendy two"}};
  for (const auto& k : cases) {
    int x, y;
    ASSERT_TRUE(qzrtest::FindPaintedText(layout, 0, k.painted, x, y)) << k.painted;
    // A click on the text: its note's text, at the character's boundary, the caret drawn there.
    const TZVCaretPos hit = geometry.HitTest(x + 1, y + 1);
    ASSERT_TRUE(layout.IsNoteText(hit.Doc)) << k.painted;
    EXPECT_EQ(hit.Item, k.item);
    EXPECT_EQ(hit.Doc->ItemTextAt(hit.Item), k.note->ItemTextAt(k.item));
    EXPECT_EQ(hit.Offs, 1);
    TZVRect r;
    ASSERT_TRUE(geometry.CaretRect(hit, r));
    EXPECT_EQ(r.Left, x);
    EXPECT_LE(r.Top, y + 1);
    EXPECT_GT(r.Bottom, y + 1);
    // Keys walk the note's text, every place once each way, and stay in it.
    TCustomZVFormattedData& text = *hit.Doc;
    std::vector<TZVCaretPos> right{DocStart(text)}, left{DocEnd(text)};
    int dx = -1;
    for (int guard = 0; guard < 1000; ++guard) {
      const TZVCaretPos next = geometry.Move(right.back(), zvcmRight, dx, 0);
      if (next == right.back()) break;
      right.push_back(next);
    }
    for (int guard = 0; guard < 1000; ++guard) {
      const TZVCaretPos next = geometry.Move(left.back(), zvcmLeft, dx, 0);
      if (next == left.back()) break;
      left.push_back(next);
    }
    std::reverse(left.begin(), left.end());
    EXPECT_EQ(right, left);
    for (const TZVCaretPos& p : right) {
      EXPECT_EQ(p.Doc, &text);
      ASSERT_TRUE(geometry.CaretRect(p, r));
      EXPECT_EQ(geometry.HitTest(r.Left, (r.Top + r.Bottom) / 2), p);
    }
    EXPECT_EQ(geometry.Move(DocStart(text), zvcmUp, dx, 0).Doc, &text);
    EXPECT_EQ(geometry.Move(DocEnd(text), zvcmDown, dx, 0).Doc, &text);
    // Selecting: a drag inside the text, and its whole text.
    selection.SetCaret(hit, false);
    selection.SetCaret(geometry.HitTest(x + 1, y + 1, &text), true);
    selection.SetRange(DocStart(text), DocEnd(text));
    EXPECT_EQ(SelectedText(selection), k.text);
    // A new format keeps the caret in the note's text.
    Format();
    selection.Validate();
    EXPECT_EQ(&selection.Doc(), &text);
    EXPECT_EQ(SelectedText(selection), k.text);
  }
  // Without the layout's word a note's text is not a caret place.
  selection.OtherDocuments = nullptr;
  selection.Validate();
  EXPECT_EQ(&selection.Doc(), &Doc());
  // Below the body text on a page the nearest note's text; the body still answers over its own lines.
  int bx, by;
  ASSERT_TRUE(qzrtest::FindPaintedText(layout, 0, "more body", bx, by));
  EXPECT_EQ(geometry.HitTest(bx + 1, by + 1).Doc, &Doc());
  EXPECT_TRUE(layout.IsNoteText(geometry.HitTest(20, 390).Doc));
}

TEST_F(CaretTest, SelectedTextOfRangesInAndAcrossCells) {
  Para(u"one two");
  Para(u"three");
  TZVTableItemInfo* table = Table(2, 2);
  table->TextColSeparator = u"|";
  table->TextRowSeparator = u"#";
  Para(u"after");
  NormalizeDocument(Doc(), 0, true);
  Format();
  TZVSelection sel(Doc());
  struct TCase {
    TZVCaretPos From, To;
    std::u16string Text;
  };
  TCustomZVFormattedData* c01 = CellDoc(*table, 0, 1);
  const TCase cases[] = {
      {{&Doc(), 0, 5}, {&Doc(), 1, 3}, u"two\r\nth"},
      {{&Doc(), 1, 1}, {&Doc(), 3, 3}, u"three\r\nr0c0 words|r0c1 words#r1c0 words|r1c1 words\r\naf"},
      {{c01, 0, 2}, {c01, 0, 5}, u"0c1"},
      {{&Doc(), 2, 1}, {&Doc(), 3, 1}, u"\r\n"}, // after the table: only the paragraph's start
      {{&Doc(), 0, 1}, {&Doc(), 0, 1}, u""},
  };
  for (const TCase& c : cases) {
    sel.SetRange(c.From, c.To);
    EXPECT_EQ(SelectedText(sel), c.Text);
  }
  // A block of cells, and the arrows that widen it.
  ASSERT_TRUE(StartCellSelection(sel, *table, 0, 0));
  table->HandleKeyDown(&Doc(), 0x27, 0);
  EXPECT_EQ(SelectedText(sel), u"r0c0 words|r0c1 words");
  table->HandleKeyDown(&Doc(), 0x28, 0);
  EXPECT_EQ(SelectedText(sel), u"r0c0 words|r0c1 words#r1c0 words|r1c1 words");
  SelectCols(sel, *table, 1, 1);
  EXPECT_EQ(SelectedText(sel), u"r0c1 words#r1c1 words");
  SelectRows(sel, *table, 1, 5);
  EXPECT_EQ(SelectedText(sel), u"r1c0 words|r1c1 words");
  EXPECT_TRUE(sel.Contains({CellDoc(*table, 1, 0), 0, 2}));
  EXPECT_FALSE(sel.Contains({CellDoc(*table, 0, 0), 0, 2}));
  // A range round the table takes it whole.
  sel.SetRange({&Doc(), 1, 2}, {&Doc(), 3, 2});
  EXPECT_TRUE(IsInDocumentSelection(sel, *table));
  EXPECT_TRUE(sel.Contains({CellDoc(*table, 0, 0), 0, 2}));
  sel.SetRange({&Doc(), 1, 2}, {&Doc(), 2, 0});
  EXPECT_FALSE(IsInDocumentSelection(sel, *table));
}

TEST_F(CaretTest, CopiedZVFReadsBackAsTheSelection) {
  Para(u"Alpha beta");
  Para(u"gamma");
  TZVTableItemInfo* table = Table(2, 3);
  Para(u"omega");
  NormalizeDocument(Doc(), 0, true);
  Format();
  TZVSelection sel(Doc());
  auto readBack = [&](std::string& plain) {
    TMemoryStream ms;
    if (!SaveSelectionZVF(sel, ms)) return false;
    ms.SetPosition(0);
    TZVStyle other;
    TCustomZevoVeve copy;
    copy.SetStyle(&other);
    copy.Data().ZVFOptions = ZVFReadEverythingOptions;
    TColor color = clNone;
    if (!ZVFLoadStream(copy.Data(), ms, color, nullptr, nullptr, nullptr)) return false;
    plain = qzrtest::ShownText(copy.Data());
    return true;
  };
  std::string plain;
  sel.SetRange({&Doc(), 0, 7}, {&Doc(), 1, 4});
  ASSERT_TRUE(readBack(plain));
  EXPECT_EQ(plain, "beta\ngam\n");
  // A table inside the range comes whole, its cells with it.
  sel.SetRange({&Doc(), 1, 1}, {&Doc(), 3, 3});
  ASSERT_TRUE(readBack(plain));
  EXPECT_EQ(plain.substr(0, 6), "gamma\n");
  EXPECT_EQ(plain.substr(plain.size() - 4), "\nom\n");
  // A block of cells: the table written with those cells.
  ASSERT_TRUE(StartCellSelection(sel, *table, 0, 1));
  table->HandleKeyDown(&Doc(), 0x27, 0);
  TMemoryStream block;
  ASSERT_TRUE(SaveSelectionZVF(sel, block));
  EXPECT_FALSE(block.ToBytes().empty());
  // A selection inside a cell: the cell's text alone, through the root's active sub-document.
  TCustomZVFormattedData* cell = CellDoc(*table, 1, 2);
  sel.SetRange({cell, 0, 1}, {cell, 0, 5});
  ASSERT_TRUE(readBack(plain));
  EXPECT_EQ(plain, "r1c2\n");
  EXPECT_EQ(Doc().ActiveSubDataOverride, nullptr);
  EXPECT_EQ(cell->SaveBoundsOverride, nullptr);
  // Nothing selected: nothing written.
  sel.Collapse();
  TMemoryStream none;
  EXPECT_FALSE(SaveSelectionZVF(sel, none));
}

TEST_F(CaretTest, CheckpointsAreFoundInAnyCaseAndInCells) {
  Para(u"start");
  Doc().SetPendingCheckpoint(u"Intro", false, {});
  Para(u"intro text");
  TZVTableItemInfo* table = Table(1, 2);
  TCustomZVFormattedData* cell = CellDoc(*table, 0, 1);
  cell->SetPendingCheckpoint(u"InCell", false, {});
  cell->AppendUnicodeTextItem(u"marked", 0, 0);
  Doc().SetPendingCheckpoint(u"INTRO", false, {}); // a second of the same name, later
  Para(u"later");
  Format();
  TZVCaretPos p;
  ASSERT_TRUE(FindCheckpoint(Doc(), u"intro", p));
  EXPECT_EQ(p, (TZVCaretPos{&Doc(), 1, 1}));
  ASSERT_TRUE(FindCheckpoint(Doc(), u"INCELL", p));
  EXPECT_EQ(p.Doc, cell);
  EXPECT_EQ(p.Item, 1);
  EXPECT_FALSE(FindCheckpoint(Doc(), u"missing", p));
  EXPECT_FALSE(FindCheckpoint(Doc(), std::u16string(100000, u'x'), p));
  EXPECT_FALSE(FindCheckpoint(Doc(), u"", p));
}

TEST_F(CaretTest, BadInputIsClampedOrIgnored) {
  TZVSelection sel(Doc());
  // An empty document: one place, nothing to select.
  Format();
  int x = -1;
  for (TZVCaretMove m : {zvcmLeft, zvcmRight, zvcmUp, zvcmDown, zvcmLineStart, zvcmLineEnd, zvcmDocStart, zvcmDocEnd,
                         zvcmPageUp, zvcmPageDown, zvcmWordLeft, zvcmWordRight, zvcmNextCell, zvcmPrevCell})
    EXPECT_EQ(geometry.Move(sel.Caret(), m, x, 100), (TZVCaretPos{&Doc(), 0, 0}));
  EXPECT_EQ(geometry.HitTest(10, 10), (TZVCaretPos{&Doc(), 0, 0}));
  sel.SelectAll();
  EXPECT_FALSE(sel.HasSelection());
  EXPECT_EQ(SelectedText(sel), u"");
  EXPECT_EQ(LinearPosition(Doc(), sel.Caret()), 0);
  // Bounds out of range are clamped into the document.
  Para(u"abc");
  Para(u"de");
  Format();
  sel.Reset();
  sel.SetBounds(-7, -100, 99, 1000);
  EXPECT_EQ(sel.Anchor(), (TZVCaretPos{&Doc(), 0, 1}));
  EXPECT_EQ(sel.Caret(), (TZVCaretPos{&Doc(), 1, 3}));
  EXPECT_EQ(SelectedText(sel), u"abc\r\nde");
  // Positions left stale by a change of the items: clamped by Validate, also in a cell that is gone.
  TZVTableItemInfo* table = Table(1, 1);
  Format();
  sel.SetCaret({CellDoc(*table, 0, 0), 0, 3}, false);
  Doc().DeleteItemRange(1, 2);
  Format();
  sel.Validate();
  EXPECT_EQ(sel.Caret().Doc, &Doc());
  EXPECT_EQ(ClampPos(sel.Caret()), sel.Caret());
  EXPECT_EQ(ClampPos({&Doc(), 50, 50}), (TZVCaretPos{&Doc(), 0, 4}));
  EXPECT_EQ(NextCharPos(Doc(), 9, 1), 1);
  EXPECT_EQ(PrevCharPos(Doc(), -1, 1), 1);
}
