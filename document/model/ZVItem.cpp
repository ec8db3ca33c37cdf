// The item base: fields, option rules, the base answers of the virtual operations, word painters,
// style-number maps, the item list, the item-type registry and the extra-property lines of ZVF.
#include "document/model/ZVItem.h"

#include "document/model/CZVData.h"
#include "document/base/ZVErrors.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVStyleSheet.h"
#include "platform/Format.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

namespace qzr {

namespace {

// Rounds to the nearest int with ties going to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
// nearbyint obeys the thread's current rounding mode, so the mode is set for the call and put back
// afterwards. Results beyond the int range are clamped before the cast, which would otherwise be
// undefined.
int RoundHalfEven(double v) {
  const int oldMode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(oldMode);
  if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

} // namespace

// A null ratio means no scaling. With X = 1.5 a value of 5 becomes 7.5 and so 8, while 3 becomes
// 4.5 and so 4.
int ScaleX(int value, const TZVDeviceRatio* ratio) { return ratio ? RoundHalfEven(value * ratio->X) : value; }
int ScaleY(int value, const TZVDeviceRatio* ratio) { return ratio ? RoundHalfEven(value * ratio->Y) : value; }

// Copies the descriptive fields only. The target's ItemInfo is left alone, so copying never makes
// a checkpoint look attached to another item. The flag is ignored: Tag is assigned as it is.
void CopyCheckpointInfo(TZVCPInfo& target, const TZVCPInfo& source, bool) {
  target.Name = source.Name;
  target.RaiseEvent = source.RaiseEvent;
  target.Tag = source.Tag;
  target.Persistent = source.Persistent;
}

std::unique_ptr<TZVCPInfo> CreateCheckpointCopy(const TZVCPInfo& source, bool tagsArePChars) {
  auto cp = std::make_unique<TZVCPInfo>();
  CopyCheckpointInfo(*cp, source, tagsArePChars);
  return cp;
}

// --- TCustomZVItemInfo ------------------------------------------------------------------------------

TCustomZVItemInfo::TCustomZVItemInfo(TCustomZVData*) {}

TCustomZVItemInfo::~TCustomZVItemInfo() {
  // A checkpoint without ItemInfo is in no document's chain and belongs to this item alone. One
  // that has ItemInfo set is left to its chain; deleting it here would leave that chain with a
  // dangling pointer.
  if (Checkpoint && !Checkpoint->ItemInfo) delete Checkpoint;
}

int TCustomZVItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData*) const { return ScaleX(5, ratio); }

// Trait 1 is false here, which is what lets SetLineBreakBefore set its flag. Numbers from 16 up
// answer true, so a type that must deny one of them has to say so itself.
bool TCustomZVItemInfo::HasTrait(uint8_t n) const { return n == 2 || n == 3 || n == 13 || n >= 16; }

int TCustomZVItemInfo::GetScaledContentWidth(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const {
  return ScaleX(GetContentWidth(styleSheet), ratio);
}

int TCustomZVItemInfo::GetScaledContentHeight(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const {
  return ScaleY(GetContentHeight(styleSheet), ratio);
}

// The base item has no layout record; callers must be ready for null.
std::unique_ptr<TZVDrawItem> TCustomZVItemInfo::NewDrawItemRecord(TCustomZVData*, int, const TZVDeviceRatio*) {
  return nullptr;
}

void TCustomZVItemInfo::Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool) {
  if (zvData) zvData->ReportItemAction(zviaInserting, this, text, zvData);
}

void TCustomZVItemInfo::Inserted(TCustomZVData* zvData, int) {
  if (!zvData) return;
  // The animator is brought up to date first, so a handler of the report finds the item in its
  // final state. The report carries an empty text, unlike the one from Inserting.
  UpdateAnimator(zvData);
  TZVRawByteString empty;
  zvData->ReportItemAction(zviaInserted, this, empty, zvData);
}

void TCustomZVItemInfo::AdjustToDocWidth(int, TZVDrawItem*, int& descent, int& leftOffset, const TZVDeviceRatio*,
                                         TCustomZVData*, TZVCanvas*, bool) {
  descent = 1;
  leftOffset = 0;
}

void TCustomZVItemInfo::WriteZVFExtras(TStream& stream) const {
  if (!Hint.empty()) WriteExtraStrLine(stream, zvxsHint, Hint);
}

void TCustomZVItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  // A negative StyleNo identifies the item type, so it is taken over only from an object of
  // exactly the same class; otherwise this item would claim to be another type. Tag, checkpoint
  // and text are not handled here: CreateCopy adds the first two.
  if (typeid(source) == typeid(*this)) StyleNo = source.StyleNo;
  ParaNo = source.ParaNo;
  ItemOptions = source.ItemOptions;
  Hint = source.Hint;
}

bool TCustomZVItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData*, bool, bool utf8Strings, int&, int&,
                                     AnsiString&, int, int, int&) {
  // A line without '=' is ignored and still counts as parsed, since the answer is true in either
  // case.
  ParseItemExtraLine(*this, line, utf8Strings);
  return true;
}

void TCustomZVItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  if (zvData) {
    // The handler gets a local copy of the text; nothing is written back to the item. The word
    // marks are dropped only after the report, so the handler still sees them.
    TZVRawByteString text = zvData->RawItemTextAt(itemNo);
    zvData->ReportItemAction(zviaMovingToUndoList, this, text, zvData);
  }
  ClearWordMarksFrom(0);
}

// Picks the hint in three steps: the item's own, then whatever AskItemHint makes of it, then the
// document's hint if the result is empty. An empty final hint is passed on too, replacing that of
// an item the mouse has left. The answer is false even when a hint was set.
bool TCustomZVItemInfo::HandleMouseMove(TCustomZVData* zvData, int itemNo, int, int) {
  if (!zvData || !(zvData->GetControlOptions() & zvoShowItemHints)) return false;
  UnicodeString hint;
  GetExtraStrProperty(zvxsHint, hint);
  zvData->AskItemHint(zvData, itemNo, hint);
  if (hint.empty()) hint = zvData->GetOwnHint();
  zvData->GetOutermostData()->SetHostHint(hint);
  return false;
}

void TCustomZVItemInfo::ApplyStyleConversion(TCustomZVData* zvData, int itemNo, int userData, bool selectedOnly) {
  // The base item has nothing to convert itself; it only passes a conversion of the selection on
  // to its inside.
  if (selectedOnly) ApplyStyleConversionInside(zvData, itemNo, userData, selectedOnly);
}

int TCustomZVItemInfo::GetHoverCursor(IZVStyleSheet* styleSheet) const {
  return styleSheet ? styleSheet->JumpCursor() : 0;
}

// First half of deleting unused styles: marks the paragraph style with 1. Numbers outside the list
// are skipped here and in RenumberStyles.
void TCustomZVItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  if (ParaNo >= 0 && ParaNo < data.UsedParaStyles.Count()) data.UsedParaStyles.Put(ParaNo, 1);
}

void TCustomZVItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  // The list must have been turned from plain marks into 1 plus the number of deleted styles below
  // each used one. An entry of 1 keeps the number; ParaNo 5 with entry 3 becomes 5 + 1 - 3 = 3.
  if (ParaNo >= 0 && ParaNo < data.UsedParaStyles.Count()) ParaNo = ParaNo + 1 - data.UsedParaStyles.Get(ParaNo);
}

bool TCustomZVItemInfo::SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) {
  if (prop != zvxsHint) return false;
  Hint = value;
  return true;
}

bool TCustomZVItemInfo::GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const {
  if (prop != zvxsHint) return false;
  value = Hint;
  return true;
}

// Works in two ways: map is indexed by the old number, while values is read in sequence through
// counter, so values must not be null when map is. The log receives the old numbers in item order
// and can serve as values later, with counter starting at 0 and the same order, to undo the
// change. Styles 2, 0, 2 with map {1, 5, 3} become 3, 1, 3 and log 2, 0, 2.
void TCustomZVItemInfo::ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                            TZVIntegerList* log) {
  if (ParaNo < 0) return;
  const int32_t next = map ? map->Get(ParaNo) : values->Get(counter);
  if (log) log->Add(ParaNo);
  ParaNo = next;
  ++counter;
}

void TCustomZVItemInfo::ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                            TZVIntegerList* log) {
  if (StyleNo >= 0) {
    // The default style is a reference to the paragraph's choice, not a style of its own, so it
    // stays. It is neither logged nor counted, which keeps counter in step with the log.
    if (StyleNo == zvsDefStyle) return;
    const int32_t next = map ? map->Get(StyleNo) : values->Get(counter);
    if (log) log->Add(StyleNo);
    StyleNo = next;
    ++counter;
    return;
  }
  // An item with a negative StyleNo may still carry a text style, such as one for its caption or
  // label; it follows the same rules for log and counter.
  const int old = GetAssociatedTextStyleNo();
  if (old < 0 || old == zvsDefStyle) return;
  const int32_t next = map ? map->Get(old) : values->Get(counter);
  if (log) log->Add(old);
  SetAssociatedTextStyleNo(next);
  ++counter;
}

