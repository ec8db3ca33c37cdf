// The RTF reader on RTF that LibreOffice wrote from ODT files of our own (tests/data/rtf/make_fixtures.py):
// the reported text equals LibreOffice's own text of the same RTF word for word (list labels, note bodies,
// headers and footers apart), the tables hold what the documents declared, and the control words the
// reader dispatches equal, in order, those of a tokenizer written in Python from the RTF syntax.
#include "RTFTestSupport.h"
#include "platform/CodePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qzr;

namespace {

// Each name stands for a pair in the data directory, name.rtf and name.expected.txt. A new entry
// needs both, because the text test opens them together; the tokenizer test reads the .rtf alone.
const char* const Fixtures[] = {"runs", "charsets", "colours", "styles", "lists", "tables",
                                "links", "notes", "headers", "pictures"};

std::string Path(const std::string& name) { return rtftest::DataDir() + "/" + name; }

// A leading UTF-8 byte order mark is cut off; left in place, its three bytes would stick to the
// first word and make it compare unequal.
std::string ReadText(const std::string& path) {
  const std::vector<unsigned char> raw = qzrtest::ReadAll(path);
  std::string text(raw.begin(), raw.end());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// Splitting at whitespace makes the comparison blind to line breaks, paragraph ends and runs of
// spaces, so a text may differ in layout and still match.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// LibreOffice's text of a list item starts with its label; the reader reports labels in its list table.
std::string WithoutLabels(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    // An indented line counts as a list item and loses everything through the first space after
    // its label: in "  1. First", start is 2 and end is 4, so five characters go and "First"
    // stays. Lines that begin at column 0, and indented lines with no space after their first
    // word, are kept whole.
    const size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && start > 0) {
      const size_t end = line.find(' ', start);
      if (end != std::string::npos) line.erase(0, end + 1);
    }
    out += line + "\n";
  }
  return out;
}

// Text gathers the body alone; header and footer runs go to HeaderTexts, and note bodies are
// dropped. Result stays -1 until the reader has returned its own code.
struct Read {
  int Result = -1;
  std::string Text;
  std::vector<std::string> HeaderTexts;
  std::vector<std::string> Bookmarks;
  int Notes = 0, Pictures = 0, PngPictures = 0;
};

// The caller passes the reader in so that it can inspect the font, colour, style and list tables
// afterwards. The handlers set here hold references to locals of this call, so the reader must not
// read again after the return unless they are replaced.
Read ReadFixture(TZVRTFReader& reader, const std::string& path) {
  const qzrtest::TDocumentModelScope model;
  Read out;
  bool inNote = false;
  int hf = 0;
  auto add = [&](TZVRTFPosition p, const std::string& t) {
    // The header test comes before the note test and returns, so header text never reaches the
    // body. Each run becomes an entry of its own.
    if (hf) {
      out.HeaderTexts.push_back(t);
      return;
    }
    if (inNote) return;
    if (p != rtf_ts_ContinuePara) out.Text += '\n';
    out.Text += t;
  };
  reader.OnNewText = [&](TZVRTFReader& r, const TZVAnsiString& t, TZVRTFPosition p) {
    // The conversion has to happen inside the event, while the reader's current code page is still
    // the one of this run.
    add(p, Utf16ToUtf8(r.AnsiToUnicodeCP(t, r.CurrentCodePage())));
  };
  reader.OnNewUnicodeText = [&](TZVRTFReader&, const TZVUnicodeString& t, TZVRTFPosition p) { add(p, Utf16ToUtf8(t)); };
  reader.OnNote = [&](TZVRTFReader&, TZVRTFNoteEventType what, TZVRTFPosition p) {
    if (what == rtf_ne_Start) inNote = true, ++out.Notes;
    if (what == rtf_ne_End) inNote = false;
    // A reference mark in the body arrives before its note's start event, so Notes does not count
    // that note yet: the first mark gives 0 + 1, "1". Marks repeated inside the note body are left
    // out.
    if (what == rtf_ne_Character && !inNote) add(p, std::to_string(out.Notes + 1));
  };
  reader.OnHeaderFooter = [&](TZVRTFReader&, TZVRTFHeaderFooterType, bool starting, bool& supported) {
    hf += starting ? 1 : -1;
    supported = true;
  };
  reader.OnTable = [&](TZVRTFReader&, TZVRTFTableEventKind kind, bool&) {
    // The line break keeps the last word of a cell from running into whatever text follows it.
    if (kind == zvf_tbl_CellEnd) out.Text += '\n';
  };
  reader.OnNewPicture = [&](TZVRTFReader&, TZVRTFPicture*, std::unique_ptr<TGraphic>& g, TZVRTFPosition,
                            const UnicodeString&, bool& inserted) {
    ++out.Pictures;
    // The graphic can be null, hence the test before its class name is asked for.
    if (g && g->ClassName() == u"TPngImage") ++out.PngPictures;
    inserted = true;
  };
  reader.OnBookmarkStart = [&](TZVRTFReader&, const UnicodeString& name) { out.Bookmarks.push_back(Utf16ToUtf8(name)); };
  // An empty handler is enough, but it must be set: without one the reader skips the style sheet
  // and StyleEntries stays empty, which would fail the "styles" checks.
  reader.OnStyleSheet = [](TZVRTFReader&) {};
  out.Result = reader.ReadRTFFile(Utf8ToUtf16(path));
  return out;
}

