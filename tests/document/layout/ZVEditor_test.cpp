// The editor without a view: protection and refusals (with their beep), the paragraph style's next styles,
// lists, default styles, characters an 8-bit style cannot hold, limits, checkpoints through undo, item
// action reports, and bad input (stale carets, huge pastes, malformed ZVF, many steps).
#include "document/layout/ZVEditor.h"

#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVMarker.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/model/ZVStyleOps.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Classes.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

class Editor : public ::testing::Test {
protected:
  Editor() {
    host.SetStyle(&sheet);
    host.Options() |= zvoAllowSelection;
    host.ZVFOptions() = zvfoSaveTextStyles | zvfoSaveParaStyles;
    while (sheet.TextStyles()->Count() < 4) sheet.TextStyles()->Add();
    while (sheet.ParaStyles()->Count() < 3) sheet.ParaStyles()->Add();
    editor.OnBeep = [] {};
  }
  TZevoVeveZVData& Doc() { return host.Data(); }
  TFontInfo& Text(int i) { return *sheet.TextStyles()->GetItem(i); }
  TParaInfo& Para(int i) { return *sheet.ParaStyles()->GetItem(i); }
  void Add(const std::u16string& text, int style = 0, int para = 0, bool continues = false) {
    Doc().AppendUnicodeTextItem(text, style, continues ? -1 : para);
  }
  std::vector<std::u16string> Paras() {
    std::vector<std::u16string> out;
    for (int i = 0; i < Doc().ItemCount(); ++i) {
      TCustomZVItemInfo* it = Doc().ItemObjectAt(i);
      if (i == 0 || it->IsParagraphStart()) out.emplace_back();
      else if (it->GetLineBreakBefore()) out.back() += u'|';
      out.back() += it->IsTextItem() ? Doc().ItemTextAt(i) : (it->StyleNo == zvsListMarker ? u"*" : u"#");
    }
    return out;
  }
  std::vector<uint8_t> Bytes() {
    TMemoryStream ms;
    EXPECT_TRUE(host.ZVFSaveStream(ms, false));
    return ms.ToBytes();
  }
  // A refused command beeps once, leaves the document as it was and makes no undo step.
  void ExpectRefused(int beepsBefore, const std::vector<uint8_t>& before) {
    EXPECT_EQ(editor.BeepCount(), beepsBefore + 1);
    EXPECT_EQ(Bytes(), before);
    EXPECT_FALSE(editor.CanUndo());
  }
  void Caret(int item, int offs) { selection.SetCaret({&Doc(), item, offs}, false); }

  TZVStyle sheet;
  TCustomZevoVeve host;
  TZVSelection selection{host.Data()};
  TZVEditor editor{selection};
};

TEST_F(Editor, TheDocumentIsAnEditorsDocument) { EXPECT_TRUE(Doc().GetStateBits() & zvsbEditorDocument); }

TEST_F(Editor, ProtectionRefusesWithABeepAndMakesNoStep) {
  struct TCase {
    const char* Name;
    uint16_t Protection;
    uint8_t ParaOptions;
    std::function<bool(TZVEditor&)> Run;
  };
  const std::vector<TCase> cases = {
      {"typing in modify-protected text", zvprModifyProtect, 0, [](TZVEditor& e) { return e.TypeText(u"x"); }},
      {"deleting modify-protected text", zvprModifyProtect, 0, [](TZVEditor& e) { return e.DeleteChar(true); }},
      {"deleting delete-protected text", zvprDeleteProtect, 0, [](TZVEditor& e) { return e.DeleteChar(false); }},
      {"typing in a read-only paragraph", 0, zvpaoReadOnly, [](TZVEditor& e) { return e.TypeText(u"x"); }},
      {"Enter in a read-only paragraph", 0, zvpaoReadOnly, [](TZVEditor& e) { return e.InsertParagraphBreak(); }},
      {"Enter where returns are unwanted", 0, zvpaoDoNotWantReturns, [](TZVEditor& e) { return e.InsertParagraphBreak(); }},
      {"Shift+Enter where returns are unwanted", 0, zvpaoDoNotWantReturns, [](TZVEditor& e) { return e.InsertLineBreak(); }},
      {"a tab in a read-only paragraph", 0, zvpaoReadOnly, [](TZVEditor& e) { return e.InsertTab(); }},
      {"pasting into modify-protected text", zvprModifyProtect, 0, [](TZVEditor& e) { return e.InsertPlainText(u"a\r\nb"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Doc().ClearItems();
    editor.ClearUndo();
    Text(1).Protection = c.Protection;
    Para(1).Options = c.ParaOptions;
    Add(u"guarded", 1, 1);
    Caret(0, 3);
    const std::vector<uint8_t> before = Bytes();
    const int beeps = editor.BeepCount();
    EXPECT_FALSE(c.Run(editor));
    ExpectRefused(beeps, before);
  }
  Text(1).Protection = 0;
  Para(1).Options = 0;
}

TEST_F(Editor, ConcateProtectedTextKeepsItsParagraphApart) {
  Text(1).Protection = zvprConcateProtect;
  Add(u"one");
  Add(u"two", 1, 0);
  Caret(0, 4);
  EXPECT_FALSE(editor.DeleteChar(true));
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(editor.BeepCount(), 1);
  EXPECT_FALSE(editor.CanUndo());
  Text(1).Protection = 0;
}

TEST_F(Editor, UnremovableItemsAndDeleteProtectedTextSurviveADeletion) {
  Add(u"abc");
  Doc().AppendBreak();
  Add(u"def");
  auto* brk = dynamic_cast<TCustomZVItemInfo*>(Doc().ItemObjectAt(1));
  ASSERT_TRUE(brk);
  ParseItemExtraLine(*brk, "unremovable=1", false);
  selection.SelectAll();
  EXPECT_FALSE(editor.DeleteSelection());
  EXPECT_EQ(Doc().ItemCount(), 3);
  EXPECT_EQ(editor.BeepCount(), 1);
}

TEST_F(Editor, EnterTakesTheNextParagraphAndTextStyles) {
  Para(1).NextParaNo = 2;
  Text(1).NextStyleNo = 3;
  Add(u"Heading", 1, 1);
  Caret(0, 8);
  ASSERT_TRUE(editor.InsertParagraphBreak());
  ASSERT_TRUE(editor.TypeText(u"body"));
  ASSERT_EQ(Doc().ItemCount(), 2);
  EXPECT_EQ(Doc().ItemObjectAt(1)->ParaNo, 2);
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, 3);
  // Mid paragraph the tail keeps its text style and takes the next paragraph style.
  Caret(0, 3);
  ASSERT_TRUE(editor.InsertParagraphBreak());
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"He", u"ading", u"body"}));
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, 1);
  EXPECT_EQ(Doc().ItemObjectAt(1)->ParaNo, 2);
  // An empty paragraph types in its paragraph style's default text style.
  Para(2).DefStyleNo = 2;
  Caret(2, 5);
  ASSERT_TRUE(editor.InsertLineBreak());
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"He", u"ading", u"body|"}));
  Doc().ClearItems();
  editor.ClearUndo();
  Add(u"", 0, 2);
  Caret(0, 1);
  ASSERT_TRUE(editor.TypeText(u"x"));
  EXPECT_EQ(Doc().ItemObjectAt(0)->StyleNo, 2);
}

