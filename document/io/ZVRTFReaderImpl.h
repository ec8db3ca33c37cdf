// The state and the handlers of one RTF import (private to the importer's source files).
#pragma once

#include "document/io/ZVRTFReaderProps.h"
#include "document/model/CZVData.h"
#include "document/style/ZVStyle.h"

#include <array>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qzr {

class TZVTableItemInfo;
class TZVTableCellData;
class TZVMarkerItemInfo;

// Where to return when a note or a table ends.
struct TSubDataInfo {
  virtual ~TSubDataInfo() = default;
  TCustomZVData* Doc = nullptr;
  int Row = -1, Cell = -1;
};

struct TTableSubDataInfo;

// Lengths from the file: 64-bit sums and products, saturated to 32 bits.
int32_t Sat32(int64_t v);

// (style, width, inner width) of a border side.
struct TZVConvertedBorder {
  TZVBorderStyle Style = zvbNone;
  int32_t Width = 0, InnerWidth = 0;
};
TZVConvertedBorder RTFBorderToZVBorder(const TZVStyle& sheet, uint8_t kind, int32_t width, bool rightOrBottom);

class TZVRTFImporter {
public:
  TZVRTFImporter(TZVRTFReaderProperties& props, TZVRTFReader& reader, TCustomZVData& target, bool stream, bool appending,
                 int index);
  ~TZVRTFImporter();
  void Connect();
  void Disconnect();

  TZVRTFReaderProperties& P;
  TZVRTFReader& R;
  TCustomZVData* Target;
  TCustomZVData* Current;
  TZVStyle* Sheet = nullptr; // the current document's sheet when it is a TZVStyle
  int Index;
  bool FirstPending = true;
  bool StreamInsertion;
  bool Appending;
  bool Aborted = false;
  UnicodeString PendingBookmark;
  bool PendingPageBreak = false;
  TCustomZVData* PageBreakDoc = nullptr;
  std::vector<std::unique_ptr<TSubDataInfo>> Stack;
  int Row = -1, Cell = -1;
  TZVRTFHeaderFooterType HFTarget = rtf_hf_MainText;
  int LastNoteRef = -1;
  int LastInserted = -1;
  double PixelsPerTwip = 96.0 / 1440;
  bool MovingRowItems = false;
  // Old-style text boxes: the one being read (its paragraphs go to a holder cell) and those read, waiting
  // in order for the paragraph that anchors them to end.
  struct TTextBox {
    TCustomZVData* Anchor = nullptr;
    std::unique_ptr<TZVTableItemInfo> Holder;
  };
  TTextBox ReadingBox;
  size_t ReadingBoxStack = 0;
  std::vector<TTextBox> PendingBoxes;
  // Lists (ZVRTFReaderLists.cpp).
  int PendingMarker = -1;
  bool PendingMarkerIs97 = false;
  std::vector<int> OldStyleCache; // levels 1..11, -1 for none; empty until first used
  std::array<std::unique_ptr<std::vector<int>>, 7> ListMaps;
  std::vector<int>* ListMap = nullptr;
  int ListStylesBefore = 0;
  std::vector<std::vector<bool>> OverrideLevelUsed;
  // The markers of an RTF list whose overrides reformat some levels fall into list styles of their own
  // (the list's and the overrides' copies), each of which the document numbers on its own. The list numbers
  // each level on through all of them, so a marker whose style would give it another number restarts at
  // the list's: what the list has counted, and what each style's numbering stands at.
  struct TListMarksSeen {
    std::array<int, 9> Count{};          // the list's last number at each level
    std::array<bool, 9> Counted{};       // a level has a number that a next paragraph goes on from
    std::array<bool, 9> HigherSince{};   // a higher level came since the level's last paragraph
    struct TStyleLevel {
      bool Numbered = false;             // the style has had a marker at the level
      int Number = 0;                    // the last one's number
      bool HigherSince = false, DeeperSince = false; // markers of the style at other levels since
    };
    std::map<int, std::array<TStyleLevel, 9>> Styles; // by list style
  };
  std::map<int, TListMarksSeen> ListMarksSeen; // by the RTF list
  // Styles (ZVRTFReaderStyles.cpp).
  int CachedDefaultPara = -1;
  int StyleSheetsSeen = 0;
  std::unique_ptr<std::vector<int>> StyleSheetMap;
  std::unique_ptr<TZVStyleTemplateCollection> TempTemplates;
  std::vector<int> MergeMap;
  bool HasMergeMap = false;
  // The sheet's text styles that an exact match can find, by what the match compares, each key giving the
  // first such style: a document of many runs (every all-capitals run adds a style) then finds each run's
  // style without reading every style again. Indexed as far as Indexed, anew when the styles shrink or
  // another sheet's come.
  struct TTextStyleKey {
    UnicodeString Name; // lower case
    std::array<int64_t, 16> Values{};
    bool operator==(const TTextStyleKey&) const = default;
  };
  struct TTextStyleKeyHash {
    size_t operator()(const TTextStyleKey& k) const;
  };
  struct TEqualTextStyles {
    const TFontInfos* Styles = nullptr;
    int Indexed = 0;
    std::unordered_map<TTextStyleKey, int, TTextStyleKeyHash> First;
  };
  mutable TEqualTextStyles EqualTextStyles;
  // The templates chosen for the paragraph being styled (its text is styled against them too).
  const TZVStyleTemplate* SourceParaTemplate = nullptr;
  const TZVStyleTemplate* TargetParaTemplate = nullptr;

