// The RTF reader: a component that reads RTF and tells its user what it finds through events, building no
// document itself. The user (the RTF importer) creates one reader per read, sets its properties and events,
// calls ReadRTFStream or ReadRTFFile, and reads the reader's public state (fonts, colours, styles, lists,
// the current character, paragraph, section and row properties) while the events run.
//
// The unit is split by layer:
//   ZVRTF.cpp          the control-word table, the byte source, the scanner and the dispatch of a word;
//   ZVRTFGroups.cpp    group states, destinations, character routing, text reports, tables, code pages;
//   ZVRTFProps.cpp     the property objects and what every property word does to them, and the font,
//                      colour, style-sheet, list and numbering tables;
//   ZVRTFPictures.cpp  pictures, objects and the INCLUDEPICTURE, SYMBOL and SEQ fields.
//
// Notes on the design:
//  1. Every byte comes from a clipboard or a file and is untrusted. No input makes the reader allocate more
//     than a bounded multiple of the input (a "\bin" count reserves nothing), recurse, or take more than
//     linear time: groups nest at most MaxRTFGroupDepth deep, and what a group state holds that may be
//     large (row cells, tab stops, default numbering, field instruction) is shared with the saved copies
//     and copied only when changed, so opening and closing a group costs the same whatever came before.
//  2. Every failure is a result code (TZVRTFReadResult); no exception leaves ReadRTFStream, and what was
//     reported before the failure stays reported.
//  3. 8-bit text is decoded in the code page of the font it belongs to; conversion never raises: an
//     unknown code page falls back to the system's ANSI page and then to one "?" per byte.
//  4. The control-word table is a constant, sorted at compile time (a static_assert checks it), so readers
//     on several threads share it without any first-use step.
#pragma once

#include "document/graphics/Graphics.h"
#include "document/base/ZVClasses.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzr {

using TZVAnsiString = std::string;        // 8-bit text in a code page
using TZVUnicodeString = std::u16string;  // UTF-16 text

// ----- The control-word table ----------------------------------------------------------------------------
enum TZVRTFKeywordKind : uint8_t {
  rtf_kk_Char,
  rtf_kk_UnicodeChar,
  rtf_kk_Destination,
  rtf_kk_Property,
  rtf_kk_Special
};
enum TZVRTFKeywordGroup : uint8_t { rtf_kg_None, rtf_kg_Char, rtf_kg_Para };

struct TZVRTFsymbol {
  const char* Keyword;   // without the backslash, case-sensitive
  int32_t DefValue;      // value without a parameter, or always when UseDef
  bool UseDef;           // the parameter in the input is ignored
  TZVRTFKeywordKind Kind;
  int32_t Code;          // character, destination, property or special code by Kind
  TZVRTFKeywordGroup Group;
};
inline constexpr int RTFKeywordCount = 410;
// Sorted by keyword in ordinal byte order ("pnuld" stands twice).
extern const std::array<TZVRTFsymbol, RTFKeywordCount> RTFKeywords;

// ----- Results and enumerations --------------------------------------------------------------------------
using TZVRTFReadResult = uint8_t;
inline constexpr TZVRTFReadResult rtf_rr_Ok = 0;
inline constexpr TZVRTFReadResult rtf_rr_ExtraCloseBrace = 1;
inline constexpr TZVRTFReadResult rtf_rr_NoMemory = 2;
inline constexpr TZVRTFReadResult rtf_rr_UnclosedGroup = 3;
inline constexpr TZVRTFReadResult rtf_rr_BadHexDigit = 4;
inline constexpr TZVRTFReadResult rtf_rr_BadKeywordKind = 5;
inline constexpr TZVRTFReadResult rtf_rr_BadState = 6;
inline constexpr TZVRTFReadResult rtf_rr_EndAfterBackslash = 7;
inline constexpr TZVRTFReadResult rtf_rr_CannotOpenFile = 8;
inline constexpr TZVRTFReadResult rtf_rr_Exception = 9;
inline constexpr TZVRTFReadResult rtf_rr_BadPictureData = 10;
inline constexpr TZVRTFReadResult rtf_rr_HandlerException = 11;

inline constexpr int MaxRTFGroupDepth = 4096;          // open groups; one more gives rtf_rr_NoMemory
inline constexpr int64_t MaxRTFLinkedPictureSize = 64 * 1024 * 1024; // bytes of an INCLUDEPICTURE file

