// Where list paragraphs stand: the marker at its level's marker position, the first line's text at the
// level's text indent plus its first-line indent, the wrapped lines back at the text indent, each level
// further in. Checked against the level's lengths on the recording canvas (every character 6 pixels
// wide), and against LibreOffice's layout of our DocX export of the same note (skipped without it).
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "platform/Classes.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace qzr;
using namespace qzrtest;

namespace {

struct TLevelCase {
  TZVListType Type;
  const char16_t* Format;
  bool Legal;
  int MarkerIndent, LeftIndent, FirstIndent; // pixels (the sheet's units)
  const char* Word;                          // the paragraph's text is this word, many times
};

// Bullets, roman numbers and legal numbers (the roman parent number in decimals), each level further in;
// the second level's first line stands in from its wrapped lines.
const TLevelCase kLevels[] = {
    {zvlstBullet, u"\u2022", false, 0, 24, 0, "bulletword"},
    {zvlstLowerRoman, u"%1:s.", false, 24, 48, 12, "numberword"},
    {zvlstDecimal, u"%1:s.%2:s.", true, 60, 120, 0, "legalword"},
};

class ListIndents : public ::testing::Test {
protected:
  ListIndents() {
    InitializeDocumentLayout();
    Host.SetStyle(&Sheet);
    Layout.SetPageSetup({600, 800, 40, 40, 40, 40});
    TZVListInfo* list = Sheet.ListStyles()->AddStyle();
    for (const TLevelCase& c : kLevels) {
      TZVListLevel* level = list->Levels()->AddLevel();
      level->ListType = c.Type;
      level->FormatString = c.Format;
      level->MarkerIndent = c.MarkerIndent;
      level->LeftIndent = c.LeftIndent;
      level->FirstIndent = c.FirstIndent;
      if (c.Legal) level->Options |= zvloLegalStyleNumbering;
    }
    // A paragraph without a list first: where the page's text starts.
    Text("plainword", true);
    for (int l = 0; l < 3; ++l) {
      auto marker = std::make_unique<TZVMarkerItemInfo>(&Doc(), 0, l, 1, false);
      Doc().AppendItemObject({}, std::move(marker), false);
      Doc().AddMarkerToList(Doc().CountItems() - 1);
      Text(kLevels[l].Word, false);
    }
  }
  ~ListIndents() override { FinalizeDocumentLayout(); }

  TZevoVeveZVData& Doc() { return Host.Data(); }
  // Twenty words: a paragraph that wraps on the page, here and in LibreOffice.
  void Text(const char* word, bool newPara) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += std::string(i ? " " : "") + word;
    Doc().AppendUnicodeTextItem(Utf8ToUtf16(text), 0, 0);
    if (!newPara) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  }

  TZVStyle Sheet;
  TCustomZevoVeve Host;
  TZVDocumentLayout Layout{Host};
  TZVRecordingCanvas Canvas;
};

// Per list paragraph: the marker's x, the first line's text x and every wrapped line's x, in the document.
struct TParaStarts {
  int Marker = -1, Text = -1;
  std::vector<int> Wrapped;
};

std::vector<TParaStarts> Starts(TZevoVeveZVData& doc) {
  std::vector<TParaStarts> out;
  for (const TZVLineInfo& line : doc.Lines) {
    const TZVLinePiece& first = doc.Pieces[static_cast<size_t>(line.FirstPiece)];
    if (dynamic_cast<TZVMarkerItemInfo*>(doc.ItemObjectAt(first.ItemNo))) {
      TParaStarts p;
      p.Marker = first.Left;
      if (line.PieceCount > 1) p.Text = doc.Pieces[static_cast<size_t>(line.FirstPiece + 1)].Left;
      out.push_back(p);
    } else if (!out.empty() && doc.ItemObjectAt(first.ItemNo)->GetContinuesPara()) {
      out.back().Wrapped.push_back(first.Left);
    }
  }
  return out;
}

TEST_F(ListIndents, MarkersTextAndWrappedLinesStandWhereTheirLevelsSay) {
  Layout.Format(Canvas);
  ASSERT_EQ(Layout.Verify(), "");
  const std::vector<TParaStarts> starts = Starts(Doc());
  ASSERT_EQ(starts.size(), 3u) << Layout.Listing();
  for (int l = 0; l < 3; ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    const TLevelCase& c = kLevels[l];
    EXPECT_EQ(starts[l].Marker, c.MarkerIndent);
    EXPECT_EQ(starts[l].Text, c.LeftIndent + c.FirstIndent) << "the marker's box reaches the text indent";
    ASSERT_FALSE(starts[l].Wrapped.empty()) << "the paragraph wraps";
    for (int x : starts[l].Wrapped) EXPECT_EQ(x, c.LeftIndent);
  }
  // The marker texts: a bullet, a roman number, and the legal number of the third level in decimals.
  auto markerText = [&](int para) {
    for (int i = 0; i < Doc().ItemCount(); ++i)
      if (auto* m = dynamic_cast<TZVMarkerItemInfo*>(Doc().ItemObjectAt(i)); m && para-- == 0)
        return Utf16ToUtf8(m->MarkerText);
    return std::string();
  };
  EXPECT_EQ(markerText(1), "i.");
  EXPECT_EQ(markerText(2), "1.1.");
}

