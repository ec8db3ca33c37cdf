// kbtool from the outside: the files it creates, what info reports, and its exit status on bad input.
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBExpressionStandIn.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/ao/VDBAOTableExpr.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/engine/VDBTempEngine.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "platform/FileChangeLog.h"
#include "tools/KnowledgeBase.h"
#include "tests/support/DiskModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace qzr;
using qzrtest::ReadAll;
using qzrtest::TempDir;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_test {

namespace {

struct TRun {
  int Status = -1;
  std::string Output; // standard output and standard error together
};

// environment: assignments put before the command ("LC_ALL=C ").
TRun RunTool(const std::string& arguments, const std::string& environment = {}) {
  TRun r;
  std::string cmd = environment + "'" + QZR_KBTOOL + "' " + arguments + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  int status = pclose(p);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int32_t NativeCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBException& e) {
    return e.NativeError();
  }
  return 0;
}

} // namespace

TEST(KbTool, CreateThenInfo) {
  TempDir dir;
  struct Row {
    std::string options;
    std::string infoPassword;
    std::vector<std::string> facts;
  };
  const Row rows[] = {
      {"", "", {"Page size: 4096", "Extent size: 8", "Encrypted: no", "Page count: 0", "Format version: 7.1"}},
      {"--page-size 1024 --extent-size 4", "", {"Page size: 1024", "Extent size: 4"}},
      {"--password secret --algorithm 6", "secret", {"Encrypted: yes", "Algorithm: 6", "Needs repair: no"}},
      {"--password secret", "secret", {"Algorithm: 0", "State: 2 (consistent)"}},
  };
  for (const Row& r : rows) {
    std::string file = dir.File("kb.qzr");
    TRun c = RunTool("create '" + file + "' " + r.options);
    ASSERT_EQ(c.Status, 0) << c.Output;
    auto before = ReadAll(file);
    EXPECT_EQ(before.size(), 380u);
    TRun i = RunTool("info '" + file + "'" + (r.infoPassword.empty() ? "" : " --password " + r.infoPassword));
    ASSERT_EQ(i.Status, 0) << i.Output;
    for (const std::string& fact : r.facts) EXPECT_TRUE(Has(i.Output, fact)) << r.options << "\n" << i.Output;
    EXPECT_EQ(ReadAll(file), before);
  }
}

TEST(KbTool, FailuresGiveTheEngineMessageAndAStatus) {
  TempDir dir;
  std::string file = dir.File("kb.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --password right --algorithm 4").Status, 0);
  TRun wrong = RunTool("info '" + file + "' --password wrong");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_TRUE(Has(wrong.Output, "Cannot open database - incorrect password - Native error: 30445")) << wrong.Output;

  std::string junk = dir.File("junk.bin");
  qzrtest::WriteAll(junk, std::vector<unsigned char>(500, 'j'));
  TRun notDb = RunTool("info '" + junk + "'");
  EXPECT_EQ(notDb.Status, 1);
  EXPECT_TRUE(Has(notDb.Output, "Native error: 10470")) << notDb.Output;

  TRun missing = RunTool("info '" + dir.File("none.qzr") + "'");
  EXPECT_EQ(missing.Status, 1);
  EXPECT_TRUE(Has(missing.Output, "30364")) << missing.Output;

  for (const char* bad : {"", "frobnicate x", "create", "create f --page-size 50", "create f --algorithm 8",
                          "create f --page-size", "info f --page-size 1024", "create f --bogus 1"}) {
    TRun r = RunTool(bad);
    EXPECT_EQ(r.Status, 2) << bad;
    EXPECT_TRUE(Has(r.Output, "Usage:")) << bad;
  }
  TRun help = RunTool("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(Has(help.Output, "kbtool create FILE")) << help.Output;
}

namespace {

// Adds, renames and drops tables through the engine, applying each change as the database does.
void ChangeTables(const std::string& file, const std::function<void(TVDBTableListFile&)>& change) {
  TVDBDiskPageManager m;
  bool mu = false, nr = false, ro = false;
  m.OpenDatabaseFile(Utf8ToUtf16(file), TVDBPassword{}, mu, false, nr, ro);
  TVDBSystemDirectory directory(m);
  directory.Load();
  TVDBTableListFile tables(m);
  tables.Open(directory.GetEntry(vdbokTableList));
  tables.Load();
  change(tables);
  tables.Save();
  m.ApplySessionPages(VDB_INTERNAL_SESSION);
  m.CloseDatabaseFile();
}

} // namespace

TEST(KbTool, InfoListsTheTablesAnotherProcessWrote) {
  TempDir dir;
  // One database laid out by kbtool, one by the engine in this process.
  std::string byTool = dir.File("tool.qzr"), byEngine = dir.File("engine.qzr");
  ASSERT_EQ(RunTool("create '" + byTool + "' --page-size 1024 --connections 3").Status, 0);
  {
    TVDBLocalSession s;
    s.DatabaseFileName = Utf8ToUtf16(byEngine);
    s.PageSize = 1024;
    s.MaxConnections = 3;
    s.CreateDatabase();
  }
  for (const std::string& file : {byTool, byEngine}) {
    TRun empty = RunTool("info '" + file + "'");
    ASSERT_EQ(empty.Status, 0) << empty.Output;
    for (const char* fact : {"System directory: page 2, 2 entries\n  kind 2: start page 3\n  kind 1: start page 4\n",
                             "Session slots: 3\n", "Tables: 0\n"})
      EXPECT_TRUE(Has(empty.Output, fact)) << fact << "\n" << empty.Output;

    ChangeTables(file, [](TVDBTableListFile& t) {
      t.AddTable(11, "INFO", 101, 102, 103);
      t.AddTable(12, "NODE", 201, 202, 203);
      t.AddTable(13, "ATTACH", 301, 302, 303);
    });
    ChangeTables(file, [](TVDBTableListFile& t) {
      t.RenameTable("node", "Nodes");
      t.DeleteTable("Info");
      EXPECT_EQ(NativeCode([&] { t.AddTable(14, "attach", 1, 2, 3); }), 30395);
    });
    auto before = ReadAll(file);
    TRun info = RunTool("info '" + file + "'");
    ASSERT_EQ(info.Status, 0) << info.Output;
    EXPECT_TRUE(Has(info.Output,
                    "Tables: 2\n"
                    "  Nodes: id 12, metadata page 201, most-updated page 202, locks page 203\n"
                    "  ATTACH: id 13, metadata page 301, most-updated page 302, locks page 303\n"))
        << info.Output;
    EXPECT_EQ(ReadAll(file), before);
  }
  ASSERT_EQ(RunTool("create '" + dir.File("bare.qzr") + "'").Status, 0);
  EXPECT_TRUE(Has(RunTool("info '" + dir.File("bare.qzr") + "'").Output, "System directory: none"));
  EXPECT_EQ(RunTool("create '" + dir.File("x.qzr") + "' --connections 0").Status, 2);
}

TEST(KbTool, DamagedDirectoryIsAnEngineError) {
  TempDir dir;
  std::string file = dir.File("kb.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --page-size 1024 --connections 2").Status, 0);
  auto bytes = ReadAll(file);
  // The directory's header claims zlib content of 100 bytes; its 10 stored bytes are plain entries.
  size_t header = 380 + 2 * 1024 + 40;
  bytes[header + 5] = 100;
  bytes[header + 9] = 1;
  qzrtest::WriteAll(file, bytes);
  TRun r = RunTool("info '" + file + "'");
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Output, "Native error: 20189")) << r.Output;
  EXPECT_EQ(ReadAll(file), bytes);
}

namespace {

// Patches little-endian bytes of a file in place.
void Patch(const std::string& file, size_t offset, std::vector<unsigned char> bytes) {
  auto all = ReadAll(file);
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<long>(offset));
  qzrtest::WriteAll(file, all);
}

} // namespace

TEST(KbTool, InfoReadsTheDirectoryWheneverPageTwoExistsAndSaysWhenTheFileIsShort) {
  TempDir dir;
  std::string file = dir.File("kb.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --page-size 1024 --connections 3").Status, 0);
  // A header whose page total says 2: the pages are there all the same.
  Patch(file, 30, {2, 0, 0, 0});
  TRun low = RunTool("info '" + file + "'");
  ASSERT_EQ(low.Status, 0) << low.Output;
  EXPECT_TRUE(Has(low.Output, "System directory: page 2, 2 entries\n")) << low.Output;
  EXPECT_TRUE(Has(low.Output, "Tables: 0\n")) << low.Output;
  EXPECT_FALSE(Has(low.Output, "Warning")) << low.Output;

  // The same file cut to half its size: info says so, then reads what is there.
  ASSERT_EQ(RunTool("create '" + file + "' --page-size 1024 --connections 3").Status, 0);
  auto bytes = ReadAll(file);
  bytes.resize(bytes.size() / 2);
  qzrtest::WriteAll(file, bytes);
  TRun cut = RunTool("info '" + file + "'");
  EXPECT_TRUE(Has(cut.Output, "Warning: the file is shorter than its header's page total: " +
                                  std::to_string(bytes.size()) + " bytes"))
      << cut.Output;
  EXPECT_EQ(ReadAll(file), bytes);
}

TEST(KbTool, PasswordIsTakenInTheSystemCodePage) {
  TempDir dir;
  struct Row {
    const char* locale;
    const char* typed;  // UTF-8 on the command line
    const char* stored; // the bytes the access layer would hand on in that locale's code page
  };
  const Row rows[] = {
      {"C", "caf\xC3\xA9", "caf\xE9"},                            // 1252
      {"ru_RU.UTF-8", "\xD0\xB6\xD0\xB8\xD1\x80", "\xE6\xE8\xF0"}, // 1251
  };
  for (const Row& r : rows) {
    std::string file = dir.File("kb.qzr");
    {
      TVDBDiskPageManager m;
      TVDBPassword pw;
      pw.Password = r.stored;
      pw.CryptoAlgorithm = caBlowfish;
      m.CreateDatabaseFile(Utf8ToUtf16(file), pw, 1024, 8);
    }
    std::string env = std::string("LC_ALL=") + r.locale + " ";
    TRun info = RunTool("info '" + file + "' --password '" + r.typed + "'", env);
    EXPECT_EQ(info.Status, 0) << r.locale << "\n" << info.Output;
    EXPECT_TRUE(Has(info.Output, "Algorithm: 4 (Blowfish)")) << info.Output;
    // kbtool's own files take the same bytes.
    ASSERT_EQ(RunTool("create '" + file + "' --password '" + r.typed + "'", env).Status, 0);
    TVDBDiskPageManager m;
    TVDBPassword pw;
    pw.Password = r.stored;
    bool mu = false, nr = false, ro = true;
    EXPECT_EQ(NativeCode([&] { m.OpenDatabaseFile(Utf8ToUtf16(file), pw, mu, false, nr, ro); }), 0) << r.locale;
  }
}

TEST(KbTool, DamagedFilesEndInTheEngineMessageWithItsCode) {
  TempDir dir;
  // A signature with NUL bytes: the message shows them and still ends with its code.
  std::string junk = dir.File("junk.bin");
  std::vector<unsigned char> bytes(500, 'j');
  bytes[1] = 0;
  bytes[5] = 0;
  qzrtest::WriteAll(junk, bytes);
  TRun notDb = RunTool("info '" + junk + "'");
  EXPECT_EQ(notDb.Status, 1);
  EXPECT_TRUE(Has(notDb.Output, "Found signature: 'j\\x00jjj\\x00jjjjjjjjjj', expected: 'ZOZ0IVAZIDEDARAD' - Native "
                                "error: 10470\n"))
      << notDb.Output;

  // The file that claims 6,881,030 pages and a 942 MB directory: refused at once.
  std::string claims = std::string(QZR_SOURCE_DIR) + "/fuzz/corpus/db_pages/claims_6881030_pages";
  TRun big = RunTool("info '" + claims + "'");
  EXPECT_EQ(big.Status, 1);
  EXPECT_TRUE(Has(big.Output, "Native error: 20300")) << big.Output;
}

