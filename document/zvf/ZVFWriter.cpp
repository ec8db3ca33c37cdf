/*
 * Saves a document, its selection or a page part as ZVF: a version line, the optional blocks, then
 * the items. The save calls end in ZVFSaveStream, which asks the document for the scope, and
 * ZVFWriteStream, which writes the blocks and gives the item bounds to a TZVFWriter. That writer
 * holds consecutive text items of equal properties back as one pending group, so a record written
 * directly in the middle of a range needs a Flush first to stay in order. Exceptions become false
 * on the way out; ZVFWriteEmbeddedBody turns false back into an exception, so that the enclosing
 * write stops too.
 */
#include "document/zvf/ZVFWriter.h"

#include "document/style/ZVBack.h"
#include "document/zvf/ZVFBlocks.h"
#include "document/base/ZVFMisc.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"

namespace qzr {

namespace {

// A tab or a label that shows text of a text style of its own.
bool CarriesTextStyle(const TCustomZVItemInfo& item) {
  return item.StyleNo < 0 && item.GetAssociatedTextStyleNo() >= 0 && item.HasTrait(13);
}

class TZVFWriter {
public:
  TZVFWriter(TCustomZVData& doc, TStream& stream, int scope)
      : D(doc), S(stream), Scope(scope), Binary(doc.GetZVFOptionFlags() & zvfoSaveBinary),
        Sheet(doc.GetStyleSheet()), UseNames(doc.GetZVFOptionFlags() & zvfoUseStyleNames) {}

  void WriteItems(const TZVSaveBounds& b, bool full);

private:
  void WriteRange(int first, int firstOffs, int last, int lastOffs);
  bool CanJoin(int i) const;
  void StartGroup(int i, bool keepPara);
  void Flush();
  void WritePartialText(int i, int from, int to, bool keepPara);
  void WriteNonText(int i, const TZVMultiDrawItemPart* part = nullptr);
  AnsiString HeaderLine(int style, int count, int para, uint8_t options, int saveMode, const TZVTag& tag,
                        const UnicodeString& hint) const;

