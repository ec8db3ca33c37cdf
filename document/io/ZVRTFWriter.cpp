/*
 * Turns a document, or a selected part of it, into RTF on a stream. The entry points at the end
 * gather the parameters and go through RTFWriteDocument and RTFWriteBounds, which turn exceptions
 * into false, to one TZVRTFWriter per write. At the top level its Write fills the font, colour and
 * list tables, writes the header from them and then the items one after another; nested documents
 * and page headers reuse the tables of the outer write. The writer remembers which paragraph and
 * text formatting the reader currently has and writes codes when it changes, so code that disturbs
 * the reader's state has to reset those fields.
 */
#include "document/io/ZVRTFWriter.h"

#include "document/io/ZVRTFHeaderFooter.h"
#include "document/model/ZVDocParams.h"
#include "document/base/ZVFuncs.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"
#include "platform/CodePages.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <random>

#include <unicode/uchar.h>

namespace qzr {

namespace {

// Write compares the page colour with this value and gives it no entry in the colour table.
constexpr TColor kClWindow = static_cast<TColor>(0xFF000005u);

// How deep writes are nested right now on this thread (a cell's document inside a table inside a cell...).
thread_local int GRTFWriteDepth = 0;

// Counts one nesting step for its lifetime. The limit is tested before the increment: when the
// constructor throws, no destructor runs and the counter is still right. RTFWriteDocument and
// RTFWriteBounds each hold a guard, so one document written through both takes two steps.
struct TDepthGuard {
  TDepthGuard() {
    if (GRTFWriteDepth >= MaxRTFWriteNesting) throw EWriteError(SWriteError);
    ++GRTFWriteDepth;
  }
  ~TDepthGuard() { --GRTFWriteDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

AnsiString Int(int64_t v) { return AnsiIntToStr(v); }

// A style sheet whose template names make the linked character style's name unique.
UnicodeString LinkedTextStyleName(const TZVStyleTemplateCollection& templates, const UnicodeString& name) {
  return templates.MakeUniqueName(name + u" Text");
}

// Bytes of a symbol font: each character as Unicode with the byte itself as its fallback, so that a
// reader of Unicode RTF gets the character the glyph shows (a Greek letter, an arrow) and any other
// reader the byte in the symbol font.
AnsiString SymbolFontText(const TZVRawByteString& bytes, bool symbol) {
  const TZVRawByteString raw = symbol ? SymbolTextToUnicode(bytes) : WingdingsTextToUnicode(bytes);
  // The pairing below needs two Unicode bytes for each input byte. When the conversion gives
  // another length, the bytes go out without Unicode.
  if (raw.size() != bytes.size() * 2) return RtfEncodeAnsi(bytes, false, true, false);
  AnsiString r = "{\\uc1";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint16_t u = static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8);
    r += "\\u" + Int(static_cast<int16_t>(u)) + " ";
    r += RtfEncodeAnsi(std::string(1, bytes[i]), false, false, false);
  }
  return r + "}";
}

// Lives for one write. It keeps references to the document, stream and parameters, so these must
// outlive it, and the Last fields describe what the reader of the output has been told so far.
class TZVRTFWriter {
public:
  TZVRTFWriter(TCustomZVData& doc, TStream& stream, const TZVRTFWriteParams& params)
      : D(doc), S(stream), P(params), Sheet(dynamic_cast<TZVStyle*>(doc.GetStyleSheet())),
        Options(doc.GetRTFOptionFlags()) {}

  void Write(const TZVSaveBounds& bounds);

private:
  void Put(std::string_view s) { WriteStringToStream(S, s); }
  bool Duplicate() const { return Options & zvrtfDuplicateUnicode; }
  // The sheet's code page, 0 (the system's) resolved: a reader must know which page "\\'hh" means.
  int CodePage() const { return ResolveCodePage(Sheet ? Sheet->FDefCodePage : 0); }
  int TextStyleCount() const { return Sheet ? Sheet->TextStyles()->Count() : 0; }
  int ParaStyleCount() const { return Sheet ? Sheet->ParaStyles()->Count() : 0; }
  // The style sheet, the \s and \cs words and the style map must agree on this answer, since
  // templates and plain styles are numbered differently.
  bool UsesTemplates() { return Sheet && D.UsesStyleTemplates() && Sheet->StyleTemplates(); }
  AnsiString Extra(TZVRTFSaveArea area, const void* obj, int index1, int index2, bool inStyleSheet) {
    return D.AskRTFExtra(area, obj, index1, index2, inStyleSheet);
  }
  bool IsTextStyleInRTF(int style) const;

  // Header.
  void WriteHeader(std::unique_ptr<TZVIntegerList>& templateFonts);
  void WriteFontTable();
  void WriteColorTable();
  void WriteStyleSheet();
  void WriteTemplateStyleSheet(const TZVIntegerList* templateFonts);
  void WriteListTable();
  void WriteListOverrides(const std::vector<int32_t>& listIds);
  void FixListOverrideNumbers();
  void WriteHeaderFooter(const char* keyword, TCustomZVData* doc);
  AnsiString LevelText(const TZVListLevel& level, AnsiString& numbers);

  // Formatting.
  void WriteTextFormatting(int style, const TCustomZVFontInfo* object, bool defaultSize, bool inStyleSheet,
                           TZVRTFRunScript script = zvrsLatin);
  TZVRTFRunScript RunScript(int index, int style, int from, int to) const;
  void WriteParaFormatting(int style, const TCustomZVParaInfo* object, bool inStyleSheet,
                           TZVMarkerItemInfo* marker);

  // Body.
  void WriteItem(int index, int from, int to, bool firstWritten, int first, int last);
  void WriteBookmark(const TZVCPInfo& cp);
  bool OpenHyperlink(int index, TCustomZVItemInfo& item);
  void WriteNonTextItem(int index, TCustomZVItemInfo& item);
  TZVRTFItemWriteArgs ItemArgs(int index) const;
  bool ParaIsRightToLeft(int style) const;

  TCustomZVData& D;
  TStream& S;
  const TZVRTFWriteParams& P;
  TZVStyle* Sheet;
  TZVRTFOptions Options;
  TZVRTFWriteTables T;

