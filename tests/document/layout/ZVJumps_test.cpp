// Links, hit testing, the view's looks and the focus walk on the recording canvas (a 10-point style is 13
// pixels high, every character 6 pixels wide). Where a point must land on a link, the place comes from
// what painting the page put on the canvas, not from the records the hit test reads.
#include "document/layout/ZVJumps.h"
#include "document/model/ZVNote.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVFormatter.h"
#include "document/layout/ZVLooks.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVLabelItem.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "tests/support/PaintedText.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr int kJump = 4; // "Jump 1" of a new sheet

// The fixture shares one body document, owned by host, between the tests. A test fills it with Add
// or BuildLinks, calls Format, and only then uses FindText and HitTestPage, which both need the
// placed pages. Links are identified by a document pointer plus an item index, because each table
// cell and note text is a document with its own indexes.
class JumpsTest : public ::testing::Test {
protected:
  // The layout member is already constructed when this body runs. With 10-pixel margins the 400 by
  // 300 page leaves 380 by 280 for text, so a line holds 63 characters of 6 pixels.
  JumpsTest() {
    InitializeDocumentLayout();
    host.SetStyle(&sheet);
    layout.SetPageSetup({400, 300, 10, 10, 10, 10});
  }
  // A destructor body runs before the members are destroyed, so the document and its items still
  // exist during this call.
  ~JumpsTest() override { FinalizeDocumentLayout(); }

  TZevoVeveZVData& Doc() { return host.Data(); }
  // Appends text to doc: a new paragraph, or with more, to the last one.
  static int Add(TCustomZVData& doc, const std::u16string& text, int style = 0, bool more = false) {
    // The item is appended first and flagged afterwards, because its index is only known once it
    // is in the document. The returned index is valid for doc alone and stays right only while
    // nothing is inserted or removed before it.
    doc.AppendUnicodeTextItem(text, style, 0);
    const int i = doc.ItemCount() - 1;
    if (more) doc.ItemObjectAt(i)->SetContinuesPara(true);
    return i;
  }
  // Emptying the cell makes its item indexes start at 0. The tests rely on this, for example when
  // they expect the nested table at index 2 or a row's link at index 0.
  static TZVTableCellData* Fresh(TZVTableCellData* cell) {
    cell->ClearItems();
    return cell;
  }
  // A failed ASSERT leaves only this helper, not the test that called it. The failure is recorded,
  // but the test goes on with the layout as it stands.
  void Format() {
    layout.Format(canvas);
    ASSERT_EQ(layout.Verify(), "");
  }
  // Where painting page pageNo put text s: the first text output of exactly s.
  bool FindText(int pageNo, const std::string& s, int& x, int& y, const TZVPaintOptions& options = {}) {
    // The match is exact, trailing spaces included, so "intro " must be asked for with its space.
    // False means the page did not paint s, which the page loops use to skip a row.
    return qzrtest::FindPaintedText(layout, pageNo, s, x, y, options);
  }

  // A body with links around and inside a table whose first cell holds a nested table:
  //   "intro " alpha | [ "cell " bravo [ charlie ] | delta ] | echo
  void BuildLinks() {
    // The resulting body indexes are "intro " 0, alpha 1, the table 2 and echo 3. In cell (0, 0)
    // "cell " is 0, bravo 1 and the nested table 2, while charlie and delta are both 0 in their
    // own cells. The focus test uses the literal 2 for both tables, so adding items here shifts
    // its expectations.
    Add(Doc(), u"intro ");
    alpha = Add(Doc(), u"alpha", kJump, true);
    auto table = TZVTableItemInfo::CreateWithSize(1, 2, &Doc());
    // The raw pointer is taken before the table is moved into the document, which owns it from
    // then on. It dangles once the body's items are cleared.
    outer = table.get();
    TZVTableCellData* c0 = Fresh(table->GetCells(0, 0));
    Add(*c0, u"cell ");
    bravo = Add(*c0, u"bravo", kJump, true);
    auto nestedTable = TZVTableItemInfo::CreateWithSize(1, 1, c0);
    nested = nestedTable.get();
    charlieCell = Fresh(nestedTable->GetCells(0, 0));
    charlie = Add(*charlieCell, u"charlie", kJump);
    c0->AppendItemObject({}, std::move(nestedTable));
    delta = Add(*Fresh(table->GetCells(0, 1)), u"delta", kJump);
    Doc().AppendItemObject({}, std::move(table));
    echo = Add(Doc(), u"echo", kJump);
  }