enum TZVRTFPosition : uint8_t { rtf_ts_ContinuePara, rtf_ts_NewLine, rtf_ts_NewPara };
enum TZVRTFTableEventKind : uint8_t {
  zvf_tbl_TableStart,
  zvf_tbl_TableEnd,
  zvf_tbl_TableForcedEnd,
  zvf_tbl_RowEnd,
  zvf_tbl_CellEnd
};
enum TZVRTFHeaderFooterType : uint8_t {
  rtf_hf_MainText,
  rtf_hf_Header,
  rtf_hf_Footer,
  rtf_hf_HeaderL,
  rtf_hf_FooterL,
  rtf_hf_HeaderF,
  rtf_hf_FooterF
};
enum TZVRTFNoteEventType : uint8_t { rtf_ne_Character, rtf_ne_Start, rtf_ne_EndNote, rtf_ne_End };
enum TZVRTFProgressStage : uint8_t { zvprtfprStarting, zvprtfprRunning, zvprtfprEnding };
enum TZVRTFHighlightConvert : uint8_t { rtf_hl_Ignore, rtf_hl_FixedColors, rtf_hl_ColorTable };
enum TZVRTFSeqType : uint8_t {
  rtf_seqDecimal,
  rtf_seqLowerAlpha,
  rtf_seqUpperAlpha,
  rtf_seqLowerRoman,
  rtf_seqUpperRoman
};
enum TZVRTFSide : uint8_t { rtf_side_Left, rtf_side_Top, rtf_side_Right, rtf_side_Bottom };

// Destinations: where the characters of a group go.
enum TZVRTFDestination : uint8_t {
  rtf_ds_Normal, rtf_ds_Skip, rtf_ds_FontTable, rtf_ds_StyleSheet, rtf_ds_ColorTable, rtf_ds_StyleSheetEntry,
  rtf_ds_Picture, rtf_ds_ShpPict, rtf_ds_Object, rtf_ds_ObjData, rtf_ds_BookmarkStart, rtf_ds_Info,
  rtf_ds_Author, rtf_ds_Title, rtf_ds_Comment, rtf_ds_Field, rtf_ds_FieldInst, rtf_ds_PN, rtf_ds_PNTextAfter,
  rtf_ds_PNTextBefore, rtf_ds_PNSecLvl, rtf_ds_ListTable, rtf_ds_List, rtf_ds_ListLevel, rtf_ds_ListName,
  rtf_ds_LevelText, rtf_ds_LevelNumbers, rtf_ds_ListOverrideTable, rtf_ds_ListOverride, rtf_ds_OverrideLevel,
  rtf_ds_Upr, rtf_ds_DrawingObject
};

inline constexpr TColor clRTFNone = 0x1FFFFFFF;
inline constexpr TColor clRTFAuto = static_cast<TColor>(0xFF000008); // the platform's window-text colour

// Font style bits of character properties and numbering.
inline constexpr uint8_t rtf_fs_Bold = 1, rtf_fs_Italic = 2, rtf_fs_Underline = 4, rtf_fs_StrikeOut = 8;

TColor RTFHighlightColor(int index);
uint8_t BlendShadingChannel(uint8_t a, uint8_t b, int shading);
TColor BlendShadingColor(TColor a, TColor b, int shading);

// ----- Property objects ----------------------------------------------------------------------------------
class TZVRTFCharProperties {
public:
  virtual ~TZVRTFCharProperties() = default;
  virtual void Reset(int32_t language, int32_t fontIndex);
  virtual void Assign(const TZVRTFCharProperties& source); // every field but the font name
  // The extension point for words the table does not know; this class takes none.
  virtual bool AcceptsKeyword(const TZVAnsiString& keyword) const { return false; }
  virtual void ApplyKeyword(const TZVAnsiString& keyword, int32_t value, bool hasValue) {}

  bool Hidden = false;
  uint8_t Direction = 0;        // 0 none, 1 left to right, 2 right to left
  int32_t Size = 12;            // points
  TColor Color = clRTFAuto;
  TColor BackColor = clRTFNone;
  TColor UnderlineColor = clRTFNone;
  int32_t FontIndex = 0;        // into Fonts
  bool FontGiven = false;       // by an "f" of its own, not by the document's default font
  uint8_t Style = 0;            // rtf_fs_* bits
  uint8_t ExtraStyle = 0;       // bit 0: all capitals
  int32_t HScale = 100;         // %
  uint8_t ScriptPosition = 0;   // 0 normal, 1 subscript, 2 superscript
  int32_t VShift = 0;           // half-points, up positive
  int32_t CharSpacing = 0;      // twips
  int32_t Language = 0;
  TZVUnicodeString FontName;    // SYMBOL fields only
  uint8_t UnderlineType = 0;
  int32_t HighlightIndex = -1;
  int32_t FallbackLength = 1;   // "uc"
  int32_t StyleSheetIndex = -1; // "cs"
};

struct TZVRTFBorderSide {
  uint8_t Kind = 0;
  int32_t Width = 0; // twips
  TColor Color = clRTFNone;
  int32_t Spacing = 0; // twips
  // A border without a colour of its own ("brdrcf") is drawn in the automatic colour, as word processors
  // draw it: black on white.
  TColor DrawnColor() const { return Color == clRTFNone ? clRTFAuto : Color; }
};