TEST(ZVRTFFixtures, TextEqualsLibreOfficesText) {
  // Fixed code pages make the result independent of the machine. The loop uses EXPECT, since a
  // failing ASSERT would return before the reset below and leave these pages to later tests.
  SetSystemCodePages({1252, 850, 10000});
  for (const char* name : Fixtures) {
    TZVRTFReader reader;
    const Read r = ReadFixture(reader, Path(std::string(name) + ".rtf"));
    EXPECT_EQ(r.Result, 0) << name;
    EXPECT_EQ(Words(r.Text), Words(WithoutLabels(ReadText(Path(std::string(name) + ".expected.txt"))))) << name;
  }
  ResetSystemCodePages();
}

// A list in declared.json yields one line per element, in the list's order, and each line reads
// its fixture again with a fresh reader.
TEST(ZVRTFFixtures, TablesHoldWhatTheDocumentsDeclared) {
  // declared.json, read by Python into lines "fixture key value".
  const auto declared = qzrtest::RunPython(
      "import json\nd = json.load(open('" + Path("declared.json") +
      "'))\nfor f, v in sorted(d.items()):\n"
      "    for k, x in sorted(v.items()):\n"
      "        for e in (x if isinstance(x, list) else [x]): print(f, k, e)\n");
  ASSERT_TRUE(declared);
  std::istringstream in(*declared);
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string fixture, key, value;
    l >> fixture >> key;
    // The rest of the line is taken whole so that values with spaces survive; it still begins with
    // the separating space, which is then removed.
    std::getline(l, value);
    value.erase(0, 1);
    TZVRTFReader reader;
    const Read r = ReadFixture(reader, Path(fixture + ".rtf"));
    ++checked;
    if (key == "fonts") {
      bool found = false;
      for (const TZVRTFFont& f : reader.Fonts.Items) found = found || Utf16ToUtf8(f.Name) == value;
      EXPECT_TRUE(found) << line;
    } else if (key == "colours") {
      // The hexadecimal number is compared without swapping bytes, so declared.json must hold
      // colours in TColor's own layout.
      const TColor c = static_cast<TColor>(std::stoul(value, nullptr, 16));
      EXPECT_NE(std::find(reader.Colors.Items.begin(), reader.Colors.Items.end(), c), reader.Colors.Items.end()) << line;
    } else if (key == "styles") {
      bool found = false;
      for (int i = 0; i < reader.StyleEntries.Count(); ++i)
        found = found || Utf16ToUtf8(reader.StyleEntries.Get(i).Name) == value;
      EXPECT_TRUE(found) << line;
    } else if (key == "list_levels") {
      // Each declared level type is the type of that level in the document's list.
      static int level = 0;
      ASSERT_GE(reader.Lists97.Count(), 1) << line;
      // The static counter outlives the loop pass: the first "list_levels" line checks level 0,
      // the next level 1. The levels must therefore come from one fixture, in order. The failure
      // message shows the counter after the increment, one above the index checked.
      TZVRTFListLevel97* l97 = reader.Lists97.Get(0).Get(level++);
      ASSERT_TRUE(l97) << line;
      EXPECT_EQ(l97->ListType, std::stoi(value)) << line << " level " << level;
    } else if (key == "bookmarks") {
      // The whole vector is compared, so a second bookmark in the fixture would fail this too.
      EXPECT_EQ(r.Bookmarks, std::vector<std::string>{value}) << line;
    } else if (key == "notes") {
      EXPECT_EQ(r.Notes, std::stoi(value)) << line;
    } else if (key == "header" || key == "footer") {
      EXPECT_NE(std::find(r.HeaderTexts.begin(), r.HeaderTexts.end(), value), r.HeaderTexts.end()) << line;
    } else if (key == "pictures") {
      EXPECT_EQ(r.PngPictures, std::stoi(value)) << line;
    } else {
      ADD_FAILURE() << "unknown key " << line;
    }
  }
  // Guards against passing with little or nothing checked, should the script print too few lines.
  EXPECT_GE(checked, 15);
}