TEST_F(Editor, EnterInAListGivesAMarkerOfTheSameListAndLevel) {
  TZVListInfo* list = sheet.ListStyles()->AddStyle();
  list->Levels()->AddLevel();
  list->Levels()->AddLevel();
  Doc().SetListMarker(0, 0, 1, 1, 0, false);
  Add(u"item", 0, 0, true);
  Caret(1, 5);
  ASSERT_TRUE(editor.InsertParagraphBreak());
  ASSERT_TRUE(editor.TypeText(u"next"));
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"*item", u"*next"}));
  auto* m = dynamic_cast<TZVMarkerItemInfo*>(Doc().ItemObjectAt(2));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ListIndex, 0);
  EXPECT_EQ(m->LevelIndex, 1);
  EXPECT_EQ(m->MarkerNumber, 2);
  editor.Undo();
  editor.Undo();
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"*item"}));
}

TEST_F(Editor, CharactersAnEightBitStyleCannotHoldGoIntoTheEqualUnicodeStyle) {
  Text(1).Unicode = false;
  Text(1).Charset = 0; // ANSI: 1252
  Doc().AppendTextItem("abc", 1, 0);
  const std::vector<uint8_t> loaded = Bytes();
  const int styles = sheet.TextStyles()->Count();
  Caret(0, 2);
  ASSERT_TRUE(editor.TypeText(u"\u00e9")); // 1252 holds it
  EXPECT_EQ(Doc().ItemCount(), 1);
  ASSERT_TRUE(editor.TypeText(u"\u4e2d"));
  ASSERT_EQ(Doc().ItemCount(), 3);
  const int uni = Doc().ItemObjectAt(1)->StyleNo;
  EXPECT_TRUE(sheet.TextStyleUnicode(uni));
  EXPECT_EQ(Text(uni).FontName, Text(1).FontName);
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"a\u00e9\u4e2dbc"}));
  while (editor.Undo()) {
  }
  EXPECT_EQ(sheet.TextStyles()->Count(), styles);
  EXPECT_EQ(Bytes(), loaded);
}

TEST_F(Editor, LimitsCapTypingAndPaste) {
  Add(u"12345");
  editor.GetTextLimit = [] { return 8; };
  Caret(0, 6);
  EXPECT_TRUE(editor.TypeText(u"678"));
  EXPECT_FALSE(editor.TypeText(u"9"));
  EXPECT_FALSE(editor.InsertPlainText(u"ab"));
  EXPECT_EQ(editor.BeepCount(), 2);
  editor.GetTextLimit = nullptr;
  // Undo off keeps no step; a limit of two keeps the last two.
  editor.ClearUndo();
  editor.UndoLimit = 0;
  EXPECT_TRUE(editor.InsertParagraphBreak());
  EXPECT_FALSE(editor.CanUndo());
  editor.UndoLimit = 2;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(editor.InsertParagraphBreak());
  EXPECT_EQ(editor.UndoCount(), 2);
}

TEST_F(Editor, ManyStepsStayBoundedAndUndoWithNothingToUndoIsRefused) {
  Add(u"");
  Caret(0, 1);
  editor.UndoLimit = 1000;
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(i % 2 ? editor.InsertParagraphBreak() : editor.TypeText(u"x"));
  EXPECT_EQ(editor.UndoCount(), 1000);
  while (editor.Undo()) {
  }
  EXPECT_EQ(Doc().ItemCount(), 49501);
  EXPECT_FALSE(editor.Undo());
  EXPECT_TRUE(editor.Redo());
}

// Keys typed one after another are one step; typing elsewhere is the next. Undo takes each run out of the
// text it went into and redo puts it back, whatever was typed before or after it.
TEST_F(Editor, RunsOfTypedKeysAreUndoneAndRedoneAsSteps) {
  Add(u"alpha beta gamma");
  Add(u" delta", 1, 0, true);
  const std::vector<uint8_t> loaded = Bytes();
  auto type = [&](std::u16string_view keys) {
    for (char16_t c : keys) ASSERT_TRUE(editor.TypeText(std::u16string(1, c)));
  };
  Caret(0, 7);
  type(u"xyz");
  Caret(1, 1);
  type(u"QR");
  Caret(0, 1);
  type(u">");
  const std::vector<uint8_t> typed = Bytes();
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u">alpha xyzbeta gammaQR delta"}));
  EXPECT_EQ(editor.UndoCount(), 3);
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"alpha xyzbeta gammaQR delta"}));
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"alpha xyzbeta gamma delta"}));
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  EXPECT_EQ(selection.Caret(), (TZVCaretPos{&Doc(), 0, 7}));
  ASSERT_TRUE(editor.Redo());
  ASSERT_TRUE(editor.Redo());
  ASSERT_TRUE(editor.Redo());
  EXPECT_EQ(Bytes(), typed);
  // Undone, then typed into again where the undone keys had stood.
  ASSERT_TRUE(editor.Undo());
  Caret(0, 2);
  type(u"ph");
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"aphlpha xyzbeta gammaQR delta"}));
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
}

TEST_F(Editor, CheckpointsAndCaretComeBackThroughUndo) {
  Add(u"one");
  Add(u"two");
  Add(u"three");
  Doc().SetPendingCheckpoint(u"mark", false, {});
  TZVCPInfo* pending = Doc().PendingCheckpoint;
  TZVCPInfo* after = Doc().FindCheckpointBefore(1);
  Doc().LinkCheckpoint(*Doc().ItemObjectAt(1), after, Doc().PendingCheckpoint);
  (void)pending;
  ++Doc().CheckpointCount;
  const std::vector<uint8_t> loaded = Bytes();
  selection.SetRange({&Doc(), 0, 2}, {&Doc(), 2, 3});
  ASSERT_TRUE(editor.DeleteSelection());
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"oree"}));
  TZVCaretPos found;
  EXPECT_FALSE(FindCheckpoint(Doc(), u"mark", found));
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  ASSERT_TRUE(FindCheckpoint(Doc(), u"MARK", found));
  EXPECT_EQ(found.Item, 1);
  EXPECT_EQ(selection.Anchor(), (TZVCaretPos{&Doc(), 0, 2}));
  EXPECT_EQ(selection.Caret(), (TZVCaretPos{&Doc(), 2, 3}));
}