  // The order of these members matters: they are destroyed from last to first, so the layout goes
  // before the host it refers to, and the host before the style sheet it was given.
  TZVStyle sheet;
  TCustomZevoVeve host;
  TZVDocumentLayout layout{host};
  TZVRecordingCanvas canvas;
  // These pointers own nothing. They stay null, and the indexes below stay -1, until BuildLinks
  // has run.
  TZVTableItemInfo* outer = nullptr;
  TZVTableItemInfo* nested = nullptr;
  TZVTableCellData* charlieCell = nullptr;
  int alpha = -1, bravo = -1, charlie = -1, delta = -1, echo = -1;
};

// A painter that keeps the boxes it is asked to paint.
class TBoxPainter : public TZVWordPainter {
public:
  // The painter keeps a reference to the caller's vector, so that vector must live through every
  // paint that may reach this painter. Boxes pile up over several paints until the caller clears
  // them.
  TBoxPainter(int start, int length, std::vector<TZVRect>& boxes) : TZVWordPainter(start, length), Boxes(boxes) {}
  void Paint(TZVCanvas&, int left, int top, int right, int bottom) override { Boxes.push_back({left, top, right, bottom}); }
  std::vector<TZVRect>& Boxes;
};

// An item without painters has a null list, so the list is created with the first painter. Later
// calls add to it, which lets one item carry several painters.
void AddPainter(TCustomZVItemInfo& item, std::unique_ptr<TZVWordPainter> painter) {
  if (!item.WordPainters) item.WordPainters = std::make_unique<TZVWordPainterList>();
  item.WordPainters->Add(std::move(painter));
}

// The edges come in the order left, top, right, bottom. The focus test also builds the text of a
// recorded Rectangle call from this, so the format must match the canvas's.
std::string Str(const TZVRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// A control that counts the times it was given the focus.
class TFocusCounter : public TZVPlaceholderControl {
public:
  TFocusCounter() : TZVPlaceholderControl(u"TEdit") { Width = Height = 10; }
  bool TakesFocus() const override { return true; }
  void SetFocus() override { ++Focused; }
  int Focused = 0;
};

} // namespace

TEST_F(JumpsTest, LinksAreNumberedInDocumentOrderCellsIncludedAndFoundByNumber) {
  BuildLinks();
  // Numbering starts here instead of at 0, so a mix-up between a link's number and its index
  // within a document would show.
  Doc().FirstLinkNumber = 10;
  Format();
  struct Case {
    const char* name;
    TCustomZVData* doc;
    int item;
    int id;
  } cases[] = {
      {"alpha", &Doc(), alpha, 10},
      {"bravo", outer->GetCells(0, 0), bravo, 11},
      {"charlie", charlieCell, charlie, 12},
      {"delta", outer->GetCells(0, 1), delta, 13},
      {"echo", &Doc(), echo, 14},
  };
  for (const Case& c : cases) {
    // A link's number is the sum of its own document's FirstLinkNumber and the item's JumpIndex.
    // Each cell has its own base, so the index alone does not identify a link across documents.
    EXPECT_EQ(c.doc->FirstLinkNumber + c.doc->ItemObjectAt(c.item)->JumpIndex, c.id) << c.name;
    TCustomZVData* doc = nullptr;
    int itemNo = -1;
    ASSERT_TRUE(FindJumpLocation(Doc(), c.id, doc, itemNo)) << c.name;
    EXPECT_EQ(doc, c.doc) << c.name;
    EXPECT_EQ(itemNo, c.item) << c.name;
  }
  // The result is the count of links and not the last number: 5 here, although the numbers run
  // from 10 to 14.
  EXPECT_EQ(AdjustJumpNumbers(Doc()), 5);
  // 9 and 15 are the nearest numbers outside 10 to 14. The outputs are preset to plausible values
  // so that the checks prove a failed search resets them to null and -1.
  for (int unknown : {-1, 0, 9, 15, INT_MAX, INT_MIN}) {
    TCustomZVData* doc = &Doc();
    int itemNo = 3;
    EXPECT_FALSE(FindJumpLocation(Doc(), unknown, doc, itemNo)) << unknown;
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(itemNo, -1);
  }
}