// What the fixtures lack, written by hand: old-style numbering, "upr", "bin", SYMBOL, SEQ and INCLUDEPICTURE.
TEST(ZVRTFFixtures, HandWrittenRtf) {
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, TZVRTFEventLog::Brief);
  std::vector<std::string> markers;
  reader.OnUpdateMarker = [&](TZVRTFReader& r) {
    // Paragraphs without numbering have a null pointer and add no marker. Otherwise the entry
    // reads level:type:before:after, so "1:5::." is level 1, type 5, no text before and a full
    // stop after.
    if (const TZVRTFMarkerProperties* m = r.CurrentState().ParaProps.Numbering.get())
      markers.push_back(std::to_string(m->Level) + ":" + std::to_string(m->ListType) + ":" + m->TextBefore + ":" +
                        m->TextAfter);
  };
  std::vector<std::string> imported;
  // The handler records the location and leaves the graphic unset, which leads the reader to the
  // field's result text.
  reader.OnImportPicture = [&](TZVRTFReader&, const UnicodeString& location, std::unique_ptr<TGraphic>&, bool&) {
    imported.push_back(Utf16ToUtf8(location));
  };
  log.AddResult(reader.ReadRTFFile(Utf8ToUtf16(Path("handwritten.rtf"))));
  EXPECT_EQ(log.Text(), "text 2 \"Old-style numbered paragraph\"\n"
                        "text 2 \"Bulleted paragraph\"\n"
                        "text 2 \"Unicode words ?\"\n"            // "\\u" without a Unicode handler: the fallback
                        "text 2 \"Binary data  follows\"\n"
                        "text 2 \"\\xB7\"\n"                      // SYMBOL's own character
                        "text 0 \"\\xB7\"\n"                      // and its field result
                        "text 0 \" symbol\"\n"
                        "text 2 \"Figure \"\n"
                        "seq 0 \"Figure\" type=4 reset=1 start=3\n" // its result is skipped
                        "text 2 \"linked\"\n"                     // no picture came: the result is read
                        "text 0 \" picture\"\n"
                        "endparsing\nresult 0\n");
  // Searching the list leaves the number and order of marker updates open.
  EXPECT_NE(std::find(markers.begin(), markers.end(), "1:5::."), markers.end());
  EXPECT_NE(std::find(markers.begin(), markers.end(), "11:0:\xB7:"), markers.end());
  EXPECT_EQ(imported, (std::vector<std::string>{"missing picture.png"}));
}

// The tokenizer's words and symbols with their parameters, in order, equal what the scanner dispatches.
TEST(ZVRTFFixtures, ScannerDispatchesWhatAnIndependentTokenizerFinds) {
  std::vector<std::string> files(std::begin(Fixtures), std::end(Fixtures));
  files.push_back("handwritten");
  for (const std::string& name : files) {
    const std::string path = Path(name + ".rtf");
    int status = 0;
    const std::string python = qzrtest::RunCommand(std::string(QZR_PYTHON) + " " + Path("rtf_tokens.py") + " " + path, status);
    ASSERT_EQ(status, 0) << python;
    std::vector<std::string> expected;
    std::istringstream in(python);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) expected.push_back(line);
    const qzrtest::TDocumentModelScope model;
    TZVRTFReader reader;
    std::vector<std::string> got;
    reader.OnTranslateKeyword = [&](TZVRTFReader&, const TZVAnsiString& kw, int32_t param, bool fParam,
                                    TZVAnsiString&, bool&) {
      // A word with parameter 0 is recorded with "=0" and a word without a parameter stands alone,
      // so the two cannot be confused.
      got.push_back(fParam ? kw + "=" + std::to_string(param) : kw);
    };
    reader.OnNewPicture = [](TZVRTFReader&, TZVRTFPicture*, std::unique_ptr<TGraphic>&, TZVRTFPosition,
                             const UnicodeString&, bool&) {};
    // Without this handler the style sheet group would be skipped and its words would be missing
    // from the list.
    reader.OnStyleSheet = [](TZVRTFReader&) {};
    EXPECT_EQ(reader.ReadRTFFile(Utf8ToUtf16(path)), 0) << name;
    // Two empty lists would compare equal, so a minimum number of words is required as well.
    EXPECT_GT(got.size(), 50u) << name;
    EXPECT_EQ(got, expected) << name;
  }
}

} // namespace
