/*
 * Gives footnotes and endnotes a text document of their own and keeps that document tied to the
 * one around it. Each note item owns its document, which reaches the outermost document through
 * MainData, while sequences and list markers are counted in lists it creates itself on demand.
 * Style remapping, undo moves and property copying on the note are passed on to its document, so
 * the two stay in step. The shown number ends up in LabelText, from where references inside the
 * note text fetch it by way of OwnerItem. Plain text output, ZVF reading and writing of
 * references, and note lookup build on this.
 */
#include "document/model/ZVNote.h"

#include "document/base/ZVFMisc.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVUni.h"

namespace qzr {

// --- sub-documents ------------------------------------------------------------------------------------

TZVSubData::TZVSubData(TCustomZVItemInfo* ownerItem, TCustomZVData* mainData)
    : OwnerItem(ownerItem), MainData(mainData) {}

// The body runs before the members are destroyed, so FSeqList and FMarkerList still exist while
// the items go.
TZVSubData::~TZVSubData() {
  // The items go first: their destructors may still leave the numbering lists.
  ClearItems();
}

// Null means the document stands alone, and callers must expect it. The test against this matters
// because GetOutermostData is itself answered by this method: a document that was its own main
// would call itself without end.
TCustomZVData* TZVSubData::MainOutermost() {
  if (!MainData || MainData == this) return nullptr;
  return MainData->GetOutermostData();
}

bool TZVSubData::UsesStyleTemplates() {
  TCustomZVData* main = MainOutermost();
  return main ? main->UsesStyleTemplates() : false;
}

// With create false the result may be null, which tells a caller that nothing was ever counted
// here without building an empty list.
TZVSeqList* TZVSubData::GetSeqList(bool create) {
  if (!FSeqList && create) FSeqList = std::make_unique<TZVSeqList>();
  return FSeqList.get();
}

TZVMarkerList* TZVSubData::GetMarkerList(bool create) {
  if (!FMarkerList && create) FMarkerList = std::make_unique<TZVMarkerList>();
  return FMarkerList.get();
}

void TZVSubData::FreeSeqList() { FSeqList.reset(); }
void TZVSubData::FreeMarkerList() { FMarkerList.reset(); }

// Only the end of the outer read is reported to the main document; a nested read stops here, so
// the main document is not told to finish early.
void TZVSubData::EndZVFRead(bool nested) {
  if (nested) return;
  if (TCustomZVData* main = MainOutermost()) main->EndZVFRead(false);
}

void TZVSubData::ItemsMovingToUndoList() {
  for (int i = 0; i < CountItems(); ++i) ItemObjectAt(i)->MovingToUndoList(i, this);
}

void TZVSubData::ItemsMovingFromUndoList() {
  for (int i = 0; i < CountItems(); ++i) ItemObjectAt(i)->MovingFromUndoList(i, this);
}

// Reads the owner's current LabelText, so under per-page numbering a reference gets the page
// number once UpdateNumberText has stored it there.
UnicodeString TZVNoteData::GetNoteRefText() {
  auto* note = dynamic_cast<TZVLabelItemInfo*>(OwnerItem);
  return note ? note->LabelText : UnicodeString();
}

// --- notes --------------------------------------------------------------------------------------------

TCustomZVNoteItemInfo::TCustomZVNoteItemInfo(TCustomZVData* zvData, const UnicodeString& seqName,
                                             TZVSeqType numbering, int32_t styleNo, int textStyleNo, int startFrom,
                                             bool reset)
    : TZVSeqItemInfo(zvData, seqName, numbering, textStyleNo, startFrom, reset) {
  Document = std::make_unique<TZVNoteData>(this, zvData);
  // Replaces the direct holder given to the constructor: a note inside another sub-document must
  // point past it to the outermost one, whose styles it uses.
  Document->MainData = zvData ? zvData->GetOutermostData() : nullptr;
  StyleNo = styleNo;
  SequenceName = seqName;
}

// Frees the text while this item is still whole, since the document points back to it through
// OwnerItem.
TCustomZVNoteItemInfo::~TCustomZVNoteItemInfo() { Document.reset(); }

IZVStyleSheet* TCustomZVNoteItemInfo::ParentSheet() const { return OwnerData ? OwnerData->GetStyleSheet() : nullptr; }

// Traits 14 and 15 are settled here; the others go straight to the label class, passing over
// TZVSeqItemInfo.
bool TCustomZVNoteItemInfo::HasTrait(uint8_t n) const {
  if (n == 15) return true;
  if (n == 14) return false;
  return TZVLabelItemInfo::HasTrait(n);
}

// Moving the note to another document must also redirect its text, or style lookups would still go
// to the former outermost document. A null zvData leaves MainData unchanged.
void TCustomZVNoteItemInfo::SetParentZVData(TCustomZVData* zvData) {
  TZVSeqItemInfo::SetParentZVData(zvData);
  if (Document && zvData) Document->MainData = zvData->GetOutermostData();
}

void TCustomZVNoteItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  // Loading replaces the target's content, so copying a note onto itself is excluded.
  if (auto* s = dynamic_cast<const TCustomZVNoteItemInfo*>(&source); s && s != this && s->Document && Document) {
    TMemoryStream ms;
    // A note copies its text through ZVF, as a paste would; a failure leaves an empty text.
    if (s->Document->SaveToZVFStream(ms, false)) {
      // Saving leaves the position at the end of the data; loading has to start from the
      // beginning.
      ms.SetPosition(0);
      if (!Document->LoadFromZVFStream(ms)) Document->ClearItems();
    }
  }
  TZVSeqItemInfo::AssignProperties(source);
}

void TCustomZVNoteItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  TZVSeqItemInfo::MovingToUndoList(itemNo, zvData);
  if (Document) Document->ItemsMovingToUndoList();
}

void TCustomZVNoteItemInfo::MovingFromUndoList(int itemNo, TCustomZVData* zvData) {
  TZVSeqItemInfo::MovingFromUndoList(itemNo, zvData);
  if (Document) Document->ItemsMovingFromUndoList();
}

// The note's text uses the same style sheet as the main text. Without this walk, a style used only
// inside a note would count as unused.
void TCustomZVNoteItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVSeqItemInfo::FlagUsedStyles(data);
  if (Document)
    for (int i = 0; i < Document->CountItems(); ++i) Document->ItemObjectAt(i)->FlagUsedStyles(data);
}

// Must reach the same items as FlagUsedStyles, or the note's text would keep style indexes from
// before the deletion.
void TCustomZVNoteItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVSeqItemInfo::RenumberStyles(data);
  if (Document)
    for (int i = 0; i < Document->CountItems(); ++i) Document->ItemObjectAt(i)->RenumberStyles(data);
}

void TCustomZVNoteItemInfo::ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                                TZVIntegerList* log) {
  TCustomZVItemInfo::ChangeAllParaStyles(map, values, counter, log);
  // The same counter and log are handed on, so the note's text continues the caller's running
  // count instead of starting its own.
  if (Document) Document->RemapParaStyles(map, values, counter, log);
}

void TCustomZVNoteItemInfo::ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                                TZVIntegerList* log) {
  TCustomZVItemInfo::ChangeAllTextStyles(map, values, counter, log);
  if (Document) Document->RemapTextStyles(map, values, counter, log);
}

namespace {

// Without a TZVStyle sheet, footnotes are decimal and endnotes lower roman. A sheet value outside
// the range from decimal to upper roman becomes decimal for both kinds, endnotes included.
TZVSeqType SheetNumbering(IZVStyleSheet* sheet, bool footnote) {
  const auto* style = dynamic_cast<const TZVStyle*>(sheet);
  const int32_t n = !style ? (footnote ? zvseqDecimal : zvseqLowerRoman)
                           : footnote ? style->FootnoteNumbering : style->EndnoteNumbering;
  return n >= zvseqDecimal && n <= zvseqUpperRoman ? static_cast<TZVSeqType>(n) : zvseqDecimal;
}

// In Unicode form each character takes two bytes, low byte first, so "]" becomes 5D 00; otherwise
// it is converted to the code page.
TZVRawByteString Literal(std::u16string_view text, int codePage, bool unicode) {
  const TZVRawByteString raw = UnicodeToRawString(text);
  return unicode ? raw : RawUnicodeToAnsi(codePage, raw);
}

} // namespace

TZVFootnoteItemInfo::TZVFootnoteItemInfo(TCustomZVData* zvData)
    : TCustomZVNoteItemInfo(zvData, kFootnoteSeqName, zvseqDecimal, zvsFootnote, 0, 0, false) {}

