// File > Export and File > Print of the main window on the sample knowledge base, answered by the headless
// UI services: the dialogs named after the note, the links of the note titled Meeting.2024 as the export's
// files in RTF, HTML and DocX (Python's html.parser and python-docx read them), LibreOffice's text of every
// export against our plain text, a ZVF export that kbtool lists as the note with its pictures, edits that
// reach the export, and printing to PDF read back by poppler (title, pages, text, ranges and copies). The
// knowledge base never changes.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/io/ZVActionExport.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/zvf/ZVFWriter.h"
#include "document/graphics/Graphics.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/SZVActionPrint.h"
#include "widgets/SZevoVeveEdit.h"

#include "tests/support/TestSupport.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

namespace qzr {
namespace {

namespace fs = std::filesystem;
using qzrtest::ReadAll;
using qzrtest::RunCommand;
using qzrtest::RunPython;

constexpr int LongNoteLines = 250;

std::string FileDigest(const std::string& File) {
  return RunPython("import hashlib\nprint(hashlib.sha256(open('" + File + "', 'rb').read()).hexdigest())\n")
      .value_or("no python");
}

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs a Python script file with the system's Python, which has the distribution's modules (python-docx).
std::string SystemPython(const qzrtest::TempDir& Dir, const std::string& Script, const std::string& Args,
                         int& Status) {
  const std::string file = Dir.File("script.py");
  qzrtest::WriteAll(file, std::vector<unsigned char>(Script.begin(), Script.end()));
  return RunCommand("/usr/bin/python3 '" + file + "' " + Args, Status);
}

// The non-blank lines of a text, trimmed; a form feed (pdftotext's page end) ends a line too.
std::vector<std::string> Lines(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\f', '\n');
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r\f") != std::string::npos)
      lines.push_back(line.substr(0, line.find_last_not_of(" \t\r\f") + 1));
  return lines;
}

// A list numbered 1 and 2, a paragraph, and the same list going on with 3 and 4, as a word processor writes it.
const char* const kContinuedList =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0"
    "\\leveljc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li720}\\listid1}}"
    "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}"
    "\\pard\\ls1\\fi-360\\li720 alpha\\par\\pard\\ls1\\fi-360\\li720 beta\\par\\pard between\\par"
    "\\pard\\ls1\\fi-360\\li720 gamma\\par\\pard\\ls1\\fi-360\\li720 delta\\par}";

// The ZVF of a note imported from RTF as the viewer reads RTF.
std::string RtfNoteZVF(const qzrtest::TempDir& Dir, const std::string& Rtf) {
  const std::string in = Dir.File("note.rtf"), out = Dir.File("note.zvf");
  qzrtest::WriteAll(in, std::vector<unsigned char>(Rtf.begin(), Rtf.end()));
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.SetRTFReadProperties(NewViewerRTFReaderProperties());
  EXPECT_EQ(host.Data().RTFLoadFile(Utf8ToUtf16(in)), 0);
  host.Data().ZVFOptions = zvfoSavePicturesBody | zvfoSaveTextStyles | zvfoSaveParaStyles;
  TColor color = clNone;
  EXPECT_TRUE(ZVFSaveFile(host.Data(), Utf8ToUtf16(out), false, true, nullptr, nullptr, color));
  const auto bytes = ReadAll(out);
  return std::string(bytes.begin(), bytes.end());
}

class MainFormExportTest : public testing::Test {
protected:
  void SetUp() override {
    Kb = SampleKnowledgeBase();
    for (TKBNode& node : Kb.Nodes)
      if (node.ID == 20)
        node.Name = u"Meeting.2024";
    std::string text;
    for (int i = 1; i <= LongNoteLines; ++i)
      text += "Line " + std::to_string(i) + "\n";
    TKnowledgeBase extra = ParseKnowledgeBase(
        "note 30 Long note = x\nnote 31 In/Out list.v2 = Slashes\nnote 32 Continued list = x\n", ".");
    extra.Nodes[0].Text = TextNoteZVF(text);
    extra.Nodes[1].Name = u"In/Out\x01list.v2";
    const std::string list = RtfNoteZVF(Dir, kContinuedList);
    extra.Nodes[2].Text.assign(list.begin(), list.end());
    for (TKBNode& node : extra.Nodes) {
      node.ParentID = 1;
      Kb.Nodes.push_back(node);
    }
    Path = Dir.File("sample.qzr");
    WriteKnowledgeBase(Kb, Path, {});
    Digest = FileDigest(Path);
    Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
    Main->resize(1000, 900);
    Main->show();
    ASSERT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(Path), u"0", {}));
  }
  void TearDown() override {
    Main.reset();
    EXPECT_EQ(FileDigest(Path), Digest) << "the knowledge base never changes";
  }
  TSZevoVeveEdit& View() { return *Main->EditForm->SZViewEdit; }
  // The next save dialog answered with Name in Out, format entry Entry (1-based).
  void AnswerSave(const std::string& Name, int Entry) {
    UI.FileAnswers.push_back(Utf8ToUtf16(Out.File(Name)));
    UI.FilterIndexAnswers.push_back(Entry);
  }
  // The links of the note as the issue's example has them: an attachment, a note with an anchor, a note.
  void RetagMeeting() {
    TZevoVeveZVData& doc = View().Host().Data();
    for (int i = 0; i < doc.ItemCount(); ++i) {
      UnicodeString& tag = doc.ItemObjectAt(i)->Tag;
      if (tag == u"Attach:\\3.pdf")
        tag = u"Attach:\\17.pdf";
      else if (tag == u"Node:\\12#middle")
        tag = u"Node:\\12#a";
      else if (tag == u"Node:\\3")
        tag = u"Node:\\12";
    }
  }

  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  qzrtest::TempDir Out;
  TKnowledgeBase Kb;
  std::string Path;
  std::string Digest;
  std::unique_ptr<TMainForm> Main;
};

