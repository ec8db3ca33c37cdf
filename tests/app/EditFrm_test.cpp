// The note viewer on the sample knowledge base, through the main window as the program builds it: every
// sample note shows as pages without a box and paints where its layout listing says, links lead where they
// should (one table against what the UI services record), export's link targets, named pictures, damaged
// and missing notes, the popup's additions and the copy action. The knowledge base never changes.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/graphics/Graphics.h"
#include "document/io/ZVActionExport.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemRect.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/QtStrings.h"
#include "widgets/SZevoVeveEdit.h"

#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace qzr {
namespace {

using qzrtest::ReadAll;
using qzrtest::RunPython;
using qzrtest::WriteAll;

std::string NotesDir() { return std::string(QZR_SOURCE_DIR) + "/tests/data/notes"; }

// The path is pasted into a single-quoted Python literal, so it must hold no quote or backslash.
// The result keeps the newline that print adds, which does no harm where it is compared with
// another result of this function.
std::string FileDigest(const std::string& File) {
  return RunPython("import hashlib\nprint(hashlib.sha256(open('" + File + "', 'rb').read()).hexdigest())\n")
      .value_or("no python");
}

// Each test gets its own copy of the sample knowledge base in a temporary folder, opened in a
// shown main window whose dialogs and shell calls land in UI instead of on the screen. TearDown
// compares the file with its state before the opening, so a test that wants a damaged or different
// file must write another one and leave Path alone.
class EditFormTest : public testing::Test {
protected:
  void SetUp() override {
    Kb = SampleKnowledgeBase();
    Path = Dir.File("sample.qzr");
    WriteKnowledgeBase(Kb, Path, {});
    // Taken after the writing and before the window opens the file, so that a change made by the
    // opening itself would show as well.
    Digest = FileDigest(Path);
    Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
    // The painting test reads pixels just beyond the page's right edge at 794 and as far down as
    // row 1121, so the window has to be larger than the page.
    Main->resize(1100, 1300);
    Main->show();
    // A fatal failure here makes gtest skip the test's body, though TearDown still runs.
    ASSERT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(Path), u"0", {}));
  }
  void TearDown() override {
    // The window goes first, so that the digest below also covers whatever closing the file might
    // write.
    Main.reset();
    EXPECT_EQ(FileDigest(Path), Digest) << "the knowledge base never changes";
  }
  TEditForm& Edit() { return *Main->EditForm; }
  TSZevoVeveEdit& View() { return *Main->EditForm->SZViewEdit; }
  // The texts of the boxes since UI.Messages was last cleared, in the order shown. Tests that
  // expect an exact list clear the messages first if earlier steps may have left some.
  std::vector<UnicodeString> Boxes() {
    std::vector<UnicodeString> texts;
    for (const auto& m : UI.Messages)
      texts.push_back(m.Text);
    return texts;
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. Scope refers to UI and so follows it, and Main comes last, so that the units and the
  // headless services exist for as long as the window does.
  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  TKnowledgeBase Kb;
  std::string Path;
  std::string Digest;
  std::unique_ptr<TMainForm> Main;
};

// A rectangle in the listing's units, which the painting test compares directly with viewport
// pixels. Text starts as false and is set when a text entry follows the line's own entry.
struct TBox {
  int X, Y, W, H;
  bool Text; // a line that holds text
};

// The line boxes of page 1 as the layout lists them; FootnotesY the top of its footnotes (or -1).
std::vector<TBox> PageOneLines(const std::string& Listing, int& Pages, int& FootnotesY) {
  std::vector<TBox> boxes;
  std::istringstream in(Listing);
  std::string line;
  int page = 0;
  Pages = 0;
  FootnotesY = -1;
  const std::regex footRe("^ footnote .* y=(\\d+)");
  const std::regex pagesRe("^pages (\\d+)"), pageRe("^page (\\d+)"),
      lineRe("^  line \\d+ x=(-?\\d+) y=(-?\\d+) w=(\\d+) h=(\\d+)"), textRe("^   text .* \"(.*)\"$");
  std::smatch m;
  // The listing is read as a small state machine: a page entry sets the current page, and lines,
  // texts and footnotes count only while that is 1. A text entry marks the box added last. Text
  // made of spaces alone leaves the mark off, since such a line has no ink to look for. Only the
  // first footnote sets FootnotesY.
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, pagesRe))
      Pages = std::stoi(m[1]);
    else if (std::regex_search(line, m, pageRe))
      page = std::stoi(m[1]);
    else if (page == 1 && FootnotesY < 0 && std::regex_search(line, m, footRe))
      FootnotesY = std::stoi(m[1]);
    else if (page == 1 && std::regex_search(line, m, lineRe))
      boxes.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), false});
    else if (page == 1 && !boxes.empty() && std::regex_search(line, m, textRe) &&
             m[1].str().find_first_not_of(' ') != std::string::npos)
      boxes.back().Text = true;
  }
  return boxes;
}

