// Every sample note written by our RTF writer with the viewer's options and read back by the importer with
// the viewer's settings: the paragraphs' text (the text export) is the note's again, and the items keep
// their kinds and order, but for what RTF cannot carry: a hotspot, bullet or control becomes nothing or a
// picture, a label its text, a break a paragraph border, tags and the hints of text are not written; a
// sequence's own number format (RTF's SEQ field carries the numbering kind) and a restart of endnote numbers
// (RTF has none) are lost.
#include "document/io/ZVRTFReaderProps.h"

#include "document/io/ZVRTFWriter.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"
#include "platform/Strings.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

struct THost {
  TZVStyle Sheet;
  TCustomZevoVeve View;
  THost() {
    View.SetStyle(&Sheet);
    View.SetRTFReadProperties(NewViewerRTFReaderProperties());
    View.ZVFOptions() = ZVFReadEverythingOptions;
  }
  std::string Text() {
    TMemoryStream ms;
    EXPECT_TRUE(View.Data().TextWriteStream(u"", ms, 80, false, false, true, false, 0, false));
    const std::vector<uint8_t> b = ms.ToBytes();
    std::string t = Utf16ToUtf8(RawToUnicodeString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    // Blank runs and empty lines are layout, not text.
    std::string out;
    bool blank = false;
    for (char c : t) {
      if (c == '\r') continue;
      if (c == ' ' || c == '\t') {
        blank = true;
        continue;
      }
      if (blank && !out.empty() && out.back() != '\n' && c != '\n') out += ' ';
      blank = false;
      if (c == '\n' && (out.empty() || out.back() == '\n')) continue;
      out += c;
    }
    return out;
  }
  // The kinds of the items in order, as RTF carries them.
  std::string Kinds() {
    std::string out;
    TCustomZVData& d = View.Data();
    for (int i = 0; i < d.CountItems(); ++i) {
      const int s = d.ItemObjectAt(i)->StyleNo;
      if (s == zvsHotspot || s == zvsBullet || s == zvsComponent || s == zvsBreak) continue;
      out += s >= 0 || s == zvsLabel ? "T" : s == zvsHotPicture ? std::to_string(zvsPicture) : std::to_string(s);
      out += d.ItemObjectAt(i)->GetContinuesPara() ? " " : "|";
    }
    return out;
  }
};

TEST(RTFImportRoundTrip, SampleNotesReadBackAsWritten) {
  const qzrtest::TDocumentModelScope model;
  RegisterGraphicClass(u"TPngImage");
  RegisterGraphicClass(u"TGIFImage");
  for (const char* name : {"text", "lists", "notes", "tables", "links"}) {
    SCOPED_TRACE(name);
    THost from;
    ASSERT_TRUE(from.View.ZVFLoadFile(Utf8ToUtf16(std::string(QZR_SOURCE_DIR) + "/tests/data/notes/" + name + ".zvf")));
    NormalizeDocument(from.View.Data(), 0, true);
    from.View.RTFOptions() = ViewRTFOptions;
    TMemoryStream rtf;
    ASSERT_TRUE(from.View.RTFSaveStream(rtf, false));
    rtf.SetPosition(0);
    THost back;
    int index = 0;
    EXPECT_EQ(back.View.RTFReadProperties()->InsertRTFStream(rtf, back.View.Data(), index), rtf_rr_Ok);
    NormalizeDocument(back.View.Data(), 0, true);
    std::string expected = from.Text();
    // A sequence's "(a)" keeps its brackets: they stand outside the field that the reader computes again.
    const std::pair<std::string, std::string> lost[] = {{"restarted one[v]", "restarted one[ii]"},
                                                        {"\nv Restarted", "\nii Restarted"}};
    for (const auto& [was, is] : lost)
      if (size_t at = expected.find(was); at != std::string::npos) expected.replace(at, was.size(), is);
    EXPECT_EQ(back.Text(), expected);
    EXPECT_EQ(back.Kinds(), from.Kinds());
  }
}

} // namespace
