// The export command on a window-less host with the headless UI services: what the save dialog is asked
// (title, proposed name, formats in order, overwrite question, the last format preselected), each format
// reaching its own writer (the bytes the writer gives when called directly), the encoding question of ANSI
// text, the pictures' folder of HTML, and failures: an error box, an existing file left as it was, no
// folder and no stray file behind.
#include "document/io/ZVActionExport.h"

#include "document/graphics/Graphics.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVOfficeCnv.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"
#include "platform/CodePages.h"
#include "platform/Strings.h"
#include "platform/UIServices.h"
#include "tests/support/FakeRegistry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

using namespace qzr;
using namespace qzrtest;

namespace {

namespace fs = std::filesystem;

// The bytes, with RTF's list identifiers (new random numbers in every save) as "#".
std::string WithoutListIds(const std::vector<unsigned char>& bytes) {
  static const std::regex ids(R"((\\listtemplateid|\\listid)-?\d+)");
  return std::regex_replace(std::string(bytes.begin(), bytes.end()), ids, "$1#");
}

class ActionExport : public ::testing::Test {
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

protected:
  void SetUp() override {
    SetSystemCodePages({1252, 850, 10000});
    Host.SetStyle(&Sheet);
  }
  void TearDown() override { ResetSystemCodePages(); }

  void Load(const std::string& name) {
    TZevoVeveZVData& doc = Host.Data();
    doc.ZVFOptions = ZVFReadEverythingOptions;
    TColor color = clNone;
    const std::string path = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/" + name;
    ASSERT_TRUE(ZVFLoadFile(doc, Utf8ToUtf16(path), color, nullptr, nullptr)) << path;
    // The view's options: pictures are named by the saves, not held.
    doc.ZVFOptions &= ~zvfoSavePicturesBody;
    Host.Color = color;
    NormalizeDocument(doc, 0, true);
  }
  // The files of the scratch folder, by name.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir.Path())) names.insert(e.path().filename().string());
    return names;
  }
  UnicodeString Path(const std::string& name) const { return Utf8ToUtf16(Dir.File(name)); }
  // Answers the next save dialog with name (in the scratch folder) and the 1-based format entry.
  void Answer(const std::string& name, int entry) {
    UI.FileAnswers.push_back(Path(name));
    UI.FilterIndexAnswers.push_back(entry);
  }

  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  TempDir Dir;
  TZVStyle Sheet;
  TCustomZevoVeve Host;
  TzvActionExport Action;
};

