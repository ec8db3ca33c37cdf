// The style sheet of a document and everything it holds: text styles, paragraph styles with their
// borders, backgrounds and tab stops, list styles with their levels, and style templates. Items refer to
// text, paragraph and list styles by index; the sheet answers the container through IZVStyleSheet.
//
// Notes on the design:
//  1. Every style index outside its collection answers the collection's fallback style (white on red text,
//     a red-bordered paragraph), made on first use and kept until the collection goes; nothing fails.
//  2. Every length (TZVStyleLength) is in the sheet's Units; conversions go through the sheet and round
//     half to even, and a non-zero length never becomes 0 pixels (the +-1 rule). Results that leave 32
//     bits saturate instead of wrapping.
//  3. The published properties of every class are its stream keys; the property tables below give each
//     its default and stored rule. The custom sets ("ModifiedProps", "ValidParaProps", "ValidTextProps")
//     that arrive in another value form raise EZevoVeveError and are skipped whole by the reader.
//  4. Tab stops are in ascending order of Position after every change made through the setter, Assign,
//     unit conversion, INI loading or a stream read (which sorts once, at the end of the collection).
//  5. Style-template walks (parents, ids, next links) visit each template at most once, so that a stored
//     cycle or a wrong kind never loops; template ids come from one seedable generator.
//
// The implementation is split by class family: ZVStyle.cpp (units, sheet, shared routines),
// ZVStyleText.cpp, ZVStylePara.cpp (with borders, backgrounds and tabs), ZVStyleList.cpp,
// ZVStyleTemplates.cpp and ZVStyleWriters.cpp (CSS, RTF and DocX output).
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "document/base/ZVClasses.h"
#include "document/base/ZVErrors.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVStyleSheet.h"
#include "document/base/ZVUni.h"
#include "platform/ComponentStream.h"
#include "platform/IniFiles.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qzr {

class TZVStyle;
class TCustomZVData;
class TCustomZVInfos;
class TZVStyleTemplate;
class TZVStyleTemplateCollection;

using TZVStyleLength = int32_t;
using TZVStyleTemplateId = int32_t;

inline constexpr uint64_t PropBit(int n) { return uint64_t{1} << n; }

// Accessors of the property tables: a data member of a base class read and written as an ordinal or a
// string, so that classes with a different table (the template parts) can publish inherited fields.
namespace zvdetail {
template <class T, class B, class M>
auto OrdGet(M B::*f) {
  return [f](const T& o) -> int64_t { return static_cast<int64_t>(o.*f); };
}
template <class T, class B, class M>
auto OrdSet(M B::*f) {
  return [f](T& o, int64_t v) { o.*f = static_cast<M>(v); };
}
template <class T, class B>
auto StrGet(UnicodeString B::*f) {
  return [f](const T& o) -> UnicodeString { return o.*f; };
}
template <class T, class B>
auto StrSet(UnicodeString B::*f) {
  return [f](T& o, const UnicodeString& v) { o.*f = v; };
}
// The four base properties that a template part hides: never written, and a stream that sets them fails.
template <class T, class Builder>
Builder& HiddenBaseProps(Builder& b) {
  auto refuse = [](T&, int64_t) { throw EZevoVeveError(u"This property is not valid here"); };
  auto zero = [](const T&) { return int64_t{0}; };
  auto never = [](const T&) { return false; };
  return b.Integer("StyleTemplateId", zero, refuse, {.Stored = never})
      .Integer("StyleName", zero, refuse, {.Stored = never})
      .Integer("Standard", zero, refuse, {.Stored = never})
      .Integer("BaseStyleNo", zero, refuse, {.Stored = never});
}
} // namespace zvdetail

// ----- Property sets ---------------------------------------------------------------------------------------
enum TZVFontInfoProperty : uint8_t {
  zvfiFontName, zvfiSize, zvfiCharset, zvfiUnicode, zvfiBold, zvfiItalic, zvfiUnderline, zvfiStrikeout,
  zvfiOverline, zvfiAllCaps, zvfiSubSuperScriptType, zvfiVShift, zvfiColor, zvfiBackColor, zvfiJump,
  zvfiHoverBackColor, zvfiHoverColor, zvfiHoverUnderline, zvfiJumpCursor, zvfiNextStyleNo, zvfiProtection,
  zvfiCharScale, zvfiBaseStyleNo, zvfiBiDiMode, zvfiCharSpacing, zvfiHTMLCode, zvfiRTFCode, zvfiHidden,
  zvfiUnderlineType, zvfiUnderlineColor, zvfiHoverUnderlineColor, zvfiCustom, zvfiCustom2, zvfiCustom3,
  zvfiCustom4, zvfiCustom5
};
using TZVFontInfoProperties = uint64_t; // bit n = member n (36 members)
inline constexpr TZVFontInfoProperties AllTextProperties = PropBit(36) - 1;

enum TZVParaInfoProperty : uint8_t {
  zvpiFirstIndent, zvpiLeftIndent, zvpiRightIndent, zvpiSpaceBefore, zvpiSpaceAfter, zvpiAlignment,
  zvpiNextParaNo, zvpiDefStyleNo, zvpiLineSpacing, zvpiLineSpacingType, zvpiBackground_Color,
  zvpiBackground_BO_Left, zvpiBackground_BO_Top, zvpiBackground_BO_Right, zvpiBackground_BO_Bottom,
  zvpiBorder_Color, zvpiBorder_Style, zvpiBorder_Width, zvpiBorder_InternalWidth, zvpiBorder_BO_Left,
  zvpiBorder_BO_Top, zvpiBorder_BO_Right, zvpiBorder_BO_Bottom, zvpiBorder_Vis_Left, zvpiBorder_Vis_Top,
  zvpiBorder_Vis_Right, zvpiBorder_Vis_Bottom, zvpiNoWrap, zvpiReadOnly, zvpiStyleProtect,
  zvpiDoNotWantReturns, zvpiKeepLinesTogether, zvpiKeepWithNext, zvpiTabs, zvpiBiDiMode, zvpiOutlineLevel,
  zvpiCustom, zvpiCustom2, zvpiCustom3, zvpiCustom4, zvpiCustom5
};
using TZVParaInfoProperties = uint64_t; // bit n = member n (41 members)
inline constexpr TZVParaInfoProperties AllParagraphProperties = PropBit(41) - 1;

const TIdentTable& FontInfoPropertyIdents(); // "zvfiFontName" ...
const TIdentTable& ParaInfoPropertyIdents(); // "zvpiFirstIndent" ...
const TIdentTable& BiDiModeIdents();
// Reads a property set written as the stream's set value; any other value form is skipped and raises
// EZevoVeveError "Invalid value of property %s" with propertyName.
uint64_t ReadPropertySet(TReader& r, const TIdentTable& members, std::u16string_view propertyName);

// ----- Enumerations and small sets ---------------------------------------------------------------------------
enum TZVBiDiMode : uint8_t { zvbdUnspecified, zvbdLeftToRight, zvbdRightToLeft };
enum TZVSubSuperScriptType : uint8_t { zvsssNormal, zvsssSubscript, zvsssSuperScript };
enum TZVUnderlineType : uint8_t {
  zvutNormal, zvutThick, zvutDouble, zvutDotted, zvutThickDotted, zvutDashed, zvutThickDashed, zvutLongDashed,
  zvutThickLongDashed, zvutDashDotted, zvutThickDashDotted, zvutDashDotDotted, zvutThickDashDotDotted
};
inline constexpr uint8_t zvheUnderline = 0x01; // TZVHoverEffects
inline constexpr uint8_t zvfsOverline = 0x01;  // TZVFontStyles
inline constexpr uint8_t zvfsAllCaps = 0x02;
// TZVProtectOptions, bits 0 to 12.
inline constexpr uint16_t zvprStyleProtect = 1u << 0, zvprStyleSplitProtect = 1u << 1, zvprModifyProtect = 1u << 2,
                          zvprDeleteProtect = 1u << 3, zvprConcateProtect = 1u << 4, zvprZVFInsertProtect = 1u << 5,
                          zvprDoNotAutoSwitch = 1u << 6, zvprParaStartProtect = 1u << 7, zvprSticking = 1u << 8,
                          zvprSticking2 = 1u << 9, zvprSticking3 = 1u << 10, zvprStickToTop = 1u << 11,
                          zvprStickToBottom = 1u << 12;
// TZVTextOptions.
inline constexpr uint8_t zvteoHTMLCode = 0x01, zvteoRTFCode = 0x02, zvteoHidden = 0x04;

