// The table's ZVF record: golden bytes assembled by hand, round trips through the record stand-in reader,
// and the bad bodies that must fail a note's read cleanly.
#include "document/table/ZVTable.h"

#include "document/base/ZVFMisc.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/Classes.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"
#include "tests/document/support/ZVFRecordReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVTableRecord_test {

namespace {

// Copies the whole stream whatever its position, by rewinding to 0 first, and leaves the position
// at the end. The buffer is sized up front; an empty stream skips the read and gives an empty
// string.
std::string StreamBytes(TMemoryStream& ms) {
  std::string s(static_cast<size_t>(ms.GetSize()), '\0');
  ms.SetPosition(0);
  if (!s.empty()) ms.ReadBuffer(s.data(), ms.GetSize());
  return s;
}

// Cells' documents in the tests: text items as a line of their own, other items as their records.
void WriteCellZVF(TStream& stream, TCustomZVData& cell) {
  for (int i = 0; i < cell.ItemCount(); ++i) {
    TCustomZVItemInfo* item = cell.ItemObjectAt(i);
    // A text item becomes two lines, its numbers and then its raw bytes in hex. Hex cannot contain
    // CR or LF, so ReadCellZVF can find the end of the text by searching for the next line break.
    if (item->IsTextItem()) {
      WriteLineToStream(stream, "T " + std::to_string(item->StyleNo) + " " + std::to_string(item->ParaNo) + " " +
                                    std::to_string(item->ItemOptions));
      WriteLineToStream(stream, ZVFBytesToHex(std::string_view(cell.RawItemTextAt(i))));
    } else {
      // A table inside a cell takes this path: its WriteZVF comes back to WriteCellZVF for its own
      // cells, which is how nested tables are written to full depth.
      item->WriteZVF(stream, &cell, false, nullptr, cell.RawItemTextAt(i), item->ParaNo, i);
    }
  }
}

// Rebuilds a cell's items from what WriteCellZVF wrote, appending them in order. It returns false
// at the first malformed piece; items appended before that stay in the cell.
bool ReadCellZVF(std::span<const uint8_t> bytes, TCustomZVData& cell) {
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t pos = 0;
  while (pos < data.size()) {
    // The two leading characters choose the branch. A table's record begins with its style number,
    // "-60 ", so it cannot be mistaken for a text item's "T " line.
    if (data.substr(pos, 2) == "T ") {
      const size_t e1 = data.find("\r\n", pos);
      // Both line ends must be present. Without these checks npos would enter the position
      // arithmetic below and a cut-off text item would be read from the wrong place.
      if (e1 == std::string_view::npos) return false;
      const size_t e2 = data.find("\r\n", e1 + 2);
      if (e2 == std::string_view::npos) return false;
      int style = 0, para = 0, options = 0;
      // The slice is copied into a std::string because sscanf needs a terminating zero, which a
      // string_view does not have. A negative style is refused since such numbers belong to items
      // that are not text, as the table's -60 does.
      if (sscanf(std::string(data.substr(pos, e1 - pos)).c_str(), "T %d %d %d", &style, &para, &options) != 3 || style < 0)
        return false;
      AnsiString raw;
      if (!ZVFHexToBytes(data.substr(e1 + 2, e2 - e1 - 2), raw)) return false;
      auto item = NewItemForStyle(style, &cell);
      item->ParaNo = para;
      item->ItemOptions = static_cast<uint8_t>(options);
      cell.AppendItemObjectAsIs(raw, std::move(item));
      // Steps over the hex line and its two-byte line end, so the next turn starts exactly on the
      // following item.
      pos = e2 + 2;
      continue;
    }
    // Everything else is a full record. The reader moves pos past what it consumed, so the loop
    // goes on with the item behind it.
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(cell, data, pos);
    if (!r.Ok || !r.Item) return false;
    // The raw text is copied out before the item is moved away, because r.Item is null once the
    // cell owns it.
    TZVRawByteString raw = r.Item->RawText;
    cell.AppendItemObjectAsIs(raw, std::move(r.Item));
  }
  return true;
}

// Hand assembly of component-stream bytes (independent of the platform's writer).
struct B {
  std::string s;
  B& raw(std::string_view v) { s += v; return *this; }
  // Keeps the low eight bits, so -1 becomes FF. i8 relies on this to write negative numbers.
  B& byte(int v) { s += char(v); return *this; }
  // A length byte and then the characters: "TD" gives 02 54 44. One byte holds the length, so the
  // text may have at most 255 characters. An empty text is a single 0, the same byte that ends
  // lists and sets.
  B& str(std::string_view v) { byte(int(v.size())); return raw(v); }
  B& prop(std::string_view name) { return str(name); }
  // Tag 2 announces one signed byte, so the range is -128 to 127. Larger numbers need tag 4 with
  // four bytes, as the huge grid in BadBodiesFailCleanly spells out.
  B& i8(int v) { return byte(2).byte(v); }
  B& ident(std::string_view v) { byte(7); return str(v); }
  B& sstr(std::string_view v) { byte(6); return str(v); }
  // Tag 11, the member names, then an empty name as the end mark. An empty set is therefore just
  // 0B 00.
  B& set(std::initializer_list<std::string_view> names) {
    byte(11);
    for (auto n : names) str(n);
    return byte(0);
  }
};

// What the writer stored for a new table before it left out default values: every property. Such records
// must still read.
std::string EveryDefaultTableProp() {
  B b;
  b.prop("T.Options").set({"zvtoEditing", "zvtoRowSizing", "zvtoColSizing", "zvtoRowSelect", "zvtoColSelect"});
  b.prop("T.PrintOptions").set({"zvtoHalftoneBorders", "zvtoRowsSplit"});
  b.prop("T.BestWidth").i8(0);
  b.prop("T.Color").ident("clWindow");
  b.prop("T.BackgroundStyle").ident("zvbsColor");
  b.prop("T.HeadingRowCount").i8(0);
  b.prop("T.TextRowSeparator").sstr("\r\n");
  b.prop("T.TextColSeparator").sstr("\r\n");
  b.prop("T.BorderWidth").i8(0);
  b.prop("T.BorderColor").ident("clWindowText");
  b.prop("T.BorderLightColor").ident("clBtnHighlight");
  b.prop("T.BorderStyle").ident("zvtbRaised");
  b.prop("T.BorderVSpacing").i8(2);
  b.prop("T.BorderHSpacing").i8(2);
  b.prop("T.CellBorderWidth").i8(0);
  b.prop("T.CellBorderColor").ident("clWindowText");
  b.prop("T.CellBorderLightColor").ident("clBtnHighlight");
  b.prop("T.CellBorderStyle").ident("zvtbLowered");
  b.prop("T.VRuleWidth").i8(0);
  b.prop("T.VRuleColor").ident("clWindowText");
  b.prop("T.HRuleWidth").i8(0);
  b.prop("T.HRuleColor").ident("clWindowText");
  b.prop("T.CellVSpacing").i8(2);
  b.prop("T.CellHSpacing").i8(2);
  // Tag 8 is the value False by itself; no further byte follows it.
  b.prop("T.VOutermostRule").byte(8);
  b.prop("T.HOutermostRule").byte(8);
  return b.s;
}

// A new table stores only what differs from the defaults: the two separators, whose default is empty.
std::string DefaultTableProps() {
  // The calls return references to a temporary B, but the function returns a std::string by value,
  // so the text is copied before the temporary is destroyed.
  return B().prop("T.TextRowSeparator").sstr("\r\n").prop("T.TextColSeparator").sstr("\r\n").s;
}

std::string Hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  // The unsigned type matters: with a signed char a byte from 80 up would be negative and index in
  // front of the digit table. AB splits into 10 and 11 and gives "AB".
  for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
  return h;
}

