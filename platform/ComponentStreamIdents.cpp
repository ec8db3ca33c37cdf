// Identifier tables of the component property stream. Where two names share a value (clLtGray and
// clSilver, crSize and crSizeAll) the first is the one written; both are read.
#include "platform/ComponentStreamIdents.h"

#include <cstdint>

namespace qzr {

namespace {

// The cast to int32_t makes the value negative before it widens to 64 bits: Sys(5) is 0xFF000005,
// which becomes -16777211. Without it the entry would be 4278190085 and would not equal the signed
// colour value.
constexpr int64_t Sys(uint32_t index) { return static_cast<int32_t>(0xFF000000u | index); }

// Plain colours hold red in the low byte and blue in the third, so clRed is 0x0000FF and clBlue
// 0xFF0000. Entry order matters for shared values: clGray stands before clDkGray, so 0x808080 is
// written as clGray. clNone and clDefault have the top bit clear and stay positive, hence no Sys.
// Index 25 has no entry, so that colour is streamed as an integer.
constexpr TIdentEntry kColors[] = {
    {0x000000, "clBlack"},       {0x000080, "clMaroon"},     {0x008000, "clGreen"},
    {0x008080, "clOlive"},       {0x800000, "clNavy"},       {0x800080, "clPurple"},
    {0x808000, "clTeal"},        {0x808080, "clGray"},       {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},         {0x00FF00, "clLime"},       {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},        {0xFF00FF, "clFuchsia"},    {0xFFFF00, "clAqua"},
    {0xC0C0C0, "clLtGray"},      {0x808080, "clDkGray"},     {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"},  {0xF0CAA6, "clSkyBlue"},    {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},     {0x1FFFFFFF, "clNone"},     {0x20000000, "clDefault"},
    {Sys(0), "clScrollBar"},     {Sys(1), "clBackground"},   {Sys(2), "clActiveCaption"},
    {Sys(3), "clInactiveCaption"}, {Sys(4), "clMenu"},       {Sys(5), "clWindow"},
    {Sys(6), "clWindowFrame"},   {Sys(7), "clMenuText"},     {Sys(8), "clWindowText"},
    {Sys(9), "clCaptionText"},   {Sys(10), "clActiveBorder"}, {Sys(11), "clInactiveBorder"},
    {Sys(12), "clAppWorkSpace"}, {Sys(13), "clHighlight"},   {Sys(14), "clHighlightText"},
    {Sys(15), "clBtnFace"},      {Sys(16), "clBtnShadow"},   {Sys(17), "clGrayText"},
    {Sys(18), "clBtnText"},      {Sys(19), "clInactiveCaptionText"}, {Sys(20), "clBtnHighlight"},
    {Sys(21), "cl3DDkShadow"},   {Sys(22), "cl3DLight"},     {Sys(23), "clInfoText"},
    {Sys(24), "clInfoBk"},       {Sys(26), "clHotLight"},    {Sys(27), "clGradientActiveCaption"},
    {Sys(28), "clGradientInactiveCaption"}, {Sys(29), "clMenuHighlight"}, {Sys(30), "clMenuBar"},
};

// The values are sparse, and one in a gap, such as 3, is streamed as a number.
constexpr TIdentEntry kCharsets[] = {
    {0, "ANSI_CHARSET"},        {1, "DEFAULT_CHARSET"},    {2, "SYMBOL_CHARSET"},
    {77, "MAC_CHARSET"},        {128, "SHIFTJIS_CHARSET"}, {129, "HANGEUL_CHARSET"},
    {130, "JOHAB_CHARSET"},     {134, "GB2312_CHARSET"},   {136, "CHINESEBIG5_CHARSET"},
    {161, "GREEK_CHARSET"},     {162, "TURKISH_CHARSET"},  {163, "VIETNAMESE_CHARSET"},
    {177, "HEBREW_CHARSET"},    {178, "ARABIC_CHARSET"},   {186, "BALTIC_CHARSET"},
    {204, "RUSSIAN_CHARSET"},   {222, "THAI_CHARSET"},     {238, "EASTEUROPE_CHARSET"},
    {255, "OEM_CHARSET"},
};

// -22 is listed twice, with crSizeAll first, so that is the name written for it; swapping the two
// would change the output. -5 has no name here.
constexpr TIdentEntry kCursors[] = {
    {0, "crDefault"},    {-1, "crNone"},     {-2, "crArrow"},     {-3, "crCross"},
    {-4, "crIBeam"},     {-22, "crSizeAll"}, {-22, "crSize"},     {-6, "crSizeNESW"},
    {-7, "crSizeNS"},    {-8, "crSizeNWSE"}, {-9, "crSizeWE"},    {-10, "crUpArrow"},
    {-11, "crHourGlass"}, {-12, "crDrag"},   {-13, "crNoDrop"},   {-14, "crHSplit"},
    {-15, "crVSplit"},   {-16, "crMultiDrag"}, {-17, "crSQLWait"}, {-18, "crNo"},
    {-19, "crAppStart"}, {-20, "crHelp"},    {-21, "crHandPoint"},
};

constexpr TIdentEntry kPitches[] = {{0, "fpDefault"}, {1, "fpVariable"}, {2, "fpFixed"}};

constexpr TIdentEntry kQualities[] = {
    {0, "fqDefault"},        {1, "fqDraft"},       {2, "fqProof"},      {3, "fqNonAntialiased"},
    {4, "fqAntialiased"},    {5, "fqClearType"},   {6, "fqClearTypeNatural"},
};

// The values are member positions, not masks: fsBold is 0, which as a mask would select nothing.
constexpr TIdentEntry kFontStyles[] = {{0, "fsBold"}, {1, "fsItalic"}, {2, "fsUnderline"}, {3, "fsStrikeOut"}};

} // namespace

// The table is built on the first call, so static initialisers in other source files can use it
// whatever their order. The reference stays valid until static objects are destroyed at exit. The
// accessors below work the same way.
const TIdentTable& ColorIdents() {
  static const TIdentTable t{kColors};
  return t;
}
const TIdentTable& CharsetIdents() {
  static const TIdentTable t{kCharsets};
  return t;
}
const TIdentTable& CursorIdents() {
  static const TIdentTable t{kCursors};
  return t;
}
const TIdentTable& FontPitchIdents() {
  static const TIdentTable t{kPitches};
  return t;
}
const TIdentTable& FontQualityIdents() {
  static const TIdentTable t{kQualities};
  return t;
}
// TReader::ReadSet skips names its table lacks, so renaming an entry would silently drop that
// style from streams already written.
const TIdentTable& FontStyleIdents() {
  static const TIdentTable t{kFontStyles};
  return t;
}

} // namespace qzr
