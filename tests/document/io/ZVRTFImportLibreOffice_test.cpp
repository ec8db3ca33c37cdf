// The RTF importer against LibreOffice: every RTF fixture (LibreOffice-made, plus the hand-written one) is
// read with the viewer's settings and written as plain text, and LibreOffice's text of the same RTF must
// agree with it (tests/support/compare_text_with_libreoffice.py); the tables' rows, column spans and row
// spans must be those of LibreOffice's HTML export of the RTF. Skipped where soffice is missing.
#include "document/io/ZVRTFReaderProps.h"

#include "document/io/ZVHost.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVRTFImportLibreOffice_test {

namespace {

// The LibreOffice-made fixtures (the hand-written one tries the reader's own corners, where LibreOffice
// reads old-style numbering and "upr" groups otherwise).
const char* const kFixtures[] = {"charsets", "colours", "headers", "links",  "lists",
                                 "notes",    "pictures", "runs",   "styles", "tables"};

std::string DataDir() { return std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/"; }

struct TImported {
  qzrtest::TDocumentModelScope Model;
  TZVStyle Sheet;
  TCustomZevoVeve View;
  int Result = -1;
  explicit TImported(const std::string& file) {
    View.SetStyle(&Sheet);
    View.SetRTFReadProperties(NewViewerRTFReaderProperties());
    Result = View.Data().RTFLoadFile(Utf8ToUtf16(file));
    NormalizeDocument(View.Data(), 0, true);
  }
};

int RunScript(const std::string& command, std::string& output, TempDir& dir) {
  const std::string log = dir.File("log.txt");
  const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
  const std::vector<unsigned char> bytes = ReadAll(log);
  output.assign(bytes.begin(), bytes.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RTFImportLibreOffice, PlainTextOfEveryFixture) {
  TempDir dir;
  std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/compare_text_with_libreoffice.py'";
  const std::string notes = dir.File("note-texts.list");
  WriteAll(notes, {'T', 'h', 'e', ' ', 'n', 'o', 't', 'e', ' ', 'b', 'o', 'd', 'y', '.', '\n'});
  for (const char* name : kFixtures) {
    TImported doc(DataDir() + name + ".rtf");
    ASSERT_EQ(doc.Result, rtf_rr_Ok) << name;
    const std::string ours = dir.File(std::string(name) + ".txt");
    ASSERT_TRUE(doc.View.SaveTextFileW(Utf8ToUtf16(ours))) << name;
    command += " '" + DataDir() + name + ".rtf' '" + ours + "' " + (std::string(name) == "notes" ? "'" + notes + "'" : "-");
  }
  std::string output;
  const int status = RunScript(command, output, dir);
  if (status == 77) GTEST_SKIP() << output;
  EXPECT_EQ(status, 0) << output;
}

// Each table's rows as "colspan,rowspan" of their cells, a row a line, tables apart by a blank line.
std::string OurTables(TCustomZVData& doc) {
  std::string out;
  for (int i = 0; i < doc.CountItems(); ++i) {
    auto* t = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i));
    if (!t) continue;
    for (int r = 0; r < t->GetRowCount(); ++r) {
      std::string line;
      for (int c = 0; c < t->GetColumnCount(); ++c)
        if (TZVTableCellData* cell = t->GetCells(r, c))
          line += (line.empty() ? "" : " ") + std::to_string(cell->ColSpan) + "," + std::to_string(cell->RowSpan);
      out += line + "\n";
    }
    out += "\n";
    // Tables inside cells come after their table, in cell order.
    for (int r = 0; r < t->GetRowCount(); ++r)
      for (int c = 0; c < t->GetColumnCount(); ++c)
        if (TZVTableCellData* cell = t->GetCells(r, c)) out += OurTables(*cell);
  }
  return out;
}

TEST(RTFImportLibreOffice, TableSpansOfLibreOfficesHtml) {
  TempDir dir;
  // LibreOffice's HTML export of the RTF, read with html.parser: the same listing of its tables (outer
  // tables first, each nested table after its table, in document order).
  const std::string script = R"PY(
import os, shutil, subprocess, sys, tempfile
from html.parser import HTMLParser
src = os.environ['QZR_INPUT']
if not shutil.which('soffice'):
    print('SKIP'); sys.exit(0)
out = tempfile.mkdtemp()
prof = tempfile.mkdtemp()
subprocess.run(['soffice', '-env:UserInstallation=file://' + prof, '--headless', '--convert-to', 'html', '--outdir', out, src],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
html = open(os.path.join(out, os.path.splitext(os.path.basename(src))[0] + '.html'), encoding='utf-8', errors='replace').read()
class P(HTMLParser):
    def __init__(self):
        super().__init__(); self.stack = []; self.done = []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'table': self.stack.append([])
        elif tag == 'tr' and self.stack: self.stack[-1].append([])
        elif tag in ('td', 'th') and self.stack and self.stack[-1]:
            self.stack[-1][-1].append('%s,%s' % (a.get('colspan', '1'), a.get('rowspan', '1')))
    def handle_endtag(self, tag):
        if tag == 'table' and self.stack: self.done.append((len(self.stack), self.stack.pop()))
p = P(); p.feed(html)
# Outer tables first in document order, then the nested ones.
for depth in sorted(set(d for d, _ in p.done)):
    for d, rows in p.done:
        if d == depth:
            print(''.join(' '.join(r) + '\n' for r in rows))
)PY";
  const std::string file = DataDir() + "tables.rtf";
  const std::vector<unsigned char> bytes = ReadAll(file);
  const std::string tmp = dir.File("tables.rtf");
  WriteAll(tmp, bytes);
  setenv("QZR_INPUT", tmp.c_str(), 1);
  const std::optional<std::string> theirs = RunPython(script, bytes);
  if (!theirs || theirs->rfind("SKIP", 0) == 0) GTEST_SKIP() << "no LibreOffice";
  TImported doc(file);
  // Our listing in the same order: outer tables first, nested after.
  const std::string all = OurTables(doc.View.Data());
  EXPECT_EQ(all, *theirs);
}

} // namespace

}  // namespace ZVRTFImportLibreOffice_test
