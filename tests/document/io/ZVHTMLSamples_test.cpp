// Every sample note of tests/data/notes exported as the viewer exports it, by both HTML writers, checked by
// independent parsers through tests/support/check_html.py: html5lib finds no parse error but those about
// the document type and the XML declaration, Python's html.parser sees balanced elements and as many links,
// anchors, list items and rows as the document holds, tinycss2 parses every style; and LibreOffice's text
// of each page equals our plain text of the note (list labels and rules aside). Skipped without Python's
// html5lib and tinycss2, or without LibreOffice for the text comparison.
#include "document/io/ZVHTMLWriter.h"

#include "document/graphics/Graphics.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace qzr;
using namespace qzrtest;

namespace {

struct TCounts {
  int Links = 0;
  int Anchors = 0;
  int Items = 0;
  int Rows = 0;
};

// What the page must hold for the document: every link with a target, every checkpoint and note anchor,
// a list item per marker, a row per table row; cells and note texts included.
void Count(TCustomZVData& doc, TCounts& c) {
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  for (int i = 0; i < doc.CountItems(); ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (item->Checkpoint) ++c.Anchors;
    if (item->HasStyleTrait(2, sheet) && (!item->Tag.empty() || !item->Hint.empty())) ++c.Links;
    if (item->StyleNo == zvsListMarker) ++c.Items;
    if (auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(item)) {
      ++c.Links;   // the number links to the note's text
      ++c.Anchors; // which the notes section names
      Count(*note->Document, c);
    }
    if (auto* table = dynamic_cast<TZVTableItemInfo*>(item)) {
      c.Rows += table->GetRowCount();
      for (int r = 0; r < table->GetRowCount(); ++r)
        for (int col = 0; col < table->GetColumnCount(); ++col)
          if (TZVTableCellData* cell = table->GetCells(r, col); cell && cell->HasContent(false)) Count(*cell, c);
    }
  }
  if (doc.PendingCheckpoint) ++c.Anchors;
}

std::string Python(const std::string& args, int& status) {
  return RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/check_html.py' " + args,
                    status);
}

class HTMLSamples : public ::testing::Test {
public:
  static void SetUpTestSuite() {
    InitializeDocumentLayout();
    RegisterGraphicClass(u"TPngImage");
    RegisterGraphicClass(u"TGIFImage");
    for (const char16_t* c : {u"TGIFImage", u"TPngImage", u"TJPEGImage"}) RegisterHtmlGraphicClass(c);
    SetDefaultPngGraphicClass(u"TPngImage");
  }
  static void TearDownTestSuite() {
    ClearHtmlGraphicClasses();
    FinalizeDocumentLayout();
  }

  // Exports the note in both kinds (and as text); the pages' paths with the counts they must show.
  void Export(const std::string& name, const std::string& form, std::map<std::string, TCounts>& pages,
              std::vector<std::pair<std::string, std::string>>* textPairs) {
    TZVStyle sheet;
    TCustomZevoVeve host;
    host.SetStyle(&sheet);
    TZevoVeveZVData& doc = host.Data();
    doc.ZVFOptions = ZVFReadEverythingOptions;
    TColor color = clNone;
    const std::string path = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/" + name + form;
    ASSERT_TRUE(ZVFLoadFile(doc, Utf8ToUtf16(path), color, nullptr, nullptr)) << path;
    host.Color = color;
    ASSERT_GT(doc.CountItems(), 2) << path;
    NormalizeDocument(doc, 0, true);
    TCounts c;
    Count(doc, c);
    const std::string base = Dir.File(name + (form == ".zvf" ? "" : "-bin"));
    for (bool css : {false, true}) {
      const std::string page = base + (css ? "-css.html" : "-plain.html");
      ASSERT_TRUE(ExportViewAsHTML(host, Utf8ToUtf16(page), Utf8ToUtf16(name), css)) << page;
      pages[page] = c;
      if (textPairs) textPairs->push_back({page, base + ".txt"});
    }
    if (textPairs) {
      ASSERT_TRUE(host.SaveTextFileW(Utf8ToUtf16(base + ".txt")));
    }
  }

