// The auxiliary parts of a DocX package: styles, numbering, font table, settings and core properties,
// and the document parameters' fragments.
#include "document/io/ZVDocX.h"
#include "document/io/ZVRTFTables.h"

#include "document/graphics/Graphics.h"
#include "document/model/ZVDocParams.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <set>

namespace qzr {

// Produces the parts that accompany the document text: styles, numbering, font table, settings and
// core properties. Each writer builds its XML in one string from the style sheet or the document
// parameters and writes it to the stream at the end; in many places AskDocXExtra contributes
// further XML. Numbering has to be written before any document text, because Nums fills in the
// marker ids of TZVDocXSavingData that the document writer looks up. Within it the picture bullets
// come first, as the levels refer to their ids. Settings and core properties may answer False and
// write nothing, and the caller then leaves the part out.
void DocXAssignMarkerNumIds(TCustomZVData& doc, TZVDocXSavingData& data, int& next); // ZVDocXWriter.cpp

namespace {

AnsiString Int(int64_t v) { return std::to_string(v); }

TZVStyle* SheetOf(TCustomZVData& doc) { return dynamic_cast<TZVStyle*>(doc.GetStyleSheet()); }

// Null when the document has no sheet or does not use templates; DocXWriteStyles then falls back
// to a single "Normal" style.
TZVStyleTemplateCollection* TemplatesOf(TCustomZVData& doc) {
  TZVStyle* sheet = SheetOf(doc);
  return sheet && doc.UsesStyleTemplates() ? sheet->StyleTemplates() : nullptr;
}

} // namespace

// Also the guard for TNumberingWriter, which dereferences the sheet without a check of its own.
bool DocXHasListStyles(TCustomZVData& doc) {
  TZVStyle* sheet = SheetOf(doc);
  return sheet && sheet->ListStyles()->Count() > 0;
}

// ----- styles -------------------------------------------------------------------------------------------------------

namespace {

// The children of a w:style element in the sequence of CT_Style: name, basedOn, next, link, qFormat.
AnsiString StyleHead(TCustomZVData& doc, TZVStyleTemplateCollection& tc, int n, bool characterHalf) {
  TZVStyleTemplate& t = *tc.Template(n);
  UnicodeString name = t.Name();
  // A template for both paragraph and text is written as two styles. The character half needs a
  // name of its own, so " Text" is added and the result made unique among the templates.
  if (characterHalf && t.Kind() == zvstkParaText) name = tc.MakeUniqueName(name + u" Text");
  AnsiString r = "<w:name w:val=\"" + DocxXmlAttr(name) + "\"/>";
  const TZVStyleTemplate* parent = t.Parent();
  // Style ids are positions in the collection: template 3 is paragraph style "3" and character
  // style "c3". The parent is therefore looked up by its id to get its position, and -1 stands for
  // no parent.
  const int parentIndex = parent ? tc.IndexOfId(parent->Id()) : -1;
  AnsiString basedOn;
  switch (t.Kind()) {
  case zvstkPara:
    if (parentIndex >= 0) basedOn = Int(parentIndex);
    break;
  case zvstkText: basedOn = parentIndex >= 0 ? "c" + Int(parentIndex) : AnsiString("def"); break;
  default:
    if (!characterHalf) {
      if (parentIndex >= 0) basedOn = Int(parentIndex);
    } else {
      // A character half whose parent is the Normal template is based on the default character
      // font "def", just as one without a parent.
      basedOn = parentIndex >= 0 && parent != tc.NormalStyleTemplate() ? "c" + Int(parentIndex) : AnsiString("def");
    }
  }
  if (!basedOn.empty()) r += "<w:basedOn w:val=\"" + basedOn + "\"/>";
  // Only paragraph styles name a following style, so the character half leaves it out.
  if ((t.Kind() == zvstkPara || (t.Kind() == zvstkParaText && !characterHalf)) && t.Next())
    r += "<w:next w:val=\"" + Int(tc.IndexOfId(t.Next()->Id())) + "\"/>";
  // The halves point at each other: for template 4, style "4" links to "c4" and "c4" links back to
  // "4".
  if (t.Kind() == zvstkParaText) r += "<w:link w:val=\"" + (characterHalf ? Int(n) : "c" + Int(n)) + "\"/>";
  if (t.QuickAccess) r += "<w:qFormat/>";
  r += doc.AskDocXExtra(zv_docxs_StyleTemplate, &t, n, -1);
  return r;
}

AnsiString TemplateRunProps(TCustomZVData& doc, TZVStyleTemplate& t, int n) {
  // Only the properties the template itself defines are passed on, so the others are inherited
  // through basedOn. The extra XML is joined in before the ordering, so that it too ends up at its
  // place in the schema.
  return DocxPropsElement("w:rPr",
                          t.TextStyle()->WriteDocxRunProps(t.ValidTextProperties) +
                              doc.AskDocXExtra(zv_docxs_StyleTemplateText, &t, n, -1),
                          zvdpkRPr);
}

} // namespace

void DocXWriteStyles(TCustomZVData& doc, TStream& stream) {
  AnsiString s = kDocXDeclaration;
  s += "<w:styles " + DocxNamespaceAttributes({"r", "w"}) + ">";
  // Sizes are in half-points, so 20 is 10 pt, and a line value of 240 with the rule "auto" is
  // single spacing. MarkerRunProperties leaves out Arial and size 10 because they are the defaults
  // here, so the two places must change together.
  s += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:sz w:val=\"20\"/>"
       "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:before=\"0\" w:line=\"240\" "
       "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>";
  TZVStyleTemplateCollection* tc = TemplatesOf(doc);
  TZVStyle* sheet = SheetOf(doc);
  if (!tc || !sheet) {
    s += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"0\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  } else {
    // The default character style "def" is written once, ahead of the first template that has a
    // character style, because such styles may be based on it. With paragraph templates alone it
    // is not needed and not written.
    bool defaultFontWritten = false;
    for (int n = 0; n < tc->Count(); ++n) {
      TZVStyleTemplate& t = *tc->Template(n);
      if (t.Kind() != zvstkPara && !defaultFontWritten) {
        s += "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"def\"><w:name w:val=\"Default Paragraph "
             "Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>";
        defaultFontWritten = true;
      }
      // This test and the one below both hold for a template of the combined kind, which gives its
      // two linked styles.
      if (t.Kind() != zvstkText) {
        s += "<w:style w:type=\"paragraph\"" + AnsiString(&t == tc->NormalStyleTemplate() ? " w:default=\"1\"" : "") +
             " w:styleId=\"" + Int(n) + "\">" + StyleHead(doc, *tc, n, false);
        const TZVTabInfos* parentTabs = t.Parent() ? t.Parent()->FindTabs() : nullptr;
        s += DocxPropsElement("w:pPr",
                              t.ParaStyle()->WriteDocxParaProps(*sheet, 0, t.ValidParaProperties, parentTabs) +
                                  doc.AskDocXExtra(zv_docxs_StyleTemplatePara, &t, n, -1),
                              zvdpkPPr);
        s += TemplateRunProps(doc, t, n) + "</w:style>";
      }
      if (t.Kind() != zvstkPara) {
        s += "<w:style w:type=\"character\" w:styleId=\"c" + Int(n) + "\">" + StyleHead(doc, *tc, n, true) +
             TemplateRunProps(doc, t, n) + "</w:style>";
      }
    }
  }
  s += "</w:styles>";
  WriteStringToStream(stream, s);
}

// ----- numbering ----------------------------------------------------------------------------------------------------

namespace {

const char* NumberFormatName(TZVListType t) {
  switch (t) {
  case zvlstDecimal:
  case zvlstImageListCounter: return "decimal";
  case zvlstLowerAlpha: return "lowerLetter";
  case zvlstUpperAlpha: return "upperLetter";
  case zvlstLowerRoman: return "lowerRoman";
  case zvlstUpperRoman: return "upperRoman";
  default: return t >= 10 ? "none" : "bullet";
  }
}

const char* LevelAlignment(TZVMarkerAlignment a) {
  return a == zvmaRight ? "right" : a == zvmaCenter ? "center" : "left";
}

// A numbered level's format string with its placeholders of levels 1 to 9 (format arguments 0 to 8,
// "%s" or "%n:s") turned into "%1" to "%9". A string that would not format is taken as plain text.
UnicodeString LevelTextOfFormat(const UnicodeString& f) {
  // Follows the argument rules of Format: "%s.%s" becomes "%1.%2", while in "%1:s-%s" the explicit
  // index 1 gives "%2" and the next plain placeholder goes on from there, giving "%2-%3".
  UnicodeString r;
  int sequential = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') {
      r += f[i];
      continue;
    }
    size_t j = i + 1;
    if (j < f.size() && f[j] == u'%') {
      r += u'%';
      i = j;
      continue;
    }
    int index = -1;
    size_t k = j;
    while (k < f.size() && f[k] >= u'0' && f[k] <= u'9') ++k;
    if (k > j && k < f.size() && f[k] == u':') {
      index = 0;
      // Stopping once the index reaches 100 keeps a long run of digits from overflowing; anything
      // that large is turned down by the limit below anyway.
      for (size_t d = j; d < k && index < 100; ++d) index = index * 10 + (f[d] - u'0');
      j = k + 1;
    }
    // Alignment, width and precision are read over and dropped, as the level text has no place for
    // them: "%-5d" gives the same as "%d".
    if (j < f.size() && f[j] == u'-') ++j;
    while (j < f.size() && ((f[j] >= u'0' && f[j] <= u'9') || f[j] == u'.')) ++j;
    // The whole string is returned as it came, not the part converted so far, when a placeholder
    // is cut short or ends in another letter.
    if (j >= f.size() || (f[j] != u's' && f[j] != u'S' && f[j] != u'd' && f[j] != u'D')) return f;
    if (index < 0) index = sequential;
    sequential = index + 1;
    // A document has nine list levels, so index 8, written as "%9", is the last that can be
    // expressed.
    if (index > 8) return f;
    r += u'%';
    r += static_cast<char16_t>(u'1' + index);
    i = j;
  }
  return r;
}