// Continuing a paragraph, breaking a line and breaking a page exclude one another. Setting one of
// the three clears the other two, whereas resetting one clears only its own bit.
void TCustomZVItemInfo::SetContinuesPara(bool value) {
  if (value)
    ItemOptions = static_cast<uint8_t>((ItemOptions & ~(zvioPageBreak | zvioLineBreakBefore)) | zvioContinuesPara);
  else
    ItemOptions &= static_cast<uint8_t>(~zvioContinuesPara);
}

void TCustomZVItemInfo::SetLineBreakBefore(bool value) {
  // An item type with trait 1 cannot take a line break; the request is treated as false, so a flag
  // already set is cleared as well.
  if (value && HasTrait(1)) value = false;
  if (value)
    ItemOptions = static_cast<uint8_t>((ItemOptions & ~zvioContinuesPara) | zvioLineBreakBefore);
  else
    ItemOptions &= static_cast<uint8_t>(~zvioLineBreakBefore);
}

void TCustomZVItemInfo::SetPageBreakBefore(bool value) {
  if (value)
    ItemOptions = static_cast<uint8_t>((ItemOptions & ~(zvioContinuesPara | zvioLineBreakBefore)) | zvioPageBreak);
  else
    ItemOptions &= static_cast<uint8_t>(~zvioPageBreak);
}

// An item that continues a paragraph cannot clear the flow, so setting is silently ignored while
// zvioContinuesPara is on. Resetting works at any time.
void TCustomZVItemInfo::SetClearFlowLeft(bool value) {
  if (!value)
    ItemOptions &= static_cast<uint8_t>(~zvioClearFlowLeft);
  else if (!(ItemOptions & zvioContinuesPara))
    ItemOptions |= zvioClearFlowLeft;
}

void TCustomZVItemInfo::SetClearFlowRight(bool value) {
  if (!value)
    ItemOptions &= static_cast<uint8_t>(~zvioClearFlowRight);
  else if (!(ItemOptions & zvioContinuesPara))
    ItemOptions |= zvioClearFlowRight;
}

void TCustomZVItemInfo::CopyBreakOptions(const TCustomZVItemInfo& source) {
  // Continuation comes first because the two flow setters below look at it. Since a false value
  // clears only its own bit, the later calls do not undo an earlier true one: with a page break
  // here and a line break in the source, only the line break remains.
  SetContinuesPara(source.GetContinuesPara());
  SetLineBreakBefore(source.GetLineBreakBefore());
  SetPageBreakBefore(source.GetPageBreakBefore());
  SetClearFlowLeft(source.GetClearFlowLeft());
  SetClearFlowRight(source.GetClearFlowRight());
}

std::unique_ptr<TCustomZVItemInfo> TCustomZVItemInfo::CreateCopy(TCustomZVData* zvData, bool copyCheckpoint) const {
  std::unique_ptr<TCustomZVItemInfo> copy = ClassRef().Create(zvData);
  // Set directly because AssignProperties takes StyleNo only between equal classes, and one class
  // may serve several style numbers.
  copy->StyleNo = StyleNo;
  copy->AssignProperties(*this);
  const bool tagsArePChars = zvData && (zvData->GetControlOptions() & zvoTagsArePChars);
  // The copy owns its checkpoint, which is in no chain yet, until a document adopts it (invariant 1).
  if (copyCheckpoint && Checkpoint) copy->Checkpoint = CreateCheckpointCopy(*Checkpoint, tagsArePChars).release();
  copy->Tag = Tag;
  return copy;
}

int TCustomZVItemInfo::GetActualTextStyleNo() const { return StyleNo >= 0 ? StyleNo : GetAssociatedTextStyleNo(); }

// Lets the document resolve the style with the paragraph style taken into account; without a
// document the raw number is returned, which may be zvsDefStyle or negative.
int TCustomZVItemInfo::GetActualTextStyleNo(TCustomZVData* zvData) const {
  const int n = GetActualTextStyleNo();
  return zvData ? zvData->EffectiveTextStyle(n, ParaNo) : n;
}