TZVFootnoteItemInfo::TZVFootnoteItemInfo(TCustomZVData* zvData, int textStyleNo, int startFrom, bool reset)
    : TCustomZVNoteItemInfo(zvData, kFootnoteSeqName, zvseqDecimal, zvsFootnote, textStyleNo, startFrom, reset) {}

TZVSeqType TZVFootnoteItemInfo::GetNumberType() const { return SheetNumbering(ParentSheet(), true); }

// Has to be called after each change of PageNumber. A footnote that is twelfth in the sequence but
// first on its page has PageNumber 1 and shows "1" in decimal numbering.
void TZVFootnoteItemInfo::UpdateNumberText() {
  if (PageNumber >= 0) {
    LabelText = NumberText(PageNumber);
    // The stored size was measured for the previous text.
    SizeIsValid = false;
  } else {
    TCustomZVNoteItemInfo::UpdateNumberText();
  }
}

UnicodeString TZVFootnoteItemInfo::GetPrintText() const {
  return PageNumber >= 0 ? NumberText(PageNumber) : LabelText;
}

// Built from the list index, not the shown number: under per-page numbering several footnotes can
// show "1", while index 3 still gives "footnote3".
UnicodeString TZVFootnoteItemInfo::GetHTMLAnchorName() const {
  return u"footnote" + IntToStr(ListIndexCache);
}

// Puts the whole note text inline at the reference, so a note reading "See above" comes out as "
// [See above]". With textOnly the note leaves nothing.
void TZVFootnoteItemInfo::GetPlainText(int, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                                       bool textOnly, const UnicodeString& path, const TZVRawByteString&) {
  text.clear();
  if (textOnly || !Document) return;
  const int sheetCodePage = zvData ? zvData->SheetDefCodePage() : 0;
  TMemoryStream ms;
  if (!Document->TextWriteStream(path, ms, 0, false, false, unicode, false, codePage, false))
    throw EWriteError(SWriteError);
  const std::vector<uint8_t> bytes = ms.ToBytes();
  text = Literal(u" [", sheetCodePage, unicode) + TZVRawByteString(bytes.begin(), bytes.end()) +
         Literal(u"]", sheetCodePage, unicode);
}

TZVEndnoteItemInfo::TZVEndnoteItemInfo(TCustomZVData* zvData)
    : TCustomZVNoteItemInfo(zvData, kEndnoteSeqName, zvseqLowerRoman, zvsEndnote, 0, 0, false) {}

TZVEndnoteItemInfo::TZVEndnoteItemInfo(TCustomZVData* zvData, int textStyleNo, int startFrom, bool reset)
    : TCustomZVNoteItemInfo(zvData, kEndnoteSeqName, zvseqLowerRoman, zvsEndnote, textStyleNo, startFrom, reset) {}

TZVSeqType TZVEndnoteItemInfo::GetNumberType() const { return SheetNumbering(ParentSheet(), false); }

UnicodeString TZVEndnoteItemInfo::GetHTMLAnchorName() const { return u"endnote" + IntToStr(ListIndexCache); }

// Writes just the number, for example "[iv]", and not the note's text as a footnote does.
void TZVEndnoteItemInfo::GetPlainText(int, TCustomZVData* zvData, TZVRawByteString& text, int, bool unicode,
                                      bool textOnly, const UnicodeString&, const TZVRawByteString&) {
  text.clear();
  if (textOnly) return;
  const int codePage = zvData ? zvData->SheetDefCodePage() : 0;
  text = Literal(u"[", codePage, unicode) + Literal(LabelText, codePage, unicode) + Literal(u"]", codePage, unicode);
}

// --- note references ----------------------------------------------------------------------------------

TZVNoteReferenceItemInfo::TZVNoteReferenceItemInfo(TCustomZVData* zvData) : TZVNoteReferenceItemInfo(zvData, 0) {}

TZVNoteReferenceItemInfo::TZVNoteReferenceItemInfo(TCustomZVData* zvData, int textStyleNo)
    : TZVLabelItemInfo(zvData, textStyleNo, zvData ? zvData->GetNoteRefText() : UnicodeString()) {
  StyleNo = zvsNoteReference;
}