class TZVRTFParaBorder {
public:
  TZVRTFBorderSide& GetSides(TZVRTFSide side); // creates the side when missing
  const TZVRTFBorderSide* Side(TZVRTFSide side) const { return Sides[side] ? &*Sides[side] : nullptr; }
  void Reset();
  bool HasBorder() const;
  std::array<std::optional<TZVRTFBorderSide>, 4> Sides;
};

struct TZVRTFTab {
  int32_t Position = 0;
  uint8_t Align = 0;  // 0 left, 1 right, 2 centre, 3 decimal
  uint8_t Leader = 0; // 0 none, 1 dots, 2 middle dots, 3 hyphens, 4 underline, 5 equal signs
  bool IsListTab = false;
};
class TZVRTFTabList {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  const TZVRTFTab& Get(int index) const { return Items.at(static_cast<size_t>(index)); }
  std::vector<TZVRTFTab> Items;
};

class TZVRTFCharProperties;

// The base of every numbering description.
class TZVRTFCustomMarkerProperties {
public:
  virtual ~TZVRTFCustomMarkerProperties() = default;
  virtual void Reset();
  uint8_t ListType = 0;  // 0 none, 1 decimal, 2 lower letters, 3 upper letters, 4 lower roman, 5 upper roman, 6 bullet
  int32_t FontIndex = -1;
  uint8_t FontStyle = 0; // rtf_fs_* bits
  TColor Color = clRTFAuto;
  int32_t FontSize = 12; // points
  uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
  int32_t Indent = 0, Space = 0;
  int32_t Start = 0;
  uint8_t Fixed = 0;     // bit 0 font, bit 1 size, bit 2 colour
};
inline constexpr uint8_t rtf_fix_Font = 1, rtf_fix_Size = 2, rtf_fix_Color = 4;

// A "pn" numbering.
class TZVRTFMarkerProperties : public TZVRTFCustomMarkerProperties {
public:
  void Reset() override;
  // "pnlvl": takes the default numbering of a level over; colour, font and size only where the default
  // fixes them (its fixed set is adopted, so they stay fixed here as well).
  void MergeFrom(const TZVRTFMarkerProperties& source);
  // Before OnUpdateMarker: what is not fixed follows the character formatting.
  void UpdateFrom(const TZVRTFCharProperties& props);
  int32_t Level = 0; // 1 to 9, 10 body, 11 bullet
  TZVAnsiString TextAfter, TextBefore;
  bool Hanging = false;
};

// A level of a Word 97 list.
class TZVRTFListLevel97 : public TZVRTFCustomMarkerProperties {
public:
  void Reset() override;
  bool OldStyle = false, Legal = false, NoRestart = false;
  TZVUnicodeString Text;  // the level text; its first character is its length
  TZVAnsiString Numbers;  // positions of the level numbers in Text; the first byte is their count
  uint8_t Follow = 0;     // 0 tab, 1 space, 2 nothing
  bool FontSizeGiven = false;
  bool IndentsUpdated = false;
  int32_t TabPosition = -1000; // -1000: none
  int32_t LeftIndent = 0, FirstIndent = 0;
};

class TZVRTFParaProperties {
public:
  TZVRTFParaProperties() = default;
  TZVRTFParaProperties(const TZVRTFParaProperties& source) { *this = source; }
  TZVRTFParaProperties& operator=(const TZVRTFParaProperties& source);
  void Reset();
  TZVRTFParaBorder& GetBorder();
  TZVRTFMarkerProperties& GetNumbering();
  TZVRTFTabList& GetTabs(); // the paragraph's own list, created when missing
  bool HasTabs() const { return Tabs && !Tabs->Items.empty(); }
  bool HasBorder() const { return Border && Border->HasBorder(); }
  bool HasNumbering() const { return Numbering != nullptr; }
  void Finalize();

  int32_t LeftIndent = 0, RightIndent = 0, FirstIndent = 0;
  int32_t ListTabPosition = -1000;
  int32_t OutlineLevel = 0;
  int32_t SpaceBefore = 0, SpaceAfter = 0;
  uint8_t Alignment = 0; // 0 left, 1 right, 2 centre, 3 justify
  uint8_t Direction = 0;
  std::optional<TZVRTFParaBorder> Border;
  std::unique_ptr<TZVRTFMarkerProperties> Numbering;
  TZVRTFSide CurBorderSide = rtf_side_Left;
  bool CurBorderBox = false; // after "box": the border words that follow set all four sides
  int32_t LineSpacing = 240;
  bool LineSpacingMultiple = true;
  TColor Color = clRTFNone;
  int32_t NestingLevel = 1;
  bool InTable = false;
  int32_t Shading = 0;
  TColor ForeColor = 0;
  int32_t ListOverrideIndex = -1;
  int32_t ListLevel = 0;
  int32_t StyleSheetIndex = -1;
  bool KeepLinesTogether = false, KeepWithNext = false;
  bool Positioned = false;
  std::shared_ptr<TZVRTFTabList> Tabs; // shared with group copies; GetTabs copies it before a change
  bool TabsFinalized = false;
};