AnsiString LevelText(const TZVListLevel& level) {
  // A bullet's string is literal text, so a percent sign in it is not read as a placeholder.
  if (level.ListType == zvlstBullet) return DocxXmlAttr(level.FormatString);
  if (level.ListType >= zvlstDecimal && level.ListType <= zvlstImageListCounter)
    return DocxXmlAttr(LevelTextOfFormat(level.FormatString));
  if (level.ListType == zvlstUnicodeBullet) return DocxXmlAttr(level.FormatStringW);
  return {};
}

AnsiString MarkerRunProperties(const TZVMarkerFont& font, bool full) {
  const AnsiString name = DocxXmlAttr(font.Name);
  const AnsiString fonts = "<w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\"/>";
  const bool bold = font.Style & fsBold, italic = font.Style & fsItalic, strike = font.Style & fsStrikeOut,
             under = font.Style & fsUnderline;
  // With style templates in use the paragraph's style may set any of these properties, so each is
  // written out, the switched-off ones included. Otherwise only what differs from the document
  // defaults is written, below.
  if (full)
    return fonts + DocxOnOffElement("b", bold) + DocxOnOffElement("i", italic) + DocxOnOffElement("strike", strike) +
           DocxIntElement("sz", int64_t{font.Size()} * 2) + DocxColorElement("color", font.Color) +
           DocxValueElement("u", under ? "single" : "none");
  AnsiString r;
  if (!SameText(font.Name, u"Arial")) r += fonts;
  if (bold) r += DocxOnOffElement("b", true);
  if (italic) r += DocxOnOffElement("i", true);
  if (strike) r += DocxOnOffElement("strike", true);
  if (under) r += DocxValueElement("u", "single");
  // The size is doubled to half-points, in 64 bits so that a large value cannot overflow.
  if (font.Size() != 10) r += DocxIntElement("sz", int64_t{font.Size()} * 2);
  if (font.Color != clWindowText) r += DocxColorElement("color", font.Color);
  return r;
}