enum TZVAlignment : uint8_t { zvaLeft, zvaRight, zvaCenter, zvaJustify };
enum TZVLineSpacingType : uint8_t { zvlsPercent, zvlsSpaceBetween, zvlsLineHeightAtLeast, zvlsLineHeightExact };
// TZVParaOptions.
inline constexpr uint8_t zvpaoNoWrap = 1u << 0, zvpaoReadOnly = 1u << 1, zvpaoStyleProtect = 1u << 2,
                         zvpaoDoNotWantReturns = 1u << 3, zvpaoKeepLinesTogether = 1u << 4,
                         zvpaoKeepWithNext = 1u << 5, zvpaoWidowOrphanControl = 1u << 6;
enum TZVBorderStyle : uint8_t { zvbNone, zvbSingle, zvbDouble, zvbTriple, zvbThickInside, zvbThickOutside };
enum TZVTabAlign : uint8_t { zvtaLeft, zvtaRight, zvtaCenter };

enum TZVListType : uint8_t {
  zvlstBullet, zvlstPicture, zvlstImageList, zvlstDecimal, zvlstLowerAlpha, zvlstUpperAlpha, zvlstLowerRoman,
  zvlstUpperRoman, zvlstImageListCounter, zvlstUnicodeBullet
};
enum TZVMarkerAlignment : uint8_t { zvmaLeft, zvmaRight, zvmaCenter };
inline constexpr uint8_t zvloContinuous = 0x01, zvloLevelReset = 0x02, zvloLegalStyleNumbering = 0x04;

enum TZVStyleTemplateKind : uint8_t { zvstkParaText, zvstkPara, zvstkText };


inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
inline constexpr int32_t crJump = 101;

// Module-level switches, fixed for this system.
inline constexpr bool MergeClearsStandard = true;
inline constexpr bool CompareStyleNames = false;
inline constexpr bool KeepNumberedListsApart = false;

// ----- Rounding and ids --------------------------------------------------------------------------------------
// Half to even; outside 32 bits the result saturates.
int32_t RoundToInt32(long double v);
// What an RTF run holds: text of the Latin half only, or Arabic, Hebrew or Thai text read left to right or
// right to left, which takes its formatting from the complex-script half as well.
enum TZVRTFRunScript : uint8_t { zvrsLatin, zvrsComplexLeftToRight, zvrsComplexRightToLeft };
// A font of a double-byte page (Japanese, Chinese, Korean): the writers put it in the East Asian font slot.
bool IsEastAsianCharset(uint8_t charset);
inline int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// The one generator of list and template ids: Random(0x7FFFFFFF) gives 0..2147483646.
int32_t ZVStyleRandom(int32_t range);
void SetZVStyleRandomSeed(uint32_t seed);

// Text measuring (TextMeasurementFactor and TextMeasurementResolution live in ZVUni.h): measures are
// scaled back by the factor.
int32_t ScaleDownByTextFactor(int32_t value, bool flag);
int32_t ScaleUpByTextFactor(int32_t value, bool flag);
bool SameRect(const TZVRect& a, const TZVRect& b);

// The sheet whose conversions stand for styles that belong to none: pixels at the default resolution.
const TZVStyle& DefaultPixelSheet();

// ----- Painting of text styles ------------------------------------------------------------------------------
// The system font description that MakeLogFont answers: a negative Height is the character height in
// pixels; Weight 400 or 700.
struct TZVLogFont {
  int Height = 0;
  int Width = 0;
  int Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t Charset = 1;
  uint8_t Quality = 0;
  UnicodeString FaceName;
  bool operator==(const TZVLogFont&) const = default;
};
// The canvas font for a description at the canvas's resolution, in the colour given.
TZVFont CanvasFontOf(const TZVLogFont& logFont, int pixelsPerInch, TColor color);
// Windows' MulDiv: a × b / c rounded half away from zero, computed wide; -1 for c = 0 or a result
// outside 32 bits.
int32_t ZVMulDiv(int32_t a, int32_t b, int32_t c);

struct TZVApplyStyleArgs {
  TZVBiDiMode DefaultBiDi = zvbdUnspecified;
  bool Measuring = false;
  bool KeepScriptSize = false;
  int ScriptHeight = 0; // pixels; 0: SubSuperScriptHeight
  bool ApplyQuality = false;
  bool UseCollectionResolution = false;
};

struct TZVDrawStyleTextArgs {
  int SpaceBefore = 0; // the text starts this far right of Left
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  uint16_t DrawState = 0;          // zvts* bits
  bool Printing = false;
  TZVColorMode ColorMode = zvcmColor;
  bool FillWidth = false;          // spread the characters over Width - SpaceBefore
  TZVCanvas* MeasuringCanvas = nullptr; // measures are scaled back by TextMeasurementFactor
};

// The special characters whose marks are drawn while special characters are shown: bit 0 blanks, bit 1
// no-break spaces (bits 0 to 6 at start-up).
extern uint8_t ZVShownSpecialCharacters;
// 1 up to size 22, else (size - 23) div 15 + 2.
int64_t UnderlineWidth(int64_t size);
// A horizontal line of the given thickness from x1 to x2 (x2 excluded) at y: solid for kind 0 and 1,
// else the pattern kind (2 dotted, 3 dashed, 4 dash-dot, 5 dash-dot-dot) repeating every `length` pixels.
void DrawPatternedLine(TZVCanvas& canvas, TColor color, int kind, int length, int x1, int x2, int y, int thickness);

// ----- The screen's cursor table ------------------------------------------------------------------------------
// Every sheet registers its cursors: 101 the system's hand (or the resource "ZV_JUMP_CURSOR" on a system
// without one), 106 "ZV_FLIPARROW_CURSOR", 107 "ZV_LAYINGIBEAM_CURSOR". The view turns an entry into its
// platform cursor; an empty resource name stands for the system hand.
inline constexpr int32_t crLineSelect = 106;
inline constexpr int32_t crLayingIBeam = 107;
extern bool ZVSystemHasHandCursor; // the platform view clears it where the system has no hand cursor
void RegisterZVCursors();
// The entry of a cursor number: False when none is registered.
bool ZVCursorResource(int32_t number, UnicodeString& resource);

// ----- The sheet's graphic interface -----------------------------------------------------------------------
// The canvas through which a sheet and its items measure and draw when no other is given (the screen's);
// the platform view installs the factory. Without it a sheet has none.
using TZVGraphicInterfaceFactory = std::function<std::unique_ptr<TZVCanvas>()>;
extern TZVGraphicInterfaceFactory ZVGraphicInterfaceFactory;

// ----- Shared INI routines ----------------------------------------------------------------------------------
UnicodeString IniKey(std::u16string_view keyFormat, std::u16string_view key); // Format(keyFormat, [key])
void WriteIntIfNotDefault(TMemIniFile& ini, std::u16string_view section, std::u16string_view key, int32_t def,
                          int32_t value);
void WriteBoolIfNotDefault(TMemIniFile& ini, std::u16string_view section, std::u16string_view key, bool def,
                           bool value);
bool ReadIniBool(const TMemIniFile& ini, std::u16string_view section, std::u16string_view key, bool def);
void WriteLongIniString(TMemIniFile& ini, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value);
UnicodeString ReadLongIniString(const TMemIniFile& ini, std::u16string_view section, std::u16string_view key);
UnicodeString FontStyleToLetters(uint8_t style);
uint8_t LettersToFontStyle(std::u16string_view text);

// Lines of the CSS writers: the bytes, and CR LF when newline.
void StyleWriteStringToStream(TStream& stream, std::string_view s);
void StyleWriteLineToStream(TStream& stream, std::string_view s);
void StyleWriteTextToStream(TStream& stream, std::string_view s, bool newline);

// ----- Style base ------------------------------------------------------------------------------------------------
class TCustomZVInfo : public TCollectionItem {
public:
  explicit TCustomZVInfo(TCollection* collection);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  int32_t BaseStyleNo = -1;
  UnicodeString StyleName;
  bool Standard = true;

  UnicodeString GetDisplayName() const { return StyleName; }
  // The sheet of the owning collection; nil without one (fallback styles answer the sheet they were made for).
  virtual TZVStyle* GetZVStyle() const;
  virtual bool IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const { return false; }
  // Called on an incoming style with an existing one; mapping maps incoming indexes to existing ones.
  virtual bool IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList& mapping) const { return false; }
  virtual int32_t SimilarityValue(const TCustomZVInfo& other) const { return 0; }
  virtual void Reset() { BaseStyleNo = -1; }
  virtual void ConvertToDifferentUnits(TZVStyleUnits units) = 0;
  void Assign(const TPersistent& source) override;

  void LoadBaseFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat,
                       std::u16string_view defaultName);
  void SaveBaseToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;

  // LengthToDifferentUnits of the style's sheet, or the class form without one.
  TZVStyleLength ConvertLength(TZVStyleLength v, TZVStyleUnits units) const;
  // 15 for a twips sheet, 1 otherwise: the divisor of length weights in the similarity scores.
  int32_t UnitsDivisor() const;
};