// The layout listing of a note: deterministic (the same twice), every page and line listed, and refused
// next to --text.
TEST(KbTool, ZvfLayoutListsTheSampleNotesOnPages) {
  const std::string dir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  for (const char* name : {"text.zvf", "lists.zvf", "notes.bin.zvf"}) {
    const TRun a = RunTool("zvf '" + dir + name + "' --layout");
    EXPECT_EQ(a.Status, 0) << name << a.Output;
    EXPECT_EQ(a.Output.rfind("pages ", 0), 0u) << name;
    EXPECT_TRUE(Has(a.Output, "page 1\n")) << name;
    EXPECT_TRUE(Has(a.Output, "  line 0 x=")) << name;
    EXPECT_TRUE(Has(a.Output, "   text item=")) << name;
    EXPECT_EQ(RunTool("zvf '" + dir + name + "' --layout").Output, a.Output) << name;
  }
  TempDir tmp;
  const std::string note = tmp.Path().string() + "/two.zvf";
  {
    FILE* f = std::fopen(note.c_str(), "wb");
    ASSERT_TRUE(f);
    const std::string zvf = "0 1 0 0 0 0\r\nHello world\r\n0 1 0 0 0 0\r\nNext line\r\n";
    std::fwrite(zvf.data(), 1, zvf.size(), f);
    std::fclose(f);
  }
  const TRun two = RunTool("zvf '" + note + "' --layout");
  EXPECT_EQ(two.Status, 0) << two.Output;
  // 10-point text on A4: 13 pixels a line, 6 a character, from the margins of 38.
  EXPECT_EQ(two.Output,
            "pages 1\n"
            "page 1\n"
            " band y=38 h=26\n"
            "  line 0 x=38 y=38 w=66 h=13 base=11\n"
            "   text item=0 offs=0 len=11 x=38 y=38 w=66 h=13 \"Hello world\"\n"
            "  line 1 x=38 y=51 w=54 h=13 base=11\n"
            "   text item=1 offs=0 len=9 x=38 y=51 w=54 h=13 \"Next line\"\n");
  EXPECT_EQ(RunTool("zvf '" + note + "' --layout --text").Status, 2);
  EXPECT_EQ(RunTool("info '" + note + "' --layout").Status, 2);
}

// A table note's layout lists every cell with its box, then the cell's own lines and items, nested cells
// within theirs; each cell's text lies inside its box.
TEST(KbTool, ZvfLayoutListsTheBoxesInsideTableCells) {
  const std::string dir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  const TRun run = RunTool("zvf '" + dir + "tables.zvf' --layout");
  ASSERT_EQ(run.Status, 0) << run.Output;
  // "cell row=R col=C x= y= w= h=" and the text items that follow it, up to the next cell.
  const std::regex cellLine(R"re(^( +)cell row=(\d+) col=(\d+) x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+))re");
  const std::regex textLine(R"re(^( +)text item=\d+ offs=\d+ len=\d+ x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+) "(.*)"$)re");
  struct TCell {
    size_t Indent;
    int X, Y, W, H;
  };
  std::vector<TCell> open; // the cells enclosing the current line, outermost first
  std::set<std::string> texts;
  int cells = 0;
  std::istringstream in(run.Output);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    const size_t indent = line.find_first_not_of(' ');
    while (!open.empty() && indent <= open.back().Indent) open.pop_back();
    if (std::regex_search(line, m, cellLine)) {
      ++cells;
      open.push_back({indent, std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])});
    } else if (std::regex_search(line, m, textLine) && !open.empty()) {
      const TCell& c = open.back();
      const int x = std::stoi(m[2]), y = std::stoi(m[3]), w = std::stoi(m[4]), h = std::stoi(m[5]);
      EXPECT_GE(x, c.X) << line;
      EXPECT_GE(y, c.Y) << line;
      EXPECT_LE(x + w, c.X + c.W) << line;
      EXPECT_LE(y + h, c.Y + c.H) << line;
      texts.insert(m[6]);
    }
  }
  EXPECT_EQ(cells, 7 + 2) << "seven cells and the two of the nested table\n" << run.Output;
  for (const char* text : {"Wide cell", "Tall cell", "second line", "inner one", "inner two", "Last cell"})
    EXPECT_TRUE(texts.count(text)) << text << "\n" << run.Output;
}

// --text prints the note's Unicode text export in UTF-8: the text the generator of the samples wrote from
// each sample's description, with every word of its cells, note texts and list markers.
TEST(KbTool, ZvfPrintsTheSampleNotesPlainTexts) {
  const std::string dir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  // (The pictures sample needs the image list of its bullets, which kbtool does not have.)
  for (const char* name : {"text.zvf", "text.bin.zvf", "lists.zvf", "notes.zvf", "notes.bin.zvf", "tables.zvf",
                           "tables.bin.zvf", "variants.zvf"}) {
    const TRun plain = RunTool("zvf '" + dir + name + "' --text");
    EXPECT_EQ(plain.Status, 0) << name;
    std::string stem(name);
    stem = stem.substr(0, stem.find('.'));
    const std::vector<unsigned char> want = ReadAll(dir + stem + ".txt");
    EXPECT_EQ(plain.Output, std::string(want.begin(), want.end())) << name;
    EXPECT_TRUE(Has(RunTool("zvf '" + dir + name + "'").Output, "Load warnings: 0\n")) << name;
    const std::vector<unsigned char> words = ReadAll(dir + stem + ".words");
    std::istringstream in(std::string(words.begin(), words.end()));
    for (std::string word; std::getline(in, word);) EXPECT_TRUE(Has(plain.Output, word)) << name << ": " << word;
  }
}

// --export writes the view's two text exports: UTF-16LE with a byte-order mark, and 8-bit text in the
// system's code page or the one given. Python's codecs gave the expected bytes of the samples.
TEST(KbTool, ZvfExportsTheTextFiles) {
  const std::string dir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  TempDir tmp;
  for (const char* stem : {"text", "notes", "tables"}) {
    const std::vector<unsigned char> utf8 = ReadAll(dir + stem + ".txt");
    const std::string out = tmp.File(std::string(stem) + ".out");
    TRun r = RunTool("zvf '" + dir + stem + ".zvf' --export text '" + out + "'");
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::vector<unsigned char> wide = ReadAll(out);
    ASSERT_GE(wide.size(), 2u);
    EXPECT_EQ(wide[0], 0xFF);
    EXPECT_EQ(wide[1], 0xFE);
    std::u16string units;
    for (size_t i = 2; i + 1 < wide.size(); i += 2) units += char16_t(wide[i] | wide[i + 1] << 8);
    EXPECT_EQ(Utf16ToUtf8(units), std::string(utf8.begin(), utf8.end()))
        << stem;
    r = RunTool("zvf '" + dir + stem + ".zvf' --export ansi '" + out + "' --code-page 1252");
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadAll(out), ReadAll(dir + stem + ".1252.txt")) << stem;
    // Without --code-page: the system's ANSI page, from the locale's language.
    r = RunTool("zvf '" + dir + stem + ".zvf' --export ansi '" + out + "'", "LC_ALL=en_US.UTF-8 ");
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadAll(out), ReadAll(dir + stem + ".1252.txt")) << stem;
  }
  // Cyrillic text in a Russian locale's page.
  const std::string out = tmp.File("ru.out");
  ASSERT_EQ(RunTool("zvf '" + dir + "tables.zvf' --export ansi '" + out + "'", "LC_ALL=ru_RU.UTF-8 ").Status, 0);
  const std::vector<unsigned char> ru = ReadAll(out);
  EXPECT_TRUE(Has(std::string(ru.begin(), ru.end()), "\xDF\xF7\xE5\xE9\xEA\xE0")); // the cell in cp1251
  // Bad arguments and a file that cannot be written.
  for (const char* bad : {" --export pdf x", " --export text", " --export ansi x --code-page 99999",
                          " --export text x --code-page 1252", " --code-page 1252"})
    EXPECT_EQ(RunTool("zvf '" + dir + "text.zvf'" + bad).Status, 2) << bad;
  const TRun cannot = RunTool("zvf '" + dir + "text.zvf' --export text '" + tmp.File("no/such/dir/t.txt") + "'");
  EXPECT_EQ(cannot.Status, 1);
  EXPECT_TRUE(Has(cannot.Output, "cannot write")) << cannot.Output;
}

// An export prints no listing unless --list asks for one beside it.
TEST(KbTool, ZvfExportListsOnlyWhenAsked) {
  const std::string dir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  TempDir tmp;
  const struct {
    const char* Options;
    bool Listed;
  } cases[] = {{"", true}, {" --export text OUT", false}, {" --export rtf OUT", false},
               {" --export html OUT --list", true}, {" --list", true}};
  for (const auto& c : cases) {
    std::string options = c.Options;
    if (const size_t at = options.find("OUT"); at != std::string::npos) options.replace(at, 3, "'" + tmp.File("out") + "'");
    const TRun r = RunTool("zvf '" + dir + "tables.zvf'" + options);
    ASSERT_EQ(r.Status, 0) << c.Options << "\n" << r.Output;
    EXPECT_EQ(Has(r.Output, "Load warnings: 0\n"), c.Listed) << c.Options << "\n" << r.Output;
    if (!c.Listed) {
      EXPECT_EQ(r.Output, "") << c.Options;
    }
  }
  EXPECT_EQ(RunTool("zvf '" + dir + "tables.zvf' --list --text").Status, 2);
}

TEST(KbTool, ZvfListsANoteAndWritesItBack) {
  TempDir dir;
  const std::string note = dir.Path().string() + "/note.zvf";
  {
    FILE* f = std::fopen(note.c_str(), "wb");
    const std::string zvf = "-8 1 3 1\r\n-2 1 0 0 0 0\r\ncp\r\n1 2 0 0 0 \"t\"\r\nabc\r\ndef\r\n-1 0 0 0 0 0 255 0 2\r\n";
    std::fwrite(zvf.data(), 1, zvf.size(), f);
    std::fclose(f);
  }
  const TRun list = RunTool("zvf '" + note + "'");
  EXPECT_EQ(list.Status, 0) << list.Output;
  // A new sheet keeps its text as UTF-16: the 8-bit text is converted, with its warning.
  EXPECT_TRUE(Has(list.Output, "0: kind 0 style 1 para 0 opt 8 tag \"t\" hint \"\" cp \"cp\"/\"\"/0/0 text \"abc\"\n"))
      << list.Output;
  EXPECT_TRUE(Has(list.Output, "2: kind -1 style -1 para 0 opt 0"));
  EXPECT_TRUE(Has(list.Output, "Load warnings: 16\n"));
  for (const char* form : {"no", "yes"}) {
    const std::string copy = dir.Path().string() + "/copy_" + form + ".zvf";
    const TRun save = RunTool("zvf '" + note + "' --save '" + copy + "' --binary " + form);
    EXPECT_EQ(save.Status, 0) << save.Output;
    const TRun again = RunTool("zvf '" + copy + "'");
    EXPECT_EQ(again.Status, 0) << again.Output;
    EXPECT_EQ(again.Output.substr(0, again.Output.find("Load warnings")),
              list.Output.substr(0, list.Output.find("Load warnings")));
    EXPECT_TRUE(Has(again.Output, "Load warnings: 0\n"));
  }
}