  // Set to -1 to make the next paragraph state its formatting again.
  int LastPara = -1;
  // Compared by address, so two levels with equal contents still count as a change.
  const TZVListLevel* LastLevel = nullptr;
  // Set to -1 wherever a closed group or a foreign item may have left the reader with other
  // character formatting.
  int LastText = -1;
  TZVRTFRunScript LastScript = zvrsLatin;
  // The template id last looked up, with its style number below. Neighbouring paragraphs of one
  // template then need no new search.
  TZVStyleTemplateId LastParaTemplateId = -1;
  int LastParaTemplateNo = -1;
  TZVStyleTemplateId LastTextTemplateId = -1;
  int LastTextTemplateNo = -1;
  // Advances with each bookmark, named or not; the value shows up only in names made for bookmarks
  // without one.
  int BookmarkCounter = 0;
  bool FirstParagraph = true;
  bool PrevWasTable = false;
};

// False for a style marked as HTML code but not as RTF code. WriteItem then leaves out the text of
// such an item, while its paragraph start is still written.
bool TZVRTFWriter::IsTextStyleInRTF(int style) const {
  if (!Sheet || style < 0) return true;
  const uint8_t o = Sheet->TextStyles()->GetItem(style)->Options;
  return !((o & zvteoHTMLCode) && !(o & zvteoRTFCode));
}

// Whether a run holds Arabic, Hebrew or Thai text (by its character set, its direction or its characters),
// and which way it reads.
TZVRTFRunScript TZVRTFWriter::RunScript(int index, int style, int from, int to) const {
  if (!Sheet || style < 0) return zvrsLatin;
  // A style number past the end falls back to the last style, so the lookup stays in range.
  const TFontInfo& s = *Sheet->TextStyles()->GetItem(std::min(style, TextStyleCount() - 1));
  const TCustomZVItemInfo& item = *D.ItemObjectAt(index);
  // The direction comes from the text style, failing that from a right-to-left paragraph, and last
  // from the document.
  const TZVBiDiMode mode = s.BiDiMode != zvbdUnspecified ? s.BiDiMode
                           : ParaIsRightToLeft(item.ParaNo) ? zvbdRightToLeft
                                                            : D.GetDocBiDiMode();
  const TZVRTFRunScript complex = mode == zvbdRightToLeft ? zvrsComplexRightToLeft : zvrsComplexLeftToRight;
  constexpr uint8_t kHebrewCharset = 177, kArabicCharset = 178, kThaiCharset = 222;
  // Direction or character set can settle the question without reading the text.
  if (mode == zvbdRightToLeft || s.Charset == kHebrewCharset || s.Charset == kArabicCharset || s.Charset == kThaiCharset)
    return complex;
  if (item.StyleNo < 0 || !item.IsUnicodeText()) return zvrsLatin;
  const TZVRawByteString& raw = D.RawItemTextAt(index);
  // The text holds two bytes per UTF-16 unit, low byte first, while from and to count units. Ten
  // bytes with to = 8 end at unit 5, and negative offsets count as 0.
  const size_t end = std::min(raw.size() / 2, static_cast<size_t>(std::max(to, 0)));
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < end; ++i) {
    const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0xFB1D && c <= 0xFDFF) ||
        (c >= 0xFE70 && c <= 0xFEFF))
      return complex;
  }
  return zvrsLatin;
}

// Looks at the paragraph style's own direction; callers that also want the document's ask for it
// separately.
bool TZVRTFWriter::ParaIsRightToLeft(int style) const {
  return Sheet && style >= 0 && Sheet->ParaStyles()->GetItem(style)->BiDiMode == zvbdRightToLeft;
}

// ----- Header ---------------------------------------------------------------------------------------------

void TZVRTFWriter::WriteFontTable() {
  // The base class offers lookups but no way to list the fonts, so the concrete class is needed.
  auto* tables = dynamic_cast<TZVRTFTables*>(T.Tables);
  if (!tables) return;
  AnsiString r = "{\\fonttbl";
  const TZVRTFFontTable& fonts = tables->FontTable();
  for (int i = 0; i < fonts.Count(); ++i) {
    const TZVRTFFontTableItem* f = fonts.Get(i);
    r += "{\\f" + Int(i) + "\\fnil";
    // Character set 1 is the default and is left unsaid.
    if (f->Charset != 1) r += "\\fcharset" + Int(f->Charset);
    r += " " + RtfEncodeUnicodeEx(f->FontName, 0, Duplicate(), false, false, false) + ";}";
  }
  Put(r + "}");
}

void TZVRTFWriter::WriteColorTable() {
  auto* tables = dynamic_cast<TZVRTFTables*>(T.Tables);
  if (!tables) return;
  AnsiString r = "{\\colortbl;";
  const TZVColorList& colors = tables->ColorList();
  // Position 0 is already covered by the empty entry before the first semicolon. With the default
  // colour and pure red in the list, the table is that empty entry and \red255\green0\blue0, and
  // red is \cf1.
  for (int i = 1; i < colors.Count(); ++i) {
    const int32_t rgb = ColorToRGB(colors.Get(i));
    r += "\\red" + Int(rgb & 0xFF) + "\\green" + Int((rgb >> 8) & 0xFF) + "\\blue" + Int((rgb >> 16) & 0xFF) + ";";
  }
  Put(r + "}");
}

// Paragraph styles keep their index as number and text styles follow after the last of them: with
// 4 paragraph styles, text style 2 is \cs6. Styles that are not Standard are skipped without
// closing the gap, because WriteTextFormatting and WriteParaFormatting compute the same numbers.
void TZVRTFWriter::WriteStyleSheet() {
  Put("{\\stylesheet");
  for (int i = 0; i < ParaStyleCount(); ++i) {
    TParaInfo* p = Sheet->ParaStyles()->GetItem(i);
    if (!p->Standard) continue;
    Put("{\\s" + Int(i));
    WriteParaFormatting(i, p, true, nullptr);
    Put(RtfEncodeUnicodeEx(p->StyleName, CodePage(), Duplicate(), false, false, false) + ";}");
  }
  for (int i = 0; i < TextStyleCount(); ++i) {
    TFontInfo* f = Sheet->TextStyles()->GetItem(i);
    if (!f->Standard) continue;
    Put("{\\*\\cs" + Int(ParaStyleCount() + i));
    WriteTextFormatting(i, f, false, true);
    Put(RtfEncodeUnicodeEx(f->StyleName, CodePage(), Duplicate(), false, false, false) + ";}");
  }
  Put("}");
}

void TZVRTFWriter::WriteTemplateStyleSheet(const TZVIntegerList* templateFonts) {
  // The map is filled before anything is written, because \sbasedon and \snext may point to a
  // template further down.
  D.RtfFillStyleSheetMap(*T.Tables);
  const TZVStyleTemplateCollection& ts = *Sheet->StyleTemplates();
  Put("{\\stylesheet");
  // The number of the next style written. It has to advance in step with the map entries: once for
  // the default character style, once per template, and once more for a linked character half.
  int n = 0;
  // Number of the default character style, -1 until it is written.
  int d = -1;
  auto fontWord = [&](int i) -> AnsiString {
    if (templateFonts && i < templateFonts->Count() && templateFonts->Get(i) >= 0)
      return "\\f" + Int(templateFonts->Get(i));
    return "";
  };
  auto name = [&](const UnicodeString& s) { return RtfEncodeUnicodeEx(s, CodePage(), Duplicate(), false, false, false); };
  for (int i = 0; i < ts.Count(); ++i) {
    const TZVStyleTemplate* t = ts.Template(i);
    const TZVStyleTemplateKind kind = t->Kind();
    if (kind != zvstkPara && d < 0) {
      Put("{\\*\\cs" + Int(n) + " \\additive \\ssemihidden \\sunhideused Default Paragraph Font;}");
      d = n++;
    }
    if (kind == zvstkText) {
      Put("{\\*\\cs" + Int(n) + " \\additive");
    } else {
      Put("{\\s" + Int(n));
      // The template's properties are poured into a temporary style, so the ordinary paragraph
      // code can write them. The style number -1 passed below also keeps the paragraph style hook
      // from being asked.
      TParaInfo para(nullptr);
      t->AssignToParaStyle(para);
      WriteParaFormatting(-1, &para, true, nullptr);
    }
    AnsiString r;
    if (t->Parent()) {
      // A text template needs the character half of its parent, the others the paragraph half; the
      // last argument selects which.
      const int k = T.Tables->IndexInStyleSheetMap(ts.IndexOf(t->Parent()), kind == zvstkText);
      if (k >= 0) r += "\\sbasedon" + Int(k);
    }
    // A template followed by itself needs no \snext.
    if (t->Next() && t->Next() != t) {
      const int k = T.Tables->IndexInStyleSheetMap(ts.IndexOf(t->Next()), kind == zvstkText);
      if (k >= 0) r += "\\snext" + Int(k);
    }
    // The character half is written straight after this one, so its number is known already. A
    // template at 3 says \slink4, and its other half, \cs4, says \slink3.
    if (kind == zvstkParaText) r += "\\slink" + Int(n + 1);
    r += fontWord(i);
    Put(r);
    TFontInfo text(nullptr);
    t->AssignToTextStyle(text);
    WriteTextFormatting(-1, &text, kind == zvstkText || t->Parent(), true);
    Put(Extra(zv_rtfs_StyleTemplate, t, i, -1, true));
    Put(name(t->Name()) + ";}");
    ++n;
    if (kind == zvstkParaText) {
      r = "{\\*\\cs" + Int(n) + " \\additive\\slink" + Int(n - 1);
      if (t->Parent()) {
        // The character half of a child of the normal template is based on the default character
        // style, not on the normal template's own character half.
        if (t->Parent() == ts.NormalStyleTemplate()) {
          if (d >= 0) r += "\\sbasedon" + Int(d);
        } else if (const int k = T.Tables->IndexInStyleSheetMap(ts.IndexOf(t->Parent()), true); k >= 0) {
          r += "\\sbasedon" + Int(k);
        }
      }
      r += fontWord(i);
      Put(r);
      WriteTextFormatting(-1, &text, true, true);
      Put(Extra(zv_rtfs_StyleTemplateText, t, i, -1, true));
      Put(name(LinkedTextStyleName(ts, t->Name())) + ";}");
      ++n;
    }
  }
  Put("}");
}

