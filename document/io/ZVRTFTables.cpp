/*
 * Builds the lists behind the RTF header and decides the number each font, colour and style gets.
 * Entries are found by a scan from the front and new ones go at the end, so a number handed out
 * stays valid until the list is cleared. The document methods fill the tables from the style sheet
 * first, and RTFAddItemColors then lets the non-text items add theirs. The writer later looks
 * numbers up in the same lists, so filling has to be finished before the header is written.
 */
#include "document/io/ZVRTFTables.h"

#include "document/model/CZVData.h"
#include "document/style/ZVStyle.h"
#include "platform/TextCase.h"

namespace qzr {

// ----- TZVRTFFontTable ------------------------------------------------------------------------------------

int TZVRTFFontTable::IndexOfFont(const UnicodeString& fontName, uint8_t charset) const {
  // Comparing the character set first keeps the name comparison to entries that could match. Arial
  // with set 1 and Arial with set 204 are two fonts here.
  for (int i = 0; i < Count(); ++i) {
    const TZVRTFFontTableItem* f = Get(i);
    if (f->Charset == charset && AnsiSameText(f->FontName, fontName)) return i;
  }
  return -1;
}

int TZVRTFFontTable::AddFont(const UnicodeString& fontName, uint8_t charset) {
  // Appending, never inserting, is what keeps the numbers already stored in font maps correct.
  const int found = IndexOfFont(fontName, charset);
  if (found >= 0) return found;
  return Add(std::make_unique<TZVRTFFontTableItem>(fontName, charset));
}

// ----- TZVRTFTables ---------------------------------------------------------------------------------------

TZVRTFTables::TZVRTFTables()
    : FFontTable(std::make_unique<TZVRTFFontTable>()), FColorList(std::make_unique<TZVColorList>()),
      FStyleSheetMap(std::make_unique<TZVIntegerList>()) {}

TZVRTFTables::~TZVRTFTables() = default;

void TZVRTFTables::ClearColors() { FColorList->Clear(); }
void TZVRTFTables::ClearFonts() { FFontTable->Clear(); }
void TZVRTFTables::AddColor(TColor color) { FColorList->AddUniqueColor(color); }

int TZVRTFTables::AddStyleFont(const TCustomZVFontInfo& style) {
  return FFontTable->AddFont(style.FontName, style.Charset);
}

int TZVRTFTables::AddTemplateFont(const TCustomZVFontInfo& style, uint64_t validProps, bool addDefault) {
  bool add = false;
  UnicodeString name = u"Arial";
  uint8_t charset = 1;
  if (validProps & PropBit(zvfiFontName)) {
    name = style.FontName;
    add = true;
  } else {
    add = addDefault;
  }
  // A valid character set adds an entry even without a valid name: with character set 204 valid
  // and nothing else, the entry is Arial with 204, whatever addDefault says.
  if (validProps & PropBit(zvfiCharset)) {
    charset = style.Charset;
    add = true;
  }
  return add ? FFontTable->AddFont(name, charset) : -1;
}

int TZVRTFTables::AddMarkerFont(const TZVMarkerFont& font) { return FFontTable->AddFont(font.Name, font.Charset); }
int TZVRTFTables::IndexOfColor(TColor color) { return FColorList->IndexOf(color); }

int TZVRTFTables::IndexOfStyleFont(const TCustomZVFontInfo& style) {
  return FFontTable->IndexOfFont(style.FontName, style.Charset);
}

int TZVRTFTables::IndexOfMarkerFont(const TZVMarkerFont& font) {
  return FFontTable->IndexOfFont(font.Name, font.Charset);
}

void TZVRTFTables::ClearStyleSheetMap() { FStyleSheetMap->Clear(); }
void TZVRTFTables::AddStyleSheetMapEntry(int templateIndex) { FStyleSheetMap->Add(templateIndex); }

int TZVRTFTables::IndexInStyleSheetMap(int templateIndex, bool charStyleWanted) {
  const int k = FStyleSheetMap->IndexOf(templateIndex);
  if (k < 0) return -1;
  // A paragraph-and-text template fills two neighbouring positions. With the map -1, 0, 0,
  // template 0 gives 1 for the paragraph half and 2 for the character half. The bound check covers
  // a match at the last position.
  if (charStyleWanted && k + 1 < FStyleSheetMap->Count() && FStyleSheetMap->Get(k + 1) == templateIndex) return k + 1;
  return k;
}

// ----- The document's collection operations ---------------------------------------------------------------

namespace {

// Null when the document has no sheet or one of another class; the callers test for it.
TZVStyle* RTFSheetOf(TCustomZVData& doc) { return dynamic_cast<TZVStyle*>(doc.GetStyleSheet()); }

// Same order as the colours array in AddTextStyleColors: entry i of one decides whether entry i of
// the other is added. Change both together.
const uint64_t kTemplateTextColors[6] = {PropBit(zvfiColor),          PropBit(zvfiBackColor),
                                         PropBit(zvfiHoverColor),     PropBit(zvfiHoverBackColor),
                                         PropBit(zvfiUnderlineColor), PropBit(zvfiHoverUnderlineColor)};

void AddTextStyleColors(TCustomZVRTFTables& tables, const TCustomZVFontInfo& s, uint64_t valid) {
  const TColor colors[6] = {s.Color,          s.BackColor,      s.HoverColor,
                            s.HoverBackColor, s.UnderlineColor, s.HoverUnderlineColor};
  for (int i = 0; i < 6; ++i)
    if (valid & kTemplateTextColors[i]) tables.AddColor(colors[i]);
}

} // namespace

void TCustomZVData::RTFFillFontTable(TCustomZVRTFTables& tables, TZVIntegerList* fontMap,
                                     std::unique_ptr<TZVIntegerList>& templateFonts) {
  // The outputs are emptied before the sheet is looked up, so a document without a sheet leaves
  // nothing stale from an earlier fill.
  tables.ClearFonts();
  if (fontMap) fontMap->Clear();
  templateFonts.reset();
  TZVStyle* sheet = RTFSheetOf(*this);
  if (!sheet) return;
  for (int i = 0; i < sheet->TextStyles()->Count(); ++i) {
    const int font = tables.AddStyleFont(*sheet->TextStyles()->GetItem(i));
    // One entry per text style, duplicates included, so that the position is the style number.
    // Styles with Arial, Times and arial in one character set give 0, 1, 0.
    if (fontMap) fontMap->Add(font);
  }
  if (UsesStyleTemplates()) {
    templateFonts = std::make_unique<TZVIntegerList>();
    const TZVStyleTemplateCollection* templates = sheet->StyleTemplates();
    for (int i = 0; templates && i < templates->Count(); ++i) {
      const TZVStyleTemplate* t = templates->Template(i);
      // A template without a parent has nowhere to inherit a font from, so it gets the default
      // one; pure text templates are left without.
      const bool addDefault = !t->Parent() && t->Kind() != zvstkText;
      // A -1 is stored too, which keeps positions equal to template numbers.
      // WriteTemplateStyleSheet writes no font word for it.
      templateFonts->Add(tables.AddTemplateFont(*t->TextStyle(), t->ValidTextProperties, addDefault));
    }
  }
  TZVListInfos* lists = sheet->ListStyles();
  for (int i = 0; i < lists->Count(); ++i) {
    const TZVListLevelCollection* levels = lists->GetItem(i)->Levels();
    for (int k = 0; k < levels->Count(); ++k) {
      TZVListLevel* level = levels->Level(k);
      // Marker fonts get no map; RtfWriteMarkerFont finds them again by name and character set.
      if (level->MarkerIsText()) tables.AddMarkerFont(*level->Font());
    }
  }
}

void TCustomZVData::RTFFillColorTable(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                                      bool startWithDefaultColor) {
  // Either argument may be null. Without tables the method still counts the list overrides.
  if (overrideCounts) overrideCounts->Clear();
  if (tables) {
    tables->ClearColors();
    // Has to be the first colour added: WriteColorTable skips position 0 and writes the empty
    // automatic entry in its place.
    if (startWithDefaultColor) tables->AddColor(clWindowText);
  }
  TZVStyle* sheet = RTFSheetOf(*this);
  if (!sheet) return;
  if (tables) {
    // Real text styles have no mask of valid properties, so all bits are set and the six colours
    // are offered.
    for (int i = 0; i < sheet->TextStyles()->Count(); ++i)
      AddTextStyleColors(*tables, *sheet->TextStyles()->GetItem(i), ~uint64_t{0});
    for (int i = 0; i < sheet->ParaStyles()->Count(); ++i) {
      const TParaInfo* p = sheet->ParaStyles()->GetItem(i);
      if (p->Border()->Style != zvbNone) tables->AddColor(p->Border()->Color);
      tables->AddColor(p->Background()->Color);
    }
    if (UsesStyleTemplates()) {
      const TZVStyleTemplateCollection* templates = sheet->StyleTemplates();
      for (int i = 0; templates && i < templates->Count(); ++i) {
        const TZVStyleTemplate* t = templates->Template(i);
        AddTextStyleColors(*tables, *t->TextStyle(), t->ValidTextProperties);
        if (t->ValidParaProperties & PropBit(zvpiBorder_Color)) tables->AddColor(t->ParaStyle()->Border()->Color);
        if (t->ValidParaProperties & PropBit(zvpiBackground_Color))
          tables->AddColor(t->ParaStyle()->Background()->Color);
      }
    }
  }
  TZVListInfos* lists = sheet->ListStyles();
  for (int i = 0; i < lists->Count(); ++i) {
    // Each list style starts with one plain override. A count above 1 later tells
    // WriteListOverrides to look for markers that restart the numbering.
    if (overrideCounts) overrideCounts->Add(1);
    // Goes on instead of leaving the loop, because the remaining lists still need their count.
    if (!tables) continue;
    const TZVListLevelCollection* levels = lists->GetItem(i)->Levels();
    for (int k = 0; k < levels->Count(); ++k) {
      TZVListLevel* level = levels->Level(k);
      if (level->MarkerIsText()) tables->AddColor(level->Font()->Color);
    }
  }
}

void TCustomZVData::RTFAddItemColors(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts) {
  for (int i = 0; i < CountItems(); ++i) {
    TCustomZVItemInfo* item = ItemObjectAt(i);
    // Text items are skipped: their colours came in with the text styles.
    if (item->StyleNo < 0) item->CollectRTFTableEntries(tables, overrideCounts, this);
  }
}

void TCustomZVData::RtfFillStyleSheetMap(TCustomZVRTFTables& tables) {
  // Must number exactly as WriteTemplateStyleSheet does. Templates of kinds paragraph,
  // paragraph-and-text and text give the map 0, -1, 1, 1, 2: styles 0 and 2 are paragraph styles,
  // 1, 3 and 4 character styles.
  tables.ClearStyleSheetMap();
  TZVStyle* sheet = RTFSheetOf(*this);
  const TZVStyleTemplateCollection* templates = sheet ? sheet->StyleTemplates() : nullptr;
  bool defaultFontAdded = false;
  for (int i = 0; templates && i < templates->Count(); ++i) {
    const TZVStyleTemplateKind kind = templates->Template(i)->Kind();
    // The default character style takes its number just before the first template that has a
    // character part; a sheet of paragraph templates alone has no such entry.
    if (kind != zvstkPara && !defaultFontAdded) {
      tables.AddStyleSheetMapEntry(-1);
      defaultFontAdded = true;
    }
    tables.AddStyleSheetMapEntry(i);
    if (kind == zvstkParaText) tables.AddStyleSheetMapEntry(i);
  }
}

} // namespace qzr