  TCustomZVData& D;
  TStream& S;
  int Scope;
  bool Binary;
  IZVStyleSheet* Sheet;
  bool UseNames;
  // The pending text group: GCount items from GStart on, with the first item's properties.
  int GStart = 0;
  // StartGroup leaves this at 0 and WriteRange raises it for text items. After StartGroup on a
  // non-text item nothing is pending, so Flush does nothing, while GPara still serves
  // WriteNonText.
  int GCount = 0;
  int GStyle = 0;
  int GPara = 0;
  uint8_t GOptions = 0;
  UnicodeString GHint;
  TZVTag GTag;
  TZVCPInfo* GCp = nullptr;
  bool MarkerFirst = false;   // a leading list marker of a selection was written and waits for its text
  bool ContinuesMarker = false;
  int FirstSaved = -1;
  // The long operation of a full save: steps by item over the whole range, parts included.
  bool Progress = false;
  int LastPercent = 0;
  int ProgressBase = 0;
  int ProgressTotal = 0;
};

AnsiString TZVFWriter::HeaderLine(int style, int count, int para, uint8_t options, int saveMode, const TZVTag& tag,
                                  const UnicodeString& hint) const {
  // The hint comes last and is left out when empty, so a header without one simply ends after the
  // tag.
  AnsiString s = ZVFTextStyleField(Sheet, UseNames, style);
  s += ' ';
  s += std::to_string(count);
  s += ' ';
  s += ZVFParaField(Sheet, UseNames, para);
  s += ' ';
  // Six option bits are stored: 0x45 is written as 5. CanJoin compares the same six bits, so items
  // under one header do not differ in what the header says.
  s += std::to_string(options & 0x3F);
  s += ' ';
  s += std::to_string(saveMode);
  s += ' ';
  s += ZVFTagField(tag);
  if (!hint.empty()) {
    s += ' ';
    s += ZVFTagField(hint); // the same quoted ZVF string as a tag
  }
  return s;
}

bool TZVFWriter::CanJoin(int i) const {
  if (GCount == 0) return false;
  const TCustomZVItemInfo* item = D.ItemObjectAt(i);
  const TCustomZVItemInfo* first = D.ItemObjectAt(GStart);
  // One header speaks for the whole group, so an item must match everything in it. An item that
  // continues a paragraph cannot join, nor can one with a checkpoint, which has to be written
  // before its own item. A group whose first item continues a paragraph has GPara -1, so an item
  // with paragraph 0 or above does not join it.
  return item->StyleNo >= 0 && first->StyleNo >= 0 && !item->GetContinuesPara() && item->StyleNo == GStyle &&
         item->ParaNo == GPara && (item->ItemOptions & 0x3F) == (GOptions & 0x3F) && item->Tag == GTag &&
         item->Hint == GHint && !item->Checkpoint;
}

void TZVFWriter::StartGroup(int i, bool keepPara) {
  const TCustomZVItemInfo* item = D.ItemObjectAt(i);
  GStart = i;
  GCount = 0;
  GCp = item->Checkpoint;
  GOptions = item->ItemOptions;
  GStyle = item->StyleNo;
  GHint = item->Hint;
  GTag = item->Tag;
  // A paragraph of -1 tells that the item goes on in the line before it. With keepPara the first
  // item of a part keeps its real number, because the part has no earlier line to continue.
  GPara = item->GetContinuesPara() && !keepPara ? -1 : item->ParaNo;
}

void TZVFWriter::Flush() {
  if (GCount == 0) return;
  const TCustomZVItemInfo* first = D.ItemObjectAt(GStart);
  const bool unicode = first->ItemOptions & zvioUnicodeText;
  // UTF-16 lines are hexadecimal in text ZVF, and in binary ZVF for a record whose text would end a line.
  auto hexForm = [&](int from, int n) {
    // Single-byte text gives false here in both forms and Unicode text in text ZVF gives true.
    // Only binary Unicode goes on to the scan, where one line that needs hexadecimal puts the
    // whole record in it.
    if (!unicode || !Binary) return unicode;
    for (int i = from; i < from + n; ++i)
      if (ZVFUnicodeLineNeedsHex(D.RawItemTextAt(i))) return true;
    return false;
  };
  if (GCp) ZVFWriteCheckpoint(S, *GCp);
  int start = GStart;
  int count = GCount;
  // The first text after a leading list marker becomes a record of its own with paragraph -1, so
  // that it stays on the marker's line. A pending group of three is then written as one record of
  // 1 item and one of 2, the second with GPara.
  if (MarkerFirst) {
    const bool hex = hexForm(start, 1);
    WriteLineToStream(S, HeaderLine(GStyle, 1, -1, ZVFItemOptions(GOptions, true), hex ? 3 : 0, GTag, {}));
    ZVFPutTextLine(S, D.RawItemTextAt(start), unicode, hex);
    MarkerFirst = false;
    ++start;
    --count;
  }
  if (count > 0) {
    // Worked out again for the items that remain, since the line that needed hexadecimal may have
    // been the one just written.
    const bool hex = hexForm(start, count);
    WriteLineToStream(S, HeaderLine(GStyle, count, GPara, GOptions, hex ? 3 : 0, GTag, D.ItemObjectAt(start)->Hint));
    for (int i = start; i < start + count; ++i) ZVFPutTextLine(S, D.RawItemTextAt(i), unicode, hex);
  }
  GCount = 0;
}

void TZVFWriter::WritePartialText(int i, int from, int to, bool keepPara) {
  const TCustomZVItemInfo* item = D.ItemObjectAt(i);
  const bool isText = item->StyleNo >= 0;
  const int style = isText ? item->StyleNo : item->GetAssociatedTextStyleNo();
  const bool unicode = isText ? item->IsUnicodeText() : (Sheet && style >= 0 && Sheet->TextStyleUnicode(style));
  // Caret offsets tell whether the item's beginning is included. When it is cut off, the piece
  // continues a paragraph unless keepPara is set, and the checkpoint, which stands before the
  // item, is left out.
  const bool cut = from > D.CaretOffsetBefore(i);
  const int para = (cut || item->GetContinuesPara()) && !keepPara ? -1 : item->ParaNo;
  if (item->Checkpoint && !cut) ZVFWriteCheckpoint(S, *item->Checkpoint);
  uint8_t options = item->ItemOptions;
  if (unicode) options |= zvioUnicodeText;
  TZVRawByteString text;
  if (isText) {
    const size_t unit = unicode ? 2 : 1;
    const TZVRawByteString& raw = D.RawItemTextAt(i);
    // Text offsets count from 1, before the first character, and the bounds are clamped to the
    // stored bytes. With UTF-16 text, from 3 and to 6 give bytes 4 to 10, which is three
    // characters. An empty or reversed range leaves the text empty, yet the record is still
    // written and keeps the style.
    const size_t a = std::min(raw.size(), size_t(std::max(from - 1, 0)) * unit);
    const size_t z = std::min(raw.size(), size_t(std::max(to - 1, 0)) * unit);
    if (z > a) text = raw.substr(a, z - a);
  }
  const bool hex = unicode && (!Binary || ZVFUnicodeLineNeedsHex(text));
  WriteLineToStream(S, HeaderLine(style, 1, para, options, hex ? 3 : 0, item->Tag, item->Hint));
  ZVFPutTextLine(S, text, unicode, hex);
}

// StartGroup must be called for the item first, because GPara is passed on as its paragraph.
void TZVFWriter::WriteNonText(int i, const TZVMultiDrawItemPart* part) {
  TCustomZVItemInfo* item = D.ItemObjectAt(i);
  if (item->Checkpoint) ZVFWriteCheckpoint(S, *item->Checkpoint);
  auto* marker = dynamic_cast<TZVMarkerItemInfo*>(item);
  const bool counter = marker && (Scope == 2 || Scope == 4);
  const int32_t restartAt = marker ? marker->RestartAt : 0;
  const bool restart = marker ? marker->RestartNumbering : false;
  // In a printed part the list items before this one may be absent, so the marker carries its
  // current number as a restart. A marker numbered 7 is written with RestartAt 7 and
  // RestartNumbering true, then gets its own values back.
  if (counter) {
    marker->RestartAt = marker->MarkerNumber;
    marker->RestartNumbering = true;
  }
  // The old values return in a destructor, so the document is unchanged also when WriteZVF throws.
  struct TRestore {
    TZVMarkerItemInfo* M;
    bool On;
    int32_t At;
    bool Restart;
    ~TRestore() {
      if (On) {
        M->RestartAt = At;
        M->RestartNumbering = Restart;
      }
    }
  } restore{marker, counter, restartAt, restart};
  item->WriteZVF(S, &D, ContinuesMarker && i != FirstSaved - 1, part, D.RawItemTextAt(i), GPara, i);
  ContinuesMarker = false;
}

void TZVFWriter::WriteItems(const TZVSaveBounds& b, bool full) {
  int first = b.FirstItem;
  int last = b.LastItem;
  // An empty or invalid range writes no items and is not an error.
  if (first < 0 || last >= D.CountItems() || first > last) return;
  ProgressBase = first;
  // Steps count from 0 to the distance between the ends: items 10 to 14 give a total of 4 and
  // steps 0 to 4.
  ProgressTotal = last - first;
  Progress = full && D.StartLongOperation(LastPercent, ProgressTotal, zvloZVFWrite);
  struct TFinish {
    TCustomZVData& D;
    bool On;
    ~TFinish() {
      if (On) D.FinishLongOperation(zvloZVFWrite);
    }
  } finish{D, Progress};
  int firstOffs = b.FirstOffs;
  int lastOffs = b.LastOffs;
  // A part of an item cut over pages stands for the item; one item cut at both ends is one part.
  const TZVMultiDrawItemPart* lastPart = first == last && b.FirstPart ? nullptr : b.LastPart;
  // The part replaces the whole first item, so the range moves on by one and its start offset
  // becomes the beginning of the next item; the old offset belonged to the item just written. The
  // last part is handled the same way from the other end. With parts of items 5 and 6, first
  // becomes 6 and last 5, and nothing is left between them.
  if (b.FirstPart) {
    StartGroup(first, true);
    WriteNonText(first, b.FirstPart);
    ++first;
    if (first <= last) firstOffs = D.CaretOffsetBefore(first);
  }
  if (lastPart) {
    --last;
    if (last >= first) lastOffs = D.CaretOffsetAfter(last);
  }
  if (first <= last) {
    FirstSaved = first;
    WriteRange(first, firstOffs, last, lastOffs);
  }
  if (lastPart) {
    StartGroup(b.LastItem, Scope == 2 && b.LastItem == b.FirstItem);
    WriteNonText(b.LastItem, lastPart);
  }
}

void TZVFWriter::WriteRange(int first, int firstOffs, int last, int lastOffs) {
  TZVSaveBounds b;
  b.FirstItem = first;
  b.FirstOffs = firstOffs;
  b.LastItem = last;
  b.LastOffs = lastOffs;
  // One text item cut at either end (also what a page holds of a paragraph between two table parts).
  if (first == last && D.ItemObjectAt(first)->StyleNo >= 0 &&
      (firstOffs > D.CaretOffsetBefore(first) || lastOffs < D.CaretOffsetAfter(first))) {
    WritePartialText(first, firstOffs, lastOffs, Scope == 2);
    return;
  }
  // A selection that starts inside a list paragraph does not include its marker. The marker is
  // written first, and the two flags make what follows continue its line.
  if (Scope == 1) {
    const int paraStart = D.FirstItemOfPara(first);
    if (paraStart != first && D.ItemObjectAt(paraStart)->StyleNo == zvsListMarker) {
      StartGroup(paraStart, false);
      WriteNonText(paraStart);
      MarkerFirst = true;
      ContinuesMarker = true;
      FirstSaved = paraStart + 1;
    }
  }
  for (int i = first; i <= last; ++i) {
    const TCustomZVItemInfo* item = D.ItemObjectAt(i);
    if (i == first && item->StyleNo >= 0 && (b.FirstOffs > D.CaretOffsetBefore(i) || Scope == 2)) {
      StartGroup(i, Scope == 2);
      WritePartialText(i, b.FirstOffs, D.CaretOffsetAfter(i), Scope == 2);
      MarkerFirst = false;
    } else if (i == first && Scope == 1 && b.FirstOffs == 1 && CarriesTextStyle(*item) &&
               (i + 1 >= D.CountItems() || !D.ItemObjectAt(i + 1)->GetContinuesPara())) {
      // A selection that starts after a tab or label ending its line keeps that line's text style.
      Flush();
      WritePartialText(i, b.FirstOffs, b.FirstOffs, false);
    } else if (i == first && item->StyleNo < 0 && b.FirstOffs > D.CaretOffsetBefore(i)) {
      // A non-text item selected from its end holds nothing of the selection.
    } else if (i > first && CanJoin(i)) {
      ++GCount;
    } else {
      Flush();
      StartGroup(i, Scope == 2 && i == first);
      if (item->StyleNo < 0) {
        // Offset 1 is the position after a non-text item, so as the last item it is written only
        // when the range reaches past it.
        if (i != last || b.LastOffs == 1) WriteNonText(i);
        MarkerFirst = false;
      } else {
        GCount = 1;
      }
    }
    if (Progress) D.StepLongOperation(LastPercent, i - ProgressBase, zvloZVFWrite, ProgressTotal);
  }
  const TCustomZVItemInfo* lastItem = D.ItemObjectAt(last);
  if (Scope == 1 && last != first && b.LastOffs == 0 && CarriesTextStyle(*lastItem) && !lastItem->GetContinuesPara()) {
    // A selection that ends before a tab or label starting its line keeps that line's text style.
    Flush();
    WritePartialText(last, 0, 0, false);
    return;
  }
  // The last text item is already counted in the group but is cut at its end. It is taken out, the
  // others are flushed and its piece follows: a group of items 4 to 6 writes 4 and 5, then the
  // part of 6. If it was alone, Flush writes nothing and WritePartialText writes its checkpoint.
  if (GCount > 0 && lastItem->StyleNo >= 0 && GStart + GCount - 1 == last && b.LastOffs < D.CaretOffsetAfter(last)) {
    --GCount;
    Flush();
    WritePartialText(last, D.CaretOffsetBefore(last), b.LastOffs, false);
    return;
  }
  Flush();
  // A checkpoint after the last item: in a whole-document save whatever that item is.
  if (last == D.CountItems() - 1 && (Scope == 0 || b.LastOffs == 1) && D.PendingCheckpoint)
    ZVFWriteCheckpoint(S, *D.PendingCheckpoint);
}

} // namespace

void ZVFWriteCheckpoint(TStream& stream, const TZVCPInfo& cp) {
  // The fields follow the order of HeaderLine, with a count of 1 for the single name line below.
  // The two flags come after the tag.
  AnsiString header = "-2 1 0 0 0 ";
  header += ZVFTagField(cp.Tag);
  header += cp.RaiseEvent ? " 1" : " 0";
  header += cp.Persistent ? " 1" : " 0";
  WriteLineToStream(stream, header);
  WriteLineToStream(stream, ZVFEncodeString(cp.Name));
}

bool ZVFWriteStream(TCustomZVData& doc, TStream& stream, int scope, bool full, TZVLayoutInfo* layoutInfo,
                    const TZVBackground* background, TColor color) {
  // An empty document succeeds without writing even the version line.
  if (doc.CountItems() == 0) return true;
  try {
    if (scope != 1) doc.NotifyHostBeforeSave();
    WriteLineToStream(stream, "-8 1 3 1");
    const TZVFOptions opts = doc.GetZVFOptionFlags();
    const bool ownTop = doc.GetTopData() == &doc;
    if (full) ZVFWriteUnitsBlock(doc, stream);
    if (scope != 1 && (opts & zvfoSaveBack) && background) ZVFWriteBackground(doc, stream, background, color);
    if (full) {
      auto* sheet = dynamic_cast<TZVStyle*>(doc.GetStyleSheet());
      if (sheet && (opts & zvfoSaveTextStyles) && (opts & zvfoSaveParaStyles) && doc.UsesStyleTemplates() &&
          (!sheet->MainZVStyle() || sheet->SaveTemplates)) {
        ZVFWriteStylesBlock(doc, stream, 10);
        sheet->ApplyStyleTemplates();
      }
      if (opts & zvfoSaveTextStyles) ZVFWriteStylesBlock(doc, stream, 1);
      // A document that is not its own top data gets neither of these blocks, even in a full save.
      if ((opts & zvfoSaveParaStyles) && ownTop) {
        ZVFWriteStylesBlock(doc, stream, 2);
        ZVFWriteStylesBlock(doc, stream, 4);
      }
      if ((opts & zvfoSaveDocProperties) && scope != 2) {
        ZVFWriteDocPropertiesBlock(doc, stream);
        ZVFWriteDocParamsBlock(doc, stream);
      }
    }
    const TZVSaveBounds bounds = doc.GetSaveBounds();
    if (scope == 2 && layoutInfo && bounds.FirstItem >= 0 && bounds.FirstItem <= bounds.LastItem &&
        bounds.LastItem < doc.CountItems()) {
      const int first = bounds.FirstItem;
      const int last = bounds.LastItem;
      layoutInfo->StartsInsideParagraph =
          bounds.FirstOffs > doc.CaretOffsetBefore(first) || !doc.ItemObjectAt(first)->IsParagraphStart();
      // When the part begins in the middle of a list paragraph, its marker lies outside the part.
      // The list and level are therefore noted in the layout.
      if (layoutInfo->StartsInsideParagraph) {
        const int paraStart = doc.FirstItemOfPara(first);
        if (paraStart != first)
          if (auto* marker = dynamic_cast<TZVMarkerItemInfo*>(doc.ItemObjectAt(paraStart))) {
            layoutInfo->StartListNo = marker->ListIndex;
            layoutInfo->StartListLevel = marker->LevelIndex;
          }
      }
      layoutInfo->EndsInsideParagraph = bounds.LastOffs < doc.CaretOffsetAfter(last) ||
                                        (last + 1 < doc.CountItems() && !doc.ItemObjectAt(last + 1)->IsParagraphStart());
      if (ownTop) ZVFWriteMarkerStateBlock(doc, stream, first);
    }
    if (scope != 1) ZVFWriteNamedSubDocs(doc, stream);
    if (scope != 1 && (opts & zvfoSaveLayout) && layoutInfo) ZVFWriteLayoutBlock(doc, stream, *layoutInfo);
    if (scope == 1)
      if (TCustomZVData* sub = doc.GetActiveSubData(); sub && sub != &doc)
        return ZVFWriteStream(*sub, stream, 1, full, nullptr, nullptr, clNone);
    // A selection within a single item is written by that item, and no TZVFWriter is needed.
    if (bounds.SelectionInsideItem && bounds.FirstItem >= 0 && bounds.FirstItem < doc.CountItems()) {
      doc.ItemObjectAt(bounds.FirstItem)->WriteZVFSelection(stream, &doc, bounds.FirstItem);
      return true;
    }
    TZVFWriter writer(doc, stream, scope);
    writer.WriteItems(bounds, full);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ZVFSaveStream(TCustomZVData& doc, TStream& stream, bool selectionOnly, bool full, TZVLayoutInfo* layoutInfo,
                   const TZVBackground* background, TColor color) {
  int scope = 0;
  // Finding the scope can throw too; the result is then false with nothing written to the stream.
  try {
    scope = doc.GetSaveScope(selectionOnly);
  } catch (const std::exception&) {
    return false;
  }
  return ZVFWriteStream(doc, stream, scope, full, layoutInfo, background, color);
}

bool ZVFSaveFile(TCustomZVData& doc, const UnicodeString& fileName, bool selectionOnly, bool full,
                 TZVLayoutInfo* layoutInfo, const TZVBackground* background, TColor color) {
  try {
    return WriteFileInOnePiece(fileName, [&](TStream& file) {
      return ZVFSaveStream(doc, file, selectionOnly, full, layoutInfo, background, color);
    });
  } catch (const std::exception&) {
    return false;
  }
}

bool ZVFWriteSubDocument(TCustomZVData& doc, TStream& stream, bool full) {
  return ZVFSaveStream(doc, stream, false, full, nullptr, nullptr, clNone);
}

namespace {
thread_local int GEmbeddedWriteDepth = 0; // embedded bodies being written on this thread
} // namespace

void ZVFWriteEmbeddedBody(TCustomZVData& doc, TStream& stream) {
  const TZVFOptions opts = doc.GetZVFOptionFlags();
  // A body inside a body (a table in a table's cell) is saved in the binary form: its container's bytes
  // are written as hexadecimal once by the outermost text record, and a text form at every level would
  // double the size of each level again. Readers take either form at any level.
  const bool nested = GEmbeddedWriteDepth > 0;
  // The flags are changed on the document itself and must be put back on both ways out. A table
  // body at depth 0 keeps the chosen form, while one inside it, at depth 1, is forced to binary.
  doc.SetZVFOptionFlags((opts & ~zvfoSaveBack) | (nested ? zvfoSaveBinary : 0));
  ++GEmbeddedWriteDepth;
  bool ok = false;
  try {
    ok = ZVFSaveStream(doc, stream, false, false, nullptr, nullptr, clNone);
  } catch (...) {
    --GEmbeddedWriteDepth;
    doc.SetZVFOptionFlags(opts);
    throw;
  }
  --GEmbeddedWriteDepth;
  doc.SetZVFOptionFlags(opts);
  // The enclosing write must not store a cut sub-document as if it were whole.
  if (!ok) throw EWriteError(SWriteError);
}

void ZVFWriteEmbedded(TCustomZVData& doc, TStream& stream) {
  ZVFWriteSizedBlock(stream, [&](TStream& s) { ZVFWriteEmbeddedBody(doc, s); });
}

} // namespace qzr
