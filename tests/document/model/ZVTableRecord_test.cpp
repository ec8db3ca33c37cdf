// The table's ZVF record: golden bytes assembled by hand, round trips through the record stand-in reader,
// and the bad bodies that must fail a note's read cleanly.
#include "document/model/ZVTable.h"

#include "document/model/ZVFMisc.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVStartup.h"
#include "platform/Classes.h"
#include "platform/UIServices.h"
#include "tests/document/model/ZVFRecordReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace qzr;

namespace {

// Saves tables as records, reads them back and compares the bytes. The expected component stream
// is put together by hand, so a mistake shared by writer and reader still shows. The fixture
// starts the document model and gives the table WriteCellZVF and ReadCellZVF for the contents of
// its cells; the two must agree on one format. Save and Load share one document, whose options
// choose between hexadecimal and binary bodies. A table inside a cell is written as a record like
// other items that are not text, so nesting needs no code of its own here.
std::string StreamBytes(TMemoryStream& ms) {
  std::string s(static_cast<size_t>(ms.GetSize()), '\0');
  // Writing leaves the position at the end of the stream, so without this step the read would find
  // no data.
  ms.SetPosition(0);
  if (!s.empty()) ms.ReadBuffer(s.data(), ms.GetSize());
  return s;
}

// Cells' documents in the tests: text items as a line of their own, other items as their records.
void WriteCellZVF(TStream& stream, TCustomZVData& cell) {
  for (int i = 0; i < cell.ItemCount(); ++i) {
    TCustomZVItemInfo* item = cell.ItemObjectAt(i);
    if (item->IsTextItem()) {
      WriteLineToStream(stream, "T " + std::to_string(item->StyleNo) + " " + std::to_string(item->ParaNo) + " " +
                                    std::to_string(item->ItemOptions));
      // The text goes out as hexadecimal digits, so a line break inside it cannot end the line
      // that the reader searches for.
      WriteLineToStream(stream, ZVFBytesToHex(std::string_view(cell.RawItemTextAt(i))));
    } else {
      item->WriteZVF(stream, &cell, false, nullptr, cell.RawItemTextAt(i), item->ParaNo, i);
    }
  }
}

// Takes one item after another, with pos at the start of the next; each branch must move pos past
// what it read. Bad input gives false, and items read before it stay in the cell. An empty block
// adds nothing and gives true.
bool ReadCellZVF(std::span<const uint8_t> bytes, TCustomZVData& cell) {
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.substr(pos, 2) == "T ") {
      const size_t e1 = data.find("\r\n", pos);
      if (e1 == std::string_view::npos) return false;
      const size_t e2 = data.find("\r\n", e1 + 2);
      if (e2 == std::string_view::npos) return false;
      int style = 0, para = 0, options = 0;
      // The line is copied because sscanf needs a terminating zero, which a piece of the block
      // does not have. Negative styles belong to other items, such as -60 for tables, and are
      // refused here.
      if (sscanf(std::string(data.substr(pos, e1 - pos)).c_str(), "T %d %d %d", &style, &para, &options) != 3 || style < 0)
        return false;
      AnsiString raw;
      if (!ZVFHexToBytes(data.substr(e1 + 2, e2 - e1 - 2), raw)) return false;
      auto item = NewItemForStyle(style, &cell);
      item->ParaNo = para;
      item->ItemOptions = static_cast<uint8_t>(options);
      cell.AppendItemObjectAsIs(raw, std::move(item));
      pos = e2 + 2;
      continue;
    }
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(cell, data, pos);
    if (!r.Ok || !r.Item) return false;
    // The text is copied out first, because the next call moves the item away and C++ does not fix
    // the order in which arguments are evaluated.
    TZVRawByteString raw = r.Item->RawText;
    cell.AppendItemObjectAsIs(raw, std::move(r.Item));
  }
  return true;
}

// Hand assembly of component-stream bytes (independent of the platform's writer).
struct B {
  std::string s;
  B& raw(std::string_view v) { s += v; return *this; }
  B& byte(int v) { s += char(v); return *this; }
  // A length byte and then the text, so up to 255 bytes fit: clWindow becomes an 8 and its eight
  // letters.
  B& str(std::string_view v) { byte(int(v.size())); return raw(v); }
  B& prop(std::string_view name) { return str(name); }
  // Byte 2 announces an integer of one byte, so the value must lie between -128 and 127. Larger
  // numbers need another form, as in the huge grid case below.
  B& i8(int v) { return byte(2).byte(v); }
  B& ident(std::string_view v) { byte(7); return str(v); }
  B& sstr(std::string_view v) { byte(6); return str(v); }
  // Byte 11 opens the set, each name follows as a short string, and an empty string, the single
  // byte 0, closes it.
  B& set(std::initializer_list<std::string_view> names) {
    byte(11);
    for (auto n : names) str(n);
    return byte(0);
  }
};

