// List markers: the item that begins a paragraph of a numbered or bulleted list, the document's marker
// list that numbers them together, and the marker-state block of ZVF (kind 6).
//
// Notes on the design:
//  1. A marker names a list style of the sheet and a level in it; its number and text are derived and are
//     valid after the last renumbering that covered it. The level is looked up clamped to the style's
//     last level, but numbering compares the stored level indexes.
//  2. The marker list refers to the markers of a document without owning them. Markers loaded from a
//     state block belong to no document: the list owns those (Loaded) and frees them with itself.
//  3. Counts read from a state block are checked against the bytes that follow before anything is
//     allocated; list numbers read from it are brought into range as the record reader does for items.
#pragma once

#include "document/model/ZVItem.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TZVStyle;
class TZVListLevel;
class TZVMarkerItemInfo;
class TCustomImageList;
enum TZVColorMode : uint8_t;

// The size of a marker as the layout sees it (pixels, or device units with a device ratio).
struct TZVMarkerSize {
  int Width = 0;    // box width: the part left of the marker position and the larger of the part right of it
                    // and the indent space
  int Height = 0;
  int Descent = 0;  // text descent below the baseline; 0 for pictures and images
  int Overhang = 0; // left-to-right: -(part left of the position); right-to-left: +(that part)
  int Offset = 0;   // where the marker is drawn inside the box, from its left edge
};

class TZVMarkerList {
public:
  TZVMarkerList* OuterList = nullptr; // an enclosing numbering context, searched for parents; not owned

  int Count() const { return static_cast<int>(FItems.size()); }
  TZVMarkerItemInfo* Get(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void Insert(int index, TZVMarkerItemInfo* marker) { FItems.insert(FItems.begin() + index, marker); }
  void Add(TZVMarkerItemInfo* marker) { FItems.push_back(marker); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear();
  int IndexOf(const TZVMarkerItemInfo* marker) const;
  // Appends a marker the list owns (a marker of a state block).
  void AddOwned(std::unique_ptr<TZVMarkerItemInfo> marker);

private:
  std::vector<TZVMarkerItemInfo*> FItems;
  std::vector<std::unique_ptr<TZVMarkerItemInfo>> FOwned;
};

class TZVMarkerItemInfo : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TZVMarkerItemInfo)
public:
  explicit TZVMarkerItemInfo(TCustomZVData* zvData);
  TZVMarkerItemInfo(TCustomZVData* zvData, int listIndex, int levelIndex, int restartAt, bool restartNumbering);

  int32_t BoxWidth = 0;
  int32_t BoxHeight = 0;
  int32_t BoxDescent = 0;
  int32_t BoxOverhang = 0;
  int32_t ListPosition = -1; // a hint, checked on every use
  int32_t ListIndex = 0;
  int32_t LevelIndex = 0;
  int32_t MarkerNumber = 1;
  bool RestartNumbering = false;
  int32_t RestartAt = 0;
  UnicodeString MarkerText;
  bool OmitHTMLImageSize = false;

  TZVListLevel* GetLevelInfo(const TZVStyle* style) const;
  TZVListLevel* GetLevelInfoAt(const TZVStyle* style, int level) const;

