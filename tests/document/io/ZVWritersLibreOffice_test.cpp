// Our RTF, DocX and HTML read back by LibreOffice (tests/support/read_with_libreoffice.py): a table of
// small documents, each showing one way a reader could lose what we wrote (a superscript taken for a
// footnote's mark, double-byte text, two tables in a row, a table never laid out, right-to-left and
// complex-script formatting, CSS rules, the page, control characters, list labels), all exported first and
// read in one soffice call. Skipped without LibreOffice. The list pages are also read as a browser reads them.
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVSeqItem.h"
#include "document/base/ZVUni.h"
#include "document/table/ZVTable.h"
#include "platform/CodePages.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

using namespace qzr;
using namespace qzrtest;

namespace {

// One document: its own style sheet and view.
struct TNote {
  TZVStyle Sheet;
  TCustomZevoVeve View;
  TNote() { View.SetStyle(&Sheet); }
  TZevoVeveZVData& D() { return View.Data(); }

  int AddTextStyle(const std::function<void(TFontInfo&)>& set) {
    TFontInfo* s = Sheet.TextStyles()->AddStyle();
    set(*s);
    return Sheet.TextStyles()->Count() - 1;
  }
  int AddParaStyle(const std::function<void(TParaInfo&)>& set) {
    TParaInfo* p = Sheet.ParaStyles()->AddStyle();
    set(*p);
    return Sheet.ParaStyles()->Count() - 1;
  }
  // Text in the style's form: UTF-16 for a Unicode style, bytes otherwise.
  void Text(TCustomZVData& doc, const std::u16string& text, bool newPara, int style = 0, int para = 0) {
    auto item = NewItemForStyle(style, &doc);
    const bool unicode = Sheet.TextStyles()->GetItem(style)->Unicode;
    item->ItemOptions = (newPara ? 0 : zvioContinuesPara) | (unicode ? zvioUnicodeText : 0);
    item->ParaNo = para;
    doc.AppendItemObject(unicode ? UnicodeToRawString(text) : UnicodeToCodePage(text, 1252), std::move(item), false);
  }
  void Bytes(const std::string& bytes, bool newPara, int style) {
    auto item = NewItemForStyle(style, &D());
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    D().AppendItemObject(bytes, std::move(item), false);
  }
  void Table(int rows, int cols, const std::vector<std::u16string>& texts) {
    auto table = TZVTableItemInfo::CreateWithSize(rows, cols, &D());
    for (int i = 0; i < rows * cols; ++i) {
      TCustomZVData& cell = *table->GetCells(i / cols, i % cols);
      cell.ClearItems();
      Text(cell, texts[size_t(i)], true);
    }
    D().AppendItemObject({}, std::move(table), false);
  }
  void Marker(int list, int level) {
    D().AppendItemObject({}, std::make_unique<TZVMarkerItemInfo>(&D(), list, level, 0, false), false);
    D().AddMarkerToList(D().CountItems() - 1);
  }
};

// What LibreOffice made of one document: the lines of the script's block for it.
struct TRead {
  std::vector<std::string> Lines;

  std::string Text() const {
    for (const std::string& l : Lines)
      if (l.rfind("text: ", 0) == 0) return l.substr(6);
    return {};
  }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> r;
    for (const std::string& l : Lines)
      if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
  }
  // The first paragraph or run line whose text holds what.
  std::string With(const std::string& kind, const std::string& what) const {
    for (const std::string& l : Starting(kind + " ")) {
      const size_t t = l.find(" text=");
      if (t != std::string::npos && l.find(what, t) != std::string::npos) return l;
    }
    return {};
  }
  std::string Page() const {
    const auto p = Starting("page:");
    return p.empty() ? std::string() : p[0];
  }
};

// The value of key in a fact line ("-" when LibreOffice has none).
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 2;
  if (key == "text") return line.substr(from);
  return line.substr(from, line.find(' ', from) - from);
}