TEST_F(Editor, TheHostHearsEveryChange) {
  std::vector<TZVItemAction> heard;
  Doc().OnItemAction = [&](TCustomZVData*, TZVItemAction a, TCustomZVItemInfo*, TZVRawByteString&, TCustomZVData*) {
    heard.push_back(a);
  };
  Add(u"ab");
  Add(u"cd");
  heard.clear();
  Caret(0, 2);
  editor.TypeText(u"x");
  EXPECT_EQ(heard, std::vector<TZVItemAction>{zviaTextModifying});
  heard.clear();
  selection.SetRange({&Doc(), 0, 1}, {&Doc(), 1, 3});
  editor.DeleteSelection();
  EXPECT_NE(std::find(heard.begin(), heard.end(), zviaMovingToUndoList), heard.end());
  Doc().OnItemAction = nullptr;
}

TEST_F(Editor, BadInputIsRefusedOrClamped) {
  // A stale caret (the items it named are gone) is clamped before any command.
  Add(u"abc");
  Caret(0, 2);
  Doc().ClearItems();
  Add(u"z");
  selection.SetCaret({&Doc(), 7, 99}, false);
  EXPECT_TRUE(editor.TypeText(u"y"));
  EXPECT_TRUE(editor.DeleteChar(false));
  EXPECT_TRUE(editor.DeleteChar(false));
  EXPECT_FALSE(editor.DeleteChar(false));
  // An empty document takes typing, Enter and Delete.
  Doc().ClearItems();
  editor.ClearUndo();
  selection.Reset();
  EXPECT_TRUE(editor.TypeText(u"q"));
  EXPECT_TRUE(editor.InsertParagraphBreak());
  EXPECT_FALSE(editor.DeleteChar(true));
  // Malformed ZVF inserts nothing and makes no step.
  const int steps = editor.UndoCount();
  const std::vector<uint8_t> before = Bytes();
  for (const char* bad : {"0 5 0 0 0 0\r\nonly", "-8 x y\r\n", "\xff\xfe\x01", "7 1 0 0 0 0\r\nstyle out of range"}) {
    TMemoryStream ms;
    ms.WriteBuffer(bad, static_cast<int64_t>(std::strlen(bad)));
    ms.SetPosition(0);
    EXPECT_FALSE(editor.InsertZVF(ms)) << bad;
  }
  EXPECT_EQ(editor.UndoCount(), steps);
  EXPECT_EQ(Bytes(), before);
  // 10 MB of text in one paragraph goes in as one step and out again.
  const std::u16string big(10u << 20, u'w');
  EXPECT_TRUE(editor.InsertPlainText(big));
  EXPECT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), before);
  // Nothing selected: DeleteSelection changes nothing.
  EXPECT_FALSE(editor.DeleteSelection());
}

TEST_F(Editor, PastedZVFMergesStylesAndDropsInsertProtectedLines) {
  Add(u"target");
  // The source: a document of its own with a style the target lacks and an insert-protected line.
  TZVStyle other;
  while (other.TextStyles()->Count() < 3) other.TextStyles()->Add();
  other.TextStyles()->GetItem(1)->Size = 31;
  other.TextStyles()->GetItem(2)->Protection = zvprZVFInsertProtect;
  TCustomZevoVeve source;
  source.SetStyle(&other);
  source.ZVFOptions() = zvfoSaveTextStyles | zvfoSaveParaStyles;
  source.Data().AppendUnicodeTextItem(u"big", 1, 0);
  source.Data().AppendUnicodeTextItem(u"secret", 2, -1);
  source.Data().AppendUnicodeTextItem(u"tail", 0, -1);
  TMemoryStream ms;
  ASSERT_TRUE(source.ZVFSaveStream(ms, false));
  ms.SetPosition(0);
  Caret(0, 4);
  ASSERT_TRUE(editor.InsertZVF(ms));
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"tarbigtailget"}));
  bool found31 = false;
  for (int i = 0; i < Doc().ItemCount(); ++i)
    if (Doc().ItemTextAt(i) == u"big") found31 = Text(Doc().ItemObjectAt(i)->StyleNo).Size == 31;
  EXPECT_TRUE(found31);
  EXPECT_EQ(editor.UndoCount(), 1);
}

} // namespace

namespace {

class EditorTables : public Editor {
protected:
  EditorTables() {
    InitializeDocumentLayout();
    host.ZVFOptions() |= zvfoSaveBinary;
    Add(u"before");
    auto t = TZVTableItemInfo::CreateWithSize(2, 3, &Doc());
    table = t.get();
    table->ForEachCell([](TZVTableCellData& cell, int r, int c) {
      cell.ClearItems();
      cell.AppendUnicodeTextItem(u"r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)), 0, 0);
    });
    Doc().AppendItemObject({}, std::move(t));
    Add(u"after");
  }
  ~EditorTables() override { FinalizeDocumentLayout(); }
  TZVTableItemInfo* Table() { return dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(1)); }
  TZVTableItemInfo* table = nullptr;
};

TEST_F(EditorTables, GridEditsAreUndoableStepsThatGiveTheTableBack) {
  const std::vector<uint8_t> loaded = Bytes();
  struct TCase {
    TZVEditor::TTableEdit Edit;
    int Rows, Cols;
  };
  const TCase cases[] = {
      {TZVEditor::teInsertRowsAbove, 3, 3}, {TZVEditor::teInsertRowsBelow, 3, 3}, {TZVEditor::teInsertColsLeft, 2, 4},
      {TZVEditor::teInsertColsRight, 2, 4}, {TZVEditor::teDeleteRows, 1, 3},      {TZVEditor::teDeleteCols, 2, 2},
      {TZVEditor::teAppendRow, 3, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Edit));
    Table()->Select(0, 1, 0, 0);
    ASSERT_TRUE(editor.EditTable(*Table(), c.Edit));
    EXPECT_EQ(Table()->GetRowCount(), c.Rows);
    EXPECT_EQ(Table()->GetColumnCount(), c.Cols);
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
  }
  // Merging a block and splitting it again; undo twice gives the table back.
  Table()->Select(0, 0, 1, 1);
  ASSERT_TRUE(editor.EditTable(*Table(), TZVEditor::teMerge));
  EXPECT_EQ(Table()->GetCells(1, 1), nullptr);
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  // Without a block or a cell with the caret there is nothing to act on: refused with a beep.
  Caret(0, 1);
  const int beeps = editor.BeepCount();
  EXPECT_FALSE(editor.EditTable(*Table(), TZVEditor::teDeleteRows));
  EXPECT_EQ(editor.BeepCount(), beeps + 1);
  // Deleting every row is refused: the table is deleted whole by a deletion around it.
  Table()->Select(0, 0, 1, 2);
  EXPECT_FALSE(editor.EditTable(*Table(), TZVEditor::teDeleteRows));
  selection.SetRange({&Doc(), 0, 3}, {&Doc(), 2, 3});
  ASSERT_TRUE(editor.DeleteSelection());
  EXPECT_EQ(Paras(), (std::vector<std::u16string>{u"beter"}));
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
}

