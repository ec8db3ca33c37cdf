// Deleting unused styles: marks become shifts, unused styles leave the sheet, items and references follow.
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

// Checks that deleting unused text styles renumbers whatever still points at the rest. The fixture
// builds six styles named F0 to F5, so a survivor is known by name after its index changes.
// Paragraph styles get no default text style, which leaves the document's items and the references
// set in each test as the only uses. The sheet is declared before the document and so outlives it.
class UnusedStyles : public ::testing::Test {
public:
  UnusedStyles() {
    InitializeDocumentModel();
    Doc.StyleSheet = &Sheet;
    while (Sheet.TextStyles()->Count() < 6) Sheet.TextStyles()->AddStyle();
    for (int i = 0; i < 6; ++i) {
      Sheet.TextStyles()->GetItem(i)->Standard = false;
      Sheet.TextStyles()->GetItem(i)->FontName = u"F" + IntToStr(i);
    }
    for (int i = 0; i < Sheet.ParaStyles()->Count(); ++i) Sheet.ParaStyles()->GetItem(i)->DefStyleNo = -1;
  }
  ~UnusedStyles() override { FinalizeDocumentModel(); }
  TZVStyle Sheet;
  TZevoVeveZVData Doc;
};

TEST_F(UnusedStyles, TextStylesTwoAndFourGoAndFiveBecomesThree) {
  for (int s : {0, 1, 3, 5}) Doc.AppendTextItem("x", s, 0);
  Sheet.TextStyles()->GetItem(1)->NextStyleNo = 5;
  Sheet.FDefUnicodeStyle = 10; // outside the text styles
  Doc.DeleteUnusedStyles(true, false, false);
  ASSERT_EQ(Sheet.TextStyles()->Count(), 4);
  const char16_t* names[] = {u"F0", u"F1", u"F3", u"F5"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Sheet.TextStyles()->GetItem(i)->FontName, names[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Doc.ItemObjectAt(i)->StyleNo, i);
  EXPECT_EQ(Sheet.TextStyles()->GetItem(1)->NextStyleNo, 3);
  EXPECT_EQ(Sheet.FDefUnicodeStyle, -1);
}

TEST_F(UnusedStyles, ADefaultUnicodeStyleInsideIsKeptAndRenumbered) {
  Doc.AppendTextItem("x", 0, 0);
  // No item uses style 4; being the default alone keeps it, and with 1 to 3 gone it becomes 1.
  Sheet.FDefUnicodeStyle = 4;
  Doc.DeleteUnusedStyles(true, false, false);
  EXPECT_EQ(Sheet.TextStyles()->Count(), 2);
  EXPECT_EQ(Sheet.FDefUnicodeStyle, 1);
  EXPECT_EQ(Sheet.TextStyles()->GetItem(1)->FontName, u"F4");
}

TEST_F(UnusedStyles, ShiftsAreMadeOnce) {
  Doc.AppendTextItem("x", 3, 0);
  TZVDeleteUnusedStylesData data(true, false, false);
  Doc.MarkStylesInUse(data);
  data.ConvertToShifts(&Sheet);
  data.ConvertToShifts(&Sheet);
  EXPECT_EQ(Sheet.TextStyles()->Count(), 1);
  // An entry is 1 plus the unused styles before it: 0, 1 and 2 give 4, so style 3 becomes 3 - (4 -
  // 1) = 0. A second conversion must leave both map and sheet alone.
  EXPECT_EQ(data.UsedTextStyles.Get(3), 4);
}

} // namespace