struct Record : ::testing::Test {
  void SetUp() override {
    InitializeDocumentModel();
    // Cell contents pass through these two functions for both saving and loading. They are
    // installed per test, and TearDown takes them out again before the model is finalized.
    SetTableEmbeddedIO({WriteCellZVF, ReadCellZVF});
  }
  void TearDown() override {
    SetTableEmbeddedIO({});
    FinalizeDocumentModel();
  }
  // Saves the table, or its selection, and returns the record's bytes. The options are left set in
  // doc, so a Load that follows runs with the options of the last Save.
  std::string Save(TZVTableItemInfo& t, TZVFOptions options, bool selection = false) {
    doc.ZVFOptions = options;
    TMemoryStream ms;
    if (selection)
      t.WriteZVFSelection(ms, &doc, 0);
    else
      t.WriteZVF(ms, &doc, false, nullptr, t.RawText, 0, 0);
    return StreamBytes(ms);
  }
  // Returns null when the record is refused or holds something other than a table. It also expects
  // the reader to have consumed the record to its last byte.
  std::unique_ptr<TZVTableItemInfo> Load(const std::string& rec) {
    size_t pos = 0;
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(doc, rec, pos);
    if (!r.Ok) return nullptr;
    EXPECT_EQ(pos, rec.size());
    return std::unique_ptr<TZVTableItemInfo>(dynamic_cast<TZVTableItemInfo*>(r.Item.release()));
  }
  // Declaration order counts: scope refers to ui and doc is built after both, so destruction runs
  // doc, scope, ui.
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  TZevoVeveZVData doc;
};