TEST_F(EditorTables, TypingInACellAndApplyToCellsAreUndone) {
  const std::vector<uint8_t> loaded = Bytes();
  TCustomZVFormattedData* cell = CellDoc(*Table(), 1, 2);
  ASSERT_NE(cell, nullptr);
  selection.SetCaret({cell, 0, 5}, false);
  ASSERT_TRUE(editor.TypeText(u"!"));
  EXPECT_EQ(cell->ItemTextAt(0), u"r1c2!");
  // The cell's text survives a grid edit and its undo, and the typing's undo after them.
  ASSERT_TRUE(editor.EditTable(*Table(), TZVEditor::teInsertRowsBelow));
  ASSERT_TRUE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, 0, 2));
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  EXPECT_FALSE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, 9, 0));
}

namespace {

std::u16string CellText(TZVTableItemInfo& table, int row, int col) {
  TCustomZVFormattedData* cell = CellDoc(table, row, col);
  std::u16string text;
  for (int i = 0; cell && i < cell->ItemCount(); ++i) {
    if (i > 0 && cell->ItemObjectAt(i)->IsParagraphStart()) text += u'|';
    text += cell->ItemTextAt(i);
  }
  return text;
}

std::vector<std::u16string> AllCells(TZVTableItemInfo& table) {
  std::vector<std::u16string> out;
  table.ForEachCell([&](TZVTableCellData&, int r, int c) { out.push_back(CellText(table, r, c)); });
  return out;
}

} // namespace