// The link targets of the note after export, in document order (the note's own anchor first).
const std::vector<std::string> MeetingTargets = {"#intro", "12.html#a", "12.html", "Meeting.files/17.pdf",
                                                 "https://example.com/", "FILE:///tmp/qzr-sample.txt"};

TEST_F(MainFormExportTest, MeetingExportsNameTheTitlesFilesInEveryFormat) {
  Main->ShowNode(u"20");
  ASSERT_TRUE(UI.Messages.empty());
  RetagMeeting();
  const struct {
    int Entry;
    const char* Name;
  } exports[] = {{2, "Meeting.rtf"}, {5, "Meeting.html"}, {6, "Plain.html"}, {7, "Other.docx"}, {4, "Meeting.txt"}};
  for (const auto& e : exports) {
    AnswerSave(e.Name, e.Entry);
    Main->ActionExport->trigger();
  }
  ASSERT_EQ(UI.FileDialogs.size(), 5u);
  EXPECT_TRUE(UI.Messages.empty());
  for (size_t i = 0; i < UI.FileDialogs.size(); ++i) {
    EXPECT_EQ(UI.FileDialogs[i].Title, u"Meeting.2024");
    EXPECT_EQ(UI.FileDialogs[i].FileName, u"Meeting");
    EXPECT_EQ(UI.FileDialogs[i].FilterIndex, i == 0 ? 1 : exports[i - 1].Entry) << "the last format first";
  }
  EXPECT_EQ(Main->ExportAction->FileName, u"Meeting.2024");
  EXPECT_EQ(Main->ExportAction->FileTitle, u"Meeting.2024");

  // RTF: the fields' targets.
  const std::string rtf = Text(ReadAll(Out.File("Meeting.rtf")));
  std::vector<std::string> rtfTargets;
  const std::regex field(R"(HYPERLINK\s+(?:\"([^\"]*)\")?(?:\s*\\\\l\s+\"([^\"]*)\")?)");
  for (auto it = std::sregex_iterator(rtf.begin(), rtf.end(), field); it != std::sregex_iterator(); ++it)
    rtfTargets.push_back((*it)[1].str() + ((*it)[2].matched ? "#" + (*it)[2].str() : ""));
  EXPECT_EQ(rtfTargets, MeetingTargets) << rtf.substr(0, 400);

  // HTML, both kinds: html.parser's hrefs; the pictures in the folder named after the file.
  for (const char* page : {"Meeting.html", "Plain.html"}) {
    SCOPED_TRACE(page);
    const auto hrefs = RunPython(
        "import html.parser, os\n"
        "class P(html.parser.HTMLParser):\n"
        "  def handle_starttag(self, tag, attrs):\n"
        "    for k, v in attrs:\n"
        "      if tag == 'a' and k == 'href': print(v)\n"
        "P().feed(open(os.environ['QZR_INPUT'], encoding='utf-8').read())\n",
        ReadAll(Out.File(page)));
    ASSERT_TRUE(hrefs);
    EXPECT_EQ(Lines(*hrefs), MeetingTargets);
    const std::string folder = Out.File(fs::path(page).stem().string() + ".files");
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "both pictures";
  }

  // DocX under another name: the attachments still name the title's folder (the note's own choice).
  int status = -1;
  const std::string docx = SystemPython(Dir,
                                        "import sys\n"
                                        "try:\n"
                                        "  import docx\n"
                                        "except ImportError:\n"
                                        "  print('python-docx is missing'); sys.exit(77)\n"
                                        "from docx.oxml.ns import qn\n"
                                        "d = docx.Document(sys.argv[1])\n"
                                        "for h in d.element.body.iter(qn('w:hyperlink')):\n"
                                        "  rid, anchor = h.get(qn('r:id')), h.get(qn('w:anchor'))\n"
                                        "  target = d.part.rels[rid].target_ref if rid else ''\n"
                                        "  print(target + ('#' + anchor if anchor else ''))\n",
                                        "'" + Out.File("Other.docx") + "'", status);
  if (status == 77)
    GTEST_SKIP() << docx;
  ASSERT_EQ(status, 0) << docx;
  EXPECT_EQ(Lines(docx), MeetingTargets);

  // LibreOffice's text of every export (one conversion for all) is our plain text.
  std::string args;
  for (const char* source : {"Meeting.rtf", "Meeting.html", "Plain.html", "Other.docx"})
    args += " '" + Out.File(source) + "' '" + Out.File("Meeting.txt") + "' -";
  const std::string compared = RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                              "/tests/support/compare_text_with_libreoffice.py'" + args,
                                          status);
  if (status == 77)
    GTEST_SKIP() << compared;
  EXPECT_EQ(status, 0) << compared;
}