class TCustomFontOrParaZVInfo : public TCustomZVInfo {
public:
  explicit TCustomFontOrParaZVInfo(TCollection* collection) : TCustomZVInfo(collection) {}
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVStyleTemplateId StyleTemplateId = -1;
  void Assign(const TPersistent& source) override;
  bool TemplateIdsOmitted() const; // the sheet's template-id omission flag
  void LoadBaseFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat,
                       std::u16string_view defaultName);
  void SaveBaseToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;
};

// ----- Collections -------------------------------------------------------------------------------------------
class TCustomZVInfos : public TCollection {
public:
  explicit TCustomZVInfos(TZVStyle* sheet);
  TZVStyle* Sheet() const { return FSheet; }
  TCustomZVInfo* Style(int index) const { return static_cast<TCustomZVInfo*>(GetItem(index)); }
  void Assign(const TPersistent& source) override;
  std::vector<UnicodeString> StyleNames() const; // AssignTo a string list

  // Mode 0 equal else append, 1 most similar, 2 append all. mapping receives one target per source style;
  // onAdded (may be empty) hears of every appended style with its index.
  void MergeStyles(const TCustomZVInfos& source, int mode, TZVIntegerList& mapping,
                   const TZVIntegerList* textMapping,
                   const std::function<void(TCustomZVInfo& style, int index)>& onAdded = {});
  // The same, telling document (may be nil) of every appended style (ReportStyleAdded), as the ZVF reader
  // does when it inserts style blocks into the document's sheet.
  void MergeStyles(const TCustomZVInfos& source, int mode, TZVIntegerList& mapping,
                   const TZVIntegerList* textMapping, TCustomZVData* document);
  void ConvertUnits(TZVStyleUnits units);
  int FindEqualStyle(int index) const;

protected:
  virtual bool IsListCollection() const { return false; }

private:
  TZVStyle* FSheet; // not owned; nil for a free-standing collection
};

// ----- Rectangles, borders, backgrounds ------------------------------------------------------------------------
// Four lengths (the offsets of borders and backgrounds). Named apart from the canvas's TZVRect.
class TZVStyleRect : public TPersistent {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVStyleLength Left = 0, Right = 0, Top = 0, Bottom = 0;
  void Assign(const TPersistent& source) override;
  void AssignAll(TZVStyleLength v) { Left = Right = Top = Bottom = v; }
  void AssignSelected(const TZVStyleRect& source, bool left, bool top, bool right, bool bottom);
  void SetValues(TZVStyleLength left, TZVStyleLength top, TZVStyleLength right, TZVStyleLength bottom);
  bool SameAs(const TZVStyleRect& o) const { return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom; }
  bool IsAllEqual(TZVStyleLength v) const { return Left == v && Top == v && Right == v && Bottom == v; }
  bool IsEqualMasked(const TZVStyleRect& o, bool ignoreLeft, bool ignoreTop, bool ignoreRight, bool ignoreBottom) const;
  TZVRect ToRect() const { return TZVRect{Left, Top, Right, Bottom}; }
  void RaiseRect(TZVRect& r) const;
  void InflateRect(TZVRect& r, const TZVStyle& sheet) const;
  void InflateRectDevice(TZVRect& r, const TZVStyle& sheet, const TZVScreenAndDevice* sad) const;
  int32_t SimilarityValue(const TZVStyleRect& o, int32_t weight, int32_t divisor) const;
  void ConvertToDifferentUnits(const TCustomZVInfo& owner, TZVStyleUnits units);
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, bool saveLeft, bool saveTop, bool saveRight,
                 bool saveBottom, std::u16string_view keyFormat) const;
};

class TZVBooleanRect : public TPersistent {
public:
  explicit TZVBooleanRect(bool value = true) { AssignAll(value); }
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  bool Left = true, Right = true, Top = true, Bottom = true;
  void Assign(const TPersistent& source) override;
  void AssignAll(bool v) { Left = Right = Top = Bottom = v; }
  void SetValues(bool left, bool top, bool right, bool bottom);
  void AssignSelected(const TZVBooleanRect& source, bool left, bool top, bool right, bool bottom);
  bool IsEqual(const TZVBooleanRect& o) const { return IsEqualValues(o.Left, o.Top, o.Right, o.Bottom); }
  bool IsEqualValues(bool left, bool top, bool right, bool bottom) const {
    return Left == left && Top == top && Right == right && Bottom == bottom;
  }
  bool IsAllEqual(bool v) const { return IsEqualValues(v, v, v, v); }
  bool IsEqualMasked(const TZVBooleanRect& o, bool ignoreLeft, bool ignoreTop, bool ignoreRight, bool ignoreBottom) const;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, bool saveLeft, bool saveTop, bool saveRight,
                 bool saveBottom, std::u16string_view keyFormat) const;
};

class TZVBorder : public TPersistent {
public:
  TZVBorder();
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVStyleLength Width = 1;
  TZVStyleLength InternalWidth = 1;
  TColor Color = clWindowText;
  TZVBorderStyle Style = zvbNone;
  TZVBooleanRect* VisibleBorders() const { return FVisibleBorders.get(); }
  TZVStyleRect* BorderOffsets() const { return FBorderOffsets.get(); }

  void Reset();
  void Assign(const TPersistent& source) override;
  int32_t DrawnWidth() const; // in the sheet's units, saturated
  bool IsEqual(const TZVBorder& o) const;
  bool IsEqualMasked(const TZVBorder& o, TZVParaInfoProperties ignore) const;
  void AssignSelected(const TZVBorder& source, TZVParaInfoProperties props);
  int32_t SimilarityValue(const TZVBorder& o, int32_t u) const;
  void ConvertToDifferentUnits(const TCustomZVInfo& owner, TZVStyleUnits units);
  bool SideShown(int side) const; // 0 left, 1 top, 2 right, 3 bottom
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties props,
                 std::u16string_view keyFormat) const;
  void Draw(const TZVRect& rect, TZVCanvas& canvas, const TZVStyle& sheet) const;
  void DrawDevice(const TZVRect& rect, TZVCanvas& canvas, TZVColorMode colorMode, const TZVScreenAndDevice* sad,
                  const TZVStyle& sheet) const;

private:
  std::unique_ptr<TZVBooleanRect> FVisibleBorders; // owned
  std::unique_ptr<TZVStyleRect> FBorderOffsets;    // owned
};

class TZVBackgroundRect : public TPersistent {
public:
  TZVBackgroundRect();
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TColor Color = clNone;
  TZVStyleRect* BorderOffsets() const { return FBorderOffsets.get(); }
  void Reset();
  void Assign(const TPersistent& source) override;
  void PrepareRect(TZVRect& r, const TZVStyle& sheet) const { FBorderOffsets->InflateRect(r, sheet); }
  void PrepareRectDevice(TZVRect& r, const TZVStyle& sheet, const TZVScreenAndDevice* sad) const {
    FBorderOffsets->InflateRectDevice(r, sheet, sad);
  }
  void Draw(const TZVRect& rect, TZVCanvas& canvas, TZVColorMode colorMode) const;
  bool IsEqual(const TZVBackgroundRect& o) const { return Color == o.Color && FBorderOffsets->SameAs(*o.FBorderOffsets); }
  bool IsEqualMasked(const TZVBackgroundRect& o, TZVParaInfoProperties ignore) const;
  void AssignSelected(const TZVBackgroundRect& source, TZVParaInfoProperties props);
  int32_t SimilarityValue(const TZVBackgroundRect& o, int32_t divisor) const;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties props,
                 std::u16string_view keyFormat) const;

private:
  std::unique_ptr<TZVStyleRect> FBorderOffsets; // owned
};

// ----- Tab stops -----------------------------------------------------------------------------------------------
class TZVTabInfos;

class TZVTabInfo : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVTabAlign Align = zvtaLeft;
  UnicodeString Leader;
  TZVStyleLength Position() const { return FPosition; }
  void SetPosition(TZVStyleLength value); // keeps the collection sorted
  void Assign(const TPersistent& source) override;
  UnicodeString GetDisplayName() const;
  bool IsEqual(const TZVTabInfo& o) const { return FPosition == o.FPosition && Align == o.Align && Leader == o.Leader; }
  int32_t SimilarityValue(const TZVTabInfo& o, int32_t u) const;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;

private:
  friend class TZVTabInfos;
  TZVStyleLength FPosition = 0;
};