int TCustomZVItemInfo::GetActualTextStyleNo(IZVStyleSheet* styleSheet) const {
  const int n = GetActualTextStyleNo();
  // Only the default style needs resolving: the paragraph style names the real one, and text style
  // 0 stands in when it names none.
  if (styleSheet && n == zvsDefStyle) {
    const int def = styleSheet->ParaStyleDefStyleNo(ParaNo);
    return def >= 0 ? def : 0;
  }
  return n;
}

// --- word painters ---

void TCustomZVItemInfo::DropPaintersIfEmpty() {
  // A null list means no marks, and the mark methods test only for null. Dropping an emptied list
  // keeps unmarked items from holding one.
  if (WordPainters && WordPainters->Count() == 0) WordPainters.reset();
}

void TCustomZVItemInfo::ClearSpellingMarks() {
  // Bit 0 of State is reset even when there is no list to clean.
  State &= static_cast<uint8_t>(~1);
  if (!WordPainters) return;
  // Runs downwards because each deletion shifts the painters behind it; the remaining indexes stay
  // valid.
  for (int i = WordPainters->Count() - 1; i >= 0; --i)
    if (WordPainters->Get(i)->IsMisspelling()) WordPainters->DeleteAndFree(i);
  DropPaintersIfEmpty();
}

void TCustomZVItemInfo::ClearWordMarksFrom(int position) {
  State &= static_cast<uint8_t>(~1);
  if (!WordPainters) return;
  // Positions are 1-based, so from 1 or less no mark can survive and the whole list goes at once.
  if (position <= 1) {
    WordPainters.reset();
    return;
  }
  for (int i = WordPainters->Count() - 1; i >= 0; --i) {
    const TZVWordPainter* p = WordPainters->Get(i);
    // Start plus length is the position just after the mark. A mark at 3 with length 4 ends at 7:
    // it survives position 7 but not position 6.
    if (p->StartOffs + p->Length > position) WordPainters->DeleteAndFree(i);
  }
  DropPaintersIfEmpty();
}

// Updates the marks for the character ch inserted at the 1-based position. A mark whose word
// changes is removed, one behind the position moves right by one, and one before it stays. True
// means a mark went or ch is a delimiter, which can split a word even where nothing was marked.
bool TCustomZVItemInfo::AdjustWordMarksForInsert(int position, std::u16string_view text, TCustomZVData* zvData,
                                                 char16_t ch) {
  const bool delimiter = zvData ? zvData->IsDelimiterWide(ch) : (ch == u' ' || ch == u'\t');
  // The character before the insertion is at index position - 2. Both bounds are tested before it
  // is read, so position 1 and an item shorter than expected are skipped.
  const bool apostrophe = !delimiter && position >= 2 && static_cast<size_t>(position - 1) <= text.size() &&
                          (text[static_cast<size_t>(position - 2)] == u'\'' ||
                           text[static_cast<size_t>(position - 2)] == u'\u2019');
  // How far past a mark's end an insertion still affects it. A delimiter at the end leaves the
  // word whole (0), a letter there extends it (1), and a letter after an apostrophe joins across
  // it (2). With "don" marked at 1 to 3 and the apostrophe at 4, a t inserted at 5 passes 5 < 4 +
  // 2 and removes the mark.
  const int tolerance = apostrophe ? 2 : (delimiter ? 0 : 1);
  bool removed = false;
  if (WordPainters) {
    for (int i = WordPainters->Count() - 1; i >= 0; --i) {
      TZVWordPainter* p = WordPainters->Get(i);
      if (position < p->StartOffs + p->Length + tolerance) {
        // Decides the case of an insertion exactly at the mark's start. For a mark at 5, a space
        // at 5 only pushes it to 6, while a letter at 5 becomes part of the word and removes the
        // mark.
        if (p->StartOffs < position + (delimiter ? 0 : 1)) {
          WordPainters->DeleteAndFree(i);
          removed = true;
        } else {
          ++p->StartOffs;
        }
      }
    }
    DropPaintersIfEmpty();
  }
  return delimiter || removed;
}

bool TCustomZVItemInfo::AdjustWordMarksForDelete(int position, int count) {
  bool removed = false;
  if (!WordPainters) return false;
  // A painter the deleted characters overlap or touch goes (its word changed); one wholly after them moves
  // left. Comparing only the deletion's end with the painter's would keep a painter that a deletion
  // spanning it removed, and a search frame would then mark other text.
  for (int i = WordPainters->Count() - 1; i >= 0; --i) {
    TZVWordPainter* p = WordPainters->Get(i);
    // Strictly less, so that a deletion ending right before the word removes its mark. For a mark
    // at 5, deleting 2 units from 2 moves it to 3, but deleting 2 from 3 makes the word touch new
    // text. The sums are 64-bit so that a huge count cannot overflow.
    if (int64_t(position) + count < p->StartOffs) {
      p->StartOffs -= count;
    } else if (position <= int64_t(p->StartOffs) + p->Length) {
      WordPainters->DeleteAndFree(i);
      removed = true;
    }
  }
  DropPaintersIfEmpty();
  // True only if a mark was removed; marks that merely moved do not count.
  return removed;
}

