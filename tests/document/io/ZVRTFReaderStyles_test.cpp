// The RTF importer's choice of text styles without style templates (as kbtool and the browser import): an
// exact match is the first equal style of the sheet, all-capitals runs never match and each adds a style, and
// a document of many such runs keeps them all apart.
#include "document/io/ZVRTFReaderProps.h"

#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVRTFReaderStyles_test {

namespace {

struct TImport {
  qzrtest::TDocumentModelScope Model;
  TZVStyle Sheet;
  TCustomZevoVeve View;
  qzrtest::TempDir Dir;
  TImport() {
    View.SetStyle(&Sheet);
    View.SetRTFReadProperties(NewViewerRTFReaderProperties());
  }
  int Load(const std::string& rtf) {
    const std::string path = Dir.File("in.rtf");
    qzrtest::WriteAll(path, std::vector<unsigned char>(rtf.begin(), rtf.end()));
    return View.Data().RTFLoadFile(Utf8ToUtf16(path));
  }
  int StyleOf(const UnicodeString& text) {
    TCustomZVData& d = View.Data();
    for (int i = 0; i < d.CountItems(); ++i)
      if (d.ItemObjectAt(i)->IsTextItem() && d.GetItemText(i) == text) return d.ItemObjectAt(i)->StyleNo;
    return -100;
  }
};

const std::string H = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}\\f0\\fs20 ";

// n all-capitals runs, each followed by a plain one and a bold one, in one paragraph.
std::string CapsRuns(int n) {
  std::string rtf = H;
  rtf.reserve(size_t(n) * 40 + 100);
  for (int i = 0; i < n; ++i) rtf += "{\\caps c" + std::to_string(i) + "}{p}{\\b b}";
  return rtf + "\\par}";
}


} // namespace

// What an exact match finds, equal styles and the runs that never match included.
TEST(RTFImportTextStyles, TheFirstEqualStyleOfTheSheetAndANewOneForEveryAllCapitalsRun) {
  TImport in;
  // Neighbours differ, so that each run is an item of its own.
  ASSERT_EQ(in.Load(H + "{\\caps one}{\\fs24\\b big}{plain}{\\caps two}{\\fs24\\b big2}{\\f1 times}"
                        "{\\fs24\\b\\caps capsbig}{\\fs24\\b big3}{plain2}{\\f1 times2}\\par}"),
            rtf_rr_Ok);
  TFontInfos& styles = *in.Sheet.TextStyles();
  const int one = in.StyleOf(u"one"), two = in.StyleOf(u"two");
  EXPECT_NE(one, two) << "an all-capitals style is never an exact match";
  for (const int s : {one, two, in.StyleOf(u"capsbig")}) {
    ASSERT_GE(s, 0);
    EXPECT_TRUE(styles.GetItem(s)->StyleEx & zvfsAllCaps);
  }
  EXPECT_EQ(in.StyleOf(u"big"), in.StyleOf(u"big2"));
  EXPECT_EQ(in.StyleOf(u"big"), in.StyleOf(u"big3")) << "the caps style between takes nothing from them";
  EXPECT_EQ(in.StyleOf(u"times"), in.StyleOf(u"times2"));
  EXPECT_NE(in.StyleOf(u"big"), in.StyleOf(u"plain"));

  // Two equal styles in the sheet before a second import of the same runs: each run finds the first of them.
  const int big = in.StyleOf(u"big");
  TFontInfo* copy = styles.AddStyle();
  copy->Assign(*styles.GetItem(big));
  const int count = styles.Count();
  TMemoryStream ms;
  const std::string more = H + "{\\fs24\\b again}{\\caps three}\\par}";
  ms.WriteBuffer(more.data(), static_cast<int64_t>(more.size()));
  ms.SetPosition(0);
  int index = in.View.Data().CountItems();
  ASSERT_EQ(in.View.RTFReadProperties()->InsertRTFStream(ms, in.View.Data(), index), rtf_rr_Ok);
  EXPECT_EQ(in.StyleOf(u"again"), big);
  EXPECT_EQ(styles.Count(), count + 1) << "only the all-capitals run added a style";
}

// 20,000 all-capitals runs, each between two runs that look for their styles: every caps run keeps a style of
// its own and the plain and bold runs find theirs (the time this takes, beside its double, is in the RTF
// import benchmark).
TEST(RTFImportTextStyles, ManyAllCapitalsRunsEachKeepAStyleOfTheirOwn) {
  const int runs = 20000;
  TImport in;
  ASSERT_EQ(in.Load(CapsRuns(runs)), rtf_rr_Ok);
  std::set<int> caps, others;
  TCustomZVData& d = in.View.Data();
  for (int i = 0; i < d.CountItems(); ++i) {
    const int style = d.ItemObjectAt(i)->StyleNo;
    (in.Sheet.TextStyles()->GetItem(style)->StyleEx & zvfsAllCaps ? caps : others).insert(style);
  }
  EXPECT_EQ(int(caps.size()), runs);
  EXPECT_EQ(others.size(), 2u) << "one style for the plain runs, one for the bold";
  EXPECT_EQ(d.CountItems(), 3 * runs);
}

}  // namespace ZVRTFReaderStyles_test