TEST(KbTool, ZvfRefusesWhatTheReaderRefuses) {
  TempDir dir;
  const std::string bad = dir.Path().string() + "/bad.zvf";
  FILE* f = std::fopen(bad.c_str(), "wb");
  std::fputs("-8 1 3 1\r\n1 1 0 0 0 0\r\nok\r\n1 5 0 0 0 0\r\nshort\r\n", f);
  std::fclose(f);
  const TRun r = RunTool("zvf '" + bad + "'");
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Has(r.Output, "the ZVF reader refused")) << r.Output;
  EXPECT_TRUE(Has(r.Output, "text \"ok\"")) << r.Output;
  EXPECT_EQ(RunTool("zvf '" + dir.Path().string() + "/missing.zvf'").Status, 1);
  EXPECT_EQ(RunTool("zvf '" + bad + "' --binary maybe").Status, 2);
  EXPECT_EQ(RunTool("zvf '" + bad + "' --password x").Status, 2);
  EXPECT_EQ(RunTool("info '" + bad + "' --save x").Status, 2);
}

TEST(KbTool, ViewerPasswordHandsTheEngineTheDigestOfTheTypedText) {
  TempDir dir;
  // Typed with letters outside any 8-bit code page and outside the basic plane.
  const std::string typed = "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xF0\x9F\x98\x80";
  auto digest = qzrtest::RunPython("import hashlib\n"
                                   "t = bytes.fromhex('" "d09fd0b0d180d0bed0bbd18c20f09f9880" "').decode('utf-8')\n"
                                   "print(hashlib.sha512(t.encode('utf-16-le')).hexdigest().upper(), end='')\n");
  if (!digest) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(digest->size(), 128u);
  std::string lower = *digest;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Row {
    std::string create;  // password options of create
    std::string locale;  // of the info run
    std::string info;    // password options of info
    bool opens;
  };
  const Row rows[] = {
      {"--viewer-password '" + typed + "'", "C", "--viewer-password '" + typed + "'", true},
      {"--viewer-password '" + typed + "'", "ja_JP.UTF-8", "--password " + *digest, true},
      {"--password " + *digest, "ru_RU.UTF-8", "--viewer-password '" + typed + "'", true},
      {"--viewer-password '" + typed + "'", "C", "--password '" + typed + "'", false},
      {"--viewer-password '" + typed + "'", "C", "--password " + lower, false},
      {"--viewer-password '" + typed + "'", "C", "--viewer-password '" + typed + " '", false},
      {"--viewer-password '   '", "C", "--viewer-password '   '", true}, // blanks are a password
      {"--viewer-password '   '", "C", "--viewer-password '  '", false},
  };
  for (const Row& r : rows) {
    std::string file = dir.File("kb.qzr");
    TRun c = RunTool("create '" + file + "' " + r.create + " --algorithm 1", "LC_ALL=C ");
    ASSERT_EQ(c.Status, 0) << c.Output;
    EXPECT_TRUE(Has(c.Output, "encrypted with algorithm 1")) << c.Output;
    auto before = ReadAll(file);
    TRun i = RunTool("info '" + file + "' " + r.info, "LC_ALL=" + r.locale + " ");
    if (r.opens) {
      EXPECT_EQ(i.Status, 0) << r.create << " / " << r.info << "\n" << i.Output;
      EXPECT_TRUE(Has(i.Output, "Encrypted: yes")) << i.Output;
    } else {
      EXPECT_EQ(i.Status, 1) << r.create << " / " << r.info << "\n" << i.Output;
      EXPECT_TRUE(Has(i.Output, "Native error: 30445")) << i.Output;
    }
    EXPECT_EQ(ReadAll(file), before);
  }
  // An empty typed text is no password, as in the viewer.
  std::string plain = dir.File("plain.qzr");
  TRun c = RunTool("create '" + plain + "' --viewer-password ''");
  ASSERT_EQ(c.Status, 0) << c.Output;
  EXPECT_TRUE(Has(c.Output, "not encrypted")) << c.Output;
  EXPECT_EQ(RunTool("info '" + plain + "' --viewer-password ''").Status, 0);

  for (const char* bad : {"info f --password a --viewer-password b", "create f --viewer-password a --password b",
                          "info f --viewer-password x --viewer-password x", "info f --viewer-password"}) {
    TRun r = RunTool(bad);
    EXPECT_EQ(r.Status, 2) << bad;
    EXPECT_TRUE(Has(r.Output, "Usage:")) << bad;
  }
}

TEST(KbTool, ZvfPrintsThePlainTextWithNoteNumbers) {
  const std::string seed = std::string(QZR_SOURCE_DIR) + "/fuzz/corpus/zvf_reader/notes";
  TempDir dir;
  const std::string note = dir.Path().string() + "/notes.zvf";
  {
    // The seed's first byte is the fuzz target's option byte.
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(note, std::ios::binary) << bytes.substr(1);
  }
  const TRun r = RunTool("zvf '" + note + "' --text");
  EXPECT_EQ(r.Status, 0) << r.Output;
  // The footnote's text (its note reference shows its number) in brackets, the endnote's number, and after
  // the rule the endnote's text.
  EXPECT_EQ(r.Output, "main [note text3][i]\r\n--------------------------\r\nnote texti");
  EXPECT_EQ(RunTool("info '" + note + "' --text").Status, 2);
}

// ---- Knowledge bases: build, rows, sample ----------------------------------------------------------------

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

// What rows prints for a BLOB value, computed here with zlib.
std::string BlobText(const std::vector<unsigned char>& v) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, v.data(), uInt(v.size())));
  return "blob:" + std::to_string(v.size()) + ":" + crc;
}

// The note "one\ntwo" as ZVF, written out by hand from the record layout: the version line, then one text
// record a line (style 0, one line, a new paragraph, Unicode, hexadecimal UTF-16).
const std::string InlineNoteText = "-8 1 3 1\r\n0 1 0 8 3 0\r\n6F006E006500\r\n0 1 0 8 3 0\r\n740077006F00\r\n";
const std::vector<unsigned char> InlineNoteZVF(InlineNoteText.begin(), InlineNoteText.end());

struct KbFiles {
  TempDir Dir;
  std::string DescriptionFile = Dir.File("kb.txt");
  std::string File = Dir.File("kb.qzr");
  std::vector<unsigned char> Note, Binary;
  KbFiles() {
    for (int i = 0; i < 20000; ++i) Note.push_back(static_cast<unsigned char>("note text\n"[i % 10]));
    for (int i = 0; i < 9000; ++i) Binary.push_back(static_cast<unsigned char>(i * 131 % 256));
    qzrtest::WriteAll(Dir.File("note.txt"), Note);
    qzrtest::WriteAll(Dir.File("data.bin"), Binary);
    std::ofstream(DescriptionFile) << "# a small tree\n"
                           "container 1 Top\n"
                           "  folder+ 2 First folder\n"
                           "    note 3 A note < note.txt\n"
                           "\n"
                           "    note 4 Inline note = one\\ntwo\n"
                           "    attach 9 data.bin < data.bin\n"
                           "  folder 5 Second\n"
                           "  note 6 No content\n"
                           "attach 10 top.txt = at the top\n";
  }
};

} // namespace

TEST(KbTool, BuildWritesTheTreeThatRowsPrintsBack) {
  KbFiles kb;
  TRun b = RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'");
  ASSERT_EQ(b.Status, 0) << b.Output;
  EXPECT_TRUE(Has(b.Output, "6 nodes, 2 attachments")) << b.Output;
  const auto stamp = "2026-01-01 12:00:00.000";
  TRun node = RunTool("rows '" + kb.File + "' NODE");
  ASSERT_EQ(node.Status, 0) << node.Output;
  const std::vector<std::string> want = {
      "#ID\tParentID\tIdx\tTYP\tExpanded\tNAME\tIcon\tDateTime\tTXT",
      std::string("1\t0\t0\t2\t0\tTop\t2\t") + stamp + "\t\\N",
      std::string("2\t1\t0\t0\t1\tFirst folder\t0\t") + stamp + "\t\\N",
      std::string("3\t2\t0\t1\t0\tA note\t1\t") + stamp + "\t" + BlobText(kb.Note),
      std::string("4\t2\t1\t1\t0\tInline note\t1\t") + stamp + "\t" + BlobText(InlineNoteZVF),
      std::string("5\t1\t1\t0\t0\tSecond\t0\t") + stamp + "\t\\N",
      std::string("6\t1\t2\t1\t0\tNo content\t1\t") + stamp + "\t\\N",
  };
  EXPECT_EQ(Lines(node.Output), want);
  TRun attach = RunTool("rows '" + kb.File + "' ATTACH");
  ASSERT_EQ(attach.Status, 0) << attach.Output;
  const std::vector<std::string> lines = Lines(attach.Output);
  ASSERT_EQ(lines.size(), 3u) << attach.Output;
  EXPECT_EQ(lines[0], "#ID\tParentFolder\tNAME\tNOTE\tTYP\tFSize\tAttribute\tModifed\tTHUMB\tFILE");
  EXPECT_EQ(Fields(lines[1]), (std::vector<std::string>{"9", "2", "data.bin", "\\N", "0", "9000", "32", stamp, "\\N",
                                                         BlobText(kb.Binary)}));
  const std::string top = "at the top";
  EXPECT_EQ(Fields(lines[2])[1], "0");
  EXPECT_EQ(Fields(lines[2])[9], BlobText({top.begin(), top.end()}));
  TRun info = RunTool("rows '" + kb.File + "' INFO");
  EXPECT_EQ(info.Status, 0) << info.Output;
  EXPECT_EQ(Lines(info.Output).size(), 2u) << info.Output;
}

// A value of several compressed blocks, listed by rows and by sql, prints the CRC zlib gives the whole value.
TEST(KbTool, ListingsGiveTheCrcOfAValueOfManyBlocks) {
  TempDir dir;
  std::vector<unsigned char> big;
  uint32_t x = 7;
  for (size_t i = 0; i < 1300000; ++i) {
    x = x * 1103515245u + 12345u;
    big.push_back(static_cast<unsigned char>(i % 61 == 0 ? x >> 24 : "blocks of a long note "[i % 22]));
  }
  qzrtest::WriteAll(dir.File("big.txt"), big);
  std::ofstream(dir.File("kb.txt")) << "container 1 Top\n  note 2 Long < big.txt\n  note 3 Short = one line\n";
  const std::string file = dir.File("kb.qzr");
  ASSERT_EQ(RunTool("build '" + file + "' --from '" + dir.File("kb.txt") + "'").Status, 0);
  TRun rows = RunTool("rows '" + file + "' NODE");
  ASSERT_EQ(rows.Status, 0) << rows.Output;
  ASSERT_EQ(Lines(rows.Output).size(), 4u) << rows.Output;
  EXPECT_EQ(Fields(Lines(rows.Output)[2]).back(), BlobText(big));
  TRun sql = RunTool("sql '" + file + "' 'SELECT ID, TXT FROM NODE WHERE ID = 2'");
  ASSERT_EQ(sql.Status, 0) << sql.Output;
  EXPECT_EQ(sql.Output, "#ID\tTXT\n2\t" + BlobText(big) + "\n");
}

namespace {

// A ZVF document of one text record a line, each line given as its UTF-16 units.
std::vector<unsigned char> LinesZVF(const std::vector<std::u16string>& lines) {
  static const char* const hex = "0123456789ABCDEF";
  std::string z = "-8 1 3 1\r\n";
  for (const std::u16string& line : lines) {
    z += "0 1 0 8 3 0\r\n";
    for (const char16_t c : line)
      for (const unsigned b : {unsigned(c) & 0xFF, unsigned(c) >> 8}) z += {hex[b >> 4], hex[b & 15]};
    z += "\r\n";
  }
  return {z.begin(), z.end()};
}

// The characters first .. last - 1 (ASCII, none of them a line end) over and over, count of them.
std::string AsciiRun(int first, size_t count) {
  std::string s;
  for (int c = first; s.size() < count; c = c + 1 == 128 ? first : c + 1)
    if (c != '\n' && c != '\r') s += char(c);
  return s;
}
std::u16string Utf16Run(int first, size_t count) {
  const std::string s = AsciiRun(first, count);
  return {s.begin(), s.end()};
}

} // namespace