class TZVRTFSectionProperties {
public:
  void Reset();
  // The 11 default numberings (levels 1 to 9, 10 body, 11 bullet), created on first use.
  TZVRTFMarkerProperties& GetDefNumbering(int level);
  bool HasDefNumbering() const { return DefNumbering != nullptr; }
  const TZVRTFMarkerProperties* DefNumberingOf(int level) const;

  int32_t ColumnCount = 1;
  uint8_t SectionBreak = 4;
  int32_t PageNumberX = 720, PageNumberY = 720;
  uint8_t PageNumberFormat = 0;
  int32_t HeaderY = 720, FooterY = 720;
  std::shared_ptr<std::array<TZVRTFMarkerProperties, 11>> DefNumbering; // shared until changed
  bool TitlePage = false;
};

struct TZVRTFDocProperties {
  int32_t PaperWidth = 12240, PaperHeight = 15840;
  int32_t LeftMargin = 1800, TopMargin = 1440, RightMargin = 1800, BottomMargin = 1440;
  int32_t PageNumberStart = 1;
  bool FacingPages = false, MirrorMargins = false, Landscape = false;
  int32_t ViewScale = 100;
  uint8_t ZoomKind = 0;
  bool FootNoteRestartEachPage = false;
  TZVUnicodeString Author, Comment, Title;
};

struct TZVRTFCellProperties {
  uint8_t HMerge = 0, VMerge = 0; // 0 none, 1 first cell, 2 merged into the previous
  bool WidthInPercent = false;
  int32_t PreferredWidth = 0;
  TColor BackColor = clRTFNone;
  uint8_t VAlign = 0; // 0 top, 1 bottom, 2 centre
  TZVRTFParaBorder Border;
  TZVRTFSide CurBorderSide = rtf_side_Left;
  int32_t RightEdge = 0;
  TColor ForeColor = 0;
  uint8_t TextDirection = 0;
  int32_t Shading = 0;
  int32_t PreferredHeight = 0;
  std::array<int32_t, 4> Padding{}; // by side, twips where UsePadding
  std::array<bool, 4> UsePadding{};
};
class TZVRTFCellPropsList {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  const TZVRTFCellProperties& Get(int index) const { return Items.at(static_cast<size_t>(index)); }
  std::vector<TZVRTFCellProperties> Items;
};

class TZVRTFRowProperties {
public:
  TZVRTFRowProperties() { Cells.Items.emplace_back(); }
  void Reset();
  void Finish(); // at "row"
  // The cell that cell words describe; the first of them after a "row" that no "trowd" followed begins the
  // cells of the next row.
  TZVRTFCellProperties& LastCell() {
    if (Finished) StartCells();
    return Cells.Items.back();
  }
  int32_t GetPaddingTw(TZVRTFSide side) const { return Padding[side]; }
  int32_t GetSpacingTw(TZVRTFSide side) const { return Spacing[side]; }
  bool GetUsePadding(TZVRTFSide side) const { return UsePadding[side]; }
  bool GetUseSpacing(TZVRTFSide side) const { return UseSpacing[side]; }

  bool WidthInPercent = false;
  bool Heading = false;
  bool LastRow = false;
  int32_t GapH = 0, Left = 0, Height = 0;
  int32_t PreferredWidth = 0;
  TZVRTFParaBorder Border;
  TZVRTFSide CurBorderSide = rtf_side_Left;
  TZVRTFCellPropsList Cells; // never empty
  bool CellsChanged = true;
  bool LastCellProvisional = true;
  uint8_t Alignment = 0;
  bool AlignmentGiven = false;
  bool KeepTogether = false;
  bool PrivateSizesGiven = false;
  std::array<int32_t, 4> Padding{}, Spacing{};
  std::array<bool, 4> UsePadding{}, UseSpacing{};
  bool Finished = false;         // a "row" has used the cells
  TZVRTFCellPropsList EarlierCells; // given before a "trowd" that came ahead of their "row"

private:
  void StartCells();
};

// ----- Tables of the document header ---------------------------------------------------------------------
struct TZVRTFFont {
  int32_t Number = 0;
  TZVUnicodeString Name;
  uint8_t Family = 0;
  uint8_t Charset = 1;
  bool CharsetGiven = false; // "fcharset" was read: the name is decoded in its own character set
};
class TZVRTFFontList {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  const TZVRTFFont& Get(int index) const { return Items.at(static_cast<size_t>(index)); }
  // The first font with the number, else that of the default number, else 0.
  int IndexOf(int32_t number, int32_t defNumber) const;
  void RemoveCharsetSuffixes();
  std::vector<TZVRTFFont> Items;
};