TEST_F(EditorTables, DeletingABlockOfCellsClearsTheCellsTheTableAllowsAsOneStep) {
  const std::vector<uint8_t> loaded = Bytes();
  struct TCase {
    const char* Name;
    std::function<void(TZVTableItemInfo*, int, int, bool, bool&)> Editing; // OnCellEditing
    std::vector<std::u16string> Cells;                                  // after the deletion; empty: refused
  };
  const std::vector<TCase> cases = {
      {"every cell of the block", nullptr, {u"r0c0", u"", u"", u"r1c0", u"", u""}},
      {"OnCellEditing keeps (1, 2)", [](TZVTableItemInfo*, int r, int c, bool, bool& allow) { allow = !(r == 1 && c == 2); },
       {u"r0c0", u"", u"", u"r1c0", u"", u"r1c2"}},
      {"OnCellEditing refuses every cell", [](TZVTableItemInfo*, int, int, bool, bool& allow) { allow = false; }, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Table()->OnCellEditing = c.Editing;
    selection.SelectCells(*Table(), 0, 1, 1, 1);
    const int beeps = editor.BeepCount();
    const bool done = editor.DeleteChar(true);
    if (c.Cells.empty()) {
      EXPECT_FALSE(done);
      ExpectRefused(beeps, loaded);
      continue;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(AllCells(*Table()), c.Cells);
    EXPECT_EQ(editor.UndoCount(), 1);
    EXPECT_EQ(selection.CellTable(), Table()); // the block stays selected
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
    ASSERT_TRUE(editor.Redo());
    EXPECT_EQ(AllCells(*Table()), c.Cells);
    ASSERT_TRUE(editor.Undo());
    editor.ClearUndo();
  }
  Table()->OnCellEditing = nullptr;
  // A cell whose text may not be deleted refuses the block whole.
  Text(1).Protection = zvprDeleteProtect;
  CellDoc(*Table(), 1, 1)->ItemObjectAt(0)->StyleNo = 1;
  const std::vector<uint8_t> guarded = Bytes();
  selection.SelectCells(*Table(), 0, 0, 1, 2);
  const int beeps = editor.BeepCount();
  EXPECT_FALSE(editor.DeleteSelection());
  ExpectRefused(beeps, guarded);
  Text(1).Protection = 0;
}

TEST_F(EditorTables, TypingOrPastingOverABlockOfCellsGoesIntoItsFirstCell) {
  const std::vector<uint8_t> loaded = Bytes();
  selection.SelectCells(*Table(), 1, 2, -1, -1);
  ASSERT_TRUE(editor.TypeText(u"x"));
  ASSERT_TRUE(editor.TypeText(u"y"));
  EXPECT_EQ(AllCells(*Table()), (std::vector<std::u16string>{u"r0c0", u"xy", u"", u"r1c0", u"", u""}));
  EXPECT_EQ(selection.CellTable(), nullptr);
  EXPECT_EQ(selection.Caret().Doc, CellDoc(*Table(), 0, 1));
  EXPECT_EQ(editor.UndoCount(), 1); // the clearing and the typing are one step
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  // Text with a line end, and Enter, go into the first cell the same way.
  selection.SelectCells(*Table(), 0, 0, 0, 1);
  ASSERT_TRUE(editor.InsertPlainText(u"a\r\nb"));
  EXPECT_EQ(CellText(*Table(), 0, 0), u"a|b");
  EXPECT_EQ(CellText(*Table(), 0, 1), u"");
  ASSERT_TRUE(editor.Undo());
  selection.SelectCells(*Table(), 1, 0, 0, 0);
  ASSERT_TRUE(editor.InsertParagraphBreak());
  EXPECT_EQ(CellText(*Table(), 1, 0), u"|");
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
  editor.ClearUndo();
  // Malformed ZVF over a block changes nothing, makes no step and keeps the block.
  selection.SelectCells(*Table(), 0, 1, 1, 1);
  const char bad[] = "0 5 0 0 0 0\r\nonly";
  TMemoryStream ms;
  ms.WriteBuffer(bad, static_cast<int64_t>(std::strlen(bad)));
  ms.SetPosition(0);
  EXPECT_FALSE(editor.InsertZVF(ms));
  EXPECT_EQ(Bytes(), loaded);
  EXPECT_FALSE(editor.CanUndo());
  EXPECT_EQ(selection.CellTable(), Table());
  int top, left, cols, rows;
  ASSERT_TRUE(Table()->GetSelectedCellRange(false, top, left, cols, rows));
  EXPECT_EQ(std::vector<int>({top, left, cols, rows}), std::vector<int>({0, 1, 2, 2}));
}

TEST_F(EditorTables, TheTableReachesTheEditorThroughItsDocument) {
  // In the editor's document, with undo on.
  EXPECT_TRUE(Table()->IsInEditorDocument());
  EXPECT_TRUE(Table()->IsInEditorRoot());
  EXPECT_TRUE(Table()->UndoEnabled());
  EXPECT_EQ(Table()->GetUndoItemIndex(), 1);
  EXPECT_TRUE(Table()->CanChangeInEditor());
  editor.UndoLimit = 0;
  EXPECT_FALSE(Table()->UndoEnabled());
  EXPECT_EQ(Table()->GetUndoItemIndex(), -1);
  editor.UndoLimit = -1;
  // A read-only paragraph refuses the table's changes.
  Para(2).Options = zvpaoReadOnly;
  Table()->ParaNo = 2;
  EXPECT_FALSE(Table()->CanChangeInEditor());
  Table()->ParaNo = 0;
  Para(2).Options = 0;
  // The word check restarts from the table's index in the root.
  std::vector<int> checks;
  editor.OnWordCheck = [&](int index) { checks.push_back(index); };
  Table()->NotifyWordCheck();
  EXPECT_EQ(checks, std::vector<int>{1});
  // Changes inside one group are one step; the caret kept across them comes back.
  Caret(0, 2);
  Table()->SaveEditorCaret();
  Table()->BeginUndoGroup();
  selection.SetCaret({CellDoc(*Table(), 0, 0), 0, 1}, false);
  ASSERT_TRUE(editor.TypeText(u"1"));
  selection.SetCaret({CellDoc(*Table(), 1, 1), 0, 1}, false);
  ASSERT_TRUE(editor.TypeText(u"2"));
  Table()->EndUndoGroup();
  Table()->RestoreEditorCaret();
  EXPECT_EQ(selection.Caret(), (TZVCaretPos{&Doc(), 0, 2}));
  EXPECT_EQ(editor.UndoCount(), 1);
  // A table no editor edits answers no and does nothing.
  TZVStyle otherSheet;
  TCustomZevoVeve other;
  other.SetStyle(&otherSheet);
  auto t = TZVTableItemInfo::CreateWithSize(1, 1, &other.Data());
  TZVTableItemInfo* lone = t.get();
  other.Data().AppendItemObject({}, std::move(t));
  EXPECT_FALSE(lone->IsInEditorRoot());
  EXPECT_FALSE(lone->UndoEnabled());
  EXPECT_EQ(lone->GetUndoItemIndex(), -1);
  lone->BeginUndoGroup();
  lone->EndUndoGroup();
  lone->Select(0, 0, 0, 0);
  lone->DeleteInnerSelection();
  EXPECT_EQ(editor.UndoCount(), 1);
}

TEST_F(EditorTables, EditCellPutsTheCaretInItAndTheEndOfAChangedCellsEditIsTold) {
  std::vector<std::pair<int, int>> ended;
  Table()->OnCellEndEdit = [&](TZVTableItemInfo*, int r, int c, bool) { ended.emplace_back(r, c); };
  Table()->EditCell(1, 2, false);
  EXPECT_EQ(selection.Caret(), DocStart(*CellDoc(*Table(), 1, 2)));
  EXPECT_EQ(Table()->ChosenRow, 1);
  // Leaving an unchanged cell tells nothing; leaving a changed one tells its position once.
  Table()->EditCell(0, 0, false);
  EXPECT_TRUE(ended.empty());
  ASSERT_TRUE(editor.TypeText(u"!"));
  Caret(0, 1);
  editor.CaretMoved();
  editor.CaretMoved();
  EXPECT_EQ(ended, (std::vector<std::pair<int, int>>{{0, 0}}));
  // A cell OnCellEditing refuses is not opened, and typing in it (reached otherwise) is refused.
  Table()->OnCellEditing = [](TZVTableItemInfo*, int r, int, bool, bool& allow) { allow = r != 1; };
  Table()->EditCell(1, 1, false);
  EXPECT_EQ(selection.Caret().Doc, &Doc());
  selection.SetCaret(DocStart(*CellDoc(*Table(), 1, 1)), false);
  const int beeps = editor.BeepCount();
  EXPECT_FALSE(editor.TypeText(u"x"));
  EXPECT_EQ(editor.BeepCount(), beeps + 1);
  Table()->OnCellEditing = nullptr;
  // Without zvtoEditing only Force opens a cell.
  Table()->Options &= ~zvtoEditing;
  Caret(0, 0);
  Table()->EditCell(0, 1, false);
  EXPECT_EQ(selection.Caret().Doc, &Doc());
  Table()->EditCell(0, 1, true);
  EXPECT_EQ(selection.Caret().Doc, CellDoc(*Table(), 0, 1));
  Table()->Options |= zvtoEditing;
  // The editing's end is the table's: DestroyInplaceEditor forgets the chosen cell and, told so, says so.
  ended.clear();
  Table()->DestroyInplaceEditor(true);
  EXPECT_EQ(Table()->ChosenRow, -1);
  EXPECT_EQ(ended, (std::vector<std::pair<int, int>>{{0, 1}}));
  Table()->StateBits |= zvtsEditorPadding;
  Table()->SetInplaceEditorBounds(0, 0, 100, 20000);
  EXPECT_FALSE(Table()->StateBits & zvtsEditorPadding);
}

TEST_F(EditorTables, ATableInACellOpensTheOuterCellFirst) {
  auto inner = TZVTableItemInfo::CreateWithSize(1, 2, CellDoc(*Table(), 1, 1));
  TZVTableItemInfo* nested = inner.get();
  CellDoc(*Table(), 1, 1)->AppendItemObject({}, std::move(inner));
  ASSERT_TRUE(nested->IsInEditorDocument());
  nested->EditCell(0, 1, false);
  EXPECT_EQ(selection.Caret().Doc, CellDoc(*nested, 0, 1));
  EXPECT_EQ(Table()->ChosenRow, 1);
  EXPECT_EQ(Table()->ChosenCol, 1);
  EXPECT_EQ(nested->ChosenCol, 1);
}

TEST_F(EditorTables, ControlsAreHiddenAndParentedAsTheyMove) {
  int window = 0;
  Doc().OwnerControl = &window;
  std::vector<TZVControlAction> actions;
  Doc().OnControlAction = [&](TCustomZVData*, TZVControlAction a, TCustomZVItemInfo*, int, TCustomZVData*) {
    actions.push_back(a);
  };
  // A control typed into the root (through a paste of ZVF) and one inside a cell.
  auto control = std::make_unique<TZVControlItemInfo>(&Doc());
  control->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  control->Control->Visible = true;
  TZVControlItemInfo* item = control.get();
  TZVRawByteString name;
  item->Inserting(&Doc(), name, true);
  EXPECT_FALSE(item->Control->Visible);
  EXPECT_EQ(item->Control->Parent, &window);
  item->Inserting(&Doc(), name, false);
  EXPECT_EQ(item->Control->Parent, nullptr);
  Doc().AppendItemObject({}, std::move(control));
  item->ReattachControls(&Doc());
  auto cellControl = std::make_unique<TZVControlItemInfo>(CellDoc(*Table(), 0, 0));
  cellControl->Control = std::make_unique<TZVPlaceholderControl>(u"TEdit");
  TZVControlItemInfo* inCell = cellControl.get();
  CellDoc(*Table(), 0, 0)->AppendItemObject({}, std::move(cellControl));
  inCell->ReattachControls(CellDoc(*Table(), 0, 0));
  EXPECT_EQ(inCell->Control->Parent, &window);
  // Deleting the table and the control sends both controls away (hidden, without a parent); undo
  // brings them back to the window.
  selection.SetRange({&Doc(), 1, 0}, {&Doc(), 3, 1});
  ASSERT_TRUE(editor.DeleteSelection());
  for (TZVControlItemInfo* c : {item, inCell}) {
    EXPECT_FALSE(c->Control->Visible);
    EXPECT_EQ(c->Control->Parent, nullptr);
  }
  EXPECT_EQ(std::count(actions.begin(), actions.end(), zvcaMoveToUndoList), 2);
  ASSERT_TRUE(editor.Undo());
  for (TZVControlItemInfo* c : {item, inCell}) EXPECT_EQ(c->Control->Parent, &window);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), zvcaMoveFromUndoList), 2);
  // Detaching a table's controls goes through its cells and forgets its layout; reattaching parents them.
  Table()->FormattingInfo().ColWidths.Add(10);
  Table()->DetachControls();
  EXPECT_EQ(inCell->Control->Parent, nullptr);
  EXPECT_EQ(Table()->FormattingInfo().ColWidths.Count(), 0);
  Table()->ReattachControls(&Doc());
  EXPECT_EQ(inCell->Control->Parent, &window);
  EXPECT_FALSE(inCell->Control->Visible);
}

} // namespace