// A list that goes on after a paragraph opens a new HTML list: both HTML exports number its items, so that
// LibreOffice, which takes no label from the style, reads 3 and 4 there as our text export has them.
TEST_F(MainFormExportTest, AContinuedListKeepsItsNumbersInBothHtmlExports) {
  Main->ShowNode(u"32");
  ASSERT_TRUE(UI.Messages.empty());
  const struct {
    int Entry;
    const char* Name;
  } exports[] = {{5, "List.html"}, {6, "Plain.html"}, {4, "List.txt"}};
  for (const auto& e : exports) {
    AnswerSave(e.Name, e.Entry);
    Main->ActionExport->trigger();
  }
  ASSERT_TRUE(UI.Messages.empty());
  const std::vector<unsigned char> ours = ReadAll(Out.File("List.txt"));
  std::u16string text;
  for (size_t i = 2; i + 1 < ours.size(); i += 2) text += char16_t(ours[i] | ours[i + 1] << 8);
  ASSERT_NE(Utf16ToUtf8(text).find("3. gamma"), std::string::npos) << Utf16ToUtf8(text);
  int status = -1;
  std::string args;
  for (const char* source : {"List.html", "Plain.html"}) args += " '" + Out.File(source) + "' '" + Out.File("List.txt") + "' -";
  const std::string compared = RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                              "/tests/support/compare_text_with_libreoffice.py'" + args,
                                          status);
  if (status == 77) GTEST_SKIP() << compared;
  EXPECT_EQ(status, 0) << compared;
}

TEST_F(MainFormExportTest, AZvfExportListsAsTheNoteWithItsPicturesAndEditsReachTheExport) {
  Main->ShowNode(u"20");
  AnswerSave("Meeting.zvf", 1);
  Main->ActionExport->trigger();
  ASSERT_TRUE(UI.Messages.empty());
  // The note as shown, listed with the options kbtool reads with (pictures with their bodies).
  TZevoVeveZVData& doc = View().Host().Data();
  const TZVFOptions shown = doc.ZVFOptions;
  doc.ZVFOptions = ZVFReadEverythingOptions;
  const std::string listed = ListZVFDocument(doc);
  doc.ZVFOptions = shown;
  int status = -1;
  std::string read = RunCommand(std::string("'") + QZR_KBTOOL + "' zvf '" + Out.File("Meeting.zvf") + "'", status);
  ASSERT_EQ(status, 0) << read;
  read.erase(read.rfind("Load warnings:"));
  EXPECT_EQ(read, listed);
  // The pictures are held, not named: read without the browser, they are the ones shown.
  TZVStyle sheet;
  TCustomZevoVeve back;
  back.SetStyle(&sheet);
  back.Data().ZVFOptions = ZVFReadEverythingOptions;
  ASSERT_TRUE(back.ZVFLoadFile(Utf8ToUtf16(Out.File("Meeting.zvf"))));
  auto pictures = [](TCustomZVData& d) {
    std::vector<std::vector<uint8_t>> bytes;
    for (int i = 0; i < d.ItemCount(); ++i)
      if (auto* p = dynamic_cast<TZVGraphicItemInfo*>(d.ItemObjectAt(i)))
        bytes.push_back(p->Image ? p->Image->SaveToBytes() : std::vector<uint8_t>{});
    return bytes;
  };
  const auto held = pictures(back.Data());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held, pictures(doc));
  const auto attached = ReadAll(std::string(QZR_SOURCE_DIR) + "/tests/data/notes/attach.png");
  EXPECT_EQ(held[0], std::vector<uint8_t>(attached.begin(), attached.end()));

  // Edited text is what the next export writes.
  View().setFocus();
  View().SelectAll();
  QTest::keyClicks(&View(), "Edited before export");
  AnswerSave("Edited.txt", 4);
  Main->ActionExport->trigger();
  const auto bytes = ReadAll(Out.File("Edited.txt"));
  ASSERT_GE(bytes.size(), 2u);
  const UnicodeString text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  EXPECT_EQ(text, u"Edited before export");
}

