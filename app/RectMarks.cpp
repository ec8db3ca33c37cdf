// Match frames; the invariants are in RectMarks.h.
#include "app/RectMarks.h"

#include "document/graphics/ZVCanvas.h"
#include "document/model/CZVData.h"
#include "platform/BufferSearch.h"

#include <climits>

namespace qzr {

namespace {

// One marking run: the options and the cased text, and what it placed. Kept here rather than in globals,
// so that runs on two documents cannot disturb each other.
struct TMarkRun {
  UnicodeString Text; // cased as the search compares it
  TColor Color;
  TStringSearchOptions Options;
  bool MatchCase;
  int64_t Count = 0;
};

void MarkItem(void* owner, TCustomZVData* doc, int itemNo, bool& cont, const UnicodeString&, int) {
  auto& run = *static_cast<TMarkRun*>(owner);
  TCustomZVItemInfo* item = doc->ItemObjectAt(itemNo);
  if (!item->IsTextItem()) return;
  UnicodeString text = doc->ItemTextAt(itemNo);
  if (const size_t nul = text.find(u'\0'); nul != UnicodeString::npos) text.resize(nul);
  // Cased once for the item; the searches below then compare the cased copies with case.
  const UnicodeString hay = SearchCased(text, run.MatchCase);
  const int length = static_cast<int>(run.Text.size());
  for (ptrdiff_t at = SearchBuf(hay, 0, 0, run.Text, run.Options); at >= 0;
       at = SearchBuf(hay, static_cast<size_t>(at) + 1, 0, run.Text, run.Options)) {
    if (!item->WordPainters) item->WordPainters = std::make_unique<TZVWordPainterList>();
    item->WordPainters->Add(std::make_unique<TZVMarkTextPainter>(static_cast<int>(at) + 1, run.Color, length));
    ++run.Count;
  }
}

void ClearItem(void*, TCustomZVData* doc, int itemNo, bool&, const UnicodeString&, int) {
  TCustomZVItemInfo* item = doc->ItemObjectAt(itemNo);
  if (!item->WordPainters) return;
  for (int i = item->WordPainters->Count() - 1; i >= 0; --i)
    if (dynamic_cast<TZVMarkTextPainter*>(item->WordPainters->Get(i))) item->WordPainters->DeleteAndFree(i);
  if (item->WordPainters->Count() == 0) item->WordPainters.reset();
}

} // namespace

void TZVMarkTextPainter::Paint(TZVCanvas& canvas, int left, int top, int right, int bottom) {
  canvas.SetBrush(clNone, zvbsClear);
  canvas.SetPen(FrameColor, 1, zvpsSolid);
  canvas.Rectangle({left, top, right, bottom});
}

int MarkAll(TCustomZVData* Editor, const UnicodeString& Text, TColor Color, bool WholeWord, bool MatchCase) {
  if (!Editor || Text.empty()) return 0;
  TMarkRun run{SearchCased(Text, MatchCase), Color, TStringSearchOptions(soMatchCase | (WholeWord ? soWholeWord : 0)), MatchCase};
  Editor->ForEachItemDeep(MarkItem, {}, 0, &run);
  return static_cast<int>(std::min<int64_t>(run.Count, INT_MAX));
}

void ClearMarks(TCustomZVData* Editor) {
  if (Editor) Editor->ForEachItemDeep(ClearItem, {}, 0, nullptr);
}

} // namespace qzr