AnsiString LevelIndent(const TZVStyle& sheet, const TZVListLevel& level) {
  const int64_t left = sheet.LengthToTwips(level.LeftIndent);
  // Word measures the marker from the left indent. With a left indent of 720 twips and a marker
  // indent of 360 the difference is -360, written as hanging="360"; a marker indent of 1000 gives
  // firstLine="280".
  const int64_t marker = int64_t{sheet.LengthToTwips(level.MarkerIndent)} - left;
  // The first indent counts from the left indent, so the two are added to get the position of the
  // tab stop.
  const int64_t tab = int64_t{sheet.LengthToTwips(level.FirstIndent)} + left;
  // The number's tab stop is a w:tab inside w:tabs, which precedes w:ind in a paragraph's properties.
  return "<w:pPr><w:tabs><w:tab w:val=\"num\" w:pos=\"" + Int(tab) + "\"/></w:tabs><w:ind w:left=\"" + Int(left) +
         "\" w:" + (marker < 0 ? "hanging" : "firstLine") + "=\"" + Int(marker < 0 ? -marker : marker) +
         "\"/></w:pPr>";
}

// Whether a level is drawn as a picture bullet (and has the picture to draw).
bool IsPictureLevel(TCustomZVData& doc, const TZVListLevel& level) {
  if (level.ListType == zvlstPicture) return level.HasPicture();
  if (level.ListType == zvlstImageList) {
    // An image list that is not available or an index outside it makes the level an ordinary text
    // level instead of a failure.
    const TCustomImageList* list = doc.AskZVFImageList(level.ImageListTag);
    return list && level.ImageIndex >= 0 && level.ImageIndex < list->GetCount();
  }
  return false;
}