TEST_F(MainFormExportTest, TitlesAreProposedAsFileNames) {
  Main->ShowNode(u"31");
  Main->ActionExport->trigger();
  Main->ShowNode(u"999"); // no such note: an error box, then an export without a name
  Main->ActionExport->trigger();
  ASSERT_EQ(UI.FileDialogs.size(), 2u);
  EXPECT_EQ(UI.FileDialogs[0].Title, u"In/Out\x01list.v2");
  EXPECT_EQ(UI.FileDialogs[0].FileName, u"In_Out_list");
  EXPECT_EQ(UI.FileDialogs[1].Title, u"");
  EXPECT_EQ(UI.FileDialogs[1].FileName, u"");
  EXPECT_TRUE(fs::is_empty(Out.Path()));
}

// pdfinfo's value of a key.
std::string PdfInfo(const std::string& Pdf, const std::string& Key) {
  int status = -1;
  const std::string info = RunCommand("pdfinfo -enc UTF-8 '" + Pdf + "'", status);
  std::smatch m;
  if (status != 0 || !std::regex_search(info, m, std::regex("(^|\n)" + Key + ":\\s*([^\n]*)")))
    return "?";
  return m[2].str();
}

std::string PdfPageText(const std::string& Pdf, int Page) {
  int status = -1;
  const std::string p = std::to_string(Page);
  return RunCommand("pdftotext -enc UTF-8 -f " + p + " -l " + p + " '" + Pdf + "' -", status);
}