// Gives the text of \leveltext and, through numbers, the places for \levelnumbers. For
// "%0:s.%1:s)" four characters are displayed, so the text is \'04\'00.\'01) and the numbers,
// counted from 1, are \'01\'03.
AnsiString TZVRTFWriter::LevelText(const TZVListLevel& level, AnsiString& numbers) {
  numbers.clear();
  // RTF stores the length in one byte, hence the cap at 255.
  auto lengthByte = [](size_t n) {
    AnsiString h = "'00";
    RtfHexByte(static_cast<uint8_t>(std::min<size_t>(n, 255)), h);
    return "\\" + h;
  };
  switch (level.ListType) {
  case zvlstBullet:
  case zvlstUnicodeBullet: {
    const UnicodeString& s = level.ListType == zvlstBullet ? level.FormatString : level.FormatStringW;
    return lengthByte(s.size()) + RtfEncodeUnicodeEx(s, CodePage(), Duplicate(), false, false, false);
  }
  case zvlstPicture:
  // Length zero: a picture level shows no text, and numbers stays empty.
  case zvlstImageList: return "\\'00";
  default: break;
  }
  // Numbered: "%0:s".."%8:s" stand for the levels. The text is encoded with braces and backslashes as
  // hexadecimal, then each placeholder becomes its level byte; the displayed length and the places of
  // the numbers come from the format with the level placeholders as characters 1..9. A format string
  // that does not format goes out as plain text.
  const UnicodeString& f = level.FormatString;
  UnicodeString shown;
  AnsiString encoded;
  bool ok = true;
  for (size_t i = 0; i < f.size();) {
    if (f[i] == u'%') {
      if (i + 1 < f.size() && f[i + 1] == u'%') {
        shown += u'%';
        encoded += RtfEncodeUnicodeEx(u"%", CodePage(), Duplicate(), false, false, true);
        i += 2;
        continue;
      }
      // %d:s with d a digit 0..8
      if (i + 3 < f.size() && f[i + 1] >= u'0' && f[i + 1] <= u'8' && f[i + 2] == u':' &&
          (f[i + 3] == u's' || f[i + 3] == u'S')) {
        const int k = f[i + 1] - u'0';
        // Kept as 1 to 9 instead of 0 to 8; the last loop recognises placeholders by these low
        // values.
        shown += static_cast<char16_t>(k + 1);
        AnsiString h = "'00";
        RtfHexByte(static_cast<uint8_t>(k), h);
        encoded += "\\" + h;
        i += 4;
        continue;
      }
      // A bare %s means the first level, the same as %0:s.
      if (i + 1 < f.size() && (f[i + 1] == u's' || f[i + 1] == u'S')) {
        shown += u'\x01';
        encoded += "\\'00";
        i += 2;
        continue;
      }
      // Any other use of % gives up on the format, and what was collected so far is replaced below
      // by the whole string as plain text.
      ok = false;
      break;
    }
    const size_t start = i;
    while (i < f.size() && f[i] != u'%') ++i;
    const std::u16string_view plain(f.data() + start, i - start);
    shown += plain;
    encoded += RtfEncodeUnicodeEx(plain, CodePage(), Duplicate(), false, false, true);
  }
  if (!ok) {
    shown = f;
    encoded = RtfEncodeUnicodeEx(f, CodePage(), Duplicate(), false, false, true);
  }
  // A format that failed has no placeholders, so it reports no places.
  for (size_t i = 0; ok && i < shown.size(); ++i)
    if (shown[i] <= 9) {
      AnsiString h = "'00";
      RtfHexByte(static_cast<uint8_t>(std::min<size_t>(i + 1, 255)), h);
      numbers += "\\" + h;
    }
  return lengthByte(shown.size()) + encoded;
}

// The value for \levelnfc. Types from 10 up get 255, no number. The types not listed, bullets and
// pictures among them, fall to 23, the bullet code, which WriteListTable also uses to decide about
// a start value.
int LevelNumberFormat(const TZVListLevel& level) {
  if (level.ListType >= 10) return 255;
  switch (level.ListType) {
  case zvlstDecimal:
  case zvlstImageListCounter: return 0;
  case zvlstLowerAlpha: return 4;
  case zvlstUpperAlpha: return 3;
  case zvlstLowerRoman: return 2;
  case zvlstUpperRoman: return 1;
  default: return 23;
  }
}

// The RTF codes are 0 for left, 1 for centred and 2 for right.
int LevelAlignment(const TZVListLevel& level) {
  return level.MarkerAlignment == zvmaRight ? 2 : level.MarkerAlignment == zvmaCenter ? 1 : 0;
}

void TZVRTFWriter::WriteListTable() {
  TZVListInfos* lists = Sheet ? Sheet->ListStyles() : nullptr;
  if (!lists || lists->Count() == 0) {
    Put("\r\n");
    return;
  }
  // Template and list ids: each unique among every id drawn in this write, so that an override never
  // names the wrong list.
  std::mt19937 random(std::random_device{}());
  // Starts at 0 and stops one short of the largest 32-bit value, so an id is never negative.
  std::uniform_int_distribution<int32_t> range(0, 2147483646);
  std::vector<int32_t> drawn;
  auto draw = [&] {
    int32_t v;
    do v = range(random);
    while (std::find(drawn.begin(), drawn.end(), v) != drawn.end());
    drawn.push_back(v);
    return v;
  };
  // Ids in list style order; WriteListOverrides relies on position i being list style i.
  std::vector<int32_t> listIds;
  Put("{\\*\\listtable");
  for (int i = 0; i < lists->Count(); ++i) {
    TZVListInfo* list = lists->GetItem(i);
    const int levelCount = list->Levels()->Count();
    Put("{\\list\\listtemplateid" + Int(draw()));
    if (levelCount == 1) Put("\\listsimple1");
    Put(Extra(zv_rtfs_ListStyle, list, -1, i, true));
    Put("\r\n");
    // RTF wants one level in a simple list and nine in any other. With three levels, places 3 to 8
    // repeat the last one.
    const int written = levelCount == 1 ? 1 : 9;
    for (int k = 0; k < written && levelCount > 0; ++k) {
      TZVListLevel* level = list->Levels()->Level(std::min(k, levelCount - 1));
      // Indents are added and subtracted in 64 bits and brought into range before the conversion,
      // so extreme values cannot overflow.
      auto tw = [&](int64_t v) { return Int(Sheet->LengthToTwips(Saturate(v))); };
      // The first line indent is relative to the left one: left 48 and marker 24 give -24, a
      // marker hanging to the left of the text.
      AnsiString r = "{\\listlevel\\levelnfc" + Int(LevelNumberFormat(*level)) + "\\leveljc" +
                     Int(LevelAlignment(*level)) + "\\li" + tw(level->LeftIndent) + "\\fi" +
                     tw(int64_t{level->MarkerIndent} - level->LeftIndent) + "\\jclisttab\\tx" +
                     tw(int64_t{level->FirstIndent} + level->LeftIndent);
      if (LevelNumberFormat(*level) != 23) r += "\\levelstartat" + Int(level->StartFrom);
      if (level->Options & zvloLegalStyleNumbering) r += "\\levellegal1";
      if (!(level->Options & zvloLevelReset)) r += "\\levelnorestart1";
      AnsiString numbers;
      const AnsiString text = LevelText(*level, numbers);
      r += "{\\leveltext" + text + ";}{\\levelnumbers" + numbers + ";}";
      Put(r);
      if (level->MarkerIsText()) RtfWriteMarkerFont(S, *level->Font(), *T.Tables, Sheet);
      Put(Extra(zv_rtfs_ListStyle, list, k, i, true));
      Put("}\r\n");
    }
    const int32_t id = draw();
    listIds.push_back(id);
    Put("\\listid" + Int(id) + "}\r\n");
  }
  Put("}\r\n{\\*\\listoverridetable\r\n");
  WriteListOverrides(listIds);
  Put("}\r\n");
  // Must come after the overrides, which still need the counts that this call replaces with
  // numbers.
  FixListOverrideNumbers();
}