class TZVTabInfos : public TCollection {
public:
  explicit TZVTabInfos(TPersistent* owner) : TCollection(owner) {}
  TZVTabInfo* Tab(int index) const { return static_cast<TZVTabInfo*>(GetItem(index)); }
  TZVTabInfo* AddTab() { return static_cast<TZVTabInfo*>(Add()); }
  void Assign(const TPersistent& source) override;
  void SortTabs();
  bool IsEqual(const TZVTabInfos& o) const;
  int Find(TZVStyleLength position) const;
  void IntersectWith(const TZVTabInfos& o);
  void AddFrom(const TZVTabInfos& o);
  void DeleteList(const TZVIntegerList& positions);
  int32_t SimilarityValue(const TZVTabInfos& o, int32_t u) const;
  void ConvertToDifferentUnits(const TCustomZVInfo& owner, TZVStyleUnits units);
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;

protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TZVTabInfo>(this); }
  void Updated() override { SortTabs(); }
};

// ----- Text styles -----------------------------------------------------------------------------------------------
class TCustomZVFontInfo : public TCustomFontOrParaZVInfo {
public:
  explicit TCustomZVFontInfo(TCollection* collection);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  uint8_t Charset = 1;
  UnicodeString FontName = u"Arial";
  int32_t Size = 10;
  uint8_t Style = 0;   // fsBold, fsItalic, fsUnderline, fsStrikeOut
  int32_t VShift = 0;  // percent of the size, positive up
  TColor Color = clWindowText;
  TColor BackColor = clNone;
  TColor HoverBackColor = clNone;
  TColor HoverColor = clNone;
  uint8_t HoverEffects = 0; // zvheUnderline
  uint8_t StyleEx = 0;      // zvfsOverline, zvfsAllCaps
  int32_t JumpCursor = crJump;
  int32_t CharScale = 100;
  TZVStyleLength CharSpacing = 0;
  TZVBiDiMode BiDiMode = zvbdUnspecified;
  TZVSubSuperScriptType SubSuperScriptType = zvsssNormal;
  uint16_t Protection = 0; // zvpr*
  uint8_t Options = 0;     // zvteo*
  TZVUnderlineType UnderlineType = zvutNormal;
  TColor UnderlineColor = clNone;
  TColor HoverUnderlineColor = clNone;
  TZVStyleTemplateId ParaStyleTemplateId = -1;

  void Assign(const TPersistent& source) override;
  void AssignSelected(const TCustomZVFontInfo& source, TZVFontInfoProperties props);
  void Reset() override;
  void ConvertToDifferentUnits(TZVStyleUnits units) override;
  bool IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const override;
  virtual bool IsEqualMasked(const TCustomZVFontInfo& other, TZVFontInfoProperties ignore) const;
  int32_t SimilarityValue(const TCustomZVInfo& other) const override;
  virtual TZVFontInfoProperties DiffProperties(const TCustomZVFontInfo& other, TZVFontInfoProperties mask) const;
  virtual TZVFontInfoProperties NonDefaultProperties(TZVFontInfoProperties mask) const;

  // Writers (ZVStyleWriters.cpp).
  void WriteCssProps(TStream& stream, const TCustomZVFontInfo* base, bool isLink, bool utf8, bool multiline) const;
  // font: the font's number in the RTF font table, -1 to write none. script: a run of Arabic, Hebrew or
  // Thai text also gets the words of the complex-script half, in the order of its direction.
  void WriteRtfCodes(TStream& stream, TCustomZVRTFTables& tables, const TZVStyle* sheet, bool defaultSize,
                     int font = -1, TZVRTFRunScript script = zvrsLatin) const;
  AnsiString WriteDocxRunProps(TZVFontInfoProperties props) const;
  AnsiString TextDecorationValue(bool hover) const;
  AnsiString UnderlineBorderValue(bool hover) const;
  AnsiString VerticalAlignValue() const;

  // INI form.
  virtual void SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVFontInfoProperties props,
                         std::u16string_view keyFormat) const;
  virtual void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, int32_t defaultJumpCursor,
                           bool defaultJump, std::u16string_view keyFormat);

  // Painting.
  TZVFont MakeFont() const; // the canvas font of the style (size in twips)
  // The system font description of the style; the resolution is TextMeasurementResolution when measuring,
  // else the collection's override when asked and set, else the canvas's. ownUnderline leaves out the
  // underline that the caller draws itself.
  TZVLogFont MakeLogFont(const TZVCanvas& canvas, bool measuring, bool applyQuality, bool useCollectionResolution,
                         bool ownUnderline = false) const;
  // True when the style's underline is not the font's plain one: a pattern, a thickness, a colour.
  bool DrawsOwnUnderline() const;
  // Assigning from a canvas font takes its name, size (to whole points), colour, style and character set only.
  void AssignFont(const TZVFont& font);
  // Gives the canvas the style's font; sub- and superscript text gets its script height (scriptHeight in
  // pixels when above 0, else SubSuperScriptHeight) unless keepScriptSize.
  void Apply(TZVCanvas& canvas, bool keepScriptSize = false, int scriptHeight = 0) const;
  // The whole form: font (with the collection's resolution, quality, character scale), script height,
  // then direction and character spacing.
  void Apply(TZVCanvas& canvas, const TZVApplyStyleArgs& args) const;
  // The script height in pixels of the canvas's font: 0 for normal text; the outline metrics' script size,
  // at least a third of the font's height; without outline metrics two thirds of the height.
  int SubSuperScriptHeight(TZVCanvas& canvas) const;
  void ApplyTextColor(TZVCanvas& canvas, const TZVStyle& sheet, TZVColorMode colorMode, bool printing,
                      uint16_t drawState) const;
  void ApplyBackColor(TZVCanvas& canvas, const TZVStyle& sheet, TZVColorMode colorMode, bool printing,
                      uint16_t drawState) const;
  TColor TextColorFor(const TZVStyle& sheet, TZVColorMode colorMode, bool printing, uint16_t drawState) const;
  TColor BackColorFor(const TZVStyle& sheet, TZVColorMode colorMode, bool printing, uint16_t drawState) const;
  TColor EffectiveHoverColor(const TZVStyle* sheet) const;

  // Streaming helpers shared by the text part of templates.
  static TCustomZVFontInfo* FromStream(TPersistent& o) { return static_cast<TCustomZVFontInfo*>(&o); }
};

class TFontInfo : public TCustomZVFontInfo {
public:
  explicit TFontInfo(TCollection* collection);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  int32_t NextStyleNo = -1;
  bool Unicode = true;
  bool Jump = false;
  TZVFontInfoProperties ModifiedProps = 0;

  void Assign(const TPersistent& source) override;
  void Reset() override;
  bool IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const override;
  bool IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList& mapping) const override;
  bool IsEqualMasked(const TCustomZVFontInfo& other, TZVFontInfoProperties ignore) const override;
  int32_t SimilarityValue(const TCustomZVInfo& other) const override;
  TZVFontInfoProperties DiffProperties(const TCustomZVFontInfo& other, TZVFontInfoProperties mask) const override;
  TZVFontInfoProperties NonDefaultProperties(TZVFontInfoProperties mask) const override;
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVFontInfoProperties props,
                 std::u16string_view keyFormat) const override;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, int32_t defaultJumpCursor, bool defaultJump,
                   std::u16string_view keyFormat) override;
  // Draws a run of the style's text (UTF-16; the raw form converts 8-bit text by Charset).
  virtual void DrawStyleText(std::u16string_view text, TZVCanvas& canvas, const TZVDrawStyleTextArgs& args) const;
  void DrawStyleTextRaw(std::string_view raw, TZVCanvas& canvas, const TZVDrawStyleTextArgs& args) const;
};

class TErrFontInfo : public TFontInfo {
public:
  explicit TErrFontInfo(TZVStyle* sheet) : TFontInfo(nullptr), FSheet(sheet) {}
  TZVStyle* GetZVStyle() const override { return FSheet; }

private:
  TZVStyle* FSheet; // not owned
};

class TFontInfos : public TCustomZVInfos {
public:
  explicit TFontInfos(TZVStyle* sheet) : TCustomZVInfos(sheet) {}
  ~TFontInfos() override;
  // The style, or the fallback style for an index outside the collection.
  TFontInfo* GetItem(int index) const;
  TFontInfo* operator[](int index) const { return GetItem(index); }
  TFontInfo* AddStyle() { return static_cast<TFontInfo*>(Add()); }
  TFontInfo* FallbackStyle() const;
  TFontInfo* ExistingFallback() const { return FInvalidItem.get(); }
  int FindSuchStyle(int baseIndex, const TCustomZVFontInfo& style, TZVFontInfoProperties props) const;
  int FindOrAddStyle(int baseIndex, const TCustomZVFontInfo& style, TZVFontInfoProperties props);
  int FindStyleWithCharset(int index, uint8_t charset) const;
  int PixelsPerInch = 0; // resolution override of font creation; 0 for none

protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TFontInfo>(this); }

private:
  mutable std::unique_ptr<TErrFontInfo> FInvalidItem; // the fallback style, made on first use
};