namespace {

TEST_F(EditorTables, ApplyToCellsChangesTheStylesOfTheBlocksCellsOnly) {
  Text(2).Unicode = false; // the text goes from UTF-16 into 8-bit storage and keeps its characters
  const std::vector<uint8_t> loaded = Bytes();
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    Table()->Select(0, 1, 1, 0);
    ASSERT_TRUE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, kind, 2));
    Table()->ForEachCell([&](TZVTableCellData&, int r, int c) {
      TCustomZVFormattedData* cell = CellDoc(*Table(), r, c);
      TCustomZVItemInfo* item = cell->ItemObjectAt(0);
      const int expected = c == 1 ? 2 : 0;
      EXPECT_EQ(kind == 0 ? item->StyleNo : item->ParaNo, expected) << r << c;
      EXPECT_EQ(cell->ItemTextAt(0), u"r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)));
    });
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
  }
  // A style the sheet lacks is refused with a beep and makes no step.
  Table()->Select(0, 1, 1, 0);
  const int beeps = editor.BeepCount();
  EXPECT_FALSE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, 0, 99));
  ExpectRefused(beeps, loaded);
}

} // namespace

namespace {

// The style conversions and style templates on a block of cells, on the caret's cell, and refused.
class EditorCellStyles : public EditorTables {
protected:
  EditorCellStyles() {
    Text(0).Size = 20; // set on the style itself: a template keeps it unless told to reset
    Para(0).LeftIndent = 10;
    TZVStyleTemplateCollection& templates = *sheet.OwnStyleTemplates();
    TZVStyleTemplate* emph = templates.AddTemplate(); // 0: text only, bold 14 pt
    emph->SetName(u"Emph");
    emph->SetKind(zvstkText);
    emph->TextStyle()->Style = fsBold;
    emph->TextStyle()->Size = 14;
    emph->ValidTextProperties = PropBit(zvfiBold) | PropBit(zvfiSize);
    TZVStyleTemplate* heading = templates.AddTemplate(); // 1: paragraph and text, centred
    heading->SetName(u"Head");
    heading->ParaStyle()->Alignment = zvaCenter;
    heading->ParaStyle()->LeftIndent = 0;
    heading->ValidParaProperties = PropBit(zvpiAlignment) | PropBit(zvpiLeftIndent);
    editor.OnWordCheck = [this](int) { ++wordChecks; };
  }
  // The text style (or, for paragraph kinds, the paragraph style) of every cell's item, row by row.
  std::vector<int> Styles(bool para) {
    std::vector<int> out;
    Table()->ForEachCell([&](TZVTableCellData&, int r, int c) {
      TCustomZVItemInfo* item = CellDoc(*Table(), r, c)->ItemObjectAt(0);
      out.push_back(para ? item->ParaNo : item->StyleNo);
    });
    return out;
  }
  int wordChecks = 0;
};

TEST_F(EditorCellStyles, ConversionsAndTemplatesChangeTheBlocksCellsAsOneStep) {
  const std::vector<uint8_t> loaded = Bytes();
  const std::vector<std::u16string> texts = AllCells(*Table());
  const int textStyles = sheet.TextStyles()->Count(), paraStyles = sheet.ParaStyles()->Count();
  const int t = textStyles, p = paraStyles; // the first text and paragraph style a template adds
  editor.OnStyleConversion = [](int style, int, int data) { return data == 99 ? 99 : style + data; };
  editor.OnParaStyleConversion = [](int para, int data) { return (para + data) % 3; };
  struct TCase {
    const char* Name;
    int Kind, Value;
    bool Block;               // the block (0, 1)-(1, 2), else the caret in cell (1, 2)
    std::vector<int> Styles;  // after: the cells' text or paragraph styles, row by row; empty: refused
    bool WordCheck;
  };
  const std::vector<TCase> cases = {
      {"text conversion", 2, 1, true, {0, 1, 1, 0, 1, 1}, false},
      {"text conversion, caret's cell", 2, 3, false, {0, 0, 0, 0, 0, 3}, false},
      {"text conversion to a style the sheet lacks", 2, 99, true, {}, false},
      {"text conversion that keeps the styles", 2, 0, true, {}, false},
      {"paragraph conversion", 3, 2, true, {0, 2, 2, 0, 2, 2}, true},
      {"paragraph conversion, caret's cell", 3, 1, false, {0, 0, 0, 0, 0, 1}, true},
      {"text template, reset", 4, 0, true, {0, t, t, 0, t, t}, true},
      {"text template, own properties kept", 5, 0, true, {0, t, t, 0, t, t}, true},
      {"text template the sheet lacks", 4, 2, true, {}, false},
      {"paragraph template, reset", 6, 1, true, {0, p, p, 0, p, p}, true},
      {"paragraph template, own properties kept", 7, 1, false, {0, 0, 0, 0, 0, p}, true},
      {"paragraph takes no text-only template", 6, 0, true, {}, false},
      {"paragraph template below -1", 7, -2, true, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool para = ZVStyleOpIsPara(c.Kind);
    if (c.Block) {
      selection.SelectCells(*Table(), 0, 1, 1, 1);
    } else {
      selection.SetCaret({CellDoc(*Table(), 1, 2), 0, 1}, false);
    }
    const int beeps = editor.BeepCount();
    wordChecks = 0;
    const bool done = editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, c.Kind, c.Value);
    if (c.Styles.empty()) {
      EXPECT_FALSE(done);
      ExpectRefused(beeps, loaded);
      continue;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(Styles(para), c.Styles);
    EXPECT_EQ(Styles(!para), std::vector<int>(6, 0)); // the other kind of style is left
    EXPECT_EQ(AllCells(*Table()), texts);
    EXPECT_EQ(wordChecks > 0, c.WordCheck);
    EXPECT_EQ(editor.UndoCount(), 1);
    const std::vector<uint8_t> after = Bytes();
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
    EXPECT_EQ(sheet.TextStyles()->Count(), textStyles); // the styles a template made leave with the step
    EXPECT_EQ(sheet.ParaStyles()->Count(), paraStyles);
    ASSERT_TRUE(editor.Redo());
    EXPECT_EQ(Bytes(), after);
    EXPECT_EQ(Styles(para), c.Styles);
    ASSERT_TRUE(editor.Undo());
    editor.ClearUndo();
  }
}

TEST_F(EditorCellStyles, TemplatesFillTheStylesTheyMake) {
  struct TCase {
    int Kind, Value;
    int Size;            // text kinds: the new text style's size
    int LeftIndent;      // paragraph kinds: the new paragraph style's left indent
  };
  const TCase cases[] = {{4, 0, 14, 0}, {5, 0, 20, 0}, {6, 1, 0, 0}, {7, 1, 0, 10}};
  TZVStyleTemplateCollection& templates = *sheet.OwnStyleTemplates();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    selection.SelectCells(*Table(), 0, 0, 0, 0);
    ASSERT_TRUE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, c.Kind, c.Value));
    TCustomZVItemInfo* item = CellDoc(*Table(), 0, 0)->ItemObjectAt(0);
    if (c.Kind < 6) {
      const TFontInfo& made = Text(item->StyleNo);
      EXPECT_EQ(made.Style & fsBold, fsBold);
      EXPECT_EQ(made.Size, c.Size);
      EXPECT_EQ(made.StyleTemplateId, templates.Template(0)->Id());
    } else {
      const TParaInfo& made = Para(item->ParaNo);
      EXPECT_EQ(made.Alignment, zvaCenter);
      EXPECT_EQ(made.LeftIndent, c.LeftIndent);
      EXPECT_EQ(made.StyleTemplateId, templates.Template(1)->Id());
    }
    ASSERT_TRUE(editor.Undo());
    editor.ClearUndo();
  }
}