TEST_F(MainFormExportTest, PrintingToPdfGivesTheTitlePagesTextRangesAndCopies) {
  int status = -1;
  RunCommand("pdfinfo -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdfinfo is needed";
  Main->ShowNode(u"30");
  const int pages = View().PageCount();
  ASSERT_GE(pages, 4);

  // Cancelled: nothing printed; the dialog offered every page.
  Main->ActionPrint->trigger();
  ASSERT_EQ(UI.PrintDialogs.size(), 1u);
  const TPrintDialogParams& asked = UI.PrintDialogs[0];
  EXPECT_EQ(asked.Title, u"Long note");
  EXPECT_EQ(asked.MinPage, 1);
  EXPECT_EQ(asked.MaxPage, pages);
  EXPECT_EQ(asked.Choice.FromPage, 1);
  EXPECT_EQ(asked.Choice.ToPage, pages);
  EXPECT_TRUE(asked.Choice.Collate);
  EXPECT_TRUE(fs::is_empty(Out.Path()));

  TPrintChoice all;
  all.OutputFileName = Utf8ToUtf16(Out.File("all.pdf"));
  UI.PrintAnswers.push_back(all);
  Main->ActionPrint->trigger();
  const std::string allPdf = Out.File("all.pdf");
  EXPECT_EQ(PdfInfo(allPdf, "Title"), "Long note");
  EXPECT_EQ(PdfInfo(allPdf, "Pages"), std::to_string(pages));
  const std::string allText = RunCommand("pdftotext -enc UTF-8 '" + allPdf + "' -", status);
  std::vector<std::string> want;
  for (int i = 1; i <= LongNoteLines; ++i)
    want.push_back("Line " + std::to_string(i));
  EXPECT_EQ(Lines(allText), want);

  const struct {
    bool Collate, Reverse;
    std::vector<int> Order;
  } rows[] = {{true, false, {2, 3, 2, 3}}, {false, false, {2, 2, 3, 3}}, {true, true, {3, 2, 3, 2}},
              {false, true, {3, 3, 2, 2}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "collate " << row.Collate << " reverse " << row.Reverse);
    TPrintChoice range;
    range.PageRange = true;
    range.FromPage = 2;
    range.ToPage = 3;
    range.Copies = 2;
    range.Collate = row.Collate;
    range.Reverse = row.Reverse;
    const std::string pdf =
        Out.File(std::string(row.Collate ? "collated" : "uncollated") + (row.Reverse ? "-reverse" : "") + ".pdf");
    range.OutputFileName = Utf8ToUtf16(pdf);
    UI.PrintAnswers.push_back(range);
    Main->ActionPrint->trigger();
    ASSERT_EQ(PdfInfo(pdf, "Pages"), "4");
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(PdfPageText(pdf, k + 1), PdfPageText(allPdf, row.Order[k])) << "page " << k + 1;
    EXPECT_NE(PdfPageText(pdf, 1), PdfPageText(pdf, row.Collate ? 2 : 3));
    EXPECT_EQ(PdfPageText(pdf, 1), PdfPageText(allPdf, row.Reverse ? 3 : 2));
  }

  // The dialog's page set picks among the note's page numbers, before copies and order: odd pages of the
  // whole note, even pages of 1-5 last first in two collated copies.
  const struct {
    TPrintPageSet Set;
    bool Range, Reverse;
    int Copies;
    std::vector<int> Order;
  } sets[] = {{ppsOddPages, false, false, 1, {}}, {ppsEvenPages, true, true, 2, {4, 2, 4, 2}}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.Set == ppsOddPages ? "odd" : "even");
    std::vector<int> order = set.Order;
    if (order.empty())
      for (int p = 1; p <= pages; p += 2)
        order.push_back(p);
    TPrintChoice choice;
    choice.PageSet = set.Set;
    choice.PageRange = set.Range;
    choice.FromPage = 1;
    choice.ToPage = 5;
    choice.Copies = set.Copies;
    choice.Reverse = set.Reverse;
    const std::string pdf = Out.File(set.Set == ppsOddPages ? "odd.pdf" : "even.pdf");
    choice.OutputFileName = Utf8ToUtf16(pdf);
    UI.PrintAnswers.push_back(choice);
    Main->ActionPrint->trigger();
    ASSERT_EQ(PdfInfo(pdf, "Pages"), std::to_string(order.size()));
    for (size_t k = 0; k < order.size(); ++k)
      EXPECT_EQ(PdfPageText(pdf, static_cast<int>(k) + 1), PdfPageText(allPdf, order[k])) << "page " << k + 1;
  }
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_EQ(UI.WaitDepth, 0);

  // A job the printer cannot take: an error box.
  TPrintChoice bad;
  bad.OutputFileName = Utf8ToUtf16(Out.File("missing/x.pdf"));
  UI.PrintAnswers.push_back(bad);
  Main->ActionPrint->trigger();
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].Caption, u"Long note");
}

TEST(PrintedPages, RangesCopiesAndCollation) {
  const struct {
    bool Range;
    int From, To, Copies;
    bool Collate;
    std::vector<int> Pages;
    bool Reverse = false;
    TPrintPageSet Set = ppsAllPages;
  } rows[] = {
      {false, 0, 0, 1, true, {1, 2, 3}},
      {false, 0, 0, 2, true, {1, 2, 3, 1, 2, 3}},
      {false, 0, 0, 2, false, {1, 1, 2, 2, 3, 3}},
      {true, 2, 3, 2, true, {2, 3, 2, 3}},
      {true, 2, 3, 2, false, {2, 2, 3, 3}},
      {true, 0, 9, 1, true, {1, 2, 3}}, // clamped to the pages there are
      {true, 3, 2, 1, true, {}},
      {false, 0, 0, 0, true, {1, 2, 3}}, // at least one copy
      {true, 2, 3, 2, true, {3, 2, 3, 2}, true},
      {true, 2, 3, 2, false, {3, 3, 2, 2}, true},
      {false, 0, 0, 1, true, {3, 2, 1}, true},
      {false, 0, 0, 1, true, {1, 3}, false, ppsOddPages},
      {false, 0, 0, 1, true, {2}, false, ppsEvenPages},
      {true, 2, 3, 2, false, {3, 3}, false, ppsOddPages},
      {true, 2, 3, 2, true, {2, 2}, true, ppsEvenPages},
      {true, 3, 3, 1, true, {}, false, ppsEvenPages}, // no page of the range in the set
  };
  for (const auto& row : rows) {
    TPrintChoice c;
    c.PageRange = row.Range;
    c.FromPage = row.From;
    c.ToPage = row.To;
    c.Copies = row.Copies;
    c.Collate = row.Collate;
    c.Reverse = row.Reverse;
    c.PageSet = row.Set;
    EXPECT_EQ(PrintedPages(c, 3), row.Pages) << row.From << "-" << row.To << " x" << row.Copies;
  }
}

} // namespace
} // namespace qzr