TEST_F(JumpsTest, APointOnALinkInANestedCellHitsThatLinkAndItsCharacter) {
  BuildLinks();
  Format();
  int x = 0, y = 0;
  ASSERT_TRUE(FindText(0, "charlie", x, y));
  TZVHitInfo hit;
  ASSERT_TRUE(HitTestPage(layout, 0, x + 1, y + 1, hit));
  EXPECT_EQ(hit.Doc, charlieCell);
  EXPECT_EQ(hit.ItemNo, charlie);
  EXPECT_EQ(hit.Offs, -1); // characters only with a canvas
  // The fourth character ("r") with a canvas: characters are 6 pixels wide.
  ASSERT_TRUE(HitTestPage(layout, 0, x + 3 * 6 + 2, y + 1, hit, &canvas));
  // Offs counts from 0. The point is 20 pixels into the text, and the character at offset 3 covers
  // pixels 18 to 23.
  EXPECT_EQ(hit.Offs, 3);
  // The same in every link; "cell " is text but no link.
  for (auto [text, doc, item] : {std::tuple<const char*, TCustomZVData*, int>{"alpha", &Doc(), alpha},
                                 {"bravo", outer->GetCells(0, 0), bravo},
                                 {"delta", outer->GetCells(0, 1), delta},
                                 {"echo", &Doc(), echo}}) {
    ASSERT_TRUE(FindText(0, text, x, y)) << text;
    ASSERT_TRUE(HitTestPage(layout, 0, x + 2, y + 2, hit)) << text;
    EXPECT_EQ(hit.Doc, doc) << text;
    EXPECT_EQ(hit.ItemNo, item) << text;
    EXPECT_TRUE(doc->ItemObjectAt(item)->HasStyleTrait(2, &sheet));
  }
  ASSERT_TRUE(FindText(0, "cell ", x, y));
  ASSERT_TRUE(HitTestPage(layout, 0, x + 2, y + 2, hit));
  // A hit only says that an item lies under the point. Whether it is a link must be asked
  // separately through the style trait, as here for plain text.
  EXPECT_FALSE(hit.Doc->ItemObjectAt(hit.ItemNo)->HasStyleTrait(2, &sheet));
}

TEST_F(JumpsTest, PointsOffThePagesAndAnEmptyDocumentHitNothing) {
  Format(); // empty: one blank page
  TZVHitInfo hit;
  EXPECT_FALSE(HitTestPage(layout, 0, 50, 20, hit));
  EXPECT_EQ(AdjustJumpNumbers(Doc()), 0);
  TCustomZVData* doc;
  int itemNo;
  EXPECT_FALSE(FindJumpLocation(Doc(), 0, doc, itemNo));
  BuildLinks();
  Format();
  int x, y;
  ASSERT_TRUE(FindText(0, "alpha", x, y));
  // The page covers x 0 to 399 and y 0 to 299, so 400 and 300 are the first values off it. The
  // points with a 5 are on the page but inside the 10-pixel margin, where no item lies. Page 1
  // does not exist because the text fits on page 0.
  const struct {
    int page, x, y;
  } misses[] = {{-1, x, y}, {1, x, y}, {INT_MAX, x, y}, {0, -1, y},  {0, 400, y}, {0, x, -1},
                {0, x, 300}, {0, INT_MIN, INT_MIN}, {0, INT_MAX, INT_MAX}, {0, 5, y}, {0, x, 5}};
  for (const auto& m : misses) EXPECT_FALSE(HitTestPage(layout, m.page, m.x, m.y, hit)) << m.page << " " << m.x << "," << m.y;
  // Stale records (the items went, the layout stayed) hit nothing.
  Doc().ClearItems();
  EXPECT_FALSE(HitTestPage(layout, 0, x + 1, y + 1, hit));
}

