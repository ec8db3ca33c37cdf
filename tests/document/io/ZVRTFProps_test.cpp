// The RTF reader's formatting properties and its font, colour, style-sheet, list and numbering tables,
// as a handler reads them while a text is reported.
#include "RTFTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVRTFProps_test {

namespace {

// Runs the reader over the RTF and calls check with the reader when the text "X" is reported.
void AtX(const std::string& rtf, const std::function<void(TZVRTFReader&)>& check,
         TZVRTFHighlightConvert highlight = rtf_hl_FixedColors) {
  // A fresh reader for each call, so no table or state from one case can reach the next.
  TZVRTFReader reader;
  reader.ConvertHighlight = highlight;
  bool seen = false;
  // The state is checked inside the callback because it is the reader's state of that moment. The
  // comparison is with the whole reported run, so an "X" joined to other text would not count.
  reader.OnNewText = [&](TZVRTFReader& r, const TZVAnsiString& text, TZVRTFPosition) {
    if (text == "X") {
      seen = true;
      check(r);
    }
  };
  reader.OnStyleSheet = [](TZVRTFReader&) {};
  EXPECT_EQ(rtftest::Read(reader, rtf), 0) << rtf;
  // Without this a text that never reports "X" would pass with its checks unrun.
  EXPECT_TRUE(seen) << rtf;
}

// These give references to the reader's own state, not copies, so they show the formatting in
// force when they are called.
const TZVRTFCharProperties& CP(TZVRTFReader& r) { return r.CurrentState().CharProps; }
const TZVRTFParaProperties& PP(TZVRTFReader& r) { return r.CurrentState().ParaProps; }

TEST(ZVRTFProps, CharacterWords) {
  struct C {
    const char* Body;
    int Size;
    TColor Color, Back;
    uint8_t Style;
  };
  // The empty first entry is the automatic colour, so \cf1 means red. TColor keeps red in its low
  // byte, hence 0x0000FF in the cases.
  const char* head = "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}";
  // \fs counts half-points, and halves go to the even number: 21 gives 10.5 and then 10, 23 gives
  // 11.5 and then 12. A size past 32 bits ends as 0, and a body without \fs keeps 12. Style is a
  // set of bits: the four words together give 15, underline alone 4.
  const C cases[] = {
      {"\\fs21 X", 10, clRTFAuto, clRTFNone, 0},
      {"\\fs23 X", 12, clRTFAuto, clRTFNone, 0},
      {"\\fs2147483648 X", 0, clRTFAuto, clRTFNone, 0},
      {"\\cf1\\cf9 X", 12, 0x0000FF, clRTFNone, 0},      // an index past the table leaves the colour
      {"\\chcbpat0 X", 12, clRTFAuto, clRTFNone, 0},     // the automatic colour is no background
      {"\\chcbpat1 X", 12, clRTFAuto, 0x0000FF, 0},
      {"\\highlight7 X", 12, clRTFAuto, 0x00FFFF, 0},
      {"\\highlight7\\chcbpat1 X", 12, clRTFAuto, 0x00FFFF, 0},
      {"\\b\\i\\ul\\strike X", 12, clRTFAuto, clRTFNone, 15},
      {"\\b\\ulnone\\b0 X", 12, clRTFAuto, clRTFNone, 0},
      {"\\uldb\\i0 X", 12, clRTFAuto, clRTFNone, 4},
      {"{\\b\\fs40 a}X", 12, clRTFAuto, clRTFNone, 0}, // a group's changes end with it
  };
  for (const C& c : cases)
    AtX(std::string(head) + c.Body + "}", [&](TZVRTFReader& r) {
      EXPECT_EQ(CP(r).Size, c.Size) << c.Body;
      EXPECT_EQ(CP(r).Color, c.Color) << c.Body;
      EXPECT_EQ(CP(r).BackColor, c.Back) << c.Body;
      EXPECT_EQ(CP(r).Style, c.Style) << c.Body;
    });
  // With rtf_hl_Ignore the index 7 is still recorded but does not become a background. This RTF
  // has no colour table, so \chcbpat1 gives none either.
  AtX("{\\rtf1 \\highlight7\\chcbpat1 X}", [](TZVRTFReader& r) {
    EXPECT_EQ(CP(r).HighlightIndex, 7);
    EXPECT_EQ(CP(r).BackColor, clRTFNone);
  }, rtf_hl_Ignore);
  AtX("{\\rtf1 \\up4 a\\dn2147483647 X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).VShift, -2147483647); });
  // \dn without a number means 6, whatever shift came before it.
  AtX("{\\rtf1 \\dn-2147483647\\dn X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).VShift, -6); });
  AtX("{\\rtf1 \\uc3\\plain X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).FallbackLength, 3); });
}

TEST(ZVRTFProps, ParagraphWords) {
  // \sl clears the multiple flag, so \slmult works only when it follows \sl. The next case has the
  // words in the other order.
  AtX("{\\rtf1 \\slmult1\\sl360 X}", [](TZVRTFReader& r) {
    EXPECT_EQ(PP(r).LineSpacing, 360);
    EXPECT_FALSE(PP(r).LineSpacingMultiple);
  });
  AtX("{\\rtf1 \\sl360\\slmult1 X}", [](TZVRTFReader& r) { EXPECT_TRUE(PP(r).LineSpacingMultiple); });
  AtX("{\\rtf1 \\brdrb\\brdrs\\brdrdb X}", [](TZVRTFReader& r) {
    const TZVRTFBorderSide* side = PP(r).Border->Side(rtf_side_Bottom);
    // A failed ASSERT here leaves only the lambda, which is enough to protect the uses of the
    // pointer below.
    ASSERT_TRUE(side);
    EXPECT_EQ(side->Kind, 1);
    EXPECT_EQ(side->Width, 10);
  });
  // An alignment word applies to the \tx after it: the stop at 720 stays at 0 and only the one at
  // 1440 gets 2.
  AtX("{\\rtf1 \\tx720\\tqc\\tx1440 X}", [](TZVRTFReader& r) {
    ASSERT_TRUE(PP(r).HasTabs());
    const TZVRTFTabList& tabs = *PP(r).Tabs;
    ASSERT_EQ(tabs.Count(), 2);
    EXPECT_EQ(tabs.Get(0).Position, 720);
    EXPECT_EQ(tabs.Get(0).Align, 0);
    EXPECT_EQ(tabs.Get(1).Position, 1440);
    EXPECT_EQ(tabs.Get(1).Align, 2);
  });
  // \jclisttab claims the next \tx as the list's tab position, so 300 never enters the tab list
  // and 500 is its only stop.
  AtX("{\\rtf1 \\jclisttab\\tx300\\tx500 X}", [](TZVRTFReader& r) {
    EXPECT_EQ(PP(r).ListTabPosition, 300);
    EXPECT_EQ(PP(r).Tabs->Count(), 1);
  });
  AtX("{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}\\shading5000\\cfpat1 X}", [](TZVRTFReader& r) {
    // \shading counts hundredths of a percent, so 5000 is one half. Red and green fall from 255 to
    // 127.5, kept as 127 (0x7F), while blue stays at 255.
    EXPECT_EQ(PP(r).Color, 0xFF7F7F); // white blended half with blue (0xFF0000)
  });
  AtX("{\\rtf1 \\qc\\li-5\\fi100\\sb10\\sa20\\keepn\\outlinelevel2 X}", [](TZVRTFReader& r) {
    EXPECT_EQ(PP(r).Alignment, 2);
    EXPECT_EQ(PP(r).LeftIndent, -5);
    EXPECT_EQ(PP(r).FirstIndent, 100);
    EXPECT_EQ(PP(r).SpaceAfter, 20);
    EXPECT_TRUE(PP(r).KeepWithNext);
    // The RTF word counts outline levels from 0 and the property is one higher, so 2 becomes 3.
    EXPECT_EQ(PP(r).OutlineLevel, 3);
  });
}

TEST(ZVRTFProps, RowWords) {
  // Unit 2 marks a width in fiftieths of a percent, so 5000 is 100 %. Percentages are stored as
  // negative numbers, and the sign must come out right whichever word is read first.
  for (const char* order : {"\\trftsWidth2\\trwWidth5000", "\\trwWidth5000\\trftsWidth2"})
    AtX(std::string("{\\rtf1 \\trowd") + order + "\\cellx100\\intbl X\\cell\\row}", [&](TZVRTFReader& r) {
      EXPECT_EQ(r.CurrentState().RowProps()->PreferredWidth, -5000) << order;
    });
  TZVRTFReader reader;
  // The start value of -1 tells a row end that was never reported from a row without cells.
  int cells = -1;
  reader.OnTable = [&](TZVRTFReader& r, TZVRTFTableEventKind kind, bool&) {
    if (kind == zvf_tbl_RowEnd) cells = r.CurrentState().RowProps()->Cells.Count();
  };
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 \\trowd\\cellx1\\cellx2\\cellx3\\intbl a\\cell\\row}"), 0);
  // The count comes from the \cellx words of the row definition, not from the single cell that has
  // text.
  EXPECT_EQ(cells, 3);
  AtX("{\\rtf1 \\trowd\\zevovevecbw2147483647\\zevovevetbw-50\\zevovevecbh200\\cellx5\\intbl X\\cell\\row}",
      [](TZVRTFReader& r) {
        const TZVRTFRowProperties& row = *r.CurrentState().RowProps();
        EXPECT_EQ(row.Cells.Get(0).PreferredWidth, 2147483647);
        // 200 becomes 3000, a factor of 15, which is twips per pixel at 96 pixels an inch. The
        // huge width above must stay at the 32-bit maximum instead of wrapping, and the negative
        // table width below passes unchanged.
        EXPECT_EQ(row.Cells.Get(0).PreferredHeight, 3000);
        EXPECT_EQ(row.PreferredWidth, -50);
        EXPECT_TRUE(row.PrivateSizesGiven);
      });
  AtX("{\\rtf1 \\trowd\\trrh-300\\clvmgf\\clvmrg\\clcbpat0\\cellx5\\intbl X\\cell\\row}", [](TZVRTFReader& r) {
    const TZVRTFRowProperties& row = *r.CurrentState().RowProps();
    // The minus sign, which in RTF marks an exact height, does not appear in Height.
    EXPECT_EQ(row.Height, 300);
    EXPECT_EQ(row.Cells.Get(0).VMerge, 1);
    EXPECT_EQ(row.Cells.Get(0).BackColor, clRTFNone);
  });
}

TEST(ZVRTFProps, FontAndColourTables) {
  const char* fonts = "{\\fonttbl{\\f3\\froman Times;}{\\f5\\fswiss Arial;}}";
  // FontIndex is a position in the font table, not the number after \f. The unknown \f9 falls back
  // to the default font 5, at position 1; in the next case the default 7 is missing too, and
  // position 0 is used.
  AtX(std::string("{\\rtf1\\deff5") + fonts + "\\f9 X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).FontIndex, 1); });
  AtX(std::string("{\\rtf1\\deff7") + fonts + "\\f9 X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).FontIndex, 0); });
  // The default font is looked up at the first "plain"; before the font table that is font 0 for good.
  AtX(std::string("{\\rtf1\\deff5\\plain") + fonts + "\\plain X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).FontIndex, 0); });
  AtX(std::string("{\\rtf1\\deff5") + fonts + "\\plain X}", [](TZVRTFReader& r) { EXPECT_EQ(CP(r).FontIndex, 1); });

  TZVRTFReader reader;
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}x}"), 0);
  EXPECT_EQ(reader.Colors.Items, (std::vector<TColor>{clRTFAuto, 0x0000FF}));
  // The same reader is used again: the second read must start a new table, with nothing left of
  // the first. With no empty entry in front, index 0 is now a colour given by the file.
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1{\\colortbl\\red300;}x}"), 0);
  EXPECT_EQ(reader.Colors.Items, (std::vector<TColor>{300}));
}

TEST(ZVRTFProps, StyleSheet) {
  TZVRTFReader reader;
  reader.OnStyleSheet = [](TZVRTFReader&) {};
  // The two "2" styles differ only in type, and "heading 2" is based on a style that comes later
  // in the sheet.
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1{\\stylesheet{\\s2\\b\\sbasedon0\\snext2 heading 2;}{\\*\\cs2\\i Char;}"
                                  "{\\s0 Normal;}}\\s2 x}"),
            0);
  ASSERT_EQ(reader.StyleEntries.Count(), 3);
  const TZVRTFStyleSheetEntry& e = reader.StyleEntries.Get(0);
  EXPECT_EQ(e.Number, 2);
  EXPECT_EQ(e.StyleType, 1);
  EXPECT_EQ(e.Name, u"heading 2");
  // Links are kept as positions in the sheet: number 0 is the third entry, so the index is 2. It
  // can be known only once the later entry has been read.
  EXPECT_EQ(e.BasedOnIndex, 2);
  EXPECT_EQ(e.NextIndex, 0);
  EXPECT_EQ(e.CharProps.Style, rtf_fs_Bold);
  EXPECT_EQ(reader.StyleEntries.Get(1).StyleType, 0);
  EXPECT_EQ(reader.StyleEntries.Get(1).Name, u"Char");
  // "s" finds the first entry with the number, whatever its type.
  EXPECT_EQ(reader.StyleEntries.ParaStyleIndex(2), 0);
  EXPECT_EQ(reader.StyleEntries.CharStyleIndex(2), 0);
}

// One list of three levels and one override of it. \listid42 ties the two together, and paragraphs
// name the override by its \ls7. In a level text the first byte is the length, and a byte such as
// \'01 after it stands for the number of a level.
const char* const ListTable =
    "{\\*\\listtable{\\list\\listtemplateid1\\listsimple0"
    "{\\listlevel\\levelnfc23\\leveljc0\\levelstartat1\\fi-360\\li720{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}\\f1}"
    "{\\listlevel\\levelnfc0\\leveljc1{\\leveltext\\'02\\'01.;}{\\levelnumbers\\'01;}\\li1440}"
    "{\\listlevel\\levelnfc72\\leveljc2{\\leveltext}{\\levelnumbers;}\\li2160\\b}"
    "\\listid42{\\listname L;}}}"
    "{\\*\\listoverridetable{\\listoverride\\listid42\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat5}"
    "\\ls7}}";

TEST(ZVRTFProps, ListTables) {
  TZVRTFReader reader;
  EXPECT_EQ(rtftest::Read(reader, std::string("{\\rtf1{\\fonttbl{\\f0 A;}{\\f1 Symbol;}}") + ListTable + "\\ls7\\ilvl1 x}"),
            0);
  ASSERT_EQ(reader.Lists97.Count(), 1);
  TZVRTFList97& list = reader.Lists97.Get(0);
  EXPECT_EQ(list.Id, 42);
  EXPECT_EQ(list.Name, "L;"); // the name as written; the user trims it
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Levels[0].ListType, 6);
  EXPECT_EQ(list.Levels[0].Text, u"\x01\u2022");
  EXPECT_EQ(list.Levels[0].FontIndex, 1);
  EXPECT_EQ(list.Levels[0].FirstIndent, -360);
  EXPECT_EQ(list.Levels[1].ListType, 1);
  EXPECT_EQ(list.Levels[1].Alignment, 2);
  EXPECT_EQ(list.Levels[1].Text, u"\x02\x01.");
  EXPECT_EQ(list.Levels[1].Numbers, "\x01;");
  // The third level's number format 72 ends as type 1, the same as the decimal format 0 of the
  // second level.
  EXPECT_EQ(list.Levels[2].ListType, 1);
  EXPECT_EQ(list.Levels[2].Text, u""); // an empty level text stays empty
  EXPECT_EQ(list.Levels[2].FontStyle, rtf_fs_Bold);
  // Asking a three-level list for level 5 adds levels 4 and 5 as copies of level 3, further in.
  TZVRTFListLevel97* five = list.Get(4);
  ASSERT_TRUE(five);
  // Get itself lengthened the list, so the count of 3 had to be checked before this call. Each
  // added level goes in by another 720: 2880, then 3600.
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Levels[3].LeftIndent, 2160 + 720);
  EXPECT_EQ(five->LeftIndent, 2160 + 1440);
  EXPECT_EQ(five->FontStyle, rtf_fs_Bold);
  // Outside the nine levels there is no level (and no failure).
  EXPECT_EQ(list.Get(9), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
  TZVRTFList97 empty;
  // An empty list has no last level to copy, so even a valid index gives null.
  EXPECT_EQ(empty.Get(0), nullptr);

  ASSERT_EQ(reader.Overrides97.Count(), 1);
  TZVRTFListOverride97& o = reader.Overrides97.Get(0);
  // This is the list's position in Lists97, found through id 42, not the id itself.
  EXPECT_EQ(o.ListIndex, 0);
  EXPECT_EQ(o.Number, 7);
  EXPECT_EQ(o.OverrideCount, 1);
  ASSERT_EQ(o.Count(), 1);
  EXPECT_EQ(o.Get(0).Start, 5);
  EXPECT_TRUE(o.Get(0).UseStart);
  AtX(std::string("{\\rtf1") + ListTable + "\\ls7\\ilvl1 X}", [](TZVRTFReader& r) {
    // Here too the paragraph holds the position of the override, not its number 7.
    EXPECT_EQ(PP(r).ListOverrideIndex, 0);
    EXPECT_EQ(PP(r).ListLevel, 1);
  });
}

TEST(ZVRTFProps, OldStyleNumbering) {
  // The tables give \pnf1 and \pncf1 something to refer to.
  const char* head = "{\\rtf1{\\fonttbl{\\f0 A;}{\\f1 Symbol;}}{\\colortbl;\\red255\\green0\\blue0;}";
  // A "pn" group becomes the paragraph's numbering; a Symbol character in its text becomes its low byte.
  AtX(std::string(head) + "{\\*\\pn\\pnlvlblt\\pnf1\\pnfs20\\pnindent360{\\pntxtb\\u61623?}{\\pntxta .}}X}",
      [](TZVRTFReader& r) {
        ASSERT_TRUE(PP(r).HasNumbering());
        const TZVRTFMarkerProperties& m = *PP(r).Numbering;
        EXPECT_EQ(m.Level, 11);
        EXPECT_EQ(m.FontIndex, 1);
        EXPECT_EQ(m.FontSize, 10);
        // Fixed records which properties the group set itself: \pnf and \pnfs, but no colour. The
        // Symbol character 61623 is 0xF0B7, whose low byte is B7.
        EXPECT_EQ(m.Fixed, rtf_fix_Font | rtf_fix_Size);
        EXPECT_EQ(m.TextBefore, "\xB7");
        EXPECT_EQ(m.TextAfter, ".");
        EXPECT_EQ(m.Indent, 360);
      });
  // "pnlvl" takes the section's default numbering of its level over; the colour, font and size only where
  // the default fixes them.
  AtX(std::string(head) + "{\\pnseclvl3\\pnucrm\\pnstart4\\pncf1\\pnb{\\pntxta )}}"
                          "{\\*\\pn\\pnf0\\pnfs30\\pnlvl3}X}",
      [](TZVRTFReader& r) {
        // \pnlvl3 comes last in its group, so the default is laid over a font and size already
        // read. They survive because the default sets only a colour.
        const TZVRTFMarkerProperties& m = *PP(r).Numbering;
        EXPECT_EQ(m.Level, 3);
        EXPECT_EQ(m.ListType, 5);
        EXPECT_EQ(m.Start, 4);
        EXPECT_EQ(m.Color, 0x0000FF);
        EXPECT_EQ(m.FontIndex, 0); // the default does not fix the font: the group's own value stays
        EXPECT_EQ(m.FontSize, 15);
        // The set of fixed properties is the default's as well: the group's own \pnf0 and \pnfs30
        // keep their values but are no longer marked.
        EXPECT_EQ(m.Fixed, rtf_fix_Color);
        EXPECT_EQ(m.FontStyle, rtf_fs_Bold);
        EXPECT_EQ(m.TextAfter, ")");
      });
  // A level number out of range, 12 for a section default or 0 for a paragraph, ends the read with
  // the exception code.
  EXPECT_EQ(rtftest::Code("{\\rtf1 {\\pnseclvl12 x}}"), rtf_rr_Exception);
  EXPECT_EQ(rtftest::Code("{\\rtf1 {\\*\\pn\\pnlvl0}}"), rtf_rr_Exception);
}

} // namespace

}  // namespace ZVRTFProps_test