// Numbers the overrides through all lists with one running counter. A list first gets its plain
// override, then one for each marker that restarts counting, with the header and footer documents
// before the body. Counts 1, 3, 1 give \ls1, then \ls2 to \ls4, then \ls5.
void TZVRTFWriter::WriteListOverrides(const std::vector<int32_t>& listIds) {
  int a = 1;
  TZVIntegerList* counts = T.ListOverrideNumbers;
  for (size_t i = 0; i < listIds.size(); ++i) {
    Put("{\\listoverride\\listid" + Int(listIds[i]) + "\\listoverridecount0\\ls" + Int(a) + "}\r\n");
    ++a;
    if (!counts || static_cast<int>(i) >= counts->Count() || counts->Get(static_cast<int>(i)) <= 1) continue;
    std::vector<TCustomZVData*> docs;
    for (TCustomZVData* hf : P.HeaderFooters)
      if (hf) docs.push_back(hf);
    docs.push_back(&D);
    for (TCustomZVData* doc : docs) {
      TZVMarkerList* markers = doc->GetMarkerList(false);
      for (int m = 0; markers && m < markers->Count(); ++m) {
        TZVMarkerItemInfo* marker = markers->Get(m);
        if (marker->ListIndex != static_cast<int>(i) || !marker->RestartsCountedLevel(doc)) continue;
        AnsiString r = "{\\listoverride\\listid" + Int(listIds[i]) + "\\listoverridecount" +
                       Int(int64_t{marker->LevelIndex} + 1);
        // RTF describes the levels in order, so the ones above the restarted level need empty
        // entries. For level index 2 the count is 3: two empty entries, then the one with the
        // start value.
        for (int k = 0; k < marker->LevelIndex; ++k) r += "{\\lfolevel}";
        r += "{\\lfolevel\\listoverridestartat\\levelstartat" + Int(marker->RestartAt) + "}\\ls" + Int(a) + "}\r\n";
        Put(r);
        ++a;
      }
    }
  }
}

// Turns the counts into the first override number of each list, in place: 1, 3, 1 becomes 1, 2, 5.
// The old count has to be saved before it is overwritten, as the next step adds it.
void TZVRTFWriter::FixListOverrideNumbers() {
  TZVIntegerList* n = T.ListOverrideNumbers;
  if (!n || n->Count() == 0) return;
  int32_t previousOld = n->Get(0);
  n->Put(0, 1);
  for (int i = 1; i < n->Count(); ++i) {
    const int32_t old = n->Get(i);
    n->Put(i, n->Get(i - 1) + previousOld);
    previousOld = old;
  }
}

void TZVRTFWriter::WriteHeaderFooter(const char* keyword, TCustomZVData* doc) {
  if (!doc) return;
  Put(AnsiString("{\\") + keyword + " ");
  TZVRTFWriteParams p;
  p.Path = P.Path;
  p.Level = P.Level;
  p.Color = clNone;
  // Sharing the tables keeps the font, colour and style numbers of the header text valid in this
  // file.
  p.Tables = T;
  // An incomplete write produces neither an RTF header nor a closing brace, so the result can
  // stand inside this group.
  p.Complete = false;
  // The nested call reports failure as false; throwing again makes the whole write fail, not just
  // lose a header.
  if (!RTFWriteDocument(*doc, S, p)) throw EWriteError(SWriteError);
  Put("\\par}");
}

void TZVRTFWriter::WriteHeader(std::unique_ptr<TZVIntegerList>& templateFonts) {
  // The default language follows the character set of the first text style and is 0 without one.
  // RtfWriteMarkerFont compares with the same style.
  const int lang = Sheet && TextStyleCount() > 0 ? CharsetToLanguage(Sheet->TextStyles()->GetItem(0)->Charset) : 0;
  AnsiString r = "{\\rtf1\\fbidis\\ansi\\ansicpg" + Int(CodePage()) + "\\uc" + Int(Duplicate() ? 1 : 0) +
                 "\\deff0\\deflang" + Int(lang) + "\\deflangfe" + Int(lang);
  const TZVBiDiMode bidi = D.GetDocBiDiMode();
  if (bidi == zvbdLeftToRight) r += "\\ltrdoc";
  if (bidi == zvbdRightToLeft) r += "\\rtldoc";
  if (FindFirstEndnote(D, true))
    r += "\\fet2{\\*\\aftnsep\\pard\\plain\\chftnsep }{\\*\\aftnsepc\\pard\\plain\\chftnsepc}";
  if (FindFirstFootnote(D, true))
    r += "\\fet2{\\*\\ftnsep\\pard\\plain\\chftnsep }{\\*\\ftnsepc\\pard\\plain\\chftnsepc}";
  Put(r);
  if (Options & zvrtfSaveDocParameters) {
    TZVDocParameters viewerPage;
    // Without page parameters the page is A4 in twips, 11906 by 16838, with side margins of 1.25
    // inches and 1 inch at top and bottom.
    if (const TZVDocParameters* params = ExportPageParameters(D.GetDocParameters(false), viewerPage))
      params->SaveRTF(S, Duplicate());
    else
      Put("\\paperw11906\\paperh16838\\margl1800\\margr1800\\margt1440\\margb1440\r\n");
  }
  // The font and colour tables go before the styles and lists that use their numbers.
  WriteFontTable();
  WriteColorTable();
  if (UsesTemplates())
    WriteTemplateStyleSheet(templateFonts.get());
  else if ((Options & zvrtfSaveStyleSheet) && Sheet)
    WriteStyleSheet();
  templateFonts.reset();
  WriteListTable();
  // Copied after WriteListTable has turned counts into numbers and before any header or body item
  // receives the lists, so both begin with the same values.
  if (T.ListOverrideNumbers && T.FirstListOverrideNumbers) T.FirstListOverrideNumbers->AssignList(*T.ListOverrideNumbers);
  // In the order of the slots in HeaderFooters.
  static const char* const keywords[] = {"header", "footer", "headerf", "footerf", "headerl", "footerl"};
  for (int i = 0; i < HeaderFooterSlotCount; ++i) WriteHeaderFooter(keywords[i], P.HeaderFooters[size_t(i)]);
  Put(Extra(zv_rtfs_Doc, nullptr, -1, -1, false));
  Put("\r\n");
}

