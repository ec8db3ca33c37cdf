// Our Unicode text export of a note with a footnote, a numbered list and a table, set against LibreOffice's
// text of the same content written by hand as RTF and as HTML (tests/data/text/compare.*), through the
// comparison script of tests/support. Skipped without LibreOffice.
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Fixture for the comparison; Text appends one run in style 0, either opening a paragraph or
// joining the one before it.
class TextAgainstLibreOffice : public TZVFTest {
public:
  void Text(TCustomZVData& doc, const char* text, bool newPara) {
    auto item = NewItemForStyle(0, &doc);
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    doc.AppendItemObject(text, std::move(item), false);
  }
};

TEST_F(TextAgainstLibreOffice, AFootnoteAListAndATableReadAlike) {
  // The runs below are passed as plain 8-bit literals, so no style may claim UTF-16 storage.
  for (int i = 0; i < Sheet.TextStyles()->Count(); ++i) Sheet.TextStyles()->GetItem(i)->Unicode = false;
  TCustomZevoVeve view;
  view.SetStyle(&Sheet);
  TZevoVeveZVData& doc = view.Data();
  Text(doc, "Text with a footnote", true);
  auto note = std::make_unique<TZVFootnoteItemInfo>(&doc, 0, 1, false);
  // The unique_ptr is moved into the document below, so the raw pointer is kept to fill the note
  // afterwards.
  TZVFootnoteItemInfo* foot = note.get();
  note->ItemOptions = zvioContinuesPara;
  doc.AppendItemObject({}, std::move(note), false);
  // Registering takes the item's number, so it can happen only after the append; the same holds
  // for the markers below.
  doc.AddSeqItemToList(doc.CountItems() - 1);
  // The note's own document opens with its reference mark, and the text then continues that
  // paragraph.
  foot->Document->AppendItemObject({}, std::make_unique<TZVNoteReferenceItemInfo>(foot->Document.get(), 0), false);
  Text(*foot->Document, " The first footnote.", false);
  Text(doc, " and more.", false);

  TZVListLevel* level = Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
  level->ListType = zvlstDecimal;
  level->FormatString = u"%0:s.";
  for (const char* item : {"First item", "Second item"}) {
    doc.AppendItemObject({}, std::make_unique<TZVMarkerItemInfo>(&doc, 0, 0, 0, false), false);
    doc.AddMarkerToList(doc.CountItems() - 1);
    // The text joins the marker's paragraph, so number and text share one line.
    Text(doc, item, false);
  }
  auto table = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  const char* cells[] = {"Cell one", "Cell two", "Cell three", "Cell four"};
  for (int i = 0; i < 4; ++i) {
    // Row by row: i = 2 gives row 1, column 0, "Cell three".
    TCustomZVData& cell = *table->GetCells(i / 2, i % 2);
    // Drops whatever a new cell starts with, so that it holds one paragraph.
    cell.ClearItems();
    Text(cell, cells[i], true);
  }
  doc.AppendItemObject({}, std::move(table), false);
  Text(doc, "After.", true);

  TempDir dir;
  const std::string ours = dir.File("ours.txt");
  ASSERT_TRUE(view.SaveTextFileW(Utf8ToUtf16(ours)));
  const std::string data = std::string(QZR_SOURCE_DIR) + "/tests/data/text/";
  std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                        "/tests/support/compare_text_with_libreoffice.py'";
  // Each source adds three arguments: the source, our export and the notes file.
  for (const char* source : {"compare.rtf", "compare.html"})
    command += " '" + data + source + "' '" + ours + "' '" + data + "compare.notes'";
  const std::string log = dir.File("log.txt");
  const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
  const std::vector<unsigned char> bytes = ReadAll(log);
  const std::string output(bytes.begin(), bytes.end());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  // Exit status 77 is the script's way to ask for a skip. It is read only after WIFEXITED, since
  // the status means nothing for a process that did not exit normally.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

} // namespace