class TNumberingWriter {
public:
  TNumberingWriter(TCustomZVData& doc, TZVDocXSavingData& data) : D(doc), X(data), Sheet(*SheetOf(doc)) {}
  AnsiString PictureBullets();
  AnsiString AbstractNum(int i);
  AnsiString Nums(const std::array<TCustomZVData*, 6>& headerFooter);

private:
  AnsiString Level(const TZVListLevel& level, int i, int k, bool real);
  TCustomZVData& D;
  TZVDocXSavingData& X;
  TZVStyle& Sheet;
  // Keyed by the address of the level, so the list styles must not change between PictureBullets
  // and the last AbstractNum call.
  std::map<const TZVListLevel*, int> PicBulletIds; // the numPicBullet id of each picture level
};

// Has to run before AbstractNum, which finds the bullets through PicBulletIds. The ids count from
// 0 without gaps, because a level that is skipped does not use one up.
AnsiString TNumberingWriter::PictureBullets() {
  AnsiString s;
  int p = 0;
  TZVListInfos& lists = *Sheet.ListStyles();
  for (int i = 0; i < lists.Count(); ++i)
    for (int k = 0; k < lists.GetItem(i)->Levels()->Count(); ++k) {
      const TZVListLevel& level = *lists.GetItem(i)->Levels()->Level(k);
      if (!IsPictureLevel(D, level)) continue;
      AnsiString relationId;
      int width = 0, height = 0;
      if (level.ListType == zvlstPicture) {
        const TGraphic* picture = level.Picture();
        std::unique_ptr<TPngImage> png;
        // Bitmaps are stored as PNG. The converted picture belongs to png, which has to live until
        // the bytes are stored and the size is read, hence its declaration outside this block.
        if (const auto* bitmap = dynamic_cast<const TBitmap*>(picture)) {
          png = std::make_unique<TPngImage>();
          png->Assign(*bitmap);
          picture = png.get();
        }
        // The counter belongs to the whole package, so names such as "img3.png" do not clash with
        // the pictures of other parts.
        ++X.ImageCounter;
        const AnsiString name = "img" + Int(X.ImageCounter) + "." + Utf16ToUtf8(picture->DefaultExtension());
        auto& images = X.GetCatalogs(zvdocxpNumbering).GetImageTargets();
        images.push_back(name);
        X.AddMediaFile(*picture, name);
        // The position after adding, counted from 1, is the number PartRels gives this image when
        // it writes the relationships of the numbering part.
        relationId = "prId" + Int(images.size());
        width = picture->GetWidth();
        height = picture->GetHeight();
      } else {
        const TCustomImageList* list = D.AskZVFImageList(level.ImageListTag);
        AnsiString fileName;
        X.AddImageListImage(list, level.ImageIndex, relationId, fileName);
        // The image could not be given as a picture. With no entry in PicBulletIds, Level then
        // writes this level as text.
        if (relationId.empty()) continue;
        width = list->GetWidth();
        height = list->GetHeight();
      }
      // Tells the package to write the relationships of the numbering part, without which the
      // bullets' r:id values would lead nowhere.
      X.NumberingHoldsImages = true;
      PicBulletIds[&level] = p;
      s += "<w:numPicBullet w:numPicBulletId=\"" + Int(p) + "\"><w:pict><v:shape id=\"numpic" + Int(p) +
           "\" style=\"width:" + Sheet.LengthToCss(Sheet.PixelsToLength(width)) +
           ";height:" + Sheet.LengthToCss(Sheet.PixelsToLength(height)) + "\" o:bullet=\"t\"><v:imagedata r:id=\"" +
           relationId + "\" o:title=\"numpic" + Int(p) + "\"/></v:shape></w:pict></w:numPicBullet>";
      ++p;
    }
  return s;
}