TEST_F(EditorCellStyles, RefusedCellsAndParagraphsRefuseTheBlockWhole) {
  editor.OnStyleConversion = [](int style, int, int) { return style + 1; };
  const std::vector<uint8_t> loaded = Bytes();
  const std::vector<std::function<void()>> refusals = {
      [&] { Table()->OnCellEditing = [](TZVTableItemInfo*, int r, int c, bool, bool& allow) { allow = !(r == 1 && c == 1); }; },
      [&] {
        Para(2).Options = zvpaoReadOnly;
        Table()->ParaNo = 2;
      },
  };
  for (size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(i);
    refusals[i]();
    const std::vector<uint8_t> before = Bytes();
    for (int kind = 2; kind <= 7; ++kind) {
      selection.SelectCells(*Table(), 0, 1, 1, 1);
      EXPECT_FALSE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, kind, kind < 6 ? 0 : 1)) << kind;
      EXPECT_FALSE(editor.CanUndo());
      EXPECT_EQ(Bytes(), before);
    }
    Table()->OnCellEditing = nullptr;
    Table()->ParaNo = 0;
    Para(2).Options = 0;
  }
  // A cell OnCellEditing refuses outside the block does not matter.
  Table()->OnCellEditing = [](TZVTableItemInfo*, int, int c, bool, bool& allow) { allow = c != 0; };
  selection.SelectCells(*Table(), 0, 1, 1, 1);
  ASSERT_TRUE(editor.EditTable(*Table(), TZVEditor::teApplyToCells, 1, 2, 0));
  EXPECT_EQ(Styles(false), (std::vector<int>{0, 1, 1, 0, 1, 1}));
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
}

} // namespace