// ----- Formatting -----------------------------------------------------------------------------------------

void TZVRTFWriter::WriteTextFormatting(int style, const TCustomZVFontInfo* object, bool defaultSize,
                                       bool inStyleSheet, TZVRTFRunScript script) {
  if (!Sheet) return;
  // A style number past the end is written as style 0, or as none when the sheet is empty.
  if (style >= TextStyleCount()) style = TextStyleCount() > 0 ? 0 : -1;
  const TCustomZVFontInfo* s = object;
  // A style object handed in wins over the number; the style sheet writers pass one, the body
  // passes null.
  if (!s && style >= 0) s = Sheet->TextStyles()->GetItem(style);
  if (!s) return;
  AnsiString r;
  if (!inStyleSheet) {
    if (UsesTemplates()) {
      if (s->StyleTemplateId != LastTextTemplateId) {
        LastTextTemplateId = s->StyleTemplateId;
        const int index = s->StyleTemplateId > 0 ? Sheet->StyleTemplates()->IndexOfId(s->StyleTemplateId) : -1;
        // Asks for the character half, because \cs must not name a paragraph style. Ids of 0 or
        // less mean no template and are not looked up.
        LastTextTemplateNo = index >= 0 ? T.Tables->IndexInStyleSheetMap(index, true) : -1;
      }
      if (LastTextTemplateNo >= 0) r += "\\cs" + Int(LastTextTemplateNo);
    } else if ((Options & zvrtfSaveStyleSheet) && style >= 0 && s->Standard) {
      r += "\\cs" + Int(int64_t{ParaStyleCount()} + style);
    }
    // Style sheet entries leave the memory of the body untouched.
    LastText = style;
  }
  // Stays -1 for templates, whose font word was already written by WriteTemplateStyleSheet.
  int font = -1;
  if (style >= 0 && T.FontMap && style < T.FontMap->Count())
    font = T.FontMap->Get(style);
  else if (style >= 0)
    // A style made after the tables were filled (the templates give an item a style of its own as it is
    // written): its font when the table holds it.
    font = T.Tables->IndexOfStyleFont(*s);
  // WriteRtfCodes writes to the stream itself, so the text gathered so far has to go out first.
  Put(r);
  s->WriteRtfCodes(S, *T.Tables, Sheet, defaultSize, font, script);
  // In a hidden write the text is marked hidden here, unless the style says so itself.
  if (P.Hidden && !(s->Options & zvteoHidden)) Put("\\v ");
  Put(Extra(zv_rtfs_TextStyle, s, style, -1, inStyleSheet));
  // The space ends the last control word; without it, text beginning with a letter or digit would
  // be read as part of that word.
  Put(" ");
}

void TZVRTFWriter::WriteParaFormatting(int style, const TCustomZVParaInfo* object, bool inStyleSheet,
                                       TZVMarkerItemInfo* marker) {
  if (!Sheet) return;
  if (style >= ParaStyleCount()) style = ParaStyleCount() > 0 ? 0 : -1;
  const TCustomZVParaInfo* s = object;
  if (!s && style >= 0) s = Sheet->ParaStyles()->GetItem(style);
  if (!s) return;
  AnsiString r;
  if (!inStyleSheet) {
    if (UsesTemplates()) {
      if (s->StyleTemplateId != LastParaTemplateId) {
        LastParaTemplateId = s->StyleTemplateId;
        const int index = s->StyleTemplateId > 0 ? Sheet->StyleTemplates()->IndexOfId(s->StyleTemplateId) : -1;
        // Asks for the paragraph half, the counterpart of the lookup in WriteTextFormatting.
        LastParaTemplateNo = index >= 0 ? T.Tables->IndexInStyleSheetMap(index, false) : -1;
      }
      if (LastParaTemplateNo >= 0) r += "\\s" + Int(LastParaTemplateNo);
    } else if ((Options & zvrtfSaveStyleSheet) && style >= 0 && s->Standard) {
      r += "\\s" + Int(style);
    }
    LastPara = style;
  }
  Put(r);
  AnsiString indent;
  TZVStyleLength textStart = 0;
  // Null without a marker and also when the marker has no level in this sheet. The paragraph then
  // gets no list indents.
  const TZVListLevel* level = marker ? marker->GetLevelInfo(Sheet) : nullptr;
  if (level) {
    auto tw = [&](int64_t v) { return Int(Sheet->LengthToTwips(Saturate(v))); };
    // The same indents and tab that WriteListTable states for the level, repeated here and handed
    // on to the paragraph's own codes.
    indent = "\\li" + tw(level->LeftIndent) + "\\fi" + tw(int64_t{level->MarkerIndent} - level->LeftIndent) +
             "\\jclisttab\\tx" + tw(int64_t{level->FirstIndent} + level->LeftIndent);
    textStart = Saturate(int64_t{level->FirstIndent} + level->LeftIndent);
  }
  // Null is recorded as well: it is how WriteItem notices that a list has ended.
  if (!inStyleSheet) LastLevel = level;
  s->WriteRtfCodes(S, *T.Tables, *Sheet, indent, textStart);
  // The first table level uses \intbl. Other levels state their depth, so text outside tables gets
  // \itap0.
  if (!inStyleSheet) Put(P.Level == 1 ? AnsiString("\\intbl") : "\\itap" + Int(P.Level));
  if (style >= 0) Put(Extra(zv_rtfs_ParaStyle, s, style, -1, inStyleSheet));
  Put(" ");
}

// ----- Body -----------------------------------------------------------------------------------------------

TZVRTFItemWriteArgs TZVRTFWriter::ItemArgs(int index) const {
  TZVRTFItemWriteArgs a;
  a.Path = P.Path;
  a.Hidden = P.Hidden;
  a.FirstListOverrideNumbers = T.FirstListOverrideNumbers;
  a.ListOverrideNumbers = T.ListOverrideNumbers;
  a.FontMap = T.FontMap;
  a.Tables = T.Tables;
  a.Level = P.Level;
  a.ItemNo = index;
  return a;
}

void TZVRTFWriter::WriteBookmark(const TZVCPInfo& cp) {
  const UnicodeString name = MakeBookmarkName(cp.Name, BookmarkCounter++);
  const AnsiString encoded = RtfEncodeUnicodeEx(name, CodePage(), Duplicate(), false, false, false);
  // Start and end stand together: the bookmark marks a position, not a stretch of text.
  Put("{\\*\\bkmkstart " + encoded + "}{\\*\\bkmkend " + encoded + "}");
}

AnsiString QuoteFieldArgument(const AnsiString& s) {
  // A quote inside the argument would end it: written as the URL escape %22.
  AnsiString r;
  for (char c : s) {
    if (c == '"')
      r += "%22";
    else
      r += c;
  }
  return "\"" + r + "\"";
}