std::vector<double> Columns(const std::string& tableLine) {
  std::vector<double> r;
  std::stringstream ss(Field(tableLine, "columns"));
  for (std::string w; std::getline(ss, w, ',');) r.push_back(std::atof(w.c_str()));
  return r;
}

std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

struct TCase {
  const char* Name;
  const char* Extension; // "rtf", "docx", "html"
  std::function<void(TNote&)> Build;
  std::function<void(const TRead&, const std::string& file)> Check;
  bool Css = false; // html: with CSS
};

bool Save(TNote& n, const TCase& c, const std::string& path) {
  const UnicodeString file = Utf8ToUtf16(path);
  const std::string ext = c.Extension;
  if (ext == "rtf") return n.View.RTFSaveFile(file, false);
  if (ext == "docx") return n.View.DocXSaveFile(file, false);
  return ExportViewAsHTML(n.View, file, u"Case", c.Css);
}

const std::u16string kArabic = u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
// Trail bytes 0x7B and 0x5C and a lead byte 0x95 in code page 932.
const std::u16string kJapanese = u"\u672C\u8868\u30BD\u65E5\u672C";

void SuperAndSubscripts(TNote& n) {
  const int sub = n.AddTextStyle([](TFontInfo& s) { s.SubSuperScriptType = zvsssSubscript; });
  const int super = n.AddTextStyle([](TFontInfo& s) { s.SubSuperScriptType = zvsssSuperScript; });
  n.Text(n.D(), u"Water is H", true);
  n.Text(n.D(), u"2", false, sub);
  n.Text(n.D(), u"O and x", false);
  n.Text(n.D(), u"2", false, super);
  auto note = std::make_unique<TZVFootnoteItemInfo>(&n.D(), super, 1, false);
  TZVFootnoteItemInfo* foot = note.get();
  note->ItemOptions = zvioContinuesPara;
  n.D().AppendItemObject({}, std::move(note), false);
  n.D().AddSeqItemToList(n.D().CountItems() - 1);
  foot->Document->AppendItemObject({}, std::make_unique<TZVNoteReferenceItemInfo>(foot->Document.get(), super), false);
  n.Text(*foot->Document, u" The note.", false);
  n.Text(n.D(), u" is squared.", false);
  n.Text(n.D(), u"Next paragraph.", true);
}

void DoubleByteText(TNote& n) {
  const int jp = n.AddTextStyle([](TFontInfo& s) {
    s.FontName = u"MS Mincho";
    s.Charset = 128; // Shift-JIS
    s.Unicode = false;
  });
  n.Text(n.D(), u"Before:", true);
  n.Bytes(UnicodeToCodePage(kJapanese, 932), false, jp);
  n.Text(n.D(), u":after", false);
}

void AutoWidthTable(TNote& n) {
  n.Text(n.D(), u"Above.", true);
  n.Table(2, 2, {u"First cell text", u"Second cell text", u"Third cell text", u"Fourth cell text"});
  n.Text(n.D(), u"Below.", true);
}

void RightToLeft(TNote& n) {
  const int rtl = n.AddParaStyle([](TParaInfo& p) { p.BiDiMode = zvbdRightToLeft; });
  const int arabic = n.AddTextStyle([](TFontInfo& s) {
    s.FontName = u"Times New Roman";
    s.Size = 14;
    s.Style = fsBold | fsItalic;
    s.Unicode = true;
  });
  const int eastAsian = n.AddTextStyle([](TFontInfo& s) {
    s.FontName = u"MS Mincho";
    s.Charset = 128;
    s.Unicode = true;
  });
  n.Text(n.D(), kArabic, true, arabic, rtl);
  n.Text(n.D(), kJapanese, true, eastAsian);
}