TEST_F(JumpsTest, APainterOverAWrappedWordPaintsOneBoxPerLineAfterTheTextAndNoneInPrint) {
  layout.SetPageSetup({120, 300, 10, 10, 10, 10}); // 16 characters a line
  // The 20 letters have no space to break at, so the word itself is cut: 16 letters on the first
  // line and 4 on the second.
  const int word = Add(Doc(), u"abcdefghijklmnopqrst");
  std::vector<TZVRect> boxes;
  // Characters 14 to 18 (1-based): "nop" ends line 1 at x 10 + 13 * 6, "qr" starts line 2.
  AddPainter(*Doc().ItemObjectAt(word), std::make_unique<TBoxPainter>(14, 5, boxes));
  // A painter beyond the text and an empty one paint nothing.
  AddPainter(*Doc().ItemObjectAt(word), std::make_unique<TBoxPainter>(40, 3, boxes));
  AddPainter(*Doc().ItemObjectAt(word), std::make_unique<TBoxPainter>(2, 0, boxes));
  Format();
  ASSERT_EQ(Doc().Lines.size(), 2u);
  TZVInteractiveLooks looks;
  TZVPaintOptions screen;
  // Looks is a pointer, so a later change to looks takes effect in the next paint without setting
  // the options again. The copy made for printing shares it, which leaves Printing as the only
  // difference.
  screen.Looks = &looks;
  TZVRecordingCanvas c;
  layout.PaintPage(0, c, screen);
  ASSERT_EQ(boxes.size(), 2u);
  // The first box runs from 10 + 13 * 6 = 88 to the line's end at 10 + 16 * 6 = 106, and the
  // second from 10 to 10 + 2 * 6 = 22. Each is one line of 13 pixels high.
  EXPECT_EQ(Str(boxes[0]), "88,10,106,23");
  EXPECT_EQ(Str(boxes[1]), "10,23,22,36");
  boxes.clear();
  TZVPaintOptions print = screen;
  print.Printing = true;
  layout.PaintPage(0, c, print);
  EXPECT_TRUE(boxes.empty());
  looks.WordPainters = false;
  layout.PaintPage(0, c, screen);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(JumpsTest, PaintersInACellAndInTwoItemsOfALineGetTheirBoxes) {
  BuildLinks();
  std::vector<TZVRect> boxes;
  // "harl" of charlie, inside the nested cell; "ro" of intro and "al" of alpha on one line: two boxes.
  AddPainter(*charlieCell->ItemObjectAt(charlie), std::make_unique<TBoxPainter>(2, 4, boxes));
  // Start counts from 1, so 4 with length 2 covers "ro", which is pixels 18 to 30 of "intro ".
  AddPainter(*Doc().ItemObjectAt(0), std::make_unique<TBoxPainter>(4, 2, boxes));
  AddPainter(*Doc().ItemObjectAt(alpha), std::make_unique<TBoxPainter>(1, 2, boxes));
  Format();
  int cx, cy, ix, iy, ax, ay;
  ASSERT_TRUE(FindText(0, "charlie", cx, cy));
  ASSERT_TRUE(FindText(0, "intro ", ix, iy));
  ASSERT_TRUE(FindText(0, "alpha", ax, ay));
  TZVInteractiveLooks looks;
  TZVPaintOptions screen;
  screen.Looks = &looks;
  TZVRecordingCanvas c;
  layout.PaintPage(0, c, screen);
  std::vector<std::string> got;
  for (const TZVRect& r : boxes) got.push_back(Str(r));
  // Both lists are sorted as strings, so the test fixes which boxes are painted but not their
  // order.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want{Str({ix + 18, iy, ix + 30, iy + 13}), Str({ax, ay, ax + 12, ay + 13}),
                                Str({cx + 6, cy, cx + 30, cy + 13})};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(JumpsTest, HoverCurrentAndFocusLooksOnlyOnTheScreen) {
  BuildLinks();
  sheet.HoverColor = static_cast<TColor>(0x0000FF); // red: jump styles now change on hover
  Format();
  TZVInteractiveLooks looks;
  TZVPaintOptions screen;
  screen.Looks = &looks;
  // Each call paints on a new canvas, so two results can be compared as a whole. The options point
  // to looks, so what was set there just before the call is what gets painted.
  auto calls = [&](const TZVPaintOptions& options) {
    TZVRecordingCanvas c;
    layout.PaintPage(0, c, options);
    return c.Calls();
  };
  const auto plain = calls(screen);
  // The hover look of charlie, inside the nested cell: only its own colour changes.
  looks.Hover = {charlieCell, charlie};
  const auto hovered = calls(screen);
  EXPECT_NE(plain, hovered);
  const std::string red = "0000FF";
  // Finds a SetFont call naming the red colour, then the first TextOut before the next SetFont.
  // The search for a space starts at 8, just past "TextOut ", so it skips the position and returns
  // what follows it. An empty string means no text was painted in red.
  auto redText = [&](const std::vector<std::string>& cs) {
    for (size_t i = 0; i + 1 < cs.size(); ++i)
      if (cs[i].rfind("SetFont ", 0) == 0 && cs[i].find(red) != std::string::npos)
        for (size_t k = i + 1; k < cs.size() && cs[k].rfind("SetFont", 0) != 0; ++k)
          if (cs[k].rfind("TextOut", 0) == 0) return cs[k].substr(cs[k].find(' ', 8) + 1);
    return std::string();
  };
  EXPECT_EQ(redText(plain), "");
  EXPECT_EQ(redText(hovered).substr(0, 7), "charlie");
  TZVPaintOptions print = screen;
  print.Printing = true;
  EXPECT_EQ(redText(calls(print)), "");
  looks.Hover = {};
  // A focused link gets a dotted rectangle round its piece.
  Doc().FocusedItemNo = echo;
  int x, y;
  ASSERT_TRUE(FindText(0, "echo", x, y));
  const auto focused = calls(screen);
  // The frame fits the text exactly: four characters of 6 pixels make 24, and the line is 13 high.
  const std::string rect = "Rectangle " + Str({x, y, x + 24, y + 13});
  EXPECT_NE(std::find(focused.begin(), focused.end(), rect), focused.end());
  const auto printed = calls(print);
  EXPECT_EQ(std::find(printed.begin(), printed.end(), rect), printed.end());
}

TEST_F(JumpsTest, TheFocusWalksLinksAndControlsOfCellsBothWays) {
  BuildLinks();
  auto control = std::make_unique<TFocusCounter>();
  TFocusCounter* ctl = control.get();
  auto item = std::make_unique<TZVControlItemInfo>(charlieCell);
  item->Control = std::move(control);
  charlieCell->AppendItemObject({}, std::move(item));
  const int ctlItem = charlieCell->ItemCount() - 1;
  Format();
  // Follows the focus from the body down to the innermost cell. For charlie that is body item 2,
  // outer cell (0, 0), item 2 there, nested cell (0, 0), then item 0. The focused row and column
  // are read only when the level above points at the table, since they are -1 without a focus.
  auto where = [&]() -> std::string {
    const int i = Doc().FocusedItemNo;
    if (i == alpha) return "alpha";
    if (i == echo) return "echo";
    if (i != 2) return "?" + std::to_string(i);
    TZVTableCellData* cell = outer->GetCells(outer->FocusedRow, outer->FocusedCol);
    if (cell == outer->GetCells(0, 1)) return cell->FocusedItemNo == delta ? "delta" : "?";
    if (cell->FocusedItemNo == bravo) return "bravo";
    TZVTableCellData* inner = nested->GetCells(nested->FocusedRow, nested->FocusedCol);
    return inner->FocusedItemNo == charlie ? "charlie" : inner->FocusedItemNo == ctlItem ? "control" : "?";
  };
  std::vector<std::string> seen;
  while (Doc().FocusNextItem(false)) seen.push_back(where());
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "bravo", "charlie", "control", "delta", "echo"}));
  // Walking past the last stop clears the focus, which is why the backward walk below starts again
  // from the end of the document.
  EXPECT_EQ(Doc().FocusedItemNo, -1);
  // The walk gives the control the real focus once, when it arrives there. Links have no control
  // to receive it.
  EXPECT_EQ(ctl->Focused, 1);
  seen.clear();
  while (Doc().FocusNextItem(true)) seen.push_back(where());
  EXPECT_EQ(seen, (std::vector<std::string>{"echo", "delta", "control", "charlie", "bravo", "alpha"}));
  // Straight to the control: the tables find the cell that holds it.
  EXPECT_TRUE(Doc().ItemObjectAt(2)->HoldsControl(ctl));
  EXPECT_EQ(Doc().FindControlItem(ctl), 2);
  int row, col, itemNo;
  ASSERT_TRUE(outer->FindControlCell(ctl, row, col, itemNo));
  EXPECT_EQ(row * 10 + col, 0);
  EXPECT_EQ(itemNo, 2); // the nested table in cell (0, 0)
  TCustomZVData* doc = nullptr;
  // FindControlCell stops at the outer table's own cell, whereas this call goes down to the
  // innermost document. It therefore overwrites itemNo, which was 2 for the nested table, with the
  // control's index in charlieCell.
  ASSERT_TRUE(outer->FocusOnControl(ctl, doc, itemNo));
  EXPECT_EQ(doc, charlieCell);
  EXPECT_EQ(itemNo, ctlItem);
  // The call on the table set the focus inside the tables only, so the body's own index has to be
  // set here before where() can follow it down.
  Doc().FocusedItemNo = 2;
  EXPECT_EQ(where(), "control");
  // Dropping the focus at the body also clears it in the outer and nested tables, so no stale row
  // or column is left behind.
  Doc().DropFocus();
  EXPECT_EQ(Doc().FocusedItemNo, -1);
  EXPECT_EQ(outer->FocusedRow, -1);
  EXPECT_EQ(nested->FocusedRow, -1);
  int dummy;
  EXPECT_FALSE(outer->FindControlCell(nullptr, row, col, dummy));
  TFocusCounter other;
  EXPECT_FALSE(outer->FocusOnControl(&other, doc, dummy));
}

