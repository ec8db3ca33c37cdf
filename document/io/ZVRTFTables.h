// The RTF writer's header tables: one font per distinct name and character set, one colour per distinct
// colour, and the map from RTF style numbers to style templates. The RTF write makes one TZVRTFTables,
// fills it from the style sheet, from the header and footer documents and from every item of the body
// (TCustomZVData::RTFFillFontTable, RTFFillColorTable, RTFAddItemColors, RtfFillStyleSheetMap), and hands
// it to every writer that emits a font, colour or style number. The DocX writer uses the same font table
// and the same override counting.
//
// Positions are the RTF numbers: font k is \fk, colour k is \cfk (colour 0 is the automatic colour of
// the header's empty entry), map position k is style \sk or \csk.
#pragma once

#include "document/base/ZVClasses.h"
#include "document/base/ZVFuncs.h"
#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

// One font of the RTF font table. Character set 1 is the default character set, 0 ANSI.
class TZVRTFFontTableItem {
public:
  TZVRTFFontTableItem() = default;
  TZVRTFFontTableItem(const UnicodeString& fontName, uint8_t charset) : FontName(fontName), Charset(charset) {}
  UnicodeString FontName;
  uint8_t Charset = 1;
};

// The fonts in table order; an entry's position is its RTF font number.
class TZVRTFFontTable : public TZVList<TZVRTFFontTableItem> {
public:
  // The first entry whose name equals fontName without regard to case and whose character set equals
  // charset; -1 when none.
  int IndexOfFont(const UnicodeString& fontName, uint8_t charset) const;
  // IndexOfFont when found, else the position of a new entry appended for it.
  int AddFont(const UnicodeString& fontName, uint8_t charset);
};

class TZVRTFTables : public TCustomZVRTFTables {
public:
  TZVRTFTables();
  ~TZVRTFTables() override;

  void ClearColors() override;
  void ClearFonts() override;
  // clNone and colours already listed are not added.
  void AddColor(TColor color) override;
  int AddStyleFont(const TCustomZVFontInfo& style) override;
  // The template's font name when zvfiFontName is valid (else "Arial", added only with addDefault) and its
  // character set when zvfiCharset is valid (else 1; a valid character set always adds). -1 when nothing
  // is added.
  int AddTemplateFont(const TCustomZVFontInfo& style, uint64_t validProps, bool addDefault) override;
  int AddMarkerFont(const TZVMarkerFont& font) override;
  int IndexOfColor(TColor color) override;
  int IndexOfStyleFont(const TCustomZVFontInfo& style) override;
  int IndexOfMarkerFont(const TZVMarkerFont& font) override;
  void ClearStyleSheetMap() override;
  // templateIndex -1 stands for the built-in "Default Paragraph Font" character style.
  void AddStyleSheetMapEntry(int templateIndex) override;
  // The first position holding templateIndex; with charStyleWanted, the next position when it holds the
  // same index (the linked character half of a paragraph-and-text template); -1 when absent.
  int IndexInStyleSheetMap(int templateIndex, bool charStyleWanted) override;

  TZVRTFFontTable& FontTable() { return *FFontTable; }
  const TZVRTFFontTable& FontTable() const { return *FFontTable; }
  TZVColorList& ColorList() { return *FColorList; }
  const TZVColorList& ColorList() const { return *FColorList; }
  TZVIntegerList& StyleSheetMap() { return *FStyleSheetMap; }
  const TZVIntegerList& StyleSheetMap() const { return *FStyleSheetMap; }

private:
  std::unique_ptr<TZVRTFFontTable> FFontTable;
  std::unique_ptr<TZVColorList> FColorList;
  std::unique_ptr<TZVIntegerList> FStyleSheetMap;
};

} // namespace qzr