// A component is a class name, an empty name, properties up to a 0 and children up to another 0.
// "C" holds rows, columns and a list of cells, with the column span ahead of the row span. The
// five zeros at the end close the cell's properties, its children, the cell list, the table's
// properties and the table's children.
std::string Body1x1(const std::string& props = DefaultTableProps()) {
  return B().raw("TPF0").str("TZVTableSW").str("").raw(props).prop("C").i8(1).i8(1).byte(1)
      .i8(1).i8(1).str("TD").str("").byte(0).byte(0).byte(0).byte(0).byte(0).s;
}

} // namespace

TEST_F(Record, OneByOneTableByteForByte) {
  auto t = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
  const std::string body = Body1x1();
  // 54504630 is "TPF0" in hex. This checks the Hex helper itself before the golden text below
  // depends on it.
  ASSERT_EQ(Hex(body).substr(0, 8), "54504630");
  // The fifth number of the header tells how the body is stored: 0 for a line of hex, 2 for raw
  // bytes behind a four-byte length.
  EXPECT_EQ(Save(*t, zvfoSavePicturesBody), "-60 3 0 0 0 0 \r\n\r\n1\r\n" + Hex(body) + "\r\n");
  const uint32_t n = uint32_t(body.size());
  // The length goes low byte first. With the default properties the body has 16 + 46 + 20 = 82
  // bytes, so the prefix is 52 00 00 00.
  const std::string len{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  EXPECT_EQ(Save(*t, zvfoSavePicturesBody | zvfoSaveBinary), "-60 3 0 0 2 0 \r\n\r\n1\r\n" + len + body);
  // Text and binary read back to the same bytes.
  for (TZVFOptions o : {zvfoSavePicturesBody, zvfoSavePicturesBody | zvfoSaveBinary}) {
    auto back = Load(Save(*t, o));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Save(*back, o), Save(*t, o));
  }
}