AnsiString TNumberingWriter::Level(const TZVListLevel& level, int i, int k, bool real) {
  (void)real;
  AnsiString text;
  // The map decides here rather than the list type, so a picture level whose image could not be
  // stored takes the text branch.
  const auto pic = PicBulletIds.find(&level);
  if (pic != PicBulletIds.end()) {
    text = "<w:numFmt w:val=\"bullet\"/><w:lvlPicBulletId w:val=\"" + Int(pic->second) +
           "\"/><w:lvlText w:val=\"*\"/><w:lvlJc w:val=\"" + LevelAlignment(level.MarkerAlignment) + "\"/>";
  } else {
    text = AnsiString("<w:numFmt w:val=\"") + NumberFormatName(level.ListType) + "\"/><w:lvlText w:val=\"" +
           LevelText(level) + "\"/><w:lvlJc w:val=\"" + LevelAlignment(level.MarkerAlignment) + "\"/>";
    if (level.IsCounted()) text += DocxIntElement("start", level.StartFrom);
    if (level.Options & zvloLegalStyleNumbering) text += DocxOnOffElement("isLgl", true);
    // A restart value of 0 tells Word never to restart this level after a higher one; without the
    // element it restarts by default.
    if (!(level.Options & zvloLevelReset)) text += DocxIntElement("lvlRestart", 0);
  }
  text += D.AskDocXExtra(zv_docxs_ListStyle, level.Collection() ? static_cast<const TZVListLevelCollection*>(
                                                                      level.Collection())->List()
                                                                : nullptr,
                         k, i);
  text += LevelIndent(Sheet, level);
  // Font properties matter only to a marker drawn as text, so picture bullets go without them.
  if (level.MarkerIsText() && pic == PicBulletIds.end()) {
    TZVMarkerFont* font = const_cast<TZVListLevel&>(level).Font();
    text += DocxPropsElement("w:rPr", MarkerRunProperties(*font, D.UsesStyleTemplates()), zvdpkRPr);
  }
  // The pieces above are not in schema order: the start value, for one, is appended after the
  // number format but has to precede it.
  return "<w:lvl w:ilvl=\"" + Int(k) + "\">" + DocxOrderedChildren(text, zvdpkLvl) + "</w:lvl>";
}