TEST_F(ActionExport, TheSaveDialogIsTitledByTheNoteAndProposesItsNameWithoutTheLastPart) {
  const std::vector<TzvExportEntry> entries = Action.Entries();
  std::vector<std::pair<int, std::string>> got;
  for (const TzvExportEntry& e : entries) got.emplace_back(e.Format, Utf16ToUtf8(e.Patterns));
  // Every format but the custom one, in the filter's order; no converter is installed here.
  const std::vector<std::pair<int, std::string>> want = {
      {ffeZVF, "*.zvf"},        {ffeRTF, "*.rtf"},          {ffeTextANSI, "*.txt"}, {ffeTextUnicode, "*.txt"},
      {ffeHTMLCSS, "*.htm;*.html"}, {ffeHTML, "*.htm;*.html"}, {ffeDocX, "*.docx"}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Action.OfficeConverter().ExcludeHTMLExportConverter());
  EXPECT_TRUE(Action.OfficeConverter().ExcludeDocXExportConverter());

  const struct {
    const char16_t* Title;
    const char16_t* Proposed;
  } names[] = {
      {u"Plan.2024", u"Plan"},
      {u"Meeting", u"Meeting"},
      {u"a.b.c", u"a.b"},
      {u"In/Out 1/2", u"In_Out 1_2"},
      {u"tab\there\x01.x", u"tab_here_"},
      {u"", u""},
  };
  for (const auto& n : names) {
    Action.FileName = n.Title;
    EXPECT_EQ(Action.ProposedFileName(), n.Proposed) << Utf16ToUtf8(n.Title);
  }

  Load("text.zvf");
  Action.FileName = Action.DialogTitle = Action.FileTitle = u"Plan.2024";
  EXPECT_FALSE(Action.ExecuteTarget(Host)) << "cancelled";
  ASSERT_EQ(UI.FileDialogs.size(), 1u);
  const TFileDialogParams& asked = UI.FileDialogs[0];
  EXPECT_EQ(asked.Title, u"Plan.2024");
  EXPECT_EQ(asked.FileName, u"Plan");
  EXPECT_EQ(asked.FilterIndex, 1);
  EXPECT_TRUE(asked.Options & ofOverwritePrompt);
  UnicodeString filter;
  for (const TzvExportEntry& e : entries)
    filter += (filter.empty() ? u"" : u"|") + e.Description + u"|" + e.Patterns;
  EXPECT_EQ(asked.Filter, filter);
  EXPECT_TRUE(UI.Messages.empty()) << "a cancel shows nothing";
  EXPECT_TRUE(Files().empty()) << "and writes nothing";

  // The format chosen last is offered first next time, in this run.
  Answer("Plan.rtf", 2);
  EXPECT_TRUE(Action.ExecuteTarget(Host));
  EXPECT_FALSE(Action.ExecuteTarget(Host));
  EXPECT_EQ(UI.FileDialogs.back().FilterIndex, 2);
  EXPECT_EQ(UI.FileDialogs.back().DefaultExt, u".rtf");
  // A name typed without an extension gets the chosen format's.
  Answer("Typed", 7);
  EXPECT_TRUE(Action.ExecuteTarget(Host));
  EXPECT_EQ(Files(), (std::set<std::string>{"Plan.rtf", "Typed.docx"}));
  EXPECT_EQ(UI.WaitDepth, 0);
}

TEST_F(ActionExport, EachFormatReachesItsWriterUnderTheWaitCursor) {
  Load("links.zvf");
  Action.FileName = Action.DialogTitle = Action.FileTitle = u"Links";
  // A non-Unicode style in use: ANSI text asks no encoding.
  Sheet.TextStyles()->GetItem(0)->Unicode = false;
  ASSERT_FALSE(AllUsedTextStylesUnicode(Host.Data()));
  int depthInWriter = -1;
  Host.Data().OnWriteHyperlink = [&](TCustomZVData*, int, TCustomZVData*, int, TZVSaveFormat, UnicodeString&,
                                     UnicodeString&) { depthInWriter = UI.WaitDepth; };
  const struct {
    int Entry;
    const char* Name;
    std::function<bool(const UnicodeString&)> Direct; // the writer called directly, for its bytes
  } rows[] = {
      {2, "x.rtf", [&](const UnicodeString& f) { return Host.RTFSaveFile(f, false); }},
      {3, "x-ansi.txt", [&](const UnicodeString& f) { return Host.SaveTextFile(f, 1252, 80); }},
      {4, "x-unicode.txt", [&](const UnicodeString& f) { return Host.SaveTextFileW(f, 80); }},
      {6, "x-plain.html", [&](const UnicodeString& f) { return Host.HTMLSaveFile(f, u"Links", kViewerHTMLSaveOptions, u"x-plain.files/img"); }},
      {5, "x-css.html", [&](const UnicodeString& f) {
         return Host.HTMLCssSaveFile(f, u"Links", u"", u"", u"", kViewerHTMLSaveOptions, u"x-css.files/img");
       }},
  };
  TempDir direct;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    depthInWriter = -1;
    Answer(row.Name, row.Entry);
    ASSERT_TRUE(Action.ExecuteTarget(Host));
    if (row.Entry != 3 && row.Entry != 4) {
      EXPECT_EQ(depthInWriter, 1) << "links written under the wait cursor";
    }
    const std::string other = direct.File(row.Name);
    ASSERT_TRUE(row.Direct(Utf8ToUtf16(other)));
    EXPECT_EQ(WithoutListIds(ReadAll(Dir.File(row.Name))), WithoutListIds(ReadAll(other)));
  }
  EXPECT_TRUE(UI.EncodingDialogs.empty());
  EXPECT_TRUE(UI.Messages.empty());
  // DocX is a zip package; ZVF reads back (its pictures are checked with the viewer's notes).
  Answer("x.docx", 7);
  ASSERT_TRUE(Action.ExecuteTarget(Host));
  const auto docx = ReadAll(Dir.File("x.docx"));
  ASSERT_GE(docx.size(), 4u);
  EXPECT_EQ(std::string(docx.begin(), docx.begin() + 2), "PK");
  Answer("x.zvf", 1);
  ASSERT_TRUE(Action.ExecuteTarget(Host));
  TZVStyle sheet2;
  TCustomZevoVeve back;
  back.SetStyle(&sheet2);
  back.Data().ZVFOptions = ZVFReadEverythingOptions;
  EXPECT_TRUE(back.ZVFLoadFile(Path("x.zvf")));
  EXPECT_EQ(back.Data().ItemCount(), Host.Data().ItemCount());
  EXPECT_FALSE(Host.ZVFOptions() & zvfoSavePicturesBody) << "the view's options stay as they were";
  EXPECT_EQ(UI.WaitDepth, 0);
}