// A note's inline text as the document the viewer reads: a text record a line holding the line's UTF-16
// units (written out here by hand), whatever mix of ASCII, other characters and broken UTF-8 it holds: each
// byte that starts no complete, shortest, non-surrogate sequence stands for U+FFFD. The same through a
// build's description, whose "\n" escapes end the lines.
TEST(KbTool, InlineTextBecomesTheUtf16OfItsLines) {
  struct Case {
    std::string Text;
    std::vector<std::u16string> Lines;
  };
  const Case cases[] = {
      {"", {u""}},
      {"plain text", {u"plain text"}},
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!", {u"caf\u00E9 \u20AC\U0001F600!"}},
      {"a\r\nb\n\nc\r", {u"a", u"b", u"", u"c"}},
      {"\xC3\xA9\xC3\xA9x\xE2\x82\xACy", {u"\u00E9\u00E9x\u20ACy"}},
      {"x\xC3(y\xE2\x82z", {u"x\uFFFD(y\uFFFD\uFFFDz"}},
      {"\xF0\x9F\x98", {u"\uFFFD\uFFFD\uFFFD"}},                 // cut short by the end of the line
      {"\xFF\xFE\x80" "a", {u"\uFFFD\uFFFD\uFFFDa"}},             // no sequence starts here
      {"\xED\xA0\x80\xC0\xAF", {u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}}, // a surrogate, an overlong '/'
      {"\xF4\x90\x80\x80.", {u"\uFFFD\uFFFD\uFFFD\uFFFD."}},      // past U+10FFFF
      // Long ASCII runs, read eight bytes at a time, with other characters inside and at their ends.
      {"0123456789abcdef\xC3\xA9" "0123456789abcdefg", {u"0123456789abcdef\u00E9" u"0123456789abcdefg"}},
      {"0123456\xE2\x82\xAC" "89abcdef\n\xF0\x9F\x98\x80" "abcdefgh", {u"0123456\u20AC89abcdef", u"\U0001F600abcdefgh"}},
      // Every ASCII character, sixteen at a time and in shorter runs around other characters.
      {AsciiRun(0, 128) + "\xC3\xA9" + AsciiRun(1, 40), {Utf16Run(0, 128) + u"\u00E9" + Utf16Run(1, 40)}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextNoteZVF(c.Text), LinesZVF(c.Lines)) << c.Text;

  TempDir dir;
  const std::string description = dir.File("kb.txt"), file = dir.File("kb.qzr");
  {
    std::ofstream out(description, std::ios::binary);
    out << "container 1 Top\n";
    int id = 2;
    for (const Case& c : cases) {
      std::string escaped;
      for (const char ch : c.Text) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
      out << "  note " << id++ << " Note = " << escaped << "\n";
    }
    // A backslash before anything but "n" stays; before "\n" it is text ahead of the line's end.
    out << "  note " << id << " Note = a\\b\\\\nc\n";
  }
  TRun b = RunTool("build '" + file + "' --from '" + description + "'");
  ASSERT_EQ(b.Status, 0) << b.Output;
  TRun rows = RunTool("rows '" + file + "' NODE");
  ASSERT_EQ(rows.Status, 0) << rows.Output;
  const std::vector<std::string> lines = Lines(rows.Output);
  ASSERT_EQ(lines.size(), std::size(cases) + 3) << rows.Output;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Fields(lines[i + 2]).at(8), BlobText(LinesZVF(cases[i].Lines))) << cases[i].Text;
  EXPECT_EQ(Fields(lines.back()).at(8), BlobText(LinesZVF({u"a\\b\\", u"c"})));
}

// A repeated ID is found among thousands (past the point where the IDs of one range are kept as a bitmap),
// among IDs far apart and coming in falling order, for nodes and attachments alike; IDs used once build. Each
// build writes its rows up to the repeat: the cases are few.
TEST(KbTool, RepeatedIDsAreFoundAmongManyAndFarApart) {
  TempDir dir;
  const std::string description = dir.File("kb.txt"), file = dir.File("kb.qzr");
  auto build = [&](const std::string& text) {
    std::ofstream(description, std::ios::trunc) << text;
    return RunTool("build '" + file + "' --from '" + description + "'");
  };
  std::string many = "container 1 Top\n", falling = many, far = many;
  for (int id = 2; id <= 4201; ++id) many += "  note " + std::to_string(id) + " N\n";
  for (int id = 74200; id > 70000; --id) falling += "  note " + std::to_string(id) + " N\n";
  for (int64_t id = 2147483647; id > 2000000; id -= 65537 * 97) far += "  note " + std::to_string(id) + " N\n";
  const std::string attachments = "container 1 Top\n  attach 70000 a = x\n  attach 5 b = y\n  attach 70001 c = z\n";
  // One file of them all: the top node of each part but the first is left out.
  const auto body = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
  TRun ok = build(many + body(far) + body(attachments));
  ASSERT_EQ(ok.Status, 0) << ok.Output;
  const size_t farCount = size_t(std::count(far.begin(), far.end(), '\n')) - 1;
  EXPECT_TRUE(Has(ok.Output, std::to_string(1 + 4200 + farCount) + " nodes, 3 attachments")) << ok.Output;

  struct Case {
    std::string Text, Message;
  };
  const Case cases[] = {
      {many + "  note 3000 again\n", "line 4202: node ID 3000 is used twice"},
      {falling + "  note 70001 again\n", "line 4202: node ID 70001 is used twice"},
      {far + "  note 2141126558 again\n", "node ID 2141126558 is used twice"},
      {far + "  note 2141126559 new\n  note 2147483647 again\n", "node ID 2147483647 is used twice"},
      {attachments + "  attach 5 again = w\n", "line 5: attachment ID 5 is used twice"},
  };
  for (const Case& c : cases) {
    TRun r = build(c.Text);
    EXPECT_EQ(r.Status, 2) << c.Message;
    EXPECT_TRUE(Has(r.Output, c.Message)) << c.Message << "\n" << r.Output;
  }
}

// Peak memory of kbtool build, measured by /usr/bin/time in the child: a description of 360 notes of 32 KB
// inline text (12 MB) costs no more than one of 2 such notes plus a few megabytes and what the engine's page
// cache may keep of the larger file (a database file's cache holds up to 64 MB, so a file of 12 MB may
// stay whole in it); reading the whole description first cost three to four times its size.
// ASan's quarantine would keep freed blocks resident: it is made small for the child.
TEST(KbTool, BuildReadsItsDescriptionAsAStreamInFlatMemory) {
  if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  TempDir dir;
  std::string text;
  std::mt19937 rng(3);
  while (text.size() < 32768) text += "word" + std::to_string(rng() % 1000) + (rng() % 9 ? " " : "\\n");
  auto peakKb = [&](int notes) -> long {
    const std::string description = dir.File("d" + std::to_string(notes) + ".txt");
    {
      std::ofstream out(description);
      out << "container 1 Top\n";
      for (int i = 0; i < notes; ++i) out << "  note " << i + 2 << " Note " << i << " = " << text << "\n";
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string env = "ASAN_OPTIONS='" + std::string(asan ? asan : "") +
                            ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64' /usr/bin/time -v ";
    TRun r = RunTool("build '" + dir.File("kb.qzr") + "' --from '" + description + "'", env);
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, std::to_string(notes + 1) + " nodes")) << r.Output;
    const std::string marker = "Maximum resident set size (kbytes): ";
    const size_t at = r.Output.find(marker);
    if (at == std::string::npos) {
      ADD_FAILURE() << r.Output;
      return 0;
    }
    return std::atol(r.Output.c_str() + at + marker.size());
  };
  const long small = peakKb(2);
  const long smallFile = static_cast<long>(std::filesystem::file_size(dir.File("kb.qzr")) / 1024);
  const long large = peakKb(360);
  const long largeFile = static_cast<long>(std::filesystem::file_size(dir.File("kb.qzr")) / 1024);
  ASSERT_GT(small, 0);
  const long cacheGrowth = std::min(largeFile - smallFile, 64L * 1024);
  EXPECT_LT(large - small, 10 * 1024 + cacheGrowth)
      << "small " << small << " KB, large " << large << " KB, files " << smallFile << " and " << largeFile << " KB";
}

namespace {

// The note "Note <idx>" of the given text, for the writer's own tests.
TKBNode TextNote(int32_t id, int32_t parentID, int32_t idx, const std::string& text) {
  TKBNode note;
  note.ID = id;
  note.ParentID = parentID;
  note.Idx = idx;
  note.Typ = kbnNote;
  note.Name = Utf8ToUtf16("Note " + std::to_string(idx));
  note.HasText = true;
  note.Text.assign(text.begin(), text.end());
  return note;
}

} // namespace

// A build commits when the pages its rows changed reach the writer's limit, however little text each row
// holds: rows of a few bytes still change record and index pages, and a limit on their text let a build of
// a million tiny notes hold over a hundred megabytes.
TEST(KbTool, ABuildOfTinyNotesCommitsByTheChangedPages) {
  TempDir dir;
  const std::string path = dir.File("tiny.qzr");
  constexpr int kNotes = 800;
  constexpr size_t kPage = 4096, kLimit = 8 * kPage;
  size_t most = 0, drops = 0, before = 0;
  {
    TKBWriter writer(path, TVDBPassword{}, int32_t(kPage));
    writer.BatchLimit = kLimit;
    TKBNode folder;
    folder.ID = 1;
    folder.Name = u"Folder";
    writer.AddNode(folder);
    for (int i = 0; i < kNotes; ++i) {
      writer.AddNode(TextNote(2 + i, 1, i, "n" + std::to_string(i)));
      const size_t now = writer.BatchPageBytes();
      most = std::max(most, now);
      drops += now < before;
      before = now;
    }
    writer.Finish();
  }
  // A row changes a record page, two index leaves and, when one splits, their parents.
  EXPECT_LT(most, kLimit + 6 * kPage);
  EXPECT_GT(drops, 10u);
  std::ostringstream out;
  ASSERT_TRUE(RunSqlText(path, u"SELECT ID, TXT FROM NODE WHERE ID = 501", u"", out));
  EXPECT_EQ(out.str(), "#ID\tTXT\n501\tblob:4:" + [] {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, reinterpret_cast<const Bytef*>("n499"), 4));
    return std::string(crc);
  }() + "\n");
  std::ostringstream count;
  ASSERT_TRUE(RunSqlText(path, u"SELECT COUNT(*) FROM NODE", u"", count));
  EXPECT_NE(count.str().find("\n" + std::to_string(kNotes + 1) + "\n"), std::string::npos) << count.str();
}

// A build's cache keeps the committed pages of about one batch, not the file's 64 MB: the notes go under
// folders in turn, so that every row goes down another part of the ByParentID index, as the notes of a large
// tree do; the rows read back whole.
TEST(KbTool, ABuildKeepsAboutOneBatchOfCommittedPages) {
  TempDir dir;
  const std::string path = dir.File("many.qzr");
  constexpr int kFolders = 40, kNotes = 3000;
  constexpr size_t kPage = 4096, kLimit = 16 * kPage;
  size_t most = 0;
  {
    TKBWriter writer(path, TVDBPassword{}, int32_t(kPage));
    writer.BatchLimit = kLimit;
    for (int f = 0; f < kFolders; ++f) {
      TKBNode folder;
      folder.ID = 1 + f;
      folder.Idx = f;
      folder.Name = Utf8ToUtf16("Folder " + std::to_string(f));
      writer.AddNode(folder);
    }
    for (int i = 0; i < kNotes; ++i) {
      writer.AddNode(TextNote(1000 + i, 1 + (i * 7) % kFolders, i, "text of note " + std::to_string(i)));
      most = std::max(most, writer.CachedPageBytes());
    }
    writer.Finish();
  }
  // The batch's worth, or the few index paths of a tiny batch, and the pages in use while a row is written.
  EXPECT_LE(most, 40 * kPage);
  std::ostringstream out;
  ASSERT_TRUE(RunSqlText(path, u"SELECT COUNT(*), SUM(ParentID) FROM NODE WHERE ParentID > 0", u"", out));
  long sum = 0;
  for (int i = 0; i < kNotes; ++i) sum += 1 + (i * 7) % kFolders;
  EXPECT_NE(out.str().find("\n" + std::to_string(kNotes) + "\t" + std::to_string(sum) + "\n"), std::string::npos)
      << out.str();
}

