// Part of TCustomZVData: item and paragraph lookups, reading directions, caret steps through item text,
// handing items to a new owner, and finding or adding styles of the sheet.
#include "document/model/CZVData.h"

#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace qzr {

TZVBiDiMode TCustomZVData::GetDocBiDiMode() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetDocBiDiMode() : zvbdUnspecified;
}

void TCustomZVData::ClampItemIndex(int& index) const { index = CountItems() == 0 ? 0 : std::clamp(index, 0, CountItems() - 1); }

void TCustomZVData::ExpandToParagraphs(int& first, int& last) const {
  if (CountItems() == 0) {
    first = 0;
    last = -1;
    return;
  }
  ClampItemIndex(first);
  ClampItemIndex(last);
  first = FirstItemOfPara(first);
  while (last + 1 < CountItems() && !ItemObjectAt(last + 1)->IsParagraphStart()) ++last;
}

bool TCustomZVData::ParaIsHidden(int index) {
  ValidateItemIndex(index);
  int last = index;
  ExpandToParagraphs(index, last);
  return ItemIsHidden(last);
}

TZVBiDiMode TCustomZVData::EffectiveParaBiDiMode(int paraNo) {
  // A paragraph number outside the collection answers the fallback style's (unspecified) direction.
  if (const TZVStyle* sheet = ListSheetOf(GetStyleSheet()))
    if (const TZVBiDiMode mode = sheet->ParaStyles()->GetItem(paraNo)->BiDiMode; mode != zvbdUnspecified) return mode;
  return GetDocBiDiMode();
}

TZVBiDiMode TCustomZVData::ItemBiDiMode(int index) {
  TCustomZVItemInfo* item = ItemObjectAt(index);
  if (item->IsTextItem())
    if (const TZVStyle* sheet = ListSheetOf(GetStyleSheet()))
      if (const TZVBiDiMode mode = sheet->TextStyles()->GetItem(StyleOfItem(*item))->BiDiMode; mode != zvbdUnspecified)
        return mode;
  return EffectiveParaBiDiMode(item->ParaNo);
}

namespace {

// Raw UTF-16LE text seen as code units, positions 1-based as the item text routines count them.
class TUnits {
public:
  explicit TUnits(std::string_view raw) : FRaw(raw) { CheckEvenLength(raw); }
  int Length() const { return static_cast<int>(FRaw.size() / 2); }
  char16_t At(int p) const {
    const size_t i = 2 * static_cast<size_t>(p - 1);
    return static_cast<char16_t>(static_cast<uint8_t>(FRaw[i]) | (static_cast<uint8_t>(FRaw[i + 1]) << 8));
  }
  // Units taken by the code point that starts at p: 2 for a whole surrogate pair, else 1.
  int WidthAt(int p) const { return U16_IS_LEAD(At(p)) && p < Length() && U16_IS_TRAIL(At(p + 1)) ? 2 : 1; }
  // The start of the code point that ends just before p (p > 1).
  int StartBefore(int p) const { return p > 2 && U16_IS_TRAIL(At(p - 1)) && U16_IS_LEAD(At(p - 2)) ? p - 2 : p - 1; }
  // A mark that combines with the character before it (Mn, Mc, Me): the caret never stands before one.
  bool CombiningAt(int p) const {
    const UChar32 c = WidthAt(p) == 2 ? U16_GET_SUPPLEMENTARY(At(p), At(p + 1)) : At(p);
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
  }

private:
  std::string_view FRaw;
};

} // namespace

int TCustomZVData::NextCharPos(std::string_view raw, int itemNo, int position) {
  if (!PlatformIsNT || !ItemObjectAt(itemNo)->IsUnicodeText()) return position + 1;
  const TUnits text(raw);
  int p = std::clamp(position, 1, text.Length() + 1);
  if (p > text.Length()) return p;
  p += text.WidthAt(p);
  while (p <= text.Length() && text.CombiningAt(p)) p += text.WidthAt(p);
  return p;
}

int TCustomZVData::PrevCharPos(std::string_view raw, int itemNo, int position) {
  if (!PlatformIsNT || !ItemObjectAt(itemNo)->IsUnicodeText()) return position - 1;
  const TUnits text(raw);
  int p = std::clamp(position, 1, text.Length() + 1);
  if (p == 1) return p;
  p = text.StartBefore(p);
  while (p > 1 && text.CombiningAt(p)) p = text.StartBefore(p);
  return p;
}

void TCustomZVData::ReattachItems(TCustomZVData* newOwner, bool attach) {
  for (int i = 0; i < CountItems(); ++i) {
    TCustomZVItemInfo* item = Items().GetObject(i);
    if (!item) continue;
    TZVRawByteString text = item->RawText;
    item->Inserting(newOwner, text, attach);
    Items().SetItem(i, text);
  }
}

namespace {

// find answers the index of an equal style of infos, appending one when there is none; what it appends
// is reported to the outermost document.
template <class Find>
int FindOrAddIn(TCustomZVData& doc, TCustomZVInfos& infos, Find find) {
  const int before = infos.Count();
  const int index = find();
  if (infos.Count() > before) doc.ReportStyleAdded(infos.Style(index));
  return index;
}

} // namespace

int TCustomZVData::FindOrAddTextStyle(const TCustomZVFontInfo& style) {
  TZVStyle* sheet = ListSheetOf(GetStyleSheet());
  return sheet ? FindOrAddIn(*this, *sheet->TextStyles(), [&] { return sheet->FindTextStyle(style); }) : -1;
}

int TCustomZVData::FindOrAddParaStyle(const TCustomZVParaInfo& style) {
  TZVStyle* sheet = ListSheetOf(GetStyleSheet());
  return sheet ? FindOrAddIn(*this, *sheet->ParaStyles(), [&] { return sheet->FindParaStyle(style); }) : -1;
}

} // namespace qzr
