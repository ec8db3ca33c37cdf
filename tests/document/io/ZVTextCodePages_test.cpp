// The text export of a note in many scripts into every Windows single-byte page, Shift-JIS, UTF-8 and
// UTF-16LE, set against Python's codecs: each export's bytes decode, in their codec, to the note's text with
// "?" for each character the page cannot hold, and are the bytes the codec gives for that text.
#include "document/io/ZVTextWriter.h"

#include "tests/document/support/DocumentModelScope.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// One line per script; the last holds a character beyond the basic plane.
const char16_t* const Lines[] = {
    u"Latin: caf\u00E9 cr\u00E8me \u00FC\u00DF \u20AC 5",
    u"Central: \u0158\u00ED\u010D\u0107 \u0141\u00F3d\u017A",
    u"Cyrillic: \u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440",
    u"Greek: \u0391\u03B8\u03AE\u03BD\u03B1",
    u"Turkish: \u0130stanbul \u011F\u015F",
    u"Hebrew: \u05E9\u05DC\u05D5\u05DD",
    u"Arabic: \u0633\u0644\u0627\u0645",
    u"Baltic: \u0101\u010D\u0113 \u0173",
    u"Vietnamese: Vi\u1EC7t",
    u"Japanese: \u65E5\u672C\u8A9E \u3072\u3089\u304C\u306A \u30AB\u30BF\u30AB\u30CA",
    u"Other: \u2603 \U0001F600",
};

TEST(TextCodePages, ExportsDecodeInPythonsCodecsToTheNotesText) {
  const qzrtest::TDocumentModelScope model;
  TZVStyle sheet;
  TZVFDoc doc{sheet};
  for (int i = 0; i < sheet.TextStyles()->Count(); ++i) sheet.TextStyles()->GetItem(i)->Unicode = true;
  for (const char16_t* line : Lines) {
    auto item = NewItemForStyle(0, &doc);
    item->ItemOptions = zvioUnicodeText;
    doc.AppendItemObject(UnicodeToRawString(line), std::move(item), false);
  }
  TempDir dir;
  struct Export {
    const char* Codec;
    int CodePage; // 0: Unicode
  } exports[] = {{"cp1250", 1250}, {"cp1251", 1251}, {"cp1252", 1252}, {"cp1253", 1253}, {"cp1254", 1254},
                 {"cp1255", 1255}, {"cp1256", 1256}, {"cp1257", 1257}, {"cp1258", 1258}, {"cp932", 932},
                 {"utf-8", 65001}, {"utf-16-le", 0}};
  std::string files;
  for (const Export& e : exports) {
    TMemoryStream ms;
    ASSERT_TRUE(doc.TextWriteStream(u"", ms, 80, false, false, e.CodePage == 0, false, e.CodePage, false)) << e.Codec;
    const std::string path = dir.File(e.Codec);
    WriteAll(path, ms.ToBytes());
    files += std::string(" ") + e.Codec;
  }
  std::string text;
  for (const char16_t* line : Lines) text += (text.empty() ? "" : "\\r\\n") + Utf16ToUtf8(line);
  const std::string script = dir.File("check.py");
  const std::string py =
      "import sys\n"
      "text = '" + text + "'\n"
      "failed = False\n"
      "for codec in sys.argv[2:]:\n"
      "    data = open(sys.argv[1] + '/' + codec, 'rb').read()\n"
      "    want = text.encode(codec, 'replace')\n"
      "    if data.decode(codec) != want.decode(codec) or data != want:\n"
      "        failed = True\n"
      "        print(codec, repr(data), repr(want))\n"
      "sys.exit(1 if failed else 0)\n";
  WriteAll(script, std::vector<unsigned char>(py.begin(), py.end()));
  const std::string log = dir.File("log");
  const int status = std::system(("'" + std::string(QZR_PYTHON) + "' '" + script + "' '" + dir.Path().string() + "'" +
                                  files + " >'" + log + "' 2>&1")
                                     .c_str());
  const std::vector<unsigned char> out = ReadAll(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(out.begin(), out.end());
}

} // namespace