// The end is included, so a caret standing right after the word still finds it: a mark at 5 with
// length 3 answers for 5 to 8. If several match, the last in the list wins. start and length are
// untouched on false.
bool TCustomZVItemInfo::FindMisspellingAt(int position, int& start, int& length) const {
  if (!WordPainters) return false;
  for (int i = WordPainters->Count() - 1; i >= 0; --i) {
    const TZVWordPainter* p = WordPainters->Get(i);
    if (p->IsMisspelling() && p->StartOffs <= position && position <= p->StartOffs + p->Length) {
      start = p->StartOffs;
      length = p->Length;
      return true;
    }
  }
  return false;
}

// Asks about a character, not a caret, so the end is excluded: a mark at 5 with length 3 covers 5
// to 7.
bool TCustomZVItemInfo::IsMisspelledAt(int position) const {
  if (!WordPainters) return false;
  for (int i = 0; i < WordPainters->Count(); ++i) {
    const TZVWordPainter* p = WordPainters->Get(i);
    if (p->IsMisspelling() && p->StartOffs <= position && position < p->StartOffs + p->Length) return true;
  }
  return false;
}

// Removes the misspelling marks whose covered text equals word exactly, including case. text must
// be the item's current text, the one the marks' offsets refer to.
bool TCustomZVItemInfo::RemoveMisspellingsOfWord(std::u16string_view text, std::u16string_view word) {
  if (!WordPainters) return false;
  bool removed = false;
  for (int i = WordPainters->Count() - 1; i >= 0; --i) {
    const TZVWordPainter* p = WordPainters->Get(i);
    // A bad offset or length would turn into a huge size_t in the casts below.
    if (!p->IsMisspelling() || p->StartOffs < 1 || p->Length < 0) continue;
    const size_t start = static_cast<size_t>(p->StartOffs - 1);
    // substr throws when its start lies past the end; a length reaching past the end is merely
    // cut.
    if (start > text.size()) continue;
    if (text.substr(start, static_cast<size_t>(p->Length)) == word) {
      WordPainters->DeleteAndFree(i);
      removed = true;
    }
  }
  DropPaintersIfEmpty();
  return removed;
}

// start is 1-based. The list is created on demand, and nothing prevents a second mark on the same
// word.
void TCustomZVItemInfo::AddMisspelling(int start, int length) {
  if (!WordPainters) WordPainters = std::make_unique<TZVWordPainterList>();
  WordPainters->Add(std::make_unique<TZVWordMisspellPainter>(start, length));
}

// --- TZVTextItemInfo --------------------------------------------------------------------------------

bool TZVTextItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const {
  switch (n) {
  case 2:
  case 3:
  // These three traits depend on the style alone: text is a link only if its resolved style is a
  // jump, and never without a style sheet.
  case 5: return styleSheet && styleSheet->TextStyleIsJump(GetActualTextStyleNo(styleSheet));
  case 4: {
    if (!styleSheet) return false;
    const int s = GetActualTextStyleNo(styleSheet);
    return styleSheet->TextStyleIsJump(s) && styleSheet->TextStyleHasHoverEffects(s);
  }
  case 6: return true;
  default: return TCustomZVItemInfo::HasStyleTrait(n, styleSheet);
  }
}

void TZVTextItemInfo::ExecuteJump(TCustomZVData* zvData) {
  // JumpIndex counts within this document; FirstLinkNumber shifts it, so the reported number also
  // suits a document whose links do not start at 0.
  if (zvData && HasStyleTrait(2, zvData->GetStyleSheet())) zvData->ExecuteItemJump(zvData->FirstLinkNumber + JumpIndex);
}

void TZVTextItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TCustomZVItemInfo::FlagUsedStyles(data);
  // The text style follows the same scheme as the paragraph style: marked with 1 here, shifted in
  // RenumberStyles.
  if (StyleNo >= 0 && StyleNo < data.UsedTextStyles.Count()) data.UsedTextStyles.Put(StyleNo, 1);
}

void TZVTextItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TCustomZVItemInfo::RenumberStyles(data);
  if (StyleNo >= 0 && StyleNo < data.UsedTextStyles.Count())
    StyleNo = StyleNo + 1 - data.UsedTextStyles.Get(StyleNo);
}

bool TZVTextItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData*, bool&, bool utf8Strings) {
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  AnsiString hint;
  // The quoted hint is optional; without one the Hint stays as it was and the header is still
  // accepted.
  if (ZVFTakeQuoted(p, '"', hint)) Hint = ZVFDecodeString(hint, utf8Strings);
  return true;
}

// --- TZVNonTextItemInfo -----------------------------------------------------------------------------

int TZVNonTextItemInfo::GetScaledTotalHeight(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const {
  return ScaleY(GetTotalHeight(styleSheet), ratio);
}

int TZVNonTextItemInfo::GetScaledTotalWidth(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const {
  return ScaleX(GetTotalWidth(styleSheet), ratio);
}

// Must match WriteZVFExtras line for line: each flag adds one line only while it is set. A new
// extra property needs a change in both.
int TZVNonTextItemInfo::GetZVFExtraCount() const {
  return TCustomZVItemInfo::GetZVFExtraCount() + (Unremovable ? 1 : 0) + (Hidden ? 1 : 0);
}

void TZVNonTextItemInfo::WriteZVFExtras(TStream& stream) const {
  TCustomZVItemInfo::WriteZVFExtras(stream);
  if (Unremovable) WriteExtraIntLine(stream, zvxiUnremovable, 1);
  if (Hidden) WriteExtraIntLine(stream, zvxiHidden, 1);
}

bool TZVNonTextItemInfo::SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) {
  switch (prop) {
  case zvxiUnremovable: Unremovable = value != 0; return true;
  case zvxiHidden: Hidden = value != 0; return true;
  default: return TCustomZVItemInfo::SetExtraIntProperty(prop, value);
  }
}

bool TZVNonTextItemInfo::GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const {
  switch (prop) {
  case zvxiUnremovable: value = Unremovable ? 1 : 0; return true;
  case zvxiHidden: value = Hidden ? 1 : 0; return true;
  default: return TCustomZVItemInfo::GetExtraIntProperty(prop, value);
  }
}

void TZVNonTextItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  // A source that is a text item has neither flag, so this item then keeps its own values.
  if (auto* s = dynamic_cast<const TZVNonTextItemInfo*>(&source)) {
    Unremovable = s->Unremovable;
    Hidden = s->Hidden;
  }
  TCustomZVItemInfo::AssignProperties(source);
}

// --- TZVItemList ------------------------------------------------------------------------------------

void TZVItemList::Check(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
}

// The text is stored in the item, not in the list, so the text given with a null item is lost. The
// list holds plain pointers and frees none of them.
void TZVItemList::AddWithText(const TZVRawByteString& text, TCustomZVItemInfo* item) {
  FItems.push_back(item);
  if (item) item->RawText = text;
}

void TZVItemList::InsertWithText(int index, const TZVRawByteString& text, TCustomZVItemInfo* item) {
  // The index may equal Count, which appends; Check would refuse that.
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, item);
  if (item) item->RawText = text;
}

int TZVItemList::IndexOfItem(const TCustomZVItemInfo* item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == item) return static_cast<int>(i);
  return -1;
}

const TZVRawByteString& TZVItemList::GetItem(int index) const {
  // The result is a reference, so an empty slot needs a string that outlives the call.
  static const TZVRawByteString kEmpty;
  Check(index);
  const TCustomZVItemInfo* item = FItems[static_cast<size_t>(index)];
  return item ? item->RawText : kEmpty;
}

void TZVItemList::SetItem(int index, const TZVRawByteString& text) {
  Check(index);
  if (TCustomZVItemInfo* item = FItems[static_cast<size_t>(index)]) item->RawText = text;
}

TCustomZVItemInfo* TZVItemList::GetObject(int index) const {
  Check(index);
  return FItems[static_cast<size_t>(index)];
}

void TZVItemList::SetObject(int index, TCustomZVItemInfo* item) {
  Check(index);
  // The item held before is not freed, and its text leaves with it; the caller must still have a
  // pointer to it.
  FItems[static_cast<size_t>(index)] = item;
}

void TZVItemList::Delete(int index) {
  Check(index);
  FItems.erase(FItems.begin() + index);
}