// The Arabic paragraph reads right to left and keeps its left alignment (LibreOffice's "start" is the
// left side of the page, where the view draws it); its run has the complex-script weight, slant, size
// and font, and the Japanese run its East Asian font.
void CheckRightToLeft(const TRead& r, const std::string& f) {
  const std::string p = r.With("para", Utf8(kArabic));
  EXPECT_EQ(Field(p, "rtl"), "1") << p;
  EXPECT_EQ(Field(p, "align"), "start") << p;
  const std::string run = r.With("run", Utf8(kArabic));
  EXPECT_EQ(Field(run, "weight_complex"), "bold") << run;
  EXPECT_EQ(Field(run, "style_complex"), "italic") << run;
  EXPECT_EQ(Field(run, "size_complex"), "14pt") << run;
  EXPECT_EQ(Field(run, "font_complex"), "Times_New_Roman") << run;
  EXPECT_EQ(Field(r.With("run", Utf8(kJapanese)), "font_asian"), "MS_Mincho") << f;
}

// A right-to-left paragraph aligned right, as the view draws it: at the right edge of the page.
void RightToLeftAlignedRight(TNote& n) {
  const int rtl = n.AddParaStyle([](TParaInfo& p) {
    p.BiDiMode = zvbdRightToLeft;
    p.Alignment = zvaRight;
  });
  const int hebrew = n.AddTextStyle([](TFontInfo& s) { s.Unicode = true; });
  n.Text(n.D(), u"\u05E9\u05DC\u05D5\u05DD right", true, hebrew, rtl);
}

void CheckRightToLeftAlignedRight(const TRead& r, const std::string& f) {
  const std::string p = r.With("para", "right");
  ASSERT_FALSE(p.empty()) << f;
  // LibreOffice's "end" and "right" both mean the right side here (its own left is "start").
  const std::string align = Field(p, "align");
  EXPECT_TRUE(align == "end" || align == "right") << p;
}

// A hidden bold label "(a)": the brackets its format puts around the number are hidden and bold with it.
void HiddenLabel(TNote& n) {
  n.Text(n.D(), u"Case ", true);
  const int bold = n.AddTextStyle([](TFontInfo& f) { f.Style = fsBold; });
  auto seq = std::make_unique<TZVSeqItemInfo>(&n.D(), u"case", zvseqLowerAlpha, bold, 1, true);
  seq->NumberFormat = u"(%s)";
  seq->Hidden = true;
  n.D().AppendItemObject({}, std::move(seq), false);
  n.D().ItemObjectAt(n.D().CountItems() - 1)->ItemOptions |= zvioContinuesPara;
  n.D().AddSeqItemToList(n.D().CountItems() - 1);
  n.Text(n.D(), u" end.", false);
}

void CheckHiddenLabel(const TRead& r, const std::string& f) {
  for (const char* part : {"(", "a", ")"}) {
    SCOPED_TRACE(part);
    std::string run;
    for (const std::string& l : r.Starting("run "))
      if (const std::string end = std::string(" text=") + part; l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0)
        run = l;
    std::string all;
    for (const std::string& l : r.Lines) all += l + "\n";
    ASSERT_FALSE(run.empty()) << f << "\n" << all;
    EXPECT_EQ(Field(run, "display"), "none") << run;
    EXPECT_EQ(Field(run, "weight"), "bold") << run;
  }
  // python-docx sees the brackets, runs of the paragraph itself, hidden and bold as well.
  const std::optional<std::string> runs = RunPython(
      "import os, sys\nsys.path.append('/usr/lib/python3/dist-packages')\nimport docx\n"
      "p = docx.Document(os.environ['QZR_INPUT']).paragraphs[0]\n"
      "print(' '.join('%s:%s:%s' % (r.text.strip(), r.font.hidden, r.bold) for r in p.runs))\n",
      ReadAll(f));
  ASSERT_TRUE(runs.has_value()) << "python-docx";
  EXPECT_EQ(*runs, "Case:None:None (:True:True ):True:True end.:None:None\n");
}