AnsiString TNumberingWriter::AbstractNum(int i) {
  const TZVListInfo& list = *Sheet.ListStyles()->GetItem(i);
  const int n = list.Levels()->Count();
  int counted = 0;
  for (int k = 0; k < n; ++k) counted += list.Levels()->Level(k)->IsCounted() ? 1 : 0;
  // One level is "singleLevel"; several are "multilevel" when all or none of them count, and a
  // mixture is "hybridMultilevel". Three levels of which two count are thus hybrid.
  const char* type = n == 1 ? "singleLevel" : (n >= 2 && (counted == 0 || counted == n)) ? "multilevel"
                                                                                          : "hybridMultilevel";
  AnsiString s = "<w:abstractNum w:abstractNumId=\"" + Int(i) + "\">" + DocxValueElement("multiLevelType", type) +
                 D.AskDocXExtra(zv_docxs_ListStyle, &list, -1, i);
  // A list with more than one level is filled up to nine by repeating its last: with three levels,
  // positions 3 to 8 take the level at index 2. Repeated levels share one picture bullet, since
  // they are the same object. A list without levels writes none.
  if (n > 0)
    for (int k = 0; k < (n == 1 ? 1 : 9); ++k) s += Level(*list.Levels()->Level(std::min(k, n - 1)), i, k, k < n);
  return s + "</w:abstractNum>";
}

AnsiString TNumberingWriter::Nums(const std::array<TCustomZVData*, 6>& headerFooter) {
  const int lists = Sheet.ListStyles()->Count();
  // The restarting markers in writing order: the header and footer documents, then the document.
  X.FirstNumIds.Clear();
  // Makes a slot for each list style, which Put fills in below.
  for (int i = 0; i < lists; ++i) X.FirstNumIds.Add(0);
  X.MarkerNumIds.clear();
  int order = 0;
  // The map holds each marker's place in the walk for now; the loop over the lists replaces it
  // with the final id.
  for (TCustomZVData* d : headerFooter)
    if (d) DocXAssignMarkerNumIds(*d, X, order);
  DocXAssignMarkerNumIds(D, X, order);
  std::vector<std::pair<int, const TZVMarkerItemInfo*>> restarts; // (walk order, marker)
  for (const auto& [m, o] : X.MarkerNumIds) restarts.push_back({o, m});
  // The map is ordered by address, which can differ from run to run, so sorting by the walk order
  // is what keeps the ids the same for the same document.
  std::sort(restarts.begin(), restarts.end());
  AnsiString s;
  int n = 1;
  // Each list takes its first id and then one for each of its restarting markers. If list 0 has
  // two such markers, its ids are 1, 2 and 3, and list 1 starts at 4.
  for (int i = 0; i < lists; ++i) {
    X.FirstNumIds.Put(i, n);
    s += "<w:num w:numId=\"" + Int(n) + "\"><w:abstractNumId w:val=\"" + Int(i) + "\"/></w:num>";
    ++n;
    for (const auto& [o, m] : restarts) {
      if (m->ListIndex != i) continue;
      X.MarkerNumIds[m] = n;
      // The new number shares the list's abstract definition and overrides just the start of the
      // marker's level. The level is held within 0 to 8, the nine levels a list can have.
      s += "<w:num w:numId=\"" + Int(n) + "\"><w:abstractNumId w:val=\"" + Int(i) + "\"/><w:lvlOverride w:ilvl=\"" +
           Int(std::clamp(m->LevelIndex, 0, 8)) + "\"><w:startOverride w:val=\"" + Int(m->RestartAt) +
           "\"/></w:lvlOverride></w:num>";
      ++n;
    }
  }
  return s;
}

} // namespace