// Removes the null slots in [from, to), with the range clamped to the list, and keeps the order of
// the rest. One pass moves each item at most once, unlike repeated calls of Delete.
void TZVItemList::RemoveEmptySlots(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, Count());
  if (from >= to) return;
  const auto begin = FItems.begin() + from, end = FItems.begin() + to;
  FItems.erase(std::remove(begin, end, nullptr), end);
}

// --- the registry -----------------------------------------------------------------------------------

namespace {

struct TZevoVeveItemTypeInfo {
  int32_t StyleNo;
  TZVItemClass ItemClass;
};

// Null until something registers and again after FreeItemClassRegistry; readers test for that.
std::unique_ptr<std::vector<TZevoVeveItemTypeInfo>> GItemClassRegistry;
TZVItemClass GTextItemClass = ItemClassOf<TZVTextItemInfo>();
TZVItemClass GBuiltinClasses[12]; // index -styleNo - 1 for -1..-12

bool IsBuiltinStyleNo(int32_t styleNo) {
  switch (styleNo) {
  case zvsBreak:
  case zvsPicture:
  case zvsHotspot:
  case zvsComponent:
  case zvsBullet:
  case zvsHotPicture:
  case zvsListMarker:
  case zvsTab: return true;
  default: return false;
  }
}

} // namespace

void CreateItemClassRegistry() {
  if (!GItemClassRegistry) GItemClassRegistry = std::make_unique<std::vector<TZevoVeveItemTypeInfo>>();
}

void RegisterItemType(int32_t styleNo, TZVItemClass itemClass) {
  CreateItemClassRegistry();
  // Numbers from -9 up are not open to registration, and an empty class is refused with the same
  // error.
  if (styleNo >= -9 || !itemClass) throw EZevoVeveError(errZVItemTypeRegistered);
  for (const TZevoVeveItemTypeInfo& entry : *GItemClassRegistry) {
    if (entry.StyleNo != styleNo) continue;
    // Registering the same pair again is harmless, so set-up code may run twice; another class for
    // a taken number throws.
    if (entry.ItemClass == itemClass) return;
    throw EZevoVeveError(errZVItemTypeRegistered);
  }
  GItemClassRegistry->push_back({styleNo, itemClass});
}

// Text styles, built-in numbers and registered types are looked up in that order, so the registry
// is not asked for a built-in number. The result is null for an unknown number or a built-in type
// whose class was not set; a reader of foreign data must test it.
std::unique_ptr<TCustomZVItemInfo> NewItemForStyle(int32_t styleNo, TCustomZVData* zvData) {
  TZVItemClass cls;
  if (styleNo >= 0) {
    cls = GTextItemClass;
  } else if (IsBuiltinStyleNo(styleNo)) {
    cls = GBuiltinClasses[-styleNo - 1];
  } else if (GItemClassRegistry) {
    for (const TZevoVeveItemTypeInfo& entry : *GItemClassRegistry)
      if (entry.StyleNo == styleNo) {
        cls = entry.ItemClass;
        break;
      }
  }
  if (!cls) return nullptr;
  std::unique_ptr<TCustomZVItemInfo> item = cls.Create(zvData);
  // Set after creation because the class does not know which number it was looked up by.
  item->StyleNo = styleNo;
  return item;
}

// Drops registered types only; the text class and the built-in classes stay, and a later
// registration starts a new list.
void FreeItemClassRegistry() { GItemClassRegistry.reset(); }

void SetTextItemClass(TZVItemClass itemClass) {
  // An empty class is ignored, so there is always one for text items.
  if (itemClass) GTextItemClass = itemClass;
}

TZVItemClass GetTextItemClass() { return GTextItemClass; }

void SetBuiltinItemClass(int32_t styleNo, TZVItemClass itemClass) {
  // The check also keeps the index inside the array: -1 gives slot 0 and -12 gives slot 11.
  if (!IsBuiltinStyleNo(styleNo)) throw EZevoVeveError(errZVItemTypeRegistered);
  GBuiltinClasses[-styleNo - 1] = itemClass;
}

std::vector<std::pair<int32_t, TZVItemClass>> RegisteredItemTypes() {
  std::vector<std::pair<int32_t, TZVItemClass>> result;
  if (GItemClassRegistry)
    for (const TZevoVeveItemTypeInfo& entry : *GItemClassRegistry) result.emplace_back(entry.StyleNo, entry.ItemClass);
  return result;
}

// --- ZVF options and extra properties ---------------------------------------------------------------

