// File > Export of the main window keeps every character and paragraph format, whatever the session exported
// before: notes imported from RTF as kbtool imports them (their styles carry no style templates, while the
// note view has templates on) are exported as ZVF, RTF, HTML with and without CSS and DocX in every order,
// each order in a fresh session for each note, and the run and paragraph formatting of every RTF, HTML and DocX
// (tests/support/export_formatting.py) must be that of kbtool's export of the same note; every ZVF export of
// a note is the same bytes. Nor does a note shown before change them: every export of a note shown after
// another is the whole document that a fresh session exports.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/io/ZVActionExport.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/SZevoVeveEdit.h"

#include "tests/support/TestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace qzr {
namespace {

namespace fs = std::filesystem;
using qzrtest::ReadAll;
using qzrtest::RunCommand;

// Fonts, sizes, colours, bold, italic, underline, all capitals; alignment, indents, spacing, a boxed
// paragraph and a rule below, a two-level list.
const char* const kFormats =
    "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}{\\f2\\fmodern Courier New;}}"
    "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
    "\\pard\\qc\\sb120\\sa60{\\f1\\fs32\\b Title}\\par"
    "\\pard\\li720\\ri360\\fi-360{\\f0\\fs22\\cf1 red text }{\\i\\cf2 blue italic}\\par"
    "\\pard\\qj\\box\\brdrs\\brdrw15\\brsp40 boxed paragraph\\par"
    "\\pard\\brdrb\\brdrdb\\brdrw10\\brdrcf2 rule below\\par"
    "\\pard\\ql{\\f2\\fs18\\ul code}{\\caps caps}\\par"
    "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\leveljc0\\levelstartat1{\\leveltext\\'01\\u8226 ?;}"
    "{\\levelnumbers;}\\fi-360\\li720}{\\listlevel\\levelnfc0\\leveljc0\\levelstartat1{\\leveltext\\'02\\'01.;}"
    "{\\levelnumbers\\'01;}\\fi-360\\li1440}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1"
    "\\listoverridecount0\\ls1}}"
    "\\pard\\ls1\\ilvl0\\fi-360\\li720 first\\par\\pard\\ls1\\ilvl1\\fi-360\\li1440 inner\\par"
    "\\pard\\ls1\\ilvl0\\fi-360\\li720 second\\par\\pard after\\par}";

struct TFormat {
  int Entry; // in the export dialog's list
  const char* Ext;
  const char* KbtoolKind; // nullptr: ZVF, compared between the sessions
};
const TFormat kFormatsExported[] = {{1, "zvf", nullptr}, {2, "rtf", "rtf"}, {5, "css.html", "htmlcss"},
                                    {6, "html", "html"}, {7, "docx", "docx"}};

class MainFormExportFormatting : public testing::Test {
protected:
  void SetUp() override {
    const std::vector<std::pair<int, std::string>> sources = {
        {50, Dir.File("formats.rtf")},
        {51, std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/runs.rtf"},
        {52, std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/styles.rtf"},
        {53, std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/lists.rtf"}};
    const std::string formats = kFormats;
    qzrtest::WriteAll(Dir.File("formats.rtf"), std::vector<unsigned char>(formats.begin(), formats.end()));
    KB = ParseKnowledgeBase("folder 1 Notes\n", ".");
    int status = -1;
    for (const auto& [id, rtf] : sources) {
      // The note as kbtool imports RTF, and kbtool's exports of it.
      const std::string zvf = Dir.File(std::to_string(id) + ".zvf");
      const std::string out = RunCommand("'" + std::string(QZR_KBTOOL) + "' rtf '" + rtf + "' --zvf '" + zvf + "'", status);
      ASSERT_EQ(status, 0) << out;
      ASSERT_NO_FATAL_FAILURE(AddNote(id, zvf));
    }
    Path = Dir.File("notes.qzr");
    WriteKnowledgeBase(KB, Path, {});
  }
  // Note id with the ZVF in file, and kbtool's exports of it.
  void AddNote(int id, const std::string& zvf) {
    int status = -1;
    for (const TFormat& f : kFormatsExported) {
      if (!f.KbtoolKind) continue;
      const std::string file = KbtoolExport(id, f);
      const std::string done = RunCommand(
          "'" + std::string(QZR_KBTOOL) + "' zvf '" + zvf + "' --export " + f.KbtoolKind + " '" + file + "'", status);
      ASSERT_EQ(status, 0) << done;
    }
    TKBNode node;
    node.ID = id;
    node.ParentID = 1;
    node.Idx = id - 50;
    node.Typ = kbnNote;
    node.Name = Utf8ToUtf16("Note " + std::to_string(id));
    node.HasText = true;
    const auto bytes = ReadAll(zvf);
    node.Text.assign(bytes.begin(), bytes.end());
    KB.Nodes.push_back(node);
    Notes.push_back(id);
  }
  std::string KbtoolExport(int id, const TFormat& f) { return Dir.File("kb-" + std::to_string(id) + "." + f.Ext); }

  // A session of its own: opens the file, shows each note of shown in turn and exports the last one through
  // File > Export in each format of formats, in that order, into the folder prefix of Out (the same names in
  // each folder, as HTML names its pictures' folder after its file); answers the files written.
  std::vector<std::string> ExportInSession(const std::vector<int>& shown, const std::vector<const TFormat*>& formats,
                                           const std::string& prefix) {
    std::vector<std::string> files;
    auto main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
    main->resize(1000, 900);
    main->show();
    EXPECT_TRUE(main->FileForm->OpenFile(Utf8ToUtf16(Path), u"0", {}));
    for (const int id : shown) main->ShowNode(Utf8ToUtf16(std::to_string(id)));
    for (const TFormat* f : formats) {
      fs::create_directories(Out.File(prefix));
      const std::string file = Out.File(prefix + "/" + std::to_string(shown.back()) + "." + f->Ext);
      UI.FileAnswers.push_back(Utf8ToUtf16(file));
      UI.FilterIndexAnswers.push_back(f->Entry);
      UI.EncodingAnswers.assign(1, GetACP()); // asked when ANSI text is chosen for a note in Unicode styles
      main->ActionExport->trigger();
      UI.EncodingAnswers.clear();
      EXPECT_TRUE(fs::exists(file)) << file;
      files.push_back(file);
    }
    EXPECT_TRUE(UI.Messages.empty());
    return files;
  }

  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  qzrtest::TempDir Out;
  TKnowledgeBase KB;
  std::string Path;
  std::vector<int> Notes;
};

// The formatting lines of each file export_formatting.py read, by path; with whole, the whole documents.
std::map<std::string, std::vector<std::string>> FormattingOf(const std::vector<std::string>& files,
                                                             bool whole = false) {
  std::map<std::string, std::vector<std::string>> by;
  std::string args = whole ? " --whole" : "";
  for (const std::string& f : files) args += " '" + f + "'";
  int status = -1;
  const std::string out = RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                         "/tests/support/export_formatting.py'" + args,
                                     status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::istringstream in(out);
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("== ", 0) == 0)
      current = line.substr(3);
    else
      by[current].push_back(line);
  }
  return by;
}

// "" when the two are equal, else the first line where they differ, ours then theirs.
std::string FirstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                            const std::string& whose = "kbtool's") {
  const auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  if (a == ours.end() && b == theirs.end()) return {};
  return "line " + std::to_string(a - ours.begin()) + ": ours " + (a == ours.end() ? "(end)" : *a) + "\n  " + whose + " " +
         (b == theirs.end() ? "(end)" : *b);
}

TEST_F(MainFormExportFormatting, EveryOrderOfExportsInAFreshSessionKeepsKbtoolsFormatting) {
  // Every order of ZVF, RTF, HTML with CSS and DocX; plain HTML goes in at a place that moves with the order.
  std::vector<int> order = {0, 1, 2, 4};
  std::vector<std::string> files;
  std::map<std::string, std::pair<int, const TFormat*>> exported; // the viewer's files: note and format
  int session = 0;
  do {
    std::vector<int> formats = order;
    formats.insert(formats.begin() + session % 5, 3);
    // A session of its own for each note: what a note shown before leaves behind is tested below.
    std::vector<const TFormat*> these;
    for (const int k : formats) these.push_back(&kFormatsExported[k]);
    for (const int id : Notes) {
      const auto written = ExportInSession({id}, these, "s" + std::to_string(session));
      for (size_t k = 0; k < written.size(); ++k) {
        exported[written[k]] = {id, these[k]};
        if (these[k]->KbtoolKind) files.push_back(written[k]);
      }
    }
    ++session;
  } while (std::next_permutation(order.begin(), order.end()));
  ASSERT_EQ(session, 24);

  for (const int id : Notes)
    for (const TFormat& f : kFormatsExported)
      if (f.KbtoolKind) files.push_back(KbtoolExport(id, f));
  const auto formatting = FormattingOf(files);
  std::map<int, std::vector<unsigned char>> zvf;
  for (const auto& [file, what] : exported) {
    const auto [id, f] = what;
    SCOPED_TRACE(file);
    if (!f->KbtoolKind) {
      const auto bytes = ReadAll(file);
      if (!zvf.count(id)) zvf[id] = bytes;
      EXPECT_TRUE(bytes == zvf[id]) << "the ZVF of note " << id << " differs between sessions";
      continue;
    }
    const auto& ours = formatting.at(file);
    const auto& theirs = formatting.at(KbtoolExport(id, *f));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(FirstDifference(ours, theirs), "") << f->Ext << " of note " << id;
  }
}

// The plain texts, beside the formats above.
const TFormat kTextFormats[] = {{3, "ansi.txt", nullptr}, {4, "txt", nullptr}};

// The lines of a whole export that hold its lists: the RTF list and override tables, the DocX numbering
// definitions, the header of the style sheet's list rules.
int ListLines(const std::vector<std::string>& lines) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l == "\\listtable" || l == "\\listoverridetable" || l.find("}abstractNum ") != std::string::npos ||
           l.find("}num ") != std::string::npos || l.find("========== Lists ==========") != std::string::npos;
  }));
}

