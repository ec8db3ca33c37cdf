// Deleting the unused styles of a style sheet: the marks of the used styles become shifts, the unused
// styles leave the sheet, and the kept styles, the items and the sheet's default Unicode style are
// renumbered.
#include "document/model/CZVData.h"
#include "document/model/ZVItem.h"
#include "document/style/ZVStyle.h"

namespace qzr {

namespace {

// Marks into shifts: a used entry gets 1 + the unused entries before it, an unused one stays 0.
void MarksToShifts(TZVIntegerList& marks) {
  int v = 1;
  for (int i = 0; i < marks.Count(); ++i) {
    if (marks.Get(i)) marks.Put(i, v);
    else ++v;
  }
}

int32_t Remap(int32_t c, const TZVIntegerList& shifts) {
  if (c < 0) return c;
  return c < shifts.Count() && shifts.Get(c) ? c + 1 - shifts.Get(c) : -1;
}

void DeleteUnmarked(TCollection& styles, const TZVIntegerList& shifts) {
  for (int i = std::min(styles.Count(), shifts.Count()) - 1; i >= 0; --i)
    if (!shifts.Get(i)) styles.Delete(i);
}

} // namespace

void TZVDeleteUnusedStylesData::Init(IZVStyleSheet* sheet) {
  if (Initialized) return;
  if (sheet) sheet->MarkOwnStyles(*this);
  Initialized = true;
}

void TZVDeleteUnusedStylesData::ConvertToShifts(IZVStyleSheet* sheetInterface) {
  auto* sheet = dynamic_cast<TZVStyle*>(sheetInterface);
  if (ConvertedToShifts || !sheet) return;
  if (ProcessTextStyles) {
    MarksToShifts(UsedTextStyles);
    DeleteUnmarked(*sheet->TextStyles(), UsedTextStyles);
    for (int i = 0; i < sheet->TextStyles()->Count(); ++i) {
      TFontInfo& f = *sheet->TextStyles()->GetItem(i);
      f.BaseStyleNo = Remap(f.BaseStyleNo, UsedTextStyles);
      f.NextStyleNo = Remap(f.NextStyleNo, UsedTextStyles);
    }
  }
  if (ProcessParaStyles) {
    MarksToShifts(UsedParaStyles);
    DeleteUnmarked(*sheet->ParaStyles(), UsedParaStyles);
  }
  for (int i = 0; i < sheet->ParaStyles()->Count(); ++i) {
    TParaInfo& p = *sheet->ParaStyles()->GetItem(i);
    if (ProcessParaStyles) {
      p.BaseStyleNo = Remap(p.BaseStyleNo, UsedParaStyles);
      p.NextParaNo = Remap(p.NextParaNo, UsedParaStyles);
    }
    if (ProcessTextStyles) p.DefStyleNo = Remap(p.DefStyleNo, UsedTextStyles);
  }
  if (ProcessListStyles) {
    MarksToShifts(UsedListStyles);
    DeleteUnmarked(*sheet->ListStyles(), UsedListStyles);
    for (int i = 0; i < sheet->ListStyles()->Count(); ++i) {
      TZVListInfo& l = *sheet->ListStyles()->GetItem(i);
      l.BaseStyleNo = Remap(l.BaseStyleNo, UsedListStyles);
    }
  }
  ConvertedToShifts = true;
}

void TCustomZVData::DeleteUnusedStyles(bool textStyles, bool paraStyles, bool listStyles) {
  auto* sheet = dynamic_cast<TZVStyle*>(GetStyleSheet());
  if (!sheet) return;
  TZVDeleteUnusedStylesData data(textStyles, paraStyles, listStyles);
  MarkStylesInUse(data);
  const int32_t defUnicode = sheet->FDefUnicodeStyle;
  data.ConvertToShifts(sheet);
  RenumberItemsStyles(data);
  if (textStyles) sheet->FDefUnicodeStyle = Remap(defUnicode, data.UsedTextStyles);
}

} // namespace qzr
