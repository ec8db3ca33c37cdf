// Real RTF nobody here wrote: the sample files (another word processor's import tests, each with that
// program's plain text beside it) read without a crash, a hang or a sanitizer report, and nearly all of
// them report the words of the expected text.
#include "RTFTestSupport.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "platform/CodePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

using namespace qzr;

namespace {

std::string SamplesDir() { return qzrtest::RtfSamplesDir(); }

// Text as an importer would see it: 8-bit text decoded in its font's code page, Unicode text as it is, note
// references numbered in order; note bodies are left out as the expected text leaves them out.
std::string ReportedText(const std::string& path, int& result) {
  const qzrtest::TDocumentModelScope model;
  TZVRTFReader reader;
  std::string text;
  int notes = 0;
  bool inNote = false;
  auto add = [&](TZVRTFPosition p, const std::string& t) {
    if (inNote) return;
    if (p != rtf_ts_ContinuePara) text += '\n';
    text += t;
  };
  reader.OnNewText = [&](TZVRTFReader& r, const TZVAnsiString& t, TZVRTFPosition p) {
    add(p, Utf16ToUtf8(r.AnsiToUnicodeCP(t, r.CurrentCodePage())));
  };
  reader.OnNewUnicodeText = [&](TZVRTFReader&, const TZVUnicodeString& t, TZVRTFPosition p) { add(p, Utf16ToUtf8(t)); };
  reader.OnNote = [&](TZVRTFReader&, TZVRTFNoteEventType what, TZVRTFPosition p) {
    if (what == rtf_ne_Start) inNote = true;
    if (what == rtf_ne_End) inNote = false;
    if (what == rtf_ne_Character && !inNote) add(p, std::to_string(++notes));
  };
  reader.OnTable = [&](TZVRTFReader&, TZVRTFTableEventKind kind, bool&) {
    if (kind == zvf_tbl_CellEnd || kind == zvf_tbl_RowEnd) text += ' ';
  };
  result = reader.ReadRTFFile(Utf8ToUtf16(path));
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (const char c : text + " ") {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

// The expected text without list labels, which the reader reports as list tables rather than text: a
// bullet or a short number at the start of an indented line or before a tab.
std::string WithoutLabels(const std::string& expected) {
  std::istringstream in(expected);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) {
      const size_t end = std::min(line.find_first_of(" \t", start), line.size());
      const std::string token = line.substr(start, end - start);
      const bool indented = start > 0 || (end < line.size() && line[end] == '\t');
      const bool bullet = !token.empty() && static_cast<unsigned char>(token[0]) >= 0x80 && token.size() <= 4;
      bool number = !token.empty() && token.size() <= 4;
      for (const char c : token) number = number && (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ')');
      if (indented && (bullet || number) && end < line.size()) line.erase(start, end - start);
    }
    out += line + "\n";
  }
  return out;
}

// The share of the expected words that the reported text holds (each as often as expected).
double WordShare(const std::string& expected, const std::string& reported) {
  std::map<std::string, int> have;
  for (const std::string& w : Words(reported)) ++have[w];
  const std::vector<std::string> want = Words(expected);
  if (want.empty()) return 1.0;
  int found = 0;
  for (const std::string& w : want)
    if (have[w]-- > 0) ++found;
  return double(found) / double(want.size());
}

// The text the viewer makes of the file: the importer's document written as plain text, without the
// bodies of footnotes (" [N text]" keeps its N) and endnotes, as the expected text leaves them out.
std::string ImportedText(const std::string& path, int& result) {
  const qzrtest::TDocumentModelScope model;
  TZVStyle sheet;
  TCustomZevoVeve view;
  view.SetStyle(&sheet);
  view.SetRTFReadProperties(NewViewerRTFReaderProperties());
  view.Data().OnReadHyperlink = ReadHyperlinkTargetAsTag;
  result = view.Data().RTFLoadFile(Utf8ToUtf16(path));
  NormalizeDocument(view.Data(), 0, true);
  TMemoryStream ms;
  view.Data().TextWriteStream(u"", ms, 0, false, false, true, false, 0, false);
  const std::vector<uint8_t> bytes = ms.ToBytes();
  std::string text =
      Utf16ToUtf8(RawToUnicodeString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  text = std::regex_replace(text, std::regex(R"( \[(\d+)[^\]]*\])"), "$1");
  return text;
}

TEST(ZVRTFSamples, RealFilesReadAndReportTheirWords) {
  const std::string dir = SamplesDir();
  if (dir.empty()) GTEST_SKIP() << "no sample folder";
  SetSystemCodePages({1252, 850, 10000});
  int files = 0, good = 0, imported = 0;
  std::string shortfalls, importShortfalls;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".rtf") continue;
    ++files;
    int result = -1;
    const std::string text = ReportedText(entry.path().string(), result);
    std::string expectedPath = entry.path().string();
    expectedPath.replace(expectedPath.size() - 4, 4, ".expected.txt");
    const std::vector<unsigned char> raw = qzrtest::ReadAll(expectedPath);
    std::string expected(raw.begin(), raw.end());
    if (expected.rfind("\xEF\xBB\xBF", 0) == 0) expected.erase(0, 3);
    const double share = WordShare(WithoutLabels(expected), text);
    if (share >= 0.95)
      ++good;
    else
      shortfalls += entry.path().filename().string() + " result " + std::to_string(result) + " words " +
                    std::to_string(int(share * 100)) + "%\n";
    // The document: list labels are its own text there.
    const std::string document = ImportedText(entry.path().string(), result);
    const double kept = std::max(WordShare(expected, document), WordShare(WithoutLabels(expected), document));
    if (kept >= 0.95)
      ++imported;
    else
      importShortfalls += entry.path().filename().string() + " result " + std::to_string(result) + " words " +
                          std::to_string(int(kept * 100)) + "%\n";
  }
  ResetSystemCodePages();
  EXPECT_EQ(files, 46);
  // fdo42109, 165333, copypaste-footnote and tdf90046 differ from the expected text by design.
  EXPECT_GE(good, 43) << shortfalls;
  EXPECT_GE(imported, 43) << importShortfalls;
  std::printf("%d of %d files hold 95%% of the expected words; short:\n%s", good, files, shortfalls.c_str());
  std::printf("%d of %d imported documents hold 95%% of the expected words; short:\n%s", imported, files,
              importShortfalls.c_str());
}

} // namespace