// ----- Paragraph styles --------------------------------------------------------------------------------------------
class TCustomZVParaInfo : public TCustomFontOrParaZVInfo {
public:
  explicit TCustomZVParaInfo(TCollection* collection);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TZVStyleLength FirstIndent = 0, LeftIndent = 0, RightIndent = 0;
  TZVAlignment Alignment = zvaLeft;
  int32_t LineSpacing = 100;
  TZVLineSpacingType LineSpacingType = zvlsPercent;
  uint8_t Options = 0; // zvpao*
  TZVBiDiMode BiDiMode = zvbdUnspecified;
  int32_t OutlineLevel = 0;

  TZVStyleLength SpaceBefore() const { return FSpaceBefore; }
  TZVStyleLength SpaceAfter() const { return FSpaceAfter; }
  void SetSpaceBefore(TZVStyleLength v) { FSpaceBefore = v < 0 ? 0 : v; }
  void SetSpaceAfter(TZVStyleLength v) { FSpaceAfter = v < 0 ? 0 : v; }
  TZVBorder* Border() const { return FBorder.get(); }
  TZVBackgroundRect* Background() const { return FBackground.get(); }
  TZVTabInfos* Tabs() const { return FTabs.get(); }

  void Assign(const TPersistent& source) override;
  void AssignSelected(const TCustomZVParaInfo& source, TZVParaInfoProperties props);
  void Reset() override;
  void ConvertToDifferentUnits(TZVStyleUnits units) override;
  bool IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const override;
  virtual bool IsEqualMasked(const TCustomZVParaInfo& other, TZVParaInfoProperties ignore) const;
  int32_t SimilarityValue(const TCustomZVInfo& other) const override;
  TZVParaInfoProperties DiffProperties(const TCustomZVParaInfo& other, TZVParaInfoProperties mask) const;
  TZVParaInfoProperties NonDefaultProperties(TZVParaInfoProperties mask) const;
  bool HasLineSpacing() const;
  bool IsOutlineUpTo(int level) const { return OutlineLevel >= 1 && OutlineLevel <= level; }

  // Writers (ZVStyleWriters.cpp).
  void WriteRtfCodes(TStream& stream, TCustomZVRTFTables& tables, const TZVStyle& sheet,
                     std::string_view indentWords, TZVStyleLength textStart) const;
  // documentRightToLeft: the document reads right to left, so that a paragraph without a direction of its
  // own does too.
  AnsiString WriteDocxParaProps(const TZVStyle& sheet, TZVStyleLength textStart, TZVParaInfoProperties props,
                                const TZVTabInfos* inheritedTabs, bool documentRightToLeft = false) const;
  void WriteCssProps(TStream& stream, const TCustomZVParaInfo* base, bool listItem, bool skipLeftAlignment,
                     bool onePerLine) const;

  virtual void SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties props,
                         std::u16string_view keyFormat) const;
  virtual void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);

private:
  TZVStyleLength FSpaceBefore = 0, FSpaceAfter = 0;
  std::unique_ptr<TZVBorder> FBorder;             // owned
  std::unique_ptr<TZVBackgroundRect> FBackground; // owned
  std::unique_ptr<TZVTabInfos> FTabs;             // owned
};

class TParaInfo : public TCustomZVParaInfo {
public:
  explicit TParaInfo(TCollection* collection) : TCustomZVParaInfo(collection) {}
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  int32_t NextParaNo = -1;
  int32_t DefStyleNo = -1;
  TZVParaInfoProperties ModifiedProps = 0;

  void Assign(const TPersistent& source) override;
  void Reset() override;
  bool IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const override;
  bool IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList& mapping) const override;
  bool IsEqualMasked(const TCustomZVParaInfo& other, TZVParaInfoProperties ignore) const override;
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties props,
                 std::u16string_view keyFormat) const override;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) override;
};

class TErrParaInfo : public TParaInfo {
public:
  explicit TErrParaInfo(TZVStyle* sheet) : TParaInfo(nullptr), FSheet(sheet) {}
  TZVStyle* GetZVStyle() const override { return FSheet; }

private:
  TZVStyle* FSheet; // not owned
};

class TParaInfos : public TCustomZVInfos {
public:
  explicit TParaInfos(TZVStyle* sheet) : TCustomZVInfos(sheet) {}
  ~TParaInfos() override;
  TParaInfo* GetItem(int index) const;
  TParaInfo* operator[](int index) const { return GetItem(index); }
  TParaInfo* AddStyle() { return static_cast<TParaInfo*>(Add()); }
  TParaInfo* FallbackStyle() const;
  TParaInfo* ExistingFallback() const { return FInvalidItem.get(); }
  int FindEqualStyle(int preferred, const TCustomZVParaInfo& style, TZVParaInfoProperties props) const;
  int FindOrAdd(int preferred, const TCustomZVParaInfo& style, TZVParaInfoProperties props);

protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TParaInfo>(this); }

private:
  mutable std::unique_ptr<TErrParaInfo> FInvalidItem; // the fallback style, made on first use
};

// ----- List styles -------------------------------------------------------------------------------------------------
// The font of a level's marker: a new one is "Arial", 8 pt.
class TZVMarkerFont : public TPersistent {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  uint8_t Charset = 1;
  TColor Color = clWindowText;
  int32_t Height = -11; // pixels at 96 dpi, negative for a character height; 8 pt
  UnicodeString Name = u"Arial";
  int32_t Orientation = 0;
  int32_t Pitch = 0;
  uint8_t Style = 0;
  int32_t Quality = 0;
  int32_t Size() const;
  void SetSize(int32_t points);
  bool IsDefault() const;
  bool SameAs(const TZVMarkerFont& o) const;
  void Assign(const TPersistent& source) override;
  TZVFontTagInfo TagInfo() const;
  UnicodeString ToText() const;                 // MarkerFontToText
  void FromText(std::u16string_view text);      // MarkerFontFromText
};

// The picture of a list level as the stream knows it: a nested object whose "Data" holds the graphic's
// class name (a short string) and the graphic's own bytes.
class TZVPicture : public TPersistent {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  std::unique_ptr<TGraphic> Graphic; // owned; nil for an empty picture
  void Assign(const TPersistent& source) override;
  static std::unique_ptr<TGraphic> CopyGraphic(const TGraphic& g); // nil when the copy cannot be made
};

class TZVListInfo;
class TZVListLevelCollection;

class TZVListLevel : public TCollectionItem {
public:
  explicit TZVListLevel(TCollection* collection) : TCollectionItem(collection) {}
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TZVListType ListType = zvlstBullet;
  int32_t StartFrom = 1;
  int32_t ImageListTag = 0; // the platform image list is not kept here: its tag, 0 for none
  int32_t ImageIndex = 0;
  UnicodeString FormatString = u"\u00B7";
  UnicodeString FormatStringW;
  TZVStyleLength LeftIndent = 0, FirstIndent = 10, MarkerIndent = 0;
  TZVMarkerAlignment MarkerAlignment = zvmaLeft;
  uint8_t Options = zvloContinuous | zvloLevelReset;

  TZVMarkerFont* Font();                      // made on first use
  TZVMarkerFont* ExistingFont() const { return FFont.get(); }
  void SetFont(const TZVMarkerFont* font);    // nil frees it
  TGraphic* Picture() const { return FPicture ? FPicture->Graphic.get() : nullptr; }
  TZVPicture* PictureObject();                // made on first use
  void SetPicture(const TGraphic* graphic);   // nil or empty frees it
  bool HasPicture() const { return Picture() && !Picture()->GetEmpty(); }

  void Assign(const TPersistent& source) override;
  UnicodeString GetDisplayName() const;
  bool SameAs(const TZVListLevel& o) const;
  int32_t SimilarityValue(const TZVListLevel& o) const;
  bool MarkerIsText() const { return ListType == zvlstBullet || (ListType >= 3 && ListType <= 7) || ListType == zvlstUnicodeBullet; }
  bool IsCounted() const { return ListType >= 3 && ListType <= 8; }
  bool HasNumberText() const { return ListType >= 3 && ListType <= 7; }
  bool IsDiscBullet();
  bool IsCircleBullet();
  bool IsSquareBullet();
  AnsiString GetIndentCss(const TZVStyle& sheet) const;
  AnsiString GetListCss(const TZVStyle& sheet);
  void WriteHtmlOpen(TStream& stream, bool useCss, const std::vector<AnsiString>* rules, TZVSaveOptions options,
                     const TZVStyle& sheet);
  void WriteHtmlClose(TStream& stream) const;
  void ConvertToDifferentUnits(TZVStyleUnits units, const TZVStyle* sheet);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);
  TZVListLevelCollection* Levels() const;