class TZVRTFColorList {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  TColor Get(int index) const { return Items.at(static_cast<size_t>(index)); }
  void Put(int index, TColor value) { Items.at(static_cast<size_t>(index)) = value; }
  bool Has(int64_t index) const { return index >= 0 && index < static_cast<int64_t>(Items.size()); }
  std::vector<TColor> Items;
};

struct TZVRTFStyleSheetEntry {
  TZVRTFStyleSheetEntry() { CharProps.Reset(0, 0); }
  int32_t Number = 0;
  uint8_t StyleType = 1; // 0 character, 1 paragraph, 2 section, 3 table
  TZVUnicodeString Name;
  int32_t BasedOn = -1, Next = -1, Link = -1;                    // numbers
  int32_t BasedOnIndex = -1, NextIndex = -1, LinkIndex = -1;     // into the style sheet
  bool Additive = false, Hidden = false, QuickFormat = false;
  TZVRTFParaProperties ParaProps;
  TZVRTFCharProperties CharProps;
};
class TZVRTFStyleSheet {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  const TZVRTFStyleSheetEntry& Get(int index) const { return *Items.at(static_cast<size_t>(index)); }
  int IndexOfNumber(int32_t number) const;
  int ParaStyleIndex(int32_t number);
  int CharStyleIndex(int32_t number);
  void Finalize();
  void Clear() { Items.clear(); FLastPara = FLastChar = -1; }
  std::vector<std::unique_ptr<TZVRTFStyleSheetEntry>> Items;

private:
  int Cached(int& cache, int32_t number);
  int FLastPara = -1, FLastChar = -1;
};

class TZVRTFList97 {
public:
  int Count() const { return static_cast<int>(Levels.size()); }
  // The level; a missing level below 9 is made from the last one (720 twips further in for each step).
  // Outside 0 to 8, or for a list without levels, there is no level: null.
  TZVRTFListLevel97* Get(int index);
  TZVRTFListLevel97* LastLevel() { return Levels.empty() ? nullptr : &Levels.back(); }
  std::vector<TZVRTFListLevel97> Levels;
  int32_t Id = 0, TemplateId = 0;
  bool Simple = false;
  TZVAnsiString Name;
};
class TZVRTFListTable97 {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  TZVRTFList97& Get(int index) { return Items.at(static_cast<size_t>(index)); }
  int IndexOfId(int32_t id) const;
  std::vector<TZVRTFList97> Items;
};
struct TZVRTFListOverrideLevel97 {
  int32_t Start = 1;
  bool UseStart = false;
  std::shared_ptr<TZVRTFListLevel97> Format; // while the override is read: the level that replaces the list's
};
class TZVRTFListOverride97 {
public:
  int Count() const { return static_cast<int>(Levels.size()); }
  TZVRTFListOverrideLevel97& Get(int index) { return Levels.at(static_cast<size_t>(index)); }
  std::vector<TZVRTFListOverrideLevel97> Levels;
  int32_t ListIndex = -1;
  int32_t OverrideCount = 0;
  int32_t Number = 0;
  // An override that reformats levels numbers with a copy of its list (ListIndex then names the copy): the
  // list it copies and the levels it reformats, bit k for level k. The other levels are the list's own.
  int32_t BaseListIndex = -1;
  uint16_t FormattedLevels = 0;
  // The list whose level k this override's paragraphs use.
  int32_t ListIndexOfLevel(int level) const {
    return BaseListIndex >= 0 && level >= 0 && level < 16 && !(FormattedLevels & (1u << level)) ? BaseListIndex : ListIndex;
  }
};
class TZVRTFListOverrideTable97 {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  TZVRTFListOverride97& Get(int index) { return Items.at(static_cast<size_t>(index)); }
  int IndexOfNumber(int32_t number) const;
  std::vector<TZVRTFListOverride97> Items;
};

// ----- Pictures and objects ------------------------------------------------------------------------------
enum TZVRTFPictureKind : uint8_t {
  rtf_pict_EMF, rtf_pict_PNG, rtf_pict_JPEG, rtf_pict_MacPict, rtf_pict_PmMetafile, rtf_pict_WMF,
  rtf_pict_DIB, rtf_pict_DDB
};
class TZVRTFPicture {
public:
  uint8_t Kind = rtf_pict_EMF;
  int32_t MetafileMapMode = 0;
  int32_t Width = 0, Height = 0;          // "picw", "pich"
  int32_t GoalWidth = 0, GoalHeight = 0;  // twips
  int32_t ScaleX = 100, ScaleY = 100;
  int32_t WidthBytes = 0, BitsPixel = 1, Planes = 1;
  bool IsBitmap = false;
  bool ShapePicture = false;
  TMemoryStream Data;
  int32_t SizeW = 0, SizeH = 0;           // twips, when the picture tells
};
class TZVRTFObject {
public:
  uint8_t Kind = 0;
  TMemoryStream Data;
  int32_t Width = 0, Height = 0; // twips
};

