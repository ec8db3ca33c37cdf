// A small style sheet for the model's tests: text styles with a charset, a Unicode flag, a font name, jump
// and hidden flags; paragraph styles with a default text style. Out-of-range indexes answer style 0's
// values, as a sheet's fallback style would.
#pragma once

#include "document/base/ZVStyleSheet.h"

#include <vector>

namespace qzrtest {

struct TTestTextStyle {
  uint8_t Charset = 1;
  bool Unicode = false;
  UnicodeString FontName = u"Arial";
  bool Jump = false;
  bool Hover = false;
  bool Hidden = false;
};

class TTestStyleSheet : public qzr::IZVStyleSheet {
public:
  std::vector<TTestTextStyle> Text{TTestTextStyle{}};
  std::vector<int> ParaDefStyle{-1};
  int CodePage = 1252;
  int Spaces = 8;
  int TemplateCalls = 0;
  std::vector<UnicodeString> TextNames; // StyleName of text style i (empty beyond)
  std::vector<UnicodeString> ParaNames;
  std::vector<qzr::TColor> TextColors;  // font colour of text style i (black beyond)
  qzr::TZVStyleUnits SheetUnits = qzr::zvstuPixels;
  const qzr::TGraphic* Invalid = nullptr; // InvalidPicture, not owned
  qzr::TColor CurrentItem = qzr::clNone;
  // Unlike a real sheet's default, apart from SelColor, so that tests see which of the two was taken.
  qzr::TColor InactiveSel = static_cast<qzr::TColor>(0xFF00000Fu);

  const TTestTextStyle& T(int i) const { return i >= 0 && i < int(Text.size()) ? Text[size_t(i)] : Text[0]; }
  int TextStyleCount() const override { return int(Text.size()); }
  uint8_t TextStyleCharset(int i) const override { return T(i).Charset; }
  bool TextStyleUnicode(int i) const override { return T(i).Unicode; }
  UnicodeString TextStyleFontName(int i) const override { return T(i).FontName; }
  bool TextStyleIsJump(int i) const override { return T(i).Jump; }
  bool TextStyleHasHoverEffects(int i) const override { return T(i).Hover; }
  bool TextStyleIsHidden(int i) const override { return T(i).Hidden; }
  int ParaStyleCount() const override { return int(ParaDefStyle.size()); }
  int ParaStyleDefStyleNo(int p) const override {
    return p >= 0 && p < int(ParaDefStyle.size()) ? ParaDefStyle[size_t(p)] : ParaDefStyle[0];
  }
  int DefCodePage() const override { return CodePage; }
  int SpacesInTab() const override { return Spaces; }
  int JumpCursor() const override { return -21; }
  bool UseSound() const override { return false; }
  qzr::TZVStyleUnits Units() const override { return SheetUnits; }
  int DefUnicodeStyle() const override { return -1; }
  UnicodeString TextStyleName(int i) const override {
    return i >= 0 && i < int(TextNames.size()) ? TextNames[size_t(i)] : UnicodeString();
  }
  UnicodeString ParaStyleName(int i) const override {
    return i >= 0 && i < int(ParaNames.size()) ? ParaNames[size_t(i)] : UnicodeString();
  }
  qzr::TZVFont TextStyleFont(int i) const override {
    qzr::TZVFont f = IZVStyleSheet::TextStyleFont(i);
    if (i >= 0 && i < int(TextColors.size())) f.Color = TextColors[size_t(i)];
    return f;
  }
  const qzr::TGraphic* InvalidPicture() const override { return Invalid; }
  qzr::TColor CurrentItemColor() const override { return CurrentItem; }
  qzr::TColor InactiveSelColor() const override { return InactiveSel; }
  int StyleForTemplates(int textStyle, int) override {
    ++TemplateCalls;
    return textStyle;
  }
};

} // namespace qzrtest
