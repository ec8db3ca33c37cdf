/*
 * Turns a range of document items into plain text on a stream. TextWriteStream and TextSaveFile
 * gather settings and bounds, and TextWriteBounds guards the nesting depth, settles the code page
 * and turns exceptions into False. The writer then walks the items: each one's text is fetched,
 * possibly replaced by the host's hook, converted to the output encoding and written, with line
 * breaks put before items that start a paragraph. Cells and notes come back through
 * TextWriteStream, so the depth count is shared by all writes on a thread.
 */
#include "document/io/ZVTextWriter.h"

#include "document/base/ZVFuncs.h"
#include "document/model/ZVNote.h"
#include "document/base/ZVUni.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"
#include "platform/CodePages.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// How deep writes are nested right now on this thread (a cell's document inside a table inside a cell...).
thread_local int GTextWriteDepth = 0;

// The limit is checked before the count goes up. A constructor that throws gets no destructor
// call, so a refused write leaves the count balanced.
struct TDepthGuard {
  TDepthGuard() {
    if (GTextWriteDepth >= MaxTextWriteNesting) throw EWriteError(SWriteError);
    ++GTextWriteDepth;
  }
  ~TDepthGuard() { --GTextWriteDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

// Fonts whose 8-bit codes are glyph numbers, not characters of a code page; they need their own
// mapping to Unicode.
enum class TSymbolFont { None, Symbol, Wingdings };

class TZVTextWriter {
public:
  TZVTextWriter(TCustomZVData& doc, TStream& stream, const TZVTextWriteParams& params)
      : D(doc), S(stream), P(params), Sheet(doc.GetStyleSheet()) {}

  void Write(TZVSaveBounds b, bool selectionOnly);

private:
  // The length 4 is given explicitly because the UTF-16LE form holds zero bytes, at which a plain
  // C string would end.
  void WriteLineBreak() { WriteStringToStream(S, P.Unicode ? std::string_view("\r\0\n\0", 4) : "\r\n"); }
  // The item's text between the offsets, in the output's encoding.
  TZVRawByteString ItemText(int index, int from, int to);
  TZVRawByteString TextOfTextItem(int index, int from, int to, bool& handled);
  TZVRawByteString TextOfNonTextItem(int index, int from, int to, bool& handled);
  TZVRawByteString TextConvertItemText(TCustomZVItemInfo* item, TZVRawByteString text, bool handled);
  TSymbolFont FontOf(int styleNo) const;
  void TextWriteEndnotes();

  TCustomZVData& D;
  TStream& S;
  const TZVTextWriteParams& P;
  IZVStyleSheet* Sheet;
};

TSymbolFont TZVTextWriter::FontOf(int styleNo) const {
  if (!Sheet || styleNo < 0) return TSymbolFont::None;
  const UnicodeString font = Sheet->TextStyleFontName(styleNo);
  if (SameText(font, u"Symbol")) return TSymbolFont::Symbol;
  if (SameText(font, u"Wingdings")) return TSymbolFont::Wingdings;
  return TSymbolFont::None;
}

// Offsets are 1-based, with the end excluded: from 3 to 6 copies the third to fifth characters.
// The hook is asked even when the text is hidden and skipped, and its answer replaces the item's
// text.
TZVRawByteString TZVTextWriter::TextOfTextItem(int index, int from, int to, bool& handled) {
  TCustomZVItemInfo* item = D.ItemObjectAt(index);
  TZVRawByteString text;
  if (!(P.SkipHidden && Sheet && Sheet->TextStyleIsHidden(D.StyleOfItem(*item))))
    text = ItemTextCopy(D.RawItemTextAt(index), from, std::max(0, to - from), item->ItemOptions);
  TZVRawByteString hooked;
  handled = D.AskSaveItemToFile(P.Path, &D, index, zvsfText, P.Unicode, hooked);
  return handled ? hooked : text;
}

// Unlike a text item, one with an empty range or one skipped as hidden returns before the hook is
// asked. A selection ending at offset 0 thus leaves the item out.
TZVRawByteString TZVTextWriter::TextOfNonTextItem(int index, int from, int to, bool& handled) {
  handled = false;
  TCustomZVItemInfo* item = D.ItemObjectAt(index);
  if (from >= to) return {};
  if (P.SkipHidden && (D.ItemIsHidden(index) || !item->HasTrait(6))) return {};
  TZVRawByteString text;
  handled = D.AskSaveItemToFile(P.Path, &D, index, zvsfText, P.Unicode, text);
  if (handled) return text;
  // Unicode is requested only from items with trait 5. The others answer in 8 bits, and
  // TextConvertItemText tests the same trait to widen their text.
  item->GetPlainText(P.LineWidth, &D, text, P.CodePage, P.Unicode && item->HasTrait(5), P.SkipHidden, P.Path,
                     D.RawItemTextAt(index));
  return text;
}

// Text from the hook passes unchanged, because the hook was told which encoding is wanted. The
// rest is chosen by how the item stores its text and what the output needs.
TZVRawByteString TZVTextWriter::TextConvertItemText(TCustomZVItemInfo* item, TZVRawByteString text, bool handled) {
  if (handled || text.empty()) return text;
  if (!item || item->StyleNo < 0) {
    // Separators and items that gave 8-bit text: their text is in the sheet's code page.
    if (P.Unicode && !(item && item->HasTrait(5))) return AnsiToRawUnicode(D.SheetDefCodePage(), text);
    return text;
  }
  const int style = D.StyleOfItem(*item);
  const TSymbolFont font = FontOf(style);
  const bool stored16 = item->IsUnicodeText();
  if (stored16 && !P.Unicode) return RawUnicodeToAnsi(P.CodePage, text);
  if (!stored16 && P.Unicode) {
    if (font == TSymbolFont::Symbol) return SymbolTextToUnicode(text);
    if (font == TSymbolFont::Wingdings) return WingdingsTextToUnicode(text);
    return AnsiToRawUnicode(D.CodePageOfStyle(style), text);
  }
  // Even with 16-bit text on both sides, symbol fonts are mapped, so that the output holds the
  // characters shown and not the font's codes.
  if (stored16) {
    if (font == TSymbolFont::Symbol) return RawUnicodeToSymbolUnicode(text);
    if (font == TSymbolFont::Wingdings) return RawUnicodeToWingdingsUnicode(text);
    return text;
  }
  // 8-bit to 8-bit: text of another code page (a Cyrillic style in a Western export) goes through UTF-16,
  // so that its characters, not its bytes, arrive. A symbol font's bytes are glyph numbers, kept as they are.
  if (font != TSymbolFont::None) return text;
  // Both pages are resolved before the comparison, so two numbers that resolve to the same page
  // cost no round trip through UTF-16.
  const int source = ResolveCodePage(D.CodePageOfStyle(style));
  if (source == ResolveCodePage(P.CodePage)) return text;
  return RawUnicodeToAnsi(P.CodePage, AnsiToRawUnicode(source, text));
}

TZVRawByteString TZVTextWriter::ItemText(int index, int from, int to) {
  TCustomZVItemInfo* item = D.ItemObjectAt(index);
  bool handled = false;
  TZVRawByteString text =
      item->StyleNo >= 0 ? TextOfTextItem(index, from, to, handled) : TextOfNonTextItem(index, from, to, handled);
  return TextConvertItemText(item, std::move(text), handled);
}

// Only the main document writes endnotes. Cells and notes are written by the same class, and
// without this test they could write the notes again.
void TZVTextWriter::TextWriteEndnotes() {
  if (!(D.GetStateBits() & zvsbMainDocument)) return;
  TZVEndnoteItemInfo* note = FindFirstEndnote(D, true);
  if (!note) return;
  WriteLineBreak();
  // A width of 80 gives 26 dashes. At 2 or below the rule is missing, but both breaks remain and
  // leave an empty line.
  if (P.LineWidth > 2) {
    const AnsiString rule(static_cast<size_t>(P.LineWidth / 3), '-');
    WriteStringToStream(S, P.Unicode ? AnsiToRawUnicode(D.SheetDefCodePage(), rule) : rule);
  }
  WriteLineBreak();
  TZVSeqList* list = D.GetSeqList(false);
  // The list holds every note once; the bound stops a walk that a damaged list could make endless.
  const int bound = list ? list->Count() : 0;
  for (int n = 0; note && n < bound; ++n) {
    if (n > 0) WriteLineBreak();
    // Each note is written as a whole document without a byte-order mark, which would be a stray
    // character in mid-stream. Breaks go between notes only, and a note without a document leaves
    // its line empty.
    if (note->Document &&
        !note->Document->TextWriteStream(P.Path, S, 0, false, P.SkipHidden, P.Unicode, false, P.CodePage, false))
      throw EWriteError(SWriteError);
    note = static_cast<TZVEndnoteItemInfo*>(FindNextNote(D, note, IsNoteOfClass<TZVEndnoteItemInfo>, true));
  }
}

void TZVTextWriter::Write(TZVSaveBounds b, bool selectionOnly) {
  const int count = D.CountItems();
  // Selected table cells are written by the item itself, and nothing else of this method runs. An
  // index outside the document falls through to the next test and writes nothing.
  if (b.SelectionInsideItem && b.FirstItem >= 0 && b.FirstItem < count) {
    D.ItemObjectAt(b.FirstItem)->WriteTextSelection(S, &D, P.CodePage, P.Unicode, P.SkipHidden, P.Path, P.LineWidth);
    return;
  }
  // Nothing to write is not a failure: the method returns before the byte-order mark, leaving the
  // stream untouched, and the caller reports True.
  if (count == 0 || b.FirstItem < 0 || b.FirstItem > b.LastItem || b.FirstItem >= count) return;
  const int first = b.FirstItem;
  const int last = std::min(b.LastItem, count - 1);
  const int firstOffs = std::clamp(b.FirstOffs, D.CaretOffsetBefore(first), D.CaretOffsetAfter(first));
  // LastOffs belongs to LastItem, so it is dropped if that index was cut back. With 5 items,
  // LastItem 9 and LastOffs 3, the write ends after the whole of item 4.
  const int lastOffs = b.LastItem == last ? std::clamp(b.LastOffs, D.CaretOffsetBefore(last), D.CaretOffsetAfter(last))
                                          : D.CaretOffsetAfter(last);

  int lastPercent = 0;
  const bool progress = P.ShowProgress && D.StartLongOperation(lastPercent, last - first, zvloTextWrite);
  // Ends the long operation on every way out, including an exception from an item or the stream,
  // but only if it was started.
  struct TFinish {
    TCustomZVData& D;
    bool On;
    ~TFinish() {
      if (On) D.FinishLongOperation(zvloTextWrite);
    }
  } finish{D, progress};

  if (P.Unicode && P.WriteBOM) WriteStringToStream(S, std::string_view("\xFF\xFE", 2));
  if (selectionOnly) {
    // A copied list item keeps its number: the marker that starts the line goes first, unless the
    // selection starts before it and writes it anyway.
    int lineStart = first;
    while (lineStart > 0 && D.ItemObjectAt(lineStart)->GetContinuesPara()) --lineStart;
    // If the range starts at offset 0 of the marker, the normal path writes it. If it starts at
    // offset 1, just after it, the marker is written here, and the normal path then gets the empty
    // range 1 to 1, so it does not appear twice.
    const bool markerWrittenAnyway = lineStart == first && firstOffs < D.CaretOffsetAfter(first);
    if (!markerWrittenAnyway && D.ItemObjectAt(lineStart)->StyleNo == zvsListMarker)
      WriteStringToStream(S, ItemText(lineStart, D.CaretOffsetBefore(lineStart), D.CaretOffsetAfter(lineStart)));
  }
  if (first == last) {
    WriteStringToStream(S, ItemText(first, firstOffs, lastOffs));
  } else {
    WriteStringToStream(S, ItemText(first, firstOffs, D.CaretOffsetAfter(first)));
    for (int i = first + 1; i <= last; ++i) {
      // The break goes before an item that starts a paragraph, so the text never ends with one. A
      // skipped hidden item adds no break, which would leave an empty line.
      if (!D.ItemObjectAt(i)->GetContinuesPara() && !(P.SkipHidden && D.ItemIsHidden(i))) WriteLineBreak();
      WriteStringToStream(S, ItemText(i, D.CaretOffsetBefore(i), i == last ? lastOffs : D.CaretOffsetAfter(i)));
      if (progress && i < last) D.StepLongOperation(lastPercent, i - first, zvloTextWrite, last - first);
    }
  }
  if (!selectionOnly && !P.SkipHidden) TextWriteEndnotes();
}

} // namespace

// The settings are copied so that code page 0 can be replaced without touching the caller's. The
// guard sits inside the try, so nesting too deep also comes back as False.
bool TextWriteBounds(TCustomZVData& doc, TStream& stream, const TZVSaveBounds& bounds, bool selectionOnly,
                     const TZVTextWriteParams& params) {
  try {
    TDepthGuard depth;
    TZVTextWriteParams p = params;
    if (p.CodePage == 0) p.CodePage = doc.SheetDefCodePage();
    TZVTextWriter(doc, stream, p).Write(bounds, selectionOnly);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCustomZVData::TextWriteStream(const UnicodeString& path, TStream& stream, int lineWidth, bool selectionOnly,
                                    bool skipHidden, bool unicode, bool writeBOM, int codePage, bool showProgress) {
  TZVTextWriteParams p;
  p.Path = path;
  p.LineWidth = lineWidth;
  p.SkipHidden = skipHidden;
  p.Unicode = unicode;
  p.WriteBOM = writeBOM;
  p.CodePage = codePage;
  p.ShowProgress = showProgress;
  TZVSaveBounds bounds;
  try {
    // The host is told before the bounds are taken, so that changes it makes to the document are
    // counted in them. A selection does not notify it.
    if (!selectionOnly) NotifyHostBeforeSave();
    bounds = GetSaveBounds();
  } catch (const std::exception&) {
    return false;
  }
  return TextWriteBounds(*this, stream, bounds, selectionOnly, p);
}

// The unicode flag also decides the byte-order mark. Hidden text is written, and progress is
// shown.
bool TCustomZVData::TextSaveFile(const UnicodeString& fileName, int lineWidth, bool unicode, int codePage) {
  try {
    return WriteFileInOnePiece(fileName, [&](TStream& file) {
      return TextWriteStream(ExtractFilePath(fileName), file, lineWidth, false, false, unicode, unicode, codePage, true);
    });
  } catch (const std::exception&) {
    return false;
  }
}

UnicodeString SelectionAsPlainText(TCustomZVData& doc, const TZVSaveBounds& bounds) {
  TMemoryStream ms;
  TZVTextWriteParams p;
  p.Unicode = true;
  if (!TextWriteBounds(doc, ms, bounds, true, p)) return {};
  UnicodeString text = RawToUnicodeString(
      std::string_view(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()) & ~size_t(1)));
  // The clipboard's text/plain ends lines with LF alone: the CR of each CR LF goes, in place (a copied
  // paragraph of megabytes is not built again unit by unit).
  size_t kept = 0;
  // kept never passes i, so no unit is overwritten before it is read. "a", CR, LF, "b" shrinks
  // from 4 units to 3, while a CR without an LF after it stays.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) text[kept++] = text[i];
  text.resize(kept);
  return text;
}

// Offsets follow the caret's convention; the fields not set here keep the defaults of
// TZVSaveBounds.
UnicodeString SelectionAsPlainText(TCustomZVData& doc, int firstItem, int firstOffs, int lastItem, int lastOffs) {
  TZVSaveBounds b;
  b.FirstItem = firstItem;
  b.FirstOffs = firstOffs;
  b.LastItem = lastItem;
  b.LastOffs = lastOffs;
  return SelectionAsPlainText(doc, b);
}

} // namespace qzr