// A description that fails half-way through leaves a file of the wanted name as it was.
TEST(KbTool, ABuildThatFailsLeavesTheExistingFileAlone) {
  KbFiles kb;
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  const auto before = ReadAll(kb.File);
  std::ofstream(kb.DescriptionFile, std::ios::trunc) << "container 1 Top\n  note 2 A = text\n  note 2 B = again\n";
  TRun b = RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'");
  EXPECT_EQ(b.Status, 2);
  EXPECT_TRUE(Has(b.Output, "line 3: node ID 2 is used twice")) << b.Output;
  EXPECT_EQ(ReadAll(kb.File), before);
  for (const auto& entry : std::filesystem::directory_iterator(kb.Dir.File("")))
    EXPECT_EQ(entry.path().filename().string().find("kb.qzr.building"), std::string::npos) << "the half-built file stayed";
}

// A power cut at any moment of a build leaves under the wanted name the file that was there or the whole new
// one, and the new one once the build has said it is done. The build writes a file of its own without a
// journal, flushes it, renames it into place and syncs the folder: the log of every change it makes on the
// disk is replayed to each moment, with what was not yet durable kept, lost, or lost in part (data, names).
TEST(KbTool, APowerCutAtAnyMomentOfABuildLeavesTheOldFileOrTheWholeNewOne) {
  KbFiles kb;
  const std::string folder = kb.Dir.File("disk");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/kb.qzr";
  ASSERT_EQ(RunTool("build '" + file + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  const std::vector<uint8_t> before = ReadAll(file);
  // The new file: more notes than the old.
  {
    std::ofstream out(kb.DescriptionFile, std::ios::app);
    out << "container 99 More\n";
    for (int id = 100; id < 160; ++id) out << "  note " << id << " More " << id << " < note.txt\n";
  }
  qzrtest::TDiskModel disk(folder);
  std::vector<TFileChange> log;
  SetFileChangeLogForTesting([&](const TFileChange& c) { log.push_back(c); });
  try {
    BuildKnowledgeBase(kb.DescriptionFile, file, TVDBPassword{});
  } catch (...) {
    SetFileChangeLogForTesting({});
    throw;
  }
  SetFileChangeLogForTesting({});
  const std::vector<uint8_t> after = ReadAll(file);
  ASSERT_NE(after, before);
  ASSERT_GT(log.size(), 8u);
  TRun check = RunTool("check '" + file + "'");
  ASSERT_EQ(check.Status, 0) << check.Output;
  std::string failures;
  int olds = 0, news = 0;
  for (size_t k = 0; k <= log.size(); ++k) {
    if (k > 0) disk.Apply(log[k - 1]);
    for (const qzrtest::TDiskModel::TLoss loss : qzrtest::TDiskModel::Losses) {
      const std::map<std::string, std::vector<uint8_t>> files = disk.After(loss);
      const auto found = files.find("kb.qzr");
      const bool isOld = found != files.end() && found->second == before;
      const bool isNew = found != files.end() && found->second == after;
      olds += isOld ? 1 : 0;
      news += isNew ? 1 : 0;
      const std::string moment = "cut after change " + std::to_string(k) + " of " + std::to_string(log.size()) +
                                 ", " + qzrtest::TDiskModel::Name(loss);
      if (!isOld && !isNew) failures += moment + ": the file is neither the old one nor the new one\n";
      else if (k == log.size() && !isNew) failures += moment + ": the finished build is lost\n";
    }
  }
  EXPECT_EQ(failures, "");
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

// A build killed half-way leaves its file under construction behind (an older build, its journal too); the next build of that
// file clears what processes that are gone left, and leaves alone what a build still at work holds.
TEST(KbTool, TheNextBuildClearsWhatAKilledBuildLeft) {
  KbFiles kb;
  {
    std::ofstream big(kb.Dir.File("big.txt"));
    for (int id = 1; id <= 400000; ++id) big << "note " << id << " n" << id << "\n";
  }
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    execl(QZR_KBTOOL, QZR_KBTOOL, "build", kb.File.c_str(), "--from", kb.Dir.File("big.txt").c_str(), (char*)nullptr);
    _exit(127);
  }
  const std::string left = kb.File + ".building." + std::to_string(killed);
  // Well into its rows: past the pages of an empty file.
  auto writing = [&] {
    std::error_code ec;
    return std::filesystem::file_size(left, ec) > 256 * 1024 && !ec;
  };
  for (int i = 0; i < 3000 && !writing(); ++i) usleep(10000);
  ASSERT_TRUE(writing()) << "the build never started writing";
  // A journal that a build of an older kind left is cleared as well.
  std::ofstream(left + "-journal") << "an older build's journal";
  kill(killed, SIGKILL);
  int status = 0;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(left));
  // A build at work beside this one: a process that still runs, holding a file of the same form and a lock
  // on it, as a build holds its file's locks.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    const std::string own = kb.File + ".building." + std::to_string(getpid());
    const int fd = open(own.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    const char held = fd >= 0 && write(fd, "in the making", 13) == 13 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_EQ(held, 'y');
  const std::string busy = kb.File + ".building." + std::to_string(running);
  const std::string other = kb.Dir.File("other.qzr.building." + std::to_string(killed));
  std::ofstream(other) << "another file's";

  TRun b = RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'");
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
  EXPECT_EQ(b.Status, 0) << b.Output;
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(std::filesystem::exists(left + "-journal"));
  EXPECT_TRUE(std::filesystem::exists(busy));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(RunTool("check '" + kb.File + "'").Status, 0);
}

TEST(KbTool, RowsLeavesTheFileAsItWasAndEscapesTexts) {
  KbFiles kb;
  std::ofstream(kb.DescriptionFile) << "folder 1 Tab\there, back\\slash \xC3\xA4\xE2\x82\xAC\n";
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  struct stat before {};
  ASSERT_EQ(stat(kb.File.c_str(), &before), 0);
  const auto bytes = ReadAll(kb.File);
  TRun node = RunTool("rows '" + kb.File + "' NODE");
  ASSERT_EQ(node.Status, 0) << node.Output;
  EXPECT_EQ(Fields(Lines(node.Output).at(1))[5], "Tab\\there, back\\\\slash \xC3\xA4\xE2\x82\xAC");
  struct stat after {};
  ASSERT_EQ(stat(kb.File.c_str(), &after), 0);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(KbTool, AnEncryptedBuildNeedsItsPasswordToBeRead) {
  KbFiles kb;
  for (const char* algorithm : {"0", "5"}) {
    ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "' --password s3cret --algorithm " + algorithm)
                  .Status,
              0);
    TRun i = RunTool("info '" + kb.File + "' --password s3cret");
    EXPECT_TRUE(Has(i.Output, std::string("Algorithm: ") + algorithm)) << i.Output;
    TRun ok = RunTool("rows '" + kb.File + "' NODE --password s3cret");
    EXPECT_EQ(ok.Status, 0) << ok.Output;
    EXPECT_EQ(Lines(ok.Output).size(), 7u) << ok.Output;
    TRun bad = RunTool("rows '" + kb.File + "' NODE");
    EXPECT_EQ(bad.Status, 1);
    EXPECT_TRUE(Has(bad.Output, "Native error: 30445")) << bad.Output;
  }
  // The viewer's password: the file opens with the digest of the typed text.
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "' --viewer-password typed").Status, 0);
  EXPECT_EQ(RunTool("rows '" + kb.File + "' NODE --viewer-password typed").Status, 0);
  EXPECT_EQ(RunTool("rows '" + kb.File + "' NODE --password typed").Status, 1);
}

TEST(KbTool, BadDescriptionsAndCommandLinesNameTheProblem) {
  KbFiles kb;
  struct Row {
    std::string description;
    std::string message;
  };
  const Row rows[] = {
      {"folder 1 A\n  bogus 2 B\n", "line 2: unknown kind 'bogus'"},
      {"note x Title\n", "line 1: the ID must be a number"},
      {"note 0 Title\n", "line 1: the ID must be a number"},
      {"note 1\n", "line 1: a title is needed"},
      {"note 1 A\nnote 1 B\n", "line 2: node ID 1 is used twice"},
      {"attach 1 a = x\n  note 2 B\n", "line 2: an attachment has no children"},
      {"folder 1 A = text\n", "line 1: only notes and attachments have content"},
      {"note 1 A < missing.txt\n", "line 1: cannot read"},
      {"attach+ 1 a = x\n", "line 1: an attachment is never expanded"},
      // A title longer than the NAME column holds (255 UTF-16 units) says so, not the engine's buffer.
      {"note 1 A\nnote 2 " + std::string(256, 'x') + " = text\n",
       "line 2: the title has 256 characters, more than the 255 of column NAME"},
      {"attach 1 " + std::string(100, 'a') + "\xc3\xa9" + std::string(155, 'b') + " = x\n",
       "line 1: the title has 256 characters, more than the 255 of column NAME"},
  };
  for (const Row& r : rows) {
    std::ofstream(kb.DescriptionFile, std::ios::trunc) << r.description;
    TRun b = RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'");
    EXPECT_EQ(b.Status, 2) << r.description;
    EXPECT_TRUE(Has(b.Output, r.message)) << r.description << "\n" << b.Output;
  }
  TRun missing = RunTool("build '" + kb.File + "' --from '" + kb.Dir.File("none.txt") + "'");
  EXPECT_EQ(missing.Status, 2);
  EXPECT_TRUE(Has(missing.Output, "cannot read")) << missing.Output;
  for (const char* bad : {"build f", "build f --from", "rows f", "rows f --password x", "sample",
                          "sample f --password x", "rows f T --algorithm 1", "info f --from x"}) {
    TRun r = RunTool(bad);
    EXPECT_EQ(r.Status, 2) << bad << "\n" << r.Output;
  }
  std::ofstream(kb.DescriptionFile, std::ios::trunc) << "note 1 A\n";
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  TRun noTable = RunTool("rows '" + kb.File + "' NOPE");
  EXPECT_EQ(noTable.Status, 1);
  EXPECT_TRUE(Has(noTable.Output, "30396")) << noTable.Output;
  TRun help = RunTool("--help");
  for (const char* part : {"kbtool build FILE --from DESCRIPTION", "KIND ID TITLE", "kbtool rows FILE TABLE",
                           "kbtool sample FILE", "blob:SIZE:CRC"})
    EXPECT_TRUE(Has(help.Output, part)) << part;
}