// The text ZVF note in file written to out without its page-settings block (the block's header line and the
// lines it counts); answers out.
std::string WithoutPageSettings(const std::string& file, const std::string& out) {
  const auto bytes = ReadAll(file);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string kept;
  int skip = 0;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (line.rfind("-9 7 ", 0) == 0) {
      skip = std::stoi(line.substr(line.find_last_of(' ') + 1));
      found = true;
      continue;
    }
    kept += line + "\n";
  }
  EXPECT_TRUE(found) << file << " has no page-settings block";
  qzrtest::WriteAll(out, std::vector<unsigned char>(kept.begin(), kept.end()));
  return out;
}

TEST_F(MainFormExportFormatting, ANoteShownBeforeLeavesNothingInTheExportsOfTheNext) {
  // Each note is exported in every format after each other note in one session (the view keeps its style
  // sheet from note to note), and alone in a fresh session; the two must be the same documents, header
  // tables and style parts included, and hold lists where kbtool's export of the note does. Besides the
  // notes as kbtool imports them (no background record, no layout block), one as the viewer saves it, and
  // one with style templates of its own, lists, a background, margins, document properties and parameters
  // (landscape, in twips), and the same note without its page-settings block, which kbtool and the viewer
  // always write: shown after any other note, it has no page settings at all.
  const std::string saved = ExportInSession({50}, {&kFormatsExported[0]}, "saved").front();
  ASSERT_NO_FATAL_FAILURE(AddNote(54, saved));
  const std::string text = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/text.zvf";
  ASSERT_NO_FATAL_FAILURE(AddNote(55, text));
  ASSERT_NO_FATAL_FAILURE(AddNote(56, WithoutPageSettings(text, Dir.File("unset.zvf"))));
  WriteKnowledgeBase(KB, Path, {});
  std::vector<const TFormat*> all;
  for (const TFormat& f : kFormatsExported) all.push_back(&f);
  for (const TFormat& f : kTextFormats) all.push_back(&f);
  std::vector<std::string> files;
  std::map<int, std::vector<std::string>> fresh;
  for (const int id : Notes) {
    fresh[id] = ExportInSession({id}, all, "fresh");
    files.insert(files.end(), fresh[id].begin(), fresh[id].end());
    for (const TFormat* f : all) {
      if (f->KbtoolKind) files.push_back(KbtoolExport(id, *f));
    }
  }
  struct TLater {
    int Before, Id;
    std::vector<std::string> Files;
  };
  std::vector<TLater> later;
  for (const int before : Notes)
    for (const int id : Notes)
      if (before != id) {
        later.push_back({before, id, ExportInSession({before, id}, all, "after" + std::to_string(before))});
        files.insert(files.end(), later.back().Files.begin(), later.back().Files.end());
      }
  const auto whole = FormattingOf(files, true);
  for (const TLater& l : later)
    for (size_t k = 0; k < all.size(); ++k) {
      SCOPED_TRACE(l.Files[k]);
      const auto& ours = whole.at(l.Files[k]);
      ASSERT_FALSE(ours.empty());
      EXPECT_EQ(FirstDifference(ours, whole.at(fresh[l.Id][k]), "a fresh session's"), "")
          << all[k]->Ext << " of note " << l.Id << " after note " << l.Before;
      if (!all[k]->KbtoolKind) continue;
      EXPECT_EQ(ListLines(ours) > 0, ListLines(whole.at(KbtoolExport(l.Id, *all[k]))) > 0)
          << all[k]->Ext << " of note " << l.Id << " after note " << l.Before << ": lists where kbtool's has none";
    }
}

} // namespace
} // namespace qzr