TEST_F(EditFormTest, EverySampleNoteShowsAsPagesWhereItsListingSays) {
  int notes = 0;
  for (const TKBNode& node : Kb.Nodes) {
    if (node.Typ != kbnNote)
      continue;
    // Counted so that the check after the loop fails if notes are skipped or missing from the
    // sample; without it an empty knowledge base would pass.
    ++notes;
    const UnicodeString id = Utf8ToUtf16(std::to_string(node.ID));
    SCOPED_TRACE(Utf16ToUtf8(node.Name));
    Main->FileForm->SelectNode(id);
    // Lets queued events run before the view is examined, so that the state checked and the
    // picture grabbed are settled ones.
    QApplication::processEvents();
    ASSERT_EQ(Edit().NodeID, id);
    EXPECT_TRUE(UI.Messages.empty()) << (UI.Messages.empty() ? "" : Utf16ToUtf8(UI.Messages[0].Text));
    EXPECT_FALSE(Main->EditPanel->isHidden());
    EXPECT_GE(View().PageCount(), 1);
    EXPECT_EQ(View().Layout().Verify(), "");
    int pages = 0, footnotesY = -1;
    const std::vector<TBox> lines = PageOneLines(View().Layout().Listing(), pages, footnotesY);
    EXPECT_EQ(pages, View().PageCount());
    ASSERT_FALSE(lines.empty());

    // The painted viewport against the listing: the page is 794 pixels wide at 100 %; outside it lies
    // the view's own colour; ink lies inside the line boxes, and every line with text has some.
    const QImage shot = View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Pixel 800 is read below, so a narrower picture has to stop the test here.
    ASSERT_GT(shot.width(), 800);
    const QRgb outside = View().palette().color(QPalette::Dark).rgb();
    // The two columns stand on either side of the page's right edge at 794: 800 must show the
    // view's own colour, 790 must not.
    EXPECT_EQ(shot.pixel(800, 5), outside);
    EXPECT_NE(shot.pixel(790, 5), outside);
    const QRgb paper = shot.pixel(5, 5); // the page's (or the note's) background in the top margin
    // The scan ends at row 1121 or at the bottom of the picture, whichever comes first. Lines that
    // reach beyond it are not asked for ink further down.
    const int bottom = std::min(shot.height(), 1122);
    std::vector<int> inkPerLine(lines.size(), 0);
    int strayInk = 0;
    // Notes with a picture for a background have it everywhere; elsewhere nothing is painted off the lines.
    const bool pictureBackground = node.Name.starts_with(u"Texts, styles and document blocks");
    for (int y = 0; y < bottom; ++y)
      for (int x = 0; x < 794; ++x) {
        const QRgb pixel = shot.pixel(x, y);
        if (pixel == paper)
          continue;
        bool inside = false;
        // Each box is widened by 2 pixels on every side for glyphs that reach over their line:
        // X=38 and W=100 accept columns 36 to 139. The loop does not stop at the first hit,
        // because boxes may overlap once widened and a pixel then counts for all of them.
        for (size_t i = 0; i < lines.size(); ++i) {
          const TBox& b = lines[i];
          if (x >= b.X - 2 && x < b.X + b.W + 2 && y >= b.Y - 2 && y < b.Y + b.H + 2) {
            ++inkPerLine[i];
            inside = true;
          }
        }
        // Checkpoints show as green dots across the column; the footnotes' separator stands just above them.
        if (inside || pixel == qRgb(0, 128, 0) || (footnotesY >= 0 && y < footnotesY && y >= footnotesY - 16))
          continue;
        // Only the first three stray pixels are reported one by one, but all are counted for the
        // check below. For the note with a picture background the left operand is false, so the
        // counter is not touched and stays 0.
        if (!pictureBackground && strayInk++ < 3)
          ADD_FAILURE() << "ink at " << x << "," << y;
      }
    EXPECT_EQ(strayInk, 0);
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].Text && lines[i].Y + lines[i].H < bottom) {
        EXPECT_GT(inkPerLine[i], 0) << "line " << i;
      }
  }
  EXPECT_EQ(notes, 14);
}