TEST_F(Record, EveryDefaultWrittenOutStillReads) {
  auto t = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
  const std::string old = Body1x1(EveryDefaultTableProp());
  const uint32_t n = uint32_t(old.size());
  const std::string len{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  for (const std::string& rec : {"-60 3 0 0 0 0 \r\n\r\n1\r\n" + Hex(old) + "\r\n", "-60 3 0 0 2 0 \r\n\r\n1\r\n" + len + old}) {
    auto back = Load(rec);
    ASSERT_NE(back, nullptr);
    // Values equal to a default are dropped again on saving, so the long record comes back as
    // exactly the short one of a new table.
    EXPECT_EQ(Save(*back, zvfoSavePicturesBody), Save(*t, zvfoSavePicturesBody));
  }
}

TEST_F(Record, SpannedGridListsOnlyItsCells) {
  auto t = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  // The merge joins (0,0) and (0,1) into one cell two columns wide. The covered slot gets no
  // entry, leaving three cells for four slots: 2 + 1 + 1.
  t->MergeCellBlock(0, 0, 2, 1, false);
  const std::string rec = Save(*t, zvfoSavePicturesBody | zvfoSaveBinary);
  const std::string cells = B().prop("C").i8(2).i8(2).byte(1).i8(2).i8(1).str("TD").str("").byte(0).byte(0)
                                .i8(1).i8(1).str("TD").str("").byte(0).byte(0)
                                .i8(1).i8(1).str("TD").str("").byte(0).byte(0).byte(0).s;
  EXPECT_NE(rec.find(cells), std::string::npos);
}

TEST_F(Record, RoundTripKeepsEverything) {
  auto t = TZVTableItemInfo::CreateWithSize(3, 3, &doc);
  // The two merged blocks take (0,0) to (1,1) and (1,2) to (2,2). They do not overlap, and (2,1)
  // stays a cell of its own for the nested tables.
  t->MergeCellBlock(0, 0, 2, 2, true);
  t->MergeCellBlock(1, 2, 1, 2, true);
  t->BorderWidth = 3;
  t->CellHPadding = 4;
  t->VisibleBorders().Left = false;
  t->BackgroundImageFileName = u"back.png";
  t->Rows().Get(1)->VAlign = zvcBottom;
  t->Rows().Get(2)->PageBreakBefore = true;
  t->Rows().Get(0)->KeepTogether = true;
  TZVTableCellData& a = *t->GetCells(0, 0);
  a.Color = 0x00FF00;
  a.BestWidth = -40;
  a.Hint = u"h\u00e9";
  a.Tag = u"tag";
  a.VisibleBorders().Bottom = false;
  a.Rotation = zvrot90;
  a.SetItemUnicodeTextAt(0, u"alpha");
  // Three deep: a table in a cell of a table in a cell.
  TZVTableCellData& b = *t->GetCells(2, 1);
  // An inner table is created with the cell that will hold it as its parent document, not with
  // doc.
  auto mid = TZVTableItemInfo::CreateWithSize(1, 2, &b);
  mid->GetCells(0, 1)->SetItemUnicodeTextAt(0, u"mid");
  TZVTableCellData& c = *mid->GetCells(0, 0);
  auto deep = TZVTableItemInfo::CreateWithSize(1, 1, &c);
  deep->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"deep");
  TZVRawByteString none;
  // The text of deep had to be set before this point, as the move leaves the local pointer null.
  // The reference c stays good when mid is moved next, because only the ownership of the table
  // changes hands.
  c.AppendItemObjectAsIs(none, std::move(deep));
  b.AppendItemObjectAsIs(none, std::move(mid));

  for (TZVFOptions o : {zvfoSavePicturesBody, zvfoSavePicturesBody | zvfoSaveBinary}) {
    const std::string first = Save(*t, o);
    auto back = Load(first);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Save(*back, o), first);
    // Equal bytes alone would not notice a property the writer leaves out, since both saves would
    // lack it. These checks compare the loaded table with the values set above.
    EXPECT_EQ(back->GetCells(0, 0)->RowSpan, 2);
    EXPECT_EQ(back->GetCells(0, 0)->ColSpan, 2);
    EXPECT_EQ(back->GetCells(1, 2)->RowSpan, 2);
    EXPECT_EQ(back->GetCells(0, 0)->GetItemText(0), u"alpha");
    EXPECT_EQ(back->GetCells(0, 0)->Hint, u"h\u00e9");
    EXPECT_FALSE(back->GetCells(0, 0)->VisibleBorders().Bottom);
    EXPECT_EQ(back->Rows().Get(1)->VAlign, zvcBottom);
    EXPECT_TRUE(back->Rows().Get(2)->PageBreakBefore);
    EXPECT_EQ(back->CellHPadding, 4);
    // The vertical padding was not touched and must still be 1 although the horizontal one was
    // changed.
    EXPECT_EQ(back->CellVPadding, 1);
    EXPECT_EQ(back->BackgroundImageFileName, u"back.png");
    // A new cell already holds one text item at index 0, so the appended table is item 1.
    auto* m = dynamic_cast<TZVTableItemInfo*>(back->GetCells(2, 1)->ItemObjectAt(1));
    ASSERT_NE(m, nullptr);
    auto* d = dynamic_cast<TZVTableItemInfo*>(m->GetCells(0, 0)->ItemObjectAt(1));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetCells(0, 0)->GetItemText(0), u"deep");
  }
}

