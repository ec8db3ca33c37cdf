// The RTF writer: small documents and their exact RTF, written by hand from the RTF syntax: the header
// and its tables, paragraphs and text runs, bookmarks and hyperlinks, list markers and their overrides,
// tables with spans, nesting and borders, the items' own RTF, and failures midway.
#include "document/io/ZVRTFWriter.h"

#include "document/model/ZVDocParams.h"
#include "document/model/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "tests/document/support/ZVFTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace qzr;
using namespace qzrtest;

namespace {

// Accepts Room bytes, then fails every write.
class TFailingStream : public TMemoryStream {
public:
  explicit TFailingStream(int64_t room) : Room(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Room - GetSize());
    return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
  }
  int64_t Room;
};

class RTFWriter : public TZVFTest {
public:
  RTFWriter() {
    Sheet.TextStyles()->Clear();
    Sheet.ParaStyles()->Clear();
    Sheet.TextStyles()->AddStyle()->Unicode = false; // 0: Arial 10
    TFontInfo* bold = Sheet.TextStyles()->AddStyle(); // 1: bold
    bold->Style = fsBold;
    bold->Unicode = false;
    Sheet.ParaStyles()->AddStyle(); // 0
    Sheet.SetDefCodePage(1252);
  }
  void Add(const std::string& raw, int style = 0, bool newPara = true, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    auto item = NewItemForStyle(style, doc);
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    doc->AppendItemObject(raw, std::move(item), false);
  }
  template <class T>
  T* AddItem(std::unique_ptr<T> item, bool newPara = false, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    T* raw = item.get();
    doc->AppendItemObject({}, std::move(item), false);
    return raw;
  }
  std::string Write(TCustomZVData& doc) {
    TMemoryStream ms;
    EXPECT_TRUE(doc.RTFWriteStream(ms, u"", false, 0, clWindow, nullptr, nullptr, true, false, nullptr));
    return Str(ms);
  }
  std::string Write() { return Write(Doc); }
  // The body after the header: what follows the header's last CR LF before the first paragraph.
  static std::string Body(const std::string& rtf) {
    const size_t p = rtf.rfind("\r\n\r\n");
    return p == std::string::npos ? rtf : rtf.substr(p + 2);
  }
};

TEST_F(RTFWriter, Smoke) {
  Add("Hello {x} \\ y");
  Add("bold", 1, false);
  Add("second");
  std::cout << Write() << "\n";
}

} // namespace
