// Fuzz target for the document model's handling of untrusted item data: ZVF extra-property lines, the
// 8-bit number conversions, and raw item text cut, converted and stored in a document through item
// styles of every storage kind. Bad input may raise the model's documented errors; nothing else.
#include "document/model/CZVData.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/base/ZVUni.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace qzr;

namespace {

// Offers four text styles, matching the remainder by 4 that picks the style, so each index passed
// in exists: style 1 is Unicode, 2 and 3 report charsets of their own, and 0 is plain.
class TFuzzSheet : public IZVStyleSheet {
public:
  int TextStyleCount() const override { return 4; }
  uint8_t TextStyleCharset(int i) const override { return i == 2 ? 128 : i == 3 ? 2 : 0; }
  bool TextStyleUnicode(int i) const override { return i == 1; }
  UnicodeString TextStyleFontName(int) const override { return u"Arial"; }
  bool TextStyleIsJump(int) const override { return false; }
  bool TextStyleHasHoverEffects(int) const override { return false; }
  bool TextStyleIsHidden(int) const override { return false; }
  int ParaStyleCount() const override { return 1; }
  int ParaStyleDefStyleNo(int) const override { return -1; }
  int DefCodePage() const override { return 1252; }
  int SpacesInTab() const override { return 4; }
  int JumpCursor() const override { return 0; }
  bool UseSound() const override { return false; }
  TZVStyleUnits Units() const override { return zvstuPixels; }
  int DefUnicodeStyle() const override { return -1; }
  int StyleForTemplates(int t, int) override { return t; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InitializeDocumentModel();
  // Three bytes are parameters; an input of exactly three still runs, with empty raw text.
  if (size < 3) return 0;
  const int style = data[0] % 4;
  // The signed cast brings in negative values: byte 0xFF gives -1, 0x80 gives -128.
  const int from = static_cast<int8_t>(data[1]);
  const int count = static_cast<int8_t>(data[2]);
  const std::string raw(reinterpret_cast<const char*>(data + 3), size - 3);
  try {
    AnsiStrToIntDef(raw, 0);
    // The halves differ by one byte at odd lengths: five bytes split into two and three.
    AnsiSubPos(raw.substr(0, raw.size() / 2), raw.substr(raw.size() / 2));
    AnsiStrToFloat(raw);
  } catch (const EConvertError&) {
  }
  TFuzzSheet sheet;
  TZevoVeveZVData doc;
  // The document holds a pointer to the sheet, which is declared first and so destroyed last.
  doc.StyleSheet = &sheet;
  try {
    auto item = NewItemForStyle(0, &doc);
    // This flag shares its bit with the style choice, so it is set just for styles 1 and 3.
    ParseItemExtraLine(*item, raw, data[0] & 1);
    for (uint8_t options : {uint8_t(0), zvioUnicodeTextBit}) {
      TZVRawByteString text = ItemTextCopy(raw, from, count, options);
      ItemTextDelete(text, from, count, options);
      ItemTextInsert(raw.substr(0, 2), text, count, options);
      ItemTextCharIsBlank(raw, from, options);
    }
    // The remainder keeps its sign, so the last argument runs from -2 to 0: from = -3 gives -2, 4
    // gives -1, 5 gives 0.
    doc.AppendTextItem(raw, style, from % 2 - 1);
    doc.ItemTextAt(0);
    doc.ItemAnsiTextAt(0);
    doc.IsDelimiterAt(raw, from, 1252, data[0] & zvioUnicodeTextBit);
    doc.AppendRawUnicodeTextTagged(raw, style, u"", -1);
    // Reached only when both appends returned, since an error raised earlier leaves the block.
    doc.ItemTextAt(1);
  } catch (const EZevoVeveError&) {
  }
  return 0;
}