private:
  int BulletKind(); // 1 disc, 2 circle, 3 square, 0 none
  AnsiString ListStyleTypeText();
  std::unique_ptr<TZVMarkerFont> FFont; // owned, nil until first use
  std::unique_ptr<TZVPicture> FPicture; // owned, nil until first use
};

class TZVListLevelCollection : public TCollection {
public:
  explicit TZVListLevelCollection(TZVListInfo* owner);
  TZVListLevel* Level(int index) const { return static_cast<TZVListLevel*>(GetItem(index)); }
  TZVListLevel* AddLevel() { return static_cast<TZVListLevel*>(Add()); }
  TZVListInfo* List() const { return FList; }
  void Assign(const TPersistent& source) override;
  bool SameAs(const TZVListLevelCollection& o) const;

protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TZVListLevel>(this); }

private:
  TZVListInfo* FList; // not owned
};

class TZVListInfo : public TCustomZVInfo {
public:
  explicit TZVListInfo(TCollection* collection);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  bool OneLevelPreview = false;
  TZVListLevelCollection* Levels() const { return FLevels.get(); }
  int32_t ListId() const;          // drawn on first use
  int32_t StoredListId() const { return FListId; }
  void SetListId(int32_t id) { FListId = id; }

  void Assign(const TPersistent& source) override;
  bool IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const override;
  bool IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList& mapping) const override;
  int32_t SimilarityValue(const TCustomZVInfo& other) const override;
  void ConvertToDifferentUnits(TZVStyleUnits units) override;
  bool HasCountedLevel() const;
  bool AllLevelsCounted() const;
  bool HasNumberTextLevel() const;
  // Adds the rules of the levels to rules; with a stream writes the title before the first and each
  // new rule as it is added, counting with ruleNo.
  void WriteCss(TStream* stream, std::vector<AnsiString>& rules, std::string_view title, int& ruleNo,
                uint8_t cssOptions);
  virtual void SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;
  virtual void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);

private:
  std::unique_ptr<TZVListLevelCollection> FLevels; // owned
  mutable int32_t FListId = 0;                     // 0 until drawn
};

class TZVListInfos : public TCustomZVInfos {
public:
  explicit TZVListInfos(TZVStyle* sheet) : TCustomZVInfos(sheet) {}
  TZVListInfo* GetItem(int index) const { return static_cast<TZVListInfo*>(Style(index)); }
  TZVListInfo* AddStyle() { return static_cast<TZVListInfo*>(Add()); }
  bool AssignListIds = false; // copies keep the source's list id while set
  int FindOrAdd(const TZVListInfo& style, bool add);
  void WriteCss(TStream* stream, std::vector<AnsiString>& rules, std::string_view title, uint8_t cssOptions);

protected:
  bool IsListCollection() const override { return true; }
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TZVListInfo>(this); }
};

// ----- Style templates -------------------------------------------------------------------------------------------
class TZVSTFontInfo : public TCustomZVFontInfo {
public:
  using TCustomZVFontInfo::TCustomZVFontInfo;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVStyleTemplate* Owner = nullptr; // the template that holds this part
  TZVStyle* GetZVStyle() const override;
};

class TZVSTParaInfo : public TCustomZVParaInfo {
public:
  using TCustomZVParaInfo::TCustomZVParaInfo;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVStyleTemplate* Owner = nullptr;
  TZVStyle* GetZVStyle() const override;
};

// The list part of a template: created and freed with it, and nothing more.
class TZVSTListInfo : public TZVListInfo {
public:
  using TZVListInfo::TZVListInfo;
};

class TZVStyleTemplate : public TCollectionItem {
public:
  explicit TZVStyleTemplate(TCollection* collection);
  ~TZVStyleTemplate() override;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TZVSTFontInfo* TextStyle() const { return FTextStyle.get(); }
  TZVSTParaInfo* ParaStyle() const { return FParaStyle.get(); }
  TZVSTListInfo* ListStyle() const { return FListStyle.get(); }
  TZVFontInfoProperties ValidTextProperties = 0;
  TZVParaInfoProperties ValidParaProperties = 0;
  bool QuickAccess = true;

  const UnicodeString& Name() const { return FName; }
  void SetName(const UnicodeString& name);
  TZVStyleTemplateId Id() const; // drawn when not above 0
  TZVStyleTemplateId StoredId() const { return FId; }
  void SetStoredId(TZVStyleTemplateId id) { FId = id; }
  TZVStyleTemplateId ParentId() const { return FParentId; }
  void SetParentId(TZVStyleTemplateId value);
  TZVStyleTemplateId NextId() const { return FNextId; }
  void SetNextId(TZVStyleTemplateId value);
  TZVStyleTemplateKind Kind() const { return FKind; }
  void SetKind(TZVStyleTemplateKind kind);
  TZVStyleTemplate* Parent() const { return FParent; }
  TZVStyleTemplate* Next() const { return FNext; }
  const std::vector<TZVStyleTemplate*>& Children() const { return FChildren; }
  TZVStyleTemplateCollection* Templates() const;

  void Assign(const TPersistent& source) override;
  void AssignToTextStyle(TCustomZVFontInfo& style) const;
  void AssignToParaStyle(TCustomZVParaInfo& style) const { ApplyToParaInfo(this, style); }
  const TZVTabInfos* FindTabs() const;
  void ResolveLinks();
  static void ApplyToParaInfo(const TZVStyleTemplate* t, TCustomZVParaInfo& style);
  // The properties a style sets itself rather than takes from its templates (without a template: those that
  // differ from a new style), computed afresh; the Update forms store them as the style's ModifiedProps.
  static TZVParaInfoProperties ModifiedParaProps(const TZVStyleTemplate* t, const TParaInfo& style);
  static TZVFontInfoProperties ModifiedTextProps(const TZVStyleTemplate* a, const TFontInfo& style,
                                                 const TZVStyleTemplate* b);
  static void UpdateModifiedParaProps(const TZVStyleTemplate* t, TParaInfo& style);
  static void UpdateModifiedTextProps(const TZVStyleTemplate* a, TFontInfo& style, const TZVStyleTemplate* b);
  void SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat);

private:
  friend class TZVStyleTemplateCollection;
  void UpdateKindFromName();
  void RemoveChild(TZVStyleTemplate* child);
  void AddChild(TZVStyleTemplate* child);
  bool IsLive() const;

  std::unique_ptr<TZVSTFontInfo> FTextStyle; // owned
  std::unique_ptr<TZVSTParaInfo> FParaStyle; // owned
  std::unique_ptr<TZVSTListInfo> FListStyle; // owned, kept only
  UnicodeString FName;
  mutable TZVStyleTemplateId FId = 0; // 0 until drawn
  TZVStyleTemplateId FParentId = -1;
  TZVStyleTemplateId FNextId = -1;
  TZVStyleTemplateKind FKind = zvstkParaText;
  TZVStyleTemplate* FParent = nullptr;     // not owned
  TZVStyleTemplate* FNext = nullptr;       // not owned
  std::vector<TZVStyleTemplate*> FChildren; // not owned
};

// Fills a text style from a text template chain (a), then a paragraph template chain (b), then defaults.
void ApplyStyleTemplatesToFontInfo(const TZVStyleTemplate* a, TCustomZVFontInfo& style, const TZVStyleTemplate* b);

class TZVStyleTemplateCollection : public TCollection {
public:
  explicit TZVStyleTemplateCollection(TZVStyle* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  TZVStyle* OwnerSheet() const { return FOwner; }
  TZVStyleTemplate* Template(int index) const { return static_cast<TZVStyleTemplate*>(GetItem(index)); }
  TZVStyleTemplate* AddTemplate() { return static_cast<TZVStyleTemplate*>(Add()); }
  UnicodeString DefStyleName = u"Style %d";
  TZVStyleTemplate* NormalStyleTemplate() const { return FNormal; }

  int IndexOfId(TZVStyleTemplateId id) const;
  TZVStyleTemplate* FindById(TZVStyleTemplateId id) const;
  int IndexOfName(const UnicodeString& name) const;
  TZVStyleTemplate* FindByName(const UnicodeString& name) const;
  UnicodeString MakeUniqueName(const UnicodeString& name) const;
  UnicodeString MakeDefaultName(const TZVStyleTemplate* t);
  void AssignDefaultName(TZVStyleTemplate* t);
  void ResetNameCounter() { FNameCounter = 0; }
  void Assign(const TPersistent& source) override;
  void AssignTemplates(const TZVStyleTemplateCollection& source, bool copyIds);
  void AddMissingFrom(const TZVStyleTemplateCollection& source, TZVIntegerList* map);
  void ApplyToTextStyle(TCustomZVFontInfo& style) const;
  void ApplyToParaStyle(TCustomZVParaInfo& style) const;
  void ConvertToDifferentUnits(TZVStyleUnits units);
  void UpdateReferences();
  TZVIntegerList& ReservedIds();
  const TZVIntegerList* ExistingReservedIds() const { return FReservedIds.get(); }
  bool IsLive() const;
  bool Loading = false; // the collection is being read by a stream: links wait for UpdateReferences
  void SaveToIni(TMemIniFile& ini, std::u16string_view section) const;
  void LoadFromIni(const TMemIniFile& ini, std::u16string_view section);

protected:
  std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TZVStyleTemplate>(this); }
  void Updated() override; // a read finished: links are rebuilt

private:
  friend class TZVStyleTemplate;
  TZVStyle* FOwner; // not owned
  int32_t FNameCounter = 0;
  TZVStyleTemplate* FNormal = nullptr;         // not owned
  std::unique_ptr<TZVIntegerList> FReservedIds; // owned, made on first use
};