void TZVNoteReferenceItemInfo::GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage,
                                            bool unicode, bool textOnly, const UnicodeString& path,
                                            const TZVRawByteString& name) {
  TZVLabelItemInfo::GetPlainText(lineWidth, zvData, text, codePage, unicode, textOnly, path, name);
  if (!zvData || text.empty()) return;
  int at = -1;
  // Only the first four items are searched, as a reference normally opens the note text; one
  // further on gets no added blank.
  for (int i = 0; i < zvData->CountItems() && i < 4 && at < 0; ++i)
    if (zvData->ItemObjectAt(i) == this) at = i;
  // No blank is needed when nothing follows or the next item begins a new line.
  if (at < 0 || at + 1 >= zvData->CountItems() || zvData->StartsNewLine(at + 1)) return;
  TCustomZVItemInfo* next = zvData->ItemObjectAt(at + 1);
  if (!next->IsTextItem()) return;
  const TZVRawByteString& raw = zvData->RawItemTextAt(at + 1);
  if (raw.empty()) return;
  const char first = raw[0];
  const bool wide = next->IsUnicodeText();
  // In wide text the first byte alone proves nothing: U+0120 is stored as 20 01 and would pass for
  // a space, so the high byte must be zero too.
  if ((first == ' ' || first == '\t') && (!wide || (raw.size() >= 2 && raw[1] == 0))) return;
  // The length is given explicitly because the zero byte would otherwise end the string after one
  // byte.
  text += unicode ? TZVRawByteString(" \0", 2) : TZVRawByteString(" ");
}

bool TZVNoteReferenceItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings,
                                            int&, int&, AnsiString& name, int, int lineNo, int&) {
  if (lineNo <= 3) {
    ParseStyleLine(lineNo, line, zvData, utf8Strings);
  } else if (lineNo == 4) {
    name = line;
    SetParentZVData(zvData);
    // The number is not stored in the ZVF record, so it is taken from the document being read
    // into.
    SetLabelText(zvData ? zvData->GetNoteRefText() : UnicodeString());
  } else {
    ParseItemExtraLine(*this, line, utf8Strings);
  }
  return true;
}

void TZVNoteReferenceItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                        const TZVRawByteString& name, int paraNo, int) {
  // The 5 stands for the fixed part of the record and the extras are added to it; a change to the
  // lines written below must be matched here and in the line cases of ParseZVFLine.
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, 5 + GetZVFExtraCount(), 0);
  WriteStyleLines(stream, zvData);
  WriteLineToStream(stream, name);
  WriteZVFExtras(stream);
}

// --- enumeration --------------------------------------------------------------------------------------

TCustomZVNoteItemInfo* FindNextNote(TCustomZVData& zvData, TCustomZVItemInfo* after, TZVNoteClassTest isOfClass,
                                    bool includeHidden) {
  TZVSeqList* list = zvData.GetSeqList(false);
  if (!list) return nullptr;
  int start = 0;
  // Starting one past the given item lets a caller walk through the notes by passing back each
  // result. A null or non-sequence item leaves start at 0.
  if (auto* seq = dynamic_cast<TZVSeqItemInfo*>(after)) start = seq->PositionInList(list) + 1;
  const bool showHidden = includeHidden || (zvData.GetControlOptions() & zvoShowHiddenText);
  for (int i = start; i < list->Count(); ++i) {
    // The list also holds ordinary sequence items, which the cast filters out.
    auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(list->Get(i));
    if (note && isOfClass(note) && (showHidden || !note->Hidden)) return note;
  }
  return nullptr;
}

// The static cast is valid because the class test lets through only endnotes, and a null result
// stays null.
TZVEndnoteItemInfo* FindFirstEndnote(TCustomZVData& zvData, bool includeHidden) {
  return static_cast<TZVEndnoteItemInfo*>(
      FindNextNote(zvData, nullptr, IsNoteOfClass<TZVEndnoteItemInfo>, includeHidden));
}

TZVFootnoteItemInfo* FindFirstFootnote(TCustomZVData& zvData, bool includeHidden) {
  return static_cast<TZVFootnoteItemInfo*>(
      FindNextNote(zvData, nullptr, IsNoteOfClass<TZVFootnoteItemInfo>, includeHidden));
}

// These pairs must agree with the StyleNo each constructor sets, since that number is what selects
// the class.
void RegisterNoteItemTypes() {
  RegisterItemType(zvsEndnote, ItemClassOf<TZVEndnoteItemInfo>());
  RegisterItemType(zvsFootnote, ItemClassOf<TZVFootnoteItemInfo>());
  RegisterItemType(zvsNoteReference, ItemClassOf<TZVNoteReferenceItemInfo>());
}

} // namespace qzr