// What a table with default settings writes, in the order of writing. The result is compared byte
// by byte, so a changed default, property name or order in the writer needs the same change here.
std::string DefaultTableProps() {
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
  b.prop("T.VOutermostRule").byte(8);
  b.prop("T.HOutermostRule").byte(8);
  return b.s;
}

std::string Hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  // The loop variable is unsigned because a byte from 0x80 up could otherwise be negative and
  // index in front of the table. The high half comes first: 0x4F gives 4 and then F.
  for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
  return h;
}

struct Record : ::testing::Test {
  void SetUp() override {
    InitializeDocumentModel();
    SetTableEmbeddedIO({WriteCellZVF, ReadCellZVF});
  }
  void TearDown() override {
    // The handlers are set for the whole program, not for one table, so they are taken back here;
    // later tests would otherwise inherit them.
    SetTableEmbeddedIO({});
    FinalizeDocumentModel();
  }
  // The writer finds its options in the document, so they are set there, and they stay set after
  // the call.
  std::string Save(TZVTableItemInfo& t, TZVFOptions options, bool selection = false) {
    doc.ZVFOptions = options;
    TMemoryStream ms;
    if (selection)
      t.WriteZVFSelection(ms, &doc, 0);
    else
      t.WriteZVF(ms, &doc, false, nullptr, t.RawText, 0, 0);
    return StreamBytes(ms);
  }
  // A record that cannot be read gives null without failing the test, so callers can use this for
  // bad input as well. A record that was read must have been used up to its last byte.
  std::unique_ptr<TZVTableItemInfo> Load(const std::string& rec) {
    size_t pos = 0;
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(doc, rec, pos);
    if (!r.Ok) return nullptr;
    EXPECT_EQ(pos, rec.size());
    return std::unique_ptr<TZVTableItemInfo>(dynamic_cast<TZVTableItemInfo*>(r.Item.release()));
  }
  // This must stand before scope, which is built from it: members are constructed in the order of
  // their declaration and destroyed in reverse.
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  TZevoVeveZVData doc;
};

// A complete component: signature, class name, empty name, table properties and a 1 x 1 grid with
// one empty cell of span 1 by 1. Of the five closing zero bytes two end the cell, one ends the
// list of cells and two end the table.
std::string Body1x1() {
  return B().raw("TPF0").str("TZVTableSW").str("").raw(DefaultTableProps()).prop("C").i8(1).i8(1).byte(1)
      .i8(1).i8(1).str("TD").str("").byte(0).byte(0).byte(0).byte(0).byte(0).s;
}

} // namespace

TEST_F(Record, OneByOneTableByteForByte) {
  auto t = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
  const std::string body = Body1x1();
  // These digits are the signature TPF0, which checks Hex itself before the expected record is
  // built with it.
  ASSERT_EQ(Hex(body).substr(0, 8), "54504630");
  EXPECT_EQ(Save(*t, zvfoSavePicturesBody), "-60 3 0 0 0 0 \r\n\r\n1\r\n" + Hex(body) + "\r\n");
  const uint32_t n = uint32_t(body.size());
  // The length stands in front of a binary body, low byte first: 300 is 0x012C and would give 2C
  // 01 00 00.
  const std::string len{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  // The fifth number of the header is 2 for a binary body and 0 for hexadecimal digits. No line
  // break follows the binary body.
  EXPECT_EQ(Save(*t, zvfoSavePicturesBody | zvfoSaveBinary), "-60 3 0 0 2 0 \r\n\r\n1\r\n" + len + body);
  // Text and binary read back to the same bytes.
  for (TZVFOptions o : {zvfoSavePicturesBody, zvfoSavePicturesBody | zvfoSaveBinary}) {
    auto back = Load(Save(*t, o));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Save(*back, o), Save(*t, o));
  }
}

TEST_F(Record, SpannedGridListsOnlyItsCells) {
  auto t = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  t->MergeCellBlock(0, 0, 2, 1, false);
  const std::string rec = Save(*t, zvfoSavePicturesBody | zvfoSaveBinary);
  // The merged cell spans two columns and one row, so three cells are written for four places. The
  // covered place is left out and must be worked out from the spans on reading.
  const std::string cells = B().prop("C").i8(2).i8(2).byte(1).i8(2).i8(1).str("TD").str("").byte(0).byte(0)
                                .i8(1).i8(1).str("TD").str("").byte(0).byte(0)
                                .i8(1).i8(1).str("TD").str("").byte(0).byte(0).byte(0).s;
  EXPECT_NE(rec.find(cells), std::string::npos);
}

