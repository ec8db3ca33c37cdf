// Field value copies between datasets over MEMORY tables: a table of expected results for the roads that
// differ, every type pair tried (a conversion may refuse, nothing else may go wrong), and the picture
// header that only a graphic field sheds.
#include "engine/access/VDBFieldCopy.h"
#include "engine/access/VDBTable.h"
#include "tests/engine/access/DataSetTestSupport.h"

using namespace qzr;
using namespace qzrtest;

namespace {

const std::vector<TFieldSpec> kFields = {
    {u"ID"},           {u"I", aftInteger},       {u"L", aftLargeInt},   {u"S", aftString, 20},
    {u"W", aftWideString, 20}, {u"F", aftDouble}, {u"D", aftDate},      {u"B", aftBlob},
    {u"G", aftGraphic}, {u"M", aftMemo},         {u"WM", aftWideMemo},  {u"V", aftVarBytes, 16},
    {u"T", aftLogical},
};

class FieldCopy : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateTable(u"SRC", kFields);
    CreateTable(u"DST", kFields);
    for (TVDBTable* t : {&Src, &Dst}) {
      t->SetDatabaseName(u"MEMORY");
      t->SetTableName(t == &Src ? u"SRC" : u"DST");
      t->Open();
    }
    Src.Append();
    Src.FieldByName(u"ID").SetAsInteger(1);
    Src.FieldByName(u"I").SetAsInteger(-42);
    Src.FieldByName(u"L").SetAsLargeInt(int64_t(5) << 33);
    Src.FieldByName(u"S").SetAsString(u"123");
    Src.FieldByName(u"W").SetAsString(u"w\u00e9de");
    Src.FieldByName(u"F").SetAsFloat(2.5);
    Src.FieldByName(u"D").SetAsDateTime(45306);
    Src.FieldByName(u"B").SetAsBytes(Picture());
    Src.FieldByName(u"G").SetAsBytes(Picture());
    Src.FieldByName(u"M").SetAsString(u"memo text");
    Src.FieldByName(u"WM").SetAsString(u"wide \u0416");
    Src.FieldByName(u"V").SetAsBytes({9, 8, 7});
    Src.FieldByName(u"T").SetAsBoolean(true);
    Src.Post();
    Dst.Append();
    Dst.FieldByName(u"ID").SetAsInteger(1);
  }
  void TearDown() override {
    Dst.Cancel();
    Src.Close();
    Dst.Close();
    DataSetTest::TearDown();
  }
  // The picture header {1, 0x0100, n} and n bytes.
  static std::vector<uint8_t> Picture() {
    std::vector<uint8_t> b = {1, 0, 0, 1, 4, 0, 0, 0, 'P', 'I', 'C', 'T'};
    return b;
  }
  TVDBTable Src, Dst;
};

TEST_F(FieldCopy, EachRoadGivesItsValue) {
  struct TCase {
    const char16_t* From;
    const char16_t* To;
    const char16_t* Expected; // AsString of the destination
  };
  const TCase cases[] = {
      {u"L", u"L", u"42949672960"},  // large integer kept whole
      {u"L", u"S", u"42949672960"},  // large integer into text by assignment
      {u"I", u"L", u"-42"},          // integer into a large integer
      {u"S", u"L", u"123"},          // text into a large integer through its integer value
      {u"WM", u"S", u"wide ?"},      // wide memo into 8-bit text
      {u"WM", u"W", u"wide \u0416"}, // wide memo into wide text
      {u"M", u"WM", u"memo text"},   // BLOB into wide memo as text
      {u"W", u"B", u"w\u00e9de"},    // wide text into a BLOB as UTF-16 units (checked below)
      {u"F", u"S", u"2.5"},
      {u"T", u"S", u"True"},
      {u"S", u"I", u"123"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.From) + " -> " + Utf16ToUtf8(c.To));
    CopyFieldValue(Src.FieldByName(c.From), Dst.FieldByName(c.To));
    if (UnicodeString(c.To) == u"B") {
      const std::vector<uint8_t> b = Dst.FieldByName(u"B").AsBytes();
      ASSERT_EQ(b.size(), 8u);
      EXPECT_EQ(b[0], 'w');
      EXPECT_EQ(b[2], 0xE9);
      continue;
    }
    EXPECT_EQ(Dst.FieldByName(c.To).AsString(), c.Expected);
  }
}

TEST_F(FieldCopy, OnlyAGraphicFieldShedsThePictureHeader) {
  CopyFieldValue(Src.FieldByName(u"G"), Dst.FieldByName(u"B"));
  EXPECT_EQ(Dst.FieldByName(u"B").AsBytes(), (std::vector<uint8_t>{'P', 'I', 'C', 'T'}));
  CopyFieldValue(Src.FieldByName(u"G"), Dst.FieldByName(u"G"));
  EXPECT_EQ(Dst.FieldByName(u"G").AsBytes(), Picture());
  // An attachment that happens to begin like a picture is copied whole.
  CopyFieldValue(Src.FieldByName(u"B"), Dst.FieldByName(u"M"));
  EXPECT_EQ(Dst.FieldByName(u"M").AsBytes(), Picture());
  EXPECT_TRUE(HasGraphicHeader(Picture()));
  EXPECT_FALSE(HasGraphicHeader({1, 0, 0, 1, 0, 0, 0}));       // 7 bytes
  EXPECT_FALSE(HasGraphicHeader({1, 0, 0, 1, 5, 0, 0, 0, 1})); // the size does not match
}

TEST_F(FieldCopy, NullsArriveAsNull) {
  Src.Edit();
  for (const TFieldSpec& f : kFields)
    if (UnicodeString(f.Name) != u"ID") Src.FieldByName(f.Name).Clear();
  Src.Post();
  for (const TFieldSpec& f : kFields) {
    if (UnicodeString(f.Name) == u"ID") continue;
    TField& d = Dst.FieldByName(f.Name);
    if (d.IsBlob() || d.DataType == ftVarBytes)
      d.SetAsBytes({1});
    else
      d.SetAsVariant(TVariant::FromInteger(1));
    ASSERT_FALSE(d.IsNull()) << Utf16ToUtf8(f.Name);
    CopyFieldValue(Src.FieldByName(f.Name), Dst.FieldByName(f.Name));
    EXPECT_TRUE(Dst.FieldByName(f.Name).IsNull()) << Utf16ToUtf8(f.Name);
  }
}

TEST_F(FieldCopy, EveryTypePairEndsInAValueOrAClearConversionError) {
  for (const TFieldSpec& from : kFields)
    for (const TFieldSpec& to : kFields) {
      if (UnicodeString(to.Name) == u"ID") continue;
      try {
        CopyFieldValue(Src.FieldByName(from.Name), Dst.FieldByName(to.Name));
        (void)Dst.FieldByName(to.Name).AsVariant();
      } catch (const Exception& e) {
        EXPECT_FALSE(e.Message().empty()) << Utf16ToUtf8(from.Name) << " -> " << Utf16ToUtf8(to.Name);
      }
    }
  Dst.Post();
  EXPECT_EQ(Dst.RecordCount(), 1);
}

} // namespace