namespace {

// The same operations on a text selection or the caret's paragraph (the document: "before", the table,
// "after").
TEST_F(EditorCellStyles, OnTheSelectionTheyChangeTheSelectedTextOrTheParagraphs) {
  const std::vector<uint8_t> loaded = Bytes();
  const int t = sheet.TextStyles()->Count(), p = sheet.ParaStyles()->Count();
  editor.OnStyleConversion = [](int style, int, int data) { return style + data; };
  editor.OnParaStyleConversion = [](int para, int data) { return (para + data) % 3; };
  auto texts = [&] {
    std::vector<std::u16string> out;
    for (int i = 0; i < Doc().ItemCount(); ++i) out.push_back(Doc().ItemObjectAt(i)->IsTextItem() ? Doc().ItemTextAt(i) : u"#");
    return out;
  };
  auto styles = [&](bool para) {
    std::vector<int> out;
    for (int i = 0; i < Doc().ItemCount(); ++i) {
      TCustomZVItemInfo* it = Doc().ItemObjectAt(i);
      if (para || it->IsTextItem()) out.push_back(para ? it->ParaNo : it->StyleNo);
    }
    return out;
  };
  struct TCase {
    const char* Name;
    int Kind, Value;
    TZVCaretPos Anchor, Caret;
    std::vector<std::u16string> Items; // after; empty: refused
    std::vector<int> Styles;           // text styles of the text items, or paragraph styles of all items
  };
  TCustomZVFormattedData* d = &Doc();
  const std::vector<TCase> cases = {
      {"text conversion inside an item", 2, 1, {d, 0, 2}, {d, 0, 5}, {u"b", u"efo", u"re", u"#", u"after"}, {0, 1, 0, 0}},
      {"text style over two items", 0, 2, {d, 2, 6}, {d, 0, 1}, {u"before", u"#", u"after"}, {2, 2}},
      {"text style on a cut item", 0, 2, {d, 2, 3}, {d, 2, 1}, {u"before", u"#", u"af", u"ter"}, {0, 2, 0}},
      {"text template at an item's end", 4, 0, {d, 0, 4}, {d, 0, 7}, {u"bef", u"ore", u"#", u"after"}, {0, t, 0}},
      {"paragraph conversion at the caret", 3, 1, {d, 2, 2}, {d, 2, 2}, {u"before", u"#", u"after"}, {0, 0, 1}},
      {"paragraph style over the selection", 1, 2, {d, 0, 3}, {d, 1, 1}, {u"before", u"#", u"after"}, {2, 2, 0}},
      {"paragraph template", 6, 1, {d, 0, 1}, {d, 0, 1}, {u"before", u"#", u"after"}, {p, 0, 0}},
      {"text kind without a selection", 2, 1, {d, 0, 2}, {d, 0, 2}, {}, {}},
      {"text conversion that keeps the styles", 2, 0, {d, 0, 2}, {d, 0, 5}, {}, {}},
      {"text style the sheet lacks", 0, 99, {d, 0, 2}, {d, 0, 5}, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool para = ZVStyleOpIsPara(c.Kind);
    selection.SetRange(c.Anchor, c.Caret);
    const int beeps = editor.BeepCount();
    const bool done = editor.ApplyStyleOp(c.Kind, c.Value);
    if (c.Items.empty()) {
      EXPECT_FALSE(done);
      ExpectRefused(beeps, loaded);
      continue;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(texts(), c.Items);
    EXPECT_EQ(styles(para), c.Styles);
    EXPECT_EQ(editor.UndoCount(), 1);
    const std::vector<uint8_t> after = Bytes();
    ASSERT_TRUE(editor.Undo());
    EXPECT_EQ(Bytes(), loaded);
    EXPECT_EQ(sheet.TextStyles()->Count(), t);
    EXPECT_EQ(sheet.ParaStyles()->Count(), p);
    ASSERT_TRUE(editor.Redo());
    EXPECT_EQ(Bytes(), after);
    ASSERT_TRUE(editor.Undo());
    editor.ClearUndo();
  }
  // A read-only paragraph and style-protected text refuse; so does a cell OnCellEditing refuses.
  Para(2).Options = zvpaoReadOnly;
  Doc().ItemObjectAt(0)->ParaNo = 2;
  const std::vector<uint8_t> readOnly = Bytes();
  selection.SetRange({d, 0, 2}, {d, 0, 5});
  EXPECT_FALSE(editor.ApplyStyleConversion(1));
  EXPECT_FALSE(editor.ApplyParaStyle(1));
  EXPECT_EQ(Bytes(), readOnly);
  Doc().ItemObjectAt(0)->ParaNo = 0;
  Para(2).Options = 0;
  Text(0).Protection = zvprStyleProtect;
  EXPECT_FALSE(editor.ApplyTextStyle(1));
  EXPECT_TRUE(editor.ApplyParaStyle(1)); // the paragraph's style is not the text's
  ASSERT_TRUE(editor.Undo());
  Text(0).Protection = 0;
  Table()->OnCellEditing = [](TZVTableItemInfo*, int, int, bool, bool& allow) { allow = false; };
  TCustomZVFormattedData* cell = CellDoc(*Table(), 1, 2);
  selection.SetRange({cell, 0, 1}, {cell, 0, 3});
  EXPECT_FALSE(editor.ApplyStyleConversion(1));
  Table()->OnCellEditing = nullptr;
  Caret(0, 1); // the cell is asked again when the caret enters it next
  editor.CaretMoved();
  // In a cell the selection's text changes; with a block of cells, the block's cells do.
  selection.SetRange({cell, 0, 1}, {cell, 0, 3});
  ASSERT_TRUE(editor.ApplyStyleConversion(1));
  EXPECT_EQ(CellText(*Table(), 1, 2), u"r1c2");
  EXPECT_EQ(cell->ItemTextAt(0), u"r1");
  EXPECT_EQ(cell->ItemObjectAt(0)->StyleNo, 1);
  EXPECT_EQ(cell->ItemObjectAt(1)->StyleNo, 0);
  selection.SelectCells(*Table(), 0, 0, 0, 1);
  ASSERT_TRUE(editor.ApplyParaStyleTemplate(1, true));
  EXPECT_EQ(Styles(true), (std::vector<int>{p, p, 0, 0, 0, 0}));
  ASSERT_TRUE(editor.Undo());
  ASSERT_TRUE(editor.Undo());
  EXPECT_EQ(Bytes(), loaded);
}

} // namespace

namespace {

TEST_F(EditorTables, ControlsTheLayoutShowedAreHiddenWhenTheyLeaveOrDetach) {
  int window = 0;
  Doc().OwnerControl = &window;
  auto control = std::make_unique<TZVControlItemInfo>(&Doc());
  control->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  TZVControlItemInfo* item = control.get();
  Doc().AppendItemObject({}, std::move(control));
  item->ReattachControls(&Doc());
  TZVControl& shown = *item->Control;
  // The layout shows the control; each way out of the view hides it again.
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"deleted", [&] {
         const int at = Doc().ItemCount() - 1;
         selection.SetRange({&Doc(), at, 0}, {&Doc(), at, 1});
         ASSERT_TRUE(editor.DeleteSelection());
         EXPECT_EQ(shown.Parent, nullptr);
         ASSERT_TRUE(editor.Undo());
         EXPECT_EQ(shown.Parent, &window);
       }},
      {"detached", [&] {
         item->DetachControls();
         EXPECT_EQ(shown.Parent, nullptr);
         EXPECT_FALSE(shown.Visible);
         item->ReattachControls(&Doc());
       }},
      {"reattached", [&] { item->ReattachControls(&Doc()); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    shown.Visible = true;
    way();
    EXPECT_FALSE(shown.Visible);
    EXPECT_EQ(shown.Parent, &window);
  }
}

TEST_F(EditorTables, TheEditorsLinksAnswerOnlyForATableInTheDocument) {
  std::vector<int> checks;
  editor.OnWordCheck = [&](int index) { checks.push_back(index); };
  TZVEditChange change;
  editor.TakeChange(change);
  // Asked to lay the table out again, the editor reports its item.
  Table()->ReformatInEditor();
  ASSERT_TRUE(editor.TakeChange(change));
  EXPECT_EQ(change.Doc, &Doc());
  EXPECT_EQ(std::vector<int>({change.First, change.End, change.Delta}), std::vector<int>({1, 2, 0}));
  // A table in a cell restarts the word check from the outer table's item.
  auto inner = TZVTableItemInfo::CreateWithSize(1, 1, CellDoc(*Table(), 0, 1));
  TZVTableItemInfo* nested = inner.get();
  CellDoc(*Table(), 0, 1)->AppendItemObject({}, std::move(inner));
  nested->NotifyWordCheck();
  EXPECT_EQ(checks, std::vector<int>{1});
  // A table that has left its document (held by a step, or not yet put in) has no index to check from.
  auto loose = TZVTableItemInfo::CreateWithSize(1, 1, &Doc());
  loose->NotifyWordCheck();
  EXPECT_EQ(checks, std::vector<int>{1});
  // Without the in-document state bit the table answers as one nobody edits.
  Table()->StateBits &= ~zvtsInDocument;
  EXPECT_FALSE(Table()->UndoEnabled());
  EXPECT_EQ(Table()->GetUndoItemIndex(), -1);
  EXPECT_FALSE(Table()->CanChangeInEditor());
  Caret(0, 2);
  Table()->SaveEditorCaret();
  Caret(0, 4);
  Table()->RestoreEditorCaret();
  EXPECT_EQ(selection.Caret(), (TZVCaretPos{&Doc(), 0, 4}));
  Table()->ReformatInEditor();
  EXPECT_FALSE(editor.TakeChange(change));
  Table()->StateBits |= zvtsInDocument;
}

} // namespace