TEST_F(JumpsTest, LinksInATableCutOverPagesAreHitOnEveryPageUnderRepeatedHeadings) {
  auto table = TZVTableItemInfo::CreateWithSize(12, 1, &Doc());
  TZVTableItemInfo* t = table.get();
  table->SetHeadingRowCount(1);
  for (int r = 0; r < 12; ++r) {
    TZVTableCellData* cell = Fresh(table->GetCells(r, 0));
    // Twelve rows of 40 pixels come to 480, more than the 280 a page offers, so the table has to
    // be cut.
    cell->BestHeight = 40;
    Add(*cell, u"row" + Utf8ToUtf16(std::to_string(r)), kJump);
  }
  Doc().AppendItemObject({}, std::move(table));
  Format();
  ASSERT_GE(layout.PageCount(), 2);
  int found = 0;
  for (int p = 0; p < layout.PageCount(); ++p)
    for (int r = 0; r < 12; ++r) {
      int x, y;
      // The exact match matters here, as "row1" must not be found in "row10" or "row11". Row 0 is
      // the heading and can turn up on several pages.
      if (!FindText(p, "row" + std::to_string(r), x, y)) continue;
      TZVHitInfo hit;
      ASSERT_TRUE(HitTestPage(layout, p, x + 1, y + 1, hit)) << p << " " << r;
      // A heading repeated on a later page still answers with the one cell (0, 0) of the table, so
      // its link stays the same link.
      EXPECT_EQ(hit.Doc, t->GetCells(r, 0)) << p << " " << r;
      EXPECT_EQ(hit.ItemNo, 0);
      // Adds 1 only for a row below the heading on a page after the first. Without this count the
      // test could pass on repeated headings alone.
      found += r > 0 && p > 0;
    }
  EXPECT_GT(found, 0); // rows below the heading on a later page
}