void DocXWriteNumbering(TCustomZVData& doc, TStream& stream, TZVDocXSavingData& data,
                        const std::array<TCustomZVData*, 6>& headerFooter) {
  const TZVDocXPart saved = data.CurrentPart;
  // Puts the caller's part back on every way out, an exception included, so that later links and
  // images are not booked on the numbering part.
  struct TRestore {
    TZVDocXSavingData& X;
    TZVDocXPart P;
    ~TRestore() { X.CurrentPart = P; }
  } restore{data, saved};
  data.CurrentPart = zvdocxpNumbering;
  AnsiString s = kDocXDeclaration;
  s += "<w:numbering " + DocxNamespaceAttributes({"ve", "o", "r", "m", "v", "wp", "w10", "w", "wne"}) + ">";
  // A sheet without list styles gives an empty numbering element, and the writer, which needs a
  // sheet, is not created.
  if (DocXHasListStyles(doc)) {
    TNumberingWriter w(doc, data);
    s += w.PictureBullets();
    for (int i = 0; i < SheetOf(doc)->ListStyles()->Count(); ++i) s += w.AbstractNum(i);
    s += w.Nums(headerFooter);
  }
  s += "</w:numbering>";
  WriteStringToStream(stream, s);
}

// ----- font table ---------------------------------------------------------------------------------------------------

void DocXWriteFontTable(TCustomZVData& doc, TStream& stream) {
  // The fonts of the RTF font table: text styles, templates, list markers.
  TZVRTFTables tables;
  std::unique_ptr<TZVIntegerList> templateFonts;
  doc.RTFFillFontTable(tables, nullptr, templateFonts);
  AnsiString s = kDocXDeclaration;
  s += "<w:fonts " + DocxNamespaceAttributes({"r", "w"}) + ">";
  static const char hex[] = "0123456789ABCDEF";
  const TZVRTFFontTable& fonts = tables.FontTable();
  for (int i = 0; i < fonts.Count(); ++i) {
    const TZVRTFFontTableItem& f = *fonts.Get(i);
    // The charset is written as two hexadecimal digits, high one first: 204 gives "CC".
    s += "<w:font w:name=\"" + DocxXmlAttr(f.FontName) + "\"><w:charset w:val=\"" + hex[(f.Charset >> 4) & 15] +
         hex[f.Charset & 15] + "\"/></w:font>";
  }
  s += "</w:fonts>";
  WriteStringToStream(stream, s);
}

// ----- settings and core properties --------------------------------------------------------------------------------

bool DocXWriteSettings(TCustomZVData& doc, TStream& stream) {
  const AnsiString extra = doc.AskDocXExtra(zv_docxs_Settings, nullptr, -1, -1);
  TZVDocParameters* p = doc.GetDocParameters(false);
  const bool save = p && (doc.GetRTFOptionFlags() & zvrtfSaveDocParameters);
  // Either source is enough for the part to exist: extra XML is written even when the parameters
  // are missing or their saving is switched off.
  if (!save && extra.empty()) return false;
  AnsiString s = kDocXDeclaration;
  s += "<w:settings " + DocxNamespaceAttributes({"o", "r", "m", "v", "w10", "w"}) + ">";
  if (save) s += DocParamsDocXSettings(*p);
  s += extra + "</w:settings>";
  WriteStringToStream(stream, s);
  return true;
}