TEST_F(Record, ModeTwoAsksTheHostForEveryBackground) {
  std::vector<std::pair<int, int>> asked;
  doc.OnZVFPictureNeeded = [&](TCustomZVData*, const UnicodeString&, TCustomZVItemInfo*, int i1, int i2, TGraphic*& g) {
    asked.emplace_back(i1, i2);
    // The host declines to supply a picture; the load must still succeed.
    g = nullptr;
  };
  auto t = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  t->MergeCellBlock(0, 0, 2, 1, false);
  auto back = Load(Save(*t, 0));
  ASSERT_NE(back, nullptr);
  // The table itself asks first, as -1,-1, then its cells row by row. Slot (0,1) is covered by the
  // merged cell and does not ask.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{-1, -1}, {0, 0}, {1, 0}, {1, 1}}));
}

TEST_F(Record, SelectionSaveWidensToTheEdgeRange) {
  auto t = TZVTableItemInfo::CreateWithSize(4, 2, &doc);
  t->MergeCellBlock(0, 0, 1, 3, true);
  // Row 1 in column 1 touches no span, so a single row is saved. The second selection starts in
  // column 0, where the merged cell covers rows 0 to 2, and grows to those three rows.
  t->Select(1, 1, 0, 0);
  auto one = Load(Save(*t, zvfoSaveBinary, true));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->GetRowCount(), 1);
  t->Select(1, 0, 0, 1);
  auto three = Load(Save(*t, zvfoSaveBinary, true));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->GetRowCount(), 3);
  EXPECT_EQ(three->GetCells(0, 0)->RowSpan, 3);
}

TEST_F(Record, BadBodiesFailCleanly) {
  // Closes the table's properties and its empty list of children, so a case only has to supply the
  // properties.
  auto body = [](std::string cells) {
    return B().raw("TPF0").str("TZVTableSW").str("").raw(cells).byte(0).byte(0).s;
  };
  // The length prefix is computed from the actual body, so a case fails because of what is in the
  // body and not because of a wrong length. Only "truncated" cuts bytes off afterwards.
  auto rec = [](const std::string& b, int mode = 2) {
    const uint32_t n = uint32_t(b.size());
    return "-60 3 0 0 " + std::to_string(mode) + " 0 \r\n\r\n1\r\n" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + b;
  };
  auto td = B().str("TD").str("").byte(0).byte(0).s;
  auto cell = [&](int cs, int rs) { return B().i8(cs).i8(rs).raw(td).s; };
  struct Case { const char* what; std::string record; };
  // Byte strings containing zeros are given an explicit length, since a plain literal would end at
  // the first one. "huge grid" asks for 65535 by 65535 cells, over four billion. In the two length
  // cases the value is 4 bytes long, and those bytes claim 9 or 7 more.
  const Case cases[] = {
      {"three cells for 2x2", rec(body(B().prop("C").i8(2).i8(2).byte(1).raw(cell(1, 1) + cell(1, 1) + cell(1, 1)).byte(0).s))},
      {"five cells for 2x2", rec(body(B().prop("C").i8(2).i8(2).byte(1).raw(cell(1, 1) + cell(1, 1) + cell(1, 1) + cell(1, 1) + cell(1, 1)).byte(0).s))},
      {"negative rows", rec(body(B().prop("C").i8(-1).i8(2).byte(1).byte(0).s))},
      {"huge grid", rec(body(B().prop("C").byte(4).raw(std::string("\xff\xff\x00\x00", 4)).byte(4).raw(std::string("\xff\xff\x00\x00", 4)).byte(1).byte(0).s))},
      {"unknown property", rec(body(B().prop("T.Nope").i8(1).s))},
      {"row valign too long", rec(body(B().prop("C").i8(1).i8(1).byte(1).raw(cell(1, 1)).byte(0).prop("RowVAlign").byte(1).i8(0).i8(0).byte(0).s))},
      {"row valign too short", rec(body(B().prop("C").i8(2).i8(1).byte(1).raw(cell(1, 1) + cell(1, 1)).byte(0).prop("RowVAlign").byte(1).i8(1).byte(0).s))},
      {"row valign above 3", rec(body(B().prop("C").i8(1).i8(1).byte(1).raw(cell(1, 1)).byte(0).prop("RowVAlign").byte(1).i8(4).byte(0).s))},
      {"data length beyond value", rec(body(B().prop("C").i8(1).i8(1).byte(1).i8(1).i8(1).str("TD").str("").prop("C.Data").byte(10).raw(std::string("\x04\x00\x00\x00\x09\x00\x00\x00", 8)).byte(0).byte(0).byte(0).s))},
      {"picture length beyond value", rec(body(B().prop("T.BackgroundImg").byte(10).raw(std::string("\x04\x00\x00\x00\x07\x00\x00\x00", 8)).s))},
      {"bad hex", "-60 3 0 0 0 0 \r\n\r\n1\r\n5450463G\r\n"},
      {"save mode 1", rec(Body1x1(), 1)},
      {"too few lines", "-60 2 0 0 0 0 \r\n\r\n" + Hex(Body1x1()) + "\r\n"},
      {"truncated", rec(Body1x1()).substr(0, rec(Body1x1()).size() - 3)},
  };
  for (const Case& k : cases) {
    size_t pos = 0;
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(doc, k.record, pos);
    EXPECT_FALSE(r.Ok) << k.what;
  }
}