// The first picture of note 20 must arrive as the stored PNG, 24 pixels wide. The second has
// nothing to load and must show the 16 pixel invalid picture, with the load warning set. The
// second half repeats this for an attachment that exists but holds no picture.
TEST_F(EditFormTest, NamedPicturesComeFromAttachmentsOrBecomeTheInvalidPicture) {
  Main->ShowNode(u"20");
  ASSERT_TRUE(UI.Messages.empty());
  TZevoVeveZVData& doc = View().Host().Data();
  std::vector<TZVGraphicItemInfo*> pictures;
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (auto* p = dynamic_cast<TZVGraphicItemInfo*>(doc.ItemObjectAt(i)))
      pictures.push_back(p);
  ASSERT_EQ(pictures.size(), 2u);
  ASSERT_NE(pictures[0]->Image, nullptr);
  EXPECT_EQ(pictures[0]->Image->ClassName(), u"TPngImage");
  EXPECT_EQ(pictures[0]->Image->GetWidth(), 24);
  ASSERT_NE(pictures[1]->Image, nullptr) << "a missing picture shows as the invalid picture";
  EXPECT_EQ(pictures[1]->Image->GetWidth(), 16);
  EXPECT_NE(doc.LoadWarnings & zvlwInvalidPicture, 0);

  // A picture that cannot be decoded does not fail the note.
  const std::vector<uint8_t> links = ReadAll(NotesDir() + "/links.zvf");
  std::string text(links.begin(), links.end());
  const size_t at = text.find("Attach:\\4.png");
  ASSERT_NE(at, std::string::npos);
  // Both strings are 13 characters long, so the note keeps its size and everything after the link
  // keeps its place.
  text.replace(at, 13, "Attach:\\9.png");
  // The first occurrence has already been changed, so this search finds the second one. Were there
  // none, replace would get npos and throw.
  text.replace(text.find("Attach:\\4.png"), 13, "Attach:\\9.png");
  // The text "x" only stands in until the next line puts the changed note in its place. Attachment
  // 9 exists, but its bytes are the words "not a png".
  TKnowledgeBase kb = ParseKnowledgeBase("note 1 Bad picture = x\nattach 9 bad.png = not a png\n", ".");
  kb.Nodes[0].Text.assign(text.begin(), text.end());
  const std::string other = Dir.File("bad.qzr");
  WriteKnowledgeBase(kb, other, {});
  ASSERT_TRUE(Main->FileForm->CloseFile());
  ASSERT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(other), u"0", {}));
  Main->ShowNode(u"1");
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_EQ(Edit().NodeID, u"1");
  EXPECT_NE(View().Host().Data().LoadWarnings & zvlwInvalidPicture, 0);
  // The rest of the note has to be loaded too, not just the part before the bad picture.
  EXPECT_GE(View().Host().Data().ItemCount(), 10);
}

// The damage is done to a copy, because the fixture checks that Path stays as it was. Its digest
// is taken after the edit, so it covers only what the viewer does with the file.
TEST_F(EditFormTest, DamagedAndMissingNotesClearTheView) {
  TKBRowEdit edit;
  edit.LocateField = "ID";
  edit.LocateValue = "4";
  edit.Blobs = {{"TXT", std::vector<uint8_t>{'-', '8', ' ', '1', ' ', '3', '\r', '\n', '9', '9', '9', ' ', 'x'}}};
  const std::string damaged = Dir.File("damaged.qzr");
  std::filesystem::copy_file(Path, damaged);
  EditTableRow(damaged, u"NODE", {}, edit);
  const std::string damagedDigest = FileDigest(damaged);
  ASSERT_TRUE(Main->FileForm->CloseFile());
  ASSERT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(damaged), u"0", {}));

  // A readable note is shown first, so that the empty view afterwards proves clearing and not just
  // a view that was never filled. The part about the missing note does the same.
  Main->ShowNode(u"3");
  ASSERT_GT(View().Host().Data().ItemCount(), 0);
  Main->ShowNode(u"4");
  EXPECT_EQ(Boxes(), std::vector<UnicodeString>{u"An error occurred while loading document."});
  EXPECT_EQ(UI.Messages[0].Caption, u"QZR Viewer");
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_EQ(Edit().NodeID, u"4");
  EXPECT_EQ(View().Host().Data().ItemCount(), 0);

  UI.Messages.clear();
  Main->ShowNode(u"3");
  ASSERT_GT(View().Host().Data().ItemCount(), 0);
  // Set by hand to stand for an anchor left waiting by an earlier link. Were it to survive the
  // failed load, it could be applied to the next note shown.
  Edit().PendingAnchor = u"anything";
  Main->ShowNode(u"999");
  EXPECT_EQ(Boxes(), std::vector<UnicodeString>{u"ID 999 not found."});
  EXPECT_EQ(Edit().NodeID, u"999");
  EXPECT_EQ(View().Host().Data().ItemCount(), 0) << "the old note does not stay under the new ID";
  EXPECT_EQ(Edit().PendingAnchor, u"") << "emptied by every load";
  ASSERT_TRUE(Main->FileForm->CloseFile());
  // TearDown looks at Path alone, so the copy needs a check of its own, made after closing.
  EXPECT_EQ(FileDigest(damaged), damagedDigest);
}

