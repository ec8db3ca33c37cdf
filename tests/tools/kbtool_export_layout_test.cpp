// kbtool zvf --export as the viewer exports a note nobody has looked at: tables keep the widths their cells
// ask for and a nested table fits its cell (RTF \cellx, DocX tblW, gridCol and tcW), HTML without CSS puts
// no block inside an inline element (html5lib's tree), a page under an inch goes out as the viewer's A4
// page in RTF and DocX alike; LibreOffice's rendering of the exports, one call per test, shows it.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using qzrtest::ReadAll;
using qzrtest::TempDir;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_export_layout_test {

namespace {

std::string Kbtool() { return std::string(QZR_KBTOOL); }
std::string Python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : QZR_PYTHON; }
std::string Sample(const std::string& name) { return std::string(QZR_SOURCE_DIR) + "/tests/data/notes/" + name + ".zvf"; }

std::string Sh(const std::string& cmd) {
  int status = 0;
  const std::string out = qzrtest::RunCommand(cmd, status);
  EXPECT_EQ(status, 0) << cmd << "\n" << out;
  return out;
}

std::string Text(const std::string& path) {
  const std::vector<unsigned char> b = ReadAll(path);
  return {b.begin(), b.end()};
}

void Write(const std::string& path, const std::string& text) { qzrtest::WriteAll(path, {text.begin(), text.end()}); }

// The note the viewer makes of an RTF text, as ZVF.
std::string NoteFromRtf(const TempDir& dir, const std::string& name, const std::string& rtf) {
  Write(dir.File(name + ".rtf"), rtf);
  Sh("'" + Kbtool() + "' rtf '" + dir.File(name + ".rtf") + "' --zvf '" + dir.File(name + ".zvf") + "'");
  return dir.File(name + ".zvf");
}

std::string Export(const std::string& zvf, const std::string& kind, const std::string& out) {
  Sh("'" + Kbtool() + "' zvf '" + zvf + "' --export " + kind + " '" + out + "'");
  return out;
}

std::string DocumentXml(const std::string& docx) {
  int status = 0;
  const std::string xml = qzrtest::RunCommand("unzip -p '" + docx + "' word/document.xml", status);
  EXPECT_EQ(status, 0) << xml;
  return xml;
}

std::vector<long> Numbers(const std::string& text, const std::string& pattern) {
  std::vector<long> v;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back(std::stol((*it)[1].str()));
  return v;
}

// LibreOffice renders every file to PDF in one call; returns the PDFs' paths (empty when soffice is missing).
// infilter: the import filter for every file, empty for LibreOffice's choice.
std::vector<std::string> RenderWithLibreOffice(const TempDir& dir, const std::vector<std::string>& files,
                                               const std::string& infilter = "") {
  int status = 0;
  const std::string soffice = qzrtest::RunCommand("command -v soffice", status);
  if (status != 0) return {};
  std::string cmd = "cd '" + dir.Path().string() + "' && HOME='" + dir.Path().string() +
                    "' timeout 300 soffice -env:UserInstallation=file://" + dir.File("lo-profile") +
                    " --headless" + (infilter.empty() ? "" : " --infilter='" + infilter + "'") +
                    " --convert-to pdf --outdir '" + dir.File("pdf") + "'";
  for (const std::string& f : files) cmd += " '" + f + "'";
  Sh(cmd + " 2>&1");
  std::vector<std::string> pdfs;
  for (const std::string& f : files)
    pdfs.push_back(dir.File("pdf/" + std::filesystem::path(f).stem().string() + ".pdf"));
  return pdfs;
}

const char* const kTablesRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n"
    "\\pard Before\\par\n"
    "\\trowd\\cellx1000\\cellx2000\\pard\\intbl one\\cell two\\cell\\row\n"
    "\\pard After\\par}";

} // namespace