// The field argument: the first argument of a field instruction, its start (0-based) and length as it
// stood in the text.
struct TZVRTFFieldArgument {
  bool Found = false;
  TZVUnicodeString Value;
  size_t Start = 0, Length = 0;
};
TZVRTFFieldArgument GetFieldArgument(std::u16string_view text, bool skipSwitches);

// The mapping mode of "wmetafile" N: N from 2 to 8, else 1.
int32_t WmfMappingMode(int32_t value);
// A bitmap when the metafile (placeable or plain WMF, or EMF) does nothing but draw one device-independent
// bitmap, with the records that set up the drawing allowed around it; null otherwise. Never raises.
std::unique_ptr<TBitmap> ExtractMetafileBitmap(std::span<const uint8_t> metafile);

// ----- Group states --------------------------------------------------------------------------------------
// Text that group copies share: a copy holds the same buffer and its own length, so that saving it with a
// group costs nothing; every holder's text is a prefix of the buffer (holders further out never hold a
// longer one), so appending only has to cut the buffer back to its own length first.
class TZVRTFSharedText {
public:
  void Clear() { FBuf.reset(); FLen = 0; }
  void Append(char16_t c);
  void Append(std::u16string_view text);
  std::u16string_view View() const { return FBuf ? std::u16string_view(FBuf->data(), FLen) : std::u16string_view(); }
  TZVUnicodeString Str() const { return TZVUnicodeString(View()); }
  bool Empty() const { return FLen == 0; }

private:
  std::shared_ptr<std::u16string> FBuf;
  size_t FLen = 0;
};

class TZVRTFReaderState {
public:
  TZVRTFReaderState() = default;
  TZVRTFReaderState(const TZVRTFReaderState&) = delete;
  TZVRTFReaderState& operator=(const TZVRTFReaderState&) = delete;
  void Reset();
  // Copies the fields that a group saves and restores.
  void CopySaved(const TZVRTFReaderState& source);
  // Drops what it shares with other states (rows, tabs, numbering, instruction).
  void ReleaseShared();
  TZVRTFRowProperties& GetRowProps(); // created on first use; copied before a change when shared
  const TZVRTFRowProperties* RowProps() const { return FRowProps.get(); }

  int32_t DefLanguage = 0;
  TZVRTFCharProperties CharProps;
  TZVRTFParaProperties ParaProps;
  TZVRTFSectionProperties SectProps;
  bool InNote = false;
  bool InTextBox = false; // inside the text of an old-style drawing object's text box
  uint8_t BorderTarget = 1; // 0 none, 1 paragraph, 2 row, 3 cell, 4 inner row border
  uint8_t Destination = rtf_ds_Normal;
  uint8_t ScannerState = 0; // 0 normal, 1 binary, 2 hexadecimal
  TZVRTFSharedText FieldInstruction;
  bool FieldResultSkipped = false;
  uint8_t HFType = rtf_hf_MainText;
  // Not saved with the group:
  TZVUnicodeString BookmarkName;
  bool FieldPictureInserted = false;
  std::unique_ptr<TGraphic> FieldPicture;
  int32_t DefFontNumber = 0;
  int32_t DefFontIndex = -1;

private:
  std::shared_ptr<TZVRTFRowProperties> FRowProps;
};

// ----- The reader ----------------------------------------------------------------------------------------
class TZVRTFReader {
public:
  TZVRTFReader();
  ~TZVRTFReader();
  TZVRTFReader(const TZVRTFReader&) = delete;
  TZVRTFReader& operator=(const TZVRTFReader&) = delete;

  TZVRTFReadResult ReadRTFFile(const UnicodeString& fileName);
  TZVRTFReadResult ReadRTFStream(TStream& stream);

  // Published properties.
  uint32_t DefCodePage = 0;
  TZVRTFHighlightConvert ConvertHighlight = rtf_hl_FixedColors;
  bool ExtractMetafileBitmaps = true;
  int32_t PixelsPerInch = 0;