  // --- items (ZVRTFReaderProps.cpp) ---
  void PrepareNewItem(const TZVRawByteString& itemText, std::unique_ptr<TCustomZVItemInfo> item, TZVRTFPosition position);
  bool CurrentHidden() const { return R.CurrentState().CharProps.Hidden; }
  bool SkipHidden() const { return P.SkipHiddenText() && CurrentHidden(); }
  void SetCurrent(TCustomZVData* doc);
  bool IsInHyperlinkField() const;
  bool ParseHyperlinkField(UnicodeString& target, UnicodeString& hint, UnicodeString& extras) const;
  void ReadHyperlink(const UnicodeString& target, const UnicodeString& extras, int& styleNo, TZVTag& tag,
                     TZVRawByteString& itemText);
  void AddTextItem(const TZVRawByteString& raw8or16, bool isUnicodeInput, TZVRTFPosition position);
  void HandleText(const TZVAnsiString* text8, const TZVUnicodeString* text16, TZVRTFPosition position);
  void HandleNewPicture(TZVRTFPicture* picture, std::unique_ptr<TGraphic>& graphic, TZVRTFPosition position,
                        const UnicodeString& fileName, bool& inserted);
  void HandleNewSeq(TZVRTFPosition position, const UnicodeString& name, TZVRTFSeqType type, bool reset, int32_t start);
  void HandleNote(TZVRTFNoteEventType what, TZVRTFPosition position);
  void HandleHeaderFooter(TZVRTFHeaderFooterType type, bool starting, bool& supported);
  void HandleEndParsing();
  void HandleTextBox(bool starting);
  void PlacePendingBoxes(); // the boxes anchored in the current document go after what it holds
  void MoveItemsOut(TZVTableCellData& cell); // the cell's items, in order, to the current document
  void ReplaceNoteItem(TCustomZVData* doc, int index, std::unique_ptr<TCustomZVItemInfo> note);
  int LastItemIndexOf(TCustomZVData* doc) const;

  // --- styles (ZVRTFReaderStyles.cpp) ---
  int TextStyleForCurrent(bool unicode, bool isProtected, int paraStyle);
  int ParaStyleForPosition(TZVRTFPosition position);
  int ParaStyleForCurrent();
  void RealignCellParagraph(TZVTableCellData& cell);
  int DefaultParaStyle(uint8_t alignment, int32_t leftTwips);
  int DefaultTextStyleValue() const;
  uint8_t WantedCharset(const TZVRTFCharProperties& cp, bool unicode) const;
  UnicodeString WantedFontName(const TZVRTFCharProperties& cp) const;
  void FillTextStyle(TCustomZVFontInfo& style, const TZVRTFCharProperties& cp, bool unicode) const;
  void FillParaStyle(TCustomZVParaInfo& style, const TZVRTFParaProperties& pp) const;
  void MakeTextStyle(TFontInfo& style, bool unicode, int paraStyle, bool isProtected, bool hypertext);
  void FillParaStyleWithTemplate(TParaInfo& style);
  int FindClosestTextStyle(bool unicode, bool isProtected) const;
  int FindEqualTextStyle(bool unicode, bool isProtected) const;
  int FindClosestParaStyle() const;
  int FindEqualParaStyle() const;
  void AnnounceStyle(TCustomZVInfo* style);
  void HandleStyleSheet();
  void ConvertStyleSheetToTemplates(TZVStyleTemplateCollection& collection, std::vector<int>& map);

  // --- tables (ZVRTFReaderTables.cpp) ---
  void HandleTable(TZVRTFTableEventKind what, bool& processed);
  void FinishTableRow();
  void EndTable();             // the top table goes into the document it was started in
  void FlushPendingTableEnd(); // ends the tables whose end waited for a next row that did not come
  std::unique_ptr<TZVTableItemInfo> BuildTable(TTableSubDataInfo& t);
  TTableSubDataInfo* TopTable() const;
  void MarkCellFilled(); // an item went into a holder cell: the row is open again
  void ResetTableCell(TZVTableItemInfo& table, int row, int col);

  // --- lists (ZVRTFReaderLists.cpp) ---
  bool InsertParagraphMarker(int paraStyle);
  bool SplitList(int list) const;
  static void NumberOnThroughStyles(TListMarksSeen& seen, int style, int l, const TZVRTFListLevel97& v, int& start,
                                    bool& reset);
  void HandleUpdateMarker();
  void PrepareWord97Lists();
  void FillLevel(TZVListLevel& level, TZVRTFListLevel97& v);
  bool LevelMatches(TZVListLevel& level, TZVRTFListLevel97& v);
  int FindOrAddOldStyleList(const TZVRTFMarkerProperties* numbering);
  void SwitchListState(TZVRTFHeaderFooterType type);
  void ResetListState();
};

} // namespace qzr