// On true, two groups are left open, the field and its result, and the caller has to close them
// with two braces. On false nothing was written.
bool TZVRTFWriter::OpenHyperlink(int index, TCustomZVItemInfo& item) {
  if (!item.HasStyleTrait(2, D.GetStyleSheet())) return false;
  UnicodeString target, extras;
  D.AskWriteHyperlink(item.JumpIndex + D.FirstLinkNumber, &D, index, zvsfRTF, target, extras);
  UnicodeString document = target, anchor;
  SplitLinkAnchor(document, anchor);
  // Bookmarks are written with letters, digits and "_" only; a link into this document names them alike.
  if (document.empty() && !anchor.empty()) anchor = MakeBookmarkName(anchor, 0);
  auto enc = [&](const UnicodeString& s, bool force) {
    return RtfEncodeUnicodeEx(s, CodePage(), Duplicate(), force, false, false);
  };
  AnsiString instruction;
  auto join = [&](const AnsiString& piece) {
    if (piece.empty()) return;
    if (instruction.empty())
      instruction = piece;
    else
      instruction += " " + piece;
  };
  if (!document.empty()) join(QuoteFieldArgument(enc(document, true)));
  if (!anchor.empty()) {
    // Reaches the file as \\l, an escaped backslash, because the field instruction itself contains
    // the switch \l.
    join("\\\\l " + QuoteFieldArgument(enc(anchor, true)));
    join(enc(extras, false));
  }
  if (instruction.empty()) return false;
  Put("{\\field{\\*\\fldinst HYPERLINK " + instruction + "}{\\fldrslt ");
  // The visible text of the link starts in a new group and states its formatting afresh.
  LastText = -1;
  return true;
}

void TZVRTFWriter::WriteNonTextItem(int index, TCustomZVItemInfo& item) {
  TZVRawByteString text;
  // The application may supply its own RTF for the item; the item writes itself only when it does
  // not.
  if (D.AskSaveItemToFile(P.Path, &D, index, zvsfRTF, false, text))
    Put(text);
  else
    item.WriteRTF(S, &D, ItemArgs(index));
}

// Writes one item in a fixed order: the end of the previous paragraph and the new formatting when
// it starts a paragraph, then its checkpoint, the opening of a link, the character formatting, the
// content, and the closing of the link. An item that continues a paragraph skips the first step.
// The offsets from and to cut the text of a partly selected item.
void TZVRTFWriter::WriteItem(int index, int from, int to, bool firstWritten, int first, int last) {
  TCustomZVItemInfo& item = *D.ItemObjectAt(index);
  const bool fullLine = item.HasTrait(1);
  const bool isTable = item.StyleNo == zvsTable;
  if (!item.GetContinuesPara()) {
    Put("\r\n");
    // Read and cleared at once: the flag concerns just the paragraph that follows.
    const bool afterTable = D.RTFStateBits & zvrtfsAfterTable;
    D.RTFStateBits &= ~zvrtfsAfterTable;
    if (afterTable) {
      // The rows' groups leave the paragraph state to the reader: state it again.
      LastPara = -1;
      LastLevel = nullptr;
    }
    if (fullLine && item.GetPageBreakBefore()) {
      Put("\\page ");
      // Two tables still need a paragraph between them. It is written here after the page break,
      // and parWritten below prevents a second one.
      if (isTable && !firstWritten && PrevWasTable) Put("\\par ");
    }
    if (item.GetLineBreakBefore()) {
      // A forced line break stays within the same paragraph, so neither \par nor new paragraph
      // formatting is written.
      Put("\\line ");
    } else {
      // A table ends its own paragraph: no "\par " right after it, except between two tables, which
      // would otherwise run together into one.
      const bool tablesMeet = isTable && PrevWasTable && !firstWritten;
      const bool parWritten = tablesMeet && fullLine && item.GetPageBreakBefore();
      // \par ends the previous paragraph and is written when the next one begins, which is why the
      // first paragraph gets none.
      if (!FirstParagraph && !parWritten && (!afterTable || tablesMeet)) {
        Put("\\par ");
        // Character formatting survives \par in RTF, so after a list paragraph it is reset and the
        // next run has to state its own.
        const int prevStart = D.FirstItemOfPara(index - 1);
        if (prevStart >= 0 && D.ItemObjectAt(prevStart)->StyleNo == zvsListMarker) {
          Put("\\plain");
          LastText = -1;
        }
      }
      // For ordinary paragraphs the break follows \par and so belongs to the new paragraph;
      // full-line items had theirs before it.
      if (!fullLine && item.GetPageBreakBefore()) Put("\\page ");
      auto* marker = item.StyleNo == zvsListMarker ? static_cast<TZVMarkerItemInfo*>(&item) : nullptr;
      const TZVListLevel* level = marker ? marker->GetLevelInfo(Sheet) : nullptr;
      // A paragraph without a marker also counts as changed when the one before had a list level,
      // otherwise it would keep the list's indents.
      const bool levelChanged = marker ? level != LastLevel : LastLevel != nullptr;
      if (item.ParaNo != LastPara || levelChanged || FirstParagraph) {
        // \pard clears what the previous paragraph set, so the formatting after it can be stated
        // from scratch.
        Put("\\pard");
        WriteParaFormatting(item.ParaNo, nullptr, false, marker);
      }
    }
  }
  FirstParagraph = false;
  PrevWasTable = isTable;
  if (item.Checkpoint) WriteBookmark(*item.Checkpoint);
  // Opened after the paragraph codes, so that \par and \pard stay outside the field.
  const bool link = OpenHyperlink(index, item);

  const int style = item.StyleNo >= 0 ? D.StyleOfItem(item) : D.TextStyleOfItem(item);
  // Taken by non-text items without a text style and by text whose style is kept out of RTF; of
  // these, only the first kind writes content.
  if ((item.StyleNo < 0 && style < 0) || !IsTextStyleInRTF(style)) {
    const bool rtl = ParaIsRightToLeft(LastPara);
    // The item is written in a left-to-right paragraph and the direction is put back afterwards.
    if (rtl) Put("\\ltrpar");
    if (item.StyleNo < 0) WriteNonTextItem(index, item);
    LastText = -1;
    if (rtl) Put("\\rtlpar");
    // A break ends its own paragraph with "\\par\\pard": the next paragraph writes no "\\par " (which
    // would make an empty paragraph after every rule) but its formatting anew.
    if (item.StyleNo == zvsBreak) {
      LastPara = -1;
      LastLevel = nullptr;
      D.RTFStateBits |= zvrtfsAfterTable;
    }
  } else {
    const TZVRTFRunScript script = RunScript(index, style, from, to);
    // The script counts as well: two runs of one style, one Latin and one Hebrew, need different
    // codes.
    if (style != LastText || script != LastScript) {
      Put("\\plain ");
      WriteTextFormatting(style, nullptr, false, false, script);
      LastScript = script;
      // A style without a direction of its own takes that of the paragraph or document, which is
      // spelled out here because \plain has just reset the run.
      if (Sheet && style >= 0 && Sheet->TextStyles()->GetItem(std::min(style, TextStyleCount() - 1))->BiDiMode ==
                                     zvbdUnspecified) {
        const bool rtl = ParaIsRightToLeft(item.ParaNo);
        const TZVBiDiMode mode = rtl ? zvbdRightToLeft : D.GetDocBiDiMode();
        if (mode == zvbdLeftToRight) Put("\\ltrch ");
        if (mode == zvbdRightToLeft) Put("\\rtlch ");
      }
    }
    TZVRawByteString hooked;
    if (D.AskSaveItemToFile(P.Path, &D, index, zvsfRTF, false, hooked)) {
      Put(hooked);
    } else if (item.StyleNo < 0) {
      item.WriteRTF(S, &D, ItemArgs(index));
      LastText = -1;
    } else {
      const bool code = Sheet && (Sheet->TextStyles()->GetItem(std::min(style, TextStyleCount() - 1))->Options & zvteoRTFCode);
      // The offsets may come in reversed, in which case the length is 0 and no text is copied.
      const TZVRawByteString text =
          ItemTextCopy(D.RawItemTextAt(index), from, std::max(0, to - from), item.ItemOptions);
      const UnicodeString font = Sheet ? Sheet->TextStyleFontName(style) : UnicodeString();
      const bool symbol = AnsiSameText(font, u"Symbol"), wingdings = AnsiSameText(font, u"Wingdings");
      // Unicode text is encoded as such. Other text in Symbol or Wingdings gets the Unicode pairs,
      // unless its style marks it as RTF code, and the rest goes out in the code page of its
      // style.
      if (item.IsUnicodeText())
        RtfWriteUnicode(S, text, D.CodePageOfStyle(style), Duplicate(), false, code, false, false);
      else if ((symbol || wingdings) && !code)
        Put(SymbolFontText(text, symbol));
      else
        Put(RtfEncodeAnsi(text, code, true, false, D.CodePageOfStyle(style)));
    }
    if (Sheet && style >= 0 && Sheet->TextStyles()->GetItem(std::min(style, TextStyleCount() - 1))->SubSuperScriptType !=
                                   zvsssNormal) {
      // A reader may keep superscript text aside as the custom mark of a footnote that follows (LibreOffice
      // does, and then loses it from its paragraph): the run is closed where it ends.
      Put("\\nosupersub ");
      LastText = -1;
    }
  }
  if (link) {
    // Closing the groups returns the reader to the formatting it had before the link, so the
    // remembered style no longer holds.
    Put("}}");
    LastText = -1;
  }
  (void)first;
  (void)last;
}