TEST(KbTool, SampleHasFoldersNotesAndAttachments) {
  TempDir dir;
  const std::string file = dir.File("sample.qzr");
  TRun s = RunTool("sample '" + file + "'");
  ASSERT_EQ(s.Status, 0) << s.Output;
  TRun node = RunTool("rows '" + file + "' NODE");
  ASSERT_EQ(node.Status, 0) << node.Output;
  int folders = 0, notes = 0, containers = 0, withText = 0;
  const std::vector<std::string> lines = Lines(node.Output);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 9u) << lines[i];
    folders += f[3] == "0";
    notes += f[3] == "1";
    containers += f[3] == "2";
    withText += f[8].rfind("blob:", 0) == 0;
  }
  EXPECT_GE(folders, 2);
  EXPECT_GE(notes, 3);
  EXPECT_EQ(containers, 1);
  EXPECT_EQ(withText, notes);
  TRun attach = RunTool("rows '" + file + "' ATTACH");
  EXPECT_GE(Lines(attach.Output).size(), 3u) << attach.Output;
}

TEST(KbTool, SampleHoldsTheSampleNotesAsTheirZVF) {
  TempDir dir;
  const std::string file = dir.File("sample.qzr");
  ASSERT_EQ(RunTool("sample '" + file + "'").Status, 0);
  TRun node = RunTool("rows '" + file + "' NODE");
  ASSERT_EQ(node.Status, 0) << node.Output;
  const std::string notes = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  const std::pair<const char*, const char*> wanted[] = {{"Footnotes and endnotes", "notes.zvf"},
                                                        {"Lists, labels and numbered sequences (binary)", "lists.bin.zvf"}};
  for (const auto& [title, name] : wanted) {
    const std::vector<unsigned char> bytes = ReadAll(notes + name);
    ASSERT_FALSE(bytes.empty()) << name;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
    const std::string blob = "blob:" + std::to_string(bytes.size()) + ":" + crc;
    bool found = false;
    for (const std::string& line : Lines(node.Output)) {
      const std::vector<std::string> f = Fields(line);
      if (f.size() == 9 && f[5] == title) {
        found = true;
        EXPECT_EQ(f[3], "1");
        EXPECT_EQ(f[8], blob) << title;
      }
    }
    EXPECT_TRUE(found) << title;
  }
}

// ---- The built file from outside: an independent reader, and browsing that writes nothing -------------------

namespace {

// The table IDs that info lists.
int32_t TableID(const std::string& file, const std::string& table) {
  TRun info = RunTool("info '" + file + "'");
  const std::string key = "  " + table + ": id ";
  const size_t at = info.Output.find(key);
  return at == std::string::npos ? -1 : std::atoi(info.Output.c_str() + at + key.size());
}

std::string ReadWithPython(const std::string& file, int32_t tableID, const std::string& schema, int& status) {
  return qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/kb_reader.py' '" + file + "' " +
                        std::to_string(tableID) + " '" + schema + "'",
                    status);
}

const char* const NodeSchema = "ID=i,ParentID=i,Idx=i,TYP=b,Expanded=l,NAME=w255,Icon=i,DateTime=ts,TXT=zblob";
const char* const AttachSchema =
    "ID=i,ParentFolder=i,NAME=w255,NOTE=w255,TYP=b,FSize=i,Attribute=i,Modifed=ts,THUMB=zblob,FILE=zblob";

} // namespace

TEST(KbTool, AnIndependentReaderFindsTheRecordPagesAndDecodesRowsAndBlobs) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  // Values whose images are small, near the page size (both sides of the small/large limit after
  // compression is not predictable, so plain random bytes do it) and large over many pages.
  std::string description;
  int id = 1;
  for (size_t size : {size_t(1), size_t(1000), size_t(4000), size_t(4100), size_t(50000), size_t(400000)}) {
    std::vector<unsigned char> random(size), text(size);
    uint32_t seed = uint32_t(size);
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      random[i] = uint8_t(seed >> 24);
      text[i] = uint8_t("abcdefgh \n"[(seed >> 20) % 10]);
    }
    const std::string r = "r" + std::to_string(size), t = "t" + std::to_string(size);
    qzrtest::WriteAll(dir.File(r), random);
    qzrtest::WriteAll(dir.File(t), text);
    description += "note " + std::to_string(id) + " Note " + std::to_string(id) + " < " + t + "\n";
    description += "attach " + std::to_string(id) + " " + r + " < " + r + "\n";
    ++id;
  }
  // Enough rows for several record pages.
  description += "folder 100 Many\n";
  for (int i = 0; i < 40; ++i) description += "  folder " + std::to_string(200 + i) + " Folder with a title " + std::to_string(i) + "\n";
  std::ofstream(dir.File("kb.txt")) << description;
  const std::string file = dir.File("kb.qzr");
  ASSERT_EQ(RunTool("build '" + file + "' --from '" + dir.File("kb.txt") + "'").Status, 0);
  struct Table {
    const char* name;
    const char* schema;
  };
  for (const Table& t : {Table{"NODE", NodeSchema}, Table{"ATTACH", AttachSchema}}) {
    const int32_t tableID = TableID(file, t.name);
    ASSERT_GT(tableID, 0) << t.name;
    int status = -1;
    const std::string python = ReadWithPython(file, tableID, t.schema, status);
    ASSERT_EQ(status, 0) << python;
    TRun rows = RunTool("rows '" + file + "' " + t.name);
    ASSERT_EQ(rows.Status, 0) << rows.Output;
    EXPECT_EQ(python, rows.Output) << t.name;
    EXPECT_GT(Lines(python).size(), 6u);
  }
  // The reader is no mirror of the tool: the values it decoded are the files' own.
  int status = -1;
  const std::vector<std::string> attach = Lines(ReadWithPython(file, TableID(file, "ATTACH"), AttachSchema, status));
  ASSERT_EQ(attach.size(), 7u);
  EXPECT_EQ(Fields(attach[6])[9], BlobText(ReadAll(dir.File("r400000"))));
}

// Values written by SQL, past the size a BLOB's image keeps in memory while it is written and below it,
// compressed and plain, by INSERT and by UPDATE: the independent reader decodes what was stored, and it is
// the statement's text byte for byte; SELECT reads the same back.
TEST(KbTool, LongValuesWrittenBySqlAreStoredAsWritten) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const auto letters = [](size_t n, uint32_t seed) {
    std::string v(n, ' ');
    for (char& c : v) {
      seed = seed * 1664525u + 1013904223u;
      c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ."[(seed >> 20) % 64];
    }
    return v;
  };
  const std::vector<std::string> values = {"x", letters(300000, 1), letters(3000000, 2)};
  const std::string longer = letters(2000000, 3);
  std::string batch = "CREATE TABLE t (i INTEGER, m MEMO, z BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6 "
                      "BLOBBLOCKSIZE 65536)\n";
  for (size_t k = 0; k < values.size(); ++k)
    batch += ";;\nINSERT INTO t VALUES (" + std::to_string(k) + ", '" + values[k] + "', '" + values[k] + "')\n";
  batch += ";;\nUPDATE t SET z = '" + longer + "' WHERE i = 0\n";
  std::ofstream(dir.File("batch.sql"), std::ios::binary) << batch;
  TRun run = RunTool("sql '" + file + "' --batch < '" + dir.File("batch.sql") + "'");
  ASSERT_EQ(run.Status, 0) << run.Output;
  const auto text = [](const std::string& v) { return BlobText(std::vector<unsigned char>(v.begin(), v.end())); };
  std::string want = "#i\tm\tz\n";
  for (size_t k = 0; k < values.size(); ++k)
    want += std::to_string(k) + "\t" + text(values[k]) + "\t" + text(k == 0 ? longer : values[k]) + "\n";
  int status = -1;
  EXPECT_EQ(ReadWithPython(file, TableID(file, "t"), "i=i,m=blob,z=zblob", status), want);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, want);
  EXPECT_EQ(RunTool("sql '" + file + "' \"SELECT z FROM t WHERE i = 2\"").Output, "#z\n" + text(values[2]) + "\n");
  TRun check = RunTool("check '" + file + "'");
  EXPECT_EQ(check.Status, 0) << check.Output;
}

namespace {

// field = value, as the engine gets the viewer's filters and searches once they are parsed.
void AddEquals(TVDBStandInExpression& e, const char16_t* field, int32_t value) {
  TVDBVariant v;
  v.SetAsInteger(value);
  e.AddComparison(field, coEqual, v);
}

// A read-only, single-user cursor on a table of a built file, as the viewer opens one.
struct TViewerTable : TKBTable {
  TViewerTable(TVDBLocalSession& s, const UnicodeString& name) : TKBTable(s, name, true) {}
  int32_t Field(const char16_t* name) {
    const int32_t f = FieldNo(name);
    EXPECT_GE(f, 0) << "no field";
    return f;
  }
  int32_t Int(const char16_t* name) {
    TVDBVariant v;
    Cursor.GetFieldValue(v, Field(name), false);
    return v.IsNull() ? -1 : v.GetAsInteger();
  }
  std::vector<unsigned char> Blob(const char16_t* name) {
    const int32_t f = Field(name);
    TVDBStream* s = Cursor.OpenBlob(false, false, f, bomRead, true);
    std::vector<unsigned char> v(size_t(s->GetSize()));
    if (!v.empty()) s->ReadBuffer(v.data(), int64_t(v.size()));
    Cursor.CloseBlob(f);
    return v;
  }
  // The viewer's Locate("ID", id) as the engine gets it once built.
  bool LocateID(int32_t id) {
    TVDBStandInExpression e(&Cursor.FieldDefs);
    AddEquals(e, u"ID", id);
    return Cursor.TableData->Locate(Cursor, &e);
  }
  std::vector<int32_t> Walk(const char16_t* field) {
    std::vector<int32_t> out;
    Cursor.First();
    while (Cursor.GetRecord(grmNext) == grOK) out.push_back(Int(field));
    return out;
  }
};

} // namespace

TEST(KbTool, BrowsingABuiltFileAsTheViewerDoesChangesNoByteAndNoTime) {
  KbFiles kb;
  std::ofstream(kb.DescriptionFile, std::ios::app) << "folder 20 Later\n"
                                           "  note 23 c = third\n"
                                           "  note 21 a = first\n"
                                           "  note 22 b = second\n";
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  const qzrtest::TFileState before = qzrtest::StateOf(kb.File);
  {
    TVDBLocalSession s;
    s.DatabaseName = u"{F0A1B2C3-0000-4000-8000-000000000001}";
    s.DatabaseFileName = Utf8ToUtf16(kb.File);
    s.ReadOnly = true;
    s.MaxConnections = 1;
    s.SetConnected(true);
    ASSERT_TRUE(s.ReadOnly);
    {
      TViewerTable info(s, u"INFO");
      TViewerTable node(s, u"NODE");
      // The children of a parent through "ByParentID", in physical order among equal keys.
      node.Cursor.SetIndexName(u"ByParentID");
      // The viewer's filter "ParentID=20" as the engine gets it once parsed.
      auto filter = std::make_unique<TVDBStandInExpression>(&node.Cursor.FieldDefs);
      AddEquals(*filter, u"ParentID", 20);
      node.Cursor.Filter = std::move(filter);
      node.Cursor.ResetRecordBitmap();
      EXPECT_EQ(node.Walk(u"ID"), (std::vector<int32_t>{23, 21, 22}));
      // Sorted through a temporary index: Idx follows the description, so descending is its reverse.
      TVDBStringList names{u"ParentID", u"Idx"}, orders{u"ASC", u"DESC"}, cases{u"CASE", u"CASE"};
      node.Cursor.SetTemporaryIndex(names, orders, cases);
      EXPECT_EQ(node.Walk(u"ID"), (std::vector<int32_t>{22, 21, 23}));
      node.Cursor.Filter.reset();
      node.Cursor.ResetRecordBitmap();
      // A note located by ID on "ByID", and its content.
      node.Cursor.SetIndexName(u"ByID");
      ASSERT_TRUE(node.LocateID(3));
      EXPECT_EQ(node.Blob(u"TXT"), kb.Note);
      ASSERT_TRUE(node.LocateID(22));
      const std::string second = "-8 1 3 1\r\n0 1 0 8 3 0\r\n7300650063006F006E006400\r\n"; // "second" as ZVF
      EXPECT_EQ(node.Blob(u"TXT"), std::vector<unsigned char>(second.begin(), second.end()));
      EXPECT_FALSE(node.LocateID(99));
      TViewerTable attach(s, u"ATTACH");
      attach.Cursor.SetIndexName(u"ByID");
      ASSERT_TRUE(attach.LocateID(9));
      EXPECT_EQ(attach.Blob(u"FILE"), kb.Binary);
      EXPECT_EQ(attach.Blob(u"THUMB"), std::vector<unsigned char>{});
    }
    s.SetConnected(false);
  }
  EXPECT_EQ(qzrtest::StateOf(kb.File), before);
}