// A note whose stored bytes are there but do not unpack: its deflate data is damaged in the file itself. The
// box says so in a sentence before the engine's own message, and the view is cleared.
TEST_F(EditFormTest, ANoteWhoseBytesDoNotUnpackSaysSoFirst) {
  // The lines differ in their numbers (0, 919, 838 and so on), so the packed form is not just one
  // short repeat and is long enough to be damaged in the middle.
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "line " + std::to_string(i * 7919 % 1000) + " of the packed note\r\n";
  TKnowledgeBase kb = ParseKnowledgeBase("note 1 Packed = x\nnote 2 Plain = y\n", ".");
  kb.Nodes[0].Text.assign(body.begin(), body.end());
  const std::string packed = Dir.File("packed.qzr");
  WriteKnowledgeBase(kb, packed, {});
  // The note's compressed bytes, found as zlib writes them at some level, then damaged in their middle.
  std::vector<uint8_t> file = ReadAll(packed);
  size_t at = std::string::npos, size = 0;
  // The level used by the writer is not assumed: each is tried until its complete output turns up
  // in the file. On entry zsize is the room in the buffer and afterwards the length used, so only
  // the first zsize bytes are searched for.
  for (int level = 1; level <= 9 && at == std::string::npos; ++level) {
    std::vector<uint8_t> z(compressBound(body.size()));
    uLongf zsize = z.size();
    ASSERT_EQ(compress2(z.data(), &zsize, reinterpret_cast<const Bytef*>(body.data()), body.size(), level), Z_OK);
    const auto hit = std::search(file.begin(), file.end(), z.begin(), z.begin() + zsize);
    if (hit != file.end()) {
      at = hit - file.begin();
      size = zsize;
    }
  }
  ASSERT_NE(at, std::string::npos) << "the note's compressed bytes are in the file";
  // Eight bytes are changed, starting a third of the way in: with a size of 300 these are 100 to
  // 107. The stream's header stays whole, so the failure comes while unpacking. XOR with a value
  // other than zero is certain to change every byte.
  for (size_t i = at + size / 3; i < at + size / 3 + 8; ++i)
    file[i] ^= 0x5A;
  WriteAll(packed, file);

  ASSERT_TRUE(Main->FileForm->CloseFile());
  ASSERT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(packed), u"0", {}));
  Main->ShowNode(u"2");
  ASSERT_TRUE(UI.Messages.empty());
  ASSERT_GT(View().Host().Data().ItemCount(), 0);
  Main->ShowNode(u"1");
  ASSERT_EQ(UI.Messages.size(), 1u);
  const UnicodeString sentence = u"The note's stored text could not be unpacked: its data in the file is damaged.\n\n";
  EXPECT_EQ(UI.Messages[0].Text.substr(0, sentence.size()), sentence) << Utf16ToUtf8(UI.Messages[0].Text);
  // Only the presence of the engine's message is checked, so its wording may change without
  // failing the test.
  EXPECT_GT(UI.Messages[0].Text.size(), sentence.size()) << "the engine's own message follows";
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_EQ(View().Host().Data().ItemCount(), 0);
  ASSERT_TRUE(Main->FileForm->CloseFile());
}