uint8_t ZVFItemOptions(uint8_t options, bool forceContinuePara) {
  // A forced continuation drops every break and flow bit, since none may go with a continued
  // paragraph; the other bits pass through.
  if (!forceContinuePara) return options;
  return static_cast<uint8_t>(
      (options & ~(zvioLineBreakBefore | zvioPageBreak | zvioClearFlowLeft | zvioClearFlowRight)) | zvioContinuesPara);
}

namespace {

// The index is the TZVItemExtraIntProp value, so "vshift" is 1 and "unremovable" 11. The names are
// written to ZVF: reordering or renaming them changes how stored documents are read. Slot 0 is
// empty and means not found.
constexpr const char* kExtraIntKeys[] = {"",        "vshift",          "vshiftabs",   "width",       "height",
                                         "transparent", "tmode",       "tcolor",      "minheightonpage", "spacing",
                                         "resizable",   "unremovable", "nohtmlsize",  "ainterval",   "visible",
                                         "hidden",      "shared",      "borderwidth", "color",       "bordercolor",
                                         "outerhspacing", "outervspacing", "valign"};
// Indexed by TZVItemExtraStrProp under the same rules.
constexpr const char* kExtraStrKeys[] = {"", "hint", "alt", "filename"};

} // namespace

// The comparison is exact, including case, and 0 means unknown, which sends ParseItemExtraLine on
// to the next kind of key.
int FindExtraIntKey(std::string_view key) {
  if (key.empty()) return 0;
  for (size_t i = 1; i < std::size(kExtraIntKeys); ++i)
    if (key == kExtraIntKeys[i]) return static_cast<int>(i);
  return 0;
}

int FindExtraStrKey(std::string_view key) {
  if (key.empty()) return 0;
  for (size_t i = 1; i < std::size(kExtraStrKeys); ++i)
    if (key == kExtraStrKeys[i]) return static_cast<int>(i);
  return 0;
}

const char* ExtraIntKeyName(TZVItemExtraIntProp prop) {
  // A value past the table gives an empty name instead of reading beyond it.
  return prop < std::size(kExtraIntKeys) ? kExtraIntKeys[prop] : "";
}

const char* ExtraStrKeyName(TZVItemExtraStrProp prop) {
  return prop < std::size(kExtraStrKeys) ? kExtraStrKeys[prop] : "";
}

void WriteExtraIntLine(TStream& stream, TZVItemExtraIntProp prop, int32_t value) {
  WriteLineToStream(stream, std::string(ExtraIntKeyName(prop)) + "=" + std::to_string(value));
}

void WriteExtraStrLine(TStream& stream, TZVItemExtraStrProp prop, const UnicodeString& value) {
  WriteLineToStream(stream, std::string(ExtraStrKeyName(prop)) + "=" + ZVFEncodeString(value));
}

void ParseItemExtraLine(TCustomZVItemInfo& item, const AnsiString& line, bool utf8Strings) {
  // Splits at the first '=', so the value may contain more of them: "hint=a=b" gives the key
  // "hint" and the value "a=b".
  const size_t p = line.find('=');
  if (p == AnsiString::npos) return;
  const std::string_view key(line.data(), p);
  const std::string_view value(line.data() + p + 1, line.size() - p - 1);
  // The key decides the kind: integer names first, then string names, and anything else becomes a
  // custom property under its own name. A number that cannot be read counts as 0. The setters'
  // answers are ignored, so a property this item type does not have is skipped without stopping
  // the load.
  if (const int i = FindExtraIntKey(key))
    item.SetExtraIntProperty(static_cast<TZVItemExtraIntProp>(i), AnsiStrToIntDef(AnsiString(value), 0));
  else if (const int s = FindExtraStrKey(key))
    item.SetExtraStrProperty(static_cast<TZVItemExtraStrProp>(s), ZVFDecodeString(value, utf8Strings));
  else
    item.SetExtraCustomProperty(AnsiString(key), ZVFDecodeString(value, utf8Strings));
}

// --- record headers --------------------------------------------------------------------------------

AnsiString ZVFItemParaField(TCustomZVData* document, int para, bool continues) {
  IZVStyleSheet* sheet = document ? document->GetStyleSheet() : nullptr;
  // Style names are used only if the document's options ask for them; without a document there is
  // neither a sheet nor names. A continued paragraph is passed as -1 in place of its style number.
  const bool useNames = document && (document->GetZVFOptionFlags() & zvfoUseStyleNames);
  return ZVFParaField(sheet, useNames, continues ? -1 : para);
}

} // namespace qzr