// A table nested deeper than the bound is kept as one empty cell with a load warning, and everything above it
// loads; one level less loads whole.
TEST_F(Record, NestingBeyondTheBoundKeepsTheRestWithAWarning) {
  // The three depths are the last that loads whole, the first that is cut, and one well past the
  // bound.
  for (const int levels : {MaxTableNesting, MaxTableNesting + 1, MaxTableNesting + 5}) {
    SCOPED_TRACE(levels);
    // Each level is a 1 x 1 table whose cell holds the next one and then a text.
    std::unique_ptr<TZVTableItemInfo> top = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
    TZVTableItemInfo* cur = top.get();
    for (int i = 1; i < levels; ++i) {
      TZVTableCellData& c = *cur->GetCells(0, 0);
      auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &c);
      // The plain pointer is taken before the move empties inner; the table stays at the same
      // address inside the cell and becomes the next level's cur.
      TZVTableItemInfo* p = inner.get();
      // Removes the cell's initial text item so that the inner table is item 0, where the walk
      // below looks for it.
      c.ClearItems();
      TZVRawByteString none;
      c.AppendItemObjectAsIs(none, std::move(inner));
      c.AppendTextItem("level", 0, 0);
      cur = p;
    }
    cur->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"deepest");
    // Clears the flag left by the previous depth, so the check at the end sees this load alone.
    doc.LoadWarnings = 0;
    auto back = Load(Save(*top, zvfoSaveBinary));
    ASSERT_NE(back, nullptr);
    int depth = 1;
    TZVTableItemInfo* at = back.get();
    for (;;) {
      TZVTableCellData& c = *at->GetCells(0, 0);
      auto* next = c.CountItems() > 0 ? dynamic_cast<TZVTableItemInfo*>(c.ItemObjectAt(0)) : nullptr;
      if (!next) break;
      // The text behind the inner table must be there too, which shows that cutting the deepest
      // level loses nothing that follows it higher up.
      EXPECT_EQ(c.CountItems(), 2);
      at = next;
      ++depth;
    }
    // For MaxTableNesting + 5 levels the walk finds MaxTableNesting + 1 tables: the last one is
    // kept as a table, but its cell is empty.
    EXPECT_EQ(depth, std::min(levels, MaxTableNesting + 1));
    const bool cut = levels > MaxTableNesting;
    EXPECT_EQ(at->GetCells(0, 0)->GetItemText(0), cut ? u"" : u"deepest");
    EXPECT_EQ((doc.LoadWarnings & zvlwTablesTooDeep) != 0, cut);
  }
}

