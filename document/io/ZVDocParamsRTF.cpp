// Document parameters, the RTF half: the page set-up words of the RTF header and the information group.
#include "document/model/ZVDocParams.h"

#include "document/base/ZVUni.h"
#include "document/base/ZVFMisc.h"
#include "platform/CodePages.h"

#include <cmath>

namespace qzr {

namespace {

constexpr TZVLength kDefHeaderY = 0.5;
constexpr TZVLength kDefFooterY = 0.5;

bool StoredLength(TZVLength value, TZVLength def) { return !(std::fabs(value - def) <= 1E-20); }

// One information group. Text above 127 goes out twice: in the system code page for readers of 8-bit
// RTF, and as Unicode in the "\ud" destination that Unicode readers take instead. The "\upr" group
// holds the whole information groups: "\upr" inside "\title" would leave both texts in the title, and
// readers that take the title's text as it is show it twice.
AnsiString RtfDocInfoGroup(const char* keyword, const UnicodeString& text, bool duplicateUnicode) {
  const AnsiString unicode = RtfEncodeUnicodeEx(text, 0, duplicateUnicode, false, false, false);
  bool wide = false;
  for (char16_t c : text) wide = wide || c > 127;
  const AnsiString open = AnsiString("{\\") + keyword + " ";
  if (!wide) return open + unicode + "}";
  const AnsiString ansi = RawUnicodeToAnsi(GetACP(), UnicodeToRawString(text));
  return "{\\upr" + open + RtfEncodeAnsi(ansi, false, false, false) + "}{\\*\\ud" + open + unicode + "}}}";
}

} // namespace

void TZVDocParameters::SaveRTF(TStream& stream, bool duplicateUnicode) const {
  AnsiString r;
  if (Orientation == poLandscape) r += "\\landscape";
  const std::pair<const char*, TZVLength> page[] = {{"\\paperw", PageWidth},   {"\\paperh", PageHeight},
                                                   {"\\margl", LeftMargin},   {"\\margr", RightMargin},
                                                   {"\\margt", TopMargin},    {"\\margb", BottomMargin}};
  for (const auto& [word, value] : page) r += word + AnsiIntToStr(ToTwips(value));
  if (StoredLength(HeaderY, kDefHeaderY)) r += "\\headery" + AnsiIntToStr(ToTwips(HeaderY));
  if (StoredLength(FooterY, kDefFooterY)) r += "\\footery" + AnsiIntToStr(ToTwips(FooterY));
  switch (ZoomMode) {
  case zvzmFullPage: r += "\\viewzk1"; break;
  case zvzmPageWidth: r += "\\viewzk2"; break;
  default: r += "\\viewscale" + AnsiIntToStr(ZoomPercent) + "\\viewzk0"; break;
  }
  if (FacingPages) r += "\\facingp";
  if (TitlePage) r += "\\titlepg";
  if (MirrorMargins) r += "\\margmirror";
  if (HasDocProperties()) {
    r += "{\\info";
    if (!Author.empty()) r += RtfDocInfoGroup("author", Author, duplicateUnicode);
    if (!Title.empty()) r += RtfDocInfoGroup("title", Title, duplicateUnicode);
    if (!Comments.empty()) r += RtfDocInfoGroup("doccomm", Comments, duplicateUnicode);
    r += "}";
  }
  r += "\r\n";
  WriteStringToStream(stream, r);
}

} // namespace qzr