// kbtool lays the note out as the view does before it exports: rows with different cell edges keep their
// widths (6,000 twips, cells of 3,000 and of 2,000), an automatic table of two short words is as narrow as
// its measured words (not spread over a fixed 600 pixels), and in the DocX tblW, the grid and every row's
// tcW add up alike, within 2 twips.
TEST(KbtoolExportLayout, TablesGoOutAsTheViewLaysThemOut) {
  TempDir dir;
  const std::string irregular = Text(std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/tables/irregular_rows.rtf");
  const std::string xml = DocumentXml(Export(NoteFromRtf(dir, "irregular", irregular), "docx", dir.File("irregular.docx")));
  const std::vector<long> tblW = Numbers(xml, R"re(<w:tblW w:w="(\d+)" w:type="dxa")re");
  const std::vector<long> grid = Numbers(xml, R"re(<w:gridCol w:w="(\d+)")re");
  const std::vector<long> tcW = Numbers(xml, R"re(<w:tcW w:w="(\d+)" w:type="dxa")re");
  ASSERT_EQ(tblW.size(), 1u) << xml;
  ASSERT_EQ(grid.size(), 4u) << xml;
  ASSERT_EQ(tcW.size(), 5u) << xml;
  EXPECT_NEAR(tblW[0], 6000, 30) << xml;
  long sum = 0;
  for (long g : grid) sum += g;
  EXPECT_NEAR(sum, tblW[0], 2) << xml;
  EXPECT_NEAR(tcW[0] + tcW[1], tblW[0], 2) << xml;
  EXPECT_NEAR(tcW[2] + tcW[3] + tcW[4], tblW[0], 2) << xml;
  const long want[5] = {3000, 3000, 2000, 2000, 2000};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(tcW[i], want[i], 30) << i << "\n" << xml;

  // The sample note's automatic table goes out as wide as the view shows it (its --layout box, 15 twips a
  // pixel), its words measured, not spread over the page.
  const std::string axml = DocumentXml(Export(Sample("tables"), "docx", dir.File("automatic.docx")));
  const std::vector<long> aW = Numbers(axml, R"re(<w:tblW w:w="(\d+)" w:type="dxa")re");
  const std::vector<long> shown = Numbers(Sh("'" + Kbtool() + "' zvf '" + Sample("tables") + "' --layout"),
                                          R"(box item=\d+ style=-60 x=\d+ y=\d+ w=(\d+))");
  ASSERT_FALSE(aW.empty()) << axml;
  ASSERT_FALSE(shown.empty());
  EXPECT_NEAR(aW[0], shown[0] * 15, 2) << axml;
  EXPECT_LT(aW[0], 6000) << axml;
}

// A 2,000-twip table goes out 2,000 twips wide, not spread over the page; DocX's widths agree; the sample
// note's nested table (automatic cells) fits the cell that holds it and LibreOffice shows its text.
TEST(KbtoolExportLayout, TablesKeepTheirWidthsAndNestedTablesFitTheirCells) {
  TempDir dir;
  const std::string note = NoteFromRtf(dir, "narrow", kTablesRtf);
  const std::string rtf = Text(Export(note, "rtf", dir.File("narrow-out.rtf")));
  const std::vector<long> cellx = Numbers(rtf, R"(\\cellx(-?\d+))");
  ASSERT_GE(cellx.size(), 2u) << rtf;
  EXPECT_NEAR(cellx[0], 1000, 120) << rtf;
  EXPECT_NEAR(cellx[1], 2000, 120) << rtf;

  const std::string xml = DocumentXml(Export(note, "docx", dir.File("narrow-out.docx")));
  const std::vector<long> tblW = Numbers(xml, R"re(<w:tblW w:w="(\d+)" w:type="dxa")re");
  const std::vector<long> grid = Numbers(xml, R"re(<w:gridCol w:w="(\d+)")re");
  const std::vector<long> tcW = Numbers(xml, R"re(<w:tcW w:w="(\d+)" w:type="dxa")re");
  ASSERT_EQ(tblW.size(), 1u) << xml;
  ASSERT_EQ(grid.size(), 2u) << xml;
  ASSERT_EQ(tcW.size(), 2u) << xml;
  EXPECT_NEAR(tblW[0], 2000, 120) << xml;
  EXPECT_NEAR(grid[0] + grid[1], tblW[0], 90) << xml;
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(grid[i], tcW[i], 60) << xml;

  // The sample's outer table has three automatic columns; the nested table stands in the middle one.
  const std::string tables = Text(Export(Sample("tables"), "rtf", dir.File("tables-rtf.rtf")));
  const size_t nested = tables.find("\\nesttableprops");
  ASSERT_NE(nested, std::string::npos) << tables;
  const std::vector<long> inner = Numbers(tables.substr(nested, tables.find("\\nestrow", nested) - nested), R"(\\cellx(\d+))");
  const size_t outerRow = tables.find("\\row", nested);
  const size_t outerDef = tables.rfind("\\trowd", outerRow);
  const std::vector<long> outer = Numbers(tables.substr(outerDef, outerRow - outerDef), R"(\\cellx(\d+))");
  ASSERT_FALSE(inner.empty());
  ASSERT_GE(outer.size(), 2u) << tables;
  // No outer cell is narrower than the nested table: the one that holds it is at least as wide.
  long widest = outer[0];
  for (size_t i = 1; i < outer.size(); ++i) widest = std::max(widest, outer[i] - outer[i - 1]);
  EXPECT_LE(inner.back(), widest) << tables;
  const std::string xmlTables = DocumentXml(Export(Sample("tables"), "docx", dir.File("tables-docx.docx")));
  const std::vector<long> allTblW = Numbers(xmlTables, R"re(<w:tblW w:w="(\d+)" w:type="dxa")re");
  ASSERT_EQ(allTblW.size(), 2u) << xmlTables;
  EXPECT_LT(allTblW[1] * 2, allTblW[0]) << "the nested table is far narrower than its outer table: " << xmlTables;

  const std::vector<std::string> pdfs = RenderWithLibreOffice(dir, {dir.File("tables-rtf.rtf"), dir.File("tables-docx.docx")});
  if (pdfs.empty()) GTEST_SKIP() << "soffice is missing";
  for (const std::string& pdf : pdfs) {
    const std::string text = Sh("pdftotext -layout '" + pdf + "' -");
    EXPECT_NE(text.find("inner two"), std::string::npos) << pdf << "\n" << text;
    EXPECT_NE(text.find("inner one"), std::string::npos) << pdf << "\n" << text;
  }
}

// HTML without CSS: html5lib's tree has no div, p, ol, ul or table under font, b, i, u or span, and
// LibreOffice, reading each page as a text document, begins it with the note's first paragraph.
TEST(KbtoolExportLayout, HtmlWithoutCssPutsNoBlockInsideAnInlineElement) {
  TempDir dir;
  std::vector<std::string> pages;
  std::string args;
  for (const char* name : {"text", "lists", "tables", "notes"}) {
    pages.push_back(Export(Sample(name), "html", dir.File(std::string(name) + ".html")));
    args += " '" + pages.back() + "'";
  }
  const std::string script =
      "import sys, html5lib\n"
      "bad = []\n"
      "for path in sys.argv[1:]:\n"
      "    tree = html5lib.parse(open(path, 'rb').read(), namespaceHTMLElements=False)\n"
      "    def walk(e, inline):\n"
      "        if e.tag in ('div', 'p', 'ol', 'ul', 'table', 'h1', 'h2', 'h3', 'li', 'hr') and inline:\n"
      "            bad.append('%s: %s inside %s' % (path, e.tag, inline))\n"
      "        for c in e:\n"
      "            if isinstance(c.tag, str):\n"
      "                walk(c, inline or (c.tag if c.tag in ('font', 'b', 'i', 'u', 'span', 's', 'sub', 'sup') else ''))\n"
      "    walk(tree, '')\n"
      "print('\\n'.join(bad))\n"
      "sys.exit(1 if bad else 0)\n";
  Write(dir.File("check.py"), script);
  Sh("'" + Python() + "' '" + dir.File("check.py") + "'" + args);

  const std::vector<std::string> pdfs = RenderWithLibreOffice(dir, pages, "HTML (StarWriter)");
  if (pdfs.empty()) GTEST_SKIP() << "soffice is missing";
  for (const char* name : {"text", "lists", "tables", "notes"}) {
    std::string first = Text(std::string(QZR_SOURCE_DIR) + "/tests/data/notes/" + name + ".txt");
    first = first.substr(0, first.find_first_of("\r\n"));
    // A list label ("\u2022 ", "1. ") is LibreOffice's own drawing, not text of the page.
    if (const size_t blank = first.find(' '); blank != std::string::npos &&
                                              std::none_of(first.begin(), first.begin() + blank, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
      first = first.substr(blank + 1);
    first = first.substr(0, std::min<size_t>(first.size(), 8));
    const std::string page1 = Sh("pdftotext -f 1 -l 1 -layout '" + dir.File(std::string("pdf/") + name + ".pdf") + "' -");
    EXPECT_NE(page1.find(first), std::string::npos) << name << ": " << first << "\n" << page1;
  }
}

// A page no printer takes is no page: RTF and DocX both write the viewer's A4 page with its margins for it,
// and LibreOffice lays the note out on one A4 page. A page of 469 x 663 twips (a note in millimetres left
// at the inch defaults), a 2-inch page whose side margins or top and bottom margins of 1.5 inches leave no
// text, and pages over 22 inches a side.
TEST(KbtoolExportLayout, APageNoPrinterTakesGoesOutAsTheViewersPage) {
  TempDir dir;
  const std::pair<const char*, const char*> pages[] = {
      {"tiny", "\\paperw469\\paperh663\\margl28\\margr28\\margt28\\margb28"},
      {"sides", "\\paperw2880\\paperh2880\\margl2160\\margr2160\\margt144\\margb144"},
      {"topbottom", "\\paperw2880\\paperh2880\\margl144\\margr144\\margt2160\\margb2160"},
      {"wide", "\\paperw2147483647\\paperh16838\\margl1440\\margr1440\\margt1440\\margb1440"},
      {"tall", "\\paperw11906\\paperh31700\\margl1440\\margr1440\\margt1440\\margb1440"}};
  std::vector<std::string> files;
  for (const auto& [name, paper] : pages) {
    SCOPED_TRACE(name);
    const std::string note = NoteFromRtf(dir, name, std::string("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}") + paper +
                                                        "\n\\pard Three words here\\par}");
    const std::string rtfFile = Export(note, "rtf", dir.File(std::string(name) + "-rtf.rtf"));
    const std::string rtf = Text(rtfFile);
    EXPECT_NE(rtf.find("\\paperw11906\\paperh16838\\margl570\\margr570\\margt570\\margb570"), std::string::npos) << rtf;
    const std::string docx = Export(note, "docx", dir.File(std::string(name) + "-docx.docx"));
    const std::string xml = DocumentXml(docx);
    EXPECT_NE(xml.find("<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"570\" w:right=\"570\" w:bottom=\"570\" "
                       "w:left=\"570\""),
              std::string::npos)
        << xml;
    files.push_back(rtfFile);
    files.push_back(docx);
  }
  // The largest page a printer takes, and a small one whose margins leave text room, go out as they are.
  for (const char* paper : {"\\paperw31680\\paperh31680\\margl1440\\margr1440\\margt1440\\margb1440",
                            "\\paperw1440\\paperh1440\\margl700\\margr700\\margt700\\margb700"}) {
    const std::string note = NoteFromRtf(dir, "kept", std::string("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}") + paper +
                                                          "\n\\pard Kept\\par}");
    const std::string rtf = Text(Export(note, "rtf", dir.File("kept-rtf.rtf")));
    EXPECT_NE(rtf.find(paper), std::string::npos) << rtf;
  }

  const std::vector<std::string> pdfs = RenderWithLibreOffice(dir, files);
  if (pdfs.empty()) GTEST_SKIP() << "soffice is missing";
  for (const std::string& pdf : pdfs) {
    const std::string info = Sh("pdfinfo '" + pdf + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << pdf << "\n" << info;
    EXPECT_NE(info.find("595.") , std::string::npos) << pdf << "\n" << info;
  }
}

}  // namespace kbtool_export_layout_test