TEST_F(Record, RoundTripKeepsEverything) {
  auto t = TZVTableItemInfo::CreateWithSize(3, 3, &doc);
  // The arguments are row, column, column span and row span. This block covers rows 0 and 1 in
  // columns 0 and 1, the next one rows 1 and 2 in column 2, so the two do not overlap.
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
  auto mid = TZVTableItemInfo::CreateWithSize(1, 2, &b);
  mid->GetCells(0, 1)->SetItemUnicodeTextAt(0, u"mid");
  TZVTableCellData& c = *mid->GetCells(0, 0);
  auto deep = TZVTableItemInfo::CreateWithSize(1, 1, &c);
  deep->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"deep");
  TZVRawByteString none;
  c.AppendItemObjectAsIs(none, std::move(deep));
  b.AppendItemObjectAsIs(none, std::move(mid));

  for (TZVFOptions o : {zvfoSavePicturesBody, zvfoSavePicturesBody | zvfoSaveBinary}) {
    const std::string first = Save(*t, o);
    auto back = Load(first);
    ASSERT_NE(back, nullptr);
    // Equal bytes cover what is written, but they cannot show a property that is neither written
    // nor read. The checks of single values below are there for that.
    EXPECT_EQ(Save(*back, o), first);
    EXPECT_EQ(back->GetCells(0, 0)->RowSpan, 2);
    EXPECT_EQ(back->GetCells(0, 0)->ColSpan, 2);
    EXPECT_EQ(back->GetCells(1, 2)->RowSpan, 2);
    EXPECT_EQ(back->GetCells(0, 0)->GetItemText(0), u"alpha");
    EXPECT_EQ(back->GetCells(0, 0)->Hint, u"h\u00e9");
    EXPECT_FALSE(back->GetCells(0, 0)->VisibleBorders().Bottom);
    EXPECT_EQ(back->Rows().Get(1)->VAlign, zvcBottom);
    EXPECT_TRUE(back->Rows().Get(2)->PageBreakBefore);
    EXPECT_EQ(back->CellHPadding, 4);
    // This padding was not set and must keep its default of 1 next to the changed horizontal one.
    EXPECT_EQ(back->CellVPadding, 1);
    EXPECT_EQ(back->BackgroundImageFileName, u"back.png");
    // A new cell already holds a text item, so the table appended to it is item 1.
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
    // The host may answer with null; the read must still succeed.
    g = nullptr;
  };
  auto t = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  t->MergeCellBlock(0, 0, 2, 1, false);
  auto back = Load(Save(*t, 0));
  ASSERT_NE(back, nullptr);
  // The table's own background is asked for first, with -1 and -1, and then that of each cell by
  // row and column. Row 0, column 1 is covered by the merged cell and is not asked for.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{-1, -1}, {0, 0}, {1, 0}, {1, 1}}));
}

TEST_F(Record, SelectionSaveWidensToTheEdgeRange) {
  auto t = TZVTableItemInfo::CreateWithSize(4, 2, &doc);
  t->MergeCellBlock(0, 0, 1, 3, true);
  // This cell touches no merged one, so its row is saved alone. The second selection also takes in
  // column 0, where the merged cell covers rows 0 to 2, and so it grows to three rows and keeps
  // that cell whole.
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
  // Adds the start of the component and its two closing zero bytes, so a case gives only the
  // properties in between.
  auto body = [](std::string cells) {
    return B().raw("TPF0").str("TZVTableSW").str("").raw(cells).byte(0).byte(0).s;
  };
  // The length in front is worked out from the body, so it fits unless a case cuts the record
  // afterwards, as the truncated one does.
  auto rec = [](const std::string& b, int mode = 2) {
    const uint32_t n = uint32_t(b.size());
    return "-60 3 0 0 " + std::to_string(mode) + " 0 \r\n\r\n1\r\n" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + b;
  };
  auto td = B().str("TD").str("").byte(0).byte(0).s;
  auto cell = [&](int cs, int rs) { return B().i8(cs).i8(rs).raw(td).s; };
  struct Case { const char* what; std::string record; };
  // A 2 x 2 grid needs four cells of span 1 by 1, so three and five must both fail. The row
  // alignments need one value per row, none above 3: two values for one row, one value for two
  // rows and a 4 are refused. In the two length cases the value is 4 bytes long, and those bytes
  // are themselves a length, 9 or 7, with no data behind it.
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
    // A bad record must come back with Ok false; an exception that got out of the reader would
    // fail the test as well.
    qzrtest::TRecordRead r = qzrtest::ReadZVFRecord(doc, k.record, pos);
    EXPECT_FALSE(r.Ok) << k.what;
  }
}

TEST_F(Record, NestingBeyondTheBoundFails) {
  // Each level is a 1 x 1 table whose cell holds the next one.
  std::unique_ptr<TZVTableItemInfo> top = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
  TZVTableItemInfo* cur = top.get();
  // The top table counts too: with MaxTableNesting tables put inside it, the chain is one longer
  // than the constant.
  for (int i = 0; i < MaxTableNesting; ++i) {
    TZVTableCellData& c = *cur->GetCells(0, 0);
    auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &c);
    // The pointer is taken before the move empties inner; the table itself stays where it is in
    // memory, so cur can go on from it.
    TZVTableItemInfo* p = inner.get();
    TZVRawByteString none;
    c.AppendItemObjectAsIs(none, std::move(inner));
    cur = p;
  }
  EXPECT_EQ(Load(Save(*top, zvfoSaveBinary)), nullptr);
}