// Links in the texts of footnotes and endnotes are numbered where their notes stand, and hit where the
// page shows the texts.
TEST_F(JumpsTest, LinksInNoteTextsAreNumberedInDocumentOrderAndHitAtThePageFoot) {
  const int before = Add(Doc(), u"before", kJump);
  auto foot = std::make_unique<TZVFootnoteItemInfo>(&Doc(), 0, 1, false);
  TZVNoteData* footDoc = foot->Document.get();
  Add(*footDoc, u"see ");
  const int footLink = Add(*footDoc, u"footlink", kJump, true);
  Doc().AppendItemObject({}, std::move(foot));
  Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  // The note is registered under its index in the body, so this must follow the append that makes
  // it the last item.
  Doc().AddSeqItemToList(Doc().CountItems() - 1);
  const int middle = Add(Doc(), u"middle", kJump);
  auto end = std::make_unique<TZVEndnoteItemInfo>(&Doc(), 0, 1, false);
  TZVNoteData* endDoc = end->Document.get();
  const int endLink = Add(*endDoc, u"endlink", kJump);
  Doc().AppendItemObject({}, std::move(end));
  Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  Doc().AddSeqItemToList(Doc().CountItems() - 1);
  const int after = Add(Doc(), u"after", kJump);
  Format();
  // Document order: before, the footnote's link, middle, the endnote's link, after.
  const std::pair<TCustomZVData*, int> order[] = {{&Doc(), before}, {footDoc, footLink}, {&Doc(), middle},
                                                  {endDoc, endLink}, {&Doc(), after}};
  for (int id = 0; id < 5; ++id) {
    TCustomZVData* doc;
    int item;
    ASSERT_TRUE(FindJumpLocation(Doc(), id, doc, item)) << id;
    EXPECT_EQ(doc, order[id].first) << id;
    EXPECT_EQ(item, order[id].second) << id;
  }
  TCustomZVData* none;
  int noItem;
  // The five links are numbered 0 to 4, so 5 is the first unknown number.
  EXPECT_FALSE(FindJumpLocation(Doc(), 5, none, noItem));
  // On the page: the note texts' links answer their ids through the texts the layout shows.
  int ids = 0;
  for (const auto& [text, id] : std::vector<std::pair<std::string, int>>{{"footlink", 1}, {"endlink", 3}}) {
    int x, y;
    ASSERT_TRUE(FindText(0, text, x, y)) << text;
    TZVHitInfo hit;
    ASSERT_TRUE(HitTestPage(layout, 0, x + 1, y + 1, hit)) << text;
    ASSERT_TRUE(layout.IsNoteText(hit.Doc)) << text;
    // The link is recognised by its text and number and not by comparing hit.Doc with footDoc or
    // endDoc, because the hit answers with a text that the layout shows.
    EXPECT_EQ(hit.Doc->ItemTextAt(hit.ItemNo), Utf8ToUtf16(text));
    EXPECT_EQ(hit.Doc->FirstLinkNumber + hit.Doc->ItemObjectAt(hit.ItemNo)->JumpIndex, id);
    // Following the link raises its id at the root.
    int raised = -1;
    // The handler is set anew in each pass because it refers to that pass's raised. It sits on the
    // body, while the jump is executed with the note text's document.
    Doc().OnJump = [&](TCustomZVData*, int jumped) { raised = jumped; };
    hit.Doc->ItemObjectAt(hit.ItemNo)->ExecuteJump(hit.Doc);
    EXPECT_EQ(raised, id) << text;
    ++ids;
  }
  EXPECT_EQ(ids, 2);
}