// ----- The style sheet ------------------------------------------------------------------------------------------
enum TZVSelectionMode : uint8_t { zvsmChar, zvsmWord, zvsmParagraph };
enum TZVSelectionStyle : uint8_t { zvssItems, zvssLines };
enum TZVTextBackgroundKind : uint8_t { zvtbkSimple, zvtbkItems, zvtbkLines };
enum TZVFieldHighlightType : uint8_t { zvfhNever, zvfhCurrent, zvfhAlways };
enum TZVLineWrapMode : uint8_t { zvWrapAnywhere, zvWrapSimple, zvWrapNormal };
enum TZVPageBreakType : uint8_t { zvpbSoftPageBreak, zvpbPageBreak };
enum TZVPenStyleProp : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

class TZVStyle : public TComponent, public IZVStyleSheet {
public:
  TZVStyle();
  ~TZVStyle() override;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  // --- published settings ---
  int32_t FSpacesInTab = 0;
  TZVStyleLength DefTabWidth = 48;
  int32_t FJumpCursor = crJump;
  int32_t LineSelectCursor = 106;
  bool FullRedraw = false;
  bool FUseSound = true;
  TColor Color = static_cast<TColor>(0xFF000005u);
  TColor HoverColor = clNone;
  TColor FCurrentItemColor = clNone;
  TColor FSelColor = static_cast<TColor>(0xFF00000Du);
  TColor SelTextColor = static_cast<TColor>(0xFF00000Eu);
  TColor FInactiveSelColor = static_cast<TColor>(0xFF00000Du);
  TColor InactiveSelTextColor = static_cast<TColor>(0xFF00000Eu);
  TColor CheckpointColor = 0x008000;
  TColor CheckpointEvColor = 0x00FF00;
  TColor PageBreakColor = static_cast<TColor>(0xFF000010u);
  TColor SoftPageBreakColor = static_cast<TColor>(0xFF00000Fu);
  TColor LiveSpellingColor = 0x0000FF;
  TColor FloatingLineColor = 0xBDA28A;
  TColor FSpecialCharactersColor = clNone;
  TColor GridColor = static_cast<TColor>(0xFF00000Fu);
  TColor GridReadOnlyColor = static_cast<TColor>(0xFF00000Fu);
  TZVPenStyleProp GridStyle = psDot;
  TZVPenStyleProp GridReadOnlyStyle = psClear;
  TZVSelectionMode SelectionMode = zvsmWord;
  TZVSelectionStyle SelectionStyle = zvssItems;
  TZVTextBackgroundKind TextBackgroundKind = zvtbkItems;
  TColor FieldHighlightColor = static_cast<TColor>(0xFF00000Fu);
  TZVFieldHighlightType FieldHighlightType = zvfhCurrent;
  TColor DisabledFontColor = clNone;
  int32_t FootnoteNumbering = 0; // TZVSeqType zvseqDecimal
  int32_t EndnoteNumbering = 3;  // zvseqLowerRoman
  bool FootnotePageReset = true;
  TZVLineWrapMode LineWrapMode = zvWrapNormal;
  int32_t FDefUnicodeStyle = -1;
  int32_t FDefCodePage = 0;
  int32_t FontQuality = 0;

  // --- collections ---
  TFontInfos* TextStyles() const { return FTextStyles.get(); }
  TParaInfos* ParaStyles() const { return FParaStyles.get(); }
  TZVListInfos* ListStyles() const { return FListStyles.get(); }
  void SetTextStyles(const TFontInfos& v) { if (&v != FTextStyles.get()) FTextStyles->Assign(v); }
  void SetParaStyles(const TParaInfos& v) { if (&v != FParaStyles.get()) FParaStyles->Assign(v); }
  void SetListStyles(const TZVListInfos& v) { if (&v != FListStyles.get()) FListStyles->Assign(v); }
  // The templates in use: those of MainZVStyle (followed, refusing a cycle) when set, else the own ones.
  TZVStyleTemplateCollection* StyleTemplates() const;
  TZVStyleTemplateCollection* OwnStyleTemplates() const { return FStyleTemplates.get(); }
  void SetStyleTemplates(const TZVStyleTemplateCollection& v);
  TZVStyle* MainZVStyle() const { return FMainZVStyle; }
  // Refuses (EZevoVeveError) a sheet that would make the chain of main sheets a cycle.
  void SetMainZVStyle(TZVStyle* sheet);

  TZVStyleUnits FUnits = zvstuPixels;
  bool UnicodeDefault = true;      // Unicode flag of new text styles
  bool OmitTemplateIds = false;    // the template-id omission flag of the ZVF writer
  bool SaveTemplates = false;      // the save-templates flag

  void Loaded() override;
  void ResetTextStyles();
  void ResetParaStyles();
  // The styles of a new sheet: its text and paragraph styles, no list style, no template of its own and no
  // default Unicode style. A view that shows one document after another reads each into the same sheet, and a
  // read replaces only the kinds of styles the document carries; from here, each starts as in a new sheet.
  void ResetStyles();
  int FindTextStyle(const TCustomZVFontInfo& style) { return FTextStyles->FindOrAddStyle(0, style, AllTextProperties); }
  int FindParaStyle(const TCustomZVParaInfo& style) { return FParaStyles->FindOrAdd(0, style, AllParagraphProperties); }
  void ApplyStyleTemplates();

  // --- lengths ---
  int PPI() const;
  TZVStyleLength LengthToPixels(TZVStyleLength v) const override;
  TZVStyleLength LengthToDeviceX(TZVStyleLength v, const TZVScreenAndDevice* sad) const;
  TZVStyleLength LengthToDeviceY(TZVStyleLength v, const TZVScreenAndDevice* sad) const;
  TZVStyleLength LengthToTwips(TZVStyleLength v) const;
  int64_t LengthToEmu(TZVStyleLength v) const;
  double LengthToPoints(TZVStyleLength v) const;
  TZVStyleLength TwipsToLength(TZVStyleLength v) const;
  TZVStyleLength PixelsToLength(TZVStyleLength v) const override;
  TZVStyleLength LengthToDifferentUnits(TZVStyleLength v, TZVStyleUnits units) const;
  TZVStyleLength LengthFromUnits(TZVStyleLength v, bool fromTwips) const;
  double LengthToZVUnits(TZVStyleLength v, TZVUnits unit) const;
  TZVStyleLength ZVUnitsToLength(TZVUnits unit, double x) const;
  AnsiString LengthToCss(TZVStyleLength v) const;
  // Class forms, for places without a sheet.
  static TZVStyleLength PixelsToTwips(TZVStyleLength v);
  static TZVStyleLength TwipsToPixels(TZVStyleLength v);
  static TZVStyleLength ClassLengthToDifferentUnits(TZVStyleLength v, TZVStyleUnits units);

  // Converts every length of the sheet; units other than pixels and twips are refused (False, no change).
  bool ConvertToUnits(TZVStyleUnits units);
  void ConvertToTwips() { ConvertToUnits(zvstuTwips); }
  void ConvertToPixels() { ConvertToUnits(zvstuPixels); }

  // Options: 0x01 base styles, 0x02 for paragraph CSS, 0x04 no default rule, 0x08 UTF-8, 0x10 skip text
  // style 0, 0x20 marker-span rules.
  void WriteStyleSheetCss(TStream& stream, uint8_t options);

  struct TTabStopAnswer {
    int Pos = 0;
    UnicodeString Leader;
    TZVTabAlign Align = zvtaLeft;
  };
  TTabStopAnswer FindTabStop(int paraNo, int x, const TZVScreenAndDevice* sad, TZVBiDiMode biDiMode,
                             int leftLimit, int rightLimit, int leftMargin) const;