// Runs the whole write for a range the caller has checked: it needs at least one item and a valid
// first index. A complete write at level 0 owns the tables, the header and the closing brace; any
// other write produces body text with the tables it was given.
void TZVRTFWriter::Write(const TZVSaveBounds& b) {
  const int count = D.CountItems();
  const int first = b.FirstItem;
  const int last = std::min(b.LastItem, count - 1);
  const bool topComplete = P.Complete && P.Level == 0;
  int lastPercent = 0;
  const bool progress = P.Level == 0 && D.StartLongOperation(lastPercent, last - first, zvloRTFWrite);
  // Ends the progress display on every way out, including an exception, and only if it was
  // started.
  struct TFinish {
    TCustomZVData& D;
    bool On;
    ~TFinish() {
      if (On) D.FinishLongOperation(zvloRTFWrite);
    }
  } finish{D, progress};

  FirstParagraph = true;
  D.RTFStateBits = 0;
  std::unique_ptr<TZVRTFTables> tables;
  std::unique_ptr<TZVIntegerList> fontMap, running, firstNumbers;
  // An empty table set for nested writes that were given none, so the formatting code can call the
  // tables without testing for null.
  TCustomZVRTFTables noTables;
  if (topComplete) {
    tables = std::make_unique<TZVRTFTables>();
    fontMap = std::make_unique<TZVIntegerList>();
    running = std::make_unique<TZVIntegerList>();
    firstNumbers = std::make_unique<TZVIntegerList>();
    // Plain pointers to the lists owned above; they are good until this method returns.
    T = {tables.get(), fontMap.get(), running.get(), firstNumbers.get()};
    std::unique_ptr<TZVIntegerList> templateFonts;
    D.RTFFillFontTable(*tables, fontMap.get(), templateFonts);
    // Clears the override counts and sets them to 1 per list, so it has to run before the items
    // add theirs.
    D.RTFFillColorTable(tables.get(), running.get(), true);
    for (TCustomZVData* hf : P.HeaderFooters)
      if (hf) hf->RTFAddItemColors(tables.get(), running.get());
    D.RTFAddItemColors(tables.get(), running.get());
    if (P.Color != kClWindow) tables->AddColor(P.Color);
    // The colour table goes out here, so a colour added later would have no entry in the file.
    WriteHeader(templateFonts);
    // A selection that begins in the middle of a list paragraph would lose its marker. The
    // paragraph formatting and marker are written first, and the loop then continues that
    // paragraph.
    if (P.SelectionOnly && first > 0 && D.ItemObjectAt(first)->GetContinuesPara()) {
      const int start = D.FirstItemOfPara(first);
      if (start >= 0 && D.ItemObjectAt(start)->StyleNo == zvsListMarker) {
        auto* marker = static_cast<TZVMarkerItemInfo*>(D.ItemObjectAt(start));
        Put("\\pard");
        WriteParaFormatting(marker->ParaNo, nullptr, false, marker);
        marker->WriteRTF(S, &D, ItemArgs(start));
        LastText = -1;
        FirstParagraph = false;
      }
    }
  } else {
    T = P.Tables;
  }
  if (!T.Tables) T.Tables = &noTables;

  const bool selection = P.SelectionOnly;
  const int firstOffs = std::clamp(b.FirstOffs, D.CaretOffsetBefore(first), D.CaretOffsetAfter(first));
  // When the range reaches past the document's end, its last offset belongs to no existing item
  // and the end of the real last item is used.
  const int lastOffs = b.LastItem == last ? std::clamp(b.LastOffs, D.CaretOffsetBefore(last), D.CaretOffsetAfter(last))
                                          : D.CaretOffsetAfter(last);
  bool firstWritten = true;
  bool lastEndsPara = true;
  for (int i = first; i <= last; ++i) {
    TCustomZVItemInfo* item = D.ItemObjectAt(i);
    const int from = i == first ? firstOffs : D.CaretOffsetBefore(i);
    const int to = i == last ? lastOffs : D.CaretOffsetAfter(i);
    // At the edges of a selection an item may be touched without any of it being selected; it is
    // left out. Empty text items are kept, since they stand for empty paragraphs, and a selection
    // within one text item is not tested.
    if (selection && (first != last || item->StyleNo < 0) && (i == first || i == last)) {
      const bool empty = from >= D.CaretOffsetAfter(i) || to <= D.CaretOffsetBefore(i) || from >= to;
      const bool emptyText = item->StyleNo >= 0 && D.RawItemTextAt(i).empty();
      if (empty && !emptyText) {
        if (i == last) lastEndsPara = false;
        continue;
      }
    }
    WriteItem(i, from, to, firstWritten, first, last);
    firstWritten = false;
    if (progress && i < last) D.StepLongOperation(lastPercent, i - first, zvloRTFWrite, last - first);
  }
  // A checkpoint after the last item.
  if (!selection && D.PendingCheckpoint) WriteBookmark(*D.PendingCheckpoint);
  if (topComplete) {
    bool par = !selection;
    // A selection gets the final paragraph mark only when it reaches the end of a paragraph's last
    // item; stopping short of that leaves the paragraph open.
    if (selection && lastEndsPara) {
      const bool endsPara = last == count - 1 || !D.ItemObjectAt(last + 1)->GetContinuesPara();
      par = endsPara && lastOffs >= D.CaretOffsetAfter(last);
    }
    if (par && !(D.RTFStateBits & zvrtfsAfterTable)) Put("\\par");
    // Closes the group opened by \rtf1 in WriteHeader.
    Put("}");
  }
  D.RTFStateBits &= ~zvrtfsAfterTable;
}

} // namespace

// ----- Public pieces --------------------------------------------------------------------------------------

UnicodeString MakeBookmarkName(const UnicodeString& name, int counter) {
  UnicodeString r = name;
  for (char16_t& c : r) {
    // Beyond ASCII, letters and digits are kept as well. "Chapter 1.2" becomes "Chapter_1_2".
    const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
                    (c > 127 && u_isalnum(c));
    if (!ok) c = u'_';
  }
  // An empty name would make an invalid bookmark, so one is formed from the counter.
  if (r.empty()) r = u"ZevoVeveCheckpoint" + IntToStr(counter);
  return r;
}