TEST_F(ActionExport, AnsiTextOfAUnicodeDocumentAsksForTheEncodingFirst) {
  // (No symbol font: 8-bit text keeps such a font's glyph numbers, UTF-16 text gives its letters.)
  Load("links.zvf");
  for (int i = 0; i < Sheet.TextStyles()->Count(); ++i) Sheet.TextStyles()->GetItem(i)->Unicode = true;
  ASSERT_TRUE(AllUsedTextStylesUnicode(Host.Data()));
  Action.FileName = Action.DialogTitle = u"Text";
  TempDir direct;
  const std::string utf16 = direct.File("utf16.txt"), ansi = direct.File("ansi.txt"), utf8 = direct.File("utf8.txt");
  ASSERT_TRUE(Host.SaveTextFileW(Utf8ToUtf16(utf16), 80));
  ASSERT_TRUE(Host.SaveTextFile(Utf8ToUtf16(ansi), 1252, 80));
  ASSERT_TRUE(Host.SaveTextFile(Utf8ToUtf16(utf8), 65001, 80));
  // UTF-8 text as Python reads it back equals the UTF-16 text.
  const auto utf8Bytes = ReadAll(utf8);
  const auto fromPython = RunPython(
      "import os,sys\nb=open(os.environ['QZR_INPUT'],'rb').read()\nsys.stdout.write(b.decode('utf-8').encode('utf-16-le').hex())\n",
      utf8Bytes);
  ASSERT_TRUE(fromPython);
  auto utf16Bytes = ReadAll(utf16);
  std::string hex;
  for (size_t i = 2; i < utf16Bytes.size(); ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[utf16Bytes[i] >> 4];
    hex += digits[utf16Bytes[i] & 15];
  }
  EXPECT_EQ(*fromPython, hex);

  const struct {
    std::optional<int> CodePage;
    const char* Name;
    std::string Same; // the directly written file it equals; empty: none written
  } rows[] = {
      {std::nullopt, "cancel.txt", ""},
      {1252, "ansi.txt", ansi},
      {1200, "utf16.txt", utf16},
      {65001, "utf8.txt", utf8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Answer(row.Name, 3);
    UI.EncodingAnswers.push_back(row.CodePage);
    EXPECT_EQ(Action.ExecuteTarget(Host), row.CodePage.has_value());
    const TEncodingDialogParams& asked = UI.EncodingDialogs.back();
    EXPECT_EQ(asked.CodePage, 1252) << "the ANSI page preset";
    EXPECT_EQ(asked.CodePages, (std::vector<int>{1252, 1200, 65001}));
    if (row.Same.empty()) {
      EXPECT_FALSE(fs::exists(Dir.File(row.Name)));
    }
    else
      EXPECT_EQ(ReadAll(Dir.File(row.Name)), ReadAll(row.Same));
  }
  EXPECT_EQ(UI.EncodingDialogs.size(), 4u);
  EXPECT_TRUE(UI.Messages.empty()) << "a cancelled encoding shows no error";
  // Unicode text asks nothing.
  Answer("u.txt", 4);
  EXPECT_TRUE(Action.ExecuteTarget(Host));
  EXPECT_EQ(UI.EncodingDialogs.size(), 4u);
}

TEST_F(ActionExport, HTMLPicturesGoToTheFilesFolderBesideThePage) {
  Load("pictures.zvf");
  Action.FileName = Action.DialogTitle = Action.FileTitle = u"Pictures";
  for (int entry : {5, 6}) {
    Answer("Album.html", entry);
    ASSERT_TRUE(Action.ExecuteTarget(Host));
    ASSERT_TRUE(fs::is_directory(Dir.File("Album.files")));
    const std::string page(reinterpret_cast<const char*>(ReadAll(Dir.File("Album.html")).data()),
                           ReadAll(Dir.File("Album.html")).size());
    int pictures = 0;
    for (const auto& e : fs::directory_iterator(Dir.File("Album.files"))) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.rfind("img", 0), 0u) << name;
      EXPECT_NE(page.find("Album.files/" + name), std::string::npos) << name;
      ++pictures;
    }
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(Files(), (std::set<std::string>{"Album.html", "Album.files"})) << "the folder is reused";
  }
  // A page without pictures leaves no empty folder.
  TCustomZevoVeve plain;
  plain.SetStyle(&Sheet);
  plain.Data().AddUnicodeTextTagged(u"no pictures", 0, {}, 0);
  Answer("Plain.html", 5);
  ASSERT_TRUE(Action.ExecuteTarget(plain));
  EXPECT_FALSE(fs::exists(Dir.File("Plain.files")));
}