const TCase kCases[] = {
    {"hidden-label", "docx", HiddenLabel, CheckHiddenLabel},
    {"supersub", "rtf", SuperAndSubscripts,
     [](const TRead& r, const std::string& f) {
       // LibreOffice keeps an open superscript run as the mark of the next footnote: the run then shows
       // twice or its paragraph is lost.
       const std::string p = r.With("para", "Water");
       ASSERT_FALSE(p.empty()) << f;
       // The note's number (1) follows the superscript 2 once.
       EXPECT_EQ(Field(p, "text"), "Water is H2O and x21 is squared.") << p;
       EXPECT_EQ(r.Starting("note ").size(), 1u) << f;
       EXPECT_FALSE(r.With("para", "Next paragraph.").empty()) << f;
       EXPECT_EQ(Field(r.With("run", "O and x"), "position"), "-") << f;
       EXPECT_NE(Field(r.With("run", "2"), "position"), "-") << f;
     }},
    {"doublebyte", "rtf", DoubleByteText,
     [](const TRead& r, const std::string& f) {
       EXPECT_NE(r.Text().find("Before:" + Utf8(kJapanese) + ":after"), std::string::npos) << f << "\n" << r.Text();
     }},
    {"adjacent-tables", "docx",
     [](TNote& n) {
       n.Text(n.D(), u"Two tables:", true);
       n.Table(1, 2, {u"A1", u"A2"});
       n.Table(1, 2, {u"B1", u"B2"});
       n.Text(n.D(), u"End.", true);
     },
     [](const TRead& r, const std::string& f) { EXPECT_EQ(r.Starting("table ").size(), 2u) << f; }},
    {"auto-width", "rtf", AutoWidthTable,
     [](const TRead& r, const std::string& f) {
       // 600 pixels (15.9 cm) shared by two columns, not their padding alone.
       ASSERT_EQ(r.Starting("table ").size(), 1u) << f;
       for (double w : Columns(r.Starting("table ")[0])) EXPECT_GT(w, 6.0) << r.Starting("table ")[0];
     }},
    {"auto-width", "docx", AutoWidthTable,
     [](const TRead& r, const std::string& f) {
       ASSERT_EQ(r.Starting("table ").size(), 1u) << f;
       for (double w : Columns(r.Starting("table ")[0])) EXPECT_GT(w, 6.0) << r.Starting("table ")[0];
     }},
    {"right-to-left", "docx", RightToLeft, CheckRightToLeft},
    {"right-to-left", "rtf", RightToLeft, CheckRightToLeft},
    {"right-to-left-right", "rtf", RightToLeftAlignedRight, CheckRightToLeftAlignedRight},
    {"right-to-left-right", "docx", RightToLeftAlignedRight, CheckRightToLeftAlignedRight},
    {"right-to-left-right", "html", RightToLeftAlignedRight, CheckRightToLeftAlignedRight},
    {"css-classes", "html",
     [](TNote& n) {
       const int bold = n.AddTextStyle([](TFontInfo& s) { s.Style = fsBold; });
       n.Text(n.D(), u"Plain words and ", true);
       n.Text(n.D(), u"bold words", false, bold);
     },
     [](const TRead& r, const std::string& f) {
       EXPECT_EQ(Field(r.With("run", "bold words"), "weight"), "bold") << f;
       EXPECT_NE(Field(r.With("run", "Plain words"), "weight"), "bold") << f;
     },
     true},
    {"page", "docx", [](TNote& n) { n.Text(n.D(), u"A note without page settings.", true); },
     [](const TRead& r, const std::string& f) {
       // A4 with the view's 10 mm margins, not the reader's Letter.
       const std::string p = r.Page();
       EXPECT_NEAR(std::atof(Field(p, "page-width").c_str()), 21.0, 0.02) << f << " " << p;
       EXPECT_NEAR(std::atof(Field(p, "page-height").c_str()), 29.7, 0.02) << p;
       EXPECT_NEAR(std::atof(Field(p, "margin-left").c_str()), 1.0, 0.02) << p;
       EXPECT_NEAR(std::atof(Field(p, "margin-top").c_str()), 1.0, 0.2) << p;
     }},
};

// Control characters that came in with a pasted text (a vertical tab, a bell) are left out of HTML text,
// with and without CSS.
void Controls(TNote& n) { n.Text(n.D(), u"Vertical\u000Btab and bell\u0007 gone.", true); }