TEST_F(EditFormTest, LinksLeadWhereTheyShould) {
  // The saved attachment's time is compared as local time text further down, so the zone is fixed
  // for the whole test. The C library picks up the changed variable through tzset, and both steps
  // are undone at the end.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string program = Dir.File("tool.sh");
  WriteAll(program, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  // The execute permission belongs to the case: links to this script, as a plain path or as a file
  // address, must neither open nor ask.
  chmod(program.c_str(), 0755);
  const std::string plain = Dir.File("plain.txt");
  WriteAll(plain, {'x'});
  const std::string saved = Dir.File("report copy.pdf");
  const UnicodeString longLink = u"https://example.com/" + UnicodeString(10000, u'a');

  // None means that nothing visible happens and note 20 stays; Shown, that a note or a shell
  // target opens without a question; Asked, a yes/no question first; SaveDialog, the dialog for an
  // attachment; Box, a message only. The number 99999999999 does not fit 32 bits and must end as
  // None, like the other malformed note numbers.
  enum TOutcome { None, Shown, Asked, SaveDialog, Box };
  const struct {
    UnicodeString Target;
    TOutcome Outcome;
    UnicodeString Detail; // the note shown after, the shell's target, the question, the dialog's name, the box
    TModalResult Answer = mrNo;
  } cases[] = {
      {u"", None, u"20"},
      {u"#intro", None, u"20"},
      {u"#nowhere", None, u"20"},
      {u"Node:\\20#Intro", None, u"20"}, // the note shown: the anchor at once, no load
      {u"Node:\\12#middle", Shown, u"12"},
      {u"Node:\\3", Shown, u"3"},
      {u"Node:\\abc#x", None, u"20"},
      {u"Node:\\99999999999#x", None, u"20"},
      {u"Node:\\-3", None, u"20"},
      {u"Node:\\" + UnicodeString(10000, u'1'), None, u"20"},
      {u"node:\\3", Asked, u"Open node:\\3?"}, // the prefix is compared in its case
      {u"Attach:\\3.pdf", SaveDialog, u"report.pdf"},
      {u"Attach:\\98.pdf", Box, u"ID 98 not found."},
      {u"Attach:\\.pdf", Box, u"ID  not found."},
      {u"https://example.com/", Shown, u"https://example.com/"},
      {u"HTTP://example.com/x", Shown, u"HTTP://example.com/x"},
      {u"mailto:someone@example.com", Shown, u"mailto:someone@example.com"},
      {longLink, None, u"20"},
      {u"FILE:///tmp/qzr-sample.txt", Asked, u"Open /tmp/qzr-sample.txt?"},
      {u"file:///" + Utf8ToUtf16(plain.substr(1)), Asked, u"Open " + Utf8ToUtf16(plain) + u"?", mrYes},
      {u"ftp://example.com/file", Asked, u"Open ftp://example.com/file?", mrYes},
      {Utf8ToUtf16(program), None, u"20"},
      {u"file:///" + Utf8ToUtf16(program.substr(1)), None, u"20"},
      {u"/usr/share/applications/x.desktop", None, u"20"},
      {u"file:///home/u/Evil.DESKTOP", None, u"20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Target.substr(0, 60)));
    // Every case starts from note 20, whatever the one before has shown. The records are cleared
    // after this, so they hold only what the link itself causes.
    Main->ShowNode(u"20");
    ASSERT_EQ(Edit().NodeID, u"20");
    UI.Messages.clear();
    UI.ShellTargets.clear();
    UI.FileDialogs.clear();
    UI.MessageAnswers = {c.Answer};
    if (c.Outcome == SaveDialog)
      UI.FileAnswers = {Utf8ToUtf16(saved)};
    Edit().FollowLink(c.Target);
    QApplication::processEvents();
    switch (c.Outcome) {
    case None:
      EXPECT_EQ(Edit().NodeID, c.Detail);
      EXPECT_TRUE(UI.Messages.empty());
      EXPECT_TRUE(UI.ShellTargets.empty());
      EXPECT_TRUE(UI.FileDialogs.empty());
      break;
    case Shown:
      // A colon tells the two kinds of detail apart: addresses have one and are expected at the
      // shell, while a bare number such as 12 is the ID of the note now shown.
      if (c.Detail.find(u':') == UnicodeString::npos) {
        EXPECT_EQ(Edit().NodeID, c.Detail);
        EXPECT_TRUE(UI.ShellTargets.empty());
      } else {
        EXPECT_EQ(UI.ShellTargets, std::vector<UnicodeString>{c.Detail});
      }
      EXPECT_TRUE(UI.Messages.empty());
      break;
    case Asked:
      ASSERT_EQ(UI.Messages.size(), 1u);
      EXPECT_EQ(UI.Messages[0].Text, c.Detail);
      EXPECT_EQ(UI.Messages[0].Buttons, mbYesNo);
      // The shell may be reached only after a yes; with the default answer mrNo the question must
      // be the end of it.
      if (c.Answer == mrYes) {
        EXPECT_EQ(UI.ShellTargets.size(), 1u);
      }
      else
        EXPECT_TRUE(UI.ShellTargets.empty());
      break;
    case SaveDialog: {
      ASSERT_EQ(UI.FileDialogs.size(), 1u);
      // The dialog must propose the attachment's stored name, although the answer given saves it
      // under another name with a space in it.
      EXPECT_EQ(UI.FileDialogs[0].FileName, c.Detail);
      EXPECT_TRUE(UI.Messages.empty());
      // Prints the digest, the modification time and the write permission of the saved file. The
      // mask 0o222 covers the write bits of owner, group and others, so "ro" means that none is
      // set.
      const std::string outside =
          RunPython("import hashlib, os, datetime, stat\np = '" + saved + "'\nst = os.stat(p)\n"
                    "print(hashlib.sha256(open(p, 'rb').read()).hexdigest(), datetime.datetime.fromtimestamp("
                    "st.st_mtime).strftime('%Y-%m-%d %H:%M:%S'), 'rw' if st.st_mode & 0o222 else 'ro')\n")
              .value_or("");
      const std::string pdf = RunPython("import hashlib\nprint(hashlib.sha256(open('" + NotesDir() +
                                        "/sample.pdf', 'rb').read()).hexdigest())\n")
                                  .value_or("?");
      // A SHA-256 digest is 64 hexadecimal digits, so the cut removes the newline that print added
      // before the rest is appended.
      EXPECT_EQ(outside, pdf.substr(0, 64) + " 2024-03-15 09:30:00 ro\n");
      break;
    }
    case Box:
      EXPECT_EQ(Boxes(), std::vector<UnicodeString>{c.Detail});
      EXPECT_TRUE(UI.FileDialogs.empty()) << "no dialog for what is not there";
      break;
    }
    EXPECT_EQ(Edit().PendingAnchor, u"");
  }
  unsetenv("TZ");
  tzset();
}

// Anchors move the caret to their checkpoint in any letter case, also a "Node:\" link to the note shown;
// a Ctrl+click on a link in the view follows it through the view's jump.
TEST_F(EditFormTest, AnchorsMoveTheCaretAndCtrlClickFollowsALink) {
  Main->ShowNode(u"20");
  TZevoVeveZVData& doc = View().Host().Data();
  ASSERT_NE(doc.CheckpointHead, nullptr);
  const int intro = doc.IndexOfItemObject(doc.CheckpointHead->ItemInfo);
  ASSERT_GE(intro, 0);
  const int last = doc.ItemCount() - 1;
  for (const UnicodeString link : {u"#INTRO", u"Node:\\20#intro"}) {
    // The caret is first put at the end of the last item, so that finding it on the checkpoint
    // proves that the link moved it.
    View().SetSelectionBounds(last, 1, last, 1);
    ASSERT_NE(View().CaretItemNo(), intro);
    Edit().FollowLink(link);
    EXPECT_EQ(View().CaretItemNo(), intro) << Utf16ToUtf8(link);
    EXPECT_EQ(Edit().NodeID, u"20");
  }

  // The link to note 3, clicked on its box in the layout's listing at the zoom shown.
  int target = -1;
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (doc.ItemTagAt(i) == u"Node:\\3") target = i;
  ASSERT_GE(target, 0);
  std::smatch m;
  // The match keeps iterators into the string it searched, so the listing needs a variable that
  // lives as long as m is read.
  const std::string listing = View().Layout().Listing();
  ASSERT_TRUE(std::regex_search(listing, m, std::regex("text item=" + std::to_string(target) +
                                                       R"( offs=\d+ len=\d+ x=(\d+) y=(\d+) w=(\d+) h=(\d+))")));
  View().resize(900, 700);
  // With both scroll bars at 0 a place in the layout, once scaled, is the same place in the
  // viewport.
  View().verticalScrollBar()->setValue(0);
  View().horizontalScrollBar()->setValue(0);
  const double scale = View().ZoomPercent() / 100.0;
  // The middle of the link's box, scaled to the zoom: x=100 and w=40 at 150 % give (100 + 20) *
  // 1.5 = 180.
  const QPoint at(static_cast<int>((std::stoi(m[1]) + std::stoi(m[3]) / 2.0) * scale),
                  static_cast<int>((std::stoi(m[2]) + std::stoi(m[4]) / 2.0) * scale));
  QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(Edit().NodeID, u"20") << "a plain click places the caret";
  QTest::mouseClick(View().viewport(), Qt::LeftButton, Qt::ControlModifier, at);
  QApplication::processEvents();
  EXPECT_EQ(Edit().NodeID, u"3");
}

TEST_F(EditFormTest, ExportedLinksNameTheExportsFiles) {
  Main->ShowNode(u"20");
  Main->ExportAction->FileName = u"Meeting.2024";
  TZevoVeveZVData& doc = View().Host().Data();
  std::vector<std::pair<UnicodeString, UnicodeString>> written;
  for (int i = 0; i < doc.ItemCount(); ++i) {
    if (doc.ItemTagAt(i).empty())
      continue;
    // Filled beforehand to show which of the two the handler sets: the target must be replaced for
    // every link, the extras left alone.
    UnicodeString target = u"stale", extras = u"kept";
    Edit().SZViewEditWriteHyperlink(0, &doc, i, zvsfHTML, target, extras);
    EXPECT_EQ(extras, u"kept");
    written.emplace_back(doc.ItemTagAt(i), target);
  }
  // In item order. A note becomes a file named after its ID, with its anchor kept; an attachment
  // goes to the folder named after the export, where "Meeting.2024" loses its last extension and
  // gives "Meeting.files". Outside addresses pass unchanged, including their letter case.
  const std::vector<std::pair<UnicodeString, UnicodeString>> want = {
      {u"#intro", u"#intro"},
      {u"Node:\\12#middle", u"12.html#middle"},
      {u"Node:\\3", u"3.html"},
      {u"Attach:\\3.pdf", u"Meeting.files/3.pdf"},
      {u"https://example.com/", u"https://example.com/"},
      {u"FILE:///tmp/qzr-sample.txt", u"FILE:///tmp/qzr-sample.txt"},
  };
  EXPECT_EQ(written, want);
  // The writers ask through the document: the same answers reach them.
  UnicodeString target, extras;
  doc.OnWriteHyperlink(&doc, 0, &doc, 5, zvsfRTF, target, extras);
  EXPECT_EQ(target, u"Meeting.files/3.pdf");
  // Only the last part of the path may appear in the link, and a name without an extension is
  // taken whole.
  Main->ExportAction->FileName = u"/home/u/notes/Plan";
  Edit().SZViewEditWriteHyperlink(0, &doc, 5, zvsfDocX, target, extras);
  EXPECT_EQ(target, u"Plan.files/3.pdf");
}

TEST_F(EditFormTest, PopupCopyAndStartUp) {
  Main->ShowNode(u"20");
  QMenu menu;
  // The additions are made twice to the same menu, and each action must still be in it just once.
  for (int i = 0; i < 2; ++i)
    View().OnPopupMenu(menu);
  EXPECT_EQ(menu.actions(), (QList<QAction*>{Main->ActionSelectAll, Main->ActionSearch}));
  EXPECT_TRUE(Main->ActionSelectAll->isEnabled());
  // Copy follows the selection, whatever enabled it before.
  Main->ActionCopy->setEnabled(true);
  // Emitted by hand, with Copy wrongly enabled just before, so that the action has to be set anew
  // from the selection.
  emit View().SelectionChanged();
  EXPECT_EQ(Main->ActionCopy->isEnabled(), View().HasSelection());
  // An empty ID means that no note is shown, so there is nothing to select.
  Main->ShowNode(u"");
  EXPECT_FALSE(Main->ActionSelectAll->isEnabled());

  // The view's settings.
  EXPECT_EQ(View().PageSetup().PageWidth, 794);
  EXPECT_EQ(View().PageSetup().MarginLeft, 38);
  TZevoVeveZVData& data = View().Host().Data();
  EXPECT_TRUE(data.ControlOptions & zvoCtrlJumps);
  EXPECT_TRUE(data.ZVFOptions & zvfoLoadLayout);
  EXPECT_TRUE(data.UseStyleTemplates);
  EXPECT_TRUE(View().Style().HasInvalidPicture());
  // The start-up's picture classes, before any window.
  for (const char16_t* name : {u"TGIFImage", u"TPngImage", u"TJPEGImage"}) {
    EXPECT_TRUE(IsGraphicClassRegistered(name));
    auto picture = CreateGraphicByClassName(name);
    EXPECT_TRUE(IsHtmlGraphicClassRegistered(picture.get())) << Utf16ToUtf8(name);
  }
  // Plain bitmaps can be created by name too, but must not count as a picture class for HTML.
  auto bitmap = CreateGraphicByClassName(u"TBitmap");
  EXPECT_FALSE(IsHtmlGraphicClassRegistered(bitmap.get()));
  EXPECT_EQ(DefaultPngGraphicClass(), u"TPngImage");
}

} // namespace
} // namespace qzr