TEST_F(Record, PrintedPartsCarryTheirHeadingRows) {
  auto t = TZVTableItemInfo::CreateWithSize(4, 2, &doc);
  t->MergeCellBlock(0, 0, 1, 2, true); // a heading cell reaching into row 1
  t->MergeCellBlock(1, 1, 1, 2, true); // a cell starting above the part
  t->SetHeadingRowCount(1);
  // Slots covered by a merged cell give a null pointer and are skipped. The text names the cell's
  // original place, so "r20" is row 2, column 0.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c)
      if (TZVTableCellData* cell = t->GetCells(r, c)) cell->SetItemUnicodeTextAt(0, u"r" + UnicodeString(1, u'0' + r) + UnicodeString(1, u'0' + c));
  t->Rows().Get(0)->VAlign = zvcBottom;
  t->Rows().Get(2)->VAlign = zvcMiddle;
  TZVTablePrintPart part;
  part.Table = t.get();
  // The list holds the part's rows and then the row after the last, so 2, 3, 4 means rows 2 and 3.
  // With the heading row in front, three rows are written.
  for (int r : {2, 3, 4}) part.RowIndices.Add(r);
  doc.ZVFOptions = zvfoSaveBinary;
  TMemoryStream ms;
  t->WriteZVF(ms, &doc, false, &part, t->RawText, 0, 0);
  auto back = Load(StreamBytes(ms));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetRowCount(), 3);
  EXPECT_EQ(back->GetCells(0, 0)->GetItemText(0), u"r00");
  EXPECT_EQ(back->GetCells(0, 0)->RowSpan, 1); // kept inside the heading rows
  EXPECT_EQ(back->GetCells(1, 0)->GetItemText(0), u"r20");
  EXPECT_EQ(back->GetCells(1, 1)->GetItemText(0), u"r11"); // written at the top of the part
  EXPECT_EQ(back->GetCells(2, 1)->GetItemText(0), u"r31");
  std::vector<int> valign;
  for (int r = 0; r < 3; ++r) valign.push_back(back->Rows().Get(r)->VAlign);
  // The alignments follow the rows they came from, 0, 2 and 3, not their new positions; row 3 had
  // none set and gives zvcTop.
  EXPECT_EQ(valign, (std::vector<int>{zvcBottom, zvcMiddle, zvcTop}));

  struct Case {
    int headings;
    std::vector<int> rows;
    int want;
  };
  // A negative heading count adds no rows. A part that already contains row 0 does not get it
  // twice. Three headings and row 3 make 4. The last list runs past the table's four rows, and the
  // result has 4 rows rather than the 2 of heading plus row 3.
  for (const Case& k : {Case{-2, {2, 3, 4}, 2}, Case{1, {0, 1, 2}, 2}, Case{3, {3, 4}, 4}, Case{1, {3, 4, 5}, 4}}) {
    t->SetHeadingRowCount(k.headings);
    TZVTablePrintPart p;
    p.Table = t.get();
    for (int r : k.rows) p.RowIndices.Add(r);
    TMemoryStream m;
    t->WriteZVF(m, &doc, false, &p, t->RawText, 0, 0);
    auto b = Load(StreamBytes(m));
    ASSERT_NE(b, nullptr) << k.headings;
    EXPECT_EQ(b->GetRowCount(), k.want) << k.headings;
  }
}

// A nested read sets its own warnings through the root; each merged cell's warnings add to the outer ones.
TEST_F(Record, WarningsOfMergedCellsAddUp) {
  // Replaces the fixture's cell functions for this test. The reader raises one flag for "w1" and
  // another for any other text, so the flags show which cells were read.
  SetTableEmbeddedIO({[](TStream& s, TCustomZVData& cell) { WriteStringToStream(s, UnicodeToAnsi(cell.GetItemText(0))); },
                      [](std::span<const uint8_t> bytes, TCustomZVData& cell) {
                        const std::string text(bytes.begin(), bytes.end());
                        cell.SetLoadWarnings(text == "w1" ? zvlwUnknownPicFmt : zvlwInvalidPicture);
                        cell.AppendTextItemW(AnsiToUnicode(text), 0, 0);
                        return true;
                      }});
  auto t = TZVTableItemInfo::CreateWithSize(2, 3, &doc);
  t->MergeCellBlock(0, 0, 2, 1, true);
  t->MergeCellBlock(0, 2, 1, 2, true);
  t->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"w1");
  t->GetCells(1, 1)->SetItemUnicodeTextAt(0, u"w2");
  const std::string rec = Save(*t, zvfoSaveBinary);
  // A flag raised before the load has to survive it. If the cell read last simply overwrote the
  // field, only zvlwInvalidPicture would be left at the end.
  doc.LoadWarnings = zvlwConvertedUnits;
  auto back = Load(rec);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetCells(0, 0)->ColSpan, 2);
  EXPECT_EQ(back->GetCells(0, 2)->RowSpan, 2);
  EXPECT_EQ(back->GetCells(1, 1)->GetItemText(0), u"w2");
  EXPECT_EQ(doc.LoadWarnings, zvlwConvertedUnits | zvlwUnknownPicFmt | zvlwInvalidPicture);
}