void CheckControls(const TRead& r, const std::string& f) {
  EXPECT_NE(r.Text().find("Verticaltab and bell gone."), std::string::npos) << f << "\n" << r.Text();
}

// Lists whose labels have another form than a list's own "N." ("a)", "(i)", "1.1."), beside a list's own
// labels and bullets, and a list that goes on after a paragraph.
void Lists(TNote& n) {
  auto list = [&](TZVListType type, const std::vector<const char16_t*>& formats) {
    TZVListInfo* l = n.Sheet.ListStyles()->AddStyle();
    for (const char16_t* f : formats) {
      TZVListLevel* level = l->Levels()->AddLevel();
      level->ListType = type;
      level->FormatString = f;
    }
    return n.Sheet.ListStyles()->Count() - 1;
  };
  const int letters = list(zvlstLowerAlpha, {u"%0:s)"});
  const int roman = list(zvlstLowerRoman, {u"(%0:s)"});
  const int nested = list(zvlstDecimal, {u"%0:s.", u"%0:s.%1:s."});
  const int own = list(zvlstDecimal, {u"%0:s."});
  const int bullets = list(zvlstBullet, {u"\u00B7"});
  const std::pair<int, int> items[] = {{letters, 0}, {letters, 0}, {-1, 0}, {roman, 0}, {nested, 0}, {nested, 1},
                                       {nested, 0}, {own, 0},     {bullets, 0}, {-1, 0}, {letters, 0}};
  const char16_t* texts[] = {u"Letter one", u"Letter two", u"Between", u"Roman one", u"Outer one", u"Inner one",
                             u"Outer two", u"Own one", u"Bullet one", u"Paragraph", u"Letter three"};
  for (size_t i = 0; i < std::size(items); ++i) {
    if (items[i].first >= 0) n.Marker(items[i].first, items[i].second);
    n.Text(n.D(), texts[i], items[i].first < 0);
  }
}

// LibreOffice draws no label in another form than its own ("a." for "a)"), but the form written for browsers
// costs it no count: each list keeps its numbering and its type (the type attribute without CSS; with CSS
// the list's own style, as it takes no list type from a class rule), and it counts from the items' values,
// so a list that goes on after a paragraph goes on there too. Both pages read alike.
void CheckListLabels(const TRead& r, const std::string& f, const std::vector<const char*>& labels) {
  std::string lines;
  for (char c : r.Text())
    if (c != ' ') lines += c;
  for (const char* label : labels)
    EXPECT_TRUE(lines.rfind(label, 0) == 0 || lines.find("\\n" + std::string(label)) != std::string::npos)
        << f << ": " << label << "\n" << r.Text();
}

void CheckLists(const TRead& r, const std::string& f) {
  CheckListLabels(r, f, {"a.Letterone", "b.Lettertwo", "Between", "i.Romanone", "1.Outerone", "1.Innerone",
                         "2.Outertwo", "1.Ownone", "\u2022Bulletone", "Paragraph", "c.Letterthree"});
}