namespace {

// The first fields of each listed row (the header dropped): ID and the field at column.
std::vector<std::pair<std::string, std::string>> KeyAndID(const std::string& listing, size_t column) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<std::string> lines = Lines(listing);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    out.emplace_back(f.at(column), f.at(0));
  }
  return out;
}

std::string RunPython(const std::string& arguments, int& status) {
  return qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/kb_description_sqlite.py' " + arguments,
                    status);
}

} // namespace

TEST(KbTool, RowsInIndexOrderEqualSQLiteOrderByOnTheDescription) {
  TempDir dir;
  const std::string description = dir.File("kb.txt"), file = dir.File("kb.qzr");
  {
    // A tree whose IDs run against its lines, so that no index order is the physical one.
    std::ofstream out(description);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    int depth = 0, attach = 1;
    for (int i = 0; i < 80; ++i) {
      const int id = 1000 - i * 7 % 997;
      out << std::string(size_t(depth) * 2, ' ') << (i % 5 == 0 ? "folder" : "note") << " " << id << " n" << i << "\n";
      if (next() % 4 == 0) out << std::string(size_t(depth) * 2 + 2, ' ') << "attach " << 200 - attach++ << " a = x\n";
      const unsigned step = next() % 3;
      if (step == 0 && depth < 6) ++depth;
      if (step == 1 && depth > 0) --depth;
    }
  }
  ASSERT_EQ(RunTool("build '" + file + "' --from '" + description + "'").Status, 0);
  struct Case {
    const char* Table;
    const char* Index;
    const char* Column;
    size_t Position;
  };
  for (const Case& c : {Case{"NODE", "ByParentID", "ParentID", 1}, Case{"NODE", "ByID", "ID", 0},
                        Case{"ATTACH", "ByID", "ID", 0}}) {
    TRun rows = RunTool("rows '" + file + "' " + c.Table + " --index " + c.Index);
    ASSERT_EQ(rows.Status, 0) << rows.Output;
    auto tool = KeyAndID(rows.Output, c.Position);
    int status = -1;
    const std::string sql = RunPython("'" + description + "' " + c.Table + " " + c.Column + " " + c.Column + ",ID", status);
    ASSERT_EQ(status, 0) << sql;
    std::vector<std::pair<std::string, std::string>> want;
    for (const std::string& line : Lines(sql)) {
      const std::vector<std::string> f = Fields(line);
      want.emplace_back(f.at(0), f.at(1));
    }
    ASSERT_EQ(tool.size(), want.size()) << c.Table;
    ASSERT_GT(want.size(), 10u);
    // The key sequence must match; rows of equal keys may come in any order.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(tool[i].first, want[i].first) << c.Table << " " << c.Index << " row " << i;
    auto byKeyThenID = [](auto a, auto b) { return std::atoi(a.first.c_str()) != std::atoi(b.first.c_str()) ? std::atoi(a.first.c_str()) < std::atoi(b.first.c_str()) : std::atoi(a.second.c_str()) < std::atoi(b.second.c_str()); };
    std::stable_sort(tool.begin(), tool.end(), byKeyThenID);
    std::stable_sort(want.begin(), want.end(), byKeyThenID);
    EXPECT_EQ(tool, want) << c.Table << " " << c.Index;
  }
  // Each node's place among its siblings, the top-level ones among them, counted as SQLite counts them.
  TRun rows = RunTool("rows '" + file + "' NODE --index ByID");
  ASSERT_EQ(rows.Status, 0) << rows.Output;
  std::vector<std::string> places;
  for (const std::string& line : Lines(rows.Output)) {
    const std::vector<std::string> f = Fields(line);
    if (f.at(0) != "#ID") places.push_back(f.at(0) + "\t" + f.at(1) + "\t" + f.at(2));
  }
  int status = -1;
  const std::string sql = RunPython("'" + description + "' NODE ID ID,ParentID,Idx", status);
  ASSERT_EQ(status, 0) << sql;
  EXPECT_EQ(places, Lines(sql));
  TRun unknown = RunTool("rows '" + file + "' NODE --index ByName");
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_TRUE(Has(unknown.Output, "10325")) << unknown.Output;
}

TEST(KbTool, SetChangesOneRowAndItsBlobAndNothingElse) {
  KbFiles kb;
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  const std::vector<std::string> nodeBefore = Lines(RunTool("rows '" + kb.File + "' NODE").Output);
  const std::vector<std::string> attachBefore = Lines(RunTool("rows '" + kb.File + "' ATTACH").Output);
  std::vector<unsigned char> blob(10000);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(i * 7 + 3);
  qzrtest::WriteAll(kb.Dir.File("new.bin"), blob);
  TRun setNode = RunTool("set '" + kb.File + "' NODE --locate ID=4 --field 'NAME=new\\tname' --field Expanded=1 "
                         "--field 'DateTime=2030-02-03 04:05:06.789' --blob TXT='" + kb.Dir.File("new.bin") + "'");
  ASSERT_EQ(setNode.Status, 0) << setNode.Output;
  TRun setAttach = RunTool("set '" + kb.File + "' ATTACH --locate ID=9 --field NOTE=\\\\N --field FSize=3 --blob FILE='" +
                           kb.Dir.File("new.bin") + "'");
  ASSERT_EQ(setAttach.Status, 0) << setAttach.Output;
  const std::vector<std::string> nodeAfter = Lines(RunTool("rows '" + kb.File + "' NODE").Output);
  const std::vector<std::string> attachAfter = Lines(RunTool("rows '" + kb.File + "' ATTACH").Output);
  ASSERT_EQ(nodeAfter.size(), nodeBefore.size());
  for (size_t i = 0; i < nodeAfter.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(nodeAfter[i], "4\t2\t1\t1\t1\tnew\\tname\t1\t2030-02-03 04:05:06.789\t" + BlobText(blob));
    }
    else
      EXPECT_EQ(nodeAfter[i], nodeBefore[i]) << i;
  }
  ASSERT_EQ(attachAfter.size(), attachBefore.size());
  EXPECT_EQ(Fields(attachAfter[1]), (std::vector<std::string>{"9", "2", "data.bin", "\\N", "0", "3", "32",
                                                              "2026-01-01 12:00:00.000", "\\N", BlobText(blob)}));
  EXPECT_EQ(attachAfter[2], attachBefore[2]);

  // Mistakes leave the file alone.
  const auto bytes = ReadAll(kb.File);
  struct Bad {
    std::string Args;
    int Status;
    std::string Says;
  };
  for (const Bad& b : {Bad{"NODE --locate ID=77 --field Icon=1", 2, "no row of NODE has ID=77"},
                       Bad{"NODE --locate ID=x --field Icon=1", 2, "whole number"},
                       Bad{"NODE --locate ID=3 --field Icon=1z", 2, "whole number"},
                       Bad{"NODE --locate ID=3 --field Expanded=yes", 2, "1 or 0"},
                       Bad{"NODE --locate ID=3 --field DateTime=2030-13-01", 2, "YYYY-MM-DD"},
                       Bad{"NODE --locate ID=3 --field Nope=1", 1, "Nope"},
                       Bad{"NODE --locate ID=3", 2, "set needs --field or --blob"},
                       Bad{"NODE --field Icon=1", 2, "set needs --locate"},
                       Bad{"NODE --locate ID=3 --blob TXT=/nonexistent/file", 2, "cannot read"}}) {
    TRun r = RunTool("set '" + kb.File + "' " + b.Args);
    EXPECT_EQ(r.Status, b.Status) << b.Args << "\n" << r.Output;
    EXPECT_TRUE(Has(r.Output, b.Says)) << b.Args << "\n" << r.Output;
  }
  EXPECT_EQ(ReadAll(kb.File), bytes);
}