// The binary record decoded by Python's struct module, a reader that shares nothing with ours.
TEST_F(Record, PythonStructDecodesTheRecord) {
  // The raw literal passes backslashes to Python unchanged. The script walks the body value by
  // value, and its asserts fail on leftover bytes at the end of the record or body. Properties
  // starting with "T." are read but not printed, so the expected text covers the cells and rows.
  static const char kScript[] = R"PY(
import os, struct
d = open(os.environ['QZR_INPUT'], 'rb').read()
p = 0
def line():
    global p
    e = d.index(b'\r\n', p); s = d[p:e]; p = e + 2; return s
header = line(); text = line(); pics = line()
(n,) = struct.unpack_from('<I', d, p); p += 4
body = d[p:p + n]
assert p + n == len(d), 'record length'
q = 0
def u8():
    global q
    v = body[q]; q += 1; return v
def short():
    global q
    l = u8(); s = body[q:q + l]; q += l; return s.decode('latin1')
def value():
    global q
    t = u8()
    if t == 1:
        items = []
        while body[q] != 0: items.append(value())
        q += 1; return items
    if t == 2: (v,) = struct.unpack_from('<b', body, q); q += 1; return v
    if t == 3: (v,) = struct.unpack_from('<h', body, q); q += 2; return v
    if t == 4: (v,) = struct.unpack_from('<i', body, q); q += 4; return v
    if t in (6, 7): return short()
    if t == 8: return False
    if t == 9: return True
    if t == 10:
        (l,) = struct.unpack_from('<I', body, q); q += 4 + l; return 'bin%d' % l
    if t == 11:
        names = []
        while True:
            s = short()
            if not s: return names
            names.append(s)
    raise Exception('value type %d' % t)
def component():
    global q
    props = []
    while body[q] != 0:
        name = short()
        if name == 'C':
            rows = value(); cols = value() if rows > 0 else 0
            assert u8() == 1
            cells = []
            while body[q] != 0:
                cs = value(); rs = value(); cls = short(); nm = short()
                cells.append('%s%dx%d[%s]' % (cls, rs, cs, ','.join(component())))
            q += 1
            props.append('C=%dx%d:%s' % (rows, cols, ' '.join(cells)))
        else:
            v = value()
            props.append(name if name.startswith('T.') else '%s=%s' % (name, v))
    q += 1
    assert u8() == 0
    return props
assert body[:4] == b'TPF0'; q = 4
root = short(); short()
props = component()
assert q == len(body), 'body length'
print(header.decode('latin1') + '|' + pics.decode() + '|' + root)
for x in props:
    if not x.startswith('T.'): print(x)
)PY";
  auto t = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  t->MergeCellBlock(0, 0, 2, 1, true);
  t->GetCells(1, 1)->Color = 0x00FF00;
  t->GetCells(1, 0)->SetItemUnicodeTextAt(0, u"data");
  t->Rows().Get(1)->VAlign = zvcBottom;
  t->Rows().Get(0)->KeepTogether = true;
  const std::string rec = Save(*t, zvfoSaveBinary | zvfoSavePicturesBody);
  const auto out = qzrtest::RunPython(kScript, std::vector<unsigned char>(rec.begin(), rec.end()));
  // No result at all is taken as a missing interpreter and skips the test; wrong output still
  // fails below.
  if (!out) GTEST_SKIP() << "python3 is not available";
  // Cells print as rows by columns, so the merged one is 1x2. The data size is 4 length bytes, 9
  // for the "T" line with its line end, 16 hex digits for the 8 bytes of "data", and 2 for the
  // last line end: 31.
  EXPECT_EQ(*out, "-60 3 0 0 2 0 |1|TZVTableSW\n"
                  // "Data": its length, then the line "T 0 0 8" and the UTF-16 text as a hex line.
                  "C=2x2:TD1x2[] TD1x1[C.Data=bin" + std::to_string(4 + 9 + 16 + 2) + "] TD1x1[C.Color=clLime]\n"
                  "RowVAlign=[0, 2]\n"
                  "RowKeepTogether=[True, False]\n");
}

}  // namespace ZVTableRecord_test