TEST_F(ActionExport, AFailedExportShowsAnErrorAndLeavesWhatWasThere) {
  Load("links.zvf");
  Action.FileName = Action.DialogTitle = u"Links";
  WriteAll(Dir.File("old.rtf"), {'o', 'l', 'd'});
  // A writer that fails half way: the link event raises.
  Host.Data().OnWriteHyperlink = [](TCustomZVData*, int, TCustomZVData*, int, TZVSaveFormat, UnicodeString&,
                                    UnicodeString&) { throw std::runtime_error("disk full"); };
  for (int entry : {2, 5, 7}) {
    SCOPED_TRACE(entry);
    Answer("old.rtf", entry);
    EXPECT_FALSE(Action.ExecuteTarget(Host));
    EXPECT_EQ(ReadAll(Dir.File("old.rtf")), (std::vector<unsigned char>{'o', 'l', 'd'}));
  }
  Host.Data().OnWriteHyperlink = nullptr;
  // A folder that does not exist, and a page whose name is taken by a folder: nothing is left behind.
  Load("pictures.zvf");
  fs::create_directory(Dir.File("taken.html"));
  UI.FileAnswers.push_back(Path("missing/x.rtf"));
  UI.FilterIndexAnswers.push_back(2);
  EXPECT_FALSE(Action.ExecuteTarget(Host));
  Answer("taken.html", 5);
  EXPECT_FALSE(Action.ExecuteTarget(Host));
  EXPECT_EQ(Files(), (std::set<std::string>{"old.rtf", "taken.html"})) << "no folder, no file beside";
  EXPECT_TRUE(fs::is_empty(Dir.File("taken.html")));
  ASSERT_EQ(UI.Messages.size(), 5u);
  for (const auto& m : UI.Messages) {
    EXPECT_EQ(m.DlgType, mtError);
    EXPECT_EQ(m.Caption, u"Links");
  }
  EXPECT_NE(UI.Messages[3].Text.find(u"missing/x.rtf"), UnicodeString::npos);
  EXPECT_EQ(UI.WaitDepth, 0);
  // An existing file is replaced whole once the export succeeds.
  Answer("old.rtf", 2);
  EXPECT_TRUE(Action.ExecuteTarget(Host));
  EXPECT_EQ(ReadAll(Dir.File("old.rtf")).at(0), '{');
  EXPECT_EQ(Files(), (std::set<std::string>{"old.rtf", "taken.html"}));
  // Through a link, the file it leads to is replaced and the link stays.
  fs::create_directory(Dir.File("real"));
  WriteAll(Dir.File("real/target.rtf"), {'o', 'l', 'd'});
  fs::create_symlink("real/target.rtf", Dir.File("link.rtf"));
  Answer("link.rtf", 2);
  EXPECT_TRUE(Action.ExecuteTarget(Host));
  EXPECT_TRUE(fs::is_symlink(Dir.File("link.rtf")));
  EXPECT_EQ(ReadAll(Dir.File("real/target.rtf")).at(0), '{');
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.File("real")), fs::directory_iterator()), 1);
}