  // Published events. Handlers may read the reader's public state while they run. Graphics passed by
  // reference belong to the handler when it moves them out.
  std::function<void(TZVRTFReader&, const TZVAnsiString&, TZVRTFPosition)> OnNewText;
  std::function<void(TZVRTFReader&, const TZVUnicodeString&, TZVRTFPosition)> OnNewUnicodeText;
  std::function<void(TZVRTFReader&, TZVRTFPicture*, std::unique_ptr<TGraphic>&, TZVRTFPosition,
                     const UnicodeString& fileName, bool& inserted)>
      OnNewPicture;
  std::function<void(TZVRTFReader&, TZVRTFObject*, TZVRTFPosition, bool& inserted)> OnNewObject;
  std::function<void(TZVRTFReader&, TZVRTFPosition, const UnicodeString& seqName, TZVRTFSeqType, bool reset,
                     int32_t startFrom)>
      OnNewSeq;
  std::function<void(TZVRTFReader&, const UnicodeString& location, std::unique_ptr<TGraphic>& graphic,
                     bool& invalid)>
      OnImportPicture;
  std::function<void(TZVRTFReader&)> OnUpdateMarker;
  std::function<void(TZVRTFReader&, TZVRTFTableEventKind, bool& processed)> OnTable;
  std::function<void(TZVRTFReader&)> OnRequiredPageBreak;
  std::function<void(TZVRTFReader&, TZVRTFHeaderFooterType, bool starting, bool& supported)> OnHeaderFooter;
  std::function<void(TZVRTFReader&, TZVRTFNoteEventType, TZVRTFPosition)> OnNote;
  // The text of an old-style text box (a "do" group's "dptxbxtext") starts or ends. Its text is reported
  // between the two as paragraphs of their own; the text after the end continues the paragraph that
  // anchors the box.
  std::function<void(TZVRTFReader&, bool starting)> OnTextBox;
  std::function<void(TZVRTFReader&, const TZVAnsiString& keyword, int32_t param, bool fParam, TZVAnsiString& text,
                     bool& doDefault)>
      OnTranslateKeyword;
  std::function<void(TZVRTFReader&, TZVRTFProgressStage, uint8_t percentDone)> OnProgress;
  std::function<void(TZVRTFReader&)> OnEndParsing;
  std::function<void(TZVRTFReader&, const UnicodeString& bookmarkName)> OnBookmarkStart;
  std::function<void(TZVRTFReader&)> OnStyleSheet;

  // Public data, read by the user during events.
  const TZVRTFReaderState& CurrentState() const { return FState; }
  TZVRTFFontList Fonts;
  TZVRTFColorList Colors;
  TZVRTFStyleSheet StyleEntries;
  TZVRTFListTable97 Lists97;
  TZVRTFListOverrideTable97 Overrides97;
  TZVRTFDocProperties DocumentProps;
  bool TablesTooDeep = false; // an "itap" beyond the nesting tables keep: its rows went into the deepest kept table
  uint32_t DocCodePage = 0;
  UnicodeString PictureBasePath;
  bool SeparateTabs = false;
  bool FlushingCellEnd = false;
  const std::vector<std::unique_ptr<TZVRTFReaderState>>& SavedStates() const { return FSaved; }
  int OpenTables() const { return FOpenTables; }

  // Code pages.
  int CurrentCodePage() const;
  UnicodeString AnsiToUnicodeCP(std::string_view text, int codePage) const;
  AnsiString UnicodeToAnsiCP(std::u16string_view text) const;

private:
  // Byte source (ZVRTF.cpp).
  bool AtRTFEnd();
  uint8_t NextRTFChar();
  void UngetRTFChar() { FPushedBack = true; }
  bool Refill();
  // Scanner (ZVRTF.cpp).
  TZVRTFReadResult RunRTFScanner();
  TZVRTFReadResult ScanRTFControlWord();
  TZVRTFReadResult DispatchRTFKeyword(const TZVAnsiString& keyword, int32_t param, bool fParam);
  static int FindRTFKeyword(std::string_view keyword);
  TZVRTFReadResult DoSpecialKeyword(int code, int32_t param, bool fParam);
  TZVRTFReadResult EndSteps();
  TZVRTFReadResult EndAfterFailure(TZVRTFReadResult failure);
  void StartTextOfItsOwn();

  // Groups and text (ZVRTFGroups.cpp).
  void ResetState();
  TZVRTFReadResult PushRTFGroup();
  TZVRTFReadResult PopRTFGroup();
  TZVRTFReadResult ChangeRTFDestination(int code, int32_t value);
  TZVRTFReadResult OutputRTFChar(uint8_t c);
  TZVRTFReadResult OutputRTFUnicodeChar(char16_t c);
  TZVRTFReadResult FlushRTFText(uint8_t c, bool close, bool sync);
  TZVRTFReadResult ReportPendingText(int& brk);
  TZVRTFReadResult DoNewText(TZVRTFPosition position, int& brk);
  void SyncTableNesting(bool close);
  void CloseNestedTables();
  void CloseAllTables();
  bool DoTable(TZVRTFTableEventKind kind);
  void DoUpdateMarker();
  TZVRTFReadResult EndRTFDestination(uint8_t destination, TZVRTFReaderState& saved);
  void AppendNameBytesTo(TZVUnicodeString& target, int codePage);
  int FontTableCodePage() const;
  bool HasPendingText() const { return !FPending8.empty() || !FPending16.empty(); }