TEST(KbTool, AReadOnlyFileListsButRefusesSetAndKeepsItsBytesAndTime) {
  KbFiles kb;
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  ASSERT_EQ(chmod(kb.File.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(kb.File.c_str(), &before), 0);
  const auto bytes = ReadAll(kb.File);
  TRun rows = RunTool("rows '" + kb.File + "' NODE --index ByParentID");
  EXPECT_EQ(rows.Status, 0) << rows.Output;
  EXPECT_EQ(Lines(rows.Output).size(), 7u);
  TRun set = RunTool("set '" + kb.File + "' NODE --locate ID=3 --field Icon=5");
  EXPECT_EQ(set.Status, 1) << set.Output;
  EXPECT_TRUE(Has(set.Output, "read-only") || Has(set.Output, "read only")) << set.Output;
  struct stat after {};
  ASSERT_EQ(stat(kb.File.c_str(), &after), 0);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  chmod(kb.File.c_str(), 0644);
}

namespace {

// Reads the field's value through a BLOB stream as the viewer reads a note: in 4096-byte chunks, or whole.
std::vector<unsigned char> StreamBytes(TVDBTable& t, const char16_t* field, bool chunked) {
  std::unique_ptr<TStream> s = t.CreateBlobStream(t.FieldByName(field), bmRead);
  std::vector<unsigned char> out;
  if (!chunked) {
    out.resize(size_t(s->GetSize()));
    if (!out.empty()) s->ReadBuffer(out.data(), int64_t(out.size()));
    return out;
  }
  unsigned char chunk[4096];
  for (int64_t n; (n = s->Read(chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
  return out;
}

} // namespace

TEST(KbTool, TheViewersRoadThroughTheTableComponentReadsABuiltFileAndItsBlobs) {
  KbFiles kb;
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  struct stat before {};
  ASSERT_EQ(stat(kb.File.c_str(), &before), 0);
  const auto bytes = ReadAll(kb.File);
  {
    TVDBAccessUnit access;
    TVDBDatabase db;
    db.SetDatabaseName(u"road");
    db.SetDatabaseFileName(Utf8ToUtf16(kb.File));
    db.ReadOnly = true;
    TVDBTable node, attach;
    for (auto [t, name] : {std::pair{&node, u"NODE"}, std::pair{&attach, u"ATTACH"}}) {
      t->SetDatabaseName(u"road");
      t->SetTableName(name);
      t->ReadOnly = true;
      ASSERT_TRUE(t->Exists());
      t->Open();
    }
    node.SetIndexName(u"ByParentID");
    ASSERT_TRUE(node.Locate(u"ID", TVariant::FromInteger(3), 0));
    node.SetIndexName(u"ByID"); // the row stays
    EXPECT_EQ(node.FieldByName(u"ID").AsInteger(), 3);
    EXPECT_EQ(node.FieldByName(u"NAME").AsString(), u"A note");
    EXPECT_EQ(node.FieldByName(u"ParentID").AsInteger(), 2);
    EXPECT_EQ(StreamBytes(node, u"TXT", true), kb.Note);
    EXPECT_EQ(StreamBytes(node, u"TXT", false), kb.Note);
    ASSERT_TRUE(node.Locate(u"ID", TVariant::FromInteger(6), 0));
    EXPECT_TRUE(node.FieldByName(u"TXT").IsNull());
    EXPECT_TRUE(StreamBytes(node, u"TXT", true).empty()); // a null BLOB reads no bytes
    node.SetIndexName(u"ByParentID");
    EXPECT_EQ(node.FieldByName(u"ID").AsInteger(), 6);
    node.Next(); // ParentID 2 follows ParentID 1
    EXPECT_EQ(node.FieldByName(u"ParentID").AsInteger(), 2);

    attach.SetIndexName(u"ByID");
    ASSERT_TRUE(attach.Locate(u"ID", TVariant::FromInteger(9), 0));
    EXPECT_EQ(StreamBytes(attach, u"FILE", true), kb.Binary);
    EXPECT_EQ(StreamBytes(attach, u"FILE", false), kb.Binary);
    EXPECT_FALSE(attach.Locate(u"ID", TVariant::FromInteger(99), 0));
    EXPECT_EQ(attach.FieldByName(u"ID").AsInteger(), 9); // a failed Locate keeps the row
    db.Close();
    EXPECT_FALSE(node.Active());
    EXPECT_FALSE(attach.Active());
  }
  struct stat after {};
  ASSERT_EQ(stat(kb.File.c_str(), &after), 0);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

namespace {

struct TModelNode {
  int32_t ParentID = 0;
  std::string Name;
  bool HasText = false;
  std::vector<unsigned char> Text;
  bool operator==(const TModelNode&) const = default;
};
using TModel = std::map<int32_t, TModelNode>;

// Every row of NODE read through the table component under "ByParentID": the parent order is checked as
// it goes, the rows come back keyed by ID.
TModel ReadNodes(TVDBTable& t) {
  TModel out;
  int32_t lastParent = INT32_MIN;
  for (t.First(); !t.Eof(); t.Next()) {
    TModelNode n;
    n.ParentID = t.FieldByName(u"ParentID").AsInteger();
    EXPECT_GE(n.ParentID, lastParent);
    lastParent = n.ParentID;
    n.Name = Utf16ToUtf8(t.FieldByName(u"NAME").AsString());
    n.HasText = !t.FieldByName(u"TXT").IsNull();
    if (n.HasText) n.Text = StreamBytes(t, u"TXT", true);
    EXPECT_TRUE(out.emplace(t.FieldByName(u"ID").AsInteger(), n).second);
  }
  return out;
}

} // namespace

TEST(KbTool, RandomEditsThroughTheTableComponentMatchANaiveModel) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr");
  TKnowledgeBase kb;
  TModel model;
  for (int32_t id = 1; id <= 12; ++id) {
    TKBNode n;
    n.ID = id;
    n.ParentID = id / 3;
    n.Name = u"node " + IntToStr(id);
    kb.Nodes.push_back(n);
    model[id] = TModelNode{n.ParentID, "node " + std::to_string(id), false, {}};
  }
  WriteKnowledgeBase(kb, file, TVDBPassword{});
  TVDBAccessUnit access;
  std::mt19937 random(20261212);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  auto db = std::make_unique<TVDBDatabase>();
  auto open = [&](TVDBTable& t) {
    db = std::make_unique<TVDBDatabase>();
    db->SetDatabaseName(u"edits");
    db->SetDatabaseFileName(Utf8ToUtf16(file));
    t.SetDatabaseName(u"edits");
    t.SetTableName(u"NODE");
    t.SetIndexName(u"ByParentID");
    t.Open();
  };
  int32_t nextID = 100;
  for (int round = 0; round < 3; ++round) {
    TVDBTable t;
    open(t);
    for (int step = 0; step < 60; ++step) {
      const int op = pick(5);
      auto existing = model.begin();
      if (!model.empty()) std::advance(existing, pick(int(model.size())));
      if (op == 0 || model.empty()) { // a new row
        const int32_t id = nextID++;
        TModelNode n{pick(6), "new " + std::to_string(id), pick(2) == 1, {}};
        if (n.HasText) n.Text.assign(size_t(pick(9000)), static_cast<unsigned char>(id));
        t.Append();
        t.FieldByName(u"ID").SetAsInteger(id);
        t.FieldByName(u"ParentID").SetAsInteger(n.ParentID);
        t.FieldByName(u"NAME").SetAsString(Utf8ToUtf16(n.Name));
        if (n.HasText) t.WriteBlob(t.FieldByName(u"TXT"), n.Text);
        t.Post();
        model[id] = n;
        continue;
      }
      ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(existing->first), 0)) << existing->first;
      TModelNode& n = existing->second;
      if (op == 1) {
        t.Delete();
        model.erase(existing);
      } else if (op == 2) { // parent and name
        t.Edit();
        n.ParentID = pick(6);
        n.Name = "edited " + std::to_string(step);
        t.FieldByName(u"ParentID").SetAsInteger(n.ParentID);
        t.FieldByName(u"NAME").SetAsString(Utf8ToUtf16(n.Name));
        t.Post();
      } else if (op == 3) { // the text, set, emptied or cleared
        t.Edit();
        const int how = pick(3);
        n.HasText = how != 2;
        n.Text.assign(how == 0 ? size_t(pick(12000)) : 0, static_cast<unsigned char>(step));
        if (how == 2)
          t.FieldByName(u"TXT").Clear();
        else
          t.WriteBlob(t.FieldByName(u"TXT"), n.Text);
        t.Post();
        if (how == 1) n.HasText = !t.FieldByName(u"TXT").IsNull(); // an empty value may read as null
      } else { // an edit given up
        t.Edit();
        t.FieldByName(u"NAME").SetAsString(u"never stored");
        t.Cancel();
      }
      if (step % 10 == 9) {
        ASSERT_EQ(ReadNodes(t), model) << "round " << round << " step " << step;
      }
    }
    ASSERT_EQ(ReadNodes(t), model) << "round " << round;
    db->Close();
  }
  TVDBTable t;
  open(t); // what the file kept
  EXPECT_EQ(ReadNodes(t), model);
  db->Close();
}

TEST(KbTool, SqlPrintsTheRowsOfTheLastStatement) {
  KbFiles kb;
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "' --password s3cret").Status, 0);
  struct Case {
    const char* Sql;
    std::vector<std::string> Lines;
  };
  const std::string stamp = "2026-01-01 12:00:00.000";
  const Case cases[] = {
      {"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=2 ORDER BY Idx;",
       {"#ID\tParentID\tIdx\tTYP\tExpanded\tNAME\tIcon\tDateTime", "3\t2\t0\t1\t0\tA note\t1\t" + stamp,
        "4\t2\t1\t1\t0\tInline note\t1\t" + stamp}},
      {"SELECT ID, TXT AS Content FROM NODE WHERE ID >= 4 AND ID < 6 ORDER BY ID",
       {"#ID\tContent", "4\t" + BlobText(InlineNoteZVF), "5\t\\N"}},
      {"SELECT ID * 10 AS t, NAME FROM NODE WHERE ID < 3 ORDER BY t DESC", {"#t\tNAME", "20\tFirst folder", "10\tTop"}},
      {"SELECT ID FROM NODE WHERE ID = 99; SELECT ID FROM ATTACH UNION SELECT ID FROM NODE WHERE TYP = 1 ORDER BY 1",
       {"#ID", "3", "4", "6", "9", "10"}},
      {"SELECT TOP 1 NAME FROM ATTACH ORDER BY NAME DESC", {"#NAME", "top.txt"}},
      // Joins and grouping print their result table too.
      {"SELECT c.ID, p.NAME FROM NODE p JOIN NODE c ON p.ID = c.ParentID WHERE p.ID = 2 ORDER BY 1",
       {"#ID\tNAME", "3\tFirst folder", "4\tFirst folder"}},
      {"SELECT c.ParentID, COUNT(*) AS N FROM NODE p JOIN NODE c ON p.ID = c.ParentID WHERE p.ID = 2 "
       "GROUP BY c.ParentID",
       {"#ParentID\tN", "2\t2"}},
  };
  for (const Case& c : cases) {
    TRun r = RunTool("sql '" + kb.File + "' \"" + c.Sql + "\" --password s3cret");
    ASSERT_EQ(r.Status, 0) << c.Sql << "\n" << r.Output;
    EXPECT_EQ(Lines(r.Output), c.Lines) << c.Sql;
  }
  TRun bad = RunTool("sql '" + kb.File + "' \"SELECT Nothing FROM NODE\" --password s3cret");
  EXPECT_EQ(bad.Status, 1);
  EXPECT_TRUE(Has(bad.Output, "Cannot find field Nothing - Native error: 10305")) << bad.Output;
  TRun locked = RunTool("sql '" + kb.File + "' \"SELECT ID FROM NODE\"");
  EXPECT_EQ(locked.Status, 1);
  EXPECT_TRUE(Has(locked.Output, "Native error: 30445")) << locked.Output;
  TRun parse = RunTool("sql '" + kb.File + "' \"SELECT FROM NODE\" --password s3cret");
  EXPECT_EQ(parse.Status, 1);
  EXPECT_TRUE(Has(parse.Output, "Native error: 30")) << parse.Output;
  TRun none = RunTool("sql '" + kb.File + "'");
  EXPECT_EQ(none.Status, 2);
  EXPECT_TRUE(Has(none.Output, "no statement given")) << none.Output;
}

namespace {

class TViewerQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"viewer"; }
  UnicodeString SessionName() const override { return {}; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return Live; }
  bool Live = true;
};

int32_t ResultTablesInTemp() {
  TVDBStringList names;
  TemporaryDatabaseData().GetTableNames(names);
  return int32_t(names.size());
}

} // namespace

// The viewer's statement on a built file: live, one table operator over NODE and no TEMP table; not live, one
// projection that copies the children into TEMP, read-only. Both give the children in Idx order, and the
// read-only file keeps its bytes.
TEST(KbTool, TheViewersStatementOnABuiltFileIsALiveTableOrACopyInTemp) {
  KbFiles kb;
  ASSERT_EQ(RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "'").Status, 0);
  const auto bytes = ReadAll(kb.File);
  {
    TVDBAccessUnit access;
    TVDBDatabase db;
    db.SetDatabaseName(u"viewer");
    db.SetDatabaseFileName(Utf8ToUtf16(kb.File));
    db.ReadOnly = true;
    db.Open();
    const int32_t before = ResultTablesInTemp();
    for (bool live : {true, false}) {
      SCOPED_TRACE(live ? "live" : "copied");
      TViewerQuery query;
      query.Live = live;
      TVDBSQLProcessor processor(&query);
      processor.FRequestLive = live;
      processor.SetSQLText(u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE "
                           u"ParentID=1 ORDER BY Idx;");
      processor.ExecuteStatements();
      auto& command = dynamic_cast<TVDBSQLCursorCommand&>(*processor.Statement());
      TVDBDataSet& result = *command.GetResultDataSet();
      std::vector<int> ids;
      for (result.First(); !result.Eof(); result.Next()) ids.push_back(result.FieldByName(u"ID").AsInteger());
      EXPECT_EQ(ids, (std::vector<int>{2, 5, 6}));
      EXPECT_EQ(result.FieldCount(), 8);
      if (live) {
        auto* table = dynamic_cast<TVDBAOTable*>(command.FTree.get());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->Table().TableName(), u"NODE");
        EXPECT_EQ(Utf16ToUtf8(table->Table().IndexName()).rfind("TEMPORARY_INDEX_", 0), 0u);
        EXPECT_EQ(ResultTablesInTemp(), before);
      } else {
        EXPECT_NE(dynamic_cast<TVDBAOTableExpr*>(command.FTree.get()), nullptr);
        EXPECT_EQ(ResultTablesInTemp(), before + 1);
        EXPECT_TRUE(processor.ReadOnlyResult());
        EXPECT_FALSE(result.CanModify());
      }
    }
    EXPECT_EQ(ResultTablesInTemp(), before);
    db.Close();
  }
  EXPECT_EQ(ReadAll(kb.File), bytes);
}

}  // namespace kbtool_test