namespace qzr {

namespace {

// The time in nanoseconds and the size reveal a file that was written again with the same content,
// which a digest cannot.
std::string FileTimes(const std::string& File) {
  return RunPython("import os\ns = os.stat('" + File + "')\nprint(s.st_mtime_ns, s.st_size)\n").value_or("no python");
}

} // namespace

TEST_F(EditFormTest, EditsStayInTheViewAndReachExportButNeverTheFile) {
  const std::string times = FileTimes(Path);
  Main->ShowNode(u"20");
  TSZevoVeveEdit& view = View();
  view.setFocus();
  // The typing has to start at the very beginning of the note, whatever place the caret had after
  // loading.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(&view, "Edited ");
  QTest::keyClick(&view, Qt::Key_Return);
  // ZVF export takes the edited document: read back, it shows the typed text.
  auto zvfText = [&]() {
    TMemoryStream ms;
    EXPECT_TRUE(View().Host().ZVFSaveStream(ms, false));
    // Writing leaves the position at the end of the stream, so without this the load would find
    // nothing to read.
    ms.SetPosition(0);
    TCustomZevoVeve back;
    back.SetStyle(&View().Style());
    // The second document gets the same style and options as the view, so that what is read back
    // differs only if the saving or loading does.
    back.ZVFOptions() = View().Host().ZVFOptions();
    EXPECT_TRUE(back.ZVFLoadStream(ms));
    UnicodeString all;
    for (int i = 0; i < back.Data().ItemCount(); ++i)
      if (back.Data().ItemObjectAt(i)->IsTextItem()) all += back.Data().ItemTextAt(i);
    return all;
  };
  EXPECT_NE(zvfText().find(u"Edited "), UnicodeString::npos);
  const std::string text = Dir.File("edited.txt");
  ASSERT_TRUE(view.Host().SaveTextFileW(Utf8ToUtf16(text)));
  const auto exported = qzrtest::ReadAll(text);
  // The exported file is read as UTF-16, two bytes to a character, hence half the byte count.
  const std::u16string exportedText(reinterpret_cast<const char16_t*>(exported.data()), exported.size() / 2);
  EXPECT_NE(exportedText.find(u"Edited "), std::u16string::npos) << "text export takes the edited document";
  // The popup menu: the edit commands, then Select All and Search once each, however often it opens.
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<QMenu> menu = view.BuildContextMenu(QPoint(40, 40));
    QStringList names;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) names << a->text();
    EXPECT_EQ(names.count(QStringLiteral("Undo")), 1);
    EXPECT_EQ(names.count(QStringLiteral("Delete")), 1);
    EXPECT_EQ(menu->actions().count(Main->ActionSelectAll), 1);
    EXPECT_EQ(menu->actions().count(Main->ActionSearch), 1);
    EXPECT_LT(names.indexOf(QStringLiteral("Delete")), names.indexOf(Main->ActionSelectAll->text()));
  }
  // Another note and back: the edits are gone.
  Main->ShowNode(u"3");
  // Note 20 has to be loaded afresh from the file, which drops the typed text and the undo steps
  // with it.
  Main->ShowNode(u"20");
  EXPECT_EQ(zvfText().find(u"Edited "), UnicodeString::npos);
  EXPECT_FALSE(View().CanUndo());
  EXPECT_EQ(FileTimes(Path), times) << "the knowledge base's time and size never change";
}

} // namespace qzr