void RtfWriteMarkerFont(TStream& stream, const TZVMarkerFont& font, TCustomZVRTFTables& tables, const TZVStyle* sheet) {
  AnsiString r;
  if (const int f = tables.IndexOfMarkerFont(font); f >= 0) r += "\\f" + Int(f);
  if (font.Style & fsBold) r += "\\b";
  if (font.Style & fsItalic) r += "\\i";
  if (font.Style & fsUnderline) r += "\\ul";
  if (font.Style & fsStrikeOut) r += "\\strike";
  // RTF gives sizes in half points: 10 points are \fs20.
  r += "\\fs" + Int(int64_t{font.Size()} * 2);
  // The language is stated only when it may differ from the header's default, which came from the
  // first text style.
  if (font.Charset != 1 && sheet && sheet->TextStyles()->Count() > 0 &&
      font.Charset != sheet->TextStyles()->GetItem(0)->Charset)
    if (const int lang = CharsetToLanguage(font.Charset); lang != 0) r += "\\lang" + Int(lang);
  // The default text colour is what a reader uses anyway, so it is left out.
  if (font.Color != clWindowText) r += "\\cf" + Int(tables.IndexOfColor(font.Color));
  WriteStringToStream(stream, r);
}

// Returns false on any failure, including nesting that is too deep. Output goes straight to the
// stream, so part of it may already be there.
bool RTFWriteDocument(TCustomZVData& doc, TStream& stream, const TZVRTFWriteParams& params) {
  try {
    TDepthGuard depth;
    if (!params.SelectionOnly) doc.NotifyHostBeforeSave();
    if (params.SelectionOnly) {
      // The selection may lie in a document inside this one, such as a table cell. That one is
      // then written as a complete RTF text of its own, without the outer page headers.
      if (TCustomZVData* sub = doc.GetActiveSubData(); sub && sub != &doc) {
        TZVRTFWriteParams p = params;
        p.HeaderFooters = {};
        p.Complete = true;
        return RTFWriteDocument(*sub, stream, p);
      }
    }
    const TZVSaveBounds b = doc.GetSaveBounds();
    return RTFWriteBounds(doc, stream, b, params);
  } catch (const std::exception&) {
    return false;
  }
}

bool RTFWriteBounds(TCustomZVData& doc, TStream& stream, const TZVSaveBounds& b, const TZVRTFWriteParams& params) {
  try {
    TDepthGuard depth;
    // Nothing to write counts as success and leaves the stream untouched, so an empty page header
    // does not make the outer write fail.
    if (b.SelectionInsideItem || b.FirstItem < 0 || b.LastItem < b.FirstItem || b.FirstItem >= doc.CountItems())
      return true;
    TZVRTFWriter(doc, stream, params).Write(b);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An empty result means either a failure or that the bounds held nothing to write.
std::string SelectionAsRTF(TCustomZVData& doc, const TZVSaveBounds& bounds) {
  TMemoryStream ms;
  TZVRTFWriteParams p;
  p.SelectionOnly = true;
  if (!RTFWriteBounds(doc, ms, bounds, p)) return {};
  const std::vector<uint8_t> bytes = ms.ToBytes();
  return std::string(bytes.begin(), bytes.end());
}

// ----- The document's entry points ------------------------------------------------------------------------

bool TCustomZVData::RTFWriteStream(TStream& stream, const UnicodeString& path, bool selectionOnly, int level,
                                   TColor color, const TZVBackground* background, const TZVRTFWriteTables* tables,
                                   bool complete, bool hidden, const TZVHeaderFooterDocs* headerFooters) {
  TZVRTFWriteParams p;
  p.Path = path;
  p.SelectionOnly = selectionOnly;
  p.Level = level;
  p.Color = color;
  p.Background = background;
  // Null pointers leave the defaults of the parameters in place.
  if (tables) p.Tables = *tables;
  p.Complete = complete;
  p.Hidden = hidden;
  if (headerFooters) p.HeaderFooters = *headerFooters;
  return RTFWriteDocument(*this, stream, p);
}

bool TCustomZVData::RTFSaveFile(const UnicodeString& fileName, bool selectionOnly, TColor color,
                                const TZVBackground* background) {
  // RTFWriteStream reports its own failures as false; the catch is for exceptions raised around
  // it, while the file is handled.
  try {
    return WriteFileInOnePiece(fileName, [&](TStream& file) {
      return RTFWriteStream(file, ExtractFilePath(fileName), selectionOnly, 0, color, background, nullptr, true, false,
                            nullptr);
    });
  } catch (const std::exception&) {
    return false;
  }
}

// ----- The view's entry points ----------------------------------------------------------------------------

TZVRTFReaderProperties* TCustomZevoVeve::RTFReadProperties() {
  // Created on first use and kept. The saving methods ask for the existing object instead, so a
  // save does not create one.
  if (!FRTFReadProperties) {
    // Of the class the page-layout host names, when the view has one.
    if (IZVScaleZevoVeveInterface* host = FData.GetPageHostInterface())
      FRTFReadProperties.reset(host->NewRTFReaderProperties());
    if (!FRTFReadProperties) FRTFReadProperties = std::make_unique<TZVRTFReaderProperties>();
  }
  return FRTFReadProperties.get();
}

// Writes to the stream when one is given, otherwise to the named file. The header documents belong
// to data, which therefore has to live until the write is over.
bool TCustomZevoVeve::RTFSaveWithHeadersFooters(const TZVHeaderFooterDocs& docs, const UnicodeString& fileName,
                                                TStream* stream) {
  TZVStyle* sheet = dynamic_cast<TZVStyle*>(Style());
  TZVHFSavingData data;
  // The counts are taken before the header documents are prepared and put back only after the
  // write, which still needs the styles in use; this holds after an exception too.
  if (sheet) data.RememberStyleCounts(*sheet);
  bool result = false;
  try {
    for (int i = 0; i < HeaderFooterSlotCount; ++i) data.Prepare(i, docs[size_t(i)], *this);
    const TZVHeaderFooterDocs docs2 = data.Documents();
    if (stream) {
      result = FData.RTFWriteStream(*stream, u"", false, 0, Color, &FBackground, nullptr, true, false, &docs2);
    } else {
      result = WriteFileInOnePiece(fileName, [&](TStream& file) {
        return FData.RTFWriteStream(file, ExtractFilePath(fileName), false, 0, Color, &FBackground, nullptr, true,
                                    false, &docs2);
      });
    }
  } catch (const std::exception&) {
    result = false;
  }
  if (sheet) data.RestoreStyleCounts(*sheet);
  return result;
}

bool TCustomZevoVeve::RTFSaveStream(TStream& stream, bool selectionOnly) {
  TZVRTFReaderProperties* props = ExistingRTFReadProperties();
  // Headers and footers go out with a save of the whole document, when the option is on and reader
  // properties exist that hold some. Otherwise the body is written alone.
  if ((FData.RTFOptions & zvrtfSaveHeaderFooter) && props && !selectionOnly && props->HasHeaderFooter())
    return RTFSaveWithHeadersFooters(props->HeaderFooters(), u"", &stream);
  return FData.RTFWriteStream(stream, u"", selectionOnly, 0, Color, &FBackground, nullptr, true, false, nullptr);
}

bool TCustomZevoVeve::RTFSaveFile(const UnicodeString& fileName, bool selectionOnly) {
  TZVRTFReaderProperties* props = ExistingRTFReadProperties();
  // A selection is saved without page headers here as well; it goes to the plain save below.
  if ((FData.RTFOptions & zvrtfSaveHeaderFooter) && props && !selectionOnly &&
      (props->HeaderFooter(zvhfHeader) || props->HeaderFooter(zvhfFooter)))
    return RTFSaveWithHeadersFooters(props->HeaderFooters(), fileName, nullptr);
  return FData.RTFSaveFile(fileName, selectionOnly, Color, &FBackground);
}

} // namespace qzr