TEST_F(ActionExport, InstalledConvertersFollowOurFormatsAndHandTheirsTheNotesRTF) {
  TFakeRegistry registry;
  TFakeRegistry::TKey& key = registry.At(TZVOfficeConverter::ExportRegistryKey);
  key.AddConverter(u"HTML", u"HTML Document", u"C:\\Conv\\html32.cnv", u"htm html"); // offered by us already
  key.AddConverter(u"Stand-in", u"Stand-in Format", Utf8ToUtf16(std::string(QZR_FAKECNV_DIR) + "/fakecnv.so"),
                   u"sti");
  TRegistryScope scope(registry);
  Action.SetOfficeConverter(std::make_unique<TZVOfficeConverter>()); // its list is read under this registry
  const std::vector<TzvExportEntry> entries = Action.Entries();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[7].Format, ffeOfficeConverters);
  EXPECT_EQ(entries[7].ConverterIndex, 0);
  EXPECT_EQ(entries[7].Description, u"Stand-in Format");
  EXPECT_EQ(entries[7].Patterns, u"*.sti");

  Load("links.zvf");
  Action.FileName = Action.DialogTitle = Action.FileTitle = u"Links";
  int depthInWriter = -1;
  Host.Data().OnWriteHyperlink = [&](TCustomZVData*, int, TCustomZVData*, int, TZVSaveFormat, UnicodeString&,
                                     UnicodeString&) { depthInWriter = UI.WaitDepth; };
  Answer("x.sti", 8);
  ASSERT_TRUE(Action.ExecuteTarget(Host));
  EXPECT_EQ(depthInWriter, 1) << "the RTF is written under the wait cursor";
  TMemoryStream rtf;
  ASSERT_TRUE(Host.RTFSaveStream(rtf, false));
  const std::vector<unsigned char> want(rtf.Memory(), rtf.Memory() + rtf.GetSize());
  EXPECT_EQ(WithoutListIds(ReadAll(Dir.File("x.sti"))), WithoutListIds(want)) << "the stand-in writes what it got";
  EXPECT_TRUE(UI.Messages.empty());

  // A converter's own error code fails the export: the error box, and no file.
  setenv("QZR_FAKECNV_RESULT", "0xFFFB", 1);
  Answer("y.sti", 8);
  EXPECT_FALSE(Action.ExecuteTarget(Host));
  unsetenv("QZR_FAKECNV_RESULT");
  EXPECT_EQ(Action.OfficeConverter().ErrorCode(), -5);
  EXPECT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(Files(), (std::set<std::string>{"x.sti"}));
  EXPECT_EQ(UI.WaitDepth, 0);
}

} // namespace
