// Fuzz target for the editor: the input's first part (up to its first NUL) is loaded as ZVF when it reads,
// else a fixed note of paragraphs, a tab, a break and a list is used; every following byte is one step
// (typing, Backspace, Delete, Enter, Shift+Enter, Tab, a paste of text or of ZVF taken from the input, undo,
// redo, caret moves, selections and blocks of cells, and the style operations: styles, conversions and style
// templates on the selection or a block of cells). After each step the layout is formatted again and its invariants must
// hold; at the end undoing everything must give the loaded ZVF bytes and redoing everything the edited
// ones. Any exception, crash or hang is a finding.
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVEditor.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Classes.h"
#include "platform/UIServices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qzr;

namespace {

std::vector<uint8_t> Save(TCustomZevoVeve& host) {
  TMemoryStream ms;
  if (!host.ZVFSaveStream(ms, false)) std::abort();
  return ms.ToBytes();
}

void FixedNote(TCustomZevoVeve& host) {
  TZevoVeveZVData& d = host.Data();
  d.AppendUnicodeTextItem(u"First paragraph with words", 0, 0);
  d.AppendUnicodeTextItem(u" and more", 1, -1);
  d.AppendBreak();
  d.AppendUnicodeTextItem(u"After the break", 0, 0);
  d.SetListMarker(d.ItemCount(), 0, 0, 1, 0, false);
  d.AppendUnicodeTextItem(u"a list item", 0, -1);
  d.AppendUnicodeTextItem(u"", 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    InitializeDocumentLayout();
    static THeadlessUIServices ui;
    SetUIServices(&ui);
    return true;
  }();
  (void)init;
  TZVStyle sheet;
  while (sheet.TextStyles()->Count() < 3) sheet.TextStyles()->Add();
  sheet.TextStyles()->GetItem(2)->Unicode = false;
  TZVListInfo* list = sheet.ListStyles()->AddStyle();
  list->Levels()->AddLevel();
  // Templates for the style operations: text only, paragraph and text, paragraph only.
  TZVStyleTemplate* emph = sheet.OwnStyleTemplates()->AddTemplate();
  emph->SetKind(zvstkText);
  emph->TextStyle()->Style = fsBold;
  emph->ValidTextProperties = PropBit(zvfiBold);
  TZVStyleTemplate* heading = sheet.OwnStyleTemplates()->AddTemplate();
  heading->ParaStyle()->Alignment = zvaCenter;
  heading->TextStyle()->Size = 16;
  heading->ValidParaProperties = PropBit(zvpiAlignment);
  heading->ValidTextProperties = PropBit(zvfiSize);
  sheet.OwnStyleTemplates()->AddTemplate()->SetName(u"Normal");
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.Options() |= zvoAllowSelection;
  host.ZVFOptions() = zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoConvUnknownStylesToZero;
  // The editor comes first, as in the view: tables loaded after it know they are in an editor's document.
  TZVSelection selection(host.Data());
  TZVEditor editor(selection);
  editor.OnBeep = [] {};
  // Conversions answer styles the sheet may lack; the editor keeps the style then.
  editor.OnStyleConversion = [](int style, int, int data) { return (style + data) % 5 - 1; };
  editor.OnParaStyleConversion = [](int para, int data) { return (para + data) % 4 - 1; };
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t head = nul ? static_cast<size_t>(nul - data) : 0;
  bool loaded = false;
  if (head > 0) {
    TMemoryStream ms;
    ms.WriteBuffer(data, static_cast<int64_t>(head));
    ms.SetPosition(0);
    loaded = host.ZVFLoadStream(ms);
    if (loaded) NormalizeDocument(host.Data(), 0, true);
  }
  if (!loaded) {
    host.Data().ClearItems();
    FixedNote(host);
  }
  const std::vector<uint8_t> start = Save(host);
  TZVDocumentLayout layout(host);
  layout.SetPageSetup({300, 200, 10, 10, 10, 10});
  TZVRecordingCanvas canvas;
  layout.Format(canvas);
  selection.Reset();
  size_t p = nul ? head + 1 : 0;
  int steps = 0;
  while (p < size && steps < 200) {
    const uint8_t op = data[p++];
    const uint8_t arg = p < size ? data[p] : 0;
    ++steps;
    switch (op % 15) {
    case 0: editor.TypeText(std::u16string(1, static_cast<char16_t>(u'a' + arg % 26))); break;
    case 1: editor.TypeText(std::u16string(1, static_cast<char16_t>(0x4E00 + arg))); break;
    case 2: editor.DeleteChar(false); break;
    case 3: editor.DeleteChar(true); break;
    case 4: editor.InsertParagraphBreak(); break;
    case 5: editor.InsertLineBreak(); break;
    case 6: editor.InsertTab(); break;
    case 7:
    case 8: {
      // A paste of the next bytes, as text or as ZVF.
      const size_t n = std::min<size_t>(arg % 32, size - p);
      ++p;
      if (op % 15 == 7) {
        std::u16string text;
        for (size_t i = 0; i < n && p + i < size; ++i) text += static_cast<char16_t>(data[p + i]);
        editor.InsertPlainText(text);
      } else {
        TMemoryStream ms;
        if (n > 0) ms.WriteBuffer(data + p, static_cast<int64_t>(std::min(n, size - p)));
        ms.SetPosition(0);
        editor.InsertZVF(ms);
      }
      p += std::min(n, size - p);
      break;
    }
    case 9: editor.Undo(); break;
    case 10: editor.Redo(); break;
    case 11:
      ++p;
      editor.BreakTyping();
      selection.SetCaret(PositionOfLinear(selection.Root(), arg), false);
      break;
    case 12: {
      ++p;
      editor.BreakTyping();
      // High arguments select a block of cells of the first table of the root, when there is one.
      TZVTableItemInfo* table = nullptr;
      for (int i = 0; arg >= 128 && i < host.Data().ItemCount() && !table; ++i)
        table = dynamic_cast<TZVTableItemInfo*>(host.Data().ItemObjectAt(i));
      if (table && table->GetRowCount() > 0 && table->GetColumnCount() > 0) {
        const int row = (arg >> 4) % table->GetRowCount(), col = (arg >> 2) % table->GetColumnCount();
        selection.SelectCells(*table, row, col, (arg & 2) ? table->GetRowCount() - 1 - row : 0,
                              (arg & 1) ? table->GetColumnCount() - 1 - col : 0);
        break;
      }
      selection.SetRange(PositionOfLinear(selection.Root(), arg / 2), PositionOfLinear(selection.Root(), arg));
      break;
    }
    case 13: editor.DeleteSelection(); break;
    default:
      // A style operation (its kind in the low three bits) with a value from -2 on (styles, data or a
      // template index, some of them out of range).
      ++p;
      editor.ApplyStyleOp(arg & 7, (arg >> 3) - 2);
      break;
    }
    TZVEditChange change;
    const bool changed = editor.TakeChange(change);
    layout.Reformat(canvas, changed ? &change : nullptr);
    selection.Validate();
    if (!layout.Verify().empty()) std::abort();
  }
  const std::vector<uint8_t> edited = Save(host);
  int undone = 0;
  while (editor.CanUndo()) {
    if (!editor.Undo()) std::abort();
    ++undone;
  }
  if (Save(host) != start) std::abort();
  for (int i = 0; i < undone; ++i)
    if (!editor.Redo()) std::abort();
  if (Save(host) != edited) std::abort();
  return 0;
}