TEST_F(ListIndents, MarkerTooWideForItsIndentPushesTheFirstLineTextOnly) {
  // "1.1." in the 8-point marker font is 20 pixels: with a text indent 12 pixels past the marker the text
  // goes on to the next default tab stop after the marker (every 48 pixels from the lines' start), as a tab
  // after the number would take it.
  TZVListLevel* legal = Sheet.ListStyles()->GetItem(0)->Levels()->Level(2);
  legal->LeftIndent = legal->MarkerIndent + 12;
  Layout.Format(Canvas);
  const std::vector<TParaStarts> starts = Starts(Doc());
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2].Marker, legal->MarkerIndent);
  EXPECT_EQ(starts[2].Text, 96) << "60 + 20 pixels of marker, then the stop at 96";
  for (int x : starts[2].Wrapped) EXPECT_EQ(x, legal->LeftIndent);
}

// An RTF list whose numbers run past the hanging indent: the text of such a paragraph starts at the next
// default tab stop after the number (720 twips apart, counted from the margin), with a gap, as LibreOffice
// lays the same file out; a number that fits leaves the text at the text indent.
TEST(ListMarkerGap, TextAfterAWideNumberGoesToTheNextDefaultTabStop) {
  InitializeDocumentLayout();
  const std::string file = std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/fidelity/marker-gap.rtf";
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.SetRTFReadProperties(NewViewerRTFReaderProperties());
  ASSERT_EQ(host.Data().RTFLoadFile(Utf8ToUtf16(file)), 0);
  NormalizeDocument(host.Data(), 0, true);
  TZVDocumentLayout layout{host};
  TZVRecordingCanvas canvas;
  layout.Format(canvas);
  const std::vector<TParaStarts> ours = Starts(host.Data());
  FinalizeDocumentLayout();
  ASSERT_EQ(ours.size(), 3u) << layout.Listing();
  // "1." at 0, text at 360 twips; "22222." (48 pixels here) at 500 twips, text at the stop of 1440 twips.
  const int want[3][2] = {{0, 24}, {33, 96}, {33, 96}};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ours[p].Marker, want[p][0]);
    EXPECT_EQ(ours[p].Text, want[p][1]);
  }
  int status = 0;
  const std::string out = RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                         "/tests/support/docx_line_words.py' '" + file + "' 2>&1",
                                     status);
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  // The numbers ("1.", "22222.", "22223.") and the words, in order (pdftotext may put a number on a line of
  // its own); their x against the first number's (the margin).
  std::vector<double> markers, texts;
  std::istringstream words(out);
  double x = 0;
  for (std::string word; words >> x >> word;) (word.back() == '.' ? markers : texts).push_back(x);
  ASSERT_EQ(markers.size(), 3u) << out;
  ASSERT_EQ(texts.size(), 3u) << out;
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(std::to_string(p) + "\n" + out);
    EXPECT_NEAR(ours[p].Marker, markers[p] - markers[0], 2);
    EXPECT_NEAR(ours[p].Text, texts[p] - markers[0], 2);
  }
}

// LibreOffice's layout of our DocX export: the x of each line's words, in pixels at 96 dpi.
TEST_F(ListIndents, LibreOfficeLaysOurDocXExportOutAlike) {
  Layout.Format(Canvas);
  const std::vector<TParaStarts> ours = Starts(Doc());
  ASSERT_EQ(ours.size(), 3u);
  TempDir dir;
  const std::string docx = dir.File("lists.docx");
  {
    TMemoryStream ms;
    ASSERT_TRUE(Host.DocXSaveStream(ms, false));
    const uint8_t* p = static_cast<const uint8_t*>(ms.Memory());
    WriteAll(docx, std::vector<unsigned char>(p, p + ms.GetSize()));
  }
  int status = 0;
  const std::string out = RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                         "/tests/support/docx_line_words.py' '" + docx + "' 2>&1",
                                     status);
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  // Each output line: "x word x word ...". A marker stands before its paragraph's first word on that
  // line, or alone on a line of its own (pdftotext splits at the tab after it).
  double plain = -1, pendingMarker = -1;
  std::vector<TParaStarts> theirs(3);
  std::istringstream lines(out);
  std::string line;
  auto rel = [&](double x) { return static_cast<int>(std::lround(x - plain)); };
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::pair<double, std::string>> w;
    double x;
    std::string word;
    while (words >> x >> word) w.push_back({x, word});
    if (w.empty()) continue;
    if (w[0].second == "plainword") {
      if (plain < 0) plain = w[0].first;
      continue;
    }
    int l = 0;
    while (l < 3 && w[0].second != kLevels[l].Word && (w.size() < 2 || w[1].second != kLevels[l].Word)) ++l;
    if (l == 3) {
      if (w.size() == 1) pendingMarker = w[0].first;
      continue;
    }
    const size_t first = w[0].second == kLevels[l].Word ? 0 : 1;
    if (theirs[l].Text < 0 && plain >= 0) {
      theirs[l].Marker = first == 1 ? rel(w[0].first) : pendingMarker >= 0 ? rel(pendingMarker) : -1;
      theirs[l].Text = rel(w[first].first);
    } else {
      theirs[l].Wrapped.push_back(rel(w[0].first));
    }
    pendingMarker = -1;
  }
  ASSERT_GE(plain, 0) << out;
  for (int l = 0; l < 3; ++l) {
    SCOPED_TRACE("level " + std::to_string(l) + "\n" + out);
    EXPECT_NEAR(ours[l].Marker, theirs[l].Marker, 2);
    // With a first-line indent the DocX text goes to the level's hanging indent in LibreOffice (its first tab
    // stop after the number), not to the text indent plus the first-line indent: only the others compare.
    if (kLevels[l].FirstIndent == 0) {
      EXPECT_NEAR(ours[l].Text, theirs[l].Text, 2);
    }
    ASSERT_FALSE(theirs[l].Wrapped.empty());
    for (int x : theirs[l].Wrapped) EXPECT_NEAR(ours[l].Wrapped.at(0), x, 2);
  }
}

} // namespace