bool DocXWriteCoreProperties(TCustomZVData& doc, TStream& stream) {
  const AnsiString extra = doc.AskDocXExtra(zv_docxs_CoreProperties, nullptr, -1, -1);
  TZVDocParameters* p = doc.GetDocParameters(false);
  // Parameters that hold no document properties do not count, so they alone do not create this
  // part.
  const bool save = p && (doc.GetRTFOptionFlags() & zvrtfSaveDocParameters) && p->HasDocProperties();
  if (!save && extra.empty()) return false;
  AnsiString s = kDocXDeclaration;
  s += "<cp:coreProperties " + DocxNamespaceAttributes({"cp", "dc"}) + ">";
  if (save) s += DocParamsDocXCoreProps(*p);
  s += extra + "</cp:coreProperties>";
  WriteStringToStream(stream, s);
  return true;
}

AnsiString DocParamsDocXPageSetup(const TZVDocParameters& p) {
  auto tw = [&](TZVLength v) { return Int(p.ToTwips(v)); };
  AnsiString s = "<w:pgSz w:w=\"" + tw(p.PageWidth) + "\" w:h=\"" + tw(p.PageHeight) + "\"" +
                 (p.Orientation == poLandscape ? " w:orient=\"landscape\"" : "") + "/><w:pgMar w:top=\"" +
                 tw(p.TopMargin) + "\" w:right=\"" + tw(p.RightMargin) + "\" w:bottom=\"" + tw(p.BottomMargin) +
                 "\" w:left=\"" + tw(p.LeftMargin) + "\" w:header=\"" + tw(p.HeaderY) + "\" w:footer=\"" +
                 tw(p.FooterY) + "\" w:gutter=\"0\"/>";
  if (p.TitlePage) s += "<w:titlePg/>";
  return s;
}

AnsiString DocParamsDocXSettings(const TZVDocParameters& p) {
  // Other zoom modes leave the value out, and the percentage alone then sets the zoom.
  const char* mode = p.ZoomMode == zvzmFullPage ? " w:val=\"fullPage\"" : p.ZoomMode == zvzmPageWidth ? " w:val=\"bestFit\"" : "";
  AnsiString s = AnsiString("<w:zoom") + mode + " w:percent=\"" + Int(p.ZoomPercent) + "\"/>";
  if (p.MirrorMargins) s += "<w:mirrorMargins/>";
  if (p.FacingPages) s += "<w:evenAndOddHeaders/>";
  return s;
}

UnicodeString EscapeDocXText(const UnicodeString& text) {
  // "_x" first: the "_x000d_" written for line ends must stay what it is.
  UnicodeString escaped;
  // The underscore is written as its own code, so that a reader does not take the user's text for
  // an escape: "a_xb" becomes "a_x005f_xb".
  for (size_t i = 0; i < text.size(); ++i) {
    escaped += text[i];
    if (text[i] == u'_' && i + 1 < text.size() && text[i + 1] == u'x') escaped += u"x005f_";
  }
  UnicodeString r;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char16_t c = escaped[i];
    if (c == u'\r' || c == u'\n') {
      // CR LF is taken as one line end, while a lone CR or LF counts as one too: "a\r\nb\nc"
      // becomes "a_x000d_b_x000d_c".
      if (c == u'\r' && i + 1 < escaped.size() && escaped[i + 1] == u'\n') ++i;
      r += u"_x000d_";
    } else {
      r += c;
    }
  }
  return r;
}

AnsiString DocParamsDocXCoreProps(const TZVDocParameters& p) {
  AnsiString s;
  if (!p.Author.empty()) s += "<dc:creator>" + DocxXmlText(p.Author) + "</dc:creator>";
  if (!p.Title.empty()) s += "<dc:title>" + DocxXmlText(p.Title) + "</dc:title>";
  // Only the comments go through EscapeDocXText; the author and the title get the plain XML
  // escaping. Empty properties are left out altogether.
  if (!p.Comments.empty()) s += "<dc:description>" + DocxXmlText(EscapeDocXText(p.Comments)) + "</dc:description>";
  return s;
}

} // namespace qzr