  TempDir Dir;
};

const char* const kNotes[] = {"text", "pictures", "lists", "notes", "tables", "links", "variants"};

TEST_F(HTMLSamples, EveryPageParsesCleanlyWithItsLinksAnchorsItemsAndRows) {
  std::map<std::string, TCounts> pages;
  for (const char* name : kNotes)
    for (const char* form : {".zvf", ".bin.zvf"}) Export(name, form, pages, nullptr);
  std::string args;
  for (const auto& [page, c] : pages) args += " '" + page + "'";
  int status = 0;
  const std::string out = Python(args, status);
  if (status == 77) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    EXPECT_NE(line.rfind("error", 0), 0u) << line;
    if (line.rfind("counts ", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    std::string page;
    words >> page;
    ASSERT_TRUE(pages.count(page)) << line;
    const TCounts& c = pages[page];
    const std::string expected = "anchors=" + std::to_string(c.Anchors) + " items=" + std::to_string(c.Items) +
                                 " links=" + std::to_string(c.Links) + " rows=" + std::to_string(c.Rows);
    EXPECT_EQ(line.substr(7 + page.size() + 1, expected.size()), expected) << line;
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(pages.size())) << out;
}

TEST_F(HTMLSamples, LibreOfficeReadsOurTextFromEveryPage) {
  std::map<std::string, TCounts> pages;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The notes sample is left out: LibreOffice keeps a note's text where the page has it, after a rule at
  // the end, where our text has it in brackets at the note.
  for (const char* name : kNotes)
    if (std::string(name) != "notes") Export(name, ".zvf", pages, &pairs);
  std::string args = "--libreoffice";
  for (const auto& [page, text] : pairs) args += " '" + page + "' '" + text + "'";
  int status = 0;
  const std::string out = Python(args, status);
  if (status == 77) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out;
}

// Link targets holding what would end an attribute or start markup come back from html5lib as the
// document holds them, in both writers.
TEST_F(HTMLSamples, Html5libGivesEveryLinkTargetBackAsTheDocumentHoldsIt) {
  const UnicodeString targets[] = {u"a\"b", u"<script>x</script>", u"x&amp;y", u"q?a=1&b=2", u"'\u00e9\u20ac'",
                                   u"\" onmouseover=\"alert(1)", u"#top&<>\"", u"plain"};
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  TZevoVeveZVData& doc = host.Data();
  TFontInfo* link = sheet.TextStyles()->AddStyle();
  link->Jump = true;
  link->Unicode = false;
  const int style = sheet.TextStyles()->Count() - 1;
  for (const UnicodeString& t : targets) {
    auto item = NewItemForStyle(style, &doc);
    item->Tag = t;
    doc.AppendItemObject("link", std::move(item), false);
  }
  std::string args;
  for (bool css : {false, true}) {
    const std::string page = Dir.File(css ? "links-css.html" : "links-plain.html");
    ASSERT_TRUE(ExportViewAsHTML(host, Utf8ToUtf16(page), u"t\"<", css));
    args += " '" + page + "'";
  }
  int status = 0;
  const std::string out = Python(args, status);
  if (status == 77) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> got[2];
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("href ", 0) != 0) continue;
    got[line.find("links-css.html") != std::string::npos].push_back(line.substr(line.rfind(' ') + 1));
  }
  for (const auto& hrefs : got) {
    ASSERT_EQ(hrefs.size(), std::size(targets)) << out;
    for (size_t i = 0; i < hrefs.size(); ++i) {
      std::string hex;
      for (unsigned char ch : Utf16ToUtf8(targets[i])) {
        static const char* const digits = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
      }
      EXPECT_EQ(hrefs[i], hex) << Utf16ToUtf8(targets[i]);
    }
  }
}

} // namespace