TEST(WritersLibreOffice, EachCaseReadsBackAsWritten) {
  const qzrtest::TDocumentModelScope model;
  TempDir dir;
  std::vector<std::pair<std::string, std::function<void(const TRead&, const std::string&)>>> checks;
  std::vector<std::unique_ptr<TNote>> notes;
  std::vector<TCase> cases(std::begin(kCases), std::end(kCases));
  cases.push_back({"controls", "html", Controls, CheckControls, false});
  cases.push_back({"controls", "html", Controls, CheckControls, true});
  cases.push_back({"lists", "html", Lists, CheckLists, false});
  cases.push_back({"lists", "html", Lists, CheckLists, true});
  std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/read_with_libreoffice.py'";
  for (const TCase& c : cases) {
    auto n = std::make_unique<TNote>();
    c.Build(*n);
    NormalizeDocument(n->D(), 0, true);
    const std::string path = dir.File(std::string(c.Name) + (c.Css ? "-css." : ".") + c.Extension);
    ASSERT_TRUE(Save(*n, c, path)) << path;
    checks.emplace_back(path, c.Check);
    command += " '" + path + "'";
    notes.push_back(std::move(n));
  }
  // HTML allows no control characters in its text.
  for (const auto& [path, check] : checks)
    if (path.find("controls") != std::string::npos) {
      const std::vector<unsigned char> bytes = ReadAll(path);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x0B), 0) << path;
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x07), 0) << path;
    }
  int status = 0;
  const std::string output = RunCommand(command, status);
  if (status == 77 << 8 || output.find("soffice is not installed") != std::string::npos) GTEST_SKIP() << output;
  std::map<std::string, TRead> read;
  std::stringstream ss(output);
  std::string current;
  for (std::string line; std::getline(ss, line);) {
    if (line.rfind("== ", 0) == 0) current = line.substr(3);
    else if (!current.empty()) read[current].Lines.push_back(line);
  }
  for (const auto& [path, check] : checks) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(read.count(path)) << output;
    ASSERT_TRUE(read[path].Starting("error:").empty()) << output;
    check(read[path], path);
  }
}

// The same list pages as a browser reads them (html5lib, and the rules of CSS Lists in
// tests/support/check_html.py): every label in its own form, the bullets as bullets.
TEST(WritersBrowsers, ListLabelsKeepTheirForm) {
  const qzrtest::TDocumentModelScope model;
  TempDir dir;
  std::string args;
  for (bool css : {false, true}) {
    TNote n;
    Lists(n);
    NormalizeDocument(n.D(), 0, true);
    const std::string path = dir.File(css ? "lists-css.html" : "lists.html");
    ASSERT_TRUE(ExportViewAsHTML(n.View, Utf8ToUtf16(path), u"Case", css)) << path;
    args += " '" + path + "'";
  }
  int status = 0;
  const std::string out = RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                         "/tests/support/check_html.py' --markers" + args,
                                     status);
  if (status == 77 << 8) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  const char* const rows[] = {"a) |Letter one", "b) |Letter two", "(i) |Roman one", "1. |Outer one",
                              "1.1. |Inner one", "2. |Outer two", "1. |Own one", "\u2022 |Bullet one",
                              "c) |Letter three"};
  std::string expected;
  for (const char* row : rows) expected += std::string("marker ") + row + "\n";
  EXPECT_EQ(out, expected + expected);
}

// Our own reader takes the double-byte text back as written.
TEST(WritersLibreOffice, DoubleByteTextReadsBackInOurReader) {
  const qzrtest::TDocumentModelScope model;
  {
    TNote n;
    DoubleByteText(n);
    TMemoryStream ms;
    ASSERT_TRUE(n.View.RTFSaveStream(ms, false));
    const auto bytes = ms.ToBytes();
    const std::string rtf(bytes.begin(), bytes.end());
    EXPECT_EQ(rtf.find("\\bullet"), std::string::npos) << rtf;
    TNote back;
    ms.SetPosition(0);
    TempDir dir;
    WriteAll(dir.File("t.rtf"), {rtf.begin(), rtf.end()});
    ASSERT_EQ(back.D().RTFLoadFile(Utf8ToUtf16(dir.File("t.rtf"))), 0) << rtf;
    UnicodeString text;
    for (int i = 0; i < back.D().CountItems(); ++i)
      if (back.D().ItemObjectAt(i)->StyleNo >= 0) text += back.D().ItemTextAt(i);
    EXPECT_EQ(Utf8(text), "Before:" + Utf8(kJapanese) + ":after") << rtf;
  }
}

} // namespace

