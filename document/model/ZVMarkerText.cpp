// List markers, the export half: the marker's plain text, which the text writer and a copied list
// paragraph use. The numbering is in ZVMarker.cpp, the layout and drawing in ZVMarkerLayout.cpp.
#include "document/model/ZVMarker.h"

#include "document/model/CZVData.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVStyle.h"
#include "platform/TextCase.h"

namespace qzr {

UnicodeString SymbolToAsciiArrows(std::u16string_view text) {
  UnicodeString s(text);
  for (char16_t& c : s)
    if (c == 167 || c == 168 || c == 169 || c == 170 || c == 183 || c == 215 || c == 224) c = u'*';
  const std::pair<char16_t, std::u16string_view> arrows[] = {{0x00DB, u"<=>"}, {0x00DC, u"<="}, {0x00DE, u"=>"},
                                                             {0x00AB, u"<->"}, {0x00AC, u"<-"}, {0x00AE, u"->"}};
  for (const auto& [from, to] : arrows) {
    UnicodeString out;
    out.reserve(s.size());
    for (char16_t c : s) {
      if (c == from)
        out += to;
      else
        out += c;
    }
    s = std::move(out);
  }
  return s;
}

namespace {

// 8-bit text in codePage in which a character the page cannot hold is "*", not "?": a bullet that
// cannot be written still reads as a bullet. A real "?" stays.
AnsiString MarkerTextToAnsi(const UnicodeString& text, int codePage) {
  AnsiString out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      n = 2;
    const std::u16string_view ch(text.data() + i, n);
    AnsiString piece = RawUnicodeToAnsi(codePage, UnicodeToRawString(ch));
    if (piece == "?" && ch != u"?") piece = "*";
    out += piece;
    i += n;
  }
  return out;
}

} // namespace

void TZVMarkerItemInfo::GetPlainText(int, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                                     bool, const UnicodeString&, const TZVRawByteString&) {
  text.clear();
  const TZVListLevel* level = GetLevelInfo(ListSheetOf(zvData ? zvData : FHome));
  if (!level) return;
  UnicodeString s;
  switch (level->ListType) {
  case zvlstPicture:
  case zvlstImageList:
  case zvlstImageListCounter: s = u"* "; break;
  case zvlstUnicodeBullet: s = level->FormatStringW + u" "; break;
  default: {
    if (!level->MarkerIsText()) return; // a kind no file should hold
    s = MarkerText;
    const TZVMarkerFont* font = level->ExistingFont();
    if (SameText(font ? font->Name : UnicodeString(u"Arial"), u"Symbol")) s = SymbolToAsciiArrows(s);
    s += u" ";
  }
  }
  text = unicode ? UnicodeToRawString(s) : MarkerTextToAnsi(s, codePage);
}

} // namespace qzr