  // Measuring or painting changes the canvas font (4); the plain text comes out in UTF-16 (5).
  bool HasTrait(uint8_t n) const override;
  // Printed through a bitmap (1) only for image-list kinds and a picture that is not a metafile; the width
  // is always the layout's (6).
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void AssignProperties(const TCustomZVItemInfo& source) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const override;
  void RenumberStyles(const TZVDeleteUnusedStylesData& data) override;
  bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) override;
  bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const override;
  void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const override;
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;

  // --- layout and drawing (ZVMarkerLayout.cpp) ---
  // Placing the box: in a left-to-right paragraph its left edge is the level's marker position plus
  // GetLeftOutdent() (BoxOverhang, 0 or negative); in a right-to-left one the box is mirrored, its right
  // edge lying GetLeftOutdent() right of the marker position. Either way the text starts after the box.
  //
  // The marker's size. minimalWidth: only Width is asked (the narrowest line that holds the marker).
  // Text kinds measure on canvas (the sheet's canvas when nil; no canvas: 0 x 0) and leave their font
  // on it; ratio scales pictures, images and indents to a device. No level: all 0.
  TZVMarkerSize MeasureMarker(bool minimalWidth, TCustomZVData* zvData, TZVCanvas* canvas,
                              const TZVDeviceRatio* ratio) const;
  // Draws the marker with the box's left edge at x (moved by the draw item's OffsX when given); the text
  // kinds draw their top at y. scaleFont follows the text styles' own resolution when the sheet has one.
  void DrawMarker(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, const TZVDrawItem* drawItem,
                  bool scaleFont, TZVColorMode colorMode, bool selected, const TZVDeviceRatio* ratio = nullptr) const;
  // The host's image list of an image-list level; nil when the level names none or the host has none.
  TCustomImageList* LevelImageList(const TZVListLevel& level, TCustomZVData* zvData) const;

  int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const override;
  int GetContentWidth(IZVStyleSheet* styleSheet) const override;
  int GetContentHeight(IZVStyleSheet* styleSheet) const override;
  // Measures in layout mode. The draw item gets width, height and OffsX; leftOffset stays 0 (the
  // marker moves itself by OffsX when painted). printing is the no-store flag: a layout for a device
  // leaves the screen's Box fields alone.
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                        bool printing) override;
  int GetTotalWidth(IZVStyleSheet*) const override { return BoxWidth; }
  int GetTotalHeight(IZVStyleSheet*) const override { return BoxHeight; }
  int GetLeftOutdent() const override { return BoxOverhang; }
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;
  void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                     const TZVDeviceRatio* ratio) override;
  // Draws at 0, 0 on the bitmap without font scaling or selection; True.
  bool RenderForPrinting(TZVPrintBitmap& bitmap, bool useCopy, uint8_t colorMode, int partIndex,
                         TZVDrawItem* drawRecord, TCustomZVData* zvData) override;

  // --- export (ZVMarkerText.cpp) ---
  // The marker as plain text: its text and a blank ("* " for picture kinds, nothing without a level), raw
  // UTF-16 with unicode, else 8-bit in codePage with "*" for what the page cannot hold.
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;

  // --- RTF (ZVMarkerRTF.cpp) ---
  // "{\listtext ...}" with the marker's text, then the list override and level of the paragraph; a
  // marker that restarts a counted level takes its list's next override number.
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;
  // A marker that restarts a counted level adds one override to its list's count.
  void CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                              TCustomZVData* zvData) override;
  // Whether the marker restarts a counted level (it then has an override of its own).
  bool RestartsCountedLevel(TCustomZVData* zvData) const;
  // --- HTML (ZVMarkerHTML.cpp) ---
  // With markers as text (zvsoMarkersAsText): the marker's text in its font, or its picture; otherwise
  // nothing, the writers make the list from the operations below.
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;
  // Closes the levels of the marker's list from level from down to to + 1 and opens those from from + 1 up
  // to to (-1: no level), then a line end when from and to differ. listCSS (may be nil) names the classes
  // of the CSS writer's lists.
  void WriteHTMLListLevels(TStream& stream, int from, int to, const TZVList<TZVHTMLListCSS>* listCSS, bool css,
                           uint32_t options, const TZVStyle* sheet);
  // From the levels open for previous (nil: none) to this marker's levels.
  void SwitchHTMLListLevels(TStream& stream, TZVMarkerItemInfo* previous, const TZVList<TZVHTMLListCSS>* listCSS,
                            uint32_t options, bool css, const TZVStyle* sheet);
  // " style=\"...\"" of the marker's list item (its picture, label, indents and hiding), or empty.
  AnsiString GetHTMLListItemCSS(TCustomZVData* zvData, int itemNo, TZVList<TZVHTMLBulletInfo>* images,
                                uint32_t options, TColor backColor, int* imageCounter,
                                const UnicodeString& imagesPrefix, const UnicodeString& path);

  // The declaration that keeps a numbered label in another form than its list's own "N." ("a)", "(i)",
  // "1.1."): a list-style-type string with the marker's text; empty for such a list's own labels,
  // bullets and pictures.
  AnsiString GetHTMLLabelCSS(TCustomZVData* zvData, uint32_t options);

private:
  TCustomZVData* FHome = nullptr; // the document the marker was made for: asked for image lists when no
                                  // document is given; not owned
};

// Divides a marker of width w by its alignment into the part left of the marker position (a) and right
// of it (b): left 0 | w, right w | 0, centre w - w div 2 | w div 2.
void SplitMarkerWidth(int w, uint8_t alignment, int& a, int& b);

// A Symbol-font marker text in letters every font has: the Symbol bullets become "*", its arrows "<=>",
// "<=", "=>", "<->", "<-" and "->".
UnicodeString SymbolToAsciiArrows(std::u16string_view text);

// The sheet's list styles stand behind the interface; nil when the sheet is not a TZVStyle.
TZVStyle* ListSheetOf(IZVStyleSheet* sheet);
TZVStyle* ListSheetOf(TCustomZVData* zvData);

TZVListLevel* GetListLevelInfo(const TZVStyle* style, int listIndex, int level);
int FindListStyleByName(const TZVStyle* style, const UnicodeString& name);

int MarkerListIndexOf(TZVMarkerItemInfo* marker, TZVMarkerList* list);
int InsertMarker(TZVMarkerList& list, TZVMarkerItemInfo* marker, TZVMarkerItemInfo* after);
bool FindPrevMarker(TZVMarkerList* list, int index, TZVMarkerItemInfo* marker, int& foundIndex,
                    TZVMarkerList*& foundList);
void RecalcMarkerCounters(TZVMarkerList& list, int index, const TZVStyle* style);
void CalcMarkerText(TZVMarkerItemInfo& marker, const TZVStyle* style, TZVMarkerList* list, int index);
UnicodeString ListNumberText(int32_t n, int kind);
UnicodeString MultiLevelNumberText(TZVMarkerItemInfo& marker, const TZVStyle* style, TZVMarkerList* list, int index);
AnsiString MarkerZVFListRef(const TZVMarkerItemInfo& marker, TCustomZVData* zvData);

// The marker-state block: reserved word, count, 17 bytes per marker (in binary ZVF after its size).
void SaveMarkersBinary(const TZVMarkerList& list, TStream& stream, int count, bool withSize);
void SaveMarkersHex(const TZVMarkerList& list, TStream& stream, int count);
void LoadMarkersBinary(TZVMarkerList& list, TStream& stream, TCustomZVData* zvData, bool withSize);
void LoadMarkersFromBytes(TZVMarkerList& list, std::string_view bytes, TCustomZVData* zvData);
// False for malformed hexadecimal (the list is left empty).
bool LoadMarkersFromHex(TZVMarkerList& list, std::string_view hex, TCustomZVData* zvData);

} // namespace qzr