TEST_F(JumpsTest, TheCurrentItemIsFramedAndLabelsAreHighlightedByTheFieldHighlightType) {
  Add(Doc(), u"text ");
  Doc().AppendItemObject({}, std::make_unique<TZVLabelItemInfo>(&Doc(), 0, u"label"));
  const int label = Doc().ItemCount() - 1;
  Doc().ItemObjectAt(label)->SetContinuesPara(true);
  auto control = std::make_unique<TZVControlItemInfo>(&Doc());
  control->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  control->Control->Width = control->Control->Height = 12;
  Doc().AppendItemObject({}, std::move(control));
  const int ctl = Doc().ItemCount() - 1;
  sheet.FieldHighlightColor = static_cast<TColor>(0x123456);
  sheet.FCurrentItemColor = static_cast<TColor>(0x654321);
  Format();
  TZVInteractiveLooks looks;
  // Paints the page afresh and looks for a recorded call that begins with the given text. Style
  // and looks are read at that moment, so the cases below need no new Format.
  auto has = [&](bool printing, const std::string& call) {
    TZVPaintOptions options;
    options.Looks = &looks;
    options.Printing = printing;
    TZVRecordingCanvas c;
    layout.PaintPage(0, c, options);
    for (const std::string& k : c.Calls())
      if (k.rfind(call, 0) == 0) return true;
    return false;
  };
  const std::string highlight = "SetBrush 00123456", frame = "SetPen 00654321";
  // The label is highlighted under zvfhCurrent only while it is the current item, under zvfhAlways
  // even with no current item, and under zvfhNever not even when current. The frame appears for
  // the current control and not for the current label.
  struct Case {
    TZVFieldHighlightType type;
    int current;
    bool highlighted, framed;
  } cases[] = {
      {zvfhCurrent, -1, false, false}, {zvfhCurrent, label, true, false}, {zvfhCurrent, ctl, false, true},
      {zvfhAlways, -1, true, false},   {zvfhNever, label, false, false},
  };
  for (const Case& k : cases) {
    sheet.FieldHighlightType = k.type;
    // A negative index stands for no current item and becomes an empty reference.
    looks.Current = k.current < 0 ? TZVItemRef{} : TZVItemRef{&Doc(), k.current};
    EXPECT_EQ(has(false, highlight), k.highlighted) << k.type << " " << k.current;
    EXPECT_EQ(has(false, frame), k.framed) << k.type << " " << k.current;
    EXPECT_FALSE(has(true, highlight) || has(true, frame)) << k.type << " " << k.current;
  }
}