  // Properties and tables (ZVRTFProps.cpp).
  TZVRTFReadResult ApplyRTFProperty(int code, int32_t value);
  TZVRTFReadResult ApplyGeneralProperty(int code, int32_t value);
  bool ApplyStyleSheetProperty(int code, int32_t value, TZVRTFReadResult& result);
  TZVRTFReadResult ApplyMarkerProperty(int code, int32_t value);
  void ApplyListProperty(int code, int32_t value);
  void ApplyListLevelProperty(int code, int32_t value);
  void ApplyListOverrideProperty(int code, int32_t value);
  void ApplyOverrideLevelProperty(int code, int32_t value);
  TZVRTFReadResult ApplyUnicodeChar(int32_t value);
  TZVRTFReadResult ApplyHidden(bool hidden);
  TZVRTFMarkerProperties* CurrentMarker();
  TZVRTFMarkerProperties* NumberingTextTarget(); // of a "pntxta" or "pntxtb" group
  TColor ColorLookup(int32_t index, TColor current) const;
  TColor BackLookup(int32_t index, TColor current) const;
  TZVRTFBorderSide* BorderTargetSide();
  void ForBorderTargetSides(const std::function<void(TZVRTFBorderSide&)>& f); // each side "box" named, else the one

  // Pictures, objects and fields (ZVRTFPictures.cpp).
  void ApplyPictureProperty(int code, int32_t value);
  void ApplyObjectProperty(int code, int32_t value);
  TZVRTFReadResult ReadPictureHexData(uint8_t first);
  TZVRTFReadResult OutputObjectChar(uint8_t c);
  std::unique_ptr<TGraphic> CreatePictureGraphic();
  void LoadPictureGraphic(std::unique_ptr<TGraphic>& graphic);
  void WriteDibFileHeader();
  TZVRTFReadResult EndPicture();
  TZVRTFReadResult DoNewPicture(std::unique_ptr<TGraphic>& graphic, bool& inserted);
  TZVRTFReadResult DoNewObject();
  TZVRTFReadResult DoNewSeq(const UnicodeString& name, TZVRTFSeqType type, bool reset, int32_t startFrom);
  void ReportFieldPicture(bool swapInstruction);
  std::unique_ptr<TGraphic> ImportLinkedPicture(const UnicodeString& location, bool& invalid, bool allowFiles);
  void ParseIncludePictureField();
  void ParseSymbolField();
  void ParseSeqField();
  TZVRTFReadResult EndFieldInstruction();
  TZVRTFReadResult EndField();

  // Byte source.
  TStream* FStream = nullptr;
  int64_t FSize = 0;
  std::vector<uint8_t> FBuffer;
  size_t FBufLen = 0, FBufPos = 0;
  uint8_t FLastByte = 0;
  bool FPushedBack = false;
  bool FProgressOn = false;
  uint8_t FLastPercent = 0;
  int FCountdown = 500;

  // Scanner.
  int32_t FBinCount = 0;
  uint8_t FHexValue = 0;
  int FHexDigits = 0;
  int32_t FSkipCount = 0;
  bool FStarFlag = false;
  int32_t FObjNibble = -1; // pending high nibble of object data

  // Groups and text.
  TZVRTFReaderState FState;
  std::vector<std::unique_ptr<TZVRTFReaderState>> FSaved;
  std::vector<std::unique_ptr<TZVRTFReaderState>> FSpareStates; // closed groups' states, kept for reuse
  int FDepth = 0;
  TZVAnsiString FPending8;
  TZVUnicodeString FPending16;
  TZVAnsiString FNameBytes;
  TZVRTFPosition FNextPosition = rtf_ts_NewPara;
  bool FForceReport = false;
  int FOpenTables = 0;
  // A section ended: whether the next one starts on a new page is known only from the section words that
  // follow, so the break waits for the next text, table or picture.
  bool FSectionBreakPending = false;
  // The list level that level words describe: the list table's last, or an override's replacing format.
  bool FOverrideFormatTarget = false;
  TZVRTFListLevel97* ListLevelTarget();
  void FinishListOverride();
  void ResolveSectionBreak();
  TZVRTFPosition FTextBoxPosition = rtf_ts_NewPara; // the anchoring paragraph's next position
  int FTextBoxOpenTables = 0;                       // the tables open around the text box
  std::unique_ptr<TZVRTFPicture> FPicture;
  std::unique_ptr<TZVRTFObject> FObject;
  std::unique_ptr<TZVRTFMarkerProperties> FPendingNumbering;
  int FPnSecLevel = 0;
  bool FShpPictInserted = false;
  bool FObjectInserted = false;
  std::array<bool, 7> FHFSeen{};
};

} // namespace qzr