// Plain HTML of list paragraphs that are centred or right to left: the items stand in their lists with the
// paragraph's attributes, no div between (html5lib's tree), and every style attribute is CSS (tinycss2).
TEST(WritersBrowsers, ListItemsOfAlignedParagraphsStandInTheirLists) {
  const qzrtest::TDocumentModelScope model;
  TempDir dir;
  TNote n;
  Lists(n);
  const int centred = n.AddParaStyle([](TParaInfo& p) { p.Alignment = zvaCenter; });
  const int rtl = n.AddParaStyle([](TParaInfo& p) { p.BiDiMode = zvbdRightToLeft; });
  for (int i = 0; i < n.D().CountItems(); ++i)
    if (n.D().ItemObjectAt(i)->StyleNo == zvsListMarker) n.D().ItemObjectAt(i)->ParaNo = i % 2 ? centred : rtl;
  NormalizeDocument(n.D(), 0, true);
  const std::string path = dir.File("aligned.html");
  ASSERT_TRUE(ExportViewAsHTML(n.View, Utf8ToUtf16(path), u"Case", false)) << path;
  const std::vector<unsigned char> bytes = ReadAll(path);
  const std::string page(bytes.begin(), bytes.end());
  EXPECT_NE(page.find("align=\"center\""), std::string::npos) << page;
  EXPECT_NE(page.find("dir=\"RTL\""), std::string::npos) << page;
  int status = 0;
  const std::string out =
      RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/check_html.py' '" + path + "'", status);
  if (status == 77 << 8) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out << "\n" << page;
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

// A list of every kind, in both HTML writers: every list-style-type written, in the style element and in
// style attributes, is a CSS value of its list's kind (numbers on ol, bullets on ul), and so is every
// type attribute (tests/support/check_html.py).
TEST(WritersBrowsers, EveryListKindWritesListStylesOfItsKind) {
  const qzrtest::TDocumentModelScope model;
  TempDir dir;
  TNote n;
  struct TKind {
    TZVListType Type;
    const char16_t* Format;
    const char* Font; // the bullet's font, or none
  };
  const TKind kinds[] = {
      {zvlstDecimal, u"%0:s.", nullptr},        {zvlstLowerAlpha, u"%0:s)", nullptr},
      {zvlstUpperAlpha, u"%0:s.", nullptr},     {zvlstLowerRoman, u"(%0:s)", nullptr},
      {zvlstUpperRoman, u"%0:s.", nullptr},     {zvlstBullet, u"\u00B7", "Symbol"},
      {zvlstBullet, u"o", "Courier New"},       {zvlstBullet, u"\u00A7", "Wingdings"},
      {zvlstBullet, u"-", nullptr},             {zvlstUnicodeBullet, u"\u25A0", nullptr},
      {zvlstPicture, u"", nullptr},             {zvlstImageList, u"", nullptr},
      {zvlstImageListCounter, u"", nullptr}};
  for (const TKind& k : kinds) {
    TZVListLevel* level = n.Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
    level->ListType = k.Type;
    level->FormatString = k.Format;
    level->FormatStringW = k.Format;
    if (k.Font) level->Font()->Name = Utf8ToUtf16(k.Font);
    for (int i = 0; i < 2; ++i) {
      n.Marker(n.Sheet.ListStyles()->Count() - 1, 0);
      n.Text(n.D(), u"Item", false);
    }
  }
  NormalizeDocument(n.D(), 0, true);
  std::string args, css;
  for (bool withCss : {false, true}) {
    const std::string path = dir.File(withCss ? "kinds-css.html" : "kinds.html");
    ASSERT_TRUE(ExportViewAsHTML(n.View, Utf8ToUtf16(path), u"Kinds", withCss)) << path;
    args += " '" + path + "'";
    if (withCss) {
      const std::vector<unsigned char> bytes = ReadAll(path);
      css.assign(bytes.begin(), bytes.end());
    }
  }
  // The style sheet names each counting kind and the bullets it can draw.
  for (const char* value : {"decimal", "lower-alpha", "upper-alpha", "lower-roman", "upper-roman", "disc", "circle",
                            "square"})
    EXPECT_NE(css.find(std::string("list-style-type: ") + value), std::string::npos) << value << "\n" << css;
  int status = 0;
  const std::string out =
      RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/check_html.py'" + args, status);
  if (status == 77 << 8) GTEST_SKIP() << out;
  EXPECT_EQ(status, 0) << out << "\n" << css;
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
}