  // --- painting hooks: each asks its event first and does the default work while DoDefault stays True ---
  static constexpr uint8_t zvcpBack = 0x01, zvcpText = 0x02; // TZVColorApplyTo
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int styleNo, bool& doDefault)> OnApplyStyle;
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int styleNo)> OnAfterApplyStyle;
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int styleNo, uint16_t drawState, uint8_t applyTo,
                     bool& doDefault)>
      OnApplyStyleColor;
  std::function<void(TZVStyle& sender, int styleNo, bool& sensitive)> OnStyleHoverSensitive;
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int paraNo, const TZVRect& rect, bool& doDefault)>
      OnDrawParaBack;
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int styleNo, int left, int top, int width, int height,
                     uint16_t drawState, bool& doDefault)>
      OnDrawTextBack;
  std::function<void(TZVStyle& sender, std::u16string_view text, TZVCanvas& canvas, int styleNo, int spaceBefore,
                     int left, int top, int width, int height, uint16_t drawState, bool& doDefault)>
      OnDrawStyleText;
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int x, int y, int itemNo, int xShift, bool raiseEvent,
                     int documentWidth, bool& doDefault)>
      OnDrawCheckpoint;
  std::function<void(TZVStyle& sender, TZVCanvas& canvas, int y, int xShift, TZVPageBreakType type,
                     int documentWidth, bool& doDefault)>
      OnDrawPageBreak;
  // What is being painted, set before the drawing events are raised so that a handler can read it.
  struct TZVDrawContext {
    int ItemNo = -1;
    TCustomZVData* Document = nullptr;
    int Extra = 0;
  };
  TZVDrawContext DrawContext;
  void ApplyStyle(TZVCanvas& canvas, int styleNo);
  // With a measuring canvas (args.Measuring) a font left by a refusing event gets its height multiplied
  // by TextMeasurementFactor.
  void ApplyStyle(TZVCanvas& canvas, int styleNo, const TZVApplyStyleArgs& args);
  void DrawStyleText(std::u16string_view text, TZVCanvas& canvas, int styleNo, const TZVDrawStyleTextArgs& args);
  void ApplyStyleColor(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing, TZVColorMode mode);
  void ApplyStyleBackColor(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing, TZVColorMode mode);
  void ApplyStyleTextColor(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing, TZVColorMode mode);
  bool StyleHoverSensitive(int styleNo);
  void DrawParaBack(TZVCanvas& canvas, int paraNo, const TZVRect& rect, TZVColorMode mode);
  // The view names the document's width where the platform's control would: the checkpoint line runs
  // across it and the page-break line stops 8 pixels before its right edge.
  void DrawTextBack(TZVCanvas& canvas, int itemNo, int styleNo, int left, int top, int width, int height,
                    uint16_t drawState, bool printing, TZVColorMode mode);
  void DrawCheckpoint(TZVCanvas& canvas, int x, int y, int itemNo, int xShift, bool raiseEvent, int documentWidth);
  void DrawPageBreak(TZVCanvas& canvas, int y, int xShift, TZVPageBreakType type, int documentWidth);

  // --- IZVStyleSheet ---
  int TextStyleCount() const override { return FTextStyles->Count(); }
  uint8_t TextStyleCharset(int styleNo) const override { return FTextStyles->GetItem(styleNo)->Charset; }
  bool TextStyleUnicode(int styleNo) const override { return FTextStyles->GetItem(styleNo)->Unicode; }
  UnicodeString TextStyleFontName(int styleNo) const override { return FTextStyles->GetItem(styleNo)->FontName; }
  bool TextStyleIsJump(int styleNo) const override { return FTextStyles->GetItem(styleNo)->Jump; }
  bool TextStyleHasHoverEffects(int styleNo) const override {
    return const_cast<TZVStyle*>(this)->StyleHoverSensitive(styleNo);
  }
  bool TextStyleIsHidden(int styleNo) const override {
    return (FTextStyles->GetItem(styleNo)->Options & zvteoHidden) != 0;
  }
  int ParaStyleCount() const override { return FParaStyles->Count(); }
  int ParaStyleDefStyleNo(int paraNo) const override { return FParaStyles->GetItem(paraNo)->DefStyleNo; }
  int DefCodePage() const override { return FDefCodePage; }
  void SetDefCodePage(int32_t value) { FDefCodePage = value; }
  int SpacesInTab() const override { return FSpacesInTab; }
  int JumpCursor() const override { return FJumpCursor; }
  bool UseSound() const override { return FUseSound; }
  TZVStyleUnits Units() const override { return FUnits; }
  int DefUnicodeStyle() const override { return FDefUnicodeStyle; }
  int StyleForTemplates(int textStyle, int paraNo) override;
  UnicodeString TextStyleName(int styleNo) const override { return FTextStyles->GetItem(styleNo)->StyleName; }
  UnicodeString ParaStyleName(int paraNo) const override { return FParaStyles->GetItem(paraNo)->StyleName; }
  TZVFont TextStyleFont(int styleNo) const override { return FTextStyles->GetItem(styleNo)->MakeFont(); }
  TColor TextStyleUnderlineColor(int styleNo) const override { return FTextStyles->GetItem(styleNo)->UnderlineColor; }
  TColor TextStyleBackColor(int styleNo) const override { return FTextStyles->GetItem(styleNo)->BackColor; }
  bool TextStyleOverline(int styleNo) const override {
    return (FTextStyles->GetItem(styleNo)->StyleEx & zvfsOverline) != 0;
  }
  void ApplyTextStyle(TZVCanvas& canvas, int styleNo) override { ApplyStyle(canvas, styleNo); }
  TColor ApplyTextStyleColors(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing,
                              uint8_t colorMode) override;
  bool TextStyleHasBiDiMode(int styleNo) const override {
    return FTextStyles->GetItem(styleNo)->BiDiMode != zvbdUnspecified;
  }
  uint8_t GetFieldHighlightType() const override { return FieldHighlightType; }
  TColor GetFieldHighlightColor() const override { return FieldHighlightColor; }
  // Sizes the data's lists (kinds not processed all used) and marks the default Unicode style (set to -1
  // when out of range) and every Standard style.
  void MarkOwnStyles(TZVDeleteUnusedStylesData& data) override;
  // Marks what marked styles refer to, walking each reference once so that cycles end; a reference that
  // is no valid index is set to -1.
  void MarkDependentStyles(TZVDeleteUnusedStylesData& data) override;
  TColor SelColor() const override { return FSelColor; }
  TColor InactiveSelColor() const override { return FInactiveSelColor; }
  TColor CurrentItemColor() const override { return FCurrentItemColor; }
  TColor SpecialCharactersColor() const override { return FSpecialCharactersColor; }
  // Made on first use from the built-in "ZV_BAD_PICTURE" bitmap; a picture that cannot be copied is not set.
  const TGraphic* InvalidPicture() const override;
  void SetInvalidPicture(const TGraphic* picture); // nil frees the picture; else a copy is kept
  bool HasInvalidPicture() const { return FInvalidPicture.Graphic != nullptr; }
  // The name of the main sheet as streamed; a read name is looked up among the live sheets by Loaded.
  UnicodeString MainZVStyleName() const { return FMainZVStyle ? FMainZVStyle->Name() : UnicodeString(); }
  void SetMainZVStyleName(const UnicodeString& name);
  // A live sheet of that name (ASCII case ignored), nil when none.
  static TZVStyle* FindStyleSheet(std::u16string_view name);
  int PixelsPerInch() const override { return PPI(); }
  TZVCanvas* GraphicInterface() const override { return FGraphicInterface.get(); }
  void SetGraphicInterface(std::unique_ptr<TZVCanvas> canvas) { FGraphicInterface = std::move(canvas); }
  int ConvertLengthToUnits(int value, TZVStyleUnits newUnits) const override {
    return newUnits == zvstuTwips || newUnits == zvstuPixels ? ClassLengthToDifferentUnits(value, newUnits) : value;
  }

protected:
  // Made by the constructor when the sheet has none: the installed factory's canvas.
  virtual void CreateGraphicInterface();

private:
  void ApplyColors(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing, TZVColorMode mode,
                   uint8_t applyTo);
  std::unique_ptr<TFontInfos> FTextStyles;                  // owned
  std::unique_ptr<TParaInfos> FParaStyles;                  // owned
  std::unique_ptr<TZVListInfos> FListStyles;                // owned
  std::unique_ptr<TZVStyleTemplateCollection> FStyleTemplates; // owned
  TZVStyle* FMainZVStyle = nullptr;                         // not owned
  // Owned, made on first use. Streamed only once given (set or read): the built-in one every sheet makes.
  mutable TZVPicture FInvalidPicture;
  std::unique_ptr<TZVCanvas> FGraphicInterface; // owned
  mutable const TGraphic* FBuiltInPicture = nullptr; // the built-in one while it is the sheet's
  bool InvalidPictureStored() const;
  UnicodeString FPendingMainName; // read from a stream, resolved by Loaded
};

} // namespace qzr
